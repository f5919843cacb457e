// The parallel-flash mapping (PGMIO_CFI_MAPPING): lays the setup's pages and
// user data files into one memory image of a parallel (or NAND) flash,
// gives every page a sector-aligned range, checks the pages against each
// other, the option-bits area and the NAND reserved block, and builds the
// option-bits block through which the flash loader finds each page. The
// dual-flash halves and the hexadecimal files are in
// pgmio_flash_mapping_cfi_hex.cpp.
//
// Addresses are summed in 64 bits: a page that would end past 4 GiB does not
// fit. An option-bits entry that would land past the 128 entry bytes, or in
// the NAND range of the block, is refused with 210021 rather than written
// over the loader version or the NAND addresses. A build that fails hands
// back no image.
//
// Created by pgmio_select_configuration_device for user family 40; the page
// writer calls build_mapping.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"

namespace {

using namespace pgmio_flash_room;

constexpr uint32_t k_default_sector_size = 0x20000;
// The option area's end address is its start plus 0x80, and that end is inclusive: the area covers
// the 128 entry bytes and the version byte after them, 129 bytes in all.
constexpr uint32_t k_option_area_bytes = 0x80;
constexpr uint32_t k_option_buffer_bytes = 129;
constexpr uint32_t k_option_entry_bytes = 128;
// The last eight entry bytes, 0x78 to 0x7F, hold the first and last address of the NAND reserved
// block when there is one. Page entries must then end below 0x78.
constexpr uint32_t k_nand_entry_first = 0x78;
constexpr char k_nand_marker[] = "BRSPGMNAND";

// PGMIO_FLASH_SECTOR_SIZE read as "0x%X", else "%u"; 0x20000 unless that
// gives a nonzero power of two.
uint32_t sector_size() {
    // Text such as "0x" fails the first pattern, then reads as 0 through "%u" and so falls back to
    // the default. The power-of-two test matters because round_down masks address bits with this
    // value.
    const std::string text = cfg_get_value("PGMIO_FLASH_SECTOR_SIZE");
    unsigned value = 0;
    if (std::sscanf(text.c_str(), "0x%X", &value) != 1 && std::sscanf(text.c_str(), "%u", &value) != 1) value = 0;
    return value != 0 && (value & (value - 1)) == 0 ? value : k_default_sector_size;
}

// The multiple must be a nonzero power of two, since the mask is built from multiple - 1. For
// example, 0x4FFFF with multiple 0x20000 gives 0x40000.
uint64_t round_down(uint64_t value, uint64_t multiple) { return value & ~(multiple - 1); }

}  // namespace

// Places one page, or the whole list in index order when page_index is k_none, stopping at the
// first page that fails. It can run only while build_mapping has the two slot arrays attached.
// m_next_start carries the next free address from one call to the next, so main and PR pages share
// one sequence.
uint32_t PGMIO_CFI_MAPPING::assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type,
                                                  uint32_t page_index) {
    if (block_type != PGMIO_MAIN && block_type != PGMIO_PR_SOF_BLOCK)
        FLASH_MAPPING_INTERNAL_ERROR("block == PGMIO_MAIN || block == PGMIO_PR_SOF_BLOCK");
    if (m_start_address == nullptr) FLASH_MAPPING_INTERNAL_ERROR("m_start_address != NULL");
    if (m_end_address == nullptr) FLASH_MAPPING_INTERNAL_ERROR("m_end_address != NULL");
    const uint32_t sector = sector_size();
    if (page_index != k_none) return setup_page(block_type, page_index, setup, m_next_start, sector);
    const auto n = static_cast<uint32_t>(list_of(block_type)->size());
    for (uint32_t p = 0; p < n; ++p)
        if (const uint32_t result = setup_page(block_type, p, setup, m_next_start, sector); result != 0)
            return result;
    return 0;
}

