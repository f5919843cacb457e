// PGMIO_CCF::precheck_list, precheck_file_type and precheck_pld_mode: the
// checks that gate a programming file of a setup. The driver derives the
// output switches from the output file's extension, holds the scheme
// against the chains, runs the element checks (input kind, scheme support,
// image mode, encryption) and hands over to the configuration-device or
// on-die flash checks for programmer objects, to the output-kind check for
// every other output.
//
// Callers: the page writer before it writes any file of a setup (a non-zero
// code means no file).
#include <cstdint>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_cof_precheck.h"
#include "pgmio_device_export.h"
#include "pgmio_device_scheme_export.h"
#include "pgmio_enums.h"
#include "pgmio_file_options.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr PGMIO_CONFIG_SCHEME CS_FPP = PGMIO_CS_FAST_PASSIVE_PARALLEL;
constexpr PGMIO_CONFIG_SCHEME CS_AS = PGMIO_CS_ACTIVE_SERIAL;
constexpr PGMIO_CONFIG_SCHEME CS_AP = PGMIO_CS_ACTIVE_PARALLEL;
constexpr PGMIO_CONFIG_SCHEME CS_PPX8 = PGMIO_CS_PASSIVE_PARALLEL_X8;
constexpr PGMIO_CONFIG_SCHEME CS_ASX4 = PGMIO_CS_ACTIVE_SERIAL_X4;

// Fast passive parallel or passive parallel x8: either satisfies the other.
constexpr uint32_t FPP_OR_PPX8_MASK = 0x440;
// Active serial x4, the active-serial scheme of a device with a secure
// device manager.
constexpr uint32_t SDM_AS_MASK = 0x2000;
// Active serial or active serial x4: the image modes an active-serial
// scheme accepts from such a device.
constexpr uint32_t SDM_AS_IMAGE_MODES = 0x2080;
// The active-parallel controller addresses this many bytes.
constexpr uint64_t AP_ADDRESSABLE_BYTES = 0x2000000;

bool is_internal_configuration(PGMIO_CONFIG_SCHEME scheme) {
    return scheme >= PGMIO_CS_INTERNAL_CONFIGURATION && scheme <= PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES;
}

// An extension as the prechecks compare it: lower case with its dot.
std::string dotted_lower(const std::string& extension) { return stl_tolower_copy("." + extension); }

