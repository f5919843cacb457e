// The configuration-flash routines on a writer prepared as the dispatch
// hands it a chain: virtual instructions, column reads and programs, sector
// erase, status and flash id. Expected scans are derived by hand: position
// 0 (the element nearest TDO) holds the lowest bits of every scan.
#include <algorithm>
#include <string>
#include <vector>

#include "svf_eeprom_fixture.h"
#include "svf_galloch_fixture.h"

namespace svf_test {
namespace svf_galloch_routines_test {
namespace {

using L = GALLOCH_LENGTHS;

// 1024 words of one value.
std::vector<uint32_t> column_of(uint32_t word) { return std::vector<uint32_t>(1024, word); }

}  // namespace

using SvfGallochRoutines = SvfGallochFixture;

// Die-1 devices get USER1/USER0 in their own instruction bits and the code
// with bit 10 set in 11 data bits; die-0 devices and devices not taking part
// stay in BYPASS with one data bit. The die-1 bit counts chain positions,
// so a dummy in front of the die-1 device does not shift it.
TEST_F(SvfGallochRoutines, VirtualInstructionAddressesOnlyDie1DevicesTakingPart) {
    struct CASE {
        bool skip_settle;
        bool any_column;
        unsigned column;
        std::string expected;
    };
    const std::vector<CASE> cases = {
        {false, true, 0xFFFFFFFFu,
         "SIR 30 TDI (3FFFFC0E);\nSDR 13 TDI (0592);\nRUNTEST IDLE 53 TCK ENDSTATE IDLE;\nSIR 30 TDI (3FFFFC0C);\n"},
        {true, true, 0xFFFFFFFFu, "SIR 30 TDI (3FFFFC0E);\nSDR 13 TDI (0592);\nSIR 30 TDI (3FFFFC0C);\n"},
        // Column 3 is past the die-1 device's two columns.
        {false, false, 3, "SIR 30 TDI (3FFFFFFF);\nSDR 3 TDI (0);\nRUNTEST 53 TCK;\nSIR 30 TDI (3FFFFFFF);\n"},
        {false, false, 1,
         "SIR 30 TDI (3FFFFC0E);\nSDR 13 TDI (0592);\nRUNTEST 53 TCK;\nSIR 30 TDI (3FFFFC0C);\n"},
    };
    // Chain order: a die-0 device, a dummy, the die-1 device (nearest TDO).
    PGMIO_SVF& w = galloch({{"LCV4", false}, {"LCV8", false}, {"LCVE16", true}}, {{10}, {}, {10, 16, 8, 2}});
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.expected);
        w.skip_settle = c.skip_settle;
        w.column_address = c.column;
        w.load_galloch_ir(0x192, 5, nullptr, c.any_column);
        EXPECT_EQ(text(), c.expected);
        EXPECT_EQ(w.last_instruction, 0x192u);
    }
}

TEST_F(SvfGallochRoutines, RoutinesStopOutsideTheirMode) {
    PGMIO_SVF& w = galloch({{"LCVE16", true}}, {{10}});
    w.svf_mode = PGMIO_SVF::SVF_LCV_MODE;
    for (auto* run : {+[](PGMIO_SVF& s) { s.load_galloch_ir(0x44, 5, nullptr, true); },
                      +[](PGMIO_SVF& s) { s.unlock_or_setup_galloch(true, nullptr); },
                      +[](PGMIO_SVF& s) { s.galloch_bulk_erase(10); }})
        EXPECT_EQ(test_support::internal_error([&] { run(w); }), "this->svf_mode == SVF_GALLOCH_MODE");
}

