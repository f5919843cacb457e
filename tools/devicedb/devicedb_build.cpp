// The device-database builder (see devicedb_build.h): writes each checked
// source's ".pcf" file and cache archive into a staging folder beside the
// database's "programmer" folder, checks the archive by reading it back, and
// moves both files into place.
#include "devicedb_build.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "basekit/side_folder.h"
#include "devicedb_adapters.h"
#include "devicedb_fuse.h"
#include "devicedb_helpers.h"
#include "devicedb_parts.h"
#include "devicedb_pcf_writer.h"
#include "devicedb_records.h"
#include "devicedb_seu.h"
#include "devicedb/devicedb_tables.h"
#include "pgmio_sensitivity_export.h"
#include "noticer/noticer.h"
#include "persistdb/persistdb.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"

namespace fs = std::filesystem;

namespace vellum_devicedb {

namespace {

constexpr const char* COMMAND = "vellum_devicedb_build";
constexpr const char* DB_FOLDER_VARIABLE = "VELLUM_DEVICEDB";

// Points the library's device-database folder at another folder while it
// lives (the archive server forms its paths from that folder).
class DB_FOLDER_OVERRIDE {
public:
    explicit DB_FOLDER_OVERRIDE(const std::string& folder) {
        if (const char* old = std::getenv(DB_FOLDER_VARIABLE)) m_old = old;
        ::setenv(DB_FOLDER_VARIABLE, folder.c_str(), 1);
    }
    ~DB_FOLDER_OVERRIDE() {
        if (m_old) {
            ::setenv(DB_FOLDER_VARIABLE, m_old->c_str(), 1);
        } else {
            ::unsetenv(DB_FOLDER_VARIABLE);
        }
    }
    DB_FOLDER_OVERRIDE(const DB_FOLDER_OVERRIDE&) = delete;
    DB_FOLDER_OVERRIDE& operator=(const DB_FOLDER_OVERRIDE&) = delete;

private:
    std::optional<std::string> m_old;
};

// Creates the new file `name` (relative to the staging folder) through the
// folder's descriptor, with the mode an ordinary creation gives (0666 less
// the process's mask), and writes `bytes` into it.
void write_staged_file(GEN_SIDE_FOLDER& staging, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = staging.path() + "/" + name;
    const int fd = ::openat(staging.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw BUILD_ERROR(path + ": cannot create: " + std::strerror(errno));
    if (!gen_write_all_and_close(fd, bytes.data(), bytes.size())) throw BUILD_ERROR(path + ": cannot write");
}

void make_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) throw BUILD_ERROR(path.string() + ": cannot create the folder: " + ec.message());
}

// Stores the records through the archive server's write path into
// <staging>/programmer/<name>_pcf.ddb, then reads the archive back and
// checks that it holds as many records. Takes over records.
void write_archive(const PCF_SOURCE& source, std::vector<PGMIO_PCF_FILE_INFO*>* records, const fs::path& staging) {
    const DB_FOLDER_OVERRIDE folder(staging.string());
    const fs::path archive = staging / "programmer" / (source.name + "_pcf.ddb");

    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    const bool found = PGMIO_PCF_DATA_SERVER::init_pcf(source.name, &entry);
    if (!found || entry == nullptr) {
        delete entry;
        delete_records(records);
        PGMIO_PCF_DATA_SERVER::end_read();
        PGMIO_PCF_DATA_SERVER::begin_read();
        throw BUILD_ERROR(archive.string() + ": cannot open the archive for writing");
    }
    if (!PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(source.name, records, &entry) || entry == nullptr) {
        delete entry;
        delete_records(records);
        PGMIO_PCF_DATA_SERVER::end_read();
        PGMIO_PCF_DATA_SERVER::begin_read();
        throw BUILD_ERROR(archive.string() + ": cannot hand the records to the archive entry");
    }
    // The entry owns the records from here on.
    PGMIO_PCF_DATA_SERVER::end_write(entry);
    delete entry;
    PGMIO_PCF_DATA_SERVER::begin_read();

    std::error_code ec;
    if (!fs::is_regular_file(archive, ec)) throw BUILD_ERROR(archive.string() + ": the archive was not written");

    PGMIO_PCF_ENTRY* check = nullptr;
    const bool read = PGMIO_PCF_DATA_SERVER::init_pcf(source.name, &check);
    PGMIO_PCF_DATA_SERVER::end_read();
    const size_t n_read = (read && check && check->m_file_info) ? check->m_file_info->size() : 0;
    const bool complete = read && check && check->m_file_info;
    delete check;
    if (!complete || n_read != source.records.size()) {
        throw BUILD_ERROR(archive.string() + ": reading the written archive back failed (" + std::to_string(n_read) +
                          " of " + std::to_string(source.records.size()) + " records)");
    }
}

}  // namespace

