// PGM_CHAIN_ELEMENT: one device position of a programming chain.
//
// An element binds one device of the device database (ZOD_AVOICE, not owned)
// to everything the conversion and the output writers need to know about that
// position: the configuration image read from its programming file, the paths
// of the programming file and of every secondary file, the operation masks,
// keys and initialisation vectors, the security-tool and signing settings,
// the programming-control info, the sensitivity map and partial-
// reconfiguration masks, the flash children of a flash-programming element,
// the boundary-scan register and the option flags.
//
// Ownership: whoever creates an element deletes it; elements are never
// copied. The element owns its image, pre-merged image, masks, sensitivity
// map, programming-control info, partial-reconfiguration element, boundary-
// scan register, children, IV arrays, bit-vector lists, caches, frame-
// generator bit access, ISP clamp data and key sections, and releases them in
// its destructor. Setters that only store a pointer (set_pre_merged_bitfield,
// set_pr_mask, set_preservation_mask, set_sensitivity_map, set_bit_access,
// set_bv_list) take ownership of the new object and do not free the old one.
//
// Also here: the flash child record (PGM_CHILD_CHAIN_ELEMENT), the key-slot,
// security-option, helper, PUF and attestation enumerations, the security-
// tool and signing-tool records, and the named-value lookups over the maps of
// the image assembler's device information.
//
// Callers: brenna (constructor, file factory, get_device,
// get_user_display_name, destructor), the chain readers, conversion setup,
// conversion engine and the output writers inside vellum.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "imageasm/imageasm.h"
#include "pathkit/pathkit.h"
#include "pgm_bit_array.h"
#include "pgmio_compact_cert_export.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"
#include "pgmio_fuse_export.h"

class ZOD_AVOICE;
class PGMIO_BITFIELD;
class PGMIO_PR_MASK;
class PGMIO_REGION_MASK;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_PCF_INFO;
class PGMIO_BIT_VECTOR;
class PGMIO_FBGEN_BIT_ACCESS;
class PGM_JTAG_BSR;
struct HPS_IOCSR_INFO;
enum NPCF_OB_DATA_TYPE : uint32_t;
class PGMIO_FLASH_MAPPING;
class PGMIO_LOGICAL_ADDR_DATA;
enum PGMIO_FLASH_MAP_DATA_TYPE : int32_t;

// Key slots of an element.
enum PGM_AES_KEY_TYPE : int32_t {
    PGM_AES_KEY_1 = 0,
    PGM_AES_KEY_2 = 1,
    PGM_AES_KEY_1_CONFIRM = 2,
    PGM_AES_KEY_2_CONFIRM = 3,
};
inline constexpr int PGM_AES_KEY_TYPE_COUNT = 4;

// Options of the external security tool, one slot each.
enum PGM_HCRYPT_SECURITY_OPT_ENUM : int32_t {
    PGM_HCRYPT_NO_PR = 0,
    PGM_HCRYPT_NO_JTAG_KEY = 1,
    PGM_HCRYPT_NO_JTAG_EXT = 2,
    PGM_HCRYPT_EPOF_ONLY = 3,
    PGM_HCRYPT_NO_CONFIG = 4,
    PGM_HCRYPT_NO_JTAG = 5,
    PGM_HCRYPT_NO_HPS_JTAG = 6,
    PGM_HCRYPT_NO_OTP_KEY = 7,
    PGM_HCRYPT_NO_BATTERY_KEY = 8,
    PGM_HCRYPT_LOCK_BATTERY_KEY = 9,
    PGM_HCRYPT_SECURE = 10,
};

// Helper-image kinds.
enum PGM_HELPER_TYPE_ENUM : int32_t {
    PGM_HELPER_DEFAULT = 0,
    PGM_HELPER_QSPI = 1,
    PGM_HELPER_FUSE = 2,
    PGM_HELPER_SDMMC = 3,
    PGM_HELPER_PROVISION = 4,
    PGM_HELPER_DEBUG = 5,
};

// PUF kinds of a device.
enum ZOD_AVOICE_PUF_TYPE_ENUM : int32_t {
    ZOD_AVOICE_PUF_TYPE_NONE = 0,
    ZOD_AVOICE_PUF_TYPE_IID = 1,
    ZOD_AVOICE_PUF_TYPE_KOVAR = 2,
    ZOD_AVOICE_PUF_TYPE_UDS_IID = 3,
    ZOD_AVOICE_PUF_TYPE_UDS_KOVAR = 4,
};

// Where a PUF-wrapped key is stored.
enum ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM : int32_t {
    ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID = 0,
    ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_BBRAM = 1,
    ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_EFUSE = 2,
    ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_OFF_CHIP = 3,
};

// How a key is wrapped.
enum ZOD_AVOICE_PUF_WRAP_SELECTION_ENUM : int32_t {
    ZOD_AVOICE_PUF_WRAP_SELECTION_NONE = 0,
    ZOD_AVOICE_PUF_WRAP_SELECTION_WRAPPED = 1,
    ZOD_AVOICE_PUF_WRAP_SELECTION_IID_PUF = 2,
    ZOD_AVOICE_PUF_WRAP_SELECTION_UDS_IID_PUF = 3,
    ZOD_AVOICE_PUF_WRAP_SELECTION_MAX = 4,
};

// Attestation settings of an element: the flow and the certificate kinds
// requested (values are the attestation tools'; the element only stores them).
struct PGM_ATTESTATION_INFO {
    enum FLOW : int32_t {
        FLOW_NONE = 0,
    };
    enum CERT_TYPE : int32_t {
        CERT_TYPE_NONE = 0,
    };
};

// The eleven option values of the external security tool, indexed by
// PGM_HCRYPT_SECURITY_OPT_ENUM.
struct PGM_HCRYPT_SECURITY_OPTS {
    uint32_t no_pr = 0;
    uint32_t no_jtag_key = 0;
    uint32_t no_jtag_ext = 0;
    uint32_t epof_only = 0;
    uint32_t no_config = 0;
    uint32_t no_jtag = 0;
    uint32_t no_hps_jtag = 0;
    uint32_t no_otp_key = 0;
    uint32_t no_battery_key = 0;
    uint32_t lock_battery_key = 0;
    uint32_t secure = 2;
};

// Settings of the signing flow: two flags and four texts, copied field by
// field. Only the PEM path is read by the element.
struct PGM_SIGNING_TOOL_SETTINGS {
    bool enable_signing = true;
    bool sign_later = false;
    std::string pem_file;
    std::string text1;
    std::string text2;
    std::string text3;
};

// One column range of embedded or LUT RAM (first and last column).
struct ERAM_INFO {
    uint32_t start_col = 0;
    uint32_t end_col = 0;
};

// What the serial frame builder last put in an element's list 0: the
// inputs its core frames depend on, where they lie in the list and a digest
// of them. No configuration scheme changes a core frame (only the option
// frame and the postamble differ), so a build of the same element for
// another scheme takes over the core frames still found there as recorded
// instead of building them again (PGMIO_F2P::offer_earlier_frames).
struct PGMIO_CORE_FRAMES_RECORD {
    bool valid = false;
    const ZOD_AVOICE* device = nullptr;
    const PGMIO_BITFIELD* image = nullptr;
    const unsigned char* image_bytes = nullptr;
    uint64_t image_byte_size = 0;
    uint64_t builder_key = 0;  // digest of the builder's settings the core frames depend on
    uint64_t first = 0;        // list position of core frame 0
    uint64_t n_frames = 0;
    uint64_t digest = 0;       // of the core frames in list order: sizes, types, padding and bytes
    uint32_t crc_accumulator = 0;  // the CRAM CRC register after the core frames
};

// One flash device (page) behind a flash-programming element: its
// programming file and operation mask. Not copyable.
class PGMIO_EXPORT PGM_CHILD_CHAIN_ELEMENT {
public:
    PGM_CHILD_CHAIN_ELEMENT() = default;
    ~PGM_CHILD_CHAIN_ELEMENT() = default;

    FIO_PATH& get_path() { return m_path; }
    void set_path(const FIO_PATH& path) { m_path = path; }
    uint32_t get_operation_mask() const { return m_operation_mask; }
    void set_operation_mask(uint32_t mask) { m_operation_mask = mask; }

private:
    PGM_CHILD_CHAIN_ELEMENT(const PGM_CHILD_CHAIN_ELEMENT&) = delete;
    PGM_CHILD_CHAIN_ELEMENT& operator=(const PGM_CHILD_CHAIN_ELEMENT&) = delete;

    FIO_PATH m_path{""};
    uint32_t m_operation_mask = 0;
};

// Named-value lookups over the maps of BITASM_SOF_DEVICE_INFO. A name must be
// 1 to 255 characters (internal error otherwise). `found` (may be null) tells
// whether the name is present; an absent name gives `default_value` when
// `allow_missing` is set and is an internal error otherwise.
PGMIO_EXPORT bool pgmio_get_named_bool(const std::map<std::string, bool>& map, std::string name, bool* found,
                                       bool allow_missing, bool default_value);
