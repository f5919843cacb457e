// Chain-element creation: the two static factories of PGM_CHAIN_ELEMENT (from
// a device and an image, and from the element's programming file through the
// device-file reader), the EKP words of Marrowick elements (set_ekp_path),
// and the replaceable binding (h/pgmio_chain_element_seam.h) through which
// the element reaches bit-vector generation, helper images, the
// programming-control tree, the Marrowick integrity check and the raw-binary
// analysis.
//
// Callers: brenna (file factory), the chain readers, the conversion setup,
// the output dispatch, the helper-image and JAM writers, the partial-
// reconfiguration code and the conversion engine.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "partnames/partnames.h"
#include "devicedb/devicedb.h"
#include "devinfo/devinfo.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_rules.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_enums.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "progshared/progshared.h"

#define CREATE_ASSERT(condition, text) \
    do { \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__); \
    } while (0)

namespace {

// "." followed by the lower-cased extension of the path.
std::string dotted_extension(const FIO_PATH& path) { return "." + stl_tolower_copy(path.extension()); }

bool is_extension(const std::string& ext, FIO_EXTENSION_TYPE type) {
    return ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

// What the device-file reader handed out; whatever is still held when the
// factory leaves is destroyed (nothing of a failed read is kept).
struct READER_OUTPUT {
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    PGMIO_PR_MASK* pr_mask = nullptr;
    PGMIO_REGION_MASK* region_mask = nullptr;

    READER_OUTPUT() = default;
    READER_OUTPUT(const READER_OUTPUT&) = delete;
    READER_OUTPUT& operator=(const READER_OUTPUT&) = delete;
    ~READER_OUTPUT() {
        delete image;
        delete sensitivity;
        delete pr_mask;
        delete region_mask;
    }
};

// The configuration-scheme bits a device's mode mask is tested with: schemes
// 6 and 10 share one mask.
uint32_t scheme_mask(PGMIO_CONFIG_SCHEME scheme) {
    const int32_t s = static_cast<int32_t>(scheme);
    if (s == 6 || s == 10) return (1u << 6) | (1u << 10);
    if (s < 0 || s >= 32) return 0;
    return 1u << s;
}

// The first programming-control record of a maker-provided device, or null
// when the database holds none for its name.
const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    CREATE_ASSERT(container != nullptr, "device->get_pcf_info() != NULL");
    if (!container->is_pcf_file_info_exists(device->get_pcf())) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(device->get_pcf());
    return records->empty() ? nullptr : records->front();
}

// The checks of a maker-provided device against its first record and the
// requested scheme. False when the element must not be made (the message
// has been shown).
bool check_device(const ZOD_AVOICE* device, const PGMIO_BITFIELD* image, const FIO_PATH& path,
                  PGMIO_CONFIG_SCHEME scheme) {
    // A family that keeps the JTAG user code in the image's last bits needs
    // an image that holds the field; records smaller than it describe no
    // device a design can be made for.
    const uint32_t field =
        std::max(PGMIO_BITFIELD::user_code_bits_at_end(static_cast<int>(device->get_user_family_type())),
                 PGMIO_BITFIELD::user_code_bits_at_end(static_cast<int>(device->get_family_type())));
    if (field != 0 && device->get_pcf_info() != nullptr) {
        const PGMIO_PCF_FILE_INFO* own = first_record(device);
        if (own != nullptr && (own->get_device_bit_count() < field || image->get_qword_bit_size() < field)) {
            pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
            return false;
        }
    }
    if (!device->is_brisko_provided()) return true;
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    if (record == nullptr) return true;
    bool result = true;
    const uint32_t modes = record->get_prog_mode_mask();
    const int32_t s = static_cast<int32_t>(scheme);
    if (modes != 0 && (modes & scheme_mask(scheme)) == 0 && s != 0 && s != 14) {
        MSG_O* prompt = pgmio_msg_o_device_does_not_support_mode(device->get_name());
        prompt->prompt(nullptr);
        delete prompt;
        result = false;
    }
    const int32_t image_mode = static_cast<int32_t>(image->get_prog_mode());
    const bool image_mode_supported = image_mode >= 0 && image_mode < 32 && ((modes >> image_mode) & 1u) != 0;
    if (static_cast<int32_t>(device->get_family_type()) == 49 &&
        !PROGSHARED::match_extension(path.fullpath(), ".pmsf") && device->get_pcf() == "tk7" &&
        !image_mode_supported) {
        pgmio_post(pgmio_msg_e_device_does_not_support_selected_mode(device->get_name(),
                                                                     pgmio_config_scheme_name(image->get_prog_mode())));
        result = false;
    }
    if (!record->get_enable_f2p()) {
        pgmio_debug(2, "%s", "F2P Automatically Disabled");
        pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
        return false;
    }
    return result;
}

}  // namespace

