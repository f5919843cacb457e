// The log the hcrypt tool writes in regression-test mode (HCRYPT_TEST_LOG,
// docs/hcrypt.md): one run per "end" line, each with its argument vector
// ("arg <argument>" lines, the program first) and its key file's mode
// ("keyfile-mode <octal>" or "none"). Header only; for the tests that run
// the built tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test_support {

struct HCRYPT_RUN {
    std::vector<std::string> argv;
    std::string mode;
};

// The runs the log at `log` records, in order; none when there is no log.
inline std::vector<HCRYPT_RUN> hcrypt_runs(const std::filesystem::path& log) {
    if (!std::filesystem::exists(log)) return {};
    std::vector<HCRYPT_RUN> runs(1);
    const std::string text = read_text(log);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("arg ", 0) == 0) runs.back().argv.push_back(line.substr(4));
        else if (line.rfind("keyfile-mode ", 0) == 0) runs.back().mode = line.substr(13);
        else if (line == "end") runs.emplace_back();
    }
    runs.pop_back();
    return runs;
}

}  // namespace test_support
