// The frame builder's construction on the shipped device database: a builder
// for every device of the frame-based and frame-generator families, the
// counts of each device, the developer settings that alter a bitstream
// (device id, engineering-sample bitstream, flip bits), copies and the data
// view; and the platform stand-ins the constructor reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "ctrlfiles/ctrlfiles.h"
#include "devicedb/devicedb.h"
#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_family_counts.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"
#include "usagereport/usagereport.h"

namespace {
struct CORE_TEST_TAG {};
}  // namespace

// The fields the tests compare.
template <>
struct PGMIO_F2P_PEER<CORE_TEST_TAG> {
    static uint32_t frame_bits(const PGMIO_F2P& b) { return b.m_frame_bits; }
    static uint32_t n_frames(const PGMIO_F2P& b) { return b.m_n_frames; }
    static uint32_t width(const PGMIO_F2P& b) { return b.m_cb_data_width; }
    static uint32_t parallel_frame_size(const PGMIO_F2P& b) { return b.m_parallel_frame_size; }
    static uint32_t phantom(const PGMIO_F2P& b) { return b.m_n_phantom_bits; }
    static uint32_t padding(const PGMIO_F2P& b) { return b.m_frame_padding_bits; }
    static uint32_t postamble(const PGMIO_F2P& b) { return b.m_num_device_postamble_bits; }
    static uint32_t start(const PGMIO_F2P& b) { return b.m_n_serial_start_bits; }
    static uint32_t crc(const PGMIO_F2P& b) { return b.m_n_serial_crc_bits; }
    static uint32_t edcrc(const PGMIO_F2P& b) { return b.m_n_edcrc_bits; }
    static uint32_t device_id(const PGMIO_F2P& b) { return b.m_device_id; }
    static uint32_t user_code_bits(const PGMIO_F2P& b) { return b.m_num_jtag_user_code_bits; }
    static uint32_t option_length(const PGMIO_F2P& b) { return b.m_fbgen_option_bits_parallel_length; }
    static bool fbgen(const PGMIO_F2P& b) { return b.m_fbgen_flow; }
    static bool es_bitstream(const PGMIO_F2P& b) { return b.m_es_bitstream; }
    static bool es_device(const PGMIO_F2P& b) { return b.m_es_device; }
    static const uint32_t* parallel_padding(const PGMIO_F2P& b) { return b.m_parallel_padding_bits; }
    static const std::vector<PGMIO_F2P_FLIP_BIT>& flips(const PGMIO_F2P& b) { return b.m_flip_bits; }
    static const uint16_t* crc_table(const PGMIO_F2P& b) { return b.m_crc16_table; }
};

