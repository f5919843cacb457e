// The frame-generator bridge's developer overrides (PGMIO_FBGEN_PROXY, see
// pgmio_fbgen_proxy_export.h): the generator's settings record filled from
// the settings store, ERAM frame skipping and the phantom-bit switch, the
// range and rectangle masks that clear bits of the element's image before
// an area is loaded, the generator's feedback after the run (injected faults,
// option-bit updates), the option-bit overrides and the "WRITE_<kind>" values
// of the EMODE blocks. Every name read is listed in docs/settings.md.
//
// The mask prefixes ("PGMIO_RANGE_MASK", "PGMIO_RECT_MASK") and the
// option-bit overrides ("PGMIO_OB_OVERRIDE_<name>", read only while
// "PGMIO_ENABLE_OB_OVERRIDES" is on, each write reported as warning 16392)
// are plain, documented names: nothing is held encoded or hidden.
//
// Masks: the bits inside are collected as sorted, merged ranges (a rectangle
// gives one range per row, or per column with column addressing) and cleared
// a range at a time with memset, bit by bit only at a range's two edges.
//
// Callers: the bridge's frame-generator path (pgmio_fbgen_proxy.cpp), in
// the order of docs/bitgen.md.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bitgen/bitgen.h"
#include "ctrlfiles/ctrlfiles.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_fbgen_proxy_internal.h"
#include "pgmio_msg.h"
#include "pgmio_name_tables.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

namespace {

// Inclusive bit ranges [first, last].
using RANGES = std::vector<std::pair<uint64_t, uint64_t>>;

// Clears bits first..last (inclusive) of data: the partial bytes at the two
// edges bit by bit, the whole bytes between them at once.
void clear_bits(unsigned char* data, uint64_t first, uint64_t last) {
    uint64_t k = first;
    while (k <= last && k % 8 != 0) {
        data[k / 8] = static_cast<unsigned char>(data[k / 8] & ~(1u << (k % 8)));
        ++k;
    }
    if (k > last) return;
    const uint64_t whole = (last + 1 - k) / 8;
    std::memset(data + k / 8, 0, whole);
    for (k += whole * 8; k <= last; ++k) data[k / 8] = static_cast<unsigned char>(data[k / 8] & ~(1u << (k % 8)));
}

// Clears the bits inside the union of `ranges` (inside true) or the bits of
// 0..n_bits-1 outside it (inside false). Every range lies below n_bits.
void clear_ranges(unsigned char* data, uint64_t n_bits, RANGES ranges, bool inside) {
    // One rectangle's lines arrive in order already: no sort for them.
    if (!std::is_sorted(ranges.begin(), ranges.end())) std::sort(ranges.begin(), ranges.end());
    RANGES merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    if (inside) {
        for (const auto& r : merged) clear_bits(data, r.first, r.second);
        return;
    }
    uint64_t next = 0;  // first bit not yet known to be inside
    for (const auto& r : merged) {
        if (r.first > next) clear_bits(data, next, r.first - 1);
        next = r.second + 1;
    }
    if (next < n_bits) clear_bits(data, next, n_bits - 1);
}

// The option-bit block's field name of option-bit type `index`, from the
// control-file library.
std::string option_bit_name(uint32_t index) {
    std::string name;
    FBGEN_REQUIRE(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB_DATA, name, index),
                  "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB_DATA, ob_name, ob_index)");
    return name;
}

// Writes the low `width` bits of `value` into an option-bit field (at most
// 32 bits wide).
void set_option_field(FBGEN_IBLOCK* block, const std::string& name, uint32_t width, uint32_t value) {
    FBGEN_REQUIRE(width <= 32, "ob_size <= 32");
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    block->set_field(name, "OPTION_BITS", bytes, width, 0);
}

std::string join_positions(const std::vector<uint32_t>& entry) {
    std::string out;
    for (size_t i = 1; i < entry.size(); ++i) out += (i > 1 ? ", " : "") + std::to_string(entry[i]);
    return out;
}

}  // namespace

