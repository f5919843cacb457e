// PGMIO_JAM's per-family template sections, the ISP clamp vector and the
// verify masks of the OLVAN7000AE-class array words.
//
// Each section member prepares the writer for one kind of device data
// (svf_mode, column count, current column, output stream), writes what the
// section itself declares and hands over to the data generator
// (create_vectors). The MARROWICK key-programming section fills its three
// arrays from the elements' images itself.
//
// Every position computed from control data (clamp cells, mask words, rows,
// user-code bits) is checked before it is used: a position outside its
// buffer is an internal error, never a write or read beside it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "pgm_bit_array.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cpld_row_order.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_ekp_sequence.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_format.h"
#include "pgmio_galloch_jtag.h"
#include "pgmio_jam_compress.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jam_isc_internal.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_lcv_jtag.h"
#include "pgmio_marrowick_jtag.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_sram_jtag.h"
#include "prefstore/prefstore.h"

namespace {

// The user-mode entry delay of a MARROWICK clamp, in microseconds, unless
// user setting 86 switches setting 87's value on.
constexpr int k_mk_user_mode_delay_us = pgmio_marrowick_jtag::k_user_mode_delay_us;

// The array buffer goes (overwritten first: it may hold key data); size and
// fill index 0.
void release_buffer(PGMIO_JAM& w) {
    w.apl_release_buffer();
    w.svf_apl_buffer_index = 0;
}

// A zeroed buffer of `n_bytes` in place of the writer's (released first);
// false when memory is refused.
bool new_buffer(PGMIO_JAM& w, unsigned int n_bytes) {
    release_buffer(w);
    return w.apl_alloc_buffer(&w.svf_apl_buffer, &w.svf_apl_buffer_size, n_bytes);
}

// Chain element i (chain order) of the writer.
std::vector<PGM_CHAIN_ELEMENT*>& chain_of(PGMIO_JAM& w) {
    if (w.m_device_chain == nullptr) JAM_INTERNAL_ERROR("m_device_chain != NULL");
    return *w.m_device_chain;
}

// The mapped-data record of the current field-tree page of an info.
PGMIO_PCF_MAPPED_DATA* current_page(PGMIO_PCF_INFO* info) {
    std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info != nullptr ? info->get_mapped_tree() : nullptr;
    if (mapped == nullptr) JAM_INTERNAL_ERROR("mapped_tree != NULL");
    if (info->get_device_tree() >= mapped->size() || (*mapped)[info->get_device_tree()] == nullptr)
        JAM_INTERNAL_ERROR("device_tree < mapped_tree->size()");
    return (*mapped)[info->get_device_tree()];
}

bool programming_file_loaded(const PGM_CHAIN_ELEMENT* element) {
    return element->get_pcf_info() != nullptr && element->get_pcf_info()->is_obj_loaded();
}

// Whether the clamp vector of `svf_mode` clamps the element's pins, and the
// output-enable value that means "driven" for it.
bool clamps(PGM_CHAIN_ELEMENT* element, unsigned int svf_mode, bool* oe_active) {
    PGM_JTAG_BSR* bsr = element->get_jtag_bsr();
    const ZOD_AVOICE* device = element->get_device();
    if (bsr == nullptr || device == nullptr) return false;
    bool capable = false;
    if (svf_mode != PGMIO_PCF_DATA::SVF_MODE_MARROWICK) {
        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        capable = family == DEV_FAMILY_OLVAN7000B || family == DEV_FAMILY_OLVANV || family == DEV_FAMILY_RENDLE;
        if (oe_active != nullptr) *oe_active = family == DEV_FAMILY_OLVAN7000B;
    } else {
        capable = programming_file_loaded(element) && element->is_marrowick(false);
        if (oe_active != nullptr) *oe_active = false;
    }
    return capable && bsr->use_isp_clamp();
}

// The bits the clamp vector of the writer's svf_mode takes (2 per pin of a
// clamped device, 1 per other device) and the number of clamped pins.
void count_clamp_bits(PGMIO_JAM& w, uint64_t* n_bits, uint64_t* n_pins) {
    *n_bits = 0;
    *n_pins = 0;
    for (PGM_CHAIN_ELEMENT* element : chain_of(w)) {
        if (clamps(element, w.svf_mode, nullptr)) {
            const uint32_t pins = element->get_jtag_bsr()->n_bsr_cells();
            *n_bits += 2 * uint64_t{pins};
            *n_pins += pins;
        } else {
            *n_bits += 1;
        }
    }
}

// The ISP clamp array of a clamp section (operation 8): its bit count and
// the number of clamped pins; false when memory is refused.
bool write_clamp_array(PGMIO_JAM& w, uint64_t* n_bits_out, uint64_t* n_pins_out) {
    uint64_t n_bits = 0, n_pins = 0;
    count_clamp_bits(w, &n_bits, &n_pins);
    if (n_bits == 0) JAM_INTERNAL_ERROR("n_total_clamp_bits > 0");
    w.operation = 8;
    if (!new_buffer(w, static_cast<unsigned int>((n_bits + 7) / 8))) return false;
    w.svf_apl_buffer_index = n_bits;
    w.create_clamp_vector(reinterpret_cast<unsigned char*>(w.svf_apl_buffer));
    w.apl_write_buffer();
    release_buffer(w);
    if (n_bits_out != nullptr) *n_bits_out = n_bits;
    if (n_pins_out != nullptr) *n_pins_out = n_pins;
    return true;
}

// What the template's MARROWICK procedures read besides the section's
// arrays: the instruction codes, waits and fixed words the SVF writer
// shifts (shared through pgmio_marrowick_jtag.h), and per chain index which
// devices the flash run works on (A1000), their id code and its mask
// (A1001), their feature-id read (A1002: bit address, expected word, mask)
// and their ISP clamp (A1003: cells, 0 when not clamped; the input,
// output-enable and output offsets within a cell; the condone and nstatus
// bits, -1 when the records give none); then the work arrays, sized for
// the chain. Background programming (setting or element flag) takes the
// background entry and exit and no clamp, as the SVF writer does.
bool write_marrowick_constants(PGMIO_JAM& w, std::ostream& out) {
    namespace mj = pgmio_marrowick_jtag;
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(w);
    const size_t n = chain.size();
    bool background = cfg_is_on("olvan10_background_programming", false);
    std::vector<int64_t> part(n, 0), ids(2 * n, 0), fids(3 * n, 0), clamp(6 * n, 0);
    bool any_clamp = false;
    for (size_t i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (!element->is_marrowick(false) || !programming_file_loaded(element)) continue;
        part[i] = 1;
        if (element->get_back_ground_prog()) background = true;
        const ZOD_AVOICE* device = element->get_device();
        if (device->jtag_info() != nullptr) {
            ids[2 * i] = static_cast<int32_t>(device->jtag_info()->idcode(0).value);
            ids[2 * i + 1] = static_cast<int32_t>(device->jtag_info()->idcode(0).mask);
        }
        PGM_PCF_CONTAINER* container = device->get_pcf_info();
        const std::vector<PGMIO_PCF_FILE_INFO*>* records =
            container != nullptr ? container->get_pcf_file_info(stl_tolower_copy(device->get_pcf())) : nullptr;
        const PGMIO_INTERNAL_FLASH_CONSTANTS* flash =
            records != nullptr && records->size() > 1 && (*records)[1] != nullptr
                ? (*records)[1]->get_internal_flash_constants()
                : nullptr;
        uint32_t width = 0, address = 0;
        if (flash != nullptr) flash->get_block_info(8, width, address);
        mj::FID fid;
        if (!mj::fid_check(*device, width, &fid)) JAM_INTERNAL_ERROR("flash_width == 64 || flash_width == 128");
        fids[3 * i] = int64_t{fid.byte_address} * 8;
        fids[3 * i + 1] = static_cast<int32_t>(fid.expected);
        fids[3 * i + 2] = static_cast<int32_t>(fid.mask);
        if (!clamps(element, w.svf_mode, nullptr)) continue;
        const PGM_JTAG_BSR* bsr = element->get_jtag_bsr();
        clamp[6 * i] = bsr->n_bsr_cells();
        clamp[6 * i + 1] = bsr->get_input_offset(0);
        clamp[6 * i + 2] = bsr->get_oe_offset(0);
        clamp[6 * i + 3] = bsr->get_output_offset(0);
        clamp[6 * i + 4] = clamp[6 * i + 5] = -1;
        const PGMIO_PCF_INFO* own = element->get_pcf_info();
        const std::vector<PGMIO_PCF_FILE_INFO*>* tree = own != nullptr ? own->get_tree() : nullptr;
        const PGMIO_JTAG_CONSTANTS* jtag =
            tree != nullptr && !tree->empty() && (*tree)[0] != nullptr ? (*tree)[0]->get_jtag_constants() : nullptr;
        if (jtag != nullptr) {
            // Both bit pairs lie inside the device's cells, as the SVF
            // writer's clamp requires.
            const uint64_t cells = uint64_t{bsr->n_bsr_cells()} * 3;
            if (uint64_t{jtag->m_condone_index} + 2 > cells || uint64_t{jtag->m_nstatus_index} + 2 > cells)
                JAM_INTERNAL_ERROR("bit_index < n_clamp_bits[n]");
            clamp[6 * i + 4] = jtag->m_condone_index;
            clamp[6 * i + 5] = jtag->m_nstatus_index;
        }
        any_clamp = true;
    }
    const std::pair<const char*, int64_t> constants[] = {
        {"V1000", mj::k_address_shift},
        {"V1001", mj::k_read},
        {"V1002", mj::k_program},
        {"V1003", mj::k_program_dsm},
        {"V1004", mj::k_dsm_clear},
        {"V1005", mj::k_dsm_verify},
        {"V1006", mj::k_idcode},
        {"V1007", mj::k_clamp},
        {"V1008", background ? mj::k_enter_isp_background : mj::k_enter_isp},
        {"V1009", background ? mj::k_enter_isp_background : mj::k_enter_isp_clamp},
        {"V1010", background ? mj::k_exit_isp_background : mj::k_exit_isp},
        {"V1011", mj::k_start_up},
        {"V1012", mj::k_settle_us},
        {"V1013", mj::k_long_settle_us},
        {"V1014", mj::k_program_pulse_us},
        {"V1015", mj::k_clamp_settle_us},
        {"V1016", mj::k_start_up_first_us},
        {"V1017", mj::k_start_up_second_us},
        {"V1018", mj::k_block_bits},
        {"V1019", mj::k_address_bits},
        {"V1020", mj::k_word_bits},
        {"V1021", static_cast<int32_t>(mj::k_done_pattern)},
        {"V1022", any_clamp && !background ? 1 : 0},
    };
    for (const auto& [name, value] : constants) out << "INTEGER " << name << " = " << value << ";\n";
    auto integers = [&out](const char* name, const std::vector<int64_t>& values) {
        out << "INTEGER " << name << "[" << values.size() << "] = ";
        for (size_t k = 0; k < values.size(); ++k) out << values[k] << (k + 1 < values.size() ? ", " : ";\n");
    };
    integers("A1000", part);
    integers("A1001", ids);
    integers("A1002", fids);
    integers("A1003", clamp);
    for (const char* name : {"A1004", "A1005", "A1006"}) out << "INTEGER " << name << "[" << n << "];\n";
    // A1013 is the zeros the internal-flash procedures shift.
    for (const char* name : {"A1010", "A1011", "A1012"})
        out << "BOOLEAN " << name << "[" << uint64_t{mj::k_word_bits} * n << "];\n";
    pgmio_jam_write_zero_array(out, "A1013", uint64_t{mj::k_word_bits} * n);
    return true;
}

// What the template's MARROWICK key-programming procedures read besides
// the three key arrays: the instruction codes and waits the SVF writer
// shifts (pgmio_marrowick_jtag.h), and per chain index the device's place
// among the key devices of A176-A178 (A1020, -1 for any other device) and
// its id code and mask (A1021); then the work arrays, sized for the chain.
bool write_marrowick_key_constants(PGMIO_JAM& w, std::ostream& out) {
    namespace mj = pgmio_marrowick_jtag;
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(w);
    const size_t n = chain.size();
    std::vector<int64_t> place(n, -1), ids(2 * n, 0);
    int64_t key_devices = 0;
    for (size_t i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (!element->is_ekp_marrowick(nullptr) || !programming_file_loaded(element)) continue;
        place[i] = key_devices++;
        const ZOD_AVOICE* device = element->get_device();
        if (device != nullptr && device->jtag_info() != nullptr) {
            ids[2 * i] = static_cast<int32_t>(device->jtag_info()->idcode(0).value);
            ids[2 * i + 1] = static_cast<int32_t>(device->jtag_info()->idcode(0).mask);
        }
    }
    const std::pair<const char*, int64_t> constants[] = {
        {"V1070", mj::k_address_shift}, {"V1071", mj::k_read},          {"V1072", mj::k_program},
        {"V1073", mj::k_program_dsm},   {"V1074", mj::k_dsm_clear},     {"V1075", mj::k_dsm_verify},
        {"V1076", mj::k_idcode},        {"V1077", mj::k_enable_isp},    {"V1078", mj::k_disable_isp},
        {"V1079", mj::k_settle_us},     {"V1080", mj::k_long_settle_us}, {"V1081", mj::k_key_isp_settle_us},
        {"V1082", mj::k_program_pulse_us}, {"V1083", mj::k_word_bits},  {"V1084", mj::k_address_bits},
    };
    for (const auto& [name, value] : constants) out << "INTEGER " << name << " = " << value << ";\n";
    auto integers = [&out](const char* name, const std::vector<int64_t>& values) {
        out << "INTEGER " << name << "[" << values.size() << "] = ";
        for (size_t k = 0; k < values.size(); ++k) out << values[k] << (k + 1 < values.size() ? ", " : ";\n");
    };
    integers("A1020", place);
    integers("A1021", ids);
    out << "INTEGER A1022[" << n << "];\n";
    // A1025 is the zeros the key procedures shift and copy.
    for (const char* name : {"A1023", "A1024", "A1026"})
        out << "BOOLEAN " << name << "[" << uint64_t{mj::k_word_bits} * n << "];\n";
    pgmio_jam_write_zero_array(out, "A1025", uint64_t{mj::k_word_bits} * n);
    return true;
}

// The name a refusal of the element's device gives (none without a device).
std::string refused_device_name(const ZOD_AVOICE* device) {
    return device != nullptr ? device->get_name() : std::string();
}

}  // namespace

