// PGMIO_CCF::precheck_cfg_device and the checks of each configuration-device
// kind: precheck_asc_device (active-serial devices and serial flash, also
// flash the flash database describes), precheck_lcv2_device (the legacy
// serial device), precheck_cfi_device (parallel flash) and
// precheck_galloch_device (enhanced configuration devices), with the
// update-page rules the active-serial and enhanced checks share and the page
// addresses taken from a remote-update base image.
//
// Caller: the precheck driver (precheck_list) before a programmer object or
// flash-loader output for an external configuration memory.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_cof_precheck.h"
#include "pgmio_device_export.h"
#include "pgmio_device_scheme_export.h"
#include "pgmio_enums.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "testmode/testmode.h"

namespace {

// Holds a setup's external configuration memory against its pages, chains and scheme, before a
// programmer object or flash-loader output is made for that memory. precheck_cfg_device resolves
// the memory's name, settles the refusals common to the kinds and passes the device by die number
// to one kind's check. Those checks walk the setup page by page, column by column, and carry the
// first refusal in `code`, which ends most of the walks early. The active-serial and enhanced
// checks also gather an UPDATE_PAGES record on the way, which finish_update_page_rules turns into
// the setup's update flags. Passing therefore changes the setup and its file options too: flags,
// page addresses and padding masks may be written.
constexpr DEV_FAMILY_ENUM FAMILY_ASC = DEV_FAMILY_ENUM(10);
constexpr DEV_FAMILY_ENUM FAMILY_WENDRALII = DEV_FAMILY_ENUM(17);
constexpr DEV_FAMILY_ENUM FAMILY_TRENN6K = DEV_FAMILY_ENUM(35);
constexpr DEV_FAMILY_ENUM FAMILY_KOVAR_CFI = DEV_FAMILY_ENUM(40);
constexpr DEV_FAMILY_ENUM FAMILY_VINTRY = DEV_FAMILY_ENUM(68);
constexpr DEV_FAMILY_ENUM FAMILY_GALLOCH = DEV_FAMILY_ENUM(70);
constexpr DEV_FAMILY_ENUM FAMILY_MARROWICK = DEV_FAMILY_ENUM(73);

// Marks a page start or end that was not given. The range checks test for it first, because as the
// largest 32-bit value it would otherwise lie above every top address and be refused.
constexpr uint32_t NO_ADDRESS = 0xFFFFFFFF;
// The last of the three dies sent to precheck_lcv2_device, and the only one of them that refuses
// the FAMILY_TRENN6K devices by family.
constexpr int32_t LCV2_DIE = 324;
constexpr const char* LCV2_NAME = "LCV2";
// Above this many bits a single serial flash addresses pages in 256-byte
// blocks.
constexpr uint64_t LARGE_SERIAL_FLASH_BITS = 0x8000000;
// Held in 64 bits so that multiplying a 32-bit density by it cannot wrap: 4096 Mbit gives
// 0x100000000 bits, which 32 bits would turn into 0.
constexpr uint64_t BITS_PER_MBIT = 0x100000;
// 2^34 bits are 2^31 bytes, so the last byte address is at most 0x7FFFFFFF. It fits in 32 bits and
// stays clear of NO_ADDRESS.
constexpr uint64_t MAX_CFI_BITS = 0x400000000;
// Room the option bits need from their start address on; precheck_cfi_device refuses a start that
// leaves less below the last address.
constexpr uint32_t CFI_OPTION_AREA_BYTES = 0x408;
// Fast passive parallel and passive parallel x8 share a mode test.
constexpr uint32_t PARALLEL_MODE_BITS = 0x440;
// Bounds the base-image walk, whatever number of blocks the flash mapping reports.
constexpr unsigned MAX_PAGE_SLOTS = 9;

// Compares by number, as the checks here name schemes by value; 6 and 10 are the two parallel
// schemes, whose bits make up 0x440.
bool is_scheme(PGMIO_CONFIG_SCHEME scheme, int32_t value) { return static_cast<int32_t>(scheme) == value; }


// The first record with its first data field, from which the bit counts
// come; our device data gives every configuration memory one.
const PGMIO_PCF_FILE_INFO* sized_record(const ZOD_AVOICE* device) {
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = cof_pcf_records(device);
    // cof_pcf_records gives null for an empty list as well, so this one requirement also makes
    // front() valid.
    COF_REQUIRE(records != nullptr, "tree_list != NULL && tree_list->size() > 0");
    const PGMIO_PCF_FILE_INFO* record = records->front();
    COF_REQUIRE(record->get_data_fields() != nullptr && !record->get_data_fields()->empty(),
                "tree_list->front()->get_data_fields() != NULL");
    return record;
}

// Follows the device and its info without a test: the element must have a device.
const ZODAVO_DEVICE_INFO& info_of(const PGM_CHAIN_ELEMENT* element) { return *element->get_device()->get_info(); }

// An element without a bitfield counts as an ordinary image, not as an update.
bool is_update_image(const PGM_CHAIN_ELEMENT* element) {
    const PGMIO_BITFIELD* image = element->get_bitfield();
    return image != nullptr && (image->is_remote_update() || image->is_local_update());
}


// The file options a kind's check works on; the dispatcher hands every
// check a device.
PGMIO_FILE_OPTIONS* kind_check_options(const PGMIO_CCF& setup, const ZOD_AVOICE* device) {
    COF_REQUIRE(device != nullptr, "eprom_device != NULL");
    PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    COF_REQUIRE(options != nullptr, "file_options != NULL");
    return options;
}

// An unknown configuration device, named as the scheme's users know it.
PGMIO_SRAM_ERROR_CODE unknown_cfg_device(PGMIO_CONFIG_SCHEME scheme, const std::string& name) {
    pgmio_post_unknown_configuration_device(name, pgmio_is_flash_memory_scheme(scheme));
    return PGMIO_SRAM_ERR_DEVICE;
}

// What the update-page rules have seen of the chains' first elements.
struct UPDATE_PAGES {
    // Set once a remote-update image heads a chain of a page whose flags hold bit 0; a second such
    // chain is refused.
    bool factory = false;
    // The page flags of all local-update pages joined by OR. Pages with flags 1 and 2 give 3,
    // which means that both halves of a local update are present; 1 means the first half alone.
    uint32_t local_bits = 0;
};

// Update-page rules 1 and 2, for the first element of a chain of `page`
// (outside the compiler flow only).
void apply_update_page_rules(const PGMIO_CCF& setup, const PGM_CHAIN_ELEMENT* first, unsigned page,
                             UPDATE_PAGES& seen, PGMIO_SRAM_ERROR_CODE& code) {
    if (setup.compiler_flow()) return;
    const PGMIO_BITFIELD* image = first->get_bitfield();
    if (image == nullptr) return;
    const uint32_t flags = setup.get_page_flags(page);
    // The test counts chains, not pages: a second remote-update chain head under bit 0 is refused
    // whether it sits on another page or in another column.
    if ((flags & 1u) != 0 && image->is_remote_update()) {
        if (seen.factory) {
            cof_prompt(pgmio_msg_o_remote_update_invalid_pages());
            code = PGMIO_SRAM_ERR_ADDRESS;
        }
        seen.factory = true;
    }
    // Skipped after a refusal by the rule above, so one element never gives two prompts. Flags of
    // 3 would put a single page in both halves of the update, so they are refused here, and a
    // later 3 in local_bits can only come from separate pages.
    if (code == PGMIO_SRAM_OK && image->is_local_update()) {
        if (flags == 3) {
            cof_prompt(pgmio_msg_o_local_update_page_settings());
            code = PGMIO_SRAM_ERR_ADDRESS;
        }
        seen.local_bits |= flags;
    }
}

// Update-page rules 3 to 6, after the walk: the combinations of factory and
// local-update pages, then the setup's update flags completed.
PGMIO_SRAM_ERROR_CODE finish_update_page_rules(PGMIO_CCF& setup, const UPDATE_PAGES& seen) {
    if (seen.factory && seen.local_bits != 0) {
        cof_prompt(pgmio_msg_o_both_remote_local_found());
        return PGMIO_SRAM_ERR_MISSING_FILE;
    }
    // Holds for 1 and 3, that is, whenever the local-update pages include the first half and
    // nothing beyond the second. A lone page with flags 2 gives 2, and flags 1 and 4 give 5; both
    // are refused below.
    const bool page0_only = seen.local_bits == 1 || seen.local_bits == 3;
    if (!seen.factory) {
        if (seen.local_bits != 0 && !page0_only) {
            cof_prompt(pgmio_msg_o_local_update_page_settings());
            return PGMIO_SRAM_ERR_ADDRESS;
        }
        // With the switch on, a one-page setup returns from here, before the flags at the end are
        // set, so it is not marked as a base local update.
        if (page0_only && setup.get_n_pages() < 2) {
            // A single local-update page is kept as the user made it.
            if (setup.get_n_pages() == 1 && cfg_is_on("pgm_allow_page0_only_local_file", false)) return PGMIO_SRAM_OK;
            cof_prompt(pgmio_msg_o_local_update_should_have_two_pages());
            return PGMIO_SRAM_ERR_ADDRESS;
        }
    }
    // A setup that appends to an existing image is not itself a base, so the append flags keep the
    // base and complete flags from being set. For local updates 1 marks a base and 3 a complete
    // pair.
    if (seen.factory && !setup.is_apnd_remote_update()) setup.set_base_remote_update(true);
    if (!setup.is_apnd_local_update()) {
        if (seen.local_bits == 1) setup.set_base_local_update(true);
        if (seen.local_bits == 3) setup.set_complete_local_update(true);
    }
    return PGMIO_SRAM_OK;
}

// Base-image addresses: each configuration page of the remote-update base's
// flash mapping (block i of type 2, i below 9, bit i of `skip_mask` clear)
// gives page i its start, its end (start plus the page's bytes) and the
// start-and-end address mode.
PGMIO_SRAM_ERROR_CODE take_base_image_addresses(PGMIO_CCF& setup, uint32_t skip_mask) {
    // The base image is the first element of page 0. Each step to its flash mapping may be null,
    // and a null anywhere ends in the same refusal.
    const PGM_CHAIN_ELEMENT* base = setup.get_element(0, 0, 0);
    const PGMIO_BITFIELD* image = base != nullptr ? base->get_bitfield() : nullptr;
    const PGMIO_SEC_BITFIELD* sec = image != nullptr ? image->get_sec_bitfield() : nullptr;
    const PGMIO_FLASH_MAPPING* mapping = sec != nullptr ? sec->get_flash_mapping() : nullptr;
    // The base comes from the user's POF: one without its flash layout is
    // not a remote-update base.
    if (mapping == nullptr) {
        cof_prompt(pgmio_msg_o_non_rmt_upd_pof("remote"));
        return PGMIO_SRAM_ERR_NO_POF;
    }
    const uint32_t n_blocks = mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN);
    for (uint32_t i = 0; i < n_blocks && i < MAX_PAGE_SLOTS; ++i) {
        // A set bit leaves that page's addresses as the setup gave them. The active-serial check
        // passes the flags of page 1, so with flags 2 block 1 is skipped and block 0 is taken.
        if (((skip_mask >> i) & 1u) != 0) continue;
        const uint32_t start = mapping->get_page_start_address(PGMIO_FLASH_MAPPING::PGMIO_MAIN, i);
        // Rounds up to whole bytes, in 64 bits: 2049 bits give 2056 / 8 = 257 bytes.
        const uint64_t bytes = (mapping->get_page_qword_bit_size(PGMIO_FLASH_MAPPING::PGMIO_MAIN, i) + 7) / 8;
        setup.set_start_address(start, i);
        // The end is one past the page's last byte: a start of 0x1000 and 257 bytes give 0x1101.
        setup.set_end_address(static_cast<uint32_t>(start + bytes), i);
        setup.set_addr_scheme(i, PGMIO_PAGE_ADDRESS_START_END);
    }
    return PGMIO_SRAM_OK;
}

}  // namespace

