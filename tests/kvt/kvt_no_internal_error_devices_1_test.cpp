// Shard 1 of the devices x options sweep for internal errors
// (kvt_no_internal_error_sweep.h), a file of its own so CTest runs the
// shards side by side.
#include "kvt/kvt_no_internal_error_devices.h"

TEST(KvtNoInternalErrorDevices1, NoOptionStopsTheRoadOfAnyDeviceOnAnInternalError) {
    kvt_no_internal_error::sweep_device_options(1, 2, kvt_no_internal_error::device_fact_options());
}
