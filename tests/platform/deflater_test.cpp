// deflater: whole-buffer zlib compression round trips, and failures that
// never write past the destination size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "deflater/deflater.h"

namespace deflater_test {

namespace {

std::vector<unsigned char> sample(std::size_t size, bool compressible) {
    std::vector<unsigned char> out(size);
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = compressible ? static_cast<unsigned char>("ACTION PROGRAM = DO_ERASE;\n"[i % 27])
                              : static_cast<unsigned char>(rng());
    }
    return out;
}

constexpr unsigned char CANARY = 0xA5;
constexpr std::size_t GUARD = 64;

// A destination of `room` bytes followed by a guard area of canaries.
struct Guarded {
    explicit Guarded(std::size_t room) : bytes(room + GUARD, CANARY), room(room) {}
    unsigned char* data() { return bytes.data(); }
    bool guard_intact() const {
        for (std::size_t i = room; i < bytes.size(); ++i)
            if (bytes[i] != CANARY) return false;
        return true;
    }
    std::vector<unsigned char> bytes;
    std::size_t room;
};

std::vector<unsigned char> compress_all(const std::vector<unsigned char>& src) {
    std::vector<unsigned char> dst(zlib_compress_bound(src.size()));
    std::size_t len = dst.size();
    EXPECT_EQ(zlib_compress(dst.data(), &len, src.data(), src.size()), 0);
    dst.resize(len);
    return dst;
}

}  // namespace

TEST(Deflater, RoundTrips) {
    for (bool compressible : {true, false}) {
        for (std::size_t size : {std::size_t(1), std::size_t(1000), std::size_t(3 << 20)}) {
            auto src = sample(size, compressible);
            // The callers' destination size, 2 x size + 12, is enough.
            std::vector<unsigned char> packed(2 * size + 12);
            std::size_t packed_len = packed.size();
            ASSERT_EQ(zlib_compress(packed.data(), &packed_len, src.data(), src.size()), 0);
            ASSERT_GT(packed_len, 0u);
            if (compressible && size > 100) {
                EXPECT_LT(packed_len, size / 10);
            }

            std::vector<unsigned char> unpacked(size + 100);
            std::size_t unpacked_len = unpacked.size();
            ASSERT_EQ(zlib_uncompress(unpacked.data(), &unpacked_len, packed.data(), packed_len), 0);
            ASSERT_EQ(unpacked_len, size);
            EXPECT_TRUE(std::equal(src.begin(), src.end(), unpacked.begin()));
        }
    }
}

TEST(Deflater, ExactOutputSizeIsEnough) {
    auto src = sample(5000, true);
    auto packed = compress_all(src);
    Guarded out(src.size());
    std::size_t len = src.size();
    ASSERT_EQ(zlib_uncompress(out.data(), &len, packed.data(), packed.size()), 0);
    EXPECT_EQ(len, src.size());
    EXPECT_TRUE(out.guard_intact());

    Guarded cout(packed.size());
    std::size_t clen = packed.size();
    ASSERT_EQ(zlib_compress(cout.data(), &clen, src.data(), src.size()), 0);
    EXPECT_EQ(clen, packed.size());
    EXPECT_TRUE(cout.guard_intact());
}

TEST(Deflater, SmallOutputBufferFailsWithoutOverrun) {
    auto src = sample(100000, false);
    for (std::size_t room : {std::size_t(0), std::size_t(1), std::size_t(10), std::size_t(50000)}) {
        Guarded out(room);
        std::size_t len = room;
        EXPECT_NE(zlib_compress(out.data(), &len, src.data(), src.size()), 0) << room;
        EXPECT_EQ(len, 0u);
        EXPECT_TRUE(out.guard_intact()) << room;
    }
    auto packed = compress_all(src);
    for (std::size_t room : {std::size_t(0), std::size_t(1), std::size_t(4096), src.size() - 1}) {
        Guarded out(room);
        std::size_t len = room;
        EXPECT_EQ(zlib_uncompress(out.data(), &len, packed.data(), packed.size()), DEFLATER_BUFFER_TOO_SMALL)
            << room;
        EXPECT_EQ(len, 0u);
        EXPECT_TRUE(out.guard_intact()) << room;
    }
}

TEST(Deflater, BadInputFails) {
    auto src = sample(20000, true);
    auto packed = compress_all(src);
    std::vector<unsigned char> out(src.size() * 2);

    // Truncated.
    std::size_t len = out.size();
    EXPECT_NE(zlib_uncompress(out.data(), &len, packed.data(), packed.size() / 2), 0);
    EXPECT_EQ(len, 0u);
    // Corrupt header, corrupt check value.
    auto bad = packed;
    bad[0] ^= 0xFF;
    len = out.size();
    EXPECT_EQ(zlib_uncompress(out.data(), &len, bad.data(), bad.size()), DEFLATER_BAD_DATA);
    bad = packed;
    bad.back() ^= 0x01;
    len = out.size();
    EXPECT_EQ(zlib_uncompress(out.data(), &len, bad.data(), bad.size()), DEFLATER_BAD_DATA);
    // Plain text is no zlib stream; empty input neither.
    std::string text = "plain text, not compressed";
    len = out.size();
    EXPECT_NE(zlib_uncompress(out.data(), &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 0);
    len = out.size();
    EXPECT_NE(zlib_uncompress(out.data(), &len, nullptr, 0), 0);
}

TEST(Deflater, EmptyInputCompressesToAnEmptyStream) {
    std::vector<unsigned char> packed(64);
    std::size_t len = packed.size();
    ASSERT_EQ(zlib_compress(packed.data(), &len, nullptr, 0), 0);
    ASSERT_GT(len, 0u);
    unsigned char out[4];
    std::size_t out_len = sizeof out;
    EXPECT_EQ(zlib_uncompress(out, &out_len, packed.data(), len), 0);
    EXPECT_EQ(out_len, 0u);
    out_len = 0;
    EXPECT_EQ(zlib_uncompress(nullptr, &out_len, packed.data(), len), 0);
    EXPECT_EQ(out_len, 0u);
}

TEST(Deflater, NullArgumentsFail) {
    unsigned char buf[16] = {};
    std::size_t len = sizeof buf;
    EXPECT_EQ(zlib_compress(buf, nullptr, buf, 4), DEFLATER_BAD_ARGUMENT);
    EXPECT_EQ(zlib_compress(nullptr, &len, buf, 4), DEFLATER_BAD_ARGUMENT);
    len = sizeof buf;
    EXPECT_EQ(zlib_compress(buf, &len, nullptr, 4), DEFLATER_BAD_ARGUMENT);
    EXPECT_EQ(len, 0u);
    len = sizeof buf;
    EXPECT_EQ(zlib_uncompress(buf, &len, nullptr, 4), DEFLATER_BAD_ARGUMENT);
    EXPECT_EQ(zlib_uncompress(buf, nullptr, buf, 4), DEFLATER_BAD_ARGUMENT);
}

}  // namespace deflater_test
