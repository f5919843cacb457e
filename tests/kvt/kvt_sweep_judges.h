// The device sweep's judges (kvt_device_sweep.h): every file a request of
// the sweep writes is read by a reader of its kind that shares no code with
// vellum's writers, and must do its job there.
//
//   .jam     every action plays to its end under tools/staplplay.py against
//            the chain that answers the expected bits, and ends with its own
//            failure exit (1-99) on a chain held at zeros. The files are
//            kept and played together at the end of the shard, side by side.
//   .jbc     tools/staplcheck.py --jbc reads it back: the "JAM" header, the
//            CRC, and the notes and action names of the .jam of the same
//            request.
//   .svf     of an SRAM object file: one data scan (tools/svfbits.py) shifts
//            in the design's raw binary between a lead-in of ones and a tail
//            of zeros (a device of svf_heads: past its option frame).
//   .ttf     its decimal bytes are the raw binary's.
//   .hexout  its records (read by tools/smhcheck.py's Intel-hex reader) hold
//            the raw binary's bytes; of a .pof or .jic made from the design,
//            the flash image, which starts with them.
//   .rpd     of an SRAM object file of a device without a secure device
//            manager: the raw binary's bytes, each byte's bits reversed (with
//            one, the firmware descriptor's main-image pointers are laid out
//            for the flash, and the file is not judged); of a .pof or .jic made from it, the flash image,
//            which starts with the raw binary's bytes as they are.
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

// Devices whose SVF configuration data differ from their raw binary's at
// the start, where the option frame lies: the bytes that may differ, and
// why.
struct SVF_HEAD {
    const char* device;
    size_t bytes;
    const char* why;
};
inline const std::vector<SVF_HEAD>& svf_heads() {
    static const std::vector<SVF_HEAD> heads = {
        {"ORMANDVD1", 2 + 51,
         "the JTAG bitstream holds ones in option 52 (frame bits 130-161, the program-length count a configuration "
         "memory reads) where the raw binary holds the count, and so another option-frame CRC: the two bytes of "
         "lead-in and the 408-bit option frame"},
    };
    return heads;
}

// SVF of an SRAM object file: one data scan shifts in the raw binary
// between a lead-in of ones and a tail of zeros (its first `head` bytes
// may differ: svf_heads).
inline std::string judge_svf(const fs::path& file, const BYTES& rbf, size_t head = 0) {
    std::vector<BYTES> scans;
    if (std::string why = read_svf_data_scans(file, scans); !why.empty()) return why;
    size_t longest = 0;
    for (const BYTES& scan : scans) {
        longest = std::max(longest, scan.size());
        size_t lead = 0;
        while (lead < scan.size() && scan[lead] == 0xFF) ++lead;
        // The raw binary may itself start with ones: its place is the one
        // that leaves only zeros after it.
        for (size_t at = 0; at <= lead && at + rbf.size() <= scan.size(); ++at) {
            if (head >= rbf.size() || !std::equal(rbf.begin() + long(head), rbf.end(), scan.begin() + long(at + head)))
                continue;
            if (std::all_of(scan.begin() + long(at + rbf.size()), scan.end(), [](uint8_t b) { return b == 0; }))
                return {};
        }
    }
    return "none of its " + std::to_string(scans.size()) + " data scans (the longest " + std::to_string(longest) +
           " bytes) shifts in the raw binary between ones and zeros";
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
    void keep(const std::string& name, const fs::path& jam) {
        const fs::path copy = m_dir.path() / ("f" + std::to_string(m_files.size()) + ".jam");
        fs::copy_file(jam, copy);
        m_files.push_back({name, copy});
    }
    size_t size() const { return m_files.size(); }

    std::vector<std::string> play() {
        std::vector<std::string> wrong;
        std::vector<stapl_play::BATCH> batches;
        std::vector<std::vector<std::string>> actions;
        for (const auto& [name, jam] : m_files) {
            actions.push_back(actions_of(jam));
            if (actions.back().empty()) wrong.push_back(name + ": no ACTION");
            stapl_play::BATCH batch{jam, actions.back()};
            for (const std::string& action : actions.back()) batch.runs.push_back(action + " --stuck 0");
            batches.push_back(batch);
        }
        const auto played = stapl_play::play_batches(batches, m_dir.path());
        for (size_t f = 0; f < m_files.size(); ++f) {
            const size_t n = actions[f].size();
            for (size_t a = 0; a < n && played[f].size() == 2 * n; ++a) {
                const stapl_play::PLAYED& plain = played[f][a];
                const stapl_play::PLAYED& zeros = played[f][n + a];
                const std::string where = m_files[f].first + ": " + actions[f][a];
                if (plain.code != 0) {
                    const std::string last = plain.lines.empty() ? std::string() : plain.lines.back();
                    wrong.push_back(where + " ends with exit " + std::to_string(plain.code) + " on the chain that "
                                    "answers the expected bits (" + last + ")");
                } else if (zeros.code < 1 || zeros.code > 99) {
                    wrong.push_back(where + (zeros.code == 0 ? " passes" : " does not end with its own failure exit on") +
                                    " a chain held at zeros (exit " + std::to_string(zeros.code) + ")");
                }
            }
            fs::remove(m_files[f].second);
        }
        m_files.clear();
        return wrong;
    }

private:
    test_support::TempDir m_dir;
    std::vector<std::pair<std::string, fs::path>> m_files;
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
            ++m_judged[".jam played"];
            m_jams.keep(request, file);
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
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(request.substr(0, request.find(':')));
        if (kind == ".rpd" && !programming && device != nullptr && device->get_info() != nullptr &&
            device->get_info()->use_sdm)
            return {};
        const bool needs_rbf = (kind == ".rbf" && option == "on") || kind == ".ttf" || kind == ".hexout" ||
                               (kind == ".svf" && from == ".sof") || kind == ".rpd";
        if (!needs_rbf || (from != ".sof" && !programming)) return {};
        if (fs::file_size(file) > k_largest_judged) {
            ++m_judged[kind + " too large to judge"];
            return {};
        }
        const BYTES* rbf = design_rbf();
        if (rbf == nullptr) return {};
        ++m_judged[kind == ".rbf" ? "encrypted .rbf opened" : kind + " held the raw binary"];
        if (kind == ".ttf") return judge_ttf(file, *rbf);
        if (kind == ".hexout") return judge_hexout(file, m_dir.path(), *rbf, programming);
        if (kind == ".rpd") return judge_rpd(file, *rbf, programming);
        if (kind == ".svf") {
            size_t head = 0;
            for (const SVF_HEAD& h : svf_heads())
                if (request.rfind(std::string(h.device) + ":", 0) == 0) head = h.bytes;
            return judge_svf(file, *rbf, head);
        }
        const std::string key_file = option_value(args, "key_file1");
        std::string key;
        std::istringstream(test_support::read_text(key_file)) >> key >> key;
        return judge_encrypted_rbf(file, request.substr(0, request.find(':')), key, *rbf, m_dir.path());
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
