// The device-file reader's STAPL road (a ".jam" text compiled into a
// temporary byte-code file and read like a ".jbc"): end to end with the
// device, time, flags, key bits and a compressed array; the CRC mismatch in
// batch and interactive processes, a missing CRC statement, a malformed text
// and a quiet read of a missing file; no temporary file is left behind.
// Also an indirect-JTAG file whose flash is known only to the flash
// database, read through read_file and through the container reader alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "flashdb/flashdb.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_jbc_export.h"
#include "pgmio_pofio_export.h"
#include "objfile/reader_fixture.h"
#include "objfile/stapl_text.h"

namespace device_file_reader_jam_test {

using namespace reader_fixture;
using stapl_test::with_crc;

namespace {

struct READ {
    bool ok = false;
    int64_t mtime = -1;
    std::unique_ptr<PGMIO_BITFIELD> image;
    const ZOD_AVOICE* device = nullptr;
    std::string name = "unset";
};

std::unique_ptr<READ> read(const std::string& path, bool quiet = false) {
    auto r = std::make_unique<READ>();
    PGMIO_BITFIELD* image = nullptr;
    r->ok = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(path), &r->mtime, &image, &r->device, FIO_PATH(), &r->name,
                                                false, nullptr, quiet, nullptr, false, nullptr, nullptr, false, "");
    EXPECT_EQ(image == nullptr, !r->ok);
    r->image.reset(image);
    return r;
}

// A programmer STAPL text of RDPLAIN: the four DO_ switches, a 4096-bit
// family array (compressed by the compiler) and a 10-bit key.
std::string programmer_text() {
    std::string pattern;
    for (int k = 0; k < 64; ++k) pattern += "0123456789ABCDEF";  // 1024 digits, 4096 bits
    return "' programmer file written by the test\n"
           "NOTE \"CREATOR\" \"reader test\";\n"
           "NOTE \"DEVICE\" \"RDPLAIN\";\n"
           "NOTE \"USERCODE\" \"1F\";\n"
           "ACTION PROGRAM = PR_INIT;\n"
           "BOOLEAN DO_ERASE = 1;\nBOOLEAN DO_BLANKCHECK = 1;\nBOOLEAN DO_PROGRAM = 1;\nBOOLEAN DO_VERIFY = 1;\n"
           "DATA PROGRAM_DATA;\n"
           "BOOLEAN A21[4096] = HEX " + pattern + ";\n"
           "BOOLEAN key_data[10] = HEX 3FF;\n"
           "ENDDATA;\n";
}

class JamInputTest : public stapl_test::STAPL_TEMP_TEST {
protected:
    std::string write_jam(const std::string& name, const std::string& text) {
        const std::string file = (dir / name).string();
        test_support::write_text(file, text);
        return file;
    }

