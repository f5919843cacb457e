// The operation dispatch: which sections a programming run writes and in
// which order, the column walk (a column nobody takes part in writes
// nothing), the per-element record selection of the silicon-id step, the
// verify and blank-check mask adjustments by part type, the security bit of
// several elements, and the part-type question of the device scan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "support/message_ids.h"
#include "support/openocd_svf.h"
#include "svf_eeprom_fixture.h"

namespace svf_dispatch_test {

namespace {

using svf_test::CPLD_GEOMETRY;
using svf_test::SvfCpldFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

CPLD_GEOMETRY geometry_7k(uint32_t labs, int32_t wlsr) {
    CPLD_GEOMETRY g;
    g.mode = 1;
    g.labs = labs;
    g.wlsr = wlsr;
    g.adsr = 80 * static_cast<int32_t>(labs / 2);
    g.mcsc = 16 * static_cast<int32_t>(labs / 2);
    return g;
}

CPLD_GEOMETRY geometry_7kae() {
    CPLD_GEOMETRY g;
    g.mode = 8;
    g.labs = 2;
    g.gia = 4;
    g.mcsc = 164;
    g.adsr = 164;
    g.wlsr = 40;
    g.gia_masks = {{8, 1}};
    return g;
}

class SvfDispatch : public SvfCpldFixture {
protected:
    // Section titles in the order written.
    static std::vector<std::string> banners(const std::vector<std::string>& all) {
        std::vector<std::string> out;
        for (const std::string& s : all)
            if (s.size() > 1 && s[0] == '!') out.push_back(s.substr(1));
        return out;
    }
    // A 7k device of part type 696 at position p: two LABs, columns 0 and 1
    // of 80 words and macrocell column 146 of 16 (the others without data), two silicon-id entries in
    // column 0 and a usable parameter set of four values.
    void seven_k(unsigned p) {
        geometry(p, geometry_7k(2, 130), 696);
        for (unsigned c : {0u, 1u, 146u}) column(p, c, c >= 89 ? 16 : 80);
        entry(p, 1, 0, 0, 2);
        entry(p, 1, 0, 8, 2);
        parameter_sets(p, 0, 1, {0}, 4);
    }
    // A 7kae device at position p: columns 1 to 3 of 84 words, two
    // silicon-id entries in column 1 and a usable parameter set.
    void seven_kae(unsigned p, bool done = false) {
        geometry(p, geometry_7kae());
        for (unsigned c = 1; c <= 3; ++c) column(p, c, 84);
        entry(p, 1, 1, 0, 2);
        entry(p, 1, 1, 8, 2);
        parameter_sets(p, 0, 1, {0}, 4, done);
    }
};

TEST_F(SvfDispatch, ProgrammingRunSectionsInOrder) {
    struct CASE {
        bool seven_kae, blank_check, security, done;
        std::vector<std::string> titles;
    };
    const CASE cases[] = {
        {false, false, false, false, {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY"}},
        {false, true, true, false,
         {"CHECKING SILICON ID", "BULK ERASE", "BLANK CHECK", "PROGRAM", "VERIFY", "PROGRAMMING SECURITY BIT"}},
        {true, false, false, false, {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY LOW", "VERIFY HIGH"}},
        {true, false, true, true,
         {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY LOW", "VERIFY HIGH", "PROGRAMMING SECURITY BIT",
          "PROGRAMMING DONE BIT"}},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        chain({k.seven_kae ? "OLVAN7000AED3" : "LXR5316VT62"});
        if (k.seven_kae) {
            seven_kae(0, k.done);
            if (k.done) entry(0, 3, 0, 0, 1).a()[0] = 0x5;
            if (k.security) entry(0, 2, 1, 80, 4);
        } else {
            seven_k(0);
            if (k.security) entry(0, 2, 1, 0, 80);
        }
        info(0)->set_obj_security(k.security ? 1 : 0);
        PGMIO_SVF& w = writer(k.seven_kae ? PGMIO_SVF::SVF_OLVAN7000AE_MODE : PGMIO_SVF::SVF_OLVAN7000_MODE,
                              k.seven_kae ? 4 : 147);
        w.blank_check_first = k.blank_check;
        EXPECT_TRUE(w.create_silicon_id_vectors());
        EXPECT_TRUE(w.create_program_vectors());
        const auto all = statements();
        EXPECT_EQ(banners(all), k.titles) << k.seven_kae << k.blank_check << k.security;
        // Every banner is three "!" lines, the title, three "!" lines.
        const auto title = std::find(all.begin(), all.end(), "!PROGRAM");
        ASSERT_NE(title, all.end());
        ASSERT_GE(title - all.begin(), 3);
        EXPECT_THAT(std::vector<std::string>(title - 3, title + 4),
                    ElementsAre("!", "!", "!", "!PROGRAM", "!", "!", "!"));
        EXPECT_FALSE(w.in_program || w.in_blank_check || w.m_phase_silicon_id || w.m_phase_security ||
                     w.m_phase_bulk_erase || w.m_phase_program_done || w.in_isp_transition());
    }
}

// Columns 2 to 145 have no data: the program and verify walks select only
// columns 0, 1 and 146. With the erase's two fills and the silicon-id
// step's selection that makes nine 130-bit scans.
TEST_F(SvfDispatch, ColumnWithoutParticipantWritesNothing) {
    chain({"LXR5316VT62"});
    seven_k(0);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000_MODE, 147);
    w.create_silicon_id_vectors();
    w.create_program_vectors();
    const auto all = statements();
    EXPECT_EQ(starting(all, "SDR 130 ").size(), 9u);
    EXPECT_EQ(w.column_address, 0xFFFFFFFFu);
}

// In the OLVAN9000 class every operation writes only its banners.
TEST_F(SvfDispatch, Olvan9000ClassWritesOnlyBanners) {
    chain({"OLVAN9000D1"});
    CPLD_GEOMETRY g;
    g.mode = 2;
    g.labs = 2;
    g.wlsr = 768;
    geometry(0, g);
    column(0, 0, 80);
    entry(0, 1, 0, 0, 2);
    entry(0, 1, 0, 8, 2);
    entry(0, 2, 0, 0, 2);
    parameter_sets(0, 0, 1, {0}, 4);
    info(0)->set_obj_security(1);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN9000_MODE, 1);
    w.blank_check_first = true;
    EXPECT_TRUE(w.create_silicon_id_vectors());
    EXPECT_TRUE(w.create_program_vectors());
    EXPECT_TRUE(w.create_verify_vectors());
    EXPECT_TRUE(w.bulk_erase(100));
    const auto all = statements();
    for (const std::string& s : all) EXPECT_EQ(s[0], '!') << s;
    EXPECT_EQ(banners(all), (std::vector<std::string>{"CHECKING SILICON ID", "BULK ERASE", "BLANK CHECK", "PROGRAM",
                                                      "VERIFY", "PROGRAMMING SECURITY BIT"}));
}

// Position 0 (LXR5316VWB300) has its usable set only in its second record,
// position 1 (OLVAN7000AED3) in its first: the search starts again at the
// first record for every element.
TEST_F(SvfDispatch, RecordSelectionRestartsForEveryElement) {
    chain({"OLVAN7000AED3", "LXR5316VWB300"});
    geometry(0, geometry_7kae());
    second_record(0);
    parameter_sets(0, 0, 1, {}, 4);
    parameter_sets(0, 1, 3, {1, 2}, 4);
    info(0)->set_device_tree(1);
    column(0, 1, 84);
    entry(0, 1, 1, 0, 2);
    entry(0, 1, 1, 8, 2);
    info(0)->set_device_tree(0);
    seven_kae(1);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 4);
    EXPECT_TRUE(w.create_silicon_id_vectors());
    EXPECT_EQ(info(0)->get_device_tree(), 1u);
    EXPECT_EQ(info(1)->get_device_tree(), 0u);
}

TEST_F(SvfDispatch, NoUsableParameterSetIsAnInternalError) {
    chain({"OLVAN7000AED3"});
    seven_kae(0);
    parameter_sets(0, 0, 2, {}, 4);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000AE_MODE, 4);
    EXPECT_EQ(test_support::internal_error([&] { w.create_silicon_id_vectors(); }), "no usable device found");
}

// The verify masks (and for class 1 the blank-check valid bits) of one bit
// of one column leave the compare, by part type.
TEST_F(SvfDispatch, MaskAdjustmentsByPartType) {
    struct CASE {
        unsigned part;
        uint32_t labs;
        unsigned column, word;
        uint32_t bit;
    };
    const CASE cases[] = {
        {685, 16, 151, 3, 0x200}, {701, 16, 151, 3, 0x200}, {696, 2, 146, 3, 0x2}, {697, 2, 138, 1, 0x8},
        {698, 16, 151, 3, 0x40},  {699, 16, 151, 3, 0x100}, {700, 16, 151, 3, 0x100},
    };
    for (const CASE& k : cases) {
        for (bool blank : {false, true}) {
            TearDown();
            SetUp();
            chain({"LXR5316VT62"});
            geometry(0, geometry_7k(k.labs, 640), k.part);
            PGMIO_PCF_NODE& node = column(0, k.column, 16);
            std::fill(node.c(), node.c() + 16, 0xFFFFFFFFu);
            std::fill(node.d(), node.d() + 16, 0xFFFFFFFFu);
            PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000_MODE, k.column + 1);
            EXPECT_TRUE(blank ? w.create_blank_check_vectors() : w.create_verify_vectors());
            const uint32_t* words = blank ? node.d() : node.c();
            for (unsigned x = 0; x < 16; ++x)
                EXPECT_EQ(words[x], x == k.word ? ~k.bit : 0xFFFFFFFFu) << k.part << " word " << x << " " << blank;
            // The other kind of words stays.
            EXPECT_EQ((blank ? node.c() : node.d())[k.word], 0xFFFFFFFFu) << k.part;
            EXPECT_EQ(w.column_address, 0xFFFFFFFFu);
        }
    }
}

TEST_F(SvfDispatch, PartTypeWithoutAdjustmentsIsAnInternalError) {
    chain({"LXR5316VT62"});
    geometry(0, geometry_7k(2, 130), 2046);
    column(0, 0, 80);
    PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000_MODE, 1);
    EXPECT_EQ(test_support::internal_error([&] { w.create_verify_vectors(); }), "create_verify_vectors");
    EXPECT_EQ(test_support::internal_error([&] { w.create_blank_check_vectors(); }), "Invalid device");
}

