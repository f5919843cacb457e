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
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_ASD_DATA;
class PGMIO_SENSITIVITY_DEFINITION;

// The working store of one image's sensitivity data. Polymorphic; the
// caller of a factory owns the object and deletes it through the virtual
// destructor.
class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA {
public:
    PGMIO_SENSITIVITY_MAP_DATA() = default;
    PGMIO_SENSITIVITY_MAP_DATA(const PGMIO_SENSITIVITY_MAP_DATA&) = delete;
    PGMIO_SENSITIVITY_MAP_DATA& operator=(const PGMIO_SENSITIVITY_MAP_DATA&) = delete;
    // Slot 0.
    virtual ~PGMIO_SENSITIVITY_MAP_DATA() = default;
    // Slot 1: a new byte vector (the caller owns it) holding a copy of the
    // mask bytes of region i. An index past the regions throws
    // std::out_of_range.
    virtual std::vector<uint8_t>* get_region_mask_copy(uint32_t region) const = 0;
};

// Map data whose regions come from region masks read from SRAM object files.
class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA_PCF : public PGMIO_SENSITIVITY_MAP_DATA {
public:
    // Takes ownership of asd_data (not null).
    explicit PGMIO_SENSITIVITY_MAP_DATA_PCF(PGMIO_ASD_DATA* asd_data);
    // Deletes the region masks.
    ~PGMIO_SENSITIVITY_MAP_DATA_PCF() override;
    std::vector<uint8_t>* get_region_mask_copy(uint32_t region) const override;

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

private:
    const ZOD_AVOICE* m_device = nullptr;
    PGMIO_SENSITIVITY_DEFINITION* m_definition = nullptr;
    PGMIO_SENSITIVITY_MAP_DATA* m_data = nullptr;
};
