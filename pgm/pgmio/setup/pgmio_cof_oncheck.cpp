// PGMIO_CCF::precheck_internal_configuration_chain and
// PGMIO_CCF::precheck_internal_configuration_page: the checks that hold a
// setup for a device with on-die configuration flash together (one device a
// page, at most two pages of dual images with one device and one key, page
// flags and names, the source of the user flash memory).
//
// Callers: the setup-file reader through its seam (pgmio_cof_read.cpp) after
// reading a setup of an internal-configuration scheme, and the precheck
// driver before a programmer object or flash-loader output of such a scheme.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_cof_precheck.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_file_options.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "progshared/pgmio_hex_reader.h"
#include "progshared/pgmio_mif_reader.h"

namespace {

// The scheme the chain check leaves in the file options once it passes, whichever on-die scheme
// the page images carry.
constexpr PGMIO_CONFIG_SCHEME CS_INTERNAL = PGMIO_CONFIG_SCHEME(14);
constexpr PGMIO_CONFIG_SCHEME CS_DUAL_IMAGES = PGMIO_CONFIG_SCHEME(19);
constexpr uint32_t INTERNAL_CONFIGURATION_BIT = 14;
// How many bytes of two pages' keys are compared, so a key handed to the comparison must have at
// least this many readable.
constexpr unsigned KEY_BYTES = 16;
constexpr DEV_DEVICE_TRAIT_ENUM TRAIT_NO_ERAM = static_cast<DEV_DEVICE_TRAIT_ENUM>(21);
constexpr DEV_DEVICE_TRAIT_ENUM TRAIT_NO_DUAL_IMAGE = static_cast<DEV_DEVICE_TRAIT_ENUM>(22);

// Where the user flash memory content comes from. The page check resets a source outside these
// three values to UFM_NONE.
constexpr int32_t UFM_NONE = 0;
constexpr int32_t UFM_SECOND_PAGE = 1;
constexpr int32_t UFM_FILE = 2;

// Folds ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale. Device names and file extensions are compared through it.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The name a page is shown under: its user name, else "Page_<i>".
std::string page_name(const PGMIO_CCF& setup, unsigned page) {
    std::string name = setup.get_page_user_name(page);
    return name.empty() ? "Page_" + std::to_string(page) : name;
}

}  // namespace

// Returns the refusal for a second dual-image page, or null when the page fits. Names are compared
// without regard to case, and the device mismatch is tested first, so the mode message can name
// first_device for both pages. The caller owns the returned message; cof_prompt shows and frees
// it.
MSG_O* cof_dual_image_page_refusal(const std::string& device_name, const std::string& first_device,
                                   uint32_t mode_mask) {
    if (lower(device_name) != lower(first_device))
        return pgmio_msg_o_inconsistent_internal_configuration_devices(device_name, first_device);
    if (!cof_mode_bit(mode_mask, CS_DUAL_IMAGES))
        return pgmio_msg_o_device_does_not_support_specified_mode(first_device, scheme_name(CS_DUAL_IMAGES));
    return nullptr;
}

