// PGMIO_FBGEN_PROXY::run_python_scripts: which form a script command runs
// in, the command-line form through a real interpreter (a `python` link to
// python3 in the test's folder) on temporary files, the embedded form
// through pybridge functions, what a failed script posts and leaves, and
// that no argument is ever read by a shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pybridge/pybridge.h"
#include "support/file_calls_judge.h"
#include "support/test_support.h"
#include "taskrun/taskrun.h"

namespace fbgen_scripts_test {

namespace fs = std::filesystem;

namespace {

// The test script: the last two arguments are the input and output files;
// the first argument after the script chooses what it does. Every run
// records its arguments (those after the script, NUL-separated) in
// args.txt in the current folder and prints two trace lines.
const char* const SIGN_PY = R"(import os, sys
args = sys.argv[1:]
with open('args.txt', 'wb') as f:
    f.write(b'\0'.join(a.encode('utf-8', 'surrogateescape') for a in args))
src, dst = args[-2], args[-1]
mode = args[0] if len(args) > 2 else 'invert'
data = open(src, 'rb').read()
print('trace one')
print('  trace two  ')
if mode == 'invert':
    open(dst, 'wb').write(bytes(b ^ 0xFF for b in data))
elif mode == 'longer':
    open(dst, 'wb').write(data + b'\0')
elif mode == 'shorter':
    open(dst, 'wb').write(data[:-1])
elif mode == 'missing':
    os.remove(dst)
elif mode == 'silent':
    pass
elif mode == 'exit3':
    open(dst, 'wb').write(bytes(b ^ 0xFF for b in data))
    sys.exit(3)
)";

using BV_LIST = PGMIO_FBGEN_PROXY::BV_LIST;

// A frame list the test owns: entries of the given byte strings.
struct FRAMES {
    BV_LIST list;
    explicit FRAMES(const std::vector<std::vector<uint8_t>>& entries) {
        for (const std::vector<uint8_t>& bytes : entries) {
            auto* v = new PGMIO_BIT_VECTOR(uint64_t{bytes.size()} * 8, false, PGMIO_CORE_FRAME);
            std::memcpy(v->get_base_address(), bytes.data(), bytes.size());
            list.push_back(v);
        }
    }
    ~FRAMES() {
        for (PGMIO_BIT_VECTOR* v : list) delete v;
    }
    std::vector<std::vector<uint8_t>> bytes() const {
        std::vector<std::vector<uint8_t>> out;
        for (const PGMIO_BIT_VECTOR* v : list)
            out.emplace_back(v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8);
        return out;
    }
};

const std::vector<std::vector<uint8_t>> ORIGINAL = {{0x01, 0x02}, {0x03}, {0x04, 0x05, 0x06, 0x80}};
const std::vector<std::vector<uint8_t>> INVERTED = {{0xFE, 0xFD}, {0xFC}, {0xFB, 0xFA, 0xF9, 0x7F}};

std::vector<std::string> posted(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const MSG_RECORD& r : recorder.records()) {
        const char* kind = r.severity == MSG_SEVERITY::ERROR     ? "Error"
                           : r.severity == MSG_SEVERITY::WARNING ? "Warning"
                                                                 : "Info";
        out.push_back(std::string(kind) + " (" + std::to_string(r.id) + "): " + r.text);
    }
    return out;
}

unsigned char* invert_function(const unsigned char* d, size_t n, size_t& out_n, const std::vector<std::string>&) {
    auto* out = new unsigned char[n];
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(~d[i]);
    out_n = n;
    return out;
}

class FbgenScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(tmp);
        fs::create_symlink("/usr/bin/python3", dir / "python");
        test_support::write_text(dir / "sign.py", SIGN_PY);
        const char* path = std::getenv("PATH");
        path_env.emplace("PATH", dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
        tmpdir_env.emplace("TMPDIR", tmp.string());
        saved_cwd = fs::current_path();
        fs::current_path(dir.path());
        reset_records();
    }
    // Both call records empty, the test functions registered afresh.
    static void reset_records() {
        PYBRIDGE_MGR::test_reset();
        thr_test_reset();
        register_functions();
    }
    // Keep-length (inverting), one-longer and null functions.
    static void register_functions() {
        PYBRIDGE_MGR::test_register("pgm_py", "invert", invert_function);
        PYBRIDGE_MGR::test_register("x", ".py", invert_function);
        PYBRIDGE_MGR::test_register("python", ".py", invert_function);
        PYBRIDGE_MGR::test_register("pgm_py", "longer",
                                    [](const unsigned char* d, size_t n, size_t& out_n, const std::vector<std::string>&) {
                                        auto* out = new unsigned char[n + 1]();
                                        std::memcpy(out, d, n);
                                        out_n = n + 1;
                                        return out;
                                    });
        PYBRIDGE_MGR::test_register("pgm_py", "null",
                                    [](const unsigned char*, size_t, size_t&, const std::vector<std::string>&) {
                                        return static_cast<unsigned char*>(nullptr);
                                    });
    }
    void TearDown() override {
        fs::current_path(saved_cwd);
        PYBRIDGE_MGR::test_reset();
        thr_test_reset();
    }

    // Runs the commands over a list of ORIGINAL; checks the command list
    // was emptied and no temporary file was left.
    bool run(FRAMES& frames, std::vector<std::string> commands, const std::string& action = "sign") {
        const bool ok = PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, commands, action);
        EXPECT_TRUE(commands.empty());
        EXPECT_TRUE(fs::is_empty(tmp)) << "temporary files left";
        return ok;
    }

    std::vector<std::string> recorded_args() const {
        const std::string text = test_support::read_text(dir / "args.txt");
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
            args.push_back(text.substr(start, nul - start));
        args.push_back(text.substr(start));
        return args;
    }

    test_support::TempDir dir;
    fs::path tmp = dir / "tmp";
    std::optional<test_support::ScopedEnv> path_env;
    std::optional<test_support::ScopedEnv> tmpdir_env;
    fs::path saved_cwd;
};

}  // namespace

// python;sign.py runs the interpreter as a program in the caller's working
// folder (the script's args.txt lands there): the script, then the input
// and output files, named below the side folder's descriptor, which the
// script inherits ("/proc/self/fd/<n>/RBF<k>.rbf"), standard output on
// the trace file's descriptor. Twice inverted is the original again.
TEST_F(FbgenScriptsTest, CommandLineScriptRewritesTheBytesThroughTemporaryFiles) {
    FRAMES frames(ORIGINAL);
    MSG_RECORDER recorder;
    ASSERT_TRUE(run(frames, {"python;sign.py"}));
    EXPECT_EQ(frames.bytes(), INVERTED);
    EXPECT_TRUE(posted(recorder).empty());

    const std::vector<THR_CALL> calls = thr_test_calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].argv.size(), 4u);
    EXPECT_EQ(calls[0].argv[0], "python");
    EXPECT_EQ(calls[0].argv[1], "sign.py");
    // No name through the folder's path, no change of working folder.
    EXPECT_EQ(calls[0].stdout_path, "");
    EXPECT_EQ(calls[0].working_folder_fd, -1);
    EXPECT_GE(calls[0].stdout_fd, 0);
    ASSERT_EQ(calls[0].inherited.size(), 1u);
    const std::string below = "/proc/self/fd/" + std::to_string(calls[0].inherited[0]) + "/";
    const std::string input = calls[0].argv[2];
    const std::string output = calls[0].argv[3];
    for (const std::string& p : {input, output}) {
        EXPECT_EQ(p.rfind(below + "RBF", 0), 0u) << p;
        EXPECT_EQ(fs::path(p).extension(), ".rbf") << p;
        EXPECT_EQ(p.find('/', below.size()), std::string::npos) << p;
    }
    EXPECT_NE(input, output);
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{input, output}));

    ASSERT_TRUE(run(frames, {"python;sign.py;invert"}));
    EXPECT_EQ(frames.bytes(), ORIGINAL);
    EXPECT_TRUE(PYBRIDGE_MGR::test_calls().empty());
}