bool is_extension(const std::string& dotted, FIO_EXTENSION_TYPE type) {
    return dotted == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

// Raw binary, tabular text, hexadecimal or data output.
bool raw_output_requested(const PGMIO_FILE_OPTIONS& options) {
    return options.create_rbf_file() || options.create_ttf_file() || options.create_hex_file() ||
           options.create_dat_file();
}

// Sets the output switches the output file's extension asks for; an
// outer programming-bitstream extension asks for that file too and the
// inner extension chooses the rest. ".rpd" asks for a serial configuration
// device's raw data only when the SRAM raw-data switch is off. PGMIO_SRAM_OK, or the code of a short
// name or of a programming-bitstream name without an inner extension (its
// prompt left to the caller).
PGMIO_SRAM_ERROR_CODE set_output_switches(const PGMIO_CCF& setup, PGMIO_FILE_OPTIONS& options) {
    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    const FIO_PATH& output = setup.get_output_file();
    if (output.filename().size() < 4) {
        cof_prompt(pgmio_msg_o_no_file_name());
        code = PGMIO_SRAM_ERR_FILE_NAME;
    }
    std::string extension = dotted_lower(output.extension());
    if (is_extension(extension, FIO_EXT_PPB)) {
        options.set_create_ppb_file(true);
        const std::string base = output.base();
        const size_t dot = base.rfind('.');
        if (dot == std::string::npos) {
            extension.clear();
            code = PGMIO_SRAM_ERR_PARSE;
        } else {
            extension = stl_tolower_copy(base.substr(dot));
        }
    }
    options.set_create_pof_file(is_extension(extension, FIO_EXT_POF));
    options.set_create_rbf_file(is_extension(extension, FIO_EXT_RBF));
    options.set_create_dat_file(is_extension(extension, FIO_EXT_DAT));
    options.set_create_pfl_file(is_extension(extension, FIO_EXT_JIC));
    options.set_create_flhex_file(is_extension(extension, FIO_EXT_FLHEX));
    const bool hexout = is_extension(extension, FIO_EXT_HEXOUT);
    options.set_create_hex_file(hexout && !setup.get_pof_hex());
    options.set_create_hexpof_file(hexout && setup.get_pof_hex());
    // With the SRAM raw-data switch set, ".rpd" names the raw programming
    // data of the SRAM image, which need no serial configuration device.
    options.set_create_lcvs_bin_file(is_extension(extension, FIO_EXT_RPD) && !options.create_sof_rpd_file());
    options.set_create_ttf_file(is_extension(extension, FIO_EXT_TTF));
    options.set_create_hiof_file(is_extension(extension, FIO_EXT_HIOF));
    options.set_create_fif_file(setup.get_create_fif_file());
    return code;
}

// The mode bits a device must hold to be configured in `scheme`: fast
// passive parallel and passive parallel x8 satisfy each other, a hexadecimal
// copy takes any, and a device with a secure device manager reads active
// serial as x4.
uint32_t scheme_mode_mask(PGMIO_CONFIG_SCHEME scheme, bool hexpof, bool use_sdm) {
    if (hexpof) return 0xFFFFFFFF;
    if (use_sdm && scheme == CS_AS) return SDM_AS_MASK;
    return scheme == CS_FPP || scheme == CS_PPX8 ? FPP_OR_PPX8_MASK : uint32_t{1} << static_cast<uint32_t>(scheme);
}

// Whether the image of a device with a secure device manager, made for
// `image_mode`, can be configured in `scheme` (whose mode bits are `mask`):
// an active serial scheme takes the images made for either active serial
// width, any other its own mode bits.
bool sdm_image_takes_scheme(PGMIO_CONFIG_SCHEME image_mode, PGMIO_CONFIG_SCHEME scheme, uint32_t mask) {
    const uint32_t accepted = scheme == CS_AS || scheme == CS_ASX4 ? SDM_AS_IMAGE_MODES : mask;
    return cof_mode_bit(accepted, image_mode);
}

// Whether the device's first record (or its virtual modes) holds a bit of
// `mask`.
bool modes_hold(const PGMIO_PCF_FILE_INFO& record, uint32_t mask) {
    return ((record.get_prog_mode_mask() | record.get_virtual_prog_mode_mask()) & mask) != 0;
}

// Every active-parallel device after the controller is configured in fast
// passive parallel: the scheme of the element at `column`, `pos` once the
// chain's earlier elements have turned `scheme` (the page's) into it.
PGMIO_CONFIG_SCHEME element_scheme(PGMIO_CONFIG_SCHEME& scheme, unsigned column, size_t pos, bool* ap_controller) {
    *ap_controller = scheme == CS_AP && column == 0 && pos == 0;
    if (scheme == CS_AP && !*ap_controller) scheme = CS_FPP;
    return scheme;
}

// The active-parallel controller cannot address all of a configuration
// device above 0x2000000 bytes: a warning, the code unchanged. A setup
// whose configuration device is unknown or has no programming-control data
// or bit count gets no warning (the configuration-device check reports the
// device), nor
// does a first element outside the three active-parallel families, which a
// data or programming-bitstream output or a hexadecimal copy lets through
// the mode-mask test.
void warn_active_parallel_capacity(const PGMIO_CCF& setup, const ZOD_AVOICE& first) {
    const DEV_FAMILY_ENUM family = first.get_user_family_type();
    if (family != DEV_FAMILY_RILK && family != DEV_FAMILY_WENDRALIVE && family != DEV_FAMILY_WENDRAL10LP) return;
    const PGMIO_PCF_FILE_INFO* record = cof_first_pcf_record(cof_lookup_by_pgm_name(*setup.get_device()));
    if (record == nullptr || record->get_data_fields() == nullptr || record->get_data_fields()->empty()) return;
    // 64 bits: a bit count near 2^32 must not wrap below the limit.
    const uint64_t bytes = (uint64_t{record->get_device_bit_count()} + 7) / 8;
    if (bytes > AP_ADDRESSABLE_BYTES) pgmio_post(pgmio_msg_w_device_cannot_be_fully_addressed());
}

// The encryption step of an element that encrypts its bitstream: the
// families encrypted by the outside tool cannot also compress; every other
// family without a secure device manager gets its initialisation vector
// (which its option frame and its encryption read) and must hold its first
// key. Run by precheck_pld_mode on the page writer's road and by
// precheck_scheme_support on the raw road, so an encrypting element never
// reaches the frame builders without its IV.
PGMIO_SRAM_ERROR_CODE precheck_encryption(PGM_CHAIN_ELEMENT& element, const ZOD_AVOICE& device) {
    if (!element.encrypt_bitstream()) return PGMIO_SRAM_OK;
    const DEV_FAMILY_ENUM family = device.get_user_family_type();
    if (family == DEV_FAMILY_CALDRITH || family == DEV_FAMILY_WENDRAL10GX) {
        if (!element.compress_bitstream()) return PGMIO_SRAM_OK;
        pgmio_post(pgmio_msg_e_device_cant_use_encryption_with_compression(device.get_name()));
        return PGMIO_SRAM_ERR_ENCRYPT_COMPRESS;
    }
    if (device.get_info()->use_sdm) return PGMIO_SRAM_OK;
    element.initialize_iv();
    return cof_first_key_or_refusal(&element) == nullptr ? PGMIO_SRAM_ERR_MODE : PGMIO_SRAM_OK;
}

}  // namespace

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_list(bool skip_mode_check) {
    PGMIO_FILE_OPTIONS* options = get_file_options();
    COF_REQUIRE(options != nullptr, "file_options != NULL");
    PGMIO_SRAM_ERROR_CODE code = is_parse_error() ? PGMIO_SRAM_ERR_PARSE : PGMIO_SRAM_OK;
    if (!is_parse_error() && !compiler_flow()) code = set_output_switches(*this, *options);

    const PGMIO_CONFIG_SCHEME scheme = cof_checked_scheme(options->get_mode());
    if (scheme == PGMIO_CS_PASSIVE_PARALLEL_ASYNCHRONOUS || scheme == PGMIO_CS_PASSIVE_PARALLEL_SYNCHRONOUS ||
        scheme == CS_FPP)
        set_width(1);

    if (code != PGMIO_SRAM_OK) {
        if (code == PGMIO_SRAM_ERR_PARSE) cof_prompt(pgmio_msg_o_cof_parse_error());
        return code;
    }

    const unsigned n_pages = get_n_pages();
    if (scheme == CS_ASX4) {
        for (unsigned page = 0; page < n_pages; ++page) {
            if (get_n_sof_files(0, page) > 1) {
                cof_prompt(pgmio_msg_o_illegal_configuration_scheme_device_chain(scheme_name(CS_ASX4)));
                return PGMIO_SRAM_ERR_CASCADE;
            }
        }
    }

    if (options->create_hiof_file()) {
        if (n_pages != 1 || get_n_sof_files(0, 0) != 1) {
            pgmio_post(pgmio_msg_e_invalid_hiof_cof());
            cof_prompt(pgmio_msg_o_cof_parse_error());
            return PGMIO_SRAM_ERR_HIOF_CHAIN;
        }
        if (!get_element(0, 0, 0)->support_hps_iocsr(true, nullptr, false)) {
            cof_prompt(pgmio_msg_o_cof_parse_error());
            return PGMIO_SRAM_ERR_HIOF_DEVICE;
        }
    }

    if (!skip_mode_check) {
        code = precheck_pld_mode();
        if (code != PGMIO_SRAM_OK) return code;
    }

    if (options->create_pof_file() || options->create_pfl_file()) {
        return is_internal_configuration(scheme) ? precheck_internal_configuration_chain(false)
                                                 : precheck_cfg_device();
    }
    return precheck_file_type();
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_file_type() {
    PGMIO_FILE_OPTIONS* options = get_file_options();
    COF_REQUIRE(options != nullptr, "file_options != NULL");
    if (compiler_flow()) return PGMIO_SRAM_OK;
    const PGMIO_CONFIG_SCHEME scheme = cof_checked_scheme(options->get_mode());

    if (raw_output_requested(*options)) {
        PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
        if (get_n_pages() > 1) {
            cof_prompt(pgmio_msg_o_invalid_page_number_for_file());
            code = PGMIO_SRAM_ERR_FILE_SETTINGS;
        } else if (scheme == PGMIO_CS_2BIT_PASSIVE_SERIAL || scheme == PGMIO_CS_4BIT_PASSIVE_SERIAL ||
                   scheme == PGMIO_CS_8BIT_PASSIVE_SERIAL) {
            cof_prompt(pgmio_msg_o_invalid_mode_for_file(get_output_file().extension()));
            code = PGMIO_SRAM_ERR_MODE;
        }
        if (code == PGMIO_SRAM_OK) {
            if (get_n_sof_files(0, 0) == 0) {
                cof_prompt(pgmio_msg_o_no_sof_file());
                code = PGMIO_SRAM_ERR_MISSING_FILE;
            } else if (options->create_fif_file() &&
                       (!options->create_rbf_file() || is_bitstream_cmp_enabled(0, 0, 0) ||
                        is_bitstream_encrypt_enabled(0, 0, 0))) {
                // The fault-injection file maps the frames of the plain
                // bitstream: a compressed or encrypted one has none to map.
                cof_prompt(pgmio_msg_o_fail_to_generate_fif_file());
                code = PGMIO_SRAM_ERR_FIF;
            }
        }
        return code;
    }

    if (options->create_hexpof_file()) {
        set_pof_hex(true);
        if (get_n_sof_files(0, 0) != 1) return PGMIO_SRAM_ERR_MISSING_FILE;
        const ZOD_AVOICE* device = get_element(0, 0, 0)->get_device();
        COF_REQUIRE(device != nullptr, "device != NULL");
        const DEV_FAMILY_ENUM family = device->get_family_type();
        if (get_n_pages() == 1 && get_width() == 1 &&
            (family == DEV_FAMILY_ASC || family == DEV_FAMILY_KOVAR_CFI || family == DEV_FAMILY_GALLOCH)) {
            options->set_create_asc_hex(family == DEV_FAMILY_ASC);
            options->set_create_cfi_hex(family == DEV_FAMILY_KOVAR_CFI);
            options->set_create_galloch_hex(family == DEV_FAMILY_GALLOCH);
            return PGMIO_SRAM_OK;
        }
        cof_prompt(pgmio_msg_o_invalid_setting_for_hexpof_file(device->get_name()));
        return PGMIO_SRAM_ERR_FILE_SETTINGS;
    }

    if (options->create_lcvs_bin_file()) {
        if (get_n_sof_files(0, 0) != 1) return PGMIO_SRAM_ERR_MISSING_FILE;
        const ZOD_AVOICE* device = get_element(0, 0, 0)->get_device();
        COF_REQUIRE(device != nullptr, "device != NULL");
        if (get_n_pages() > 1 || get_width() > 1 || device->get_family_type() != DEV_FAMILY_ASC) {
            cof_prompt(pgmio_msg_o_invalid_setting_for_lcvsbin_file());
            return PGMIO_SRAM_ERR_FILE_SETTINGS;
        }
    }
    return PGMIO_SRAM_OK;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_pld_mode() {
    PGMIO_FILE_OPTIONS* options = get_file_options();
    COF_REQUIRE(options != nullptr, "file_options != NULL");
    const bool hexpof = options->create_hexpof_file();
    const bool raw_output = raw_output_requested(*options);
    const bool other_input_refused =
        hexpof || options->create_lcvs_bin_file() || is_apnd_remote_update() || is_apnd_local_update();

    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    for (unsigned page = 0; page < get_n_pages() && code == PGMIO_SRAM_OK; ++page) {
        PGMIO_CONFIG_SCHEME scheme = cof_checked_scheme(options->get_mode());
        for (unsigned column = 0; column < get_width() && code == PGMIO_SRAM_OK; ++column) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(column, page);
            for (size_t pos = 0; pos < chain.size() && code == PGMIO_SRAM_OK; ++pos) {
                PGM_CHAIN_ELEMENT* element = chain[pos];
                const ZOD_AVOICE* device = element->get_device();
                COF_REQUIRE(device != nullptr, "device != NULL");
                const std::string& device_name = device->get_name();
                const bool use_sdm = device->get_info()->use_sdm;

                if (!compiler_flow()) {
                    const std::string extension = dotted_lower(element->get_path().extension());
                    if (!is_extension(extension, FIO_EXT_SOF) && !is_extension(extension, FIO_EXT_POF) &&
                        other_input_refused) {
                        cof_prompt(pgmio_msg_o_only_sof_file(element->get_path().extension()));
                        code = PGMIO_SRAM_ERR_MODE;
                    }
                }

                const PGMIO_PCF_FILE_INFO* record = cof_first_pcf_record(device);
                COF_REQUIRE(record != nullptr, "tree_list != NULL && tree_list->size() > 0");

                bool ap_controller = false;
                element_scheme(scheme, column, pos, &ap_controller);
                const uint32_t mask = scheme_mode_mask(scheme, hexpof, use_sdm);

                if (code == PGMIO_SRAM_OK) {
                    if (!modes_hold(*record, mask) && !options->create_dat_file() && !options->create_ppb_file()) {
                        cof_prompt(pgmio_msg_o_device_does_not_support_specified_mode(device_name,
                                                                                      scheme_name(scheme)));
                        code = PGMIO_SRAM_ERR_MODE;
                    } else if (ap_controller) {
                        warn_active_parallel_capacity(*this, *device);
                    }
                }

                if (use_sdm) {
                    // Absent: 0; any value outside the table is the
                    // illegal scheme, whose bit no mask holds.
                    const PGMIO_CONFIG_SCHEME image_mode = cof_checked_scheme(static_cast<PGMIO_CONFIG_SCHEME>(
                        pgmio_get_named_enum(element->get_bitasm_device_info()->values, "prog_mode", nullptr, true,
                                             0)));
                    if (!sdm_image_takes_scheme(image_mode, scheme, mask)) {
                        if (raw_output) {
                            pgmio_post(pgmio_msg_w_mismatch_on_prog_mode_warning(scheme_name(image_mode), device_name,
                                                                                 scheme_name(scheme)));
                        } else {
                            cof_prompt(pgmio_msg_o_mismatch_on_prog_mode(scheme_name(image_mode),
                                                                         element->get_path().fullpath(),
                                                                         device_name, scheme_name(scheme)));
                            code = PGMIO_SRAM_ERR_MODE;
                        }
                    }
                }

                const PGMIO_SRAM_ERROR_CODE encryption = precheck_encryption(*element, *device);
                if (encryption != PGMIO_SRAM_OK) code = encryption;
            }
        }
    }
    return code;
}

bool pgmio_device_takes_scheme(const ZOD_AVOICE* device, PGMIO_CONFIG_SCHEME scheme) {
    const PGMIO_PCF_FILE_INFO* record = cof_first_pcf_record(device);
    return record == nullptr ||
           modes_hold(*record, scheme_mode_mask(cof_checked_scheme(scheme), false, device->get_info()->use_sdm));
}

bool pgmio_sdm_image_takes_scheme(const ZOD_AVOICE* device, uint32_t image_mode, PGMIO_CONFIG_SCHEME scheme) {
    if (device == nullptr || !device->get_info()->use_sdm) return true;
    const PGMIO_CONFIG_SCHEME checked = cof_checked_scheme(scheme);
    return sdm_image_takes_scheme(cof_checked_scheme(static_cast<PGMIO_CONFIG_SCHEME>(image_mode)), checked,
                                  scheme_mode_mask(checked, false, true));
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_scheme_support(unsigned first_page) {
    PGMIO_FILE_OPTIONS* options = get_file_options();
    COF_REQUIRE(options != nullptr, "file_options != NULL");
    // A setup of the compiler flow has the scheme its road chose for the
    // device; precheck_list holds it. The output kinds precheck_list
    // exempts are read from the output name, as its output switches are
    // (they may not be set yet).
    const std::string extension = dotted_lower(get_output_file().extension());
    if (compiler_flow() || get_pof_hex() || is_extension(extension, FIO_EXT_DAT) || is_extension(extension, FIO_EXT_PPB) ||
        options->create_dat_file() || options->create_ppb_file())
        return PGMIO_SRAM_OK;
    for (unsigned page = first_page; page < get_n_pages(); ++page) {
        PGMIO_CONFIG_SCHEME scheme = cof_checked_scheme(options->get_mode());
        for (unsigned column = 0; column < get_width(); ++column) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(column, page);
            for (size_t pos = 0; pos < chain.size(); ++pos) {
                PGM_CHAIN_ELEMENT* element = chain[pos];
                bool ap_controller = false;
                element_scheme(scheme, column, pos, &ap_controller);
                const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
                // A raw binary's device comes from its analysis, and an
                // incomplete one skips the test.
                if (device == nullptr || is_extension(dotted_lower(element->get_path().extension()), FIO_EXT_RBF))
                    continue;
                if (cof_first_pcf_record(device) == nullptr) continue;
                if (!pgmio_device_takes_scheme(device, scheme)) {
                    cof_prompt(pgmio_msg_o_device_does_not_support_specified_mode(device->get_name(),
                                                                                  scheme_name(scheme)));
                    return PGMIO_SRAM_ERR_MODE;
                }
                const PGMIO_SRAM_ERROR_CODE encryption = precheck_encryption(*element, *device);
                if (encryption != PGMIO_SRAM_OK) return encryption;
            }
        }
    }
    return PGMIO_SRAM_OK;
}
