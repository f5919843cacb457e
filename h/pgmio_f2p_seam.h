// The replaceable calls of the conversion engine: the calls into components
// that were not part of the library when the engine landed (compression, the
// UTR1ES and CvP roads, the emulator files and the CX5ES2 check; the
// frame-generator road of create_bitstream; the page, helper-image and
// raw-data writers; encryption and initialisation vectors), and the
// remote-update writer of the flash room.
//
// The engine calls each one through pgmio_f2p_seam_dispatch with the binding
// in force (pgmio_f2p_seam()). When a binding is empty its production call
// runs. That of fbgen_create_bitstream is the real road through the bridge
// (PGMIO_FBGEN_PROXY); compress_bitstream, adv_dynamic_compress_bitstream (a
// false result posts 210009 with the device's name),
// create_utr1es_adjusted_bitstream, extract_cvp_bitstream,
// generate_cb_emulator_files and check_cx5es2_setup are PGMIO_F2P's members;
// write_rmt_upd_pof is pgmio_write_rmt_upd_pof (h/pgmio_pof_layout.h);
// write_bitstream, create_helper_image and write_rpd_file are the flash
// room's pgmio_write_bitstream, pgmio_create_helper_image and
// pgmio_write_rpd_file. get_iv is PGMIO_F2P::get_iv (always true); encrypt
// is the frame-list PGMIO_F2P::encrypt: a null key posts
// EPGMIO_FAIL_TO_EXTRACT_AES_KEY (21589) with the element's HEK path, an
// engine failure posts 20355 "AES encryption of the bitstream of <device>
// failed." and leaves the list unchanged, both answering false.
// encrypt_with_python_script and encrypt_with_external_tool are PGMIO_F2P's
// external encryption (the script road and the tool hcrypt, the latter on a
// converter for the element's device and scheme). No refusing production
// call passes as success.
//
// Tests replace the binding with recorders and fakes through
// PGMIO_F2P_SEAM_SCOPE, which puts the previous binding back when it ends. An
// empty std::function in a binding behaves as the production call.
//
// Internal to vellum (not exported). The binding object and the production
// calls are defined in pgm/pgmio/engine/pgmio_f2p_seam.cpp; callers: the
// engine's builders and driver, and the tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_enums.h"

class ZOD_AVOICE;
class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGMIO_F2P;
class PGMIO_LOGICAL_PAGE;
class PGM_CHAIN_ELEMENT;

struct PGMIO_F2P_SEAM {
    using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

    // ---- compression, CvP, UTR1ES, emulator files, CX5ES2
    // Nibble compression of an element's list (a void call, answered true
    // when it ran).
    std::function<bool(bool& uncompressed, BV_LIST& list, const ZOD_AVOICE* device, bool word_align_default,
                       PGMIO_CONFIG_SCHEME scheme, bool legacy)>
        compress_bitstream;
    // The advanced dynamic compressor over a page column; `device` names the
    // refusal.
    std::function<bool(BV_LIST& list, bool mode_32_bit, const ZOD_AVOICE* device)> adv_dynamic_compress_bitstream;
    // The UTR1ES road of the serial and FPP builders of `builder`.
    std::function<bool(const PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report)>
        create_utr1es_adjusted_bitstream;
    // Divides the element's bitstream `list` (a copy of the pointers) into
    // new periphery and core copies, which the caller owns. Bound:
    // PGMIO_F2P::extract_cvp_bitstream (always true).
    std::function<bool(PGMIO_CCF* setup, PGM_CHAIN_ELEMENT* element, BV_LIST list, BV_LIST& periph, BV_LIST& core)>
        extract_cvp_bitstream;
    // The emulator files of the element (PGMIO_F2P::generate_cb_emulator_files:
    // false after 210006 when a file could not be written).
    std::function<bool(PGM_CHAIN_ELEMENT* element)> generate_cb_emulator_files;
    std::function<bool(PGMIO_CCF& setup, uint32_t start_page, bool create_cvp, bool split)> check_cx5es2_setup;

    // ---- the frame-generator road of create_bitstream: the bridge, its
    // generator and special bitstreams, the programmer bits and the ED clock
    // divisor, leaving the element's list 0 filled.
    std::function<bool(PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element, PGMIO_CCF* setup)> fbgen_create_bitstream;

    // ---- writers
    std::function<bool(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF* setup)> write_rmt_upd_pof;
    std::function<bool(std::vector<PGMIO_LOGICAL_PAGE*>& pages, std::vector<PGMIO_LOGICAL_PAGE*>& pr_pages,
                       PGMIO_CCF* setup, std::vector<std::string>* receipt, uint32_t compression_ratio)>
        write_bitstream;
    std::function<bool(PGMIO_CCF* setup, int kind)> create_helper_image;
    std::function<bool(const FIO_PATH& path, const unsigned char* data, uint64_t n_bits, uint32_t skip_start,
                       uint32_t skip_length, bool reverse_bits, bool owner_only)>
        write_rpd_file;

