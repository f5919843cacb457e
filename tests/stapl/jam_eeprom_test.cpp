// The STAPL writer's EEPROM-CPLD data: the program and verify column loops
// and the OLVAN7000, OLVAN9000 and OLVAN7000AE generators, on writers set up
// as the driver does (JAM_DATA_SETUP), with the column words written by the
// test and the expected register bits derived by hand.
//
// Devices: LXR5316VT62 (OLVAN7000S: 4 LABs, address register 160 bits,
// verify register 32, columns 0-88 of 80 words and 89 of 16);
// OLVAN7000AED3 (2 LABs, 8 GIA bits in two mask runs of 4, 168-bit
// register, plain row order). The OLVAN9000 generators (a family the driver
// refuses) run on OLVAN7000AED3 given OLVAN9000 constants and columns at
// the column codes of each class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_cpld_row_order.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "stapl/jam_chain_fixture.h"
#include "stapl/jam_data_fixture.h"
#include "stapl/jam_test_writer.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace jam_eeprom_test {

namespace {

using test_support::internal_error;

// A writer that counts the data-register appends and verify loops.
class COUNTING_WRITER : public PGMIO_JAM {
public:
    ~COUNTING_WRITER() override { apl_release_buffer(); }
    void load_dr(const unsigned int* lengths, char** data) override {
        ++loads;
        PGMIO_JAM::load_dr(lengths, data);
    }
    bool create_verify_vectors() override {
        ++verifies;
        return PGMIO_JAM::create_verify_vectors();
    }
    void generate_lcv_data(uint32_t**, const unsigned int*) override {}
    int loads = 0;
    int verifies = 0;
};

// The set positions among the first n bits of the writer's array buffer.
std::vector<uint64_t> set_bits_of(const PGMIO_JAM& w, uint64_t first, uint64_t n) {
    std::vector<uint64_t> set;
    const auto* bytes = reinterpret_cast<const unsigned char*>(w.svf_apl_buffer);
    for (uint64_t p = first; p < first + n; ++p)
        if ((bytes[p / 8] >> (p % 8)) & 1u) set.push_back(p - first);
    return set;
}

// One element of a database device with a blank image, and the writer set
// up for the chain.
struct ONE_DEVICE {
    explicit ONE_DEVICE(const std::string& name, PGMIO_JAM& writer, const std::vector<std::string>& others = {}) {
        for (const std::string& n : [&] {
                 std::vector<std::string> all{name};
                 all.insert(all.end(), others.begin(), others.end());
                 return all;
             }()) {
            owned.push_back(jam_test_element(n, 0, "/nonexistent/design.pof", 1024));
            chain.push_back(owned.back().get());
        }
        setup = std::make_unique<JAM_DATA_SETUP>(writer, chain);
        EXPECT_TRUE(setup->ok());
    }
    // Column node c of device 1.
    PGMIO_PCF_NODE& node(unsigned int c) {
        PGMIO_PCF_INFO* info = owned[0]->get_pcf_info();
        return (*info->get_mapped_tree())[info->get_device_tree()]->m_columns.at(c);
    }
    // The mapped record of chain element k.
    PGMIO_PCF_MAPPED_DATA& map(size_t k = 0) {
        PGMIO_PCF_INFO* info = owned.at(k)->get_pcf_info();
        return *(*info->get_mapped_tree())[info->get_device_tree()];
    }
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    std::unique_ptr<JAM_DATA_SETUP> setup;
};

// ---------------------------------------------------------------- row orders

// The row orders, hand-derived: part type 685 interleaves the rows of half
// 8 (rows up to 7); the packed die set inverts the third bit, the spread die
// set puts pairs 1 and 2 of every four in the upper eight rows.
TEST(JamEepromRowOrder, RowsOfThePartTypesAndDieSets) {
    const std::vector<int64_t> part685_h0{1, 2, 5, 6, 0, 3, 4, 7}, part685_h1{0, 3, 4, 7, 1, 2, 5, 6};
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(pgmio_7k_row(685, k, 0, 8), part685_h0[k]) << k;
        EXPECT_EQ(pgmio_7k_row(685, k, 1, 8), part685_h1[k]) << k;
        EXPECT_EQ(pgmio_7k_row(701, k, 1, 8), part685_h1[k]) << k;
    }
    // Any other part: k, then half - 1 - k.
    EXPECT_EQ(pgmio_7k_row(0, 1, 0, 4), 1);
    EXPECT_EQ(pgmio_7k_row(0, 1, 1, 4), 2);
    // Part type 685 ignores the LAB count: with 4 LABs row 7 is reached.
    EXPECT_EQ(pgmio_7k_row(685, 3, 1, 2), 7);

    const std::vector<int64_t> packed{4, 5, 6, 7, 0, 1, 2, 3}, spread{0, 8, 9, 1, 2, 10, 11, 3};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(pgmio_7kae_lower_row(682, i), packed[i]) << i;
        EXPECT_EQ(pgmio_7kae_upper_row(682, i, 8), packed[i]) << i;
        EXPECT_EQ(pgmio_7kae_lower_row(683, i), spread[i]) << i;
        EXPECT_EQ(pgmio_7kae_upper_row(683, i, 16), 15 - spread[i]) << i;
        EXPECT_EQ(pgmio_7kae_lower_row(700, i), i) << i;
        EXPECT_EQ(pgmio_7kae_upper_row(700, i, 8), 7 - int64_t{i}) << i;
    }
}