// Part types 685 and 701: in a verify-only run the done-bit entry's first
// data word also leaves word 1 of column 0.
TEST_F(SvfDispatch, DoneBitLeavesTheCompareOfAVerifyOnlyRun) {
    for (SVFE_OPERATION operation : {SVFE_OP_PROGRAM, SVFE_OP_VERIFY, SVFE_OP_THIRD}) {
        TearDown();
        SetUp();
        chain({"LXR5316VT62"});
        geometry(0, geometry_7k(16, 640), 685);
        column(0, 151, 16);
        PGMIO_PCF_NODE& first = column(0, 0, 80);  // after the list's last growth
        std::fill(first.c(), first.c() + 80, 0xFFFFFFFFu);
        entry(0, 3, 0, 0, 1).a()[0] = 0x4;
        PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000_MODE, 152);
        w.svf_operation = operation;
        w.create_verify_vectors();
        EXPECT_EQ(first.c()[1], operation == SVFE_OP_VERIFY ? ~0x4u : 0xFFFFFFFFu) << operation;
        EXPECT_EQ(first.c()[0], 0xFFFFFFFFu);
    }
}

// Part type 324 (the shipped LCV2, done-bit entry in column 0): in a
// verify-only run the entry's first data word leaves word 1 of column 0.
TEST_F(SvfDispatch, DoneBitOfTheConfigurationDeviceLeavesAVerifyOnlyCompare) {
    for (SVFE_OPERATION operation : {SVFE_OP_PROGRAM, SVFE_OP_VERIFY}) {
        TearDown();
        SetUp();
        chain({"LCV2"});
        info(0)->set_part_type(static_cast<DEV_DEVICE_ENUM>(324));
        info(0)->set_obj_loaded(true);
        PGMIO_PCF_MAPPED_DATA& m = map(0);
        ASSERT_EQ(m.m_list3.size(), 1u);
        const uint32_t done = m.m_list3[0].a()[0];
        ASSERT_NE(done, 0u);
        const uint32_t before = m.m_columns[0].c()[1];
        ASSERT_EQ(before & done, done);
        PGMIO_SVF& w = writer(PGMIO_SVF::SVF_LCV_MODE, m.m_n_columns);
        w.svf_operation = operation;
        EXPECT_TRUE(w.create_verify_vectors());
        EXPECT_EQ(m.m_columns[0].c()[1], operation == SVFE_OP_VERIFY ? before & ~done : before) << operation;
    }
}

