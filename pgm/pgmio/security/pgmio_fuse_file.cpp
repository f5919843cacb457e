// PGMIO_FUSE: reading a fuse file into the bank buffers and writing the
// banks back as one (see pgmio_fuse_export.h; syntax in docs/fuse.md). The
// parameter-file manager of progshared owns the file's line syntax; this
// file maps its named values to fuse fields through the value codecs.
//
// A read builds fresh bank buffers and a fresh parameter map aside and puts
// them in place only when every parameter was taken, so a rejected file
// leaves the model exactly as it was.
#include <memory>

#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_fuse_export.h"
#include "pgmio_fuse_internal.h"
#include "pgmio_msg.h"
#include "heapkit/heapkit.h"
#include "pathkit/pathkit.h"
#include "progassist/progassist.h"
#include "progshared/progshared_xml_enum.h"

namespace {

constexpr const char* k_kind = "FUSE";

// Widened before the multiplication so that a large row count cannot overflow 32 bits. The result
// is the bound against which field positions are checked.
uint64_t bank_bits(const PGMIO_FUSE_BANK_INFO& bank) { return static_cast<uint64_t>(bank.get_row_count()) * 32u; }

// The range test relies on the order of the enumerators in the shared header: a kind placed
// between the two ends becomes a security option here. PROGSHARED_XML_DIS_ALIASL1 is tested by
// itself. The range includes PROGSHARED_XML_USER_CRC, which the transfer code must therefore
// single out first.
bool is_security_option(uint32_t kind) {
    return (kind >= PROGSHARED_XML_USER_CRC && kind <= PROGSHARED_XML_FW_COSIGN) || kind == PROGSHARED_XML_DIS_ALIASL1;
}

void post_invalid(const std::string& path, const std::string& reason) {
    pgmio_post(pgmio_msg_e_invalid_input_file(k_kind, path, reason));
}

// One bank of a read in progress: its buffers, owned until the read commits.
struct STAGED_BANK {
    uint32_t bank;
    uint32_t start_row;
    uint32_t row_count;
    std::unique_ptr<unsigned char[]> bv, write_mask, read_mask;
};

// One row is 32 bits, hence four bytes. The trailing parentheses zero the array, so a bit that no
// parameter touches is 0 in the value and in both masks. At least one byte is allocated even for a
// bank without rows.
std::unique_ptr<unsigned char[]> zeroed_rows(uint32_t row_count) {
    const size_t n = static_cast<size_t>(row_count) * 4u;
    return std::unique_ptr<unsigned char[]>(new unsigned char[n ? n : 1]());
}

}  // namespace

