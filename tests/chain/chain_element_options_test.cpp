// Tests of the chain element's programming-control tree and option bits:
// create_pcf_tree, option reads from the option register and through the
// frame-generator layout, the option rewrite and its warning, the cached
// EDCRC, EMR, PR, scrubbing, ERAM/LUT-RAM and D4 values, IOCSR reversal,
// NAND reserved-block values, cascaded active-serial flash, the CvP and PR
// image tests, the option map and the engine calls' production bindings.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chain/pcf_tree_fixture.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_fbgen_option_map.h"
#include "pgmio_flash_mapping_export.h"
#include "progshared/progshared.h"

namespace chain_element_options_test {

using namespace pcf_tree_fixture;

namespace {

using F = PGMIO_PCF_FIELD;
using J = PGMIO_PCF_JEDEC;

PGMIO_PCF_OPTIONS option(uint32_t id, uint16_t size, uint16_t position) {
    return PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(id), 0, size, false, 0xFF, position);
}

PGMIO_ERAM_LOCATIONS eram(uint16_t start, uint16_t offset, uint16_t n_col, uint32_t type) {
    PGMIO_ERAM_LOCATIONS l;
    l.m_start_column = start;
    l.m_eram_offset = offset;
    l.m_n_col = n_col;
    l.m_mem_type = PGMIO_MEMORY_TYPE_ENUM(type);
    return l;
}

RECORD druvan_record() {
    RECORD r;
    r.fields = {F(0, 0, 1, 1, 1, 0, 0)};
    r.programmable = false;
    r.options = {option(54, 1, 3),  option(62, 1, 33), option(63, 12, 40), option(106, 1, 52), option(131, 1, 53),
                 option(7, 1, 60),  option(55, 2, 4),  option(88, 1, 0xFFFF)};
    r.eram = {eram(40, 2, 4, 1), eram(10, 0, 3, 1), eram(42, 0, 9, 1), eram(5, 1, 2, 3), eram(0, 0, 1, 3)};
    return r;
}

RECORD gorran_record() {
    RECORD r;
    r.fields = {F(0, 0, 1, 1, 1, 0, 0)};
    r.programmable = false;
    r.options = {option(63, 12, 0), option(106, 1, 1)};
    return r;
}

RECORD maker_record() {
    RECORD r;
    r.fields = {F(0, 0, 1, 8, 1, 0, 0)};
    r.jedec = {J(0, 0, 1, 8, 1, 0)};
    return r;
}

// A record whose device bit count (first field: rows * 65536 + columns) is n.
RECORD bits_record(uint16_t n) {
    RECORD r;
    r.fields = {F(0, 0, n, 0, 0, 0, 0)};
    r.programmable = false;
    return r;
}

const DEVICE_LIST& devices() {
    static const DEVICE_LIST list = {
        {"ODRUVAN", 9901, 65, "odruvan", {druvan_record()}},
        {"OGORRAN", 9902, 1, "ogorran", {gorran_record()}},
        {"OFBGEN", 9903, 65, "ofbgen:fam", {gorran_record()}},
        {"OBA", 9904, 65, "oba:fam", {gorran_record()}, R"({"support_ba_flow": true})"},
        {"OADV", 9905, 8, "NONE", {}, R"({"advanced_family": true})"},
        {"OADVFB", 9906, 8, "oadvfb:fam", {gorran_record()}, R"({"advanced_family": true})"},
        {"OCALD", 9907, 51, "NONE", {}},
        {"OWEND", 9908, 15, "NONE", {}},
        {"OGEN", 9909, 74, "NONE", {}},
        {"OMAKER", 9910, 8, "omaker", {maker_record()}},
        {"ONONE", 9911, 8, "NONE", {}},
        {"OTRAIT", 9912, 8, "otrait", {maker_record()}, "{}", 0xFFFF},
        {"ONOREC", 9913, 8, "onorec", {}},
        {"OASC64", 9914, 10, "oasc64", {bits_record(1000)}},
        {"OASC128", 9915, 10, "oasc128", {bits_record(2000)}},
        {"OASC96", 9916, 10, "oasc96", {bits_record(3000)}},
    };
    return list;
}

class OptionsTest : public TEST_BASE {
protected:
    static void SetUpTestSuite() { ROOT::ensure(devices()); }

