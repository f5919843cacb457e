// A fuzz target that never returns for a non-empty input: linked with the
// standalone driver, it checks that the driver's time limit stops such an
// input and fails the run (CTest test fuzz_driver_time_limit).
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* /*data*/, size_t size) {
    while (size > 0) ::pause();
    return 0;
}
