// The CX5ES2 Active Serial placement check of the conversion engine
// (PGMIO_F2P::check_cx5es2_setup): decides whether a setup's devices need the
// hold-time workaround, lays the pages out in the flash between the setup's
// data files, and has each page's element rewritten around the 32 MiB
// boundaries (manipulate_cx5es2, pgmio_f2p_cx5es.cpp). Called once per
// conversion by the conversion driver, before it builds the logical pages,
// through the engine's seam (h/pgmio_f2p_seam.h).
//
// A refusal always tells the user why, once: the encryption error when an
// encrypting element was placed, otherwise the prompt that the device does
// not support the scheme (a chain of more than one element, pages without
// the device, a bitstream that cannot be placed, a data file that cannot be
// read).
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <vector>

#include "devinfo/devinfo.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"

namespace {

constexpr uint64_t FIRST_ADDRESS = 32;  // where a page placed automatically begins
constexpr uint64_t PAGE_ALIGNMENT = 256;
constexpr uint64_t GAP_BYTES = 512;

bool has_hold_time_issue(const PGM_CHAIN_ELEMENT* element) {
    if (element == nullptr || element->get_device() == nullptr) return false;
    const ZODAVO_DEVICE_INFO* info = element->get_device()->get_info();
    return info != nullptr && info->as_cb_hold_time_issue;
}

void prompt_unsupported_scheme(const ZOD_AVOICE* device, PGMIO_CONFIG_SCHEME scheme) {
    const std::unique_ptr<MSG_O> prompt(
        pgmio_msg_o_device_does_not_support_specified_mode(device->get_name(), pgmio_config_scheme_name(scheme)));
    prompt->prompt(nullptr);
}

struct PLACEMENT_TAG {};

}  // namespace

// Access to the private rewrite and tracker for the placement walk.
template <>
struct PGMIO_F2P_PEER<PLACEMENT_TAG> {
    static bool manipulate(PGM_CHAIN_ELEMENT* element, uint32_t& address, bool allow_move, uint32_t& byte_count,
                           bool stop_at_block_6) {
        return PGMIO_F2P::manipulate_cx5es2(element, address, allow_move, byte_count, stop_at_block_6);
    }
    static bool track(PGMIO_CCF& setup, std::vector<PGMIO_BLOCK_USAGE_TRACKER>& blocks) {
        return PGMIO_F2P::track_block_addr(setup, blocks);
    }
};

