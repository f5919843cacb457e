// The PR instruction sequences of PGMIO_PR_BITS: the fixed sequences of the
// emitters (order and word counts), the six builders in both flows, the
// dynamic pad, HPS data cut into frames, the data instructions of the direct
// flow (body layout, EDCRC, AND-NOT rewrite, D4 frames of redundancy rows)
// and of the generator flow.
//
// The generator is built from a setup of one DRAVONVD1 element (direct flow,
// redundancy rows by frame index); members the flows would set are set
// through a peer, so each case shows one rule on a small frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pr_bits.h"
#include "pr/pr_fixture.h"
#include "support/message_ids.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

struct PrSeqTag {};

template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<PrSeqTag> {
    static bool& fbgen_flow(PGMIO_PR_BITS& b) { return b.m_fbgen_flow; }
    static uint32_t& read_count(PGMIO_PR_BITS& b) { return b.m_read_count; }
    static uint32_t& write_count(PGMIO_PR_BITS& b) { return b.m_write_count; }
    static uint32_t& parallel_frame_size(PGMIO_PR_BITS& b) { return b.m_parallel_frame_size; }
    static uint32_t& prpof_id(PGMIO_PR_BITS& b) { return b.m_prpof_id; }
    static std::vector<uint32_t>& prpof_id_data(PGMIO_PR_BITS& b) { return b.m_prpof_id_data; }
    static bool& use_encryption(PGMIO_PR_BITS& b) { return b.m_use_encryption; }
    static bool& use_compression(PGMIO_PR_BITS& b) { return b.m_use_compression; }
    static bool& volatile_key(PGMIO_PR_BITS& b) { return b.m_configure_volatile_security_key; }
    static bool& compress_friendly(PGMIO_PR_BITS& b) { return b.m_gen_compress_friendly_pr_bitstream; }
    static bool& full_change(PGMIO_PR_BITS& b) { return b.m_gen_full_change_mask_pr_bitstream; }
    static bool& use_base(PGMIO_PR_BITS& b) { return b.m_pr_use_base; }
    static PGMIO_F2P*& f2p(PGMIO_PR_BITS& b) { return b.m_f2p; }
    static const PGMIO_ARM_REDUNDANCY*& redund(PGMIO_PR_BITS& b) { return b.m_redund; }
    static PGM_CHAIN_ELEMENT*& change_element(PGMIO_PR_BITS& b) { return b.m_change_element; }
    static PGM_CHAIN_ELEMENT* element(PGMIO_PR_BITS& b) { return b.m_element; }
    // The frame layout of the generator flow, as its constructors set it.
    static void use_generator_flow(PGMIO_PR_BITS& b) {
        b.m_fbgen_flow = true;
        b.m_frame_lead_dwords = 3;
        b.m_eram_frame_lead_dwords = 2;
        b.m_d4_frame_lead_dwords = 0;
        b.m_core_frame_lead_dwords = 0;
    }
};