// ----------------------------------------------------------------- OLVAN7000

// Column 88 writes all 80 bits of each row, column 89 only offsets 4, 9,
// ..., 79 (the rest of the row keeps what the previous column left). Pass h
// takes bit k + 2h of the words for LAB pair k, rows k then 1 - k.
TEST(JamEeprom7k, ProgramColumnsWriteWholeRowsOrEveryFifthBit) {
    PGMIO_JAM w;
    ONE_DEVICE d("LXR5316VT62", w);
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000;
    ASSERT_EQ(w.m_dr_length[0], 160u);

    std::vector<uint32_t> words(80, 0);
    words[79] = 0x1;  // bit 0: pass 0, pair 0 (row 0), offset 0
    words[5] = 0x6;   // bits 1, 2: pass 0 pair 1 (row 1) and pass 1 pair 0 (row 1), offset 74
    words[0] = 0x8;   // bit 3: pass 1, pair 1 (row 0), offset 79
    uint32_t* data[] = {words.data()};
    unsigned int counts[] = {80};
    std::memset(w.m_dr_data[0], 0xFF, 20);
    w.column_address = 88;
    ASSERT_TRUE(w.apl_7k_program_wl(data, counts));
    ASSERT_EQ(w.svf_apl_buffer_index, 320u);
    EXPECT_EQ(set_bits_of(w, 0, 160), (std::vector<uint64_t>{0, 154}));
    EXPECT_EQ(set_bits_of(w, 160, 160), (std::vector<uint64_t>{79, 154}));

    // Column 89: 16 words at offsets 4 + 5 × (15 - w); the other offsets
    // keep the ones laid before.
    w.apl_release_buffer();
    w.svf_apl_buffer_index = 0;
    std::memset(w.m_dr_data[0], 0xFF, 20);
    std::vector<uint32_t> short_words(16, 0);
    short_words[15] = 0x1;  // pass 0, row 0, offset 4
    uint32_t* short_data[] = {short_words.data()};
    unsigned int short_counts[] = {16};
    w.column_address = 89;
    ASSERT_TRUE(w.apl_7k_program_wl(short_data, short_counts));
    ASSERT_EQ(w.svf_apl_buffer_index, 320u);
    std::vector<uint64_t> kept;
    for (uint64_t p = 0; p < 160; ++p)
        if (p % 80 % 5 != 4 || p == 4) kept.push_back(p);
    EXPECT_EQ(set_bits_of(w, 0, 160), kept);
    kept.erase(kept.begin() + 4);  // pass 1 wrote offset 4 of row 0 from bit 3: 0
    EXPECT_EQ(set_bits_of(w, 160, 160), kept);
}

// The whole OLVAN7000 road: 90 columns, two program passes of 160 bits
// each; verify five passes per long column and one per short, two halves
// each of 32 bits; the verify arrays carry the data words only. Columns past
// the device's make no call and add no bits; column_address ends at
// 0xFFFFFFFF.
TEST(JamEeprom7k, ColumnLoopsWriteProgramAndVerifyArrays) {
    COUNTING_WRITER w;
    ONE_DEVICE d("LXR5316VT62", w);
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000;
    w.n_columns = 92;
    d.node(0).a()[0] = 0x1;  // word 0, bit 0: verify pass 0, row 0, bit 15
    d.node(0).c()[0] = 0x0;  // masks are not shifted
    ASSERT_EQ(w.pgmio_pcf_data_get_device_parameter(0, 90, 0), 1u);
    ASSERT_TRUE(w.create_vectors());
    EXPECT_EQ(w.loads, 180);
    EXPECT_EQ(w.verifies, 1);
    EXPECT_EQ(w.column_address, 0xFFFFFFFFu);
    uint64_t program_bits = 0, verify_bits = 0;
    d.setup->array("A21", &program_bits);
    const jam_decode::BYTES verify = d.setup->array("A22", &verify_bits);
    EXPECT_EQ(program_bits, 90u * 320);
    EXPECT_EQ(verify_bits, 89u * 10 * 32 + 2 * 32);
    std::vector<uint64_t> set;
    for (uint64_t p = 0; p < 320; ++p)
        if ((verify.at(p / 8) >> (p % 8)) & 1u) set.push_back(p);
    EXPECT_EQ(set, (std::vector<uint64_t>{15}));
    EXPECT_EQ(w.svf_apl_buffer, nullptr);
}

