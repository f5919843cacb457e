// The environment CTest's cases run in: the launcher of every case
// (tests/support/test_batch.cpp) sets the run's temporary folder, the
// sanitizer options and the batch folder, for a case run in its file's batch
// as for one run alone. (Passed as a list-valued ENVIRONMENT property
// instead, only the first variable used to arrive.) Run by hand, from
// neither CTest nor the launcher, the case has nothing to check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace test_environment_test {

namespace {

// The name of the process that started this one.
std::string parent_name() {
    std::ifstream comm("/proc/" + std::to_string(::getppid()) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

TEST(TestEnvironment, CasesRunInTheRunsFoldersWithTheSanitizerOptions) {
    const std::string parent = parent_name();
    if (parent != "ctest" && parent != "test_batch") GTEST_SKIP() << "started by " << parent;
    const std::string build = VELLUM_BINARY_DIR;
    EXPECT_EQ(env("TMPDIR"), build + "/test-tmp");
    EXPECT_EQ(env("VELLUM_TEST_BATCHES"), build + "/test-batches");
    EXPECT_NE(env("ASAN_OPTIONS").find("detect_leaks=1"), std::string::npos) << env("ASAN_OPTIONS");
    EXPECT_NE(env("UBSAN_OPTIONS").find("halt_on_error=1"), std::string::npos) << env("UBSAN_OPTIONS");
}

}  // namespace

}  // namespace test_environment_test