void write_adapter_archive(const PGMIO_ADAPTER_ENTRY& source, const std::string& db_folder) {
    const DB_FOLDER_OVERRIDE folder(db_folder);
    const fs::path archive = fs::path(db_folder) / "programmer" / "adapter_db.ddb";
    make_folder(archive.parent_path());
    // Start from an empty database: the write road keeps a stored root.
    std::error_code ec;
    fs::remove(archive, ec);

    PGMIO_ADAPTER_DATA_SERVER::begin_write();
    if (!PGMIO_ADAPTER_DATA_SERVER::init_adapter()) {
        PGMIO_ADAPTER_DATA_SERVER::end_read();
        PGMIO_ADAPTER_DATA_SERVER::begin_read();
        throw BUILD_ERROR(archive.string() + ": cannot open the archive for writing");
    }
    for (const auto& [id, mapping] : source.m_adapter_map) {
        auto copy = std::make_unique<PGMIO_ADAPTER_MAPPING>(*mapping);
        if (!PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(id, copy.get())) {
            PGMIO_ADAPTER_DATA_SERVER::end_read();
            PGMIO_ADAPTER_DATA_SERVER::begin_read();
            throw BUILD_ERROR(archive.string() + ": adapter " + std::to_string(id) + " was not taken");
        }
        copy.release();
    }
    PGMIO_ADAPTER_DATA_SERVER::end_write();
    PGMIO_ADAPTER_DATA_SERVER::end_read();
    PGMIO_ADAPTER_DATA_SERVER::begin_read();

    // Read back through a private archive: the server's read mode would
    // prompt for ids it lacks.
    PDB_ARCHIVE check;
    PGMIO_ADAPTER_ENTRY* read = nullptr;
    bool same = false;
    if (check.open((fs::path(db_folder) / "programmer" / "adapter_db").string())) {
        pdb_read_ptr(&check, "", PDB_DDB_SEG_BASE::extension,
                     [](PDB_SEGMENT& segment, PGMIO_ADAPTER_ENTRY** entry) {
                         segment.set_root_type_name("PGMIO_ADAPTER_ENTRY");
                         segment.set_field("ptr", 248);
                         segment.transfer_object_ptr(entry, PGMIO_ADAPTER_ENTRY::pdb_thunk());
                     },
                     &read, nullptr, __FILE__, __LINE__, "PGMIO");
        same = read && same_adapters(*read, source);
    }
    delete read;
    check.close();
    if (!same) {
        fs::remove(archive, ec);
        throw BUILD_ERROR(archive.string() + ": reading the written archive back did not give the source");
    }
}

namespace {

void remove_outputs(const fs::path& programmer, const std::string& name) {
    std::error_code ec;
    fs::remove(programmer / (name + ".pcf"), ec);
    fs::remove(programmer / (name + "_pcf.ddb"), ec);
    fs::remove(programmer / (name + ".fid"), ec);
    fs::remove(programmer / (name + ".ddb"), ec);
}

// Moves the staged file `name` (relative to the staging folder's
// descriptor) to `to`.
void move_into_place(const GEN_SIDE_FOLDER& staging, const std::string& name, const fs::path& to) {
    if (::renameat(staging.fd(), name.c_str(), AT_FDCWD, to.c_str()) != 0)
        throw BUILD_ERROR(to.string() + ": cannot move the new file into place: " + std::strerror(errno));
}

}  // namespace

void build_source(const PCF_SOURCE& source, const std::string& db_folder, PGMIO_SENSITIVITY_DEFINITION* sensitivity) {
    const fs::path db = fs::absolute(db_folder).lexically_normal();
    const fs::path programmer = db / "programmer";
    try {
        // Everything that can refuse the source runs before the disk is
        // touched.
        const std::vector<uint8_t> pcf = write_pcf_bytes(source);
        std::vector<PGMIO_PCF_FILE_INFO*>* records = source.archive ? build_records(source) : nullptr;

        // The staging folder is made inside the database (the moves into
        // place are renames within one file system) under a name nobody can
        // foresee, mode 0700, so another user who may write the database
        // can neither plant it nor write into it. The files are written and
        // moved through its descriptor; the archive writers open their files
        // by name, so before the moves the name must still hold the folder.
        make_folder(db);
        GEN_SIDE_FOLDER staging(GEN_SIDE_FOLDER::OWN{}, db.string(), ".staging." + source.name + ".");
        const std::string base = "programmer/" + source.name;
        try {
            if (staging.path().empty())
                throw BUILD_ERROR(db.string() + ": cannot create the staging folder: " + std::strerror(errno));
            if (::mkdirat(staging.fd(), "programmer", 0777) != 0)
                throw BUILD_ERROR(staging.path() + "/programmer: cannot create the folder: " + std::strerror(errno));
            write_staged_file(staging, base + ".pcf", pcf);
            if (source.fault_injection)
                write_staged_file(staging, base + ".fid", fidq_database_bytes(source.fault_injection->db));
        } catch (...) {
            delete_records(records);
            throw;
        }
        if (records) write_archive(source, records, staging.path());
        if (sensitivity) write_sensitivity_archive(*sensitivity, staging.path() + "/" + base);
        if (!staging.name_holds_folder())
            throw BUILD_ERROR(staging.path() + ": the staging folder was moved or replaced while the build wrote it");

        make_folder(programmer);
        move_into_place(staging, base + ".pcf", programmer / (source.name + ".pcf"));
        if (source.archive) {
            move_into_place(staging, base + "_pcf.ddb", programmer / (source.name + "_pcf.ddb"));
        } else {
            std::error_code ec;
            fs::remove(programmer / (source.name + "_pcf.ddb"), ec);
        }
        if (source.fault_injection) {
            move_into_place(staging, base + ".fid", programmer / (source.name + ".fid"));
        } else {
            std::error_code ec;
            fs::remove(programmer / (source.name + ".fid"), ec);
        }
        if (sensitivity) {
            move_into_place(staging, base + ".ddb", programmer / (source.name + ".ddb"));
        } else {
            std::error_code ec;
            fs::remove(programmer / (source.name + ".ddb"), ec);
        }
    } catch (...) {
        remove_outputs(programmer, source.name);
        throw;
    }
}

