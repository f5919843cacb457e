// pathkit stand-in: FIO_BIN_IFILE, the bounds-checked little-endian reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "support/test_support.h"

namespace fio_bin_file_test {

namespace {

const std::vector<uint8_t> k_bytes = {0x41, 0xFE, 0xFF, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x9A};

}  // namespace

TEST(FioBinIfile, ReadsLittleEndianValuesAtUnalignedPositions) {
    FIO_BIN_IFILE f(k_bytes.data(), k_bytes.size());
    char c = 0;
    int16_t s = 0;
    uint16_t u = 0;
    uint32_t w = 0;
    unsigned char b = 0;
    EXPECT_TRUE(f.read(c));
    EXPECT_EQ(c, 'A');
    EXPECT_TRUE(f.read(s));  // bytes 1..2: 0xFFFE
    EXPECT_EQ(s, -2);
    EXPECT_TRUE(f.read(u));  // bytes 3..4
    EXPECT_EQ(u, 0x1234);
    EXPECT_TRUE(f.read(w));  // bytes 5..8
    EXPECT_EQ(w, 0x12345678u);
    EXPECT_TRUE(f.read(b));
    EXPECT_EQ(b, 0x9A);
    EXPECT_EQ(f.tell(), k_bytes.size());
    EXPECT_TRUE(f.good());
    EXPECT_EQ(f.fail_offset(), FIO_BIN_IFILE::npos);

    // Absolute seek, then the same word again; an odd position is fine.
    ASSERT_TRUE(f.seek(3));
    EXPECT_TRUE(f.read(u));
    EXPECT_EQ(u, 0x1234);
    uint16_t words[2] = {};
    ASSERT_TRUE(f.seek(5));
    EXPECT_TRUE(f.read_u16_array(words, 2));
    EXPECT_EQ(words[0], 0x5678);
    EXPECT_EQ(words[1], 0x1234);
}

TEST(FioBinIfile, ShortReadFailsWithZeroAndStaysFailedUntilCleared) {
    FIO_BIN_IFILE f(k_bytes.data(), k_bytes.size());
    ASSERT_TRUE(f.seek(7));
    uint32_t w = 0xDEADBEEF;
    EXPECT_FALSE(f.read(w));  // 3 bytes left
    EXPECT_EQ(w, 0u);
    EXPECT_TRUE(f.fail());
    EXPECT_FALSE(static_cast<bool>(f));
    EXPECT_EQ(f.fail_offset(), 7u);
    EXPECT_EQ(f.tell(), 7u);  // a failed read does not move

    // Sticky: a read that would fit now fails too, and seek does nothing.
    char c = 'x';
    EXPECT_FALSE(f.read(c));
    EXPECT_EQ(c, '\0');
    EXPECT_FALSE(f.seek(0));
    EXPECT_EQ(f.tell(), 7u);
    EXPECT_EQ(f.fail_offset(), 7u);  // the first failure is kept

    f.clear();
    EXPECT_TRUE(f.good());
    EXPECT_TRUE(f.read(c));
    EXPECT_EQ(static_cast<unsigned char>(c), 0x34);
}

TEST(FioBinIfile, SeekBoundsAndBulkReadsCheckTheWholeRange) {
    FIO_BIN_IFILE f(k_bytes.data(), k_bytes.size());
    EXPECT_TRUE(f.seek(k_bytes.size()));  // the end itself is a position
    EXPECT_EQ(f.remaining(), 0u);
    EXPECT_FALSE(f.seek(k_bytes.size() + 1));
    EXPECT_EQ(f.fail_offset(), k_bytes.size() + 1);

    FIO_BIN_IFILE g(k_bytes.data(), k_bytes.size());
    uint16_t words[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(g.read_u16_array(words, 6));  // 12 bytes asked, 10 held
    for (uint16_t w : words) EXPECT_EQ(w, 0);
    EXPECT_EQ(g.tell(), 0u);

    FIO_BIN_IFILE h(k_bytes.data(), k_bytes.size());
    EXPECT_FALSE(h.read_u16_array(words, SIZE_MAX / 2 + 1));  // no overflow in the size
    EXPECT_TRUE(h.contains(0, k_bytes.size()));
    EXPECT_FALSE(h.contains(1, k_bytes.size()));
    EXPECT_FALSE(h.contains(UINT64_MAX, 2));
    EXPECT_FALSE(h.contains(2, UINT64_MAX));
}

TEST(FioBinIfile, OpensAFileOrAStreamWholeAndSharesBytesBetweenCopies) {
    test_support::TempDir dir;
    const auto path = dir / "x.bin";
    test_support::write_bytes(path, k_bytes);

    FIO_BIN_IFILE f;
    EXPECT_FALSE(f.is_open());
    ASSERT_TRUE(f.open(FIO_PATH(path.string())));
    EXPECT_TRUE(f.is_open());
    EXPECT_EQ(f.size(), k_bytes.size());
    EXPECT_EQ(f.name(), path.string());

    FIO_BIN_IFILE copy = f;  // reads on its own from the same bytes
    uint16_t u = 0;
    ASSERT_TRUE(copy.seek(3));
    EXPECT_TRUE(copy.read(u));
    EXPECT_EQ(u, 0x1234);
    EXPECT_EQ(f.tell(), 0u);
    f.close();
    EXPECT_TRUE(copy.seek(3));
    EXPECT_TRUE(copy.read(u));
    EXPECT_EQ(u, 0x1234);

    std::istringstream in(std::string(k_bytes.begin(), k_bytes.end()));
    FIO_BIN_IFILE s;
    ASSERT_TRUE(s.open(in, "stream"));
    EXPECT_EQ(s.size(), k_bytes.size());
    EXPECT_EQ(s.name(), "stream");
}

TEST(FioBinIfile, MissingFilesAndFoldersDoNotOpen) {
    test_support::TempDir dir;
    // Nor does anything but a regular file: a FIFO without a writer (an open
    // would wait for one) or a character device.
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    for (const std::string& p : {(dir / "missing.bin").string(), dir.path().string(), std::string(),
                                 (dir / "pipe.bin").string(), std::string("/dev/null")}) {
        FIO_BIN_IFILE f;
        EXPECT_FALSE(f.open(FIO_PATH(p))) << p;
        EXPECT_FALSE(f.is_open()) << p;
        EXPECT_TRUE(f.fail()) << p;
        EXPECT_EQ(f.size(), 0u) << p;
        char c = 0;
        EXPECT_FALSE(f.read(c)) << p;
    }
    std::istringstream broken;
    broken.setstate(std::ios::failbit);
    FIO_BIN_IFILE s;
    EXPECT_FALSE(s.open(broken, "broken"));

    // An empty file opens: size 0, and the first read fails.
    const auto empty = dir / "empty.bin";
    test_support::write_bytes(empty, {});
    FIO_BIN_IFILE e;
    ASSERT_TRUE(e.open(FIO_PATH(empty.string())));
    EXPECT_EQ(e.size(), 0u);
    char c = 0;
    EXPECT_FALSE(e.read(c));
    EXPECT_EQ(e.fail_offset(), 0u);
}

}  // namespace fio_bin_file_test
