// Settings of the chain element: attaching images, devices, programming-
// control info and partial-reconfiguration elements (ownership), ISP clamp
// data, secondary-image names, the option-area check of flash children, the
// image flags and counters, and the capability queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/rules_fixture.h"
#include "pgmio_element_pcf_info_export.h"

namespace chain_element_settings_test {

using rules_fixture::device;
using rules_fixture::image;
using test_support::internal_error;

namespace {

class SettingsTest : public rules_fixture::TEST_BASE {};

// An image that counts its destruction.
class COUNTED_IMAGE : public PGMIO_BITFIELD {
public:
    explicit COUNTED_IMAGE(int& deleted)
        : PGMIO_BITFIELD("t", 64, false, 0, false, 0, false, 0, false), m_deleted(deleted) {}
    ~COUNTED_IMAGE() override { ++m_deleted; }

private:
    int& m_deleted;
};

TEST_F(SettingsTest, SetBitfieldKeepsTheCurrentImageAndDeletesAReplacedOne) {
    int first_deleted = 0, second_deleted = 0;
    {
        PGM_CHAIN_ELEMENT e;
        auto* first = new COUNTED_IMAGE(first_deleted);
        e.set_bitfield(first);
        e.set_bitfield(first);
        EXPECT_EQ(first_deleted, 0);
        EXPECT_EQ(e.get_bitfield(), first);
        e.set_bitfield(new COUNTED_IMAGE(second_deleted));
        EXPECT_EQ(first_deleted, 1);
        EXPECT_EQ(second_deleted, 0);
    }
    EXPECT_EQ(second_deleted, 1);

    // Null detaches (and deletes) the image.
    int third_deleted = 0;
    PGM_CHAIN_ELEMENT e;
    e.set_bitfield(new COUNTED_IMAGE(third_deleted));
    e.set_bitfield(nullptr);
    EXPECT_EQ(third_deleted, 1);
    EXPECT_EQ(e.get_bitfield(), nullptr);
}

TEST_F(SettingsTest, SetBitfieldDerivesTheUserCodeForTheDevice) {
    // An image whose last 32 bits hold 0x12345678 (the Olvan user code).
    auto make = [] {
        PGMIO_BITFIELD* img = image(8);
        const unsigned char tail[4] = {0x78, 0x56, 0x34, 0x12};
        std::memcpy(img->get_base_address() + 4, tail, 4);
        img->set_jtag_user_code(0xABCDu);
        return img;
    };
    struct CASE {
        const char* device;  // null: none
        uint32_t expected;
    };
    // Without a device, or for a device without programming-control records,
    // nothing is derived.
    const CASE cases[] = {{"ROLVAN42", 0x12345678u}, {nullptr, 0xABCDu}, {"ROLVAN43", 0xABCDu}};
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e(c.device ? device(c.device) : nullptr);
        e.set_bitfield(make());
        EXPECT_EQ(e.get_bitfield()->get_jtag_user_code(), c.expected) << (c.device ? c.device : "none");
    }
}

TEST_F(SettingsTest, SetDeviceTakesTheNameAndDropsNothingElse) {
    PGM_CHAIN_ELEMENT e;
    EXPECT_EQ(e.get_user_display_name(), "");
    e.set_device(device("RGORRAN"));
    EXPECT_EQ(e.get_device(), device("RGORRAN"));
    EXPECT_EQ(e.get_user_display_name(), "RGORRAN");
    e.set_user_display_name("mine");
    e.set_device(device("RORMANDV"));
    EXPECT_EQ(e.get_user_display_name(), "RORMANDV");
    e.set_device(nullptr);
    EXPECT_EQ(e.get_device(), nullptr);
    EXPECT_EQ(e.get_user_display_name(), "");
}

TEST_F(SettingsTest, AttachedObjectsReplaceAndDeleteTheirPredecessors) {
    // AddressSanitizer and LeakSanitizer see a double delete or a lost
    // predecessor.
    PGM_CHAIN_ELEMENT e;
    auto* info = new PGMIO_PCF_INFO();
    e.set_pcf_info(info);
    e.set_pcf_info(info);
    EXPECT_EQ(e.get_pcf_info(), info);
    e.set_pcf_info(new PGMIO_PCF_INFO());

    auto* pr = new PGM_CHAIN_ELEMENT(device("RGORRAN"));
    pr->set_bitfield(image(4));
    e.set_pr_element(pr);
    e.set_pr_element(pr);
    EXPECT_EQ(e.get_pr_element(), pr);
    auto* second = new PGM_CHAIN_ELEMENT;
    e.set_pr_element(second);
    EXPECT_EQ(e.get_pr_element(), second);
    EXPECT_EQ(internal_error([&] { e.set_pr_element(nullptr); }), "element");
    EXPECT_EQ(e.get_pr_element(), second);
}

TEST_F(SettingsTest, IspClampDataIsCopiedAndASameSizeBufferReused) {
    PGM_CHAIN_ELEMENT e;
    unsigned char a[4] = {1, 2, 3, 4};
    e.set_isp_clamp_bsr_data(a, 4);
    unsigned char* buffer = e.get_isp_clamp_bsr_data();
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer, a);
    EXPECT_EQ(e.get_isp_clamp_bsr_n_bytes(), 4u);
    a[0] = 9;
    EXPECT_EQ(buffer[0], 1);

