// persistdb archives: the archive file layout, the reading and writing
// segments (the transfer encoding), and the temporary-file-then-rename store.
#include "persistdb/pdb_archive.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "basekit/no_cancel.h"
#include "pathkit/fio_temp_output.h"

namespace {

// Keeps named segments in one archive image and passes each payload through a callback as a run of
// checked fields. The image is the magic, a version and a segment count, then the name, extension,
// root type name, size and payload of each segment. Opening loads the whole image and parses it
// into entries that point into it; read_segment decodes one payload from there. write_segment
// encodes a new payload, rebuilds the image around it, stores it and parses it again. The writing
// and reading segments must agree on the bytes of each field, as must put_segment and
// parse_layout.
constexpr uint8_t MAGIC[8] = {'P', 'D', 'B', 'A', 'R', 'C', 'H', 0x1A};

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Longer text is cut to 511 characters, and an encoding error gives back the bare format
    // string.
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return n < 0 ? std::string(fmt) : std::string(buf);
}

// ---- encoding of one segment ---------------------------------------------------------

class PDB_WRITE_SEGMENT final : public PDB_SEGMENT {
public:
    PDB_WRITE_SEGMENT() : PDB_SEGMENT(false, nullptr) { m_out.reserve(4096); }
    std::vector<uint8_t>& out() { return m_out; }

protected:
    void do_tag(PDB_KIND kind) override { header(kind); }
    // A value is its header and then its raw bytes in the machine's byte order, so a 4-byte value
    // takes 1 + 4 + 4 = 9 bytes.
    void do_value(PDB_KIND kind, void* value, unsigned width) override {
        header(kind);
        put(value, width);
    }
    // The length comes from the caller and must not exceed the text, since that many bytes are
    // copied from it.
    void do_chars(uint32_t length, std::string& text) override {
        header(PDB_KIND::CHARS);
        put(&length, 4);
        put(text.data(), length);
    }
    void do_bytes(uint8_t* data, uint64_t size) override {
        header(PDB_KIND::BYTES);
        put(&size, 8);
        put(data, size);
    }
    void do_array_header(uint32_t count, bool plain, uint32_t width) override {
        header(PDB_KIND::ARRAY);
        const uint8_t p = plain ? 1 : 0;
        put(&count, 4);
        put(&p, 1);
        put(&width, 4);
    }
    // Adds no header of its own: the array header written before it already gives count, plainness
    // and width.
    void do_array_data(void* data, uint64_t size) override { put(data, size); }
    // An absent pointer takes 6 bytes, header and marker. A present one adds a 4-byte class id,
    // except for a container pointer, which stays at 6. The reader repeats this condition and has
    // to change with it.
    void do_pointer(PDB_KIND kind, bool& present, uint32_t& class_id) override {
        header(kind);
        const uint8_t marker = present ? 1 : 0;
        put(&marker, 1);
        if (present && kind != PDB_KIND::CONTAINER_PTR) put(&class_id, 4);
    }

private:
    // One byte of kind and four of field number. The reader steps over PDB_TRANSFER_HEADER_BYTES,
    // which has to equal these 5 bytes.
    void header(PDB_KIND kind) {
        const uint8_t k = uint8_t(kind);
        const uint32_t number = stored_number();
        put(&k, 1);
        put(&number, 4);
    }
    void put(const void* p, uint64_t n) {
        // Returning early lets a block of no bytes come with a null pointer.
        if (n == 0) return;
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    std::vector<uint8_t> m_out;
};

class PDB_READ_SEGMENT final : public PDB_SEGMENT {
public:
    // The payload is borrowed, not copied, so it has to outlive the segment.
    PDB_READ_SEGMENT(const uint8_t* data, uint64_t size, std::string stored_root, MEM_UTILS_CHUNK_ALLOC* chunk)
        : PDB_SEGMENT(true, chunk), m_data(data), m_size(size), m_stored_root(std::move(stored_root)) {}
    uint64_t position() const { return m_pos; }

protected:
    void do_tag(PDB_KIND kind) override { header(kind); }
    void do_value(PDB_KIND kind, void* value, unsigned width) override {
        header(kind);
        take(value, width);
    }
    void do_chars(uint32_t length, std::string& text) override {
        header(PDB_KIND::CHARS);
        uint32_t stored = 0;
        take(&stored, 4);
        if (stored != length) fail(format("string of %u characters where %u were announced", stored, length));
        // Checked before the text is built, so a length beyond the payload neither reads past it
        // nor allocates for it.
        need(length);
        text.assign(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += length;
    }
    void do_bytes(uint8_t* data, uint64_t size) override {
        header(PDB_KIND::BYTES);
        uint64_t stored = 0;
        take(&stored, 8);
        // The caller's buffer is filled by its own size, so a block of another size is refused
        // before a byte is copied.
        if (stored != size)
            fail(format("byte block of %llu bytes where %llu were expected", (unsigned long long)stored,
                        (unsigned long long)size));
        take(data, size);
    }
    void do_array_header(uint32_t count, bool plain, uint32_t width) override {
        header(PDB_KIND::ARRAY);
        uint32_t stored_count = 0, stored_width = 0;
        uint8_t stored_plain = 0;
        take(&stored_count, 4);
        take(&stored_plain, 1);
        take(&stored_width, 4);
        if (stored_count != count) fail("n == cn");
        // Width and plainness must match as well as the count, because the bytes do_array_data
        // takes next carry no header that could reveal a different layout.
        if (stored_plain != (plain ? 1 : 0) || stored_width != width)
            fail(format("array of %u-byte %s elements where %u-byte %s ones were expected", stored_width,
                        stored_plain ? "plain" : "record", width, plain ? "plain" : "record"));
    }
    void do_array_data(void* data, uint64_t size) override { take(data, size); }
    void do_pointer(PDB_KIND kind, bool& present, uint32_t& class_id) override {
        header(kind);
        uint8_t marker = 0;
        take(&marker, 1);
        if (marker > 1) fail("pointer marker is 0 or 1");
        present = marker == 1;
        // Cleared first, so an absent pointer or a container pointer does not leave the caller's
        // earlier id in place.
        class_id = 0;
        if (present && kind != PDB_KIND::CONTAINER_PTR) take(&class_id, 4);
    }
    // The name is checked against the segment's entry in the layout; it takes no bytes of the
    // payload.
    void do_root_type_name(const std::string& name) override {
        if (name != m_stored_root)
            fail("root type name " + in_quotes(name) + " where the segment holds " + in_quotes(m_stored_root));
    }
    uint64_t do_bytes_left() const override { return m_size - m_pos; }
    // Counted from the start of the payload, not of the archive file.
    int64_t do_position() const override { return int64_t(m_pos); }

private:
    void need(uint64_t n) const {
        // m_pos never passes m_size, so the subtraction cannot wrap, while m_pos + n could for a
        // huge stored size. With 10 bytes and position 8, a request for 4 fails because only 2 are
        // left.
        if (n > m_size - m_pos) fail("archive truncated");
    }
    void take(void* out, uint64_t n) {
        need(n);
        if (n) std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
    }
    // The position moves only after kind and number both match, so an error is reported at the
    // start of the offending header.
    void header(PDB_KIND kind) {
        need(PDB_TRANSFER_HEADER_BYTES);
        const PDB_KIND found = PDB_KIND(m_data[m_pos]);
        uint32_t number = 0;
        std::memcpy(&number, m_data + m_pos + 1, 4);
        if (found != kind)
            fail(format("%s transfer where a %s transfer of field %u (%s) was expected", pdb_kind_name(found),
                        pdb_kind_name(kind), stored_number(), name()));
        if (number != stored_number())
            fail(format("field %u where field %u (%s) was expected", number, stored_number(), name()));
        m_pos += PDB_TRANSFER_HEADER_BYTES;
    }

    const uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_pos = 0;
    std::string m_stored_root;
};

// ---- archive layout --------------------------------------------------------------

struct SEGMENT_ENTRY {
    std::string name;
    std::string extension;
    std::string root_type_name;
    // Holds only for the image it was parsed from, so a replaced image needs a new parse.
    uint64_t offset;  // of the payload in the image
    uint64_t size;
};

// A cursor over the image that checks the bytes left before each read. It keeps references to the
// image and the file name, so both must outlive it.
class LAYOUT_READER {
public:
    LAYOUT_READER(const std::vector<uint8_t>& image, const std::string& file) : m_image(image), m_file(file) {}
    void need(uint64_t n) const {
        if (n > m_image.size() - m_pos) pdb_throw_error("archive truncated", m_file, -1);
    }
    uint32_t u32() {
        need(4);
        uint32_t v;
        // Copied rather than cast because texts of any length come before it and the position need
        // not be aligned.
        std::memcpy(&v, m_image.data() + m_pos, 4);
        m_pos += 4;
        return v;
    }
    uint64_t u64() {
        need(8);
        uint64_t v;
        std::memcpy(&v, m_image.data() + m_pos, 8);
        m_pos += 8;
        return v;
    }
    std::string text() {
        const uint32_t n = u32();
        // A false length throws here, before the string allocates for it.
        need(n);
        std::string s(reinterpret_cast<const char*>(m_image.data() + m_pos), n);
        m_pos += n;
        return s;
    }
    uint64_t pos() const { return m_pos; }
    void skip(uint64_t n) {
        need(n);
        m_pos += n;
    }

private:
    const std::vector<uint8_t>& m_image;
    const std::string& m_file;
    uint64_t m_pos = 0;
};

// Reads the layout of an archive image; throws what is wrong with it.
std::vector<SEGMENT_ENTRY> parse_layout(const std::vector<uint8_t>& image, const std::string& file) {
    // The size test comes first so that the comparison stays inside a short image.
    if (image.size() < sizeof MAGIC || std::memcmp(image.data(), MAGIC, sizeof MAGIC) != 0)
        pdb_throw_error("not an archive (bad magic)", file);
    LAYOUT_READER r(image, file);
    r.skip(sizeof MAGIC);
    const uint32_t version = r.u32();
    // Only the current version is read. An older one gets an error of its own, from which parse()
    // tells a replaceable archive from a damaged one.
    if (version < PDB_ARCHIVE::FORMAT_VERSION) pdb_throw_old_version(version, PDB_ARCHIVE::FORMAT_VERSION, file);
    if (version > PDB_ARCHIVE::FORMAT_VERSION)
        pdb_throw_error(format("archive format version %u is newer than %u", version, PDB_ARCHIVE::FORMAT_VERSION),
                        file);
    const uint32_t count = r.u32();
    // Every segment entry takes at least 20 bytes.
    if (count > (image.size() - r.pos()) / 20) pdb_throw_error("count exceeds the bytes left", file);
    std::vector<SEGMENT_ENTRY> segments;
    // The 20 bytes are three 4-byte text lengths and the 8-byte size, so 100 bytes left allow 5
    // entries at most. That bound keeps a false count from reserving far more than the image could
    // hold.
    segments.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        SEGMENT_ENTRY e;
        e.name = r.text();
        e.extension = r.text();
        e.root_type_name = r.text();
        e.size = r.u64();
        // The payload is only located and skipped here; its fields are decoded when read_segment
        // asks for it.
        e.offset = r.pos();
        r.skip(e.size);
        // Name and extension together are the key. Because no pair occurs twice, lookups that keep
        // the last match and those that stop at the first agree.
        for (const SEGMENT_ENTRY& other : segments)
            if (other.name == e.name && other.extension == e.extension)
                pdb_throw_error("segment " + in_quotes(e.name) + " of kind " + in_quotes(e.extension) + " stored twice", file);
        segments.push_back(std::move(e));
    }
    if (r.pos() != image.size()) pdb_throw_error("data after the last segment", file);
    return segments;
}

// Writes the machine's own byte order, as LAYOUT_READER reads it back.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + 4);
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + 8);
}
void put_text(std::vector<uint8_t>& out, const std::string& s) {
    put_u32(out, uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}
// The order has to be the one parse_layout reads. A segment "cfg" of kind "db" with root "ROOT"
// and 10 payload bytes takes 7 + 6 + 8 + 8 + 10 = 39 bytes.
void put_segment(std::vector<uint8_t>& out, const std::string& name, const std::string& extension,
                 const std::string& root, const uint8_t* payload, uint64_t size) {
    put_text(out, name);
    put_text(out, extension);
    put_text(out, root);
    put_u64(out, size);
    out.insert(out.end(), payload, payload + size);
}

// Writes the image to a temporary file beside `file`, then renames it over
// `file`. Throws PDB_ERRC (PDB_INVALID_PATH_ERRC when the folder is missing)
// and leaves `file` untouched on failure.
void store_file(const std::string& file, const std::vector<uint8_t>& image) {
    FIO_TEMP_OUTPUT temp(file, FIO_TEMP_OUTPUT::NEW_FILE_MODE);
    std::FILE* f = temp.fd() < 0 ? nullptr : temp.open_stream();
    if (!f) {
        // The reason is in the temporary file object when creating it failed, and in errno when
        // only opening the stream did.
        const int err = temp.fd() < 0 ? temp.error() : errno;
        if (err == ENOENT || err == ENOTDIR) pdb_throw_invalid_path("folder does not exist", file);
        pdb_throw_error(std::string("cannot create the file: ") + std::strerror(err), file);
    }
    bool ok = image.empty() || std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // The flush runs even after a short write, and ok stays false in that case.
    ok = std::fflush(f) == 0 && ok;
    int err = ok ? 0 : errno;
    // The data is forced to disk before the commit, so that a crash cannot leave the target's name
    // on contents that were never written out.
    if (ok && ::fsync(::fileno(f)) != 0) {
        ok = false;
        err = errno;
    }
    // A close can report a write error late, so it counts as a failure too, but an earlier error
    // keeps its own code.
    if (const int closed = bk_close_file(f); closed != 0 && ok) {
        ok = false;
        err = closed;
    }
    // Reached with ok set only when write, flush, sync and close have all succeeded; otherwise
    // nothing is moved over the target.
    if (ok && !temp.commit()) {
        ok = false;
        err = temp.error();
    }
    if (!ok) pdb_throw_error(std::string("cannot write the file: ") + std::strerror(err ? err : EIO), file);
}

// Adds the archive file and, when unknown, the position to a PDB_ERRC.
void annotate(TESSALY_EXCEPTION& e, const std::string& file, int64_t position) {
    // Only fields still unset are filled, so details recorded closer to the failure win. The
    // callers rethrow the same exception object, which carries the additions on.
    if (PDB_ERRC* err = e.error_as<PDB_ERRC>()) {
        if (err->archive().empty()) err->set_archive(file);
        if (err->offset() < 0) err->set_offset(position);
    }
}

}  // namespace

