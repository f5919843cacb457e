// The frame-generator bridge's developer overrides: number lists, the range
// and rectangle masks (against the per-bit formulas of the settings), the
// settings record, ERAM frame skipping, the generator's feedback (injected
// faults, option-bit updates), the option-bit overrides behind their
// enabling switch, the "WRITE_<kind>" values of the EMODE blocks, and the
// control-file library's names of dynamic-data kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitgen/bitgen.h"
#include "ctrlfiles/ctrlfiles.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_name_tables.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace {
struct OVERRIDES_TAG {};
}  // namespace

template <>
struct PGMIO_FBGEN_PROXY_PEER<OVERRIDES_TAG> {
    static FBGEN_IGEN*& generator(PGMIO_FBGEN_PROXY& p) { return p.m_generator; }
};

namespace fbgen_overrides_test {

namespace {

using PEER = PGMIO_FBGEN_PROXY_PEER<OVERRIDES_TAG>;
using BYTES = std::vector<unsigned char>;
using test_support::internal_error;
using test_support::message_lines;

class FbgenOverrides : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        fbgen_test_reset();
        // WENDRAL10GX builds through the generator only when asked.
        cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", "on");
        ZOD_AVOICE_INDEX::unload();
    }
    void TearDown() override {
        m_proxy.reset();
        m_element.reset();
        cfg_test_clear();
        fbgen_test_reset();
        ZOD_AVOICE_INDEX::unload();
    }

    // A bridge over an element of the device whose main generator is made
    // and initialised for `family` (as the frame-generator path does).
    PGMIO_FBGEN_PROXY& bridge(const std::string& device = "WENDRAL10GXD1",
                              const std::string& family = "wendral10gx_family") {
        m_proxy.reset();
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device(device));
        m_image = new PGMIO_BITFIELD("Test creator", 96, false, 0, false, 0, false, 16, false);
        m_element->set_bitfield(m_image);  // the element owns it
        m_proxy = std::make_unique<PGMIO_FBGEN_PROXY>(m_element.get());
        FBGEN_IGEN* gen = fbgen_get_factory()->create();
        gen->set_family_name(family);
        EXPECT_EQ(gen->initialize(true, false, true, nullptr, 78), 0);
        PEER::generator(*m_proxy) = gen;
        return *m_proxy;
    }
    FBGEN_IGEN* generator() { return PEER::generator(*m_proxy); }

    // Runs the generator over a small CRAM and reads option bit `type` back
    // from its option-bit frame through the device's layout.
    uint32_t option_after_run(NPCF_OB_DATA_TYPE type) {
        const BYTES cram(32, 0);
        generator()->get_block("CRAM", 0)->load_image_data(FBGEN_AREA_CRAM, cram.data(), 256, 0);
        EXPECT_TRUE(generator()->generate());
        const FBGEN_IBLOCK* ob = generator()->get_block("OPTION_BITS", 0);
        PGMIO_BIT_VECTOR frame(uint64_t(ob->get_frame_bytes(0)) * 8, false, PGMIO_GENERAL_BV_FRAME);
        ob->copy_frame(0, frame.get_base_address());
        const PGMIO_F2P engine(ZOD_AVOICE_INDEX::lookup_device("WENDRAL10GXD1"), "WENDRAL10GXD1");
        return engine.get_fbgen_option_data(&frame, type);
    }

    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
    PGMIO_BITFIELD* m_image = nullptr;
    std::unique_ptr<PGMIO_FBGEN_PROXY> m_proxy;
};

std::vector<bool> bits_of(const BYTES& bytes, size_t n) {
    std::vector<bool> out(n);
    for (size_t k = 0; k < n; ++k) out[k] = ((bytes[k / 8] >> (k % 8)) & 1u) != 0;
    return out;
}

BYTES pattern(size_t n_bytes) {
    BYTES out(n_bytes);
    uint32_t x = 0x1234567;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return out;
}

}  // namespace

