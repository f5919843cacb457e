// The generator flow of PGMIO_PR_BITS on the frame-header devices SYNPRW10,
// CALDRITH1 and CALDRITH2 (docs/bitgen.md): the stages each flow runs and
// the numbers the stage filter counts, the PR id check, the PMSF buffers the
// flow reads (missing or of the wrong size), the derived mask arrays against
// a per-byte reference, the frame generator's settings of every generation,
// the EDCRC words a set stage carries from its EDCRC pass to its write pass,
// the dummy last frame, the freeze-only bitstream, the stage dumps, the PR
// base image, and whole PMSF files through generate_pr_bitstream and
// write_pr_bitstream into .rbf files that tools/prcheck.py accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitgen/bitgen.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pr/pr_fixture.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {
struct GEN_TAG {};
}  // namespace

template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<GEN_TAG> {
    using ARRAY = const std::vector<uint8_t>*;
    static std::map<std::string, ARRAY> derived(const PGMIO_PR_BITS& b) {
        return {{"programming_sof", b.m_programming_sof_cram_array},
                {"programming_clear", b.m_programming_clear_mask_array},
                {"programming_change", b.m_programming_change_mask_array},
                {"v27_up_clear", b.m_v27_up_clear_mask_array},
                {"non_ram_freeze", b.m_non_ram_freeze_mask_array},
                {"ram_freeze", b.m_ram_freeze_mask_array},
                {"freeze", b.m_freeze_mask_array},
                {"v27", b.m_v27_mask_array},
                {"original_sof", b.m_original_sof_cram_array}};
    }
    static ARRAY v27_down(const PGMIO_PR_BITS& b) { return b.m_v27_down_mask_array; }
    static ARRAY original_cram(const PGMIO_PR_BITS& b) { return b.m_original_sof_cram_array; }
    static ARRAY change(const PGMIO_PR_BITS& b) { return b.m_change_mask_array; }
    static ARRAY programming_sof(const PGMIO_PR_BITS& b) { return b.m_programming_sof_cram_array; }
    static ARRAY programming_change(const PGMIO_PR_BITS& b) { return b.m_programming_change_mask_array; }
    static void set_stage(PGMIO_PR_BITS& b, int32_t id) { b.m_current_pr_stage = id; }
    static const PGMIO_PR_BV_LIST& edcrc_list(const PGMIO_PR_BITS& b) { return b.m_tmp_edcrc_bv_list; }
    static bool volatile_key(const PGMIO_PR_BITS& b) { return b.m_configure_volatile_security_key; }
    // The members as a D4 generation has them.
    static void as_d4_generation(PGMIO_PR_BITS& b) {
        b.m_frame_lead_dwords -= 1;
        b.m_edcrc_bits = 0;
    }
    static FBGEN_SETTINGS* settings(PGMIO_PR_BITS& b) { return b.m_fbgen->get_settings(); }
};

namespace pr_gen_test {

namespace {

namespace fs = std::filesystem;
const std::string k_prcheck = VELLUM_SOURCE_DIR "/tools/prcheck.py";
using PEER = PGMIO_PR_BITS_PEER<GEN_TAG>;
using BYTES = std::vector<uint8_t>;
using test_support::internal_error;
using test_support::message_lines;

// The frame-header devices (docs/bitgen.md, "Frame-header devices").
struct DEVICE {
    const char* name;
    uint32_t cram_bytes;
    uint32_t eram_bytes;
    uint32_t non_d4;  // the regular CRAM frame's bytes
    bool last_frame;  // the device drops the last frame it is sent
};
constexpr DEVICE k_synprw10 = {"SYNPRW10", 192, 2048, 84, false};
constexpr DEVICE k_caldrith1 = {"CALDRITH1", 768, 4096, 148, true};
constexpr DEVICE k_caldrith2 = {"CALDRITH2", 480, 2048, 116, false};

// The PR mask keys with their area.
const char* const k_cram_keys[] = {"mask", "freeze", "freeze_ram", "lutram", "lutram_prev", "bidir_low", "bidir_high"};

BYTES random_bytes(size_t n, uint32_t seed, int density = 2) {
    std::mt19937 rng(seed);
    BYTES out(n);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(rng());
        for (int i = 1; i < density; ++i) b &= static_cast<uint8_t>(rng());
    }
    return out;
}

// The element's image and PR mask: every key absent unless named.
struct PLAN {
    DEVICE device = k_caldrith2;
    BYTES cram;
    BYTES eram;
    std::map<std::string, BYTES> masks;  // "mask", ..., "eram", "init_ram"
    uint32_t prpof_id = 0;
    std::vector<uint32_t> id_list;
};

// A plan whose masks change a few bits of each of the device's frames:
// change bits in every CRAM frame, small freeze and LUTRAM masks, the ERAM
// mask over the first ERAM frames (so its skips are whole groups).
PLAN plan_for(const DEVICE& d) {
    PLAN p;
    p.device = d;
    p.cram = random_bytes(d.cram_bytes, 1);
    // No MLAB block is switched to RAM (control bits 0, 1, 3, 5 and 4100).
    p.cram[0] = 0;
    if (p.cram.size() > 4100 / 8) p.cram[4100 / 8] &= static_cast<uint8_t>(~(1u << (4100 % 8)));
    p.eram = random_bytes(d.eram_bytes, 2);
    p.masks["mask"] = random_bytes(d.cram_bytes, 3, 3);
    p.masks["freeze"] = random_bytes(d.cram_bytes, 4, 4);
    p.masks["freeze_ram"] = random_bytes(d.cram_bytes, 5, 4);
    p.masks["lutram"] = random_bytes(d.cram_bytes, 6, 5);
    p.masks["lutram_prev"] = random_bytes(d.cram_bytes, 7, 5);
    p.masks["bidir_low"] = random_bytes(d.cram_bytes, 8, 5);
    p.masks["bidir_high"] = random_bytes(d.cram_bytes, 9, 5);
    BYTES eram(d.eram_bytes, 0);
    std::fill(eram.begin(), eram.begin() + 16, 0xFF);
    p.masks["eram"] = eram;
    p.masks["init_ram"] = eram;
    return p;
}


// Stage ids by the name each stage traces.
const std::map<std::string, int> k_stage_ids = {
    {"Freeze", 0},          {"Clear R_RAM", 1},      {"Clear V27 down", 2},
    {"Set V27 down", 3},    {"Clear V27 up", 4},     {"Set V27 up", 5},
    {"Set V27", 6},         {"Clear CRAM", 7},       {"Set CRAM", 8},
    {"Set CRAM without EDCRC", 9}, {"Scrub ERAM", 10}, {"Clear R_RAM_PRE", 11},
    {"Set R_RAM and R_RAM_PRE", 12}, {"Unfreeze non-RAM", 13}, {"Unfreeze RAM", 14},
};

struct RUN {
    bool ok = false;
    std::vector<int> stages;  // ids, in order
    std::vector<std::string> messages;
    std::vector<std::string> kinds;  // the instruction list, debug names
    std::vector<PGMIO_PR_INST> insts;
};

using pr_fixture::CURRENT_FOLDER;

class PrGen : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        reset();
    }
    void TearDown() override {
        m_bits.reset();
        m_setup.reset();
        fbgen_test_reset();
        SettingsFixture::TearDown();
    }
    // A fresh setup, generator log and settings for the next case.
    void reset() {
        m_bits.reset();
        cfg_test_clear();
        fbgen_test_reset();
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH((m_dir.path() / "pr.rbf").string()), "NONE", nullptr, 1, 1,
                                              false, 0.0, 0.0, false, false);
    }

    PGM_CHAIN_ELEMENT* element(const PLAN& p) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(p.device.name);
        EXPECT_NE(device, nullptr) << p.device.name;
        auto* e = new PGM_CHAIN_ELEMENT(device);
        auto* image = new PGMIO_BITFIELD("Test", p.cram.size() * 8, false, 0, false, 0, false, 0, false);
        std::copy(p.cram.begin(), p.cram.end(), image->get_base_address());
        if (!p.eram.empty()) {
            unsigned char* eram = pgmio_bitfield_alloc(p.eram.size());
            std::copy(p.eram.begin(), p.eram.end(), eram);
            image->set_eram_data(static_cast<uint32_t>(p.eram.size() * 8), eram);
        }
        image->set_prpof_id(p.prpof_id);
        if (!p.id_list.empty()) image->set_prpof_id_data(p.id_list);
        e->set_bitfield(image);
        e->set_device_full_name(p.device.name);
        e->set_pr_read_count(3);
        e->set_pr_write_count(4);
        e->set_cram_non_d4_frame_size(p.device.non_d4);
        e->set_cram_pr_fail_to_write_last_frame(p.device.last_frame);
        auto* mask = new PGMIO_PR_MASK("region");
        for (const auto& [key, bytes] : p.masks)
            pr_fixture::set_buffer_of_key(*mask, key, new std::vector<uint8_t>(bytes));
        e->set_pr_mask(mask);
        EXPECT_TRUE(m_setup->add_chain_element(e, 0, 0, 0));
        return e;
    }

    PGMIO_PR_BITS& make(const PLAN& p) {
        m_element = element(p);
        m_bits = std::make_unique<PGMIO_PR_BITS>(m_element, m_setup.get());
        return *m_bits;
    }

    // One generation of the plan; the stages it ran from their traces.
    RUN generate(const PLAN& p) {
        RUN run;
        PGMIO_PR_BITS& bits = make(p);
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        {
            MSG_RECORDER recorder;
            run.ok = bits.generate_pr_bitstream();
            run.messages = message_lines(recorder);
            const std::string prefix = "create_pr_bitstream_with_fbgen: ";
            for (const MSG_DEBUG_RECORD& r : recorder.debug_records()) {
                if (r.module != "PGMIO" || r.text.rfind(prefix, 0) != 0) continue;
                const auto it = k_stage_ids.find(r.text.substr(prefix.size()));
                if (it != k_stage_ids.end()) run.stages.push_back(it->second);
            }
        }
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        for (const PGMIO_PR_INST& inst : bits.get_pr_inst_list()) {
            std::string text;
            inst.append_debug_name(text);
            run.kinds.push_back(text.substr(0, text.find(' ')));
            run.insts.push_back(inst);
        }
        return run;
    }

    // A PR base image of the plan's device holding `cram`.
    std::string write_base(const PLAN& p, const BYTES& cram) {
        PGMIO_BITFIELD image("Test", cram.size() * 8, false, 0, false, 0, false, 0, false);
        std::copy(cram.begin(), cram.end(), image.get_base_address());
        PGMIO_POFIO writer(ZOD_AVOICE_INDEX::lookup_device(p.device.name), "sof");
        const std::string path = (m_dir.path() / "base.sof").string();
        EXPECT_TRUE(writer.write_file(FIO_PATH(path), &image, p.device.name, nullptr, nullptr, nullptr, nullptr, 0,
                                      false, false, 0));
        return path;
    }

    test_support::TempDir m_dir;
    std::unique_ptr<PGMIO_CCF> m_setup;
    PGM_CHAIN_ELEMENT* m_element = nullptr;
    std::unique_ptr<PGMIO_PR_BITS> m_bits;
};