    unsigned char b[4] = {5, 6, 7, 8};
    e.set_isp_clamp_bsr_data(b, 4);
    EXPECT_EQ(e.get_isp_clamp_bsr_data(), buffer);
    EXPECT_EQ(std::memcmp(buffer, b, 4), 0);

    // The element's own buffer handed back keeps its bytes.
    e.set_isp_clamp_bsr_data(e.get_isp_clamp_bsr_data(), 4);
    EXPECT_EQ(std::memcmp(e.get_isp_clamp_bsr_data(), b, 4), 0);
    e.set_isp_clamp_bsr_data(e.get_isp_clamp_bsr_data(), 2);
    EXPECT_EQ(e.get_isp_clamp_bsr_n_bytes(), 2u);
    EXPECT_EQ(e.get_isp_clamp_bsr_data()[1], 6);

    unsigned char c[6] = {1, 1, 1, 1, 1, 1};
    e.set_isp_clamp_bsr_data(c, 6);
    EXPECT_EQ(e.get_isp_clamp_bsr_n_bytes(), 6u);
    EXPECT_EQ(std::memcmp(e.get_isp_clamp_bsr_data(), c, 6), 0);

    EXPECT_EQ(internal_error([&] { e.set_isp_clamp_bsr_data(nullptr, 4); }), "data && size > 0");
    EXPECT_EQ(internal_error([&] { e.set_isp_clamp_bsr_data(c, 0); }), "data && size > 0");
    EXPECT_EQ(e.get_isp_clamp_bsr_n_bytes(), 6u);
}

TEST_F(SettingsTest, CountersIgnoreZero) {
    PGM_CHAIN_ELEMENT e;
    e.set_cram_non_d4_frame_size(12);
    e.set_cram_non_d4_frame_size(0);
    e.set_pr_read_count(7);
    e.set_pr_read_count(0);
    e.set_pr_write_count(9);
    e.set_pr_write_count(0);
    EXPECT_EQ(e.get_cram_non_d4_frame_size(), 12u);
    EXPECT_EQ(e.get_pr_read_count(), 7u);
    EXPECT_EQ(e.get_pr_write_count(), 9u);
    e.set_pr_read_count(3);
    EXPECT_EQ(e.get_pr_read_count(), 3u);
    e.set_cram_pr_fail_to_write_last_frame(true);
    EXPECT_TRUE(e.get_cram_pr_fail_to_write_last_frame());
}

