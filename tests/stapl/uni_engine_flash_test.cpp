// The engine's flash side: the eight flash API procedures (exact text, one
// selection line per array that exists, the temporary file) and the
// per-flash data sections (partition tables, data chunks, bypass maps,
// digest tables), and that the procedures name exactly the arrays the
// sections declare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_fstream.h"
#include "streamkit/streamkit.h"
#include "progshared/progshared.h"
#include "stapl/uni_engine_gen_fixture.h"

namespace uni_engine_flash_test {

namespace {

namespace fs = std::filesystem;
using uni_gen::PEER;

// SHA-512 of 1 byte, 64 KiB and 2 MiB of 0xFF (from sha512sum).
const char k_sha_ff_1[] =
    "6700df6600b118ab0432715a7e8a68b0bf37cdf4adaf0fb9e2b3ebe04ad19c70"
    "32cbad55e932792af360bafaa09962e2e690652bc075b2dad0c30688ba2f31a3";
// This is the entry the 64 KiB tables J15 and J16 must hold for a full block of 0xFF, and the text
// is lower-case because it is compared directly with hex_of output.
const char k_sha_ff_64k[] =
    "29a4c46cadcca80260ad6b43d93a4c46633ea0cee58c974dced7816a2d35cd26"
    "88627a9e9a4b84d0255e8a863b795014ad0c27c6bda0e1c53cb5634cd58a42c5";
const char k_sha_ff_2m[] =
    "0714932cf07b86d176100b03d08fa77577f27358cde0a01e486f90d76937b339"
    "9ed49bf521d1bbde062faa6f841a8ab8da7b6aea6f2d9b6eaf022028345f5b78";

// The high half of a byte comes first, so 0xFE gives "fe". The result is twice n characters long,
// and empty when n is 0.
std::string hex_of(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A flash record whose partitions are given one by one, each with or
// without data (the library's records give every partition data once the
// flash has a buffer).
class TEST_FLASH : public PGMALGO_FLASH_INFO {
public:
    // The size is in the flash's data units, not bytes: the flash multiplies by the unit given to
    // its constructor. Data may be null, and when set it points at the partition's first byte,
    // usually somewhere inside the flash's own buffer.
    struct PART {
        uint32_t address;
        uint32_t size;
        unsigned char* data;
    };
    // The byte count goes to the base class twice, so the flash's nominal size and the size of its
    // data agree. The partitions are not checked against it, which lets a test declare a partition
    // far larger than the buffer behind it.
    TEST_FLASH(unsigned char* bv, uint64_t n_bytes, std::vector<PART> parts, uint32_t unit = 1)
        : PGMALGO_FLASH_INFO("test", n_bytes, bv, n_bytes), m_parts(std::move(parts)), m_unit(unit) {}
    uint64_t get_qword_bv_n_bytes() const override { return m_bv_n_bytes; }
    // The number of bytes that one unit of a partition's size stands for. With a unit of 4096, a
    // partition of 3 units covers 12288 bytes.
    uint32_t get_data_count_size() const override { return m_unit; }
    uint32_t get_address_step_size() const override { return 1; }
    uint32_t get_partition_count() const override { return static_cast<uint32_t>(m_parts.size()); }
    // An index past the last partition answers 0 here and for the size, and null for the data,
    // rather than reading outside the vector.
    uint32_t get_partition_address(uint32_t i) const override { return i < m_parts.size() ? m_parts[i].address : 0; }
    uint32_t get_partition_size(uint32_t i) const override { return i < m_parts.size() ? m_parts[i].size : 0; }
    unsigned char* get_partition_bv(uint32_t i) const override {
        return i < m_parts.size() ? m_parts[i].data : nullptr;
    }

private:
    std::vector<PART> m_parts;
    uint32_t m_unit;
};

// A stream that counts what it is given and keeps only the lines starting
// with "BOOLEAN " (the declarations), so hundreds of MB of text cost no
// memory.
class COUNTING_BUF : public std::streambuf {
public:
    // Counts newlines as well as the characters of lines that are thrown away, so it is the full
    // length of the output.
    uint64_t count = 0;
    std::vector<std::string> declarations;

protected:
    // Single characters arrive here and blocks arrive in xsputn; both go through take, so the
    // count does not depend on how the engine writes. Returning not_eof reports success even for
    // an end-of-file argument.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) take(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    // Reports all n characters as written, so the stream on top does not go bad because of this
    // buffer.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) take(s[i]);
        return n;
    }

private:
    // Works one character at a time and carries its state between calls, because a line can be
    // split over several writes. A line is collected from its first character until it ends or
    // turns out not to be a declaration. A last line without a newline is counted but not
    // recorded.
    void take(char c) {
        ++count;
        if (m_at_start) {
            m_line.clear();
            m_keep = true;
        }
        m_at_start = c == '\n';
        if (!m_keep) return;
        if (c == '\n') {
            // A line shorter than the prefix reaches this point undecided, so the prefix is tested
            // again before the line is stored. The newline itself is not stored.
            if (m_line.rfind("BOOLEAN ", 0) == 0) declarations.push_back(m_line);
            m_keep = false;
            return;
        }
        m_line += c;
        // The decision falls on the ninth character, once the eight of "BOOLEAN " can be compared.
        // A data line with millions of digits therefore costs nine characters of memory, and the
        // rest of it is just counted.
        if (m_line.size() > 8 && m_line.rfind("BOOLEAN ", 0) != 0) m_keep = false;
    }
    // Starts true so that the first line of the output is treated like one that follows a newline.
    bool m_at_start = true;
    bool m_keep = false;
    std::string m_line;
};

// Adds flash building blocks to the generator fixture. The usual order is to add an element, add
// flashes to it, call the section writers, which append to text(), and then call setup_flash_apis,
// whose result goes to a separate file read back by flash_api_text.
class UniEngineFlash : public uni_gen::UniEngineGen {
protected:
    // A buffer of n bytes of `fill`, released by the engine.
    unsigned char* data(uint64_t n, unsigned char fill = 0) {
        // A request for 0 bytes still allocates one, because a null buffer means a flash without
        // data and the two cases must stay distinct. calloc already zeroes the memory, so the
        // memset is needed just for other fill values.
        auto* p = static_cast<unsigned char*>(std::calloc(n == 0 ? 1 : n, 1));
        if (fill != 0) std::memset(p, fill, n);
        PEER::buffers(engine()).push_back(p);
        return p;
    }
    // A QSPI flash of n bytes of data (null: a flash without data) with one
    // partition at `address`, or none.
    PGMALGO_FLASH_INFO* qspi(PGMALGO_ELEMENT* algo, unsigned char* bv, uint64_t n, uint32_t address = 0,
                             uint32_t partitions = 1) {
        // The new record is handed to the element and not deleted here. Flashes are numbered in
        // the order they are added, and that number becomes the second index in array names such
        // as J11_0_1_0.
        auto* flash = new PGMALGO_FLASH_INFO_QSPI("q", n, bv, n, address, partitions);
        algo->add_flash_info(flash);
        return flash;
    }
    TEST_FLASH* test_flash(PGMALGO_ELEMENT* algo, unsigned char* bv, uint64_t n, std::vector<TEST_FLASH::PART> parts,
                           uint32_t unit = 1) {
        // The parts are moved into the record, but the buffers they point at are not copied, so
        // they must outlive the section writers.
        auto* flash = new TEST_FLASH(bv, n, std::move(parts), unit);
        algo->add_flash_info(flash);
        return flash;
    }