FBGEN_MGR_MURMEL* PGMIO_FBGEN_PROXY::apply_generator_settings() {
    FBGEN_REQUIRE(m_generator != nullptr, "m_generator != NULL");
    FBGEN_SETTINGS* s = m_generator->get_settings();
    s->cram_to_zero = cfg_is_on("BITGEN_SET_CRAM_TO_ZERO", false);
    s->clear_addr_reg = cfg_is_on("BITGEN_CLEAR_ADDR_REG", false);
    for (uint32_t kind = 0; kind < FBGEN_BLOCK_KIND_COUNT; ++kind) {
        const std::string name = PGMIO_NPCF_BLOCK_NAMES[kind];
        s->start_frame_index[kind] = cfg_get_int_value("BITGEN_" + name + "_START_FRAME_INDEX", -1);
        s->end_frame_index[kind] = cfg_get_int_value("BITGEN_" + name + "_END_FRAME_INDEX", -1);
    }
    for (uint32_t kind = 0; kind < FBGEN_BLOCK_KIND_COUNT; ++kind)
        s->skip_block[kind] = cfg_is_on("BITGEN_SKIP_" + std::string(PGMIO_NPCF_BLOCK_NAMES[kind]) + "_BLOCK", false);
    s->enforce_d4_segments = static_cast<uint32_t>(cfg_get_int_value("BITGEN_ENFORCE_D4_SEGMENTS", 0));
    s->random_filler = static_cast<uint32_t>(cfg_get_int_value("BITGEN_RANDOM_FILLER", 0));
    s->error_injection_location_format =
        static_cast<uint8_t>(cfg_get_int_value("FBGEN_ERROR_INJECTION_LOCATION_FORMAT", 0));
    s->fault_injection_locations = parse_number_list(cfg_get_value("BITGEN_FAULT_INJECTION_LOCATIONS"));
    s->calculate_column_edcrc = cfg_is_on("FBGEN_CALCULATE_COLUMN_EDCRC", false);
    s->error_correction_pattern =
        static_cast<uint8_t>(cfg_get_int_value("FBGEN_CALCULATE_ERROR_CORRECTION_PATTERN", 0));
    FBGEN_MGR_MURMEL* feedback = m_generator->get_mgr_murmel();
    feedback->ob_updates.clear();
    return feedback;
}

void PGMIO_FBGEN_PROXY::apply_eram_skip_settings() {
    FBGEN_REQUIRE(m_generator != nullptr, "m_generator != NULL");
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    FBGEN_REQUIRE(bitfield != nullptr, "bitfield != NULL");
    const uint32_t mode = uint32_t(bitfield->get_prog_mode());
    // Single and dual internal images skip ERAM frames where the element
    // asks for it, unless that is switched off; everything else follows the
    // enabling switch.
    const bool internal_image = mode == 15 || mode == 17 || mode == 19;
    FBGEN_SETTINGS* s = m_generator->get_settings();
    if (internal_image && m_element->get_skip_eram_if_necessary() &&
        !cfg_is_on("PGM_DISABLE_ERAM_FRAME_SKIPPING", false))
        s->eram_frame_skipping = true;
    else
        s->eram_frame_skipping = cfg_is_on("PGM_ENABLE_ERAM_FRAME_SKIPPING", false);
    s->skip_phantombit_check = cfg_is_on("BITGEN_CRAM_SKIP_PHANTOMBIT_EDCEC_CHECK", false);
}

void PGMIO_FBGEN_PROXY::apply_dyn_data_range_settings(unsigned char* data, uint32_t n_bits,
                                                      const std::string& key_prefix,
                                                      const std::string& data_name) const {
    const std::string key = key_prefix + "_" + data_name;
    const int size = cfg_get_int_value(key + "_DATA_SIZE", 0);
    if (data == nullptr || n_bits == 0 || size < 0 || uint32_t(size) != n_bits) return;
    const std::vector<uint32_t> list = parse_number_list(cfg_get_value(key + "_DATA"));
    if (list.empty() || list.size() % 2 != 0) return;
    RANGES ranges;
    for (size_t i = 0; i < list.size(); i += 2) {
        if (!(list[i] <= list[i + 1] && list[i + 1] < n_bits)) return;
        ranges.emplace_back(list[i], list[i + 1]);
    }
    clear_ranges(data, n_bits, std::move(ranges), cfg_is_on(key + "_MASKOFF", false));
}

