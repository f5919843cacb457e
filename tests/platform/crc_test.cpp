// The table-driven CRC engine against the catalogue check values, against a
// plain bitwise reference over random buffers of every length, and against an
// independent implementation (python3-crcmod, run by /usr/bin/python3).
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "progshared/crc_engine.h"
#include "progshared/progshared.h"
#include "support/test_support.h"

namespace crc_test {

using namespace test_support;

namespace {

uint32_t reflect_bits(uint32_t v, unsigned width) {
    uint32_t r = 0;
    for (unsigned i = 0; i < width; ++i, v >>= 1) r = (r << 1) | (v & 1u);
    return r;
}

// Bit-at-a-time reference of the parameterised model: the textbook MSB-first
// shift register, with input and output reflection done explicitly.
uint32_t reference_crc(const PGMIO_CRC_MODEL& m, const uint8_t* data, std::size_t n) {
    const uint32_t mask = m.width == 32 ? 0xFFFFFFFFu : ((1u << m.width) - 1u);
    const uint32_t top = 1u << (m.width - 1);
    uint32_t reg = m.init & mask;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t byte = m.refin ? static_cast<uint8_t>(reflect_bits(data[i], 8)) : data[i];
        for (int b = 7; b >= 0; --b) {
            const bool in = ((byte >> b) & 1u) != 0;
            const bool out = (reg & top) != 0;
            reg = (reg << 1) & mask;
            if (in != out) reg ^= m.poly & mask;
        }
    }
    if (m.refout) reg = reflect_bits(reg, m.width);
    return (reg ^ m.xorout) & mask;
}

struct CATALOGUE_ROW {
    const char* name;      // crcmod's predefined name, or "" for a custom definition
    const char* crcmod;    // python expression making the crcmod function
    PGMIO_CRC_MODEL model;
    uint32_t check;        // over "123456789"
};

const std::vector<CATALOGUE_ROW>& catalogue() {
    using namespace pgmio_crc_models;
    static const std::vector<CATALOGUE_ROW> rows = {
        {"CRC-16/X-25", "p.mkCrcFun('x-25')", CRC16_X25, 0x906E},
        {"CRC-16/MODBUS", "p.mkCrcFun('modbus')", CRC16_MODBUS, 0x4B37},
        {"CRC-16/XMODEM", "p.mkCrcFun('xmodem')", CRC16_XMODEM, 0x31C3},
        {"CRC-16/KERMIT", "p.mkCrcFun('kermit')", CRC16_KERMIT, 0x2189},
        {"CRC-32/MPEG-2", "p.mkCrcFun('crc-32-mpeg')", CRC32_MPEG2, 0x0376E6E7},
        {"CRC-32/BZIP2", "p.mkCrcFun('crc-32-bzip2')", CRC32_BZIP2, 0xFC891918},
        {"CRC-32/AUTOSAR", "crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0, rev=True, xorOut=0xFFFFFFFF)", CRC32_AUTOSAR,
         0x1697D06A},
        {"CRC-32/JAMCRC", "p.mkCrcFun('jamcrc')", CRC32_JAMCRC, 0x340BC6D9},
    };
    return rows;
}

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

}  // namespace

TEST(Crc, CatalogueModelsGiveTheirCheckValues) {
    const std::string digits = "123456789";
    for (const auto& row : catalogue()) {
        const PGMIO_CRC crc(row.model);
        EXPECT_EQ(crc.compute(digits.data(), digits.size()), row.check) << row.name;
        EXPECT_EQ(reference_crc(row.model, reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), row.check)
            << row.name << " (reference)";
    }
}

TEST(Crc, TableDrivenEqualsBitwiseForEveryLengthAndSplit) {
    const auto data = random_bytes(4096, 7);
    for (const auto& row : catalogue()) {
        const PGMIO_CRC crc(row.model);
        for (std::size_t n = 0; n <= data.size(); ++n) {
            ASSERT_EQ(crc.compute(data.data(), n), reference_crc(row.model, data.data(), n))
                << row.name << " length " << n;
        }
        // Feeding in pieces (odd split points, single bytes) gives the same value.
        uint32_t reg = crc.start();
        std::size_t at = 0;
        for (std::size_t piece = 1; at < data.size(); piece = piece * 3 % 61 + 1) {
            const std::size_t k = std::min(piece, data.size() - at);
            reg = k == 1 ? crc.update_byte(reg, data[at]) : crc.update(reg, data.data() + at, k);
            at += k;
        }
        EXPECT_EQ(crc.finish(reg), reference_crc(row.model, data.data(), data.size())) << row.name;
    }
}

