// Construction of the PR bitstream generator PGMIO_PR_BITS: family routing
// of the setup and element constructors, the frame layouts and counts, the
// embedded-RAM frame sets, the direct flow's work elements and MLAB-mode
// mask, the frame generator's set-up and its failures, the developer
// settings and their derived switches, the PR id messages, and the
// construction status that records problems of the PMSF and the settings
// instead of stopping (posted once by check_construction_status). Every
// object is deleted in the test, so the leak checker sees the destructor
// free what the constructors made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "bitgen/bitgen.h"
#include "noticer/noticer.h"
#include "partnames/partnames.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prefstore/prefstore.h"
#include "pr/pr_fixture.h"
#include "support/devicedb_root_environment.h"
#include "support/file_environment.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {
struct CTOR_TAG {};
}  // namespace

// The class befriends the template; declared here so it can be specialised.
template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<CTOR_TAG> {
    using BITS = PGMIO_PR_BITS;
    static bool fbgen_flow(const BITS& b) { return b.m_fbgen_flow; }
    static std::vector<int32_t> layout(const BITS& b) {
        return {b.m_frame_lead_dwords,        b.m_eram_frame_lead_dwords,       b.m_d4_frame_lead_dwords,
                b.m_core_frame_lead_dwords,   static_cast<int32_t>(b.m_edcrc_bits),
                static_cast<int32_t>(b.m_frame_tail_bits)};
    }
    static uint32_t read_count(const BITS& b) { return b.m_read_count; }
    static uint32_t write_count(const BITS& b) { return b.m_write_count; }
    static uint32_t non_d4_frame_size(const BITS& b) { return b.m_nonD4_frame_size; }
    static uint32_t parallel_frame_size(const BITS& b) { return b.m_parallel_frame_size; }
    static uint32_t n_frames(const BITS& b) { return b.m_n_frames; }
    static const PGMIO_PR_ERAM_FRAME_SETS* frame_sets(const BITS& b) { return b.m_eram_frame_sets; }
    static std::vector<PGM_CHAIN_ELEMENT*> work_elements(const BITS& b) {
        return {b.m_sof_element,    b.m_change_element, b.m_freeze_element,           b.m_freeze_m20k_element,
                b.m_lutram_element, b.m_eram_element,   b.m_initialized_eram_element, b.m_ram_powerdown_element};
    }
    static const PGMIO_F2P* f2p(const BITS& b) { return b.m_f2p; }
    static const std::vector<uint8_t>* mlab_mask(const BITS& b) { return b.m_mlab_mode_mask_array; }
    static const std::vector<uint8_t>* inject_mask(const BITS& b) { return b.m_inject_mask_array; }
    static const std::vector<uint8_t>* inject_freeze(const BITS& b) { return b.m_inject_freeze_mask_array; }
    static bool has_fbgen(const BITS& b) {
        return b.m_fbgen != nullptr && b.m_fbgen_factory != nullptr && b.m_fbgen_cram_block != nullptr &&
               b.m_fbgen_eram_block != nullptr;
    }
    static uint32_t prpof_id(const BITS& b) { return b.m_prpof_id; }
    static std::vector<uint32_t> prpof_id_data(const BITS& b) { return b.m_prpof_id_data; }
    static size_t reserved_pieces(const BITS& b) { return b.m_vec_of_bv_list.capacity(); }

    // Switches, in one struct so a table can compare them.
    struct SWITCHES {
        bool double_pr, write_block_memory, dont_wake, scrub, dont_two_phases, allow_skips_in_lutrams,
            dont_apply_skip_ar, compress_friendly, dont_freeze_blocks, dont_multipass_lutrams, only_init_with_content,
            revert_prev_flow, new_v27_mask, inject, debug_encryption, freeze_only, full_change, clear_before_scrub,
            compression, enhanced, mode_32bit, any_compression, encryption, volatile_key, min_two_d4, exclude_skip,
            use_base, fail_last_frame, dummy_care_frames;
        int32_t additional_skip, stage, upto_stage;
        std::string dump, inject_type, inject_file, stage_sof;
    };
    static SWITCHES switches(const BITS& b) {
        return {b.m_use_double_pr,
                b.m_write_block_memory_contents,
                b.m_pr_dont_wake_memory_arrays,
                b.m_use_scrub,
                b.m_pr_dont_use_two_phases_for_and_or,
                b.m_pr_allow_skips_within_lutrams,
                b.m_pr_dont_apply_skip_ar_workaround,
                b.m_gen_compress_friendly_pr_bitstream,
                b.m_pr_dont_freeze_blocks,
                b.m_pr_dont_multipass_lutrams,
                b.m_pr_only_initialize_block_rams_with_content,
                b.m_pr_revert_prev_flow,
                b.m_use_new_v27_mask,
                b.m_pr_inject,
                b.m_pr_debug_encryption,
                b.m_gen_freeze_mask_pr_bitstream,
                b.m_gen_full_change_mask_pr_bitstream,
                b.m_do_clear_before_scrub,
                b.m_use_compression,
                b.m_use_enhanced_compression,
                b.m_use_32bit_mode_dyn_cmp,
                b.m_use_any_compression,
                b.m_use_encryption,
                b.m_configure_volatile_security_key,
                b.m_pr_apply_min_two_d4_segments_workaround,
                b.m_pr_exclude_skip_for_cram_set,
                b.m_pr_use_base,
                b.m_pr_fail_to_write_last_frame,
                b.m_pr_insert_dummy_care_frames,
                b.m_pr_skip_ar_workaround_additional_skip,
                b.m_pr_stage,
                b.m_upto_pr_stage,
                b.m_dump_std_mask_in_sof,
                b.m_inject_std_mask_type,
                b.m_inject_std_mask_filename,
                b.m_gen_pr_stage_sof};
    }
};

namespace pr_bits_ctor_test {

namespace {

using PEER = PGMIO_PR_BITS_PEER<CTOR_TAG>;
using test_support::internal_error;
using test_support::message_lines;

// Landed devices: ORMANDVD4 (family 8, 4 frames of 64 bits, one block-RAM
// location at frame 1 spanning frames 1-2, parallel frame size 2), the
// other direct-flow families' devices, SYNDRVLR (DRAVONV with a LUT-RAM
// location at frame 1 and a block-RAM location at frame 3), WENDRAL10GXD1
// (generator family 15 with CRAM and ERAM blocks) and CALDRITH5ES (family
// 51).
constexpr const char* k_direct = "ORMANDVD4";
constexpr uint64_t k_direct_cram_bytes = 32;

// The shipped device database, copied with one change: CALDRITH1's die
// takes the debug name "caldrith1_b", whose CALDRITH1 is in lower case.
// Family 15 is a generator-flow device only while the flow is forced when
// the device index is made; outside that flow its element would ask the
// conversion engine for its write count. Both for the whole file.
class PR_CTOR_ROOT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
public:
    void SetUp() override {
        DEVICEDB_ROOT_ENVIRONMENT::SetUp();
        cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", "on");
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("WENDRAL10GXD1");
        cfg_test_clear();
        ASSERT_TRUE(device != nullptr && device->get_fbgen_flow());
    }

protected:
    void build(const std::filesystem::path& root) override {
        const std::filesystem::path shipped = gen_get_device_db_fullpath();
        std::filesystem::copy(shipped, root, std::filesystem::copy_options::recursive);
        const std::filesystem::path table = root / "platform" / "devicedb.json";
        std::string text = test_support::read_text(table);
        const std::string from = "\"debug_name\": \"CALDRITH1_A\"";
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), "\"debug_name\": \"caldrith1_b\"");
        test_support::write_text(table, text);
        // The compact table answers only for the text it was made from.
        std::filesystem::remove(root / "platform" / "devicedb.bin");
    }
};
::testing::Environment* const g_root = test_support::add_file_environment(new PR_CTOR_ROOT, __FILE__);

