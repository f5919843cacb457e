// algolib: the file-system image builder of the stand-in (see algolib.h and
// docs/algolib.md).
#include "algolib/algolib.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

namespace {

struct STATE {
    std::mutex lock;
    std::vector<PGMALGO_DO_SDM_FILE_SYSTEM::CALL> calls;
    size_t fail_at = std::numeric_limits<size_t>::max();  // index into calls
};

STATE& state() {
    static STATE s;
    return s;
}

// Writes the image, or leaves the buffer untouched and answers false.
bool build(unsigned char* buffer, uint64_t size, const std::string& path) {
    if (buffer == nullptr) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0 || static_cast<uint64_t>(length) > 0xFFFFFFFFu) return false;
    const uint64_t n = static_cast<uint64_t>(length);
    if (size < PGMALGO_DO_SDM_FILE_SYSTEM::k_header_bytes || n > size - PGMALGO_DO_SDM_FILE_SYSTEM::k_header_bytes)
        return false;
    // Read into a copy first, so that a short read leaves the buffer as it
    // was.
    std::vector<unsigned char> bytes(n);
    in.seekg(0);
    if (n > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n))) return false;
    std::memcpy(buffer, PGMALGO_DO_SDM_FILE_SYSTEM::k_magic, 4);
    for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<unsigned char>(n >> (8 * i));
    if (n > 0) std::memcpy(buffer + PGMALGO_DO_SDM_FILE_SYSTEM::k_header_bytes, bytes.data(), n);
    return true;
}

}  // namespace

bool PGMALGO_DO_SDM_FILE_SYSTEM::create_virtual_image(unsigned char* buffer, uint64_t size, const std::string& path) {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const bool planned_failure = s.calls.size() == s.fail_at;
    const bool result = !planned_failure && build(buffer, size, path);
    s.calls.push_back({size, path, result});
    return result;
}

const std::vector<PGMALGO_DO_SDM_FILE_SYSTEM::CALL>& PGMALGO_DO_SDM_FILE_SYSTEM::test_calls() {
    return state().calls;
}

void PGMALGO_DO_SDM_FILE_SYSTEM::test_fail_call(size_t n) {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fail_at = s.calls.size() + n;
}

void PGMALGO_DO_SDM_FILE_SYSTEM::test_reset() {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
    s.fail_at = std::numeric_limits<size_t>::max();
}
