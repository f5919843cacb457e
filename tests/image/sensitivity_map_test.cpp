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

// The static factory: nothing without bytes; with them, an object of its
// own (one mask, region 1, a deep copy) that the caller owns and that a
// map takes over.
TEST(SensitivityMap, AsdDataMadeOnlyWhenBytesAreGiven) {
    EXPECT_EQ(PGMIO_ASD_DATA::create_instance_if_needed(nullptr), nullptr);
    std::vector<uint8_t> bytes{0x12, 0x00, 0xA5};
    std::unique_ptr<PGMIO_ASD_DATA> asd(PGMIO_ASD_DATA::create_instance_if_needed(&bytes));
    ASSERT_NE(asd, nullptr);
    bytes[0] = 0;
    ASSERT_EQ(asd->m_asd_masks.size(), 1u);
    EXPECT_EQ(asd->m_asd_masks[0]->get_region_id(), 1);
    EXPECT_EQ(asd->m_asd_masks[0]->get_name(), "");
    ASSERT_NE(asd->m_asd_masks[0]->get_core_buffer_ptr(), nullptr);
    EXPECT_EQ(*asd->m_asd_masks[0]->get_core_buffer_ptr(), (std::vector<uint8_t>{0x12, 0x00, 0xA5}));

    const std::vector<uint8_t> empty;
    std::unique_ptr<PGMIO_ASD_DATA> none(PGMIO_ASD_DATA::create_instance_if_needed(&empty));
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(none->m_asd_masks.size(), 1u);
    EXPECT_TRUE(none->m_asd_masks[0]->get_core_buffer_ptr()->empty());

    PGMIO_SENSITIVITY_MAP map(asd.release());
    ASSERT_NE(map.get_data(), nullptr);
    std::unique_ptr<std::vector<uint8_t>> copy(map.get_data()->get_region_mask_copy(0));
    EXPECT_EQ(*copy, (std::vector<uint8_t>{0x12, 0x00, 0xA5}));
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
