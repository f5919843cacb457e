// genshared: a bitstream's security, signing, finalize and remote-update
// options on the generation road (each goes to the setter the conversion-
// setup file reader uses for the same meaning), the key files the key
// options name, and the certificate outputs. docs/security-options.md.
//
// A key file is text of "<key id> <hexadecimal key>" lines; blank lines and
// lines starting with "#" are skipped. Its bytes are wiped once the key is
// in the element's key slot, and no message quotes them.
#include "genshared/kvt_util_security.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "basekit/no_cancel.h"
#include "basekit/wiped.h"
#include "devinfo/devinfo.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_tree.h"
#include "pathkit/pathkit.h"
#include "pgmio_attest_root_bin_writer_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

using namespace kvt_tree;

namespace {

// Reads a bitstream's security options from the settings tree and carries them into a conversion
// setup, one chain position of a page at a time. kvt_check_security_values reports values that do
// not read; kvt_apply_security_options skips such values without a message, so the check belongs
// before it. The kvt_element_without_ functions name the first chain element that does not fit the
// encryption settings and return an empty string when there is none. With encryption on, key files
// pass through reading, slot setup, key lookup and digit entry in kvt_load_key_file. Certificate
// output is separate: it reads the tree's certificate items and goes through one shared writer.
const char* const k_key_kind = "KEY";
// Key files are a few lines; a larger file is no key file.
constexpr size_t k_max_key_file_bytes = size_t{1} << 20;

// The security options of the external security tool, by option.
constexpr std::pair<int, PGM_HCRYPT_SECURITY_OPT_ENUM> k_security_opts[] = {
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_OTP_KEY, PGM_HCRYPT_NO_OTP_KEY},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_LOCK_BATTERY_KEY, PGM_HCRYPT_LOCK_BATTERY_KEY},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_KEY, PGM_HCRYPT_NO_JTAG_KEY},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_BATTERY_KEY, PGM_HCRYPT_NO_BATTERY_KEY},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG, PGM_HCRYPT_NO_JTAG},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_CONFIG, PGM_HCRYPT_NO_CONFIG},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_PR, PGM_HCRYPT_NO_PR},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_EPOF_ONLY, PGM_HCRYPT_EPOF_ONLY},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_SECURE, PGM_HCRYPT_SECURE},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_EXT, PGM_HCRYPT_NO_JTAG_EXT},
    {KVT_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_HPS_JTAG, PGM_HCRYPT_NO_HPS_JTAG},
};

// The on/off options.
constexpr int k_switches[] = {
    KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION,  KVT_CMD_PARAM_BITSTREAM_PATH_NON_VOLATILE_KEY,
    KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER,  KVT_CMD_PARAM_BITSTREAM_PATH_FINALIZE_ENCRYPTION_LATER,
    KVT_CMD_PARAM_BITSTREAM_PATH_RSU_UPGRADE, KVT_CMD_PARAM_BITSTREAM_PATH_RSU_BOOT_INFO,
};

// The options naming a file or a key id.
constexpr int k_texts[] = {
    KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1, KVT_CMD_PARAM_BITSTREAM_PATH_KEY1,
    KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2, KVT_CMD_PARAM_BITSTREAM_PATH_KEY2,
    KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE,  KVT_CMD_PARAM_BITSTREAM_PATH_PASSWORD,
    KVT_CMD_PARAM_BITSTREAM_PATH_HLK_FILE,  KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE,
    KVT_CMD_PARAM_BITSTREAM_PATH_HKY_FILE,
};

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts 1, 0, on and off in any letter case, with no trimming, so " on" does not read. On
// failure value keeps what it held before, which lets callers preset a default.
bool to_switch(const std::string& text, bool& value) {
    const std::string t = lower(text);
    if (t == "1" || t == "on") return value = true, true;
    if (t == "0" || t == "off") return value = false, true;
    return false;
}

// Callers take null as "option not given", which differs from an option given with an empty text.
const std::string* param(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter) {
    return kvt_param_text(node, parameter);
}

// The switch's value when it is given and reads.
bool given_switch(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter, bool& value) {
    // False covers both an absent option and an unreadable text, and value is then untouched.
    // Callers that must tell the two apart, as kvt_check_security_values does, use param and
    // to_switch themselves.
    const std::string* text = param(node, parameter);
    return text != nullptr && to_switch(*text, value);
}

