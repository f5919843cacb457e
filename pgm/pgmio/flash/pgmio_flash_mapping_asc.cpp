// The active-serial mapping (PGMIO_ASC_MAPPING): one serial flash or a
// cascade of up to three. build_mapping places the setup's ranking entries
// from last to first into one image spanning every flash, checks the pages
// against what the configured device can address, writes the cascade header
// of every used flash, shrinks the cascade to the flashes used and hands the
// page writer the images to write; assign_page_addresses and
// find_free_start_address give automatically placed pages the first free,
// aligned address; the two layout copies give a secondary image its blocks.
// Also the cascade header and name helpers of pgmio_asc_layout.h.
//
// Called by the page writer (build_mapping) and, through the base's
// add_sof_page, by the placement of each page (assign_page_addresses).
#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "basekit/byte_order.h"
#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_asc_layout.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_format.h"
#include "pgmio_large_pages.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "progshared/progshared.h"
#include "pgmio_owned_push.h"

namespace {

using pgmio_flash_room::range_text;
using pgmio_flash_room::show;

using BLOCK = PGMIO_LOGICAL_ADDR_DATA;
using BLOCK_TYPE = PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE;

constexpr uint32_t MAX_CASCADE = 3;  // PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT
constexpr uint32_t NO_ADDRESS = 0xFFFFFFFFu;
constexpr uint64_t LARGE_TOTAL_BITS = 0x8000000;  // 128 Mbit

// Status codes of the build.
constexpr uint32_t DOES_NOT_FIT = 1;
constexpr uint32_t REJECTED = 6;

bool is_serial_scheme(PGMIO_CONFIG_SCHEME scheme) {
    return scheme == PGMIO_CONFIG_SCHEME(7) || scheme == PGMIO_CONFIG_SCHEME(13);
}

// The device of the first chain element of column 0 of a page, or null.
const ZOD_AVOICE* first_element_device(const PGMIO_CCF& setup, unsigned page) {
    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, page);
    if (chain.empty() || chain.front() == nullptr) return nullptr;
    return chain.front()->get_device();
}

// The configuration device of the build: an index device, or a record made
// for a flash of the generic database (then owned here).
struct CONFIG_DEVICE {
    const ZOD_AVOICE* device = nullptr;
    std::unique_ptr<ZOD_AVOICE> made;
    const GFPDB_MGR* manager = nullptr;  // set for a database flash
    bool has_records = false;            // family 10 with programming-control records
    uint32_t die_count = 0;
};

void find_config_device(PGMIO_CCF& setup, const std::string& name, CONFIG_DEVICE& out) {
    const PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(name, static_cast<int32_t>(scheme), true, false)) {
        out.manager = GFPDB_HELPER::get_flash_manager(static_cast<int32_t>(scheme), false);
        if (out.manager == nullptr) FLASH_MAPPING_INTERNAL_ERROR("gfpdb_mgr != NULL");
        out.made.reset(
            ZOD_AVOICE_INDEX::create_new_cfg_device(name, DEV_FAMILY_ENUM(out.manager->get_device_family())));
        if (!out.made) FLASH_MAPPING_INTERNAL_ERROR("eprom_device != NULL");
        out.device = out.made.get();
        const GFPDB_FLASH* flash = out.manager->get_flash(name);
        if (flash == nullptr) FLASH_MAPPING_INTERNAL_ERROR("flash != NULL");
        out.die_count = static_cast<uint32_t>(flash->get_property(GFPDB_PROPERTY_DIE_COUNT));
        return;
    }
    out.device = ZOD_AVOICE_INDEX::lookup_device(name, nullptr);
    if (out.device == nullptr) FLASH_MAPPING_INTERNAL_ERROR("eprom_device != NULL");
    if (out.device->get_user_family_type() != DEV_FAMILY_ENUM(10) || out.device->get_pcf_info() == nullptr) return;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        out.device->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(out.device->get_pcf()));
    if (records == nullptr || records->empty() || records->front() == nullptr) return;
    out.has_records = true;
    if (const PGMIO_ASC_INFO* asc = records->front()->get_asc_info()) out.die_count = asc->m_asc_info & 0xFu;
}

// Collects the ranges place_block copies while it lives (the mapping's
// m_copied_ranges points at them); fill_rest then sets every other byte of
// the image to ones and stops the collection.
class COPIED_RANGES {
public:
    explicit COPIED_RANGES(std::vector<std::pair<uint64_t, uint64_t>>*& slot) : m_slot(slot) { m_slot = &m_ranges; }
    ~COPIED_RANGES() { m_slot = nullptr; }
    COPIED_RANGES(const COPIED_RANGES&) = delete;
    COPIED_RANGES& operator=(const COPIED_RANGES&) = delete;

