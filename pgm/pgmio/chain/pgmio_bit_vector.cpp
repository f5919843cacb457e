// PGMIO_BIT_VECTOR construction, copy and destruction (see
// pgmio_bit_vector_export.h). Broken invariants of the constructors are
// internal errors.
#include "pgmio_bit_vector_export.h"

#include <cstring>

#include "noticer/noticer.h"

#define BIT_VECTOR_REQUIRE(condition, text)                                            \
    do {                                                                               \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_f2p", __LINE__); \
    } while (0)

namespace {

uint32_t byte_count(uint32_t n_bits) { return n_bits / 8 + (n_bits % 8 != 0 ? 1 : 0); }

unsigned char* new_bytes(uint32_t n_bits, unsigned char fill) {
    const uint32_t n_bytes = byte_count(n_bits);
    if (n_bytes == 0) return nullptr;
    auto* bytes = new unsigned char[n_bytes];
    std::memset(bytes, fill, n_bytes);
    return bytes;
}

}  // namespace

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, bool ones, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_data(new_bytes(n_bits, ones ? 0xFF : 0x00)), m_type(type) {}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, uint32_t /*unused*/, uint32_t value, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_type(type) {
    BIT_VECTOR_REQUIRE(m_bit_size <= 32, "m_bit_size <= 32");
    m_data = new_bytes(n_bits, 0);
    if (n_bits < 32) value &= (uint32_t{1} << n_bits) - 1;
    for (uint32_t i = 0; i < byte_count(n_bits); ++i) m_data[i] = static_cast<unsigned char>(value >> (8 * i));
}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, const std::string& binary_string, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_type(type) {
    BIT_VECTOR_REQUIRE(binary_string.length() == m_bit_size, "binary_string.length() == m_bit_size");
    m_data = new_bytes(n_bits, 0);
    for (uint32_t i = 0; i < n_bits; ++i) {
        const char ch = binary_string[i];
        if (ch == '1') {
            m_data[i / 8] = static_cast<unsigned char>(m_data[i / 8] | (1u << (i % 8)));
        } else if (ch != '0') {
            delete[] m_data;
            m_data = nullptr;
            BIT_VECTOR_REQUIRE(false, "ch == '0'");
        }
    }
}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(const PGMIO_BIT_VECTOR& other)
    : m_bit_size(other.m_bit_size),
      m_padding(other.m_padding),
      m_type(other.m_type),
      m_n_valid_last_cmp_bits(other.m_n_valid_last_cmp_bits),
      m_fbgen_block_type(other.m_fbgen_block_type),
      m_advanced_family(other.m_advanced_family),
      m_encrypted_compressed(other.m_encrypted_compressed),
      m_dev_cfg_encrypted_compressed(other.m_dev_cfg_encrypted_compressed),
      m_encrypted_only(other.m_encrypted_only),
      m_dev_cfg_encrypted_only(other.m_dev_cfg_encrypted_only),
      m_compressed_only(other.m_compressed_only),
      m_dev_cfg_compressed_only(other.m_dev_cfg_compressed_only) {
    const uint32_t n_bytes = byte_count(m_bit_size);
    if (n_bytes != 0) {
        m_data = new unsigned char[n_bytes];
        std::memcpy(m_data, other.m_data, n_bytes);
    }
}

PGMIO_BIT_VECTOR::~PGMIO_BIT_VECTOR() { delete[] m_data; }
