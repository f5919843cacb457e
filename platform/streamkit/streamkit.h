// streamkit: compressed-capable file streams, MD5 digests and regular
// expressions (the stand-in for the suite's stream library).
//
//  - HTL_ZIFSTREAM: a std::istream that delivers the plain bytes of a gzip
//    file (one or more members) and of a plain file alike. Used wherever
//    object files are read: the checksummed file streams, the container reader
//    and writer, the input prechecks, the object-model tag parser and file
//    writer, and the HPS IOCSR files.
//  - HTL_ZOFSTREAM: a std::ostream that writes gzip when asked to compress and
//    the bytes unchanged otherwise (object files, raw binary files, STAPL
//    text, fault-injection files: the object-model tag parser, the output
//    file writers, the JTAG and STAPL writers, the security and key-programming
//    writers, and the fault-injection writer).
//  - HTL_MD5: the MD5 digest of texts, byte buffers and whole streams
//    (the HPS hand-off ID file and the signature report).
//  - HTL_REGEXP: a std::regex search (certificate subject names in the
//    attestation root files).
//
// Both streams move data in blocks of 256 KiB or more (zlib's gzbuffer, and
// bulk xsgetn/xsputn that bypass the stream buffer for large transfers); a
// byte-by-byte caller only touches the in-memory buffer.
//
// The numeric modes of the original callers (33 = in|binary,
// 34 = out|binary, 2 = out) are host-runtime values: here the modes are
// std::ios_base::openmode flags.
// The compressed format is gzip (RFC 1952), so `gzip -dc` reads what
// HTL_ZOFSTREAM writes and HTL_ZIFSTREAM reads what gzip writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <regex>
#include <streambuf>
#include <string>
#include <string_view>

#include "basekit/evp_digest.h"

struct gzFile_s;      // zlib's gzip file state (zlib.h stays out of this header)

// The share-mode value that every caller passes to the stream opens (16, a
// host-runtime sharing value). POSIX has no share modes: the argument is
// accepted and ignored.
inline constexpr int HTL_SHARE_DEFAULT = 16;

// zlib's "default compression" level (6), the value every caller passes.
inline constexpr int HTL_DEFAULT_COMPRESSION_LEVEL = -1;

// Block size of the streams: zlib's own buffer (gzbuffer) and the stream
// buffer's unit of transfer. Transfers of at least this size go straight
// between the caller's memory and zlib.
inline constexpr std::size_t HTL_STREAM_BLOCK = 256 * 1024;

// Test hook for write-failure paths: every output stream opened after
// htl_test_fail_writes_after(n) accepts its first n plain bytes and then
// fails as a full disk would (the write sets badbit, close() fails).
// htl_test_clear_write_failure() ends it; streams already open keep the limit
// they were opened with.
void htl_test_fail_writes_after(uint64_t bytes);
void htl_test_clear_write_failure();

// Test hook for bounds on inflation: the plain bytes that input streams have
// taken from their files (through zlib) since the last reset, over all
// streams. Read-ahead into a stream's buffer counts.
uint64_t htl_test_plain_bytes_read();
void htl_test_reset_plain_bytes_read();

// The stream buffer behind HTL_ZIFSTREAM and HTL_ZOFSTREAM: one gzip file
// (read: gzip or plain, write: gzip or transparent) with a block-sized buffer.
class HTL_ZSTREAMBUF : public std::streambuf {
public:
    HTL_ZSTREAMBUF() = default;
    ~HTL_ZSTREAMBUF() override;
    HTL_ZSTREAMBUF(const HTL_ZSTREAMBUF&) = delete;
    HTL_ZSTREAMBUF& operator=(const HTL_ZSTREAMBUF&) = delete;

