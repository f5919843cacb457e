// genshared: the options a road carries out for a device (see
// kvt_util_option_use.h). Each road family has its table: the option, the
// traits of device and road it needs to act, and why it does not act
// without them. A trait is a fact the library's road decides by, read from
// the device's record or the output's type.
#include "genshared/kvt_util_option_use.h"

#include <algorithm>
#include <string>

#include "devinfo/devinfo.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_tree.h"
#include "pgmio_device_export.h"
#include "pgmio_device_option_export.h"
#include "pgmio_pcf_info_export.h"
#include "progshared/progshared.h"
#include "progshared/progshared_xml.h"

using kvt_tree::output_file_name;
using kvt_tree::read_switch;

namespace {

// What decides whether an option acts: facts of the input's device and of
// the output's road.
enum TRAIT : unsigned {
    // The external security tool encrypts the bitstream (the families whose
    // encryption the tool does); it alone takes the security options, the
    // lock-to file and the key's volatility.
    k_security_tool = 1u << 0,
    // The family has a signing flow (the chain element's signing script).
    k_signing_flow = 1u << 1,
    // The generator prepares periphery and core sections, whose encryption
    // is finalised (or put off) on the road.
    k_finalizes = 1u << 2,
    // The firmware page's road encrypts with a .hek file and its passphrase.
    k_firmware_slot = 1u << 3,
    // A secure device manager, whose main descriptor holds the alias key
    // tweak.
    k_sdm = 1u << 4,
    // The image assembler builds the bitstream: it reads the firmware
    // source, the compact certificate and the companion SMSF file.
    k_image_assembler = 1u << 5,
    // The device's option bits hold the decryption-during-PR bit (148).
    k_pr_decryption_bit = 1u << 6,
    // The raw output phase writes the output (a raw binary, tabular text,
    // hexadecimal output or raw programming data of an SRAM object file):
    // the phase that updates the main descriptor.
    k_raw_phase = 1u << 7,
    // Set for no device and no road: the road family never reads it.
    k_never = 1u << 31,
};

// The value of a switch that is off.
const char* const k_off = "off";

struct USE {
    int parameter;
    unsigned needs;   // every trait named must hold
    const char* why;  // after "... is not carried out for device X: "
    // The value that asks for nothing (the road's default), accepted
    // anywhere: k_off for a switch, else the text itself; null for none.
    const char* inert = nullptr;
};

// The options of the families whose encryption is the external security
// tool's.
#define KVT_SECURITY_TOOL_OPTIONS(NEEDS, WHY)                                                        \
    {KVT_CMD_PARAM_BITSTREAM_PATH_NON_VOLATILE_KEY, NEEDS, WHY, k_off},                              \
        {KVT_CMD_PARAM_BITSTREAM_PATH_HLK_FILE, NEEDS, WHY},                                         \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_OTP_KEY, NEEDS, WHY},                          \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_LOCK_BATTERY_KEY, NEEDS, WHY},                    \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_KEY, NEEDS, WHY},                         \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_BATTERY_KEY, NEEDS, WHY},                      \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG, NEEDS, WHY},                             \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_CONFIG, NEEDS, WHY},                           \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_PR, NEEDS, WHY},                               \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_EPOF_ONLY, NEEDS, WHY},                           \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_SECURE, NEEDS, WHY},                              \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_EXT, NEEDS, WHY},                         \
        {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_HPS_JTAG, NEEDS, WHY}

const char* const k_no_security_tool =
    "its bitstream is not encrypted by the external security tool, which alone takes this option";
const char* const k_no_signing_flow = "its family has no signing flow";
const char* const k_no_assembler = "only the image assembler reads this file, and it does not build this device's "
                                   "bitstream";

// Object files (raw binary, tabular text, hexadecimal output, raw
// programming data, programmer object and indirect-JTAG files): the
// bitstream is built and encrypted or signed for the input's device.
const USE k_object_file_uses[] = {
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, k_signing_flow, k_no_signing_flow, "SIGNING_NONE"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, k_signing_flow, k_no_signing_flow},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, k_signing_flow, k_no_signing_flow, k_off},
    {KVT_CMD_PARAM_BITSTREAM_PATH_HKY_FILE, k_never,
     "the signing flow signs with the key chain the SRAM object file's design carries, never with a key chain "
     "file"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_FINALIZE_ENCRYPTION_LATER, k_finalizes,
     "its bitstream has no encryption finalisation to put off", k_off},
    KVT_SECURITY_TOOL_OPTIONS(k_security_tool, k_no_security_tool),
    {KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE, k_firmware_slot,
     "its bitstream is encrypted with the key of option \"key_file1\"; this device's road takes no .hek file"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_PASSWORD, k_firmware_slot,
     "its bitstream is encrypted with the key of option \"key_file1\"; this device's road takes no .hek file "
     "and no passphrase"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_DECRYPTION_DURING_PR, k_pr_decryption_bit,
     "its option bits hold no decryption-during-PR bit", k_off},
    {KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE, k_image_assembler, k_no_assembler},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE, k_image_assembler, k_no_assembler},
    {KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE, k_image_assembler, k_no_assembler},
};