PGMIO_EXPORT uint32_t pgmio_get_named_dword(const std::map<std::string, uint32_t>& map, std::string name,
                                            bool* found, bool allow_missing, uint32_t default_value);
PGMIO_EXPORT uint32_t pgmio_get_named_enum(const std::map<std::string, uint32_t>& map, std::string name,
                                           bool* found, bool allow_missing, uint32_t default_value);

inline constexpr uint32_t PGM_MAX_CHILDREN = 256;
inline constexpr uint32_t PGM_MAX_FUSE_PATHS = 5;
inline constexpr uint32_t MAX_BV_LIST_COUNT = 2;

class PGMIO_EXPORT PGM_CHAIN_ELEMENT {
public:
    // ---- section: construction, data and plain accessors (pgmio_chain_element.cpp)
    explicit PGM_CHAIN_ELEMENT(const ZOD_AVOICE* device = nullptr);
    ~PGM_CHAIN_ELEMENT();
    PGM_CHAIN_ELEMENT(const PGM_CHAIN_ELEMENT&) = delete;
    PGM_CHAIN_ELEMENT& operator=(const PGM_CHAIN_ELEMENT&) = delete;

    // Paths.
    FIO_PATH& get_path() { return m_path; }
    void set_path(const FIO_PATH& path) { m_path = path; }
    FIO_PATH& get_helper_path() { return m_helper_path; }
    void set_helper_path(const FIO_PATH& path) { m_helper_path = path; }
    PGM_HELPER_TYPE_ENUM get_helper_type() const { return m_helper_type; }
    void set_helper_type(PGM_HELPER_TYPE_ENUM type) { m_helper_type = type; }
    FIO_PATH& get_prpof() { return m_prpof_path; }
    void set_prpof(const FIO_PATH& path) { m_prpof_path = path; }
    FIO_PATH& get_smsf_path() { return m_smsf_path; }
    void set_smsf_path(const FIO_PATH& path) { m_smsf_path = path; }
    FIO_PATH& get_pr_base_sof_path() { return m_pr_base_sof_path; }
    void set_pr_base_sof_path(const FIO_PATH& path) { m_pr_base_sof_path = path; }
    FIO_PATH& get_hps_path() { return m_hps_path; }
    FIO_PATH& get_ips_path() { return m_ips_path; }
    void set_ips_path(const FIO_PATH& path) { m_ips_path = path; }
    FIO_PATH& get_ekp_path() { return m_ekp_path; }
    // Fuse file i, i below PGM_MAX_FUSE_PATHS (not checked).
    FIO_PATH& get_fuse_path(uint32_t i) { return m_fuse_paths[i]; }
    void set_fuse_path(const FIO_PATH& path, uint32_t i) { m_fuse_paths[i] = path; }
    FIO_PATH* get_hek_path() { return &m_hek_path; }
    const FIO_PATH* get_hek_path() const { return &m_hek_path; }
    void set_hek_path(const FIO_PATH& path) { m_hek_path = path; }
    FIO_PATH* get_hky_path() { return &m_hky_path; }
    void set_hky_path(const FIO_PATH& path) { m_hky_path = path; }
    FIO_PATH& get_password_path() { return m_password_path; }
    void set_password_path(const FIO_PATH& path) { m_password_path = path; }
    FIO_PATH get_hcrypt_hlk_path() const { return m_hcrypt_hlk_path; }
    void set_hcrypt_hlk_path(const FIO_PATH& path) { m_hcrypt_hlk_path = path; }
    FIO_PATH* get_gen_hcrypt_hlk_path() { return &m_gen_hcrypt_hlk_path; }
    void set_gen_hcrypt_hlk_path(const FIO_PATH& path) { m_gen_hcrypt_hlk_path = path; }
    FIO_PATH* get_kpf_path() { return &m_kpf_path; }
    void set_kpf_path(const FIO_PATH& path) { m_kpf_path = path; }
    FIO_PATH* get_keyf1_path() { return &m_keyf1_path; }
    void set_keyf1_path(const FIO_PATH& path) { m_keyf1_path = path; }
    FIO_PATH* get_keyf2_path() { return &m_keyf2_path; }
    void set_keyf2_path(const FIO_PATH& path) { m_keyf2_path = path; }
    std::string& get_key1_id() { return m_key1_id; }
    void set_key1_id(const std::string& id) { m_key1_id = id; }
    std::string& get_key2_id() { return m_key2_id; }
    void set_key2_id(const std::string& id) { m_key2_id = id; }

    // Masks and position.
    uint32_t get_operation_mask() const { return m_operation_mask; }
    void set_operation_mask(uint32_t mask) { m_operation_mask = mask; }
    uint32_t get_prpof_operation_mask() const { return m_prpof_operation_mask; }
    void set_prpof_operation_mask(uint32_t mask) { m_prpof_operation_mask = mask; }
    uint32_t get_fuse_operation_mask() const { return m_fuse_operation_mask; }
    void set_fuse_operation_mask(uint32_t mask) { m_fuse_operation_mask = mask; }
    int32_t get_position() const { return m_position; }
    void set_position(int32_t position) { m_position = position; }

    // Attached objects. The pointer setters here take ownership of the new
    // object and do not free the one they replace.
    const PGMIO_BITFIELD* get_bitfield() const { return m_bitfield; }
    // The image for the steps that edit it in place before a build (the
    // frame generator's data masks).
    PGMIO_BITFIELD* get_mutable_bitfield() { return m_bitfield; }
    PGMIO_BITFIELD* get_pre_merged_bitfield() const { return m_pre_merged_bitfield; }
    void set_pre_merged_bitfield(PGMIO_BITFIELD* image) { m_pre_merged_bitfield = image; }
    const PGMIO_PR_MASK* get_pr_mask() const { return m_pr_mask; }
    void set_pr_mask(PGMIO_PR_MASK* mask) { m_pr_mask = mask; }
    const PGMIO_REGION_MASK* get_preservation_mask() const { return m_preservation_mask; }
    void set_preservation_mask(PGMIO_REGION_MASK* mask) { m_preservation_mask = mask; }
    PGMIO_SENSITIVITY_MAP* get_sensitivity_map() const { return m_sensitivity_map; }
    void set_sensitivity_map(PGMIO_SENSITIVITY_MAP* map) { m_sensitivity_map = map; }
    PGM_CHAIN_ELEMENT* get_pr_element() const { return m_pr_element; }
    PGMIO_PCF_INFO* get_pcf_info() const { return m_pcf_info; }
    PGMIO_FBGEN_BIT_ACCESS* bit_access() const { return m_bit_access; }
    void set_bit_access(PGMIO_FBGEN_BIT_ACCESS* access) { m_bit_access = access; }
    PGM_BIT_ARRAY& pdata() { return m_pdata; }
    PGM_BIT_ARRAY& vdata() { return m_vdata; }
    PGM_BIT_ARRAY& edata() { return m_edata; }
    PGM_BIT_ARRAY& mask() { return m_mask; }
    int64_t* get_filetime() { return &m_filetime; }
    BITASM_SOF_DEVICE_INFO* get_bitasm_device_info() { return &m_bitasm_device_info; }
    PGMIO_FUSE* get_fuse_info() { return &m_fuse_info; }

    // Display names. The user display name is stored up to its first NUL.
    std::string get_user_display_name() const { return m_user_display_name; }
    void set_user_display_name(const std::string& name);
    std::string& get_device_full_name() { return m_device_full_name; }
    void set_device_full_name(const std::string& name) { m_device_full_name = name; }
    void set_child_user_display_name(std::string name, uint32_t index, bool flag);

    // Bitstream state.
    PGMIO_CONFIG_SCHEME get_bitstream_mode() const { return m_bitstream_mode; }
    void set_bitstream_mode(PGMIO_CONFIG_SCHEME mode) { m_bitstream_mode = mode; }
    // List 0 or 1; any other index is an internal error.
    std::deque<PGMIO_BIT_VECTOR*>* get_bv_list(uint8_t index) const;
    // Stores `list` as list 0 (the old list is not freed).
    void set_bv_list(std::deque<PGMIO_BIT_VECTOR*>* list) { m_bv_list[0] = list; }
    uint32_t get_bv_list_crc_value() const { return m_bv_list_crc_value; }
    void set_bv_list_crc_value(uint32_t crc) { m_bv_list_crc_value = crc; }
    // The serial frame builder's record of list 0's core frames (invalid
    // until it builds them; a new image drops it).
    const PGMIO_CORE_FRAMES_RECORD& get_core_frames_record() const { return m_core_frames_record; }
    void set_core_frames_record(const PGMIO_CORE_FRAMES_RECORD& record) { m_core_frames_record = record; }
    // Makes list `index` (0 or 1) a new empty list; an existing list is
    // cleared and released first.
    void init_bv_list(unsigned char index);
    // Destroys every bit vector of list `index` (0 or 1); with `release` the
    // list itself is freed and its pointer cleared, otherwise the empty list
    // stays. Nothing happens without a list.
    void clear_bv_list(unsigned char index, bool release);

