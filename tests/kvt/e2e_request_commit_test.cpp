// brenna's request, in this process, when a file cannot be put in place at
// its end (a target the process may not replace, as another user's name in
// a folder with the sticky bit: pathkit's rename hook refuses it, since a
// test run as root may replace anything): 210006 names that target, the
// exit is 1, no message tells of a file written (the writers' own receipts
// included), and the folder holds what it held before, byte for byte. The
// settings file --save writes belongs to the same request: a save that
// cannot be made (no folder, a read-only folder, a folder in its place, a
// full file system) fails the request the same way, and a settings file
// that is not put in place is not told of.
// A file system that fills up under one file of a request gets the same
// one message naming that file; one full from the first file on gets one
// message too, naming the first file refused, and no word of the files
// that were then never written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "support/full_file_system.h"
#include "support/test_support.h"

namespace e2e_request_commit_test {

namespace fs = std::filesystem;

std::string g_refused;

int refuse_rename(const std::string&, const std::string& to, bool) { return to == g_refused ? EPERM : 0; }

class RENAME_HOOK {
public:
    explicit RENAME_HOOK(std::string target) {
        g_refused = std::move(target);
        FIO_TEMP_OUTPUT::set_rename_hook_for_tests(&refuse_rename);
    }
    ~RENAME_HOOK() { FIO_TEMP_OUTPUT::set_rename_hook_for_tests(nullptr); }
    RENAME_HOOK(const RENAME_HOOK&) = delete;
    RENAME_HOOK& operator=(const RENAME_HOOK&) = delete;
};

// Every file of a folder with its bytes (a folder in it as "<folder>", any
// other kind of entry as "(not a file)").
std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] =
            entry.is_directory()                             ? "<folder>"
            : entry.is_regular_file() && !entry.is_symlink() ? test_support::read_text(entry.path())
                                                             : "(not a file)";
    return files;
}

// The messages that tell of a file written.
bool is_receipt(unsigned id) { return id == 20397 || id == 20545 || id == 210117 || id == 210118; }

