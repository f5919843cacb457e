// Standalone driver for the fuzz targets when they are not built against
// libFuzzer: every argument is a file or a folder of seed inputs, each fed
// once to LLVMFuzzerTestOneInput. Run under CTest, so a seed that crashes or
// trips a sanitizer fails the test run; mutation runs use libFuzzer instead.
//
// Built into the one corpus runner of every target (fuzz/CMakeLists.txt),
// the driver takes the target's name first ("-target=NAME") and feeds the
// inputs to that target's entry, found in the generated table
// fuzz_target_table.h; each target's entry is its LLVMFuzzerTestOneInput
// under the name fuzz_one_input_NAME.
//
// Each input has a time limit (10 s; "-timeout=N" before the inputs sets N
// seconds, as libFuzzer spells it): an input still running then stops the
// run with its name and a non-zero exit, so a seed that makes a reader slow
// fails CI instead of hanging it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef VELLUM_FUZZ_TARGET_TABLE
#include "fuzz_target_table.h"
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
#endif

namespace {

using ONE_INPUT = int (*)(const uint8_t*, size_t);
#ifdef VELLUM_FUZZ_TARGET_TABLE
ONE_INPUT g_target = nullptr;
#else
ONE_INPUT g_target = LLVMFuzzerTestOneInput;
#endif

unsigned g_limit_seconds = 10;
// What the alarm handler prints: made before each input, since the handler
// may only write.
char g_timeout_message[4096];
size_t g_timeout_length = 0;

extern "C" void on_timeout(int) {
    (void)!::write(STDERR_FILENO, g_timeout_message, g_timeout_length);
    ::_exit(3);
}

void run_timed(const std::string& name, const uint8_t* data, size_t size) {
    const int n = std::snprintf(g_timeout_message, sizeof g_timeout_message,
                                "input %s ran longer than %u s: run failed\n", name.c_str(), g_limit_seconds);
    g_timeout_length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof g_timeout_message - 1);
    ::alarm(g_limit_seconds);
    g_target(data, size);
    ::alarm(0);
}

int run_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run_timed(file.string(), bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
#ifdef VELLUM_FUZZ_TARGET_TABLE
    if (argc > 1 && std::strncmp(argv[1], "-target=", 8) == 0) {
        for (const FUZZ_TARGET& t : FUZZ_TARGETS)
            if (std::strcmp(t.name, argv[1] + 8) == 0) g_target = t.one_input;
        first = 2;
    }
    if (g_target == nullptr) {
        std::fprintf(stderr, "usage: %s -target=NAME [-timeout=N] INPUT...; NAME is one of:", argv[0]);
        for (const FUZZ_TARGET& t : FUZZ_TARGETS) std::fprintf(stderr, " %s", t.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
#endif
    if (argc > first && std::strncmp(argv[first], "-timeout=", 9) == 0) {
        const long seconds = std::strtol(argv[first] + 9, nullptr, 10);
        if (seconds < 1 || seconds > 86400) {
            std::fprintf(stderr, "bad time limit %s\n", argv[first]);
            return 2;
        }
        g_limit_seconds = static_cast<unsigned>(seconds);
        ++first;
    }
    struct sigaction action {};
    action.sa_handler = on_timeout;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);

    int failures = 0;
    int runs = 0;
    for (int i = first; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file()) {
                    failures += run_file(entry.path());
                    ++runs;
                }
            }
        } else {
            failures += run_file(arg);
            ++runs;
        }
    }
    // An empty input is always a useful case as well.
    run_timed("(empty)", nullptr, 0);
    std::printf("%d inputs run, %d unreadable\n", runs + 1, failures);
    return failures == 0 ? 0 : 1;
}
