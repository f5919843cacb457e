// Shared name tables and option-bit names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pgmio_name_tables.h"

namespace name_tables_test {

namespace {

// The tables are constants usable at compile time.
static_assert(std::string_view(PGMIO_NPCF_BLOCK_NAMES[37]) == "CRAM");
static_assert(PGMIO_CBOR_TYPES[4] == "ARRAY");
static_assert(sizeof(NPCF_OB_DATA_TYPE) == 4 && sizeof(PGMIO_BIT_VECTOR_TYPE) == 4);
static_assert(sizeof(NPCF_BLOCK_TYPE) == 4);

// Every entry of a table as std::string, for whole-table checks.
template <typename Table>
std::vector<std::string> texts(const Table& table) {
    std::vector<std::string> out;
    for (const auto& name : table) out.emplace_back(name);
    return out;
}

struct IndexCase {
    std::size_t index;
    const char* name;
};

template <typename Table>
void expect_entries(const Table& table, std::initializer_list<IndexCase> cases) {
    for (const IndexCase& c : cases) {
        ASSERT_LT(c.index, table.size());
        EXPECT_EQ(std::string_view(table[c.index]), c.name) << "index " << c.index;
    }
}

// Names are settings and generator keys: upper-case letters, digits, '_' and,
// where allowed, blanks only.
bool is_key_text(std::string_view name, bool blanks_allowed) {
    return std::all_of(name.begin(), name.end(), [&](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               (blanks_allowed && ch == ' ');
    });
}

std::string format1(const char* format, const char* a) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a);
    return buffer;
}

std::string format2(const char* format, const char* a, const char* b) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// Major type of a CBOR name, as the encoder finds it: the position of the
// first equal entry, or the table's size when the name is not there.
std::size_t cbor_major_type(std::string_view name) {
    auto it = std::find(PGMIO_CBOR_TYPES.begin(), PGMIO_CBOR_TYPES.end(), name);
    return static_cast<std::size_t>(std::distance(PGMIO_CBOR_TYPES.begin(), it));
}

}  // namespace

TEST(NameTables, Sizes) {
    EXPECT_EQ(PGMIO_NPCF_BLOCK_NAMES.size(), 107u);
    EXPECT_EQ(PGMIO_NPCF_DYN_DATA_NAMES.size(), 36u);
    EXPECT_EQ(PGMIO_NPCF_OB_DATA_NAMES.size(), 454u);
    EXPECT_EQ(PGMIO_BIT_VECTOR_TYPE_NAMES.size(), 28u);
    EXPECT_EQ(PGMIO_INTERNAL_FLASH_SECTOR_NAMES.size(), 9u);
    EXPECT_EQ(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES.size(), 5u);
    EXPECT_EQ(PGMIO_FIF_FRAME_TYPE_NAMES.size(), 3u);
    EXPECT_EQ(PGMIO_FIF_PR_INST_COMPONENT_NAMES.size(), 12u);
    EXPECT_EQ(PGMIO_FIF_PR_INST_NAMES.size(), 14u);
    EXPECT_EQ(PGMIO_FIF_SECTION_NAMES.size(), 15u);
    EXPECT_EQ(PGMIO_CBOR_TYPES.size(), 8u);
}

TEST(NameTables, LengthsEqualTheEnumerationMaximums) {
    EXPECT_EQ(NPCF_BLOCK_MAX, 107u);
    EXPECT_EQ(NPCF_OB_DATA_MAX, 454u);
    EXPECT_EQ(PGMIO_MAX_BIT_VECTOR_TYPE, 28u);
    EXPECT_EQ(PGMIO_NPCF_BLOCK_NAMES.size(), std::size_t(NPCF_BLOCK_MAX));
    EXPECT_EQ(PGMIO_NPCF_OB_DATA_NAMES.size(), std::size_t(NPCF_OB_DATA_MAX));
    EXPECT_EQ(PGMIO_BIT_VECTOR_TYPE_NAMES.size(), std::size_t(PGMIO_MAX_BIT_VECTOR_TYPE));
}

