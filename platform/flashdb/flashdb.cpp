// The generic flash database stand-in: the table loader and the queries of
// GFPDB_HELPER and GFPDB_MGR (see flashdb.h).
#include "flashdb/flashdb.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "basekit/basekit.h"
#include "basekit/json_table.h"
#include "heapkit/heapkit.h"

namespace {

using json = nlohmann::json;

// The process-wide state behind the queries: every lookup reaches it through table() and reads it
// under lock. loaded false means the next managers_locked() call rebuilds managers and problem; a
// reload or a change of test rows only clears the flag and the list, and the work waits for the
// next query.
struct TABLE {
    std::mutex lock;
    bool loaded = false;
    std::string problem;
    // When set, it replaces the file even if the vector is empty, which then gives an empty
    // database.
    std::optional<std::vector<GFPDB_FLASH_ROW>> test_rows;
    // Held by pointer because GFPDB_MGR cannot be copied, and so that a manager's address stays
    // the same while the list grows. Pointers handed to callers end when this list is cleared.
    std::vector<std::unique_ptr<GFPDB_MGR>> managers;  // ascending family
};

TABLE& table() {
    // Never destroyed, so a query made from another static object's destructor still finds it.
    static TABLE* t = new TABLE();  // lives for the process
    return *t;
}

bool same_name(const std::string& a, const std::string& b) {
    // The length test comes first and spares the two lower-case copies for most mismatches.
    return a.size() == b.size() && stl_tolower_copy(a) == stl_tolower_copy(b);
}

// Builds the managers from checked rows; on a bad row leaves none and
// returns the reason.
std::string build(const std::vector<GFPDB_FLASH_ROW>& rows, std::vector<std::unique_ptr<GFPDB_MGR>>& managers) {
    // Cleared before the checks, so each early return below leaves no managers.
    managers.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        const GFPDB_FLASH_ROW& row = rows[i];
        const std::string place = "flash " + std::to_string(i) + " (" + row.name + ")";
        if (row.name.empty()) return place + ": empty name";
        if (row.family != 10 && row.family != 40 && row.family != 56) return place + ": family must be 10, 40 or 56";
        if (row.byte_size == 0) return place + ": byte_size must be above 0";
        if (row.device_code < 0) return place + ": device_code must be a number from 0";
        if (row.dies < 1 || row.dies > 15) return place + ": dies must be a number from 1 to 15";
        // The serial layouts keep a dummy clock count in four bits.
        if (row.x1_dummy_clocks > 15 || row.x4_dummy_clocks > 15)
            return place + ": a dummy clock count must be a number from 0 to 15";
        // Compares with the earlier rows only, so the reason names the later of two equal names.
        // Names are unique across families too, which lets lookups stop at the first match.
        for (size_t j = 0; j < i; ++j)
            if (same_name(rows[j].name, row.name)) return place + ": duplicate name";
    }
    // The order of this list fixes the ascending order of managers. A family without rows gets no
    // manager.
    for (int32_t family : {10, 40, 56}) {
        auto manager = std::make_unique<GFPDB_MGR>(family);
        // All flashes are added before the manager is published; growing m_flashes later would
        // move them and break pointers from get_flash().
        for (const GFPDB_FLASH_ROW& row : rows)
            if (row.family == family) manager->m_flashes.emplace_back(row);
        if (!manager->m_flashes.empty()) managers.push_back(std::move(manager));
    }
    return std::string();
}

// An optional unsigned field: absent leaves `value`; a value past 32 bits
// becomes 0xFFFFFFFF, which the row checks refuse.
bool read_unsigned(const json& f, const char* key, uint32_t& value) {
    if (!f.contains(key)) return true;
    // A negative number or a fraction is not unsigned to the JSON library, so both are refused
    // here.
    if (!f[key].is_number_unsigned()) return false;
    const uint64_t v = f[key].get<uint64_t>();
    value = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    return true;
}