    // The flash API file's text after jam2_setup_flash_apis.
    std::string flash_api_text() {
        // The path is empty until setup_flash_apis has succeeded, so call that first. The file is
        // read in binary mode so that the comparison sees the exact bytes, line ends included.
        const std::string& path = PEER::flash_api_file(engine());
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Every flash writer of the device data for one flash, in the device
    // data's order.
    bool all_sections(PGMALGO_ELEMENT* algo, unsigned long flash) {
        // The chain stops at the first writer that fails, leaving the output of the earlier ones
        // in place. Type 170 directly follows 168 because the 64 KiB data digests can be computed
        // along with the 2 MiB ones.
        return PEER::flash_partition_info(engine(), algo, flash) && PEER::flash_data(engine(), algo, flash) &&
               PEER::flash_bypass_data(engine(), algo, flash) && PEER::flash_sha_data(engine(), algo, flash, 168) &&
               PEER::flash_sha_data(engine(), algo, flash, 170) && PEER::flash_sha_data(engine(), algo, flash, 169) &&
               PEER::flash_sha_data(engine(), algo, flash, 171);
    }
};

// The bytes of the uncompressed array `name` in the output (bit b of the
// array is bit b % 8 of byte b / 8); fails the test when it is missing.
std::vector<unsigned char> hex_array(const std::string& text, const std::string& name, uint64_t* bits = nullptr) {
    // The opening bracket is part of the search text so that a name which is the beginning of a
    // longer one, such as J9_1_1 and J9_1_10, does not match the wrong array.
    const std::string head = "BOOLEAN " + name + "[";
    const size_t at = text.find(head);
    // A non-fatal check, since the fatal ASSERT form cannot be used in a function that returns a
    // value. The explicit return below keeps the parsing from running on a missing array.
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) return {};
    const size_t close = text.find(']', at);
    const uint64_t n_bits = std::stoull(text.substr(at + head.size(), close - at - head.size()));
    if (bits != nullptr) *bits = n_bits;
    // The "$" marks an array written as plain hexadecimal, while compressed ones carry "@". The 4
    // skips the marker text and its newline, so start is the first digit.
    const size_t start = text.find("= $\n", close) + 4;
    const size_t end = text.find(';', start);
    std::string digits;
    for (size_t i = start; i < end; ++i)
        if (text[i] != '\n') digits += text[i];
    // The text has the most significant digit first. Once reversed, digit i holds bits 4*i to
    // 4*i+3 of the array, whatever the line breaks were.
    std::reverse(digits.begin(), digits.end());
    std::vector<unsigned char> bytes((n_bits + 7) / 8);
    // Even digits fill the low half of a byte and odd digits the high half. Nine bits written as
    // "1FE" reverse to E, F, 1 and give the bytes 0xFE and 0x01. Letters are expected in upper
    // case.
    for (size_t i = 0; i < digits.size(); ++i) {
        const int v = std::isdigit(static_cast<unsigned char>(digits[i])) ? digits[i] - '0' : digits[i] - 'A' + 10;
        bytes[i / 2] |= static_cast<unsigned char>(v << (4 * (i % 2)));
    }
    return bytes;
}

// The 64-byte digests of a digest table, as lower-case hexadecimal.
std::vector<std::string> digests(const std::string& text, const std::string& name) {
    // Byte 0 of the first digest sits in the lowest bits of the array, which is the end of the
    // text. hex_array has undone that order, so the digests come out in block order.
    const std::vector<unsigned char> bytes = hex_array(text, name);
    std::vector<std::string> out;
    // The bound drops a remainder shorter than 64 bytes, so callers that need the exact table
    // length check the bit count too.
    for (size_t i = 0; i + 64 <= bytes.size(); i += 64) out.push_back(hex_of(bytes.data() + i, 64));
    return out;
}

// The names declared in a text ("BOOLEAN X[", "INTEGER X[") and the flash
// array names a text reads (names with an underscore).
std::set<std::string> declared(const std::string& text) {
    std::set<std::string> names;
    // The underscore in the pattern leaves out plain arrays such as J7 and J35, which belong to no
    // particular flash. Group 1 is the bare name, without the type or the bracket.
    const std::regex decl("(?:BOOLEAN|INTEGER) (J[0-9]+_[0-9A-F_]+)\\[");
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}
// Collects names wherever they are indexed, so one read by several lines appears once. J35[0] =
// J12_0_0_0[k] yields just J12_0_0_0, because J35 has no underscore.
std::set<std::string> referenced(const std::string& text) {
    std::set<std::string> names;
    const std::regex ref("(J[0-9]+_[0-9A-F_]+)\\[");
    for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

// Takes the debug traces alone; ordinary messages are held separately in the recorder's records().
std::vector<std::string> traces_of(const MSG_RECORDER& recorder) {
    std::vector<std::string> texts;
    for (const MSG_DEBUG_RECORD& r : recorder.debug_records()) texts.push_back(r.text);
    return texts;
}

// ---- Flash API procedures ----------------------------------------------------------

TEST_F(UniEngineFlash, TwoElementsWithTwoFlashesGiveTheEightProceduresExactly) {
    // Element 0: a QSPI flash of 300000000 bytes (chunks 0-2) and an SD/MMC
    // flash of two partitions; element 1: a QSPI flash of 16 bytes and one
    // without partitions.
    PGMALGO_ELEMENT* a0 = add_algo();
    // 300000000 bytes is 2.24 times 134217728, so the data needs three chunks and the J37 text
    // must offer chunk numbers 0, 1 and 2.
    unsigned char* big = static_cast<unsigned char*>(std::calloc(300000000, 1));
    PEER::buffers(engine()).push_back(big);
    qspi(a0, big, 300000000, 0x20000);
    unsigned char* sd_data = data(4196);
    auto* sd = new PGMALGO_FLASH_INFO_SDMMC("sd", 1 << 20, sd_data, 0);
    sd->add_flash_partition_info(PGMALGO_FLASH_PARTITION_INFO(nullptr, 0, 4096));
    sd->add_flash_partition_info(PGMALGO_FLASH_PARTITION_INFO(nullptr, 8, 100));
    // The data size is the sum of both partitions, 4096 + 100, and is set apart from the 1 MiB
    // capacity given to the constructor.
    sd->set_bv_n_bytes(4196);
    a0->add_flash_info(sd);
    PGMALGO_ELEMENT* a1 = add_algo();
    qspi(a1, data(16), 16);
    // With no partitions this flash still has J9, J10 and a data chunk, but none of the
    // per-partition arrays J12 to J16. The expected text therefore has no line that pairs m == 1
    // with J141 == 1.
    qspi(a1, data(16), 16, 0, 0);

    ASSERT_TRUE(PEER::setup_flash_apis(engine()));
    // In a selection line m is matched with the element number, J142 or J141 with the flash, J143
    // with the partition and, in J37, i with the chunk. The line "i = J142 + 2" skips element 0's
    // two flashes, because J6 and J7 are indexed over all elements. J38 saves J150 in j, since
    // calling J43 overwrites it with the partition address. With J7[i] at 1, J150 at 0x22000 and a
    // partition at 0x20000, k becomes 8192 / 4096 = 2.
    EXPECT_EQ(flash_api_text(),
              "PROCEDURE J43 USES DEVICE_DATA, TEMP_DATA;\n"
              "i = J143;\n"
              "m = V1 - V439;\n"
              "IF (m == 0 && J142 == 0) THEN J150 = J9_0_0[i];\n"
              "IF (m == 0 && J142 == 1) THEN J150 = J9_0_1[i];\n"
              "IF (m == 1 && J142 == 0) THEN J150 = J9_1_0[i];\n"
              "IF (m == 1 && J142 == 1) THEN J150 = J9_1_1[i];\n"
              "ENDPROC;\n"
              "PROCEDURE J44 USES DEVICE_DATA, TEMP_DATA;\n"
              "i = J143;\n"
              "m = V1 - V439;\n"
              "IF (m == 0 && J142 == 0) THEN J152 = J10_0_0[i];\n"
              "IF (m == 0 && J142 == 1) THEN J152 = J10_0_1[i];\n"
              "IF (m == 1 && J142 == 0) THEN J152 = J10_1_0[i];\n"
              "IF (m == 1 && J142 == 1) THEN J152 = J10_1_1[i];\n"
              "ENDPROC;\n"
              "PROCEDURE J38 USES DEVICE_DATA, TEMP_DATA, J43; \n"
              "j = J150;\n"
              "m = V1 - V439;\n"
              "i = J142;\n"
              "IF (m == 1) THEN i = J142 + 2;\n"
              "k = J7[i];\n"
              "k = 4096 / k;\n"
              "CALL J43;\n"
              "k = (j - J150) / k;\n"
              "J150 = j;\n"
              "m = V1 - V439;\n"
              "IF (m == 0 && J141 == 0 && J143 == 0) THEN J35[0] = J12_0_0_0[k];\n"
              "IF (m == 0 && J141 == 1 && J143 == 0) THEN J35[0] = J12_0_1_0[k];\n"
              "IF (m == 0 && J141 == 1 && J143 == 1) THEN J35[0] = J12_0_1_1[k];\n"
              "IF (m == 1 && J141 == 0 && J143 == 0) THEN J35[0] = J12_1_0_0[k];\n"
              "ENDPROC;\n"
              "PROCEDURE J37 USES DEVICE_DATA, TEMP_DATA;\n"
              "m = V1 - V439;\n"
              "i = J142;\n"
              "IF (m == 1) THEN i = J142 + 2;\n"
              "j = J7[i];\n"
              "i = J151 / (134217728 / j);\n"
              "k = J151 - (i * (134217728 / j));\n"
              "k = k * j * 8;\n"
              "j = J36 - 1;\n"
              "m = V1 - V439;\n"
              "IF (m == 0 && J142 == 0 && i == 0) THEN J35[j..0] = J11_0_0_0[(k+j)..k];\n"
              "IF (m == 0 && J142 == 0 && i == 1) THEN J35[j..0] = J11_0_0_1[(k+j)..k];\n"
              "IF (m == 0 && J142 == 0 && i == 2) THEN J35[j..0] = J11_0_0_2[(k+j)..k];\n"
              "IF (m == 0 && J142 == 1 && i == 0) THEN J35[j..0] = J11_0_1_0[(k+j)..k];\n"
              "IF (m == 1 && J142 == 0 && i == 0) THEN J35[j..0] = J11_1_0_0[(k+j)..k];\n"
              "IF (m == 1 && J142 == 1 && i == 0) THEN J35[j..0] = J11_1_1_0[(k+j)..k];\n"
              "ENDPROC;\n"
              "PROCEDURE J39 USES DEVICE_DATA, TEMP_DATA;\n"
              "m = V1 - V439;\n"
              "i = J142;\n"
              "IF (m == 1) THEN i = J142 + 2;\n"
              "k = 2097152 / J7[i];\n"
              "i = (J150 / k) * 512;\n"
              "j = 512 - 1;\n"
              "m = V1 - V439;\n"
              "J35[j..0] = A29[j..0];\n"
              "IF (m == 0 && J141 == 0 && J143 == 0) THEN J35[j..0] = J13_0_0_0[(i+j)..i];\n"
              "IF (m == 0 && J141 == 1 && J143 == 0) THEN J35[j..0] = J13_0_1_0[(i+j)..i];\n"
              "IF (m == 0 && J141 == 1 && J143 == 1) THEN J35[j..0] = J13_0_1_1[(i+j)..i];\n"
              "IF (m == 1 && J141 == 0 && J143 == 0) THEN J35[j..0] = J13_1_0_0[(i+j)..i];\n"
              "ENDPROC;\n"
              "PROCEDURE J40 USES DEVICE_DATA, TEMP_DATA;\n"
              "m = V1 - V439;\n"
              "i = J142;\n"
              "IF (m == 1) THEN i = J142 + 2;\n"
              "k = 65536 / J7[i];\n"
              "i = (J150 / k) * 512;\n"
              "j = 512 - 1;\n"
              "m = V1 - V439;\n"
              "J35[j..0] = A29[j..0];\n"
              "IF (m == 0 && J141 == 0 && J143 == 0) THEN J35[j..0] = J15_0_0_0[(i+j)..i];\n"
              "IF (m == 0 && J141 == 1 && J143 == 0) THEN J35[j..0] = J15_0_1_0[(i+j)..i];\n"
              "IF (m == 0 && J141 == 1 && J143 == 1) THEN J35[j..0] = J15_0_1_1[(i+j)..i];\n"
              "IF (m == 1 && J141 == 0 && J143 == 0) THEN J35[j..0] = J15_1_0_0[(i+j)..i];\n"
              "ENDPROC;\n"
              "PROCEDURE J41 USES DEVICE_DATA, TEMP_DATA, J44;\n"
              "CALL J44;\n"
              "m = V1 - V439;\n"
              "i = J142;\n"
              "IF (m == 1) THEN i = J142 + 2;\n"
              "k = 2097152 / J7[i];\n"
              "j = J6[i] / J7[i];\n"
              "J152 = J152 * j;\n"
              "IF (J152 <= k) THEN i = 0;\n"
              "IF (J152 > k) THEN j = J152 - J150;\n"
              "IF (J152 > k && j >= k) THEN i = 0;\n"
              "IF (J152 > k && j < k) THEN i = 1;\n"
              "i = i * 512;\n"
              "j = 512 - 1;\n"
              "m = V1 - V439;\n"
              "J35[j..0] = A29[j..0];\n"
              "IF (m == 0 && J141 == 0 && J143 == 0) THEN J35[j..0] = J14_0_0_0[(i+j)..i];\n"
              "IF (m == 0 && J141 == 1 && J143 == 0) THEN J35[j..0] = J14_0_1_0[(i+j)..i];\n"
              "IF (m == 0 && J141 == 1 && J143 == 1) THEN J35[j..0] = J14_0_1_1[(i+j)..i];\n"
              "IF (m == 1 && J141 == 0 && J143 == 0) THEN J35[j..0] = J14_1_0_0[(i+j)..i];\n"
              "ENDPROC;\n"
              "PROCEDURE J42 USES DEVICE_DATA, TEMP_DATA, J44;\n"
              "CALL J44;\n"
              "m = V1 - V439;\n"
              "i = J142;\n"
              "IF (m == 1) THEN i = J142 + 2;\n"
              "k = 65536 / J7[i];\n"
              "j = J6[i] / J7[i];\n"
              "J152 = J152 * j;\n"
              "IF (J152 <= k) THEN i = 0;\n"
              "IF (J152 > k) THEN j = J152 - J150;\n"
              "IF (J152 > k && j >= k) THEN i = 0;\n"
              "IF (J152 > k && j < k) THEN i = 1;\n"
              "i = i * 512;\n"
              "j = 512 - 1;\n"
              "m = V1 - V439;\n"
              "J35[j..0] = A29[j..0];\n"
              "IF (m == 0 && J141 == 0 && J143 == 0) THEN J35[j..0] = J16_0_0_0[(i+j)..i];\n"
              "IF (m == 0 && J141 == 1 && J143 == 0) THEN J35[j..0] = J16_0_1_0[(i+j)..i];\n"
              "IF (m == 0 && J141 == 1 && J143 == 1) THEN J35[j..0] = J16_0_1_1[(i+j)..i];\n"
              "IF (m == 1 && J141 == 0 && J143 == 0) THEN J35[j..0] = J16_1_0_0[(i+j)..i];\n"
              "ENDPROC;\n");
}

// Selection lines must follow what the sections would declare: a partition without data keeps just
// its erased digests J14 and J16, and one of 0 bytes has nothing at all.
TEST_F(UniEngineFlash, OnlyArraysThatExistGetSelectionLines) {
    // Element 0 has no flash; element 1 has a flash without data, then one
    // with a partition without data, a partition of 0 bytes and a partition
    // with data.
    add_algo();
    PGMALGO_ELEMENT* a1 = add_algo();
    // This flash occupies index 0 of element 1 but gets no line, not even for J9 and J10. The
    // flash after it keeps index 1, so skipping it must not renumber the rest.
    test_flash(a1, nullptr, 0, {{0, 16, nullptr}});
    unsigned char* bv = data(32);
    test_flash(a1, bv, 32, {{0, 16, nullptr}, {16, 0, bv + 16}, {16, 16, bv + 16}});

    ASSERT_TRUE(PEER::setup_flash_apis(engine()));
    const std::string text = flash_api_text();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("IF (m == ", 0) == 0) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "IF (m == 1 && J142 == 1) THEN J150 = J9_1_1[i];",
                         "IF (m == 1 && J142 == 1) THEN J152 = J10_1_1[i];",
                         // The partition of 0 bytes has no block, so no bypass map.
                         "IF (m == 1 && J141 == 1 && J143 == 2) THEN J35[0] = J12_1_1_2[k];",
                         "IF (m == 1 && J142 == 1 && i == 0) THEN J35[j..0] = J11_1_1_0[(k+j)..k];",
                         "IF (m == 1 && J141 == 1 && J143 == 2) THEN J35[j..0] = J13_1_1_2[(i+j)..i];",
                         "IF (m == 1 && J141 == 1 && J143 == 2) THEN J35[j..0] = J15_1_1_2[(i+j)..i];",
                         "IF (m == 1 && J141 == 1 && J143 == 0) THEN J35[j..0] = J14_1_1_0[(i+j)..i];",
                         "IF (m == 1 && J141 == 1 && J143 == 2) THEN J35[j..0] = J14_1_1_2[(i+j)..i];",
                         "IF (m == 1 && J141 == 1 && J143 == 0) THEN J35[j..0] = J16_1_1_0[(i+j)..i];",
                         "IF (m == 1 && J141 == 1 && J143 == 2) THEN J35[j..0] = J16_1_1_2[(i+j)..i];",
                     }));
    // One term for each of the eight procedures, 79 lines together. The line "IF (m == 1) THEN i =
    // J142 + ..." is absent from both counts because element 0 contributes no flashes to skip;
    // with it, J38 would have 12 fixed lines instead of 11.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') - static_cast<long>(lines.size()),
              4 + 4 + 11 + 10 + 9 + 9 + 16 + 16)
        << "headers, fixed lines and ENDPROC lines";
}

