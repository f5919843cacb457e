// The device record (ZOD_AVOICE), its programming-control cache
// (PGM_PCF_CONTAINER) and the device index's state: creation on first use,
// loading of the parts list and of the user-defined device file, unload, the
// list queries, and the maps that serve the look-ups (pgm/pgmio/device/pgmio_device_index.h).
//
// The parts list is parsed in one pass over the buffer that progshared hands
// back: a small cursor reader extracts tokens and numbers with the rules of a
// text input stream (white space separates tokens; a number that cannot be
// read fails the reader, and every later read fails too), without building a
// stream per token. The user-defined device file is read through the
// library's full-path stream and parsed by the same reader.
//
// Callers: everything that holds a device; the look-ups, user devices and
// listing traits of the index live in pgmio_device_lookup.cpp,
// pgmio_user_devices.cpp and pgmio_device_traits.cpp.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "basekit/basekit.h"
#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_index.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

#define DEVICE_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_device_export", __LINE__)

namespace {

// Longest instruction register the index accepts: the JTAG server and the
// chain files carry the length in 8 bits.
constexpr uint32_t MAX_IR_LENGTH = 255;

[[noreturn]] void throw_subscript() { throw std::out_of_range("invalid vector subscript"); }

std::string lower_copy(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool equals_ignoring_case(const std::string& a, const char* b) { return gen_stricmp(a.c_str(), b) == 0; }

// A programming-control name that names no data.
bool is_none_pcf(const std::string& pcf) { return pcf.empty() || equals_ignoring_case(pcf, "NONE"); }

// Tokens and numbers from a text, read as a text input stream reads them.
// Once a read fails, every later read fails and leaves its target alone.
class TOKEN_READER {
public:
    TOKEN_READER(const char* begin, const char* end) : m_pos(begin), m_end(end) {}

    bool failed() const { return m_failed; }

    // The next white-space-separated token; false at the end.
    bool token(std::string& out) {
        std::string_view view;
        if (!token_view(view)) return false;
        out.assign(view.data(), view.size());
        return true;
    }

    bool token_view(std::string_view& out) {
        if (m_failed) return false;
        skip_blanks();
        if (m_pos == m_end) return fail();
        const char* start = m_pos;
        while (m_pos != m_end && !is_blank(*m_pos)) ++m_pos;
        out = std::string_view(start, static_cast<size_t>(m_pos - start));
        return true;
    }

    // Discards everything up to and including the next line end.
    void skip_line() {
        if (m_failed) return;
        const void* nl = std::memchr(m_pos, '\n', static_cast<size_t>(m_end - m_pos));
        m_pos = nl ? static_cast<const char*>(nl) + 1 : m_end;
    }

    // A decimal integer with optional sign, as operator>> reads an int: it
    // stops at the first character that is not a digit. No digits, or a value
    // beyond the int range: value 0 and the reader fails. At the end: the
    // value stays and the reader fails.
    bool decimal(int32_t& value) {
        if (m_failed) return false;
        skip_blanks();
        if (m_pos == m_end) return fail();
        bool negative = false;
        if (*m_pos == '+' || *m_pos == '-') {
            negative = *m_pos == '-';
            ++m_pos;
        }
        int64_t magnitude = 0;
        bool any = false;
        bool overflow = false;
        while (m_pos != m_end && *m_pos >= '0' && *m_pos <= '9') {
            any = true;
            if (!overflow) {
                magnitude = magnitude * 10 + (*m_pos - '0');
                if (magnitude > int64_t{INT32_MAX} + 1) overflow = true;
            }
            ++m_pos;
        }
        const int64_t signed_value = negative ? -magnitude : magnitude;
        if (!any || overflow || signed_value > INT32_MAX || signed_value < INT32_MIN) {
            value = 0;
            return fail();
        }
        value = static_cast<int32_t>(signed_value);
        return true;
    }

    // An unsigned 32-bit decimal integer (no sign); otherwise as decimal().
    bool unsigned_decimal(uint32_t& value) {
        if (m_failed) return false;
        skip_blanks();
        if (m_pos == m_end) return fail();
        if (*m_pos == '+') ++m_pos;
        uint64_t v = 0;
        bool any = false;
        while (m_pos != m_end && *m_pos >= '0' && *m_pos <= '9') {
            any = true;
            if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<uint64_t>(*m_pos - '0');
            ++m_pos;
        }
        if (!any || v > 0xFFFFFFFFull) {
            value = 0;
            return fail();
        }
        value = static_cast<uint32_t>(v);
        return true;
    }

    // A token read as a JTAG id code or mask (PROGSHARED::
    // convert_hex_id_to_dword: optional "0x", hexadecimal digits only, at
    // most 32 bits). A token that is not one fails the reader like a number
    // that cannot be read, and is kept in `unreadable`: the wrong device
    // must never reach the JTAG server with a code cut to its low bits.
    bool hex_token(uint32_t& value, std::string& unreadable) {
        std::string_view view;
        if (!token_view(view)) return false;
        if (PROGSHARED::convert_hex_id_to_dword(view, value)) return true;
        unreadable.assign(view.data(), view.size());
        return fail();
    }

private:
    static bool is_blank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    void skip_blanks() {
        while (m_pos != m_end && is_blank(*m_pos)) ++m_pos;
    }
    bool fail() {
        m_failed = true;
        return false;
    }

    const char* m_pos;
    const char* m_end;
    bool m_failed = false;
};

// The IR-capture token: hexadecimal digits of the capture value up to the
// first '/', those of the mask after it. Characters are not validated: a digit
// is c - '0' for '0' to '9' and toupper(c) - 55 for anything else (wrapping in
// 32 bits).
void parse_ir_capture(std::string_view token, uint32_t& capture, uint32_t& mask) {
    capture = 0;
    mask = 0;
    uint32_t* target = &capture;
    for (const char c : token) {
        if (c == '/' && target == &capture) {
            target = &mask;
            continue;
        }
        const uint32_t digit = (c >= '0' && c <= '9')
                                   ? static_cast<uint32_t>(c - '0')
                                   : static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(c))) - 55u;
        *target = *target * 16u + digit;
    }
}