    // An element of `name` with an image of 16 main bytes and `reg` as its
    // option register.
    static std::unique_ptr<PGM_CHAIN_ELEMENT> element(const std::string& name, const std::vector<uint8_t>& reg = {}) {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(name));
        auto* image = new PGMIO_BITFIELD("test", 128, false, 0, false, 0, false,
                                         static_cast<uint32_t>(reg.size() * 8), false);
        if (!reg.empty()) std::memcpy(image->get_option_reg_base_address(), reg.data(), reg.size());
        e->set_bitfield(image);
        return e;
    }

    static void add_vector(PGM_CHAIN_ELEMENT& e, uint32_t bits, uint32_t type, uint32_t block_type = 0) {
        if (e.get_bv_list(0) == nullptr) e.init_bv_list(0);
        auto* v = new PGMIO_BIT_VECTOR(bits, false, PGMIO_BIT_VECTOR_TYPE(type));
        v->set_fbgen_block_type(block_type);
        e.get_bv_list(0)->push_back(v);
    }
};

// Option register of ODRUVAN: bits 1 and 3 of the option word, 0xA3C at
// bits 40-51, bit 52 set, bit 53 clear.
const std::vector<uint8_t> k_druvan_reg = {0x0A, 0, 0, 0, 0, 0x3C, 0x1A, 0};

// ---------------------------------------------------------------- option map

TEST_F(OptionsTest, OptionMapHasFourteenPairs) {
    const std::map<uint32_t, uint32_t> expected = {{62, 41},  {66, 45},  {52, 51}, {50, 53},  {89, 60},
                                                   {106, 77}, {107, 78}, {109, 80}, {124, 90}, {127, 94},
                                                   {101, 95}, {102, 96}, {131, 97}, {149, 244}};
    for (uint32_t o = 0; o < 300; ++o) {
        const auto it = expected.find(o);
        EXPECT_EQ(uint32_t(pgmio_pcf_option_to_npcf_ob_data_type(PGMIO_PCF_OPTIONS_ENUM(o))),
                  it != expected.end() ? it->second : 454u)
            << o;
    }
}

// ---------------------------------------------------------------- option register

TEST_F(OptionsTest, BitstreamOptionDataByOption) {
    struct CASE {
        const char* device;
        uint32_t option;
        uint32_t n_bytes;
        bool result;
        uint32_t n_bits;
        std::vector<uint8_t> value;
    };
    const CASE cases[] = {
        {"ODRUVAN", 54, 4, true, 1, {1, 0, 0, 0}},        // bit 3 of the option word
        {"ODRUVAN", 62, 4, true, 1, {1, 0, 0, 0}},        // position 33: bit 1 of the word
        {"ODRUVAN", 63, 2, true, 12, {0x3C, 0x0A}},       // register bits 40-51
        {"ODRUVAN", 106, 1, true, 1, {1}},                // register bit 52
        {"ODRUVAN", 131, 1, true, 1, {0}},                // register bit 53
        {"ODRUVAN", 63, 1, false, 12, {0x77}},            // one byte short: size set, buffer untouched
        {"ODRUVAN", 7, 1, false, 0xFFFFFFFFu, {0}},       // an option without a road
        {"ODRUVAN", 99, 1, false, 0, {0x77}},             // not in the list
        {"OGORRAN", 63, 2, true, 12, {0x45, 0x03}},       // low 12 bits of the POF id
        {"OGORRAN", 106, 1, false, 1, {0}},               // not a register-addressed family
    };
    for (const CASE& c : cases) {
        auto e = element(c.device, k_druvan_reg);
        const_cast<PGMIO_BITFIELD*>(e->get_bitfield())->set_pof_id(0x12345);
        std::vector<char> buf(c.n_bytes, 0x77);
        uint32_t n_bits = 99;
        EXPECT_EQ(e->get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(c.option), buf.data(), c.n_bytes, &n_bits),
                  c.result)
            << c.device << " " << c.option;
        EXPECT_EQ(n_bits, c.n_bits) << c.device << " " << c.option;
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), c.value) << c.device << " " << c.option;
    }
}

