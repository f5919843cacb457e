// Fuzz target of the keyword-form chain file reader (PGMIO_CDF::read of a
// ".cdf" file); the shared body is in cdf_fuzz_support.h.
#include "cdf_fuzz_support.h"

namespace cdf_read_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return cdf_fuzz::read_chain_file(data, size, "vellum_cdf_read_fuzz_", ".cdf", nullptr);
}

}  // namespace cdf_read_fuzz
