// The output step of the PR bitstream generator: instruction lists built by
// hand (through the emitters or as single instructions) and switches set
// through a peer, written by write_pr_bitstream into a test folder that is
// also the current folder. What is checked: the file holds the
// instructions in list order; the text copies decode back to the .rbf with
// outside tools (srec_cat, xxd, openssl); the compressed structure and the
// PR id; the enhanced compressor's header flag and alignment; the
// generator-flow split with its es_enable file; and every failure gives one
// message, false and no new file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_adv_dynamic_cmp_export.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_compress_hooks.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pr/pr_fixture.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

struct OUTPUT_TAG {};

template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<OUTPUT_TAG> {
    static std::vector<PGMIO_PR_INST>& list(PGMIO_PR_BITS& b) { return b.m_pr_inst_list; }
    static std::vector<PGMIO_PR_BV_LIST>& parts(PGMIO_PR_BITS& b) { return b.m_vec_of_bv_list; }
    static uint32_t& prpof_id(PGMIO_PR_BITS& b) { return b.m_prpof_id; }
    static bool& fbgen_flow(PGMIO_PR_BITS& b) { return b.m_fbgen_flow; }
    static bool& use_base(PGMIO_PR_BITS& b) { return b.m_pr_use_base; }
    static bool& scrub(PGMIO_PR_BITS& b) { return b.m_use_scrub; }
    static bool& block_memory(PGMIO_PR_BITS& b) { return b.m_write_block_memory_contents; }
    static bool& double_pr(PGMIO_PR_BITS& b) { return b.m_use_double_pr; }
    static bool& freeze_only(PGMIO_PR_BITS& b) { return b.m_gen_freeze_mask_pr_bitstream; }
    static bool& full_change(PGMIO_PR_BITS& b) { return b.m_gen_full_change_mask_pr_bitstream; }
    static bool& debug_encryption(PGMIO_PR_BITS& b) { return b.m_pr_debug_encryption; }
    // Compression (plain), enhanced compression (mode), encryption; the
    // derived switch follows.
    static void options(PGMIO_PR_BITS& b, bool compression, bool enhanced, bool encryption, bool mode_32 = true) {
        b.m_use_compression = compression;
        b.m_use_enhanced_compression = enhanced;
        b.m_use_32bit_mode_dyn_cmp = mode_32;
        b.m_use_any_compression = compression || enhanced;
        b.m_use_encryption = encryption;
    }
    static void align(PGMIO_PR_BITS& b, uint32_t bits, bool skip_last_byte) {
        b.align_enhanced_part(bits, skip_last_byte);
    }
};