TEST_F(SettingsTest, ImageFlagSettersNeedAnImage) {
    struct CASE {
        void (PGM_CHAIN_ELEMENT::*set)(bool);
        bool (PGMIO_BITFIELD::*get)() const;
    };
    const CASE cases[] = {
        {&PGM_CHAIN_ELEMENT::set_compress_bitstream, &PGMIO_BITFIELD::is_on_chip_cmp},
        {&PGM_CHAIN_ELEMENT::set_decompress_pr_bitstream, &PGMIO_BITFIELD::is_dcmp_during_pr},
        {&PGM_CHAIN_ELEMENT::set_decrypt_pr_bitstream, &PGMIO_BITFIELD::is_decrypt_during_pr},
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT none;
        EXPECT_EQ(internal_error([&] { (none.*c.set)(true); }), "m_bitfield != 0");
        PGM_CHAIN_ELEMENT e;
        e.set_bitfield(image(4));
        (e.*c.set)(true);
        EXPECT_TRUE((e.get_bitfield()->*c.get)());
        (e.*c.set)(false);
        EXPECT_FALSE((e.get_bitfield()->*c.get)());
    }
    PGM_CHAIN_ELEMENT none;
    EXPECT_EQ(internal_error([&] { none.set_sec_device_name("RGORRAN"); }), "m_bitfield != 0");

    // The forwarding setters do nothing without an image.
    none.set_flash_index(3);
    none.set_multiple_flash_true();
    none.set_number_of_flash_device(2);
    none.set_sfl(true);
    none.set_security(5);
    PGM_CHAIN_ELEMENT e;
    e.set_bitfield(image(4));
    e.set_flash_index(3);
    e.set_multiple_flash_true();
    e.set_number_of_flash_device(2);
    e.set_security(5);
    EXPECT_EQ(e.get_bitfield()->get_flash_index(), 3u);
    EXPECT_TRUE(e.get_bitfield()->is_multiple_flash());
    EXPECT_EQ(e.get_bitfield()->get_number_of_flash_device(), 2u);
    EXPECT_EQ(e.get_bitfield()->get_security(), 5u);
}

TEST_F(SettingsTest, SflFlagOfTheSecondaryImage) {
    PGM_CHAIN_ELEMENT e;
    PGMIO_BITFIELD* img = image(4);
    e.set_bitfield(img);
    e.set_sfl(true);  // no secondary image: nothing happens
    img->set_sec_bitfield(new PGMIO_SEC_BITFIELD(8, false));
    e.set_sfl(true);
    EXPECT_TRUE(img->get_sec_bitfield()->is_sfl());
}

TEST_F(SettingsTest, SecondaryDeviceNames) {
    // Single flash: an empty secondary image is created for a known name.
    PGM_CHAIN_ELEMENT single;
    single.set_bitfield(image(4));
    EXPECT_FALSE(single.set_sec_device_name("NO_SUCH_FLASH"));
    EXPECT_EQ(single.get_bitfield()->get_sec_bitfield(), nullptr);
    EXPECT_TRUE(single.set_sec_device_name("RGORRAN"));
    ASSERT_NE(single.get_bitfield()->get_sec_bitfield(), nullptr);
    EXPECT_EQ(single.get_bitfield()->get_sec_bitfield()->get_device_name(), "RGORRAN");
    EXPECT_EQ(single.get_bitfield()->get_sec_bitfield()->get_qword_bit_size(), 0u);
    EXPECT_FALSE(single.set_last_sec_device_name("RGORRAN"));  // no list

    // Several flash devices: the entry at the flash index, or the last.
    PGM_CHAIN_ELEMENT multiple;
    PGMIO_BITFIELD* img = image(4);
    img->set_multiple_flash_true();
    img->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(8, false));
    img->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(8, false));
    multiple.set_bitfield(img);
    multiple.set_flash_index(0);
    EXPECT_TRUE(multiple.set_sec_device_name("RORMANDV"));
    EXPECT_EQ(img->get_sec_bitfield_list_element(0)->get_device_name(), "RORMANDV");
    EXPECT_TRUE(multiple.set_last_sec_device_name("RWENDRALV"));
    EXPECT_FALSE(multiple.set_last_sec_device_name("NO_SUCH_FLASH"));
    EXPECT_EQ(img->get_sec_bitfield_list_element(1)->get_device_name(), "RWENDRALV");
    multiple.set_flash_index(2);
    EXPECT_THROW(multiple.set_sec_device_name("RORMANDV"), std::out_of_range);
    EXPECT_FALSE(multiple.set_sec_device_name("NO_SUCH_FLASH"));

    // An empty slot in the list has nothing to name.
    img->add_sec_bitfield_list(nullptr);
    EXPECT_FALSE(multiple.set_sec_device_name("RORMANDV"));
}

