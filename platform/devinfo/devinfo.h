// devinfo: programming-device information and the device-name grammar of the
// device database (stand-in).
//
// ZODAVO_DEV_INFO_MANAGER answers the device-information record of a die
// (get_db_by_device) or of a family (get_db_by_family). Each call returns a
// new ZODAVO_DEVICE_INFO that the caller owns and deletes, or null when the
// database has no record. A die's record is its family's record with the
// die's own values over it (the builder merges them); the record of the
// GENERIC family (74) is the one every device made at run time carries.
//
// ZODAVO_DEVICE_GRAMMAR_MGR turns a text into the package name or the
// programming (device) name of the part or package it names, from the same
// data (see the members).
//
// Both answer from the device database's compiled table,
// <gen_get_device_db_fullpath()>/platform/devicedb.json, read on first use
// and kept for the process (devicedb/devicedb_tables.h; tests reload it after
// pointing VELLUM_DEVICEDB at a fixture folder). A missing or unreadable table
// is an empty database. Tests can also replace the family rows alone
// (ZODAVO_DEV_INFO_TEST_TABLE).
//
// Family and die values are those of DEV_FAMILY_ENUM and DEV_DEVICE_ENUM
// (declared with their names in vellum's pgmio_enums.h; passed here by
// number). Callers: the device index (records of its devices), the
// programming-control queries (a family's default configuration device) and
// every reader of ZOD_AVOICE::get_info.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum DEV_FAMILY_ENUM : int32_t;
enum DEV_DEVICE_ENUM : int32_t;

// The fields of a device-information record after `family`, in record order:
// X(kind, name) with kind BOOL (bool), U8 (uint8_t), I32 (int32_t), U32
// (uint32_t) or TEXT (std::string). The device-database sources key a record's values by these
// names (docs/devicedb.md); every field defaults to false / 0 / empty.
#define ZODAVO_DEVICE_INFO_FIELDS(X)           \
    X(TEXT, cfg_dev)                           \
    X(BOOL, f2p_is_family_default)             \
    X(BOOL, use_sdm)                           \
    X(BOOL, skip_pof_bitstream_conversion)     \
    X(BOOL, skip_cfg_device_conversion)        \
    X(BOOL, support_legacy_f2p)                \
    X(BOOL, support_ba_flow)                   \
    X(BOOL, support_asc)                       \
    X(TEXT, support_asc_ini)                   \
    X(BOOL, advanced_family)                   \
    X(BOOL, support_vab)                       \
    X(BOOL, support_sdos)                      \
    X(BOOL, support_dvq)                       \
    X(BOOL, as_cb_hold_time_issue)             \
    X(I32, cmp_fbgen_start_block)              \
    X(I32, cmp_fbgen_end_block)                \
    X(I32, cmp_end_padding_alignement)         \
    X(BOOL, cmp_end_pad_with_one)              \
    X(U32, cvp_post_iocsr_padding_cbws)        \
    X(U32, hps_post_iocsr_padding_cbws)        \
    X(U32, cvp_pre_core_padding_cbws)          \
    X(U32, cvp_pre_cmp_core_padding_cbws)      \
    X(U32, cvp_pre_enc_core_padding_cbws)      \
    X(I32, fbgen_cvp_core_start_block)         \
    X(I32, fbgen_hps_core_start_block)         \
    X(BOOL, support_ru_cvp)                    \
    X(BOOL, support_ru_hps)                    \
    X(U32, supported_max_cascaded_asc_count)   \
    X(BOOL, burst_read_across_dies)            \
    X(BOOL, ufm_data_only)                     \
    X(U32, ekp_support)                        \
    X(I32, default_config_scheme)              \
    X(BOOL, aes_supported)                     \
    X(BOOL, support_multi_page_update)         \
    X(U32, required_asc_density_mbit)          \
    X(BOOL, no_lcv2_configuration)             \
    X(BOOL, need_partial_frame)                \
    X(BOOL, no_galloch_configuration)          \
    X(BOOL, galloch_pad_column)                \
    X(U8, galloch_fpp_number)                  \
    X(BOOL, has_option_bit_layout)             \
    X(BOOL, fbgen_option_bits_in_block)        \
    X(BOOL, fbgen_prepared_sections)           \
    X(BOOL, use_firmware_slot)                 \
    X(U8, as_dummy_clock_small)                \
    X(U8, as_dummy_clock_large)                \
    X(U8, asx4_dummy_clock_small)              \
    X(U8, asx4_dummy_clock_large)              \
    X(U32, cmf_flash_block_size)               \
    X(U8, read_pad_second_read)                \
    X(U8, read_pad_front_padding)              \
    X(U8, read_pad_rule_b)                     \
    X(U8, read_pad_rule_b_blocked)             \
    X(U32, read_pad_second_read_byte_addr)     \
    X(U32, read_pad_scheme7_extra_bytes)       \
    X(U32, read_pad_scheme13_extra_bytes)      \
    X(U8, read_pad_rule_b_first_read_small)    \
    X(U8, read_pad_rule_b_first_read_large)    \
    X(U8, read_pad_rule_b_scheme13_base_small) \
    X(U8, read_pad_rule_b_scheme13_base_large) \
    X(U32, ekp_status_reg_length)              \
    X(BOOL, pre_config_wait)                   \
    X(BOOL, config_io)                         \
    X(U32, config_io_wait_tck)                 \
    X(U32, config_wait_10us)                   \
    X(U32, startup_wait_us)                    \
    X(U32, fuse_bit_count)                     \
    X(U32, fuse_bit_position)                  \
    X(U32, key_bit_count)                      \
    X(U32, iv_bit_count)                       \
    X(I32, key_family)                         \
    X(U32, flash_word_width)                   \
    X(U8, signing_generation)                  \
    X(U32, uni_engine_pad_bits)                \
    X(BOOL, support_fault_injection)