namespace {

// Whether a configuration device of `records` can be used with `scheme`:
// its first record's modes hold the scheme (passive parallel x8 and fast
// passive parallel standing for each other).
bool config_device_takes_scheme(const std::vector<PGMIO_PCF_FILE_INFO*>& records, PGMIO_CONFIG_SCHEME scheme) {
    // Scheme 10 gives 0x440, so a device whose mask holds only 0x40 still takes it. Any other
    // scheme gives its own bit, which needs a number below 32; both callers pass the scheme
    // through cof_checked_scheme first. Virtual modes do not count here, unlike in the test of the
    // chain's own devices.
    const uint32_t scheme_bits = is_scheme(scheme, 6) || is_scheme(scheme, 10)
                                     ? PARALLEL_MODE_BITS
                                     : 1u << static_cast<uint32_t>(scheme);
    return !records.empty() && (records.front()->get_prog_mode_mask() & scheme_bits) != 0;
}

}  // namespace

// Goes from the name to the kind's check in a fixed order: the LCV2 switch of the compiler flow,
// the flash database, then the device index with the records, update, discontinued-device and
// scheme tests. A code from an earlier step means the kind's check was not run, so nothing it
// would set has been set.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_cfg_device() {
    PGMIO_FILE_OPTIONS* options = get_file_options();
    COF_REQUIRE(options != nullptr, "file_options != NULL");
    const PGMIO_CONFIG_SCHEME scheme = cof_checked_scheme(options->get_mode());

    if (m_compiler_flow) {
        const std::string name = ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(m_device, false, false);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
        if (device == nullptr) return unknown_cfg_device(scheme, name);
        const PGM_CHAIN_ELEMENT* first = get_element(0, 0, 0);
        const ZOD_AVOICE* first_device = first != nullptr ? first->get_device() : nullptr;
        // Only scheme 0 with an active-serial memory is switched to LCV2, and only for these two
        // families. The `device` found here is not used further: the lookup below starts again
        // from m_device, after the switch.
        if (first_device != nullptr &&
            (first_device->get_user_family_type() == FAMILY_VINTRY ||
             first_device->get_user_family_type() == FAMILY_WENDRALII) &&
            is_scheme(scheme, 0) && device->get_family_type() == FAMILY_ASC) {
            std::string lcv2 = LCV2_NAME;
            set_device(&lcv2);
            pgmio_debug(2, "%s", pgmio_format("Configuration device changed to %s", lcv2).c_str());
        }
    }

    // Flash described by the flash database needs its own road: its device names no control file,
    // so the records test below would refuse it. The road returns before the scheme, update and
    // die tests, which leaves precheck_asc_device to check what applies.
    if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(m_device, scheme, true, false)) {
        const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(scheme, false);
        COF_REQUIRE(mgr != nullptr, "mgr != NULL");
        // The device is made for this call and freed when the function returns, so the check may
        // use the pointer but must not keep it.
        std::unique_ptr<ZOD_AVOICE> record(
            ZOD_AVOICE_INDEX::create_new_cfg_device(m_device, DEV_FAMILY_ENUM(mgr->get_device_family())));
        if (record == nullptr) return unknown_cfg_device(scheme, m_device);
        // The manager is only read; the member's signature is the suite's.
        return precheck_asc_device(record.get(), const_cast<GFPDB_MGR*>(mgr));
    }

    const std::string pgm_name = ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(m_device, false, false);
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(pgm_name);
    if (device == nullptr) return unknown_cfg_device(scheme, pgm_name);

    const int32_t die = static_cast<int32_t>(device->get_die_type());
    bool allowed = true;
    // Two switches govern these three dies, one for the devices is_rdl_galloch_device accepts and
    // one for the others. Die 1114 goes to the same check later but is not gated. The verdict
    // waits until the update tests have run, so their prompts come first.
    if (die >= 1111 && die <= 1113) {
        const bool rendle = ZOD_AVOICE_INDEX::is_rdl_galloch_device(device->get_name());
        allowed = (rendle && cfg_is_on("PGM_ALLOW_LCVE_DEVICE", true)) ||
                  (!rendle && cfg_is_on("PGM_ALLOW_GALLOCH_DEVICE", false));
    }

    // A device of our data always has its records; one a user defined may
    // not, and is then not usable as a configuration device.
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = cof_pcf_records(device);
    if (records == nullptr) {
        pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
        return PGMIO_SRAM_ERR_DEVICE;
    }
    const bool takes_scheme = config_device_takes_scheme(*records, scheme);

    // An append without its base image is prompted for at once but returned later: too many pages
    // or a discontinued device is still reported, and its code takes precedence.
    PGMIO_SRAM_ERROR_CODE pending = PGMIO_SRAM_OK;
    if (m_apnd_remote_update || m_apnd_local_update) {
        if (get_device_chain(0, 0).empty()) {
            cof_prompt(pgmio_msg_o_no_old_pof_file());
            pending = PGMIO_SRAM_ERR_NO_POF;
        }
        // A setup file may name more pages than an update has.
        if (m_n_pages > 2) {
            cof_prompt(pgmio_msg_o_cof_parse_error());
            return PGMIO_SRAM_ERR_FILE_SETTINGS;
        }
    }

    const bool test_mode = cfg_is_on("pgmio_regtest", false) || cfg_is_on("pgmio_chiptest", false) ||
                           tst_is_regtest_mode();
    // A test mode lifts this refusal alone; the scheme test and the kind's check still apply.
    if (!allowed && !test_mode) {
        cof_prompt(pgmio_msg_o_discontinued_device(pgm_name));
        return PGMIO_SRAM_ERR_DEVICE;
    }
    if (pending != PGMIO_SRAM_OK) return pending;
    // The compiler flow posts an error where the other flows prompt; the code is the same. The
    // kind's checks follow the same pattern.
    if (!takes_scheme) {
        if (m_compiler_flow)
            pgmio_post(pgmio_msg_e_invalid_asm_mode_for_device(pgm_name));
        else
            cof_prompt(pgmio_msg_o_invalid_mode_for_device(pgm_name));
        return PGMIO_SRAM_ERR_MODE;
    }

    // The die number picks the check. The ranges have gaps: 98, for example, lies between the two
    // active-serial ranges and ends at the unsupported-device message.
    if ((die >= 95 && die <= 97) || (die >= 99 && die <= 147)) return precheck_asc_device(device, nullptr);
    if (die >= 322 && die <= 324) return precheck_lcv2_device(device);
    if (die >= 668 && die <= 677) return precheck_cfi_device(device);
    if (die >= 1111 && die <= 1114) return precheck_galloch_device(device);
    // A memory of none of these kinds has no layout to check against: the
    // device is named rather than the conversion failing unexplained.
    pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
    return PGMIO_SRAM_ERR_DEVICE;
}

