// PGMIO_PCF_INFO destruction and the release of its mapped data and JEDEC
// buffer (see pgmio_element_pcf_info_export.h); the tree itself is built in
// pgmio_element_pcf_tree.cpp, whose rebuild releases through release_map.
#include "pgmio_element_pcf_info_export.h"

PGMIO_PCF_INFO::~PGMIO_PCF_INFO() { release_map(); }

void PGMIO_PCF_INFO::release_map() {
    delete[] m_jed_buf;
    m_jed_buf = nullptr;
    m_jed_buf_capacity = 0;
    if (m_mapped_tree != nullptr) {
        while (!m_mapped_tree->empty()) {
            delete m_mapped_tree->back();
            m_mapped_tree->pop_back();
        }
        delete m_mapped_tree;
        m_mapped_tree = nullptr;
    }
}
