// Tests of the programming-control tree of PGMIO_PCF_INFO: record lookup,
// the array map (columns, masks, field lists, polarity), the JEDEC buffer
// and its mapping in both directions, the part-specific map, the bounds on
// control data, the header reader and the print lines.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "chain/chain_element_fixture.h"
#include "chain/pcf_tree_fixture.h"
#include "pathkit/fio_bin_file.h"
#include "pgmio_element_pcf_info_export.h"

namespace pcf_info_tree_test {

using namespace pcf_tree_fixture;
using chain_element_fixture::make_image;

namespace {

using F = PGMIO_PCF_FIELD;
using J = PGMIO_PCF_JEDEC;
using X = PGMIO_PCF_EXCEP;

// The main map: fields of kinds 0, 8, 1024 and 512, list fields of kinds 16,
// 32 and 2048, two exception cells, JEDEC entries of kinds 0, 2 and 512; a
// second record with one kind-0 entry.
RECORD map_first() {
    RECORD r;
    r.fields = {F(0, 0, 3, 8, 0x1001, 0, 0), F(0, 8, 1, 2, 0x2, 8, 0), F(1, 3, 1, 1, 0x4, 1024, 0),
                F(3, 0, 1, 4, 0x8, 512, 0),  F(5, 1, 2, 3, 0x10, 16, 0), F(6, 2, 1, 2, 0x20, 32, 0),
                F(7, 0, 1, 1, 0x40, 2048, 0)};
    r.exceptions = {X(0, 6, 0x100, 0), X(3, 1, 0x200, 0)};
    r.jedec = {J(0, 0, 1, 8, 0x1, 0), J(0, 5, 3, 3, 0x1000, 2), J(3, 0, 1, 0x0402, 0x8, 512)};
    return r;
}
RECORD map_second() {
    RECORD r;
    r.fields = {F(0, 0, 3, 8, 0x1001, 0, 0)};
    r.jedec = {J(0, 0, 1, 8, 0x1, 0)};
    return r;
}

RECORD simple(std::vector<F> fields, std::vector<J> jedec, std::vector<X> exceptions = {}) {
    RECORD r;
    r.fields = std::move(fields);
    r.jedec = std::move(jedec);
    r.exceptions = std::move(exceptions);
    return r;
}

RECORD polarity_record(uint32_t flags, uint16_t technology) {
    RECORD r = simple({F(0, 0, 1, 2, 0x3, 0, 0), F(0, 1, 1, 1, 0x4, 1024, 0)}, {J(0, 0, 1, 2, 0x1, 0)});
    r.with_parameters = true;
    r.parameter_flags = flags;
    r.technology = technology;
    return r;
}

const DEVICE_LIST& devices() {
    static const DEVICE_LIST list = [] {
        DEVICE_LIST d;
        int32_t die = 9800;
        auto add = [&](const std::string& name, int32_t family, std::vector<RECORD> records) {
            std::string pcf = name;
            for (char& c : pcf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            d.push_back(DEVICE{name, die++, family, pcf, std::move(records)});
        };
        add("TMAP", 8, {map_first(), map_second()});
        add("TPOL", 8, {polarity_record(0x80, 0)});
        add("TTECH", 8, {polarity_record(0, 1)});
        add("TNOPOL", 8, {polarity_record(0x40, 2)});
        add("TASC", 10, {map_first()});
        add("TKCFI", 40, {map_first()});
        RECORD plain = map_first();
        plain.programmable = false;
        add("TPLAIN", 8, {plain});
        add("TSMALL", 8, {simple({F(0, 0, 1, 8, 0x1, 0, 0)}, {J(0, 0, 1, 8, 0x1, 0)})});
        add("TNOJED", 8, {simple({F(0, 0, 1, 8, 0x1, 0, 0)}, {})});
        d.push_back(DEVICE{"TNOREC", die++, 8, "tnorec", {}});
        // Layout cases.
        add("TL_HIGHFIRST", 8, {simple({F(5, 0, 2, 0, 1, 0, 0), F(0, 0, 2, 4, 1, 0, 0)}, {})});
        add("TL_ROWS", 8, {simple({F(0, 4, 1, 4, 1, 0, 0), F(0, 10, 1, 2, 1, 0, 0)}, {})});
        add("TL_EXC", 8, {simple({F(0, 0, 1, 1, 1, 0, 0), F(2, 0, 1, 1, 1, 0, 0)}, {}, {X(1, 0, 1, 0)})});
        add("TL_1024", 8, {simple({F(0, 0, 1, 1, 1, 0, 0), F(2, 0, 1, 1, 1, 0, 0), F(1, 0, 1, 1, 4, 1024, 0)}, {})});
        add("TL_EXC_ROW", 8, {simple({F(0, 0, 1, 2, 1, 0, 0)}, {}, {X(0, 7, 1, 0)})});
        add("TL_KIND5", 8, {simple({F(0, 0, 1, 8, 1, 0, 0)}, {J(0, 0, 1, 1, 1, 5)})});
        add("TL_PAST", 8, {simple({F(0, 0, 20, 1, 1, 0, 0)}, {J(0, 0, 20, 1, 1, 2)})});
        add("TL_K1", 8, {simple({F(0, 0, 1, 8, 1, 0, 0)}, {J(0, 7, 1, 8, 1, 1)})});
        add("TL_K3", 8, {simple({F(0, 0, 4, 1, 1, 0, 0)}, {J(3, 0, 4, 4, 1, 3)})});
        add("TL_K513", 8, {simple({F(0, 0, 1, 4, 2, 0, 0)}, {J(0, 3, 1, 0x0402, 2, 513)})});
        add("TL_K514", 8, {simple({F(0, 0, 4, 1, 2, 0, 0)}, {J(0, 0, 0x0402, 1, 2, 514)})});
        add("TL_K515", 8, {simple({F(0, 0, 4, 1, 2, 0, 0)}, {J(3, 0, 0x0402, 1, 2, 515)})});
        add("TL_K89", 8, {simple({F(89, 0, 13, 4, 1, 0, 0)}, {J(89, 2, 13, 13, 1, 4)})});
        add("TL_K512W", 8, {simple({F(3, 0, 1, 32, 0xFFFF, 0, 0)}, {J(3, 0, 1, 512, 0, 4)})});
        add("TL_MAP7000", 8, {simple({F(0, 0, 1, 1, 1, 0, 0)}, {J(200, 0, 3, 3, 1, 4)})});
        add("TL_NONJTAG", 8, {simple({F(0, 0, 1, 1, 1, 0, 0)}, {J(5, 0, 100, 100, 1, 4)})});
        add("TL_GROUP_DOWN", 8, {simple({F(129, 0, 8, 1, 1, 0, 0)}, {J(129, 0, 8, 8, 1, 4)})});
        add("TL_GROUP_UP", 8, {simple({F(147, 0, 8, 1, 1, 0, 0)}, {J(147, 0, 8, 8, 1, 4)})});
        add("TL_K64M0", 8, {simple({F(0, 0, 1, 4, 1, 0, 0)}, {J(0, 0, 1, 4, 0, 64)})});
        add("TL_K576", 8, {simple({F(0, 0, 1, 4, 2, 0, 0)}, {J(0, 0, 1, 0x0402, 2, 576)})});
        add("TL_K4096", 8, {simple({F(3, 0, 1, 512, 0xFF, 0, 0)}, {J(3, 0, 4096, 4096, 0, 4)})});
        add("TL_K32768", 8, {simple({F(0, 0, 1, 1024, 0xFFFFFFFFu, 0, 0)}, {J(0, 0, 1, 32768, 0, 4)})});
        RECORD word_source = simple({F(0, 0, 1, 32, 1, 0, 0)}, {J(0, 0, 1, 32, 1, 0)});
        add("TL_SLOTS", 8, {word_source, simple({F(0, 0, 1, 4, 0xFFFF, 0, 0)}, {J(0, 0, 32, 32, 0, 4)})});
        add("TL_SLOTS_R65", 8, {word_source, simple({F(5, 0, 1, 4, 0xFFFF, 0, 0)}, {J(5, 65, 4, 4, 0, 4)})});
        return d;
    }();
    return list;
}

class PcfTreeTest : public TEST_BASE {
protected:
    static void SetUpTestSuite() { ROOT::ensure(devices()); }

    static PGMIO_PCF_MAPPED_DATA& mapped(PGMIO_PCF_INFO& info, size_t i) { return *info.get_mapped_tree()->at(i); }
    static const PGMIO_PCF_NODE& col(PGMIO_PCF_INFO& info, uint32_t c, size_t record = 0) {
        return mapped(info, record).m_columns.at(c);
    }
};

// ---------------------------------------------------------------- the map

TEST_F(PcfTreeTest, MapColumnsMasksListsAndCounts) {
    PGMIO_PCF_INFO info;
    ASSERT_TRUE(info.generate_tree(device("TMAP")));
    EXPECT_EQ(info.get_control_filename().filename(), "tmap");
    ASSERT_NE(info.get_tree(), nullptr);
    ASSERT_EQ(info.get_mapped_tree()->size(), 2u);
    EXPECT_EQ(info.get_n_trees(), 2u);
    PGMIO_PCF_MAPPED_DATA& m = mapped(info, 0);
    EXPECT_TRUE(m.m_built);
    EXPECT_EQ(m.m_n_columns, 4u);  // the last array field: column 3 + 1
    EXPECT_EQ(m.m_n_data_cells, 24u + 2u + 4u);

    const PGMIO_PCF_NODE& c0 = col(info, 0);
    EXPECT_EQ(c0.start, 0u);
    EXPECT_EQ(c0.count, 10u);
    EXPECT_EQ(c0.third, 10u);
    EXPECT_EQ(c0.c()[0], 0x1001u);
    EXPECT_EQ(c0.d()[0], 0x1001u);
    EXPECT_EQ(c0.c()[6], 0x1101u);  // exception: used, no data
    EXPECT_EQ(c0.d()[6], 0x1001u);
    EXPECT_EQ(c0.c()[8], 0x2u);  // kind 8: used, no data
    EXPECT_EQ(c0.d()[8], 0x0u);
    const PGMIO_PCF_NODE& c1 = col(info, 1);
    EXPECT_EQ(c1.c()[3], 0x1001u);  // kind 1024 without polarity clears the mask
    EXPECT_EQ(c1.d()[3], 0x1001u);
    const PGMIO_PCF_NODE& c3 = col(info, 3);
    EXPECT_EQ(c3.c()[1], 0x208u);
    EXPECT_EQ(c3.d()[1], 0x8u);
    for (uint32_t i = 0; i < c3.n_cells; ++i) EXPECT_EQ(c3.b()[i], 0u);

    ASSERT_EQ(m.m_list1.size(), 2u);
    EXPECT_EQ(m.m_n_list1, 2u);
    EXPECT_EQ(m.m_list1[1].start, 6u);
    EXPECT_EQ(m.m_list1[1].count, 1u);
    EXPECT_EQ(m.m_list1[1].third, 3u);
    EXPECT_EQ(m.m_list1[0].a()[0], 0u);  // kinds 16/17: only C holds the mask
    EXPECT_EQ(m.m_list1[0].c()[2], 0x10u);
    ASSERT_EQ(m.m_list2.size(), 1u);
    EXPECT_EQ(m.m_list2[0].a()[1], 0x20u);
    EXPECT_EQ(m.m_list2[0].c()[1], 0x20u);
    ASSERT_EQ(m.m_list3.size(), 1u);
    EXPECT_EQ(m.m_list3[0].a()[0], 0x40u);

    // JEDEC buffer: the sum of the first record's row counts.
    EXPECT_EQ(info.get_jed_bits_size(), 8u + 3u + 0x402u);
    EXPECT_EQ(info.get_jed_bytes_size(), (8u + 3u + 0x402u) / 8 + 1);
    ASSERT_NE(info.get_jed_buf(), nullptr);
    EXPECT_EQ(info.get_jed_buf()[0], 0u);
}

TEST_F(PcfTreeTest, LayoutCases) {
    {
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_HIGHFIRST")));
        EXPECT_EQ(mapped(info, 0).m_n_columns, 2u);  // the last field decides, not the largest
    }
    {
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_ROWS")));
        const PGMIO_PCF_NODE& n = col(info, 0);
        EXPECT_EQ(n.start, 4u);
        EXPECT_EQ(n.count, 8u);
        EXPECT_EQ(n.third, 6u);
        EXPECT_EQ(n.c()[5], 0u);  // rows 8 and 9 carry nothing
        EXPECT_EQ(n.c()[6], 1u);
    }
    {
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_HIGHFIRST")));
        EXPECT_TRUE(col(info, 0).has_cells());
        EXPECT_THROW((void)col(info, 2), std::out_of_range);
    }
}

// Cells that control data addresses outside its nodes stop with our
// internal error; nothing is written outside.
TEST_F(PcfTreeTest, UnusableControlDataIsAnInternalError) {
    struct CASE {
        const char* device;
        bool with_data;
        const char* error;
    };
    const CASE cases[] = {
        {"TL_EXC", false, "PCF cell out of range"},      // exception in an uncovered column
        {"TL_1024", false, "PCF cell out of range"},     // kind-1024 cell in an uncovered column
        {"TL_EXC_ROW", false, "PCF cell out of range"},  // row past the node
        {"TL_KIND5", true, "Invalid flag in PCF"},
        {"TL_PAST", true, "PCF cell out of range"},  // bits past the JEDEC buffer
        {"TL_MAP7000", true, "map_7000"},
        {"TL_NONJTAG", true, "non JTAG devices are not supported"},
        {"TL_SLOTS_R65", true, "PCF cell out of range"},  // part 322, r above 64
    };
    for (const CASE& c : cases) {
        PGMIO_PCF_INFO info;
        info.set_part_type(DEV_DEVICE_ENUM(322));
        const ZOD_AVOICE* d = device(c.device);
        std::unique_ptr<PGMIO_BITFIELD> image(make_image(std::vector<uint8_t>(16, 0xA5)));
        EXPECT_EQ(test_support::internal_error([&] {
                      if (c.with_data)
                          info.generate_tree(image.get(), d, "");
                      else
                          info.generate_tree(d);
                  }),
                  c.error)
            << c.device;
    }
}

TEST_F(PcfTreeTest, PolarityFillsCellsAndBuffer) {
    struct CASE {
        const char* device;
        bool polarity;
    };
    for (const CASE& c : {CASE{"TPOL", true}, CASE{"TTECH", true}, CASE{"TNOPOL", false}}) {
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device(c.device))) << c.device;
        const PGMIO_PCF_NODE& n = col(info, 0);
        EXPECT_EQ(n.a()[0], c.polarity ? 0xFFFFFFFFu : 0u) << c.device;
        // Kind 1024: with polarity the cell is used, without it is not.
        EXPECT_EQ(n.c()[1], c.polarity ? 0x7u : 0x3u) << c.device;
        ASSERT_NE(info.get_jed_buf(), nullptr);
        EXPECT_EQ(info.get_jed_buf()[0], c.polarity ? 0xFF : 0x00) << c.device;
    }
}

// ---------------------------------------------------------------- JEDEC

TEST_F(PcfTreeTest, LoadSplitsBitsOverEntriesAndReadsBack) {
    PGMIO_PCF_INFO info;
    ASSERT_TRUE(info.generate_tree(device("TMAP")));
    // Bits 0-7 to column 0 rows 0-7; bits 8-10 to row 5 of columns 0-2; bits
    // 11 and 12 (1, 0) select cell 2 of the one-of-4 group.
    const unsigned char bytes[] = {0xB2, 0x0D};
    ASSERT_TRUE(info.init_prog_data(bytes, 0, 16));
    const PGMIO_PCF_NODE& c0 = col(info, 0);
    for (uint32_t row = 0; row < 8; ++row) EXPECT_EQ(c0.a()[row] & 1u, (0xB2u >> row) & 1u) << row;
    EXPECT_EQ(c0.a()[5] & 0x1000u, 0x1000u);
    EXPECT_EQ(col(info, 1).a()[5] & 0x1000u, 0u);
    EXPECT_EQ(col(info, 2).a()[5] & 0x1000u, 0x1000u);
    const PGMIO_PCF_NODE& c3 = col(info, 3);
    EXPECT_EQ(c3.a()[0] & 8u, 8u);
    EXPECT_EQ(c3.a()[1] & 8u, 8u);
    EXPECT_EQ(c3.a()[2] & 8u, 0u);
    EXPECT_EQ(c3.a()[3] & 8u, 8u);

    // Read back into a cleared buffer, then record 1 is loaded from it.
    std::memset(info.get_jed_buf(), 0, info.get_jed_bytes_size());
    info.svf_update_tree(0);
    EXPECT_EQ(info.get_jed_buf()[0], 0xB2);
    EXPECT_EQ(info.get_jed_buf()[1] & 0x1F, 0x0D);
    const PGMIO_PCF_NODE& r1 = col(info, 0, 1);
    EXPECT_EQ(mapped(info, 1).m_record_index, 1u);
    for (uint32_t row = 0; row < 8; ++row) EXPECT_EQ(r1.a()[row] & 1u, (0xB2u >> row) & 1u) << row;
    EXPECT_THROW(info.svf_update_tree(2), std::out_of_range);
}

TEST_F(PcfTreeTest, MirroredKindsAndGroups) {
    struct CASE {
        const char* device;
        std::vector<uint8_t> bytes;
        // (column, cell index, mask, expected value of those bits)
        std::vector<std::array<uint32_t, 4>> cells;
    };
    const CASE cases[] = {
        // Kind 1: rows from 7 downwards.
        {"TL_K1", {0x01}, {{0, 7, 1, 1}, {0, 6, 1, 0}, {0, 0, 1, 0}}},
        // Kind 3: columns from 3 downwards.
        {"TL_K3", {0x03}, {{3, 0, 1, 1}, {2, 0, 1, 1}, {1, 0, 1, 0}, {0, 0, 1, 0}}},
        // Kind 513: rows from 3 down; bits 1,0 pick cell 2 = row 1.
        {"TL_K513", {0x01}, {{0, 1, 2, 0}, {0, 3, 2, 2}, {0, 2, 2, 2}, {0, 0, 2, 2}}},
        // Kind 514: columns from 0 up; cell 2 = column 2.
        {"TL_K514", {0x01}, {{2, 0, 2, 0}, {0, 0, 2, 2}, {3, 0, 2, 2}}},
        // Kind 515: columns from 3 down; cell 2 = column 1.
        {"TL_K515", {0x01}, {{1, 0, 2, 0}, {3, 0, 2, 2}, {0, 0, 2, 2}}},
    };
    for (const CASE& c : cases) {
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device(c.device))) << c.device;
        ASSERT_TRUE(info.init_prog_data(c.bytes.data(), 0, c.bytes.size() * 8));
        for (const auto& [column, cell, mask, value] : c.cells)
            EXPECT_EQ(col(info, column).a()[cell] & mask, value) << c.device << " column " << column;
        // Read back gives the bits again.
        const std::vector<uint8_t> before(info.get_jed_buf(), info.get_jed_buf() + info.get_jed_bytes_size());
        std::memset(info.get_jed_buf(), 0, info.get_jed_bytes_size());
        info.svf_update_tree(0);
        EXPECT_EQ(info.get_jed_buf()[0] & 0x0F, before[0] & 0x0F) << c.device;
    }
}

