// PGMIO_PCF_DATA, the base of the JTAG vector writers: defaults, the bit
// copy, the per-device parameter lookup and the configuration-flash column
// test. Callers: PGMIO_JAM (and later the SVF writer).
#include "pgmio_pcf_data_export.h"

#include <bit>
#include <cstring>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_pcf_info_export.h"

#define PCF_DATA_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pcf_data", __LINE__)

PGMIO_PCF_DATA::PGMIO_PCF_DATA() = default;
PGMIO_PCF_DATA::~PGMIO_PCF_DATA() = default;

bool PGMIO_PCF_DATA::create_verify_vectors() { return true; }
bool PGMIO_PCF_DATA::create_program_vectors() { return true; }
bool PGMIO_PCF_DATA::create_vectors() { return true; }
bool PGMIO_PCF_DATA::read_bytes_on_column(uint32_t**, uint32_t**, const unsigned int*, const unsigned int*) {
    return true;
}
void PGMIO_PCF_DATA::generate_lcv_data(uint32_t**, const unsigned int*) {}
void PGMIO_PCF_DATA::load_dr(const unsigned int*, char**) {}
void PGMIO_PCF_DATA::read_dr(unsigned int*, char**, char**, char*) {}
bool PGMIO_PCF_DATA::finish_vectors() { return true; }

namespace {

// Copies `count` bits, source bit s to target bit t (least significant bit
// of byte 0 first). The head up to the target's next byte boundary and the
// tail go bit by bit; the body moves whole target bytes: a plain copy when
// the source is byte-aligned there too, else shifted 64-bit words (each
// target byte assembled from two source bytes).
void copy_bit_run(unsigned char* target, uint64_t t, const unsigned char* source, uint64_t s, uint64_t count) {
    auto copy_one = [&](uint64_t from, uint64_t to) {
        const unsigned bit = (source[from >> 3] >> (from & 7)) & 1u;
        unsigned char& byte = target[to >> 3];
        byte = static_cast<unsigned char>((byte & ~(1u << (to & 7))) | (bit << (to & 7)));
    };
    while (count != 0 && (t & 7) != 0) {
        copy_one(s++, t++);
        --count;
    }
    const uint64_t whole = count >> 3;
    if (whole != 0) {
        unsigned char* out = target + (t >> 3);
        const unsigned char* in = source + (s >> 3);
        const unsigned shift = static_cast<unsigned>(s & 7);
        if (shift == 0) {
            std::memmove(out, in, whole);
        } else {
            // Each target byte takes the top bits of one source byte and the
            // bottom bits of the next; with the source unaligned, the run's
            // last body bit lies in in[whole], so every byte read is in it.
            // Eight target bytes at a time from a shifted 64-bit word (bit k
            // of a little-endian word is bit k % 8 of byte k / 8), while the
            // word's ninth source byte is still in the run.
            uint64_t i = 0;
            if constexpr (std::endian::native == std::endian::little) {
                for (; i + 8 <= whole; i += 8) {
                    uint64_t word = 0;
                    std::memcpy(&word, in + i, 8);
                    word = (word >> shift) | (uint64_t{in[i + 8]} << (64 - shift));
                    std::memcpy(out + i, &word, 8);
                }
            }
            for (; i < whole; ++i)
                out[i] = static_cast<unsigned char>((in[i] >> shift) | (in[i + 1] << (8 - shift)));
        }
        t += whole * 8;
        s += whole * 8;
        count -= whole * 8;
    }
    while (count != 0) {
        copy_one(s++, t++);
        --count;
    }
}

}  // namespace

unsigned int PGMIO_PCF_DATA::pgmio_pcf_data_copy_bits(char* target, unsigned int* target_bit, const char* source,
                                                      unsigned int* source_bit, unsigned int count) {
    if (count == 0) return 0;
    copy_bit_run(reinterpret_cast<unsigned char*>(target), *target_bit,
                 reinterpret_cast<const unsigned char*>(source), *source_bit, count);
    *target_bit += count;
    *source_bit += count;
    return count;
}

uint64_t PGMIO_PCF_DATA::pgmio_pcf_data_copy_bits(char* target, uint64_t* target_bit, const char* source,
                                                  uint64_t* source_bit, uint64_t count) {
    if (count == 0) return 0;
    copy_bit_run(reinterpret_cast<unsigned char*>(target), *target_bit,
                 reinterpret_cast<const unsigned char*>(source), *source_bit, count);
    *target_bit += count;
    *source_bit += count;
    return count;
}

