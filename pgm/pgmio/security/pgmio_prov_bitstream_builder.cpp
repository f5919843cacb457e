// PGMIO_PROVISION_BITSTREAM_BUILDER: the provisioning bitstream builder.
// Caller: brenna's generate road (genshared, output type PROVISION_IMAGE).
//
// The inputs become two ordered action lists (docs/provisioning.md); the
// image assembler turns them into the bitstream's bytes, which are written
// through a temporary file that replaces the output only when complete.
#include "pgmio_prov_bitstream_builder_export.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "devinfo/devinfo.h"
#include "imageasm/imageasm.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_format.h"
#include "pgmio_fuse_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_output_file.h"
#include "pgmio_secret_output.h"
#include "progshared/progshared.h"

namespace {

using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;
using TYPE = PGM_COMPACT_CERT::TYPE;

// Gathers the device, fuse file, signing-key files, certificates and options in one state object
// behind a shared builder, then encodes them as numbered actions with word-based payloads. The
// device has to be set first, because the fuse, signing-key and AES certificate steps depend on
// it. Inputs are checked as they are added; write_bitstream then checks that enough was given,
// rebuilds the action lists and hands them to the assembler. A failing step posts a message and
// returns false, which ends the chain. State lasts between calls until reset replaces it.
constexpr uint32_t k_volatile_bit = 0x80000000u;
constexpr uint32_t k_fuse_magic = 0x65537546u;       // "FuSe"
constexpr uint32_t k_user_fuse_magic = 0x55736572u;  // "resU"
constexpr uint32_t k_hky_key_size = 48;              // fuse data of one signing key in action 39
constexpr uint32_t k_entropy_size = 32;
// The counter is a 32-bit word at this offset, so a counter certificate needs at least 28 + 4 = 32
// bytes.
constexpr unsigned long k_counter_offset = 28;

// Codes 33 and 34 are the same row write, and the code itself tells non-volatile from volatile.
// Actions 11, 39, 43, 44 and 125 have one code each and carry that choice in bit 31 of a payload
// word.
enum ACTION_CODE : uint32_t {
    ACTION_CCERT = 11,
    ACTION_EFUSE_ROW_NON_VOLATILE = 33,
    ACTION_EFUSE_ROW_VOLATILE = 34,
    ACTION_SIGNING_KEYS = 39,
    ACTION_SECURITY_OPTIONS = 43,
    ACTION_USER_EFUSES = 44,
    ACTION_SERVICE_ROOT_KEY = 125,
    ACTION_EFUSE_WRITE_DISABLE = 1732,
};

// The switch that lets devices outside the families named in
// is_support_njp_flow use the flow (docs/settings.md).
constexpr const char* k_njp_switch = "pgmio_prov_njp_flow";

std::string ext_text(FIO_EXTENSION_TYPE type) { return fio_get_extension_string(type); }

void post_invalid(FIO_EXTENSION_TYPE type, const std::string& path, const std::string& reason) {
    pgmio_post(pgmio_msg_e_invalid_input_file(ext_text(type), path, reason));
}

void post_not_generated(const std::string& reason) {
    pgmio_post(pgmio_msg_e_fail_to_generate_non_jtag_prov_bitstream(reason));
}

// Appends four bytes. The offset is taken before the resize and the address after it, because the
// resize may move the buffer.
void put_word(std::vector<uint8_t>& out, uint32_t value) {
    const size_t at = out.size();
    out.resize(at + 4);
    PROGSHARED::put_dword(out.data() + at, value);
}

}  // namespace

// Holds the inputs of one build and the actions made from them. Its destructor does the wiping, so
// replacing the object is enough to clear the secrets it covers.
struct PGMIO_PROVISION_BITSTREAM_BUILDER::STATE {
    struct HKY_ENTRY {
        std::string path;
        PGMIO_BYTE_DATA data;
    };
    // The subtype is stored beside the bytes so that duplicate checks and the later grouping need
    // not read the certificate again.
    struct COUNTER_CCERT {
        uint32_t subtype = 0;
        PGMIO_BYTE_DATA bytes;
    };
    using ACTIONS = std::vector<std::unique_ptr<BITASM_JTAG_CMD_DATA>>;