void pgmio_jam_write_startup_constants(PGMIO_JAM& w, std::ostream& out) {
    uint32_t wait = 5;
    for (unsigned int k = 0; k < w.n_files; ++k) {
        PGM_CHAIN_ELEMENT* element = w.jam_chain_element(k);
        const ZOD_AVOICE* device = element->get_device();
        const ZODAVO_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
        if (w.jam_sram_bitstream_size(element) > 0 && info != nullptr) wait = std::max(wait, info->startup_wait_us);
    }
    out << "INTEGER V512 = " << pgmio_sram_jtag::k_startup << ";\n";
    out << "INTEGER V517 = " << wait << ";\n";
}

namespace {

// What the template's configuration procedures read besides the bitstream
// array: the instruction codes, the start-up wait over the devices with a
// bitstream, the trailer length (the array's 0xFF trailer is shifted as
// zeros, as the SVF writer shifts it) and, per device in chain order, the
// configuration wait in microseconds (A220), the length of the status
// register read for CONF_DONE (A221), the steps before configuration (A222:
// 1 the pre-configuration wait, 2 CONFIG_IO, 4 the oscillator bypass) and
// the wait in clock cycles before CONFIG_IO (A223); then the status read's
// data (A224, zeros) and its expected bits and mask (A225), as long as the
// longest status register. A device with a bitstream whose status register
// cannot hold its CONF_DONE bit (A60), as a record without JTAG lengths,
// could only be configured unchecked: it is refused (210066) as the SVF
// writer refuses it, and nothing is written.
bool write_sram_configuration_constants(PGMIO_JAM& w, std::ostream& out) {
    const unsigned int n = w.n_files;
    std::string waits, lengths, steps, io_waits;
    uint64_t longest = 1;
    for (unsigned int k = 0; k < n; ++k) {
        PGM_CHAIN_ELEMENT* element = w.jam_chain_element(k);
        const ZOD_AVOICE* device = element->get_device();
        const ZODAVO_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
        const bool bitstream = w.jam_sram_bitstream_size(element) > 1;
        uint64_t wait = 0, length = 0, io_wait = 0;
        unsigned int step = 0;
        if (bitstream) {
            const std::vector<PGMIO_PCF_FILE_INFO*>* tree = w.jam_device_info(k)->get_tree();
            const PGMIO_JTAG_CONSTANTS* jtag =
                tree != nullptr && !tree->empty() && (*tree)[0] != nullptr ? (*tree)[0]->get_jtag_constants() : nullptr;
            if (jtag == nullptr || jtag->m_condone_index >= jtag->m_dr_length)
                return w.refuse_device(refused_device_name(device));
            length = jtag->m_dr_length;
            longest = std::max(longest, length);
            if (info != nullptr) {
                wait = uint64_t{info->config_wait_10us} * 10u;
                if (info->pre_config_wait) step |= 1;
                if (element->use_config_io() && info->config_io) {
                    step |= 2;
                    io_wait = info->config_io_wait_tck;
                }
            }
            if (element->ormandves_special_treat(2)) step |= 4;
        }
        const char* separator = k == 0 ? "" : ", ";
        waits += separator + std::to_string(wait);
        lengths += separator + std::to_string(length);
        steps += separator + std::to_string(step);
        io_waits += separator + std::to_string(io_wait);
    }
    out << "INTEGER V510 = " << pgmio_sram_jtag::k_configure << ";\n";
    out << "INTEGER V511 = " << pgmio_sram_jtag::k_read_status << ";\n";
    out << "INTEGER V513 = " << pgmio_sram_jtag::k_pre_config << ";\n";
    out << "INTEGER V514 = " << pgmio_sram_jtag::k_config_io << ";\n";
    out << "INTEGER V515 = " << pgmio_sram_jtag::k_osc_bypass_before << ";\n";
    out << "INTEGER V516 = " << pgmio_sram_jtag::k_osc_bypass_at_end << ";\n";
    pgmio_jam_write_startup_constants(w, out);
    out << "INTEGER V518 = " << w.m_trailer_size << ";\n";
    out << "INTEGER A220[" << n << "] = " << waits << ";\n";
    out << "INTEGER A221[" << n << "] = " << lengths << ";\n";
    out << "INTEGER A222[" << n << "] = " << steps << ";\n";
    out << "INTEGER A223[" << n << "] = " << io_waits << ";\n";
    pgmio_jam_write_zero_array(out, "A224", longest);
    out << "BOOLEAN A225[" << longest << "];\n";
    return true;
}

// "INTEGER name[count] = v0, v1, ...;" with value(i) for each element; an
// empty list is declared with one element 0.
template <typename VALUE>
void write_integer_list(std::ostream& out, const char* name, size_t count, VALUE&& value) {
    out << "INTEGER " << name << "[" << std::max<size_t>(count, 1) << "] = ";
    if (count == 0) out << "0";
    for (size_t i = 0; i < count; ++i) out << (i == 0 ? "" : ", ") << value(i);
    out << ";\n";
}

// The LCV section's constants for the template's procedures (after A53,
// which holds every used row's sixteen slices, each the devices' bits in
// position order, the device nearest TDO first): the instruction codes and
// waits the SVF writer uses, and per chain index the register lengths, the
// row count, the silicon-id compare (four bytes of value and mask), the
// instruction of a device that does not take part (-1: BYPASS), the done
// bits of row 0 and the verify-mask and valid-bit words of the rows (one
// row when all rows have the same words). False when a device's rows with
// data are not its first rows, which the row walk of the template assumes.
bool write_lcv_constants(PGMIO_JAM& w, std::ostream& out) {
    namespace lcv = pgmio_lcv_jtag;
    const unsigned int n = w.n_files;
    std::vector<unsigned int> data_bits(n), address_bits(n), status_bits(n), id_bits(n), rows(n), done(n);
    std::vector<int> other(n, -1), has_done(n), security(n);
    std::vector<uint32_t> id_value(n), id_mask(n);
    int64_t security_row = -1;
    std::vector<unsigned int> table_base(n), table_rows(n);
    std::vector<uint32_t> masks, valids;
    unsigned int n_rows = 0;
    uint64_t longest = 1;
    uint64_t chain_bits[4] = {0, 0, 0, 0};  // data, address, status, silicon id
    for (unsigned int k = 0; k < n; ++k) {
        const unsigned int d = n - 1 - k;
        const ZOD_AVOICE* device = w.jam_chain_element(k)->get_device();
        PGMIO_PCF_INFO* info = w.tree_info_pp[d];
        const unsigned int length = w.pgmio_pcf_data_get_device_parameter(d, -1, 6);
        if (length <= 1 || info == nullptr) {
            if (device != nullptr && device->is_brisko_provided() && info != nullptr && info->get_tree() != nullptr &&
                !info->get_tree()->empty() && (*info->get_tree())[0] != nullptr &&
                (*info->get_tree())[0]->get_device_constants() != nullptr &&
                (*info->get_tree())[0]->get_device_constants()->m_mode == 1)
                other[k] = static_cast<int>(lcv::k_read_status);
            for (uint64_t& bits : chain_bits) bits += 1;
            table_base[k] = static_cast<unsigned int>(masks.size());
            continue;
        }
        data_bits[k] = length;
        address_bits[k] = w.pgmio_pcf_data_get_device_parameter(d, -1, 0);
        status_bits[k] = w.pgmio_pcf_data_get_device_parameter(d, -1, 9);
        id_bits[k] = w.pgmio_pcf_data_get_device_parameter(d, -1, 7);
        chain_bits[0] += length;
        chain_bits[1] += address_bits[k];
        chain_bits[2] += status_bits[k];
        chain_bits[3] += id_bits[k];
        unsigned int count = 0;
        for (unsigned int c = 0; c < w.n_columns; ++c) {
            if (w.pgmio_pcf_data_get_device_parameter(d, static_cast<int>(c), 0) < 2) continue;
            if (c != count) return w.refuse_device(refused_device_name(device));
            ++count;
        }
        rows[k] = count;
        n_rows = std::max(n_rows, count);

        // The silicon id of the first usable parameter set.
        unsigned int record = 0;
        unsigned short* values = nullptr;
        unsigned int n_values = 0;
        std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
        if (!PGMIO_SVF::find_usable_parameter_set(info, &record, &values, &n_values) || n_values != 4 ||
            mapped == nullptr || record >= mapped->size() || (*mapped)[record] == nullptr ||
            (*mapped)[record]->m_list1.size() != 1 || (*mapped)[record]->m_list1[0].n_cells < 4 || id_bits[k] < 32 ||
            !lcv::silicon_id_compare(values, (*mapped)[record]->m_list1[0].c(), (*mapped)[record]->m_list1[0].count,
                                     &id_value[k], &id_mask[k]))
            return w.refuse_device(refused_device_name(device));

        // The rows' words and the done bits of the record the data came from.
        const unsigned int selected = info->get_device_tree();
        if (selected >= mapped->size() || (*mapped)[selected] == nullptr)
            return w.refuse_device(refused_device_name(device));
        PGMIO_PCF_MAPPED_DATA& map = *(*mapped)[selected];
        bool same = true;
        for (unsigned int c = 0; c < count; ++c) {
            if (c >= map.m_columns.size() || map.m_columns[c].n_cells < length)
                return w.refuse_device(refused_device_name(device));
            if (c > 0)
                same = same && std::equal(map.m_columns[c].c(), map.m_columns[c].c() + length, map.m_columns[0].c()) &&
                       std::equal(map.m_columns[c].d(), map.m_columns[c].d() + length, map.m_columns[0].d());
        }
        table_base[k] = static_cast<unsigned int>(masks.size());
        table_rows[k] = same ? std::min(count, 1u) : count;
        for (unsigned int c = 0; c < table_rows[k]; ++c)
            for (unsigned int word = 0; word < length; ++word) {
                masks.push_back(map.m_columns[c].c()[word] & 0xFFFFu);
                valids.push_back(map.m_columns[c].d()[word] & 0xFFFFu);
            }
        bool done_field = false;
        const PGMIO_PCF_FILE_INFO* file = selected < info->get_tree()->size() ? (*info->get_tree())[selected] : nullptr;
        if (file != nullptr && file->get_data_fields() != nullptr)
            for (const PGMIO_PCF_FIELD* field : *file->get_data_fields())
                if (field != nullptr && (field->get_flags() & 0x800) != 0) done_field = true;
        for (size_t e = 0; done_field && e < map.m_n_list3 && e < map.m_list3.size(); ++e) {
            const PGMIO_PCF_NODE& entry = map.m_list3[e];
            if (entry.start != 0 || !entry.has_cells() || length < 16 * (lcv::k_done_word + 1))
                return w.refuse_device(refused_device_name(device));
            done[k] |= entry.a()[0] & 0xFFFFu;
            has_done[k] = 1;
        }

        // The security bit, as the SVF writer's programming run programs
        // it: the one security entry's row, shifted as zeros over the data
        // register, whose words the entry must cover; every device asking
        // for it in one row, which one selection reaches. A record without
        // such an entry refuses the device.
        if (!info->is_obj_security()) continue;
        if (map.m_n_list2 != 1 || map.m_list2.size() != 1 || map.m_list2[0].third < length ||
            (security_row >= 0 && map.m_list2[0].start != security_row))
            return w.refuse_device(refused_device_name(device));
        security_row = map.m_list2[0].start;
        security[k] = 1;
    }
    for (uint64_t bits : chain_bits) longest = std::max(longest, bits);

    out << "INTEGER V830 = " << lcv::k_enter_isp << ";\n";
    out << "INTEGER V831 = " << lcv::k_exit_isp << ";\n";
    out << "INTEGER V832 = " << lcv::k_read_silicon_id << ";\n";
    out << "INTEGER V833 = " << lcv::k_erase << ";\n";
    out << "INTEGER V834 = " << lcv::k_read_status << ";\n";
    out << "INTEGER V835 = " << lcv::k_load_program_data << ";\n";
    out << "INTEGER V836 = " << lcv::k_reset_row_address << ";\n";
    out << "INTEGER V837 = " << lcv::k_load_row_address << ";\n";
    out << "INTEGER V838 = " << lcv::k_program << ";\n";
    out << "INTEGER V839 = " << lcv::k_read_normal << ";\n";
    // The STAPL writer serves the programming voltage code the SVF writer's
    // command-line road uses.
    constexpr int k_voltage = 4;
    out << "INTEGER V840 = " << lcv::program_pulse_us(k_voltage, 30) << ";\n";
    out << "INTEGER V841 = " << uint64_t{lcv::erase_ms(k_voltage, 100)} * 1000u << ";\n";
    out << "INTEGER V842 = " << n_rows << ";\n";
    out << "INTEGER V843 = " << lcv::k_isp_wait_us << ";\n";
    out << "INTEGER V844 = " << lcv::k_instruction_wait_us << ";\n";
    out << "INTEGER V845 = " << lcv::k_read_wait_us << ";\n";
    out << "INTEGER V846 = " << lcv::k_done_word << ";\n";
    out << "INTEGER V847 = " << longest << ";\n";
    write_integer_list(out, "A830", n, [&](size_t k) { return data_bits[k]; });
    write_integer_list(out, "A831", n, [&](size_t k) { return address_bits[k]; });
    write_integer_list(out, "A832", n, [&](size_t k) { return status_bits[k]; });
    write_integer_list(out, "A833", n, [&](size_t k) { return id_bits[k]; });
    write_integer_list(out, "A834", n, [&](size_t k) { return rows[k]; });
    write_integer_list(out, "A835", 4 * size_t{n}, [&](size_t i) { return (id_value[i / 4] >> (8 * (i % 4))) & 0xFFu; });
    write_integer_list(out, "A836", 4 * size_t{n}, [&](size_t i) { return (id_mask[i / 4] >> (8 * (i % 4))) & 0xFFu; });
    write_integer_list(out, "A837", n, [&](size_t k) { return other[k]; });
    write_integer_list(out, "A838", n, [&](size_t k) { return done[k]; });
    write_integer_list(out, "A839", n, [&](size_t k) { return has_done[k]; });
    write_integer_list(out, "A840", masks.size(), [&](size_t i) { return masks[i]; });
    write_integer_list(out, "A841", valids.size(), [&](size_t i) { return valids[i]; });
    write_integer_list(out, "A842", n, [&](size_t k) { return table_base[k]; });
    write_integer_list(out, "A843", n, [&](size_t k) { return table_rows[k]; });
    out << "INTEGER V1510 = " << security_row << ";\n";
    write_integer_list(out, "A1510", n, [&](size_t k) { return security[k]; });
    out << "BOOLEAN A844[" << longest << "];\n";
    out << "BOOLEAN A845[" << longest << "];\n";
    out << "BOOLEAN A846[" << longest << "];\n";
    return true;
}

// The GALLOCH section's constants for the template's procedures (after A62
// and A63, which hold the pages with data in blocks): the instruction codes
// and waits the SVF writer uses, and per chain index, for the devices
// addressed through their own instruction register (die 0), the register
// lengths, the column count, the erase sectors (start unit and time), the
// flash-id compare of word lines 0 and 1, the verify-mask and valid-bit
// word of each column (in halves), and the done bits of column 16 with that
// column's word 0. False when the mask or valid words of a device's column
// are not one word, which the procedures assume.
bool write_galloch_constants(PGMIO_JAM& w, std::ostream& out) {
    namespace lqg = pgmio_galloch_jtag;
    const unsigned int n = w.n_files;
    std::vector<unsigned int> data_bits(n), wl_bits(n), status_bits(n), columns(n), n_sectors(n), sector_base(n);
    std::vector<unsigned int> units, times, id_value(2 * size_t{n}), id_mask(2 * size_t{n});
    std::vector<uint32_t> masks, valids, done(n), done_word(n);
    std::vector<unsigned int> column_base(n);
    std::vector<int> has_done(n);
    unsigned int most_sectors = 0, most_columns = 0;
    uint64_t longest = 1;
    uint64_t chain_bits[4] = {0, 0, 0, 0};  // data + 2, word line, status, sector address
    unsigned int done_column = 16;
    const bool mdbei = cfg_is_on("SVF_LCG_USE_MDBEI", false);
    // The devices addressed through USER1/USER0 (die 1), as the SVF writer
    // places them: the RDL devices and the chain positions the setting
    // names. A chain whose GALLOCH devices are all on die 1 is served on
    // die 1; in a chain of both dies the die-1 devices take no part.
    const uint32_t die_1_positions = static_cast<uint32_t>(cfg_get_int_value("pgm_rdl_galloch_position", 0));
    std::vector<bool> die_1(n, false);
    bool any_die_0 = false, any_die_1 = false;
    for (unsigned int k = 0; k < n; ++k) {
        const PGM_CHAIN_ELEMENT* element = w.jam_chain_element(k);
        const ZOD_AVOICE* device = element->get_device();
        if (w.pgmio_pcf_data_get_device_parameter(n - 1 - k, -1, 6) <= 1 || device == nullptr) continue;
        const int position = element->get_position();
        die_1[k] = ZOD_AVOICE_INDEX::is_rdl_galloch_device(device->get_name()) ||
                   (position >= 0 && position < 32 && ((die_1_positions >> position) & 1u) != 0);
        (die_1[k] ? any_die_1 : any_die_0) = true;
    }
    const bool on_die_1 = any_die_1 && !any_die_0;
    for (unsigned int k = 0; k < n; ++k) {
        const unsigned int d = n - 1 - k;
        const ZOD_AVOICE* device = w.jam_chain_element(k)->get_device();
        PGMIO_PCF_INFO* info = w.tree_info_pp[d];
        const unsigned int length = w.pgmio_pcf_data_get_device_parameter(d, -1, 6);
        sector_base[k] = static_cast<unsigned int>(units.size());
        if (length <= 1 || info == nullptr || device == nullptr || die_1[k] != on_die_1) {
            for (uint64_t& bits : chain_bits) bits += 1;
            continue;
        }
        data_bits[k] = length;
        wl_bits[k] = w.pgmio_pcf_data_get_device_parameter(d, -1, 0);
        status_bits[k] = w.pgmio_pcf_data_get_device_parameter(d, -1, 9);
        chain_bits[0] += length + 2;
        chain_bits[1] += wl_bits[k];
        chain_bits[2] += status_bits[k];
        chain_bits[3] += lqg::k_address_bits;

        lqg::SECTOR_TABLE table;
        if (!lqg::sector_table(static_cast<unsigned>(device->get_die_type()), mdbei, &table))
            return w.refuse_device(refused_device_name(device));
        unsigned int unit = 0, ms = 0;
        for (unsigned int i = 0; lqg::sector_of(table, i, &unit, &ms); ++i) {
            units.push_back(unit);
            times.push_back(ms);
            ++n_sectors[k];
        }
        most_sectors = std::max(most_sectors, n_sectors[k]);

        unsigned int record = 0;
        unsigned short* values = nullptr;
        unsigned int n_values = 0;
        std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
        const unsigned int selected = info->get_device_tree();
        if (!PGMIO_SVF::find_usable_parameter_set(info, &record, &values, &n_values) || n_values != 4 ||
            mapped == nullptr || selected >= mapped->size() || (*mapped)[selected] == nullptr)
            return w.refuse_device(refused_device_name(device));
        PGMIO_PCF_MAPPED_DATA& map = *(*mapped)[selected];
        if (map.m_list1.size() != 1 || map.m_list1[0].n_cells < 4) return w.refuse_device(refused_device_name(device));
        const unsigned int part = static_cast<unsigned int>(info->get_part_type());
        for (unsigned int line = 0; line < 2; ++line) {
            const unsigned int j = line == 0 ? 1 : 0;
            id_value[2 * k + line] = values[j] & 0xFFu;
            id_mask[2 * k + line] = lqg::id_mask(part, line) & map.m_list1[0].c()[j] & 0xFFu;
            // A die-1 device answers a fixed word over bits 0-9, all
            // compared; bits 0 and 1 are the 0 and 1 every read leads with.
            if (on_die_1) {
                id_value[2 * k + line] = (lqg::k_die_1_id[line] >> 2) & 0xFFu;
                id_mask[2 * k + line] = 0xFFu;
            }
        }
        columns[k] = map.m_n_columns;
        most_columns = std::max(most_columns, columns[k]);
        column_base[k] = static_cast<unsigned int>(masks.size());
        for (unsigned int c = 0; c < map.m_n_columns; ++c) {
            const PGMIO_PCF_NODE* node = c < map.m_columns.size() ? &map.m_columns[c] : nullptr;
            const uint32_t m = node != nullptr && node->has_cells() ? node->c()[0] : 0;
            const uint32_t v = node != nullptr && node->has_cells() ? node->d()[0] : 0;
            for (unsigned int word = 0; node != nullptr && word < node->n_cells; ++word)
                if (node->c()[word] != m || node->d()[word] != v) return w.refuse_device(refused_device_name(device));
            masks.push_back(m);
            valids.push_back(v);
        }
        for (size_t e = 0; e < map.m_n_list3 && e < map.m_list3.size(); ++e) {
            const PGMIO_PCF_NODE& entry = map.m_list3[e];
            if (!entry.has_cells() || entry.start >= map.m_columns.size() ||
                !map.m_columns[entry.start].has_cells())
                return w.refuse_device(refused_device_name(device));
            done[k] |= entry.a()[0];
            done_word[k] = map.m_columns[entry.start].a()[0];
            done_column = entry.start;
            has_done[k] = 1;
        }
        if (has_done[k] != 0) done_word[k] &= ~done[k];
    }
    for (uint64_t bits : chain_bits) longest = std::max(longest, bits);

    const auto low = [](uint32_t v) { return v & 0xFFFFu; };
    const auto high = [](uint32_t v) { return v >> 16; };
    out << "INTEGER V870 = " << lqg::k_enter_isp << ";\n";
    out << "INTEGER V871 = " << lqg::k_unlock << ";\n";
    out << "INTEGER V872 = " << lqg::k_read_flash_id << ";\n";
    out << "INTEGER V873 = " << lqg::k_read_status << ";\n";
    out << "INTEGER V874 = " << lqg::k_end_step << ";\n";
    out << "INTEGER V875 = " << lqg::k_sector_address << ";\n";
    out << "INTEGER V876 = " << lqg::k_program << ";\n";
    out << "INTEGER V877 = " << lqg::k_read_access << ";\n";
    out << "INTEGER V878 = " << lqg::program_pulse_us(30) << ";\n";
    // The setting reads inverted: off erases by one instruction.
    out << "INTEGER V879 = " << (cfg_is_on("SVF_LCG_FULL_CHIP_ERASE", true) ? 0 : 1) << ";\n";
    out << "INTEGER V880 = " << uint64_t{lqg::erase_ms(100)} * 1000u << ";\n";
    out << "INTEGER V881 = " << most_sectors << ";\n";
    out << "INTEGER V882 = " << longest << ";\n";
    out << "INTEGER V883 = " << most_columns << ";\n";
    out << "INTEGER V884 = " << lqg::k_unchecked_units << ";\n";
    out << "INTEGER V885 = " << done_column << ";\n";
    write_integer_list(out, "A870", n, [&](size_t k) { return data_bits[k]; });
    write_integer_list(out, "A871", n, [&](size_t k) { return wl_bits[k]; });
    write_integer_list(out, "A872", n, [&](size_t k) { return status_bits[k]; });
    write_integer_list(out, "A873", n, [&](size_t k) { return columns[k]; });
    write_integer_list(out, "A874", n, [&](size_t k) { return n_sectors[k]; });
    write_integer_list(out, "A875", n, [&](size_t k) { return sector_base[k]; });
    write_integer_list(out, "A876", units.size(), [&](size_t i) { return units[i]; });
    write_integer_list(out, "A877", times.size(), [&](size_t i) { return times[i]; });
    write_integer_list(out, "A878", 2 * size_t{n}, [&](size_t i) { return id_value[i]; });
    write_integer_list(out, "A879", 2 * size_t{n}, [&](size_t i) { return id_mask[i]; });
    write_integer_list(out, "A880", masks.size(), [&](size_t i) { return low(masks[i]); });
    write_integer_list(out, "A881", masks.size(), [&](size_t i) { return high(masks[i]); });
    write_integer_list(out, "A882", valids.size(), [&](size_t i) { return low(valids[i]); });
    write_integer_list(out, "A883", valids.size(), [&](size_t i) { return high(valids[i]); });
    write_integer_list(out, "A896", n, [&](size_t k) { return column_base[k]; });
    write_integer_list(out, "A884", n, [&](size_t k) { return low(done[k]); });
    write_integer_list(out, "A885", n, [&](size_t k) { return high(done[k]); });
    write_integer_list(out, "A886", n, [&](size_t k) { return low(done_word[k]); });
    write_integer_list(out, "A887", n, [&](size_t k) { return high(done_word[k]); });
    write_integer_list(out, "A888", n, [&](size_t k) { return has_done[k]; });
    write_integer_list(out, "A895", n, [](size_t) { return 0; });
    // Die 1: the switch, USER1 and USER0, the virtual instruction's scan,
    // the sector addresses unlocked before programming (the last one the
    // done step's) and the unlock handshake's scan.
    const std::vector<unsigned> unlock = lqg::unlock_addresses(false);
    out << "INTEGER V1530 = " << (on_die_1 ? 1 : 0) << ";\n";
    out << "INTEGER V1531 = " << lqg::k_user1 << ";\n";
    out << "INTEGER V1532 = " << lqg::k_user0 << ";\n";
    out << "INTEGER V1533 = " << lqg::k_virtual_ir_bits << ";\n";
    out << "INTEGER V1534 = " << unlock.size() << ";\n";
    write_integer_list(out, "A1530", unlock.size() + 1,
                       [&](size_t i) { return i < unlock.size() ? unlock[i] : lqg::unlock_addresses(true)[0]; });
    out << "BOOLEAN A1531[" << uint64_t{lqg::k_virtual_ir_bits} * n << "];\n";
    for (const char* name : {"A890", "A891", "A892", "A893", "A894"})
        out << "BOOLEAN " << name << "[" << longest << "];\n";
    return true;
}

}  // namespace


