// The boundary-scan devices of the shipped synthetic database: BSRGOR builds
// its register from its package pins and pads through the device manager,
// BSRGORCTL from the control-file cells.
#include <gtest/gtest.h>

#include "ctrlfiles/ctrlfiles.h"
#include "devicemgr/devicemgr.h"
#include "noticer/noticer.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"

namespace chain_element_bsr_shipped_test {

namespace {

TEST(ShippedBoundaryScan, RegistersOfTheShippedDevices) {
    MSG_RECORDER messages;
    DMGR_UTILITY::test_reset();
    const ZOD_AVOICE* pins = ZOD_AVOICE_INDEX::lookup_device("BSRGOR");
    const ZOD_AVOICE* cells = ZOD_AVOICE_INDEX::lookup_device("BSRGORCTL");
    ASSERT_NE(pins, nullptr);
    ASSERT_NE(cells, nullptr);

    PGM_CHAIN_ELEMENT a(pins);
    PGM_JTAG_BSR* bsr = a.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    EXPECT_EQ(bsr->n_bsr_cells(), 6u);
    EXPECT_STREQ(bsr->get_pin_name(0), "IO1");
    EXPECT_STREQ(bsr->get_pin_name(1), "IO2");
    EXPECT_FALSE(bsr->get_is_editable(1));
    EXPECT_STREQ(bsr->get_pin_name(5), "IO3");
    EXPECT_STREQ(bsr->get_pin_name(2), "NC");
    EXPECT_EQ(DMGR_UTILITY::test_counts().created, 1u);
    EXPECT_EQ(DMGR_UTILITY::test_live_devices(), 0u);

    PGM_CHAIN_ELEMENT b(cells);
    bsr = b.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    EXPECT_EQ(bsr->n_bsr_cells(), 3u);
    EXPECT_STREQ(bsr->get_pin_name(1), "C2");
    EXPECT_TRUE(bsr->get_is_editable(0));
    EXPECT_FALSE(bsr->get_is_editable(1));
    EXPECT_TRUE(messages.records().empty());
}

}  // namespace

}  // namespace chain_element_bsr_shipped_test