// `mgr` is null for a device with programming-control records and set for one from the flash
// database; it decides where the flash size comes from. The chains are checked first, then the
// helper device, the base image's addresses, the update flags and finally the flash size and page
// alignment.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_asc_device(const ZOD_AVOICE* device, GFPDB_MGR* mgr) {
    PGMIO_FILE_OPTIONS* options = kind_check_options(*this, device);
    options->set_use_eprom_auto_usercode(false);
    const PGMIO_CONFIG_SCHEME scheme = cof_checked_scheme(options->get_mode());

    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    UPDATE_PAGES seen;
    uint32_t required_density = 0;
    std::string density_device;
    // An appended remote update starts at page 1, because page 0 holds the existing base image,
    // which take_base_image_addresses reads further down.
    for (unsigned page = m_apnd_remote_update ? 1 : 0; page < m_n_pages && code == PGMIO_SRAM_OK; ++page) {
        for (unsigned column = 0; column < m_width && code == PGMIO_SRAM_OK; ++column) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(column, page);
            // front() needs an element. An empty chain is no error in this check, unlike in the
            // other kinds' checks.
            if (chain.empty()) continue;
            const PGM_CHAIN_ELEMENT* first = chain.front();
            const std::string& first_name = first->get_device()->get_name();
            // Asked in column 0 only, so a wide page does not repeat the prompt for each column.
            if (column == 0 && m_n_pages > 1 && !info_of(first).support_multi_page_update) {
                cof_prompt(pgmio_msg_o_invalid_page_number_for_target_device(first_name));
                code = PGMIO_SRAM_ERR_DEVICE_MISMATCH;
            }
            if (!first->supports_sfl()) {
                if (m_compiler_flow)
                    pgmio_post(pgmio_msg_e_pgmio_asm_device_mismatch(first_name, m_device));
                else
                    cof_prompt(pgmio_msg_o_device_mismatch(first_name, m_device));
                code = PGMIO_SRAM_ERR_DEVICE_MISMATCH;
            } else if (code == PGMIO_SRAM_OK && info_of(first).required_asc_density_mbit > required_density) {
                required_density = info_of(first).required_asc_density_mbit;
                density_device = first_name;
            }
            for (size_t pos = 0; pos < chain.size() && code == PGMIO_SRAM_OK; ++pos) {
                const PGM_CHAIN_ELEMENT* element = chain[pos];
                const ZOD_AVOICE* element_device = element->get_device();
                // A device of this family may share a chain only as its first element, and only
                // with the switch on. In second place or later it is refused whatever the switch
                // says; alone in its chain it passes.
                if (chain.size() > 1 && element_device->get_family_type() == FAMILY_MARROWICK &&
                    (pos > 0 || !cfg_is_on("pgm_allow_olvan10_as_multi_device_configuration", false))) {
                    cof_prompt(pgmio_msg_o_device_does_not_support_specified_mode(
                        element_device->get_name(), "Active Serial Multi-Device Configuration"));
                    code = PGMIO_SRAM_ERR_CASCADE;
                    break;
                }
                // A warning only: the code stays as it is and the walk goes on.
                if (!m_compiler_flow && !info_of(element).support_multi_page_update && is_update_image(element))
                    pgmio_post(pgmio_msg_w_cfg_dev_do_not_support_update(m_device));
                if (pos == 0) apply_update_page_rules(*this, element, page, seen, code);
            }
        }
    }

    // Flash-loader output reaches the flash through a helper device, so the setup must name one
    // that is known and supports it. The two failures differ in their prompt but share a code.
    if (code == PGMIO_SRAM_OK && options->create_pfl_file()) {
        const ZOD_AVOICE* helper = cof_lookup_by_pgm_name(m_hlpr_device);
        if (helper == nullptr) {
            cof_prompt(pgmio_msg_o_sfl_hlpr_device_missing());
            code = PGMIO_SRAM_ERR_HELPER_DEVICE;
        } else if (!PGM_CHAIN_ELEMENT::device_supports_sfl(helper)) {
            cof_prompt(pgmio_msg_o_illegal_hlpr_device(m_hlpr_device));
            code = PGMIO_SRAM_ERR_HELPER_DEVICE;
        }
    }

    if (m_apnd_remote_update) {
        // A setup file may give an update any page count.
        if (m_n_pages != 2) {
            cof_prompt(pgmio_msg_o_cof_parse_error());
            return PGMIO_SRAM_ERR_FILE_SETTINGS;
        }
        const PGMIO_SRAM_ERROR_CODE base = take_base_image_addresses(*this, get_page_flags(1));
        if (base != PGMIO_SRAM_OK) return base;
    }

    // Needs a complete walk: after a refusal `seen` covers only some of the pages, and the setup's
    // update flags are left alone.
    if (code == PGMIO_SRAM_OK && !m_compiler_flow) code = finish_update_page_rules(*this, seen);

    if (code == PGMIO_SRAM_OK && pgmio_is_flash_memory_scheme(scheme)) {
        // A setup file may give any width.
        if (m_width != 1) {
            cof_prompt(pgmio_msg_o_cof_parse_error());
            return PGMIO_SRAM_ERR_FILE_SETTINGS;
        }
        uint64_t flash_bits;
        if (mgr != nullptr) {
            // The manager road expects a device without a control file, since its size comes from
            // the database: bytes there, turned into bits to match the record's count.
            COF_REQUIRE(!cof_has_pcf_name(device), "mgr == NULL");
            const GFPDB_FLASH* flash = mgr->get_flash(device->get_name());
            COF_REQUIRE(flash != nullptr, "flash != NULL");
            flash_bits = flash->get_byte_size() * 8;
        } else {
            flash_bits = sized_record(device)->get_device_bit_count();
        }
        // Applies to a single flash above 134217728 bits (16 MiB). A start of 0x10080 has 0x80 in
        // its low byte and is refused, while 0x10100 passes. The first bad page ends the search.
        if (get_cascaded_asc_count() == 1 && flash_bits > LARGE_SERIAL_FLASH_BITS) {
            for (unsigned page = 0; page < m_n_pages; ++page) {
                const uint32_t start = get_start_address(page);
                if (start != NO_ADDRESS && (start & 0xFFu) != 0) {
                    cof_prompt(pgmio_msg_o_invalid_block_addr(start, m_device));
                    code = PGMIO_SRAM_ERR_BLOCK_ALIGN;
                    break;
                }
            }
        }
        // A density of 128 needs 128 * 0x100000 = 134217728 bits; a flash of exactly that size
        // passes, a smaller one is refused under the name of the device that asked for it.
        if (code == PGMIO_SRAM_OK && required_density != 0 && flash_bits < required_density * BITS_PER_MBIT) {
            cof_prompt(pgmio_msg_o_device_mismatch(density_device, m_device));
            code = PGMIO_SRAM_ERR_DEVICE_MISMATCH;
        }
    }
    return code;
}

