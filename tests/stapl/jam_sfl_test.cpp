// The serial-flash-loader data of the STAPL writer: page counts, the plain
// page stream, the enhanced variant's flags, sector data, CRCs, raw pages,
// addresses and erase stream, the loader's flash database and the per-element
// mode and cascade arrays, and the refusals of flashes the arrays cannot
// serve. Loader elements are built in memory: a SYNROAD element of an
// indirect-JTAG file whose flash image is given byte by byte, the flash's
// record shrunk where a test needs a small flash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devinfo/flash_manager.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_array_decode.h"
#include "stapl/jam_test_writer.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_sfl_test {

namespace {

using jam_decode::BYTES;
using test_support::internal_error;
using BITS = std::vector<int>;

class JamSfl : public test_support::SettingsFixture {};

// A loader element (the shared test builder).
std::unique_ptr<PGM_CHAIN_ELEMENT> loader(const std::string& flash, const std::vector<uint8_t>& bytes,
                                          unsigned partitions = 1, uint32_t mode = 0) {
    return jam_test_loader(flash, bytes, partitions, mode);
}

// The flash's first record shrunk to `bits` bits (0: no data field), with
// the given page size (bytes) and sector size (KiB), for one test.
class FLASH_CHANGE {
public:
    FLASH_CHANGE(const std::string& flash, uint64_t bits, unsigned page_bytes = 256, unsigned sector_kib = 1)
        : m_change(flash) {
        PGMIO_PCF_FILE_INFO& r = m_change.record();
        PGMIO_PCF_FIELD* field = r.get_data_fields()->front();
        field->m_n_rows = static_cast<uint16_t>(bits >> 16);
        field->m_n_cols = static_cast<uint16_t>(bits & 0xFFFF);
        r.get_asc_info()->m_page_size = static_cast<uint16_t>(page_bytes);
        r.get_asc_info()->m_sector_size = static_cast<uint16_t>(sector_kib);
    }

private:
    RECORD_CHANGE m_change;
};

// A writer set up for a chain of elements (device 1 first), writing into a
// string with arrays in hexadecimal.
class SFL_CHAIN {
public:
    explicit SFL_CHAIN(std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> elements) : m_owned(std::move(elements)) {
        for (auto& e : m_owned) chain.push_back(e.get());
        setup = std::make_unique<JAM_TEST_SETUP>(writer, chain);
        writer.gen_cmp_file(false);
        writer.out_stream = &out;
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_SFL;
    }
    ~SFL_CHAIN() {
        writer.apl_release_buffer();
        writer.out_stream = nullptr;
        writer.m_device_chain = nullptr;
    }
    bool run() { return writer.create_vectors(); }
    std::string text() const { return out.str(); }
    BYTES array(const std::string& name, uint64_t* n_bits = nullptr) const {
        return jam_decode::array_bits(out.str(), name, n_bits);
    }
    // The integer array's initialiser text after "= ", up to its ";".
    std::string values(const std::string& name) const {
        const std::string text = out.str();
        const size_t at = text.find("INTEGER " + name + "[");
        if (at == std::string::npos) return "<absent>";
        const size_t eq = text.find("=", at);
        return text.substr(eq + 1, text.find(';', eq) - eq - 1);
    }

    PGMIO_JAM writer;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    std::ostringstream out;
    std::unique_ptr<JAM_TEST_SETUP> setup;

private:
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
};

std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> elements(std::unique_ptr<PGM_CHAIN_ELEMENT> a,
                                                         std::unique_ptr<PGM_CHAIN_ELEMENT> b = nullptr) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> out;
    out.push_back(std::move(a));
    if (b) out.push_back(std::move(b));
    return out;
}

