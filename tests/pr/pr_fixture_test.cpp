// The direct-flow PR devices of the shipped database and the PR tests'
// fixture (pr_fixture.h): each device's frames, memory locations, redundancy
// frames, write count and MLAB-mode mask; PMSF files written by the fixture
// read back through the container reader and loaded into a setup; and the
// frame map that places image bits in frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pr/pr_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pr_fixture_test {

namespace {

namespace fs = std::filesystem;
using namespace pr_fixture;

class PrFixture : public test_support::SettingsFixture {
protected:
    test_support::TempDir m_dir;
};

// ------------------------------------------------------------ device data

struct LOCATION {
    uint16_t start, span, offset, n_ram;
    uint32_t type;
};
struct STAGE {
    uint32_t frame;
    uint16_t row, first_column, first_row;
    uint8_t dist;
    bool up;
};
struct DEVICE_CASE {
    const char* name;
    uint32_t words, n_frames, write_count;
    std::vector<LOCATION> locations;
    std::vector<STAGE> stages;
};

// Written out here rather than read from the sources, so that a change of
// the device data shows.
const DEVICE_CASE k_devices[] = {
    {"SYNPRORM", 4, 14, 7, {{4, 4, 1, 2, 1}, {9, 3, 0, 2, 3}, {12, 1, 0, 1, 2}}, {}},
    {"SYNPRORMGZ",
     8,
     20,
     5,
     {{4, 4, 1, 2, 1}, {12, 3, 1, 2, 3}, {17, 1, 0, 1, 2}},
     {{3, 64, 1, 64, 1, false}, {10, 100, 15, 100, 2, true}}},
    {"SYNPRWDV", 6, 21, 6, {{0, 3, 0, 3, 3}, {4, 4, 1, 2, 1}, {11, 3, 0, 2, 3}, {16, 1, 0, 1, 2}}, {}},
    {"SYNPRDRV",
     4,
     24,
     9,
     {{4, 4, 1, 2, 1}, {10, 3, 1, 2, 3}, {18, 1, 0, 1, 2}},
     {{2, 40, 3, 40, 1, false}, {9, 96, 20, 96, 1, true}}},
};

// The programming-control record gives the frame constants, the memory
// locations and the redundancy stages; the element's PR write count sums
// the device's options 134-138 and 155.
TEST_F(PrFixture, DeviceRecordsGiveFramesLocationsStagesAndWriteCount) {
    for (const DEVICE_CASE& c : k_devices) {
        SCOPED_TRACE(c.name);
        const ZOD_AVOICE* device = device_named(c.name);
        ASSERT_NE(device, nullptr);
        const GEOMETRY g = geometry_of(device);
        EXPECT_EQ(g.words, c.words);
        EXPECT_EQ(g.frame_bits, 32 * c.words);
        EXPECT_EQ(g.n_frames, c.n_frames);
        const PGMIO_PCF_FILE_INFO* record = first_record(device);
        ASSERT_NE(record, nullptr);

        ASSERT_EQ(record->get_n_eram_locations(), c.locations.size());
        const PGMIO_ERAM_LOCATIONS* locations = record->get_eram_locations();
        ASSERT_NE(locations, nullptr);
        for (size_t i = 0; i < c.locations.size(); ++i) {
            EXPECT_EQ(locations[i].m_start_column, c.locations[i].start) << i;
            EXPECT_EQ(locations[i].m_col_size, c.locations[i].span) << i;
            EXPECT_EQ(locations[i].m_eram_offset, c.locations[i].offset) << i;
            EXPECT_EQ(locations[i].m_n_col, c.locations[i].n_ram) << i;
            EXPECT_EQ(uint32_t(locations[i].m_mem_type), c.locations[i].type) << i;
        }

        const PGMIO_ARM_REDUNDANCY* redundancy = record->get_redundancy_info();
        if (c.stages.empty()) {
            // ORMANDV and WENDRALV have no redundancy record.
            EXPECT_EQ(redundancy, nullptr);
        } else {
            ASSERT_NE(redundancy, nullptr);
            const PGMIO_D4_CRAM_MAP* map = redundancy->get_cram_addr_map();
            ASSERT_NE(map, nullptr);
            ASSERT_EQ(map->size(), c.stages.size());
            for (const STAGE& s : c.stages) {
                const auto it = map->find(uint16_t(s.frame));
                ASSERT_NE(it, map->end()) << s.frame;
                ASSERT_EQ(it->second->size(), 1u);
                const PGMIO_D4_II_STAGE* second = it->second->front();
                EXPECT_EQ(second->m_y_cord, s.row);
                ASSERT_NE(second->m_first_stage_mux_list, nullptr);
                ASSERT_EQ(second->m_first_stage_mux_list->size(), 1u);
                const PGMIO_D4_I_STAGE_ADDR* first = second->m_first_stage_mux_list->front();
                EXPECT_EQ(first->m_x_cord, s.first_column);
                EXPECT_EQ(first->m_y_cord, s.first_row);
                EXPECT_EQ(first->m_dist, s.dist);
                EXPECT_EQ(first->m_dir_up, s.up);
            }
        }

        PGM_CHAIN_ELEMENT element(device);
        EXPECT_EQ(element.get_pr_write_count(), c.write_count);
    }
}

// The converter builds N core frames of 32 x (7 + P + 2) bits from a zero
// image; with its redundancy flag on (the default), the redundancy frames
// become D4 frames of 32 x (5 + 2P + 2) bits in their place.
TEST_F(PrFixture, ZeroImageGivesNCoreFramesAndD4FramesAtTheRedundancyFrames) {
    for (const DEVICE_CASE& c : k_devices) {
        SCOPED_TRACE(c.name);
        const ZOD_AVOICE* device = device_named(c.name);
        ASSERT_NE(device, nullptr);
        const GEOMETRY g = geometry_of(device);
        MSG_RECORDER recorder;
        for (bool plain : {true, false}) {
            SCOPED_TRACE(plain ? "redundancy kept plain" : "redundancy frames built");
            PGM_CHAIN_ELEMENT element(device);
            element.set_bitfield(make_image(g, std::vector<uint8_t>(g.cram_bytes, 0)).release());
            element.init_bv_list(0);
            PGMIO_F2P f2p(device, device->get_name());
            if (plain) f2p.clear_process_redund();
            ASSERT_TRUE(f2p.create_bitstream(&element));
            std::vector<uint32_t> d4_at;
            uint32_t frame = 0;
            for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0)) {
                if (v->get_type() == PGMIO_CORE_FRAME) {
                    EXPECT_EQ(v->get_bit_size(), 32ull * (7 + c.words + 2)) << frame;
                } else if (v->get_type() == PGMIO_CORE_D4_FRAME) {
                    EXPECT_EQ(v->get_bit_size(), 32ull * (5 + 2 * c.words + 2)) << frame;
                    d4_at.push_back(frame);
                } else {
                    continue;
                }
                ++frame;
            }
            EXPECT_EQ(frame, c.n_frames);
            std::vector<uint32_t> expected;
            if (!plain)
                for (const STAGE& s : c.stages) expected.push_back(s.frame);
            EXPECT_EQ(d4_at, expected);
            EXPECT_EQ(core_frames(device, std::vector<uint8_t>(g.cram_bytes, 0)).size(), c.n_frames);
        }
        EXPECT_TRUE(recorder.records().empty());
    }
}

