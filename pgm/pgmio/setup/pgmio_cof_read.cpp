// PGMIO_CCF::read_cof, the conversion-setup file reader: tells the XML form
// from the older sectioned form by the first non-blank line, hands the file
// to the reader of its form, brings the configuration-device name into the
// device database's spelling and runs the scheme steps (active-parallel
// upgrade, internal-configuration prechecks, CvP marking). Also the binding
// of the reader's seam (h/pgmio_cof_seam.h) with its production calls.
//
// A setup file must be a regular file: a missing file, a folder or one that
// cannot be opened posts EPGMIO_FILE_IO_ERROR (210006) and fails, and so does
// a file the sectioned reader cannot take. An empty or blank file reads as
// nothing and succeeds.
//
// Callers: tools of the suite through the exported PGMIO_CCF::read_cof; the
// setup-file fuzz target and the tests.
#include <cctype>
#include <ios>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basekit/basekit.h"
#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_cof_sectioned.h"
#include "pgmio_cof_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_fstream.h"
#include "pgmio_msg.h"
#include "pgmio_xml_cof_doc.h"

PGMIO_COF_SEAM& pgmio_cof_seam() {
    static PGMIO_COF_SEAM binding;
    return binding;
}

PGMIO_SRAM_ERROR_CODE pgmio_cof_seam_production_precheck_internal_configuration_chain(PGMIO_CCF* setup,
                                                                                    bool reading_setup) {
    return setup->precheck_internal_configuration_chain(reading_setup);
}

PGMIO_SRAM_ERROR_CODE pgmio_cof_seam_production_precheck_internal_configuration_page(PGMIO_CCF* setup) {
    return setup->precheck_internal_configuration_page();
}

bool pgmio_cof_seam_production_get_ru_info(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device,
                                           PGMIO_FILE_OPTIONS* options, uint8_t& update_mode, bool remote_update,
                                           PGMIO_FLASH_MAPPING* mapping, uint32_t* page1_address,
                                           std::string file_name) {
    return PGMIO_CCF::get_ru_info(image, device, options, update_mode, remote_update, mapping, page1_address,
                                  std::move(file_name));
}

namespace {

// The first line of our writer's files.
constexpr std::string_view k_xml_header = "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>";

enum class FORM { EMPTY, XML, SECTIONED };

// Whether `line` (from its first non-blank character, without its line
// feed) is the header: exactly, or followed by one carriage return; each
// attribute value may be quoted with double or single quotes, the same
// character on both sides.
bool is_xml_header(const std::string& line) {
    std::string_view text(line);
    if (text.size() == k_xml_header.size() + 1 && text.back() == '\r') text.remove_suffix(1);
    if (text.size() != k_xml_header.size()) return false;
    char open_quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char want = k_xml_header[i];
        const char got = text[i];
        if (want != '"') {
            if (got != want) return false;
        } else if (open_quote == 0) {
            if (got != '"' && got != '\'') return false;
            open_quote = got;
        } else {
            if (got != open_quote) return false;
            open_quote = 0;
        }
    }
    return true;
}

// Reads past blank lines of any length to the first non-blank character
// and takes at most as much of that line as the header comparison needs, so
// a huge file costs no more memory than its first line's start.
FORM detect_form(std::istream& in) {
    std::streambuf* buffer = in.rdbuf();
    int c = buffer->sbumpc();
    while (c != std::char_traits<char>::eof() && std::isspace(c) != 0) c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) return FORM::EMPTY;
    std::string line(1, static_cast<char>(c));
    while (line.size() <= k_xml_header.size() + 1) {
        c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof() || c == '\n') break;
        line += static_cast<char>(c);
    }
    return is_xml_header(line) ? FORM::XML : FORM::SECTIONED;
}

PGMIO_CONFIG_SCHEME scheme_of(const PGMIO_CCF& setup) {
    const PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    return options != nullptr ? options->get_mode() : PGMIO_CONFIG_SCHEME(0);
}

// Brings the configuration-device name into the database's spelling; an
// unknown name other than "none" fails.
bool name_configuration_device(PGMIO_CCF& setup, bool* is_nand) {
    const std::string name = *setup.get_device();
    if (const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name, is_nand); device != nullptr) {
        std::string known = device->get_name();
        setup.set_device(&known);
        return true;
    }
    if (gen_stricmp(name.c_str(), "none") == 0) return true;
    const PGMIO_CONFIG_SCHEME scheme = scheme_of(setup);
    pgmio_post_unknown_configuration_device(name, scheme == PGMIO_CONFIG_SCHEME(7) || scheme == PGMIO_CONFIG_SCHEME(13));
    return false;
}

}  // namespace

bool PGMIO_CCF::read_cof(FIO_PATH file, PGMIO_CCF* setup, bool* is_nand, bool allow_cvp) {
    COF_REQUIRE(setup != nullptr, "cof != NULL");
    // Both readers store option values through the setup's output options,
    // as its option-backed accessors do: a setup made without them is a
    // caller's mistake, not something a file can cause.
    COF_REQUIRE(setup->get_file_options() != nullptr, "cof->get_file_options() != NULL");
    const std::string full_path = file.fullpath();

    bool result = false;
    bool read = false;
    if (FIO_FILE_SYSTEM::is_regular_file(file)) {
        std::brisko_ifstream in;
        in.open(full_path.c_str(), std::ios_base::in, PGMIO_SHARE_DENY_NONE);
        if (in.is_open() && in.good()) {
            const FORM form = detect_form(in);
            read = !in.bad();
            in.close();
            if (read) {
                if (form == FORM::EMPTY)
                    result = true;
                else if (form == FORM::XML)
                    result = pgmio_cof_parse_xml(setup, full_path, nullptr);
                else if (!(result = pgmio_cof_open_ccf(file, setup)))
                    pgmio_post_file_io_error(full_path);
            }
        }
    }
    if (!read) pgmio_post_file_io_error(full_path);

    const PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    const bool generic_flash = result && options != nullptr &&
                               GFPDB_HELPER::is_gfpdb_flash(*setup->get_device(), options->get_mode(), true, false);
    if (!generic_flash && !name_configuration_device(*setup, is_nand)) result = false;

    const PGMIO_CONFIG_SCHEME scheme = scheme_of(*setup);
    if (scheme == PGMIO_CONFIG_SCHEME(8)) {
        // A file that put several devices in the master column is upgraded
        // whatever the read's result.
        for (unsigned page = 0; page < setup->get_n_pages(); ++page) {
            if (setup->get_n_sof_files(0, page) > 1) {
                setup->ap_cof_upgrade();
                break;
            }
        }
    }
    if (!result) return false;

    if (scheme >= PGMIO_CONFIG_SCHEME(14) && scheme <= PGMIO_CONFIG_SCHEME(19)) {
        const PGMIO_COF_SEAM& seam = pgmio_cof_seam();
        PGMIO_SRAM_ERROR_CODE code =
            seam.precheck_internal_configuration_chain
                ? seam.precheck_internal_configuration_chain(setup, true)
                : pgmio_cof_seam_production_precheck_internal_configuration_chain(setup, true);
        if (code == 0)
            code = seam.precheck_internal_configuration_page
                       ? seam.precheck_internal_configuration_page(setup)
                       : pgmio_cof_seam_production_precheck_internal_configuration_page(setup);
        if (code != 0) return false;
    }

    if (allow_cvp && setup->get_create_cvp_file()) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = setup->get_device_chain(0, 0);
        if (chain.size() == 1 && chain.front() != nullptr) chain.front()->set_cvp_pcie_enabled_flag(true);
    }
    return true;
}
