// PGMIO_JAM's array writer and bit helpers.
//
// apl_write_buffer declares the bit buffer (svf_apl_buffer_index bits, bit i
// in byte i / 8 at bit i mod 8) as the STAPL array of the current data kind:
// compressed ("@" and the 64-character alphabet) in parts of at most 2^30
// bits, or as hexadecimal digits ("$"). Text goes through a local buffer to
// the output stream in large pieces; digits and alphabet characters come
// from tables.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_jam_compress.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr uint64_t PART_BITS = uint64_t{1} << 30;
constexpr uint64_t SMALL_PART_BYTES = 128;  // below: hexadecimal even when compressing
constexpr uint64_t BITS_PER_HEX_LINE = 256;
constexpr unsigned ALPHABET_LINE = 64;
constexpr unsigned BUFFER_STEP = 1u << 20;  // the callers' growth step

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";

// Text collected in a buffer and handed to the stream in large pieces.
class TEXT_OUT {
public:
    explicit TEXT_OUT(std::ostream& out) : m_out(out) {}
    ~TEXT_OUT() { flush(); }
    TEXT_OUT(const TEXT_OUT&) = delete;
    TEXT_OUT& operator=(const TEXT_OUT&) = delete;

    void put(char c) {
        if (m_used == sizeof m_buffer) flush();
        m_buffer[m_used++] = c;
    }
    void write(const char* s, size_t n) {
        while (n != 0) {
            if (m_used == sizeof m_buffer) flush();
            const size_t take = std::min(n, sizeof m_buffer - m_used);
            std::memcpy(m_buffer + m_used, s, take);
            m_used += take;
            s += take;
            n -= take;
        }
    }
    void text(const std::string& s) { write(s.data(), s.size()); }
    void flush() {
        if (m_used != 0) m_out.write(m_buffer, static_cast<std::streamsize>(m_used));
        // The text may spell key bits: wiped once handed on.
        OPENSSL_cleanse(m_buffer, m_used);
        m_used = 0;
    }

private:
    std::ostream& m_out;
    char m_buffer[1 << 16];
    size_t m_used = 0;
};

// Bits n_bits - 1 down to 0 of `data` as hexadecimal digits, the first
// digit holding n_bits mod 4 bits when that is not 0, with a line feed after
// every 256 bits taken. Digits are the buffer's nibbles from the top.
void write_hex_digits(TEXT_OUT& out, const unsigned char* data, uint64_t n_bits) {
    const uint64_t n_digits = (n_bits + 3) / 4;
    const unsigned top_bits = static_cast<unsigned>(n_bits % 4);
    const uint64_t digits_per_line = BITS_PER_HEX_LINE / 4;
    char line[BITS_PER_HEX_LINE / 4 + 1];
    uint64_t digit = n_digits;  // digits still to write; the next is nibble digit - 1
    while (digit != 0) {
        const uint64_t written = n_digits - digit;
        const uint64_t take = std::min(digit, digits_per_line - written % digits_per_line);
        for (uint64_t k = 0; k < take; ++k) {
            const uint64_t nibble = digit - 1 - k;
            unsigned v = (data[nibble / 2] >> (4 * (nibble % 2))) & 0xFu;
            if (nibble == n_digits - 1 && top_bits != 0) v &= (1u << top_bits) - 1u;
            line[k] = HEX_DIGITS[v];
        }
        digit -= take;
        out.write(line, static_cast<size_t>(take));
        // A full line ends with a line feed, except when the first digit was
        // partial and this is the last one: its 256th bit was never taken.
        if ((n_digits - digit) % digits_per_line == 0 && (digit != 0 || top_bits == 0)) out.put('\n');
    }
}