namespace pr_seq_test {

namespace {

using PEER = PGMIO_PR_BITS_PEER<PrSeqTag>;
using WORDS = std::vector<uint32_t>;
using KINDS = std::vector<uint32_t>;

constexpr const char* k_device = "DRAVONVD1";

WORDS words_of(const PGMIO_BIT_VECTOR* v) {
    WORDS out(v->get_bit_size() / 32);
    if (!out.empty()) std::memcpy(out.data(), v->get_base_address(), 4 * out.size());
    return out;
}

// The words of the whole list, through concatenate_instructions.
WORDS list_words(const PGMIO_PR_BITS& b) {
    std::unique_ptr<PGMIO_BIT_VECTOR> v(b.concatenate_instructions(0, b.get_pr_inst_list().size()));
    EXPECT_EQ(v->get_type(), PGMIO_GENERAL_BV_FRAME);
    return words_of(v.get());
}

// Takes a builder's result.
WORDS built_words(PGMIO_BIT_VECTOR* built) {
    std::unique_ptr<PGMIO_BIT_VECTOR> v(built);
    return words_of(v.get());
}

KINDS kinds_of(const PGMIO_PR_BITS& b) {
    KINDS out;
    for (const PGMIO_PR_INST& inst : b.get_pr_inst_list()) out.push_back(inst.get_code().m_kind);
    return out;
}

// A frame of `words` words of `type`, word i holding words[i].
std::unique_ptr<PGMIO_BIT_VECTOR> frame_of(const WORDS& words, PGMIO_BIT_VECTOR_TYPE type) {
    auto v = std::make_unique<PGMIO_BIT_VECTOR>(32 * uint64_t(words.size()), false, type);
    std::memcpy(v->get_base_address(), words.data(), 4 * words.size());
    return v;
}

const KINDS k_header_top = {INST_CB_HEADER_2, INST_MSEL_2, INST_SYNC_7};
const KINDS k_header_bottom = {INST_PAD_6, INST_SYNC_8, INST_CRAM_ERAM_IV, INST_PAD_7, INST_SYNC_9};
const KINDS k_tail = {INST_PAD_8, INST_SYNC_10, INST_CRAM_ERAM_MSG_DIGEST, INST_PAD_9, INST_POSTAMBLE, INST_SYNC_11};

KINDS join(std::initializer_list<KINDS> parts) {
    KINDS out;
    for (const KINDS& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PrSeq : public test_support::SettingsFixture {
protected:
    void TearDown() override {
        m_bits.reset();
        m_setup.reset();
        SettingsFixture::TearDown();
    }

    // A generator for a setup of one element whose image holds
    // `image_bytes` bytes (word i of the image holding i + 1, the rest of a
    // word its low bytes).
    // `id_list`, when given, is the image's HPR id list.
    PGMIO_PR_BITS& make(uint64_t image_bytes = 64, const std::vector<uint32_t>& id_list = {}) {
        m_bits.reset();
        m_setup.reset();
        m_device = ZOD_AVOICE_INDEX::lookup_device(k_device);
        EXPECT_NE(m_device, nullptr);
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH((m_dir.path() / "pr.rbf").string()), k_device, &m_options, 1, 1,
                                              false, 0.0, 0.0, false, false);
        auto* image = new PGMIO_BITFIELD("pr_seq_test", 8 * image_bytes, false, 0, false, 0, false, 0, false);
        for (uint64_t i = 0; i < image_bytes; ++i) {
            const uint32_t word = uint32_t(i / 4) + 1;
            image->get_base_address()[i] = static_cast<uint8_t>(word >> (8 * (i % 4)));
        }
        if (!id_list.empty()) image->set_prpof_id_data(id_list);
        auto* element = new PGM_CHAIN_ELEMENT(m_device);
        element->set_bitfield(image);
        element->init_bv_list(0);
        EXPECT_TRUE(m_setup->add_chain_element(element, 0, 0, 0));
        m_bits = std::make_unique<PGMIO_PR_BITS>(m_setup.get());
        EXPECT_FALSE(m_bits->is_fbgen_flow());
        PEER::read_count(*m_bits) = 3;
        PEER::write_count(*m_bits) = 5;
        return *m_bits;
    }

    // A converter for the device, owned by the generator from here on.
    PGMIO_F2P& give_f2p() {
        PEER::f2p(*m_bits) = new PGMIO_F2P(m_device, k_device);
        return *PEER::f2p(*m_bits);
    }

    test_support::TempDir m_dir;
    PGMIO_FILE_OPTIONS m_options;
    const ZOD_AVOICE* m_device = nullptr;
    std::unique_ptr<PGMIO_CCF> m_setup;
    std::unique_ptr<PGMIO_PR_BITS> m_bits;
};

// ---------------------------------------------------------------- emitters

TEST_F(PrSeq, EmittersAppendTheirSequencesWithTheirWordCounts) {
    struct CASE {
        const char* name;
        std::function<void(PGMIO_PR_BITS&)> emit;
        KINDS kinds;
        size_t words;
    };
    // Write count 5, read count 3, frame size P = 4.
    const std::vector<CASE> cases = {
        {"clear and assert", [](PGMIO_PR_BITS& b) { b.add_clear_and_assert_ar(); }, {INST_CLEAR_AR, INST_ASSERT_AR}, 6},
        {"clear and assert with id",
         [](PGMIO_PR_BITS& b) { b.add_clear_and_assert_ar_with_prpof_id(); },
         {INST_CLEAR_AR, INST_ASSERT_AR},
         6},
        {"header top", [](PGMIO_PR_BITS& b) { b.add_header_top(); }, k_header_top, 66},
        {"header bottom", [](PGMIO_PR_BITS& b) { b.add_header_bottom(); }, k_header_bottom, 124},
        {"header", [](PGMIO_PR_BITS& b) { b.add_header(true, true); },
         join({k_header_top, {INST_EMODE_2}, k_header_bottom}), 194},
        {"HPS header", [](PGMIO_PR_BITS& b) { b.add_hps_header(); },
         join({k_header_top, {INST_EMODE_2}, k_header_bottom}), 194},
        {"tail", [](PGMIO_PR_BITS& b) { b.add_tail(); }, k_tail, 143},
        {"tail without pad", [](PGMIO_PR_BITS& b) { b.add_tail_with_dynamic_pad(true); }, k_tail, 143},
        {"load first", [](PGMIO_PR_BITS& b) { b.add_load_first(); }, {INST_LOAD_FIRST}, 4 + 6 + 3},
        {"read frame", [](PGMIO_PR_BITS& b) { b.add_read_frame(688); }, {INST_READ_FRAME}, 3 + 3},
        {"write last", [](PGMIO_PR_BITS& b) { b.add_write_last(); }, {INST_WRITE_LAST}, 5 + 2},
        {"write last counted", [](PGMIO_PR_BITS& b) { b.add_write_last_counted(); }, {INST_WRITE_LAST_COUNTED}, 5 + 3},
        {"CRAM config done",
         [](PGMIO_PR_BITS& b) { b.add_cram_config_done(); },
         {INST_CLEAR_AR, INST_CRAM_CONFIG_DONE},
         10},
        {"PR done", [](PGMIO_PR_BITS& b) { b.add_pr_done(); }, {INST_PR_DONE}, 7},
        {"ERAM write last", [](PGMIO_PR_BITS& b) { b.add_eram_write_last(); }, {INST_ERAM_WRITE_LAST}, 21},
        {"ERAM config done", [](PGMIO_PR_BITS& b) { b.add_eram_config_done(); }, {INST_ERAM_CONFIG_DONE}, 2},
        {"skip left 2", [](PGMIO_PR_BITS& b) { b.add_skip(2, SKIP_DIR_LEFT); }, {INST_SKIP_LEFT}, 5},
        {"skip right 5", [](PGMIO_PR_BITS& b) { b.add_skip(5, SKIP_DIR_RIGHT); }, {INST_SKIP_RIGHT}, 8},
        {"skip up 1", [](PGMIO_PR_BITS& b) { b.add_skip(1, SKIP_DIR_UP); }, {INST_SKIP_UP}, 4},
        {"skip down 3", [](PGMIO_PR_BITS& b) { b.add_skip(3, SKIP_DIR_DOWN); }, {INST_SKIP_DOWN}, 6},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        PEER::parallel_frame_size(b) = 4;
        PEER::prpof_id(b) = 0x1234;
        c.emit(b);
        EXPECT_EQ(kinds_of(b), c.kinds);
        EXPECT_EQ(list_words(b).size(), c.words);
        // Emitters append: a second call doubles the list.
        c.emit(b);
        EXPECT_EQ(b.get_pr_inst_list().size(), 2 * c.kinds.size());
    }
}

TEST_F(PrSeq, HeadersCarryThePrIdWhereTheStreamIsNotEncrypted) {
    struct CASE {
        const char* name;
        uint32_t id;
        bool encrypted;
        uint32_t clear_ar_filler;  // of create_header_bitstream
        uint32_t pad6_second;      // PAD_6's second word in add_header
    };
    const std::vector<CASE> cases = {
        {"id", 0x1234, false, 0x1234, 0x1234},
        {"no id", 0, false, 0, 0xFFFFFFFFu},
        {"id, encrypted", 0x1234, true, 0x1234, 0xFFFFFFFFu},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        PEER::prpof_id(b) = c.id;
        PEER::use_encryption(b) = c.encrypted;
        const WORDS header = built_words(b.create_header_bitstream());
        ASSERT_EQ(header.size(), 6u);
        EXPECT_EQ(header[1], c.clear_ar_filler);
        EXPECT_EQ(header[4], 0u);  // ASSERT_AR's filler

        b.add_header(false, false);
        const PGMIO_PR_INST& pad6 = b.get_pr_inst_list()[2 + 3 + 1];
        ASSERT_EQ(pad6.get_code().m_kind, INST_PAD_6);
        EXPECT_EQ(pad6.get_body()[0], 64u);
        EXPECT_EQ(pad6.get_body()[1], c.pad6_second);
    }
    // An HPR id list shows in the bottom header when the id is 0.
    PGMIO_PR_BITS& b = make();
    PEER::prpof_id_data(b) = {3, 0x11, 0x22};
    b.add_header_bottom();
    const WORDS& pad6 = b.get_pr_inst_list()[0].get_body();
    EXPECT_EQ((WORDS{pad6[0], pad6[1], pad6[2], pad6[3], pad6[4]}), (WORDS{64, 3, 0x11, 0x22, 0xFFFFFFFFu}));
}

TEST_F(PrSeq, ModeHeadersTakeTheStreamsOptions) {
    struct CASE {
        const char* name;
        bool compressed, encrypted, volatile_key;
        std::function<void(PGMIO_PR_BITS&)> emit;
        uint32_t mode_word, key_word;
    };
    const auto header = [](bool ram, bool scrub) { return [=](PGMIO_PR_BITS& b) { b.add_header(ram, scrub); }; };
    const auto hps = [](PGMIO_PR_BITS& b) { b.add_hps_header(); };
    const std::vector<CASE> cases = {
        {"plain", false, false, false, header(false, false), 0x10, 0x02},
        {"RAM contents, compressed", true, false, false, header(true, false), 0x1C, 0x02},
        {"scrub", false, false, false, header(false, true), 0x00, 0x02},
        {"encrypted, volatile key", false, true, true, header(false, false), 0x10, 0x0A},
        {"encrypted, kept key", false, true, false, header(false, false), 0x10, 0x06},
        {"HPS never compressed", true, true, true, hps, 0x00, 0x08},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        PEER::use_compression(b) = c.compressed;
        PEER::use_encryption(b) = c.encrypted;
        PEER::volatile_key(b) = c.volatile_key;
        c.emit(b);
        const PGMIO_PR_INST& emode = b.get_pr_inst_list()[3];
        ASSERT_EQ(emode.get_code().m_kind, INST_EMODE_2);
        EXPECT_EQ(emode.get_body(), (WORDS{0, 0, c.mode_word, c.key_word}));
    }
    // The generator flow's mode builder takes scrub and PR data only.
    PGMIO_PR_BITS& b = make();
    PEER::use_generator_flow(b);
    PEER::use_encryption(b) = true;
    PEER::use_compression(b) = true;
    EXPECT_EQ(built_words(b.create_header_mode_bitstream_with_fbgen(false, true)), (WORDS{0, 0, 0x30, 0x02}));
    EXPECT_EQ(built_words(b.create_header_mode_bitstream_with_fbgen(true, false)), (WORDS{0, 0, 0x00, 0x02}));
}

// ---------------------------------------------------------------- builders

TEST_F(PrSeq, BuildersEmptyTheListAndFollowTheFlow) {
    struct CASE {
        const char* name;
        bool generator;
        std::function<PGMIO_BIT_VECTOR*(PGMIO_PR_BITS&)> build;
        KINDS kinds;
        size_t words;
    };
    // Write count 5, read count 3.
    const std::vector<CASE> cases = {
        {"direct header",
         false,
         [](PGMIO_PR_BITS& b) { return b.create_header_bitstream(); },
         {INST_CLEAR_AR, INST_ASSERT_AR},
         6},
        {"direct load first",
         false,
         [](PGMIO_PR_BITS& b) { return b.create_load_first_frame_bitstream(); },
         {INST_LOAD_FIRST},
         0},
        {"direct tail",
         false,
         [](PGMIO_PR_BITS& b) { return b.create_tail_bitstream(); },
         {INST_WRITE_LAST, INST_PR_DONE},
         7 + 7},
        {"generator header", true, [](PGMIO_PR_BITS& b) { return b.create_header_bitstream_with_fbgen(); },
         k_header_top, 66},
        {"generator header bottom", true,
         [](PGMIO_PR_BITS& b) { return b.create_header_bottom_bitstream_with_fbgen(); },
         join({k_header_bottom, {INST_CLEAR_AR, INST_ASSERT_AR}}), 124 + 6},
        {"generator load first",
         true,
         [](PGMIO_PR_BITS& b) { return b.create_load_first_frame_bitstream(); },
         {INST_READ_FRAME},
         6},
        {"generator tail", true, [](PGMIO_PR_BITS& b) { return b.create_tail_bitstream(); },
         join({{INST_WRITE_LAST_COUNTED, INST_CLEAR_AR, INST_CRAM_CONFIG_DONE, INST_ERAM_CONFIG_DONE}, k_tail}),
         8 + 10 + 2 + 143},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        if (c.generator) PEER::use_generator_flow(b);
        b.add_skip(7, SKIP_DIR_RIGHT);
        const WORDS words = built_words(c.build(b));
        EXPECT_EQ(kinds_of(b), c.kinds);
        // The direct load-first frame: the body of a core frame's data
        // instruction, lead, data and EDCRC words.
        const size_t expected = c.words ? c.words : PEER::parallel_frame_size(b) + 6 + 3;
        EXPECT_EQ(words.size(), expected);
    }
}

TEST_F(PrSeq, GeneratorLoadFirstReadsReadCountWords) {
    PGMIO_PR_BITS& b = make();
    PEER::use_generator_flow(b);
    PEER::read_count(b) = 3;
    const WORDS words = built_words(b.create_load_first_frame_bitstream());
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words[1], 0x02B00003u);
    EXPECT_EQ((WORDS{words[3], words[4], words[5]}), (WORDS{0, 0, 0}));
}

TEST_F(PrSeq, DirectTailEndsWithThePrDoneZeros) {
    struct CASE {
        const char* name;
        bool encrypted, compressed;
        size_t zeros;
    };
    const std::vector<CASE> cases = {
        {"plain", false, false, 4},
        {"compressed only", false, true, 4},
        {"encrypted", true, false, 10},
        {"encrypted and compressed", true, true, 36},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        PEER::use_encryption(b) = c.encrypted;
        PEER::use_compression(b) = c.compressed;
        const WORDS words = built_words(b.create_tail_bitstream());
        // WRITE_LAST: W, 5 zeros, C; PR_DONE: W, filler, C, zeros.
        ASSERT_EQ(words.size(), 7 + 3 + c.zeros);
        EXPECT_EQ(words[8], PR_FILLER);
        EXPECT_NE(words[9], 0u);  // the CRC word
        EXPECT_EQ(WORDS(words.end() - c.zeros, words.end()), WORDS(c.zeros, 0));
    }
}

TEST_F(PrSeq, BrokenCallsAreInternalErrors) {
    struct CASE {
        const char* name;
        bool generator;
        std::function<void(PGMIO_PR_BITS&)> call;
        const char* error;
    };
    const auto drop = [](PGMIO_BIT_VECTOR* v) { delete v; };
    const std::vector<CASE> cases = {
        {"direct header in the generator flow", true, [&](PGMIO_PR_BITS& b) { drop(b.create_header_bitstream()); },
         "m_fbgen_flow != true"},
        {"generator header in the direct flow", false,
         [&](PGMIO_PR_BITS& b) { drop(b.create_header_bitstream_with_fbgen()); }, "m_fbgen_flow == true"},
        {"generator mode header in the direct flow", false,
         [&](PGMIO_PR_BITS& b) { drop(b.create_header_mode_bitstream_with_fbgen(false, false)); },
         "m_fbgen_flow == true"},
        {"generator header bottom in the direct flow", false,
         [&](PGMIO_PR_BITS& b) { drop(b.create_header_bottom_bitstream_with_fbgen()); }, "m_fbgen_flow == true"},
        {"skip of 0", false, [](PGMIO_PR_BITS& b) { b.add_skip(0, SKIP_DIR_RIGHT); }, "amount_to_skip != 0"},
        {"skip direction 4", false, [](PGMIO_PR_BITS& b) { b.add_skip(1, 4); }, "dir == SKIP_DIR_DOWN"},
        {"empty range", false, [&](PGMIO_PR_BITS& b) { drop(b.concatenate_instructions(0, 0)); },
         "!concat_values.empty()"},
        {"range past the list", false, [&](PGMIO_PR_BITS& b) { drop(b.concatenate_instructions(0, 1)); },
         "first <= end && end <= m_pr_inst_list.size()"},
        {"data offset of a general vector", false,
         [](PGMIO_PR_BITS& b) {
             PGMIO_BIT_VECTOR v(64, false, PGMIO_GENERAL_BV_FRAME);
             b.get_frame_data_offset(&v);
         },
         "(type_bv == PGMIO_CORE_FRAME) || (type_bv == PGMIO_CORE_D4_FRAME)"},
        {"direct AND-NOT passed in", false,
         [](PGMIO_PR_BITS& b) {
             auto f = frame_of(WORDS(11, 0), PGMIO_CORE_FRAME);
             b.add_cram_data_instruction(f.get(), PR_FRAME_SINGLE, INST_AND_NOT, 0);
         },
         "Unsupported PR instruction type"},
        {"HPS frame shorter than its lengths", false,
         [](PGMIO_PR_BITS& b) {
             const uint8_t data[4] = {};
             b.do_hps_data_instruction(data, 0, 1, PR_FRAME_FIRST, 0);
         },
         "dra0_length <= dra1_2_3_length"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        if (c.generator) PEER::use_generator_flow(b);
        EXPECT_EQ(test_support::internal_error([&] { c.call(b); }), c.error);
    }
}

// ---------------------------------------------------------------- dynamic pad

TEST_F(PrSeq, DynamicPadRoundsTheDataTo252WordsAndRecordsTheSize) {
    struct CASE {
        const char* name;
        uint32_t skip;  // a skip of n emits n + 3 data words; 0: none
        uint32_t pad;
        uint32_t size;
    };
    const std::vector<CASE> cases = {
        {"no data", 0, 504, 504},
        {"253 words", 250, 755, 1008},
        {"252 words", 249, 504, 756},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        b.add_hps_header();
        b.add_header_bottom();  // a second PAD_7
        if (c.skip) b.add_skip(c.skip, SKIP_DIR_RIGHT);
        b.add_tail_with_dynamic_pad(false);
        const std::vector<PGMIO_PR_INST>& list = b.get_pr_inst_list();
        std::vector<uint32_t> pad7_sizes;
        for (const PGMIO_PR_INST& inst : list)
            if (inst.get_code().m_kind == INST_PAD_7) pad7_sizes.push_back(inst.get_body()[0]);
        EXPECT_EQ(pad7_sizes, (WORDS{c.size, 0}));
        const size_t tail_at = list.size() - k_tail.size();
        const PGMIO_PR_INST& pad = list[tail_at - 1];
        ASSERT_EQ(pad.get_code().m_kind, INST_DYNAMIC_PAD);
        EXPECT_EQ(pad.get_body(), WORDS(c.pad, 0xFFFFFFFFu));
        const KINDS kinds = kinds_of(b);
        EXPECT_EQ(KINDS(kinds.begin() + tail_at, kinds.end()), k_tail);
    }
}

// ---------------------------------------------------------------- HPS data

TEST_F(PrSeq, HpsDataIsCutIntoFramesOf10To16379Words) {
    struct CASE {
        const char* name;
        uint64_t bytes;
        std::vector<uint32_t> frames;  // data words per frame; empty: refused
        uint32_t write_count = 5;
    };
    const std::vector<CASE> cases = {
        {"three full frames", 4 * 49137, {16379, 16379, 16379}},
        {"one word more", 4 * 49138, {12285, 12285, 12285, 12283}},
        {"32 words", 4 * 32, {11, 11, 10}},
        {"30 words: last frame of 8", 4 * 30, {}},
        {"no data", 0, {}},
        {"4n + 2 bytes", 4 * 40 + 2, {}},
        {"one word", 4, {}},
        // The stream's data size (PAD_7's word) would pass 32 bits.
        {"write count past the data size word", 4 * 32, {}, 0xFFFFFF00u},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make(c.bytes);
        PEER::write_count(b) = c.write_count;
        MSG_RECORDER recorder;
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        const bool done = b.add_hps_data();
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        EXPECT_TRUE(recorder.records().empty());
        if (c.frames.empty()) {
            EXPECT_FALSE(done);
            EXPECT_TRUE(b.get_pr_inst_list().empty());
            EXPECT_FALSE(recorder.debug_records().empty());
            continue;
        }
        ASSERT_TRUE(done);
        const std::vector<PGMIO_PR_INST>& list = b.get_pr_inst_list();
        ASSERT_EQ(list.size(), c.frames.size() + 4);
        uint32_t offset = 0;
        for (size_t m = 0; m < c.frames.size(); ++m) {
            SCOPED_TRACE(m);
            const PGMIO_PR_INST& inst = list[m];
            const uint32_t expected_class =
                m == 0 ? PR_FRAME_FIRST : (m + 1 == c.frames.size() ? PR_FRAME_LAST : PR_FRAME_REG);
            EXPECT_EQ(inst.get_code().m_kind, INST_SIZED_SCRUB);
            EXPECT_EQ(inst.get_code().m_frame_kind, PR_FRAME_KIND_NON_D4);
            EXPECT_EQ(inst.get_code().m_frame_size, expected_class);
            EXPECT_EQ(inst.get_frame_number(), m);
            // The lengths word, then the frame's words of the image (word i
            // holds i + 1).
            const WORDS& body = inst.get_body();
            ASSERT_EQ(body.size(), c.frames[m] + 1u);
            const uint32_t dra123 = (c.frames[m] + 3) / 4;
            EXPECT_EQ(body[0], ((c.frames[m] - 3 * dra123) << 18) | (dra123 << 4));
            EXPECT_EQ(body[1], offset + 1);
            EXPECT_EQ(body.back(), offset + c.frames[m]);
            offset += c.frames[m];
        }
        const KINDS kinds = kinds_of(b);
        EXPECT_EQ(KINDS(kinds.end() - 4, kinds.end()),
                  (KINDS{INST_WRITE_LAST_COUNTED, INST_CRAM_CONFIG_DONE, INST_ERAM_WRITE_LAST, INST_ERAM_CONFIG_DONE}));
    }
}

TEST_F(PrSeq, HpsDataOfAFailedConstructionPostsItsMessageOnce) {
    // An id list of 43 words fails the construction; the HPS data then add
    // nothing and post the recorded message once.
    std::vector<uint32_t> ids(43, 0x11);
    ids[0] = 21;
    MSG_RECORDER recorder;
    PGMIO_PR_BITS& b = make(4 * 32, ids);
    EXPECT_FALSE(b.add_hps_data());
    EXPECT_FALSE(b.add_hps_data());
    EXPECT_TRUE(b.get_pr_inst_list().empty());
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::ERROR);
    EXPECT_EQ(recorder.records()[0].id, 19250u);
    EXPECT_EQ(recorder.records()[0].text, "The PR bitstream ID is illegal.");
}

// ---------------------------------------------------------------- direct data

TEST_F(PrSeq, DirectDataInstructionsCarryTheDataWithoutLeadAndTail) {
    struct CASE {
        const char* name;
        uint32_t op;
        bool friendly, full_change, zero_setting;
        WORDS data;  // the frame's P data words
        uint32_t kind;
        bool inverted;
        enum { ZERO, EDCRC, ONES } edcrc;
    };
    // P = 2: a tie of nibbles (8 and 8), and a frame of 13 ones nibbles and
    // 3 zeros.
    const WORDS tie = {0xFFFFFFFFu, 0x00000000u};
    const WORDS ones = {0xFFFFFFFFu, 0xF0F0F0FFu};
    const std::vector<CASE> cases = {
        {"OR", INST_OR, true, false, false, ones, INST_OR, false, CASE::ZERO},
        {"AND, tie", INST_AND, true, false, false, tie, INST_AND, false, CASE::ZERO},
        {"AND, mostly ones", INST_AND, true, false, false, ones, INST_AND_NOT, true, CASE::ZERO},
        {"AND, mostly ones, not compress friendly", INST_AND, false, false, false, ones, INST_AND, false, CASE::ZERO},
        {"SCRUB", INST_SCRUB, true, false, false, ones, INST_SCRUB, false, CASE::EDCRC},
        {"SCRUB, zero EDCRC setting", INST_SCRUB, true, false, true, ones, INST_SCRUB, false, CASE::ZERO},
        {"SCRUB, full change", INST_SCRUB, true, true, false, ones, INST_SCRUB, false, CASE::ONES},
    };
    constexpr uint32_t k_frame_number = 1000;  // outside every RAM location
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.zero_setting) cfg_test_set_value("pgm_write_zeroes_to_edcrc_for_scrub", "on");
        PGMIO_PR_BITS& b = make();
        PGMIO_F2P& f2p = give_f2p();
        ASSERT_EQ(PEER::parallel_frame_size(b), 2u);
        PEER::compress_friendly(b) = c.friendly;
        PEER::full_change(b) = c.full_change;
        // Lead, extra lead, EDCRC and tail words all ones: none of them may
        // reach the body or the nibble count.
        WORDS frame_words(1 + 6, 0xFFFFFFFFu);
        frame_words.insert(frame_words.end(), c.data.begin(), c.data.end());
        frame_words.push_back(0xFFFFFFFFu);
        frame_words.push_back(0xFFFFFFFFu);
        auto frame = frame_of(frame_words, PGMIO_CORE_FRAME);
        b.add_cram_data_instruction(frame.get(), PR_FRAME_LAST, c.op, k_frame_number);
        cfg_test_clear();

