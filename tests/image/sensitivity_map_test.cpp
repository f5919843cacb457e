// The sensitivity map of an SRAM object file: the bytes it keeps, the copy
// the writer takes back, and the device it looks up.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "device/device_fixture.h"
#include "pgmio_device_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"

namespace sensitivity_map_test {

TEST(SensitivityMap, KeepsACopyOfTheBytesAndHandsOutFreshCopies) {
    std::vector<uint8_t> bytes{0x01, 0x80, 0x00, 0xFF};
    PGMIO_SENSITIVITY_MAP map(bytes, "");
    bytes[0] = 0x55;  // the caller's vector stays the caller's
    ASSERT_NE(map.get_data(), nullptr);
    std::unique_ptr<std::vector<uint8_t>> first(map.get_data()->get_region_mask_copy(0));
    std::unique_ptr<std::vector<uint8_t>> second(map.get_data()->get_region_mask_copy(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, (std::vector<uint8_t>{0x01, 0x80, 0x00, 0xFF}));
    EXPECT_NE(first.get(), second.get());
    (*first)[1] = 0;
    EXPECT_EQ((*second)[1], 0x80);
    EXPECT_THROW(map.get_data()->get_region_mask_copy(1), std::out_of_range);
}

TEST(SensitivityMap, EmptyBytesGiveAnEmptyRegion) {
    PGMIO_SENSITIVITY_MAP map({}, "");
    std::unique_ptr<std::vector<uint8_t>> copy(map.get_data()->get_region_mask_copy(0));
    EXPECT_TRUE(copy->empty());
}

TEST(SensitivityMap, DataHoldsOneRegionNumberedOne) {
    PGMIO_SENSITIVITY_MAP map({7, 8}, "");
    const auto* pcf = dynamic_cast<const PGMIO_SENSITIVITY_MAP_DATA_PCF*>(map.get_data());
    ASSERT_NE(pcf, nullptr);
    ASSERT_EQ(pcf->get_asd_data()->m_asd_masks.size(), 1u);
    EXPECT_EQ(pcf->get_asd_data()->m_asd_masks[0]->get_region_id(), 1);
    EXPECT_EQ(pgmio_create_sensitivity_map_data_pcf(static_cast<PGMIO_ASD_DATA*>(nullptr)), nullptr);
}

TEST(SensitivityMap, LooksTheDeviceUpByName) {
    device_fixture::PARTS_ENTRY part;
    part.name = "SYNSEU1";
    device_fixture::ROOT root(device_fixture::parts_line(part));
    PGMIO_SENSITIVITY_MAP map({1}, "SYNSEU1");
    ASSERT_NE(map.get_device(), nullptr);
    EXPECT_EQ(map.get_device(), ZOD_AVOICE_INDEX::lookup_device("SYNSEU1"));
    map.set_device_name("NO_SUCH_DEVICE");
    EXPECT_EQ(map.get_device(), nullptr);
    PGMIO_SENSITIVITY_MAP unknown({1}, "NO_SUCH_DEVICE");
    EXPECT_EQ(unknown.get_device(), nullptr);
    EXPECT_NE(unknown.get_data(), nullptr);  // the bytes are kept either way
}

}  // namespace sensitivity_map_test
