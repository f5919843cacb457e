// The test runner CTest starts for every test case (tests/CMakeLists.txt
// makes it each test program's launcher, so each case keeps its own CTest
// entry): `test_batch [NAME=VALUE...] -- PROGRAM --gtest_filter=Suite.Case ...`.
// The NAME=VALUE pairs are the test environment (temporary folder,
// sanitizer options, the batch folder), set for the program: CTest's
// ENVIRONMENT property does not survive test discovery as a list.
//
// Starting a sanitized test program costs a good half second (loading and
// relocating the whole library, registering its globals with the address
// sanitizer, the leak check at exit), more than most cases take. So the
// runner runs all the cases of the case's source file in one process (a
// "batch"), once per CTest run, and reports the case from that run's
// output. Cases of one file share its fixtures and environments by design
// (tests/support/file_environment.h); cases of different files never share
// a process.
//
// - The batches of a program come from its test list with source files
//   (`--gtest_list_tests --gtest_output=json`), made once per run under a
//   lock. Results live in $VELLUM_TEST_BATCHES, which the run's fixture
//   setup empties, keyed by the program's time stamp and size.
// - A runner whose batch another runner is running does not wait idle: it
//   runs another batch of the program that nobody has started, then looks
//   again, so every CTest slot keeps working whatever order CTest picks.
// - A batch that did not end with exit status 0 (a failed case, a leak
//   found at exit, a crash, a sanitizer report, a failing environment)
//   decides nothing: each of its cases then runs alone, exactly as without
//   the runner, so a failure is reported by the case that fails, with its
//   own output.
// - Anything else (discovery's --gtest_list_tests, a filter with patterns,
//   no results folder) runs the program as asked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// `argv` from the program on.
[[noreturn]] void run_as_asked(char** argv) {
    std::fflush(stdout);
    ::execv(argv[0], argv);
    std::fprintf(stderr, "test_batch: cannot run %s: %s\n", argv[0], std::strerror(errno));
    std::exit(127);
}

