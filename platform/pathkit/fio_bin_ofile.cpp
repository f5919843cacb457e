// pathkit: FIO_BIN_OFILE, the little-endian byte writer over a caller's
// stream (see fio_bin_ofile.h).
#include "pathkit/fio_bin_ofile.h"

#include <ostream>

bool FIO_BIN_OFILE::good() const { return m_stream->good(); }

FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(uint16_t value) {
    uint8_t b[2];
    fio_store_le16(b, value);
    return write(b, 2);
}

FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(uint32_t value) {
    uint8_t b[4];
    fio_store_le32(b, value);
    return write(b, 4);
}

FIO_BIN_OFILE& FIO_BIN_OFILE::write(const void* data, std::size_t n) {
    // Large buffers are handed over in pieces that fit std::streamsize.
    const char* p = static_cast<const char*>(data);
    constexpr std::size_t chunk = std::size_t{1} << 30;
    while (n > 0 && m_stream->good()) {
        const std::size_t k = n < chunk ? n : chunk;
        m_stream->write(p, static_cast<std::streamsize>(k));
        p += k;
        n -= k;
    }
    return *this;
}
