// Block placement and the memory-map report of the flash mapping base class:
// place_block copies a block list into the target's memory image (checked
// against the device's capacity and the blocks' reserved ends, each byte
// bit-reversed on request), records the occupied ranges and writes the map
// lines; assign_page_addresses gives the configuration pages of the legacy
// and on-die layouts their addresses; report_unused_first_page_address
// says where a first page went whose address the setup did not take;
// check_overlap rejects overlapping ranges; open_map_report starts the report and close_map_report
// (finish_map_report) ends it with its notes; a report not finished is
// discarded with the mapping.
//
// Addresses are summed in 64 bits: a block that would reach past the
// capacity or past 4 GiB does not fit and nothing of it is copied. The report
// is written to a temporary file beside its target and takes the target's
// name only after a good close, so a failed report never replaces an earlier
// one.
//
// Called by the memory-kind subclasses while they build a layout, by the
// user-data operations (pgmio_flash_mapping_user.cpp) and by the page writer.
#include <algorithm>
#include <cstring>
#include <string>

#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"

namespace {

using namespace pgmio_flash_room;

constexpr uint64_t k_no_end = 0xFFFFFFFFu;

// The placed block's flags: the third is the auto-address flag, the fourth
// the updated flag; the third mapping value holds the reserve bytes.
bool is_updated(const BLOCK& b) { return b.get_fourth_flag(); }
uint32_t reserve_bytes(const BLOCK& b) { return b.get_mapping_value_3(); }
uint32_t start_of(const BLOCK& b) { return static_cast<uint32_t>(b.get_requested_start_address()); }

std::string hex8(uint64_t value) { return pgmio_format("0x%08llX", static_cast<unsigned long long>(value)); }

// Rounds an end address up to the last byte of its sector; true when it moved.
bool round_to_sector(uint64_t& end, const std::string& name) {
    const uint64_t sector = name == "FACTORY_IMAGE" ? 0x8000 : 0x1000;
    if ((end + 1) % sector == 0) return false;
    end = (end + 1) / sector * sector + sector - 1;
    return true;
}

}  // namespace