TEST_F(PcfTreeTest, PartSpecificMap) {
    {
        // Column 89, 13 columns: bit i to absolute row 2 of column 89 + i.
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_K89")));
        const unsigned char bytes[] = {0x5A, 0x15};
        ASSERT_TRUE(info.init_prog_data(bytes, 0, 16));
        for (uint32_t i = 0; i < 13; ++i)
            EXPECT_EQ(col(info, 89 + i).a()[2] & 1u, ((0x155Au >> i) & 1u)) << i;
    }
    {
        // nr 512: bit j to bit j % 16 of word j / 16.
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_K512W")));
        std::vector<uint8_t> bytes(64, 0);
        bytes[0] = 0x34;
        bytes[1] = 0x12;
        bytes[63] = 0x80;
        ASSERT_TRUE(info.init_prog_data(bytes.data(), 0, 512));
        EXPECT_EQ(col(info, 3).a()[0], 0x1234u);
        EXPECT_EQ(col(info, 3).a()[31], 0x8000u);
    }
    {
        // Part type 697: groups of 8 columns; group 0 runs downwards, group 2
        // upwards.
        for (const auto& [name, first_column] : {std::pair{"TL_GROUP_DOWN", 136u}, std::pair{"TL_GROUP_UP", 147u}}) {
            PGMIO_PCF_INFO info;
            info.set_part_type(DEV_DEVICE_ENUM(697));
            ASSERT_TRUE(info.generate_tree(device(name)));
            const unsigned char bytes[] = {0x01};
            ASSERT_TRUE(info.init_prog_data(bytes, 0, 8));
            EXPECT_EQ(col(info, first_column).a()[0] & 1u, 1u) << name;
            EXPECT_EQ(col(info, first_column == 136 ? 129u : 154u).a()[0] & 1u, 0u) << name;
        }
        PGMIO_PCF_INFO wrong;
        wrong.set_part_type(DEV_DEVICE_ENUM(699));  // groups of 15
        ASSERT_TRUE(wrong.generate_tree(device("TL_GROUP_DOWN")));
        const unsigned char bytes[] = {0x01};
        EXPECT_EQ(test_support::internal_error([&] { wrong.init_prog_data(bytes, 0, 8); }), "map_7000");
    }
    {
        // Part type 322, record 1: 25 data bits, 7 set slots skipping data,
        // 32 set slots, then bits 0x400 and 0x1000 of the second word cleared.
        PGMIO_PCF_INFO info;
        info.set_part_type(DEV_DEVICE_ENUM(322));
        std::unique_ptr<PGMIO_BITFIELD> image(make_image(std::vector<uint8_t>{0x34, 0x12, 0xFF, 0x01}));
        ASSERT_TRUE(info.generate_tree(image.get(), device("TL_SLOTS"), ""));
        const PGMIO_PCF_NODE& n = col(info, 0, 1);
        EXPECT_EQ(n.a()[0], 0x1234u);
        EXPECT_EQ(n.a()[1], 0xEBFFu);
        EXPECT_EQ(n.a()[2], 0xFFFFu);
        EXPECT_EQ(n.a()[3], 0xFFFFu);
    }
}

