// The flash-CPLD (OLVANV, RENDLE), MARROWICK and key-programming data of the
// STAPL writer, each generator called on a writer set up as the driver does:
// the small integer arrays as text, the data arrays decoded bit by bit
// against arrays built here from the images, and the refusals of images
// that are too short for their device's records.
//
// Devices: RENDLED1 (die 1098, 80 flash bits: 5 rows of 16), RENDLED2
// (die 1101, 4 rows), RENDLED3 (die 1102), OLVANVD1 (software id 4718593),
// SYNOLVV (no software id; its records' device id 0x3002), SYNMRW
// (MARROWICK; its internal-flash blocks are replaced per test), SYNORM (no
// flash-CPLD or key family), KEYORMANDV and KEYDRUVAN (key programming).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "progshared/progshared.h"
#include "stapl/jam_data_fixture.h"
#include "stapl/jam_flash_cpld_fixture.h"
#include "stapl/jam_test_writer.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_flash_cpld_test {

namespace {

using test_support::internal_error;

using namespace flash_cpld_fixture;
using FlashCpldTest = FLASH_CPLD_TEST;

// ---------------------------------------------------------------- OLVANII

TEST_F(FlashCpldTest, FlashCpldAlgorithmCodesAndRevisions) {
    struct CASE {
        bool compatible;
        std::string a143;
    };
    const CASE cases[] = {
        {false, "INTEGER A143[6] = \n2, 2, 1, 3, 3, 0;\n"},
        {true, "INTEGER A143[6] = \n5, 5, 5, 5, 5, 0;\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.compatible);
        cfg_test_set_value("pgm_olvan_pof_compatible", c.compatible ? "on" : "off");
        // No tree loaded: the codes only, no row arrays.
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        for (const char* d : {"RENDLED1", "RENDLED2", "RENDLED3", "OLVANVD1", "SYNOLVV", "SYNORM"})
            owned.push_back(element(d, 64, 1, "pof", false));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVANII;
        ASSERT_TRUE(setup.ok());
        EXPECT_TRUE(writer.generate_olvanii_data());
        EXPECT_EQ(setup.text(), c.a143 + "INTEGER A144[6] = \n0, 0, 0, " + std::to_string(4718593u << 8) + ", " +
                                    std::to_string(0x300200) + ", 0;\n");
    }
}

// A144 takes the first software id, or the records' device id, shifted by
// 8; a device with neither, or one whose shifted value passes 2^31 - 1, is
// refused before anything is written.
TEST_F(FlashCpldTest, RevisionFromTheDeviceIdOrRefused) {
    struct CASE {
        const char* name;
        bool f2p;
        uint32_t device_id;
        std::string a144;  // empty: refused
    };
    const CASE cases[] = {
        {"revision 2", true, 2, "INTEGER A144[1] = \n512;\n"},
        {"largest that fits", true, 0x7FFFFF, "INTEGER A144[1] = \n" + std::to_string(0x7FFFFF00u) + ";\n"},
        {"0x800000", true, 0x800000, ""},
        {"all ones", true, 0xFFFFFFFF, ""},
        {"no f2p constants", false, 0, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        RECORD_CHANGE change("SYNOLVV");
        PGMIO_F2P_CONSTANTS* const kept = change.record().m_f2p_constants;
        if (c.f2p)
            kept->m_device_id = c.device_id;
        else
            change.record().m_f2p_constants = nullptr;
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(element("SYNOLVV", 64, 1, "pof", false));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVANII;
        ASSERT_TRUE(setup.ok());
        MSG_RECORDER recorder;
        const bool ok = writer.generate_olvanii_data();
        change.record().m_f2p_constants = kept;
        if (c.a144.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210066});
            ASSERT_FALSE(recorder.records().empty());
            EXPECT_NE(recorder.records()[0].text.find("SYNOLVV"), std::string::npos) << recorder.records()[0].text;
            EXPECT_EQ(setup.text(), "");
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(integer_array(setup.text(), "A144"), c.a144);
            EXPECT_TRUE(recorder.records().empty());
        }
    }
}

// The procedures read every taking-part device's silicon id in whole
// 16-bit words: a record without ids, or with ids of 40 bits, is refused
// with the device named before anything is written.
TEST_F(FlashCpldTest, SiliconIdsTheProceduresCannotReadAreRefused) {
    struct CASE {
        const char* name;
        uint8_t n_siid;
    };
    const CASE cases[] = {{"no ids", 0}, {"ids of 40 bits", 4}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        RECORD_CHANGE change("RENDLED1");
        change.record().get_rendle_constants()->m_n_siid = c.n_siid;
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(element("RENDLED1", 80, 1));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVANII;
        ASSERT_TRUE(setup.ok());
        MSG_RECORDER recorder;
        EXPECT_FALSE(writer.generate_olvanii_data());
        EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210066});
        ASSERT_FALSE(recorder.records().empty());
        EXPECT_NE(recorder.records()[0].text.find("RENDLED1"), std::string::npos) << recorder.records()[0].text;
        EXPECT_EQ(setup.text(), "");
    }
}