// The JTAG fields a parts-list entry and a user-device entry share, in this
// order: the IR length, the allow-none switch, the number of ID codes and
// that many hexadecimal "value mask" pairs. A field that does not read leaves
// its variable as it was; an ID code is kept only when both halves read, and
// reading stops once the reader has failed. An id code or mask token that is
// not a 32-bit hexadecimal number is left in `unreadable` (else empty).
std::vector<PGM_IDCODE> read_jtag_fields(TOKEN_READER& in, int32_t& ir_length, int32_t& allow_none,
                                         std::string& unreadable) {
    int32_t n_idcodes = 0;
    unreadable.clear();
    in.decimal(ir_length);
    in.decimal(allow_none);
    in.decimal(n_idcodes);
    std::vector<PGM_IDCODE> idcodes;
    for (int32_t i = 0; i < n_idcodes && !in.failed(); ++i) {
        PGM_IDCODE id;
        if (in.hex_token(id.value, unreadable) && in.hex_token(id.mask, unreadable)) idcodes.push_back(id);
    }
    return idcodes;
}

struct EXTRA_INFO {
    uint16_t pof_id = 0;
    uint8_t part_traits = 0;
    uint32_t device_traits = 0;
    uint16_t family_traits = 0;
    uint16_t family_variant = 0;
};