TEST_F(UniEngineFlash, ProceduresReadExactlyTheArraysTheSectionsDeclare) {
    // Flashes with and without data, partitions with and without data and
    // of 0 bytes, several chunks' worth of partitions: whatever the
    // procedures read is declared, and nothing declared goes unread.
    PGMALGO_ELEMENT* a0 = add_algo();
    // Filled with 0xFF and split below so that full, empty and missing data lie side by side.
    // 0x8001 is less than one 64 KiB block, so the partition without data has a short tail and no
    // full block.
    unsigned char* bv = data(0x30000, 0xFF);
    test_flash(
        a0, bv, 0x30000,
        {{0, 0x10000, bv}, {0x10000, 0, bv + 0x10000}, {0x10000, 0x8001, nullptr}, {0x20000, 0x10000, bv + 0x20000}});
    test_flash(a0, nullptr, 0x100, {{0, 0x100, nullptr}});
    qspi(a0, data(100), 100, 0, 0);
    PGMALGO_ELEMENT* a1 = add_algo();
    qspi(a1, data(5000, 0xFF), 5000, 0x1000);

    for (PGMALGO_ELEMENT* algo : algo_elements())
        for (uint32_t f = 0; f < algo->get_flash_count(); ++f)
            if (algo->get_flash_info(f)->get_bv() != nullptr) {
                // Sections are written just for flashes that have a buffer. The flash without one
                // must then go unmentioned in the procedures, or the set comparison below fails.
                ASSERT_TRUE(all_sections(algo, f));
            }
    ASSERT_TRUE(PEER::setup_flash_apis(engine()));
    const std::set<std::string> read = referenced(flash_api_text());
    // Equality checks both directions at once: a name that is read but not declared and a name
    // that is declared but not read each make the sets differ.
    EXPECT_EQ(read, declared(text()));
    // Flash 0: J9, J10, one chunk, five arrays for each partition of data,
    // J14 and J16 for the one without data (the one of 0 bytes has none);
    // flash 2: J9, J10, one chunk; element 1: J9, J10, one chunk and five.
    EXPECT_EQ(read.size(), 15u + 3 + 8);
}

