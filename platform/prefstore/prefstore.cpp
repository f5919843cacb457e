// prefstore stand-in: a process-wide, lazily read INI settings store (see
// prefstore.h).
#include "prefstore/prefstore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "basekit/no_cancel.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"

namespace {

constexpr const char* kEnvName = "VELLUM_INI";
constexpr const char* kFileName = "tessaly.ini";
// A settings file larger than this is not read (it is not a settings file);
// a warning says so, since every setting in it is then silently at its
// default.
constexpr std::uintmax_t kMaxFileSize = 16u * 1024u * 1024u;
constexpr const char* kMaxFileSizeText = "16 MiB";

using Map = std::map<std::string, std::string>;

struct Store {
    std::mutex mutex;
    bool loaded = false;
    std::string read_path;  // the file the values came from; "" for none
    // What a read had to say about a file (the warning's id, the file and
    // why), with the request it was said to last: a request that reads the
    // file again hears it once, a later request again.
    std::map<std::string, uint64_t> said;
    Map file_values;
    Map set_values;
    Map test_values;
};

Store& store() {
    // Built on first use and never destroyed, so a call from any static
    // initializer or destructor finds it.
    static Store* s = new Store;
    return *s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

Map parse_ini(std::string_view text) {
    Map values;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

        line = trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = trim(line.substr(0, eq));
        if (!valid_name(name)) continue;
        values[lower(name)] = std::string(trim(line.substr(eq + 1)));
    }
    return values;
}

// The settings file's place, and whether the user named it (VELLUM_INI) or
// it is the working folder's.
struct INI_PLACE {
    std::string path;
    bool named = false;
};

INI_PLACE ini_place() {
    const char* env = std::getenv(kEnvName);
    const bool named = env != nullptr && *env != '\0';
    std::filesystem::path p = named ? std::filesystem::path(env) : std::filesystem::path(kFileName);
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    return {(ec ? p : abs).lexically_normal().string(), named};
}

// What a read of the file has to say, posted once the mutex is released
// (posting may reach code that asks the store).
struct NOTICE {
    enum KIND { NONE, TOO_LARGE, NOT_TRUSTED, UNREADABLE } kind = NONE;
    std::string path;
    // NOT_TRUSTED: what is wrong with the file, naming its owner;
    // UNREADABLE: the system's reason.
    std::string why;
};

// "name (uid n)", or "uid n" for an id without a name.
std::string user_text(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const std::string number = "uid " + std::to_string(static_cast<unsigned long>(uid));
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || *found->pw_name == '\0')
        return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

// Why the working folder's settings file must decide nothing, or "" when
// it may: as version-control tools treat a repository's settings, a file
// that another user owns, or that others may write, is someone else's
// choice of the program handed the key, the fuses blown and the places
// written, not the user's.
std::string why_not_trusted(const struct stat& info) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "it is owned by " + user_text(info.st_uid) + ", neither the user running the program nor root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return "its owner " + user_text(info.st_uid) + " lets other users write it (mode " + mode + ")";
    }
    return {};
}

// Why the working folder's settings file, a symbolic link, must decide
// nothing, or "" when it may: the link's owner chose the file it names, so
// one that neither the user nor root owns (in a folder its owner may write)
// would choose which of the user's files steers the program. A link's own
// permission bits mean nothing; its target is judged as any file once
// opened.
std::string why_link_not_trusted(const struct stat& link) {
    if (link.st_uid == ::geteuid() || link.st_uid == 0) return {};
    return "it is a symbolic link owned by " + user_text(link.st_uid) +
           ", neither the user running the program nor root";
}

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Gives `notice` what `found` has to say unless the calling thread's request
// (FIO_TEMP_OUTPUT::request_id: a brenna run, a host's conversion) was
// told it already; the caller holds the mutex.
void say_once_per_request(Store& s, NOTICE& notice, NOTICE found) {
    const std::string key = std::to_string(int(found.kind)) + '\n' + found.path + '\n' + found.why;
    const uint64_t request = FIO_TEMP_OUTPUT::request_id();
    const auto [entry, first] = s.said.try_emplace(key, request);
    if (!first && entry->second == request) return;
    entry->second = request;
    notice = std::move(found);
}

