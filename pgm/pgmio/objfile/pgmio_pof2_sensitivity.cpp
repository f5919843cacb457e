// Sensitivity records of the object model and the output of a design's
// sensitivity map (".smh"): PGMIO_POF2_SENSITIVITY_DATA holds CRAM-shaped
// masks with their ids, and PGMIO_POF2_SENSITIVITY turns them, with the
// file's metadata and configuration data, into the map file through the
// services of the sensitivity-map code.
//
// Created through the factory's create_sensitivity (pgmio_pof2.cpp) by
// other programs that load vellum.
#include <memory>
#include <string>

#include "pathkit/pathkit.h"
#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_pof2_sensitivity_services.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"

namespace {

constexpr int SENSITIVITY_SECTION = PGMIO_IPOF2_BITSREF::CRAM;

[[noreturn]] void unsupported_section(int section, int line) {
    const std::string text = pgmio_format("Unsupported sensitivity section %s", pgmio_pof2_section_name(section));
    pgmio_pof2_internal_error(text.c_str(), line);
}

}  // namespace

// ---- services ------------------------------------------------------------------

namespace {

PGMIO_SENSITIVITY_DEFINITION* load_npcf_definition(const ZOD_AVOICE* device) {
    return PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(device);
}

bool create_asd_data(PGMIO_SENSITIVITY_DEFINITION* definition, PGMIO_SENSITIVITY_MAP_DATA* map_data, uint32_t crc) {
    return definition->create_asd_data(map_data, crc);
}

}  // namespace

PGMIO_POF2_SENSITIVITY_SERVICES pgmio_pof2_default_sensitivity_services() {
    return PGMIO_POF2_SENSITIVITY_SERVICES{load_npcf_definition, pgmio_create_sensitivity_map_data_npcf,
                                           pgmio_sensitivity_crc32, create_asd_data, pgmio_write_smh_hex_file};
}

PGMIO_POF2_SENSITIVITY_SERVICES& pgmio_pof2_sensitivity_services() {
    static PGMIO_POF2_SENSITIVITY_SERVICES services = pgmio_pof2_default_sensitivity_services();
    return services;
}

// ---- sensitivity data ------------------------------------------------------------

PGMIO_POF2_SENSITIVITY_DATA::PGMIO_POF2_SENSITIVITY_DATA(int n)
    : m_sections{SENSITIVITY_SECTION},
      m_cram_masks(n > 0 ? static_cast<std::size_t>(n) : 0),
      m_mask_ids(n > 0 ? static_cast<std::size_t>(n) : 0, 0) {}

// The mask bytes stay with the caller.
PGMIO_POF2_SENSITIVITY_DATA::~PGMIO_POF2_SENSITIVITY_DATA() = default;

uint32_t PGMIO_POF2_SENSITIVITY_DATA::get_mask_id(uint32_t mask) const {
    PGMIO_POF2_CHECK(mask < m_num_masks, "mask < m_num_masks");
    return m_mask_ids[mask];
}

PGMIO_IPOF2_BITSREF* PGMIO_POF2_SENSITIVITY_DATA::get_mask(uint32_t mask, int section) {
    PGMIO_POF2_CHECK(mask < m_num_masks, "mask < m_num_masks");
    if (section != SENSITIVITY_SECTION) unsupported_section(section, __LINE__);
    return &m_cram_masks[mask];
}

void PGMIO_POF2_SENSITIVITY_DATA::add_mask(int section, uint32_t n_bits, uint32_t id, uint8_t* bytes) {
    (void)n_bits;
    (void)id;
    (void)bytes;
    unsupported_section(section, __LINE__);
}

void PGMIO_POF2_SENSITIVITY_DATA::add_mask_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits,
                                              uint32_t id, uint8_t* bytes) {
    if (section != SENSITIVITY_SECTION) unsupported_section(section, __LINE__);
    PGMIO_POF2_CHECK(m_num_masks < m_cram_masks.size(), "m_num_masks < m_cram_masks.size()");
    PGMIO_POF2_CHECK(((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0)),
                     "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))");
    PGMIO_POF2_BITSREF& bitsref = m_cram_masks[m_num_masks];
    bitsref.definition().set_2D(SENSITIVITY_SECTION, num_data_bits, num_add_bits);
    bitsref.set_flags(0);
    PGMIO_POF2_CHECK(bitsref.get_data() == nullptr, "bitsref.get_data() == NULL");
    bitsref.set_data(bytes);
    m_mask_ids[m_num_masks] = id;
    ++m_num_masks;
}

// ---- sensitivity object ---------------------------------------------------------------

PGMIO_POF2_SENSITIVITY::~PGMIO_POF2_SENSITIVITY() = default;

PGMIO_IPOF2_SENSITIVITY_DATA* PGMIO_POF2_SENSITIVITY::create_sensitivity_data(int n) {
    return new PGMIO_POF2_SENSITIVITY_DATA(n);
}

PGMIO_IPOF2_METADATA* PGMIO_POF2_SENSITIVITY::create_metadata() { return new PGMIO_POF2_METADATA; }

uint32_t PGMIO_POF2_SENSITIVITY::write_sensitivity(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata,
                                                   PGMIO_IPOF2_DATA* data,
                                                   PGMIO_IPOF2_SENSITIVITY_DATA* sensitivity_data) {
    PGMIO_POF2_CHECK(metadata != nullptr, "metadata != NULL");
    PGMIO_POF2_CHECK(data != nullptr, "data != NULL");
    PGMIO_POF2_CHECK(sensitivity_data != nullptr, "sensitivity_data != NULL");
    const PGMIO_POF2_SENSITIVITY_SERVICES& services = pgmio_pof2_sensitivity_services();

    // A device without a definition (or a name the index does not know) is
    // a property of the input, not a program fault: refuse it.
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(metadata->get_device_name());
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> definition(services.load_definition(device));
    if (!definition) throw PGMIO_POF2_ERROR("sense_def!=NULL");

    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> map_data(services.create_map_data(sensitivity_data));
    if (!map_data) throw PGMIO_POF2_ERROR("create_sensitivity_map_data failed");

    PGMIO_IPOF2_BITSREF* cram = data->get_bitsref(PGMIO_IPOF2_BITSREF::CRAM);
    const uint32_t crc = services.crc32(cram->get_data(), cram->get_n_bits());

    // Without sensitivity data there is nothing to write: report it rather
    // than return as if a map had been written.
    if (!services.create_asd_data(definition.get(), map_data.get(), crc) || map_data->get_smh_bytes() == nullptr)
        throw PGMIO_POF2_ERROR("create_asd_data failed");

    if (!services.write_smh_hex_file(path, map_data->get_smh_bytes(), map_data->get_smh_size())) {
        FIO_PATH smh(path);
        smh.extension(".smh");
        throw PGMIO_POF2_ERROR("Failed to write " + smh.fullpath());
    }
    return crc;
}

void PGMIO_POF2_SENSITIVITY::write_smh(const FIO_PATH& path, const uint8_t* bytes, uint32_t n_bytes) {
    if (!pgmio_write_smh_hex_file(path, bytes, n_bytes)) {
        FIO_PATH smh(path);
        smh.extension(".smh");
        throw PGMIO_POF2_ERROR("Failed to write " + smh.fullpath());
    }
}