// Numbers between "@" characters; an empty item or one that is not a number
// empties the list, and a text without two "@" gives none.
TEST(FbgenNumberList, ItemsBetweenAtSigns) {
    struct CASE {
        const char* text;
        std::vector<uint32_t> list;
    };
    const CASE cases[] = {
        {"@10@20@30@", {10, 20, 30}},
        {"@10@@30@", {}},
        {"10@20", {}},
        {"@12x@", {}},
        {"@5@12x@7@", {}},
        {"@ 7 @0x10@", {7, 16}},
        {"lead@1@2@trail", {1, 2}},
        {"@4294967295@", {0xFFFFFFFFu}},
        {"@4294967296@", {}},
        {"", {}},
        {"@", {}},
        {"@@", {}},
    };
    for (const CASE& c : cases) EXPECT_EQ(PGMIO_FBGEN_PROXY::parse_number_list(c.text), c.list) << c.text;
}

// Range mask over a 16-bit area, prefix "PGMIO_RANGE_MASK": MASKOFF clears
// the bits inside the pairs, otherwise those outside; a size other than the
// area's, a malformed list or bounds outside the area change nothing.
TEST_F(FbgenOverrides, RangeMask) {
    struct CASE {
        const char* name;
        const char* size;
        const char* list;
        bool maskoff;
        BYTES expected;
    };
    const CASE cases[] = {
        {"inside cleared", "16", "@4@7@", true, {0x0F, 0xFF}},
        {"outside cleared", "16", "@4@7@", false, {0xF0, 0x00}},
        {"first above last", "16", "@4@3@", true, {0xFF, 0xFF}},
        {"last past the area", "16", "@4@16@", false, {0xFF, 0xFF}},
        {"other size", "15", "@4@7@", true, {0xFF, 0xFF}},
        {"odd count", "16", "@4@", true, {0xFF, 0xFF}},
        {"bad item", "16", "@4@x@", true, {0xFF, 0xFF}},
        {"overlapping pairs", "16", "@2@9@0@3@", true, {0x00, 0xFC}},
        {"two pairs outside", "16", "@0@0@15@15@", false, {0x01, 0x80}},
    };
    PGMIO_FBGEN_PROXY& proxy = bridge();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("PGMIO_RANGE_MASK_CRAM_DATA_SIZE", c.size);
        cfg_test_set_value("PGMIO_RANGE_MASK_CRAM_DATA", c.list);
        cfg_test_set_value("PGMIO_RANGE_MASK_CRAM_MASKOFF", c.maskoff ? "on" : "off");
        BYTES data{0xFF, 0xFF};
        proxy.apply_dyn_data_range_settings(data.data(), 16, "PGMIO_RANGE_MASK", "CRAM");
        EXPECT_EQ(data, c.expected);
        // Another area's name reads other settings.
        BYTES other{0xFF, 0xFF};
        proxy.apply_dyn_data_range_settings(other.data(), 16, "PGMIO_RANGE_MASK", "ERAM");
        EXPECT_EQ(other, (BYTES{0xFF, 0xFF}));
    }
}