// Long buffers of reflected models run in lanes (carry-less folding where
// the processor has it, table lanes combined at the end otherwise): both
// equal the bitwise reference at the lengths where lanes start and end, at
// every alignment, for widths the catalogue lacks too, and when the buffer
// continues a register left by an earlier call.
TEST(Crc, LanesOfReflectedModelsEqualBitwise) {
    struct MODEL_ROW {
        const char* name;
        PGMIO_CRC_MODEL model;
    };
    const std::vector<MODEL_ROW> models = {
        {"CRC-16/X-25", pgmio_crc_models::CRC16_X25},
        {"CRC-32/AUTOSAR", pgmio_crc_models::CRC32_AUTOSAR},
        {"CRC-32/JAMCRC", pgmio_crc_models::CRC32_JAMCRC},
        {"8-bit", PGMIO_CRC_MODEL{8, 0x07, 0xFF, true, true, 0x00}},
        {"24-bit", PGMIO_CRC_MODEL{24, 0x864CFB, 0xB704CE, true, true, 0x123456}},
        {"31-bit", PGMIO_CRC_MODEL{31, 0x04C11DB7, 0x7FFFFFFF, true, true, 0x7FFFFFFF}},
        {"input reflected only", PGMIO_CRC_MODEL{32, 0x1EDC6F41, 0xFFFFFFFF, true, false, 0}},
    };
    // Around 16 and 64 bytes (folding blocks), 256 and 512 bytes (the wide
    // folding lanes, where the processor has them) and 4 x 2048 bytes (table
    // lanes).
    const std::vector<std::size_t> lengths = {63,   64,   65,   79,   80,   127,  128,  191,  255,  256,        511,
                                              512,  513,  767,  768,  831,  1000, 8191, 8192, 8193, 8200,
                                              16384 + 77, 3 * 8192 + 61};
    const auto data = random_bytes(3 * 8192 + 61 + 16, 23);
    for (const bool tables_only : {false, true}) {
        pgmio_crc_test_tables_only(tables_only);
        for (const auto& row : models) {
            const PGMIO_CRC crc(row.model);
            for (const std::size_t n : lengths)
                for (std::size_t offset = 0; offset < 16; offset += 5) {
                    const uint8_t* p = data.data() + offset;
                    const uint32_t expected = reference_crc(row.model, p, n);
                    ASSERT_EQ(crc.compute(p, n), expected)
                        << row.name << " length " << n << " offset " << offset << " tables only " << tables_only;
                    const std::size_t head = 3 + n / 3;
                    ASSERT_EQ(crc.finish(crc.update(crc.update(crc.start(), p, head), p + head, n - head)), expected)
                        << row.name << " length " << n << " split " << head << " tables only " << tables_only;
                }
        }
    }
    pgmio_crc_test_tables_only(false);
}

TEST(Crc, MatchesCrcmodOnRandomData) {
    TempDir dir;
    const auto data = random_bytes(100003, 11);
    write_bytes(dir.path() / "data.bin", data);
    std::string script = "import sys, crcmod, crcmod.predefined as p\n"
                         "d = open(sys.argv[1], 'rb').read()\n";
    for (const auto& row : catalogue())
        script += std::string("print('%08x' % (") + row.crcmod + ")(d))\n";
    write_text(dir.path() / "crcs.py", script);
    const std::string command =
        "/usr/bin/python3 " + (dir.path() / "crcs.py").string() + " " + (dir.path() / "data.bin").string();
    int status = 0;
    const std::string output = command_output(command, status);
    ASSERT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";

    std::istringstream lines(output);
    for (const auto& row : catalogue()) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << row.name;
        EXPECT_EQ(PGMIO_CRC(row.model).compute(data.data(), data.size()), std::stoul(line, nullptr, 16)) << row.name;
    }
}

TEST(Crc, WidthOutsideEightToThirtyTwoIsAnInternalError) {
    EXPECT_EQ(internal_error([] { PGMIO_CRC crc(PGMIO_CRC_MODEL{7, 0x9, 0, false, false, 0}); }), "crc width in 8..32");
}

