// The device index as a program outside the library sees it: linked against
// the shared libvellum, it looks a device up by name and reads its JTAG
// identity; the index's internal members stay out of the export table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#define DEVICE_FIXTURE_NO_UNLOAD
#include "device/device_fixture.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "support/test_support.h"

using test_support::exported_symbols;

namespace {

bool any_contains(const std::set<std::string>& symbols, const std::string& part) {
    for (const auto& s : symbols)
        if (s.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(DeviceBoundary, OutsideProgramLooksUpADeviceAndReadsItsIdCode) {
    device_fixture::PARTS_ENTRY e;
    e.name = "OUTSIDE1";
    e.idcodes = {{"0x0A0B0C0D", "0x0FFFFFFF"}};
    device_fixture::ROOT root(device_fixture::parts_line(e));

    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(std::string("outside1"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_name(), "OUTSIDE1");
    EXPECT_EQ(device->get_die_type(), 2008);
    EXPECT_EQ(device->get_user_family_type(), DEV_FAMILY_ORMANDV);
    ASSERT_NE(device->jtag_info(), nullptr);
    const PGM_IDCODE id = device->jtag_info()->idcode(0);
    EXPECT_EQ(id.value, 0x0A0B0C0Du);
    EXPECT_EQ(id.mask, 0x0FFFFFFFu);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(int(0x1A0B0C0D)), device);
}

TEST(DeviceBoundary, DeviceClassesAreExportedAndTheIndexInternalsAreNot) {
    const auto symbols = exported_symbols(VELLUM_LIBVELLUM);
    ASSERT_FALSE(symbols.empty());
    EXPECT_TRUE(symbols.count("ZOD_AVOICE_INDEX::get_device_list()"));
    EXPECT_TRUE(symbols.count("ZOD_AVOICE::get_swid(unsigned int) const"));
    EXPECT_TRUE(symbols.count("PGM_PCF_CONTAINER::get_pcf_file_info(std::__cxx11::basic_string<char, "
                              "std::char_traits<char>, std::allocator<char> >)"));
    EXPECT_FALSE(any_contains(symbols, "ZOD_AVOICE_INDEX::unload"));
    EXPECT_FALSE(any_contains(symbols, "ZOD_AVOICE_INDEX::append_device"));
    EXPECT_FALSE(any_contains(symbols, "ZOD_AVOICE_INDEX::s_state"));
    EXPECT_FALSE(any_contains(symbols, "ZOD_AVOICE_INDEX::find_idcode"));
}
