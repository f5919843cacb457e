// Fuzz target: TCK frequency texts through the SVF writer's parser, and
// values through its formatter and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pgmio_svf_export.h"

namespace tck_frequency_fuzz {

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

// A formatted value reads back as itself cut to the one decimal printed,
// unless the text starts with "0" (below 1 kHz), which the parser refuses.
void check_round_trip(uint32_t hz) {
    const std::string text = PGMIO_SVF::convert_uint_to_frequency_string(static_cast<long>(hz));
    check(text.size() >= 7 && text.size() <= 14);
    const uint32_t back = PGMIO_SVF::convert_frequency_string_to_uint(text);
    if (text[0] == '0') {
        check(back == 0);
        return;
    }
    const uint32_t step = hz >= 1000000u ? 100000u : 100u;
    check(back <= hz && hz - back < step);
    check(back % step == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint32_t hz = PGMIO_SVF::convert_frequency_string_to_uint(text);
    // Blanks around a text change nothing.
    check(PGMIO_SVF::convert_frequency_string_to_uint(" \t" + text + "\t ") == hz);
    if (hz != 0) check_round_trip(hz);
    if (size >= 4) {
        uint32_t value;
        std::memcpy(&value, data, 4);
        check_round_trip(value);
    }
    return 0;
}

}  // namespace tck_frequency_fuzz
