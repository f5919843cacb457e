// devinfo: the serial flash loader's flash database (stand-in).
//
// ZODAVO_FLASH_MANAGER lists the serial configuration flashes the serial
// flash loader design knows, by the identification bytes the loader reads
// back from a flash, in table order. Each entry carries a name of at most 12
// ASCII characters, five identification bytes, four byte parameters and
// three word parameters of the flash, and the manufacturer, memory-type and
// memory-id bytes with the position (index) of each in the identification
// answer (255: not checked), and the silicon id.
//
// The table is <gen_get_device_db_fullpath()>/platform/sfl_flashes.json,
//   {"flashes": [{"name": "LCVQ64", "id_bytes": [32, 186, 23, 0, 0],
//                 "byte_params": [1, 2, 3, 4], "word_params": [5, 6, 7],
//                 "mfc_id_index": 0, "mfc_id": 32, "memory_type_index": 1,
//                 "memory_type": 186, "memory_id_index": 2, "memory_id": 23,
//                 "silicon_id": 22}, ...]}
// read on first use and kept (the device-database build copies it from
// data/devicedb/sfl_flashes.json). A missing file is an empty database; a
// file that is not valid (a value outside its width, a list of the wrong
// length, a name that is not text) leaves the database empty and the reason
// in zodavo_sfl_flash_table_problem(). The name's length and the id indices
// are not judged here: the writer that prints the table checks what it needs.
//
// Callers: the STAPL writer's serial-flash-loader data (the flash database
// array).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ZODAVO_SFL_FLASH_ENTRY {
    std::string name;
    std::array<uint8_t, 5> id_bytes{};
    std::array<uint8_t, 4> byte_params{};
    std::array<uint32_t, 3> word_params{};
    uint8_t mfc_id_index = 0;
    uint8_t mfc_id = 0;
    uint8_t memory_type_index = 0;
    uint8_t memory_type = 0;
    uint8_t memory_id_index = 0;
    uint8_t memory_id = 0;
    uint8_t silicon_id = 0;
};

class ZODAVO_FLASH_MANAGER {
public:
    // The arguments select the suite's database flavour; they are recorded
    // and not interpreted: every manager answers the one table.
    ZODAVO_FLASH_MANAGER(bool flag1, int kind, bool flag2, bool flag3);

    int get_entry_count() const { return static_cast<int>(m_entries.size()); }
    // Entry i in table order (0 <= i < get_entry_count()).
    const ZODAVO_SFL_FLASH_ENTRY& get_entry(int i) const { return m_entries.at(static_cast<size_t>(i)); }
    const std::vector<ZODAVO_SFL_FLASH_ENTRY>& entries() const { return m_entries; }

    // The constructor's arguments as given.
    bool flag1() const { return m_flag1; }
    int kind() const { return m_kind; }
    bool flag2() const { return m_flag2; }
    bool flag3() const { return m_flag3; }

private:
    bool m_flag1;
    int m_kind;
    bool m_flag2;
    bool m_flag3;
    std::vector<ZODAVO_SFL_FLASH_ENTRY> m_entries;
};

// Why the table is empty, or "" when it loaded (or has no file).
std::string zodavo_sfl_flash_table_problem();
// Drops the table; the next manager reads it again.
void zodavo_sfl_flash_table_reload();

// Replaces the table with the given entries for as long as it lives, then
// reloads the table from the file (tests).
class ZODAVO_SFL_FLASH_TEST_TABLE {
public:
    explicit ZODAVO_SFL_FLASH_TEST_TABLE(std::vector<ZODAVO_SFL_FLASH_ENTRY> entries);
    ~ZODAVO_SFL_FLASH_TEST_TABLE();
    ZODAVO_SFL_FLASH_TEST_TABLE(const ZODAVO_SFL_FLASH_TEST_TABLE&) = delete;
    ZODAVO_SFL_FLASH_TEST_TABLE& operator=(const ZODAVO_SFL_FLASH_TEST_TABLE&) = delete;
};
