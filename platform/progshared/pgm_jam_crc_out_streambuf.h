// PGM_JAM_CRC_OUT_STREAMBUF: a pass-through output stream buffer that keeps
// the STAPL file CRC (CRC-16/X-25, register preset 0xFFFF) of every
// character written through it.
//
// The STAPL writer puts a std::ostream over it while filtering its template,
// so every section's text reaches the file unchanged and the CRC statement
// that ends the file holds the complement of register() once everything
// before it has passed.
//
// Characters gather in a 64 KiB buffer; a full buffer, sync() and the end of
// the buffer's life run the table-driven CRC step (pgmio_jam_crc16_update)
// over the whole block and hand it to the target buffer in one sputn. Writes
// of a whole buffer or more go straight through the same way. When the
// target takes fewer characters than offered, the stream over this buffer
// goes bad (overflow answers eof, sync -1); the CRC covers what was offered.
//
// Users: PGMIO_JAM's template filter and anything that must end a STAPL text
// with its CRC statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>

class PGM_JAM_CRC_OUT_STREAMBUF : public std::streambuf {
public:
    static constexpr std::size_t BUFFER_SIZE = 64 * 1024;
    static constexpr uint16_t CRC_PRESET = 0xFFFF;

    // `target` is not owned and must outlive this buffer (or its last sync).
    explicit PGM_JAM_CRC_OUT_STREAMBUF(std::streambuf* target);
    ~PGM_JAM_CRC_OUT_STREAMBUF() override;
    PGM_JAM_CRC_OUT_STREAMBUF(const PGM_JAM_CRC_OUT_STREAMBUF&) = delete;
    PGM_JAM_CRC_OUT_STREAMBUF& operator=(const PGM_JAM_CRC_OUT_STREAMBUF&) = delete;

    // The raw CRC register over everything written so far, characters still
    // in the buffer included (nothing is flushed).
    uint16_t register_value() const;
    // The STAPL check value: the complement of register_value().
    uint16_t check_value() const { return static_cast<uint16_t>(~register_value()); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int sync() override;

private:
    // Runs the CRC over the buffered characters and hands them on; false
    // when the target took fewer.
    bool drain();
    // CRC step and hand-over of one block.
    bool pass(const char* data, std::size_t n);

    std::streambuf* m_target;
    std::unique_ptr<char[]> m_buffer;
    uint16_t m_crc = CRC_PRESET;
    bool m_failed = false;
};
