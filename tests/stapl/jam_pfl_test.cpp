// The parallel-flash-loader data of the STAPL writer: node ids, the plain
// loader's image and block CRCs, skippable-page flags, the cable's extra
// clocks, the quad loader's image, page addresses and block CRCs, the NAND
// reserved-block start, and the refusals of flashes the arrays cannot hold.
//
// Loader elements are built in memory: a YLVERIID1 element with a CFI flash
// child. The flash's size comes from its first record, which a test resizes
// for itself (16 Mbit on CFI_8MB, 64 KiB on CFI_16KB). The block CRCs are
// checked against python3-crcmod run by /usr/bin/python3.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_jbc_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_data_fixture.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_pfl_test {

namespace {

using test_support::internal_error;

constexpr uint64_t k_mbit = uint64_t{1} << 20;

// The first data field of a flash's first record sized to `bits` for one
// test, put back afterwards.
class FLASH_SIZE {
public:
    FLASH_SIZE(const std::string& flash, uint64_t bits) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(flash);
        m_field = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front()->get_data_fields()->front();
        m_saved = *m_field;
        m_field->m_n_rows = static_cast<uint16_t>(bits >> 16);
        m_field->m_n_cols = static_cast<uint16_t>(bits & 0xFFFF);
    }
    ~FLASH_SIZE() { *m_field = m_saved; }
    FLASH_SIZE(const FLASH_SIZE&) = delete;
    FLASH_SIZE& operator=(const FLASH_SIZE&) = delete;

private:
    PGMIO_PCF_FIELD* m_field = nullptr;
    PGMIO_PCF_FIELD m_saved;
};

// A flash whose first record has no data field, for one test.
class NO_DATA_FIELDS {
public:
    explicit NO_DATA_FIELDS(const std::string& flash) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(flash);
        m_fields = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front()->get_data_fields();
        m_saved.swap(*m_fields);
    }
    ~NO_DATA_FIELDS() { m_saved.swap(*m_fields); }
    NO_DATA_FIELDS(const NO_DATA_FIELDS&) = delete;
    NO_DATA_FIELDS& operator=(const NO_DATA_FIELDS&) = delete;

private:
    PGMIO_PCF_FIELD_LIST* m_fields = nullptr;
    PGMIO_PCF_FIELD_LIST m_saved;
};

using BYTES = std::vector<uint8_t>;

// A parallel-flash-loader element of YLVERIID1 with the CFI flash `flash`
// (as its first record sizes it), its flash image set to `image` (cut or
// zero-padded to the flash), loaded unless `loaded` is false.
std::unique_ptr<PGM_CHAIN_ELEMENT> loader_element(const std::string& flash, const BYTES& image = {},
                                                  bool loaded = true) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device("YLVERIID1"));
    std::string name = flash;
    EXPECT_TRUE(element->setup_cfi_child_device(&name, 0, false));
    EXPECT_TRUE(element->is_pfl());
    if (loaded) element->set_path(FIO_PATH("/nonexistent/loader.pof"));
    element->create_pcf_tree(false);
    auto* bitfield = const_cast<PGMIO_BITFIELD*>(element->get_bitfield());
    unsigned char* base = bitfield->get_sec_base_address(0);
    const uint64_t n_bytes = bitfield->get_qword_sec_bit_size(0) / 8;
    if (base != nullptr && !image.empty()) std::memcpy(base, image.data(), std::min<uint64_t>(n_bytes, image.size()));
    return element;
}

