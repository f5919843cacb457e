// Table-driven CRC engine (crc_engine.h). Reflected models run, over long
// buffers, several independent lanes at once: on x86-64 with PCLMULQDQ four
// 128-bit carry-less folding lanes (four 512-bit ones first, 256 bytes a
// step, where the processor has VPCLMULQDQ and AVX-512: the checksums of
// whole images run at memory speed), elsewhere four slicing-by-8 lanes whose
// registers are combined at the end; short buffers and the last bytes run
// slicing-by-8. Non-reflected models run one table step per byte. Used by
// the checksummed file streams of the object-file containers.
#include "progshared/crc_engine.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "noticer/noticer.h"

namespace {

std::atomic<bool> g_tables_only{false};

uint32_t reflect(uint32_t value, unsigned width) {
    uint32_t out = 0;
    for (unsigned i = 0; i < width; ++i) {
        out = (out << 1) | (value & 1u);
        value >>= 1;
    }
    return out;
}

uint32_t load_le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

#if defined(__x86_64__)
// Carry-less folding of a reflected CRC, whatever its width: a width-w
// register equals the 32-bit register of the polynomial times x^(32-w), so
// one 32-bit scheme serves every model. An accumulator of 128 bits is moved
// forward over d bits by multiplying its two halves by x^(d+63) and x^(d-1)
// mod that polynomial (the product of two reflected operands comes out one
// degree low, hence 63 and -1 instead of 64 and 0).
#define PGMIO_CRC_CLMUL __attribute__((target("pclmul,sse4.1")))

PGMIO_CRC_CLMUL inline __m128i fold(__m128i acc, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

PGMIO_CRC_CLMUL inline __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

#define PGMIO_CRC_CLMUL512 __attribute__((target("vpclmulqdq,avx512f,pclmul,sse4.1")))

PGMIO_CRC_CLMUL512 inline __m512i fold512(__m512i acc, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11));
}

// The same 128-bit constant (low half first) in each of the four lanes.
PGMIO_CRC_CLMUL512 inline __m512i lanes_of(uint64_t low, uint64_t high) {
    const auto l = static_cast<long long>(low);
    const auto h = static_cast<long long>(high);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// Folds blocks256 blocks of 256 bytes (at least one), with the register
// entered into the first bytes, in four 512-bit lanes, and leaves the four
// 128-bit lanes of the last 64 bytes in `lanes`: the state the 128-bit
// folding holds after the same bytes.
PGMIO_CRC_CLMUL512 void fold_run512(uint32_t reg, const uint8_t* p, std::size_t blocks256,
                                    const uint64_t constants[6], uint8_t lanes[64]) {
    const __m512i k2048 = lanes_of(constants[4], constants[5]);
    const __m512i k512 = lanes_of(constants[0], constants[1]);
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
    __m512i z1 = _mm512_loadu_si512(p + 64);
    __m512i z2 = _mm512_loadu_si512(p + 128);
    __m512i z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    for (std::size_t b = 1; b < blocks256; ++b, p += 256) {
        z0 = _mm512_xor_si512(fold512(z0, k2048), _mm512_loadu_si512(p));
        z1 = _mm512_xor_si512(fold512(z1, k2048), _mm512_loadu_si512(p + 64));
        z2 = _mm512_xor_si512(fold512(z2, k2048), _mm512_loadu_si512(p + 128));
        z3 = _mm512_xor_si512(fold512(z3, k2048), _mm512_loadu_si512(p + 192));
    }
    z1 = _mm512_xor_si512(fold512(z0, k512), z1);
    z2 = _mm512_xor_si512(fold512(z1, k512), z2);
    z3 = _mm512_xor_si512(fold512(z2, k512), z3);
    _mm512_storeu_si512(lanes, z3);
}

// Folds blocks64 blocks of 64 bytes and then extra16 blocks of 16 bytes into
// one 128-bit remainder whose 16 bytes have the CRC (from a zero register)
// of the whole run. The run starts with the register entered into its
// first bytes (blocks64 at least one), or from `lanes`, the state after
// earlier bytes (fold_run512).
PGMIO_CRC_CLMUL void fold_run(uint32_t reg, const uint8_t* p, std::size_t blocks64, std::size_t extra16,
                              const uint64_t constants[6], const uint8_t* lanes, uint8_t out[16]) {
    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(constants[1]), static_cast<long long>(constants[0]));
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(constants[3]), static_cast<long long>(constants[2]));
    __m128i x0, x1, x2, x3;
    if (lanes != nullptr) {
        x0 = load128(lanes);
        x1 = load128(lanes + 16);
        x2 = load128(lanes + 32);
        x3 = load128(lanes + 48);
    } else {
        x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
        x1 = load128(p + 16);
        x2 = load128(p + 32);
        x3 = load128(p + 48);
        p += 64;
        --blocks64;
    }
    for (std::size_t b = 0; b < blocks64; ++b, p += 64) {
        x0 = _mm_xor_si128(fold(x0, k4), load128(p));
        x1 = _mm_xor_si128(fold(x1, k4), load128(p + 16));
        x2 = _mm_xor_si128(fold(x2, k4), load128(p + 32));
        x3 = _mm_xor_si128(fold(x3, k4), load128(p + 48));
    }
    x1 = _mm_xor_si128(fold(x0, k1), x1);
    x2 = _mm_xor_si128(fold(x1, k1), x2);
    x3 = _mm_xor_si128(fold(x2, k1), x3);
    for (std::size_t e = 0; e < extra16; ++e, p += 16) x3 = _mm_xor_si128(fold(x3, k1), load128(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x3);
}