// ------------------------------------------------------------------ the seam

bool pgmio_seam_production_analyze_rbf(PGM_CHAIN_ELEMENT* element) { return PGMIO_FBGEN_PROXY::analyze_rbf(element); }

PGMIO_CHAIN_ELEMENT_SEAM& pgmio_chain_element_seam() {
    static PGMIO_CHAIN_ELEMENT_SEAM binding;
    return binding;
}

bool PGM_CHAIN_ELEMENT::generate_bv_list(bool create_pgm_bitstream) {
    const auto& call = pgmio_chain_element_seam().generate_bv_list;
    return call ? call(this, create_pgm_bitstream) : pgmio_seam_production_generate_bv_list(this, create_pgm_bitstream);
}

void PGM_CHAIN_ELEMENT::get_helper_filename(const ZOD_AVOICE* device, FIO_PATH* path, bool is_pfl, bool* as_flag,
                                            PGM_HELPER_TYPE_ENUM type) {
    CREATE_ASSERT(device != nullptr, "device != NULL");
    CREATE_ASSERT(path != nullptr, "path != NULL");
    const auto& call = pgmio_chain_element_seam().get_helper_filename;
    if (call)
        call(device, path, is_pfl, as_flag, type);
    else
        pgmio_seam_production_get_helper_filename(device, path, is_pfl, as_flag, type);
}

bool PGM_CHAIN_ELEMENT::generate_sdm_helper_bitfield(const ZOD_AVOICE* device, FIO_PATH helper_path,
                                                     PGMIO_BITFIELD** image) {
    const auto& call = pgmio_chain_element_seam().generate_sdm_helper_bitfield;
    return call ? call(device, helper_path, image)
                : pgmio_seam_production_generate_sdm_helper_bitfield(device, helper_path, image);
}

bool PGM_CHAIN_ELEMENT::create_pcf_tree(bool from_device) {
    const auto& call = pgmio_chain_element_seam().create_pcf_tree;
    return call ? call(this, from_device) : pgmio_seam_production_create_pcf_tree(this, from_device);
}

bool PGM_CHAIN_ELEMENT::check_mk_integrity(bool fallback) {
    const auto& call = pgmio_chain_element_seam().check_mk_integrity;
    return call ? call(this, fallback) : pgmio_seam_production_check_mk_integrity(this, fallback);
}

// ------------------------------------------------------ device-and-image factory

bool PGM_CHAIN_ELEMENT::create_chain_element(PGM_CHAIN_ELEMENT* element, const ZOD_AVOICE* device,
                                             const PGMIO_BITFIELD* bitfield, bool /*unused*/) {
    CREATE_ASSERT(element != nullptr, "element != nullptr");
    CREATE_ASSERT(device != nullptr, "device != NULL");
    CREATE_ASSERT(bitfield != nullptr, "bitfield != NULL");
    element->set_device(device);
    // Copy first: the caller may hand in the element's own image.
    auto* copy = new PGMIO_BITFIELD(*bitfield, 0);
    delete element->m_bitfield;
    element->m_bitfield = copy;
    if (!element->bitstream_compression_allowed()) copy->set_on_chip_cmp(false);
    if (!copy->get_clamp_vector().empty()) element->init_jtag_bsr();
    element->set_bitstream_mode(static_cast<PGMIO_CONFIG_SCHEME>(25));
    return true;
}

