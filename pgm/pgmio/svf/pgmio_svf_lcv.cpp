// The SVF writer's configuration-device (LCV) routines: row selection,
// erase, program and read of a row, silicon id and status checks. Called
// by the operation dispatch.
//
// A row is shifted as sixteen slices through each device's data register
// of n bits: the row's n data words carry 16 bits each in their low
// halves, read as one stream (bit t = bit t mod 16 of word t / 16), and
// slice s is stream bits s * n to s * n + n - 1.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_lcv_jtag.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_cpld.h"
#include "pgmio_svf_internal.h"

namespace {

using namespace pgmio_lcv_jtag;

// Register kinds of the device parameter query.
constexpr unsigned k_address_register = 0;
constexpr unsigned k_data_register = 6;
constexpr unsigned k_silicon_id_register = 7;
constexpr unsigned k_status_register = 9;

// The one silicon-id entry of a configuration device: its column and count.
constexpr uint32_t k_silicon_id_column = 1656;
constexpr uint32_t k_silicon_id_count = 4;

constexpr unsigned k_no_column = 0xFFFFFFFFu;

unsigned char* bytes_of(char* p) { return reinterpret_cast<unsigned char*>(p); }

// The low halves of `n_words` words as a byte stream (two bytes a word,
// low byte first), so that stream bit t is bit t of the bytes.
void pack_halves(const uint32_t* words, unsigned n_words, std::vector<unsigned char>& stream) {
    stream.resize(size_t{n_words} * 2);
    for (unsigned w = 0; w < n_words; ++w) {
        stream[2 * size_t{w}] = static_cast<unsigned char>(words[w]);
        stream[2 * size_t{w} + 1] = static_cast<unsigned char>(words[w] >> 8);
    }
}

}  // namespace

unsigned PGMIO_SVF::lcv_image_bits(unsigned position) const {
    // The position's buffer in whole bytes (the EEPROM routines' guard).
    const uint64_t bits = (svf_cpld::image_capacity_bits(*this, position) + 7) / 8 * 8;
    return static_cast<unsigned>(std::min<uint64_t>(bits, 0xFFFFFFF8u));
}

void PGMIO_SVF::load_ir_long_wait(unsigned instruction, uint64_t wait_us, unsigned position) {
    if (wait_us <= 0xFFFFFFFFu) {
        load_ir(instruction, static_cast<unsigned>(wait_us), nullptr, position, true);
        return;
    }
    // load_ir's settle takes 32-bit microseconds: write the instruction
    // without it, then the whole wait (never below the minimum settle).
    const bool settle = skip_settle;
    skip_settle = true;
    load_ir(instruction, 0, nullptr, position, true);
    skip_settle = settle;
    if (!skip_settle)
        create_statement(SVFE_RUNTEST, "IDLE", std::max(compute_qword_n_tcks(wait_us), compute_n_tcks(min_wait)),
                         "IDLE", nullptr);
}

void PGMIO_SVF::lcv_select_wl(unsigned row) {
    const unsigned before = column_address;
    column_address = row;
    // The device steps to the next row by itself after a row's data.
    if (before != k_no_column && row == before + 1) return;
    if (row == 0) {
        load_ir(k_reset_row_address, 5);
        return;
    }
    if (m_dr_data == nullptr || m_dr_length == nullptr) SVF_INTERNAL_ERROR("lcv_select_wl");
    const unsigned char address[4] = {static_cast<unsigned char>(row), static_cast<unsigned char>(row >> 8),
                                      static_cast<unsigned char>(row >> 16), static_cast<unsigned char>(row >> 24)};
    for (unsigned p = 0; p < n_files; ++p) {
        const unsigned n = pgmio_pcf_data_get_device_parameter(p, static_cast<int>(row), k_address_register);
        if (m_dr_data[p] == nullptr || n > lcv_image_bits(p)) SVF_INTERNAL_ERROR("lcv_select_wl");
        unsigned char* image = bytes_of(m_dr_data[p]);
        PGM_BIT_ARRAY::fill_bits(image, 0, n, false);
        // The address, least significant bit first, repeated over a
        // register longer than 32 bits.
        if (n > 1)
            for (unsigned j = 0; j < n; j += 32) PGM_BIT_ARRAY::copy_bits(image, j, address, 0, std::min(32u, n - j));
        m_dr_length[p] = n;
    }
    load_ir(k_load_row_address, 5);
    load_dr(m_dr_length, m_dr_data, nullptr);
}

