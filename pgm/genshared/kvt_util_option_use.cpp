// genshared: the options a road carries out (see kvt_util_option_use.h).
// Each road family has its table of rows: the option, the facts it needs
// to act, what happens where one of them does not hold, why, and the value
// that asks for nothing. A fact is read from the design's device record,
// the output's road or the rest of the request; the rows are the only
// place that says where an option acts, and the check, `brenna -l` and
// docs/brenna.md all read them.
#include "genshared/kvt_util_option_use.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "basekit/no_cancel.h"
#include "devinfo/devinfo.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_file_assistant.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_tree.h"
#include "imageasm/imageasm.h"
#include "pathkit/fio_extension.h"
#include "pgmio_device_export.h"
#include "pgmio_device_option_export.h"
#include "pgmio_device_scheme_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "progshared/progshared.h"
#include "progshared/progshared_xml.h"

using kvt_tree::output_file_name;
using kvt_tree::read_switch;

namespace {

// ------------------------------------------------------------------ facts

// What decides whether an option acts. Device facts come from the design's
// device record, road facts from the output and its input, request facts
// from the other options of the request.
enum FACT : uint64_t {
    // Device facts.
    // The external security tool encrypts the bitstream (the families whose
    // encryption the tool does); it alone takes the security options, the
    // lock-to file and the key's volatility.
    k_security_tool = 1ull << 0,
    // The family has a signing flow (the chain element's signing script).
    k_signing_flow = 1ull << 1,
    // The generator prepares periphery and core sections, whose encryption
    // is finalised (or put off) on the road.
    k_finalizes = 1ull << 2,
    // The firmware page's road encrypts with a .hek file and its passphrase.
    k_firmware_slot = 1ull << 3,
    // A secure device manager: a firmware descriptor leads the bitstream.
    k_sdm = 1ull << 4,
    // The device's option bits hold the decryption-during-PR bit (148) and
    // the decompression-during-PR bit (149).
    k_pr_decryption_bit = 1ull << 5,
    k_pr_decompression_bit = 1ull << 6,
    // The image assembler builds the bitstream; it alone makes the
    // remote-update boot and SEU-recovery bitstreams.
    k_image_assembler = 1ull << 7,
    // The device has an AES key to decrypt a bitstream with (the record's
    // AES support and key bits), and one that needs an initialisation
    // vector keeps it in the bitstream: what an encrypted bitstream needs.
    k_aes_key = 1ull << 33,
    k_keeps_iv = 1ull << 34,
    k_device_facts = ((1ull << 8) - 1) | k_aes_key | k_keeps_iv,
    // (Road facts from bit 8; request facts from bit 24; the device facts
    // added later from bit 33.)

    // Road facts.
    // The input is an SRAM object file: the road builds the bitstream. From
    // a programmer object or indirect-JTAG file it takes the image as it is.
    k_sof_input = 1ull << 8,
    // The raw output phase writes the output (a raw binary, tabular text,
    // hexadecimal output or raw programming data of an SRAM object file).
    k_raw_phase = 1ull << 9,
    // Raw programming data of the SRAM image are written (the output or a
    // raw binary's secondary .rpd): the upgrade image and the pointer
    // update of a secure device manager's image.
    k_sof_rpd = 1ull << 10,
    // The output holds addresses: hexadecimal records, a .pof or a .jic.
    k_addressed = 1ull << 11,
    // The output is a hexadecimal record file.
    k_hex_records = 1ull << 12,
    // Raw programming data are written: the output or a secondary .rpd.
    k_rpd_written = 1ull << 13,
    // The output is placed in a configuration device (.pof, .jic).
    k_flash_output = 1ull << 14,
    // A .pof or .jic written with its memory map or raw programming data,
    // which show a partition's reserve.
    k_layout_listed = 1ull << 15,
    // The configuration device's layout has boot records.
    k_boot_records = 1ull << 16,
    // A .pof of a device with on-die configuration flash (family 73).
    k_on_die_pof = 1ull << 17,
    // A .pof of an enhanced configuration device (family 70), whose data
    // the road compresses on request.
    k_compressing_pof = 1ull << 18,
    // The output holds addresses or its design main-image pointers: what
    // relative and absolute addresses could be about.
    k_relative_place = 1ull << 19,
    // The firmware phase lays out a .pof or .jic: a device whose road uses
    // the firmware slot, written for active serial. It signs the image and
    // writes the firmware descriptor's PUF and file-system pairs.
    k_firmware_phase = 1ull << 20,
    // A step signs the image: the raw output phase or the firmware phase.
    k_signing_step = 1ull << 21,
    // A firmware descriptor's pairs are written: raw programming data of a
    // .sof or the firmware phase.
    k_descriptor_pairs = 1ull << 22,
    // The configuration scheme shapes what is written: a .pof or .jic, an
    // encrypted bitstream, or a device whose frame generator writes the
    // scheme into its option bits.
    k_scheme_matters = 1ull << 23,
    // The output is a .jic (its flash is loaded through a device).
    k_jic = 1ull << 30,
    // No fault-injection file is written beside the output.
    k_no_fault_injection = 1ull << 32,

    // Request facts.
    k_encryption_on = 1ull << 24,
    k_rsu_upgrade_on = 1ull << 25,
    k_app_image_given = 1ull << 26,
    // No upgrade image and no application image: the pointer update of
    // the design's own image runs.
    k_own_pointers = 1ull << 27,
    k_file_system_size_given = 1ull << 28,
    k_service_root_key_on = 1ull << 29,
    // No application image, or one of the design's own device.
    k_app_image_fits = 1ull << 31,
    // No upgrade image, or one whose application image follows the design
    // (option "app_image" with "app_image_only" off): its firmware
    // descriptors are the nested images that take the PUF and file-system
    // pairs; the factory firmware's descriptor has no room for them.
    k_app_behind_design = 1ull << 35,
    // No application image, or one whose every firmware descriptor has room
    // for the pairs, and that has one.
    k_app_image_descriptor = 1ull << 36,