// ------------------------------------------------------------ stages

struct FLOW_CASE {
    const char* name;
    std::map<std::string, std::string> settings;
    bool empty_scrub;
    bool base;
    std::vector<int> stages;   // ids run, in order
    std::vector<int> numbers;  // the id at each stage number from 1 (-1: a number whose stage is skipped)
};

const FLOW_CASE k_flow_cases[] = {
    {"normal flow with block memory", {}, false, false,
     {0, 1, 2, 5, 7, 9, 4, 3, 10, 11, 13, 14, 8, 12},
     {0, 1, 2, 5, 7, 9, 4, 3, 10, 11, 13, 14, 8, 12}},
    {"revert flow", {{"pgmio_pr_revert_prev_flow", "on"}}, false, false,
     {0, 1, 6, 7, 9, 10, 11, 13, 14, 8, 12},
     {0, 1, 6, 7, 9, 10, 11, 13, 14, 8, 12}},
    {"no freeze", {{"pgmio_pr_dont_freeze_blocks", "on"}}, false, false,
     {1, 2, 5, 7, 9, 4, 3, 10, 11, 8, 12},
     {1, 2, 5, 7, 9, 4, 3, 10, 11, 8, 12}},
    {"no LUTRAM passes", {{"pgmio_pr_dont_multipass_lutrams", "on"}}, false, false,
     {0, 2, 5, 7, 9, 4, 3, 10, 13, 14, 8},
     {0, 2, 5, 7, 9, 4, 3, 10, 13, 14, 8}},
    {"empty scrub mask", {}, true, false,
     {0, 1, 2, 5, 7, 9, 4, 3, 11, 13, 14, 8, 12},
     {0, 1, 2, 5, 7, 9, 4, 3, 11, 13, 14, 8, 12}},
    {"with the PR base image", {}, false, true,
     {0, 1, 2, 5, 9, 4, 3, 11, 13, 14, 8, 12},
     {0, 1, 2, 5, -1, 9, 4, 3, -1, 11, 13, 14, 8, 12}},
};

PLAN flow_plan(const FLOW_CASE& c) {
    PLAN p = plan_for(k_caldrith2);
    if (c.empty_scrub) p.masks["eram"].assign(p.eram.size(), 0);
    return p;
}

