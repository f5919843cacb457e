// Key-programming (EKP) files of the conversion setup: the STAPL copies and
// SVF side files of every key family against golden texts, the key, fuse,
// checksum, id-code and internal-flash words at their edge values, the CRC
// line, compression, read-back through the device-file reader, the messages
// and refusals, and what is left on disk when a step fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bytecoder/bytecoder.h"
#include "deflater/deflater.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_keyprog.h"
#include "devinfo/devinfo.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_icb_words.h"
#include "pgmio_ondie_icb.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "support/message_ids.h"
#include "support/openocd_svf.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace keyprog_test {

namespace fs = std::filesystem;
using test_support::internal_error;
using test_support::message_lines;
using test_support::read_bytes;
using test_support::read_text;

namespace {

// Key-programming switches of the setup.
constexpr uint8_t ALLOW = 0x01, KEY_SECURE = 0x02, KEEP_STAPL = 0x04, UNCOMPRESSED = 0x08, SVF = 0x10;

// SYNMRW keeps its ICB backup record at image byte 0x800 (the start of
// block 4, chosen while the CFM_ADD bits in image byte 54 are clear); the
// configuration-flash page of the test files starts at 0xA0.
constexpr uint32_t k_backup_address = 0x800;
constexpr uint32_t k_page_address = 0xA0;

const fs::path k_golden = fs::path(VELLUM_SOURCE_DIR) / "tests" / "security" / "keyprog_golden";

const ZOD_AVOICE* device(const std::string& name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// Key bytes 0x11, 0x22, ... (wrapping), or all of `fill` when given.
std::vector<unsigned char> key_pattern(size_t n, int fill = -1) {
    std::vector<unsigned char> key(n);
    for (size_t i = 0; i < n; ++i) key[i] = static_cast<unsigned char>(fill >= 0 ? fill : 0x11 * (i % 15 + 1));
    return key;
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

int failing_compressor(unsigned char*, size_t* dst_len, const unsigned char*, size_t) {
    *dst_len = 0;
    return DEFLATER_NO_MEMORY;
}

class KeyProg : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        cfg_test_set_value("pgmio_test_skip_pof_creator_id", "on");
        m_saved_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        fs::create_directories(m_dir.path() / "tmp");
        ::setenv("TMPDIR", (m_dir.path() / "tmp").c_str(), 1);
    }
    void TearDown() override {
        pgmio_keyprog_set_compressor_for_tests(nullptr);
        if (m_saved_tmpdir.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_saved_tmpdir.c_str(), 1);
        SettingsFixture::TearDown();
    }

    // A setup of one page and column holding the given elements.
    std::unique_ptr<PGMIO_CCF> setup(const std::vector<PGM_CHAIN_ELEMENT*>& elements, uint8_t switches) {
        auto ccf = std::make_unique<PGMIO_CCF>(FIO_PATH("/out/x.pof"), "NONE", nullptr, 1, 1, false, 0.0, 0.0,
                                               false, false);
        for (unsigned i = 0; i < elements.size(); ++i) EXPECT_TRUE(ccf->add_chain_element(elements[i], i, 0, 0));
        ccf->set_key_prog_options(switches);
        return ccf;
    }
    // An element of `name` with `key` (empty: no key), marked to write `ekp`.
    static PGM_CHAIN_ELEMENT* element(const std::string& name, const std::vector<unsigned char>& key,
                                      const fs::path& ekp) {
        auto* e = new PGM_CHAIN_ELEMENT(device(name));
        e->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 0, false));
        if (!key.empty()) e->set_key_for_pr(key.data(), PGM_AES_KEY_1);
        e->set_generate_key_prog_file(true);
        e->set_kpf_path(FIO_PATH(ekp.string()));
        return e;
    }
    fs::path path(const std::string& name) const { return m_dir.path() / name; }

    // A SYNMRW programmer object file: a fixed pattern with the CFM_ADD and
    // dual-image bits clear, a valid ICB backup record at k_backup_address,
    // a configuration-flash page whose header the reader checks, and the
    // given edit applied last.
    std::string marrowick_pof(const std::string& name, void (*edit)(unsigned char*) = nullptr) {
        const ZOD_AVOICE* d = device("SYNMRW");
        // The whole on-die flash of the second record.
        const PGMIO_PCF_FILE_INFO* record = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->at(1);
        const uint64_t bits = record->get_device_bit_count();
        PGMIO_BITFIELD image("Programmer", bits, false, 0, false, 0, false, 16, false);
        unsigned char* data = image.get_base_address();
        for (uint32_t i = 0; i < 256; ++i) data[i] = static_cast<unsigned char>(0xC0 + i % 61);
        data[54] = 0;  // CFM_ADD 0, no dual image: the backup in block 4
        const unsigned char backup[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        pgmio_make_icb_header(backup, data + k_backup_address);
        pgmio_make_icb_header(backup, data + k_page_address);
        if (edit) edit(data);
        auto* sec = new PGMIO_SEC_BITFIELD(0, false);
        auto* mapping = new PGMIO_FLASH_MAPPING(record);
        EXPECT_TRUE(mapping->try_parse_mapping_text("mCFM0 000000A0 00000200;", "SYNMRW", true, bits));
        sec->set_flash_mapping(mapping);
        image.set_sec_bitfield(sec);
        const std::string file = path(name).string();
        // Written with its creator note, which the reader needs.
        cfg_test_set_value("pgmio_test_skip_pof_creator_id", "off");
        PGMIO_POFIO pofio(d, "pof");
        EXPECT_TRUE(pofio.write_file(FIO_PATH(file), &image, "SYNMRW", nullptr, nullptr, nullptr, nullptr, 0, false,
                                     false, 0))
            << ::testing::PrintToString(message_lines(m_recorder));
        cfg_test_set_value("pgmio_test_skip_pof_creator_id", "on");
        return file;
    }

    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
    std::string m_saved_tmpdir;
};