        EXPECT_EQ(words_of(frame.get()), frame_words);  // the frame is not changed
        ASSERT_EQ(b.get_pr_inst_list().size(), 1u);
        const PGMIO_PR_INST& inst = b.get_pr_inst_list()[0];
        EXPECT_EQ(inst.get_code().m_kind, c.kind);
        EXPECT_EQ(inst.get_code().m_frame_kind, PR_FRAME_KIND_NON_D4);
        EXPECT_EQ(inst.get_code().m_frame_size, PR_FRAME_LAST);
        EXPECT_EQ(inst.get_frame_number(), k_frame_number);
        WORDS expected(6, 0);
        for (uint32_t w : c.data) expected.push_back(c.inverted ? ~w : w);
        uint32_t edcrc = 0;
        if (c.edcrc == CASE::ONES) edcrc = 0xFFFFFFFFu;
        if (c.edcrc == CASE::EDCRC) {
            // The EDCRC of the data words (bits 224 to 288 of the frame).
            auto copy = frame_of(frame_words, PGMIO_CORE_FRAME);
            edcrc = f2p.calculate_edcrc_for_pr(PEER::element(b), copy.get(), k_frame_number, 7 * 32, 2 * 32);
            EXPECT_NE(edcrc, 0u);
        }
        expected.push_back(edcrc);
        EXPECT_EQ(inst.get_body(), expected);
    }
}