// ---------------------------------------------------------------- sections

// The column count of the column-driven sections: the largest column count
// of the current page over the devices with word-line data.
unsigned int PGMIO_JAM::jam_section_column_count() {
    unsigned int count = 0;
    for (unsigned int d = 0; d < n_files; ++d) {
        if (pgmio_pcf_data_get_device_parameter(d, -1, 0) <= 1) continue;
        count = std::max(count, current_page(tree_info_pp[d])->m_n_columns);
    }
    return count;
}

bool PGMIO_JAM::jam_column_section(std::ostream& out, unsigned int mode, unsigned int column) {
    svf_mode = mode;
    n_columns = jam_section_column_count();
    column_address = column;
    out_stream = &out;
    return create_vectors();
}

bool PGMIO_JAM::jam2_generate_7k_data(std::ostream& out) {
    return jam_column_section(out, SVF_MODE_OLVAN7000, ~0u) && pgmio_jam_write_7k_procedure_data(*this, out);
}
bool PGMIO_JAM::jam2_generate_9k_data(std::ostream& out) { return jam_column_section(out, SVF_MODE_OLVAN9000, 0); }
bool PGMIO_JAM::jam2_generate_lcv_data(std::ostream& out) {
    return jam_column_section(out, SVF_MODE_LCV, ~0u) && write_lcv_constants(*this, out);
}
bool PGMIO_JAM::jam2_generate_galloch_data(std::ostream& out) {
    return jam_column_section(out, SVF_MODE_GALLOCH, ~0u) && write_galloch_constants(*this, out);
}