TEST_F(OptionsTest, BitstreamOptionDataGuardsAndBrokenRecords) {
    auto e = element("ODRUVAN", k_druvan_reg);
    char buf[4] = {};
    uint32_t n_bits = 0;
    const auto o = [](uint32_t id) { return PGMIO_PCF_OPTIONS_ENUM(id); };
    EXPECT_FALSE(e->get_bitstream_option_data(o(54), nullptr, 4, &n_bits));
    EXPECT_FALSE(e->get_bitstream_option_data(o(54), buf, 0, &n_bits));
    EXPECT_FALSE(e->get_bitstream_option_data(o(54), buf, 4, nullptr));
    PGM_CHAIN_ELEMENT no_image(device("ODRUVAN"));
    EXPECT_FALSE(no_image.get_bitstream_option_data(o(54), buf, 4, &n_bits));
    EXPECT_EQ(test_support::internal_error([&] { e->get_bitstream_option_data(o(55), buf, 4, &n_bits); }),
              "*n_bits == 1");
    EXPECT_EQ(test_support::internal_error([&] { e->get_bitstream_option_data(o(88), buf, 4, &n_bits); }),
              "(*pcf_options_list_iter)->m_position != 0xffff");
    // A register of four bytes has no bit 52: no answer.
    auto short_reg = element("ODRUVAN", {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_FALSE(short_reg->get_bitstream_option_data(o(106), buf, 4, &n_bits));
    EXPECT_FALSE(short_reg->get_bitstream_option_data(o(63), buf, 4, &n_bits));
    EXPECT_FALSE(short_reg->is_cvp_pcie_image(false));
    auto no_reg = element("ODRUVAN");
    EXPECT_FALSE(no_reg->is_pr_image());
}

// ---------------------------------------------------------------- frame generator

TEST_F(OptionsTest, FrameGeneratorFieldsConcatenateTheirEntries) {
    std::vector<std::string> calls;
    PGMIO_CHAIN_ELEMENT_SEAM s;
    s.f2p_get_fbgen_option_bits = [&](const ZOD_AVOICE* d, const std::string& name,
                                      std::vector<PGMIO_FBGEN_OPTION_BIT>& bits) {
        calls.push_back(d->get_name() + "/" + name);
        bits = {{77, 4, 2}, {41, 0, 8}, {77, 9, 3}, {97, 60, 8}};
        return true;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(s);
    // Register bits 4-5 = 1,0 and 9-11 = 1,1,0: the 5-bit field 0b01101.
    auto e = element("OFBGEN", {0x10, 0x06, 0, 0, 0, 0, 0, 0});
    e->set_user_display_name("shown");
    char buf[2] = {0x55, 0x55};
    uint32_t n_bits = 0;
    EXPECT_TRUE(e->get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(77), buf, 2, &n_bits));
    EXPECT_EQ(n_bits, 5u);
    EXPECT_EQ(buf[0], 0x0D);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(calls, std::vector<std::string>{"OFBGEN/shown"});
    // Through the option map: 106 stands for field 77.
    EXPECT_TRUE(e->get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(106), buf, 2, &n_bits));
    EXPECT_EQ(n_bits, 5u);
    EXPECT_TRUE(e->is_cvp_pcie_image(true));
    EXPECT_FALSE(e->is_pr_image());  // field 97 lies past the register: not gathered
    EXPECT_EQ(test_support::internal_error([&] {
                  e->get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(54), buf, 2, &n_bits);
              }),
              "fbgen_option < UINT(NPCF_OB_DATA_MAX)");
    char small = 0;
    EXPECT_FALSE(e->get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(77), &small, 0, &n_bits));
    EXPECT_EQ(test_support::internal_error([&] {
                  PGMIO_CHAIN_ELEMENT_SEAM wide;
                  wide.f2p_get_fbgen_option_bits = [](const ZOD_AVOICE*, const std::string&,
                                                      std::vector<PGMIO_FBGEN_OPTION_BIT>& bits) {
                      bits = {{41, 0, 16}};
                      return true;
                  };
                  PGMIO_CHAIN_ELEMENT_SEAM_SCOPE inner(wide);
                  e->get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(41), &small, 1, &n_bits);
              }),
              "(*n_bits) <= (n_bytes << 3)");
    EXPECT_EQ(test_support::internal_error([&] {
                  element("ODRUVAN")->get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(77), buf, 2, &n_bits);
              }),
              "m_device->get_fbgen_flow()");
}

TEST_F(OptionsTest, FrameGeneratorReadsWithoutLayout) {
    // An object-file-flow device reads nothing.
    auto ba = element("OBA", {0xFF});
    char buf[1] = {0x55};
    uint32_t n_bits = 7;
    EXPECT_FALSE(ba->get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(77), buf, 1, &n_bits));
    EXPECT_EQ(n_bits, 0u);
    EXPECT_TRUE(ids().empty());
}

