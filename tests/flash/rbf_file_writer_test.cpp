// The raw binary file writer (pgmio_write_rbf_file): the bytes, the word
// placed at a byte position, the extension, compression, and the refusals
// that leave no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_rbf_file_writer.h"
#include "streamkit/streamkit.h"
#include "support/test_support.h"

namespace rbf_file_writer_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

PGMIO_BIT_VECTOR vector_of(const BYTES& bytes) {
    PGMIO_BIT_VECTOR v(uint64_t{bytes.size()} * 8, false, PGMIO_GENERAL_BV_FRAME);
    std::copy(bytes.begin(), bytes.end(), v.get_base_address());
    return v;
}

BYTES pattern(size_t n) {
    BYTES out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i + 1);
    return out;
}

// The bytes of a gzip file, read through one more byte than `size` so a
// longer stream shows.
BYTES unpacked(const std::string& path, size_t size) {
    HTL_ZIFSTREAM in;
    in.open(path.c_str());
    BYTES back(size + 1);
    in.read(reinterpret_cast<char*>(back.data()), static_cast<std::streamsize>(back.size()));
    back.resize(static_cast<size_t>(in.gcount()));
    return back;
}

class RbfFileWriter : public ::testing::Test {
protected:
    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

TEST_F(RbfFileWriter, WritesTheBytesWithTheWordAtItsPosition) {
    const BYTES data = pattern(40);
    const PGMIO_BIT_VECTOR v = vector_of(data);
    struct CASE {
        const char* name;
        const char* file;     // given
        const char* written;  // the file that appears
        uint32_t word;
        uint32_t position;
    };
    const CASE cases[] = {
        {"plain copy", "plain.rbf", "plain.rbf", 0, 0},
        {"word 0 at 16 leaves the bytes", "zero.rbf", "zero.rbf", 0, 16},
        {"CRC word at 16", "crc.rbf", "crc.rbf", 0x11223344, 16},
        {"word at the very end", "end.rbf", "end.rbf", 0xA1B2C3D4, 36},
        {"extension bin becomes rbf", "out.bin", "out.rbf", 0, 0},
        {"no extension gets rbf", "noext", "noext.rbf", 0, 0},
        {"an extension holding rbf stays", "out.rbf2", "out.rbf2", 0, 0},
    };
    for (const CASE& c : cases) {
        ASSERT_TRUE(pgmio_write_rbf_file(FIO_PATH((m_dir / c.file).string()), &v, false, c.word, c.position))
            << c.name;
        BYTES expected = data;
        if (c.word != 0)
            for (int i = 0; i < 4; ++i) expected[c.position + i] = static_cast<uint8_t>(c.word >> (8 * i));
        EXPECT_EQ(test_support::read_bytes(m_dir / c.written), expected) << c.name;
    }
    EXPECT_TRUE(m_recorder.records().empty());
    BYTES crc = data;
    crc[16] = 0x44, crc[17] = 0x33, crc[18] = 0x22, crc[19] = 0x11;
    EXPECT_EQ(test_support::read_bytes(m_dir / "crc.rbf"), crc);
}

TEST_F(RbfFileWriter, CompressesOnlyWhenAsked) {
    const BYTES data = pattern(5000);
    const PGMIO_BIT_VECTOR v = vector_of(data);
    const std::string path = (m_dir / "z.rbf").string();
    ASSERT_TRUE(pgmio_write_rbf_file(FIO_PATH(path), &v, true, 0, 0));
    const BYTES raw = test_support::read_bytes(path);
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw[0], 0x1F);  // a gzip member
    EXPECT_EQ(raw[1], 0x8B);
    EXPECT_EQ(unpacked(path, data.size()), data);
}

// A stream longer than the pieces the output file writes in (1 MiB) comes
// out whole, plain and compressed, with the word across a piece's edge.
TEST_F(RbfFileWriter, AStreamOfManyPiecesIsWrittenWhole) {
    BYTES data((size_t{5} << 19) + 3);
    // Not periodic: a piece written twice or out of place shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const PGMIO_BIT_VECTOR v = vector_of(data);
    const uint32_t position = (uint32_t{1} << 20) - 2;
    BYTES expected = data;
    for (uint32_t i = 0; i < 4; ++i) expected[position + i] = static_cast<uint8_t>(0xC0FFEE11u >> (8 * i));
    const std::string plain = (m_dir / "long.rbf").string();
    ASSERT_TRUE(pgmio_write_rbf_file(FIO_PATH(plain), &v, false, 0xC0FFEE11u, position));
    EXPECT_EQ(test_support::read_bytes(plain), expected);

    const std::string packed = (m_dir / "long_z.rbf").string();
    ASSERT_TRUE(pgmio_write_rbf_file(FIO_PATH(packed), &v, true, 0xC0FFEE11u, position));
    EXPECT_EQ(unpacked(packed, expected.size()), expected);
    EXPECT_TRUE(m_recorder.records().empty());
}

// Refused writes post 210006 with the full path and leave the earlier file
// (or none).
TEST_F(RbfFileWriter, ARefusedWriteLeavesNoFile) {
    const PGMIO_BIT_VECTOR empty(uint64_t{0}, false, PGMIO_GENERAL_BV_FRAME);
    const std::string fresh = (m_dir / "empty.rbf").string();
    EXPECT_FALSE(pgmio_write_rbf_file(FIO_PATH(fresh), &empty, false, 0, 0));
    EXPECT_FALSE(fs::exists(fresh));

    const std::string kept = (m_dir / "kept.rbf").string();
    test_support::write_bytes(kept, {7, 7});
    EXPECT_FALSE(pgmio_write_rbf_file(FIO_PATH(kept), &empty, false, 0, 0));
    EXPECT_EQ(test_support::read_bytes(kept), (BYTES{7, 7}));

    const PGMIO_BIT_VECTOR v = vector_of(pattern(8));
    const std::string nowhere = (m_dir / "no" / "dir.rbf").string();
    EXPECT_FALSE(pgmio_write_rbf_file(FIO_PATH(nowhere), &v, false, 0, 0));

    ASSERT_EQ(m_recorder.records().size(), 3u);
    const std::string paths[] = {fresh, kept, nowhere};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_recorder.records()[i].id, 210006u) << i;
        EXPECT_EQ(m_recorder.records()[i].text, "Can't save or open file " + paths[i]) << i;
    }
    // Only the files named above: no temporary file left beside them.
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(m_dir.path())) n += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(n, 1u);
}

TEST_F(RbfFileWriter, BrokenCallsAreInternalErrors) {
    const PGMIO_BIT_VECTOR short_vector = vector_of(pattern(19));
    EXPECT_EQ(test_support::internal_error([&] {
                  pgmio_write_rbf_file(FIO_PATH((m_dir / "a.rbf").string()), &short_vector, false, 1, 16);
              }),
              "vector shorter than word position + 4");
    const PGMIO_BIT_VECTOR odd(uint64_t{12}, false, PGMIO_GENERAL_BV_FRAME);
    EXPECT_EQ(test_support::internal_error(
                  [&] { pgmio_write_rbf_file(FIO_PATH((m_dir / "b.rbf").string()), &odd, false, 0, 0); }),
              "bitstream_bit_count % 8 == 0");
}

}  // namespace

}  // namespace rbf_file_writer_test
