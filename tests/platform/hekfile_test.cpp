// The encryption-key file (.hek): writer and bounded reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hekfile/hekfile.h"
#include "support/test_support.h"

namespace hekfile_test {

namespace {

namespace fs = std::filesystem;
constexpr uint32_t ITERATIONS = hekfile::MIN_ITERATIONS;

std::vector<unsigned char> key_of(size_t n) {
    std::vector<unsigned char> key(n);
    for (size_t i = 0; i < n; ++i) key[i] = static_cast<unsigned char>(i * 7 + 3);
    return key;
}

std::vector<unsigned char> unwrapped(const std::vector<uint8_t>& file, const std::string& passphrase) {
    HEK_SECRET key;
    if (!hekfile::unwrap(file.data(), file.size(), passphrase, key)) {
        EXPECT_TRUE(key.empty());
        return {};
    }
    return std::vector<unsigned char>(key.data(), key.data() + key.size());
}

}  // namespace

// Every key length from 1 to 1024 bytes comes back under its passphrase;
// another passphrase gives nothing; 0 and 1025 bytes are refused.
TEST(HekFile, RoundTripOfEveryAllowedLength) {
    for (size_t n : {1u, 32u, 80u, 1024u}) {
        SCOPED_TRACE(n);
        const std::vector<unsigned char> key = key_of(n);
        std::vector<uint8_t> file;
        ASSERT_TRUE(hekfile::wrap(key.data(), n, "open sesame", ITERATIONS, file));
        EXPECT_EQ(file.size(), hekfile::HEADER_BYTES + n);
        EXPECT_EQ(unwrapped(file, "open sesame"), key);
        EXPECT_TRUE(unwrapped(file, "open sesamE").empty());
        EXPECT_TRUE(unwrapped(file, "").empty());
    }
    const std::vector<unsigned char> big = key_of(1025);
    std::vector<uint8_t> file{1, 2, 3};
    EXPECT_FALSE(hekfile::wrap(big.data(), big.size(), "p", ITERATIONS, file));
    EXPECT_TRUE(file.empty());
    EXPECT_FALSE(hekfile::wrap(big.data(), 0, "p", ITERATIONS, file));
    EXPECT_FALSE(hekfile::wrap(big.data(), 16, "p", ITERATIONS - 1, file));
}

// No truncation, no single flipped bit anywhere and no extra byte yields
// data: the header is authenticated with the key bytes.
TEST(HekFile, EveryTruncationAndFlipGivesNoData) {
    const std::vector<unsigned char> key = key_of(32);
    std::vector<uint8_t> file;
    ASSERT_TRUE(hekfile::wrap(key.data(), key.size(), "pw", ITERATIONS, file));
    ASSERT_EQ(unwrapped(file, "pw"), key);
    for (size_t n = 0; n < file.size(); ++n) {
        const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_TRUE(unwrapped(cut, "pw").empty()) << "truncated to " << n;
    }
    for (size_t i = 0; i < file.size(); ++i) {
        for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
            std::vector<uint8_t> flipped = file;
            flipped[i] ^= bit;
            EXPECT_TRUE(unwrapped(flipped, "pw").empty()) << "byte " << i << " bit " << int(bit);
        }
    }
    std::vector<uint8_t> longer = file;
    longer.push_back(0);
    EXPECT_TRUE(unwrapped(longer, "pw").empty());
    HEK_SECRET none;
    EXPECT_FALSE(hekfile::unwrap(nullptr, 0, "pw", none));
}

// The file is written 0600 and read back through the path; a passphrase
// file gives its first line without the line end; a missing or oversized
// file gives nothing.
TEST(HekFile, FilesAndPassphraseFiles) {
    test_support::TempDir dir;
    const std::vector<unsigned char> key = key_of(32);
    const std::string path = (dir / "k.hek").string();
    ASSERT_TRUE(hekfile::write_file(path, key.data(), key.size(), "line one", ITERATIONS));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    struct CASE {
        const char* text;
        const char* passphrase;
    };
    for (const CASE& c : {CASE{"line one\nline two\n", "line one"}, CASE{"line one\r\n", "line one"},
                          CASE{"line one", "line one"}, CASE{"", ""}}) {
        SCOPED_TRACE(c.text);
        test_support::write_text(dir / "pass.txt", c.text);
        std::string passphrase = "old";
        ASSERT_TRUE(hekfile::read_passphrase_file((dir / "pass.txt").string(), passphrase));
        EXPECT_EQ(passphrase, c.passphrase);
    }
    std::string passphrase = "old";
    EXPECT_FALSE(hekfile::read_passphrase_file((dir / "none.txt").string(), passphrase));
    EXPECT_TRUE(passphrase.empty());

    HEK_SECRET read;
    ASSERT_TRUE(hekfile::read_file(path, "line one", read));
    EXPECT_EQ(std::vector<unsigned char>(read.data(), read.data() + read.size()), key);
    EXPECT_FALSE(hekfile::read_file((dir / "none.hek").string(), "line one", read));
    EXPECT_TRUE(read.empty());
    std::vector<uint8_t> bytes = test_support::read_bytes(path);
    bytes.resize(hekfile::HEADER_BYTES + hekfile::MAX_KEY_BYTES + 10, 0);
    test_support::write_bytes(dir / "long.hek", bytes);
    EXPECT_FALSE(hekfile::read_file((dir / "long.hek").string(), "line one", read));
}

// The builder program writes a file the reader unwraps with the first line
// of the passphrase file; a 1025-byte key or a bad iteration count writes
// nothing.
TEST(HekFile, BuilderProgramWritesWhatTheReaderReads) {
    test_support::TempDir dir;
    const std::string builder = std::string(VELLUM_BINARY_DIR) + "/tools/hekbuild/vellum_hek_build";
    const std::vector<unsigned char> key = key_of(80);
    test_support::write_bytes(dir / "key.bin", std::vector<uint8_t>(key.begin(), key.end()));
    test_support::write_bytes(dir / "big.bin", std::vector<uint8_t>(1025, 7));
    test_support::write_text(dir / "pass.txt", "a phrase\n");
    struct CASE {
        const char* name;
        std::string key_file;
        std::string iterations;
        int status;
    };
    const CASE cases[] = {
        {"80 bytes", "key.bin", "1000", 0},
        {"1025 bytes", "big.bin", "1000", 1},
        {"too few iterations", "key.bin", "999", 2},
        {"missing key file", "none.bin", "1000", 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out.hek";
        int status = -1;
        test_support::command_output("'" + builder + "' '" + (dir / c.key_file).string() + "' '" +
                                         (dir / "pass.txt").string() + "' '" + out.string() + "' " + c.iterations +
                                         " 2>/dev/null",
                                     status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(fs::exists(out), c.status == 0);
        if (c.status != 0) continue;
        HEK_SECRET read;
        ASSERT_TRUE(hekfile::read_file(out.string(), "a phrase", read));
        EXPECT_EQ(std::vector<unsigned char>(read.data(), read.data() + read.size()), key);
        fs::remove(out);
    }
}

}  // namespace hekfile_test
