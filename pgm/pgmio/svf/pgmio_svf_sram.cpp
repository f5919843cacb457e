// The SVF writer's SRAM-FPGA steps: configuration with the whole
// bitstream in one scan, start-up, oscillator bypass and IOCSR reload.
// Called by the file driver.
//
// Each device is configured alone: its instructions go to its position
// and BYPASS to the others, and its configuration scan carries one bypass
// bit for every other position (the positions nearer TDO first).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "devinfo/devinfo.h"
#include "pgm_bit_array.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sram_jtag.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"

namespace {

using pgmio_sram_jtag::k_after_iocsr;
using pgmio_sram_jtag::k_config_io;
using pgmio_sram_jtag::k_configure;
using pgmio_sram_jtag::k_osc_bypass_at_end;
using pgmio_sram_jtag::k_osc_bypass_before;
using pgmio_sram_jtag::k_pre_config;
using pgmio_sram_jtag::k_read_status;
using pgmio_sram_jtag::k_startup;

// Ones ahead of a bitstream: 32 for the Trenn 10K family, 176 otherwise.
uint64_t lead_bits(const std::string& jtag_name) { return PGM_NAME_INFO::IS_ANY_TRENN10K(jtag_name) ? 32 : 176; }

// A zeroed scan image of n_bits bits (at least one byte).
std::unique_ptr<unsigned char[]> zero_image(uint64_t n_bits) {
    const uint64_t n = std::max<uint64_t>((n_bits + 7) / 8, 1);
    std::unique_ptr<unsigned char[]> image(new unsigned char[n]);
    std::memset(image.get(), 0, n);
    return image;
}

bool has_bitstream(const PGM_CHAIN_ELEMENT* element) {
    return element != nullptr && element->get_bitstream_size(true, 0) > 1;
}

const ZODAVO_DEVICE_INFO* device_info(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element->get_device();
    return device != nullptr ? device->get_info() : nullptr;
}

}  // namespace

void PGMIO_SVF::fail_sram_device(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
    pgmio_post(pgmio_msg_e_svf_does_not_support(device != nullptr ? device->get_name() : std::string()));
    m_sram_failed = true;
}

PGMIO_BIT_VECTOR* PGMIO_SVF::make_configuration_bitstream(PGM_CHAIN_ELEMENT* element) {
    bool ok = true;
    PGMIO_BIT_VECTOR* bitstream =
        m_bitstream_hook != nullptr
            ? m_bitstream_hook(element, &ok)
            : PGMIO_F2P::create_concatenated_bitstream(element, &ok, true, true, 0,
                                                       static_cast<PGMIO_CONFIG_SCHEME>(0), false, nullptr);
    if (bitstream != nullptr && ok) return bitstream;
    // The engine's own messages stand; the file cannot carry this device.
    delete bitstream;
    fail_sram_device(element);
    return nullptr;
}

void PGMIO_SVF::generate_trenn_data() {
    const unsigned n = n_files;
    if (n != 0 && (m_device_chain == nullptr || m_device_chain->size() < n)) SVF_INTERNAL_ERROR("device_chain");
    for (unsigned i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT* element = (*m_device_chain)[n - 1 - i];
        if (!has_bitstream(element) || engine_position(i)) continue;
        const uint64_t b = element->get_bitstream_size(true, 0);
        if (tree_info_pp == nullptr || tree_info_pp[i] == nullptr) SVF_INTERNAL_ERROR("this->tree_info_pp[n] != NULL");
        const std::vector<PGMIO_PCF_FILE_INFO*>* tree = tree_info_pp[i]->get_tree();
        if (tree == nullptr || tree->empty() || (*tree)[0] == nullptr)
            SVF_INTERNAL_ERROR("this->tree_info_pp[n]->get_tree() != NULL");
        const PGMIO_JTAG_CONSTANTS* jtag = (*tree)[0]->get_jtag_constants();
        const uint64_t status_bits = jtag != nullptr ? jtag->m_dr_length : 0;
        const uint64_t done_index = jtag != nullptr ? jtag->m_condone_index : 0;
        // The CONF_DONE read needs its bit inside the status register.
        if (done_index >= status_bits) {
            fail_sram_device(element);
            return;
        }
        const uint64_t lead = lead_bits(tree_info_pp[i]->get_jtag_device_name());

        // The scan, bit 0 first: i bypass zeros, the lead ones, the
        // bitstream, the zero postamble, then the remaining bypass zeros.
        const uint64_t total = n + uint64_t{m_trailer_size} + lead + b - 1;
        std::unique_ptr<unsigned char[]> tdi;
        {
            std::unique_ptr<PGMIO_BIT_VECTOR> bitstream(make_configuration_bitstream(element));
            if (bitstream == nullptr) return;
            tdi = zero_image(total);
            PGM_BIT_ARRAY::fill_bits(tdi.get(), i, lead, true);
            uint64_t to = i + lead;
            uint64_t from = 0;
            pgmio_pcf_data_copy_bits(reinterpret_cast<char*>(tdi.get()), &to,
                                     reinterpret_cast<const char*>(bitstream->get_base_address()), &from,
                                     std::min(b, bitstream->get_bit_size()));
        }

        const ZODAVO_DEVICE_INFO* info = device_info(element);
        if (info != nullptr && info->pre_config_wait) {
            create_statement(SVFE_RUNTEST, "IDLE", 200, "IDLE", nullptr);
            load_ir(k_pre_config, 1000000, nullptr, i, true);
        }
        if (element->use_config_io() && info != nullptr && info->config_io) {
            if (info->config_io_wait_tck != 0)
                create_statement(SVFE_RUNTEST, "IDLE", info->config_io_wait_tck, "IDLE", nullptr);
            load_ir(k_config_io, 1000, nullptr, i, true);
        }
        load_ir_long_wait(k_configure, uint64_t{info != nullptr ? info->config_wait_10us : 0u} * 10u, i);
        create_statement(SVFE_SDR, total, reinterpret_cast<const char*>(tdi.get()), nullptr, nullptr, nullptr, nullptr);
        tdi.reset();

        load_ir(k_read_status, 5, nullptr, i, true);
        // CONF_DONE must read 1; nothing else of the scan is compared.
        const uint64_t read_bits = n + status_bits - 1;
        std::unique_ptr<unsigned char[]> zeros = zero_image(read_bits);
        std::unique_ptr<unsigned char[]> done = zero_image(read_bits);
        PGM_BIT_ARRAY::fill_bits(done.get(), i + done_index, 1, true);
        create_statement(SVFE_SDR, read_bits, reinterpret_cast<const char*>(zeros.get()),
                         reinterpret_cast<const char*>(done.get()), reinterpret_cast<const char*>(done.get()), nullptr,
                         nullptr);
    }
}

