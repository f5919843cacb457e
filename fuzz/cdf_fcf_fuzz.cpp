// Fuzz target of the older flash chain file reader (PGMIO_CDF::read of a
// ".fcf" file); the shared body is in cdf_fuzz_support.h.
#include "cdf_fuzz_support.h"

namespace cdf_fcf_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return cdf_fuzz::read_chain_file(data, size, "vellum_cdf_fcf_fuzz_", ".fcf", nullptr);
}

}  // namespace cdf_fcf_fuzz
