// PGM_CHAIN_ELEMENT: building and combining the flash mappings of an
// element's secondary images.
//
// - merge_cfi_bitfield rebuilds the mapping of a parallel-flash-loader image
//   from the option-bits area stored inside its flash data (page table of
//   version 1 to 4), for files that carry the pages only implicitly;
// - merge_flash_mapping(_cdf) merges the element's current mapping into the
//   mapping of a newly loaded flash file or of a chain description file;
// - init_sec_bitfield makes a secondary image from raw data, optionally with
//   a prepared list of blocks (add_logical_addr_data_to_list);
// - add_one_flash_device counts one more flash device.
//
// Callers: the chain description readers, the flash child setup and the
// conversion setup. Everything read from the flash data (option area, page
// table, device name) is checked against the data before it is used.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "flashdb/flashdb.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"

#define FLASH_MAP_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__)

namespace {

using MAPPING = PGMIO_FLASH_MAPPING;
using BLOCK = PGMIO_LOGICAL_ADDR_DATA;

// Option-bits area of a parallel-flash-loader image: 1032 bits, the page
// table's version in its byte 128; pages are counted in units of 8 KB.
constexpr uint32_t k_option_area_bits = 1032;
constexpr uint64_t k_option_area_bytes = k_option_area_bits / 8;
constexpr uint32_t k_version_byte = 128;
constexpr uint64_t k_page_unit = 0x2000;
constexpr uint8_t k_version_1 = 255;

uint32_t read_le32(const unsigned char* p) { return gen_load_le32(p); }
uint16_t read_le16(const unsigned char* p) { return gen_load_le16(p); }

bool is_cfi_device_name(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    return device != nullptr && device->get_user_family_type() == DEV_FAMILY_KOVAR_CFI;
}

// Position of the first main page named after a CFI-family device, or -1.
int64_t first_cfi_main_page(const MAPPING& mapping) {
    const uint32_t n = mapping.get_n_pages(MAPPING::PGMIO_MAIN);
    for (uint32_t i = 0; i < n; ++i)
        if (is_cfi_device_name(mapping.get_page_user_name(MAPPING::PGMIO_MAIN, i))) return i;
    return -1;
}

// The device's first programming-control record, or null when it has none.
const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device) {
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    const std::string name = stl_tolower_copy(device->get_pcf());
    if (name.empty() || name == "none" || !device->get_pcf_info()->is_pcf_file_info_exists(name)) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(name);
    return records != nullptr && !records->empty() ? records->front() : nullptr;
}

// A page block "Page_<j>" with key `start` holding `n_bytes` bytes of
// `data` (none when n_bytes is 0), unlocked.
std::unique_ptr<BLOCK> make_page(uint32_t j, uint64_t start, const unsigned char* data, uint64_t n_bytes) {
    auto block = std::make_unique<BLOCK>();
    block->set_name("Page_" + std::to_string(j));
    block->set_requested_start_address(start);
    if (n_bytes != 0) {
        block->set_size(n_bytes * 8);
        std::memcpy(block->get_data(), data, static_cast<size_t>(n_bytes));
        block->set_n_bits_used(n_bytes * 8);
    }
    block->set_locked(false);
    return block;
}

// The secondary image of flash `flash` (list entry of a multiple-flash
// image, else the single one), or null.
PGMIO_SEC_BITFIELD* sec_of_flash(const PGMIO_BITFIELD& image, uint32_t flash) {
    if (!image.is_multiple_flash()) return flash == 0 ? image.get_sec_bitfield() : nullptr;
    const std::vector<PGMIO_SEC_BITFIELD*>* list = image.get_sec_bitfield_list();
    return list != nullptr && flash < list->size() ? (*list)[flash] : nullptr;
}

// The image's current secondary image (its flash index's in a
// multiple-flash image), and its mapping.
PGMIO_SEC_BITFIELD* current_sec(const PGMIO_BITFIELD& image) {
    return sec_of_flash(image, image.is_multiple_flash() ? image.get_flash_index() : 0);
}

