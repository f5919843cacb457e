// Standalone driver for the fuzz targets when they are not built against
// libFuzzer: every argument is a file or a folder of seed inputs, each fed
// once to LLVMFuzzerTestOneInput. Run under CTest, so a seed that crashes or
// trips a sanitizer fails the test run; mutation runs use libFuzzer instead.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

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
    LLVMFuzzerTestOneInput(data, size);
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
    if (argc > 1 && std::strncmp(argv[1], "-timeout=", 9) == 0) {
        const long seconds = std::strtol(argv[1] + 9, nullptr, 10);
        if (seconds < 1 || seconds > 86400) {
            std::fprintf(stderr, "bad time limit %s\n", argv[1]);
            return 2;
        }
        g_limit_seconds = static_cast<unsigned>(seconds);
        first = 2;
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
