// The services the object model's sensitivity writer calls, gathered in one
// table so tests can put recording stand-ins in their place. The defaults
// are the real ones: PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition and
// the definition's create_asd_data (pgmio_sensitivity_definition.cpp), the
// map data, image CRC and ".smh" writer of the sensitivity-map code
// (pgmio_sensitivity_map.cpp).
//
// Used by pgmio_pof2_sensitivity.cpp and its tests.
#pragma once

#include <cstdint>

class FIO_PATH;
class ZOD_AVOICE;
class PGMIO_IPOF2_SENSITIVITY_DATA;
class PGMIO_SENSITIVITY_DEFINITION;
class PGMIO_SENSITIVITY_MAP_DATA;

struct PGMIO_POF2_SENSITIVITY_SERVICES {
    PGMIO_SENSITIVITY_DEFINITION* (*load_definition)(const ZOD_AVOICE* device);
    PGMIO_SENSITIVITY_MAP_DATA* (*create_map_data)(PGMIO_IPOF2_SENSITIVITY_DATA* sensitivity_data);
    uint32_t (*crc32)(const uint8_t* data, uint64_t bit_count);
    bool (*create_asd_data)(PGMIO_SENSITIVITY_DEFINITION* definition, PGMIO_SENSITIVITY_MAP_DATA* map_data,
                            uint32_t crc);
    bool (*write_smh_hex_file)(const FIO_PATH& path, const uint8_t* bytes, uint32_t byte_count);
};

// The table in use; tests replace entries and restore them with
// pgmio_pof2_default_sensitivity_services().
PGMIO_POF2_SENSITIVITY_SERVICES& pgmio_pof2_sensitivity_services();
PGMIO_POF2_SENSITIVITY_SERVICES pgmio_pof2_default_sensitivity_services();
