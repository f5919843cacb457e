// Tests of the file-information mode (show_file_info) and its file
// describer (tclbind): the kinds accepted, the describer's text, the rows
// of the developer switch "KVT_EXTRA_INFO" with the chain element's calls
// bound to succeed (the id rows of devices with several id codes and
// without any), the production binding, and the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvt_cmd_info.h"
#include "kvt_files_fixture.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_pcf_info_export.h"
#include "tclbind/tclbind.h"

namespace kvt_files_info_test {

using namespace kvt_files;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

class KvtFilesInfo : public FilesTest {
protected:
    // Runs -i on `file`; the result, with stdout in m_out.
    bool info(const std::string& file) {
        A::info() = true;
        A::input_file() = FIO_PATH(file);
        testing::internal::CaptureStdout();
        const bool result = A::f().execute();
        m_out = testing::internal::GetCapturedStdout();
        return result;
    }
    std::string describe(const std::string& file) {
        PGMTCL_FILE_PARSER* parser = PGMTCL_MGR::get_manager()->get_file_parser(FIO_PATH(file), nullptr);
        std::string text;
        EXPECT_NE(parser, nullptr) << file;
        if (parser) {
            EXPECT_TRUE(parser->describe(text)) << file;
        }
        return text;
    }
    std::string m_out;
};

// The chain element's bit-vector and control-tree calls answer true.
PGMIO_CHAIN_ELEMENT_SEAM succeeding_seam() {
    PGMIO_CHAIN_ELEMENT_SEAM seam;
    seam.generate_bv_list = [](PGM_CHAIN_ELEMENT*, bool) { return true; };
    seam.create_pcf_tree = [](PGM_CHAIN_ELEMENT*, bool) { return true; };
    return seam;
}

std::string row(const std::string& label, const std::string& value) {
    return std::string(20 - label.size(), ' ') + label + ": " + value + "\n";
}

}  // namespace

TEST_F(KvtFilesInfo, UnsupportedKindsPostOnlyTheirExtension) {
    for (const char* name : {"notes.txt", "design.map", "noext", "keys.hky"}) {
        SCOPED_TRACE(name);
        A::fresh();
        m_recorder.clear();
        EXPECT_FALSE(info(path(name)));
        EXPECT_EQ(m_out, "");
        // A file without an extension is shown by its name, not by "()".
        const std::string shown = FIO_PATH(name).extension().empty() ? path(name) : FIO_PATH(name).extension();
        EXPECT_THAT(messages(), ElementsAre("20819: Unsupported input file type (" + shown +
                                            "). Use \"--help=i\" option to display supported input file type(s)."));
    }
}

TEST_F(KvtFilesInfo, DescribesEachSupportedKind) {
    const std::string sof = write_sof(m_dir / "design.sof", "SYNIMG16", 3);
    EXPECT_TRUE(info(sof));
    EXPECT_EQ(m_out, describe(sof));
    EXPECT_THAT(m_out, HasSubstr(row("File", sof)));
    EXPECT_THAT(m_out, HasSubstr(row("File type", "SRAM Object File")));
    EXPECT_THAT(m_out, HasSubstr(row("Target device", "SYNIMG16")));
    EXPECT_THAT(m_out, HasSubstr(row("Image bits", "96")));
    EXPECT_THAT(messages(), IsEmpty());

    // Raw programming data by size; raw binary files by their descriptor.
    test_support::write_bytes(m_dir / "data.rpd", std::vector<uint8_t>(300, 0x5A));
    EXPECT_EQ(
        describe(path("data.rpd")),
        row("File", path("data.rpd")) + row("File type", "Raw Programming Data File") + row("File size", "300 bytes"));
    test_support::write_bytes(m_dir / "sdm.rbf",
                              {'V', 'R', 'B', 'F', 8, 'T', 'E', 'S', 'K', 'A', 'R', 'D', '1', 0, 1, 2, 3});
    EXPECT_THAT(describe(path("sdm.rbf")), HasSubstr(row("Target device", "TESKARD1")));
    EXPECT_EQ(PGMTCL_MGR::get_manager()->get_file_parser(FIO_PATH(path("x.jbc")), nullptr), nullptr);
}

TEST_F(KvtFilesInfo, RefusedReadPostsOnlyTheReadersMessage) {
    // A corrupted object file: the reader's error stands alone; a second
    // message about the device family would point at the wrong fault.
    const std::string sof = write_sof(m_dir / "design.sof", "SYNIMG16", 3);
    std::vector<uint8_t> bytes = test_support::read_bytes(sof);
    bytes[40] = uint8_t(~bytes[40]);
    test_support::write_bytes(m_dir / "bad.sof", bytes);
    EXPECT_FALSE(info(path("bad.sof")));
    EXPECT_EQ(m_out, "");
    EXPECT_THAT(messages(), ElementsAre("210026: File " + path("bad.sof") + " is corrupted"));

    // A raw binary file naming a device the precheck refuses: its message only.
    A::fresh();
    m_recorder.clear();
    test_support::write_bytes(m_dir / "other.rbf", {'V', 'R', 'B', 'F', 6, 'N', 'O', 'S', 'U', 'C', 'H', 0, 1, 2});
    EXPECT_FALSE(info(path("other.rbf")));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_THAT(messages()[0], testing::Not(HasSubstr("23118")));
}

