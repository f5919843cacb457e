// The device sweep's judges (kvt_device_sweep.h): every file a request of
// the sweep writes is read by a reader of its kind that shares no code with
// vellum's writers, and must do its job there.
//
//   .jam     every action plays to its end under tools/staplplay.py against
//            the chain that answers the expected bits, and ends with its own
//            failure exit (1-99) on a chain held at zeros; of an SRAM object
//            file, one data scan of its actions shifts in the JTAG bitstream
//            (as the .svf's). The files are kept and played together at the
//            end of the shard, side by side.
//   .jbc     tools/staplcheck.py --jbc reads it back: the "JAM" header, the
//            CRC, and the notes and action names of the .jam of the same
//            request.
//   .svf     of an SRAM object file: one data scan (tools/svfbits.py) shifts
//            in the design's JTAG bitstream between a lead-in of ones and a
//            tail of zeros: the raw binary, with a device of
//            jtag_option_frames its program-length count at ones and its
//            option frame's CRC computed again by the judge.
//   .ttf     its decimal bytes are the raw binary's.
//   .hexout  its records (read by tools/smhcheck.py's Intel-hex reader) hold
//            the raw binary's bytes; of a .pof or .jic made from the design,
//            the flash image, which starts with them.
//   .rpd     of an SRAM object file: the raw binary's bytes, each byte's
//            bits reversed; of a device with a secure device manager, the
//            raw binary with its firmware descriptor's main-image pointers
//            laid out for the flash first (0, or with use_relative=off the
//            main sections' addresses the judge finds itself); of a .pof or
//            .jic made from it, the flash image, which starts with the raw
//            binary's bytes as they are.
//   .rbf     encrypted: the openssl command decrypts it from the block
//            tools/ivblock.py reads from its own IV place (a file of the
//            external encryption tool: from the IV in its header) into the
//            plain raw binary's bytes.
//
// A file over k_largest_judged bytes (the full-size device's) is not
// compared. "The raw binary" is the .rbf brenna writes of the SRAM object file the
// request's road starts from (run once per design, when a judge needs it);
// a file of a road that starts from anything else, or of a design whose raw
// binary is refused, is judged by its own reader only (.jam, .jbc).
// Each judge's own test, with a planted fault each, is
// kvt_sweep_judges_test.cpp.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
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

inline BYTES bits_reversed(BYTES bytes) {
    for (uint8_t& b : bytes) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((b >> i) & 1) << (7 - i));
        b = r;
    }
    return bytes;
}

inline bool starts_with(const BYTES& bytes, const BYTES& head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

inline std::string hex(const BYTES& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) text += std::string{digits[b >> 4], digits[b & 15]};
    return text;
}

// Where two byte strings first differ, for the reports.
inline std::string first_difference(const BYTES& got, const BYTES& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return std::to_string(got.size()) + " bytes where " + std::to_string(want.size()) + " are due, first difference at " +
           std::to_string(i);
}

// ---------------------------------------------------------------------------
// Readers of the written files. Each gives "" and the bytes, or what is
// wrong with the file.

// A tabular text file: decimal byte values separated by commas, blanks and
// line ends.
inline std::string read_ttf(const fs::path& file, BYTES& bytes) {
    const std::string text = test_support::read_text(file);
    bytes.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ',' || text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') {
            ++i;
            continue;
        }
        unsigned value = 0;
        size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits)
            value = value * 10 + unsigned(text[i] - '0');
        if (digits == 0 || value > 255) return "not a decimal byte at character " + std::to_string(i);
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return {};
}

// A hexadecimal output through tools/smhcheck.py's Intel-hex reader (the
// bytes from address 0 without gaps, an end record last).
inline std::string read_hexout(const fs::path& file, const fs::path& scratch, BYTES& bytes) {
    const fs::path out = scratch / "hexout.bin";
    const SHELL s = shell("/usr/bin/python3 -c " +
                          brenna_run::quote("import sys; sys.path.insert(0, sys.argv[1]); import smhcheck\n"
                                            "try:\n"
                                            "    data = smhcheck.read_intel_hex(open(sys.argv[2]).read())\n"
                                            "except smhcheck.Fault as e:\n"
                                            "    sys.exit(str(e))\n"
                                            "open(sys.argv[3], 'wb').write(data)\n") +
                          " " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools") + " " + brenna_run::quote(file.string()) +
                          " " + brenna_run::quote(out.string()));
    if (s.code != 0) return "the Intel-hex reader refuses it: " + s.out;
    bytes = test_support::read_bytes(out);
    fs::remove(out);
    return {};
}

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

