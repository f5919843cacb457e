// Hand-laid ".pcf" bytes for the reader and data-server tests: values are
// poked little-endian at explicit offsets, so each test shows the layout it
// relies on (and nothing here comes from the device-database builder's
// writer).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pcf_test {

class BYTES {
public:
    std::vector<uint8_t> b;

    void u8(size_t at, uint8_t v) {
        grow(at + 1);
        b[at] = v;
    }
    void u16(size_t at, uint16_t v) {
        grow(at + 2);
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
    void u32(size_t at, uint32_t v) {
        u16(at, uint16_t(v));
        u16(at + 2, uint16_t(v >> 16));
    }
    // The file header: six type bytes (text NUL-padded) and the version.
    void file_header(const char* type, int16_t version) {
        char text[6] = {};
        std::memcpy(text, type, std::min<size_t>(6, std::strlen(type)));
        for (size_t i = 0; i < 6; ++i) u8(i, uint8_t(text[i]));
        u16(6, uint16_t(version));
    }
    // Makes the file exactly n bytes long (zero-filled when it grows).
    void resize(size_t n) { b.resize(n, 0); }
    size_t size() const { return b.size(); }

private:
    void grow(size_t n) {
        if (b.size() < n) b.resize(n, 0);
    }
};

// The 48-byte record header at S, field by field in file order.
struct RECORD {
    uint32_t length = 48;
    uint16_t n_fields = 0;
    uint16_t n_sid_values = 0;
    uint16_t n_exceptions = 0;
    uint16_t format = 0;
    uint16_t n_jedec = 0;
    uint16_t sid_length = 0;
    uint16_t sequence_length = 0;
    uint16_t flags = 0;
    uint32_t pos_fields = 48;  // positions relative to S
    uint32_t pos_sid = 48;
    uint32_t pos_parameters = 48;
    uint32_t pos_exceptions = 48;
    uint32_t pos_jedec = 48;
    uint32_t pos_sequence = 48;
    uint32_t continuation = 0;
};

inline void record_header(BYTES& f, size_t s, const RECORD& r) {
    f.u32(s + 0, r.length);
    f.u16(s + 4, r.n_fields);
    f.u16(s + 6, r.n_sid_values);
    f.u16(s + 8, r.n_exceptions);
    f.u16(s + 10, r.format);
    f.u16(s + 12, r.n_jedec);
    f.u16(s + 14, r.sid_length);
    f.u16(s + 16, r.sequence_length);
    f.u16(s + 18, r.flags);
    f.u32(s + 20, r.pos_fields);
    f.u32(s + 24, r.pos_sid);
    f.u32(s + 28, r.pos_parameters);
    f.u32(s + 32, r.pos_exceptions);
    f.u32(s + 36, r.pos_jedec);
    f.u32(s + 40, r.pos_sequence);
    f.u32(s + 44, r.continuation);
    f.resize(std::max(f.size(), s + 48));
}

// One 20-byte data field at `at`; the reserved word gets `reserved`.
inline void field(BYTES& f, size_t at, uint16_t col, uint16_t row, uint16_t n_cols, uint16_t n_rows, uint32_t mask,
                  uint16_t flags, uint32_t start_offset, uint16_t reserved = 0xEEEE) {
    f.u16(at, col);
    f.u16(at + 2, row);
    f.u16(at + 4, n_cols);
    f.u16(at + 6, n_rows);
    f.u32(at + 8, mask);
    f.u16(at + 12, flags);
    f.u32(at + 14, start_offset);
    f.u16(at + 18, reserved);
}

// A file of one record with every count 0 and every section empty.
inline BYTES empty_record_file(uint16_t format = 0) {
    BYTES f;
    f.file_header("pcf", 16);
    RECORD r;
    r.format = format;
    record_header(f, 8, r);
    return f;
}

// A small complete file: one record with one data field (bit count
// n_rows * 65536 + n_cols), one parameter set with one silicon-id word and a
// two-word sequence.
inline BYTES small_file(uint16_t n_cols, uint16_t flags = 0x0042) {
    BYTES f;
    f.file_header("pcf", 16);
    RECORD r;
    r.n_fields = 1;
    r.n_sid_values = 1;
    r.sid_length = 1;
    r.sequence_length = 2;
    r.flags = flags;
    r.pos_fields = 48;         // 20 bytes
    r.pos_parameters = 68;     // 236 bytes
    r.pos_sequence = 304;      // 4 bytes
    r.pos_sid = 308;           // 2 bytes
    r.pos_exceptions = 310;    // empty
    r.pos_jedec = 310;         // empty
    r.length = 310;
    record_header(f, 8, r);
    field(f, 8 + 48, 1, 2, n_cols, 0, 0xFF, 0, 0);
    f.u32(8 + 68, 0x80);       // parameter flags
    f.u16(8 + 68 + 4, 3300);   // vcc
    f.u16(8 + 304, 0x0101);
    f.u16(8 + 306, 0x0202);
    f.u16(8 + 308, 0xABCD);
    f.resize(8 + 310);
    return f;
}

}  // namespace pcf_test
