// A STAPL writer set up for a chain the way the driver does before its
// sections run (the programming-control infos in reverse chain order, the
// per-device work arrays, each device's data-register length and buffers,
// the shared buffers and fill patterns), writing into a string, so each data
// generator can be called on its own and its arrays read back bit by bit.
// Arrays are written in hexadecimal unless a test asks for compression.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "jam_array_decode.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jam_export.h"

class JAM_DATA_SETUP {
public:
    // `writer` is set up for `chain` (device 1 first); the output path names
    // the file the refusals and the core file follow.
    JAM_DATA_SETUP(PGMIO_JAM& writer, std::vector<PGM_CHAIN_ELEMENT*> chain,
                   const std::string& output_path = "/tmp/jam_data_test.jam")
        : m_writer(writer), m_chain(std::move(chain)) {
        m_writer.m_output_path = FIO_PATH(output_path);
        m_writer.tmp_fname = output_path;
        m_writer.gen_cmp_file(false);
        m_writer.out_stream = &m_out;
        m_writer.m_device_chain = &m_chain;
        m_writer.n_files = static_cast<unsigned int>(m_chain.size());
        m_writer.tree_info_pp = new PGMIO_PCF_INFO*[m_chain.size() + 1]();
        m_ok = m_writer.tree_info_pp != nullptr && m_writer.allocate_device_arrays();
        int flags = 0;
        for (size_t k = 0; m_ok && k < m_chain.size(); ++k) {
            const unsigned int i = static_cast<unsigned int>(m_chain.size() - 1 - k);
            PGM_CHAIN_ELEMENT* element = m_chain[k];
            PGMIO_PCF_INFO* info = element->get_pcf_info();
            m_writer.tree_info_pp[i] = info;
            unsigned int length = 0;
            m_ok = m_writer.device_data_length(element, info, &length, &flags) &&
                   m_writer.allocate_device_data(i, length);
        }
        m_ok = m_ok && m_writer.allocate_shared_buffers();
        m_flags = flags;
    }
    ~JAM_DATA_SETUP() {
        m_writer.release_work_arrays();
        m_writer.m_device_chain = nullptr;
        m_writer.out_stream = nullptr;
    }
    JAM_DATA_SETUP(const JAM_DATA_SETUP&) = delete;
    JAM_DATA_SETUP& operator=(const JAM_DATA_SETUP&) = delete;

    // The driver's allocations succeeded and every device was accepted.
    bool ok() const { return m_ok; }
    // The chain-content flags the devices set.
    int flags() const { return m_flags; }
    // The text written so far.
    std::string text() const { return m_out.str(); }
    // The bits of array `name` ("A21") in the text.
    jam_decode::BYTES array(const std::string& name, uint64_t* n_bits = nullptr) const {
        return jam_decode::array_bits(m_out.str(), name, n_bits);
    }

private:
    PGMIO_JAM& m_writer;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    std::ostringstream m_out;
    bool m_ok = false;
    int m_flags = 0;
};