// Works out the inclusive range b to end for one page, moves or refuses it if it meets the NAND
// reserved block, and stores it in the page's slot. Returns 0 when placed, 1 when it does not fit
// and 5 when a fixed range hits the reserved block. next_start changes only on success.
uint32_t PGMIO_CFI_MAPPING::setup_page(PGMIO_BLOCK_TYPE block_type, uint32_t page, PGMIO_CCF* setup,
                                       uint32_t& next_start, uint32_t sector) {
    if (block_type != PGMIO_MAIN && block_type != PGMIO_PR_SOF_BLOCK)
        FLASH_MAPPING_INTERNAL_ERROR("block == PGMIO_MAIN || block == PGMIO_PR_SOF_BLOCK");
    const auto n_pages = static_cast<uint32_t>(m_main_pages.size());
    const PGMIO_LOGICAL_ADDR_DATA_LIST& pages = block_type == PGMIO_MAIN ? m_main_pages : m_pr_sof_pages;
    if (page >= pages.size()) FLASH_MAPPING_INTERNAL_ERROR("page_index < all_sof_data->size()");

    // The first sector boundary above the last end; 0 while nothing is placed.
    uint64_t b = m_last_end == k_none ? 0 : round_down(uint64_t{m_last_end} + sector, sector);
    const uint64_t bits = get_page_qword_bit_size(block_type, page);
    // The size in bytes is rounded up to whole 16-bit words: 17 bits need 4 bytes.
    const uint64_t need = (bits + 15) / 16 * 2;

    uint32_t slot = 0;
    PGMIO_PAGE_ADDRESS_MODE mode{};
    uint64_t given_start = 0;
    uint64_t given_end = 0;
    std::string user_name;
    if (block_type == PGMIO_MAIN) {
        // Main pages take slots 0 to n_pages - 1 and PR pages the slots after them.
        // check_page_ranges relies on this order to find the names.
        slot = page;
        mode = setup->get_addr_scheme(page);
        given_start = setup->get_start_address(page);
        given_end = setup->get_end_address(page);
        user_name = setup->get_page_user_name(page);
        // Positions count from the highest page number down unless the setup is in the hdvq flow.
        // The page at position 0 then starts at 0x20000 in passive mode 8, but only as a default:
        // a fixed start, or a next_start left by an earlier page, replaces it.
        const uint32_t position = setup->is_hdvq_flow() ? page : n_pages - 1 - page;
        if (position == 0 && setup->get_passive_prog_mode() == 8) b = 0x20000;
    } else {
        slot = n_pages + page;
        mode = setup->get_pr_sof_addr_scheme(page);
        given_start = setup->get_pr_sof_start_address(page);
        given_end = setup->get_pr_sof_end_address(page);
        user_name = setup->get_pr_sof_user_name(page);
    }

    uint64_t end = 0;
    if (mode == PGMIO_PAGE_ADDRESS_AUTO) {
        // Once a page has been placed, next_start takes precedence over the start derived from
        // m_last_end.
        if (next_start != k_none) b = next_start;
        end = b + need - 1;
    } else if (mode == PGMIO_PAGE_ADDRESS_START_END) {
        // Here the end comes from the setup and not from the page's size, so the check against
        // need further down is what catches a range too short for the data.
        b = given_start;
        end = given_end;
    } else {
        b = given_start;
        end = b + need - 1;
    }

    if (setup->get_is_nrb_reg_used()) {
        const uint64_t a = setup->get_nrb_addr();
        const uint64_t a_end = a + setup->get_nrb_size();  // exclusive
        const bool collides = (b >= a && b < a_end) || (end >= a && end < a_end) || (a >= b && a < end) ||
                              (a_end >= b && a_end < end);
        if (collides) {
            // A fixed range cannot be moved, so a collision is reported and ends the build. An
            // automatic page is moved instead.
            if (mode != PGMIO_PAGE_ADDRESS_AUTO) {
                m_start_address[slot] = static_cast<uint32_t>(b);
                m_end_address[slot] = static_cast<uint32_t>(end);
                show(pgmio_msg_o_bad_nrb_address(range_text(a, a_end), user_name, range_text(b, end),
                                                 "SRAM Object File"));
                return 5;
            }
            // The end must be shifted before b is overwritten, so that the page keeps its length.
            // With a reserved block at 0x20000 of size 0x20000, a page at 0x20000-0x2FFFF moves to
            // 0x40000-0x4FFFF.
            end += a_end - b;
            b = a_end;
        }
    }

    // A range that ends below its start or past 4 GiB does not fit.
    uint32_t result = 0;
    // An automatic page with no data is refused here too, because b + need - 1 then falls below b,
    // or wraps to a huge value when b is 0. The casts to 32 bits below depend on this test.
    if (end < b || end - b + 1 < need || end > k_last_32_bit_address) {
        result = 1;
    } else {
        m_start_address[slot] = static_cast<uint32_t>(b);
        m_end_address[slot] = static_cast<uint32_t>(end);
        // A page with a fixed start leaves the next free address at the following 8 KiB boundary,
        // an automatic one at the following sector boundary. After an end of 0x2FFFF these are
        // 0x30000 and, with 0x20000 sectors, 0x40000.
        if (mode != PGMIO_PAGE_ADDRESS_AUTO) {
            next_start = static_cast<uint32_t>(std::min(round_down(end + 0x2000, 0x2000), k_last_32_bit_address));
        } else {
            // The start of an automatic page is first known here, so it has to be passed on to the
            // page. Later steps read the requested start address from the page data and not from
            // the slots.
            set_page_start_address(block_type, page, static_cast<uint32_t>(b), false);
            next_start = static_cast<uint32_t>(std::min(round_down(end + sector, sector), k_last_32_bit_address));
        }
    }
    pgmio_trace(2, "CFI setup_a_page 0x%.8X-0x%.8X (next_start_address=0x%.8x)", static_cast<unsigned>(b),
                static_cast<unsigned>(end), next_start);
    return result;
}

