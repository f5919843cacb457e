// Shared by the SVF writer's tests: a writer whose statements go into a
// string, with the chain-wide scan buffers set up as the file driver does
// (data-register images, the all-ones and all-zeros fills, the
// instruction-register image of at least 60 bits), and access to the
// writer's private helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_svf_export.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

struct PGMIO_SVF_TEST_PEER {
    static unsigned msb_pos(const PGMIO_SVF& svf, unsigned value) { return svf.svf_msb_pos(value); }
};

namespace svf_test {

class SvfWriterFixture : public test_support::SettingsFixture {
protected:
    void TearDown() override {
        m_svf.reset();
        SettingsFixture::TearDown();
    }

    // A writer (operation program, 10 MHz unless told) writing into m_out.
    PGMIO_SVF& svf(long frequency = 10000000) {
        if (!m_svf) {
            m_svf = std::make_unique<PGMIO_SVF>(0, false, frequency, 4, false);
            m_svf->m_test_stream = &m_out;
        }
        return *m_svf;
    }

    // Scan buffers for n positions, a data register of dr_bits bits and an
    // instruction register of ir_bits bits (image at least 60 bits). The
    // data image and the mask image start with stale ones.
    void scan_buffers(unsigned n, unsigned dr_bits, unsigned ir_bits = 0) {
        PGMIO_SVF& w = svf();
        const size_t dr_bytes = (dr_bits + 7) / 8 + 1;
        m_dr.assign(dr_bytes, 0xFF);
        m_mask.assign(dr_bytes, 0xFF);
        m_ones.assign(dr_bytes, static_cast<char>(0xFF));
        m_zeros.assign(dr_bytes, 0);
        const unsigned ir_size = ir_bits < 60 ? 60 : ir_bits;
        m_ir.assign((ir_size + 7) / 8, 0);
        w.n_files = n;
        w.m_dr_total = dr_bits;
        w.m_dr_buffer = m_dr.data();
        w.m_dr_buffer2 = m_mask.data();
        w.m_fill_ones = m_ones.data();
        w.m_fill_zero = m_zeros.data();
        w.m_ir_total = ir_bits;
        w.m_ir_size = ir_size;
        w.m_ir_buffer = m_ir.data();
    }

    // What the writer wrote since the last call.
    std::string text() {
        std::string out = m_out.str();
        m_out.str("");
        return out;
    }

    std::ostringstream m_out;
    std::unique_ptr<PGMIO_SVF> m_svf;
    std::vector<unsigned char> m_dr, m_mask, m_ir;
    std::vector<char> m_ones, m_zeros;
};

}  // namespace svf_test