MAPPING* current_mapping(const PGMIO_BITFIELD* image) {
    const PGMIO_SEC_BITFIELD* sec = image != nullptr ? current_sec(*image) : nullptr;
    return sec != nullptr ? sec->get_flash_mapping() : nullptr;
}

// Deletes main page i of a mapping the caller owns.
void drop_main_page(MAPPING& mapping, uint32_t i) {
    BLOCK* page = mapping.get_page(MAPPING::PGMIO_MAIN, i);
    mapping.remove_page(MAPPING::PGMIO_MAIN, i);
    delete page;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rebuilding a mapping from the flash data

bool PGM_CHAIN_ELEMENT::merge_cfi_bitfield() { return create_flash_map_from_bitfield(); }

bool PGM_CHAIN_ELEMENT::create_flash_map_from_bitfield() {
    if (m_bitfield == nullptr) return false;
    // Flash 0's secondary image gives the data, the device and the mapping.
    PGMIO_SEC_BITFIELD* sec = sec_of_flash(*m_bitfield, 0);
    if (sec == nullptr) return false;

    // The device name comes from the file: an unknown flash, or one the
    // database holds no records for, is refused.
    const std::string flash_name = sec->get_device_name();
    const PGMIO_PCF_FILE_INFO* record = first_record(ZOD_AVOICE_INDEX::lookup_device(flash_name));
    if (record == nullptr) {
        pgmio_post(pgmio_msg_e_unsupported_device(flash_name));
        return false;
    }

    uint32_t slot = 0;
    while (slot < PGM_MAX_CHILDREN && !has_child_option_address(slot)) ++slot;
    if (slot == PGM_MAX_CHILDREN) FLASH_MAP_INTERNAL_ERROR("found_option_address");
    const uint64_t option_start = get_option_address(slot);

    const unsigned char* data = sec->get_base_address();
    const uint64_t n_bytes = sec->get_byte_size();
    if (data == nullptr || option_start > n_bytes || n_bytes - option_start < k_option_area_bytes) {
        pgmio_post(pgmio_msg_e_crc_error(m_path.fullpath()));
        return false;
    }
    const unsigned char* area = data + option_start;

    auto mapping = std::make_unique<MAPPING>(record);
    mapping->set_option_data(static_cast<uint32_t>(option_start), area, k_option_area_bits, "OPTION_BITS");
    if (get_npfl_ip_present() || has_npfl_child()) {
        BLOCK* option = mapping->get_option_data();
        option->set_nand_start(m_pgme_nrb_start_addr);
        option->set_nand_size(m_pgme_nrb_end_addr - m_pgme_nrb_start_addr + 1u);
        option->set_nand_flag(true);
        option->set_nand_name("NRB_BITS");
    }

    const uint8_t version = area[k_version_byte];
    if (version >= 2 && version <= 4) {
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t entry = read_le32(area + 4 * j);
            if (entry & 1u) continue;
            const uint64_t start = uint64_t{(entry >> 1) & 0xFFFFu} * k_page_unit;
            const uint64_t end = uint64_t{entry >> 17} * k_page_unit;
            if (end < start) {
                pgmio_post(pgmio_msg_e_out_of_order_pages());
                continue;
            }
            if (end > n_bytes) {
                pgmio_post(pgmio_msg_e_crc_error(m_path.fullpath()));
                continue;
            }
            mapping->add_page(MAPPING::PGMIO_MAIN, make_page(j, start, data + start, end - start));
        }
    } else if (version == k_version_1) {
        auto absent = [&](uint32_t j) { return (read_le16(area + 2 * j) & 1u) != 0; };
        auto start_of = [&](uint32_t j) { return static_cast<uint64_t>(read_le16(area + 2 * j) >> 1u) * k_page_unit; };
        bool last_reached = false;
        for (uint32_t j = 0; j <= 7 && !last_reached; ++j) {
            if (absent(j)) continue;
            const uint64_t start = start_of(j);
            last_reached = j == 7 || absent(j + 1);
            // The last page reaches to the end of the flash data.
            const uint64_t end = last_reached ? std::max(start, n_bytes) : start_of(j + 1);
            if (start > end) {
                pgmio_post(pgmio_msg_e_out_of_order_pages());
                mapping->add_page(MAPPING::PGMIO_MAIN, make_page(j, start, nullptr, 0));
                continue;
            }
            if (end > n_bytes) {
                pgmio_post(pgmio_msg_e_crc_error(m_path.fullpath()));
                continue;
            }
            mapping->add_page(MAPPING::PGMIO_MAIN, make_page(j, start, data + start, end - start));
        }
    }

    sec->set_flash_mapping(mapping.release());
    sec->set_pfl(true);
    return true;
}