    // Children and their option addresses (indexes below PGM_MAX_CHILDREN,
    // not checked).
    PGM_CHILD_CHAIN_ELEMENT* get_child(uint32_t i) const { return m_children[i]; }
    uint32_t get_n_children() const { return m_n_children; }
    void set_n_children(uint32_t n) { m_n_children = n; }
    uint32_t get_option_address(uint32_t i) const { return m_option_addresses[i]; }
    bool has_child_option_address(uint32_t i) const { return m_has_child_option_address[i]; }
    void set_has_child_option_address(uint32_t i, bool b) { m_has_child_option_address[i] = b; }

    // UFP, NAND reserved-block addresses, SPI clocks, SMH type.
    int32_t get_ufp_instance_id() const { return m_ufp_instance_id; }
    void set_ufp_instance_id(int32_t id) { m_ufp_instance_id = id; }
    uint32_t get_ufp_base_address() const { return m_ufp_base_address; }
    void set_ufp_base_address(uint32_t address) { m_ufp_base_address = address; }
    uint32_t get_ufp_csr_base_address() const { return m_ufp_csr_base_address; }
    void set_ufp_csr_base_address(uint32_t address) { m_ufp_csr_base_address = address; }
    void set_pgme_max_nrb_addr(uint32_t address) { m_pgme_max_nrb_addr = address; }
    void set_pgme_nrb_start_addr(uint32_t address) { m_pgme_nrb_start_addr = address; }
    void set_pgme_nrb_end_addr(uint32_t address) { m_pgme_nrb_end_addr = address; }
    bool get_ext_spi_clk() const { return m_ext_spi_clk; }
    void set_ext_spi_clk(bool on) { m_ext_spi_clk = on; }
    uint32_t get_fast_spi_clk() const { return m_fast_spi_clk; }
    void set_fast_spi_clk(uint32_t clk) { m_fast_spi_clk = clk; }
    int32_t get_smh_type() const { return m_smh_type; }
    void set_smh_type(int32_t type) { m_smh_type = type; }

    // ISP clamp data, keys and IVs.
    unsigned char* get_isp_clamp_bsr_data() const { return m_isp_clamp_bsr_data; }
    uint32_t get_isp_clamp_bsr_n_bytes() const { return m_isp_clamp_bsr_n_bytes; }
    uint32_t get_n_key_bits() const { return m_n_key_bits; }
    void set_n_key_bits(uint32_t n) { m_n_key_bits = n; }
    uint32_t get_n_keys() const { return m_n_keys; }
    void set_n_keys(uint32_t n) { m_n_keys = n; }
    uint32_t get_n_iv_bits() const { return m_n_iv_bits; }
    unsigned char* get_iv() const { return m_iv; }
    unsigned char* get_swizzled_iv() const { return m_swizzled_iv; }
    // The test switch that fixed the IV the element's bitstream was last
    // encrypted under (initialize_iv: the fixed-IV settings; the external
    // tool's run: its switch), or "" for a random IV. Every output written
    // from such a bitstream is told of with warning 290002.
    const std::string& get_fixed_iv_switch() const { return m_fixed_iv_switch; }
    void set_fixed_iv_switch(std::string name) { m_fixed_iv_switch = std::move(name); }

    // Texts.
    std::string get_fw_source() const { return m_fw_source; }
    void set_fw_source(std::string text);
    std::string get_ccert_file() const { return m_ccert_file; }
    void set_ccert_file(std::string text);
    std::string get_uid() const { return m_uid; }
    void set_uid(std::string text);
    std::string get_user_entropy() const { return m_user_entropy; }
    void set_user_entropy(std::string text);

    // Compact certificate, PUF, attestation, chip select.
    const PGM_COMPACT_CERT::INFO* get_compact_cert_info() const { return &m_compact_cert_info; }
    void set_compact_cert_info(PGM_COMPACT_CERT::INFO info);
    ZOD_AVOICE_PUF_TYPE_ENUM get_device_puf_type() const { return m_device_puf_type; }
    void set_device_puf_type(ZOD_AVOICE_PUF_TYPE_ENUM type) { m_device_puf_type = type; }
    bool get_puf_exam_from_flash() const { return m_puf_exam_from_flash; }
    void set_puf_exam_from_flash(bool on) { m_puf_exam_from_flash = on; }
    PGM_ATTESTATION_INFO::FLOW get_attestation_flow() const { return m_attestation_flow; }
    void set_attestation_flow(PGM_ATTESTATION_INFO::FLOW flow) { m_attestation_flow = flow; }
    // Appends `type` (duplicates kept, insertion order).
    void add_attestation_cert(PGM_ATTESTATION_INFO::CERT_TYPE type) { m_attestation_certs.push_back(type); }
    std::list<PGM_ATTESTATION_INFO::CERT_TYPE> get_attestation_certs() const { return m_attestation_certs; }
    bool is_run_attestation() const { return m_run_attestation; }
    void set_run_attestation(bool on) { m_run_attestation = on; }
    uint32_t get_chip_select() const { return m_chip_select; }
    void set_chip_select(uint32_t cs) { m_chip_select = cs; }
    bool is_use_chip_select() const { return m_use_chip_select; }
    void set_use_chip_select(bool on) { m_use_chip_select = on; }

    // Signing and security tool.
    PGM_SIGNING_TOOL_SETTINGS get_signing_tool() const { return m_signing_tool; }
    void set_signing_tool(PGM_SIGNING_TOOL_SETTINGS settings);
    PGM_HCRYPT_SECURITY_OPTS get_hcrypt_security_opts() const { return m_hcrypt_security_opts; }