void PGMIO_SVF::lcv_bulk_erase(unsigned erase_ms) {
    load_ir_long_wait(k_erase, uint64_t{erase_ms} * 1000u);
    lcv_check_status();
    column_address = k_no_column;
}

void PGMIO_SVF::lcv_check_status() {
    if (m_dr_data == nullptr || m_dr_mask == nullptr || m_dr_length == nullptr) SVF_INTERNAL_ERROR("lcv_check_status");
    for (unsigned p = 0; p < n_files; ++p) {
        const unsigned n = pgmio_pcf_data_get_device_parameter(p, -1, k_status_register);
        if (m_dr_data[p] == nullptr || m_dr_mask[p] == nullptr || n > lcv_image_bits(p))
            SVF_INTERNAL_ERROR("lcv_check_status");
        PGM_BIT_ARRAY::fill_bits(bytes_of(m_dr_data[p]), 0, n, false);
        // The whole status register must read zeros.
        PGM_BIT_ARRAY::fill_bits(bytes_of(m_dr_mask[p]), 0, n, n > 1);
        m_dr_length[p] = n;
    }
    load_ir(k_read_status, 20);
    read_dr(m_dr_length, m_dr_data, m_dr_mask, nullptr);
}

bool PGMIO_SVF::lcv_create_silicon_id_vectors(unsigned short** values, unsigned* n_values) {
    if (m_dr_data == nullptr || m_dr_mask == nullptr || m_dr_length == nullptr)
        SVF_INTERNAL_ERROR("lcv_create_silicon_id_vectors");
    load_ir(k_read_silicon_id, 5);
    for (unsigned p = 0; p < n_files; ++p) {
        if (m_dr_data[p] == nullptr || m_dr_mask[p] == nullptr) SVF_INTERNAL_ERROR("lcv_create_silicon_id_vectors");
        unsigned char* data = bytes_of(m_dr_data[p]);
        unsigned char* mask = bytes_of(m_dr_mask[p]);
        if (pgmio_pcf_data_get_device_parameter(p, -1, k_address_register) <= 1) {
            PGM_BIT_ARRAY::fill_bits(data, 0, 1, false);
            PGM_BIT_ARRAY::fill_bits(mask, 0, 1, false);
            m_dr_length[p] = 1;
            continue;
        }
        PGMIO_PCF_INFO* info = tree_info_pp[p];
        std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
        const unsigned selected = info->get_device_tree();
        if (mapped == nullptr || selected >= mapped->size() || (*mapped)[selected] == nullptr)
            SVF_INTERNAL_ERROR("lcv_create_silicon_id_vectors");
        const PGMIO_PCF_MAPPED_DATA& record = *(*mapped)[selected];
        if (record.m_list1.size() != 1 || values == nullptr || n_values == nullptr || values[p] == nullptr)
            SVF_INTERNAL_ERROR("lcv_create_silicon_id_vectors");
        const PGMIO_PCF_NODE& entry = record.m_list1[0];
        if (entry.start != k_silicon_id_column || entry.third != k_silicon_id_count || n_values[p] != k_silicon_id_count ||
            entry.n_cells < k_silicon_id_count)
            SVF_INTERNAL_ERROR("lcv_create_silicon_id_vectors");

        const unsigned n = pgmio_pcf_data_get_device_parameter(p, -1, k_silicon_id_register);
        if (n > lcv_image_bits(p)) SVF_INTERNAL_ERROR("lcv_create_silicon_id_vectors");
        PGM_BIT_ARRAY::fill_bits(data, 0, n, false);
        PGM_BIT_ARRAY::fill_bits(mask, 0, n, false);
        m_dr_length[p] = n;
        uint32_t value = 0, compare = 0;
        if (n < 32 || !silicon_id_compare(values[p], entry.c(), entry.count, &value, &compare))
            SVF_INTERNAL_ERROR("lcv_create_silicon_id_vectors");
        const unsigned char value_bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                              static_cast<unsigned char>(value >> 16),
                                              static_cast<unsigned char>(value >> 24)};
        const unsigned char mask_bytes[4] = {static_cast<unsigned char>(compare), static_cast<unsigned char>(compare >> 8),
                                             static_cast<unsigned char>(compare >> 16),
                                             static_cast<unsigned char>(compare >> 24)};
        PGM_BIT_ARRAY::copy_bits(data, 0, value_bytes, 0, 32);
        PGM_BIT_ARRAY::copy_bits(mask, 0, mask_bytes, 0, 32);
    }
    read_dr(m_dr_length, m_dr_data, m_dr_mask, nullptr);
    return true;
}

