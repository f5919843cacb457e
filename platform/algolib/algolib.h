// algolib: the programming-algorithm library's file-system image builder
// (stand-in).
//
// PGMALGO_DO_SDM_FILE_SYSTEM::create_virtual_image fills a caller's buffer
// with the image of a device file-system partition holding one file. Our
// format (docs/algolib.md): the 4-byte magic "VFS1", the file's length as a
// 32-bit value least significant byte first, then the file's bytes; every
// byte after them is left as the caller filled it (0xFF).
//
// Every call is recorded for tests, and a test can make a chosen call fail.
//
// Callers: the flash mapping's file-system partition (Part of the user data
// blocks, pgm/pgmio/flash/pgmio_flash_mapping_user.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