namespace pr_output_test {

namespace {

using PEER = PGMIO_PR_BITS_PEER<OUTPUT_TAG>;
using BYTES = std::vector<uint8_t>;
using test_support::internal_error;
using test_support::message_lines;

// DRAVONVD1: a landed direct-flow device (family 62) of 32 CRAM bytes, whose
// element constructor needs nothing but the PR-mask buffers.
constexpr const char* k_device = "DRAVONVD1";
constexpr uint64_t k_cram_bytes = 32;

BYTES words_to_bytes(const std::vector<uint32_t>& words) {
    BYTES out;
    for (const uint32_t w : words)
        for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

BYTES bytes_of(const PGMIO_BIT_VECTOR* v) {
    const unsigned char* p = v->get_base_address();
    return BYTES(p, p + v->get_bit_size() / 8);
}

BYTES concat(std::initializer_list<BYTES> pieces) {
    BYTES out;
    for (const BYTES& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string hex_of(const BYTES& bytes) {
    std::string out;
    for (const uint8_t b : bytes) out += pgmio_format("%02x", b);
    return out;
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// One data instruction (OR, single frame) whose body is `words` random words:
// a body that no compressor shortens.
// Compressor hooks that, when `corrupt`, spoil the enhanced stream's last
// byte so it does not decode back and the enhanced compression fails.
PGMIO_F2P_COMPRESS_HOOKS enhanced_output_hooks(bool corrupt) {
    PGMIO_F2P_COMPRESS_HOOKS hooks;
    if (corrupt)
        hooks.adv_compressed_output = [](unsigned char* data, uint64_t n) {
            if (n > 8) data[n - 1] ^= 0x5A;
        };
    return hooks;
}

PGMIO_PR_INST random_or(uint32_t n_words, uint32_t seed) {
    std::mt19937 rng(seed);
    BYTES body(4 * n_words);
    for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
    PGMIO_PR_INST inst({INST_OR, PR_FRAME_KIND_NON_D4, PR_FRAME_SINGLE}, 0);
    inst.build_data_instruction(body.data(), body.size(), 3);
    return inst;
}

// One data instruction whose body is `n_words` zero words.
PGMIO_PR_INST zero_or(uint32_t n_words) {
    BYTES body(4 * n_words, 0);
    PGMIO_PR_INST inst({INST_OR, PR_FRAME_KIND_NON_D4, PR_FRAME_SINGLE}, 0);
    inst.build_data_instruction(body.data(), body.size(), 2);
    return inst;
}

class PrOutput : public pr_fixture::FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        m_options.set_create_rbf_file(true);
        make_setup(m_dir.path() / "pr.rbf");
    }
    void TearDown() override {
        m_bits.reset();
        m_setup.reset();
        FolderFixture::TearDown();
    }

    void make_setup(const fs::path& output) {
        m_bits.reset();
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(output.string()), "NONE", &m_options, 1, 1, false, 0.0, 0.0,
                                              false, false);
        auto* e = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(k_device));
        e->set_bitfield(new PGMIO_BITFIELD("Test", k_cram_bytes * 8, false, 0, false, 0, false, 32, false));
        auto* mask = new PGMIO_PR_MASK("region");
        mask->set_mask_buffer(new std::vector<uint8_t>(k_cram_bytes, 0));
        mask->set_freeze_high_buffer(new std::vector<uint8_t>(k_cram_bytes, 0));
        mask->set_ram_powerdown_high_buffer(new std::vector<uint8_t>(k_cram_bytes, 0));
        mask->set_initialized_block_ram(new std::vector<uint8_t>(k_cram_bytes, 0));
        e->set_pr_mask(mask);
        ASSERT_TRUE(m_setup->add_chain_element(e, 0, 0, 0));
        m_element = e;
    }

    // A generator for the element, with nothing posted while it is built.
    PGMIO_PR_BITS& bits() {
        if (!m_bits) {
            MSG_RECORDER construction;
            m_bits = std::make_unique<PGMIO_PR_BITS>(m_element, m_setup.get());
            EXPECT_TRUE(m_bits->check_construction_status());
            EXPECT_TRUE(construction.records().empty());
            PEER::options(*m_bits, false, false, false);
            PEER::double_pr(*m_bits) = false;
        }
        return *m_bits;
    }

    // The plain direct-flow list: address reset, a skip, a few data words,
    // PR_DONE.
    void plain_list() {
        PGMIO_PR_BITS& b = bits();
        b.add_clear_and_assert_ar();
        b.add_skip(5, SKIP_DIR_RIGHT);
        PEER::list(b).push_back(random_or(6, 1));
        b.add_pr_done();
    }

    // The words of instructions [first, end) of the list as bytes.
    BYTES list_bytes(size_t first, size_t end) {
        std::vector<uint32_t> words;
        for (size_t i = first; i < end; ++i) PEER::list(bits())[i].append_words(words);
        return words_to_bytes(words);
    }
    BYTES list_bytes() { return list_bytes(0, PEER::list(bits()).size()); }

    fs::path path(const std::string& name) const { return m_dir.path() / name; }
    BYTES rbf() const { return test_support::read_bytes(path("pr.rbf")); }

    // What a shell pipeline in the test folder writes on its output.
    std::string run(const std::string& command) {
        int status = -1;
        const std::string out = test_support::command_output("cd '" + m_dir.path().string() + "' && " + command, status);
        EXPECT_EQ(status, 0) << command;
        return out;
    }

    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
    PGM_CHAIN_ELEMENT* m_element = nullptr;
    std::unique_ptr<PGMIO_PR_BITS> m_bits;
};

// ------------------------------------------------------------ the raw file

// Without compression or encryption the file is the instruction words in
// list order, from the first address reset to PR_DONE, and nothing else is
// written.
TEST_F(PrOutput, RawFileHoldsTheInstructionsInListOrder) {
    plain_list();
    MSG_RECORDER recorder;
    ASSERT_TRUE(bits().write_pr_bitstream());
    EXPECT_TRUE(recorder.records().empty()) << ::testing::PrintToString(message_lines(recorder));
    EXPECT_EQ(files_in(m_dir.path()), (std::set<std::string>{"pr.rbf"}));
    const BYTES file = rbf();
    EXPECT_EQ(file, list_bytes());
    // The stream starts with CLEAR_AR (word table entry 27) and ends with
    // PR_DONE's four zero words.
    ASSERT_GE(file.size(), 20u);
    EXPECT_EQ(file[0] | (file[1] << 8) | (file[2] << 16), 0x193B0);
    EXPECT_EQ(BYTES(file.end() - 16, file.end()), BYTES(16, 0));
}

// Masks that select nothing leave PR_DONE alone; it makes a part
// of its own, plain and compressed (the lead-in is then compressed alone).
TEST_F(PrOutput, ClosingInstructionAloneIsWritten) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        make_setup(path("pr.rbf"));
        bits().add_pr_done();
        PEER::options(bits(), compressed, false, false);
        MSG_RECORDER recorder;
        ASSERT_TRUE(bits().write_pr_bitstream());
        EXPECT_TRUE(recorder.records().empty()) << ::testing::PrintToString(message_lines(recorder));
        if (!compressed) {
            EXPECT_EQ(rbf(), list_bytes());
            continue;
        }
        // The compressed lead-in, then the compressed PR_DONE.
        bool failed = false;
        PGMIO_PR_BV_LIST lead{new PGMIO_BIT_VECTOR(uint64_t{640}, false, PGMIO_GENERAL_BV_FRAME)};
        PGMIO_F2P::compress_bitstream(failed, lead, m_element->get_device(), true, PGMIO_CONFIG_SCHEME(0), false);
        PGMIO_PR_BV_LIST done{bits().concatenate_instructions(0, 1)};
        PGMIO_F2P::compress_bitstream(failed, done, m_element->get_device(), true, PGMIO_CONFIG_SCHEME(0), false);
        EXPECT_EQ(rbf(), concat({bytes_of(lead.front()), bytes_of(done.front())}));
        delete lead.front();
        delete done.front();
    }
}

// ------------------------------------------------------------ compression

// Each part is its compressed lead-in and body followed by its compressed
// closer; the PR id goes to stream bytes 4-7, least significant byte first;
// two PR phases give two such bodies in one file.
TEST_F(PrOutput, CompressedPartsCarryTheirCloserAndTheId) {
    struct CASE {
        const char* name;
        bool two_phases;
        uint32_t id;
    };
    const CASE cases[] = {
        {"one phase with id", false, 0x12345678u},
        {"one phase without id", false, 0},
        {"two phases with id", true, 0xA1B2C3D4u},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        PGMIO_PR_BITS& b = bits();
        b.add_clear_and_assert_ar();
        PEER::list(b).push_back(zero_or(40));
        b.add_pr_done();
        const size_t first_done = PEER::list(b).size() - 1;
        if (c.two_phases) {
            b.add_clear_and_assert_ar();
            PEER::list(b).push_back(zero_or(20));
            b.add_pr_done();
        }
        PEER::options(b, true, false, false);
        PEER::double_pr(b) = c.two_phases;
        PEER::prpof_id(b) = c.id;

        // Expected: per phase C(640 zero bits + body), C(PR_DONE).
        const ZOD_AVOICE* device = m_element->get_device();
        auto compressed = [&](BYTES lead, size_t first, size_t end) {
            bool failed = false;
            PGMIO_PR_BV_LIST l;
            l.push_back(new PGMIO_BIT_VECTOR(uint64_t{8 * lead.size()}, false, PGMIO_GENERAL_BV_FRAME));
            if (first != end) l.push_back(b.concatenate_instructions(first, end));
            PGMIO_F2P::compress_bitstream(failed, l, device, true, PGMIO_CONFIG_SCHEME(0), false);
            EXPECT_FALSE(failed);
            BYTES out = bytes_of(l.front());
            for (PGMIO_BIT_VECTOR* v : l) delete v;
            return out;
        };
        const size_t n = PEER::list(b).size();
        BYTES expected = concat({compressed(BYTES(80, 0), 0, first_done),
                                 compressed({}, first_done, first_done + 1)});
        if (c.two_phases)
            expected = concat({expected, compressed(BYTES(80, 0), first_done + 1, n - 1), compressed({}, n - 1, n)});
        ASSERT_GE(expected.size(), 8u);
        EXPECT_EQ(BYTES(expected.begin() + 4, expected.begin() + 8), BYTES(4, 0));
        for (unsigned i = 0; i < 4; ++i) expected[4 + i] = static_cast<uint8_t>(c.id >> (8 * i));

        MSG_RECORDER recorder;
        ASSERT_TRUE(b.write_pr_bitstream());
        EXPECT_TRUE(recorder.records().empty()) << ::testing::PrintToString(message_lines(recorder));
        EXPECT_EQ(hex_of(rbf()), hex_of(expected));
    }
}

