// Shared by the whole-file tests of chains with Marrowick and
// key-programming elements: a chain written twice through
// create_output_file, with what every such file needs (true, accepted by
// OpenOCD, ending "STATE IDLE;", the same bytes on a second run, the chain's
// operation masks as the caller left them), and the mode of a written file.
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
    // Writes the chain as out.svf and again.svf; the first file's text, ""
    // when it was refused.
    std::string write_twice() {
        std::vector<unsigned> masks;
        for (PGM_CHAIN_ELEMENT* e : m_chain) {
            e->set_operation_mask(0x13);
            masks.push_back(e->get_operation_mask());
        }
        const std::vector<std::string> messages = run();
        EXPECT_TRUE(m_result) << ::testing::PrintToString(messages);
        if (!m_result) return "";
        expect_accepted();
        const std::string first = file();
        run("10.0 MHz", "again.svf");
        EXPECT_TRUE(m_result);
        EXPECT_EQ(file("again.svf"), first);
        for (size_t k = 0; k < m_chain.size(); ++k) EXPECT_EQ(m_chain[k]->get_operation_mask(), masks[k]) << k;
        return first;
    }
    static unsigned mode_of(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777u;
    }
};

}  // namespace svf_test
