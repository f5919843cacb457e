// regstore: the per-user key/value store (regstore.h), one file per root key.
//
// File format (docs/user_flash_store.md):
//   vellum-regstore 1
//   key "sub\key"
//   value "name" "text"
// Values before the first key line belong to the root key. Texts are quoted;
// '\\', '"' and bytes below 0x20 or 0x7F are escaped (\\, \", \xHH). Anything
// else, or a key or value given twice, makes the file unreadable.
#include "regstore/regstore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "basekit/no_cancel.h"
#include "pathkit/fio_temp_output.h"
#include "prefstore/prefstore.h"

// An open handle holds only where to look: the store file, the key path inside it and whether
// writing is allowed. No values are cached here, so each operation parses the file again. A handle
// therefore outlives the deletion of its key: a query then answers REG_ERROR_NOT_FOUND, while a
// set creates the key again.
struct REG_KEY {
    std::string file;
    std::string path;  // "" for the root key
    bool write = false;
};

namespace {

// Compared with the whole first line, so a file with any other first line, or an empty file, is
// REG_ERROR_BAD_STORE.
constexpr const char* HEADER = "vellum-regstore 1";

using VALUES = std::map<std::string, std::string>;
// Key path ("" = root) -> its values. Every level of a stored path is stored.
using MODEL = std::map<std::string, VALUES>;

// Countdowns of the test hooks, one entry per pending failure. Both lists are shared by all
// threads and are touched only while `lock` is held.
struct INJECTIONS {
    std::mutex lock;
    std::vector<unsigned> open;
    std::vector<unsigned> write;
};

INJECTIONS& injections() {
    static INJECTIONS s;
    return s;
}

// Counts one operation against every pending entry and reports whether one ran out. With {1, 3}
// the first call hits and leaves {2}, the second misses, the third hits. Two entries that run out
// together cause a single failure. The caller holds the lock.
bool take(std::vector<unsigned>& pending) {
    bool hit = false;
    for (auto it = pending.begin(); it != pending.end();) {
        if (--*it == 0) {
            hit = true;
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    return hit;
}

bool injected_open_failure() {
    std::lock_guard<std::mutex> guard(injections().lock);
    return take(injections().open);
}

bool injected_write_failure() {
    std::lock_guard<std::mutex> guard(injections().lock);
    return take(injections().write);
}

// Escaping control bytes keeps each entry on one line, which read_model relies on: a newline in a
// value becomes \x0A. The loop variable is unsigned so that bytes from 0x80 up do not compare as
// below 0x20; they are written unchanged.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads one quoted text at `pos`; false when malformed.
bool unquote(const std::string& line, size_t& pos, std::string& out) {
    // On success `pos` is left just behind the closing quote, so the caller can check what
    // follows. On failure `out` may hold part of the text.
    out.clear();
    if (pos >= line.size() || line[pos] != '"') return false;
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size()) return false;
        const char e = line[pos];
        if (e == '\\' || e == '"') {
            out += e;
        } else if (e == 'x' && pos + 2 < line.size() && hex_digit(line[pos + 1]) >= 0 &&
                   hex_digit(line[pos + 2]) >= 0) {
            // \x41 gives 4 * 16 + 1 = 65, the letter A. `pos` then moves to the second digit and
            // the loop's own step passes it.
            out += static_cast<char>(hex_digit(line[pos + 1]) * 16 + hex_digit(line[pos + 2]));
            pos += 2;
        } else {
            return false;
        }
    }
    return false;
}

// Rejects empty paths and empty levels: "a\b" passes, "\a", "a\" and "a\\b" do not. Enumeration
// and the sub-key check on deletion split paths at single backslashes and depend on this.
bool valid_path(const std::string& path) {
    if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
    return path.find("\\\\") == std::string::npos;
}

// For "a\b\c" this makes sure "", "a", "a\b" and "a\b\c" exist. operator[] inserts only what is
// missing, so values of levels already present stay.
void add_levels(MODEL& model, const std::string& path) {
    model[""];
    for (size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1))
        model[path.substr(0, pos)];
    model[path];
}