// ---- PDB_ARCHIVE ---------------------------------------------------------------

struct PDB_ARCHIVE::IMPL {
    // MISSING is an open archive with no contents yet, which a write creates. OLD cannot be read
    // but is replaced whole by a write; DAMAGED refuses both. For these two, load_error holds the
    // reason.
    enum STATE { CLOSED, MISSING, LOADED, OLD, DAMAGED };
    STATE state = CLOSED;
    // Set for an archive opened from bytes: a write then changes only the image and touches no
    // file.
    bool memory = false;
    std::string path;
    std::string file;
    std::vector<uint8_t> image;
    std::vector<SEGMENT_ENTRY> segments;
    // Kept instead of thrown at opening, and rethrown when a segment is read or a damaged archive
    // is written.
    std::exception_ptr load_error;

    // A bad layout does not throw out of here but becomes a state. The entries are cleared first,
    // so after a failure no segment is found.
    void parse() {
        segments.clear();
        load_error = nullptr;
        try {
            segments = parse_layout(image, file);
            state = LOADED;
        } catch (TESSALY_EXCEPTION& e) {
            state = e.is<PDB_OLD_VERSION_ERRC>() ? OLD : DAMAGED;
            load_error = std::current_exception();
        }
    }

    void load() {
        image.clear();
        std::error_code ec;
        const auto status = std::filesystem::status(file, ec);
        // The type is tested before the error code, because a missing file may set that code as
        // well.
        if (status.type() == std::filesystem::file_type::not_found) {
            state = MISSING;
            return;
        }
        // Tested before fopen, which would wait for a writer on a FIFO. When the status itself
        // failed, the code goes on so that fopen can supply the reason.
        if (!ec && status.type() != std::filesystem::file_type::regular) {
            fail_load("not a regular file");
            return;
        }
        const BK_FILE owner(std::fopen(file.c_str(), "rb"));
        std::FILE* f = owner.get();
        if (!f) {
            // The file can disappear after the status call, and then counts as missing like any
            // other.
            if (errno == ENOENT || errno == ENOTDIR) {
                state = MISSING;
                return;
            }
            fail_load(std::string("cannot open the file: ") + std::strerror(errno));
            return;
        }
        bool ok = std::fseek(f, 0, SEEK_END) == 0;
        const long size = ok ? std::ftell(f) : -1;
        ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
        int err = ok ? 0 : errno;
        // The limit is applied before the resize, so an oversized file costs no memory.
        if (ok && uint64_t(size) > MAX_FILE_SIZE) {
            fail_load(format("file of %lld bytes is larger than the %llu bytes an archive may hold",
                                 (long long)size, (unsigned long long)MAX_FILE_SIZE));
            return;
        }
        if (ok) {
            image.resize(size_t(size));
            ok = size == 0 || std::fread(image.data(), 1, image.size(), f) == image.size();
            // errno tells the reason only when the stream has an error; a file that shrank after
            // it was measured just ends early and is given EIO.
            if (!ok) err = std::ferror(f) ? errno : EIO;
        }
        if (!ok) {
            image.clear();
            fail_load(std::string("cannot read the file: ") + std::strerror(err ? err : EIO));
            return;
        }
        parse();
    }

