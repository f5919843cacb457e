// algolib: the programming-algorithm library's file-system image builder
// and its programming trace-log packets (stand-in).
//
// PGMALGO_DO_SDM_FILE_SYSTEM::create_virtual_image fills a caller's buffer
// with the image of a device file-system partition holding one file. Our
// format (docs/algolib.md): the 4-byte magic "VFS1", the file's length as a
// 32-bit value least significant byte first, then the file's bytes; every
// byte after them is left as the caller filled it (0xFF).
//
// Every call is recorded for tests, and a test can make a chosen call fail.
//
// A trace-log packet (PGMALGO_TRACE_LOG_PACKET) is bytes: our 4-byte
// header, a 16-bit type then the packet's 16-bit total size (header
// included), both least significant byte first, then the payload
// (docs/algolib.md). PGMALGO_TRACE_LOG_MGR finds packets by type in a copy
// of a list.
//
// Callers: the flash mapping's file-system partition (Part of the user data
// blocks, pgm/pgmio/flash/pgmio_flash_mapping_user.cpp); the conversion
// engine's device-information file (pgm/pgmio/engine/pgmio_f2p_outputs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class PGMALGO_DO_SDM_FILE_SYSTEM {
public:
    // The image's header: magic, then the file length (LE).
    static constexpr unsigned char k_magic[4] = {'V', 'F', 'S', '1'};
    static constexpr uint64_t k_header_bytes = 8;

    // Writes the header and the bytes of the file at `path` to the start of
    // `buffer` (`size` bytes); the rest of the buffer is not touched. False,
    // with the buffer untouched, when the buffer is null, the file cannot be
    // read, header and file do not fit in `size` bytes (a file of 2^32 bytes
    // or more never fits), or a test asked this call to fail.
    static bool create_virtual_image(unsigned char* buffer, uint64_t size, const std::string& path);

    // ---- Test API -----------------------------------------------------------
    struct CALL {
        uint64_t size = 0;
        std::string path;
        bool result = false;
    };
    // Every call since the last test_reset, in order.
    static const std::vector<CALL>& test_calls();
    // Makes call number `n` (0 is the next call after this one) fail.
    static void test_fail_call(size_t n);
    // Clears the record and the planned failure.
    static void test_reset();
};

// One packet of a programming trace log, as the algorithm library records
// it: header then payload. The bytes are kept as given, so a damaged
// header (a size field below 4 or past the bytes) can be represented.
class PGMALGO_TRACE_LOG_PACKET {
public:
    static constexpr uint32_t k_header_bytes = 4;

    PGMALGO_TRACE_LOG_PACKET() = default;
    explicit PGMALGO_TRACE_LOG_PACKET(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
    // A well-formed packet of `type` holding `payload`; a payload that does
    // not fit the 16-bit size field is cut at 65,531 bytes.
    static PGMALGO_TRACE_LOG_PACKET make(uint16_t type, const std::vector<unsigned char>& payload);

    const std::vector<unsigned char>& bytes() const { return m_bytes; }
    // The header's fields; 0 for a packet shorter than its header.
    uint16_t type() const;
    uint16_t size_field() const;

private:
    std::vector<unsigned char> m_bytes;
};

// The trace-log manager: answers look-ups by packet type over its own copy
// of a packet list.
class PGMALGO_TRACE_LOG_MGR {
public:
    // Keeps a copy of the list (null empties it); the caller keeps its own.
    void set_packet_list(const std::vector<PGMALGO_TRACE_LOG_PACKET>* list);
    // The bytes of the first packet of `type` whose size field is at least 4
    // and no larger than its bytes, header first; `size` gets the size field
    // (the header's 4 bytes included). Null, with `size` 0, when there is no
    // such packet: a packet with a damaged size field is passed over, so its
    // payload is never read. The pointer stays valid until the next
    // set_packet_list. The outside manager's `consume` flag has no effect
    // here (every caller passes false).
    const unsigned char* get_packet(uint16_t type, uint32_t& size, bool consume) const;

private:
    std::vector<PGMALGO_TRACE_LOG_PACKET> m_packets;
};