TEST_F(PcfTreeTest, WordMapsAndMaskZero) {
    {
        // nr 32768: whole 32-bit words, bit j to bit j % 32 of word j / 32.
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_K32768")));
        std::vector<uint8_t> bytes(4096);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        ASSERT_TRUE(info.init_prog_data(bytes.data(), 0, 32768));
        const PGMIO_PCF_NODE& n = col(info, 0);
        for (uint32_t k = 0; k < 1024; ++k) {
            uint32_t word = 0;
            std::memcpy(&word, &bytes[k * 4], 4);
            ASSERT_EQ(n.a()[k], word) << k;
        }
    }
    {
        // nr 4096 loads nothing and reads back the low byte of each word.
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_K4096")));
        std::vector<uint8_t> ones(512, 0xFF);
        ASSERT_TRUE(info.init_prog_data(ones.data(), 0, 4096));
        PGMIO_PCF_NODE& n = mapped(info, 0).m_columns.at(3);
        for (uint32_t k = 0; k < 512; ++k) {
            ASSERT_EQ(n.a()[k], 0u);
            n.a()[k] = 0x300 | (k & 0xFF);
        }
        info.svf_update_tree(0);
        for (uint32_t k = 0; k < 512; ++k) ASSERT_EQ(info.get_jed_buf()[k], k & 0xFF) << k;
    }
    {
        // Kind 64 with mask 0: loading changes nothing, reading back gives 1.
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_K64M0")));
        const unsigned char zero[1] = {0};
        ASSERT_TRUE(info.init_prog_data(zero, 0, 8));
        info.svf_update_tree(0);
        EXPECT_EQ(info.get_jed_buf()[0] & 0x0F, 0x0F);
    }
    {
        // Kind 576 is the one-of-H group of kind 512.
        PGMIO_PCF_INFO info;
        ASSERT_TRUE(info.generate_tree(device("TL_K576")));
        const unsigned char bits[1] = {0x02};  // bits 0,1 = 0,1: cell 1
        ASSERT_TRUE(info.init_prog_data(bits, 0, 8));
        EXPECT_EQ(col(info, 0).a()[1] & 2u, 0u);
        EXPECT_EQ(col(info, 0).a()[0] & 2u, 2u);
        EXPECT_EQ(col(info, 0).a()[3] & 2u, 2u);
        std::memset(info.get_jed_buf(), 0, info.get_jed_bytes_size());
        info.svf_update_tree(0);
        EXPECT_EQ(info.get_jed_buf()[0] & 0x03, 0x02);
    }
}