    // Throws and catches at once to get a stored exception of the same kind that parsing errors
    // produce.
    void fail_load(const std::string& condition) {
        state = DAMAGED;
        try {
            pdb_throw_error(condition, file);
        } catch (TESSALY_EXCEPTION&) {
            load_error = std::current_exception();
        }
    }
};

PDB_ARCHIVE::PDB_ARCHIVE() : m(std::make_unique<IMPL>()) {}
// Defined here because destroying the pointer needs the complete IMPL.
PDB_ARCHIVE::~PDB_ARCHIVE() = default;

// False covers a missing file too. The archive still counts as open then, and write_segment can
// create the file.
bool PDB_ARCHIVE::open(const std::string& path) {
    close();
    m->path = path;
    m->file = path + FILE_EXTENSION;
    m->memory = false;
    m->load();
    return m->state == IMPL::LOADED;
}

bool PDB_ARCHIVE::open_bytes(const uint8_t* data, size_t size, const std::string& label) {
    close();
    m->path = label;
    m->file = label;
    m->memory = true;
    if (size == 0) {
        m->state = IMPL::MISSING;  // a new, empty archive
        return false;
    }
    m->image.assign(data, data + size);
    m->parse();
    return m->state == IMPL::LOADED;
}

void PDB_ARCHIVE::close() {
    m->state = IMPL::CLOSED;
    m->memory = false;
    m->path.clear();
    m->file.clear();
    m->image.clear();
    // clear() keeps the capacity, so this asks for the memory of a large image to be released.
    m->image.shrink_to_fit();
    m->segments.clear();
    m->load_error = nullptr;
}

