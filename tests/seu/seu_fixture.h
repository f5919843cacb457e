// What the sensitivity tests share: a rectangle with links and the worked
// scheme (seu_worked_scheme.h), whose tables, section bytes and report the
// tests derive by hand; and the run of tools/smhcheck.py, the checker of
// sensitivity data that shares no code with vellum, on what a test wrote.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "seu/seu_worked_scheme.h"
#include "support/test_support.h"

namespace seu_fixture {

// tools/smhcheck.py (at `script`: test files name it through
// VELLUM_SOURCE_DIR) on `file`, raw section bytes or a ".smh" hex file: its
// exit code (0 accepted, 1 refused), with what it printed in `output`.
inline int smhcheck_file(const char* script, const std::filesystem::path& file, std::string* output = nullptr) {
    int status = -1;
    const std::string out = test_support::command_output(
        "/usr/bin/python3 '" + std::string(script) + "' '" + file.string() + "' 2>&1", status);
    if (output != nullptr) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same on section bytes, written to a temporary file.
inline int smhcheck(const char* script, const std::vector<uint8_t>& bytes, std::string* output = nullptr) {
    test_support::TempDir dir;
    test_support::write_bytes(dir / "section.bin", bytes);
    return smhcheck_file(script, dir / "section.bin", output);
}

}  // namespace seu_fixture