// Runs `args` with standard output and error in `log` (or discarded);
// answers the exit status, or 128 + the signal that ended it.
int run(const std::vector<std::string>& args, const fs::path& log) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        const int fd = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(127);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// An exclusive lock on a file for the object's life (flock: released by the
// system should the holder die).
class LOCK {
public:
    LOCK(const fs::path& file, bool wait) {
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) return;
        int rc;
        while ((rc = ::flock(m_fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) < 0 && errno == EINTR) {
        }
        if (rc < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LOCK() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LOCK(const LOCK&) = delete;
    LOCK& operator=(const LOCK&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

void write_atomically(const fs::path& file, const std::string& text) {
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);  // no result: the case then runs alone
}

// Characters of GoogleTest's filter syntax; a case whose name holds one
// cannot be named in a batch's filter, so it runs alone.
bool filter_safe(const std::string& name) { return name.find_first_of("*?:-") == std::string::npos; }

struct BATCH {
    std::string file;
    std::vector<std::string> cases;
};

class PROGRAM {
public:
    PROGRAM(std::string exe, const fs::path& dir) : m_exe(std::move(exe)), m_dir(dir) {
        struct stat st {};
        ::stat(m_exe.c_str(), &st);
        std::ostringstream key;
        key << fs::path(m_exe).filename().string() << '-' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << '-'
            << st.st_size;
        m_key = key.str();
    }

    // Reads (making it first, once per run) the program's cases by file.
    bool load() {
        const fs::path list = m_dir / (m_key + ".list.json");
        {
            LOCK lock(m_dir / (m_key + ".lock"), true);
            if (!lock.held()) return false;
            if (!fs::exists(list)) {
                const fs::path tmp = list.string() + ".tmp";
                std::error_code ec;
                if (run({m_exe, "--gtest_list_tests", "--gtest_output=json:" + tmp.string()}, {}) != 0) return false;
                fs::rename(tmp, list, ec);
                if (ec) return false;
            }
        }
        std::ifstream in(list);
        const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_discarded() || !doc.contains("testsuites")) return false;
        std::map<std::string, size_t> index;
        for (const auto& suite : doc["testsuites"]) {
            const std::string suite_name = suite.value("name", "");
            for (const auto& test : suite["testsuite"]) {
                const std::string name = test.value("name", "");
                // Disabled cases are not run by CTest, so not by a batch either.
                if (suite_name.rfind("DISABLED_", 0) == 0 || name.rfind("DISABLED_", 0) == 0) continue;
                if (!filter_safe(suite_name + "." + name)) continue;
                const std::string file = test.value("file", "");
                auto [it, added] = index.emplace(file, m_batches.size());
                if (added) m_batches.push_back({file, {}});
                m_batches[it->second].cases.push_back(suite_name + "." + name);
            }
        }
        return true;
    }

    // The batch holding `name`, or -1.
    int batch_of(const std::string& name) const {
        for (size_t b = 0; b < m_batches.size(); ++b)
            for (const std::string& c : m_batches[b].cases)
                if (c == name) return static_cast<int>(b);
        return -1;
    }
    size_t batch_count() const { return m_batches.size(); }

    enum class STATE { DONE, RAN, BUSY };

    // Runs batch `b` unless it has a result or another runner holds it.
    STATE try_run(size_t b) {
        if (fs::exists(result_of(b))) return STATE::DONE;
        LOCK lock(file_of_batch(b, "run"), false);
        if (!lock.held()) return STATE::BUSY;
        if (fs::exists(result_of(b))) return STATE::DONE;
        const std::string log = file_of_batch(b, std::to_string(::getpid()) + ".log").filename().string();
        std::string filter;
        for (const std::string& c : m_batches[b].cases) filter += (filter.empty() ? "" : ":") + c;
        const int status = run({m_exe, "--gtest_filter=" + filter}, m_dir / log);
        write_atomically(result_of(b), std::to_string(status) + " " + log + "\n");
        return STATE::RAN;
    }

    // Waits until no runner holds batch `b`.
    void wait_for(size_t b) { LOCK lock(file_of_batch(b, "run"), true); }

    // The case's lines of a batch that ended with status 0, or false.
    bool report(size_t b, const std::string& name) const {
        std::ifstream in(result_of(b));
        int status = -1;
        std::string log;
        if (!(in >> status >> log) || status != 0) return false;
        std::ifstream lines(m_dir / log);
        const std::string run_line = "[ RUN      ] " + name;
        std::string line, text;
        bool inside = false;
        while (std::getline(lines, line)) {
            if (!inside) {
                inside = line == run_line;
                if (inside) text = line + "\n";
                continue;
            }
            text += line + "\n";
            for (const char* end : {"[       OK ] ", "[  SKIPPED ] "}) {
                const std::string head = end + name;
                if (line.rfind(head, 0) == 0 && (line.size() == head.size() || line[head.size()] == ' ')) {
                    std::fputs(text.c_str(), stdout);
                    return true;
                }
            }
        }
        return false;
    }

    const std::string& file_of(size_t b) const { return m_batches[b].file; }

private:
    // <folder>/<program key>.<batch>.<suffix>
    fs::path file_of_batch(size_t b, const std::string& suffix) const {
        return m_dir / (m_key + "." + std::to_string(b) + "." + suffix);
    }
    fs::path result_of(size_t b) const { return file_of_batch(b, "result"); }

    std::string m_exe;
    fs::path m_dir;
    std::string m_key;
    std::vector<BATCH> m_batches;
};

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        const char* eq = std::strchr(argv[first], '=');
        if (eq == nullptr || eq == argv[first]) break;
    }
    if (first >= argc || std::strcmp(argv[first], "--") != 0 || first + 1 >= argc) {
        std::fprintf(stderr, "usage: test_batch [NAME=VALUE...] -- PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    char** program_argv = argv + first + 1;
    // The environment is the tests': test discovery (--gtest_list_tests)
    // lists the program as it is, before the run's fixture has made the
    // temporary folder.
    bool listing = false;
    for (int i = first + 2; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (listing) run_as_asked(program_argv);
    for (int i = 1; i < first; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        ::setenv(std::string(argv[i], static_cast<size_t>(eq - argv[i])).c_str(), eq + 1, 1);
    }
    // One case by its full name, as CTest's entries ask; anything else runs
    // as asked.
    std::string name;
    for (int i = first + 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--gtest_filter=", 0) == 0 && name.empty())
            name = arg.substr(15);
        else if (arg != "--gtest_also_run_disabled_tests")
            run_as_asked(program_argv);
    }
    const char* dir = std::getenv("VELLUM_TEST_BATCHES");
    if (name.empty() || !filter_safe(name) || dir == nullptr || *dir == '\0')
        run_as_asked(program_argv);
    std::error_code ec;
    fs::create_directories(dir, ec);

    PROGRAM program(program_argv[0], dir);
    if (!program.load()) run_as_asked(program_argv);
    const int mine = program.batch_of(name);
    if (mine < 0) run_as_asked(program_argv);

    for (;;) {
        if (program.try_run(static_cast<size_t>(mine)) != PROGRAM::STATE::BUSY) break;
        // Another runner has this batch: run one that nobody has started.
        bool ran = false;
        for (size_t b = 0; b < program.batch_count() && !ran; ++b)
            if (static_cast<int>(b) != mine) ran = program.try_run(b) == PROGRAM::STATE::RAN;
        if (!ran) program.wait_for(static_cast<size_t>(mine));
    }
    if (program.report(static_cast<size_t>(mine), name)) return 0;
    std::printf("test_batch: the cases of %s did not all pass in one run; %s runs alone\n",
                program.file_of(static_cast<size_t>(mine)).c_str(), name.c_str());
    run_as_asked(program_argv);
}