    void fill_rest(unsigned char* memory, uint64_t n_bytes) {
        m_slot = nullptr;
        if (memory == nullptr) return;
        std::sort(m_ranges.begin(), m_ranges.end());
        uint64_t done = 0;  // bytes below hold data or ones
        for (const auto& [first, end] : m_ranges) {
            const uint64_t stop = std::min(first, n_bytes);
            if (stop > done) std::memset(memory + done, 0xFF, static_cast<size_t>(stop - done));
            done = std::max(done, std::min(end, n_bytes));
        }
        if (n_bytes > done) std::memset(memory + done, 0xFF, static_cast<size_t>(n_bytes - done));
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>>*& m_slot;
    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;
};

// One flash's bytes of the cascade image, released with the bit-field
// allocator unless an image takes them.
struct AREA_FREE {
    void operator()(unsigned char* p) const { pgmio_bitfield_free(p); }
};
using FLASH_AREA = std::unique_ptr<unsigned char, AREA_FREE>;

// Cuts the main area of the cascade image at every flash boundary, where the
// placement wrote the bytes: the first `used` areas, one per flash, for the
// flash images to take, and the flashes past them released. The image is
// left empty. Nothing changes, and the result is empty, where the area cannot
// be cut (a small cascade from the heap, flashes not a whole number of
// pages): the caller then copies each flash.
std::vector<FLASH_AREA> cut_into_flashes(PGMIO_BITFIELD& image, uint64_t device_bytes, uint32_t used) {
    std::vector<FLASH_AREA> areas;
    const uint64_t n_flashes = device_bytes == 0 ? 0 : image.get_byte_size() / device_bytes;
    if (used == 0 || n_flashes < used || n_flashes < 2) return areas;
    areas.reserve(used);
    unsigned char* rest = pgmio_bitfield_split(image.get_base_address(), device_bytes);
    if (rest == nullptr) return {};
    areas.emplace_back(image.release_main_area());
    FLASH_AREA tail(rest);
    for (uint64_t k = 1; k < used; ++k) {
        // The first cut succeeded, so every later one at the same size does.
        unsigned char* next = k + 1 < n_flashes ? pgmio_bitfield_split(tail.get(), device_bytes) : nullptr;
        if (k + 1 < n_flashes && next == nullptr) FLASH_MAPPING_INTERNAL_ERROR("the flash image splits per flash");
        areas.push_back(std::move(tail));
        tail.reset(next);
    }
    return areas;  // `tail`, the flashes not used, goes here
}

void mark_update(PGMIO_BITFIELD& image, const PGMIO_CCF& setup) {
    if (setup.is_apnd_remote_update() || setup.is_base_remote_update()) image.set_remote_update(true);
    if (setup.is_base_local_update() || setup.is_apnd_local_update() || setup.is_complete_local_update())
        image.set_local_update(true);
}

}  // namespace

// ---- cascade header and name -------------------------------------------------

void pgmio_asc_write_cascade_header(unsigned char* device, uint32_t boot_start, uint64_t device_bits,
                                    uint32_t die_count) {
    const auto units = static_cast<unsigned char>(device_bits >> 25);
    const auto dies = static_cast<unsigned char>(die_count);
    std::memset(device + 0x0C, 0x6A, 4);
    pgmio_put_u32_le(device + 0x10, boot_start);
    device[0x14] = 0x03;
    device[0x15] = 0x0A;
    for (unsigned at = 0x16; at < 0x1C; at += 2) {
        device[at] = units;
        device[at + 1] = dies;
    }
    device[0x1C] = 0xFF;
    device[0x1D] = 0xFF;
    const uint16_t crc = PROGSHARED::calculate_crc16(device + 0x10, 0, 0x70, 0xFFFF, 0xA001);
    device[0x1E] = static_cast<unsigned char>(crc);
    device[0x1F] = static_cast<unsigned char>(crc >> 8);
}

void pgmio_asc_shift_header(unsigned char* device, uint32_t padding_bits) {
    const uint32_t whole = padding_bits / 8;
    const unsigned shift = padding_bits % 8;
    unsigned char header[PGMIO_ASC_HEADER_BYTES];
    std::memcpy(header, device, sizeof header);
    std::memset(device, 0xFF, whole);
    if (shift == 0) {
        std::memcpy(device + whole, header, sizeof header);
        return;
    }
    // Output byte i takes the top bits of header byte i - 1 and the low bits
    // of header byte i; ones stand in before the first and after the last.
    for (uint32_t i = 0; i <= PGMIO_ASC_HEADER_BYTES; ++i) {
        const unsigned low = i > 0 ? header[i - 1] : 0xFFu;
        const unsigned high = i < PGMIO_ASC_HEADER_BYTES ? header[i] : 0xFFu;
        device[whole + i] = static_cast<unsigned char>((high << shift) | (low >> (8 - shift)));
    }
}