const ZOD_AVOICE* device_named(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

uint64_t cram_bits_of(const std::string& name) {
    if (name == "SYNDRVLR") return 64;
    if (name.rfind("SYNPR", 0) == 0) return pr_fixture::geometry_of(device_named(name)).cram_bits;
    return k_direct_cram_bytes * 8;
}

// Which PR-mask buffers an element gets, and their size (0: the CRAM size).
struct BUFFERS {
    bool change = true, freeze = true, powerdown = true, init_ram = true;
    uint64_t change_bytes = 0, freeze_bytes = 0, powerdown_bytes = 0, init_ram_bytes = 0;
    bool pr_mask = true;
};

class PrBitsCtor : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fbgen_test_reset();
        m_next_position = 0;
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH((m_dir.path() / "pr.rbf").string()), "NONE", nullptr, 1, 1,
                                              false, 0.0, 0.0, false, false);
    }
    void TearDown() override {
        m_setup.reset();
        EXPECT_EQ(fbgen_test_live_generators(), 0u);
        fbgen_test_reset();
        SettingsFixture::TearDown();
    }

    // A new element of the device with an image of `cram_bits` and the
    // chosen PR-mask buffers, added to the setup (which owns it).
    PGM_CHAIN_ELEMENT* element(const std::string& name, const BUFFERS& b = BUFFERS(), uint64_t cram_bits = 0) {
        if (cram_bits == 0) cram_bits = cram_bits_of(name);
        auto* e = new PGM_CHAIN_ELEMENT(device_named(name));
        e->set_bitfield(new PGMIO_BITFIELD("Test", cram_bits, false, 0, false, 0, false, 32, false));
        const uint64_t bytes = (cram_bits + 7) / 8;
        if (b.pr_mask) {
            auto* mask = new PGMIO_PR_MASK("region");
            const auto buffer = [bytes](bool present, uint64_t size) {
                return present ? new std::vector<uint8_t>(size != 0 ? size : bytes, 0) : nullptr;
            };
            mask->set_mask_buffer(buffer(b.change, b.change_bytes));
            mask->set_freeze_high_buffer(buffer(b.freeze, b.freeze_bytes));
            mask->set_ram_powerdown_high_buffer(buffer(b.powerdown, b.powerdown_bytes));
            mask->set_initialized_block_ram(buffer(b.init_ram, b.init_ram_bytes));
            e->set_pr_mask(mask);
        }
        EXPECT_TRUE(m_setup->add_chain_element(e, m_next_position++, 0, 0));
        return e;
    }
    // A generator-family element with the counts its frame generator's
    // feedback would have stored.
    PGM_CHAIN_ELEMENT* fbgen_element(const std::string& name, uint32_t read, uint32_t write, uint32_t frame) {
        PGM_CHAIN_ELEMENT* e = element(name, BUFFERS(), 512);
        e->set_pr_read_count(read);
        e->set_pr_write_count(write);
        e->set_cram_non_d4_frame_size(frame);
        return e;
    }

    // The construction status's message lines when asked twice (the second
    // ask posts nothing), or an empty list when construction succeeded.
    static std::vector<std::string> status_lines(PGMIO_PR_BITS& bits) {
        MSG_RECORDER recorder;
        const bool first = bits.check_construction_status();
        const bool second = bits.check_construction_status();
        EXPECT_EQ(first, second);
        EXPECT_EQ(first, recorder.records().empty());
        return message_lines(recorder);
    }

    test_support::TempDir m_dir;
    std::unique_ptr<PGMIO_CCF> m_setup;
    unsigned m_next_position = 0;
};

const std::vector<int32_t> k_direct_layout = {1, 0, 4, 6, 32, 16};
const std::vector<int32_t> k_fbgen_layout = {3, 2, 0, 0, 32, 16};

// ------------------------------------------------------------ family routing

TEST_F(PrBitsCtor, SetupConstructorRoutesEachPrFamilyToItsFlow) {
    struct CASE {
        const char* name;
        const char* device;
        bool fbgen;
        uint32_t parallel_frame_size;
        uint32_t read, write;
    };
    const CASE cases[] = {
        {"ORMANDV 8", "ORMANDVD4", false, 2, 0, 0},
        {"ORMANDVGZ 9", "ORMANDVGZD1", false, 2, 0, 0},
        {"WENDRALV 19", "WENDRALVGX25F", false, 2, 0, 0},
        {"DRAVONV 62", "DRAVONVD1", false, 2, 0, 0},
        {"WENDRAL10GX 15: the feedback's counts", "WENDRAL10GXD1", true, 0, 3, 4},
        {"CALDRITH 51: the feedback's counts", "CALDRITH5ES", true, 0, 5, 6},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PGM_CHAIN_ELEMENT* e = c.fbgen ? fbgen_element(c.device, c.read, c.write, 32) : element(c.device);
        MSG_RECORDER recorder;
        PGMIO_PR_BITS bits(m_setup.get());
        EXPECT_EQ(PEER::fbgen_flow(bits), c.fbgen);
        EXPECT_EQ(PEER::layout(bits), c.fbgen ? k_fbgen_layout : k_direct_layout);
        EXPECT_EQ(PEER::parallel_frame_size(bits), c.parallel_frame_size);
        EXPECT_EQ(PEER::read_count(bits), c.read);
        EXPECT_EQ(PEER::write_count(bits), c.fbgen ? c.write : e->get_pr_write_count());
        EXPECT_TRUE(PEER::switches(bits).debug_encryption);
        EXPECT_FALSE(PEER::switches(bits).any_compression);
        EXPECT_EQ(PEER::reserved_pieces(bits), 3u);
        EXPECT_TRUE(bits.check_construction_status());
        EXPECT_TRUE(recorder.records().empty());
        TearDown();
    }
}

TEST_F(PrBitsCtor, SetupConstructorTakesGenericWith128AndStopsOnOtherChains) {
    // A user-defined device is of the GENERIC family.
    ZOD_AVOICE_INDEX::add_user_device("PRGENERICDEV", new PGM_JTAG_INFO(8, true, 0, 0, 0));
    {
        auto* e = new PGM_CHAIN_ELEMENT(device_named("PRGENERICDEV"));
        e->set_bitfield(new PGMIO_BITFIELD("Test", 64, false, 0, false, 0, false, 32, false));
        ASSERT_TRUE(m_setup->add_chain_element(e, 0, 0, 0));
        ASSERT_EQ(e->get_device()->get_user_family_type(), DEV_FAMILY_GENERIC);
        PGMIO_PR_BITS bits(m_setup.get());
        EXPECT_TRUE(PEER::fbgen_flow(bits));
        EXPECT_EQ(PEER::write_count(bits), 128u);
        EXPECT_EQ(PEER::read_count(bits), 0u);
        EXPECT_TRUE(bits.check_construction_status());
        // The element constructor refuses the family.
        EXPECT_EQ(internal_error([&] { PGMIO_PR_BITS refused(e, m_setup.get()); }),
                  "Unknown family for PR bitstream generation");
    }

    SetUp();
    element("SYNROAD");
    EXPECT_EQ(internal_error([&] { PGMIO_PR_BITS refused(m_setup.get()); }),
              "Unknown family for PR bitstream generation");
    EXPECT_EQ(internal_error([&] {
                  PGM_CHAIN_ELEMENT* e = m_setup->get_device_chain(0, 0).front();
                  PGMIO_PR_BITS refused(e, m_setup.get());
              }),
              "Unknown family for PR bitstream generation");

    SetUp();
    element(k_direct);
    element(k_direct);
    EXPECT_EQ(internal_error([&] { PGMIO_PR_BITS refused(m_setup.get()); }), "chain.size() == 1");
    SetUp();
    EXPECT_EQ(internal_error([&] { PGMIO_PR_BITS refused(m_setup.get()); }), "chain.size() == 1");
}