    // Flag group 1.
    bool get_initiate_config() const { return m_initiate_config; }
    void set_initiate_config(bool b) { m_initiate_config = b; }
    bool get_back_ground_prog() const { return m_back_ground_prog; }
    void set_back_ground_prog(bool b) { m_back_ground_prog = b; }
    bool get_hps_data_encryption() const { return m_hps_data_encryption; }
    void set_hps_data_encryption(bool b) { m_hps_data_encryption = b; }
    bool get_add_header_to_hps_data() const { return m_add_header_to_hps_data; }
    void set_add_header_to_hps_data(bool b) { m_add_header_to_hps_data = b; }
    bool get_hcrypt_lockto() const { return m_hcrypt_lockto; }
    void set_hcrypt_lockto(bool b) { m_hcrypt_lockto = b; }
    bool get_gen_hcrypt_lockto() const { return m_gen_hcrypt_lockto; }
    void set_gen_hcrypt_lockto(bool b) { m_gen_hcrypt_lockto = b; }
    bool generate_key_prog_file() const { return m_generate_key_prog_file; }
    void set_generate_key_prog_file(bool b) { m_generate_key_prog_file = b; }
    bool use_config_io() const { return m_use_config_io_instruction; }
    void set_use_config_io_instruction(bool b) { m_use_config_io_instruction = b; }
    // Flag group 2.
    bool is_es_device() const { return m_es_device; }
    void set_es_device(bool b) { m_es_device = b; }
    bool is_es_pof() const { return m_es_pof; }
    void set_es_pof(bool b) { m_es_pof = b; }
    bool allow_confdone_ignore() const { return m_allow_confdone_ignore; }
    void set_allow_confdone_ignore(bool b) { m_allow_confdone_ignore = b; }
    bool get_sfl_ip_present() const { return m_sfl_ip_present; }
    void set_sfl_ip_present(bool b) { m_sfl_ip_present = b; }
    bool has_sfl_child() const { return m_has_sfl_child; }
    void set_has_sfl_child(bool b) { m_has_sfl_child = b; }
    bool get_pfl_ip_present() const { return m_pfl_ip_present; }
    void set_pfl_ip_present(bool b) { m_pfl_ip_present = b; }
    bool get_qpfl_ip_present() const { return m_qpfl_ip_present; }
    void set_qpfl_ip_present(bool b) { m_qpfl_ip_present = b; }
    bool get_npfl_ip_present() const { return m_npfl_ip_present; }
    void set_npfl_ip_present(bool b) { m_npfl_ip_present = b; }
    // Flag group 3.
    bool get_pr_ip_present() const { return m_pr_ip_present; }
    void set_pr_ip_present(bool b) { m_pr_ip_present = b; }
    bool get_pfl_use_crc_check() const { return m_pfl_use_crc_check; }
    void set_pfl_use_crc_check(bool b) { m_pfl_use_crc_check = b; }
    bool has_pfl_child() const { return m_has_pfl_child; }
    void set_has_pfl_child(bool b) { m_has_pfl_child = b; }
    bool has_qpfl_child() const { return m_has_qpfl_child; }
    void set_has_qpfl_child(bool b) { m_has_qpfl_child = b; }
    bool has_npfl_child() const { return m_has_npfl_child; }
    void set_has_npfl_child(bool b) { m_has_npfl_child = b; }
    bool has_ufp_child() const { return m_has_ufp_child; }
    void set_has_ufp_child(bool b) { m_has_ufp_child = b; }
    // Flag group 4.
    bool get_configure_volatile_security_key() const { return m_configure_volatile_security_key; }
    void set_configure_volatile_security_key(bool b) { m_configure_volatile_security_key = b; }
    bool get_cvp_pcie_enabled_flag() const { return m_cvp_pcie_enabled_flag; }
    bool get_use_unified_engine() const { return m_use_unified_engine; }
    void set_use_unified_engine(bool b) { m_use_unified_engine = b; }
    bool get_seu_recovery_enabled_flag() const { return m_seu_recovery_enabled_flag; }
    void set_seu_recovery_enabled_flag(bool b) { m_seu_recovery_enabled_flag = b; }
    bool get_use_gfpdb() const { return m_use_gfpdb; }
    void set_use_gfpdb(bool b) { m_use_gfpdb = b; }
    // Single flags.
    bool get_auto_search_file() const { return m_auto_search_file; }
    void set_auto_search_file(bool b) { m_auto_search_file = b; }
    bool get_skip_eram_if_necessary() const { return m_skip_eram_if_necessary; }
    void set_skip_eram_if_necessary(bool b) { m_skip_eram_if_necessary = b; }
    bool get_external_encrption() const { return m_external_encryption; }
    void set_external_encryption(bool b) { m_external_encryption = b; }
    bool get_prevent_bitstream_recreation() const { return m_prevent_bitstream_recreation; }
    void set_prevent_bitstream_recreation(bool b) { m_prevent_bitstream_recreation = b; }
    bool get_rsu_boot() const { return m_rsu_boot; }
    void set_rsu_boot(bool b) { m_rsu_boot = b; }
    // The image is an SDM-HPS image (its processor-system section comes
    // first); set by the frame-generator bridge, read by the engine's
    // CvP/HPS split.
    bool is_sdm_hps_image() const { return m_sdm_hps_image; }
    void set_sdm_hps_image(bool b) { m_sdm_hps_image = b; }
    bool get_finalize_encryption_later() const { return m_finalize_encryption_later; }
    void set_finalize_encryption_later(bool b) { m_finalize_encryption_later = b; }
    bool is_service_root_key() const { return m_service_root_key; }
    void set_service_root_key(bool b) { m_service_root_key = b; }
    bool is_sdos_test_mode() const { return m_sdos_test_mode; }
    void set_sdos_test_mode(bool b) { m_sdos_test_mode = b; }
    bool is_read_device_info() const { return m_read_device_info; }
    void set_read_device_info(bool b) { m_read_device_info = b; }
    bool is_program_pr_pubkey() const { return m_program_pr_pubkey; }
    void set_program_pr_pubkey(bool b) { m_program_pr_pubkey = b; }
    bool is_enable_late_prov() const { return m_enable_late_prov; }
    void set_enable_late_prov(bool b) { m_enable_late_prov = b; }
    bool is_flash_full_erase() const { return m_flash_full_erase; }
    void set_flash_full_erase(bool b) { m_flash_full_erase = b; }
    bool is_alias_l1_enabled() const { return m_alias_l1_enabled; }
    void set_alias_l1_enabled(bool b) { m_alias_l1_enabled = b; }
    bool is_good_marrowick() const { return m_good_marrowick; }
    // ---- end section: construction

    // ---- section: keys, initialisation vectors, security and signing (pgmio_chain_element_keys.cpp)
    // Key slots (PGM_AES_KEY_TYPE 0 to 3). Each key lives in a 4096-byte
    // section of its own, locked in memory and left out of core dumps; a
    // released section is overwritten with OS random bytes before it is
    // unmapped. The key geometry (key bits, key count, IV bits) follows the
    // device's user family. A key type outside 0 to 3 is an internal error
    // (get_key_string answers false instead).
    // Sets the geometry, releases the slot when in use, creates a cleared
    // section; false (slot empty) when no section can be had.
    bool init_key(PGM_AES_KEY_TYPE type);
    // Scrubs and releases the slot; an empty slot is left as it is.
    void delete_key(PGM_AES_KEY_TYPE type);
    // The slot's bytes; null when empty.
    unsigned char* get_key(PGM_AES_KEY_TYPE type) const;
    // Key 1 or 2 (types 0, 1) as lower-case hexadecimal text, the last byte
    // first when `reversed`; an empty slot gives "" and true; other types
    // false.
    bool get_key_string(PGM_AES_KEY_TYPE type, std::string& text, bool reversed);
    // Whether key 1 (type 0) or key 2 (type 1) equals its confirmation.
    bool check_confirm_key(PGM_AES_KEY_TYPE type);
    // Enters hexadecimal digit `index` (1 = most significant digit of the
    // last byte) of a key, creating the key first when needed. False, and
    // nothing changed, for a digit that is no hexadecimal character or an
    // index beyond the key (above 64 or above twice its byte count).
    bool set_key_char(PGM_AES_KEY_TYPE type, uint32_t index, unsigned char digit);
    // Creates the key and copies key-bits / 8 bytes of `key` into it.
    void set_key_for_pr(const unsigned char* key, PGM_AES_KEY_TYPE type);
    // Builds the initialisation vector (get_iv) for the element's device.
    void initialize_iv();
    // Whether the image carries both an imported initial and swizzled IV.
    bool import_iv();
    unsigned char* get_imported_init_iv();
    unsigned char* get_imported_swizzled_iv();
    // Stores imported IV data on the image (required); the image copies.
    void set_imported_iv_data(unsigned char* init_iv, unsigned char* swizzled_iv, uint32_t n_bits);
    // Keeps a copy of IV-bits / 8 bytes of `iv` (null clears).
    void set_swizzled_iv(unsigned char* iv);
    // Whether a key or an encryption-key (HEK) file is present.
    bool encrypt_bitstream() const;
    // One option of the external security tool; outside 0 to 10 gives 0
    // (the setter reports an internal error).
    uint32_t get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM opt) const;
    void set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM opt, uint32_t value);
    // The argument list of the signing script (one ";"-separated setting)
    // and the HKY path it uses: the element's own HKY file when file_name is
    // empty (remove_hky_file false), else the design's key chain, which the
    // frame-generator bridge writes to a temporary file (remove_hky_file
    // true: the caller deletes it). file_name is the file the messages name.
    // A false answer leaves no settings and no HKY path; quiet posts none of
    // the signing messages (the bridge's own refusal is always posted).
    bool get_signing_settings(std::vector<std::string>& settings, std::string& hky_path, std::string file_name,
                              bool& remove_hky_file, bool quiet);
    static ZOD_AVOICE_PUF_TYPE_ENUM convert_puf_type_to_enum(std::string name);
    static bool get_puf_storage_wrap_enums(PGM_COMPACT_CERT::SUBTYPE subtype,
                                           ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM& storage,
                                           ZOD_AVOICE_PUF_WRAP_SELECTION_ENUM& wrap);
    // Checksum of fuse file 0 by its extension (.hky, .fuse, .hek).
    uint32_t get_fuse_checksum();
    // Whether the programming file is a key-programming (EKP) file; a
    // Marrowick element counts only when `allow_marrowick`.
    bool is_ekp(bool allow_marrowick) const;
    // For a Marrowick element: sets *is_marrowick (when given) and answers
    // is_ekp(true); false for any other element.
    bool is_ekp_marrowick(bool* is_marrowick);

private:
    // Key bits, key count and IV bits from the device's user family and the
    // hps_data_encryption flag.
    void set_key_geometry();

