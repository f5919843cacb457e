// Tests of the chain element's object-file output (write_pof), its secondary
// device lookups (get_sec_device, convert_cfi_name_to_nand) and the HPS IOCSR
// support query (support_hps_iocsr) on both of its roads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chain/bsr_fixture.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pofio_export.h"
#include "support/file_environment.h"

namespace chain_element_output_test {

namespace {

using bsr_fixture::BSR_TEST;
namespace fs = std::filesystem;

::testing::Environment* const g_root = test_support::add_file_environment(new bsr_fixture::ROOT_ENVIRONMENT, __FILE__);

// A 64-bit image with a pattern, optionally with a secondary image of the
// 512-bit flash CFI_512MB.
PGMIO_BITFIELD* pattern_image(bool with_flash, bool sfl) {
    auto* image = new PGMIO_BITFIELD("test", 64, false, 0, false, 0, false, 0, false);
    for (unsigned i = 0; i < 8; ++i) image->get_base_address()[i] = static_cast<unsigned char>(0x11 * (i + 1));
    if (with_flash) {
        auto* sec = new PGMIO_SEC_BITFIELD(512, false);
        for (unsigned i = 0; i < 64; ++i) sec->get_base_address()[i] = static_cast<unsigned char>(3 * i + 1);
        sec->set_device_name("CFI_512MB");
        sec->set_sfl(sfl);
        image->set_sec_bitfield(sec);
        image->set_flash_mapping_text("bFW 00000000 00000100;");
    }
    return image;
}

std::unique_ptr<PGMIO_BITFIELD> read_back(const ZOD_AVOICE* device, const std::string& kind, const fs::path& file) {
    PGMIO_POFIO container(device, kind);
    PGMIO_BITFIELD* image = nullptr;
    EXPECT_TRUE(container.read_file(FIO_PATH(file.string()), &image, nullptr, nullptr, nullptr)) << file;
    return std::unique_ptr<PGMIO_BITFIELD>(image);
}

bool file_contains(const fs::path& file, const std::string& text) {
    const std::string bytes = test_support::read_text(file);
    return bytes.find(text) != std::string::npos;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(BSR_TEST, ClampSettingsRoundTripThroughTheFile) {
    test_support::TempDir dir;
    const ZOD_AVOICE* dev = device("BSNEW");
    PGM_CHAIN_ELEMENT element(dev);
    element.set_bitfield(pattern_image(false, false));
    PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    bsr->set_default_bsr_setting('Z');
    bsr->set_user_name(0, "my,pin");  // A1, locked
    bsr->set_bsr_setting(0, '1');
    bsr->set_is_editable(0, false);
    bsr->set_user_name(5, "free");  // A3, editable
    bsr->set_bsr_setting(5, '0');
    bsr->set_bsr_setting(1, '1');  // A2: no user name, not written

    const fs::path file = dir.path() / "clamp.pof";
    ASSERT_TRUE(element.write_pof(true, FIO_PATH(file.string()), false));
    EXPECT_EQ(element.get_bitfield()->get_clamp_vector(),
              (std::vector<std::string>{"Z", "A1,my,pin,1,1", "A3,free,0,0"}));

    std::unique_ptr<PGMIO_BITFIELD> image = read_back(dev, "pof", file);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::memcmp(image->get_base_address(), element.get_bitfield()->get_base_address(), 8), 0);
    PGM_CHAIN_ELEMENT reader;
    reader.set_device(dev);
    reader.set_bitfield(image.release());
    PGM_JTAG_BSR* again = reader.get_jtag_bsr();
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->get_user_name(0), "my,pin");
    EXPECT_EQ(again->get_bsr_setting(0), '1');
    EXPECT_FALSE(again->get_is_editable(0));
    EXPECT_STREQ(again->get_user_name(5), "free");
    EXPECT_EQ(again->get_bsr_setting(5), '0');
    EXPECT_TRUE(again->get_is_editable(5));
    EXPECT_EQ(again->get_bsr_setting(1), 'Z');
    EXPECT_TRUE(m_messages.records().empty());
}

TEST_F(BSR_TEST, OnlyNamedCellsAreWritten) {
    test_support::TempDir dir;
    PGM_CHAIN_ELEMENT element(device("BSCTL"));  // three control-file cells
    element.set_bitfield(bsr_fixture::image_with_clamp({"1", "X3,old,0,0"}));
    PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    ASSERT_EQ(bsr->n_bsr_cells(), 3u);
    bsr->set_user_name(2, nullptr);
    bsr->set_user_name(1, "named");
    bsr->set_bsr_setting(1, '0');
    ASSERT_TRUE(element.write_pof(true, FIO_PATH((dir.path() / "one.pof").string()), false));
    EXPECT_EQ(element.get_bitfield()->get_clamp_vector(), (std::vector<std::string>{"1", "X2,named,0,1"}));
}

TEST_F(BSR_TEST, WithoutRegisterTheClampVectorStays) {
    test_support::TempDir dir;
    PGM_CHAIN_ELEMENT element(device("BSNOT5"));
    element.set_bitfield(bsr_fixture::image_with_clamp({"1", "P,q,0,1"}));
    ASSERT_TRUE(element.write_pof(true, FIO_PATH((dir.path() / "keep.pof").string()), false));
    EXPECT_EQ(element.get_bitfield()->get_clamp_vector(), (std::vector<std::string>{"1", "P,q,0,1"}));
}

TEST_F(BSR_TEST, SerialFlashLoaderImageIsWrittenAsJic) {
    for (const bool sfl : {true, false}) {
        test_support::TempDir dir;
        const ZOD_AVOICE* dev = device("BSNEW");
        PGM_CHAIN_ELEMENT element(dev);
        element.set_bitfield(pattern_image(true, sfl));
        ASSERT_TRUE(element.write_pof(false, FIO_PATH((dir.path() / "out.pof").string()), false)) << sfl;
        const std::string kind = sfl ? "jic" : "pof";
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out." + kind}) << sfl;
        std::unique_ptr<PGMIO_BITFIELD> image = read_back(dev, kind, dir.path() / ("out." + kind));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(std::memcmp(image->get_base_address(), element.get_bitfield()->get_base_address(), 8), 0);
        if (sfl) {
            ASSERT_NE(image->get_sec_bitfield(), nullptr);
            EXPECT_EQ(image->get_sec_device_name(0), "CFI_512MB");
            EXPECT_EQ(std::memcmp(image->get_sec_bitfield()->get_base_address(),
                                  element.get_bitfield()->get_sec_bitfield()->get_base_address(), 64),
                      0);
        }
    }
}

TEST_F(BSR_TEST, EmptyPathWritesOverTheOwnFile) {
    test_support::TempDir dir;
    const fs::path own = dir.path() / "own.pof";
    test_support::write_text(own, "old contents");
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    element.set_path(FIO_PATH(own.string()));
    element.set_bitfield(pattern_image(false, false));
    ASSERT_TRUE(element.write_pof(false, FIO_PATH(""), false));
    // Written through a temporary name: only the file itself is left.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"own.pof"});
    std::unique_ptr<PGMIO_BITFIELD> image = read_back(device("BSNEW"), "pof", own);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_base_address()[7], 0x88);
}

