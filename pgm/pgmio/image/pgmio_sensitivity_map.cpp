// The sensitivity map of an SRAM object file and its region-mask data: the
// map made from a SENSITIVITY_MAP packet's bytes and a device name, the
// device lookup, and the copy of the bytes that the container writer stores
// again.
//
// Also the services of the object model's sensitivity writer: the map data
// bound to the model's sensitivity records, the image CRC and the ".smh"
// writer. (A device's definition is loaded by its class,
// pgmio_sensitivity_definition.cpp; the map data's tags, sensitivity maps and
// reports are pgm/pgmio/seu/pgmio_sensitivity_data.cpp.)
//
// Called by the container reader (constructor) and writer (get_data,
// get_region_mask_copy), by the chain element that owns the map, and by the
// object model's sensitivity writer (pgmio_pof2_sensitivity.cpp).
#include <new>
#include <stdexcept>

#include "pathkit/pathkit.h"
#include "persistdb/pdb_error.h"
#include "progshared/progshared.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_hexout.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"

#define SENSITIVITY_MAP_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_sensitivity_map", __LINE__)
#define SENSITIVITY_DATA_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_sensitivity_data", __LINE__)

// ---- map data ---------------------------------------------------------------

PGMIO_SENSITIVITY_MAP_DATA::~PGMIO_SENSITIVITY_MAP_DATA() {
    delete[] m_smh_bytes;
    release_region_maps();
}

void PGMIO_SENSITIVITY_MAP_DATA::set_dimensions(uint32_t rows, uint32_t cols, bool badd_row) {
    (void)badd_row;
    m_rows = rows;
    m_cols = cols;
}

void PGMIO_SENSITIVITY_MAP_DATA::set_smh_bytes(uint8_t* bytes, uint32_t size) {
    if (bytes != m_smh_bytes) delete[] m_smh_bytes;
    m_smh_bytes = bytes;
    m_smh_size = bytes != nullptr ? size : 0;
}