// Part type 685 with 16 LABs (half 8): pass 0 puts pair k in row
// 1, 2, 5, 6, 0, 3, 4, 7, pass 1 in row 0, 3, 4, 7, 1, 2, 5, 6.
TEST(JamEeprom7k, PartType685InterleavesTheRows) {
    auto element = jam_test_element("LXR5316VT62", 0, "/nonexistent/design.pof", 1024);
    element->get_pcf_info()->set_part_type(static_cast<DEV_DEVICE_ENUM>(685));
    jam_chain::RECORD_CONSTANTS constants(ZOD_AVOICE_INDEX::lookup_device("LXR5316VT62"), 0,
                                          jam_chain::GEOMETRY{PGMIO_JAM::SVF_MODE_OLVAN7000, 0, 640, 128, 90});
    element->get_pcf_info()->get_tree()->front()->get_device_constants()->m_n_labs_in_device = 16;
    PGMIO_JAM w;
    JAM_DATA_SETUP setup(w, {element.get()});
    ASSERT_TRUE(setup.ok());
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000;
    std::vector<uint32_t> words(80, 0);
    words[79] = 1u << 0;  // pass 0, pair 0: row 1, offset 0
    words[40] = 1u << 6;  // pass 0, pair 6: row 4, offset 39
    words[0] = 1u << 9;   // pass 1, pair 1: row 3, offset 79
    uint32_t* data[] = {words.data()};
    unsigned int counts[] = {80};
    w.column_address = 88;
    ASSERT_TRUE(w.apl_7k_program_wl(data, counts));
    ASSERT_EQ(w.svf_apl_buffer_index, 2u * 640);
    EXPECT_EQ(set_bits_of(w, 0, 640), (std::vector<uint64_t>{80, 359}));
    EXPECT_EQ(set_bits_of(w, 640, 640), (std::vector<uint64_t>{319}));
    w.apl_release_buffer();
}

// A device that takes no part in a column adds its lookup length (1) of
// zero fill; its neighbour's bits follow unchanged.
TEST(JamEeprom7k, IdleDeviceAddsOneZeroBit) {
    PGMIO_JAM w;
    ONE_DEVICE d("LXR5316VT62", w, {"OLVAN7000AED3"});
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000;
    std::vector<uint32_t> words(80, 0xFFFFFFFFu);
    // Device 0 of the arrays is the chain's last element.
    uint32_t* data[] = {nullptr, words.data()};
    unsigned int counts[] = {0, 80};
    std::memset(w.m_dr_data[0], 0xFF, 1);
    w.column_address = 0;
    ASSERT_TRUE(w.apl_7k_program_wl(data, counts));
    ASSERT_EQ(w.svf_apl_buffer_index, 2u * 161);
    std::vector<uint64_t> ones;
    for (uint64_t p = 1; p < 161; ++p) ones.push_back(p);
    EXPECT_EQ(set_bits_of(w, 0, 161), ones);
}

// ---------------------------------------------------------------- OLVAN7000AE

// A 168-bit register bit for bit: the upper row from bit 1 of the words
// (bit 79 - j), the GIA bits from words 80 + x under their masks (runs of
// one mask take successive words, bit 87 - j), the lower row from bit 0
// (bit 88 + 79 - j).
TEST(JamEeprom7kae, SmallRegisterBitForBit) {
    PGMIO_JAM w;
    ONE_DEVICE d("OLVAN7000AED3", w);
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000AE;
    std::vector<uint32_t> words(84, 0);
    words[0] = 0x2;   // upper row, bit 79
    words[79] = 0x1;  // lower row, bit 88
    words[80] = 0x1;  // GIA j = 0 (mask 1): bit 87; j = 4 (mask 2) clear
    words[81] = 0x2;  // GIA j = 1 (mask 1) clear; j = 5 (mask 2): bit 82
    words[83] = 0x3;  // GIA j = 3: bit 84; j = 7: bit 80
    uint32_t* data[] = {words.data()};
    unsigned int counts[] = {84};
    w.column_address = 2;
    ASSERT_TRUE(w.apl_generate_7kae_data(data, counts));
    ASSERT_EQ(w.svf_apl_buffer_index, 168u);
    EXPECT_EQ(set_bits_of(w, 0, 168), (std::vector<uint64_t>{79, 80, 82, 84, 87, 88}));
}

// A device without cells in the column: when its programming file is
// loaded it shifts its whole register (the lookup at column -1, 168 bits)
// erased, all ones; when not, its one bit of zero fill. Array device 0 is
// the chain's last element: the unloaded device, then the erased one, then
// the device with data (bit 79 from bit 1 of word 0).
TEST(JamEeprom7kae, DeviceWithoutCellsShiftsItsRegisterErased) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    for (int k = 0; k < 3; ++k) owned.push_back(jam_test_element("OLVAN7000AED3", 0, "/nonexistent/design.pof"));
    owned[2]->get_pcf_info()->set_obj_loaded(false);
    PGMIO_PCF_INFO* empty = owned[1]->get_pcf_info();
    (*empty->get_mapped_tree())[empty->get_device_tree()]->m_columns.at(2) = PGMIO_PCF_NODE{};
    PGMIO_JAM w;
    JAM_DATA_SETUP setup(w, {owned[0].get(), owned[1].get(), owned[2].get()});
    ASSERT_TRUE(setup.ok());
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000AE;
    std::vector<uint32_t> words(84, 0);
    words[0] = 0x2;
    uint32_t* data[] = {nullptr, nullptr, words.data()};
    unsigned int counts[] = {0, 0, 84};
    w.column_address = 2;
    ASSERT_TRUE(w.apl_generate_7kae_data(data, counts));
    ASSERT_EQ(w.svf_apl_buffer_index, 1u + 168 + 168);
    std::vector<uint64_t> expected;
    for (uint64_t p = 1; p <= 168; ++p) expected.push_back(p);
    expected.push_back(169 + 79);
    EXPECT_EQ(set_bits_of(w, 0, 337), expected);
    w.apl_release_buffer();
}