TEST(NameTables, SpotValues) {
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[37], "CRAM");
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[0], "");
    EXPECT_STREQ(PGMIO_BIT_VECTOR_TYPE_NAMES[27], "PGMIO DPB MAIN_DESCRIPTOR");
    EXPECT_STREQ(PGMIO_NPCF_OB_DATA_NAMES[70], "DISABLE_COL_BITS_UPDATED");
    EXPECT_STREQ(PGMIO_NPCF_OB_DATA_NAMES[453], "HPS_CORE");
}

TEST(NameTables, NoEntryIsNull) {
    auto none_null = [](const auto& table) {
        return std::none_of(table.begin(), table.end(),
                            [](const char* name) { return name == nullptr; });
    };
    EXPECT_TRUE(none_null(PGMIO_NPCF_BLOCK_NAMES));
    EXPECT_TRUE(none_null(PGMIO_NPCF_DYN_DATA_NAMES));
    EXPECT_TRUE(none_null(PGMIO_NPCF_OB_DATA_NAMES));
    EXPECT_TRUE(none_null(PGMIO_BIT_VECTOR_TYPE_NAMES));
    EXPECT_TRUE(none_null(PGMIO_INTERNAL_FLASH_SECTOR_NAMES));
    EXPECT_TRUE(none_null(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES));
    EXPECT_TRUE(none_null(PGMIO_FIF_FRAME_TYPE_NAMES));
    EXPECT_TRUE(none_null(PGMIO_FIF_PR_INST_COMPONENT_NAMES));
    EXPECT_TRUE(none_null(PGMIO_FIF_PR_INST_NAMES));
    EXPECT_TRUE(none_null(PGMIO_FIF_SECTION_NAMES));
}

// Index rule: entry i names value i (a few entries per table).
TEST(NameTables, BlockTypeIndexRule) {
    expect_entries(PGMIO_NPCF_BLOCK_NAMES, {{0, ""},
                                            {1, "UNDEFINED"},
                                            {2, "DUMMY1"},
                                            {3, "DUMMY2"},
                                            {4, "DUMMY3"},
                                            {5, "CB_HEADER1"},
                                            {31, "OB_IOCSR_NONCE_IV"},
                                            {33, "OPTION_BITS"},
                                            {34, "IOCSR"},
                                            {38, "ERAM"},
                                            {39, "POSTAMBLE"},
                                            {92, "DPB_MAIN_DESCRIPTOR"},
                                            {105, "PCIE"},
                                            {106, "ETH"}});
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_INVALID], "");
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_UNDEFINED], "UNDEFINED");
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_CB_HEADER2], "CB_HEADER2");
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_OPTION_BITS], "OPTION_BITS");
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_CRAM], "CRAM");
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_ERAM], "ERAM");
    EXPECT_STREQ(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_POSTAMBLE], "POSTAMBLE");
}

TEST(NameTables, DynamicDataIndexRule) {
    expect_entries(PGMIO_NPCF_DYN_DATA_NAMES, {{0, ""},
                                               {1, "DUMMY1"},
                                               {2, "DUMMY2"},
                                               {3, "DUMMY3"},
                                               {4, "ENCRYPTION_MODE"},
                                               {10, "OPTION_BITS"},
                                               {23, "LOCK_TO_OPTION"},
                                               {27, "EMODE_BITS_96_127"},
                                               {35, "SECTOR_GROUP_HALF"}});
    EXPECT_EQ(NPCF_DYN_DATA_OPTION_BITS, 10u);
    EXPECT_EQ(NPCF_ENUM_TYPE_DYN_DATA, 3u);
    EXPECT_EQ(NPCF_ENUM_TYPE_OB_DATA, 4u);
}

TEST(NameTables, OptionBitIndexRule) {
    expect_entries(PGMIO_NPCF_OB_DATA_NAMES, {{0, ""},
                                              {1, "DUMMY1"},
                                              {2, "DUMMY2"},
                                              {3, "DUMMY3"},
                                              {4, "RESERVED_AS_HIGH"},
                                              {31, "RESERVED25"},
                                              {32, "PREAMBLE"},
                                              {41, "ERROR_DETECTION"},
                                              {106, "CID_OPBIT"},
                                              {201, "USR_W2R_9"},
                                              {216, "DECRYPTION"},
                                              {244, "EN_PR_DECOMP"},
                                              {302, "MAGIC_NUMBER"},
                                              {393, "SO_JTAG_DISABLE"},
                                              {445, "ENABLE_VORN_PASS_ATTESTATION_COMMANDS"},
                                              {452, "SO_ALIAS_L1_DISABLE"}});
}

