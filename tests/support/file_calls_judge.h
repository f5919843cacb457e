// The judge of the file-call recorder's logs (support/file_call_recorder.c,
// loaded with LD_PRELOAD): which calls of a request on names in the watched
// folders (its temporary folder, its output folder) may meet a name another
// user put there. docs/architecture.md ("Side files") says how a log is
// judged. Shared by the end-to-end sweep of brenna's roads and by the tests
// that run one flow of the library under the recorder in a program of
// their own (run_cases_under_recorder).
#pragma once

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace file_calls_judge {

namespace fs = std::filesystem;

// One recorded call (support/file_call_recorder.c's line).
// `from`, `from2`: the folder the recorder looked path, path2 up in when
// the name was relative; "" for a name given whole.
struct CALL {
    std::string pid, name, result, flags, mode, path, path2, from, from2;
};

inline std::vector<CALL> read_log(const fs::path& log) {
    std::vector<CALL> calls;
    std::istringstream lines(test_support::read_text(log));
    std::string line;
    while (std::getline(lines, line)) {
        CALL c;
        std::istringstream fields(line);
        for (std::string* f : {&c.pid, &c.name, &c.result, &c.flags, &c.mode, &c.path, &c.path2, &c.from, &c.from2})
            std::getline(fields, *f, '\t');
        // "a/./b" and "a/x/../b" are "a/b" (the recorder joins names as given).
        for (std::string* p : {&c.path, &c.path2, &c.from, &c.from2})
            if (!p->empty()) {
                *p = fs::path(*p).lexically_normal().string();
                // "a/b/" is the folder "a/b".
                if (p->size() > 1 && p->back() == '/') p->pop_back();
            }
        calls.push_back(c);
    }
    return calls;
}

inline bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The calls of `calls` on names inside the `watched` folders that may meet
// a name another user put there, one line each. A folder counts as the
// request's own from its successful mkdtemp or mkdir with mode 0700 in the
// log (the log holds one request: brenna and its children); a name as the
// request's own from its successful exclusive creation, or from a rename or
// link of a name of its own onto it. A name inside a folder of the
// request's own is allowed only when it was looked up from that folder or
// one below it: given whole, it passes through the folder's parent, where
// another user may have moved the folder away and put a link at its name.
inline std::vector<std::string> offences(const std::vector<CALL>& calls, const std::vector<std::string>& watched) {
    std::set<std::string> folders, names;
    std::vector<std::string> found;
    const auto is_watched = [&](const std::string& p) {
        for (const std::string& w : watched)
            if (inside(p, w)) return true;
        return false;
    };
    const auto in_own_folder = [&](const std::string& p) {
        for (const std::string& f : folders)
            if (inside(p, f)) return true;
        return false;
    };
    const auto own = [&](const std::string& p) { return names.count(p) != 0 || folders.count(p) != 0; };
    const auto from_own_folder = [&](const std::string& from) {
        for (const std::string& f : folders)
            if (from == f || inside(from, f)) return true;
        return false;
    };
    const auto listed = [&](const CALL& c, const std::string& why) {
        found.push_back("pid " + c.pid + " " + c.name + " " + c.path + (c.path2.empty() ? "" : " -> " + c.path2) +
                        " flags " + c.flags + " mode " + c.mode + why);
    };
    for (const CALL& c : calls) {
        if (c.name == "exec" || (!is_watched(c.path) && !is_watched(c.path2))) continue;
        // A folder of the request's own reached through its descriptor's
        // name ("/proc/self/fd/<n>") is the folder the descriptor holds: no
        // name is looked up.
        if (c.name == "open@fd" && folders.count(c.path) != 0 && c.path2.empty()) continue;
        const bool through_parent = (in_own_folder(c.path) && !from_own_folder(c.from)) ||
                                    (in_own_folder(c.path2) && !from_own_folder(c.from2));
        if (through_parent) {
            listed(c, " (a name inside a folder of the request's own, looked up through its parent)");
            continue;
        }
        // Inside a folder of the request's own, or that folder itself
        // looked up from it ("/proc/self/fd/<n>/" of its descriptor).
        if (!is_watched(c.path) || in_own_folder(c.path) || (folders.count(c.path) != 0 && from_own_folder(c.from)))
            continue;
        const bool ok = c.result != "-1";
        bool allowed = false;
        if (c.name == "open" || c.name == "openat" || c.name == "creat" || c.name == "spawn_open" ||
            c.name == "mkstemp") {
            const int flags = int(std::stol(c.flags, nullptr, 16));
            const int exclusive = O_CREAT | O_EXCL | O_NOFOLLOW;
            allowed = (flags & exclusive) == exclusive || c.name == "mkstemp" ||
                      (folders.count(c.path) != 0 && (flags & O_NOFOLLOW) != 0);
            if (allowed && ok && c.name != "spawn_open") names.insert(c.path);
        } else if (c.name == "mkdtemp" || c.name == "mkdir") {
            allowed = c.name == "mkdtemp" || c.mode == "700";
            if (allowed && ok) folders.insert(c.path);
        } else if (c.name == "rename" || c.name == "link") {
            allowed = own(c.path);
            if (allowed && ok) names.insert(c.path2);
        } else if (c.name == "unlink" || c.name == "remove") {
            allowed = names.count(c.path) != 0;
        } else if (c.name == "rmdir") {
            allowed = folders.count(c.path) != 0;
        }
        // chmod, truncate, symlink, fopen, chdir and any reopen through a
        // descriptor's name ("@fd") are never allowed.
        if (!allowed) listed(c, "");
    }
    return found;
}

// `text` quoted for the shell.
inline std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The environment that loads the recorder into a program and its children
// (a sanitized program runs it after its own runtime) and writes the log to
// `log`: text for a shell command line. `asan_options` are added to the
// sanitizer's options.
inline std::string recorder_environment(const fs::path& log, const std::string& asan_options = "") {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return "VELLUM_FILE_CALL_LOG=" + shell_quoted(log.string()) + " ASAN_OPTIONS=" +
           shell_quoted(std::string(asan ? asan : "") + ":verify_asan_link_order=0" + asan_options) +
           " LD_PRELOAD=" + shell_quoted(VELLUM_BINARY_DIR "/tests/libfile_call_recorder.so");
}

// In a case started by run_cases_under_recorder: the temporary folder the
// case's flow is to use (its TMPDIR once the case's fixture is set up,
// which makes its own files elsewhere); "" in any other run.
inline std::string recorded_tmpdir() {
    const char* log = std::getenv("VELLUM_FILE_CALL_LOG");
    const char* tmp = std::getenv("VELLUM_RECORDED_TMPDIR");
    return log != nullptr && *log != 0 && tmp != nullptr ? std::string(tmp) : std::string();
}

// A run of cases of this test program under the recorder.
struct RECORDED_RUN {
    int status = -1;     // the program's exit status
    std::string output;  // its standard output and error
    std::vector<CALL> calls;
    std::vector<std::string> offences;  // in the watched temporary folder
    // How many processes of the run were a program whose file name starts
    // with `name` ("python" for /usr/bin/python3.11).
    size_t runs_of(const std::string& name) const {
        size_t n = 0;
        for (const CALL& c : calls)
            n += c.name == "exec" && fs::path(c.path).filename().string().rfind(name, 0) == 0 ? 1 : 0;
        return n;
    }
    // The offences, one line each.
    std::string listing() const {
        std::string text;
        for (const std::string& o : offences) text += o + "\n";
        return text;
    }
};

// Runs the cases `tests` (a --gtest_filter) of this test program as a
// program of their own under the recorder, with the log and a fresh
// temporary folder "recorded_tmp" in `folder`. That temporary folder,
// which everyone may write (sticky, as /tmp) and which the cases make
// their TMPDIR (recorded_tmpdir()), is the one watched: the cases' fixture
// files lie elsewhere.
inline RECORDED_RUN run_cases_under_recorder(const std::string& tests, const fs::path& folder) {
    const fs::path tmp = folder / "recorded_tmp";
    const fs::path log = folder / "calls.log";
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    RECORDED_RUN run;
    run.output = test_support::command_output("env VELLUM_RECORDED_TMPDIR=" + shell_quoted(tmp.string()) + " " +
                                                  recorder_environment(log) + " " + shell_quoted(exe) +
                                                  " --gtest_filter=" + shell_quoted(tests) + " 2>&1",
                                              run.status);
    run.calls = read_log(log);
    run.offences = offences(run.calls, {fs::canonical(tmp).string()});
    return run;
}

}  // namespace file_calls_judge
