// Shard 5 of the device sweep (kvt_device_sweep.h): a file of its own, so
// CTest runs the shards side by side.
#include "kvt_device_sweep.h"

TEST(KvtDeviceSweep5, EveryRoadAndTheRoadAfterItEndsWithItsFileOrACatalogRefusal) {
    kvt_device_sweep::sweep_shard(5);
}
