// Readable text dump of a configuration image (PGMIO_BITFIELD::dump): a
// header of labelled values and, on request, one table row per byte of each
// area. The file form writes the same text beside the given path with the
// extension "poftxt".
//
// Callers: other tools of the suite, for diagnostics (both forms are
// exported virtual members of the image).
//
// The byte tables of large images are formatted by hand into a buffer that is
// handed to the stream in large blocks.
#include <ostream>
#include <string>
#include <sstream>

#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fstream.h"
#include "pgmio_msg.h"

namespace {

constexpr size_t FLUSH_AT = 1u << 20;

void put_hex(std::string& out, uint64_t value) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

// One row "\t%8u\t%02x\n": the index right-aligned in eight columns (wider
// when it needs more), then the byte as two lower-case hex digits.
void put_row(std::string& out, uint64_t index, unsigned char value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    out.push_back('\t');
    for (int pad = n; pad < 8; ++pad) out.push_back(' ');
    while (n > 0) out.push_back(digits[--n]);
    out.push_back('\t');
    out.push_back("0123456789abcdef"[value >> 4]);
    out.push_back("0123456789abcdef"[value & 0xF]);
    out.push_back('\n');
}

void put_table(std::ostream& out, const unsigned char* data, uint64_t n_bytes) {
    std::string buffer = "\tbyte address\tb7 b6 b5 b4 b3 b2 b1 b0\n\t____________\t_______________________\n\n";
    buffer.reserve(FLUSH_AT + 64);
    for (uint64_t i = 0; i < n_bytes; ++i) {
        put_row(buffer, i, data != nullptr ? data[i] : 0);
        if (buffer.size() >= FLUSH_AT) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    }
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

uint64_t bytes_of(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

}  // namespace

void PGMIO_BITFIELD::dump(std::ostream& out, const ZOD_AVOICE* device, bool with_bytes) const {
    std::string head;
    if (device != nullptr) head += "Device: " + device->get_name() + "\n";
    head += "Creator: " + m_read_file_creator + "\n";
    head += "Comment: " + m_comment + "\n";
    if (m_option_reg_bit_size <= 32) {
        head += "Option Register: 0x";
        put_hex(head, get_option_reg());
        head += "\n";
    }
    head += "JTAG User Code: 0x";
    put_hex(head, m_jtag_user_code);
    head += "\n";
    head += "Security: " + std::to_string(m_security) + "\n";
    head += "POF ID: " + std::to_string(m_pof_id) + "\n";
    head += "Bits: " + std::to_string(m_bit_size) + "\n";
    head += "CFF Bits: " + std::to_string(m_cff_bit_size) + "\n";
    head += "UNVM Bits: " + std::to_string(m_unvm_bit_size) + "\n";
    if (m_option_reg_bit_size > 32) head += "Option Register Bits: " + std::to_string(m_option_reg_bit_size) + "\n";
    head += std::string("Remote Update: ") + (m_remote_update ? "ON" : "OFF") + "\n";
    head += std::string("Local Update: ") + (m_local_update ? "ON" : "OFF") + "\n";
    if (!m_clamp_vector.empty()) {
        head += "ISP Clamp: ";
        for (const std::string& element : m_clamp_vector) head += element + ";\n\t\t";
        head += "\n";
    }
    if (m_sld_tag_size != 0) {
        head += "SLD characters: " + std::to_string(m_sld_tag_size) + "\n";
        for (uint32_t i = 0; i < m_sld_tag_size; ++i) {
            head.push_back(m_sld_tag_data != nullptr ? m_sld_tag_data[i] : '\0');
            if (i != 0 && i % 32 == 0) head.push_back('\n');
        }
        head += "\n";
    }
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    if (!with_bytes) return;

    put_table(out, get_base_address(), m_byte_size);
    if (m_cff_bit_size != 0) {
        out << "\tCFF\n";
        put_table(out, m_cff_data, m_cff_data != nullptr ? bytes_of(m_cff_bit_size) : 0);
    }
    if (m_unvm_bit_size != 0) {
        out << "\tUNVM\n";
        put_table(out, m_unvm_data, m_unvm_data != nullptr ? bytes_of(m_unvm_bit_size) : 0);
    }
    if (m_option_reg_bit_size > 32) {
        out << "\tOption Register\n";
        put_table(out, m_option_reg_array, m_option_reg_array != nullptr ? bytes_of(m_option_reg_bit_size) : 0);
    }

    const PGMIO_SEC_BITFIELD* sec = nullptr;
    if (m_multiple_flash) {
        if (m_sec_bitfield_list == nullptr || m_sec_bitfield_list->empty()) return;
        sec = m_sec_bitfield_list->front();
    } else {
        sec = m_sec_bitfield;
    }
    if (sec == nullptr || sec->get_qword_bit_size() == 0) return;
    out << "\tSEC BITFIELD DATA\n";
    put_table(out, sec->get_base_address(), sec->get_base_address() != nullptr ? sec->get_byte_size() : 0);
}

void PGMIO_BITFIELD::dump(const FIO_PATH& path, const ZOD_AVOICE* device, bool with_bytes) const {
    FIO_PATH target(path);
    target.extension("poftxt");
    // Gathered, then written whole through a temporary file (never by its
    // name, which may be a link).
    std::ostringstream text;
    dump(static_cast<std::ostream&>(text), device, with_bytes);
    const std::string bytes = text.str();
    if (text.good() && FIO_TEMP_OUTPUT::write_whole(target.fullpath(), bytes.data(), bytes.size())) return;
    // The file could not be created or written: tell the user which one.
    pgmio_post_file_io_error(target.fullpath());
}
