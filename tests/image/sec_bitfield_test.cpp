// Secondary images: fill and preset checksum, the JIC scheme value, the
// loader IP version read from the option-bits block, copies with their flash
// mapping, and the image's access to its secondary images and mappings
// (single image, list, indices, user-flash image, init from data).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "flashdb/flashdb.h"
#include "imageasm/imageasm.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_flash_mapping_export.h"
#include "support/test_support.h"

namespace sec_bitfield_test {

using test_support::internal_error;

namespace {

std::vector<uint8_t> bytes_of(const unsigned char* p, size_t n) {
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

std::unique_ptr<PGMIO_BITFIELD> image() {
    return std::make_unique<PGMIO_BITFIELD>("Programmer", 8, false, 0, false, 0, false, 0, false);
}

// A mapping whose option-bits block starts at the given address.
PGMIO_FLASH_MAPPING* mapping_with_option_block(uint32_t start) {
    auto* mapping = new PGMIO_FLASH_MAPPING();
    char text[64];
    std::snprintf(text, sizeof text, "oOPTION %08X 00000408;", start);
    mapping->parse_mapping_text(text, "", false);
    mapping->set_option_start_address(start);
    return mapping;
}

template <typename F>
std::string out_of_range_text(F f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "<none>";
}

}  // namespace

TEST(SecBitfield, FillPresetsTheAllOnesChecksum) {
    struct CASE {
        uint64_t bits;
        bool fill;
        std::vector<uint8_t> bytes;
        uint32_t checksum;
    };
    const CASE cases[] = {
        {12, true, {0xFF, 0xFF}, 270},
        {12, false, {0, 0}, 0},
        {16, true, {0xFF, 0xFF}, 510},
        {3, true, {0xFF}, 7},
        {0, true, {}, 0},
    };
    for (const CASE& c : cases) {
        PGMIO_SEC_BITFIELD sec(c.bits, c.fill);
        EXPECT_EQ(sec.get_byte_size(), c.bytes.size()) << c.bits;
        EXPECT_EQ(bytes_of(sec.get_base_address(), c.bytes.size()), c.bytes) << c.bits;
        EXPECT_EQ(sec.get_checksum(), c.checksum) << c.bits << " " << c.fill;
    }
    PGMIO_SEC_BITFIELD empty(0, false);
    EXPECT_EQ(empty.get_base_address(), nullptr);

    PGMIO_SEC_BITFIELD sec(8, false);
    EXPECT_TRUE(sec.get_pfl_dual_cfi_lower_word());
    EXPECT_FALSE(sec.get_pfl_dual_cfi());
    EXPECT_FALSE(sec.is_pfl());
    EXPECT_FALSE(sec.is_sfl());
    EXPECT_FALSE(sec.get_nand_pof_file());
    EXPECT_EQ(sec.get_flash_mapping(), nullptr);
}

TEST(SecBitfield, JicSchemeValueRoundTrips) {
    PGMIO_SEC_BITFIELD sec(8, false);
    sec.set_jic_scheme_tag_data(0x0300);
    EXPECT_EQ(sec.get_fl_ver(), 3);
    EXPECT_TRUE(sec.is_sfl());
    EXPECT_EQ(sec.get_jic_scheme_tag_data(), 0x0300u);

    PGMIO_SEC_BITFIELD pfl(8, false);
    pfl.set_jic_scheme_tag_data(0x0201);
    EXPECT_EQ(pfl.get_fl_ver(), 2);
    EXPECT_TRUE(pfl.is_pfl());
    EXPECT_FALSE(pfl.is_sfl());
    EXPECT_EQ(pfl.get_jic_scheme_tag_data(), 0x0201u);

    pfl.set_jic_scheme_tag_data(0x0402);
    EXPECT_FALSE(pfl.is_pfl());
    EXPECT_FALSE(pfl.is_sfl());
    EXPECT_EQ(internal_error([&] { pfl.get_jic_scheme_tag_data(); }), "flash loader type is not set");
}

TEST(SecBitfield, LoaderIpVersionComesFromTheOptionBitsBlock) {
    PGMIO_SEC_BITFIELD none(0, false);
    EXPECT_EQ(none.get_pfl_ip_version(), 0);

    PGMIO_SEC_BITFIELD no_map(8, false);
    EXPECT_EQ(internal_error([&] { no_map.get_pfl_ip_version(); }), "flash_map != NULL");

    PGMIO_SEC_BITFIELD no_block(8, false);
    no_block.set_flash_mapping(new PGMIO_FLASH_MAPPING());
    EXPECT_EQ(no_block.get_pfl_ip_version(), 0);

    struct CASE {
        uint32_t start;
        uint8_t byte;  // written at start + 128 when inside the data
        uint16_t version;
    };
    const CASE cases[] = {
        {0x10, 0x05, 5},  // version byte as stored
        {0x10, 0xFF, 1},  // erased
        {0x10, 0x00, 0},
        {0x100, 0x05, 1},         // start + 128 past the 256-byte data reads as erased
        {0xFFFFFF80, 0x05, 1},    // and no 32-bit wrap brings it back inside
    };
    for (const CASE& c : cases) {
        PGMIO_SEC_BITFIELD sec(256 * 8, false);
        if (uint64_t(c.start) + 128 < 256) sec.get_base_address()[c.start + 128] = c.byte;
        sec.set_flash_mapping(mapping_with_option_block(c.start));
        EXPECT_EQ(sec.get_pfl_ip_version(), c.version) << std::hex << c.start;
    }
}

TEST(SecBitfield, CopiesOwnTheirDataAndMapping) {
    PGMIO_SEC_BITFIELD src(16, false);
    src.get_base_address()[1] = 0x42;
    src.set_device_name("FLASH_A");
    src.set_pfl(true);
    src.set_fl_ver(4);
    src.set_checksum(99);
    src.set_asc_mode_info(0x11);
    src.set_nand_pof_file(true);
    src.set_pfl_dual_cfi_lower_word(false);
    src.set_flash_mapping(mapping_with_option_block(0x20));

    PGMIO_SEC_BITFIELD copy(src);
    EXPECT_EQ(bytes_of(copy.get_base_address(), 2), (std::vector<uint8_t>{0, 0x42}));
    EXPECT_NE(copy.get_base_address(), src.get_base_address());
    EXPECT_EQ(copy.get_device_name(), "FLASH_A");
    EXPECT_TRUE(copy.is_pfl());
    EXPECT_EQ(copy.get_fl_ver(), 4);
    EXPECT_EQ(copy.get_checksum(), 99u);
    EXPECT_EQ(copy.get_asc_mode_info(), 0x11u);
    EXPECT_TRUE(copy.get_nand_pof_file());
    EXPECT_FALSE(copy.get_pfl_dual_cfi_lower_word());
    ASSERT_NE(copy.get_flash_mapping(), nullptr);
    EXPECT_NE(copy.get_flash_mapping(), src.get_flash_mapping());
    EXPECT_EQ(copy.get_flash_mapping()->get_option_start_address(), 0x20u);

    // Assignment: each side keeps its own mapping; a smaller source reuses
    // the buffer.
    PGMIO_SEC_BITFIELD target(64, true);
    target.set_flash_mapping(new PGMIO_FLASH_MAPPING());
    target = src;
    EXPECT_EQ(target.get_qword_bit_size(), 16u);
    EXPECT_EQ(target.get_byte_size(), 2u);
    EXPECT_EQ(bytes_of(target.get_base_address(), 2), (std::vector<uint8_t>{0, 0x42}));
    ASSERT_NE(target.get_flash_mapping(), nullptr);
    EXPECT_NE(target.get_flash_mapping(), src.get_flash_mapping());
    target = target;
    EXPECT_EQ(target.get_byte_size(), 2u);

    PGMIO_SEC_BITFIELD giver(8, false);
    EXPECT_EQ(internal_error([&] { giver.set_flash_mapping(nullptr); }), "option != NULL");
    EXPECT_EQ(internal_error([&] { giver.copy_flash_mapping(nullptr); }), "option != NULL");
    PGMIO_FLASH_MAPPING kept;
    giver.copy_flash_mapping(&kept);
    EXPECT_NE(giver.get_flash_mapping(), &kept);
}

TEST(BitfieldSecondary, SingleImageIndexAccess) {
    auto bf = image();
    EXPECT_EQ(bf->get_sec_bit_size(0), 0u);
    EXPECT_EQ(bf->get_sec_base_address(0), nullptr);
    EXPECT_EQ(bf->get_sec_device_name(0), "");
    EXPECT_EQ(bf->get_sec_pfl_ip_version(0), 0);
    EXPECT_EQ(bf->get_flash_mapping(), nullptr);
    bf->set_sec_device_name("ignored");  // nothing to name

    auto* sec = new PGMIO_SEC_BITFIELD(12, true);
    bf->set_sec_bitfield(sec);
    EXPECT_EQ(bf->get_sec_bitfield(), sec);
    // Without several flash devices every index means the single image.
    EXPECT_EQ(bf->get_sec_bit_size(7), 12u);
    EXPECT_EQ(bf->get_qword_sec_bit_size(0), 12u);
    EXPECT_EQ(bf->get_sec_base_address(3), sec->get_base_address());
    bf->set_sec_device_name("FLASH_B");
    EXPECT_EQ(bf->get_sec_device_name(0), "FLASH_B");

    auto* mapping = new PGMIO_FLASH_MAPPING();
    bf->set_flash_mapping(mapping);
    EXPECT_EQ(bf->get_flash_mapping(), mapping);
    EXPECT_EQ(bf->get_flash_mapping_init(), mapping);
    EXPECT_EQ(internal_error([&] { bf->set_flash_mapping(nullptr); }), "option != NULL");

    // Replacing deletes the former image (checked by the leak sanitizer).
    bf->set_sec_bitfield(new PGMIO_SEC_BITFIELD(4, false));
    bf->set_sec_bitfield(bf->get_sec_bitfield());
    EXPECT_EQ(bf->get_sec_bit_size(0), 4u);
}

TEST(BitfieldSecondary, ListOfSeveralFlashDevices) {
    auto bf = image();
    bf->set_multiple_flash_true();
    bf->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(8, false));
    bf->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(16, false));
    auto* pushed = new PGMIO_SEC_BITFIELD(24, false);
    bf->push_sec_bitfield_into_list(pushed);
    EXPECT_EQ(bf->get_n_flash(), 2u);
    EXPECT_EQ(bf->get_number_of_flash_device(), 2u);
    EXPECT_EQ(bf->get_last_sec_bitfield_list_element(), pushed);
    EXPECT_EQ(bf->pop_sec_bitfield_from_list(), pushed);
    delete pushed;