TEST_F(PrGen, EachFlowRunsItsStagesInOrder) {
    for (const FLOW_CASE& c : k_flow_cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (const auto& [key, value] : c.settings) cfg_test_set_value(key, value);
        PLAN p = flow_plan(c);
        if (c.base) {
            const std::string base = write_base(p, random_bytes(p.cram.size(), 11));
            m_element = nullptr;
            PGM_CHAIN_ELEMENT* e = element(p);
            e->set_pr_base_sof_path(FIO_PATH(base));
            m_bits = std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
            msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
            MSG_RECORDER recorder;
            EXPECT_TRUE(m_bits->generate_pr_bitstream());
            std::vector<int> stages;
            for (const MSG_DEBUG_RECORD& r : recorder.debug_records()) {
                const std::string prefix = "create_pr_bitstream_with_fbgen: ";
                if (r.text.rfind(prefix, 0) != 0) continue;
                const auto it = k_stage_ids.find(r.text.substr(prefix.size()));
                if (it != k_stage_ids.end()) stages.push_back(it->second);
            }
            msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
            EXPECT_EQ(stages, c.stages);
            EXPECT_EQ(message_lines(recorder), std::vector<std::string>{});
            continue;
        }
        const RUN run = generate(p);
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.messages, std::vector<std::string>{});
        EXPECT_EQ(run.stages, c.stages);
        ASSERT_FALSE(run.kinds.empty());
        EXPECT_EQ(run.kinds.front(), "CB_HEADER_2");
        EXPECT_EQ(run.kinds.back(), "SYNC_11");
    }
}

// pgmio_pr_stage = n runs the stage that carries number n, alone.
TEST_F(PrGen, TheStageFilterCountsStageNumbers) {
    for (const FLOW_CASE& c : k_flow_cases) {
        if (c.base) continue;
        SCOPED_TRACE(c.name);
        for (size_t n = 1; n <= c.numbers.size(); ++n) {
            SCOPED_TRACE(n);
            reset();
            for (const auto& [key, value] : c.settings) cfg_test_set_value(key, value);
            cfg_test_set_value("pgmio_pr_stage", std::to_string(n));
            const RUN run = generate(flow_plan(c));
            EXPECT_TRUE(run.ok);
            EXPECT_EQ(run.stages, std::vector<int>{c.numbers[n - 1]});
        }
    }
}

// Up to stage 3: freeze, clear R_RAM and the first V27 stage, with the
// header and the tail.
TEST_F(PrGen, UpToStageThreeKeepsHeaderAndTail) {
    cfg_test_set_value("pgmio_upto_pr_stage", "3");
    const RUN run = generate(plan_for(k_caldrith2));
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.stages, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(run.kinds.front(), "CB_HEADER_2");
    EXPECT_EQ(std::count(run.kinds.begin(), run.kinds.end(), "DYNAMIC_PAD"), 1);
    EXPECT_EQ(run.kinds.back(), "SYNC_11");
}

// The header announces RAM contents exactly when the scrub stage is
// enabled and its mask has a 1 bit.
TEST_F(PrGen, TheHeaderFlagsRamContentsOnlyWhenTheScrubRuns) {
    struct CASE {
        const char* name;
        const char* stage;
        bool empty_scrub;
        std::vector<int> stages;
        bool ram_contents;
    };
    const CASE cases[] = {
        {"only the scrub (stage 9)", "9", false, {10}, true},
        {"only stage 8", "8", false, {3}, false},
        {"every stage", "0", false, {0, 1, 2, 5, 7, 9, 4, 3, 10, 11, 13, 14, 8, 12}, true},
        {"every stage, empty scrub mask", "0", true, {0, 1, 2, 5, 7, 9, 4, 3, 11, 13, 14, 8, 12}, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        cfg_test_set_value("pgmio_pr_stage", c.stage);
        PLAN p = plan_for(k_caldrith2);
        if (c.empty_scrub) p.masks["eram"].assign(p.eram.size(), 0);
        const RUN run = generate(p);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.stages, c.stages);
        PGMIO_PR_INST expected(PGMIO_PR_INST_CODE{INST_EMODE_2, PR_FRAME_KIND_NONE, PR_FRAME_NO_SIZE}, 0xFFFFFFFFu);
        expected.build_emode_header(c.ram_contents, false, false, PEER::volatile_key(*m_bits), false, false, false);
        const auto emode = std::find_if(run.insts.begin(), run.insts.end(),
                                        [](const PGMIO_PR_INST& i) { return i.get_code().m_kind == INST_EMODE_2; });
        ASSERT_NE(emode, run.insts.end());
        EXPECT_EQ(emode->get_body(), expected.get_body());
    }
}

// ------------------------------------------------------------ refusals

TEST_F(PrGen, IllegalPrIdsAreRefusedBeforeAnyMaskIsRead) {
    struct CASE {
        const char* name;
        uint32_t id;
        std::vector<uint32_t> list;
        bool ok;
    };
    const CASE cases[] = {
        {"the sync word as the id", 0x6A6A6A6A, {}, false},
        {"the sync word at list index 2", 0, {3, 5, 0x6A6A6A6A}, false},
        {"the sync word at list index 4", 0, {3, 5, 6, 7, 0x6A6A6A6A}, false},
        {"the sync word at list index 1", 0, {3, 0x6A6A6A6A, 5}, true},
        {"a list whose first word is 0", 0, {0, 1, 0x6A6A6A6A}, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // A mask getter would dump its mask into the current folder.
        cfg_test_set_value("pgmio_dump_std_mask_in_sof", "all");
        test_support::TempDir folder;
        CURRENT_FOLDER cwd(folder.path());
        PLAN p = plan_for(k_synprw10);
        p.prpof_id = c.id;
        p.id_list = c.list;
        const RUN run = generate(p);
        EXPECT_EQ(run.ok, c.ok);
        if (c.ok) {
            EXPECT_FALSE(run.kinds.empty());
            continue;
        }
        EXPECT_EQ(run.messages, std::vector<std::string>{"E 19250 The PR bitstream ID is illegal."});
        EXPECT_TRUE(run.kinds.empty());
        EXPECT_TRUE(fs::is_empty(fs::current_path()));
    }
}

// Every buffer the flow reads must be there (20358) and of the image's CRAM
// or ERAM size (12397 "PMSF"): nothing is emitted otherwise. The
// initialised-RAM buffer, which the container reader keeps CRAM-sized, is
// read only when the scrub takes it.
TEST_F(PrGen, PmsfBuffersAreCheckedBeforeUse) {
    const std::string unfound = "E 20358 Failed to generate PR bitstream.";
    const std::string mismatch = "E 12397 Found mismatched programming data size for input PMSF files";
    struct CASE {
        const char* name;
        std::map<std::string, std::string> settings;
        const char* key;  // the buffer changed
        int size;         // -1 absent, else its byte count (-2: the CRAM size)
        std::string message;
    };
    const int cram = static_cast<int>(k_synprw10.cram_bytes);
    const CASE cases[] = {
        {"no bidir low", {}, "bidir_low", -1, unfound},
        {"no bidir low, revert flow with the new V27 mask", {{"pgmio_pr_revert_prev_flow", "on"}}, "bidir_low", -1,
         unfound},
        {"no bidir low, revert flow without the new V27 mask",
         {{"pgmio_pr_revert_prev_flow", "on"}, {"pgmio_use_new_v27_mask", "off"}}, "bidir_low", -1, ""},
        {"no freeze buffer", {}, "freeze", -1, unfound},
        {"no change mask", {}, "mask", -1, unfound},
        {"no change mask, injected masks", {{"pgmio_pr_inject", "on"}}, "mask", -1, ""},
        {"no LUTRAM buffer", {}, "lutram", -1, unfound},
        {"no ERAM mask", {}, "eram", -1, unfound},
        {"freeze buffer one byte short", {}, "freeze", cram - 1, mismatch},
        {"bidir high one byte long", {}, "bidir_high", cram + 1, mismatch},
        {"ERAM mask of the CRAM size", {}, "eram", -2, mismatch},
        {"CRAM-sized init-RAM buffer, not read", {}, "init_ram", -2, ""},
        {"no init-RAM buffer, not read", {}, "init_ram", -1, ""},
        {"CRAM-sized init-RAM buffer, read",
         {{"pgmio_pr_only_initialize_block_rams_with_content", "on"}}, "init_ram", -2, mismatch},
        {"no init-RAM buffer, read", {{"pgmio_pr_only_initialize_block_rams_with_content", "on"}}, "init_ram", -1,
         unfound},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (const auto& [key, value] : c.settings) cfg_test_set_value(key, value);
        PLAN p = plan_for(k_synprw10);
        if (c.size == -1)
            p.masks.erase(c.key);
        else
            p.masks[c.key].assign(c.size == -2 ? k_synprw10.cram_bytes : static_cast<size_t>(c.size), 0x01);
        const RUN run = generate(p);
        if (c.message.empty()) {
            EXPECT_TRUE(run.ok);
            EXPECT_EQ(run.messages, std::vector<std::string>{});
            continue;
        }
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(run.kinds.empty());
    }
}

// An element without any PR mask is refused like a missing buffer.
TEST_F(PrGen, AnElementWithoutPrMaskIsRefused) {
    PLAN p = plan_for(k_caldrith1);
    p.masks.clear();
    const RUN run = generate(p);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.messages, std::vector<std::string>{"E 20358 Failed to generate PR bitstream."});
}