// Reads the settings file into the store; the caller holds the mutex. The
// file is looked at and read through one descriptor, so the file judged is
// the file read.
bool read_locked(Store& s, NOTICE& notice);

// The store is marked loaded once the read ends, however it ends, but not
// when a cancellation or a failed allocation unwinds through it: the next
// look reads the file again instead of finding every setting at its default.
bool load_locked(Store& s, NOTICE& notice) {
    s.file_values.clear();
    s.set_values.clear();
    s.read_path.clear();
    s.loaded = false;
    const bool read = read_locked(s, notice);
    s.loaded = true;
    return read;
}

bool read_locked(Store& s, NOTICE& notice) {
    const INI_PLACE place = ini_place();
    const auto not_trusted = [&](std::string why) {
        say_once_per_request(s, notice, {NOTICE::NOT_TRUSTED, place.path, std::move(why)});
        return false;
    };
    // A file that is there but cannot be read leaves every setting at its
    // default: said, never passed over (a missing file is no settings file).
    const auto unreadable = [&](int error) {
        say_once_per_request(s, notice, {NOTICE::UNREADABLE, place.path, std::strerror(error)});
        return false;
    };
    // The working folder's entry as it is before the open: a symbolic link
    // is judged by its own owner before it is followed.
    struct stat entry {};
    const bool entry_seen = !place.named && ::lstat(place.path.c_str(), &entry) == 0;
    if (entry_seen && S_ISLNK(entry.st_mode)) {
        if (std::string why = why_link_not_trusted(entry); !why.empty()) return not_trusted(std::move(why));
    }
    // Non-blocking: a pipe at the name must not hold the open (it is no
    // settings file and is not read).
    const int fd = ::open(place.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? false : unreadable(error);
    }
    struct CLOSER {
        int fd;
        ~CLOSER() { bk_close_fd(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return unreadable(errno);
    if (!S_ISREG(info.st_mode)) return false;
    if (!place.named) {
        // The entry opened is the one judged: the file itself, or the same
        // link still in place (one put there between the look and the open
        // is not taken).
        struct stat after {};
        const bool kept = entry_seen && (S_ISLNK(entry.st_mode)
                                             ? ::lstat(place.path.c_str(), &after) == 0 && same_entry(after, entry)
                                             : same_entry(info, entry));
        if (!kept) return not_trusted("it was replaced while it was opened");
        if (std::string why = why_not_trusted(info); !why.empty()) return not_trusted(std::move(why));
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileSize) {
        say_once_per_request(s, notice, {NOTICE::TOO_LARGE, place.path, {}});
        return false;
    }
    std::string text;
    text.resize(static_cast<size_t>(info.st_size));
    size_t at = 0;
    // A file that grew since fstat is read up to its size then.
    while (at < text.size()) {
        const ssize_t n = ::read(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(errno);
        if (n == 0) break;
        at += static_cast<size_t>(n);
    }
    text.resize(at);
    s.file_values = parse_ini(text);
    s.read_path = place.path;
    return true;
}

void post_notice(const NOTICE& notice) {
    if (notice.kind == NOTICE::NONE) return;
    MSG_W message;
    if (notice.kind == NOTICE::TOO_LARGE) {
        message.fill_args("Settings file %1!s! is larger than %2!s! and was not read; every setting keeps its "
                          "default./WCFG_SETTINGS_FILE_TOO_LARGE",
                          notice.path, kMaxFileSizeText);
        message.set_id(CFG_MSG_SETTINGS_FILE_TOO_LARGE);
    } else if (notice.kind == NOTICE::UNREADABLE) {
        message.fill_args("Settings file %1!s! could not be read: %2!s!. Every setting keeps its "
                          "default./WCFG_SETTINGS_FILE_UNREADABLE",
                          notice.path, notice.why);
        message.set_id(CFG_MSG_SETTINGS_FILE_UNREADABLE);
    } else {
        message.fill_args("Settings file %1!s! of the working folder was not read: %2!s!. Every setting keeps its "
                          "default; a settings file named by the environment variable VELLUM_INI is read as "
                          "named./WCFG_SETTINGS_FILE_NOT_TRUSTED",
                          notice.path, notice.why);
        message.set_id(CFG_MSG_SETTINGS_FILE_NOT_TRUSTED);
    }
    message.post();
}

std::optional<std::string> lookup(const std::string& name) {
    Store& s = store();
    NOTICE notice;
    std::optional<std::string> found;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.loaded) load_locked(s, notice);
        std::string key = lower(name);
        for (const Map* m : {&s.test_values, &s.set_values, &s.file_values}) {
            auto it = m->find(key);
            if (it != m->end()) {
                found = it->second;
                break;
            }
        }
    }
    post_notice(notice);
    return found;
}

}  // namespace

bool cfg_is_on(const std::string& name, bool default_value) {
    auto value = lookup(name);
    if (!value) return default_value;
    std::string v = lower(trim(*value));
    if (v == "on" || v == "true" || v == "yes" || v == "1") return true;
    if (v == "off" || v == "false" || v == "no" || v == "0") return false;
    return default_value;
}

int cfg_get_int_value(const std::string& name, int default_value) {
    auto value = lookup(name);
    if (!value) return default_value;
    std::string_view v = trim(*value);
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        std::string_view hex = v.substr(2);
        if (hex.size() > 8) return default_value;
        uint32_t bits = 0;
        auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
        if (ec != std::errc() || ptr != hex.data() + hex.size()) return default_value;
        return static_cast<int>(bits);  // two's complement (C++20)
    }
    std::string_view digits = v;
    if (!digits.empty() && digits[0] == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) return default_value;
    }
    int result = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result, 10);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return default_value;
    return result;
}