// ---------------------------------------------------------------- tree

TEST_F(PcfTreeTest, ImageFormLoadsAndKeepsRecordsInStep) {
    PGMIO_PCF_INFO info;
    std::unique_ptr<PGMIO_BITFIELD> image(make_image(std::vector<uint8_t>{0xB2, 0x0D}));
    ASSERT_TRUE(info.generate_tree(image.get(), device("TMAP"), "unused"));
    EXPECT_EQ(info.get_jed_buf()[0], 0xB2);
    for (uint32_t row = 0; row < 8; ++row) EXPECT_EQ(col(info, 0, 1).a()[row] & 1u, (0xB2u >> row) & 1u) << row;
}

TEST_F(PcfTreeTest, RecordListWithoutMap) {
    for (const char* name : {"TASC", "TKCFI", "TPLAIN"}) {
        PGMIO_PCF_INFO info;
        std::unique_ptr<PGMIO_BITFIELD> image(make_image(std::vector<uint8_t>{1, 2}));
        EXPECT_TRUE(info.generate_tree(image.get(), device(name), "")) << name;
        EXPECT_NE(info.get_tree(), nullptr) << name;
        EXPECT_EQ(info.get_mapped_tree(), nullptr) << name;
        EXPECT_EQ(info.get_jed_buf(), nullptr) << name;
    }
}