// A part that does not shrink under compression is refused with 20355, no
// file is written and an older file stays as it was.
TEST_F(PrOutput, PartThatDoesNotShrinkIsRefused) {
    test_support::write_text(path("pr.rbf"), "older");
    PGMIO_PR_BITS& b = bits();
    b.add_clear_and_assert_ar();
    PEER::list(b).push_back(random_or(1024, 7));
    b.add_pr_done();
    PEER::options(b, true, false, false);
    MSG_RECORDER recorder;
    EXPECT_FALSE(b.write_pr_bitstream());
    EXPECT_EQ(message_lines(recorder),
              std::vector<std::string>{"E 20355 The PR bitstream of DRAVONVD1 could not be compressed."});
    EXPECT_EQ(test_support::read_text(path("pr.rbf")), "older");
    EXPECT_EQ(files_in(m_dir.path()), (std::set<std::string>{"pr.rbf"}));
}

// ------------------------------------------------------------ part counts

// Two parts are expected only when the first of two PR phases was
// closed; the special bitstreams with double PR have one closer. A list
// whose closers do not match the switches stops.
TEST_F(PrOutput, PartCountFollowsTheTwoPhaseCloser) {
    struct CASE {
        const char* name;
        bool double_pr, freeze_only, full_change;
        unsigned closers;
        const char* error;  // nullptr: written
    };
    const CASE cases[] = {
        {"freeze only with double PR", true, true, false, 1, nullptr},
        {"full change with double PR", true, false, true, 1, nullptr},
        {"double PR", true, false, false, 2, nullptr},
        {"double PR with one closer", true, false, false, 1, "m_vec_of_bv_list.size() == 2"},
        {"single PR with two closers", false, false, false, 2, "m_vec_of_bv_list.size() == 1"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        PGMIO_PR_BITS& b = bits();
        for (unsigned i = 0; i < c.closers; ++i) {
            b.add_clear_and_assert_ar();
            b.add_pr_done();
        }
        PEER::double_pr(b) = c.double_pr;
        PEER::freeze_only(b) = c.freeze_only;
        PEER::full_change(b) = c.full_change;
        if (c.error == nullptr) {
            EXPECT_TRUE(b.write_pr_bitstream());
            EXPECT_EQ(rbf(), list_bytes());
        } else {
            EXPECT_EQ(internal_error([&] { b.write_pr_bitstream(); }), c.error);
        }
        fs::remove(path("pr.rbf"));
    }
}

// Broken invariants of the object's own lists stop: an empty list, a list
// without a closer, an id patch outside the compressed direct flow, an id
// place that is not zero, a header mark on a stream without the enhanced
// compressor's header.
TEST_F(PrOutput, BrokenListsAreInternalErrors) {
    struct CASE {
        const char* name;
        std::function<void(PGMIO_PR_BITS&)> call;
        const char* error;
    };
    const CASE cases[] = {
        {"empty list", [](PGMIO_PR_BITS& b) { b.write_pr_bitstream(); }, "!m_pr_inst_list.empty()"},
        {"no closer",
         [](PGMIO_PR_BITS& b) {
             b.add_clear_and_assert_ar();
             b.write_pr_bitstream();
         },
         "m_vec_of_bv_list.size() == 1"},
        {"id patch without compression",
         [](PGMIO_PR_BITS& b) {
             PEER::parts(b).push_back(PGMIO_PR_BV_LIST{new PGMIO_BIT_VECTOR(uint64_t{64}, false, PGMIO_GENERAL_BV_FRAME)});
             b.patch_prpof_id();
         },
         "m_use_compression && !m_use_encryption"},
        {"id place not zero",
         [](PGMIO_PR_BITS& b) {
             PEER::options(b, true, false, false);
             PEER::parts(b).push_back(PGMIO_PR_BV_LIST{new PGMIO_BIT_VECTOR(uint64_t{64}, true, PGMIO_GENERAL_BV_FRAME)});
             b.patch_prpof_id();
         },
         "temp_data[4] == 0"},
        {"header mark without the header",
         [](PGMIO_PR_BITS& b) {
             PEER::parts(b).push_back(PGMIO_PR_BV_LIST{new PGMIO_BIT_VECTOR(uint64_t{64}, false, PGMIO_GENERAL_BV_FRAME)});
             b.mark_block_memory_in_header();
         },
         "temp_data[1] == 0x02"},
        {"alignment of 24",
         [](PGMIO_PR_BITS& b) {
             PEER::parts(b).push_back(PGMIO_PR_BV_LIST{new PGMIO_BIT_VECTOR(uint64_t{64}, false, PGMIO_GENERAL_BV_FRAME)});
             PEER::align(b, 24, true);
         },
         "align_bit == 32 || align_bit == 16 || align_bit == 8"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        EXPECT_EQ(internal_error([&] { c.call(bits()); }), c.error);
    }
}

// ------------------------------------------------------------ encryption

// The part encrypted with AES-CTR under key 1 and the imported IV, which
// openssl decrypts back; compressed first when both are on. Neither the key
// nor the IV appears in a trace or a file.
TEST_F(PrOutput, EncryptedPartDecryptsWithOpenssl) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        make_setup(path("pr.rbf"));
        BYTES key(32), init_iv(16), iv(16);
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xC0 + i);
        for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(0x30 + 3 * i);
        m_element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
        m_element->set_imported_iv_data(init_iv.data(), iv.data(), 128);
        PGMIO_PR_BITS& b = bits();
        plain_list();
        PEER::list(b).insert(PEER::list(b).end() - 1, zero_or(40));
        PEER::options(b, compressed, false, true);
        PEER::debug_encryption(b) = false;

        // The plain part: the words, or lead-in/body and closer compressed.
        BYTES plain = list_bytes();
        if (compressed) {
            const size_t n = PEER::list(b).size();
            auto squeeze = [&](uint64_t lead_bits, size_t first, size_t end) {
                bool failed = false;
                PGMIO_PR_BV_LIST l;
                if (lead_bits != 0) l.push_back(new PGMIO_BIT_VECTOR(lead_bits, false, PGMIO_GENERAL_BV_FRAME));
                l.push_back(b.concatenate_instructions(first, end));
                PGMIO_F2P::compress_bitstream(failed, l, m_element->get_device(), true, PGMIO_CONFIG_SCHEME(0), false);
                BYTES out = bytes_of(l.front());
                for (PGMIO_BIT_VECTOR* v : l) delete v;
                return out;
            };
            plain = concat({squeeze(96, 0, n - 1), squeeze(0, n - 1, n)});
        }

        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        MSG_RECORDER recorder;
        const bool written = b.write_pr_bitstream();
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        ASSERT_TRUE(written);
        EXPECT_TRUE(recorder.records().empty()) << ::testing::PrintToString(message_lines(recorder));
        const BYTES file = rbf();
        EXPECT_EQ(file.size(), plain.size());
        EXPECT_NE(file, plain);

        run("openssl enc -d -aes-256-ctr -K " + hex_of(key) + " -iv " + hex_of(iv) +
            " -nopad -in pr.rbf -out plain.bin");
        EXPECT_EQ(hex_of(test_support::read_bytes(path("plain.bin"))), hex_of(plain));

        // Key and IV material nowhere.
        for (const std::string& secret : {hex_of(key), hex_of(iv)}) {
            for (const MSG_DEBUG_RECORD& d : recorder.debug_records())
                EXPECT_EQ(d.text.find(secret), std::string::npos) << d.text;
        }
        const std::string text(file.begin(), file.end());
        EXPECT_EQ(text.find(std::string(key.begin(), key.begin() + 8)), std::string::npos);
        fs::remove(path("plain.bin"));
    }
}