namespace {

using PLACEMENT_PEER = PGMIO_F2P_PEER<PLACEMENT_TAG>;

// How a placement walk ended: every page placed, refused for the device
// named (the caller prompts), or refused with the user told already.
struct WALK_END {
    enum class KIND { PLACED, REFUSED, REPORTED } kind = KIND::PLACED;
    const ZOD_AVOICE* device = nullptr;
};

// Walks the ranking with a running flash address: a page is placed at it (a
// page with a given start address there instead) and rewritten, a data file
// moves it past the file's data. Addresses are kept in 64 bits, so a layout
// that runs past 4 GiB is refused instead of wrapping.
WALK_END place_pages(PGMIO_CCF& setup, PGMIO_CONFIG_SCHEME scheme, bool create_cvp, bool split,
                     const ZOD_AVOICE* affected) {
    const WALK_END refused{WALK_END::KIND::REFUSED, affected};
    std::vector<PGMIO_BLOCK_USAGE_TRACKER> blocks;
    if (!PLACEMENT_PEER::track(setup, blocks)) return refused;
    const std::list<PGMIO_CCF::CCF_RANK>& ranks = *setup.get_rankings();
    F2P_REQUIRE(blocks.size() == ranks.size(), "blocks.size() == ranks->size()");

    uint64_t a = FIRST_ADDRESS;
    uint32_t p = 0;
    size_t r = 0;
    for (const PGMIO_CCF::CCF_RANK& rank : ranks) {
        // The tracker walks the ranking from its last entry, so entry r's
        // range is the (n - 1 - r)-th it appended.
        const PGMIO_BLOCK_USAGE_TRACKER& tracked = blocks[blocks.size() - 1 - r];
        if (rank.m_type == 2) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, p);
            if (chain.empty()) return refused;  // the ranking names more pages than the setup holds
            PGM_CHAIN_ELEMENT* element = chain.front();
            const PGMIO_PAGE_ADDRESS_MODE mode = setup.get_addr_scheme(p);
            if (mode == PGMIO_PAGE_ADDRESS_START_END || mode == PGMIO_PAGE_ADDRESS_START) {
                a = setup.get_start_address(p);
                if (a == 0) a = FIRST_ADDRESS;
            }
            if (a != FIRST_ADDRESS && a % PAGE_ALIGNMENT != 0) a += PAGE_ALIGNMENT - a % PAGE_ALIGNMENT;
            const bool gap = split && (element->get_cvp_pcie_enabled_flag() || create_cvp);
            const WALK_END unplaceable{WALK_END::KIND::REFUSED, element->get_device()};
            if (a > std::numeric_limits<uint32_t>::max()) return unplaceable;
            uint32_t address = static_cast<uint32_t>(a);
            uint32_t size = 0;
            if (!PLACEMENT_PEER::manipulate(element, address, mode == PGMIO_PAGE_ADDRESS_AUTO, size, gap))
                return unplaceable;
            element->set_prevent_bitstream_recreation(true);
            setup.set_addr_scheme(p, PGMIO_PAGE_ADDRESS_START);
            setup.set_start_address(address, p);
            if (element->encrypt_bitstream()) {
                pgmio_post(pgmio_msg_e_device_does_not_support_encryption(element->get_device()->get_name(),
                                                                          pgmio_config_scheme_name(scheme)));
                return {WALK_END::KIND::REPORTED, element->get_device()};
            }
            ++p;
            a = uint64_t{address} + size;
            if (gap) a = a - a % PAGE_ALIGNMENT + GAP_BYTES;
        } else {
            F2P_REQUIRE(rank.m_type == 4, "Invalid PGMIO_COF_TREE_ITEM_TYPE for Active Serial");
            // A file without data records takes no room.
            if (tracked.start_address <= tracked.end_address) {
                const HEX_FILE& file = setup.get_hex_file(rank.m_index);
                if (file.m_absolute_addressing)
                    a = tracked.start_address;
                else if (file.m_offset != 0)
                    a = file.m_offset;
                a += uint64_t{tracked.end_address} - tracked.start_address + 1;
            }
        }
        ++r;
    }
    return {};
}

}  // namespace

bool PGMIO_F2P::check_cx5es2_setup(PGMIO_CCF& setup, uint32_t first_page, bool create_cvp, bool split) {
    const PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    if (options == nullptr) return true;
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    if (scheme != PGMIO_CS_ACTIVE_SERIAL && scheme != PGMIO_CS_ACTIVE_SERIAL_X4) return true;
    if (!cfg_is_on("PGM_CX5ES_AS_HOLD_TIME_FIX", true)) return true;

    // Every page must hold exactly one element, of a device with the trait,
    // or none may hold one.
    const ZOD_AVOICE* affected = nullptr;  // the first such device, named by the prompt
    uint32_t n_affected = 0;
    bool one_per_page = true;
    for (uint32_t page = first_page; page < setup.get_n_pages() && one_per_page; ++page) {
        F2P_REQUIRE(setup.get_width() == 1, "ccf_list.get_width() == 1");
        const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, page);
        for (const PGM_CHAIN_ELEMENT* element : chain) {
            if (!has_hold_time_issue(element)) continue;
            if (affected == nullptr) affected = element->get_device();
            ++n_affected;
        }
        one_per_page = n_affected == 0 || chain.size() == 1;
    }
    if (one_per_page && n_affected == 0) return true;

    WALK_END end{WALK_END::KIND::REFUSED, affected};
    if (one_per_page && n_affected == setup.get_n_pages()) end = place_pages(setup, scheme, create_cvp, split, affected);
    if (end.kind == WALK_END::KIND::REFUSED) prompt_unsupported_scheme(end.device, scheme);
    return end.kind == WALK_END::KIND::PLACED;
}
