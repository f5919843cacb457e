// The unified JTAG engine's data side: the device data section (J3, J0,
// J1, the configuration bitstreams J2, J35, J36, the flash table J4-J8 and
// each flash's sections, then the fuse tables and the fuse and key data)
// and the temporary data section (action variables, work arrays, the data
// file, J30-J34).
//
// Positions already handled are kept in a set, so every algorithm element's
// bitstream, keys and fuses are gathered once however many engine elements
// serve it, and elements any distance apart never shadow each other.
//
// Callers: the STAPL template filter's UNI_ENGINE_DEV_DATA and
// UNI_ENGINE_TEMP_DATA sections (PGMIO_JAM::jam2_process_generate).
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"
#include "pgmio_msg.h"

namespace {

// The largest size a STAPL array can declare.
constexpr uint64_t k_max_array_bits = 0x7FFFFFFFu;
// J35's size when any element has a flash.
constexpr uint64_t k_flash_work_bits = 0x80000;
// The digest types of a flash, in the order they are written.
constexpr unsigned long k_digest_types[] = {168, 170, 169, 171};

void append_decimal(std::string& text, uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

// "INTEGER <id>[<n>] = \n" and the values in unsigned decimal on one line,
// separated by ", ", ended by ";\n". Values come in groups of `group`; the
// groups are written last first when `reversed` (each group keeps its
// order). Without values the table is declared without an initialiser (an
// initialiser needs at least one value).
void write_integer_table(std::ostream& out, const char* id, const std::vector<uint64_t>& values, size_t group = 1,
                         bool reversed = false) {
    std::string text = "INTEGER ";
    text += id;
    text += '[';
    append_decimal(text, values.size());
    if (values.empty()) {
        text += "];\n";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
    }
    text += "] = \n";
    const size_t n_groups = values.size() / group;
    for (size_t g = 0; g < n_groups; ++g) {
        const size_t first = (reversed ? n_groups - 1 - g : g) * group;
        for (size_t k = 0; k < group; ++k) {
            if (g != 0 || k != 0) text += ", ";
            append_decimal(text, values[first + k]);
        }
    }
    text += ";\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// "BOOLEAN <id>[<n>];\n"
void write_boolean_array(std::ostream& out, const char* id, uint64_t size) {
    std::string text = "BOOLEAN ";
    text += id;
    text += '[';
    append_decimal(text, size);
    text += "];\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The name the limit message gives an algorithm element: the first device
// of its die in the device database.
std::string device_name_of(const PGMALGO_ELEMENT* algo) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(algo->get_die());
    return device != nullptr ? device->get_name() : std::string("UNKNOWN");
}

bool is_masked(const PGMALGO_FUSE_BANK_INFO* bank) {
    return !bank->is_write_mask_empty() || !bank->is_read_mask_empty();
}

}  // namespace

// ---- Device data ----------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_data() {
    if (!gen_ready()) return false;
    const size_t n = m_algo_elements.size();
    pgmio_debug(2, "UNI_ENGINE: gen_dev_data chain_size = %zu", n);

    std::vector<uint64_t> dr_bits, config_bytes, flash_counts, data_counts, count_sizes, step_sizes, partitions;
    uint64_t total_bytes = 0;
    for (const PGMALGO_ELEMENT* algo : m_algo_elements) {
        if (algo == nullptr) UNI_ENGINE_INTERNAL_ERROR("element");
        dr_bits.push_back(algo->get_n_dr_bits());
        config_bytes.push_back(algo->m_n_bytes);
        total_bytes += algo->m_n_bytes;
        flash_counts.push_back(algo->get_flash_count());
        for (uint32_t f = 0; f < algo->get_flash_count(); ++f) {
            const PGMALGO_FLASH_INFO* flash = algo->get_flash_info(f);
            if (flash == nullptr) UNI_ENGINE_INTERNAL_ERROR("flash_info");
            data_counts.push_back(flash->get_data_count());
            count_sizes.push_back(flash->get_data_count_size());
            step_sizes.push_back(flash->get_address_step_size());
            partitions.push_back(flash->get_partition_count());
        }
    }

    write_boolean_array(*m_outfp, "J3", n);
    write_integer_table(*m_outfp, "J0", dr_bits);
    write_integer_table(*m_outfp, "J1", config_bytes);
    bool ok = total_bytes == 0 || jam2_gen_dev_config_data(total_bytes);

    if (data_counts.empty()) {
        write_boolean_array(*m_outfp, "J35", 1);
        *m_outfp << "INTEGER J36 = 0;\n";
        return ok && jam2_gen_dev_fuse_info();
    }
    write_boolean_array(*m_outfp, "J35", k_flash_work_bits);
    *m_outfp << "INTEGER J36 = 0;\n";
    write_integer_table(*m_outfp, "J4", flash_counts);
    write_integer_table(*m_outfp, "J5", data_counts);
    write_integer_table(*m_outfp, "J6", count_sizes);
    write_integer_table(*m_outfp, "J7", step_sizes);
    write_integer_table(*m_outfp, "J8", partitions);
    // The sections of every flash that has data; the first failure ends
    // them all.
    for (PGMALGO_ELEMENT* algo : m_algo_elements) {
        for (uint32_t f = 0; ok && f < algo->get_flash_count(); ++f) {
            if (algo->get_flash_info(f)->get_bv() == nullptr) continue;
            ok = jam2_gen_dev_flash_partition_info(algo, f) && jam2_gen_dev_flash_data(algo, f) &&
                 jam2_gen_dev_flash_bypass_data(algo, f);
            for (const unsigned long type : k_digest_types) ok = ok && jam2_gen_dev_flash_sha_data(algo, f, type);
        }
        if (!ok) break;
    }
    return ok && jam2_setup_flash_apis() && jam2_gen_dev_fuse_info();
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_config_data(uint64_t total_bytes) {
    pgmio_debug(2, "UNI_ENGINE: jam2_gen_dev_config_data");
    // The bitstreams in the order J2 holds them: engine elements from the
    // last to the first, each algorithm element's once. The sizes are
    // summed before anything is allocated, so a J2 past the largest array
    // is refused naming the device that crosses the limit.
    std::vector<const PGMALGO_ELEMENT*> parts;
    std::unordered_set<uint32_t> handled;
    uint64_t bytes = 0;
    for (size_t i = m_jam_elements.size(); i-- > 0;) {
        const PGMALGO_ELEMENT* algo = m_jam_elements[i].m_algo_element;
        if (algo == nullptr) UNI_ENGINE_INTERNAL_ERROR("element");
        if (algo->m_n_bytes == 0 || !handled.insert(algo->get_position()).second) continue;
        bytes += algo->m_n_bytes;
        if (bytes * 8 > k_max_array_bits) {
            pgmio_post(pgmio_msg_e_device_has_no_jamsvf_support(device_name_of(algo)));
            return false;
        }
        parts.push_back(algo);
    }
    if (bytes > total_bytes) UNI_ENGINE_INTERNAL_ERROR("Shouldn't reach here");
    for (const PGMALGO_ELEMENT* algo : parts)
        if (algo->m_bv == nullptr) UNI_ENGINE_INTERNAL_ERROR("m_bv");
    // One bitstream is written from where it lies (the same text).
    if (parts.size() == 1) {
        jam2_apl_write_buffer("J2", reinterpret_cast<const char*>(parts.front()->m_bv), bytes * 8);
        return true;
    }
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(static_cast<unsigned char*>(engine_calloc(bytes)),
                                                                &std::free);
    if (buffer == nullptr) {
        pgmio_debug(2, "UNI_ENGINE: Unable to allocate memory for size of %" PRIu64 " bytes", bytes);
        return false;
    }
    uint64_t at = 0;
    for (const PGMALGO_ELEMENT* algo : parts) {
        std::memcpy(buffer.get() + at, algo->m_bv, algo->m_n_bytes);
        at += algo->m_n_bytes;
    }
    jam2_apl_write_buffer("J2", reinterpret_cast<const char*>(buffer.get()), bytes * 8);
    return true;
}

// ---- Fuse tables and fuse data -----------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_fuse_info() {
    std::vector<uint64_t> bank_counts, key_bytes, banks, fuses;
    uint64_t whole = 0, masked = 0, fuse_offset = 0;
    for (const PGMALGO_ELEMENT* algo : m_algo_elements) {
        if (algo == nullptr) UNI_ENGINE_INTERNAL_ERROR("element");
        bank_counts.push_back(algo->get_fuse_bank_count());
        key_bytes.push_back(algo->get_key_bv_size());
        for (uint32_t b = 0; b < algo->get_fuse_bank_count(); ++b) {
            const PGMALGO_FUSE_BANK_INFO* bank = algo->get_fuse_bank_info(b);
            if (bank == nullptr) UNI_ENGINE_INTERNAL_ERROR("fuse_bank_info");
            banks.insert(banks.end(), {bank->is_read_mask_empty() ? 0u : 1u, bank->is_write_mask_empty() ? 0u : 1u,
                                       fuse_offset, bank->get_fuse_count(), bank->get_row_count(),
                                       bank->get_start_row(), bank->get_bank()});
            const uint64_t bank_bytes = uint64_t{bank->get_row_count()} * 4;
            whole += bank_bytes;
            if (is_masked(bank)) masked += bank_bytes;
            for (uint32_t k = 0; k < bank->get_fuse_count(); ++k) {
                const PGMALGO_FUSE_INFO* fuse = bank->get_fuse_info(k);
                if (fuse == nullptr) UNI_ENGINE_INTERNAL_ERROR("fuse_info");
                if (fuse->is_hidden()) continue;
                const bool read = bank->get_read_mask() != nullptr && !bank->is_fuse_read_mask_empty(k);
                const bool write = bank->get_write_mask() != nullptr && !bank->is_fuse_write_mask_empty(k);
                fuses.insert(fuses.end(), {read ? 1u : 0u, write ? 1u : 0u, fuse->get_row_count(),
                                           fuse->get_start_row(), fuse->get_bank()});
                fuse_offset += 5;
            }
        }
        whole += algo->get_key_bv_size();
        masked += algo->get_key_bv_size();
    }
    write_integer_table(*m_outfp, "J17", bank_counts);
    // Bank and fuse groups are listed last-visited first.
    if (!banks.empty()) write_integer_table(*m_outfp, "J22", banks, 7, true);
    if (!fuses.empty()) write_integer_table(*m_outfp, "J23", fuses, 5, true);
    write_integer_table(*m_outfp, "J18", key_bytes);
    return masked != 0 ? jam2_gen_dev_fuse_data(masked, true) : jam2_gen_dev_fuse_data(whole, false);
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_fuse_data(uint64_t n_bytes, bool gather) {
    pgmio_debug(2, "UNI_ENGINE: jam2_gen_dev_fuse_data");
    // The data buffer holds key and fuse bytes: wiped before it is freed.
    const auto wiped = [this, n_bytes](unsigned char* p) { release_wiped(p, n_bytes); };
    std::unique_ptr<unsigned char, decltype(wiped)> data(static_cast<unsigned char*>(engine_calloc(n_bytes)), wiped);
    std::unique_ptr<unsigned char, decltype(&std::free)> write_mask(
        static_cast<unsigned char*>(engine_calloc(n_bytes)), &std::free);
    std::unique_ptr<unsigned char, decltype(&std::free)> read_mask(static_cast<unsigned char*>(engine_calloc(n_bytes)),
                                                                   &std::free);
    if (data == nullptr || write_mask == nullptr || read_mask == nullptr) {
        pgmio_debug(2, "UNI_ENGINE: Unable to allocate memory for size of %" PRIu64 " bytes", n_bytes);
        return false;
    }
    uint64_t at = n_bytes;
    if (gather) {
        if (m_jam_elements.empty()) return true;
        // One cursor serves all three buffers: a bank without one of its
        // masks adds zero bits to that buffer, so the three stay in step.
        at = 0;
        const auto take = [&](uint64_t bytes) {
            if (bytes > n_bytes - at) UNI_ENGINE_INTERNAL_ERROR("Shouldn't reach here");
            const uint64_t from = at;
            at += bytes;
            return from;
        };
        std::unordered_set<uint32_t> handled;
        for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& element : m_jam_elements) {
            const PGMALGO_ELEMENT* algo = element.m_algo_element;
            if (algo == nullptr) UNI_ENGINE_INTERNAL_ERROR("element");
            if (!handled.insert(algo->get_position()).second) continue;
            if (algo->get_key_bv() != nullptr && algo->get_key_bv_size() != 0) {
                const uint64_t key = algo->get_key_bv_size();
                const uint64_t from = take(key);
                std::memcpy(data.get() + from, algo->get_key_bv(), key);
                std::memset(write_mask.get() + from, 0xFF, key);
                std::memset(read_mask.get() + from, 0xFF, key);
            }
            for (uint32_t b = 0; b < algo->get_fuse_bank_count(); ++b) {
                const PGMALGO_FUSE_BANK_INFO* bank = algo->get_fuse_bank_info(b);
                if (bank == nullptr) UNI_ENGINE_INTERNAL_ERROR("fuse_bank_info");
                if (!is_masked(bank)) continue;
                if (bank->get_bv() == nullptr) UNI_ENGINE_INTERNAL_ERROR("fuse_bank_info");
                const uint64_t bytes = uint64_t{bank->get_row_count()} * 4;
                const uint64_t from = take(bytes);
                std::memcpy(data.get() + from, bank->get_bv(), bytes);
                if (bank->get_write_mask() != nullptr) std::memcpy(write_mask.get() + from, bank->get_write_mask(), bytes);
                if (bank->get_read_mask() != nullptr) std::memcpy(read_mask.get() + from, bank->get_read_mask(), bytes);
            }
        }
    }
    jam2_apl_write_buffer("J19", reinterpret_cast<const char*>(data.get()), at * 8);
    jam2_apl_write_buffer("J20", reinterpret_cast<const char*>(write_mask.get()), at * 8);
    jam2_apl_write_buffer("J21", reinterpret_cast<const char*>(read_mask.get()), at * 8);
    return true;
}

// ---- Temporary data ------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_temp_data() {
    if (!gen_ready()) return false;
    pgmio_debug(2, "UNI_ENGINE: gen_temp_data");
    PGMALGO_DYN_JSTR* registry = PGMALGO_DYN_JSTR::get_instance();
    std::string text;
    // One Boolean per custom action, declared at its first occurrence: an
    // action met in two engine elements, or in an element and the action
    // map, has one variable.
    std::set<std::string> declared;
    const auto declare = [&](const std::string& action) {
        const std::string name = "BOOL_DO_UNI_ACT_" + action;
        if (!declared.insert(name).second) return;
        text += "BOOLEAN ";
        text += registry->register_jstr(name, false, false);
        text += " = 0;\n";
    };
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& element : m_jam_elements)
        if (element.m_action_bits == 0) declare(element.m_action_name);
    for (const auto& entry : m_action_map) declare(entry.first);
    m_outfp->write(text.data(), static_cast<std::streamsize>(text.size()));

    bool ok = true;
    if (!m_apis.empty()) {
        const uint64_t n = m_algo_elements.size();
        for (const char* id : {"J24", "J25"}) write_boolean_array(*m_outfp, id, 16 * n);
        for (const char* id : {"J26", "J27", "J28", "J29"}) write_boolean_array(*m_outfp, id, 64 * n);
        pgmio_debug(2, "\t+ %s", m_data_file.c_str());
        ok = copy_and_remove_file(m_data_file);
        m_data_file.clear();
    }
    *m_outfp << "BOOLEAN J30 = 0;\nBOOLEAN J31 = 0;\nINTEGER J32 = 0;\nINTEGER J33 = 0;\nINTEGER J34 = 0;\n";
    return ok;
}