namespace core_test {

namespace {

using PEER = PGMIO_F2P_PEER<CORE_TEST_TAG>;

const ZOD_AVOICE* device_named(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

bool is_engine_device(const ZOD_AVOICE* d) {
    // A device without programming-control data has nothing to convert.
    if (d->get_pcf_info() == nullptr || stl_toupper_copy(d->get_pcf()) == "NONE") return false;
    return d->get_fbgen_flow() || pgmio_f2p_family_counts(d->get_user_family_type()) != nullptr;
}

class F2pCore : public ::testing::Test {
protected:
    void SetUp() override { cfg_test_clear(); }
    void TearDown() override {
        cfg_test_clear();
        GEN_RAND::test_clear_seed();
    }
};

struct COUNTS {
    const char* name;
    uint32_t frame_bits, n_frames, width, parallel_frame_size, phantom, padding, header, postamble, start, crc, edcrc;
};
extern const COUNTS k_counts[76];

// WENDRAL10GXD1 and SYNPRW10 are not among them: their family keeps the
// conversion engine as its default flow (f2p_is_family_default), and that
// family has no frame counts.
const char* const k_generator_devices[] = {"YSSELTARND1",  "ORVELTARND1",  "ORVELTARND2", "ORVELTARND3",
                                           "TESKARD1",     "TESKARD2",     "CALDRITH5ES", "CALDRITH5ES2",
                                           "CALDRITH4ES",  "CALDRITH5",    "ESTRINTARND1", "SYNHPSFB",
                                           "CALDRITH6ES",  "CALDRITH1",    "CALDRITH2",   "SYNSEUN"};

// Every shipped device of a frame-based or frame-generator family gets a
// frame builder whose frame geometry covers the device's image and ends each
// frame on a control-block word.
TEST_F(F2pCore, EveryShippedEngineDeviceBuilds) {
    std::set<std::string> built;
    for (const ZOD_AVOICE* d : ZOD_AVOICE_INDEX::get_device_list()) {
        if (!is_engine_device(d)) continue;
        SCOPED_TRACE(d->get_name());
        MSG_RECORDER recorder;
        PGMIO_F2P builder(d, d->get_name());
        EXPECT_TRUE(recorder.records().empty());
        const uint32_t w = PEER::width(builder);
        EXPECT_TRUE(w == 8 || w == 32) << w;
        if (PEER::fbgen(builder)) {
            ASSERT_NE(builder.get_fbgen_option_bits(), nullptr);
            EXPECT_GT(PEER::option_length(builder), 0u);
            EXPECT_EQ(PEER::frame_bits(builder), 0u);
        } else {
            const PGMIO_PCF_FILE_INFO* record = pgmio_f2p_pcf_file_info(d, "device");
            EXPECT_EQ(uint64_t(PEER::frame_bits(builder)) * PEER::n_frames(builder), record->get_device_bit_count(true));
            EXPECT_EQ((PEER::frame_bits(builder) + PEER::padding(builder)) % w, 0u);
            EXPECT_EQ(PEER::postamble(builder) % w, 0u);
            EXPECT_TRUE(d->get_info()->support_legacy_f2p);
        }
        built.insert(d->get_name());
    }
    std::set<std::string> expected(std::begin(k_generator_devices), std::end(k_generator_devices));
    for (const COUNTS& c : k_counts) expected.insert(c.name);
    for (const std::string& name : expected) EXPECT_TRUE(built.count(name)) << name << " was not built";
    for (const std::string& name : built) EXPECT_TRUE(expected.count(name)) << name << " is not in the tables";
}


// F, N, W and P are the device's frame constants; the rest follows from its
// user family (6.102's table): padding = CRC + start + filler + phantom bits
// (or, without phantom bits, the bits that end F + padding on a word), and a
// W = 32 device's postamble of (option 150 + 19 + 117 + 118) words.
const COUNTS k_counts[76] = {
    {"GORRAN1KD1", 100, 4, 8, 13, 0, 12, 16, 16, 1, 8, 0},
    {"SYNHPS32", 64, 1, 32, 2, 0, 32, 16, 736, 1, 8, 0},
    {"SYNHPS8", 64, 1, 8, 8, 0, 16, 16, 16, 1, 8, 0},
    {"YLVER20KD1", 4, 1492, 8, 1, 0, 12, 16, 16, 1, 8, 0},
    {"YLVER20KCD1", 12, 3, 8, 2, 0, 12, 16, 16, 1, 8, 0},
    {"YLVER20KED1", 12, 3, 8, 2, 0, 12, 16, 16, 1, 8, 0},
    {"YLVERIID1", 100, 3, 8, 100, 0, 12, 16, 16, 1, 8, 0},
    {"DUNMIRELD1", 40, 3, 8, 6, 8, 32, 256, 296, 8, 16, 0},
    {"SYNSEU2", 8, 4, 8, 1, 0, 24, 256, 296, 8, 16, 0},
    {"SYNROAD", 48, 2, 8, 8, 16, 40, 256, 296, 8, 16, 0},
    {"SYNROADAS", 48, 2, 8, 8, 16, 40, 256, 296, 8, 16, 0},
    {"SYNROADC2", 48, 2, 8, 8, 16, 40, 256, 296, 8, 16, 0},
    {"SYNROADXL", 32768, 65472, 8, 4096, 0, 24, 256, 296, 8, 16, 0},
    {"SYNROADM", 32768, 512, 8, 4096, 0, 24, 256, 296, 8, 16, 0},
    {"ORMANDIIGZD1", 48, 4, 8, 6, 16, 40, 256, 2096, 8, 16, 16},
    {"ORMANDVD1", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"ORMANDVD2", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"ORMANDVD3", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"ORMANDVD4", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"SYNORM", 64, 1, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"KEYORMANDV", 64, 1, 32, 4660, 149088, 149152, 1024, 736, 32, 16, 32},
    {"ORMANDVGZD1", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"SYNPRORM", 128, 14, 32, 4, 32, 96, 1024, 736, 32, 16, 32},  // the direct-flow PR devices
    {"SYNPRORMGZ", 256, 20, 32, 8, 32, 96, 1024, 736, 32, 16, 32},
    {"SYNPRWDV", 192, 21, 32, 6, 32, 96, 1024, 736, 32, 16, 32},
    {"SYNPRDRV", 128, 24, 32, 4, 32, 96, 1024, 736, 32, 16, 32},
    {"SELTROVED1", 36, 4, 8, 5, 4, 28, 256, 296, 8, 16, 0},
    {"SYNSEU1", 8, 4, 8, 1, 0, 24, 256, 296, 8, 16, 0},
    {"RILKD1", 60, 4, 8, 8, 4, 28, 256, 472, 8, 16, 0},
    {"SYNRILK", 16, 8, 8, 3, 8, 32, 256, 472, 8, 16, 0},
    {"WENDRAL10LPD1", 36, 4, 8, 5, 4, 28, 256, 472, 8, 16, 0},
    {"WENDRALIID1", 36, 4, 8, 5, 4, 28, 256, 288, 8, 16, 0},
    {"WENDRALIID2", 36, 4, 8, 5, 4, 28, 256, 288, 8, 16, 0},
    {"WENDRALIVED1", 36, 4, 8, 5, 4, 28, 256, 472, 8, 16, 0},
    {"WENDRALIVED2", 36, 4, 8, 5, 4, 28, 256, 472, 8, 16, 0},
    {"WENDRALIVED3", 36, 4, 8, 5, 4, 28, 256, 472, 8, 16, 0},
    {"WENDRALVGX25F", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"WENDRALVGT75F", 2560, 4, 32, 80, 32, 96, 1024, 736, 32, 16, 32},  // the end-to-end CvP device
    {"WENDRALVE50F", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"WENDRALVSX50F", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"WENDRALVD5GT150F", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"WENDRALVGT300F", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"WENDRALVSX120F", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"MEVOD1", 12, 3, 8, 2, 0, 12, 16, 16, 1, 8, 0},
    {"FERROW_ARMD1", 12, 3, 8, 2, 0, 12, 16, 16, 1, 8, 0},
    {"TRENN10KD1", 20, 3, 8, 3, 0, 12, 16, 16, 1, 8, 0},
    {"TRENN10KAD1", 20, 3, 8, 3, 0, 12, 16, 16, 1, 8, 0},
    {"TRENN10KBD1", 20, 3, 8, 3, 0, 12, 16, 16, 1, 8, 0},
    {"TRENN10KED1", 20, 3, 8, 3, 0, 12, 16, 16, 1, 8, 0},
    {"TRENN6KD1", 20, 3, 8, 3, 0, 12, 16, 16, 1, 8, 0},
    {"MAZRIND1", 40, 4, 8, 6, 24, 48, 256, 2096, 8, 16, 16},
    {"FENNICKD1", 36, 4, 8, 5, 4, 28, 256, 472, 8, 16, 0},
    {"DRAVONIIGXD1", 40, 3, 8, 6, 8, 32, 256, 296, 8, 16, 0},
    {"DRAVONIIGXD2", 40, 3, 8, 6, 8, 32, 256, 296, 8, 16, 0},
    {"DRAVONIIGXD3", 40, 3, 8, 6, 8, 32, 256, 296, 8, 16, 0},
    {"DRAVONIIGXD4ES", 40, 3, 8, 6, 8, 32, 256, 296, 8, 16, 0},
    {"DRAVONIIGXD5", 40, 3, 8, 6, 8, 32, 256, 296, 8, 16, 0},
    {"DRAVONIIGXLITED1", 40, 3, 8, 6, 8, 32, 256, 296, 8, 16, 0},
    {"DRAVONVD1", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"SYNSEU3", 64, 6, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"LX3PHN30KR262", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"LX9VHN810BR83", 64, 4, 32, 2, 32, 96, 1024, 736, 32, 16, 32},
    {"SYNDRV", 64, 1, 32, 2, 32, 96, 1024, 2592, 32, 16, 32},
    {"SYNDRVLR", 64, 1, 32, 2, 32, 96, 1024, 2592, 32, 16, 32},
    {"DRUVAND1", 36, 4, 8, 5, 4, 28, 256, 472, 8, 16, 0},
    {"DRUVAND2", 36, 4, 8, 5, 4, 28, 256, 472, 8, 16, 0},
    {"KEYDRUVAN", 36, 4, 8, 5, 4, 28, 256, 472, 8, 16, 0},
    {"LNQD1", 40, 4, 8, 6, 24, 48, 256, 2096, 8, 16, 16},
    {"LNQD2", 40, 4, 8, 6, 24, 48, 256, 2096, 8, 16, 16},
    {"OSPELD1", 448, 3, 8, 56, 16, 40, 256, 2096, 8, 16, 16},
    {"SYNOSP", 96, 1, 8, 52, 336, 360, 256, 2096, 8, 16, 16},
    {"SYNHELPHOST", 96, 1, 8, 52, 336, 360, 256, 2096, 8, 16, 16},
    {"SYNHELPBARE", 96, 1, 8, 52, 336, 360, 256, 2096, 8, 16, 16},
    {"VINTRYD1", 36, 4, 8, 5, 4, 28, 256, 288, 8, 16, 0},
    {"LX3V85", 2000, 2, 8, 250, 0, 24, 256, 296, 8, 16, 0},
    {"LX3V70B912G2ES", 1440, 2, 8, 180, 0, 24, 256, 296, 8, 16, 0},
};

TEST_F(F2pCore, CountsOfEachFrameBasedDevice) {
    for (const COUNTS& c : k_counts) {
        SCOPED_TRACE(c.name);
        PGMIO_F2P b(device_named(c.name), c.name);
        EXPECT_EQ(PEER::frame_bits(b), c.frame_bits);
        EXPECT_EQ(PEER::n_frames(b), c.n_frames);
        EXPECT_EQ(PEER::width(b), c.width);
        EXPECT_EQ(PEER::parallel_frame_size(b), c.parallel_frame_size);
        EXPECT_EQ(PEER::phantom(b), c.phantom);
        EXPECT_EQ(PEER::padding(b), c.padding);
        EXPECT_EQ(PEER::start(b), c.start);
        EXPECT_EQ(PEER::crc(b), c.crc);
        EXPECT_EQ(PEER::edcrc(b), c.edcrc);
        const PGMIO_F2P_DATA_ACCESS view(&b);
        EXPECT_EQ(view.get_frame_padding_bits(), c.padding);
        EXPECT_EQ(view.get_num_header_bits(), c.header);
        EXPECT_EQ(view.get_num_device_postamble_bits(), c.postamble);
        EXPECT_EQ(view.get_num_serial_crc_bits(), c.crc);
        EXPECT_EQ(view.get_num_edcrc_bits(), c.edcrc);
    }
}

// The forward word-line families carry both sets of start words; the others
// none, and the second set then keeps its 255s.
TEST_F(F2pCore, StartWordsOfTheForwardFamilies) {
    PGMIO_F2P forward(device_named("ORMANDVD1"), "ORMANDVD1");
    const PGMIO_F2P_DATA_ACCESS view(&forward);
    EXPECT_EQ(view.get_frame_start_pad_words(), 6u);
    EXPECT_EQ(view.get_option_preamble(), 0x6A6A6A6Au);
    EXPECT_EQ(view.get_num_option_preamble_bits(), 32u);
    EXPECT_EQ(view.get_num_option_reg_bits(), 440u);
    EXPECT_EQ(view.get_num_parallel_crc_bits(), 16u);
    PGMIO_F2P reversed(device_named("RILKD1"), "RILKD1");
    const PGMIO_F2P_DATA_ACCESS other(&reversed);
    EXPECT_EQ(other.get_frame_start_pad_words(), 0u);
    EXPECT_EQ(other.get_option_preamble(), 0x6Au);
}

// A generator device takes its width, option-bit block and user-code width
// from its family control file and record; the older-family counts stay 0.
TEST_F(F2pCore, GeneratorDeviceReadsItsControlFile) {
    struct CASE {
        const char* name;
        uint32_t width;
        uint32_t length;
        size_t entries;
    };
    const CASE cases[] = {{"TESKARD1", 32, 4, 14}, {"CALDRITH5ES", 8, 16, 15}, {"SYNHPSFB", 32, 4, 16}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_F2P b(device_named(c.name), c.name);
        EXPECT_TRUE(PEER::fbgen(b));
        EXPECT_EQ(PEER::width(b), c.width);
        EXPECT_EQ(PEER::option_length(b), c.length);
        ASSERT_NE(b.get_fbgen_option_bits(), nullptr);
        EXPECT_EQ(b.get_fbgen_option_bits()->get_ob_datas()->size(), c.entries);
        EXPECT_TRUE(b.get_fbgen_option_bits()->get_xflip());
        EXPECT_EQ(PEER::frame_bits(b), 0u);
        EXPECT_EQ(PEER::padding(b), 0u);
        EXPECT_EQ(PEER::user_code_bits(b), 0u);
        EXPECT_EQ(PEER::device_id(b), device_named(c.name)->get_swid(0));
    }
}

// "PGMIO_USE_DEVICE_ID" equal to the software id changes nothing; another
// value is used and reported with both ids; LNQ's two dies read their own
// setting.
TEST_F(F2pCore, DeviceIdSettingOverridesAndReports) {
    struct CASE {
        const char* device;
        const char* setting;
        const char* value;
        uint32_t id;
        bool posted;
    };
    const CASE cases[] = {
        {"RILKD1", "PGMIO_USE_DEVICE_ID", "0xE01", 0xE01, false},
        {"RILKD1", "PGMIO_USE_DEVICE_ID", "0x1234", 0x1234, true},
        {"TESKARD1", "PGMIO_USE_DEVICE_ID", "0x55", 0x55, true},
        {"LNQD2", "PGMIO_USE_DEVICE_ID", "0x77", 0x4202, false},
        {"LNQD2", "PGMIO_SET_LNQ2_DEVICE_ID", "0x77", 0x77, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.setting);
        cfg_test_clear();
        cfg_test_set_value(c.setting, c.value);
        const uint32_t true_id = device_named(c.device)->get_swid(0);
        MSG_RECORDER recorder;
        PGMIO_F2P b(device_named(c.device), c.device);
        EXPECT_EQ(PEER::device_id(b), c.id);
        if (!c.posted) {
            EXPECT_TRUE(recorder.records().empty());
            continue;
        }
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::INFO);
        EXPECT_EQ(recorder.records()[0].id, 210100u);
        char text[200];
        std::snprintf(text, sizeof text,
                      "The tessaly.ini file specifies a Device ID value of 0x%X, overriding the true Device ID value "
                      "of 0x%X",
                      c.id, true_id);
        EXPECT_EQ(recorder.records()[0].text, text);
    }
}

// Die 1116: the part's engineering-sample trait gives the flag, and
// "pgm_force_bitstream" overrides it, reporting only a change.
TEST_F(F2pCore, EngineeringSampleBitstreamOfDie1116) {
    struct CASE {
        const char* part;
        const char* force;  // null: unset
        bool es;
        const char* posted;  // second argument of 210062, null: nothing
    };
    const CASE cases[] = {
        {"LX3V70B912G2ES", nullptr, true, nullptr},
        {"LX3V70B912G2ES", "LX3V70", false, "NON-ES"},
        {"LX3V70B912G2ES", "lx3v70es", true, nullptr},
        {"NOT_A_PART", nullptr, false, nullptr},
        {"NOT_A_PART", "lx3v70es", true, "ES"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + (c.force ? c.force : "-"));
        cfg_test_clear();
        if (c.force) cfg_test_set_value("pgm_force_bitstream", c.force);
        MSG_RECORDER recorder;
        PGMIO_F2P b(device_named("LX3V70B912G2ES"), c.part);
        EXPECT_EQ(PEER::es_bitstream(b), c.es);
        if (!c.posted) {
            EXPECT_TRUE(recorder.records().empty());
            continue;
        }
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].id, 210062u);
        EXPECT_EQ(recorder.records()[0].text, std::string("Design compiled for ") + c.part +
                                                  " device, but tessaly.ini file specifies use of " + c.posted +
                                                  " bitstream");
    }
    // The production device never takes the flag.
    cfg_test_set_value("pgm_force_bitstream", "lx3v70es");
    MSG_RECORDER recorder;
    PGMIO_F2P production(device_named("LX3V85"), "LX3V85");
    EXPECT_FALSE(PEER::es_bitstream(production));
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(F2pCore, EngineeringSampleDevicesByName) {
    EXPECT_TRUE(PEER::es_device(PGMIO_F2P(device_named("DRAVONIIGXD4ES"), "x")));
    EXPECT_FALSE(PEER::es_device(PGMIO_F2P(device_named("DRAVONIIGXD1"), "x")));
    // Only the named dies ask.
    EXPECT_FALSE(PEER::es_device(PGMIO_F2P(device_named("CALDRITH5ES"), "x")));
}

// The flip-bit text as the pattern reads it, with checked numbers.
TEST(F2pFlipText, PairsAsThePatternReadsThem) {
    struct CASE {
        const char* name;
        const char* text;
        std::vector<std::pair<int32_t, int32_t>> pairs;
    };
    const CASE cases[] = {
        {"two pairs", "(3,7), (-1,5)", {{3, 7}, {-1, 5}}},
        {"junk after a pair ends the reading", "(3,7)x(4,1)", {{3, 7}}},
        {"a pair at the end", "(3,7)", {{3, 7}}},
        {"blanks before the numbers", "( 3, +7) (4,1)", {{3, 7}, {4, 1}}},
        {"a blank before the comma is no pair", "(3 ,7)", {}},
        {"leading blank is no pair", " (3,7)", {}},
        {"unclosed pair", "(3,7", {}},
        {"negatives", "(-2,-3),(0,0)", {{-2, -3}, {0, 0}}},
        {"int range", "(2147483647,-2147483648)", {{2147483647, INT32_MIN}}},
        {"overflow ends the reading", "(1,2),(2147483648,1),(3,4)", {{1, 2}}},
        {"a huge number ends the reading", "(99999999999999999999,1)", {}},
        {"no digits", "(,1)", {}},
        {"empty", "", {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const PGMIO_F2P_FLIP_PAIR& p : pgmio_f2p_scan_flip_text(c.text)) got.emplace_back(p.frame, p.bit);
        EXPECT_EQ(got, c.pairs);
    }
}

// The builder's list: a negative pair becomes one random pair in range, a bit
// beyond the frame is dropped, the rest keep their order.
TEST_F(F2pCore, FlipBitListOfTheBuilder) {
    PGMIO_F2P plain(device_named("RILKD1"), "RILKD1");
    EXPECT_TRUE(PEER::flips(plain).empty());

    cfg_test_set_value("PGMIO_F2P_FLIP_BITS", "(3,7), (-1,5)");
    PGMIO_F2P b(device_named("RILKD1"), "RILKD1");
    ASSERT_EQ(PEER::flips(b).size(), 2u);
    EXPECT_EQ(PEER::flips(b)[0], (PGMIO_F2P_FLIP_BIT{3, 7}));
    EXPECT_LT(PEER::flips(b)[1].frame, 4u);
    EXPECT_LT(PEER::flips(b)[1].bit, 60u);

    cfg_test_set_value("PGMIO_F2P_FLIP_BITS", "(3,7)x(4,1)");
    EXPECT_EQ(PEER::flips(PGMIO_F2P(device_named("RILKD1"), "RILKD1")), (std::vector<PGMIO_F2P_FLIP_BIT>{{3, 7}}));

    // RILKD1's frames hold 60 bits: bit 60 would be inverted outside them.
    cfg_test_set_value("PGMIO_F2P_FLIP_BITS", "(1,59) (2,60),(0,4000000000)(9,0)");
    EXPECT_EQ(PEER::flips(PGMIO_F2P(device_named("RILKD1"), "RILKD1")), (std::vector<PGMIO_F2P_FLIP_BIT>{{1, 59}}));

    // The simulated upset is one random pair whatever else is set; a fixed
    // seed gives a fixed frame.
    cfg_test_set_value("PGMIO_SIMULATE_SEU", "on");
    GEN_RAND::test_fix_seed(7);
    const PGMIO_F2P first(device_named("RILKD1"), "RILKD1");
    const PGMIO_F2P second(device_named("RILKD1"), "RILKD1");
    ASSERT_EQ(PEER::flips(first).size(), 1u);
    ASSERT_EQ(PEER::flips(second).size(), 1u);
    EXPECT_EQ(PEER::flips(first)[0].frame, PEER::flips(second)[0].frame);
    EXPECT_LT(PEER::flips(first)[0].bit, 60u);
}

// A copy owns its own tables and layout and reads the same.
TEST_F(F2pCore, CopiesAreDeep) {
    cfg_test_set_value("PGMIO_F2P_FLIP_BITS", "(1,2)");
    auto original = std::make_unique<PGMIO_F2P>(device_named("DUNMIRELD1"), "DUNMIRELD1");
    PGMIO_F2P copy(*original);
    PGMIO_F2P assigned(device_named("TESKARD1"), "TESKARD1");
    assigned = *original;
    const uint32_t* table = PEER::parallel_padding(*original);
    original.reset();
    for (const PGMIO_F2P* b : {&copy, &assigned}) {
        EXPECT_NE(PEER::parallel_padding(*b), table);
        EXPECT_EQ(PEER::parallel_padding(*b)[7], 1u);
        EXPECT_EQ(PEER::padding(*b), 32u);
        EXPECT_EQ(PEER::flips(*b), (std::vector<PGMIO_F2P_FLIP_BIT>{{1, 2}}));
        EXPECT_EQ(PEER::crc_table(*b)[1], 0xC0C1u);
    }
    PGMIO_F2P generator(device_named("TESKARD1"), "TESKARD1");
    const PGMIO_F2P generator_copy(generator);
    EXPECT_NE(generator_copy.get_fbgen_option_bits(), generator.get_fbgen_option_bits());
    EXPECT_EQ(generator_copy.get_fbgen_option_bits()->get_ob_datas()->size(), 14u);
}

// The production call of the initialisation vector is the builder's own:
// without an option frame it answers the builder's copy of the element's IV
// and posts nothing.
TEST_F(F2pCore, SeamIvIsTheBuildersCopy) {
    const ZOD_AVOICE* device = device_named("LX3V70B912G2ES");
    PGM_CHAIN_ELEMENT element(device);
    element.init_key(PGM_AES_KEY_1);
    element.initialize_iv();
    const uint32_t n_bytes = element.get_n_iv_bits() / 8;
    ASSERT_GT(n_bytes, 0u);
    for (uint32_t i = 0; i < n_bytes; ++i) element.get_iv()[i] = static_cast<unsigned char>(0x70 + i);
    PGMIO_F2P b(device, "LX3V70B912G2ES");
    unsigned char* iv = nullptr;
    MSG_RECORDER recorder;
    EXPECT_TRUE(pgmio_f2p_seam_production_get_iv(b, &element, nullptr, iv));
    EXPECT_TRUE(recorder.records().empty());
    ASSERT_NE(iv, nullptr);
    EXPECT_NE(iv, element.get_iv());
    EXPECT_EQ(std::vector<unsigned char>(iv, iv + n_bytes),
              std::vector<unsigned char>(element.get_iv(), element.get_iv() + n_bytes));
}

// The UTR1ES road is bound: on the shipped database an engineering-sample
// element gets the production device's frames (option frame, 12 CFF frames,
// one data frame per 1440 image bits, two postamble vectors) and nothing is
// posted.
TEST_F(F2pCore, SeamUtr1esRoadBuildsOnTheShippedDatabase) {
    const ZOD_AVOICE* device = device_named("LX3V70B912G2ES");
    PGM_CHAIN_ELEMENT element(device);
    element.set_bitfield(new PGMIO_BITFIELD("core_test", 2880, false, 13646, false, 0, false, 32, false));
    element.init_bv_list(0);
    PGMIO_F2P b(device, "LX3V70B912G2ES");
    MSG_RECORDER recorder;
    EXPECT_TRUE(pgmio_f2p_seam_production_create_utr1es_adjusted_bitstream(b, &element, nullptr));
    EXPECT_TRUE(recorder.records().empty());
    std::vector<uint64_t> sizes;
    for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0)) sizes.push_back(v->get_bit_size());
    std::vector<uint64_t> want = {2280};
    want.insert(want.end(), 12, 8096);
    want.insert(want.end(), {2024, 2024, 280, 16});
    EXPECT_EQ(sizes, want);
}