public:
    // ---- end section: keys

    // ---- section: boundary-scan register and object-file output (pgmio_chain_element_bsr.cpp, pgmio_chain_element_output.cpp)
    // The boundary-scan register, built on first use from the device database
    // (pins and pads of the device's package) or from the device control
    // files; null without device or without boundary-scan data. The element
    // owns it; set_device and clear_jtag_bsr drop it.
    PGM_JTAG_BSR* get_jtag_bsr();
    // Applies the image's clamp vector to the register (internal error without
    // image). True when there is no register or every entry applied; a
    // malformed entry or an unknown pin gives false (cells set before stay
    // set); a clamp vector longer than the register or a default setting that
    // is not one character posts EPGMIO_BSR_INIT_ERROR and gives false.
    bool init_jtag_bsr();
    // Deletes the register; the incomplete-device-data warning stays posted.
    void clear_jtag_bsr();
    // The device's instruction bits; instruction 5 becomes 6 when the register
    // uses the ISP clamp and bit 0x40 of the operation mask is set.
    const PGM_BIT_ARRAY* instr(PGM_INSTR_NAME name) const;

    // Writes the image as a programmer object file ("pof"), or as an
    // indirect-JTAG file ("jic") when its secondary image is a serial-flash-
    // loader image; for the first flash device when `secondary`. An empty
    // path writes over the element's own file. With `with_clamp` the image's
    // clamp vector is rebuilt from the register first. True when written.
    bool write_pof(bool with_clamp, FIO_PATH path, bool secondary);
    // The device of flash `flash` (by its secondary image's device name); null
    // without image or secondary image.
    const ZOD_AVOICE* get_sec_device(unsigned flash) const;
    // "CFI_512MB" -> "NAND_512MB"; names without "CFI_" are returned as given.
    std::string convert_cfi_name_to_nand(std::string name) const;
    // Whether the element's device and design allow a separate HPS IOCSR
    // output; *hps_first (may be null) is set when the answer is yes. With
    // `report`, a no (and, with `require_hps_first`, a yes that is not HPS
    // first) posts EPGMIO_UNSUPPORTED_HPS_IOCSR or
    // EPGMIO_UNSUPPORTED_HPS_BITSTREAM.
    bool support_hps_iocsr(bool report, bool* hps_first, bool require_hps_first);
    // Stores `path` as the HPS IOCSR file path when support_hps_iocsr says
    // yes, else the empty path.
    void set_hps_iocsr_file(std::string path);
    // ---- end section: boundary-scan

    // ---- section: pin-state files and HPS IOCSR output (pgmio_pin_states.cpp, pgmio_chain_element_hps_iocsr.cpp)
    // Writes the register as a pin-state (".ips") file (internal error
    // without register); false after "Can't save or open file" when the file
    // cannot be written (an earlier file stays as it was).
    bool write_ips_file(const FIO_PATH& path);
    // Applies a pin-state file to the register (built on first use); true
    // when accepted or when the element has no register. A rejected file
    // posts its message and leaves the register unchanged.
    bool read_ips_file(const FIO_PATH& path);
    // Writes the HPS IOCSR output to the element's HPS IOCSR file path: the
    // peripheral bitstream (".periph.rbf") for an HPS-first design, else an
    // HPS IOCSR file (".hiof"). False without a path, without support, for a
    // path of the wrong kind or without frames (no message of its own); false
    // after "Can't generate HPS IOCSR file." when the image or the frames
    // cannot make the output, and after "Can't save or open file" when the
    // file cannot be written (an earlier file stays as it was).
    bool write_hps_iocsr_file();
    // Reads an HPS IOCSR file (extension ".hiof", any case) through
    // PGMIO_HPS_IOCSR_WRITER::pgmio_read_hiof_file; other paths post
    // "Can't save or open file".
    bool read_hps_iocsr_file(FIO_PATH path, std::vector<HPS_IOCSR_INFO*>** list, std::string* text,
                             uint32_t* value);
    // ---- end section: pin-state files and HPS IOCSR output

    // ---- section: creation, checksums, user codes and file information (pgmio_chain_element_create.cpp, pgmio_chain_element_info.cpp)
    // Fills `element` from a device and an image: the element keeps a deep
    // copy of the image (the caller keeps its own; a file built from the
    // copy is refused, as one built from the image, when an input file the
    // image was read from changed since the read), on-chip compression is
    // cleared where the device does not allow it, the boundary-scan register
    // is rebuilt from the image's clamp strings and the bitstream mode
    // becomes 25. Always true; a null element, device or image is an
    // internal error. `unused` is not read.
    static bool create_chain_element(PGM_CHAIN_ELEMENT* element, const ZOD_AVOICE* device,
                                     const PGMIO_BITFIELD* bitfield, bool unused);
    // Reads the element's programming file (get_path) through the
    // device-file reader and fills the element: device, image, masks,
    // display and full names, part flags, serial-flash-loader helper image,
    // bit-vector list 0 and, with `build_pcf_tree`, the programming-control
    // tree and user code. `reference_path` (may be null) is the chain
    // description file beside which a missing file is looked for; `scheme`
    // becomes the bitstream mode and is checked against the device. True
    // when the element was filled and every requested step succeeded; on a
    // failure before the image is attached nothing the reader handed out is
    // kept.
    static bool create_chain_element(PGM_CHAIN_ELEMENT* element, bool build_pcf_tree, FIO_PATH* reference_path,
                                     bool create_pgm_bitstream,
                                     PGMIO_CONFIG_SCHEME scheme = static_cast<PGMIO_CONFIG_SCHEME>(0),
                                     bool missing_as_partial = false, bool reader_messages_as_warnings = false,
                                     bool rbf_info_flag = false);

    // The EKP words of a Marrowick element: moves five 32-bit words of the
    // key-programming file `path` of the element's die into its image and
    // remembers the path (get_ekp_path). Without a suitable file (or with an
    // empty path) the element's own words are restored from its programming
    // file, the EKP path is emptied and the answer is false. No device is an
    // internal error; no image or a non-Marrowick image answers false
    // without change.
    bool set_ekp_path(const FIO_PATH& path);

    // Checksum of the programming file by its kind (JAM family: the image's
    // JAM checksum; JIC: the secondary image's; object-file-flow devices:
    // the named value "crc"); 0 without a path. `flag` is passed to the
    // image's checksum computation.
    uint32_t get_checksum(bool flag) const;
    // The image's checksum whatever the file kind ("crc" for object-file-flow
    // devices); no device is an internal error.
    uint32_t get_sfl_image_checksum(bool flag) const;
    // The JTAG user code of the image (or the named value "jtag_user_code"
    // for object-file-flow devices); 0 without a path.
    uint32_t get_usercode();
    // Lets the image derive and store its JTAG user code from its data for
    // the element's device (nothing without path, image or device).
    void get_usercode_from_pof();
    // File CRC, creator and comment of the programming file: from the image,
    // or read once from the file (when there is no image or device, or for
    // object-file-flow devices) and kept.
    uint16_t get_file_crc();
    std::string get_file_creator();
    std::string get_file_comment();
    // The device the element was built for (null before creation).
    const ZOD_AVOICE* get_device() const;

    // Calls whose work belongs to the bit-vector, helper-image, control-tree
    // and integrity components; they forward to the binding of
    // h/pgmio_chain_element_seam.h.
    bool generate_bv_list(bool create_pgm_bitstream);
    static void get_helper_filename(const ZOD_AVOICE* device, FIO_PATH* path, bool is_pfl, bool* as_flag,
                                    PGM_HELPER_TYPE_ENUM type);
    bool create_pcf_tree(bool from_device);
    bool check_mk_integrity(bool fallback);

private:
    static bool generate_sdm_helper_bitfield(const ZOD_AVOICE* device, FIO_PATH helper_path,
                                             PGMIO_BITFIELD** image);
    // Fills the file-information cache from the file; shared by the three
    // file-information getters.
    void load_file_info();

