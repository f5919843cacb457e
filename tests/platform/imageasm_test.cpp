// The image assembler stand-in's reader handles: each one issued is released
// exactly once, and releasing anything else does nothing.
#include <gtest/gtest.h>

#include "imageasm/imageasm.h"

TEST(ImageAsm, IssuedHandlesAreCountedUntilReleased) {
    const size_t before = BITASM_MGR::live_sof_reader_count();
    void* a = BITASM_MGR::test_issue_sof_reader_ptr();
    void* b = BITASM_MGR::test_issue_sof_reader_ptr();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before + 2);
    BITASM_MGR::delete_sof_reader_ptr(a);
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before + 1);
    BITASM_MGR::delete_sof_reader_ptr(a);  // a second release is ignored
    BITASM_MGR::delete_sof_reader_ptr(nullptr);
    int foreign = 0;
    BITASM_MGR::delete_sof_reader_ptr(&foreign);  // not issued: ignored
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before + 1);
    BITASM_MGR::delete_sof_reader_ptr(b);
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before);
}