TEST_F(SvfDispatch, DeviceScanQuestionFollowsTheTables) {
    struct CASE {
        unsigned part;
        uint32_t mode;
        bool known;
    };
    const CASE cases[] = {
        {685, 1, true},   {696, 1, true},   {700, 1, true},   {701, 1, true},   {324, 1, false},
        {2046, 1, false}, {324, 16, true},  {323, 16, false}, {1111, 16, true}, {1113, 16, true},
        {1114, 16, false}, {696, 16, true}, {682, 8, true},   {4000, 4, true},
    };
    for (const CASE& k : cases)
        EXPECT_EQ(PGMIO_SVF::has_mask_adjustments(k.part, k.mode), k.known) << k.part << " in " << k.mode;
}

// Two 7k elements that request security: their security words in one
// column are programmed by one selection; in two columns the chain cannot
// be written, and the second element is named.
TEST_F(SvfDispatch, SecurityWordsInDifferentColumnsFailTheFile) {
    for (bool same : {true, false}) {
        TearDown();
        SetUp();
        chain({"OLVAN7000AD1", "LXR5316VT62"});
        seven_k(0);
        seven_k(1);
        entry(0, 2, 1, 0, 80);
        entry(1, 2, same ? 1 : 0, 0, 80);
        info(0)->set_obj_security(1);
        info(1)->set_obj_security(1);
        PGMIO_SVF& w = writer(PGMIO_SVF::SVF_OLVAN7000_MODE, 147);
        MSG_RECORDER recorder;
        EXPECT_EQ(w.security_eeprom(), same);
        EXPECT_FALSE(w.m_phase_security);
        const auto all = statements();
        if (same) {
            EXPECT_TRUE(test_support::message_lines(recorder).empty());
            EXPECT_EQ(starting(all, "SDR 260 ").size(), 1u);  // the selection
            EXPECT_EQ(starting(all, "SDR 160 ").size(), 2u);  // two address halves
        } else {
            EXPECT_THAT(test_support::message_lines(recorder),
                        ElementsAre("E 210015 Can't create Serial Vector Format File for device OLVAN7000AD1"));
            EXPECT_TRUE(all.empty());
        }
    }
}

}  // namespace

