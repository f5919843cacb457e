// Helper images of the chain element: the file names of the flash-loader,
// secure-device-manager and speed-mode images in the helper folder of the
// device database, the helper-type names, the release of an element's
// helper image, and the synthesis of the helper image of a secure-device-
// manager device through the frame-generator bridge.
//
// get_helper_filename and generate_sdm_helper_bitfield are reached through
// the element's replaceable binding (h/pgmio_chain_element_seam.h); the
// production bodies live here. The frame-generator bridge itself is a call
// of that binding too, whose production form is the bridge's
// initialize_generator (PGMIO_FBGEN_PROXY).
//
// Callers: chain-element creation (serial-flash-loader substitution), the
// flash child setup, the helper-image and JAM/STAPL writers.
#include <cstdio>
#include <memory>
#include <string>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "partnames/partnames.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pof_reader.h"
#include "prefstore/prefstore.h"

#define HELPER_ASSERT(condition, text) \
    do { \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__); \
    } while (0)

namespace {

// User setting 79 turns on the enhanced serial-flash-loader names; bit 8 of
// user setting 93 does the same.
constexpr int k_user_ini_sfl_enhanced = 79;
constexpr int k_user_ini_sfl_options = 93;
constexpr int k_sfl_enhanced_bit = 0x100;

// A name part taken from device data, which for user-defined devices comes
// from outside files: separators and NUL become "_", so the name stays a
// plain file name inside the helper folder.
std::string file_name_part(std::string text) {
    for (char& c : text)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    return text;
}

std::string hex_lower(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

uint32_t first_idcode(const ZOD_AVOICE* device) {
    const PGM_JTAG_INFO* identity = device->jtag_info();
    return identity ? identity->idcode(0).value : 0;
}

// The fixed file name of helper types 2 to 5 (without extension).
std::string sdm_helper_name(PGM_HELPER_TYPE_ENUM type) {
    switch (type) {
        case PGM_HELPER_FUSE:
            return cfg_is_on("PGMIO_USE_PRODUCTION_CMF_FOR_SDM_FUSE", false) ? "sdm_only" : "sdm_provision";
        case PGM_HELPER_SDMMC:
            return "sdm_sdmmc_generic";
        case PGM_HELPER_PROVISION:
            return cfg_is_on("PGMIO_USE_PRODUCTION_CMF_FOR_SDM_PROVISION", false) ? "sdm_only" : "sdm_provision";
        default:
            return "sdm_only";
    }
}

bool is_sdm_helper_type(PGM_HELPER_TYPE_ENUM type) {
    return type == PGM_HELPER_FUSE || type == PGM_HELPER_SDMMC || type == PGM_HELPER_PROVISION ||
           type == PGM_HELPER_DEBUG;
}

}  // namespace

// ------------------------------------------------------------ file names

void pgmio_seam_production_get_helper_filename(const ZOD_AVOICE* device, FIO_PATH* path, bool is_pfl,
                                               bool* as_flag, PGM_HELPER_TYPE_ENUM type) {
    HELPER_ASSERT(device != nullptr, "device != NULL");
    HELPER_ASSERT(path != nullptr, "path != NULL");
    const bool use_sdm = device->get_info()->use_sdm;
    bool asc = false;
    std::string file_name;

    if (is_sdm_helper_type(type)) {
        HELPER_ASSERT(use_sdm, "device->get_info()->use_sdm");
        file_name = sdm_helper_name(type);
    } else {
        bool grammar = false;
        std::string prefix;
        if (is_pfl) {
            prefix = "pfl_";
        } else {
            grammar = PGM_CHAIN_ELEMENT::is_pofid_jtagid_based_sfl_grammar(device, asc);
            if (use_sdm)
                prefix = "sdm_lcvq_";
            else if (cfg_user_ini_is_on(k_user_ini_sfl_enhanced) || grammar ||
                     (cfg_get_user_ini_int_value(k_user_ini_sfl_options) & k_sfl_enhanced_bit) != 0)
                prefix = "sfl_enhanced_";
            else
                prefix = "sfl_";
        }
        if (grammar && use_sdm)
            file_name = prefix + "generic";
        else if (grammar)
            file_name = prefix + hex_lower(device->get_pof_id(), 2) + "_" + hex_lower(first_idcode(device), 8);
        else
            file_name = prefix + file_name_part(stl_tolower_copy(
                                     ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(device->get_name(), false, false)));
    }

    *path = FIO_PATH(pgmio_helper_image_folder() + file_name +
                     FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF));
    if (as_flag) *as_flag = asc;
}