// Two devices of different dies: OLVAN7000AED3 (die 700, plain rows, 2
// LABs) and OLVAN7000AED1 (die 682, packed rows, 16 LABs, 1288 bits), in
// chain order OLVAN7000AED1, OLVAN7000AED3. Array device d takes the die of
// chain element n - 1 - d: device 0, the chain's last element, fills the
// buffer's first 168 bits; OLVAN7000AED1's register follows.
TEST(JamEeprom7kae, EachRegisterTakesItsOwnDiesRows) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(jam_test_element("OLVAN7000AED1", 0, "/nonexistent/design.pof"));
    owned.push_back(jam_test_element("OLVAN7000AED3", 0, "/nonexistent/design.pof"));
    ASSERT_EQ(static_cast<int>(owned[0]->get_device()->get_die_type()), 682);
    ASSERT_EQ(static_cast<int>(owned[1]->get_device()->get_die_type()), 700);
    PGMIO_JAM w;
    JAM_DATA_SETUP setup(w, {owned[0].get(), owned[1].get()});
    ASSERT_TRUE(setup.ok());
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000AE;
    // OLVAN7000AED3 (half 1): row 0 above and below; word 3 gives bit 79 - 3
    // (bit 1) and bit 88 + 79 - 3 (bit 0).
    std::vector<uint32_t> small(84, 0), large(84, 0);
    small[3] = 0x3;
    // OLVAN7000AED1 (half 8, packed rows 4, 5, 6, 7, 0, 1, 2, 3; lower rows
    // after 640 upper bits and 8 GIA bits):
    large[0] = (1u << 9) | (1u << 0);   // upper i = 1: row 5, bit 479; lower k = 0: row 4, bit 648 + 399
    large[10] = (1u << 15) | (1u << 6);  // upper i = 7: row 3, bit 309; lower k = 6: row 2, bit 648 + 229
    uint32_t* data[] = {small.data(), large.data()};
    unsigned int counts[] = {84, 84};
    w.column_address = 2;
    // A die taken from the wrong element places a row outside the register.
    bool ok = false;
    EXPECT_EQ(internal_error([&] { ok = w.apl_generate_7kae_data(data, counts); }), "<none>");
    ASSERT_TRUE(ok);
    ASSERT_EQ(w.svf_apl_buffer_index, 168u + 1288);
    EXPECT_EQ(set_bits_of(w, 0, 168), (std::vector<uint64_t>{76, 164}));
    EXPECT_EQ(set_bits_of(w, 168, 1288), (std::vector<uint64_t>{309, 479, 877, 1047}));
    w.apl_release_buffer();
}

// Mode 8 writes the program array only (as does mode 16); with isc_file the
// buffer stays for the ISC writer: one 168-bit register per column.
TEST(JamEeprom7kae, NoVerifyArrayAndIscKeepsTheBuffer) {
    struct CASE {
        unsigned int mode;
        int verifies;
    };
    for (const CASE& c : {CASE{PGMIO_JAM::SVF_MODE_OLVAN7000, 1}, CASE{PGMIO_JAM::SVF_MODE_OLVAN9000, 1},
                          CASE{PGMIO_JAM::SVF_MODE_OLVAN7000AE, 0}, CASE{PGMIO_JAM::SVF_MODE_LCV, 0}}) {
        COUNTING_WRITER w;
        ONE_DEVICE d("OLVAN7000AED3", w);
        w.svf_mode = c.mode;
        w.n_columns = 0;
        EXPECT_TRUE(w.create_vectors()) << c.mode;
        EXPECT_EQ(w.verifies, c.verifies) << c.mode;
        EXPECT_EQ(w.column_address, c.mode == PGMIO_JAM::SVF_MODE_OLVAN7000 ? 0xFFFFFFFFu : 0u) << c.mode;
    }
    COUNTING_WRITER w;
    ONE_DEVICE d("OLVAN7000AED3", w);
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000AE;
    w.n_columns = w.jam_section_column_count();
    w.isc_file = true;
    ASSERT_TRUE(w.create_vectors());
    EXPECT_EQ(w.svf_apl_buffer_index, 40u * 168);
    EXPECT_NE(w.svf_apl_buffer, nullptr);
    EXPECT_EQ(d.setup->text().find("A50"), std::string::npos);
}

// ----------------------------------------------------------------- OLVAN9000