TEST_F(OptionsTest, ModifyOptionBitChangesTheFirstOptionFrameAndWarns) {
    std::vector<const PGMIO_BIT_VECTOR*> frames;
    bool answer = true;
    PGMIO_CHAIN_ELEMENT_SEAM s;
    s.f2p_modify_fbgen_option_frame = [&](const ZOD_AVOICE*, const std::string&, PGMIO_BIT_VECTOR* frame,
                                          NPCF_OB_DATA_TYPE option, const unsigned char*, uint32_t n_bytes,
                                          uint32_t* n_bits, unsigned char* buffer) {
        EXPECT_EQ(uint32_t(option), 41u);
        EXPECT_EQ(n_bytes, 2u);
        EXPECT_EQ(buffer, nullptr);
        frames.push_back(frame);
        *n_bits = 9;
        return answer;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(s);
    auto e = element("OFBGEN");
    uint32_t n_bits = 5;
    const unsigned char data[] = {0xAB, 0x01};
    EXPECT_FALSE(e->modify_option_bit(NPCF_OB_DATA_TYPE(41), data, 2, n_bits));  // no list 0
    EXPECT_EQ(n_bits, 0u);
    add_vector(*e, 32, 0, 0);
    add_vector(*e, 32, 3, 33);
    add_vector(*e, 32, 0, 33);
    EXPECT_TRUE(e->modify_option_bit(NPCF_OB_DATA_TYPE(41), data, 2, n_bits));
    EXPECT_EQ(n_bits, 9u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], e->get_bv_list(0)->at(1));
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].id, 16392u);
    EXPECT_EQ(m_recorder.records()[0].text, "Update ERROR_DETECTION option bit to value: 01AB");
    answer = false;
    m_recorder.clear();
    EXPECT_FALSE(e->modify_option_bit(NPCF_OB_DATA_TYPE(41), data, 2, n_bits));
    EXPECT_TRUE(m_recorder.records().empty());
    auto plain = element("ODRUVAN");
    add_vector(*plain, 32, 0, 33);
    EXPECT_FALSE(plain->modify_option_bit(NPCF_OB_DATA_TYPE(41), data, 2, n_bits));
}

// ---------------------------------------------------------------- cached values

