// Helpers shared by the tests: fresh temporary folders, whole-file reads and
// writes, internal-error capture and the export table of a shared object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder under the system temporary folder, removed with the object.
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
};

std::vector<uint8_t> read_bytes(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& file, const std::string& text);

// Runs f with internal errors switched to throwing and returns the text of
// the internal error it reports, or "<none>" when it reports none. The error
// must name the module "PGMIO".
std::string internal_error(const std::function<void()>& f);

// The defined dynamic symbols of a shared object as `nm -D --defined-only -C`
// lists them, demangled, one per entry; empty when nm cannot be run.
std::set<std::string> exported_symbols(const std::string& library);

}  // namespace test_support