// OLVAN9000 constants (4-bit registers of every kind, `rows` rows) on
// OLVAN7000AED3, and columns of `words` words at the given codes. The
// two-device form gives each chain element (OLVAN7000AED3 first, then
// OLVAN7000AED1) its own row count.
struct NINE_K {
    NINE_K(PGMIO_JAM& w, const std::vector<uint32_t>& codes, uint32_t rows, unsigned int words = 4)
        : NINE_K(w, codes, std::vector<uint32_t>{rows}, words) {}
    NINE_K(PGMIO_JAM& w, const std::vector<uint32_t>& codes, const std::vector<uint32_t>& rows, unsigned int words)
        : device(k_devices[0], w, std::vector<std::string>(k_devices + 1, k_devices + rows.size())) {
        for (size_t k = 0; k < rows.size(); ++k) {
            constants.push_back(std::make_unique<jam_chain::RECORD_CONSTANTS>(
                ZOD_AVOICE_INDEX::lookup_device(k_devices[k]), 0,
                jam_chain::GEOMETRY{PGMIO_JAM::SVF_MODE_OLVAN9000, 0, 4, 4, 2}));
            PGMIO_DEVICE_CONSTANTS* c = device.owned[k]->get_pcf_info()->get_tree()->front()->get_device_constants();
            c->m_n_ghdsr_bits = c->m_n_ghiodsr_bits = c->m_n_pdsr_bits = 4;
            c->m_n_rows_in_device = rows[k];
            PGMIO_PCF_MAPPED_DATA& map = device.map(k);
            uint32_t n_columns = 0x2001;
            for (uint32_t code : codes) n_columns = std::max(n_columns, code + 1);
            map.m_columns.assign(n_columns, PGMIO_PCF_NODE{});
            map.m_n_columns = n_columns;
            for (uint32_t code : codes) {
                map.m_columns[code].count = words;
                map.m_columns[code].allocate(words, 0);
            }
        }
        w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN9000;
    }
    static constexpr const char* k_devices[] = {"OLVAN7000AED3", "OLVAN7000AED1"};
    ONE_DEVICE device;
    std::vector<std::unique_ptr<jam_chain::RECORD_CONSTANTS>> constants;
};

// Programming passes by column code, each of 4 bits (bit m from word 3 - m):
// 1040 five passes of bits 0-4, 1180 five of bits 8-12, 1100 both, code 5
// nothing.
TEST(JamEeprom9k, ProgramPassesByColumnCode) {
    std::vector<uint32_t> words{0x0001, 0x0100, 0x1F1F, 0x0000};
    const std::vector<std::vector<uint64_t>> low{{1, 3}, {1}, {1}, {1}, {1}}, high{{1, 2}, {1}, {1}, {1}, {1}};
    struct CASE {
        uint32_t code;
        std::vector<std::vector<uint64_t>> passes;
    };
    std::vector<std::vector<uint64_t>> both = low;
    both.insert(both.end(), high.begin(), high.end());
    for (const CASE& c : {CASE{1040, low}, CASE{1180, high}, CASE{1100, both}, CASE{5, {}}, CASE{0, {}}}) {
        COUNTING_WRITER w;
        NINE_K nine(w, {5, 1040, 1100, 1180}, 4);
        uint32_t* data[] = {words.data()};
        unsigned int counts[] = {4};
        w.column_address = c.code;
        ASSERT_TRUE(w.apl_9k_program_wl(data, counts)) << c.code;
        EXPECT_EQ(w.loads, static_cast<int>(c.passes.size())) << c.code;
        ASSERT_EQ(w.svf_apl_buffer_index, 4 * c.passes.size()) << c.code;
        for (size_t i = 0; i < c.passes.size(); ++i)
            EXPECT_EQ(set_bits_of(w, 4 * i, 4), c.passes[i]) << c.code << " pass " << i;
    }
}

// A device whose register of the column's kind is 0 bits long takes no part
// and adds nothing; the pass still runs.
TEST(JamEeprom9k, EmptyRegisterAddsNoBits) {
    COUNTING_WRITER w;
    NINE_K nine(w, {0x1000}, 4);
    nine.device.owned[0]->get_pcf_info()->get_tree()->front()->get_device_constants()->m_n_ghiodsr_bits = 0;
    std::vector<uint32_t> words(4, 0xFFFFFFFFu);
    uint32_t* data[] = {words.data()};
    unsigned int counts[] = {4};
    w.column_address = 0x1000;
    ASSERT_TRUE(w.apl_9k_program_wl(data, counts));
    EXPECT_EQ(w.loads, 1);
    EXPECT_EQ(w.svf_apl_buffer_index, 0u);
}