    // Opens `name` for reading (gzip or plain, decided by the file's first
    // bytes). Only a regular file opens: a folder, a FIFO, a device or a
    // socket fails at once (never waits for a writer), as does a missing or
    // unreadable file. Returns success.
    bool open_read(const char* name);
    // Opens `name` for writing: created, or truncated unless `append`. With
    // `compress` the bytes are written as a gzip member at `level` (-1 for
    // zlib's default, 0 to 9); otherwise they go to the file unchanged.
    // With `flush_through`, pubsync() also pushes the bytes into the file
    // (a zlib sync flush when compressing); otherwise a sync only hands
    // them to zlib, which writes in whole blocks.
    bool open_write(const char* name, bool append, bool compress, int level, bool flush_through);
    // The same over a copy of the descriptor `fd` (open for writing; the
    // caller's stays open), written from where it stands: for a file that
    // must not be opened again by name.
    bool open_write(int fd, bool compress, int level, bool flush_through);
    // Writes what is buffered and closes the file. False when anything
    // failed since the open (a write, a decode error, the final flush or
    // the close itself). Closing a closed buffer returns false.
    bool close();
    bool is_open() const { return m_file != nullptr; }
    // The descriptor of a file open for reading whose bytes are read as they
    // are (not gzip), for reading or mapping them beside the stream without
    // opening the file again by name (which may by then be another file);
    // -1 otherwise. Owned by the stream: valid until close().
    int plain_fd();
    // True once reading met a broken gzip stream (bad data, truncated
    // member, wrong check value) or writing failed.
    bool has_error() const { return m_error; }
    // zlib's text for the last error, or "" when there was none.
    std::string error_text() const;
    // The stream whose badbit is set when an error is met while reading
    // (so a failed decode is not mistaken for the end of the file).
    void set_owner(std::ios* owner) { m_owner = owner; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* s, std::streamsize n) override;
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int sync() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    enum class MODE { CLOSED, READ, WRITE };
    // Reads up to n bytes from zlib into dst; -1 on error (and marks it).
    std::streamsize read_some(char* dst, std::size_t n);
    bool write_all(const char* src, std::size_t n);
    bool flush_put_area();
    void mark_error();
    // Takes `fd` (closed on failure) as the file read or written through
    // zlib in `mode`, with a buffer of `buffer_size` bytes; the file, the
    // buffer and the error state set. False when zlib refuses the
    // descriptor; a failed allocation of the buffer throws (`fd` closed).
    bool attach(int fd, const char* gz_mode, MODE mode, std::size_t buffer_size);
    // Takes `fd` (closed on failure) as the file written through zlib.
    bool write_to(int fd, const std::string& mode, bool flush_through);

    gzFile_s* m_file = nullptr;
    int m_fd = -1;  // the file under m_file while reading
    MODE m_mode = MODE::CLOSED;
    bool m_error = false;
    std::string m_error_text;
    bool m_flush_through = false;
    std::ios* m_owner = nullptr;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_buffer_size = 0;
    // Plain bytes written since the open, and the test hook's limit.
    uint64_t m_written = 0;
    uint64_t m_write_limit = UINT64_MAX;
};

// Input stream of gzip and plain files. A decode error (corrupt or truncated
// gzip data) sets badbit, besides the eofbit/failbit of the short read.
// Seeking (seekg/tellg) works on the plain-byte positions, forward and back
// (backwards re-reads from the start of the file); seeking from the end is
// not supported and fails.
class HTL_ZIFSTREAM : public std::istream {
public:
    HTL_ZIFSTREAM();
    // Opens at once, as open(name, mode, nullptr, HTL_SHARE_DEFAULT).
    explicit HTL_ZIFSTREAM(const char* name, std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary);
    ~HTL_ZIFSTREAM() override;

    // Opens `name` for input. `mode` is ORed with `in`; `binary` changes
    // nothing (bytes are never translated) and `ate` is ignored; an output
    // mode (out, app, trunc) fails. `key` is a decryption key for encrypted streams, which this
    // stand-in does not support: any non-null key fails the open (no caller
    // passes one). `share` is the host's share mode, ignored (callers pass
    // 16). On success the state is cleared; on failure failbit is set. As
    // for std::ifstream, opening a stream that is already open fails and
    // leaves the open file as it was.
    void open(const char* name, std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary,
              const unsigned char* key = nullptr, int share = HTL_SHARE_DEFAULT);
    // Closes the file; failbit when it was not open.
    void close();
    bool is_open() const { return m_buf.is_open(); }
    HTL_ZSTREAMBUF* rdbuf() const { return const_cast<HTL_ZSTREAMBUF*>(&m_buf); }

private:
    HTL_ZSTREAMBUF m_buf;
};

// Output stream that writes gzip or plain bytes. A failed write sets badbit;
// a failed close sets failbit. The destructor closes the file.
class HTL_ZOFSTREAM : public std::ostream {
public:
    // Callers construct with no name and the mode (2 = out in their calls),
    // then open. With a name, opens at once without compression.
    explicit HTL_ZOFSTREAM(const char* name = nullptr, std::ios_base::openmode mode = std::ios_base::out);
    ~HTL_ZOFSTREAM() override;