// Compares each pair of slots once and returns 11 at the first overlap. It must run after all
// pages are placed, because the arrays start out zeroed and an unfilled slot would count as the
// range 0 to 0.
uint32_t PGMIO_CFI_MAPPING::check_page_ranges(PGMIO_CCF* setup) {
    const auto n_main = static_cast<uint32_t>(m_main_pages.size());
    const uint32_t n = n_main + static_cast<uint32_t>(m_pr_sof_pages.size());
    const uint64_t option_start = setup->get_option_start_address();
    // The option area takes the extra slot after the last page, so the same loop can test it
    // against the pages.
    m_start_address[n] = static_cast<uint32_t>(option_start);
    m_end_address[n] = static_cast<uint32_t>(option_start + k_option_area_bytes);
    const auto name_of = [&](uint32_t i) {
        return i < n_main ? setup->get_page_user_name(i) : setup->get_pr_sof_user_name(i - n_main);
    };
    // Without option bits in use the extra slot is left out of the comparison, and pages may lie
    // over that address.
    const uint32_t bound = n + (setup->is_option_reg_used() ? 1 : 0);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = i + 1; j < bound; ++j) {
            // Both ends are inclusive, so sharing a single byte is an overlap, while
            // 0x20000-0x3FFFF next to 0x40000-0x5FFFF is not.
            if (m_start_address[j] > m_end_address[i] || m_start_address[i] > m_end_address[j]) continue;
            if (j == n)
                show(pgmio_msg_o_bad_option_address(range_text(m_start_address[j], m_end_address[j]), name_of(i),
                                                    range_text(m_start_address[i], m_end_address[i]),
                                                    "SRAM Object File"));
            else
                show(pgmio_msg_o_data_overlap(name_of(j), range_text(m_start_address[j], m_end_address[j]),
                                              name_of(i), range_text(m_start_address[i], m_end_address[i])));
            return 11;
        }
    }
    return 0;
}

// Adds to the layout a copy of each block's size, start and name, without its data, and tests the
// block against the option area. A conflict sets the result to 11 but does not stop the loop, so
// further conflicts are reported in the same run.
uint32_t PGMIO_CFI_MAPPING::copy_block_layout_checked(PGMIO_BLOCK_TYPE block_type, PGMIO_FLASH_MAPPING* destination,
                                                      PGMIO_CCF* setup, uint32_t index) {
    const PGMIO_LOGICAL_ADDR_DATA_LIST* blocks = get_page_list(block_type, index);
    if (blocks == nullptr) FLASH_MAPPING_INTERNAL_ERROR("list != NULL");
    const uint64_t o = setup->get_option_start_address();
    uint32_t result = 0;
    for (const BLOCK* block : *blocks) {
        const uint64_t first = block->get_requested_start_address();
        auto copy = std::make_unique<BLOCK>();
        // An empty block is entered with a size of 1 bit, so the size in the layout is never 0.
        copy->set_size(std::max<uint64_t>(block->get_qword_size(), 1));
        copy->set_n_bits_used(copy->get_qword_size());
        copy->set_requested_start_address(first);
        copy->set_name(block->get_name());
        destination->add_page(block_type, std::move(copy));
        const uint64_t n_bytes = block->get_qword_size() / 8;
        // Blocks of less than one byte are skipped, as first + n_bytes - 1 would otherwise end
        // below first.
        if (!setup->is_option_reg_used() || n_bytes == 0) continue;
        const uint64_t last = first + n_bytes - 1;
        const auto inside = [&](uint64_t a) { return a >= first && a <= last; };
        // Tests whether either end of the option area falls in the block. A block at 0 with 0x800
        // bits covers 0 to 0xFF, so an option area starting at 0xC0 gives 11.
        if (inside(o) || inside(o + k_option_area_bytes)) {
            show(pgmio_msg_o_bad_option_address(range_text(o, o + k_option_area_bytes), block->get_name(),
                                                range_text(first, last), "Kovar HEX File"));
            result = 11;
        }
    }
    return result;
}