// Bits 0-15 POF id, 16-23 part traits, 24-47 device traits, 48-63 family
// traits, 64-79 family variant; bit j is bit (j mod 8) of byte (j div 8).
EXTRA_INFO cut_extra_info(const unsigned char* b) {
    EXTRA_INFO e;
    e.pof_id = static_cast<uint16_t>(b[0] | b[1] << 8);
    e.part_traits = b[2];
    e.device_traits = static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[4]) << 8 |
                      static_cast<uint32_t>(b[5]) << 16;
    e.family_traits = static_cast<uint16_t>(b[6] | b[7] << 8);
    e.family_variant = static_cast<uint16_t>(b[8] | b[9] << 8);
    return e;
}

// Deletes the index at library unload.
struct INDEX_UNLOADER {
    ~INDEX_UNLOADER() { ZOD_AVOICE_INDEX::unload(); }
} g_index_unloader;

}  // namespace

std::string pgmio_device_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// ---------------------------------------------------------------------------
// PGM_PCF_CONTAINER

PGM_PCF_CONTAINER::~PGM_PCF_CONTAINER() {
    delete m_pcf_entry;
    m_pcf_entry = nullptr;
}

const std::vector<PGMIO_PCF_FILE_INFO*>* PGM_PCF_CONTAINER::get_pcf_file_info(std::string name) {
    if (!m_pcf_entry) {
        PGMIO_PCF_DATA_SERVER::get_pcf_file_info(name, &m_pcf_entry, true);
        if (!m_pcf_entry) DEVICE_INTERNAL_ERROR("m_pcf_entry != NULL");
    }
    const PGMIO_PCF_FILE_INFO_LIST* result = m_pcf_entry->get_pcf_file_info(name);
    if (!result) DEVICE_INTERNAL_ERROR("result != NULL");
    return result;
}

bool PGM_PCF_CONTAINER::is_pcf_file_info_exists(const std::string& name) const {
    return PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(name);
}

// ---------------------------------------------------------------------------
// ZOD_AVOICE

ZOD_AVOICE::ZOD_AVOICE(const std::string& name, DEV_DEVICE_ENUM die_type, DEV_FAMILY_ENUM family_type,
                       DEV_FAMILY_ENUM user_family_type, DEV_PKG_ENUM pkg_type, uint32_t n_pins,
                       const std::string& pcf, const std::string& family_pcf, bool microprocessor, bool hidden,
                       bool no_pof, bool brisko_provided, bool fbgen_flow, const ZODAVO_DEVICE_INFO* info,
                       uint16_t pof_id, uint16_t family_variant, uint8_t part_traits, uint32_t device_traits,
                       uint16_t family_traits)
    : m_name(name), m_die_type(die_type), m_family_type(family_type), m_user_family_type(user_family_type),
      m_pkg_type(pkg_type), m_n_pins(n_pins), m_pcf(pcf), m_family_pcf(family_pcf), m_fbgen_flow(fbgen_flow),
      m_microprocessor(microprocessor), m_hidden(hidden), m_no_pof(no_pof), m_brisko_provided(brisko_provided),
      m_part_traits(part_traits), m_device_traits(device_traits), m_family_traits(family_traits),
      m_pof_id(pof_id), m_family_variant(family_variant), m_info(info) {
    if (!m_info) DEVICE_INTERNAL_ERROR("m_info != NULL");
}

ZOD_AVOICE::~ZOD_AVOICE() {
    delete m_jtag_info;
    m_jtag_info = nullptr;
    delete m_pcf_info;
    m_pcf_info = nullptr;
    delete m_info;
    m_info = nullptr;
}

void ZOD_AVOICE::set_jtag_info(PGM_JTAG_INFO* identity) {
    if (identity == m_jtag_info) return;
    delete m_jtag_info;
    m_jtag_info = identity;
}

void ZOD_AVOICE::set_pcf_info(PGM_PCF_CONTAINER* cache) {
    if (cache == m_pcf_info) return;
    delete m_pcf_info;
    m_pcf_info = cache;
}

unsigned ZOD_AVOICE::ir_length() const { return m_jtag_info ? m_jtag_info->ir_length() : 0; }

