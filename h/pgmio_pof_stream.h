// Checksummed file streams of the object-file containers.
//
// PGMIO_CRC_IFILE and PGMIO_CRC_OFILE move every field of a container file
// through a running CRC-16/X-25, so the TERMINATOR's CRC needs no second
// pass. Integers pass little-endian and the CRC sees the bytes in file
// order. Bulk buffers pass in blocks of 1 MiB, each checksummed (by the
// CRC engine, progshared/crc_engine.h) right after its copy, while it is
// still in the cache.
//
// The wrappers neither open, close nor flush their stream, and post no
// messages: stream errors stay in the stream's state for the caller to test
// (good()); the CRC is updated with whatever a read produced.
//
// Callers: the container reader and writer, and the other readers and
// writers of the same packet framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "pathkit/fio_bin_ofile.h"
#include "progshared/crc_engine.h"

class PGMIO_INPUT_HASHER;

class PGMIO_CRC_IFILE {
public:
    // Binds the caller's open stream (not owned); CRC starts at 0xFFFF.
    explicit PGMIO_CRC_IFILE(std::istream& stream) : m_stream(&stream) {}

    PGMIO_CRC_IFILE& operator>>(char& value);
    PGMIO_CRC_IFILE& operator>>(uint8_t& value);
    PGMIO_CRC_IFILE& operator>>(uint16_t& value);
    PGMIO_CRC_IFILE& operator>>(uint32_t& value);
    // Exactly n bytes into a zero-filled buffer; `text` receives the bytes up
    // to the first NUL. All n bytes enter the CRC.
    PGMIO_CRC_IFILE& read_string(std::string& text, std::size_t n);
    // n raw bytes into the caller's buffer (bytes not delivered read as 0).
    PGMIO_CRC_IFILE& read(void* buffer, std::size_t n);
    // Reads and drops n bytes, adding them to the CRC and, given a hasher,
    // to it in the same pass (each block while it is in the cache).
    PGMIO_CRC_IFILE& skip(uint64_t n, PGMIO_INPUT_HASHER* hash = nullptr);
    // Reads the 2-byte stored CRC (not added) and compares it with the
    // complement of the running CRC.
    bool check_crc();

    // The one-byte CRC step shared by reader and writer.
    static uint16_t add_byte(uint16_t crc, uint8_t byte) {
        return static_cast<uint16_t>(pgmio_crc16_x25().update_byte(crc, byte));
    }

    bool good() const { return !m_past_limit && m_stream->good(); }
    uint16_t crc() const { return m_crc; }
    // Bytes consumed so far.
    uint64_t position() const { return m_position; }
    // With the file's total plain size known (a plain, uncompressed file),
    // bytes_left() bounds lengths read from the file; otherwise it reports
    // UINT64_MAX.
    void set_total_size(uint64_t size) {
        m_total = size;
        m_exact = true;
    }
    // A compressed file, whose plain size is not known ahead: no more than
    // `limit` plain bytes are taken from the stream. bytes_left() then bounds
    // lengths by what is left of the limit, and a read past it delivers the
    // bytes up to the limit, zero fills the rest and fails (good() false), so
    // the stream inflates no further.
    void set_size_limit(uint64_t limit) {
        m_total = limit;
        m_exact = false;
    }
    // Raises the limit of set_size_limit (saturating).
    void raise_size_limit(uint64_t extra) { m_total = extra > UINT64_MAX - m_total ? UINT64_MAX : m_total + extra; }
    // Whether bytes_left() is the exact rest of the file (set_total_size).
    bool size_exact() const { return m_exact; }
    uint64_t bytes_left() const { return m_total == UINT64_MAX ? UINT64_MAX : (m_total > m_position ? m_total - m_position : 0); }

private:
    std::size_t read_raw(void* dst, std::size_t n);

    std::istream* m_stream;
    uint16_t m_crc = 0xFFFF;
    uint64_t m_position = 0;
    uint64_t m_total = UINT64_MAX;
    bool m_exact = false;
    bool m_past_limit = false;
};

class HTL_ZIFSTREAM;

// Bounds `file` by the exact size of the plain (not gzip) file `stream` has
// open, taken from the stream's own descriptor rather than from the name
// (which may by then be another file). Returns that descriptor (owned by
// the stream), or -1 for a gzip file or one whose size cannot be read, for
// which nothing is set.
int pgmio_bind_plain_size(PGMIO_CRC_IFILE& file, HTL_ZIFSTREAM& stream);

class PGMIO_CRC_OFILE {
public:
    // Binds the caller's file (not owned); CRC starts at 0xFFFF.
    explicit PGMIO_CRC_OFILE(FIO_BIN_OFILE& file) : m_file(&file) {}

    PGMIO_CRC_OFILE& operator<<(char value);
    PGMIO_CRC_OFILE& operator<<(uint8_t value);
    PGMIO_CRC_OFILE& operator<<(uint16_t value);
    PGMIO_CRC_OFILE& operator<<(int value);
    PGMIO_CRC_OFILE& operator<<(uint32_t value);
    // n raw bytes in one write, added to the CRC in one pass.
    PGMIO_CRC_OFILE& write(const void* buffer, std::size_t n);
    // Writes the complement of the running CRC (2 bytes, low first) without
    // adding it to the CRC.
    PGMIO_CRC_OFILE& write_crc();

    bool good() const { return m_file->good(); }
    uint16_t crc() const { return m_crc; }
    // Bytes handed to the file so far (the CRC bytes included).
    uint64_t position() const { return m_position; }

private:
    FIO_BIN_OFILE* m_file;
    uint16_t m_crc = 0xFFFF;
    uint64_t m_position = 0;
};
