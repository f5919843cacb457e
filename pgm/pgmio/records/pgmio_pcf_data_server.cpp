// The programming-control data server (see pgmio_pcf_data_server_export.h):
// the ".pcf" file reader, the cache archive of each device's records and the
// archive's root object PGMIO_PCF_ENTRY.
//
// Called by the device record's cache (one look-up per device), the
// device-database builder (write path) and the ".pcf" fuzz driver.
#include "pgmio_pcf_data_server_export.h"

#include <cstring>
#include <memory>
#include <string>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_bin_file.h"
#include "pathkit/pathkit.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_msg.h"
#include "pgmio_pdb_builtins.h"
#include "pgmio_owned_push.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_pcf_data_server";

#define PCF_SERVER_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__)

PDB_ARCHIVE* PGMIO_PCF_DATA_SERVER::s_pcf_db = nullptr;
bool PGMIO_PCF_DATA_SERVER::s_read_only = true;

namespace {

constexpr const char* k_root_type_name = "PGMIO_PCF_ENTRY";
constexpr const char* k_pcf_extension = ".pcf";

// Root of a cache archive: the entry pointer "ptr" (248).
void pcf_root(PDB_SEGMENT& segment, PGMIO_PCF_ENTRY** entry) {
    segment.set_root_type_name(k_root_type_name);
    segment.set_field("ptr", 248);
    segment.transfer_object_ptr(entry, PGMIO_PCF_ENTRY::pdb_thunk());
}

void release_list(PGMIO_PCF_FILE_INFO_LIST* list) {
    if (list == nullptr) return;
    for (auto it = list->rbegin(); it != list->rend(); ++it) delete *it;
    delete list;
}

// A device name from the parts list names one file in the database folder;
// one that could lead elsewhere names nothing.
bool is_database_name(const std::string& name) {
    if (name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string programmer_folder() { return gen_get_device_db_fullpath() + "/programmer/"; }

// The base of an archive or file name: the name without its last four
// characters when it contains ".pcf", else the name.
std::string base_of(const std::string& name) {
    if (name.find(k_pcf_extension) != std::string::npos && name.size() >= 4) return name.substr(0, name.size() - 4);
    return name;
}

// Path of the archive of a name, without the ".ddb" the framework adds.
std::string archive_path(const std::string& name) { return programmer_folder() + base_of(name) + "_pcf"; }

// Path of a ".pcf" file (read_from_file's rule): ".pcf" is appended when the
// name does not hold it. Only the name is tested, so a database folder whose
// path happens to hold ".pcf" does not change the rule.
std::string pcf_file_path(const std::string& name, bool in_database) {
    std::string path = in_database ? programmer_folder() + name : name;
    if (name.find(k_pcf_extension) == std::string::npos) path += k_pcf_extension;
    return path;
}

// The handling of a caught persistence failure shared by init_pcf and
// end_write: errors that are not the framework's pass on; an archive of an
// older version is dropped silently; every other error posts its message.
void handle_persistence_failure(const TESSALY_EXCEPTION& e) {
    if (!e.is<PDB_ERRC>()) throw;  // called inside the handler: passes the caught exception on
    if (e.is<PDB_OLD_VERSION_ERRC>()) return;
    e.get_error()->post_message();
}

void close_archive() {
    if (PGMIO_PCF_DATA_SERVER::s_pcf_db == nullptr) return;
    PGMIO_PCF_DATA_SERVER::s_pcf_db->close();
    delete PGMIO_PCF_DATA_SERVER::s_pcf_db;
    PGMIO_PCF_DATA_SERVER::s_pcf_db = nullptr;
}

void debug_not_found(const std::string& path) {
    if (!pgmio_debug_enabled(2)) return;
    const std::string text = pgmio_format("The specified database not found on path = %s\n", path);
    pgmio_debug(2, "%s", text.c_str());
}

// ---- ".pcf" record walk ----------------------------------------------------------

struct RECORD_HEADER {
    uint32_t length = 0;
    uint16_t n_fields = 0;
    uint16_t n_sid_values = 0;
    uint16_t n_exceptions = 0;
    uint16_t format = 0;
    uint16_t n_jedec_fields = 0;
    uint16_t sid_length = 0;
    uint16_t sequence_length = 0;
    uint16_t flags = 0;
    uint32_t pos_fields = 0;
    uint32_t pos_sid = 0;
    uint32_t pos_parameters = 0;
    uint32_t pos_exceptions = 0;
    uint32_t pos_jedec = 0;
    uint32_t pos_sequence = 0;
    uint32_t continuation = 0;
};

void read_record_header(FIO_BIN_IFILE& f, RECORD_HEADER& h) {
    f.read(h.length);
    f.read(h.n_fields);
    f.read(h.n_sid_values);
    f.read(h.n_exceptions);
    f.read(h.format);
    f.read(h.n_jedec_fields);
    f.read(h.sid_length);
    f.read(h.sequence_length);
    f.read(h.flags);
    f.read(h.pos_fields);
    f.read(h.pos_sid);
    f.read(h.pos_parameters);
    f.read(h.pos_exceptions);
    f.read(h.pos_jedec);
    f.read(h.pos_sequence);
    f.read(h.continuation);
}

// Why a walk stopped on a corrupted file.
struct WALK_PROBLEM {
    std::string detail;
};

// Checks one section of the record at `start`: it must lie inside the file
// (an empty section may point anywhere), and the walk's running total of
// bytes needed must stay within the file. On success `position` receives the
// section's absolute position (0 for an empty section); on failure
// `problem` says why.
bool check_section(const FIO_BIN_IFILE& f, uint64_t start, uint32_t relative, uint64_t count, uint64_t entry_bytes,
                   const char* what, uint64_t& budget_used, WALK_PROBLEM& problem, int& position) {
    const uint64_t pos = start + relative;
    const uint64_t bytes = count * entry_bytes;  // both below 2^32: no overflow
    position = 0;
    if (bytes == 0) return true;
    if (!f.contains(pos, bytes)) {
        problem.detail = pgmio_format("record at byte %llu: %s section of %llu bytes at byte %llu lies past the end "
                                      "of the file (%llu bytes)",
                                      (unsigned long long)start, what, (unsigned long long)bytes,
                                      (unsigned long long)pos, (unsigned long long)f.size());
        return false;
    }
    if (bytes > f.size() - budget_used) {
        problem.detail = pgmio_format("record at byte %llu: %s section of %llu bytes overlaps other data: the "
                                      "records need more bytes than the file holds",
                                      (unsigned long long)start, what, (unsigned long long)bytes);
        return false;
    }
    budget_used += bytes;
    position = static_cast<int>(pos);  // files are at most 1 GiB
    return true;
}

// The record walk; on a corrupted file returns null and says why.
PGMIO_PCF_FILE_INFO_LIST* walk_records(FIO_BIN_IFILE& f, WALK_PROBLEM& problem) {
    auto list = std::unique_ptr<PGMIO_PCF_FILE_INFO_LIST, void (*)(PGMIO_PCF_FILE_INFO_LIST*)>(
        new PGMIO_PCF_FILE_INFO_LIST, release_list);
    if (f.fail()) {
        problem.detail = "the file could not be read";
        return nullptr;
    }
    if (f.size() > FIO_BIN_IFILE::max_file_size()) {  // positions must fit the section readers' int
        problem.detail = pgmio_format("%llu bytes is more than a control file can hold",
                                      (unsigned long long)f.size());
        return nullptr;
    }
    uint64_t start = PGMIO_PCF_FILE_HEADER_BYTES;
    uint64_t budget_used = PGMIO_PCF_FILE_HEADER_BYTES;
    uint16_t last_format = 0;
    for (;;) {
        if (!f.contains(start, PGMIO_PCF_RECORD_HEADER_BYTES) ||
            PGMIO_PCF_RECORD_HEADER_BYTES > f.size() - budget_used) {
            problem.detail = pgmio_format("record header at byte %llu lies past the end of the file (%llu bytes)",
                                          (unsigned long long)start, (unsigned long long)f.size());
            return nullptr;
        }
        budget_used += PGMIO_PCF_RECORD_HEADER_BYTES;
        RECORD_HEADER h;
        f.seek(start);
        read_record_header(f, h);

        auto info = std::make_unique<PGMIO_PCF_FILE_INFO>();
        int pos = 0;
        if (!check_section(f, start, h.pos_fields, h.n_fields, PGMIO_PCF_FIELD_BYTES, "data-field", budget_used,
                           problem, pos))
            return nullptr;
        PGMIO_PCF_DATA_SERVER::read_field(f, pos, h.n_fields, info.get());
        info->set_n_fields(h.n_fields);
        info->set_n_sid_values(h.n_sid_values);
        info->set_n_exceptions(h.n_exceptions);
        info->set_n_jedec_fields(h.n_jedec_fields);
        info->set_sid_length(h.sid_length);
        info->set_sequence_length(h.sequence_length);
        info->set_flags(h.flags);

        if (h.format <= 1) {
            const uint64_t n_sid_words = uint64_t(h.n_sid_values) * h.sid_length;
            struct SECTION {
                uint32_t relative;
                uint64_t count;
                uint64_t entry_bytes;
                const char* what;
                bool (*read)(FIO_BIN_IFILE&, int, int, PGMIO_PCF_FILE_INFO*);
            };
            const SECTION sections[] = {
                {h.pos_parameters, h.n_sid_values, PGMIO_PCF_PARAMETERS_BYTES, "parameter",
                 PGMIO_PCF_DATA_SERVER::read_parameters},
                {h.pos_exceptions, h.n_exceptions, PGMIO_PCF_EXCEP_BYTES, "exception",
                 PGMIO_PCF_DATA_SERVER::read_exception_list},
                {h.pos_jedec, h.n_jedec_fields, PGMIO_PCF_JEDEC_BYTES, "JEDEC", PGMIO_PCF_DATA_SERVER::read_jedec},
                {h.pos_sequence, h.sequence_length, 2, "sequence", PGMIO_PCF_DATA_SERVER::read_sequence},
                {h.pos_sid, n_sid_words, 2, "silicon-id", PGMIO_PCF_DATA_SERVER::read_sid},
            };
            for (const SECTION& s : sections) {
                if (!check_section(f, start, s.relative, s.count, s.entry_bytes, s.what, budget_used, problem, pos))
                    return nullptr;
                s.read(f, pos, static_cast<int>(s.count), info.get());
            }
        }
        if (f.fail()) {  // cannot happen after the checks above; never trust a half-read record
            problem.detail = pgmio_format("record at byte %llu could not be read", (unsigned long long)start);
            return nullptr;
        }
        pgmio_push_back_owned(*list, std::move(info));
        last_format = h.format;

        if (h.continuation == 0) break;
        if (h.length < PGMIO_PCF_RECORD_HEADER_BYTES) {
            problem.detail = pgmio_format("record at byte %llu: record length %u is below %u",
                                          (unsigned long long)start, h.length, PGMIO_PCF_RECORD_HEADER_BYTES);
            return nullptr;
        }
        const uint64_t next = start + h.length;
        if (!f.contains(next, PGMIO_PCF_RECORD_HEADER_BYTES)) {
            problem.detail = pgmio_format("record at byte %llu: the next record at byte %llu lies past the end of "
                                          "the file (%llu bytes)",
                                          (unsigned long long)start, (unsigned long long)next,
                                          (unsigned long long)f.size());
            return nullptr;
        }
        start = next;
    }
    MEM_MANAGER::check_memory_guards();
    if (last_format > 1) return nullptr;
    return list.release();
}

// Reads a ".pcf" file into a new list. False when the file is missing or
// unreadable, its header is wrong, or it yields no records.
bool load_pcf_file(const std::string& path, PGMIO_PCF_FILE_INFO_LIST** out) {
    *out = nullptr;
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(path))) return false;
    std::brisko_ifstream in;
    in.open(path.c_str(), std::ios::in | std::ios::binary, PGMIO_SHARE_DENY_NONE);
    if (!in.good()) return false;
    FIO_BIN_IFILE file;
    if (!file.open(in, FIO_PATH(path).fullpath())) return false;
    in.close();
    if (!PGMIO_PCF_DATA_SERVER::ge_fread_header(file)) return false;
    *out = PGMIO_PCF_DATA_SERVER::examine_control_file(file);
    return *out != nullptr;
}

}  // namespace

