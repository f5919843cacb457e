// Fuzz target: the beta device-list decoder over any bytes. It must read
// only the bytes given, and a list it hands back must have a type and a
// device, encode to a multiple of 8 bytes and decode again to the same list.
#include <cstddef>
#include <cstdint>

#include "fuzz_internal_error.h"
#include "pgmio_cert_decl_export.h"

namespace cbor_decode_fuzz {

namespace {

bool same(const PGMIO_BETA_CERT_CBOR_DATA& a, const PGMIO_BETA_CERT_CBOR_DATA& b) {
    if (a.type != b.type || a.devices.size() != b.devices.size()) return false;
    for (size_t i = 0; i < a.devices.size(); ++i) {
        const auto& x = *a.devices[i];
        const auto& y = *b.devices[i];
        if (x.uid != y.uid || x.device_identity != y.device_identity || x.value != y.value) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::without_internal_errors([&] {
        const auto list = pgmio_cbor_decode(data, size);
        if (!list) return;
        if (list->type == 0 || list->devices.empty()) __builtin_trap();
        const PGMIO_BYTE_DATA bytes = pgmio_cbor_encode(*list);
        if (bytes.empty() || bytes.size() % 8 != 0) __builtin_trap();
        const auto again = pgmio_cbor_decode(bytes.data(), bytes.size());
        if (!again || !same(*list, *again)) __builtin_trap();
    });
    return 0;
}

}  // namespace cbor_decode_fuzz
