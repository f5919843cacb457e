// Shared by the whole-file tests of chains with Marrowick and
// key-programming elements: the driver fixture (its write_twice writes a
// chain twice with the checks every file needs) and the mode of a written
// file.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "svf_driver_fixture.h"

namespace svf_test {

// Each test file sets m_samples (the build gives its folder only to the
// files that name it).
class SvfMkEkpFileFixture : public SvfDriverFixture {
protected:
    static unsigned mode_of(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777u;
    }
};

}  // namespace svf_test