// Slice s is `data` bits of word s / 2 from bit 16 (s mod 2), positions
// modulo 32; a read puts bits 0-1 (expected 0, 1) before it.
TEST_F(SvfGallochRoutines, SlicesTakeHalfWordsModulo32) {
    struct CASE {
        unsigned data;
        std::string program_0, program_1, read_0;
    };
    const std::vector<CASE> cases = {
        {16, "SDR 16 TDI (ABCD)", "SDR 16 TDI (1234)", "SDR 18 TDI (3FFFF) TDO (2AF36) MASK (003FF)"},
        {8, "SDR 8 TDI (CD)", "SDR 8 TDI (34)", "SDR 10 TDI (3FF) TDO (336) MASK (3FF)"},
        // Past 16 bits the slice wraps over bit 31 to bit 0.
        {20, "SDR 20 TDI (4ABCD)", "SDR 20 TDI (D1234)", "SDR 22 TDI (3FFFFF) TDO (12AF36) MASK (3C03FF)"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.data);
        m_chain.clear();
        m_elements.clear();
        PGMIO_SVF& w = galloch({{"LCVE16", true}}, {{24, c.data}});
        w.current_galloch = 1;
        std::vector<uint32_t> words = column_of(0xFFFFFFFFu), masks = column_of(0x00FF00FFu);
        words[0] = 0x1234ABCDu;
        uint32_t* data[] = {words.data()};
        uint32_t* mask[] = {masks.data()};
        w.column_address = 5;
        w.generate_galloch_data(data, nullptr, nullptr, true);
        const auto programs = lines_with(text(), "SDR " + std::to_string(c.data) + " ");
        ASSERT_EQ(programs.size(), 2048u);
        EXPECT_EQ(programs[0], c.program_0);
        EXPECT_EQ(programs[1], c.program_1);
        w.column_address = 5;
        w.generate_galloch_data(data, mask, nullptr, false);
        const auto reads = lines_with(text(), "SDR " + std::to_string(c.data + 2) + " ");
        ASSERT_EQ(reads.size(), 2048u);
        EXPECT_EQ(reads[0], c.read_0);
    }
}

// A column whose slices are all ones is skipped by a verify (not even
// selected) but read whole by a blank check; only the bits a slice covers
// count, so a narrow register skips words whose other bits are zero.
TEST_F(SvfGallochRoutines, ErasedColumnsSkippedOutsideBlankCheck) {
    PGMIO_SVF& w = galloch({{"LCV4", false}, {"LCVE16", true}}, {{10, 16}, {10, 8}});
    w.current_galloch = 1;
    std::vector<uint32_t> erased = column_of(0x00FF00FFu), other = column_of(0u);
    uint32_t* data[] = {erased.data(), other.data()};  // position 0 is LCVE16
    w.column_address = 2;
    w.generate_galloch_data(data, data, nullptr, false);
    w.column_address = 3;
    w.generate_galloch_data(data, nullptr, nullptr, true);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(w.m_galloch_last_column, 0xFFFFFFFFu);

    w.in_blank_check = true;
    w.column_address = 2;
    w.generate_galloch_data(data, data, nullptr, false);
    const std::string blank = text();
    EXPECT_EQ(count_of(blank, "SDR 11 TDI (7FF) TDO"), 2048u);
    EXPECT_EQ(w.m_galloch_last_column, 2u);
    // One slice bit off makes a verify read the column.
    w.in_blank_check = false;
    erased[1023] = 0x00FE00FFu;
    w.column_address = 4;
    w.generate_galloch_data(data, data, nullptr, false);
    EXPECT_EQ(count_of(text(), "SDR 11 TDI (7FF) TDO"), 2048u);
}

// Columns 3, 4, 5 after column 0: one re-selection (read access, the ones
// shift, the word-line select, program) before 3 only; 7 is selected again.
TEST_F(SvfGallochRoutines, ProgramSelectsAColumnOnlyWhenItDoesNotFollowTheLast) {
    PGMIO_SVF& w = galloch({{"LCVE16", true}}, {{24, 16, 8, 17}});
    w.current_galloch = 1;
    w.in_program = true;
    std::vector<uint32_t> words = column_of(0x5A5A5A5Au);
    uint32_t* data[] = {words.data()};
    w.column_address = 0;
    w.generate_galloch_data(data, nullptr, nullptr, true);
    text();
    for (unsigned c : {3u, 4u, 5u}) {
        w.column_address = c;
        w.generate_galloch_data(data, nullptr, nullptr, true);
    }
    const std::string three = text();
    EXPECT_EQ(count_of(three, "SDR 11 TDI (5A6)"), 1u);
    EXPECT_EQ(count_of(three, "SDR 11 TDI (596)"), 1u);
    EXPECT_EQ(count_of(three, "SDR 18 TDI (3FFFF)"), 1u);
    // The word line of column 3, minus 1 while programming: 3 x 2048 - 1.
    EXPECT_EQ(count_of(three, "SDR 24 TDI (0017FF)"), 1u);
    EXPECT_EQ(count_of(three, "SDR 16 TDI (5A5A)"), 3u * 2048u);
    // The sequence before the first data shift, in order.
    const size_t access = three.find("TDI (5A6)"), ones = three.find("TDI (3FFFF)"),
                 select = three.find("SDR 24 TDI"), program = three.find("TDI (596)"),
                 first = three.find("SDR 16 TDI");
    EXPECT_LT(access, ones);
    EXPECT_LT(ones, select);
    EXPECT_LT(select, program);
    EXPECT_LT(program, first);

    w.column_address = 7;
    w.generate_galloch_data(data, nullptr, nullptr, true);
    EXPECT_EQ(count_of(text(), "SDR 11 TDI (5A6)"), 1u);
}

