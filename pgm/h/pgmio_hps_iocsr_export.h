// HPS IOCSR files (".hiof"): the segment record HPS_IOCSR_INFO and the
// writer object PGMIO_HPS_IOCSR_WRITER with its file writer and reader.
//
// Layout (all integers little-endian, every byte through the running
// CRC-16/X-25 of the object-file streams):
//   0   6  type text "HIOF", NUL-padded
//   6   4  format word 1
//   10     packets (2-byte tag, 4-byte length L, L bytes):
//            tag 2  DEVICE_NAME     the name and one NUL
//            tag 39 HPS_IOCSR_INFO  the header word (alignment bits 0-3,
//                                   field-id count bits 4-11, segment count
//                                   bits 12-19)
//            tag 40 segment         (id 0..4, 32-bit value) pairs, id 5, the
//                                   data bytes, zero padding to size_bytes
//   end-6 2  terminator tag 8, then two zero bytes
//   end-2 2  complement of the CRC of every byte before it, low byte first
//
// Records travel in std::vector<HPS_IOCSR_INFO*>; the owner of a list
// deletes each record's data (array) and the record
// (pgmio_delete_hps_iocsr_list does both and deletes the list).
//
// Callers: the chain element's HPS IOCSR output and reader
// (pgmio_chain_element_hps_iocsr.cpp) and outside tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_export.h"

class FIO_PATH;

struct PGMIO_EXPORT HPS_IOCSR_INFO {
    uint32_t index = 0;        // first device-database IOCSR range of the segment
    uint32_t size_bits = 0;    // IOCSR bits in the segment
    uint32_t size_bytes = 0;   // bytes stored in the file (>= ceil(size_bits / 8))
    uint32_t start_index = 0;  // first IOCSR bit of the segment in the image
    uint32_t block = 0;        // device-database ranges merged into the segment
    unsigned char* data = nullptr;  // owned (new[]), ceil(size_bits / 8) bytes
};

// Deletes every record (with its data) and the list itself; null does nothing.
PGMIO_EXPORT void pgmio_delete_hps_iocsr_list(std::vector<HPS_IOCSR_INFO*>* list);

class PGMIO_EXPORT PGMIO_HPS_IOCSR_WRITER {
public:
    PGMIO_HPS_IOCSR_WRITER();
    virtual ~PGMIO_HPS_IOCSR_WRITER();

    // Writes the records as an HPS IOCSR file at `path`, whose extension must
    // be ".hiof" (any case; internal error otherwise). The list must hold 1
    // to 255 records with size_bytes >= ceil(size_bits / 8); `header` is
    // written as given. The file is written under a temporary name and
    // renamed over `path` when complete. A failure posts
    // "Can't save or open file" with the full path and returns false; an
    // earlier file at `path` is then untouched.
    bool pgmio_write_hiof_file(const FIO_PATH& path, std::string device_name,
                               const std::vector<HPS_IOCSR_INFO*>* records, uint32_t header);

    // Reads an HPS IOCSR file. List mode: `list` points to an existing list,
    // to which every accepted segment is appended (the caller owns the new
    // records; records appended before a failing packet stay). Dump mode:
    // all three outputs null; the file is printed on standard output after a
    // successful read. Any other combination is an internal error. `text`
    // and `value` are never written.
    //
    // A missing, unreadable or shorter than 19-byte file, a wrong type text
    // or a format word with bit 0 clear posts "Can't save or open file"; any
    // damage from the first packet to the stored CRC (lengths beyond the
    // file, a bad header, a bad segment, a count mismatch, bytes after the
    // CRC, a CRC that does not match) posts "File ... is corrupted". Both
    // return false.
    bool pgmio_read_hiof_file(const FIO_PATH& path, std::vector<HPS_IOCSR_INFO*>** list, std::string* text,
                              uint32_t* value);
};