namespace {

// Whole programming runs over the shipped EEPROM CPLD records as the
// database builds them (their columns, entries and parameter sets): no
// internal error, the sections in order, and OpenOCD reads the statements.
class SvfShippedCpld : public SvfCpldFixture {};

TEST_F(SvfShippedCpld, ProgrammingRunOfEveryShippedDeviceIsReadable) {
    struct CASE {
        const char* device;
        uint32_t mode;
        bool security;
        std::vector<std::string> last_titles;
    };
    const CASE cases[] = {
        {"OLVAN7128AD1", 1, true, {"VERIFY", "PROGRAMMING SECURITY BIT"}},
        {"OLVAN7032AD1", 1, false, {"PROGRAM", "VERIFY"}},
        {"OLVAN7000AED1", 8, true, {"VERIFY HIGH", "PROGRAMMING SECURITY BIT", "PROGRAMMING DONE BIT"}},
        {"OLVAN7000AED2", 8, false, {"VERIFY LOW", "VERIFY HIGH", "PROGRAMMING DONE BIT"}},
        {"OLVAN7000AED3", 8, true, {"VERIFY HIGH", "PROGRAMMING SECURITY BIT", "PROGRAMMING DONE BIT"}},
    };
    for (const CASE& k : cases) {
        TearDown();
        SetUp();
        chain({"GORRAN1KD1", k.device});
        info(0)->set_part_type(at(0)->get_device()->get_die_type());
        info(0)->set_obj_loaded(true);
        info(0)->set_obj_security(k.security ? 1 : 0);
        ASSERT_NE(info(0)->get_mapped_tree(), nullptr) << k.device;
        PGMIO_SVF& w = writer(k.mode, map(0).m_n_columns);
        w.blank_check_first = true;
        ASSERT_EQ(test_support::internal_error([&] {
                      EXPECT_TRUE(w.create_silicon_id_vectors());
                      EXPECT_TRUE(w.create_program_vectors());
                  }),
                  "<none>")
            << k.device;
        const std::string written = text() + "STATE IDLE;\n";
        std::vector<std::string> titles;
        for (size_t at = written.find("\n!"); at != std::string::npos; at = written.find("\n!", at + 1)) {
            const size_t end = written.find('\n', at + 1);
            if (end > at + 2) titles.push_back(written.substr(at + 2, end - at - 2));
        }
        ASSERT_GE(titles.size(), k.last_titles.size());
        EXPECT_EQ(std::vector<std::string>(titles.end() - static_cast<long>(k.last_titles.size()), titles.end()),
                  k.last_titles)
            << k.device;
        test_support::TempDir dir;
        const std::string path = (dir / "run.svf").string();
        test_support::write_text(path, written);
        const test_support::OpenocdResult result = test_support::openocd_check_svf(path);
        EXPECT_EQ(result.exit_code, 0) << k.device << "\n" << result.output;
    }
}

}  // namespace

}  // namespace svf_dispatch_test