// The setup constructor: a generator-family element that the
// frame generator did not build has no counts.
TEST_F(PrBitsCtor, SetupConstructorRecordsMissingGeneratorCounts) {
    fbgen_element("CALDRITH5ES", 0, 6, 32);
    PGMIO_PR_BITS bits(m_setup.get());
    EXPECT_EQ(status_lines(bits), std::vector<std::string>{"E 20358 Failed to generate PR bitstream."});
}

// ------------------------------------------------------------ direct flow

TEST_F(PrBitsCtor, ElementConstructorBuildsTheDirectFlow) {
    PGM_CHAIN_ELEMENT* e = element(k_direct);
    MSG_RECORDER recorder;
    auto bits = std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
    EXPECT_FALSE(PEER::fbgen_flow(*bits));
    EXPECT_EQ(PEER::layout(*bits), k_direct_layout);
    EXPECT_EQ(PEER::n_frames(*bits), 4u);
    EXPECT_EQ(PEER::parallel_frame_size(*bits), 2u);
    EXPECT_EQ(PEER::write_count(*bits), e->get_pr_write_count());
    EXPECT_EQ(PEER::reserved_pieces(*bits), 3u);
    EXPECT_TRUE(bits->check_construction_status());
    EXPECT_TRUE(recorder.records().empty());

    // Eight distinct work elements of the device, each empty.
    const std::vector<PGM_CHAIN_ELEMENT*> work = PEER::work_elements(*bits);
    ASSERT_EQ(work.size(), 8u);
    for (size_t i = 0; i < work.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(work[i], nullptr);
        EXPECT_EQ(work[i]->get_device(), e->get_device());
        EXPECT_EQ(work[i]->get_bitfield(), nullptr);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(work[i], work[j]);
    }
    ASSERT_NE(PEER::f2p(*bits), nullptr);
    // ORMANDVD4 has no LUT RAM: an all-zero mask as long as the change mask.
    ASSERT_NE(PEER::mlab_mask(*bits), nullptr);
    EXPECT_EQ(*PEER::mlab_mask(*bits), std::vector<uint8_t>(k_direct_cram_bytes, 0));
    bits.reset();
}

TEST_F(PrBitsCtor, MlabModeMaskIsTheConvertersMaskForTheChangeMask) {
    cfg_test_set_value("pgmio_pr_skip_ar_workaround_additional_skip", "1");
    PGM_CHAIN_ELEMENT* e = element("SYNDRVLR");
    PGMIO_PR_BITS bits(e, m_setup.get());
    std::vector<uint8_t> expected(8, 0);
    PGMIO_F2P(e->get_device(), e->get_user_display_name()).generate_mlab_mode_mask_for_pr(&expected);
    ASSERT_NE(PEER::mlab_mask(bits), nullptr);
    EXPECT_EQ(*PEER::mlab_mask(bits), expected);
    EXPECT_NE(expected, std::vector<uint8_t>(8, 0));
}

std::vector<uint32_t> members(const PGMIO_PR_FRAME_SET& set, uint32_t below) {
    std::vector<uint32_t> out;
    for (uint32_t f = 0; f < below; ++f)
        if (set.contains(f)) out.push_back(f);
    EXPECT_EQ(out.size(), set.size());
    return out;
}

