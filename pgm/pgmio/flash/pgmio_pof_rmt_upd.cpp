// The programmer object file of a remote or local update: the existing
// memory contents (read from the base file, page 0's first element) with the
// update page (page 1) replaced, and, when the setup names one, the
// difference file between the two images.
//
// Called by the conversion engine through its seam (h/pgmio_f2p_seam.h) for
// an append-update setup, instead of the page writer.
//
// The base file is the user's: its secondary image, flash mapping, block
// ranges and option-bits address are checked before any byte of it is read,
// and a base that does not hold them is reported as corrupted (210026 with
// its path) with nothing written.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_diff_export.h"
#include "pgmio_pof_layout.h"
#include "pgmio_pofio_export.h"

namespace {

using pgmio_flash_room::bytes_of;

using BLOCK = PGMIO_LOGICAL_ADDR_DATA;
using MAP = PGMIO_FLASH_MAPPING;

constexpr uint32_t k_family_asc = 10;
constexpr uint32_t k_family_galloch = 70;
constexpr uint32_t k_no_address = 0xFFFFFFFFu;

uint32_t start_of(const BLOCK& block) { return static_cast<uint32_t>(block.get_requested_start_address()); }
// The base file's bytes, with the one range check every read goes through.
struct BASE_IMAGE {
    const unsigned char* data = nullptr;
    uint64_t n_bytes = 0;
    bool holds(uint64_t start, uint64_t n) const { return start <= n_bytes && n <= n_bytes - start; }
};

bool corrupted(const std::string& path) {
    pgmio_post(pgmio_msg_e_crc_error(path));
    return false;
}

// A copy of `n_bits` bits of the base from byte `start`, as a new block of
// the same start, size and name.
std::unique_ptr<BLOCK> copy_from_base(const BASE_IMAGE& base, uint32_t start, uint64_t n_bits,
                                      const std::string& name) {
    auto block = std::make_unique<BLOCK>(start, k_no_address, nullptr, static_cast<uint32_t>(n_bits),
                                         static_cast<uint32_t>(n_bits), name, 0, 0, false, false, false);
    if (n_bits > 0) std::memcpy(block->get_data(), base.data + start, bytes_of(n_bits));
    return block;
}

// Step 4 for every device but the enhanced ones and the on-die flash: the
// base's top-boot and main blocks, each with the base's bytes from its start
// address. Every block is checked against the base first.
bool copy_old_layout(const PGMIO_BITFIELD& image, const BASE_IMAGE& base, MAP& mapping, const std::string& path) {
    const PGMIO_SEC_BITFIELD* sec = image.get_sec_bitfield();
    const MAP* old_map = sec != nullptr ? sec->get_flash_mapping() : nullptr;
    if (old_map == nullptr) return corrupted(path);
    const MAP::PGMIO_BLOCK_TYPE types[] = {MAP::PGMIO_TOP_BOOT, MAP::PGMIO_MAIN};
    for (MAP::PGMIO_BLOCK_TYPE type : types) {
        for (uint32_t i = 0; i < old_map->get_n_pages(type); ++i) {
            const BLOCK* block = old_map->get_page(type, i);
            const uint64_t n_bits = block->get_qword_size();
            if (n_bits > 0xFFFFFFFFu || !base.holds(start_of(*block), bytes_of(n_bits))) return corrupted(path);
        }
    }
    for (MAP::PGMIO_BLOCK_TYPE type : types) {
        for (uint32_t i = 0; i < old_map->get_n_pages(type); ++i) {
            const BLOCK* block = old_map->get_page(type, i);
            mapping.add_page(type, copy_from_base(base, start_of(*block), block->get_qword_size(), block->get_name()));
        }
    }
    return true;
}

// An enhanced-device page keeps the base's bytes; a page that wrapped past
// the top of the base continues at address 0.
bool reload_from_base(BLOCK& block, const BASE_IMAGE& base, const std::string& path) {
    const uint64_t n_bytes = bytes_of(block.get_qword_size());
    const uint64_t start = start_of(block);
    if (n_bytes == 0) return true;
    if (block.get_data() == nullptr || start >= base.n_bytes || n_bytes > base.n_bytes) return corrupted(path);
    const uint64_t first = std::min(n_bytes, base.n_bytes - start);
    std::memcpy(block.get_data(), base.data + start, first);
    std::memcpy(block.get_data() + first, base.data, n_bytes - first);
    return true;
}

// Step 5: the serial mode the container writer stores.
uint32_t serial_mode_of(const PGMIO_CCF& setup, const ZOD_AVOICE& eprom, const PGM_CHAIN_ELEMENT& element,
                        PGMIO_CONFIG_SCHEME scheme) {
    if (eprom.get_user_family_type() != k_family_asc || element.get_device() == nullptr ||
        element.get_device()->get_user_family_type() != k_family_asc)
        return 0;
    const uint32_t mode = element.get_asc_mode_info();
    if ((mode & 0x1F) == 7 || (mode & 0x1F) == 13) return mode;
    const std::vector<PGM_CHAIN_ELEMENT*> page_1 = setup.get_device_chain(0, 1);
    const bool basic = !page_1.empty() && page_1.front() != nullptr && !page_1.front()->is_advanced_family();
    return static_cast<uint32_t>(scheme) + (basic ? 0x20 : 0);
}

// Step 6: the update page into the mapping.
bool place_update_page(PGMIO_CCF& setup, MAP& mapping, const std::vector<std::deque<PGMIO_BIT_VECTOR*>>& columns,
                       bool galloch, const BASE_IMAGE& base, const std::string& base_path, uint32_t free_address,
                       uint32_t serial_mode) {
    bool matched = false;
    const uint32_t flags = setup.get_page_flags(1);
    for (uint32_t j = 0; j < mapping.get_n_pages(MAP::PGMIO_MAIN); ++j) {
        BLOCK* old_page = mapping.get_page(MAP::PGMIO_MAIN, j);
        if (j < 32 && (1u << j) == flags) {
            matched = true;
            if (setup.get_addr_scheme(1) == PGMIO_PAGE_ADDRESS_AUTO) {
                setup.set_start_address(start_of(*old_page), 1);
                setup.set_addr_scheme(1, PGMIO_PAGE_ADDRESS_START);
            } else if (setup.get_start_address(1) != start_of(*old_page)) {
                MSG_O* prompt = pgmio_msg_o_invalid_start_addr_specified(start_of(*old_page), setup.get_start_address(1));
                prompt->prompt(nullptr);
                delete prompt;
                return false;
            }
            setup.set_page(j);
            BLOCK* sliced = nullptr;
            if (!pgmio_slice_eprom_bits(columns, sliced, &setup, true, 0)) return false;
            std::unique_ptr<BLOCK> page(sliced);
            if (!page) return false;
            page->set_fourth_flag(true);
            mapping.update_page(MAP::PGMIO_MAIN, j, page.get());
        } else if (galloch && !reload_from_base(*old_page, base, base_path)) {
            return false;
        }
    }
    if (matched) return true;
    setup.set_page(1);
    if (!setup.is_apnd_remote_update() && free_address != k_no_address) {
        setup.set_start_address(free_address, 1);
        setup.set_addr_scheme(1, PGMIO_PAGE_ADDRESS_START_END);
    }
    BLOCK* sliced = nullptr;
    if (!pgmio_slice_eprom_bits(columns, sliced, &setup, true, serial_mode) || sliced == nullptr) {
        delete sliced;
        return false;
    }
    sliced->set_fourth_flag(true);
    mapping.add_page(MAP::PGMIO_MAIN, std::unique_ptr<BLOCK>(sliced));
    return true;
}

struct IMAGES {
    std::deque<PGMIO_BITFIELD*> list;
    ~IMAGES() {
        for (PGMIO_BITFIELD* image : list) delete image;
    }
};

}  // namespace