    EXPECT_EQ(bf->get_sec_bit_size(1), 16u);
    EXPECT_EQ(out_of_range_text([&] { bf->get_sec_bitfield_list_element(5); }), "invalid vector subscript");
    EXPECT_EQ(out_of_range_text([&] { bf->get_sec_bit_size(2); }), "invalid vector subscript");

    // The current image follows the flash index.
    bf->set_flash_index(1);
    bf->set_sec_device_name("SECOND");
    EXPECT_EQ(bf->get_sec_device_name(1), "SECOND");
    EXPECT_EQ(bf->get_sec_device_name(0), "");
    auto* mapping = new PGMIO_FLASH_MAPPING();
    bf->set_flash_mapping(mapping);
    EXPECT_EQ(bf->get_flash_mapping(), mapping);
    EXPECT_EQ(bf->get_last_flash_mapping_from_list(), mapping);
    EXPECT_EQ(bf->get_flash_mapping_init(), nullptr);
    bf->set_sec_bitfield(new PGMIO_SEC_BITFIELD(40, false));
    EXPECT_EQ(bf->get_sec_bit_size(1), 40u);
    bf->set_flash_index(9);
    EXPECT_EQ(out_of_range_text([&] { bf->get_flash_mapping(); }), "invalid vector subscript");

