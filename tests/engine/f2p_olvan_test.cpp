// The flash image of the Olvan flash-based devices
// (PGMIO_F2P::create_olvan_flash_data): the flash-array address of a
// configuration bit and the error-verify bits, checked against the literal
// formulas; the OLVANV / RENDLE image of SYNOLVV and SYNRND against a
// reference built bit by bit here; the EEPROM families' byte copy; the
// metadata carried over; and sources too small for the device, which give no
// image and no internal error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_olvan.h"
#include "support/test_support.h"

namespace f2p_olvan_test {

namespace {

using pgmio_f2p_olvan::get_cram_mapped_flash_addr;
using pgmio_f2p_olvan::init_rdl_error_verify_bits;
using test_support::internal_error;

PGMIO_RENDLE_CONSTANTS geometry(uint16_t cols, uint16_t rows, uint16_t long_cols, uint8_t ws, uint8_t wl, uint8_t s,
                                uint8_t e, uint16_t cff_bits = 0, uint8_t cff_index = 0) {
    PGMIO_RENDLE_CONSTANTS g;
    g.m_n_cols = cols;
    g.m_n_rows = rows;
    g.m_n_long_cols = long_cols;
    g.m_n_words_per_short_col = ws;
    g.m_n_words_per_long_col = wl;
    g.m_n_bits_per_shift = s;
    g.m_n_error_verify_bits = e;
    g.m_n_cff_bits = cff_bits;
    g.m_cff_bit_index = cff_index;
    return g;
}

bool bit(const unsigned char* data, uint64_t i) { return ((data[i / 8] >> (i % 8)) & 1u) != 0; }
void put(unsigned char* data, uint64_t i, bool on) {
    if (on)
        data[i / 8] = static_cast<unsigned char>(data[i / 8] | (1u << (i % 8)));
    else
        data[i / 8] = static_cast<unsigned char>(data[i / 8] & ~(1u << (i % 8)));
}

const ZOD_AVOICE* device_named(const char* name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

// An image of `bits` main bits holding (seed + 37 i) in byte i, with CFF and
// user-flash areas.
std::unique_ptr<PGMIO_BITFIELD> source_image(uint64_t bits, unsigned char seed, uint32_t cff_bits = 2,
                                             uint32_t unvm_bits = 0) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Source", bits, false, cff_bits, false, unvm_bits, false, 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(seed + 37 * i);
    if (cff_bits != 0) image->get_cff_base_address()[0] = static_cast<unsigned char>(seed ^ 0x5A);
    for (uint64_t i = 0; i < (uint64_t{unvm_bits} + 7) / 8; ++i)
        image->get_unvm_base_address()[i] = static_cast<unsigned char>(0xC0 + i);
    return image;
}

std::unique_ptr<PGMIO_BITFIELD> flash_of(const PGMIO_BITFIELD& source, const ZOD_AVOICE* device, bool auto_code) {
    PGMIO_BITFIELD* flash = nullptr;
    PGMIO_F2P::create_olvan_flash_data(&source, &flash, device, auto_code);
    return std::unique_ptr<PGMIO_BITFIELD>(flash);
}

std::vector<unsigned char> main_bytes(const PGMIO_BITFIELD& image) {
    return {image.get_base_address(), image.get_base_address() + image.get_byte_size()};
}

// The geometry of SYNOLVV and SYNRND in the device database: 4 columns of 20
// rows, column 0 long (2 words), the others 1 word each, 16-bit words with 2
// error-verify bits, 2 CFF bits at position 3; 160 bits.
const PGMIO_RENDLE_CONSTANTS k_device_geometry = geometry(4, 20, 1, 1, 2, 16, 2, 2, 3);
constexpr uint64_t k_flash_bits = 160;

// The flash array of the layout's steps 3 to 6 written out literally, before
// the user code: all ones, the error-verify pattern, each mapped bit
// inverted, the CFF bits, option 85's ninth bit (bit 152) cleared.
std::vector<unsigned char> reference_array(const PGMIO_BITFIELD& source) {
    const PGMIO_RENDLE_CONSTANTS& g = k_device_geometry;
    const uint32_t s = g.m_n_bits_per_shift, e = g.m_n_error_verify_bits, v = e + 1, d = s - v;
    std::vector<unsigned char> work(k_flash_bits / 8, 0xFF);
    for (uint64_t i = 0; i < k_flash_bits / s; ++i)
        for (uint32_t k = 0; k < e; ++k) put(work.data(), i * s + k, (((i % 2 == 0 ? 2u : 1u) >> k) & 1u) != 0);
    for (uint32_t c = 0; c < g.m_n_cols; ++c) {
        for (uint32_t r = 0; r < g.m_n_rows; ++r) {
            if (!(c < g.m_n_long_cols || r < d * g.m_n_words_per_short_col)) continue;
            const uint32_t q = r / d, m = r % d;
            const uint32_t base = c < g.m_n_long_cols
                                      ? (g.m_n_long_cols - c - 1) * g.m_n_words_per_long_col +
                                            (g.m_n_cols - g.m_n_long_cols - 1) * g.m_n_words_per_short_col
                                      : (g.m_n_cols - c - 2) * g.m_n_words_per_short_col;
            const uint32_t word = c == g.m_n_cols - 1u ? 0 : q + base + 1;
            put(work.data(), word * s + m + v, !bit(source.get_base_address(), uint64_t{r} * g.m_n_cols + c));
        }
    }
    const uint32_t f = (g.m_n_cols - g.m_n_long_cols - 1) * g.m_n_words_per_short_col +
                       (g.m_n_long_cols + 1) * g.m_n_words_per_long_col;
    for (uint32_t k = 0; k < g.m_n_cff_bits; ++k)
        put(work.data(), (f - k) * s + g.m_cff_bit_index, !bit(source.get_cff_base_address(), k));
    put(work.data(), 152, false);
    return work;
}

// Option 67 of the two devices: bit i of the code in bit i % 8 of byte
// 14 + i / 8.
void write_inverted_code(std::vector<unsigned char>& work, uint32_t code) {
    for (uint32_t i = 0; i < 32; ++i) put(work.data(), 14 * 8 + i, ((~code >> i) & 1u) != 0);
}

// The rendle checksum of an array: its byte sum without the option-67 bits
// (bytes 14 to 17 whole).
uint32_t checksum_without_code(const std::vector<unsigned char>& work) {
    uint32_t sum = 0;
    for (size_t i = 0; i < work.size(); ++i)
        if (i < 14 || i > 17) sum += work[i];
    return sum;
}

// ------------------------------------------------------------ flash-array arithmetic

TEST(OlvanFlashAddress, RowsLandInTheirColumnsWords) {
    struct CASE {
        const char* name;
        PGMIO_RENDLE_CONSTANTS g;
        uint32_t row, column, address;
    };
    // S 16, E 2: V 3, D 13. Five columns, column 0 long (3 words), the
    // others 2 words: bases 6 (column 0), 4, 2, 0 (columns 1 to 3).
    const PGMIO_RENDLE_CONSTANTS five = geometry(5, 30, 1, 2, 3, 16, 2);
    const std::vector<CASE> cases = {
        {"row 14 of short column 3: (base 0 + 2) x 16 + 4", five, 14, 3, (0 + 2) * 16 + 4},
        {"row 14 of short column 2: (base 2 + 2) x 16 + 4", five, 14, 2, (2 + 2) * 16 + 4},
        {"row 14 of short column 1: (base 4 + 2) x 16 + 4", five, 14, 1, (4 + 2) * 16 + 4},
        {"row 14 of long column 0: (base 6 + 2) x 16 + 4", five, 14, 0, (6 + 2) * 16 + 4},
        {"row 0 of column 3 is position V of word 1", five, 0, 3, 16 + 3},
        {"row 12, the last of a word, is position 15", five, 12, 3, 16 + 15},
        {"row 27 of the long column is in its third word", five, 27, 0, (6 + 3) * 16 + 4},
        {"last column, row 0: word 0", five, 0, 4, 3},
        {"last column, row 12: word 0", five, 12, 4, 15},
        {"last column, row 14: word 0 again", five, 14, 4, 4},
        {"last column, row 29: word 0 again", five, 29, 4, 6},
        {"device geometry, row 14 of the long column", k_device_geometry, 14, 0, (2 + 2) * 16 + 4},
        {"device geometry, last column", k_device_geometry, 5, 3, 8},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get_cram_mapped_flash_addr(c.row, c.column, c.g), c.address);
    }
}

TEST(OlvanFlashAddress, ErrorVerifyBitsAlternateWithTheWordsParity) {
    // Three 16-bit words of ones: words 0 and 2 start 0, 1; word 1 starts 1, 0.
    std::vector<unsigned char> flash(6, 0xFF);
    init_rdl_error_verify_bits(48, geometry(4, 1, 1, 1, 1, 16, 2), flash.data());
    EXPECT_EQ(flash, (std::vector<unsigned char>{0xFE, 0xFF, 0xFD, 0xFF, 0xFE, 0xFF}));

    // Nine error-verify bits: the pattern's byte gives bits 0 to 7, bit 8 is 0.
    std::vector<unsigned char> wide(4, 0xFF);
    init_rdl_error_verify_bits(32, geometry(4, 1, 1, 1, 1, 16, 9), wide.data());
    EXPECT_EQ(wide, (std::vector<unsigned char>{0x02, 0xFE, 0x01, 0xFE}));

    // A size that is not whole words stops before anything is written.
    std::vector<unsigned char> odd(5, 0xFF);
    EXPECT_EQ(internal_error([&] { init_rdl_error_verify_bits(40, geometry(4, 1, 1, 1, 1, 16, 2), odd.data()); }),
              "(flash_size % rdl_consts->m_n_bits_per_shift) == 0");
    EXPECT_EQ(odd, std::vector<unsigned char>(5, 0xFF));
}

// ------------------------------------------------------------ OLVANV and RENDLE

TEST(OlvanFlashImage, ArrayMatchesTheLiteralStepsForBothFamilies) {
    struct CASE {
        const char* device;
        bool auto_code;
    };
    for (const CASE& c : {CASE{"SYNOLVV", false}, CASE{"SYNOLVV", true}, CASE{"SYNRND", false}, CASE{"SYNRND", true}}) {
        SCOPED_TRACE(std::string(c.device) + (c.auto_code ? " auto user code" : " source's user code"));
        const ZOD_AVOICE* device = device_named(c.device);
        auto source = source_image(k_flash_bits, 0x3C, 2, 12);
        const uint32_t stored = 0xA1B2C3D4;
        for (int i = 0; i < 4; ++i) source->get_base_address()[14 + i] = static_cast<unsigned char>(stored >> (8 * i));
        // The source's code is the complement of its option-67 bits.
        const uint32_t source_code = ~stored;

        MSG_RECORDER recorder;
        auto flash = flash_of(*source, device, c.auto_code);
        ASSERT_NE(flash, nullptr);
        EXPECT_TRUE(recorder.records().empty());

        std::vector<unsigned char> expected = reference_array(*source);
        const uint32_t code = c.auto_code ? checksum_without_code(expected) : source_code;
        write_inverted_code(expected, code);
        EXPECT_EQ(main_bytes(*flash), expected);
        EXPECT_EQ(flash->get_qword_bit_size(), k_flash_bits);
        EXPECT_EQ(flash->get_creator(), "Programmer");
        EXPECT_EQ(flash->get_jtag_user_code(), code);
        // Reading option 67 back gives the code again.
        EXPECT_EQ(flash->get_jtag_user_code(device), code);
        if (!c.auto_code) {
            // The stored code passes through unchanged.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(flash->get_base_address()[14 + i], source->get_base_address()[14 + i]);
        }
        // The user-flash bytes come over as they are.
        ASSERT_EQ(flash->get_unvm_bit_size(), 12u);
        EXPECT_EQ(flash->get_unvm_base_address()[0], 0xC0);
        EXPECT_EQ(flash->get_unvm_base_address()[1], 0xC1);
    }
}

// Spot checks of what the reference encodes: inversion, bits no
// configuration bit reaches, the fixed option-85 bit.
TEST(OlvanFlashImage, SourceBitsAreInvertedAndUnreachedBitsStayOne) {
    const ZOD_AVOICE* device = device_named("SYNOLVV");
    for (const unsigned char fill : std::initializer_list<unsigned char>{0x00, 0xFF}) {
        SCOPED_TRACE(int(fill));
        auto source = source_image(k_flash_bits, 0, 2);
        std::fill_n(source->get_base_address(), source->get_byte_size(), fill);
        source->get_cff_base_address()[0] = fill;
        auto flash = flash_of(*source, device, false);
        ASSERT_NE(flash, nullptr);
        const unsigned char* f = flash->get_base_address();
        const bool inverted = fill == 0;
        // Row 0 of the last column (word 0, position 3) and row 14 of the
        // long column (word 4, position 4).
        EXPECT_EQ(bit(f, 3), inverted);
        EXPECT_EQ(bit(f, 68), inverted);
        // CFF bits: word 6 and word 5 at position 3.
        EXPECT_EQ(bit(f, 99), inverted);
        EXPECT_EQ(bit(f, 83), inverted);
        // Position 2 of every word, positions 10 to 15 of word 4 (rows 20 to
        // 25 do not exist) and the rest of word 5 stay 1.
        for (uint64_t word = 0; word < 7; ++word) EXPECT_TRUE(bit(f, word * 16 + 2)) << word;
        for (uint64_t b = 74; b < 80; ++b) EXPECT_TRUE(bit(f, b)) << b;
        for (uint64_t b = 84; b < 96; ++b) EXPECT_TRUE(bit(f, b)) << b;
        // Word 1 starts 1, 0 (odd word).
        EXPECT_TRUE(bit(f, 16));
        EXPECT_FALSE(bit(f, 17));
        // Word 9 (option 85): its error-verify bits 1, 0 (odd word), bit 152
        // cleared, the others 1.
        EXPECT_EQ(f[18], 0xFD);
        EXPECT_EQ(f[19], 0xFE);
    }
}

// ------------------------------------------------------------ the EEPROM families and every family's metadata

TEST(OlvanFlashImage, EepromFamiliesCopyTheImageWithCodeZero) {
    for (const char* name : {"SYNOLA3", "SYNOLA7", "SYNOLAE", "SYNOLB", "SYNOLS"}) {
        SCOPED_TRACE(name);
        const ZOD_AVOICE* device = device_named(name);
        auto source = source_image(64, 0x11, 0, 20);
        source->set_jtag_user_code(0x12345678);
        auto flash = flash_of(*source, device, true);
        ASSERT_NE(flash, nullptr);
        EXPECT_EQ(main_bytes(*flash), main_bytes(*source));
        EXPECT_EQ(flash->get_jtag_user_code(), 0u);
        EXPECT_EQ(flash->get_unvm_bit_size(), 20u);
    }
}

TEST(OlvanFlashImage, MetadataComesFromTheSource) {
    for (const char* name : {"SYNOLS", "SYNRND"}) {
        SCOPED_TRACE(name);
        auto source = source_image(name == std::string("SYNOLS") ? 64 : k_flash_bits, 0x20);
        source->set_pof_id(0xCAFE0001);
        source->set_crc_value(0xBEEF);
        source->set_security(0x0102);
        source->set_checksum_action(true);
        source->set_on_chip_cmp(true);
        source->set_core_list("core_a;core_b");
        source->set_pfl_flag(true);
        std::string clamps = "a;b";
        source->set_clamp_vector(&clamps);
        auto flash = flash_of(*source, device_named(name), false);
        ASSERT_NE(flash, nullptr);
        EXPECT_EQ(flash->get_pof_id(), 0xCAFE0001u);
        EXPECT_EQ(flash->get_crc_value(), 0xBEEF);
        EXPECT_EQ(flash->get_security(), 0x0102);
        EXPECT_TRUE(flash->get_checksum_action());
        EXPECT_TRUE(flash->is_on_chip_cmp());
        EXPECT_EQ(flash->get_core_list(), "core_a;core_b");
        EXPECT_TRUE(flash->get_pfl_flag());
        EXPECT_EQ(flash->get_clamp_vector(), (std::vector<std::string>{"a", "b"}));
    }
    // Without clamp strings the flash image has none; the flags stay off.
    auto plain = flash_of(*source_image(64, 1), device_named("SYNOLA3"), false);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->get_clamp_vector().empty());
    EXPECT_FALSE(plain->get_checksum_action());
    EXPECT_FALSE(plain->is_on_chip_cmp());
}

