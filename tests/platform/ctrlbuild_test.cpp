// The control-file builder stand-in's MLAB RAM freeze mask over the shipped
// "ctrlbuild" data of CALDRITH1 (blocks {3: 1024, 64}, {5: 2100, 40},
// {4100: 5120, 512} of 6144 CRAM bits) and CALDRITH2 ({0: 768, 256},
// {1: 3072, 24} of 3840): marked and unmarked blocks, names ignoring case,
// an unknown name, the call log and the null hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ctrlbuild/ctrlbuild.h"

namespace ctrlbuild_test {

namespace {

using RUNS = std::vector<std::pair<uint64_t, uint64_t>>;  // {first bit, bit count}

class CtrlbuildTest : public ::testing::Test {
protected:
    void SetUp() override { ctrlbuild_test_reset(); }
    void TearDown() override { ctrlbuild_test_reset(); }
};

// The runs of set bits of a mask of `bits` bits.
RUNS runs_of(const uint8_t* mask, uint64_t bits) {
    RUNS out;
    for (uint64_t k = 0; k < bits; ++k) {
        if (!((mask[k / 8] >> (k % 8)) & 1u)) continue;
        if (!out.empty() && out.back().first + out.back().second == k) ++out.back().second;
        else out.push_back({k, 1});
    }
    return out;
}

}  // namespace

// A block is marked, all its bits, exactly when its control bit is 1 in the
// given area; other bits of the area (the blocks' own bits included) play no
// part, and a name without blocks gives an all-zero mask of the area's size.
TEST_F(CtrlbuildTest, BlocksAreMarkedByTheirControlBits) {
    struct CASE {
        const char* name;
        const char* pcf;
        uint64_t bits;
        std::vector<uint64_t> set;  // bits set in the area
        RUNS marked;
    };
    const CASE cases[] = {
        {"no control bit set", "caldrith1", 6144, {1024, 2100, 5000}, {}},
        {"first and last block", "caldrith1", 6144, {3, 4100}, {{1024, 64}, {5120, 512}}},
        {"every block", "caldrith1", 6144, {3, 5, 4100}, {{1024, 64}, {2100, 40}, {5120, 512}}},
        {"name in upper case", "CALDRITH1", 6144, {5}, {{2100, 40}}},
        {"the other device's blocks", "caldrith2", 3840, {0, 3}, {{768, 256}}},
        {"control bit inside another block", "caldrith2", 3840, {1}, {{3072, 24}}},
        {"a device without blocks", "caldrith5es", 96, {0, 1, 3, 5}, {}},
        {"an unknown name", "nosuchdevice", 6144, {3, 5, 4100}, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> area((c.bits + 7) / 8, 0);
        for (uint64_t k : c.set) area[k / 8] = uint8_t(area[k / 8] | (1u << (k % 8)));
        std::unique_ptr<uint8_t[]> mask(NPCF_COMMON::get_mlab_ram_freeze_mask(c.pcf, area.data(), c.bits));
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(runs_of(mask.get(), c.bits), c.marked);
    }
}

// Every call is logged with its name and bit count; the hook makes the n-th
// call from now on give null, once.
TEST_F(CtrlbuildTest, CallsAreLoggedAndTheHookGivesNull) {
    const std::vector<uint8_t> area(768, 0xFF);
    ctrlbuild_test_fail_call(2);
    std::unique_ptr<uint8_t[]> first(NPCF_COMMON::get_mlab_ram_freeze_mask("caldrith1", area.data(), 6144));
    std::unique_ptr<uint8_t[]> second(NPCF_COMMON::get_mlab_ram_freeze_mask("caldrith2", area.data(), 3840));
    std::unique_ptr<uint8_t[]> third(NPCF_COMMON::get_mlab_ram_freeze_mask("caldrith1", area.data(), 6144));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(ctrlbuild_test_call_log(),
              (std::vector<std::string>{"get_mlab_ram_freeze_mask(caldrith1,6144)",
                                        "get_mlab_ram_freeze_mask(caldrith2,3840)",
                                        "get_mlab_ram_freeze_mask(caldrith1,6144)"}));
}

}  // namespace ctrlbuild_test