// Under the file-call recorder (a run of this program of its own, case
// CommandLineScriptsRecorded), the script road, one script that succeeds
// and one that fails (its trace read back), touches no name inside the
// request's side folder through the folder's path: the script reaches its
// files below the folder's descriptor, the library reads them through it.
TEST_F(FbgenScriptsTest, CommandLineScriptReachesItsFilesOnlyThroughTheFoldersDescriptor) {
    const file_calls_judge::RECORDED_RUN run =
        file_calls_judge::run_cases_under_recorder("FbgenScriptsRecorded.CommandLineScripts", dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    EXPECT_EQ(run.runs_of("python"), 2u) << "the scripts did not run under the recorder";
    EXPECT_EQ(run.listing(), "");
}

// The case the test above runs under the recorder, in the working folder
// and with the PATH of its fixture; skipped in any other run.
TEST(FbgenScriptsRecorded, CommandLineScripts) {
    const std::string tmp = file_calls_judge::recorded_tmpdir();
    if (tmp.empty()) GTEST_SKIP() << "run by CommandLineScriptReachesItsFilesOnlyThroughTheFoldersDescriptor";
    const test_support::ScopedEnv tmpdir("TMPDIR", tmp);
    FRAMES frames(ORIGINAL);
    std::vector<std::string> good = {"python;sign.py"};
    EXPECT_TRUE(PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, good, "sign"));
    EXPECT_EQ(frames.bytes(), INVERTED);
    MSG_RECORDER recorder;
    std::vector<std::string> failing = {"python;sign.py;exit3"};
    EXPECT_FALSE(PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, failing, "sign"));
    EXPECT_EQ(posted(recorder).size(), 3u);
}

// Another user who may write the temporary folder moves the side folder
// away and puts a link to a folder of theirs at its name, filled with
// decoys at the side files' names: before the interpreter starts, or after
// the script wrote its output. The script still reads and writes the
// folder the request made, the library reads the output from there: the
// bytes come back inverted, the foreign folder is neither written nor
// read from (its decoy would give other bytes), and the moved folder is
// left empty.
TEST_F(FbgenScriptsTest, AMovedSideFolderStillHoldsTheScriptsFiles) {
    fs::permissions(tmp, fs::perms::all);
    const fs::path wrap = dir / "wrap";
    const fs::path foreign = dir / "foreign";
    const fs::path moved = tmp / "moved";
    fs::create_directory(wrap);
    const std::string swap = "for d in '" + tmp.string() + "'/vellum.*; do\n"
                             "  if [ -d \"$d\" ] && [ ! -L \"$d\" ] && [ ! -e '" + moved.string() + "' ]; then\n"
                             "    mv \"$d\" '" + moved.string() + "' && ln -s '" + foreign.string() + "' \"$d\"\n"
                             "  fi\n"
                             "done\n";
    struct CASE {
        const char* name;
        std::string wrapper;
    };
    const CASE cases[] = {
        {"moved before the script runs", "#!/bin/sh\n" + swap + "exec /usr/bin/python3 \"$@\"\n"},
        {"moved after the script wrote its output",
         "#!/bin/sh\n/usr/bin/python3 \"$@\"\nstatus=$?\n" + swap + "exit $status\n"},
    };
    const std::vector<std::string> decoys = {"RBF1.rbf", "RBF2.rbf", "DBG3.txt"};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(foreign);
        for (const std::string& d : decoys) test_support::write_text(foreign / d, "decoy");
        test_support::write_text(wrap / "python", c.wrapper);
        fs::permissions(wrap / "python", fs::perms::owner_all);

        FRAMES frames(ORIGINAL);
        MSG_RECORDER recorder;
        std::vector<std::string> commands = {(wrap / "python").string() + ";sign.py"};
        EXPECT_TRUE(PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, commands, "sign"));
        EXPECT_EQ(frames.bytes(), INVERTED);
        EXPECT_TRUE(posted(recorder).empty()) << ::testing::PrintToString(posted(recorder));
        ASSERT_TRUE(fs::is_directory(moved)) << "the folder was not moved";
        EXPECT_TRUE(fs::is_empty(moved));
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(foreign)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"DBG3.txt", "RBF1.rbf", "RBF2.rbf"}));
        for (const std::string& d : decoys) EXPECT_EQ(test_support::read_text(foreign / d), "decoy") << d;
        fs::remove_all(tmp);
        fs::create_directory(tmp);
        fs::remove_all(foreign);
    }
}