// Row class 0x800 on a chain of devices of 2 and 4 rows: one pass per row
// of the larger device, 4 bits per device (array device 0, the chain's last
// element OLVAN7000AED1 with 4 rows, first). Programming takes data bit m
// from bit i of word 3 - m, and sets it for a row i past the device's own;
// verify takes bit 3 - m from bit i of word m, and from bit 0 for a row
// past the device's own.
TEST(JamEeprom9k, RowClassPassesPastTheSmallerDevicesRows) {
    // Word w of the 4-row device holds bit w; the 2-row device's words hold
    // bits 0 and 1 only, so a pass that read bit 2 or 3 of them would be 0.
    std::vector<uint32_t> four{0x1, 0x2, 0x4, 0x8}, two{0x1, 0x2, 0x0, 0x3}, zero(4, 0);
    uint32_t* data[] = {four.data(), two.data()};
    uint32_t* mask[] = {zero.data(), zero.data()};
    unsigned int counts[] = {4, 4};
    struct CASE {
        bool verify;
        std::vector<std::vector<uint64_t>> passes;
    };
    const CASE cases[] = {
        // Rows 2 and 3 of the 2-row device: all four bits set.
        {false, {{3, 4, 7}, {2, 4, 6}, {1, 4, 5, 6, 7}, {0, 4, 5, 6, 7}}},
        // Rows 2 and 3 of the 2-row device: row 0's bits again.
        {true, {{3, 4, 7}, {2, 4, 6}, {1, 4, 7}, {0, 4, 7}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.verify ? "verify" : "program");
        COUNTING_WRITER w;
        NINE_K nine(w, {0x800}, std::vector<uint32_t>{2, 4}, 4);
        w.column_address = 0x800;
        ASSERT_TRUE(c.verify ? w.apl_9k_read_wl(data, mask, counts) : w.apl_9k_program_wl(data, counts));
        ASSERT_EQ(w.svf_apl_buffer_index, 8 * c.passes.size());
        for (size_t i = 0; i < c.passes.size(); ++i) EXPECT_EQ(set_bits_of(w, 8 * i, 8), c.passes[i]) << "pass " << i;
        w.apl_release_buffer();
    }
}

// Verify of the array class outside the read array: five passes of 4 bits,
// data bit 3 - m from word 5m, bits 0-4 for columns 1035-1058 and bits 8-12
// for columns 1173-1196; a column between the ranges' ends and the class's
// edges stops.
TEST(JamEeprom9k, VerifyArrayRangesTakeTheirBits) {
    std::vector<uint32_t> words(20, 0xFFFFFFFFu), masks(20, 0);  // words not at 5m are never read
    words[0] = 0x0101;   // m = 0: bits 0 and 8
    words[5] = 0x0002;   // m = 1: bit 1
    words[10] = 0x0400;  // m = 2: bit 10
    words[15] = 0x1010;  // m = 3: bits 4 and 12
    const std::vector<std::vector<uint64_t>> low{{3}, {2}, {}, {}, {0}}, high{{3}, {}, {1}, {}, {0}};
    struct CASE {
        uint32_t code;
        std::vector<std::vector<uint64_t>> passes;  // empty: stops
    };
    const CASE cases[] = {{1035, low}, {1040, low}, {1058, low},  {1173, high},
                          {1180, high}, {1196, high}, {1034, {}}, {1197, {}}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.code);
        PGMIO_JAM w;
        NINE_K nine(w, {c.code}, 4, 20);
        uint32_t* data[] = {words.data()};
        uint32_t* mask[] = {masks.data()};
        unsigned int counts[] = {20};
        w.column_address = c.code;
        if (c.passes.empty()) {
            EXPECT_EQ(internal_error([&] { w.apl_9k_read_wl(data, mask, counts); }), "9k_read_wl");
            continue;
        }
        ASSERT_TRUE(w.apl_9k_read_wl(data, mask, counts));
        ASSERT_EQ(w.svf_apl_buffer_index, 5u * 4);
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(set_bits_of(w, 4 * i, 4), c.passes[i]) << "pass " << i;
        w.apl_release_buffer();
    }
}

// Verify: the read array makes 50 reads per column (4 bits each from words
// 5m + i); column class 0 is an internal error.
TEST(JamEeprom9k, VerifyReadArrayAndClassZero) {
    PGMIO_JAM w;
    NINE_K nine(w, {5, 1100}, 4, 20);
    std::vector<uint32_t> words(20, 0), masks(20, 0);
    words[0] = 0x1;  // i = 0, m = 0: data bit 3 of the pass j = 0
    uint32_t* data[] = {words.data()};
    uint32_t* mask[] = {masks.data()};
    unsigned int counts[] = {20};
    w.column_address = 1100;
    ASSERT_TRUE(w.apl_9k_read_wl(data, mask, counts));
    ASSERT_EQ(w.svf_apl_buffer_index, 50u * 4);
    EXPECT_EQ(set_bits_of(w, 0, 200), (std::vector<uint64_t>{3}));
    w.column_address = 5;
    EXPECT_EQ(internal_error([&] { w.apl_9k_read_wl(data, mask, counts); }), "9k_read_wl");
}

// ------------------------------------------------------------------- faults

// Control data that disagrees with the column stops with the generator's
// text, before any access beside a buffer.
TEST(JamEepromFaults, ControlDataRulesStopWithTheirText) {
    struct CASE {
        const char* name;
        std::string text;
        std::function<void(PGMIO_JAM&)> run;
    };
    std::vector<uint32_t> words(84, 0), masks(84, 0);
    const std::vector<CASE> cases{
        {"7K column of too few words", "svf_apl_7k_program_wl",
         [&](PGMIO_JAM& w) {
             uint32_t* data[] = {words.data()};
             unsigned int counts[] = {79};
             w.column_address = 0;
             w.apl_7k_program_wl(data, counts);
         }},
        {"7K verify column of too few words", "7k_read_wl",
         [&](PGMIO_JAM& w) {
             uint32_t* data[] = {words.data()};
             uint32_t* mask[] = {masks.data()};
             unsigned int counts[] = {16};
             w.column_address = 0;
             w.apl_7k_read_wl(data, mask, counts);
         }},
        {"7K start row not 0", "read_bytes_on_column",
         [&](PGMIO_JAM& w) {
             uint32_t* data[] = {words.data()};
             uint32_t* mask[] = {masks.data()};
             unsigned int counts[] = {80};
             unsigned int starts[] = {1};
             w.read_bytes_on_column(data, mask, starts, counts);
         }},
        {"mode without column generator", "illegal branch",
         [&](PGMIO_JAM& w) {
             w.svf_mode = PGMIO_JAM::SVF_MODE_SFL;
             w.program_bytes_on_column(nullptr, nullptr);
         }},
        {"unknown mode", "Unsupported mode",
         [&](PGMIO_JAM& w) {
             w.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
             w.program_bytes_on_column(nullptr, nullptr);
         }},
        {"verify of a program-only mode", "Unsupported Device",
         [&](PGMIO_JAM& w) {
             unsigned int starts[] = {0};
             w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000AE;
             w.read_bytes_on_column(nullptr, nullptr, starts, nullptr);
         }},
    };
    for (const CASE& c : cases) {
        PGMIO_JAM w;
        ONE_DEVICE d("LXR5316VT62", w);
        w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000;
        EXPECT_EQ(internal_error([&] { c.run(w); }), c.text) << c.name;
        w.apl_release_buffer();
    }
}