// Having no elements counts as success, so callers cannot take a true result to mean that a file
// exists; the path has to be checked for being empty.
TEST_F(UniEngineFlash, WithoutElementsNoFileIsWritten) {
    EXPECT_TRUE(PEER::setup_flash_apis(engine()));
    EXPECT_TRUE(PEER::flash_api_file(engine()).empty());
    EXPECT_TRUE(jam_files().empty());
}

// The eight procedures are still written, with their fixed lines alone, so calls to them resolve
// even when no element has a flash.
TEST_F(UniEngineFlash, ElementsWithoutFlashesGiveProceduresWithoutSelectionLines) {
    add_algo();
    add_algo();
    ASSERT_TRUE(PEER::setup_flash_apis(engine()));
    const std::string text = flash_api_text();
    EXPECT_EQ(text.find("IF (m == "), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 4 + 11 + 10 + 9 + 9 + 16 + 16);
    const std::string path = PEER::flash_api_file(engine());
    // The file is the engine's own: recorded, and readable by its owner
    // only.
    EXPECT_EQ(PEER::temp_files(engine()), std::vector<std::string>{path});
    // The mask limits the comparison to the nine read, write and execute bits for owner, group and
    // others.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::path(path).filename().string().rfind("jam", 0), 0u);
}

TEST_F(UniEngineFlash, FailedStreamIsTheInternalErrorApiOutfp) {
    add_algo();
    HTL_ZOFSTREAM closed;
    // This file opens normally and is then marked as failed, while the other stream was never
    // opened. Both states must be caught by the same check in each of the three writers.
    HTL_ZOFSTREAM failed((m_dir / "f.jam").string().c_str());
    failed.setstate(std::ios::failbit);
    for (HTL_ZOFSTREAM* out : {&closed, &failed}) {
        EXPECT_EQ(test_support::internal_error([&] { PEER::setup_get_flash_info_api(engine(), *out); }), "api_outfp");
        EXPECT_EQ(test_support::internal_error([&] { PEER::setup_get_flash_data_api(engine(), *out); }), "api_outfp");
        EXPECT_EQ(test_support::internal_error([&] { PEER::setup_get_flash_sha_api(engine(), *out); }), "api_outfp");
    }
}

