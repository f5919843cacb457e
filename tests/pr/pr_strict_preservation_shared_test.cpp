// Strict preservation as another tool of the suite sees it through the
// shared libvellum: the exported class is constructed, copied and moved,
// every copy masks alike, and the static members answer through the
// library's message state.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_strict_preservation_export.h"

namespace {

// The option register left by each object for a 13-bit register of all
// ones on MARROWICKD, whose preservation mask is 0xA5 0x1B.
std::vector<uint8_t> option_register_after(const PGMIO_STRICT_PRESERVATION_BITS& bits) {
    PGMIO_BITFIELD image("Test", 16, true, 13, true, 0, false, 13, true);
    const PGMIO_REGION_MASK region("region", std::vector<uint8_t>{0x0F, 0xF0}, std::vector<uint8_t>{0xFF, 0x1F});
    std::unique_ptr<PGMIO_BITFIELD> masked(bits.create_masked_bitfield(&image, &region));
    if (!masked) return {};
    EXPECT_EQ(masked->get_base_address()[0], 0x0F);
    EXPECT_EQ(masked->get_base_address()[1], 0xF0);
    return {masked->get_option_reg_base_address()[0], masked->get_option_reg_base_address()[1]};
}

}  // namespace

TEST(StrictPreservationShared, CopiesAndMovesMaskAlike) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("MARROWICKD");
    ASSERT_NE(device, nullptr);
    const std::vector<uint8_t> want = {0xA5, 0x1B};
    PGMIO_STRICT_PRESERVATION_BITS bits(device);
    EXPECT_EQ(option_register_after(bits), want);

    PGMIO_STRICT_PRESERVATION_BITS copy(bits);
    EXPECT_EQ(option_register_after(copy), want);
    PGMIO_STRICT_PRESERVATION_BITS moved(std::move(copy));
    EXPECT_EQ(option_register_after(moved), want);
    PGMIO_STRICT_PRESERVATION_BITS assigned(device);
    assigned = bits;
    EXPECT_EQ(option_register_after(assigned), want);
    assigned = std::move(moved);
    EXPECT_EQ(option_register_after(assigned), want);
}

TEST(StrictPreservationShared, StaticMembersPostThroughTheLibrary) {
    MSG_RECORDER recorder;
    EXPECT_FALSE(PGMIO_STRICT_PRESERVATION_BITS::generate_hash_signature(nullptr, FIO_PATH("/nowhere/a.sof"),
                                                                        FIO_PATH("/nowhere/a.psm")));
    EXPECT_FALSE(PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(nullptr, FIO_PATH("/nowhere/a.bin"),
                                                                   FIO_PATH("/nowhere/a.dat")));
    std::vector<unsigned> ids;
    for (const MSG_RECORD& r : recorder.records()) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<unsigned>{20398, 11564, 11564}));
}