// The setting "pgmio_pr_debug_encryption" leaves an encrypted design's parts
// in the clear: each time it does, warning 290003 names it and the file.
// Without encryption it changes nothing and says nothing; without the
// setting the parts are encrypted and nothing is said.
TEST_F(PrOutput, DebugEncryptionSettingIsSaidWhenItLeavesThePartsPlain) {
    struct CASE {
        const char* name;
        bool setting;
        bool encryption;
        bool plain_file;
    };
    const CASE cases[] = {
        {"setting on, encrypted design", true, true, true},
        {"setting on, plain design", true, false, true},
        {"setting off, encrypted design", false, true, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.setting) cfg_test_set_value("pgmio_pr_debug_encryption", "on");
        make_setup(path("pr.rbf"));
        BYTES key(32, 0x3C), init_iv(16), iv(16, 0x71);
        m_element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
        m_element->set_imported_iv_data(init_iv.data(), iv.data(), 128);
        PGMIO_PR_BITS& b = bits();
        plain_list();
        PEER::options(b, false, false, c.encryption);
        const BYTES plain = list_bytes();
        MSG_RECORDER recorder;
        ASSERT_TRUE(b.write_pr_bitstream()) << ::testing::PrintToString(message_lines(recorder));
        EXPECT_EQ(rbf() == plain, c.plain_file);
        std::vector<std::string> said;
        if (c.setting && c.encryption)
            said.push_back("W 290003 The tessaly.ini file specifies pgmio_pr_debug_encryption = on: the "
                           "partial-reconfiguration bitstream " +
                           path("pr.rbf").string() + " is written unencrypted although the design asks for encryption");
        EXPECT_EQ(message_lines(recorder), said);
    }
    cfg_test_clear();
}