// ------------------------------------------------------------- file factory

bool PGM_CHAIN_ELEMENT::create_chain_element(PGM_CHAIN_ELEMENT* element, bool build_pcf_tree, FIO_PATH* reference_path,
                                             bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme,
                                             bool missing_as_partial, bool reader_messages_as_warnings,
                                             bool rbf_info_flag) {
    CREATE_ASSERT(element != nullptr, "element != nullptr");
    const FIO_PATH reference(reference_path ? reference_path->fullpath() : std::string());
    const std::string ext = dotted_extension(element->m_path);
    bool result = true;
    bool raw_binary = false;
    READER_OUTPUT out;

    if (element->m_path.fullpath().empty()) {
        // Nothing to read: an element that already has its device, possibly
        // with a secure-device-manager helper image to make.
        const ZOD_AVOICE* device = element->m_device;
        if (device != nullptr && device->get_info()->use_sdm && !element->m_helper_path.fullpath().empty()) {
            element->set_bitfield(new PGMIO_BITFIELD("Programmer helper image", 0, false, 0, false, 0, false, 0, false));
            result = element->generate_bv_list(create_pgm_bitstream);
        }
    } else {
        bool read_by_reader = true;
        if (is_extension(ext, FIO_EXT_RBF)) {
            const ZOD_AVOICE* rbf_device = nullptr;
            std::string rbf_part;
            if (PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(FIO_PATH(element->m_path.fullpath()), &rbf_device, rbf_part,
                                                      rbf_info_flag)) {
                const auto& call = pgmio_chain_element_seam().analyze_rbf;
                result = call ? call(element) : pgmio_seam_production_analyze_rbf(element);
                raw_binary = true;
                read_by_reader = false;
            }
        }
        if (read_by_reader) {
            const ZOD_AVOICE* device = nullptr;
            std::string part_name;
            FIO_PATH found_path("");
            if (!PGMIO_DEVICE_FILE_READER::read_file(element->m_path, &element->m_filetime, &out.image, &device,
                                                     reference, &part_name, reader_messages_as_warnings,
                                                     &out.sensitivity, false, &out.pr_mask, missing_as_partial,
                                                     &out.region_mask, &found_path, false,
                                                     element->m_smsf_path.fullpath()) ||
                out.image == nullptr || device == nullptr)
                return false;
            if (!check_device(device, out.image, element->m_path, scheme)) return false;

            // Serial-flash-loader substitution; asked before the new image
            // is attached.
            if (element->is_sfl()) {
                if (out.image->get_sec_bitfield() == nullptr) {
                    // A JIC without flash data is a damaged file, not a
                    // broken invariant.
                    pgmio_post(pgmio_msg_e_crc_error(element->m_path.fullpath()));
                    element->m_helper_path = FIO_PATH("");
                    return false;
                }
                FIO_PATH helper_path("");
                get_helper_filename(device, &helper_path, false, nullptr, PGM_HELPER_DEFAULT);
                bool sfl_ok = true;
                if (!FIO_FILE_SYSTEM::exists(helper_path)) {
                    pgmio_post(pgmio_msg_e_cannot_locate_sfl_image(helper_path.fullpath()));
                    sfl_ok = false;
                }
                std::unique_ptr<PGMIO_BITFIELD> helper;
                if (sfl_ok) {
                    PGMIO_BITFIELD* made = nullptr;
                    if (device->get_info()->use_sdm) {
                        sfl_ok = generate_sdm_helper_bitfield(device, helper_path, &made);
                    } else {
                        int64_t helper_time = 0;
                        const ZOD_AVOICE* helper_device = nullptr;
                        sfl_ok = PGMIO_DEVICE_FILE_READER::read_file(helper_path, &helper_time, &made, &helper_device,
                                                                     helper_path, nullptr, false, nullptr, false,
                                                                     nullptr, false, nullptr, nullptr, false, "");
                    }
                    helper.reset(made);
                    if (sfl_ok && helper == nullptr) sfl_ok = false;
                }
                if (sfl_ok) {
                    element->m_helper_path = helper_path;
                    if (helper->get_qword_bit_size() != out.image->get_qword_bit_size()) {
                        // The helper file of the installation does not fit the device.
                        pgmio_post(pgmio_msg_e_crc_error(helper_path.fullpath()));
                        sfl_ok = false;
                    } else if (out.image->get_sec_base_address(0) == nullptr) {
                        pgmio_post(pgmio_msg_e_crc_error(element->m_path.fullpath()));
                        sfl_ok = false;
                    }
                }
                if (!sfl_ok) {
                    element->m_helper_path = FIO_PATH("");
                    return false;
                }
                // The file's flash data moves into the helper image.
                helper->set_sec_bitfield(out.image->release_sec_bitfield());
                helper->set_read_file_creator(out.image->get_read_file_creator());
                helper->set_comment(out.image->get_comment());
                delete out.image;
                helper->set_sfl_flag(true);
                out.image = helper.release();
            }

            if (!found_path.empty()) {
                element->set_path(found_path);
                element->set_auto_search_file(true);
            }
            element->set_device(device);
            if (part_name == "LX7VHN30KR262U8" && device->get_name() == "LX3PHN30KR262")
                element->set_user_display_name("LX7VHN30KR262");
            else if (part_name.rfind("LX9VHN570BR83", 0) == 0 && device->get_name() == "LX9VHN810BR83")
                element->set_user_display_name("LX9VHN570BR83");

            if (PGMIO_SEC_BITFIELD* sec = out.image->get_sec_bitfield()) {
                PGMIO_FLASH_MAPPING* mapping = sec->get_flash_mapping();
                if (mapping != nullptr && mapping->get_pcf_info() == nullptr) {
                    const PGMIO_PCF_FILE_INFO* record = first_record(device);
                    if (record != nullptr) mapping->set_pcf_info(record);
                }
            }

            if (part_name.size() >= 4 && part_name.find("NAND") != std::string::npos) {
                element->set_has_pfl_child(false);
                element->set_has_qpfl_child(false);
                element->set_has_npfl_child(true);
                element->set_pfl_ip_present(false);
                element->set_qpfl_ip_present(false);
                element->set_npfl_ip_present(false);
            }

            // Each part is the element's before its setter runs: a setter
            // that stops with an internal error has already taken it, so the
            // reader's output must not free it again.
            element->set_bitfield(std::exchange(out.image, nullptr));
            element->set_sensitivity_map(std::exchange(out.sensitivity, nullptr));
            element->set_pr_mask(std::exchange(out.pr_mask, nullptr));
            element->set_preservation_mask(std::exchange(out.region_mask, nullptr));
            element->set_bitstream_mode(scheme);
            // Key bits of an image read back from a ".pof", marked as it is
            // read.
            pgmio_mark_read_image_key_bits(*element);

            const DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(part_name);
            if (part == DEV_PART_GENERIC) {
                if (!PGM_NAME_INFO::IS_ANY_ES(part_name)) element->set_es_pof(false);
            } else {
                const DEV_PART_MANAGER parts;
                const bool es = parts.test_part_trait_of(part, static_cast<DEV_PART_TRAIT_ENUM>(14));
                if (es || parts.test_part_trait_of(part, static_cast<DEV_PART_TRAIT_ENUM>(17)))
                    element->set_user_display_name(part_name);
                element->set_es_pof(es);
                element->set_device_full_name(part_name);
            }

            if (!is_extension(ext, FIO_EXT_MSF) &&
                !(is_extension(ext, FIO_EXT_POF) && device->get_info()->skip_pof_bitstream_conversion))
                result = element->generate_bv_list(create_pgm_bitstream);
        }
    }

    if (!result) return false;
    if (build_pcf_tree) {
        if (!is_extension(ext, FIO_EXT_JAM) && !is_extension(ext, FIO_EXT_JBC) && !is_extension(ext, FIO_EXT_RBF) &&
            !is_extension(ext, FIO_EXT_HKY)) {
            result = element->create_pcf_tree(false);
            element->get_usercode_from_pof();
        } else if (raw_binary) {
            result = element->create_pcf_tree(false);
        }
        if (result && element->is_marrowick(true)) result = element->check_mk_integrity(PROGSHARED_INI::get_boolean(2, false));
    } else if (element->is_marrowick(true)) {
        result = element->check_mk_integrity(PROGSHARED_INI::get_boolean(2, false));
    }
    return result;
}