TEST_F(SettingsTest, CapabilityQueries) {
    struct CASE {
        const char* device;  // null: none
        bool pfl_image;
        bool asc_setting;
        bool pfl, sfl, ekp, hlk;
    };
    const CASE cases[] = {
        {nullptr, true, true, false, false, false, false},
        {"RGORRAN", false, false, false, false, false, false},
        {"RGORRAN", true, false, true, false, false, false},
        {"RSWITCHES", false, false, false, true, true, false},
        {"RASC_SWITCH", false, false, false, false, false, false},
        {"RASC_SWITCH", false, true, false, true, false, false},
        {"RWENDRAL15", false, false, false, false, false, true},
        {"RCALDRITH51", false, false, false, false, false, true},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.asc_setting) cfg_test_set_value("rules_asc_switch", "on");
        PGM_CHAIN_ELEMENT e(c.device ? device(c.device) : nullptr);
        PGMIO_BITFIELD* img = image(4);
        img->set_pfl_flag(c.pfl_image);
        e.set_bitfield(img);
        const char* name = c.device ? c.device : "none";
        EXPECT_EQ(e.supports_pfl(), c.pfl) << name;
        EXPECT_EQ(e.supports_sfl(), c.sfl) << name;
        EXPECT_EQ(PGM_CHAIN_ELEMENT::device_supports_sfl(e.get_device()), c.sfl) << name;
        EXPECT_EQ(e.supports_ekp(), c.ekp) << name;
        EXPECT_EQ(e.supports_hlk(), c.hlk) << name;
    }
    PGM_CHAIN_ELEMENT no_image(device("RGORRAN"));
    EXPECT_FALSE(no_image.supports_pfl());
}

TEST_F(SettingsTest, OlvanPofCompatibilitySwitch) {
    struct CASE {
        const char* device;
        bool setting;
        bool expected;
    };
    const CASE cases[] = {
        {"ROLVANV48", false, false}, {"ROLVANV48", true, true}, {"RRENDLE69", true, true},
        {"ROLVAN42", true, false},   {nullptr, true, false},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.setting) cfg_test_set_value("pgm_olvan_pof_compatible", "on");
        PGM_CHAIN_ELEMENT e(c.device ? device(c.device) : nullptr);
        EXPECT_EQ(e.unobscure_olvan_pof_compatible_ini(), c.expected) << (c.device ? c.device : "none");
    }
}

// ---------------------------------------------------------------------------
// Option areas of flash children

// An element whose single secondary image has `n_bytes` bytes; the page
// table at `offset` holds `entries` (16-bit when format is 0xFF, else
// 32-bit) and the format byte at offset + 128.
struct OPTION_AREA {
    uint64_t n_bytes = 0x10000;
    uint32_t offset = 0x100;
    uint8_t format = 0xFF;
    std::vector<uint32_t> entries;
};

