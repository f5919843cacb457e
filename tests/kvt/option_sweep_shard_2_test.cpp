// Shard 2 of the option sweep (tests/kvt/option_sweep.h): every option
// `brenna -l` lists over every 2th road of its table, beside the other
// shards' files so that CTest runs them side by side.
#include "kvt/option_sweep.h"

namespace option_sweep_shard_2_test {

OPTION_SWEEP_SHARD(2);

}  // namespace option_sweep_shard_2_test