// A redundancy record with one entry (no first stages) for `frame`; the
// device takes its rows by frame index.
std::unique_ptr<PGMIO_ARM_REDUNDANCY> redundancy_on(uint16_t frame) {
    PGMIO_D4_CRAM_MAP map;
    map[frame] = new PGMIO_D4_II_STAGE_LIST();
    return std::make_unique<PGMIO_ARM_REDUNDANCY>(&map);
}

TEST_F(PrSeq, RedundancyRowsBecomeD4FramesOfTwiceTheData) {
    // P = 2, W = 32. Line 0 of the data pair (word 0, word 1): 01 codes 8
    // (word 3 of the D4 data), 11 codes 12 (words 2 and 3) and is allowed
    // only under a redundancy switch: the 1-1 switch for AND, the all
    // switch under the full-change setting.
    struct CASE {
        const char* name;
        uint32_t op;
        bool full_change;
        WORDS data;
        WORDS d4_data;  // empty: the encoding refuses the frame
        uint32_t kind;
    };
    const std::vector<CASE> cases = {
        {"SCRUB", INST_SCRUB, false, {1, 0}, {0, 0, 0, 1}, INST_SCRUB},
        {"OR", INST_OR, false, {1, 0}, {0, 0, 0, 1}, INST_OR},
        {"AND with a 11 pair", INST_AND, false, {1, 1}, {0, 0, 1, 1}, INST_AND},
        {"OR with a 11 pair", INST_OR, false, {1, 1}, {}, INST_OR},
        {"OR with a 11 pair, full change", INST_OR, true, {1, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1}, INST_OR},
    };
    constexpr uint16_t k_row = 1;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        give_f2p();
        const auto redund = redundancy_on(k_row);
        PEER::redund(b) = redund.get();
        PEER::full_change(b) = c.full_change;
        PEER::compress_friendly(b) = false;
        // The change mask's frames, all clear.
        auto* change = new PGM_CHAIN_ELEMENT(m_device);
        change->init_bv_list(0);
        for (int i = 0; i < 4; ++i)
            change->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(11 * 32, false, PGMIO_CORE_FRAME));
        PEER::change_element(b) = change;

        WORDS frame_words(7, 0);
        frame_words.insert(frame_words.end(), c.data.begin(), c.data.end());
        frame_words.insert(frame_words.end(), {0, 0});
        auto frame = frame_of(frame_words, PGMIO_CORE_FRAME);
        if (c.d4_data.empty()) {
            // Refused: no instruction, and the generation's failure names
            // the frame.
            EXPECT_EQ(test_support::internal_error(
                          [&] { b.add_cram_data_instruction(frame.get(), PR_FRAME_FIRST, c.op, k_row); }),
                      "<none>");
            EXPECT_TRUE(b.get_pr_inst_list().empty());
            MSG_RECORDER recorder;
            EXPECT_FALSE(b.check_construction_status());
            EXPECT_EQ(test_support::message_lines(recorder),
                      std::vector<std::string>{"E 20355 The PR bitstream of " +
                                               PEER::element(b)->get_device()->get_name() +
                                               " cannot be generated: frame 1 holds data its redundancy encoding "
                                               "cannot carry."});
            PEER::redund(b) = nullptr;
            continue;
        }
        b.add_cram_data_instruction(frame.get(), PR_FRAME_FIRST, c.op, k_row);
        ASSERT_EQ(b.get_pr_inst_list().size(), 1u);
        const PGMIO_PR_INST& inst = b.get_pr_inst_list()[0];
        EXPECT_EQ(inst.get_code().m_kind, c.kind);
        EXPECT_EQ(inst.get_code().m_frame_kind, PR_FRAME_KIND_D4);
        // 2P + 5 words: four extra lead words, the D4 data, the EDCRC.
        const WORDS& body = inst.get_body();
        ASSERT_EQ(body.size(), 2 * 2 + 5u);
        EXPECT_EQ(WORDS(body.begin(), body.begin() + 4), WORDS(4, 0));
        EXPECT_EQ(WORDS(body.begin() + 4, body.begin() + 8), c.d4_data);
        if (c.op == INST_SCRUB) {
            // The EDCRC of the D4 frame's data (lead 1 + 4 words).
            PGMIO_BIT_VECTOR d4(11 * 32, false, PGMIO_CORE_D4_FRAME);
            std::memcpy(d4.get_base_address() + 20, c.d4_data.data(), 16);
            EXPECT_EQ(body.back(), PEER::f2p(b)->calculate_edcrc_for_pr(PEER::element(b), &d4, k_row, 5 * 32, 4 * 32));
        } else {
            EXPECT_EQ(body.back(), 0u);
        }
        // A frame of another row stays a core frame.
        b.add_cram_data_instruction(frame.get(), PR_FRAME_FIRST, c.op, k_row + 1);
        EXPECT_EQ(b.get_pr_inst_list()[1].get_code().m_frame_kind, PR_FRAME_KIND_NON_D4);
        PEER::redund(b) = nullptr;
    }
}

