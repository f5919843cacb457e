// ctrlfiles: boundary-scan data of the device control files (stand-in).
//
// NPCF_DATA_SERVER::read_jtag_bsr gives the boundary-scan register of a
// device as the control files describe it: a mask value and the cells in
// order, each a pin name and whether the user may edit it. The data come from
// the "control_files" of the device database's boundary-scan source
// (devicedb/devicedb_pins.h); device names are compared ignoring case.
//
// Callers: the chain element's boundary-scan register, for devices without
// programming basic information.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ZOD_AVO_JTAG_BSR_CELL {
    std::string pin_name;
    bool editable = false;
};

struct ZOD_AVO_JTAG_BSR {
    unsigned char mask = 0;
    std::vector<ZOD_AVO_JTAG_BSR_CELL> cells;
};

class NPCF_DATA_SERVER {
public:
    // Replaces `bsr` with the device's register; an unknown device gives mask
    // 0 and no cells. True when the device has cells.
    static bool read_jtag_bsr(const std::string& device_name, ZOD_AVO_JTAG_BSR& bsr);

    // ---- Test API -----------------------------------------------------------
    static size_t test_read_count();
    static void test_reset();
};
