// prefstore stand-in: a process-wide, lazily read INI settings store (see
// prefstore.h).
#include "prefstore/prefstore.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "noticer/noticer.h"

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

std::string ini_path() {
    const char* env = std::getenv(kEnvName);
    std::filesystem::path p = (env != nullptr && *env != '\0') ? std::filesystem::path(env)
                                                               : std::filesystem::path(kFileName);
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    return (ec ? p : abs).lexically_normal().string();
}

// Reads the settings file into the store; the caller holds the mutex. The
// path of a file over the cap goes to `oversized`, for a warning posted
// once the mutex is released (posting may reach code that asks the store).
bool load_locked(Store& s, std::string& oversized) {
    s.file_values.clear();
    s.set_values.clear();
    s.loaded = true;
    std::string path = ini_path();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    if (size > kMaxFileSize) {
        oversized = path;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    s.file_values = parse_ini(text);
    return true;
}

void warn_oversized(const std::string& path) {
    if (path.empty()) return;
    MSG_W message;
    message.fill_args("Settings file %1!s! is larger than %2!s! and was not read; every setting keeps its "
                      "default./WCFG_SETTINGS_FILE_TOO_LARGE",
                      path, kMaxFileSizeText);
    message.set_id(CFG_MSG_SETTINGS_FILE_TOO_LARGE);
    message.post();
}

std::optional<std::string> lookup(const std::string& name) {
    Store& s = store();
    std::string oversized;
    std::optional<std::string> found;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.loaded) load_locked(s, oversized);
        std::string key = lower(name);
        for (const Map* m : {&s.test_values, &s.set_values, &s.file_values}) {
            auto it = m->find(key);
            if (it != m->end()) {
                found = it->second;
                break;
            }
        }
    }
    warn_oversized(oversized);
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
    std::string oversized;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.loaded) load_locked(s, oversized);
        s.set_values[lower(name)] = value;
    }
    warn_oversized(oversized);
}

void cfg_set_int_value(const std::string& name, int value) { cfg_set_value(name, std::to_string(value)); }

bool cfg_read_ini_file() {
    Store& s = store();
    std::string oversized;
    bool read = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        read = load_locked(s, oversized);
    }
    warn_oversized(oversized);
    return read;
}

void cfg_close_ini_file() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.file_values.clear();
    s.set_values.clear();
    s.loaded = false;
}

std::string cfg_get_ini_file_path_name() { return ini_path(); }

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
    s.loaded = true;
}

bool cfg_user_ini_is_on(int number) { return cfg_is_on("pgm_user_ini_" + std::to_string(number), false); }

int cfg_get_user_ini_int_value(int number) { return cfg_get_int_value("pgm_user_ini_" + std::to_string(number), 0); }
