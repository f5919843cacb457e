// Image and mask data on a redundancy row that the two-stage redundancy (D4)
// encoding cannot carry: a pair of set bits on one line of a word pair,
// without a redundancy switch. The engine's conversion refuses such an image
// as one its device's encoding cannot carry (add_sof_file: one message
// naming the file and why, false; the file is sound, not corrupted); the PR generator
// ends create_pr_bitstream false with one 20355 naming the frame, and
// write_pr_bitstream then writes nothing. No road reaches an internal error.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pr_bits.h"
#include "pr/pr_fixture.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pr_d4_refusal_test {

namespace {

namespace fs = std::filesystem;
using pr_fixture::MASK;

// Two image bits that a core frame of `device` carries on one line of the
// word pair (2j, 2j + 1) of the frame's data: set together they make the
// two-bit value 3 of the D4 encoding. The data words start after the frame
// word and the six start pad words.
std::vector<uint64_t> pair_in_frame(const std::string& device, uint32_t frame) {
    constexpr uint64_t k_data_start_bit = 7 * 32;
    const std::vector<uint64_t> bits = pr_fixture::bits_in_frame(device, frame);
    for (uint64_t first : bits) {
        const std::optional<pr_fixture::FRAME_BIT> a = pr_fixture::frame_of_bit(device, first);
        if (!a || a->bit < k_data_start_bit || ((a->bit - k_data_start_bit) / 32) % 2 != 0) continue;
        for (uint64_t second : bits) {
            const std::optional<pr_fixture::FRAME_BIT> b = pr_fixture::frame_of_bit(device, second);
            if (b && b->bit == a->bit + 32) return {first, second};
        }
    }
    ADD_FAILURE() << device << ": frame " << frame << " has no word pair of image bits";
    return {};
}

class PrD4Refusal : public pr_fixture::FolderFixture {
protected:

};

TEST_F(PrD4Refusal, ConversionRefusesTheImageTheEncodingCannotCarry) {
    // An SRAM object file added to a setup: the engine builds its frames
    // with the D4 frames of the redundancy rows.
    struct CASE {
        const char* name;
        const char* device;
        bool all_ones;      // else the pair of `frame`
        uint32_t frame = 0;
    };
    const CASE cases[] = {
        {"SYNPRDRV, all ones", "SYNPRDRV", true},
        {"SYNPRDRV, a pair in redundancy frame 9", "SYNPRDRV", false, 9},
        {"SYNPRORMGZ, a pair in redundancy frame 3", "SYNPRORMGZ", false, 3},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const ZOD_AVOICE* device = pr_fixture::device_named(c.device);
        ASSERT_NE(device, nullptr);
        const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(device);
        const std::vector<uint8_t> cram = c.all_ones ? std::vector<uint8_t>(g.cram_bytes, 0xFF)
                                                     : pr_fixture::cram_with_bits(g, pair_in_frame(c.device, c.frame));
        const fs::path file = m_dir.path() / (std::string(c.device) + ".sof");
        ASSERT_TRUE(pr_fixture::write_sof(c.device, cram, file));

        PGMIO_FILE_OPTIONS options;
        options.set_create_rbf_file(true);
        PGMIO_CCF setup(FIO_PATH((m_dir.path() / "out.rbf").string()), c.device, &options, 1, 1, false, 0.0, 0.0,
                        false, false);
        FIO_PATH path(file.string());
        MSG_RECORDER recorder;
        bool added = true;
        EXPECT_EQ(test_support::internal_error([&] { added = setup.add_sof_file(&path, 0, 0, 0); }), "<none>");
        EXPECT_FALSE(added);
        const std::vector<std::string> lines = test_support::message_lines(recorder);
        ASSERT_EQ(lines.size(), 1u);
        const std::string head = "E 19192 File " + path.fullpath() + " is unsupported - its image sets both bits of a "
                                 "row pair on line ";
        EXPECT_EQ(lines[0].substr(0, head.size()), head) << lines[0];
        EXPECT_NE(lines[0].find(", which the redundancy encoding of device " + std::string(c.device) + " cannot carry"),
                  std::string::npos)
            << lines[0];
    }
}

TEST_F(PrD4Refusal, GenerationEndsWithOneMessageAndNoFile) {
    // The image and the masks pass the conversion (its frames of redundancy
    // rows stay plain); the pair reaches a written D4 frame through the
    // freeze mask (its OR pass, and the scrub target that carries the freeze
    // bits) or the image with a freeze bit beside it.
    struct CASE {
        const char* name;
        const char* device;
        uint32_t frame;
        bool scrub;
        bool image_half;  // the first bit of the pair in the image, else both in the freeze mask
    };
    const CASE cases[] = {
        {"SYNPRDRV AND/OR, freeze pair", "SYNPRDRV", 2, false, false},
        {"SYNPRDRV scrub, freeze pair", "SYNPRDRV", 2, true, false},
        {"SYNPRDRV scrub, image and freeze bit", "SYNPRDRV", 9, true, true},
        {"SYNPRORMGZ AND/OR, freeze pair", "SYNPRORMGZ", 10, false, false},
        {"SYNPRORMGZ scrub, image and freeze bit", "SYNPRORMGZ", 3, true, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint64_t> pair = pair_in_frame(c.device, c.frame);
        ASSERT_EQ(pair.size(), 2u);
        pr_fixture::PMSF_PLAN plan;
        plan.device = c.device;
        if (c.image_half) {
            plan.image_bits = {pair[0]};
            plan.masks[MASK::FREEZE].bits = {pair[1]};
        } else {
            plan.masks[MASK::FREEZE].bits = pair;
        }
        plan.masks[MASK::CHANGE].bits = pair;
        const fs::path folder = m_dir.path() / (std::string(c.device) + (c.scrub ? "_scrub" : "_andor") +
                                                (c.image_half ? "_image" : "_freeze"));
        fs::create_directories(folder);
        const fs::path output = folder / "out.rbf";
        pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, folder, output);
        ASSERT_NE(loaded.element, nullptr);
        loaded.setup->set_use_scrub(c.scrub);

        MSG_RECORDER recorder;
        bool created = true;
        bool written = true;
        size_t instructions = 1;
        EXPECT_EQ(test_support::internal_error([&] {
                      PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
                      created = bits.create_pr_bitstream();
                      instructions = bits.get_pr_inst_list().size();
                      written = bits.write_pr_bitstream();
                  }),
                  "<none>");
        EXPECT_FALSE(created);
        EXPECT_FALSE(written);
        EXPECT_EQ(instructions, 0u);
        EXPECT_EQ(test_support::message_lines(recorder),
                  std::vector<std::string>{"E 20355 The PR bitstream of " + std::string(c.device) +
                                           " cannot be generated: frame " + std::to_string(c.frame) +
                                           " holds data its redundancy encoding cannot carry."});
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(PrD4Refusal, FullChangeCarriesThePair) {
    // The full-change setting lets the encoding carry any pair: the same
    // freeze pair then gives a written bitstream.
    const std::vector<uint64_t> pair = pair_in_frame("SYNPRDRV", 2);
    ASSERT_EQ(pair.size(), 2u);
    pr_fixture::PMSF_PLAN plan;
    plan.device = "SYNPRDRV";
    plan.masks[MASK::FREEZE].bits = pair;
    plan.masks[MASK::CHANGE].bits = pair;
    const fs::path output = m_dir.path() / "full.rbf";
    pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan, m_dir.path(), output);
    ASSERT_NE(loaded.element, nullptr);
    cfg_test_set_value("pgm_gen_full_change_mask_pr_bitstream", "on");
    MSG_RECORDER recorder;
    PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
    EXPECT_TRUE(bits.create_pr_bitstream());
    EXPECT_TRUE(bits.write_pr_bitstream());
    EXPECT_EQ(test_support::message_lines(recorder), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(output));
}

}  // namespace

}  // namespace pr_d4_refusal_test