// Copies one page's description into the layout and encodes its start and end into option_buffer
// in the format of loader version v. The copy is added before the room check, so after a return of
// 11 the layout holds a page without an entry and must be dropped, as build_mapping does.
uint32_t PGMIO_CFI_MAPPING::add_page_option_entry(PGMIO_BLOCK_TYPE block_type, uint32_t v,
                                                  PGMIO_FLASH_MAPPING* destination, unsigned char* option_buffer,
                                                  PGMIO_CCF* setup, uint32_t page) {
    if (v > 5) FLASH_MAPPING_INTERNAL_ERROR("pfl_ip_version <= 5");
    const PGMIO_LOGICAL_ADDR_DATA_LIST* pages = list_of(block_type);
    if (pages == nullptr) FLASH_MAPPING_INTERNAL_ERROR("all_sof_data != nullptr");
    if (page >= pages->size()) FLASH_MAPPING_INTERNAL_ERROR("page_index < all_sof_data->size()");
    const BLOCK& source = *(*pages)[page];

    const uint64_t s = source.get_requested_start_address();
    auto copy = std::make_unique<BLOCK>();
    copy->set_size(std::max<uint64_t>(source.get_qword_size(), 1));
    copy->set_n_bits_used(copy->get_qword_size());
    copy->set_requested_start_address(s);
    copy->set_name(source.get_name());
    destination->add_page(block_type, std::move(copy));

    // Without a requested end, e is the address just after the data, with the bit count rounded up
    // to whole bytes.
    uint64_t e = s + (source.get_qword_size() + 7) / 8;
    const uint64_t r = source.get_requested_end_address();
    if (r != 0 && r != k_none) {
        // A requested end is inclusive and is widened to the end of its 4 KiB unit: 0x4F123 gives
        // 0x50000. Versions below 5 then use the last byte, 0x4FFFF, while version 5 keeps the
        // exclusive end and subtracts the 1 when it encodes.
        e = (r + 1 + 0xFFF) / 0x1000 * 0x1000;
        if (v < 5) e -= 1;
    }

    // Each page's entry lies at its page-table number; one that would reach
    // past the entry bytes (or into the NAND range) has no room.
    const uint64_t k = setup->get_page_table(page);
    const uint64_t entry_bytes = v == 5 ? 8 : v >= 2 ? 4 : 2;
    const uint64_t at = k * entry_bytes;
    // With 8-byte entries, table number 15 occupies bytes 120 to 127 and just fits. When the NAND
    // range is present the room is 120 bytes, and number 14 is the last one possible.
    const uint64_t room = setup->get_is_nrb_reg_used() ? k_nand_entry_first : k_option_entry_bytes;
    if (at + entry_bytes > room) {
        show(pgmio_msg_o_cant_fit(source.get_name()));
        return 11;
    }
    unsigned char* entry = option_buffer + at;
    if (v == 5) {
        // The start must lie on an 8 KiB boundary. The mask below therefore drops no address bits,
        // since s / 4 is already a multiple of 0x800.
        if (s % 4096 != 0 || s % 8192 != 0)
            FLASH_MAPPING_INTERNAL_ERROR("(start_address % 4096) == 0 && (start_address % 8192) == 0");
        if (e % 4 != 0) FLASH_MAPPING_INTERNAL_ERROR("(end_address % 4) == 0");
        // Version 5 stores addresses in units of four bytes. A page from 0x20000 up to an
        // exclusive end of 0x50000 gives the words 0x8000 and 0x13FFF.
        pgmio_put_u32_le(entry, static_cast<uint32_t>(s / 4) & ~uint32_t{0x7FF});
        pgmio_put_u32_le(entry + 4, static_cast<uint32_t>((e - 1) / 4));
        return 0;
    }
    const auto put16 = [](unsigned char* at16, uint64_t value) {
        at16[0] = static_cast<unsigned char>(value);
        at16[1] = static_cast<unsigned char>(value >> 8);
    };
    // Older versions store the start in 4 KiB units with bit 0 clear, so 0x20000 becomes 0x20.
    // put16 keeps only the low 16 bits of the value.
    put16(entry, (s >> 12) & 0xFFFFE);
    // Versions 0 and 1 have no end field, which is why their entries take two bytes. For e =
    // 0x4FFFF the steps give 0x27FFF, then 0x28FFE, then 0x51, and the mask leaves 0x50, the 4 KiB
    // unit just after the page.
    if (v >= 2) put16(entry + 2, ((((e >> 1) + 0xFFF) >> 11) & 0x1FFFFE));
    return 0;
}