// ------------------------------------------------------------ derived arrays

// The derived arrays against a byte-by-byte reference of the mask table, on
// random masks, for every combination of the four switches. CALDRITH2's
// first MLAB block (control bit 0: CRAM bits 768 to 1023) is in RAM mode,
// so the MLAB RAM freeze mask splits the freeze masks.
TEST_F(PrGen, DerivedArraysFollowTheMaskTable) {
    for (int combo = 0; combo < 16; ++combo) {
        const bool no_freeze = combo & 1, no_lutram = combo & 2, revert = combo & 4, new_v27 = combo & 8;
        SCOPED_TRACE(combo);
        reset();
        cfg_test_set_value("pgmio_pr_dont_freeze_blocks", no_freeze ? "on" : "off");
        cfg_test_set_value("pgmio_pr_dont_multipass_lutrams", no_lutram ? "on" : "off");
        cfg_test_set_value("pgmio_pr_revert_prev_flow", revert ? "on" : "off");
        cfg_test_set_value("pgmio_use_new_v27_mask", new_v27 ? "on" : "off");
        PLAN p = plan_for(k_caldrith2);
        const uint32_t seed = 100 + combo * 16;
        p.cram = random_bytes(p.cram.size(), seed);
        p.cram[0] = 0x01;
        uint32_t key_seed = seed;
        for (const char* key : k_cram_keys) p.masks[key] = random_bytes(p.cram.size(), ++key_seed);
        // The MLAB RAM bits of the change mask lie in the freeze mask.
        BYTES mf(p.cram.size(), 0);
        for (size_t i = 96; i < 128; ++i) {
            mf[i] = p.masks["mask"][i];
            p.masks["freeze"][i] |= mf[i];
        }
        PGMIO_PR_BITS& bits = make(p);
        {
            MSG_RECORDER recorder;
            ASSERT_TRUE(bits.prepare_masks_with_fbgen());
            EXPECT_EQ(message_lines(recorder), std::vector<std::string>{});
        }
        const bool fetched_down = !revert || new_v27;
        EXPECT_EQ(PEER::v27_down(bits) != nullptr, fetched_down);
        std::map<std::string, BYTES> want;
        for (const char* name : {"programming_sof", "programming_clear", "programming_change", "v27_up_clear",
                                 "non_ram_freeze", "ram_freeze", "freeze", "v27", "original_sof"})
            want[name].resize(p.cram.size());
        for (size_t i = 0; i < p.cram.size(); ++i) {
            const uint8_t s = p.cram[i], ch = p.masks["mask"][i], fn = p.masks["freeze"][i],
                          rf = p.masks["freeze_ram"][i], lu = p.masks["lutram"][i], lp = p.masks["lutram_prev"][i],
                          up = p.masks["bidir_high"][i], dn = fetched_down ? p.masks["bidir_low"][i] : 0;
            const uint8_t nrf = fn & ~mf[i], rfm = mf[i] | rf, fr = rfm | nrf, v = up | dn;
            uint8_t pc = ch;
            if (!no_freeze) pc &= ~fr;
            if (!no_lutram) pc &= ~lu & ~lp;
            if (!revert) pc &= ~v;
            want["non_ram_freeze"][i] = nrf;
            want["ram_freeze"][i] = rfm;
            want["freeze"][i] = fr;
            want["v27"][i] = v;
            want["programming_change"][i] = pc;
            want["programming_clear"][i] = ~(s & v) & pc;
            want["programming_sof"][i] = (s | fr) & ~lu & ~lp;
            want["v27_up_clear"][i] = revert ? ~s : ~s & up;
            want["original_sof"][i] = s;
        }
        for (const auto& [name, array] : PEER::derived(bits)) {
            SCOPED_TRACE(name);
            ASSERT_NE(array, nullptr);
            EXPECT_EQ(*array, want[name]);
        }
        // Preparation runs once per object.
        EXPECT_EQ(internal_error([&] { bits.prepare_masks_with_fbgen(); }), "m_original_sof_cram_array == 0");
    }
}

// ------------------------------------------------------------ one stage