// ---- PGMIO_PCF_ENTRY ---------------------------------------------------------------

PGMIO_PCF_ENTRY::~PGMIO_PCF_ENTRY() {
    release_list(m_file_info);
    m_file_info = nullptr;
}

void PGMIO_PCF_ENTRY::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_file_info", 580);
    s.transfer_container_ptr(&m_file_info, &pgmio_pdb_pcf_file_info_ptrs);
    s.end_object();
}

PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_ENTRY::get_pcf_file_info(std::string name) {
    (void)name;
    if (m_file_info == nullptr) PCF_SERVER_INTERNAL_ERROR("result != NULL");
    return m_file_info;
}

bool PGMIO_PCF_ENTRY::insert_pcf_file_info(PGMIO_PCF_FILE_INFO_LIST* list) {
    if (list != m_file_info) release_list(m_file_info);
    m_file_info = list;
    return true;
}

// ---- Archive -----------------------------------------------------------------------

bool PGMIO_PCF_DATA_SERVER::init_pcf(const std::string& name, PGMIO_PCF_ENTRY** entry) {
    close_archive();
    if (*entry != nullptr) {
        delete *entry;
        *entry = nullptr;
    }
    if (!is_database_name(name)) return false;

    s_pcf_db = new PDB_ARCHIVE;
    s_pcf_db->open(archive_path(name));
    try {
        pdb_read_ptr(s_pcf_db, "", PDB_DDB_SEG_BASE::extension, pcf_root, entry, nullptr, k_internal_error_source,
                     __LINE__, "PGMIO");
        return true;
    } catch (const TESSALY_EXCEPTION& e) {
        if (e.is<PDB_INVALID_PATH_ERRC>()) {
            *entry = new PGMIO_PCF_ENTRY;
            return !s_read_only;
        }
        handle_persistence_failure(e);
        return false;
    }
}

PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_DATA_SERVER::get_pcf_file_info(const std::string& name, PGMIO_PCF_ENTRY** entry,
                                                                   bool close) {
    const std::string lower = stl_tolower_copy(name);
    const bool found = init_pcf(lower, entry);
    if (!found || *entry == nullptr || (*entry)->m_file_info == nullptr) {
        // No records in the archive: serve the device from its ".pcf" file,
        // into the caller's entry.
        PGMIO_PCF_FILE_INFO_LIST* list = nullptr;
        if (is_database_name(lower) && load_pcf_file(pcf_file_path(lower, true), &list)) {
            if (*entry == nullptr) *entry = new PGMIO_PCF_ENTRY;
            (*entry)->insert_pcf_file_info(list);
        }
    }
    PGMIO_PCF_FILE_INFO_LIST* result = *entry != nullptr ? (*entry)->m_file_info : nullptr;
    if (close) close_archive();
    if (result == nullptr) {
        const std::string text = pgmio_format("No PCF Info Found for %s", name);
        PCF_SERVER_INTERNAL_ERROR(text.c_str());
    }
    return result;
}

bool PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(const std::string& name) {
    if (!is_database_name(name)) return false;
    const bool has_pcf = name.find(k_pcf_extension) != std::string::npos;
    const std::string base = has_pcf ? base_of(name) : stl_tolower_copy(name);
    const std::string folder = programmer_folder();
    const std::string archive = folder + base + "_pcf.ddb";
    if (FIO_FILE_SYSTEM::exists(FIO_PATH(archive))) return true;
    debug_not_found(archive);
    const std::string file = folder + base + k_pcf_extension;
    if (FIO_FILE_SYSTEM::exists(FIO_PATH(file))) return true;
    debug_not_found(file);
    return false;
}