// Which form a command takes: the command-line form only for an
// interpreter name and a script file name; the embedded form otherwise,
// with argument 0 as the script and argument 1 as the function.
TEST_F(FbgenScriptsTest, CommandFormDependsOnInterpreterAndScriptNames) {
    struct CASE {
        const char* command;
        bool command_line;
        bool ok;
    };
    const CASE cases[] = {
        {"python;sign.py", true, true},
        {"./python;sign.py", true, true},
        {"pgm_py;invert", false, true},
        {"x;.py", false, true},
        {"python;.py", false, true},
        {"python3;sign.py", false, false},
        {"pgm_py;sign", false, false},
        {"tessaly_py.exe;s.pyc", true, false},  // no such program here
    };
    for (const CASE& c : cases) {
        reset_records();
        FRAMES frames(ORIGINAL);
        MSG_RECORDER recorder;
        EXPECT_EQ(run(frames, {c.command}), c.ok) << c.command;
        EXPECT_EQ(frames.bytes(), c.ok ? INVERTED : ORIGINAL) << c.command;
        EXPECT_EQ(thr_test_calls().size(), c.command_line ? 1u : 0u) << c.command;
        EXPECT_EQ(PYBRIDGE_MGR::test_calls().size(), c.command_line ? 0u : 1u) << c.command;
    }
    reset_records();
    FRAMES frames(ORIGINAL);
    ASSERT_TRUE(run(frames, {"pgm_py;invert;--a=1;b c"}));
    ASSERT_EQ(PYBRIDGE_MGR::test_calls().size(), 1u);
    EXPECT_EQ(PYBRIDGE_MGR::test_calls()[0].script, "pgm_py");
    EXPECT_EQ(PYBRIDGE_MGR::test_calls()[0].function, "invert");
    EXPECT_EQ(PYBRIDGE_MGR::test_calls()[0].args, (std::vector<std::string>{"--a=1", "b c"}));
    EXPECT_EQ(PYBRIDGE_MGR::test_calls()[0].n, 7u);
}

// A failed command-line script: 20352 with the action word and the script,
// then each line of its standard output as 20355 (trimmed, blank lines
// left out), the bytes as they were, nothing left in the temporary folder.
TEST_F(FbgenScriptsTest, FailedCommandLineScriptPostsItsTraceAndKeepsTheBytes) {
    struct CASE {
        const char* command;
        const char* action;
        const char* verb;
    };
    const CASE cases[] = {
        {"python;sign.py;longer", "sign", "sign"},  {"python;sign.py;shorter", "sign", "sign"},
        {"python;sign.py;missing", "sign", "sign"}, {"python;sign.py;silent", "sign", "sign"},
        {"python;sign.py;exit3", "sign", "sign"},   {"python;sign.py;exit3", "", "update"},
    };
    for (const CASE& c : cases) {
        FRAMES frames(ORIGINAL);
        MSG_RECORDER recorder;
        EXPECT_FALSE(run(frames, {c.command}, c.action)) << c.command;
        EXPECT_EQ(frames.bytes(), ORIGINAL) << c.command;
        EXPECT_EQ(posted(recorder),
                  (std::vector<std::string>{
                      std::string("Error (20352): Failed to ") + c.verb + " the bitstream through python script sign.py",
                      "Error (20355): trace one", "Error (20355): trace two"}))
            << c.command;
    }
}