TEST_F(BSR_TEST, SecondaryWriteNamesTheFlashInMegabits) {
    struct CASE {
        bool nand_child;
        bool with_clamp;
        const char* written;
    };
    for (const CASE& c : {CASE{false, false, "CFI_512Mb"}, CASE{true, false, "NAND_512Mb"},
                          CASE{true, true, "CFI_512Mb"}}) {
        test_support::TempDir dir;
        PGM_CHAIN_ELEMENT element(device("BSNEW"));
        element.set_bitfield(pattern_image(true, false));
        element.set_has_npfl_child(c.nand_child);
        const fs::path file = dir.path() / "flash.pof";
        ASSERT_TRUE(element.write_pof(c.with_clamp, FIO_PATH(file.string()), true)) << c.written;
        EXPECT_TRUE(file_contains(file, c.written)) << c.written;
        EXPECT_FALSE(file_contains(file, "512MB")) << c.written;
    }
}

TEST_F(BSR_TEST, WritePofNeedsImageAndFlashDevice) {
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    EXPECT_EQ(test_support::internal_error([&] { element.write_pof(false, FIO_PATH("/tmp/x.pof"), false); }),
              "m_bitfield != NULL");
    element.set_bitfield(pattern_image(false, false));
    EXPECT_EQ(test_support::internal_error([&] { element.write_pof(false, FIO_PATH("/tmp/x.pof"), true); }),
              "device");
}

TEST_F(BSR_TEST, WritePofInternalErrorNamesTheElementsSource) {
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    try {
        element.write_pof(false, FIO_PATH("/tmp/x.pof"), false);
        ADD_FAILURE() << "no internal error";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.text, "m_bitfield != NULL");
        EXPECT_EQ(e.file, "pgmio_devices");
    }
}