bool PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(const std::string& name, PGMIO_PCF_FILE_INFO_LIST* list,
                                                 PGMIO_PCF_ENTRY** entry) {
    init_pcf(name, entry);
    if (*entry == nullptr) return false;
    return (*entry)->insert_pcf_file_info(list);
}

void PGMIO_PCF_DATA_SERVER::begin_read() { s_read_only = true; }

void PGMIO_PCF_DATA_SERVER::begin_write() { s_read_only = false; }

void PGMIO_PCF_DATA_SERVER::end_read() { close_archive(); }

void PGMIO_PCF_DATA_SERVER::end_write(PGMIO_PCF_ENTRY* entry) {
    if (s_pcf_db == nullptr) PCF_SERVER_INTERNAL_ERROR("s_pcf_db != NULL");
    try {
        pdb_write_ptr(s_pcf_db, "", PDB_DDB_SEG_BASE::extension, pcf_root, entry, 0, 7, 0);
    } catch (const TESSALY_EXCEPTION& e) {
        try {
            handle_persistence_failure(e);
        } catch (...) {
            close_archive();
            throw;
        }
    } catch (...) {
        close_archive();
        throw;
    }
    close_archive();
}

bool PGMIO_PCF_DATA_SERVER::is_init() { return false; }

void PGMIO_PCF_DATA_SERVER::read_pcf() {}