TEST_F(UniEngineFlash, TemporaryFolderUnderARegularFileFails) {
    const fs::path file = m_dir / "plain";
    // A path that runs through a regular file cannot be created whatever the user's rights are, so
    // the failure does not depend on the account that runs the test.
    std::ofstream(file) << "x";
    test_support::ScopedEnv tmp("TMPDIR", (file / "sub").string());
    add_algo();
    // This is an ordinary false result, not an internal error, and the path stays empty so that no
    // later step picks up a file that was not made.
    EXPECT_FALSE(PEER::setup_flash_apis(engine()));
    EXPECT_TRUE(PEER::flash_api_file(engine()).empty());
}

// ---- Flash data sections -----------------------------------------------------------

TEST_F(UniEngineFlash, PartitionTablesListAddressesAndSizes) {
    PGMALGO_ELEMENT* a0 = add_algo();
    PGMALGO_ELEMENT* a1 = add_algo();
    // Element 0 has a flash too, though its tables are not requested. The names in the output must
    // still carry index 1, the element's position in the engine.
    qspi(a0, data(16), 16);
    unsigned char* sd_data = data(4196);
    auto* sd = new PGMALGO_FLASH_INFO_SDMMC("sd", 1 << 20, sd_data, 0);
    sd->add_flash_partition_info(PGMALGO_FLASH_PARTITION_INFO(nullptr, 512, 4096));
    // The largest 32-bit address shows that values are printed as unsigned; a signed conversion
    // would give -1.
    sd->add_flash_partition_info(PGMALGO_FLASH_PARTITION_INFO(nullptr, 4294967295u, 100));
    sd->set_bv_n_bytes(4196);
    a1->add_flash_info(sd);
    qspi(a1, data(16), 16, 0, 0);

    ASSERT_TRUE(PEER::flash_partition_info(engine(), a1, 0));
    ASSERT_TRUE(PEER::flash_partition_info(engine(), a1, 1));
    // A flash without partitions still gets tables of one entry with the value 0, which matches
    // the J9 and J10 selection lines the procedures contain for such a flash.
    EXPECT_EQ(text(),
              "INTEGER J9_1_0[2] = \n512, 4294967295;\n"
              "INTEGER J10_1_0[2] = \n4096, 100;\n"
              "INTEGER J9_1_1[1] = \n0;\n"
              "INTEGER J10_1_1[1] = \n0;\n");
}