TEST_F(PcfTreeTest, DeviceWithoutRecordsIsUnsupported) {
    PGMIO_PCF_INFO info;
    EXPECT_FALSE(info.generate_tree(device("TNOREC")));
    EXPECT_EQ(ids(), std::vector<unsigned>{210009});
    EXPECT_NE(m_recorder.records().at(0).text.find("TNOREC"), std::string::npos);
    EXPECT_EQ(info.get_tree(), nullptr);
}

// The copy stays inside the JEDEC buffer; without buffer or bytes nothing is
// copied and the answer is true.
TEST_F(PcfTreeTest, ProgrammingDataStaysInsideTheBuffer) {
    PGMIO_PCF_INFO info;
    std::unique_ptr<PGMIO_BITFIELD> big(make_image(std::vector<uint8_t>(4096, 0xFF)));
    ASSERT_TRUE(info.generate_tree(big.get(), device("TSMALL"), ""));
    EXPECT_EQ(info.get_jed_bytes_size(), 2u);
    EXPECT_EQ(info.get_jed_buf()[0], 0xFF);
    // An offset past the buffer copies nothing.
    const unsigned char zero[4] = {};
    EXPECT_TRUE(info.init_prog_data(zero, 64, 32));
    EXPECT_EQ(info.get_jed_buf()[0], 0xFF);
    // A larger byte count set later does not widen the copy.
    info.set_jed_bits_size(4096);
    EXPECT_TRUE(info.init_prog_data(big->get_base_address(), 0, 4096 * 8));
    EXPECT_TRUE(info.init_prog_data(nullptr, 0, 8));

    PGMIO_PCF_INFO no_buffer;
    ASSERT_TRUE(no_buffer.generate_tree(big.get(), device("TNOJED"), ""));
    EXPECT_EQ(no_buffer.get_jed_buf(), nullptr);
    EXPECT_EQ(no_buffer.get_jed_bits_size(), 0u);
}