bool PGMIO_JAM::jam2_generate_7kae_data(std::ostream& out) {
    svf_mode = SVF_MODE_OLVAN7000AE;
    n_columns = jam_section_column_count();
    column_address = ~0u;
    out_stream = &out;
    return write_clamp_array(*this, nullptr, nullptr) && create_vectors() &&
           pgmio_jam_write_7kae_procedure_data(*this, out);
}

bool PGMIO_JAM::jam2_generate_olvanii_data(std::ostream& out) {
    svf_mode = SVF_MODE_OLVANII;
    column_address = ~0u;
    out_stream = &out;
    return write_clamp_array(*this, nullptr, nullptr) && create_vectors();
}

bool PGMIO_JAM::jam2_generate_marrowick_data(std::ostream& out) {
    svf_mode = SVF_MODE_MARROWICK;
    column_address = ~0u;
    out_stream = &out;
    uint64_t n_bits = 0, n_pins = 0;
    if (!write_clamp_array(*this, &n_bits, &n_pins)) return false;
    const uint64_t m = n_bits + n_pins;
    out << "BOOLEAN V420[" << m << "];\n";
    out << "INTEGER V434 = " << m << ";\n";
    const int delay = cfg_user_ini_is_on(86) ? cfg_get_user_ini_int_value(87) : k_mk_user_mode_delay_us;
    pgmio_trace(2, "MK ISP Clamp enter user mode delay %d us in JAM", delay);
    out << "INTEGER V433 = " << delay << ";\n";
    return create_vectors() && write_marrowick_constants(*this, out);
}

