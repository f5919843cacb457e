// The device sweep's judges (kvt_device_sweep.h): every file a request of
// the sweep writes is read by a reader of its kind that shares no code with
// vellum's writers, and must do its job there.
//
//   .jam     every action plays to its end under tools/staplplay.py against
//            the chain that answers the expected bits, and ends with its own
//            failure exit (1-99) at its work on chains held at ones and at
//            zeros past its identity read (found by probing its compares,
//            stapl_held.h), unless a row of k_held_passes has it pass there;
//            of an SRAM object file, one data scan of its actions shifts in
//            the JTAG bitstream (as the .svf's). The files are kept and
//            played together at the end of the shard, side by side.
//   .jbc     tools/staplcheck.py --jbc decodes it (its tables, symbols and
//            array data, compressed arrays inflated) and holds it to the
//            .jam of the same request: its notes, actions and symbols are
//            the text's, every declaration with the text's initial value;
//            kept for the end, every file of the shard in one run of the
//            reader (--pairs).
//   .ekp     deflated byte code: inflated and decoded as a .jbc
//            (tools/staplcheck.py --ekp); its key array and the notes that
//            carry the key (KEY, CHECKSUM, of the internal-flash family
//            MK_ICB_DATA with the .pof's ICB words, and the backup notes
//            MK_ICB_BACKUP_DATA and MK_ICB_BACKUP_ADDRESS from the .pof's
//            ICB backup record, icb_backup_of), and the fuse array of
//            the family that has one, computed from the key file its
//            request names and compared bit for bit (judge_ekp_key).
//   .svf     read by the player (tools/staplplay.py --svf) at the end: its
//            scans are the programming run of the .jam of the same input
//            (PROGRAM's, CONFIGURE's without one; of a .jic, PROGRAM's
//            after CONFIGURE's), or, where brenna refuses that .jam, the
//            player reads them and they carry the array words of the .isc
//            of the same input (isc_in_svf); of a .pof with neither, the
//            .pof's image (judge_pof_svf: an internal-flash device's flash
//            words at their addresses, an SRAM device's frames); of an
//            .ekp, the key and fuse data its byte code declares, each in
//            one data scan, or the ICB words its notes carry, written to
//            an internal flash (judge_key_svf). Of an SRAM object file whose raw binary is
//            written, besides: one data scan (tools/svfbits.py) shifts
//            in the design's JTAG bitstream between a lead-in of ones and a
//            tail of zeros: the raw binary, with a device of
//            jtag_option_frames its program-length count at ones and its
//            option frame's CRC computed again by the judge. Of an object
//            file of a column-class device whose record keeps a JEDEC map,
//            besides: its PROGRAM data read back through the map into the
//            object file's image, bit for bit (tools/columnmap.py --hold,
//            every such file of the shard in one run).
//   .isc     tools/staplcheck.py --isc at the end, every file of the shard
//            in one run: its keywords, DATA_CRC and CRC; then its array words, each whole or put together from
//            the pieces it is written in, are found in the data scans of
//            the .svf of the same input, in the order it gives them
//            (isc_in_svf).
//   .pof .jic tools/containercheck.py --type reads the container back.
//   .ttf     its decimal bytes are the raw binary's.
//   .hexout  its hexadecimal records (read by the streamed reader here, from
//            the format, sharing no code with vellum) hold the raw binary's
//            bytes; of a .pof or .jic made from the design, the flash image,
//            which starts with them; of a .pof made of an image, the image
//            as its .rpd does.
//   .rpd     of a .pof made of an image: the image, the .pof's CRAM_DATA
//            area (tools/containercheck.py --area 17), byte for byte as
//            the container reader hands it out: of the MEAB-RAM families
//            with the bits of each column run in the opposite order
//            (meab_mirrored, from the device's column records);
//            of an SRAM object file: the raw binary's bytes, each byte's
//            bits reversed; of a device with a secure device manager, the
//            raw binary with its firmware descriptor's main-image pointers
//            laid out for the flash first (0, or with use_relative=off the
//            main sections' addresses the judge finds itself); of a .pof or
//            .jic made from it, the flash image, which starts with the raw
//            binary's bytes as they are.
//   .rbf     encrypted: judged whole against the plain raw binary
//            (judge_sealed_rbf): its clear part is the plain file's but
//            for the encryption's marks (the announcement, the IV, the
//            program-length count, the option frame's CRC, placed by
//            tools/ivblock.py --places), and its sealed part, from the
//            block tools/ivblock.py reads from its own IV place, opens into
//            the rest and the mode's filler, its last partial block too (a
//            file of the external encryption tool: from the IV in its
//            header).
//
// Every file written is counted by its road kind (road_kind) as judged or
// as a row of unread_rows, which names the reason the judge found (the
// design's own plain raw binary, a helper image, a file too large to read
// whole); finish() fails a road kind whose files
// written are not its files judged and in rows.
//
// .ttf, .hexout and .rpd are read as streams and compared chunk by chunk
// with the raw binary's file, at any size (the full-size device's are
// hundreds of MiB); they wait for the raw binary, which is the .rbf brenna
// writes of the SRAM object file the request's road starts from: the
// road's own plain .rbf, or when the road has none, one written once per
// design at the end. A file of a road that starts from anything else is
// judged by its own reader only (.jam, .jbc, .hexout and .ttf read without
// a reference; a .pof's .rpd and .hexout are held to its image); .svf and the encrypted .rbf are read whole, up to
// k_largest_judged bytes.
// Each judge's own test, with a planted fault each, is
// kvt_sweep_judges_test.cpp.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "devinfo/devinfo.h"
#include "kvt/brenna_run.h"
#include "kvt/kvt_sweep_refusals.h"
#include "kvt/stapl_held.h"
#include "kvt/stapl_play.h"
#include "kvt/stapl_probes.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace kvt_sweep_judges {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

// A shell command's exit code and its output, stderr included.
struct SHELL {
    int code = -1;
    std::string out;
};
inline SHELL shell(const std::string& command) {
    int status = 0;
    SHELL s;
    s.out = test_support::command_output(command + " 2>&1", status);
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

// The command running the tool `name` of the tree's tools/ folder.
inline std::string tool(const std::string& name) {
    return "/usr/bin/python3 " + brenna_run::quote(std::string(VELLUM_SOURCE_DIR "/tools/") + name);
}

inline std::string hex(const BYTES& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) text += std::string{digits[b >> 4], digits[b & 15]};
    return text;
}

// Where two byte strings first differ, for the reports.
inline std::string first_difference(uint64_t got, uint64_t want, uint64_t at) {
    return std::to_string(got) + " bytes where " + std::to_string(want) + " are due, first difference at " +
           std::to_string(at);
}
inline std::string first_difference(const BYTES& got, const BYTES& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return first_difference(got.size(), want.size(), i);
}

// ---------------------------------------------------------------------------
// Streamed reading: the files of the full-size device are hundreds of MiB
// (its tabular text about 1 GiB), so a file is read in chunks of a fixed
// buffer and compared as it is read, never held whole. The loops over
// every character are compiled optimized even in the debug build, where
// they would take a minute of the full-size shard, and without the
// sanitizers' checks of each access (KVT_STREAM_LOOP): they walk buffers
// of their own whose bounds the loops themselves keep, and the checks
// made them three to four times slower (the full-size device's files are
// GiBs of text).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O2")
#endif
#define KVT_STREAM_LOOP __attribute__((no_sanitize("address", "undefined")))

constexpr size_t k_chunk = size_t(1) << 20;

// A file read chunk by chunk.
class CHUNKS {
public:
    explicit CHUNKS(const fs::path& file) : m_in(file, std::ios::binary), m_buffer(k_chunk) {}
    bool is_open() const { return m_in.is_open(); }
    // The next chunk's size (0 at the end), its bytes at data().
    size_t next() {
        if (!m_in) return 0;
        m_in.read(reinterpret_cast<char*>(m_buffer.data()), std::streamsize(m_buffer.size()));
        return size_t(m_in.gcount());
    }
    uint8_t* data() { return m_buffer.data(); }

private:
    std::ifstream m_in;
    BYTES m_buffer;
};

// Each of `n` bytes at `data` with its bits reversed, in place.
KVT_STREAM_LOOP inline void reverse_bits(uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned b = data[i];
        b = (b & 0xF0) >> 4 | (b & 0x0F) << 4;
        b = (b & 0xCC) >> 2 | (b & 0x33) << 2;
        b = (b & 0xAA) >> 1 | (b & 0x55) << 1;
        data[i] = uint8_t(b);
    }
}

// Compares the bytes a reader gives, piece by piece, with a reference file
// read in chunks (each byte's bits reversed when `reversed`): how many the
// reader gave and where they first differ.
class REFERENCE_COMPARE {
public:
    REFERENCE_COMPARE(const fs::path& reference, bool reversed)
        : m_reference(reference), m_want(fs::file_size(reference)), m_reversed(reversed) {}

    KVT_STREAM_LOOP void feed(const uint8_t* data, size_t n) {
        while (n > 0) {
            if (m_at == m_size) {
                m_at = 0;
                m_size = m_reference.next();
                if (m_reversed) reverse_bits(m_reference.data(), m_size);
                if (m_size == 0) {
                    // Bytes past the reference's end.
                    if (m_first == k_none) m_first = m_got;
                    m_got += n;
                    return;
                }
            }
            const size_t k = std::min(n, m_size - m_at);
            const uint8_t* want = m_reference.data() + m_at;
            if (m_first == k_none && std::memcmp(data, want, k) != 0)
                for (size_t i = 0; i < k && m_first == k_none; ++i)
                    if (data[i] != want[i]) m_first = m_got + i;
            m_got += k;
            m_at += k;
            data += k;
            n -= k;
        }
    }

    // "" when the bytes given are the reference's, or with `prefix` start
    // with them; else the sizes and the first difference.
    std::string verdict(bool prefix) const {
        const uint64_t first = m_first != k_none ? m_first : std::min(m_got, m_want);
        const bool sound = m_got >= m_want && (prefix ? first >= m_want : m_got == m_want && m_first == k_none);
        return sound ? std::string() : first_difference(m_got, m_want, first);
    }

private:
    static constexpr uint64_t k_none = ~uint64_t(0);

    CHUNKS m_reference;
    uint64_t m_want;
    bool m_reversed;
    size_t m_at = 0, m_size = 0;
    uint64_t m_got = 0;
    uint64_t m_first = k_none;
};

// ---------------------------------------------------------------------------
// Readers of the written files. Each hands the bytes it reads to `sink` a
// chunk at a time and gives "" or what is wrong with the file.
using SINK = std::function<void(const uint8_t*, size_t)>;

// A tabular text file: decimal byte values, each but the last followed by
// one comma; blanks and line ends may stand around the values and commas
// (brenna pads each value to four places and ends a line after a comma).
// An empty field, two values without a comma between them or a comma after
// the last value is a fault.
KVT_STREAM_LOOP inline std::string read_ttf(const fs::path& file, const SINK& sink) {
    CHUNKS text(file);
    if (!text.is_open()) return "it cannot be opened";
    BYTES bytes(k_chunk);
    uint8_t* const out = bytes.data();
    unsigned value = 0, digits = 0;
    bool comma_due = false;  // a value was read and no comma has followed it
    bool any = false;
    uint64_t at = 0;
    for (size_t n = text.next(); n > 0; at += n, n = text.next()) {
        const uint8_t* const c = text.data();
        size_t made = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned digit = unsigned(c[i]) - '0';
            if (digit < 10) {
                if (digits == 0 && comma_due) return "two values without a comma at character " + std::to_string(at + i);
                value = value * 10 + digit;
                if (++digits > 3 || value > 255) return "not a decimal byte at character " + std::to_string(at + i);
                continue;
            }
            if (digits != 0) {
                out[made++] = static_cast<uint8_t>(value);
                value = digits = 0;
                comma_due = any = true;
            }
            if (c[i] == ',') {
                if (!comma_due) return "an empty field at character " + std::to_string(at + i);
                comma_due = false;
            } else if (c[i] != ' ' && c[i] != '\t' && c[i] != '\r' && c[i] != '\n') {
                return "not a decimal byte at character " + std::to_string(at + i);
            }
        }
        sink(out, made);
    }
    if (digits != 0) {
        out[0] = static_cast<uint8_t>(value);
        sink(out, 1);
        comma_due = any = true;
    }
    if (any && !comma_due) return "a comma after the last value";
    return {};
}

// A hexadecimal output read in the hexadecimal record format: records ":"
// count, 16-bit offset, type, data, checksum (the record's bytes sum to
// zero); data records (0) from address 0 without gaps, the address the
// offset past the base an extended segment (2, times 16) or extended linear
// (4, times 65536) address record sets; start address records (3, 5) are read past;
// an end record (1) last, after which only blank lines may follow. Lines
// may end in CR LF.
class HEX_RECORDS {
public:
    explicit HEX_RECORDS(const SINK& sink) : m_sink(sink) {}

    // The next line, without its line end: true, or false with the fault
    // in fault() (no text is made for a sound line: the full-size
    // device's files have millions).
    KVT_STREAM_LOOP bool line(const char* text, size_t size) {
        ++m_number;
        while (size > 0 && (text[size - 1] == '\r' || text[size - 1] == ' ' || text[size - 1] == '\t')) --size;
        while (size > 0 && (text[0] == ' ' || text[0] == '\t')) ++text, --size;
        if (size == 0) return true;
        const auto where = [this] { return "line " + std::to_string(m_number); };
        if (m_ended) return fail("record after the end record (" + where() + ")");
        if (text[0] != ':' || size % 2 != 1) return fail(where() + " is not a hex record");
        if (size > 1 + 2 * k_longest) return fail(where() + ": record length");
        const size_t n = size / 2;
        uint8_t* const record = m_record;
        unsigned sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const int high = nibble(text[1 + 2 * i]), low = nibble(text[2 + 2 * i]);
            if (high < 0 || low < 0) return fail(where() + " is not a hex record");
            record[i] = uint8_t(high << 4 | low);
            sum += record[i];
        }
        if (n < 5 || n != size_t(record[0]) + 5) return fail(where() + ": record length");
        if ((sum & 0xFF) != 0) return fail(where() + ": checksum");
        const unsigned count = record[0], offset = unsigned(record[1]) << 8 | record[2], type = record[3];
        if (type == 0x00) {
            if (m_base + offset != m_address)
                return fail(where() + ": address " + std::to_string(m_base + offset) + " where " +
                            std::to_string(m_address) + " was due");
            std::memcpy(m_out.data() + m_made, record + 4, count);
            m_made += count;
            m_address += count;
            if (m_made >= k_chunk) flush();
        } else if (type > 0x05) {
            return fail(where() + ": record type " + std::to_string(type));
        } else if (offset != 0 || count != (type == 0x01 ? 0u : type == 0x02 || type == 0x04 ? 2u : 4u)) {
            // Every record but data has its length fixed and offset 0000.
            return fail(where() + ": a record of type " + std::to_string(type) + " with " +
                        std::to_string(count) + " data bytes at offset " + std::to_string(offset));
        } else if (type == 0x01) {
            m_ended = true;
        } else if (type == 0x02 || type == 0x04) {
            m_base = uint64_t(unsigned(record[4]) << 8 | record[5]) << (type == 0x02 ? 4 : 16);
        }
        return true;
    }
    const std::string& fault() const { return m_fault; }

    // "" when the end record was read; the bytes read are handed on.
    std::string end() {
        flush();
        return m_ended ? std::string() : "no end record (the file is cut)";
    }

