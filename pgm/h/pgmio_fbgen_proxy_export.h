// PGMIO_FBGEN_PROXY: the bridge between one chain element and the two outside
// bitstream engines, the frame generator (bitgen) and the configuration-image
// assembler (imageasm); and the named-value setters over the maps of the
// assembler's device information.
//
// A bridge lives for one bitstream build of one element: its creator
// constructs it, lets it make the element's bit-access record
// (init_bit_access), hands it the programmer-owned settings
// (PGMIO_F2P::set_programmer_bits_in_fbgen, through new_bit_setting), asks it
// for the bitstream (initialize_generator, or create_special_bitstream for the
// "seu" and "ru" images) and destroys it. The result stays in the element:
// frame list 0 (and list 1 for a separate periphery image) and a few
// statistics. The bit-access record belongs to the element from the moment
// init_bit_access hands it over; the main generator belongs to the bridge.
//
// Sources (pgm/pgmio/engine/): the bridge, the dispatch of
// initialize_generator and the frame-generator path in pgmio_fbgen_proxy.cpp;
// the generator settings overrides in pgmio_fbgen_proxy_overrides.cpp; the
// image-assembler path, special bitstreams and helper post-processing in
// pgmio_fbgen_proxy_asm.cpp; RBF analysis, the named-value setters and the
// key-chain file in pgmio_fbgen_proxy_rbf.cpp; the engineering certificate in
// pgmio_fbgen_proxy_cert.cpp; the bitstream edit scripts in
// pgmio_fbgen_proxy_scripts.cpp.
//
// Callers: the conversion engine's per-element builder (create_bitstream),
// helper-image and remote-update boot-image builders, the chain element's
// file factory (analyze_rbf), helper images (initialize_generator), signing
// settings (get_design_key_chain_path), and the page writers (add_eng_cert,
// run_python_scripts).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "pgmio_export.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_BIT_VECTOR;
class PGMIO_FBGEN_BIT_ACCESS;
struct PGMIO_FBGEN_BIT_SETTING;
class FBGEN_IGEN;
struct FBGEN_MGR_MURMEL;

// Access to the private members of PGMIO_FBGEN_PROXY for one specialisation:
// each source file or test that needs it specialises the template for a tag
// type of its own (so no two definitions meet).
template <class TAG>
struct PGMIO_FBGEN_PROXY_PEER;

class PGMIO_EXPORT PGMIO_FBGEN_PROXY {
public:
    using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

    // ---- the bridge and the frame-generator path (pgmio_fbgen_proxy.cpp)
    // A bridge with no generator and no bit-access record; `element` is not
    // owned and must outlive the bridge.
    explicit PGMIO_FBGEN_PROXY(PGM_CHAIN_ELEMENT* element);
    // Deletes the main generator; the bit-access record stays with the
    // element.
    ~PGMIO_FBGEN_PROXY();
    PGMIO_FBGEN_PROXY(const PGMIO_FBGEN_PROXY&) = delete;
    PGMIO_FBGEN_PROXY& operator=(const PGMIO_FBGEN_PROXY&) = delete;

    // Makes the element's bit-access record, once per bridge. A record the
    // element held from an earlier build is deleted first and the element's
    // values cached from the frames it described are cleared.
    void init_bit_access();
    // The record init_bit_access made (null before).
    PGMIO_FBGEN_BIT_ACCESS* get_bit_access() const { return m_bit_access; }
    // A new setting record (the caller appends it to the bit-access record's
    // list): the three names, ceil(width / 8) bytes copied from `value`.
    PGMIO_FBGEN_BIT_SETTING* new_bit_setting(const std::string& group_name, const std::string& block_name,
                                             const std::string& data_name, const unsigned char* value,
                                             uint32_t width) const;
    // Builds the element's bitstream: the image-assembler path for devices
    // of that flow, the frame generator otherwise. False when the image, the
    // mirror, the generator's run or a programmer setting failed (posted).
    bool initialize_generator();

    // ---- generator settings overrides (pgmio_fbgen_proxy_overrides.cpp)
    // Fills the generator's settings record from the developer settings; the
    // feedback record, its option-bit update list emptied.
    FBGEN_MGR_MURMEL* apply_generator_settings();
    // ERAM frame skipping and the phantom-bit check switch, after the
    // generator's initialize.
    void apply_eram_skip_settings();
    // The range mask (key prefix "PGMIO_RANGE_MASK") and the rectangle mask
    // ("PGMIO_RECT_MASK") over `n_bits` bits of `data`, for data name "CFF",
    // "MCU", "CRAM" or "ERAM".
    void apply_dyn_data_range_settings(unsigned char* data, uint32_t n_bits, const std::string& key_prefix,
                                       const std::string& data_name) const;
    void apply_dyn_data_settings(unsigned char* data, uint32_t n_bits, const std::string& key_prefix,
                                 const std::string& data_name) const;
    // Numbers between "@" characters; an empty or bad item empties the list.
    static std::vector<uint32_t> parse_number_list(const std::string& text);
    // Injected faults and option-bit updates of the generator's feedback.
    void apply_generator_feedback();
    // Option-bit overrides PGMIO_OB_OVERRIDE_<name>, read only when
    // PGMIO_ENABLE_OB_OVERRIDES is on.
    void apply_option_bit_overrides();
    // "WRITE_<kind>" values into the EMODE1 and EMODE2 blocks.
    void apply_write_settings();