    // Emptied list.
    bf->set_flash_index(0);
    delete bf->pop_sec_bitfield_from_list();
    delete bf->pop_sec_bitfield_from_list();
    EXPECT_NE(internal_error([&] { bf->pop_sec_bitfield_from_list(); }), "<none>");
    EXPECT_NE(internal_error([&] { bf->get_last_flash_mapping_from_list(); }), "<none>");
}

TEST(BitfieldSecondary, SeveralFlashDevicesWithoutAListReadAsNone) {
    auto src = image();
    src->set_sec_bitfield(new PGMIO_SEC_BITFIELD(8, false));
    PGMIO_BITFIELD copy(*src);  // a copy without several flash devices has no list
    ASSERT_EQ(copy.get_sec_bitfield_list(), nullptr);
    ASSERT_NE(copy.get_sec_bitfield(), nullptr);
    copy.set_multiple_flash_true();
    EXPECT_EQ(copy.get_sec_bit_size(0), 0u);
    EXPECT_EQ(copy.get_sec_base_address(0), nullptr);
    EXPECT_EQ(copy.get_sec_device_name(0), "");
    EXPECT_EQ(copy.get_sec_pfl_ip_version(0), 0);
    EXPECT_EQ(copy.get_flash_mapping(), nullptr);
    EXPECT_EQ(copy.get_last_flash_mapping_from_list(), nullptr);
    copy.set_sec_bitfield(new PGMIO_SEC_BITFIELD(8, false));  // released, not leaked
    copy.set_flash_mapping(new PGMIO_FLASH_MAPPING());
}

