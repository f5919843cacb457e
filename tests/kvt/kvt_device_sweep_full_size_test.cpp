// The full-size device's shard of the device sweep (kvt_device_sweep.h): a
// file of its own, so CTest runs its long roads beside the other shards.
#include "kvt_device_sweep.h"

TEST(KvtDeviceSweepFullSize, EveryRoadAndTheRoadAfterItEndsWithItsFileOrACatalogRefusal) {
    kvt_device_sweep::sweep_full_size_device();
}
