// devicemgr: the device manager's current-device utility (stand-in).
//
// The device manager keeps a process-wide current device (DEV_DEVICE of
// devicedb/devicedb_pins.h). create_device makes a device for a part (its die,
// package and pin count from the compiled table, its package and pad data from
// the boundary-scan source) and makes it current; destroy_device deletes the
// current device and makes the one that was current before it current again
// (devices nest). The switch set_load_fdi_when_creating_device says whether
// creation loads the full device information; the stand-in only records it.
//
// Every call is recorded for tests (counts, the switch's history), and tests
// can install a current device of their own.
//
// Callers: the chain element's boundary-scan register.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "devicedb/devicedb_pins.h"
#include "partnames/partnames.h"

class DMGR_UTILITY {
public:
    // The current device; null when there is none.
    static const DEV_DEVICE* get_current_device();
    // Creates the device of `part` and makes it current. False (nothing
    // changes) for DEV_PART_GENERIC, an unknown part or a part the source marks
    // uncreatable.
    static bool create_device(DEV_PART_ENUM part);
    // Deletes the current device; the previous one becomes current again.
    // Nothing happens without a current device.
    static void destroy_device();
    static void set_load_fdi_when_creating_device(bool load);
    static bool get_load_fdi_when_creating_device();

    // ---- Test API -----------------------------------------------------------
    struct COUNTS {
        size_t created = 0;          // successful create_device calls
        size_t create_failed = 0;    // refused create_device calls
        size_t destroyed = 0;        // destroy_device calls that deleted a device
        std::vector<bool> fdi_history;  // every set_load_fdi_when_creating_device value
    };
    static const COUNTS& test_counts();
    // Deletes every device, clears the counts and switches fdi loading on.
    static void test_reset();
    // Makes `device` current (the manager owns it from then on).
    static void test_push_device(std::unique_ptr<DEV_DEVICE> device);
    // Devices the manager holds.
    static size_t test_live_devices();
};