    // ---- image-assembler bitstreams (pgmio_fbgen_proxy_asm.cpp)
    // Special bitstream `type` ("seu", "ru", "asic_writeback", the helper
    // types) into list 0 of an image-assembler element.
    bool create_special_bitstream(const std::string& type, const std::string& replacement, bool post_messages);
    // Assembler blocks into frame list `index` (0 or 1) of `element`; with
    // `make_image` also the element's "Programmer" configuration image.
    static void add_assembler_data(std::vector<BITASM_DATA>& data, uint32_t index, PGM_CHAIN_ELEMENT* element,
                                   bool make_image);
    // Posts and removes every message of the list.
    static void post_assembler_messages(std::vector<BITASM_MSG>& messages);
    // The replacement text the assembler takes for `device_name`'s part:
    // its OPN enumeration, or else its OPN hash, or nothing.
    static std::string opn_replacement(const std::string& device_name);
    static void report_unsupported_sof(BITASM_SOF_DEVICE_INFO* info, const std::string& sof_path);
    static bool keep_firmware_only(PGM_CHAIN_ELEMENT* element);
    static bool update_helper_chip_select(PGM_CHAIN_ELEMENT* element);
    static bool update_provision_preview(PGM_CHAIN_ELEMENT* element);

    // ---- RBF analysis and the key-chain file (pgmio_fbgen_proxy_rbf.cpp)
    // The element's device, list 0, image, file time and named values from
    // the raw binary file at its path.
    static bool analyze_rbf(PGM_CHAIN_ELEMENT* element);
    // A new temporary ".hky" file holding the design's key chain
    // ("device_design_hky"); empty when the design has none. The caller
    // removes the file.
    static std::string get_design_key_chain_path(PGM_CHAIN_ELEMENT* element);

    // ---- engineering certificate (pgmio_fbgen_proxy_cert.cpp)
    // What add_eng_cert did: put the loader (and certificate) in front,
    // nothing (the element gets no engineering bitstream), or failed after
    // posting why (the certificate-only file of PGMIO_WRITE_ENG_CERT_ONLY_RBF
    // could not be written; `list` is as it was and the request must fail).
    enum class ENG_CERT { NONE, ADDED, FAILED };
    // The full path the certificate-only file of PGMIO_WRITE_ENG_CERT_ONLY_RBF
    // is written to (the raw binary writer's naming: the extension becomes
    // "rbf" unless it holds it); "" when the setting is empty. A request
    // holds it against its other files before anything is written.
    static std::string eng_cert_only_file();
    // Puts the engineering chain loader and certificate in front of `list`.
    static ENG_CERT add_eng_cert(PGM_CHAIN_ELEMENT* element, BV_LIST* list);

    // ---- bitstream edit scripts (pgmio_fbgen_proxy_scripts.cpp)
    // Runs every script command over the bytes of `list`; `scripts` is taken
    // over and emptied; `action` is the verb of the failure message.
    static bool run_python_scripts(BV_LIST* list, std::vector<std::string>& scripts, const std::string& action);

private:
    template <class TAG>
    friend struct PGMIO_FBGEN_PROXY_PEER;

    // Frame-generator path steps (pgmio_fbgen_proxy.cpp).
    bool load_image();
    bool load_mirror_generator();
    // `refused` names the data field of the first setting that failed.
    bool apply_bit_settings(std::string& refused);
    void collect_frames();

    // Image-assembler path of initialize_generator and its two roads
    // (pgmio_fbgen_proxy_asm.cpp).
    bool initialize_bitasm();
    bool create_helper_bitstream();
    bool create_sof_bitstream();

    PGM_CHAIN_ELEMENT* m_element = nullptr;        // not owned
    FBGEN_IGEN* m_generator = nullptr;               // owned
    PGMIO_FBGEN_BIT_ACCESS* m_bit_access = nullptr;  // owned by the element once made
};

// Setters over the maps of BITASM_SOF_DEVICE_INFO (the lookups are
// pgmio_get_named_* of the chain element's header). A name must be 1 to 255
// characters; a present name is replaced only when `allow_duplication` is set
// (internal error otherwise); an absent name is inserted.
PGMIO_EXPORT void pgmio_set_named_bool(std::map<std::string, bool>& map, const std::string& name, bool value,
                                       bool allow_duplication);
PGMIO_EXPORT void pgmio_set_named_dword(std::map<std::string, uint32_t>& map, const std::string& name,
                                        uint32_t value, bool allow_duplication);
PGMIO_EXPORT void pgmio_set_named_enum(std::map<std::string, uint32_t>& map, const std::string& name,
                                       uint32_t value, bool allow_duplication);
// A copy of the named byte vector; `default_value` when the name is absent
// and `allow_missing` is set (internal error otherwise).
PGMIO_EXPORT std::vector<uint8_t> pgmio_get_named_bytes(const std::map<std::string, std::vector<uint8_t>>& map,
                                                        const std::string& name, bool* found, bool allow_missing,
                                                        const std::vector<uint8_t>& default_value);