BITS bits_of(const BYTES& bytes, uint64_t n) {
    BITS out;
    for (uint64_t k = 0; k < n; ++k) out.push_back(jam_decode::bit_at(bytes, k) ? 1 : 0);
    return out;
}
void push_msb(BITS& bits, uint64_t value, unsigned n) {
    for (unsigned k = n; k-- > 0;) bits.push_back(static_cast<int>((value >> k) & 1u));
}
void push_bytes(BITS& bits, const uint8_t* bytes, size_t n) {
    for (size_t k = 0; k < 8 * n; ++k) bits.push_back((bytes[k / 8] >> (k % 8)) & 1);
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(seed + k * 7);
    return out;
}

TEST_F(JamSfl, Setting79OffEraseStepWritesOnlyTheFourDeclarations) {
    FLASH_CHANGE flash("LCVQ64", 16384);
    SFL_CHAIN c(elements(loader("LCVQ64", pattern(2048, 1))));
    c.writer.operation = 9;
    EXPECT_TRUE(c.writer.generate_enhanced_sfl_sector_erase_data());
    EXPECT_EQ(c.text(), "INTEGER A126[1];\nBOOLEAN A127[100];\nBOOLEAN A128[1];\nBOOLEAN A138[1];\n");
}

// The page counts of A115 (offsets, the largest count, the counts); the
// arrays are kept in the buffer (as for an ISC file) so no text is written
// for them.
TEST_F(JamSfl, PageCountsComeFromTheFlashSizeAndThe8MSetting) {
    struct CASE {
        uint64_t bits;
        const char* mask;  // "pgmio_sfl_8M_support"
        const char* a115;
    };
    const CASE cases[] = {
        {0x4000000, "0", "\n0, 32768, 32768"},     // 64 Mbit, 256-byte pages
        {0x1000000, "0", "\n0, 8192, 8192"},        // 8192 pages
        {0x1000000, "1", "\n0, 4096, 4096"},        // bit 0: chain position 0
        {0x1000000, "2", "\n0, 8192, 8192"},        // another position's bit
        {0x1000000, "-2147483647", "\n0, 4096, 4096"},  // bit 31 and bit 0
        {0x800000, "1", "\n0, 4096, 4096"},         // 4096 pages already
        {0x2000000, "1", "\n0, 16384, 16384"},      // only 8192 is halved
    };
    for (const CASE& k : cases) {
        cfg_test_set_value("pgmio_sfl_8M_support", k.mask);
        FLASH_CHANGE flash("LCVQ64", k.bits, 256, 64);
        SFL_CHAIN c(elements(loader("LCVQ64", std::vector<uint8_t>(k.bits / 8, 0xFF))));
        c.writer.isc_file = true;
        EXPECT_TRUE(c.writer.generate_sfl_data()) << k.bits;
        EXPECT_EQ(c.values("A115"), k.a115) << k.bits << " " << k.mask;
    }
}

// Plain variant, a chain of loader elements of 3 and 1 pages: row 0 holds
// both elements, rows 1 and 2 the first only, each row followed by n zero
// bits; the verify stream starts with n zero bits and reads (0x03).
TEST_F(JamSfl, PlainStreamProgramsAndReadsEveryPageWith24BitAddresses) {
    FLASH_CHANGE three("LCVQ64", 3 * 2048);
    FLASH_CHANGE one("LCVQ256", 2048);
    const std::vector<uint8_t> a = pattern(768, 0x11), b = pattern(256, 0x92);
    SFL_CHAIN c(elements(loader("LCVQ64", a), loader("LCVQ256", b)));
    ASSERT_TRUE(c.run());

    auto reference = [&](unsigned command, bool verify) {
        BITS bits;
        if (verify) push_msb(bits, 0, 2);
        for (unsigned row = 0; row < 3; ++row) {
            push_msb(bits, command, 8);
            push_msb(bits, row * 256, 24);
            push_bytes(bits, a.data() + row * 256, 256);
            bits.push_back(0);
            if (row == 0) {
                push_msb(bits, command, 8);
                push_msb(bits, 0, 24);
                push_bytes(bits, b.data(), 256);
                bits.push_back(0);
            }
            push_msb(bits, 0, 2);
        }
        return bits;
    };
    uint64_t n103 = 0, n104 = 0;
    const BYTES a103 = c.array("A103", &n103), a104 = c.array("A104", &n104);
    EXPECT_EQ(n103, 2u * 3 + 4u * (2048 + 33));
    EXPECT_EQ(n104, n103 + 2);
    EXPECT_EQ(bits_of(a103, n103), reference(0x02, false));
    EXPECT_EQ(bits_of(a104, n104), reference(0x03, true));
    EXPECT_EQ(c.values("A115"), "\n0, 3, 3, 3, 1");
    EXPECT_NE(c.text().find("INTEGER V292 = 0;\n"), std::string::npos);
    for (const char* name : {"A116", "A117", "A118", "A119", "A120", "A121", "A122", "A123", "A129", "A130"})
        EXPECT_NE(c.text().find(std::string("BOOLEAN ") + name + "[1];\n"), std::string::npos) << name;
}