static_assert(!std::is_copy_constructible_v<PGMIO_PCF_INFO> && !std::is_copy_assignable_v<PGMIO_PCF_INFO>);
static_assert(!std::is_copy_constructible_v<PGMIO_PCF_MAPPED_DATA> &&
              !std::is_copy_assignable_v<PGMIO_PCF_MAPPED_DATA>);

// ---------------------------------------------------------------- header, print

TEST_F(PcfTreeTest, ReadFileHeaderTakesTheVersion) {
    const uint8_t bytes[] = {'p', 'c', 'f', 0, 0, 0, 0x10, 0x00, 0xEE};
    PGMIO_PCF_INFO info;
    info.read_file_header(FIO_BIN_IFILE(bytes, sizeof bytes));
    EXPECT_EQ(info.get_header_version(), 16);
    const uint8_t negative[] = {'x', 'y', 'z', 0, 0, 0, 0xFF, 0xFF};
    info.read_file_header(FIO_BIN_IFILE(negative, sizeof negative));
    EXPECT_EQ(info.get_header_version(), -1);
    // A short header leaves the version 0.
    info.read_file_header(FIO_BIN_IFILE(bytes, 4));
    EXPECT_EQ(info.get_header_version(), 0);
}

TEST_F(PcfTreeTest, PrintLinesAreTabSeparated) {
    std::ostringstream out;
    PGMIO_PCF_FIELD(1, 2, 3, 4, 0xFFFFFFFFu, 512, 7).print(out);
    PGMIO_PCF_EXCEP(65535, 6, 0x80000000u, 9).print(out);
    PGMIO_PCF_JEDEC(10, 11, 12, 13, 14, 0x10200).print(out);
    EXPECT_EQ(out.str(),
              "1\t2\t3\t4\t4294967295\t7\n"
              "65535\t6\t2147483648\t9\n"
              "10\t11\t12\t13\t14\t66048\n");
}

}  // namespace

}  // namespace pcf_info_tree_test
