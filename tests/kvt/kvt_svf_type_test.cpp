// The Serial Vector Format output type of the built brenna, each run in a
// fresh folder: its line in the type list, the inputs the type takes (an object file; neither a raw
// binary file nor a key list, refused at check before anything runs), the
// files of an SRAM object file and of a configuration device's programmer
// object file, and an output path that names an existing folder (the
// writer's 210006, exit 1, nothing left beside the folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/openocd_svf.h"
#include "support/test_support.h"

namespace kvt_svf_type_test {

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

std::string messages(const RUN& r) { return r.out + r.err; }

class KvtSvfType : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_scratch); }

    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }

    // The files of the test folder, the scratch folder left out.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path()))
            if (e.path() != m_scratch) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

TEST_F(KvtSvfType, ListNamesTheType) {
    const RUN r = brenna({"-l"});
    EXPECT_EQ(r.code, 0) << messages(r);
    EXPECT_THAT(r.out, HasSubstr("\nsvf" + std::string(33, ' ') + "Serial Vector Format File"));
}

TEST_F(KvtSvfType, RawBinaryAndKeyInputsAreRefusedAtCheck) {
    fs::copy_file(brenna_run::sample("teskard1.rbf"), m_dir / "in.rbf");
    test_support::write_bytes(m_dir / "a.hky", std::vector<uint8_t>(56, 'a'));
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* input;
    } cases[] = {
        {"raw binary", {"-c", "in.rbf", "out.svf"}, "in.rbf"},
        {"key list", {"-c", "a.hky", "out.svf", "-o", "device=ORVELTARND1"}, "a.hky"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RUN r = brenna(c.args);
        EXPECT_EQ(r.code, 1) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr("Error (19516)"));
        EXPECT_THAT(messages(r), HasSubstr(std::string(c.input) + "\" is not an input of output file type \"SVF\"."));
        EXPECT_THAT(messages(r), Not(HasSubstr("(20397)")));
        EXPECT_EQ(listing(), (std::vector<std::string>{"a.hky", "in.rbf"}));
    }
}

TEST_F(KvtSvfType, ObjectFilesBecomeSvfFilesAndAFolderInTheWayIsRefused) {
    fs::copy_file(brenna_run::sample("gorran1kd1.sof"), m_dir / "in.sof");
    fs::copy_file(brenna_run::sample("lcv2.pof"), m_dir / "lcv2.pof");
    // The configuration device's file carries its ISP entry (68 in its
    // 10-bit instruction register) and its pass.
    const struct {
        const char* input;
        const char* output;
        const char* has;
    } cases[] = {{"in.sof", "out.svf", "\nTRST ABSENT;\n"}, {"lcv2.pof", "lcv2.svf", "\nSIR 10 TDI (044);\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const RUN written = brenna({"-c", c.input, c.output});
        EXPECT_EQ(written.code, 0) << messages(written);
        EXPECT_THAT(messages(written), HasSubstr("(20397): Created "));
        EXPECT_THAT(test_support::read_text(m_dir / c.output), HasSubstr(c.has));
        const auto played = test_support::openocd_check_svf((m_dir / c.output).string());
        EXPECT_EQ(played.exit_code, 0) << played.output;
    }
    EXPECT_THAT(test_support::read_text(m_dir / "lcv2.svf"), HasSubstr("\n!PROGRAM\n"));

    fs::create_directory(m_dir / "folder.svf");
    const RUN refused = brenna({"-c", "in.sof", "folder.svf"});
    EXPECT_EQ(refused.code, 1) << messages(refused);
    // The request's target check refuses it before anything is written.
    EXPECT_THAT(messages(refused), HasSubstr("Error (19516): Detected Velthar settings error: Output file \"" +
                                             fs::weakly_canonical(m_dir.path()).string() +
                                             "/folder.svf\" is a folder, not a regular file"));
    EXPECT_THAT(messages(refused), Not(HasSubstr("(20397)")));
    EXPECT_EQ(listing(), (std::vector<std::string>{"folder.svf", "in.sof", "lcv2.pof", "lcv2.svf", "out.svf"}));
    EXPECT_TRUE(fs::is_empty(m_dir / "folder.svf"));
}

}  // namespace

}  // namespace kvt_svf_type_test