bool ZOD_AVOICE::is_hidden() const { return (m_hidden && is_dev_not_listed()) || (m_no_pof && is_dev_no_pof()); }

uint32_t ZOD_AVOICE::get_swid(unsigned index) const {
    if (!m_swids.empty()) {
        if (index >= m_swids.size()) throw_subscript();
        return m_swids[index];
    }
    if (m_fbgen_flow) return 0;
    if (!m_pcf_info) DEVICE_INTERNAL_ERROR("this->get_pcf_info() != NULL");
    const auto* records = m_pcf_info->get_pcf_file_info(lower_copy(m_pcf));
    if (records->empty()) throw_subscript();
    const PGMIO_F2P_CONSTANTS* f2p = records->front()->get_f2p_constants();
    if (!f2p) DEVICE_INTERNAL_ERROR("f2p_constants != NULL");
    return f2p->m_device_id;
}

const PGM_BIT_ARRAY* ZOD_AVOICE::instr(PGM_INSTR_NAME name) const {
    if (!m_brisko_provided) return m_jtag_info ? m_jtag_info->instr(name) : nullptr;
    if (!is_none_pcf(m_pcf)) {
        if (!m_pcf_info) DEVICE_INTERNAL_ERROR("this->get_pcf_info() != NULL");
        const auto* records = m_pcf_info->get_pcf_file_info(lower_copy(m_pcf));
        if (records->empty()) throw_subscript();
        const PGMIO_JTAG_CONSTANTS* constants = records->front()->get_jtag_constants();
        return constants ? constants->get_instr(name) : nullptr;
    }
    if (name != BYPASS) DEVICE_INTERNAL_ERROR("name == BYPASS");
    return m_jtag_info ? m_jtag_info->instr(BYPASS) : nullptr;
}

bool ZOD_AVOICE::is_config_scheme_supported(PGMIO_CONFIG_SCHEME scheme) const {
    if (!m_brisko_provided) return false;
    if (!m_pcf_info) DEVICE_INTERNAL_ERROR("this->get_pcf_info() != NULL");
    // A device without programming-control data supports no scheme (the data
    // server would stop the process on a name it does not hold).
    if (is_none_pcf(m_pcf)) return false;
    const auto* records = m_pcf_info->get_pcf_file_info(lower_copy(m_pcf));
    if (records->empty()) throw_subscript();
    const uint32_t bit = static_cast<uint32_t>(scheme) & 31u;
    return ((records->front()->get_prog_mode_mask() >> bit) & 1u) != 0;
}

unsigned ZOD_AVOICE::get_max_supported_hky_files() const {
    pgmio_debug(2, "%s", pgmio_format("Family : %s", m_family_pcf).c_str());
    pgmio_debug(2, "%s", pgmio_format("PCF : %s", m_pcf).c_str());
    switch (m_user_family_type) {
        case DEV_FAMILY_YSSELTARN:
        case DEV_FAMILY_ORVELTARN:
            return m_pcf == "ot7" ? 5 : 3;
        case DEV_FAMILY_TESKAR:
            return 1;
        default:
            return 0;
    }
}

bool ZOD_AVOICE::test_part_trait(DEV_PART_TRAIT_ENUM key) const {
    return pgm_test_part_trait_bits(m_part_traits, key);
}

bool ZOD_AVOICE::test_device_trait(DEV_DEVICE_TRAIT_ENUM key) const {
    return pgm_test_device_trait_bits(m_device_traits, key);
}

bool ZOD_AVOICE::test_family_trait(DEV_FAMILY_TRAIT_ENUM key) const {
    return pgm_test_family_trait_bits(m_family_traits, key);
}

// ---------------------------------------------------------------------------
// ZOD_AVOICE_INDEX: state, loading, unload

ZOD_AVOICE_INDEX_STATE* ZOD_AVOICE_INDEX::s_state = nullptr;