// Encryption: what is missing is checked before anything is
// written, and a failing engine is reported, each with 20355 and no file.
TEST_F(PrOutput, EncryptionWithoutItsMaterialIsRefused) {
    struct CASE {
        const char* name;
        bool key, iv;
        uint32_t key_bits;  // 0: the device's
        const char* reason;
    };
    const CASE cases[] = {
        {"no key", false, true, 0, "no encryption key."},
        {"no imported IV", true, false, 0, "no imported initialisation vector."},
        {"engine refuses the key width", true, true, 100, "AES encryption failed."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        BYTES key(32, 0x5A), iv(16, 0x11);
        if (c.key) m_element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
        if (c.key_bits != 0) m_element->set_n_key_bits(c.key_bits);
        if (c.iv) m_element->set_imported_iv_data(iv.data(), iv.data(), 128);
        plain_list();
        PEER::options(bits(), false, false, true);
        PEER::debug_encryption(bits()) = false;
        MSG_RECORDER recorder;
        EXPECT_FALSE(bits().write_pr_bitstream());
        EXPECT_EQ(message_lines(recorder),
                  std::vector<std::string>{std::string("E 20355 Cannot encrypt the PR bitstream of DRAVONVD1: ") +
                                           c.reason});
        EXPECT_FALSE(fs::exists(path("pr.rbf")));
    }
}

// ------------------------------------------------------------ enhanced compression

// The enhanced compressor's stream decodes back to the instruction words;
// its header marks block memory without scrub; the stream gains the
// alignment pad (a whole unit when already aligned, in the direct flow).
TEST_F(PrOutput, EnhancedCompressionMarksAndAlignsTheStream) {
    struct CASE {
        const char* name;
        bool scrub, block_memory, mode_32;
        const char* align_bits;  // nullptr: default (32)
        uint8_t flag;
    };
    const CASE cases[] = {
        {"block memory without scrub", false, true, true, nullptr, 0x01},
        {"block memory with scrub", true, true, true, nullptr, 0x00},
        {"no block memory", false, false, false, "16", 0x00},
        {"8-bit alignment", false, true, true, "8", 0x01},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        cfg_test_set_value("pgmio_pr_align_enhanced_compression_to_bit", c.align_bits ? c.align_bits : "");
        PGMIO_PR_BITS& b = bits();
        plain_list();
        PEER::list(b).insert(PEER::list(b).end() - 1, zero_or(64));
        PEER::options(b, false, true, false, c.mode_32);
        PEER::scrub(b) = c.scrub;
        PEER::block_memory(b) = c.block_memory;
        MSG_RECORDER recorder;
        ASSERT_TRUE(b.write_pr_bitstream());
        EXPECT_TRUE(recorder.records().empty()) << ::testing::PrintToString(message_lines(recorder));

        BYTES file = rbf();
        ASSERT_GT(file.size(), 8u);
        EXPECT_EQ(BYTES(file.begin(), file.begin() + 4), (BYTES{0x00, 0x02, c.flag, 0x00}));
        const unsigned align = c.align_bits ? static_cast<unsigned>(std::stoi(c.align_bits)) / 8 : 4;
        EXPECT_EQ(file.size() % align, 0u);
        // Strip the pad (at least one byte of 0x77, at most one unit) and
        // the mark, then decode.
        BYTES stream = file;
        size_t pad = 0;
        while (!stream.empty() && stream.back() == 0x77 && pad < align) {
            stream.pop_back();
            ++pad;
        }
        EXPECT_GE(pad, 1u);
        stream[2] = 0x00;
        PGMIO_ADV_DYNAMIC_CMP decoder(stream.data(), static_cast<uint32_t>(stream.size()), c.mode_32);
        ASSERT_TRUE(decoder.decompress_data());
        const unsigned char* out = decoder.get_output_data();
        EXPECT_EQ(hex_of(BYTES(out, out + decoder.get_output_data_size())), hex_of(list_bytes()));
    }
}

// The alignment alone on parts of a chosen size: the direct flow pads with
// 0x77 (a whole unit when aligned), the generator flow drops the last byte
// when one byte is over (or always with 8-bit units) unless the setting
// keeps it.
TEST_F(PrOutput, AlignmentPadsOrDropsTheLastByte) {
    struct CASE {
        const char* name;
        bool fbgen;
        uint32_t bytes, align_bits;
        bool skip_last_byte;
        uint32_t result_bytes;
    };
    const CASE cases[] = {
        {"direct, aligned 96", false, 96, 32, true, 100},
        {"direct, 98", false, 98, 32, true, 100},
        {"direct, 97 to 16 bits", false, 97, 16, true, 98},
        {"direct, 8-bit units", false, 97, 8, true, 98},
        {"generator, 97 drops a byte", true, 97, 32, true, 96},
        {"generator, aligned 96", true, 96, 32, true, 96},
        {"generator, 98 padded", true, 98, 32, true, 100},
        {"generator, 97 kept by the setting", true, 97, 32, false, 100},
        {"generator, 8-bit units drop a byte", true, 97, 8, true, 96},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        PGMIO_PR_BITS& b = bits();
        PEER::fbgen_flow(b) = c.fbgen;
        BYTES data(c.bytes);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
        // Two vectors, so the pad or the drop works across a part.
        auto* first = new PGMIO_BIT_VECTOR(uint64_t{8 * 40}, false, PGMIO_GENERAL_BV_FRAME);
        auto* second = new PGMIO_BIT_VECTOR(uint64_t{8 * (c.bytes - 40)}, false, PGMIO_GENERAL_BV_FRAME);
        std::memcpy(first->get_base_address(), data.data(), 40);
        std::memcpy(second->get_base_address(), data.data() + 40, c.bytes - 40);
        PEER::parts(b).push_back(PGMIO_PR_BV_LIST{first, second});
        PEER::align(b, c.align_bits, c.skip_last_byte);
        ASSERT_EQ(PEER::parts(b).size(), 1u);
        BYTES got;
        for (const PGMIO_BIT_VECTOR* v : PEER::parts(b).front()) {
            const BYTES piece = bytes_of(v);
            got.insert(got.end(), piece.begin(), piece.end());
        }
        BYTES expected(data.begin(), data.begin() + std::min(c.bytes, c.result_bytes));
        expected.resize(c.result_bytes, 0x77);
        EXPECT_EQ(got, expected);
        PEER::fbgen_flow(b) = false;
    }
}

// An alignment setting other than 8, 16 or 32 and an enhanced stream that
// does not decode back are refused with 20355 and no file.
TEST_F(PrOutput, EnhancedCompressionRefusals) {
    struct CASE {
        const char* name;
        const char* align_bits;
        bool corrupt;
        const char* message;
    };
    const CASE cases[] = {
        {"alignment 24", "24", false,
         "E 20355 The setting pgmio_pr_align_enhanced_compression_to_bit is 24; it must be 8, 16 or 32."},
        {"alignment 0", "0", false,
         "E 20355 The setting pgmio_pr_align_enhanced_compression_to_bit is 0; it must be 8, 16 or 32."},
        {"stream that does not decode", "", true,
         "E 20355 The PR bitstream of DRAVONVD1 could not be compressed: enhanced compression failed."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        cfg_test_set_value("pgmio_pr_align_enhanced_compression_to_bit", c.align_bits);
        plain_list();
        PEER::options(bits(), false, true, false);
        PGMIO_F2P_COMPRESS_HOOKS_SCOPE scope(enhanced_output_hooks(c.corrupt));
        MSG_RECORDER recorder;
        EXPECT_FALSE(bits().write_pr_bitstream());
        EXPECT_EQ(message_lines(recorder), std::vector<std::string>{c.message});
        EXPECT_FALSE(fs::exists(path("pr.rbf")));
    }
    // Alignment off: the setting is not read.
    make_setup(path("pr.rbf"));
    cfg_test_set_value("pgmio_pr_align_enhanced_compression_to_bit", "24");
    cfg_test_set_value("pgmio_pr_align_enhanced_compression", "off");
    plain_list();
    PEER::options(bits(), false, true, false);
    EXPECT_TRUE(bits().write_pr_bitstream());
}

// ------------------------------------------------------------ text copies

// The text setting, compared in lower case, picks the copy; each decodes
// back to the .rbf with an outside tool.
TEST_F(PrOutput, TextCopiesDecodeToTheRawFile) {
    // Which options are on: the text is dumped from the list (annotated
    // when asked) only without compression and real encryption.
    enum OPTIONS { PLAIN, COMPRESSED, ENCRYPTED, DEBUG_ENCRYPTED };
    struct CASE {
        const char* name;
        const char* setting;
        OPTIONS options;
        const char* file;
        const char* decode;  // shell command writing x.bin
        bool annotated;      // instruction comments in the text
    };
    const std::string srec = "srec_cat pr.mif -Memory_Initialization_File -o x.bin -binary";
    const std::string xxd = "xxd -r -p pr.pttf | dd conv=swab status=none of=x.bin";
    const std::string xxd_c = "grep -v '^//' pr.pttf | xxd -r -p | dd conv=swab status=none of=x.bin";
    const CASE cases[] = {
        {"mif", "mif", PLAIN, "pr.mif", srec.c_str(), false},
        {"MIF_C", "MIF_C", PLAIN, "pr.mif", srec.c_str(), true},
        {"ttf", "ttf", PLAIN, "pr.pttf", xxd.c_str(), false},
        {"xyz", "xyz", PLAIN, "pr.pttf", xxd.c_str(), false},
        {"ttf_c", "ttf_c", PLAIN, "pr.pttf", xxd_c.c_str(), true},
        {"compressed mif", "mif", COMPRESSED, "pr.mif", srec.c_str(), false},
        {"compressed ttf_c", "ttf_c", COMPRESSED, "pr.pttf", xxd.c_str(), false},
        {"encrypted mif_c", "mif_c", ENCRYPTED, "pr.mif", srec.c_str(), false},
        {"debug-encrypted ttf_c", "ttf_c", DEBUG_ENCRYPTED, "pr.pttf", xxd_c.c_str(), true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        cfg_test_set_value("pgmio_write_pr_text_file", c.setting);
        const bool encrypted = c.options == ENCRYPTED || c.options == DEBUG_ENCRYPTED;
        if (encrypted) {
            const BYTES key(32, 0x3C), iv(16, 0x71);
            m_element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
            m_element->set_imported_iv_data(const_cast<uint8_t*>(iv.data()), const_cast<uint8_t*>(iv.data()), 128);
        }
        plain_list();
        PEER::list(bits()).insert(PEER::list(bits()).end() - 1, zero_or(40));
        PEER::options(bits(), c.options == COMPRESSED, false, encrypted);
        PEER::debug_encryption(bits()) = c.options == DEBUG_ENCRYPTED;
        MSG_RECORDER recorder;
        ASSERT_TRUE(bits().write_pr_bitstream());
        EXPECT_TRUE(recorder.records().empty()) << ::testing::PrintToString(message_lines(recorder));
        EXPECT_EQ(files_in(m_dir.path()), (std::set<std::string>{"pr.rbf", c.file}));
        run(c.decode);
        EXPECT_EQ(hex_of(test_support::read_bytes(path("x.bin"))), hex_of(rbf()));
        // A debug-encrypted stream is the plain list.
        if (c.options == DEBUG_ENCRYPTED) {
            EXPECT_EQ(rbf(), list_bytes());
        }
        const std::string text = test_support::read_text(path(c.file));
        EXPECT_EQ(text.find("CLEAR_AR") != std::string::npos, c.annotated);
        for (const char* name : {"pr.rbf", "pr.mif", "pr.pttf", "x.bin"}) fs::remove(path(name));
    }
}

// The exact text of an annotated MIF dump: header with the depth of every
// word, the two INFO lines of the direct flow, a comment per instruction
// and each word as low then high half; and the settings that restart the
// addresses or leave the contents out.
TEST_F(PrOutput, InstructionDumpText) {
    struct CASE {
        const char* name;
        const char* reset_address;
        const char* contents;
        const char* expected;
    };
    const CASE cases[] = {
        {"annotated", "", "",
         "WIDTH= 16;\nDEPTH= 12;\nADDRESS_RADIX = HEX;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n"
         "--INFO: bitstream framesize = 2 words (64 bits)\n"
         "--INFO: pr_write_count = W words (B bits)\n"
         "--CLEAR_AR NONE NO_SIZE 6be20000\n"
         "0\t:\t93B0;\n1\t:\t0001;\n2\t:\t5678;\n3\t:\t1234;\n4\t:\t0000;\n5\t:\t6BE2;\n"
         "--ASSERT_AR NONE NO_SIZE 52df0000\n"
         "6\t:\tPPPP;\n7\t:\tQQQQ;\n8\t:\t0000;\n9\t:\t0000;\nA\t:\t0000;\nB\t:\t52DF;\n"
         "END;\n"},
        {"addresses restart", "on", "", nullptr},
        {"contents off", "", "off",
         "WIDTH= 16;\nDEPTH= 12;\nADDRESS_RADIX = HEX;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n"
         "--INFO: bitstream framesize = 2 words (64 bits)\n"
         "--INFO: pr_write_count = W words (B bits)\n"
         "--CLEAR_AR NONE NO_SIZE 6be20000\n"
         "--ASSERT_AR NONE NO_SIZE 52df0000\n"
         "END;\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        cfg_test_set_value("pgmio_write_pr_text_file", "mif_c");
        cfg_test_set_value("pgmio_pr_reset_address_in_mif", c.reset_address);
        cfg_test_set_value("pgmio_dump_prpof_contents_in_text_file", c.contents);
        PEER::prpof_id(bits()) = 0x12345678u;
        bits().add_clear_and_assert_ar_with_prpof_id();
        // The dump reads the list; the .rbf is not its source.
        ASSERT_TRUE(bits().dump_instructions(true, true));
        const std::string text = test_support::read_text(path("pr.mif"));
        const std::vector<uint32_t> words = [&] {
            std::vector<uint32_t> w;
            PEER::list(bits())[1].append_words(w);
            return w;
        }();
        if (c.expected == nullptr) {
            // Each instruction's words start again at address 0.
            EXPECT_NE(text.find("--CLEAR_AR NONE NO_SIZE 6be20000\n0\t:\t93B0;\n"), std::string::npos) << text;
            EXPECT_NE(text.find("--ASSERT_AR NONE NO_SIZE 52df0000\n0\t:\t"), std::string::npos) << text;
            continue;
        }
        std::string expected = c.expected;
        const uint32_t count = m_element->get_pr_write_count();
        auto replace = [&](const std::string& from, const std::string& to) {
            const size_t at = expected.find(from);
            if (at != std::string::npos) expected.replace(at, from.size(), to);
        };
        replace("W words", std::to_string(count) + " words");
        replace("B bits", std::to_string(32ull * count) + " bits");
        replace("PPPP", pgmio_format("%04X", words[0] & 0xFFFF));
        replace("QQQQ", pgmio_format("%04X", words[0] >> 16));
        EXPECT_EQ(text, expected);
    }
}

// A raw file of an odd size converts with one padding byte of 0x00: 5 bytes
// give depth 3; the word list holds the same words. The MIF names the
// options that are on.
TEST_F(PrOutput, ConversionPadsAnOddFile) {
    test_support::write_bytes(path("pr.rbf"), {0x11, 0x22, 0xA3, 0xB4, 0xEE});
    PEER::options(bits(), true, true, true);
    ASSERT_TRUE(bits().convert_rbf_to_text(true));
    EXPECT_EQ(test_support::read_text(path("pr.mif")),
              "WIDTH= 16;\nDEPTH= 3;\nADDRESS_RADIX = HEX;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n"
              "--INFO: Generate enhanced compressed PR bitstream\n"
              "--INFO: Generate compressed PR bitstream\n"
              "--INFO: Generate encrypted PR bitstream\n"
              "0\t:\t2211;\n1\t:\tB4A3;\n2\t:\t00EE;\nEND;\n");
    ASSERT_TRUE(bits().convert_rbf_to_text(false));
    EXPECT_EQ(test_support::read_text(path("pr.pttf")), "2211\nB4A3\n00EE\n");
}

// A raw file larger than one conversion block converts whole.
TEST_F(PrOutput, ConversionStreamsLargeFiles) {
    BYTES data((size_t{1} << 20) + 6);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    test_support::write_bytes(path("pr.rbf"), data);
    PEER::options(bits(), true, false, false);
    ASSERT_TRUE(bits().convert_rbf_to_text(false));
    run("xxd -r -p pr.pttf | dd conv=swab status=none of=x.bin");
    EXPECT_EQ(test_support::read_bytes(path("x.bin")), data);
}

// ------------------------------------------------------------ write failures

// A file that cannot be written gives one 210006
// (the writer's own, or ours when it posted none), false, and no new file;
// an older text copy stays as it was.
TEST_F(PrOutput, WriteFailuresGiveOneMessage) {
    // An output under a regular file.
    test_support::write_text(path("plain"), "x");
    make_setup(path("plain") / "pr.rbf");
    plain_list();
    {
        MSG_RECORDER recorder;
        EXPECT_FALSE(bits().write_pr_bitstream());
        ASSERT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210006});
        EXPECT_NE(recorder.records()[0].text.find((path("plain") / "pr").string()), std::string::npos);
    }
    EXPECT_EQ(files_in(m_dir.path()), (std::set<std::string>{"plain"}));

    // A text copy that cannot be put in place (a folder stands there): the
    // .rbf stays.
    struct CASE {
        const char* name;
        const char* setting;
        bool compressed;
        const char* blocked;
    };
    const CASE cases[] = {
        {"instruction dump", "mif", false, "pr.mif"},
        {"conversion", "ttf", true, "pr.pttf"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        fs::create_directory(path(c.blocked));
        cfg_test_set_value("pgmio_write_pr_text_file", c.setting);
        plain_list();
        PEER::list(bits()).insert(PEER::list(bits()).end() - 1, zero_or(40));
        PEER::options(bits(), c.compressed, false, false);
        MSG_RECORDER recorder;
        EXPECT_FALSE(bits().write_pr_bitstream());
        EXPECT_EQ(message_lines(recorder),
                  std::vector<std::string>{"E 210006 Can't save or open file " + path(c.blocked).string()});
        EXPECT_TRUE(fs::is_regular_file(path("pr.rbf")));
        EXPECT_TRUE(fs::is_directory(path(c.blocked)));
        fs::remove(path(c.blocked));
        fs::remove(path("pr.rbf"));
    }

    // A raw file that is gone when it is to be converted: its path in
    // 210006, and an older copy stays.
    make_setup(path("pr.rbf"));
    test_support::write_text(path("pr.mif"), "older");
    MSG_RECORDER recorder;
    EXPECT_FALSE(bits().convert_rbf_to_text(true));
    EXPECT_EQ(message_lines(recorder),
              std::vector<std::string>{"E 210006 Can't save or open file " + path("pr.rbf").string()});
    EXPECT_EQ(test_support::read_text(path("pr.mif")), "older");
}

// A failed construction is posted once by the output, which writes nothing.
TEST_F(PrOutput, FailedConstructionWritesNothing) {
    m_element->get_pr_mask();
    auto* mask = const_cast<PGMIO_PR_MASK*>(m_element->get_pr_mask());
    mask->set_mask_buffer(new std::vector<uint8_t>(k_cram_bytes + 4, 0));
    MSG_RECORDER recorder;
    PGMIO_PR_BITS b(m_element, m_setup.get());
    b.add_clear_and_assert_ar();
    b.add_pr_done();
    EXPECT_FALSE(b.write_pr_bitstream());
    EXPECT_FALSE(b.write_pr_bitstream());
    EXPECT_EQ(message_lines(recorder),
              std::vector<std::string>{"E 12397 Found mismatched programming data size for input PMSF files"});
    EXPECT_FALSE(fs::exists(path("pr.rbf")));
}

// ------------------------------------------------------------ generator flow

// The generator flow's lists: header through SYNC_9, data, PAD_8 through
// SYNC_11. With a base image the es_enable pass writes es_enable.rbf in the
// current folder from what precedes the first SYNC_11, the setup's output
// comes back, and the main file starts after that SYNC_11.
class PrOutputGenerator : public PrOutput {
protected:
    // Header (to SYNC_9), `data_words` zero words of data, tail (PAD_8 to
    // SYNC_11).
    void generator_pass(uint32_t data_words) {
        PGMIO_PR_BITS& b = bits();
        b.add_header_top();
        b.add_header_bottom();
        PEER::list(b).push_back(zero_or(data_words));
        b.add_tail();
    }
};

TEST_F(PrOutputGenerator, SplitGivesHeaderDataAndTail) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        make_setup(path("pr.rbf"));
        PGMIO_PR_BITS& b = bits();
        PEER::fbgen_flow(b) = true;
        PEER::options(b, compressed, false, false);
        generator_pass(64);
        const std::vector<PGMIO_PR_INST>& list = PEER::list(b);
        size_t sync9 = 0, pad8 = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].get_code().m_kind == INST_SYNC_9) sync9 = i;
            if (list[i].get_code().m_kind == INST_PAD_8) pad8 = i;
        }
        b.split_with_fbgen(false);
        ASSERT_EQ(PEER::parts(b).size(), 3u);
        BYTES expected[3] = {list_bytes(0, sync9 + 1), list_bytes(sync9 + 1, pad8), list_bytes(pad8, list.size())};
        for (size_t p = 0; p < 3; ++p) {
            SCOPED_TRACE(p);
            ASSERT_EQ(PEER::parts(b)[p].size(), 1u);
            EXPECT_EQ(bytes_of(PEER::parts(b)[p].front()), expected[p]);
        }
        if (compressed) {
            // Only the data part is compressed, by the generator's rule.
            bool failed = false;
            PGMIO_PR_BV_LIST data{b.concatenate_instructions(sync9 + 1, pad8)};
            PGMIO_F2P::compress_bitstream(failed, data, m_element->get_device(), false, PGMIO_CONFIG_SCHEME(0), true);
            ASSERT_FALSE(failed);
            expected[1] = bytes_of(data.front());
            EXPECT_EQ(expected[1].size() % 4, 0u);
            delete data.front();
        }
        EXPECT_TRUE(b.finish_parts_with_fbgen(false));
        ASSERT_EQ(PEER::parts(b).size(), 1u);
        ASSERT_EQ(PEER::parts(b).front().size(), 3u);
        for (size_t p = 0; p < 3; ++p) EXPECT_EQ(bytes_of(PEER::parts(b).front()[p]), expected[p]) << p;
        PEER::fbgen_flow(b) = false;
    }
}