// The message quotes the option's text, so this is for settings values and not for anything read
// out of a key file.
void value_error(const std::string& text, int parameter, const std::string& what) {
    progshared_post_settings_error("Value \"" + text + "\" of option \"" + KVT_DB::get_option_name(parameter) +
                                   "\" " + what);
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Only the end loses a carriage return, so lines of a file with CR LF endings read like those with
// plain LF. The result is a view into the caller's text and allocates no copy of key characters.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A buffer that is wiped before it is freed.

// The whole file, at most k_max_key_file_bytes; false with a reason.
bool read_key_file(const std::string& path, GEN_WIPED_BYTES& out, std::string& reason) {
    // The size from stat sets both the limit check and the buffer size below, so it has to be
    // known before anything is read.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        reason = "The file does not exist.";
        return false;
    }
    const BK_FILE file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr || !S_ISREG(info.st_mode)) {
        reason = "The file cannot be read.";
        return false;
    }
    // A file of exactly 1048576 bytes still passes; one byte more is refused.
    if (static_cast<unsigned long long>(info.st_size) > k_max_key_file_bytes) {
        reason = "The file is larger than 1 MiB.";
        return false;
    }
    // One more byte than the size: a file that grew is still read whole up
    // to the limit, and never by reallocating (which would leave copies).
    out.bytes.resize(static_cast<size_t>(info.st_size) + 1);
    // For a 100-byte file the buffer has 101 bytes and a normal read returns 100. A return of 101
    // means the file now holds more than stat reported, and the read is refused. A shorter return
    // is accepted, and the buffer is cut to what arrived.
    const size_t n = std::fread(out.bytes.data(), 1, out.bytes.size(), file.get());
    if (std::ferror(file.get()) != 0 || n == out.bytes.size()) {
        reason = std::ferror(file.get()) != 0 ? "The file cannot be read." : "The file changed while it was read.";
        return false;
    }
    // The bytes past n are cleared while they still lie within the buffer's size, before the
    // resize drops them from it.
    OPENSSL_cleanse(out.bytes.data() + n, out.bytes.size() - n);
    out.bytes.resize(n);
    return true;
}

}  // namespace

// Tells whether a parameter belongs to this group by searching the three tables, then the two
// options that fit none of them: signing, which holds a word, and the remote-update version, which
// holds an unbounded number. A new security option must be entered in a table or in the last line
// to be recognized.
bool kvt_security_option(int parameter) {
    for (const auto& entry : k_security_opts)
        if (entry.first == parameter) return true;
    for (const int p : k_switches)
        if (p == parameter) return true;
    for (const int p : k_texts)
        if (p == parameter) return true;
    return parameter == KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING || parameter == KVT_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION;
}

// Stops at the first bad value and posts one message for it. Options that are not given pass. File
// names, key ids and the signing word are not examined here.
bool kvt_check_security_values(const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    bool on = false;
    uint32_t number = 0;
    for (const int parameter : k_switches) {
        const std::string* text = param(bitstream, parameter);
        if (text != nullptr && !to_switch(*text, on)) {
            value_error(*text, parameter, "is neither on nor off.");
            return false;
        }
    }
    for (const auto& entry : k_security_opts) {
        const std::string* text = param(bitstream, entry.first);
        // The tool's "secure" level is 2 (its default) or 3; every other
        // level 0 to 3.
        const uint32_t lowest = entry.second == PGM_HCRYPT_SECURE ? 2 : 0;
        // The order of the tests matters: number is only meaningful once the conversion has
        // succeeded. For the "secure" option 1 is refused and 2 passes, while for the others 0 to
        // 3 pass.
        if (text != nullptr &&
            (!PROGSHARED::convert_user_string_to_dword(*text, number) || number < lowest || number > 3)) {
            value_error(*text, entry.first,
                        lowest == 0 ? "is not a number from 0 to 3." : "is not a number from 2 to 3.");
            return false;
        }
    }
    // Any text that converts to a 32-bit number is accepted; there is no narrower range.
    if (const std::string* text = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION)) {
        if (!PROGSHARED::convert_user_string_to_dword(*text, number)) {
            value_error(*text, KVT_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION, "is not a number.");
            return false;
        }
    }
    return true;
}