bool PGMIO_JAM::jam2_generate_mk_speed_mode_data(std::ostream& out) {
    svf_mode = SVF_MODE_MARROWICK;
    column_address = ~0u;
    out_stream = &out;
    for (const char* name : {"A197", "A198", "A193", "A199", "A200", "A201", "A202", "A203", "A204", "A205"})
        out << "INTEGER " << name << "[" << n_files << "];\n";
    out << "BOOLEAN A215[" << n_files << "];\n";
    return create_vectors();
}

bool PGMIO_JAM::jam2_generate_trenn_data(std::ostream& out) {
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    const std::vector<PGM_CHAIN_ELEMENT*> saved = chain;
    // Whatever happens, the replacements go and the chain is put back.
    struct RESTORE {
        std::vector<PGM_CHAIN_ELEMENT*>& chain;
        const std::vector<PGM_CHAIN_ELEMENT*>& saved;
        ~RESTORE() {
            for (size_t i = 0; i < chain.size(); ++i)
                if (chain[i] != saved[i]) delete chain[i];
            chain = saved;
        }
    } restore{chain, saved};

    for (size_t i = 0; i < chain.size() && speed_mode_image; ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (!element->is_marrowick(true)) continue;
        std::string image;
        if (!PGM_CHAIN_ELEMENT::get_pof_speedmode_image(element->get_device(), image)) continue;
        std::unique_ptr<PGM_CHAIN_ELEMENT> replacement = pgmio_jam_speed_mode_element(element, image, false);
        if (replacement == nullptr) return false;
        chain[i] = replacement.release();
    }
    svf_mode = SVF_MODE_SRAM;
    out_stream = &out;
    return write_sram_configuration_constants(*this, out) && create_vectors();
}