// Each generation of a stage runs with the settings its pass needs, and the
// stage leaves the generator without the phantom-bit skip and, except in
// stage 9, with EDCRC words on.
TEST_F(PrGen, EachGenerationRunsWithItsSettings) {
    struct GEN {
        const char* block;
        bool skip_phantom, d4, edcrc, and_mode;
    };
    struct CASE {
        const char* name;
        const DEVICE* device;
        int32_t stage;
        uint32_t inst;
        int pass;
        bool base;
        std::vector<GEN> generations;
        bool edcrc_after;
    };
    const CASE cases[] = {
        {"clear stage (AND)", &k_synprw10, 1, INST_AND, 0, false,
         {{"CRAM", true, false, false, true}, {"CRAM", true, true, false, false}}, true},
        {"set stage (OR)", &k_synprw10, 0, INST_OR, 0, false,
         {{"CRAM", true, false, false, false}, {"CRAM", true, true, true, false}}, true},
        {"stage 9, EDCRC pass", &k_synprw10, 9, INST_OR, 1, false, {{"CRAM", true, true, false, false}}, false},
        {"stage 8, EDCRC pass", &k_caldrith2, 8, INST_OR, 1, false, {{"CRAM", true, true, true, false}}, true},
        {"set stage with the base image", &k_caldrith2, 0, INST_OR, 0, true,
         {{"CRAM", true, false, false, false}, {"CRAM", true, false, false, false}, {"CRAM", true, true, true, false}},
         true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        PLAN p = plan_for(*c.device);
        PGM_CHAIN_ELEMENT* e = element(p);
        if (c.base) e->set_pr_base_sof_path(FIO_PATH(write_base(p, BYTES(p.cram.size(), 0))));
        m_bits = std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
        PGMIO_PR_BITS& bits = *m_bits;
        ASSERT_TRUE(bits.prepare_masks_with_fbgen());
        PEER::set_stage(bits, c.stage);
        fbgen_test_reset();
        ASSERT_TRUE(bits.create_stage_bitstream_with_fbgen(PEER::programming_sof(bits), PEER::change(bits), c.inst,
                                                           c.pass, false, "stage"));
        const std::vector<FBGEN_TEST_GENERATION> generations = fbgen_test_generations();
        ASSERT_EQ(generations.size(), c.generations.size());
        const bool workaround = c.device == &k_synprw10;
        for (size_t i = 0; i < generations.size(); ++i) {
            SCOPED_TRACE(i);
            const FBGEN_SETTINGS& s = generations[i].settings;
            const GEN& g = c.generations[i];
            EXPECT_EQ(generations[i].block, g.block);
            EXPECT_EQ(s.skip_phantombit_check, g.skip_phantom);
            EXPECT_EQ(s.d4_mode, g.d4);
            EXPECT_EQ(s.calculate_edcrc, g.edcrc);
            EXPECT_EQ(s.and_mode, g.and_mode);
            EXPECT_FALSE(s.cram_to_zero);
            EXPECT_FALSE(s.clear_addr_reg);
            if (g.d4) {
                EXPECT_EQ(s.enforce_d4_segments, workaround ? 12u : 0u);
                EXPECT_EQ(s.min_d4_segments, workaround ? 2u : 0u);
            }
        }
        const FBGEN_SETTINGS* after = PEER::settings(bits);
        EXPECT_FALSE(after->skip_phantombit_check);
        EXPECT_EQ(after->calculate_edcrc, c.edcrc_after);
    }
}

// The EDCRC pass appends nothing and keeps the EDCRC words of its frames;
// the write pass writes the programming frames with those words, frames of
// one and of two EDCRC words alike (CALDRITH1: D of 5 and 15 set bit 0).
TEST_F(PrGen, TheWritePassCarriesTheEdcrcPassWords) {
    cfg_test_set_value("pgmio_pr_exclude_skip_for_cram_set", "on");
    PLAN p = plan_for(k_caldrith1);
    PGMIO_PR_BITS& bits = make(p);
    ASSERT_TRUE(bits.prepare_masks_with_fbgen());
    PEER::set_stage(bits, 8);
    ASSERT_TRUE(bits.create_stage_bitstream_with_fbgen(PEER::original_cram(bits), PEER::change(bits), INST_OR, 1,
                                                       false, "stage13_set_CRAM"));
    EXPECT_TRUE(bits.get_pr_inst_list().empty());
    std::vector<BYTES> words;
    std::set<size_t> widths;
    for (const PGMIO_BIT_VECTOR* v : PEER::edcrc_list(bits)) {
        words.emplace_back(v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8);
        widths.insert(words.back().size());
    }
    // Six frames and the dummy last frame.
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(widths, (std::set<size_t>{4, 8}));

    ASSERT_TRUE(bits.create_stage_bitstream_with_fbgen(PEER::programming_sof(bits), PEER::programming_change(bits),
                                                       INST_OR, 2, false, "stage13_set_CRAM"));
    size_t data = 0;
    for (const PGMIO_PR_INST& inst : bits.get_pr_inst_list()) {
        if (inst.get_code().m_kind != INST_SIZED_OR) continue;
        ++data;
        const std::vector<uint32_t>& body = inst.get_body();
        const BYTES& expected = words.at(inst.get_frame_number());
        ASSERT_GE(body.size() * 4, expected.size());
        BYTES tail(expected.size());
        std::memcpy(tail.data(), reinterpret_cast<const uint8_t*>(body.data()) + body.size() * 4 - expected.size(),
                    expected.size());
        EXPECT_EQ(tail, expected) << "frame " << inst.get_frame_number();
    }
    EXPECT_GT(data, 0u);
}

// EDCRC vectors of the wrong width or count are internal errors.
TEST_F(PrGen, EdcrcTransferChecksWidthsAndCounts) {
    PGMIO_PR_BITS& bits = make(plan_for(k_caldrith1));
    struct OWNED {
        PGMIO_PR_BV_LIST list;
        ~OWNED() {
            for (PGMIO_BIT_VECTOR* v : list) delete v;
        }
    };
    const auto d4_frame = [](bool two_words) {
        auto* f = new PGMIO_BIT_VECTOR(uint64_t{32} * 8, false, PGMIO_CORE_D4_FRAME);
        f->get_base_address()[8] = two_words ? 1 : 0;
        for (int i = 0; i < 8; ++i) f->get_base_address()[20 + i] = static_cast<uint8_t>(0xA0 + i);
        return f;
    };
    OWNED d4;
    d4.list = {d4_frame(false), d4_frame(true)};
    OWNED edcrc;
    bits.extract_edcrc_words(d4.list, edcrc.list);
    ASSERT_EQ(edcrc.list.size(), 2u);
    EXPECT_EQ(edcrc.list[0]->get_bit_size(), 32u);
    EXPECT_EQ(edcrc.list[1]->get_bit_size(), 64u);
    EXPECT_EQ(edcrc.list[0]->get_base_address()[0], 0xA4);  // bytes n-8 to n-5
    EXPECT_EQ(edcrc.list[1]->get_base_address()[0], 0xA0);  // bytes n-12 to n-5

    OWNED swapped;
    swapped.list = {new PGMIO_BIT_VECTOR(*edcrc.list[1]), new PGMIO_BIT_VECTOR(*edcrc.list[0])};
    EXPECT_EQ(internal_error([&] { bits.insert_edcrc_words(d4.list, swapped.list); }), "edcrc_bv_size_in_bytes == 4");
    OWNED longer;
    longer.list = {new PGMIO_BIT_VECTOR(*edcrc.list[0]), new PGMIO_BIT_VECTOR(*edcrc.list[1]),
                   new PGMIO_BIT_VECTOR(*edcrc.list[1])};
    EXPECT_EQ(internal_error([&] { bits.insert_edcrc_words(d4.list, longer.list); }),
              "edcrc_bv_list_iter == edcrc_bv_list.end()");
    OWNED shorter;
    shorter.list = {new PGMIO_BIT_VECTOR(*edcrc.list[0])};
    EXPECT_EQ(internal_error([&] { bits.insert_edcrc_words(d4.list, shorter.list); }),
              "edcrc_bv_list_iter != edcrc_bv_list.end()");
}

// The dummy last frame of a device that drops the last frame: after lead
// and tail clearing the regular one is all zero, the D4 one keeps only
// bytes 8 to 11 (its header word) of the last frame.
TEST_F(PrGen, TheDummyLastFrameKeepsOnlyTheD4HeaderWord) {
    PLAN p = plan_for(k_caldrith1);
    std::fill(p.cram.begin(), p.cram.end(), 0xFF);
    PGMIO_PR_BITS& bits = make(p);
    const std::vector<uint8_t> area(p.cram);
    struct OWNED {
        PGMIO_PR_BV_LIST list;
        ~OWNED() {
            for (PGMIO_BIT_VECTOR* v : list) delete v;
        }
    };
    OWNED regular;
    FBGEN_SETTINGS* s = PEER::settings(bits);
    s->d4_mode = false;
    s->skip_phantombit_check = true;
    ASSERT_TRUE(bits.create_serial_bitstream_with_fbgen(&area, regular.list, false, false));
    ASSERT_EQ(regular.list.size(), 7u);
    const PGMIO_BIT_VECTOR* dummy = regular.list.back();
    EXPECT_EQ(dummy->get_bit_size(), regular.list[5]->get_bit_size());
    EXPECT_EQ(dummy->get_type(), PGMIO_CORE_FRAME);
    const uint8_t* b = dummy->get_base_address();
    EXPECT_TRUE(std::all_of(b, b + dummy->get_bit_size() / 8, [](uint8_t x) { return x == 0; }));

    OWNED d4;
    s->d4_mode = true;
    PEER::as_d4_generation(bits);
    ASSERT_TRUE(bits.create_serial_bitstream_with_fbgen(&area, d4.list, false, true));
    ASSERT_EQ(d4.list.size(), 7u);
    const PGMIO_BIT_VECTOR* last = d4.list[5];
    const PGMIO_BIT_VECTOR* d4_dummy = d4.list.back();
    EXPECT_EQ(d4_dummy->get_type(), PGMIO_CORE_D4_FRAME);
    ASSERT_EQ(d4_dummy->get_bit_size(), last->get_bit_size());
    const uint8_t* d = d4_dummy->get_base_address();
    for (size_t i = 0; i < d4_dummy->get_bit_size() / 8; ++i) {
        if (i >= 8 && i < 12)
            EXPECT_EQ(d[i], last->get_base_address()[i]) << i;
        else
            EXPECT_EQ(d[i], 0) << i;
    }
    // The header word of frame 5 (D = 0, E = 8, F = 10) survives the clearing.
    EXPECT_NE(d[8] | d[9] | d[10] | d[11], 0);
}

// ------------------------------------------------------------ special bitstreams

// The freeze-only bitstream: the header, one OR stage of the freeze mask,
// the padded tail.
TEST_F(PrGen, TheFreezeOnlyBitstreamIsOneOrStage) {
    cfg_test_set_value("pgm_gen_freeze_mask_pr_bitstream", "on");
    const RUN run = generate(plan_for(k_caldrith2));
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.stages, std::vector<int>{});
    const std::vector<std::string> header = {"CB_HEADER_2", "MSEL_2", "SYNC_7", "EMODE_2", "PAD_6",
                                             "SYNC_8",      "CRAM_ERAM_IV", "PAD_7", "SYNC_9"};
    const std::vector<std::string> tail = {"DYNAMIC_PAD", "PAD_8", "SYNC_10", "CRAM_ERAM_MSG_DIGEST",
                                           "PAD_9",       "POSTAMBLE", "SYNC_11"};
    ASSERT_GT(run.kinds.size(), header.size() + tail.size());
    EXPECT_EQ(std::vector<std::string>(run.kinds.begin(), run.kinds.begin() + header.size()), header);
    EXPECT_EQ(std::vector<std::string>(run.kinds.end() - tail.size(), run.kinds.end()), tail);
    const std::vector<std::string> middle(run.kinds.begin() + header.size(), run.kinds.end() - tail.size());
    EXPECT_EQ(std::count(middle.begin(), middle.end(), "CLEAR_AR"), 1);
    EXPECT_EQ(std::count(middle.begin(), middle.end(), "CRAM_CONFIG_DONE"), 0);
    for (const PGMIO_PR_INST& inst : run.insts) {
        const uint32_t kind = inst.get_code().m_kind;
        EXPECT_TRUE(kind != INST_SIZED_AND && kind != INST_SIZED_SCRUB && kind != INST_ERAM_DATA);
    }
    EXPECT_GT(std::count(middle.begin(), middle.end(), "OR"), 0);
}

