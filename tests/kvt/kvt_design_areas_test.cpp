// Every area of a design reaches each programming file, and a file that
// changes only in its checksums does not follow its design: the device
// sweep's designs of the CFF, user-flash and option-bit areas
// (kvt_device_sweep.h, areas_of and SWEEP::range_designs) and its check
// of binary files without their checksums (design_content), each with
// planted roads that must fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvt_cmd_test_access.h"
#include "kvt_device_sweep.h"
#include "noticer/noticer.h"
#include "support/test_support.h"

namespace kvt_design_areas_test {

namespace fs = std::filesystem;

// The first design's file `first` with the bits of `other` that carry
// only checksums (the sweep's own places: a container's CRC and user
// code, the frame lists' checksums by tools/rbfframes.py), written over
// `other`: a file of the first design but for its checksums.
void keep_only_checksums(const fs::path& first, const fs::path& other, const std::string& request) {
    std::string a = test_support::read_text(first);
    const std::string b = test_support::read_text(other);
    ASSERT_EQ(a.size(), b.size()) << request;
    std::string cleared = b;
    if (kvt_device_sweep::clear_container_checksums(cleared))
        for (size_t i = 0; i < a.size(); ++i)
            if (cleared[i] != b[i]) a[i] = b[i];
    for (const auto& [from, to] : kvt_device_sweep::frame_checksum_places(request, other))
        for (uint64_t bit = from; bit < to && bit / 8 < a.size(); ++bit) {
            const char mask = static_cast<char>(1u << (bit % 8));
            a[bit / 8] = static_cast<char>((a[bit / 8] & ~mask) | (b[bit / 8] & mask));
        }
    test_support::write_text(other, a);
}

// One sweep of `device`, with the file of each planted request of each
// planted design replaced (`plant`: its first design's file, its file):
// the requests and designs that fail ("DEV: .sof -> .rbf (range 2 of 8)"),
// each the planted road or one onward of it named by the planted road.
std::set<std::string> failed_designs(const char* name, const std::set<std::string>& roads,
                                     const std::function<bool(const std::string& design)>& planted_design,
                                     const std::function<void(const fs::path& first, const fs::path& file,
                                                              const std::string& request)>& plant,
                                     std::set<std::string>* planted, std::vector<std::string>* wrong) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    if (device == nullptr) return {};
    kvt_device_sweep::SWEEP sweep;
    sweep.judge_files(false);
    test_support::TempDir first_files;
    sweep.plant([&](const std::string& request, const std::string& design, const fs::path& file) {
        if (roads.count(request) == 0) return;
        const fs::path first = first_files.path() / std::to_string(std::hash<std::string>{}(request));
        if (design.empty()) {
            fs::copy_file(file, first, fs::copy_options::overwrite_existing);
            return;
        }
        if (!planted_design(design)) return;
        plant(first, file, request);
        planted->insert(request + design);
    });
    sweep.sweep_device(device);
    std::set<std::string> failed;
    for (const std::string& w : sweep.wrong()) {
        wrong->push_back(w);
        for (const std::string& road : roads) {
            if (w.rfind(road + " (", 0) != 0) continue;
            const size_t close = w.find(')', road.size());
            failed.insert(road + w.substr(road.size(), close + 1 - road.size()));
        }
    }
    return failed;
}