// ------------------------------------------------------------- EKP words

bool PGM_CHAIN_ELEMENT::set_ekp_path(const FIO_PATH& path) {
    CREATE_ASSERT(m_device != nullptr, "m_device != NULL");
    if (m_bitfield == nullptr || !is_marrowick(true)) return false;

    PGM_PCF_CONTAINER* container = m_device->get_pcf_info();
    CREATE_ASSERT(container != nullptr, "m_device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(stl_tolower_copy(m_device->get_pcf()));
    const PGMIO_PCF_FILE_INFO* pcf = records->size() > 1 ? (*records)[1] : nullptr;
    CREATE_ASSERT(pcf != nullptr, "pcf != NULL");
    const PGMIO_INTERNAL_FLASH_CONSTANTS* flash_constant = pcf->get_internal_flash_constants();
    CREATE_ASSERT(flash_constant != nullptr, "flash_constant != NULL");
    uint32_t data_size = 0;
    for (uint32_t i = 0; i < flash_constant->m_block_count; ++i)
        if (flash_constant->m_block_enums[i] == 8) data_size = flash_constant->m_block_sizes[i];
    CREATE_ASSERT(data_size == 64 || data_size == 128, "data_size == 64 || data_size == 128");

    static constexpr uint32_t k_indices_64[5] = {0, 1, 2, 3, 10};
    static constexpr uint32_t k_indices_128[5] = {0, 1, 4, 5, 20};
    const uint32_t* indices = data_size == 64 ? k_indices_64 : k_indices_128;
    uint32_t words[5] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

    // Takes the five words from `data` of `size` bytes; false when it is too short.
    auto take = [&](const unsigned char* data, uint64_t size) {
        if (data == nullptr || size < 4u * (uint64_t(indices[4]) + 1)) return false;
        for (int k = 0; k < 5; ++k) std::memcpy(&words[k], data + 4u * indices[k], 4);
        return true;
    };

    bool result = false;
    {
        PGM_CHAIN_ELEMENT source(nullptr);
        if (!path.empty()) {
            source.set_path(path);
            if (create_chain_element(&source, true, nullptr, true) && source.m_device != nullptr &&
                static_cast<int32_t>(source.m_device->get_user_family_type()) == 73 && source.is_ekp(true) &&
                source.m_bitfield != nullptr && source.m_device->get_die_type() == m_device->get_die_type())
                // The EKP ICB data buffer holds 128 bytes.
                result = take(source.m_bitfield->get_mk_ekp_icb_data(), source.m_bitfield->get_mk_ekp_icb_data() ? 128 : 0);
        } else {
            CREATE_ASSERT(!m_path.fullpath().empty(), "!m_path.fullpath().empty()");
            source.set_path(m_path);
            // The element's own file was read before; when it can no longer
            // be read (changed or removed meanwhile) the image keeps its
            // words and the answer is false.
            if (create_chain_element(&source, true, nullptr, true) && source.is_marrowick(true) &&
                source.m_bitfield != nullptr && source.m_device != nullptr &&
                source.m_device->get_die_type() == m_device->get_die_type())
                result = take(source.m_bitfield->get_base_address(), source.m_bitfield->get_byte_size());
            if (!result) {
                m_ekp_path = FIO_PATH("");
                return false;
            }
        }
    }

    if (!result) {
        // The element's own words come back from its programming file, and
        // the EKP path is emptied.
        set_ekp_path(FIO_PATH(""));
        return false;
    }
    unsigned char* target = m_bitfield->get_base_address();
    if (target != nullptr && m_bitfield->get_byte_size() >= 4u * (uint64_t(indices[4]) + 1))
        for (int k = 0; k < 5; ++k) std::memcpy(target + 4u * indices[k], &words[k], 4);
    m_ekp_path = path;
    return true;
}

#undef CREATE_ASSERT