    // ---- encryption and initialisation vectors
    // The converter's initialisation vector for the element (from the option
    // frame when one is given).
    std::function<bool(PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element, PGMIO_BIT_VECTOR* option_frame,
                       unsigned char*& iv)>
        get_iv;
    // Encrypts the list in place with AES mode `aes_mode` (PGMIO_AES_MODE).
    std::function<bool(const PGM_CHAIN_ELEMENT* element, uint32_t aes_mode, const unsigned char* key,
                       uint32_t key_bits, const unsigned char* iv, uint32_t iv_bits, BV_LIST& list, bool fbgen_flow)>
        encrypt;
    std::function<bool(const std::string& script, PGM_CHAIN_ELEMENT* element, BV_LIST& list)>
        encrypt_with_python_script;
    std::function<bool(const std::string& tool, PGM_CHAIN_ELEMENT* element, BV_LIST& list, uint32_t count,
                       PGMIO_CCF* setup)>
        encrypt_with_external_tool;
};

// The binding in force.
PGMIO_F2P_SEAM& pgmio_f2p_seam();

// Each production call, for bindings that replace only some of the calls.
bool pgmio_f2p_seam_production_compress_bitstream(bool& uncompressed, PGMIO_F2P_SEAM::BV_LIST& list,
                                                  const ZOD_AVOICE* device, bool word_align_default,
                                                  PGMIO_CONFIG_SCHEME scheme, bool legacy);
bool pgmio_f2p_seam_production_adv_dynamic_compress_bitstream(PGMIO_F2P_SEAM::BV_LIST& list, bool mode_32_bit,
                                                              const ZOD_AVOICE* device);
bool pgmio_f2p_seam_production_create_utr1es_adjusted_bitstream(const PGMIO_F2P& builder,
                                                                PGM_CHAIN_ELEMENT* element,
                                                                std::vector<std::string>* report);
bool pgmio_f2p_seam_production_extract_cvp_bitstream(PGMIO_CCF* setup, PGM_CHAIN_ELEMENT* element,
                                                     PGMIO_F2P_SEAM::BV_LIST list, PGMIO_F2P_SEAM::BV_LIST& periph,
                                                     PGMIO_F2P_SEAM::BV_LIST& core);
bool pgmio_f2p_seam_production_generate_cb_emulator_files(PGM_CHAIN_ELEMENT* element);
// PGMIO_F2P::check_cx5es2_setup (pgmio_f2p_cx5es_setup.cpp).
bool pgmio_f2p_seam_production_check_cx5es2_setup(PGMIO_CCF& setup, uint32_t start_page, bool create_cvp,
                                                  bool split);
bool pgmio_f2p_seam_production_fbgen_create_bitstream(PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element,
                                                      PGMIO_CCF* setup);
bool pgmio_f2p_seam_production_write_rmt_upd_pof(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF* setup);
bool pgmio_f2p_seam_production_write_bitstream(std::vector<PGMIO_LOGICAL_PAGE*>& pages,
                                               std::vector<PGMIO_LOGICAL_PAGE*>& pr_pages, PGMIO_CCF* setup,
                                               std::vector<std::string>* receipt, uint32_t compression_ratio);
bool pgmio_f2p_seam_production_create_helper_image(PGMIO_CCF* setup, int kind);
bool pgmio_f2p_seam_production_write_rpd_file(const FIO_PATH& path, const unsigned char* data, uint64_t n_bits,
                                              uint32_t skip_start, uint32_t skip_length, bool reverse_bits,
                                              bool owner_only = false);
bool pgmio_f2p_seam_production_get_iv(PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element,
                                      PGMIO_BIT_VECTOR* option_frame, unsigned char*& iv);
bool pgmio_f2p_seam_production_encrypt(const PGM_CHAIN_ELEMENT* element, uint32_t aes_mode,
                                       const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                                       uint32_t iv_bits, PGMIO_F2P_SEAM::BV_LIST& list, bool fbgen_flow);
bool pgmio_f2p_seam_production_encrypt_with_python_script(const std::string& script, PGM_CHAIN_ELEMENT* element,
                                                          PGMIO_F2P_SEAM::BV_LIST& list);
bool pgmio_f2p_seam_production_encrypt_with_external_tool(const std::string& tool, PGM_CHAIN_ELEMENT* element,
                                                          PGMIO_F2P_SEAM::BV_LIST& list, uint32_t count,
                                                          PGMIO_CCF* setup);

// Runs the bound call, or the production call when the binding is empty:
//   pgmio_f2p_seam_dispatch(pgmio_f2p_seam().write_bitstream,
//                           pgmio_f2p_seam_production_write_bitstream, pages, ...)
template <class SIGNATURE, class PRODUCTION, class... ARGS>
bool pgmio_f2p_seam_dispatch(const std::function<SIGNATURE>& bound, PRODUCTION production, ARGS&&... args) {
    return bound ? bound(std::forward<ARGS>(args)...) : production(std::forward<ARGS>(args)...);
}

// Replaces the binding for its lifetime (tests). Calls left empty in
// `binding` behave as the production calls.
class PGMIO_F2P_SEAM_SCOPE {
public:
    explicit PGMIO_F2P_SEAM_SCOPE(PGMIO_F2P_SEAM binding) : m_previous(pgmio_f2p_seam()) {
        pgmio_f2p_seam() = std::move(binding);
    }
    ~PGMIO_F2P_SEAM_SCOPE() { pgmio_f2p_seam() = std::move(m_previous); }
    PGMIO_F2P_SEAM_SCOPE(const PGMIO_F2P_SEAM_SCOPE&) = delete;
    PGMIO_F2P_SEAM_SCOPE& operator=(const PGMIO_F2P_SEAM_SCOPE&) = delete;

private:
    PGMIO_F2P_SEAM m_previous;
};