    // Opens `name` for output. The arguments, in the order callers pass them
    // (name, 34, compress, nullptr, 16, -1, true):
    //  - mode: ORed with `out`. `app` appends (to a gzip file that is a
    //    further gzip member, which gzip readers concatenate); otherwise the
    //    file is created or truncated. `binary` changes nothing; `in` fails.
    //  - compress: true writes a gzip member, false the bytes unchanged.
    //  - key: an encryption key for encrypted streams, not supported: a
    //    non-null key fails the open and creates no file.
    //  - share: the host's share mode (16), ignored.
    //  - level: the compression level, -1 for zlib's default (6) or 0 to 9;
    //    any other value fails the open. Ignored without compression.
    //  - buffered: true (every caller) collects the bytes in whole blocks,
    //    and flush() only hands them to zlib; false makes every flush()
    //    push the bytes through to the file (a sync flush when compressing,
    //    which costs compression ratio).
    // On success the state is cleared; on failure failbit is set. Opening an
    // open stream fails and leaves the open file as it was.
    void open(const char* name, std::ios_base::openmode mode, bool compress, const unsigned char* key = nullptr,
              int share = HTL_SHARE_DEFAULT, int level = HTL_DEFAULT_COMPRESSION_LEVEL, bool buffered = true);
    // Opens a copy of the descriptor `fd` (the caller's stays open) for
    // output as above: for a file already made (FIO_TEMP_OUTPUT's), which
    // is never opened again by name.
    void open(int fd, bool compress, int level = HTL_DEFAULT_COMPRESSION_LEVEL, bool buffered = true);
    // Writes out the buffer and closes the file; failbit when anything
    // failed since the open, or when the stream was not open.
    void close();
    bool is_open() const { return m_buf.is_open(); }
    HTL_ZSTREAMBUF* rdbuf() const { return const_cast<HTL_ZSTREAMBUF*>(&m_buf); }

private:
    HTL_ZSTREAMBUF m_buf;
};

// MD5 digest (RFC 1321) through OpenSSL 3's EVP interface.
//
// Construct empty and update() piece by piece, then finalize(); or construct
// from a text or a stream, which digests it and finalizes at once.
// update() after finalize() is ignored. hex_digest() gives the 32 lower-case
// hexadecimal digits of the finalized digest; asked before finalize(), it
// gives the digest of what was added so far without finalizing.
class HTL_MD5 {
public:
    HTL_MD5();
    // The digest of the text up to its terminating NUL (the NUL excluded);
    // a null text counts as empty.
    explicit HTL_MD5(const char* text);
    explicit HTL_MD5(const std::string& text);
    // The digest of everything the stream delivers from its current position
    // to its end (read in 1 MiB chunks). A stream that is already failed
    // contributes nothing. The stream is left at its end (eofbit|failbit).
    explicit HTL_MD5(std::istream& in);
    ~HTL_MD5();
    HTL_MD5(HTL_MD5&& other) noexcept;
    HTL_MD5& operator=(HTL_MD5&& other) noexcept;
    HTL_MD5(const HTL_MD5&) = delete;
    HTL_MD5& operator=(const HTL_MD5&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view text);
    void update(const char* text);
    // Adds everything the stream delivers up to its end.
    void update(std::istream& in);
    void finalize();
    bool is_finalized() const { return m_finalized; }
    // The 16 digest bytes (see hex_digest for the timing).
    std::array<uint8_t, 16> digest() const;
    std::string hex_digest() const;

private:
    GEN_EVP_DIGEST m_evp;
    bool m_finalized = false;
    std::array<uint8_t, 16> m_digest{};
};

// Regular expression search (std::regex, ECMAScript grammar).
//
// The second constructor argument is case sensitivity: true (the one caller,
// the attestation-root writer) matches letters exactly, false ignores their
// case. A pattern that std::regex rejects makes an expression that never
// matches (is_valid() is false); nothing is thrown.
//
// match(text, pos, len) searches the range [pos, pos + len) of the text
// (clipped to the text; len = npos means "to the end") for the first
// match and gives its position in the whole text, or -1 for none. The
// range is taken as the subject: "^" matches at pos. Meant for short texts
// such as certificate subject values: std::regex recurses per character.
class HTL_REGEXP {
public:
    static constexpr std::size_t npos = std::string::npos;

    HTL_REGEXP(const std::string& pattern, bool case_sensitive = true);
    bool is_valid() const { return m_valid; }
    long match(std::string_view text, std::size_t pos = 0, std::size_t len = npos) const;

private:
    std::regex m_regex;
    bool m_valid = false;
};