TEST_F(PrOutputGenerator, EsEnablePassWritesItsFileInTheCurrentFolder) {
    PGMIO_PR_BITS& b = bits();
    PEER::fbgen_flow(b) = true;
    PEER::use_base(b) = true;
    // The es pass's header and data through its SYNC_11, then the normal
    // pass.
    b.add_header_top();
    b.add_header_bottom();
    PEER::list(b).push_back(zero_or(4));
    {
        PGMIO_PR_INST sync11({INST_SYNC_11, PR_FRAME_KIND_NONE, PR_FRAME_NO_SIZE}, 0);
        sync11.build_sync_header();
        PEER::list(b).push_back(sync11);
    }
    const size_t es_end = PEER::list(b).size();
    generator_pass(6);
    const FIO_PATH output = m_setup->get_output_file();
    MSG_RECORDER recorder;
    ASSERT_TRUE(b.write_pr_bitstream());
    EXPECT_TRUE(recorder.records().empty()) << ::testing::PrintToString(message_lines(recorder));
    EXPECT_EQ(test_support::read_bytes(path("es_enable.rbf")), list_bytes(0, es_end));
    EXPECT_EQ(rbf(), list_bytes(es_end, PEER::list(b).size()));
    EXPECT_EQ(m_setup->get_output_file().fullpath(), output.fullpath());
    PEER::fbgen_flow(b) = false;
}

