// Tests of the input side of a new settings tree (set_input_file), run
// through execute() with the generator engine's hooks recording every
// write: single SRAM object and raw binary inputs, the on-die-flash family's
// internal-configuration images, the key-programming output, the
// certificate, key-image and raw-binary lists, the no-input modes and the
// missing-file errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "kvt_files_fixture.h"

namespace kvt_files_input_test {

using namespace kvt_files;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class KvtFilesInput : public FilesTest {};

const std::string k_cvt = "Bitstream_1";

}  // namespace

TEST_F(KvtFilesInput, SingleSramObjectWritesOneBitstreamWithTheUserOptions) {
    const std::string sof = write_sof(m_dir / "design.sof", "SYNIMG16", 3);
    EXPECT_TRUE(convert(sof, path("out.rbf"), {"key1=abc"})) << testing::PrintToString(messages());
    EXPECT_THAT(writes(KVT_CMD_OPT_BITSTREAM), ElementsAre(PAIRS{{KVT_CMD_PARAM_BITSTREAM_ID, k_cvt},
                                                                 {KVT_CMD_PARAM_BITSTREAM_PATH, sof},
                                                                 {KVT_CMD_PARAM_BITSTREAM_PATH_KEY1, "abc"}}));
    EXPECT_THAT(writes(KVT_CMD_OPT_SETTINGS), IsEmpty());
    EXPECT_EQ(A::config_mode(), 25);
    EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(KvtFilesInput, KeyProgrammingOutputAsksForEncryption) {
    const std::string sof = write_sof(m_dir / "design.sof", "SYNIMG16", 3);
    const std::string ekp = path("keys.ekp");
    convert(sof, ekp);
    EXPECT_THAT(writes(KVT_CMD_OPT_BITSTREAM), ElementsAre(PAIRS{{KVT_CMD_PARAM_BITSTREAM_ID, k_cvt},
                                                                 {KVT_CMD_PARAM_BITSTREAM_PATH, sof},
                                                                 {KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, "1"},
                                                                 {KVT_CMD_PARAM_BITSTREAM_PATH_EKP_FILE, ekp}}));
}

// The on-die-flash family (73) is read for its scheme; an internal-
// configuration image sets the settings mode, any other scheme or family
// leaves the tree and the configuration mode alone.
TEST_F(KvtFilesInput, InternalConfigurationImageOfTheOnDieFlashFamily) {
    struct CASE {
        const char* device;
        int scheme;
        bool internal;
    };
    const CASE cases[] = {
        {"SYNMRWCFM", 17, true}, {"SYNMRWCFM", 15, true}, {"SYNMRWCFM", 3, false}, {"SYNIMG16", 17, false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " scheme " + std::to_string(c.scheme));
        A::fresh();
        kvt_test_hooks();
        m_recorder.clear();
        const uint64_t bits = std::string(c.device) == "SYNMRWCFM" ? 64 : 96;
        const std::string sof = write_sof(m_dir / "mk.sof", c.device, c.scheme, bits);
        EXPECT_TRUE(convert(sof, path("out.rbf"))) << testing::PrintToString(messages());
        if (c.internal) {
            EXPECT_THAT(writes(KVT_CMD_OPT_SETTINGS), ElementsAre(PAIRS{{KVT_CMD_PARAM_SETTINGS_MODE, "INTERNAL"}}));
            EXPECT_EQ(A::config_mode(), c.scheme);
        } else {
            EXPECT_THAT(writes(KVT_CMD_OPT_SETTINGS), IsEmpty());
            EXPECT_EQ(A::config_mode(), 25);
        }
        EXPECT_EQ(writes(KVT_CMD_OPT_BITSTREAM).size(), 1u);
    }
}

TEST_F(KvtFilesInput, RawBinaryInputs) {
    // A descriptor naming a secure-device-manager device passes; one naming
    // an unknown device, or none, is refused with the front end's message.
    const std::vector<uint8_t> known = {'V', 'R', 'B', 'F', 8, 'T', 'E', 'S', 'K', 'A', 'R', 'D', '1', 0, 1, 2};
    test_support::write_bytes(m_dir / "good.rbf", known);
    EXPECT_TRUE(convert(path("good.rbf"), path("out.rbf"))) << testing::PrintToString(messages());
    EXPECT_EQ(writes(KVT_CMD_OPT_BITSTREAM).size(), 1u);

    // A descriptor naming a device the precheck refuses (told once, by the
    // precheck), and a file without any descriptor (not the input form at
    // all).
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {{'V', 'R', 'B', 'F', 3, 'N', 'O', 'X', 0, 7}, "210009: Device NOX is not supported"},
        {{1, 2, 3},
         "20413: Failed to parse RBF file " + path("bad.rbf") +
             ". The file does not start with a raw binary descriptor naming its device: only the older raw-binary "
             "form, which does, is an input, not a raw binary file brenna writes."},
    };
    for (const auto& [bytes, said] : cases) {
        A::fresh();
        kvt_test_hooks();
        m_recorder.clear();
        test_support::write_bytes(m_dir / "bad.rbf", bytes);
        EXPECT_FALSE(convert(path("bad.rbf"), path("out.rbf")));
        EXPECT_EQ(messages(), std::vector<std::string>{said});
        EXPECT_THAT(writes(KVT_CMD_OPT_BITSTREAM), IsEmpty());
        EXPECT_THAT(writes(KVT_CMD_OPT_OUTPUT_FILE), IsEmpty());
    }
}

