// PGMIO_PCF_INFO destruction (see pgmio_element_pcf_info_export.h).
#include "pgmio_element_pcf_info_export.h"

// Frees the array and the list with every element still in it, so nothing else may delete them.
PGMIO_PCF_INFO::~PGMIO_PCF_INFO() {
    delete[] m_jed_buf;
    m_jed_buf = nullptr;
    if (m_mapped_tree != nullptr) {
        while (!m_mapped_tree->empty()) {
            // Deleted before pop_back, which drops only the pointer and would leak the element.
            delete m_mapped_tree->back();
            m_mapped_tree->pop_back();
        }
        delete m_mapped_tree;
        m_mapped_tree = nullptr;
    }
}