    // One entry per signing-key file in the order given, which is also the order of the keys in
    // action 39. The path is kept to name the earlier file when a duplicate turns up.
    std::vector<HKY_ENTRY> hky_entries;
    std::vector<PGMIO_BYTE_DATA> cancel_ccerts;
    std::vector<PGMIO_BYTE_DATA> cancel_maker_ccerts;
    std::vector<PGMIO_BYTE_DATA> service_root_ccerts;
    std::vector<COUNTER_CCERT> counter_ccerts;
    std::optional<PGMIO_BYTE_DATA> aes_ccert;
    // Null as long as no fuse file was added. The three efuse generators use it without a test, so
    // they may run only when it is set.
    std::unique_ptr<PGMIO_FUSE> fuse_model;
    std::string device_name;
    // Borrowed from the device index and not freed here; null until a lookup succeeds.
    const ZOD_AVOICE* device = nullptr;
    std::string firmware_source;
    bool enable_service_root_key = false;
    bool non_volatile_key = false;
    bool sdos_test_mode = false;
    // Kept as hex text and converted only when the service-root-key action is built. Empty means
    // that no entropy was given.
    std::string entropy;
    bool efuse_write_disable = false;
    // Each action is allocated on its own, so its address stays the same while the list grows.
    // add() and the raw pointers given to the assembler rely on this.
    ACTIONS command_actions;
    ACTIONS post_command_actions;

    ~STATE() {
        wipe_entropy();
        // The AES root-key certificate carries key data.
        if (aes_ccert && !aes_ccert->empty()) OPENSSL_cleanse(aes_ccert->data(), aes_ccert->size());
        clear_actions();
    }

    // Empties both action lists. Payloads are wiped first: the certificate
    // action of an AES root key and the service-root-key action carry key
    // data and entropy.
    void clear_actions() {
        for (ACTIONS* list : {&command_actions, &post_command_actions}) {
            for (const auto& action : *list)
                if (!action->payload.empty()) OPENSSL_cleanse(action->payload.data(), action->payload.size());
            list->clear();
        }
    }

    void wipe_entropy() {
        // Clearing a string only resets its length and leaves the characters in memory, so they
        // are overwritten first. OPENSSL_cleanse is used because a compiler may drop a plain
        // memset on data that is not read again.
        if (!entropy.empty()) OPENSSL_cleanse(entropy.data(), entropy.size());
        entropy.clear();
    }

    // A set bit 31 means volatile, so the default without a non-volatile key is 0x80000000.
    uint32_t volatile_bit() const { return non_volatile_key ? 0 : k_volatile_bit; }

    // Appends an action whose payload starts with `words`.
    BITASM_JTAG_CMD_DATA& add(ACTIONS& list, uint32_t code, std::initializer_list<uint32_t> words) {
        // The returned reference lets the caller append data after the leading words. It stays
        // valid until clear_actions, even when more actions are added.
        auto action = std::make_unique<BITASM_JTAG_CMD_DATA>();
        action->code = code;
        for (uint32_t w : words) put_word(action->payload, w);
        list.push_back(std::move(action));
        return *list.back();
    }

    void add_ccert_action(const PGMIO_BYTE_DATA& bytes) {
        // The payload is one flag word followed by the unchanged certificate, so a 100-byte
        // certificate gives 104 bytes.
        BITASM_JTAG_CMD_DATA& action = add(command_actions, ACTION_CCERT, {volatile_bit()});
        action.payload.insert(action.payload.end(), bytes.begin(), bytes.end());
    }

    bool is_support_njp_flow() const {
        // A device without signing_generation is refused here, before the switch is read, so the
        // switch cannot enable it. A failed lookup, which leaves the device null, is refused at
        // the same place.
        if (device == nullptr || device->get_info() == nullptr || !device->get_info()->signing_generation)
            return false;
        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        if (family == DEV_FAMILY_YSSELTARN) return true;
        // Within this family only the "ot7" part qualifies by itself; the others fall through to
        // the switch.
        if (family == DEV_FAMILY_ORVELTARN && device->get_pcf() == "ot7") return true;
        return PROGSHARED_INI::get_boolean(k_njp_switch, false);
    }