// Parses the file, then handles each named value in turn: look up the fuse, decide whether it may
// be given, find its bank and have transfer_param_pair_to_fuse_info set value and mask bits. The
// first problem posts one message and returns false. With allow_read_only, read-only fuses are
// accepted but stay out of the write mask unless write control applies or their kind has its own
// setting.
bool PGMIO_FUSE::read_fuse_file(const std::string& path, bool allow_read_only) {
    PGMIO_FUSE_REQUIRE(m_device, "m_device");

    PROGSHARED_PARAM_FILE_MANAGER manager;
    std::string reason;
    if (!manager.read(path, reason)) {
        pgmio_post(pgmio_msg_e_fail_to_parse_file(k_kind, path, reason));
        return false;
    }

    // Every bank of the database gets buffers, even one the file does not mention. Without a
    // database the list stays empty, so no parameter can find a bank and the first one is refused.
    std::vector<STAGED_BANK> staged;
    if (const std::vector<FUSE_BANK_INFO>* banks = m_fuse_db ? m_fuse_db->get_fuse_bank_info_vec() : nullptr) {
        staged.reserve(banks->size());
        for (const FUSE_BANK_INFO& bank : *banks)
            staged.push_back({bank.bank, bank.start_row, bank.row_count, zeroed_rows(bank.row_count),
                              zeroed_rows(bank.row_count), zeroed_rows(bank.row_count)});
    }
    std::map<std::string, PGMIO_FUSE_PARAM> params;
    // Read once before the loop so that every parameter of the file is judged under the same
    // setting.
    const bool write_control_on = pgmio_fuse_settings::write_control();
    // The settings that made a read-only fuse of this file writable.
    bool write_control_acted = false;
    bool cancel_id_acted = false;

    // A file that parses but holds no values is refused. Otherwise it would pass the loop
    // untouched and replace the current banks with zeroed ones.
    if (manager.values().empty()) {
        post_invalid(path, "Unable to find valid fuse parameter.");
        return false;
    }

    for (const auto& [name, value] : manager.values()) {
        params.emplace(name, PGMIO_FUSE_PARAM{name, value, false});
        uint32_t bank_id = 0;
        const FUSE_INFO info = m_fuse_db ? m_fuse_db->get_fuse_info(name, bank_id) : FUSE_INFO{};
        pgmio_trace(2, "Read param '%s' value = '%s' read_only = %s", name, value,
                    info.read_only ? "True" : "False");
        // Needs both the fuse's own flag and the setting. The setting alone does not open a
        // read-only fuse that lacks the flag.
        const bool write_control = info.write_ini_ctrl && write_control_on;
        pgmio_trace(2, "Read write_ini_ctrl=%d ini_value=%d write_control_ini=%d", int{info.write_ini_ctrl},
                    int{write_control_on}, int{write_control});

        bool write_allowed = write_control;
        if (info.read_only && write_control) write_control_acted = true;
        // A read-only fuse is refused here unless a setting makes it writable. When the caller
        // allows read-only fuses this block is skipped, and write_allowed keeps the write-control
        // answer.
        if (!allow_read_only && info.read_only) {
            if (m_device->get_user_family_type() == 49 && info.kind == PROGSHARED_XML_CANCEL_ID) {
                // For this device family the cancel-id setting decides in place of write control,
                // so the earlier answer is overwritten.
                write_allowed = pgmio_fuse_settings::cancel_id_write();
                // Recorded only when write control was not already in force for the fuse, and kept
                // once set, so that later parameters do not clear it.
                cancel_id_acted = cancel_id_acted || (write_allowed && !write_control);
            }
            if (!write_allowed) {
                std::string text;
                MEM_DETAIL::stl_raw_sprintf(
                    text, "Fuse parameter '%s' is read-only and does not support in FUSE file programming.",
                    name.c_str());
                post_invalid(path, text);
                return false;
            }
        }

        STAGED_BANK* target = nullptr;
        for (STAGED_BANK& s : staged)
            if (s.bank == bank_id) {
                target = &s;
                break;
            }
        // A width of 0 is taken as a name without a usable database entry. Testing it here also
        // keeps the width precondition of transfer_param_pair_to_fuse_info from being broken by a
        // mistyped name in the file.
        if (info.bit_size == 0 || target == nullptr) {
            std::string text;
            MEM_DETAIL::stl_raw_sprintf(text, "Unrecognized fuse parameter '%s'.", name.c_str());
            post_invalid(path, text);
            return false;
        }

        // Built from get(), so the buffers still belong to the staged bank and are freed with it
        // if this or a later parameter is refused.
        const PGMIO_FUSE_BANK_INFO view(target->bank, target->start_row, target->row_count, target->bv.get(),
                                        target->write_mask.get(), target->read_mask.get());
        std::string err;
        if (!transfer_param_pair_to_fuse_info(view, write_allowed, info, name, value, err)) {
            post_invalid(path, err);
            return false;
        }
    }

    // Every parameter was taken: the staged banks and parameters replace the
    // model's.
    release_banks();
    m_bank_info.reserve(staged.size());
    // release() hands each buffer over as a raw pointer, so from here the staged entries no longer
    // free them and m_bank_info is what refers to them.
    for (STAGED_BANK& s : staged)
        m_bank_info.emplace_back(s.bank, s.start_row, s.row_count, s.bv.release(), s.write_mask.release(),
                                 s.read_mask.release());
    m_param_map = std::move(params);

    // The switches that change which fuses a file blows are said each time
    // a file is taken under them: they come from the settings file, which
    // the request does not name, and a one-time fuse blown is for good.
    const std::string shown = FIO_PATH(path).fullpath();
    if (write_control_acted)
        pgmio_post_security_setting("pgmio_fuse_write_control", "on",
                                    "the read-only fuses of fuse file " + shown +
                                        " that carry the write-control flag are written from the file");
    if (cancel_id_acted)
        pgmio_post_security_setting("pgmio_fuse_cancel_id_write", "on",
                                    "the read-only CANCEL_ID fuse of fuse file " + shown +
                                        " is accepted and written from the file");
    // This message and the next depend on the setting alone, whereas the two above are posted only
    // when a parameter of the file made use of their setting.
    if (pgmio_fuse_settings::security_options_write())
        pgmio_post_security_setting("pgmio_fuse_security_options_write", "on",
                                    "the security-option fuses of fuse file " + shown +
                                        " are written bit for bit from the file, in place of the security-options "
                                        "word");
    if (pgmio_fuse_settings::user_fuses_write())
        pgmio_post_security_setting("pgmio_fuse_user_fuses_write", "on",
                                    "the USER_FUSES fuse of fuse file " + shown +
                                        " is written bit for bit from the file, in place of the user-fuse rows");
    return true;
}

