// The sensitivity map of an SRAM object file: the masks of the design's
// sensitivity (ASD) regions, as the SENSITIVITY_MAP packet stores them, held
// with the image's device.
//
// The container reader builds a map from the packet's bytes and the device
// name; the container writer takes the bytes back from the map's data object
// (get_data()->get_region_mask_copy(0), a new vector the writer deletes).
// The chain element owns the map.
//
// A map keeps the device it was given by name (null when the device index
// does not know the name) and a sensitivity definition; no definition is
// loaded yet, so it stays null. Maps are not copyable.
//
// The object model's sensitivity writer uses the rest: map data bound to the
// model's sensitivity records (PGMIO_SENSITIVITY_MAP_DATA_NPCF), the image
// CRC and the ".smh" file writer. It loads the device's definition through
// PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition and fills the map data
// through the definition's create_asd_data (pgmio_sensitivity_export.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_ASD_DATA;
class PGMIO_SENSITIVITY_DEFINITION;
class PGMIO_IPOF2_SENSITIVITY_DATA;
class FIO_PATH;

// The working store of one image's sensitivity data. Polymorphic; the
// caller of a factory owns the object and deletes it through the virtual
// destructor.
//
// The finished sensitivity data (m_smh_bytes, m_smh_size) is owned by the
// object and released with it; it stays null until something fills it.
class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA {
public:
    PGMIO_SENSITIVITY_MAP_DATA() = default;
    PGMIO_SENSITIVITY_MAP_DATA(const PGMIO_SENSITIVITY_MAP_DATA&) = delete;
    PGMIO_SENSITIVITY_MAP_DATA& operator=(const PGMIO_SENSITIVITY_MAP_DATA&) = delete;
    // Releases the sensitivity data.
    virtual ~PGMIO_SENSITIVITY_MAP_DATA();
    // A new byte vector (the caller owns it) holding a copy of the mask
    // bytes of region i. An index past the regions throws std::out_of_range.
    virtual std::vector<uint8_t>* get_region_mask_copy(uint32_t region) const = 0;
    // Stores the grid of rows x cols configuration bits; badd_row (frames
    // run along rows) is kept by the kinds that support it.
    virtual void set_dimensions(uint32_t rows, uint32_t cols, bool badd_row);
    // The number of regions, the use-map bytes of region i and its region
    // number.
    virtual uint32_t get_num_regions() const = 0;
    virtual const uint8_t* get_region_use_map(uint32_t region) const = 0;
    virtual uint32_t get_region_id(uint32_t region) const = 0;

    // Takes over a new[] buffer as the finished sensitivity data, releasing
    // the earlier one.
    void set_smh_bytes(uint8_t* bytes, uint32_t size);
    const uint8_t* get_smh_bytes() const { return m_smh_bytes; }
    uint32_t get_smh_size() const { return m_smh_size; }
    uint32_t get_rows() const { return m_rows; }
    uint32_t get_cols() const { return m_cols; }

protected:
    uint8_t* m_smh_bytes = nullptr;
    uint32_t m_smh_size = 0;
    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
};

// Map data whose regions come from region masks read from SRAM object files.
class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA_PCF : public PGMIO_SENSITIVITY_MAP_DATA {
public:
    // Takes ownership of asd_data (not null).
    explicit PGMIO_SENSITIVITY_MAP_DATA_PCF(PGMIO_ASD_DATA* asd_data);
    // Deletes the region masks.
    ~PGMIO_SENSITIVITY_MAP_DATA_PCF() override;
    std::vector<uint8_t>* get_region_mask_copy(uint32_t region) const override;
    // Indexes past the mask list throw std::out_of_range.
    uint32_t get_num_regions() const override;
    const uint8_t* get_region_use_map(uint32_t region) const override;
    uint32_t get_region_id(uint32_t region) const override;

    const PGMIO_ASD_DATA* get_asd_data() const { return m_asd_data; }

private:
    PGMIO_ASD_DATA* m_asd_data = nullptr;
};

