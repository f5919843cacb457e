// End to end on the direct flow: a PMSF of a direct-flow PR device, written
// by the container writer and added to a setup with add_sof_file, through
// PGMIO_PR_BITS(element, setup), create_pr_bitstream and
// write_pr_bitstream, in the AND/OR sequence (two PR phases) and with scrub.
// The written .rbf is walked by tools/prcheck.py, which shares no code with
// vellum and confirms every instruction's CRC with crcmod; its instructions
// are those of the generator's list, in list order; two runs give the same
// bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"
#include "pr/pr_fixture.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pr_e2e_test {

namespace {

namespace fs = std::filesystem;
using pr_fixture::MASK;

class PrEndToEnd : public pr_fixture::FolderFixture {
protected:

    // A PMSF whose masks select regions spread over the device: the change
    // mask every 7th CRAM bit, the freeze mask every 29th, the RAM power-down
    // and init-RAM masks a few bits; the image every 3rd bit outside the
    // redundancy frames.
    static pr_fixture::PMSF_PLAN plan_for(const std::string& device) {
        const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(pr_fixture::device_named(device));
        pr_fixture::PMSF_PLAN plan;
        plan.device = device;
        // The image keeps the redundancy frames clear: the converter refuses
        // image data there that the D4 encoding cannot carry.
        const std::vector<uint32_t> redundant = pr_fixture::redundancy_frames(pr_fixture::device_named(device));
        for (uint64_t b = 0; b < g.cram_bits; b += 3) {
            const std::optional<pr_fixture::FRAME_BIT> place = pr_fixture::frame_of_bit(device, b);
            if (place && std::find(redundant.begin(), redundant.end(), place->frame) == redundant.end())
                plan.image_bits.push_back(b);
        }
        for (uint64_t b = 5; b < g.cram_bits; b += 7) plan.masks[MASK::CHANGE].bits.push_back(b);
        for (uint64_t b = 11; b < g.cram_bits; b += 29) plan.masks[MASK::FREEZE].bits.push_back(b);
        plan.masks[MASK::RAM_POWERDOWN].bits = {g.cram_bits / 2, g.cram_bits / 2 + 1};
        plan.masks[MASK::INIT_RAM].bits = {g.cram_bits / 3};
        return plan;
    }

    struct RUN {
        bool written = false;
        std::vector<uint8_t> bytes;
        std::vector<std::string> kinds;  // the generator's list, debug names
        uint32_t data_words = 0, write_count = 0;
        std::vector<std::string> messages;
    };

    // One generation into `<name>.rbf` of the test folder.
    RUN generate(const std::string& device, bool scrub, const std::string& name) {
        RUN run;
        const fs::path folder = m_dir.path() / name;
        fs::create_directories(folder);
        pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan_for(device), folder, folder / (name + ".rbf"));
        if (loaded.element == nullptr) {
            ADD_FAILURE() << "the PMSF was not loaded";
            return run;
        }
        loaded.setup->set_use_scrub(scrub);
        loaded.setup->set_write_block_memory_contents(true);
        MSG_RECORDER recorder;
        {
            PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
            run.written = bits.create_pr_bitstream() && bits.write_pr_bitstream();
            for (const PGMIO_PR_INST& inst : bits.get_pr_inst_list()) {
                std::string text;
                inst.get_debug_string(text);
                run.kinds.push_back(text.substr(0, text.find(' ')));
            }
        }
        run.messages = test_support::message_lines(recorder);
        run.bytes = test_support::read_bytes(folder / (name + ".rbf"));
        run.data_words = pr_fixture::geometry_of(loaded.element->get_device()).words;
        run.write_count = loaded.element->get_pr_write_count();
        return run;
    }

};

TEST_F(PrEndToEnd, PmsfToCheckedRawFile) {
    struct CASE {
        const char* device;
        bool scrub;
        unsigned pr_done;  // closers in the stream
    };
    const CASE cases[] = {
        {"SYNPRORM", false, 2},
        {"SYNPRORM", true, 1},
        {"SYNPRDRV", false, 2},
        {"SYNPRDRV", true, 1},
    };
    for (const CASE& c : cases) {
        const std::string name = std::string(c.device) + (c.scrub ? "_scrub" : "_and_or");
        SCOPED_TRACE(name);
        const RUN first = generate(c.device, c.scrub, name + "_1");
        ASSERT_TRUE(first.written) << ::testing::PrintToString(first.messages);
        EXPECT_EQ(first.messages, std::vector<std::string>{});
        const RUN second = generate(c.device, c.scrub, name + "_2");
        EXPECT_EQ(first.bytes, second.bytes);

        int status = -1;
        const std::string listing = test_support::command_output(
            "/usr/bin/python3 '" VELLUM_SOURCE_DIR "/tools/prcheck.py' --data-words " +
                std::to_string(first.data_words) + " --write-count " + std::to_string(first.write_count) + " '" +
                (m_dir.path() / (name + "_1") / (name + "_1.rbf")).string() + "' 2>&1",
            status);
        EXPECT_EQ(status, 0) << listing;
        // One line per instruction, the generator's list in order.
        std::vector<std::string> kinds;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) kinds.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(kinds, first.kinds);
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), "CLEAR_AR");
        EXPECT_EQ(kinds.back(), "PR_DONE");
        EXPECT_EQ(static_cast<unsigned>(std::count(kinds.begin(), kinds.end(), "PR_DONE")), c.pr_done);
        // Something besides the address resets and closers was written.
        EXPECT_GT(std::count_if(kinds.begin(), kinds.end(),
                                [](const std::string& k) { return k == "AND" || k == "OR" || k == "SCRUB" || k == "AND_NOT"; }),
                  0);
    }
}

// The compressed and enhanced outputs of a real generation are written
// whole: the compressor's DRAVONV device, both compressions on.
TEST_F(PrEndToEnd, CompressedGenerationIsWritten) {
    const fs::path folder = m_dir.path() / "cmp";
    fs::create_directories(folder);
    pr_fixture::LOADED loaded = pr_fixture::load_pmsf(plan_for("SYNPRDRV"), folder, folder / "cmp.rbf");
    ASSERT_NE(loaded.element, nullptr);
    loaded.setup->set_compress_bitstream(0, 0, 0);
    loaded.setup->set_dynamic_cmp(true);
    cfg_test_set_value("pgmio_write_pr_text_file", "mif");
    MSG_RECORDER recorder;
    PGMIO_PR_BITS bits(loaded.element, loaded.setup.get());
    ASSERT_TRUE(bits.create_pr_bitstream());
    EXPECT_TRUE(bits.write_pr_bitstream());
    EXPECT_EQ(test_support::message_lines(recorder), std::vector<std::string>{});
    const std::vector<uint8_t> file = test_support::read_bytes(folder / "cmp.rbf");
    ASSERT_GT(file.size(), 4u);
    EXPECT_EQ(file[1], 0x02);  // the enhanced compressor's header
    EXPECT_EQ(file.size() % 4, 0u);
    EXPECT_TRUE(fs::is_regular_file(folder / "cmp.mif"));
}

}  // namespace

}  // namespace pr_e2e_test