// Elements of 5 and 4 flash rows (RENDLED1, RENDLED2) and of 2 and 0 user-
// flash rows: each row takes the last element first, one 0 bit for an
// element past its rows.
TEST_F(FlashCpldTest, RowArraysOfElementsWithDifferentRowCounts) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(element("RENDLED1", 80, 1));
    owned.push_back(element("RENDLED2", 64, 2));
    owned.push_back(element("SYNORM", 64, 3));
    add_ufm(*owned[0], 32, 4);
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, raw(owned));
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVANII;
    ASSERT_TRUE(setup.ok());
    ASSERT_TRUE(writer.generate_olvanii_data());

    const unsigned char* none = nullptr;
    uint64_t n99 = 0, n100 = 0;
    const jam_decode::BYTES a99 = setup.array("A99", &n99);
    const BITS want99 = expected_rows(
        {owned[0]->get_bitfield()->get_base_address(), owned[1]->get_bitfield()->get_base_address(), none}, {5, 4, 0});
    EXPECT_EQ(n99, 4 * (16u + 16 + 1) + (16 + 1 + 1));  // rows 0-3, then row 4 of RENDLED1 only
    EXPECT_EQ(bits_of(a99, n99), want99);
    const jam_decode::BYTES a100 = setup.array("A100", &n100);
    const BITS want100 = expected_rows({owned[0]->get_bitfield()->get_unvm_base_address(), none, none}, {2, 0, 0});
    EXPECT_EQ(n100, 2u * 18);
    EXPECT_EQ(bits_of(a100, n100), want100);
    // The first row starts with the last flash CPLD's word, high bit first.
    const unsigned char* r2 = owned[1]->get_bitfield()->get_base_address();
    const unsigned word = r2[0] | (unsigned{r2[1]} << 8);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(want99[1 + b], (word >> (15 - b)) & 1) << b;
    EXPECT_EQ(writer.svf_apl_buffer, nullptr);
}

TEST_F(FlashCpldTest, NoFlashCpldWritesZerosAndNoRowArrays) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(element("SYNORM", 64));
    owned.push_back(element("SYNORM", 64));
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, raw(owned));
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVANII;
    ASSERT_TRUE(setup.ok());
    EXPECT_TRUE(writer.generate_olvanii_data());
    EXPECT_EQ(setup.text(), "INTEGER A143[2] = \n0, 0;\nINTEGER A144[2] = \n0, 0;\n");
}

// Images too short for their rows, a user flash that is not whole rows, or
// a missing user-flash area give 22100 and nothing written; every size
// below the need is tried.
TEST_F(FlashCpldTest, ShortImagesAreRefusedBeforeAnythingIsWritten) {
    struct CASE {
        uint64_t main_bits;
        uint32_t ufm_bits;
        bool ufm_data;
    };
    std::vector<CASE> cases;
    for (uint64_t bits = 0; bits < 48; ++bits) cases.push_back({bits, 0, false});
    for (uint32_t bits = 1; bits < 32; ++bits)
        if (bits % 16 != 0) cases.push_back({48, bits, true});
    cases.push_back({48, 32, false});
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.main_bits) + " " + std::to_string(c.ufm_bits));
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(element("RENDLED1", c.main_bits));
        if (c.ufm_bits != 0) add_ufm(*owned[0], c.ufm_bits, 2, c.ufm_data);
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVANII;
        ASSERT_TRUE(setup.ok());
        MSG_RECORDER recorder;
        EXPECT_FALSE(writer.generate_olvanii_data());
        ASSERT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{22100});
        EXPECT_EQ(recorder.records()[0].text.rfind("Invalid POF input file '/nonexistent/design.pof'. ", 0), 0u)
            << recorder.records()[0].text;
        EXPECT_EQ(setup.text(), "");
    }
}

