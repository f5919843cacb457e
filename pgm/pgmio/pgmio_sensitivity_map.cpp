// The sensitivity map of an SRAM object file and its region-mask data: the
// map made from a SENSITIVITY_MAP packet's bytes and a device name, the
// device lookup, and the copy of the bytes that the container writer stores
// again.
//
// Called by the container reader (constructor) and writer (get_data,
// get_region_mask_copy), and by the chain element that owns the map.
#include <new>
#include <stdexcept>

#include "pgmio_device_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"

#define SENSITIVITY_MAP_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_sensitivity_map", __LINE__)

// ---- map data ---------------------------------------------------------------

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

PGMIO_SENSITIVITY_MAP::PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes, const std::string& device_name)
    : m_data(pgmio_create_sensitivity_map_data_pcf(bytes)) {
    set_device_name(device_name);
}

PGMIO_SENSITIVITY_MAP::~PGMIO_SENSITIVITY_MAP() {
    delete m_data;
    delete m_definition;
}

void PGMIO_SENSITIVITY_MAP::set_device_name(const std::string& device_name) {
    m_device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    delete m_definition;
    // Definitions are not loaded from the device database yet: a map has
    // none, and the writers that need one skip the map.
    m_definition = nullptr;
}