std::string parse_file(const std::string& path, std::vector<GFPDB_FLASH_ROW>& rows) {
    json list;
    const std::string problem = basekit_read_json_table(path, "flashes", list);
    if (!problem.empty()) return problem;
    for (const json& f : list) {
        // Each pass adds one row or returns, so rows.size() is the index of the entry being read,
        // counted from 0.
        const std::string place = path + ": flash " + std::to_string(rows.size());
        if (!f.is_object()) return place + ": not an object";
        GFPDB_FLASH_ROW row;
        if (!f.contains("name") || !f["name"].is_string()) return place + ": \"name\" must be text";
        row.name = f["name"].get<std::string>();
        if (!f.contains("family") || !f["family"].is_number_integer()) return place + ": \"family\" must be a number";
        const int64_t family = f["family"].get<int64_t>();
        // A value outside 32 bits becomes 0, which build() refuses as a family, instead of being
        // cut down to a number that might pass.
        row.family = family >= INT32_MIN && family <= INT32_MAX ? static_cast<int32_t>(family) : 0;
        if (!f.contains("byte_size") || !f["byte_size"].is_number_unsigned())
            return place + ": \"byte_size\" must be a number above 0";
        row.byte_size = f["byte_size"].get<uint64_t>();
        if (f.contains("schemes")) {
            if (!f["schemes"].is_array()) return place + ": \"schemes\" must be a list";
            for (const json& s : f["schemes"]) {
                // The type test must come first, since get() throws on a value that is not a
                // number.
                if (!s.is_number_integer() || s.get<int64_t>() < 0 || s.get<int64_t>() > 1000)
                    return place + ": a scheme must be a number from 0 to 1000";
                row.schemes.push_back(static_cast<int32_t>(s.get<int64_t>()));
            }
        }
        if (f.contains("in_device_index")) {
            if (!f["in_device_index"].is_boolean()) return place + ": \"in_device_index\" must be true or false";
            row.in_device_index = f["in_device_index"].get<bool>();
        }
        if (f.contains("device_code")) {
            if (!f["device_code"].is_number_integer()) return place + ": \"device_code\" must be a number";
            const int64_t code = f["device_code"].get<int64_t>();
            // Out of range becomes -1, which build() refuses; 0 stays valid and means no code.
            row.device_code = code >= 0 && code <= INT32_MAX ? static_cast<int32_t>(code) : -1;
        }
        if (!read_unsigned(f, "dies", row.dies)) return place + ": \"dies\" must be a number from 1 to 15";
        if (f.contains("vendor")) {
            if (!f["vendor"].is_string()) return place + ": \"vendor\" must be text";
            row.vendor = f["vendor"].get<std::string>();
        }
        // The second character of the key picks the field: '1' for x1_dummy_clocks, otherwise
        // x4_dummy_clocks.
        for (const char* key : {"x1_dummy_clocks", "x4_dummy_clocks"})
            if (!read_unsigned(f, key, key[1] == '1' ? row.x1_dummy_clocks : row.x4_dummy_clocks))
                return place + ": \"" + key + "\" must be a number from 0 to 15";
        rows.push_back(std::move(row));
    }
    return std::string();
}

// The managers in force, loading them on first use. Called with the lock held.
const std::vector<std::unique_ptr<GFPDB_MGR>>& managers_locked(TABLE& t) {
    if (!t.loaded) {
        // Set before the load, so a failed load is kept too: later queries see an empty database
        // and the same reason until the table is dropped.
        t.loaded = true;
        std::vector<GFPDB_FLASH_ROW> rows;
        t.problem = t.test_rows ? std::string()
                                : parse_file(gen_get_device_db_fullpath() + "/platform/flashdb.json", rows);
        // Test rows skip the parser but pass the same build() checks as rows from the file.
        if (t.problem.empty()) t.problem = build(t.test_rows ? *t.test_rows : rows, t.managers);
        if (!t.problem.empty()) t.managers.clear();
    }
    return t.managers;
}

// Both pointers are set or both are null.
struct FOUND {
    const GFPDB_MGR* manager = nullptr;
    const GFPDB_FLASH* flash = nullptr;
};

FOUND find(const std::string& name) {
    TABLE& t = table();
    // The lock is not recursive, so find() must not be called while it is held. It is released on
    // return, so the pointers found last only until the table is next dropped.
    std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& manager : managers_locked(t))
        if (const GFPDB_FLASH* flash = manager->get_flash(name)) return {manager.get(), flash};
    return {};
}

}  // namespace

// ---- flash ------------------------------------------------------------------

uint64_t GFPDB_FLASH::get_property(int32_t selector) const {
    // Loaded rows have at least 1 die, so 0 comes only from another selector.
    return selector == GFPDB_PROPERTY_DIE_COUNT ? m_row.dies : 0;
}

// ---- manager ----------------------------------------------------------------

const GFPDB_FLASH* GFPDB_MGR::get_flash(const std::string& name) const {
    for (const GFPDB_FLASH& flash : m_flashes)
        if (same_name(flash.get_name(), name)) return &flash;
    return nullptr;
}

bool GFPDB_MGR::claims_device(const std::string& name, bool) const {
    for (const GFPDB_FLASH& flash : m_flashes)
        if (same_name(flash.get_name(), name)) return flash.in_device_index();
    return false;
}

