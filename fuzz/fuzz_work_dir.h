// A private folder for the files one fuzz run writes (targets that read
// through file paths), created on first use and removed at exit. Named after
// the target and the process, so parallel runs never share it. It lies in
// the temporary folder the library itself uses (TMPDIR when set and not
// empty, else /tmp): an empty TMPDIR, which std::filesystem refuses, works.
// A folder that cannot be made ends the run with a message saying so and
// exit code 1, never with a crash file of an input that is not to blame.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "basekit/basekit.h"

namespace fuzz_support {

class WORK_DIR {
public:
    explicit WORK_DIR(const std::string& prefix)
        : m_path(std::filesystem::path(gen_get_temp_path()) / (prefix + std::to_string(::getpid()))) {
        std::error_code ec;
        std::filesystem::create_directories(m_path, ec);
        if (ec || !std::filesystem::is_directory(m_path)) {
            std::fprintf(stderr, "fuzz: cannot make the work folder %s (%s); set TMPDIR to a writable folder\n",
                         m_path.c_str(), ec ? ec.message().c_str() : "not a folder");
            // Not exit(): libFuzzer would take it for a finding of the input.
            std::_Exit(1);
        }
    }
    ~WORK_DIR() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    WORK_DIR(const WORK_DIR&) = delete;
    WORK_DIR& operator=(const WORK_DIR&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes a fixture file of the work folder; a fixture that cannot be written
// ends the run (every later result would be meaningless).
inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::abort();
}

// Copies `sample`, a file of the build's sample maker in folder `samples`,
// to `to`; a sample that cannot be copied ends the run (the samples target
// builds them, and every later result would be meaningless without it).
inline void copy_sample(const std::filesystem::path& samples, const std::string& sample,
                        const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(samples / sample, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) std::abort();
}

}  // namespace fuzz_support