    bool add_fuse_ccert_data(const std::string& path, PGMIO_BYTE_DATA bytes);
    bool add_aes_ccert_data(const std::string& path, PGMIO_BYTE_DATA bytes);
    bool add_service_root_ccert_data(const std::string& path, PGMIO_BYTE_DATA bytes);
    bool is_requirement_complete() const;
    bool generate_command_actions();
    void generate_common_efuse_actions();
    void generate_security_options_efuse_actions();
    void generate_user_efuse_actions();
    bool generate_service_root_key_action();
    std::string generate_replacement_string() const;
    bool generate_bitstream(const FIO_PATH& path);
};

namespace {

// Whether `path` exists and is of `type`; posts 20399 with the reason when
// not.
bool is_input_file_available(const std::string& path, FIO_EXTENSION_TYPE type) {
    // Existence is tested before the extension, so a missing file with a wrong extension is
    // reported as missing.
    const FIO_PATH fio(path);
    const char* reason = nullptr;
    if (!FIO_FILE_SYSTEM::exists(fio))
        reason = "The specified file does not exists.";
    else if (fio_get_extension_type(fio.extension()) != type)
        reason = "File extension does not match.";
    if (reason == nullptr) return true;
    pgmio_post(pgmio_msg_e_fail_to_parse_file(ext_text(type), path, reason));
    return false;
}

// The counter word of a FUSE counter certificate (callers check the size).
uint32_t get_ccert_fuse_counter_value(const PGMIO_BYTE_DATA& bytes) {
    return PROGSHARED::get_dword(bytes.data() + k_counter_offset);
}

}  // namespace

