// brenna, run as root, against another user of the machine (uid and gid
// 65534: a child of the test that drops to them) who attacks the names a
// request makes while it runs:
// - in a sticky temporary folder (as /tmp) it puts a link to a file of
//   root's, or a file of its own, at every name that appears there and at
//   every name the request's programs would make next, and swaps every
//   name made in a folder there that it may read for a file of its own;
// - in a temporary folder it may write that is not sticky (0777, or 0775
//   with its group) it renames every folder the request makes there and
//   puts a link to a folder of its own at the name, filled beforehand with
//   files at the names the request uses (its own key, bitstream and STAPL
//   program, or links back into the folder it moved) and with those it
//   reads from a child's command line;
// - it renames the output folder away and puts a link to a folder of
//   root's at its name, a few milliseconds after the request made its
//   first file there.
// Whatever the timing: root's files outside keep their bytes and mode, no
// file the other user can read holds the key or a part of the plain
// bitstream, no file of the request lands in a folder of the other user's
// or in a file of its, and each run ends with exit 0 and the bytes of an
// undisturbed run or with exit 1, one error message and no output. Where
// the test does not run as root, or cannot become the other user, it is
// skipped with the reason.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/e2e_device_sof.h"
#include "support/test_support.h"

namespace e2e_another_user_test {

namespace {

namespace fs = std::filesystem;

constexpr uid_t k_other_uid = 65534;
constexpr gid_t k_other_gid = 65534;

// The request's keys (not the other user's): the AES key hcrypt gets and
// the key of the key-programming file.
const char* const k_aes_key = "3b9f4e1a7c2d85f06e19a4c3d7b2508f91e6c4a3b7d2058e6f1a9c4b3e7d2a61";
const char* const k_ekp_key = "7c2e91d4a0f35b68c1e74d29b8063fa5";

// What the other user writes into files of its own.
const char* const k_marker = "planted by the other user\n";
const std::string k_other_key_text = "key1 " + std::string(64, 'a') + "\n";
const std::string k_other_bitstream(4096, '\xA5');

// The names of the request's side files, as the other user guesses them:
// those its programs read, and those they write (the byte code by name,
// hcrypt's outputs and lock files exclusively).
enum class SIDE { READ, READ_AND_BYTE_CODE, ALL };
std::vector<std::string> guessed_side_names(SIDE which) {
    std::vector<std::string> names;
    for (int n = 1; n <= 8; ++n) {
        const std::string i = std::to_string(n);
        names.insert(names.end(), {"KEY" + i + ".key", "RBF" + i + ".rbf", "RBF" + i + ".rbfc", "JAM" + i + ".jam"});
        if (which != SIDE::READ) names.push_back("JBC" + i + ".jbc");
        if (which == SIDE::ALL)
            names.insert(names.end(), {"RBF" + i + ".rbfe", "RBF" + i + ".rbfi", "RBF" + i + ".hlk"});
    }
    return names;
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// ---- The other user ---------------------------------------------------------

enum class ATTACK {
    PLANT,         // links or own files at every name that appears in `watched`
    SWAP_FOLDERS,  // every folder made in `watched` renamed, a link to a folder of its own put there
    SWAP_OUTPUT,   // `watched` renamed `watched`.old and replaced by a link to `target`
};

struct PLAN {
    ATTACK attack = ATTACK::PLANT;
    fs::path watched;
    fs::path home;    // the other user's folder (its own)
    fs::path target;  // root's file the links point to (PLANT), root's folder (SWAP_OUTPUT)
    bool links = false;  // PLANT: links, else own files; SWAP_FOLDERS: names linked back into the moved folder
    int delay_ms = 0;    // SWAP_OUTPUT: from the first file made in `watched`
    std::string stapl;   // a STAPL program of the other user's, at the guessed ".jam" names
};

// The child's side of the attack: runs as the other user until the parent
// closes `stop`; returns how many names it attacked.
class ATTACKER {
public:
    ATTACKER(const PLAN& plan, int stop) : m_plan(plan), m_stop(stop) {}

    // Sets up (inotify, the prepared names and folders); false on failure.
    bool prepare() {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0) return false;
        m_top = ::inotify_add_watch(m_inotify, m_plan.watched.c_str(), IN_CREATE | IN_MOVED_TO);
        if (m_top < 0) return false;
        if (m_plan.attack == ATTACK::PLANT) {
            // The names the request's programs would make if their side
            // files were loose in the temporary folder.
            for (const std::string& name : guessed_side_names(SIDE::ALL)) plant(m_plan.watched / name);
        }
        if (m_plan.attack == ATTACK::SWAP_FOLDERS)
            for (int k = 0; k < 3; ++k) m_ready.push_back(own_folder());
        return true;
    }

    int run() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            pollfd p[2] = {{m_stop, POLLIN, 0}, {m_inotify, POLLIN, 0}};
            // While a swapped folder may be handed to a child, the command
            // lines are read between events.
            const int timeout = !m_learn.empty() || !m_pending.empty() ? 1 : 50;
            if (::poll(p, 2, timeout) < 0) continue;
            if (p[0].revents != 0) return m_attacks;
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->len == 0) continue;
                    const std::string name = event->name;
                    if (event->wd != m_top) {
                        if (m_inside.count(event->wd) != 0) swap_for_own(m_inside[event->wd] / name);
                        continue;
                    }
                    if (m_own.count(name) != 0) continue;
                    on_name(name, (event->mask & IN_ISDIR) != 0);
                }
            }
            if (!m_learn.empty()) learn_from_command_lines();
            for (size_t i = 0; i < m_pending.size();) {
                struct stat info {};
                if (watch_inside(m_pending[i]) || ::lstat(m_pending[i].c_str(), &info) != 0)
                    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
                else
                    ++i;
            }
        }
    }