    // Set for no device and no road: the road family never reads it.
    k_never = 1ull << 63,
};

// Where a fact holds, as the help text and the documentation say it.
struct FACT_TEXT {
    FACT fact;
    const char* where;
};

const FACT_TEXT k_fact_texts[] = {
    {k_security_tool, "a bitstream the external security tool encrypts (families 15, 51)"},
    {k_signing_flow, "a device with a signing flow (families 23, 28, 49)"},
    {k_finalizes, "a device whose generator prepares periphery and core sections"},
    {k_firmware_slot, "a device whose road encrypts with a .hek file"},
    {k_sdm, "a device with a secure device manager"},
    {k_pr_decryption_bit, "a device whose option bits hold the decryption-during-PR bit"},
    {k_pr_decompression_bit, "a device whose option bits hold the decompression-during-PR bit"},
    {k_image_assembler, "a device whose bitstream the image assembler builds"},
    {k_aes_key, "a device with an AES key"},
    {k_keeps_iv, "a device that keeps the initialisation vector in its bitstream"},
    {k_sof_input, "an SRAM object file (.sof) input"},
    {k_raw_phase, "a raw binary, tabular text, hexadecimal output or raw programming data of a .sof"},
    {k_sof_rpd, "raw programming data of a .sof (the output, or a .rbf's secondary .rpd)"},
    {k_addressed, "an output with addresses (.hexout, .pof, .jic)"},
    {k_hex_records, "a hexadecimal output (.hexout)"},
    {k_rpd_written, "raw programming data written (an .rpd output or secondary file)"},
    {k_flash_output, "a .pof or .jic"},
    {k_layout_listed, "a .pof or .jic written with a memory map (.map) or raw programming data (.rpd)"},
    {k_boot_records, "a configuration device whose layout has boot records"},
    {k_on_die_pof, "a .pof of a device with on-die configuration flash (family 73)"},
    {k_compressing_pof, "a .pof of an enhanced configuration device (family 70)"},
    {k_relative_place, "an output with addresses or a device with a secure device manager"},
    {k_firmware_phase, "a .pof or .jic of a device whose road uses the firmware slot, written for active serial"},
    {k_signing_step, "a raw output or a .pof or .jic the firmware phase lays out"},
    {k_descriptor_pairs, "raw programming data of a .sof or a .pof or .jic the firmware phase lays out"},
    {k_scheme_matters,
     "a .pof or .jic, option \"encryption\" on, or a device whose option bits the road builds (they record an "
     "active scheme)"},
    {k_encryption_on, "option \"encryption\" on"},
    {k_rsu_upgrade_on, "option \"rsu_upgrade\" on"},
    {k_app_image_given, "option \"app_image\""},
    {k_own_pointers, "no upgrade or application image (options \"rsu_upgrade\", \"app_image\", \"app_image_only\")"},
    {k_file_system_size_given, "option \"file_system_size\""},
    {k_service_root_key_on, "option \"provision_service_root_key\" on"},
    {k_jic, "a .jic"},
    {k_no_fault_injection, "no fault-injection file (.fif) beside it"},
    {k_app_image_fits, "an application image of the design's own device"},
    {k_app_behind_design,
     "no upgrade image, or one whose application image follows the design (options \"rsu_upgrade\" and "
     "\"app_image\", \"app_image_only\" off)"},
    {k_app_image_descriptor,
     "no application image, or one that holds firmware descriptors with room for the pairs (an SRAM object file, "
     "or a raw binary with descriptor blocks)"},
};

// ------------------------------------------------------------------- rows

enum class VERDICT { REFUSED, NO_EFFECT };

// The configuration schemes that take the bitstream as it is.
const char* const k_passive_schemes = "PASSIVE_SERIAL,FPP_X8,FPP_X16,FPP_X32";

}  // namespace

struct KVT_OPTION_USE {
    int parameter;
    uint64_t needs;   // every fact named must hold for the option to act
    VERDICT verdict;  // where one does not
    const char* why;  // after "... is not carried out[ for device X]: "
    // The values the row is about, separated by commas; null for every
    // value.
    const char* values = nullptr;
};

namespace {

using USE = KVT_OPTION_USE;
constexpr VERDICT R = VERDICT::REFUSED;
constexpr VERDICT N = VERDICT::NO_EFFECT;

const char* const k_image_as_is =
    "the output takes the image of the programming file as it is, and this option acts only where the image is "
    "built from an SRAM object file";
const char* const k_no_security_tool =
    "its bitstream is not encrypted by the external security tool, which alone takes this option";
const char* const k_tool_needs_encryption =
    "the external security tool runs only for an encrypted bitstream, and option \"encryption\" is not on";
const char* const k_no_signing_flow = "its family has no signing flow";
const char* const k_no_signing_step =
    "only the raw output phase and the firmware phase of a .pof or .jic written for active serial sign, and "
    "neither writes this output";
const char* const k_no_assembler_input =
    "the image assembler of this build makes the bitstream's firmware and certificate sections itself and reads no "
    "such file";
const char* const k_first_key_only = "the bitstream is encrypted with the first key (options \"key_file1\", \"key1\") "
                                     "only; no road reads a second key";
const char* const k_no_descriptor_pairs =
    "the firmware descriptor's pairs are written into raw programming data of an SRAM object file and into a .pof "
    "or .jic that the firmware phase lays out (a device whose road uses the firmware slot, written for active "
    "serial) only";
const char* const k_upgrade_puf_pair =
    "in an upgrade image the PUF pair goes into the firmware descriptor of an application image that follows the "
    "design (option \"app_image\", with \"app_image_only\" off); without one it would go into the factory "
    "firmware's descriptor alone, which in this build holds no place for it";
const char* const k_upgrade_file_system_pair =
    "in an upgrade image the file-system pair goes into the firmware descriptor of an application image that "
    "follows the design (option \"app_image\", with \"app_image_only\" off) alone, and this upgrade image has none";
const char* const k_app_image_without_descriptor =
    "in an upgrade image the pair goes into the firmware descriptors of the application image, and this application "
    "image holds none with room for it (a raw binary without descriptor blocks holds none)";
const char* const k_no_upgrade =
    "an upgrade image is made only where raw programming data of an SRAM object file of a device with a secure "
    "device manager are written: an .rpd output, or a .rbf with its secondary .rpd (both files then hold the "
    "upgrade image)";
const char* const k_upgrade_off =
    "the application image goes into an upgrade image, and option \"rsu_upgrade\" is not on";
const char* const k_config_device_only =
    "it names the configuration device of a .pof or .jic; every other output takes the design's device from its "
    "input file";

// The options of the families whose encryption is the external security
// tool's: each needs the family and encryption on.
#define KVT_SECURITY_TOOL_ROWS(PARAMETER)                              \
    {PARAMETER, k_sof_input, R, k_image_as_is},                        \
        {PARAMETER, k_security_tool, R, k_no_security_tool},           \
        {PARAMETER, k_encryption_on, R, k_tool_needs_encryption}
#define KVT_SECURITY_TOOL_OPTION_ROWS                                           \
    KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_NON_VOLATILE_KEY),      \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_HLK_FILE),          \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_OTP_KEY),       \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_LOCK_BATTERY_KEY), \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_KEY),      \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_BATTERY_KEY),   \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG),          \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_CONFIG),        \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_PR),            \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_EPOF_ONLY),        \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_SECURE),           \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_EXT),      \
        KVT_SECURITY_TOOL_ROWS(KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_HPS_JTAG)