bool PGMIO_JAM::jam2_generate_marrowick_ekp_data(std::ostream& out) {
    svf_mode = SVF_MODE_MARROWICK_KEY;
    out_stream = &out;
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    std::vector<PGM_CHAIN_ELEMENT*> active;
    for (PGM_CHAIN_ELEMENT* element : chain)
        if (element->is_ekp_marrowick(nullptr) && programming_file_loaded(element)) active.push_back(element);
    if (active.empty()) JAM_INTERNAL_ERROR("active_count > 0");

    struct ARRAY {
        int operation;
        unsigned int n_bytes;
        unsigned char* (PGMIO_BITFIELD::*source)() const;
    };
    static constexpr ARRAY k_arrays[] = {
        {SVF_PROGRAM_KEY, 128, &PGMIO_BITFIELD::get_mk_ekp_icb_data},
        {SVF_PROGRAM, 16, &PGMIO_BITFIELD::get_mk_ekp_backup_data},
        {SVF_VERIFY, 3, &PGMIO_BITFIELD::get_mk_ekp_backup_address},
    };
    for (const ARRAY& a : k_arrays) {
        operation = a.operation;
        if (!new_buffer(*this, static_cast<unsigned int>(a.n_bytes * active.size()))) return false;
        for (PGM_CHAIN_ELEMENT* element : active) {
            const PGMIO_BITFIELD* image = element->get_bitfield();
            const unsigned char* source = image != nullptr ? (image->*a.source)() : nullptr;
            if (source == nullptr) JAM_INTERNAL_ERROR("src_data != NULL");
            if ((svf_apl_buffer_index / 8) + a.n_bytes > svf_apl_buffer_size)
                JAM_INTERNAL_ERROR("this->svf_apl_buffer_index == this->svf_apl_buffer_size");
            std::memcpy(svf_apl_buffer + svf_apl_buffer_index / 8, source, a.n_bytes);
            svf_apl_buffer_index += uint64_t{a.n_bytes} * 8;
        }
        if (svf_apl_buffer_index != uint64_t{svf_apl_buffer_size} * 8)
            JAM_INTERNAL_ERROR("this->svf_apl_buffer_index == this->svf_apl_buffer_size");
        if (!isc_file) {
            apl_write_buffer();
            release_buffer(*this);
        }
    }
    return isc_file || write_marrowick_key_constants(*this, out);
}

