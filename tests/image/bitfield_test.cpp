// The configuration image: area sizes and fill, 64-bit main-area counts,
// the option register, copies, tag buffers, the clamp vector, key and MK EKP
// buffers, the release of the image assembler's reader handle, and large
// areas that live apart from the heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "heapkit/heapkit_zeroed.h"
#include "pgmio_bitfield_export.h"
#include "support/test_support.h"

namespace bitfield_test {

using test_support::internal_error;

namespace {

std::vector<uint8_t> bytes_of(const unsigned char* p, size_t n) {
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

std::unique_ptr<PGMIO_BITFIELD> image(uint64_t bits, bool fill = false, uint32_t option_bits = 0,
                                      bool option_fill = false) {
    return std::make_unique<PGMIO_BITFIELD>("Programmer", bits, fill, 0, false, 0, false, option_bits,
                                            option_fill);
}

// A caller-allocated buffer holding the given bytes, for setters that take
// ownership.
unsigned char* owned(const std::vector<uint8_t>& v) {
    unsigned char* p = pgmio_bitfield_alloc(v.size());
    std::memcpy(p, v.data(), v.size());
    return p;
}

}  // namespace

TEST(BitfieldConstruction, AreasHoldWholeBytesAndFillStopsAtTheLastBit) {
    struct CASE {
        uint32_t bits;
        bool fill;
        std::vector<uint8_t> bytes;
    };
    const CASE cases[] = {
        {13, true, {0xFF, 0x1F}}, {13, false, {0x00, 0x00}}, {16, true, {0xFF, 0xFF}},
        {1, true, {0x01}},        {9, true, {0xFF, 0x01}},
    };
    for (const CASE& c : cases) {
        // The same rule for the main, CFF and user-flash areas.
        PGMIO_BITFIELD bf("Programmer", c.bits, c.fill, c.bits, c.fill, c.bits, c.fill, 0, false);
        EXPECT_EQ(bf.get_byte_size(), c.bytes.size()) << c.bits;
        EXPECT_EQ(bytes_of(bf.get_base_address(), bf.get_byte_size()), c.bytes) << c.bits << " " << c.fill;
        EXPECT_EQ(bytes_of(bf.get_cff_base_address(), c.bytes.size()), c.bytes);
        EXPECT_EQ(bytes_of(bf.get_unvm_base_address(), c.bytes.size()), c.bytes);
    }

    PGMIO_BITFIELD empty("Programmer", 0, true, 0, true, 0, true, 0, false);
    EXPECT_EQ(empty.get_base_address(), nullptr);
    EXPECT_EQ(empty.get_byte_size(), 0u);
    EXPECT_EQ(empty.get_cff_base_address(), nullptr);
    EXPECT_EQ(empty.get_unvm_base_address(), nullptr);
    EXPECT_EQ(empty.get_jam_buffer(), nullptr);
}

TEST(BitfieldConstruction, NewImageDefaults) {
    PGMIO_BITFIELD bf("Creator X", 8, false, 0, false, 0, false, 0, false);
    EXPECT_EQ(bf.get_creator(), "Creator X");
    EXPECT_EQ(bf.get_read_file_creator(), "");
    EXPECT_EQ(bf.get_comment(), "Untitled");
    EXPECT_EQ(bf.get_icd_device_name(), "Unspecified");
    EXPECT_EQ(bf.get_icd_version(), "Unspecified");
    EXPECT_EQ(static_cast<int>(bf.get_prog_mode()), 25);
    EXPECT_EQ(bf.get_pof_id(), 1u);
    ASSERT_NE(bf.get_sec_bitfield_list(), nullptr);
    EXPECT_TRUE(bf.get_sec_bitfield_list()->empty());
    EXPECT_EQ(bf.get_sec_bitfield(), nullptr);
    EXPECT_EQ(bf.get_bitasm_sof_reader_ptr(), nullptr);

    PGMIO_BITFIELD jam("JAM", 20, true, 0, false, 0, false, 0, false);
    ASSERT_NE(jam.get_jam_buffer(), nullptr);
    EXPECT_EQ(bytes_of(jam.get_jam_buffer(), 3), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(BitfieldConstruction, MainAreaCountsAreSixtyFourBitAndCostNothingUntilWritten) {
    // 2^34 bits: 2 GiB of lazily zeroed memory; only the touched pages cost.
    const uint64_t bits = (1ull << 34) + 3;
    PGMIO_BITFIELD bf("Programmer", bits, false, 0, false, 0, false, 0, false);
    EXPECT_EQ(bf.get_qword_bit_size(), bits);
    EXPECT_EQ(bf.get_bit_size(), 3u);
    EXPECT_EQ(bf.get_byte_size(), (1ull << 31) + 1);
    unsigned char* data = bf.get_base_address();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[bf.get_byte_size() - 1], 0);
    data[bf.get_byte_size() - 1] = 0x05;
}

TEST(BitfieldOptionRegister, ZeroBitRegisterReadsTheDefaultWord) {
    auto filled = image(8, false, 0, true);
    EXPECT_EQ(filled->get_option_reg_bit_size(), 0u);
    EXPECT_EQ(filled->get_option_reg(), 0xFFFFFFFFu);
    auto zero = image(8, false, 0, false);
    EXPECT_EQ(zero->get_option_reg(), 0u);
    // The buffers exist anyway, four bytes each.
    ASSERT_NE(filled->get_option_reg_base_address(), nullptr);
    ASSERT_NE(filled->get_option_reg_shadow_base_address(), nullptr);
    EXPECT_EQ(bytes_of(filled->get_option_reg_shadow_base_address(), 4), (std::vector<uint8_t>(4, 0)));
}

TEST(BitfieldOptionRegister, FilledRegisterClearsBitsBeyondItsSize) {
    auto bf = image(8, false, 12, true);
    EXPECT_EQ(bytes_of(bf->get_option_reg_base_address(), 4), (std::vector<uint8_t>{0xFF, 0x0F, 0xFF, 0xFF}));
    auto wide = image(8, false, 64, true);
    EXPECT_EQ(bytes_of(wide->get_option_reg_base_address(), 8), (std::vector<uint8_t>(8, 0xFF)));
}

TEST(BitfieldOptionRegister, SixteenAndThirtyTwoBitSetters) {
    auto bf = image(8, false, 8, false);
    bf->set_option_reg(static_cast<uint16_t>(0x1234));
    EXPECT_EQ(bf->get_option_reg_bit_size(), 16u);
    EXPECT_EQ(bytes_of(bf->get_option_reg_base_address(), 4), (std::vector<uint8_t>{0x34, 0x12, 0xFF, 0xFF}));
    EXPECT_EQ(bytes_of(bf->get_option_reg_shadow_base_address(), 4), (std::vector<uint8_t>(4, 0)));
    EXPECT_EQ(bf->get_option_reg(), 0xFFFF1234u);

    bf->set_option_reg(static_cast<uint32_t>(0xA1B2C3D4u));
    EXPECT_EQ(bf->get_option_reg_bit_size(), 32u);
    EXPECT_EQ(bytes_of(bf->get_option_reg_base_address(), 4), (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(bf->get_option_reg(), 0xA1B2C3D4u);

    // A wider register keeps its size and its upper bytes.
    auto wide = image(8, false, 64, true);
    wide->set_option_reg(static_cast<uint32_t>(0x01020304u));
    EXPECT_EQ(wide->get_option_reg_bit_size(), 64u);
    EXPECT_EQ(bytes_of(wide->get_option_reg_base_address(), 8),
              (std::vector<uint8_t>{4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(BitfieldOptionRegister, ShortBufferHandedOverNeverReadsPastItsEnd) {
    auto bf = image(8, false, 8, false);
    bf->set_option_reg_base_address(owned({0x5A}));
    EXPECT_EQ(bf->get_option_reg(), 0x5Au);
    PGMIO_BITFIELD copy(*bf);
    EXPECT_EQ(bytes_of(copy.get_option_reg_base_address(), 4), (std::vector<uint8_t>{0x5A, 0, 0, 0}));
    bf->set_option_reg(static_cast<uint16_t>(0xBEEF));
    EXPECT_EQ(bf->get_option_reg(), 0xFFFFBEEFu);
}

TEST(BitfieldCopy, ResetsOwnTextsAndFlagsAndCopiesTheRest) {
    auto src = image(32, true, 16, false);
    src->set_comment("note");
    src->set_read_file_creator("tool");
    src->set_core_list("cores");
    src->set_crc_value(0x1234);
    src->set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(3));
    src->set_qpfl_flag(true);
    src->set_pfl_flag(true);
    src->set_sfl_flag(true);
    src->set_checksum_action(true);
    src->set_remote_update(true);
    src->set_decrypt_during_pr(true);
    src->set_tainted_flag(true);
    src->set_prpof_id_valid(true);
    src->set_icd_device_name("icd");
    src->set_jtag_user_code(0xCAFE);
    src->set_pof_id(7);
    src->set_security(3);
    src->set_flash_mapping_text("mX 00000000 00000010;");
    src->set_prpof_id_data({1, 2, 3});
    std::string clamp = "a;b";
    src->set_clamp_vector(&clamp);
    src->set_option_reg(static_cast<uint16_t>(0x00AB));
    src->set_unvm_available_bit_size(9);
    src->set_first_sfl_instance_version(4);

    PGMIO_BITFIELD copy(*src);
    EXPECT_EQ(copy.get_creator(), "Programmer");
    EXPECT_EQ(copy.get_read_file_creator(), "");
    EXPECT_EQ(copy.get_comment(), "Untitled");
    EXPECT_EQ(copy.get_core_list(), "");
    EXPECT_EQ(copy.get_crc_value(), 0);
    EXPECT_EQ(static_cast<int>(copy.get_prog_mode()), 25);
    EXPECT_FALSE(copy.get_qpfl_flag());
    EXPECT_FALSE(copy.get_checksum_action());
    EXPECT_TRUE(copy.get_clamp_vector().empty());
    EXPECT_EQ(copy.get_unvm_available_bit_size(), 0u);
    EXPECT_EQ(copy.get_first_sfl_instance_version(), 0);
    EXPECT_EQ(copy.get_sec_bitfield_list(), nullptr);

    EXPECT_TRUE(copy.get_pfl_flag());
    EXPECT_TRUE(copy.get_sfl_flag());
    EXPECT_TRUE(copy.is_remote_update());
    EXPECT_TRUE(copy.is_decrypt_during_pr());
    EXPECT_TRUE(copy.get_tainted_flag());
    EXPECT_TRUE(copy.get_prpof_id_valid());
    EXPECT_EQ(copy.get_icd_device_name(), "icd");
    EXPECT_EQ(copy.get_jtag_user_code(), 0xCAFEu);
    EXPECT_EQ(copy.get_pof_id(), 7u);
    EXPECT_EQ(copy.get_security(), 3);
    EXPECT_EQ(copy.get_flash_mapping_text(), "mX 00000000 00000010;");
    EXPECT_EQ(copy.get_prpof_id_data(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(copy.get_option_reg_bit_size(), 16u);
    EXPECT_EQ(copy.get_option_reg(), 0xFFFF00ABu);
    EXPECT_EQ(copy.get_option_reg_default(), 0xFFFF00ABu);
    EXPECT_NE(copy.get_option_reg_base_address(), src->get_option_reg_base_address());
    EXPECT_EQ(bytes_of(copy.get_base_address(), 4), (std::vector<uint8_t>(4, 0xFF)));
}

TEST(BitfieldCopy, MainAreaTruncatesOrExtends) {
    auto src = image(24);
    std::memcpy(src->get_base_address(), "\x11\x22\x33", 3);
    PGMIO_BITFIELD smaller(*src, 12);
    EXPECT_EQ(smaller.get_qword_bit_size(), 12u);
    EXPECT_EQ(bytes_of(smaller.get_base_address(), smaller.get_byte_size()), (std::vector<uint8_t>{0x11, 0x22}));
    PGMIO_BITFIELD larger(*src, 40);
    EXPECT_EQ(bytes_of(larger.get_base_address(), larger.get_byte_size()),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0, 0}));
    // Beyond 2^32 bits the count is kept whole.
    PGMIO_BITFIELD huge(*src, (1ull << 32) + 16);
    EXPECT_EQ(huge.get_qword_bit_size(), (1ull << 32) + 16);
    EXPECT_EQ(huge.get_byte_size(), (1ull << 29) + 2);
    EXPECT_EQ(huge.get_base_address()[2], 0x33);
    EXPECT_EQ(huge.get_base_address()[huge.get_byte_size() - 1], 0);
}

TEST(BitfieldCopy, ImageOfTwoToTheThirtyTwoBitsCopiesWhole) {
    const uint64_t bits = 1ull << 32;
    PGMIO_BITFIELD src("Programmer", bits, false, 0, false, 0, false, 0, false);
    src.get_base_address()[src.get_byte_size() - 1] = 0x80;
    PGMIO_BITFIELD copy(src);
    EXPECT_EQ(copy.get_qword_bit_size(), bits);
    ASSERT_EQ(copy.get_byte_size(), src.get_byte_size());
    EXPECT_EQ(copy.get_base_address()[copy.get_byte_size() - 1], 0x80);
}

TEST(BitfieldCopy, BuffersAreDeepCopies) {
    auto src = image(8);
    src->set_cff_bit_size(12);
    src->set_cff_base_address(owned({0xAA, 0x0B}));
    src->set_eram_data(8, owned({0xE0}));
    src->set_mcu_data(16, owned({0x01, 0x02}));
    src->set_n_key_bits(16);
    src->set_key_data_base_address(owned({0x4B, 0x45}));
    src->set_n_fuse_bits(3);
    src->set_fuse_data_base_address(owned({0x05}));
    src->set_n_iv_bits(24);
    const unsigned char iv[3] = {1, 2, 3};
    src->set_init_iv_data_base_address(iv);
    src->set_swizzled_iv_data_base_address(iv);
    char sld[] = "hub";
    src->set_sld_tag_data(3, sld);
    char dbg[] = "files";
    src->set_debug_files_data(5, dbg);
    src->set_icb_data(64, owned({7, 0x10, 0, 0, 0, 0, 0, 0}));
    src->set_mk_ekp_icb_data(owned(std::vector<uint8_t>(128, 0x11)));
    src->set_mk_ekp_backup_data(owned(std::vector<uint8_t>(16, 0x22)));
    src->set_mk_ekp_backup_address(owned({1, 2, 3}));

    PGMIO_BITFIELD copy(*src);
    struct AREA {
        const unsigned char* original;
        const unsigned char* copied;
        std::vector<uint8_t> bytes;
    };
    const AREA areas[] = {
        {src->get_cff_base_address(), copy.get_cff_base_address(), {0xAA, 0x0B}},
        {src->get_eram_base_address(), copy.get_eram_base_address(), {0xE0}},
        {src->get_mcu_base_address(), copy.get_mcu_base_address(), {1, 2}},
        {src->get_key_data_base_address(), copy.get_key_data_base_address(), {0x4B, 0x45}},
        {src->get_fuse_data_base_address(), copy.get_fuse_data_base_address(), {5}},
        {src->get_init_iv_data_base_address(), copy.get_init_iv_data_base_address(), {1, 2, 3}},
        {src->get_swizzled_iv_data_base_address(), copy.get_swizzled_iv_data_base_address(), {1, 2, 3}},
        {reinterpret_cast<const unsigned char*>(src->get_sld_tag_ptr()),
         reinterpret_cast<const unsigned char*>(copy.get_sld_tag_ptr()), {'h', 'u', 'b'}},
        {reinterpret_cast<const unsigned char*>(src->get_debug_files_ptr()),
         reinterpret_cast<const unsigned char*>(copy.get_debug_files_ptr()), {'f', 'i', 'l', 'e', 's'}},
        {src->get_icb_data(), copy.get_icb_data(), {7, 0x10, 0, 0, 0, 0, 0, 0}},
        {src->get_mk_ekp_icb_data(), copy.get_mk_ekp_icb_data(), std::vector<uint8_t>(128, 0x11)},
        {src->get_mk_ekp_backup_data(), copy.get_mk_ekp_backup_data(), std::vector<uint8_t>(16, 0x22)},
        {src->get_mk_ekp_backup_address(), copy.get_mk_ekp_backup_address(), {1, 2, 3}},
    };
    for (size_t i = 0; i < std::size(areas); ++i) {
        ASSERT_NE(areas[i].copied, nullptr) << i;
        EXPECT_NE(areas[i].copied, areas[i].original) << i;
        EXPECT_EQ(bytes_of(areas[i].copied, areas[i].bytes.size()), areas[i].bytes) << i;
    }
    EXPECT_EQ(copy.get_icb_data_bit_size(), 64u);
    EXPECT_EQ(copy.get_sld_tag_size(), 3u);
    EXPECT_EQ(copy.get_debug_files_size(), 5u);
    EXPECT_EQ(copy.get_cff_bit_size(), 12u);
    EXPECT_EQ(copy.get_n_iv_bits(), 24u);
}

TEST(BitfieldCopy, MkEkpBuffersMustComeTogether) {
    auto src = image(8);
    src->set_mk_ekp_icb_data(owned(std::vector<uint8_t>(128, 0)));
    EXPECT_EQ(internal_error([&] { PGMIO_BITFIELD copy(*src); }),
              "bf.get_mk_ekp_icb_data() == NULL && bf.get_mk_ekp_backup_data() == NULL && "
              "bf.get_mk_ekp_backup_address() == NULL");
    auto other = image(8);
    other->set_mk_ekp_backup_address(owned({1, 2, 3}));
    EXPECT_NE(internal_error([&] { PGMIO_BITFIELD copy(*other); }), "<none>");
}

TEST(BitfieldCopy, SeveralFlashDevicesCopyTheirListAndAShortListIsOutOfRange) {
    auto src = image(8);
    src->set_multiple_flash_true();
    src->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(8, true));
    src->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(16, false));
    PGMIO_BITFIELD copy(*src);
    ASSERT_NE(copy.get_sec_bitfield_list(), nullptr);
    ASSERT_EQ(copy.get_sec_bitfield_list()->size(), 2u);
    EXPECT_TRUE(copy.is_multiple_flash());
    EXPECT_EQ(copy.get_n_flash(), 2u);
    EXPECT_NE(copy.get_sec_bitfield_list_element(0), src->get_sec_bitfield_list_element(0));
    EXPECT_EQ(copy.get_sec_bit_size(1), 16u);

    src->set_number_of_flash(3);
    try {
        PGMIO_BITFIELD bad(*src);
        FAIL() << "expected out_of_range";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
}

TEST(BitfieldTags, CopiedInAndOut) {
    auto bf = image(8);
    char data[] = "0123456789";
    bf->set_sld_tag_data(10, data);
    data[0] = 'X';
    char out[11] = "..........";
    EXPECT_FALSE(bf->get_sld_tag_data(11, out));
    EXPECT_STREQ(out, "..........");
    EXPECT_TRUE(bf->get_sld_tag_data(4, out));
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(internal_error([&] { bf->get_sld_tag_data(1, nullptr); }), "ptr != NULL");
    EXPECT_EQ(internal_error([&] { bf->set_debug_files_data(3, nullptr); }), "ptr != NULL");

    // Its own buffer may be passed back.
    bf->set_sld_tag_data(5, const_cast<char*>(bf->get_sld_tag_ptr()) + 2);
    EXPECT_EQ(std::string(bf->get_sld_tag_ptr(), bf->get_sld_tag_size()), "23456");
    bf->set_sld_tag_data(0, nullptr);
    EXPECT_EQ(bf->get_sld_tag_ptr(), nullptr);
    EXPECT_FALSE(bf->get_debug_files_data(0, out));
}

TEST(BitfieldClamp, SplitsAtSemicolonsAndConsumesTheText) {
    struct CASE {
        std::string text;
        std::vector<std::string> elements;
    };
    const CASE cases[] = {
        {"a;;b;", {"a", "", "b"}}, {";a", {"", "a"}}, {"", {}}, {"abc", {"abc"}}, {";", {""}},
    };
    auto bf = image(8);
    for (const CASE& c : cases) {
        bf->get_clamp_vector().push_back("old");
        std::string text = c.text;
        bf->set_clamp_vector(&text);
        EXPECT_EQ(bf->get_clamp_vector(), c.elements) << c.text;
        EXPECT_TRUE(text.empty());
    }
    EXPECT_EQ(internal_error([&] { bf->set_clamp_vector(nullptr); }), "clamp_string != NULL");
}

TEST(BitfieldClamp, TagStringJoinsFourFields) {
    EXPECT_EQ(PGMIO_BITFIELD::format_clamp_tag_string("A", "B", 'X', false), "A,B,X,0");
    EXPECT_EQ(PGMIO_BITFIELD::format_clamp_tag_string("A", "B", '\0', false), "A,B,,0");
    EXPECT_EQ(PGMIO_BITFIELD::format_clamp_tag_string("pin", "", 'Z', true), "pin,,Z,1");
}

TEST(BitfieldKeys, IvSettersCopyByTheIvBitCount) {
    auto bf = image(8);
    const unsigned char iv[4] = {9, 8, 7, 6};
    bf->set_init_iv_data_base_address(iv);
    EXPECT_EQ(bf->get_init_iv_data_base_address(), nullptr);
    bf->set_n_iv_bits(12);
    bf->set_init_iv_data_base_address(iv);
    EXPECT_EQ(bytes_of(bf->get_init_iv_data_base_address(), 2), (std::vector<uint8_t>{9, 8}));
    // Passing the image's own buffer back keeps the bytes.
    bf->set_init_iv_data_base_address(bf->get_init_iv_data_base_address());
    EXPECT_EQ(bytes_of(bf->get_init_iv_data_base_address(), 2), (std::vector<uint8_t>{9, 8}));
}

TEST(BitfieldKeys, ReplacingOwnedBuffersReleasesTheOldOnesOnce) {
    // Leak and double-free checks come from the sanitizers.
    auto bf = image(8);
    unsigned char* icb = owned(std::vector<uint8_t>(128, 1));
    bf->set_mk_ekp_icb_data(icb);
    bf->set_mk_ekp_icb_data(icb);
    bf->set_mk_ekp_icb_data(owned(std::vector<uint8_t>(128, 2)));
    EXPECT_EQ(bf->get_mk_ekp_icb_data()[0], 2);
    bf->set_mk_ekp_backup_data(owned(std::vector<uint8_t>(16, 0)));
    bf->set_mk_ekp_backup_data(owned(std::vector<uint8_t>(16, 1)));
    bf->set_mk_ekp_backup_address(owned({1, 2, 3}));
    bf->set_mk_ekp_backup_address(owned({4, 5, 6}));
    bf->set_key_data_base_address(owned({1}));
    bf->set_key_data_base_address(owned({2}));
    bf->set_fuse_data_base_address(owned({1}));
    bf->set_fuse_data_base_address(nullptr);
    EXPECT_EQ(bf->get_fuse_data_base_address(), nullptr);
    bf->set_cff_base_address(owned({1}));
    bf->set_cff_base_address(owned({2}));

    // ICB data is taken only with a bit count and a buffer.
    unsigned char* keep = owned({1});
    bf->set_icb_data(0, keep);
    EXPECT_EQ(bf->get_icb_data(), nullptr);
    pgmio_bitfield_free(keep);
    bf->set_icb_data(8, owned({3}));
    bf->set_icb_data(8, owned({4}));
    EXPECT_EQ(bf->get_icb_data()[0], 4);
}

TEST(BitfieldAreas, LargeAreasOfEveryOwnerAreCopiedAndReleasedOnce) {
    // Areas of 1 MiB and more are mappings apart from the heap: every owner
    // must read their size, copy and release them through the image
    // allocator (a free() or a heap size query of one is a sanitizer error,
    // a mapping never released stays in the count).
    const size_t start = mem_zeroed_mapped_count();
    const uint64_t big = 8ull * MEM_ZEROED_MAP_THRESHOLD;  // bits of 1 MiB
    {
        PGMIO_BITFIELD src("Programmer", big, true, big, false, big, false, 0, false);
        src.set_eram_data(static_cast<uint32_t>(big), pgmio_bitfield_alloc(MEM_ZEROED_MAP_THRESHOLD));
        src.get_eram_base_address()[MEM_ZEROED_MAP_THRESHOLD - 1] = 0xE7;
        src.set_n_key_bits(static_cast<uint32_t>(big));
        src.set_key_data_base_address(pgmio_bitfield_alloc(MEM_ZEROED_MAP_THRESHOLD));
        EXPECT_EQ(mem_zeroed_mapped_count(), start + 5);

        {
            PGMIO_BITFIELD copy(src);
            EXPECT_EQ(mem_zeroed_mapped_count(), start + 10);
            EXPECT_EQ(copy.get_base_address()[MEM_ZEROED_MAP_THRESHOLD - 1], 0xFF);
            EXPECT_EQ(copy.get_eram_base_address()[MEM_ZEROED_MAP_THRESHOLD - 1], 0xE7);
            // Replacing releases the old area; a heap buffer may take its place.
            copy.set_key_data_base_address(static_cast<unsigned char*>(std::calloc(4, 1)));
            EXPECT_EQ(mem_zeroed_mapped_count(), start + 9);
        }
        EXPECT_EQ(mem_zeroed_mapped_count(), start + 5);
    }
    EXPECT_EQ(mem_zeroed_mapped_count(), start);
}

}  // namespace bitfield_test