std::string cfg_get_value(const std::string& name) { return lookup(name).value_or(std::string()); }

void cfg_set_value(const std::string& name, const std::string& value) {
    Store& s = store();
    NOTICE notice;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.loaded) load_locked(s, notice);
        s.set_values[lower(name)] = value;
    }
    post_notice(notice);
}

void cfg_set_int_value(const std::string& name, int value) { cfg_set_value(name, std::to_string(value)); }

bool cfg_read_ini_file() {
    Store& s = store();
    NOTICE notice;
    bool read = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        read = load_locked(s, notice);
    }
    post_notice(notice);
    return read;
}

void cfg_close_ini_file() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.file_values.clear();
    s.set_values.clear();
    s.read_path.clear();
    s.loaded = false;
}

std::string cfg_get_ini_file_path_name() { return ini_place().path; }

std::string cfg_get_read_ini_file_path_name() {
    Store& s = store();
    NOTICE notice;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.loaded) load_locked(s, notice);
        path = s.read_path;
    }
    post_notice(notice);
    return path;
}

void cfg_test_set_value(const std::string& name, const std::string& value) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.test_values[lower(name)] = value;
}

void cfg_test_clear() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.test_values.clear();
}

void cfg_test_load_ini_text(std::string_view text) {
    Map values = parse_ini(text);
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.file_values = std::move(values);
    s.set_values.clear();
    s.read_path.clear();
    s.loaded = true;
}

bool cfg_user_ini_is_on(int number) { return cfg_is_on("pgm_user_ini_" + std::to_string(number), false); }

int cfg_get_user_ini_int_value(int number) { return cfg_get_int_value("pgm_user_ini_" + std::to_string(number), 0); }