// REG_OK, REG_ERROR_NOT_FOUND (no file: empty model) or REG_ERROR_BAD_STORE.
REG_STATUS read_model(const std::string& file, MODEL& model) {
    model.clear();
    struct stat info {};
    // Only ENOENT counts as an absent store. Any other failure must end as REG_ERROR_BAD_STORE,
    // because transact starts from an empty model on REG_ERROR_NOT_FOUND and would replace a file
    // that exists but could not be read.
    if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) return REG_ERROR_NOT_FOUND;
    std::ifstream in(file, std::ios::binary);
    if (!in) return REG_ERROR_BAD_STORE;
    std::string line;
    if (!std::getline(in, line) || line != HEADER) return REG_ERROR_BAD_STORE;
    model[""];
    std::string current;
    // Keys named by a line of their own, kept apart from the model because add_levels also inserts
    // parents. After key "a\b" the model already holds "a", yet a later line for key "a" is its
    // first and must be accepted.
    std::set<std::string> declared;
    while (std::getline(in, line)) {
        size_t pos = 0;
        std::string a;
        std::string b;
        if (line.rfind("key ", 0) == 0) {
            pos = 4;
            if (!unquote(line, pos, a) || pos != line.size()) return REG_ERROR_BAD_STORE;
            if (!declared.insert(a).second) return REG_ERROR_BAD_STORE;
            if (!a.empty()) {
                if (!valid_path(a)) return REG_ERROR_BAD_STORE;
                add_levels(model, a);
            }
            current = a;
        } else if (line.rfind("value ", 0) == 0) {
            pos = 6;
            if (!unquote(line, pos, a) || pos >= line.size() || line[pos] != ' ') return REG_ERROR_BAD_STORE;
            ++pos;
            if (!unquote(line, pos, b) || pos != line.size()) return REG_ERROR_BAD_STORE;
            // emplace keeps the earlier entry and reports false for a repeated name, which makes
            // the whole file unreadable instead of letting one of the two win.
            if (!model[current].emplace(a, b).second) return REG_ERROR_BAD_STORE;
        } else {
            return REG_ERROR_BAD_STORE;
        }
    }
    return REG_OK;
}

// The map sorts "" first, so the root's values come out before the first key line, where the
// reader assigns values to the root. Keys without values still get their line and so survive a
// rewrite.
std::string serialize(const MODEL& model) {
    std::string out = std::string(HEADER) + "\n";
    for (const auto& [path, values] : model) {
        if (!path.empty()) out += "key " + quote(path) + "\n";
        for (const auto& [name, text] : values) out += "value " + quote(name) + " " + quote(text) + "\n";
    }
    return out;
}