// The element's file read back through the device-file reader.
struct READ_BACK {
    bool ok = false;
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::string name;
};
READ_BACK read_back(const std::string& file) {
    READ_BACK r;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* dev = nullptr;
    int64_t mtime = 0;
    r.ok = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(file), &mtime, &image, &dev, FIO_PATH(""), &r.name, false,
                                               nullptr, true, nullptr, false, nullptr, nullptr, false, "");
    r.image.reset(image);
    return r;
}

std::string golden(const std::string& name) {
    const fs::path p = k_golden / name;
    if (std::getenv("VELLUM_KEYPROG_WRITE_GOLDEN") != nullptr) return "";
    EXPECT_TRUE(file_exists(p)) << p;
    return file_exists(p) ? read_text(p) : "";
}

void compare_golden(const std::string& name, const fs::path& actual) {
    ASSERT_TRUE(file_exists(actual)) << actual;
    const std::string text = read_text(actual);
    if (std::getenv("VELLUM_KEYPROG_WRITE_GOLDEN") != nullptr) {
        test_support::write_text(k_golden / name, text);
        return;
    }
    EXPECT_EQ(text, golden(name)) << name;
}

}  // namespace

// Every key family's STAPL copy and side files against golden texts; the
// files are 0600 and exactly the side files of the family are written.
TEST_F(KeyProg, StaplCopiesAndSideFilesMatchGoldenTexts) {
    struct CASE {
        const char* name;
        const char* device;
        uint8_t switches;
        bool es_image;
        bool pof;
        bool pgm;  // ".pgm" side file
        bool cfg;  // ".cfg" side file
    };
    const CASE cases[] = {
        {"f6", "DUNMIRELD1", KEY_SECURE, false, false, true, false},
        {"f6_open", "DUNMIRELD1", 0, false, false, true, false},
        {"f55", "MAZRIND1", KEY_SECURE, false, false, true, true},
        {"f62_skip", "DRAVONVD1", KEY_SECURE, false, false, true, true},
        {"f62_es", "DRAVONVD1", KEY_SECURE, true, false, true, true},
        {"f65", "DRUVAND1", 0, false, false, false, true},
        {"f67", "OSPELD1", 0, false, false, true, true},
        {"f15", "WENDRAL10GXD1", 0, false, false, false, false},
        {"f73_w64", "SYNMRW", 0, false, true, true, false},
        {"f73_w128", "SYNMRWCFM", 0, false, true, true, false},
    };
    const std::string pof = marrowick_pof("icb.pof");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ekp = path(std::string(c.name) + ".ekp");
        PGM_CHAIN_ELEMENT* e = element(c.device, key_pattern(32), ekp);
        e->set_es_pof(c.es_image);
        auto ccf = setup({e}, c.switches | KEEP_STAPL | SVF);
        ASSERT_TRUE(ccf->generate_key_prog_file(FIO_PATH(c.pof ? pof : "")));
        compare_golden(std::string(c.name) + ".jam", ekp.string() + ".jam");
        EXPECT_EQ(file_exists(ekp.string() + ".pgm.svf"), c.pgm);
        EXPECT_EQ(file_exists(ekp.string() + ".cfg.svf"), c.cfg);
        if (c.pgm) compare_golden(std::string(c.name) + ".pgm.svf", ekp.string() + ".pgm.svf");
        if (c.cfg) compare_golden(std::string(c.name) + ".cfg.svf", ekp.string() + ".cfg.svf");
        for (const char* suffix : {"", ".jam", ".pgm.svf", ".cfg.svf"}) {
            if (file_exists(ekp.string() + suffix)) {
                EXPECT_EQ(mode_of(ekp.string() + suffix), 0600u) << suffix;
            }
        }
        std::vector<std::string> expected = {"I 210118 Created EKP file " + ekp.string()};
        if (c.switches & KEY_SECURE) expected.push_back("I 210119 EKP file " + ekp.string() + " sets the tamper protection bit");
        EXPECT_EQ(message_lines(m_recorder), expected);
        m_recorder.clear();
    }
}