// Arguments reach the script byte for byte: nothing reads them as shell
// syntax, so the command substitution never runs.
TEST_F(FbgenScriptsTest, ArgumentsReachTheScriptVerbatimWithoutAShell) {
    const std::string tricky = "a b|c>$(touch X)";
    const std::string quotes = "'\"`touch Y`\" ;x";
    FRAMES frames(ORIGINAL);
    MSG_RECORDER recorder;
    ASSERT_TRUE(run(frames, {"python;sign.py;invert;" + tricky + ";" + quotes}));
    EXPECT_EQ(frames.bytes(), INVERTED);
    const std::vector<std::string> args = recorded_args();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[1], tricky);
    EXPECT_EQ(args[2], "'\"`touch Y`\" ");
    EXPECT_EQ(args[3], "x");
    for (const char* marker : {"X", "Y"}) {
        EXPECT_FALSE(fs::exists(dir / marker)) << marker;
        EXPECT_FALSE(fs::exists(tmp / marker)) << marker;
    }
}

// Embedded scripts: the bridge's bytes replace the buffer only when they
// keep its length; a failure names argument 0.
TEST_F(FbgenScriptsTest, EmbeddedScriptMustKeepTheLength) {
    struct CASE {
        const char* command;
        bool ok;
    };
    const CASE cases[] = {{"pgm_py;invert", true}, {"pgm_py;longer", false}, {"pgm_py;null", false},
                          {"pgm_py;unknown", false}};
    for (const CASE& c : cases) {
        FRAMES frames(ORIGINAL);
        MSG_RECORDER recorder;
        EXPECT_EQ(run(frames, {c.command}, "encrypt"), c.ok) << c.command;
        EXPECT_EQ(frames.bytes(), c.ok ? INVERTED : ORIGINAL) << c.command;
        const std::vector<std::string> want =
            c.ok ? std::vector<std::string>{}
                 : std::vector<std::string>{"Error (20352): Failed to encrypt the bitstream through python script pgm_py"};
        EXPECT_EQ(posted(recorder), want) << c.command;
    }
}

// Every script runs on what the ones before it left, but one failure makes
// the result false and the list keeps the bytes it had before the call.
TEST_F(FbgenScriptsTest, OneFailedScriptFailsTheListAndLeavesTheFramesAlone) {
    struct CASE {
        const char* name;
        std::vector<std::string> commands;
        bool ok;
        size_t embedded_calls;
        size_t command_calls;
        size_t messages;
    };
    const CASE cases[] = {
        {"fail then success", {"pgm_py;null", "pgm_py;invert"}, false, 2, 0, 1},
        {"success then fail", {"pgm_py;invert", "pgm_py;longer"}, false, 2, 0, 1},
        {"command fails then embedded", {"python;sign.py;exit3", "pgm_py;invert"}, false, 1, 1, 3},
        {"two successes", {"pgm_py;invert", "python;sign.py"}, true, 1, 1, 0},
    };
    for (const CASE& c : cases) {
        reset_records();
        FRAMES frames(ORIGINAL);
        MSG_RECORDER recorder;
        EXPECT_EQ(run(frames, c.commands), c.ok) << c.name;
        EXPECT_EQ(frames.bytes(), ORIGINAL) << c.name;  // two inversions, or untouched
        EXPECT_EQ(PYBRIDGE_MGR::test_calls().size(), c.embedded_calls) << c.name;
        EXPECT_EQ(thr_test_calls().size(), c.command_calls) << c.name;
        EXPECT_EQ(posted(recorder).size(), c.messages) << c.name;
    }
}

// The element's signing entry reaches the built-in signer: the bytes come
// back signed, the length kept.
TEST_F(FbgenScriptsTest, SigningEntryRunsTheBuiltInSigner) {
    test_support::write_text(dir / "key.pem", "secret");
    std::vector<uint8_t> image(100);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    FRAMES frames({std::vector<uint8_t>(image.begin(), image.begin() + 60),
                   std::vector<uint8_t>(image.begin() + 60, image.end())});
    size_t n = 0;
    std::unique_ptr<unsigned char[]> want(PYBRIDGE_MGR::modify_bitstream(
        image.data(), image.size(), n, "dravon10_sign.py", "external_sign_function", {"--pem=key.pem"}));
    ASSERT_NE(want, nullptr);
    MSG_RECORDER recorder;
    ASSERT_TRUE(run(frames, {"dravon10_sign.py;external_sign_function;--hky=design.hky;--pem=key.pem"}));
    const std::vector<std::vector<uint8_t>> entries = frames.bytes();
    std::vector<uint8_t> got = entries[0];
    got.insert(got.end(), entries[1].begin(), entries[1].end());
    EXPECT_EQ(got, std::vector<uint8_t>(want.get(), want.get() + n));
    EXPECT_NE(std::memcmp(got.data() + 68, image.data() + 68, 32), 0);
}

