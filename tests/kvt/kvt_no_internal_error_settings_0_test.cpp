// Shard 0 of the developer settings x roads sweep for internal errors
// (kvt_no_internal_error_sweep.h), a file of its own so CTest runs the
// shards side by side.
#include "kvt/kvt_no_internal_error_devices.h"

TEST(KvtNoInternalErrorSettings0, NoDeveloperSettingStopsARoadOnAnInternalError) {
    kvt_no_internal_error::sweep_settings(0, 2);
}