// Stage dumps go to the current folder under the stage's name.
TEST_F(PrGen, StageDumpsWriteTheStagesArrays) {
    struct CASE {
        const char* setting;
        size_t files;
    };
    const CASE cases[] = {{"stage1_freeze", 1}, {"all", 14}, {"no_such_stage", 0}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.setting);
        reset();
        cfg_test_set_value("pgmio_gen_pr_stage_sof", c.setting);
        test_support::TempDir folder;
        CURRENT_FOLDER cwd(folder.path());
        PLAN p = plan_for(k_caldrith2);
        const RUN run = generate(p);
        ASSERT_TRUE(run.ok);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::current_path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names.size(), c.files) << ::testing::PrintToString(names);
        if (std::string(c.setting) == "stage1_freeze") {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].rfind("stage1_freeze", 0), 0u);
            // The freeze stage generates from the freeze array.
            pr_fixture::READ_BACK back = pr_fixture::read_back(p.device.name, "sof", fs::current_path() / names[0]);
            ASSERT_TRUE(back.read);
            BYTES fr(p.cram.size());
            for (size_t i = 0; i < fr.size(); ++i) fr[i] = p.masks["freeze"][i] | p.masks["freeze_ram"][i];
            EXPECT_EQ(back.cram(), fr);
        }
    }
}

// ------------------------------------------------------------ the PR base image