ZOD_AVOICE_INDEX_STATE& ZOD_AVOICE_INDEX::state() {
    if (s_state) return *s_state;
    s_state = new ZOD_AVOICE_INDEX_STATE();
    try {
        load_parts_list(*s_state);
        const std::string user_file = cfg_get_value("user_defined_device_file");
        if (!user_file.empty()) load_user_device_file(*s_state, user_file);
    } catch (...) {
        // An internal error thrown in tests: leave no half-loaded index.
        unload();
        throw;
    }
    s_state->server_devices_read = false;
    return *s_state;
}

void ZOD_AVOICE_INDEX::unload() {
    if (!s_state) return;
    ZOD_AVOICE_INDEX_STATE* st = s_state;
    s_state = nullptr;
    while (!st->devices.empty()) {
        delete st->devices.back();
        st->devices.pop_back();
    }
    delete st;
}

void ZOD_AVOICE_INDEX::load_parts_list(ZOD_AVOICE_INDEX_STATE& /*st*/) {
    // The parts list is a file of the device-database folder, which
    // VELLUM_DEVICEDB may name: a missing, unreadable or malformed one is
    // said once, naming the file, and the index holds the devices read
    // before it (none for a missing file), so every look-up past them finds
    // no device and its caller refuses the request.
    const FIO_PATH path(PROGSHARED::pgm_get_bin_pgm_parts(0, "pgm_parts.txt"));
    if (!FIO_FILE_SYSTEM::exists(path)) {
        pgmio_post_file_io_error(path.fullpath());
        return;
    }
    size_t size = 0;
    std::unique_ptr<char[]> text(PROGSHARED::read_pgm_parts(path.fullpath(), size));
    if (!text) {
        pgmio_post_file_io_error(path.fullpath());
        return;
    }
    const auto refuse = [&](const std::string& device, const std::string& problem) {
        pgmio_post(pgmio_msg_e_invalid_input_file(
            "device-database parts list", path.fullpath(),
            "The entry of device " + device + " " + problem +
                "; the devices from it on are not loaded. The device-database folder is incomplete or damaged."));
    };

    ZODAVO_DEV_INFO_MANAGER info_manager(false, 0);
    TOKEN_READER in(text.get(), text.get() + size);
    std::string name;
    std::string pcf_token;
    std::string flags_token;
    std::string capture_token;
    std::string extra_token;
    for (;;) {
        if (!in.token(name)) break;
        if (name[0] == '#') {
            in.skip_line();
            continue;
        }
        int32_t die = 0, family = 0, user_family = 0, package = 0, pins = 0;
        int32_t microprocessor = 0, flags = 0, ir_length = 0, allow_none = 0;
        in.decimal(die);
        in.decimal(family);
        in.decimal(user_family);
        in.decimal(package);
        in.decimal(pins);
        pcf_token.clear();
        in.token(pcf_token);
        in.decimal(microprocessor);
        in.decimal(flags);

        std::string pcf = pcf_token;
        std::string family_pcf = "NONE";
        if (const size_t colon = pcf_token.find(':'); colon != std::string::npos) {
            pcf = pcf_token.substr(0, colon);
            family_pcf = pcf_token.substr(colon + 1);
        }

        // An unreadable id code fails the reader, so the entry ends in the
        // extra-information check below like any other unreadable field.
        std::string unreadable_idcode;
        const std::vector<PGM_IDCODE> idcodes = read_jtag_fields(in, ir_length, allow_none, unreadable_idcode);
        flags_token.clear();
        in.token(flags_token);
        const uint32_t bji_flags = PROGSHARED::convert_string_to_dword(flags_token, false, nullptr, nullptr, false);
        capture_token.clear();
        in.token(capture_token);
        uint32_t ir_capture = 0, ir_capture_mask = 0;
        parse_ir_capture(capture_token, ir_capture, ir_capture_mask);
        uint32_t n_swids = 0;
        in.unsigned_decimal(n_swids);

        std::unique_ptr<ZODAVO_DEVICE_INFO> info(info_manager.get_db_by_device(DEV_DEVICE_ENUM(die)));
        if (!info) {
            refuse(name, "names die " + std::to_string(die) +
                             ", of which the folder's device table (platform/devicedb.json) holds no record");
            break;
        }

        bool fbgen_flow = false;
        if (!is_none_pcf(family_pcf)) {
            fbgen_flow = info->f2p_is_family_default ? cfg_is_on("PGM_FORCE_USE_FBGEN_FLOW", false)
                                                     : !cfg_is_on("PGM_FORCE_USE_F2P_FLOW", false);
        }

        std::vector<uint32_t> swids;
        for (uint32_t i = 0; i < n_swids && !in.failed(); ++i) {
            uint32_t swid = 0;
            if (in.unsigned_decimal(swid)) swids.push_back(swid);
        }

        extra_token.clear();
        in.token(extra_token);
        if (extra_token.size() < 2 || extra_token.compare(0, 2, "0x") != 0) {
            refuse(name, "has no extra information (0x and " +
                             std::to_string((ZOD_AVOICE_EXTRA_INFO_TOTAL_BITS + 7) / 8 * 2) +
                             " hex digits) where it ends, or a field before it cannot be read");
            break;
        }
        uint32_t n_bytes = 0;
        std::unique_ptr<unsigned char[]> bytes(
            PROGSHARED::convert_hex_string_to_byte_array(extra_token.c_str() + 2, 0xFFFFFFFFu, &n_bytes, false,
                                                         nullptr));
        if (!bytes || n_bytes != (ZOD_AVOICE_EXTRA_INFO_TOTAL_BITS + 7) / 8) {
            refuse(name, "has extra information " + extra_token + ", which is not " +
                             std::to_string((ZOD_AVOICE_EXTRA_INFO_TOTAL_BITS + 7) / 8) + " bytes of hex digits");
            break;
        }
        const EXTRA_INFO extra = cut_extra_info(bytes.get());

        if (ir_length < 0 || static_cast<uint32_t>(ir_length) > MAX_IR_LENGTH) {
            refuse(name, "has an instruction register of " + std::to_string(ir_length) + " bits; at most " +
                             std::to_string(MAX_IR_LENGTH) + " are read");
            break;
        }

        auto* identity = new PGM_JTAG_INFO(static_cast<unsigned>(ir_length), allow_none != 0, ir_capture,
                                           ir_capture_mask, bji_flags);
        std::unique_ptr<PGM_JTAG_INFO> identity_owner(identity);
        for (const PGM_IDCODE& id : idcodes) identity->add_idcode(id.value, id.mask);

        ZODAVO_DEVICE_INFO* info_raw = info.release();
        std::unique_ptr<ZOD_AVOICE> device(new ZOD_AVOICE(
            name, DEV_DEVICE_ENUM(die), DEV_FAMILY_ENUM(family), DEV_FAMILY_ENUM(user_family),
            DEV_PKG_ENUM(package), static_cast<uint32_t>(pins), pcf, family_pcf, microprocessor != 0,
            (flags & 1) != 0, (flags & 2) != 0, true, fbgen_flow, info_raw, extra.pof_id, extra.family_variant,
            extra.part_traits, extra.device_traits, extra.family_traits));
        device->set_jtag_info(identity_owner.release());
        device->set_pcf_info(new PGM_PCF_CONTAINER());
        for (const uint32_t swid : swids) device->add_swid(swid);
        pgmio_fill_instr_map(*identity, DEV_FAMILY_ENUM(user_family));
        append_device(device.release());
    }
}

