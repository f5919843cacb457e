// Outputs whose temporary name another user of the output folder swaps in
// the moment between the commit's last look at it and the rename (the
// rename hook of FIO_TEMP_OUTPUT makes the swap there): the look at the target after
// the rename catches it, and the writer that knows the file names it with
// 210006, once. A lone output (a compact certificate) and the files of a
// writer's own batch (a STAPL file, committed with the files beside it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_compact_cert_writer_export.h"
#include "stapl/jam_test_writer.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace output_name_swap_test {

namespace {

namespace fs = std::filesystem;
using LINES = std::vector<std::string>;

// The file outside the folder that the swapped-in link points to.
std::string g_outside;
std::string g_swap_target;  // the output whose move is swapped
int g_swaps = 0;

void link_in_the_window(const std::string& temp, const std::string& target) {
    if (g_swaps == 0 || target != g_swap_target) return;
    --g_swaps;
    const std::string staged = temp + ".theirs";
    ASSERT_EQ(::symlink(g_outside.c_str(), staged.c_str()), 0);
    ASSERT_EQ(::rename(staged.c_str(), temp.c_str()), 0);
}

// The swap is made from FIO_TEMP_OUTPUT's rename hook, which runs after the
// last check that the temporary name holds the file and just before the
// rename: the moment only the check after the rename can catch.
struct IN_THE_WINDOW_HOOK {
    IN_THE_WINDOW_HOOK() {
        FIO_TEMP_OUTPUT::set_rename_hook_for_tests([](const std::string& from, const std::string& to, bool) {
            link_in_the_window(from, to);
            return 0;
        });
    }
    ~IN_THE_WINDOW_HOOK() { FIO_TEMP_OUTPUT::set_rename_hook_for_tests(nullptr); }
};

unsigned mode_of(const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
}

class OutputNameSwap : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        test_support::write_text(m_elsewhere / "secret", "ours alone");
        fs::permissions(m_elsewhere / "secret", static_cast<fs::perms>(0600));
        g_outside = (m_elsewhere / "secret").string();
    }

    // Arms the swap of `output`'s temporary name in the window, for the
    // scope's lifetime.
    static void arm(const fs::path& output) {
        g_swap_target = output.string();
        g_swaps = 1;
    }

    // The request's one error is 210006 naming `output`, which holds its
    // earlier file (or is absent); the file outside is as it was, and the
    // folder holds only the output and the link the other user put under
    // the temporary name. The folder is emptied for the next case.
    void expect_named_once_and_nothing_placed(const MSG_RECORDER& recorder, const fs::path& output, bool earlier,
                                              const char* what) {
        LINES errors;
        for (const std::string& line : test_support::message_lines(recorder))
            if (line.rfind("E ", 0) == 0) errors.push_back(line);
        EXPECT_EQ(errors, (LINES{"E 210006 Can't save or open file " + output.string()})) << what;
        if (earlier) {
            EXPECT_FALSE(fs::is_symlink(output)) << what;
            EXPECT_EQ(test_support::read_text(output), "earlier") << what;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << what;
        }
        const std::string name = output.filename().string();
        expect_nothing_of_ours(earlier ? std::vector<std::string>{name} : std::vector<std::string>{}, what);
        for (const auto& entry : fs::directory_iterator(m_dir.path())) fs::remove(entry.path());
    }

    // The file outside is as it was, and the folder holds only `kept` and
    // the link the other user put under the temporary name.
    void expect_nothing_of_ours(const std::vector<std::string>& kept, const char* what) const {
        EXPECT_EQ(g_swaps, 0) << what;
        EXPECT_EQ(test_support::read_text(g_outside), "ours alone") << what;
        EXPECT_EQ(mode_of(g_outside), 0600u) << what;
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            const std::string name = entry.path().filename().string();
            if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
            EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << what << ": " << name;
            others.push_back(name);
        }
        EXPECT_EQ(others.size(), 1u) << what;
    }

    test_support::TempDir m_dir;
    test_support::TempDir m_elsewhere;
};

}  // namespace

// A compact certificate, the writer's lone output: new, or over an earlier
// file. The request fails with 210006 naming the certificate and no other
// error; the target keeps its earlier file or stays absent.
TEST_F(OutputNameSwap, ALoneOutputSwappedBeforeItsRenameIsNamedOnce) {
    for (const bool earlier : {false, true}) {
        const char* what = earlier ? "earlier file" : "new target";
        const fs::path cert = m_dir / "counter.ccert";
        if (earlier) test_support::write_text(cert, "earlier");
        PGM_COMPACT_CERT::INFO counter;
        counter.type = PGM_COMPACT_CERT::TYPE::FUSE;
        counter.subtype = static_cast<PGM_COMPACT_CERT::SUBTYPE>(16);
        counter.fuse_counter = 7;
        PGMIO_COMPACT_CERT_WRITER::PACKETS packets;
        MSG_RECORDER recorder;
        bool ok = true;
        {
            const IN_THE_WINDOW_HOOK seam;
            arm(cert);
            ok = PGMIO_COMPACT_CERT_WRITER::create_compact_cert(cert.string(), &counter, &packets);
        }
        EXPECT_FALSE(ok) << what;
        expect_named_once_and_nothing_placed(recorder, cert, earlier, what);
    }
}

// A STAPL file, which its writer commits in a batch of its own with the
// files written beside it: the batch's commit fails, 210006 names the STAPL
// file once, and no file of the batch is in place.
TEST_F(OutputNameSwap, AFileOfAWritersBatchSwappedBeforeItsRenameIsNamedOnce) {
    auto element = jam_test_element("OLVAN7000AED3", 0x1234ABCD, (m_dir / "design.pof").string());
    ASSERT_NE(element, nullptr);
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    for (const bool earlier : {false, true}) {
        const char* what = earlier ? "earlier file" : "new target";
        const fs::path jam = m_dir / "out.jam";
        if (earlier) test_support::write_text(jam, "earlier");
        MSG_RECORDER recorder;
        bool ok = true;
        {
            const IN_THE_WINDOW_HOOK seam;
            arm(jam);
            PGMIO_JAM writer;
            ok = writer.create_output_file(&chain, FIO_PATH(jam.string()), false);
        }
        EXPECT_FALSE(ok) << what;
        expect_named_once_and_nothing_placed(recorder, jam, earlier, what);
    }
}

}  // namespace output_name_swap_test