void PGMIO_FBGEN_PROXY::apply_dyn_data_settings(unsigned char* data, uint32_t n_bits, const std::string& key_prefix,
                                                const std::string& data_name) const {
    const std::string key = key_prefix + "_" + data_name;
    const int cols = cfg_get_int_value(key + "_DATA_COL_SIZE", 0);
    const int rows = cfg_get_int_value(key + "_DATA_ROW_SIZE", 0);
    if (data == nullptr || n_bits == 0 || cols <= 0 || rows <= 0 || uint64_t(cols) * uint64_t(rows) != n_bits) return;
    const std::vector<uint32_t> list = parse_number_list(cfg_get_value(key + "_DATA"));
    if (list.empty() || list.size() % 4 != 0) return;
    for (size_t i = 0; i < list.size(); i += 4) {
        if (!(list[i] <= list[i + 2] && list[i + 2] < uint32_t(cols) && list[i + 1] <= list[i + 3] &&
              list[i + 3] < uint32_t(rows)))
            return;
    }
    // Bit k: with column addressing column k / rows and row k % rows (a
    // column is a run of `rows` bits), else column k % cols and row k / cols
    // (a row is a run of `cols` bits). A rectangle is one run per line.
    const bool by_column = cfg_is_on("PGM_SOF_" + data_name + "_DATA_IN_COL_ADDRESSING", false);
    RANGES ranges;
    for (size_t i = 0; i < list.size(); i += 4) {
        const uint64_t first_col = list[i], first_row = list[i + 1], last_col = list[i + 2], last_row = list[i + 3];
        if (by_column) {
            for (uint64_t c = first_col; c <= last_col; ++c)
                ranges.emplace_back(c * uint64_t(rows) + first_row, c * uint64_t(rows) + last_row);
        } else {
            for (uint64_t r = first_row; r <= last_row; ++r)
                ranges.emplace_back(r * uint64_t(cols) + first_col, r * uint64_t(cols) + last_col);
        }
    }
    clear_ranges(data, n_bits, std::move(ranges), cfg_is_on(key + "_MASKOFF", false));
}

std::vector<uint32_t> PGMIO_FBGEN_PROXY::parse_number_list(const std::string& text) {
    // Items lie between two consecutive "@"; text before the first and
    // after the last is ignored.
    const size_t first = text.find('@');
    const size_t last = text.rfind('@');
    if (first == std::string::npos || first == last) return {};
    std::vector<uint32_t> out;
    size_t start = first + 1;
    while (start <= last) {
        const size_t stop = text.find('@', start);
        std::string item = text.substr(start, stop - start);
        const size_t b = item.find_first_not_of(" \t\r\n");
        const size_t e = item.find_last_not_of(" \t\r\n");
        item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
        uint32_t value = 0;
        if (item.empty() || !PROGSHARED::convert_user_string_to_dword(item, value)) return {};
        out.push_back(value);
        start = stop + 1;
    }
    return out;
}

void PGMIO_FBGEN_PROXY::apply_generator_feedback() {
    FBGEN_REQUIRE(m_generator != nullptr, "m_generator != NULL");
    FBGEN_MGR_MURMEL* fb = m_generator->get_mgr_murmel();
    if (fb->cram_injected_faults.empty() && fb->ob_updates.empty()) return;
    FBGEN_IBLOCK* ob_block = m_generator->get_block("OPTION_BITS", 0);
    FBGEN_REQUIRE(ob_block != nullptr, "ob_block != NULL");
    bool changed = false;

    if (!fb->cram_injected_faults.empty()) {
        FBGEN_REQUIRE(fb->cram_injected_faults.size() == fb->cram_injected_bs_faults.size() &&
                          fb->cram_injected_faults.size() == fb->cram_injected_edcrc_faults.size(),
                      "get_mgr_murmel()->cram_injected_faults.size() == "
                      "get_mgr_murmel()->cram_injected_bs_faults.size() && "
                      "get_mgr_murmel()->cram_injected_faults.size() == "
                      "get_mgr_murmel()->cram_injected_edcrc_faults.size()");
        if (cfg_is_on("PGM_FI_UPDATE_COL_CRC_OB", true)) {
            const uint32_t size = ob_block->get_field_bits("DISABLE_COL_BITS_UPDATED", "OPTION_BITS");
            FBGEN_REQUIRE(size == 1, "ob_size == 1");
            set_option_field(ob_block, "DISABLE_COL_BITS_UPDATED", size, 1);
            pgmio_post(pgmio_msg_w_update_option_bit("DISABLE_COL_BITS_UPDATED", "1 (Disabled)"));
            changed = true;
        } else {
            pgmio_post(pgmio_msg_w_update_option_bit("DISABLE_COL_BITS_UPDATED", "default"));
        }
        for (size_t i = 0; i < fb->cram_injected_faults.size(); ++i) {
            const std::vector<uint32_t>& fault = fb->cram_injected_faults[i];
            const std::vector<uint32_t>& bs = fb->cram_injected_bs_faults[i];
            const std::vector<uint32_t>& edcrc = fb->cram_injected_edcrc_faults[i];
            FBGEN_REQUIRE(fault.size() > 1 && fault.size() == bs.size() && fault.size() == edcrc.size(),
                          "(*iter).size() > 1 && (*iter).size() == (*bs_iter).size() && (*iter).size() == "
                          "(*edcrc_iter).size()");
            pgmio_post(pgmio_msg_w_fault_injection_info(int(fault[0]), join_positions(fault), int(bs[0]),
                                                        join_positions(bs), int(edcrc[0]), join_positions(edcrc)));
        }
        fb->cram_injected_faults.clear();
        fb->cram_injected_bs_faults.clear();
        fb->cram_injected_edcrc_faults.clear();
    }

    for (const FBGEN_OB_UPDATE& update : fb->ob_updates) {
        const std::string name = option_bit_name(uint32_t(update.ob_index));
        const uint32_t width = ob_block->get_field_bits(name, "OPTION_BITS");
        if (width == 0) continue;
        set_option_field(ob_block, name, width, update.value);
        changed = true;
        if (!update.quiet)
            pgmio_post(pgmio_msg_w_update_option_bit(name, PROGSHARED::convert_dword_to_hex_string(update.value, 8, true)));
    }
    fb->ob_updates.clear();
    if (changed) ob_block->commit();
}

