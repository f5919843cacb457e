// The device half of the device-database sources: families, packages and the
// per-family files of dies, devices and parts (data/devicedb/families.json,
// packages.json, families/NN_<name>.json; docs/devicedb.md), and what the
// builder makes of them:
//   programmer/pgm_parts.txt   the parts list the device index loads (one
//                              device an entry, 18 fields);
//   platform/devicedb.json     the compiled table that the devinfo, devicedb
//                              and partnames stand-ins answer from;
//   platform/devicedb.bin      its compact form, which they decode instead of
//                              parsing the JSON (devicedb/devicedb_compact.h).
// All are written from the checked sources only, in a fixed order, so two
// builds give byte-identical files.
//
// Readers are strict like the programming-control reader: an unknown or
// repeated key, a value of the wrong kind or width, and every rule of
// check_device_db is a SOURCE_ERROR "<file>: <place>: <problem>".
//
// Callers: the vellum_devicedb_build command (--tables mode), and tests that
// write fixture device databases (parse_device_db + write_device_db_root).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicedb_npcf.h"
#include "devicedb_source.h"

namespace vellum_devicedb {

struct FAMILY_SRC {
    int32_t value = 0;
    std::string name;
    bool fbgen = false;           // "flow": "fbgen"; else "f2p"
    std::vector<int32_t> traits;  // family traits of the database, ascending
    std::string devinfo;          // the record's given values (JSON object text)
    std::string place;
};

struct PACKAGE_SRC {
    int32_t value = 0;
    std::string name;
    uint32_t pins = 0;
    std::string place;
};

struct DIE_SRC {
    int32_t value = 0;
    int32_t family = 0;  // the family of the file that declares it
    std::string name;
    std::string debug_name;  // defaults to name
    std::string devinfo;     // the die's values over its family's (JSON object text)
    std::string place;
};

struct IDCODE_SRC {
    uint32_t code = 0;
    uint32_t mask = 0;
};

struct DEVICE_SRC {
    std::string name;
    int32_t die = 0;
    int32_t family = 0;       // the family of its file
    int32_t user_family = 0;  // defaults to family
    int32_t package = 20;
    std::optional<uint32_t> pins;  // defaults to the package's pin count
    std::string pcf = "NONE";
    bool microprocessor = false;
    bool hidden = false;
    bool no_pof = false;
    uint32_t ir_length = 10;
    bool allow_none = false;
    std::vector<IDCODE_SRC> idcodes;  // defaults to one, see default_idcode
    uint32_t jtag_server_flags = 0;
    std::string ir_capture = "1/3";  // "<hex>/<hex>" or "<hex>"
    std::vector<uint32_t> swids;
    uint16_t pof_id = 0;  // defaults to (family << 8) | k
    std::vector<int32_t> part_traits;    // of {14}
    std::vector<int32_t> device_traits;  // of {20, 21, 22}
    uint16_t family_variant = 0;
    std::string place;
};

struct PART_SRC {
    std::string name;
    std::string device;
    std::string package_name;  // defaults to the device's name
    std::string speed_grade;
    std::vector<int32_t> traits;  // part traits of the database, ascending
    std::string place;
    // Ordering-part-number data (absent: none); a part has at most one.
    std::optional<uint32_t> opn_enum;
    std::optional<uint64_t> opn_hash;
    // The id code (and its compare mask) of the part's subdevice, which the
    // JTAG engine adds to the device's own; 0 and 0: none.
    uint32_t subdevice_id_code = 0;
    uint32_t subdevice_id_mask = 0;
};

struct FAMILY_FILE_SRC {
    int32_t family = 0;
    std::vector<DIE_SRC> dies;
    std::vector<DEVICE_SRC> devices;
    std::vector<PART_SRC> parts;
    std::string label;
};

// What the device checks need of a programming-control source.
struct PCF_FACTS {
    int32_t sensitivity_family = 0;  // the "sensitivity" section's family; 0 without one
    bool has_asc_info = false;  // the first record has "asc_info"
    uint32_t asc_die_count = 0;  // low four bits of that record's asc_info word
    uint32_t asc_page_bytes = 0; // that record's page size in bytes
    size_t bypass_bits = 0;     // length of the first record's BYPASS code; 0 without "jtag_constants.instr_set"
    uint32_t mode_masks = 0;    // the first record's programming-mode mask OR its virtual one
    bool has_galloch_constants = false;  // the first record has at least one "galloch_constants" entry
    // Per record with an on-chip flash table, its flash word width: the size
    // of the last DONE_BITS (8) block, 0 without one.
    std::vector<uint32_t> flash_word_widths;
    uint64_t bit_count = 0;     // the first record's 64-bit bit count with extra bits; 0 without "data_fields"
    // The first record's frame constants, when they give a frame geometry
    // (frame bits or frame count not 0).
    bool has_frame_geometry = false;
    uint32_t frame_bits = 0;
    uint32_t n_frames = 0;
    uint32_t cb_data_width = 0;
    uint32_t parallel_frame_size = 0;
    uint64_t phantom_bits = 0;  // sum of the parallel padding bits
    // The first option of the first record whose mask is neither a single
    // bit nor 0xFF, if any.
    std::optional<uint32_t> bad_mask_option;
    uint8_t bad_mask = 0;
    // The first record's option fields: per option its bit count over all
    // its fields (an option read from the frame joins them in list order).
    std::map<uint32_t, uint32_t> option_bits;
    // What the SVF writer's configuration-device routines would stop on for
    // a programmable first record of class 16 (empty: nothing).
    std::string lcv_svf_problem;
    // The same for the configuration-flash routines on a programmable first
    // record of class 32, and whether that record carries their silicon-id
    // data (its device must then be of die 1111, 1112 or 1113).
    std::string galloch_svf_problem;
    bool galloch_svf_served = false;
    // The first record's word lines: one past the last column of its array
    // fields (flags 0, 1, 64 or 65 with rows).
    uint32_t n_word_lines = 0;
    // The first record's device constants, if it has them.
    std::optional<DEVICE_CONSTANTS_SRC> device_constants;
    // The first record, when the JTAG writers program its array through its
    // JEDEC map: programmable, of a column class, with an image and JEDEC
    // entries (the design-map check maps it per device).
    std::shared_ptr<const RECORD_SRC> mapped_record;
    // The first record, when there is one.
    std::shared_ptr<const RECORD_SRC> first_record;
    // The source's "fault_injection" section, if it has one.
    std::optional<FAULT_INJECTION_SRC> fault_injection;
};

struct DEVICE_DB_SOURCE {
    std::vector<FAMILY_SRC> families;
    std::vector<PACKAGE_SRC> packages;
    std::vector<FAMILY_FILE_SRC> family_files;  // in file-name order
    std::map<std::string, PCF_FACTS> pcf;       // by programming-control name
    std::vector<NPCF_SRC> npcf;                 // frame-generator control files, in file-name order
};

// The default first id code of the k-th device (from 1) of a family:
// (family << 20) | (k << 12) | 0x0AB, mask 0x0FFFFFFF.
IDCODE_SRC default_idcode(int32_t family, uint32_t k);

// Source readers; label names the source in messages.
std::vector<FAMILY_SRC> parse_families(const std::string& text, const std::string& label);
std::vector<PACKAGE_SRC> parse_packages(const std::string& text, const std::string& label);
FAMILY_FILE_SRC parse_family_file(const std::string& text, const std::string& label);
PCF_FACTS pcf_facts(const PCF_SOURCE& source);

// The whole source set from texts (fixtures): families.json, packages.json,
// the family files (labels "families[i]") and programming-control sources.
DEVICE_DB_SOURCE parse_device_db(const std::string& families, const std::string& packages,
                                 const std::vector<std::string>& family_files,
                                 const std::vector<PCF_SOURCE>& pcf_sources);

// The source set of a data folder (data/devicedb): families.json,
// packages.json, families/*.json in name order, pcf/*.json and npcf/*.json. Family files
// are named NN_<name>.json with NN the family value (two digits at least) and
// <name> its name in lower case.
DEVICE_DB_SOURCE read_device_db(const std::string& data_folder);

// Every rule a source set must meet (docs/devicedb.md, "What the builder
// refuses"). Throws SOURCE_ERROR.
void check_device_db(const DEVICE_DB_SOURCE& db);
// The shipped set holds every named family 1 to 74 (not 41 and 64), under
// the family's own name. Throws SOURCE_ERROR.
void check_complete_family_set(const DEVICE_DB_SOURCE& db);

// Writes `text` as the whole new content of `path` (its folder made when
// missing) through a FIO_TEMP_OUTPUT beside it, written through the
// descriptor of its exclusive creation and moved into place. Throws
// BUILD_ERROR naming what failed.
void write_through_temp(const std::filesystem::path& path, const std::string& text);

// The two outputs, from a set that check_device_db accepted.
std::string parts_list_text(const DEVICE_DB_SOURCE& db);
std::string tables_text(const DEVICE_DB_SOURCE& db);

// Checks the set and writes <root>/programmer/pgm_parts.txt,
// <root>/platform/devicedb.json and, after it, <root>/platform/devicedb.bin
// (each through a temporary file moved into place). Throws SOURCE_ERROR or
// BUILD_ERROR.
void write_device_db(const DEVICE_DB_SOURCE& db, const std::string& root);

// A fixture device database: write_device_db plus the files of every given
// programming-control source (build_source), all under root.
void write_device_db_root(const DEVICE_DB_SOURCE& db, const std::vector<PCF_SOURCE>& pcf_sources,
                          const std::string& root);

// The command's --tables mode: reads data_folder, checks it (with the
// complete family set) and writes into db_folder. Reports like run_builder;
// returns 0 or 1.
int run_tables_builder(const std::string& data_folder, const std::string& db_folder, std::ostream& err);

}  // namespace vellum_devicedb