// The engine's MLAB-mode mask for PR marks bits in every LUT-RAM location's
// RAM frames and nowhere else.
TEST_F(PrFixture, MlabModeMaskMarksBitsInTheLutramFramesOnly) {
    for (const DEVICE_CASE& c : k_devices) {
        SCOPED_TRACE(c.name);
        const ZOD_AVOICE* device = device_named(c.name);
        ASSERT_NE(device, nullptr);
        const GEOMETRY g = geometry_of(device);
        PGMIO_F2P f2p(device, device->get_name());
        std::vector<unsigned char> mask(g.cram_bytes, 0);
        f2p.generate_mlab_mode_mask_for_pr(&mask);
        std::set<uint32_t> marked;
        for (uint64_t k = 0; k < g.cram_bits; ++k) {
            if (!test_bit(mask.data(), k)) continue;
            const std::optional<FRAME_BIT> place = frame_of_bit(c.name, k);
            ASSERT_TRUE(place.has_value()) << "bit " << k << " lies in no frame";
            marked.insert(place->frame);
        }
        std::set<uint32_t> lutram;
        for (const LOCATION& l : c.locations) {
            if (l.type != 3) continue;
            bool hit = false;
            for (uint32_t f = l.start + l.offset; f < uint32_t(l.start + l.offset + l.n_ram); ++f) {
                lutram.insert(f);
                hit = hit || marked.count(f);
            }
            EXPECT_TRUE(hit) << "no bit in the LUT RAM at frame " << l.start;
        }
        for (uint32_t f : marked) EXPECT_TRUE(lutram.count(f)) << "frame " << f << " is no LUT-RAM frame";
    }
}