// Flash sizes that contradict the shift register, and first fields whose
// flags 0x1000 move the bit count (48) to the upper 32 bits: 48 << 32 bits
// in rows of 16 are more rows than 32 bits count; in rows of 2^20 bits they
// are 196,608 rows (the image holds their 16 bits each) but the array
// sized from the flash bits passes the buffer's 32-bit byte count. Each
// stops with its rule before anything is written.
TEST_F(FlashCpldTest, FlashCpldRecordsThatContradictThemselvesAreInternalErrors) {
    struct CASE {
        int32_t shift_register;
        uint16_t n_cols;
        const char* error;
        uint16_t flags = 0;
        uint64_t image_bits = 96;
    };
    const CASE cases[] = {
        {0, 48, "shift_reg_size > 0"},
        {16, 40, "(flash_size % shift_reg_size) == 0"},
        {8, 48, "OLVANII allocated buffer is no big enough"},  // rows of 8 bits read 16
        {16, 48, "(flash_size / shift_reg_size) <= 0xFFFFFFFF", 0x1000},
        {1 << 20, 48, "SVFM_N_UNITS(flash_size + n_files * n_rows, 8) <= 0xFFFFFFFF", 0x1000, 16 * (48u << 12)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.error);
        RECORD_CHANGE change("RENDLED1");
        PGMIO_PCF_FIELD& field = *change.record().get_data_fields()->front();
        change.record().set_size_of_shift_register(c.shift_register);
        field.m_n_cols = c.n_cols;
        field.m_flags = c.flags;
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(element("RENDLED1", c.image_bits));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVANII;
        ASSERT_TRUE(setup.ok());
        EXPECT_NE(internal_error([&] { writer.generate_olvanii_data(); }).find(c.error), std::string::npos);
        if (c.flags != 0) {
            EXPECT_EQ(setup.text(), "");
        }
        writer.apl_release_buffer();
        field.m_n_cols = 48;
        field.m_flags = 0;
    }
}

// ---------------------------------------------------------------- MARROWICK

TEST_F(FlashCpldTest, MarrowickBlockTypeOfTheCoveringChild) {
    MK_BLOCKS blocks(k_layout);
    std::unique_ptr<PGM_CHAIN_ELEMENT> e = mk_element(k_layout_bits);
    PGMIO_JAM writer;
    struct CASE {
        unsigned address, size, code;
    };
    const CASE cases[] = {
        {0x1800, 4096, 1},                      // CFM0 page: map type 2
        {0x1900, 16, 1},    {0x1000, 2048, 2},  // CFM1: map type 4
        {0x800, 2048, 3},                       // user flash: map type 8
        {0x800, 2049, 0},                       // one byte past the page
        {0x7FF, 2, 0},      {0x0, 2048, 0},     // outside every child
        {0x1800, 0, 0},                         // size 0
        {0xFFFFFFFF, 8, 0},                     // an address that would wrap
    };
    for (const CASE& c : cases)
        EXPECT_EQ(writer.marrowick_check_block_type(e.get(), c.address, c.size), c.code) << c.address << " " << c.size;
}

