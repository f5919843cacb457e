// User flash parts PGM_USER_FLASH (pgm/h/pgmio_user_flash_export.h) over the
// per-user store of platform/regstore.
//
// Each operation opens the JTAG server's root key for what it does: reading
// and listing open it for reading (an absent store is empty and is not
// created), storing and removing open it for writing. Value paths are
// "subkey\name"; a path without a backslash names a value of the root key.
//
// Callers: other tools of the suite.
#include <cstdio>
#include <cstring>

#include "basekit/basekit.h"
#include "pgmio_user_flash_export.h"
#include "regstore/regstore.h"

namespace {

// Longest sub-key part of a value path, plus one.
constexpr size_t MAX_SUBKEY_CHARS = 64;
// Names and numbers must be shorter than these to be read back.
constexpr size_t NAME_LIMIT = 32;
// The longest text number_text produces, "-2147483648", has 11 characters, so stored numbers stay
// below this limit.
constexpr size_t NUMBER_LIMIT = 16;

// get_user_defined_flash compares exactly 9 characters, the length of this text; change both
// together.
const char* const PREFIX = "FlashPart";

// Closes a key when it goes out of scope.
struct KEY {
    REG_KEY* key = nullptr;
    ~KEY() { reg_close(key); }
};

// Packs the ids into one 32-bit number: manufacturer 0x01, device 0x7E and extended id 0x00230045
// give 0x017E2345. Of the extended id, bits 16 to 23 and 0 to 7 take part.
uint32_t part_key(unsigned manufacturer_id, unsigned device_id, unsigned extended_id) {
    return ((manufacturer_id & 0xFFu) << 24) | ((device_id & 0xFFu) << 16) | (((extended_id >> 16) & 0xFFu) << 8) |
           (extended_id & 0xFFu);
}

// %X writes no leading zeros, so key 0x017E2345 becomes "FlashPart-17E2345". Adding and removing
// both build the name here, which is how a removal finds what was added.
std::string subkey_name(unsigned manufacturer_id, unsigned device_id, unsigned extended_id) {
    char text[32];
    std::snprintf(text, sizeof text, "FlashPart-%X", part_key(manufacturer_id, device_id, extended_id));
    return text;
}

// Written as signed decimal: 0xFFFFFFFF becomes "-1", and load_flash_data casts the parsed number
// back to unsigned.
std::string number_text(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }

}  // namespace

void PGM_USER_FLASH::add_user_defined_flash(const FLASH_DEVICE* device) {
    // load_flash_data rejects names of 32 characters or more, so such a part is not stored at all.
    if (!device || device->name.size() >= NAME_LIMIT) return;
    const std::string key = subkey_name(device->manufacid, device->devid, device->extid) + "\\";
    const std::pair<const char*, std::string> values[] = {
        {"Name", device->name},
        {"Manufacid", number_text(device->manufacid)},
        {"Devid", number_text(device->devid)},
        {"Extid", number_text(device->extid)},
        {"Usekovar", device->usekovar ? "1" : "0"},
        {"Typwordptime", number_text(device->typwordptime)},
        {"Maxwordptime", number_text(device->maxwordptime)},
        {"Typbuffptime", number_text(device->typbuffptime)},
        {"Maxbuffptime", number_text(device->maxbuffptime)},
    };
    for (const auto& [name, text] : values) set_value((key + name).c_str(), text.c_str());
}

// Appends to the list without clearing it; sub-keys that fail to load are left out.
void PGM_USER_FLASH::get_user_defined_flash(std::vector<FLASH_DEVICE>* list) {
    if (!list) return;
    uint32_t index = 0;
    std::string name;
    while (enumerate(&index, &name)) {
        // enumerate has already advanced the index, so skipping a sub-key cannot repeat it.
        if (name.compare(0, 9, PREFIX) != 0 || name.size() >= MAX_SUBKEY_CHARS) continue;
        FLASH_DEVICE device;
        if (load_flash_data(&device, name.c_str())) list->push_back(device);
    }
}

// On false the device may be partly filled, since fields are assigned as they are read; use it
// only after true.
bool PGM_USER_FLASH::load_flash_data(FLASH_DEVICE* device, const char* subkey) {
    if (!device || !subkey) return false;
    const std::string key = std::string(subkey) + "\\";
    const char* name = get_registry_value(key + "Name");
    if (!name || std::strlen(name) >= NAME_LIMIT) return false;
    device->name = name;

    // Usekovar goes through this integer because the table holds uint32_t pointers.
    uint32_t flag = 0;
    const std::pair<const char*, uint32_t*> numbers[] = {
        {"Manufacid", &device->manufacid},       {"Devid", &device->devid},
        {"Extid", &device->extid},               {"Usekovar", &flag},
        {"Typwordptime", &device->typwordptime}, {"Maxwordptime", &device->maxwordptime},
        {"Typbuffptime", &device->typbuffptime}, {"Maxbuffptime", &device->maxbuffptime},
    };
    for (const auto& [value_name, field] : numbers) {
        const char* text = get_registry_value(key + value_name);
        if (!text || std::strlen(text) >= NUMBER_LIMIT) return false;
        *field = static_cast<uint32_t>(gen_local_atoi(text));
        // Only the low byte decides: 1 gives true, 256 gives false.
        if (field == &flag) device->usekovar = (flag & 0xFFu) != 0;
    }
    return true;
}