// ------------------------------------------------------------ frame map

// On the forward word-line devices image bit k lies in column k mod N, row
// k div N; rows 32 and up are a frame's data, rows below it its EDCRC rows,
// which no frame carries. The map places every data bit in its column's
// frame, each at a bit of its own inside the frame's data area, and a
// one-bit image changes exactly that frame bit against the zero image.
TEST_F(PrFixture, FrameOfBitFollowsTheColumnsOfEveryDevice) {
    for (const char* name : k_direct_devices) {
        SCOPED_TRACE(name);
        const FRAME_MAP& map = frame_map(name);
        const GEOMETRY& g = map.geometry();
        ASSERT_GT(g.cram_bits, 0u);
        std::set<std::pair<uint32_t, uint64_t>> used;
        for (uint64_t k = 0; k < g.cram_bits; ++k) {
            const std::optional<FRAME_BIT> place = map.place_of(k);
            const uint64_t row = k / g.n_frames;
            if (row < 32) {
                EXPECT_FALSE(place.has_value()) << "EDCRC-row bit " << k;
                continue;
            }
            ASSERT_TRUE(place.has_value()) << "bit " << k;
            EXPECT_EQ(place->frame, k % g.n_frames) << "bit " << k;
            EXPECT_GE(place->bit, 8 * g.data_begin_byte());
            EXPECT_LT(place->bit, 8 * g.data_end_byte());
            EXPECT_TRUE(used.insert({place->frame, place->bit}).second) << "bit " << k << " shares its place";
        }
        EXPECT_EQ(map.bits_in_frame(g.n_frames - 1).size(), g.frame_bits - 32);

        const ZOD_AVOICE* device = device_named(name);
        const std::vector<std::vector<uint8_t>> zero = core_frames(device, std::vector<uint8_t>(g.cram_bytes, 0));
        for (const uint64_t k : {uint64_t{32} * g.n_frames, g.cram_bits / 2 + 3, g.cram_bits - 1}) {
            const std::optional<FRAME_BIT> place = frame_of_bit(name, k);
            ASSERT_TRUE(place.has_value()) << k;
            const std::vector<std::vector<uint8_t>> one = core_frames(device, cram_with_bits(g, {k}));
            ASSERT_EQ(one.size(), zero.size());
            for (uint32_t f = 0; f < g.n_frames; ++f)
                for (uint64_t at = 8 * g.data_begin_byte(); at < 8 * g.data_end_byte(); ++at)
                    EXPECT_EQ(test_bit(one[f].data(), at) != test_bit(zero[f].data(), at),
                              f == place->frame && at == place->bit)
                        << "bit " << k << ", frame " << f << " bit " << at;
        }
    }
}

// ------------------------------------------------------------ PMSF files

struct PMSF_CASE {
    const char* name;
    PMSF_PLAN plan;
};