// The plain stream's byte address has 24 bits: a flash past 16 MiB would
// wrap onto its start, so it is refused; the enhanced arrays serve it.
TEST_F(JamSfl, PlainVariantRefusesFlashesPastTheReachOf24BitAddresses) {
    {
        SFL_CHAIN c(elements(loader("LCVQ256", {})));
        MSG_RECORDER recorder;
        EXPECT_FALSE(c.run());
        ASSERT_EQ(test_support::message_lines(recorder),
                  std::vector<std::string>{
                      "E 210116 Current version of the Serial FlashLoader does not support LCVS256 configuration "
                      "device"});
        EXPECT_EQ(c.text().find("A115"), std::string::npos);
    }
    {
        // The same flash's erase stream in the enhanced variant.
        cfg_test_set_value("pgm_user_ini_79", "on");
        SFL_CHAIN c(elements(loader("LCVQ256", std::vector<uint8_t>(0x2000000, 0xFF))));
        c.writer.operation = 9;
        MSG_RECORDER recorder;
        ASSERT_TRUE(c.writer.generate_enhanced_sfl_sector_erase_data());
        EXPECT_TRUE(recorder.records().empty());
        // 0x10000000 bits: 128 sectors of 256 KiB, each a 40-bit record.
        EXPECT_EQ(c.values("A126"), "\n0, 0, 128");
        uint64_t n128 = 0;
        const BITS erase = bits_of(c.array("A128", &n128), 128 * 40);
        EXPECT_EQ(n128, 128u * 40);
        BITS expected;
        for (uint64_t s = 0; s < 128; ++s) {
            push_msb(expected, 0xD8, 8);
            push_msb(expected, s * 0x40000, 32);
        }
        EXPECT_EQ(erase, expected);
        EXPECT_EQ(bits_of(c.array("A138"), 1), BITS{1});
        EXPECT_EQ(bits_of(c.array("A127"), 128), BITS(128, 1));
    }
}

