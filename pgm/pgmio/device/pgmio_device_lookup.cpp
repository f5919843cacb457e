// Device look-ups of the device index: by name (with the synthesised flash
// and cascade names of pgmio_device_names.h), by JTAG id code and by die;
// the placeholder devices of unknown id codes; the display names that a
// scanned chain's elements receive from their id codes; the admission rule of
// active-serial configuration devices.
//
// Names are served from the index's maps (pgm/pgmio/device/pgmio_device_index.h): the
// package-name form of a candidate is searched ignoring case, then its
// programming-name form exactly, each one hash probe; the grammar's two
// answers are cached per candidate for the life of the index. Id codes and
// dies come from the index's maps as well; every map keeps the first device
// of the list, so the results are those of a walk from the front.
//
// Callers: everything that turns a name, id code or die into a device (chain
// readers, chain elements, the device-file reader, writers), the user-device
// operations (pgmio_user_devices.cpp) and the chain element, which names its
// elements through get_display_names.
#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "basekit/basekit.h"
#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_index.h"
#include "pgmio_device_names.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

#define LOOKUP_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_device_export", __LINE__)

namespace {

// Die of the 4 GB CFI flash, offered only under "pgm_allow_cfi4g".
constexpr int32_t CFI_4GB_DIE = 677;

// Flags of an active-serial device's programming-control data.
constexpr uint32_t ASC_NEEDS_ALLOW_SETTING = 1u << 14;
constexpr uint32_t ASC_EXCLUDED_ON_REQUEST = 1u << 18;

// The dual CFI rule looks a shorter name up with the whole name look-up;
// names that nest the rule deeper than this are not real flash names and
// are searched as given, which keeps the recursion and its copies bounded.
constexpr int MAX_NESTED_LOOKUPS = 8;

// Grammar answers kept per index; a flood of distinct names (all of them
// unknown) starts the cache afresh instead of growing it without end.
constexpr size_t MAX_GRAMMAR_CACHE = 1u << 16;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void drop_front(std::string& text, size_t n) { text.erase(0, std::min(n, text.size())); }

void drop_back(std::string& text, size_t n) { text.resize(text.size() - std::min(n, text.size())); }

// The leading decimal integer as "%d" reads it (blanks, sign, digits); 0 when
// there is none. Saturates far below the 64-bit range, so the products below
// cannot overflow.
int64_t leading_int(const std::string& text) {
    constexpr int64_t LIMIT = int64_t(1) << 40;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(LIMIT, value * 10 + (text[i] - '0'));
    return negative ? -value : value;
}

// The suite's number conversion of a trimmed text (decimal, or hexadecimal
// after "0x"; 0 for anything else).
uint64_t dword_of(std::string text) {
    gen_remove_leading_and_trailing_white_spaces(text);
    return PROGSHARED::convert_string_to_dword(text, false, nullptr, nullptr, false);
}

std::string text_of(int64_t value) { return std::to_string(value); }

// The cascade count after the first '*': 1 to 3, or 0 when it is not one.
uint64_t cascade_count(const std::string& name, size_t star) {
    const uint64_t count = dword_of(name.substr(star + 1));
    return (count >= 1 && count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT) ? count : 0;
}

// The text between `begin` and the first '*' (empty when `begin` lies past it).
std::string up_to_star(const std::string& name, size_t begin, size_t star) {
    return begin <= star ? name.substr(begin, star - begin) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Name rules

PGMIO_DEVICE_NAME_FORM pgmio_synthesise_device_name(const std::string& name,
                                                    const std::function<bool(const std::string&)>& device_exists) {
    PGMIO_DEVICE_NAME_FORM form;
    const std::string n = pgmio_device_upper(name);
    std::string w = n;
    bool synthesised = false;
    bool cascaded = false;

    // Two CFI flashes of one size stand for the CFI flash of twice the size.
    if (n.size() > 5 && contains(n, "2*CFI_")) {
        drop_front(w, 2);
        if (device_exists && device_exists(w)) {
            synthesised = true;
            drop_front(w, 4);
            const bool gb = contains(w, "GB") || contains(w, "Gb");
            drop_back(w, 2);
            const int64_t size = leading_int(w);
            w = size == 512 ? "CFI_1GB" : "CFI_" + text_of(2 * size) + (gb ? "GB" : "MB");
        }
    }

    // A QSPI flash (or several) stands for the CFI flash of the total size.
    if (n.size() > 4 && contains(n, "QSPI_")) {
        synthesised = true;
        const bool gb = contains(n, "GB") || contains(n, "Gb");
        int64_t multiplier = 1;
        if (contains(n, "*8"))
            multiplier = 8;
        else if (contains(n, "*4"))
            multiplier = 4;
        else if (contains(n, "*2"))
            multiplier = 2;
        if (multiplier != 1) drop_back(w, 2);
        drop_back(w, 2);
        drop_front(w, 5);
        const int64_t total = multiplier * leading_int(w);
        if (gb) {
            w = "CFI_" + text_of(total) + "GB";
        } else if (total < 1024) {
            w = "CFI_" + text_of(total) + "MB";
        } else {
            int64_t g = total / 1024;
            if (g >= 4 && cfg_is_on("pgm_allow_qspi_4gb", false)) g = 2;
            w = "CFI_" + text_of(g) + "GB";
        }
    }

    // A NAND flash stands for the CFI flash of its size.
    if (contains(n, "NAND")) {
        synthesised = true;
        drop_front(w, 4);
        w = "CFI" + w;
        form.nand = true;
    }

    if (n == "LCVS256") {
        synthesised = true;
        w = "LCVQ256";
    }

    // Cascaded configuration flash: LCVQ<size>*<count>, LCVQL<size>*<count>.
    const size_t star = n.find('*');
    if (star != std::string::npos) {
        const size_t lcvq = n.find("LCVQ");
        if (lcvq != std::string::npos && lcvq < star) {
            const size_t lcvql = n.find("LCVQL");
            const bool long_prefix = lcvql != std::string::npos;
            const size_t prefix_end = long_prefix ? lcvql + 5 : lcvq + 4;
            const uint64_t size = dword_of(up_to_star(n, prefix_end, star));
            const uint64_t count = cascade_count(n, star);
            if (count == 0) {
                form.valid = false;
                return form;
            }
            w = std::string(long_prefix ? "LCVQL" : "LCVQ") + std::to_string(size * count);
            cascaded = true;
        }

        // Cascaded serial flash of other makers.
        for (const char* prefix : {"MT25Q", "MX66", "MX25", "S25FL"}) {
            const size_t at = n.find(prefix);
            if (at == std::string::npos || at >= star) continue;
            const bool mt25q = contains(n, "MT25Q");
            const std::string family = n.substr(at, mt25q ? 6 : 5);
            const std::string filler = mt25q ? "0" : "";
            std::string size_text = up_to_star(n, at + family.size(), star);
            gen_remove_leading_and_trailing_white_spaces(size_text);
            uint64_t size = 0;
            const size_t g = size_text.find('G');
            if (g != std::string::npos)
                size = g > 0 ? 1024 * dword_of(size_text.substr(g - 1, 1)) : 0;
            else
                size = dword_of(size_text);
            const uint64_t count = cascade_count(n, star);
            if (count == 0) {
                form.valid = false;
                return form;
            }
            const uint64_t total = size * count;
            w = total < 1024 ? family + std::to_string(total)
                             : family + filler + std::to_string(total / 1024) + "G";
            cascaded = true;
        }
    }

    form.candidate = (synthesised || cascaded) ? pgmio_device_upper(w) : n;
    return form;
}

std::string pgmio_device_name_number(const std::string& name) {
    const size_t last_digit = name.find_last_of("0123456789");
    if (last_digit == std::string::npos) return std::string();
    const size_t before = name.find_last_not_of("0123456789", last_digit);
    if (before == std::string::npos) return std::string();  // only digits: no number
    std::string digits = name.substr(before + 1, last_digit - before);
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

std::string pgmio_join_device_names(std::vector<std::string>& names, bool& sorted) {
    if (names.size() >= 3 && !sorted) {
        // Repeatedly taking the first name of the largest number is a stable
        // sort by number, largest first; numbers are compared as digit
        // strings, so no length of digits can overflow.
        std::vector<std::pair<std::string, std::string>> keyed;
        keyed.reserve(names.size());
        for (std::string& name : names) keyed.emplace_back(pgmio_device_name_number(name), std::move(name));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.first.empty() || b.first.empty()) return !a.first.empty() && b.first.empty();
            if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
            return a.first > b.first;
        });
        for (size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].second);
        sorted = true;
    }
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) joined += '/';
        joined += names[i];
    }
    return joined;
}