std::vector<PMSF_CASE> pmsf_cases() {
    std::vector<PMSF_CASE> cases;
    {
        PMSF_PLAN s;
        s.device = "SYNPRDRV";
        s.image_bits = {5, 1000, 3071};
        s.masks[MASK::CHANGE] = {SIZE::CRAM, {1000, 1001}};
        s.masks[MASK::FREEZE] = {SIZE::CRAM, {7}};
        s.masks[MASK::BIDIR_LOW] = {SIZE::CRAM, {3071}};
        s.prpof_id = 0x1234;
        s.id_list = {1, 0x11, 0x22};
        cases.push_back({"complete, with an id and an id list", s});
    }
    {
        PMSF_PLAN s;
        s.device = "SYNPRORM";
        for (MASK m : {MASK::FREEZE, MASK::RAM_POWERDOWN, MASK::INIT_RAM, MASK::LUTRAM}) s.masks[m] = {SIZE::ABSENT, {}};
        cases.push_back({"freeze, power-down, init-RAM and LUT-RAM masks absent", s});
    }
    {
        PMSF_PLAN s;
        s.device = "SYNPRORMGZ";
        s.masks[MASK::ERAM] = {SIZE::LONG, {5120 + 31}};
        s.masks[MASK::LUTRAM_PREV] = {SIZE::ABSENT, {}};
        s.eram = {0x01, 0x80, 0x00, 0x5A};
        cases.push_back({"ERAM mask longer than the CRAM, an ERAM area", s});
    }
    {
        PMSF_PLAN s;
        s.device = "SYNPRWDV";
        for (MASK m : k_masks) s.masks[m] = {SIZE::SHORT, {8}};
        s.masks[MASK::ERAM] = {SIZE::CRAM, {}};
        cases.push_back({"every mask but the ERAM mask short", s});
    }
    {
        PMSF_PLAN s;
        s.device = "SYNPRORM";
        s.id_list.assign(43, 0x5A5A0000u);
        s.id_list[0] = 21;
        cases.push_back({"id list of 43 words", s});
    }
    return cases;
}

// A PMSF written by the fixture reads back through the container reader with
// the image, every mask the plan gives (absent ones absent, each at its
// size and bits), the PR id and the id list.
TEST_F(PrFixture, PmsfRoundTripsThroughTheReader) {
    for (const PMSF_CASE& c : pmsf_cases()) {
        SCOPED_TRACE(c.name);
        for (MASK m : k_masks) ASSERT_TRUE(file_carries(c.plan, m)) << mask_name(m);
        const fs::path file = m_dir / "round.pmsf";
        MSG_RECORDER recorder;
        ASSERT_TRUE(write_pmsf(c.plan, file));
        const GEOMETRY g = geometry_of(device_named(c.plan.device));
        const READ_BACK back = read_back(c.plan.device, "pmsf", file);
        ASSERT_TRUE(back.read);
        const PGMIO_BITFIELD* image = back.image.get();
        const PGMIO_PR_MASK* pr = back.pr_mask.get();
        ASSERT_NE(image, nullptr);
        ASSERT_NE(pr, nullptr);
        EXPECT_EQ(back.sensitivity, nullptr);
        EXPECT_EQ(back.region_mask, nullptr);
        for (const MSG_RECORD& r : recorder.records()) EXPECT_EQ(r.severity, MSG_SEVERITY::INFO) << r.text;

        EXPECT_EQ(back.cram(), cram_with_bits(g, c.plan.image_bits));
        ASSERT_EQ(image->get_eram_bit_size(), 8 * c.plan.eram.size());
        if (!c.plan.eram.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(image->get_eram_base_address(),
                                           image->get_eram_base_address() + c.plan.eram.size()),
                      c.plan.eram);
        }
        EXPECT_EQ(image->get_prpof_id(), c.plan.prpof_id);
        EXPECT_EQ(image->get_prpof_id_data(), c.plan.id_list);
        EXPECT_EQ(pr->get_name(), c.plan.region);
        for (MASK m : k_masks) {
            const MASK_PLAN plan = c.plan.mask(m);
            const std::vector<uint8_t>* buffer = mask_buffer(*pr, m);
            if (plan.size == SIZE::ABSENT) {
                EXPECT_EQ(buffer, nullptr) << mask_name(m);
                continue;
            }
            ASSERT_NE(buffer, nullptr) << mask_name(m);
            std::unique_ptr<std::vector<uint8_t>> expected(new_mask_bytes(g, plan));
            EXPECT_EQ(*buffer, *expected) << mask_name(m);
        }
    }
}