// An es_enable file that cannot be written ends the output with
// the writer's one message, before the main file.
TEST_F(PrOutputGenerator, EsEnableWriteFailureStopsTheOutput) {
    fs::create_directory(path("es_enable.rbf"));
    PGMIO_PR_BITS& b = bits();
    PEER::fbgen_flow(b) = true;
    PEER::use_base(b) = true;
    generator_pass(4);
    generator_pass(4);
    MSG_RECORDER recorder;
    EXPECT_FALSE(b.write_pr_bitstream());
    EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210006});
    EXPECT_FALSE(fs::exists(path("pr.rbf")));
    EXPECT_EQ(m_setup->get_output_file().fullpath(), path("pr.rbf").string());
    PEER::fbgen_flow(b) = false;
}

// A main part that cannot be made (data that do not shrink, an enhanced
// compression that fails) leaves no es_enable file: the es_enable part is
// written only with the main one.
TEST_F(PrOutputGenerator, MainPartThatCannotBeMadeLeavesNoEsEnableFile) {
    struct CASE {
        const char* name;
        bool compressed, enhanced;
        bool enhanced_fails;
        std::string line;
    };
    const CASE cases[] = {
        {"data that do not shrink", true, false, false,
         "E 20355 The PR bitstream of DRAVONVD1 could not be compressed."},
        {"enhanced compression fails", false, true, true,
         "E 20355 The PR bitstream of DRAVONVD1 could not be compressed: enhanced compression failed."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        PGMIO_PR_BITS& b = bits();
        PEER::fbgen_flow(b) = true;
        PEER::use_base(b) = true;
        PEER::options(b, c.compressed, c.enhanced, false);
        generator_pass(4);
        b.add_header_top();
        b.add_header_bottom();
        PEER::list(b).push_back(random_or(1024, 11));
        b.add_tail();
        PGMIO_F2P_COMPRESS_HOOKS_SCOPE scope(enhanced_output_hooks(c.enhanced_fails));
        MSG_RECORDER recorder;
        EXPECT_FALSE(b.write_pr_bitstream());
        EXPECT_EQ(message_lines(recorder), std::vector<std::string>{c.line});
        EXPECT_EQ(files_in(m_dir.path()), std::set<std::string>{});
        EXPECT_EQ(m_setup->get_output_file().fullpath(), path("pr.rbf").string());
        PEER::fbgen_flow(b) = false;
    }
}

// Lists that do not end where the split expects stop.
TEST_F(PrOutputGenerator, SplitRefusesListsThatDoNotEndAtSync11) {
    struct CASE {
        const char* name;
        bool es_pass;
        std::function<void()> build;
        const char* error;
    };
    const CASE cases[] = {
        {"normal pass with an instruction after SYNC_11", false,
         [this] {
             generator_pass(2);
             bits().add_clear_and_assert_ar();
         },
         "end_iter == final_iter"},
        {"es pass without the normal pass's SYNC_11", true, [this] { generator_pass(2); },
         "end_iter == final_iter"},
        {"no SYNC_9", false, [this] { bits().add_tail(); }, "end_iter != m_pr_inst_list.end()"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        make_setup(path("pr.rbf"));
        PEER::fbgen_flow(bits()) = true;
        c.build();
        EXPECT_EQ(internal_error([&] { bits().split_with_fbgen(c.es_pass); }), c.error);
        PEER::fbgen_flow(bits()) = false;
    }
}

}  // namespace

}  // namespace pr_output_test