// The done bit is one slice.
TEST_F(SvfGallochRoutines, DoneBitProgramsOneSlice) {
    PGMIO_SVF& w = galloch({{"LCVE16", true}}, {{10, 16, 8, 17}});
    w.current_galloch = 1;
    w.m_phase_program_done = true;
    std::vector<uint32_t> words = column_of(0xFFFFFFFEu);
    uint32_t* data[] = {words.data()};
    w.column_address = 16;
    w.generate_galloch_data(data, nullptr, nullptr, true);
    EXPECT_EQ(count_of(text(), "SDR 16 TDI"), 1u);
}

// The last data column belongs to the writer: a new writer selects the
// column the previous one would have stepped to by itself, and two files
// of the same columns are the same.
TEST_F(SvfGallochRoutines, EachWriterStartsWithNoLastColumn) {
    galloch({{"LCVE16", true}}, {{24, 16, 8, 17}});
    std::vector<uint32_t> words = column_of(0x12345678u);
    uint32_t* data[] = {words.data()};
    const auto run = [&](std::vector<unsigned> columns) {
        PGMIO_SVF& w = fresh_writer();
        w.current_galloch = 1;
        for (unsigned c : columns) {
            w.column_address = c;
            w.generate_galloch_data(data, nullptr, nullptr, true);
        }
        return text();
    };
    const std::string first = run({3, 4});
    EXPECT_EQ(run({3, 4}), first);
    EXPECT_EQ(count_of(first, "SDR 11 TDI (5A6)"), 1u);
    // Column 5 follows the earlier writer's last column 4.
    EXPECT_EQ(count_of(run({5}), "SDR 11 TDI (5A6)"), 1u);
}

// The erase marks the devices whose status it does not compare in a table
// of its own: the elements' security requests stay as the user set them on
// both dies.
TEST_F(SvfGallochRoutines, EraseLeavesTheSecurityRequestsAlone) {
    PGMIO_SVF& w = galloch({{"LCV4", false}, {"LCVE16", true}}, {{10}, {10}});
    PGMIO_PCF_INFO* die_1 = m_chain[1]->get_pcf_info();
    PGMIO_PCF_INFO* die_0 = m_chain[0]->get_pcf_info();
    ASSERT_NE(die_0, nullptr);
    ASSERT_NE(die_1, nullptr);
    struct CASE {
        bool die_0_requested, die_1_requested;
    };
    for (const CASE& c : {CASE{true, false}, CASE{false, true}, CASE{true, true}, CASE{false, false}}) {
        die_0->set_obj_security(c.die_0_requested ? 1 : 0);
        die_1->set_obj_security(c.die_1_requested ? 1 : 0);
        for (unsigned char die : {0, 1}) {
            w.current_galloch = die;
            w.galloch_bulk_erase(1);
            EXPECT_EQ(die_0->is_obj_security(), c.die_0_requested) << int{die};
            EXPECT_EQ(die_1->is_obj_security(), c.die_1_requested) << int{die};
        }
    }
    text();
}

