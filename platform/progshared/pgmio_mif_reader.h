// progshared: the reader of memory-initialization files (".mif"),
// PGMIO_MIF_READER.
//
// Callers: the on-die flash precheck (is the user flash file readable?) and
// the user flash readers, which copy the data bits to the flash image.
//
// The format as read (docs/hex-and-mif-files.md), keywords without regard to
// case:
//   WIDTH = w;  DEPTH = d;  ADDRESS_RADIX = r;  DATA_RADIX = r;
//   CONTENT BEGIN
//     a : v;            -- one word
//     a : v1 v2 v3;     -- words a, a + 1, a + 2
//     [a..b] : v1 v2;   -- words a to b, the values repeated in turn
//   END;
// Radixes BIN, OCT, DEC, UNS and HEX (HEX when a radix is not given); a DEC
// data value may be negative (two's complement in w bits). WIDTH and DEPTH
// are required, before CONTENT. "--" comments run to the line end, "%"
// comments to the next "%". Words the file does not give are 0.
//
// Caps: 1 <= w <= max_width, 1 <= d, w × d <= max_bits; a file of more than
// max_file_bytes. A file above a cap, an address at or above DEPTH, a value
// that does not fit WIDTH bits, an unknown statement or radix, or text after
// the last statement other than blanks and comments is refused: false, no
// data and nothing posted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PGMIO_MIF_READER {
public:
    static constexpr uint32_t max_width = 4096;
    static constexpr uint64_t max_bits = uint64_t{1} << 30;
    static constexpr uint64_t max_file_bytes = uint64_t{1} << 30;

    PGMIO_MIF_READER() = default;
    PGMIO_MIF_READER(const PGMIO_MIF_READER&) = delete;
    PGMIO_MIF_READER& operator=(const PGMIO_MIF_READER&) = delete;

    // The file the next can_read_mif_file reads.
    void set_file(const std::string& path) { m_path = path; }
    const std::string& get_file() const { return m_path; }

    // Reads the file set by set_file; `unused` is accepted and ignored. True
    // when the file is a memory-initialization file within the caps; its
    // data then stays available below. Memory running out throws
    // std::bad_alloc.
    bool can_read_mif_file(bool unused);

    // The data after a successful read, else null and 0: bit k of word a is
    // bit a × WIDTH + k, and bit n lies in byte n / 8 at bit n % 8 (least
    // significant first). get_bit_size() is WIDTH × DEPTH.
    const uint8_t* get_data() const { return m_ok ? m_bits.data() : nullptr; }
    uint64_t get_bit_size() const { return m_ok ? m_bit_size : 0; }
    uint32_t get_width() const { return m_ok ? m_width : 0; }
    uint32_t get_depth() const { return m_ok ? m_depth : 0; }

private:
    bool parse(const std::string& text);

    std::string m_path;
    std::vector<uint8_t> m_bits;
    uint64_t m_bit_size = 0;
    uint32_t m_width = 0;
    uint32_t m_depth = 0;
    bool m_ok = false;
};
