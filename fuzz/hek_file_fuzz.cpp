// Fuzz target: the encryption-key file (.hek) reader over any bytes, with
// the passphrase the seeds were made with, so a mutated seed reaches the
// cipher. No input may crash it or hand back data that did not verify.
#include <cstddef>
#include <cstdint>

#include "hekfile/hekfile.h"

namespace hek_file_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HEK_SECRET key;
    const bool ok = hekfile::unwrap(data, size, "fuzz", key);
    if (ok != !key.empty() || (ok && (key.size() < hekfile::MIN_KEY_BYTES || key.size() > hekfile::MAX_KEY_BYTES)))
        __builtin_trap();
    return 0;
}

}  // namespace hek_file_fuzz