// Bit ranges of reflected models: a partial first and last byte are one
// table step each, the bytes between run through update(). Every first bit
// 0-15 and every length 0-4096 equals the one-bit-at-a-time register, for
// narrow and wide models, on both lane paths; a non-reflected model has no
// bit order to take a range in.
TEST(Crc, BitRangesOfReflectedModelsEqualBitwise) {
    struct MODEL_ROW {
        const char* name;
        PGMIO_CRC_MODEL model;
        uint32_t start;
    };
    const std::vector<MODEL_ROW> models = {
        {"CRC-16/MODBUS", pgmio_crc_models::CRC16_MODBUS, 0xFFFF},
        {"8-bit 0x11", PGMIO_CRC_MODEL{8, 0x11, 0, true, true, 0}, 0xFF},
        {"CRC-32/AUTOSAR", pgmio_crc_models::CRC32_AUTOSAR, 0x80000000u},
    };
    const auto data = random_bytes(4096 / 8 + 3, 31);
    for (const bool tables_only : {false, true}) {
        pgmio_crc_test_tables_only(tables_only);
        for (const auto& row : models) {
            const PGMIO_CRC crc(row.model);
            const uint32_t rpoly = reflect_bits(row.model.poly, row.model.width);
            for (uint64_t first = 0; first < 16; ++first) {
                // The bitwise register after n bits, grown one bit at a time.
                uint32_t reference = row.start;
                for (uint64_t n = 0; n <= 4096; ++n) {
                    ASSERT_EQ(crc.update_bits(row.start, data.data(), first, n), reference)
                        << row.name << " first bit " << first << " bits " << n << " tables only " << tables_only;
                    const uint64_t bit = first + n;
                    reference ^= (data[bit / 8] >> (bit % 8)) & 1u;
                    reference = (reference >> 1) ^ ((reference & 1u) != 0 ? rpoly : 0u);
                }
            }
        }
    }
    pgmio_crc_test_tables_only(false);
    const PGMIO_CRC xmodem(pgmio_crc_models::CRC16_XMODEM);
    EXPECT_EQ(internal_error([&] { xmodem.update_bits(0, data.data(), 0, 8); }), "update_bits of a reflected model");
}

// PROGSHARED::msb_calculate_crc32 runs on the same engine (normal form, one
// table step per byte): CRC-32/MPEG-2 with the final flag, CRC-32/BZIP2
// without, and any bit range equals the one-bit-at-a-time register with bit
// k taken as bit 7 - k % 8 of byte k / 8.
TEST(Crc, MsbCrc32OfProgshared) {
    const std::string check = "123456789";
    const auto* text = reinterpret_cast<const unsigned char*>(check.data());
    EXPECT_EQ(PROGSHARED::msb_calculate_crc32(text, 0, 72, 0xFFFFFFFF, 0x04C11DB7, true), 0x0376E6E7u);
    EXPECT_EQ(PROGSHARED::msb_calculate_crc32(text, 0, 72, 0xFFFFFFFF, 0x04C11DB7, false), 0xFC891918u);
    EXPECT_EQ(PROGSHARED::msb_calculate_crc32(nullptr, 0, 72, 0x1234, 0x04C11DB7, true), 0x1234u);
    EXPECT_EQ(PROGSHARED::msb_calculate_crc32(text, 0, 0, 0x1234, 0x04C11DB7, false), ~0x1234u);

    const auto data = random_bytes(300, 41);
    for (uint64_t first = 0; first < 16; ++first) {
        uint32_t reference = 0xFFFFFFFF;
        for (uint64_t n = 0; n <= 2000; ++n) {
            ASSERT_EQ(PROGSHARED::msb_calculate_crc32(data.data(), first, n, 0xFFFFFFFF, 0x04C11DB7, true), reference)
                << "first bit " << first << " bits " << n;
            const uint64_t bit = first + n;
            const bool top = ((reference >> 31) ^ ((data[bit / 8] >> (7 - bit % 8)) & 1u)) != 0;
            reference = (reference << 1) ^ (top ? 0x04C11DB7u : 0u);
        }
    }
}

// The flash loaders' CRC, specified as MSB-first 0x1021 over bit-reversed
// bytes from 0 without final XOR: the textbook form over reversed bytes
// gives the same values as the fast KERMIT-based helper.
TEST(Crc, ReversedByteCrc16OfTheFlashLoaders) {
    const std::string check = "123456789";
    EXPECT_EQ(pgmio_crc16_reversed_bytes(check.data(), check.size()), 0x9184);
    std::mt19937 rng(7);
    for (std::size_t n : {0u, 1u, 2u, 255u, 256u, 2048u, 4099u}) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> reversed(n);
        for (std::size_t i = 0; i < n; ++i) reversed[i] = static_cast<uint8_t>(reflect_bits(data[i], 8));
        const uint32_t expected = reference_crc(pgmio_crc_models::CRC16_XMODEM, reversed.data(), n);
        EXPECT_EQ(pgmio_crc16_reversed_bytes(data.data(), n), expected) << n;
    }
}

}  // namespace crc_test