// ---------------------------------------------------------------------------
// Look-ups

namespace {

// The grammar's (package name, programming name) of an upper-cased candidate,
// from the index's cache.
const std::pair<std::string, std::string>& grammar_forms(ZOD_AVOICE_INDEX_STATE& st, const std::string& candidate) {
    auto it = st.grammar_cache.find(candidate);
    if (it != st.grammar_cache.end()) return it->second;
    if (st.grammar_cache.size() >= MAX_GRAMMAR_CACHE) st.grammar_cache.clear();
    return st.grammar_cache
        .emplace(candidate, std::make_pair(ZODAVO_DEVICE_GRAMMAR_MGR::get_package_name(candidate, false),
                                           ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(candidate, false, false)))
        .first->second;
}

// The programming-name form of a device name (the display names of chains).
std::string pgm_name_of(ZOD_AVOICE_INDEX_STATE& st, const std::string& name) {
    if (pgmio_device_upper(name) == name) return grammar_forms(st, name).second;
    return ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(name, false, false);
}

}  // namespace

namespace {

// Depth of the nested look-ups of the dual CFI rule on this thread.
thread_local int t_nested_lookups = 0;

struct NESTED_LOOKUP {
    NESTED_LOOKUP() { ++t_nested_lookups; }
    ~NESTED_LOOKUP() { --t_nested_lookups; }
    NESTED_LOOKUP(const NESTED_LOOKUP&) = delete;
    NESTED_LOOKUP& operator=(const NESTED_LOOKUP&) = delete;
};

}  // namespace