// Rectangle mask, prefix "PGMIO_RECT_MASK": 4 columns by 2 rows, the
// rectangle columns 1-2 of row 0 is bits 1 and 2 by rows, bits 2 and 4 by
// columns (column k / 2, row k % 2).
TEST_F(FbgenOverrides, RectangleMask) {
    struct CASE {
        const char* name;
        const char* list;
        bool by_column, maskoff;
        unsigned char expected;
    };
    const CASE cases[] = {
        {"rows inside", "@1@0@2@0@", false, true, 0xF9},
        {"columns inside", "@1@0@2@0@", true, true, 0xEB},
        {"rows outside", "@1@0@2@0@", false, false, 0x06},
        {"columns outside", "@1@0@2@0@", true, false, 0x14},
        {"column past the area", "@1@0@4@0@", false, true, 0xFF},
        {"row past the area", "@1@0@2@2@", false, true, 0xFF},
        {"first column above last", "@2@0@1@0@", false, true, 0xFF},
        {"not four numbers", "@1@0@2@", false, true, 0xFF},
    };
    PGMIO_FBGEN_PROXY& proxy = bridge();
    cfg_test_set_value("PGMIO_RECT_MASK_MCU_DATA_COL_SIZE", "4");
    cfg_test_set_value("PGMIO_RECT_MASK_MCU_DATA_ROW_SIZE", "2");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("PGMIO_RECT_MASK_MCU_DATA", c.list);
        cfg_test_set_value("PGMIO_RECT_MASK_MCU_MASKOFF", c.maskoff ? "on" : "off");
        cfg_test_set_value("PGM_SOF_MCU_DATA_IN_COL_ADDRESSING", c.by_column ? "on" : "off");
        BYTES data{0xFF};
        proxy.apply_dyn_data_settings(data.data(), 8, "PGMIO_RECT_MASK", "MCU");
        EXPECT_EQ(data[0], c.expected);
    }
    cfg_test_set_value("PGMIO_RECT_MASK_MCU_DATA", "@1@0@2@0@");
    cfg_test_set_value("PGMIO_RECT_MASK_MCU_DATA_ROW_SIZE", "3");  // 12 bits: not the area
    BYTES data{0xFF};
    proxy.apply_dyn_data_settings(data.data(), 8, "PGMIO_RECT_MASK", "MCU");
    EXPECT_EQ(data[0], 0xFF);
}

// Larger areas against the settings' per-bit rule: every bit whose position
// lies in some range (or rectangle) is cleared with MASKOFF on, every other
// bit with it off; bits at byte edges and whole bytes alike.
TEST_F(FbgenOverrides, MasksFollowThePerBitRule) {
    PGMIO_FBGEN_PROXY& proxy = bridge();
    const uint32_t n = 13 * 29;  // 377 bits: 13 columns, 29 rows
    const BYTES original = pattern((n + 7) / 8);
    const std::vector<std::vector<uint32_t>> range_lists = {{3, 200, 150, 170, 370, 376}, {0, 7}, {8, 15, 17, 17}};
    for (const auto& list : range_lists) {
        std::string text = "@";
        for (uint32_t v : list) text += std::to_string(v) + "@";
        for (bool maskoff : {true, false}) {
            SCOPED_TRACE(text + (maskoff ? " maskoff" : ""));
            cfg_test_set_value("PGMIO_RANGE_MASK_ERAM_DATA_SIZE", std::to_string(n));
            cfg_test_set_value("PGMIO_RANGE_MASK_ERAM_DATA", text);
            cfg_test_set_value("PGMIO_RANGE_MASK_ERAM_MASKOFF", maskoff ? "on" : "off");
            BYTES data = original;
            proxy.apply_dyn_data_range_settings(data.data(), n, "PGMIO_RANGE_MASK", "ERAM");
            const std::vector<bool> before = bits_of(original, n), after = bits_of(data, n);
            for (uint32_t k = 0; k < n; ++k) {
                bool inside = false;
                for (size_t i = 0; i < list.size(); i += 2) inside |= list[i] <= k && k <= list[i + 1];
                ASSERT_EQ(after[k], before[k] && inside != maskoff) << "bit " << k;
            }
            EXPECT_EQ(data[data.size() - 1] >> (n % 8), original.back() >> (n % 8));  // beyond the area
        }
    }
    cfg_test_set_value("PGMIO_RECT_MASK_ERAM_DATA_COL_SIZE", "13");
    cfg_test_set_value("PGMIO_RECT_MASK_ERAM_DATA_ROW_SIZE", "29");
    const std::vector<uint32_t> rects = {2, 3, 10, 20, 0, 0, 12, 1, 5, 25, 5, 28};
    std::string text = "@";
    for (uint32_t v : rects) text += std::to_string(v) + "@";
    cfg_test_set_value("PGMIO_RECT_MASK_ERAM_DATA", text);
    for (bool by_column : {false, true}) {
        for (bool maskoff : {true, false}) {
            SCOPED_TRACE(std::string(by_column ? "columns" : "rows") + (maskoff ? " maskoff" : ""));
            cfg_test_set_value("PGM_SOF_ERAM_DATA_IN_COL_ADDRESSING", by_column ? "on" : "off");
            cfg_test_set_value("PGMIO_RECT_MASK_ERAM_MASKOFF", maskoff ? "on" : "off");
            BYTES data = original;
            proxy.apply_dyn_data_settings(data.data(), n, "PGMIO_RECT_MASK", "ERAM");
            const std::vector<bool> before = bits_of(original, n), after = bits_of(data, n);
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t col = by_column ? k / 29 : k % 13;
                const uint32_t row = by_column ? k % 29 : k / 13;
                bool inside = false;
                for (size_t i = 0; i < rects.size(); i += 4)
                    inside |= rects[i] <= col && col <= rects[i + 2] && rects[i + 1] <= row && row <= rects[i + 3];
                ASSERT_EQ(after[k], before[k] && inside != maskoff) << "bit " << k;
            }
        }
    }
}