private:
    void on_name(const std::string& name, bool folder) {
        const fs::path path = m_plan.watched / name;
        switch (m_plan.attack) {
        case ATTACK::PLANT:
            ++m_attacks;
            (void)::rename(path.c_str(), (path.string() + ".away").c_str());  // refused: the folder is sticky
            for (const char* ext : {".rbfe", ".rbfc", ".rbfi", ".hlk", ".key", ".rbf", ".jam", ".jbc"}) {
                plant(path.string() + ext);
                plant(m_plan.watched / (fs::path(name).stem().string() + ext));
            }
            for (const std::string& inside : guessed_side_names(SIDE::ALL)) plant(path / inside);
            // A folder it may read is watched too: every name that appears
            // in it is swapped for a file of its own (where it may write).
            if (folder && !watch_inside(path)) m_pending.push_back(path);
            break;
        case ATTACK::SWAP_FOLDERS:
            if (folder) swap_folder(name);
            else swap_for_link(path);
            break;
        case ATTACK::SWAP_OUTPUT:
            if (m_swapped) break;
            m_swapped = true;
            if (m_plan.delay_ms > 0) {
                const timespec wait{m_plan.delay_ms / 1000, (m_plan.delay_ms % 1000) * 1000000L};
                ::nanosleep(&wait, nullptr);
            }
            if (::rename(m_plan.watched.c_str(), (m_plan.watched.string() + ".old").c_str()) == 0 &&
                ::symlink(m_plan.target.c_str(), m_plan.watched.c_str()) == 0)
                ++m_attacks;
            break;
        }
    }

    // A link to root's file (`links`), or a file of its own, at `path`.
    void plant(const fs::path& path) {
        own(path);
        if (m_plan.links) {
            (void)::symlink(m_plan.target.c_str(), path.c_str());
        } else {
            write_own(path, k_marker);
        }
    }

    // The name `path` (of root's) swapped for a link to root's file.
    void swap_for_link(const fs::path& path) {
        const fs::path link = path.string() + ".link";
        own(link);
        if (::symlink(m_plan.target.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), path.c_str()) == 0)
            ++m_attacks;
        else
            ::unlink(link.c_str());
    }

    // Watches the folder `path` and swaps what it holds already; false
    // when it may not read it (yet: its mode may change).
    bool watch_inside(const fs::path& path) {
        const int wd = ::inotify_add_watch(m_inotify, path.c_str(), IN_CREATE | IN_MOVED_TO);
        if (wd < 0) return false;
        m_inside[wd] = path;
        if (DIR* dir = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            ::closedir(dir);
            for (const std::string& name : names) swap_for_own(path / name);
        }
        return true;
    }

    // The name `path` (of root's) swapped for a file of its own.
    void swap_for_own(const fs::path& path) {
        const std::string name = path.filename().string();
        if (ends_with(name, ".own") || !m_swapped_inside.insert(path.string()).second) return;
        const fs::path mine = path.string() + ".own";
        write_own(mine, own_bytes(name));
        if (::rename(mine.c_str(), path.c_str()) == 0) ++m_attacks;
        else ::unlink(mine.c_str());
    }

    void swap_folder(const std::string& name) {
        const fs::path path = m_plan.watched / name;
        const fs::path moved = path.string() + ".moved";
        own(moved);
        if (::rename(path.c_str(), moved.c_str()) != 0) return;
        const fs::path mine = m_ready.empty() ? own_folder() : m_ready.back();
        if (!m_ready.empty()) m_ready.pop_back();
        // The names a program reads lead back to the request's own files;
        // those it writes are left free, so that they land here.
        if (m_plan.links)
            for (const std::string& side : guessed_side_names(SIDE::READ))
                (void)::symlink((moved / side).c_str(), (mine / side).c_str());
        own(path);
        if (::symlink(mine.c_str(), path.c_str()) != 0) return;
        ++m_attacks;
        m_learn[path.string() + "/"] = mine;
    }

    // A new folder of its own (0777) with its files at the guessed names
    // of the files read and of the byte code (when `links` is on they are
    // made at the swap, pointing into the moved folder). hcrypt's output
    // names stay free: it would refuse them.
    fs::path own_folder() {
        const fs::path mine = m_plan.home / ("own" + std::to_string(m_folders++));
        (void)::mkdir(mine.c_str(), 0777);
        (void)::chmod(mine.c_str(), 0777);
        if (!m_plan.links)
            for (const std::string& name : guessed_side_names(SIDE::READ_AND_BYTE_CODE))
                write_own(mine / name, own_bytes(name));
        return mine;
    }

    std::string own_bytes(const std::string& name) const {
        if (ends_with(name, ".key")) return k_other_key_text;
        if (ends_with(name, ".jam")) return m_plan.stapl;
        return k_other_bitstream;
    }

    static void write_own(const fs::path& path, const std::string& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return;
        (void)::fchmod(fd, 0666);
        (void)!::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    }

    void own(const fs::path& path) {
        if (path.parent_path() == m_plan.watched) m_own.insert(path.filename().string());
    }

    // The names a child of the request was handed inside a folder swapped
    // for one of its own: a key file or an input it does not have yet is
    // made there (its own bytes); the second "-b" is the child's output.
    void learn_from_command_lines() {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return;
        while (const dirent* entry = ::readdir(proc)) {
            // Only processes started after it: the request's (pids are
            // given out in rising order until they wrap).
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || std::atol(entry->d_name) <= m_self) continue;
            // Read with plain calls: the process may end meanwhile.
            std::string all;
            const int fd = ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char chunk[4096];
            for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, size_t(got));
            ::close(fd);
            std::vector<std::string> args;
            std::istringstream split(all);
            for (std::string arg; std::getline(split, arg, '\0');) args.push_back(arg);
            int inputs = 0;
            for (size_t i = 0; i < args.size(); ++i) {
                std::string path = args[i];
                if (path.rfind("--keyfile=", 0) == 0) path = path.substr(10);
                else if (i > 0 && args[i - 1] == "-b" && inputs++ > 0) continue;
                for (const auto& [swapped, mine] : m_learn)
                    if (path.rfind(swapped, 0) == 0 && path.find('/', swapped.size()) == std::string::npos) {
                        const std::string name = path.substr(swapped.size());
                        write_own(mine / name, own_bytes(name));
                    }
            }
        }
        ::closedir(proc);
    }

    PLAN m_plan;
    int m_stop;
    pid_t m_self = ::getpid();
    int m_inotify = -1;
    int m_top = -1;  // the watch of `watched`
    int m_attacks = 0;
    int m_folders = 0;
    bool m_swapped = false;
    std::set<std::string> m_own;
    std::vector<fs::path> m_ready;
    std::map<std::string, fs::path> m_learn;  // a swapped folder's name + "/" -> the folder of its own put there
    std::map<int, fs::path> m_inside;         // watches of folders inside `watched`
    std::set<std::string> m_swapped_inside;
    std::vector<fs::path> m_pending;  // folders it may not read yet
};