// Key family 62 with initialisation vectors (a partial-reconfiguration image
// that decrypts): the INIT_IV and SWIZZLED_IV notes and arrays, against a
// golden text, and the vectors read back from the compiled byte code.
TEST_F(KeyProg, InitialisationVectorsOfKeyFamily62) {
    PGMIO_KEYPROG_TEXTS t;
    t.key_family = 62;
    t.key_bits = 256;
    t.iv_bits = 128;
    t.with_ivs = true;
    t.skip_creator = true;
    t.skip_verification = true;
    t.key_secure = true;
    t.pgm_name = "DRAVONVD1";
    const std::vector<unsigned char> key = key_pattern(32);
    std::vector<unsigned char> iv(16), swizzled(16);
    for (unsigned i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i + 1), swizzled[i] = static_cast<unsigned char>(0xF0 - i);
    t.key = pgmio_keyprog_msb_first_text(key.data(), 256);
    t.checksum = "00000000";
    t.init_iv = pgmio_keyprog_msb_first_text(iv.data(), 128);
    t.swizzled_iv = pgmio_keyprog_msb_first_text(swizzled.data(), 128);
    t.idcode = "03E010AB";
    t.idcode_mask = "0FFFFFFF";
    EXPECT_EQ(t.init_iv, "100F0E0D0C0B0A090807060504030201");
    const fs::path jam = path("iv.jam");
    test_support::write_text(jam, pgmio_keyprog_with_crc(pgmio_keyprog_stapl_text(t)));
    compare_golden("f62_iv.jam", jam);

    const fs::path jbc = path("iv.jbc");
    std::string message;
    ASSERT_EQ(jbc2_compile(jam.c_str(), jbc.c_str(), nullptr, 0, nullptr, &message), 0) << message;
    const READ_BACK r = read_back(jbc.string());
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(message_lines(m_recorder));
    ASSERT_EQ(r.image->get_n_iv_bits(), 128u);
    ASSERT_NE(r.image->get_init_iv_data_base_address(), nullptr);
    ASSERT_NE(r.image->get_swizzled_iv_data_base_address(), nullptr);
    EXPECT_EQ(std::memcmp(r.image->get_init_iv_data_base_address(), iv.data(), 16), 0);
    EXPECT_EQ(std::memcmp(r.image->get_swizzled_iv_data_base_address(), swizzled.data(), 16), 0);
    EXPECT_EQ(std::memcmp(r.image->get_key_data_base_address(), key.data(), 32), 0);
}

