// The generate road as users run it: the built brenna converts the
// full-size sample synroadxl.sof (SYNROADXL, 255.75 MiB of image) to
//   out.rbf
//   out.pof out.rpd out.map   (SYNASC2G, active serial x4)
//   out.hexout
// and then out.pof to x.rpd, each in a child process of its own, so that
// the peak resident size the kernel reports for the child (wait4) is that
// road's alone. Beside each road the same number of bytes (the road's
// output files) is copied with a plain read/write loop through a buffer
// allocated and touched before the clock starts: the physical floor of
// moving those bytes on this machine. Each road is timed cold (its first
// run: the page cache dropped when this process may do it, output files
// absent) and warm (after an untimed run), and the floor likewise.
//
//   generate_road_bench [--dir <folder>] [--road <name>]... [--brenna <program>]
//
// --brenna measures another build's program (the default is this build's).
// Both paths may be relative to the folder the benchmark is started in: they
// are made absolute before any child changes to the road's folder. A road
// that fails prints what the program wrote on its standard error, or why it
// could not be started.
// The folder (default: bench/road in the build tree) holds the sample,
// made once by `vellum_sample_maker --full-size`, and the outputs. Run by
// `./dev bench`; arguments for the Google Benchmark programs
// (--benchmark_...) are ignored. Prints one table: per road the bytes
// written, cold and warm seconds, the copy's seconds and the ratios, the
// peak resident size and its ratio to the image, and the goals.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// SYNROADXL's image: 65472 frames of 32768 bits.
constexpr double k_image_bytes = 32768.0 * 65472.0 / 8.0;

struct ROAD {
    const char* name;
    std::vector<std::string> args;     // after `brenna`
    std::vector<std::string> outputs;  // files the road writes
    double time_goal;                  // time vs the copy of its output bytes
    double peak_goal;                  // peak resident size vs the image
};

const std::vector<ROAD>& roads() {
    static const std::vector<ROAD> list = {
        {"sof-rbf", {"-c", "synroadxl.sof", "out.rbf"}, {"out.rbf"}, 2.0, 1.5},
        {"sof-pof-rpd-map",
         {"-c", "synroadxl.sof", "out.pof", "out.rpd", "out.map", "-o", "mode=ACTIVE_SERIAL_X4", "-o",
          "device=SYNASC2G"},
         {"out.pof", "out.rpd", "out.map"},
         2.0,
         2.5},
        {"sof-hexout", {"-c", "synroadxl.sof", "out.hexout"}, {"out.hexout"}, 2.0, 1.5},
        // Reads the programmer object file the second road wrote.
        {"pof-rpd", {"-c", "out.pof", "x.rpd"}, {"x.rpd"}, 2.0, 1.5},
    };
    return list;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Drops the page cache (as root, where the kernel allows it); false when it
// cannot, and the cold figures then keep whatever the cache holds.
bool drop_page_cache() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return ok;
}

struct CHILD_RESULT {
    int status = -1;
    double seconds = 0;
    double peak_bytes = 0;
    std::string failure;  // why the child could not be started, or its standard error when it failed
};

// The child's standard error, kept in the road's folder for a failure.
constexpr const char* k_stderr_name = ".child-stderr";

