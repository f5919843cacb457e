// The checksummed file streams: the stored CRC of known inputs, agreement of
// reader and writer, string reads that keep counting past a NUL, and the
// stored CRC never changing the running one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pathkit/fio_bin_ofile.h"
#include "pgmio_pof_stream.h"

namespace pof_stream_test {

namespace {

// One bit at a time: the byte step as the format describes it.
uint16_t bitwise_add_byte(uint16_t crc, uint8_t byte) {
    for (int i = 0; i < 8; ++i) {
        const bool b = ((crc ^ (byte >> i)) & 1u) != 0;
        crc = static_cast<uint16_t>(crc >> 1);
        if (b) crc ^= 0x8408;
    }
    return crc;
}

std::string written(const std::function<void(PGMIO_CRC_OFILE&)>& f) {
    std::ostringstream os(std::ios::binary);
    FIO_BIN_OFILE file(os);
    PGMIO_CRC_OFILE out(file);
    f(out);
    return os.str();
}

}  // namespace

TEST(PofStream, StoredCrcOfKnownInputs) {
    EXPECT_EQ(written([](PGMIO_CRC_OFILE& o) { o.write("123456789", 9).write_crc(); }), "123456789\x6E\x90");
    EXPECT_EQ(written([](PGMIO_CRC_OFILE& o) { o.write_crc(); }), std::string("\0\0", 2));
}

TEST(PofStream, IntegersAreLittleEndianAndCounted) {
    const std::string bytes = written([](PGMIO_CRC_OFILE& o) {
        o << static_cast<char>('A') << uint16_t{0x1234} << uint32_t{0xA1B2C3D4} << -2;
    });
    EXPECT_EQ(bytes, std::string("A\x34\x12\xD4\xC3\xB2\xA1\xFE\xFF\xFF\xFF", 11));

    std::istringstream is(bytes, std::ios::binary);
    PGMIO_CRC_IFILE in(is);
    char c = 0;
    uint16_t w = 0;
    uint32_t d = 0, e = 0;
    in >> c >> w >> d >> e;
    EXPECT_TRUE(in.good());
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(d, 0xA1B2C3D4u);
    EXPECT_EQ(e, 0xFFFFFFFEu);
}

TEST(PofStream, FastCrcEqualsBitwiseStepOverRandomBuffers) {
    std::mt19937 gen(3);
    std::vector<uint8_t> data(4096);
    for (auto& b : data) b = static_cast<uint8_t>(gen());
    for (std::size_t n = 0; n <= data.size(); ++n) {
        uint16_t ref = 0xFFFF;
        for (std::size_t i = 0; i < n; ++i) ref = bitwise_add_byte(ref, data[i]);
        std::ostringstream os(std::ios::binary);
        FIO_BIN_OFILE file(os);
        PGMIO_CRC_OFILE out(file);
        out.write(data.data(), n);
        ASSERT_EQ(out.crc(), ref) << n;
        if (n < 256) {
            const auto b = static_cast<uint8_t>(n);
            ASSERT_EQ(PGMIO_CRC_IFILE::add_byte(0x1D0F, b), bitwise_add_byte(0x1D0F, b));
        }
    }
}

TEST(PofStream, ReaderAcceptsWhatTheWriterStoredAndStoredBytesDoNotCount) {
    const std::string bytes = written([](PGMIO_CRC_OFILE& o) {
        o.write("POF\0\0\0", 6) << uint16_t{1};
        const uint16_t before = o.crc();
        o.write_crc();
        EXPECT_EQ(o.crc(), before);
    });
    std::istringstream is(bytes, std::ios::binary);
    PGMIO_CRC_IFILE in(is);
    std::string type;
    uint16_t version = 0;
    in.read_string(type, 6) >> version;
    EXPECT_EQ(type, "POF");
    EXPECT_EQ(version, 1);
    const uint16_t before = in.crc();
    EXPECT_TRUE(in.check_crc());
    EXPECT_EQ(in.crc(), before);
    EXPECT_EQ(in.position(), bytes.size());

    // A fresh reader accepts exactly 00 00.
    std::istringstream zero(std::string("\0\0", 2), std::ios::binary);
    EXPECT_TRUE(PGMIO_CRC_IFILE(zero).check_crc());
    std::istringstream other(std::string("\0\1", 2), std::ios::binary);
    EXPECT_FALSE(PGMIO_CRC_IFILE(other).check_crc());
}

TEST(PofStream, ReadStringCountsBytesAfterTheNul) {
    const std::string payload("AB\0CD\0", 6);
    std::istringstream a(payload, std::ios::binary);
    PGMIO_CRC_IFILE in(a);
    std::string text;
    in.read_string(text, payload.size());
    EXPECT_EQ(text, "AB");
    std::istringstream b(payload, std::ios::binary);
    PGMIO_CRC_IFILE raw(b);
    char buf[6];
    raw.read(buf, sizeof buf);
    EXPECT_EQ(in.crc(), raw.crc());
}

TEST(PofStream, ShortReadFailsZeroFillsAndBoundsByKnownSize) {
    std::istringstream is(std::string("\x01\x02", 2), std::ios::binary);
    PGMIO_CRC_IFILE in(is);
    in.set_total_size(2);
    EXPECT_EQ(in.bytes_left(), 2u);
    uint32_t v = 0xDEADBEEF;
    in >> v;
    EXPECT_FALSE(in.good());
    EXPECT_EQ(v, 0x0201u);
    EXPECT_EQ(in.bytes_left(), 0u);
    std::istringstream is2("x");
    EXPECT_EQ(PGMIO_CRC_IFILE(is2).bytes_left(), UINT64_MAX);
}

// A compressed file's limit: reads and skips up to it pass, one past it takes
// nothing beyond it from the stream and fails; a raised limit lets more pass.
TEST(PofStream, SizeLimitStopsTakingBytesFromTheStream) {
    const std::string data(64, '\x5A');
    std::istringstream is(data, std::ios::binary);
    PGMIO_CRC_IFILE in(is);
    in.set_size_limit(10);
    EXPECT_FALSE(in.size_exact());
    uint32_t v = 0;
    in >> v;
    in.skip(2);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.bytes_left(), 4u);
    in.raise_size_limit(2);
    uint8_t buf[8];
    std::memset(buf, 0xFF, sizeof buf);
    in.read(buf, sizeof buf);
    EXPECT_FALSE(in.good());
    EXPECT_EQ(is.tellg(), 12);  // the stream gave the six bytes up to the limit and no more
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0, 0}));
    EXPECT_EQ(in.position(), 12u);
}

TEST(PofStream, SkipAddsTheSkippedBytes) {
    const std::string data(3 << 20, '\x5A');
    std::istringstream a(data, std::ios::binary), b(data, std::ios::binary);
    PGMIO_CRC_IFILE skipper(a), reader(b);
    skipper.skip(data.size());
    std::vector<char> buf(data.size());
    reader.read(buf.data(), buf.size());
    EXPECT_TRUE(skipper.good());
    EXPECT_EQ(skipper.crc(), reader.crc());
}

}  // namespace pof_stream_test