bool PGMIO_JAM::jam2_generate_ekp_data(std::ostream& out) {
    svf_mode = SVF_MODE_KEY;
    out_stream = &out;
    return create_vectors();
}

bool PGMIO_JAM::jam2_generate_pfl_data(std::ostream& out) {
    svf_mode = SVF_MODE_PFL;
    out_stream = &out;
    return create_vectors();
}

bool PGMIO_JAM::jam2_generate_sfl_data(std::ostream& out) {
    svf_mode = SVF_MODE_SFL;
    out_stream = &out;
    return create_vectors();
}

// ---------------------------------------------------------------- clamp vector

void PGMIO_JAM::create_clamp_vector(unsigned char* buffer) {
    if (buffer == nullptr) JAM_INTERNAL_ERROR("clamp_vector != NULL");
    const uint64_t limit = svf_apl_buffer_index;
    uint64_t bit = 0;
    auto put = [&](bool value) {
        if (bit >= limit) JAM_INTERNAL_ERROR("clamp_bit < n_total_clamp_bits");
        if (value) buffer[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
        ++bit;
    };
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        PGM_CHAIN_ELEMENT* element = *it;
        bool oe_active = false;
        if (!clamps(element, svf_mode, &oe_active)) {
            put(false);
            continue;
        }
        const PGM_JTAG_BSR* bsr = element->get_jtag_bsr();
        const uint32_t n_pins = bsr->n_bsr_cells();
        PGM_BIT_ARRAY cells(3 * n_pins, 0);
        bsr->make_bsr_vector(cells, true);
        if (cells.n_bits() % 3 != 0) JAM_INTERNAL_ERROR("(bit_vector.n_bits() % 3) == 0");
        const uint32_t in_offset = bsr->get_input_offset(0), oe_offset = bsr->get_oe_offset(0),
                       out_offset = bsr->get_output_offset(0);
        if (in_offset >= 3 || oe_offset >= 3 || out_offset >= 3) JAM_INTERNAL_ERROR("bsr_offset < 3");
        for (uint32_t p = 0; p < n_pins; ++p) {
            const bool in = cells[3 * p + in_offset];
            const bool oe = static_cast<bool>(cells[3 * p + oe_offset]) == oe_active;
            const bool output = cells[3 * p + out_offset];
            if (!in && !oe && !output) {
                put(true), put(false);
            } else if (in && !oe && !output) {
                put(true), put(true);
            } else if (!in && oe && !output) {
                put(false), put(false);
            } else if (!in && oe && output) {
                put(false), put(true);
            } else {
                JAM_INTERNAL_ERROR("Illegal value for IO state");
            }
        }
    }
}

// ---------------------------------------------------------------- verify masks

void PGMIO_JAM::mask_ignore_location(PGM_CHAIN_ELEMENT* element, unsigned int column, unsigned char* data) {
    if (element == nullptr || element->get_device() == nullptr) JAM_INTERNAL_ERROR("element->get_device() != NULL");
    if (!pgmio_jam_is_1532_family(element->get_device()->get_family_type())) return;
    if (tree_info_pp == nullptr || n_files == 0) JAM_INTERNAL_ERROR("tree_info_pp[0] != NULL");
    PGMIO_PCF_MAPPED_DATA* page = current_page(tree_info_pp[0]);
    const uint64_t index = uint64_t{column} + 2;
    if (index >= page->m_columns.size()) JAM_INTERNAL_ERROR("column + 2 < n_columns");
    if (m_column_mask == nullptr || m_column_n_words == nullptr) JAM_INTERNAL_ERROR("m_column_mask != NULL");
    PGMIO_PCF_NODE& node = page->m_columns[index];
    m_column_mask[0] = node.has_cells() ? node.c() : nullptr;
    m_column_n_words[0] = node.n_cells;
    mask_7kae_ignore_location(element, m_column_mask, m_column_n_words, data);
}