std::string pgmio_asc_cascade_name(const std::string& name, uint64_t device_bits, uint32_t used) {
    const uint64_t mbit = device_bits >> 20;
    if (name.find("LCVQL") != std::string::npos) return pgmio_format("LCVQL%d*%d", mbit, used);
    for (const char* vendor : {"MT25Q", "MX66", "MX25", "S25FL"}) {
        if (name.find(vendor) == std::string::npos) continue;
        const bool micron = std::strcmp(vendor, "MT25Q") == 0;
        const std::string prefix = name.substr(0, micron ? 6 : 5);
        if (mbit >= 1024)
            return pgmio_format("%s%s%dG*%d", prefix, micron ? "0" : "", device_bits >> 30, used);
        return pgmio_format("%s%d*%d", prefix, mbit, used);
    }
    return pgmio_format("LCVQ%d*%d", mbit, used);
}

// ---- PGMIO_ASC_MAPPING -------------------------------------------------------

PGMIO_ASC_MAPPING::~PGMIO_ASC_MAPPING() = default;

uint32_t PGMIO_ASC_MAPPING::copy_block_layout(PGMIO_BLOCK_TYPE block_type, PGMIO_FLASH_MAPPING* destination,
                                              PGMIO_CCF*, uint32_t index) {
    const PGMIO_LOGICAL_ADDR_DATA_LIST* list = get_page_list(block_type, index);
    if (list == nullptr) FLASH_MAPPING_INTERNAL_ERROR("list != NULL");
    // Block `index` of the type, or every block for 0xFFFFFFFF.
    const uint32_t first = index == NO_ADDRESS ? 0 : index;
    const uint32_t end = index == NO_ADDRESS ? get_n_pages(block_type)
                                             : std::min<uint32_t>(index + 1, get_n_pages(block_type));
    for (uint32_t i = first; i < end; ++i) {
        auto block = std::make_unique<BLOCK>();
        block->set_size(get_page_qword_bit_size(block_type, i));
        block->set_requested_start_address(get_page_start_address(block_type, i));
        block->set_name(get_page_user_name(block_type, i));
        destination->add_page(block_type, std::move(block));
    }
    return 0;
}

uint32_t PGMIO_ASC_MAPPING::append_block_layout(PGMIO_BLOCK_TYPE block_type, PGMIO_FLASH_MAPPING* destination,
                                                PGMIO_CCF* setup, uint32_t index) {
    return copy_block_layout(block_type, destination, setup, index);
}

uint32_t PGMIO_ASC_MAPPING::assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type,
                                                  uint32_t page_index) {
    if (block_type != PGMIO_MAIN && block_type != PGMIO_PR_SOF_BLOCK)
        FLASH_MAPPING_INTERNAL_ERROR("block == PGMIO_MAIN || block == PGMIO_PR_SOF_BLOCK");
    const bool main = block_type == PGMIO_MAIN;
    const uint32_t mode = static_cast<uint32_t>(main ? setup->get_addr_scheme(page_index)
                                                     : setup->get_pr_sof_addr_scheme(page_index));
    const uint64_t start = main ? setup->get_start_address(page_index) : setup->get_pr_sof_start_address(page_index);
    const uint64_t end = main ? setup->get_end_address(page_index) : setup->get_pr_sof_end_address(page_index);
    const uint64_t n_bits = get_page_qword_bit_size(block_type, page_index);

    uint32_t result = 0;
    if (mode == 0) {
        // Whole bytes: a last partial byte still takes its place.
        const uint64_t n_bytes = (n_bits + 7) / 8;
        const uint32_t address = find_free_start_address(
            setup, block_type, page_index, static_cast<uint32_t>(std::min<uint64_t>(n_bytes, NO_ADDRESS)));
        set_page_start_address(block_type, page_index, address, true);
    } else if (mode == 1) {
        // In 64 bits: an end below the start, or a range past 32-bit byte
        // counts, never wraps into a range that seems large enough.
        result = (end < start || (end - start + 1) * 8 < n_bits) ? 1 : 0;
    }
    if (BLOCK* block = get_page(block_type, page_index)) block->set_mapping_value_3(setup->get_requested_extra_space(page_index));
    return result;
}