#define ZODAVO_DEVICE_INFO_KIND_BOOL bool
#define ZODAVO_DEVICE_INFO_KIND_U8 uint8_t
#define ZODAVO_DEVICE_INFO_KIND_I32 int32_t
#define ZODAVO_DEVICE_INFO_KIND_U32 uint32_t
#define ZODAVO_DEVICE_INFO_KIND_TEXT std::string
#define ZODAVO_DEVICE_INFO_DECLARE_FIELD(kind, name) ZODAVO_DEVICE_INFO_KIND_##kind name{};

// The device information of one family or die.
//   cfg_dev                  the family's default configuration-device name
//                            (at most 16 characters; empty: none)
//   f2p_is_family_default    the conversion engine (not the outside
//                            bitstream engine) is the family's default flow
//   use_sdm                  the device has a secure device manager
//   support_ba_flow          object files are read through the image assembler
//   skip_cfg_device_conversion  a frame-generator device whose compiled
//                            images get no configuration-device conversion
//                            from the output dispatch
//   ufm_data_only            the user flash holds data only: no user-flash
//                            secondary image is made for it
//   support_asc, support_asc_ini
//                            serial-flash-loader support, and the name of the
//                            setting that switches it on (empty: none)
//   supported_max_cascaded_asc_count, burst_read_across_dies
//                            what the active-serial mapping may use
//   ekp_support              non-zero: key-programming (EKP) files are
//                            supported (chain element, supports_ekp)
//   default_config_scheme    the device's default configuration scheme
//                            (PGMIO_CONFIG_SCHEME by number; absent or -1:
//                            none, counted as 0)
//   aes_supported            the device accepts AES-encrypted bitstreams
//   The roles the configuration-device checks of the conversion setup read
//   from a chain element's device:
//   support_multi_page_update  the device supports several pages and remote
//                            or local update (active serial)
//   required_asc_density_mbit  the smallest serial flash, in Mbit, the device
//                            needs (active serial; 0: none)
//   no_lcv2_configuration    the legacy serial configuration device cannot
//                            configure it
//   need_partial_frame       it needs partial frames (the file options'
//                            allow_partial_frame, legacy serial)
//   no_galloch_configuration an enhanced configuration device cannot
//                            configure it
//   galloch_pad_column       it marks its column: the column's bit is set in
//                            the page's padding mask (enhanced)
//   galloch_fpp_number       above 1, compression with encryption is refused
//                            in fast passive parallel (enhanced)
//   The roles the conversion engine reads:
//   has_option_bit_layout    the device has an option-bit layout: an older-family
//                            device with the program-length count (option 52),
//                            or a generator device whose option bits lie in a
//                            generator block; the program-length count is
//                            written only then
//   fbgen_option_bits_in_block  a generator device keeps its option bits in a
//                            generator block (block type 33 of its family
//                            control file), whose layout the frame builder loads
//   fbgen_prepared_sections  the generator prepares the periphery and core
//                            sections itself (CvP and HPS splits)
//   use_firmware_slot        the device uses the setup's firmware (CMF) page
//                            slot under Active Serial and Active Serial x4
//   as_dummy_clock_small, as_dummy_clock_large, asx4_dummy_clock_small,
//   asx4_dummy_clock_large   the dummy clock cycles a serial flash needs
//                            before this device's data, for Active Serial and
//                            Active Serial x4, with a flash below and at or
//                            above 256 Mbit (programming-image writer: the
//                            container options word and the map report)
//   cmf_flash_block_size     the firmware (CMF) flash block size in bytes of
//                            an SDM device (0: none); firmware image
//                            assembly and the page writer's firmware phase
//   read_pad_*               the read padding a serial flash needs before
//                            this device's data (EPROM bit slicing): the
//                            second-read, front-padding and rule-B switches
//                            and the rule-B blocker, the second-read byte
//                            address, the extra bytes of schemes 7 and 13,
//                            the rule-B first-read bits and scheme-13 base
//                            for a small and a large flash
//   The roles key programming, SRAM configuration and signing read:
//   ekp_status_reg_length    the length in bits of the status register the
//                            key-programming vectors read back
//   pre_config_wait          a long wait before configuration starts
//                            (key-programming vectors, SRAM configuration)
//   config_io, config_io_wait_tck
//                            the device takes a CONFIG_IO instruction before
//                            SRAM configuration, and the TCK cycles to wait
//                            before it (0: none)
//   config_wait_10us         the settle time of the configuration
//                            instruction, in units of 10 us
//   startup_wait_us          the settle time of the start-up instruction, in us
//   fuse_bit_count, fuse_bit_position
//                            the length of a key-programming file's fuse-data
//                            array and the one bit set in it
//   key_bit_count, iv_bit_count
//                            the AES key's width in bits (0: no encryption)
//                            and each initialisation vector's
//   key_family               the key-programming procedure family
//                            (DEV_FAMILY_ENUM by number)
//   flash_word_width         the internal flash's data width in bits that key
//                            programming writes (64 or 128 where used)
//   signing_generation       non-zero: selects the signing script of the
//                            device's generation and allows the provisioning
//                            flow without JTAG
//   uni_engine_pad_bits      the one-bits the JTAG engine places before the
//                            device's configuration bitstream (a multiple of
//                            8; 0: none)
//   support_fault_injection  the device has a fault-injection database
//                            (programmer/<pcf>.fid, docs/fid.md)
//   the others               conversion details read by the writers by name
struct ZODAVO_DEVICE_INFO {
    DEV_FAMILY_ENUM family{};
    ZODAVO_DEVICE_INFO_FIELDS(ZODAVO_DEVICE_INFO_DECLARE_FIELD)
    // The die the record was asked for; 0 for a family record.
    DEV_DEVICE_ENUM die{};
};

