// Fuzz target of the conversion-setup file reader: the input is read as a
// setup file twice, each time into a fresh setup that holds file options,
// on-die flash options and advanced options (so every element has a place
// to go): once through the XML road from memory, once written as a file
// through PGMIO_CCF::read_cof, which tells the forms apart and hands the
// older sectioned form to its reader. The reads run in a scratch folder
// holding samples of the build's sample maker under their own names
// (SAMPLES below), so a setup that names one by a relative path loads it as
// a chain element, and an update setup reaches the remote-update reading of
// its base; other names are refused by the object-file precheck. That
// precheck takes only devices whose device information offers the setup's
// conversion flow (support_dvq), which no shipped die does: the target reads
// a copy of the device database in which every die offers it (the rest of
// the database is linked, not copied). Internal errors throw and count as
// findings; so do leaks (the driver runs under LeakSanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "basekit/basekit.h"
#include "devicedb/devicedb_tables.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"
#include "pgmio_xml_cof_doc.h"

namespace setup_file_fuzz {

namespace {

namespace fs = std::filesystem;

const char* const SAMPLES[] = {"synroad.sof", "synimg16.sof", "synimg16.pof", "synimg16.jic", "synroadc2.sof"};

// Makes `root` the device database: the shipped one with support_dvq on in
// every die's device information.
void use_database_offering_every_die(const fs::path& root) {
    const fs::path shipped = gen_get_device_db_fullpath();
    fs::create_directories(root / "platform");
    for (const fs::path& folder : {fs::path(), fs::path("platform")})
        for (const auto& entry : fs::directory_iterator(shipped / folder))
            if (entry.path().filename() != "platform" && entry.path().filename() != "devicedb.json")
                fs::create_symlink(entry.path(), root / folder / entry.path().filename());
    std::ifstream in(shipped / "platform" / "devicedb.json");
    nlohmann::json table = nlohmann::json::parse(in, nullptr, false);
    if (table.is_discarded()) std::abort();  // no device database: nothing to read against
    for (nlohmann::json& die : table["dies"]) die["devinfo"]["support_dvq"] = true;
    fuzz_support::write_file(root / "platform" / "devicedb.json", table.dump());
    if (::setenv("VELLUM_DEVICEDB", root.c_str(), 1) != 0) std::abort();
    devicedb_tables_reload();
    ZOD_AVOICE_INDEX::unload();
}

// The scratch folder with its samples and device database.
const fs::path& scratch() {
    static fuzz_support::WORK_DIR work("setup_file_fuzz_");
    static const bool ready = [] {
        for (const char* sample : SAMPLES) fuzz_support::copy_sample(VELLUM_SAMPLES_DIR, sample, work.path() / sample);
        use_database_offering_every_die(work.path() / "devicedb");
        return true;
    }();
    (void)ready;
    return work.path();
}

// One setup with everything the reader may write into.
struct FRESH_SETUP {
    PGMIO_FILE_OPTIONS options;
    DSET_MK_DEV_OPTIONS_INFO on_die;
    PGMIO_DVQ_ADVANCED_OPTIONS advanced;
    PGMIO_CCF setup{FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false};
    FRESH_SETUP() {
        setup.set_internal_configuration_option(&on_die);
        setup.set_dvq_advanced_options(&advanced);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = scratch();
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = (folder / "input.cof").string();
    // Relative names in a setup file are read from the current folder (the
    // driver reads its inputs from its own).
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    {
        FRESH_SETUP fresh;
        pgmio_cof_parse_xml(&fresh.setup, path, &bytes);
    }
    {
        fuzz_support::write_file(path, bytes);
        FRESH_SETUP fresh;
        bool is_nand = false;
        PGMIO_CCF::read_cof(FIO_PATH(path), &fresh.setup, &is_nand, true);
    }
    fs::current_path(previous);
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return 0;
}

}  // namespace setup_file_fuzz