// Walks the pages in order and stops at the first failure, which is prompted and returned as its
// code. Page 0 sets the device, mode and key that page 1 is held against. Only a full pass
// rewrites the setup's device and mode; the width is set to 1 before any check and stays so on
// failure.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_internal_configuration_chain(bool reading_setup) {
    set_width(1);
    PGMIO_FILE_OPTIONS* options = get_file_options();
    COF_REQUIRE(options != nullptr, "file_options != NULL");
    std::string first_device;
    PGMIO_CONFIG_SCHEME first_mode = PGMIO_CS_ILLEGAL;
    // Counts pages that encrypt and also yielded a key; it only feeds the warning at the end.
    unsigned n_encrypted = 0;
    // Points into page 0's element's key section; compared in place.
    const unsigned char* reference_key = nullptr;

    const unsigned n_pages = get_n_pages();
    if (n_pages == 0) {
        cof_prompt(pgmio_msg_o_no_old_pof_file());
        return PGMIO_SRAM_ERR_NO_POF;
    }
    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    for (unsigned page = 0; page < n_pages && code == PGMIO_SRAM_OK; ++page) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, page);
        // A page must hold exactly one device: two or more is refused as a chain, none as a
        // missing image. The chain message names the scheme in the file options, since no image
        // has been read yet.
        if (chain.size() >= 2) {
            cof_prompt(pgmio_msg_o_illegal_configuration_scheme_device_chain(scheme_name(options->get_mode())));
            code = PGMIO_SRAM_ERR_CASCADE;
            break;
        }
        if (chain.empty()) {
            cof_prompt(pgmio_msg_o_no_old_pof_file());
            code = PGMIO_SRAM_ERR_NO_POF;
            break;
        }
        PGM_CHAIN_ELEMENT* element = chain.front();
        COF_REQUIRE(element != nullptr && element->get_bitfield() != nullptr,
                    "element != NULL && element->get_bitfield() != NULL");
        const ZOD_AVOICE* device = element->get_device();
        COF_REQUIRE(device != nullptr && device->get_pcf_info() != nullptr,
                    "device != NULL && device->get_pcf_info() != NULL");
        const PGMIO_PCF_FILE_INFO* record = cof_first_pcf_record(device);
        COF_REQUIRE(record != nullptr, "tree_list != NULL && tree_list->size() > 0");
        const PGMIO_BITFIELD* image = element->get_bitfield();
        // The mode comes from the image, not from the file options. It is checked before use
        // because it later selects a mask bit; a stored -1, for example, becomes PGMIO_CS_ILLEGAL.
        const PGMIO_CONFIG_SCHEME mode = cof_checked_scheme(image->get_prog_mode());
        const std::string& device_name = device->get_name();

        // The remote-update mark and the dual-image scheme must come together: either one without
        // the other is refused.
        if (mode == CS_DUAL_IMAGES) {
            if (!image->is_remote_update()) {
                cof_prompt(pgmio_msg_o_missing_remote_update_file("dual boot"));
                code = PGMIO_SRAM_ERR_MODE;
                break;
            }
        } else if (image->is_remote_update()) {
            cof_prompt(pgmio_msg_o_configuration_scheme_do_not_support_update(scheme_name(mode), "dual boot"));
            code = PGMIO_SRAM_ERR_MODE;
            break;
        }

        // The element's first key, or null with the refusal posted: an
        // element may encrypt through a key file alone and hold no key.
        auto first_key = [&]() -> const unsigned char* {
            // The lambda sets the loop's code itself, so callers only need to skip their key work
            // on null; the loop condition then ends the walk.
            const unsigned char* key = cof_first_key_or_refusal(element);
            if (key == nullptr) code = PGMIO_SRAM_ERR_MODE;
            return key;
        };

        if (page == 0) {
            first_device = device_name;
            first_mode = mode;
            const uint32_t modes = record->get_prog_mode_mask();
            // General support for internal configuration is read from the virtual mask, and the
            // image's own scheme from the ordinary mask below. Testing the general case first
            // gives the user the broader message.
            if (!cof_mode_bit(record->get_virtual_prog_mode_mask(), PGMIO_CONFIG_SCHEME(INTERNAL_CONFIGURATION_BIT))) {
                cof_prompt(pgmio_msg_o_device_does_not_support_specified_mode(device_name, "Internal Configuration"));
                // The traits overrule the mask: a device with TRAIT_NO_ERAM is refused modes 16
                // and 18 even when its mask has those bits set.
                code = PGMIO_SRAM_ERR_MODE;
            } else if ((device->test_device_trait(TRAIT_NO_ERAM) &&
                        (mode == PGMIO_CONFIG_SCHEME(16) || mode == PGMIO_CONFIG_SCHEME(18))) ||
                       (device->test_device_trait(TRAIT_NO_DUAL_IMAGE) && mode == CS_DUAL_IMAGES) ||
                       !cof_mode_bit(modes, mode)) {
                cof_prompt(pgmio_msg_o_device_does_not_support_specified_mode(device_name, scheme_name(mode)));
                code = PGMIO_SRAM_ERR_MODE;
            } else if (element->encrypt_bitstream()) {
                reference_key = first_key();
                if (reference_key != nullptr) ++n_encrypted;
            }
        } else if (page == 1) {
            // A second page is allowed only when both images are dual-image ones. The message
            // names the scheme that rules it out, page 0's before page 1's.
            if (first_mode != CS_DUAL_IMAGES) {
                cof_prompt(pgmio_msg_o_unsupported_multiple_sof_page(scheme_name(first_mode)));
                code = PGMIO_SRAM_ERR_MODE;
            } else if (mode != CS_DUAL_IMAGES) {
                cof_prompt(pgmio_msg_o_unsupported_multiple_sof_page(scheme_name(mode)));
                code = PGMIO_SRAM_ERR_MODE;
            } else if (MSG_O* refusal =
                           cof_dual_image_page_refusal(device_name, first_device, record->get_prog_mode_mask())) {
                cof_prompt(refusal);
                code = PGMIO_SRAM_ERR_MODE;
            } else if (element->encrypt_bitstream()) {
                const unsigned char* key = first_key();
                if (key != nullptr) {
                    // Without a key from page 0 there is nothing to compare, so a plain page 0
                    // with an encrypted page 1 passes here and leaves the count at 1.
                    if (reference_key != nullptr && std::memcmp(key, reference_key, KEY_BYTES) != 0) {
                        cof_prompt(pgmio_msg_o_inconsistent_encryption_key());
                        code = PGMIO_SRAM_ERR_KEY_MISMATCH;
                    }
                    ++n_encrypted;
                }
            }
        } else {
            // Reached from the third page on, and only after pages 0 and 1 passed as a dual-image
            // pair.
            cof_prompt(pgmio_msg_o_invalid_page_number_for_device(first_device));
            code = PGMIO_SRAM_ERR_FILE_SETTINGS;
        }
    }
    if (code != PGMIO_SRAM_OK) return code;

    // More than two pages were already refused in the loop, so this catches a dual-image setup
    // with a single page.
    if (first_mode == CS_DUAL_IMAGES && n_pages != 2) {
        cof_prompt(pgmio_msg_o_configuration_scheme_missing_page(scheme_name(CS_DUAL_IMAGES), 2));
        return PGMIO_SRAM_ERR_MISSING_FILE;
    }
    // The setup is stored under the package name derived from page 0's device, which must be found
    // in the device index before it replaces the setup's device.
    std::string package = ZODAVO_DEVICE_GRAMMAR_MGR::get_package_name(first_device, false);
    COF_REQUIRE(ZOD_AVOICE_INDEX::lookup_device(package) != nullptr,
                "ZOD_AVOICE_INDEX::lookup_device(package_name) != NULL");
    set_device(&package);
    // Overwrites the setup's scheme for single and dual images alike; the difference stays
    // readable from each image's own mode.
    options->set_mode(CS_INTERNAL);

    const DSET_MK_DEV_OPTIONS_INFO* on_die = get_internal_configuration_option();
    if (on_die != nullptr && on_die->epof && !reading_setup) {
        // Warns without failing. Two dual-image pages with one encrypted give 1 against a wanted
        // 2, so the warning is posted; it is held back while a setup is being read.
        const unsigned wanted = first_mode == CS_DUAL_IMAGES ? 2 : 1;
        if (n_encrypted != wanted) pgmio_post(pgmio_msg_w_encrypted_pof_warning());
    }
    return PGMIO_SRAM_OK;
}

