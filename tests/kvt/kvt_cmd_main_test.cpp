// Tests of the brenna program itself: the entry point, the tool framework
// and the modes that need no input file, run as a separate process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace kvt_cmd_main_test {

namespace {

struct RUN {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};

RUN run(const std::string& args) {
    RUN result;
    const std::string command = std::string("'") + VELLUM_BRENNA + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

TEST(KvtCmdMain, ModesWithoutInputFiles) {
    struct CASE {
        std::string args;
        int exit_code;
        std::string output;  // exact, or a prefix when it ends with "..."
    };
    const CASE cases[] = {
        {"", 1, "Error (19510): Incomplete command. Use \"-h\" or \"--help\" option to display command information.\n"},
        {"--check_integrity", 1,
         "Error (19510): Incomplete command. Use \"-h\" or \"--help\" option to display command information.\n"},
        {"-c --ccert x", 1,
         "Error (20544): Following options \"c|convert, helper_image, ccert, provision_image\" must be exclusive to "
         "each other for a successful file generation.\n"},
        {"-o =x -c a.sof", 1,
         "Error (21999): Found unsupported option string: \n"
         "Error (17004): Option \"-o\" with value \"=x\" was not accepted.\n"},
        {"a.sof", 1, "Error (17005): Unexpected argument \"a.sof\".\n"},
        {"-l -c", 0, std::string(66, '-') + "\nOutput file type" + std::string(20, ' ') + "Description\n..."},
    };
    for (const auto& c : cases) {
        const RUN r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
        if (c.output.size() > 3 && c.output.compare(c.output.size() - 3, 3, "...") == 0)
            EXPECT_THAT(r.output, testing::StartsWith(c.output.substr(0, c.output.size() - 3))) << c.args;
        else
            EXPECT_EQ(r.output, c.output) << c.args;
    }
}

TEST(KvtCmdMain, ListEndsWithTheOptionTable) {
    const RUN r = run("--list");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.output, testing::HasSubstr("\n" + std::string(66, '-') + "\nOption" + std::string(30, ' ') +
                                             "Description\n" + std::string(66, '-') + "\n"));
    EXPECT_THAT(r.output, testing::HasSubstr("\nmode" + std::string(32, ' ') + "Configuration scheme"));
    EXPECT_THAT(r.output, testing::EndsWith(" \n\n\n"));
}

}  // namespace kvt_cmd_main_test
