// The serial flash loader's flash database stand-in: the table loader and
// ZODAVO_FLASH_MANAGER (see flash_manager.h).
#include "devinfo/flash_manager.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "basekit/basekit.h"
#include "basekit/json_table.h"

namespace {

using json = nlohmann::json;

// Loads the serial flash table on first use and shares it across the process under one lock.
// Reloading and installing or removing test rows only clear the loaded flag; the next manager
// construction or problem query then fills the entries from the test rows or, without them, from
// the JSON file. A failed load leaves no entries and a text saying why.
struct TABLE {
    std::mutex lock;
    bool loaded = false;
    std::string problem;
    std::optional<std::vector<ZODAVO_SFL_FLASH_ENTRY>> test_entries;
    std::vector<ZODAVO_SFL_FLASH_ENTRY> entries;
};

TABLE& table() {
    // Never deleted, so the lock and the rows stay usable even by code that runs during static
    // destruction.
    static TABLE* t = new TABLE();  // lives for the process
    return *t;
}

// An unsigned value of at most `max`; false when absent or outside.
bool read_value(const json& f, const char* key, uint64_t max, uint64_t& value) {
    // The key is checked first because indexing a const json object with an absent key is
    // undefined. Negative and fractional numbers fail the type test.
    if (!f.contains(key) || !f[key].is_number_unsigned()) return false;
    value = f[key].get<uint64_t>();
    return value <= max;
}

// A list of exactly `n` unsigned values of at most `max`.
template <class T, size_t N>
bool read_list(const json& f, const char* key, uint64_t max, std::array<T, N>& values) {
    if (!f.contains(key) || !f[key].is_array() || f[key].size() != N) return false;
    for (size_t i = 0; i < N; ++i) {
        const json& v = f[key][i];
        if (!v.is_number_unsigned() || v.get<uint64_t>() > max) return false;
        // The callers' limits fit the element types, so the cast loses nothing. On a later bad
        // element the earlier ones are already written.
        values[i] = static_cast<T>(v.get<uint64_t>());
    }
    return true;
}

// Returns an empty text on success, otherwise the first problem found. Rows before the bad one
// stay in entries, so the caller has to discard them.
std::string parse_file(const std::string& path, std::vector<ZODAVO_SFL_FLASH_ENTRY>& entries) {
    json list;
    const std::string problem = basekit_read_json_table(path, "flashes", list);
    if (!problem.empty()) return problem;
    for (const json& f : list) {
        // Each earlier object added one entry, so the size is the zero-based index of this one: a
        // fault in the third object is reported as flash 2. This relies on entries being empty at
        // the start.
        const std::string place = path + ": flash " + std::to_string(entries.size());
        if (!f.is_object()) return place + ": not an object";
        ZODAVO_SFL_FLASH_ENTRY e;
        if (!f.contains("name") || !f["name"].is_string()) return place + ": \"name\" must be text";
        e.name = f["name"].get<std::string>();
        if (!read_list(f, "id_bytes", 0xFF, e.id_bytes))
            return place + ": \"id_bytes\" must be 5 numbers from 0 to 255";
        if (!read_list(f, "byte_params", 0xFF, e.byte_params))
            return place + ": \"byte_params\" must be 4 numbers from 0 to 255";
        if (!read_list(f, "word_params", 0xFFFFFFFFu, e.word_params))
            return place + ": \"word_params\" must be 3 numbers from 0 to 4294967295";
        struct BYTE_FIELD {
            const char* key;
            uint8_t* target;
        };
        const BYTE_FIELD bytes[] = {{"mfc_id_index", &e.mfc_id_index},       {"mfc_id", &e.mfc_id},
                                    {"memory_type_index", &e.memory_type_index}, {"memory_type", &e.memory_type},
                                    {"memory_id_index", &e.memory_id_index}, {"memory_id", &e.memory_id},
                                    {"silicon_id", &e.silicon_id}};
        // The targets point into e, so they must all be filled before e is moved into the list.
        for (const BYTE_FIELD& b : bytes) {
            uint64_t v = 0;
            if (!read_value(f, b.key, 0xFF, v)) return place + ": \"" + b.key + "\" must be a number from 0 to 255";
            *b.target = static_cast<uint8_t>(v);
        }
        entries.push_back(std::move(e));
    }
    return std::string();
}

// The entries in force, loading them on first use. Called with the lock held.
const std::vector<ZODAVO_SFL_FLASH_ENTRY>& entries_locked(TABLE& t) {
    if (!t.loaded) {
        // Set before reading, so a failed file isn't read again on every use; the problem stays
        // until something clears the flag.
        t.loaded = true;
        t.entries.clear();
        if (t.test_entries) {
            t.problem.clear();
            t.entries = *t.test_entries;
        } else {
            t.problem = parse_file(gen_get_device_db_fullpath() + "/platform/sfl_flashes.json", t.entries);
            // All or nothing: one bad row empties the table.
            if (!t.problem.empty()) t.entries.clear();
        }
    }
    return t.entries;
}

}  // namespace

ZODAVO_FLASH_MANAGER::ZODAVO_FLASH_MANAGER(bool flag1, int kind, bool flag2, bool flag3)
    : m_flag1(flag1), m_kind(kind), m_flag2(flag2), m_flag3(flag3) {
    TABLE& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Done with the lock held, since another thread could otherwise reload and clear the shared
    // rows meanwhile.
    m_entries = entries_locked(t);
}

std::string zodavo_sfl_flash_table_problem() {
    TABLE& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Called for its loading only; without it the problem text could be unset or belong to an
    // earlier load.
    entries_locked(t);
    return t.problem;
}

void zodavo_sfl_flash_table_reload() {
    TABLE& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Test rows, if installed, survive this and are used again by the next load.
    t.loaded = false;
}

ZODAVO_SFL_FLASH_TEST_TABLE::ZODAVO_SFL_FLASH_TEST_TABLE(std::vector<ZODAVO_SFL_FLASH_ENTRY> entries) {
    TABLE& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.test_entries = std::move(entries);
    t.loaded = false;
}

ZODAVO_SFL_FLASH_TEST_TABLE::~ZODAVO_SFL_FLASH_TEST_TABLE() {
    TABLE& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.test_entries.reset();
    // Without this the test rows already placed in the entries would go on answering.
    t.loaded = false;
}