// Object files (raw binary, tabular text, hexadecimal output, raw
// programming data, programmer object and indirect-JTAG files): from an
// SRAM object file the bitstream is built, encrypted or signed for the
// design's device; from a programming file its image is taken as it is.
// A no-effect row of an option comes before its refusals, so that the
// rows the rest of the request decides come last.
const USE k_object_file_uses[] = {
    // Signing (and check_signing below).
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, k_signing_flow, R, k_no_signing_flow},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, k_signing_step, R, k_no_signing_step},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, k_signing_flow, R, k_no_signing_flow},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, k_signing_step, R, k_no_signing_step},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, k_signing_flow, R, k_no_signing_flow},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, k_signing_step, R, k_no_signing_step},
    {KVT_CMD_PARAM_BITSTREAM_PATH_HKY_FILE, k_never, R,
     "the signing flow signs with the key chain the SRAM object file's design carries, never with a key chain "
     "file"},
    // Encryption.
    {KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, k_aes_key, R,
     "the device has no AES key, so its bitstream cannot be encrypted"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, k_keeps_iv, R,
     "the device keeps no initialisation vector in its bitstream, so an encrypted bitstream could not be "
     "decrypted"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, k_no_fault_injection, R,
     "a fault-injection file is made of an unencrypted raw binary only"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2, k_never, R, k_first_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_KEY2, k_never, R, k_first_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_FINALIZE_ENCRYPTION_LATER, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_FINALIZE_ENCRYPTION_LATER, k_finalizes, R,
     "its bitstream has no encryption finalisation to put off"},
    KVT_SECURITY_TOOL_OPTION_ROWS,
    {KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE, k_firmware_slot, R,
     "its bitstream is encrypted with the key of option \"key_file1\"; this device's road takes no .hek file"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_PASSWORD, k_firmware_slot, R,
     "its bitstream is encrypted with the key of option \"key_file1\"; this device's road takes no .hek file "
     "and no passphrase"},
    // Option bits of partial-reconfiguration bitstreams.
    {KVT_CMD_PARAM_BITSTREAM_PATH_DECRYPTION_DURING_PR, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_DECRYPTION_DURING_PR, k_pr_decryption_bit, R,
     "its option bits hold no decryption-during-PR bit"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_DECOMPRESSION_DURING_PR, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_DECOMPRESSION_DURING_PR, k_pr_decompression_bit, R,
     "its option bits hold no decompression-during-PR bit"},
    // Files only the real image assembler reads.
    {KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE, k_never, R, k_no_assembler_input},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE, k_never, R, k_no_assembler_input},
    {KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE, k_never, R, k_no_assembler_input},
    // The bitstream keeps the design's own compression; the road
    // compresses only an enhanced configuration device's data.
    {KVT_CMD_PARAM_BITSTREAM_PATH_COMPRESSION, k_compressing_pof, R,
     "the bitstream keeps the compression the design was compiled with; the road compresses only the data of a "
     ".pof of an enhanced configuration device (and a partial-reconfiguration bitstream)"},
    // Remote update: the upgrade image of raw programming data of a .sof,
    // and the application image appended to it.
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_UPGRADE, k_sof_rpd, R, k_no_upgrade},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_UPGRADE, k_sdm, R, k_no_upgrade},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION, k_sof_rpd, R, k_no_upgrade},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION, k_sdm, R, k_no_upgrade},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION, k_rsu_upgrade_on, R,
     "the version goes into an upgrade image, and option \"rsu_upgrade\" is not on"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE, k_sdm, R, k_no_upgrade},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE, k_sof_rpd, R, k_no_upgrade},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE, k_rsu_upgrade_on, R, k_upgrade_off},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE, k_app_image_fits, R,
     "an upgrade image takes an application image of the design's own device only (a .sof, or a raw binary in the "
     "image assembler's form, which starts with \"VRBF\" and the device's name; a raw binary brenna writes is not "
     "one), and this file names another device or none"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY, k_sdm, R, k_no_upgrade},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY, k_sof_rpd, R, k_no_upgrade},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY, k_app_image_given, R,
     "it leaves the design out of an upgrade image that would then hold nothing: option \"app_image\" is missing"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY, k_rsu_upgrade_on, R, k_upgrade_off},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_BOOT_INFO, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_BOOT_INFO, k_image_assembler, R,
     "only the image assembler makes a remote-update boot bitstream, and it does not build this device's"},
    {KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT, k_image_assembler, R,
     "only the image assembler makes a remote-update boot bitstream, and it does not build this device's"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SEU_RECOVERY, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SEU_RECOVERY, k_image_assembler, R,
     "only the image assembler makes an SEU-recovery bitstream, and it does not build this device's"},
    // The output's own options (a secondary file's of the same name stand
    // beside them: one value for both files).
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_DIRECTION, k_addressed, N,
     "the output holds no addresses, so there is nothing to count up or down"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_DIRECTION, k_hex_records, R,
     "it orders the records of a hexadecimal output only; the addresses of a .pof or .jic follow its layout"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR, k_addressed, N,
     "the output holds no addresses, so there is nothing to start anywhere"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR, k_hex_records, R,
     "it places the records of a hexadecimal output only; the addresses of a .pof or .jic follow its layout"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE, k_relative_place, N,
     "the output holds no addresses and its design no main-image pointers"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE, k_sof_rpd | k_sdm, R,
     "it makes absolute only the main-image pointers of the firmware descriptor of raw programming data of an "
     "SRAM object file of a device with a secure device manager"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE, k_own_pointers, R,
     "an upgrade image's pointers follow the upgrade layout, which takes relative pointers"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP, k_rpd_written, R,
     "it swaps the bits of raw programming data (.rpd) only, and the output writes none; write an .rpd file or "
     "add one as a secondary file"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR, k_sdm, R,
     "the file-system pair goes into the firmware descriptor of a device with a secure device manager"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR, k_descriptor_pairs, R, k_no_descriptor_pairs},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR, k_app_behind_design, R, k_upgrade_file_system_pair},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR, k_app_image_descriptor, R, k_app_image_without_descriptor},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR, k_file_system_size_given, R,
     "the file-system pair is written with its size only, and option \"file_system_size\" is missing"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE, k_sdm, R,
     "the file-system pair goes into the firmware descriptor of a device with a secure device manager"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE, k_descriptor_pairs, R, k_no_descriptor_pairs},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE, k_app_behind_design, R, k_upgrade_file_system_pair},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE, k_app_image_descriptor, R, k_app_image_without_descriptor},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR, k_sdm, R,
     "the PUF pair goes into the firmware descriptor of a device with a secure device manager"},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR, k_descriptor_pairs, R, k_no_descriptor_pairs},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR, k_app_behind_design, R, k_upgrade_puf_pair},
    {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR, k_app_image_descriptor, R, k_app_image_without_descriptor},
    // The image assembler of this build writes no main descriptor section
    // into a firmware descriptor, where the tweak would go.
    {KVT_CMD_PARAM_OUTPUT_FILE_ALIAS_KEY_TWEAK, k_never, R,
     "the tweak goes into the main descriptor section of a firmware descriptor, and no image of this build's image "
     "assembler holds one"},
    // The configuration device and the flash device's options.
    {KVT_CMD_PARAM_OUTPUT_FILE_DEVICE, k_flash_output, R, k_config_device_only},
    {KVT_CMD_PARAM_FLASH_DEVICE_TYPE, k_flash_output, R, k_config_device_only},
    {KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, k_jic, R,
     "it names the device that loads the flash of a .jic (or, in a .jam or .jbc, a parallel flash's programming "
     "file), and this output has none"},
    {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_EXTRA_SPACE, k_flash_output, R,
     "it reserves flash behind a partition of a .pof or .jic only"},
    {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_EXTRA_SPACE, k_layout_listed, N,
     "the reserve lies behind the image, in flash the file holds erased either way; only a memory map and raw "
     "programming data show it"},
    {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE, k_boot_records, R,
     "the configuration device's layout has no boot record"},
    {KVT_CMD_PARAM_FLASH_DEVICE_CHIP_SELECT, k_never, R, "no output of this build carries a flash chip select"},
    // Settings.
    {KVT_CMD_PARAM_SETTINGS_MODE, k_sof_input, R, k_image_as_is},
    {KVT_CMD_PARAM_SETTINGS_MODE, k_flash_output, N,
     "the passive schemes take the design's bitstream as it is, and a raw binary, tabular text, hexadecimal output "
     "or raw programming data holds just that",
     k_passive_schemes},
    {KVT_CMD_PARAM_SETTINGS_MODE, k_scheme_matters, N,
     "the bitstream of an unencrypted design whose option bits the road does not build is the same in every scheme "
     "of the option, and a raw binary, tabular text, hexadecimal output or raw programming data holds just that"},
};