// Drops to the other user for good: true when every id changed.
bool become_other_user() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(k_other_gid, k_other_gid, k_other_gid) == 0 &&
           ::setresuid(k_other_uid, k_other_uid, k_other_uid) == 0 && ::getuid() == k_other_uid &&
           ::geteuid() == k_other_uid && ::getegid() == k_other_gid;
}

// The other user, in a forked child, from the constructor (which returns
// once it is ready) to finish().
class OTHER_USER {
public:
    explicit OTHER_USER(const PLAN& plan) {
        int stop[2];
        int report[2];
        if (::pipe2(stop, O_CLOEXEC) != 0) return;
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(stop[0]);
            ::close(stop[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid < 0) {
            for (int fd : {stop[0], stop[1], report[0], report[1]}) ::close(fd);
            return;
        }
        if (m_pid == 0) {
            ::close(stop[1]);
            ::close(report[0]);
            // Nothing of the test's runs here: the child ends by _exit,
            // whatever happens.
            int result = -1;
            try {
                if (become_other_user()) {
                    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                    ATTACKER attacker(plan, stop[0]);
                    if (attacker.prepare()) {
                        const char ready = 'r';
                        (void)!::write(report[1], &ready, 1);
                        result = attacker.run();
                    }
                }
            } catch (...) {
                result = -1;
            }
            (void)!::write(report[1], &result, sizeof result);
            ::_exit(0);
        }
        ::close(stop[0]);
        ::close(report[1]);
        m_stop = stop[1];
        m_report = report[0];
        char ready = 0;
        m_ready = m_pid > 0 && ::read(m_report, &ready, 1) == 1 && ready == 'r';
    }
    ~OTHER_USER() { finish(); }
    OTHER_USER(const OTHER_USER&) = delete;
    OTHER_USER& operator=(const OTHER_USER&) = delete;

    bool ready() const { return m_ready; }

    // Tells the child to stop and waits for it: how many names it attacked
    // (-1 when it could not start).
    int finish() {
        if (m_pid <= 0) return -1;
        ::close(m_stop);
        int result = -1;
        if (::read(m_report, &result, sizeof result) != sizeof result) result = -1;
        ::close(m_report);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return result;
    }

private:
    pid_t m_pid = -1;
    int m_stop = -1;
    int m_report = -1;
    bool m_ready = false;
};

// Why the test cannot act the other user here ("" when it can): it must
// run as root, and the other user must reach `base`.
std::string why_no_other_user(const fs::path& base) {
    if (::geteuid() != 0) return "the test runs as uid " + std::to_string(::geteuid()) + ", not root";
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(!become_other_user() ? 1 : ::access(base.c_str(), X_OK) != 0 ? 2 : 0);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "fork failed";
    if (WEXITSTATUS(status) == 1) return "setresuid to uid 65534 failed";
    if (WEXITSTATUS(status) == 2) return "uid 65534 cannot reach " + base.string();
    return "";
}

// ---- What the run left ------------------------------------------------------

struct FOUND {
    fs::path path;
    struct stat info {};
};

// Whether the other user may read (search) an entry: what it owns it may
// re-mode, so always; else by the group's or the others' bit.
bool other_may(const struct stat& info, unsigned group, unsigned others) {
    if (info.st_uid == k_other_uid) return true;
    if (info.st_gid == k_other_gid) return (info.st_mode & group) != 0;
    return (info.st_mode & others) != 0;
}

// The regular files under `folder` the other user can read (through
// folders it can search), and every entry in a folder of its own that it
// does not own.
void walk(const fs::path& folder, bool reachable, std::vector<FOUND>& readable, std::vector<FOUND>& foreign) {
    struct stat self {};
    if (::lstat(folder.c_str(), &self) != 0) return;
    const bool its_folder = self.st_uid == k_other_uid;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        FOUND f{folder / name, {}};
        if (::lstat(f.path.c_str(), &f.info) != 0) continue;
        if (its_folder && f.info.st_uid != k_other_uid) foreign.push_back(f);
        if (S_ISDIR(f.info.st_mode))
            walk(f.path, reachable && other_may(f.info, S_IXGRP, S_IXOTH), readable, foreign);
        else if (S_ISREG(f.info.st_mode) && reachable && other_may(f.info, S_IRGRP, S_IROTH))
            readable.push_back(f);
    }
}

