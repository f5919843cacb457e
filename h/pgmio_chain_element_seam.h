// The replaceable calls of the chain element: the members whose tests need
// recorders and fakes, and the calls into components that are not part of
// the library yet (the conversion engine and the frame-generator bridge).
//
// The element members generate_bv_list, get_helper_filename,
// generate_sdm_helper_bitfield, create_pcf_tree and check_mk_integrity, and
// the file factory's raw-binary step, call through the binding in force
// (pgmio_chain_element_seam()). When a binding is empty the production call
// runs: generate_bv_list in pgmio_chain_element_bv_list.cpp,
// get_helper_filename and generate_sdm_helper_bitfield in
// pgmio_chain_element_helpers.cpp, create_pcf_tree in
// pgmio_chain_element_options.cpp, check_mk_integrity in
// pgmio_chain_element_children.cpp, analyze_rbf in
// pgmio_chain_element_create.cpp. They reach the engine and the bridge only
// through the f2p_* and fbgen_* entries below; get_signing_settings
// (pgmio_chain_element_keys.cpp) reaches the bridge through
// fbgen_get_design_key_chain_path. The production calls of
// f2p_create_bitstream, f2p_get_fbgen_option_bits, f2p_get_option_data,
// f2p_get_pcf_option_value and f2p_calculate_hky_crc (get_fuse_checksum's
// signing-key CRC) are the engine's own
// (pgm/pgmio/engine/pgmio_f2p_driver_seam.cpp). A production call that waits
// for those components reports failure: a call with a failure answer posts
// EPGMIO_UNSUPPORTED_DEVICE (210009) with the device name (empty without a
// device) and answers false; a value call stops with the internal error
// "<call> is not built". No call of the production binding passes as
// success.
//
// Tests replace the binding with recorders and fakes through
// PGMIO_CHAIN_ELEMENT_SEAM_SCOPE, which puts the previous binding back when
// it ends. An empty std::function in a binding behaves as the production
// call.
//
// Internal to vellum (not exported). The binding object is defined in
// pgm/pgmio/chain/pgmio_chain_element_create.cpp; callers: the chain element's
// members, the HPS IOCSR peripheral road and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles_names.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_enums.h"

class ZOD_AVOICE;
class PGMIO_BITFIELD;
class PGMIO_BIT_VECTOR;

// One entry of a device's frame-generator option-bit layout: the field
// (NPCF_OB_DATA_TYPE) it belongs to, its first bit in the option register
// and its width. Several entries of one field follow one another.
struct PGMIO_FBGEN_OPTION_BIT {
    uint32_t option = 0;
    uint32_t start_bit = 0;
    uint32_t n_bits = 0;
};

struct PGMIO_CHAIN_ELEMENT_SEAM {
    // Regenerates bit-vector list 0 of the element.
    std::function<bool(PGM_CHAIN_ELEMENT* element, bool create_pgm_bitstream)> generate_bv_list;
    // The helper-image path of a device (no file-system access).
    std::function<void(const ZOD_AVOICE* device, FIO_PATH* path, bool is_pfl, bool* as_flag,
                       PGM_HELPER_TYPE_ENUM type)>
        get_helper_filename;
    // The helper image of a secure-device-manager device; the caller owns
    // *image after a true answer.
    std::function<bool(const ZOD_AVOICE* device, const FIO_PATH& helper_path, PGMIO_BITFIELD** image)>
        generate_sdm_helper_bitfield;
    // Builds the element's programming-control tree.
    std::function<bool(PGM_CHAIN_ELEMENT* element, bool from_device)> create_pcf_tree;
    // The Marrowick image integrity check; `fallback` answers when it does not apply.
    std::function<bool(PGM_CHAIN_ELEMENT* element, bool fallback)> check_mk_integrity;
    // The frame-generator bridge's analysis of a raw binary file: sets the
    // element's device and fills its bit-vector list 0.
    std::function<bool(PGM_CHAIN_ELEMENT* element)> analyze_rbf;
    // Conversion engine: builds the element's bitstream into bit-vector list
    // 0 with an engine for `device` named `name` (the element's user display
    // name), set to create a programming bitstream or not and to `mode`.
    std::function<bool(PGM_CHAIN_ELEMENT* element, const ZOD_AVOICE* device, const std::string& name,
                       bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME mode)>
        f2p_create_bitstream;
    // Frame-generator bridge: prepares the outside engines for `element`.
    std::function<bool(PGM_CHAIN_ELEMENT* element)> fbgen_initialize_generator;
    // Frame-generator bridge: writes the signing key chain that the
    // element's design carries into a temporary key file and gives its full
    // path (empty when the design carries none). The caller deletes the file.
    std::function<bool(PGM_CHAIN_ELEMENT* element, std::string& path)> fbgen_get_design_key_chain_path;
    // Conversion engine, for the option-bit members
    // (pgmio_chain_element_options.cpp). The engine is built for `device`
    // named `name` (the element's user display name). The frame-generator
    // option-bit layout; false when there is none.
    std::function<bool(const ZOD_AVOICE* device, const std::string& name, std::vector<PGMIO_FBGEN_OPTION_BIT>& bits)>
        f2p_get_fbgen_option_bits;
    // Writes n_bytes of `data` into field `option` of `frame` (or, without a
    // frame, of `buffer`); *n_bits receives the field's width.
    std::function<bool(const ZOD_AVOICE* device, const std::string& name, PGMIO_BIT_VECTOR* frame,
                       NPCF_OB_DATA_TYPE option, const unsigned char* data, uint32_t n_bytes, uint32_t* n_bits,
                       unsigned char* buffer)>
        f2p_modify_fbgen_option_frame;
    // Value calls: option `option` of an option frame, and of the device's
    // programming-control data.
    std::function<uint32_t(const ZOD_AVOICE* device, const std::string& name, const PGMIO_BIT_VECTOR* frame,
                           PGMIO_PCF_OPTIONS_ENUM option)>
        f2p_get_option_data;
    std::function<uint32_t(const ZOD_AVOICE* device, const std::string& name, PGMIO_PCF_OPTIONS_ENUM option)>
        f2p_get_pcf_option_value;
    // Value call: the CRC of a signing-key (.hky) file's fuse information, 0
    // when it has none (PGMIO_F2P::calculate_hky_crc).
    std::function<uint32_t(const FIO_PATH& path)> f2p_calculate_hky_crc;
};