// A base image of another CRAM size than the element's is refused (12397
// "SOF"); an unreadable one with the reader's message; either way the
// generation stops before its stages.
TEST_F(PrGen, ABaseImageOfAnotherSizeIsRefused) {
    struct CASE {
        const char* name;
        bool file;
        std::string message;
    };
    const CASE cases[] = {
        {"base image one frame shorter than the element's image", true,
         "E 12397 Found mismatched programming data size for input SOF files"},
        {"no base image file", false, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        PLAN p = plan_for(k_caldrith2);
        std::string base = (m_dir.path() / "missing.sof").string();
        if (c.file) base = write_base(p, BYTES(p.cram.size(), 0x11));
        // The element's image (and its masks) hold one frame more than the
        // device's files.
        p.cram.resize(p.cram.size() + 96, 0x22);
        for (const char* key : k_cram_keys) p.masks[key].resize(p.cram.size(), 0);
        PGM_CHAIN_ELEMENT* e = element(p);
        e->set_pr_base_sof_path(FIO_PATH(base));
        m_bits = std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
        MSG_RECORDER recorder;
        EXPECT_FALSE(m_bits->generate_pr_bitstream());
        const std::vector<std::string> messages = message_lines(recorder);
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        if (!c.message.empty())
            EXPECT_EQ(messages[0], c.message);
        else
            EXPECT_EQ(messages[0].rfind("E ", 0), 0u) << messages[0];
        EXPECT_TRUE(m_bits->get_pr_inst_list().empty());
    }
}

// With the base image, the data instructions are sized SCRUBs of the frames
// whose data change against the base, without READ_FRAME; the es_enable
// pass comes first.
TEST_F(PrGen, WithTheBaseImageOnlyChangedFramesAreScrubbed) {
    PLAN p = plan_for(k_caldrith2);
    PGM_CHAIN_ELEMENT* e = element(p);
    e->set_pr_base_sof_path(FIO_PATH(write_base(p, p.cram)));
    m_bits = std::make_unique<PGMIO_PR_BITS>(e, m_setup.get());
    ASSERT_TRUE(m_bits->generate_pr_bitstream());
    std::vector<uint32_t> kinds;
    for (const PGMIO_PR_INST& inst : m_bits->get_pr_inst_list()) kinds.push_back(inst.get_code().m_kind);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), INST_READ_FRAME), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), INST_SIZED_OR), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), INST_SIZED_AND), 0);
    EXPECT_GT(std::count(kinds.begin(), kinds.end(), INST_SIZED_SCRUB), 0);
    // Two headers and two tails: the es_enable pass, then the bitstream.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), INST_CB_HEADER_2), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), INST_SYNC_11), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), INST_ERAM_DATA), 0);
    // Each stream's PAD_7 announces its own data: the es_enable pass has no
    // pad and announces nothing; the bitstream's counts only its own words.
    std::vector<uint32_t> pad7;
    uint64_t data_words = 0;
    bool second = false;
    for (const PGMIO_PR_INST& inst : m_bits->get_pr_inst_list()) {
        const PGMIO_PR_INST_CODE& code = inst.get_code();
        if (code.m_kind == INST_PAD_7) pad7.push_back(inst.get_body()[0]);
        if (code.m_kind == INST_PAD_7 && pad7.size() == 2) second = true;
        if (second && !code.is_header_data() && !code.is_tail_data()) data_words += inst.get_word_count();
        if (second && code.m_kind == INST_DYNAMIC_PAD) data_words += inst.get_word_count();
    }
    ASSERT_EQ(pad7.size(), 2u);
    EXPECT_EQ(pad7[0], 0u);
    EXPECT_EQ(pad7[1], data_words);
    EXPECT_EQ(pad7[1] % 252, 0u);
}

}  // namespace

// ------------------------------------------------------------ end to end

namespace e2e {

// A PMSF of the device written by the container writer and added to a
// one-element setup that builds the programming bitstream (the frame
// generator's feedback gives the element its PR counts). The image has a 1
// in every third bit from bit 8 on (no MLAB block in RAM mode); the masks
// mark bits at their own strides, or, given `change`, the change mask marks
// exactly those bits and the other CRAM masks are empty; the ERAM mask,
// which the container keeps only at the change mask's size, is put on the
// element ERAM-sized, ones in its first `eram_ones` bytes.
struct LOADED {
    std::unique_ptr<PGMIO_FILE_OPTIONS> options;
    std::unique_ptr<PGMIO_CCF> setup;
    PGM_CHAIN_ELEMENT* element = nullptr;
};

LOADED load(const DEVICE& d, const fs::path& folder, const fs::path& output,
            const std::vector<uint64_t>* change = nullptr, size_t eram_ones = 16) {
    LOADED loaded;
    const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(pr_fixture::device_named(d.name));
    pr_fixture::PMSF_PLAN plan;
    plan.device = d.name;
    for (uint64_t b = 8; b < g.cram_bits; ++b)
        if (b % 3 == 1) plan.image_bits.push_back(b);
    const std::pair<pr_fixture::MASK, uint64_t> strides[] = {
        {pr_fixture::MASK::CHANGE, 5},  {pr_fixture::MASK::FREEZE, 37},      {pr_fixture::MASK::FREEZE_RAM, 41},
        {pr_fixture::MASK::LUTRAM, 53}, {pr_fixture::MASK::LUTRAM_PREV, 59}, {pr_fixture::MASK::BIDIR_LOW, 61},
        {pr_fixture::MASK::BIDIR_HIGH, 67}};
    for (const auto& [mask, stride] : strides) {
        plan.masks[mask].bits.clear();
        if (change != nullptr) {
            if (mask == pr_fixture::MASK::CHANGE) plan.masks[mask].bits = *change;
            continue;
        }
        for (uint64_t b = 9; b < g.cram_bits; b += stride) plan.masks[mask].bits.push_back(b);
    }
    plan.masks[pr_fixture::MASK::ERAM].size = pr_fixture::SIZE::ABSENT;
    plan.eram = random_bytes(d.eram_bytes, 21);
    const fs::path file = folder / "region.pmsf";
    if (!pr_fixture::write_pmsf(plan, file)) {
        ADD_FAILURE() << "the container writer refused the PMSF";
        return loaded;
    }
    loaded.options = std::make_unique<PGMIO_FILE_OPTIONS>();
    loaded.options->set_create_rbf_file(true);
    loaded.setup = std::make_unique<PGMIO_CCF>(FIO_PATH(output.string()), d.name, loaded.options.get(), 1, 1, false,
                                               0.0, 0.0, false, false);
    PGMIO_CCF_ADD_FILE_OPTIONS add;
    add.m_create_pgm_bitstream = true;
    FIO_PATH path(file.string());
    if (!loaded.setup->add_sof_file(&path, 0, 0, 0, &add)) {
        ADD_FAILURE() << "add_sof_file refused the PMSF";
        return loaded;
    }
    FIO_PATH out(output.string());
    loaded.setup->set_output_file(&out);
    loaded.element = loaded.setup->get_device_chain(0, 0).at(0);
    auto* eram = new std::vector<uint8_t>(d.eram_bytes, 0);
    std::fill(eram->begin(), eram->begin() + std::min<size_t>(eram_ones, d.eram_bytes), 0xFF);
    const_cast<PGMIO_PR_MASK*>(loaded.element->get_pr_mask())->set_eram_mask_buffer(eram);
    return loaded;
}

// Generates and writes the bitstream of `loaded` with no message; `texts`
// receives the debug texts of the main file's instructions (without the
// es_enable pass, which ends at the first SYNC_11, when `base`).
bool generate_and_write(LOADED& loaded, bool base, std::vector<std::string>& texts) {
    MSG_RECORDER recorder;
    PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
    const bool written = bits.generate_pr_bitstream() && bits.write_pr_bitstream();
    EXPECT_EQ(message_lines(recorder), std::vector<std::string>{});
    const std::vector<PGMIO_PR_INST>& list = bits.get_pr_inst_list();
    size_t first = 0;
    if (base)
        while (first < list.size() && list[first++].get_code().m_kind != INST_SYNC_11) {
        }
    texts.clear();
    for (size_t i = first; i < list.size(); ++i) {
        std::string text;
        list[i].get_debug_string(text);
        texts.push_back(text);
    }
    return written;
}

// tools/prcheck.py --generator on the device's `rbf`: its exit status;
// `lines` receives what it prints.
int prcheck(const DEVICE& d, const fs::path& rbf, std::vector<std::string>& lines) {
    return pr_fixture::prcheck(k_prcheck, rbf, std::string("--generator ") + (d.last_frame ? "--drops-last-frame " : ""),
                               lines);
}

}  // namespace e2e

