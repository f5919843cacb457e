// Hexadecimal-record output: record formatting with a table-driven encoder
// and the writer of one byte buffer as a hexadecimal-record file.
//
// Records are formatted (two characters a byte from progshared's digit
// table) into a large block buffer and written to the stream a block at a
// time. The data arrive as a byte stream in pieces (a buffer is one piece);
// only a record whose bytes cross pieces is copied, into a record's room.
// The data are copied whole only when the Galloch fix-up has to change a
// byte. Non-append writes go to a temporary file beside the target that is
// renamed over the target only after a good close.
//
// Called by the sensitivity-map file writer, the difference writer and the
// raw output phase (pgmio_write_hex_records, the writer of a bit vector).
#include "pgmio_hexout.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_msg.h"
#include "pgmio_output_writers.h"
#include "pgmio_secret_output.h"
#include "progshared/progshared.h"
#include "streamkit/streamkit.h"

#define HEXOUT_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pof", __LINE__)

namespace {

constexpr uint32_t MAX_DATA_RECORD = 0x80;
constexpr std::size_t BLOCK_SIZE = 1u << 20;
constexpr uint64_t GALLOCH_BYTE = 0x10001;

inline char* put_byte(char* p, uint8_t b) {
    std::memcpy(p, &PROGSHARED_HEX_DIGITS.text[2u * b], 2);
    return p + 2;
}

// The record frame around `count` data bytes taken by `byte_at(i)`.
template <typename BYTE_AT>
std::size_t format_record(char* out, uint32_t count, uint32_t offset, uint32_t type, BYTE_AT byte_at) {
    if (count >= 256) HEXOUT_INTERNAL_ERROR("data_length < 256");
    char* p = out;
    *p++ = ':';
    uint32_t sum = count + ((offset >> 8) & 0xFF) + (offset & 0xFF) + (type & 0xFF);
    p = put_byte(p, static_cast<uint8_t>(count));
    p = put_byte(p, static_cast<uint8_t>(offset >> 8));
    p = put_byte(p, static_cast<uint8_t>(offset));
    p = put_byte(p, static_cast<uint8_t>(type));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = byte_at(i);
        sum += b;
        p = put_byte(p, b);
    }
    p = put_byte(p, static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

std::size_t format_ela(char* out, uint32_t address) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)};
    return pgmio_format_hex_typed_record(out, 2, 0, bytes, 4);
}

// Collects formatted records and hands them to the stream in large blocks.
class RECORD_SINK {
public:
    explicit RECORD_SINK(std::ostream& os) : m_os(os) { m_block.resize(BLOCK_SIZE); }
    char* room() {
        if (m_used + PGMIO_HEX_RECORD_MAX_CHARS > m_block.size()) flush();
        return m_block.data() + m_used;
    }
    void commit(std::size_t n) { m_used += n; }
    void flush() {
        if (m_used > 0) m_os.write(m_block.data(), static_cast<std::streamsize>(m_used));
        m_used = 0;
    }

private:
    std::ostream& m_os;
    std::vector<char> m_block;
    std::size_t m_used = 0;
};

// Reads a byte stream in pieces from its start: each run of at most one
// record's bytes as one pointer, into its piece or, for a run that crosses
// pieces, into a copy of the run.
class BYTE_CURSOR {
public:
    explicit BYTE_CURSOR(const PGMIO_BYTE_SPANS& bytes) : m_bytes(bytes) {}
    // The next m bytes (m at most MAX_DATA_RECORD, all of them in the stream).
    const uint8_t* next(uint32_t m) {
        skip_used();
        const PGMIO_BYTE_SPAN& span = m_bytes[m_piece];
        if (span.size - m_at >= m) {
            const uint8_t* run = span.data + m_at;
            m_at += m;
            return run;
        }
        for (uint32_t i = 0; i < m;) {
            skip_used();
            const PGMIO_BYTE_SPAN& piece = m_bytes[m_piece];
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(m - i, piece.size - m_at));
            std::memcpy(m_run + i, piece.data + m_at, take);
            i += take;
            m_at += take;
        }
        return m_run;
    }

private:
    void skip_used() {
        while (m_piece < m_bytes.size() && m_at == m_bytes[m_piece].size) {
            ++m_piece;
            m_at = 0;
        }
        if (m_piece == m_bytes.size()) HEXOUT_INTERNAL_ERROR("run inside the data");
    }

    const PGMIO_BYTE_SPANS& m_bytes;
    std::size_t m_piece = 0;
    uint64_t m_at = 0;
    uint8_t m_run[MAX_DATA_RECORD];
};