// One MARROWICK element and one other device: 42 values, the missing
// blocks' addresses as 4294967288, the offsets and sizes, the images side
// by side in A172; V424 follows the elements' integrity marks.
TEST_F(FlashCpldTest, MarrowickArraysOfAChainWithAnotherDevice) {
    MK_BLOCKS blocks(k_layout);
    for (const bool other_first : {false, true}) {
        SCOPED_TRACE(other_first);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(mk_element(k_layout_bits));
        owned.push_back(element("SYNORM", 64));
        if (other_first) std::swap(owned[0], owned[1]);
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_MARROWICK;
        ASSERT_TRUE(setup.ok());
        ASSERT_TRUE(writer.generate_marrowick_data());

        const std::string mk =
            "49152, 64, 256, "    // backup block 4 at 0x1800; the flash word at 0x20
            "0, 0, 4294967288, "  // block 5 missing
            "1, 32768, 49152, "   // block 4: CFM0
            "2, 16384, 32768, "   // block 3: CFM1
            "0, 0, 4294967288, "  // block 2 missing
            "3, 16384, 16384, "   // block 1: user flash
            "0, 16384, 0";        // block 6
        const std::string zeros = "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0";
        const std::string size = std::to_string(k_layout_bits);
        const std::string text = setup.text();
        EXPECT_EQ(integer_array(text, "A169"),
                  "INTEGER A169[42] = \n" + (other_first ? zeros + ",\n" + mk : mk + ",\n" + zeros) + ";\n");
        EXPECT_EQ(integer_array(text, "A170"), "INTEGER A170[2] = \n" + (other_first ? "0, 0" : "0, " + size) + ";\n");
        EXPECT_EQ(integer_array(text, "A171"),
                  "INTEGER A171[2] = \n" + (other_first ? "0, " + size : size + ", 0") + ";\n");
        EXPECT_NE(text.find("BOOLEAN V424 = 0;\n"),
                  std::string::npos);  // not checked good
        uint64_t n172 = 0;
        const jam_decode::BYTES a172 = setup.array("A172", &n172);
        ASSERT_EQ(n172, k_layout_bits);
        const PGM_CHAIN_ELEMENT& e = *owned[other_first ? 1 : 0];
        EXPECT_EQ(0, std::memcmp(a172.data(), e.get_bitfield()->get_base_address(), k_layout_bits / 8));
        EXPECT_EQ(writer.svf_apl_buffer, nullptr);
    }
}

// Writes a valid integrity block at byte `at` of an element's image: the
// letters P G M I C B in bytes 0-10 of even number, and in bytes 12 and 14
// the CRC-16 (polynomial 0xA001, from 0xFFFF) of the other 14 bytes.
void write_icb(PGM_CHAIN_ELEMENT& e, uint64_t at) {
    unsigned char* block = const_cast<PGMIO_BITFIELD*>(e.get_bitfield())->get_base_address() + at;
    const char letters[] = "PGMICB";
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i % 2 == 0 && i < 12 ? letters[i / 2] : i);
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < 16; ++i)
        if (i != 12 && i != 14) crc = PROGSHARED::calculate_crc16(crc, block[i], 8, 0xA001);
    block[12] = static_cast<unsigned char>(crc);
    block[14] = static_cast<unsigned char>(crc >> 8);
}

// V424 is 1 when every MARROWICK element of the chain passed its integrity
// check (other devices do not count), else 0.
TEST_F(FlashCpldTest, MarrowickIntegrityMarkOfTheChain) {
    MK_BLOCKS blocks(k_layout);
    enum KIND { GOOD, UNCHECKED, OTHER };
    struct CASE {
        const char* name;
        std::vector<KIND> chain;
        const char* v424;
    };
    const CASE cases[] = {
        {"two good", {GOOD, GOOD}, "BOOLEAN V424 = 1;\n"},
        {"good and another device", {OTHER, GOOD}, "BOOLEAN V424 = 1;\n"},
        {"good and not checked", {GOOD, UNCHECKED}, "BOOLEAN V424 = 0;\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        for (const KIND kind : c.chain) {
            if (kind == OTHER) {
                owned.push_back(element("SYNORM", 64));
                continue;
            }
            owned.push_back(mk_element(k_layout_bits, 7 + static_cast<unsigned>(owned.size())));
            if (kind == UNCHECKED) continue;
            // The same block on the CFM0 page and its CFM1 backup.
            write_icb(*owned.back(), 0x1800);
            write_icb(*owned.back(), 0x1000);
            ASSERT_TRUE(owned.back()->check_mk_integrity(false));
        }
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_MARROWICK;
        ASSERT_TRUE(setup.ok());
        ASSERT_TRUE(writer.generate_marrowick_data());
        const std::string text = setup.text();
        const size_t at = text.find("BOOLEAN V424");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at, text.find('\n', at) + 1 - at), c.v424);
    }
}

// A170 lists the element starts in 32 bits: three elements of 2^31 + 2^14
// bits put the third at 2^32 + 2^15, which stops with the rule before any
// text is written (the images stay unwritten zero pages; the array buffer
// may not grow past 1 MiB, so nothing large is copied).
TEST_F(FlashCpldTest, MarrowickStartsPastThirtyTwoBitsAreInternalErrors) {
    constexpr uint32_t bits = 0x80004000u;
    MK_BLOCKS blocks({{6, k16k, 0x0}, {1, k16k, 0x800}, {3, k16k, 0x1000}, {4, bits - 3 * k16k, 0x1800}, {8, 64, 0x20}});
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    for (unsigned k = 0; k < 3; ++k) owned.push_back(mk_element(bits, 7, false));
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, raw(owned));
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_MARROWICK;
    ASSERT_TRUE(setup.ok());
    writer.alloc_limit_for_tests = 1u << 20;
    EXPECT_EQ(internal_error([&] { writer.generate_marrowick_data(); }), "svf_apl_buffer_index <= 0xFFFFFFFF");
    EXPECT_EQ(setup.text(), "");
    writer.apl_release_buffer();
}