// Walks all lines even after the wanted key is found, so a malformed line further down still fails
// the file. When a name occurs twice the first one wins, and names compare without regard to case.
// On success hex is a view into text, so the caller's buffer must outlive it; on failure hex may
// already be set and is not to be used.
bool kvt_find_key(std::string_view text, const std::string& id, size_t digits, std::string_view& hex,
                  std::string& reason) {
    const std::string wanted = lower(id);
    std::string_view only;
    size_t key_lines = 0;
    bool found = false;
    size_t line_number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // Without a final newline, end is npos: substr above took the whole rest, and text becomes
        // empty here, which ends the loop after this line is handled.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        const size_t blank = line.find_first_of(" \t");
        const std::string_view name = line.substr(0, blank);
        const std::string_view key = blank == std::string_view::npos ? std::string_view() : trim(line.substr(blank));
        // Exactly two fields are allowed. "k1" alone leaves the key empty and "k1 AB CD" leaves a
        // blank inside it; both are refused.
        if (key.empty() || key.find_first_of(" \t") != std::string_view::npos) {
            reason = "Line " + std::to_string(line_number) + " is not a key name and a key.";
            return false;
        }
        ++key_lines;
        // Remembers the latest key; it is used only when key_lines ends at 1, so it is then the
        // file's single key.
        only = key;
        if (!found && !wanted.empty() && lower(std::string(name)) == wanted) {
            hex = key;
            found = true;
        }
    }
    // A named id must be in the file; without one, a one-key file serves.
    if (!found) {
        // With no id, one key line is accepted and two are refused as ambiguous. With id "b" and a
        // file holding only "a", the lookup fails even though there is a single key.
        if (key_lines != 1 || !wanted.empty()) {
            reason = key_lines == 0 ? "The file holds no key."
                     : !wanted.empty()
                         ? "The file holds no key named \"" + id + "\"."
                         : "The file holds " + std::to_string(key_lines) + " keys and no key name was given.";
            return false;
        }
        hex = only;
    }
    // Only the chosen key is checked for digits and length; other lines need just the two-field
    // form. The message does not show the offending character.
    for (const char c : hex) {
        if (!is_hex_digit(c)) {
            reason = "The key holds a character that is no hexadecimal digit.";
            return false;
        }
    }
    // The length must match exactly, with no padding or cutting: a 256-bit key takes 64 digits,
    // and 62 or 66 are refused.
    if (hex.size() != digits) {
        reason = "The key has " + std::to_string(hex.size()) + " hexadecimal digits; the device's key takes " +
                 std::to_string(digits) + ".";
        return false;
    }
    return true;
}

// Each stage runs only if the previous one succeeded, and all failures meet in one exit that
// clears the slot and posts the reason. The file is read first, so an unreadable one does not set
// up a key slot.
bool kvt_load_key_file(PGM_CHAIN_ELEMENT& element, PGM_AES_KEY_TYPE type, const std::string& path,
                       const std::string& id) {
    const std::string full = FIO_PATH(path).fullpath();
    GEN_WIPED_BYTES file;
    std::string reason;
    std::string_view hex;
    bool ok = read_key_file(full, file, reason);
    // init_key sets the element's key geometry and a cleared slot.
    if (ok && !element.init_key(type)) {
        reason = "No locked memory is left for the key.";
        ok = false;
    }
    if (ok) {
        // Each hexadecimal digit stands for 4 bits, so 256 key bits give 64 digits. The count must
        // be taken after init_key, which sets the geometry it depends on.
        const size_t digits = element.get_n_key_bits() / 4;
        ok = kvt_find_key(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()), id, digits, hex, reason);
    }
    // Digit 1 is the most significant digit of the key's last byte: the
    // text's first digit is the high digit of byte 0.
    for (size_t i = 0; ok && i < hex.size(); ++i) {
        // Indexes run from 1 and swap within each byte pair. For 64 digits, i = 0 and 1 give 63
        // and 64, i = 2 and 3 give 61 and 62, and the last two, i = 62 and 63, give 1 and 2.
        const uint32_t index = static_cast<uint32_t>(hex.size() - (i | 1) + (i & 1));
        ok = element.set_key_char(type, index, static_cast<unsigned char>(hex[i]));
        if (!ok) reason = "The key cannot be entered.";
    }
    if (!ok) {
        // Removes a partly entered key so that the element is not left with one. This also drops a
        // key the slot held before the call, even when the failure was in reading the file.
        if (element.get_key(type) != nullptr) element.delete_key(type);
        pgmio_post_fail_to_parse_file(k_key_kind, full, reason);
    }
    return ok;
}

