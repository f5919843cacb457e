// The compiled table of the device database, shared by the devinfo, devicedb
// and partnames stand-ins.
//
// The table is <root>/platform/devicedb.json with root =
// gen_get_device_db_fullpath() (basekit), written by the device-database
// builder (tools/devicedb, docs/devicedb.md). It is read by the first query
// of the process and kept; devicedb_tables_reload() drops it so that the next
// query reads it again (tests that point VELLUM_DEVICEDB at a fixture folder
// call it before and after). A missing file, a file that is not valid JSON or
// a value of the wrong kind leaves the database empty and the reason in
// devicedb_tables_problem(); no query fails because of it.
//
// Each query of devicedb, partnames and the devinfo grammar counts one call
// (devicedb_test_call_count), so tests can tell whether code under test went
// back to the database.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"

struct DEVICEDB_FAMILY_ROW {
    int32_t value = 0;
    std::string name;
    std::vector<int32_t> traits;  // family traits, ascending
    ZODAVO_DEVICE_INFO info;
};

struct DEVICEDB_DIE_ROW {
    int32_t value = 0;
    int32_t family = 0;
    std::string name;        // user string
    std::string debug_name;  // debug string
    ZODAVO_DEVICE_INFO info; // the family's record with the die's values over it
};

struct DEVICEDB_PACKAGE_ROW {
    int32_t value = 0;
    std::string name;
    uint32_t pins = 0;
};

struct DEVICEDB_PART_ROW {
    int32_t value = 0;  // the part enumeration, 1 upward in table order
    std::string name;
    std::string device;        // programming name
    std::string package_name;  // package name
    std::string speed_grade;
    int32_t family = 0;        // the device's user family
    int32_t die = 0;
    int32_t package = 0;
    uint32_t pins = 0;
    std::vector<int32_t> traits;  // part traits, ascending
    uint32_t opn_enum = 0xFFFFFFFFu;  // ordering-part-number enumeration; all ones: none
    uint64_t opn_hash = ~uint64_t(0);  // ordering-part-number hash; all ones: none
    uint32_t subdevice_id_code = 0;    // the subdevice's JTAG id code; 0: none
    uint32_t subdevice_id_mask = 0;    // its compare mask
};

// A frame-generator control file (the "npcf" rows): the control-block width
// and the blocks of the generated bitstream with their dynamic data. Read by
// the ctrlfiles stand-in.
struct DEVICEDB_NPCF_OB_DATA {
    uint32_t type = 0;
    uint32_t bit_index = 0;
    uint32_t bit_offset = 0;
    uint32_t n_bits = 0;
};

struct DEVICEDB_NPCF_DYN_DATA {
    uint32_t kind = 0;
    bool xflip = false;
    uint32_t total_bits = 0;
    std::vector<DEVICEDB_NPCF_OB_DATA> ob_datas;
};

struct DEVICEDB_NPCF_BLOCK {
    uint32_t type = 0;
    uint32_t length = 0;
    bool add_one_word = false;
    std::vector<DEVICEDB_NPCF_DYN_DATA> dyn_data;
};

// The generator description of a family control file (its "bitgen" row,
// docs/bitgen.md): per generator block the block type it describes, its name
// (the block-name table's), generator kind, frame size (kinds 4, 5 and 8),
// data areas and, for the option-bit block, the option-bit fields of its
// layout. Read by the bitgen stand-in.
struct DEVICEDB_BITGEN_AREA {
    std::string name;
    uint32_t bits = 0;
};

struct DEVICEDB_BITGEN_FIELD {
    std::string name;
    uint32_t type = 0;  // NPCF_OB_DATA_TYPE
};

struct DEVICEDB_BITGEN_BLOCK {
    uint32_t type = 0;
    std::string name;
    uint32_t kind = 0;
    uint32_t frame_bytes = 0;
    std::vector<DEVICEDB_BITGEN_AREA> areas;
    std::vector<DEVICEDB_BITGEN_FIELD> fields;
};

// The frame-header section of a per-device generator entry: the CRAM
// frames' first and regular segment lengths in words (E, F), the segment
// flags D of each CRAM frame in order, and the generator settings the device
// starts from.
struct DEVICEDB_BITGEN_HEADER {
    uint32_t e = 0;
    uint32_t f = 0;
    std::vector<uint8_t> d;
    bool d4_mode = false;
    bool calculate_edcrc = false;
    uint32_t min_d4_segments = 0;
};

// A per-device entry of a generator description ("devices" of the "bitgen"
// row): the device's own blocks, its frame-header section and the feedback
// values it gives (a count of 0: the count of the frames).
struct DEVICEDB_BITGEN_DEVICE {
    std::string pcf;  // the device's control-file name, lower case
    std::vector<DEVICEDB_BITGEN_BLOCK> blocks;
    bool has_header = false;
    DEVICEDB_BITGEN_HEADER header;
    uint32_t pr_read_count = 0;
    uint32_t pr_write_count = 0;
    bool pr_fail_to_write_last_frame = false;
};