TEST_F(PrSeq, SynprdrvRedundancyRowsGiveD4Bodies) {
    // The element constructor's generator of a SYNPRDRV PMSF: its own
    // redundancy record and converter. A redundancy frame's body is the D4
    // frame without lead and tail, 2P + 5 words; any other frame's is P + 7.
    pr_fixture::PMSF_PLAN plan;
    plan.device = "SYNPRDRV";
    pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, m_dir.path(), m_dir.path() / "out.rbf");
    ASSERT_NE(loaded.element, nullptr);
    const ZOD_AVOICE* device = loaded.element->get_device();
    const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(device);
    const std::vector<uint32_t> rows = pr_fixture::redundancy_frames(device);
    ASSERT_FALSE(rows.empty());
    // A sparse image: no two bits of one line in a word pair, which the D4
    // encoding allows only under a redundancy switch.
    std::vector<std::vector<uint8_t>> frames =
        pr_fixture::core_frames(device, pr_fixture::cram_with_bits(g, {3, 40, 77}));
    ASSERT_EQ(frames.size(), g.n_frames);

    for (const uint32_t op : {uint32_t{INST_SCRUB}, uint32_t{INST_OR}}) {
        SCOPED_TRACE(op);
        PGMIO_PR_BITS b(loaded.element, loaded.setup.get());
        // The change mask's frames (the flow converts them first), all clear.
        if (PEER::change_element(b)->get_bv_list(0) == nullptr) PEER::change_element(b)->init_bv_list(0);
        std::deque<PGMIO_BIT_VECTOR*>* change = PEER::change_element(b)->get_bv_list(0);
        for (uint32_t i = 0; i < g.n_frames; ++i)
            change->push_back(new PGMIO_BIT_VECTOR(g.core_frame_bits(), false, PGMIO_CORE_FRAME));
        for (uint32_t n = 0; n < g.n_frames; ++n) {
            const bool row = std::find(rows.begin(), rows.end(), n) != rows.end();
            PGMIO_BIT_VECTOR frame(g.core_frame_bits(), false, PGMIO_CORE_FRAME);
            std::memcpy(frame.get_base_address(), frames[n].data(), frames[n].size());
            b.add_cram_data_instruction(&frame, PR_FRAME_REG, op, n);
            const PGMIO_PR_INST& inst = b.get_pr_inst_list().back();
            EXPECT_EQ(inst.get_code().m_frame_kind, row ? PR_FRAME_KIND_D4 : PR_FRAME_KIND_NON_D4) << n;
            EXPECT_EQ(inst.get_body().size(), row ? 2 * g.words + 5 : g.words + 7) << n;
        }
    }
}