// Files a FUSE certificate in one of three lists by its subtype. The lists decide the place of the
// certificate in the bitstream, so the order of the input files matters only inside a list.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::add_fuse_ccert_data(const std::string& path, PGMIO_BYTE_DATA bytes) {
    const uint32_t subtype = uint32_t(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(bytes.data(), bytes.size()));
    if (subtype == uint32_t(SUBTYPE::INVALID)) {
        post_invalid(FIO_EXT_CCERT, path, "Invalid FUSE subtype found.");
        return false;
    }
    // Subtypes 13 and 15 share a list and keep their input order between them; 14 has its own
    // list, which is emitted after this one.
    if (subtype == 13 || subtype == 15) {
        cancel_ccerts.push_back(std::move(bytes));
        return true;
    }
    if (subtype == 14) {
        cancel_maker_ccerts.push_back(std::move(bytes));
        return true;
    }
    // The same range as the loop in generate_command_actions. Widening it only here would accept
    // certificates that never reach the bitstream.
    if (subtype < 16 || subtype > 20) {
        post_invalid(FIO_EXT_CCERT, path, "Unsupported FUSE subtype found.");
        return false;
    }
    // The subtype reader accepts files too short to hold the counter word.
    if (bytes.size() < k_counter_offset + 4) {
        post_invalid(FIO_EXT_CCERT, path, "The file is too short to hold the counter value.");
        return false;
    }
    const uint32_t counter = get_ccert_fuse_counter_value(bytes);
    for (const COUNTER_CCERT& kept : counter_ccerts) {
        // Two certificates are duplicates when subtype and counter agree, even if their other
        // bytes differ. The first one stays, and the second is dropped with a warning but still
        // counts as success. Counter 5 under subtypes 16 and 17 is no duplicate.
        if (kept.subtype == subtype && get_ccert_fuse_counter_value(kept.bytes) == counter) {
            pgmio_post(pgmio_msg_w_duplicate_unique_fuse_ccert(path, PGMIO_CCERT_SUBTYPE_NAMES[subtype]));
            return true;
        }
    }
    counter_ccerts.push_back(COUNTER_CCERT{subtype, std::move(bytes)});
    return true;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::add_aes_ccert_data(const std::string& path, PGMIO_BYTE_DATA bytes) {
    // The key chain is verified for the device: without one there is nothing
    // to verify against.
    if (device == nullptr) {
        pgmio_post(pgmio_msg_e_fail_to_parse_file(ext_text(FIO_EXT_CCERT), path, "Device family not specified."));
        return false;
    }
    if (!PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, bytes.data(), bytes.size())) {
        post_invalid(FIO_EXT_CCERT, path, "File is corrupted.");
        return false;
    }
    // There is room for one such certificate, so a later file takes the place of an earlier one.
    aes_ccert = std::move(bytes);
    return true;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::add_service_root_ccert_data(const std::string& path,
                                                                           PGMIO_BYTE_DATA bytes) {
    const SUBTYPE subtype = PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(bytes.data(), bytes.size());
    if (subtype == SUBTYPE::INVALID) {
        post_invalid(FIO_EXT_CCERT, path, "Invalid compact certificate type found.");
        return false;
    }
    // Subtype 32 is the only one accepted here. A readable but different subtype gets its own
    // message, apart from the one for an invalid certificate.
    if (uint32_t(subtype) != 32) {
        post_invalid(FIO_EXT_CCERT, path, "Unsupported compact certificate type found.");
        return false;
    }
    service_root_ccerts.push_back(std::move(bytes));
    return true;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::is_requirement_complete() const {
    // generate_bitstream uses the device without a test, so this check has to pass first.
    if (device == nullptr) {
        post_not_generated("Not device specified.");
        return false;
    }
    if (!hky_entries.empty() || !cancel_ccerts.empty() || !cancel_maker_ccerts.empty() || !counter_ccerts.empty() ||
        fuse_model != nullptr)
        return true;
    if (aes_ccert) {
        post_not_generated("User AES Key compact certificate and encryption key file (.hek) is mutual exclusive.");
        return false;
    }
    if (!service_root_ccerts.empty()) return true;
    post_not_generated("Please specify at least one option.");
    return false;
}

// Emits one action for each fuse row that has at least one bit in its write mask, going through
// the banks in model order.
void PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::generate_common_efuse_actions() {
    const uint32_t code = non_volatile_key ? ACTION_EFUSE_ROW_NON_VOLATILE : ACTION_EFUSE_ROW_VOLATILE;
    for (uint32_t index = 0; index < fuse_model->get_fuse_bank_count(); ++index) {
        uint32_t bank = 0, start_row = 0, row_count = 0;
        unsigned char *bv = nullptr, *write_mask = nullptr, *read_mask = nullptr;
        if (!fuse_model->get_fuse_bank_info(index, bank, start_row, row_count, &bv, &write_mask, &read_mask)) continue;
        // Without values or a write mask there is nothing to tell which bits are wanted, so the
        // bank is passed over.
        if (bv == nullptr || write_mask == nullptr) continue;
        for (uint32_t i = 0; i < row_count; ++i) {
            const uint32_t row = start_row + i;
            const uint32_t value = PROGSHARED::get_dword(bv + 4 * i);
            const uint32_t mask = PROGSHARED::get_dword(write_mask + 4 * i);
            // A zero mask means that the row was not set for writing. Skipping it keeps untouched
            // rows out of the bitstream.
            if (mask == 0) continue;
            // The address holds the bank above six bits of row, shifted left by five: bank 2, row
            // 5 gives ((2 << 6) | 5) << 5 = 0x10A0. A row of 64 or more would run into the bank
            // bits. Masking the value drops bits not marked for writing, so 0xFF under mask 0x0F
            // is sent as 0x0F.
            add(command_actions, code, {k_fuse_magic, ((bank << 6) | row) << 5, value & mask});
            pgmio_debug(2, "[NJP] Generate common efuse action: bank %d row %d data 0x%8X write mask 0x%8X", bank, row,
                        value, mask);
        }
    }
}

void PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::generate_security_options_efuse_actions() {
    const uint32_t options = fuse_model->get_fuse_security_options();
    // With no option set the action is left out altogether; otherwise the payload would hold just
    // the volatile flag. Options 0x5 with a volatile key give 0x80000005.
    if (options != 0) add(command_actions, ACTION_SECURITY_OPTIONS, {options | volatile_bit()});
}

void PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::generate_user_efuse_actions() {
    uint32_t bank = 0, row = 0, count = 0;
    // A false result means that the model has no user fuses, which is no error: the action is
    // simply left out.
    if (!fuse_model->get_user_fuses_info(bank, row, count)) return;
    uint32_t start_row = 0, row_count = 0;
    unsigned char *bv = nullptr, *write_mask = nullptr, *read_mask = nullptr;
    if (!fuse_model->get_fuse_bank_info(bank, start_row, row_count, &bv, &write_mask, &read_mask) || bv == nullptr)
        return;
    // The second word packs the bank's row count above eight bits of start row. For a volatile
    // key, 32 rows from row 0 give 0x80002000. The start row has to stay below 256 to keep out of
    // the count.
    BITASM_JTAG_CMD_DATA& action =
        add(command_actions, ACTION_USER_EFUSES, {k_user_fuse_magic, volatile_bit() | (row_count << 8) | start_row});
    // Four bytes per row, matching the row count in the header: 32 rows add 128 bytes after the 8
    // header bytes.
    action.payload.insert(action.payload.end(), bv, bv + 4 * size_t(row_count));
}

// Builds the only action of the post-command list. Entropy is optional, but when present it must
// convert to exactly 32 bytes, or the whole build fails.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::generate_service_root_key_action() {
    uint32_t flags = volatile_bit();
    std::unique_ptr<unsigned char[]> bytes;
    uint32_t count = 0;
    if (!entropy.empty()) {
        bytes.reset(PROGSHARED::convert_hex_string_to_byte_array(entropy.c_str(), 0xFFFFFFFF, &count, false));
        // The payload has room for exactly 32 bytes: other text is refused
        // rather than dropped or cut.
        if (bytes == nullptr || count != k_entropy_size) {
            // Even refused entropy is wiped before its buffer is released.
            if (bytes) OPENSSL_cleanse(bytes.get(), count);
            pgmio_post(pgmio_msg_e_invalid_entropy_value());
            return false;
        }
        // Bit 3 is set exactly when the 32 entropy bytes follow the flag word, so the payload is 4
        // bytes long without it and 36 with it.
        flags |= 1u << 3;
    }
    if (sdos_test_mode) flags |= 0xC0000000u;
    BITASM_JTAG_CMD_DATA& action = add(post_command_actions, ACTION_SERVICE_ROOT_KEY, {flags});
    if (bytes) {
        action.payload.insert(action.payload.end(), bytes.get(), bytes.get() + count);
        // Wipes the working copy only. The copy in the payload is still needed by the assembler
        // and is wiped by clear_actions.
        OPENSSL_cleanse(bytes.get(), count);
    }
    return true;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::generate_command_actions() {
    // The lists outlive a write, so without this a second write_bitstream would emit each action
    // twice.
    clear_actions();
    // Comes before all other actions and has an empty payload, since the code alone says
    // everything.
    if (efuse_write_disable) add(command_actions, ACTION_EFUSE_WRITE_DISABLE, {});
    // No signing file, no signing-key action: its count field would be 0 - 1.
    if (!hky_entries.empty()) {
        const uint32_t n = uint32_t(hky_entries.size());
        // The header stores the number of keys minus one from bit 8 up. Two keys with a volatile
        // flag give 2 | 0x80000000 | (1 << 8) = 0x80000102, followed by 2 * 48 = 96 bytes of key
        // data.
        BITASM_JTAG_CMD_DATA& action =
            add(command_actions, ACTION_SIGNING_KEYS, {k_fuse_magic, 2u | volatile_bit() | ((n - 1) << 8)});
        for (const HKY_ENTRY& entry : hky_entries)
            action.payload.insert(action.payload.end(), entry.data.begin(), entry.data.end());
    }
    if (fuse_model) {
        generate_common_efuse_actions();
        generate_security_options_efuse_actions();
        generate_user_efuse_actions();
    }
    // From here on the order of the calls is the order of the certificates in the bitstream:
    // cancel lists, counters, service root, then AES.
    for (const PGMIO_BYTE_DATA& bytes : cancel_ccerts) add_ccert_action(bytes);
    for (const PGMIO_BYTE_DATA& bytes : cancel_maker_ccerts) add_ccert_action(bytes);
    // Counter certificates go out by subtype, and within a subtype by rising counter, whatever the
    // order of the files. Subtype 17 with counters 7 and 3 and subtype 16 with 5 come out as 16:5,
    // 17:3, 17:7.
    for (uint32_t subtype = 16; subtype <= 20; ++subtype) {
        std::vector<const COUNTER_CCERT*> sorted;
        for (const COUNTER_CCERT& c : counter_ccerts)
            if (c.subtype == subtype) sorted.push_back(&c);
        // Pointers are sorted, so the certificate bytes are not copied. Reading the counter needs
        // no size check, because add_fuse_ccert_data kept only files long enough to hold it.
        std::stable_sort(sorted.begin(), sorted.end(), [](const COUNTER_CCERT* a, const COUNTER_CCERT* b) {
            return get_ccert_fuse_counter_value(a->bytes) < get_ccert_fuse_counter_value(b->bytes);
        });
        for (const COUNTER_CCERT* c : sorted) add_ccert_action(c->bytes);
    }
    for (const PGMIO_BYTE_DATA& bytes : service_root_ccerts) add_ccert_action(bytes);
    if (aes_ccert) add_ccert_action(*aes_ccert);
    // Bad entropy makes this false, and write_bitstream then stops before any output file is
    // opened.
    if (enable_service_root_key) return generate_service_root_key_action();
    return true;
}

std::string PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::generate_replacement_string() const {
    return PGMIO_FBGEN_PROXY::opn_replacement(device_name);
}

// Needs a non-null device and finished action lists, so it must run after is_requirement_complete
// and generate_command_actions.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::STATE::generate_bitstream(const FIO_PATH& path) {
    const std::string full_path = path.fullpath();
    const PGM_JTAG_INFO* jtag = device->jtag_info();
    // A device without JTAG data is not refused; a default-constructed idcode is passed on
    // instead.
    const PGM_IDCODE idcode = jtag ? jtag->idcode(0) : PGM_IDCODE{};
    std::vector<BITASM_JTAG_CMD_DATA*> commands, post_commands;
    // The assembler gets plain pointers, while the two lists keep ownership and must not change
    // during the call.
    for (const auto& action : command_actions) commands.push_back(action.get());
    for (const auto& action : post_command_actions) post_commands.push_back(action.get());
    std::vector<BITASM_MSG> messages;
    const std::vector<BITASM_DATA> chunks = BITASM_MGR::create_special_bitstream(
        device->get_name(), device->get_pcf(), device->get_family_pcf(), firmware_source, idcode.value, idcode.mask,
        "dpb", messages, generate_replacement_string(), commands, post_commands, std::string());
    // Posted before the result is tested, so the assembler's own messages also appear when it
    // produced nothing.
    PGMIO_FBGEN_PROXY::post_assembler_messages(messages);
    // Tested before the output is opened, so a failed assembly does not touch an existing file.
    if (chunks.empty()) {
        post_not_generated("The image assembler produced no data.");
        return false;
    }
    // One pass over the chunks, uncompressed, into a temporary file that
    // replaces the output (under the name as given) only when complete. The
    // image carries the key and fuse values it provisions: owner-only.
    pgmio_debug(2, "Writing %s", full_path.c_str());
    PGMIO_OUTPUT_FILE file(full_path, false, pgmio_output_file_mode(true));
    bool ok = file.is_open();
    // After the first failed write, ok stays false and the remaining chunks are skipped.
    for (const BITASM_DATA& chunk : chunks) ok = ok && file.write(chunk.bytes.data(), chunk.bytes.size());
    // finish() is called only after all chunks were written; that is the step that puts the file
    // in place of the output.
    if (!ok || !file.finish()) {
        pgmio_post_file_io_error(full_path);
        return false;
    }
    return true;
}