TEST(NameTables, OptionBitNamesAreUnique) {
    const std::vector<std::string> names = texts(PGMIO_NPCF_OB_DATA_NAMES);
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    // Only index 0 is empty.
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 1);
}

TEST(NameTables, BitVectorKindIndexRule) {
    struct KindCase {
        PGMIO_BIT_VECTOR_TYPE kind;
        std::size_t value;
        const char* name;
    };
    const KindCase cases[] = {
        {PGMIO_OPTION_FRAME, 0, "PGMIO OPTION FRAME"},
        {PGMIO_CBI_OPTION_FRAME, 1, "PGMIO CBI OPTION FRAME"},
        {PGMIO_CFF_FRAME, 2, "PGMIO CFF FRAME"},
        {PGMIO_CORE_FRAME, 3, "PGMIO CORE FRAME"},
        {PGMIO_CORE_D4_FRAME, 4, "PGMIO CORE D4 FRAME"},
        {PGMIO_POSTAMBLE, 5, "PGMIO POSTAMBLE FRAME"},
        {PGMIO_GENERAL_BV_FRAME, 7, "PGMIO GENERAL BV FRAME"},
        {PGMIO_FIF_PR_INST_BS, 9, "PGMIO FIF PR INST BS"},
        {PGMIO_FIF_FRAME_MASK_BS, 13, "PGMIO FIF FRAME MASK BS"},
        {PGMIO_CMF_DESCRIPTOR, 15, "PGMIO CMF DESCRIPTOR"},
        {PGMIO_BITASM_DATA, 24, "PGMIO BITASM DATA"},
        {PGMIO_FBRC_MAIN_DESCRIPTOR, 26, "PGMIO FBRC MAIN DESCRIPTOR"},
        {PGMIO_DPB_MAIN_DESCRIPTOR, 27, "PGMIO DPB MAIN_DESCRIPTOR"},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(std::size_t(c.kind), c.value) << c.name;
        EXPECT_STREQ(PGMIO_BIT_VECTOR_TYPE_NAMES[c.kind], c.name);
    }
    // Entry 27 alone has an underscore; every kind is named, none is empty.
    for (std::size_t i = 0; i < PGMIO_BIT_VECTOR_TYPE_NAMES.size(); ++i) {
        const std::string_view name = PGMIO_BIT_VECTOR_TYPE_NAMES[i];
        EXPECT_TRUE(name.starts_with("PGMIO ")) << i;
        EXPECT_EQ(name.find('_') != std::string_view::npos, i == 27) << i;
    }
}

TEST(NameTables, InternalFlashSectorIndexRule) {
    expect_entries(PGMIO_INTERNAL_FLASH_SECTOR_NAMES, {{0, ""},
                                                       {1, "UFM1"},
                                                       {2, "UFM0"},
                                                       {3, "CFM2"},
                                                       {4, "CFM1"},
                                                       {5, "CFM0"},
                                                       {6, "DSM"},
                                                       {7, "MFM"},
                                                       {8, "DONE_BITS"}});
}