// A road that drops an area of its design, or freezes it, keeps the first
// design's file for that area's design: each such road fails that design,
// and nothing else fails. OLVANVD1's user-flash area reaches its .pof's
// STAPL, byte-code and SVF files; SYNHPSFB's CFF area its raw binary;
// SYNHPS32's option bits its raw binary's option frame.
TEST(KvtDesignAreas, ARoadThatDropsAnAreaFailsThatAreasDesign) {
    struct CASE {
        const char* device;
        const char* area;  // the design's label
        std::set<std::string> roads;
    };
    const std::vector<CASE> cases = {
        {"OLVANVD1", " (user-flash area)", {"OLVANVD1: .pof -> .jam", "OLVANVD1: .pof -> .jbc", "OLVANVD1: .pof -> .svf"}},
        {"SYNHPSFB", " (CFF area)", {"SYNHPSFB: .sof -> .rbf"}},
        {"SYNHPS32", " (option bits)", {"SYNHPS32: .sof -> .rbf"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        std::set<std::string> planted;
        std::vector<std::string> wrong;
        const std::set<std::string> failed = failed_designs(
            c.device, c.roads, [&](const std::string& design) { return design == c.area; },
            [](const fs::path& first, const fs::path& file, const std::string&) {
                fs::copy_file(first, file, fs::copy_options::overwrite_existing);
            },
            &planted, &wrong);
        EXPECT_EQ(planted.size(), c.roads.size());
        EXPECT_EQ(failed, planted) << testing::PrintToString(wrong);
        EXPECT_EQ(wrong.size(), failed.size()) << testing::PrintToString(wrong);
    }
}

// A road whose file of each range of the design is the first design's but
// for its checksums (its CRCs, user code and the frame lists' checksums
// taken from the range's own file) fails the sweep's verdict for every
// range, and the range's own file passes it: SYNROAD's raw binary and its
// programmer object files of both configuration devices, its image cut
// into the sweep's eight ranges.
TEST(KvtDesignAreas, AFileThatChangesOnlyItsChecksumsFailsEveryRange) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROAD");
    ASSERT_NE(device, nullptr);
    struct ROAD {
        const char* request;
        const char* output;
        std::vector<std::string> options;
    };
    const std::vector<ROAD> roads = {
        {"SYNROAD: .sof -> .rbf", "rbf", {}},
        {"SYNROAD: .sof -> .pof (SYNASC4K, ACTIVE_SERIAL_X4)", "pof",
         {"-o", "device=SYNASC4K", "-o", "mode=ACTIVE_SERIAL_X4"}},
        {"SYNROAD: .sof -> .pof (SYNASC64K, PASSIVE_SERIAL)", "pof",
         {"-o", "device=SYNASC64K", "-o", "mode=PASSIVE_SERIAL"}},
    };
    test_support::TempDir dir;
    const uint64_t ranges = kvt_device_sweep::k_ranges;
    // The design's object file of range `range` (ranges: the first design).
    auto convert = [&](const ROAD& road, uint64_t range, const std::string& name) {
        const fs::path sof = dir.path() / (name + ".sof"), out = dir.path() / (name + "." + road.output);
        EXPECT_EQ(kvt_device_sweep::write_container(device, sof, "sof", 0, range < ranges ? 1 : 0, true,
                                                    range < ranges ? range : 0, ranges),
                  "");
        std::vector<std::string> args = {"-c", sof.string(), out.string()};
        args.insert(args.end(), road.options.begin(), road.options.end());
        MSG_RECORDER recorder;
        EXPECT_EQ(kvt_run_in_process(args).code, 0) << testing::PrintToString(kvt_messages(recorder));
        return out;
    };
    for (const ROAD& road : roads) {
        SCOPED_TRACE(road.request);
        const fs::path first = convert(road, ranges, "first");
        const size_t digest = kvt_device_sweep::design_digest(first, road.request);
        // Where the frame layout places the checksums of the file.
        EXPECT_FALSE(kvt_device_sweep::frame_checksum_places(road.request, first).empty());
        for (uint64_t range = 0; range < ranges; ++range) {
            SCOPED_TRACE(range + 1);
            const fs::path file = convert(road, range, "range");
            EXPECT_EQ(kvt_device_sweep::design_verdict(digest, file, road.request), "");
            keep_only_checksums(first, file, road.request);
            EXPECT_NE(test_support::read_text(file), test_support::read_text(first));
            EXPECT_NE(kvt_device_sweep::design_verdict(digest, file, road.request), "");
        }
    }
}

// The design's own raw binary is held to its object file's areas by a
// reader of the frame layout (tools/rbfframes.py): SYNROAD's .rbf of its
// .sof passes; the .rbf of another design (every frame CRC sound) and the
// .rbf with one frame CRC bit flipped fail the judge.
TEST(KvtDesignAreas, TheDesignsOwnRawBinaryIsHeldToItsObjectFile) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROAD");
    ASSERT_NE(device, nullptr);
    test_support::TempDir dir;
    for (const char* design : {"a", "b"}) {
        const fs::path sof = dir.path() / (std::string(design) + ".sof");
        ASSERT_EQ(kvt_device_sweep::write_container(device, sof, "sof", 0, design[0] == 'a' ? 0 : 1), "");
        MSG_RECORDER recorder;
        ASSERT_EQ(kvt_run_in_process({"-c", sof.string(), (dir.path() / (std::string(design) + ".rbf")).string()})
                      .code,
                  0)
            << testing::PrintToString(kvt_messages(recorder));
    }
    // The first data frame's CRC: past the 43-byte option frame, its start
    // word and eight words.
    std::string flipped = test_support::read_text(dir.path() / "a.rbf");
    flipped[43 + 9] = static_cast<char>(flipped[43 + 9] ^ 1);
    test_support::write_text(dir.path() / "c.rbf", flipped);
    struct CASE {
        const char* name;
        const char* rbf;
        const char* fault;  // "" for a sound file
    };
    const std::vector<CASE> cases = {
        {"its own", "a.rbf", ""},
        {"another design's", "b.rbf", "bit "},
        {"a frame CRC bit flipped", "c.rbf", "CRC "},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        kvt_sweep_judges::JUDGES judges;
        const fs::path rbf = dir.path() / c.rbf;
        const std::string why = judges.judge("SYNROAD: .sof -> .rbf", {"-c", (dir.path() / "a.sof").string(), rbf.string()},
                                             rbf);
        if (std::string(c.fault).empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_THAT(why, testing::HasSubstr("its frames do not hold the object file's areas"));
            EXPECT_THAT(why, testing::HasSubstr(c.fault));
        }
    }
}

}  // namespace kvt_design_areas_test