TEST(BitfieldSecondary, UserFlashImageHasCfmAndUfmBlocks) {
    auto bf = image();
    bf->set_unvm_base_address(pgmio_bitfield_alloc(4), false);
    ASSERT_NE(bf->get_unvm_base_address(), nullptr);
    PGMIO_SEC_BITFIELD* sec = bf->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_qword_bit_size(), 0u);
    PGMIO_FLASH_MAPPING* mapping = sec->get_flash_mapping();
    ASSERT_NE(mapping, nullptr);
    ASSERT_EQ(mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN), 2u);
    EXPECT_EQ(mapping->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 0)->get_name(), "CFM");
    EXPECT_EQ(mapping->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 1)->get_name(), "UFM");

    // A second hand-over is refused, with or without the data-only flag.
    EXPECT_EQ(internal_error([&] { bf->set_unvm_base_address(pgmio_bitfield_alloc(4), true); }),
              "ufm data is copied twice");

    auto data_only = image();
    data_only->set_unvm_base_address(pgmio_bitfield_alloc(4), true);
    EXPECT_EQ(data_only->get_sec_bitfield(), nullptr);
    EXPECT_NE(data_only->get_unvm_base_address(), nullptr);
}

TEST(BitfieldSecondary, InitFromDataOfAKnownDevice) {
    auto bf = image();
    unsigned char data[3] = {0x01, 0x02, 0x03};
    EXPECT_FALSE(bf->init_sec_bitfield(20, "CFI_8MB", nullptr));
    EXPECT_FALSE(bf->init_sec_bitfield(0, "CFI_8MB", data));
    EXPECT_EQ(bf->get_sec_bitfield(), nullptr);

    ASSERT_TRUE(bf->init_sec_bitfield(20, "CFI_8MB", data));
    PGMIO_SEC_BITFIELD* sec = bf->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_qword_bit_size(), 20u);
    EXPECT_EQ(bytes_of(sec->get_base_address(), 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sec->get_device_name(), "CFI_8MB");
    PGMIO_FLASH_MAPPING* mapping = sec->get_flash_mapping();
    ASSERT_NE(mapping, nullptr);
    EXPECT_NE(mapping->get_pcf_info(), nullptr);
    ASSERT_EQ(mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN), 1u);
    const PGMIO_LOGICAL_ADDR_DATA* block = mapping->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 0);
    EXPECT_EQ(block->get_qword_size(), 20u);
    EXPECT_EQ(block->get_name(), "CFI_8MB");

    // A flash known only to the generic flash database gets an empty mapping.
    GFPDB_TEST_TABLE table({{"ONLYFLASHQ", 10, 64, {}, false}});
    ASSERT_TRUE(bf->init_sec_bitfield(8, "ONLYFLASHQ", data));
    EXPECT_EQ(bf->get_flash_mapping()->get_pcf_info(), nullptr);
    EXPECT_EQ(bf->get_flash_mapping()->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN), 1u);

    // An unknown device is a broken invariant and leaves the image as it was.
    EXPECT_EQ(internal_error([&] { bf->init_sec_bitfield(8, "NO_SUCH_DEVICE", data); }), "dev != NULL");
    EXPECT_EQ(bf->get_sec_device_name(0), "ONLYFLASHQ");
}

