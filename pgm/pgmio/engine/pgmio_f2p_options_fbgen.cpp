// Option fields of the frame-generator families: reading a field by the
// generator's option-bit layout (get_fbgen_option_data), rewriting one with
// the layout's CRC refreshed (modify_fbgen_option_frame), and the two makers
// of the programmer-owned fields of a generator option frame
// (make_fbgen_option_frame for the program-length count step,
// make_fbgen_sof_option_frame for bitstreams made from an image or over
// JTAG).
//
// Placement: option-bit position q lies in word q mod L and bit line
// q div L, that is frame bit (q mod L) * w + q div L (L the height of the
// option area in words, w the control-block width). The option-bit CRC
// follows the area: CRC-16 (0xFFFF, 0xA001) over L * w bits, plus 16 when w
// is 32, stored least significant bit first right behind them. A frame must
// hold the area and its CRC; a raw buffer handed in instead must hold
// L * w + 32 bits (the most either width needs).
//
// Callers: the program-length count, create_bitstream (generator devices),
// the CvP split, and the chain element through its seam (option reads and
// the HPS peripheral file's raw-buffer rewrite).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_format.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

namespace {

// One entry of the option-bit layout, as the builders read it.
struct OB_ENTRY {
    uint32_t type;
    uint32_t bit_index;
    uint32_t bit_offset;
    uint32_t bit_count;
};

std::vector<OB_ENTRY> entries_of(const NPCF_DYN_DATA& layout, uint32_t type) {
    std::vector<OB_ENTRY> out;
    for (const NPCF_OB_DATA& e : *layout.get_ob_datas())
        if (e.get_type() == type) out.push_back({e.get_type(), e.get_bit_index(), e.get_bit_offset(), e.get_n_bits()});
    return out;
}

// Little-endian bytes of a 32-bit value.
struct LE32 {
    explicit LE32(uint32_t v)
        : bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
                static_cast<unsigned char>(v >> 24)} {}
    unsigned char bytes[4];
};

}  // namespace

// ------------------------------------------------------------ field reads

unsigned char* PGMIO_F2P::get_fbgen_option_data(const PGMIO_BIT_VECTOR* bit_vector, NPCF_OB_DATA_TYPE type,
                                                uint32_t cb_data_width, uint32_t& n_bits) const {
    n_bits = 0;
    F2P_REQUIRE(m_fbgen_flow, "m_fbgen_flow");
    F2P_REQUIRE(m_fbgen_option_bits != nullptr, "m_fbgen_option_bits != NULL");
    F2P_REQUIRE(bit_vector != nullptr && bit_vector->get_base_address() != nullptr, "frame_base_address != 0");
    const std::vector<OB_ENTRY> entries = entries_of(*m_fbgen_option_bits, uint32_t(type));
    uint64_t total_bits = 0;
    for (const OB_ENTRY& e : entries) total_bits += e.bit_count;
    if (total_bits == 0) return nullptr;
    F2P_REQUIRE(total_bits <= 0xFFFFFFFFu, "total_bits <= 0xFFFFFFFF");

    const uint64_t L = m_fbgen_option_bits_parallel_length;
    const uint64_t w = cb_data_width;
    const uint64_t total_option_bits = m_fbgen_option_bits->get_total_ob_bits();
    const uint64_t frame_bits = bit_vector->get_bit_size();
    const unsigned char* frame = bit_vector->get_base_address();
    auto* out = new unsigned char[(total_bits + 7) / 8]();
    uint64_t k = 0;
    for (const OB_ENTRY& e : entries) {
        const uint64_t first = uint64_t{e.bit_index} + e.bit_offset;
        if (!(e.bit_index < total_option_bits && first < L * w)) {
            delete[] out;
            F2P_REQUIRE(false,
                        "bit_index < total_option_bits_count && (bit_index + bit_offset) < "
                        "(m_fbgen_option_bits_parallel_length * cb_data_width)");
        }
        for (uint64_t j = 0; j < e.bit_count; ++j, ++k) {
            const uint64_t q = first + j;
            const uint64_t word = q % L;
            const uint64_t line = q / L;
            if (line >= w || word >= L || word * w + line >= frame_bits) {
                delete[] out;
                F2P_REQUIRE(line < w, "effective_bit_offset < cb_data_width");
                F2P_REQUIRE(word < L, "effective_word_offset < m_fbgen_option_bits_parallel_length");
                F2P_REQUIRE(false, "option bit inside the frame");
            }
            const uint64_t b = word * w + line;
            if (((frame[b / 8] >> (b % 8)) & 1u) != 0) out[k / 8] = static_cast<unsigned char>(out[k / 8] | (1u << (k % 8)));
        }
    }
    n_bits = static_cast<uint32_t>(total_bits);
    return out;
}