private:
    void flush() {
        m_sink(m_out.data(), m_made);
        m_made = 0;
    }

    bool fail(std::string why) {
        m_fault = std::move(why);
        return false;
    }

    KVT_STREAM_LOOP static int nibble(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    static constexpr size_t k_longest = 255 + 5;

    const SINK& m_sink;
    BYTES m_out = BYTES(k_chunk + k_longest);
    size_t m_made = 0;
    uint8_t m_record[k_longest] = {};
    uint64_t m_base = 0, m_address = 0, m_number = 0;
    bool m_ended = false;
    std::string m_fault;
};

KVT_STREAM_LOOP inline std::string read_hexout(const fs::path& file, const SINK& sink) {
    CHUNKS text(file);
    if (!text.is_open()) return "it cannot be opened";
    HEX_RECORDS reader(sink);
    std::string carried;  // a line that runs on into the next chunk
    for (size_t n = text.next(); n > 0; n = text.next()) {
        const char* c = reinterpret_cast<const char*>(text.data());
        size_t from = 0;
        for (const char* eol; (eol = static_cast<const char*>(std::memchr(c + from, '\n', n - from))) != nullptr;) {
            const size_t length = size_t(eol - (c + from));
            bool sound = false;
            if (carried.empty()) {
                sound = reader.line(c + from, length);
            } else {
                carried.append(c + from, length);
                sound = reader.line(carried.data(), carried.size());
                carried.clear();
            }
            if (!sound) return reader.fault();
            from += length + 1;
        }
        carried.append(c + from, n - from);
    }
    if (!reader.line(carried.data(), carried.size())) return reader.fault();
    return reader.end();
}

#undef KVT_STREAM_LOOP
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// The data shifted in by every data scan of an SVF file, through
// tools/svfbits.py.
inline std::string read_svf_data_scans(const fs::path& file, std::vector<BYTES>& scans) {
    const SHELL s = shell(tool("svfbits.py") + " --all " + brenna_run::quote(file.string()));
    if (s.code != 0) return "tools/svfbits.py refuses it: " + s.out;
    std::istringstream lines(s.out);
    for (std::string line; std::getline(lines, line);) {
        BYTES bytes;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        scans.push_back(bytes);
    }
    return {};
}

// `data` through AES under `key` (16 or 32 bytes), encrypting or not
// (`encrypt`), in the mode `mode` ("ecb", "cbc" or "ctr") from the block
// `iv`, without padding: the counter mode takes any length, the others
// whole blocks. OpenSSL's cipher, which vellum's writers do not call for
// their encryption (docs/aesengine.md).
inline BYTES aes(bool encrypt, const std::string& mode, const BYTES& key, const BYTES& iv, const BYTES& data) {
    const bool wide = key.size() == 32;
    const EVP_CIPHER* cipher = mode == "ecb"   ? (wide ? EVP_aes_256_ecb() : EVP_aes_128_ecb())
                               : mode == "cbc" ? (wide ? EVP_aes_256_cbc() : EVP_aes_128_cbc())
                                               : (wide ? EVP_aes_256_ctr() : EVP_aes_128_ctr());
    BYTES out(data.size() + 32);
    int n = 0, last = 0;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const bool done = context != nullptr &&
                      EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                        encrypt ? 1 : 0) == 1 &&
                      EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                      EVP_CipherUpdate(context.get(), out.data(), &n, data.data(), int(data.size())) == 1 &&
                      EVP_CipherFinal_ex(context.get(), out.data() + n, &last) == 1;
    out.resize(done ? size_t(n + last) : 0);
    return out;
}

inline BYTES from_hex(const std::string& digits) {
    BYTES bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// ---------------------------------------------------------------------------
// The judges of one file each: "" or what the file fails.

// The judges of the raw binary's files compare them, as they are read,
// with `reference`: the raw binary's file.

// Tabular text: the raw binary's bytes.
inline std::string judge_ttf(const fs::path& file, const fs::path& reference) {
    REFERENCE_COMPARE compare(reference, false);
    if (std::string why = read_ttf(file, [&](const uint8_t* d, size_t n) { compare.feed(d, n); }); !why.empty())
        return why;
    const std::string why = compare.verdict(false);
    return why.empty() ? why : "its bytes are not the raw binary's: " + why;
}

// The bytes of a hexadecimal output's records against `reference`: "" when
// they are the same (with `prefix`, start with them), else the reader's
// fault or the sizes and the first difference.
inline std::string hexout_bytes(const fs::path& file, const fs::path& reference, bool prefix = false) {
    REFERENCE_COMPARE compare(reference, false);
    if (std::string why = read_hexout(file, [&](const uint8_t* d, size_t n) { compare.feed(d, n); }); !why.empty())
        return "the hexadecimal-record reader refuses it: " + why;
    return compare.verdict(prefix);
}

// Hexadecimal output: of an SRAM object file the raw binary's bytes; of a
// .pof or .jic (`programming`) the flash image, which starts with them.
inline std::string judge_hexout(const fs::path& file, const fs::path& reference, bool programming) {
    const std::string why = hexout_bytes(file, reference, programming);
    if (why.empty() || why.rfind("the hexadecimal-record reader", 0) == 0) return why;
    return (programming ? "its bytes do not start with the raw binary's: " : "its bytes are not the raw binary's: ") +
           why;
}

// Raw programming data: of an SRAM object file the raw binary's bytes with
// each byte's bits reversed; of a .pof or .jic (`programming`), the flash
// image, which starts with the raw binary's bytes as they are.
inline std::string judge_rpd(const fs::path& file, const fs::path& reference, bool programming) {
    REFERENCE_COMPARE compare(reference, !programming);
    CHUNKS bytes(file);
    if (!bytes.is_open()) return "it cannot be opened";
    for (size_t n = bytes.next(); n > 0; n = bytes.next()) compare.feed(bytes.data(), n);
    const std::string why = compare.verdict(programming);
    if (why.empty()) return why;
    return (programming ? "it does not start with the raw binary's bytes: "
                        : "it is not the raw binary's bytes bit-reversed: ") +
           why;
}

// A file read as a stream against `reference`: "" when their bytes are the
// same, else the sizes and the first difference.
inline std::string same_bytes(const fs::path& file, const fs::path& reference) {
    REFERENCE_COMPARE compare(reference, false);
    CHUNKS bytes(file);
    if (!bytes.is_open()) return "it cannot be opened";
    for (size_t n = bytes.next(); n > 0; n = bytes.next()) compare.feed(bytes.data(), n);
    return compare.verdict(false);
}

// The image a programmer object file holds (its CRAM_DATA area) as the
// container reader hands it out, and so as the raw programming data of the
// .pof carry it: in the MEAB-RAM families (user families 14, 16, 18, 58 and
// 65) the bits of each column run in the opposite order. The runs come from
// the column records of the device's first record: record e, row j < n_row,
// row offset k < row_size holds col_size bits from bit
// N * (start_row + j * row_step + k) + start_column, N the image's bits
// over the frame bits (bit b is bit b mod 8 of byte b / 8). Written here
// from the records and not taken from the library's mirror
// (pgm/pgmio/image/pgmio_meab.cpp), which is what this judge holds to them.
inline bool meab_family(const ZOD_AVOICE* device) {
    if (device == nullptr) return false;
    switch (device->get_user_family_type()) {
        case DEV_FAMILY_RILK:
        case DEV_FAMILY_WENDRAL10LP:
        case DEV_FAMILY_WENDRALIVE:
        case DEV_FAMILY_FENNICK:
        case DEV_FAMILY_DRUVAN: return true;
        default: return false;
    }
}
// Mirrors `image` in place; "" or why the records do not fit it.
inline std::string meab_mirrored(const ZOD_AVOICE* device, BYTES& image) {
    if (!meab_family(device)) return {};
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = kvt_sweep_refusals::records_of(*device);
    const PGMIO_PCF_FILE_INFO* first = records != nullptr ? records->front() : nullptr;
    const PGMIO_F2P_CONSTANTS* frames = first != nullptr ? first->get_f2p_constants() : nullptr;
    if (frames == nullptr || frames->m_frame_bits == 0) return "no frame constants for its MEAB-RAM column runs";
    const uint64_t bits = uint64_t(image.size()) * 8;
    if (bits == 0 || bits % frames->m_frame_bits != 0) return "an image of " + std::to_string(bits) + " bits, not whole frames";
    const uint64_t n = bits / frames->m_frame_bits;
    auto bit = [&](uint64_t b) { return (image[b / 8] >> (b % 8)) & 1u; };
    for (uint16_t e = 0; e < first->get_n_eram_locations(); ++e) {
        const PGMIO_ERAM_LOCATIONS& run = first->get_eram_locations()[e];
        for (uint64_t j = 0; j < run.m_n_row; ++j)
            for (uint64_t k = 0; k < run.m_row_size; ++k) {
                const uint64_t start = n * (run.m_start_row + j * run.m_row_step + k) + run.m_start_column;
                if (run.m_col_size > 1 && start + run.m_col_size > bits)
                    return "a MEAB-RAM column run past the image's end (record " + std::to_string(e) + ")";
                for (uint64_t i = 0; i < run.m_col_size / 2u; ++i) {
                    const uint64_t a = start + i, b = start + run.m_col_size - 1u - i;
                    if (bit(a) == bit(b)) continue;
                    image[a / 8] ^= uint8_t(1u << (a % 8));
                    image[b / 8] ^= uint8_t(1u << (b % 8));
                }
            }
    }
    return {};
}

// The firmware descriptor that opens the image of a device with a secure
// device manager (docs/imageasm.md): its marker and byte size in its first
// two words, the main-image pointer count at byte 7936 (32-bit), at most
// five 64-bit pointers from byte 7944; the main sections behind it, 4,096
// bytes each, start with the IO main marker or their type (3-9).
namespace firmware_descriptor {
constexpr uint32_t k_marker = 0x62294895;
constexpr size_t k_count_at = 7936;
constexpr size_t k_pointers_at = 7944;
constexpr uint32_t k_most_pointers = 5;
constexpr size_t k_section_bytes = 4096;
constexpr uint32_t k_io_main = 0x97566593;
}  // namespace firmware_descriptor

inline uint32_t le32(const BYTES& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The raw programming data of the SRAM object file of a device with a
// secure device manager, as the flash holds it from address 0: the raw
// binary `rbf` with its firmware descriptor's main-image pointers laid out
// for the flash, each 0 under relative addressing (`relative`), else the
// byte address of its main section, which the judge finds behind the
// descriptor itself. "" or why the raw binary has no such layout.
inline std::string sdm_flash_image(const BYTES& rbf, bool relative, BYTES& want) {
    namespace fd = firmware_descriptor;
    want = rbf;
    if (rbf.size() < fd::k_pointers_at + 8 * fd::k_most_pointers || le32(rbf, 0) != fd::k_marker)
        return "the raw binary does not open with a firmware descriptor";
    const size_t descriptor = le32(rbf, 4);
    const uint32_t count = le32(rbf, fd::k_count_at);
    if (descriptor < fd::k_pointers_at + 8 * fd::k_most_pointers || count == 0 || count > fd::k_most_pointers)
        return "the raw binary's firmware descriptor gives " + std::to_string(descriptor) + " bytes and " +
               std::to_string(count) + " main-image pointers";
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t at = descriptor + uint64_t{k} * fd::k_section_bytes;
        if (at + 4 > rbf.size()) return "main section " + std::to_string(k) + " lies past the raw binary's end";
        const uint32_t first = le32(rbf, at);
        if (first != fd::k_io_main && (first < 3 || first > 9))
            return "no main section at byte " + std::to_string(at) + " of the raw binary";
        const uint64_t pointer = relative ? 0 : at;
        for (size_t i = 0; i < 8; ++i) want[fd::k_pointers_at + 8 * k + i] = static_cast<uint8_t>(pointer >> (8 * i));
    }
    return {};
}

// Raw programming data of the SRAM object file of a secure-device-manager
// device: sdm_flash_image, each byte's bits reversed.
inline std::string judge_sdm_rpd(const fs::path& file, const BYTES& rbf, bool relative) {
    BYTES image;
    if (std::string why = sdm_flash_image(rbf, relative, image); !why.empty()) return why;
    const BYTES bytes = test_support::read_bytes(file);
    BYTES want = std::move(image);
    reverse_bits(want.data(), want.size());
    return bytes == want ? std::string()
                         : std::string("it is not the raw binary with its main-image pointers ") +
                               (relative ? "relative (0)" : "absolute") + ", bit-reversed: " +
                               first_difference(bytes, want);
}

// Bits of a byte string, the least significant bit of each byte first (the
// order the option frame's fields and its CRC are laid in).
inline bool bit_at(const BYTES& bytes, size_t bit) { return ((bytes[bit / 8] >> (bit % 8)) & 1) != 0; }
inline void set_bit(BYTES& bytes, size_t bit, bool on) {
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    bytes[bit / 8] = static_cast<uint8_t>(on ? (bytes[bit / 8] | mask) : (bytes[bit / 8] & ~mask));
}

// The 16-bit CRC of the option frame: reflected, polynomial 0xA001 (0x8005
// reflected), initial value 0xFFFF, no final XOR, fed `count` bits from bit
// `first` (over whole bytes: CRC-16/MODBUS).
inline uint16_t option_frame_crc(const BYTES& bytes, size_t first, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = first; i < first + count; ++i) {
        const bool out = ((crc ^ (bit_at(bytes, i) ? 1u : 0u)) & 1u) != 0;
        crc = static_cast<uint16_t>(crc >> 1);
        if (out) crc ^= 0xA001;
    }
    return crc;
}

// Devices whose raw binary starts with an option frame that carries the
// program-length count a configuration memory reads (option 52), which a
// JTAG bitstream (.svf, .jam) leaves at ones, as the frame builder makes
// it: the count is written only for a configuration scheme, and the JTAG
// writers take the bitstream in JTAG mode. The places are the device
// record's, in raw-binary bits: the count's field, the bits the frame's
// CRC (option 74) covers (from past options 69 and 68), and the CRC's own
// 16 bits.
struct JTAG_OPTION_FRAME {
    const char* device;
    size_t count_bit;
    size_t count_bits;
    size_t crc_first;
    size_t crc_bits;
    size_t crc_bit;
    const char* why;
};
inline const std::vector<JTAG_OPTION_FRAME>& jtag_option_frames() {
    static const std::vector<JTAG_OPTION_FRAME> frames = {
        {"ORMANDVD1", 130, 32, 24, 352, 376,
         "its 408-bit option frame opens the raw binary: option 52 (the program-length count) at bits 130-161, the "
         "CRC of bits 24-375 at bits 376-391"},
    };
    return frames;
}