// ------------------------------------------------------- helper-type names

std::string PGM_CHAIN_ELEMENT::get_helper_type_name() const {
    switch (m_helper_type) {
        case PGM_HELPER_QSPI:
            return "QSPI";
        case PGM_HELPER_FUSE:
            return "FUSE";
        case PGM_HELPER_SDMMC:
            return "SDMMC";
        case PGM_HELPER_PROVISION:
            return "PROVISION";
        case PGM_HELPER_DEBUG:
            return "DEBUG";
        default:
            break;
    }
    MSG_INTERNAL_ERROR::report("Unsupported supported helper type", "PGMIO", "pgmio_devices", __LINE__);
    return std::string();
}

void PGM_CHAIN_ELEMENT::delete_helper_image() {
    if (!m_helper_path.fullpath().empty() && m_bitfield != nullptr) {
        delete m_bitfield;
        m_bitfield = nullptr;
    }
    m_helper_path = FIO_PATH("");
}

// ------------------------------------------------------ speed-mode image

bool PGM_CHAIN_ELEMENT::get_pof_speedmode_image(const ZOD_AVOICE* device, std::string& path) {
    HELPER_ASSERT(device != nullptr, "device != NULL");
    const std::string pcf = file_name_part(stl_tolower_copy(device->get_pcf()));
    const std::string pofid = hex_lower(device->get_pof_id(), 2);
    const std::string idcode = hex_lower(first_idcode(device), 8);
    const int32_t package = static_cast<int32_t>(device->get_pkg_type());
    const std::string pkg =
        package >= 1 && package <= 19 ? file_name_part(stl_tolower_copy(dstr_get_user_string(device->get_pkg_type())))
                                      : std::string();
    const std::string pins = std::to_string(device->get_n_pins());
    const std::string folder = pgmio_helper_image_folder();

    path = folder + pcf + "_" + pofid + "_" + idcode + "_" + pkg + pins + "_pof_speedmode.sof";
    if (FIO_FILE_SYSTEM::exists(FIO_PATH(path))) return true;
    path = folder + pcf + "_" + pofid + "_" + idcode + "_pof_speedmode.sof";
    return FIO_FILE_SYSTEM::exists(FIO_PATH(path));
}

// ------------------------------------------ secure-device-manager helper

bool pgmio_seam_production_fbgen_initialize_generator(PGM_CHAIN_ELEMENT* element) {
    PGMIO_FBGEN_PROXY bridge(element);
    return bridge.initialize_generator();
}

bool pgmio_seam_production_generate_sdm_helper_bitfield(const ZOD_AVOICE* device, const FIO_PATH& helper_path,
                                                        PGMIO_BITFIELD** image) {
    HELPER_ASSERT(image != nullptr, "bitfield != NULL");
    // The temporary element and everything it holds go when this function
    // leaves; the image handed out is detached from it first.
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    element->set_helper_path(helper_path);

    const auto& bridge = pgmio_chain_element_seam().fbgen_initialize_generator;
    const bool prepared = bridge ? bridge(element.get()) : pgmio_seam_production_fbgen_initialize_generator(element.get());
    if (!prepared) return false;

    element->set_bitfield(new PGMIO_BITFIELD("Programmer helper image", 0, false, 0, false, 0, false, 0, false));
    const bool generated = element->generate_bv_list(true);
    if (!generated) return false;

    *image = element->m_bitfield;
    element->m_bitfield = nullptr;
    return true;
}

#undef HELPER_ASSERT