uint32_t PGMIO_F2P::get_fbgen_option_data(const PGMIO_BIT_VECTOR* bit_vector, NPCF_OB_DATA_TYPE type) const {
    uint32_t total_bits = 0;
    std::unique_ptr<unsigned char[]> data(get_fbgen_option_data(bit_vector, type, m_cb_data_width, total_bits));
    F2P_REQUIRE(total_bits <= 32, "total_bits <= 32");
    uint32_t value = 0;
    for (uint32_t i = 0; i < (total_bits + 7) / 8; ++i) value |= uint32_t{data[i]} << (8 * i);
    return value;
}

// ------------------------------------------------------------ field rewrite

bool PGMIO_F2P::modify_fbgen_option_frame(PGMIO_BIT_VECTOR* bit_vector, NPCF_OB_DATA_TYPE option,
                                          const unsigned char* data, uint32_t n_bytes, uint32_t* n_bits,
                                          unsigned char* base_addr) const {
    F2P_REQUIRE(m_fbgen_flow, "m_fbgen_flow");
    F2P_REQUIRE(data != nullptr, "data != NULL");
    F2P_REQUIRE(n_bytes != 0, "n_bytes != 0");
    F2P_REQUIRE(n_bits != nullptr, "n_bits != NULL");
    F2P_REQUIRE((bit_vector != nullptr && base_addr == nullptr) || (bit_vector == nullptr && base_addr != nullptr),
                "(bit_vector != NULL && base_addr == NULL) || (bit_vector == NULL && base_addr != NULL)");
    unsigned char* target = bit_vector != nullptr ? bit_vector->get_base_address() : base_addr;
    F2P_REQUIRE(target != nullptr, "frame_base_address != NULL");
    F2P_REQUIRE(m_device != nullptr, "m_device != NULL");
    F2P_REQUIRE(m_fbgen_option_bits != nullptr, "m_fbgen_option_bits != NULL");
    F2P_REQUIRE(uint32_t(option) < uint32_t(NPCF_OB_DATA_MAX), "option < UINT(NPCF_OB_DATA_MAX)");

    *n_bits = 0;
    const std::vector<OB_ENTRY> entries = entries_of(*m_fbgen_option_bits, uint32_t(option));
    if (entries.empty()) return false;

    const uint64_t L = m_fbgen_option_bits_parallel_length;
    const uint64_t W = m_cb_data_width;
    const uint64_t total_option_bits = m_fbgen_option_bits->get_total_ob_bits();
    const uint64_t crc_first = L * W + (W != 8 ? 16 : 0);
    // The area and its CRC must lie inside the frame; a raw buffer is
    // documented to hold L * W + 32 bits, which covers both widths.
    if (bit_vector != nullptr)
        F2P_REQUIRE(crc_first + 16 <= bit_vector->get_bit_size(), "option-bit CRC inside the frame");

    const uint64_t data_bits = 8 * uint64_t{n_bytes};
    for (const OB_ENTRY& e : entries) {
        const uint64_t first = uint64_t{e.bit_index} + e.bit_offset;
        F2P_REQUIRE(e.bit_index < total_option_bits && first < L * W,
                    "bit_index < total_option_bits_count && (bit_index + bit_offset) < "
                    "(m_fbgen_option_bits_parallel_length * m_cb_data_width)");
        uint64_t word = first % L;
        uint64_t column = first / L;
        for (uint32_t j = 0; j < e.bit_count; ++j) {
            F2P_REQUIRE(column < W, "effective_bit_offset < m_cb_data_width");
            F2P_REQUIRE(word < L, "effective_word_offset < m_fbgen_option_bits_parallel_length");
            // Each data bit is checked before it is read: a field one bit
            // wider than the data must not read the byte past it.
            F2P_REQUIRE(*n_bits < data_bits, "(*n_bits) <= (8 * n_bytes)");
            const uint32_t s = *n_bits;
            const uint64_t b = word * W + column;
            const unsigned char m = static_cast<unsigned char>(1u << (b % 8));
            if (((data[s / 8] >> (s % 8)) & 1u) != 0)
                target[b / 8] = static_cast<unsigned char>(target[b / 8] | m);
            else
                target[b / 8] = static_cast<unsigned char>(target[b / 8] & ~m);
            ++*n_bits;
            if (++word == L) {
                word = 0;
                ++column;
            }
        }
    }

    // Refresh the option-bit CRC right behind the area (crc_first is a
    // multiple of 8 for both widths).
    const uint16_t crc = PROGSHARED::calculate_crc16(target, 0, crc_first, 0xFFFF, 0xA001);
    target[crc_first / 8] = static_cast<unsigned char>(crc & 0xFF);
    target[crc_first / 8 + 1] = static_cast<unsigned char>(crc >> 8);
    return true;
}

// ------------------------------------------------------------ option frames