bool PGMIO_JAM::mask_7kae_ignore_location(PGM_CHAIN_ELEMENT* element, uint32_t** mask, const unsigned int* n_words,
                                          unsigned char* data) {
    const int column = static_cast<int>(column_address);
    const unsigned int g = pgmio_pcf_data_get_device_parameter(0, column, 2);
    const unsigned int m = pgmio_pcf_data_get_device_parameter(0, column, 6);
    if (m_dr_length == nullptr) JAM_INTERNAL_ERROR("m_dr_length != NULL");
    m_dr_length[0] = m;
    if (m <= 1) return true;
    const PGMIO_PCF_FILE_INFO* record = pgmio_jam_first_record(*this, nullptr);
    if (record->get_device_constants() == nullptr) JAM_INTERNAL_ERROR("device_constants != NULL");
    const uint64_t labs = record->get_device_constants()->m_n_labs_in_device;
    if (uint64_t{m} != uint64_t{g} + 80 * labs) JAM_INTERNAL_ERROR("generate_7kae_data");
    const uint32_t half = static_cast<uint32_t>(labs / 2);
    if (2 * uint64_t{half} > 32) JAM_INTERNAL_ERROR("2 * half <= 32");
    if (mask == nullptr || n_words == nullptr || data == nullptr) JAM_INTERNAL_ERROR("mask_words != NULL");
    const uint32_t* words = mask[0];
    const unsigned int n = n_words[0];
    auto word = [&](uint64_t j) -> uint32_t {
        if (words == nullptr || j >= n) JAM_INTERNAL_ERROR("mask_word < n_words");
        return words[j];
    };
    auto clear = [&](int64_t position) {
        if (position < 0 || position >= int64_t{m}) JAM_INTERNAL_ERROR("mask_bit < n_mcsc_bits");
        data[position / 8] &= static_cast<unsigned char>(~(1u << (position % 8)));
    };
    const uint32_t die = static_cast<uint32_t>(element->get_device()->get_die_type());
    // The row of LAB pair i within a half, in the order the data generator
    // lays the rows out.
    auto row_slot = [&](uint32_t i, bool first_half) -> int64_t {
        return first_half ? pgmio_7kae_upper_row(die, i, half) : pgmio_7kae_lower_row(die, i);
    };
    auto row = [&](uint32_t i, bool first_half) -> int64_t {
        const int64_t r = row_slot(i, first_half);
        if (r < 0 || r >= int64_t{half}) JAM_INTERNAL_ERROR("row_slot < half");
        return r;
    };

    for (uint32_t i = 0; i < half; ++i) {
        const int64_t r = row(i, true);
        for (uint32_t j = 0; j < 80; ++j)
            if (((word(j) >> (half + i)) & 1u) == 0) clear((79 - j) + 80 * r);
    }
    uint32_t previous = 0, run = 0;
    for (uint32_t j = 0; j < g; ++j) {
        const uint32_t d = record->get_gia_mask(j);
        run = j != 0 && d == previous ? run + 1 : 0;
        previous = d;
        if ((d & word(80 + uint64_t{run})) == 0) clear(int64_t{80} * half + g - j - 1);
    }
    for (uint32_t k = 0; k < half; ++k) {
        const int64_t r = row(k, false);
        for (uint32_t j = 0; j < 80; ++j)
            if (((word(j) >> k) & 1u) == 0) clear((79 - j) + 80 * r + g + int64_t{80} * half);
    }
    return true;
}

void PGMIO_JAM::mask_usercode_bits(unsigned char* data, unsigned int word_line, PGM_CHAIN_ELEMENT* element,
                                   std::vector<unsigned>& positions, bool set_bits_on) {
    if (element == nullptr || element->get_device() == nullptr) JAM_INTERNAL_ERROR("element->get_device() != NULL");
    const ZOD_AVOICE* device = element->get_device();
    if (!pgmio_jam_is_1532_family(device->get_family_type())) return;
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (container == nullptr) JAM_INTERNAL_ERROR("element->get_device()->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = container->get_pcf_file_info(device->get_pcf());
    if (tree == nullptr || tree->empty() || tree->front() == nullptr) JAM_INTERNAL_ERROR("tree_list != NULL");
    const PGMIO_PCF_FILE_INFO* record = tree->front();
    const PGMIO_USERCODE_LIST* list = record->get_usercode_list();
    if (list == nullptr) return;
    const PGMIO_DEVICE_CONSTANTS* constants = record->get_device_constants();
    if (constants == nullptr) JAM_INTERNAL_ERROR("device_constants != NULL");
    const int64_t size = record->get_size_of_shift_register();
    const int64_t half_rows = int64_t{80} * (constants->m_n_labs_in_device / 2);
    for (const PGMIO_USERCODE_INFO* entry : *list) {
        if (entry == nullptr || uint64_t{entry->m_word_line} != uint64_t{word_line} + 2) continue;
        int64_t g = 0;
        if (entry->m_gia >= 2) {
            const PGMIO_GIA_MASK_LIST* gia = constants->m_gia_mask_list;
            if (gia == nullptr || entry->m_gia > gia->size()) JAM_INTERNAL_ERROR("gia_list->size() <= (*iter)->m_gia");
            g = (*gia)[entry->m_gia - 2].m_index;
        }
        const int64_t position = size - g - half_rows - entry->m_gia_offset;
        if (position < 0 || position >= size) JAM_INTERNAL_ERROR("ucode_bit < size_of_shift_register");
        if (positions.size() >= 32) JAM_INTERNAL_ERROR("ucode_bit_list.size() <= 32");
        positions.push_back(static_cast<unsigned>(position));
        if (set_bits_on) data[position / 8] |= static_cast<unsigned char>(1u << (position % 8));
    }
}

bool pgmio_jam_write_ekp_steps(PGMIO_JAM& w, std::ostream& out) {
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(w);
    const unsigned int n = w.n_files;
    if (chain.size() < n) JAM_INTERNAL_ERROR("m_device_chain != NULL");
    std::vector<PGMIO_EKP_STEP> steps;
    std::vector<uint64_t> counts(n, 0), status_lengths(n, 0);
    uint64_t longest = 1;
    uint64_t key_total = 0, fuse_total = 0;
    bool any_key_element = false;
    // Position order (the last chain element first), the order of the key
    // and fuse arrays.
    for (unsigned int k = n; k-- > 0;) {
        PGM_CHAIN_ELEMENT* element = chain[k];
        const ZOD_AVOICE* device = element->get_device();
        if (device == nullptr || !element->is_ekp(false)) continue;
        any_key_element = true;
        if (const PGMIO_BITFIELD* image = element->get_bitfield()) {
            key_total += image->get_n_key_bits();
            fuse_total += image->get_n_fuse_bits();
        }
        const int family = static_cast<int>(device->get_user_family_type());
        if (pgmio_ekp_group(family) == 0) continue;
        const PGMIO_BITFIELD* image = element->get_bitfield();
        const ZODAVO_DEVICE_INFO* info = device->get_info();
        const unsigned status_bits = pgmio_ekp_status_bits(device);
        // The status reads know 32 bits at most; missing key or fuse bits
        // are the key file reader's refusal, before any section.
        if (image == nullptr || status_bits == 0) {
            jam_post(pgmio_msg_e_unsupported_device(device->get_name()));
            return false;
        }
        const bool key_secure = (image->get_jam_device_type() & 0x80u) != 0;
        const std::vector<PGMIO_EKP_STEP> own =
            pgmio_ekp_steps(*element, family, status_bits, info->pre_config_wait, key_secure);
        counts[k] = own.size();
        status_lengths[k] = status_bits;
        longest = std::max<uint64_t>(longest, status_bits);
        steps.insert(steps.end(), own.begin(), own.end());
    }
    // A chain without key-programming elements uses no key procedure.
    if (!any_key_element) return true;
    auto list = [](const std::vector<uint64_t>& values) {
        std::string text;
        for (size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
        return text;
    };
    out << "INTEGER A226[" << std::max<size_t>(5 * steps.size(), 1) << "] =";
    if (steps.empty()) out << " 0";
    for (size_t i = 0; i < steps.size(); ++i) {
        const PGMIO_EKP_STEP& s = steps[i];
        out << (i == 0 ? " " : ",\n") << int(s.kind) << ", " << s.value << ", " << s.wait_us << ", " << s.expected
            << ", " << s.mask;
    }
    out << ";\n";
    out << "INTEGER A227[" << n << "] = " << list(counts) << ";\n";
    out << "INTEGER A228[" << n << "] = " << list(status_lengths) << ";\n";
    for (const char* name : {"A229", "A230", "A231"}) out << "BOOLEAN " << name << "[" << longest << "];\n";
    // The procedures name the key and fuse arrays, which the data generator
    // leaves out when they would be empty: one unused bit stands in.
    if (key_total == 0) out << "BOOLEAN A110[1];\n";
    if (fuse_total == 0) out << "BOOLEAN A108[1];\n";
    return true;
}