// `data` through "openssl enc <-d|-e> <cipher> -nopad -K <key> [-iv <iv>]".
inline std::string openssl(const std::string& how, const std::string& key, const std::string& iv, const BYTES& data,
                           const fs::path& scratch, BYTES& out) {
    const fs::path in = scratch / "openssl.in", result = scratch / "openssl.out";
    test_support::write_bytes(in, data);
    const SHELL s = shell("openssl enc " + how + " -nopad -K " + key + (iv.empty() ? "" : " -iv " + iv) + " -in " +
                          brenna_run::quote(in.string()) + " -out " + brenna_run::quote(result.string()));
    out = s.code == 0 ? test_support::read_bytes(result) : BYTES{};
    fs::remove(in);
    fs::remove(result);
    return s.code == 0 ? std::string() : "openssl " + how + ": " + s.out;
}

// ---------------------------------------------------------------------------
// The judges of one file each: "" or what the file fails.

// Tabular text: the raw binary's bytes.
inline std::string judge_ttf(const fs::path& file, const BYTES& rbf) {
    BYTES bytes;
    if (std::string why = read_ttf(file, bytes); !why.empty()) return why;
    return bytes == rbf ? std::string() : "its bytes are not the raw binary's: " + first_difference(bytes, rbf);
}

// Hexadecimal output: of an SRAM object file the raw binary's bytes; of a
// .pof or .jic (`programming`) the flash image, which starts with them.
inline std::string judge_hexout(const fs::path& file, const fs::path& scratch, const BYTES& rbf, bool programming) {
    BYTES bytes;
    if (std::string why = read_hexout(file, scratch, bytes); !why.empty()) return why;
    if (!programming)
        return bytes == rbf ? std::string() : "its bytes are not the raw binary's: " + first_difference(bytes, rbf);
    return starts_with(bytes, rbf) ? std::string()
                                   : "its bytes do not start with the raw binary's: " + first_difference(bytes, rbf);
}

