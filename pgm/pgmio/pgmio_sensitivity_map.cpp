// The sensitivity map of an SRAM object file and its region-mask data: the
// map made from a SENSITIVITY_MAP packet's bytes and a device name, the
// device lookup, and the copy of the bytes that the container writer stores
// again.
//
// Also the services of the object model's sensitivity writer: the map data
// bound to the model's sensitivity records, the image CRC, the loading of a
// device's sensitivity definition from its archive, and the ".smh" writer.
//
// Called by the container reader (constructor) and writer (get_data,
// get_region_mask_copy), by the chain element that owns the map, and by the
// object model's sensitivity writer (pgmio_pof2_sensitivity.cpp).
#include <new>
#include <stdexcept>

#include "basekit/basekit.h"
#include "pathkit/pathkit.h"
#include "persistdb/persistdb.h"
#include "prefstore/prefstore.h"
#include "pgmio_crc.h"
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

PGMIO_SENSITIVITY_MAP_DATA::~PGMIO_SENSITIVITY_MAP_DATA() { delete[] m_smh_bytes; }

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

namespace {

// The reflected engine of the polynomial; the register is used raw (no
// initial or final transformation), so one engine serves every initial value.
const PGMIO_CRC& sensitivity_crc_engine() {
    static const PGMIO_CRC engine(PGMIO_CRC_MODEL{32, 0xF4ACFB13, 0, true, true, 0});
    return engine;
}

uint32_t reflect32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

inline uint32_t crc_bit(uint32_t reg, uint32_t bit, uint32_t poly) {
    return ((reg ^ bit) & 1u) != 0 ? (reg >> 1) ^ poly : reg >> 1;
}

}  // namespace

uint32_t pgmio_lsb_calculate_crc32(const uint8_t* data, uint64_t start_bit, uint64_t bit_count, uint32_t initial,
                                   uint32_t reflected_poly, bool complement) {
    uint32_t reg = initial;
    uint64_t bit = start_bit;
    const uint64_t end = start_bit + bit_count;
    // Leading bits up to a byte boundary.
    for (; bit < end && (bit & 7) != 0; ++bit) reg = crc_bit(reg, (data[bit >> 3] >> (bit & 7)) & 1u, reflected_poly);
    // Whole bytes through the table engine when it holds this polynomial.
    const uint64_t whole = (end - bit) / 8;
    if (whole > 0) {
        const PGMIO_CRC& engine = sensitivity_crc_engine();
        if (reflect32(engine.model().poly) == reflected_poly) {
            reg = engine.update(reg, data + (bit >> 3), static_cast<std::size_t>(whole));
        } else {
            for (uint64_t i = 0; i < whole; ++i) {
                const uint8_t byte = data[(bit >> 3) + i];
                for (int b = 0; b < 8; ++b) reg = crc_bit(reg, (byte >> b) & 1u, reflected_poly);
            }
        }
        bit += whole * 8;
    }
    // Trailing bits of a last, partial byte.
    for (; bit < end; ++bit) reg = crc_bit(reg, (data[bit >> 3] >> (bit & 7)) & 1u, reflected_poly);
    return complement ? ~reg : reg;
}

uint32_t pgmio_sensitivity_crc32(const uint8_t* data, uint64_t bit_count) {
    return pgmio_lsb_calculate_crc32(data, 0, bit_count, 0, 0xC8DF352F, false);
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

// ---- definitions ----------------------------------------------------------------------

namespace {

void npcf_definition_root(PDB_SEGMENT& segment, PGMIO_SENSITIVITY_DEFINITION_NPCF** ptr) {
    segment.set_root_type_name("PGMIO_SENSITIVITY_DEFINITION_NPCF");
    segment.set_field("ptr", 248);
    segment.transfer_object_ptr(ptr, PGMIO_SENSITIVITY_DEFINITION_NPCF::pdb_thunk());
}

}  // namespace

PGMIO_SENSITIVITY_DEFINITION* pgmio_load_sensitivity_definition_npcf(const ZOD_AVOICE* device) {
    if (device == nullptr) return nullptr;
    const std::string path = gen_get_device_db_fullpath() + "/programmer/" + device->get_pcf();
    PDB_ARCHIVE archive;
    archive.open(path);
    PGMIO_SENSITIVITY_DEFINITION_NPCF* definition = nullptr;
    try {
        pdb_read_ptr(archive, ".seu", PDB_DDB_SEG_BASE::extension, npcf_definition_root, &definition, nullptr,
                     __FILE__, __LINE__, "PGMIO");
    } catch (const TESSALY_EXCEPTION& e) {
        if (!e.is<PDB_INVALID_PATH_ERRC>()) throw;
        definition = nullptr;
    }
    archive.close();
    if (definition != nullptr) {
        definition->m_device = device;
        if (cfg_is_on("pgmio_asd_coverage_img", false))
            pgmio_debug(2, "Dumping sensitivity data is not supported yet for NPCF devices");
    }
    return definition;
}

bool pgmio_create_asd_data(PGMIO_SENSITIVITY_DEFINITION* definition, PGMIO_SENSITIVITY_MAP_DATA* map_data,
                           uint32_t crc) {
    // The scheme expansion and the scribes that fill the map data are not in
    // this library yet; report the failure so no caller writes an empty map.
    (void)definition;
    (void)map_data;
    (void)crc;
    return false;
}