// Checks page flags, then page names, then the user flash memory source. The first two can fail
// the call; the last corrects the on-die options in place, with a warning when it drops a chosen
// source, and runs even after a flag or name failure.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_internal_configuration_page() {
    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    const unsigned n_pages = get_n_pages();
    for (unsigned page = 0; page < n_pages && code == PGMIO_SRAM_OK; ++page) {
        // Each page must carry exactly its own bit: page 0 needs flags 1, page 1 needs 2. A page
        // with flags 3 is refused.
        const unsigned expected = 1u << page;
        const unsigned flags = get_page_flags(page);
        if (flags != expected) {
            cof_prompt(pgmio_msg_o_invalid_page_number(page_name(*this, page), static_cast<int>(expected),
                                                   static_cast<int>(flags)));
            code = PGMIO_SRAM_ERR_ADDRESS;
        }
    }
    const std::string page1_default = "Page_1";
    for (unsigned page = 0; page < n_pages && code == PGMIO_SRAM_OK; ++page) {
        const std::string name = page_name(*this, page);
        // Page 0 may not take the default name of the second page, even when no second page
        // exists.
        bool bad = page == 0 && name == page1_default;
        // Shown names are compared, so defaults count too: page 1 named "Page_0" clashes with an
        // unnamed page 0. Case matters here.
        for (unsigned earlier = 0; earlier < page && !bad; ++earlier) bad = page_name(*this, earlier) == name;
        if (bad) {
            // The message gets the page's flag value, not its index, so page 1 is reported as 2.
            cof_prompt(pgmio_msg_o_duplicate_page_name(name, static_cast<int>(1u << page)));
            code = PGMIO_SRAM_ERR_ADDRESS;
        }
    }

    DSET_MK_DEV_OPTIONS_INFO* on_die = get_internal_configuration_option();
    if (on_die == nullptr) return code;
    if (on_die->ufm_source == UFM_SECOND_PAGE) {
        // A second page can supply the memory content only when the setup has exactly two pages.
        if (n_pages != 2) {
            on_die->ufm_source = UFM_NONE;
            pgmio_post(pgmio_msg_w_invalid_ufm_source("Second page"));
        }
    } else if (on_die->ufm_source == UFM_FILE) {
        if (!on_die->ufm_filepath.empty()) {
            const std::string hex_ext = fio_get_default_extension_string(FIO_EXT_HEX);
            const std::string mif_ext = fio_get_default_extension_string(FIO_EXT_MIF);
            FIO_PATH path(on_die->ufm_filepath);
            // The dot is added so that the text can be compared with the default extension
            // strings.
            std::string ext = lower("." + path.extension());
            if (ext != lower(hex_ext) && ext != lower(mif_ext)) {
                // A file that is neither hexadecimal nor MIF by extension has its extension
                // replaced, and the changed path is kept in the options. The extension is then
                // read again because it picks the reader below.
                path.extension(FIO_EXT_UFM_MIF);
                on_die->ufm_filepath = path.fullpath();
                ext = lower("." + path.extension());
            }
            bool readable;
            if (ext == lower(hex_ext)) {
                PGMIO_HEX_READER reader;
                reader.set_file(on_die->ufm_filepath);
                readable = reader.read_hex_file(false, false);
            } else {
                PGMIO_MIF_READER reader;
                reader.set_file(on_die->ufm_filepath);
                readable = reader.can_read_mif_file(true);
            }
            // Clearing the path lets the next test treat an unreadable file and a missing path
            // alike: the source is dropped with one warning.
            if (!readable) on_die->ufm_filepath.clear();
        }
        if (on_die->ufm_filepath.empty()) {
            on_die->ufm_source = UFM_NONE;
            pgmio_post(pgmio_msg_w_invalid_ufm_source(
                "Memory Initialization File or Hexadecimal (Kovar-Format) File"));
        }
    } else {
        on_die->ufm_source = UFM_NONE;
    }
    // Still the result of the flag and name checks; a dropped memory source does not alter it.
    return code;
}