// The bytes as one bit stream, least significant bit of byte 0 first, in
// 6-bit values (a last partial value padded with 0 bits), each written as
// an alphabet character; a line feed after every 64 characters.
void write_alphabet(TEXT_OUT& out, const unsigned char* data, size_t n) {
    char line[ALPHABET_LINE + 1];
    const size_t bytes_per_line = ALPHABET_LINE * 6 / 8;  // 48
    size_t at = 0;
    while (at < n) {
        const size_t take = std::min(bytes_per_line, n - at);
        size_t chars = 0;
        size_t k = 0;
        for (; k + 3 <= take; k += 3) {
            const uint32_t v = data[at + k] | (uint32_t{data[at + k + 1]} << 8) | (uint32_t{data[at + k + 2]} << 16);
            line[chars++] = ALPHABET[v & 63];
            line[chars++] = ALPHABET[(v >> 6) & 63];
            line[chars++] = ALPHABET[(v >> 12) & 63];
            line[chars++] = ALPHABET[v >> 18];
        }
        if (k < take) {
            uint32_t v = data[at + k];
            if (k + 1 < take) v |= uint32_t{data[at + k + 1]} << 8;
            const unsigned rest_bits = static_cast<unsigned>(take - k) * 8;
            for (unsigned b = 0; b < rest_bits; b += 6) line[chars++] = ALPHABET[(v >> b) & 63];
        }
        out.write(line, chars);
        if (chars == ALPHABET_LINE) out.put('\n');
        at += take;
    }
}

// Bits [first, first + n) of `data` moved to bit 0 of `out`; whole bytes
// when aligned, shift-merged otherwise.
void copy_bits_down(unsigned char* out, const unsigned char* data, uint64_t first, uint64_t n) {
    const uint64_t n_bytes = (n + 7) / 8;
    const unsigned shift = static_cast<unsigned>(first % 8);
    const unsigned char* src = data + first / 8;
    const uint64_t src_bytes = (first + n + 7) / 8 - first / 8;
    if (shift == 0) {
        std::memcpy(out, src, static_cast<size_t>(n_bytes));
    } else {
        for (uint64_t k = 0; k < n_bytes; ++k) {
            unsigned v = src[k] >> shift;
            if (k + 1 < src_bytes) v |= static_cast<unsigned>(src[k + 1]) << (8 - shift);
            out[k] = static_cast<unsigned char>(v);
        }
    }
    if (n % 8 != 0) out[n_bytes - 1] = static_cast<unsigned char>(out[n_bytes - 1] & ((1u << (n % 8)) - 1u));
}

}  // namespace

void pgmio_jam_write_alphabet(std::ostream& stream, const unsigned char* data, size_t n) {
    TEXT_OUT out(stream);
    write_alphabet(out, data, n);
}

void pgmio_jam_write_hex_digits(std::ostream& stream, const unsigned char* data, uint64_t bits) {
    TEXT_OUT out(stream);
    write_hex_digits(out, data, bits);
}

void pgmio_jam_write_hex_array(std::ostream& stream, const std::string& name, const unsigned char* data,
                               uint64_t bits, const char* end) {
    TEXT_OUT out(stream);
    out.text("BOOLEAN " + name + "[" + std::to_string(bits) + "] = $\n");
    write_hex_digits(out, data, bits);
    out.text(end);
}

void pgmio_jam_write_zero_array(std::ostream& stream, const std::string& name, uint64_t bits) {
    const std::vector<unsigned char> zeros((bits + 7) / 8, 0);
    pgmio_jam_write_hex_array(stream, name, zeros.data(), bits, ";\n");
}

void pgmio_jam_write_compressed_array(std::ostream& stream, const std::string& name, uint64_t bits,
                                      const unsigned char* compressed, size_t n) {
    TEXT_OUT out(stream);
    out.text("BOOLEAN " + name + "[" + std::to_string(bits) + "] = @\n");
    write_alphabet(out, compressed, n);
    out.text(";\n\n");
}