void PGMIO_F2P::make_fbgen_option_frame(PGMIO_BIT_VECTOR* bit_vector, PGM_CHAIN_ELEMENT* element,
                                        uint32_t count_value, bool check_id) const {
    pgmio_debug(2, "%s", "creating FBGEN OPTION frame");
    F2P_REQUIRE(m_fbgen_option_bits != nullptr, "m_fbgen_option_bits != NULL");
    F2P_REQUIRE(element != nullptr, "element != 0");
    const bool encrypts = element->encrypt_bitstream();
    // INIT_AES_COUNTER of an element that does not encrypt: ones as far as
    // the field reaches.
    static const std::vector<unsigned char> k_ff(256, 0xFF);
    uint32_t n_bits = 0;
    for (const NPCF_OB_DATA& e : *m_fbgen_option_bits->get_ob_datas()) {
        const NPCF_OB_DATA_TYPE type = NPCF_OB_DATA_TYPE(e.get_type());
        switch (uint32_t(type)) {
            case 46:
                if (element->compress_bitstream() && element->get_prevent_bitstream_recreation())
                    modify_fbgen_option_frame(bit_vector, type, LE32(0).bytes, 4, &n_bits, nullptr);
                break;
            case 51:
                modify_fbgen_option_frame(bit_vector, type, LE32(count_value).bytes, 4, &n_bits, nullptr);
                break;
            case 53: {
                const unsigned char flag = check_id ? 1 : 0;
                modify_fbgen_option_frame(bit_vector, type, &flag, 1, &n_bits, nullptr);
                break;
            }
            case 54:
                if (encrypts)
                    modify_fbgen_option_frame(bit_vector, type, element->get_iv(), 8, &n_bits, nullptr);
                else
                    modify_fbgen_option_frame(bit_vector, type, k_ff.data(), 256, &n_bits, nullptr);
                break;
            case 94:
                modify_fbgen_option_frame(bit_vector, type, LE32(m_pgm_mode == PGMIO_CONFIG_SCHEME(13) ? 0 : 1).bytes, 4,
                                          &n_bits, nullptr);
                break;
            case 216:
                modify_fbgen_option_frame(bit_vector, type, LE32(encrypts ? 0 : 1).bytes, 4, &n_bits, nullptr);
                break;
            default:
                break;
        }
    }
}

void PGMIO_F2P::make_fbgen_sof_option_frame(PGMIO_BIT_VECTOR* bit_vector, PGM_CHAIN_ELEMENT* element) const {
    pgmio_debug(2, "%s", "creating FBGEN OPTION frame for SOF/JTAG Programming");
    F2P_REQUIRE(m_fbgen_option_bits != nullptr, "m_fbgen_option_bits != NULL");
    F2P_REQUIRE(element != nullptr, "element != 0");
    const bool dvq = cfg_is_on("PGMIO_USING_DVQ_ADVANCED_OPTIONS", false);
    uint32_t n_bits = 0;
    for (const NPCF_OB_DATA& e : *m_fbgen_option_bits->get_ob_datas()) {
        const NPCF_OB_DATA_TYPE type = NPCF_OB_DATA_TYPE(e.get_type());
        switch (uint32_t(type)) {
            case 44:
                modify_fbgen_option_frame(bit_vector, type, LE32(m_device_id).bytes, 4, &n_bits, nullptr);
                break;
            case 47:
            case 48:
                if (dvq && cfg_is_on("PGMIO_IGNORE_CONDONE_CHECKS", false))
                    modify_fbgen_option_frame(bit_vector, type, LE32(0).bytes, 4, &n_bits, nullptr);
                break;
            case 53:
                if (dvq && cfg_is_on("PGMIO_IGNORE_LCVS_ID_CHECK", false))
                    modify_fbgen_option_frame(bit_vector, type, LE32(0).bytes, 4, &n_bits, nullptr);
                break;
            case 56: {
                const PGMIO_BITFIELD* image = element->get_bitfield();
                F2P_REQUIRE(image != nullptr, "bitfield != 0");
                const int32_t mode = static_cast<int32_t>(image->get_prog_mode());
                const bool internal_image = mode == 15 || mode == 17 || mode == 19;
                const bool skip = internal_image ? !cfg_is_on("PGM_DISABLE_ERAM_FRAME_SKIPPING", false)
                                                 : cfg_is_on("PGM_ENABLE_ERAM_FRAME_SKIPPING", false);
                modify_fbgen_option_frame(bit_vector, type, LE32(skip ? 0 : 1).bytes, 4, &n_bits, nullptr);
                break;
            }
            case 94:
                modify_fbgen_option_frame(bit_vector, type, LE32(1).bytes, 4, &n_bits, nullptr);
                break;
            case 206: {
                const int overwrite = cfg_get_int_value("PGMIO_OVERWRITE_PRECOMP_EDCRC", 0);
                const uint32_t v = overwrite != 0 ? uint32_t(overwrite) : element->get_bv_list_crc_value();
                modify_fbgen_option_frame(bit_vector, type, LE32(v).bytes, 4, &n_bits, nullptr);
                break;
            }
            default:
                break;
        }
    }
}
