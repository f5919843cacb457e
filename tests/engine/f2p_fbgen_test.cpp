// Programmer bits of frame-generator option frames: the DECOMPRESSION and
// JTAG_ID settings handed to the bridge's bit-access record, and the
// error-detection clock divisor correction of a built option frame (the die
// and speed-grade table with its messages, the switch, a frame without the
// divisor field, and the element's cached divisor read again after the
// rewrite). Option frames are built field by field through
// modify_fbgen_option_frame on the device's own layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles.h"
#include "devicedb/devicedb.h"
#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "partnames/partnames.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_bit_access_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

struct FBGEN_BITS_TEST_TAG;

template <>
struct PGMIO_F2P_PEER<FBGEN_BITS_TEST_TAG> {
    static void update(const PGMIO_F2P& f2p, PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element) {
        f2p.update_ed_clk_div_option(frame, element);
    }
    // A generator layout of the test's own (W = 8, L = 16) without the
    // divisor (45): ED enable (41) at bit 0 only.
    static void drop_divisor(PGMIO_F2P& f2p) {
        std::vector<NPCF_OB_DATA> entries = {{41, 0, 0, 1}};
        f2p.m_fbgen_flow = true;
        f2p.m_cb_data_width = 8;
        f2p.m_fbgen_option_bits_parallel_length = 16;
        delete f2p.m_fbgen_option_bits;
        f2p.m_fbgen_option_bits = new NPCF_DYN_DATA(10, std::move(entries), 128, true);
    }
};

namespace f2p_fbgen_test {

namespace {

using PEER = PGMIO_F2P_PEER<FBGEN_BITS_TEST_TAG>;
using test_support::internal_error;

const char* severity_word(MSG_SEVERITY s) {
    switch (s) {
        case MSG_SEVERITY::ERROR: return "Error";
        case MSG_SEVERITY::WARNING: return "Warning";
        case MSG_SEVERITY::INFO: return "Info";
        default: return "?";
    }
}

std::vector<std::string> shown(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const MSG_RECORD& m : recorder.records())
        out.push_back(std::string(severity_word(m.severity)) + " (" + std::to_string(m.id) + "): " + m.text);
    return out;
}

const ZOD_AVOICE* device_named(const std::string& name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

class FbgenBits : public test_support::SettingsFixture {
protected:
    // An element of `device` named `part`, with an image and, in list 0, an
    // option frame (L x W bits and the CRC) with ED enable and the divisor
    // code set through the builder. The builder is the element's device's,
    // or CALDRITH5's for a device whose family keeps the conversion engine
    // (family 15): the correction reads the family, die and part from the
    // element and the fields through the builder's layout.
    struct BUILT {
        std::unique_ptr<PGM_CHAIN_ELEMENT> element;
        std::unique_ptr<PGMIO_F2P> f2p;
        PGMIO_BIT_VECTOR* frame = nullptr;  // owned by the element's list 0
    };
    static BUILT build(const std::string& device, const std::string& part, uint32_t ed_enable, uint32_t code,
                       bool caldrith_layout = false) {
        BUILT b;
        b.element = std::make_unique<PGM_CHAIN_ELEMENT>(device_named(device));
        b.element->set_device_full_name(part);
        b.element->set_bitfield(new PGMIO_BITFIELD("Test creator", 64, false, 0, false, 0, false, 16, false));
        b.f2p = std::make_unique<PGMIO_F2P>(device_named(caldrith_layout ? "CALDRITH5" : device), part);
        b.frame = new PGMIO_BIT_VECTOR(16 * 8 + 32, false, PGMIO_OPTION_FRAME);
        write(*b.f2p, b.frame, 41, ed_enable);
        write(*b.f2p, b.frame, 45, code);
        b.element->init_bv_list(0);
        b.element->get_bv_list(0)->push_back(b.frame);
        return b;
    }
    static void write(const PGMIO_F2P& f2p, PGMIO_BIT_VECTOR* frame, uint32_t option, uint32_t value) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(value), 0, 0, 0};
        uint32_t n_bits = 0;
        ASSERT_TRUE(f2p.modify_fbgen_option_frame(frame, NPCF_OB_DATA_TYPE(option), bytes, 4, &n_bits, nullptr));
    }
};

