// Fuzz target of the advanced dynamic decompressor and compressor
// (PGMIO_ADV_DYNAMIC_CMP). The input is decoded as a stream in both variants
// with the header check on and off; a refused stream leaves no output. The
// input itself, and its decoded output when the byte variant without header
// check gives one of up to 1 MiB (run-rich data the mutations would rarely
// reach), is compressed in both variants and must
// decode back to itself. Internal errors throw and count as findings; the
// sanitizers catch reads outside the input and leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_adv_dynamic_cmp_export.h"

namespace adv_dynamic_cmp_fuzz {

namespace {

constexpr size_t k_round_trip_limit = size_t{1} << 20;

void round_trip(const uint8_t* data, size_t size, bool four_bytes) {
    PGMIO_ADV_DYNAMIC_CMP cmp(data, static_cast<uint32_t>(size), four_bytes);
    if (!cmp.compress_data()) {
        if (size != 0) std::abort();
        return;
    }
    const std::vector<uint8_t> stream(cmp.get_output_data(), cmp.get_output_data() + cmp.get_output_data_size());
    cmp.set_input_data_and_size(stream.data(), static_cast<uint32_t>(stream.size()));
    if (!cmp.decompress_data()) std::abort();
    if (cmp.get_output_data_size() != size || std::memcmp(cmp.get_output_data(), data, size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    for (bool four_bytes : {false, true}) {
        for (bool check_header : {true, false}) {
            PGMIO_ADV_DYNAMIC_CMP cmp(data, static_cast<uint32_t>(size), four_bytes);
            cmp.set_check_dcmp_header(check_header);
            if (!cmp.decompress_data()) {
                if (cmp.get_output_data() != nullptr || cmp.get_output_data_size() != 0) std::abort();
                continue;
            }
            if (!four_bytes && !check_header && cmp.get_output_data_size() <= k_round_trip_limit) {
                const std::vector<uint8_t> decoded(cmp.get_output_data(),
                                                   cmp.get_output_data() + cmp.get_output_data_size());
                round_trip(decoded.data(), decoded.size(), false);
                round_trip(decoded.data(), decoded.size(), true);
            }
        }
    }
    round_trip(data, size, false);
    round_trip(data, size, true);
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return 0;
}

}  // namespace adv_dynamic_cmp_fuzz