// Creates the missing folders of `folder` with mode 0700.
bool make_folder(const std::string& folder) {
    if (folder.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" gives "/a" and then, when no slash
        // is left, the whole path.
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    // EEXIST above is also the answer for a plain file of that name, so the end result is checked
    // to be a folder.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string folder_of(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

bool write_file(const std::string& file, const std::string& text) {
    return FIO_TEMP_OUTPUT::write_whole(file, text.data(), text.size(), 0600);
}

// Runs one change under the store's lock: read, change, replace.
REG_STATUS transact(const std::string& file, const std::function<REG_STATUS(MODEL&)>& change) {
    // Asked before the folder or the lock file is touched, so an injected failure leaves nothing
    // behind.
    if (injected_write_failure()) return REG_ERROR_IO;
    const std::string folder = folder_of(file);
    if (!make_folder(folder)) return REG_ERROR_ACCESS;
    // The lock sits on a separate file because a write replaces the store file; a lock on the
    // store itself would stay with the replaced file and not hold back writers that open the new
    // one.
    const std::string lock_name = file + ".lock";
    const BK_FD lock(::open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return REG_ERROR_ACCESS;
    while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    MODEL model;
    // Read only once the lock is taken, so the change is applied to the result of the previous
    // writer.
    REG_STATUS status = read_model(file, model);
    if (status == REG_ERROR_NOT_FOUND) {
        model[""];
        status = REG_OK;
    }
    // `change` edits the model in memory. Any status other than REG_OK from it skips the write, so
    // a delete that finds nothing leaves the file as it was.
    if (status == REG_OK) status = change(model);
    if (status == REG_OK && !write_file(file, serialize(model))) status = REG_ERROR_IO;
    ::flock(lock.get(), LOCK_UN);
    return status;
}

// Whether the store file exists (deletes in an absent store create nothing).
bool store_exists(const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0;
}

std::string join(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "\\" + name;
}

}  // namespace

std::string reg_store_folder() {
    const std::string setting = cfg_get_value("pgm_user_flash_folder");
    if (!setting.empty()) return setting;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only absolute paths are taken from the environment; a relative XDG_CONFIG_HOME is passed
    // over in favour of HOME. The setting above is used as given.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/vellum";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/vellum";
    return {};
}

// Everything but ASCII letters and digits becomes '_', so "Software\A B" is stored in
// "Software_A_B.reg" and a slash in the root adds no folder level. An empty result means that
// there is no folder or no root name.
std::string reg_store_file(const std::string& root) {
    const std::string folder = reg_store_folder();
    if (folder.empty() || root.empty()) return {};
    std::string name;
    for (char c : root) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    return folder + "/" + name + ".reg";
}

REG_STATUS reg_open_root(const std::string& root, bool write, REG_KEY** key) {
    if (!key) return REG_ERROR_INVALID;
    *key = nullptr;
    if (injected_open_failure()) return REG_ERROR_ACCESS;
    const std::string file = reg_store_file(root);
    if (file.empty()) return REG_ERROR_ACCESS;
    MODEL model;
    // The model is read only to find out whether the file parses and is then dropped. An absent
    // store passes, also for writing.
    if (read_model(file, model) == REG_ERROR_BAD_STORE) return REG_ERROR_BAD_STORE;
    *key = new REG_KEY{file, "", write};
    return REG_OK;
}

REG_STATUS reg_open_subkey(REG_KEY* parent, const std::string& name, bool write, REG_KEY** key) {
    if (!key) return REG_ERROR_INVALID;
    *key = nullptr;
    if (!parent || !valid_path(name)) return REG_ERROR_INVALID;
    // Comes after the argument checks, so a call with bad arguments does not use up a pending
    // failure.
    if (injected_open_failure()) return REG_ERROR_ACCESS;
    const std::string path = join(parent->path, name);
    if (write) {
        if (!parent->write) return REG_ERROR_ACCESS;
        // Creation happens at once, not at the first value set. It goes through transact, so an
        // injected write failure shows up here as REG_ERROR_IO.
        const REG_STATUS status = transact(parent->file, [&](MODEL& model) {
            add_levels(model, path);
            return REG_OK;
        });
        if (status != REG_OK) return status;
    } else {
        MODEL model;
        const REG_STATUS status = read_model(parent->file, model);
        if (status == REG_ERROR_BAD_STORE) return status;
        // For an absent store the model is empty, so this also answers REG_ERROR_NOT_FOUND for it.
        if (!model.count(path)) return REG_ERROR_NOT_FOUND;
    }
    *key = new REG_KEY{parent->file, path, write};
    return REG_OK;
}

REG_STATUS reg_query_value(REG_KEY* key, const std::string& name, uint32_t* type, std::string* text) {
    if (!key) return REG_ERROR_INVALID;
    MODEL model;
    const REG_STATUS status = read_model(key->file, model);
    if (status == REG_ERROR_BAD_STORE) return status;
    const auto k = model.find(key->path);
    if (k == model.end()) return REG_ERROR_NOT_FOUND;
    const auto v = k->second.find(name);
    if (v == k->second.end()) return REG_ERROR_NOT_FOUND;
    // The added 1 is the terminating zero: 1023 bytes are returned, 1024 are refused. The limit
    // applies to queries only, reg_set_value does not check it. `type` and `text` may be null and
    // are left alone on every error.
    if (v->second.size() + 1 > REG_MAX_VALUE_BYTES) return REG_ERROR_MORE_DATA;
    if (type) *type = REG_SZ;
    if (text) *text = v->second;
    return REG_OK;
}

REG_STATUS reg_set_value(REG_KEY* key, const std::string& name, const std::string& text) {
    if (!key) return REG_ERROR_INVALID;
    if (!key->write) return REG_ERROR_ACCESS;
    return transact(key->file, [&](MODEL& model) {
        // The key may have been deleted since the handle was opened; this brings it back with its
        // parent levels.
        add_levels(model, key->path);
        model[key->path][name] = text;
        return REG_OK;
    });
}

REG_STATUS reg_delete_value(REG_KEY* key, const std::string& name) {
    if (!key) return REG_ERROR_INVALID;
    if (!key->write) return REG_ERROR_ACCESS;
    // Asked before transact, which would otherwise create the folder and the lock file for a
    // delete that has nothing to remove.
    if (!store_exists(key->file)) return REG_ERROR_NOT_FOUND;
    return transact(key->file, [&](MODEL& model) {
        const auto k = model.find(key->path);
        if (k == model.end() || k->second.erase(name) == 0) return REG_ERROR_NOT_FOUND;
        return REG_OK;
    });
}

REG_STATUS reg_delete_subkey(REG_KEY* parent, const std::string& name) {
    if (!parent || !valid_path(name)) return REG_ERROR_INVALID;
    if (!parent->write) return REG_ERROR_ACCESS;
    const std::string path = join(parent->path, name);
    if (!store_exists(parent->file)) return REG_ERROR_NOT_FOUND;
    return transact(parent->file, [&](MODEL& model) {
        const auto k = model.find(path);
        if (k == model.end()) return REG_ERROR_NOT_FOUND;
        const std::string below = path + "\\";
        // Looking at the entry right after `k` would not do: "a b" sorts between "a" and "a\b",
        // since a space is lower than a backslash. Searching for "a\" lands on the first real
        // descendant, if there is one.
        const auto first_below = model.lower_bound(below);
        if (first_below != model.end() && first_below->first.rfind(below, 0) == 0) return REG_ERROR_HAS_SUBKEYS;
        model.erase(k);
        return REG_OK;
    });
}

// Walks the sorted paths below the key and counts only direct children: with "a", "a\x" and "b"
// stored, index 1 of the root is "b". Each call reads the file anew, so deleting a sub-key between
// calls shifts the later ones down by one index. A key that no longer exists gives
// REG_ERROR_NO_MORE_ITEMS.
REG_STATUS reg_enum_subkey(REG_KEY* key, uint32_t index, std::string* name) {
    if (!key || !name) return REG_ERROR_INVALID;
    MODEL model;
    const REG_STATUS status = read_model(key->file, model);
    if (status == REG_ERROR_BAD_STORE) return status;
    const std::string prefix = key->path.empty() ? std::string() : key->path + "\\";
    uint32_t seen = 0;
    for (auto it = model.lower_bound(prefix); it != model.end(); ++it) {
        if (it->first.empty()) continue;
        // Paths with the same prefix are adjacent in the map, so the first mismatch ends the
        // search.
        if (it->first.rfind(prefix, 0) != 0) break;
        const std::string rest = it->first.substr(prefix.size());
        if (rest.empty() || rest.find('\\') != std::string::npos) continue;
        if (seen++ == index) {
            *name = rest;
            return REG_OK;
        }
    }
    return REG_ERROR_NO_MORE_ITEMS;
}

// Only frees the handle; changes reached the file when they were made. Null is allowed.
void reg_close(REG_KEY* key) { delete key; }

// Root and sub-key opens share one count. Zero is taken as 1, because take decrements before it
// compares and an unsigned 0 would wrap around.
void reg_test_fail_open(unsigned nth) {
    std::lock_guard<std::mutex> guard(injections().lock);
    injections().open.push_back(nth == 0 ? 1u : nth);
}

// Counts the calls that reach transact, which include opening a sub-key for writing.
void reg_test_fail_write(unsigned nth) {
    std::lock_guard<std::mutex> guard(injections().lock);
    injections().write.push_back(nth == 0 ? 1u : nth);
}

void reg_test_reset() {
    std::lock_guard<std::mutex> guard(injections().lock);
    injections().open.clear();
    injections().write.clear();
}