void PGMIO_SVF::generate_trenn_startup_data() {
    uint32_t wait = 5;
    bool any = false;
    if (m_device_chain != nullptr) {
        const size_t n = m_device_chain->size();
        for (size_t k = 0; k < n; ++k) {
            const PGM_CHAIN_ELEMENT* element = (*m_device_chain)[k];
            if (element == nullptr || element->get_bitstream_size(true, 0) == 0 ||
                engine_position(static_cast<unsigned>(n - 1 - k)))
                continue;
            any = true;
            if (const ZODAVO_DEVICE_INFO* info = device_info(element)) wait = std::max(wait, info->startup_wait_us);
        }
    }
    if (!any) return;
    // In this mode every device with a bitstream takes the instruction.
    svf_mode = SVF_TRENN_MODE;
    load_ir(k_startup, wait, nullptr, k_all_positions, true);
    create_statement(SVFE_RUNTEST, "IDLE", 512, "IDLE", nullptr);
}

void PGMIO_SVF::intosc_bypass(bool at_end) {
    const unsigned n = n_files;
    if (n != 0 && (m_device_chain == nullptr || m_device_chain->size() < n)) SVF_INTERNAL_ERROR("device_chain");
    std::vector<unsigned> positions;
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* element = (*m_device_chain)[n - 1 - p];
        if (has_bitstream(element) && !engine_position(p) && element->ormandves_special_treat(2))
            positions.push_back(p);
    }
    if (positions.empty()) return;
    if (at_end) {
        const char* reset[] = {"RESET"};
        create_statement(SVFE_STATE, 1, reset, nullptr);
        create_statement(SVFE_RUNTEST, "IDLE", 8192, "IDLE", nullptr);
    }
    for (const unsigned p : positions) load_ir(at_end ? k_osc_bypass_at_end : k_osc_bypass_before, 1, nullptr, p, true);
}

void PGMIO_SVF::reconfigure_iocsr() {
    const unsigned n = n_files;
    if (n != 0 && (m_device_chain == nullptr || m_device_chain->size() < n)) SVF_INTERNAL_ERROR("device_chain");
    for (unsigned i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT* element = (*m_device_chain)[n - 1 - i];
        if (!has_bitstream(element) || engine_position(i) ||
            !(element->ormandves_special_treat(0) || skip_sram_configuration))
            continue;
        // A device without IOCSR data cannot be reloaded: the file fails.
        const uint64_t m = element->get_iocsr_size();
        const PGMIO_BITFIELD* image = element->get_bitfield();
        const unsigned char* cff = image != nullptr ? image->get_cff_base_address() : nullptr;
        if (m == 0 || cff == nullptr) {
            fail_sram_device(element);
            return;
        }
        const char* reset[] = {"RESET"};
        create_statement(SVFE_STATE, 1, reset, nullptr);
        create_statement(SVFE_RUNTEST, "IDLE", 8192, "IDLE", nullptr);

        load_ir(k_config_io, 1000, nullptr, i, true);
        const uint64_t load_bits = n - 1 + m;
        std::unique_ptr<unsigned char[]> tdi = zero_image(load_bits);
        uint64_t to = i;
        uint64_t from = 0;
        pgmio_pcf_data_copy_bits(reinterpret_cast<char*>(tdi.get()), &to, reinterpret_cast<const char*>(cff), &from, m);
        create_statement(SVFE_SDR, load_bits, reinterpret_cast<const char*>(tdi.get()), nullptr, nullptr, nullptr,
                         nullptr);

        load_ir(k_after_iocsr, 1000, nullptr, i, true);
        const uint64_t tail_bits = uint64_t{n} + 31;
        std::unique_ptr<unsigned char[]> zeros = zero_image(tail_bits);
        create_statement(SVFE_SDR, tail_bits, reinterpret_cast<const char*>(zeros.get()), nullptr, nullptr, nullptr,
                         nullptr);
    }
}