// ---- the stand-ins the constructor and the engine read

TEST(F2pStandIns, ControlFileDescriptions) {
    EXPECT_EQ(NPCF_DATA_SERVER::tessaly_get_npcf_info("no_such_family", 0, 0, true), nullptr);
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::tessaly_get_npcf_info("ESTRINTARN_FAMILY", 0, 0, true));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->get_cb_data_width(), 32u);
    ASSERT_EQ(info->get_block_list()->size(), 5u);  // header, options, IOCSR, core start, CRAM
    const NPCF_BLOCK& options = (*info->get_block_list())[1];
    EXPECT_EQ(options.get_type(), 33u);
    EXPECT_EQ(options.get_length(), 4u);
    ASSERT_EQ(options.get_dyn_data_list()->size(), 1u);
    const NPCF_DYN_DATA& layout = (*options.get_dyn_data_list())[0];
    EXPECT_EQ(layout.get_type(), 10u);
    EXPECT_EQ(layout.get_total_ob_bits(), 128u);
    const NPCF_OB_DATA& last = layout.get_ob_datas()->back();
    EXPECT_EQ(last.get_type(), 128u);
    EXPECT_EQ(last.get_bit_index(), 107u);
    EXPECT_EQ(last.get_n_bits(), 1u);  // HPS_IO_RELEASE_EN is one flag bit
}

