// pathkit: the binary input file FIO_BIN_IFILE.
//
// A bounds-checked little-endian reader over a whole file held in memory.
// open() loads the file (or the rest of a stream) once; every read then
// decodes from that buffer, so the readers of binary device-database files
// (programming-control files and the like) make no system call per value.
// The same reader also runs over a caller's byte span, which is how tests
// and fuzz drivers feed it bytes without touching the disk.
//
// Reads take exactly the width of their value: one byte (char / unsigned
// char), 16 bits signed or unsigned, 32 bits unsigned; values are
// little-endian and may sit at any (unaligned) position. A read that needs
// more bytes than are left fails: the value becomes 0, the position stays
// where the read began, and the file enters its failed state. The failure is
// sticky: until clear(), every read fails (giving 0) and seek does nothing,
// so a walk over a damaged file can run to its end and test good() once.
// fail_offset() tells where the first failing operation began.
//
// Copies share the loaded bytes (a copy is cheap and reads independently).
// A file opened over a caller's span does not own the bytes: they must
// outlive every reader that uses them.
//
// Used by the programming-control file reader of vellum and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class FIO_PATH;

class FIO_BIN_IFILE {
public:
    // Nothing open: size 0, not open; every read fails.
    FIO_BIN_IFILE() = default;
    // Opens at once, as open(path); test is_open() / good() afterwards.
    explicit FIO_BIN_IFILE(const FIO_PATH& path);
    // Reads over a caller's bytes without copying them (see above).
    FIO_BIN_IFILE(const uint8_t* data, size_t size, std::string label = "(memory)");
    FIO_BIN_IFILE(const FIO_BIN_IFILE&) = default;
    FIO_BIN_IFILE(FIO_BIN_IFILE&&) noexcept = default;
    FIO_BIN_IFILE& operator=(const FIO_BIN_IFILE&) = default;
    FIO_BIN_IFILE& operator=(FIO_BIN_IFILE&&) noexcept = default;
    ~FIO_BIN_IFILE() = default;

    // Loads the whole file at the full path of `path` and positions at 0.
    // False (and nothing open, failed state) when it cannot be read: missing,
    // not a regular file (a folder, a FIFO, a device), unreadable, or larger
    // than max_file_size().
    bool open(const FIO_PATH& path);
    // Loads everything from the stream's current position to its end; the
    // first byte loaded is position 0. False (failed state) when the stream
    // is not good to begin with, breaks while reading, or holds more than
    // max_file_size() bytes. `label` names the file in messages.
    bool open(std::istream& in, const std::string& label);
    // Reads over a caller's bytes (not copied; see above).
    void open_bytes(const uint8_t* data, size_t size, const std::string& label = "(memory)");
    // Drops the bytes; afterwards as default-constructed.
    void close();

    bool is_open() const { return m_open; }
    // The path given to open(), or the label.
    const std::string& name() const { return m_name; }

    // State: good() until a read or seek fails; clear() returns to good
    // (the position is kept).
    bool good() const { return !m_failed; }
    bool fail() const { return m_failed; }
    explicit operator bool() const { return !m_failed; }
    void clear();
    // Where the first failing read or seek began (the requested position for
    // a seek); npos while the file is good.
    static constexpr uint64_t npos = ~uint64_t{0};
    uint64_t fail_offset() const { return m_fail_offset; }

    // Size in bytes; 0 when nothing is open.
    uint64_t size() const { return m_size; }
    // The current absolute position.
    uint64_t tell() const { return m_pos; }
    // Bytes from the current position to the end.
    uint64_t remaining() const { return m_size - m_pos; }
    // Whether [pos, pos + n) lies inside the file (no overflow for any
    // values).
    bool contains(uint64_t pos, uint64_t n) const { return pos <= m_size && n <= m_size - pos; }

    // Absolute seek to 0..size() (size() itself is the end, where the next
    // read fails). A position past the end fails. On a failed file: does
    // nothing and returns false.
    bool seek(uint64_t pos);

    // Exact reads (see above); true on success.
    bool read(char& value);
    bool read(unsigned char& value);
    bool read(int16_t& value);
    bool read(uint16_t& value);
    bool read(uint32_t& value);
    // n raw bytes; on failure `dst` is zero-filled, as every failed read
    // gives zeros.
    bool read_bytes(void* dst, size_t n);
    // n little-endian 16-bit words in one step (one bounds check, one copy).
    bool read_u16_array(uint16_t* dst, size_t n);

    // The loaded bytes (null when nothing is open).
    const uint8_t* data() const { return m_data; }

    // The largest file open() loads (1 GiB): a binary control file is far
    // smaller, and a larger one is treated as unreadable rather than loaded.
    static constexpr uint64_t max_file_size() { return uint64_t{1} << 30; }

private:
    // Common bounds check of a read of n bytes: on success returns the
    // address of the bytes and advances; on failure enters the failed state
    // and returns null.
    const uint8_t* take(size_t n);
    void set_failed(uint64_t offset);

    std::shared_ptr<const std::vector<uint8_t>> m_owned;
    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
    uint64_t m_fail_offset = npos;
    bool m_failed = false;
    bool m_open = false;
    std::string m_name;
};
