// The programming-control data server: reads a device's programming-control
// records from the device database and keeps them in the device's cache
// archive.
//
// Device database layout, in the folder "programmer" of the device-database
// folder (gen_get_device_db_fullpath):
//   <name>.pcf      the binary programming-control file (layout below);
//   <name>_pcf.ddb  the cache archive: one root segment whose root object is
//                   a PGMIO_PCF_ENTRY owning the device's list of records.
// Look-ups lower-case the device name; a name that holds '/', '\' or NUL, or
// that is "..", names nothing in the database and is never found.
//
// ".pcf" layout: little-endian, unaligned. File header (8 bytes): the type
// text "pcf" padded with NUL to 6 bytes (compared without case), i16 version
// 16. Records from position 8, each a 48-byte header at its start S: u32
// record length (S to the next record), u16 counts of data fields, parameter
// sets, exception cells, u16 record format (0 or 1: every section; other
// values: data fields only), u16 JEDEC entries, u16 silicon-id words per
// parameter set, u16 sequence words, u16 record flags, six u32 section
// positions relative to S (data fields, silicon ids, parameters, exceptions,
// JEDEC, sequence), u32 continuation (non-zero: another record follows).
// Sections: data fields of 20 bytes (u16 start col, start row, n cols,
// n rows, u32 mask, u16 flags, u32 start offset, u16 reserved), parameter sets
// of 236 bytes (u32 flags, 115 u16 words, u16 reserved), exception cells of
// 12 bytes (u16 col, row, u32 mask, array address), JEDEC entries of 16 bytes
// (u16 col, row, n cols, row word (unused; n rows takes the column count),
// u32 mask, flags), the sequence words, and n_sid x sid_length silicon-id
// words (parameter set 0 first).
//
// The reader trusts nothing in a file: every record header and section must
// lie inside the file, a continuing record must be at least 48 bytes long and
// the next record must start inside the file, and the record headers and
// sections together cannot need more bytes than the file holds (so nothing is
// allocated beyond the file's size). A file that breaks these rules is
// reported as corrupted (EPGMIO_CORRUPTED_FILE) and yields no records.
//
// Callers: the device record's cache of programming-control records (one
// look-up per device and process), the device-database builder (the write
// path begin_write, init_pcf, insert_pcf_file_info, end_write), tests and
// the ".pcf" fuzz driver.
#pragma once

#include <string>
#include <vector>

#include "persistdb/persistdb.h"
#include "pgmio_export.h"
#include "pgmio_pcf_info_export.h"

class FIO_BIN_IFILE;

using PGMIO_PCF_FILE_INFO_LIST = std::vector<PGMIO_PCF_FILE_INFO*>;

// Root object of a cache archive: owns the device's list of records.
class PGMIO_EXPORT PGMIO_PCF_ENTRY {
public:
    static PDB_CLASS_THUNK<PGMIO_PCF_ENTRY> s_thunk;  // defined with the registry
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& segment) { *this << segment; }
    // Transfers the one field "m_file_info" (580), the list of records.
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& segment);

    // No list.
    PGMIO_PCF_ENTRY() = default;
    // Deletes the records from the last to the first, then the list.
    ~PGMIO_PCF_ENTRY();
    // An entry owns its list; copies would share it, so there are none.
    PGMIO_PCF_ENTRY(const PGMIO_PCF_ENTRY&) = delete;
    PGMIO_PCF_ENTRY& operator=(const PGMIO_PCF_ENTRY&) = delete;

    // The list, whatever the name; an entry without one is the internal
    // error "result != NULL".
    PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info(std::string name);
    // Takes over the list (from new, with records from new); the list held
    // before is released unless it is the same one. Returns true.
    bool insert_pcf_file_info(PGMIO_PCF_FILE_INFO_LIST* list);

    PGMIO_PCF_FILE_INFO_LIST* m_file_info = nullptr;
};

// Static service; the class has no instance data.
class PGMIO_EXPORT PGMIO_PCF_DATA_SERVER {
public:
    PGMIO_PCF_DATA_SERVER() = default;
    PGMIO_PCF_DATA_SERVER(const PGMIO_PCF_DATA_SERVER&) = default;
    PGMIO_PCF_DATA_SERVER& operator=(const PGMIO_PCF_DATA_SERVER&) { return *this; }
    PGMIO_PCF_DATA_SERVER& operator=(PGMIO_PCF_DATA_SERVER&&) { return *this; }

    // The archive open at the moment (owned; at most one), and read mode.
    static PDB_ARCHIVE* s_pcf_db;
    static bool s_read_only;