// Sector walks by die type and setting: addresses (23 bits) and waits.
TEST_F(SvfGallochRoutines, EraseWalksTheDiesSectorTable) {
    struct CASE {
        std::string device;
        bool mdbei;
        std::vector<unsigned> units;  // sector starts in 4096-word units
        std::vector<unsigned> ms;
    };
    std::vector<unsigned> standard_units, standard_ms;
    for (unsigned i = 0; i < 8; ++i) standard_units.push_back(i), standard_ms.push_back(4000);
    for (unsigned i = 1; i <= 31; ++i) standard_units.push_back(8 * i), standard_ms.push_back(5000);
    const auto first = [&](unsigned n) {
        return std::make_pair(std::vector<unsigned>(standard_units.begin(), standard_units.begin() + n),
                              std::vector<unsigned>(standard_ms.begin(), standard_ms.begin() + n));
    };
    const std::vector<CASE> cases = {
        {"LCV4", true, {0, 2, 3, 4, 16, 32, 48}, {5000, 2500, 2500, 9000, 12000, 12000, 12000}},
        {"LCV4", false, first(15).first, first(15).second},
        {"LCV8", false, first(23).first, first(23).second},
        {"LCV16", false, first(39).first, first(39).second},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device + (c.mdbei ? " mdbei" : ""));
        m_chain.clear();
        m_elements.clear();
        cfg_test_clear();
        if (c.mdbei) cfg_test_set_value("SVF_LCG_USE_MDBEI", "1");
        PGMIO_SVF& w = galloch({{c.device, false}}, {{10}});
        w.galloch_bulk_erase(1);
        const std::string out = text();
        const auto addresses = lines_with(out, "SDR 23 ");
        ASSERT_EQ(addresses.size(), c.units.size());
        std::string runtests;
        for (size_t i = 0; i < c.units.size(); ++i) {
            char expected[40];
            std::snprintf(expected, sizeof expected, "SDR 23 TDI (%06X)", c.units[i] * 4096u);
            EXPECT_EQ(addresses[i], expected) << i;
            // 10 MHz: 10000 TCK per millisecond.
            const size_t at = out.find(addresses[i]);
            const size_t wait = out.find(" TCK", at);
            const size_t start = out.rfind(' ', wait - 1) + 1;
            EXPECT_EQ(out.substr(start, wait - start), std::to_string(uint64_t{c.ms[i]} * 10000u)) << i;
        }
        EXPECT_EQ(w.column_address, 0xFFFFFFFFu);
    }
}

// A 1111 and a 1113 on die 0: from sector 15 only the 1113 is addressed;
// each sector waits for the slower device; the status after the sectors in
// the first 8192 words is not compared.
TEST_F(SvfGallochRoutines, EraseSharesSectorsAndSkipsEarlyStatus) {
    cfg_test_set_value("SVF_LCG_USE_MDBEI", "1");
    PGMIO_SVF& w = galloch({{"LCV4", false}, {"LCV16", false}}, {{10}, {10}});
    w.galloch_bulk_erase(1);
    const std::string out = text();
    // Position 0 is the LCV16; position 1 the LCV4.
    const auto both = lines_with(out, "SDR 46 ");
    const auto alone = lines_with(out, "SDR 24 ");
    EXPECT_EQ(both.size(), 7u);
    EXPECT_EQ(alone.size(), 39u - 7u);
    // Sector 1: LCV16 at 0x1000, LCV4 (MDBEI) at 0x2000; waits 4000 and 2500.
    EXPECT_EQ(both[1], "SDR 46 TDI (001000001000)");
    // The wait after a sector's addresses, in TCK.
    const auto wait_after = [&](const std::string& scan) {
        const size_t wait = out.find(" TCK", out.find(scan));
        const size_t start = out.rfind(' ', wait - 1) + 1;
        return out.substr(start, wait - start);
    };
    // Sector 0: the LCV4's 5000 ms (MDBEI) beat the LCV16's 4000 ms; sector
    // 1: the LCV16's 4000 ms beat the LCV4's 2500 ms.
    EXPECT_EQ(wait_after(both[0]), "50000000");
    EXPECT_EQ(wait_after(both[1]), "40000000");
    // Every device taking part reads its status after every sector.
    const auto status = lines_with(out, "SDR 4 TDI (5) TDO (A)");
    ASSERT_EQ(status.size(), 39u);
    // Sector 0 (both below unit 2), sector 1 (LCV16 at unit 1, LCV4 at unit
    // 2), then both compared.
    EXPECT_EQ(status[0], "SDR 4 TDI (5) TDO (A) MASK (0)");
    EXPECT_EQ(status[1], "SDR 4 TDI (5) TDO (A) MASK (C)");
    EXPECT_EQ(status[2], "SDR 4 TDI (5) TDO (A) MASK (F)");
    EXPECT_EQ(status[38], "SDR 4 TDI (5) TDO (A) MASK (F)");
    EXPECT_TRUE(std::all_of(w.m_galloch_status_unchecked.begin(), w.m_galloch_status_unchecked.end(),
                            [](unsigned char m) { return m == 0; }));
}