const char* const k_key_only = "a key-programming file holds the key alone, which this option does not touch";

// Key-programming files: the first key and what programs it; no bitstream
// is built, encrypted or signed.
const USE k_key_programming_uses[] = {
    {KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, k_never, N,
     "a key-programming file carries the key by definition, with or without this option"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_HKY_FILE, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_FINALIZE_ENCRYPTION_LATER, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_NON_VOLATILE_KEY, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_HLK_FILE, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_OTP_KEY, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_LOCK_BATTERY_KEY, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_KEY, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_BATTERY_KEY, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_CONFIG, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_PR, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_EPOF_ONLY, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_SECURE, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_EXT, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_HPS_JTAG, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2, k_never, R,
     "a key-programming file carries the first key (options \"key_file1\", \"key1\") only"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_KEY2, k_never, R,
     "a key-programming file carries the first key (options \"key_file1\", \"key1\") only"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE, k_never, R,
     "a key-programming file carries the key of option \"key_file1\"; it reads no .hek file"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_PASSWORD, k_never, R,
     "a key-programming file carries the key of option \"key_file1\"; it reads no .hek file and no passphrase"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_UPGRADE, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_RSU_BOOT_INFO, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE, k_never, R, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SEU_RECOVERY, k_never, R, k_key_only},
};

#undef KVT_SECURITY_TOOL_OPTION_ROWS
#undef KVT_SECURITY_TOOL_ROWS

// Helper images: the helper of the helper device for the flash it reads.
const USE k_helper_uses[] = {
    {KVT_CMD_PARAM_SETTINGS_MODE, k_never, R,
     "the helper image is made for the quad-SPI flash that active serial x4 reads, the one scheme of the option "
     "with a helper"},
};

// Provisioning images.
const USE k_provision_uses[] = {
    {KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_ENTROPY, k_service_root_key_on, R,
     "the entropy goes into the service root key, and option \"provision_service_root_key\" is not on"},
};

// A road family's table and the outputs it serves.
struct TABLE {
    uint32_t family;
    std::vector<USE> rows;
};

const std::vector<TABLE>& tables() {
    static const std::vector<TABLE> all = [] {
        std::vector<USE> object(std::begin(k_object_file_uses), std::end(k_object_file_uses));
        // The on-die configuration-flash options, one row each.
        for (int parameter = 0; parameter <= KVT_CMD_PARAM_BITSTREAM_ID; ++parameter)
            if (KVT_DB::has_kind(parameter, KVT_KIND_ON_DIE))
                object.push_back({parameter, k_on_die_pof, R,
                                  "it sets the on-die configuration flash of a .pof of a device with one (family 73)"});
        return std::vector<TABLE>{
            {KVT_ROAD_OBJECT_FILES, std::move(object)},
            {KVT_ROAD_KEY_PROGRAMMING, {std::begin(k_key_programming_uses), std::end(k_key_programming_uses)}},
            {KVT_ROAD_HELPER, {std::begin(k_helper_uses), std::end(k_helper_uses)}},
            {KVT_ROAD_PROVISION, {std::begin(k_provision_uses), std::end(k_provision_uses)}},
        };
    }();
    return all;
}

const TABLE* table_of(KVT_FILE_TYPE type) {
    const uint32_t family = kvt_road_family(type);
    for (const TABLE& table : tables())
        if (table.family == family) return &table;
    return nullptr;
}

// The road families in the documentation's order, with the outputs each
// writes as the documentation names them.
struct FAMILY_TEXT {
    uint32_t family;
    const char* outputs;
};

const FAMILY_TEXT k_family_texts[] = {
    {KVT_ROAD_OBJECT_FILES, "an object file (.rbf, .ttf, .hexout, .rpd, .pof, .jic)"},
    {KVT_ROAD_KEY_PROGRAMMING, "a key-programming file (.ekp)"},
    {KVT_ROAD_HELPER, "a helper image"},
    {KVT_ROAD_PROVISION, "a provisioning image"},
    {KVT_ROAD_CCERT, "a compact certificate (.ccert)"},
    {KVT_ROAD_JTAG, "a JTAG file (.jam, .jbc, .isc, .svf)"},
    {KVT_ROAD_PARTIAL, "a PR bitstream of a .pmsf"},
    {KVT_ROAD_CERTIFICATES, "an attestation root file (.bin, .cert_list)"},
};


// --------------------------------------------------------- fact readings

// The families the chain element has a signing script for.
constexpr int k_signing_families[] = {23, 28, 49};
// The families whose bitstreams the external security tool encrypts.
constexpr int k_security_tool_families[] = {15, 51};
// The option-bit kinds of the decryption- and decompression-during-PR bits.
constexpr int k_pr_decryption_option = 148;
constexpr int k_pr_decompression_option = 149;

