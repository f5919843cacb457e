// FIO_BIN_OFILE: exact little-endian widths, raw buffers, and the stream's
// failure state showing through good(); and the extension-type table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pathkit/fio_bin_ofile.h"
#include "pathkit/fio_extension.h"

TEST(FioBinOfile, WritesExactLittleEndianWidths) {
    std::ostringstream os(std::ios::binary);
    FIO_BIN_OFILE f(os);
    f << static_cast<char>(1) << static_cast<unsigned char>(0xFE) << uint16_t{0x0302} << int16_t{-1}
      << uint32_t{0x07060504} << int32_t{-2};
    f.write("xyz", 3).write(nullptr, 0);
    EXPECT_TRUE(f.good());
    EXPECT_EQ(os.str(), std::string("\x01\xFE\x02\x03\xFF\xFF\x04\x05\x06\x07\xFE\xFF\xFF\xFFxyz", 17));
}

TEST(FioBinOfile, ReportsTheStreamsFailure) {
    std::ostringstream os;
    FIO_BIN_OFILE f(os);
    os.setstate(std::ios::badbit);
    f << uint32_t{1};
    EXPECT_FALSE(f.good());
    EXPECT_EQ(os.str(), "");
}

TEST(FioExtensionTable, TextsOfTheKindsAndBack) {
    const std::pair<int, const char*> rows[] = {{85, ".sof"}, {86, ".pof"},  {87, ".jam"},  {88, ".jbc"},
                                                {92, ".rbf"}, {93, ".msf"},  {95, ".pmsf"}, {97, ".psm"},
                                                {109, ".jic"}, {115, ".hiof"}, {90, ".hexout"}, {84, ".cdf"}, {110, ".jcf"}, {111, ".fcf"}};
    for (const auto& [value, text] : rows) {
        const auto type = static_cast<FIO_EXTENSION_TYPE>(value);
        EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(type), text);
        EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_type(text), type);
    }
    EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_type(".SOF"), FIO_EXT_SOF);
    EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(static_cast<FIO_EXTENSION_TYPE>(1)), "");
    EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_type(".xyz"), FIO_EXT_NONE);
}

// The streamkit test hook: a stream opened after the call fails once it has
// written the given number of bytes, plain or compressed.
#include "streamkit/streamkit.h"
#include "support/test_support.h"

TEST(FioBinOfile, StreamFailingAfterNBytesFailsTheWriteOrTheClose) {
    test_support::TempDir dir;
    for (bool compress : {false, true}) {
        const std::string name = (dir.path() / (compress ? "c.bin" : "p.bin")).string();
        htl_test_fail_writes_after(10);
        HTL_ZOFSTREAM out(nullptr, std::ios_base::out);
        out.open(name.c_str(), std::ios_base::out | std::ios_base::binary, compress);
        htl_test_clear_write_failure();
        ASSERT_TRUE(out.good());
        FIO_BIN_OFILE f(out);
        f.write("0123456789ABCDEF", 16);
        out.close();
        EXPECT_FALSE(out.good()) << compress;

        // Later streams are unaffected.
        HTL_ZOFSTREAM again(nullptr, std::ios_base::out);
        again.open(name.c_str(), std::ios_base::out | std::ios_base::binary, compress);
        FIO_BIN_OFILE g(again);
        g.write("0123456789ABCDEF", 16);
        again.close();
        EXPECT_TRUE(again.good()) << compress;
    }
}
