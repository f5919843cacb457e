// End-to-end runs of the built brenna program on settings files: a file
// without outputs loads, checks and saves byte-identical; refused files exit
// 1 with the engine's one message; a conversion this build does not wire passes the
// check, is refused with 20398 and writes nothing; a tree built from
// the command line and saved under the developer switch parses back and
// saves byte-identical. Each run has a fresh working folder and settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/test_support.h"

namespace kvt_tree_brenna_test {

using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

using brenna_run::RUN;

class KvtTreeBrenna : public testing::Test {
protected:
    static std::string sample(const std::string& name) { return brenna_run::sample(name); }

    // Runs brenna in the test folder; settings file and output go to run/.
    RUN run(const std::vector<std::string>& args, const std::string& ini = "") {
        return brenna_run::run(dir.path(), dir / "run", args, ini);
    }

    void SetUp() override { fs::create_directory(dir / "run"); }

    test_support::TempDir dir;
};

const std::string k_settings_only =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<KVT version=\"1\">\n"
    "  <SETTINGS>\n"
    "    <MODE>AVST_X8</MODE>\n"
    "  </SETTINGS>\n"
    "</KVT>\n";

TEST_F(KvtTreeBrenna, OutputLessSettingsFileLoadsChecksAndSaves) {
    write_text(dir / "a.kvt", k_settings_only);
    const RUN r = run({"-c", "a.kvt", "--save", "b.kvt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_text(dir / "b.kvt"), k_settings_only);
}

TEST_F(KvtTreeBrenna, RefusedSettingsFilesExitOneWithOneMessage) {
    struct CASE {
        std::string text;
        std::string error;
    };
    const std::vector<CASE> cases = {
        {"<KVT><SETTINGS/><SETTINGS/></KVT>",
         "Error (19516): Detected Velthar settings error: Element \"KVT\" holds \"SETTINGS\" more than once.\n"},
        {"<KVT><BOOT/></KVT>",
         "Error (19516): Detected Velthar settings error: Element \"KVT\" does not support child element "
         "\"BOOT\".\n"},
        {"<!DOCTYPE KVT SYSTEM \"/etc/hostname\"><KVT/>",
         "Error (210034): Error in file a.kvt at line 1 and column 37 -- A document type declaration is not "
         "allowed.\n"},
        {"<KVT><SETTINGS><MODE>FAST</MODE></SETTINGS></KVT>",
         "Error (19516): Detected Velthar settings error: Value \"FAST\" of \"MODE\" is not supported.\n"},
    };
    for (const CASE& c : cases) {
        write_text(dir / "a.kvt", c.text);
        const RUN r = run({"-c", "a.kvt", "--save", "b.kvt"});
        EXPECT_EQ(r.code, 1) << c.text;
        EXPECT_EQ(r.err, c.error);
        EXPECT_FALSE(fs::exists(dir / "b.kvt"));
    }
}

TEST_F(KvtTreeBrenna, UnwiredConversionIsRefusedAndWritesNothing) {
    // The CvP split of raw programming data of a .sof is not generated:
    // refused with the one message naming the option that asks for it,
    // nothing written.
    write_text(dir / "out.rpd", "earlier");
    const RUN r = run({"-c", sample("synimg16.sof"), "out.rpd", "-o", "cvp=on"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error (19516): Detected Velthar settings error: Option \"cvp\" of output file \"out.rpd\" is "
                     "not carried out: this build makes no CvP split of a Raw Programming Data File from this input "
                     "file.\n");
    EXPECT_EQ(read_text(dir / "out.rpd"), "earlier");
}

// The output types, secondary files and options the generation road wires
// reach it: none of them is refused by the front end's tables any more.
TEST_F(KvtTreeBrenna, WiredTypesAndOptionsPassTheTables) {
    const std::vector<std::vector<std::string>> commands = {
        {"out.ttf"},
        {"out.hexout", "-o", "s_addr=0x1FFF0", "-o", "direction=down"},
        {"out.pof", "out.map", "out.rpd", "-o", "device=LCVQ64"},
        {"out.jic", "out.rpd", "-o", "device=NOSUCH"},
        {"out.rbf", "-o", "cvp=on"},
        {"out.pof", "-o", "hps=on", "-o", "device=LCVQ64"},
    };
    for (const auto& tail : commands) {
        std::vector<std::string> args = {"-c", sample("synroad.sof")};
        args.insert(args.end(), tail.begin(), tail.end());
        const RUN r = run(args);
        SCOPED_TRACE(tail.front() + ": " + r.err);
        EXPECT_THAT(r.err, testing::Not(HasSubstr("(19511)")));
        EXPECT_THAT(r.err, testing::Not(HasSubstr("(19512)")));
        EXPECT_THAT(r.err, testing::Not(HasSubstr("(19513)")));
    }
}

// The main road end to end through the real page writer and output
// writers: each command exits 0, reports each file it wrote with 20397 and
// writes the same bytes when run again.
TEST_F(KvtTreeBrenna, MainRoadWritesTheFilesItReports) {
    struct CASE {
        std::vector<std::string> tail;
        std::vector<std::string> files;
    };
    const std::vector<CASE> cases = {
        {{"out.rbf"}, {"out.rbf"}},
        {{"out.ttf"}, {"out.ttf"}},
        {{"out.hexout", "-o", "s_addr=0x1FFF0"}, {"out.hexout"}},
        {{"out.pof", "out.map", "out.rpd", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"},
         {"out.pof", "out.map", "out.rpd"}},
    };
    const std::string base = fs::weakly_canonical(dir.path()).string();
    for (const CASE& c : cases) {
        std::vector<std::string> args = {"-c", sample("synroad.sof")};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        const RUN first = run(args);
        SCOPED_TRACE(c.tail.front() + ": " + first.err + first.out);
        EXPECT_EQ(first.code, 0);
        std::vector<std::string> bytes;
        for (const std::string& file : c.files) {
            EXPECT_THAT(first.err + first.out, HasSubstr("(20397): Created "));
            EXPECT_THAT(first.err + first.out, HasSubstr(" file " + base + "/" + file + "\n"));
            ASSERT_TRUE(fs::exists(dir / file));
            bytes.push_back(read_text(dir / file));
        }
        const RUN second = run(args);
        EXPECT_EQ(second.code, 0);
        for (size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(read_text(dir / c.files[i]), bytes[i]) << c.files[i];
        for (const std::string& file : c.files) fs::remove(dir / file);
    }
}

TEST_F(KvtTreeBrenna, CommandLineTreeSavedUnderTheSwitchRoundTrips) {
    const RUN first = run({"-c", "-o", "bitswap=on", sample("synimg16.sof"), "out.rpd", "--save", "first.kvt"},
                          "KVT_ALWAYS_ALLOW_SAVE_FILE = on\n");
    EXPECT_EQ(first.code, 1);  // the generation is refused; the tree is still saved
    ASSERT_TRUE(fs::exists(dir / "first.kvt")) << first.err;
    const std::string saved = read_text(dir / "first.kvt");
    EXPECT_THAT(saved, HasSubstr("<PATH>" + sample("synimg16.sof") + "</PATH>"));
    EXPECT_THAT(saved, HasSubstr("<TYPE>RPD</TYPE>"));

    const RUN second =
        run({"-c", "first.kvt", "--save", "second.kvt"}, "KVT_ALWAYS_ALLOW_SAVE_FILE = on\n");
    EXPECT_EQ(second.code, 1);
    EXPECT_THAT(second.err, HasSubstr("Error (20398)"));
    EXPECT_EQ(read_text(dir / "second.kvt"), saved);
}

// The developer switch saves the tree after a failed run, never at a place
// the check refused: the request's own input stays as it was.
TEST_F(KvtTreeBrenna, TheSwitchSavesNothingOverAFileTheRequestReads) {
    fs::copy_file(sample("synroad.sof"), dir / "in.sof");
    const std::string design = read_text(dir / "in.sof");
    const std::string in = fs::weakly_canonical(dir.path()).string() + "/in.sof";
    const RUN r = run({"-c", "in.sof", "out.rbf", "--save", "in.sof"}, "KVT_ALWAYS_ALLOW_SAVE_FILE = on\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error (19516): Detected Velthar settings error: Settings file \"" + in +
                         "\" is also input file \"" + in + "\" of the request: saving it there would replace that "
                         "file.\n");
    EXPECT_EQ(read_text(dir / "in.sof"), design);
    EXPECT_FALSE(fs::exists(dir / "out.rbf"));
}

// A passphrase that a saved settings file left out is given again beside
// it: the run is the original one (the same messages, the passphrase in the
// tree again, so saving leaves it out again). Any other setting beside a
// settings file is refused, and so is a passphrase the file holds, or one no
// item of the file takes.
TEST_F(KvtTreeBrenna, PassphraseLeftOutOfASavedFileIsGivenAgain) {
    const std::string save_switch = "KVT_ALWAYS_ALLOW_SAVE_FILE = on\n";
    const RUN original =
        run({"-c", sample("synroad.sof"), "out.rbf", "-o", "bitstream_password=secret", "--save", "s.kvt"}, save_switch);
    ASSERT_TRUE(fs::exists(dir / "s.kvt")) << original.err;
    const std::string saved = read_text(dir / "s.kvt");
    EXPECT_THAT(saved, testing::Not(HasSubstr("secret")));
    EXPECT_THAT(original.err, HasSubstr("Warning (22745)"));

    const RUN again = run({"-c", "s.kvt", "-o", "bitstream_password=secret", "--save", "t.kvt"}, save_switch);
    EXPECT_EQ(again.code, original.code);
    std::string expected = original.err;
    expected.replace(expected.find("s.kvt"), 5, "t.kvt");
    EXPECT_EQ(again.err, expected);
    EXPECT_EQ(again.out, original.out);
    EXPECT_EQ(fs::exists(dir / "out.rbf"), original.code == 0);

    std::string held = saved;
    const std::string place = "<PATH_PASSWORD/>";
    ASSERT_NE(held.find(place), std::string::npos) << held;
    held.replace(held.find(place), place.size(), "<PATH_PASSWORD>old</PATH_PASSWORD>");
    write_text(dir / "held.kvt", held);
    struct CASE {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string settings_file = fs::weakly_canonical(dir.path()).string() + "/s.kvt";
    const std::vector<CASE> cases = {
        // The file replayed without the passphrase it left out: made without
        // it, the output would not be what was asked for.
        {{"-c", "s.kvt"},
         "Error (19516): Detected Velthar settings error: The value of option \"bitstream_password\" is a secret "
         "that the settings file left out: give it again on the command line.\n"},
        // Another option beside the file would be dropped: the request is
        // the file's.
        {{"-c", "s.kvt", "-o", "bitstream_password=secret", "-o", "mode=AVST_X8"},
         "Error (19516): Detected Velthar settings error: Option \"mode\" is not used beside settings file \"" +
             settings_file +
             "\": a request from a settings file takes its settings from the file, and from the command line only a "
             "secret the file left out.\n"},
        // A passphrase of an output file type the settings file does not hold.
        {{"-c", "s.kvt", "-o", "password=secret"},
         "Error (19513): Option \"password\" does not belong to any output file or secondary file(s).\n"},
        {{"-c", "held.kvt", "-o", "bitstream_password=secret"},
         "Error (21999): Found duplicated option: bitstream_password\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The runs above wrote it: the road reads the passphrase option.
        fs::remove(dir / "out.rbf");
        const RUN r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.error);
        EXPECT_FALSE(fs::exists(dir / "out.rbf"));
    }
}

}  // namespace

}  // namespace kvt_tree_brenna_test
