// STAPL texts for the tests of the byte-code compiler and of STAPL inputs:
// a body followed by its CRC statement (the bit-by-bit CRC reference of
// jbc_builder.h over every byte before the statement).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "basekit/basekit.h"
#include "objfile/jbc_builder.h"
#include "noticer/noticer.h"
#include "support/test_support.h"

namespace stapl_test {

inline std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
    return b;
}

inline uint16_t crc_of(const std::string& text) {
    return jbc_test::reference_crc(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline std::string with_crc(const std::string& body) { return body + "CRC " + hex4(crc_of(body)) + ";\n"; }

// Base of the tests that convert STAPL text: temporary files go to the
// test's own "tmp" folder (TMPDIR), so a test can check that none is left;
// the process is put back to batch mode and the prompt answer to NO.
class STAPL_TEMP_TEST : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "tmp");
        tmpdir.emplace("TMPDIR", (dir / "tmp").string());
    }
    void TearDown() override {
        tmpdir.reset();
        gen_set_is_ui_process(false);
        msg_set_yn_answer(MSG_PROMPT::NO);
    }
    bool temp_folder_empty() const { return std::filesystem::is_empty(dir / "tmp"); }

    test_support::TempDir dir;
    std::optional<test_support::ScopedEnv> tmpdir;
};

}  // namespace stapl_test