// What cannot run: no frame list or an empty one gives false and runs
// nothing; an empty command list, a command of one argument and an entry
// that is not whole bytes are broken invariants of the caller.
TEST_F(FbgenScriptsTest, MissingFramesGiveFalseAndBrokenCallsStop) {
    std::vector<std::string> commands = {"pgm_py;invert"};
    EXPECT_FALSE(PGMIO_FBGEN_PROXY::run_python_scripts(nullptr, commands, "sign"));
    commands = {"pgm_py;invert"};
    BV_LIST empty;
    EXPECT_FALSE(PGMIO_FBGEN_PROXY::run_python_scripts(&empty, commands, "sign"));
    EXPECT_TRUE(PYBRIDGE_MGR::test_calls().empty());

    FRAMES frames(ORIGINAL);
    std::vector<std::string> none;
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, none, "sign"); }),
              "pythons.size()");
    EXPECT_EQ(test_support::internal_error([&] {
                  std::vector<std::string> alone = {"sign.py"};
                  PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, alone, "sign");
              }),
              "args.size() >= 2");
    frames.list.push_back(new PGMIO_BIT_VECTOR(uint64_t{12}, false, PGMIO_CORE_FRAME));
    EXPECT_EQ(test_support::internal_error([&] {
                  std::vector<std::string> one = {"pgm_py;invert"};
                  PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, one, "sign");
              }),
              "bit_size > 0 && ((bit_size % 8) == 0)");
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The input file cannot be made or written: 210006 with the path, the
// script fails without running, nothing is left.
TEST_F(FbgenScriptsTest, InputFileThatCannotBeWrittenPosts210006) {
    {
        // No temporary folder to make the files in.
        test_support::ScopedEnv missing("TMPDIR", (dir / "absent").string());
        FRAMES frames(ORIGINAL);
        MSG_RECORDER recorder;
        std::vector<std::string> commands = {"python;sign.py"};
        EXPECT_FALSE(PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, commands, "sign"));
        EXPECT_EQ(frames.bytes(), ORIGINAL);
        EXPECT_EQ(posted(recorder),
                  (std::vector<std::string>{"Error (210006): Can't save or open file " + (dir / "absent").string(),
                                            "Error (20352): Failed to sign the bitstream through python script sign.py"}));
        EXPECT_TRUE(thr_test_calls().empty());
    }
    {
        // The files are made, but no byte can be written into them: a file
        // size limit of 0 (its signal ignored, so the write just fails).
        FRAMES frames(ORIGINAL);
        MSG_RECORDER recorder;
        std::vector<std::string> commands = {"python;sign.py"};
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct sigaction ignore {}, old {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
        struct rlimit none = saved;
        none.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
        const bool ok = PGMIO_FBGEN_PROXY::run_python_scripts(&frames.list, commands, "sign");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::sigaction(SIGXFSZ, &old, nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(frames.bytes(), ORIGINAL);
        const std::vector<std::string> messages = posted(recorder);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].rfind("Error (210006): Can't save or open file " + tmp.string() + "/vellum.", 0), 0u)
            << messages[0];
        EXPECT_NE(messages[0].find("/RBF"), std::string::npos) << messages[0];
        EXPECT_EQ(messages[1], "Error (20352): Failed to sign the bitstream through python script sign.py");
        EXPECT_TRUE(thr_test_calls().empty());
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

}  // namespace fbgen_scripts_test