TEST_F(KvtFilesInput, MissingInputNamesItsFullPath) {
    // Without an output the argument cannot be a list.
    EXPECT_FALSE(convert(path("nope.sof"), ""));
    EXPECT_THAT(messages(), ElementsAre("19509: Cannot locate file " + path("nope.sof") + "."));
    // With an output whose kind takes no list, the same.
    A::fresh();
    kvt_test_hooks();
    m_recorder.clear();
    EXPECT_FALSE(convert(path("nope.sof"), path("out.rbf")));
    EXPECT_THAT(messages(), ElementsAre("19509: Cannot locate file " + path("nope.sof") + "."));
    EXPECT_THAT(engine().set_calls, IsEmpty());
}

// An input that is there but is no regular file is named with what it is,
// before any precheck opens it (a FIFO would hold the run), and nothing is
// written into the tree.
TEST_F(KvtFilesInput, InputThatIsNoRegularFileSaysWhatItIs) {
    ASSERT_EQ(mkfifo(path("fifo.sof").c_str(), 0600), 0);
    std::filesystem::create_directory(m_dir / "folder.sof");
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(pipe(pipe_ends), 0);
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
    const std::string tail = ", not a regular file: an input is read from a regular file only.";
    const std::pair<std::string, std::string> cases[] = {
        {path("fifo.sof"), "a pipe"},
        {pipe_path, "a pipe"},
        {"/dev/zero", "a character device"},
        {path("folder.sof"), "a folder"},
    };
    for (const auto& [input, kind] : cases) {
        SCOPED_TRACE(input);
        A::fresh();
        kvt_test_hooks();
        m_recorder.clear();
        EXPECT_FALSE(convert(input, path("out.rbf")));
        EXPECT_THAT(messages(), ElementsAre("19516: Detected Velthar settings error: Input file \"" + input + "\" is " +
                                            kind + tail));
        EXPECT_THAT(engine().set_calls, IsEmpty());
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST_F(KvtFilesInput, CertificateLists) {
    const std::string a = touch(m_dir / "a.cer");
    const std::string b = touch(m_dir / "b.der");
    const std::string pem = touch(m_dir / "c.pem");

    EXPECT_TRUE(convert(a + ";" + b, path("certs.bin"))) << testing::PrintToString(messages());
    EXPECT_THAT(writes(KVT_CMD_OPT_CERT),
                ElementsAre(PAIRS{{KVT_CMD_PARAM_CERT_CERT, a}}, PAIRS{{KVT_CMD_PARAM_CERT_CERT, b}}));
    EXPECT_EQ(A::input_file().fullpath(), a);
    EXPECT_THAT(writes(KVT_CMD_OPT_BITSTREAM), IsEmpty());

    // Entries are made absolute one by one: a ".." in the second entry
    // does not swallow the first.
    A::fresh();
    kvt_test_hooks();
    const std::string here = FIO_FILE_SYSTEM::get_current_directory();
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    fs::create_directory(m_dir / "d1");
    fs::create_directory(m_dir / "d2");
    const std::string d1a = touch(m_dir / "d1" / "a.cer");
    const bool relative = convert("d1/a.cer;d2/../b.der", "certs.bin");
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_TRUE(relative) << testing::PrintToString(messages());
    EXPECT_THAT(writes(KVT_CMD_OPT_CERT),
                ElementsAre(PAIRS{{KVT_CMD_PARAM_CERT_CERT, d1a}}, PAIRS{{KVT_CMD_PARAM_CERT_CERT, b}}));

    // A wrong kind stops the list; what came before it stays written.
    A::fresh();
    kvt_test_hooks();
    m_recorder.clear();
    EXPECT_FALSE(convert(a + ";" + pem, path("certs.certs")));
    EXPECT_THAT(writes(KVT_CMD_OPT_CERT), ElementsAre(PAIRS{{KVT_CMD_PARAM_CERT_CERT, a}}));
    EXPECT_THAT(messages(), ElementsAre("19516: Detected Velthar settings error: Invalid input cert type with "
                                        "extension:.pem. The input file must be in .cer or .der extension."));

    // A missing entry is named on its own.
    A::fresh();
    kvt_test_hooks();
    m_recorder.clear();
    EXPECT_FALSE(convert(a + ";" + path("gone.der"), path("certs.bin")));
    EXPECT_THAT(messages(), ElementsAre("19509: Cannot locate file " + path("gone.der") + "."));
}

TEST_F(KvtFilesInput, KeyImageAndRawBinaryLists) {
    std::vector<std::string> keys;
    for (int i = 1; i <= 6; ++i) keys.push_back(touch(m_dir / ("k" + std::to_string(i) + ".hky")));
    auto join = [](const std::vector<std::string>& v, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += (i ? ";" : "") + v[i];
        return s;
    };

    // Three images: three bitstreams, each with the same user options.
    EXPECT_TRUE(convert(join(keys, 3), path("keys.jbc"), {"key1=abc"})) << testing::PrintToString(messages());
    const auto written = writes(KVT_CMD_OPT_BITSTREAM);
    ASSERT_EQ(written.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(written[i], (PAIRS{{KVT_CMD_PARAM_BITSTREAM_ID, "Bitstream_" + std::to_string(i + 1)},
                                     {KVT_CMD_PARAM_BITSTREAM_PATH, keys[i]},
                                     {KVT_CMD_PARAM_BITSTREAM_PATH_KEY1, "abc"}}));
    EXPECT_EQ(A::input_file().fullpath(), keys[0]);

    // Refused lists say what is wrong with them (a missing entry is named);
    // nothing of them is written.
    const std::string wrong_kind = keys[0] + ";" + touch(m_dir / "x.rbf");
    const std::string missing = keys[0] + ";" + path("gone.hky");
    const std::string settings = "19516: Detected Velthar settings error: ";
    struct CASE {
        std::string input;
        std::string output;
        std::string message;
    };
    const CASE refused[] = {
        {join(keys, 6), "keys.jam", settings + "Output file \"keys.jam\" has more than 5 key or fuse files."},
        {wrong_kind, "keys.jbc",
         settings + "Input file list \"" + wrong_kind + "\" of output file \"" + path("keys.jbc") +
             "\" holds files other than .hky files."},
        {missing, "keys.jam", "19509: Cannot locate file " + path("gone.hky") + "."},
        {keys[0] + ";" + keys[1], "all.rbfs",
         settings + "Input file list \"" + keys[0] + ";" + keys[1] + "\" of output file \"" + path("all.rbfs") +
             "\" holds files other than .rbf files."},
        {keys[0] + ";" + keys[1], "keys.isc",
         settings + "Output file \"" + path("keys.isc") +
             "\" takes no list of input files: a list of .hky files is an input of .jam and .jbc files only."},
    };
    for (const CASE& c : refused) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        A::fresh();
        kvt_test_hooks();
        m_recorder.clear();
        EXPECT_FALSE(convert(c.input, path(c.output)));
        EXPECT_THAT(messages(), ElementsAre(c.message));
        EXPECT_THAT(engine().set_calls, IsEmpty());
    }

    // Raw binary lists for the combined raw binary file.
    A::fresh();
    kvt_test_hooks();
    m_recorder.clear();
    const std::string r1 = touch(m_dir / "r1.rbf");
    const std::string r2 = touch(m_dir / "r2.rbf");
    EXPECT_TRUE(convert(r1 + ";" + r2, path("all.rbfs"))) << testing::PrintToString(messages());
    EXPECT_THAT(writes(KVT_CMD_OPT_BITSTREAM),
                ElementsAre(PAIRS{{KVT_CMD_PARAM_BITSTREAM_ID, "Bitstream_1"}, {KVT_CMD_PARAM_BITSTREAM_PATH, r1}},
                            PAIRS{{KVT_CMD_PARAM_BITSTREAM_ID, "Bitstream_2"}, {KVT_CMD_PARAM_BITSTREAM_PATH, r2}}));
}

TEST_F(KvtFilesInput, NoInputModesWriteTheDefaultInputUnchecked) {
    A::helper_image() = true;
    A::output_file() = FIO_PATH(path("helper.rbf"));
    EXPECT_TRUE(A::f().execute()) << testing::PrintToString(messages());
    EXPECT_THAT(writes(KVT_CMD_OPT_BITSTREAM),
                ElementsAre(PAIRS{{KVT_CMD_PARAM_BITSTREAM_ID, k_cvt},
                                  {KVT_CMD_PARAM_BITSTREAM_PATH, FIO_PATH("input_auto.sof").fullpath()}}));
    EXPECT_EQ(A::input_file().text(), "input_auto.sof");
}

}  // namespace kvt_files_input_test
