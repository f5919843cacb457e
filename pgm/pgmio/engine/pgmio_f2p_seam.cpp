// The binding object of the conversion engine's seam (h/pgmio_f2p_seam.h) and
// the production calls: the frame-generator road of create_bitstream through
// the bridge (PGMIO_FBGEN_PROXY); the update-file writer is the flash room's
// pgmio_write_rmt_upd_pof; the two compressions (a false result of the
// advanced compressor posts 210009 naming the device), the UTR1ES road, the
// CvP split, the emulator files and the CX5ES2 placement check are
// PGMIO_F2P's own; the page writer, the helper image and the raw-data
// writer are the flash room's; get_iv, encrypt and the external encryption
// (tool and script) are PGMIO_F2P's security members (pgm/pgmio/security/).
// Called by the engine's builders and driver through pgmio_f2p_seam_dispatch.
#include "pgmio_f2p_seam.h"

#include <string>
#include <utility>

#include "heapkit/heapkit.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_fw_image.h"
#include "pgmio_msg.h"
#include "pgmio_page_writer.h"
#include "pgmio_output_writers.h"
#include "pgmio_pof_layout.h"
#include "prefstore/prefstore.h"
#include "devinfo/devinfo.h"

namespace {

std::string device_name_of(const ZOD_AVOICE* device) { return device != nullptr ? device->get_name() : std::string(); }

std::string element_device_name(const PGM_CHAIN_ELEMENT* element) {
    return element != nullptr ? device_name_of(element->get_device()) : std::string();
}

bool refuse_device(const std::string& name) {
    pgmio_post(pgmio_msg_e_unsupported_device(name));
    return false;
}

}  // namespace

PGMIO_F2P_SEAM& pgmio_f2p_seam() {
    static PGMIO_F2P_SEAM binding;
    return binding;
}

bool pgmio_f2p_seam_production_compress_bitstream(bool& uncompressed, PGMIO_F2P_SEAM::BV_LIST& list,
                                                  const ZOD_AVOICE* device, bool word_align_default,
                                                  PGMIO_CONFIG_SCHEME scheme, bool legacy) {
    PGMIO_F2P::compress_bitstream(uncompressed, list, device, word_align_default, scheme, legacy);
    return true;
}

// The compressor answers false without a message (its list is then empty);
// the page that needed it fails, and the user is told which device's data
// could not be compressed.
bool pgmio_f2p_seam_production_adv_dynamic_compress_bitstream(PGMIO_F2P_SEAM::BV_LIST& list, bool mode_32_bit,
                                                              const ZOD_AVOICE* device) {
    if (PGMIO_F2P::adv_dynamic_compress_bitstream(list, mode_32_bit)) return true;
    return refuse_device(device_name_of(device));
}

bool pgmio_f2p_seam_production_create_utr1es_adjusted_bitstream(const PGMIO_F2P& builder,
                                                                PGM_CHAIN_ELEMENT* element,
                                                                std::vector<std::string>* report) {
    builder.create_utr1es_adjusted_bitstream(element, report);
    return true;
}

bool pgmio_f2p_seam_production_extract_cvp_bitstream(PGMIO_CCF* setup, PGM_CHAIN_ELEMENT* element,
                                                     PGMIO_F2P_SEAM::BV_LIST list, PGMIO_F2P_SEAM::BV_LIST& periph,
                                                     PGMIO_F2P_SEAM::BV_LIST& core) {
    return PGMIO_F2P::extract_cvp_bitstream(setup, element, std::move(list), periph, core);
}

// The emulator files were asked for by the settings: a file that could not
// be written (210006 posted) fails the element's bitstream step.
bool pgmio_f2p_seam_production_generate_cb_emulator_files(PGM_CHAIN_ELEMENT* element) {
    return PGMIO_F2P::generate_cb_emulator_files(element);
}

namespace {
struct CX5ES2_CHECK_TAG {};
}  // namespace
template <>
struct PGMIO_F2P_PEER<CX5ES2_CHECK_TAG> {
    static bool check(PGMIO_CCF& setup, uint32_t start_page, bool create_cvp, bool split) {
        return PGMIO_F2P::check_cx5es2_setup(setup, start_page, create_cvp, split);
    }
};

bool pgmio_f2p_seam_production_check_cx5es2_setup(PGMIO_CCF& setup, uint32_t start_page, bool create_cvp,
                                                  bool split) {
    return PGMIO_F2P_PEER<CX5ES2_CHECK_TAG>::check(setup, start_page, create_cvp, split);
}