// ---------------------------------------------------------------------------
// Merging mappings

namespace {

// Builds the merged mapping: a copy of `source` (or an empty mapping) that
// points at the target's record, without its CFI page when the target has
// one, followed by the target's pages (type 2, then 1, then 0) and a copy of
// the target's option block. With `move_target` the target's blocks are
// moved instead of copied (the target is released right after).
std::unique_ptr<MAPPING> merged_mapping(MAPPING& target, const MAPPING* source, bool cdf_rule, bool move_target) {
    auto merged = source != nullptr ? std::make_unique<MAPPING>(*source) : std::make_unique<MAPPING>();
    merged->set_pcf_info(target.get_pcf_info());

    if (source != nullptr && first_cfi_main_page(target) >= 0) {
        const int64_t cfi = first_cfi_main_page(*merged);
        if (cfi >= 0) {
            const uint32_t i = static_cast<uint32_t>(cfi);
            bool drop_after = false;
            if (cdf_rule && merged->get_option_data() != nullptr) {
                for (uint32_t k = 0; k < i && !drop_after; ++k)
                    drop_after = !is_cfi_device_name(merged->get_page_user_name(MAPPING::PGMIO_MAIN, k));
            }
            if (drop_after)
                while (merged->get_n_pages(MAPPING::PGMIO_MAIN) > i + 1) drop_main_page(*merged, i + 1);
            drop_main_page(*merged, i);
        }
    }

    for (MAPPING::PGMIO_BLOCK_TYPE type : {MAPPING::PGMIO_MAIN, MAPPING::PGMIO_TOP_BOOT, MAPPING::PGMIO_BOTTOM_BOOT}) {
        const uint32_t n = target.get_n_pages(type);
        for (uint32_t k = 0; k < n; ++k) {
            BLOCK* page = target.get_page(type, move_target ? 0 : k);
            std::unique_ptr<BLOCK> moved;
            if (move_target) {
                target.remove_page(type, 0);
                moved.reset(page);
            } else {
                moved = std::make_unique<BLOCK>(*page);
            }
            // A sized page without data gets zero-filled data of its size.
            if (moved->get_data() == nullptr && moved->get_qword_size() != 0) moved->set_size(moved->get_qword_size());
            merged->add_page(type, std::move(moved));
        }
    }
    if (target.get_option_data() != nullptr) merged->copy_option_block(target.get_option_data());
    return merged;
}

}  // namespace

namespace {

// Replaces the mapping of the secondary image of `flash` (multiple-flash
// image) or of the single one by the merge of the image's current mapping
// into `source`. Nothing without a current mapping or that secondary image.
void apply_merge(PGMIO_BITFIELD* image, const MAPPING* source, uint32_t flash, bool cdf_rule) {
    MAPPING* target = current_mapping(image);
    if (target == nullptr) return;
    PGMIO_SEC_BITFIELD* destination = sec_of_flash(*image, image->is_multiple_flash() ? flash : 0);
    if (destination == nullptr) return;
    // The target's blocks move when the target is the mapping replaced.
    const bool replaces_target = destination->get_flash_mapping() == target;
    std::unique_ptr<MAPPING> merged = merged_mapping(*target, source, cdf_rule, replaces_target);
    destination->set_flash_mapping(merged.release());
}

}  // namespace