// Die 1 reads no status between sectors, only the check at the end; die 0
// with the full-chip setting off is one instruction with the whole wait.
TEST_F(SvfGallochRoutines, EraseStatusByDieAndFullChipSetting) {
    PGMIO_SVF& w = galloch({{"LCV4", false}, {"LCVE16", true}}, {{10}, {10}});
    w.current_galloch = 1;
    w.galloch_bulk_erase(1);
    std::string out = text();
    // Addresses after the unlock and again after the erase setup.
    EXPECT_EQ(lines_with(out, "SDR 24 ").size(), 2u * 39u);
    size_t reads = 0;
    for (const auto& s : lines_with(out, "SDR ")) reads += s.find("TDO") != std::string::npos;
    EXPECT_EQ(reads, 1u);

    cfg_test_set_value("SVF_LCG_FULL_CHIP_ERASE", "0");
    w.current_galloch = 0;
    w.galloch_bulk_erase(300);
    out = text();
    EXPECT_EQ(lines_with(out, "SDR 24 ").size(), 0u);
    EXPECT_NE(out.find(" 3000000 TCK"), std::string::npos);
    // Die 1 is erased sector by sector whatever the setting.
    w.current_galloch = 1;
    w.galloch_bulk_erase(1);
    EXPECT_EQ(lines_with(text(), "SDR 24 ").size(), 2u * 39u);
}

TEST_F(SvfGallochRoutines, EraseStopsOnAnUnknownDie) {
    PGMIO_SVF& w = galloch({{"SYNGAL", false}}, {{10}});
    EXPECT_EQ(test_support::internal_error([&] { w.galloch_bulk_erase(1); }), "Unknown configuration device");
}

TEST_F(SvfGallochRoutines, StatusCheckComparesTwoBitsAndKeepsTheColumn) {
    PGMIO_SVF& w = galloch({{"LCV4", false}, {"LCVE16", true}}, {{10, 16, 6}, {10, 16, 4}});
    w.current_galloch = 1;
    w.column_address = 9;
    w.galloch_check_status();
    const auto reads = lines_with(text(), "SDR 5 ");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], "SDR 5 TDI (1F) TDO (02) MASK (03)");
    EXPECT_EQ(w.column_address, 9u);
}

// Die 1 expects 0x082 and 0x2EE under 0x3FF for word lines 0 and 1.
TEST_F(SvfGallochRoutines, FlashIdOfDie1) {
    PGMIO_SVF& w = galloch({{"LCV4", false}, {"LCVE16", true}}, {{10}, {10, 16}});
    w.current_galloch = 1;
    w.m_phase_silicon_id = true;
    EXPECT_TRUE(w.galloch_create_silicon_id_vectors(nullptr, nullptr));
    const std::string out = text();
    const auto reads = lines_with(out, "SDR 19 ");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], "SDR 19 TDI (7FFFF) TDO (00082) MASK (003FF)");
    EXPECT_EQ(reads[1], "SDR 19 TDI (7FFFF) TDO (002EE) MASK (003FF)");
    // Word lines 0 and 1 each selected (the previous column cleared), the
    // id read under 0x03B, then the end step.
    EXPECT_EQ(lines_with(out, "SDR 11 "), (std::vector<std::string>{"SDR 11 TDI (000)", "SDR 11 TDI (001)"}));
    EXPECT_EQ(count_of(out, "SDR 12 TDI (43B)"), 2u);
    EXPECT_EQ(lines_with(out, "SDR 12 ").back(), "SDR 12 TDI (44A)");
}

TEST_F(SvfGallochRoutines, FlashIdMaskByPartType) {
    const unsigned rows[][3] = {{1111, 0xFF, 0x1F}, {1112, 0xC6, 0x83}, {1113, 0xC6, 0x87}, {0, 0xFF, 0x1F}};
    for (const auto& r : rows) {
        EXPECT_EQ(PGMIO_SVF::galloch_id_mask(r[0], 0), r[1]) << r[0];
        EXPECT_EQ(PGMIO_SVF::galloch_id_mask(r[0], 1), r[2]) << r[0];
    }
}