// Part type 685 places rows up to 7 whatever the LAB count: with 4 LABs the
// row lies outside the 160-bit register.
TEST(JamEepromFaults, RowOutsideTheRegisterStops) {
    PGMIO_JAM w;
    ONE_DEVICE d("LXR5316VT62", w);
    d.owned[0]->get_pcf_info()->set_part_type(static_cast<DEV_DEVICE_ENUM>(685));
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000;
    std::vector<uint32_t> words(80, 0), masks(80, 0);
    uint32_t* data[] = {words.data()};
    uint32_t* mask[] = {masks.data()};
    unsigned int counts[] = {80};
    w.column_address = 0;
    EXPECT_EQ(internal_error([&] { w.apl_7k_program_wl(data, counts); }), "svf_apl_7k_program_wl");
    EXPECT_EQ(internal_error([&] { w.apl_7k_read_wl(data, mask, counts); }), "7k_read_wl");
    w.apl_release_buffer();
}

// The OLVAN9000 and OLVAN7000AE length rules: a column's word count that
// disagrees with the register, and a column code outside every class.
TEST(JamEepromFaults, NineKAndSevenKaeLengthRulesStop) {
    struct CASE {
        uint32_t code;
        unsigned int words;
        std::string program, verify;
    };
    const CASE cases[] = {
        {1040, 3, "svf_apl_9k_program_wl", "9k_read_wl"},
        {1100, 19, "svf_apl_9k_program_wl", "9k_read_array"},
        {0x1000, 5, "svf_apl_9k_program_wl", "9k_read_wl"},
        {0x2000, 3, "svf_apl_9k_program_wl", "9k_read_wl"},
        {0x4000, 4, "svf_apl_9k_program_wl", "9k_read_wl"},
    };
    for (const CASE& c : cases) {
        PGMIO_JAM w;
        NINE_K nine(w, {c.code}, 4, c.words);
        std::vector<uint32_t> words(c.words, 0), masks(c.words, 0);
        uint32_t* data[] = {words.data()};
        uint32_t* mask[] = {masks.data()};
        unsigned int counts[] = {c.words};
        w.column_address = c.code;
        EXPECT_EQ(internal_error([&] { w.apl_9k_program_wl(data, counts); }), c.program) << c.code;
        EXPECT_EQ(internal_error([&] { w.apl_9k_read_wl(data, mask, counts); }), c.verify) << c.code;
        w.apl_release_buffer();
    }
    // OLVAN7000AE: a register length other than G + 80 × LABs.
    PGMIO_JAM w;
    ONE_DEVICE d("OLVAN7000AED3", w);
    d.owned[0]->get_pcf_info()->get_tree()->front()->get_device_constants()->m_n_labs_in_device = 4;
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000AE;
    std::vector<uint32_t> words(84, 0);
    uint32_t* data[] = {words.data()};
    unsigned int counts[] = {84};
    w.column_address = 2;
    EXPECT_EQ(internal_error([&] { w.apl_generate_7kae_data(data, counts); }), "svf_apl_generate_7kae_data");
    d.owned[0]->get_pcf_info()->get_tree()->front()->get_device_constants()->m_n_labs_in_device = 2;
    w.apl_release_buffer();
}

// OLVAN9000 rows past 32 would shift a word by 32 or more; a 7000AE GIA run
// longer than the column's words reads past them.
TEST(JamEepromFaults, WordBitsAndWordIndicesAreBounded) {
    {
        PGMIO_JAM w;
        NINE_K nine(w, {0x800}, 33);
        std::vector<uint32_t> words(4, 0), masks(4, 0);
        uint32_t* data[] = {words.data()};
        uint32_t* mask[] = {masks.data()};
        unsigned int counts[] = {4};
        w.column_address = 0x800;
        EXPECT_EQ(internal_error([&] { w.apl_9k_program_wl(data, counts); }), "svf_apl_9k_program_wl");
        EXPECT_EQ(internal_error([&] { w.apl_9k_read_wl(data, mask, counts); }), "9k_read_wl");
        w.apl_release_buffer();
    }
    {
        PGMIO_JAM w;
        ONE_DEVICE d("OLVAN7000AED3", w);
        w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000AE;
        std::vector<uint32_t> words(83, 0);  // the second GIA run needs word 83
        uint32_t* data[] = {words.data()};
        unsigned int counts[] = {83};
        w.column_address = 2;
        EXPECT_EQ(internal_error([&] { w.apl_generate_7kae_data(data, counts); }), "svf_apl_generate_7kae_data");
        w.apl_release_buffer();
    }
}