TEST_F(FbgenBits, DataNamesOfTheDatabase) {
    EXPECT_EQ(dstr_get_debug_string(device_named("CALDRITH5ES")->get_die_type()), "CALDRITH5ES_A");
    EXPECT_EQ(dstr_get_debug_string(device_named("CALDRITH5ES2")->get_die_type()), "CALDRITH5ES2");
    EXPECT_EQ(dstr_get_debug_string(device_named("CALDRITH5")->get_die_type()), "CALDRITH5_P");
    EXPECT_TRUE(device_named("CALDRITH5ES2")->get_info()->as_cb_hold_time_issue);
    EXPECT_FALSE(device_named("CALDRITH5")->get_info()->as_cb_hold_time_issue);
    const DEV_PART_MANAGER parts;
    for (const char* grade : {"1", "2", "3"}) {
        const DEV_PART_ENUM part = parts.get_part_enum_by_string(std::string("WENDRAL10GXD1F") + grade);
        ASSERT_NE(part, DEV_PART_GENERIC) << grade;
        EXPECT_EQ(dstr_get_debug_string(parts.get_marketing_speed_of(part, true)), grade);
    }
    EXPECT_EQ(parts.get_marketing_speed_of(parts.get_part_enum_by_string("WENDRAL10GXD1"), true),
              DEV_SPEED_GRADE_NONE);
    EXPECT_EQ(parts.get_marketing_speed_of(DEV_PART_GENERIC, true), DEV_SPEED_GRADE_NONE);
    EXPECT_EQ(dstr_get_debug_string(DEV_SPEED_GRADE_NONE), "");
}

TEST_F(FbgenBits, DivisorTable) {
    const std::string changed_to_2 =
        "Warning (18890): The CRC error detection clock divisor has been changed to 2, because the previous "
        "divisor 1 is not supported by the current device.";
    const std::string changed_to_4 =
        "Warning (18890): The CRC error detection clock divisor has been changed to 4, because the previous "
        "divisor 1 is not supported by the current device.";
    const std::string changed_6_to_4 =
        "Warning (18890): The CRC error detection clock divisor has been changed to 4, because the previous "
        "divisor 6 is not supported by the current device.";
    const std::string disabled = "Info (17909): Error detection has been disabled";
    struct CASE {
        const char* name;
        const char* device;
        const char* part;
        bool caldrith_layout;  // family 15 keeps the conversion engine: CALDRITH5's layout
        uint32_t ed_enable;
        uint32_t cur;
        bool skip_setting;
        uint32_t ed_after;
        uint32_t code_after;
        std::vector<std::string> messages;
    };
    const std::vector<CASE> cases = {
        {"production die, speed 2, code 0", "CALDRITH5", "CALDRITH5F2", false, 1, 0, false, 1, 1, {changed_to_2}},
        {"production die, speed 2, code 3", "CALDRITH5", "CALDRITH5F2", false, 1, 3, false, 1, 3, {}},
        {"family 15, speed 3, code 0", "WENDRAL10GXD1", "WENDRAL10GXD1F3", true, 1, 0, false, 1, 1, {changed_to_2}},
        {"family 15, speed 1, code 0", "WENDRAL10GXD1", "WENDRAL10GXD1F1", true, 1, 0, false, 1, 0, {}},
        {"family 15, no speed grade", "WENDRAL10GXD1", "WENDRAL10GXD1", true, 1, 0, false, 1, 0, {}},
        {"CALDRITH5ES_ die", "CALDRITH5ES", "CALDRITH5ES", false, 1, 0, false, 0, 0, {disabled}},
        {"CALDRITH4ES_ die", "CALDRITH4ES", "CALDRITH4ES", false, 1, 0, false, 0, 2, {disabled, changed_to_4}},
        {"CALDRITH5ES2 die", "CALDRITH5ES2", "CALDRITH5ES2", false, 1, 3, false, 1, 2, {changed_6_to_4}},
        {"CALDRITH5ES2 die, code 2 already", "CALDRITH5ES2", "CALDRITH5ES2", false, 1, 2, false, 1, 2, {}},
        {"setting on", "CALDRITH4ES", "CALDRITH4ES", false, 1, 0, true, 1, 0, {}},
        {"error detection off", "CALDRITH4ES", "CALDRITH4ES", false, 0, 0, false, 0, 0, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.skip_setting) cfg_test_set_value("PGMIO_SKIP_ED_CLK_DIV_UPDATE", "on");
        BUILT b = build(c.device, c.part, c.ed_enable, c.cur, c.caldrith_layout);
        MSG_RECORDER recorder;
        PEER::update(*b.f2p, b.frame, b.element.get());
        EXPECT_EQ(shown(recorder), c.messages);
        EXPECT_EQ(b.f2p->get_fbgen_option_data(b.frame, NPCF_OB_DATA_TYPE(41)), c.ed_after);
        EXPECT_EQ(b.f2p->get_fbgen_option_data(b.frame, NPCF_OB_DATA_TYPE(45)), c.code_after);
    }
}