// The bytes a JTAG bitstream of the device `device` shifts in for the raw
// binary `rbf`: the raw binary, with a device of jtag_option_frames its
// program-length count all ones and the option frame's CRC computed again;
// "" or why it cannot be made (the raw binary's own CRC is not what the
// judge computes: its idea of the frame is wrong).
inline std::string jtag_bitstream(const std::string& device, const BYTES& rbf, BYTES& want) {
    want = rbf;
    for (const JTAG_OPTION_FRAME& f : jtag_option_frames()) {
        if (device != f.device) continue;
        if (rbf.size() * 8 < f.crc_bit + 16) return "the raw binary is shorter than its option frame";
        uint16_t stored = 0;
        for (size_t i = 0; i < 16; ++i) stored = static_cast<uint16_t>(stored | (bit_at(rbf, f.crc_bit + i) ? 1u : 0u) << i);
        if (option_frame_crc(rbf, f.crc_first, f.crc_bits) != stored)
            return "the raw binary's option-frame CRC is not the CRC of its frame bits";
        for (size_t i = 0; i < f.count_bits; ++i) set_bit(want, f.count_bit + i, true);
        const uint16_t crc = option_frame_crc(want, f.crc_first, f.crc_bits);
        for (size_t i = 0; i < 16; ++i) set_bit(want, f.crc_bit + i, ((crc >> i) & 1u) != 0);
    }
    return {};
}

// Whether one of the data scans `scans` shifts in `bitstream` between a
// lead-in of ones and a tail of zeros; "" or what is wrong.
inline std::string scans_hold(const std::vector<BYTES>& scans, const BYTES& bitstream) {
    size_t longest = 0;
    for (const BYTES& scan : scans) {
        longest = std::max(longest, scan.size());
        size_t lead = 0;
        while (lead < scan.size() && scan[lead] == 0xFF) ++lead;
        // The bitstream may itself start with ones: its place is the one
        // that leaves only zeros after it.
        for (size_t at = 0; at <= lead && at + bitstream.size() <= scan.size(); ++at) {
            if (!std::equal(bitstream.begin(), bitstream.end(), scan.begin() + long(at))) continue;
            if (std::all_of(scan.begin() + long(at + bitstream.size()), scan.end(), [](uint8_t b) { return b == 0; }))
                return {};
        }
    }
    return "none of its " + std::to_string(scans.size()) + " data scans (the longest " + std::to_string(longest) +
           " bytes) shifts in the JTAG bitstream between ones and zeros";
}

// SVF of an SRAM object file: one data scan shifts in `bitstream` (the
// JTAG bitstream, jtag_bitstream) between a lead-in of ones and a tail of
// zeros.
inline std::string judge_svf(const fs::path& file, const BYTES& bitstream) {
    std::vector<BYTES> scans;
    if (std::string why = read_svf_data_scans(file, scans); !why.empty()) return why;
    return scans_hold(scans, bitstream);
}

// The bytes a data-scan line of tools/staplplay.py shifts in ("SDR <n> TDI
// (<hex>) ..."), the first-shifted bit lowest; empty for any other line.
inline BYTES data_scan_of(const std::string& line) {
    if (line.rfind("SDR ", 0) != 0) return {};
    const size_t open = line.find("TDI (");
    const size_t close = open == std::string::npos ? open : line.find(')', open);
    if (close == std::string::npos) return {};
    std::string digits = line.substr(open + 5, close - open - 5);
    if (digits.size() % 2 != 0) digits.insert(0, "0");
    BYTES bytes;
    for (size_t i = digits.size(); i >= 2; i -= 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i - 2, 2), nullptr, 16)));
    return bytes;
}

// Where an encrypted raw binary's option frame marks its encryption, as
// the byte and mask of each field bit (tools/ivblock.py --places): the
// announcement (option 72: all zeros in an encrypted bitstream, all ones
// otherwise), the IV (73), the option frame's CRC (74), which covers them,
// and the program-length count (52), which counts the filler too. A device
// without one of them has no places for it.
struct CLEAR_MARKS {
    using PLACES = std::vector<std::pair<size_t, uint8_t>>;
    PLACES announcement, iv, crc, count;
};
inline std::string clear_marks(const std::string& device, CLEAR_MARKS& marks) {
    const SHELL s = shell(tool("ivblock.py") + " --places 72,73,74,52 " + device);
    if (s.code != 0) return "tools/ivblock.py reads no option places: " + s.out;
    std::istringstream lines(s.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string option, place;
        words >> option;
        CLEAR_MARKS::PLACES& places = option == "72"   ? marks.announcement
                                      : option == "73" ? marks.iv
                                      : option == "74" ? marks.crc
                                                       : marks.count;
        while (words >> place) {
            const size_t colon = place.find(':');
            places.push_back({std::stoul(place.substr(0, colon)), uint8_t(std::stoul(place.substr(colon + 1)))});
        }
    }
    return {};
}

// The first block and cipher ("ctr", "cbc") of each encrypted raw binary
// of `files`, read from its own IV place by tools/ivblock.py (one run).
struct FIRST_BLOCK {
    BYTES block;
    bool cbc = false;
};
inline std::string first_blocks(const std::string& device, const std::vector<fs::path>& files,
                                std::vector<FIRST_BLOCK>& blocks) {
    std::string names;
    for (const fs::path& f : files) names += " " + brenna_run::quote(f.string());
    const SHELL s = shell(tool("ivblock.py") + " --cipher " + device + names);
    if (s.code != 0) return "tools/ivblock.py reads no IV place: " + s.out;
    std::istringstream lines(s.out);
    std::string block, cipher;
    while (lines >> block >> cipher) {
        if (block.size() != 32 || (cipher != "ctr" && cipher != "cbc"))
            return "tools/ivblock.py gives no block and mode: " + s.out;
        blocks.push_back({from_hex(block), cipher == "cbc"});
    }
    return blocks.size() == files.size() ? std::string() : "tools/ivblock.py gives no block and mode: " + s.out;
}

// The bit a (byte, one-bit mask) place names, in frame bits (bit b is bit
// b mod 8 of byte b div 8); npos for a mask of several bits.
inline size_t frame_bit(const std::pair<size_t, uint8_t>& place) {
    const unsigned mask = place.second;
    if (mask == 0 || (mask & (mask - 1)) != 0) return std::string::npos;
    size_t bit = 0;
    while (((mask >> bit) & 1u) == 0) ++bit;
    return place.first * 8 + bit;
}

// The CRC field's value in `bytes` (its field bit i as bit i), or why it
// cannot be read.
inline std::string crc_field(const BYTES& bytes, const CLEAR_MARKS::PLACES& crc, uint32_t& value, size_t& first_bit) {
    value = 0;
    first_bit = std::string::npos;
    for (size_t i = 0; i < crc.size(); ++i) {
        const size_t bit = frame_bit(crc[i]);
        if (bit == std::string::npos || crc[i].first >= bytes.size() || (i > 0 && bit != first_bit + i))
            return "its option frame's CRC field is not a run of bits";
        if (i == 0) first_bit = bit;
        if (bit_at(bytes, bit)) value |= uint32_t{1} << i;
    }
    return {};
}

// The encrypted raw binary `sealed` beside the plain one `plain`, under the
// key `key`, from the first block `first` its IV place gives. The file is
// a clear part and a sealed part. The sealed part starts where its first
// 16 bytes open into the plain file's bytes at the same place; the clear
// part before it is the plain file's but for the encryption's marks
// (`marks`): its announcement, all ones in the plain file, is all zeros
// here; its IV may differ; its program-length count is the plain file's
// and the filler's bits; and its option-frame CRC is the CRC of the same
// bits as the plain file's (CRC-16/MODBUS from the bit at which the plain
// file's own CRC holds up to the field). The sealed part opens into the
// rest of the plain file and the mode's filler of ones (136 or 256 bits),
// cut short inside the filler: every byte of it, the tail that fills no
// whole block too (whose block is the filler's ones, then zeros).
inline std::string judge_sealed_rbf(const BYTES& sealed, const BYTES& plain, const BYTES& key,
                                    const FIRST_BLOCK& first, const CLEAR_MARKS& marks) {
    if (plain.size() < 16 || sealed.size() < plain.size()) return "it is shorter than the plain raw binary";
    const size_t filler = sealed.size() - plain.size();
    if (filler != 17 && filler != 32)
        return "it is " + std::to_string(filler) + " bytes longer than the plain raw binary, not the mode's filler "
               "(17 or 32 bytes)";
    // Where the sealed part starts: the first 16 bytes that open into the
    // plain file's at the same place (of the chaining mode, under the
    // block; of the counter mode, under the block's own encryption).
    const size_t starts = std::min<size_t>(plain.size() - 15, 4096);
    const BYTES stream = first.cbc ? BYTES() : aes(true, "ecb", key, {}, first.block);
    size_t start = starts;
    for (size_t at = 0; at < starts && start == starts; ++at) {
        const BYTES window(sealed.begin() + long(at), sealed.begin() + long(at + 16));
        const BYTES open = first.cbc ? aes(false, "ecb", key, {}, window) : window;
        bool opens = open.size() == 16;
        for (size_t i = 0; i < 16 && opens; ++i)
            opens = static_cast<uint8_t>(open[i] ^ (first.cbc ? first.block[i] : stream[i])) == plain[at + i];
        if (opens) start = at;
    }
    if (start == starts) return "no 16 bytes of it open into the plain raw binary's under the block of its IV place";
    // The clear part: the plain file's but for the marks.
    std::vector<uint8_t> marked(start, 0);
    for (const CLEAR_MARKS::PLACES* places : {&marks.announcement, &marks.iv, &marks.crc, &marks.count})
        for (const auto& [byte, mask] : *places)
            if (byte < start) marked[byte] |= mask;
    for (size_t i = 0; i < start; ++i)
        if (((sealed[i] ^ plain[i]) & ~marked[i]) != 0)
            return "byte " + std::to_string(i) + " of its clear part is not the plain raw binary's";
    if (marks.announcement.empty()) return "its device has no place that announces the encryption (option 72)";
    for (const auto& [byte, mask] : marks.announcement)
        if (byte >= start || (sealed[byte] & mask) != 0 || (plain[byte] & mask) != mask)
            return "its option frame does not announce the encryption (option 72 at byte " + std::to_string(byte) +
                   ": all zeros here, all ones in the plain raw binary)";
    if (!marks.count.empty()) {
        uint64_t want = 0, got = 0;
        for (size_t i = 0; i < marks.count.size(); ++i) {
            const auto& [byte, mask] = marks.count[i];
            if (byte >= start || i >= 64) return "its program-length count lies past its clear part";
            if ((plain[byte] & mask) != 0) want |= uint64_t{1} << i;
            if ((sealed[byte] & mask) != 0) got |= uint64_t{1} << i;
        }
        const uint64_t all = marks.count.size() >= 64 ? ~uint64_t{0} : (uint64_t{1} << marks.count.size()) - 1;
        if (got != ((want + 8 * filler) & all))
            return "its program-length count is " + std::to_string(got) + ", not the plain raw binary's " +
                   std::to_string(want) + " and the filler's " + std::to_string(8 * filler) + " bits";
    }
    if (!marks.crc.empty()) {
        uint32_t want = 0, got = 0;
        size_t at = 0;
        if (std::string why = crc_field(plain, marks.crc, want, at); !why.empty()) return why;
        crc_field(sealed, marks.crc, got, at);
        if (at + marks.crc.size() > start * 8) return "its option frame's CRC lies past its clear part";
        size_t from = 0;
        while (from < at && option_frame_crc(plain, from, at - from) != want) ++from;
        if (from == at) return "the plain raw binary's option-frame CRC is the CRC of none of the bits before it";
        if (option_frame_crc(sealed, from, at - from) != got)
            return "its option-frame CRC is not the CRC of its bits " + std::to_string(from) + "-" +
                   std::to_string(at - 1);
    }
    // The sealed part, its tail too.
    const size_t n = sealed.size() - start, whole = n / 16 * 16;
    BYTES want(plain.begin() + long(start), plain.end());
    want.resize(n, 0xFF);
    const BYTES body(sealed.begin() + long(start), sealed.end());
    BYTES opened;
    if (first.cbc) {
        opened = aes(false, "cbc", key, first.block, BYTES(body.begin(), body.begin() + long(whole)));
        if (whole < n) {
            // The tail: the first bytes of the block of ones and zeros
            // chained on from the last whole block.
            BYTES last(16, 0);
            std::fill(last.begin(), last.begin() + long(n - whole), 0xFF);
            const BYTES chain = whole == 0 ? first.block : BYTES(body.begin() + long(whole - 16), body.begin() + long(whole));
            const BYTES sealed_tail = aes(true, "cbc", key, chain, last);
            for (size_t i = whole; i < n; ++i)
                opened.push_back(sealed_tail.size() == 16 && sealed_tail[i - whole] == body[i] ? 0xFF : 0x00);
        }
    } else {
        opened = aes(false, "ctr", key, first.block, body);
    }
    return opened == want ? std::string()
                          : "from byte " + std::to_string(start) + " it does not open into the plain raw binary and "
                            "ones: " + first_difference(opened, want);
}

// An encrypted raw binary and its plain form, under the key `key` (hex).
// A file of the external encryption tool ("HCRYPT01", the IV at bytes
// 44-59, the data from 60, the tool's key the key file's last byte first)
// opens into the plain file past its first 18 bytes, the option block the
// library sets for the tool. Any other is judged by judge_sealed_rbf, its
// first block read from its own IV place by tools/ivblock.py (`device`).
inline std::string judge_encrypted_rbf(const fs::path& file, const std::string& device, const std::string& key,
                                       const BYTES& plain) {
    const BYTES sealed = test_support::read_bytes(file);
    if (sealed.size() >= 60 && std::string(sealed.begin(), sealed.begin() + 8) == "HCRYPT01") {
        std::string reversed;
        for (size_t i = key.size(); i >= 2; i -= 2) reversed += key.substr(i - 2, 2);
        const BYTES opened = aes(false, "ctr", from_hex(reversed), BYTES(sealed.begin() + 44, sealed.begin() + 60),
                                 BYTES(sealed.begin() + 60, sealed.end()));
        constexpr size_t k_option_block = 18;
        if (opened.size() == plain.size() && plain.size() > k_option_block &&
            std::equal(opened.begin() + k_option_block, opened.end(), plain.begin() + k_option_block))
            return {};
        return "the encryption tool's file does not open into the plain raw binary: " + first_difference(opened, plain);
    }
    CLEAR_MARKS marks;
    if (std::string why = clear_marks(device, marks); !why.empty()) return why;
    std::vector<FIRST_BLOCK> first;
    if (std::string why = first_blocks(device, {file}, first); !why.empty()) return why;
    return judge_sealed_rbf(sealed, plain, from_hex(key), first[0], marks);
}