const ZOD_AVOICE* ZOD_AVOICE_INDEX::lookup_device(const std::string& name, bool* is_nand) {
    ZOD_AVOICE_INDEX_STATE& st = state();
    const PGMIO_DEVICE_NAME_FORM form = pgmio_synthesise_device_name(name, [](const std::string& shorter) {
        if (t_nested_lookups >= MAX_NESTED_LOOKUPS) return false;
        NESTED_LOOKUP nested;
        return lookup_device(shorter) != nullptr;
    });
    if (form.nand && is_nand) *is_nand = true;
    if (!form.valid) return nullptr;

    // Copies: the cache may be cleared by a later look-up.
    const std::pair<std::string, std::string> forms = grammar_forms(st, form.candidate);
    const ZOD_AVOICE* device = find_name_ignoring_case(forms.first);
    if (!device) device = find_name_exact(forms.second);
    if (!device) return nullptr;

    if (device->get_family_type() == DEV_FAMILY_ASC && !enable_asc_device(device, false, false)) return nullptr;
    if (device->get_die_type() == CFI_4GB_DIE && !cfg_is_on("pgm_allow_cfi4g", false)) return nullptr;
    return device;
}

const ZOD_AVOICE* ZOD_AVOICE_INDEX::lookup_device(int idcode) { return find_idcode(static_cast<uint32_t>(idcode)); }

const ZOD_AVOICE* ZOD_AVOICE_INDEX::lookup_device(DEV_DEVICE_ENUM die) { return find_die(die); }

