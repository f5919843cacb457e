// flashdb: the generic flash programming database (stand-in): flash memories
// that a flash-loader or active-serial layout may target without being
// devices of the device index.
//
// Each row of the table names one flash: its name, the device family of its
// manager (10 active serial, 40 parallel flash, 56 SD/MMC), its size in
// bytes, the configuration schemes it serves, and whether the device index
// also holds a device of that name. One manager (GFPDB_MGR) answers for each
// family that has rows; it lives as long as the table and is never deleted by
// its callers.
//
// A row may also give the flash's device code (for the configuration-device
// record made from it), its die count, its vendor text (a maker's name, or
// the name of another flash whose vendor the flash shares) and the dummy
// clock cycles of its single-line and four-line reads.
//
// The table is <gen_get_device_db_fullpath()>/platform/flashdb.json,
//   {"flashes": [{"name": "SYNSPI64", "family": 10, "byte_size": 8388608,
//                 "schemes": [7, 13], "in_device_index": false,
//                 "device_code": 0, "dies": 1, "vendor": "Micron",
//                 "x1_dummy_clocks": 8, "x4_dummy_clocks": 10}, ...]}
// read on first use and kept (the device-database build copies it from
// data/devicedb/flashdb.json). A missing file is an empty database; a file
// that is not valid, or a row with another family, a size of 0, a duplicate
// name, a die count outside 1-15, a dummy clock count above 15 or a vendor
// that is not text, leaves the database empty and the reason in
// gfpdb_table_problem(). Names compare without regard to ASCII case. Tests
// replace the table in process (GFPDB_TEST_TABLE) or reload it after
// pointing VELLUM_DEVICEDB at a fixture folder.
//
// Callers: the secondary images (by name), the checksum of ASC images (by
// name and user family), the container reader (by name, then the manager's
// claim, family and size), the chain element's flash children, and the
// configuration-device choice of the flash layouts (by scheme or family).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct GFPDB_FLASH_ROW {
    std::string name;
    int32_t family = 0;       // 10, 40 or 56
    uint64_t byte_size = 0;   // > 0
    std::vector<int32_t> schemes;
    bool in_device_index = false;
    int32_t device_code = 0;       // >= 0; 0: none given
    uint32_t dies = 1;             // 1 to 15
    std::string vendor{};          // a maker, or the name of another flash
    uint32_t x1_dummy_clocks = 0;  // 0 to 15
    uint32_t x4_dummy_clocks = 0;  // 0 to 15
};

// Selector of GFPDB_FLASH::get_property: the flash's die count.
constexpr int32_t GFPDB_PROPERTY_DIE_COUNT = 4;

// One flash of the database.
class GFPDB_FLASH {
public:
    explicit GFPDB_FLASH(GFPDB_FLASH_ROW row) : m_row(std::move(row)) {}
    const std::string& get_name() const { return m_row.name; }
    // Size in bytes; 8 x size is the device bit count.
    uint64_t get_byte_size() const { return m_row.byte_size; }
    // The configuration schemes it serves.
    const std::vector<int32_t>& schemes() const { return m_row.schemes; }
    // Whether the device index also holds a device of this name.
    bool in_device_index() const { return m_row.in_device_index; }
    // Its device code, 0 for none.
    int32_t get_device_code() const { return m_row.device_code; }
    // Property `selector` of the flash: GFPDB_PROPERTY_DIE_COUNT gives the
    // die count; any other selector 0.
    uint64_t get_property(int32_t selector) const;
    // Its vendor text: a maker's name, or the name of another flash of the
    // database (GFPDB_HELPER::vendor_is follows it).
    const std::string& get_vendor() const { return m_row.vendor; }
    // Dummy clock cycles of single-line and four-line reads (0 to 15).
    uint32_t get_x1_dummy_clocks() const { return m_row.x1_dummy_clocks; }
    uint32_t get_x4_dummy_clocks() const { return m_row.x4_dummy_clocks; }

private:
    GFPDB_FLASH_ROW m_row;
};

// The manager of one family's flashes.
class GFPDB_MGR {
public:
    explicit GFPDB_MGR(int32_t family) : m_family(family) {}
    GFPDB_MGR(const GFPDB_MGR&) = delete;
    GFPDB_MGR& operator=(const GFPDB_MGR&) = delete;

    // The device family (DEV_FAMILY_ENUM value) of a record made for one of
    // this manager's flashes: 10, 40 or 56.
    int32_t get_device_family() const { return m_family; }
    // Whether the manager claims the name as a device the device index also
    // holds (then callers use the index's device); false for flashes known
    // only here and for names the manager does not hold. The flag is
    // accepted for the suite's signature and ignored.
    bool claims_device(const std::string& name, bool flag) const;
    // The flash of that name, or null.
    const GFPDB_FLASH* get_flash(const std::string& name) const;
    // The configuration schemes some flash of the manager serves, ascending.
    std::vector<int32_t> get_supported_schemes() const;
    // The device code of the flash of that name, 0 for none or a name the
    // manager does not hold.
    int32_t get_device_code(const std::string& name) const;

    // Filled by the table loader.
    std::vector<GFPDB_FLASH> m_flashes;

private:
    int32_t m_family;
};

class GFPDB_HELPER {
public:
    // Whether the database holds a flash of that name (the flags are accepted
    // for the suite's signature and ignored).
    static bool is_gfpdb_flash(const std::string& name, bool flag1, bool flag2);
    // Whether it holds the name as a flash usable for the configuration
    // scheme or device family: the row's family equals the value, or the row
    // serves it as a scheme.
    static bool is_gfpdb_flash(const std::string& name, int32_t scheme_or_family, bool flag1, bool flag2);
    // The manager of the family that holds the name, or null.
    static const GFPDB_MGR* get_flash_manager(const std::string& name, bool flag1, bool flag2);
    // The manager of that family, or else the first manager (in family order)
    // one of whose flashes serves that scheme; null when none.
    static const GFPDB_MGR* get_flash_manager(int32_t scheme_or_family, bool flag);
    // Whether the flash's vendor is exactly `vendor`: its vendor text is
    // `vendor`, or names another flash of the database whose vendor is, and
    // so on along the chain of names. The walk ends at a text that names no
    // flash, and at a name already visited, so rows naming each other end
    // it with false.
    static bool vendor_is(const GFPDB_FLASH& flash, const std::string& vendor);
};

// Why the table is empty, or "" when it loaded (or has no file).
std::string gfpdb_table_problem();
// Drops the table; the next query reads it again.
void gfpdb_table_reload();

// Replaces the table with the given rows for as long as it lives (checked as
// the file's rows are), then reloads the table from the file (tests).
class GFPDB_TEST_TABLE {
public:
    explicit GFPDB_TEST_TABLE(std::vector<GFPDB_FLASH_ROW> rows);
    ~GFPDB_TEST_TABLE();
    GFPDB_TEST_TABLE(const GFPDB_TEST_TABLE&) = delete;
    GFPDB_TEST_TABLE& operator=(const GFPDB_TEST_TABLE&) = delete;
};
