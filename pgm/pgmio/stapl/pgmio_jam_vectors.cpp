// PGMIO_JAM's vector operations: create_vectors, which the template
// sections call once they have set svf_mode, dispatches to the generator of
// the programming mode; the column-driven families run the program and
// verify column loops, whose per-column generators append each device's
// data-register bits to the array buffer (load_dr, read_dr).
// Callers: the per-family sections (pgmio_jam_sections.cpp) and the ISC
// writer.
#include <cstring>
#include <vector>

#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"

namespace {

// Column node `column` of the device's selected mapped-data record; the
// caller has seen the device's lookup for the column answer 2 or more, so
// the record and the node's cells exist.
PGMIO_PCF_NODE& column_node(PGMIO_PCF_INFO* info, unsigned int column) {
    std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info != nullptr ? info->get_mapped_tree() : nullptr;
    if (mapped == nullptr || info->get_device_tree() >= mapped->size() || (*mapped)[info->get_device_tree()] == nullptr)
        JAM_INTERNAL_ERROR("mapped_tree != NULL");
    PGMIO_PCF_MAPPED_DATA* record = (*mapped)[info->get_device_tree()];
    if (column >= record->m_columns.size()) JAM_INTERNAL_ERROR("column < n_columns");
    PGMIO_PCF_NODE& node = record->m_columns[column];
    if (node.count > node.n_cells) JAM_INTERNAL_ERROR("row_count <= n_cells");
    return node;
}

}  // namespace

bool PGMIO_JAM::create_vectors() {
    data_alloc_failed = false;
    switch (svf_mode) {
        case SVF_MODE_SRAM: return apl_create_configuration_bitstream();
        case SVF_MODE_KEY: return generate_ekp_data();
        case SVF_MODE_OLVANII: return generate_olvanii_data();
        case SVF_MODE_MARROWICK: return generate_marrowick_data();
        case SVF_MODE_PFL: return generate_pfl_data();
        case SVF_MODE_SFL: {
            // A page scan left by an earlier call that stopped early is
            // not reused.
            sfl_blank_scans.clear();
            const int saved = operation;
            operation = 9;
            const bool erased = generate_enhanced_sfl_sector_erase_data();
            operation = saved;
            return erased && generate_sfl_data();
        }
        default: break;
    }
    bool ok = create_program_vectors();
    if (ok && svf_mode != SVF_MODE_OLVAN7000AE && svf_mode != SVF_MODE_LCV) ok = create_verify_vectors();
    if (!isc_file) apl_release_buffer();
    return ok && !data_alloc_failed;
}

bool PGMIO_JAM::column_loop(int op) {
    if (m_column_data == nullptr || m_column_n_words == nullptr || m_column_mask == nullptr ||
        m_column_start_row == nullptr)
        JAM_INTERNAL_ERROR("column arrays != NULL");
    const bool verify = op == SVF_VERIFY;
    operation = op;
    svf_apl_buffer_index = svf_mode == SVF_MODE_GALLOCH ? 32 : 0;
    m_vector_counter = 0;
    if (svf_apl_buffer != nullptr) std::memset(svf_apl_buffer, 0, svf_apl_buffer_size);
    // GALLOCH data start after their 32-bit total, which needs a buffer even
    // when no page has data.
    if (!apl_reserve_bits(0)) return false;
    const unsigned int kind = svf_mode == SVF_MODE_SRAM ? 8 : 0;

    for (unsigned int c = 0; c < n_columns; ++c) {
        bool used = false;
        for (unsigned int d = 0; d < n_files; ++d) {
            m_column_data[d] = nullptr;
            m_column_mask[d] = nullptr;
            m_column_start_row[d] = 0;
            m_column_n_words[d] = 0;
            if (pgmio_pcf_data_get_device_parameter(d, static_cast<int>(c), kind) < 2) continue;
            // The generators only read the node's cells.
            PGMIO_PCF_NODE& node = column_node(tree_info_pp[d], c);
            m_column_data[d] = node.a();
            m_column_n_words[d] = node.count;
            if (verify) {
                m_column_mask[d] = node.c();
                m_column_start_row[d] = node.start;
            }
            used = true;
        }
        if (!used) continue;
        column_address = c;
        const bool ok = verify ? read_bytes_on_column(m_column_data, m_column_mask, m_column_start_row,
                                                      m_column_n_words)
                               : program_bytes_on_column(m_column_data, m_column_n_words);
        if (!ok || data_alloc_failed) return false;
    }
    if (!isc_file) apl_write_buffer();
    return true;
}

bool PGMIO_JAM::create_program_vectors() { return column_loop(SVF_PROGRAM); }

bool PGMIO_JAM::create_verify_vectors() {
    const bool ok = column_loop(SVF_VERIFY);
    column_address = svf_mode == SVF_MODE_OLVAN7000 ? 0xFFFFFFFFu : 0;
    return ok;
}

bool PGMIO_JAM::program_bytes_on_column(uint32_t** data, const unsigned int* n_words) {
    bool ok = true;
    switch (svf_mode) {
        case SVF_MODE_OLVAN7000: ok = apl_7k_program_wl(data, n_words); break;
        case SVF_MODE_OLVAN9000: ok = apl_9k_program_wl(data, n_words); break;
        case SVF_MODE_OLVAN7000AE: ok = apl_generate_7kae_data(data, n_words); break;
        case SVF_MODE_LCV: generate_lcv_data(data, n_words); break;
        case SVF_MODE_GALLOCH: generate_galloch_data(data); break;
        case SVF_MODE_OLVANII:
        case SVF_MODE_SFL: JAM_INTERNAL_ERROR("illegal branch");
        default: JAM_INTERNAL_ERROR("Unsupported mode");
    }
    return ok && !data_alloc_failed;
}

bool PGMIO_JAM::read_bytes_on_column(uint32_t** data, uint32_t** mask, const unsigned int* start_rows,
                                     const unsigned int* n_words) {
    for (unsigned int d = 0; d < n_files; ++d)
        if (start_rows[d] != 0) JAM_INTERNAL_ERROR("read_bytes_on_column");
    bool ok = true;
    switch (svf_mode) {
        case SVF_MODE_OLVAN7000: ok = apl_7k_read_wl(data, mask, n_words); break;
        case SVF_MODE_OLVAN9000: ok = apl_9k_read_wl(data, mask, n_words); break;
        case SVF_MODE_GALLOCH: generate_galloch_data(data); break;
        default: JAM_INTERNAL_ERROR("Unsupported Device");
    }
    return ok && !data_alloc_failed;
}

void PGMIO_JAM::load_dr(const unsigned int* lengths, char** data) {
    for (unsigned int d = 0; d < n_files; ++d) {
        const unsigned int n = lengths[d];
        if (n == 0) continue;
        if (data == m_dr_data) check_dr_capacity(d, n, "load_dr");
        // One copy per device; a refused growth leaves the sticky flag set
        // and the file fails.
        if (!apl_append_bits(data[d], 0, n)) return;
    }
}

// The mask bytes are not shifted: the verify arrays hold the expected data.
void PGMIO_JAM::read_dr(unsigned int* lengths, char** data, char**) { PGMIO_JAM::load_dr(lengths, data); }