bool ZOD_AVOICE_INDEX::enable_asc_device(const ZOD_AVOICE* device, bool need_package, bool ask_bit18) {
    state();
    if (!(device != nullptr && device->get_family_type() == DEV_FAMILY_ASC))
        LOOKUP_INTERNAL_ERROR("device != NULL && device->get_family_type() == DEV_FAMILY_ASC");
    PGM_PCF_CONTAINER* cache = device->get_pcf_info();
    if (!cache) LOOKUP_INTERNAL_ERROR("tree_list != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = cache->get_pcf_file_info(device->get_pcf());
    if (!records) LOOKUP_INTERNAL_ERROR("tree_list != NULL");
    if (records->empty()) throw std::out_of_range("invalid vector subscript");
    // A record without active-serial data restricts nothing.
    const PGMIO_ASC_INFO* asc = records->front() ? records->front()->get_asc_info() : nullptr;
    const uint32_t flags = asc ? asc->m_asc_info : 0;

    if ((flags & ASC_NEEDS_ALLOW_SETTING) && !cfg_is_on("PGM_ALLOW_" + device->get_name(), false)) return false;
    if (need_package && device->get_pkg_type() != ZOD_AVOICE_NO_PACKAGE) return false;
    if (ask_bit18) return (flags & ASC_EXCLUDED_ON_REQUEST) == 0;
    return true;
}

bool ZOD_AVOICE_INDEX::is_rdl_galloch_device(const std::string& name) {
    state();
    return PGM_NAME_INFO::IS_ANY_LCVE(name);
}

const ZOD_AVOICE* ZOD_AVOICE_INDEX::lookup_unknown_device(int idcode, bool& created, bool create) {
    created = false;
    char digits[GEN_ITOA_BUFFER_SIZE];
    const std::string name = "UNKNOWN_" + pgmio_device_upper(gen_itoa(idcode, digits, 16));
    const ZOD_AVOICE* device = lookup_device(name);
    if (!device && create) {
        created = true;
        add_user_device(name, new PGM_JTAG_INFO(0, false, 0, 0, 0));
        device = lookup_device(name);
    }
    return device;
}

// ---------------------------------------------------------------------------
// Display names of a scanned chain

std::vector<std::string> ZOD_AVOICE_INDEX::get_display_names(const uint32_t* idcodes, size_t count) {
    get_user_device_list();
    ZOD_AVOICE_INDEX_STATE& st = state();
    std::vector<std::string> result(idcodes ? count : 0);
    if (result.empty()) return result;

    // Name sets of the id codes asked for: the programming names of the
    // devices whose first id code it is, distinct, in list order.
    struct NAME_SET {
        std::vector<std::string> names;
        bool sorted = false;
    };
    std::unordered_map<uint32_t, NAME_SET> sets;
    for (size_t i = 0; i < count; ++i)
        if (idcodes[i] != 0) sets.emplace(idcodes[i], NAME_SET());
    if (sets.empty()) return result;

    for (const ZOD_AVOICE* device : st.devices) {
        const PGM_JTAG_INFO* identity = device->jtag_info();
        const uint32_t code = identity ? identity->idcode(0).value : 0;
        auto it = sets.find(code);
        if (it == sets.end()) continue;
        std::string name = pgm_name_of(st, device->get_name());
        std::vector<std::string>& names = it->second.names;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }

    std::unordered_map<uint32_t, std::string> joined;
    for (size_t i = 0; i < count; ++i) {
        const auto it = sets.find(idcodes[i]);
        if (it == sets.end() || it->second.names.empty()) continue;
        auto done = joined.find(idcodes[i]);
        if (done == joined.end())
            done = joined.emplace(idcodes[i], pgmio_join_device_names(it->second.names, it->second.sorted)).first;
        result[i] = done->second;
    }
    return result;
}

#undef LOOKUP_INTERNAL_ERROR
