// Fuzz target of the older JTAG chain file reader (PGMIO_CDF::read of a
// ".jcf" file); the shared body is in cdf_fuzz_support.h.
#include "cdf_fuzz_support.h"

namespace cdf_jcf_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return cdf_fuzz::read_chain_file(data, size, "vellum_cdf_jcf_fuzz_", ".jcf", cdf_fuzz::keep);
}

}  // namespace cdf_jcf_fuzz