// The name the family-table interface has always used for the record.
using ZODAVO_DEV_INFO = ZODAVO_DEVICE_INFO;

class ZODAVO_DEV_INFO_MANAGER {
public:
    // The two arguments select the manager's sources in the suite (callers
    // pass false, 0); the stand-in has one table and ignores them.
    ZODAVO_DEV_INFO_MANAGER(bool load_all, int options);
    ~ZODAVO_DEV_INFO_MANAGER() = default;
    ZODAVO_DEV_INFO_MANAGER(const ZODAVO_DEV_INFO_MANAGER&) = delete;
    ZODAVO_DEV_INFO_MANAGER& operator=(const ZODAVO_DEV_INFO_MANAGER&) = delete;

    // A new copy of the die's record (caller owns it), or null when the
    // database has no such die.
    ZODAVO_DEVICE_INFO* get_db_by_device(DEV_DEVICE_ENUM die) const;
    // A new copy of the family's record (caller owns it), or null when the
    // family table has no row for it. With several rows of one family the
    // first answers.
    ZODAVO_DEVICE_INFO* get_db_by_family(DEV_FAMILY_ENUM family) const;

    // ---- Test API -----------------------------------------------------------
    // The family rows of the compiled table, in table order.
    static std::vector<ZODAVO_DEVICE_INFO> default_family_table();
    // Replaces the family rows (dies keep answering from the compiled table)
    // until reset_family_table.
    static void set_family_table(std::vector<ZODAVO_DEVICE_INFO> rows);
    // The family rows in force.
    static std::vector<ZODAVO_DEVICE_INFO> family_table();
    // Back to the compiled table's family rows.
    static void reset_family_table();
};