// The update of the error-detection clock divisor is the builder's own
// (private) step of this road.
namespace {
struct FBGEN_ROAD_TAG {};
}  // namespace
template <>
struct PGMIO_F2P_PEER<FBGEN_ROAD_TAG> {
    static void update_ed_clk_div_option(const PGMIO_F2P& builder, PGMIO_BIT_VECTOR* frame,
                                         PGM_CHAIN_ELEMENT* element) {
        builder.update_ed_clk_div_option(frame, element);
    }
};

bool pgmio_f2p_seam_production_fbgen_create_bitstream(PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element,
                                                      PGMIO_CCF* setup) {
    PGMIO_FBGEN_PROXY bridge(element);
    bridge.init_bit_access();
    builder.set_programmer_bits_in_fbgen(&bridge, element, setup);
    const PGMIO_FILE_OPTIONS* options = setup != nullptr ? setup->get_file_options() : nullptr;
    if (options != nullptr && options->create_ppb_file()) element->set_skip_eram_if_necessary(false);
    bool made = false;
    if (element->get_seu_recovery_enabled_flag())
        made = bridge.create_special_bitstream("seu", "", true);
    else if (element->get_rsu_boot())
        made = bridge.create_special_bitstream("ru", "", true);
    else
        made = bridge.initialize_generator();
    if (!made) return false;
    for (PGMIO_BIT_VECTOR* vector : *element->get_bv_list(0)) {
        if (vector->get_fbgen_block_type() == NPCF_BLOCK_OPTION_BITS) {
            PGMIO_F2P_PEER<FBGEN_ROAD_TAG>::update_ed_clk_div_option(builder, vector, element);
            break;
        }
    }
    return true;
}

bool pgmio_f2p_seam_production_write_rmt_upd_pof(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF* setup) {
    return pgmio_write_rmt_upd_pof(pages, setup);
}

bool pgmio_f2p_seam_production_write_bitstream(std::vector<PGMIO_LOGICAL_PAGE*>& pages,
                                               std::vector<PGMIO_LOGICAL_PAGE*>& pr_pages, PGMIO_CCF* setup,
                                               std::vector<std::string>* receipt, uint32_t compression_ratio) {
    return pgmio_write_bitstream(pages, pr_pages, setup, receipt, compression_ratio);
}

bool pgmio_f2p_seam_production_create_helper_image(PGMIO_CCF* setup, int kind) {
    return pgmio_create_helper_image(setup, kind);
}

bool pgmio_f2p_seam_production_write_rpd_file(const FIO_PATH& path, const unsigned char* data, uint64_t n_bits,
                                              uint32_t skip_start, uint32_t skip_length, bool reverse_bits,
                                              bool owner_only) {
    return pgmio_write_rpd_file(path, data, n_bits, skip_start, skip_length, reverse_bits, owner_only);
}

bool pgmio_f2p_seam_production_get_iv(PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element,
                                      PGMIO_BIT_VECTOR* option_frame, unsigned char*& iv) {
    iv = builder.get_iv(element, option_frame);
    return true;
}

// The engine's own encryption. An element without a key of type 0 cannot be
// encrypted here: the user is told, as the setup's prechecks tell it, that
// no key could be read. An engine failure leaves the list as it was.
bool pgmio_f2p_seam_production_encrypt(const PGM_CHAIN_ELEMENT* element, uint32_t aes_mode,
                                       const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                                       uint32_t iv_bits, PGMIO_F2P_SEAM::BV_LIST& list, bool fbgen_flow) {
    if (key == nullptr) {
        pgmio_post(pgmio_msg_e_fail_to_extract_aes_key(element != nullptr ? element->get_hek_path()->fullpath()
                                                                          : std::string()));
        return false;
    }
    if (PGMIO_F2P::encrypt(PGMIO_AES_MODE(aes_mode), key, key_bits, iv, iv_bits, list, fbgen_flow)) return true;
    pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
        pgmio_format("AES encryption of the bitstream of %s failed.", element_device_name(element))));
    return false;
}

bool pgmio_f2p_seam_production_encrypt_with_python_script(const std::string& script, PGM_CHAIN_ELEMENT* element,
                                                          PGMIO_F2P_SEAM::BV_LIST& list) {
    return PGMIO_F2P::encrypt_with_python_script(script, element, list);
}

// A converter for the element's device in the element's configuration
// scheme runs the tool.
bool pgmio_f2p_seam_production_encrypt_with_external_tool(const std::string& tool, PGM_CHAIN_ELEMENT* element,
                                                          PGMIO_F2P_SEAM::BV_LIST& list, uint32_t count,
                                                          PGMIO_CCF* setup) {
    if (element == nullptr || element->get_device() == nullptr) return refuse_device(element_device_name(element));
    PGMIO_F2P builder(element->get_device(), element->get_user_display_name());
    builder.set_pgm_mode(element->get_bitstream_mode());
    return builder.encrypt_with_external_tool(tool, element, list, count, setup);
}