// Outside the compiler flow this device takes a single page, and it takes no appended update in
// any flow. The walk then looks at every element of each chain, not just the first.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_lcv2_device(const ZOD_AVOICE* device) {
    PGMIO_FILE_OPTIONS* options = kind_check_options(*this, device);
    // Either switch lifts the device refusals in the walk, but not the page and update refusals.
    const bool any_device =
        cfg_is_on("LCV2_FOR_TRENN6000", false) || cfg_is_on("ALLOW_LCV2_FOR_UNSUPPORTED_DEVICES", false);

    if (m_n_pages > 1 && !m_compiler_flow) {
        cof_prompt(pgmio_msg_o_invalid_page_number_for_device(m_device));
        return PGMIO_SRAM_ERR_FILE_SETTINGS;
    }
    if (m_apnd_remote_update || m_apnd_local_update) {
        cof_prompt(pgmio_msg_o_invalid_cfg_device_for_rmt_upd(m_device));
        return PGMIO_SRAM_ERR_DEVICE;
    }
    const bool lcv2_die = static_cast<int32_t>(device->get_die_type()) == LCV2_DIE;
    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    for (unsigned page = 0; page < m_n_pages && code == PGMIO_SRAM_OK; ++page) {
        for (unsigned column = 0; column < m_width && code == PGMIO_SRAM_OK; ++column) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(column, page);
            // In the compiler flow an empty chain passes and the element loop simply does not run.
            if (chain.empty() && !m_compiler_flow) {
                cof_prompt(pgmio_msg_o_no_sof_file());
                code = PGMIO_SRAM_ERR_MISSING_FILE;
            }
            for (size_t pos = 0; pos < chain.size() && code == PGMIO_SRAM_OK; ++pos) {
                const PGM_CHAIN_ELEMENT* element = chain[pos];
                const ZOD_AVOICE* element_device = element->get_device();
                // The family is refused on die 324 alone, while a device marked
                // no_lcv2_configuration is refused on all the dies that come here.
                if (!any_device && ((element_device->get_family_type() == FAMILY_TRENN6K && lcv2_die) ||
                                    info_of(element).no_lcv2_configuration)) {
                    if (m_compiler_flow)
                        pgmio_post(pgmio_msg_e_pgmio_asm_device_mismatch(element_device->get_name(), m_device));
                    else
                        cof_prompt(pgmio_msg_o_device_mismatch(element_device->get_name(), m_device));
                    code = PGMIO_SRAM_ERR_DEVICE_MISMATCH;
                } else {
                    // One element that needs partial frames is enough to allow them in the options
                    // shared by the whole setup.
                    if (info_of(element).need_partial_frame) options->allow_partial_frame(true);
                    if (!m_compiler_flow && is_update_image(element))
                        pgmio_post(pgmio_msg_w_cfg_dev_do_not_support_update(m_device));
                }
            }
        }
    }
    return code;
}