// The binding in force.
PGMIO_CHAIN_ELEMENT_SEAM& pgmio_chain_element_seam();

// Each production call, for bindings that replace only some of the calls.
bool pgmio_seam_production_generate_bv_list(PGM_CHAIN_ELEMENT* element, bool create_pgm_bitstream);
void pgmio_seam_production_get_helper_filename(const ZOD_AVOICE* device, FIO_PATH* path, bool is_pfl,
                                               bool* as_flag, PGM_HELPER_TYPE_ENUM type);
bool pgmio_seam_production_generate_sdm_helper_bitfield(const ZOD_AVOICE* device, const FIO_PATH& helper_path,
                                                        PGMIO_BITFIELD** image);
bool pgmio_seam_production_create_pcf_tree(PGM_CHAIN_ELEMENT* element, bool from_device);
bool pgmio_seam_production_check_mk_integrity(PGM_CHAIN_ELEMENT* element, bool fallback);
// The bridge's PGMIO_FBGEN_PROXY::analyze_rbf.
bool pgmio_seam_production_analyze_rbf(PGM_CHAIN_ELEMENT* element);
bool pgmio_seam_production_f2p_create_bitstream(PGM_CHAIN_ELEMENT* element, const ZOD_AVOICE* device,
                                                const std::string& name, bool create_pgm_bitstream,
                                                PGMIO_CONFIG_SCHEME mode);
bool pgmio_seam_production_fbgen_initialize_generator(PGM_CHAIN_ELEMENT* element);
// The bridge's PGMIO_FBGEN_PROXY::get_design_key_chain_path; false (posted)
// when the design carries a key chain that could not be written out.
bool pgmio_seam_production_fbgen_get_design_key_chain_path(PGM_CHAIN_ELEMENT* element, std::string& path);
bool pgmio_seam_production_f2p_get_fbgen_option_bits(const ZOD_AVOICE* device, const std::string& name,
                                                     std::vector<PGMIO_FBGEN_OPTION_BIT>& bits);
bool pgmio_seam_production_f2p_modify_fbgen_option_frame(const ZOD_AVOICE* device, const std::string& name,
                                                         PGMIO_BIT_VECTOR* frame, NPCF_OB_DATA_TYPE option,
                                                         const unsigned char* data, uint32_t n_bytes,
                                                         uint32_t* n_bits, unsigned char* buffer);
uint32_t pgmio_seam_production_f2p_get_option_data(const ZOD_AVOICE* device, const std::string& name,
                                                   const PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option);
uint32_t pgmio_seam_production_f2p_get_pcf_option_value(const ZOD_AVOICE* device, const std::string& name,
                                                        PGMIO_PCF_OPTIONS_ENUM option);
uint32_t pgmio_seam_production_f2p_calculate_hky_crc(const FIO_PATH& path);

// Replaces the binding for its lifetime (tests). Calls left empty in
// `binding` behave as the production calls.
class PGMIO_CHAIN_ELEMENT_SEAM_SCOPE {
public:
    explicit PGMIO_CHAIN_ELEMENT_SEAM_SCOPE(PGMIO_CHAIN_ELEMENT_SEAM binding)
        : m_previous(pgmio_chain_element_seam()) {
        pgmio_chain_element_seam() = std::move(binding);
    }
    ~PGMIO_CHAIN_ELEMENT_SEAM_SCOPE() { pgmio_chain_element_seam() = std::move(m_previous); }
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE(const PGMIO_CHAIN_ELEMENT_SEAM_SCOPE&) = delete;
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE& operator=(const PGMIO_CHAIN_ELEMENT_SEAM_SCOPE&) = delete;

private:
    PGMIO_CHAIN_ELEMENT_SEAM m_previous;
};