// Every setting of the settings record, by its key; unset keys leave the
// defaults; the feedback record comes back with its option-bit updates
// emptied.
TEST_F(FbgenOverrides, SettingsFillTheGeneratorRecord) {
    PGMIO_FBGEN_PROXY& proxy = bridge();
    const std::pair<const char*, const char*> values[] = {
        {"BITGEN_SET_CRAM_TO_ZERO", "on"},
        {"BITGEN_CLEAR_ADDR_REG", "on"},
        {"BITGEN__START_FRAME_INDEX", "4"},
        {"BITGEN__END_FRAME_INDEX", "5"},
        {"BITGEN_CRAM_START_FRAME_INDEX", "6"},
        {"BITGEN_ETH_END_FRAME_INDEX", "7"},
        {"BITGEN_SKIP_ERAM_BLOCK", "on"},
        {"BITGEN_SKIP__BLOCK", "on"},
        {"BITGEN_ENFORCE_D4_SEGMENTS", "3"},
        {"BITGEN_RANDOM_FILLER", "0x5A5A"},
        {"FBGEN_ERROR_INJECTION_LOCATION_FORMAT", "258"},
        {"BITGEN_FAULT_INJECTION_LOCATIONS", "@10@20@30@"},
        {"FBGEN_CALCULATE_COLUMN_EDCRC", "on"},
        {"FBGEN_CALCULATE_ERROR_CORRECTION_PATTERN", "7"},
    };
    for (const auto& [key, value] : values) cfg_test_set_value(key, value);
    generator()->get_mgr_murmel()->ob_updates.push_back({41, 1, false});
    FBGEN_MGR_MURMEL* feedback = proxy.apply_generator_settings();
    EXPECT_EQ(feedback, generator()->get_mgr_murmel());
    EXPECT_TRUE(feedback->ob_updates.empty());

    const FBGEN_SETTINGS& s = *generator()->get_settings();
    EXPECT_TRUE(s.cram_to_zero);
    EXPECT_TRUE(s.clear_addr_reg);
    EXPECT_EQ(s.start_frame_index[0], 4);
    EXPECT_EQ(s.end_frame_index[0], 5);
    EXPECT_EQ(s.start_frame_index[37], 6);
    EXPECT_EQ(s.end_frame_index[106], 7);
    EXPECT_EQ(s.end_frame_index[37], -1);
    EXPECT_EQ(s.start_frame_index[106], -1);
    EXPECT_TRUE(s.skip_block[38]);
    EXPECT_TRUE(s.skip_block[0]);
    EXPECT_FALSE(s.skip_block[37]);
    EXPECT_EQ(s.enforce_d4_segments, 3u);
    EXPECT_EQ(s.random_filler, 0x5A5Au);
    EXPECT_EQ(s.error_injection_location_format, 2u);  // the low 8 bits
    EXPECT_EQ(s.fault_injection_locations, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_TRUE(s.calculate_column_edcrc);
    EXPECT_EQ(s.error_correction_pattern, 7u);

    // A second fill from no settings puts every default back, the location
    // list included.
    cfg_test_clear();
    proxy.apply_generator_settings();
    const FBGEN_SETTINGS defaults;
    EXPECT_EQ(s.start_frame_index, defaults.start_frame_index);
    EXPECT_EQ(s.skip_block, defaults.skip_block);
    EXPECT_TRUE(s.fault_injection_locations.empty());
    EXPECT_FALSE(s.cram_to_zero);
    EXPECT_EQ(internal_error([&] {
                  PGMIO_FBGEN_PROXY empty(m_element.get());
                  empty.apply_generator_settings();
              }),
              "m_generator != NULL");
}

// ERAM frame skipping: modes 15, 17 and 19 skip where the element asks for
// it unless PGM_DISABLE_ERAM_FRAME_SKIPPING is on; otherwise
// PGM_ENABLE_ERAM_FRAME_SKIPPING decides. The phantom-bit switch is copied.
TEST_F(FbgenOverrides, EramSkippingFollowsModeElementAndSwitches) {
    struct CASE {
        PGMIO_CONFIG_SCHEME mode;
        bool element_asks, disable, enable, skipping;
    };
    const CASE cases[] = {
        {PGMIO_CS_SINGLE_INTERNAL_IMAGE, true, false, false, true},
        {PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE, true, false, false, true},
        {PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES, true, false, false, true},
        {PGMIO_CS_SINGLE_INTERNAL_IMAGE, true, true, false, false},
        {PGMIO_CS_SINGLE_INTERNAL_IMAGE, true, true, true, true},
        {PGMIO_CS_SINGLE_INTERNAL_IMAGE, false, false, false, false},
        {PGMIO_CS_SINGLE_INTERNAL_IMAGE, false, false, true, true},
        {PGMIO_CONFIG_SCHEME(16), true, false, false, false},
        {PGMIO_CONFIG_SCHEME(18), true, false, true, true},
        {PGMIO_CONFIG_SCHEME(0), true, false, false, false},
    };
    PGMIO_FBGEN_PROXY& proxy = bridge();
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " asks " << c.element_asks << " disable " << c.disable
                                        << " enable " << c.enable);
        m_image->set_prog_mode(c.mode);
        m_element->set_skip_eram_if_necessary(c.element_asks);
        cfg_test_set_value("PGM_DISABLE_ERAM_FRAME_SKIPPING", c.disable ? "on" : "off");
        cfg_test_set_value("PGM_ENABLE_ERAM_FRAME_SKIPPING", c.enable ? "on" : "off");
        cfg_test_set_value("BITGEN_CRAM_SKIP_PHANTOMBIT_EDCEC_CHECK", c.enable ? "on" : "off");
        proxy.apply_eram_skip_settings();
        EXPECT_EQ(generator()->get_settings()->eram_frame_skipping, c.skipping);
        EXPECT_EQ(generator()->get_settings()->skip_phantombit_check, c.enable);
    }
}

