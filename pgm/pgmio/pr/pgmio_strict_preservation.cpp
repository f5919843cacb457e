// Strict preservation (PGMIO_STRICT_PRESERVATION_BITS, exported from
// pgm/h/pgmio_strict_preservation_export.h): masks an image with a region's
// core and periphery masks and the device's option-register preservation
// mask, and turns an SRAM object file and a region-mask (".psm") file into
// the masked image of a setup's first chain element.
//
// The constructors keep their internal errors for a device that cannot be
// preserved: the output dispatch builds one only for a compiled design of
// that device. create_partial_sof reads two user files, so it checks
// everything it relies on first (the files, the device, the masks and their
// sizes) and answers false with a catalog message instead; the object it
// then builds cannot fail.
//
// Callers: the output dispatch through h/pgmio_output_seam.h
// (create_masked_bitfield), tools of the same suite (create_partial_sof,
// generate_hash_signature). Broken caller contracts are internal errors of
// `pgm/pgmio/pgmio_strict_preservation`.
#include "pgmio_strict_preservation_export.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_frame_ops.h"
#include "pgmio_pr_inst.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_xml_enum_export.h"

namespace {

constexpr const char k_preservation_error_source[] = "pgm/pgmio/pgmio_strict_preservation";

#define SP_REQUIRE(condition, text)                                                                    \
    do {                                                                                               \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_preservation_error_source, __LINE__); \
    } while (0)

bool is_preservation_family(DEV_FAMILY_ENUM family) {
    return family == DEV_FAMILY_WENDRALV || family == DEV_FAMILY_FENNICK || family == DEV_FAMILY_WENDRALIVE ||
           family == DEV_FAMILY_WENDRAL10LP || family == DEV_FAMILY_MARROWICK;
}

// The programming-control records of the device's name in lower case;
// null when the database holds none for it.
const std::vector<PGMIO_PCF_FILE_INFO*>* records_of(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (container == nullptr) return nullptr;
    const std::string name = stl_tolower_copy(device->get_pcf());
    if (!container->is_pcf_file_info_exists(name)) return nullptr;
    return container->get_pcf_file_info(name);
}

// The preservation record a constructor would take for `device`, or null
// when the device has none (another family, no programming-control data,
// no record, or a first record without preservation data).
PGMIO_PRESERVATION_INFO* preservation_info_of(const ZOD_AVOICE* device) {
    if (!is_preservation_family(device->get_user_family_type())) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = records_of(device);
    if (records == nullptr || records->empty() || records->front() == nullptr) return nullptr;
    return records->front()->get_preservation_info();
}

uint64_t bytes_for_bits(uint64_t bits) { return (bits + 7) / 8; }

// The condition of the first mask that does not cover its area of `image`
// exactly (core, periphery, option register), as create_masked_bitfield
// states it; null when all three fit.
const char* misfit_mask(const PGMIO_BITFIELD& image, const PGMIO_REGION_MASK& region,
                        const PGMIO_PRESERVATION_INFO& info) {
    const PGMIO_BYTE_VECTOR* core = region.get_core_buffer_ptr();
    if (core == nullptr) return "cram_mask";
    if (core->size() != image.get_byte_size()) return "cram_mask->size() == bitfield_masked->get_byte_size()";
    const PGMIO_BYTE_VECTOR* cff = region.get_cff_buffer_ptr();
    if (cff == nullptr) return "cff_mask";
    if (cff->size() != bytes_for_bits(image.get_cff_bit_size())) return "cff_mask->size() == ((num_cff_bits + 7) /8)";
    if (info.m_option_reg_mask.size() != bytes_for_bits(image.get_option_reg_bit_size()))
        return "option_reg_mask->size() == ((num_option_reg_bits + 7) /8)";
    return nullptr;
}

bool has_extension(const FIO_PATH& path, FIO_EXTENSION_TYPE type) {
    return "." + stl_tolower_copy(path.extension()) == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

// An input given neither as an existing file nor by a name of its kind.
bool input_missing(const FIO_PATH& path, FIO_EXTENSION_TYPE type) {
    return !FIO_FILE_SYSTEM::exists(path) && !has_extension(path, type);
}

}  // namespace

// ---------------------------------------------------------------- construction

PGMIO_STRICT_PRESERVATION_BITS::PGMIO_STRICT_PRESERVATION_BITS(const ZOD_AVOICE* device) { initialize(device); }

