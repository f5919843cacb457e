// pathkit stand-in: FIO_BIN_IFILE, the in-memory little-endian binary reader
// (see fio_bin_file.h).
#include "pathkit/fio_bin_file.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <utility>

#include "basekit/byte_order.h"
#include "pathkit/pathkit.h"

// Fills the reader from a path, a stream or a caller's span, then decodes values out of that one
// buffer. Each way of opening starts with close(), so no position or failure of an earlier file
// survives. Reads get their bytes from take(), which checks the bounds and advances m_pos; a
// failure sets a flag that blocks take() and seek() until clear(), close() or a new open.
FIO_BIN_IFILE::FIO_BIN_IFILE(const FIO_PATH& path) { open(path); }

FIO_BIN_IFILE::FIO_BIN_IFILE(const uint8_t* data, size_t size, std::string label) {
    open_bytes(data, size, label);
}

bool FIO_BIN_IFILE::open(const FIO_PATH& path) {
    close();
    const std::string full = path.fullpath();
    m_name = path.text();
    std::ifstream in;
    // Only a regular file: a folder opens as a stream on POSIX but holds no
    // bytes, and opening a FIFO would wait for a writer.
    if (FIO_FILE_SYSTEM::is_regular_file(path)) in.open(full, std::ios::in | std::ios::binary);
    // A stream still closed here means either that the path is no regular file or that opening it
    // failed; m_name is already set, so a message can name the file.
    if (!in.is_open()) {
        set_failed(0);
        return false;
    }
    return open(in, path.text());
}

bool FIO_BIN_IFILE::open(std::istream& in, const std::string& label) {
    close();
    m_name = label;
    if (!in.good()) {
        set_failed(0);
        return false;
    }
    // Read in blocks until the end; a stream's size is not always known in
    // advance (pipes), and this never trusts one.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    constexpr size_t block = 64 * 1024;
    for (;;) {
        const size_t have = bytes->size();
        // The limit is tested between blocks: a file of exactly 1 GiB passes, gets one more read
        // that yields nothing, and is accepted, while one extra byte ends the loop and is refused
        // below.
        if (have >= max_file_size() + 1) break;
        bytes->resize(have + block);
        in.read(reinterpret_cast<char*>(bytes->data() + have), static_cast<std::streamsize>(block));
        const std::streamsize got = in.gcount();
        // Cuts the block back to what arrived. For 100000 bytes the first pass keeps 65536 and the
        // second 34464; that short read also ends the loop.
        bytes->resize(have + static_cast<size_t>(got > 0 ? got : 0));
        if (!in) break;
    }
    if (in.bad() || bytes->size() > max_file_size()) {
        set_failed(0);
        return false;
    }
    // Reading to the end sets eofbit and failbit even on success, so both are removed before the
    // caller gets the stream back.
    in.clear(in.rdstate() & ~(std::ios::eofbit | std::ios::failbit));
    // Pointer and size must be taken before the move, which leaves `bytes` null.
    m_data = bytes->data();
    m_size = bytes->size();
    m_owned = std::move(bytes);
    m_open = true;
    return true;
}

void FIO_BIN_IFILE::open_bytes(const uint8_t* data, size_t size, const std::string& label) {
    close();
    m_name = label;
    // A null pointer or a zero size both give an empty but open reader, so m_data is null exactly
    // when m_size is 0.
    m_data = size > 0 ? data : nullptr;
    m_size = data != nullptr ? size : 0;
    m_open = true;
}

void FIO_BIN_IFILE::close() {
    m_owned.reset();
    m_data = nullptr;
    m_size = 0;
    m_pos = 0;
    m_fail_offset = npos;
    m_failed = false;
    m_open = false;
    m_name.clear();
}

void FIO_BIN_IFILE::clear() {
    m_failed = false;
    m_fail_offset = npos;
}

void FIO_BIN_IFILE::set_failed(uint64_t offset) {
    if (!m_failed) m_fail_offset = offset;
    m_failed = true;
}

bool FIO_BIN_IFILE::seek(uint64_t pos) {
    if (m_failed) return false;
    if (pos > m_size) {
        set_failed(pos);
        return false;
    }
    m_pos = pos;
    return true;
}

const uint8_t* FIO_BIN_IFILE::take(size_t n) {
    if (m_failed) return nullptr;
    // Checked before any pointer is formed: with 10 bytes and m_pos 8, take(4) fails, records
    // offset 8 and leaves m_pos at 8.
    if (!contains(m_pos, n)) {
        set_failed(m_pos);
        return nullptr;
    }
    const uint8_t* p = m_data + m_pos;
    m_pos += n;
    return p;
}

bool FIO_BIN_IFILE::read(char& value) {
    const uint8_t* p = take(1);
    value = p ? static_cast<char>(p[0]) : '\0';
    return p != nullptr;
}

bool FIO_BIN_IFILE::read(unsigned char& value) {
    const uint8_t* p = take(1);
    value = p ? p[0] : 0;
    return p != nullptr;
}

bool FIO_BIN_IFILE::read(uint16_t& value) {
    const uint8_t* p = take(2);
    value = p ? gen_load_le16(p) : 0;
    return p != nullptr;
}

bool FIO_BIN_IFILE::read(int16_t& value) {
    uint16_t u = 0;
    const bool ok = read(u);
    value = static_cast<int16_t>(u);  // two's complement, defined since C++20
    return ok;
}

bool FIO_BIN_IFILE::read(uint32_t& value) {
    const uint8_t* p = take(4);
    value = p ? gen_load_le32(p) : 0;
    return p != nullptr;
}

bool FIO_BIN_IFILE::read_bytes(void* dst, size_t n) {
    // On an empty reader take(0) would return null and look like a failure, so zero bytes are
    // answered here.
    if (n == 0) return !m_failed;
    const uint8_t* p = take(n);
    if (p)
        std::memcpy(dst, p, n);
    else
        std::memset(dst, 0, n);
    return p != nullptr;
}

bool FIO_BIN_IFILE::read_u16_array(uint16_t* dst, size_t n) {
    if (n == 0) return !m_failed;
    // Without this test n * 2 could wrap to a small number and pass the bounds check.
    if (n > (SIZE_MAX / 2)) {
        set_failed(m_pos);
        return false;
    }
    const uint8_t* p = take(n * 2);
    if (!p) {
        std::memset(dst, 0, n * 2);
        return false;
    }
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, p, n * 2);
    } else {
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    }
    return true;
}