void ZOD_AVOICE_INDEX::load_user_device_file(ZOD_AVOICE_INDEX_STATE& /*st*/, const std::string& file) {
    const FIO_PATH path(file);
    if (!FIO_FILE_SYSTEM::exists(path)) return;
    std::brisko_ifstream stream(path.fullpath().c_str(), std::ios_base::in, PGMIO_SHARE_DENY_NONE);
    if (!stream.is_open()) return;
    std::ostringstream contents;
    contents << stream.rdbuf();
    const std::string text = contents.str();

    TOKEN_READER in(text.data(), text.data() + text.size());
    std::string name;
    while (in.token(name)) {
        name = pgmio_device_upper(name);
        int32_t ir_length = 0, allow_none = 1;
        std::string unreadable_idcode;
        const std::vector<PGM_IDCODE> idcodes = read_jtag_fields(in, ir_length, allow_none, unreadable_idcode);
        if (!unreadable_idcode.empty()) {
            // A device with part of its id codes would match other parts:
            // the entry is dropped, and the reader has failed, so the file
            // ends here.
            pgmio_post(pgmio_msg_e_invalid_input_file(
                "user-defined device", path.fullpath(),
                "The JTAG ID code or mask " + unreadable_idcode + " of device " + name +
                    " is not a hexadecimal number of at most 32 bits; the device is not added."));
            break;
        }
        // An IR length the reader cannot hold ends the file like an unreadable
        // field; the entry itself gets length 0.
        const bool ir_ok = ir_length >= 0 && static_cast<uint32_t>(ir_length) <= MAX_IR_LENGTH;
        auto identity =
            std::make_unique<PGM_JTAG_INFO>(ir_ok ? static_cast<unsigned>(ir_length) : 0u, allow_none != 0, 0, 0, 0);
        for (const PGM_IDCODE& id : idcodes) identity->add_idcode(id.value, id.mask);
        append_device(new_generic_device(name, DEV_FAMILY_GENERIC, identity.release()));
        if (!ir_ok) break;
    }
}

