// streamkit stand-in: gzip/plain streams over zlib's gz* interface, MD5
// through OpenSSL 3 EVP, regular expressions through std::regex.
#include "streamkit/streamkit.h"

#include "basekit/no_cancel.h"

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "basekit/no_cancel.h"

namespace {

// Largest single gzread/gzwrite request: both take an unsigned length and
// report through an int.
constexpr std::size_t MAX_GZ_CHUNK = std::size_t(1) << 30;

// The read buffer is twice zlib's block: zlib then decompresses (or copies)
// straight into it instead of going through its own output buffer.
constexpr std::size_t READ_BUFFER = 2 * HTL_STREAM_BLOCK;
constexpr std::size_t WRITE_BUFFER = HTL_STREAM_BLOCK;

// Opens with O_CLOEXEC and retries on EINTR.
int open_fd(const char* name, int flags, mode_t perms = 0) {
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC, perms);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// gzclose of `file` with cancellation held off: it closes the descriptor
// and frees the handle, and is no cancellation point.
void close_gz(gzFile file) {
    BK_NO_CANCEL hold;
    gzclose(file);
}

// A gz handle over `fd`, with zlib's buffer of HTL_STREAM_BLOCK bytes; null
// (and `fd` closed) when either fails.
gzFile open_gz(int fd, const char* mode) {
    gzFile file = gzdopen(fd, mode);
    if (file == nullptr) {
        bk_close_fd(fd);
        return nullptr;
    }
    if (gzbuffer(file, HTL_STREAM_BLOCK) != 0) {
        close_gz(file);
        return nullptr;
    }
    return file;
}

}  // namespace

// ---------------------------------------------------------------------------
// HTL_ZSTREAMBUF

HTL_ZSTREAMBUF::~HTL_ZSTREAMBUF() {
    if (m_file != nullptr) close();
}

bool HTL_ZSTREAMBUF::attach(int fd, const char* gz_mode, MODE mode, std::size_t buffer_size) {
    gzFile file = open_gz(fd, gz_mode);
    if (file == nullptr) return false;
    try {
        m_buffer.reset(new char[buffer_size]);
    } catch (...) {
        close_gz(file);
        throw;
    }
    m_buffer_size = buffer_size;
    m_file = file;
    m_mode = mode;
    m_error = false;
    m_error_text.clear();
    return true;
}

bool HTL_ZSTREAMBUF::open_read(const char* name) {
    if (m_file != nullptr || name == nullptr || *name == '\0') return false;
    // Opened without blocking and kept only when it is a regular file: a
    // FIFO would otherwise hold the open until a writer comes, and a folder,
    // a device or a socket holds no file to read. Reads then block as usual.
    int fd = open_fd(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        bk_close_fd(fd);
        return false;
    }
    if (!attach(fd, "rb", MODE::READ, READ_BUFFER)) return false;
    m_fd = fd;
    setg(m_buffer.get(), m_buffer.get(), m_buffer.get());
    setp(nullptr, nullptr);
    return true;
}

namespace {
std::atomic<uint64_t> g_test_write_limit{UINT64_MAX};

std::atomic<uint64_t> g_plain_bytes_read{0};
}  // namespace

uint64_t htl_test_plain_bytes_read() { return g_plain_bytes_read.load(std::memory_order_relaxed); }
void htl_test_reset_plain_bytes_read() { g_plain_bytes_read.store(0, std::memory_order_relaxed); }

void htl_test_fail_writes_after(uint64_t bytes) { g_test_write_limit.store(bytes); }
void htl_test_clear_write_failure() { g_test_write_limit.store(UINT64_MAX); }

int HTL_ZSTREAMBUF::plain_fd() {
    return m_mode == MODE::READ && gzdirect(m_file) == 1 ? m_fd : -1;
}

namespace {
// zlib's mode for writing: "wb" with a level digit compresses; "T" writes
// transparently (plain).
std::string gz_write_mode(bool compress, int level) {
    std::string mode = "wb";
    if (!compress) {
        mode += 'T';
    } else if (level >= 0) {
        mode += static_cast<char>('0' + level);
    }
    return mode;
}
}  // namespace