// The output's own options on the object-file roads.
const USE k_object_file_output_uses[] = {
    {KVT_CMD_PARAM_OUTPUT_FILE_ALIAS_KEY_TWEAK, k_sdm | k_raw_phase,
     "the tweak goes into the main descriptor of a secure device manager's raw binary, tabular text, hexadecimal "
     "output or raw programming data of an SRAM object file only"},
};

const char* const k_key_only = "a key-programming file holds the key alone, which this option does not touch";

// Key-programming files: the key and what programs it; no bitstream is
// built, encrypted or signed.
const USE k_key_programming_uses[] = {
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, k_never, k_key_only, "SIGNING_NONE"},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, k_never, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, k_never, k_key_only, k_off},
    {KVT_CMD_PARAM_BITSTREAM_PATH_HKY_FILE, k_never, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_FINALIZE_ENCRYPTION_LATER, k_never, k_key_only, k_off},
    KVT_SECURITY_TOOL_OPTIONS(k_never, k_key_only),
    {KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE, k_never, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE, k_never, k_key_only},
    {KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE, k_never, k_key_only},
};

#undef KVT_SECURITY_TOOL_OPTIONS

// Options naming a file the road opens where it reads them: the file must
// be there.
const int k_path_options[] = {
    KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE,
    KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE,
    KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE,
};

// The families the chain element has a signing script for.
constexpr int k_signing_families[] = {23, 28, 49};
// The families whose bitstreams the external security tool encrypts.
constexpr int k_security_tool_families[] = {15, 51};
// The option-bit kind of the decryption-during-PR bit.
constexpr int k_pr_decryption_option = 148;

template <size_t N>
bool listed(const int (&list)[N], int value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool has_option_bit(const ZOD_AVOICE* device, int kind) {
    return pgmio_find_device_option(device, PGMIO_PCF_OPTIONS_ENUM(kind)) != nullptr;
}

unsigned device_traits(const ZOD_AVOICE* device) {
    if (device == nullptr || device->get_info() == nullptr) return 0;
    const ZODAVO_DEVICE_INFO& info = *device->get_info();
    const int family = static_cast<int>(device->get_user_family_type());
    unsigned traits = 0;
    if (listed(k_security_tool_families, family)) traits |= k_security_tool;
    if (listed(k_signing_families, family)) traits |= k_signing_flow;
    if (info.fbgen_prepared_sections) traits |= k_finalizes;
    if (info.use_firmware_slot) traits |= k_firmware_slot;
    if (info.use_sdm) traits |= k_sdm;
    if (info.support_ba_flow) traits |= k_image_assembler;
    if (has_option_bit(device, k_pr_decryption_option)) traits |= k_pr_decryption_bit;
    return traits;
}

// The device has an AES engine and key bits (the conversion setup asks the
// same of every element it encrypts).
bool encrypts(const ZOD_AVOICE& device) {
    return device.get_info() != nullptr && device.get_info()->aes_supported && device.get_info()->key_bit_count != 0;
}

bool is_raw_phase(KVT_FILE_TYPE type, FIO_EXTENSION_TYPE input) {
    return input == FIO_EXT_SOF && (type == KVT_FILE_TYPE_RBF || type == KVT_FILE_TYPE_TTF ||
                                    type == KVT_FILE_TYPE_HEXOUT || type == KVT_FILE_TYPE_RPD);
}

std::string option_of(int parameter, const DOR_EZOZEZ_XML_ELEMENT* output) {
    return "Option \"" + KVT_DB::get_option_name(parameter) + "\" of output file \"" + output_file_name(output) +
           "\"";
}

void refuse(int parameter, const DOR_EZOZEZ_XML_ELEMENT* output, const std::string& detail) {
    progshared_post_settings_error(option_of(parameter, output) + " " + detail);
}

bool is_inert(const USE& row, const std::string& text) {
    bool on = false;
    if (row.inert == k_off) return read_switch(text, on) && !on;
    return row.inert != nullptr && text == row.inert;
}

// The first row whose option `node` gives and whose traits do not all hold.
template <size_t N>
bool check_rows(const USE (&rows)[N], const DOR_EZOZEZ_XML_ELEMENT* node, const DOR_EZOZEZ_XML_ELEMENT* output,
                unsigned traits, const ZOD_AVOICE* device) {
    for (const USE& row : rows) {
        const std::string* text = kvt_param_text(node, row.parameter);
        if (text == nullptr || (row.needs & traits) == row.needs || is_inert(row, *text)) continue;
        // A fact of the road alone says so without naming a device.
        const bool of_device = (row.needs & ~unsigned(k_never)) != 0 && device != nullptr;
        refuse(row.parameter, output,
               std::string("is not carried out") + (of_device ? " for device " + device->get_name() : "") + ": " +
                   row.why + ".");
        return false;
    }
    return true;
}

bool switch_on(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter) {
    bool on = false;
    const std::string* text = kvt_param_text(node, parameter);
    return text != nullptr && read_switch(*text, on) && on;
}

// A signing request the road can carry out: signing on (the default) with
// the private key that signs, and sign_later only where signing is off,
// the one case in which the road leaves the design's key chain for later.
bool check_signing(const DOR_EZOZEZ_XML_ELEMENT* output, const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    const std::string* signing = kvt_param_text(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING);
    const bool signing_off = signing != nullptr && *signing == "SIGNING_NONE";
    const bool pem = kvt_param_text(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE) != nullptr;
    if (signing != nullptr && !signing_off && !pem) {
        refuse(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, output,
               "asks for a signed file, which needs option \"" +
                   KVT_DB::get_option_name(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE) +
                   "\" (the private key that signs); without it the file would be written unsigned.");
        return false;
    }
    if (signing_off && pem) {
        refuse(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE, output,
               "is not carried out: option \"" + KVT_DB::get_option_name(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING) +
                   "\" is SIGNING_NONE.");
        return false;
    }
    if (switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER) && !signing_off) {
        refuse(KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, output,
               "is read only with option \"" + KVT_DB::get_option_name(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING) +
                   "\" set to SIGNING_NONE: it leaves the design's key chain for a later signing instead of "
                   "signing now.");
        return false;
    }
    return true;
}

