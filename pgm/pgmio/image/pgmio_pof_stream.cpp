// Checksummed file streams of the object-file containers (see
// h/pgmio_pof_stream.h). Used by the container reader and writer.
#include "pgmio_pof_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "basekit/byte_order.h"
#include "pgmio_mapped_inputs.h"
#include "streamkit/streamkit.h"

namespace {

uint16_t crc_update(uint16_t crc, const void* data, std::size_t n) {
    return static_cast<uint16_t>(pgmio_crc16_x25().update(crc, data, n));
}

// Bulk transfers move and checksum a block at a time, so the CRC reads each
// block while it is still in the cache from the copy into or out of the file
// instead of passing over the whole buffer in memory a second time. At least
// the streams' block, so the blocks still go straight between the caller's
// memory and the file.
constexpr std::size_t CRC_BLOCK = std::size_t{1} << 20;

}  // namespace

// ---------------------------------------------------------------- input

std::size_t PGMIO_CRC_IFILE::read_raw(void* dst, std::size_t n) {
    std::size_t got = 0;
    char* p = static_cast<char*>(dst);
    constexpr std::size_t chunk = std::size_t{1} << 30;
    // Nothing is taken from the stream past a compressed file's limit.
    std::size_t allowed = n;
    if (!m_exact && n > bytes_left()) {
        allowed = static_cast<std::size_t>(bytes_left());
        m_past_limit = true;
    }
    while (got < allowed && m_stream->good()) {
        const std::size_t k = (allowed - got) < chunk ? (allowed - got) : chunk;
        m_stream->read(p + got, static_cast<std::streamsize>(k));
        const auto r = m_stream->gcount();
        got += r > 0 ? static_cast<std::size_t>(r) : 0;
        if (static_cast<std::size_t>(r) < k) break;
    }
    if (got < n) std::memset(p + got, 0, n - got);
    m_position += got;
    return got;
}

PGMIO_CRC_IFILE& PGMIO_CRC_IFILE::operator>>(char& value) {
    uint8_t b = 0;
    *this >> b;
    value = static_cast<char>(b);
    return *this;
}

PGMIO_CRC_IFILE& PGMIO_CRC_IFILE::operator>>(uint8_t& value) { return read(&value, 1); }

PGMIO_CRC_IFILE& PGMIO_CRC_IFILE::operator>>(uint16_t& value) {
    uint8_t b[2];
    read(b, 2);
    value = gen_load_le16(b);
    return *this;
}

PGMIO_CRC_IFILE& PGMIO_CRC_IFILE::operator>>(uint32_t& value) {
    uint8_t b[4];
    read(b, 4);
    value = gen_load_le32(b);
    return *this;
}

PGMIO_CRC_IFILE& PGMIO_CRC_IFILE::read_string(std::string& text, std::size_t n) {
    std::string buffer(n, '\0');
    read(buffer.data(), n);
    text.assign(buffer.c_str());
    return *this;
}

PGMIO_CRC_IFILE& PGMIO_CRC_IFILE::read(void* buffer, std::size_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min(n - done, CRC_BLOCK);
        read_raw(p + done, k);
        m_crc = crc_update(m_crc, p + done, k);
        done += k;
    }
    return *this;
}

PGMIO_CRC_IFILE& PGMIO_CRC_IFILE::skip(uint64_t n, PGMIO_INPUT_HASHER* hash) {
    constexpr std::size_t block = CRC_BLOCK;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n < block ? static_cast<std::size_t>(n) + 1 : block]);
    while (n > 0 && good()) {
        const std::size_t k = n < block ? static_cast<std::size_t>(n) : block;
        read(buf.get(), k);
        if (hash != nullptr) hash->update(buf.get(), k);
        n -= k;
    }
    return *this;
}

bool PGMIO_CRC_IFILE::check_crc() {
    uint8_t b[2];
    const std::size_t got = read_raw(b, 2);
    if (got != 2) return false;
    const uint16_t stored = gen_load_le16(b);
    return stored == static_cast<uint16_t>(~m_crc);
}

int pgmio_bind_plain_size(PGMIO_CRC_IFILE& file, HTL_ZIFSTREAM& stream) {
    const int fd = stream.rdbuf()->plain_fd();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    file.set_total_size(static_cast<uint64_t>(st.st_size));
    return fd;
}

// ---------------------------------------------------------------- output

PGMIO_CRC_OFILE& PGMIO_CRC_OFILE::operator<<(char value) { return write(&value, 1); }
PGMIO_CRC_OFILE& PGMIO_CRC_OFILE::operator<<(uint8_t value) { return write(&value, 1); }

PGMIO_CRC_OFILE& PGMIO_CRC_OFILE::operator<<(uint16_t value) {
    uint8_t b[2];
    fio_store_le16(b, value);
    return write(b, 2);
}

PGMIO_CRC_OFILE& PGMIO_CRC_OFILE::operator<<(int value) { return *this << static_cast<uint32_t>(value); }

PGMIO_CRC_OFILE& PGMIO_CRC_OFILE::operator<<(uint32_t value) {
    uint8_t b[4];
    fio_store_le32(b, value);
    return write(b, 4);
}

PGMIO_CRC_OFILE& PGMIO_CRC_OFILE::write(const void* buffer, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min(n - done, CRC_BLOCK);
        m_file->write(p + done, k);
        m_crc = crc_update(m_crc, p + done, k);
        done += k;
    }
    m_position += n;
    return *this;
}

PGMIO_CRC_OFILE& PGMIO_CRC_OFILE::write_crc() {
    uint8_t b[2];
    fio_store_le16(b, static_cast<uint16_t>(~m_crc));
    m_file->write(b, 2);
    m_position += 2;
    return *this;
}