TEST_F(FlashCpldTest, MarrowickImagesOfTheWrongSizeAreRefused) {
    MK_BLOCKS blocks(k_layout);
    std::vector<uint64_t> sizes;
    for (uint64_t bits = 0; bits < k_layout_bits; bits += 4093) sizes.push_back(bits);
    for (uint64_t bits = k_layout_bits - 40; bits < k_layout_bits; ++bits) sizes.push_back(bits);
    sizes.push_back(k_layout_bits + 32);
    for (const uint64_t bits : sizes) {
        SCOPED_TRACE(bits);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(mk_element(bits));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_MARROWICK;
        ASSERT_TRUE(setup.ok());
        MSG_RECORDER recorder;
        EXPECT_FALSE(writer.generate_marrowick_data());
        EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{22100});
        EXPECT_EQ(setup.text(), "");
    }
    // Blocks adding up to a size that is not whole 32-bit words.
    MK_BLOCKS odd({{6, 0, 0}, {1, 0, 0}, {8, 64, 0x20}});
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(mk_element(0));
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, raw(owned));
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_MARROWICK;
    MSG_RECORDER recorder;
    EXPECT_FALSE(writer.generate_marrowick_data());
    EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{22100});
}

// A record whose internal-flash block is not a whole number of 16-Kbit
// sectors is a device the sector arrays cannot serve: refused by name
// (210066) before any text is written.
TEST_F(FlashCpldTest, MarrowickBlocksThatAreNotWholeSectorsAreRefused) {
    std::vector<MK_BLOCKS::BLOCK> odd_sector = k_layout;
    odd_sector[0].size = k16k + 32;
    MK_BLOCKS blocks(odd_sector);
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(mk_element(k_layout_bits + 32));
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, raw(owned));
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_MARROWICK;
    ASSERT_TRUE(setup.ok());
    MSG_RECORDER recorder;
    EXPECT_FALSE(writer.generate_marrowick_data());
    EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210066});
    EXPECT_EQ(setup.text(), "");
}

TEST_F(FlashCpldTest, MarrowickRecordsThatContradictThemselvesAreInternalErrors) {
    struct CASE {
        std::vector<MK_BLOCKS::BLOCK> blocks;
        uint64_t bits;
        const char* error;
    };
    const std::vector<MK_BLOCKS::BLOCK> no_word(k_layout.begin(), k_layout.end() - 1);
    const CASE cases[] = {
        {no_word, k_layout_bits, "data_size == 64 || data_size == 128"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.error);
        MK_BLOCKS blocks(c.blocks);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(mk_element(c.bits));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_MARROWICK;
        ASSERT_TRUE(setup.ok());
        EXPECT_NE(internal_error([&] { writer.generate_marrowick_data(); }).find(c.error), std::string::npos);
    }
    // The record without internal-flash constants.
    MK_BLOCKS blocks(k_layout);
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(mk_element(k_layout_bits));
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("SYNMRW");
    PGMIO_PCF_FILE_INFO* record = d->get_pcf_info()->get_pcf_file_info("synmrw")->at(1);
    PGMIO_INTERNAL_FLASH_CONSTANTS* kept = record->m_internal_flash_constant;
    record->m_internal_flash_constant = nullptr;
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, raw(owned));
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_MARROWICK;
    EXPECT_NE(internal_error([&] { writer.generate_marrowick_data(); }).find("flash_constant != NULL"),
              std::string::npos);
    record->m_internal_flash_constant = kept;
}

// ---------------------------------------------------------------- key
// programming

