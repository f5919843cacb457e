// PGMIO_JAM's dummy JTAG-bit chain: placeholder devices that the developer
// setting "PGM_JTAG_CHAIN_EXTRA_BIT_INFO" adds next to chosen devices of a
// chain while a JTAG file is written, and takes out again afterwards.
//
// Setting syntax: entries separated by ";", each "Device@<n>" (1-based
// position in the chain before the insertion) followed by one or two of
// "Header=<k>" (k placeholders right after the device) and "Trailer=<k>"
// (k placeholders right before it), k at most 3. A malformed entry is skipped
// with a level-2 trace; the setting is a developer's text, not something
// that should stop the process.
//
// The insertion records every placeholder it makes, by address, in a
// process-wide registry keyed by the chain (the vector's address). The
// removal destroys exactly those placeholders and no other element, whatever
// the setting says by then: a setting changed or cleared in between cannot
// leave placeholders behind, and an element of the caller's that happens to
// be of the placeholder device is never destroyed.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

namespace {

constexpr const char* k_setting = "PGM_JTAG_CHAIN_EXTRA_BIT_INFO";
constexpr const char* k_placeholder = "PGM_DUMMY_PART";
constexpr uint32_t k_max_count = 3;

struct DUMMY_INFO {
    uint32_t index = 0;  // 0-based position before the insertion
    uint32_t trailer = 0;
    uint32_t header = 0;
};

// The placeholders inserted into each chain and not yet removed.
struct PLACEHOLDER_REGISTRY {
    std::mutex lock;
    std::map<const void*, std::vector<PGM_CHAIN_ELEMENT*>> by_chain;
};

PLACEHOLDER_REGISTRY& registry() {
    static PLACEHOLDER_REGISTRY instance;
    return instance;
}

std::vector<std::string> split(const std::string& text, const char* separator) {
    std::vector<std::string> pieces;
    std::string error;
    PROGSHARED::split_string(text, separator, true, false, UINT32_MAX, pieces, error, false);
    return pieces;
}

bool starts_with(const std::string& text, const char* prefix, size_t min_length) {
    return text.size() >= min_length && text.rfind(prefix, 0) == 0;
}

// A count after its keyword; above 3 counts as 0.
uint32_t count_after(const std::string& token, size_t keyword_length) {
    const uint32_t value = PROGSHARED::convert_string_to_dword(token.substr(keyword_length), false, nullptr,
                                                               nullptr, false);
    return value > k_max_count ? 0 : value;
}

void skip_entry(const std::string& entry, const char* why) {
    pgmio_trace(2, "Dummy JTAG bits: entry '%s' skipped: %s", entry, why);
}

// Parses one entry into *info; false when the entry is skipped.
bool parse_entry(const std::string& entry, size_t chain_size, const std::vector<DUMMY_INFO>& infos,
                 DUMMY_INFO* info) {
    const std::vector<std::string> tokens = split(entry, ":");
    if (tokens.size() < 2 || tokens.size() > 3 || !starts_with(tokens[0], "Device@", 8)) return false;
    const uint32_t device = PROGSHARED::convert_string_to_dword(tokens[0].substr(7), false, nullptr, nullptr, false);
    if (device < 1 || device > chain_size) return false;
    const uint32_t index = device - 1;
    if (std::any_of(infos.begin(), infos.end(), [&](const DUMMY_INFO& i) { return i.index == index; })) {
        skip_entry(entry, "a second entry for the same device");
        return false;
    }
    uint32_t header = 0;
    uint32_t trailer = 0;
    for (size_t t = tokens.size() - 1; t >= 1; --t) {
        const std::string& token = tokens[t];
        if (starts_with(token, "Header=", 8)) {
            if (header != 0) {
                skip_entry(entry, "two header counts");
                return false;
            }
            header = count_after(token, 7);
        } else if (starts_with(token, "Trailer=", 9)) {
            if (trailer != 0) {
                skip_entry(entry, "two trailer counts");
                return false;
            }
            trailer = count_after(token, 8);
        }
    }
    if (header == 0 && trailer == 0) return false;
    *info = DUMMY_INFO{index, trailer, header};
    return true;
}

PGM_CHAIN_ELEMENT* new_placeholder() {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_placeholder);
    if (device == nullptr) JAM_INTERNAL_ERROR("device != NULL");
    return new PGM_CHAIN_ELEMENT(device);
}

void renumber(std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) chain[i]->set_position(static_cast<int32_t>(i));
}

}  // namespace

void PGMIO_JAM::get_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain) {
    if (chain == nullptr) return;
    const std::string text = cfg_get_value(k_setting);
    if (text.empty()) return;

    std::vector<DUMMY_INFO> infos;
    for (const std::string& entry : split(text, ";")) {
        DUMMY_INFO info;
        if (parse_entry(entry, chain->size(), infos, &info)) infos.push_back(info);
    }
    if (infos.empty()) return;

    std::vector<PGM_CHAIN_ELEMENT*> inserted;
    std::vector<PGM_CHAIN_ELEMENT*> extended;
    auto add = [&](uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) {
            PGM_CHAIN_ELEMENT* placeholder = new_placeholder();
            inserted.push_back(placeholder);
            extended.push_back(placeholder);
        }
    };
    for (size_t p = 0; p < chain->size(); ++p) {
        for (const DUMMY_INFO& info : infos)
            if (info.index == p) add(info.trailer);
        extended.push_back((*chain)[p]);
        for (const DUMMY_INFO& info : infos)
            if (info.index == p) add(info.header);
    }
    chain->swap(extended);
    renumber(*chain);

    PLACEHOLDER_REGISTRY& reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    std::vector<PGM_CHAIN_ELEMENT*>& record = reg.by_chain[chain];
    record.insert(record.end(), inserted.begin(), inserted.end());
}

void PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain) {
    if (chain == nullptr) return;
    std::vector<PGM_CHAIN_ELEMENT*> inserted;
    {
        PLACEHOLDER_REGISTRY& reg = registry();
        std::lock_guard<std::mutex> guard(reg.lock);
        auto found = reg.by_chain.find(chain);
        if (found == reg.by_chain.end()) return;
        inserted.swap(found->second);
        reg.by_chain.erase(found);
    }
    const std::unordered_set<PGM_CHAIN_ELEMENT*> ours(inserted.begin(), inserted.end());
    std::vector<PGM_CHAIN_ELEMENT*> kept;
    kept.reserve(chain->size());
    for (PGM_CHAIN_ELEMENT* e : *chain) {
        if (ours.count(e) != 0)
            delete e;
        else
            kept.push_back(e);
    }
    chain->swap(kept);
    renumber(*chain);
}
