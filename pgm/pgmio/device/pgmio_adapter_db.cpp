// The programming-adapter database: PGMIO_ADAPTER_DATA_SERVER (the archive
// "<device database>/programmer/adapter_db" and its root entry) and
// PGMIO_ADAPTER_MANAGER (nested readers), declared in
// pgm/h/pgmio_adapter_export.h.
//
// Reading: the manager's first begin selects read mode; the first lookup
// opens the archive; the last end releases archive and root. Writing (the
// device-database builder): begin_write, init_adapter (stored root or a new
// empty one), insert_adapter_info per adapter, end_write.
//
// A persistence error never reaches the caller as a crash: its message is
// posted (old versions excepted) and the server holds no root, so lookups
// give null. A read-mode lookup that finds no archive posts 210006 with the
// archive's path once and gives null until the archive is opened again.
//
// Callers: other tools of the suite, tools/devicedb.
#include <memory>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "persistdb/persistdb.h"
#include "pgmio_adapter_export.h"
#include "pgmio_msg.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_adapter_db";

#define ADAPTER_SERVER_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_adapter_data_server", __LINE__)

PDB_ARCHIVE* PGMIO_ADAPTER_DATA_SERVER::s_adapter_db = nullptr;
PGMIO_ADAPTER_ENTRY* PGMIO_ADAPTER_DATA_SERVER::s_adapter_entry = nullptr;
PGMIO_ADAPTER_ENTRY* PGMIO_ADAPTER_DATA_SERVER::s_forgotten_entry = nullptr;
bool PGMIO_ADAPTER_DATA_SERVER::s_read_only = true;
bool PGMIO_ADAPTER_DATA_SERVER::s_missing = false;

PGMIO_ADAPTER_MANAGER* PGMIO_ADAPTER_MANAGER::s_manager = nullptr;
unsigned PGMIO_ADAPTER_MANAGER::s_count = 0;

namespace {

void adapter_root(PDB_SEGMENT& segment, PGMIO_ADAPTER_ENTRY** entry) {
    segment.set_root_type_name("PGMIO_ADAPTER_ENTRY");
    segment.set_field("ptr", 248);
    segment.transfer_object_ptr(entry, PGMIO_ADAPTER_ENTRY::pdb_thunk());
}

// Posts a caught persistence error unless it is an old version; errors that
// are not the framework's pass on.
void handle_persistence_failure(const TESSALY_EXCEPTION& e) {
    if (!e.is<PDB_ERRC>()) throw;  // called inside the handler: passes the caught exception on
    if (e.is<PDB_OLD_VERSION_ERRC>()) return;
    e.get_error()->post_message();
}

}  // namespace

std::string PGMIO_ADAPTER_DATA_SERVER::archive_path() {
    return gen_get_device_db_fullpath() + "/programmer/" + "adapter_db";
}

void PGMIO_ADAPTER_DATA_SERVER::begin_read() { s_read_only = true; }

void PGMIO_ADAPTER_DATA_SERVER::begin_write() {
    // The root is set aside, not deleted: mappings handed out stay valid
    // until the next init_adapter or end_read.
    if (s_adapter_entry) {
        delete s_forgotten_entry;
        s_forgotten_entry = s_adapter_entry;
    }
    s_adapter_entry = nullptr;
    s_read_only = false;
}

bool PGMIO_ADAPTER_DATA_SERVER::init_adapter() {
    const std::string path = archive_path();
    delete s_adapter_entry;
    s_adapter_entry = nullptr;
    delete s_forgotten_entry;
    s_forgotten_entry = nullptr;
    if (s_adapter_db) {
        s_adapter_db->close();
        delete s_adapter_db;
        s_adapter_db = nullptr;
    }
    s_missing = false;

    s_adapter_db = new PDB_ARCHIVE;
    s_adapter_db->open(path);
    try {
        pdb_read_ptr(s_adapter_db, "", PDB_DDB_SEG_BASE::extension, adapter_root, &s_adapter_entry, nullptr,
                     k_internal_error_source, __LINE__, "PGMIO");
        // An archive whose root is null holds no adapters.
        if (!s_adapter_entry) s_adapter_entry = new PGMIO_ADAPTER_ENTRY;
        return true;
    } catch (const TESSALY_EXCEPTION& e) {
        if (e.is<PDB_INVALID_PATH_ERRC>()) {
            s_adapter_entry = new PGMIO_ADAPTER_ENTRY;
            s_missing = s_read_only;
            return !s_read_only;
        }
        handle_persistence_failure(e);
        delete s_adapter_entry;
        s_adapter_entry = nullptr;
        return false;
    }
}

bool PGMIO_ADAPTER_DATA_SERVER::is_init() { return s_adapter_db != nullptr; }

PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(int id) {
    if (!is_init() && !init_adapter() && s_missing) {
        pgmio_post_file_io_error(archive_path());
        return nullptr;
    }
    if (s_missing || !s_adapter_entry) return nullptr;
    return s_adapter_entry->get_adapter_info(id);
}

bool PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(int id, PGMIO_ADAPTER_MAPPING* mapping) {
    if (!is_init()) init_adapter();
    if (!s_adapter_entry) return false;
    return s_adapter_entry->insert_adapter_info(id, mapping);
}

void PGMIO_ADAPTER_DATA_SERVER::end_read() {
    if (s_adapter_db) {
        s_adapter_db->close();
        delete s_adapter_db;
        s_adapter_db = nullptr;
    }
    delete s_adapter_entry;
    s_adapter_entry = nullptr;
    delete s_forgotten_entry;
    s_forgotten_entry = nullptr;
    s_missing = false;
}

void PGMIO_ADAPTER_DATA_SERVER::end_write() {
    if (!s_adapter_db) ADAPTER_SERVER_INTERNAL_ERROR("s_adapter_db != NULL");
    try {
        pdb_write_ptr(s_adapter_db, "", PDB_DDB_SEG_BASE::extension, adapter_root, s_adapter_entry, 0, 7, 0);
    } catch (const TESSALY_EXCEPTION& e) {
        try {
            handle_persistence_failure(e);
        } catch (...) {
            s_adapter_db->close();
            throw;
        }
    }
    s_adapter_db->close();
}

PGMIO_ADAPTER_MANAGER* PGMIO_ADAPTER_MANAGER::get_instance() {
    if (!s_manager) s_manager = new PGMIO_ADAPTER_MANAGER;
    return s_manager;
}

void PGMIO_ADAPTER_MANAGER::delete_instance() {
    delete s_manager;
    s_manager = nullptr;
}

void PGMIO_ADAPTER_MANAGER::begin() {
    if (s_count == 0) PGMIO_ADAPTER_DATA_SERVER::begin_read();
    ++s_count;
}

void PGMIO_ADAPTER_MANAGER::end() {
    if (s_count == 0) return;
    if (--s_count == 0) PGMIO_ADAPTER_DATA_SERVER::end_read();
}

PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_MANAGER::get_adapter_info(int id) {
    return PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(id);
}

#undef ADAPTER_SERVER_INTERNAL_ERROR