uint32_t PGMIO_ASC_MAPPING::find_free_start_address(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type, uint32_t index,
                                                    uint32_t n_bytes) {
    const uint32_t cascade = setup->get_cascaded_asc_count();
    if (get_cmf_data_ptr() != nullptr && cascade > 1)
        FLASH_MAPPING_INTERNAL_ERROR("!(get_cmf_data_ptr() && ccf.get_cascaded_asc_count() > 1)");
    if (list_of(block_type) == nullptr) FLASH_MAPPING_INTERNAL_ERROR("list != nullptr");
    if (index < get_n_pages(block_type) && is_page_address_auto(block_type, index))
        return get_page_start_address(block_type, index);

    const uint64_t device_bits = get_pcf_info()->get_device_bit_count(true);
    const uint64_t device_bytes = device_bits / 8;
    // Occupied ranges by first address; the first range of an address wins.
    std::map<uint64_t, uint64_t> occupied;
    uint64_t candidate = 0;
    if (cascade < 2) {
        if (const BLOCK* firmware = get_cmf_data_ptr()) {
            candidate = uint64_t(firmware->get_end_address()) + 1;
            occupied.emplace(0, firmware->get_end_address());
        }
    } else {
        candidate = PGMIO_ASC_HEADER_BYTES;
        for (uint32_t k = 0; k < cascade; ++k)
            occupied.emplace(k * device_bytes, k * device_bytes + PGMIO_ASC_HEADER_BYTES - 1);
    }
    for (uint32_t type = 0; type < 8; ++type) {
        const auto t = static_cast<BLOCK_TYPE>(type);
        const PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(t);
        if (list == nullptr) FLASH_MAPPING_INTERNAL_ERROR("list != NULL");
        if (list->size() != get_n_pages(t)) FLASH_MAPPING_INTERNAL_ERROR("list->size() == n_pages");
        if (t == PGMIO_MBR_BLOCK) continue;
        for (uint32_t i = 0; i < list->size(); ++i) {
            const BLOCK* block = (*list)[i];
            const bool is_auto = is_page_address_auto(t, i);
            if ((t == PGMIO_MAIN || t == PGMIO_PR_SOF_BLOCK) && static_cast<uint32_t>(setup->get_addr_scheme(i)) == 0 &&
                !is_auto)
                continue;
            if (t == PGMIO_RAW_DATA_BLOCK && static_cast<uint32_t>(setup->get_partition_addr_scheme(i)) == 0 && !is_auto)
                continue;
            occupied.emplace(block->get_start_address(), block->get_end_address());
        }
    }

    const bool align = cascade * device_bits > LARGE_TOTAL_BITS && is_serial_scheme(setup->get_file_options()->get_mode());
    uint64_t result = candidate;
    for (const auto& [first, last] : occupied) {
        if (first >= result + n_bytes) break;
        // A range nested in an earlier one never moves the search back.
        result = std::max(result, last + 1);
        if (align && result != candidate && (result & 0xFF) != 0 &&
            (cascade == 1 || device_bytes == 0 || result % device_bytes != PGMIO_ASC_HEADER_BYTES))
            result = (result & ~uint64_t(0xFF)) + 0x100;
    }
    // Past 32-bit addresses placement refuses the block as not fitting.
    return static_cast<uint32_t>(std::min<uint64_t>(result, NO_ADDRESS));
}