// True in every state but CLOSED, so a missing or damaged archive is open too.
bool PDB_ARCHIVE::is_open() const { return m->state != IMPL::CLOSED; }
const std::string& PDB_ARCHIVE::path() const { return m->path; }
const std::string& PDB_ARCHIVE::file() const { return m->file; }
const std::vector<uint8_t>& PDB_ARCHIVE::bytes() const { return m->image; }

bool PDB_ARCHIVE::has_segment(const std::string& name, const std::string& extension) const {
    for (const SEGMENT_ENTRY& e : m->segments)
        if (e.name == name && e.extension == extension) return true;
    return false;
}

std::string PDB_ARCHIVE::segment_root_type_name(const std::string& name, const std::string& extension) const {
    const SEGMENT_ENTRY* entry = nullptr;
    for (const SEGMENT_ENTRY& e : m->segments)
        if (e.name == name && e.extension == extension) entry = &e;
    return entry ? entry->root_type_name : std::string();
}

void PDB_ARCHIVE::read_segment(const std::string& name, const std::string& extension, MEM_UTILS_CHUNK_ALLOC* chunk,
                               const std::function<void(PDB_SEGMENT&)>& body) {
    // The cases above LOADED have no break because each leaves by throwing.
    switch (m->state) {
        case IMPL::CLOSED: pdb_throw_invalid_path("archive is not open", std::string());
        case IMPL::MISSING: pdb_throw_invalid_path("no such file", m->file);
        case IMPL::OLD:
        case IMPL::DAMAGED: std::rethrow_exception(m->load_error);
        case IMPL::LOADED: break;
    }
    const SEGMENT_ENTRY* entry = nullptr;
    for (const SEGMENT_ENTRY& e : m->segments)
        if (e.name == name && e.extension == extension) entry = &e;
    if (!entry) pdb_throw_invalid_path("no segment " + in_quotes(name) + " of kind " + in_quotes(extension), m->file);

    // The segment reads straight from the archive's image, so the body must not write to or close
    // this archive while it runs.
    PDB_READ_SEGMENT segment(m->image.data() + entry->offset, entry->size, entry->root_type_name, chunk);
    try {
        body(segment);
        // Bytes left over mean that the body read fewer fields than were written, even though each
        // one it read matched.
        if (segment.bytes_left() != 0) segment.fail("data after the root");
        if (segment.depth() != 0) segment.fail("objects or collections left open");
    } catch (TESSALY_EXCEPTION& e) {
        annotate(e, m->file, int64_t(segment.position()));
        throw;
    }
}