PGM_CHAIN_ELEMENT* element_with_area(const OPTION_AREA& a) {
    auto* e = new PGM_CHAIN_ELEMENT;
    PGMIO_BITFIELD* img = image(4);
    auto* sec = new PGMIO_SEC_BITFIELD(a.n_bytes * 8, false);
    unsigned char* data = sec->get_base_address();
    std::memset(data, 0xFF, a.n_bytes);
    if (uint64_t(a.offset) + 129 <= a.n_bytes) {
        unsigned char* table = data + a.offset;
        const size_t width = a.format == 0xFF ? 2 : 4;
        for (size_t i = 0; i < a.entries.size(); ++i)
            for (size_t b = 0; b < width; ++b)
                table[i * width + b] = static_cast<unsigned char>(a.entries[i] >> (8 * b));
        table[128] = a.format;
    }
    img->set_sec_bitfield(sec);
    e->set_bitfield(img);
    return e;
}

// A 32-bit entry for pages [start, end) in 8 KiB units.
uint32_t wide_entry(uint32_t start_page, uint32_t end_page) { return (end_page << 17) | (start_page << 1); }
// A 16-bit entry for the page at start_page (8 KiB units).
uint32_t narrow_entry(uint32_t start_page) { return (start_page & 0x7FFF) << 1; }
constexpr uint32_t k_empty16 = 0xFFFF;
constexpr uint32_t k_empty32 = 0xFFFFFFFFu;

TEST_F(SettingsTest, ChildOptionAddressChecksThePageTable) {
    struct CASE {
        const char* what;
        OPTION_AREA area;
        bool check;
        int expected;
        bool stored;
    };
    // 0x10000 bytes: last byte 0xFFFF, pages below 8 start below it.
    const CASE cases[] = {
        {"16-bit entries below the last byte", {0x10000, 0x100, 0xFF, {narrow_entry(0), k_empty16, narrow_entry(7)}},
         true, 0, true},
        {"16-bit entry at the end", {0x10000, 0x100, 0xFF, {narrow_entry(8)}}, true, 1, false},
        {"16-bit all empty", {0x10000, 0x100, 0xFF, {}}, true, 1, false},
        {"32-bit valid", {0x10000, 0x100, 2, {wide_entry(1, 4), k_empty32, wide_entry(4, 7)}}, true, 0, true},
        {"32-bit start not below end", {0x10000, 0x100, 3, {wide_entry(4, 4)}}, true, 1, false},
        {"32-bit end at the last byte", {0x10000, 0x100, 4, {wide_entry(1, 8)}}, true, 1, false},
        {"32-bit all empty", {0x10000, 0x100, 2, {}}, true, 1, false},
        {"unknown format", {0x10000, 0x100, 7, {wide_entry(1, 4)}}, true, 1, false},
        {"area does not fit, check on", {0x180, 0x100, 0xFF, {}}, true, 1, false},
        {"area does not fit, check off", {0x180, 0x100, 0xFF, {}}, false, 1, true},
        {"fits, check off", {0x10000, 0x100, 7, {}}, false, 0, true},
        {"exactly fits", {0x181, 0x100, 0xFF, {narrow_entry(0)}}, true, 0, true},
        {"offset near the top wraps nothing", {0x180, 0xFFFFFF90u, 0xFF, {}}, true, 1, false},
        {"offset near the top, check off", {0x180, 0xFFFFFF90u, 0xFF, {}}, false, 1, true},
    };
    for (const CASE& c : cases) {
        std::unique_ptr<PGM_CHAIN_ELEMENT> e(element_with_area(c.area));
        EXPECT_EQ(e->set_child_option_address(5, c.area.offset, c.check, 0), c.expected) << c.what;
        EXPECT_EQ(e->has_child_option_address(5), c.stored) << c.what;
        EXPECT_EQ(e->get_option_address(5), c.stored ? c.area.offset : 0u) << c.what;
    }
}