// A byte-code file through tools/staplcheck.py --jbc, beside the STAPL text
// of the same request when there is one.
inline std::string judge_jbc(const fs::path& file, const fs::path& text) {
    const SHELL s = shell(tool("staplcheck.py") + " --jbc " +
                          (text.empty() ? std::string() : "--text " + brenna_run::quote(text.string()) + " ") +
                          brenna_run::quote(file.string()));
    return s.code == 0 ? std::string() : "tools/staplcheck.py --jbc refuses it: " + s.out;
}

// One scan statement of an SVF file as written: its kind (SDR, SIR, ...),
// its bit count, its TDI digits (blanks and line feeds dropped, upper case)
// and whether it gives TDO (a read). A reader of the text only (the
// comparisons below need the digits, not the bits), sharing no code with
// vellum's SVF writer; tools/svfbits.py and the player judge the syntax.
struct SVF_SCAN {
    std::string kind;
    uint64_t bits = 0;
    std::string tdi;
    bool tdo = false;
};
inline std::vector<SVF_SCAN> svf_scans(const std::string& svf) {
    // The text without its comments ("!" or "//" to the line end).
    std::string text;
    text.reserve(svf.size());
    for (size_t at = 0; at < svf.size();) {
        const size_t end = std::min(svf.find('\n', at), svf.size());
        const size_t cut = std::min({svf.find('!', at), svf.find("//", at), end});
        text.append(svf, at, cut - at);
        text += ' ';
        at = end + 1;
    }
    std::vector<SVF_SCAN> scans;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(';', at), text.size());
        std::istringstream words(text.substr(at, end - at));
        SVF_SCAN scan;
        if (words >> scan.kind >> scan.bits && scan.kind.size() == 3 && scan.kind[2] == 'R') {
            // The fields: NAME (digits) each.
            const std::string fields = text.substr(at, end - at);
            for (size_t open = fields.find('('); open != std::string::npos; open = fields.find('(', open + 1)) {
                size_t name_end = open;
                while (name_end > 0 && std::isspace(static_cast<unsigned char>(fields[name_end - 1])) != 0) --name_end;
                size_t name = name_end;
                while (name > 0 && std::isalpha(static_cast<unsigned char>(fields[name - 1])) != 0) --name;
                const size_t close = fields.find(')', open);
                if (close == std::string::npos) break;
                std::string field = fields.substr(name, name_end - name);
                for (char& c : field) c = char(std::toupper(static_cast<unsigned char>(c)));
                if (field == "TDO") scan.tdo = true;
                if (field == "TDI")
                    for (size_t i = open + 1; i < close; ++i)
                        if (std::isxdigit(static_cast<unsigned char>(fields[i])) != 0)
                            scan.tdi += char(std::toupper(static_cast<unsigned char>(fields[i])));
                open = close;
            }
            scans.push_back(std::move(scan));
        }
        at = end + 1;
    }
    return scans;
}

// The data scans of an SVF file as written: each SDR scan's TDI digits.
inline std::vector<std::string> svf_data_digits(const std::string& svf) {
    std::vector<std::string> scans;
    for (SVF_SCAN& scan : svf_scans(svf))
        if (scan.kind == "SDR") scans.push_back(std::move(scan.tdi));
    return scans;
}