bool has_clmul() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }
bool has_clmul512() { return has_clmul() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f"); }
#else
bool has_clmul() { return false; }
bool has_clmul512() { return false; }
#endif

}  // namespace

void pgmio_crc_test_tables_only(bool on) { g_tables_only.store(on); }

PGMIO_CRC::PGMIO_CRC(const PGMIO_CRC_MODEL& model) : m_model(model) {
    if (model.width < 8 || model.width > 32)
        MSG_INTERNAL_ERROR::report("crc width in 8..32", "PGMIO", "pgmio_crc", __LINE__);
    m_mask = model.width == 32 ? 0xFFFFFFFFu : ((1u << model.width) - 1u);
    m_model.poly &= m_mask;
    m_model.init &= m_mask;
    m_model.xorout &= m_mask;
    if (model.refin) {
        // Register kept reflected: the low bit is the next to leave.
        const uint32_t rpoly = reflect(m_model.poly, model.width);
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t r = b;
            for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ rpoly : r >> 1;
            m_table[0][b] = r;
        }
        for (unsigned t = 1; t < 8; ++t)
            for (uint32_t b = 0; b < 256; ++b)
                m_table[t][b] = (m_table[t - 1][b] >> 8) ^ m_table[0][m_table[t - 1][b] & 0xFFu];
        m_start = reflect(m_model.init, model.width);

        // The register after LANE_BYTES zero bytes is linear in the register:
        // shift each register bit over them once, then tabulate by byte.
        uint32_t moved[32];
        for (unsigned bit = 0; bit < 32; ++bit) {
            uint32_t r = uint32_t{1} << bit;
            for (std::size_t i = 0; i < LANE_BYTES; ++i) r = (r >> 8) ^ m_table[0][r & 0xFFu];
            moved[bit] = r;
        }
        for (unsigned k = 0; k < 4; ++k)
            for (uint32_t b = 0; b < 256; ++b) {
                uint32_t r = 0;
                for (unsigned i = 0; i < 8; ++i)
                    if (b & (1u << i)) r ^= moved[8 * k + i];
                m_shift[k][b] = r;
            }

        // Folding constants x^e mod (poly * x^(32-width)), as reflected
        // 64-bit operands: 4 lanes of 128 bits, then one.
        const uint64_t full = (uint64_t{1} << 32) | ((uint64_t{m_model.poly} << (32 - model.width)) & 0xFFFFFFFFu);
        auto x_power = [full](unsigned e) {
            uint64_t r = 1;
            for (unsigned i = 0; i < e; ++i) {
                r <<= 1;
                if (r >> 32) r ^= full;
            }
            return uint64_t{reflect(static_cast<uint32_t>(r), 32)} << 32;
        };
        m_fold[0] = x_power(4 * 128 + 63);
        m_fold[1] = x_power(4 * 128 - 1);
        m_fold[2] = x_power(128 + 63);
        m_fold[3] = x_power(128 - 1);
        m_fold[4] = x_power(4 * 512 + 63);
        m_fold[5] = x_power(4 * 512 - 1);
        m_clmul = has_clmul();
        m_clmul512 = has_clmul512();
    } else {
        const uint32_t top = 1u << (model.width - 1);
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t r = b << (model.width - 8);
            for (int k = 0; k < 8; ++k) r = (r & top) ? ((r << 1) ^ m_model.poly) : (r << 1);
            m_table[0][b] = r & m_mask;
        }
        m_start = m_model.init;
    }
}