unsigned int PGMIO_PCF_DATA::pgmio_pcf_data_get_device_parameter(unsigned int device, int column,
                                                                  unsigned int kind) {
    if ((svf_mode & SVF_COLUMN_MODES) == 0 || device >= n_files || tree_info_pp == nullptr) return 1;
    PGMIO_PCF_INFO* info = tree_info_pp[device];
    if (m_phase_silicon_id || m_phase_security || m_phase_bulk_erase || m_phase_7kae_data || m_phase_program_done)
        column = -1;
    if (info == nullptr || !info->is_obj_loaded()) return 1;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info->get_tree();
    if (tree == nullptr || tree->empty() || (*tree)[0] == nullptr) return 1;
    const PGMIO_DEVICE_CONSTANTS* constants = (*tree)[0]->get_device_constants();
    if (constants == nullptr || (svf_mode & constants->m_mode) == 0) return 1;

    std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
    if (mapped == nullptr) PCF_DATA_INTERNAL_ERROR("mapped_tree != NULL");
    const unsigned int selected = info->get_device_tree();
    if (selected >= mapped->size() || (*mapped)[selected] == nullptr) PCF_DATA_INTERNAL_ERROR("mapped_tree != NULL");
    const PGMIO_PCF_MAPPED_DATA* record = (*mapped)[selected];

    if (column != -1) {
        if (column < 0 || static_cast<uint32_t>(column) >= record->m_n_columns) return 1;
        if (static_cast<size_t>(column) >= record->m_columns.size() || !record->m_columns[column].has_cells())
            return 1;
    }
    if (m_phase_security && !info->is_obj_security()) return 1;

    switch (kind) {
    case 0: return static_cast<unsigned int>(constants->m_n_wlsr_bits);
    case 1: return static_cast<unsigned int>(constants->m_n_adsr_bits);
    case 2: return static_cast<unsigned int>(constants->m_n_gia_bits);
    case 3: return static_cast<unsigned int>(constants->m_n_ghdsr_bits);
    case 4: return static_cast<unsigned int>(constants->m_n_ghiodsr_bits);
    case 5: return static_cast<unsigned int>(constants->m_n_pdsr_bits);
    case 6: return static_cast<unsigned int>(constants->m_n_mcsc_bits);
    case 7: return static_cast<unsigned int>(constants->m_n_msrwl_bits);
    case 9: return static_cast<unsigned int>(constants->m_n_status_bits);
    default: return 1;
    }
}

uint32_t PGMIO_PCF_DATA::header_user_code(PGM_CHAIN_ELEMENT* element) {
    if (element == nullptr || element->get_path().fullpath().empty()) return 0;
    const PGMIO_BITFIELD* image = element->get_bitfield();
    return image != nullptr ? image->get_jtag_user_code() : 0;
}

bool PGMIO_PCF_DATA::design_has_no_map(const PGMIO_PCF_INFO* info) {
    if (info == nullptr || !info->is_obj_loaded() || info->get_mapped_tree() == nullptr) return false;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info->get_tree();
    if (tree == nullptr || tree->empty() || (*tree)[0] == nullptr) return false;
    const PGMIO_DEVICE_CONSTANTS* constants = (*tree)[0]->get_device_constants();
    return constants != nullptr && constants->m_programmable && (constants->m_mode & SVF_COLUMN_MODES) != 0 &&
           info->get_jed_bits_size() == 0;
}

unsigned int PGMIO_PCF_DATA::pgmio_pcf_data_has_page_device(int column) {
    if (column == -1 || static_cast<int64_t>(column_address) != static_cast<int64_t>(column) + 1) return 1;
    if (tree_info_pp == nullptr) return 0;
    for (unsigned int i = 0; i < n_files; ++i) {
        PGMIO_PCF_INFO* info = tree_info_pp[i];
        if (info == nullptr || !info->is_obj_loaded()) continue;
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(info->get_jtag_device_name());
        if (device == nullptr || device->get_user_family_type() != DEV_FAMILY_GALLOCH) continue;
        std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
        const unsigned int selected = info->get_device_tree();
        if (mapped == nullptr || selected >= mapped->size() || (*mapped)[selected] == nullptr) continue;
        if ((*mapped)[selected]->m_n_columns == column_address) return 1;
    }
    return 0;
}