bool HTL_ZSTREAMBUF::open_write(const char* name, bool append, bool compress, int level, bool flush_through) {
    if (m_file != nullptr || name == nullptr || *name == '\0') return false;
    if (level < -1 || level > 9) return false;
    const std::string mode = gz_write_mode(compress, level);
    int fd = open_fd(name, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return false;
    return write_to(fd, mode, flush_through);
}

bool HTL_ZSTREAMBUF::open_write(int fd, bool compress, int level, bool flush_through) {
    if (m_file != nullptr || fd < 0) return false;
    if (level < -1 || level > 9) return false;
    const std::string mode = gz_write_mode(compress, level);
    // A descriptor of the stream's own: the caller's stays open.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    return write_to(own, mode, flush_through);
}

bool HTL_ZSTREAMBUF::write_to(int fd, const std::string& mode, bool flush_through) {
    if (!attach(fd, mode.c_str(), MODE::WRITE, WRITE_BUFFER)) return false;
    m_flush_through = flush_through;
    m_written = 0;
    m_write_limit = g_test_write_limit.load();
    setg(nullptr, nullptr, nullptr);
    setp(m_buffer.get(), m_buffer.get() + m_buffer_size);
    return true;
}

bool HTL_ZSTREAMBUF::close() {
    if (m_file == nullptr) return false;
    // The last flush and gzclose run with cancellation held off (a close is
    // no cancellation point: it runs from destructors too), and the stream
    // is closed in its own state before gzclose frees the handle.
    BK_NO_CANCEL hold;
    bool ok = !m_error;
    if (m_mode == MODE::WRITE && !flush_put_area()) ok = false;
    gzFile file = m_file;
    m_file = nullptr;
    m_fd = -1;
    m_mode = MODE::CLOSED;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    m_buffer.reset();
    m_buffer_size = 0;
    // gzclose reports a failed final write or close, and for a reader a
    // gzip member that ended early.
    const int rc = gzclose(file);
    if (rc != Z_OK) {
        ok = false;
        if (!m_error) {
            m_error = true;
            m_error_text = rc == Z_ERRNO ? std::strerror(errno) : zError(rc);
        }
    }
    return ok;
}

std::string HTL_ZSTREAMBUF::error_text() const { return m_error_text; }

void HTL_ZSTREAMBUF::mark_error() {
    if (!m_error) {
        m_error = true;
        int errnum = Z_OK;
        const char* text = m_file != nullptr ? gzerror(m_file, &errnum) : nullptr;
        m_error_text = (text != nullptr && *text != '\0') ? text : "stream error";
    }
    // A failed decode must not pass for the end of the file.
    if (m_owner != nullptr) m_owner->setstate(std::ios_base::badbit);
}

std::streamsize HTL_ZSTREAMBUF::read_some(char* dst, std::size_t n) {
    if (m_error) return -1;
    n = std::min(n, MAX_GZ_CHUNK);
    int got = gzread(m_file, dst, static_cast<unsigned>(n));
    if (got < 0) {
        mark_error();
        return -1;
    }
    g_plain_bytes_read.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    if (got == 0) {
        // End of input, or a gzip member that stopped short (zlib then
        // returns 0 with Z_BUF_ERROR recorded).
        int errnum = Z_OK;
        gzerror(m_file, &errnum);
        if (errnum != Z_OK) {
            mark_error();
            return -1;
        }
    }
    return got;
}

HTL_ZSTREAMBUF::int_type HTL_ZSTREAMBUF::underflow() {
    if (m_mode != MODE::READ) return traits_type::eof();
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::streamsize got = read_some(m_buffer.get(), m_buffer_size);
    if (got <= 0) {
        setg(m_buffer.get(), m_buffer.get(), m_buffer.get());
        return traits_type::eof();
    }
    setg(m_buffer.get(), m_buffer.get(), m_buffer.get() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize HTL_ZSTREAMBUF::xsgetn(char_type* s, std::streamsize n) {
    if (m_mode != MODE::READ || n <= 0) return 0;
    std::streamsize done = 0;
    while (done < n) {
        std::streamsize avail = egptr() - gptr();
        if (avail > 0) {
            std::streamsize take = std::min(avail, n - done);
            std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
            gbump(static_cast<int>(take));
            done += take;
            continue;
        }
        std::size_t want = static_cast<std::size_t>(n - done);
        if (want >= m_buffer_size) {
            // Large request: straight from zlib into the caller's memory.
            std::streamsize got = read_some(s + done, want);
            if (got <= 0) break;
            done += got;
            if (static_cast<std::size_t>(got) < std::min(want, MAX_GZ_CHUNK)) break;  // end of input
        } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
            break;
        }
    }
    return done;
}

bool HTL_ZSTREAMBUF::write_all(const char* src, std::size_t n) {
    if (m_error) return false;
    if (n > m_write_limit - m_written) {
        // Test hook: take what fits under the limit, then fail.
        const std::size_t fits = static_cast<std::size_t>(m_write_limit - m_written);
        if (fits > 0 && gzwrite(m_file, src, static_cast<unsigned>(std::min(fits, MAX_GZ_CHUNK))) > 0)
            m_written = m_write_limit;
        mark_error();
        return false;
    }
    m_written += n;
    while (n > 0) {
        std::size_t chunk = std::min(n, MAX_GZ_CHUNK);
        int put = gzwrite(m_file, src, static_cast<unsigned>(chunk));
        if (put <= 0) {
            mark_error();
            return false;
        }
        src += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool HTL_ZSTREAMBUF::flush_put_area() {
    if (m_mode != MODE::WRITE) return false;
    std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    bool ok = pending == 0 || write_all(pbase(), pending);
    setp(m_buffer.get(), m_buffer.get() + m_buffer_size);
    return ok && !m_error;
}

HTL_ZSTREAMBUF::int_type HTL_ZSTREAMBUF::overflow(int_type ch) {
    if (m_mode != MODE::WRITE || m_error) return traits_type::eof();
    if (!flush_put_area()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize HTL_ZSTREAMBUF::xsputn(const char_type* s, std::streamsize n) {
    if (m_mode != MODE::WRITE || m_error || n <= 0) return 0;
    std::size_t size = static_cast<std::size_t>(n);
    std::size_t room = static_cast<std::size_t>(epptr() - pptr());
    if (size <= room) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    if (!flush_put_area()) return 0;
    if (size >= m_buffer_size) {
        // Large write: straight from the caller's memory into zlib.
        return write_all(s, size) ? n : 0;
    }
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(size));
    return n;
}

int HTL_ZSTREAMBUF::sync() {
    if (m_mode != MODE::WRITE) return 0;
    if (!flush_put_area()) return -1;
    if (m_flush_through && gzflush(m_file, Z_SYNC_FLUSH) != Z_OK) {
        mark_error();
        return -1;
    }
    return 0;
}

HTL_ZSTREAMBUF::pos_type HTL_ZSTREAMBUF::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode which) {
    const pos_type fail = pos_type(off_type(-1));
    if (m_file == nullptr || m_error) return fail;
    if (m_mode == MODE::WRITE) {
        // Only the position can be asked (tellp); the gzip stream cannot move.
        if (!(which & std::ios_base::out) || dir != std::ios_base::cur || off != 0) return fail;
        z_off_t at = gztell(m_file);
        if (at < 0) return fail;
        return pos_type(off_type(at) + (pptr() - pbase()));
    }
    if (!(which & std::ios_base::in)) return fail;
    z_off_t zpos = gztell(m_file);  // plain-byte position after the buffered bytes
    if (zpos < 0) return fail;
    off_type here = off_type(zpos) - (egptr() - gptr());
    off_type target;
    if (dir == std::ios_base::beg) {
        target = off;
    } else if (dir == std::ios_base::cur) {
        if (off == 0) return pos_type(here);
        if (off > 0 && here > std::numeric_limits<off_type>::max() - off) return fail;
        target = here + off;
    } else {
        return fail;  // the plain length of a gzip file is not known in advance
    }
    if (target < 0) return fail;
    off_type buffer_start = off_type(zpos) - (egptr() - eback());
    if (target >= buffer_start && target <= off_type(zpos)) {
        setg(eback(), eback() + (target - buffer_start), egptr());
        return pos_type(target);
    }
    if (gzseek(m_file, static_cast<z_off_t>(target), SEEK_SET) < 0) {
        mark_error();
        return fail;
    }
    setg(m_buffer.get(), m_buffer.get(), m_buffer.get());
    return pos_type(target);
}

HTL_ZSTREAMBUF::pos_type HTL_ZSTREAMBUF::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// ---------------------------------------------------------------------------
// HTL_ZIFSTREAM

HTL_ZIFSTREAM::HTL_ZIFSTREAM() : std::istream(nullptr) {
    init(&m_buf);
    m_buf.set_owner(this);
}

HTL_ZIFSTREAM::HTL_ZIFSTREAM(const char* name, std::ios_base::openmode mode) : HTL_ZIFSTREAM() {
    open(name, mode);
}

HTL_ZIFSTREAM::~HTL_ZIFSTREAM() {
    m_buf.set_owner(nullptr);
    if (m_buf.is_open()) m_buf.close();
}

void HTL_ZIFSTREAM::open(const char* name, std::ios_base::openmode mode, const unsigned char* key, int share) {
    (void)share;  // no share modes on POSIX
    const std::ios_base::openmode output = std::ios_base::out | std::ios_base::app | std::ios_base::trunc;
    if ((mode & output) || key != nullptr || !m_buf.open_read(name)) {
        setstate(std::ios_base::failbit);
        return;
    }
    clear();
}

void HTL_ZIFSTREAM::close() {
    if (!m_buf.close()) setstate(std::ios_base::failbit);
}

// ---------------------------------------------------------------------------
// HTL_ZOFSTREAM

HTL_ZOFSTREAM::HTL_ZOFSTREAM(const char* name, std::ios_base::openmode mode) : std::ostream(nullptr) {
    init(&m_buf);
    if (name != nullptr) open(name, mode, false);
}

HTL_ZOFSTREAM::~HTL_ZOFSTREAM() {
    if (m_buf.is_open()) m_buf.close();
}

void HTL_ZOFSTREAM::open(const char* name, std::ios_base::openmode mode, bool compress, const unsigned char* key,
                         int share, int level, bool buffered) {
    (void)share;  // no share modes on POSIX
    if ((mode & std::ios_base::in) || key != nullptr ||
        !m_buf.open_write(name, (mode & std::ios_base::app) != 0, compress, level, !buffered)) {
        setstate(std::ios_base::failbit);
        return;
    }
    clear();
}

void HTL_ZOFSTREAM::open(int fd, bool compress, int level, bool buffered) {
    if (!m_buf.open_write(fd, compress, level, !buffered)) {
        setstate(std::ios_base::failbit);
        return;
    }
    clear();
}

void HTL_ZOFSTREAM::close() {
    if (!m_buf.close()) setstate(std::ios_base::failbit);
}

// ---------------------------------------------------------------------------
// HTL_MD5

HTL_MD5::HTL_MD5() : m_evp(GEN_DIGEST_KIND::MD5) {}

HTL_MD5::HTL_MD5(const char* text) : HTL_MD5() {
    update(text);
    finalize();
}

HTL_MD5::HTL_MD5(const std::string& text) : HTL_MD5() {
    update(std::string_view(text));
    finalize();
}

HTL_MD5::HTL_MD5(std::istream& in) : HTL_MD5() {
    update(in);
    finalize();
}

HTL_MD5::~HTL_MD5() = default;
HTL_MD5::HTL_MD5(HTL_MD5&& other) noexcept = default;
HTL_MD5& HTL_MD5::operator=(HTL_MD5&& other) noexcept = default;

void HTL_MD5::update(const void* data, std::size_t size) {
    if (m_finalized) return;
    m_evp.update(data, size);
}

void HTL_MD5::update(std::string_view text) { update(text.data(), text.size()); }

void HTL_MD5::update(const char* text) {
    if (text != nullptr) update(text, std::strlen(text));
}

void HTL_MD5::update(std::istream& in) {
    constexpr std::size_t CHUNK = 1 << 20;
    std::vector<char> buffer(CHUNK);
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(CHUNK));
        std::streamsize got = in.gcount();
        if (got > 0) update(buffer.data(), static_cast<std::size_t>(got));
        if (!in) break;
    }
}

void HTL_MD5::finalize() {
    if (m_finalized) return;
    m_evp.finish(m_digest.data());
    m_finalized = true;
}

std::array<uint8_t, 16> HTL_MD5::digest() const {
    if (m_finalized) return m_digest;
    // Not finalized yet: finish a copy, so more can still be added.
    std::array<uint8_t, 16> out{};
    m_evp.peek(out.data());
    return out;
}

std::string HTL_MD5::hex_digest() const {
    static const char HEX[] = "0123456789abcdef";
    std::array<uint8_t, 16> bytes = digest();
    std::string text;
    text.reserve(32);
    for (uint8_t b : bytes) {
        text += HEX[b >> 4];
        text += HEX[b & 0x0F];
    }
    return text;
}

// ---------------------------------------------------------------------------
// HTL_REGEXP

HTL_REGEXP::HTL_REGEXP(const std::string& pattern, bool case_sensitive) {
    auto flags = std::regex::ECMAScript;
    if (!case_sensitive) flags |= std::regex::icase;
    try {
        m_regex = std::regex(pattern, flags);
        m_valid = true;
    } catch (const std::regex_error&) {
        m_valid = false;
    }
}

long HTL_REGEXP::match(std::string_view text, std::size_t pos, std::size_t len) const {
    if (!m_valid || pos > text.size()) return -1;
    std::size_t end = pos + std::min(len, text.size() - pos);
    std::match_results<std::string_view::const_iterator> found;
    try {
        if (std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(pos),
                              text.begin() + static_cast<std::ptrdiff_t>(end), found, m_regex)) {
            return static_cast<long>(pos) + static_cast<long>(found.position(0));
        }
    } catch (const std::regex_error&) {
        // error_complexity / error_stack: treated as no match
    }
    return -1;
}
