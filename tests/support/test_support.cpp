#include "support/test_support.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "noticer/noticer.h"

namespace test_support {

namespace {

void remove_if_owner(const std::filesystem::path& folder, pid_t owner) {
    if (::getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The folders remove_at_exit() was given, removed when this object is
// destroyed at the end of the process.
class EXIT_FOLDERS {
public:
    ~EXIT_FOLDERS() {
        for (const std::filesystem::path& folder : m_folders) remove_if_owner(folder, m_owner);
    }
    void add(const std::filesystem::path& folder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_folders.push_back(folder);
    }

private:
    std::mutex m_mutex;
    std::vector<std::filesystem::path> m_folders;
    pid_t m_owner = ::getpid();
};

}  // namespace

TempDir::TempDir() : m_owner(::getpid()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellum-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() { remove_if_owner(m_path, m_owner); }

void remove_at_exit(const std::filesystem::path& folder) {
    static EXIT_FOLDERS folders;
    folders.add(folder);
}

// The whole file in one read: the tests run unoptimized and sanitized, where
// a byte-by-byte stream iterator costs seconds on a built program.
std::vector<uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    const std::streamoff size = in.tellg();
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

std::string read_text(const std::filesystem::path& file) {
    const auto bytes = read_bytes(file);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void write_bytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    write_bytes(file, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string user_text(uid_t uid) {
    const struct passwd* entry = ::getpwuid(uid);
    const std::string number = "uid " + std::to_string(uid);
    return entry != nullptr && entry->pw_name != nullptr && *entry->pw_name != '\0'
               ? std::string(entry->pw_name) + " (" + number + ")"
               : number;
}

std::string internal_error(const std::function<void()>& f) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    std::string text = "<none>";
    try {
        f();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.module, "PGMIO");
        text = e.text;
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return text;
}

std::string command_output(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    std::array<char, 4096> buf{};
    while (fgets(buf.data(), buf.size(), pipe) != nullptr) output += buf.data();
    status = pclose(pipe);
    return output;
}

std::set<std::string> exported_symbols(const std::string& library) {
    std::set<std::string> symbols;
    const std::string command = "nm -D --defined-only -C '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return symbols;
    std::array<char, 4096> line{};
    while (fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        std::string text(line.data());
        // "<address> <type> <name>\n"
        const auto first = text.find(' ');
        const auto second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second == std::string::npos) continue;
        std::string name = text.substr(second + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        symbols.insert(name);
    }
    return symbols;
}

}  // namespace test_support