// An IEEE 1532 data file's array items as written: the digits of each item
// between commas of its array block (INITIALIZE, and REPEAT when given),
// blanks and line feeds dropped. Empty when the block is not there
// (tools/staplcheck.py --isc refuses such a file).
inline std::vector<std::string> isc_array_items(const std::string& isc) {
    std::vector<std::string> items;
    const size_t data = isc.find("DATA array");
    const size_t crc = data == std::string::npos ? std::string::npos : isc.find("DATA_CRC", data);
    if (crc == std::string::npos) return items;
    std::string item;
    bool inside = false;
    for (size_t i = data; i < crc; ++i) {
        const char c = isc[i];
        if (c == '(') {
            inside = true;
            item.clear();
        } else if ((c == ',' || c == ')') && inside) {
            if (!item.empty()) items.push_back(item);
            item.clear();
            inside = c == ',';
        } else if (inside && std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            item += char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return items;
}

// An .isc held to the .svf of the same input: "" when every array word of
// the .isc is carried by the .svf's data scans, as one scan's whole TDI or
// as one whole word of a longer scan that is a run of such words (a scan
// of k x W bits, W the word's bits: its slot s, from the first-shifted
// end, is the TDI's bits s x W to s x W + W - 1), in the order the .isc
// gives them. A word is
// one array item, or, where its word line carries user-code bits, the run
// of items it is written in, split around those bits (docs/stapl-isc.md):
// their digits put together are the word as the scan shifts it, its
// user-code bits too, so the short pieces (a run of user-code bits may be
// one digit) are compared with the rest of their word. A word's digits are
// the longest item's; a run of shorter items that does not make up one
// word fails. Left out: the user code's own item (DATA usercode, outside
// the array), which is a checksum-like value of the design and carries
// none of its array bits. A file whose array holds no word fails: nothing
// would be compared.
// The order: the .isc gives word k of the array (its column k + 2) as its
// k-th word, and the SVF writer's programming pass shifts the word lines
// one after another from the lowest, one data scan each (the identity
// read comes before it, the verify pass after); so word k + 1 is shifted
// by a data scan at or after the one that shifts word k.
// Each word is taken at the first place (scan, then slot) that carries it
// at or after its predecessor's (a word that repeats, such as an erased
// one, is found again further on); a word carried only before that, in an
// earlier scan or an earlier slot of the same scan, is out of order. A
// word's digits found across two slots, or off a slot's bounds, are no
// word of the scan.
inline std::string isc_in_svf(const std::string& isc, const std::string& svf) {
    const std::vector<std::string> items = isc_array_items(isc);
    std::vector<SVF_SCAN> scans;
    for (SVF_SCAN& scan : svf_scans(svf))
        if (scan.kind == "SDR") scans.push_back(std::move(scan));
    size_t digits = 0;
    for (const std::string& item : items) digits = std::max(digits, item.size());
    constexpr size_t k_none = std::string::npos;
    // The first slot from `from` of scan `scan` that holds `word`, or k_none.
    const auto slot_of = [&](size_t scan, const std::string& word, size_t from) {
        const SVF_SCAN& s = scans[scan];
        if (s.tdi == word) return from == 0 ? size_t(0) : k_none;
        const size_t w = word.size();
        if (w == 0 || s.tdi.size() <= w || s.bits != 4 * s.tdi.size() || s.tdi.size() % w != 0) return k_none;
        const size_t k = s.tdi.size() / w;
        for (size_t slot = from; slot < k; ++slot)
            if (s.tdi.compare((k - 1 - slot) * w, w, word) == 0) return slot;
        return k_none;
    };
    size_t compared = 0, missing = 0, unordered = 0, at = 0, at_slot = 0;
    std::string first, first_unordered;
    for (size_t i = 0; i < items.size();) {
        // The word that starts at item i: the item, or the run of pieces
        // that makes up its digits.
        const size_t from = i;
        std::string word = items[i++];
        while (word.size() < digits && i < items.size()) word += items[i++];
        const std::string where = "array item " + std::to_string(from + 1) +
                                  (i - from > 1 ? " to " + std::to_string(i) : std::string());
        ++compared;
        if (word.size() != digits) {
            if (missing++ == 0)
                first = where + " (" + std::to_string(word.size()) + " digits: pieces that make up no word of " +
                        std::to_string(digits) + ")";
            continue;
        }
        size_t scan = at, slot = k_none;
        for (; scan < scans.size(); ++scan)
            if ((slot = slot_of(scan, word, scan == at ? at_slot : 0)) != k_none) break;
        if (scan < scans.size()) {
            at = scan;
            at_slot = slot;
            continue;
        }
        size_t before = 0;
        while (before < scans.size() && before <= at && slot_of(before, word, 0) >= (before == at ? at_slot : k_none))
            ++before;
        if (before <= at && before < scans.size()) {
            if (unordered++ == 0)
                first_unordered = where + " (in data scan " + std::to_string(before + 1) +
                                  " only, before data scan " + std::to_string(at + 1) + " of the word before it)";
        } else if (missing++ == 0) {
            first = where + " (" + std::to_string(word.size()) + " digits, " + word.substr(0, 40) + "...)";
        }
    }
    if (compared == 0) return "its array holds no word to find in the .svf";
    if (missing != 0)
        return std::to_string(missing) + " of its " + std::to_string(compared) +
               " array words are in no data scan of the .svf of the same input, the first " + first;
    if (unordered != 0)
        return std::to_string(unordered) + " of its " + std::to_string(compared) +
               " array words are shifted by the .svf of the same input out of the .isc's order, the first " +
               first_unordered;
    return {};
}

// The flash words an SVF file writes, in order, read as
// docs/svf-marrowick.md lays an internal-flash run out: a data scan of 23
// bits sets the word address (its most significant bit shifted first), and
// each data scan of the flash word's 32 bits that shifts TDI alone (reads
// and verifies give TDO) writes the next word from there on (its value as
// the scan gives it: the first-shifted bit lowest). "" or what is wrong.
struct FLASH_WRITE {
    uint64_t address = 0;
    uint32_t word = 0;
};
constexpr uint64_t k_flash_address_bits = 23;
inline uint64_t flash_address(uint64_t scanned) {
    uint64_t address = 0;
    for (uint64_t i = 0; i < k_flash_address_bits; ++i)
        if ((scanned >> i & 1u) != 0) address |= uint64_t(1) << (k_flash_address_bits - 1 - i);
    return address;
}
inline std::string flash_writes(const std::string& svf, std::vector<FLASH_WRITE>& writes) {
    constexpr uint64_t k_none = ~uint64_t(0);
    uint64_t address = k_none;
    for (const SVF_SCAN& scan : svf_scans(svf)) {
        if (scan.kind != "SDR" || scan.tdi.empty() || scan.tdi.size() > 16) continue;
        const uint64_t value = std::stoull(scan.tdi, nullptr, 16);
        if (scan.bits == k_flash_address_bits) {
            address = flash_address(value);
        } else if (scan.bits == 32 && !scan.tdo) {
            if (address == k_none) return "a flash word is written before any address is set";
            writes.push_back({address++, uint32_t(value)});
        }
    }
    return {};
}

// The notes and Boolean arrays of a key-programming file (`ekp`) as
// tools/staplcheck.py --ekp --data reads them from its inflated byte code:
// each note's value by its key, each array's "BITS HEX" by its name (HEX
// the array's bytes, array bit 0 in bit 0 of the first byte). "" or what
// is wrong.
inline std::string ekp_data(const fs::path& ekp, std::map<std::string, std::string>& notes,
                            std::map<std::string, std::string>& arrays) {
    const SHELL s = shell(tool("staplcheck.py") + " --ekp --data " + brenna_run::quote(ekp.string()));
    if (s.code != 0) return "tools/staplcheck.py reads no data of its .ekp: " + s.out;
    std::istringstream lines(s.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string what, name, value;
        words >> what >> name;
        std::getline(words >> std::ws, value);
        (what == "note" ? notes : arrays)[name] = value;
    }
    return {};
}

// An SVF file of a key-programming file (`ekp`) against the data its byte
// code carries (tools/staplcheck.py --ekp --data). Of an internal-flash
// device (its notes carry the ICB words, MK_ICB_DATA): the flash words it
// writes (flash_writes) are ICB word j at word address j and backup word
// k (MK_ICB_BACKUP_DATA) at the address its note gives as the address scan
// shifts it (MK_ICB_BACKUP_ADDRESS) plus k, each note read as a number,
// most significant digit first (ICB words 31 down to 0, backup words 3
// down to 0, eight digits each); every one written, no other word. Of the others: the key-programming sequence shifts the key
// (key_data) and, of the families that program fuses, the fuse data
// (fuse_data), each whole and bit for bit in one data scan of its own;
// every Boolean array of the byte code is so shifted but the
// initialisation vectors (init_iv_data, swizzled_iv_data), which a
// partial-reconfiguration key carries for its bitstream's decryption and
// the sequence does not shift; a file whose .ekp carries no key fails. The
// byte code holds no statements (the byte-code compiler keeps notes,
// actions and declarations alone, docs/imageasm.md), so nothing of the
// .ekp says which instructions, waits and status reads surround these
// scans: the player reads them, no judge holds them.
inline std::string judge_key_svf(const fs::path& svf, const fs::path& ekp) {
    std::map<std::string, std::string> notes, arrays;
    if (std::string why = ekp_data(ekp, notes, arrays); !why.empty()) return why;
    if (notes.count("MK_ICB_DATA") != 0) {
        std::vector<FLASH_WRITE> writes;
        if (std::string why = flash_writes(test_support::read_text(svf), writes); !why.empty()) return why;
        std::map<uint64_t, uint32_t> want;
        // A note is a number, most significant digit first: its last eight
        // digits are word 0, the eight before them word 1, and so on.
        const auto words_of = [&](const std::string& note, uint64_t from) {
            const std::string& text = notes[note];
            if (text.empty() || text.size() % 8 != 0 ||
                text.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
                return false;
            const size_t n = text.size() / 8;
            for (size_t j = 0; j < n; ++j)
                want[from + j] = uint32_t(std::stoul(text.substr(8 * (n - 1 - j), 8), nullptr, 16));
            return true;
        };
        if (!words_of("MK_ICB_DATA", 0)) return "its .ekp's ICB words (MK_ICB_DATA) are not whole eight-digit words";
        const std::string backup = notes["MK_ICB_BACKUP_ADDRESS"];
        if (backup.empty() || backup.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
            return "its .ekp gives no ICB backup address";
        if (!words_of("MK_ICB_BACKUP_DATA", flash_address(std::stoull(backup, nullptr, 16))))
            return "its .ekp's ICB backup words (MK_ICB_BACKUP_DATA) are not whole eight-digit words";
        std::set<uint64_t> written;
        for (const FLASH_WRITE& w : writes) {
            const auto it = want.find(w.address);
            if (it == want.end() || it->second != w.word)
                return "the flash word it writes at word address " + std::to_string(w.address) +
                       (it == want.end() ? " is none of its .ekp's ICB and backup words"
                                         : " is not its .ekp's ICB or backup word there");
            written.insert(w.address);
        }
        if (written.size() != want.size())
            return std::to_string(want.size() - written.size()) + " of its .ekp's " + std::to_string(want.size()) +
                   " ICB and backup words are written at no address";
        return {};
    }
    std::vector<BYTES> scans;
    if (std::string why = read_svf_data_scans(svf, scans); !why.empty()) return why;
    bool key = false;
    for (const auto& [name, value] : arrays) {
        if (name == "init_iv_data" || name == "swizzled_iv_data") continue;
        std::istringstream words(value);
        std::string bits, digits;
        words >> bits >> digits;
        if (std::find(scans.begin(), scans.end(), from_hex(digits)) == scans.end())
            return "none of its " + std::to_string(scans.size()) + " data scans shifts its .ekp's " + name + " (" +
                   bits + " bits) bit for bit";
        key = key || name == "key_data";
    }
    return key ? std::string() : "its .ekp carries no key (key_data)";
}

// The image of a programmer object file (its CRAM_DATA area, as
// tools/containercheck.py reads it), through the scratch file `scratch`.
// "" or what is wrong.
inline std::string pof_image(const fs::path& pof, const fs::path& scratch, BYTES& image) {
    const SHELL s = shell(tool("containercheck.py") + " --area 17 " + brenna_run::quote(scratch.string()) + " " +
                          brenna_run::quote(pof.string()));
    if (s.code != 0) return "tools/containercheck.py reads no image (CRAM_DATA) of its .pof: " + s.out;
    image = test_support::read_bytes(scratch);
    fs::remove(scratch);
    return {};
}

// The key a key file gives (docs/security-options.md, read here from the
// format): text, one key per line, "#" lines and blank lines skipped; a
// line is a key id and the key's hexadecimal digits, the first digit the
// high digit of the key's first byte. The key of the line of `id`
// (compared without case; the first such line), or without an id the
// file's only key line. "" or what is wrong.
inline std::string key_of(const fs::path& file, const std::string& id, BYTES& key) {
    const auto lower = [](std::string text) {
        for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::istringstream lines(test_support::read_text(file));
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, digits;
        if (!(words >> name) || name[0] == '#') continue;
        words >> digits;
        keys.push_back({lower(name), digits});
    }
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == lower(id); });
    if (id.empty() ? keys.size() != 1 : it == keys.end())
        return "its key file " + file.string() + " gives no key " + (id.empty() ? "line alone" : "named " + id);
    const std::string& digits = id.empty() ? keys.front().second : it->second;
    if (digits.empty() || digits.size() % 2 != 0 ||
        digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        return "its key file's key is not whole bytes of hexadecimal digits";
    key = from_hex(digits);
    return {};
}

// Upper-case hexadecimal of `bytes`, as the byte-code reader prints them.
inline std::string upper_hex(const BYTES& bytes) {
    std::string text = hex(bytes);
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The ICB backup record of an internal-flash image (docs/keyprog.md), read
// here from the device's records and the image: the second record's
// options 36 (the configuration-flash address, CFM_ADD) and 37 (the
// dual-image flag), their bits counted from the most significant end of
// each 32-bit image word (address bit a in byte (a - a mod 32 + 31 - a mod
// 32) / 8, bit 7 - a mod 8), choose the backup block: dual image 5, else
// CFM_ADD bit 1 3, bit 0 5, neither 4; its byte address is the last entry
// of that block in the record's internal-flash constants. The record there
// is four little-endian words that open with "P G M I C B" at its even
// bytes 0-10 and keep at bytes 12 and 14 the CRC-16/MODBUS of its other 14
// bytes. `address`: its byte address; `words`: its four words. "" or why
// the image holds no such record.
inline std::string icb_backup_of(const ZOD_AVOICE* device, const BYTES& image, uint64_t& address,
                                 uint32_t (&words)[4]) {
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = kvt_sweep_refusals::records_of(*device);
    const PGMIO_PCF_FILE_INFO* second = records != nullptr && records->size() > 1 ? (*records)[1] : nullptr;
    if (second == nullptr || second->get_options_list() == nullptr || second->get_internal_flash_constants() == nullptr)
        return "its device has no second record with options and internal-flash blocks to place the ICB backup";
    const auto bit = [&](uint64_t a) {
        const uint64_t byte = (a - a % 32 + 31 - a % 32) / 8;
        return byte < image.size() && ((image[byte] >> (7 - a % 8)) & 1u) != 0;
    };
    uint64_t cfm_add = 0;
    bool dual = false;
    int seen = 0;
    for (const PGMIO_PCF_OPTIONS* option : *second->get_options_list()) {
        if (seen == 2) break;
        if (option->m_option == PGMIO_PCF_OPTIONS_ENUM(36)) {
            for (uint16_t i = 0; i < option->m_size && i < 64; ++i)
                if (bit(uint64_t(option->m_addr) + i)) cfm_add |= uint64_t(1) << i;
            ++seen;
        } else if (option->m_option == PGMIO_PCF_OPTIONS_ENUM(37)) {
            dual = option->m_size == 1 && bit(uint64_t(option->m_addr));
            ++seen;
        }
    }
    if (seen != 2) return "its device's second record does not place the configuration-flash address and dual flag";
    const uint32_t block = dual ? 5 : (cfm_add & 2) != 0 ? 3 : (cfm_add & 1) != 0 ? 5 : 4;
    const PGMIO_INTERNAL_FLASH_CONSTANTS& blocks = *second->get_internal_flash_constants();
    address = ~uint64_t(0);
    for (uint32_t k = 0; k < blocks.m_block_count; ++k)
        if (blocks.m_block_enums[k] == block) address = blocks.m_block_addresses[k];
    if (address == 0 || address % 4 != 0 || address > image.size() || image.size() - address < 16)
        return "its .pof's ICB backup block (" + std::to_string(block) + ") lies at no word of its image";
    const size_t at = size_t(address);
    for (size_t k = 0; k < 4; ++k) words[k] = le32(image, at + 4 * k);
    const std::string letters = "PGMICB";
    for (size_t i = 0; i < letters.size(); ++i)
        if (image[at + 2 * i] != uint8_t(letters[i])) return "its .pof's ICB backup record does not open with P G M I C B";
    BYTES covered;
    for (size_t i = 0; i < 16; ++i)
        if (i != 12 && i != 14) covered.push_back(image[at + i]);
    const uint16_t crc = option_frame_crc(covered, 0, 8 * covered.size());
    if (image[at + 12] != (crc & 0xFF) || image[at + 14] != crc >> 8)
        return "its .pof's ICB backup record does not keep the CRC of its bytes";
    return {};
}

// A key-programming file (`ekp`) of the device `device`, written with the
// key `key` (the request's key file), held to that key: what its byte code
// must carry is computed here from the key and the device's information
// record (key width, key family, fuse bits, flash word width), as
// docs/keyprog.md encodes it, and compared with what tools/staplcheck.py
// --ekp --data reads from the file.
//   key_data   n bits (the key width), element i key bit i (bit i mod 8 of
//              key byte i div 8); in the reversed-key families (15, 51)
//              key bit n - 1 - i. Call these bits the stored key.
//   KEY        the stored key in n / 4 hexadecimal digits, its most
//              significant bit first.
//   CHECKSUM   the 32-bit sum of the stored key's bytes, eight digits.
//   fuse_data  key family 6 alone: its fuse bit count F of bits, one set:
//              element F - 1 - p of the fuse bit position p (the fuse text
//              is written bit 0 first).
//   MK_ICB_DATA  the internal-flash family (73): the 32 ICB words of the
//              programmer object file `pof` (its image's bytes 0-127, word k
//              bytes 4k to 4k + 3, the first the lowest) with the stored
//              key's first 128 bits in place, key bit i at bit 31 - i mod 32
//              of word i div 32 (from bit 64 on two words further with
//              128-bit flash words), and the ICB marker word 0x3C96C369 in
//              words 9, 10 and 11 (64-bit flash words) or 17, 20 and 21
//              (128-bit); written word 31 first, eight digits each.
//   MK_ICB_BACKUP_DATA  the same family: the four words of the .pof's ICB
//              backup record (icb_backup_of), word 3 first, eight digits
//              each.
//   MK_ICB_BACKUP_ADDRESS  the record's byte address over 4 with its 23
//              bits reversed (bit k becomes bit 22 - k), six digits.
// No other Boolean array is carried but key family 62's initialisation
// vectors, which a partial-reconfiguration image's key carries and no
// design of the sweep is: they come from the image's own vectors, which
// this judge does not compute. "" or what is wrong.
inline std::string judge_ekp_key(const fs::path& ekp, const ZOD_AVOICE* device, const BYTES& key,
                                 const fs::path& pof) {
    const ZODAVO_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
    if (info == nullptr || info->key_bit_count == 0 || info->key_bit_count % 8 != 0)
        return "its device has no key width to hold its key to";
    const uint32_t n = info->key_bit_count;
    const int32_t family = info->key_family;
    if (key.size() * 8 != n)
        return "its key file gives a key of " + std::to_string(key.size() * 8) + " bits; the device takes " +
               std::to_string(n);
    std::map<std::string, std::string> notes, arrays;
    if (std::string why = ekp_data(ekp, notes, arrays); !why.empty()) return why;
    const bool reversed = family == 15 || family == 51;
    const auto key_bit = [&](uint32_t i) { return (key[i / 8] >> (i % 8) & 1u) != 0; };
    BYTES stored(n / 8, 0);
    for (uint32_t i = 0; i < n; ++i)
        if (key_bit(reversed ? n - 1 - i : i)) stored[i / 8] |= uint8_t(1u << (i % 8));
    std::map<std::string, std::string> want_notes, want_arrays;
    want_arrays["key_data"] = std::to_string(n) + " " + upper_hex(stored);
    want_notes["KEY"] = upper_hex(BYTES(stored.rbegin(), stored.rend()));
    uint32_t sum = 0;
    for (uint8_t b : stored) sum += b;
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08X", unsigned(sum));
    want_notes["CHECKSUM"] = checksum;
    if (family == 6) {
        const uint32_t fuses = info->fuse_bit_count, at = info->fuse_bit_position;
        if (fuses == 0 || at >= fuses) return "its device's fuse bit position is not within its fuse bits";
        BYTES fuse((fuses + 7) / 8, 0);
        fuse[(fuses - 1 - at) / 8] |= uint8_t(1u << ((fuses - 1 - at) % 8));
        want_arrays["fuse_data"] = std::to_string(fuses) + " " + upper_hex(fuse);
    }
    if (family == 73) {
        const bool wide = info->flash_word_width == 128;
        BYTES image;
        if (pof.empty()) return "its request names no programmer object file whose ICB words it carries";
        if (std::string why = pof_image(pof, fs::path(ekp).replace_extension(".image"), image); !why.empty())
            return why;
        if (image.size() < 128) return "its .pof's image holds no 32 ICB words";
        uint32_t words[32];
        for (size_t k = 0; k < 32; ++k) words[k] = le32(image, 4 * k);
        for (uint32_t i = 0; i < 128 && i < n; ++i) {
            const uint32_t word = i / 32 + (wide && i >= 64 ? 2 : 0), bit = 31 - i % 32;
            words[word] = (words[word] & ~(1u << bit)) | (uint32_t(stored[i / 8] >> (i % 8) & 1u) << bit);
        }
        for (const size_t marker : wide ? std::vector<size_t>{17, 20, 21} : std::vector<size_t>{9, 10, 11})
            words[marker] = 0x3C96C369u;
        std::string text;
        for (size_t k = 32; k-- > 0;) {
            char word[9];
            std::snprintf(word, sizeof word, "%08X", unsigned(words[k]));
            text += word;
        }
        want_notes["MK_ICB_DATA"] = text;
        uint64_t address = 0;
        uint32_t backup[4];
        if (std::string why = icb_backup_of(device, image, address, backup); !why.empty()) return why;
        text.clear();
        for (size_t k = 4; k-- > 0;) {
            char word[9];
            std::snprintf(word, sizeof word, "%08X", unsigned(backup[k]));
            text += word;
        }
        want_notes["MK_ICB_BACKUP_DATA"] = text;
        uint64_t reversed = 0;
        for (uint64_t k = 0; k < k_flash_address_bits; ++k)
            if (((address / 4) >> k & 1u) != 0) reversed |= uint64_t(1) << (k_flash_address_bits - 1 - k);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06X", unsigned(reversed));
        want_notes["MK_ICB_BACKUP_ADDRESS"] = digits;
    }
    std::string wrong;
    for (const auto& [name, value] : want_notes)
        if (notes.count(name) == 0 || notes[name] != value) wrong += (wrong.empty() ? "" : ", ") + name + " note";
    for (const auto& [name, value] : want_arrays)
        if (arrays.count(name) == 0 || arrays[name] != value) wrong += (wrong.empty() ? "" : ", ") + name + " array";
    if (!wrong.empty())
        return "not what its key file's key and its device give: its " + wrong;
    for (const auto& [name, value] : arrays)
        if (want_arrays.count(name) == 0 &&
            !(family == 62 && (name == "init_iv_data" || name == "swizzled_iv_data")))
            return "it carries an array its device's key family (" + std::to_string(family) +
                   ") does not: " + name;
    return {};
}

// An SVF file of a programmer object file of an internal-flash device
// against the file's image (its CRAM_DATA area, as tools/containercheck.py
// reads it), its flash words read by flash_writes. Word k of the image is
// its bytes 4k to 4k + 3, the first-shifted bit bit 0 of byte 4k. Every
// word of the image but the erased ones (all ones, which programming
// skips) must be written at its own address; the first write of every
// address must be the image's word there; a word written again may only be
// the ICB marker word (P, 0x3C96C369), which the done-bit and ICB-success
// steps write over the image's; no word may lie past the image. "" or what
// is wrong.
inline std::string flash_words_in_svf(const std::string& svf, const BYTES& image) {
    constexpr uint32_t k_icb_marker = 0x3C96C369;
    const uint64_t words = image.size() / 4;
    if (words == 0 || image.size() % 4 != 0) return "an image of " + std::to_string(image.size()) + " bytes, not whole words";
    std::vector<FLASH_WRITE> writes;
    if (std::string why = flash_writes(svf, writes); !why.empty()) return why;
    std::vector<bool> written(words, false);
    uint64_t wrong = 0, first = 0;
    for (const FLASH_WRITE& w : writes) {
        if (w.address >= words)
            return "a flash word is written at word address " + std::to_string(w.address) + ", past the image's " +
                   std::to_string(words) + " words";
        if ((written[w.address] ? w.word != k_icb_marker : w.word != le32(image, 4 * w.address)) && wrong++ == 0)
            first = w.address;
        written[w.address] = true;
    }
    uint64_t missing = 0, first_missing = 0;
    for (uint64_t k = 0; k < words; ++k)
        if (!written[k] && le32(image, 4 * k) != 0xFFFFFFFFu && missing++ == 0) first_missing = k;
    if (wrong != 0)
        return std::to_string(wrong) + " flash words written are not the .pof image's words at their addresses, the "
               "first at word address " + std::to_string(first);
    if (missing != 0)
        return std::to_string(missing) + " of the .pof image's " + std::to_string(words) +
               " words are not erased and written at no address, the first word " + std::to_string(first_missing);
    return {};
}

// An SVF file of a programmer object file of an SRAM device, which
// configures the device by JTAG from the .pof's image as from an SRAM
// object file, against that image: one data scan shifts the image's frames
// (`frame_bits` each) in order, each frame whole and unbroken, and every
// configuration word of it (`width` bits, little-endian in the image)
// most significant bit first, so that it stands in the scan with its bits
// reversed. What the bitstream puts around the frames (its header, the
// frames' CRCs, padding) is not compared here: the SRAM object file's .svf
// is held to its raw binary, the same run. "" or what is wrong.
inline std::string frame_words_in_svf(const fs::path& svf, const BYTES& image, uint64_t frame_bits, unsigned width) {
    if ((width != 8 && width != 16 && width != 32) || frame_bits == 0 || frame_bits % width != 0 ||
        (uint64_t(image.size()) * 8) % frame_bits != 0 || image.empty())
        return "an image of " + std::to_string(image.size()) + " bytes is not whole frames of " +
               std::to_string(frame_bits) + " bits of " + std::to_string(width) + "-bit words";
    // The image as shifted: each word's bits reversed.
    const size_t word = width / 8;
    BYTES shifted(image.size());
    for (size_t w = 0; w < image.size(); w += word)
        for (size_t i = 0; i < word; ++i) shifted[w + i] = image[w + word - 1 - i];
    reverse_bits(shifted.data(), shifted.size());
    std::vector<BYTES> scans;
    if (std::string why = read_svf_data_scans(svf, scans); !why.empty()) return why;
    const size_t frame = size_t(frame_bits / 8), frames = shifted.size() / frame;
    size_t most = 0;
    for (const BYTES& scan : scans) {
        auto at = scan.begin();
        size_t k = 0;
        for (; k < frames; ++k) {
            at = std::search(at, scan.end(), shifted.begin() + long(k * frame), shifted.begin() + long((k + 1) * frame));
            if (at == scan.end()) break;
            at += long(frame);
        }
        if (k == frames) return {};
        most = std::max(most, k);
    }
    return "none of its " + std::to_string(scans.size()) + " data scans shifts the image's " + std::to_string(frames) +
           " frames in order, each " + std::to_string(width) + "-bit word most significant bit first (at most " +
           std::to_string(most) + " of them)";
}

// An SVF file of the programmer object file `pof` of the device `device`
// that has no STAPL or ISC file of the same input, held to the .pof's image
// (its CRAM_DATA area through tools/containercheck.py): of an
// internal-flash device its flash run (flash_words_in_svf), of a device
// with frame constants (configured from the image as from an SRAM object
// file) its frames (frame_words_in_svf). "" or what is wrong; an .svf of
// another device fails: no judge reads its run.
inline std::string judge_pof_svf(const std::string& device, const fs::path& svf, const fs::path& pof) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
    if (d == nullptr) return "its device is not in the index";
    BYTES image;
    std::string why = pof_image(pof, fs::path(svf).replace_extension(".image"), image);
    if (!why.empty()) return why;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = kvt_sweep_refusals::records_of(*d);
    const PGMIO_F2P_CONSTANTS* frames =
        records != nullptr && !records->empty() ? records->front()->get_f2p_constants() : nullptr;
    if (d->get_user_family_type() == DEV_FAMILY_MARROWICK)
        why = flash_words_in_svf(test_support::read_text(svf), image);
    else if (frames != nullptr && frames->m_frame_bits != 0)
        why = frame_words_in_svf(svf, image, frames->m_frame_bits, frames->m_cb_data_width);
    else
        why = "no judge reads the run of its family (" + std::to_string(int(d->get_user_family_type())) + ")";
    return why.empty() ? why : "its scans do not hold its .pof's image: " + why;
}

// The actions a STAPL text offers.
inline std::vector<std::string> actions_of(const fs::path& jam) {
    static const std::regex action(R"(^ACTION\s+(\w+))", std::regex::icase | std::regex::multiline);
    const std::string text = test_support::read_text(jam);
    std::vector<std::string> actions;
    for (std::sregex_iterator it(text.begin(), text.end(), action), end; it != end; ++it) actions.push_back((*it)[1]);
    return actions;
}

// An SVF file read by the player (`svf`) against the actions `actions` of
// the STAPL file of the same input and their plays `played` on the chain
// that answers the expected bits: "" when its scans are the STAPL file's
// programming run, PROGRAM's (CONFIGURE's without one), of a flash
// loader's file (`loader`) PROGRAM's after its CONFIGURE's scans.
inline std::string svf_verdict(const stapl_play::PLAYED& svf, const std::vector<std::string>& actions,
                               const std::vector<stapl_play::PLAYED>& played, bool loader) {
    if (svf.code != 0 || svf.lines.empty())
        return "the player reads no scans of it (status " + std::to_string(svf.code) + "): " + svf.text.substr(0, 400);
    if (actions.empty() && played.empty()) return {};
    const auto index = [&](const char* action) {
        return size_t(std::find(actions.begin(), actions.end(), action) - actions.begin());
    };
    const size_t program = index("PROGRAM") < actions.size() ? index("PROGRAM") : index("CONFIGURE");
    if (program >= actions.size() || program >= played.size())
        return "the STAPL file of the same input has no PROGRAM and no CONFIGURE to compare it with";
    std::vector<std::string> expected = svf.lines;
    if (loader) {
        if (index("CONFIGURE") >= played.size()) return "the flash loader's STAPL file has no CONFIGURE";
        expected = stapl_play::joined(played[index("CONFIGURE")].lines, svf.lines);
    }
    const std::vector<std::string>& lines = played[program].lines;
    size_t i = 0;
    while (i < lines.size() && i < expected.size() && lines[i] == expected[i]) ++i;
    if (i == lines.size() && i == expected.size()) return {};
    return "its scans are not the programming run of the STAPL file of the same input (" + actions[program] + "): " +
           std::to_string(expected.size()) + " lines where it plays " + std::to_string(lines.size()) +
           ", first difference at line " + std::to_string(i + 1) +
           (i < expected.size() ? " (" + expected[i].substr(0, 200) + ")" : std::string());
}

// STAPL files to play, each with the name its failures carry and whether
// its actions but CONFIGURE and READ_IDCODE configure a helper image first
// (a flash loader, the engine's flash, keys and fuses). `play` plays each
// file's every action against the expected chain; then probes its identity
// read (stapl_held.h); then plays it on chains held at ones and at zeros
// past that read, where it must end with its own failure exit (1-99) at its
// work, unless a row of k_held_passes has it pass. A file of a sensitivity
// design (`design_only`) plays only the actions that carry the design
// (design_actions) on the expected chain: its flow is its first design's,
// which the held chains judged, and its data must play as the first
// design's did. Each round plays the files side by side, each file's runs
// from one reading.
// The actions of a STAPL file that carry its design: PROGRAM, VERIFY and
// CONFIGURE, those it has (every action when it has none of them).
inline std::vector<std::string> design_actions(const std::vector<std::string>& actions) {
    std::vector<std::string> data;
    for (const std::string& action : actions)
        if (action == "PROGRAM" || action == "VERIFY" || action == "CONFIGURE") data.push_back(action);
    return data.empty() ? actions : data;
}

class JAM_PLAYS {
public:
    // `helper`: its actions but CONFIGURE and READ_IDCODE configure a
    // helper image first. `bitstream`, when given: the JTAG bitstream one
    // data scan of the file's actions must shift in between ones and zeros
    // (scans_hold).
    void keep(const std::string& name, const fs::path& jam, bool helper, const BYTES* bitstream = nullptr,
              bool design_only = false) {
        const fs::path copy = m_dir.path() / ("f" + std::to_string(m_files.size()) + ".jam");
        fs::copy_file(jam, copy);
        m_files.push_back(
            {name, copy, helper, bitstream != nullptr, bitstream != nullptr ? *bitstream : BYTES(), design_only});
    }
    size_t size() const { return m_files.size(); }
    // Whether a file of the name `name` is kept.
    bool has(const std::string& name) const {
        return std::any_of(m_files.begin(), m_files.end(), [&](const FILE& f) { return f.name == name; });
    }

    // An SVF file (`name`) written from the same input as the kept STAPL
    // file `jam_name`: read by the player (`--svf`) in the first round, its
    // scans must be the STAPL file's programming run, scan for scan with
    // expected bits and masks: PROGRAM's (CONFIGURE's without one); of a
    // flash loader's file (`loader`), PROGRAM's after its CONFIGURE, which
    // configures the loader image.
    void keep_svf(const std::string& name, const fs::path& svf, const std::string& jam_name, bool loader) {
        const fs::path copy = m_dir.path() / ("s" + std::to_string(m_svfs.size()) + ".svf");
        fs::copy_file(svf, copy);
        m_svfs.push_back({name, copy, jam_name, loader});
    }

    std::vector<std::string> play() {
        std::vector<std::string> wrong;
        std::vector<stapl_play::BATCH> batches;
        for (const FILE& f : m_files) {
            const std::vector<std::string> actions = actions_of(f.jam);
            batches.push_back({f.jam, f.design_only ? design_actions(actions) : actions});
            if (batches.back().runs.empty()) wrong.push_back(f.name + ": no ACTION");
        }
        for (const SVF& s : m_svfs) batches.push_back({s.svf, {"--svf"}});
        auto played = play_nonempty(batches);
        for (size_t i = 0; i < m_svfs.size(); ++i) {
            size_t f = size_t(std::find_if(m_files.begin(), m_files.end(),
                                                 [&](const FILE& file) { return file.name == m_svfs[i].jam; }) -
                                    m_files.begin());
            const stapl_play::PLAYED& svf = played[m_files.size() + i][0];
            if (m_svfs[i].jam.empty()) f = m_files.size();
            if (std::string why = svf_verdict(svf, f < m_files.size() ? batches[f].runs : std::vector<std::string>(),
                                              f < m_files.size() ? played[f] : std::vector<stapl_play::PLAYED>(),
                                              m_svfs[i].loader);
                !why.empty())
                wrong.push_back(m_svfs[i].name + ": " + why);
            fs::remove(m_svfs[i].svf);
        }
        m_svfs.clear();
        batches.resize(m_files.size());
        played.resize(m_files.size());
        // The files played on held chains: every file but those of the
        // sensitivity designs (`held_index`: its place among them).
        std::vector<size_t> held_index(m_files.size(), SIZE_MAX);
        std::vector<stapl_play::BATCH> full_batches;
        std::vector<std::vector<stapl_play::PLAYED>> full_played;
        std::vector<bool> helper;
        for (size_t f = 0; f < m_files.size(); ++f) {
            if (m_files[f].design_only) continue;
            held_index[f] = full_batches.size();
            full_batches.push_back(batches[f]);
            full_played.push_back(played[f]);
            helper.push_back(m_files[f].helper);
        }
        // The probes: the first few compares of each action, then the rest
        // only for an action whose identity read may go on past them.
        std::vector<std::vector<stapl_play::PLAYED>> none;
        std::vector<std::vector<std::vector<size_t>>> probed;
        std::vector<std::vector<std::vector<stapl_play::PLAYED>>> probes;
        stapl_play::probe_identity_reads(full_batches, full_played, helper, m_dir.path(), {}, none, probed, probes);
        std::vector<stapl_play::BATCH> holding;
        for (size_t f = 0; f < m_files.size(); ++f) {
            const size_t h = held_index[f];
            if (h == SIZE_MAX) continue;
            holding.push_back({m_files[f].jam, {}});
            for (size_t a = 0; a < batches[f].runs.size(); ++a) {
                const std::string& action = batches[f].runs[a];
                std::string fault;
                const std::string from = std::to_string(stapl_play::held_from(
                    m_files[f].helper, action, played[f][a], probed[h][a], probes[h][a], fault));
                if (!fault.empty()) wrong.push_back(m_files[f].name + ": " + action + ": " + fault);
                holding.back().runs.push_back(action + " --stuck 1:" + from);
                holding.back().runs.push_back(action + " --stuck 0:" + from);
            }
        }
        const auto held = play_nonempty(holding);
        for (size_t f = 0; f < m_files.size(); ++f) {
            std::vector<BYTES> scans;
            for (size_t a = 0; a < batches[f].runs.size(); ++a) {
                const std::string& action = batches[f].runs[a];
                const stapl_play::PLAYED& plain = played[f][a];
                const std::string where = m_files[f].name + ": " + action;
                for (const std::string& line : plain.lines)
                    if (BYTES scan = data_scan_of(line); !scan.empty()) scans.push_back(std::move(scan));
                if (plain.code != 0) {
                    const std::string last = plain.lines.empty() ? std::string() : plain.lines.back();
                    wrong.push_back(where + " ends with exit " + std::to_string(plain.code) + " on the chain that "
                                    "answers the expected bits (" + last + ")");
                    continue;
                }
                for (const bool ones : {true, false}) {
                    if (held_index[f] == SIZE_MAX) break;
                    const stapl_play::PLAYED& p = held[held_index[f]][2 * a + (ones ? 0 : 1)];
                    const stapl_play::HELD_PASS* row = stapl_play::sweep_held_pass_row(m_files[f].name, action, ones);
                    if (std::string why = stapl_play::held_verdict(row, action, ones, p); !why.empty())
                        wrong.push_back(m_files[f].name + ": " + why);
                }
            }
            if (m_files[f].judged)
                if (std::string why = scans_hold(scans, m_files[f].bitstream); !why.empty())
                    wrong.push_back(m_files[f].name + ": " + why);
            fs::remove(m_files[f].jam);
        }
        m_files.clear();
        return wrong;
    }

private:
    std::vector<std::vector<stapl_play::PLAYED>> play_nonempty(const std::vector<stapl_play::BATCH>& batches) {
        return stapl_play::play_nonempty(batches, m_dir.path());
    }

    struct FILE {
        std::string name;
        fs::path jam;
        bool helper = false;
        bool judged = false;
        BYTES bitstream;
        bool design_only = false;  // of a sensitivity design: its design actions, on the expected chain
    };
    struct SVF {
        std::string name;
        fs::path svf;
        std::string jam;
        bool loader = false;
    };
    test_support::TempDir m_dir;
    std::vector<FILE> m_files;
    std::vector<SVF> m_svfs;
};

// ---------------------------------------------------------------------------

// The largest file an in-memory judge (.svf, encrypted .rbf) reads whole;
// the other judges read their files as streams, of any size.
constexpr uint64_t k_largest_judged = uint64_t(64) << 20;

// The kind of road of a request: its input and outputs, without the
// device and the labels of its variants but the encrypted raw binary's
// ("DEV: .sof -> .pof (SYNASC4K, ACTIVE_SERIAL_X4) -> .rpd" is
// ".sof -> .pof -> .rpd"; "DEV: .sof -> .rbf (encrypted)" keeps its label).
inline std::string road_kind(const std::string& request) {
    const size_t colon = request.find(": ");
    std::string kind = colon == std::string::npos ? request : request.substr(colon + 2);
    for (size_t open = kind.find(" ("); open != std::string::npos; open = kind.find(" (", open)) {
        const size_t close = kind.find(')', open);
        if (close == std::string::npos) break;
        if (kind.compare(open, close + 1 - open, " (encrypted)") == 0)
            open = close + 1;
        else
            kind.erase(open, close + 1 - open);
    }
    return kind;
}

// The files the sweep writes that no judge reads, each with why: a row
// holds when its pattern matches the file's road kind (road_kind) and its
// reason is the one the judge found for the file. Any other file left
// unread fails its shard.
struct UNREAD_ROW {
    const char* roads;    // a regular expression the whole road kind matches
    const char* devices;  // a regular expression the device's name matches
    const char* reason;
};
// The reasons the judges find.
const char* const k_too_large = "larger than the largest file a judge reads whole (64 MiB)";
const char* const k_reference_rbf =
    "the design's own raw binary, which the design's .ttf, .hexout, .rpd, .svf and .jam files must hold, of a device "
    "whose frames tools/rbfframes.py does not walk";
const char* const k_helper_image = "a helper image, which is the device's own and made from no design of the sweep";
const char* const k_no_svf = "no .svf of the same input to hold its array words (brenna refuses it)";
const char* const k_no_svf_reference =
    "no .jam, .isc or raw binary of the same input to hold its scans (brenna refuses them)";
inline const std::vector<UNREAD_ROW>& unread_rows() {
    static const std::vector<UNREAD_ROW> rows = {
        {".*", ".*", k_too_large},
        {"\\.sof -> \\.rbf", ".*", k_reference_rbf},
        {"--helper_image -> \\.rbf", ".*", k_helper_image},
    };
    return rows;
}

// How the files of one road kind fared: each written file is read by a
// judge of its kind or stands in a row of unread_rows.
struct TALLY {
    size_t written = 0;
    size_t judged = 0;
    size_t rows = 0;
};

// The judges of one sweep: each written file is handed to `judge` as it is
// written (its request's name and arguments); the files kept for the end
// (streamed files waiting for their raw binary, the STAPL files to play)
// are judged by `finish`.
// Whether the device is of a column class (OLVAN7000 1, OLVAN7000AE 8, LCV
// 16, GALLOCH 32) whose first record keeps a JEDEC map: its .svf's PROGRAM
// data are read back through the map into the image (tools/columnmap.py,
// written from the record formats, not from the library's map code).
inline bool column_mapped(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    const auto* records = device != nullptr ? kvt_sweep_refusals::records_of(*device) : nullptr;
    if (records == nullptr) return false;
    const PGMIO_DEVICE_CONSTANTS* constants = records->front()->get_device_constants();
    const PGMIO_PCF_JEDEC_LIST* map = records->front()->get_jedec_list();
    if (constants == nullptr || map == nullptr || map->empty()) return false;
    return constants->m_mode == 1 || constants->m_mode == 8 || constants->m_mode == 16 || constants->m_mode == 32;
}

class JUDGES {
public:
    // "" or what the file `file`, written by the request `request` with the
    // arguments `args` ("-c", input, output, options), fails. Every file is
    // counted as written, and as judged or in a row when its judge is done.
    // `sensitivity`: the file is of a sensitivity design (its request names
    // the design, "DEV: .sof (range 3 of 8) -> .jam"), judged as every
    // other file but that its STAPL text plays only the actions that carry
    // the design (JAM_PLAYS).
    std::string judge(const std::string& request, const std::vector<std::string>& args, const fs::path& file,
                      bool sensitivity = false) {
        ++m_tally[road_kind(request)].written;
        m_sensitivity = sensitivity;
        return judge_file(request, args, file);
    }

    // The tally of each road kind.
    const std::map<std::string, TALLY>& tally() const { return m_tally; }

private:
    // The design's own raw binary: its frames walked by tools/rbfframes.py
    // and held to the object file's areas (every frame CRC, every bit of
    // every plain data frame the image's, the CFF frames its CFF area); a
    // device whose frames the reader does not walk (exit 2) stands in a
    // row.
    std::string judge_design_rbf(const std::string& request, const std::string& sof, const fs::path& file) {
        const std::string device = request.substr(0, request.find(':'));
        const SHELL s = shell(tool("rbfframes.py") + " " + device + " " + brenna_run::quote(file.string()) +
                              " --sof " + brenna_run::quote(sof));
        if (s.code == 2) return unread(request, k_reference_rbf);
        if (s.code != 0) return "its frames do not hold the object file's areas: " + s.out;
        read(request, ".rbf frames held to the object file's areas");
        return {};
    }

    // A file judged by a reader of its kind (`what`: the kind and judge,
    // for the summary).
    void read(const std::string& request, const std::string& what) {
        ++m_judged[what];
        ++m_tally[road_kind(request)].judged;
    }
    // A file no judge reads, for `reason`: "" when a row of unread_rows
    // has it, else the failure.
    std::string unread(const std::string& request, const std::string& reason,
                       const std::string& device = std::string()) {
        const std::string kind = road_kind(request);
        const std::string name = device.empty() ? request.substr(0, request.find(':')) : device;
        for (const UNREAD_ROW& row : unread_rows())
            if (reason == row.reason && std::regex_match(kind, std::regex(row.roads)) &&
                std::regex_match(name, std::regex(row.devices))) {
                ++m_judged[kind + " not read: " + reason];
                ++m_tally[kind].rows;
                return {};
            }
        return "no judge reads it (" + reason + ") and no row of unread_rows says why";
    }

    std::string judge_file(const std::string& request, const std::vector<std::string>& args, const fs::path& file) {
        const std::string kind = file.extension().string();
        const std::string from = args.size() > 1 && args[0] == "-c" ? fs::path(args[1]).extension().string() : "";
        // A road: the device and its design file, then its first output, then
        // its second.
        const std::string design = request.substr(0, request.find(" -> "));
        const std::string device_name = request.substr(0, request.find(':'));
        if (design != m_design) {
            judge_pending();
            m_design = design;
            m_reference = REFERENCE::NONE;
            fs::remove(m_dir.path() / "design.sof");
            fs::remove(m_dir.path() / "design.rbf");
            fs::remove(m_dir.path() / "image.bin");
            m_image_of.clear();
            m_rbf.reset();
        }
        if (from == ".sof" && request.find(" -> ") == request.rfind(" -> ")) {
            if (m_reference == REFERENCE::NONE) {
                // The design, kept for the raw binary the judges may need
                // after the road's own input is gone.
                link_or_copy(args[1], m_dir.path() / "design.sof");
                m_reference = REFERENCE::DESIGN;
            }
            // The road's own raw binary (no option) is the reference.
            if (kind == ".rbf" && args.size() == 3) {
                if (m_reference == REFERENCE::DESIGN) {
                    link_or_copy(file, m_dir.path() / "design.rbf");
                    m_reference = REFERENCE::READY;
                    judge_pending();
                }
                return judge_design_rbf(request, args[1], file);
            }
        }
        if (kind == ".jam") {
            // Of an SRAM object file, its data scans hold the JTAG bitstream
            // (its text may be compressed: the design's size decides, so
            // the full-size design's raw binary is never read whole).
            const fs::path sof = m_dir.path() / "design.sof";
            const BYTES* rbf = from == ".sof" && m_reference != REFERENCE::NONE &&
                                       fs::file_size(file) <= k_largest_judged && fs::exists(sof) &&
                                       fs::file_size(sof) <= k_largest_judged
                                   ? design_rbf()
                                   : nullptr;
            BYTES bitstream;
            read(request, rbf != nullptr ? ".jam played, its scans held the JTAG bitstream" : ".jam played");
            if (rbf != nullptr)
                if (std::string why = jtag_bitstream(device_name, *rbf, bitstream); !why.empty()) return why;
            // A flash loader's file (of a flash image), a key or fuse
            // file's: its actions configure the helper image first.
            m_jams.keep(request, file, from == ".jic" || from == ".hky" || from == ".fuse",
                        rbf != nullptr ? &bitstream : nullptr, m_sensitivity);
            m_last_jam = request;
            fs::copy_file(file, m_dir.path() / "last.jam", fs::copy_options::overwrite_existing);
            return {};
        }
        if (kind == ".jbc") {
            // The .jam of the same request, when it was written just before;
            // both kept for one run of the byte-code reader over every
            // byte-code file at the end (finish).
            std::string twin = request;
            twin.replace(twin.rfind(".jbc"), 4, ".jam");
            const bool beside = twin == m_last_jam;
            read(request, beside ? ".jbc decoded and held to its .jam" : ".jbc decoded (no .jam of the same request)");
            m_jbcs.push_back({request, m_dir.path() / ("jbc" + std::to_string(m_kept++) + ".jbc"), fs::path()});
            link_or_copy(file, m_jbcs.back().file);
            if (beside) {
                m_jbcs.back().text = m_dir.path() / ("jbc" + std::to_string(m_kept++) + ".jam");
                fs::copy_file(m_dir.path() / "last.jam", m_jbcs.back().text);
            }
            return {};
        }
        if (kind == ".pof" || kind == ".jic") {
            // Its container read back: type, packets, terminator and CRC.
            read(request, kind + " container read back");
            std::string type = kind.substr(1);
            std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::toupper(c)); });
            const SHELL s = shell(tool("containercheck.py") + " --type " + type + " " + brenna_run::quote(file.string()));
            return s.code == 0 ? std::string() : "tools/containercheck.py refuses it: " + s.out;
        }
        if (kind == ".isc") {
            // Read back at the end, with every other .isc in one run of the
            // reader, and its array words held to the .svf of the same
            // input (the .svf is written after it).
            std::string twin = request;
            twin.replace(twin.rfind(".isc"), 4, ".svf");
            m_iscs.push_back({request, m_dir.path() / ("isc" + std::to_string(m_kept++) + ".isc"), twin});
            link_or_copy(file, m_iscs.back().file);
            return {};
        }
        if (kind == ".svf") {
            // Played at the end beside the .jam of the same input; of an
            // SRAM object file whose raw binary is written, its data scans
            // hold the JTAG bitstream too.
            if (fs::file_size(file) > k_largest_judged)
                return unread(request, k_too_large);
            std::string twin = request;
            twin.replace(twin.rfind(".svf"), 4, ".jam");
            const BYTES* rbf = from == ".sof" && m_reference != REFERENCE::NONE ? design_rbf() : nullptr;
            m_svfs.push_back({request, m_dir.path() / ("svf" + std::to_string(m_kept++) + ".svf"), twin, from == ".jic",
                              rbf != nullptr, from == ".ekp", fs::path(), fs::path()});
            link_or_copy(file, m_svfs.back().file);
            // Of a column-class device's object file: the object file kept,
            // for its PROGRAM data read back into its image (finish).
            if ((from == ".sof" || from == ".pof") && column_mapped(device_name)) {
                m_svfs.back().object = m_dir.path() / ("object" + std::to_string(m_kept++) + from);
                link_or_copy(args[1], m_svfs.back().object);
            }
            // Of a key-programming file: its key scans held to the .ekp's
            // data now, while the .ekp is there.
            if (from == ".ekp") return judge_key_svf(file, args[1]);
            // Of a programmer object file: the .pof kept, for an .svf that
            // has no .jam or .isc of the same input (finish).
            if (from == ".pof") {
                m_svfs.back().pof = m_dir.path() / ("pof" + std::to_string(m_kept++) + ".pof");
                link_or_copy(args[1], m_svfs.back().pof);
            }
            if (rbf == nullptr) return {};
            BYTES bitstream;
            if (std::string why = jtag_bitstream(device_name, *rbf, bitstream); !why.empty()) return why;
            return judge_svf(file, bitstream);
        }
        const std::string option = option_value(args, "encryption");
        const bool programming = from == ".pof" || from == ".jic";
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
        const bool sdm = device != nullptr && device->get_info() != nullptr && device->get_info()->use_sdm;
        const bool needs_rbf = (kind == ".rbf" && option == "on") || kind == ".ttf" || kind == ".hexout" || kind == ".rpd";
        if (args.size() > 1 && args[0] == "--helper_image") return unread(request, k_helper_image);
        if (kind == ".ekp") {
            // Deflated byte code: read back by the byte-code reader after
            // its inflate, and held to the key of the request's key file
            // (of the internal-flash family, with the ICB words of the
            // request's programmer object file).
            read(request, ".ekp read back as byte code after its inflate and held to its key file's key");
            const SHELL s = shell(tool("staplcheck.py") + " --ekp " + brenna_run::quote(file.string()));
            if (s.code != 0) return "tools/staplcheck.py --ekp refuses it: " + s.out;
            const std::string key_file = option_value(args, "key_file1");
            if (key_file.empty()) return "its request names no key file (key_file1) to hold it to";
            BYTES key;
            if (std::string why = key_of(key_file, option_value(args, "key1"), key); !why.empty()) return why;
            return judge_ekp_key(file, device, key, from == ".pof" ? fs::path(args[1]) : fs::path());
        }
        if (!needs_rbf || (from != ".sof" && !programming)) return unread(request, "no judge of its kind (" + kind + " of " + from + ")");
        if ((kind == ".rpd" || kind == ".hexout") && from == ".pof" && m_reference == REFERENCE::NONE) {
            // Of a programmer object file made of an image: the image, as
            // the container reader hands it out (meab_mirrored), the raw
            // programming data's bytes and the hexadecimal records' alike.
            // The image is read out of the .pof once for the design's roads
            // (the full-size device's is 256 MiB).
            const fs::path image = m_dir.path() / "image.bin";
            // Known by its file (device and inode: a .pof written again is a
            // new file, renamed into place), size and times: another road's
            // .pof at the same path within one tick of the clock is still
            // another file.
            struct stat st {};
            const std::string pof =
                ::stat(args[1].c_str(), &st) != 0
                    ? std::string()
                    : args[1] + "\n" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "\n" +
                          std::to_string(st.st_size) + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + "\n" + std::to_string(st.st_ctim.tv_sec) + "." +
                          std::to_string(st.st_ctim.tv_nsec);
            if (pof.empty() || m_image_of != pof) {
                m_image_of = pof;
                const SHELL s = shell(tool("containercheck.py") + " --area 17 " + brenna_run::quote(image.string()) +
                                      " " + brenna_run::quote(args[1]));
                m_image_fault =
                    s.code != 0 ? "tools/containercheck.py reads no image (CRAM_DATA) of its .pof: " + s.out : "";
                if (m_image_fault.empty() && meab_family(device)) {
                    BYTES bytes = test_support::read_bytes(image);
                    m_image_fault = meab_mirrored(device, bytes);
                    test_support::write_bytes(image, bytes);
                }
            }
            std::string why = m_image_fault;
            if (why.empty()) why = kind == ".rpd" ? same_bytes(file, image) : hexout_bytes(file, image);
            read(request, kind + " held its .pof's image");
            return why.empty() ? why : "it is not its .pof's image (CRAM_DATA): " + why;
        }
        if (m_reference == REFERENCE::NONE) {
            // No raw binary to hold: the file's own reader, where it has one.
            if (kind != ".hexout" && kind != ".ttf") return unread(request, "no raw binary to hold");
            read(request, kind + " read (no raw binary)");
            const SINK nothing = [](const uint8_t*, size_t) {};
            const std::string why = kind == ".ttf" ? read_ttf(file, nothing) : read_hexout(file, nothing);
            return why.empty() ? why : (kind == ".ttf" ? "" : "the hexadecimal-record reader refuses it: ") + why;
        }
        // The raw programming data of a secure-device-manager design differ
        // from the raw binary in its descriptor's pointers: judged whole
        // below (such designs are small).
        const bool sdm_rpd = kind == ".rpd" && sdm && !programming;
        if (kind == ".ttf" || kind == ".hexout" || (kind == ".rpd" && !sdm_rpd)) {
            // Read as streams; kept until the design's raw binary is there.
            m_pending.push_back({request, kind, programming, m_dir.path() / ("pending" + std::to_string(m_kept++) + kind)});
            link_or_copy(file, m_pending.back().file);
            if (m_reference == REFERENCE::READY) judge_pending();
            return {};
        }
        if (fs::file_size(file) > k_largest_judged)
            return unread(request, k_too_large);
        const BYTES* rbf = design_rbf();
        if (rbf == nullptr) return unread(request, "the raw binary is refused");
        read(request, kind == ".rbf" ? "encrypted .rbf opened" : ".rpd held the raw binary with its flash pointers");
        if (kind == ".rpd") return judge_sdm_rpd(file, *rbf, option_value(args, "use_relative") != "off");
        const std::string key_file = option_value(args, "key_file1");
        std::string key;
        std::istringstream(test_support::read_text(key_file)) >> key >> key;
        return judge_encrypted_rbf(file, device_name, key, *rbf);
    }

public:
    // What the files kept for the end fail: those waiting for their
    // design's raw binary, then every STAPL file played.
    std::vector<std::string> finish() {
        judge_pending();
        std::vector<std::string> wrong = std::move(m_late);
        m_late.clear();
        // Every byte-code file through the reader, those beside their .jam
        // held to it, in one run each.
        std::vector<fs::path> pairs, lone;
        for (const KEPT_JBC& j : m_jbcs) {
            if (j.text.empty()) {
                lone.push_back(j.file);
            } else {
                pairs.push_back(j.file);
                pairs.push_back(j.text);
            }
        }
        const std::map<std::string, std::string> jbc_refused = merged(
            refused_by(tool("staplcheck.py") + " --jbc --pairs", pairs), refused_by(tool("staplcheck.py") + " --jbc", lone));
        for (const KEPT_JBC& j : m_jbcs) {
            if (const auto it = jbc_refused.find(j.file.string()); it != jbc_refused.end())
                wrong.push_back(j.request + ": tools/staplcheck.py --jbc refuses it: " + it->second);
            fs::remove(j.file);
            if (!j.text.empty()) fs::remove(j.text);
        }
        m_jbcs.clear();
        // Each .isc read back (one run of the reader), then held to the
        // .svf of the same input; an .svf that has neither its .jam nor its
        // raw binary is judged so too.
        std::vector<fs::path> iscs;
        for (const KEPT_ISC& i : m_iscs) iscs.push_back(i.file);
        const std::map<std::string, std::string> isc_refused = refused_by(tool("staplcheck.py") + " --isc", iscs);
        std::set<std::string> held_svfs;
        for (const KEPT_ISC& i : m_iscs) {
            const auto svf = std::find_if(m_svfs.begin(), m_svfs.end(),
                                          [&](const KEPT_SVF& s) { return s.request == i.svf; });
            if (const auto it = isc_refused.find(i.file.string()); it != isc_refused.end()) {
                read(i.request, ".isc read back");
                wrong.push_back(i.request + ": tools/staplcheck.py --isc refuses it: " + it->second);
            } else if (svf == m_svfs.end()) {
                if (std::string why = unread(i.request, k_no_svf); !why.empty()) wrong.push_back(i.request + ": " + why);
            } else {
                read(i.request, ".isc read back, its array words found in order in the .svf of the same input");
                held_svfs.insert(svf->request);
                if (std::string why = isc_in_svf(test_support::read_text(i.file), test_support::read_text(svf->file));
                    !why.empty())
                    wrong.push_back(i.request + " and its .svf: " + why);
            }
            fs::remove(i.file);
        }
        m_iscs.clear();
        // Each column-class device's .svf: its PROGRAM data read back through
        // the device's JEDEC map into its object file's image, bit for bit,
        // every such file in one run of tools/columnmap.py (besides its play).
        std::string holds;
        std::vector<fs::path> mapped;
        for (const KEPT_SVF& s : m_svfs)
            if (!s.object.empty()) {
                holds += " --hold " + s.request.substr(0, s.request.find(':')) + " " +
                         brenna_run::quote(s.file.string()) + " " + brenna_run::quote(s.object.string());
                mapped.push_back(s.file);
            }
        const std::map<std::string, std::string> misread =
            refused_in(mapped.empty() ? SHELL{} : shell(tool("columnmap.py") + holds), mapped, "columnmap: ");
        for (const KEPT_SVF& s : m_svfs) {
            if (s.object.empty()) continue;
            ++m_judged[".svf PROGRAM read back through the JEDEC map into its object file's image"];
            if (const auto it = misread.find(s.file.string()); it != misread.end())
                wrong.push_back(s.request + ": its PROGRAM data do not read back as its design: " + it->second);
            fs::remove(s.object);
        }
        for (const KEPT_SVF& s : m_svfs) {
            if (m_jams.has(s.jam)) {
                m_jams.keep_svf(s.request, s.file, s.jam, s.loader);
                read(s.request, s.bitstream ? ".svf held the JTAG bitstream and played as the .jam's programming run"
                                            : ".svf played as the .jam's programming run");
            } else if (s.bitstream) {
                read(s.request, ".svf held the JTAG bitstream");
            } else if (held_svfs.count(s.request) != 0) {
                // No STAPL file of the same input (brenna refuses it): its
                // data scans carry the .isc's array words (above), and the
                // player reads its scans.
                m_jams.keep_svf(s.request, s.file, "", s.loader);
                read(s.request, ".svf carries the array words of its .isc (no .jam of the same input)");
            } else if (s.key) {
                // Its key scans were held to its .ekp's data when it came.
                m_jams.keep_svf(s.request, s.file, "", s.loader);
                read(s.request, ".svf shifts the key and fuse data of its .ekp");
            } else if (!s.pof.empty()) {
                // No STAPL or ISC file of the same input: its data scans
                // held to its .pof's image.
                m_jams.keep_svf(s.request, s.file, "", s.loader);
                read(s.request, ".svf holds its .pof's image (no .jam or .isc of the same input)");
                if (std::string why = judge_pof_svf(s.request.substr(0, s.request.find(':')), s.file, s.pof);
                    !why.empty())
                    wrong.push_back(s.request + ": " + why);
            } else {
                // Neither: the player still reads its scans, but the file
                // counts as judged only where a row says why not.
                m_jams.keep_svf(s.request, s.file, "", s.loader);
                if (std::string why = unread(s.request, k_no_svf_reference); !why.empty())
                    wrong.push_back(s.request + ": " + why);
            }
            if (!s.pof.empty()) fs::remove(s.pof);
            fs::remove(s.file);
        }
        m_svfs.clear();
        for (std::string& w : m_jams.play()) wrong.push_back(std::move(w));
        for (const auto& [kind, t] : m_tally)
            if (t.written != t.judged + t.rows)
                wrong.push_back(kind + ": " + std::to_string(t.written) + " files written, " +
                                std::to_string(t.judged) + " judged and " + std::to_string(t.rows) +
                                " in rows of unread_rows: every file written is read or has a row");
        return wrong;
    }
    // What was judged: "<n> <kind and judge>, ...", then per road kind
    // "<kind>: <written> = <judged> + <rows>".
    std::string summary() const {
        std::string text;
        for (const auto& [what, n] : m_judged) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        if (text.empty()) text = "nothing";
        size_t written = 0, judged = 0, rows = 0;
        for (const auto& [kind, t] : m_tally) {
            text += "\n  " + kind + ": " + std::to_string(t.written) + " written = " + std::to_string(t.judged) +
                    " judged + " + std::to_string(t.rows) + " in rows";
            written += t.written;
            judged += t.judged;
            rows += t.rows;
        }
        return text + "\n  all: " + std::to_string(written) + " written = " + std::to_string(judged) + " judged + " +
               std::to_string(rows) + " in rows";
    }

private:
    static std::string option_value(const std::vector<std::string>& args, const std::string& name) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-o" && args[i + 1].rfind(name + "=", 0) == 0) return args[i + 1].substr(name.size() + 1);
        return {};
    }

    // The files of `files` a reader refuses, run once over all of them as
    // `command` (a tools/ reader that names each file at the start of its
    // lines, "staplcheck: <file>: ..."): each refused file's lines by its
    // path; when the reader fails without naming a file, every file, with
    // its whole output.
    static std::map<std::string, std::string> refused_by(const std::string& command,
                                                         const std::vector<fs::path>& files) {
        std::map<std::string, std::string> refused;
        if (files.empty()) return refused;
        std::string names;
        for (const fs::path& f : files) names += " " + brenna_run::quote(f.string());
        return refused_in(shell(command + names), files, "staplcheck: ");
    }
    // The files of `files` that the run `s` of a reader refuses: the lines
    // that start with `prefix` and the file's path, by path; every file,
    // with the whole output, when it fails without naming one.
    static std::map<std::string, std::string> refused_in(const SHELL& s, const std::vector<fs::path>& files,
                                                         const std::string& prefix) {
        std::map<std::string, std::string> refused;
        if (s.code == 0 || files.empty()) return refused;
        std::istringstream lines(s.out);
        for (std::string line; std::getline(lines, line);)
            for (const fs::path& f : files)
                if (line.rfind(prefix + f.string() + ":", 0) == 0) refused[f.string()] += line + "\n";
        if (refused.empty())
            for (const fs::path& f : files) refused[f.string()] = s.out;
        return refused;
    }
    static std::map<std::string, std::string> merged(std::map<std::string, std::string> a,
                                                     const std::map<std::string, std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    }

    static void link_or_copy(const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::create_hard_link(from, to, error);
        if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }

    // The raw binary of the road's SRAM object file: the road's own, or
    // written here; "" when the road starts from no such file or its raw
    // binary is refused.
    fs::path reference() {
        const fs::path rbf = m_dir.path() / "design.rbf";
        if (m_reference == REFERENCE::DESIGN) {
            MSG_RECORDER recorder;
            m_reference = kvt_run_in_process({"-c", (m_dir.path() / "design.sof").string(), rbf.string()}).code == 0
                              ? REFERENCE::READY
                              : REFERENCE::REFUSED;
        }
        return m_reference == REFERENCE::READY ? rbf : fs::path();
    }

    // The streamed judges of the files kept: each failure into m_late.
    void judge_pending() {
        if (m_pending.empty()) return;
        const fs::path rbf = reference();
        for (const PENDING& p : m_pending) {
            if (rbf.empty()) {
                if (std::string why = unread(p.request, "the raw binary is refused"); !why.empty())
                    m_late.push_back(p.request + ": " + why);
            } else {
                read(p.request, p.kind + " held the raw binary");
                std::string why = p.kind == ".ttf"      ? judge_ttf(p.file, rbf)
                                  : p.kind == ".hexout" ? judge_hexout(p.file, rbf, p.programming)
                                                        : judge_rpd(p.file, rbf, p.programming);
                if (!why.empty()) m_late.push_back(p.request + ": " + why);
            }
            fs::remove(p.file);
        }
        m_pending.clear();
    }

    // The raw binary's bytes, for the judges that read it whole.
    const BYTES* design_rbf() {
        if (m_rbf) return m_rbf->empty() ? nullptr : m_rbf.get();
        m_rbf = std::make_unique<BYTES>();
        if (const fs::path rbf = reference(); !rbf.empty()) *m_rbf = test_support::read_bytes(rbf);
        return m_rbf->empty() ? nullptr : m_rbf.get();
    }

    // A file read as a stream, kept until its design's raw binary is there.
    struct PENDING {
        std::string request;
        std::string kind;
        bool programming = false;
        fs::path file;
    };
    // An SVF file kept for the end: its request, its copy, the request of
    // the .jam of the same input, whether that is a flash loader's, and
    // whether its scans held the JTAG bitstream.
    struct KEPT_ISC {
        std::string request;
        fs::path file;
        std::string svf;  // the request of the .svf of the same input
    };
    // A byte-code file kept for the end, and the copy of the .jam of the
    // same request it is held to ("" without one).
    struct KEPT_JBC {
        std::string request;
        fs::path file;
        fs::path text;
    };
    struct KEPT_SVF {
        std::string request;
        fs::path file;
        std::string jam;
        bool loader = false;
        bool bitstream = false;
        bool key = false;  // of an .ekp, its key scans held when it came
        fs::path pof;      // of a .pof, the .pof kept
        fs::path object;   // of a column-class device's object file, that file kept
    };
    // The design's raw binary: none (the road starts from no SRAM object
    // file), to be written from design.sof, ready in design.rbf, or refused.
    enum class REFERENCE { NONE, DESIGN, READY, REFUSED };

    test_support::TempDir m_dir;
    JAM_PLAYS m_jams;
    bool m_sensitivity = false;
    std::string m_last_jam;
    std::map<std::string, size_t> m_judged;
    std::map<std::string, TALLY> m_tally;
    std::string m_design;
    REFERENCE m_reference = REFERENCE::NONE;
    std::vector<PENDING> m_pending;
    std::vector<KEPT_SVF> m_svfs;
    std::vector<KEPT_ISC> m_iscs;
    std::vector<KEPT_JBC> m_jbcs;
    size_t m_kept = 0;
    // The .pof whose image image.bin holds in this design (its path, size
    // and time of writing; "" for none) and why it could not be read (""
    // when it was).
    std::string m_image_of;
    std::string m_image_fault;
    std::vector<std::string> m_late;
    std::unique_ptr<BYTES> m_rbf;
};

}  // namespace kvt_sweep_judges