TEST(F2pStandIns, PartByName) {
    DEV_PART_MANAGER parts;
    EXPECT_EQ(parts.get_part_enum_by_string("no such part"), DEV_PART_GENERIC);
    const DEV_PART_ENUM part = parts.get_part_enum_by_string("lx3v70b912g2es");
    EXPECT_NE(part, DEV_PART_GENERIC);
    EXPECT_TRUE(parts.test_part_trait_of(part, DEV_PART_TRAIT_ENUM(14)));
}

TEST(F2pStandIns, SeededGeneratorAndItsHook) {
    GEN_RAND a(42);
    GEN_RAND b(42);
    GEN_RAND c(43);
    const uint32_t first = a.get_rand();
    EXPECT_EQ(first, b.get_rand());
    EXPECT_NE(first, c.get_rand());
    EXPECT_NE(first, a.get_rand());
    GEN_RAND::test_fix_seed(42);
    EXPECT_EQ(GEN_RAND(1).get_rand(), first);
    GEN_RAND::test_clear_seed();
    EXPECT_NE(GEN_RAND(1).get_rand(), first);
}

TEST(F2pStandIns, UsageReportSwitch) {
    cfg_test_clear();
    EXPECT_FALSE(mr2_is_enabled());
    cfg_test_set_value("pgm_usage_report", "on");
    EXPECT_TRUE(mr2_is_enabled());
    mr2_test_set_enabled(false);
    EXPECT_FALSE(mr2_is_enabled());
    mr2_test_clear_enabled();
    EXPECT_TRUE(mr2_is_enabled());
    cfg_test_clear();
}

}  // namespace

}  // namespace core_test