template <size_t N>
bool listed(const int (&list)[N], int value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool has_option_bit(const ZOD_AVOICE* device, int kind) {
    return pgmio_find_device_option(device, PGMIO_PCF_OPTIONS_ENUM(kind)) != nullptr;
}

uint64_t device_facts(const ZOD_AVOICE* device) {
    if (device == nullptr || device->get_info() == nullptr) return 0;
    const ZODAVO_DEVICE_INFO& info = *device->get_info();
    const int family = static_cast<int>(device->get_user_family_type());
    uint64_t facts = 0;
    if (listed(k_security_tool_families, family)) facts |= k_security_tool;
    if (listed(k_signing_families, family)) facts |= k_signing_flow;
    if (info.fbgen_prepared_sections) facts |= k_finalizes;
    if (info.use_firmware_slot) facts |= k_firmware_slot;
    if (info.use_sdm) facts |= k_sdm;
    if (has_option_bit(device, k_pr_decryption_option)) facts |= k_pr_decryption_bit;
    if (has_option_bit(device, k_pr_decompression_option)) facts |= k_pr_decompression_bit;
    if (info.support_ba_flow) facts |= k_image_assembler;
    if (info.aes_supported && info.key_bit_count != 0) facts |= k_aes_key;
    if (PGMIO_F2P::keeps_iv(device)) facts |= k_keeps_iv;
    return facts;
}

bool has(const std::vector<KVT_FILE_TYPE>& types, KVT_FILE_TYPE type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

uint64_t road_facts(const KVT_ROAD_FACTS& road) {
    uint64_t facts = device_facts(road.device);
    const KVT_FILE_TYPE type = kvt_split_base_type(road.type);
    const bool sof = road.input == FIO_EXT_SOF;
    const bool flash = type == KVT_FILE_TYPE_POF || type == KVT_FILE_TYPE_JIC;
    const bool secondary_rpd = has(road.secondaries, KVT_FILE_TYPE_RPD_SECONDARY);
    if (sof) facts |= k_sof_input;
    if (sof && (type == KVT_FILE_TYPE_RBF || type == KVT_FILE_TYPE_TTF || type == KVT_FILE_TYPE_HEXOUT ||
                type == KVT_FILE_TYPE_RPD))
        facts |= k_raw_phase;
    if (sof && (type == KVT_FILE_TYPE_RPD || (type == KVT_FILE_TYPE_RBF && secondary_rpd))) facts |= k_sof_rpd;
    if (type == KVT_FILE_TYPE_HEXOUT) facts |= k_hex_records;
    if (type == KVT_FILE_TYPE_JIC) facts |= k_jic;
    if (!has(road.secondaries, KVT_FILE_TYPE_FIF)) facts |= k_no_fault_injection;
    if (type == KVT_FILE_TYPE_HEXOUT || flash) facts |= k_addressed;
    if (type == KVT_FILE_TYPE_RPD || secondary_rpd) facts |= k_rpd_written;
    if (flash) facts |= k_flash_output;
    if (flash && (secondary_rpd || has(road.secondaries, KVT_FILE_TYPE_MAP))) facts |= k_layout_listed;
    if (road.boot_records) facts |= k_boot_records;
    if (type == KVT_FILE_TYPE_POF && road.config_device != nullptr &&
        static_cast<int>(road.config_device->get_user_family_type()) == DEV_FAMILY_MARROWICK)
        facts |= k_on_die_pof;
    if (type == KVT_FILE_TYPE_POF && road.config_device != nullptr &&
        static_cast<int>(road.config_device->get_user_family_type()) == DEV_FAMILY_GALLOCH)
        facts |= k_compressing_pof;
    if ((facts & (k_addressed | k_sdm)) != 0) facts |= k_relative_place;
    return facts;
}

bool switch_on(const std::string* text) {
    bool on = false;
    return text != nullptr && read_switch(*text, on) && on;
}

uint64_t request_facts(const KVT_GIVEN_OPTION& given) {
    uint64_t facts = 0;
    if (switch_on(given(KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION))) facts |= k_encryption_on;
    const bool upgrade = switch_on(given(KVT_CMD_PARAM_BITSTREAM_PATH_RSU_UPGRADE));
    const bool app_image = given(KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE) != nullptr;
    if (upgrade) facts |= k_rsu_upgrade_on;
    if (app_image) facts |= k_app_image_given;
    const bool app_image_only = switch_on(given(KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY));
    if (!upgrade && !app_image && !app_image_only) facts |= k_own_pointers;
    if ((facts & k_own_pointers) != 0 || (upgrade && app_image && !app_image_only)) facts |= k_app_behind_design;
    if (given(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE) != nullptr) facts |= k_file_system_size_given;
    if (switch_on(given(KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_SERVICE_ROOT_KEY))) facts |= k_service_root_key_on;
    return facts;
}

// The configuration scheme of the request: its mode, else the device's
// default (as the road chooses it); -1 when neither is known.
int scheme_of_mode(const std::string& mode) {
    const int enumerator = KVT_FILE_ASSISTANT::convert_string_to_xml_enum(mode);
    return enumerator == 0 ? -1 : KVT_FILE_ASSISTANT::map_enum_to_config_mode(enumerator);
}

int default_scheme(const ZOD_AVOICE* device) {
    if (device == nullptr || device->get_info() == nullptr) return -1;
    return std::max(device->get_info()->default_config_scheme, 0);
}

int scheme_of(const KVT_GIVEN_OPTION& given, const ZOD_AVOICE* device) {
    if (const std::string* mode = given(KVT_CMD_PARAM_SETTINGS_MODE)) return scheme_of_mode(*mode);
    return default_scheme(device);
}

// Whether the application image at `path` brings firmware descriptors into
// an upgrade image that take the PUF and file-system pairs (each one's
// bytes reach past the file-system pair), and at least one. An SRAM object
// file's bitstream, the image assembler's, starts with a full descriptor;
// a raw binary holds those of its descriptor blocks (a raw binary without
// an analysis block is one block of general data). A file the assembler
// cannot read has none.
bool app_image_takes_pairs(const std::string& path) {
    static_assert(BITASM_CMF_DESCRIPTOR_SIZE >= BITASM_CMF_FILE_SYSTEM_OFFSET + 16,
                  "the assembler's descriptors hold the pairs");
    if (path.empty()) return false;
    const FIO_EXTENSION_TYPE kind = fio_get_extension_type(FIO_PATH(path).extension());
    if (kind == FIO_EXT_SOF) return true;
    if (kind != FIO_EXT_RBF) return false;
    std::vector<BITASM_DATA> blocks;
    BITASM_BITSTREAM_INFO info;
    if (!BITASM_MGR::analyze_bitstream(path, blocks, info).empty()) return false;
    size_t descriptors = 0;
    for (const BITASM_DATA& block : blocks) {
        if (block.type != BITASM_TYPE_CMF_DESCRIPTOR) continue;
        if (block.bytes.size() < BITASM_CMF_FILE_SYSTEM_OFFSET + 16) return false;
        ++descriptors;
    }
    return descriptors > 0;
}

// Every fact of a road and a request.
uint64_t facts_of(const KVT_ROAD_FACTS& road, const KVT_GIVEN_OPTION& given) {
    uint64_t facts = road_facts(road) | request_facts(given);
    const int scheme = scheme_of(given, road.device);
    if ((facts & k_flash_output) != 0 && road.device != nullptr && road.device->get_info() != nullptr &&
        road.device->get_info()->use_firmware_slot &&
        (scheme == PGMIO_CS_ACTIVE_SERIAL || scheme == PGMIO_CS_ACTIVE_SERIAL_X4))
        facts |= k_firmware_phase;
    if ((facts & (k_raw_phase | k_firmware_phase)) != 0) facts |= k_signing_step;
    if ((facts & (k_sof_rpd | k_firmware_phase)) != 0) facts |= k_descriptor_pairs;
    const ZOD_AVOICE* device = road.device;
    // The road builds the design's option bits, which record an active
    // scheme, for a generator-flow device and a device with an option-bit
    // layout; the image assembler's bitstream is the same in every scheme.
    const ZODAVO_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
    const bool scheme_in_option_bits = device != nullptr && (info == nullptr || !info->support_ba_flow) &&
                                       (device->get_fbgen_flow() || (info != nullptr && info->has_option_bit_layout));
    if ((facts & (k_flash_output | k_encryption_on)) != 0 || scheme_in_option_bits) facts |= k_scheme_matters;
    // The application image is of the design's own device (the upgrade
    // image builds it as that device's image).
    if ((facts & k_app_image_given) == 0 || (road.app_image_device != nullptr && road.app_image_device == device))
        facts |= k_app_image_fits;
    // The application image's descriptors are read only where a pair asks
    // for them.
    const bool pair_given = given(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR) != nullptr ||
                            given(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR) != nullptr ||
                            given(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE) != nullptr;
    if ((facts & k_app_image_given) == 0 || (pair_given && app_image_takes_pairs(road.app_image)))
        facts |= k_app_image_descriptor;
    return facts;
}

// The row that decides `parameter` with `text` under `facts`: the first
// whose facts do not all hold. Null when the option acts (or asks for
// nothing).
bool covers(const USE& row, const std::string& text) {
    if (row.values == nullptr) return true;
    const std::string list = std::string(",") + row.values + ",";
    return list.find("," + text + ",") != std::string::npos;
}

const USE* decide(const TABLE& table, int parameter, const std::string& text, uint64_t facts) {
    for (const USE& row : table.rows) {
        if (row.parameter != parameter || !covers(row, text)) continue;
        if ((row.needs & facts) != row.needs) return &row;
    }
    return nullptr;
}

// ------------------------------------------------------------ the check

std::string option_of(int parameter, const DOR_EZOZEZ_XML_ELEMENT* output) {
    return "Option \"" + KVT_DB::get_option_name(parameter) + "\" of output file \"" + output_file_name(output) +
           "\"";
}

void refuse(int parameter, const DOR_EZOZEZ_XML_ELEMENT* output, const std::string& detail) {
    progshared_post_settings_error(option_of(parameter, output) + " " + detail);
}

// The size in bits of the EC private key in a PEM file (256 for P-256, 384
// for P-384); 0 when the file holds none that can be read without a
// passphrase.
int pem_ec_bits(const std::string& path) {
    const BK_FILE file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) return 0;
    // No passphrase is asked for: an encrypted key is left to the signer.
    auto no_passphrase = [](char*, int, int, void*) { return 0; };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(file.get(), nullptr, no_passphrase, nullptr), &EVP_PKEY_free);
    if (key == nullptr || EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC) return 0;
    return EVP_PKEY_bits(key.get());
}