// Checks page flags, addresses and block boundaries, takes the base image's addresses for an
// appended remote update, and last makes sure the option bits fit. The page loop does not stop at
// a refusal, so several pages may prompt and the last code set is the one returned.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_cfi_device(const ZOD_AVOICE* device) {
    PGMIO_FILE_OPTIONS* options = kind_check_options(*this, device);
    const PGMIO_PCF_FILE_INFO* record = sized_record(device);
    const uint64_t bits = record->get_device_bit_count(true);
    COF_REQUIRE(bits <= MAX_CFI_BITS, "device_bit_count <= 0x400000000");
    // The highest byte address, itself still valid: 0x8000000 bits are 0x1000000 bytes, which
    // gives 0xFFFFFF.
    const uint32_t last_address = static_cast<uint32_t>((bits + 7) / 8 - 1);
    options->set_use_eprom_auto_usercode(false);

    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    uint32_t seen_flags = 0;
    for (unsigned page = 0; page < m_n_pages; ++page) {
        const uint32_t flags = get_page_flags(page);
        // Each flag bit may belong to one page only: flags 1 followed by 3 share bit 0 and are
        // refused. Appended updates are exempt.
        if ((flags & seen_flags) != 0 && !m_apnd_remote_update && !m_apnd_local_update) {
            cof_prompt(pgmio_msg_o_invalid_pages());
            code = PGMIO_SRAM_ERR_ADDRESS;
        }
        seen_flags |= flags;
        if (code == PGMIO_SRAM_OK && !m_compiler_flow && get_device_chain(0, page).empty()) {
            cof_prompt(pgmio_msg_o_no_sof_file());
            code = PGMIO_SRAM_ERR_MISSING_FILE;
        }
        const uint32_t start = get_start_address(page);
        const uint32_t end = get_end_address(page);
        if ((start != NO_ADDRESS && start > last_address) || (end != NO_ADDRESS && end > last_address)) {
            cof_prompt(pgmio_msg_o_bad_addr_specified());
            code = PGMIO_SRAM_ERR_ADDRESS;
        }
        // Asked only while the code is good, so a start just refused as out of range gets no
        // second prompt.
        if (code == PGMIO_SRAM_OK && start != NO_ADDRESS &&
            !record->check_for_flash_boundry(FAMILY_KOVAR_CFI, start)) {
            cof_prompt(pgmio_msg_o_invalid_block_addr(start, m_device));
            code = PGMIO_SRAM_ERR_ADDRESS;
        }
    }
    // A mask of 0 takes every block's addresses, the update's page included. This comes after the
    // loop, so the addresses from the base are not put through the checks above.
    if (code == PGMIO_SRAM_OK && m_apnd_remote_update) code = take_base_image_addresses(*this, 0);
    if (code == PGMIO_SRAM_OK) {
        const uint32_t option_start = m_option_start_address;
        // The first comparison keeps the sum from wrapping: 0xFFFFFFF0 + 0x408 would become 0x3F8
        // and pass. With a last address of 0xFFFFFF the highest start accepted is 0xFFFBF7.
        if (!(option_start < last_address && option_start + CFI_OPTION_AREA_BYTES <= last_address)) {
            cof_prompt(pgmio_msg_o_illegal_option_address());
            code = PGMIO_SRAM_ERR_ADDRESS;
        }
    }
    return code;
}