PGMIO_SENSITIVITY_MAP_DATA_PCF::PGMIO_SENSITIVITY_MAP_DATA_PCF(PGMIO_ASD_DATA* asd_data) : m_asd_data(asd_data) {
    if (m_asd_data == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("asd_data != NULL");
}

PGMIO_SENSITIVITY_MAP_DATA_PCF::~PGMIO_SENSITIVITY_MAP_DATA_PCF() { delete m_asd_data; }

std::vector<uint8_t>* PGMIO_SENSITIVITY_MAP_DATA_PCF::get_region_mask_copy(uint32_t region) const {
    const std::vector<PGMIO_ASD_MASK*>& masks = m_asd_data->m_asd_masks;
    if (region >= masks.size()) throw std::out_of_range("invalid vector subscript");
    const PGMIO_BYTE_VECTOR* bytes = masks[region]->get_core_buffer_ptr();
    return bytes != nullptr ? new std::vector<uint8_t>(*bytes) : new std::vector<uint8_t>();
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA_PCF::get_num_regions() const {
    return static_cast<uint32_t>(m_asd_data->m_asd_masks.size());
}

const uint8_t* PGMIO_SENSITIVITY_MAP_DATA_PCF::get_region_use_map(uint32_t region) const {
    const std::vector<PGMIO_ASD_MASK*>& masks = m_asd_data->m_asd_masks;
    if (region >= masks.size()) throw std::out_of_range("invalid vector subscript");
    const PGMIO_BYTE_VECTOR* bytes = masks[region]->get_core_buffer_ptr();
    return bytes != nullptr ? bytes->data() : nullptr;
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA_PCF::get_region_id(uint32_t region) const {
    const std::vector<PGMIO_ASD_MASK*>& masks = m_asd_data->m_asd_masks;
    if (region >= masks.size()) throw std::out_of_range("invalid vector subscript");
    return static_cast<uint32_t>(masks[region]->get_region_id());
}

PGMIO_ASD_DATA* PGMIO_ASD_DATA::create_instance_if_needed(const PGMIO_BYTE_VECTOR* bytes) {
    return bytes == nullptr ? nullptr : new PGMIO_ASD_DATA(*bytes);
}

PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_pcf(const std::vector<uint8_t>& bytes) {
    try {
        return pgmio_create_sensitivity_map_data_pcf(new PGMIO_ASD_DATA(bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_pcf(PGMIO_ASD_DATA* asd_data) {
    if (asd_data == nullptr) return nullptr;
    PGMIO_SENSITIVITY_MAP_DATA* data = new (std::nothrow) PGMIO_SENSITIVITY_MAP_DATA_PCF(asd_data);
    if (data == nullptr) delete asd_data;
    return data;
}

// ---- map --------------------------------------------------------------------

PGMIO_SENSITIVITY_MAP::PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes)
    : m_data(pgmio_create_sensitivity_map_data_pcf(bytes)) {}

PGMIO_SENSITIVITY_MAP::PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes, const std::string& device_name)
    : m_data(pgmio_create_sensitivity_map_data_pcf(bytes)) {
    set_device_name(device_name);
}

PGMIO_SENSITIVITY_MAP::PGMIO_SENSITIVITY_MAP(PGMIO_ASD_DATA* asd_data)
    : m_data(asd_data != nullptr ? pgmio_create_sensitivity_map_data_pcf(asd_data) : nullptr) {}

PGMIO_SENSITIVITY_MAP::~PGMIO_SENSITIVITY_MAP() {
    delete m_data;
    delete m_definition;
}

void PGMIO_SENSITIVITY_MAP::set_device_name(const std::string& device_name) {
    m_device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    delete m_definition;
    m_definition = nullptr;
    // A damaged definition in the device database posts its message and
    // leaves the map without definition (no ".smh"), rather than ending the
    // read of the object file or the output dispatch that asked.
    try {
        m_definition = PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(m_device);
    } catch (const TESSALY_EXCEPTION& e) {
        if (const TESSALY_ERRC* error = e.get_error()) error->post_message();
        m_definition = nullptr;
    }
}

// ---- map data over the object model's sensitivity records --------------------

std::vector<uint8_t>* PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_region_mask_copy(uint32_t region) const {
    (void)region;
    SENSITIVITY_DATA_INTERNAL_ERROR("Should not reach here");
}

void PGMIO_SENSITIVITY_MAP_DATA_NPCF::set_dimensions(uint32_t rows, uint32_t cols, bool badd_row) {
    const PGMIO_IPOF2_BITSREF* bitsdesc = m_pof2_data->get_mask(0, PGMIO_IPOF2_BITSREF::CRAM);
    if (bitsdesc->get_num_add_bits() != (badd_row ? rows : cols))
        SENSITIVITY_DATA_INTERNAL_ERROR("bitsdesc.get_num_add_bits() == (badd_row ? rows : cols)");
    if (bitsdesc->get_num_data_bits() != (badd_row ? cols : rows))
        SENSITIVITY_DATA_INTERNAL_ERROR("bitsdesc.get_num_data_bits() == (badd_row ? cols : rows)");
    m_rows = rows;
    m_cols = cols;
    m_badd_row = badd_row;
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_num_regions() const { return m_pof2_data->get_num_masks(); }

const uint8_t* PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_region_use_map(uint32_t region) const {
    return m_pof2_data->get_mask(region, PGMIO_IPOF2_BITSREF::CRAM)->get_data();
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_region_id(uint32_t region) const {
    return m_pof2_data->get_mask_id(region);
}

PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_npcf(PGMIO_IPOF2_SENSITIVITY_DATA* sensitivity_data) {
    return new (std::nothrow) PGMIO_SENSITIVITY_MAP_DATA_NPCF(sensitivity_data);
}

// ---- image CRC ------------------------------------------------------------------

uint32_t pgmio_sensitivity_crc32(const uint8_t* data, uint64_t bit_count) {
    return PROGSHARED::lsb_calculate_crc32(data, 0, bit_count, 0, 0xC8DF352F, false, true);
}

// ---- ".smh" file -------------------------------------------------------------------

bool pgmio_write_smh_hex_file(const FIO_PATH& path, const uint8_t* bytes, uint32_t byte_count) {
    if (bytes == nullptr) return true;
    PGMIO_FILE_OPTIONS options;
    options.set_hex_address_count_up(true);
    FIO_PATH smh(path);
    smh.extension(".smh");
    return pgmio_write_hexout_file(smh, bytes, static_cast<uint64_t>(byte_count) * 8, &options, false, true, false);
}

#undef SENSITIVITY_MAP_INTERNAL_ERROR
#undef SENSITIVITY_DATA_INTERNAL_ERROR