// Enhanced variant on a flash of eight 256-byte pages in 1-KiB sectors:
// pages 0, 3 and 4-7 blank, page 1 a single 0x7F byte, page 2 a pattern.
TEST_F(JamSfl, EnhancedArraysFlagBlankPagesAndCopyOthersWhole) {
    cfg_test_set_value("pgm_user_ini_79", "on");
    FLASH_CHANGE flash("LCVQ64", 8 * 2048);
    std::vector<uint8_t> image(8 * 256, 0xFF);
    image[256 + 100] = 0x7F;
    const std::vector<uint8_t> page2 = pattern(256, 5);
    std::memcpy(&image[512], page2.data(), 256);
    SFL_CHAIN c(elements(loader("LCVQ64", image)));
    ASSERT_TRUE(c.run());

    // Erase: two sectors, 24-bit addresses; the second is blank.
    EXPECT_EQ(c.values("A126"), "\n0, 0, 2");
    BITS erase;
    push_msb(erase, 0xD8, 8);
    push_msb(erase, 0, 24);
    push_msb(erase, 0xD8, 8);
    push_msb(erase, 1024, 24);
    EXPECT_EQ(bits_of(c.array("A128"), 64), erase);
    EXPECT_EQ(bits_of(c.array("A127"), 2), (BITS{0, 1}));
    EXPECT_EQ(bits_of(c.array("A138"), 1), BITS{0});

    // Page flags, then the sector scan: only pages 1 and 2 are carried.
    EXPECT_EQ(bits_of(c.array("A116"), 8), (BITS{1, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(bits_of(c.array("A129"), 8), (BITS{1, 0, 0, 1, 1, 1, 1, 1}));
    uint64_t n130 = 0;
    const BYTES a130 = c.array("A130", &n130);
    EXPECT_EQ(n130, 2u * 2048);
    BITS pages12;
    push_bytes(pages12, &image[256], 512);
    EXPECT_EQ(bits_of(a130, n130), pages12);

    // Raw pages, and M + 2 verify addresses.
    uint64_t n118 = 0;
    EXPECT_EQ(bits_of(c.array("A118", &n118), 8 * 2048), bits_of(BYTES(image.begin(), image.end()), 8 * 2048));
    EXPECT_EQ(n118, 8u * 2048);
    BITS addresses;
    for (uint64_t a = 0; a < 10; ++a) push_msb(addresses, a * 256, 32);
    uint64_t n123 = 0;
    EXPECT_EQ(bits_of(c.array("A123", &n123), 320), addresses);
    EXPECT_EQ(n123, 320u);
    EXPECT_NE(c.text().find("INTEGER V292 = 3;\n"), std::string::npos);
    EXPECT_NE(c.text().find("BOOLEAN A119[8200];\n"), std::string::npos);

    // Page CRCs: CRC-16/KERMIT bit-reversed, as an independent tool computes it.
    test_support::TempDir dir;
    const std::string file = (dir.path() / "flash.bin").string();
    test_support::write_bytes(dir.path() / "flash.bin", image);
    const std::string script =
        "import crcmod.predefined,sys\n"
        "f=crcmod.predefined.mkCrcFun('kermit')\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "assert f(b'123456789')==0x2189\n"
        "for i in range(0,len(d),256):\n"
        "  c=f(d[i:i+256]); print(int('{:016b}'.format(c)[::-1],2))\n";
    test_support::write_text(dir.path() / "crc.py", script);
    int status = 0;
    const std::string printed =
        test_support::command_output("/usr/bin/python3 " + (dir.path() / "crc.py").string() + " " + file, status);
    ASSERT_EQ(status, 0) << printed;
    BITS crcs;
    std::istringstream lines(printed);
    for (unsigned value; lines >> value;)
        for (unsigned k = 0; k < 16; ++k) crcs.push_back((value >> k) & 1u);
    ASSERT_EQ(crcs.size(), 8u * 16);
    EXPECT_EQ(bits_of(c.array("A117"), 128), crcs);
}

// Two elements: A126's offsets and counts per chain position, and A138's
// bit j for element n - 1 - j.
TEST_F(JamSfl, EraseOffsetsAndAddressWidthFlagsFollowTheChain) {
    cfg_test_set_value("pgm_user_ini_79", "on");
    FLASH_CHANGE small("LCVQ64", 4 * 2048);
    SFL_CHAIN c(elements(loader("LCVQ64", std::vector<uint8_t>(1024, 0)),
                         loader("LCVQ256", std::vector<uint8_t>(0x2000000, 0xFF))));
    c.writer.operation = 9;
    ASSERT_TRUE(c.writer.generate_enhanced_sfl_sector_erase_data());
    EXPECT_EQ(c.values("A126"), "\n0, 32, 0, 1, 1, 128");
    EXPECT_EQ(bits_of(c.array("A138"), 2), (BITS{1, 0}));
    uint64_t n128 = 0;
    c.array("A128", &n128);
    EXPECT_EQ(n128, 32u + 128 * 40);
    BITS blank(129, 1);
    blank[0] = 0;
    EXPECT_EQ(bits_of(c.array("A127"), 129), blank);
}

// Flashes the mode-128 arrays cannot serve are refused before anything is
// written, with the catalog's message naming the flash or the element.
TEST_F(JamSfl, UnservableFlashesAreRefusedBeforeWriting) {
    struct CASE {
        const char* name;
        bool enhanced;
        std::function<std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>>()> chain;
        unsigned id;
        std::string names;  // what the message names
    };
    FLASH_CHANGE small("LCVQ64", 8 * 2048);
    const std::vector<uint8_t> full(2048, 0);
    const CASE cases[] = {
        {"enhanced arrays of 16-byte pages", true,
         [] { return elements(loader("SYNASC4K", std::vector<uint8_t>(16384, 0))); }, 210066,
         "support SYNASC4K device"},
        {"two page sizes in one chain", false,
         [&] { return elements(loader("LCVQ64", full), loader("SYNASC4K", std::vector<uint8_t>(16384, 0))); },
         210066, "support SYNASC4K device"},
        {"two flash partitions", false, [&] { return elements(loader("LCVQ64", full, 2)); }, 210066, "support "},
        {"flash record without data field", false,
         [] { return elements(loader("LCVQ32", std::vector<uint8_t>(64, 0))); }, 210066, "support LCVQ32 device"},
        {"flash image shorter than the flash", false,
         [] { return elements(loader("LCVQ64", std::vector<uint8_t>(2047, 0))); }, 22100,
         "Invalid JIC input file '/nonexistent/design.jic'. Its flash data is shorter than the LCVQ64 flash."},
        {"no flash image", false, [] { return elements(loader("LCVQ64", {})); }, 22100,
         "Invalid JIC input file '/nonexistent/design.jic'. It holds no flash data for LCVQ64."},
    };
    for (const CASE& k : cases) {
        cfg_test_set_value("pgm_user_ini_79", k.enhanced ? "on" : "off");
        SFL_CHAIN c(k.chain());
        MSG_RECORDER recorder;
        EXPECT_FALSE(c.run()) << k.name;
        const auto lines = test_support::message_lines(recorder);
        ASSERT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{k.id}) << k.name;
        EXPECT_NE(lines[0].find(k.names), std::string::npos) << k.name << ": " << lines[0];
        // The erase step of the plain variant declares its four empty
        // arrays first; nothing else is written.
        const char* erase_declarations = "INTEGER A126[1];\nBOOLEAN A127[100];\nBOOLEAN A128[1];\nBOOLEAN A138[1];\n";
        EXPECT_EQ(c.text(), k.enhanced ? "" : erase_declarations) << k.name;
    }
}

// Every flash image shorter than the flash is refused with the input file's
// message, whichever size it has.
TEST_F(JamSfl, EveryImageShorterThanTheFlashIsRefused) {
    FLASH_CHANGE flash("LCVQ64", 2 * 2048);
    for (const bool enhanced : {false, true}) {
        cfg_test_set_value("pgm_user_ini_79", enhanced ? "on" : "off");
        for (size_t n = 0; n < 512; ++n) {
            SFL_CHAIN c(elements(loader("LCVQ64", std::vector<uint8_t>(n, 0x5A))));
            MSG_RECORDER recorder;
            EXPECT_FALSE(c.run()) << n;
            EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{22100}) << n;
        }
    }
}

// Broken control data stops with its text.
TEST_F(JamSfl, BrokenControlDataStopsWithItsText) {
    struct CASE {
        const char* name;
        const char* flash;
        uint64_t bits;
        const char* display;  // the partition's name
        bool enhanced;
        const char* error;
    };
    const CASE cases[] = {
        {"size not a multiple of 16 bits", "LCVQ64", 2048 + 8, "Page_0", false, "(flash_size % 16) == 0"},
        {"size not a multiple of the page", "LCVQ64", 2048 + 16, "Page_0", false, "(flash_size % page_size) == 0"},
        {"cascade count outside 1 to 3", "LCVQ64", 2048, "LCVQ64*5", false,
         "dev != NULL && count > 0 && count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT"},
    };
    for (const CASE& k : cases) {
        cfg_test_set_value("pgm_user_ini_79", k.enhanced ? "on" : "off");
        FLASH_CHANGE change(k.flash, k.bits);
        auto e = loader(k.flash, std::vector<uint8_t>((k.bits + 7) / 8, 0x5A));
        PGMIO_FLASH_MAPPING* m = e->get_mutable_bitfield()->get_sec_bitfield()->get_flash_mapping();
        m->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 0)->set_name(k.display);
        SFL_CHAIN c(elements(std::move(e)));
        MSG_RECORDER recorder;
        const std::string error = internal_error([&] { c.run(); });
        EXPECT_NE(error.find(k.error), std::string::npos) << k.name << ": " << error;
    }
}