PGMIO_STRICT_PRESERVATION_BITS::PGMIO_STRICT_PRESERVATION_BITS(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf)
    : m_element(element), m_ccf(ccf) {
    SP_REQUIRE(element != nullptr && ccf != nullptr, "(element != NULL) && (ccf != NULL)");
    initialize(element->get_device());
    m_output_path = ccf->get_output_file();
}

PGMIO_STRICT_PRESERVATION_BITS::PGMIO_STRICT_PRESERVATION_BITS(const PGMIO_STRICT_PRESERVATION_BITS& other) = default;
PGMIO_STRICT_PRESERVATION_BITS::PGMIO_STRICT_PRESERVATION_BITS(PGMIO_STRICT_PRESERVATION_BITS&& other) noexcept =
    default;
PGMIO_STRICT_PRESERVATION_BITS& PGMIO_STRICT_PRESERVATION_BITS::operator=(
    const PGMIO_STRICT_PRESERVATION_BITS& other) = default;
PGMIO_STRICT_PRESERVATION_BITS& PGMIO_STRICT_PRESERVATION_BITS::operator=(
    PGMIO_STRICT_PRESERVATION_BITS&& other) noexcept = default;
PGMIO_STRICT_PRESERVATION_BITS::~PGMIO_STRICT_PRESERVATION_BITS() = default;

