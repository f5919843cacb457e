// progshared: the reader of hexadecimal-record files (the catalog's
// "Hexadecimal (Kovar-Format)" user data files), PGMIO_HEX_READER.
//
// Callers: the on-die flash precheck (is the user flash file readable?), the
// user-data range tracker of the bitstream rewrite, and the flash mapping and
// user flash readers, which copy the data blocks to their addresses.
//
// The format as read (docs/hex-and-mif-files.md): lines ":" + count (1 byte)
// + offset (2 bytes) + type (1 byte) + count data bytes + checksum, in
// hexadecimal digits of either case; the checksum makes the sum of all the
// record's bytes 0 modulo 256. Blank lines and blanks or a carriage return
// around a record are allowed. Types:
//   00 data at base + offset (the bytes continue linearly past offset 0xFFFF);
//   01 end of file: reading stops there, and a file without one is refused
//      (a file cut at a line end would otherwise read as complete);
//   02 segment base (value × 16), 04 linear base (value × 65536): 2 bytes;
//   03, 05 start addresses: 4 bytes, checked and ignored;
//   any other type is refused.
// A byte address above 0xFFFFFFFF, more than max_data_bytes data bytes, a
// bad digit, count or checksum refuse the file. Refusal returns false and
// posts nothing: each caller names the file in its own message.
//
// One streaming pass over the file through a reused buffer; all block data
// lives in one buffer that grows in place, and a record that continues the
// last block (next address, whatever the base records between them say)
// extends it, so a file of sequential records becomes one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One run of consecutive bytes of a hexadecimal-record file. Its bytes lie at
// base + start .. base + end (end inclusive; base + end never exceeds
// 0xFFFFFFFF); `base` is the base address in force at the run's first record
// and `start` that record's offset.
class PGMIO_HEX_DATA_BLOCK {
public:
    uint32_t get_start_address() const { return m_start; }
    uint32_t get_end_address() const { return m_end; }
    uint32_t get_base_offset() const { return m_base; }
    // end - start + 1 bytes, never 0.
    const uint8_t* get_data() const { return m_data; }
    std::size_t get_size() const { return static_cast<std::size_t>(m_end - m_start) + 1; }

private:
    friend class PGMIO_HEX_READER;
    uint32_t m_start = 0;
    uint32_t m_end = 0;
    uint32_t m_base = 0;
    const uint8_t* m_data = nullptr;
};

class PGMIO_HEX_READER {
public:
    // Cap on the data bytes of one file (sum over all records): 1 GiB.
    static constexpr uint64_t max_data_bytes = uint64_t{1} << 30;

    PGMIO_HEX_READER() = default;
    PGMIO_HEX_READER(const PGMIO_HEX_READER&) = delete;
    PGMIO_HEX_READER& operator=(const PGMIO_HEX_READER&) = delete;

    // The file the next read_hex_file reads.
    void set_file(const std::string& path) { m_path = path; }
    const std::string& get_file() const { return m_path; }

    // Reads the file set by set_file. With `byte_swap` the two bytes of each
    // 16-bit word (addresses 2k and 2k + 1) are exchanged; a block that
    // starts at an odd address or ends at an even one is first completed to
    // whole words with 0xFF (the erased value). `unused` is accepted and
    // ignored. True and the data list (maybe empty) on success; false, no
    // list and nothing posted for a file that cannot be opened or is refused.
    // Memory running out throws std::bad_alloc.
    bool read_hex_file(bool byte_swap, bool unused);

    // The data blocks in file order after a successful read, else null.
    const std::vector<PGMIO_HEX_DATA_BLOCK>* get_data_list() const { return m_ok ? &m_blocks : nullptr; }

private:
    struct RUN {
        uint32_t start;
        uint32_t end;
        uint32_t base;
        std::size_t offset;  // of the first byte in m_bytes
    };
    bool parse(bool byte_swap);
    bool parse_record(const char* line, std::size_t n, bool& at_end);
    void swap_words();
    void publish();

    std::string m_path;
    std::vector<uint8_t> m_bytes;
    std::vector<RUN> m_runs;
    std::vector<PGMIO_HEX_DATA_BLOCK> m_blocks;
    uint32_t m_base = 0;
    bool m_ok = false;
};