// region.pmsf of each generator device, plain, compressed and enhanced
// compressed, through generate_pr_bitstream and write_pr_bitstream: the
// .rbf is written; the plain one is walked by tools/prcheck.py, whose lines
// are the debug texts of the generator's instructions, its PAD_7 size a
// multiple of 252. CALDRITH2 with a PR base image writes es_enable.rbf
// first.
TEST_F(PrGen, PmsfFilesBecomeCheckedRawFiles) {
    struct CASE {
        const DEVICE* device;
        const char* compression;  // "plain", "compressed", "enhanced"
        bool base;
    };
    const CASE cases[] = {
        {&k_synprw10, "plain", false},  {&k_synprw10, "compressed", false},  {&k_synprw10, "enhanced", false},
        {&k_caldrith1, "plain", false}, {&k_caldrith1, "compressed", false}, {&k_caldrith1, "enhanced", false},
        {&k_caldrith2, "plain", false}, {&k_caldrith2, "compressed", false}, {&k_caldrith2, "enhanced", false},
        {&k_caldrith2, "plain", true},
    };
    for (const CASE& c : cases) {
        const std::string name = std::string(c.device->name) + "_" + c.compression + (c.base ? "_base" : "");
        SCOPED_TRACE(name);
        reset();
        // SYNPRW10 is a generator device only while this is on when the
        // device index loads.
        cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", "on");
        ZOD_AVOICE_INDEX::unload();
        const fs::path folder = m_dir.path() / name;
        fs::create_directories(folder);
        CURRENT_FOLDER cwd(folder);
        const fs::path rbf = folder / "out.rbf";
        e2e::LOADED loaded = e2e::load(*c.device, folder, rbf);
        ASSERT_NE(loaded.element, nullptr);
        if (std::string(c.compression) == "compressed") loaded.setup->set_compress_bitstream(0, 0, 0);
        if (std::string(c.compression) == "enhanced") loaded.setup->set_dynamic_cmp(true);
        if (c.base) {
            PLAN p = plan_for(*c.device);
            loaded.element->set_pr_base_sof_path(FIO_PATH(write_base(p, BYTES(c.device->cram_bytes, 0))));
        }
        std::vector<std::string> texts;
        const bool written = e2e::generate_and_write(loaded, c.base, texts);
        ASSERT_TRUE(written);
        ASSERT_TRUE(fs::exists(rbf));
        EXPECT_GT(fs::file_size(rbf), 0u);
        EXPECT_EQ(fs::exists(folder / "es_enable.rbf"), c.base);
        if (std::string(c.compression) != "plain") continue;

        std::vector<std::string> lines;
        EXPECT_EQ(e2e::prcheck(*c.device, rbf, lines), 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines, texts);
        // The PAD_7 size: a multiple of 252 covering the instructions and
        // the dynamic pad (the checker compares it with the words).
        const auto pad7 = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("PAD_7", 0) == 0; });
        EXPECT_NE(pad7, texts.end());
        if (c.base) {
            int status = -1;
            const std::string es = test_support::command_output("/usr/bin/python3 '" VELLUM_SOURCE_DIR
                                                                "/tools/prcheck.py' --generator '" +
                                                                    (folder / "es_enable.rbf").string() + "' 2>&1",
                                                                status);
            EXPECT_EQ(status, 0) << es;
        }
    }
    cfg_test_clear();
    ZOD_AVOICE_INDEX::unload();
}

// Change masks that leave short runs of CRAM frames in some stage (a single
// frame, two frames, a run at the start or at the end of the area, frames
// next to each other, the whole area), on each generator device: the dummy
// care frames make every run at least three frames long, the generation
// succeeds and tools/prcheck.py accepts the written file. CALDRITH1 frames
// are 1,024 CRAM bits (frames 0-5), CALDRITH2 768 (0-4), SYNPRW10 512
// (0-2); image bits with b % 3 == 1 are 1, so a changed bit of the other
// residues is cleared and one of that residue set.
TEST_F(PrGen, ShortRunsOfAnyChangeMaskBecomeCheckedRawFiles) {
    struct CASE {
        const char* name;
        const DEVICE* device;
        std::vector<uint64_t> change;
        size_t eram_ones = 16;
    };
    const CASE cases[] = {
        {"CALDRITH1: set in frame 1, cleared in frames 1 and 3", &k_caldrith1, {1228, 1229, 3072}},
        {"CALDRITH1: one bit in frame 0", &k_caldrith1, {9}},
        {"CALDRITH1: one bit set in frame 1", &k_caldrith1, {1027}},
        {"CALDRITH1: one bit cleared in frame 1", &k_caldrith1, {1026}},
        {"CALDRITH1: frames 0 and 1", &k_caldrith1, {1021, 1024}},
        {"CALDRITH1: frames 1 and 2", &k_caldrith1, {2047, 2048}},
        {"CALDRITH1: one bit in the last frame", &k_caldrith1, {5 * 1024 + 10}},
        {"CALDRITH1: the last two frames", &k_caldrith1, {4 * 1024 + 10, 5 * 1024 + 10}},
        {"CALDRITH1: the first and the last frame", &k_caldrith1, {9, 5 * 1024 + 10}},
        {"CALDRITH1: frames 0, 2 and 4", &k_caldrith1, {9, 2 * 1024 + 9, 4 * 1024 + 9}},
        {"CALDRITH1: every frame, the whole ERAM mask", &k_caldrith1,
         {9, 10, 1024 + 9, 2 * 1024 + 9, 3 * 1024 + 9, 4 * 1024 + 9, 5 * 1024 + 9}, k_caldrith1.eram_bytes},
        {"CALDRITH2: one bit in frame 0", &k_caldrith2, {9}},
        {"CALDRITH2: one bit set in frame 1", &k_caldrith2, {769}},
        {"CALDRITH2: set in frame 1, cleared in frames 1 and 3", &k_caldrith2, {769, 770, 3 * 768 + 2}},
        {"CALDRITH2: one bit in the last frame", &k_caldrith2, {4 * 768 + 9}},
        {"SYNPRW10: one bit in frame 0", &k_synprw10, {9}},
        {"SYNPRW10: one bit set in frame 1", &k_synprw10, {514}},
        {"SYNPRW10: one bit in the last frame", &k_synprw10, {2 * 512 + 9}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", "on");
        ZOD_AVOICE_INDEX::unload();
        const fs::path folder = m_dir.path() / std::to_string(&c - cases);
        fs::create_directories(folder);
        CURRENT_FOLDER cwd(folder);
        const fs::path rbf = folder / "out.rbf";
        e2e::LOADED loaded = e2e::load(*c.device, folder, rbf, &c.change, c.eram_ones);
        ASSERT_NE(loaded.element, nullptr);
        std::vector<std::string> texts;
        std::string error;
        bool written = false;
        error = internal_error([&] { written = e2e::generate_and_write(loaded, false, texts); });
        EXPECT_EQ(error, "<none>");
        ASSERT_TRUE(written);
        std::vector<std::string> lines;
        EXPECT_EQ(e2e::prcheck(*c.device, rbf, lines), 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines, texts);
    }
    cfg_test_clear();
    ZOD_AVOICE_INDEX::unload();
}

}  // namespace pr_gen_test
