// PGM_CHAIN_ELEMENT: the flash children of a flash-programming element.
//
// An element whose device programs flash memory carries one secondary image
// per flash device (a single one, or a list in flash order for a
// multiple-flash image); each has a flash mapping whose blocks (pages) are
// the element's children. This file gives the indexing of children, pages
// and flash devices, the per-child values (sizes, start addresses, data
// types, lock flags, display names, checksums), the child records (file
// path and operation mask in the element's 256-slot table), the attachment
// of a child programming file (load_child_data) and the Marrowick
// integrity check that walks the children.
//
// Callers: the chain description readers and writers, the conversion setup,
// the flash writers and programmers, and the element's own file factory
// (check_mk_integrity through h/pgmio_chain_element_seam.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_rules.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_msg.h"

#define CHILDREN_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__)

namespace {

using MAPPING = PGMIO_FLASH_MAPPING;
constexpr MAPPING::PGMIO_BLOCK_TYPE k_all_blocks = MAPPING::PGMIO_ALL_BLOCKS;
// Children per flash device in a multiple-flash element's table.
constexpr uint32_t k_children_per_flash = 16;
// Largest secondary image an image can hold (bits).
constexpr uint64_t k_max_sec_bits = 0x400000000ull;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool is_cfi_device_name(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    return device != nullptr && device->get_user_family_type() == DEV_FAMILY_KOVAR_CFI;
}

// Position of the first main page named after a CFI-family device, or -1.
int64_t first_cfi_main_page(const MAPPING* mapping) {
    if (mapping == nullptr) return -1;
    const uint32_t n = mapping->get_n_pages(MAPPING::PGMIO_MAIN);
    for (uint32_t i = 0; i < n; ++i)
        if (is_cfi_device_name(mapping->get_page_user_name(MAPPING::PGMIO_MAIN, i))) return i;
    return -1;
}

// The "B" of the first "MB" or "GB", whichever comes first, becomes "b".
std::string lower_unit(std::string name) {
    const size_t mb = name.find("MB");
    const size_t gb = name.find("GB");
    const size_t at = std::min(mb, gb);
    if (at != std::string::npos) name[at + 1] = 'b';
    return name;
}

bool has_dotted_extension(const FIO_PATH& path, FIO_EXTENSION_TYPE type) {
    if (path.empty()) return false;
    std::string dotted = ".";
    dotted += path.extension();
    return stl_tolower_copy(dotted) == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

// ---- flash devices of an image -------------------------------------------

const PGMIO_SEC_BITFIELD* listed_sec(const PGMIO_BITFIELD& image, uint32_t flash) {
    const std::vector<PGMIO_SEC_BITFIELD*>* list = image.get_sec_bitfield_list();
    return list != nullptr && flash < list->size() ? (*list)[flash] : nullptr;
}

// The secondary image of flash `flash`: list entry `flash` of a
// multiple-flash image, the single one (flash 0) otherwise; null when absent.
const PGMIO_SEC_BITFIELD* sec_of_flash(const PGMIO_BITFIELD& image, uint32_t flash) {
    if (image.is_multiple_flash()) return listed_sec(image, flash);
    return flash == 0 ? image.get_sec_bitfield() : nullptr;
}

const MAPPING* mapping_of_flash(const PGMIO_BITFIELD& image, uint32_t flash) {
    const PGMIO_SEC_BITFIELD* sec = sec_of_flash(image, flash);
    return sec != nullptr ? sec->get_flash_mapping() : nullptr;
}

// The image's current mapping (the flash index's in a multiple-flash image).
const MAPPING* current_mapping(const PGMIO_BITFIELD& image) {
    return mapping_of_flash(image, image.is_multiple_flash() ? image.get_flash_index() : 0);
}

// Flash devices a walk visits: the image's count, but never past its list.
uint32_t walk_count(const PGMIO_BITFIELD& image) {
    if (!image.is_multiple_flash()) return 1;
    const std::vector<PGMIO_SEC_BITFIELD*>* list = image.get_sec_bitfield_list();
    const size_t listed = list != nullptr ? list->size() : 0;
    return static_cast<uint32_t>(std::min<size_t>(image.get_number_of_flash_device(), listed));
}

// Where a child lies: the mapping and page index within it, and its flash.
struct CHILD_AT {
    const MAPPING* mapping = nullptr;
    uint32_t index = 0;
    uint32_t flash = 0;
};

// Walks the flash devices in order; a flash without mapping counts 0.
// Mapping null when the child lies past every flash (flash = the last one).
CHILD_AT locate(const PGMIO_BITFIELD& image, uint32_t index, MAPPING::PGMIO_BLOCK_TYPE type) {
    if (!image.is_multiple_flash()) return {current_mapping(image), index, 0};
    const uint32_t n = walk_count(image);
    for (uint32_t flash = 0; flash < n; ++flash) {
        const MAPPING* mapping = mapping_of_flash(image, flash);
        const uint32_t count = mapping != nullptr ? mapping->get_n_pages(type) : 0;
        if (index < count) return {mapping, index, flash};
        index -= count;
    }
    return {nullptr, index, n > 0 ? n - 1 : 0};
}

}  // namespace

// ---------------------------------------------------------------------------
// Flash devices

uint32_t PGM_CHAIN_ELEMENT::get_number_of_flash_device() const {
    return m_bitfield != nullptr ? m_bitfield->get_number_of_flash_device() : 0;
}

uint32_t PGM_CHAIN_ELEMENT::get_flash_index() const { return m_bitfield != nullptr ? m_bitfield->get_flash_index() : 0; }

bool PGM_CHAIN_ELEMENT::is_multiple_flash() const { return m_bitfield != nullptr && m_bitfield->is_multiple_flash(); }

uint32_t PGM_CHAIN_ELEMENT::get_n_children_in_one_flash(uint32_t flash) const {
    if (m_bitfield == nullptr || !m_bitfield->is_multiple_flash()) return 0;
    const MAPPING* mapping = mapping_of_flash(*m_bitfield, flash);
    return mapping != nullptr ? mapping->get_n_pages(k_all_blocks) : 0;
}

uint32_t PGM_CHAIN_ELEMENT::get_n_page_before_flash_index(uint32_t flash) const {
    if (m_bitfield == nullptr) return 0;
    if (flash == 0) {
        const int64_t cfi = first_cfi_main_page(mapping_of_flash(*m_bitfield, 0));
        return cfi >= 0 ? static_cast<uint32_t>(cfi) : 0;
    }
    uint32_t before = 0;
    const uint32_t n = std::min(flash, walk_count(*m_bitfield));
    for (uint32_t i = 0; i < n; ++i)
        if (const MAPPING* mapping = mapping_of_flash(*m_bitfield, i)) before += mapping->get_n_pages(k_all_blocks);
    return before;
}

uint32_t PGM_CHAIN_ELEMENT::get_actual_flash_page_index(uint32_t child) const {
    if (m_bitfield == nullptr || !m_bitfield->is_multiple_flash()) return 0;
    return locate(*m_bitfield, child, k_all_blocks).flash;
}

uint32_t PGM_CHAIN_ELEMENT::find_cfi_device_page() {
    if (m_bitfield == nullptr) return 0xFFFFFFFFu;
    m_bitfield->set_flash_index(0);
    const int64_t cfi = first_cfi_main_page(current_mapping(*m_bitfield));
    return cfi >= 0 ? static_cast<uint32_t>(cfi) : 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// Per-child values

uint32_t PGM_CHAIN_ELEMENT::get_n_children(uint32_t block) const {
    if (m_bitfield == nullptr) return 0;
    const MAPPING::PGMIO_BLOCK_TYPE type = pgmio_normalize_block_type(block);
    if (!m_bitfield->is_multiple_flash()) {
        const MAPPING* mapping = current_mapping(*m_bitfield);
        return mapping != nullptr ? mapping->get_n_pages(type) : 0;
    }
    uint32_t total = 0;
    const uint32_t n = walk_count(*m_bitfield);
    for (uint32_t flash = 0; flash < n; ++flash)
        if (const MAPPING* mapping = mapping_of_flash(*m_bitfield, flash)) total += mapping->get_n_pages(type);
    return total;
}

namespace {

// The value of a child by the shared walk, or `fallback` without image,
// without a current mapping, or past the children.
template <class T, class GET>
T child_value(const PGMIO_BITFIELD* image, uint32_t index, uint32_t block, T fallback, GET get) {
    if (image == nullptr || current_mapping(*image) == nullptr) return fallback;
    const MAPPING::PGMIO_BLOCK_TYPE type = pgmio_normalize_block_type(block);
    const CHILD_AT at = locate(*image, index, type);
    return at.mapping != nullptr ? get(*at.mapping, type, at.index) : fallback;
}

}  // namespace

uint32_t PGM_CHAIN_ELEMENT::get_child_bitstream_size(uint32_t index, uint32_t block) const {
    return child_value<uint32_t>(m_bitfield, index, block, 0, [](const MAPPING& m, auto t, uint32_t i) {
        return m.get_page_bit_size(t, i);
    });
}

uint64_t PGM_CHAIN_ELEMENT::get_child_qword_bitstream_size(uint32_t index, uint32_t block) const {
    return child_value<uint64_t>(m_bitfield, index, block, 0, [](const MAPPING& m, auto t, uint32_t i) {
        return m.get_page_qword_bit_size(t, i);
    });
}

uint32_t PGM_CHAIN_ELEMENT::get_child_start_addr(uint32_t index, uint32_t block) const {
    return child_value<uint32_t>(m_bitfield, index, block, 0, [](const MAPPING& m, auto t, uint32_t i) {
        return m.get_page_start_address(t, i);
    });
}

PGMIO_FLASH_MAP_DATA_TYPE PGM_CHAIN_ELEMENT::get_child_flash_map_type(uint32_t index, uint32_t block) const {
    return child_value<PGMIO_FLASH_MAP_DATA_TYPE>(
        m_bitfield, index, block, static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(1),
        [](const MAPPING& m, auto t, uint32_t i) { return m.get_page_data_type(t, i); });
}

bool PGM_CHAIN_ELEMENT::is_child_locked(uint32_t index) const {
    return child_value<bool>(m_bitfield, index, k_all_blocks, true, [](const MAPPING& m, auto t, uint32_t i) {
        return m.is_page_locked(t, i);
    });
}

// ---------------------------------------------------------------------------
// Block-mask forms

namespace {

bool all_blocks(uint32_t mask) { return (mask & 0xFFu) == 0 || mask >= 255; }

// The value of child `index` among the children of the block types a mask
// selects (in type order), by the per-type query `get(index, type)`. An
// index past those children is an internal error.
template <class GET>
uint32_t blocks_child_value(const PGM_CHAIN_ELEMENT& element, uint32_t index, uint32_t mask, GET get) {
    if (all_blocks(mask)) return get(index, uint32_t{k_all_blocks});
    uint32_t before = 0;
    for (uint32_t type = 0; type < 8; ++type) {
        if (!(mask & (1u << type))) continue;
        const uint32_t n = element.get_n_children(type);
        if (index - before < n) return get(index - before, type);
        before += n;
    }
    CHILDREN_INTERNAL_ERROR("total_child == DWORD(-1)");
}

}  // namespace

uint32_t PGM_CHAIN_ELEMENT::get_blocks_n_children(uint32_t mask) const {
    if (all_blocks(mask)) return get_n_children(k_all_blocks);
    uint32_t total = 0;
    for (uint32_t type = 0; type < 8; ++type)
        if (mask & (1u << type)) total += get_n_children(type);
    return total;
}

uint32_t PGM_CHAIN_ELEMENT::get_blocks_child_start_addr(uint32_t index, uint32_t mask) const {
    return blocks_child_value(*this, index, mask,
                              [this](uint32_t i, uint32_t type) { return get_child_start_addr(i, type); });
}

uint32_t PGM_CHAIN_ELEMENT::get_blocks_child_bitstream_size(uint32_t index, uint32_t mask) const {
    return blocks_child_value(*this, index, mask,
                              [this](uint32_t i, uint32_t type) { return get_child_bitstream_size(i, type); });
}

// ---------------------------------------------------------------------------
// Child records

namespace {

// The record slot of child `index` for the getters: the index itself in a
// single-flash image; index within its flash + 16 x flash otherwise. -1 when
// the child has no record (no image, mapping or table, index past the
// children, 16 or more children within one flash, slot of 256 or more).
int64_t record_slot(const PGM_CHAIN_ELEMENT& element, const PGMIO_BITFIELD* image, bool has_table, uint32_t index) {
    if (image == nullptr || !has_table || current_mapping(*image) == nullptr) return -1;
    if (index >= element.get_n_children(k_all_blocks)) return -1;
    int64_t slot = index;
    if (image->is_multiple_flash()) {
        const uint32_t flash = element.get_actual_flash_page_index(index);
        if (flash > 0) index -= element.get_n_page_before_flash_index(flash);
        if (index >= k_children_per_flash) return -1;
        slot = int64_t{index} + int64_t{k_children_per_flash} * flash;
    }
    return slot < PGM_MAX_CHILDREN ? slot : -1;
}

}  // namespace

void PGM_CHAIN_ELEMENT::get_child_filename(uint32_t index, FIO_PATH& out) const {
    const int64_t slot = record_slot(*this, m_bitfield, m_children != nullptr, index);
    if (slot >= 0) out = m_children[slot]->get_path();
}

uint32_t PGM_CHAIN_ELEMENT::get_child_operation_mask(uint32_t index) const {
    const int64_t slot = record_slot(*this, m_bitfield, m_children != nullptr, index);
    return slot >= 0 ? m_children[slot]->get_operation_mask() : 0;
}

namespace {

// The record slot of child `index` for the setters: in a multiple-flash
// image the children before the child's flash (for flash 0, the position of
// its first CFI-family page) are taken off the index. -1 as for
// record_slot, and when the index lies before that count.
int64_t setter_slot(const PGM_CHAIN_ELEMENT& element, const PGMIO_BITFIELD* image, bool has_table, uint32_t index) {
    if (image == nullptr || !has_table || current_mapping(*image) == nullptr) return -1;
    if (index >= PGM_MAX_CHILDREN || index >= element.get_n_children(k_all_blocks)) return -1;
    if (!image->is_multiple_flash()) return index;
    const uint32_t flash = element.get_actual_flash_page_index(index);
    const uint32_t before = element.get_n_page_before_flash_index(flash);
    if (index < before || index - before >= k_children_per_flash) return -1;
    const int64_t slot = int64_t{index - before} + int64_t{k_children_per_flash} * flash;
    return slot < PGM_MAX_CHILDREN ? slot : -1;
}

}  // namespace

void PGM_CHAIN_ELEMENT::set_child_filename(uint32_t index, FIO_PATH& path) {
    const int64_t slot = setter_slot(*this, m_bitfield, m_children != nullptr, index);
    if (slot >= 0) m_children[slot]->set_path(path);
}

void PGM_CHAIN_ELEMENT::set_child_operation_mask(uint32_t mask, uint32_t index) {
    const int64_t slot = setter_slot(*this, m_bitfield, m_children != nullptr, index);
    if (slot >= 0) m_children[slot]->set_operation_mask(mask);
}

void PGM_CHAIN_ELEMENT::set_last_child_operation_mask(uint32_t mask, uint32_t index, uint32_t slot) {
    if (m_bitfield == nullptr || m_children == nullptr) return;
    const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
    if (list == nullptr || list->empty() || list->back() == nullptr || list->back()->get_flash_mapping() == nullptr)
        return;
    if (index >= PGM_MAX_CHILDREN || index >= get_n_children(k_all_blocks) || slot >= PGM_MAX_CHILDREN) return;
    m_children[slot]->set_operation_mask(mask);
}

// ---------------------------------------------------------------------------
// Display names and checksums

std::string PGM_CHAIN_ELEMENT::convert_cfi_name_to_qspi(std::string name) const {
    if (!contains(name, "CFI_")) return name;
    std::string qspi = "QSPI";
    qspi.append(name, 3, std::string::npos);
    return lower_unit(std::move(qspi));
}

std::string PGM_CHAIN_ELEMENT::get_child_user_display_name(uint32_t index) const {
    std::string name;
    if (m_bitfield != nullptr) {
        if (current_mapping(*m_bitfield) != nullptr) {
            const CHILD_AT at = locate(*m_bitfield, index, k_all_blocks);
            if (at.mapping != nullptr) name = at.mapping->get_page_user_name(k_all_blocks, at.index);
            if (!m_bitfield->is_multiple_flash()) {
                if (is_cfi_device_name(name)) {
                    const PGMIO_SEC_BITFIELD* first = sec_of_flash(*m_bitfield, 0);
                    name = first != nullptr ? first->get_device_name() : std::string();
                } else if (stl_tolower_copy(name) == "lcvs256") {
                    name = "LCVQ256";
                }
            }
        } else if (get_pfl_ip_present()) {
            const PGMIO_SEC_BITFIELD* first = sec_of_flash(*m_bitfield, 0);
            if (first != nullptr) name = first->get_device_name();
        }
    }

    if (contains(name, "CFI")) {
        if (has_qpfl_child() || get_qpfl_ip_present()) return convert_cfi_name_to_qspi(name);
        if (has_npfl_child() || get_npfl_ip_present()) name = convert_cfi_name_to_nand(name);
        if (!name.empty()) name.back() = 'b';
    } else if ((name.size() >= 4 && contains(name, "QSPI")) || contains(name, "NAND")) {
        name = lower_unit(std::move(name));
    }
    return name;
}

uint32_t PGM_CHAIN_ELEMENT::get_child_checksum(uint32_t index, bool flag, bool secondary) const {
    FIO_PATH child("");
    get_child_filename(index, child);
    if (child.empty()) return 0;
    if (m_bitfield == nullptr) return 0;
    if (has_dotted_extension(m_path, FIO_EXT_JAM) || has_dotted_extension(m_path, FIO_EXT_JBC) ||
        has_dotted_extension(m_path, FIO_EXT_EKP))
        return m_bitfield->get_jam_checksum();
    if (m_device == nullptr) CHILDREN_INTERNAL_ERROR("m_device != NULL");
    if (has_pfl_child() || is_pfl()) {
        if (secondary) return m_bitfield->get_sec_checksum(get_actual_flash_page_index(index));
        return m_bitfield->get_checksum(m_device, flag, index == 1);
    }
    if (has_sfl_child() || is_sfl()) return m_bitfield->get_sec_checksum(0);
    return m_bitfield->get_checksum(m_device, flag, false);
}

bool PGM_CHAIN_ELEMENT::has_pfl_pof_child() const {
    if (!has_pfl_child() || m_bitfield == nullptr) return false;
    const uint32_t n = m_bitfield->is_multiple_flash() ? walk_count(*m_bitfield) : 1;
    for (uint32_t flash = 0; flash < n; ++flash) {
        const PGMIO_SEC_BITFIELD* sec = sec_of_flash(*m_bitfield, flash);
        if (sec == nullptr || !sec->is_pfl()) continue;
        FIO_PATH child("");
        get_child_filename(flash, child);
        if (has_dotted_extension(child, FIO_EXT_POF)) return true;
    }
    return false;
}

bool PGM_CHAIN_ELEMENT::has_sfl_jic_child() const {
    if (!has_sfl_child() || m_bitfield == nullptr) return false;
    const PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    if (sec == nullptr || !sec->is_sfl()) return false;
    FIO_PATH child("");
    get_child_filename(0, child);
    return has_dotted_extension(child, FIO_EXT_JIC);
}

// ---------------------------------------------------------------------------
// Attaching a child file

bool PGM_CHAIN_ELEMENT::load_child_data(FIO_PATH& path, bool keep_secondary, uint32_t flash) {
    if (m_bitfield == nullptr) CHILDREN_INTERNAL_ERROR("m_bitfield != NULL");
    if (m_device == nullptr) CHILDREN_INTERNAL_ERROR("m_device != NULL");
    const std::string full = path.fullpath();
    auto refuse = [&full]() {
        pgmio_post(pgmio_msg_e_cant_load_child_file(full));
        return false;
    };
    // The path and the flash index come from chain description files.
    if (full.size() <= 4) return refuse();
    if (m_bitfield->is_multiple_flash()) {
        const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
        if (list == nullptr || flash >= list->size()) return refuse();
    }

    int64_t file_time = 0;
    PGMIO_BITFIELD* read_image = nullptr;
    const ZOD_AVOICE* file_device = nullptr;
    std::string part_name;
    if (!PGMIO_DEVICE_FILE_READER::read_file(path, &file_time, &read_image, &file_device, path, &part_name, false,
                                             nullptr, false, nullptr, false, nullptr, nullptr, false, "")) {
        delete read_image;
        return false;
    }
    std::unique_ptr<PGMIO_BITFIELD> file_image(read_image);
    if (file_image == nullptr) CHILDREN_INTERNAL_ERROR("bitfield != NULL");
    if (file_device == nullptr) CHILDREN_INTERNAL_ERROR("device != NULL");

    const PGMIO_SEC_BITFIELD* source = file_image->is_multiple_flash() ? listed_sec(*file_image, flash)
                                                                        : file_image->get_sec_bitfield();
    if (source == nullptr) return refuse();

    std::unique_ptr<PGMIO_SEC_BITFIELD> fresh;
    if (!keep_secondary) {
        // Without keep_secondary only an empty parallel-flash-loader image
        // is usable: the file's main image becomes the flash contents.
        if (!source->is_pfl() || source->get_base_address() != nullptr) return refuse();
        const uint64_t bits = file_image->get_qword_bit_size();
        if (bits > k_max_sec_bits) return refuse();
        fresh = std::make_unique<PGMIO_SEC_BITFIELD>(bits, false);
        if (fresh->get_byte_size() != 0)
            std::memcpy(fresh->get_base_address(), file_image->get_base_address(),
                        static_cast<size_t>(fresh->get_byte_size()));
        fresh->set_device_name(file_device->get_name());
    } else {
        fresh = std::make_unique<PGMIO_SEC_BITFIELD>(source->get_qword_bit_size(), false);
        if (fresh->get_byte_size() != 0 && source->get_base_address() != nullptr)
            std::memcpy(fresh->get_base_address(), source->get_base_address(),
                        static_cast<size_t>(fresh->get_byte_size()));
        fresh->set_device_name(source->get_device_name());
    }

    // What the new secondary image takes over from the source. The JIC
    // scheme value is the loader version with the two loader flags.
    fresh->set_pfl(source->is_pfl());
    fresh->set_sfl(source->is_sfl());
    fresh->set_fl_ver(source->get_fl_ver());
    if (PGMIO_FLASH_MAPPING* mapping = source->get_flash_mapping()) fresh->copy_flash_mapping(mapping);
    if (source->get_qword_bit_size() == 0 || source->get_flash_mapping() != nullptr)
        fresh->set_pfl_ip_version(source->get_pfl_ip_version());
    fresh->set_asc_mode_info(source->get_asc_mode_info());
    fresh->set_nand_pof_file(source->get_nand_pof_file());
    fresh->set_checksum(source->get_checksum());
    fresh->set_pfl_dual_cfi(source->get_pfl_dual_cfi());
    fresh->set_pfl_dual_cfi_lower_word(source->get_pfl_dual_cfi_lower_word());
    file_image.reset();

    const bool multiple = m_bitfield->is_multiple_flash();
    if (multiple) m_bitfield->set_flash_index(flash);
    m_bitfield->set_sec_bitfield(fresh.release());

    if (multiple) {
        m_bitfield->set_flash_index(0);
        set_child_filename(get_n_page_before_flash_index(flash), path);
        m_bitfield->set_flash_index(flash);
    } else {
        set_child_filename(flash, path);
    }

    if (contains(part_name, "NAND")) {
        set_has_pfl_child(true);
        set_has_npfl_child(true);
        set_has_qpfl_child(false);
        set_pfl_ip_present(false);
        set_qpfl_ip_present(false);
        set_npfl_ip_present(false);
    } else if (contains(part_name, "QSPI")) {
        set_has_pfl_child(true);
        set_has_qpfl_child(true);
        set_has_npfl_child(false);
        set_pfl_ip_present(false);
        set_qpfl_ip_present(false);
        set_npfl_ip_present(false);
    } else if (contains(part_name, "CFI")) {
        set_has_pfl_child(true);
        set_has_npfl_child(false);
        set_npfl_ip_present(false);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Marrowick integrity

namespace {

// The 16 bytes at `start` of the image data, or null when they do not lie
// inside it.
const unsigned char* icb_bytes(const PGMIO_BITFIELD& image, uint64_t start) {
    const unsigned char* data = image.get_base_address();
    if (data == nullptr || start > image.get_byte_size() || image.get_byte_size() - start < 16) return nullptr;
    return data + start;
}

}  // namespace

// The production binding of check_mk_integrity (h/pgmio_chain_element_seam.h).
bool pgmio_seam_production_check_mk_integrity(PGM_CHAIN_ELEMENT* element, bool fallback) {
    PGM_CHAIN_ELEMENT& e = *element;
    e.m_good_marrowick = false;
    if (!e.is_marrowick(true) || e.m_bitfield == nullptr || e.m_bitfield->get_base_address() == nullptr)
        return fallback;
    uint32_t checked = 0;
    uint32_t good = 0;
    uint64_t reference = 0;
    const uint32_t n = e.get_n_children(k_all_blocks);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t type = static_cast<int32_t>(e.get_child_flash_map_type(i, k_all_blocks));
        if (type != 2 && type != 4) continue;
        ++checked;
        const uint64_t start = e.get_child_start_addr(i, k_all_blocks);
        const unsigned char* block = icb_bytes(*e.m_bitfield, start);
        if (block == nullptr || !e.check_icb_backup_integrity(block)) continue;
        if (type == 2) {
            reference = start;
            ++good;
        } else if (const unsigned char* ref = icb_bytes(*e.m_bitfield, reference);
                   ref != nullptr && std::memcmp(block, ref, 16) == 0) {
            ++good;
        }
    }

    if (checked >= 1 && checked <= 2 && good == checked) {
        uint32_t address = 0;
        bool dual = false;
        PGMIO_CONFIG_SCHEME scheme = static_cast<PGMIO_CONFIG_SCHEME>(25);
        const uint32_t block_type = static_cast<uint32_t>(e.get_icb_backup_block(&address, &dual, &scheme));
        if (block_type >= 3 && block_type <= 5) {
            e.m_good_marrowick = true;
            e.m_bitfield->set_remote_update(dual);
            e.m_bitfield->set_prog_mode(scheme);
        }
        return e.m_good_marrowick || fallback;
    }
    pgmio_post(pgmio_msg_w_bad_pof_warning(e.m_path.fullpath()));
    return fallback;
}

#undef CHILDREN_INTERNAL_ERROR