// Steps 2-5 of the writer over the n bytes of `data`.
void write_records(RECORD_SINK& sink, const PGMIO_BYTE_SPANS& data, uint64_t n, uint32_t address, bool count_up,
                   bool ela_when_empty, bool write_end_record) {
    BYTE_CURSOR cursor(data);
    if (n == 0 && ela_when_empty) sink.commit(format_ela(sink.room(), address));
    if (n > 0) {
        sink.commit(format_ela(sink.room(), address));
        uint32_t remaining = count_up ? 0x10000u - (address & 0xFFFFu) : (address & 0xFFFFu) + 1u;
        uint32_t last_segment = address;
        uint64_t written = 0;
        while (written < n) {
            if (remaining > 0) {
                const uint32_t m = static_cast<uint32_t>(
                    std::min<uint64_t>({remaining, MAX_DATA_RECORD, n - written}));
                sink.commit(pgmio_format_hex_record(sink.room(), m, address, cursor.next(m), 0, count_up));
                written += m;
                remaining -= m;
                address = count_up ? address + m : address - m;
            } else {
                if ((address >> 16) == (last_segment >> 16))
                    HEXOUT_INTERNAL_ERROR("(address >> 16) != last_ela_address >> 16");
                sink.commit(format_ela(sink.room(), address));
                last_segment = address;
                remaining = 0x10000;
            }
        }
    }
    if (write_end_record) sink.commit(pgmio_format_hex_typed_record(sink.room(), 0, 0, nullptr, 1));
    sink.flush();
}

}  // namespace

std::size_t pgmio_format_hex_record(char* out, uint32_t count, uint32_t address, const uint8_t* data,
                                    uint64_t start, bool count_up) {
    if (count_up) return format_record(out, count, address, 0, [&](uint32_t i) { return data[start + i]; });
    return format_record(out, count, address - count + 1, 0,
                         [&](uint32_t i) { return data[start + count - 1 - i]; });
}

std::size_t pgmio_format_hex_typed_record(char* out, uint32_t count, uint32_t address, const uint8_t* data,
                                          uint32_t type) {
    return format_record(out, count, address, type, [&](uint32_t i) { return data[i]; });
}

std::size_t pgmio_format_hex_vector_record(char* out, uint32_t count, uint32_t address,
                                           const PGMIO_BIT_VECTOR& vector, uint64_t start, bool count_up) {
    if (start + count > vector.get_bit_size() / 8) HEXOUT_INTERNAL_ERROR("start + count <= bit vector bytes");
    return pgmio_format_hex_record(out, count, address, vector.get_base_address(), start, count_up);
}

std::ostream& pgmio_format_hex_vector_record(std::ostream& os, uint32_t count, uint32_t address,
                                             const PGMIO_BIT_VECTOR& vector, uint64_t start, bool count_up) {
    char buffer[PGMIO_HEX_RECORD_MAX_CHARS];
    const std::size_t n = pgmio_format_hex_vector_record(buffer, count, address, vector, start, count_up);
    return os.write(buffer, static_cast<std::streamsize>(n));
}

std::ostream& pgmio_format_hex_record(std::ostream& os, uint32_t count, uint32_t address, const uint8_t* data,
                                      uint64_t start, bool count_up) {
    char buffer[PGMIO_HEX_RECORD_MAX_CHARS];
    const std::size_t n = pgmio_format_hex_record(buffer, count, address, data, start, count_up);
    return os.write(buffer, static_cast<std::streamsize>(n));
}

std::ostream& pgmio_format_hex_typed_record(std::ostream& os, uint32_t count, uint32_t address,
                                            const uint8_t* data, uint32_t type) {
    char buffer[PGMIO_HEX_RECORD_MAX_CHARS];
    const std::size_t n = pgmio_format_hex_typed_record(buffer, count, address, data, type);
    return os.write(buffer, static_cast<std::streamsize>(n));
}

namespace {

// What differs between the two file writers: the byte writer writes the
// first extended address record only for data, and the end record when
// asked; the vector writer always writes both and never appends.
struct HEX_FILE_FORM {
    uint32_t start = 0;
    bool count_up = true;
    bool ela_when_empty = false;
    bool write_end_record = true;
    bool append = false;
    int append_fd = -1;  // appending to the caller's open file
    bool owner_only = false;  // a new file carrying key bits: committed 0600
};

// The common steps of both writers from the extension on: the trace, the
// address-range refusal, the file through a temporary name (or appended),
// and 210006 on any failure, naming `shown_path` when given.
bool write_hex_file(const FIO_PATH& path, const PGMIO_BYTE_SPANS& data, const HEX_FILE_FORM& form,
                    const std::string& shown_path) {
    const uint64_t n = pgmio_byte_count(data);
    FIO_PATH target(path);
    // A new file without an extension gets the format's; a file appended to
    // is the one named (the difference writer's own open file).
    if (!form.append && target.extension().empty())
        target.extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEXOUT));
    const std::string full_path = target.fullpath();
    const std::string& named_path = shown_path.empty() ? full_path : shown_path;
    pgmio_debug(2, "Writing %s", full_path.c_str());

    auto post_io_error = [&named_path]() {
        pgmio_post_file_io_error(named_path);
        return false;
    };

    // Addresses are 32 bits wide: data that would run past either end of
    // the address space would wrap onto the other end, so they are refused
    // before anything is written.
    const uint64_t room = form.count_up ? (uint64_t{1} << 32) - form.start : uint64_t{form.start} + 1;
    if (n > room) {
        // The direction and start are the user's choice: say which.
        char start[16];
        std::snprintf(start, sizeof start, "0x%08X", static_cast<unsigned>(form.start));
        std::unique_ptr<MSG_E> msg(pgmio_msg_e_fail_to_create_file(
            "Hexadecimal (Kovar-format)", named_path,
            "The data do not fit the 32-bit address range counting " + std::string(form.count_up ? "up" : "down") +
                " from start address " + start + "."));
        msg->post();
        return false;
    }

    // Declared before the stream, so the stream is closed before an
    // uncommitted temporary file is removed. A new file is written through
    // the descriptor of its creation, never opened again by name.
    std::unique_ptr<FIO_TEMP_OUTPUT> temp;
    HTL_ZOFSTREAM os;
    if (form.append_fd >= 0) {
        os.open(form.append_fd, false);
    } else if (form.append) {
        os.open(full_path.c_str(), std::ios_base::app, false);
    } else {
        temp = std::make_unique<FIO_TEMP_OUTPUT>(full_path, pgmio_output_file_mode(form.owner_only));
        if (temp->fd() >= 0) os.open(temp->fd(), false);
    }
    if (temp != nullptr && !os.is_open()) {
        pgmio_post_file_io_error(named_path, *temp);
        return false;
    }
    if (!os.is_open() || !os.good()) return post_io_error();

    {
        RECORD_SINK sink(os);
        write_records(sink, data, n, form.start, form.count_up, form.ela_when_empty, form.write_end_record);
    }
    const bool written_good = os.good();
    os.close();
    if (!written_good || os.fail()) return post_io_error();
    if (form.append) return true;
    return temp->commit() || post_io_error();
}

}  // namespace