public:
    // ---- end section: creation

    // ---- section: image classification, family rules and settings (pgmio_chain_element_rules.cpp, pgmio_chain_element_settings.cpp)
    // Image classification (pgmio_chain_element_rules.cpp). File kinds come
    // from the programming file's extension.
    // A Marrowick element programmed from a programmer object file (with
    // `require_pof`; without it any non-SRAM, non-key-programming Marrowick
    // element).
    bool is_marrowick(bool require_pof);
    // A Marrowick element made from an SRAM object or serial-flash-loader
    // image; `is_mk` (may be null) becomes true for every Marrowick device.
    bool is_sram_marrowick(bool* is_mk);
    // Whether the 4-byte feature id suits the device's Marrowick variant;
    // with `report` a mismatch posts error 16353.
    bool check_mk_fid(const unsigned char* fid, bool report);
    // Letters and CRC-16 of a 16-byte ICB block.
    bool check_icb_backup_integrity(const unsigned char* block);
    // The internal-flash block of the ICB backup selected by the image's
    // CFM_ADD and dual-image option bits, its byte address, the dual-image
    // flag and the scheme (each out-pointer may be null);
    // PGM_FLASH_BLOCK_INVALID without Marrowick image or when the option bits
    // lie outside the image.
    PGM_FLASH_BLOCK_TYPE get_icb_backup_block(uint32_t* address, bool* dual, PGMIO_CONFIG_SCHEME* scheme);
    bool is_rbf() const;
    bool is_sfl() const;
    // Throws std::out_of_range for a flash index beyond the secondary images.
    bool is_pfl() const;
    bool is_support_sdos() const;
    bool is_support_vab() const;
    bool is_device_provision_bitstream() const;
    bool is_advanced_family() const;
    // Olvan programmer object files: the JTAG-disable bit near the image end.
    bool is_jtag_disabled();
    bool bitstream_compression_allowed();
    bool has_pr_regions_vertically_overlapped();
    // Per-family treatments switched by developer settings.
    bool ormandves_special_treat(uint32_t treatment);
    bool ov_wv_special_treat(uint32_t treatment);
    // Whether the helper-image grammar is keyed by POF id and JTAG id; `asc`
    // tells whether active serial is supported.
    static bool is_pofid_jtagid_based_sfl_grammar(const ZOD_AVOICE* device, bool& asc);

    // Settings (pgmio_chain_element_settings.cpp). Setters that need an
    // image report the internal error "m_bitfield != 0" without one.
    // Takes ownership; deletes a different previous image; derives the JTAG
    // user code for the device and rebuilds the boundary-scan register from
    // the image's clamp vector.
    void set_bitfield(PGMIO_BITFIELD* image);
    // Stores the device, takes its name as display name and drops the
    // boundary-scan register.
    void set_device(const ZOD_AVOICE* device);
    void set_hps_path(const FIO_PATH& path) { m_hps_path = path; }
    // Take ownership and delete the previous object.
    void set_pcf_info(PGMIO_PCF_INFO* info);
    void set_pr_element(PGM_CHAIN_ELEMENT* element);
    // Keeps an owned copy of the n bytes.
    void set_isp_clamp_bsr_data(unsigned char* data, uint32_t n);
    // Validates and records the option area of a flash child: 0 accepted,
    // 1 invalid or outside the secondary image, 2 conflict with the NAND
    // reserved block.
    int set_child_option_address(int slot, uint32_t offset, bool check, uint32_t flash);
    void set_flash_index(uint32_t index);
    void set_multiple_flash_true();
    void set_number_of_flash_device(uint32_t count);
    // Names the current secondary image (creating an empty one for a single
    // flash); false for a name the device index does not know.
    bool set_sec_device_name(std::string name);
    // Names the last secondary image; false for an unknown name or none.
    bool set_last_sec_device_name(std::string name);
    void set_sfl(bool on);
    void set_security(uint16_t security);
    void set_compress_bitstream(bool on);
    void set_decompress_pr_bitstream(bool on);
    void set_decrypt_pr_bitstream(bool on);
    // The three counters ignore 0.
    void set_cram_non_d4_frame_size(uint32_t size);
    void set_pr_read_count(uint32_t count);
    void set_pr_write_count(uint32_t count);
    void set_cram_pr_fail_to_write_last_frame(bool on);
    uint32_t get_cram_non_d4_frame_size() const { return m_cram_non_d4_frame_size; }
    uint32_t get_pr_read_count() const { return m_pr_read_count; }
    bool get_cram_pr_fail_to_write_last_frame() const { return m_cram_pr_fail_to_write_last_frame; }
    // Configuration-via-PCIe and partial-reconfiguration images, and the
    // CvP flag that follows the first; defined with the programming-control
    // tree and frame-generator code, not part of this library yet.
    bool is_cvp_pcie_image(bool check_hps) const;
    bool is_pr_image() const;
    bool set_cvp_pcie_enabled_flag(bool on);
    bool supports_pfl() const;
    bool supports_sfl() const;
    // Serial-flash-loader support of a device: its record's flag, else the
    // setting its record names; false without a device. The element's
    // supports_sfl and the configuration-device checks of the conversion
    // setup (for the flash-loader device) both ask this.
    static bool device_supports_sfl(const ZOD_AVOICE* device);
    bool supports_ekp() const;
    bool supports_hlk() const;
    // The "pgm_olvan_pof_compatible" setting, for OLVANV and RENDLE devices.
    bool unobscure_olvan_pof_compatible_ini() const;
    // ---- end section: rules

    // ---- section: children, flash pages and element flash mapping (pgmio_chain_element_children.cpp, pgmio_chain_element_flash_map.cpp)
    // Flash devices of the image: a single-flash image has one secondary
    // image, a multiple-flash image a list of them in flash order. Answers
    // 0 / false without image.
    uint32_t get_number_of_flash_device() const;
    uint32_t get_flash_index() const;
    bool is_multiple_flash() const;
    // Pages (all block types) of one flash device's mapping; 0 for a
    // single-flash image and for a flash without mapping.
    uint32_t get_n_children_in_one_flash(uint32_t flash) const;
    // Children (all block types) before flash device `flash`; for flash 0
    // the position of the first CFI-family page among flash 0's main pages,
    // or 0 when there is none.
    uint32_t get_n_page_before_flash_index(uint32_t flash) const;
    // The flash device that holds a child (all block types); the last flash
    // for a child past every flash; 0 for a single-flash image.
    uint32_t get_actual_flash_page_index(uint32_t child) const;
    // Sets the image's flash index to 0 and answers the position of the
    // first CFI-family page among the main pages, or 0xFFFFFFFF.
    uint32_t find_cfi_device_page();

    // Children by block selector (0-7: one block type, any other value: all
    // blocks). Multiple-flash images count the flash devices in order; a
    // flash without secondary image or mapping counts 0. Defaults without
    // image or mapping: 0, data type 1, locked.
    uint32_t get_n_children(uint32_t block) const;
    uint32_t get_child_bitstream_size(uint32_t index, uint32_t block) const;
    uint64_t get_child_qword_bitstream_size(uint32_t index, uint32_t block) const;
    uint32_t get_child_start_addr(uint32_t index, uint32_t block) const;
    PGMIO_FLASH_MAP_DATA_TYPE get_child_flash_map_type(uint32_t index, uint32_t block) const;
    bool is_child_locked(uint32_t index) const;
    // Block-mask forms: bit n selects block type n; a mask whose low byte is
    // 0, or of 255 or more, selects all blocks. An index at or past the
    // selected children is the internal error "total_child == DWORD(-1)".
    uint32_t get_blocks_n_children(uint32_t mask) const;
    uint32_t get_blocks_child_start_addr(uint32_t index, uint32_t mask) const;
    uint32_t get_blocks_child_bitstream_size(uint32_t index, uint32_t mask) const;

    // Child records. A child's slot is its index in a single-flash image,
    // and 16 x flash + its index within the flash in a multiple-flash image.
    // Slots of 256 or more, and indexes of 16 or more within one flash, have
    // no record: getters give nothing (path unchanged, mask 0), setters
    // change nothing. Nothing either without image, mapping, or for an index
    // past the children (all blocks).
    void get_child_filename(uint32_t index, FIO_PATH& out) const;
    uint32_t get_child_operation_mask(uint32_t index) const;
    void set_child_filename(uint32_t index, FIO_PATH& path);
    void set_child_operation_mask(uint32_t mask, uint32_t index);
    // Stores `mask` in child slot `slot` when the image's secondary list has
    // a last entry and `index` is a valid child index.
    void set_last_child_operation_mask(uint32_t mask, uint32_t index, uint32_t slot);
    // The name shown for a child: its page name (a CFI-family page of a
    // single-flash image shows the first secondary device's name), with the
    // QSPI / NAND and "Mb"/"Gb" unit rewriting.
    std::string get_child_user_display_name(uint32_t index) const;
    // The checksum shown for a child (JAM files: the JAM checksum; flash
    // loaders: the secondary or image checksum); 0 without a child path.
    uint32_t get_child_checksum(uint32_t index, bool flag, bool secondary) const;
    // Whether the children are a parallel-flash-loader POF or a
    // serial-flash-loader JIC.
    bool has_pfl_pof_child() const;
    bool has_sfl_jic_child() const;
    // Reads the child programming file at `path` and makes its flash
    // contents the secondary image of flash `flash`; records the path as the
    // child's file and sets the loader flags from the file's part name.
    // False (element unchanged) when the file cannot be read or holds no
    // usable flash contents (EPGMIO_CANT_LOAD_CHILD_FILE).
    bool load_child_data(FIO_PATH& path, bool keep_secondary, uint32_t flash);
    // "CFI_512MB" -> "QSPI_512Mb"; names without "CFI_" are returned as given.
    std::string convert_cfi_name_to_qspi(std::string name) const;

    // Element flash mapping. Rebuilds the mapping of a parallel-flash-loader
    // image from the page table in its flash data's option area; false
    // (nothing changed, message posted) for an unknown flash device or an
    // option area outside the data.
    bool merge_cfi_bitfield();
    // Merges the element image's current mapping into a copy of `other`'s
    // (or of `mapping`) and gives the result to the secondary image of
    // `flash` (multiple-flash) or to the single one. `other` is not changed.
    void merge_flash_mapping(const PGMIO_BITFIELD* other, uint32_t flash);
    void merge_flash_mapping_cdf(const PGMIO_BITFIELD* other, PGMIO_FLASH_MAPPING* mapping, uint32_t flash);
    // Makes the image's secondary image anew from `data` with the size and
    // device name flash `flash` has (or `n_bits`); with two or more blocks
    // the new mapping's main pages become those blocks (taken over).
    bool init_sec_bitfield(unsigned char* data, uint32_t flash);
    bool init_sec_bitfield(unsigned char* data, uint64_t n_bits, std::vector<PGMIO_LOGICAL_ADDR_DATA*>* blocks,
                           uint32_t flash);
    // Appends a new zero-filled block (name, key, n_bits) to `list`; the
    // caller owns it.
    static void add_logical_addr_data_to_list(std::vector<PGMIO_LOGICAL_ADDR_DATA*>* list, std::string name,
                                              uint64_t key, uint64_t n_bits);
    // One more flash device in the image (nothing without image).
    void add_one_flash_device();

private:
    bool create_flash_map_from_bitfield();
    // The Marrowick integrity check behind check_mk_integrity.
    friend bool pgmio_seam_production_check_mk_integrity(PGM_CHAIN_ELEMENT* element, bool fallback);