// ---------------------------------------------------------------- generator data

TEST_F(PrSeq, GeneratorDataInstructionsTakeTheFramesWords) {
    struct CASE {
        const char* name;
        uint32_t op;
        bool use_base;
        uint32_t kind;
        uint32_t nibble;
    };
    const std::vector<CASE> cases = {
        {"OR", INST_OR, false, INST_SIZED_OR, 0xE},
        {"AND", INST_AND, false, INST_SIZED_AND, 0x8},
        {"with a base image", INST_AND, true, INST_SIZED_SCRUB, 0xC},
    };
    // A D4 frame of the generator flow: three lead words (the third its
    // header word), six data words, EDCRC, tail; word i holds 0x100 + i.
    WORDS frame_words;
    for (uint32_t i = 0; i < 11; ++i) frame_words.push_back(0x100 + i);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        PEER::use_generator_flow(b);
        PEER::compress_friendly(b) = false;
        PEER::use_base(b) = c.use_base;
        auto frame = frame_of(frame_words, PGMIO_CORE_D4_FRAME);
        b.do_cram_data_instruction(frame.get(), PR_FRAME_REG, c.op, 9, 0x12345);
        ASSERT_EQ(b.get_pr_inst_list().size(), 1u);
        const PGMIO_PR_INST& inst = b.get_pr_inst_list()[0];
        EXPECT_EQ(inst.get_code().m_kind, c.kind);
        EXPECT_EQ(inst.get_code().m_frame_kind, PR_FRAME_KIND_D4);
        EXPECT_EQ(inst.get_body(), WORDS(frame_words.begin() + 2, frame_words.begin() + 10));
        const WORDS words = list_words(b);
        EXPECT_EQ(words[1], 0x23450u | c.nibble);
    }

    // Embedded RAM: two lead words, data, one tail word; every word but the
    // first and the last.
    PGMIO_PR_BITS& b = make();
    PEER::use_generator_flow(b);
    auto eram = frame_of(WORDS(frame_words.begin(), frame_words.begin() + 8), PGMIO_CORE_FRAME);
    b.do_eram_data_instruction(eram.get(), PR_FRAME_FIRST, INST_SCRUB, 4);
    ASSERT_EQ(b.get_pr_inst_list().size(), 1u);
    EXPECT_EQ(b.get_pr_inst_list()[0].get_code().m_kind, INST_ERAM_DATA);
    EXPECT_EQ(b.get_pr_inst_list()[0].get_code().m_frame_kind, PR_FRAME_KIND_NON_D4);
    EXPECT_EQ(b.get_pr_inst_list()[0].get_body(), WORDS(frame_words.begin() + 1, frame_words.begin() + 7));
}