TEST(NameTables, FaultInjectionTables) {
    expect_entries(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES,
                   {{0, "SIZE"}, {1, "SEGMENT_COUNT"}, {3, "REGULAR_SEGMENT_SIZE"}, {4, ""}});
    expect_entries(PGMIO_FIF_FRAME_TYPE_NAMES, {{0, "NORMAL"}, {1, "D4_FRAME"}, {2, ""}});
    expect_entries(PGMIO_FIF_PR_INST_COMPONENT_NAMES,
                   {{0, "OPCODE"}, {1, "FILLER_0"}, {3, "CRC_16"}, {5, "DATA"}, {10, "D4_INDICATOR"},
                    {11, ""}});
    expect_entries(PGMIO_FIF_PR_INST_NAMES, {{0, "HEADER_DATA"},
                                             {5, "TAIL_DATA"},
                                             {6, "SKIP_RIGHT"},
                                             {7, "LOAD_FIRST_FRAME"},
                                             {8, "DATA"},
                                             {12, "TEST"},
                                             {13, ""}});
    expect_entries(PGMIO_FIF_SECTION_NAMES, {{0, "RELEASE"},
                                             {1, "HEADER"},
                                             {2, "DEVICE"},
                                             {4, "PR_INST_BITSTREAM"},
                                             {10, "CRAM_FRAME_MASK_MAP"},
                                             {13, "SECTION_BIT_MASK_MAP"},
                                             {14, ""}});

    // Each ends with exactly one empty name, after its last value.
    auto one_trailing_empty = [](const auto& table) {
        for (std::size_t i = 0; i + 1 < table.size(); ++i) {
            if (std::string_view(table[i]).empty()) return false;
        }
        return std::string_view(table[table.size() - 1]).empty();
    };
    EXPECT_TRUE(one_trailing_empty(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES));
    EXPECT_TRUE(one_trailing_empty(PGMIO_FIF_FRAME_TYPE_NAMES));
    EXPECT_TRUE(one_trailing_empty(PGMIO_FIF_PR_INST_COMPONENT_NAMES));
    EXPECT_TRUE(one_trailing_empty(PGMIO_FIF_PR_INST_NAMES));
    EXPECT_TRUE(one_trailing_empty(PGMIO_FIF_SECTION_NAMES));
}

TEST(NameTables, ControlFileTablesHaveTheirEmptyAndDummyEntries) {
    // Index 0 is the only empty name of the block, dynamic-data and option-bit
    // tables; the three dummies follow 0 (after "UNDEFINED" for blocks).
    auto empties = [](const auto& table) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (std::string_view(table[i]).empty()) at.push_back(i);
        }
        return at;
    };
    EXPECT_EQ(empties(PGMIO_NPCF_BLOCK_NAMES), std::vector<std::size_t>{0});
    EXPECT_EQ(empties(PGMIO_NPCF_DYN_DATA_NAMES), std::vector<std::size_t>{0});
    EXPECT_EQ(empties(PGMIO_NPCF_OB_DATA_NAMES), std::vector<std::size_t>{0});
    EXPECT_EQ(empties(PGMIO_INTERNAL_FLASH_SECTOR_NAMES), std::vector<std::size_t>{0});
    EXPECT_TRUE(empties(PGMIO_BIT_VECTOR_TYPE_NAMES).empty());
}

TEST(NameTables, NamesUseOnlyKeyCharacters) {
    for (const std::string& name : texts(PGMIO_NPCF_BLOCK_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_NPCF_DYN_DATA_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_NPCF_OB_DATA_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_INTERNAL_FLASH_SECTOR_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_FIF_SECTION_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_FIF_PR_INST_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_FIF_PR_INST_COMPONENT_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_FIF_FRAME_TYPE_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES)) EXPECT_TRUE(is_key_text(name, false)) << name;
    for (const std::string& name : texts(PGMIO_BIT_VECTOR_TYPE_NAMES)) EXPECT_TRUE(is_key_text(name, true)) << name;
    for (const std::string& name : texts(PGMIO_CBOR_TYPES)) EXPECT_TRUE(is_key_text(name, false)) << name;
}

// Settings keys built from the tables, as the frame-generator bridge forms them.
TEST(NameTables, SettingsKeysFromTableEntries) {
    EXPECT_EQ(format1("BITGEN_%s_START_FRAME_INDEX", PGMIO_NPCF_BLOCK_NAMES[37]),
              "BITGEN_CRAM_START_FRAME_INDEX");
    // Index 0 is empty, so two underscores stand together after the prefix.
    EXPECT_EQ(format1("BITGEN_%s_START_FRAME_INDEX", PGMIO_NPCF_BLOCK_NAMES[0]),
              "BITGEN__START_FRAME_INDEX");
    EXPECT_EQ(format1("BITGEN_%s_END_FRAME_INDEX", PGMIO_NPCF_BLOCK_NAMES[0]),
              "BITGEN__END_FRAME_INDEX");
    EXPECT_EQ(format2("%s_%s", "WRITE", PGMIO_NPCF_DYN_DATA_NAMES[10]), "WRITE_OPTION_BITS");
    EXPECT_EQ(format2("%s_%s", "WRITE", PGMIO_NPCF_DYN_DATA_NAMES[0]), "WRITE_");
    EXPECT_EQ(format2("%s_%s_OB", "X", PGMIO_NPCF_OB_DATA_NAMES[70]), "X_DISABLE_COL_BITS_UPDATED_OB");
    EXPECT_EQ("FBGEN " + std::string(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_CRAM]), "FBGEN CRAM");
}