void PGMIO_PCF_DATA_SERVER::write_pcf() {}

// ---- ".pcf" files -------------------------------------------------------------------

bool PGMIO_PCF_DATA_SERVER::read_from_file(const std::string& name, bool store, bool in_database) {
    if (in_database && !is_database_name(name)) return false;
    const std::string path = pcf_file_path(name, in_database);
    PGMIO_PCF_FILE_INFO_LIST* list = nullptr;
    if (!load_pcf_file(path, &list)) return false;

    // The records go to the entry of the file's base name, so the archive
    // lies at <db>/programmer/<base>_pcf.ddb whatever folder the file is in.
    const std::string file_name = FIO_PATH(path).filename();
    PGMIO_PCF_ENTRY* entry = nullptr;
    init_pcf(file_name, &entry);
    if (entry == nullptr) entry = new PGMIO_PCF_ENTRY;
    entry->insert_pcf_file_info(list);
    bool ok = true;
    if (store) {
        if (s_pcf_db != nullptr)
            end_write(entry);
        else
            ok = false;
    }
    delete entry;
    return ok;
}

bool PGMIO_PCF_DATA_SERVER::ge_fread_header(FIO_BIN_IFILE& file) {
    char type[7] = {};
    for (int i = 0; i < 6; ++i) file.read(type[i]);
    int16_t version = 0;
    file.read(version);
    if (gen_stricmp(type, "pcf") != 0) {
        file.seek(0);
        return false;
    }
    return file.good() && version == PGMIO_PCF_FILE_VERSION;
}

PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_DATA_SERVER::examine_control_file(FIO_BIN_IFILE& file) {
    WALK_PROBLEM problem;
    PGMIO_PCF_FILE_INFO_LIST* list = walk_records(file, problem);
    if (list == nullptr && !problem.detail.empty()) {
        pgmio_post(pgmio_msg_e_corrupted_file(file.name(), "corrupted", problem.detail));
    }
    return list;
}