// A buffer that cannot grow fails the column loop and create_vectors
// (nothing is dropped silently), and no array is written.
TEST(JamEepromFaults, RefusedGrowthFailsTheData) {
    PGMIO_JAM w;
    ONE_DEVICE d("OLVAN7000AED3", w);
    w.svf_mode = PGMIO_JAM::SVF_MODE_OLVAN7000AE;
    w.n_columns = w.jam_section_column_count();
    w.alloc_limit_for_tests = 100;
    EXPECT_FALSE(w.create_vectors());
    EXPECT_TRUE(w.data_alloc_failed);
    EXPECT_EQ(d.setup->text().find("A50"), std::string::npos);
    EXPECT_EQ(w.svf_apl_buffer, nullptr);
}

// A writer that keeps a copy of the array buffer create_vectors leaves.
class CAPTURING_WRITER : public PGMIO_JAM {
public:
    bool create_vectors() override {
        const bool ok = PGMIO_JAM::create_vectors();
        bits = svf_apl_buffer_index;
        if (svf_apl_buffer != nullptr)
            captured.assign(svf_apl_buffer, svf_apl_buffer + (svf_apl_buffer_index + 7) / 8);
        return ok;
    }
    std::vector<unsigned char> captured;
    uint64_t bits = 0;
};

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ISC writer's array block holds the generator's buffer word by word:
// 40 words of 168 bits, one per data column, each written whole (most
// significant digit first) except the word line that carries user-code
// bits, which is written in pieces.
TEST(JamEepromIsc, DataWordsAreTheGeneratorBuffer) {
    test_support::TempDir dir;
    auto element = jam_test_element("OLVAN7000AED3", 0x1234ABCD, (dir.path() / "design.pof").string());
    ASSERT_NE(element, nullptr);
    PGMIO_PCF_INFO* info = element->get_pcf_info();
    PGMIO_PCF_MAPPED_DATA& map = *(*info->get_mapped_tree())[info->get_device_tree()];
    for (uint32_t c = 0; c < map.m_columns.size(); ++c)
        for (uint32_t j = 0; j < map.m_columns[c].n_cells; ++j)
            map.m_columns[c].a()[j] = (c * 131u + j * 7919u) * 2654435761u;
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    CAPTURING_WRITER w;
    const std::filesystem::path out = dir.path() / "out.isc";
    MSG_RECORDER recorder;
    ASSERT_TRUE(w.create_output_file(&chain, FIO_PATH(out.string()), false))
        << testing::PrintToString(test_support::message_lines(recorder));
    ASSERT_EQ(w.bits, 40u * 168);

    const std::string text = read_text(out);
    const std::string open = "DATA array\n (\n INITIALIZE\n  (\n\t ";
    const size_t begin = text.find(open);
    ASSERT_NE(begin, std::string::npos);
    const size_t end = text.find("\n  )\n DATA_CRC", begin);
    ASSERT_NE(end, std::string::npos);
    std::string body = text.substr(begin + open.size(), end - begin - open.size());
    for (const std::string sep : {"\n  )\n REPEAT\n  (\n\t ", ",\n\t "})
        for (size_t q; (q = body.find(sep)) != std::string::npos;) body.replace(q, sep.size(), "|");
    std::vector<std::string> items;
    std::istringstream split(body);
    for (std::string item; std::getline(split, item, '|');) items.push_back(item);

    size_t at = 0, whole = 0, pieces = 0;
    for (uint64_t k = 0; k < 40; ++k) {
        ASSERT_LT(at, items.size()) << k;
        if (items[at].size() != 42) {
            ++pieces;
            while (at < items.size() && items[at].size() != 42) ++at;
            continue;
        }
        std::string expected;
        for (int byte = 20; byte >= 0; --byte) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", w.captured.at(k * 21 + static_cast<unsigned>(byte)));
            expected += digits;
        }
        EXPECT_EQ(items[at], expected) << "word " << k;
        ++at;
        ++whole;
    }
    EXPECT_EQ(at, items.size());
    EXPECT_EQ(pieces, 1u);
    EXPECT_EQ(whole, 39u);
}

// The driver's file fails whole when the array buffer cannot grow: false,
// and no file.
TEST(JamEepromFaults, RefusedGrowthWritesNoFile) {
    test_support::TempDir dir;
    auto element = jam_test_element("OLVAN7000AED3", 0, (dir.path() / "design.pof").string());
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    for (const char* name : {"out.jam", "out.isc"}) {
        PGMIO_JAM w;
        w.alloc_limit_for_tests = 100;
        MSG_RECORDER recorder;
        EXPECT_FALSE(w.create_output_file(&chain, FIO_PATH((dir.path() / name).string()), false)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
    }
}

}  // namespace

}  // namespace jam_eeprom_test