TEST(NameTables, CborNamesInMajorTypeOrder) {
    const char* const expected[] = {"UINT", "NINT", "BSTR", "USTR", "ARRAY", "MAP", "TAG", "FLOAT"};
    for (std::size_t m = 0; m < 8; ++m) {
        EXPECT_EQ(PGMIO_CBOR_TYPES[m], expected[m]) << m;
        EXPECT_EQ(cbor_major_type(expected[m]), m) << expected[m];
    }
}

// The decoder names an item by the top three bits of its initial byte
// (RFC 8949, section 3; examples of its Appendix A).
TEST(NameTables, CborNameByInitialByte) {
    struct ByteCase {
        uint8_t initial_byte;
        const char* name;
    };
    const ByteCase cases[] = {
        {0x00, "UINT"},   // 0
        {0x17, "UINT"},   // 23
        {0x18, "UINT"},   // 24, one argument byte follows
        {0x1B, "UINT"},   // 18446744073709551615
        {0x20, "NINT"},   // -1
        {0x38, "NINT"},   // -100
        {0x40, "BSTR"},   // h''
        {0x44, "BSTR"},   // h'01020304'
        {0x60, "USTR"},   // ""
        {0x64, "USTR"},   // "IETF"
        {0x80, "ARRAY"},  // []
        {0x82, "ARRAY"},  // [1, [2, 3]]
        {0x83, "ARRAY"},  // [1, 2, 3]
        {0xA0, "MAP"},    // {}
        {0xA2, "MAP"},    // {1: 2, 3: 4}
        {0xC0, "TAG"},    // 0("2013-03-21T20:04:00Z")
        {0xC1, "TAG"},    // 1(1363896240)
        {0xD7, "TAG"},    // 23(h'01020304')
        {0xF4, "FLOAT"},  // false
        {0xF5, "FLOAT"},  // true
        {0xF6, "FLOAT"},  // null
        {0xF9, "FLOAT"},  // half-precision float
        {0xFB, "FLOAT"},  // double-precision float
    };
    for (const ByteCase& c : cases) {
        EXPECT_EQ(PGMIO_CBOR_TYPES[c.initial_byte >> 5], c.name) << std::hex << int(c.initial_byte);
    }
    // Every initial byte names one of the eight, and the name finds the byte's
    // major type again.
    for (unsigned b = 0; b < 256; ++b) {
        const std::string_view name = PGMIO_CBOR_TYPES[b >> 5];
        EXPECT_EQ(cbor_major_type(name), b >> 5) << b;
    }
}

TEST(NameTables, CborNameEncodesAsMajorTypeTimes32) {
    EXPECT_EQ(cbor_major_type("MAP") * 32, 0xA0u);
    EXPECT_EQ(cbor_major_type("ARRAY") * 32, 0x80u);
    EXPECT_EQ(cbor_major_type(std::string("UINT")) * 32, 0x00u);
    EXPECT_EQ(cbor_major_type("FLOAT") * 32, 0xE0u);
}

// A name that is not in the table is not found (the encoder's internal error
// "iter != PGMIO_CBOR_TYPES.end()"); the look-up itself reads nothing outside.
TEST(NameTables, CborUnknownNameIsNotFound) {
    for (const char* name : {"map", "INT", "", "FLOAT ", "SIMPLE", "UINTX"}) {
        EXPECT_EQ(cbor_major_type(name), PGMIO_CBOR_TYPES.size()) << '"' << name << '"';
    }
}

}  // namespace name_tables_test