// Replaces the family rows for as long as it lives, then puts back what was
// in force before (tests).
class ZODAVO_DEV_INFO_TEST_TABLE {
public:
    explicit ZODAVO_DEV_INFO_TEST_TABLE(std::vector<ZODAVO_DEVICE_INFO> rows);
    ~ZODAVO_DEV_INFO_TEST_TABLE();
    ZODAVO_DEV_INFO_TEST_TABLE(const ZODAVO_DEV_INFO_TEST_TABLE&) = delete;
    ZODAVO_DEV_INFO_TEST_TABLE& operator=(const ZODAVO_DEV_INFO_TEST_TABLE&) = delete;

private:
    std::optional<std::vector<ZODAVO_DEVICE_INFO>> m_previous;
};

// The device-name grammar. Names of parts and packages are compared ignoring
// case.
class ZODAVO_DEVICE_GRAMMAR_MGR {
public:
    // The package name of the part that `text` names; any other text comes
    // back upper-cased. The flag is accepted for the suite's signature and
    // ignored.
    static std::string get_package_name(const std::string& text, bool flag);
    // The programming (device) name of the part that `text` names, or of the
    // part whose package name `text` is; any other text comes back
    // upper-cased. The flags are accepted and ignored.
    static std::string get_pgm_name(const std::string& text, bool flag1, bool flag2);
};

// Ordering-part-number (OPN) information of parts, for the image assembler's
// helper designs. The data are the parts' "opn_enum" and "opn_hash" of the
// device database (docs/devicedb.md).
class ZODAVO_MGR {
public:
    // "No OPN enumeration" and "no OPN hash".
    static constexpr uint32_t NO_OPN_ENUM = 0xFFFFFFFFu;
    static constexpr uint64_t NO_OPN_HASH = ~uint64_t(0);
    // The full (part) name of a device: the first part in table order that
    // is programmed as `device_name` (ignoring case); `device_name` itself
    // when no part is.
    static std::string get_possible_full_name(const std::string& device_name);
    // The OPN enumeration of the part `full_name` names (ignoring case), or
    // NO_OPN_ENUM.
    static uint32_t get_opn_enum(const std::string& full_name);
    // The 64-bit OPN hash of the part `full_name` names, or NO_OPN_HASH.
    static uint64_t get_opn_hash(const std::string& full_name);
};
