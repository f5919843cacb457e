// The fixed cost of a small run: `brenna -c synroad.sof out.rbf` on the
// build's bundled sample, run as a user runs it (a new process each time,
// loader, libraries and device database included), beside /bin/true, the
// cost of starting any process on this machine.
//
// A plain program rather than a Google Benchmark: what is timed is a whole
// child process. Each command runs twice untimed (page cache, warm), then
// --runs times (20 by default). Printed: the mean, median and fastest wall
// times and the median CPU time (user and system, steadier than the wall time
// on a loaded machine) of each, and brenna's minus /bin/true's. The goal is
// a brenna wall time of at most 40 ms.
//
// brenna and the samples are the bench build's own (<build>/pgm/brenna,
// <build>/samples, found beside this program's folder), which `./dev bench`
// builds with tcmalloc as `./dev run` builds the release one; --brenna PATH
// and --samples DIR measure another build (e.g. build/release). Other
// arguments (those `./dev bench` passes to every benchmark) are ignored.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct RUN {
    double wall_ms = -1;  // negative: did not start or did not exit with 0
    double cpu_ms = 0;    // user and system time of the child
};

// Runs argv in `folder` with its output thrown away.
RUN run_once(const std::vector<std::string>& argv, const fs::path& folder) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    RUN run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    return run;
}

struct TIMES {
    double mean = 0, median = 0, fastest = 0, cpu_median = 0;
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool measure(const char* label, const std::vector<std::string>& argv, const fs::path& folder, int runs,
             TIMES& out) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs + 2; ++i) {
        const RUN r = run_once(argv, folder);
        if (r.wall_ms < 0) {
            std::fprintf(stderr, "small_run_bench: %s failed (run it by hand: %s ...)\n", label, argv[0].c_str());
            return false;
        }
        if (i >= 2) {
            wall.push_back(r.wall_ms);
            cpu.push_back(r.cpu_ms);
        }
    }
    double sum = 0;
    for (double t : wall) sum += t;
    out.mean = sum / double(wall.size());
    out.median = median_of(wall);
    out.fastest = *std::min_element(wall.begin(), wall.end());
    out.cpu_median = median_of(cpu);
    std::printf("  %-30s wall: mean %7.2f  median %7.2f  fastest %7.2f ms;  cpu median %7.2f ms\n", label,
                out.mean, out.median, out.fastest, out.cpu_median);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    fs::path brenna = build / "pgm" / "brenna";
    fs::path samples = build / "samples";
    int runs = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--brenna" && i + 1 < argc) {
            brenna = argv[++i];
        } else if (a == "--samples" && i + 1 < argc) {
            samples = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        }
    }
    // The runs start in a folder of their own.
    brenna = fs::absolute(brenna);
    const fs::path sof = fs::absolute(samples / "synroad.sof");
    if (!fs::is_regular_file(brenna) || !fs::is_regular_file(sof)) {
        std::fprintf(stderr, "small_run_bench: no %s or %s (build brenna and samples first)\n", brenna.c_str(),
                     sof.c_str());
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / ("small_run_bench." + std::to_string(getpid()));
    fs::create_directories(folder);

    std::printf("small run: %s -c %s out.rbf, %d runs after 2 untimed (goal: at most 40 ms)\n", brenna.c_str(),
                sof.c_str(), runs);
    TIMES bin_true, small_run;
    const bool ok = measure("/bin/true", {"/bin/true"}, folder, runs, bin_true) &&
                    measure("brenna -c synroad.sof out.rbf", {brenna.string(), "-c", sof.string(), "out.rbf"},
                            folder, runs, small_run);
    if (ok)
        std::printf("  %-30s wall: mean %7.2f  median %7.2f  fastest %7.2f ms;  cpu median %7.2f ms\n",
                    "brenna minus /bin/true", small_run.mean - bin_true.mean, small_run.median - bin_true.median,
                    small_run.fastest - bin_true.fastest, small_run.cpu_median - bin_true.cpu_median);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}
