// The base fixture of library tests that change settings or assert internal
// errors: every test starts and ends with an empty settings overlay, and
// internal errors are thrown while it runs, so a test can assert one
// (test_support::internal_error) and one it meets fails it with its text.
// Fixtures with more to set up call these first and last.
#pragma once

#include <gtest/gtest.h>

#include "noticer/noticer.h"
#include "prefstore/prefstore.h"

namespace test_support {

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    }
    void TearDown() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
        cfg_test_clear();
    }
};

}  // namespace test_support