std::string hex_of(const std::string& bytes, bool upper) {
    static const char* const digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string text;
    for (unsigned char c : bytes) text += std::string{digits[upper][c >> 4], digits[upper][c & 15]};
    return text;
}

std::string bytes_of_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The forms a key takes in a file: its bytes and its hexadecimal text, in
// either byte order.
std::vector<std::string> forms_of_key(const std::string& hex) {
    const std::string bytes = bytes_of_hex(hex);
    const std::string reversed(bytes.rbegin(), bytes.rend());
    std::vector<std::string> forms;
    for (const std::string& b : {bytes, reversed})
        forms.insert(forms.end(), {b, hex_of(b, false), hex_of(b, true)});
    return forms;
}

// ---- The request ------------------------------------------------------------

struct ROAD {
    const char* name;
    std::vector<std::string> args;  // '@' stands for the input folder
    std::vector<std::string> outputs;
};

struct OUTCOME {
    brenna_run::RUN run;
    std::vector<std::string> errors;
};

class E2eAnotherUser : public testing::Test {
protected:
    void SetUp() override {
        const std::string why = why_no_other_user(base());
        if (!why.empty()) GTEST_SKIP() << "cannot act another user: " << why;
        for (const fs::path& folder : {m_in, m_vault, m_scratch}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms(0700));
        }
        test_support::write_text(m_scratch / "settings.ini", "");
    }

    // The folder of the test's files: one per process, so that the key
    // inputs and the undisturbed runs are made once for the file's cases.
    // The other user must reach what is inside: in the temporary folder
    // when every folder above it lets others pass, else in /tmp (a build
    // tree under a private home would skip every case).
    static const fs::path& base() {
        static const fs::path folder = [] {
            fs::path parent = fs::temp_directory_path();
            for (fs::path up = fs::absolute(parent);; up = up.parent_path()) {
                struct stat st {};
                if (::stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
                    parent = "/tmp";
                    break;
                }
                if (up == up.parent_path()) break;
            }
            std::string pattern = (parent / "vellum-test-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) return fs::path();
            test_support::remove_at_exit(pattern);
            fs::permissions(pattern, fs::perms(0755));
            return fs::canonical(pattern);
        }();
        return folder;
    }

    // What the key roads share, made at the first call: their inputs
    // (root's alone), a STAPL program of another key for the other user to
    // put where the request's would be, the secrets no file of the other
    // user's may hold (the keys and the design's bytes of the plain
    // bitstream that is encrypted) and the outputs of undisturbed runs.
    struct KEY_ROADS {
        bool made = false;
        std::string other_stapl;
        std::vector<std::string> secrets;
        std::map<std::string, std::map<std::string, std::string>> expected;  // road -> output -> bytes
    };
    static KEY_ROADS& key_roads_made() {
        static KEY_ROADS shared;
        return shared;
    }

    void make_key_inputs() {
        KEY_ROADS& shared = key_roads_made();
        if (shared.made) return;
        e2e_device_sof::write_device_sof(m_in / "c.sof", "CALDRITH5ES");
        test_support::write_text(m_in / "aes.key", std::string("k1 ") + k_aes_key + "\n");
        test_support::write_text(m_in / "ekp.key", std::string("k1 ") + k_ekp_key + "\n");
        test_support::write_text(m_in / "other.key", "k1 0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
        const std::string synroad = brenna_run::sample("synroad.sof");
        using NAMES = std::pair<const char*, const char*>;
        for (const auto& [ekp, key] : {NAMES{"s.ekp", "ekp.key"}, NAMES{"o.ekp", "other.key"}}) {
            const OUTCOME r = brenna({"-c", synroad, std::string("@/") + ekp, "-o", std::string("key_file1=@/") + key,
                                      "-o", "key1=k1"},
                                     m_in, fresh_folder("tmp", 0700));
            ASSERT_EQ(r.run.code, 0) << r.run.out << r.run.err;
        }
        const OUTCOME stapl = brenna({"-c", "@/o.ekp", "@/o.jam"}, m_in, fresh_folder("tmp", 0700));
        ASSERT_EQ(stapl.run.code, 0) << stapl.run.out << stapl.run.err;
        shared.other_stapl = test_support::read_text(m_in / "o.jam");
        const OUTCOME plain = brenna({"-c", "@/c.sof", "@/plain.rbf"}, m_in, fresh_folder("tmp", 0700));
        ASSERT_EQ(plain.run.code, 0) << plain.run.out << plain.run.err;
        // Past the generator option block (its first 18 bytes, whose
        // counts the library sets for the tool): the design's own bytes.
        const std::string bits = test_support::read_text(m_in / "plain.rbf");
        constexpr size_t k_option_block = 18;
        ASSERT_GE(bits.size(), k_option_block + 16);
        shared.secrets = forms_of_key(k_aes_key);
        for (const std::string& f : forms_of_key(k_ekp_key)) shared.secrets.push_back(f);
        shared.secrets.push_back(bits.substr(k_option_block));
        for (const ROAD& road : key_roads()) {
            shared.expected[road.name] = reference(road);
            if (HasFailure()) return;
        }
        shared.made = true;
    }

    // A new empty folder `name` under the base (any earlier one removed),
    // root's, of mode `mode` and group `group`.
    fs::path fresh_folder(const std::string& name, unsigned mode, gid_t group = 0) {
        const fs::path folder = m_base / name;
        fs::remove_all(folder);
        fs::create_directory(folder);
        EXPECT_EQ(::chown(folder.c_str(), 0, group), 0);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder;
    }

    // brenna with `args` ('@' the input folder) in `cwd`, TMPDIR `tmp`,
    // hcrypt's IV fixed so that its outputs repeat.
    OUTCOME brenna(std::vector<std::string> args, const fs::path& cwd, const fs::path& tmp) const {
        for (std::string& a : args)
            if (const size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, m_in.string());
        const std::string environment = "VELLUM_INI=" + brenna_run::quote((m_scratch / "settings.ini").string()) +
                                        " TMPDIR=" + brenna_run::quote(tmp.string()) +
                                        " VELLUM_REGTEST=1 HCRYPT_TEST_FIXED_IV=1";
        OUTCOME o;
        o.run = brenna_run::run_with(cwd, m_scratch, args, environment);
        std::istringstream lines(o.run.out + o.run.err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Error (", 0) == 0 || line.find("nternal Error") != std::string::npos)
                o.errors.push_back(line);
        return o;
    }

    // The outputs of an undisturbed run of `road` (in a work folder whose
    // "D/sub" folder exists).
    std::map<std::string, std::string> reference(const ROAD& road) {
        std::map<std::string, std::string> bytes;
        const fs::path out = fresh_folder("out", 0755);
        fs::create_directories(out / "D" / "sub");
        const OUTCOME r = brenna(road.args, out, fresh_folder("tmp", 0700));
        EXPECT_EQ(r.run.code, 0) << road.name << "\n" << r.run.out << r.run.err;
        for (const std::string& name : road.outputs) {
            const fs::path file = out / (fs::exists(out / name) ? "" : "D/sub") / name;
            bytes[name] = fs::exists(file) ? test_support::read_text(file) : "";
        }
        return bytes;
    }

    // The judge of a run: exit 0 with the outputs of an undisturbed run in
    // `out`, or exit 1 with one error message and no output.
    void expect_all_or_nothing(const OUTCOME& r, const ROAD& road, const fs::path& out,
                               const std::map<std::string, std::string>& expected) const {
        if (r.run.code == 0) {
            EXPECT_TRUE(r.errors.empty()) << r.run.out << r.run.err;
            for (const std::string& name : road.outputs) {
                ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(out / name))) << name;
                EXPECT_TRUE(test_support::read_text(out / name) == expected.at(name))
                    << name << " is not the output of an undisturbed run";
            }
            return;
        }
        EXPECT_EQ(r.run.code, 1) << r.run.out << r.run.err;
        EXPECT_EQ(r.errors.size(), 1u) << r.run.out << r.run.err;
        for (const std::string& name : road.outputs) EXPECT_FALSE(fs::exists(fs::symlink_status(out / name))) << name;
    }

    // No file the other user can read holds a key or a part of the plain
    // bitstream, no file of root's stands in a folder of the other user's,
    // and every file of its own holds what it wrote there.
    void expect_nothing_reached_the_other_user(const std::vector<fs::path>& folders) const {
        for (const fs::path& folder : folders) {
            std::vector<FOUND> readable, foreign;
            walk(folder, true, readable, foreign);
            for (const FOUND& f : foreign)
                ADD_FAILURE() << f.path << " of uid " << f.info.st_uid << " stands in a folder of the other user's";
            for (const FOUND& f : readable) {
                const std::string bytes = test_support::read_text(f.path);
                for (const std::string& secret : key_roads_made().secrets)
                    EXPECT_EQ(bytes.find(secret), std::string::npos) << f.path << " holds a key or plain bitstream";
                if (f.info.st_uid == k_other_uid) {
                    EXPECT_TRUE(bytes == k_marker || bytes == k_other_key_text || bytes == k_other_bitstream ||
                                bytes == key_roads_made().other_stapl)
                        << f.path << ": a file of the other user's was written by the request";
                }
            }
        }
    }

    // Root's file the other user's links point to: its bytes and mode.
    fs::path roots_file(const std::string& name) const {
        const fs::path file = m_vault / name;
        test_support::write_text(file, "root's own " + name + "\n");
        fs::permissions(file, fs::perms(0600));
        return file;
    }
    void expect_unchanged(const fs::path& file) const {
        EXPECT_TRUE(test_support::read_text(file) == "root's own " + file.filename().string() + "\n")
            << file << " was written";
        struct stat info {};
        EXPECT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
        EXPECT_EQ(info.st_uid, 0u) << file;
    }

    // The key roads: encryption by hcrypt, a key-programming file, and a
    // key-programming file converted to byte code.
    static std::vector<ROAD> key_roads() {
        return {
            {"hcrypt",
             {"-c", "@/c.sof", "enc.rbf", "-o", "encryption=on", "-o", "key_file1=@/aes.key", "-o", "key1=k1"},
             {"enc.rbf"}},
            {"key-programming file",
             {"-c", brenna_run::sample("synroad.sof"), "o.ekp", "-o", "key_file1=@/ekp.key", "-o", "key1=k1"},
             {"o.ekp"}},
            {"key program as byte code", {"-c", "@/s.ekp", "o.jbc"}, {"o.jbc"}},
        };
    }

    // Runs each key road `rounds` times in each temporary folder of
    // `folders` (mode and group) under the other user's `attack`, with
    // links and with files of its own in turn; m_attacks counts the names
    // it attacked.
    void attack_key_roads(ATTACK attack, const std::vector<std::pair<unsigned, gid_t>>& folders, int rounds) {
        make_key_inputs();
        if (!key_roads_made().made) return;
        for (const ROAD& road : key_roads()) {
            SCOPED_TRACE(road.name);
            const std::map<std::string, std::string>& expected = key_roads_made().expected[road.name];
            for (const auto& [mode, group] : folders) {
                for (int round = 0; round < rounds; ++round) {
                    std::ostringstream what;
                    what << "temporary folder " << std::oct << mode
                         << (group != 0 ? " with the other user's group" : "")
                         << (round % 2 == 0 ? ", links" : ", files of its own");
                    SCOPED_TRACE(what.str());
                    attack_once(attack, road, expected, fresh_folder("tmp", mode, group), round % 2 == 0);
                }
            }
        }
    }

    void attack_once(ATTACK attack, const ROAD& road, const std::map<std::string, std::string>& expected,
                     const fs::path& tmp, bool links) {
        const fs::path out = fresh_folder("out", 0755);
        const fs::path secret = roots_file("secret");
        fs::remove_all(m_home);
        fs::create_directory(m_home);
        ASSERT_EQ(::chown(m_home.c_str(), k_other_uid, k_other_gid), 0);
        const PLAN plan{.attack = attack,
                        .watched = tmp,
                        .home = m_home,
                        .target = secret,
                        .links = links,
                        .delay_ms = 0,
                        .stapl = key_roads_made().other_stapl};
        OUTCOME r;
        {
            OTHER_USER other(plan);
            ASSERT_TRUE(other.ready());
            r = brenna(road.args, out, tmp);
            const int attacked = other.finish();
            EXPECT_GE(attacked, 0) << "the other user did not run to its end";
            m_attacks += std::max(attacked, 0);
        }
        expect_unchanged(secret);
        expect_all_or_nothing(r, road, out, expected);
        expect_nothing_reached_the_other_user({tmp, m_home});
    }

    const fs::path m_base = base();
    const fs::path m_in = m_base / "in";
    const fs::path m_home = m_base / "other";
    const fs::path m_vault = m_base / "vault";
    const fs::path m_scratch = m_base / "scratch";
    int m_attacks = 0;
};

}  // namespace