// A large secondary image takes every byte of its data, in whichever block
// it stands (the copy skips blocks of zeros, which the fresh image holds
// already): first and last byte, bytes on both sides of a block boundary, a
// partial last block.
TEST(BitfieldSecondary, InitFromLargeDataKeepsEveryByte) {
    auto bf = image();
    const uint64_t n_bytes = (uint64_t{2} << 20) + 4096 * 3 + 100;  // mapped area, partial last block
    std::vector<unsigned char> data(n_bytes, 0);
    for (uint64_t at : {uint64_t{0}, uint64_t{4095}, uint64_t{4096}, uint64_t{1} << 20, n_bytes - 101, n_bytes - 1})
        data[at] = static_cast<unsigned char>(0x5A ^ at);
    ASSERT_TRUE(bf->init_sec_bitfield(n_bytes * 8, "CFI_8MB", data.data()));
    const PGMIO_SEC_BITFIELD* sec = bf->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    ASSERT_EQ(sec->get_byte_size(), n_bytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), sec->get_base_address()));
}

TEST(BitfieldSecondary, ManualInitFillsTheGivenImage) {
    auto bf = image();
    unsigned char data[2] = {0xAB, 0xCD};
    PGMIO_SEC_BITFIELD sec(16, false);
    EXPECT_FALSE(bf->init_sec_bitfield_manual(16, "CFI_8MB", nullptr, &sec));
    ASSERT_TRUE(bf->init_sec_bitfield_manual(16, "CFI_8MB", data, &sec));
    EXPECT_EQ(bytes_of(sec.get_base_address(), 2), (std::vector<uint8_t>{0xAB, 0xCD}));
    ASSERT_NE(sec.get_flash_mapping(), nullptr);
    EXPECT_NE(sec.get_flash_mapping()->get_pcf_info(), nullptr);
    EXPECT_EQ(bf->get_sec_bitfield(), nullptr);

    PGMIO_SEC_BITFIELD small(8, false);
    EXPECT_NE(internal_error([&] { bf->init_sec_bitfield_manual(16, "CFI_8MB", data, &small); }), "<none>");
    // Manual init always needs the device's records, also for a flash that
    // only the generic flash database knows.
    GFPDB_TEST_TABLE table({{"ONLYFLASHQ", 10, 64, {}, false}});
    EXPECT_EQ(internal_error([&] { bf->init_sec_bitfield_manual(16, "ONLYFLASHQ", data, &sec); }),
              "dev != NULL");
}

TEST(BitfieldSecondary, ImageReleasesItsAssemblerHandle) {
    const size_t before = BITASM_MGR::live_sof_reader_count();
    {
        auto bf = image();
        bf->set_bitasm_sof_reader_ptr(BITASM_MGR::test_issue_sof_reader_ptr());
        EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before + 1);
        PGMIO_BITFIELD copy(*bf);  // copies do not share it
        EXPECT_EQ(copy.get_bitasm_sof_reader_ptr(), nullptr);
        // A replaced handle is released at once.
        bf->set_bitasm_sof_reader_ptr(BITASM_MGR::test_issue_sof_reader_ptr());
        EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before + 1);
    }
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before);
}

}  // namespace sec_bitfield_test