// Turns one value into bits and marks them in both masks. The text is decoded by width and kind,
// then checked against the field width, and only then are the buffers changed, so a refused value
// leaves the bank as it was. Fields up to 32 bits travel in number, wider ones in array.
bool PGMIO_FUSE::transfer_param_pair_to_fuse_info(const PGMIO_FUSE_BANK_INFO& bank, bool write_allowed,
                                                  const FUSE_INFO& info, const std::string& name,
                                                  const std::string& value, std::string& err) const {
    PGMIO_FUSE_REQUIRE(bank.get_bv() && info.bit_size > 0, "bv && fuse_db_info->bit_size > 0");
    const uint64_t bits = bank_bits(bank);
    const uint64_t pos = bank_position(info, bank.get_start_row());
    // The position is compared first so that the subtraction cannot wrap below zero; adding
    // position and width instead could overflow.
    PGMIO_FUSE_REQUIRE(pos <= bits && info.bit_size <= bits - pos, "fuse_db_info inside its bank");
    const uint32_t size = info.bit_size;
    const bool wide = size > 32;

    // A starting answer only: the kind-specific rules further down can replace it after the value
    // has been decoded.
    bool write = !info.read_only || write_allowed;
    bool read = true;
    err.clear();

    uint32_t number = 0;
    std::vector<unsigned char> array;
    // Where the database allows it, a hexadecimal literal takes precedence over the kind's own
    // words. A quad-bool fuse can then be given as "0x7", a state that neither "Blown" nor "Not
    // blown" can express.
    if (info.hex_allowed && is_hex_literal(value)) {
        if (wide)
            array = convert_from_hex(name, value, size, err);
        else
            number = convert_from_hex(name, value, err);
    } else if (!wide) {
        switch (info.kind) {
            case PROGSHARED_XML_BOOL: number = convert_from_bool(name, value, err); break;
            case PROGSHARED_XML_HEX: number = convert_from_hex(name, value, err); break;
            case PROGSHARED_XML_DECIMAL: number = convert_from_decimal(name, value, err); break;
            case PROGSHARED_XML_STARTUP_DELAY: number = convert_from_startup_delay(name, value, err); break;
            case PROGSHARED_XML_PUBKEY_SIZE: number = convert_from_pubkey_size(name, value, size, err); break;
            case PROGSHARED_XML_RMA_COUNTER: number = convert_from_rma_counter(name, value, err); break;
            case PROGSHARED_XML_FLEX_BOOL: number = convert_from_flex_bool(name, value, size, err); break;
            case PROGSHARED_XML_PTS_COUNTER_BASE:
                number = convert_from_pts_counter_base(name, value, err);
                // The base is checked and stored in the bank, but neither mask marks it, so on
                // this path the bits are neither written nor compared.
                write = read = false;
                break;
            default:
                if (info.kind == PROGSHARED_XML_QUAD_BOOL || is_security_option(info.kind)) {
                    number = convert_from_quad_bool(name, value, err);
                    break;
                }
                MSG_INTERNAL_ERROR::report(
                    pgmio_format("Detected invalid type when transferring to param pair fuse info for '%s'", name)
                        .c_str(),
                    "PGMIO", "pgmio_fuse", __LINE__);
        }
    } else {
        switch (info.kind) {
            case PROGSHARED_XML_HEX:
            case PROGSHARED_XML_USER_FUSES: array = convert_from_hex(name, value, size, err); break;
            case PROGSHARED_XML_CANCEL_ID: array = convert_from_cancel_id(name, value, size, err); break;
            case PROGSHARED_XML_PTS_COUNTER:
                array = convert_from_pts_counter(name, value, size, err);
                write = read = false;
                break;
            case PROGSHARED_XML_SVN_COUNTER:
                array = convert_from_svn_counter(name, value, size, err);
                write = read = false;
                break;
            // No text codec exists for reading this kind; setting the error directly makes the
            // common check below refuse the parameter.
            case PROGSHARED_XML_BETA_COUNTER: err = "Beta counter fuse values is read only."; break;
            default:
                MSG_INTERNAL_ERROR::report(
                    pgmio_format("Detected invalid type when transferring to param pair fuse info for '%s'", name)
                        .c_str(),
                    "PGMIO", "pgmio_fuse", __LINE__);
        }
    }
    if (!err.empty()) return false;

    // A value needing more bits than the field has is refused, not cut.
    bool fits = true;
    if (wide) {
        // Looks only at the bytes from the end of the field on. For a 36-bit field, byte 4 may use
        // its low four bits (keep is 0x0F) and later bytes must be zero. Extra leading zeros
        // therefore pass, and an array shorter than the field skips the loop.
        for (size_t i = size / 8; fits && i < array.size(); ++i) {
            const unsigned keep = (i == size / 8) ? ((1u << (size % 8)) - 1u) : 0u;
            fits = (array[i] & ~keep & 0xFFu) == 0;
        }
    } else if (size < 32) {
        fits = (number >> size) == 0;
    }
    if (!fits) {
        MEM_DETAIL::stl_raw_sprintf(err, "Invalid %s value \"%s\". The value does not fit the %u-bit field.",
                                    name.c_str(), value.c_str(), size);
        return false;
    }

    // The order matters: the user CRC is also a security option by range, so testing it first
    // keeps it out of the write mask whatever the setting says. For the kinds below, the setting
    // replaces the earlier answer, including write_allowed.
    if (info.kind == PROGSHARED_XML_USER_CRC)
        write = false;
    else if (is_security_option(info.kind))
        write = pgmio_fuse_settings::security_options_write();
    else if (info.kind == PROGSHARED_XML_USER_FUSES)
        write = pgmio_fuse_settings::user_fuses_write();

    // The value is stored even when the fuse will not be written; the masks alone tell which bits
    // count. All three calls use the same position and width, so value and masks stay aligned.
    if (wide)
        set_bits(bank.get_bv(), bits, pos, size, array.data(), array.size());
    else
        set_bits(bank.get_bv(), bits, pos, size, number);
    set_bits(bank.get_write_mask(), bits, pos, size, write);
    set_bits(bank.get_read_mask(), bits, pos, size, read);
    return true;
}

