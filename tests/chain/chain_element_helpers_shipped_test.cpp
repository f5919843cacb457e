// The flash-loader helper images of the shipped synthetic database, written
// by the database builder: SYNHELPHOST finds and reads its helpers and sets
// up serial-flash-loader children from the device index and from the
// generic flash database; SYNHELPBARE has no helper files. The
// secure-device-manager host TESKARD1 sets up the same children on the
// helper image the image assembler makes, through the production generator
// bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"

namespace chain_element_helpers_shipped_test {

namespace {

namespace fs = std::filesystem;

TEST(ShippedHelperImages, HostReadsItsHelpersAndSetsUpChildren) {
    MSG_RECORDER messages;
    const ZOD_AVOICE* host = ZOD_AVOICE_INDEX::lookup_device("SYNHELPHOST");
    ASSERT_NE(host, nullptr);

    for (const bool is_pfl : {true, false}) {
        FIO_PATH path("");
        PGM_CHAIN_ELEMENT::get_helper_filename(host, &path, is_pfl, nullptr, PGM_HELPER_DEFAULT);
        EXPECT_EQ(fs::path(path.fullpath()).filename(), is_pfl ? "pfl_synhelphost.sof" : "sfl_synhelphost.sof");
        EXPECT_TRUE(FIO_FILE_SYSTEM::exists(path)) << path.fullpath();
    }

    // The builder fills byte i with seed + i: 80 for the PFL, 112 for the SFL image.
    PGM_CHAIN_ELEMENT pfl(host);
    std::string flash = "SYNASC1K";
    ASSERT_TRUE(pfl.setup_cfi_child_devices(&flash, 1, 1));
    ASSERT_NE(pfl.get_bitfield(), nullptr);
    EXPECT_EQ(pfl.get_bitfield()->get_qword_bit_size(), 96u);
    EXPECT_EQ(pfl.get_bitfield()->get_base_address()[1], 81u);

    for (const char* name : {"SYNASC1K", "SYNGFPQ16"}) {
        PGM_CHAIN_ELEMENT element(host);
        std::string child = name;
        ASSERT_TRUE(element.setup_child_device(&child, 0, true)) << name;
        EXPECT_EQ(element.get_bitfield()->get_base_address()[1], 113u);
        EXPECT_TRUE(element.get_bitfield()->get_sec_bitfield()->is_sfl());
        EXPECT_EQ(element.get_bitfield()->get_sec_bitfield()->get_qword_bit_size(),
                  std::string(name) == "SYNASC1K" ? 1024u : 128u);
        EXPECT_TRUE(element.has_sfl_child());
    }
    EXPECT_TRUE(messages.records().empty());

    PGM_CHAIN_ELEMENT bare(ZOD_AVOICE_INDEX::lookup_device("SYNHELPBARE"));
    std::string child = "SYNASC1K";
    EXPECT_FALSE(bare.setup_child_device(&child, 0, false));
    EXPECT_EQ(bare.get_bitfield(), nullptr);
}

TEST(ShippedHelperImages, SdmHostSetsUpChildrenOnTheAssembledHelper) {
    MSG_RECORDER messages;
    const ZOD_AVOICE* host = ZOD_AVOICE_INDEX::lookup_device("TESKARD1");
    ASSERT_NE(host, nullptr);
    FIO_PATH helper("");
    PGM_CHAIN_ELEMENT::get_helper_filename(host, &helper, false, nullptr, PGM_HELPER_DEFAULT);
    EXPECT_EQ(fs::path(helper.fullpath()).filename(), "sdm_lcvq_generic.sof");

    for (const char* name : {"SYNASC1K", "SYNGFPQ16"}) {
        PGM_CHAIN_ELEMENT element(host);
        std::string child = name;
        ASSERT_TRUE(element.setup_child_device(&child, 0, true)) << name;
        ASSERT_NE(element.get_bitfield(), nullptr) << name;
        EXPECT_EQ(element.get_bitfield()->get_creator(), "Programmer helper image") << name;
        EXPECT_EQ(element.get_helper_path().fullpath(), helper.fullpath()) << name;
        ASSERT_NE(element.get_bitfield()->get_sec_bitfield(), nullptr) << name;
        EXPECT_TRUE(element.get_bitfield()->get_sec_bitfield()->is_sfl()) << name;
        EXPECT_EQ(element.get_bitfield()->get_sec_bitfield()->get_qword_bit_size(),
                  std::string(name) == "SYNASC1K" ? 1024u : 128u);
        // The assembler's "spi" helper bitstream is the element's list 0.
        ASSERT_NE(element.get_bv_list(0), nullptr) << name;
        EXPECT_FALSE(element.get_bv_list(0)->empty()) << name;
        EXPECT_TRUE(element.get_prevent_bitstream_recreation()) << name;
        EXPECT_TRUE(element.has_sfl_child()) << name;
    }
    EXPECT_TRUE(messages.records().empty());
}

}  // namespace

}  // namespace chain_element_helpers_shipped_test