bool PGMIO_ASC_MAPPING::build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup, bool& does_not_fit,
                                      uint32_t* n_bytes, bool, bool firmware, uint32_t*, uint32_t*) {
    does_not_fit = false;
    if (setup == nullptr || setup->get_file_options() == nullptr) FLASH_MAPPING_INTERNAL_ERROR("ccf != NULL");
    if (get_pcf_info() == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
    PGMIO_CCF& ccf = *setup;
    const PGMIO_FILE_OPTIONS& options = *ccf.get_file_options();

    // Step 1. Every size below in 64 bits: three flashes of 2 Gbit pass 2^32
    // bits.
    const uint32_t cascade = ccf.get_cascaded_asc_count();
    const uint64_t device_bits = get_pcf_info()->get_device_bit_count(true);
    ccf.set_final_cascaded_asc_count(cascade);
    if (((uint64_t(cascade) * device_bits) % 8) != 0) FLASH_MAPPING_INTERNAL_ERROR("(eprom_bit_count % 8) == 0");
    const uint64_t device_bytes = device_bits / 8;
    const uint64_t capacity = uint64_t(cascade) * device_bytes;
    // Placement addresses are 32-bit; a larger capacity ends at the last one.
    const uint32_t limit = capacity == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(capacity - 1, NO_ADDRESS));

    // Step 2.
    std::string device_name = *ccf.get_device();
    const PGMIO_CONFIG_SCHEME scheme = options.get_mode();
    CONFIG_DEVICE config;
    find_config_device(ccf, device_name, config);
    const bool from_database = config.manager != nullptr;

    // Steps 3 and 4: one allocation for the whole cascade. Its bytes become
    // ones after the placement, except those the placed data wrote: each
    // byte of the image is written once (nothing reads it before then).
    std::unique_ptr<PGMIO_BITFIELD> image(
        new PGMIO_BITFIELD("Programmer", uint64_t(cascade) * device_bits, false, 0, false, 0, false, 0, false));
    mark_update(*image, ccf);
    uint8_t* memory = image->get_base_address();
    pgmio_prefer_large_pages(memory, image->get_byte_size());
    COPIED_RANGES copied(m_copied_ranges);

    uint32_t status = 0;
    uint32_t highest_end = NO_ADDRESS;
    uint32_t boot_start = 0;
    uint32_t cascade_page_min = NO_ADDRESS;
    // Every placed (start, end) pair of the walk with its entry's name: the
    // padded header must not cover any of them.
    struct PLACED {
        uint32_t first, last;
        std::string name;
    };
    std::vector<PLACED> placed;

    // Step 5.
    if (!open_map_report(setup, false)) status = 11;

    // Steps 6 to 8.
    if (status == 0) {
        if (get_hex_blocks_count() != 0) FLASH_MAPPING_INTERNAL_ERROR("get_hex_blocks_count() == 0");
        if (get_rbf_blocks_count() != 0) FLASH_MAPPING_INTERNAL_ERROR("get_rbf_blocks_count() == 0");
        std::list<PGMIO_CCF::CCF_RANK>* ranks = ccf.get_rankings();
        if (ranks == nullptr || ranks->empty()) FLASH_MAPPING_INTERNAL_ERROR("ranks->size() > 0");
        const bool report = ccf.get_mem_map_file();
        uint32_t hex_counter = 0;
        uint32_t raw_counter = 0;
        bool boot_found = false;
        std::vector<uint32_t> ranges;
        for (auto it = ranks->rbegin(); it != ranks->rend() && status == 0; ++it) {
            const uint32_t type = it->m_type;
            const uint32_t index = it->m_index;
            ranges.clear();
            const uint32_t next = highest_end + 1;  // 0 while nothing is placed
            BLOCK_TYPE placed_type = PGMIO_ALL_BLOCKS;
            uint32_t name_index = index;  // the entry's block in its list
            switch (type) {
            case 0:
                status = add_hex_block(PGMIO_TOP_BOOT, next, limit, 0, 0, setup, highest_end, memory, report, &ranges,
                                       false);
                placed_type = PGMIO_TOP_BOOT;
                name_index = 0;
                break;
            case 2:
                status = add_sof_page(PGMIO_MAIN, limit, index, setup, highest_end, memory, report, &ranges, false,
                                      firmware);
                placed_type = PGMIO_MAIN;
                break;
            case 4:
                name_index = hex_counter;
                status = add_hex_block(PGMIO_HEX_BLOCK, next, limit, index, hex_counter++, setup, highest_end, memory,
                                       report, &ranges, false);
                placed_type = PGMIO_HEX_BLOCK;
                break;
            case 7: {
                const BLOCK* cmf = get_cmf_data_ptr();
                if (cmf == nullptr) FLASH_MAPPING_INTERNAL_ERROR("get_cmf_data_ptr()");
                status = add_sub_blocks(1, static_cast<uint32_t>(cmf->get_qword_size() / 8), limit, setup, highest_end,
                                        memory, report, &ranges, false, firmware);
                break;
            }
            case 8:
                name_index = raw_counter;
                status = add_rbf_block(PGMIO_RBF_BLOCK, next, limit, index, raw_counter++, setup, highest_end, memory,
                                       report, &ranges, false);
                placed_type = PGMIO_RBF_BLOCK;
                break;
            case 9:
                status = add_sof_page(PGMIO_PR_SOF_BLOCK, limit, index, setup, highest_end, memory, report, &ranges,
                                      false, firmware);
                placed_type = PGMIO_PR_SOF_BLOCK;
                break;
            case 10:
            case 11:
            case 12:
                status = add_raw_block(PGMIO_RAW_DATA_BLOCK, index, index, setup, highest_end, memory, report, &ranges,
                                       false);
                placed_type = PGMIO_RAW_DATA_BLOCK;
                break;
            case 13:
            case 14:
                status = add_mbr_block(PGMIO_MBR_BLOCK, limit, index, index, setup, highest_end, memory, report, &ranges,
                                       false);
                placed_type = PGMIO_MBR_BLOCK;
                break;
            default:
                // An item this layout cannot hold: stopping here quietly
                // would drop every later entry and still report success.
                pgmio_post(pgmio_msg_w_illegal_file_type_requested(device_name, pgmio_format("setup item type %u", type)));
                status = REJECTED;
                continue;
            }
            std::string entry_name;
            if (type == 7) {
                entry_name = get_cmf_data_ptr()->get_name();
            } else {
                entry_name = get_page_user_name(placed_type, name_index);
            }
            for (size_t i = 0; i + 1 < ranges.size(); i += 2) placed.push_back({ranges[i], ranges[i + 1], entry_name});

            // Step 7: the data of one entry must not cover a flash's header.
            if (status == 0 && cascade > 1 && !ranges.empty()) {
                uint64_t lo = ranges[0];
                uint64_t hi = ranges.size() > 1 ? ranges[1] : 0;
                for (size_t i = 0; i + 1 < ranges.size(); i += 2) {
                    lo = std::min<uint64_t>(lo, ranges[i]);
                    hi = std::max<uint64_t>(hi, ranges[i + 1]);
                }
                for (uint32_t k = 0; k < cascade; ++k) {
                    const uint64_t base = k * device_bytes;
                    if (lo <= base && hi >= base + PGMIO_ASC_HEADER_BYTES - 1) {
                        show(pgmio_msg_o_data_overlap(entry_name, range_text(lo, hi),
                                                      pgmio_format("Reserved Option Bits on flash device %d", k + 1),
                                                      range_text(base, base + PGMIO_ASC_HEADER_BYTES - 1)));
                        status = REJECTED;
                        break;
                    }
                }
            }

            // Step 8: what the configured device can address.
            if (status == 0 && type == 2 && is_serial_scheme(scheme) && (from_database || config.has_records)) {
                const ZOD_AVOICE* element = first_element_device(ccf, index);
                if (element == nullptr) continue;
                const ZODAVO_DEVICE_INFO* info = element->get_info();
                const uint32_t n = (info && info->supported_max_cascaded_asc_count) ? info->supported_max_cascaded_asc_count : 1;
                if ((ranges.size() % 2) != 0) FLASH_MAPPING_INTERNAL_ERROR("(address_info.size() % 2) == 0");
                const uint64_t reach = device_bytes * n;
                const auto beyond = std::find_if(ranges.begin(), ranges.end(), [&](uint32_t v) { return v >= reach; });
                if (beyond != ranges.end()) {
                    show(pgmio_msg_o_exceed_supported_address_range(element->get_name(),
                                                                     pgmio_format("%d", (device_bytes >> 20) * 8)));
                    status = DOES_NOT_FIT;
                    continue;
                }
                if (config.die_count >= 2 && n == 1 && !(info && info->burst_read_across_dies)) {
                    const uint64_t die_bytes = device_bytes / config.die_count;
                    for (size_t i = 0; die_bytes != 0 && i < ranges.size(); i += 2) {
                        if (ranges[i] / die_bytes != ranges[i + 1] / die_bytes) {
                            show(pgmio_msg_o_address_across_die(element->get_name()));
                            status = REJECTED;
                            break;
                        }
                    }
                }
                if (n > 1 && !ranges.empty()) {
                    const uint32_t lowest = *std::min_element(ranges.begin(), ranges.end());
                    cascade_page_min = std::min(cascade_page_min, lowest);
                    if (!boot_found && ccf.get_page_user_name(index) == ccf.get_boot_page()) {
                        boot_start = lowest;
                        boot_found = true;
                    }
                }
            }
        }
    }

    // Step 9.
    if (status == 0 && ccf.is_apnd_remote_update()) {
        std::vector<uint32_t> ranges;
        status = place_block(get_page_list(PGMIO_TOP_BOOT, 0), highest_end, memory, ccf.get_mem_map_file(), cascade,
                             &ranges, false)
                     ? DOES_NOT_FIT
                     : 0;
        for (size_t i = 0; i + 1 < ranges.size(); i += 2) placed.push_back({ranges[i], ranges[i + 1], std::string()});
    }

    copied.fill_rest(memory, image->get_byte_size());

    // Step 10.
    if (n_bytes != nullptr) *n_bytes = highest_end + 1;

    // Step 11.
    if (status == 0 && static_cast<int32_t>(config.device->get_die_type()) == 108) {
        const ZOD_AVOICE* element = first_element_device(ccf, 0);
        if (element != nullptr && element->get_user_family_type() == DEV_FAMILY_ENUM(68) &&
            image->get_byte_size() > 0x23)
            for (const unsigned at : {0x11u, 0x1Au, 0x23u}) memory[at] |= 0x20;
    }

    // Step 12: the cascade header of every used flash.
    const uint64_t used = device_bytes == 0 ? 1 : uint64_t(highest_end) / device_bytes + 1;
    if (status == 0 && cascade != 1) {
        // Step 13 refuses a count past the cascade; never write past it here.
        const uint64_t headers = std::min<uint64_t>(used, cascade);
        const uint32_t padding = ccf.get_extra_front_padding_bit_count();
        const uint64_t padded_bytes = (uint64_t(padding) + 256 + 7) / 8;
        if (padding != 0 && uint64_t(padding) + 256 > device_bits) {
            // The moved header would reach past the flash.
            status = DOES_NOT_FIT;
        } else if (padding != 0) {
            // The moved header takes bytes 32 on of each flash; data there
            // would be overwritten.
            for (uint64_t k = 0; k < headers && status == 0; ++k) {
                const uint64_t first = k * device_bytes + PGMIO_ASC_HEADER_BYTES;
                const uint64_t last = k * device_bytes + padded_bytes - 1;
                for (const PLACED& p : placed) {
                    if (p.first <= last && p.last >= first) {
                        show(pgmio_msg_o_data_overlap(
                            p.name, range_text(p.first, p.last),
                            pgmio_format("Reserved Option Bits on flash device %d", static_cast<int>(k + 1)),
                            range_text(k * device_bytes, last)));
                        status = REJECTED;
                        break;
                    }
                }
            }
        }
        if (status == 0) {
            pgmio_asc_write_cascade_header(memory, boot_start != 0 ? boot_start : cascade_page_min, device_bits,
                                           config.die_count);
            for (uint64_t k = 1; k < headers; ++k)
                std::memcpy(memory + k * device_bytes, memory, PGMIO_ASC_HEADER_BYTES);
            if (padding != 0)
                for (uint64_t k = headers; k-- > 0;) pgmio_asc_shift_header(memory + k * device_bytes, padding);
        }
    }

    // Step 13: keep the flashes used.
    if (status == 0 && cascade != 1) {
        if (cascade == 0 || cascade > MAX_CASCADE)
            FLASH_MAPPING_INTERNAL_ERROR("SUPPORTED_CASCADED_FLASH != 0 && SUPPORTED_CASCADED_FLASH <= "
                               "PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
        if (highest_end >= device_bytes * cascade)
            FLASH_MAPPING_INTERNAL_ERROR("highest_addr_used < (SUPPORTED_CASCADED_FLASH * eprom_byte_count)");
        if (image->get_qword_bit_size() != cascade * device_bits)
            FLASH_MAPPING_INTERNAL_ERROR("bitfield->get_qword_bit_size() == (SUPPORTED_CASCADED_FLASH * eprom_bit_count)");
        if (used == 0 || used > cascade)
            FLASH_MAPPING_INTERNAL_ERROR("used_flash_count > 0 && used_flash_count <= SUPPORTED_CASCADED_FLASH");
        if (used < cascade) {
            // A result split into one image per flash below takes each
            // flash's bytes from this image as they lie; only a result kept
            // whole, or handed to a flash loader, needs the shorter copy.
            const std::string* helper = ccf.get_hlpr_device();
            const bool split_below = used > 1 && options.create_pof_file() && (helper == nullptr || helper->empty());
            if (!split_below) {
                image.reset(new PGMIO_BITFIELD(*image, used * device_bits));
                memory = image->get_base_address();
            }
            ccf.set_final_cascaded_asc_count(static_cast<unsigned>(used));
        }
        if (used != 1) device_name = pgmio_asc_cascade_name(device_name, device_bits, static_cast<uint32_t>(used));
    }

    // Step 14: the flash part of the image.
    if (status == 0) {
        const std::string* helper = ccf.get_hlpr_device();
        if (helper != nullptr && !helper->empty()) {
            if (!options.create_pfl_file()) FLASH_MAPPING_INTERNAL_ERROR("this is not a serial flash loader design");
            std::unique_ptr<PGMIO_SEC_BITFIELD> flash(new PGMIO_SEC_BITFIELD(image->get_qword_bit_size(), false));
            flash->set_device_name(device_name);
            if (image->get_byte_size() != 0)
                std::memcpy(flash->get_base_address(), image->get_base_address(), image->get_byte_size());
            auto flash_mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
            auto whole = std::make_unique<BLOCK>();
            whole->set_name(device_name);
            flash_mapping->add_page(PGMIO_MAIN, std::move(whole));
            flash->set_flash_mapping(flash_mapping.release());
            flash->set_sfl(true);
            if (from_database) {
                flash->set_checksum(image->get_checksum(config.device, true, false));
            } else if (const ZOD_AVOICE* named = ZOD_AVOICE_INDEX::lookup_device(device_name, nullptr)) {
                flash->set_checksum(image->get_checksum(named, true, false));
            } else if (used == 1) {
                pgmio_post(pgmio_msg_e_unrecognized_configuration_device(*ccf.get_device()));
                status = REJECTED;
            } else {
                pgmio_post(pgmio_msg_e_data_exceed_flash_size(*ccf.get_device()));
                status = DOES_NOT_FIT;
            }
            if (status == 0) {
                image.reset(new PGMIO_BITFIELD("Programmer", 0, false, 0, false, 0, false, 0, false));
                image->set_sec_bitfield(flash.release());
            }
        } else {
            std::unique_ptr<PGMIO_SEC_BITFIELD> flash(new PGMIO_SEC_BITFIELD(0, false));
            flash->set_device_name(device_name);
            auto* layout = new PGMIO_FLASH_MAPPING();
            flash->set_flash_mapping(layout);
            std::list<PGMIO_CCF::CCF_RANK>* ranks = ccf.get_rankings();
            for (auto it = ranks->rbegin(); it != ranks->rend(); ++it) {
                const uint32_t index = it->m_index;
                switch (it->m_type) {
                case 0: copy_block_layout(PGMIO_TOP_BOOT, layout, setup, 0); break;
                case 2: copy_block_layout(PGMIO_MAIN, layout, setup, index); break;
                case 3: copy_block_layout(PGMIO_BOTTOM_BOOT, layout, setup, 0); break;
                case 4: copy_block_layout(PGMIO_HEX_BLOCK, layout, setup, index); break;
                case 7: layout->set_cmf_data_ptr(get_cmf_data_ptr()); break;
                case 8: append_block_layout(PGMIO_RBF_BLOCK, layout, setup, index); break;
                case 9: copy_block_layout(PGMIO_PR_SOF_BLOCK, layout, setup, index); break;
                default: break;
                }
            }
            if (ccf.is_apnd_remote_update()) copy_block_layout(PGMIO_TOP_BOOT, layout, setup, NO_ADDRESS);
            image->set_sec_bitfield(flash.release());
        }
    }

    // Step 15: a remote-update loader needs its factory page.
    if (status == 0) {
        const std::string* helper = ccf.get_hlpr_device();
        const ZOD_AVOICE* loader =
            (helper != nullptr && !helper->empty()) ? ZOD_AVOICE_INDEX::lookup_device(*helper, nullptr) : nullptr;
        static constexpr int32_t loader_families[] = {7, 8, 9, 15, 16, 18, 19, 51, 62, 66};
        const auto family = static_cast<int32_t>(loader ? loader->get_user_family_type() : DEV_FAMILY_ENUM(0));
        if (loader != nullptr && ccf.get_n_pages() > 1 &&
            std::find(std::begin(loader_families), std::end(loader_families), family) != std::end(loader_families)) {
            bool factory = false;
            for (unsigned page = 0; page < ccf.get_n_pages() && !factory; ++page)
                factory = ccf.get_page_flags(page) == 1 &&
                          (static_cast<uint32_t>(ccf.get_addr_scheme(page)) == 0 || ccf.get_start_address(page) == 0x20);
            if (!factory) {
                pgmio_post(pgmio_msg_e_invalid_factory_image());
                status = REJECTED;
            }
        }
    }

    // Step 16.
    if (status == 0) status = check_overlap(ccf.is_option_reg_used());
    if (status == 0) {
        ccf.set_prompt_cascaded_asc_count(ccf.get_final_cascaded_asc_count());
        const uint32_t final_count = ccf.get_final_cascaded_asc_count();
        if (final_count > 1 && options.create_pof_file()) {
            // One image per flash, each byte copied once. A flash-loader
            // result keeps the flash bytes in its secondary image only.
            const PGMIO_SEC_BITFIELD* flash = image->get_sec_bitfield();
            const unsigned char* source = image->get_byte_size() >= final_count * device_bytes
                                              ? image->get_base_address()
                                          : (flash != nullptr && flash->get_byte_size() >= final_count * device_bytes)
                                              ? flash->get_base_address()
                                              : nullptr;
            if (source == nullptr) FLASH_MAPPING_INTERNAL_ERROR("bitfield->get_qword_bit_size() >= flash bits");
            std::vector<FLASH_AREA> in_place;
            if (source == image->get_base_address() && device_bits % 8 == 0)
                in_place = cut_into_flashes(*image, device_bytes, final_count);
            uint64_t budget = (uint64_t(highest_end) + 1) * 8;
            for (uint32_t k = 0; k < final_count; ++k) {
                // A fresh image's area is an untouched mapping: it costs no
                // memory until written, and taking the flash's area frees it.
                auto part =
                    std::make_unique<PGMIO_BITFIELD>("Programmer", device_bits, false, 0, false, 0, false, 0, false);
                if (!in_place.empty()) {
                    part->take_main_area(in_place[k].release());
                } else {
                    // Filled whole by the copy: large pages spare a fault per 4 KiB.
                    pgmio_prefer_large_pages(part->get_base_address(), device_bytes);
                    std::memcpy(part->get_base_address(), source + k * device_bytes, device_bytes);
                }
                mark_update(*part, ccf);
                const uint64_t chunk = std::min(budget, device_bits);
                budget -= chunk;
                part->set_flash_mapping_text(pgmio_format("mMULTI%d %.08X %.08X;", k, 0, static_cast<uint32_t>(chunk)));
                pgmio_push_back_owned(images, std::move(part));
            }
            ccf.set_final_cascaded_asc_count(1);
            image.reset();
        } else {
            pgmio_push_back_owned(images, std::move(image));
        }
    }

    // Step 17.
    if (status != 0) {
        image.reset();
        if (status == DOES_NOT_FIT) {
            does_not_fit = true;
            if (ccf.compiler_flow())
                pgmio_post(pgmio_msg_w_cant_fit_asm());
            else
                show(pgmio_msg_o_cant_fit(*ccf.get_device()));
        }
    }
    // Step 18: a record made from the database goes with `config`.
    return status == 0;
}