// A new map data holding one region (number 1) made from a copy of the
// bytes; null when allocation fails. The caller owns it.
PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_pcf(const std::vector<uint8_t>& bytes);
// A new map data that takes ownership of asd_data (not null); null when
// allocation fails, in which case asd_data is deleted.
PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_pcf(PGMIO_ASD_DATA* asd_data);

// Map data whose regions are the masks of the object model's sensitivity
// records (not owned; they must outlive the map data): region i is mask i,
// its use map the mask's CRAM bytes and its number the mask's id. Frames run
// along rows unless set_dimensions says otherwise.
class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA_NPCF : public PGMIO_SENSITIVITY_MAP_DATA {
public:
    explicit PGMIO_SENSITIVITY_MAP_DATA_NPCF(PGMIO_IPOF2_SENSITIVITY_DATA* pof2_data) : m_pof2_data(pof2_data) {}
    // Leaves the sensitivity records alone.
    ~PGMIO_SENSITIVITY_MAP_DATA_NPCF() override = default;
    // Not supported for this kind: internal error "Should not reach here".
    std::vector<uint8_t>* get_region_mask_copy(uint32_t region) const override;
    // Requires mask 0 to have the grid's shape: add bits = (badd_row ? rows :
    // cols) and data bits = (badd_row ? cols : rows) (internal errors).
    void set_dimensions(uint32_t rows, uint32_t cols, bool badd_row) override;
    uint32_t get_num_regions() const override;
    const uint8_t* get_region_use_map(uint32_t region) const override;
    uint32_t get_region_id(uint32_t region) const override;

    PGMIO_IPOF2_SENSITIVITY_DATA* get_pof2_data() const { return m_pof2_data; }
    bool get_badd_row() const { return m_badd_row; }

private:
    PGMIO_IPOF2_SENSITIVITY_DATA* m_pof2_data = nullptr;
    bool m_badd_row = true;
};

// A new NPCF map data bound to the sensitivity records; null when
// allocation fails. The caller owns it.
PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_npcf(
    PGMIO_IPOF2_SENSITIVITY_DATA* sensitivity_data);

// The CRC of the image that goes into the sensitivity data: the
// least-significant-bit-first CRC-32 with the reflected polynomial
// 0xC8DF352F, register starting at 0, no final XOR, over the first
// bit_count bits of data (bit 0 of byte 0 first); progshared's
// PROGSHARED::lsb_calculate_crc32 (data, 0, bit_count, 0, 0xC8DF352F,
// false, true).
PGMIO_EXPORT uint32_t pgmio_sensitivity_crc32(const uint8_t* data, uint64_t bit_count);

// Writes byte_count bytes as a hexadecimal-record file at `path` with its
// extension replaced by ".smh", counting addresses up from the options'
// default start address, with an end record. A null `bytes` writes nothing.
// False (with the message posted) when the file could not be written.
PGMIO_EXPORT bool pgmio_write_smh_hex_file(const FIO_PATH& path, const uint8_t* bytes, uint32_t byte_count);

class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP {
public:
    // A map of the bytes (copied; the caller keeps its vector), with no
    // device, then set_device_name(device_name).
    PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes, const std::string& device_name);
    // Deletes the map data, then the definition.
    ~PGMIO_SENSITIVITY_MAP();
    PGMIO_SENSITIVITY_MAP(const PGMIO_SENSITIVITY_MAP&) = delete;
    PGMIO_SENSITIVITY_MAP& operator=(const PGMIO_SENSITIVITY_MAP&) = delete;

    // Looks the device up in the device index and keeps it (null when the
    // name is unknown), and drops the current definition.
    void set_device_name(const std::string& device_name);

    PGMIO_SENSITIVITY_MAP_DATA* get_data() const { return m_data; }
    const ZOD_AVOICE* get_device() const { return m_device; }
    // The sensitivity definition (null when the map has none).
    PGMIO_SENSITIVITY_DEFINITION* get_definition() const { return m_definition; }

private:
    const ZOD_AVOICE* m_device = nullptr;
    PGMIO_SENSITIVITY_DEFINITION* m_definition = nullptr;
    PGMIO_SENSITIVITY_MAP_DATA* m_data = nullptr;
};
