// The chain element's image and device setters against its boundary-scan
// register: a new device drops the register so the next one is built for
// that device, and an image with clamp settings applies them.
#include <gtest/gtest.h>

#include "chain/bsr_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jtag_info_export.h"
#include "support/file_environment.h"

namespace chain_element_settings_bsr_test {

namespace {

::testing::Environment* const g_root = test_support::add_file_environment(new bsr_fixture::ROOT_ENVIRONMENT, __FILE__);

class SettingsBsr : public bsr_fixture::BSR_TEST {};

TEST_F(SettingsBsr, SetDeviceDropsTheRegisterAndTheNextIsBuiltForTheNewDevice) {
    PGM_CHAIN_ELEMENT e(device("BSNEW"));
    PGM_JTAG_BSR* first = e.get_jtag_bsr();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->n_bsr_cells(), 6u);

    e.set_device(device("BSMRW"));
    EXPECT_EQ(e.get_user_display_name(), "BSMRW");
    PGM_JTAG_BSR* second = e.get_jtag_bsr();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->n_bsr_cells(), 4u);

    e.set_device(device("BSNOT5"));
    EXPECT_EQ(e.get_jtag_bsr(), nullptr);
}

TEST_F(SettingsBsr, SetBitfieldAppliesTheClampSettingsOfTheImage) {
    PGM_CHAIN_ELEMENT e(device("BSNEW"));
    e.set_bitfield(bsr_fixture::image_with_clamp({"Z", "A1,user,1,1"}));
    PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    EXPECT_EQ(bsr->get_bsr_setting(0), '1');
    EXPECT_STREQ(bsr->get_user_name(0), "user");
    EXPECT_FALSE(bsr->get_is_editable(0));

    // An image without clamp settings leaves the register as it is.
    e.set_bitfield(bsr_fixture::image_with_clamp({}));
    EXPECT_EQ(e.get_jtag_bsr(), bsr);
    EXPECT_EQ(bsr->get_bsr_setting(0), '1');
}

}  // namespace

}  // namespace chain_element_settings_bsr_test