// Raw programming data: of an SRAM object file the raw binary's bytes with
// each byte's bits reversed; of a .pof or .jic (`programming`), the flash
// image, which starts with the raw binary's bytes as they are.
inline std::string judge_rpd(const fs::path& file, const BYTES& rbf, bool programming) {
    const BYTES bytes = test_support::read_bytes(file);
    if (programming)
        return starts_with(bytes, rbf) ? std::string()
                                       : "it does not start with the raw binary's bytes: " + first_difference(bytes, rbf);
    const BYTES want = bits_reversed(rbf);
    return bytes == want ? std::string()
                         : "it is not the raw binary's bytes bit-reversed: " + first_difference(bytes, want);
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
    const BYTES want = bits_reversed(image);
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

// An encrypted raw binary and its plain form, under the key `key` (hex).
// A file of the external encryption tool ("HCRYPT01", the IV at bytes
// 44-59, the data from 60, the tool's key the key file's last byte first)
// opens into the plain file past its first 18 bytes, the option block the
// library sets for the tool. Any other is read from its own IV place by
// tools/ivblock.py (`device`): the sealed part starts where the first block
// opens into the plain file's bytes, and opens into the rest of them and
// the mode's filler of ones.
inline std::string judge_encrypted_rbf(const fs::path& file, const std::string& device, const std::string& key,
                                       const BYTES& plain, const fs::path& scratch) {
    const BYTES sealed = test_support::read_bytes(file);
    const std::string bits = key.size() == 32 ? "128" : "256";
    BYTES opened;
    if (sealed.size() >= 60 && std::string(sealed.begin(), sealed.begin() + 8) == "HCRYPT01") {
        std::string reversed;
        for (size_t i = key.size(); i >= 2; i -= 2) reversed += key.substr(i - 2, 2);
        const BYTES iv(sealed.begin() + 44, sealed.begin() + 60);
        if (std::string why = openssl("-d -aes-" + bits + "-ctr", reversed, hex(iv), BYTES(sealed.begin() + 60, sealed.end()),
                                      scratch, opened);
            !why.empty())
            return why;
        constexpr size_t k_option_block = 18;
        if (opened.size() == plain.size() && plain.size() > k_option_block &&
            std::equal(opened.begin() + k_option_block, opened.end(), plain.begin() + k_option_block))
            return {};
        return "the encryption tool's file does not open into the plain raw binary: " + first_difference(opened, plain);
    }
    const SHELL place = shell(tool("ivblock.py") + " --cipher " + device + " " + brenna_run::quote(file.string()));
    if (place.code != 0) return "tools/ivblock.py reads no IV place: " + place.out;
    std::string block, cipher;
    std::istringstream(place.out) >> block >> cipher;
    if (block.size() != 32 || (cipher != "ctr" && cipher != "cbc"))
        return "tools/ivblock.py gives no block and mode: " + place.out;
    if (sealed.size() < plain.size() || plain.size() < 16) return "it is shorter than the plain raw binary";
    // Where the sealed part starts: the first block of a counter mode is
    // the plain bytes under the block's own encryption; of the chaining
    // mode, the decryption of the sealed bytes under the block. The
    // windows of every start before the plain file's last 16 bytes are
    // opened in one run.
    const std::string ecb = "-aes-" + bits + "-ecb";
    const size_t starts = std::min<size_t>(plain.size() - 15, 4096);
    BYTES blocks, windows;
    BYTES block_bytes(16);
    for (size_t i = 0; i < 16; ++i) block_bytes[i] = static_cast<uint8_t>(std::stoul(block.substr(2 * i, 2), nullptr, 16));
    if (cipher == "ctr") {
        if (std::string why = openssl("-e " + ecb, key, "", block_bytes, scratch, blocks); !why.empty()) return why;
    } else {
        for (size_t at = 0; at < starts; ++at) windows.insert(windows.end(), sealed.begin() + long(at), sealed.begin() + long(at + 16));
        if (std::string why = openssl("-d " + ecb, key, "", windows, scratch, blocks); !why.empty()) return why;
    }
    size_t start = starts;
    for (size_t at = 0; at < starts && start == starts; ++at) {
        bool opens = true;
        for (size_t i = 0; i < 16 && opens; ++i) {
            const uint8_t ks = cipher == "ctr" ? blocks[i] : static_cast<uint8_t>(blocks[at * 16 + i] ^ block_bytes[i]);
            opens = static_cast<uint8_t>(cipher == "ctr" ? sealed[at + i] ^ ks : ks) == plain[at + i];
        }
        if (opens) start = at;
    }
    if (start == starts) return "no 16 bytes of it open into the plain raw binary's under the block of its IV place";
    const size_t n = (sealed.size() - start) / 16 * 16;
    if (std::string why = openssl("-d -aes-" + bits + "-" + cipher, key, block, BYTES(sealed.begin() + long(start),
                                  sealed.begin() + long(start + n)), scratch, opened);
        !why.empty())
        return why;
    BYTES want(plain.begin() + long(start), plain.end());
    want.resize(n, 0xFF);
    return opened == want ? std::string()
                          : "from byte " + std::to_string(start) + " it does not open into the plain raw binary and "
                            "ones: " + first_difference(opened, want);
}

// A byte-code file through tools/staplcheck.py --jbc, beside the STAPL text
// of the same request when there is one.
inline std::string judge_jbc(const fs::path& file, const fs::path& text) {
    const SHELL s = shell(tool("staplcheck.py") + " --jbc " +
                          (text.empty() ? std::string() : "--text " + brenna_run::quote(text.string()) + " ") +
                          brenna_run::quote(file.string()));
    return s.code == 0 ? std::string() : "tools/staplcheck.py --jbc refuses it: " + s.out;
}

// The actions a STAPL text offers.
inline std::vector<std::string> actions_of(const fs::path& jam) {
    static const std::regex action(R"(^ACTION\s+(\w+))", std::regex::icase | std::regex::multiline);
    const std::string text = test_support::read_text(jam);
    std::vector<std::string> actions;
    for (std::sregex_iterator it(text.begin(), text.end(), action), end; it != end; ++it) actions.push_back((*it)[1]);
    return actions;
}

// STAPL files to play, each with the name its failures carry; `play`
// plays each file's every action against the expected chain and against
// one held at zeros, all files side by side, and gives each failure.
class JAM_PLAYS {
public:
    // `bitstream`, when given: the JTAG bitstream one data scan of the
    // file's actions must shift in between ones and zeros (scans_hold).
    void keep(const std::string& name, const fs::path& jam, const BYTES* bitstream = nullptr) {
        const fs::path copy = m_dir.path() / ("f" + std::to_string(m_files.size()) + ".jam");
        fs::copy_file(jam, copy);
        m_files.push_back({name, copy, bitstream != nullptr, bitstream != nullptr ? *bitstream : BYTES()});
    }
    size_t size() const { return m_files.size(); }

    std::vector<std::string> play() {
        std::vector<std::string> wrong;
        std::vector<stapl_play::BATCH> batches;
        std::vector<std::vector<std::string>> actions;
        for (const KEPT& kept : m_files) {
            actions.push_back(actions_of(kept.jam));
            if (actions.back().empty()) wrong.push_back(kept.name + ": no ACTION");
            stapl_play::BATCH batch{kept.jam, actions.back()};
            for (const std::string& action : actions.back()) batch.runs.push_back(action + " --stuck 0");
            batches.push_back(batch);
        }
        const auto played = stapl_play::play_batches(batches, m_dir.path());
        for (size_t f = 0; f < m_files.size(); ++f) {
            const size_t n = actions[f].size();
            std::vector<BYTES> scans;
            for (size_t a = 0; a < n && played[f].size() == 2 * n; ++a) {
                const stapl_play::PLAYED& plain = played[f][a];
                const stapl_play::PLAYED& zeros = played[f][n + a];
                const std::string where = m_files[f].name + ": " + actions[f][a];
                for (const std::string& line : plain.lines)
                    if (BYTES scan = data_scan_of(line); !scan.empty()) scans.push_back(std::move(scan));
                if (plain.code != 0) {
                    const std::string last = plain.lines.empty() ? std::string() : plain.lines.back();
                    wrong.push_back(where + " ends with exit " + std::to_string(plain.code) + " on the chain that "
                                    "answers the expected bits (" + last + ")");
                } else if (zeros.code < 1 || zeros.code > 99) {
                    wrong.push_back(where + (zeros.code == 0 ? " passes" : " does not end with its own failure exit on") +
                                    " a chain held at zeros (exit " + std::to_string(zeros.code) + ")");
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
    struct KEPT {
        std::string name;
        fs::path jam;
        bool judged;
        BYTES bitstream;
    };
    test_support::TempDir m_dir;
    std::vector<KEPT> m_files;
};

// ---------------------------------------------------------------------------

// The largest file whose bytes are compared with the raw binary's. The
// full-size device's files (hundreds of MiB) are of the same writers as the
// other devices' files; reading them, and writing the raw binary to compare
// with, would take as long again as the shard's own requests.
constexpr uint64_t k_largest_judged = uint64_t(64) << 20;

// The judges of one sweep: each written file is handed to `judge` as it is
// written (its request's name and arguments), the STAPL files are played
// by `play_stapl` at the end.
class JUDGES {
public:
    // "" or what the file `file`, written by the request `request` with the
    // arguments `args` ("-c", input, output, options), fails.
    std::string judge(const std::string& request, const std::vector<std::string>& args, const fs::path& file) {
        const std::string kind = file.extension().string();
        const std::string from = args.size() > 1 && args[0] == "-c" ? fs::path(args[1]).extension().string() : "";
        // A road: the device and its design file, then its first output, then
        // its second.
        const std::string design = request.substr(0, request.find(" -> "));
        if (design != m_design) {
            m_design = design;
            m_design_file.clear();
            m_rbf.reset();
        }
        if (from == ".sof" && request.find(" -> ") == request.rfind(" -> ")) m_design_file = args[1];
        if (kind == ".jam") {
            // Of an SRAM object file, its data scans hold the JTAG bitstream
            // (its text may be compressed: the design's size decides).
            const BYTES* rbf = from == ".sof" && !m_design_file.empty() && fs::file_size(file) <= k_largest_judged &&
                                       fs::file_size(m_design_file) <= k_largest_judged
                                   ? design_rbf()
                                   : nullptr;
            BYTES bitstream;
            if (rbf != nullptr)
                if (std::string why = jtag_bitstream(request.substr(0, request.find(':')), *rbf, bitstream); !why.empty())
                    return why;
            ++m_judged[rbf != nullptr ? ".jam played, its scans held the JTAG bitstream" : ".jam played"];
            m_jams.keep(request, file, rbf != nullptr ? &bitstream : nullptr);
            m_last_jam = request;
            fs::copy_file(file, m_dir.path() / "last.jam", fs::copy_options::overwrite_existing);
            return {};
        }
        if (kind == ".jbc") {
            // The .jam of the same request, when it was written just before.
            std::string twin = request;
            twin.replace(twin.rfind(".jbc"), 4, ".jam");
            ++m_judged[".jbc read back"];
            return judge_jbc(file, twin == m_last_jam ? m_dir.path() / "last.jam" : fs::path());
        }
        const std::string option = option_value(args, "encryption");
        const bool programming = from == ".pof" || from == ".jic";
        const std::string device_name = request.substr(0, request.find(':'));
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
        const bool sdm = device != nullptr && device->get_info() != nullptr && device->get_info()->use_sdm;
        const bool needs_rbf = (kind == ".rbf" && option == "on") || kind == ".ttf" || kind == ".hexout" ||
                               (kind == ".svf" && from == ".sof") || kind == ".rpd";
        if (!needs_rbf || (from != ".sof" && !programming)) return {};
        if (fs::file_size(file) > k_largest_judged) {
            ++m_judged[kind + " too large to judge"];
            return {};
        }
        const BYTES* rbf = design_rbf();
        if (rbf == nullptr) return {};
        ++m_judged[kind == ".rbf"             ? "encrypted .rbf opened"
                   : kind == ".rpd" && sdm && !programming ? ".rpd held the raw binary with its flash pointers"
                   : kind == ".svf"                         ? ".svf held the JTAG bitstream"
                                                            : kind + " held the raw binary"];
        if (kind == ".ttf") return judge_ttf(file, *rbf);
        if (kind == ".hexout") return judge_hexout(file, m_dir.path(), *rbf, programming);
        if (kind == ".rpd" && sdm && !programming)
            return judge_sdm_rpd(file, *rbf, option_value(args, "use_relative") != "off");
        if (kind == ".rpd") return judge_rpd(file, *rbf, programming);
        if (kind == ".svf") {
            BYTES bitstream;
            if (std::string why = jtag_bitstream(device_name, *rbf, bitstream); !why.empty()) return why;
            return judge_svf(file, bitstream);
        }
        const std::string key_file = option_value(args, "key_file1");
        std::string key;
        std::istringstream(test_support::read_text(key_file)) >> key >> key;
        return judge_encrypted_rbf(file, device_name, key, *rbf, m_dir.path());
    }

    // Every kept STAPL file played: each failure.
    std::vector<std::string> play_stapl() { return m_jams.play(); }
    // What was judged: "<n> <kind and judge>, ...".
    std::string summary() const {
        std::string text;
        for (const auto& [what, n] : m_judged) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        return text.empty() ? "nothing" : text;
    }

private:
    static std::string option_value(const std::vector<std::string>& args, const std::string& name) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-o" && args[i + 1].rfind(name + "=", 0) == 0) return args[i + 1].substr(name.size() + 1);
        return {};
    }

    // The raw binary brenna writes of the road's SRAM object file; null when
    // the road starts from no such file or its raw binary is refused.
    const BYTES* design_rbf() {
        if (m_rbf) return m_rbf->empty() ? nullptr : m_rbf.get();
        m_rbf = std::make_unique<BYTES>();
        if (m_design_file.empty()) return nullptr;
        const fs::path out = m_dir.path() / "design.rbf";
        MSG_RECORDER recorder;
        if (kvt_run_in_process({"-c", m_design_file, out.string()}).code == 0) *m_rbf = test_support::read_bytes(out);
        fs::remove(out);
        return m_rbf->empty() ? nullptr : m_rbf.get();
    }

    test_support::TempDir m_dir;
    JAM_PLAYS m_jams;
    std::string m_last_jam;
    std::map<std::string, size_t> m_judged;
    std::string m_design;
    std::string m_design_file;
    std::unique_ptr<BYTES> m_rbf;
};

}  // namespace kvt_sweep_judges