ZOD_AVOICE* ZOD_AVOICE_INDEX::new_generic_device(const std::string& name, DEV_FAMILY_ENUM family,
                                                 PGM_JTAG_INFO* identity) {
    std::unique_ptr<PGM_JTAG_INFO> identity_owner(identity ? identity : new PGM_JTAG_INFO(0, false, 0, 0, 0));
    ZODAVO_DEV_INFO_MANAGER info_manager(false, 0);
    ZODAVO_DEVICE_INFO* info = info_manager.get_db_by_family(DEV_FAMILY_GENERIC);
    std::unique_ptr<ZOD_AVOICE> device(new ZOD_AVOICE(name, DEV_DEVICE_ENUM(ZOD_AVOICE_GENERIC_DIE), family, family,
                                                      DEV_PKG_ENUM(ZOD_AVOICE_NO_PACKAGE), 0, std::string(),
                                                      std::string(), false, false, false, false, false, info, 0, 0,
                                                      0, 0, 0));
    device->set_jtag_info(identity_owner.release());
    device->set_pcf_info(new PGM_PCF_CONTAINER());
    return device.release();
}

// ---------------------------------------------------------------------------
// ZOD_AVOICE_INDEX: list queries

const std::deque<const ZOD_AVOICE*>& ZOD_AVOICE_INDEX::get_device_list() { return state().devices; }

const ZOD_AVOICE* ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ENUM family) {
    for (const ZOD_AVOICE* device : state().devices)
        if (device->get_user_family_type() == family && !device->is_hidden()) return device;
    return nullptr;
}

// ---------------------------------------------------------------------------
// ZOD_AVOICE_INDEX: maps