void PGM_CHAIN_ELEMENT::merge_flash_mapping(const PGMIO_BITFIELD* other, uint32_t flash) {
    if (m_bitfield == nullptr) return;
    apply_merge(m_bitfield, current_mapping(other), flash, false);
}

void PGM_CHAIN_ELEMENT::merge_flash_mapping_cdf(const PGMIO_BITFIELD* other, PGMIO_FLASH_MAPPING* mapping,
                                                uint32_t flash) {
    if (m_bitfield == nullptr) return;
    const MAPPING* source = m_bitfield->get_flash_index() > 0 ? current_mapping(other) : mapping;
    apply_merge(m_bitfield, source, flash, true);
}

// ---------------------------------------------------------------------------
// Secondary images from raw data

namespace {

// Whether a new secondary image of the named flash can get a mapping: a
// flash of the generic flash database, or a device with records. The name
// comes from a file; any other is refused with EPGMIO_UNSUPPORTED_DEVICE.
bool mappable_flash(const std::string& name) {
    if (!name.empty() && GFPDB_HELPER::is_gfpdb_flash(name, true, false)) return true;
    if (first_record(ZOD_AVOICE_INDEX::lookup_device(name)) != nullptr) return true;
    pgmio_post(pgmio_msg_e_unsupported_device(name));
    return false;
}

}  // namespace

bool PGM_CHAIN_ELEMENT::init_sec_bitfield(unsigned char* data, uint32_t flash) {
    if (m_bitfield == nullptr) FLASH_MAP_INTERNAL_ERROR("m_bitfield != NULL");
    const uint64_t n_bits = m_bitfield->get_qword_sec_bit_size(flash);
    const std::string name = m_bitfield->get_sec_device_name(flash);
    if (data == nullptr || n_bits == 0) return false;
    if (!mappable_flash(name)) return false;
    return m_bitfield->init_sec_bitfield(n_bits, name, data);
}

bool PGM_CHAIN_ELEMENT::init_sec_bitfield(unsigned char* data, uint64_t n_bits,
                                          std::vector<PGMIO_LOGICAL_ADDR_DATA*>* blocks, uint32_t flash) {
    if (m_bitfield == nullptr) FLASH_MAP_INTERNAL_ERROR("m_bitfield != NULL");
    const std::string name = m_bitfield->get_sec_device_name(flash);
    if (data == nullptr || n_bits == 0) return false;
    if (!mappable_flash(name)) return false;
    if (!m_bitfield->init_sec_bitfield(n_bits, name, data)) return false;
    if (blocks == nullptr || blocks->size() < 2) return true;
    // The new secondary image's mapping: its one whole-size block gives way
    // to the caller's blocks, which the mapping owns from now on.
    MAPPING* new_mapping = m_bitfield->get_flash_mapping_init();
    if (new_mapping == nullptr) FLASH_MAP_INTERNAL_ERROR("mapping != NULL");
    while (new_mapping->get_n_pages(MAPPING::PGMIO_MAIN) != 0) drop_main_page(*new_mapping, 0);
    for (BLOCK* block : *blocks) new_mapping->add_page(MAPPING::PGMIO_MAIN, block);
    return true;
}

void PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(std::vector<PGMIO_LOGICAL_ADDR_DATA*>* list, std::string name,
                                                      uint64_t key, uint64_t n_bits) {
    if (list == nullptr) FLASH_MAP_INTERNAL_ERROR("list != NULL");
    auto block = std::make_unique<BLOCK>();
    block->set_name(std::move(name));
    block->set_requested_start_address(key);
    if (n_bits != 0) block->set_size(n_bits);
    list->push_back(block.get());
    block.release();
}

void PGM_CHAIN_ELEMENT::add_one_flash_device() {
    if (m_bitfield != nullptr) m_bitfield->add_one_flash_device();
}

#undef FLASH_MAP_INTERNAL_ERROR
