// The production calls of the chain element's seam entries
// f2p_create_bitstream, f2p_get_fbgen_option_bits,
// f2p_modify_fbgen_option_frame, f2p_get_option_data,
// f2p_get_pcf_option_value and f2p_calculate_hky_crc
// (h/pgmio_chain_element_seam.h): a frame builder for the device under the
// element's user display name makes the element's bitstream, gives its
// option-bit layout, rewrites one option field, or reads an option value;
// the signing-key CRC is the engine's static member. Callers: the chain element's bit-vector list and
// option-bit members and its HPS peripheral file, through the seam's
// binding in force.
#include <cstdint>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_f2p_export.h"

bool pgmio_seam_production_f2p_create_bitstream(PGM_CHAIN_ELEMENT* element, const ZOD_AVOICE* device,
                                                const std::string& name, bool create_pgm_bitstream,
                                                PGMIO_CONFIG_SCHEME mode) {
    PGMIO_F2P builder(device, name);
    builder.set_create_pgm_bitstream(create_pgm_bitstream);
    builder.set_pgm_mode(mode);
    return builder.create_bitstream(element);
}

// Each layout entry becomes one field run of the option register, read
// linearly from bit index + bit offset.
bool pgmio_seam_production_f2p_get_fbgen_option_bits(const ZOD_AVOICE* device, const std::string& name,
                                                     std::vector<PGMIO_FBGEN_OPTION_BIT>& bits) {
    const PGMIO_F2P builder(device, name);
    const NPCF_DYN_DATA* layout = builder.get_fbgen_option_bits();
    if (layout == nullptr) return false;
    for (const NPCF_OB_DATA& entry : *layout->get_ob_datas())
        bits.push_back({entry.get_type(), entry.get_bit_index() + entry.get_bit_offset(), entry.get_n_bits()});
    return true;
}

// The frame form (modify_option_bit) or the raw-buffer form (the HPS
// peripheral file's option block, which holds the layout's area and its CRC:
// L * W + 32 bits).
bool pgmio_seam_production_f2p_modify_fbgen_option_frame(const ZOD_AVOICE* device, const std::string& name,
                                                         PGMIO_BIT_VECTOR* frame, NPCF_OB_DATA_TYPE option,
                                                         const unsigned char* data, uint32_t n_bytes,
                                                         uint32_t* n_bits, unsigned char* buffer) {
    const PGMIO_F2P builder(device, name);
    return builder.modify_fbgen_option_frame(frame, option, data, n_bytes, n_bits, buffer);
}

uint32_t pgmio_seam_production_f2p_get_option_data(const ZOD_AVOICE* device, const std::string& name,
                                                   const PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option) {
    const PGMIO_F2P builder(device, name);
    return builder.get_option_data(frame, option);
}

uint32_t pgmio_seam_production_f2p_get_pcf_option_value(const ZOD_AVOICE* device, const std::string& name,
                                                        PGMIO_PCF_OPTIONS_ENUM option) {
    const PGMIO_F2P builder(device, name);
    return builder.get_pcf_option_value(device, option);
}

uint32_t pgmio_seam_production_f2p_calculate_hky_crc(const FIO_PATH& path) {
    return PGMIO_F2P::calculate_hky_crc(path);
}