    reader_fixture::ROOT root;
    MSG_RECORDER recorder;
};

TEST_F(JamInputTest, StaplTextReadsThroughTheCompiler) {
    const std::string file = write_jam("design.jam", with_crc(programmer_text()));
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(file, when);
    FIO_STAT status;
    ASSERT_TRUE(FIO_FILE_SYSTEM::status(FIO_PATH(file), &status));

    auto r = read(file);
    ASSERT_TRUE(r->ok);
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_TRUE(temp_folder_empty());
    EXPECT_EQ(r->device, ZOD_AVOICE_INDEX::lookup_device("RDPLAIN"));
    EXPECT_EQ(r->name, "RDPLAIN");
    EXPECT_EQ(r->mtime, status.modify_time);
    const PGMIO_BITFIELD& image = *r->image;
    EXPECT_EQ(image.get_jam_device_type(), 0x01u | 0x04u);
    EXPECT_EQ(image.get_jtag_user_code(), 0x1Fu);
    ASSERT_EQ(image.get_n_key_bits(), 10u);
    EXPECT_EQ(image.get_key_data_base_address()[0], 0xFF);
    EXPECT_EQ(image.get_key_data_base_address()[1], 0x03);

    // The family array went in compressed and reads back whole.
    const unsigned char* code = image.get_jam_buffer();
    const auto length = static_cast<long>(image.get_byte_size());
    EXPECT_LT(length, 512);  // the array alone holds 512 bytes
    PGMIO_JBI_JTAG j;
    int type = -1;
    long size = 0;
    uint32_t* words = nullptr;
    ASSERT_EQ(j.jbi_get_data(code, length, nullptr, 0, "A21", &type, &size, &words), 0);
    std::unique_ptr<uint32_t[]> owned(words);
    EXPECT_EQ(size, 4096);
    for (int k = 0; k < 128; k += 2) {
        // Read from the last digit on: ...89ABCDEF gives 0x89ABCDEF, then 0x01234567.
        EXPECT_EQ(words[k], 0x89ABCDEFu) << k;
        EXPECT_EQ(words[k + 1], 0x01234567u) << k;
    }
}

TEST_F(JamInputTest, CrcMismatchFailsInBatchAndAsksInAnInteractiveProcess) {
    const std::string body = programmer_text();
    const std::string file =
        write_jam("bad.jam", body + "CRC " + stapl_test::hex4(stapl_test::crc_of(body) ^ 0x8000u) + ";\n");
    auto r = read(file);
    EXPECT_FALSE(r->ok);
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_TRUE(temp_folder_empty());

    gen_set_is_ui_process(true);
    msg_set_yn_answer(MSG_PROMPT::YES);
    r = read(file);
    EXPECT_TRUE(r->ok);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210003u);
    EXPECT_EQ(r->name, "RDPLAIN");
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(JamInputTest, RefusedTextsLeaveNoTemporaryFile) {
    struct CASE {
        const char* name;
        std::string text;
        bool quiet;
        std::vector<unsigned> ids;
    };
    const std::vector<CASE> cases = {
        {"no CRC statement", programmer_text(), false, {210002}},
        {"malformed statement", "BOOLEAN A21[4] = HEX 12345;\n" + with_crc(programmer_text()), false, {210001}},
        {"no DEVICE note", with_crc("BOOLEAN DO_PROGRAM = 1;\n"), false, {210001}},
        {"unknown device", with_crc("NOTE \"DEVICE\" \"NOSUCHDEV\";\n"), false, {210009}},
        {"missing file, quiet", "", true, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const std::string file = c.text.empty() ? (dir / "none.jam").string() : write_jam("t.jam", c.text);
        auto r = read(file, c.quiet);
        EXPECT_FALSE(r->ok);
        std::vector<unsigned> ids;
        for (const MSG_RECORD& m : recorder.records()) ids.push_back(m.id);
        EXPECT_EQ(ids, c.ids);
        EXPECT_TRUE(temp_folder_empty());
    }
}

// ------------------------------------------------------------ flash database

TEST_F(JamInputTest, IndirectJtagFileWithAFlashKnownOnlyToTheFlashDatabase) {
    // The shipped flash table; SYNGFPQ16 (16 bytes) is no device of the index.
    const std::filesystem::path table = root.path() / "platform" / "flashdb.json";
    std::filesystem::copy_file(std::filesystem::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / "flashdb.json", table);
    gfpdb_table_reload();
    ASSERT_EQ(ZOD_AVOICE_INDEX::lookup_device("SYNGFPQ16"), nullptr);

    std::vector<uint8_t> flash(16);
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(0x10 + 3 * i);
    std::vector<uint8_t> options = {0, 0, 0, 0, 2, 0};
    const std::string text = "mPage_0 00000000 00000010;";
    put32(options, static_cast<uint32_t>(8 * text.size()));
    put16(options, 1);
    options.insert(options.end(), text.begin(), text.end());
    const std::vector<PACKET> packets = {
        text_packet(TAG::CREATOR_ID, "Tester"),
        text_packet(TAG::DEVICE_NAME, "RDPLAIN"),
        area_packet(TAG::CRAM_DATA, 96, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
        PACKET{pgmio_pof::tag_id(TAG::OPTION_REGISTER), {0x34, 0x12}},
        jtag_packet(32, 0xCAFEF00Du),
        text_packet(TAG::FLASH_DEVICE_NAME, "SYNGFPQ16"),
        area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 128, flash),
        PACKET{pgmio_pof::tag_id(TAG::FLASH_OPTIONS), options},
        PACKET{pgmio_pof::tag_id(TAG::JIC_SCHEME), {0x01, 0x03, 0, 0, 0x21, 0, 0, 0}},
    };
    const std::string file = write(dir / "flash.jic", build_file("JIC", 0, packets));

    auto r = read(file);
    ASSERT_TRUE(r->ok);
    EXPECT_TRUE(recorder.records().empty());
    PGMIO_BITFIELD* direct_image = nullptr;
    {
        PGMIO_POFIO pofio(ZOD_AVOICE_INDEX::lookup_device("RDPLAIN"), "jic");
        ASSERT_TRUE(pofio.read_file(FIO_PATH(file), &direct_image, nullptr, nullptr, nullptr));
    }
    std::unique_ptr<PGMIO_BITFIELD> direct(direct_image);

    const PGMIO_BITFIELD& a = *r->image;
    const PGMIO_BITFIELD& b = *direct;
    ASSERT_EQ(a.get_byte_size(), b.get_byte_size());
    EXPECT_EQ(std::memcmp(a.get_base_address(), b.get_base_address(), a.get_byte_size()), 0);
    const PGMIO_SEC_BITFIELD* sa = a.get_sec_bitfield();
    const PGMIO_SEC_BITFIELD* sb = b.get_sec_bitfield();
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sa->get_device_name(), "SYNGFPQ16");
    EXPECT_EQ(sa->get_qword_bit_size(), 128u);
    EXPECT_EQ(sa->get_qword_bit_size(), sb->get_qword_bit_size());
    EXPECT_EQ(sa->get_checksum(), sb->get_checksum());
    ASSERT_EQ(sa->get_byte_size(), sb->get_byte_size());
    EXPECT_EQ(std::memcmp(sa->get_base_address(), flash.data(), flash.size()), 0);
    EXPECT_EQ(std::memcmp(sa->get_base_address(), sb->get_base_address(), sa->get_byte_size()), 0);

    std::filesystem::remove(table);
    gfpdb_table_reload();
}

}  // namespace

}  // namespace device_file_reader_jam_test
