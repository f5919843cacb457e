// The shipped fault-injection databases and the fixture roots of the
// fault-injection tests: every device of the flag has a database the
// assistant loads, with the sizes of its frames and the special content
// its tests lean on (SYNPRDRV's unmapped frame and bit lists, TESKARD1's
// grid, hole, masks and lists); the fixture roots change exactly the flag
// or the file they say.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "devinfo/devinfo.h"
#include "progassist/progassist.h"
#include "support/fid_fixture_root.h"
#include "support/test_support.h"

namespace fid_database_roots_test {

namespace {

namespace roots = test_support::fid_roots;

bool flag_of(int32_t die) {
    const ZODAVO_DEV_INFO_MANAGER manager(false, 0);
    const std::unique_ptr<ZODAVO_DEVICE_INFO> info(manager.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(die)));
    return info && info->support_fault_injection;
}

struct SHIPPED {
    const char* pcf;
    int32_t die;
    uint16_t algo;
    NPCF_FID_TYPE1_DATA sizes;  // frame based only
};

TEST(FidDatabases, EveryFlaggedDeviceHasADatabaseOfItsFrames) {
    const SHIPPED shipped[] = {
        {"synprorm", 3840, 1, {14, 128, 14, 128, 14, 96}},
        {"synprormgz", 3841, 1, {20, 256, 20, 256, 20, 224}},
        {"wendralv_synprwdv", 3842, 1, {21, 192, 21, 192, 21, 160}},
        {"synprdrv", 3843, 1, {24, 128, 24, 128, 24, 96}},
        {"synprw10", 4151, 2, {3, 512, 3, 512, 3, 512}},
        {"caldrith1", 4152, 2, {6, 1024, 6, 1024, 6, 1024}},
        {"caldrith2", 4153, 2, {5, 768, 5, 768, 5, 768}},
        {"tk7", 2049, 3, {}},
    };
    for (const SHIPPED& s : shipped) {
        SCOPED_TRACE(s.pcf);
        EXPECT_TRUE(flag_of(s.die));
        ASSERT_TRUE(FIDQ_ASSISTANT::has_database(s.pcf));
        const FIDQ_ASSISTANT fidq(s.pcf, nullptr, 0, false, 0);
        ASSERT_NE(fidq.get_fid(), nullptr);
        EXPECT_EQ(fidq.get_fid()->algo_type, s.algo);
        if (s.algo == 3) continue;
        const NPCF_FID_TYPE1_DATA& t = *fidq.get_fid()->type1;
        EXPECT_EQ(std::vector<uint32_t>({t.img_frame_size, t.img_bit_size, t.bs_frame_size, t.bs_bit_size,
                                         t.edcrc_frame_size, t.edcrc_bit_size}),
                  std::vector<uint32_t>({s.sizes.img_frame_size, s.sizes.img_bit_size, s.sizes.bs_frame_size,
                                         s.sizes.bs_bit_size, s.sizes.edcrc_frame_size, s.sizes.edcrc_bit_size}));
    }
    // The landed devices of the same families keep no database.
    EXPECT_FALSE(flag_of(roots::DIE_CALDRITH5ES));
    EXPECT_FALSE(FIDQ_ASSISTANT::has_database("caldrith5es"));
    EXPECT_FALSE(FIDQ_ASSISTANT::has_database("ormandvd4"));
}

TEST(FidDatabases, ShippedSpecialContent) {
    // SYNPRDRV: bitstream frame 5 (image frame 18) unmapped, EDCRC frame 18
    // reached by nothing, EDCRC bits 0-3 without a bitstream bit, bits 8-9
    // no CRAM bits, bits 16-17 insensitive with valid sensitivity data.
    const std::vector<uint8_t> ones(3072 / 8, 0xFF);
    const FIDQ_ASSISTANT drv("synprdrv", ones.data(), 3072, false, 0);
    EXPECT_FALSE(drv.valid_bs_to_img_frame(5));
    EXPECT_EQ(drv.convert_bs_to_img_frame(0), 23u);
    EXPECT_FALSE(drv.valid_img_to_edcrc_frame(18));
    EXPECT_FALSE(drv.is_cram_bit(18, 20, false));
    EXPECT_EQ(drv.convert_edcrc_to_bs_bit(3, true), FIDQ_ASSISTANT::NONE);
    EXPECT_EQ(drv.convert_edcrc_to_bs_bit(4, true), 4u);
    EXPECT_FALSE(drv.is_cram_bit(0, 8, false));
    EXPECT_TRUE(drv.is_cram_bit(0, 16, false));
    EXPECT_FALSE(drv.is_cram_bit(0, 16, true));

    // CALDRITH1: EDCRC bit 32 w + b lies at plain bit 32 (31 - w) + (b + 16) mod 32.
    const FIDQ_ASSISTANT cal("caldrith1", nullptr, 0, false, 0);
    EXPECT_EQ(cal.convert_edcrc_to_bs_bit(0, true), 32u * 31 + 16);
    EXPECT_EQ(cal.convert_edcrc_to_bs_bit(17, true), 32u * 31 + 1);
    EXPECT_EQ(cal.convert_edcrc_to_bs_bit(32 * 31 + 31, true), 15u);

    // TESKARD1: 3 x 2 grid, the hole at (1, 1); type 0 masks A, B, A, C;
    // type 1 all equal; both flag lists and the non-CRAM lists set.
    const std::vector<uint8_t> image(480 / 8, 0xFF);
    const FIDQ_ASSISTANT tk("tk7", image.data(), 480, false, 0);
    ASSERT_NE(tk.get_fid(), nullptr);
    EXPECT_EQ(tk.get_device_column_sector(), 3u);
    EXPECT_EQ(tk.get_device_row_sector(), 2u);
    uint32_t index = 99;
    EXPECT_FALSE(tk.convert_xy_to_sector_index(1, 1, index));
    EXPECT_TRUE(tk.convert_xy_to_sector_index(2, 1, index));
    EXPECT_EQ(index, 4u);
    const std::vector<NPCF_FID_TYPE2_DATA>& types = *tk.get_fid()->type2;
    ASSERT_EQ(types.size(), 2u);
    auto mask = [&](size_t t, uint32_t f) {
        const auto& r = types[t];
        return std::vector<uint8_t>(r.frame_data.begin() + f * r.bit_size_in_byte,
                                    r.frame_data.begin() + (f + 1) * r.bit_size_in_byte);
    };
    EXPECT_EQ(mask(0, 0), mask(0, 2));
    EXPECT_NE(mask(0, 0), mask(0, 1));
    EXPECT_NE(mask(0, 3), mask(0, 0));
    EXPECT_NE(mask(0, 3), mask(0, 1));
    EXPECT_EQ(mask(1, 0), mask(1, 1));
    EXPECT_EQ(mask(1, 1), mask(1, 2));
    bool f1 = false, f2 = false;
    EXPECT_EQ(tk.get_smh_region(4, 2, 14, f1, f2), 5u);
    EXPECT_TRUE(f1);
    EXPECT_EQ(tk.get_smh_region(0, 0, 29, f1, f2), 1u);
    EXPECT_TRUE(f2);
    EXPECT_FALSE(tk.check_fid_is_cram_bit(1, 0, 15));
    EXPECT_FALSE(tk.check_fid_is_cram_bit(0, 0, 31));
}

// Builds a root with `make`, points the database at it for the body, then
// puts the shipped one back.
void with_root(void (*make)(const std::filesystem::path&), const std::function<void()>& body) {
    test_support::TempDir dir;
    make(dir.path());
    {
        const test_support::ScopedEnv env("VELLUM_DEVICEDB", dir.path().string());
        devicedb_tables_reload();
        body();
    }
    devicedb_tables_reload();
}

TEST(FidDatabases, FixtureRootsChangeWhatTheySay) {
    with_root(roots::flag_clear_root, [] {
        EXPECT_FALSE(flag_of(roots::DIE_SYNPRORM));
        EXPECT_TRUE(FIDQ_ASSISTANT::has_database("synprorm"));
        EXPECT_TRUE(flag_of(roots::DIE_CALDRITH1));
    });
    with_root(roots::flag_without_fid_root, [] {
        EXPECT_TRUE(flag_of(roots::DIE_SYNPRORM));
        EXPECT_FALSE(FIDQ_ASSISTANT::has_database("synprorm"));
    });
    with_root(roots::family7_root, [] {
        EXPECT_TRUE(flag_of(roots::DIE_ORMANDIIGZD1));
        const FIDQ_ASSISTANT f("ormandiigzd1", nullptr, 0, false, 0);
        ASSERT_NE(f.get_fid(), nullptr);
        EXPECT_EQ(f.get_fid()->type1->edcrc_frame_size, 4u);
    });
    with_root(roots::caldrith5es_root, [] {
        EXPECT_TRUE(flag_of(roots::DIE_CALDRITH5ES));
        EXPECT_TRUE(flag_of(roots::DIE_CALDRITH5ES2));
        for (const char* pcf : {"caldrith5es", "caldrith5es2"}) {
            const FIDQ_ASSISTANT f(pcf, nullptr, 0, false, 0);
            EXPECT_NE(f.get_fid(), nullptr) << pcf;
        }
    });
    with_root(roots::test_contents_root, [] {
        for (const auto& [pcf, frames] : {std::pair<const char*, uint32_t>{"synprorm", 5}, {"caldrith1", 8}}) {
            const FIDQ_ASSISTANT f(pcf, nullptr, 0, false, 0);
            ASSERT_NE(f.get_fid(), nullptr) << pcf;
            EXPECT_EQ(f.get_fid()->type1->edcrc_frame_size, frames) << pcf;
        }
    });
    EXPECT_TRUE(flag_of(roots::DIE_SYNPRORM));
}

}  // namespace

}  // namespace fid_database_roots_test
