#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "testmode/testmode.h"

namespace buildinfo_test {

TEST(BuildInfo, VersionComesFromTheProject) {
    EXPECT_EQ(ver_get_version(), "0.1.0");
    EXPECT_EQ(ver_get_full_version(true), "vellum 0.1.0");
    EXPECT_EQ(ver_get_full_version(false), "0.1.0");
}

TEST(TestMode, OffUnlessForcedOrSetInEnvironment) {
    unsetenv("VELLUM_REGTEST");
    EXPECT_FALSE(tst_is_regtest_mode());
    setenv("VELLUM_REGTEST", "1", 1);
    EXPECT_TRUE(tst_is_regtest_mode());
    setenv("VELLUM_REGTEST", "0", 1);
    EXPECT_FALSE(tst_is_regtest_mode());
    tst_set_regtest_mode(true);
    EXPECT_TRUE(tst_is_regtest_mode());
    tst_set_regtest_mode(false);
    unsetenv("VELLUM_REGTEST");
}

}  // namespace buildinfo_test