public:
    // ---- end section: children

    // ---- section: helper images, bit-vector lists and flash child devices (pgmio_chain_element_helpers.cpp, pgmio_chain_element_bv_list.cpp, pgmio_chain_element_flash_child.cpp)
    // Helper images. get_helper_filename and generate_sdm_helper_bitfield
    // are declared with creation; their work is done here.
    // "QSPI", "FUSE", "SDMMC", "PROVISION" or "DEBUG" for helper types 1 to
    // 5; any other type is an internal error.
    std::string get_helper_type_name() const;
    // With a helper path set, destroys the element's image; then clears the
    // helper path.
    void delete_helper_image();
    // The speed-mode image of a device in the helper folder:
    // "<pcf>_<pofid>_<idcode>_<pkg><pins>_pof_speedmode.sof", else the form
    // without package and pins. `path` receives the chosen full path; true
    // when that file exists.
    static bool get_pof_speedmode_image(const ZOD_AVOICE* device, std::string& path);

    // Bit-vector lists (index 0 or 1; any other index is an internal error).
    // Appends deep copies of list `index` to `out` (which owns them), in list
    // order or in reverse; `skip_header` leaves out the first vector of a
    // header-skipping family (WENDRALII, FERROW_ARM, VINTRY); `drop_last`
    // leaves out the copy of the list's last vector. A missing list is an
    // internal error.
    void copy_bv_list(std::deque<PGMIO_BIT_VECTOR*>& out, bool drop_last, bool skip_header,
                      unsigned char index) const;
    void copy_reverse_bv_list(std::deque<PGMIO_BIT_VECTOR*>& out, bool drop_last, bool skip_header,
                              unsigned char index) const;
    // Moves the vectors of list `index` to the end of `out` (which then owns
    // them) in reverse order, as copy_reverse_bv_list without header or last
    // vector left out would copy them, and leaves the list empty: a later
    // bitstream of the element is built again. For a caller that knows no
    // later step reads the element's frames.
    void take_reverse_bv_list(std::deque<PGMIO_BIT_VECTOR*>& out, unsigned char index);
    // Sum of the bit counts of list `index` (64-bit); 0 without list.
    // `skip_header` counts for list 0 only.
    uint64_t get_bitstream_size(bool skip_header, unsigned char index) const;
    void dump_bv_list(unsigned char index) const;
    // The image's on-chip compression, decompression and decryption during
    // partial reconfiguration bits; no image is an internal error.
    bool compress_bitstream() const;
    bool decompress_pr_bitstream() const;
    bool decrypt_pr_bitstream() const;
    // Destroys the partial-reconfiguration companion element, if any.
    void delete_pr_element();

    // Flash child devices. Names are looked up upper-cased in the device
    // index; every name (and count) is checked before anything changes: an
    // unknown name, or one without programming-control records, posts
    // EPGMIO_UNSUPPORTED_DEVICE and leaves the element unchanged (the
    // single-name bool form stays silent and answers true, as it always
    // does for a name it does not know).
    bool setup_cfi_child_device(std::string* name, uint32_t mask, bool add_page);
    void setup_cfi_child_device(std::string name, FIO_PATH& path);
    void setup_cfi_child_device(std::string name, FIO_PATH& path, uint32_t page);
    bool setup_cfi_child_devices(std::string* name, uint32_t mask, uint32_t n);
    bool setup_cfi_child_devices(std::vector<std::string> names, uint32_t mask, uint32_t n);
    bool setup_child_device(std::string* name, uint32_t mask, bool from_flash_db);
    // The element (without a source path) takes the helper image read from
    // `path` as its image; true when it has one and list 0 was rebuilt.
    bool setup_helper_image(FIO_PATH path);
    // A fuse-only element (a device, no programming file, no image yet)
    // takes its device's fuse helper image as its image. A device without
    // one posts EPGMIO_UNSUPPORTED_DEVICE with its name (`part_name` when
    // the element has no device); false then, or when the image cannot be
    // set up (its reader has posted why). Shared by the chain-description
    // reader and the key- or fuse-file road of brenna.
    bool setup_fuse_helper_image(const std::string& part_name = std::string());

private:
    // The helper-image and flash-child steps shared by the setup members.
    bool read_helper_and_base_image(bool& helper_adopted);
    friend bool pgmio_seam_production_generate_sdm_helper_bitfield(const ZOD_AVOICE* device,
                                                                    const FIO_PATH& helper_path,
                                                                    PGMIO_BITFIELD** image);
    friend bool pgmio_seam_production_generate_bv_list(PGM_CHAIN_ELEMENT* element, bool create_pgm_bitstream);

public:
    // ---- end section: helpers

    // ---- section: programming-control tree and option bits (pgmio_chain_element_options.cpp)
    // Values derived from the device, the image and bit-vector list 0 are
    // computed on first request and cached for the element's life. Calls
    // that need the conversion engine go through the element's seam
    // (h/pgmio_chain_element_seam.h).
    // Reads option `option` of the image's option register into `buf`
    // (n_bytes bytes, value bit i at bit i % 8 of byte i / 8); *n_bits gets
    // the option's width. Frame-generator devices read through their
    // frame-generator option layout. A bit beyond the option register reads
    // as false (no answer).
    bool get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM option, char* buf, uint32_t n_bytes,
                                   uint32_t* n_bits) const;
    // The frame-generator option field `option`, its entries concatenated;
    // bits beyond the option register are not gathered.
    bool get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE option, char* buf, uint32_t n_bytes,
                                         uint32_t* n_bits) const;
    // Rewrites one field of the first frame-generator option frame of list
    // 0; on success posts warning 16392 with the option's name and the value.
    bool modify_option_bit(NPCF_OB_DATA_TYPE option, const unsigned char* data, uint32_t n_bytes,
                           uint32_t& n_bits);
    uint32_t get_edcrc_delay();
    uint32_t get_edcrc_div();
    uint32_t get_minimum_emr_interval();
    uint32_t get_pr_load_count();
    // Forgets the values above that were read from list 0's frames (EDCRC
    // delay and divisor, minimum EMR interval, PR load count, internal
    // scrubbing), so the next request reads them again. Called when those
    // frames change under the element: a new bit-access record replaces
    // them, or option 66 is rewritten. The PR write and read counts, frame
    // size and last-frame flag are not touched: the frame generator's
    // feedback stores them (pgmio_chain_element_settings.cpp).
    void reset_option_caches();
    // The cached value (or the one set_pr_write_count stored); otherwise the
    // sum of the engine's six partial-reconfiguration option values for
    // advanced-family devices outside the frame-generator flow.
    uint32_t get_pr_write_count();
    // Column ranges of embedded RAM (memory type 1) and LUT RAM (type 3),
    // sorted by first column; the element keeps the arrays.
    ERAM_INFO* get_eram_info(uint32_t& count);
    ERAM_INFO* get_lutram_info(uint32_t& count);
    bool internal_scrubbing_enable();
    // Whether core frame `index` (among the frames of kinds 3 and 4 of list
    // 0) is a D4 frame.
    bool get_d4_info(uint32_t index);
    uint32_t get_iocsr_size() const;
    // The image's IOCSR bits in reverse order in a new[] buffer the caller
    // frees; null without list 0, image or IOCSR bits.
    unsigned char* get_flipped_iocsr_data() const;
    // NAND reserved-block values of the mapping of secondary image `index`
    // (or the image's own): first = NAND start, second = NAND size, result
    // = NAND flag; (0xFFFFFFFF, 0, false) without that record.
    bool get_nrb_info(uint32_t& first, uint32_t& second, uint32_t index) const;
    // Cascaded active-serial flash: the base device and the cascade count of
    // a child name "<base>*2" or "<base>*3"; the child device itself and 1
    // for a plain name. A name that does not fit (another suffix, a stray
    // "*", an unknown base device, a bit count that does not match) posts
    // EPGMIO_UNSUPPORTED_DEVICE and answers null with count 0.
    const ZOD_AVOICE* get_asc_dev_info(uint32_t& count);
    uint32_t get_asc_mode_info() const;
    // Scheme 0 for every programming mode.
    static PGMIO_CONFIG_SCHEME get_bitstream_mode(int32_t programming_mode);

private:
    friend bool pgmio_seam_production_create_pcf_tree(PGM_CHAIN_ELEMENT* element, bool from_device);
    ERAM_INFO* ram_ranges(uint32_t& count, bool lutram);

public:
    // ---- end section: programming-control tree

