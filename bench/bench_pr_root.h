// The device-database root of a PR benchmark process: the shipped root
// copied into a temporary folder, with SYNPRWDV's source scaled to a given
// frame geometry (data words per frame, frames) and rebuilt there by the
// build's database builder, then made the process's database. Made once per
// process at the first case that reads the database (the programming-
// control data server keeps what it read), removed at exit.
//
// Used by the PR benchmarks (pr_bitstream_bench, pr_merge_bench) and the
// sensitivity benchmark (sensitivity_bench), which also gives the record
// spare-row constants.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "basekit/basekit.h"
#include "devicedb/devicedb_tables.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace bench_pr_root {

struct ROOT {
    std::filesystem::path dir;
    std::string problem;
    ~ROOT() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

// Makes `root` for SYNPRWDV with `words` data words per frame and `frames`
// frames (a CRAM of 32 words frames bits); `tag` names the folder; `edit`,
// when given, changes the scaled record further. Empty text when it is
// ready, else what went wrong.
inline std::string make_scaled_root(ROOT& root, const std::string& tag, uint64_t words, uint64_t frames,
                                    const std::function<void(nlohmann::json& record)>& edit = {}) {
    namespace fs = std::filesystem;
    const uint64_t cram_bits = 32 * words * frames;
    // The build folder holds the builder and names the source tree.
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const fs::path builder = build / "tools" / "devicedb" / "vellum_devicedb_build";
    if (!fs::exists(builder)) return "no database builder at " + builder.string();
    std::ifstream cache(build / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    std::string line;
    fs::path tree;
    while (std::getline(cache, line))
        if (line.rfind(key, 0) == 0) tree = line.substr(key.size());
    const fs::path source = tree / "data" / "devicedb" / "pcf" / "wendralv_synprwdv.json";
    std::ifstream in(source);
    if (!in) return "cannot read " + source.string();
    nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) return "cannot parse " + source.string();

    root.dir = fs::temp_directory_path() / (tag + "_" + std::to_string(::getpid()));
    std::error_code error;
    fs::remove_all(root.dir, error);
    fs::copy(gen_get_device_db_fullpath(), root.dir, fs::copy_options::recursive, error);
    if (error) return "cannot copy the shipped database: " + error.message();

    nlohmann::json& record = json["records"][0];
    // The record's bit count is (n_rows << 16) | n_cols.
    record["data_fields"][0]["n_rows"] = cram_bits >> 16;
    record["data_fields"][0]["n_cols"] = cram_bits & 0xFFFF;
    nlohmann::json& constants = record["f2p_constants"];
    constants["frame_bits"] = 32 * words;
    constants["n_frames"] = frames;
    constants["cram_size"] = cram_bits;
    constants["parallel_frame_size"] = words;
    if (edit) edit(record);
    const fs::path scaled = root.dir / "wendralv_synprwdv.json";
    std::ofstream(scaled) << json.dump(2);
    const std::string command = "'" + builder.string() + "' --out '" + root.dir.string() + "' '" +
                                scaled.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) return "the database builder failed: " + command;

    ::setenv("VELLUM_DEVICEDB", root.dir.c_str(), 1);
    devicedb_tables_reload();
    ZOD_AVOICE_INDEX::unload();
    return "";
}

// The device's first programming-control record (looked up under its
// control-file name in lower case, as the PR generator does).
inline const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device) {
    std::string name = device->get_pcf();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(name);
    return records != nullptr && !records->empty() ? records->front() : nullptr;
}

}  // namespace bench_pr_root