void PGMIO_CFI_MAPPING::set_option_nand_name(const std::string& name) {
    if (m_option_data != nullptr) m_option_data->set_nand_name(name);
}

PGMIO_LOGICAL_ADDR_DATA_LIST* PGMIO_CFI_MAPPING::get_type_list(PGMIO_BLOCK_TYPE block_type) {
    return list_of(block_type);
}

// Works in two passes over the rankings: the first places the data in memory and settles the
// addresses, the second describes the result in the layout and the option bits. The option bits
// and the NAND marker go into the image last, before write_outputs takes it over. does_not_fit is
// set only for a lack of room; other failures just return false.
bool PGMIO_CFI_MAPPING::build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup, bool& does_not_fit,
                                      uint32_t*, bool, bool, uint32_t*, uint32_t*) {
    does_not_fit = false;
    if (m_pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
    const uint64_t flash_bits = m_pcf_info->get_device_bit_count(true);
    if (flash_bits % 8 != 0) FLASH_MAPPING_INTERNAL_ERROR("(eprom_bit_count % 8) == 0");
    const std::string device_name = *setup->get_device();
    if (ZOD_AVOICE_INDEX::lookup_device(device_name) == nullptr)
        FLASH_MAPPING_INTERNAL_ERROR("eprom_device != NULL");
    const uint64_t capacity = flash_bits / 8;
    // The limit is the last usable address, not the size. A capacity of 0 is handled apart, since
    // 0 - 1 would wrap to a huge limit.
    const uint32_t limit = static_cast<uint32_t>(std::min(capacity == 0 ? 0 : capacity - 1, k_last_32_bit_address));

    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", flash_bits, true, 0, false, 0, false, 0, false);
    uint8_t* memory = image->get_base_address();

    uint32_t status = 0;
    // A report that cannot be opened skips placement altogether and makes the build return false
    // without setting does_not_fit.
    if (!open_map_report(setup, false)) status = 11;

    // One slot for each main and PR page, plus one for the option area that check_page_ranges
    // fills in.
    const auto n_slots = m_main_pages.size() + m_pr_sof_pages.size() + 1;
    std::vector<uint32_t> starts(n_slots, 0);
    std::vector<uint32_t> ends(n_slots, 0);
    // Cleared for each build, so the first automatic page takes its start from m_last_end and not
    // from an earlier run.
    m_next_start = k_none;
    std::list<PGMIO_CCF::CCF_RANK>* ranks = setup->get_rankings();
    if (status == 0) {
        if (ranks->empty()) FLASH_MAPPING_INTERNAL_ERROR("ranks->size() > 0");
        // The members point into local vectors for the length of this block only. They are set
        // back to null below, before the vectors go away.
        m_start_address = starts.data();
        m_end_address = ends.data();
        uint32_t highest_end = k_none;
        const bool report = setup->get_mem_map_file();
        // The HEX and RBF blocks are each counted in the order they are placed, separately from
        // the index held in the ranking.
        uint32_t hex_counter = 0;
        uint32_t rbf_counter = 0;
        // The rankings are walked from back to front, so the last entry is placed first. The first
        // nonzero status ends the loop.
        for (auto it = ranks->rbegin(); it != ranks->rend() && status == 0; ++it) {
            const uint32_t index = it->m_index;
            const uint32_t next = highest_end + 1;  // 0 while nothing is placed
            switch (it->m_type) {
            case 0:
                status = add_hex_block(PGMIO_TOP_BOOT, next, limit, 0, 0, setup, highest_end, memory, report,
                                       nullptr, false);
                break;
            case 2: {
                const uint32_t scheme = setup->get_passive_prog_mode();
                const bool serial_or_ap = scheme == 7 || scheme == 13 || scheme == 8;
                // This must be settled before check_page_ranges, the second pass and the write of
                // the option bits, as all three ask the setup whether option bits are in use.
                setup->set_is_option_reg_used(!serial_or_ap);
                // With nothing placed yet and the option area at address 0, its bytes up to 0x80
                // are marked as taken. The first automatic page then starts at the next sector,
                // 0x20000 by default, instead of on top of the option bits.
                if (!serial_or_ap && highest_end == k_none && setup->get_option_start_address() == 0)
                    highest_end = m_last_end = k_option_area_bytes;
                status = add_sof_page(PGMIO_MAIN, limit, index, setup, highest_end, memory, report, nullptr, false,
                                      false);
                break;
            }
            case 3:
                status = add_hex_block(PGMIO_BOTTOM_BOOT, next, limit, 0, 0, setup, highest_end, memory, report,
                                       nullptr, false);
                break;
            case 4:
                status = add_hex_block(PGMIO_HEX_BLOCK, next, limit, index, hex_counter++, setup, highest_end, memory,
                                       report, nullptr, false);
                break;
            case 8:
                status = add_rbf_block(PGMIO_RBF_BLOCK, next, limit, index, rbf_counter++, setup, highest_end,
                                       memory, report, nullptr, false);
                break;
            case 9:
                status = add_sof_page(PGMIO_PR_SOF_BLOCK, limit, index, setup, highest_end, memory, report, nullptr,
                                      false, false);
                break;
            // An unknown ranking type is treated like a page that does not fit.
            default: status = 1; break;
            }
            // A type 0 block does not move m_last_end, so pages that take their start from it are
            // not pushed above that block.
            if (it->m_type != 0 && status == 0) m_last_end = highest_end;
        }
        if (status == 0) status = check_page_ranges(setup);
        m_start_address = nullptr;
        m_end_address = nullptr;
    }

    // Returns false so that callers can return its result directly. In the compiler flow the lack
    // of room is posted as a warning; otherwise it is shown as a message naming the device.
    const auto cant_fit = [&]() {
        does_not_fit = true;
        if (setup->compiler_flow())
            pgmio_post(pgmio_msg_w_cant_fit_asm());
        else
            show(pgmio_msg_o_cant_fit(device_name));
        return false;
    };
    if (status == 1) return cant_fit();
    if (status != 0) return false;

    // The flash part: the layout the loader text describes.
    auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
    sec->set_device_name(device_name);
    sec->set_pfl(true);
    sec->set_fl_ver(0);
    auto layout = std::make_unique<PGMIO_FLASH_MAPPING>();
    // The preference overrides the version chosen in the setup. Versions 0 to 5 are accepted.
    const int v_setting = cfg_get_int_value("pfl_generate_pofs_for_version", setup->get_pfl_cfi_pof_version());
    if (v_setting < 0 || v_setting > 5) FLASH_MAPPING_INTERNAL_ERROR("pfl_ip_version <= 5");
    const auto v = static_cast<uint32_t>(v_setting);
    layout->set_loader_ip_version(static_cast<uint16_t>(v));

    unsigned char option_buffer[k_option_buffer_bytes];
    // Entries that no page uses keep the value 0xFF, the state of erased flash.
    std::memset(option_buffer, 0xFF, sizeof option_buffer);
    // The version byte follows the entries at offset 128. For versions 0 and 1 it stays 0xFF.
    if (v > 1) option_buffer[k_option_entry_bytes] = static_cast<unsigned char>(v);
    const bool nand = setup->get_is_nrb_reg_used();
    const uint64_t nrb_start = setup->get_nrb_addr();
    const uint64_t nrb_size = setup->get_nrb_size();
    if (nand) {
        pgmio_put_u32_le(option_buffer + k_nand_entry_first, static_cast<uint32_t>(nrb_start));
        // The stored end is inclusive: a block at 0x100000 of size 0x20000 is written as 0x100000
        // and 0x11FFFF.
        pgmio_put_u32_le(option_buffer + k_nand_entry_first + 4, static_cast<uint32_t>(nrb_start + nrb_size - 1));
    }

    // This pass has to follow placement, because it reads the final page addresses. Only type 2
    // pages get an entry in option_buffer; the other types, PR pages included, are just described
    // in the layout.
    for (auto it = ranks->rbegin(); it != ranks->rend() && status == 0; ++it) {
        const uint32_t index = it->m_index;
        switch (it->m_type) {
        case 0: status = copy_block_layout_checked(PGMIO_TOP_BOOT, layout.get(), setup, 0); break;
        case 2: status = add_page_option_entry(PGMIO_MAIN, v, layout.get(), option_buffer, setup, index); break;
        case 3: status = copy_block_layout_checked(PGMIO_BOTTOM_BOOT, layout.get(), setup, 0); break;
        case 4: status = copy_block_layout_checked(PGMIO_HEX_BLOCK, layout.get(), setup, index); break;
        case 8: status = copy_block_layout_checked(PGMIO_RBF_BLOCK, layout.get(), setup, index); break;
        case 9: status = copy_block_layout_checked(PGMIO_PR_SOF_BLOCK, layout.get(), setup, index); break;
        default: break;
        }
    }
    // A layout the loader could not use gives no image at all.
    if (status != 0) return false;

    const uint64_t option_start = setup->get_option_start_address();
    // The length is given in bits: 129 bytes make 1032.
    layout->set_option_data(static_cast<uint32_t>(option_start), option_buffer, k_option_buffer_bytes * 8,
                            "OPTION_BITS");
    // Locked option data is still described in the layout, but its bytes are not written into the
    // image.
    const bool locked = !setup->is_option_reg_used();
    layout->get_option_data()->set_locked(locked);

    // The option bits and the NAND marker are written into the image only
    // where the flash has room for them.
    const auto fits = [capacity](uint64_t first, uint64_t n) { return first + n <= capacity; };
    const auto refuse = [&](const std::string& name, uint64_t first, uint64_t n) {
        pgmio_post(pgmio_msg_e_partition_cant_fit(name, pgmio_format("0x%08llX", (unsigned long long)(first + n - 1)),
                                                  pgmio_format("0x%08llX", (unsigned long long)(capacity - 1))));
        return cant_fit();
    };
    if (!locked) {
        if (!fits(option_start, k_option_buffer_bytes))
            return refuse("OPTION_BITS", option_start, k_option_buffer_bytes);
        // Written after the pages and data blocks are in place, so these bytes replace whatever
        // the image held there.
        std::memcpy(memory + option_start, option_buffer, k_option_buffer_bytes);
        if (m_map_report.is_open()) {
            m_map_report << pgmio_format("%-30s0x%.8X      0x%.8X\n", "OPTION BITS", (unsigned)option_start,
                                         (unsigned)(option_start + k_option_area_bytes));
            if (nand)
                m_map_report << pgmio_format("%-30s0x%.8X      0x%.8X\n", "NAND Reserved Block", (unsigned)nrb_start,
                                             (unsigned)(nrb_start + nrb_size - 1));
        }
        if (device_name.size() >= 3 && device_name.find("CFI") != std::string::npos &&
            cfg_is_on("PGM_AUTO_GENERATE_CFI_HEX_FILE", false))
            m_map_text += pgmio_format("%-30s0x%.8X      0x%.8X\n", "OPTION", (unsigned)option_start,
                                       (unsigned)(option_start + k_option_area_bytes));
    }
    // The marker depends only on the reserved block, so it is written even when the option bits
    // are locked.
    if (nand) {
        // The terminating zero is left out, so 10 bytes are written.
        const uint64_t marker_bytes = sizeof k_nand_marker - 1;
        if (!fits(nrb_start, marker_bytes)) return refuse("NRB_BITS", nrb_start, marker_bytes);
        std::memcpy(memory + nrb_start, k_nand_marker, marker_bytes);
        BLOCK* option = layout->get_option_data();
        option->set_nand_start(static_cast<uint32_t>(nrb_start));
        option->set_nand_size(static_cast<uint32_t>(nrb_size));
        option->set_nand_flag(true);
        option->set_nand_name("NRB_BITS");
    }

    // Until these two calls the unique_ptrs own the layout and the section, so an early return
    // above frees them. From here each belongs to the object it is set on, and the image goes to
    // write_outputs, whose result is the result of the build.
    sec->set_flash_mapping(layout.release());
    image->set_sec_bitfield(sec.release());
    return write_outputs(images, std::move(image), setup, v);
}