void PGMIO_STRICT_PRESERVATION_BITS::initialize(const ZOD_AVOICE* device) {
    m_device = device;
    SP_REQUIRE(m_device != nullptr, "m_device != NULL");
    SP_REQUIRE(is_preservation_family(m_device->get_user_family_type()),
               "family == DEV_FAMILY_WENDRALV || family == DEV_FAMILY_FENNICK || family == DEV_FAMILY_WENDRALIVE || "
               "family == DEV_FAMILY_WENDRAL10LP || family == DEV_FAMILY_MARROWICK");
    PGM_PCF_CONTAINER* container = m_device->get_pcf_info();
    SP_REQUIRE(container != nullptr, "m_device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        container->get_pcf_file_info(stl_tolower_copy(m_device->get_pcf()));
    // A name without any record leaves the constructor as std::out_of_range.
    m_pcf_preservation_info = records->at(0)->get_preservation_info();
    SP_REQUIRE(m_pcf_preservation_info != nullptr, "m_pcf_preservation_info != NULL");
}

// ---------------------------------------------------------------- masking

void PGMIO_STRICT_PRESERVATION_BITS::apply_and_mask(unsigned char* data, const unsigned char* mask, unsigned long n,
                                                    const char* name) {
    // An empty area (an image without periphery) has nothing to mask and
    // no storage to point at.
    if (n == 0) return;
    SP_REQUIRE((data != nullptr) && (mask != nullptr), "(base_address != 0) && (mask_base_address !=0 )");
    // The counts cost a pass each: made only when the traces are shown.
    const bool traced = pgmio_debug_enabled(2);
    if (traced) {
        pgmio_trace(2, "%s MASK has total bits: %d", name, static_cast<int>(8 * n));
        pgmio_trace(2, "%s byte array has number of 1s found: %d", name,
                    static_cast<int>(pgmio_count_one_bits(data, n)));
        pgmio_trace(2, "%s MASK has number of 1s found: %d", name, static_cast<int>(pgmio_count_one_bits(mask, n)));
    }
    pgmio_pr_ops::and_bytes(data, data, mask, n);
    if (traced)
        pgmio_trace(2, "%s masked byte array has number of 1s found: %d", name,
                    static_cast<int>(pgmio_count_one_bits(data, n)));
}

PGMIO_BITFIELD* PGMIO_STRICT_PRESERVATION_BITS::create_masked_bitfield(const PGMIO_BITFIELD* bitfield,
                                                                       const PGMIO_REGION_MASK* region_mask) const {
    SP_REQUIRE((bitfield != nullptr) && (region_mask != nullptr), "(bitfield != 0) && (region_mask !=0 )");
    SP_REQUIRE(m_pcf_preservation_info != nullptr, "m_pcf_preservation_info");
    // Checked before the copy is made, so a refusal costs no image.
    if (const char* misfit = misfit_mask(*bitfield, *region_mask, *m_pcf_preservation_info))
        MSG_INTERNAL_ERROR::report(misfit, "PGMIO", k_preservation_error_source, __LINE__);

    auto masked = std::make_unique<PGMIO_BITFIELD>(*bitfield);
    apply_and_mask(masked->get_base_address(), region_mask->get_core_buffer_ptr()->data(),
                   static_cast<unsigned long>(masked->get_byte_size()), "Core");
    apply_and_mask(masked->get_cff_base_address(), region_mask->get_cff_buffer_ptr()->data(),
                   static_cast<unsigned long>(bytes_for_bits(masked->get_cff_bit_size())), "Periphery");
    apply_and_mask(masked->get_option_reg_base_address(), m_pcf_preservation_info->m_option_reg_mask.data(),
                   static_cast<unsigned long>(bytes_for_bits(masked->get_option_reg_bit_size())), "Option Register");
    return masked.release();
}

// ---------------------------------------------------------------- files

bool PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(PGMIO_CCF* ccf_options, const FIO_PATH& sof,
                                                        const FIO_PATH& psm) {
    pgmio_trace(2, "Generating partial SOF from *%s* and *%s*", sof.fullpath(), psm.fullpath());
    bool inputs = true;
    if (input_missing(psm, FIO_EXT_PSM)) {
        pgmio_post(pgmio_msg_e_missing_input_file("PSM"));
        inputs = false;
    }
    if (input_missing(sof, FIO_EXT_SOF)) {
        pgmio_post(pgmio_msg_e_missing_input_file("SOF"));
        return false;
    }
    if (!inputs) return false;

    SP_REQUIRE(ccf_options != nullptr, "ccf_options");
    FIO_PATH sof_path = sof;
    if (!ccf_options->add_sof_file(&sof_path, 0, 0, 0, nullptr)) return false;
    pgmio_trace(2, "Just Read SOF *%s*", sof.fullpath());

    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf_options->get_device_chain(0, 0);
    SP_REQUIRE(!chain.empty() && chain.front() != nullptr, "element");
    PGM_CHAIN_ELEMENT* element = chain.front();
    // The element's image is replaced below; one that already carries a
    // preservation mask, or has no image, is no plain SRAM object.
    if (element->get_preservation_mask() != nullptr || element->get_bitfield() == nullptr) {
        pgmio_post(pgmio_msg_e_invalid_file(sof.fullpath(), "SOF"));
        return false;
    }
    const ZOD_AVOICE* device = element->get_device();
    const PGMIO_PRESERVATION_INFO* info = device != nullptr ? preservation_info_of(device) : nullptr;
    if (info == nullptr) {
        pgmio_post(pgmio_msg_e_unsupported_device(element->get_device_full_name()));
        return false;
    }

    // Everything read from the region-mask file is deleted on every path.
    PGMIO_BITFIELD* read_image = nullptr;
    PGMIO_REGION_MASK* read_mask = nullptr;
    std::string psm_device;
    const bool read = PGMIO_ASSEMBLER_SCRIBE::read_pof(psm, &read_image, nullptr, nullptr, &read_mask, psm_device);
    const std::unique_ptr<PGMIO_BITFIELD> bitfield_to_junk(read_image);
    const std::unique_ptr<PGMIO_REGION_MASK> sp_mask(read_mask);
    // The reader reported its own failure.
    if (!read) return false;
    if (!sp_mask || !bitfield_to_junk) {
        pgmio_post(pgmio_msg_e_invalid_file(psm.fullpath(), "PSM"));
        return false;
    }
    pgmio_trace(2, "Just Read PSM *%s*", psm.fullpath());

    if (psm_device != element->get_device_full_name()) {
        pgmio_post(pgmio_msg_e_sp_mismatch_on_device_name(psm_device, element->get_device_full_name()));
        return false;
    }
    if (misfit_mask(*element->get_bitfield(), *sp_mask, *info) != nullptr) {
        pgmio_post(pgmio_msg_e_mismatch_on_input_data_size("PSM"));
        return false;
    }

    const PGMIO_STRICT_PRESERVATION_BITS preservation(element, ccf_options);
    PGMIO_BITFIELD* bitfield_masked = preservation.create_masked_bitfield(element->get_bitfield(), sp_mask.get());
    SP_REQUIRE(bitfield_masked != nullptr, "bitfield_masked");
    element->clear_bv_list(0, false);
    element->set_bitfield(bitfield_masked);
    return true;
}

bool PGMIO_STRICT_PRESERVATION_BITS::generate_hash_signature(PGMIO_CCF*, const FIO_PATH& sof, const FIO_PATH&) {
    pgmio_post_fail_to_create_file("SOF", sof.fullpath(), "This file type cannot be generated by this build.");
    return false;
}

#undef SP_REQUIRE