// ------------------------------------------------------------ sources that do not fit

// A source from a user's file that is too small for the device gives no
// image: nothing is read and no internal error stops the process; the caller
// reports the file.
TEST(OlvanFlashImage, SourceTooSmallGivesNoImage) {
    struct CASE {
        const char* name;
        const char* device;
        uint64_t bits;
        uint32_t cff_bits;
    };
    const std::vector<CASE> cases = {
        {"fewer main bits than rows x columns (80)", "SYNOLVV", 79, 2},
        {"shorter than its 32-bit user code (bytes 14 to 17)", "SYNOLVV", 136, 2},
        {"RENDLE, shorter than its user code", "SYNRND", 120, 2},
        {"fewer CFF bits than the array's", "SYNRND", k_flash_bits, 1},
        {"no CFF area", "SYNOLVV", k_flash_bits, 0},
        {"EEPROM family, a byte more than the flash", "SYNOLA3", 72, 0},
        {"EEPROM family, a byte less than the flash", "SYNOLS", 56, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = source_image(c.bits, 0x42, c.cff_bits);
        const std::vector<unsigned char> before = main_bytes(*source);
        MSG_RECORDER recorder;
        std::unique_ptr<PGMIO_BITFIELD> flash;
        EXPECT_EQ(internal_error([&] { flash = flash_of(*source, device_named(c.device), false); }), "<none>");
        EXPECT_EQ(flash, nullptr);
        EXPECT_TRUE(recorder.records().empty());
        EXPECT_EQ(main_bytes(*source), before);
    }
}

TEST(OlvanFlashImage, BrokenInvariantsStop) {
    auto source = source_image(k_flash_bits, 0x42);
    struct CASE {
        const char* name;
        const ZOD_AVOICE* device;
        const char* text;
    };
    const std::vector<CASE> cases = {
        {"no device", nullptr, "device != NULL"},
        {"a family without a flash image", device_named("SYNROAD"), "Unrecognized family"},
        // SYNRND31's flash-CPLD constants describe no flash array.
        {"a RENDLE device without a geometry", device_named("SYNRND31"),
         "rdl_consts->m_n_bits_per_shift > rdl_consts->m_n_error_verify_bits + 1"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PGMIO_BITFIELD> flash;
        EXPECT_EQ(internal_error([&] { flash = flash_of(*source, c.device, false); }), c.text);
        EXPECT_EQ(flash, nullptr);
    }
}

}  // namespace

}  // namespace f2p_olvan_test