namespace {

// The name an element goes by in messages.
std::string element_name(const PGM_CHAIN_ELEMENT& element, const ZOD_AVOICE& device) {
    const std::string display = element.get_user_display_name();
    return display.empty() ? device.get_name() : display;
}

}  // namespace

// Finds an element that would have to encrypt without any key source. Either key file or the
// encryption-key file counts as a source; a key id or password alone does not. The result is empty
// when encryption is off or unreadable, a source is given, or the chain has no device.
std::string kvt_element_without_key(const PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page) {
    bool encryption = false;
    if (!given_switch(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, encryption) || !encryption) return {};
    for (const int parameter : {KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1, KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2,
                                KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE})
        if (param(bitstream, parameter) != nullptr) return {};
    for (const PGM_CHAIN_ELEMENT* element : setup.get_device_chain(0, page))
        if (const ZOD_AVOICE* device = element == nullptr ? nullptr : element->get_device())
            return element_name(*element, *device);
    return {};
}

namespace {

// With the bitstream's encryption on: the name of the first element of
// column 0 of `page` whose device `refused` holds for; empty otherwise.
template <typename REFUSED>
std::string first_refused_element(const PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page,
                                  REFUSED refused) {
    bool encryption = false;
    if (!given_switch(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, encryption) || !encryption) return {};
    // Chain entries can be null and elements can lack a device; both are passed over, so refused
    // gets a real device.
    for (const PGM_CHAIN_ELEMENT* element : setup.get_device_chain(0, page)) {
        const ZOD_AVOICE* device = element == nullptr ? nullptr : element->get_device();
        if (device != nullptr && refused(*device)) return element_name(*element, *device);
    }
    return {};
}

}  // namespace

std::string kvt_element_without_encryption(const PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream,
                                           unsigned page) {
    // A device is refused if the setup reports no AES support for it or its key length is 0 bits.
    // The support test comes first, so the device info is read only for devices that pass it.
    return first_refused_element(setup, bitstream, page, [&](const ZOD_AVOICE& device) {
        return !setup.is_aes_supported(&device) || device.get_info()->key_bit_count == 0;
    });
}

std::string kvt_element_without_iv_place(const PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream,
                                         unsigned page) {
    return first_refused_element(setup, bitstream, page,
                                 [](const ZOD_AVOICE& device) { return !PGMIO_F2P::keeps_iv(&device); });
}

// A missing entry and an empty one both count as no key chain. Using find keeps the lookup from
// adding an entry. The element must have its bitasm device info, which is dereferenced directly.
bool kvt_design_has_key_chain(PGM_CHAIN_ELEMENT& element) {
    const auto& vectors = element.get_bitasm_device_info()->feature_info.byte_vectors;
    const auto found = vectors.find("device_design_hky");
    return found != vectors.end() && !found->second.empty();
}