TEST_F(PrBitsCtor, FrameSetsComeFromTheEmbeddedRamLocations) {
    cfg_test_set_value("pgmio_pr_dont_apply_skip_ar_workaround", "on");
    struct CASE {
        const char* device;
        std::vector<uint32_t> block_ram, columns, lutram, post_ram;
    };
    // ORMANDVD4: block RAM at frame 1 in the span 1-2. SYNDRVLR: LUT RAM at
    // frame 1 (span 1), block RAM at frame 3 (span 3).
    const CASE cases[] = {
        {"ORMANDVD4", {1}, {2}, {}, {2, 3}},
        {"SYNDRVLR", {3}, {}, {1}, {2, 3, 4, 5}},
        // Block RAM at 5-6 in the span 4-7, LUT RAM at 9-10; the type-2
        // location at 12 adds nothing.
        {"SYNPRORM", {5, 6}, {4, 7}, {9, 10}, {7, 8, 11, 12}},
        // LUT RAM from frame 0.
        {"SYNPRWDV", {5, 6}, {4, 7}, {0, 1, 2, 11, 12}, {3, 4, 7, 8, 13, 14}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        PGMIO_PR_BITS bits(element(c.device), m_setup.get());
        const PGMIO_PR_ERAM_FRAME_SETS* sets = PEER::frame_sets(bits);
        ASSERT_NE(sets, nullptr);
        EXPECT_EQ(members(sets->block_ram_frames, 64), c.block_ram);
        EXPECT_EQ(members(sets->block_ram_column_frames, 64), c.columns);
        EXPECT_EQ(members(sets->lutram_frames, 64), c.lutram);
        EXPECT_EQ(members(sets->post_ram_frames, 64), c.post_ram);
    }
}

TEST_F(PrBitsCtor, DisplaySettingsPostFrameSizeAndWriteCount) {
    struct CASE {
        const char* name;
        const char* framesize;
        const char* write_count;
        bool setup_constructor;
        std::vector<std::string> lines;
    };
    const CASE cases[] = {
        {"both off", nullptr, nullptr, false, {}},
        {"frame size", "on", nullptr, false, {"I 13212 The PR bitstream framesize value is 2"}},
        {"write count", nullptr, "on", false, {"I 13211 The pr_write_count parameter value is 0"}},
        {"both", "on", "on", false,
         {"I 13212 The PR bitstream framesize value is 2", "I 13211 The pr_write_count parameter value is 0"}},
        {"setup constructor: frame size only", "on", "on", true, {"I 13212 The PR bitstream framesize value is 2"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.framesize) cfg_test_set_value("pgmio_display_pr_bitstream_framesize", c.framesize);
        if (c.write_count) cfg_test_set_value("pgmio_display_pr_write_count", c.write_count);
        PGM_CHAIN_ELEMENT* e = element(k_direct);
        MSG_RECORDER recorder;
        if (c.setup_constructor)
            PGMIO_PR_BITS bits(m_setup.get());
        else
            PGMIO_PR_BITS bits(e, m_setup.get());
        EXPECT_EQ(message_lines(recorder), c.lines);
        TearDown();
    }
}

// ------------------------------------------------------------ generator flow

TEST_F(PrBitsCtor, GeneratorFlowSetsUpTheFrameGeneratorAndDeletesItOnce) {
    PGM_CHAIN_ELEMENT* e = fbgen_element("WENDRAL10GXD1", 3, 4, 32);
    MSG_RECORDER recorder;
    {
        PGMIO_PR_BITS bits(e, m_setup.get());
        EXPECT_TRUE(PEER::fbgen_flow(bits));
        EXPECT_TRUE(PEER::has_fbgen(bits));
        EXPECT_EQ(fbgen_test_live_generators(), 1u);
        EXPECT_EQ(PEER::layout(bits), k_fbgen_layout);
        EXPECT_EQ(PEER::read_count(bits), 3u);
        EXPECT_EQ(PEER::write_count(bits), 4u);
        EXPECT_EQ(PEER::non_d4_frame_size(bits), 32u);
        EXPECT_EQ(PEER::frame_sets(bits), nullptr);
        EXPECT_EQ(PEER::work_elements(bits), std::vector<PGM_CHAIN_ELEMENT*>(8, nullptr));
        EXPECT_TRUE(bits.check_construction_status());
    }
    EXPECT_EQ(fbgen_test_live_generators(), 0u);
    EXPECT_TRUE(recorder.records().empty());
    std::vector<std::string> calls;
    for (const FBGEN_TEST_CALL& call : fbgen_test_call_log()) calls.push_back(call.text);
    EXPECT_EQ(calls, (std::vector<std::string>{"fbgen_get_factory()", "create()",
                                               "set_family_name(wendral10gx_family)",
                                               "set_device_name(wendral10gxd1)",
                                               "initialize(true,false,true,null,78)", "get_block(CRAM,0)",
                                               "get_block(ERAM,0)"}));
}

TEST_F(PrBitsCtor, FrameGeneratorFailuresStopWithoutLeavingAGenerator) {
    struct CASE {
        const char* op;
        const char* text;
    };
    const CASE cases[] = {
        {"fbgen_get_factory", "m_fbgen_factory != NULL"},
        {"create", "m_fbgen != NULL"},
        {"initialize", "fbgen_error == FBGEN_NO_ERROR"},
        {"get_block", "m_fbgen_cram_block != 0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.op);
        SetUp();
        PGM_CHAIN_ELEMENT* e = fbgen_element("WENDRAL10GXD1", 3, 4, 32);
        fbgen_test_fail_call(c.op, 1);
        EXPECT_EQ(internal_error([&] { PGMIO_PR_BITS bits(e, m_setup.get()); }), c.text);
        EXPECT_EQ(fbgen_test_live_generators(), 0u);
        TearDown();
    }
    // The ERAM block is looked up second.
    SetUp();
    PGM_CHAIN_ELEMENT* e = fbgen_element("WENDRAL10GXD1", 3, 4, 32);
    fbgen_test_fail_call("get_block", 2);
    EXPECT_EQ(internal_error([&] { PGMIO_PR_BITS bits(e, m_setup.get()); }), "m_fbgen_eram_block != 0");
}

TEST_F(PrBitsCtor, GeneratorCountsComeFromTheFeedbackOrTheSettings) {
    struct CASE {
        const char* name;
        uint32_t read, write, frame;  // the element's
        const char* read_setting;
        const char* write_setting;
        uint32_t want_read, want_write;
        std::vector<std::string> lines;
    };
    const std::string k_unfound = "E 20358 Failed to generate PR bitstream.";
    const CASE cases[] = {
        {"feedback", 3, 4, 32, nullptr, nullptr, 3, 4, {}},
        {"overrides", 3, 4, 32, "7", "0x10", 7, 16, {}},
        {"overrides supply missing feedback counts", 0, 0, 32, "7", "9", 7, 9, {}},
        // Without a read count the element has no feedback: its write
        // count is not asked for.
        {"no read count", 0, 4, 32, nullptr, nullptr, 0, 0, {k_unfound}},
        {"no write count", 3, 0, 32, nullptr, nullptr, 3, 0, {k_unfound}},
        {"no frame size", 3, 4, 0, nullptr, nullptr, 3, 4, {k_unfound}},
        {"read override of 0", 3, 4, 32, "0", nullptr, 0, 4,
         {"E 20355 The setting pgmio_overwrite_pr_read_count is 0; it must be at least 1."}},
        {"write override of 0", 3, 4, 32, nullptr, "0", 3, 0,
         {"E 20355 The setting pgmio_overwrite_pr_write_count is 0; it must be at least 1."}},
        // A negative count would wrap to a body of some 4 billion words.
        {"negative read override", 3, 4, 32, "-1", nullptr, 0, 4,
         {"E 20355 The setting pgmio_overwrite_pr_read_count is -1; it must be at least 1."}},
        {"negative write override", 3, 4, 32, nullptr, "-5", 3, 0,
         {"E 20355 The setting pgmio_overwrite_pr_write_count is -5; it must be at least 1."}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.read_setting) cfg_test_set_value("pgmio_overwrite_pr_read_count", c.read_setting);
        if (c.write_setting) cfg_test_set_value("pgmio_overwrite_pr_write_count", c.write_setting);
        PGM_CHAIN_ELEMENT* e = fbgen_element("WENDRAL10GXD1", c.read, c.write, c.frame);
        {
            MSG_RECORDER construction;
            PGMIO_PR_BITS bits(e, m_setup.get());
            EXPECT_TRUE(construction.records().empty());
            EXPECT_EQ(PEER::read_count(bits), c.want_read);
            EXPECT_EQ(PEER::write_count(bits), c.want_write);
            EXPECT_EQ(status_lines(bits), c.lines);
        }
        TearDown();
    }
}

TEST_F(PrBitsCtor, GeneratorFlowForcesItsSwitchesAndTakesItsDefaults) {
    // Settings that the generator flow overrides or does not read.
    cfg_test_set_value("pgmio_pr_dont_use_two_phases_for_and_or", "off");
    cfg_test_set_value("pgmio_pr_allow_skips_within_lutrams", "off");
    cfg_test_set_value("pgmio_pr_dont_apply_skip_ar_workaround", "off");
    cfg_test_set_value("pgmio_pr_skip_ar_workaround_additional_skip", "-5");
    m_setup->set_use_scrub(true);
    PGM_CHAIN_ELEMENT* e = fbgen_element("WENDRAL10GXD1", 3, 4, 32);
    e->set_cram_pr_fail_to_write_last_frame(true);
    PGMIO_PR_BITS bits(e, m_setup.get());
    const PEER::SWITCHES s = PEER::switches(bits);
    EXPECT_TRUE(s.dont_two_phases);
    EXPECT_TRUE(s.allow_skips_in_lutrams);
    EXPECT_TRUE(s.dont_apply_skip_ar);
    EXPECT_FALSE(s.scrub);
    EXPECT_FALSE(s.double_pr);
    EXPECT_TRUE(s.write_block_memory);  // pgmio_pr_dont_skip_ram_contents defaults on
    EXPECT_FALSE(s.compress_friendly);
    EXPECT_TRUE(s.min_two_d4);     // WENDRAL10GX
    EXPECT_TRUE(s.exclude_skip);   // WENDRAL10GX
    EXPECT_FALSE(s.use_base);      // not a CALDRITH2 die
    EXPECT_TRUE(s.fail_last_frame);
    EXPECT_TRUE(s.dummy_care_frames);
    EXPECT_EQ(s.stage, 0);
    EXPECT_EQ(s.upto_stage, 0);
    EXPECT_TRUE(bits.check_construction_status());
}

TEST_F(PrBitsCtor, GeneratorSettingsReplaceTheDefaults) {
    cfg_test_set_value("pr_apply_min_two_d4_segments_workaround", "off");
    cfg_test_set_value("pgmio_pr_exclude_skip_for_cram_set", "off");
    cfg_test_set_value("pgmio_pr_fail_to_write_last_frame", "on");
    cfg_test_set_value("pgmio_pr_insert_dummy_care_frames", "off");
    cfg_test_set_value("pgmio_pr_stage", "3");
    cfg_test_set_value("pgmio_upto_pr_stage", "5");
    cfg_test_set_value("pgm_gen_compress_friendly_pr_bitstream", "on");
    cfg_test_set_value("pgmio_pr_dont_skip_ram_contents", "off");
    PGMIO_PR_BITS bits(fbgen_element("WENDRAL10GXD1", 3, 4, 32), m_setup.get());
    const PEER::SWITCHES s = PEER::switches(bits);
    EXPECT_FALSE(s.min_two_d4);
    EXPECT_FALSE(s.exclude_skip);
    EXPECT_TRUE(s.fail_last_frame);
    EXPECT_FALSE(s.dummy_care_frames);
    EXPECT_EQ(s.stage, 3);
    EXPECT_EQ(s.upto_stage, 5);
    EXPECT_TRUE(s.compress_friendly);
    EXPECT_FALSE(s.write_block_memory);
    EXPECT_TRUE(s.dont_wake);
}

// ------------------------------------------------------------ PR id

struct ID_CASE {
    const char* name;
    uint32_t id;
    std::vector<uint32_t> list;
    const char* overwrite;
    bool encrypted;
    std::vector<std::string> lines;
    uint32_t want_id;
};

const ID_CASE k_id_cases[] = {
    {"id", 0x1234, {}, nullptr, false, {"I 14757 The PR bitstream ID is 0x00001234"}, 0x1234},
    {"id with a list", 0xABCDEF01, {3, 0x11, 0x22}, nullptr, false, {"I 14757 The PR bitstream ID is 0xABCDEF01"},
     0xABCDEF01},
    {"list pair", 0, {3, 0x11, 0x22}, nullptr, false, {"I 14757 The PR bitstream ID is 0x0000001100000022"}, 0},
    {"two pairs, a last word without partner", 0, {5, 0x11, 0x22, 0xA, 0xFFFFFFFF, 0x77}, nullptr, false,
     {"I 14757 The PR bitstream ID is 0x0000001100000022", "I 14757 The PR bitstream ID is 0x0000000AFFFFFFFF"}, 0},
    {"list of two words", 0, {2, 0x11}, nullptr, false, {}, 0},
    {"list whose first word is 0", 0, {0, 0x11, 0x22}, nullptr, false, {}, 0},
    {"empty list", 0, {}, nullptr, false, {}, 0},
    {"encrypted element", 0x1234, {3, 0x11, 0x22}, nullptr, true, {}, 0x1234},
    {"overwrite", 0x1234, {}, "0x99", false, {"I 14757 The PR bitstream ID is 0x00000099"}, 0x99},
    {"overwrite inert for id 0", 0, {3, 0x11, 0x22}, "0x99", false,
     {"I 14757 The PR bitstream ID is 0x0000001100000022"}, 0},
};

// Both constructors post the same messages; the setup constructor reads no
// id of an encrypted element.
TEST_F(PrBitsCtor, IdMessagesOfBothConstructors) {
    for (const bool setup_constructor : {false, true}) {
        for (const ID_CASE& c : k_id_cases) {
            SCOPED_TRACE(std::string(c.name) + (setup_constructor ? ", setup constructor" : ""));
            SetUp();
            if (c.overwrite) cfg_test_set_value("pgmio_overwrite_prpof_id", c.overwrite);
            PGM_CHAIN_ELEMENT* e = element(k_direct);
            e->get_mutable_bitfield()->set_prpof_id(c.id);
            e->get_mutable_bitfield()->set_prpof_id_data(c.list);
            std::vector<uint8_t> key(32, 0x5A);
            if (c.encrypted) e->set_key_for_pr(key.data(), PGM_AES_KEY_1);
            {
                MSG_RECORDER recorder;
                std::unique_ptr<PGMIO_PR_BITS> bits = setup_constructor
                                                          ? std::make_unique<PGMIO_PR_BITS>(m_setup.get())
                                                          : std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
                EXPECT_EQ(message_lines(recorder), c.lines);
                const bool id_read = !(setup_constructor && c.encrypted);
                EXPECT_EQ(PEER::prpof_id(*bits), id_read ? c.want_id : 0u);
                EXPECT_EQ(PEER::prpof_id_data(*bits),
                          c.list.empty() || !id_read ? std::vector<uint32_t>{0} : c.list);
                EXPECT_EQ(PEER::switches(*bits).encryption, c.encrypted);
                EXPECT_TRUE(bits->check_construction_status());
            }
            TearDown();
        }
    }
}

// An id list of 43 words or more does not fit the id header.
TEST_F(PrBitsCtor, IdListOf43WordsOrMoreFailsConstruction) {
    for (const size_t words : {42u, 43u, 60u}) {
        SCOPED_TRACE(words);
        std::vector<uint32_t> list(words, 0x01020304);
        list[0] = static_cast<uint32_t>(words);
        for (const bool setup_constructor : {false, true}) {
            SetUp();
            PGM_CHAIN_ELEMENT* e = element(k_direct);
            e->get_mutable_bitfield()->set_prpof_id_data(list);
            MSG_RECORDER recorder;
            std::unique_ptr<PGMIO_PR_BITS> bits = setup_constructor
                                                      ? std::make_unique<PGMIO_PR_BITS>(m_setup.get())
                                                      : std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
            // Legal lists show their pairs; an illegal one shows nothing.
            EXPECT_EQ(recorder.records().size(), words < 43 ? 20u : 0u);
            EXPECT_EQ(status_lines(*bits), words < 43 ? std::vector<std::string>{}
                                                      : std::vector<std::string>{
                                                            "E 19250 The PR bitstream ID is illegal."});
            TearDown();
        }
    }
}

// ------------------------------------------------------------ settings

// The setup's PR options and the settings that stand beside them give the
// derived switches.
TEST_F(PrBitsCtor, SetupOptionsAndSettingsGiveTheDerivedSwitches) {
    struct SETUP {
        bool scrub = false, block_memory = false, compress = false, dynamic = false, clearset = false;
    };
    struct WANT {
        bool double_pr = false, block_memory = false, dont_wake = true, compression = false, enhanced = false,
             any = false, clear_before_scrub = false;
    };
    struct CASE {
        const char* name;
        SETUP setup;
        std::vector<std::pair<const char*, const char*>> settings;
        WANT want;
    };
    const auto setup = [](auto change) {
        SETUP v;
        change(v);
        return v;
    };
    const auto want = [](auto change) {
        WANT v;
        change(v);
        return v;
    };
    const CASE cases[] = {
        {"defaults", SETUP(), {}, WANT()},
        {"setup asks for block memory",
         setup([](SETUP& v) { v.block_memory = true; }),
         {},
         want([](WANT& v) { v.double_pr = v.block_memory = true; v.dont_wake = false; })},
        {"setting asks for block memory",
         SETUP(),
         {{"pgmio_pr_dont_skip_ram_contents", "on"}},
         want([](WANT& v) { v.double_pr = v.block_memory = true; v.dont_wake = false; })},
        {"block memory, wake setting",
         SETUP(),
         {{"pgmio_pr_dont_skip_ram_contents", "on"}, {"pgmio_pr_dont_wake_memory_arrays", "on"}},
         want([](WANT& v) { v.double_pr = v.block_memory = true; })},
        {"wake setting alone is inert", SETUP(), {{"pgmio_pr_dont_wake_memory_arrays", "off"}}, WANT()},
        {"scrub",
         setup([](SETUP& v) { v.scrub = true; }),
         {{"pgmio_pr_dont_skip_ram_contents", "on"}},
         want([](WANT& v) { v.block_memory = true; v.dont_wake = false; })},
        {"two phases refused",
         setup([](SETUP& v) { v.block_memory = true; }),
         {{"pgmio_pr_dont_use_two_phases_for_and_or", "on"}},
         want([](WANT& v) { v.block_memory = true; v.dont_wake = false; })},
        {"compression",
         setup([](SETUP& v) { v.compress = true; }),
         {},
         want([](WANT& v) { v.compression = v.any = true; })},
        {"dynamic compression",
         setup([](SETUP& v) { v.dynamic = true; }),
         {},
         want([](WANT& v) { v.enhanced = v.any = true; })},
        {"setting refuses dynamic compression",
         setup([](SETUP& v) { v.dynamic = true; }),
         {{"PGM_CREATE_PR_ADV_DYN_CMP_RBF", "off"}},
         WANT()},
        {"setting asks for dynamic compression",
         SETUP(),
         {{"PGM_CREATE_PR_ADV_DYN_CMP_RBF", "on"}},
         want([](WANT& v) { v.enhanced = v.any = true; })},
        {"clear-set scrubbing",
         setup([](SETUP& v) { v.clearset = true; }),
         {},
         want([](WANT& v) { v.clear_before_scrub = true; })},
        {"clear before scrub by setting",
         SETUP(),
         {{"pgm_do_clear_before_scrub", "on"}},
         want([](WANT& v) { v.clear_before_scrub = true; })},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        m_setup->set_use_scrub(c.setup.scrub);
        m_setup->set_write_block_memory_contents(c.setup.block_memory);
        m_setup->set_dynamic_cmp(c.setup.dynamic);
        m_setup->set_use_clearset_scrub(c.setup.clearset);
        for (const auto& [name, value] : c.settings) cfg_test_set_value(name, value);
        PGM_CHAIN_ELEMENT* e = element(k_direct);
        if (c.setup.compress) m_setup->set_compress_bitstream(0, 0, 0);
        {
            PGMIO_PR_BITS bits(e, m_setup.get());
            const PEER::SWITCHES s = PEER::switches(bits);
            EXPECT_EQ(s.scrub, c.setup.scrub);
            EXPECT_EQ(s.double_pr, c.want.double_pr);
            EXPECT_EQ(s.write_block_memory, c.want.block_memory);
            EXPECT_EQ(s.dont_wake, c.want.dont_wake);
            EXPECT_EQ(s.compression, c.want.compression);
            EXPECT_EQ(s.enhanced, c.want.enhanced);
            EXPECT_EQ(s.any_compression, c.want.any);
            EXPECT_EQ(s.clear_before_scrub, c.want.clear_before_scrub);
        }
        TearDown();
    }
}

TEST_F(PrBitsCtor, DirectFlowDefaultsAndSettingsAreCached) {
    {
        PGMIO_PR_BITS bits(element(k_direct), m_setup.get());
        const PEER::SWITCHES s = PEER::switches(bits);
        EXPECT_TRUE(s.compress_friendly);
        EXPECT_TRUE(s.new_v27_mask);
        EXPECT_TRUE(s.mode_32bit);
        EXPECT_TRUE(s.min_two_d4);
        EXPECT_EQ(s.additional_skip, 2);
        EXPECT_FALSE(s.dont_two_phases || s.allow_skips_in_lutrams || s.dont_apply_skip_ar || s.dont_freeze_blocks ||
                     s.dont_multipass_lutrams || s.only_init_with_content || s.revert_prev_flow || s.inject ||
                     s.debug_encryption || s.freeze_only || s.full_change || s.clear_before_scrub || s.compression ||
                     s.enhanced || s.any_compression || s.encryption || s.exclude_skip || s.use_base);
        EXPECT_EQ(s.dump + s.inject_type + s.inject_file + s.stage_sof, "");
    }
    SetUp();
    const std::vector<std::pair<const char*, const char*>> settings = {
        {"pgmio_pr_dont_use_two_phases_for_and_or", "on"},
        {"pgmio_pr_allow_skips_within_lutrams", "on"},
        {"pgmio_pr_skip_ar_workaround_additional_skip", "3"},
        {"pgmio_pr_dont_freeze_blocks", "on"},
        {"pgmio_pr_dont_multipass_lutrams", "on"},
        {"pgmio_pr_only_initialize_block_rams_with_content", "on"},
        {"pgmio_pr_revert_prev_flow", "on"},
        {"pgmio_use_new_v27_mask", "off"},
        {"pgmio_pr_debug_encryption", "on"},
        {"pgm_gen_freeze_mask_pr_bitstream", "on"},
        {"pgm_gen_full_change_mask_pr_bitstream", "on"},
        {"pgm_do_clear_before_scrub", "on"},
        {"pgm_gen_compress_friendly_pr_bitstream", "off"},
        {"PGM_CREATE_PR_ADV_DYN_CMP_RBF", "on"},
        {"PGM_USE_32BIT_MODE_DYN_CMP_FOR_PR_RBF", "off"},
        {"pgmio_dump_std_mask_in_sof", "freeze"},
        {"pgmio_inject_std_mask_type", "lutram"},
        {"pgmio_inject_std_mask_filename", "m.sof"},
        {"pgmio_gen_pr_stage_sof", "stage.sof"},
    };
    for (const auto& [name, value] : settings) cfg_test_set_value(name, value);
    PGMIO_PR_BITS bits(element(k_direct), m_setup.get());
    // Settings read once: changing them later changes nothing.
    cfg_test_clear();
    const PEER::SWITCHES s = PEER::switches(bits);
    EXPECT_TRUE(s.dont_two_phases && s.allow_skips_in_lutrams && s.dont_freeze_blocks && s.dont_multipass_lutrams &&
                s.only_init_with_content && s.revert_prev_flow && s.debug_encryption && s.freeze_only &&
                s.full_change && s.clear_before_scrub && s.enhanced && s.any_compression);
    EXPECT_FALSE(s.new_v27_mask || s.compress_friendly || s.mode_32bit || s.compression);
    EXPECT_EQ(s.additional_skip, 3);
    EXPECT_EQ(s.dump, "freeze");
    EXPECT_EQ(s.inject_type, "lutram");
    EXPECT_EQ(s.inject_file, "m.sof");
    EXPECT_EQ(s.stage_sof, "stage.sof");
}

TEST_F(PrBitsCtor, InjectedMasksHoldTheOneGivenBit) {
    cfg_test_set_value("pgmio_pr_inject", "on");
    cfg_test_set_value("pgmio_pr_inject_mask", "255");
    cfg_test_set_value("pgmio_pr_inject_freeze", "9");
    PGMIO_PR_BITS bits(element(k_direct), m_setup.get());
    std::vector<uint8_t> mask(k_direct_cram_bytes, 0);
    mask[31] = 0x80;
    std::vector<uint8_t> freeze(k_direct_cram_bytes, 0);
    freeze[1] = 0x02;
    ASSERT_NE(PEER::inject_mask(bits), nullptr);
    ASSERT_NE(PEER::inject_freeze(bits), nullptr);
    EXPECT_EQ(*PEER::inject_mask(bits), mask);
    EXPECT_EQ(*PEER::inject_freeze(bits), freeze);
    EXPECT_TRUE(bits.check_construction_status());

    SetUp();
    PGMIO_PR_BITS plain(element(k_direct), m_setup.get());
    EXPECT_EQ(PEER::inject_mask(plain), nullptr);
    EXPECT_EQ(PEER::inject_freeze(plain), nullptr);
}

// Settings that cannot be honoured are refused, not obeyed.
TEST_F(PrBitsCtor, SettingsThatCannotBeHonouredFailConstruction) {
    struct CASE {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        std::vector<std::string> lines;
    };
    const std::string inject_accepted = "; it must be below 256, the bit count of the PR mask.";
    const std::string skip_accepted = "; it must be from 1 to 4, the device's frame count.";
    const CASE cases[] = {
        {"inject mask bit at the bit count",
         {{"pgmio_pr_inject", "on"}, {"pgmio_pr_inject_mask", "256"}},
         {"E 20355 The setting pgmio_pr_inject_mask is 256" + inject_accepted}},
        {"inject freeze bit negative",
         {{"pgmio_pr_inject", "on"}, {"pgmio_pr_inject_freeze", "-1"}},
         {"E 20355 The setting pgmio_pr_inject_freeze is -1" + inject_accepted}},
        {"inject bits ignored without inject", {{"pgmio_pr_inject_mask", "100000"}}, {}},
        {"additional skip 0",
         {{"pgmio_pr_skip_ar_workaround_additional_skip", "0"}},
         {"E 20355 The setting pgmio_pr_skip_ar_workaround_additional_skip is 0" + skip_accepted}},
        {"additional skip negative",
         {{"pgmio_pr_skip_ar_workaround_additional_skip", "-1"}},
         {"E 20355 The setting pgmio_pr_skip_ar_workaround_additional_skip is -1" + skip_accepted}},
        {"additional skip past the frames",
         {{"pgmio_pr_skip_ar_workaround_additional_skip", "5"}},
         {"E 20355 The setting pgmio_pr_skip_ar_workaround_additional_skip is 5" + skip_accepted}},
        {"additional skip of the frame count", {{"pgmio_pr_skip_ar_workaround_additional_skip", "4"}}, {}},
        {"additional skip unused without the workaround",
         {{"pgmio_pr_skip_ar_workaround_additional_skip", "0"}, {"pgmio_pr_dont_apply_skip_ar_workaround", "on"}},
         {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& [name, value] : c.settings) cfg_test_set_value(name, value);
        MSG_RECORDER construction;
        PGMIO_PR_BITS bits(element(k_direct), m_setup.get());
        EXPECT_TRUE(construction.records().empty());
        EXPECT_EQ(status_lines(bits), c.lines);
        TearDown();
    }
}

// ------------------------------------------------------------ PMSF buffers

// The direct flow's buffers are checked before anything is
// converted.
TEST_F(PrBitsCtor, MissingOrWrongSizedPmsfBuffersFailConstruction) {
    struct CASE {
        const char* name;
        BUFFERS buffers;
        std::vector<std::pair<const char*, const char*>> settings;
        std::vector<std::string> lines;
    };
    const std::string unfound = "E 20358 Failed to generate PR bitstream.";
    const std::string mismatch = "E 12397 Found mismatched programming data size for input PMSF files";
    const auto with = [](auto change) {
        BUFFERS b;
        change(b);
        return b;
    };
    const CASE cases[] = {
        {"all present", BUFFERS(), {}, {}},
        {"no PR mask", with([](BUFFERS& b) { b.pr_mask = false; }), {}, {unfound}},
        {"no change mask", with([](BUFFERS& b) { b.change = false; }), {}, {unfound}},
        {"no freeze mask", with([](BUFFERS& b) { b.freeze = false; }), {}, {unfound}},
        {"no RAM power-down mask", with([](BUFFERS& b) { b.powerdown = false; }), {}, {unfound}},
        {"no initialised-RAM mask", with([](BUFFERS& b) { b.init_ram = false; }), {}, {unfound}},
        {"injected masks replace change and freeze",
         with([](BUFFERS& b) { b.change = b.freeze = false; }),
         {{"pgmio_pr_inject", "on"}},
         {}},
        {"a mask image replaces the initialised-RAM mask",
         with([](BUFFERS& b) { b.init_ram = false; }),
         {{"pgmio_inject_std_mask_type", "init_ram"}},
         {}},
        {"a mask image of another key replaces nothing",
         with([](BUFFERS& b) { b.init_ram = false; }),
         {{"pgmio_inject_std_mask_type", "eram"}},
         {unfound}},
        {"short change mask", with([](BUFFERS& b) { b.change_bytes = 31; }), {}, {mismatch}},
        {"long freeze mask", with([](BUFFERS& b) { b.freeze_bytes = 33; }), {}, {mismatch}},
        {"short RAM power-down mask", with([](BUFFERS& b) { b.powerdown_bytes = 1; }), {}, {mismatch}},
        {"ERAM-sized initialised-RAM mask", with([](BUFFERS& b) { b.init_ram_bytes = 4; }), {}, {mismatch}},
        {"a missing mask is reported before a wrong size",
         with([](BUFFERS& b) {
             b.change_bytes = 5;
             b.powerdown = false;
         }),
         {},
         {unfound}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& [name, value] : c.settings) cfg_test_set_value(name, value);
        MSG_RECORDER construction;
        PGMIO_PR_BITS bits(element(k_direct, c.buffers), m_setup.get());
        EXPECT_TRUE(construction.records().empty());
        EXPECT_EQ(status_lines(bits), c.lines);
        TearDown();
    }
}

// Only the first problem is kept.
TEST_F(PrBitsCtor, TheFirstProblemIsTheOnePosted) {
    cfg_test_set_value("pgmio_pr_skip_ar_workaround_additional_skip", "0");
    BUFFERS b;
    b.change = false;
    PGM_CHAIN_ELEMENT* e = element(k_direct, b);
    e->get_mutable_bitfield()->set_prpof_id_data(std::vector<uint32_t>(50, 1));
    PGMIO_PR_BITS bits(e, m_setup.get());
    EXPECT_EQ(status_lines(bits),
              std::vector<std::string>{"E 20355 The setting pgmio_pr_skip_ar_workaround_additional_skip is 0; it "
                                       "must be from 1 to 4, the device's frame count."});
}

// PMSF files read the way the PR flows get them: the buffers
// the direct flow reads must be there and CRAM-sized; the others may be
// absent or of any size.
TEST_F(PrBitsCtor, PmsfFilesWithMissingOrWrongSizedBuffersFailConstruction) {
    using pr_fixture::MASK;
    using pr_fixture::SIZE;
    struct CASE {
        const char* name;
        std::map<MASK, pr_fixture::MASK_PLAN> masks;
        std::vector<uint32_t> ids;
        std::vector<std::string> lines;
    };
    const std::string unfound = "E 20358 Failed to generate PR bitstream.";
    const std::string mismatch = "E 12397 Found mismatched programming data size for input PMSF files";
    std::vector<uint32_t> ids_43(43, 0x0BADCAFE);
    ids_43[0] = 21;
    std::vector<uint32_t> ids_41(41, 0x0BADCAFE);
    ids_41[0] = 20;
    const CASE cases[] = {
        {"complete", {}, {}, {}},
        {"no change mask", {{MASK::CHANGE, {SIZE::ABSENT, {}}}}, {}, {unfound}},
        {"no freeze mask", {{MASK::FREEZE, {SIZE::ABSENT, {}}}}, {}, {unfound}},
        {"no RAM power-down mask", {{MASK::RAM_POWERDOWN, {SIZE::ABSENT, {}}}}, {}, {unfound}},
        {"no initialised-RAM mask", {{MASK::INIT_RAM, {SIZE::ABSENT, {}}}}, {}, {unfound}},
        {"short change mask", {{MASK::CHANGE, {SIZE::SHORT, {}}}}, {}, {mismatch}},
        {"long freeze mask", {{MASK::FREEZE, {SIZE::LONG, {}}}}, {}, {mismatch}},
        {"short initialised-RAM mask", {{MASK::INIT_RAM, {SIZE::SHORT, {}}}}, {}, {mismatch}},
        {"masks the direct flow does not read",
         {{MASK::ERAM, {SIZE::SHORT, {}}},
          {MASK::LUTRAM, {SIZE::ABSENT, {}}},
          {MASK::FREEZE_RAM, {SIZE::LONG, {}}},
          {MASK::BIDIR_LOW, {SIZE::ABSENT, {}}}},
         {},
         {}},
        {"id list of 41 words", {}, ids_41, {}},
        {"id list of 43 words", {}, ids_43, {"E 19250 The PR bitstream ID is illegal."}},
    };
    for (const char* device : pr_fixture::k_direct_devices) {
        for (const CASE& c : cases) {
            SCOPED_TRACE(std::string(device) + ": " + c.name);
            SetUp();
            pr_fixture::PMSF_PLAN plan;
            plan.device = device;
            plan.masks = c.masks;
            plan.id_list = c.ids;
            const pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, m_dir.path(), m_dir.path() / "pr.rbf");
            ASSERT_NE(loaded.element, nullptr);
            MSG_RECORDER recorder;
            {
                PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
                // Only the id messages, while construction goes on.
                for (const MSG_RECORD& r : recorder.records()) EXPECT_EQ(r.id, 14757u);
                recorder.clear();
                EXPECT_EQ(status_lines(bits), c.lines);
            }
            TearDown();
        }
    }
}

// ------------------------------------------------------------ generator devices

// The die's debug name picks the workarounds: WENDRAL10GX and CALDRITH1 dies
// take both; a CALDRITH2 die uses a PR base image when the element names
// one, and then excludes the skips of the CRAM set.
TEST_F(PrBitsCtor, DieNamesChooseTheGeneratorWorkarounds) {
    struct CASE {
        const char* name;
        const char* device;
        const char* base_path;
        bool min_two_d4, exclude_skip, use_base;
    };
    const CASE cases[] = {
        {"WENDRAL10GX family", "WENDRAL10GXD1", "", true, true, false},
        {"SYNPRW10, family 15", "SYNPRW10", "", true, true, false},
        {"caldrith1_b, a CALDRITH1 die in lower case", "CALDRITH1", "", true, true, false},
        {"caldrith1_b ignores a base path", "CALDRITH1", "base.sof", true, true, false},
        {"CALDRITH2_A without a base path", "CALDRITH2", "", false, false, false},
        {"CALDRITH2_A with a base path", "CALDRITH2", "base.sof", false, true, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PGM_CHAIN_ELEMENT* e = fbgen_element(c.device, 3, 4, 32);
        e->set_pr_base_sof_path(FIO_PATH(c.base_path));
        if (c.device == std::string("CALDRITH1")) {
            ASSERT_EQ(dstr_get_debug_string(e->get_device()->get_die_type()), "caldrith1_b");
        }
        {
            MSG_RECORDER recorder;
            PGMIO_PR_BITS bits(e, m_setup.get());
            const PEER::SWITCHES s = PEER::switches(bits);
            EXPECT_EQ(s.min_two_d4, c.min_two_d4);
            EXPECT_EQ(s.exclude_skip, c.exclude_skip);
            EXPECT_EQ(s.use_base, c.use_base);
            EXPECT_TRUE(PEER::has_fbgen(bits));
            EXPECT_TRUE(bits.check_construction_status());
            EXPECT_TRUE(recorder.records().empty());
        }
        TearDown();
    }
}

// An element whose bitstream the frame generator did not build
// has no feedback counts.
TEST_F(PrBitsCtor, GeneratorDevicesWithoutFeedbackFailConstruction) {
    for (const char* device : {"SYNPRW10", "CALDRITH1", "CALDRITH2"}) {
        SCOPED_TRACE(device);
        SetUp();
        PGM_CHAIN_ELEMENT* e = element(device, BUFFERS(), 512);
        {
            MSG_RECORDER recorder;
            PGMIO_PR_BITS bits(e, m_setup.get());
            EXPECT_TRUE(recorder.records().empty());
            EXPECT_EQ(status_lines(bits), std::vector<std::string>{"E 20358 Failed to generate PR bitstream."});
        }
        TearDown();
    }
}

// ------------------------------------------------------------ traces

TEST_F(PrBitsCtor, LevelTwoTracesNameTheIdsCountsAndSwitches) {
    struct CASE {
        const char* name;
        bool generator, setup_constructor;
        std::vector<std::string> traces;
    };
    const CASE cases[] = {
        {"direct, element constructor", false, false,
         {"PMSF->RBF...PRPOF ID is 4660, 0x00001234", "PMSF->RBF...User specified PRPOF ID is 153, 0x00000099",
          "PMSF->RBF...Size of HPR PRPOF ID is 3", "PMSF->RBF...HPR PRPOF ID is 17, 0x00000011",
          "PMSF->RBF...HPR PRPOF ID is -1, 0xFFFFFFFF", "Using: Double PR"}},
        {"direct, setup constructor", false, true,
         {"pr_write_count is 0, 0x00000000", "PRPOF ID is 4660, 0x00001234", "User specified PRPOF ID is 153, 0x00000099",
          "Size of HPR PRPOF ID is 3", "HPR PRPOF ID list is 17, 0x00000011", "HPR PRPOF ID list is -1, 0xFFFFFFFF"}},
        {"generator", true, false,
         {"pr_read_count is 3, 0x00000003", "pr_write_count is 4, 0x00000004", "cram_non_d4_frame_size is 32, 0x00000020",
          "m_pr_fail_to_write_last_frame = 0", "PMSF->RBF...PRPOF ID is 4660, 0x00001234"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cfg_test_set_value("pgmio_overwrite_prpof_id", "153");
        cfg_test_set_value("pgmio_pr_dont_skip_ram_contents", "on");
        PGM_CHAIN_ELEMENT* e = c.generator ? fbgen_element("WENDRAL10GXD1", 3, 4, 32) : element(k_direct);
        e->get_mutable_bitfield()->set_prpof_id(0x1234);
        e->get_mutable_bitfield()->set_prpof_id_data({3, 0x11, 0xFFFFFFFF});
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        std::vector<std::string> traces;
        {
            MSG_RECORDER recorder;
            {
                std::unique_ptr<PGMIO_PR_BITS> bits = c.setup_constructor
                                                          ? std::make_unique<PGMIO_PR_BITS>(m_setup.get())
                                                          : std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
            }
            for (const MSG_DEBUG_RECORD& r : recorder.debug_records())
                if (r.module == "PGMIO") traces.push_back(r.text);
        }
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        for (const std::string& t : c.traces) EXPECT_NE(std::find(traces.begin(), traces.end(), t), traces.end()) << t;
        TearDown();
    }
}

}  // namespace

}  // namespace pr_bits_ctor_test