namespace {

// The absolute byte range of a section, or false when it does not lie inside
// the file (or the file has failed).
bool seek_section(FIO_BIN_IFILE& file, int position, int count, uint64_t entry_bytes) {
    if (position < 0 || count < 0 || file.fail()) return false;
    if (!file.contains(uint64_t(position), uint64_t(count) * entry_bytes)) return false;
    return file.seek(uint64_t(position));
}

}  // namespace

bool PGMIO_PCF_DATA_SERVER::read_field(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info) {
    if (!seek_section(file, position, count, PGMIO_PCF_FIELD_BYTES)) return false;
    auto list = std::make_unique<PGMIO_PCF_FIELD_LIST>();
    list->reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto field = std::make_unique<PGMIO_PCF_FIELD>();
        field->get_fielddata(file);
        pgmio_push_back_owned(*list, std::move(field));
    }
    info->set_pcf_field_list(list.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_parameters(FIO_BIN_IFILE& file, int position, int count,
                                            PGMIO_PCF_FILE_INFO* info) {
    if (!seek_section(file, position, count, PGMIO_PCF_PARAMETERS_BYTES)) return false;
    auto sets = std::make_unique<PGMIO_PCF_PARAMETERS[]>(size_t(count));
    uint16_t words[PGMIO_PCF_PARAMETERS::N_WORDS + 1];  // the words and the reserved one
    for (int i = 0; i < count; ++i) {
        file.read(sets[i].flags);
        file.read_u16_array(words, PGMIO_PCF_PARAMETERS::N_WORDS + 1);
        for (uint32_t w = 0; w < PGMIO_PCF_PARAMETERS::N_WORDS; ++w) sets[i].word(w) = words[w];
    }
    info->set_parameters(sets.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_exception_list(FIO_BIN_IFILE& file, int position, int count,
                                                PGMIO_PCF_FILE_INFO* info) {
    if (!seek_section(file, position, count, PGMIO_PCF_EXCEP_BYTES)) return false;
    auto list = std::make_unique<PGMIO_PCF_EXCEP_LIST>();
    list->reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto excep = std::make_unique<PGMIO_PCF_EXCEP>();
        excep->get_excepdata(file);
        pgmio_push_back_owned(*list, std::move(excep));
    }
    info->set_pcf_excep_list(list.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_jedec(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info) {
    if (!seek_section(file, position, count, PGMIO_PCF_JEDEC_BYTES)) return false;
    auto list = std::make_unique<PGMIO_PCF_JEDEC_LIST>();
    list->reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto jedec = std::make_unique<PGMIO_PCF_JEDEC>();
        uint16_t row_word = 0;
        file.read(jedec->m_col);
        file.read(jedec->m_row);
        file.read(jedec->m_n_cols);
        file.read(row_word);  // not used: the entry's row count is its column count
        jedec->m_n_rows = jedec->m_n_cols;
        file.read(jedec->m_mask);
        file.read(jedec->m_flags);
        pgmio_push_back_owned(*list, std::move(jedec));
    }
    info->set_pcf_jedec_list(list.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_sequence(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info) {
    if (!seek_section(file, position, count, 2)) return false;
    auto words = std::make_unique<uint16_t[]>(size_t(count));
    file.read_u16_array(words.get(), size_t(count));
    info->set_sequence(words.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_sid(FIO_BIN_IFILE& file, int position, int count, PGMIO_PCF_FILE_INFO* info) {
    if (!seek_section(file, position, count, 2)) return false;
    auto words = std::make_unique<uint16_t[]>(size_t(count));
    file.read_u16_array(words.get(), size_t(count));
    info->set_sid_values(words.release());
    return true;
}

#undef PCF_SERVER_INTERNAL_ERROR