TEST_F(FbgenBits, AFrameWithoutTheDivisorIsAnInternalError) {
    BUILT b = build("CALDRITH5ES2", "CALDRITH5ES2", 1, 0);
    PEER::drop_divisor(*b.f2p);
    EXPECT_EQ(internal_error([&] { PEER::update(*b.f2p, b.frame, b.element.get()); }), "data != nullptr");
}

TEST_F(FbgenBits, TheElementReadsTheRewrittenDivisor) {
    BUILT b = build("CALDRITH5", "CALDRITH5F2", 1, 0);
    EXPECT_EQ(b.element->get_edcrc_div(), 1u);
    MSG_RECORDER recorder;
    PEER::update(*b.f2p, b.frame, b.element.get());
    EXPECT_EQ(b.element->get_edcrc_div(), 2u);
}

TEST_F(FbgenBits, ProgrammerBitsGoToTheBridgesRecord) {
    struct CASE {
        const char* name;
        bool compress;
        uint32_t user_code;
        uint8_t decompression;
    };
    const std::vector<CASE> cases = {
        {"compression on", true, 0x12345678, 0},
        {"compression off", false, 0xA0B0C0D0, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // CALDRITH5's control file gives the user code 4 bytes.
        BUILT b = build("CALDRITH5", "CALDRITH5F2", 1, 0);
        b.element->set_compress_bitstream(c.compress);
        b.element->get_mutable_bitfield()->set_jtag_user_code(c.user_code);
        PGMIO_FBGEN_PROXY proxy(b.element.get());
        proxy.init_bit_access();
        ASSERT_NE(proxy.get_bit_access(), nullptr);
        b.f2p->set_programmer_bits_in_fbgen(&proxy, b.element.get(), nullptr);
        const auto& settings = proxy.get_bit_access()->get_settings();
        ASSERT_EQ(settings.size(), 2u);
        const PGMIO_FBGEN_BIT_SETTING& d = *settings.front();
        EXPECT_EQ(d.group_name + "/" + d.block_name + "/" + d.data_name, "OPTION_BITS/OPTION_BITS/DECOMPRESSION");
        EXPECT_EQ(d.value, std::vector<uint8_t>{c.decompression});
        const PGMIO_FBGEN_BIT_SETTING& j = *settings.back();
        EXPECT_EQ(j.group_name + "/" + j.block_name + "/" + j.data_name, "OPTION_BITS/JTAG_ID/JTAG_ID");
        // The engine's user-code width: all 32 bits, little-endian.
        ASSERT_EQ(PGMIO_F2P_DATA_ACCESS(b.f2p.get()).get_num_jtag_user_code_bits(), 32u);
        EXPECT_EQ(j.value, (std::vector<uint8_t>{static_cast<uint8_t>(c.user_code),
                                                 static_cast<uint8_t>(c.user_code >> 8),
                                                 static_cast<uint8_t>(c.user_code >> 16),
                                                 static_cast<uint8_t>(c.user_code >> 24)}));
    }
}

}  // namespace

}  // namespace f2p_fbgen_test