TEST(E2eRequestCommit, ATargetThatCannotBeReplacedFailsTheRequestByNameWithNothingChanged) {
    struct CASE {
        const char* what;
        std::vector<std::string> args;   // '%' stands for the test's folder
        std::map<std::string, std::string> earlier;  // files there before
        const char* refused;             // "": none
    };
    const std::string sof = brenna_run::sample("synroad.sof");
    const std::vector<std::string> saved = {"--save", "%/s.kvt", "-c", sof, "%/n.rbf"};
    const CASE cases[] = {
        {"raw binary over an earlier file", {"-c", sof, "%/r.rbf"}, {{"r.rbf", "earlier"}}, "r.rbf"},
        {"key-programming file", {"-c", sof, "%/o.ekp", "-o", "key_file1=%/k.key", "-o", "key1=k1"}, {}, "o.ekp"},
        {"STAPL file", {"-c", sof, "%/o.jam"}, {{"o.jam", "earlier"}}, "o.jam"},
        {"programming helper image", {"--helper_image", "%/h.rbf", "-o", "device=TESKARD1"}, {}, "h.rbf"},
        {"saved settings file, the output new", saved, {{"s.kvt", "earlier"}}, "s.kvt"},
        {"saved settings file, the output over an earlier file", saved,
         {{"s.kvt", "earlier"}, {"n.rbf", "earlier"}}, "s.kvt"},
        {"the output, with a settings file saved", saved, {}, "n.rbf"},
        {"nothing refused", saved, {{"s.kvt", "earlier"}}, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        test_support::write_text(dir / "k.key", "k1 00112233445566778899aabbccddeef1\n");
        for (const auto& [name, text] : c.earlier) test_support::write_text(dir / name, text);
        const std::map<std::string, std::string> before = listing(dir.path());
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (const size_t at = a.find('%'); at != std::string::npos) a.replace(at, 1, dir.path().string());
        const std::string refused = *c.refused ? (dir / c.refused).string() : std::string();
        MSG_RECORDER recorder;
        KVT_IN_PROCESS_RUN run;
        {
            const RENAME_HOOK hook(refused);
            run = kvt_run_in_process(args);
        }
        EXPECT_EQ(run.internal_error, "");
        std::vector<std::string> errors;
        int receipts = 0;
        for (const MSG_RECORD& m : recorder.records()) {
            if (m.severity == MSG_SEVERITY::ERROR) errors.push_back(std::to_string(m.id) + ": " + m.text);
            if (is_receipt(m.id)) ++receipts;
        }
        if (refused.empty()) {
            EXPECT_EQ(run.code, 0);
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(receipts, 1);
            EXPECT_NE(listing(dir.path()).at("s.kvt"), "earlier");
            EXPECT_TRUE(fs::exists(dir / "n.rbf"));
            continue;
        }
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(errors, std::vector<std::string>{"210006: Can't save or open file " + refused});
        EXPECT_EQ(receipts, 0);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// The file system fills up as the settings file is written: from its
// temporary file's creation on, every write beyond 0 bytes fails with EFBIG
// (SIGXFSZ ignored), as a full disk's fail with ENOSPC.
bool g_fill_up = false;

void fill_up_at_the_settings_file(const std::string& temp) {
    if (!g_fill_up || fs::path(temp).filename().string().rfind(".s.kvt.", 0) != 0) return;
    const rlimit none{0, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
}

class FULL_AT_THE_SETTINGS_FILE {
public:
    explicit FULL_AT_THE_SETTINGS_FILE(bool on) {
        if (!on) return;
        m_on = true;
        getrlimit(RLIMIT_FSIZE, &m_limit);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        g_fill_up = true;
        FIO_TEMP_OUTPUT::set_created_hook_for_tests(&fill_up_at_the_settings_file);
    }
    ~FULL_AT_THE_SETTINGS_FILE() {
        if (!m_on) return;
        FIO_TEMP_OUTPUT::set_created_hook_for_tests(nullptr);
        g_fill_up = false;
        setrlimit(RLIMIT_FSIZE, &m_limit);
        std::signal(SIGXFSZ, m_signal);
    }
    FULL_AT_THE_SETTINGS_FILE(const FULL_AT_THE_SETTINGS_FILE&) = delete;
    FULL_AT_THE_SETTINGS_FILE& operator=(const FULL_AT_THE_SETTINGS_FILE&) = delete;

private:
    bool m_on = false;
    rlimit m_limit{};
    void (*m_signal)(int) = SIG_DFL;
};

TEST(E2eRequestCommit, ASaveThatCannotBeMadeLeavesEveryOutputAsItWas) {
    enum class FAULT { NO_FOLDER, READ_ONLY_FOLDER, FOLDER_IN_ITS_PLACE, FULL, RENAMED_OUTPUT };
    struct CASE {
        const char* what;
        FAULT fault;
        std::vector<std::string> args;               // '%' stands for the test's folder
        std::map<std::string, std::string> earlier;  // files there before
        const char* named;                           // the file 210006 names
    };
    const std::string sof = brenna_run::sample("synroad.sof");
    const std::vector<std::string> certificate = {"--ccert", "%/c.ccert", "-o", "ccert_type=PROV_SERVICE_ROOT_KEY",
                                                  "-o",      "entropy=" + std::string(64, 'a')};
    auto saved_in = [&](const std::string& settings, std::vector<std::string> args) {
        args.insert(args.begin(), {"--save", settings});
        return args;
    };
    const CASE cases[] = {
        {"no folder", FAULT::NO_FOLDER, saved_in("%/no/s.kvt", {"-c", sof, "%/n.rbf"}), {}, "no/s.kvt"},
        {"no folder, the output over an earlier file", FAULT::NO_FOLDER, saved_in("%/no/s.kvt", {"-c", sof, "%/n.rbf"}),
         {{"n.rbf", "earlier"}}, "no/s.kvt"},
        {"a read-only folder", FAULT::READ_ONLY_FOLDER, saved_in("%/ro/s.kvt", {"-c", sof, "%/n.rbf"}), {},
         "ro/s.kvt"},
        {"a folder in its place", FAULT::FOLDER_IN_ITS_PLACE, saved_in("%/s.kvt", {"-c", sof, "%/n.rbf"}),
         {{"n.rbf", "earlier"}}, "s.kvt"},
        {"a full file system", FAULT::FULL, saved_in("%/s.kvt", {"-c", sof, "%/n.rbf"}), {{"s.kvt", "earlier"}},
         "s.kvt"},
        {"a full file system, a key-programming file", FAULT::FULL,
         saved_in("%/s.kvt", {"-c", sof, "%/o.ekp", "-o", "key_file1=%/k.key", "-o", "key1=k1"}), {}, "s.kvt"},
        // Saved with a secret left out, and then not put in place: no word
        // of a settings file that was not written.
        {"a certificate whose place is refused, its settings saved without the entropy", FAULT::RENAMED_OUTPUT,
         saved_in("%/s.kvt", certificate), {}, "c.ccert"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault == FAULT::READ_ONLY_FOLDER && geteuid() == 0) {
            // Root writes in a read-only folder: nothing fails to show.
            continue;
        }
        test_support::TempDir dir;
        test_support::write_text(dir / "k.key", "k1 00112233445566778899aabbccddeef1\n");
        for (const auto& [name, text] : c.earlier) test_support::write_text(dir / name, text);
        if (c.fault == FAULT::READ_ONLY_FOLDER) {
            fs::create_directory(dir / "ro");
            fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        }
        if (c.fault == FAULT::FOLDER_IN_ITS_PLACE) {
            fs::create_directory(dir / "s.kvt");
            test_support::write_text(dir / "s.kvt" / "keep", "x");
        }
        const std::map<std::string, std::string> before = listing(dir.path());
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (const size_t at = a.find('%'); at != std::string::npos) a.replace(at, 1, dir.path().string());
        const std::string named = (dir / c.named).string();
        MSG_RECORDER recorder;
        KVT_IN_PROCESS_RUN run;
        {
            const RENAME_HOOK hook(c.fault == FAULT::RENAMED_OUTPUT ? named : std::string());
            const FULL_AT_THE_SETTINGS_FILE full(c.fault == FAULT::FULL);
            run = kvt_run_in_process(args);
        }
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(run.code, 1);
        std::vector<std::string> errors;
        int receipts = 0;
        int warnings = 0;
        for (const MSG_RECORD& m : recorder.records()) {
            if (m.severity == MSG_SEVERITY::ERROR) errors.push_back(std::to_string(m.id) + ": " + m.text);
            if (m.severity == MSG_SEVERITY::WARNING) ++warnings;
            if (is_receipt(m.id)) ++receipts;
        }
        // A folder at the name is refused by the request's target check,
        // before anything is written; the other faults come at the commit.
        const std::string expected =
            c.fault == FAULT::FOLDER_IN_ITS_PLACE
                ? "19516: Detected Velthar settings error: Settings file \"" + named +
                      "\" is a folder, not a regular file: a file is written only in place of a regular file or at "
                      "a free name."
                : "210006: Can't save or open file " + named;
        EXPECT_EQ(errors, std::vector<std::string>{expected});
        EXPECT_EQ(receipts, 0);
        EXPECT_EQ(warnings, 0);
        if (c.fault == FAULT::READ_ONLY_FOLDER)
            fs::permissions(dir / "ro", fs::perms::owner_all);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// A file system that fills up under one file of a request: the request ends
// with exit 1 and one message, 210006 naming that file (no 20398 that the
// conversion wrote no file besides), no receipt, and the folder as it was.
TEST(E2eRequestCommit, AFullFileSystemUnderOneFileFailsTheRequestWithOneMessageNamingIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::string sof = brenna_run::sample("synroad.sof");
    const std::vector<std::string> flash = {"-c", sof, "%/o.pof", "%/o.rpd", "%/o.map",
                                            "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"};
    struct CASE {
        const char* what;
        std::vector<std::string> args;
        const char* full;
    };
    const CASE cases[] = {
        {"the memory map", flash, "o.map"},
        {"the raw programming data beside it", flash, "o.rpd"},
        {"the programmer object file", flash, "o.pof"},
        {"a raw binary file", {"-c", sof, "%/o.rbf"}, "o.rbf"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        for (const char* name : {"o.pof", "o.map", "o.rbf"}) test_support::write_text(dir / name, "earlier");
        const std::map<std::string, std::string> before = listing(dir.path());
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (const size_t at = a.find('%'); at != std::string::npos) a.replace(at, 1, dir.path().string());
        const std::string full = (dir / c.full).string();
        MSG_RECORDER recorder;
        KVT_IN_PROCESS_RUN run;
        {
            const test_support::FULL_FILE_SYSTEM_UNDER full_under(full);
            run = kvt_run_in_process(args);
            ASSERT_TRUE(full_under.made());
        }
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(run.code, 1);
        std::vector<std::string> errors;
        int receipts = 0;
        for (const MSG_RECORD& m : recorder.records()) {
            if (m.severity == MSG_SEVERITY::ERROR) errors.push_back(std::to_string(m.id) + ": " + m.text);
            if (is_receipt(m.id)) ++receipts;
        }
        EXPECT_EQ(errors, std::vector<std::string>{"210006: Can't save or open file " + full});
        EXPECT_EQ(receipts, 0);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// A disk full from the first file of a programmer object or indirect-JTAG
// request on: the request ends with exit 1 and one message, 210006 naming
// the first file refused. Not a second one for the memory map, which the
// failed writer does not write, and no word that the raw programming data
// or the map hold anything for the output (19494, 210033): they were never
// written.
TEST(E2eRequestCommit, ADiskFullFromTheFirstFileOfAFlashRequestGivesOneMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::string sof = brenna_run::sample("synroad.sof");
    for (const char* output : {"o.pof", "o.jic"}) {
        SCOPED_TRACE(output);
        test_support::TempDir dir;
        const std::vector<std::string> args = {"-c", sof, (dir / output).string(), (dir / "o.rpd").string(),
                                               (dir / "o.map").string(), "-o", "mode=ACTIVE_SERIAL_X4", "-o",
                                               "device=SYNASC4K"};
        MSG_RECORDER recorder;
        KVT_IN_PROCESS_RUN run;
        {
            const test_support::FULL_FILE_SYSTEM_UNDER full(dir.path(), test_support::FULL_FILE_SYSTEM_UNDER::FOLDER{});
            run = kvt_run_in_process(args);
            ASSERT_TRUE(full.made());
        }
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(run.code, 1);
        // The raw programming data are written first, from the laid-out
        // flash image.
        std::vector<std::string> said;
        for (const MSG_RECORD& m : recorder.records())
            if (m.severity != MSG_SEVERITY::INFO || m.id == 19494 || m.id == 210033 || is_receipt(m.id))
                said.push_back(std::to_string(m.id) + ": " + m.text);
        EXPECT_EQ(said, std::vector<std::string>{"210006: Can't save or open file " + (dir / "o.rpd").string()});
        EXPECT_TRUE(listing(dir.path()).empty());
    }
}

}  // namespace e2e_request_commit_test
