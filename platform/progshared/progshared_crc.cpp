// progshared stand-in: the least-significant-bit-first CRC-32 over a bit
// range (PROGSHARED::lsb_calculate_crc32).
//
// Whole bytes go through the one table-driven CRC engine (crc_engine.h,
// slicing-by-8 for reflected models): the routine's register is the
// engine's reflected register, so the two agree step for step. Single bits
// are shifted only for a partial first or last byte.
//
// Called by vellum's sensitivity code (the image CRC of sensitivity data).
#include <cstdint>
#include <memory>
#include <mutex>

#include "progshared/crc_engine.h"
#include "progshared/progshared.h"

namespace {

// The polynomial with its 32 bits in reverse order.
uint32_t reverse_bits(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// One shift step of a register whose next input bit was XORed in.
inline uint32_t one_bit(uint32_t reg, uint32_t bit, uint32_t reflected_poly) {
    reg ^= bit;
    return (reg >> 1) ^ (reflected_poly & (0u - (reg & 1u)));
}

// The engine of the last polynomial asked for: callers use one polynomial,
// so its tables are built once per process, not once per call.
std::shared_ptr<const PGMIO_CRC> engine_for(uint32_t reflected_poly) {
    static std::mutex lock;
    static std::shared_ptr<const PGMIO_CRC> last;
    static uint32_t last_poly = 0;
    std::lock_guard<std::mutex> guard(lock);
    if (!last || last_poly != reflected_poly) {
        last = std::make_shared<const PGMIO_CRC>(PGMIO_CRC_MODEL{32, reverse_bits(reflected_poly), 0, true, true, 0});
        last_poly = reflected_poly;
    }
    return last;
}

}  // namespace

uint32_t PROGSHARED::lsb_calculate_crc32(const unsigned char* data, uint64_t start_bit, uint64_t bit_count,
                                         uint32_t initial, uint32_t polynomial, bool complement_result,
                                         bool reflected_polynomial) {
    const uint32_t poly = reflected_polynomial ? polynomial : reverse_bits(polynomial);
    uint32_t reg = initial;
    // A range past the end of the bit numbering is cut at its end.
    if (bit_count > UINT64_MAX - start_bit) bit_count = UINT64_MAX - start_bit;
    if (data == nullptr || bit_count == 0) return complement_result ? ~reg : reg;
    uint64_t bit = start_bit;
    const uint64_t end = start_bit + bit_count;

    // Leading bits up to a byte boundary.
    for (; bit < end && (bit & 7u) != 0; ++bit) reg = one_bit(reg, (data[bit >> 3] >> (bit & 7u)) & 1u, poly);

    // Whole bytes through the table engine.
    const uint64_t bytes = (end - bit) >> 3;
    if (bytes > 0) {
        reg = engine_for(poly)->update(reg, data + (bit >> 3), static_cast<size_t>(bytes));
        bit += bytes << 3;
    }

    // Trailing bits of a last, partial byte.
    for (; bit < end; ++bit) reg = one_bit(reg, (data[bit >> 3] >> (bit & 7u)) & 1u, poly);
    return complement_result ? ~reg : reg;
}