// The texts at their edges: key bit order (reversed families), checksums,
// fuse bit positions and the id-code mask.
TEST_F(KeyProg, KeyFuseAndIdTextsAtTheirEdges) {
    PGMIO_KEYPROG_TEXTS plain;
    const unsigned char one[1] = {0x01};
    EXPECT_EQ(pgmio_keyprog_msb_first_text(one, 8), "01");
    const unsigned char two[2] = {0x34, 0x12};
    EXPECT_EQ(pgmio_keyprog_msb_first_text(two, 16), "1234");

    struct CASE {
        const char* device;
        std::vector<unsigned char> key;
        const char* key_note;       // the first and last digits of the KEY note
        const char* checksum_note;
    };
    std::vector<unsigned char> first_bit(32, 0);
    first_bit[0] = 0x01;
    const CASE cases[] = {
        // Reversed-key families: key bit 0 becomes the last bit.
        {"WENDRAL10GXD1", first_bit, "8000", "00000080"},
        {"CALDRITH5", first_bit, "8000", "00000080"},
        {"OSPELD1", first_bit, "0001", "00000001"},
        {"OSPELD1", key_pattern(32, 0xFF), "FFFF", "00001FE0"},
        {"DUNMIRELD1", std::vector<unsigned char>(16, 0), "0000", "00000000"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        const fs::path ekp = path("edge.ekp");
        auto ccf = setup({element(c.device, c.key, ekp)}, KEEP_STAPL);
        ASSERT_TRUE(ccf->generate_key_prog_file(FIO_PATH("")));
        const std::string text = read_text(ekp.string() + ".jam");
        const size_t at = text.find("NOTE \"KEY\" \"");
        ASSERT_NE(at, std::string::npos);
        const size_t start = at + 12;
        const size_t end = text.find('"', start);
        const std::string key = text.substr(start, end - start);
        const uint32_t bits = device(c.device)->get_info()->key_bit_count;
        EXPECT_EQ(key.size(), bits / 4);
        EXPECT_EQ(key.substr(0, 2) + key.substr(key.size() - 2), c.key_note);
        EXPECT_NE(text.find(std::string("NOTE \"CHECKSUM\" \"") + c.checksum_note + "\";"), std::string::npos);
        EXPECT_NE(text.find("BOOLEAN key_data[" + std::to_string(bits) + "] = $" + key + ";"), std::string::npos);
    }

    // Fuse bit 5 of 16 (DUNMIRELD1): digit 1 holds bits 4 to 7, bit 4 first.
    const fs::path ekp = path("fuse.ekp");
    auto ccf = setup({element("DUNMIRELD1", key_pattern(16), ekp)}, KEEP_STAPL);
    ASSERT_TRUE(ccf->generate_key_prog_file(FIO_PATH("")));
    EXPECT_NE(read_text(ekp.string() + ".jam").find("BOOLEAN fuse_data[16] = $0400;"), std::string::npos);
}

// The CRC line holds CRC-16/X-25 of the text before it; the creator notes
// lead the program unless the setting leaves them out.
TEST_F(KeyProg, CrcLineAndCreatorNotes) {
    const uint16_t check = static_cast<uint16_t>(pgmio_jam_crc16_update(0xFFFF, "123456789", 9) ^ 0xFFFFu);
    EXPECT_EQ(check, 0x906E);
    EXPECT_EQ(pgmio_keyprog_with_crc("123456789"), "123456789CRC 906E;\n");

    for (const char* setting : {"on", "off"}) {
        SCOPED_TRACE(setting);
        cfg_test_set_value("pgmio_test_skip_pof_creator_id", setting);
        const fs::path ekp = path(std::string("crc_") + setting + ".ekp");
        auto ccf = setup({element("DRUVAND1", key_pattern(32), ekp)}, KEEP_STAPL);
        ASSERT_TRUE(ccf->generate_key_prog_file(FIO_PATH("")));
        const std::string text = read_text(ekp.string() + ".jam");
        const size_t crc = text.rfind("CRC ");
        ASSERT_NE(crc, std::string::npos);
        const uint16_t expected = static_cast<uint16_t>(pgmio_jam_crc16_update(0xFFFF, text.data(), crc) ^ 0xFFFFu);
        char line[16];
        std::snprintf(line, sizeof line, "CRC %04X;\n", expected);
        EXPECT_EQ(text.substr(crc), line);
        // The same value from an independent implementation (crcmod's x-25).
        test_support::write_text(path("before_crc.txt"), text.substr(0, crc));
        int status = -1;
        const std::string by_crcmod = test_support::command_output(
            "/usr/bin/python3 -c \"import sys, crcmod.predefined; "
            "print('%04X' % crcmod.predefined.mkPredefinedCrcFun('x-25')(open(sys.argv[1], 'rb').read()))\" " +
                path("before_crc.txt").string(),
            status);
        ASSERT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";
        EXPECT_EQ(by_crcmod, std::string(line).substr(4, 4) + "\n");
        if (std::string(setting) == "on") {
            EXPECT_EQ(text.rfind("NOTE \"DEVICE\"", 0), 0u);
        } else {
            EXPECT_EQ(text.rfind("NOTE \"STAPL_VERSION\" \"JESD71\";\nNOTE \"CREATOR\" \"", 0), 0u);
            EXPECT_NE(text.find("NOTE \"COPYRIGHT\""), std::string::npos);
        }
    }
}

// Compressed files inflate to the compiler's output; the uncompressed switch
// keeps it; both read back through the device-file reader with their key,
// fuse data and key-secure mark.
TEST_F(KeyProg, FilesInflateToTheByteCodeAndReadBack) {
    const std::vector<unsigned char> key = key_pattern(16);
    const fs::path packed = path("packed.ekp");
    const fs::path plain = path("plain.ekp");
    auto a = setup({element("DUNMIRELD1", key, packed)}, KEY_SECURE);
    ASSERT_TRUE(a->generate_key_prog_file(FIO_PATH("")));
    auto b = setup({element("DUNMIRELD1", key, plain)}, KEY_SECURE | UNCOMPRESSED);
    ASSERT_TRUE(b->generate_key_prog_file(FIO_PATH("")));

    const std::vector<uint8_t> code = read_bytes(plain);
    const std::vector<uint8_t> zipped = read_bytes(packed);
    // An independent inflater (python3's zlib) gives the compiler's bytes.
    int status = -1;
    const std::string answer = test_support::command_output(
        "/usr/bin/python3 -c \"import sys, zlib; print(zlib.decompress(open(sys.argv[1], 'rb').read()) == "
        "open(sys.argv[2], 'rb').read())\" " + packed.string() + " " + plain.string(),
        status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(answer, "True\n");
    std::vector<uint8_t> inflated(code.size() + 16);
    size_t n = inflated.size();
    ASSERT_EQ(zlib_uncompress(inflated.data(), &n, zipped.data(), zipped.size()), 0);
    inflated.resize(n);
    EXPECT_EQ(inflated, code);

    const READ_BACK r = read_back(packed.string());
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(message_lines(m_recorder));
    EXPECT_EQ(r.name, "DUNMIRELD1");
    ASSERT_EQ(r.image->get_n_key_bits(), 128u);
    EXPECT_EQ(std::memcmp(r.image->get_key_data_base_address(), key.data(), key.size()), 0);
    ASSERT_EQ(r.image->get_n_fuse_bits(), 16u);
    // The fuse text shows bit 0 first: fuse position 5 reads back as array
    // element 10.
    const unsigned char* fuse = r.image->get_fuse_data_base_address();
    EXPECT_EQ(fuse[0], 0x00);
    EXPECT_EQ(fuse[1], 0x04);
    EXPECT_EQ(r.image->get_jam_device_type() & 0x80u, 0x80u);
}

// Reversed families read back reversed; the internal-flash family carries
// its ICB words, backup record and address.
TEST_F(KeyProg, ReversedKeysAndIcbWordsReadBack) {
    std::vector<unsigned char> key(32, 0);
    key[0] = 0x01;
    const fs::path rev = path("rev.ekp");
    auto a = setup({element("CALDRITH5", key, rev)}, 0);
    ASSERT_TRUE(a->generate_key_prog_file(FIO_PATH("")));
    const READ_BACK r = read_back(rev.string());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.image->get_n_key_bits(), 256u);
    EXPECT_EQ(r.image->get_key_data_base_address()[31], 0x80);
    EXPECT_EQ(r.image->get_key_data_base_address()[0], 0x00);

    const std::string pof = marrowick_pof("mk.pof");
    const fs::path mk = path("mk.ekp");
    auto b = setup({element("SYNMRW", key_pattern(16), mk)}, 0);
    ASSERT_TRUE(b->generate_key_prog_file(FIO_PATH(pof)));
    const READ_BACK m = read_back(mk.string());
    ASSERT_TRUE(m.ok) << ::testing::PrintToString(message_lines(m_recorder));
    ASSERT_NE(m.image->get_mk_ekp_icb_data(), nullptr);
    ASSERT_NE(m.image->get_mk_ekp_backup_data(), nullptr);
    ASSERT_NE(m.image->get_mk_ekp_backup_address(), nullptr);
    // Address 0x800: word address 0x200 with its 23 bits reversed, 0x002000.
    EXPECT_EQ(m.image->get_mk_ekp_backup_address()[0], 0x00);
    EXPECT_EQ(m.image->get_mk_ekp_backup_address()[1], 0x20);
    EXPECT_EQ(m.image->get_mk_ekp_backup_address()[2], 0x00);
}

// Key bits land in the ICB words with the bit order reversed per word, at
// words 0-3 (width 64) or 0, 1, 4, 5 (width 128); the marker word goes to
// three fixed words; the backup address is the reversed word address.
TEST_F(KeyProg, KeyBitsMarkerAndBackupAddressInTheIcbWords) {
    struct CASE {
        const char* device;
        unsigned key_bit;
        unsigned word;       // ICB word holding the key bit as its bit 31
        unsigned markers[3];
    };
    const CASE cases[] = {
        {"SYNMRW", 0, 0, {9, 10, 11}},
        {"SYNMRW", 64, 2, {9, 10, 11}},
        {"SYNMRWCFM", 0, 0, {17, 20, 21}},
        {"SYNMRWCFM", 64, 4, {17, 20, 21}},
    };
    const std::string pof = marrowick_pof("k.pof");
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " bit " + std::to_string(c.key_bit));
        std::vector<unsigned char> key(16, 0);
        key[c.key_bit / 8] = static_cast<unsigned char>(1u << (c.key_bit % 8));
        PGMIO_KEYPROG_TEXTS t;
        ASSERT_TRUE(pgmio_keyprog_icb_texts(FIO_PATH(pof), key.data(),
                                            device(c.device)->get_info()->flash_word_width, t))
            << ::testing::PrintToString(message_lines(m_recorder));
        EXPECT_EQ(t.icb_words[c.word], "80000000");
        const unsigned key_words_64[] = {0, 1, 2, 3};
        const unsigned key_words_128[] = {0, 1, 4, 5};
        const unsigned* key_words = c.markers[0] == 9 ? key_words_64 : key_words_128;
        for (unsigned k = 0; k < 4; ++k) {
            if (key_words[k] != c.word) {
                EXPECT_EQ(t.icb_words[key_words[k]], "00000000") << key_words[k];
            }
        }
        char marker[9];
        std::snprintf(marker, sizeof marker, "%08X", PGMIO_ICB_MARKER_WORD);
        for (unsigned m : c.markers) EXPECT_EQ(t.icb_words[m], marker) << m;
        EXPECT_EQ(t.backup_address, "002000");
        EXPECT_EQ(t.backup_words[0].size(), 8u);
    }
    EXPECT_NE(PGMIO_ICB_MARKER_WORD, 0u);
    EXPECT_NE(PGMIO_ICB_MARKER_WORD, 0xFFFFFFFFu);
    EXPECT_NE(PGMIO_ICB_MARKER_WORD, PGMIO_ICB_ENABLE_PATTERN);
}