// `n` bytes that differ from block to block (no page is all 0xFF).
BYTES pattern(uint64_t n) {
    BYTES bytes(n);
    uint32_t x = 0x12345678u;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// The 16-bit entries of an array (least significant byte first).
std::vector<uint16_t> entries(const BYTES& bits) {
    std::vector<uint16_t> out(bits.size() / 2);
    for (size_t m = 0; m < out.size(); ++m) out[m] = static_cast<uint16_t>(bits[2 * m] | bits[2 * m + 1] << 8);
    return out;
}

// Block CRCs of `image` by python3-crcmod: "x" gives XMODEM over 2048-byte
// blocks, a number gives the bit-reversed KERMIT CRC over blocks of that
// many bytes.
std::map<std::string, std::vector<uint16_t>> crcmod_blocks(const BYTES& image) {
    test_support::TempDir dir;
    test_support::write_bytes(dir.path() / "image.bin", image);
    test_support::write_text(dir.path() / "crcs.py",
                             "import sys, crcmod.predefined as p\n"
                             "d = open(sys.argv[1], 'rb').read()\n"
                             "x = p.mkPredefinedCrcFun('xmodem')\n"
                             "k = p.mkPredefinedCrcFun('kermit')\n"
                             "rev = lambda v: int('{:016b}'.format(v)[::-1], 2)\n"
                             "assert x(b'123456789') == 0x31C3\n"
                             "assert rev(k(b'123456789')) == 0x9184\n"
                             "print('x', *[x(d[i:i + 2048]) for i in range(0, len(d), 2048)])\n"
                             "for b in (256, 512, 1024, 2048):\n"
                             "    print(b, *[rev(k(d[i:i + b])) for i in range(0, len(d), b)])\n");
    int status = 0;
    const std::string output = test_support::command_output(
        "/usr/bin/python3 " + (dir.path() / "crcs.py").string() + " " + (dir.path() / "image.bin").string(), status);
    EXPECT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";
    std::map<std::string, std::vector<uint16_t>> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        unsigned value = 0;
        while (words >> value) out[key].push_back(static_cast<uint16_t>(value));
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class JamPfl : public test_support::SettingsFixture {
protected:
    // The parallel-flash-loader section's data for `chain`: the answer, the
    // text in *text and the messages in *ids.
    static bool run(const std::vector<PGM_CHAIN_ELEMENT*>& chain, std::string* text,
                    std::vector<unsigned>* ids = nullptr, PGMIO_JAM* writer = nullptr) {
        PGMIO_JAM own;
        PGMIO_JAM& w = writer != nullptr ? *writer : own;
        JAM_DATA_SETUP setup(w, chain);
        EXPECT_TRUE(setup.ok());
        MSG_RECORDER recorder;
        w.svf_mode = PGMIO_PCF_DATA::SVF_MODE_PFL;
        const bool ok = w.create_vectors();
        *text = setup.text();
        if (ids != nullptr) *ids = test_support::message_ids(recorder);
        return ok;
    }
};

TEST_F(JamPfl, WithoutALoadedCfiFlashOnlyTheNodeIdsAreWritten) {
    const std::string ids_new = "INTEGER V389 = 5;\nINTEGER V390 = 11;\nINTEGER V391 = 12;\n";
    const std::string ids_old = "INTEGER V389 = 5;\nINTEGER V390 = 6;\nINTEGER V391 = 7;\n";
    FLASH_SIZE size("CFI_16KB", 16384);
    auto not_loaded = loader_element("CFI_16KB", {}, false);
    auto not_cfi = loader_element("CFI_16KB");
    const_cast<PGMIO_BITFIELD*>(not_cfi->get_bitfield())->set_sec_device_name("SYNIMG16");
    ASSERT_TRUE(not_cfi->is_pfl());
    for (PGM_CHAIN_ELEMENT* element : {not_loaded.get(), not_cfi.get()}) {
        for (bool old_ids : {false, true}) {
            SCOPED_TRACE(old_ids);
            cfg_test_set_value("pgm_enable_old_pfl_node_id", old_ids ? "on" : "off");
            std::string text;
            EXPECT_TRUE(run({element}, &text));
            EXPECT_EQ(text, old_ids ? ids_old : ids_new);
        }
    }
}

TEST_F(JamPfl, SixteenMbitFlashArraysHoldTheImageFlagsAddressesAndCrcs) {
    FLASH_SIZE size("CFI_8MB", 16 * k_mbit);
    const uint64_t T = 16 * k_mbit;
    BYTES image = pattern(T / 8);
    // Page 5 is blank, page 6 starts with the NAND loader's signature and
    // holds data after it, page 7 is blank but for one byte, page 8 has only
    // nine bytes of the signature.
    std::memset(image.data() + 5 * 256, 0xFF, 256);
    std::memcpy(image.data() + 6 * 256, "ZEBPGMNAND", 10);
    std::memset(image.data() + 7 * 256, 0xFF, 256);
    image[7 * 256 + 100] = 0xFE;
    std::memcpy(image.data() + 8 * 256, "ZEBPGMNAN", 9);
    auto element = loader_element("CFI_8MB", image);
    cfg_test_set_value("pgm_user_ini_81", "on");

    PGMIO_JAM writer;
    std::string text;
    ASSERT_TRUE(run({element.get()}, &text, nullptr, &writer));
    std::map<std::string, int> declared;
    const auto arrays = jam_decode::declarations(text, &declared);
    for (const auto& [name, n] : declared) EXPECT_EQ(n, 1) << name;

    const auto bits = [&](const std::string& name, uint64_t expected_bits) {
        const auto it = arrays.find(name);
        if (it == arrays.end()) {
            ADD_FAILURE() << name << " is not declared";
            return BYTES{};
        }
        EXPECT_EQ(it->second.bits, expected_bits) << name;
        return jam_decode::masked(jam_decode::bits_of(it->second), it->second.bits);
    };
    // The plain and the quad loader's image.
    EXPECT_EQ(bits("A112", T), image);
    EXPECT_NE(text.find("INTEGER V236=2097152;\n"), std::string::npos);
    EXPECT_EQ(bits("A137", T), image);

    // One flag per 256-byte page: the blank page and the signature page.
    const BYTES flags = bits("A124", 8192);
    std::vector<uint64_t> flagged;
    for (uint64_t k = 0; k < 8192; ++k)
        if (jam_decode::bit_at(flags, k)) flagged.push_back(k);
    EXPECT_EQ(flagged, (std::vector<uint64_t>{5, 6}));
    EXPECT_NE(text.find("INTEGER A135 = 8192;\n"), std::string::npos);

    // Page addresses: 32 bits each, most significant first.
    const BYTES addresses = bits("A134", 8192 * 32);
    for (uint64_t page : {uint64_t{0}, uint64_t{1}, uint64_t{4097}, uint64_t{8191}}) {
        uint32_t value = 0;
        for (unsigned j = 0; j < 32; ++j) value = value << 1 | (jam_decode::bit_at(addresses, page * 32 + j) ? 1 : 0);
        EXPECT_EQ(value, page * 256) << page;
    }

    // Block CRCs: the plain array has one entry per 2048 bits, of which the
    // first 1024 (one per 2048 bytes) are computed; each quad array one entry
    // per block size in bits, of which 1 in 8 are.
    const auto reference = crcmod_blocks(image);
    const std::vector<uint16_t> plain = entries(bits("A114", 8192 * 16));
    ASSERT_EQ(reference.at("x").size(), 1024u);
    EXPECT_EQ(std::vector<uint16_t>(plain.begin(), plain.begin() + 1024), reference.at("x"));
    EXPECT_EQ(std::vector<uint16_t>(plain.begin() + 1024, plain.end()), std::vector<uint16_t>(8192 - 1024, 0));
    EXPECT_NE(text.find("INTEGER v275 = 1;\n"), std::string::npos);
    const std::pair<const char*, uint64_t> quad[] = {{"A131", 256}, {"A132", 512}, {"A133", 1024}, {"A216", 2048}};
    for (const auto& [name, block] : quad) {
        SCOPED_TRACE(name);
        const std::vector<uint16_t> crcs = entries(bits(name, T / block * 16));
        const std::vector<uint16_t>& expected = reference.at(std::to_string(block));
        ASSERT_EQ(expected.size(), T / 8 / block);
        EXPECT_EQ(std::vector<uint16_t>(crcs.begin(), crcs.begin() + expected.size()), expected);
        EXPECT_EQ(std::vector<uint16_t>(crcs.begin() + expected.size(), crcs.end()),
                  std::vector<uint16_t>(crcs.size() - expected.size(), 0));
    }
    // V343 and the reserved-block start (no NAND reserved block: none).
    EXPECT_EQ(count(text, "INTEGER V343 = "), 1u);
    EXPECT_EQ(count(text, "INTEGER V361="), 1u);
    EXPECT_NE(text.find("INTEGER V361=4294967295;\n"), std::string::npos);
    // The selectors keep the quad loader's last values.
    EXPECT_TRUE(writer.qpfl);
    EXPECT_TRUE(writer.qpfl_page_address);
    EXPECT_EQ(writer.qpfl_io_count, 8);
    EXPECT_FALSE(writer.pfl_bypass_page);
}

TEST_F(JamPfl, CrcSettingOffDeclaresAnEmptyPlainCrcArrayButKeepsTheQuadOnes) {
    FLASH_SIZE size("CFI_16KB", 65536 * 8);
    auto element = loader_element("CFI_16KB", pattern(65536));
    for (const char* setting : {"off", ""}) {
        SCOPED_TRACE(setting);
        if (*setting) cfg_test_set_value("pgm_user_ini_81", setting);
        std::string text;
        ASSERT_TRUE(run({element.get()}, &text));
        EXPECT_NE(text.find("INTEGER v275 = 0;\nBOOLEAN A114[1];\n"), std::string::npos);
        EXPECT_EQ(text.find("v275 = 1"), std::string::npos);
        for (const char* name : {"A131", "A132", "A133", "A216"}) EXPECT_FALSE(jam_decode::array_bits(text, name).empty()) << name;
    }
}

TEST_F(JamPfl, CableExtraClocksAreReadUnsigned) {
    FLASH_SIZE size("CFI_16KB", 16384);
    auto element = loader_element("CFI_16KB");
    const struct {
        const char* value;
        int level;
    } cases[] = {{"0", 1}, {"1", 1}, {"2", 2}, {"", 2}, {"3", 3}, {"5", 3}, {"-1", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        cfg_test_set_value("PGM_IP_FAST_CABLE_EXTRA_CLK", c.value);
        std::string text;
        ASSERT_TRUE(run({element.get()}, &text));
        const std::string level = std::to_string(c.level);
        EXPECT_NE(text.find("INTEGER A145 = " + level + ";\nBOOLEAN A146[2] = $" + level + ";\n"), std::string::npos);
    }
}

TEST_F(JamPfl, V343IsDeclaredOnceWhenTheSerialLoaderDeclaredItFirst) {
    FLASH_SIZE size("CFI_16KB", 16384);
    auto element = loader_element("CFI_16KB");
    cfg_test_set_value("pgm_user_ini_84", "on");
    cfg_test_set_value("pgm_user_ini_85", "7");
    for (bool serial_first : {false, true}) {
        SCOPED_TRACE(serial_first);
        PGMIO_JAM writer;
        std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
        JAM_DATA_SETUP setup(writer, chain);
        ASSERT_TRUE(setup.ok());
        if (serial_first) writer.declare_v343_once();
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_PFL;
        ASSERT_TRUE(writer.create_vectors());
        EXPECT_EQ(count(setup.text(), "INTEGER V343"), 1u);
        EXPECT_NE(setup.text().find("INTEGER V343 = 7;\n"), std::string::npos);
        EXPECT_TRUE(writer.v343_declared);
    }
}

TEST_F(JamPfl, NandReservedBlockStartIsWritten) {
    FLASH_SIZE size("CFI_16KB", 16384);
    auto element = loader_element("CFI_16KB");
    auto* bitfield = const_cast<PGMIO_BITFIELD*>(element->get_bitfield());
    if (bitfield->get_flash_mapping() == nullptr) bitfield->set_flash_mapping(new PGMIO_FLASH_MAPPING());
    const unsigned char option_bits[1] = {0};
    bitfield->get_flash_mapping()->set_option_data(0, option_bits, 8, "OPTION");
    PGMIO_LOGICAL_ADDR_DATA* option = bitfield->get_flash_mapping()->get_option_data();
    option->set_nand_start(0x20000);
    option->set_nand_size(0x4000);
    option->set_nand_flag(true);
    uint32_t start = 0, end = 0;
    ASSERT_TRUE(element->get_nrb_info(start, end, 0));
    std::string text;
    ASSERT_TRUE(run({element.get()}, &text));
    EXPECT_NE(text.find("INTEGER V361=131072;\n"), std::string::npos);
}

// ---- refusals: each before anything of the section is written

TEST_F(JamPfl, FlashesThatAreNotWholeCrcBlocksAreRefused) {
    // CFI_16KB (256 bits) and CFI_32KB (512 bits) as shipped, and a flash a
    // page longer than a whole number of 2048-byte blocks.
    FLASH_SIZE size("SYNCFI", 16384 + 2048);
    for (const char* flash : {"CFI_16KB", "CFI_32KB", "SYNCFI"}) {
        SCOPED_TRACE(flash);
        auto element = loader_element(flash);
        std::string text;
        std::vector<unsigned> ids;
        EXPECT_FALSE(run({element.get()}, &text, &ids));
        EXPECT_EQ(ids, std::vector<unsigned>{210066});
        EXPECT_EQ(text, "");
    }
}

TEST_F(JamPfl, FlashSizeNotAMultipleOfSixteenIsAnInternalError) {
    FLASH_SIZE size("CFI_16KB", 16384 + 8);
    auto element = loader_element("CFI_16KB");
    std::string text;
    EXPECT_EQ(internal_error([&] { run({element.get()}, &text); }), "(flash_size % 16) == 0");
}

TEST_F(JamPfl, FlashWithoutDataFieldIsRefused) {
    FLASH_SIZE size("CFI_16KB", 16384);
    auto element = loader_element("CFI_16KB");
    NO_DATA_FIELDS none("CFI_16KB");
    MSG_RECORDER recorder;
    std::string text;
    std::vector<unsigned> ids;
    EXPECT_FALSE(run({element.get()}, &text, &ids));
    EXPECT_EQ(ids, std::vector<unsigned>{210066});
    EXPECT_EQ(text, "");
}

TEST_F(JamPfl, ImagesShorterThanTheFlashAreRefused) {
    // Images made for a smaller flash, then the flash grown to 4 blocks.
    for (uint64_t image_bits : {uint64_t{8}, uint64_t{16}, uint64_t{2048}, uint64_t{16384}, uint64_t{4 * 16384 - 16}}) {
        SCOPED_TRACE(image_bits);
        std::unique_ptr<PGM_CHAIN_ELEMENT> element;
        {
            FLASH_SIZE small("CFI_16KB", image_bits);
            element = loader_element("CFI_16KB", pattern(image_bits / 8));
        }
        FLASH_SIZE size("CFI_16KB", 4 * 16384);
        std::string text;
        std::vector<unsigned> ids;
        EXPECT_FALSE(run({element.get()}, &text, &ids));
        EXPECT_EQ(ids, std::vector<unsigned>{22100});
        EXPECT_EQ(text, "");
    }
}

TEST_F(JamPfl, LoaderWithoutFlashDataIsRefused) {
    FLASH_SIZE size("CFI_16KB", 16384);
    auto element = loader_element("CFI_16KB");
    auto* empty = new PGMIO_SEC_BITFIELD(0, false);
    empty->set_pfl(true);
    empty->set_device_name("CFI_16KB");
    const_cast<PGMIO_BITFIELD*>(element->get_bitfield())->set_sec_bitfield(empty);
    ASSERT_TRUE(element->is_pfl());
    ASSERT_EQ(element->get_bitfield()->get_sec_base_address(0), nullptr);
    std::string text;
    std::vector<unsigned> ids;
    EXPECT_FALSE(run({element.get()}, &text, &ids));
    EXPECT_EQ(ids, std::vector<unsigned>{22100});
    EXPECT_EQ(text, "");
}

TEST_F(JamPfl, FourGbitFlashIsSizedInSixtyFourBits) {
    // A record of the 4 Gbit form (count 1 with the 64-bit flag: 2^32 bits)
    // for an element whose image was made for 2 blocks: the refusal names
    // the whole size, which 32 bits would have cut to 0.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element;
    {
        FLASH_SIZE small("CFI_16KB", 2 * 16384);
        element = loader_element("CFI_16KB");
    }
    FLASH_SIZE size("CFI_16KB", 1);
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("CFI_16KB");
    PGMIO_PCF_FIELD* field = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front()->get_data_fields()->front();
    field->m_flags = 0x1000;
    PGMIO_JAM writer;
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    JAM_DATA_SETUP setup(writer, chain);
    ASSERT_TRUE(setup.ok());
    MSG_RECORDER recorder;
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_PFL;
    EXPECT_FALSE(writer.create_vectors());
    const std::vector<std::string> lines = test_support::message_lines(recorder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 8), "E 22100 ");
    EXPECT_NE(lines[0].find("holds 32768 bits; the flash has 4294967296."), std::string::npos) << lines[0];
    EXPECT_EQ(setup.text(), "");
}

TEST_F(JamPfl, SeveralLoaderElementsAreRefused) {
    FLASH_SIZE size("CFI_16KB", 16384);
    auto one = loader_element("CFI_16KB");
    auto two = loader_element("CFI_16KB");
    std::string text;
    std::vector<unsigned> ids;
    EXPECT_FALSE(run({one.get(), two.get()}, &text, &ids));
    EXPECT_EQ(ids, std::vector<unsigned>{210112});
    EXPECT_EQ(text, "");
}

// ---- whole files

TEST_F(JamPfl, LoaderFileOfTheTemplatePassesTheCheckerAndItsByteCodeConfigures) {
    FLASH_SIZE size("CFI_16KB", 65536 * 8);
    BYTES image = pattern(65536);
    std::memset(image.data() + 2 * 256, 0xFF, 256);
    // The loader's device configured from its own sample design.
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>();
    element->set_path(FIO_PATH(VELLUM_BINARY_DIR "/samples/ylveriid1.sof"));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true))
        << "build the `samples` target";
    std::string flash = "CFI_16KB";
    ASSERT_TRUE(element->setup_cfi_child_device(&flash, 0, false));
    ASSERT_TRUE(element->is_pfl());
    auto* bitfield = const_cast<PGMIO_BITFIELD*>(element->get_bitfield());
    ASSERT_EQ(bitfield->get_qword_sec_bit_size(0), image.size() * 8);
    std::memcpy(bitfield->get_sec_base_address(0), image.data(), image.size());
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    test_support::TempDir dir;
    cfg_test_set_value("pgm_user_ini_81", "on");
    for (const char* name : {"pfl.jam", "pfl.jbc"}) {
        SCOPED_TRACE(name);
        MSG_RECORDER recorder;
        PGMIO_JAM writer;
        ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH((dir.path() / name).string()), false))
            << testing::PrintToString(test_support::message_lines(recorder));
    }
    const std::string text = test_support::read_text(dir.path() / "pfl.jam");
    int status = 0;
    const std::string checker = "/usr/bin/python3 " VELLUM_SOURCE_DIR "/tools/staplcheck.py ";
    std::string said = test_support::command_output(checker + (dir.path() / "pfl.jam").string() + " 2>&1", status);
    EXPECT_EQ(status, 0) << said;
    said = test_support::command_output(checker + "--jbc --text " + (dir.path() / "pfl.jam").string() + " " +
                                            (dir.path() / "pfl.jbc").string() + " 2>&1",
                                        status);
    EXPECT_EQ(status, 0) << said;

    // The arrays are the image, its flags and its CRCs.
    EXPECT_EQ(jam_decode::array_bits(text, "A112"), image);
    EXPECT_EQ(jam_decode::array_bits(text, "A137"), image);
    const BYTES flags = jam_decode::array_bits(text, "A124");
    ASSERT_EQ(flags.size(), 32u);
    EXPECT_EQ(flags[0], 0x04);
    const auto reference = crcmod_blocks(image);
    std::vector<uint16_t> plain = entries(jam_decode::array_bits(text, "A114"));
    ASSERT_EQ(plain.size(), 256u);
    EXPECT_EQ(std::vector<uint16_t>(plain.begin(), plain.begin() + 32), reference.at("x"));
    std::vector<uint16_t> quad = entries(jam_decode::array_bits(text, "A131"));
    ASSERT_EQ(quad.size(), 2048u);
    EXPECT_EQ(std::vector<uint16_t>(quad.begin(), quad.begin() + 256), reference.at("256"));

    // The byte code configures the loader's device (its bitstream, A42); the
    // flash arrays alone make no programming file.
    PGMIO_JBI_DATA reader;
    PGMIO_BITFIELD* read = nullptr;
    ASSERT_TRUE(reader.load_jam_file((dir.path() / "pfl.jbc").string(), nullptr, &read));
    std::unique_ptr<PGMIO_BITFIELD> owned(read);
    EXPECT_EQ(reader.get_device_kind_flags() & 0x0C, 0x08u);
}

}  // namespace

}  // namespace jam_pfl_test