private:
    // ---- section: data members (core owner only; every field has an initializer)
    // Core and attached objects.
    const ZOD_AVOICE* m_device = nullptr;  // not owned
    uint32_t m_operation_mask = 0;
    uint32_t m_prpof_operation_mask = 0;
    uint32_t m_fuse_operation_mask = 0;
    int32_t m_position = 0;
    PGMIO_BITFIELD* m_bitfield = nullptr;             // owned
    PGMIO_BITFIELD* m_pre_merged_bitfield = nullptr;  // owned
    PGMIO_PR_MASK* m_pr_mask = nullptr;               // owned
    PGMIO_REGION_MASK* m_preservation_mask = nullptr;  // owned
    PGMIO_SENSITIVITY_MAP* m_sensitivity_map = nullptr;  // owned
    FIO_PATH m_path{""};
    FIO_PATH m_helper_path{""};
    FIO_PATH m_prpof_path{""};
    FIO_PATH m_smsf_path{""};
    FIO_PATH m_pr_base_sof_path{};
    PGM_CHAIN_ELEMENT* m_pr_element = nullptr;  // owned
    FIO_PATH m_hps_path{};
    int64_t m_filetime = 0;
    PGM_BIT_ARRAY m_pdata{};
    PGM_BIT_ARRAY m_vdata{};
    PGM_BIT_ARRAY m_edata{};
    PGM_BIT_ARRAY m_mask{};
    PGMIO_PCF_INFO* m_pcf_info = nullptr;  // owned; created by the constructor
    std::string m_user_display_name{};
    std::string m_device_full_name{};
    PGM_JTAG_BSR* m_jtag_bsr = nullptr;  // owned; built on first use
    FIO_PATH m_ips_path{""};
    FIO_PATH m_ekp_path{""};
    FIO_PATH m_fuse_paths[PGM_MAX_FUSE_PATHS] = {FIO_PATH(""), FIO_PATH(""), FIO_PATH(""), FIO_PATH(""),
                                                 FIO_PATH("")};
    FIO_PATH m_hek_path{""};
    FIO_PATH m_hky_path{""};
    FIO_PATH m_password_path{""};
    PGM_CHILD_CHAIN_ELEMENT** m_children = nullptr;  // owned table of PGM_MAX_CHILDREN

    // Keys and initialisation vectors.
    uint32_t m_n_key_bits = 0;
    uint32_t m_n_keys = 0;
    unsigned char* m_keys[PGM_AES_KEY_TYPE_COUNT] = {};  // views of the key sections
    unsigned char* m_iv = nullptr;                       // owned (array)
    unsigned char* m_swizzled_iv = nullptr;              // owned (array)
    uint32_t m_n_iv_bits = 0;
    std::string m_fixed_iv_switch{};
    FIO_PATH m_gen_hcrypt_hlk_path{};
    FIO_PATH m_hcrypt_hlk_path{};
    FIO_PATH m_kpf_path{};
    FIO_PATH m_keyf1_path{};
    FIO_PATH m_keyf2_path{};
    std::string m_key1_id{};
    std::string m_key2_id{};

    // Bitstream state and option flags.
    std::deque<PGMIO_BIT_VECTOR*>* m_bv_list[MAX_BV_LIST_COUNT] = {};  // owned with their vectors
    uint32_t m_bv_list_crc_value = 0xFFFFFFFFu;
    PGMIO_CORE_FRAMES_RECORD m_core_frames_record{};
    PGMIO_CONFIG_SCHEME m_bitstream_mode = PGMIO_CS_ILLEGAL;  // no scheme yet
    // Flag group 1.
    bool m_initiate_config : 1 = false;
    bool m_back_ground_prog : 1 = false;
    bool m_hps_data_encryption : 1 = false;
    bool m_add_header_to_hps_data : 1 = false;
    bool m_hcrypt_lockto : 1 = false;
    bool m_gen_hcrypt_lockto : 1 = false;
    bool m_generate_key_prog_file : 1 = false;
    bool m_use_config_io_instruction : 1 = false;
    // Flag group 2.
    bool m_es_device : 1 = false;
    bool m_es_pof : 1 = true;
    bool m_allow_confdone_ignore : 1 = true;
    bool m_sfl_ip_present : 1 = false;
    bool m_has_sfl_child : 1 = false;
    bool m_pfl_ip_present : 1 = false;
    bool m_qpfl_ip_present : 1 = false;
    bool m_npfl_ip_present : 1 = false;
    // Flag group 3.
    bool m_pr_ip_present : 1 = false;
    bool m_pfl_use_crc_check : 1 = false;
    bool m_has_pfl_child : 1 = false;
    bool m_has_qpfl_child : 1 = false;
    bool m_has_npfl_child : 1 = false;
    bool m_has_ufp_child : 1 = false;
    int32_t m_ufp_instance_id = 0;
    uint32_t m_ufp_base_address = 0;
    uint32_t m_ufp_csr_base_address = 0;
    // Flag group 4.
    bool m_configure_volatile_security_key : 1 = true;
    bool m_incomplete_device_data_warned : 1 = false;  // boundary-scan warning posted once
    bool m_cvp_pcie_enabled_flag : 1 = false;
    bool m_use_unified_engine : 1 = false;
    bool m_seu_recovery_enabled_flag : 1 = false;
    bool m_use_gfpdb : 1 = false;
    uint32_t m_n_children = 0;
    uint32_t m_option_addresses[PGM_MAX_CHILDREN] = {};
    bool m_has_child_option_address[PGM_MAX_CHILDREN] = {};
    uint32_t m_pgme_max_nrb_addr = 0xFFFFFFFFu;
    uint32_t m_pgme_nrb_start_addr = 0xFFFFFFFFu;
    uint32_t m_pgme_nrb_end_addr = 0xFFFFFFFFu;
    void* m_key_handles[PGM_AES_KEY_TYPE_COUNT] = {};  // key-memory sections; null = empty slot
    uint32_t m_pr_load_count = 0;                        // 0 = not yet computed
    uint32_t m_pr_write_count = 0;
    uint32_t m_pr_read_count = 0;
    uint32_t m_cram_non_d4_frame_size = 0;
    uint32_t m_n_eram = 0;
    uint32_t m_n_lutram = 0;
    bool m_cram_pr_fail_to_write_last_frame = false;
    int32_t m_smh_type = -1;
    ERAM_INFO* m_eram_info = nullptr;    // owned cache (array)
    ERAM_INFO* m_lutram_info = nullptr;  // owned cache (array)
    int32_t m_d4_info_state = -1;   // -1 = not yet read
    uint32_t* m_d4_info = nullptr;  // owned (array)
    // Caches of values read from list 0 (0, 0xFFFFFFFF or _done false =
    // not yet read); reset_option_caches forgets them.
    uint32_t m_edcrc_divisor = 0;
    uint32_t m_edcrc_delay = 0xFFFFFFFFu;
    uint32_t m_min_emr_interval = 0;
    bool m_internal_scrubbing = false;
    bool m_internal_scrubbing_done = false;
    FIO_PATH m_hps_iocsr_file{""};
    bool m_auto_search_file = false;
    bool m_ext_spi_clk = false;
    uint32_t m_fast_spi_clk = 0;
    bool m_good_marrowick = false;
    PGMIO_FBGEN_BIT_ACCESS* m_bit_access = nullptr;  // owned
    bool m_skip_eram_if_necessary = true;
    bool m_external_encryption = false;
    PGM_HCRYPT_SECURITY_OPTS m_hcrypt_security_opts{};
    PGM_SIGNING_TOOL_SETTINGS m_signing_tool{};
    bool m_prevent_bitstream_recreation = false;
    unsigned char* m_isp_clamp_bsr_data = nullptr;  // owned (array)
    uint32_t m_isp_clamp_bsr_n_bytes = 0;

    // Image-assembler data, file information and provisioning.
    BITASM_SOF_DEVICE_INFO m_bitasm_device_info{};
    std::string m_fw_source{};
    bool m_file_info_loaded = false;
    uint16_t m_file_crc = 0;
    std::string m_file_comment{};
    std::string m_file_creator{};
    std::string m_ccert_file{};
    std::string m_uid{};
    PGMIO_FUSE m_fuse_info{};
    PGM_HELPER_TYPE_ENUM m_helper_type = PGM_HELPER_DEFAULT;
    bool m_rsu_boot = false;
    bool m_finalize_encryption_later = false;
    bool m_puf_exam_from_flash = false;
    ZOD_AVOICE_PUF_TYPE_ENUM m_device_puf_type = ZOD_AVOICE_PUF_TYPE_NONE;
    PGM_COMPACT_CERT::INFO m_compact_cert_info{};
    bool m_run_attestation = false;
    PGM_ATTESTATION_INFO::FLOW m_attestation_flow = PGM_ATTESTATION_INFO::FLOW_NONE;
    std::list<PGM_ATTESTATION_INFO::CERT_TYPE> m_attestation_certs{};
    bool m_service_root_key = false;
    std::string m_user_entropy{};
    bool m_sdos_test_mode = false;
    bool m_read_device_info = false;
    bool m_program_pr_pubkey = false;
    bool m_enable_late_prov = false;
    bool m_flash_full_erase = false;
    uint32_t m_chip_select = 0;
    bool m_use_chip_select = false;
    bool m_alias_l1_enabled = false;
    bool m_sdm_hps_image = false;
    // ---- end section: data members
};
