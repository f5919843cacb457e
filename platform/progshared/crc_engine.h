// Table-driven CRC engine for the reflected and non-reflected CRC models of
// 8 to 32 bits (the usual "width / poly / init / refin / refout / xorout"
// parameter set), and the CRC-16/X-25 model of the object-file containers.
//
// Reflected models run several independent lanes over long buffers (on
// x86-64 with PCLMULQDQ, four 128-bit carry-less folding lanes; elsewhere
// four slicing-by-8 lanes combined at the end) and slicing-by-8 over the
// rest; non-reflected models run one table step per byte. The running
// value passed between calls is the raw register (before xorout and before
// output reflection); start() gives the initial register and finish() the
// published check value.
//
// It lives in the platform library so that the stand-ins (byte-code writer,
// PROGSHARED::lsb_calculate_crc32 and the bit-range
// PROGSHARED::calculate_crc16) and vellum share this one engine.
// Callers: the checksummed file streams (pgmio_pof_stream.cpp), the
// byte-code reader and writer, the sensitivity image CRC, the conversion
// engine's frame CRCs (bit ranges, update_bits), and anything that needs a
// catalogue CRC over a buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct PGMIO_CRC_MODEL {
    unsigned width;   // 8 to 32
    uint32_t poly;    // normal (not reflected) form, low `width` bits
    uint32_t init;    // initial register, normal form
    bool refin;       // bytes taken least significant bit first
    bool refout;      // register reflected before xorout
    uint32_t xorout;  // XORed into the final value
};

class PGMIO_CRC {
public:
    // Builds the tables of the model. A width outside 8..32 is a broken
    // caller contract (internal error).
    explicit PGMIO_CRC(const PGMIO_CRC_MODEL& model);

    const PGMIO_CRC_MODEL& model() const { return m_model; }

    // The register before any byte.
    uint32_t start() const { return m_start; }
    // Adds n bytes to the register and returns the new register.
    uint32_t update(uint32_t reg, const void* data, std::size_t n) const;
    // Reflected models only (else an internal error): adds bit_count bits
    // from bit first_bit on (bit k is bit k % 8 of byte k / 8), least
    // significant bit first. A partial first or last byte is one table step
    // of its bits; the whole bytes between run through update().
    uint32_t update_bits(uint32_t reg, const void* data, uint64_t first_bit, uint64_t bit_count) const;
    // One byte.
    uint32_t update_byte(uint32_t reg, uint8_t byte) const {
        if (m_model.refin) return (reg >> 8) ^ m_table[0][(reg ^ byte) & 0xFFu];
        return ((reg << 8) ^ m_table[0][((reg >> (m_model.width - 8)) ^ byte) & 0xFFu]) & m_mask;
    }
    // The check value of a register (output reflection, xorout).
    uint32_t finish(uint32_t reg) const;
    // start + update + finish over one buffer.
    uint32_t compute(const void* data, std::size_t n) const { return finish(update(m_start, data, n)); }

private:
    PGMIO_CRC_MODEL m_model;
    uint32_t m_mask;
    uint32_t m_start;
    // Bytes of each of the four table lanes of a reflected model.
    static constexpr std::size_t LANE_BYTES = 2048;

    // m_table[k][b]: the register contribution of byte b followed by k zero
    // bytes (slicing tables; only [0] is used for non-reflected models).
    std::array<std::array<uint32_t, 256>, 8> m_table{};
    // m_shift[k][b]: register byte k of value b moved over LANE_BYTES zero
    // bytes (reflected models).
    std::array<std::array<uint32_t, 256>, 4> m_shift{};
    // Carry-less folding constants over 512 and 128 bits, then over 2048
    // bits for the 512-bit lanes (reflected models), and whether the
    // processor has the 128-bit and the 512-bit instructions.
    uint64_t m_fold[6] = {};
    bool m_clmul = false;
    bool m_clmul512 = false;
};

// Test hook: with `on`, every engine runs its table lanes only, so the tests
// cover them on processors that have the folding instructions too.
void pgmio_crc_test_tables_only(bool on);

// Catalogue models used by this library and its tests.
namespace pgmio_crc_models {
inline constexpr PGMIO_CRC_MODEL CRC16_X25{16, 0x1021, 0xFFFF, true, true, 0xFFFF};
inline constexpr PGMIO_CRC_MODEL CRC16_MODBUS{16, 0x8005, 0xFFFF, true, true, 0x0000};
inline constexpr PGMIO_CRC_MODEL CRC16_XMODEM{16, 0x1021, 0x0000, false, false, 0x0000};
inline constexpr PGMIO_CRC_MODEL CRC16_KERMIT{16, 0x1021, 0x0000, true, true, 0x0000};
inline constexpr PGMIO_CRC_MODEL CRC32_MPEG2{32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000};
inline constexpr PGMIO_CRC_MODEL CRC32_BZIP2{32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF};
inline constexpr PGMIO_CRC_MODEL CRC32_AUTOSAR{32, 0xF4ACFB13, 0xFFFFFFFF, true, true, 0xFFFFFFFF};
inline constexpr PGMIO_CRC_MODEL CRC32_JAMCRC{32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0x00000000};
}  // namespace pgmio_crc_models

// The shared engine of CRC-16/X-25 (the object-file container CRC).
const PGMIO_CRC& pgmio_crc16_x25();
// One step of the STAPL and byte-code CRC (CRC-16/X-25): adds n bytes to the
// raw register `reg` (start with 0xFFFF) and returns it; the check value is
// the complement of the last register ("123456789" gives 0x906E). Texts can
// be fed in pieces.
uint16_t pgmio_jam_crc16_update(uint16_t reg, const void* data, std::size_t n);

// The CRC-16 of the flash loaders' page and block checks: each byte's bits
// reversed, polynomial 0x1021 most significant bit first, start 0, no final
// XOR. It equals CRC-16/KERMIT with its 16 bits reversed ("123456789" gives
// 0x9184), so it runs on that model's fast path.
uint16_t pgmio_crc16_reversed_bytes(const void* data, std::size_t n);