// A signing request the road can carry out: signing on (the default) with
// the private key that signs and a key of the curve asked for; sign_later
// read only where the road does not sign now.
bool check_signing(const DOR_EZOZEZ_XML_ELEMENT* output, const KVT_GIVEN_OPTION& given) {
    const std::string* signing = given(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING);
    const bool signing_off = signing != nullptr && *signing == "SIGNING_NONE";
    const std::string* pem = given(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE);
    const std::string pem_option = KVT_DB::get_option_name(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE);
    const std::string signing_option = KVT_DB::get_option_name(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING);
    if (signing != nullptr && !signing_off && pem == nullptr) {
        refuse(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, output,
               "asks for a signed file, which needs option \"" + pem_option +
                   "\" (the private key that signs); without it the file would be written unsigned.");
        return false;
    }
    if (signing_off && pem != nullptr) {
        refuse(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, output,
               "is not carried out: option \"" + signing_option + "\" is SIGNING_NONE.");
        return false;
    }
    // The signer reads the key when the file is written: a key it cannot
    // read is said here, by the file's name.
    if (pem != nullptr) {
        const std::string full = FIO_PATH(*pem).fullpath();
        if (const std::string why = kvt_tree::why_not_readable(full); !why.empty()) {
            refuse(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, output,
                   "is not carried out: file \"" + full + "\" " + why);
            return false;
        }
    }
    // The element signs with whatever key the file holds: a key of another
    // curve than the one asked for would sign, but not as asked.
    if (signing != nullptr && pem != nullptr && !signing_off) {
        const int bits = pem_ec_bits(FIO_PATH(*pem).fullpath());
        const int wanted = *signing == "SIGNING_ECDSA256" ? 256 : *signing == "SIGNING_ECDSA384" ? 384 : 0;
        if (wanted != 0 && bits != 0 && bits != wanted) {
            refuse(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, output,
                   "is not carried out: " + *signing + " signs with an elliptic-curve key of " +
                       std::to_string(wanted) + " bits, and the key of option \"" + pem_option + "\" has " +
                       std::to_string(bits) + ".");
            return false;
        }
    }
    if (switch_on(given(KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER)) && !signing_off && pem != nullptr) {
        refuse(KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, output,
               "is not carried out: with option \"" + pem_option +
                   "\" the file is signed now, so no key chain is left for a later signing.");
        return false;
    }
    return true;
}

// The name option `mode` gives `scheme`; "" for a scheme the option does
// not name.
std::string mode_name(int64_t scheme) {
    for (const std::string& name : KVT_DB::get_enum_values(KVT_CMD_PARAM_SETTINGS_MODE))
        if (scheme_of_mode(name) == scheme) return name;
    return {};
}

// The scheme of option `mode` is one the design's device can be configured
// in: the conversion builds no bitstream for another.
bool check_scheme(const DOR_EZOZEZ_XML_ELEMENT* output, const KVT_ROAD_FACTS& road, const KVT_GIVEN_OPTION& given) {
    const std::string* mode = given(KVT_CMD_PARAM_SETTINGS_MODE);
    if (mode == nullptr || road.input != FIO_EXT_SOF || road.device == nullptr) return true;
    const int scheme = scheme_of_mode(*mode);
    if (scheme < 0 || pgmio_device_takes_scheme(road.device, static_cast<PGMIO_CONFIG_SCHEME>(scheme)))
        return true;
    refuse(KVT_CMD_PARAM_SETTINGS_MODE, output,
           "is not carried out for device " + road.device->get_name() + ": the device cannot be configured in " +
               "scheme " + *mode + ".");
    return false;
}

// The CvP or processor-system split that option "cvp" or "hps" asks for
// is one the design has (where the check read the design): the conversion
// writes a design without it whole, or not at all.
bool check_split_design(const DOR_EZOZEZ_XML_ELEMENT* output, const KVT_ROAD_FACTS& road,
                        const KVT_GIVEN_OPTION& given) {
    if (!road.splits_read || road.device == nullptr) return true;
    const auto on = [&given](int parameter) { return switch_on(given(parameter)); };
    std::string why;
    int parameter = KVT_CMD_PARAM_OUTPUT_FILE_CVP;
    if (on(KVT_CMD_PARAM_OUTPUT_FILE_CVP)) {
        if (!road.design_cvp_image)
            why = "the design is not a CvP image, so it has no CvP split";
        else if (road.design_hps_first)
            why = "the design configures its processor system first, which turns CvP off, so it has no CvP split";
    } else if (on(KVT_CMD_PARAM_OUTPUT_FILE_HPS)) {
        parameter = KVT_CMD_PARAM_OUTPUT_FILE_HPS;
        if (!road.design_hps_present)
            why = "the design has no processor system, so it has no processor-system split";
        else if (!road.design_hps_first)
            why = "the design does not configure its processor system first, so it has no processor-system split";
    }
    if (why.empty()) return true;
    refuse(parameter, output, "is not carried out for device " + road.device->get_name() + ": " + why + ".");
    return false;
}