TEST_F(OptionsTest, EdcrcDivisorDelayAndEmrInterval) {
    struct CASE {
        uint32_t value;
        uint32_t divisor;
    };
    for (const CASE& c : {CASE{0, 1}, CASE{0x05, 8}, CASE{0x80, 256}, CASE{0x300, 0x600}, CASE{0x01, 2}}) {
        PGMIO_CHAIN_ELEMENT_SEAM s;
        int n_calls = 0;
        s.f2p_get_option_data = [&](const ZOD_AVOICE*, const std::string&, const PGMIO_BIT_VECTOR*,
                                    PGMIO_PCF_OPTIONS_ENUM option) {
            EXPECT_EQ(uint32_t(option), 66u);
            ++n_calls;
            return c.value;
        };
        PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(s);
        auto e = element("ODRUVAN");
        EXPECT_EQ(e->get_edcrc_div(), 0u);  // no option frame
        add_vector(*e, 32, 0);
        EXPECT_EQ(e->get_edcrc_div(), c.divisor) << c.value;
        EXPECT_EQ(e->get_edcrc_div(), c.divisor);
        EXPECT_EQ(n_calls, 1);
    }

    PGMIO_CHAIN_ELEMENT_SEAM s;
    int n_calls = 0;
    s.f2p_get_option_data = [&](const ZOD_AVOICE*, const std::string&, const PGMIO_BIT_VECTOR*,
                                PGMIO_PCF_OPTIONS_ENUM option) -> uint32_t {
        ++n_calls;
        return uint32_t(option) == 89 ? 7u : 0x05u;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(s);
    auto e = element("OADV");
    EXPECT_EQ(e->get_edcrc_delay(), 1u);  // no option frame, nothing cached
    add_vector(*e, 32, 0);
    add_vector(*e, 320, 3);  // load count 10
    EXPECT_EQ(e->get_edcrc_delay(), 7u);
    EXPECT_EQ(e->get_edcrc_delay(), 7u);
    EXPECT_EQ(n_calls, 1);
    // Load count 10, divisor 8: n = 60, x = 10, interval 10.
    EXPECT_EQ(e->get_minimum_emr_interval(), 10u);
    EXPECT_EQ(e->get_minimum_emr_interval(), 10u);
}

TEST_F(OptionsTest, PartialReconfigurationCounts) {
    auto e = element("OADV");
    add_vector(*e, 32, 0);
    add_vector(*e, 3200, 3);
    EXPECT_EQ(e->get_pr_load_count(), 100u);
    auto none = element("OADV");
    add_vector(*none, 32, 0);
    EXPECT_EQ(test_support::internal_error([&] { none->get_pr_load_count(); }), "found");
    auto odd = element("OADV");
    add_vector(*odd, 3201, 3);
    EXPECT_EQ(test_support::internal_error([&] { odd->get_pr_load_count(); }),
              "(bit_size % CONTROL_BLOCK_DATA_WIDTH_32) == 0");
    auto plain = element("ODRUVAN");
    add_vector(*plain, 3200, 3);
    EXPECT_EQ(plain->get_pr_load_count(), 0u);  // not an advanced family

    std::vector<uint32_t> asked;
    PGMIO_CHAIN_ELEMENT_SEAM s;
    s.f2p_get_pcf_option_value = [&](const ZOD_AVOICE*, const std::string&, PGMIO_PCF_OPTIONS_ENUM o) {
        asked.push_back(uint32_t(o));
        return uint32_t(o) - 130;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(s);
    auto adv = element("OADV");
    EXPECT_EQ(adv->get_pr_write_count(), 4u + 5 + 6 + 7 + 8 + 25);
    EXPECT_EQ(adv->get_pr_write_count(), 55u);
    EXPECT_EQ(asked, (std::vector<uint32_t>{134, 135, 136, 137, 138, 155}));
    EXPECT_EQ(element("OADVFB")->get_pr_write_count(), 0u);
    auto stored = element("OADV");
    stored->set_pr_write_count(3);
    EXPECT_EQ(stored->get_pr_write_count(), 3u);
}

TEST_F(OptionsTest, InternalScrubbingRulePerFamily) {
    struct CASE {
        const char* device;
        uint32_t scrub;
        uint32_t edcrc;
        bool expected;
    };
    const CASE cases[] = {
        {"OCALD", 1, 1, true}, {"OCALD", 1, 0, false}, {"OWEND", 1, 1, true}, {"ODRUVAN", 1, 0, true},
        {"ODRUVAN", 1, 1, false}, {"ODRUVAN", 0, 0, false},
    };
    for (const CASE& c : cases) {
        PGMIO_CHAIN_ELEMENT_SEAM s;
        int n_calls = 0;
        s.f2p_get_option_data = [&](const ZOD_AVOICE*, const std::string&, const PGMIO_BIT_VECTOR*,
                                    PGMIO_PCF_OPTIONS_ENUM o) {
            ++n_calls;
            return uint32_t(o) == 109 ? c.scrub : c.edcrc;
        };
        PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(s);
        auto e = element(c.device);
        add_vector(*e, 32, 0);
        EXPECT_EQ(e->internal_scrubbing_enable(), c.expected) << c.device << c.scrub << c.edcrc;
        const int first = n_calls;
        EXPECT_EQ(e->internal_scrubbing_enable(), c.expected);
        EXPECT_EQ(n_calls, first);
    }
    auto no_frame = element("OCALD");
    EXPECT_FALSE(no_frame->internal_scrubbing_enable());
}

TEST_F(OptionsTest, D4FramePositions) {
    auto e = element("ODRUVAN");
    EXPECT_FALSE(e->get_d4_info(0));  // no list 0: nothing computed yet
    for (uint32_t kind : {0u, 3u, 4u, 3u, 4u}) add_vector(*e, 32, kind);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(e->get_d4_info(i), i == 1 || i == 3) << i;
    auto none = element("ODRUVAN");
    add_vector(*none, 32, 3);
    EXPECT_FALSE(none->get_d4_info(0));
}

TEST_F(OptionsTest, RamRangesSortedFirstRecordWins) {
    auto e = element("ODRUVAN");
    uint32_t n = 0;
    ERAM_INFO* ranges = e->get_eram_info(n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ranges[0].start_col, 10u);
    EXPECT_EQ(ranges[0].end_col, 12u);
    EXPECT_EQ(ranges[1].start_col, 42u);  // 40 + 2 first; the later 42 is dropped
    EXPECT_EQ(ranges[1].end_col, 45u);
    EXPECT_EQ(e->get_eram_info(n), ranges);
    ERAM_INFO* lut = e->get_lutram_info(n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(lut[0].start_col, 0u);
    EXPECT_EQ(lut[1].start_col, 6u);
    EXPECT_EQ(lut[1].end_col, 7u);
    n = 5;
    EXPECT_EQ(element("OGEN")->get_eram_info(n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(test_support::internal_error([&] { element("OGORRAN")->get_lutram_info(n); }), "eram_locations != NULL");
}

TEST_F(OptionsTest, FlippedIocsrMatchesNaiveReversal) {
    for (uint32_t n = 1; n <= 200; ++n) {
        auto e = element("ODRUVAN");
        auto* image = const_cast<PGMIO_BITFIELD*>(e->get_bitfield());
        auto* data = static_cast<unsigned char*>(std::malloc((n + 7) / 8));  // the image frees it
        for (uint32_t i = 0; i < (n + 7) / 8; ++i) data[i] = static_cast<unsigned char>(i * 37 + n);
        image->set_cff_base_address(data);
        image->set_cff_bit_size(n);
        EXPECT_EQ(e->get_iocsr_size(), n);
        EXPECT_EQ(e->get_flipped_iocsr_data(), nullptr);  // no list 0
        e->init_bv_list(0);
        std::unique_ptr<unsigned char[]> flipped(e->get_flipped_iocsr_data());
        ASSERT_NE(flipped, nullptr);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t s = n - 1 - i;
            ASSERT_EQ((flipped[i / 8] >> (i % 8)) & 1, (data[s / 8] >> (s % 8)) & 1) << n << " " << i;
        }
        for (uint32_t i = n; i < (n + 7) / 8 * 8; ++i) ASSERT_EQ((flipped[i / 8] >> (i % 8)) & 1, 0) << n;
    }
}

TEST_F(OptionsTest, NandReservedBlockPerFlash) {
    auto e = element("ODRUVAN");
    uint32_t first = 1, second = 1;
    EXPECT_FALSE(e->get_nrb_info(first, second, 0));  // no mapping
    auto* image = const_cast<PGMIO_BITFIELD*>(e->get_bitfield());
    auto make_sec = [](uint32_t start, uint32_t size, bool with_option) {
        auto* sec = new PGMIO_SEC_BITFIELD(64, false);
        auto* mapping = new PGMIO_FLASH_MAPPING();
        if (with_option) {
            const unsigned char area[4] = {};
            mapping->set_option_data(0x10, area, 32, "OPTION_BITS");
            mapping->get_option_data()->set_nand_start(start);
            mapping->get_option_data()->set_nand_size(size);
            mapping->get_option_data()->set_nand_flag(true);
        }
        sec->set_flash_mapping(mapping);
        return sec;
    };
    image->set_sec_bitfield(make_sec(0x100, 0x200, true));
    EXPECT_TRUE(e->get_nrb_info(first, second, 0));
    EXPECT_EQ(first, 0x100u);
    EXPECT_EQ(second, 0x200u);

    auto multi = element("ODRUVAN");
    auto* mimage = const_cast<PGMIO_BITFIELD*>(multi->get_bitfield());
    mimage->set_sec_bitfield(make_sec(0x1, 0x2, true));
    mimage->add_sec_bitfield_list(make_sec(0x300, 0x40, true));
    mimage->add_sec_bitfield_list(make_sec(0, 0, false));
    multi->set_multiple_flash_true();
    multi->set_number_of_flash_device(3);
    EXPECT_TRUE(multi->get_nrb_info(first, second, 0));
    EXPECT_EQ(first, 0x300u);
    EXPECT_FALSE(multi->get_nrb_info(first, second, 1));
    EXPECT_EQ(first, 0xFFFFFFFFu);
    EXPECT_EQ(second, 0u);
    EXPECT_FALSE(multi->get_nrb_info(first, second, 2));  // counted but not listed
}

TEST_F(OptionsTest, CascadedActiveSerialFlash) {
    struct CASE {
        const char* page;
        const char* expected;
        uint32_t count;
        bool refused;
    };
    const CASE cases[] = {
        {"OASC64*2", "OASC64", 2, false},  {"OASC128", "OASC128", 1, false}, {"OASC64*4", nullptr, 0, true},
        {"OASC64*1", nullptr, 0, true},    {"OAS*C", nullptr, 0, true},      {"NOSUCH*2", nullptr, 0, true},
        {"OASC128*2", nullptr, 0, true},  // 2 x 2000 is not 2000
    };
    for (const CASE& c : cases) {
        m_recorder.clear();
        auto e = element("ODRUVAN");
        auto* image = const_cast<PGMIO_BITFIELD*>(e->get_bitfield());
        auto* sec = new PGMIO_SEC_BITFIELD(64, false);
        sec->set_device_name("OASC128");
        sec->set_asc_mode_info(5);
        auto* mapping = new PGMIO_FLASH_MAPPING();
        mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN,
                          new PGMIO_LOGICAL_ADDR_DATA(0, 7, nullptr, 64, 64, c.page, false, 0, false, false, false));
        sec->set_flash_mapping(mapping);
        image->set_sec_bitfield(sec);
        uint32_t count = 9;
        const ZOD_AVOICE* d = e->get_asc_dev_info(count);
        EXPECT_EQ(d, c.expected ? device(c.expected) : nullptr) << c.page;
        EXPECT_EQ(count, c.count) << c.page;
        EXPECT_EQ(ids(), c.refused ? std::vector<unsigned>{210009} : std::vector<unsigned>{}) << c.page;
        EXPECT_EQ(e->get_asc_mode_info(), 5u);
    }
    uint32_t count = 9;
    EXPECT_EQ(element("ODRUVAN")->get_asc_dev_info(count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(element("ODRUVAN")->get_asc_mode_info(), 0u);
    for (int32_t mode = 0; mode < 4; ++mode) EXPECT_EQ(PGM_CHAIN_ELEMENT::get_bitstream_mode(mode), 0);
}

// ---------------------------------------------------------------- CvP and PR

TEST_F(OptionsTest, CvpAndPrImagesFromTheOptionRegister) {
    auto e = element("ODRUVAN", k_druvan_reg);
    EXPECT_TRUE(e->is_cvp_pcie_image(true));
    EXPECT_FALSE(e->is_pr_image());
    EXPECT_TRUE(e->set_cvp_pcie_enabled_flag(true));
    EXPECT_TRUE(e->get_cvp_pcie_enabled_flag());
    EXPECT_FALSE(e->set_cvp_pcie_enabled_flag(false));
    EXPECT_FALSE(e->get_cvp_pcie_enabled_flag());
    auto pr = element("ODRUVAN", {0, 0, 0, 0, 0, 0, 0x20, 0});
    EXPECT_TRUE(pr->is_pr_image());
    EXPECT_FALSE(pr->set_cvp_pcie_enabled_flag(true));
    auto gorran = element("OGORRAN", {0xFF});
    EXPECT_FALSE(gorran->is_cvp_pcie_image(true));
    EXPECT_FALSE(gorran->set_cvp_pcie_enabled_flag(true));
    EXPECT_FALSE(gorran->get_cvp_pcie_enabled_flag());
    PGM_CHAIN_ELEMENT empty;
    EXPECT_FALSE(empty.is_cvp_pcie_image(true));
    EXPECT_FALSE(empty.is_pr_image());
}

TEST_F(OptionsTest, CvpOfObjectFileFlowWarnsOncePerProcess) {
    auto e = element("OBA");
    EXPECT_FALSE(e->is_cvp_pcie_image(true));  // no "cvp_capable"
    BITASM_SOF_DEVICE_INFO* info = e->get_bitasm_device_info();
    info->named_bools["cvp_capable"] = true;
    EXPECT_TRUE(e->is_cvp_pcie_image(true));
    info->basic_info.support_bitasm = true;
    info->named_bools["hps_present"] = true;
    info->named_enums["hps_config_order"] = 1;
    info->hps_first = true;
    e->set_path(FIO_PATH("/designs/top.sof"));
    EXPECT_TRUE(e->is_cvp_pcie_image(false));
    EXPECT_FALSE(e->is_cvp_pcie_image(true));
    EXPECT_FALSE(e->is_cvp_pcie_image(true));
    ASSERT_EQ(ids(), std::vector<unsigned>{20526});
    EXPECT_EQ(m_recorder.records()[0].text,
              "SOF /designs/top.sof for device OBA is compiled with HPS First configuration order option. The CvP "
              "feature will be disabled.");
}

// ---------------------------------------------------------------- tree

TEST_F(OptionsTest, CreatePcfTreeByDeviceAndPath) {
    enum FORM { NONE, DEVICE_FORM, IMAGE_FORM };
    struct CASE {
        const char* device;
        const char* path;
        bool flag;
        FORM form;
        bool result;
        bool available;
        std::vector<unsigned> messages;
    };
    const CASE cases[] = {
        {"OMAKER", "/d/top.sof", false, IMAGE_FORM, true, true, {}},
        {"OMAKER", "/d/top.sof", true, DEVICE_FORM, true, true, {}},
        {"OMAKER", "", false, DEVICE_FORM, true, true, {}},
        {"ONONE", "/d/top.sof", false, NONE, true, false, {}},
        {"OTRAIT", "/d/top.sof", false, NONE, true, false, {}},
        {"ONOREC", "/d/top.sof", false, NONE, false, false, {210009}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " '" + c.path + "' " + (c.flag ? "flag" : ""));
        m_recorder.clear();
        auto e = element(c.device);
        unsigned char* bytes = const_cast<PGMIO_BITFIELD*>(e->get_bitfield())->get_base_address();
        bytes[0] = 0x5A;
        const_cast<PGMIO_BITFIELD*>(e->get_bitfield())->set_security(3);
        e->set_path(FIO_PATH(c.path));
        PGMIO_PCF_INFO* before = e->get_pcf_info();
        EXPECT_EQ(e->create_pcf_tree(c.flag), c.result);
        PGMIO_PCF_INFO* info = e->get_pcf_info();
        ASSERT_NE(info, nullptr);
        EXPECT_NE(info, before);
        EXPECT_EQ(info->is_pcf_available(), c.available);
        EXPECT_EQ(info->get_pof_filename().fullpath(), FIO_PATH(c.path).fullpath());
        EXPECT_EQ(info->is_obj_loaded(), *c.path != 0);
        EXPECT_EQ(info->is_obj_security(), *c.path != 0);
        EXPECT_EQ(info->get_jtag_device_name(), c.device);
        EXPECT_EQ(info->get_part_type(), device(c.device)->get_die_type());
        EXPECT_EQ(info->get_mapped_tree() != nullptr, c.form != NONE);
        if (c.form != NONE) {
            ASSERT_NE(info->get_jed_buf(), nullptr);
            EXPECT_EQ(info->get_jed_buf()[0], c.form == IMAGE_FORM ? 0x5A : 0x00);
        }
        EXPECT_EQ(ids(), c.messages);
    }
}

TEST_F(OptionsTest, CreatePcfTreeOfAnSflElementNamesTheHelperWhileBuilding) {
    std::vector<std::string> calls;
    PGMIO_CHAIN_ELEMENT_SEAM s;
    s.get_helper_filename = [&](const ZOD_AVOICE* d, FIO_PATH* path, bool is_pfl, bool* as_flag,
                                PGM_HELPER_TYPE_ENUM type) {
        calls.push_back(d->get_name() + (is_pfl ? " pfl" : "") + (as_flag ? " flag" : "") + " " +
                        std::to_string(int(type)));
        *path = FIO_PATH("/helpers/sfl_omaker.sof");
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(s);
    PGM_CHAIN_ELEMENT e(device("OMAKER"));
    e.set_path(FIO_PATH("/d/flash.jic"));  // no image: a serial-flash-loader element
    EXPECT_TRUE(e.create_pcf_tree(false));
    EXPECT_EQ(calls, std::vector<std::string>{"OMAKER 0"});
    EXPECT_EQ(e.get_pcf_info()->get_pof_filename().fullpath(), "/d/flash.jic");
    EXPECT_FALSE(e.get_pcf_info()->is_obj_loaded());
}

// ---------------------------------------------------------------- hex text

TEST_F(OptionsTest, HexTextOfBytes) {
    const unsigned char data[] = {0x0A, 0xBC, 0x01};
    EXPECT_EQ(PROGSHARED::convert_byte_array_to_hex_string(data, 3, true, true), "01BC0A");
    EXPECT_EQ(PROGSHARED::convert_byte_array_to_hex_string(data, 3, false, false), "0abc01");
    EXPECT_EQ(PROGSHARED::convert_byte_array_to_hex_string(nullptr, 3, true, true), "");
    EXPECT_EQ(PROGSHARED::convert_byte_array_to_hex_string(data, 0, true, true), "");
}

}  // namespace

}  // namespace chain_element_options_test