// An SRAM object file of each PR device (a mask image) reads back with its
// CRAM bytes.
TEST_F(PrFixture, SofOfEachDeviceReadsBackItsCram) {
    for (const char* name : k_direct_devices) {
        SCOPED_TRACE(name);
        const GEOMETRY g = geometry_of(device_named(name));
        const std::vector<uint8_t> cram = cram_with_bits(g, {0, 77, g.cram_bits - 1});
        const fs::path file = m_dir / "mask.sof";
        MSG_RECORDER recorder;
        ASSERT_TRUE(write_sof(name, cram, file));
        const READ_BACK back = read_back(name, "sof", file);
        ASSERT_TRUE(back.read);
        EXPECT_EQ(back.pr_mask, nullptr);
        EXPECT_EQ(back.cram(), cram);
        for (const MSG_RECORD& r : recorder.records()) EXPECT_EQ(r.severity, MSG_SEVERITY::INFO) << r.text;
    }
}

// Loading puts the PMSF into a one-element setup writing `output`; what a
// file cannot carry (an absent change mask, masks of another size than the
// change mask, an id list not in file form) lands on the element's mask and
// image as given.
TEST_F(PrFixture, LoadedElementHoldsTheMaskBuffersAsPlanned) {
    struct CASE {
        const char* name;
        std::map<MASK, SIZE> sizes;
        std::vector<uint32_t> ids;
    };
    const CASE cases[] = {
        {"complete", {}, {}},
        {"freeze short, init-RAM long, power-down absent",
         {{MASK::FREEZE, SIZE::SHORT}, {MASK::INIT_RAM, SIZE::LONG}, {MASK::RAM_POWERDOWN, SIZE::ABSENT}},
         {}},
        {"change mask absent", {{MASK::CHANGE, SIZE::ABSENT}}, {}},
        {"change mask long, bidir masks CRAM-sized", {{MASK::CHANGE, SIZE::LONG}}, {3, 0x11, 0x22}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PMSF_PLAN plan;
        plan.device = "SYNPRORM";
        for (const auto& [m, size] : c.sizes) plan.masks[m] = {size, {}};
        plan.id_list = c.ids;
        const fs::path output = m_dir / "out.rbf";
        MSG_RECORDER recorder;
        LOADED loaded = load_pmsf(plan, m_dir.path(), output);
        ASSERT_NE(loaded.element, nullptr);
        for (const MSG_RECORD& r : recorder.records()) EXPECT_EQ(r.severity, MSG_SEVERITY::INFO) << r.text;
        EXPECT_EQ(loaded.setup->get_device_chain(0, 0).size(), 1u);
        EXPECT_EQ(loaded.element->get_device(), device_named("SYNPRORM"));
        EXPECT_EQ(loaded.setup->get_output_file().fullpath(), output.string());
        EXPECT_EQ(loaded.element->get_bitfield()->get_prpof_id_data(), c.ids);
        const GEOMETRY g = geometry_of(loaded.element->get_device());
        PGMIO_PR_MASK* pr = loaded.pr_mask();
        ASSERT_NE(pr, nullptr);
        for (MASK m : k_masks) {
            const SIZE size = plan.mask(m).size;
            if (m == MASK::CHANGE && size == SIZE::ABSENT) {
                // The change mask's getter requires it.
                EXPECT_EQ(test_support::internal_error([&] { pr->get_mask_buffer_ptr(); }), "m_array != NULL");
                continue;
            }
            const std::vector<uint8_t>* buffer = mask_buffer(*pr, m);
            if (size == SIZE::ABSENT) {
                EXPECT_EQ(buffer, nullptr) << mask_name(m);
                continue;
            }
            ASSERT_NE(buffer, nullptr) << mask_name(m);
            EXPECT_EQ(buffer->size(), byte_count(g, size)) << mask_name(m);
        }
    }
}

}  // namespace

}  // namespace pr_fixture_test