// Injected faults: the column-CRC option bit set (or, switch off, reported
// as "default" and left alone), then one 16387 per fault, and the lists
// emptied.
TEST_F(FbgenOverrides, InjectedFaultsAreReported) {
    for (bool update : {true, false}) {
        SCOPED_TRACE(update);
        cfg_test_clear();
        cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", "on");
        if (!update) cfg_test_set_value("PGM_FI_UPDATE_COL_CRC_OB", "off");
        PGMIO_FBGEN_PROXY& proxy = bridge();
        FBGEN_MGR_MURMEL* fb = generator()->get_mgr_murmel();
        fb->cram_injected_faults = {{3, 5, 6}, {9, 1}};
        fb->cram_injected_bs_faults = {{4, 7, 8}, {10, 2}};
        fb->cram_injected_edcrc_faults = {{5, 9, 10}, {11, 3}};
        MSG_RECORDER recorder;
        proxy.apply_generator_feedback();
        EXPECT_EQ(message_lines(recorder),
                  (std::vector<std::string>{
                      std::string("W 16392 Update DISABLE_COL_BITS_UPDATED option bit to value: ") +
                          (update ? "1 (Disabled)" : "default"),
                      "W 16387 Inject fault at SOF frame 3, bit(s): 5, 6\n\t\tBS frame 4, bit(s): 7, 8\n\t\tEDCRC "
                      "frame 5, bit(s): 9, 10",
                      "W 16387 Inject fault at SOF frame 9, bit(s): 1\n\t\tBS frame 10, bit(s): 2\n\t\tEDCRC frame "
                      "11, bit(s): 3"}));
        EXPECT_TRUE(fb->cram_injected_faults.empty());
        EXPECT_EQ(option_after_run(NPCF_OB_DATA_TYPE(70)), update ? 1u : 0u);
    }
}

