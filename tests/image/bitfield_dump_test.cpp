// Text dump of a configuration image: the exact header and byte tables, and
// the file form, which reports a file it cannot create instead of stopping.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "support/test_support.h"

namespace bitfield_dump_test {

namespace {

const char* const TABLE_HEAD = "\tbyte address\tb7 b6 b5 b4 b3 b2 b1 b0\n\t____________\t_______________________\n\n";

std::string dump_of(const PGMIO_BITFIELD& image, bool with_bytes, const ZOD_AVOICE* device = nullptr) {
    std::ostringstream out;
    image.dump(out, device, with_bytes);
    return out.str();
}

}  // namespace

TEST(BitfieldDump, HeaderAndMainTable) {
    PGMIO_BITFIELD image("Programmer", 24, false, 0, false, 0, false, 16, true);
    image.get_base_address()[2] = 0x0A;
    image.set_read_file_creator("Maker 1.0");
    image.set_comment("note");
    image.set_option_reg(static_cast<uint16_t>(0xBEEF));
    image.set_jtag_user_code(0xABC);
    image.set_security(3);
    image.set_pof_id(7);
    image.set_remote_update(true);

    const std::string head =
        "Creator: Maker 1.0\n"
        "Comment: note\n"
        "Option Register: 0xffffbeef\n"
        "JTAG User Code: 0xabc\n"
        "Security: 3\n"
        "POF ID: 7\n"
        "Bits: 24\n"
        "CFF Bits: 0\n"
        "UNVM Bits: 0\n"
        "Remote Update: ON\n"
        "Local Update: OFF\n";
    EXPECT_EQ(dump_of(image, false), head);
    EXPECT_EQ(dump_of(image, true), head + TABLE_HEAD +
                                        "\t       0\t00\n"
                                        "\t       1\t00\n"
                                        "\t       2\t0a\n");
}

TEST(BitfieldDump, WideRegisterClampSldAndFurtherAreas) {
    PGMIO_BITFIELD image("Programmer", 8, true, 4, true, 12, true, 64, false);
    image.get_option_reg_base_address()[7] = 0x80;
    std::string clamp = "pin1,a,1,0;pin2,b,,1;";
    image.set_clamp_vector(&clamp);
    std::string sld(70, 'x');
    for (size_t i = 0; i < sld.size(); ++i) sld[i] = static_cast<char>('A' + i % 26);
    image.set_sld_tag_data(static_cast<uint32_t>(sld.size()), sld.data());
    image.set_sec_bitfield(new PGMIO_SEC_BITFIELD(16, false));
    image.get_sec_bitfield()->get_base_address()[1] = 0x5C;

    const std::string text = dump_of(image, true);
    EXPECT_EQ(text.find("Option Register: 0x"), std::string::npos);
    EXPECT_NE(text.find("UNVM Bits: 12\nOption Register Bits: 64\nRemote Update: OFF\n"), std::string::npos);
    EXPECT_NE(text.find("ISP Clamp: pin1,a,1,0;\n\t\tpin2,b,,1;\n\t\t\n"), std::string::npos);
    // Lines of 33, 32 and 5 characters.
    EXPECT_NE(text.find("SLD characters: 70\n" + sld.substr(0, 33) + "\n" + sld.substr(33, 32) + "\n" +
                        sld.substr(65) + "\n"),
              std::string::npos);

    std::string tables = std::string(TABLE_HEAD) + "\t       0\tff\n";
    tables += std::string("\tCFF\n") + TABLE_HEAD + "\t       0\t0f\n";
    tables += std::string("\tUNVM\n") + TABLE_HEAD + "\t       0\tff\n\t       1\t0f\n";
    tables += std::string("\tOption Register\n") + TABLE_HEAD;
    for (int i = 0; i < 8; ++i) tables += "\t       " + std::to_string(i) + (i == 7 ? "\t80\n" : "\t00\n");
    tables += std::string("\tSEC BITFIELD DATA\n") + TABLE_HEAD + "\t       0\t00\n\t       1\t5c\n";
    ASSERT_GE(text.size(), tables.size());
    EXPECT_EQ(text.substr(text.size() - tables.size()), tables);
}

TEST(BitfieldDump, EmptyRegisterPrintsTheDefaultWordAndDeviceLine) {
    PGMIO_BITFIELD image("Programmer", 0, false, 0, false, 0, false, 0, true);
    EXPECT_EQ(dump_of(image, true).rfind("Creator: \nComment: Untitled\nOption Register: 0xffffffff\n", 0), 0u);

    device_fixture::PARTS_ENTRY e;
    e.name = "DUMPDEV";
    device_fixture::ROOT root(device_fixture::parts_line(e));
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("DUMPDEV");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(dump_of(image, false, device).rfind("Device: DUMPDEV\nCreator: \n", 0), 0u);
}

TEST(BitfieldDump, FileDumpWritesBesideThePathOrReportsTheFile) {
    test_support::TempDir dir;
    PGMIO_BITFIELD image("Programmer", 8, true, 0, false, 0, false, 0, false);
    image.dump(FIO_PATH((dir / "design.pof").string()), nullptr, true);
    EXPECT_EQ(test_support::read_text(dir / "design.poftxt"), dump_of(image, true));

    // A folder path through a regular file cannot be created (root ignores
    // permissions, so a file stands in the way instead).
    test_support::write_text(dir / "plain", "x");
    const std::string target = (dir / "plain" / "design.poftxt").string();
    MSG_RECORDER recorder;
    image.dump(FIO_PATH((dir / "plain" / "design.sof").string()), nullptr, false);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210006u);
    EXPECT_NE(recorder.records()[0].text.find(target), std::string::npos) << recorder.records()[0].text;
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace bitfield_dump_test