// Each page is checked in turn for its address range, flags, devices and block boundary, and gets
// its padding mask. The update rules that need the whole setup follow, then the limit on extra
// data files.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_galloch_device(const ZOD_AVOICE* device) {
    PGMIO_FILE_OPTIONS* options = kind_check_options(*this, device);
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = cof_pcf_records(device);
    COF_REQUIRE(records != nullptr, "eprom_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = records->front();
    const PGMIO_GALLOCH_CONSTANTS* constants = record->get_galloch_constants(0xFFFF);
    const uint32_t top_address = constants->m_top_address;
    const bool any_device =
        cfg_is_on("ENH_CFG_FOR_TRENN6000", false) || cfg_is_on("ALLOW_ENH_CFG_FOR_UNSUPPORTED_DEVICES", false);
    const PGMIO_CONFIG_SCHEME scheme = cof_checked_scheme(options->get_mode());

    // A refusal by check_file_options keeps the page loop from running at all, as the loop goes on
    // only while the code is good.
    PGMIO_SRAM_ERROR_CODE code = check_file_options(device) ? PGMIO_SRAM_OK : PGMIO_SRAM_ERR_DEVICE;
    UPDATE_PAGES seen;
    uint32_t seen_flags = 0;
    for (unsigned page = 0; page < m_n_pages && code == PGMIO_SRAM_OK; ++page) {
        const uint32_t flags = get_page_flags(page);
        const uint32_t start = get_start_address(page);
        const uint32_t end = get_end_address(page);
        if ((start != NO_ADDRESS && start > top_address) || (end != NO_ADDRESS && end > top_address)) {
            cof_prompt(pgmio_msg_o_bad_addr_specified());
            code = PGMIO_SRAM_ERR_ADDRESS;
        } else if ((flags & seen_flags) != 0) {
            if (!m_apnd_remote_update) {
                cof_prompt(pgmio_msg_o_invalid_pages());
                code = PGMIO_SRAM_ERR_ADDRESS;
            } else if (const PGM_CHAIN_ELEMENT* base = get_element(0, 0, 0);
                       base != nullptr && base->get_bitfield() != nullptr) {
                // Only what the base writes into the file options is wanted.
                uint8_t update_mode = static_cast<uint8_t>(0x100u - (flags & 0xFFu));
                get_ru_info(base->get_bitfield(), base->get_device(), options, update_mode, true, nullptr, nullptr,
                            "");
            }
        }
        seen_flags |= flags;

        // One bit per column, taken from the chain's first device: columns 0 and 2 give 0x05.
        // Eight bits leave room for columns 0 to 7.
        uint8_t column_mask = 0;
        // Counted over all columns, so a page may have empty columns as long as one of them holds
        // an element.
        unsigned n_elements = 0;
        for (unsigned column = 0; column < m_width && code == PGMIO_SRAM_OK; ++column) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(column, page);
            if (!chain.empty() && info_of(chain.front()).galloch_pad_column)
                column_mask = static_cast<uint8_t>(column_mask | (1u << column));
            for (size_t pos = 0; pos < chain.size() && code == PGMIO_SRAM_OK; ++pos) {
                const PGM_CHAIN_ELEMENT* element = chain[pos];
                const std::string& name = element->get_device()->get_name();
                ++n_elements;
                if (!any_device && info_of(element).no_galloch_configuration) {
                    if (m_compiler_flow)
                        pgmio_post(pgmio_msg_w_pgmio_asm_device_mismatch(name, m_device));
                    else
                        cof_prompt(pgmio_msg_o_device_mismatch(name, m_device));
                    code = PGMIO_SRAM_ERR_DEVICE_MISMATCH;
                } else if (is_scheme(scheme, 6) && info_of(element).galloch_fpp_number > 1 &&
                           (is_bitstream_cmp_enabled(static_cast<unsigned>(pos), column, page) ||
                            is_bitstream_encrypt_enabled(static_cast<unsigned>(pos), column, page))) {
                    cof_prompt(pgmio_msg_o_pgmio_cmp_enc_not_allowed_in_fpp());
                    code = PGMIO_SRAM_ERR_MODE;
                }
                if (code == PGMIO_SRAM_OK && pos == 0) apply_update_page_rules(*this, element, page, seen, code);
            }
        }

        // This check takes half the start address, where the parallel flash check passes the
        // address whole. It runs after the column loop because the exception below reads
        // seen.local_bits, which must already include this page.
        if (code == PGMIO_SRAM_OK && start != NO_ADDRESS &&
            !record->check_for_flash_boundry(FAMILY_GALLOCH, start / 2)) {
            // The first page may start right after the option bits.
            const uint32_t after_options = constants->m_option_bits_addr + record->get_size_of_option_register() / 8;
            if ((flags & 1u) != 0 && start == after_options) {
                if (seen.local_bits != 0) set_addr_scheme(page, PGMIO_PAGE_ADDRESS_START);
            } else {
                cof_prompt(pgmio_msg_o_invalid_block_addr(start, m_device));
                code = PGMIO_SRAM_ERR_ADDRESS;
            }
        }
        set_padding_mask(column_mask, page);
        if (n_elements == 0 && code == PGMIO_SRAM_OK) {
            cof_prompt(pgmio_msg_o_no_sof_file());
            code = PGMIO_SRAM_ERR_MISSING_FILE;
        }
    }

    // Comes before the append tests, so a forbidden mix of pages is reported first and they see
    // only combinations the shared rules allow.
    if (!m_compiler_flow && code == PGMIO_SRAM_OK) code = finish_update_page_rules(*this, seen);
    if (!m_compiler_flow && code == PGMIO_SRAM_OK) {
        // An appended remote update must include a factory page, and an appended local update both
        // halves, local_bits 3. The shared rules let a setup without any update image through, so
        // it is caught here.
        if (m_apnd_remote_update && !seen.factory) {
            cof_prompt(pgmio_msg_o_missing_remote_update_file("remote update"));
            code = PGMIO_SRAM_ERR_MISSING_FILE;
        } else if (m_apnd_local_update && seen.local_bits != 3) {
            cof_prompt(pgmio_msg_o_missing_remote_update_file("local update"));
            code = PGMIO_SRAM_ERR_MISSING_FILE;
        }
    }
    // Must stay after finish_update_page_rules, which may just have set the base and complete
    // flags read here.
    const bool any_update = m_apnd_remote_update || m_base_remote_update || m_base_local_update ||
                            m_apnd_local_update || m_complete_local_update;
    // Top-boot and main-block files are counted together: one may accompany an update, two may
    // not. The test does not look at `code`, so it also runs after a refusal and then replaces its
    // code.
    if (get_n_top_boot_files() + get_n_main_block_files() > 1 && any_update) {
        cof_prompt(pgmio_msg_o_hex_data_in_main_block());
        code = PGMIO_SRAM_ERR_MISSING_FILE;
    }
    return code;
}

// True for a null device or one without records, as there is nothing to hold the scheme against.
// precheck_cfg_device refuses such a device itself, so a true here does not mean that the device
// is usable.
bool pgmio_config_device_takes_scheme(const ZOD_AVOICE* device, PGMIO_CONFIG_SCHEME scheme) {
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device != nullptr ? cof_pcf_records(device) : nullptr;
    return records == nullptr || records->empty() || config_device_takes_scheme(*records, cof_checked_scheme(scheme));
}