TEST_F(BSR_TEST, SecondaryDeviceOfEachFlash) {
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    EXPECT_EQ(element.get_sec_device(0), nullptr);
    element.set_bitfield(pattern_image(false, false));
    EXPECT_EQ(element.get_sec_device(0), nullptr);
    element.set_bitfield(pattern_image(true, false));
    EXPECT_EQ(element.get_sec_device(0), device("CFI_512MB"));

    // Several flash devices: entry i of the list; past the list none.
    auto* image = pattern_image(false, false);
    image->set_multiple_flash_true();
    for (const char* name : {"BSNEW", "CFI_512MB"}) {
        auto* sec = new PGMIO_SEC_BITFIELD(8, false);
        sec->set_device_name(name);
        image->add_sec_bitfield_list(sec);
        image->add_one_flash_device();
    }
    element.set_bitfield(image);
    EXPECT_EQ(element.get_sec_device(0), device("BSNEW"));
    EXPECT_EQ(element.get_sec_device(1), device("CFI_512MB"));
    EXPECT_EQ(element.get_sec_device(2), nullptr);
}

TEST_F(BSR_TEST, CfiNamesBecomeNandNames) {
    const PGM_CHAIN_ELEMENT element;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CFI_512MB", "NAND_512MB"}, {"CFI_1GB", "NAND_1GB"}, {"CFI512MB", "CFI512MB"}, {"LCVQ256", "LCVQ256"}, {"", ""}};
    for (const auto& [name, nand] : cases) EXPECT_EQ(element.convert_cfi_name_to_nand(name), nand) << name;
}

// ---- support_hps_iocsr -------------------------------------------------------

TEST_F(BSR_TEST, HpsIocsrFromTheAssemblerDescription) {
    struct CASE {
        int present;  // -1: absent
        int order;    // -1: absent
        bool supported;
        const char* reason;
    };
    for (const CASE& c : {CASE{-1, 1, false, "HPS is not present"}, CASE{0, 1, false, "HPS is not present"},
                          CASE{1, -1, false, "HPS configuration order is not HPS first"},
                          CASE{1, 2, false, "HPS configuration order is not HPS first"}, CASE{1, 1, true, ""}}) {
        PGM_CHAIN_ELEMENT element(device("BSNEW"));
        BITASM_SOF_DEVICE_INFO* info = element.get_bitasm_device_info();
        info->basic_info.support_bitasm = true;
        if (c.present >= 0) info->named_bools["hps_present"] = c.present == 1;
        if (c.order >= 0) info->named_enums["hps_config_order"] = uint32_t(c.order);
        bool first = false;
        EXPECT_EQ(element.support_hps_iocsr(false, &first, false), c.supported);
        EXPECT_EQ(first, c.supported);
        EXPECT_TRUE(m_messages.records().empty());
        EXPECT_EQ(element.support_hps_iocsr(true, nullptr, true), c.supported);
        if (c.supported) {
            EXPECT_TRUE(m_messages.records().empty());
        } else {
            ASSERT_EQ(count(19921), 1u);
            EXPECT_EQ(m_messages.records()[0].text,
                      std::string("Current design from device BSNEW does not support HPS bitstream - ") + c.reason);
        }
        m_messages.clear();
    }
}

TEST_F(BSR_TEST, HpsIocsrFromTheDeviceRanges) {
    struct CASE {
        const char* device;
        bool supported;
        bool hps_first;
    };
    for (const CASE& c : {CASE{"BSHPS2", true, false}, CASE{"BSHPSM", true, true}, CASE{"BSNEW", false, false}}) {
        PGM_CHAIN_ELEMENT element(device(c.device));
        bool first = !c.hps_first;
        EXPECT_EQ(element.support_hps_iocsr(false, &first, false), c.supported) << c.device;
        EXPECT_EQ(first, c.supported ? c.hps_first : !c.hps_first) << c.device;  // written only on yes
        EXPECT_TRUE(m_messages.records().empty());

        // Reporting: a no, or a yes that is not HPS first when that is
        // required, posts the IOCSR error with the device name.
        bool unused = false;
        element.support_hps_iocsr(true, &unused, true);
        const bool complain = !c.supported || !c.hps_first;
        ASSERT_EQ(count(11219), complain ? 1u : 0u) << c.device;
        if (complain) {
            EXPECT_EQ(m_messages.records()[0].text, std::string("Device ") + c.device + " does not support HPS IOCSR.");
        }
        m_messages.clear();
        // Without require_hps_first a yes is silent.
        element.support_hps_iocsr(true, nullptr, false);
        EXPECT_EQ(count(11219), c.supported ? 0u : 1u) << c.device;
        m_messages.clear();
    }
    // No device: no, and nothing posted even when reporting.
    PGM_CHAIN_ELEMENT none;
    EXPECT_FALSE(none.support_hps_iocsr(true, nullptr, true));
    EXPECT_TRUE(m_messages.records().empty());
}

}  // namespace

}  // namespace chain_element_output_test