// Runs `program args` in `dir` with its standard output sent to /dev/null
// and its standard error to a file there; the child's own peak resident
// size from wait4. A child that cannot change to `dir` or start the program
// says why through a pipe that closes on a successful exec.
CHILD_RESULT run_child(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
    CHILD_RESULT r;
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        r.failure = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    const std::string err_path = dir + "/" + k_stderr_name;
    const double start = now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        const auto fail = [&](const char* step) {
            const int e = errno;
            (void)!::write(report[1], step, std::strlen(step) + 1);
            (void)!::write(report[1], &e, sizeof e);
            _exit(127);
        };
        if (::chdir(dir.c_str()) != 0) fail("cannot change to the road's folder");
        const int null_fd = ::open("/dev/null", O_WRONLY);
        const int err_fd = ::open(k_stderr_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_fd >= 0) ::dup2(null_fd, 1);
        if (err_fd >= 0) ::dup2(err_fd, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        fail("cannot start the program");
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        r.failure = std::string("fork: ") + std::strerror(errno);
        return r;
    }
    char said[256] = {};
    const ssize_t n = ::read(report[0], said, sizeof said);
    ::close(report[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = now() - start;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_bytes = double(usage.ru_maxrss) * 1024.0;
    if (n > 0) {
        const size_t text = ::strnlen(said, sizeof said);
        int e = 0;
        if (size_t(n) >= text + 1 + sizeof e) std::memcpy(&e, said + text + 1, sizeof e);
        r.failure = std::string(said, text) + " (" + program + " in " + dir + "): " + std::strerror(e);
    } else if (r.status != 0) {
        // The program ran and failed (or the loader refused it): its words.
        std::ifstream in(err_path);
        std::ostringstream text;
        text << in.rdbuf();
        r.failure = text.str();
        while (!r.failure.empty() && r.failure.back() == '\n') r.failure.pop_back();
    }
    ::unlink(err_path.c_str());
    return r;
}

// Prints why a child failed, indented under the road's line.
void print_failure(const CHILD_RESULT& r) {
    if (r.failure.empty()) return;
    std::istringstream lines(r.failure);
    for (std::string line; std::getline(lines, line);) std::printf("    %s\n", line.c_str());
}

// The floor: copies `from` to `to` with read/write through `buffer`, which
// the caller allocated and touched before; seconds, or a negative value
// when a file cannot be read or written.
double copy_file(const std::string& from, const std::string& to, std::vector<char>& buffer) {
    const double start = now();
    const int in = ::open(from.c_str(), O_RDONLY);
    if (in < 0) return -1;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok ? now() - start : -1;
}

// The floor of a road: every output copied once, summed.
double copy_outputs(const std::string& dir, const ROAD& road, std::vector<char>& buffer) {
    double sum = 0;
    for (const std::string& f : road.outputs) {
        const std::string copy = dir + "/copy.bin";
        const double t = copy_file(dir + "/" + f, copy, buffer);
        ::unlink(copy.c_str());
        if (t < 0) return -1;
        sum += t;
    }
    return sum;
}

void remove_outputs(const std::string& dir, const ROAD& road) {
    for (const std::string& f : road.outputs) ::unlink((dir + "/" + f).c_str());
}

bool selected(const std::vector<std::string>& wanted, const char* name) {
    if (wanted.empty()) return true;
    for (const std::string& w : wanted)
        if (w == name) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = VELLUM_ROAD_DIR;
    std::string brenna = VELLUM_BRENNA;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Absolute now: each child changes to the road's folder first.
        if (a == "--dir" && i + 1 < argc) {
            dir = std::filesystem::absolute(argv[++i]).lexically_normal().string();
        } else if (a == "--brenna" && i + 1 < argc) {
            brenna = std::filesystem::absolute(argv[++i]).lexically_normal().string();
        } else if (a == "--road" && i + 1 < argc) {
            wanted.push_back(argv[++i]);
        } else if (a.rfind("--benchmark", 0) == 0) {
            // An argument of the Google Benchmark programs run beside this one.
        } else {
            std::fprintf(stderr, "usage: generate_road_bench [--dir <folder>] [--road <name>]... [--brenna <program>]\n");
            return 2;
        }
    }
    ::mkdir(dir.c_str(), 0755);
    const std::string sof = dir + "/synroadxl.sof";
    if (file_size(sof) == 0) {
        std::printf("writing %s ...\n", sof.c_str());
        std::fflush(stdout);
        const CHILD_RESULT made = run_child(dir, VELLUM_SAMPLE_MAKER, {"--full-size", sof});
        if (made.status != 0) {
            std::fprintf(stderr, "generate_road_bench: cannot write %s\n", sof.c_str());
            print_failure(made);
            return 1;
        }
    }

    // The copy's buffer, touched whole before any clock starts.
    std::vector<char> buffer(size_t(4) << 20);
    std::memset(buffer.data(), 1, buffer.size());

    const bool can_drop = drop_page_cache();
    std::printf("brenna: %s\nfolder: %s\nimage: %.2f MiB; cold runs %s\n\n", brenna.c_str(), dir.c_str(),
                k_image_bytes / 1048576.0,
                can_drop ? "after the page cache is dropped"
                         : "with the page cache as it is (it cannot be dropped here): first runs, fresh outputs");
    std::printf("%-16s %9s | %7s %7s %6s | %7s %7s %6s | %8s %6s | %s\n", "road", "out MiB", "cold s", "copy s",
                "ratio", "warm s", "copy s", "ratio", "peak MiB", "/image", "goals (time, peak)");

    int failures = 0;
    for (const ROAD& road : roads()) {
        if (!selected(wanted, road.name)) continue;
        // Cold: no outputs, the page cache dropped where possible.
        remove_outputs(dir, road);
        if (can_drop) drop_page_cache();
        const CHILD_RESULT cold = run_child(dir, brenna, road.args);
        if (cold.status != 0) {
            std::printf("%-16s failed (exit %d)\n", road.name, cold.status);
            print_failure(cold);
            ++failures;
            continue;
        }
        uint64_t bytes = 0;
        for (const std::string& f : road.outputs) bytes += file_size(dir + "/" + f);
        if (can_drop) drop_page_cache();
        const double cold_copy = copy_outputs(dir, road, buffer);

        // Warm: one untimed run, then the timed one; the copy's files are
        // the road's outputs, just written.
        run_child(dir, brenna, road.args);
        const CHILD_RESULT warm = run_child(dir, brenna, road.args);
        copy_outputs(dir, road, buffer);
        const double warm_copy = copy_outputs(dir, road, buffer);
        if (warm.status != 0 || cold_copy <= 0 || warm_copy <= 0) {
            std::printf("%-16s failed (warm exit %d, copy %s)\n", road.name, warm.status,
                        cold_copy <= 0 || warm_copy <= 0 ? "failed" : "ok");
            print_failure(warm);
            ++failures;
            continue;
        }
        const double peak = std::max(cold.peak_bytes, warm.peak_bytes);
        const double warm_ratio = warm.seconds / warm_copy;
        const double peak_ratio = peak / k_image_bytes;
        std::printf("%-16s %9.1f | %7.3f %7.3f %6.2f | %7.3f %7.3f %6.2f | %8.1f %6.2f | <= %.1fx %s, <= %.1fx %s\n",
                    road.name, double(bytes) / 1048576.0, cold.seconds, cold_copy, cold.seconds / cold_copy,
                    warm.seconds, warm_copy, warm_ratio, peak / 1048576.0, peak_ratio, road.time_goal,
                    warm_ratio <= road.time_goal ? "met" : "missed", road.peak_goal,
                    peak_ratio <= road.peak_goal ? "met" : "missed");
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