    // --- Look-ups ------------------------------------------------------------
    // The records of a device (name lower-cased): from its cache archive, or,
    // when the archive has none, from its ".pcf" file. *entry receives the
    // entry that owns them (the caller keeps and deletes it; what it held
    // before is deleted). With close the archive is closed afterwards. A
    // device without records is the internal error "No PCF Info Found for
    // <name>".
    static PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info(const std::string& name, PGMIO_PCF_ENTRY** entry,
                                                       bool close);
    // Opens the archive of the name (no case change; a name that contains
    // ".pcf" loses its last four characters) and reads its root entry into
    // *entry, closing any archive open before and deleting *entry first.
    // Found: true with the entry read. Missing archive: a new entry without
    // list, and true in write mode, false in read mode. Any other
    // persistence failure: false and no entry (the failure's message is
    // posted, except for an archive of an older version). A name that names
    // nothing in the database: false, no entry, no archive open.
    static bool init_pcf(const std::string& name, PGMIO_PCF_ENTRY** entry);
    // Whether the device's cache archive or its ".pcf" file exists; each
    // miss writes the debug text "The specified database not found on path
    // = <path>" (level 2).
    static bool is_pcf_file_info_exists(const std::string& name);

    // --- Write path (the device-database builder) ---------------------------
    // begin_write(); init_pcf(name, &entry); insert_pcf_file_info(name,
    // list, &entry); end_write(entry); delete entry; begin_read().
    //
    // init_pcf, then hands the list to the entry, which takes it over. False
    // (list not taken) when init_pcf left no entry.
    static bool insert_pcf_file_info(const std::string& name, PGMIO_PCF_FILE_INFO_LIST* list,
                                     PGMIO_PCF_ENTRY** entry);
    // Read mode (the start state) and write mode.
    static void begin_read();
    static void begin_write();
    // Closes and releases the open archive; nothing open: nothing happens.
    static void end_read();
    // Writes the entry (which stays the caller's) as the root of the open
    // archive, then closes and releases the archive. A failed write posts its
    // message (except for an older version) and leaves the archive file as
    // it was (none, or the previous one). No archive open is the internal
    // error "s_pcf_db != NULL".
    static void end_write(PGMIO_PCF_ENTRY* entry);
    // Always false.
    static bool is_init();
    // Do nothing.
    static void read_pcf();
    static void write_pcf();

    // --- ".pcf" files ----------------------------------------------------------
    // Reads one ".pcf" file: with in_database, "<db>/programmer/<name>", else
    // the name as a path; ".pcf" is appended when the name does not contain
    // it. When records were read, they go to the entry of the file's base
    // name (init_pcf), and with store that entry is written to the archive
    // "<db>/programmer/<base>_pcf.ddb"; the records are released afterwards.
    // True when the file was found, its header valid and its records read.
    static bool read_from_file(const std::string& name, bool store, bool in_database);
    // Reads every record of a file whose header has passed. A new list owned
    // by the caller, or null: when the last record's format is above 1, or
    // when the file is corrupted (then EPGMIO_CORRUPTED_FILE is posted with
    // the file's name).
    static PGMIO_PCF_FILE_INFO_LIST* examine_control_file(FIO_BIN_IFILE& file);
    // Reads and checks the 8-byte file header at the current position (0):
    // type "pcf" (any case) and version 16. A wrong type seeks back to 0.
    static bool ge_fread_header(FIO_BIN_IFILE& file);
    // Section readers: seek to the absolute position, read count entries and
    // attach them to the record (data fields, parameter sets, exception
    // cells, JEDEC entries, sequence words, count silicon-id words). False,
    // with nothing attached, when the section does not lie inside the file.
    static bool read_field(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info);
    static bool read_parameters(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info);
    static bool read_exception_list(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info);
    static bool read_jedec(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info);
    static bool read_sequence(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info);
    static bool read_sid(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info);
};

// Sizes of the ".pcf" layout.
inline constexpr int PGMIO_PCF_FILE_VERSION = 16;
inline constexpr unsigned PGMIO_PCF_FILE_HEADER_BYTES = 8;
inline constexpr unsigned PGMIO_PCF_RECORD_HEADER_BYTES = 48;
inline constexpr unsigned PGMIO_PCF_FIELD_BYTES = 20;
inline constexpr unsigned PGMIO_PCF_PARAMETERS_BYTES = 236;
inline constexpr unsigned PGMIO_PCF_EXCEP_BYTES = 12;
inline constexpr unsigned PGMIO_PCF_JEDEC_BYTES = 16;