TEST_F(PrSeq, GeneratorDataInstructionRefusals) {
    struct CASE {
        const char* name;
        std::function<void(PGMIO_PR_BITS&, PGMIO_BIT_VECTOR*)> call;
        PGMIO_BIT_VECTOR_TYPE type;
        bool friendly;
        const char* error;
    };
    const std::vector<CASE> cases = {
        {"AND while compress friendly",
         [](PGMIO_PR_BITS& b, PGMIO_BIT_VECTOR* f) { b.do_cram_data_instruction(f, PR_FRAME_REG, INST_AND, 0, 0); },
         PGMIO_CORE_D4_FRAME, true, "AND-NOT instructions are currently not available in the frame generator flow"},
        {"SCRUB",
         [](PGMIO_PR_BITS& b, PGMIO_BIT_VECTOR* f) { b.do_cram_data_instruction(f, PR_FRAME_REG, INST_SCRUB, 0, 0); },
         PGMIO_CORE_D4_FRAME, false, "(inst_type == INST_AND) || (inst_type == INST_OR)"},
        {"a core frame",
         [](PGMIO_PR_BITS& b, PGMIO_BIT_VECTOR* f) { b.do_cram_data_instruction(f, PR_FRAME_REG, INST_OR, 0, 0); },
         PGMIO_CORE_FRAME, false, "type_bv == PGMIO_CORE_D4_FRAME"},
        {"ERAM with OR",
         [](PGMIO_PR_BITS& b, PGMIO_BIT_VECTOR* f) { b.do_eram_data_instruction(f, PR_FRAME_REG, INST_OR, 0); },
         PGMIO_CORE_FRAME, false, "inst_type == INST_SCRUB"},
        {"ERAM of a D4 frame",
         [](PGMIO_PR_BITS& b, PGMIO_BIT_VECTOR* f) { b.do_eram_data_instruction(f, PR_FRAME_REG, INST_SCRUB, 0); },
         PGMIO_CORE_D4_FRAME, false, "type_bv == PGMIO_CORE_FRAME"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_PR_BITS& b = make();
        PEER::use_generator_flow(b);
        PEER::compress_friendly(b) = c.friendly;
        auto frame = frame_of(WORDS(11, 0), c.type);
        EXPECT_EQ(test_support::internal_error([&] { c.call(b, frame.get()); }), c.error);
    }

    // Switched off by its setting, the generator's data instruction emits
    // nothing.
    cfg_test_set_value("pgmio_do_cram_data_instruction", "off");
    PGMIO_PR_BITS& b = make();
    PEER::use_generator_flow(b);
    auto frame = frame_of(WORDS(11, 0), PGMIO_CORE_D4_FRAME);
    b.do_cram_data_instruction(frame.get(), PR_FRAME_REG, INST_OR, 0, 0);
    EXPECT_TRUE(b.get_pr_inst_list().empty());
}

}  // namespace

}  // namespace pr_seq_test