TEST_F(SettingsTest, ChildOptionAddressWithoutSecondaryImageOrSlot) {
    PGM_CHAIN_ELEMENT none;
    EXPECT_EQ(none.set_child_option_address(0, 0, false, 0), 1);
    none.set_bitfield(image(4));
    EXPECT_EQ(none.set_child_option_address(0, 0, false, 0), 1);
    EXPECT_FALSE(none.has_child_option_address(0));

    std::unique_ptr<PGM_CHAIN_ELEMENT> e(element_with_area({}));
    EXPECT_EQ(e->set_child_option_address(-1, 0x100, false, 0), 1);
    EXPECT_EQ(e->set_child_option_address(256, 0x100, false, 0), 1);

    // Several flash devices: the secondary image of `flash`.
    PGM_CHAIN_ELEMENT multiple;
    PGMIO_BITFIELD* img = image(4);
    img->set_multiple_flash_true();
    img->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(0x100 * 8, false));
    img->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(0x1000 * 8, false));
    multiple.set_bitfield(img);
    EXPECT_EQ(multiple.set_child_option_address(1, 0x200, false, 0), 1);
    EXPECT_EQ(multiple.set_child_option_address(2, 0x200, false, 1), 0);
    EXPECT_THROW(multiple.set_child_option_address(3, 0x200, false, 2), std::out_of_range);
}

TEST_F(SettingsTest, ChildOptionAddressAvoidsTheNandReservedBlock) {
    struct CASE {
        const char* what;
        uint32_t offset;
        std::vector<uint32_t> entries;
        uint32_t max, start, end;
        int expected;
    };
    // Image of 0x10000 bytes (last 0xFFFF); pages 1-3 fill 0x2000-0x6000.
    const std::vector<uint32_t> pages = {wide_entry(1, 3)};
    const CASE cases[] = {
        {"clear of the block", 0x100, pages, 0x20000, 0x8000, 0x9000, 0},
        {"option area inside the block", 0x8100, pages, 0x20000, 0x8000, 0x9000, 2},
        {"area end inside the block", 0x7F00, pages, 0x20000, 0x8000, 0x9000, 2},
        {"a page end inside the block", 0x100, pages, 0x20000, 0x5000, 0x7000, 2},
        {"a page start inside the block", 0x100, pages, 0x20000, 0x1000, 0x2000, 2},
        {"block at the image end", 0x100, pages, 0xFFFF, 0x8000, 0xFFFF, 0},
    };
    for (const CASE& c : cases) {
        std::unique_ptr<PGM_CHAIN_ELEMENT> e(element_with_area({0x10000, c.offset, 2, c.entries}));
        e->set_has_npfl_child(true);
        e->set_pgme_max_nrb_addr(c.max);
        e->set_pgme_nrb_start_addr(c.start);
        e->set_pgme_nrb_end_addr(c.end);
        EXPECT_EQ(e->set_child_option_address(9, c.offset, true, 0), c.expected) << c.what;
        EXPECT_EQ(e->has_child_option_address(9), c.expected == 0) << c.what;
    }

    // The loader IP alone asks for the check too; the default addresses are
    // not a valid block.
    std::unique_ptr<PGM_CHAIN_ELEMENT> e(element_with_area({0x10000, 0x100, 2, pages}));
    e->set_npfl_ip_present(true);
    EXPECT_EQ(internal_error([&] { e->set_child_option_address(0, 0x100, true, 0); }),
              "Wrong internal setting in NAND reserved block info");
    // 16-bit tables skip the check.
    std::unique_ptr<PGM_CHAIN_ELEMENT> narrow(element_with_area({0x10000, 0x100, 0xFF, {narrow_entry(1)}}));
    narrow->set_has_npfl_child(true);
    EXPECT_EQ(narrow->set_child_option_address(0, 0x100, true, 0), 0);
}

}  // namespace

}  // namespace chain_element_settings_test