// Collects the text of every visible fuse from all banks before touching the disk. With no bank
// loaded or no fuse to show, it returns false without creating a file and without posting a
// message.
bool PGMIO_FUSE::write_fuse_file(const std::string& path) const {
    PGMIO_FUSE_REQUIRE(m_device, "m_device");
    PROGSHARED_PARAM_FILE_MANAGER manager;
    for (const PGMIO_FUSE_BANK_INFO& bank : m_bank_info) {
        const std::vector<FUSE_INFO>* fuses = m_fuse_db ? m_fuse_db->get_fuse_info_vec(bank.get_bank()) : nullptr;
        if (fuses == nullptr) continue;
        for (const FUSE_INFO& fuse : *fuses) {
            // Hidden fuses are left out of the file, so it does not necessarily describe every bit
            // of the banks.
            if (fuse.hidden) continue;
            std::string text;
            transfer_fuse_info_to_param_pair(bank, fuse, text);
            manager.set_value(fuse.user_name, text, true);
        }
    }
    if (manager.values().empty()) return false;
    std::string reason;
    if (!manager.write(path, reason)) {
        pgmio_post(pgmio_msg_e_fail_to_create_file(k_kind, path, reason));
        return false;
    }
    pgmio_post(pgmio_msg_i_file_created(k_kind, path));
    return true;
}