// Programmer object files the internal-flash family cannot use: each posts
// its message and no EKP file is written.
TEST_F(KeyProg, UnusableProgrammerObjectFilesWriteNothing) {
    struct CASE {
        const char* what;
        std::string pof;
        std::string message;  // the last message line; "" for the reader's own
    };
    const std::string moved = marrowick_pof("moved.pof", [](unsigned char* d) { d[54] = 0x80; });
    const std::string broken = marrowick_pof("broken.pof", [](unsigned char* d) { d[k_backup_address + 1] ^= 0x01; });
    const std::string other = path("other.pof").string();
    {
        PGMIO_BITFIELD image("Programmer", 96, false, 64, false, 0, false, 0, false);
        cfg_test_set_value("pgmio_test_skip_pof_creator_id", "off");
        PGMIO_POFIO pofio(device("SYNIMG16"), "pof");
        ASSERT_TRUE(pofio.write_file(FIO_PATH(other), &image, "SYNIMG16", nullptr, nullptr, nullptr, nullptr, 0,
                                     false, false, 0))
            << ::testing::PrintToString(message_lines(m_recorder));
    }
    const CASE cases[] = {
        {"no file", "", "E 11564 No POF input file specified."},
        {"missing file", path("none.pof").string(), ""},
        {"another family",
         other,
         "E 16250 Input file is incompatible with selected output file. Olvan 10 EKP file generation can only "
         "accept pof as input"},
        {"the backup of block 5, which the device lacks", moved,
         "E 20399 Failed to parse POF file " + moved +
             ". The ICB backup address 4294967295 is not a non-zero multiple of 4."},
        {"failed integrity", broken,
         "E 20399 Failed to parse POF file " + broken + ". The ICB backup record fails its integrity check."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_recorder.clear();
        const fs::path ekp = path("refused.ekp");
        auto ccf = setup({element("SYNMRW", key_pattern(16), ekp)}, SVF | KEEP_STAPL);
        EXPECT_FALSE(ccf->generate_key_prog_file(FIO_PATH(c.pof)));
        const std::vector<std::string> lines = message_lines(m_recorder);
        ASSERT_FALSE(lines.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(lines.back(), c.message);
        }
        EXPECT_FALSE(file_exists(ekp));
        EXPECT_FALSE(file_exists(ekp.string() + ".jam"));
        EXPECT_FALSE(file_exists(ekp.string() + ".pgm.svf"));
    }
    // The flash word width comes from the database; another is an internal
    // error.
    PGMIO_KEYPROG_TEXTS t;
    const std::vector<unsigned char> key = key_pattern(16);
    EXPECT_EQ(internal_error([&] { pgmio_keyprog_icb_texts(FIO_PATH(moved), key.data(), 32, t); }),
              "flash_word_width == 64 || flash_word_width == 128");
}

// Elements that cannot have a key-programming file: 20398 naming the EKP
// file, and the run stops there; earlier elements keep their files, later
// ones are not processed.
TEST_F(KeyProg, RefusedElementsStopTheRunAndKeepEarlierFiles) {
    struct CASE {
        const char* what;
        const char* device;
        bool with_key;
        uint8_t switches;
        const char* reason;  // "" when accepted
    };
    const CASE cases[] = {
        {"no key bits", "ORMANDVD2", true, ALLOW, "Device ORMANDVD2 does not support encryption."},
        {"AES flag clear", "ORMANDVD3", true, 0, "Device ORMANDVD3 does not support encryption."},
        {"AES flag clear, allowed", "ORMANDVD3", true, ALLOW, ""},
        {"no key", "DRUVAND1", false, 0, "No encryption key was given for DRUVAND1."},
        {"family 61 without the switch", "DRAVONIIGXLITED1", true, 0,
         "Device DRAVONIIGXLITED1 does not support encryption."},
        {"family 61 through the switch", "DRAVONIIGXLITED1", true, ALLOW, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_recorder.clear();
        const fs::path first = path("first.ekp");
        const fs::path ekp = path("second.ekp");
        const fs::path third = path("third.ekp");
        fs::remove(first), fs::remove(ekp), fs::remove(third);
        auto ccf = setup({element("DRUVAND1", key_pattern(32), first), element(c.device, c.with_key ? key_pattern(32)
                                                                                                    : std::vector<unsigned char>{},
                                                                               ekp),
                          element("DRUVAND1", key_pattern(32), third)},
                         c.switches);
        const bool accepted = c.reason[0] == '\0';
        // Family 61 takes AES only through the first switch, as the setup
        // answers it.
        if (std::string(c.device) == "DRAVONIIGXLITED1") {
            EXPECT_EQ(ccf->is_aes_supported(device(c.device)), accepted);
        }
        EXPECT_EQ(ccf->generate_key_prog_file(FIO_PATH("")), accepted);
        EXPECT_TRUE(file_exists(first));
        EXPECT_EQ(file_exists(ekp), accepted);
        EXPECT_EQ(file_exists(third), accepted);
        const std::vector<std::string> lines = message_lines(m_recorder);
        if (!accepted) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], "E 20398 Failed to create EKP file " + ekp.string() + ". " + c.reason);
        }
    }

    // A key section narrower than the device's key: the database says 256
    // bits, the element holds 128.
    m_recorder.clear();
    PGM_CHAIN_ELEMENT* narrow = element("DRUVAND1", key_pattern(32), path("narrow.ekp"));
    narrow->set_n_key_bits(128);
    auto ccf = setup({narrow}, 0);
    EXPECT_FALSE(ccf->generate_key_prog_file(FIO_PATH("")));
    EXPECT_EQ(message_lines(m_recorder),
              (std::vector<std::string>{"E 20398 Failed to create EKP file " + path("narrow.ekp").string() +
                                        ". The encryption key of DRUVAND1 has 128 bits; the device takes 256."}));
    EXPECT_FALSE(file_exists(path("narrow.ekp")));

    // No pages at all, or no marked element: true and nothing written.
    PGMIO_CCF empty(FIO_PATH("/out/x.pof"), "NONE", nullptr, 1, 0, false, 0.0, 0.0, false, false);
    EXPECT_TRUE(empty.generate_key_prog_file(FIO_PATH("")));
    PGM_CHAIN_ELEMENT* unmarked = element("DRUVAND1", key_pattern(32), path("unmarked.ekp"));
    unmarked->set_generate_key_prog_file(false);
    EXPECT_TRUE(setup({unmarked}, 0)->generate_key_prog_file(FIO_PATH("")));
    EXPECT_FALSE(file_exists(path("unmarked.ekp")));
}

