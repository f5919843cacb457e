// pathkit: the binary output file FIO_BIN_OFILE.
//
// A byte-exact little-endian writer over a caller's std::ostream (for the
// object files, the compressed-capable HTL_ZOFSTREAM of streamkit). Values
// are written with exactly their width: one byte, 16 bits, 32 bits; raw
// buffers go to the stream in one call. The stream is not owned: the
// caller opens, closes and checks it; good() mirrors the stream's state.
//
// Used by the checksummed output stream of the container writer and by any
// writer of little-endian binary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

class FIO_BIN_OFILE {
public:
    explicit FIO_BIN_OFILE(std::ostream& stream) : m_stream(&stream) {}

    bool good() const;
    std::ostream& stream() const { return *m_stream; }

    FIO_BIN_OFILE& operator<<(char value) { return write(&value, 1); }
    FIO_BIN_OFILE& operator<<(unsigned char value) { return write(&value, 1); }
    FIO_BIN_OFILE& operator<<(uint16_t value);
    FIO_BIN_OFILE& operator<<(int16_t value) { return *this << static_cast<uint16_t>(value); }
    FIO_BIN_OFILE& operator<<(uint32_t value);
    FIO_BIN_OFILE& operator<<(int32_t value) { return *this << static_cast<uint32_t>(value); }
    // n raw bytes in one call to the stream (nothing for n = 0).
    FIO_BIN_OFILE& write(const void* data, std::size_t n);

private:
    std::ostream* m_stream;
};

// Little-endian encoders shared by the writers.
inline void fio_store_le16(uint8_t* dst, uint16_t v) {
    dst[0] = static_cast<uint8_t>(v);
    dst[1] = static_cast<uint8_t>(v >> 8);
}
inline void fio_store_le32(uint8_t* dst, uint32_t v) {
    dst[0] = static_cast<uint8_t>(v);
    dst[1] = static_cast<uint8_t>(v >> 8);
    dst[2] = static_cast<uint8_t>(v >> 16);
    dst[3] = static_cast<uint8_t>(v >> 24);
}