// The reverse of transfer_param_pair_to_fuse_info. It reads only the value bits and ignores the
// masks, so fuses that were not marked for writing are shown as well.
void PGMIO_FUSE::transfer_fuse_info_to_param_pair(const PGMIO_FUSE_BANK_INFO& bank, const FUSE_INFO& info,
                                                  std::string& value) {
    PGMIO_FUSE_REQUIRE(bank.get_bv() && info.bit_size > 0, "bv && bit_size > 0");
    const uint64_t bits = bank_bits(bank);
    const uint64_t pos = bank_position(info, bank.get_start_row());
    const uint32_t size = info.bit_size;
    const unsigned char* bv = bank.get_bv();

    // Fields up to 32 bits are handled as one number, and each known kind returns from inside the
    // switch. Wider fields go on to the byte-array codecs below.
    if (size <= 32) {
        const uint32_t v = get_dword(bv, bits, pos, size);
        switch (info.kind) {
            case PROGSHARED_XML_BOOL: value = convert_to_bool(v); return;
            case PROGSHARED_XML_HEX: value = convert_to_hex(v); return;
            case PROGSHARED_XML_DECIMAL:
            // The base is shown here by itself as a plain number, although the PTS counter text
            // also includes it in its sum.
            case PROGSHARED_XML_PTS_COUNTER_BASE: value = convert_to_decimal(v); return;
            case PROGSHARED_XML_STARTUP_DELAY: value = convert_to_startup_delay(v); return;
            case PROGSHARED_XML_PUBKEY_SIZE: value = convert_to_pubkey_size(v, size); return;
            case PROGSHARED_XML_RMA_COUNTER: value = convert_to_rma_counter(v); return;
            case PROGSHARED_XML_FLEX_BOOL: value = convert_to_flex_bool(v, size); return;
            default:
                if (info.kind == PROGSHARED_XML_QUAD_BOOL || is_security_option(info.kind)) {
                    value = convert_to_quad_bool(v);
                    return;
                }
                MSG_INTERNAL_ERROR::report("Detected invalid type (1) when transferring fuse info to param pair",
                                           "PGMIO", "pgmio_fuse", __LINE__);
        }
    }

    // The PTS counter is written together with the base in the 8 bits
    // after it.
    const uint32_t n = info.kind == PROGSHARED_XML_PTS_COUNTER ? size + 8 : size;
    const std::vector<unsigned char> data = get_byte_array(bv, bits, pos, n);
    switch (info.kind) {
        case PROGSHARED_XML_HEX:
        case PROGSHARED_XML_USER_FUSES: value = convert_to_hex(data.data(), size); return;
        case PROGSHARED_XML_CANCEL_ID: value = convert_to_cancel_id(data.data(), size); return;
        case PROGSHARED_XML_PTS_COUNTER: value = convert_to_pts_counter(data.data(), n); return;
        case PROGSHARED_XML_SVN_COUNTER: value = convert_to_svn_counter(data.data(), size); return;
        case PROGSHARED_XML_BETA_COUNTER: value = convert_to_beta_counter(data.data(), size); return;
        default:
            MSG_INTERNAL_ERROR::report("Detected invalid type (2) when transferring fuse info to param pair", "PGMIO",
                                       "pgmio_fuse", __LINE__);
    }
}