// Failures while writing: a path under a regular file and a failing
// compressor post 210006 with the EKP path, leave no EKP file (an earlier
// one untouched) and no temporary file; a side file that cannot be written
// fails the element after its EKP file.
TEST_F(KeyProg, WriteFailuresLeaveNoFileBehind) {
    test_support::write_text(path("plainfile"), "x");
    const fs::path under = path("plainfile") / "k.ekp";
    auto a = setup({element("DRUVAND1", key_pattern(32), under)}, KEEP_STAPL | SVF);
    EXPECT_FALSE(a->generate_key_prog_file(FIO_PATH("")));
    EXPECT_EQ(message_lines(m_recorder), (std::vector<std::string>{"E 210006 Can't save or open file " + under.string()}));
    EXPECT_TRUE(fs::is_empty(path("tmp")));

    m_recorder.clear();
    const fs::path older = path("older.ekp");
    test_support::write_text(older, "earlier file");
    pgmio_keyprog_set_compressor_for_tests(failing_compressor);
    auto b = setup({element("DRUVAND1", key_pattern(32), older)}, KEEP_STAPL);
    EXPECT_FALSE(b->generate_key_prog_file(FIO_PATH("")));
    EXPECT_EQ(message_lines(m_recorder), (std::vector<std::string>{"E 210006 Can't save or open file " + older.string()}));
    EXPECT_EQ(read_text(older), "earlier file");
    EXPECT_FALSE(file_exists(older.string() + ".jam"));
    EXPECT_TRUE(fs::is_empty(path("tmp")));
    pgmio_keyprog_set_compressor_for_tests(nullptr);

    // A folder where the STAPL copy would go.
    m_recorder.clear();
    const fs::path kept = path("kept.ekp");
    fs::create_directories(kept.string() + ".jam");
    auto c = setup({element("DRUVAND1", key_pattern(32), kept)}, KEEP_STAPL);
    EXPECT_FALSE(c->generate_key_prog_file(FIO_PATH("")));
    EXPECT_EQ(message_lines(m_recorder), (std::vector<std::string>{"I 210118 Created EKP file " + kept.string(),
                                                                    "E 210006 Can't save or open file " +
                                                                        kept.string() + ".jam"}));
    EXPECT_TRUE(file_exists(kept));
    EXPECT_TRUE(fs::is_empty(path("tmp")));
}

