// algolib: the file-system image builder of the stand-in (see algolib.h and
// docs/algolib.md).
#include "algolib/algolib.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

namespace {

// One record shared by the whole process. fail_at is an absolute index into calls, and its maximum
// value means that no failure is planned.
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
    // tellg gives -1 on failure, and the header has only 32 bits for the length, so both cases end
    // here before the cast result is used.
    if (length < 0 || static_cast<uint64_t>(length) > 0xFFFFFFFFu) return false;
    const uint64_t n = static_cast<uint64_t>(length);
    // The header size is tested first because the subtraction is unsigned and would wrap for a
    // smaller buffer. With size 10, a file of 2 bytes fits and one of 3 does not.
    if (size < PGMALGO_DO_SDM_FILE_SYSTEM::k_header_bytes || n > size - PGMALGO_DO_SDM_FILE_SYSTEM::k_header_bytes)
        return false;
    // Read into a copy first, so that a short read leaves the buffer as it
    // was.
    std::vector<unsigned char> bytes(n);
    in.seekg(0);
    if (n > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n))) return false;
    std::memcpy(buffer, PGMALGO_DO_SDM_FILE_SYSTEM::k_magic, 4);
    // Least significant byte first: a length of 0x1234 is stored as 34 12 00 00.
    for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<unsigned char>(n >> (8 * i));
    if (n > 0) std::memcpy(buffer + PGMALGO_DO_SDM_FILE_SYSTEM::k_header_bytes, bytes.data(), n);
    return true;
}

}  // namespace

bool PGMALGO_DO_SDM_FILE_SYSTEM::create_virtual_image(unsigned char* buffer, uint64_t size, const std::string& path) {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The count before the push is this call's own index. The lock is held until the push, so
    // concurrent calls cannot share an index. Failed calls are recorded too and so advance the
    // count.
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
    // Turns the relative number into an absolute index: with 3 calls recorded, n = 1 gives 4, the
    // second call from now. A new plan replaces the previous one.
    s.fail_at = s.calls.size() + n;
}

void PGMALGO_DO_SDM_FILE_SYSTEM::test_reset() {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
    s.fail_at = std::numeric_limits<size_t>::max();
}

PGMALGO_TRACE_LOG_PACKET PGMALGO_TRACE_LOG_PACKET::make(uint16_t type, const std::vector<unsigned char>& payload) {
    // The cut keeps total at or below 0xFFFF, so the two size bytes written below hold it whole.
    const size_t n = std::min<size_t>(payload.size(), 0xFFFFu - k_header_bytes);
    const uint32_t total = static_cast<uint32_t>(n) + k_header_bytes;
    std::vector<unsigned char> bytes(total);
    bytes[0] = static_cast<unsigned char>(type);
    bytes[1] = static_cast<unsigned char>(type >> 8);
    bytes[2] = static_cast<unsigned char>(total);
    bytes[3] = static_cast<unsigned char>(total >> 8);
    if (n > 0) std::memcpy(bytes.data() + k_header_bytes, payload.data(), n);
    return PGMALGO_TRACE_LOG_PACKET(std::move(bytes));
}

uint16_t PGMALGO_TRACE_LOG_PACKET::type() const {
    return m_bytes.size() < k_header_bytes ? 0 : static_cast<uint16_t>(m_bytes[0] | m_bytes[1] << 8);
}

uint16_t PGMALGO_TRACE_LOG_PACKET::size_field() const {
    return m_bytes.size() < k_header_bytes ? 0 : static_cast<uint16_t>(m_bytes[2] | m_bytes[3] << 8);
}

void PGMALGO_TRACE_LOG_MGR::set_packet_list(const std::vector<PGMALGO_TRACE_LOG_PACKET>* list) {
    m_packets = list != nullptr ? *list : std::vector<PGMALGO_TRACE_LOG_PACKET>();
}

const unsigned char* PGMALGO_TRACE_LOG_MGR::get_packet(uint16_t type, uint32_t& size, bool /*consume*/) const {
    size = 0;
    for (const PGMALGO_TRACE_LOG_PACKET& packet : m_packets) {
        // The length test matters for type 0: a packet shorter than its header also reports type 0
        // and would otherwise match.
        if (packet.bytes().size() < PGMALGO_TRACE_LOG_PACKET::k_header_bytes || packet.type() != type) continue;
        const uint32_t n = packet.size_field();
        // A mismatch moves on to the next packet, so a later sound one of the same type can still
        // answer. Bytes beyond the size field are tolerated but not counted in size.
        if (n < PGMALGO_TRACE_LOG_PACKET::k_header_bytes || n > packet.bytes().size()) continue;
        size = n;
        return packet.bytes().data();
    }
    return nullptr;
}