// Once the tables have passed the request: the scheme of option `mode` is
// one a .pof's configuration device is used with, and, beside any output
// but a raw binary, tabular text or hexadecimal output, one the design's
// image was made for (a device with a secure device manager records it):
// the conversion writes no such file for another.
bool check_scheme_fits(const DOR_EZOZEZ_XML_ELEMENT* output, const KVT_ROAD_FACTS& road,
                       const KVT_GIVEN_OPTION& given) {
    const std::string* mode = given(KVT_CMD_PARAM_SETTINGS_MODE);
    if (mode == nullptr || road.input != FIO_EXT_SOF || road.device == nullptr) return true;
    const int scheme = scheme_of_mode(*mode);
    if (scheme < 0) return true;
    const KVT_FILE_TYPE base = kvt_split_base_type(road.type);
    // A .pof is written for the scheme its configuration device is used
    // with (a device with on-die configuration flash takes its own).
    if (base == KVT_FILE_TYPE_POF && road.config_device != nullptr &&
        static_cast<int>(road.config_device->get_user_family_type()) != DEV_FAMILY_MARROWICK &&
        !pgmio_config_device_takes_scheme(road.config_device, static_cast<PGMIO_CONFIG_SCHEME>(scheme))) {
        refuse(KVT_CMD_PARAM_SETTINGS_MODE, output,
               "is not carried out: configuration device " + road.config_device->get_name() +
                   " cannot be used with scheme " + *mode + ".");
        return false;
    }
    const bool raw_output = base == KVT_FILE_TYPE_RBF || base == KVT_FILE_TYPE_TTF || base == KVT_FILE_TYPE_HEXOUT;
    if (raw_output || road.design_scheme < 0 ||
        pgmio_sdm_image_takes_scheme(road.device, static_cast<uint32_t>(road.design_scheme),
                                     static_cast<PGMIO_CONFIG_SCHEME>(scheme)))
        return true;
    const std::string made_for = mode_name(road.design_scheme);
    refuse(KVT_CMD_PARAM_SETTINGS_MODE, output,
           "is not carried out for device " + road.device->get_name() + ": the design was made for " +
               (made_for.empty() ? std::string("another scheme") : "scheme " + made_for) +
               ", and its image is written for scheme " + *mode +
               " only into a raw binary, tabular text or hexadecimal output.");
    return false;
}

}  // namespace

KVT_FILE_TYPE kvt_split_base_type(KVT_FILE_TYPE type) {
    switch (type) {
    case KVT_FILE_TYPE_RBF_CVP: return KVT_FILE_TYPE_RBF;
    case KVT_FILE_TYPE_RPD_CVP: return KVT_FILE_TYPE_RPD;
    case KVT_FILE_TYPE_JIC_CVP: return KVT_FILE_TYPE_JIC;
    case KVT_FILE_TYPE_POF_HPS: return KVT_FILE_TYPE_POF;
    default: return type;
    }
}

uint32_t kvt_road_family(KVT_FILE_TYPE type) {
    switch (type) {
    case KVT_FILE_TYPE_RBF:
    case KVT_FILE_TYPE_TTF:
    case KVT_FILE_TYPE_HEXOUT:
    case KVT_FILE_TYPE_RPD:
    case KVT_FILE_TYPE_POF:
    case KVT_FILE_TYPE_JIC:
    case KVT_FILE_TYPE_RBF_CVP:
    case KVT_FILE_TYPE_RPD_CVP:
    case KVT_FILE_TYPE_JIC_CVP:
    case KVT_FILE_TYPE_POF_HPS: return KVT_ROAD_OBJECT_FILES;
    case KVT_FILE_TYPE_EKP: return KVT_ROAD_KEY_PROGRAMMING;
    case KVT_FILE_TYPE_HELPER_IMAGE: return KVT_ROAD_HELPER;
    case KVT_FILE_TYPE_PROVISION_IMAGE: return KVT_ROAD_PROVISION;
    case KVT_FILE_TYPE_CCERT: return KVT_ROAD_CCERT;
    case KVT_FILE_TYPE_JAM:
    case KVT_FILE_TYPE_JBC:
    case KVT_FILE_TYPE_ISC:
    case KVT_FILE_TYPE_SVF: return KVT_ROAD_JTAG;
    case KVT_FILE_TYPE_RBF_PARTIAL: return KVT_ROAD_PARTIAL;
    case KVT_FILE_TYPE_CERT_BIN:
    case KVT_FILE_TYPE_CERT_LIST: return KVT_ROAD_CERTIFICATES;
    default: return 0;
    }
}

std::string kvt_option_inert(int parameter, const KVT_ROAD_FACTS& road) {
    if (parameter != KVT_CMD_PARAM_SETTINGS_MODE) return KVT_DB::get_inert_value(parameter);
    // The scheme the road takes without the option: the helper image's
    // active serial x4; the design device's default on an object file's
    // road.
    int scheme = -1;
    if (road.type == KVT_FILE_TYPE_HELPER_IMAGE) scheme = PGMIO_CS_ACTIVE_SERIAL_X4;
    else if (kvt_road_family(road.type) == KVT_ROAD_OBJECT_FILES) scheme = default_scheme(road.device);
    return scheme < 0 ? std::string() : mode_name(scheme);
}

