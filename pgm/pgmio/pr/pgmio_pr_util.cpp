// Helpers of the PR code (h/pgmio_pr_inst.h): the CRC word of a PR
// instruction (pgmio_pr_calculate_crc16) and the bit counter
// (pgmio_count_one_bits).
//
// The CRC is CRC-16/MODBUS (seed 0xFFFF, reflected polynomial 0xA001, no
// final step) through progshared's table-driven PROGSHARED::calculate_crc16,
// over the words laid out least significant byte first without the last 16
// bits: the last word handed in stands for the CRC word, whose lower half is
// zero and whose upper half receives the CRC. On this little-endian build a
// word array already is that byte layout, so the words are handed over in
// place; the form with a body chains the register from the lead words into
// the body, so an instruction's body is never copied for its CRC.
//
// Callers: PGMIO_PR_INST's build operations (every CRC word), the PR
// generator's mask checks and traces (the bit counter). A broken caller
// contract is an internal error of `pgm/pgmio/pgmio_pr_util`.
#include <bit>
#include <cstring>
#include <string>

#include "noticer/noticer.h"
#include "pgmio_pr_inst.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

static_assert(std::endian::native == std::endian::little, "PR words are laid out least significant byte first");

namespace {

constexpr const char k_util_error_source[] = "pgm/pgmio/pgmio_pr_util";

#define PR_UTIL_REQUIRE(condition, text)                                                               \
    do {                                                                                               \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_util_error_source, __LINE__); \
    } while (0)

constexpr uint16_t k_crc_seed = 0xFFFF;
constexpr uint16_t k_crc_polynomial = 0xA001;
// The CRC word of every instruction of a full-change bitstream.
constexpr uint32_t k_full_change_crc = 0xFFFF0000u;

// pgm_gen_full_change_mask_pr_bitstream, read at every call (default off).
bool full_change_crc() {
    static const std::string k_key = "pgm_gen_full_change_mask_pr_bitstream";
    return cfg_is_on(k_key, false);
}

// The register after `bits` bits of the words' byte layout.
uint16_t add_words(uint16_t reg, const uint32_t* words, uint64_t bits) {
    if (bits == 0) return reg;
    return PROGSHARED::calculate_crc16(reinterpret_cast<const unsigned char*>(words), 0, bits, reg,
                                       k_crc_polynomial);
}

}  // namespace

uint32_t pgmio_pr_calculate_crc16(const uint32_t* words, uint32_t count) {
    PR_UTIL_REQUIRE(words != nullptr, "(byte_arr != 0) && (dword_arr != 0)");
    // The last word is the CRC word's place: without one there is no CRC.
    PR_UTIL_REQUIRE(count != 0, "count != 0");
    if (full_change_crc()) return k_full_change_crc;
    const uint16_t crc = add_words(k_crc_seed, words, uint64_t{count} * 32 - 16);
    return uint32_t{crc} << 16;
}

uint32_t pgmio_pr_calculate_crc16(const uint32_t* head, uint32_t head_count, const uint32_t* body,
                                  uint64_t body_count) {
    PR_UTIL_REQUIRE(head != nullptr && head_count != 0, "(byte_arr != 0) && (dword_arr != 0)");
    PR_UTIL_REQUIRE(body != nullptr || body_count == 0, "(byte_arr != 0) && (dword_arr != 0)");
    if (full_change_crc()) return k_full_change_crc;
    static constexpr uint32_t k_crc_place = 0;
    uint16_t crc = add_words(k_crc_seed, head, uint64_t{head_count} * 32);
    crc = add_words(crc, body, body_count * 32);
    crc = add_words(crc, &k_crc_place, 16);
    return uint32_t{crc} << 16;
}

uint64_t pgmio_count_one_bits(const uint8_t* bytes, uint64_t length) {
    if (length == 0) return 0;
    PR_UTIL_REQUIRE(bytes != nullptr, "bytes != 0");
    // Four independent 64-bit counts per 32 bytes, then words, then bytes.
    uint64_t n0 = 0, n1 = 0, n2 = 0, n3 = 0;
    uint64_t i = 0;
    for (; i + 32 <= length; i += 32) {
        uint64_t w[4];
        std::memcpy(w, bytes + i, sizeof w);
        n0 += static_cast<uint64_t>(std::popcount(w[0]));
        n1 += static_cast<uint64_t>(std::popcount(w[1]));
        n2 += static_cast<uint64_t>(std::popcount(w[2]));
        n3 += static_cast<uint64_t>(std::popcount(w[3]));
    }
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, sizeof w);
        n0 += static_cast<uint64_t>(std::popcount(w));
    }
    for (; i < length; ++i) n0 += static_cast<uint64_t>(std::popcount(bytes[i]));
    return n0 + n1 + n2 + n3;
}

uint64_t pgmio_count_one_bits(const std::vector<uint8_t>& bytes) {
    return pgmio_count_one_bits(bytes.data(), bytes.size());
}

#undef PR_UTIL_REQUIRE