// The feedback's internal checks: parallel lists of one length, entries of
// more than one number and equal lengths, a one-bit column-CRC option bit.
TEST_F(FbgenOverrides, MalformedFeedbackIsAnInternalError) {
    struct CASE {
        const char* name;
        std::vector<std::vector<uint32_t>> faults, bs, edcrc;
        const char* family;
        const char* error;
    };
    const char* const sizes =
        "get_mgr_murmel()->cram_injected_faults.size() == get_mgr_murmel()->cram_injected_bs_faults.size() && "
        "get_mgr_murmel()->cram_injected_faults.size() == get_mgr_murmel()->cram_injected_edcrc_faults.size()";
    const char* const entries =
        "(*iter).size() > 1 && (*iter).size() == (*bs_iter).size() && (*iter).size() == (*edcrc_iter).size()";
    const CASE cases[] = {
        {"lists of other lengths", {{1, 2}}, {}, {{1, 2}}, "wendral10gx_family", sizes},
        {"an entry of one number", {{1}}, {{1}}, {{1}}, "wendral10gx_family", entries},
        {"entries of other lengths", {{1, 2}}, {{1, 2, 3}}, {{1, 2}}, "wendral10gx_family", entries},
        // CALDRITH's layout has no DISABLE_COL_BITS_UPDATED.
        {"no column-CRC option bit", {{1, 2}}, {{1, 2}}, {{1, 2}}, "caldrith_family", "ob_size == 1"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_FBGEN_PROXY& proxy = bridge("CALDRITH5ES", c.family);
        FBGEN_MGR_MURMEL* fb = generator()->get_mgr_murmel();
        fb->cram_injected_faults = c.faults;
        fb->cram_injected_bs_faults = c.bs;
        fb->cram_injected_edcrc_faults = c.edcrc;
        MSG_RECORDER recorder;
        EXPECT_EQ(internal_error([&] { proxy.apply_generator_feedback(); }), c.error);
    }
}

// Option-bit updates: written as the low bits of the value; reported as
// 16392 with eight upper-case digits unless quiet; an option bit the block
// lacks is passed over.
TEST_F(FbgenOverrides, OptionBitUpdates) {
    struct CASE {
        const char* name;
        FBGEN_OB_UPDATE update;
        std::vector<std::string> messages;
        uint32_t read_back;
    };
    const CASE cases[] = {
        {"reported", {45, 0xFA, false}, {"W 16392 Update ERROR_DETECTION_CLOCK_DIVISOR option bit to value: 000000FA"}, 2},
        {"quiet", {45, 3, true}, {}, 3},
        {"absent from the block", {33, 1, false}, {}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_FBGEN_PROXY& proxy = bridge();
        generator()->get_mgr_murmel()->ob_updates.push_back(c.update);
        MSG_RECORDER recorder;
        proxy.apply_generator_feedback();
        EXPECT_EQ(message_lines(recorder), c.messages);
        EXPECT_TRUE(generator()->get_mgr_murmel()->ob_updates.empty());
        EXPECT_EQ(option_after_run(NPCF_OB_DATA_TYPE(45)), c.read_back);
    }
}

// Option-bit overrides PGMIO_OB_OVERRIDE_<name> (a hexadecimal number) act
// only while PGMIO_ENABLE_OB_OVERRIDES is on, each write reported as 16392;
// text that is not a number and option bits the block lacks are passed over.
TEST_F(FbgenOverrides, OptionBitOverridesNeedTheirSwitch) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        cfg_test_set_value("PGMIO_ENABLE_OB_OVERRIDES", enabled ? "on" : "off");
        cfg_test_set_value("PGMIO_OB_OVERRIDE_CHECK_ID", "1");
        cfg_test_set_value("PGMIO_OB_OVERRIDE_POF_LENGTH", "0x89abcdef");
        cfg_test_set_value("PGMIO_OB_OVERRIDE_DECOMPRESSION", "zz");
        cfg_test_set_value("PGMIO_OB_OVERRIDE_JTAG_ID", "1");
        PGMIO_FBGEN_PROXY& proxy = bridge();
        MSG_RECORDER recorder;
        proxy.apply_option_bit_overrides();
        const std::vector<std::string> expected = {"W 16392 Update POF_LENGTH option bit to value: 89ABCDEF",
                                                   "W 16392 Update CHECK_ID option bit to value: 00000001"};
        EXPECT_EQ(message_lines(recorder), enabled ? expected : std::vector<std::string>{});
        EXPECT_EQ(option_after_run(NPCF_OB_DATA_TYPE(51)), enabled ? 0x89ABCDEFu : 0u);
    }
}