TEST_F(UniEngineFlash, FlashDataGoesOutInChunksOf128MiB) {
    // The real chunk size, compression on; the compressor is replaced by
    // one that answers a 3-byte stream at once.
    static std::vector<uint32_t> offered;
    offered.clear();
    PEER::set_compress(engine(), true);
    // The hook records the size of each block offered for compression and answers with three zero
    // bytes, so 256 MiB of input produces almost no text and takes no real compression time.
    PEER::set_compress_hook(
        engine(), [](const unsigned char*, uint32_t n, unsigned char* out, uint32_t, SVFE_CONVERSION_MODE) -> uint32_t {
            offered.push_back(n);
            std::memset(out, 0, 3);
            return 3;
        });
    COUNTING_BUF sink;
    std::ostream counted(&sink);
    PEER::set_output(engine(), &counted);
    PGMALGO_ELEMENT* algo = add_algo();
    const uint64_t chunk = 0x8000000;
    // Exactly one chunk of data must not produce a second, empty chunk. The next flash, one byte
    // longer, must produce a second chunk of 8 bits.
    qspi(algo, data(chunk), chunk);
    qspi(algo, data(chunk + 1), chunk + 1);
    // The SD/MMC record's capacity is not data: the data byte count is.
    auto* sd = new PGMALGO_FLASH_INFO_SDMMC("sd", 1 << 20, data(200), 0);
    sd->add_flash_partition_info(PGMALGO_FLASH_PARTITION_INFO(nullptr, 0, 200));
    sd->set_bv_n_bytes(200);
    algo->add_flash_info(sd);
    // A buffer with a data size of 0 succeeds without declaring anything, so no J11_0_3_0 appears
    // below.
    qspi(algo, data(1), 0);

    for (uint32_t f = 0; f < 4; ++f) ASSERT_TRUE(PEER::flash_data(engine(), algo, f));
    // The bracket holds bits: 134217728 * 8 = 1073741824, and 200 * 8 = 1600 for the SD/MMC flash.
    // The one-byte chunk is written plain, marked "$", and is missing from the list of offered
    // sizes.
    EXPECT_EQ(sink.declarations, (std::vector<std::string>{
                                     "BOOLEAN J11_0_0_0[1073741824] = @",
                                     "BOOLEAN J11_0_1_0[1073741824] = @",
                                     "BOOLEAN J11_0_1_1[8] = $",
                                     "BOOLEAN J11_0_2_0[1600] = @",
                                 }));
    EXPECT_EQ(offered, (std::vector<uint32_t>{0x8000000, 0x8000000, 200}));
    // Written as plain hexadecimal, one full chunk alone would take 268435456 digits, so a small
    // count shows that the compressed bytes were what went out.
    EXPECT_LT(sink.count, 1000u);
}

// Bit b of J12 is 1 when 4096-byte block b holds nothing but 0xFF, and a short last block counts
// as a block of its own. With 4097 bytes and byte 0 cleared, block 0 gives 0 and block 1 gives 1,
// which is binary 10, written as 2.
TEST_F(UniEngineFlash, BypassMapsMarkErasedBlocks) {
    const struct {
        const char* name;
        uint64_t bytes;
        std::vector<std::pair<uint64_t, unsigned char>> set;  // (offset, value) over 0xFF
        const char* text;
    } cases[] = {
        {"4097 bytes, last byte erased", 4097, {{0, 0}}, "BOOLEAN J12_0_0_0[2] = $\n2;\n\n"},
        {"4097 bytes, last byte not", 4097, {{4096, 0xFE}}, "BOOLEAN J12_0_0_0[2] = $\n1;\n\n"},
        {"all erased", 4097, {}, "BOOLEAN J12_0_0_0[2] = $\n3;\n\n"},
        {"one byte in the middle block", 3 * 4096, {{4096 + 4095, 0x7F}}, "BOOLEAN J12_0_0_0[3] = $\n5;\n\n"},
        {"nine blocks", 9 * 4096, {{0, 0x00}}, "BOOLEAN J12_0_0_0[9] = $\n1FE;\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case restarts the element numbering, so the array stays J12_0_0_0.
        // Output and compression belong to the engine and have to be set again; m_out is shared,
        // so its text is cleared.
        m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "out.jam").string());
        PEER::set_output(engine(), &m_out);
        PEER::set_compress(engine(), false);
        clear_text();
        PGMALGO_ELEMENT* algo = add_algo();
        unsigned char* bv = data(c.bytes, 0xFF);
        // Changes single bytes in a buffer of 0xFF. Offset 4096 + 4095 is the last byte of the
        // middle block, so bit 1 alone drops out and the map reads binary 101, or 5.
        for (const auto& [at, value] : c.set) bv[at] = value;
        qspi(algo, bv, c.bytes);
        ASSERT_TRUE(PEER::flash_bypass_data(engine(), algo, 0));
        EXPECT_EQ(text(), c.text);
    }
}