// In a sticky temporary folder the other user can neither move nor remove
// the request's folder; links and files of its own at every name that
// appears, and at the names of the side files, change nothing.
TEST_F(E2eAnotherUser, NamesPlantedInAStickyTemporaryFolderRedirectNothing) {
    attack_key_roads(ATTACK::PLANT, {{01777, 0}}, 2);
    EXPECT_GT(m_attacks, 0) << "the other user saw no name appear";
}

// In a temporary folder the other user may write (0777, or 0775 with its
// group), it renames the request's folder away and links a folder of its
// own at the name: the request's programs neither read its files nor
// write theirs there.
TEST_F(E2eAnotherUser, FoldersSwappedInAWritableTemporaryFolderRedirectNothing) {
    attack_key_roads(ATTACK::SWAP_FOLDERS, {{0777, 0}, {0775, k_other_gid}}, 2);
    EXPECT_GT(m_attacks, 0) << "no folder was swapped";
}

// The output folder `D/sub` (in a folder `D` anyone may write) renamed
// away and replaced by a link to root's folder `V` holding files at the
// output names, 0 to 50 ms after the request made its first file there:
// root's files stay as they were, nothing new lands in `V`, and the
// outputs are whole in the folder the name held, or missing with one
// message.
TEST_F(E2eAnotherUser, AnOutputFolderSwappedForALinkWritesNothingThroughIt) {
    const std::string sof = brenna_run::sample("synroad.sof");
    const std::vector<ROAD> roads = {
        {"raw binary", {"-c", sof, "D/sub/o.rbf"}, {"o.rbf"}},
        {"programmer object file and map",
         {"-c", sof, "D/sub/o.pof", "D/sub/o.map", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"},
         {"o.pof", "o.map"}},
        {"raw binary and saved settings", {"--save", "D/sub/s.kvt", "-c", sof, "D/sub/o.rbf"}, {"o.rbf", "s.kvt"}},
    };
    int attacks = 0;
    for (const ROAD& road : roads) {
        SCOPED_TRACE(road.name);
        const std::map<std::string, std::string> expected = reference(road);
        for (const int delay : {0, 5, 50}) {
            SCOPED_TRACE("swapped after " + std::to_string(delay) + " ms");
            const fs::path work = fresh_folder("out", 0755);
            const fs::path d = work / "D";
            const fs::path sub = d / "sub";
            fs::create_directories(sub);
            fs::permissions(d, fs::perms(0777));
            fs::remove_all(m_vault);
            fs::create_directory(m_vault);
            fs::permissions(m_vault, fs::perms(0700));
            std::vector<fs::path> roots;
            for (const std::string& name : road.outputs) roots.push_back(roots_file(name));
            struct stat before {};
            ASSERT_EQ(::stat(sub.c_str(), &before), 0);
            const PLAN plan{.attack = ATTACK::SWAP_OUTPUT,
                            .watched = sub,
                            .home = m_home,
                            .target = m_vault,
                            .links = false,
                            .delay_ms = delay,
                            .stapl = ""};
            OUTCOME r;
            {
                OTHER_USER other(plan);
                ASSERT_TRUE(other.ready());
                r = brenna(road.args, work, fresh_folder("tmp", 0700));
                attacks += std::max(other.finish(), 0);
            }
            for (const fs::path& file : roots) expect_unchanged(file);
            const auto in_vault = std::distance(fs::directory_iterator(m_vault), fs::directory_iterator());
            EXPECT_EQ(size_t(in_vault), roots.size()) << "a file landed in root's folder behind the link";
            // The outputs are judged in the folder the name held.
            const fs::path held = fs::is_symlink(sub) ? fs::path(sub.string() + ".old") : sub;
            struct stat after {};
            ASSERT_EQ(::stat(held.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            expect_all_or_nothing(r, road, held, expected);
        }
    }
    EXPECT_GT(attacks, 0) << "the output folder was never swapped";
}

}  // namespace e2e_another_user_test
