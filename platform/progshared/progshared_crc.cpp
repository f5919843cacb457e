// progshared stand-in: the CRCs over a bit range, PROGSHARED::lsb_calculate_crc32,
// PROGSHARED::msb_calculate_crc32 and the bit-range form of
// PROGSHARED::calculate_crc16.
//
// Both run on the one table-driven CRC engine (crc_engine.h): the routines'
// registers are the engine's reflected registers, so the two agree step for
// step. PGMIO_CRC::update_bits takes a partial first or last byte in one
// table step and the whole bytes between at the engine's full speed
// (slicing-by-8 or carry-less folding), so no bit is shifted alone.
//
// Called by vellum's sensitivity code (the image CRC of sensitivity data) and
// by the conversion engine (frame, option-frame and postamble CRCs); the
// most-significant-bit-first form by the sub-partition table of the flash
// room (its check value).
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "progshared/crc_engine.h"
#include "progshared/progshared.h"

namespace {

// The low `width` bits of v in reverse order.
uint32_t reverse_bits(uint32_t v, unsigned width) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    v = (v >> 16) | (v << 16);
    return v >> (32 - width);
}

// The engine of a polynomial of the width: a reflected model for the
// least-significant-bit-first routines (`poly` given reflected), a normal one
// for the most-significant-bit-first routine. Callers use one or two
// polynomials, so the tables are built once per process, not once per call;
// the few engines asked for are kept.
std::shared_ptr<const PGMIO_CRC> engine_for(unsigned width, uint32_t poly, bool reflected = true) {
    struct KEPT {
        unsigned width;
        uint32_t poly;
        bool reflected;
        std::shared_ptr<const PGMIO_CRC> engine;
    };
    static std::mutex lock;
    static std::vector<KEPT> kept;
    std::lock_guard<std::mutex> guard(lock);
    for (const KEPT& k : kept)
        if (k.width == width && k.poly == poly && k.reflected == reflected) return k.engine;
    auto engine = std::make_shared<const PGMIO_CRC>(
        reflected ? PGMIO_CRC_MODEL{width, reverse_bits(poly, width), 0, true, true, 0}
                  : PGMIO_CRC_MODEL{width, poly, 0, false, false, 0});
    if (kept.size() == 8) kept.erase(kept.begin());
    kept.push_back(KEPT{width, poly, reflected, engine});
    return engine;
}

// One bit into a normal (most-significant-bit-first) CRC-32 register: only
// the few bits of a partial first or last byte go this way.
uint32_t msb_step(uint32_t reg, unsigned bit, uint32_t poly) {
    const bool top = ((reg >> 31) ^ bit) != 0;
    reg <<= 1;
    return top ? reg ^ poly : reg;
}

// A range past the end of the bit numbering is cut at its end.
uint64_t clamp_count(uint64_t start_bit, uint64_t bit_count) {
    return bit_count > UINT64_MAX - start_bit ? UINT64_MAX - start_bit : bit_count;
}

}  // namespace

uint32_t PROGSHARED::lsb_calculate_crc32(const unsigned char* data, uint64_t start_bit, uint64_t bit_count,
                                         uint32_t initial, uint32_t polynomial, bool complement_result,
                                         bool reflected_polynomial) {
    const uint32_t poly = reflected_polynomial ? polynomial : reverse_bits(polynomial, 32);
    uint32_t reg = initial;
    bit_count = clamp_count(start_bit, bit_count);
    if (data != nullptr && bit_count != 0) reg = engine_for(32, poly)->update_bits(reg, data, start_bit, bit_count);
    return complement_result ? ~reg : reg;
}

uint32_t PROGSHARED::msb_calculate_crc32(const unsigned char* data, uint64_t start_bit, uint64_t bit_count,
                                         uint32_t initial, uint32_t polynomial, bool final_flag) {
    uint32_t reg = initial;
    bit_count = clamp_count(start_bit, bit_count);
    if (data != nullptr && bit_count != 0) {
        uint64_t bit = start_bit;
        const uint64_t end = start_bit + bit_count;
        // Bits up to the first byte boundary, then whole bytes through the
        // table engine, then the bits of a partial last byte.
        for (; bit < end && bit % 8 != 0; ++bit) reg = msb_step(reg, (data[bit / 8] >> (7 - bit % 8)) & 1u, polynomial);
        const uint64_t n_bytes = (end - bit) / 8;
        if (n_bytes != 0) {
            reg = engine_for(32, polynomial, false)->update(reg, data + bit / 8, static_cast<size_t>(n_bytes));
            bit += n_bytes * 8;
        }
        for (; bit < end; ++bit) reg = msb_step(reg, (data[bit / 8] >> (7 - bit % 8)) & 1u, polynomial);
    }
    return final_flag ? reg : ~reg;
}

uint16_t PROGSHARED::calculate_crc16(const unsigned char* data, uint64_t first_bit, uint64_t bit_count,
                                     uint16_t initial, uint16_t polynomial) {
    bit_count = clamp_count(first_bit, bit_count);
    if (data == nullptr || bit_count == 0) return initial;
    // The frame CRCs of the conversion engine ask for 0xA001 on every frame:
    // its engine needs no look-up.
    static const PGMIO_CRC modbus(pgmio_crc_models::CRC16_MODBUS);
    if (polynomial == 0xA001) return static_cast<uint16_t>(modbus.update_bits(initial, data, first_bit, bit_count));
    return static_cast<uint16_t>(engine_for(16, polynomial)->update_bits(initial, data, first_bit, bit_count));
}
