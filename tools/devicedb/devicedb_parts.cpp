// Families, packages, dies, devices and parts of the device database (see
// devicedb_parts.h and docs/devicedb.md): strict readers, the checks, and the
// writers of the parts list and the compiled table.
#include "devicedb_parts.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "devicedb_build.h"
#include "devicedb_json.h"
#include "devicedb_records.h"
#include "devicedb/devicedb_compact.h"
#include "devicedb/devicedb_tables.h"
#include "devinfo/devinfo.h"
#include "partnames/partnames.h"
#include "pgmio_f2p_compress_families.h"
#include "pgmio_f2p_family_counts.h"
#include "pgmio_f2p_iv_option_map.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_data_export.h"
#include "pgmio_pcf_info_export.h"

namespace fs = std::filesystem;

namespace vellum_devicedb {

namespace {

// Names of the families by value; "" for the values without a name.
constexpr const char* FAMILY_NAMES[] = {
    "",           "GORRAN1K",          "YLVER20K",         "YLVER20KC",       "YLVER20KE",
    "YLVERII",    "DUNMIREL",          "ORMANDIIGZ",       "ORMANDV",         "ORMANDVGZ",
    "ASC",        "SELTROVE",          "OVANTH",           "BS",              "RILK",
    "WENDRAL10GX", "WENDRAL10LP",      "WENDRALII",        "WENDRALIVE",      "WENDRALV",
    "MEVO",       "DEVICE_EMULATOR",   "DEVICE_HARDWARE",  "YSSELTARN",       "EMBEDDED_PROCESSOR",
    "LCV1",       "LCV2",              "FERROW_ARM",       "ORVELTARN",       "ORVELTARN_EMULATOR",
    "FLASH_LOGIC", "TRENN10K",         "TRENN10KA",        "TRENN10KB",       "TRENN10KE",
    "TRENN6K",    "TRENN8000",         "LOMAST",           "UBX",             "UBXIV",
    "KOVAR_CFI",  "",                  "OLVAN3000A",       "OLVAN7000A",      "OLVAN7000AE",
    "OLVAN7000B", "OLVAN7000S",        "OLVAN9000",        "OLVANV",          "TESKAR",
    "TESKAR_EMULATOR", "CALDRITH",     "PERIPHERY",        "PGM_DUMMY_FAMILY", "PGM_EOL_FAMILY",
    "MAZRIN",     "SDMMC",             "SOC_HPS",          "FENNICK",         "DRAVONUB",
    "DRAVONIIGX", "DRAVONIIGXLITE",    "DRAVONV",          "ESTRINTARN",      "",
    "DRUVAN",     "LNQ",               "OSPEL",            "VINTRY",          "RENDLE",
    "GALLOCH",    "VIRTUAL_JTAG_TAP",  "USTREL",           "MARROWICK",       "GENERIC",
};
constexpr int32_t MAX_FAMILY = 74;
static_assert(std::size(FAMILY_NAMES) == MAX_FAMILY + 1);

constexpr int32_t FAMILY_ASC = 10;
constexpr int32_t FAMILY_WENDRALV = 19;
constexpr int32_t FAMILY_KOVAR_CFI = 40;
constexpr int32_t FAMILY_DUMMY = 53;
constexpr int32_t FAMILY_GALLOCH = 70;
// The configuration-device families the SVF writer runs its LCV routines on.
constexpr int32_t FAMILY_LCV1 = 25;
constexpr int32_t FAMILY_LCV2 = 26;
constexpr int32_t FAMILY_MARROWICK = 73;
// The user families whose devices may carry the active-parallel mode bit:
// the setup's precheck looks their configuration device up by family.
constexpr int32_t ACTIVE_PARALLEL_FAMILIES[] = {14, 16, 18};
constexpr uint32_t ACTIVE_PARALLEL_MODE_BIT = 1u << 8;
// The largest configuration-flash bit count the setup's CFI check accepts.
constexpr uint64_t MAX_CFI_BIT_COUNT = 0x400000000ull;
constexpr int32_t FAMILY_GENERIC = 74;
// The die of the engineering samples whose bitstream is built with a
// production device's constants, and where that bitstream's CFF lanes end.
constexpr int32_t ENGINEERING_SAMPLE_DIE = 1116;
constexpr uint64_t UTR1ES_CFF_LANE_END = 2995;
// The die the index gives every device it makes at run time.
constexpr int32_t RUNTIME_DIE = 1176;
constexpr int32_t NO_PACKAGE = 20;

// The programming-control names a WENDRALV device may carry.
constexpr const char* WENDRALV_PCF_NAMES[] = {
    "wendralv_gx25f", "wendralv_gt75f", "wendralv_e50f",  "wendralv_sx50f",
    "wendralv_d5_gt150f", "wendralv_gt300f", "wendralv_sx120f", "wendralv_synprwdv",
};

// Trait keys that the device record caches, in bit order (the parts list
// carries one bit per key).
constexpr int32_t CACHED_PART_TRAITS[] = {14};
constexpr int32_t CACHED_DEVICE_TRAITS[] = {20, 21, 22};
constexpr int32_t CACHED_FAMILY_TRAITS[] = {228};

// Valid trait keys of the database.
constexpr int32_t MAX_PART_TRAIT = 59;
constexpr int32_t MAX_FAMILY_TRAIT = 241;

// Longest default configuration-device name the family record may carry.
constexpr size_t MAX_PART_CFG_DEV_CHARS = 16;

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// A name that ends up in a file name, a token of the parts list or a comment
// test: no path separator, no blank or control character, no '#'.
const char* name_problem(const std::string& name) {
    if (name.empty()) return "is empty";
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "holds a path separator";
        if (std::isspace(u) || u < 0x20 || u == 0x7F) return "holds a blank or control character";
        if (c == '#') return "holds '#'";
    }
    return nullptr;
}

bool is_none(const std::string& pcf) { return upper(pcf) == "NONE"; }

bool is_runtime_name(const std::string& name) {
    const std::string u = upper(name);
    return u == "BITSTREAM" || u == "MULTIPLE" || u.rfind("UNKNOWN_", 0) == 0 || u == "PGM_DUMMY_PART";
}

template <size_t N>
bool in_list(const int32_t (&list)[N], int32_t v) {
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

std::string trait_list_text(const int32_t* list, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::to_string(list[i]);
    return out;
}

// ---- Readers ------------------------------------------------------------

// A list of trait keys: integers 1..max, each once; kept ascending.
std::vector<int32_t> read_traits(const SOURCE_READER& r, const json& v, const std::string& place, int32_t max) {
    r.array_value(v, place);
    std::vector<int32_t> out;
    for (size_t i = 0; i < v.size(); ++i) {
        const int32_t t = r.signed_as<int32_t>(v[i], item(place, i));
        if (t < 1 || t > max) r.fail(item(place, i), std::to_string(t) + " is not a trait key (1 to " + std::to_string(max) + ")");
        if (std::find(out.begin(), out.end(), t) != out.end()) r.fail(item(place, i), "trait " + std::to_string(t) + " given twice");
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A device-information object: only the record's fields, each of its kind.
// Returns the object's text as given (key order of the JSON library).
std::string read_devinfo(const SOURCE_READER& r, const json& v, const std::string& place) {
    OBJECT o(r, v, place);
#define VELLUM_DEVICEDB_CHECK_BOOL(name) \
    if (const json* x = o.take(#name)) r.bool_value(*x, o.at(#name));
#define VELLUM_DEVICEDB_CHECK_U8(name) \
    if (const json* x = o.take(#name)) r.unsigned_as<uint8_t>(*x, o.at(#name));
#define VELLUM_DEVICEDB_CHECK_I32(name) \
    if (const json* x = o.take(#name)) r.signed_as<int32_t>(*x, o.at(#name));
#define VELLUM_DEVICEDB_CHECK_U32(name) \
    if (const json* x = o.take(#name)) r.unsigned_as<uint32_t>(*x, o.at(#name));
#define VELLUM_DEVICEDB_CHECK_TEXT(name) \
    if (const json* x = o.take(#name)) r.text_value(*x, o.at(#name));
#define VELLUM_DEVICEDB_CHECK_FIELD(kind, name) VELLUM_DEVICEDB_CHECK_##kind(name)
    ZODAVO_DEVICE_INFO_FIELDS(VELLUM_DEVICEDB_CHECK_FIELD)
#undef VELLUM_DEVICEDB_CHECK_FIELD
#undef VELLUM_DEVICEDB_CHECK_TEXT
#undef VELLUM_DEVICEDB_CHECK_U32
#undef VELLUM_DEVICEDB_CHECK_I32
#undef VELLUM_DEVICEDB_CHECK_U8
#undef VELLUM_DEVICEDB_CHECK_BOOL
    o.finish();
    // The JTAG engine pads the configuration data with whole bytes.
    if (v.contains("uni_engine_pad_bits")) {
        const uint32_t pad_bits = r.unsigned_as<uint32_t>(v["uni_engine_pad_bits"], o.at("uni_engine_pad_bits"));
        if (pad_bits % 8 != 0) r.fail(o.at("uni_engine_pad_bits"), std::to_string(pad_bits) + " is not a multiple of 8");
    }
    if (v.contains("cfg_dev") && v["cfg_dev"].get<std::string>().size() > MAX_PART_CFG_DEV_CHARS) {
        r.fail(o.at("cfg_dev"), "\"" + v["cfg_dev"].get<std::string>() + "\" has more than " +
                                    std::to_string(MAX_PART_CFG_DEV_CHARS) + " characters");
    }
    return v.dump();
}

// "<hex>/<hex>" or "<hex>", 1 to 8 hex digits each.
bool valid_capture(const std::string& text) {
    const size_t slash = text.find('/');
    auto hex_run = [](const std::string& s) {
        if (s.empty() || s.size() > 8) return false;
        return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    };
    if (slash == std::string::npos) return hex_run(text);
    return hex_run(text.substr(0, slash)) && hex_run(text.substr(slash + 1));
}

}  // namespace

IDCODE_SRC default_idcode(int32_t family, uint32_t k) {
    return IDCODE_SRC{(uint32_t(family) << 20) | (k << 12) | 0x0ABu, 0x0FFFFFFFu};
}

std::vector<FAMILY_SRC> parse_families(const std::string& text, const std::string& label) {
    const SOURCE_READER r(label);
    const json j = parse_strict(text, r);
    OBJECT top(r, j, "");
    if (const json* v = top.take("description")) r.text_value(*v, "description");
    const json* list = top.take("families");
    if (!list) r.fail("", "no \"families\"");
    std::vector<FAMILY_SRC> out = object_list<FAMILY_SRC>(r, *list, "families", [&](OBJECT& o) {
        FAMILY_SRC f;
        f.place = label + ": " + o.place();
        const json* value = o.take("value");
        if (!value) r.fail(o.place(), "no \"value\"");
        f.value = r.signed_as<int32_t>(*value, o.at("value"));
        const json* name = o.take("name");
        if (!name) r.fail(o.place(), "no \"name\"");
        f.name = r.text_value(*name, o.at("name"));
        if (const json* flow = o.take("flow")) {
            const std::string t = r.text_value(*flow, o.at("flow"));
            if (t != "f2p" && t != "fbgen") r.fail(o.at("flow"), "\"" + t + "\" is neither \"f2p\" nor \"fbgen\"");
            f.fbgen = t == "fbgen";
        }
        if (const json* traits = o.take("traits")) f.traits = read_traits(r, *traits, o.at("traits"), MAX_FAMILY_TRAIT);
        f.devinfo = "{}";
        if (const json* info = o.take("devinfo")) f.devinfo = read_devinfo(r, *info, o.at("devinfo"));
        return f;
    });
    top.finish();
    return out;
}

std::vector<PACKAGE_SRC> parse_packages(const std::string& text, const std::string& label) {
    const SOURCE_READER r(label);
    const json j = parse_strict(text, r);
    OBJECT top(r, j, "");
    if (const json* v = top.take("description")) r.text_value(*v, "description");
    const json* list = top.take("packages");
    if (!list) r.fail("", "no \"packages\"");
    std::vector<PACKAGE_SRC> out = object_list<PACKAGE_SRC>(r, *list, "packages", [&](OBJECT& o) {
        PACKAGE_SRC p;
        p.place = label + ": " + o.place();
        const json* value = o.take("value");
        if (!value) r.fail(o.place(), "no \"value\"");
        p.value = r.signed_as<int32_t>(*value, o.at("value"));
        const json* name = o.take("name");
        if (!name) r.fail(o.place(), "no \"name\"");
        p.name = r.text_value(*name, o.at("name"));
        o.u("pins", p.pins);
        return p;
    });
    top.finish();
    return out;
}

FAMILY_FILE_SRC parse_family_file(const std::string& text, const std::string& label) {
    const SOURCE_READER r(label);
    const json j = parse_strict(text, r);
    OBJECT top(r, j, "");
    FAMILY_FILE_SRC file;
    file.label = label;
    if (const json* v = top.take("description")) r.text_value(*v, "description");
    const json* family = top.take("family");
    if (!family) r.fail("", "no \"family\"");
    file.family = r.signed_as<int32_t>(*family, "family");

    if (const json* dies = top.take("dies")) {
        file.dies = object_list<DIE_SRC>(r, *dies, "dies", [&](OBJECT& o) {
            DIE_SRC d;
            d.family = file.family;
            d.place = label + ": " + o.place();
            const json* value = o.take("value");
            if (!value) r.fail(o.place(), "no \"value\"");
            d.value = r.signed_as<int32_t>(*value, o.at("value"));
            const json* name = o.take("name");
            if (!name) r.fail(o.place(), "no \"name\"");
            d.name = r.text_value(*name, o.at("name"));
            d.debug_name = d.name;
            o.text("debug_name", d.debug_name);
            d.devinfo = "{}";
            if (const json* info = o.take("devinfo")) d.devinfo = read_devinfo(r, *info, o.at("devinfo"));
            return d;
        });
    }

    uint32_t k = 0;
    if (const json* devices = top.take("devices")) {
        file.devices = object_list<DEVICE_SRC>(r, *devices, "devices", [&](OBJECT& o) {
            DEVICE_SRC d;
            ++k;
            d.family = file.family;
            d.user_family = file.family;
            d.place = label + ": " + o.place();
            const json* name = o.take("name");
            if (!name) r.fail(o.place(), "no \"name\"");
            d.name = r.text_value(*name, o.at("name"));
            const json* die = o.take("die");
            if (!die) r.fail(o.place(), "no \"die\"");
            d.die = r.signed_as<int32_t>(*die, o.at("die"));
            o.s("user_family", d.user_family);
            o.s("package", d.package);
            if (const json* pins = o.take("pins")) d.pins = r.unsigned_as<uint32_t>(*pins, o.at("pins"));
            o.text("pcf", d.pcf);
            o.b("microprocessor", d.microprocessor);
            o.b("hidden", d.hidden);
            o.b("no_pof", d.no_pof);
            o.u("ir_length", d.ir_length);
            o.b("allow_none", d.allow_none);
            if (const json* ids = o.take("idcodes")) {
                d.idcodes = object_list<IDCODE_SRC>(r, *ids, o.at("idcodes"), [&](OBJECT& io) {
                    IDCODE_SRC id;
                    const json* code = io.take("code");
                    if (!code) r.fail(io.place(), "no \"code\"");
                    id.code = r.unsigned_as<uint32_t>(*code, io.at("code"));
                    id.mask = 0xFFFFFFFFu;
                    io.u("mask", id.mask);
                    return id;
                });
            } else {
                d.idcodes.push_back(default_idcode(file.family, k));
            }
            o.u("jtag_server_flags", d.jtag_server_flags);
            o.text("ir_capture", d.ir_capture);
            if (const json* swids = o.take("swids")) d.swids = r.unsigned_array<uint32_t>(*swids, o.at("swids"));
            d.pof_id = uint16_t((uint32_t(file.family) << 8) | (k & 0xFF));
            o.u("pof_id", d.pof_id);
            if (const json* t = o.take("part_traits")) d.part_traits = read_traits(r, *t, o.at("part_traits"), MAX_PART_TRAIT);
            if (const json* t = o.take("device_traits")) d.device_traits = read_traits(r, *t, o.at("device_traits"), 64);
            o.u("family_variant", d.family_variant);
            return d;
        });
    }

    if (const json* parts = top.take("parts")) {
        file.parts = object_list<PART_SRC>(r, *parts, "parts", [&](OBJECT& o) {
            PART_SRC p;
            p.place = label + ": " + o.place();
            const json* name = o.take("name");
            if (!name) r.fail(o.place(), "no \"name\"");
            p.name = r.text_value(*name, o.at("name"));
            p.device = p.name;
            o.text("device", p.device);
            o.text("package_name", p.package_name);
            o.text("speed_grade", p.speed_grade);
            if (const json* t = o.take("traits")) p.traits = read_traits(r, *t, o.at("traits"), MAX_PART_TRAIT);
            if (const json* v = o.take("opn_enum")) {
                p.opn_enum = r.unsigned_as<uint32_t>(*v, o.at("opn_enum"));
                if (*p.opn_enum == 0xFFFFFFFFu) r.fail(o.at("opn_enum"), "0xFFFFFFFF means none: leave the key out");
            }
            if (const json* v = o.take("opn_hash")) {
                p.opn_hash = r.unsigned_as<uint64_t>(*v, o.at("opn_hash"));
                if (*p.opn_hash == ~uint64_t(0)) r.fail(o.at("opn_hash"), "all ones means none: leave the key out");
            }
            if (p.opn_enum && p.opn_hash) r.fail(o.place(), "a part has an OPN enumeration or an OPN hash, not both");
            o.u("subdevice_id_code", p.subdevice_id_code);
            o.u("subdevice_id_mask", p.subdevice_id_mask);
            return p;
        });
    }
    top.finish();
    return file;
}

// The SVF writer's configuration-device routines on a programmable record
// of class 16: every register (address, data, silicon id, status) fits the
// scan length the writer gives the device (its address/data register); one
// silicon-id field of four values at column 1656 from value 0 in a register
// of at least 32 bits; done-bit fields in column 0; every array column holds
// the data register's words; a parameter set usable for the silicon id
// (flag 0x20000). Empty when the record holds, else the problem.
std::string lcv_svf_problem(const RECORD_SRC& record) {
    if (!record.device_constants || (record.device_constants->mode & 16u) == 0 || !record.device_constants->programmable)
        return {};
    const auto& bits = record.device_constants->register_bits;
    const int32_t scan = bits[1];
    if (scan < 2) return "a class-16 record needs n_adsr_bits of at least 2 (its SVF scan length)";
    for (const size_t k : {size_t{3}, size_t{4}, size_t{5}, size_t{6}}) {
        if (bits[k] > scan)
            return std::string(REGISTER_BIT_KEYS[k]) + " " + std::to_string(bits[k]) + " passes the SVF scan length " +
                   "n_adsr_bits " + std::to_string(scan);
    }
    if (bits[5] < 32) return "n_msrwl_bits " + std::to_string(bits[5]) + ": the silicon id takes 32 bits";
    unsigned silicon_id_fields = 0;
    for (const FIELD_SRC& f : record.data_fields ? *record.data_fields : std::vector<FIELD_SRC>{}) {
        const uint32_t kind = f.flags;
        if (kind == 16 || kind == 17) {
            ++silicon_id_fields;
            if (f.start_col != 1656 || f.n_cols != 1 || f.n_rows != 4 || f.start_row != 0)
                return "the silicon-id field is one column (1656) of four values from row 0";
        } else if (kind == 2048 || kind == 2049 || kind == 2560) {
            if (f.start_col != 0 || f.n_cols != 1) return "a done-bit field lies in column 0";
        } else if ((kind == 0 || kind == 1 || kind == 64 || kind == 65) && f.n_rows != 0 &&
                   f.n_rows < uint32_t(std::max(bits[3], 0))) {
            return "an array column of " + std::to_string(f.n_rows) + " words, fewer than n_mcsc_bits " +
                   std::to_string(bits[3]);
        }
    }
    if (silicon_id_fields != 1) return "a class-16 record holds exactly one silicon-id field";
    bool usable = false;
    if (record.parameters)
        for (const PARAMETERS_SRC& p : *record.parameters) usable = usable || (p.flags & 0x20000u) != 0;
    if (!usable || record.sid_length != 4) return "a class-16 record needs a parameter set of flag 0x20000 and four silicon-id values";
    return {};
}

// The SVF writer's configuration-flash routines on a programmable record of
// class 32: a data slice (n_mcsc_bits) of at least 16 bits; done-bit fields
// in column 16, with a done-bit buffer (n_adsr_bits words) that holds a
// column of 1024 words; and, once the
// record carries a silicon-id field, the flash-id step's shape: exactly one
// field, one column (0) of four values from row 0, with a parameter set
// usable for it (flag 0x20000, four values), and every scan of the runs
// within the device's scan length (n_msrwl_bits). Sets `served` when the record
// has a silicon-id field (the runs then reach the die's sector table).
// Empty when the record holds, else the problem.
std::string galloch_svf_problem(const RECORD_SRC& record, bool* served) {
    *served = false;
    if (!record.device_constants || (record.device_constants->mode & 32u) == 0 || !record.device_constants->programmable)
        return {};
    const int32_t slice = record.device_constants->register_bits[3];
    if (slice < 16)
        return "n_mcsc_bits " + std::to_string(slice) + ": a configuration-flash data slice takes at least 16 bits";
    unsigned silicon_id_fields = 0;
    for (const FIELD_SRC& f : record.data_fields ? *record.data_fields : std::vector<FIELD_SRC>{}) {
        if (f.flags == 2048 || f.flags == 2049 || f.flags == 2560) {
            if (f.start_col != 16 || f.n_cols != 1) return "a configuration-flash done-bit field lies in column 16";
            if (record.device_constants->register_bits[1] < 1024)
                return "n_adsr_bits " + std::to_string(record.device_constants->register_bits[1]) +
                       ": the done-bit step takes a column of 1024 words";
        }
        if (f.flags != 16 && f.flags != 17) continue;
        ++silicon_id_fields;
        if (f.start_col != 0 || f.n_cols != 1 || f.n_rows != 4 || f.start_row != 0)
            return "the configuration-flash silicon-id field is one column (0) of four values from row 0";
    }
    if (silicon_id_fields == 0) return {};
    *served = true;
    if (silicon_id_fields != 1) return "a class-32 record holds exactly one silicon-id field";
    // Every scan of the runs fits the device's scan length (n_msrwl_bits):
    // the word-line select, a read slice with its two status bits, the
    // status register and the 23-bit sector address.
    const auto& bits = record.device_constants->register_bits;
    const int32_t scan = bits[5];
    const std::pair<const char*, int32_t> needs[] = {
        {"n_wlsr_bits", bits[4]}, {"n_mcsc_bits + 2", slice + 2}, {"n_status_bits", bits[6]}, {"the sector address", 23}};
    for (const auto& [what, n] : needs)
        if (n > scan)
            return std::string(what) + " (" + std::to_string(n) + " bits) passes the SVF scan length n_msrwl_bits " +
                   std::to_string(scan);
    bool usable = false;
    if (record.parameters)
        for (const PARAMETERS_SRC& p : *record.parameters) usable = usable || (p.flags & 0x20000u) != 0;
    if (!usable || record.sid_length != 4)
        return "a class-32 record needs a parameter set of flag 0x20000 and four silicon-id values";
    return {};
}

PCF_FACTS pcf_facts(const PCF_SOURCE& source) {
    PCF_FACTS facts;
    facts.fault_injection = source.fault_injection;
    if (source.records.empty()) return facts;
    const RECORD_SRC& first = source.records.front();
    facts.first_record = std::make_shared<const RECORD_SRC>(first);
    facts.has_asc_info = first.asc_info.has_value();
    if (source.sensitivity) facts.sensitivity_family = source.sensitivity->family;
    if (first.asc_info) {
        facts.asc_die_count = first.asc_info->asc_info & 0xFu;
        facts.asc_page_bytes = first.asc_info->page_size;
    }
    if (first.jtag_constants && first.jtag_constants->instr_set) facts.bypass_bits = (*first.jtag_constants->instr_set)[0].size();
    facts.mode_masks = first.prog_mode_mask | first.virtual_prog_mode_mask;
    facts.has_galloch_constants = first.galloch_constants && !first.galloch_constants->empty();
    for (const RECORD_SRC& record : source.records) {
        if (!record.internal_flash_constant) continue;
        const INTERNAL_FLASH_CONSTANTS_SRC& flash = *record.internal_flash_constant;
        uint32_t width = 0;
        for (size_t i = 0; i < flash.block_enums.size() && i < flash.block_sizes.size(); ++i)
            if (flash.block_enums[i] == 8) width = flash.block_sizes[i];
        facts.flash_word_widths.push_back(width);
    }
    facts.lcv_svf_problem = lcv_svf_problem(first);
    facts.galloch_svf_problem = galloch_svf_problem(first, &facts.galloch_svf_served);
    if (first.data_fields)
        for (const FIELD_SRC& f : *first.data_fields)
            if ((f.flags == 0 || f.flags == 1 || f.flags == 64 || f.flags == 65) && f.n_rows != 0)
                facts.n_word_lines = std::max(facts.n_word_lines, uint32_t{f.start_col} + f.n_cols);
    if (first.data_fields && !first.data_fields->empty()) {
        // As the record gives it (get_device_bit_count(true)): flags 0x1000
        // put the rows-and-columns word in the upper half.
        const FIELD_SRC& field = first.data_fields->front();
        const uint32_t v = (uint32_t(field.n_rows) << 16) | field.n_cols;
        facts.bit_count = field.flags == 0x1000 ? uint64_t(v) << 32 : uint64_t(v);
    }
    if (first.f2p_constants && (first.f2p_constants->frame_bits != 0 || first.f2p_constants->n_frames != 0)) {
        const F2P_CONSTANTS_SRC& c = *first.f2p_constants;
        facts.has_frame_geometry = true;
        facts.frame_bits = c.frame_bits;
        facts.n_frames = c.n_frames;
        facts.cb_data_width = c.cb_data_width;
        facts.parallel_frame_size = c.parallel_frame_size;
        for (uint32_t t : c.parallel_padding_bits) facts.phantom_bits += t;
    }
    facts.device_constants = first.device_constants;
    if (first.device_constants && first.device_constants->programmable &&
        (first.device_constants->mode & PGMIO_PCF_DATA::SVF_COLUMN_MODES) != 0 && facts.bit_count != 0 &&
        first.jedec && !first.jedec->empty())
        facts.mapped_record = std::make_shared<const RECORD_SRC>(first);
    if (first.options) {
        for (const OPTION_SRC& o : *first.options) facts.option_bits[o.option] += o.size;
        for (const OPTION_SRC& o : *first.options) {
            const bool one_bit = o.mask != 0 && (o.mask & (o.mask - 1)) == 0;
            if (!one_bit && o.mask != 0xFF) {
                facts.bad_mask_option = o.option;
                facts.bad_mask = o.mask;
                break;
            }
        }
    }
    return facts;
}

DEVICE_DB_SOURCE parse_device_db(const std::string& families, const std::string& packages,
                                 const std::vector<std::string>& family_files,
                                 const std::vector<PCF_SOURCE>& pcf_sources) {
    DEVICE_DB_SOURCE db;
    db.families = parse_families(families, "families.json");
    db.packages = parse_packages(packages, "packages.json");
    for (size_t i = 0; i < family_files.size(); ++i)
        db.family_files.push_back(parse_family_file(family_files[i], "families[" + std::to_string(i) + "]"));
    for (const PCF_SOURCE& s : pcf_sources) db.pcf[s.name] = pcf_facts(s);
    return db;
}

namespace {

std::vector<fs::path> json_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".json") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

DEVICE_DB_SOURCE read_device_db(const std::string& data_folder) {
    const fs::path data(data_folder);
    DEVICE_DB_SOURCE db;
    const std::string families = (data / "families.json").string();
    const std::string packages = (data / "packages.json").string();
    db.families = parse_families(read_source_text(families), families);
    db.packages = parse_packages(read_source_text(packages), packages);
    for (const fs::path& path : json_files(data / "families")) {
        FAMILY_FILE_SRC file = parse_family_file(read_source_text(path.string()), path.string());
        // NN_<name>.json: NN the family value, <name> its name in lower case.
        const std::string base = path.stem().string();
        const size_t underscore = base.find('_');
        const std::string number = underscore == std::string::npos ? std::string() : base.substr(0, underscore);
        const bool digits = number.size() >= 2 &&
                            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        const bool value_matches = digits && number.size() <= 9 && std::stol(number) == file.family;
        std::string expected_name;
        for (const FAMILY_SRC& f : db.families)
            if (f.value == file.family) expected_name = lower(f.name);
        if (!value_matches || base.substr(underscore + 1) != expected_name) {
            throw SOURCE_ERROR(path.string() + ": a family file is named NN_<family name in lower case>.json; family " +
                               std::to_string(file.family) + " expects " +
                               (file.family < 10 ? "0" : "") + std::to_string(file.family) + "_" +
                               (expected_name.empty() ? std::string("<name>") : expected_name) + ".json");
        }
        db.family_files.push_back(std::move(file));
    }
    for (const fs::path& path : json_files(data / "pcf")) {
        const PCF_SOURCE s = read_source_file(path.string());
        db.pcf[s.name] = pcf_facts(s);
    }
    for (const fs::path& path : json_files(data / "npcf"))
        db.npcf.push_back(parse_npcf(read_source_text(path.string()), path.stem().string(), path.string()));
    return db;
}

namespace {

// The internal-configuration check retargets a setup to the package name of
// its MARROWICK device and looks that name up as a device: it must find one
// that the look-up gives out (not an active-serial configuration device,
// which it may hold back). Resolved as the name grammar does: a part of that
// name gives its package name; a device of the name (ignoring case), else
// the device of the part whose name or package name it is.
void check_package_devices(const DEVICE_DB_SOURCE& db, const std::map<std::string, const DEVICE_SRC*>& devices) {
    std::map<std::string, const PART_SRC*> by_name;
    std::map<std::string, const PART_SRC*> by_package;
    for (const FAMILY_FILE_SRC& file : db.family_files) {
        for (const PART_SRC& p : file.parts) {
            by_name.emplace(upper(p.name), &p);
            by_package.emplace(upper(p.package_name.empty() ? devices.at(upper(p.device))->name : p.package_name), &p);
        }
    }
    auto package_of = [&](const std::string& name) {
        const auto it = by_name.find(upper(name));
        if (it == by_name.end()) return upper(name);
        const PART_SRC& p = *it->second;
        return p.package_name.empty() ? devices.at(upper(p.device))->name : p.package_name;
    };
    auto device_of = [&](const std::string& name) -> const DEVICE_SRC* {
        if (const auto it = devices.find(upper(package_of(name))); it != devices.end()) return it->second;
        const PART_SRC* part = nullptr;
        if (const auto it = by_name.find(upper(name)); it != by_name.end()) {
            part = it->second;
        } else if (const auto jt = by_package.find(upper(name)); jt != by_package.end()) {
            part = jt->second;
        }
        return part ? devices.at(upper(part->device)) : nullptr;
    };
    for (const FAMILY_FILE_SRC& file : db.family_files) {
        for (const DEVICE_SRC& d : file.devices) {
            if (d.user_family != FAMILY_MARROWICK) continue;
            const std::string package = package_of(d.name);
            const DEVICE_SRC* found = device_of(package);
            if (!found || found->family == FAMILY_ASC)
                throw SOURCE_ERROR(d.place + ": the package name \"" + package +
                                   "\" does not name a device the look-up gives out");
        }
    }
}

// What the frame builder would stop on when it is made for the device: a
// frame geometry that does not cover the image, phantom bits that do not fill
// the parallel frame (the families whose counts check them), and an option
// mask that is neither one bit nor 0xFF.
void check_frame_constants(const DEVICE_SRC& d, bool fbgen, const PCF_FACTS& facts) {
    const PGMIO_F2P_FAMILY_COUNTS* counts = pgmio_f2p_family_counts(d.user_family);
    if (!counts && !fbgen) return;
    const std::string pcf = "\"" + d.pcf + "\"";
    if (facts.bad_mask_option)
        throw SOURCE_ERROR(d.place + ": option " + std::to_string(*facts.bad_mask_option) + " of " + pcf +
                           " has the mask " + hex32(facts.bad_mask) + "; a frame field takes one bit or 0xFF");
    if (!counts || !facts.has_frame_geometry) return;
    if (uint64_t(facts.frame_bits) * facts.n_frames != facts.bit_count)
        throw SOURCE_ERROR(d.place + ": the frame constants of " + pcf + " give " + std::to_string(facts.n_frames) +
                           " frames of " + std::to_string(facts.frame_bits) + " bits, not the image's " +
                           std::to_string(facts.bit_count) + " bits");
    if (counts->check_phantom) {
        const uint64_t expected = uint64_t(facts.parallel_frame_size) * facts.cb_data_width + counts->edcrc_bits;
        if (facts.phantom_bits + facts.frame_bits != expected)
            throw SOURCE_ERROR(d.place + ": the parallel padding bits of " + pcf + " sum to " +
                               std::to_string(facts.phantom_bits) + "; the family needs P x W - F" +
                               (counts->edcrc_bits ? " + " + std::to_string(counts->edcrc_bits) : std::string()) +
                               " = " + std::to_string(int64_t(expected) - int64_t(facts.frame_bits)));
    }
}

// The conversion engine pads a device's compressed block to a multiple of
// cmp_end_padding_alignement bits and stops on a value below 1 in the
// families it compresses.
void check_cmp_padding(int32_t family, const std::string& devinfo, const std::string& place) {
    if (pgmio_f2p_cmp_rule(family) == PGMIO_F2P_CMP_RULE::UNSUPPORTED) return;
    const json given = json::parse(devinfo);
    const auto it = given.find("cmp_end_padding_alignement");
    if (it != given.end() && it->get<int64_t>() <= 0)
        throw SOURCE_ERROR(place + ": cmp_end_padding_alignement " + std::to_string(it->get<int64_t>()) +
                           " in family " + std::to_string(family) +
                           ", whose compressed blocks are padded to a multiple of it; give 1 or more");
}

// Key-programming fields of a die (its family's record with the die's over
// it): the AES key width follows the element's key geometry of the user
// family (0: no encryption support), the one fuse bit lies inside the fuse
// data, and the internal-flash key family writes 64- or 128-bit flash words.
void check_key_fields(int32_t family, const std::string& family_info, const std::string& die_info,
                      const std::string& place) {
    json merged = json::parse(family_info);
    merged.update(json::parse(die_info));
    auto u32 = [&merged](const char* name) -> int64_t {
        const auto it = merged.find(name);
        return it == merged.end() ? 0 : it->get<int64_t>();
    };
    const int64_t key_bits = u32("key_bit_count");
    if (key_bits != 0) {
        int64_t geometry = 128;
        for (int32_t wide : {7, 8, 9, 15, 19, 51, 55, 62, 65, 66, 67})
            if (family == wide) geometry = 256;
        if (key_bits != geometry)
            throw SOURCE_ERROR(place + ": key_bit_count " + std::to_string(key_bits) + " in family " +
                               std::to_string(family) + ", whose keys have " + std::to_string(geometry) + " bits");
    }
    const int64_t fuse_bits = u32("fuse_bit_count");
    const int64_t fuse_position = u32("fuse_bit_position");
    if ((fuse_bits != 0 || fuse_position != 0) && fuse_position >= fuse_bits)
        throw SOURCE_ERROR(place + ": fuse_bit_position " + std::to_string(fuse_position) +
                           " lies outside the " + std::to_string(fuse_bits) + " fuse bits");
    const auto key_family = merged.find("key_family");
    if (key_family != merged.end() && key_family->get<int64_t>() == 73) {
        const int64_t width = u32("flash_word_width");
        if (width != 64 && width != 128)
            throw SOURCE_ERROR(place + ": flash_word_width " + std::to_string(width) +
                               " in key family 73, which writes 64- or 128-bit flash words");
    }
}

// A device whose family folds option bits into the IV and whose device
// information lets it encrypt (AES support and a key width, its family's
// record with the die's over it) must have every option the IV option map
// reads, with the bit it reads: the conversion engine stops on an internal
// error otherwise.
void check_iv_options(const DEVICE_SRC& d, const std::string& family_info, const std::string& die_info,
                      const PCF_FACTS& facts) {
    if (!pgmio_f2p_iv_from_options(d.user_family)) return;
    json merged = json::parse(family_info);
    merged.update(json::parse(die_info));
    const auto aes = merged.find("aes_supported");
    const auto key_bits = merged.find("key_bit_count");
    if (aes == merged.end() || !aes->get<bool>() || key_bits == merged.end() || key_bits->get<int64_t>() == 0) return;
    for (const PGMIO_F2P_IV_OPTION_ROW& row : PGMIO_F2P_IV_OPTION_MAP) {
        const auto it = facts.option_bits.find(row.option);
        const uint32_t bits = it == facts.option_bits.end() ? 0 : it->second;
        if (row.option_bit >= bits)
            throw SOURCE_ERROR(d.place + ": \"" + d.pcf + "\" gives option " + std::to_string(row.option) + " " +
                               std::to_string(bits) + " bits; the IV of an AES device of user family " +
                               std::to_string(d.user_family) + " reads its bit " + std::to_string(row.option_bit));
    }
}

}  // namespace

namespace {

// The EEPROM CPLD classes the SVF writer programs: class 1 (the 7k
// routines) for the part types its mask adjustments know (the device scan
// refuses the others), class 8 (the 7kae routines). The scan gives a
// position the address register's length, or for the 7k part types
// 696 and 697 the word-line select register's; every register a routine
// writes must fit in it, and the register shapes the routines place bits by
// must hold, so that no shipped record stops the writer on an internal
// error.
void check_eeprom_cpld_geometry(const DEVICE_SRC& d, const PCF_FACTS& facts) {
    if (!facts.device_constants || !facts.device_constants->programmable) return;
    const DEVICE_CONSTANTS_SRC& c = *facts.device_constants;
    const bool class_1 = (c.mode & 1u) != 0 && (d.family == 43 || d.family == 46) &&
                         (d.die == 685 || (d.die >= 696 && d.die <= 701));
    const bool class_8 = (c.mode & 8u) != 0 && (d.family == 42 || d.family == 44 || d.family == 45);
    if (!class_1 && !class_8) return;
    const auto bits = [&](const char* key) {
        for (size_t i = 0; i < REGISTER_BIT_KEYS.size(); ++i)
            if (std::string(REGISTER_BIT_KEYS[i]) == key) return int64_t{c.register_bits[i]};
        return int64_t{0};
    };
    const int64_t gia = bits("n_gia_bits"), adsr = bits("n_adsr_bits"), mcsc = bits("n_mcsc_bits"),
                  wlsr = bits("n_wlsr_bits");
    const int64_t labs = c.n_labs_in_device, half = labs / 2;
    const auto fail = [&](const std::string& problem) {
        throw SOURCE_ERROR(d.place + ": " + d.name + " (" + d.pcf + "): " + problem);
    };
    // A class-8 record without LABs (only GIA words) is not judged: its
    // silicon-id placement has no LAB bit to go to.
    if (class_8 && labs == 0) return;
    if (labs < 2 || labs % 2 != 0) fail("n_labs_in_device " + std::to_string(labs) + " is not an even count of 2 or more");
    int64_t scan = adsr;
    if (class_1) {
        if (adsr != 80 * half) fail("n_adsr_bits " + std::to_string(adsr) + " is not 80 x " + std::to_string(half));
        if (mcsc != 16 * half) fail("n_mcsc_bits " + std::to_string(mcsc) + " is not 16 x " + std::to_string(half));
        if (wlsr < 108) fail("n_wlsr_bits " + std::to_string(wlsr) + " is below 108");
        if ((d.die == 685 || d.die == 701) && half != 8)
            fail("part type " + std::to_string(d.die) + " places LABs in 8 slots per half, not " + std::to_string(half));
        // The read's walking preloads are 800 bits long.
        if (adsr > 800) fail("n_adsr_bits " + std::to_string(adsr) + " is longer than the 800-bit preload patterns");
        if (!(d.die == 685 || d.die >= 698)) scan = wlsr;
    } else {
        if (mcsc != gia + 80 * labs)
            fail("n_mcsc_bits " + std::to_string(mcsc) + " is not n_gia_bits + 80 x " + std::to_string(labs));
        if (adsr < mcsc) fail("n_adsr_bits " + std::to_string(adsr) + " is below n_mcsc_bits " + std::to_string(mcsc));
        // A word line is selected by its bit in the word-line register.
        if (int64_t{facts.n_word_lines} > wlsr)
            fail(std::to_string(facts.n_word_lines) + " word lines do not fit n_wlsr_bits " + std::to_string(wlsr));
        if (gia > 0 && (!c.gia_mask_list || c.gia_mask_list->empty() ||
                        int64_t{c.gia_mask_list->back().index} < gia))
            fail("the GIA mask list does not reach GIA bit " + std::to_string(gia - 1));
    }
    for (const char* key : {"n_wlsr_bits", "n_adsr_bits", "n_mcsc_bits", "n_gia_bits"})
        if (bits(key) > scan)
            fail(std::string(key) + " " + std::to_string(bits(key)) + " is longer than the device's scan length " +
                 std::to_string(scan));
}

// A record whose JTAG writers program its array through its JEDEC map
// (facts.mapped_record: programmable, of any column class, the EEPROM
// CPLDs' 1, 2 and 8 and the configuration devices' 16 and 32, with JEDEC
// entries) must load every image bit a compiled design can set
// into a data bit of that array, for the device's part type: a bit the map
// leaves out is missing from every .jam, .jbc, .svf and .isc file of the
// device, which then programs the same array for two designs that differ
// only there. The bits no compiled design sets lie in the frame layouts of
// the SRAM families (the redundancy row pairs and error-detection patch
// rows that the device sweep's clear_bits_no_design_sets clears); a column
// class has no frame layout, so every bit of its image counts. A record
// without JEDEC entries keeps no map, and the writers refuse a design of
// its device instead, whatever its column class
// (PGMIO_PCF_DATA::design_has_no_map).
void check_design_map(const DEVICE_SRC& d, const PCF_FACTS& facts) {
    if (!facts.mapped_record) return;
    const auto fail = [&](const std::string& problem) {
        throw SOURCE_ERROR(d.place + ": " + d.name + " (" + d.pcf + "): " + problem);
    };
    const std::unique_ptr<PGMIO_PCF_FILE_INFO> record(build_record(*facts.mapped_record));
    PGMIO_JEDEC_MAP_MISSES misses;
    try {
        misses = pgmio_jedec_map_misses(*record, static_cast<uint32_t>(d.die), facts.bit_count);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        fail("its JEDEC map stops the library's array map: " + e.text);
    } catch (const std::out_of_range&) {
        fail("its JEDEC map addresses a word line beyond its array");
    }
    if (misses.count == 0) return;
    std::string bits;
    for (uint64_t bit : misses.first) bits += (bits.empty() ? "" : ", ") + std::to_string(bit);
    if (misses.count > misses.first.size()) bits += " and " + std::to_string(misses.count - misses.first.size()) + " more";
    fail("its JEDEC map (" + std::to_string(misses.jedec_bits) + " bits) loads " +
         std::to_string(facts.bit_count - misses.count) + " of the image's " + std::to_string(facts.bit_count) +
         " bits into its array; image bits " + bits +
         " reach no data bit, so its JTAG programming files would not carry them");
}

// A device of user family 48 or 69 reads its JTAG user code from the
// option-67 bits of its first record (PGMIO_BITFIELD::get_jtag_user_code),
// whose every read, a file's user code shown by -i and each JTAG file
// written, would stop on a list that is not 32 one-bit entries inside the
// image: such a record is refused here, by the library's own check.
void check_user_code_bits(const DEVICE_SRC& d, const PCF_FACTS& facts) {
    if ((d.user_family != 48 && d.user_family != 69) || !facts.first_record) return;
    const std::unique_ptr<PGMIO_PCF_FILE_INFO> record(build_record(*facts.first_record));
    if (record->get_options_list() == nullptr) return;
    try {
        PGMIO_BITFIELD::check_user_code_bits(record.get(), (facts.bit_count + 7) / 8);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        throw SOURCE_ERROR(d.place + ": " + d.name + " (" + d.pcf +
                           "): its user-code bits (option 67) stop the library's user-code read: " + e.text);
    }
}

}  // namespace

// The fault-injection databases against the devices: a device whose
// fault-injection flag is set needs its programming-control source to carry
// a "fault_injection" section naming it, and a section needs such a device.
// The database's image frames (or sectors, when the record sizes the image)
// lie inside the device's image; on a
// frame-header device of the frame generator, bitstream frames are its CRAM
// frames, EDCRC frame 0 comes from bitstream frame 0 (the frame whose header
// word sits behind the block-start words) and bitstream bits lie in the
// plain frame of 4 x 32 x E bits, which the contents translate into the
// frame's segments.
static void check_fault_injection(const DEVICE_DB_SOURCE& db, const std::map<std::string, const DEVICE_SRC*>& devices) {
    auto flag_of = [&](const DEVICE_SRC& d) {
        bool flag = false;
        const DIE_SRC* die = nullptr;
        for (const FAMILY_FILE_SRC& file : db.family_files)
            for (const DIE_SRC& x : file.dies)
                if (x.value == d.die) die = &x;
        if (!die) return false;
        std::vector<const std::string*> layers;
        for (const FAMILY_SRC& f : db.families)
            if (f.value == die->family) layers.push_back(&f.devinfo);
        layers.push_back(&die->devinfo);
        for (const std::string* layer : layers) {
            const auto given = nlohmann::json::parse(*layer);
            if (given.contains("support_fault_injection")) flag = given["support_fault_injection"].get<bool>();
        }
        return flag;
    };
    auto header_of = [&](const std::string& pcf) -> const NPCF_FRAME_HEADER_SRC* {
        for (const NPCF_SRC& n : db.npcf)
            for (const NPCF_BITGEN_DEVICE_SRC& e : n.bitgen_devices)
                if (e.has_header && e.pcf == lower(pcf)) return &e.header;
        return nullptr;
    };
    for (const FAMILY_FILE_SRC& file : db.family_files) {
        for (const DEVICE_SRC& d : file.devices) {
            const bool flag = flag_of(d);
            const auto facts = is_none(d.pcf) ? db.pcf.end() : db.pcf.find(lower(d.pcf));
            const FAULT_INJECTION_SRC* fi =
                facts != db.pcf.end() && facts->second.fault_injection ? &*facts->second.fault_injection : nullptr;
            const bool named = fi && fi->device == upper(d.name);
            if (flag && !named)
                throw SOURCE_ERROR(d.place + ": device " + d.name + " has support_fault_injection set, but \"" +
                                   d.pcf + "\" has no \"fault_injection\" section naming it");
            if (named && !flag)
                throw SOURCE_ERROR(d.place + ": device " + d.name + " has a fault-injection database in \"" + d.pcf +
                                   "\" but support_fault_injection is not set");
            if (!named) continue;
            const FIDQ_DATABASE& fid = fi->db;
            const uint64_t image_bits = facts->second.bit_count;
            const std::string where = d.place + ": device " + d.name + ": the fault-injection database ";
            if (fid.algo_type == 3) {
                uint64_t bits = 0;
                for (const FIDQ_SECTOR& s : fid.sectors)
                    for (const FIDQ_SECTOR_TYPE& t : fid.types)
                        if (t.record.index == s.type) bits += uint64_t{t.record.frame_size} * t.record.bit_size;
                // A record without a data field (an image the assembler
                // makes) has no size to hold the sectors to.
                if (image_bits != 0 && bits > image_bits)
                    throw SOURCE_ERROR(where + "has sectors of " + std::to_string(bits) + " bits; the image has " +
                                       std::to_string(image_bits));
                continue;
            }
            const NPCF_FID_TYPE1_DATA& s = fid.sizes;
            if (uint64_t{s.img_frame_size} * s.img_bit_size > image_bits)
                throw SOURCE_ERROR(where + "has " + std::to_string(s.img_frame_size) + " image frames of " +
                                   std::to_string(s.img_bit_size) + " bits; the image has " +
                                   std::to_string(image_bits));
            const NPCF_FRAME_HEADER_SRC* header = header_of(d.pcf);
            if (!header) continue;
            if (s.bs_frame_size != header->d.size())
                throw SOURCE_ERROR(where + "has " + std::to_string(s.bs_frame_size) +
                                   " bitstream frames; the generator makes " + std::to_string(header->d.size()) +
                                   " CRAM frames");
            const uint64_t plain_bits = uint64_t{128} * header->e;
            for (size_t k = 0; k < fid.edcrc_to_bs_bit.size(); ++k)
                if (fid.edcrc_to_bs_bit[k] != FIDQ_ASSISTANT::NONE && fid.edcrc_to_bs_bit[k] >= plain_bits)
                    throw SOURCE_ERROR(where + "maps EDCRC bit " + std::to_string(k) + " to bitstream bit " +
                                       std::to_string(fid.edcrc_to_bs_bit[k]) + ", beyond the plain frame of " +
                                       std::to_string(plain_bits) + " bits");
            const uint32_t img0 = fid.bs_to_img_frame.empty() ? FIDQ_ASSISTANT::NONE : fid.bs_to_img_frame[0];
            if (img0 == FIDQ_ASSISTANT::NONE || fid.img_to_edcrc_frame[img0] != 0)
                throw SOURCE_ERROR(where + "does not make EDCRC frame 0 of bitstream CRAM frame 0");
        }
    }
    for (const auto& [name, facts] : db.pcf) {
        if (!facts.fault_injection) continue;
        const auto it = devices.find(facts.fault_injection->device);
        if (it == devices.end() || lower(it->second->pcf) != name)
            throw SOURCE_ERROR("pcf/" + name + ".json: fault_injection: device " + facts.fault_injection->device +
                               " is no device of \"" + name + "\"");
    }
}

void check_device_db(const DEVICE_DB_SOURCE& db) {
    auto fail = [](const std::string& place, const std::string& problem) { throw SOURCE_ERROR(place + ": " + problem); };

    // Families.
    std::map<int32_t, const FAMILY_SRC*> families;
    std::set<std::string> family_names;
    for (const FAMILY_SRC& f : db.families) {
        if (f.value < 1 || f.value > MAX_FAMILY || FAMILY_NAMES[f.value][0] == '\0')
            fail(f.place, "family " + std::to_string(f.value) + " is not a named family (1 to 74, not 41 or 64)");
        if (!families.emplace(f.value, &f).second) fail(f.place, "family " + std::to_string(f.value) + " appears twice");
        if (const char* p = name_problem(f.name)) fail(f.place, "the name \"" + f.name + "\" " + p);
        if (!family_names.insert(upper(f.name)).second) fail(f.place, "the name \"" + f.name + "\" appears twice");
        check_cmp_padding(f.value, f.devinfo, f.place);
    }
    if (!families.count(FAMILY_GENERIC))
        fail("families.json", "no family 74 (GENERIC): its record is the one of every device made at run time");

    // Packages.
    std::map<int32_t, const PACKAGE_SRC*> packages;
    std::set<std::string> package_names;
    for (const PACKAGE_SRC& p : db.packages) {
        if (p.value < 1 || p.value > NO_PACKAGE) fail(p.place, "package " + std::to_string(p.value) + " is not 1 to 20");
        if (!packages.emplace(p.value, &p).second) fail(p.place, "package " + std::to_string(p.value) + " appears twice");
        if (const char* problem = name_problem(p.name)) fail(p.place, "the name \"" + p.name + "\" " + problem);
        if (!package_names.insert(upper(p.name)).second) fail(p.place, "the name \"" + p.name + "\" appears twice");
    }

    // Dies.
    std::map<int32_t, const DIE_SRC*> dies;
    std::set<int32_t> file_families;
    for (const FAMILY_FILE_SRC& file : db.family_files) {
        if (!families.count(file.family))
            fail(file.label + ": family", "family " + std::to_string(file.family) + " is not in families.json");
        if (!file_families.insert(file.family).second)
            fail(file.label + ": family", "a second file of family " + std::to_string(file.family));
        for (const DIE_SRC& d : file.dies) {
            if (d.value <= 0) fail(d.place, "die " + std::to_string(d.value) + " is not a die value (1 upward)");
            if (d.value == RUNTIME_DIE)
                fail(d.place, "die 1176 is the die of devices made at run time; the database may not hold it");
            if (!dies.emplace(d.value, &d).second) fail(d.place, "die " + std::to_string(d.value) + " is declared twice");
            if (const char* p = name_problem(d.name)) fail(d.place, "the name \"" + d.name + "\" " + p);
            if (const char* p = name_problem(d.debug_name)) fail(d.place, "the debug name \"" + d.debug_name + "\" " + p);
            check_cmp_padding(file.family, d.devinfo, d.place);
            if (const auto f = families.find(file.family); f != families.end())
                check_key_fields(file.family, f->second->devinfo, d.devinfo, d.place);
        }
    }

    // Devices.
    std::map<std::string, const DEVICE_SRC*> devices;
    for (const FAMILY_FILE_SRC& file : db.family_files) {
        for (const DEVICE_SRC& d : file.devices) {
            const std::string& at = d.place;
            if (const char* p = name_problem(d.name)) fail(at, "the name \"" + d.name + "\" " + p);
            if (!devices.emplace(upper(d.name), &d).second)
                fail(at, "the device name \"" + d.name + "\" appears twice (names are compared ignoring case)");
            if (is_runtime_name(d.name) && d.family != FAMILY_DUMMY)
                fail(at, "\"" + d.name + "\" is a name the library gives devices at run time");
            if (!dies.count(d.die))
                fail(at, "die " + std::to_string(d.die) + " has no device-information record (declare it under \"dies\")");
            if (!families.count(d.user_family))
                fail(at, "user family " + std::to_string(d.user_family) + " is not in families.json");
            if (!packages.count(d.package)) fail(at, "package " + std::to_string(d.package) + " is not in packages.json");
            if (const char* p = name_problem(d.pcf)) fail(at, "the programming-control name \"" + d.pcf + "\" " + p);
            if (d.pcf.find(':') != std::string::npos)
                fail(at, "the programming-control name \"" + d.pcf + "\" holds ':', which separates the family's name");
            if (!is_none(d.pcf) && !db.pcf.count(lower(d.pcf)))
                fail(at, "the programming-control name \"" + d.pcf + "\" has no source data/devicedb/pcf/" + lower(d.pcf) + ".json");
            if (d.ir_length == 0 || d.ir_length > 32)
                fail(at, "IR length " + std::to_string(d.ir_length) + " is not 1 to 32");
            for (size_t i = 0; i < d.idcodes.size(); ++i)
                if ((d.idcodes[i].code & 1u) == 0)
                    fail(at + ".idcodes[" + std::to_string(i) + "]",
                         "id code " + hex32(d.idcodes[i].code) + " has bit 0 clear (every JTAG id code has it set)");
            if (!valid_capture(d.ir_capture))
                fail(at, "IR capture \"" + d.ir_capture + "\" is not <hex>/<hex> (1 to 8 digits each)");
            for (int32_t t : d.part_traits)
                if (!in_list(CACHED_PART_TRAITS, t))
                    fail(at, "part trait " + std::to_string(t) + " is not cached in the parts list (only " +
                                 trait_list_text(CACHED_PART_TRAITS, std::size(CACHED_PART_TRAITS)) + ")");
            for (int32_t t : d.device_traits)
                if (!in_list(CACHED_DEVICE_TRAITS, t))
                    fail(at, "device trait " + std::to_string(t) + " is not cached in the parts list (only " +
                                 trait_list_text(CACHED_DEVICE_TRAITS, std::size(CACHED_DEVICE_TRAITS)) + ")");
            if (d.family == FAMILY_WENDRALV &&
                std::find_if(std::begin(WENDRALV_PCF_NAMES), std::end(WENDRALV_PCF_NAMES),
                             [&](const char* n) { return d.pcf == n; }) == std::end(WENDRALV_PCF_NAMES))
                fail(at, "a WENDRALV device's programming-control name is one of wendralv_gx25f, wendralv_gt75f, "
                         "wendralv_e50f, wendralv_sx50f, wendralv_d5_gt150f, wendralv_gt300f, wendralv_sx120f, "
                         "wendralv_synprwdv; not \"" +
                             d.pcf + "\"");
            const auto facts = is_none(d.pcf) ? db.pcf.end() : db.pcf.find(lower(d.pcf));
            // The sensitivity definition was built for its section's family.
            if (facts != db.pcf.end() && facts->second.sensitivity_family != 0 &&
                facts->second.sensitivity_family != d.family)
                fail(at, "the \"sensitivity\" section of \"" + d.pcf + "\" is built for family " +
                             std::to_string(facts->second.sensitivity_family) + ", not the device's " +
                             std::to_string(d.family));
            if (d.family == FAMILY_ASC && (facts == db.pcf.end() || !facts->second.has_asc_info))
                fail(at, "an active-serial configuration device needs a programming-control record with \"asc_info\"");
            // The loaders address each die of a serial flash on its own and
            // know flashes of one, two or four dies only.
            if (d.family == FAMILY_ASC && facts != db.pcf.end() && facts->second.has_asc_info &&
                facts->second.asc_die_count != 1 && facts->second.asc_die_count != 2 && facts->second.asc_die_count != 4)
                fail(at, "a serial flash's die count (low four bits of \"asc_info\") is 1, 2 or 4, not " +
                             std::to_string(facts->second.asc_die_count) + " in \"" + d.pcf + "\"");
            // The loaders walk a serial flash in whole pages of 16-bit words: a
            // size that leaves a part page or a part word has no walk. A
            // record without a data field (size 0) is refused when written.
            if (d.family == FAMILY_ASC && facts != db.pcf.end() && facts->second.has_asc_info &&
                facts->second.bit_count != 0) {
                const uint64_t bits = facts->second.bit_count;
                const uint64_t page_bits = uint64_t{facts->second.asc_page_bytes} * 8;
                if (bits % 16 != 0 || page_bits == 0 || bits % page_bits != 0)
                    fail(at, "a serial flash of " + std::to_string(bits) + " bits is not a whole number of 16-bit "
                             "words and of " + std::to_string(facts->second.asc_page_bytes) + "-byte pages in \"" +
                             d.pcf + "\"");
            }
            if (facts != db.pcf.end() && facts->second.bypass_bits != 0 && facts->second.bypass_bits != d.ir_length)
                fail(at, "IR length " + std::to_string(d.ir_length) + " differs from the " +
                             std::to_string(facts->second.bypass_bits) + "-bit instruction codes of \"" + d.pcf + "\"");
            // The conversion setup's checks read these from the first record
            // and stop on an internal error when they do not hold.
            if (facts != db.pcf.end() && (facts->second.mode_masks & ACTIVE_PARALLEL_MODE_BIT) != 0 &&
                !in_list(ACTIVE_PARALLEL_FAMILIES, d.user_family))
                fail(at, "the active-parallel mode bit (8) of \"" + d.pcf + "\" on a device of user family " +
                             std::to_string(d.user_family) + " (only 14, 16 and 18 may have it)");
            if (d.family == FAMILY_KOVAR_CFI && facts != db.pcf.end() && facts->second.bit_count > MAX_CFI_BIT_COUNT)
                fail(at, "a CFI flash of " + std::to_string(facts->second.bit_count) + " bits; at most 0x400000000");
            // The internal-flash writers read the feature id and the key
            // words by the flash word width, which is 64 or 128 bits.
            if (d.family == FAMILY_MARROWICK && facts != db.pcf.end())
                for (uint32_t width : facts->second.flash_word_widths)
                    if (width != 64 && width != 128)
                        fail(at, "an internal-flash device's DONE_BITS block (its flash word) is 64 or 128 bits, not " +
                                     std::to_string(width) + " in \"" + d.pcf + "\"");
            if (d.family == FAMILY_GALLOCH && (facts == db.pcf.end() || !facts->second.has_galloch_constants))
                fail(at, "an enhanced configuration device needs a programming-control record with \"galloch_constants\"");
            if (facts != db.pcf.end()) check_frame_constants(d, families.at(d.family)->fbgen, facts->second);
            if ((d.family == FAMILY_LCV1 || d.family == FAMILY_LCV2) && facts != db.pcf.end() &&
                !facts->second.lcv_svf_problem.empty())
                fail(at, "\"" + d.pcf + "\": " + facts->second.lcv_svf_problem);
            // The configuration-flash runs know the sector tables of dies
            // 1111 to 1113 only.
            if (d.family == FAMILY_GALLOCH && facts != db.pcf.end() && !facts->second.galloch_svf_problem.empty())
                fail(at, "\"" + d.pcf + "\": " + facts->second.galloch_svf_problem);
            if (d.family == FAMILY_GALLOCH && facts != db.pcf.end() && facts->second.galloch_svf_served &&
                (d.die < 1111 || d.die > 1113))
                fail(at, "a configuration-flash device of die " + std::to_string(d.die) + " with the SVF data of \"" +
                             d.pcf + "\": only dies 1111, 1112 and 1113 have sector tables");
            if (facts != db.pcf.end()) check_eeprom_cpld_geometry(d, facts->second);
            if (facts != db.pcf.end()) check_design_map(d, facts->second);
            if (facts != db.pcf.end()) check_user_code_bits(d, facts->second);
            if (facts != db.pcf.end() && dies.count(d.die) && families.count(dies.at(d.die)->family))
                check_iv_options(d, families.at(dies.at(d.die)->family)->devinfo, dies.at(d.die)->devinfo,
                                 facts->second);
        }
    }

    // The engineering samples of die 1116 are built with the frame constants
    // of the production device "lx3v85" (its CFF lanes end at bit 2995 of
    // twelve frames of P bytes on eight lines); without it the conversion
    // engine stops on them.
    for (const FAMILY_FILE_SRC& file : db.family_files)
        for (const DEVICE_SRC& d : file.devices) {
            if (d.die != ENGINEERING_SAMPLE_DIE) continue;
            const auto production = devices.find("LX3V85");
            if (production == devices.end())
                fail(d.place, "a die-1116 device is built with the production device \"lx3v85\", which is missing");
            const auto facts = db.pcf.find(lower(production->second->pcf));
            if (facts == db.pcf.end() || facts->second.cb_data_width != 8 ||
                uint64_t(facts->second.parallel_frame_size) * 12 < UTR1ES_CFF_LANE_END)
                fail(d.place, "the production device \"lx3v85\" of a die-1116 device needs a control-block width "
                              "of 8 and 12 x P of at least 2995 bits");
        }

    // Parts. Their enumerations run from 1 in table order and must stay below
    // DEV_PART_MAX, the bound callers test a part enumeration against.
    size_t n_parts = 0;
    for (const FAMILY_FILE_SRC& file : db.family_files) n_parts += file.parts.size();
    if (n_parts >= size_t(DEV_PART_MAX))
        fail("parts", std::to_string(n_parts) + " parts; the part enumerations stop below " +
                          std::to_string(int32_t(DEV_PART_MAX)));
    std::set<std::string> parts;
    for (const FAMILY_FILE_SRC& file : db.family_files) {
        for (const PART_SRC& p : file.parts) {
            if (const char* problem = name_problem(p.name)) fail(p.place, "the name \"" + p.name + "\" " + problem);
            if (!parts.insert(upper(p.name)).second)
                fail(p.place, "the part name \"" + p.name + "\" appears twice (names are compared ignoring case)");
            if (!devices.count(upper(p.device))) fail(p.place, "no device \"" + p.device + "\"");
            if (!p.package_name.empty())
                if (const char* problem = name_problem(p.package_name))
                    fail(p.place, "the package name \"" + p.package_name + "\" " + problem);
        }
    }
    check_package_devices(db, devices);

    check_fault_injection(db, devices);

    // The frame-generator control files' per-device data against the
    // devices' CRAM areas.
    std::map<std::string, uint64_t> cram_bits;
    for (const auto& [name, facts] : db.pcf) cram_bits[lower(name)] = facts.bit_count;
    for (const NPCF_SRC& n : db.npcf) check_npcf_devices(n, cram_bits);
}

void check_complete_family_set(const DEVICE_DB_SOURCE& db) {
    std::map<int32_t, const FAMILY_SRC*> families;
    for (const FAMILY_SRC& f : db.families) families[f.value] = &f;
    for (int32_t v = 1; v <= MAX_FAMILY; ++v) {
        if (FAMILY_NAMES[v][0] == '\0') continue;
        const auto it = families.find(v);
        if (it == families.end())
            throw SOURCE_ERROR("families.json: families: family " + std::to_string(v) + " (" + FAMILY_NAMES[v] + ") is missing");
        if (it->second->name != FAMILY_NAMES[v])
            throw SOURCE_ERROR(it->second->place + ": family " + std::to_string(v) + " is named \"" +
                               std::string(FAMILY_NAMES[v]) + "\", not \"" + it->second->name + "\"");
    }
}

namespace {

const FAMILY_SRC& family_of(const DEVICE_DB_SOURCE& db, int32_t value) {
    for (const FAMILY_SRC& f : db.families)
        if (f.value == value) return f;
    throw SOURCE_ERROR("family " + std::to_string(value) + " is not in families.json");
}

uint32_t pins_of(const DEVICE_DB_SOURCE& db, const DEVICE_SRC& d) {
    if (d.pins) return *d.pins;
    for (const PACKAGE_SRC& p : db.packages)
        if (p.value == d.package) return p.pins;
    return 0;
}

template <size_t N>
uint32_t trait_bits(const int32_t (&cached)[N], const std::vector<int32_t>& traits) {
    uint32_t bits = 0;
    for (size_t i = 0; i < N; ++i)
        if (std::find(traits.begin(), traits.end(), cached[i]) != traits.end()) bits |= 1u << i;
    return bits;
}

// The 80-bit extra information, byte 0 first: POF id (16), part traits (8),
// device traits (24), family traits (16), family variant (16), each field
// least significant byte first.
std::string extra_info(const DEVICE_SRC& d, const FAMILY_SRC& family) {
    const uint32_t part = trait_bits(CACHED_PART_TRAITS, d.part_traits);
    const uint32_t device = trait_bits(CACHED_DEVICE_TRAITS, d.device_traits);
    const uint32_t fam = trait_bits(CACHED_FAMILY_TRAITS, family.traits);
    const uint8_t bytes[10] = {
        uint8_t(d.pof_id),          uint8_t(d.pof_id >> 8),  uint8_t(part),
        uint8_t(device),            uint8_t(device >> 8),    uint8_t(device >> 16),
        uint8_t(fam),               uint8_t(fam >> 8),       uint8_t(d.family_variant),
        uint8_t(d.family_variant >> 8),
    };
    std::string out = "0x";
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// The full record of a family or die: defaults, then each given object.
nlohmann::ordered_json full_record(const std::vector<const std::string*>& layers) {
    ZODAVO_DEVICE_INFO info;
    for (const std::string* layer : layers) {
        const json given = json::parse(*layer);
#define VELLUM_DEVICEDB_APPLY_BOOL(name) info.name = given[#name].get<bool>();
#define VELLUM_DEVICEDB_APPLY_U8(name) info.name = given[#name].get<uint8_t>();
#define VELLUM_DEVICEDB_APPLY_I32(name) info.name = given[#name].get<int32_t>();
#define VELLUM_DEVICEDB_APPLY_U32(name) info.name = given[#name].get<uint32_t>();
#define VELLUM_DEVICEDB_APPLY_TEXT(name) info.name = given[#name].get<std::string>();
#define VELLUM_DEVICEDB_APPLY_FIELD(kind, name) \
    if (given.contains(#name)) { VELLUM_DEVICEDB_APPLY_##kind(name) }
        ZODAVO_DEVICE_INFO_FIELDS(VELLUM_DEVICEDB_APPLY_FIELD)
#undef VELLUM_DEVICEDB_APPLY_FIELD
#undef VELLUM_DEVICEDB_APPLY_TEXT
#undef VELLUM_DEVICEDB_APPLY_U32
#undef VELLUM_DEVICEDB_APPLY_I32
#undef VELLUM_DEVICEDB_APPLY_U8
#undef VELLUM_DEVICEDB_APPLY_BOOL
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
#define VELLUM_DEVICEDB_EMIT_FIELD(kind, name) out[#name] = info.name;
    ZODAVO_DEVICE_INFO_FIELDS(VELLUM_DEVICEDB_EMIT_FIELD)
#undef VELLUM_DEVICEDB_EMIT_FIELD
    return out;
}

}  // namespace

std::string parts_list_text(const DEVICE_DB_SOURCE& db) {
    std::string out;
    out += "# pgm_parts.txt: the devices of the device database, written by vellum_devicedb_build\n";
    out += "# from data/devicedb/ (docs/devicedb.md); do not edit. One device an entry:\n";
    out += "# name die family user_family package pins pcf[:family_pcf] microprocessor flags\n";
    out += "#   ir_length allow_none n_idcodes {idcode mask} jtag_server_flags ir_capture[/mask]\n";
    out += "#   n_swids {swid} extra_info\n";
    for (const FAMILY_FILE_SRC& file : db.family_files) {
        for (const DEVICE_SRC& d : file.devices) {
            const FAMILY_SRC& family = family_of(db, d.family);
            std::string line = d.name;
            line += " " + std::to_string(d.die) + " " + std::to_string(d.family) + " " + std::to_string(d.user_family);
            line += " " + std::to_string(d.package) + " " + std::to_string(pins_of(db, d));
            line += " " + d.pcf;
            if (family.fbgen) line += ":" + lower(family.name) + "_family";
            line += std::string(" ") + (d.microprocessor ? "1" : "0");
            line += " " + std::to_string((d.hidden ? 1 : 0) | (d.no_pof ? 2 : 0));
            line += " " + std::to_string(d.ir_length) + " " + (d.allow_none ? "1" : "0");
            line += " " + std::to_string(d.idcodes.size());
            for (const IDCODE_SRC& id : d.idcodes) line += " " + hex32(id.code) + " " + hex32(id.mask);
            line += " " + std::to_string(d.jtag_server_flags);
            line += " " + upper(d.ir_capture);
            line += " " + std::to_string(d.swids.size());
            for (uint32_t s : d.swids) line += " " + std::to_string(s);
            line += " " + extra_info(d, family);
            out += line + "\n";
        }
    }
    return out;
}

std::string tables_text(const DEVICE_DB_SOURCE& db) {
    using ojson = nlohmann::ordered_json;
    ojson top = ojson::object();
    top["description"] = "Compiled tables of the device database, written by vellum_devicedb_build from "
                         "data/devicedb/ (docs/devicedb.md); do not edit.";

    std::vector<const FAMILY_SRC*> families;
    for (const FAMILY_SRC& f : db.families) families.push_back(&f);
    std::sort(families.begin(), families.end(), [](const FAMILY_SRC* a, const FAMILY_SRC* b) { return a->value < b->value; });
    ojson fam = ojson::array();
    for (const FAMILY_SRC* f : families) {
        ojson row = ojson::object();
        row["value"] = f->value;
        row["name"] = f->name;
        row["flow"] = f->fbgen ? "fbgen" : "f2p";
        row["traits"] = f->traits;
        row["devinfo"] = full_record({&f->devinfo});
        fam.push_back(std::move(row));
    }
    top["families"] = std::move(fam);

    std::vector<const DIE_SRC*> dies;
    for (const FAMILY_FILE_SRC& file : db.family_files)
        for (const DIE_SRC& d : file.dies) dies.push_back(&d);
    std::sort(dies.begin(), dies.end(), [](const DIE_SRC* a, const DIE_SRC* b) { return a->value < b->value; });
    ojson die_rows = ojson::array();
    for (const DIE_SRC* d : dies) {
        ojson row = ojson::object();
        row["value"] = d->value;
        row["family"] = d->family;
        row["name"] = d->name;
        row["debug_name"] = d->debug_name;
        row["devinfo"] = full_record({&family_of(db, d->family).devinfo, &d->devinfo});
        die_rows.push_back(std::move(row));
    }
    top["dies"] = std::move(die_rows);

    std::vector<const PACKAGE_SRC*> packages;
    for (const PACKAGE_SRC& p : db.packages) packages.push_back(&p);
    std::sort(packages.begin(), packages.end(), [](const PACKAGE_SRC* a, const PACKAGE_SRC* b) { return a->value < b->value; });
    ojson pkg = ojson::array();
    for (const PACKAGE_SRC* p : packages) pkg.push_back(ojson{{"value", p->value}, {"name", p->name}, {"pins", p->pins}});
    top["packages"] = std::move(pkg);

    std::map<std::string, const DEVICE_SRC*> devices;
    for (const FAMILY_FILE_SRC& file : db.family_files)
        for (const DEVICE_SRC& d : file.devices) devices[upper(d.name)] = &d;
    ojson part_rows = ojson::array();
    int32_t value = 0;
    for (const FAMILY_FILE_SRC& file : db.family_files) {
        for (const PART_SRC& p : file.parts) {
            const DEVICE_SRC& d = *devices.at(upper(p.device));
            ojson row = ojson::object();
            row["value"] = ++value;
            row["name"] = p.name;
            row["device"] = d.name;
            row["package_name"] = p.package_name.empty() ? d.name : p.package_name;
            row["speed_grade"] = p.speed_grade;
            row["family"] = d.user_family;
            row["die"] = d.die;
            row["package"] = d.package;
            row["pins"] = pins_of(db, d);
            row["traits"] = p.traits;
            if (p.opn_enum) row["opn_enum"] = *p.opn_enum;
            if (p.opn_hash) row["opn_hash"] = *p.opn_hash;
            if (p.subdevice_id_code != 0) row["subdevice_id_code"] = p.subdevice_id_code;
            if (p.subdevice_id_mask != 0) row["subdevice_id_mask"] = p.subdevice_id_mask;
            part_rows.push_back(std::move(row));
        }
    }
    top["parts"] = std::move(part_rows);
    if (!db.npcf.empty()) top["npcf"] = npcf_rows(db.npcf);
    return top.dump(1) + "\n";
}

void write_through_temp(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (!fs::is_directory(path.parent_path()))
        throw BUILD_ERROR(path.parent_path().string() + ": cannot create the folder: " + ec.message());
    FIO_TEMP_OUTPUT temp(path.string(), FIO_TEMP_OUTPUT::NEW_FILE_MODE);
    if (temp.temp_path().empty())
        throw BUILD_ERROR(path.string() + ": cannot create: " + std::strerror(temp.error()));
    // Written through the descriptor of the exclusive creation: the
    // temporary name itself may hold something else by now.
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t done = ::write(temp.fd(), data, left);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) throw BUILD_ERROR(temp.temp_path() + ": cannot write: " + std::strerror(errno));
        data += done;
        left -= static_cast<size_t>(done);
    }
    if (!temp.commit()) throw BUILD_ERROR(path.string() + ": cannot move the new file into place");
}

void write_device_db(const DEVICE_DB_SOURCE& db, const std::string& root) {
    check_device_db(db);
    const std::string parts = parts_list_text(db);
    const std::string tables = tables_text(db);
    const fs::path base = fs::absolute(root).lexically_normal();
    write_through_temp(base / "programmer" / "pgm_parts.txt", parts);
    write_through_temp(base / "platform" / "devicedb.json", tables);
    // The compact form of the same table, which the run-time reader decodes
    // instead of parsing the JSON (devicedb_compact.h); it names the JSON it
    // was made from, so it is written after it.
    write_through_temp(base / "platform" / "devicedb.bin",
                       devicedb_compact_encode(devicedb_parse_tables(tables), tables));
}

void write_device_db_root(const DEVICE_DB_SOURCE& db, const std::vector<PCF_SOURCE>& pcf_sources,
                          const std::string& root) {
    write_device_db(db, root);
    for (const PCF_SOURCE& s : pcf_sources) build_source(s, root);
}

int run_tables_builder(const std::string& data_folder, const std::string& db_folder, std::ostream& err) {
    constexpr const char* COMMAND = "vellum_devicedb_build";
    const fs::path base = fs::absolute(db_folder).lexically_normal();
    try {
        const DEVICE_DB_SOURCE db = read_device_db(data_folder);
        check_complete_family_set(db);
        write_device_db(db, db_folder);
    } catch (const std::exception& e) {
        // A refused set leaves neither output behind, so a stale table never
        // outlives the sources that replaced it.
        std::error_code ec;
        fs::remove(base / "programmer" / "pgm_parts.txt", ec);
        fs::remove(base / "platform" / "devicedb.json", ec);
        fs::remove(base / "platform" / "devicedb.bin", ec);
        err << COMMAND << ": error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace vellum_devicedb