namespace {

// pgmio_write_hexout_file and pgmio_append_hexout: appending to the file
// `append_fd` when it is not -1.
bool write_hexout(const FIO_PATH& path, int append_fd, const uint8_t* data, uint64_t bit_count,
                  const PGMIO_FILE_OPTIONS* options, bool append, bool write_end_record, bool keep_data_unchanged,
                  const std::string& shown_path, bool owner_only = false) {
    if (bit_count % 8 != 0) HEXOUT_INTERNAL_ERROR("bitstream_bit_count % 8 == 0");
    const uint64_t n = bit_count / 8;
    const PGMIO_FILE_OPTIONS defaults;
    if (options == nullptr) options = &defaults;

    HEX_FILE_FORM form;
    form.count_up = options->hex_address_count_up() || options->create_galloch_hex();
    form.start = options->get_hex_start_address();
    form.write_end_record = write_end_record;
    form.append = append || append_fd >= 0;
    form.append_fd = append_fd;
    form.owner_only = owner_only;

    // The Galloch fix-up works on a copy, so the caller's data stay as given;
    // the copy is made only when the byte actually changes.
    std::vector<uint8_t> fixed;
    if (!keep_data_unchanged && options->create_galloch_hex()) {
        if (n <= GALLOCH_BYTE) HEXOUT_INTERNAL_ERROR("bit_count/8 > 65537");
        if ((data[GALLOCH_BYTE] & 0x20) != 0) {
            fixed.assign(data, data + n);
            fixed[GALLOCH_BYTE] &= 0xDF;
            data = fixed.data();
        }
    }
    return write_hex_file(path, pgmio_one_piece(data, n), form, shown_path);
}

}  // namespace

bool pgmio_write_hexout_file(const FIO_PATH& path, const uint8_t* data, uint64_t bit_count,
                             const PGMIO_FILE_OPTIONS* options, bool append, bool write_end_record,
                             bool keep_data_unchanged, const std::string& shown_path, bool owner_only) {
    return write_hexout(path, -1, data, bit_count, options, append, write_end_record, keep_data_unchanged,
                        shown_path, owner_only);
}

bool pgmio_append_hexout(int fd, const uint8_t* data, uint64_t bit_count, const PGMIO_FILE_OPTIONS* options,
                         bool write_end_record, const std::string& shown_path) {
    return write_hexout(FIO_PATH(shown_path), fd, data, bit_count, options, true, write_end_record, true,
                        shown_path);
}

bool pgmio_write_hex_records(const FIO_PATH& path, const PGMIO_BIT_VECTOR* vector, const PGMIO_FILE_OPTIONS* options) {
    const uint64_t bit_count = vector != nullptr ? vector->get_bit_size() : 0;
    if (bit_count % 8 != 0) HEXOUT_INTERNAL_ERROR("bitstream_bit_count % 8 == 0");
    return pgmio_write_hex_records(
        path, pgmio_one_piece(bit_count != 0 ? vector->get_base_address() : nullptr, bit_count / 8), options);
}

bool pgmio_write_hex_records(const FIO_PATH& path, const PGMIO_BYTE_SPANS& bytes, const PGMIO_FILE_OPTIONS* options) {
    const PGMIO_FILE_OPTIONS defaults;
    if (options == nullptr) options = &defaults;
    HEX_FILE_FORM form;
    form.count_up = options->hex_address_count_up();
    form.start = options->get_hex_start_address();
    form.ela_when_empty = true;
    return write_hex_file(path, bytes, form, std::string());
}

#undef HEXOUT_INTERNAL_ERROR