// Unlock for programming: the unlock, then 39 sector addresses to the die-1
// devices (one with one_sector: 0x8000).
TEST_F(SvfGallochRoutines, UnlockForProgramAddressesEverySector) {
    PGMIO_SVF& w = galloch({{"LCV4", false}, {"LCVE16", true}}, {{10}, {10}});
    w.current_galloch = 1;
    w.unlock_galloch_for_program(false, nullptr);
    std::string out = text();
    EXPECT_EQ(out.rfind("!Unlock Galloch for programming\n", 0), 0u);
    EXPECT_EQ(count_of(out, "SDR 3 TDI (2)"), 1u);  // unlock bits 10 at position 0
    const auto addresses = lines_with(out, "SDR 24 ");
    ASSERT_EQ(addresses.size(), 39u);
    EXPECT_EQ(addresses[7], "SDR 24 TDI (007000)");
    EXPECT_EQ(addresses[8], "SDR 24 TDI (008000)");
    EXPECT_EQ(addresses[38], "SDR 24 TDI (0F8000)");
    w.skip_settle = true;
    w.unlock_galloch_for_program(true, nullptr);
    out = text();
    EXPECT_EQ(lines_with(out, "SDR 24 "), std::vector<std::string>{"SDR 24 TDI (008000)"});
    EXPECT_EQ(count_of(out, "SDR 12 TDI (592)"), 1u);
    EXPECT_EQ(count_of(out, "SDR 12 TDI (444)"), 1u);
}

}  // namespace svf_test

namespace svf_test {

// A column run reads 1024 words of every column holding data; a record with
// a shorter column is refused by the device scan.
TEST(SvfGallochColumns, RecordsWithAShortColumnAreRefused) {
    struct CASE {
        std::vector<uint32_t> cells;  // per column, 0: no data
        bool whole;
    };
    const std::vector<CASE> cases = {
        {{1024, 1024, 0, 1024}, true},
        {{}, true},
        {{1024, 1023}, false},
        {{0, 1}, false},
        {{2048}, true},
    };
    for (const CASE& c : cases) {
        PGMIO_PCF_MAPPED_DATA record(nullptr);
        for (uint32_t n : c.cells) {
            record.m_columns.emplace_back();
            if (n != 0) record.m_columns.back().allocate(n, 0xFFFFFFFFu);
        }
        EXPECT_EQ(PGMIO_SVF::galloch_columns_whole(record), c.whole) << c.cells.size();
    }
}

}  // namespace svf_test

namespace svf_test {

// The device scan's check over a SYNGAL element with two records: the column
// runs read the record the silicon-id step selects (that of the first usable
// parameter set), which need not be the one selected at scan time; both
// must be whole, and a device whose records have no usable set is refused.
using SvfGallochRecords = SvfCpldFixture;

TEST_F(SvfGallochRecords, ScanChecksTheRecordTheSiliconIdStepSelects) {
    struct CASE {
        const char* name;
        unsigned words[2];     // column 0's words in records 0 and 1
        int usable_record;     // -1: no usable parameter set
        bool whole;
    };
    const CASE cases[] = {
        {"both records whole, usable set in record 1", {1024, 1024}, 1, true},
        {"usable record short", {1024, 512}, 1, false},
        {"record selected at scan time short", {512, 1024}, 1, false},
        {"usable set in the whole selected record", {1024, 512}, 0, true},
        {"no usable parameter set", {1024, 1024}, -1, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        chain({"SYNGAL"});
        geometry(0, CPLD_GEOMETRY{});
        second_record(0);
        for (unsigned r = 0; r < 2; ++r) {
            parameter_sets(0, r, 1, c.usable_record == static_cast<int>(r) ? std::vector<unsigned>{0} : std::vector<unsigned>{}, 4);
            info(0)->set_device_tree(r);
            column(0, 0, c.words[r]);
        }
        info(0)->set_device_tree(0);
        EXPECT_EQ(PGMIO_SVF::galloch_columns_whole(info(0)), c.whole);
        TearDown();
        SvfWriterFixture::SetUp();
    }
}

}  // namespace svf_galloch_routines_test
}  // namespace svf_test