bool PGM_USER_FLASH::remove_user_defined_flash(unsigned int manufacturer_id, unsigned int device_id,
                                               unsigned int extended_id) {
    return delete_key(subkey_name(manufacturer_id, device_id, extended_id).c_str());
}

// Reads the store on every call; the cache only keeps the text alive behind the returned pointer.
// That pointer holds until the same path is read or set again, or its entry is erased, so copy the
// text if it must last longer.
const char* PGM_USER_FLASH::get_registry_value(const std::string& path) {
    KEY root;
    if (reg_open_root(REG_JTAG_SERVER_ROOT, false, &root.key) != REG_OK) return nullptr;
    // Declared after root, so it is destroyed first and the sub-key closes before its parent.
    KEY sub;
    REG_KEY* holder = root.key;
    std::string value_name = path;
    // Splits at the last backslash: "FlashPart-17E2345\Name" gives the sub-key "FlashPart-17E2345"
    // and the value "Name".
    const size_t slash = path.rfind('\\');
    if (slash != std::string::npos) {
        if (reg_open_subkey(root.key, path.substr(0, slash), false, &sub.key) != REG_OK) return nullptr;
        holder = sub.key;
        value_name = path.substr(slash + 1);
    }
    uint32_t type = 0;
    std::string text;
    if (reg_query_value(holder, value_name, &type, &text) != REG_OK || type != REG_SZ) return nullptr;
    std::string& cached = m_cache[path];
    cached = text;
    return cached.c_str();
}

bool PGM_USER_FLASH::get_value(const std::string& path, char* buffer, std::size_t size) {
    const char* text = get_registry_value(path);
    if (!text || !buffer) return false;
    return gen_strcpy(buffer, size, text);
}

// A null text deletes the value; an empty text is stored as a value.
bool PGM_USER_FLASH::set_value(const char* path, const char* text) {
    if (!path) return false;
    const std::string full(path);
    const size_t slash = full.rfind('\\');
    // The backslash's index equals the sub-key's length: 63 characters pass, 64 fail, matching
    // what get_user_defined_flash lists.
    if (slash != std::string::npos && slash >= MAX_SUBKEY_CHARS) return false;
    KEY root;
    if (reg_open_root(REG_JTAG_SERVER_ROOT, true, &root.key) != REG_OK) return false;
    KEY sub;
    REG_KEY* holder = root.key;
    std::string value_name = full;
    if (slash != std::string::npos) {
        if (reg_open_subkey(root.key, full.substr(0, slash), true, &sub.key) != REG_OK) return false;
        holder = sub.key;
        value_name = full.substr(slash + 1);
    }
    if (!text) {
        // A deleted value leaves no text behind in the cache.
        m_cache.erase(full);
        return reg_delete_value(holder, value_name) == REG_OK;
    }
    if (reg_set_value(holder, value_name, text) != REG_OK) return false;
    // Cached only once the store has accepted the text, so a failed write leaves the earlier
    // entry.
    m_cache[full] = text;
    return true;
}

bool PGM_USER_FLASH::delete_key(const char* name) {
    if (!name) return false;
    KEY root;
    if (reg_open_root(REG_JTAG_SERVER_ROOT, true, &root.key) != REG_OK) return false;
    // If the store refuses, the cache stays untouched.
    if (reg_delete_subkey(root.key, name) != REG_OK) return false;
    // Drop the sub-key's entry and the values cached below it.
    const std::string prefix = std::string(name) + "\\";
    m_cache.erase(name);
    // Entries sharing the prefix are adjacent in key order, so the walk ends at the first
    // mismatch. The prefix's trailing backslash keeps removal of "FlashPart-1" from dropping
    // values of "FlashPart-12".
    for (auto it = m_cache.lower_bound(prefix); it != m_cache.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = m_cache.erase(it);
    return true;
}

// Start with index 0 and pass the same variable again; it advances only on success. False means
// either the end of the list or a failed open.
bool PGM_USER_FLASH::enumerate(uint32_t* index, std::string* name) {
    if (!index || !name) return false;
    KEY root;
    if (reg_open_root(REG_JTAG_SERVER_ROOT, false, &root.key) != REG_OK) return false;
    if (reg_enum_subkey(root.key, *index, name) != REG_OK) return false;
    ++*index;
    return true;
}