bool PGMIO_FLASH_MAPPING::place_block(const PGMIO_LOGICAL_ADDR_DATA_LIST* blocks, uint32_t& highest_end,
                                      uint8_t* memory, bool report, uint32_t duplicate_count,
                                      std::vector<uint32_t>* ranges, bool reverse_bits) {
    if (duplicate_count == 0 || duplicate_count > PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT)
        FLASH_MAPPING_INTERNAL_ERROR(
            "duplicate_flash_count > 0 && duplicate_flash_count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
    if (blocks == nullptr || blocks->empty()) return false;
    if (m_pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");

    // Capacity of the cascade, and the last byte a 32-bit address reaches.
    const uint64_t capacity_bits = uint64_t{duplicate_count} * m_pcf_info->get_device_bit_count(true);
    const uint64_t capacity_end = capacity_bits >= 8 ? (capacity_bits + 7) / 8 - 1 : 0;
    const uint64_t usable_end = std::min(capacity_end, k_last_32_bit_address);
    const bool auto_hex = cfg_is_on("PGM_AUTO_GENERATE_CFI_HEX_FILE", false);

    bool did_not_fit = false;
    for (BLOCK* block : *blocks) {
        if (!block->change_endian(BLOCK::PGMIO_EXTERNAL_ENDIAN))
            FLASH_MAPPING_INTERNAL_ERROR("(*i)->change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_EXTERNAL_ENDIAN)");
        const uint64_t start = start_of(*block);
        const uint64_t reserved_end = block->get_requested_end_address();
        const uint32_t offset = block->get_offset();
        if (offset % 8 != 0) FLASH_MAPPING_INTERNAL_ERROR("(offset % 8) == 0");
        const uint64_t size_bytes = (block->get_qword_size() + 7) / 8;
        if (ranges != nullptr) {
            ranges->push_back(static_cast<uint32_t>(start));
            ranges->push_back(static_cast<uint32_t>(start + size_bytes - 1));
        }

        // A block with an offset places its used bits, from its first byte,
        // at start + offset / 8: every used bit lands, none past them.
        const uint64_t copy_bytes = offset == 0 ? size_bytes : (block->get_qword_n_bits_used() + 7) / 8;
        const uint64_t data_start = start + offset / 8;
        const uint64_t data_end = data_start + std::max<uint64_t>(copy_bytes, 1) - 1;
        const uint64_t needed_end = data_end + reserve_bytes(*block);
        const bool limited = reserved_end != k_no_end;
        if (data_end > usable_end || needed_end > k_last_32_bit_address || (limited && needed_end > reserved_end)) {
            const uint64_t available = limited && reserved_end < usable_end ? reserved_end : usable_end;
            pgmio_post(pgmio_msg_e_partition_cant_fit(block->get_name(), hex8(needed_end), hex8(available)));
            did_not_fit = true;
        } else {
            const unsigned char* data = block->get_data();
            if (data != nullptr && copy_bytes > 0) {
                if (reverse_bits)
                    pgmio_reverse_bits_copy(memory + data_start, data, copy_bytes);
                else
                    std::memcpy(memory + data_start, data, copy_bytes);
                if (m_copied_ranges != nullptr) m_copied_ranges->emplace_back(data_start, data_start + copy_bytes);
            }

            uint64_t end = limited ? reserved_end : needed_end;
            const bool rounded = round_to_sector(end, block->get_name());
            if (report || auto_hex) {
                std::string prefix;
                uint64_t base = 0;
                for (const BLOCK* container : m_mbr_blocks) {
                    if (start_of(*container) <= data_start && container->get_requested_end_address() >= end &&
                        container->get_name() != block->get_name()) {
                        prefix = "   ";
                        base = start_of(*container);
                    }
                }
                const char* updated = is_updated(*block) ? "\t(updated)" : "";
                const auto a = [base](uint64_t address) { return static_cast<unsigned>(address - base); };
                std::string line;
                if ((limited && end != data_end) || rounded || reserve_bytes(*block) != 0)
                    line = pgmio_format("%s%-30s0x%.8X      0x%.8X (0x%.8X)%s\n", prefix, block->get_name(),
                                        a(data_start), a(end), a(data_end), updated);
                else
                    line = pgmio_format("%s%-30s0x%.8X      0x%.8X%s\n", prefix, block->get_name(), a(data_start),
                                        a(end), updated);
                if (auto_hex) m_map_text += line;
                if (report && m_map_report.is_open()) m_map_report << line;
            }
            block->set_address_range(static_cast<uint32_t>(data_start), static_cast<uint32_t>(end));
            if (highest_end == 0xFFFFFFFFu || highest_end < end) highest_end = static_cast<uint32_t>(end);
        }
        if (!block->change_endian(BLOCK::PGMIO_INTERNAL_ENDIAN))
            FLASH_MAPPING_INTERNAL_ERROR("(*i)->change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_INTERNAL_ENDIAN)");
    }
    return did_not_fit;
}

uint32_t PGMIO_FLASH_MAPPING::assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type,
                                                    uint32_t /*page_index*/) {
    if (block_type != PGMIO_MAIN) FLASH_MAPPING_INTERNAL_ERROR("block == PGMIO_MAIN");
    uint64_t running = 0;
    const auto advance = [&running](const BLOCK& page) {
        running += (page.get_qword_size() + 7) / 8;
        running += running & 1;
    };
    for (uint32_t i = 0; i < m_main_pages.size(); ++i) {
        BLOCK& page = *m_main_pages[i];
        switch (setup->get_addr_scheme(i)) {
        case 0:
            if (running > k_last_32_bit_address) return 1;
            page.set_requested_start_address(running);
            page.set_third_flag(false);
            advance(page);
            break;
        case 1: {
            const uint64_t first = setup->get_start_address(i);
            const uint64_t last = setup->get_end_address(i);
            if (last < first || (last - first + 1) * 8 < page.get_qword_size()) return 1;
            running = last + 1;
            running += running & 1;
            break;
        }
        default: advance(page); break;
        }
    }
    return 0;
}

void PGMIO_FLASH_MAPPING::report_unused_first_page_address(const PGMIO_CCF& setup) const {
    const PGMIO_PAGE_ADDRESS_MODE asked = setup.get_refused_addr_scheme(0);
    if (asked == PGMIO_PAGE_ADDRESS_AUTO || m_main_pages.empty() || m_main_pages.front() == nullptr) return;
    std::string given = hex8(setup.get_start_address(0));
    if (asked == PGMIO_PAGE_ADDRESS_START_END) given += " to " + hex8(setup.get_end_address(0));
    std::string page = setup.get_page_user_name(0);
    if (page.empty()) page = "Page_0";
    pgmio_post(pgmio_msg_w_first_page_address_not_used(page, given, hex8(m_main_pages.front()->get_start_address())));
}

uint32_t PGMIO_FLASH_MAPPING::check_overlap(bool place_option_first) {
    std::vector<BLOCK*> placed(m_main_pages.begin(), m_main_pages.end());
    placed.insert(placed.end(), m_hex_blocks.begin(), m_hex_blocks.end());
    if (place_option_first && m_option_data != nullptr) {
        if (m_pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
        const uint32_t first = m_pcf_info->get_galloch_constants(0xFFFF)->m_option_bits_addr;
        m_option_data->set_address_range(first, first + m_pcf_info->get_size_of_option_register() / 8 - 1);
        placed.push_back(m_option_data);
    }
    if (m_cmf_data != nullptr) placed.push_back(m_cmf_data);
    placed.insert(placed.end(), m_raw_data_blocks.begin(), m_raw_data_blocks.end());
    std::stable_sort(placed.begin(), placed.end(),
                     [](const BLOCK* a, const BLOCK* b) { return a->get_start_address() < b->get_start_address(); });

    const auto range = [](const BLOCK* b) {
        return pgmio_format("0x%08X - 0x%08X", b->get_start_address(), b->get_end_address());
    };
    for (size_t i = 0; i < placed.size(); ++i) {
        for (size_t j = i + 1; j < placed.size(); ++j) {
            if (placed[j]->get_start_address() > placed[i]->get_end_address()) continue;
            show(pgmio_msg_o_data_overlap(placed[j]->get_name(), range(placed[j]), placed[i]->get_name(),
                                          range(placed[i])));
            return 11;
        }
    }
    return 0;
}

bool PGMIO_FLASH_MAPPING::open_map_report(PGMIO_CCF* setup, bool suppress_update_line) {
    if (!setup->get_mem_map_file()) return true;
    FIO_PATH path(setup->get_output_file().fullpath());
    path.extension(FIO_EXT_MAP);
    const FIO_PATH named = setup->get_mem_map_file_path();
    if (!named.empty()) path.filename(named.base() + FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_MAP));
    const std::string report_path = path.fullpath();

    // A report started again replaces the one in progress, which never
    // reaches its target.
    if (m_map_report.is_open()) m_map_report.close();
    m_map_report.clear();
    m_map_report_file.reset();

    auto file = std::make_unique<FIO_TEMP_OUTPUT>(report_path, FIO_TEMP_OUTPUT::KEEP_MODE);
    if (file->fd() >= 0) m_map_report.open(file->fd(), false);
    if (file->fd() < 0 || !m_map_report.is_open() || !m_map_report) {
        m_map_report.close();
        m_map_report.clear();
        pgmio_post_file_io_error(report_path);
        return false;
    }
    m_map_report_file = std::move(file);
    m_map_report_of = setup->get_output_file().fullpath();
    if ((setup->is_apnd_remote_update() || setup->is_apnd_local_update()) && !suppress_update_line)
        m_map_report << "This file only contains the address information for the update data\n\n";
    m_map_report << pgmio_format("%-30s%-16s%-16s\n\n", "BLOCK", "START ADDRESS", "END ADDRESS");
    return true;
}

bool PGMIO_FLASH_MAPPING::append_map_report(const std::string& text) {
    if (!m_map_report.is_open() || !m_map_report) return false;
    m_map_report << text;
    return true;
}

bool PGMIO_FLASH_MAPPING::finish_map_report() { return close_map_report(); }

void PGMIO_FLASH_MAPPING::discard_map_report() {
    if (m_map_report.is_open()) m_map_report.close();
    m_map_report.clear();
    m_map_report_file.reset();
}

bool PGMIO_FLASH_MAPPING::close_map_report() {
    if (!m_map_report_file) return true;
    const std::string target = m_map_report_file->target_path();
    if (m_map_report) {
        m_map_report << "\n\n\nNotes:";
        m_map_report << pgmio_format("\n\n- Data checksum for this conversion is 0x%.8X", m_data_checksum);
        m_map_report << "\n\n- All the addresses in this file are byte addresses";

        std::string changes;
        if (cfg_is_on("PGMIO_IGNORE_LCVS_ID_CHECK", false)) changes += "\n\tDisable LCVS ID check: ON";
        if (cfg_is_on("PGMIO_IGNORE_CONDONE_CHECKS", false))
            changes += "\n\tDisable AS mode CONF_DONE error check: ON";
        const struct {
            const char* name;
            const char* text;
        } numbers[] = {{"PGMIO_PLC_FINE_TUNING_KNOB", "\n\tProgram length count adjustment: "},
                       {"PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", "\n\tPost-chain bitstream pad bytes: "},
                       {"PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", "\n\tPost-device bitstream pad bytes: "}};
        for (const auto& number : numbers)
            if (const int value = cfg_get_int_value(number.name, 0); value != 0)
                changes += number.text + std::to_string(value);
        if (cfg_get_int_value("PGMIO_BITSLICE_PRE_PADDING", 1) == 0) changes += "\n\tBitslice padding value: 0";
        if (!changes.empty())
            m_map_report << "\n\n- The following changes from default values for Advanced Options settings are in "
                            "effect:"
                         << changes;
        m_map_report << "\n";
    }
    const bool written = static_cast<bool>(m_map_report);
    m_map_report.close();
    const bool ok = written && m_map_report && m_map_report_file->commit();
    // Told of once it is in place (with the request's files, when a batch
    // holds them).
    if (ok)
        pgmio_post_receipt(pgmio_msg_i_map_file_info(target, m_map_report_of));
    else
        pgmio_post_file_io_error(target);
    m_map_report_file.reset();
    return ok;
}