// Data tables have one digest per block, while erased tables need at most two: one for a full
// block and one for the shorter tail. For 2 MiB + 1 byte, type 171 thus gives two entries although
// the partition spans 33 blocks of 64 KiB.
TEST_F(UniEngineFlash, DigestTablesOfErasedPartitions) {
    const struct {
        const char* name;
        uint64_t bytes;
        unsigned long type;
        std::vector<const char*> digests;
    } cases[] = {
        {"2 MiB, data", 0x200000, 168, {k_sha_ff_2m}},
        {"2 MiB, erased", 0x200000, 169, {k_sha_ff_2m}},
        {"2 MiB + 1, data", 0x200001, 168, {k_sha_ff_2m, k_sha_ff_1}},
        {"2 MiB + 1, erased", 0x200001, 169, {k_sha_ff_2m, k_sha_ff_1}},
        {"2 MiB + 1, erased 64 KiB", 0x200001, 171, {k_sha_ff_64k, k_sha_ff_1}},
        {"1 byte, erased 2 MiB", 1, 169, {k_sha_ff_1}},
        {"64 KiB + 1, data 64 KiB", 0x10001, 170, {k_sha_ff_64k, k_sha_ff_1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "out.jam").string());
        PEER::set_output(engine(), &m_out);
        PEER::set_compress(engine(), false);
        clear_text();
        PGMALGO_ELEMENT* algo = add_algo();
        qspi(algo, data(c.bytes, 0xFF), c.bytes);
        ASSERT_TRUE(PEER::flash_sha_data(engine(), algo, 0, c.type));
        // The type chooses both block size and source: 168 and 169 use 2 MiB blocks, 170 and 171
        // use 64 KiB; the even types digest the data and the odd ones the erased state.
        const char* base = c.type == 168 ? "J13" : c.type == 169 ? "J14" : c.type == 170 ? "J15" : "J16";
        uint64_t bits = 0;
        hex_array(text(), std::string(base) + "_0_0_0", &bits);
        // The declared length is checked on its own because digests() ignores an incomplete last
        // entry. Two digests must declare 1024 bits.
        EXPECT_EQ(bits, 512 * c.digests.size());
        EXPECT_EQ(digests(text(), std::string(base) + "_0_0_0"),
                  std::vector<std::string>(c.digests.begin(), c.digests.end()));
    }
}

TEST_F(UniEngineFlash, DataDigestsEqualTheBlockDigestsOfTheData) {
    // Two partitions of mixed data; the 64 KiB tables computed along with
    // the 2 MiB ones, and those computed alone, are the block digests.
    const uint64_t n0 = 0x200000 + 0x10000 + 5, n1 = 0x10000;
    unsigned char* bv = data(n0 + n1);
    uint32_t s = 12345;
    for (uint64_t i = 0; i < n0 + n1; ++i) {
        // A fixed seed makes the data the same on each run. The byte is taken from bit 16 upwards
        // because the low bits of such a generator repeat after a short period.
        s = s * 1103515245u + 12345u;
        bv[i] = static_cast<unsigned char>(s >> 16);
    }
    PGMALGO_ELEMENT* algo = add_algo();
    // The second partition's address, 0x400000, differs from the offset of its data, n0, so a
    // digest computed from the address instead of the data pointer would not match.
    test_flash(algo, bv, n0 + n1, {{0, static_cast<uint32_t>(n0), bv}, {0x400000, static_cast<uint32_t>(n1), bv + n0}});
    // Computes the reference digests block by block, cutting the last block to the bytes that
    // remain. The returned digest array is owned by the unique_ptr and released after each block.
    const auto expected = [&](uint64_t offset, uint64_t n, uint64_t block) {
        std::vector<std::string> out;
        for (uint64_t at = 0; at < n; at += block) {
            std::unique_ptr<unsigned char[]> d(
                PROGSHARED::get_block_sha(bv + offset + at, static_cast<size_t>(std::min(block, n - at)), 64));
            out.push_back(hex_of(d.get(), 64));
        }
        return out;
    };

    // The order matters: 170 right after 168 exercises the shared computation, and the later call
    // for 170 on cleared output exercises the separate one. Both must give the same text, not
    // merely the same digests.
    ASSERT_TRUE(PEER::flash_sha_data(engine(), algo, 0, 168));
    ASSERT_TRUE(PEER::flash_sha_data(engine(), algo, 0, 170));
    const std::string together = text();
    clear_text();
    ASSERT_TRUE(PEER::flash_sha_data(engine(), algo, 0, 170));
    const std::string alone = text();
    EXPECT_EQ(digests(together, "J13_0_0_0"), expected(0, n0, 0x200000));
    EXPECT_EQ(digests(together, "J13_0_0_1"), expected(n0, n1, 0x200000));
    EXPECT_EQ(digests(together, "J15_0_0_0"), expected(0, n0, 0x10000));
    EXPECT_EQ(digests(together, "J15_0_0_1"), expected(n0, n1, 0x10000));
    EXPECT_EQ(together.substr(together.find("BOOLEAN J15")), alone);
}