// The golden texts above were written by the code they check, so they are
// checked here apart from vellum: the key array of each golden .jam,
// decoded by the independent STAPL checker, holds the key's bits in the
// documented order (key bit i at array element i; key
// families 15 and 51 the other way round: element i holds key bit n - 1 - i)
// and the initialisation vectors of family 62 their bytes in order; OpenOCD
// plays every golden .svf side file.
// The bytes of Boolean array `name` of `jam` as tools/staplcheck.py decodes
// them (array bit 0 in bit 0 of the first byte); empty when it cannot.
std::vector<unsigned char> checker_array(const fs::path& jam, const std::string& name, int& status) {
    const std::string hex = test_support::command_output(
        "/usr/bin/python3 '" VELLUM_SOURCE_DIR "/tools/staplcheck.py' --dump " + name + " '" + jam.string() +
            "' 2>&1",
        status);
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The n-bit key with its bit order turned round: bit i becomes bit n - 1 - i.
std::vector<unsigned char> turned_round(const std::vector<unsigned char>& key, unsigned n) {
    std::vector<unsigned char> out(n / 8, 0);
    for (unsigned i = 0; i < n; ++i)
        if ((key[i / 8] >> (i % 8)) & 1u) out[(n - 1 - i) / 8] |= static_cast<unsigned char>(1u << ((n - 1 - i) % 8));
    return out;
}

TEST(KeyProgGoldens, KeyArraysAndSideFilesCheckApartFromVellum) {
    struct CASE {
        const char* name;
        unsigned key_bits;
        bool turned;
    };
    const CASE cases[] = {
        {"f6", 128, false},       {"f6_open", 128, false},  {"f15", 256, true},      {"f55", 256, false},
        {"f62_skip", 256, false}, {"f62_es", 256, false},   {"f62_iv", 256, false},  {"f65", 256, false},
        {"f67", 256, false},      {"f73_w64", 128, false},  {"f73_w128", 128, false},
    };
    const std::vector<unsigned char> key = key_pattern(32);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path jam = k_golden / (std::string(c.name) + ".jam");
        int status = 0;
        const std::vector<unsigned char> plain(key.begin(), key.begin() + c.key_bits / 8);
        const std::vector<unsigned char> got = checker_array(jam, "key_data", status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(got, c.turned ? turned_round(plain, c.key_bits) : plain);
    }
    // Family 62's vectors: bytes 1 to 16 and 0xF0 down to 0xE1, in order.
    std::vector<unsigned char> init(16), swizzled(16);
    for (unsigned i = 0; i < 16; ++i) init[i] = static_cast<unsigned char>(i + 1), swizzled[i] = static_cast<unsigned char>(0xF0 - i);
    int status = 0;
    EXPECT_EQ(checker_array(k_golden / "f62_iv.jam", "init_iv_data", status), init);
    EXPECT_EQ(checker_array(k_golden / "f62_iv.jam", "swizzled_iv_data", status), swizzled);

    size_t side_files = 0;
    for (const auto& entry : fs::directory_iterator(k_golden)) {
        if (entry.path().extension() != ".svf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++side_files;
        const test_support::OpenocdResult played = test_support::openocd_check_svf(entry.path().string());
        EXPECT_EQ(played.exit_code, 0) << played.output;
    }
    EXPECT_EQ(side_files, 13u);
}

// Every action of every golden key-programming text plays to its end in the
// independent STAPL player: the player refuses (exit 100) a procedure that
// reads a data block it does not name in USES, an undeclared name or an
// index outside its array.
TEST(KeyProgGoldens, EveryActionPlaysWithoutARefusal) {
    size_t played = 0;
    for (const auto& entry : fs::directory_iterator(k_golden)) {
        if (entry.path().extension() != ".jam") continue;
        const std::string jam = "'" + entry.path().string() + "'";
        const std::string player = "/usr/bin/python3 '" VELLUM_SOURCE_DIR "/tools/staplplay.py' ";
        int status = 0;
        std::istringstream actions(test_support::command_output(player + jam + " --actions 2>&1", status));
        ASSERT_EQ(status, 0) << entry.path();
        for (std::string line; std::getline(actions, line);) {
            const std::string action = line.substr(0, line.find(' '));
            if (action.empty()) continue;
            SCOPED_TRACE(entry.path().filename().string() + " " + action);
            const std::string said = test_support::command_output(player + jam + " " + action + " 2>&1", status);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
            ++played;
        }
    }
    EXPECT_GE(played, 25u);
}

}  // namespace keyprog_test