// ---- public members -----------------------------------------------------------

PGMIO_PROVISION_BITSTREAM_BUILDER* PGMIO_PROVISION_BITSTREAM_BUILDER::builder() {
    // Created on the first call and shared by all callers, so inputs left by one are seen by the
    // next until reset.
    static PGMIO_PROVISION_BITSTREAM_BUILDER one;
    return &one;
}

PGMIO_PROVISION_BITSTREAM_BUILDER::PGMIO_PROVISION_BITSTREAM_BUILDER() : m(std::make_unique<STATE>()) {}
// Defined here and not in the header, because destroying the unique_ptr needs the complete STATE
// type.
PGMIO_PROVISION_BITSTREAM_BUILDER::~PGMIO_PROVISION_BITSTREAM_BUILDER() = default;

// Has to succeed before files are added. An unknown name is caught by the support check, which
// refuses a null device.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::set_device(const std::string& name) {
    if (name.empty()) {
        post_not_generated("Missing device name, please specify using helper_device option.");
        return false;
    }
    m->device_name = name;
    m->device = ZOD_AVOICE_INDEX::lookup_device(name, nullptr);
    if (!m->is_support_njp_flow()) {
        post_not_generated(pgmio_format("The device \"%s\" is not supported.", name.c_str()));
        return false;
    }
    return true;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_fuse_file(const std::string& path) {
    if (!is_input_file_available(path, FIO_EXT_FUSE)) return false;
    if (m->device == nullptr) {
        pgmio_post(pgmio_msg_e_fail_to_parse_file(ext_text(FIO_EXT_FUSE), path, "Device family not specified."));
        return false;
    }
    // A second fuse file starts from a new model, so nothing is merged with the first.
    m->fuse_model = std::make_unique<PGMIO_FUSE>();
    m->fuse_model->init(m->device);
    // init sets up the banks for the device, so a count of zero afterwards means that it has no
    // fuse support. This is checked before the file is read.
    if (m->fuse_model->get_fuse_bank_count() == 0) {
        pgmio_post(pgmio_msg_e_fail_to_parse_file(
            ext_text(FIO_EXT_FUSE), path,
            pgmio_format("Device family \"%s\" does not support FUSE programming.", m->device_name.c_str())));
        return false;
    }
    return m->fuse_model->read_fuse_file(path, true);
}

