// Table-driven CRC engine (crc_engine.h): slicing-by-8 for reflected models,
// one table step per byte for the others. Used by the checksummed file
// streams of the object-file containers.
#include "progshared/crc_engine.h"

#include <cstring>

#include "noticer/noticer.h"

namespace {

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

}  // namespace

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
    if (m_model.refin) {
        const auto& t = m_table;
        while (n >= 8) {
            const uint32_t one = load_le32(p) ^ reg;
            const uint32_t two = load_le32(p + 4);
            reg = t[7][one & 0xFFu] ^ t[6][(one >> 8) & 0xFFu] ^ t[5][(one >> 16) & 0xFFu] ^ t[4][one >> 24] ^
                  t[3][two & 0xFFu] ^ t[2][(two >> 8) & 0xFFu] ^ t[1][(two >> 16) & 0xFFu] ^ t[0][two >> 24];
            p += 8;
            n -= 8;
        }
        while (n-- > 0) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFFu];
        return reg;
    }
    const unsigned shift = m_model.width - 8;
    while (n-- > 0) reg = ((reg << 8) ^ m_table[0][((reg >> shift) ^ *p++) & 0xFFu]) & m_mask;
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