namespace {

// A compressed part held until every part is known to compress.
struct COMPRESSED_PART {
    uint64_t bits = 0;
    bool small = false;  // written in hexadecimal form
    std::vector<unsigned char> stream;
};

void wipe(std::vector<unsigned char>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

}  // namespace

unsigned int PGMIO_JAM::apl_array_number() const {
    const int op = operation;
    switch (svf_mode) {
        case SVF_MODE_OLVAN7000:
            switch (op) {
                case 0: return 21;
                case JAM_7K_SILICON_ID: return 705;
                case JAM_7K_SILICON_ID_MASK: return 706;
                case JAM_7K_VERIFY_MASK: return 707;
                case JAM_7K_BLANK: return 708;
                default: return 22;
            }
        case SVF_MODE_OLVAN9000: return op == 0 ? 23 : 24;
        case SVF_MODE_SRAM: return op == 5 ? 93 : 42;
        case SVF_MODE_OLVAN7000AE: return op == 8 ? 98 : op == SVF_VERIFY ? 269 : 50;
        case SVF_MODE_LCV: return 53;
        case SVF_MODE_GALLOCH: return op == 0 ? 62 : 63;
        case SVF_MODE_OLVANII: return op == 8 ? 106 : op == 6 ? 99 : 100;
        case SVF_MODE_SFL:
            if (op == 0) {
                if (sfl_sector) return sfl_sector_scan ? 129 : 130;
                if (sfl_sector_scan) return 116;
                return sfl_enhanced ? 122 : 103;
            }
            if (op == 9) {
                if (sfl_erase_c) return 138;
                if (sfl_sector) {
                    if (sfl_erase_a) return 128;
                    if (sfl_erase_b) return 127;
                }
                JAM_INTERNAL_ERROR("Invalid JAM Array Number");
                return 0;
            }
            if (sfl_crc_verify) return 117;
            if (sfl_raw_data) return 118;
            return sfl_verify_address ? 123 : 104;
        case SVF_MODE_KEY:
            if (op == SVF_PROGRAM_FUSE) return 108;
            if (op == SVF_PROGRAM_KEY) return 110;
            JAM_INTERNAL_ERROR("this->operation == SVF_PROGRAM_KEY");
            return 0;
        case SVF_MODE_PFL:
            if (qpfl) {
                if (op == SVF_VERIFY) {
                    switch (qpfl_io_count) {
                        case 1: return 131;
                        case 2: return 132;
                        case 4: return 133;
                        case 8: return 216;
                        default: JAM_INTERNAL_ERROR("Invalid Quad IO Flash count"); return 0;
                    }
                }
                return qpfl_page_address ? 134 : 137;
            }
            if (pfl_bypass_page) return 124;
            return op == SVF_VERIFY ? 114 : 112;
        case SVF_MODE_MARROWICK: return op == 8 ? 173 : 172;
        case SVF_MODE_MARROWICK_KEY: return op == SVF_PROGRAM_KEY ? 176 : op == SVF_PROGRAM ? 177 : 178;
        default: JAM_INTERNAL_ERROR("Unsupported mode"); return 0;
    }
}

bool PGMIO_JAM::apl_is_four_part_array(unsigned int number) { return number == 112 || number == 118 || number == 137; }

uint64_t PGMIO_JAM::apl_size_only_bits() const {
    if (!exam_only_file && !blank_check_only_file) return 1;
    const auto first_record = [this](unsigned int info_index) -> const PGMIO_PCF_FILE_INFO* {
        const PGMIO_PCF_INFO* info = tree_info_pp != nullptr ? tree_info_pp[info_index] : nullptr;
        if (info == nullptr || info->get_tree() == nullptr || info->get_tree()->empty()) return nullptr;
        return info->get_tree()->front();
    };
    if (exam_only_file) {
        if (exam_device_index >= n_files) JAM_INTERNAL_ERROR("exam_device_index < n_files");
        // The info list runs in reverse chain order.
        const PGMIO_PCF_FILE_INFO* record = first_record(n_files - 1 - exam_device_index);
        if (record == nullptr || record->get_device_constants() == nullptr)
            JAM_INTERNAL_ERROR("examined device without programming-control data");
        const int64_t wlsr = record->get_device_constants()->m_n_wlsr_bits;
        const int64_t shift = record->get_size_of_shift_register();
        if (wlsr < 2 || shift < 0) JAM_INTERNAL_ERROR("(m_n_wlsr_bits >= 2) && (shift register size >= 0)");
        return static_cast<uint64_t>(shift) * static_cast<uint64_t>(wlsr - 2);
    }
    uint64_t largest = 1;
    for (unsigned int d = 0; d < n_files; ++d) {
        const PGM_CHAIN_ELEMENT* element =
            (m_device_chain != nullptr && d < m_device_chain->size()) ? (*m_device_chain)[d] : nullptr;
        const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
        if (device == nullptr || device->get_user_family_type() == DEV_FAMILY_GENERIC) continue;
        const PGMIO_PCF_FILE_INFO* record = first_record(n_files - 1 - d);
        if (record != nullptr && record->get_size_of_shift_register() > 0)
            largest = std::max<uint64_t>(largest, static_cast<uint64_t>(record->get_size_of_shift_register()));
    }
    return n_files + largest;
}

void PGMIO_JAM::apl_write_buffer() { apl_write_buffer_in_parts(PART_BITS); }

void PGMIO_JAM::apl_write_buffer_in_parts(uint64_t part_bits) {
    if (part_bits == 0 || part_bits % 8 != 0 || part_bits > PART_BITS) JAM_INTERNAL_ERROR("part_bits");
    if (out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    const unsigned int number = apl_array_number();
    const std::string name = "A" + std::to_string(number);
    TEXT_OUT out(*out_stream);

    if (!apl_declared || exam_only_file || blank_check_only_file) {
        const std::string size = std::to_string(apl_size_only_bits());
        if (!apl_declared) {
            out.text("BOOLEAN A96[" + size + "];\nINTEGER A97 = " + size + ";\n");
            apl_declared = true;
        }
        if (exam_only_file || blank_check_only_file) {
            out.text("BOOLEAN " + name + "[" + size + "];\n");
            return;
        }
    }

    const uint64_t total = svf_apl_buffer_index;
    const auto* data = reinterpret_cast<const unsigned char*>(svf_apl_buffer);
    if (total != 0 && data == nullptr) JAM_INTERNAL_ERROR("in_data != NULL");
    if ((total + 7) / 8 > svf_apl_buffer_size) JAM_INTERNAL_ERROR("svf_apl_buffer_index <= 8 * svf_apl_buffer_size");

    const auto write_hex_array = [&](const std::string& array, const unsigned char* bytes, uint64_t bits,
                                     const char* end) {
        out.text("BOOLEAN " + array + "[" + std::to_string(bits) + "] = $\n");
        write_hex_digits(out, bytes, bits);
        out.text(end);
    };

    if (!cmp_file) {
        write_hex_array(name, data, total, ";\n\n");
        return;
    }
    if (conversion_mode != SVF_JAM_2 && conversion_mode != SVF_JBC_2)
        JAM_INTERNAL_ERROR("(this->conversion_mode == SVF_JAM_2) || (this->conversion_mode == SVF_JBC_2)");

    // Decide every part before writing any: a part that does not compress
    // turns the whole array into hexadecimal form.
    const uint64_t n_parts = total <= part_bits ? 1 : (total + part_bits - 1) / part_bits;
    std::vector<COMPRESSED_PART> parts(static_cast<size_t>(n_parts));
    bool all_compressed = true;
    for (uint64_t k = 0; k < n_parts && all_compressed; ++k) {
        COMPRESSED_PART& part = parts[static_cast<size_t>(k)];
        part.bits = std::min(part_bits, total - k * part_bits);
        const uint64_t length = (part.bits + 7) / 8;
        if (length < SMALL_PART_BYTES) {
            part.small = true;
            continue;
        }
        std::unique_ptr<unsigned char[]> work(new unsigned char[static_cast<size_t>(length)]);
        const uint32_t got = pgmio_jam_compress(data + k * (part_bits / 8), static_cast<uint32_t>(length), work.get(),
                                                static_cast<uint32_t>(length), conversion_mode);
        if (got == 0 || got == PGMIO_JAM_COMPRESS_OVERFLOW || got >= length) {
            if (got != PGMIO_JAM_COMPRESS_OVERFLOW) OPENSSL_cleanse(work.get(), std::min<uint64_t>(got, length));
            else OPENSSL_cleanse(work.get(), static_cast<size_t>(length));
            all_compressed = false;
            break;
        }
        part.stream.assign(work.get(), work.get() + got);
        OPENSSL_cleanse(work.get(), got);
    }

    // Names of the parts after the first, and the placeholders the template
    // of a four-part array refers to.
    const auto part_name = [&name](uint64_t k) { return k == 0 ? name : name + "_" + std::to_string(k + 1); };
    const uint64_t provided = apl_is_four_part_array(number) ? std::max<uint64_t>(n_parts, 4) : n_parts;

    if (!all_compressed) {
        for (COMPRESSED_PART& part : parts) wipe(part.stream);
        write_hex_array(name, data, total, ";\n\n");
        for (uint64_t k = 1; k < provided; ++k) out.text("BOOLEAN " + part_name(k) + "[1];\n");
        return;
    }
    for (uint64_t k = 0; k < n_parts; ++k) {
        COMPRESSED_PART& part = parts[static_cast<size_t>(k)];
        const unsigned char* bytes = data + k * (part_bits / 8);
        if (part.small) {
            write_hex_array(part_name(k), bytes, part.bits, ";\n");
            continue;
        }
        out.text("BOOLEAN " + part_name(k) + "[" + std::to_string(part.bits) + "] = @\n");
        write_alphabet(out, part.stream.data(), part.stream.size());
        out.text(";\n\n");
        wipe(part.stream);
    }
    for (uint64_t k = n_parts; k < provided; ++k) out.text("BOOLEAN " + part_name(k) + "[1];\n");
}

void PGMIO_JAM::put_apl_data(int value, int& line_count) {
    if (value < 0 || value > 63) JAM_INTERNAL_ERROR("(value >= 0) && (value <= 63)");
    put_apl_char(ALPHABET[value], line_count);
}

void PGMIO_JAM::put_apl_char(char c, int& line_count) {
    if (out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    out_stream->put(c);
    if (++line_count >= static_cast<int>(ALPHABET_LINE)) {
        out_stream->put('\n');
        line_count = 0;
    }
}

void PGMIO_JAM::svf_align_data(const unsigned char* data, uint64_t n_bits) {
    if (data == nullptr) JAM_INTERNAL_ERROR("in_data != NULL");
    if (out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    TEXT_OUT out(*out_stream);
    write_hex_digits(out, data, n_bits);
    out.write(";\n", 2);
}

void PGMIO_JAM::set_bits(uint32_t value, uint64_t position, unsigned int n_bits) {
    if (n_bits > 32) JAM_INTERNAL_ERROR("n_bits <= 32");
    if (n_bits == 0) return;
    if (svf_apl_buffer == nullptr && svf_apl_buffer_size != 0) JAM_INTERNAL_ERROR("svf_apl_buffer != NULL");
    const uint64_t needed = (std::max(svf_apl_buffer_index, position) + n_bits + 7) / 8;
    if (needed > svf_apl_buffer_size) {
        const uint64_t step = uint64_t{svf_apl_buffer_size} + BUFFER_STEP;
        const uint64_t ask = std::max(step, needed);
        if (ask > 0xFFFFFFFFu || !apl_alloc_buffer(&svf_apl_buffer, &svf_apl_buffer_size, static_cast<unsigned>(ask)))
            JAM_INTERNAL_ERROR("svf_apl_buffer");
    }
    auto* bytes = reinterpret_cast<unsigned char*>(svf_apl_buffer);
    uint64_t v = uint64_t{value} & ((uint64_t{1} << n_bits) - 1);
    uint64_t at = position;
    unsigned left = n_bits;
    while (left != 0) {
        const unsigned shift = static_cast<unsigned>(at % 8);
        const unsigned take = std::min(left, 8u - shift);
        const unsigned mask = ((1u << take) - 1u) << shift;
        unsigned char& b = bytes[at / 8];
        b = static_cast<unsigned char>((b & ~mask) | ((static_cast<unsigned>(v) << shift) & mask));
        v >>= take;
        at += take;
        left -= take;
    }
}

unsigned char PGMIO_JAM::reverse_byte(unsigned char byte) {
    unsigned v = byte;
    v = ((v & 0xF0u) >> 4) | ((v & 0x0Fu) << 4);
    v = ((v & 0xCCu) >> 2) | ((v & 0x33u) << 2);
    v = ((v & 0xAAu) >> 1) | ((v & 0x55u) << 1);
    return static_cast<unsigned char>(v);
}

void PGMIO_JAM::write_data(std::ostream& stream, const unsigned char* data, uint64_t first_bit, uint64_t n_bits) {
    if (n_bits == 0) return;
    if (data == nullptr) JAM_INTERNAL_ERROR("in_data != NULL");
    const uint64_t n_bytes = (n_bits + 7) / 8;
    std::vector<unsigned char> bytes(static_cast<size_t>(n_bytes));
    copy_bits_down(bytes.data(), data, first_bit, n_bits);
    TEXT_OUT out(stream);
    unsigned since_break = 0;
    const auto piece = [&](const char* text, unsigned n) {
        out.write(text, n);
        since_break += n;
        if (since_break >= 70) {
            out.write("\n\t ", 3);
            since_break = 0;
        }
    };
    uint64_t k = n_bytes;
    const unsigned partial = static_cast<unsigned>(n_bits % 8);
    if (partial != 0) {
        const unsigned v = bytes[static_cast<size_t>(--k)];
        const char two[2] = {HEX_DIGITS[v >> 4], HEX_DIGITS[v & 0xF]};
        if (partial > 4)
            piece(two, 2);
        else
            piece(two + 1, 1);
    }
    while (k != 0) {
        const unsigned v = bytes[static_cast<size_t>(--k)];
        const char two[2] = {HEX_DIGITS[v >> 4], HEX_DIGITS[v & 0xF]};
        piece(two, 2);
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

void PGMIO_JAM::make_command(PGMIO_CONF_DMA_INSTRUCTION instruction, uint32_t a, uint32_t b, unsigned char* out) {
    if (out == nullptr) JAM_INTERNAL_ERROR("out != NULL");
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<unsigned char>(b >> (8 * k));
        out[4 + k] = static_cast<unsigned char>(a >> (8 * k));
    }
    out[8] = static_cast<unsigned char>(static_cast<uint32_t>(instruction) & 0xFFu);
    out[9] = instruction == PGMIO_CONF_DMA_NONE ? 0x00 : 0x80;
}

bool PGMIO_JAM::apl_alloc_buffer(char** buffer, unsigned int* size, unsigned int required) {
    if (buffer == nullptr || size == nullptr) JAM_INTERNAL_ERROR("buffer != NULL");
    if (*size >= required) return true;
    if (required > alloc_limit_for_tests) return false;
    // Room reserved geometrically: callers grow in 1 MiB steps, which over
    // hundreds of megabits would copy the buffer hundreds of times.
    const uint64_t geometric = uint64_t{*size} + *size / 2;
    const uint64_t grown =
        std::min<uint64_t>({std::max<uint64_t>(required, geometric), 0xFFFFFFFFu, alloc_limit_for_tests});
    auto* fresh = static_cast<char*>(std::calloc(static_cast<size_t>(grown == 0 ? 1 : grown), 1));
    if (fresh == nullptr) return false;
    if (*buffer != nullptr) {
        std::memcpy(fresh, *buffer, *size);
        OPENSSL_cleanse(*buffer, *size);
        std::free(*buffer);
    }
    *buffer = fresh;
    *size = static_cast<unsigned int>(grown);
    return true;
}

void PGMIO_JAM::apl_release_buffer() {
    if (svf_apl_buffer != nullptr) {
        OPENSSL_cleanse(svf_apl_buffer, svf_apl_buffer_size);
        if (release_observer_for_tests != nullptr) release_observer_for_tests(svf_apl_buffer, svf_apl_buffer_size);
        std::free(svf_apl_buffer);
    }
    svf_apl_buffer = nullptr;
    svf_apl_buffer_size = 0;
}