TEST_F(FlashCpldTest, KeyAndFuseArraysTakeTheLastElementFirst) {
    // Without fuse bits only A110.
    {
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(key_element("KEYORMANDV", 256, 0, 1));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_KEY;
        ASSERT_TRUE(setup.ok());
        EXPECT_TRUE(writer.generate_ekp_data());
        uint64_t n = 0;
        const jam_decode::BYTES a110 = setup.array("A110", &n);
        EXPECT_EQ(bits_of(a110, n), concatenated({{owned[0]->get_bitfield()->get_key_data_base_address(), 256}}));
        // No fuse data: A108 is only the one-bit stand-in that the key
        // procedures name.
        const std::string text = setup.text();
        const size_t a108 = text.find("A108");
        ASSERT_NE(a108, std::string::npos);
        EXPECT_EQ(text.compare(a108 - 8, 18, "BOOLEAN A108[1];\n"), 0) << text;
        EXPECT_EQ(text.find("A108", a108 + 1), std::string::npos) << text;
    }
    // Two key elements, the second with fuse bits, and a device of a key
    // family whose file is not a key-programming file: its bits are left
    // out of the totals and the fill alike.
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(key_element("KEYORMANDV", 256, 0, 1));
    owned.push_back(key_element("KEYDRUVAN", 128, 16, 2));
    owned.push_back(key_element("KEYDRUVAN", 128, 16, 3, "sof"));
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, raw(owned));
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_KEY;
    ASSERT_TRUE(setup.ok());
    EXPECT_TRUE(writer.generate_ekp_data());
    uint64_t n110 = 0, n108 = 0;
    const jam_decode::BYTES a110 = setup.array("A110", &n110);
    const jam_decode::BYTES a108 = setup.array("A108", &n108);
    const PGMIO_BITFIELD& first = *owned[0]->get_bitfield();
    const PGMIO_BITFIELD& second = *owned[1]->get_bitfield();
    EXPECT_EQ(bits_of(a110, n110),
              concatenated({{second.get_key_data_base_address(), 128}, {first.get_key_data_base_address(), 256}}));
    EXPECT_EQ(bits_of(a108, n108), concatenated({{second.get_fuse_data_base_address(), 16}}));
    EXPECT_LT(setup.text().find("A110"), setup.text().find("A108"));
    EXPECT_EQ(writer.svf_apl_buffer, nullptr);
}

TEST_F(FlashCpldTest, KeyProgrammingWithoutKeysWritesNothing) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(key_element("KEYORMANDV", 256, 0, 1, "sof"));
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, raw(owned));
    writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_KEY;
    ASSERT_TRUE(setup.ok());
    EXPECT_TRUE(writer.generate_ekp_data());
    EXPECT_EQ(setup.text(), "");
}

// What the array buffer holds when it is freed, per release.
std::vector<std::vector<char>>* g_released = nullptr;
void record_release(const char* bytes, unsigned int n) {
    if (g_released != nullptr) g_released->emplace_back(bytes, bytes + n);
}

TEST_F(FlashCpldTest, KeyBuffersAreOverwrittenBeforeTheyAreFreed) {
    std::vector<std::vector<char>> released;
    g_released = &released;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(key_element("KEYDRUVAN", 128, 16, 2));
    PGMIO_JAM writer;
    writer.release_observer_for_tests = record_release;
    {
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_KEY;
        ASSERT_TRUE(setup.ok());
        EXPECT_TRUE(writer.generate_ekp_data());
    }
    g_released = nullptr;
    ASSERT_EQ(released.size(), 2u);  // A110's buffer, then A108's
    for (const std::vector<char>& buffer : released) {
        EXPECT_FALSE(buffer.empty());
        EXPECT_EQ(buffer, std::vector<char>(buffer.size(), 0));
    }
}

TEST_F(FlashCpldTest, RefusedMemoryFailsTheKeyArraysAndTheRows) {
    {
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(key_element("KEYORMANDV", 256, 0, 1));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_KEY;
        ASSERT_TRUE(setup.ok());
        writer.alloc_limit_for_tests = 16;
        EXPECT_FALSE(writer.generate_ekp_data());
        EXPECT_EQ(setup.text(), "");
    }
    {
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        owned.push_back(element("RENDLED1", 48));
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, raw(owned));
        writer.svf_mode = PGMIO_PCF_DATA::SVF_MODE_OLVANII;
        ASSERT_TRUE(setup.ok());
        writer.alloc_limit_for_tests = 4;
        EXPECT_FALSE(writer.generate_olvanii_data());
        EXPECT_EQ(setup.text().find("A99"), std::string::npos);
    }
}

}  // namespace

}  // namespace jam_flash_cpld_test