bool kvt_asks_for_nothing(int parameter, const std::string& value, const KVT_ROAD_FACTS& road) {
    const std::string inert = kvt_option_inert(parameter, road);
    if (inert.empty()) return false;
    bool on = false, inert_on = false;
    if (read_switch(inert, inert_on) && (inert == "on" || inert == "off")) return read_switch(value, on) && on == inert_on;
    // A number that asks for nothing reads as the same number in any form.
    uint32_t number = 0, given = 0;
    if (PROGSHARED::convert_user_string_to_dword(inert, number))
        return PROGSHARED::convert_user_string_to_dword(value, given) && given == number;
    return value.size() == inert.size() &&
           std::equal(value.begin(), value.end(), inert.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool kvt_option_read_for(int parameter, const std::string& value, const KVT_ROAD_FACTS& road) {
    if (kvt_asks_for_nothing(parameter, value, road)) return true;
    const uint32_t family = kvt_road_family(road.type);
    // A type the generation does not write is refused whole (20398).
    if (family == 0) return true;
    if ((KVT_DB::get_reading_roads(parameter) & family) == 0) return false;
    if (KVT_DB::get_supported_output_file_type(parameter).empty() ||
        KVT_DB::supports_supported_output_file_type(parameter, road.type))
        return true;
    return std::any_of(road.secondaries.begin(), road.secondaries.end(), [&](KVT_FILE_TYPE secondary) {
        return KVT_DB::supports_supported_output_file_type(parameter, secondary);
    });
}

bool kvt_check_option_use(const DOR_EZOZEZ_XML_ELEMENT* output, const KVT_ROAD_FACTS& road,
                          const KVT_GIVEN_OPTION& given) {
    const TABLE* table = table_of(road.type);
    if (output == nullptr || table == nullptr) return true;
    if (table == &tables().front() && (!check_scheme(output, road, given) || !check_split_design(output, road, given)))
        return false;
    const uint64_t facts = facts_of(road, given);
    std::set<int> decided;
    for (const USE& row : table->rows) {
        if (decided.count(row.parameter) != 0) continue;
        const std::string* text = given(row.parameter);
        if (text == nullptr) continue;
        decided.insert(row.parameter);
        if (kvt_asks_for_nothing(row.parameter, *text, road)) continue;
        const USE* found = decide(*table, row.parameter, *text, facts);
        if (found == nullptr || found->verdict == VERDICT::NO_EFFECT) continue;
        // A fact of the road or the request says so without naming a
        // device; the design's device is named where a fact of it fails.
        const bool of_device = ((found->needs & ~facts) & k_device_facts) != 0 && road.device != nullptr;
        refuse(found->parameter, output,
               std::string("is not carried out") + (of_device ? " for device " + road.device->get_name() : "") +
                   ": " + found->why + ".");
        return false;
    }
    return table->family != KVT_ROAD_OBJECT_FILES ||
           (check_scheme_fits(output, road, given) && check_signing(output, given));
}

const KVT_OPTION_USE* kvt_option_no_effect(const std::string& name, const std::string& value,
                                           const KVT_ROAD_FACTS& road, const KVT_GIVEN_OPTION& given) {
    // A value that asks for nothing is accepted anywhere, as this row says.
    static const USE k_asks_for_nothing = {0, k_never, N,
                                           "the value asks for nothing: it is what the road does anyway"};
    for (int parameter = 0; parameter <= KVT_CMD_PARAM_BITSTREAM_ID; ++parameter)
        if (KVT_DB::get_option_name(parameter) == name && kvt_asks_for_nothing(parameter, value, road))
            return &k_asks_for_nothing;
    const TABLE* table = table_of(road.type);
    if (table == nullptr) return nullptr;
    const uint64_t facts = facts_of(road, given);
    for (const USE& row : table->rows) {
        if (KVT_DB::get_option_name(row.parameter) != name) continue;
        const USE* found = decide(*table, row.parameter, value, facts);
        return found != nullptr && found->verdict == VERDICT::NO_EFFECT ? found : nullptr;
    }
    return nullptr;
}

std::string kvt_option_use_why(const KVT_OPTION_USE& row) { return row.why; }

std::string kvt_road_family_outputs(uint32_t family) {
    for (const FAMILY_TEXT& text : k_family_texts)
        if (text.family == family) return text.outputs;
    return {};
}

namespace {

// Where `needs` all hold, in words: "a and b".
std::string where(uint64_t needs) {
    std::string text;
    for (const FACT_TEXT& fact : k_fact_texts) {
        if ((needs & fact.fact) == 0) continue;
        text += (text.empty() ? "" : " and ") + std::string(fact.where);
    }
    return text;
}

// " of <values>" for a row about some values only.
std::string values_text(const USE& row) {
    if (row.values == nullptr) return {};
    std::string list = row.values;
    for (size_t at = list.find(','); at != std::string::npos; at = list.find(',', at + 2)) list.replace(at, 1, ", ");
    return " of " + list;
}

std::string verdict_text(const USE& row) { return row.verdict == VERDICT::REFUSED ? "refused" : "no effect"; }

// The option as the tables show it: its name, the values the row is about,
// and the value that asks for nothing.
std::string option_text(const USE& row) {
    std::string option = "`" + KVT_DB::get_option_name(row.parameter) + "`" + values_text(row);
    const std::string inert = KVT_DB::get_inert_value(row.parameter);
    if (!inert.empty()) option += " (not " + inert + ")";
    return option;
}

// What check_scheme, check_scheme_fits and check_split_design refuse
// besides the tables' rows, as -l says it with the option.
const char* extra_refusals(int parameter) {
    switch (parameter) {
    case KVT_CMD_PARAM_SETTINGS_MODE:
        return "Also refused, whatever the sentences before say, beside an SRAM object file (.sof) input: a scheme the "
               "design's device cannot be configured in; beside a .pof, a scheme its configuration device is not "
               "used with; and beside raw programming data (.rpd), a .pof or .jic, a scheme the design's image was "
               "not made for where the design records it (a device with a secure device manager): such an image is "
               "written for another scheme only into a raw binary, tabular text or hexadecimal output.";
    case KVT_CMD_PARAM_OUTPUT_FILE_CVP:
        return "Refused beside an SRAM object file (.sof) of a device with a secure device manager whose design is "
               "not a CvP image or configures its processor system first.";
    case KVT_CMD_PARAM_OUTPUT_FILE_HPS:
        return "Refused beside an SRAM object file (.sof) of a device with a secure device manager whose design has "
               "no processor system or does not configure it first.";
    default: return nullptr;
    }
}

}  // namespace

std::string kvt_option_use_help(int parameter) {
    std::string help;
    auto add = [&help](const std::string& sentence) { help += (help.empty() ? "" : " ") + sentence; };
    for (const TABLE& table : tables()) {
        const std::string outputs = kvt_road_family_outputs(table.family);
        uint64_t refused_without = 0;
        bool refused = false;
        std::string no_effect;
        for (const USE& row : table.rows) {
            if (row.parameter != parameter) continue;
            if (row.verdict == VERDICT::NO_EFFECT) {
                no_effect += " No effect" + values_text(row) + " beside " + outputs +
                             (row.needs == k_never ? "" : " without " + where(row.needs)) + ": " + row.why + ".";
                continue;
            }
            refused = true;
            refused_without |= row.needs;
        }
        if (refused && (refused_without & k_never) != 0)
            add("Refused beside " + outputs + ".");
        else if (refused)
            add("Beside " + outputs + " it acts only with " + where(refused_without) + "; refused elsewhere.");
        if (!no_effect.empty()) add(no_effect.substr(1));
    }
    if (const char* extra = extra_refusals(parameter)) add(extra);
    return help;
}

std::vector<std::pair<int, std::string>> kvt_option_no_effect_rows() {
    std::vector<std::pair<int, std::string>> rows;
    for (const TABLE& table : tables())
        for (const USE& row : table.rows)
            if (row.verdict == VERDICT::NO_EFFECT) rows.emplace_back(row.parameter, kvt_road_family_outputs(table.family));
    return rows;
}

std::string kvt_option_use_markdown() {
    std::string text = "| option | output | acts only with | elsewhere | why |\n|---|---|---|---|---|\n";
    for (const TABLE& table : tables())
        for (const USE& row : table.rows)
            text += "| " + option_text(row) + " | " + kvt_road_family_outputs(table.family) + " | " +
                    (row.needs == k_never ? "—" : where(row.needs)) + " | " + verdict_text(row) + " | " + row.why +
                    " |\n";
    return text;
}

std::string kvt_option_reads_markdown() {
    std::string text = "| option | read beside | asks for nothing |\n|---|---|---|\n";
    std::set<std::string> done;
    for (int parameter = 0; parameter <= KVT_CMD_PARAM_BITSTREAM_ID; ++parameter) {
        const std::string name = KVT_DB::get_option_name(parameter);
        if (name.empty() || !done.insert(name).second) continue;
        // The parameters that share the name (an output file's option and
        // its secondary file's twin) are one option.
        uint32_t reads = 0;
        std::string inert;
        bool enabled = false;
        for (int other = parameter; other <= KVT_CMD_PARAM_BITSTREAM_ID; ++other) {
            if (KVT_DB::get_option_name(other) != name) continue;
            reads |= KVT_DB::get_reading_roads(other);
            if (inert.empty()) inert = KVT_DB::get_inert_value(other);
            enabled = enabled || KVT_DB::get_enabled(static_cast<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM>(other));
        }
        std::string outputs;
        for (const FAMILY_TEXT& family : k_family_texts)
            if ((reads & family.family) != 0) outputs += (outputs.empty() ? "" : "; ") + std::string(family.outputs);
        if (!enabled) outputs = "— (disabled)";
        else if (outputs.empty()) outputs = "— (not supported by this build)";
        if (parameter == KVT_CMD_PARAM_SETTINGS_MODE)
            inert = "the design device's default scheme; ACTIVE_SERIAL_X4 for a helper image";
        text += "| `" + name + "` | " + outputs + " | " + (inert.empty() ? "—" : inert) + " |\n";
    }
    return text;
}