TEST_F(KvtFilesInfo, RawBinaryNamingNoDeviceNamesThePathAsGiven) {
    // Read, but no device in it: the front end's family message, with the
    // relative path the user typed.
    const std::string here = FIO_FILE_SYSTEM::get_current_directory();
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    test_support::write_bytes(m_dir / "plain.rbf", {1, 2, 3});
    EXPECT_FALSE(info("plain.rbf"));
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_THAT(messages(), ElementsAre("23118: The device family from the input file (plain.rbf) is not supported "
                                        "for the \"-i\" or \"--info\" option. Ensure that the device family for "
                                        "the input file is supported."));
}

TEST_F(KvtFilesInfo, OnlyRegularFilesAreRead) {
    // A FIFO without a writer (an open would wait for one), a folder, a
    // character device and a missing file: refused at once with the
    // open-failure message, whatever reader the kind has.
    ASSERT_EQ(mkfifo(path("pipe.sof").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("pipe.rbf").c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder.pof");
    fs::create_symlink("/dev/null", m_dir / "null.sof");
    fs::create_symlink("/dev/null", m_dir / "null.rpd");
    for (const char* name : {"pipe.sof", "pipe.rbf", "folder.pof", "null.sof", "null.rpd", "missing.jic"}) {
        SCOPED_TRACE(name);
        A::fresh();
        m_recorder.clear();
        EXPECT_FALSE(info(path(name)));
        EXPECT_EQ(m_out, "");
        EXPECT_THAT(messages(), ElementsAre("210006: Can't save or open file " + path(name)));
    }
}

TEST_F(KvtFilesInfo, ExtraRowsFollowTheDescription) {
    cfg_test_set_value("KVT_EXTRA_INFO", "on");
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(succeeding_seam());
    struct CASE {
        const char* device;
        const char* id;
        const char* mask;
    };
    const CASE cases[] = {{"SYNIDABC", "0x0ABCD0DD", "0x0FFFFFFF"},
                          {"SYNIDONE", "0x00000001", "0xFFFFFFFF"},
                          {"SYNNOJTAG", "0x00000000", "0x00000000"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        A::fresh();
        m_recorder.clear();
        const std::string sof = write_sof(m_dir / "design.sof", c.device, 3);
        EXPECT_TRUE(info(sof));
        EXPECT_EQ(m_out, describe(sof) + "              Device: " + c.device + "\n" + row("Device PCF", "synimg16") +
                             row("Family PCF", "NONE") + row("JTAGID", c.id) + row("JTAGMASK", c.mask));
        EXPECT_THAT(messages(), IsEmpty());
    }

    // A programmer object file never gets the rows.
    A::fresh();
    const std::string pof = path("design.pof");
    {
        // The whole on-die flash of the device's programmer-object record.
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNMRW");
        const uint64_t bits = device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->at(1)->get_device_bit_count();
        PGMIO_BITFIELD image("Programmer", bits, false, 0, false, 0, false, 16, false);
        PGMIO_POFIO pofio(device, "pof");
        ASSERT_TRUE(
            pofio.write_file(FIO_PATH(pof), &image, "SYNMRW", nullptr, nullptr, nullptr, nullptr, 0, false, false, 0));
    }
    EXPECT_TRUE(info(pof));
    EXPECT_EQ(m_out, describe(pof));
}

TEST_F(KvtFilesInfo, FailedElementDropsOnlyTheRows) {
    // The element's bit-vector list is refused: no rows, result true.
    cfg_test_set_value("KVT_EXTRA_INFO", "on");
    PGMIO_CHAIN_ELEMENT_SEAM seam = succeeding_seam();
    int calls = 0;
    seam.generate_bv_list = [&calls](PGM_CHAIN_ELEMENT*, bool) {
        ++calls;
        return false;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(seam);
    const std::string sof = write_sof(m_dir / "design.sof", "SYNIMG16", 3);
    EXPECT_TRUE(info(sof));
    EXPECT_EQ(m_out, describe(sof));
    EXPECT_EQ(calls, 1);

    // Switch off: only the description, the element is not read.
    A::fresh();
    m_recorder.clear();
    cfg_test_set_value("KVT_EXTRA_INFO", "off");
    EXPECT_TRUE(info(sof));
    EXPECT_EQ(m_out, describe(sof));
    EXPECT_EQ(calls, 1);
}

TEST(KvtFilesInfoRows, WithoutDeviceOnlyTheDisplayName) {
    EXPECT_EQ(kvt_cmd_format_info_rows("PART_X", nullptr), "              Device: PART_X\n");
}

}  // namespace kvt_files_info_test