// The "ctrlbuild" row of a family control file (docs/ctrlbuild.md): per
// device control-file name its MLAB blocks, each a run of CRAM bits that the
// block's control bit switches to MLAB RAM. Read by the ctrlbuild stand-in.
struct DEVICEDB_CTRLBUILD_MLAB {
    uint32_t control_bit = 0;
    uint32_t first_bit = 0;
    uint32_t n_bits = 0;
};

struct DEVICEDB_CTRLBUILD_DEVICE {
    std::string pcf;  // lower case
    std::vector<DEVICEDB_CTRLBUILD_MLAB> mlab_blocks;
};

struct DEVICEDB_NPCF_ROW {
    std::string name;  // lower case
    uint32_t cb_width = 0;
    std::vector<DEVICEDB_NPCF_BLOCK> blocks;
    bool has_bitgen = false;  // the file has a generator description
    std::vector<DEVICEDB_BITGEN_BLOCK> bitgen;
    std::vector<DEVICEDB_BITGEN_DEVICE> bitgen_devices;
    std::vector<DEVICEDB_CTRLBUILD_DEVICE> ctrlbuild;
};

struct DEVICEDB_TABLES {
    std::vector<DEVICEDB_FAMILY_ROW> families;
    std::vector<DEVICEDB_DIE_ROW> dies;
    std::vector<DEVICEDB_PACKAGE_ROW> packages;
    std::vector<DEVICEDB_PART_ROW> parts;  // parts[i].value == i + 1
    std::map<std::string, DEVICEDB_NPCF_ROW> npcf;  // by lower-case name; absent in the table: none

    // Look-ups by value; null when absent.
    const DEVICEDB_FAMILY_ROW* family(int32_t value) const;
    const DEVICEDB_DIE_ROW* die(int32_t value) const;
    const DEVICEDB_PACKAGE_ROW* package(int32_t value) const;
    const DEVICEDB_PART_ROW* part(int32_t value) const;
    // The part named `name` (ignoring case), or the first part whose package
    // name it is; null when neither.
    const DEVICEDB_PART_ROW* part_by_name(const std::string& name) const;
    const DEVICEDB_PART_ROW* part_by_package_name(const std::string& name) const;
    // The speed-grade enumeration: the distinct non-empty speed-grade texts
    // of the parts in table order, grade i + 1 being entry i. The grade of a
    // text (0 for "" and texts no part has) and the text of a grade ("" for
    // 0 and grades past the list).
    int32_t speed_grade_value(const std::string& text) const;
    std::string speed_grade_text(int32_t value) const;

    // Indexes, filled by the loader: upper-cased name -> position.
    std::map<std::string, size_t> part_index;
    std::map<std::string, size_t> package_name_index;
    std::map<int32_t, size_t> family_index, die_index, package_index;
};

// Parses a compiled table. Throws std::runtime_error naming the place of the
// first problem.
DEVICEDB_TABLES devicedb_parse_tables(const std::string& text);
// Fills the indexes of rows read by a parser. Throws std::runtime_error when a
// family, die or package value appears twice.
void devicedb_index_tables(DEVICEDB_TABLES& tables);

// The process-wide table, read on first use (see above).
const DEVICEDB_TABLES& devicedb_tables();
// Drops the table (and the boundary-scan set of devicedb_pins.h); the next
// query reads it again from the current root.
void devicedb_tables_reload();
// Why the last read left the database empty; "" when it was read.
std::string devicedb_tables_problem();
// The path the table is read from: <root>/platform/devicedb.json. When a
// compact form made from that very text lies beside it (devicedb_compact.h),
// the table is decoded from that instead of parsed.
std::string devicedb_tables_path();

// Reads the whole regular file at `path` into `out` with one read into a
// buffer of its size; false (and `out` empty) when it cannot.
bool devicedb_read_file(const std::string& path, std::string& out);

// Reads one compiled JSON table of the device-database folder into `slot`
// with `parse` (text -> T). An unreadable file or a parse failure leaves an
// empty T in `slot` and the reason in `problem` ("<path>: <reason>"), so a
// broken installation answers "nothing known" instead of failing the caller.
template <class T, class PARSE>
void devicedb_load_json_table(const std::string& path, std::unique_ptr<T>& slot, std::string& problem,
                              PARSE parse) {
    problem.clear();
    std::string contents;
    if (!devicedb_read_file(path, contents)) {
        problem = path + ": cannot read the file";
        slot = std::make_unique<T>();
        return;
    }
    try {
        slot = std::make_unique<T>(parse(contents));
    } catch (const std::exception& e) {
        problem = path + ": " + e.what();
        slot = std::make_unique<T>();
    }
}

// Queries of devicedb, partnames and the grammar since the last reset.
uint64_t devicedb_test_call_count();
void devicedb_test_reset_call_count();
// Counts one query (used by the stand-ins).
void devicedb_count_call();
