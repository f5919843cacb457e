// The in-memory JTAG server: definitions, the two-step listing, undefinition
// and the test hooks that the device index's tests lean on.
#include <gtest/gtest.h>

#include "scanclient/scanclient.h"

namespace scanclient_test {

namespace {

class ScanClient : public ::testing::Test {
protected:
    void SetUp() override { bji_test_reset(); }
    void TearDown() override { bji_test_reset(); }
};

TEST_F(ScanClient, ListingAsksForRecordsThenFillsThemInDefinitionOrder) {
    uint32_t count = 99;
    EXPECT_EQ(bji_get_defined_devices(&count, nullptr), BJI_OK);
    EXPECT_EQ(count, 0u);

    std::string name = "FIRST";
    BJI_DEVICE d{0x1234, 0xFFFF0000, 8, name.c_str()};
    ASSERT_EQ(bji_define_device(&d), BJI_OK);
    name = "changed after the call";  // the server keeps its own copy
    BJI_DEVICE e{0x5678, 0, 10, "SECOND"};
    ASSERT_EQ(bji_define_device(&e), BJI_OK);

    EXPECT_EQ(bji_get_defined_devices(&count, nullptr), BJI_ERROR_MORE_DATA);
    ASSERT_EQ(count, 2u);
    BJI_DEVICE out[2];
    ASSERT_EQ(bji_get_defined_devices(&count, out), BJI_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[0].idcode, 0x1234u);
    EXPECT_EQ(out[0].mask, 0xFFFF0000u);  // kept as given
    EXPECT_EQ(out[0].ir_length, 8);
    EXPECT_STREQ(out[0].name, "FIRST");
    EXPECT_STREQ(out[1].name, "SECOND");

    // A smaller buffer receives only what fits.
    count = 1;
    ASSERT_EQ(bji_get_defined_devices(&count, out), BJI_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(ScanClient, UndefineRemovesOneMatchingDefinition) {
    bji_test_preload({{0x11, 0xF0, 4, "A"}, {0x11, 0xF0, 4, "B"}, {0x22, 0, 4, "C"}});
    // The mask must match as stored: another mask removes nothing, and
    // undefining what is not defined answers 0.
    EXPECT_EQ(bji_undefine_device(0x11, 0x0F), BJI_OK);
    ASSERT_EQ(bji_test_defined_devices().size(), 3u);
    EXPECT_EQ(bji_undefine_device(0x11, 0xF0), BJI_OK);
    auto left = bji_test_defined_devices();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, "B");
    EXPECT_EQ(left[1].name, "C");
}

TEST_F(ScanClient, InjectedErrorHitsTheNthCallOnlyAndIsLogged) {
    bji_test_inject_error(BJI_CALL::DEFINE, 2, 1234);
    BJI_DEVICE d{1, 0, 2, "X"};
    EXPECT_EQ(bji_define_device(&d), BJI_OK);
    uint32_t count = 0;
    EXPECT_EQ(bji_get_defined_devices(&count, nullptr), BJI_ERROR_MORE_DATA);  // other calls don't count
    d.idcode = 3;
    EXPECT_EQ(bji_define_device(&d), 1234);
    d.idcode = 5;
    EXPECT_EQ(bji_define_device(&d), BJI_OK);

    auto stored = bji_test_defined_devices();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].idcode, 1u);
    EXPECT_EQ(stored[1].idcode, 5u);

    auto log = bji_test_call_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].call, BJI_CALL::DEFINE);
    EXPECT_EQ(log[2].args.idcode, 3u);
    EXPECT_EQ(log[2].answer, 1234);
    EXPECT_EQ(bji_test_call_count(BJI_CALL::DEFINE), 3u);
    EXPECT_EQ(bji_test_call_count(BJI_CALL::GET_DEFINED), 1u);
}

TEST_F(ScanClient, NullArgumentsAreRefused) {
    EXPECT_EQ(bji_define_device(nullptr), BJI_ERROR_BAD_ARGUMENT);
    BJI_DEVICE d{1, 0, 2, nullptr};
    EXPECT_EQ(bji_define_device(&d), BJI_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(bji_get_defined_devices(nullptr, nullptr), BJI_ERROR_BAD_ARGUMENT);
    EXPECT_TRUE(bji_test_defined_devices().empty());
}

}  // namespace

}  // namespace scanclient_test