void PDB_ARCHIVE::write_segment(const std::string& name, const std::string& extension, unsigned flags,
                                unsigned options, unsigned compression,
                                const std::function<void(PDB_SEGMENT&)>& body) {
    try {
        if (m->state == IMPL::CLOSED) pdb_internal_error("archive is open");
        if (flags != 0) pdb_internal_error("write flags %u are not 0", flags);
        if (options != 7) pdb_internal_error("write options %u are not 7", options);
        if (compression != 0) pdb_internal_error("compression type %u is not 0 (none)", compression);
        // A damaged file is not ours to overwrite; an older version is
        // replaced as a whole (none of its segments can be read anyway).
        if (m->state == IMPL::DAMAGED) std::rethrow_exception(m->load_error);

        PDB_WRITE_SEGMENT segment;
        // The body runs before the archive is changed, so an exception from it leaves both image
        // and file as they were.
        body(segment);
        if (segment.depth() != 0) pdb_internal_error("objects or collections left open");
        const std::vector<uint8_t>& payload = segment.out();

        std::vector<uint8_t> image;
        image.reserve(m->image.size() + payload.size() + 64);
        image.insert(image.end(), MAGIC, MAGIC + sizeof MAGIC);
        put_u32(image, FORMAT_VERSION);
        // A missing or old archive contributes no segments, so its new image holds just the one
        // written here.
        const bool keep = m->state == IMPL::LOADED;
        bool replaced = false;
        uint32_t count = 0;
        if (keep)
            for (const SEGMENT_ENTRY& e : m->segments) {
                ++count;
                if (e.name == name && e.extension == extension) replaced = true;
            }
        // The count precedes the segments, so it is settled first: of 3 segments, rewriting one
        // leaves 3, while a new name or extension makes 4.
        if (!replaced) ++count;
        put_u32(image, count);
        if (keep)
            for (const SEGMENT_ENTRY& e : m->segments) {
                // A rewritten segment keeps its place in the order, and the others are copied byte
                // for byte without being decoded.
                if (e.name == name && e.extension == extension)
                    put_segment(image, name, extension, segment.root_type_name(), payload.data(), payload.size());
                else
                    put_segment(image, e.name, e.extension, e.root_type_name, m->image.data() + e.offset, e.size);
            }
        if (!replaced)
            put_segment(image, name, extension, segment.root_type_name(), payload.data(), payload.size());

        // Stored before the image in memory is replaced, so when storing fails the object still
        // matches the earlier file.
        if (!m->memory) store_file(m->file, image);
        m->image = std::move(image);
        // The entries still hold offsets into the old image, so they are rebuilt from the new one,
        // which also makes a missing or old archive LOADED.
        m->parse();
    } catch (TESSALY_EXCEPTION& e) {
        annotate(e, m->file, -1);
        throw;
    }
}