int run_builder(const std::vector<std::string>& args, std::ostream& err) {
    std::string out;
    std::string tables;
    std::string helpers;
    std::string adapters;
    std::string fuse;
    std::vector<std::string> inputs;
    bool bad = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if (args[i] == "--tables" && i + 1 < args.size()) {
            tables = args[++i];
        } else if (args[i] == "--helpers" && i + 1 < args.size()) {
            helpers = args[++i];
        } else if (args[i] == "--adapters" && i + 1 < args.size()) {
            adapters = args[++i];
        } else if (args[i] == "--fuse" && i + 1 < args.size()) {
            fuse = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            bad = true;
            break;
        } else {
            inputs.push_back(args[i]);
        }
    }
    const int n_modes =
        int{!inputs.empty()} + int{!tables.empty()} + int{!helpers.empty()} + int{!adapters.empty()} + int{!fuse.empty()};
    if (bad || out.empty() || n_modes != 1) {
        err << "usage: " << COMMAND << " --out <device-database folder> <source.json>...\n"
            << "       " << COMMAND << " --out <device-database folder> --tables <data/devicedb folder>\n"
            << "       " << COMMAND << " --out <device-database folder> --helpers <helper_sofs.json>\n"
            << "       " << COMMAND << " --out <device-database folder> --adapters <adapters.json>\n"
            << "       " << COMMAND << " --out <device-database folder> --fuse <data/devicedb folder>\n";
        return 2;
    }
    if (!tables.empty()) return run_tables_builder(tables, out, err);
    if (!helpers.empty()) return run_helpers_builder(helpers, out, err);
    if (!fuse.empty()) return run_fuse_builder(fuse, out, err);
    if (!adapters.empty()) {
        try {
            write_adapter_archive(*read_adapter_source(adapters), out);
        } catch (const std::exception& e) {
            err << COMMAND << ": error: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

    std::vector<PCF_SOURCE> sources;
    sources.reserve(inputs.size());
    std::vector<std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION>> definitions;
    try {
        for (const std::string& path : inputs) sources.push_back(read_source_file(path));
        // The definitions read family traits from the tables of the
        // database being built.
        const DB_FOLDER_OVERRIDE folder(out);
        devicedb_tables_reload();
        struct RELOAD_AFTER {
            ~RELOAD_AFTER() { devicedb_tables_reload(); }
        } reload_after;
        for (size_t i = 0; i < sources.size(); ++i)
            definitions.push_back(sources[i].sensitivity ? build_sensitivity_definition(sources[i], inputs[i]) : nullptr);
    } catch (const SOURCE_ERROR& e) {
        // A refused source leaves nothing of its name behind.
        const size_t failed = sources.size() < inputs.size() ? sources.size() : definitions.size();
        std::string base = fs::path(inputs[failed]).filename().string();
        if (base.size() > 5 && base.compare(base.size() - 5, 5, ".json") == 0) {
            base.resize(base.size() - 5);
            if (is_valid_pcf_name(base)) remove_outputs(fs::path(out) / "programmer", base);
        }
        err << COMMAND << ": error: " << e.what() << "\n";
        return 1;
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        const PCF_SOURCE& source = sources[i];
        try {
            build_source(source, out, definitions[i].get());
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            err << COMMAND << ": error: " << source.name << ": internal error while building: " << e.text << "\n";
            return 1;
        } catch (const std::exception& e) {
            err << COMMAND << ": error: " << source.name << ": " << e.what() << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace vellum_devicedb