void PGMIO_SVF::generate_lcv_data(uint32_t** data, uint32_t** masks, unsigned* n_words, bool program) {
    if (m_dr_data == nullptr || m_dr_mask == nullptr || m_dr_length == nullptr)
        SVF_INTERNAL_ERROR("generate_lcv_data");
    const unsigned row = column_address;
    const int column = static_cast<int>(row);
    if (!program && row == 0) {
        const unsigned read = verify_margin == 0 ? k_read_margin_low
                              : verify_margin == 2 ? k_read_margin_high
                                                   : k_read_normal;
        load_ir(read, 20);
    }

    // Each taking-part position's row as a byte stream, read slice by slice.
    std::vector<unsigned> lengths(n_files);
    std::vector<std::vector<unsigned char>> data_streams(n_files), mask_streams(n_files);
    for (unsigned p = 0; p < n_files; ++p) {
        const unsigned n = pgmio_pcf_data_get_device_parameter(p, column, k_data_register);
        lengths[p] = n;
        if (m_dr_data[p] == nullptr || m_dr_mask[p] == nullptr || n > lcv_image_bits(p))
            SVF_INTERNAL_ERROR("generate_lcv_data");
        if (n < 2) continue;
        // Sixteen slices of n bits read the row's words 0 to n - 1.
        if (data == nullptr || data[p] == nullptr || (n_words != nullptr && n_words[p] < n))
            SVF_INTERNAL_ERROR("generate_lcv_data");
        pack_halves(data[p], n, data_streams[p]);
        if (masks != nullptr && masks[p] != nullptr) pack_halves(masks[p], n, mask_streams[p]);
    }

    for (unsigned s = 0; s < k_slices; ++s) {
        for (unsigned p = 0; p < n_files; ++p) {
            const unsigned n = lengths[p];
            unsigned char* image = bytes_of(m_dr_data[p]);
            unsigned char* mask = bytes_of(m_dr_mask[p]);
            m_dr_length[p] = n;
            if (n < 2) {
                PGM_BIT_ARRAY::fill_bits(image, 0, n, false);
                PGM_BIT_ARRAY::fill_bits(mask, 0, n, false);
                continue;
            }
            PGM_BIT_ARRAY::copy_bits(image, 0, data_streams[p].data(), uint64_t{s} * n, n);
            if (!mask_streams[p].empty())
                PGM_BIT_ARRAY::copy_bits(mask, 0, mask_streams[p].data(), uint64_t{s} * n, n);
            else
                PGM_BIT_ARRAY::fill_bits(mask, 0, n, false);
        }
        const bool first_slice_of_row_0 = row == 0 && s == 0;
        if (program && first_slice_of_row_0) load_ir(k_load_program_data, 5);
        if (!program && masks != nullptr)
            read_dr(m_dr_length, m_dr_data, m_dr_mask, nullptr);
        else
            load_dr(m_dr_length, m_dr_data, nullptr);
        if (!program) continue;
        if (!first_slice_of_row_0) {
            runtest("IDLE", program_pulse, "IDLE", nullptr);
            continue;
        }
        // Row 0 is selected again and programmed with the pulse as the
        // program instruction's settle; the done bit lies in slice 0 of
        // row 0, so the done-bit step ends here.
        lcv_select_wl(0);
        load_ir(k_program, program_pulse);
        if (m_phase_program_done) break;
    }
}
