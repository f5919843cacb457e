// Helpers shared by the tests: fresh temporary folders (and removal at exit
// of the ones that live as long as the process), scoped environment
// variables, whole-file reads and writes, internal-error capture and the export table of a shared object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test_support {

// A fresh folder under the system temporary folder, removed with the object
// (only by the process that made it: a forked child that exits through
// exit() must not take its parent's folder along).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
    pid_t m_owner;
};

// Removes `folder` and what it holds when the process that asked ends
// normally (main returns or exit() is called). For the fixture roots a test
// program makes once and never destroys: destroying their owners resets
// library state, which must not run while static objects are being torn
// down, yet the folder must not outlive the test run.
void remove_at_exit(const std::filesystem::path& folder);

// Sets an environment variable for the object's life, then puts the
// previous value back (or removes the variable when it had none).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

std::vector<uint8_t> read_bytes(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& file, const std::string& text);

// "name (uid n)" of a user id, or "uid n" for one without a name: as the
// settings store's warning names a file's owner.
std::string user_text(uid_t uid);

// Runs f with internal errors switched to throwing and returns the text of
// the internal error it reports, or "<none>" when it reports none. The error
// must name the module "PGMIO".
std::string internal_error(const std::function<void()>& f);

// What `command`, run by the shell, writes on its standard output; `status`
// receives its wait status (0 for a normal exit with 0, -1 when it could
// not be run).
std::string command_output(const std::string& command, int& status);

// The defined dynamic symbols of a shared object as `nm -D --defined-only -C`
// lists them, demangled, one per entry; empty when nm cannot be run.
std::set<std::string> exported_symbols(const std::string& library);

}  // namespace test_support