bool pgmio_write_rmt_upd_pof(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF* setup) {
    PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    if (setup->get_n_pages() != 2) FLASH_POF_INTERNAL_ERROR("ccf.get_n_pages() == 2");
    const std::string& eprom_name = *setup->get_device();
    pgmio_trace(2, "Configuration EPROM is %s", eprom_name);

    // The name comes from the user's setup: an unknown one is reported.
    const ZOD_AVOICE* eprom = ZOD_AVOICE_INDEX::lookup_device(eprom_name);
    if (eprom == nullptr) {
        pgmio_post_unknown_configuration_device(eprom_name, pgmio_is_flash_memory_scheme(scheme));
        return false;
    }
    PGMIO_FLASH_MAPPING* made = nullptr;
    if (!pgmio_select_configuration_device(setup, eprom, &made)) return false;
    std::unique_ptr<PGMIO_FLASH_MAPPING> mapping(made);
    if (!mapping) FLASH_POF_INTERNAL_ERROR("flash_map");

    const std::vector<PGM_CHAIN_ELEMENT*> page_0 = setup->get_device_chain(0, 0);
    PGM_CHAIN_ELEMENT* element = page_0.empty() ? nullptr : page_0.front();
    if (element == nullptr) FLASH_POF_INTERNAL_ERROR("element != NULL");
    const std::string base_path = element->get_path().fullpath();
    const PGMIO_BITFIELD* image = element->get_bitfield();
    if (image == nullptr) return corrupted(base_path);
    const BASE_IMAGE base{image->get_base_address(), image->get_base_address() ? image->get_byte_size() : 0};

    const bool galloch = eprom->get_user_family_type() == k_family_galloch;
    uint32_t free_address = k_no_address;
    if (galloch) {
        if (element->get_device() == nullptr || element->get_device()->get_family_type() != DEV_FAMILY_GALLOCH)
            FLASH_POF_INTERNAL_ERROR("(*iter)->get_device()->get_family_type() == DEV_FAMILY_GALLOCH");
        uint8_t update_mode = 0;
        const bool remote = setup->is_apnd_remote_update() || setup->is_base_remote_update();
        if (!PGMIO_CCF::get_ru_info(image, eprom, options, update_mode, remote, mapping.get(), &free_address,
                                    base_path))
            return false;
        if (eprom->get_pcf_info() == nullptr) FLASH_POF_INTERNAL_ERROR("eprom_device->get_pcf_info() != NULL");
        const PGMIO_GALLOCH_CONSTANTS* constants =
            mapping->get_pcf_info() != nullptr ? mapping->get_pcf_info()->get_galloch_constants(0xFFFF) : nullptr;
        if (constants == nullptr) FLASH_POF_INTERNAL_ERROR("galloch_constants != NULL");
        const uint32_t option_bits_address = constants->m_option_bits_addr;
        if (!base.holds(0, option_bits_address)) return corrupted(base_path);
        if (options->get_rmt_upt_options()->flag_2) {
            if (mapping->get_n_pages(MAP::PGMIO_BOTTOM_BOOT) != 0)
                FLASH_POF_INTERNAL_ERROR("flash_map->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_BOTTOM_BOOT) == 0");
            mapping->add_page(MAP::PGMIO_BOTTOM_BOOT,
                              copy_from_base(base, 0, uint64_t{option_bits_address} * 8, "bottom_boot"));
        }
    } else if (scheme != 14 && !copy_old_layout(*image, base, *mapping, base_path)) {
        return false;
    }

    const uint32_t serial_mode = serial_mode_of(*setup, *eprom, *element, scheme);
    if (scheme == 14) {
        setup->set_page(1);
        const PGMIO_LOGICAL_PAGE* update = pages.size() > 1 ? pages[1] : (pages.empty() ? nullptr : pages[0]);
        const std::deque<PGMIO_BIT_VECTOR*> frames = update != nullptr ? update->get_column(0)
                                                                       : std::deque<PGMIO_BIT_VECTOR*>();
        BLOCK* cfm = nullptr;
        if (!pgmio_create_cfm_block(cfm, frames, setup)) return false;
        if (cfm == nullptr) FLASH_POF_INTERNAL_ERROR("page_data != 0");
        mapping->add_page(MAP::PGMIO_MAIN, std::unique_ptr<BLOCK>(cfm));
    } else {
        // The engine hands an empty stand-in for page 0 first; the frames of
        // the update page are those of page 1.
        const PGMIO_LOGICAL_PAGE* update = pages.size() > 1 ? pages[1] : (pages.empty() ? nullptr : pages[0]);
        const std::vector<std::deque<PGMIO_BIT_VECTOR*>> columns =
            update != nullptr ? pgmio_page_columns(*update) : std::vector<std::deque<PGMIO_BIT_VECTOR*>>();
        if (!place_update_page(*setup, *mapping, columns, galloch, base, base_path, free_address, serial_mode))
            return false;
    }

    PGMIO_POFIO writer(eprom, "pof");
    IMAGES images;
    bool does_not_fit = false;
    if (!mapping->build_mapping(images.list, setup, does_not_fit, nullptr, true, false, nullptr, nullptr))
        return false;
    const FIO_PATH& output = setup->get_output_file();
    pgmio_trace(2, "Writing %s", output.fullpath());
    if (images.list.size() != 1) FLASH_POF_INTERNAL_ERROR("pof_bitfields.size() == 1");
    if (!writer.write_file(output, images.list.front(), eprom->get_name(), nullptr, nullptr, nullptr, nullptr, 0,
                           false, false, serial_mode))
        return false;
    // A memory-map report that could not be written fails the update.
    if (!mapping->finish_map_report()) return false;
    const FIO_PATH diff_path = setup->get_diff_path();
    if (diff_path.empty()) return true;
    PGMIO_POF_DIFF diff(image, images.list.front(), element->get_device(), diff_path, output, element->get_path(),
                        setup->is_apnd_remote_update(), 0);
    return diff.create_file();
}
