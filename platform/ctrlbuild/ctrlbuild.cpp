// ctrlbuild stand-in (see ctrlbuild.h): the MLAB RAM freeze mask from the
// "ctrlbuild" rows of the device database, with its call recorder and hook.
#include "ctrlbuild/ctrlbuild.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "devicedb/devicedb_tables.h"

namespace {

// Builds a zeroed bit mask for a named device and fills in the runs of those blocks whose control
// bit is set in the caller's CRAM data. Each request first passes through enter, which logs it and
// may make it fail, so a failed call is logged too. The log and the failure countdown share one
// state object, and its mutex guards them; the mask is built outside that lock.
struct TEST_STATE {
    std::mutex mutex;
    std::vector<std::string> log;
    unsigned fail_nth = 0;  // 0: no hook
};

TEST_STATE& state() {
    static TEST_STATE s;
    return s;
}

// Records the call; true when the hook takes it.
bool enter(const std::string& pcf, uint64_t bits) {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.push_back("get_mlab_ram_freeze_mask(" + pcf + "," + std::to_string(bits) + ")");
    // One-shot countdown: with fail_nth 2 the next call leaves 1 and passes, the one after reaches
    // 0 and fails. The zero test comes first so that an idle hook doesn't wrap around.
    return s.fail_nth != 0 && --s.fail_nth == 0;
}

bool bit_of(const uint8_t* data, uint64_t k) { return ((data[k / 8] >> (k % 8)) & 1u) != 0; }

// Sets bits [first, first + n) of out, whole bytes in the middle.
void set_run(uint8_t* out, uint64_t first, uint64_t n) {
    // For first 5 and n 14, bits 5 to 7 are set singly, byte 1 by memset, then bits 16 to 18
    // singly.
    uint64_t k = first;
    const uint64_t end = first + n;
    for (; k < end && k % 8 != 0; ++k) out[k / 8] = uint8_t(out[k / 8] | (1u << (k % 8)));
    if (end - k >= 8) {
        std::memset(out + k / 8, 0xFF, (end - k) / 8);
        k += (end - k) / 8 * 8;
    }
    for (; k < end; ++k) out[k / 8] = uint8_t(out[k / 8] | (1u << (k % 8)));
}

}  // namespace

uint8_t* NPCF_COMMON::get_mlab_ram_freeze_mask(std::string pcf, const uint8_t* cram, uint64_t bits) {
    if (enter(pcf, bits)) return nullptr;
    const uint64_t n_bytes = (bits + 7) / 8;
    auto* out = new uint8_t[n_bytes == 0 ? 1 : n_bytes]();
    std::string key = pcf;
    // Only the requested name is lowered, so a row matches only if its pcf is stored in lower
    // case.
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [name, row] : devicedb_tables().npcf) {
        for (const DEVICEDB_CTRLBUILD_DEVICE& device : row.ctrlbuild) {
            if (device.pcf != key) continue;
            for (const DEVICEDB_CTRLBUILD_MLAB& block : device.mlab_blocks) {
                // The range test must precede bit_of, which reads cram unchecked.
                if (cram == nullptr || block.control_bit >= bits || !bit_of(cram, block.control_bit)) continue;
                if (block.first_bit >= bits) continue;
                // Clips the run to the mask: first_bit 10 with n_bits 20 and bits 16 sets 6 bits.
                // The check above keeps the subtraction from wrapping.
                set_run(out, block.first_bit, std::min<uint64_t>(block.n_bits, bits - block.first_bit));
            }
        }
    }
    return out;
}

std::vector<std::string> ctrlbuild_test_call_log() {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log;
}

void ctrlbuild_test_reset() {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
    s.fail_nth = 0;
}

void ctrlbuild_test_fail_call(unsigned nth) {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail_nth = nth;
}