// "WRITE_<kind>" values: hexadecimal bytes written to the kind's area of
// EMODE1 and then EMODE2; text that is not hexadecimal is ignored; a kind the
// blocks lack, or a generator without both EMODE blocks, writes nothing.
TEST_F(FbgenOverrides, WriteSettingsGoToBothEmodeBlocks) {
    cfg_test_set_value("WRITE_OPTION_BITS", "A5C3");
    cfg_test_set_value("WRITE_EMODE_BITS_6_31", "XY");
    cfg_test_set_value("WRITE_JTAG_ID", "01");
    PGMIO_FBGEN_PROXY& proxy = bridge();
    fbgen_test_reset();
    proxy.apply_write_settings();
    std::vector<std::string> writes;
    for (const FBGEN_TEST_CALL& c : fbgen_test_call_log())
        if (c.op == "write_data") writes.push_back(c.block + ":" + c.text);
    EXPECT_EQ(writes, (std::vector<std::string>{"EMODE1:write_data(OPTION_BITS,data,0,32,0)",
                                                "EMODE2:write_data(OPTION_BITS,data,0,32,0)"}));
    for (const char* name : {"EMODE1", "EMODE2"}) {
        BYTES data(32, 0xEE);
        generator()->get_block(name, 0)->copy_data(data.data());
        BYTES expected(32, 0);
        // The OPTION_BITS area follows 122 bits of EMODE_BITS areas.
        expected[15] = 0x94;  // bits 122-127: 0xA5's bits 0-5
        expected[16] = 0x0E;  // 0xA5's bits 6-7, 0xC3's bits 0-5
        expected[17] = 0x03;  // 0xC3's bits 6-7
        EXPECT_EQ(data, expected) << name;
    }

    PGMIO_FBGEN_PROXY& without = bridge("CALDRITH5ES", "caldrith_family");
    fbgen_test_reset();
    without.apply_write_settings();
    for (const FBGEN_TEST_CALL& c : fbgen_test_call_log()) EXPECT_NE(c.op, "write_data");
}

// The control-file library names dynamic-data kinds (kind 3, 36 values) and
// option bits (kind 4, 454 values); anything else is unsupported.
TEST(FbgenControlFileNames, TypeEnumNames) {
    std::string name = "x";
    for (uint32_t i = 0; i < 36; ++i) {
        ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, name, i));
        EXPECT_EQ(name, PGMIO_NPCF_DYN_DATA_NAMES[i]);
    }
    EXPECT_TRUE(NPCF_MANAGER::check_type_enum_supported(3, name, 0));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(NPCF_MANAGER::check_type_enum_supported(3, name, 35));
    EXPECT_EQ(name, "SECTOR_GROUP_HALF");
    EXPECT_TRUE(NPCF_MANAGER::check_type_enum_supported(4, name, 70));
    EXPECT_EQ(name, "DISABLE_COL_BITS_UPDATED");
    EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(3, name, 36));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(4, name, 454));
    EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(5, name, 0));
}

}  // namespace fbgen_overrides_test