TEST_F(JamSfl, FlashDatabaseIsWrittenLastEntryFirstWithReversedNames) {
    ZODAVO_SFL_FLASH_ENTRY a;
    a.name = "AB";
    a.id_bytes = {1, 2, 3, 4, 5};
    a.byte_params = {6, 7, 8, 9};
    a.word_params = {100000, 200000, 0x4000000};
    a.mfc_id_index = 0;
    a.mfc_id = 32;
    a.memory_type_index = 255;
    a.memory_type = 186;
    a.memory_id_index = 2;
    a.memory_id = 23;
    a.silicon_id = 22;
    ZODAVO_SFL_FLASH_ENTRY b = a;
    b.name = "LCVQ256_QUAD";
    b.mfc_id_index = 255;
    b.memory_type_index = 1;
    b.memory_id_index = 0;
    ZODAVO_SFL_FLASH_TEST_TABLE table({a, b});
    SFL_CHAIN c(elements(loader("LCVQ64", {})));
    EXPECT_TRUE(c.writer.generate_sfl_flash_database());
    EXPECT_EQ(c.text(),
              "INTEGER V395 = 2;\nINTEGER V396 = 31;\nINTEGER A148[62] = \n"
              "68, 65, 85, 81, 95, 54, 53, 50, 81, 86, 67, 76, 5, 4, 3, 2, 1, 6, 100000, 7, 8, 9, 200000, 32768, "
              "-1, 32, 1, 186, 0, 23, 22,\n"
              "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 66, 65, 5, 4, 3, 2, 1, 6, 100000, 7, 8, 9, 200000, 32768, "
              "0, 32, -1, 186, 2, 23, 22\n;\n");

    // The loader's fixed-width fields: a 13-character name, a memory-id
    // position past the three id bytes.
    ZODAVO_SFL_FLASH_ENTRY long_name = a;
    long_name.name = "LCVQ256_QUADS";
    ZODAVO_SFL_FLASH_ENTRY bad_index = a;
    bad_index.memory_id_index = 3;
    {
        ZODAVO_SFL_FLASH_TEST_TABLE bad({long_name});
        EXPECT_NE(internal_error([&] { c.writer.generate_sfl_flash_database(); })
                      .find("device_name.size() <= MAX_DEVICE_NAME_LENGTH"),
                  std::string::npos);
    }
    {
        ZODAVO_SFL_FLASH_TEST_TABLE bad({bad_index});
        EXPECT_NE(internal_error([&] { c.writer.generate_sfl_flash_database(); }).find("memory_id_index <= 2"),
                  std::string::npos);
    }
    // Without a table (missing or broken file) the loader could identify no
    // flash: the section fails, naming the table, and writes no array.
    {
        ZODAVO_SFL_FLASH_TEST_TABLE none({});
        FLASH_CHANGE two_pages("LCVQ64", 4096);
        SFL_CHAIN empty(elements(loader("LCVQ64", std::vector<uint8_t>(512, 0x12))));
        MSG_RECORDER recorder;
        EXPECT_FALSE(empty.run());
        ASSERT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210006});
        EXPECT_NE(recorder.records()[0].text.find("platform/sfl_flashes.json"), std::string::npos);
        EXPECT_EQ(empty.text().find("A148"), std::string::npos);
        EXPECT_EQ(empty.text().find("A103"), std::string::npos);
    }
}