uint32_t PGMIO_CRC::update(uint32_t reg, const void* data, std::size_t n) const {
    const auto* p = static_cast<const uint8_t*>(data);
    if (n == 0 || p == nullptr) return reg;
    if (!m_model.refin) {
        const unsigned shift = m_model.width - 8;
        while (n-- > 0) reg = ((reg << 8) ^ m_table[0][((reg >> shift) ^ *p++) & 0xFFu]) & m_mask;
        return reg;
    }
    const auto& t = m_table;
    auto step8 = [&t](uint32_t r, const uint8_t* q) {
        const uint32_t one = load_le32(q) ^ r;
        const uint32_t two = load_le32(q + 4);
        return t[7][one & 0xFFu] ^ t[6][(one >> 8) & 0xFFu] ^ t[5][(one >> 16) & 0xFFu] ^ t[4][one >> 24] ^
               t[3][two & 0xFFu] ^ t[2][(two >> 8) & 0xFFu] ^ t[1][(two >> 16) & 0xFFu] ^ t[0][two >> 24];
    };
    const bool tables_only = g_tables_only.load(std::memory_order_relaxed);
#if defined(__x86_64__)
    if (m_clmul && !tables_only && n >= 64) {
        // The 512-bit lanes take the whole 256-byte blocks of a long buffer
        // (two at least, so that they pay off), the 128-bit ones the rest.
        uint8_t lanes[64];
        const uint8_t* from = nullptr;
        if (m_clmul512 && n >= 512) {
            const std::size_t blocks256 = n / 256;
            fold_run512(reg, p, blocks256, m_fold, lanes);
            p += blocks256 * 256;
            n -= blocks256 * 256;
            from = lanes;
        }
        const std::size_t blocks64 = n / 64;
        const std::size_t extra16 = (n % 64) / 16;
        uint8_t remainder[16];
        fold_run(reg, p, blocks64, extra16, m_fold, from, remainder);
        p += blocks64 * 64 + extra16 * 16;
        n -= blocks64 * 64 + extra16 * 16;
        reg = step8(step8(0, remainder), remainder + 8);
    }
#endif
    // Four lanes of LANE_BYTES: the first continues the register, the others
    // start from zero; each earlier lane is then moved over the next.
    const auto& sh = m_shift;
    auto move_over_lane = [&sh](uint32_t r) {
        return sh[0][r & 0xFFu] ^ sh[1][(r >> 8) & 0xFFu] ^ sh[2][(r >> 16) & 0xFFu] ^ sh[3][r >> 24];
    };
    while (n >= 4 * LANE_BYTES) {
        uint32_t r0 = reg, r1 = 0, r2 = 0, r3 = 0;
        for (const uint8_t* q = p; q < p + LANE_BYTES; q += 8) {
            r0 = step8(r0, q);
            r1 = step8(r1, q + LANE_BYTES);
            r2 = step8(r2, q + 2 * LANE_BYTES);
            r3 = step8(r3, q + 3 * LANE_BYTES);
        }
        reg = move_over_lane(move_over_lane(move_over_lane(r0) ^ r1) ^ r2) ^ r3;
        p += 4 * LANE_BYTES;
        n -= 4 * LANE_BYTES;
    }
    while (n >= 8) {
        reg = step8(reg, p);
        p += 8;
        n -= 8;
    }
    while (n-- > 0) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFFu];
    return reg;
}

uint32_t PGMIO_CRC::update_bits(uint32_t reg, const void* data, uint64_t first_bit, uint64_t bit_count) const {
    if (!m_model.refin) MSG_INTERNAL_ERROR::report("update_bits of a reflected model", "PGMIO", "pgmio_crc", __LINE__);
    const auto* p = static_cast<const uint8_t*>(data);
    if (bit_count == 0 || p == nullptr) return reg;
    // k bits (1 to 7) of `bits`, least significant first: the register's
    // low k bits leave after the input is XORed in, the rest moves down.
    // The table entry of (v << (8 - k)) is k steps over v, since the first
    // 8 - k steps shift only zeros out.
    auto partial = [this](uint32_t r, uint32_t bits, unsigned k) {
        const uint32_t low = (r ^ bits) & ((1u << k) - 1u);
        return (r >> k) ^ m_table[0][low << (8 - k)];
    };
    uint64_t byte = first_bit >> 3;
    const unsigned lead = static_cast<unsigned>(first_bit & 7u);
    if (lead != 0) {
        const unsigned k = bit_count < 8 - lead ? static_cast<unsigned>(bit_count) : 8 - lead;
        reg = partial(reg, uint32_t{p[byte]} >> lead, k);
        bit_count -= k;
        ++byte;
    }
    const uint64_t whole = bit_count >> 3;
    reg = update(reg, p + byte, static_cast<std::size_t>(whole));
    const unsigned tail = static_cast<unsigned>(bit_count & 7u);
    if (tail != 0) reg = partial(reg, p[byte + whole], tail);
    return reg;
}

uint32_t PGMIO_CRC::finish(uint32_t reg) const {
    // A reflected register already is the reflected output.
    uint32_t out = reg;
    if (m_model.refin != m_model.refout) out = reflect(reg, m_model.width);
    return (out ^ m_model.xorout) & m_mask;
}

const PGMIO_CRC& pgmio_crc16_x25() {
    static const PGMIO_CRC engine(pgmio_crc_models::CRC16_X25);
    return engine;
}

uint16_t pgmio_jam_crc16_update(uint16_t reg, const void* data, std::size_t n) {
    return static_cast<uint16_t>(pgmio_crc16_x25().update(reg, data, n));
}

uint16_t pgmio_crc16_reversed_bytes(const void* data, std::size_t n) {
    static const PGMIO_CRC kermit(pgmio_crc_models::CRC16_KERMIT);
    uint32_t v = kermit.compute(data, n);
    uint32_t r = 0;
    for (int k = 0; k < 16; ++k) r |= ((v >> k) & 1u) << (15 - k);
    return static_cast<uint16_t>(r);
}