std::vector<int32_t> GFPDB_MGR::get_supported_schemes() const {
    std::vector<int32_t> schemes;
    for (const GFPDB_FLASH& flash : m_flashes)
        schemes.insert(schemes.end(), flash.schemes().begin(), flash.schemes().end());
    // unique() drops only adjacent repeats, so the sort must come first: {7, 13} and {7} join as
    // 7, 13, 7, sort to 7, 7, 13 and end as 7, 13. The scheme lookup in get_flash_manager() also
    // relies on this order for its binary search.
    std::sort(schemes.begin(), schemes.end());
    schemes.erase(std::unique(schemes.begin(), schemes.end()), schemes.end());
    return schemes;
}

int32_t GFPDB_MGR::get_device_code(const std::string& name) const {
    const GFPDB_FLASH* flash = get_flash(name);
    return flash ? flash->get_device_code() : 0;
}

// ---- helper -----------------------------------------------------------------

bool GFPDB_HELPER::is_gfpdb_flash(const std::string& name, bool, bool) { return find(name).flash != nullptr; }

// For a flash of family 10 with schemes {7, 13}, the values 10, 7 and 13 give true and 40 gives
// false.
bool GFPDB_HELPER::is_gfpdb_flash(const std::string& name, int32_t scheme_or_family, bool, bool) {
    const FOUND found = find(name);
    if (found.flash == nullptr) return false;
    if (found.manager->get_device_family() == scheme_or_family) return true;
    const std::vector<int32_t>& schemes = found.flash->schemes();
    return std::find(schemes.begin(), schemes.end(), scheme_or_family) != schemes.end();
}

const GFPDB_MGR* GFPDB_HELPER::get_flash_manager(const std::string& name, bool, bool) { return find(name).manager; }

// The text is compared exactly, while the step to the next flash ignores case. If A has vendor "B"
// and B has vendor "Micron", asking A for "Micron" fails on "B", moves to B and matches there.
// Each step takes the lock anew through find(), so the caller must not hold it.
bool GFPDB_HELPER::vendor_is(const GFPDB_FLASH& flash, const std::string& vendor) {
    // Starts with the flash's own name, so a flash that names itself as vendor ends the walk on
    // the first step.
    std::vector<std::string> seen{stl_tolower_copy(flash.get_name())};
    const GFPDB_FLASH* at = &flash;
    while (at->get_vendor() != vendor) {
        const GFPDB_FLASH* next = find(at->get_vendor()).flash;
        if (next == nullptr) return false;
        const std::string key = stl_tolower_copy(next->get_name());
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
        seen.push_back(key);
        at = next;
    }
    return true;
}

const GFPDB_MGR* GFPDB_HELPER::get_flash_manager(int32_t scheme_or_family, bool) {
    TABLE& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto& managers = managers_locked(t);
    // All families are tried before any scheme, so a number that is both goes to the family: 10
    // gives the family 10 manager even if a family 40 flash serves scheme 10. Only without family
    // 10 rows does the scheme decide.
    for (const auto& manager : managers)
        if (manager->get_device_family() == scheme_or_family) return manager.get();
    for (const auto& manager : managers) {
        const std::vector<int32_t> schemes = manager->get_supported_schemes();
        if (std::binary_search(schemes.begin(), schemes.end(), scheme_or_family)) return manager.get();
    }
    return nullptr;
}

// ---- table ------------------------------------------------------------------

std::string gfpdb_table_problem() {
    TABLE& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Loads the table if needed, so the reason belongs to the current table even when no query
    // came before.
    managers_locked(t);
    return t.problem;
}

// Leaves test_rows alone: while a test table is in force, the next load builds from its rows
// again, not from the file.
void gfpdb_table_reload() {
    TABLE& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.loaded = false;
    t.problem.clear();
    t.managers.clear();
}

// The rows are not checked here but on the next query, so a bad row shows up through
// gfpdb_table_problem(). The old problem text may stay, as the next load overwrites it.
GFPDB_TEST_TABLE::GFPDB_TEST_TABLE(std::vector<GFPDB_FLASH_ROW> rows) {
    TABLE& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.test_rows = std::move(rows);
    t.loaded = false;
    t.managers.clear();
}

GFPDB_TEST_TABLE::~GFPDB_TEST_TABLE() {
    TABLE& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Goes back to the file, not to rows set earlier, so two test tables must not overlap in life.
    t.test_rows.reset();
    t.loaded = false;
    t.managers.clear();
}