TEST_F(JamSfl, ShippedFlashTableFitsTheLoadersFields) {
    zodavo_sfl_flash_table_reload();
    EXPECT_EQ(zodavo_sfl_flash_table_problem(), "");
    const ZODAVO_FLASH_MANAGER manager(true, 1, false, false);
    ASSERT_EQ(manager.get_entry_count(), 3);
    bool twelve = false, unchecked_type = false;
    for (const ZODAVO_SFL_FLASH_ENTRY& e : manager.entries()) {
        EXPECT_LE(e.name.size(), 12u) << e.name;
        EXPECT_LE(e.memory_id_index, 2u) << e.name;
        twelve = twelve || e.name.size() == 12;
        unchecked_type = unchecked_type || e.memory_type_index == 255;
    }
    EXPECT_TRUE(twelve);
    EXPECT_TRUE(unchecked_type);
}

// A166/A167/A187/A168 from each element's mode word; A179 the cascade count
// and the flash name of a loader element, zeros for any other.
TEST_F(JamSfl, JicInfoArraysComeFromTheModeWordsAndTheFlash) {
    const uint32_t m7 = 7 | (1u << 5) | (5u << 6) | (0xAu << 9);
    const uint32_t m13 = 13 | (2u << 6);
    const uint32_t other = 2 | (0xFu << 9);
    auto plain = jam_test_element("SYNROAD", 0, "/nonexistent/design.sof", 1024);
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> list;
    list.push_back(loader("LCVQ64", {}, 1, m7));
    list.push_back(loader("SYNASC4K", {}, 1, m13));
    list.push_back(loader("LCVQ256", {}, 1, other));
    list.push_back(std::move(plain));
    SFL_CHAIN c(std::move(list));
    EXPECT_TRUE(c.writer.generate_sfl_jic_info());
    EXPECT_EQ(c.values("A166"), " 1, 0, 2, 2");
    EXPECT_EQ(c.values("A167"), " 1, 0, 0, 0");
    EXPECT_EQ(c.values("A187"), " 10, 0, 15, 0");
    EXPECT_EQ(c.values("A168"), " 5, 2, 0, 0");
    EXPECT_EQ(c.values("A179"),
              " \n1, 0, 0, 0, 0, 0, 0, 52, 54, 81, 86, 67, 76,\n"
              "1, 0, 0, 0, 0, 75, 52, 67, 83, 65, 78, 89, 83,\n"
              "1, 0, 0, 0, 0, 0, 54, 53, 50, 81, 86, 67, 76,\n"
              "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0");
    EXPECT_NE(c.text().find("BOOLEAN A182[32];\nINTEGER A183[4];\n"), std::string::npos);
}

// Addresses past 4 Gbit of pages: i x P / 8 is computed in 64 bits and
// written in its 32-bit field.
TEST_F(JamSfl, VerifyAddressesOfLargeFlashesDoNotWrap) {
    SFL_CHAIN c(elements(loader("LCVQ64", {})));
    c.writer.isc_file = true;  // keep the buffer instead of writing it
    const uint64_t m = uint64_t{1} << 21;
    ASSERT_TRUE(c.writer.generate_enhanced_sfl_verify_address(m, 2048));
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.writer.svf_apl_buffer);
    auto value = [&](uint64_t a) {
        uint64_t v = 0;
        for (uint64_t k = 0; k < 32; ++k) v = (v << 1) | ((bytes[(a * 32 + k) / 8] >> ((a * 32 + k) % 8)) & 1u);
        return v;
    };
    EXPECT_EQ(c.writer.svf_apl_buffer_index, 32 * m + 64);
    EXPECT_EQ(value(m), m * 256);
    EXPECT_EQ(value(m + 1), (m + 1) * 256);
}

}  // namespace

}  // namespace jam_sfl_test