void PGMIO_FBGEN_PROXY::apply_option_bit_overrides() {
    if (!cfg_is_on("PGMIO_ENABLE_OB_OVERRIDES", false)) return;
    FBGEN_REQUIRE(m_generator != nullptr, "m_generator != NULL");
    FBGEN_IBLOCK* ob_block = m_generator->get_block("OPTION_BITS", 0);
    if (ob_block == nullptr) return;
    bool changed = false;
    for (uint32_t index = 1; index < NPCF_OB_DATA_MAX; ++index) {
        const std::string name = option_bit_name(index);
        const std::string text = cfg_get_value("PGMIO_OB_OVERRIDE_" + name);
        uint32_t value = 0;
        if (text.empty() || !PROGSHARED::convert_hex_id_to_dword(text, value)) continue;
        const uint32_t width = ob_block->get_field_bits(name, "OPTION_BITS");
        if (width == 0) continue;
        set_option_field(ob_block, name, width, value);
        changed = true;
        pgmio_post(pgmio_msg_w_update_option_bit(name, PROGSHARED::convert_dword_to_hex_string(value, 8, true)));
    }
    if (changed) ob_block->commit();
}

void PGMIO_FBGEN_PROXY::apply_write_settings() {
    FBGEN_REQUIRE(m_generator != nullptr, "m_generator != NULL");
    FBGEN_IBLOCK* emode1 = m_generator->get_block("EMODE1", 0);
    FBGEN_IBLOCK* emode2 = m_generator->get_block("EMODE2", 0);
    if (emode1 == nullptr || emode2 == nullptr) return;
    for (uint32_t i = 0; i < PGMIO_NPCF_DYN_DATA_NAMES.size(); ++i) {
        const std::string text = cfg_get_value(std::string("WRITE_") + PGMIO_NPCF_DYN_DATA_NAMES[i]);
        if (text.empty()) continue;
        uint32_t count = 0;
        std::unique_ptr<unsigned char[]> bytes(
            PROGSHARED::convert_hex_string_to_byte_array(text.c_str(), 8, &count, true, "WRITE"));
        if (bytes == nullptr) continue;  // not hexadecimal: ignored
        std::string data_name;
        FBGEN_REQUIRE(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, data_name, i),
                      "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, data_name, i)");
        const uint32_t width = emode1->get_data_bits(data_name);
        if (width == 0) continue;
        // The area may be wider than the value given: its other bits are 0,
        // and never read past the converted bytes.
        std::vector<unsigned char> value(std::max<size_t>(count, (size_t(width) + 7) / 8), 0);
        std::memcpy(value.data(), bytes.get(), count);
        emode1->write_data(data_name, value.data(), 0, width, 0);
        emode2->write_data(data_name, value.data(), 0, width, 0);
    }
}