// Applies the given options to every non-null element in column 0 of the page; options not given
// leave the setup as it was. False comes only from a key file that failed to load, already
// reported by kvt_load_key_file. Settings made up to then are not undone, so the setup is then
// only partly filled.
bool kvt_apply_security_options(PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page) {
    bool on = false;
    bool encryption = false;
    // The return value is not needed: an absent or unreadable switch leaves encryption at false.
    given_switch(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, encryption);
    const auto* key_file1 = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1);
    const auto* key_file2 = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2);
    const std::string key1 = lower(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_KEY1));
    const std::string key2 = lower(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_KEY2));
    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, page);
    // Counts positions rather than just elements, because the setters address an element by pos.
    // Null entries are skipped but still take up a position.
    for (unsigned pos = 0; pos < chain.size(); ++pos) {
        PGM_CHAIN_ELEMENT* element = chain[pos];
        if (element == nullptr) continue;
        if (key_file1 != nullptr) {
            FIO_PATH path(*key_file1);
            setup.set_keyf1_path(path, pos, 0, page);
        }
        if (key_file2 != nullptr) {
            FIO_PATH path(*key_file2);
            setup.set_keyf2_path(path, pos, 0, page);
        }
        if (param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_KEY1)) setup.set_key1_id(key1, pos, 0, page);
        if (param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_KEY2)) setup.set_key2_id(key2, pos, 0, page);
        // Keys and the encryption-key file reach the element only with
        // encryption on: either makes the element encrypt.
        if (encryption) {
            // The file is read again for each element, since the expected digit count comes from
            // that element's own key geometry.
            if (key_file1 != nullptr && !kvt_load_key_file(*element, PGM_AES_KEY_1, *key_file1, key1)) return false;
            if (key_file2 != nullptr && !kvt_load_key_file(*element, PGM_AES_KEY_2, *key_file2, key2)) return false;
            if (const auto* hek = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE))
                setup.set_hek_path(FIO_PATH(*hek), pos, 0, page);
        }
        if (const auto* password = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_PASSWORD))
            setup.set_password_path(FIO_PATH(*password), pos, 0, page);
        // The setter has the opposite sense: a non-volatile key switched on sets volatile
        // encryption to false.
        if (given_switch(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_NON_VOLATILE_KEY, on))
            setup.set_volatile_encryption(!on, pos, 0, page);
        for (const auto& [parameter, option] : k_security_opts) {
            uint32_t value = 0;
            const std::string* text = param(bitstream, parameter);
            // Range is not tested here; the limits are those of kvt_check_security_values.
            if (text != nullptr && PROGSHARED::convert_user_string_to_dword(*text, value))
                setup.set_hcrypt_security_opt(option, value, pos, 0, page);
        }
        if (const auto* hlk = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_HLK_FILE)) {
            FIO_PATH path(*hlk);
            setup.set_gen_hcrypt_lockto(true, pos, 0, page);
            setup.set_gen_hcrypt_lockto_path(path, pos, 0, page);
        }
        // Reads the current settings, changes only what the options give, and writes the whole set
        // back, so fields without an option keep their values.
        PGM_SIGNING_TOOL_SETTINGS signing = setup.get_signing_tool(pos, 0, page);
        // Any text other than exactly "SIGNING_NONE", compared with case, turns signing on.
        if (const auto* text = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING))
            signing.enable_signing = *text != "SIGNING_NONE";
        if (given_switch(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER, on)) signing.sign_later = on;
        if (const auto* pem = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE)) signing.pem_file = *pem;
        setup.set_signing_tool(signing, pos, 0, page);
        if (const auto* hky = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_HKY_FILE))
            element->set_hky_path(FIO_PATH(*hky));
        if (given_switch(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_FINALIZE_ENCRYPTION_LATER, on))
            setup.set_finalize_encryption_later(on, pos, 0, page);
    }
    // The remote-update version and upgrade flag belong to the whole setup, not to a chain
    // position, so they are set once, after all elements succeeded.
    uint32_t version = 0;
    if (const auto* text = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION))
        if (PROGSHARED::convert_user_string_to_dword(*text, version)) setup.set_rsu_version(version);
    if (given_switch(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_RSU_UPGRADE, on)) setup.set_rsu_upgrade(on);
    return true;
}

// The order of the tree's certificates carries meaning: the first is entered as the root and the
// rest as intermediates, so of three certificates the second and third go to add_inter_cert. The
// first one refused ends the work before any file is created.
bool kvt_write_certificates(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& output) {
    PGMIO_ATTEST_ROOT_BIN_WRITER* writer = PGMIO_ATTEST_ROOT_BIN_WRITER::writer();
    // The writer comes from a static accessor and is not owned here. It is reset before use and on
    // each way out, so certificates do not carry over from one output to the next.
    writer->reset();
    bool first = true;
    for (const auto* cert : items_of(tree->certs)) {
        const std::string path = FIO_PATH(text_or_empty(cert, KVT_CMD_PARAM_CERT_CERT)).fullpath();
        // The flag comes from the file name's extension alone; the content is not looked at here.
        const bool cer = fio_get_extension_type(FIO_PATH(path).extension()) == FIO_EXT_CER;
        if (!(first ? writer->add_root_cert(path, cer) : writer->add_inter_cert(path, cer))) {
            writer->reset();
            return false;
        }
        first = false;
    }
    FIO_PATH file(output);
    const bool written = writer->create_file(file, 0);
    writer->reset();
    return written;
}
