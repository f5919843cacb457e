// Runs the built brenna (VELLUM_BRENNA) as a separate process for the
// end-to-end tests: working folder, settings file and captured output are
// the test's own.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace brenna_run {

struct RUN {
    int code = -1;
    std::string out;
    std::string err;
};

// `s` quoted for the shell.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs brenna with `args` in `cwd` under the environment assignments
// `environment` (shell words); `scratch` receives the captured stdout and
// stderr.
inline RUN run_with(const std::filesystem::path& cwd, const std::filesystem::path& scratch,
                    const std::vector<std::string>& args, const std::string& environment) {
    std::string command = "cd " + quote(cwd.string()) + " && " + environment + " " + quote(VELLUM_BRENNA);
    for (const std::string& a : args) command += " " + quote(a);
    command += " >" + quote((scratch / "out.txt").string()) + " 2>" + quote((scratch / "err.txt").string());
    const int status = std::system(command.c_str());
    RUN r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test_support::read_text(scratch / "out.txt");
    r.err = test_support::read_text(scratch / "err.txt");
    return r;
}

// Runs brenna with `args` in `cwd`. `scratch` receives the settings file
// (text `ini`, named by VELLUM_INI) and the captured stdout and stderr.
inline RUN run(const std::filesystem::path& cwd, const std::filesystem::path& scratch,
               const std::vector<std::string>& args, const std::string& ini = "") {
    test_support::write_text(scratch / "settings.ini", ini);
    return run_with(cwd, scratch, args, "VELLUM_INI=" + quote((scratch / "settings.ini").string()));
}

// Runs brenna with `args` in `cwd` without VELLUM_INI: the settings file is
// the working folder's tessaly.ini. `scratch` receives the captured output.
inline RUN run_with_folder_settings(const std::filesystem::path& cwd, const std::filesystem::path& scratch,
                                    const std::vector<std::string>& args) {
    return run_with(cwd, scratch, args, "env -u VELLUM_INI");
}

// A request refused before any work: exit 1, the message line `message`,
// no internal error, and no file at `output`.
inline void expect_refused(const RUN& r, const std::string& message, const std::filesystem::path& output) {
    const std::string messages = r.out + r.err;
    EXPECT_EQ(r.code, 1) << messages;
    EXPECT_NE(messages.find(message + "\n"), std::string::npos) << "missing: " << message << "\nin: " << messages;
    EXPECT_EQ(messages.find("Internal Error"), std::string::npos) << messages;
    EXPECT_FALSE(std::filesystem::exists(output)) << output;
}

// A sample object file written by the build (`samples` target).
inline std::string sample(const std::string& name) {
    const std::filesystem::path p = std::filesystem::path(VELLUM_BINARY_DIR) / "samples" / name;
    EXPECT_TRUE(std::filesystem::exists(p)) << p << " is missing: build the `samples` target";
    return p.string();
}

}  // namespace brenna_run