TEST_F(UniEngineFlash, PartitionWithoutDataGetsErasedDigestsOnly) {
    PGMALGO_ELEMENT* algo = add_algo();
    unsigned char* bv = data(16);
    // The flash has a 16-byte buffer, so its tables and its chunk are written, but the partition
    // has no data of its own. Its 0x10001 bytes leave a full 64 KiB block and a tail of one byte.
    test_flash(algo, bv, 16, {{0, 0x10001, nullptr}});
    ASSERT_TRUE(all_sections(algo, 0));
    EXPECT_EQ(declared(text()), (std::set<std::string>{"J9_0_0", "J10_0_0", "J11_0_0_0", "J14_0_0_0", "J16_0_0_0"}));
    EXPECT_EQ(digests(text(), "J16_0_0_0"), (std::vector<std::string>{k_sha_ff_64k, k_sha_ff_1}));
}

// The expected sizes follow from the block counts. 4097 bytes make 2 blocks and fit in 1 byte of
// map; 0x200001 bytes make 2 digests of 64 bytes, or 128. 0xFFFFFFFF units of 4096 bytes round up
// to 268435456 blocks of 64 KiB, and times 64 that is 17179869184. The erased cases ask for a
// buffer of one block, or of 100 bytes when the partition is shorter than that.
TEST_F(UniEngineFlash, FailedAllocationsAreTracedWithTheirSize) {
    // A partition of 0xFFFFFFFF units of 4096 bytes (never read: every
    // allocation fails first) gives sizes beyond 32 bits.
    const struct {
        const char* name;
        uint32_t units;
        uint32_t unit;
        unsigned long type;  // 0: the bypass map
        const char* trace;
    } cases[] = {
        {"bypass map", 4097, 1, 0, "UNI_ENGINE: Unable to allocate memory for size of 1 bytes"},
        {"2 MiB data digests", 0x200001, 1, 168, "UNI_ENGINE: Unable to allocate memory for size of 128 bytes"},
        {"64 KiB data digests", 0xFFFFFFFFu, 4096, 170,
         "UNI_ENGINE: Unable to allocate memory for size of 17179869184 bytes"},
        {"erased 2 MiB", 0x200001, 1, 169, "UNI_ENGINE: Unable to allocate memory for size of 2097152 bytes"},
        {"erased 64 KiB, tail only", 100, 1, 171, "UNI_ENGINE: Unable to allocate memory for size of 100 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is kept for all cases, so elements pile up, but each call gets the new
        // element and its flash 0. The traces name a size and no array, so the numbering has no
        // effect here.
        PGMALGO_ELEMENT* algo = add_algo();
        unsigned char* bv = data(16);
        test_flash(algo, bv, 16, {{0, c.units, bv}}, c.unit);
        // Set after the test's own buffer exists. That buffer comes straight from calloc, so the
        // limit does not stop it in later rounds, where the limit is already 0.
        PEER::set_alloc_limit(engine(), 0);
        // Debug output is raised just around the call so that the trace reaches the recorder, and
        // is turned off before the checks.
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        MSG_RECORDER recorder;
        const bool ok =
            c.type == 0 ? PEER::flash_bypass_data(engine(), algo, 0) : PEER::flash_sha_data(engine(), algo, 0, c.type);
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        EXPECT_FALSE(ok);
        const std::vector<std::string> traces = traces_of(recorder);
        EXPECT_NE(std::find(traces.begin(), traces.end(), c.trace), traces.end()) << ::testing::PrintToString(traces);
        // The failure is reported by the false result and the debug trace alone; no ordinary
        // message may be issued.
        EXPECT_TRUE(recorder.records().empty());
    }
}

// 4097 bytes need a bypass map of 1 byte, the first allocation the limit refuses. The partition
// tables and the data chunk come before it and stay in the output, while the second flash, the J17
// text and the flash API file are not reached.
TEST_F(UniEngineFlash, AFailedFlashSectionEndsTheDeviceDataWithoutFuseTables) {
    PGMALGO_ELEMENT* algo = add_algo();
    qspi(algo, data(4097, 0xFF), 4097);
    qspi(algo, data(16), 16);
    PEER::set_alloc_limit(engine(), 0);
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    const bool ok = engine().jam2_gen_dev_data();
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    EXPECT_FALSE(ok);
    const std::vector<std::string> traces = traces_of(recorder);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "UNI_ENGINE: Unable to allocate memory for size of 1 bytes"),
              traces.end());
    EXPECT_EQ(declared(text()), (std::set<std::string>{"J9_0_0", "J10_0_0", "J11_0_0_0"}));
    EXPECT_EQ(text().find("J17"), std::string::npos);
    EXPECT_TRUE(PEER::flash_api_file(engine()).empty());
}

TEST_F(UniEngineFlash, BadElementsAndTypesAreInternalErrors) {
    PGMALGO_ELEMENT* bare = add_algo();
    PGMALGO_ELEMENT* algo = add_algo();
    qspi(algo, data(16), 16);
    // 167 and 172 lie directly outside the accepted range of 168 to 171. The element is a valid
    // one, so the type alone causes the error.
    EXPECT_EQ(test_support::internal_error([&] { PEER::flash_sha_data(engine(), algo, 0, 167); }), "false");
    EXPECT_EQ(test_support::internal_error([&] { PEER::flash_sha_data(engine(), algo, 0, 172); }), "false");
    // Wrapping the four writers in one signature lets the loop below give each of them the same
    // two bad elements.
    const std::function<bool(PGMALGO_ELEMENT*)> writers[] = {
        [&](PGMALGO_ELEMENT* a) { return PEER::flash_partition_info(engine(), a, 0); },
        [&](PGMALGO_ELEMENT* a) { return PEER::flash_data(engine(), a, 0); },
        [&](PGMALGO_ELEMENT* a) { return PEER::flash_bypass_data(engine(), a, 0); },
        [&](PGMALGO_ELEMENT* a) { return PEER::flash_sha_data(engine(), a, 0, 168); },
    };
    for (const auto& writer : writers) {
        // The null check has to come before the flash count, which is read through the pointer.
        // The two texts tell which check fired.
        EXPECT_EQ(test_support::internal_error([&] { writer(nullptr); }), "algo_element");
        EXPECT_EQ(test_support::internal_error([&] { writer(bare); }), "algo_element->get_flash_count() > 0");
    }
    // The arguments are checked before anything is written, so a rejected call leaves no
    // half-finished section in the output.
    EXPECT_TRUE(text().empty());
}

}  // namespace

}  // namespace uni_engine_flash_test