// Returns a buffer of exactly 48 bytes or null, with the reason already posted. Callers may
// therefore copy 48 bytes without knowing the size.
std::unique_ptr<uint8_t[]> PGMIO_PROVISION_BITSTREAM_BUILDER::read_hky_root_key(const std::string& path) {
    uint32_t size = 0;
    BITASM_MGR::HKY_INFO status = BITASM_MGR::HKY_INFO::NONE;
    std::unique_ptr<uint8_t[]> data(BITASM_MGR::get_hky_fuse_info(path, size, true, &status));
    if (!data) {
        post_invalid(FIO_EXT_HKY, path,
                     status == BITASM_MGR::HKY_INFO::CORRUPT
                         ? "Its root key record is cut short or its byte count is out of range."
                         : "The file cannot be read or holds no key chain: it does not begin with the key chain "
                           "record.");
        return nullptr;
    }
    // Action 39 lays 48 bytes per key.
    if (size != k_hky_key_size) {
        post_invalid(FIO_EXT_HKY, path, pgmio_format("The root key data are %u bytes, not 48.", unsigned(size)));
        return nullptr;
    }
    return data;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_hky_files(const std::vector<std::string>& paths) {
    // Without a device the limit is 0, so any non-empty list is refused as too long.
    const unsigned allowed = m->device ? m->device->get_max_supported_hky_files() : 0;
    if (paths.size() > allowed) {
        pgmio_post(pgmio_msg_e_exceed_max_number_of_hky_files(int(allowed)));
        return false;
    }
    // The new list replaces the old one. This comes after the limit check, so a list that is too
    // long leaves the earlier keys in place.
    m->hky_entries.clear();
    for (const std::string& path : paths) {
        if (!is_input_file_available(path, FIO_EXT_HKY)) return false;
        const std::unique_ptr<uint8_t[]> data = read_hky_root_key(path);
        if (!data) return false;
        const uint32_t size = k_hky_key_size;
        for (const STATE::HKY_ENTRY& kept : m->hky_entries) {
            // Compares the key data and not the paths, so the same root key in two differently
            // named files is found too. Unlike a duplicate counter certificate, this is an error.
            if (kept.data.size() == size && std::memcmp(kept.data.data(), data.get(), size) == 0) {
                const std::string kept_path = FIO_PATH(kept.path).fullpath();
                pgmio_post(pgmio_msg_e_duplicate_file_type(ext_text(FIO_EXT_HKY), path, kept_path));
                return false;
            }
        }
        m->hky_entries.push_back(STATE::HKY_ENTRY{path, PGMIO_BYTE_DATA(data.get(), data.get() + size)});
    }
    return true;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_ccert_files(const std::vector<std::string>& paths) {
    // These four lists start empty on each call, so the certificates of two calls do not add up.
    m->cancel_ccerts.clear();
    m->cancel_maker_ccerts.clear();
    m->service_root_ccerts.clear();
    m->counter_ccerts.clear();
    for (const std::string& path : paths) {
        if (!is_input_file_available(path, FIO_EXT_CCERT)) return false;
        size_t size = 0;
        std::unique_ptr<unsigned char[]> data(PROGSHARED::pgm_open_input_bin_file(path, size));
        // Covers both a failed read, which gives no buffer, and a file of no bytes, so the readers
        // below get at least one byte.
        if (!data || size == 0) {
            post_invalid(FIO_EXT_CCERT, path, data ? "The file is empty." : "");
            return false;
        }
        PGMIO_BYTE_DATA bytes(data.get(), data.get() + size);
        bool filed = false;
        // The certificate's own type, not its file name, picks the helper that checks and stores
        // it. The bytes are moved into the helper and must not be used after the switch.
        switch (PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(bytes.data(), bytes.size())) {
            case TYPE::FUSE:
                filed = m->add_fuse_ccert_data(path, std::move(bytes));
                break;
            case TYPE::USER_AES_ROOT_KEY:
                filed = m->add_aes_ccert_data(path, std::move(bytes));
                break;
            case TYPE::CANCEL_OLD_SERVICE_ROOT_KEY:
                filed = m->add_service_root_ccert_data(path, std::move(bytes));
                break;
            default:
                post_invalid(FIO_EXT_CCERT, path, "Unsupported compact certificate type found.");
                break;
        }
        // The reason was already posted in the switch. The first refused file ends the call, and
        // the remaining paths are not looked at.
        if (!filed) return false;
    }
    return true;
}

void PGMIO_PROVISION_BITSTREAM_BUILDER::set_entropy(std::string hex_text) {
    // The old text is wiped before the assignment, which would otherwise release or reuse its
    // memory without clearing all of it.
    m->wipe_entropy();
    m->entropy = std::move(hex_text);
}
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_firmware_source(const std::string& text) { m->firmware_source = text; }
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_non_volatile_key(bool value) { m->non_volatile_key = value; }
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_sdos_test_mode(bool value) { m->sdos_test_mode = value; }
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_efuse_write_disable(bool value) { m->efuse_write_disable = value; }
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_enable_service_root_key(bool value) { m->enable_service_root_key = value; }

bool PGMIO_PROVISION_BITSTREAM_BUILDER::write_bitstream(const std::string& path) {
    const FIO_PATH fio(path);
    if (fio_get_extension_type(fio.extension()) != FIO_EXT_RBF) {
        post_not_generated(pgmio_format("\"%s\" file contains an unsupported file extension.", fio.fullpath().c_str()));
        return false;
    }
    // The order matters: the first step makes sure that there is a device, the second fills the
    // lists, and the third reads both. The first false result skips the rest.
    return m->is_requirement_complete() && m->generate_command_actions() && m->generate_bitstream(fio);
}

// Every input goes, the device, its name, the entropy and the test mode
// included, so that a later client starts from nothing of an earlier one.
void PGMIO_PROVISION_BITSTREAM_BUILDER::reset() { m = std::make_unique<STATE>(); }

// The pointers are borrowed from the builder and become invalid when the lists are rebuilt by the
// next write or dropped by reset. Both lists are empty before the first write.
std::vector<const BITASM_JTAG_CMD_DATA*> PGMIO_PROVISION_BITSTREAM_BUILDER::command_actions(bool post) const {
    std::vector<const BITASM_JTAG_CMD_DATA*> list;
    for (const auto& action : post ? m->post_command_actions : m->command_actions) list.push_back(action.get());
    return list;
}
