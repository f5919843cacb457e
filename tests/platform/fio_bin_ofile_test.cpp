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
                                                {109, ".jic"}, {115, ".hiof"}, {90, ".hexout"}, {84, ".cdf"}, {110, ".jcf"}, {111, ".fcf"},
                                                {101, ".isc"}};
    for (const auto& [value, text] : rows) {
        const auto type = static_cast<FIO_EXTENSION_TYPE>(value);
        EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(type), text);
        EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_type(text), type);
    }
    EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_type(".SOF"), FIO_EXT_SOF);
    EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(static_cast<FIO_EXTENSION_TYPE>(1)), "");
    EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_type(".xyz"), FIO_EXT_NONE);
}

// The kinds the setup's output dispatch and the user-memory reader tell
// apart by number: 98 is the programming-bitstream kind, so brenna's memory
// map lives at 259 and "x.map" is never read as a ".ppb" request; ".mif"
// belongs to 40 and 50 both and reads back as 40.
TEST(FioExtensionTable, KindsOfTheSetupOutputsAndUserMemoryFiles) {
    struct Row {
        const char* name;
        int value;
        const char* text;
        int read_back;  // the value the text gives back
    };
    const Row rows[] = {
        {"programming bitstream", 98, ".ppb", 98},
        {"memory map off 98", 259, ".map", 259},
        {"tabular text", 104, ".ttf", 104},
        {"flash hex", 113, ".flhex", 113},
        {"data", 149, ".dat", 149},
        {"memory initialisation", 40, ".mif", 40},
        {"hexadecimal records", 41, ".hex", 41},
        {"unrecognised user memory", 50, ".mif", 40},
        {"PUF helper data", 255, ".pufhd", 255},
        {"PUF wrapped key", 256, ".wkey", 256},
        {"SVF side file", 89, ".svf", 89},
        {"encrypted-output hash", 99, ".hlk", 99},
        {"wrapped encryption key", 250, ".hek", 250},
        {"fuse file", 251, ".fuse", 251},
        {"PR bitstream word list", 252, ".pttf", 252},
        {"fault-injection file", 253, ".fif", 253},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto type = static_cast<FIO_EXTENSION_TYPE>(r.value);
        EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(type), r.text);
        EXPECT_EQ(fio_get_default_extension_string(type), r.text);
        EXPECT_EQ(fio_get_extension_string(type), r.text + 1);
        EXPECT_EQ(fio_get_extension_type(r.text + 1), static_cast<FIO_EXTENSION_TYPE>(r.read_back));
    }
    EXPECT_EQ(FIO_EXT_MAP, static_cast<FIO_EXTENSION_TYPE>(259));
    EXPECT_EQ(FIO_EXT_PPB, static_cast<FIO_EXTENSION_TYPE>(98));
}

// Replacing a path's extension by its kind goes through the table's text; a
// value without a text leaves the path as it was.
TEST(FioExtensionTable, PathExtensionByKind) {
    FIO_PATH p("/a/user.bin");
    EXPECT_EQ(p.extension(FIO_EXT_UFM_MIF).text(), "/a/user.mif");
    EXPECT_EQ(p.extension(FIO_EXT_POF).text(), "/a/user.pof");
    EXPECT_EQ(FIO_PATH("/a/noext").extension(FIO_EXT_HEX).text(), "/a/noext.hex");
    EXPECT_EQ(FIO_PATH("/a/out.pof").extension(FIO_EXT_PPB).text(), "/a/out.ppb");
    EXPECT_EQ(p.extension(static_cast<FIO_EXTENSION_TYPE>(1)).text(), "/a/user.pof");
    EXPECT_EQ(p.extension(FIO_EXT_NONE).text(), "/a/user.pof");
    FIO_PATH empty;
    EXPECT_TRUE(empty.extension(FIO_EXT_SOF).empty());
}

// The streamkit test hook: a stream opened after the call fails once it has
// written the given number of bytes, plain or compressed.
#include "streamkit/streamkit.h"
#include "support/test_support.h"

namespace fio_bin_ofile_test {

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

}  // namespace fio_bin_ofile_test