namespace {

void enter_idcodes(ZOD_AVOICE_INDEX_STATE& st, const ZOD_AVOICE* device, uint64_t seq) {
    const PGM_JTAG_INFO* identity = device->jtag_info();
    if (!identity) return;
    const uint32_t n = identity->n_idcodes();
    for (uint32_t i = 0; i < n; ++i) {
        const PGM_IDCODE id = identity->idcode(i);
        auto it = std::find_if(st.by_idcode.begin(), st.by_idcode.end(),
                               [&](const auto& entry) { return entry.first == id.mask; });
        if (it == st.by_idcode.end()) {
            st.by_idcode.emplace_back(id.mask, std::unordered_map<uint32_t, ZOD_AVOICE_INDEX_SLOT>());
            it = std::prev(st.by_idcode.end());
        }
        ZOD_AVOICE_INDEX_SLOT& slot = it->second[id.value & id.mask];
        if (!slot.device || seq < slot.seq) slot = ZOD_AVOICE_INDEX_SLOT{seq, device};
    }
}

void enter_device(ZOD_AVOICE_INDEX_STATE& st, const ZOD_AVOICE* device, uint64_t seq) {
    st.by_upper_name.emplace(pgmio_device_upper(device->get_name()), device);
    st.by_exact_name.emplace(device->get_name(), device);
    st.by_die.emplace(device->get_die_type(), device);
    enter_idcodes(st, device, seq);
}

}  // namespace

void ZOD_AVOICE_INDEX::append_device(ZOD_AVOICE* device) {
    // The device is the index's from here: a list that cannot grow deletes it.
    std::unique_ptr<ZOD_AVOICE> owned(device);
    ZOD_AVOICE_INDEX_STATE& st = state();
    device->m_list_seq = st.next_seq++;
    st.devices.push_back(device);
    owned.release();
    enter_device(st, device, device->m_list_seq);
}

bool ZOD_AVOICE_INDEX::erase_device(const ZOD_AVOICE* device) {
    ZOD_AVOICE_INDEX_STATE& st = state();
    const auto it = std::find(st.devices.begin(), st.devices.end(), device);
    if (it == st.devices.end()) return false;
    st.devices.erase(it);
    delete device;
    rebuild_maps(st);
    return true;
}

void ZOD_AVOICE_INDEX::note_idcodes(const ZOD_AVOICE* device) {
    if (!device) return;
    enter_idcodes(state(), device, device->m_list_seq);
}

void ZOD_AVOICE_INDEX::rebuild_maps(ZOD_AVOICE_INDEX_STATE& st) {
    st.by_upper_name.clear();
    st.by_exact_name.clear();
    st.by_die.clear();
    st.by_idcode.clear();
    for (const ZOD_AVOICE* device : st.devices) enter_device(st, device, device->m_list_seq);
}

const ZOD_AVOICE* ZOD_AVOICE_INDEX::find_name_ignoring_case(const std::string& name) {
    const ZOD_AVOICE_INDEX_STATE& st = state();
    const auto it = st.by_upper_name.find(pgmio_device_upper(name));
    return it == st.by_upper_name.end() ? nullptr : it->second;
}

const ZOD_AVOICE* ZOD_AVOICE_INDEX::find_name_exact(const std::string& name) {
    const ZOD_AVOICE_INDEX_STATE& st = state();
    const auto it = st.by_exact_name.find(name);
    return it == st.by_exact_name.end() ? nullptr : it->second;
}

const ZOD_AVOICE* ZOD_AVOICE_INDEX::find_die(DEV_DEVICE_ENUM die) {
    const ZOD_AVOICE_INDEX_STATE& st = state();
    const auto it = st.by_die.find(die);
    return it == st.by_die.end() ? nullptr : it->second;
}

const ZOD_AVOICE* ZOD_AVOICE_INDEX::find_idcode(uint32_t idcode) {
    const ZOD_AVOICE_INDEX_STATE& st = state();
    const ZOD_AVOICE_INDEX_SLOT* best = nullptr;
    for (const auto& [mask, codes] : st.by_idcode) {
        const auto it = codes.find(idcode & mask);
        if (it != codes.end() && (!best || it->second.seq < best->seq)) best = &it->second;
    }
    return best ? best->device : nullptr;
}

#undef DEVICE_INTERNAL_ERROR
