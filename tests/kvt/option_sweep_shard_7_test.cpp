// Shard 7 of the option sweep (tests/kvt/option_sweep.h): every option of
// the option database over every road of its table whose index leaves 7
// divided by the shard count, beside the other shards' files so that CTest
// runs them side by side.
#include "kvt/option_sweep.h"

namespace option_sweep_shard_7_test {

OPTION_SWEEP_SHARD(7);

}  // namespace option_sweep_shard_7_test