// With encryption on, the bitstream (and a key-programming file's first
// key) is the key of key_file1: key_file2 alone leaves nothing to encrypt
// with.
bool check_first_key(const DOR_EZOZEZ_XML_ELEMENT* output, const DOR_EZOZEZ_XML_ELEMENT* bitstream,
                     unsigned traits) {
    if (!switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION)) return true;
    if (kvt_param_text(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2) == nullptr ||
        kvt_param_text(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1) != nullptr)
        return true;
    if ((traits & k_firmware_slot) != 0 && kvt_param_text(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE) != nullptr)
        return true;
    refuse(KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2, output,
           "names the second key, and the bitstream is encrypted with the first: option \"" +
               KVT_DB::get_option_name(KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1) + "\" is missing.");
    return false;
}

bool check_paths(const DOR_EZOZEZ_XML_ELEMENT* output, const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    for (const int parameter : k_path_options) {
        const std::string* path = kvt_param_text(bitstream, parameter);
        if (path == nullptr || FIO_FILE_SYSTEM::is_regular_file(FIO_PATH(FIO_PATH(*path).fullpath()))) continue;
        refuse(parameter, output, "names file \"" + FIO_PATH(*path).fullpath() + "\", which does not exist.");
        return false;
    }
    return true;
}

}  // namespace

bool kvt_check_bitstream_option_use(const DOR_EZOZEZ_XML_ELEMENT* output, KVT_FILE_TYPE type,
                                    const DOR_EZOZEZ_XML_ELEMENT* bitstream, FIO_EXTENSION_TYPE input,
                                    const ZOD_AVOICE* device) {
    if (output == nullptr || bitstream == nullptr) return true;
    unsigned traits = device_traits(device);
    if (is_raw_phase(type, input)) traits |= k_raw_phase;
    if (type == KVT_FILE_TYPE_EKP) return check_rows(k_key_programming_uses, bitstream, output, traits, device) &&
                                          check_first_key(output, bitstream, traits);
    // Without the input's device (it cannot be read: its reader tells why)
    // only what no device changes is judged; encryption asked of a device
    // that cannot encrypt is told by the road first, before any key.
    if (device == nullptr || (switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION) && !encrypts(*device)))
        return true;
    return check_rows(k_object_file_uses, bitstream, output, traits, device) &&
           check_rows(k_object_file_output_uses, output, output, traits, device) && check_signing(output, bitstream) &&
           check_first_key(output, bitstream, traits) && check_paths(output, bitstream);
}

bool kvt_check_output_option_use(const DOR_EZOZEZ_XML_ELEMENT* output, KVT_FILE_TYPE type,
                                 const std::vector<KVT_FILE_TYPE>& secondaries) {
    // The bit swap acts on raw programming data alone: the output's own or
    // a secondary .rpd (which gets the option as its own).
    if (!switch_on(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP)) return true;
    if (type == KVT_FILE_TYPE_RPD || type == KVT_FILE_TYPE_RPD_CVP) return true;
    if (std::find(secondaries.begin(), secondaries.end(), KVT_FILE_TYPE_RPD_SECONDARY) != secondaries.end())
        return true;
    refuse(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP, output,
           "is not carried out: it swaps the bits of raw programming data (.rpd) only, and output file type \"" +
               KVT_DB::get_xml_enum_name(type) + "\" writes none; write an .rpd file or add one as a secondary file.");
    return false;
}
