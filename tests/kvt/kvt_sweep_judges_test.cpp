// The device sweep's judges (kvt_sweep_judges.h) on files brenna writes
// here: each judge passes the work of a design and fails on one planted
// fault (the reference's bytes one bit off, a byte of the file changed, an
// action that checks nothing or fails on the expected chain), so a judge
// that cannot fail does not pass its test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/kvt_sweep_judges.h"
#include "kvt_cmd_test_access.h"
#include "kvt_device_sweep.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "support/test_support.h"

namespace kvt_sweep_judges_test {

namespace fs = std::filesystem;
using kvt_sweep_judges::BYTES;

const char* const k_key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class SweepJudges : public testing::Test {
protected:
    SweepJudges() {
        cfg_test_set_value("pgmio_hcrypt_path", fs::path(VELLUM_BRENNA).parent_path().string());
        test_support::write_text(key_file(), std::string("k1 ") + k_key + "\n");
    }
    ~SweepJudges() override { cfg_test_clear(); }

    fs::path key_file() const { return m_dir.path() / "k.key"; }
    fs::path path(const std::string& name) const { return m_dir.path() / name; }

    // Runs brenna on `input` into `output` (in the test's folder) with the
    // options `options`; the arguments, after the run wrote its file.
    std::vector<std::string> write(const std::string& input, const std::string& output,
                                   const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"-c", input, path(output).string()};
        args.insert(args.end(), options.begin(), options.end());
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process(args);
        EXPECT_EQ(run.code, 0) << input << " -> " << output;
        return args;
    }

    // The raw binary of `sof`, one bit changed in its last quarter (past
    // the external encryption tool's option block in the smallest).
    BYTES one_bit_off(const std::string& sof) {
        write(sof, "reference.rbf");
        BYTES rbf = test_support::read_bytes(path("reference.rbf"));
        EXPECT_GT(rbf.size(), 32u);
        rbf[rbf.size() * 3 / 4] ^= 0x08;
        return rbf;
    }

    // A design of the encrypting device `device`: its SRAM object file
    // from the container writer (`sof`) and its encrypted raw binary
    // "sealed.rbf"; the run's arguments.
    std::vector<std::string> write_sealed(const std::string& device, fs::path& sof) {
        // The design's last frame must be free on OSPEL.
        const uint64_t zero_tail = device == "OSPELD1" ? 32 : 0;
        sof = path(device + ".sof");
        EXPECT_EQ(kvt_device_sweep::write_container(ZOD_AVOICE_INDEX::lookup_device(device), sof, "sof", zero_tail), "");
        return write(sof.string(), "sealed.rbf",
                     {"-o", "encryption=on", "-o", "key_file1=" + key_file().string(), "-o", "key1=k1"});
    }

    test_support::TempDir m_dir;
};

// An SRAM object file's tabular text, hexadecimal output, raw programming
// data and SVF file, and the raw programming data and hexadecimal output of
// its active-serial programmer object file: each passes against the
// design's raw binary, and fails against it one bit off. The streamed
// judges wait for the design's raw binary: the road's own when it comes
// (after the hexadecimal output, as in the sweep), else one written at the
// end; a file changed among them is named when they are judged.
TEST_F(SweepJudges, FilesOfADesignHoldItsRawBinaryAndFailOnOneBitOff) {
    const std::string sof = brenna_run::sample("synroad.sof");
    const std::vector<std::string> pof = write(sof, "o.pof", {"-o", "device=SYNASC4K", "-o", "mode=ACTIVE_SERIAL_X4"});
    struct CASE {
        std::string request;
        std::string input;
        std::string output;
    };
    const std::vector<CASE> cases = {
        {"SYNROAD: .sof -> .hexout", sof, "o.hexout"},
        {"SYNROAD: .sof -> .pof -> .rpd", path("o.pof").string(), "p.rpd"},
        {"SYNROAD: .sof -> .pof -> .hexout", path("o.pof").string(), "p.hexout"},
        {"SYNROAD: .sof -> .rbf", sof, "o.rbf"},
        {"SYNROAD: .sof -> .ttf", sof, "o.ttf"},
        {"SYNROAD: .sof -> .rpd", sof, "o.rpd"},
        {"SYNROAD: .sof -> .svf", sof, "o.svf"},
    };
    const BYTES off = one_bit_off(sof);
    test_support::write_bytes(path("off.rbf"), off);
    for (const bool roads_own : {true, false}) {
        SCOPED_TRACE(roads_own ? "the road's own raw binary" : "a raw binary written at the end");
        kvt_sweep_judges::JUDGES judges;
        EXPECT_EQ(judges.judge("SYNROAD: .sof -> .pof", pof, path("o.pof")), "");
        for (const CASE& c : cases) {
            SCOPED_TRACE(c.request);
            if (!roads_own && c.output == "o.rbf") continue;
            const std::vector<std::string> args = write(c.input, c.output);
            EXPECT_EQ(judges.judge(c.request, args, path(c.output)), "");
            const fs::path file = path(c.output);
            const std::string kind = file.extension().string();
            const bool programming = c.input.find("o.pof") != std::string::npos;
            std::string why = "not judged";
            if (kind == ".ttf") why = kvt_sweep_judges::judge_ttf(file, path("off.rbf"));
            if (kind == ".hexout") why = kvt_sweep_judges::judge_hexout(file, path("off.rbf"), programming);
            if (kind == ".rpd") why = kvt_sweep_judges::judge_rpd(file, path("off.rbf"), programming);
            if (kind == ".svf") why = kvt_sweep_judges::judge_svf(file, off);
            EXPECT_NE(why, "") << "the judge passes a reference one bit off";
        }
        std::string text = test_support::read_text(path("o.ttf"));
        text.replace(text.find_first_of("123456789"), 1, "0");
        fs::remove(path("changed.ttf"));
        test_support::write_text(path("changed.ttf"), text);
        EXPECT_EQ(judges.judge("SYNROAD: .sof -> .ttf (changed)", {"-c", sof, path("changed.ttf").string()},
                               path("changed.ttf")),
                  "");
        const std::vector<std::string> wrong = judges.finish();
        ASSERT_EQ(wrong.size(), 1u) << testing::PrintToString(wrong);
        EXPECT_EQ(wrong[0].rfind("SYNROAD: .sof -> .ttf (changed): its bytes are not the raw binary's", 0), 0u)
            << wrong[0];
        for (const char* judged : {"2 .hexout held the raw binary", "2 .rpd held the raw binary", "2 .ttf held the raw binary"})
            EXPECT_NE(judges.summary().find(judged), std::string::npos) << judges.summary();
    }
}

// The hexadecimal record `type` at `offset` holding `data`, with its checksum.
std::string record(unsigned type, unsigned offset, const BYTES& data) {
    BYTES bytes = {uint8_t(data.size()), uint8_t(offset >> 8), uint8_t(offset), uint8_t(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = uint8_t(sum + b);
    bytes.push_back(uint8_t(-sum));
    std::string text = ":";
    for (uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", unsigned(b));
        text += digits;
    }
    return text + "\n";
}

// The streamed readers read what their formats allow (hexadecimal records across an
// extended linear address and a 64 KiB boundary, CR LF line ends, a start
// address record; decimal text in any spacing) and refuse, naming the
// fault, what they do not; a file cut or lengthened by a byte fails the
// comparison.
TEST_F(SweepJudges, StreamedReadersReadTheirFormatsAndRefuseTheirFaults) {
    BYTES rbf(0x10010);
    for (size_t i = 0; i < rbf.size(); ++i) rbf[i] = uint8_t(i * 7 + 3);
    test_support::write_bytes(path("ref.rbf"), rbf);
    std::string hex;
    for (size_t at = 0; at < rbf.size(); at += 16) {
        if (at == 0x10000) hex += record(4, 0, {0x00, 0x01});
        hex += record(0, unsigned(at & 0xFFFF), BYTES(rbf.begin() + long(at), rbf.begin() + long(at + 16)));
    }
    const std::string body = hex;
    const std::string end = record(1, 0, {});
    struct CASE {
        std::string name;
        std::string text;
        std::string fault;  // "" when the file reads as the reference
    };
    std::string crlf;
    for (char c : body + record(5, 0, {0, 0, 0, 0}) + end) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string bad_sum = record(0, 0, {1});
    bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
    const std::vector<CASE> cases = {
        {"sound", body + end + "\n", ""},
        {"CR LF and a start address", crlf, ""},
        {"no end record", body, "no end record"},
        {"a record after the end", body + end + record(0, 0, {1}), "record after the end record"},
        {"checksum", bad_sum + end, "line 1: checksum"},
        {"a gap", record(0, 0, {1}) + record(0, 2, {2}) + end, "line 2: address 2 where 1 was due"},
        {"record type 6", body + record(6, 0, {}) + end, "record type 6"},
        {"an extended address of three bytes", record(4, 0, {0, 0, 1}) + body + end,
         "line 1: a record of type 4 with 3 data bytes at offset 0"},
        {"a start address of two bytes", body + record(3, 0, {0, 0}) + end, "a record of type 3 with 2 data bytes"},
        {"an end record at an offset", body + record(1, 0x10, {}), "a record of type 1 with 0 data bytes at offset 16"},
        {"a length that is not the count's", ":0300000001FC\n" + end, "line 1: record length"},
        {"not hex", ":0G0000001F\n" + end, "line 1 is not a hex record"},
        {"no colon", body.substr(1) + end, "line 1 is not a hex record"},
        {"one byte short", body.substr(0, body.rfind(':')) +
                               record(0, 0, BYTES(rbf.end() - 16, rbf.end() - 1)) + end,
         "its bytes are not the raw binary's: 65551 bytes where 65552 are due"},
        {"one byte more", body + record(0, 0x10, {0}) + end,
         "its bytes are not the raw binary's: 65553 bytes where 65552 are due, first difference at 65552"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(path("x.hexout"), c.text);
        const std::string why = kvt_sweep_judges::judge_hexout(path("x.hexout"), path("ref.rbf"), false);
        if (c.fault.empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.fault), std::string::npos) << why;
    }
    // Past the raw binary, a flash image may hold more.
    test_support::write_text(path("x.hexout"), body + record(0, 0x10, {0}) + end);
    EXPECT_EQ(kvt_sweep_judges::judge_hexout(path("x.hexout"), path("ref.rbf"), true), "");
    // A road without a raw binary or an image (from an indirect-JTAG file)
    // is read by the reader alone.
    kvt_sweep_judges::JUDGES judges;
    const std::vector<std::string> args = {"-c", path("d.jic").string(), path("x.hexout").string()};
    EXPECT_EQ(judges.judge("SYNASC4K: .jic -> .hexout", args, path("x.hexout")), "");
    test_support::write_text(path("x.hexout"), body);
    EXPECT_EQ(judges.judge("SYNASC4K: .jic -> .hexout", args, path("x.hexout")),
              "the hexadecimal-record reader refuses it: no end record (the file is cut)");

    // Values padded as brenna pads them, a comma after each but the last,
    // lines ending after a comma (some in CR LF).
    std::string ttf;
    for (size_t i = 0; i < rbf.size(); ++i) {
        const std::string value = std::to_string(rbf[i]);
        ttf += std::string(4 - value.size(), ' ') + value;
        if (i + 1 < rbf.size()) ttf += i % 7 == 0 ? ",\r\n" : ",\t";
    }
    const std::vector<CASE> texts = {
        {"sound", ttf, ""},
        {"256", "256," + ttf, "not a decimal byte at character 2"},
        {"four digits", "1000," + ttf, "not a decimal byte at character 3"},
        {"a letter", ttf + "x", "not a decimal byte at character " + std::to_string(ttf.size())},
        {"one more", ttf + ",0", "its bytes are not the raw binary's: 65553 bytes where 65552 are due"},
        {"an empty field", "0,," + ttf, "an empty field at character 2"},
        {"no comma between two values", "0 " + ttf, "two values without a comma at character"},
        {"a comma after the last value", ttf + ",\n", "a comma after the last value"},
    };
    for (const CASE& c : texts) {
        SCOPED_TRACE(c.name);
        test_support::write_text(path("x.ttf"), c.text);
        const std::string why = kvt_sweep_judges::judge_ttf(path("x.ttf"), path("ref.rbf"));
        if (c.fault.empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.fault), std::string::npos) << why;
    }
}

// The SVF text `text` with bit 0 of byte `byte` of its longest data scan
// inverted (the scan's bytes counted from its first-shifted end, as
// tools/svfbits.py gives them).
std::string with_scan_bit_flipped(const std::string& text, size_t byte) {
    std::vector<size_t> longest;
    for (size_t at = text.find("TDI ("); at != std::string::npos; at = text.find("TDI (", at + 1)) {
        std::vector<size_t> digits;
        for (size_t i = at + 5; i < text.size() && text[i] != ')'; ++i)
            if (std::isxdigit(static_cast<unsigned char>(text[i]))) digits.push_back(i);
        if (digits.size() > longest.size()) longest = digits;
    }
    std::string flipped = text;
    if (2 * byte + 1 > longest.size()) return flipped;
    char& digit = flipped[longest[longest.size() - 2 * byte - 1]];
    const unsigned value = unsigned(std::stoul(std::string(1, digit), nullptr, 16)) ^ 1u;
    digit = "0123456789ABCDEF"[value];
    return flipped;
}

// ORMANDVD1's raw binary opens with an option frame that carries the
// program-length count (option 52, bits 130-161) under a CRC (bits
// 376-391); its SVF file holds ones in the count and the CRC of that
// frame. The judge expects exactly that: it passes brenna's SVF, fails it
// against the raw binary as it is, and fails the SVF with one bit changed
// in the count, the CRC or another byte of the frame; the same for the
// data scans of its STAPL text. Its CRC is CRC-16/MODBUS (check value
// 0x4B37 of "123456789").
TEST_F(SweepJudges, JtagFilesOfACountingOptionFrameHoldOnesInTheCount) {
    const std::string text = "123456789";
    EXPECT_EQ(kvt_sweep_judges::option_frame_crc(BYTES(text.begin(), text.end()), 0, 72), 0x4B37);

    const fs::path sof = path("ormandvd1.sof");
    ASSERT_EQ(kvt_device_sweep::write_container(ZOD_AVOICE_INDEX::lookup_device("ORMANDVD1"), sof, "sof"), "");
    write(sof.string(), "reference.rbf");
    const BYTES rbf = test_support::read_bytes(path("reference.rbf"));
    BYTES want;
    ASSERT_EQ(kvt_sweep_judges::jtag_bitstream("ORMANDVD1", rbf, want), "");
    ASSERT_EQ(want.size(), rbf.size());
    uint32_t count = 0, ones = 0;
    for (size_t i = 0; i < 32; ++i) {
        count |= uint32_t(kvt_sweep_judges::bit_at(rbf, 130 + i)) << i;
        ones |= uint32_t(kvt_sweep_judges::bit_at(want, 130 + i)) << i;
    }
    EXPECT_NE(count, 0xFFFFFFFFu) << "the raw binary carries the count";
    EXPECT_EQ(ones, 0xFFFFFFFFu);
    EXPECT_NE(BYTES(want.begin() + 47, want.begin() + 49), BYTES(rbf.begin() + 47, rbf.begin() + 49))
        << "the CRC follows the count";

    const std::vector<std::string> args = write(sof.string(), "o.svf");
    kvt_sweep_judges::JUDGES judges;
    EXPECT_EQ(judges.judge("ORMANDVD1: .sof -> .svf", args, path("o.svf")), "");
    EXPECT_NE(kvt_sweep_judges::judge_svf(path("o.svf"), rbf), "");

    // Where the bitstream lies in the SVF's data scan.
    std::vector<BYTES> scans;
    ASSERT_EQ(kvt_sweep_judges::read_svf_data_scans(path("o.svf"), scans), "");
    size_t at = SIZE_MAX;
    for (const BYTES& scan : scans)
        for (size_t i = 0; at == SIZE_MAX && i + want.size() <= scan.size(); ++i)
            if (std::equal(want.begin(), want.end(), scan.begin() + long(i))) at = i;
    ASSERT_NE(at, SIZE_MAX);
    const std::string svf = test_support::read_text(path("o.svf"));
    for (const size_t byte : {size_t(17), size_t(47), size_t(10)}) {
        SCOPED_TRACE("option-frame byte " + std::to_string(byte));
        test_support::write_text(path("changed.svf"), with_scan_bit_flipped(svf, at + byte));
        EXPECT_NE(judges.judge("ORMANDVD1: .sof -> .svf", args, path("changed.svf")), "");
    }

    // The STAPL text of the same design shifts in the same bitstream: its
    // play passes with the judge's expectation and names the file against
    // the raw binary as it is.
    // At the end each SVF file plays as the STAPL text's CONFIGURE: brenna's
    // does, the three changed ones do not.
    EXPECT_EQ(judges.judge("ORMANDVD1: .sof -> .jam", write(sof.string(), "o.jam"), path("o.jam")), "");
    const std::vector<std::string> late = judges.finish();
    ASSERT_EQ(late.size(), 3u) << testing::PrintToString(late);
    for (const std::string& w : late)
        EXPECT_EQ(w.rfind("ORMANDVD1: .sof -> .svf: its scans are not the programming run", 0), 0u) << w;
    kvt_sweep_judges::JAM_PLAYS plays;
    plays.keep("ORMANDVD1: .sof -> .jam", path("o.jam"), false, &rbf);
    const std::vector<std::string> wrong = plays.play();
    ASSERT_EQ(wrong.size(), 1u) << testing::PrintToString(wrong);
    EXPECT_EQ(wrong[0].rfind("ORMANDVD1: .sof -> .jam: none of its", 0), 0u) << wrong[0];
}

// The raw programming data of a secure-device-manager design (the image
// assembler's firmware descriptor, then its main sections): bit-reversed
// raw binary with the main-image pointers 0 (relative, the default) or the
// sections' flash addresses (use_relative=off). Each passes its own
// judgement and fails the other's, and one byte changed in its pointers or
// their count fails it.
TEST_F(SweepJudges, RawProgrammingDataOfASecureDeviceManagerDesignCarryFlashPointers) {
    const std::string sof = brenna_run::sample("orveltarnd1.sof");
    write(sof, "reference.rbf");
    const BYTES rbf = test_support::read_bytes(path("reference.rbf"));
    for (const bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "relative" : "absolute");
        BYTES image;
        ASSERT_EQ(kvt_sweep_judges::sdm_flash_image(rbf, relative, image), "");
        EXPECT_EQ(kvt_sweep_judges::le32(image, 7944), relative ? 0u : 8192u);
        EXPECT_EQ(kvt_sweep_judges::le32(image, 7952), relative ? 0u : 12288u);
        const std::vector<std::string> args =
            write(sof, "o.rpd", relative ? std::vector<std::string>{} : std::vector<std::string>{"-o", "use_relative=off"});
        kvt_sweep_judges::JUDGES judges;
        const std::string request =
            relative ? "ORVELTARND1: .sof -> .rpd" : "ORVELTARND1: .sof -> .rpd (absolute pointers)";
        EXPECT_EQ(judges.judge(request, args, path("o.rpd")), "");
        EXPECT_NE(kvt_sweep_judges::judge_sdm_rpd(path("o.rpd"), rbf, !relative), "");
        const BYTES written = test_support::read_bytes(path("o.rpd"));
        for (const size_t byte : {size_t(7936), size_t(7945), size_t(7953)}) {
            SCOPED_TRACE("byte " + std::to_string(byte));
            BYTES changed = written;
            changed[byte] ^= 0x10;
            test_support::write_bytes(path("changed.rpd"), changed);
            EXPECT_NE(judges.judge(request, args, path("changed.rpd")), "");
        }
    }
}

// An encrypted raw binary of each way the library encrypts: AES-CTR (mode
// 1), AES-CBC (mode 2), and the external encryption tool's file. Each opens
// into the plain raw binary; against a plain file one bit off it does not.
TEST_F(SweepJudges, EncryptedRawBinariesOpenFromTheirIvPlace) {
    for (const std::string device : {"OSPELD1", "DRUVAND1", "CALDRITH5ES"}) {
        SCOPED_TRACE(device);
        fs::path sof;
        const std::vector<std::string> args = write_sealed(device, sof);
        kvt_sweep_judges::JUDGES judges;
        const std::string request = device + ": .sof -> .rbf (encrypted)";
        EXPECT_EQ(judges.judge(request, args, path("sealed.rbf")), "");
        EXPECT_NE(kvt_sweep_judges::judge_encrypted_rbf(path("sealed.rbf"), device, k_key, one_bit_off(sof.string())),
                  "");
    }
}

// Every byte of an encrypted raw binary is judged: each single-byte change
// (its bits inverted) of a small file of each cipher fails the judge, in
// the clear part (the plain file's bytes, the announcement of the
// encryption, the IV, the option frame's CRC), in the sealed blocks and in
// the tail that fills no whole block. The changed files' first blocks are
// read in one run of tools/ivblock.py.
TEST_F(SweepJudges, EveryByteOfAnEncryptedRawBinaryIsJudged) {
    for (const std::string device : {"SYNPRORM", "OSPELD1", "DRUVAND1"}) {
        SCOPED_TRACE(device);
        fs::path sof;
        write_sealed(device, sof);
        write(sof.string(), "plain.rbf");
        const BYTES plain = test_support::read_bytes(path("plain.rbf"));
        const BYTES sealed = test_support::read_bytes(path("sealed.rbf"));
        ASSERT_LT(sealed.size(), 4096u) << "a small file";
        kvt_sweep_judges::CLEAR_MARKS marks;
        ASSERT_EQ(kvt_sweep_judges::clear_marks(device, marks), "");
        std::vector<fs::path> files = {path("sealed.rbf")};
        for (size_t i = 0; i < sealed.size(); ++i) {
            BYTES changed = sealed;
            changed[i] = static_cast<uint8_t>(~changed[i]);
            files.push_back(path("changed" + std::to_string(i) + ".rbf"));
            test_support::write_bytes(files.back(), changed);
        }
        std::vector<kvt_sweep_judges::FIRST_BLOCK> blocks;
        ASSERT_EQ(kvt_sweep_judges::first_blocks(device, files, blocks), "");
        const BYTES key = kvt_sweep_judges::from_hex(k_key);
        EXPECT_EQ(kvt_sweep_judges::judge_sealed_rbf(sealed, plain, key, blocks[0], marks), "");
        std::string passing;
        for (size_t i = 0; i < sealed.size(); ++i) {
            BYTES changed = sealed;
            changed[i] = static_cast<uint8_t>(~changed[i]);
            if (kvt_sweep_judges::judge_sealed_rbf(changed, plain, key, blocks[i + 1], marks).empty())
                passing += " " + std::to_string(i);
            fs::remove(files[i + 1]);
        }
        EXPECT_EQ(passing, "") << "single-byte changes the judge passes, of " << sealed.size() << " bytes";
        // A clear part that announces no encryption (the plain file's
        // announcement, all else the encrypted file's) fails on that alone,
        // its CRC computed again over the bits the plain file's covers.
        BYTES quiet = sealed;
        for (const auto& [byte, mask] : marks.announcement) quiet[byte] |= mask;
        if (!marks.crc.empty()) {
            uint32_t crc = 0;
            size_t at = 0;
            ASSERT_EQ(kvt_sweep_judges::crc_field(plain, marks.crc, crc, at), "");
            size_t from = 0;
            while (from < at && kvt_sweep_judges::option_frame_crc(plain, from, at - from) != crc) ++from;
            ASSERT_LT(from, at);
            const uint16_t again = kvt_sweep_judges::option_frame_crc(quiet, from, at - from);
            for (size_t i = 0; i < 16; ++i) kvt_sweep_judges::set_bit(quiet, at + i, ((again >> i) & 1u) != 0);
        }
        EXPECT_NE(kvt_sweep_judges::judge_sealed_rbf(quiet, plain, key, blocks[0], marks).find("announce"),
                  std::string::npos);
        // A sealed file one byte short (its tail cut).
        EXPECT_NE(kvt_sweep_judges::judge_sealed_rbf(BYTES(sealed.begin(), sealed.end() - 1), plain, key, blocks[0], marks),
                  "");
    }
}

// Every file written is counted by its road kind as judged or as a row of
// unread_rows whose reason the judge found: a file of a kind no judge
// reads and no row names fails at once and leaves its kind's sum short at
// the end; the design's own raw binary and a helper image stand in their
// rows. The raw programming data of a programmer object file made of an
// image are that image (its CRAM_DATA area): one byte changed fails.
TEST_F(SweepJudges, EveryFileWrittenIsJudgedOrInARow) {
    EXPECT_EQ(kvt_sweep_judges::road_kind("SYNROAD: .sof -> .pof (SYNASC4K, ACTIVE_SERIAL_X4) -> .rpd"),
              ".sof -> .pof -> .rpd");
    EXPECT_EQ(kvt_sweep_judges::road_kind("SYNROAD: .sof -> .rbf (encrypted)"), ".sof -> .rbf (encrypted)");
    const std::string sof = brenna_run::sample("synroad.sof");
    kvt_sweep_judges::JUDGES judges;
    EXPECT_EQ(judges.judge("SYNROAD: .sof -> .rbf", write(sof, "o.rbf"), path("o.rbf")), "");
    EXPECT_EQ(judges.judge("SYNROAD: --helper_image -> .rbf", {"--helper_image", path("o.rbf").string()}, path("o.rbf")),
              "");
    // A kind no judge reads (the raw binary under another name).
    fs::copy_file(path("o.rbf"), path("o.bin"));
    EXPECT_NE(judges.judge("SYNROAD: .sof -> .bin", {"-c", sof, path("o.bin").string()}, path("o.bin")).find("no row"),
              std::string::npos);
    // A programmer object file's raw programming data.
    const std::string pof = brenna_run::sample("synimg16.pof");
    EXPECT_EQ(judges.judge("SYNIMG16: .pof -> .rpd", write(pof, "i.rpd"), path("i.rpd")), "");
    BYTES rpd = test_support::read_bytes(path("i.rpd"));
    ASSERT_FALSE(rpd.empty());
    rpd[rpd.size() / 2] ^= 0x10;
    test_support::write_bytes(path("changed.rpd"), rpd);
    EXPECT_NE(judges.judge("SYNIMG16: .pof -> .rpd", {"-c", pof, path("changed.rpd").string()}, path("changed.rpd")),
              "");
    const std::vector<std::string> wrong = judges.finish();
    ASSERT_EQ(wrong.size(), 1u) << testing::PrintToString(wrong);
    EXPECT_EQ(wrong[0], ".sof -> .bin: 1 files written, 0 judged and 0 in rows of unread_rows: every file written is "
                        "read or has a row");
    const auto& tally = judges.tally();
    // The design's own raw binary is held to its object file's areas.
    EXPECT_EQ(tally.at(".sof -> .rbf").rows, 0u);
    EXPECT_EQ(tally.at(".sof -> .rbf").judged, 1u);
    EXPECT_EQ(tally.at("--helper_image -> .rbf").rows, 1u);
    EXPECT_EQ(tally.at(".pof -> .rpd").judged, 2u);
    EXPECT_NE(judges.summary().find(".pof -> .rpd: 2 written = 2 judged + 0 in rows"), std::string::npos)
        << judges.summary();
}

// In the MEAB-RAM families the container reader hands a programmer object
// file's image out with the bits of each MEAB-RAM column run in the
// opposite order, and the .pof's raw programming data carry it so. SYNRILK
// (frames of 16 bits of 128, so 8 columns) has runs of 5 bits from bits 10
// and 26 and of 4 bits from bits 32 and 40: a bit set in an image lands
// where the table says. The raw programming data brenna writes of
// SYNRILK's .pof (the container writer's, as the sweep makes it) are
// judged, not excused by a row; the .pof's CRAM_DATA area as it stands,
// which differs from them in the runs, fails, and so does one bit of a run
// changed.
TEST_F(SweepJudges, RawProgrammingDataOfAMeabRamPofHoldItsImageWithItsColumnRunsMirrored) {
    const ZOD_AVOICE* rilk = ZOD_AVOICE_INDEX::lookup_device("SYNRILK");
    ASSERT_NE(rilk, nullptr);
    struct CASE {
        uint64_t set;
        uint64_t lands;
    };
    const std::vector<CASE> cases = {
        {10, 14}, {14, 10}, {11, 13}, {12, 12},  // 5-bit run of row 1: its middle bit stays
        {26, 30}, {29, 27}, {28, 28},            // 5-bit run of row 3 (row step 2)
        {32, 35}, {33, 34}, {40, 43}, {42, 41},  // 4-bit runs of rows 4 and 5 (row size 2)
        {9, 9},   {15, 15}, {18, 18}, {36, 36}, {48, 48}, {127, 127},  // outside every run
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE("bit " + std::to_string(c.set));
        BYTES image(16, 0), want(16, 0);
        image[c.set / 8] = uint8_t(1u << (c.set % 8));
        want[c.lands / 8] = uint8_t(1u << (c.lands % 8));
        ASSERT_EQ(kvt_sweep_judges::meab_mirrored(rilk, image), "");
        EXPECT_EQ(image, want);
    }
    // A device of another family keeps its image as it stands.
    BYTES other(12, 0xA5);
    ASSERT_EQ(kvt_sweep_judges::meab_mirrored(ZOD_AVOICE_INDEX::lookup_device("SYNROAD"), other), "");
    EXPECT_EQ(other, BYTES(12, 0xA5));

    const fs::path pof = path("rilk.pof");
    ASSERT_EQ(kvt_device_sweep::write_container(rilk, pof, "pof"), "");
    const std::string request = "SYNRILK: .pof -> .rpd";
    kvt_sweep_judges::JUDGES judges;
    EXPECT_EQ(judges.judge(request, write(pof.string(), "r.rpd"), path("r.rpd")), "");
    const kvt_sweep_judges::SHELL s = kvt_sweep_judges::shell(kvt_sweep_judges::tool("containercheck.py") +
                                                              " --area 17 " + path("cram.rpd").string() + " " +
                                                              pof.string());
    ASSERT_EQ(s.code, 0) << s.out;
    ASSERT_NE(test_support::read_bytes(path("cram.rpd")), test_support::read_bytes(path("r.rpd")));
    EXPECT_NE(judges.judge(request, {"-c", pof.string(), path("cram.rpd").string()}, path("cram.rpd")), "");
    BYTES rpd = test_support::read_bytes(path("r.rpd"));
    ASSERT_EQ(rpd.size(), 16u);
    rpd[3] ^= 0x04;  // bit 26, the first bit of the run of row 3
    test_support::write_bytes(path("changed.rpd"), rpd);
    EXPECT_NE(judges.judge(request, {"-c", pof.string(), path("changed.rpd").string()}, path("changed.rpd")), "");
    EXPECT_EQ(judges.tally().at(".pof -> .rpd").judged, 3u);
    EXPECT_EQ(judges.tally().at(".pof -> .rpd").rows, 0u);
    EXPECT_TRUE(judges.finish().empty());
}

// A byte-code file reads back beside the STAPL text of the same request;
// with one byte changed, or beside another text, it does not.
TEST_F(SweepJudges, ByteCodeReadsBackBesideItsText) {
    const std::string sof = brenna_run::sample("synroad.sof");
    kvt_sweep_judges::JUDGES judges;
    EXPECT_EQ(judges.judge("SYNROAD: .sof -> .jam", write(sof, "o.jam"), path("o.jam")), "");
    EXPECT_EQ(judges.judge("SYNROAD: .sof -> .jbc", write(sof, "o.jbc"), path("o.jbc")), "");
    EXPECT_EQ(kvt_sweep_judges::judge_jbc(path("o.jbc"), path("o.jam")), "");
    BYTES bytes = test_support::read_bytes(path("o.jbc"));
    bytes[bytes.size() / 2] ^= 0x01;
    test_support::write_bytes(path("changed.jbc"), bytes);
    EXPECT_NE(kvt_sweep_judges::judge_jbc(path("changed.jbc"), path("o.jam")), "");
    test_support::write_text(path("other.jam"), "NOTE \"DEVICE\" \"NOT_THIS_ONE\";\nACTION ELSEWHERE = P;\n");
    EXPECT_NE(kvt_sweep_judges::judge_jbc(path("o.jbc"), path("other.jam")), "");
}

// The STAPL text `body` closed by its CRC statement.
std::string with_crc(const std::string& body) {
    const uint16_t crc = uint16_t(pgmio_crc16_x25().compute(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    char line[16];
    std::snprintf(line, sizeof line, "CRC %04X;\n", unsigned(crc));
    return body + line;
}

// Every action of brenna's STAPL file plays and fails at its work on chains
// held at ones and at zeros past its identity read (or passes as a row of
// k_held_passes has it: the SRAM configuration on ones). Of small files,
// the ones whose action checks its data pass; named are the one that checks
// nothing, the one that fails on the expected chain, and the one whose
// identity compare is right but whose data compare is broken (its result
// is never looked at): held from the first scan, it failed at the identity
// read, and the judge took that exit for a check of its work.
TEST_F(SweepJudges, StaplActionsFailAtTheirWorkPastTheIdentityRead) {
    write(brenna_run::sample("synroad.sof"), "o.jam");
    const std::string checks = "ACTION VERIFY = P;\nPROCEDURE P;\n    BOOLEAN R;\n    IRSCAN 10, $005;\n"
                               "    DRSCAN 8, $00, COMPARE $A5, $FF, R;\n    IF !R THEN EXIT 1;\nENDPROC;\n";
    const std::string identity = "ACTION VERIFY = P;\nPROCEDURE P;\n    BOOLEAN R;\n    IRSCAN 10, $006;\n"
                                 "    DRSCAN 32, $00000000, COMPARE $020F30DD, $FFFFFFFF, R;\n"
                                 "    IF !R THEN EXIT 6;\n    IRSCAN 10, $005;\n    DRSCAN 8, $00, COMPARE $A5, $FF, R;\n";
    const std::string checks_data = identity + "    IF !R THEN EXIT 11;\nENDPROC;\n";
    const std::string data_unchecked = identity + "ENDPROC;\n";
    const std::string checks_nothing = "ACTION PROGRAM = P;\nPROCEDURE P;\n    IRSCAN 10, $002;\n"
                                       "    DRSCAN 8, $A5;\nENDPROC;\n";
    const std::string fails = "ACTION PROGRAM = P;\nPROCEDURE P;\n    IRSCAN 10, $002;\n    EXIT 3;\nENDPROC;\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"checks", checks}, {"checks_data", checks_data}, {"data_unchecked", data_unchecked},
        {"checks_nothing", checks_nothing}, {"fails", fails}};
    kvt_sweep_judges::JAM_PLAYS plays;
    plays.keep("SYNROAD: .sof -> .jam", path("o.jam"), false);
    for (const auto& [name, text] : files) {
        test_support::write_text(path(name + ".jam"), with_crc(text));
        plays.keep(name, path(name + ".jam"), false);
    }
    const std::vector<std::string> wrong = plays.play();
    const std::string unchecked = " past its identity read: it checks nothing of its work, and k_held_passes has no "
                                  "row for it";
    ASSERT_EQ(wrong.size(), 5u) << testing::PrintToString(wrong);
    EXPECT_EQ(wrong[0], "data_unchecked: VERIFY passes on a chain held at ones" + unchecked);
    EXPECT_EQ(wrong[1], "data_unchecked: VERIFY passes on a chain held at zeros" + unchecked);
    EXPECT_EQ(wrong[2], "checks_nothing: PROGRAM passes on a chain held at ones" + unchecked);
    EXPECT_EQ(wrong[3], "checks_nothing: PROGRAM passes on a chain held at zeros" + unchecked);
    EXPECT_EQ(wrong[4].rfind("fails: PROGRAM ends with exit 3 on the chain that answers the expected bits", 0), 0u)
        << wrong[4];
}

// The hexadecimal text `text` with every data record's bytes inverted and
// each record's checksum redone.
std::string hexout_inverted(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 11 && line.compare(7, 2, "00") == 0) {
            BYTES record = kvt_sweep_judges::from_hex(line.substr(1, line.size() - 3));
            for (size_t i = 4; i < record.size(); ++i) record[i] = uint8_t(~record[i]);
            unsigned sum = 0;
            for (uint8_t b : record) sum += b;
            record.push_back(uint8_t(0x100 - (sum & 0xFF)));
            std::string hex = kvt_sweep_judges::hex(record);
            for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
            line = ":" + hex;
        }
        out += line + "\n";
    }
    return out;
}

// The byte-code file `bytes` with every byte of its data section inverted
// and its CRC redone.
BYTES jbc_data_inverted(BYTES bytes, size_t* inverted) {
    const size_t d = bytes[3] == 1 ? 8 : 0;
    auto be32 = [&](size_t at) {
        return size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    const size_t data = be32(20 + d), crc = be32(32 + d);
    for (size_t i = data; i < crc; ++i) bytes[i] = uint8_t(~bytes[i]);
    *inverted = crc - data;
    const uint16_t sum = uint16_t(pgmio_crc16_x25().compute(bytes.data(), crc));
    bytes[crc] = uint8_t(sum >> 8);
    bytes[crc + 1] = uint8_t(sum);
    return bytes;
}

// The .svf text `text` with the TDI digits of every data scan of `bits`
// bits inverted: other hexadecimal of the same lengths.
std::string svf_scans_inverted(std::string text, const std::string& bits, size_t* inverted) {
    const std::string scan = "SDR " + bits + " TDI (";
    for (size_t at = text.find(scan); at != std::string::npos; at = text.find(scan, at)) {
        const size_t close = text.find(')', at);
        for (size_t i = at + scan.size(); i < close; ++i)
            if (std::isxdigit(static_cast<unsigned char>(text[i])) != 0) {
                text[i] = "FEDCBA9876543210"[std::stoi(std::string(1, text[i]), nullptr, 16)];
                ++*inverted;
            }
        at = close;
    }
    return text;
}

// Files that each carry the wrong content under a sound surface (their
// records, CRCs and checksums redone) fail the judge of their kind, which
// compares them with what they must carry; the files as brenna wrote them
// pass. A programmer object file's hexadecimal output with every data
// byte changed (its image is the .pof's CRAM_DATA area, as its raw
// programming data's); a byte-code file with its data section inverted, or
// beside a STAPL text one bit of one array off (the same declarations); a
// key-programming file whose inflated byte code puts its data section past
// its end, and a byte-code file not deflated.
TEST_F(SweepJudges, PlantedFaultsUnderASoundSurfaceFailTheirJudge) {
    const std::string pof = brenna_run::sample("synimg16.pof");
    const std::string sof = brenna_run::sample("synroad.sof");
    kvt_sweep_judges::JUDGES judges;
    // Hexadecimal output of a programmer object file.
    const std::vector<std::string> hexout = write(pof, "i.hexout");
    EXPECT_EQ(judges.judge("SYNIMG16: .pof -> .hexout", hexout, path("i.hexout")), "");
    test_support::write_text(path("planted.hexout"), hexout_inverted(test_support::read_text(path("i.hexout"))));
    EXPECT_NE(judges.judge("SYNIMG16: .pof -> .hexout", {"-c", pof, path("planted.hexout").string()},
                           path("planted.hexout")),
              "");
    // Byte code, beside its STAPL text.
    write(sof, "o.jam");
    write(sof, "o.jbc");
    EXPECT_EQ(kvt_sweep_judges::judge_jbc(path("o.jbc"), path("o.jam")), "");
    size_t inverted = 0;
    test_support::write_bytes(path("planted.jbc"),
                              jbc_data_inverted(test_support::read_bytes(path("o.jbc")), &inverted));
    EXPECT_GT(inverted, 100u);
    const std::string said = kvt_sweep_judges::judge_jbc(path("planted.jbc"), path("o.jam"));
    EXPECT_NE(said.find("differ"), std::string::npos) << said;
    // The text with one bit of its first hexadecimal array changed (CRC
    // redone): the byte code is no longer its.
    std::string text = test_support::read_text(path("o.jam"));
    const size_t array = text.find("] = $");
    ASSERT_NE(array, std::string::npos);
    const size_t digit = text.find_first_of("0123456789ABCDEF", array + 5);
    text[digit] = text[digit] == '0' ? '1' : '0';
    text.erase(text.rfind("CRC "));
    test_support::write_text(path("other.jam"), with_crc(text));
    EXPECT_NE(kvt_sweep_judges::judge_jbc(path("o.jbc"), path("other.jam")).find("differ"), std::string::npos);
    // Key-programming files, each held to the key of its request's key
    // file: as brenna writes it, it passes; written with that key one bit
    // off (every checksum of the file its own: the byte code's CRC, the
    // KEY and CHECKSUM notes), it fails against the request's key file. A
    // family that keeps its key as stored (6, with fuse data), one that
    // turns it round (51), and the internal-flash family (73), whose ICB
    // words carry it.
    struct EKP_CASE {
        const char* device;
        std::string input;  // "" for a design of the container writer
        const char* verdict;
    };
    const std::vector<EKP_CASE> ekps = {
        {"SYNROAD", sof, "CHECKSUM note, KEY note, key_data array"},
        {"CALDRITH5ES", "", "CHECKSUM note, KEY note, key_data array"},
        {"SYNMRW", brenna_run::sample("synmrw.pof"), "CHECKSUM note, KEY note, MK_ICB_DATA note, key_data array"},
    };
    for (const EKP_CASE& c : ekps) {
        SCOPED_TRACE(c.device);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        std::string input = c.input;
        if (input.empty()) {
            input = path(std::string(c.device) + ".sof").string();
            ASSERT_EQ(kvt_device_sweep::write_container(device, input, "sof"), "");
        }
        ASSERT_NE(device->get_info(), nullptr);
        std::string key(k_key, device->get_info()->key_bit_count / 4), off = key;
        off[1] = off[1] == '0' ? '1' : '0';
        test_support::write_text(path("good.key"), "k1 " + key + "\n");
        test_support::write_text(path("off.key"), "k1 " + off + "\n");
        const std::string request = std::string(c.device) + ": ." + fs::path(input).extension().string().substr(1) +
                                    " -> .ekp";
        const std::vector<std::string> args =
            write(input, "k.ekp", {"-o", "key_file1=" + path("good.key").string(), "-o", "key1=k1"});
        write(input, "off.ekp", {"-o", "key_file1=" + path("off.key").string(), "-o", "key1=k1"});
        EXPECT_EQ(judges.judge(request, args, path("k.ekp")), "");
        EXPECT_THAT(judges.judge(request, args, path("off.ekp")), testing::HasSubstr(c.verdict));
    }
    // A request that names no key file leaves nothing to hold the key to.
    EXPECT_THAT(judges.judge("SYNROAD: .sof -> .ekp", {"-c", sof, path("k.ekp").string()}, path("k.ekp")),
                testing::HasSubstr("names no key file"));
    // The byte code's length field changed (its CRC redone), and byte code
    // that is not deflated: the byte-code reader refuses them.
    const std::string ekp = path("k.ekp").string();
    const std::vector<std::string> args = {"-c", brenna_run::sample("synmrw.pof"), ekp, "-o",
                                           "key_file1=" + path("good.key").string(), "-o", "key1=k1"};
    const kvt_sweep_judges::SHELL planted = kvt_sweep_judges::shell(
        "/usr/bin/python3 -c \"import sys, zlib, crcmod.predefined; "
        "b = bytearray(zlib.decompress(open(sys.argv[1], 'rb').read())); d = 8 * b[3]; "
        "b[20 + d:24 + d] = len(b).to_bytes(4, 'big'); "
        "b[-2:] = crcmod.predefined.mkCrcFun('x-25')(bytes(b[:-2])).to_bytes(2, 'big'); "
        "open(sys.argv[2], 'wb').write(zlib.compress(bytes(b)))\" " +
        ekp + " " + path("planted.ekp").string());
    ASSERT_EQ(planted.code, 0) << planted.out;
    EXPECT_THAT(judges.judge("SYNMRW: .pof -> .ekp", args, path("planted.ekp")),
                testing::HasSubstr("tools/staplcheck.py --ekp refuses it"));
    fs::copy_file(path("o.jbc"), path("plain.ekp"));
    EXPECT_NE(judges.judge("SYNMRW: .pof -> .ekp", args, path("plain.ekp")).find("does not inflate"),
              std::string::npos);
    // An IEEE 1532 data file and the SVF file of the same input: the .isc
    // with every array item of 8 digits or more inverted, its DATA_CRC and
    // file CRC redone (tools/staplcheck.py --isc reads it back sound), and
    // the .svf with every data scan's TDI inverted, each beside the other
    // as written.
    const std::string cpld = brenna_run::sample("olvan7000aed1.pof");
    const std::vector<std::string> isc = write(cpld, "o.isc"), svf = write(cpld, "o.svf");
    test_support::write_text(path("redo.py"), R"PY(import re, sys
sys.path.insert(0, sys.argv[1])
import staplcheck as sc
text = open(sys.argv[2]).read()
inverse = str.maketrans("0123456789ABCDEF", "FEDCBA9876543210")
digits = lambda part: re.sub("[^0-9A-F]", "", part)
blocks, inverted, at = [], 0, text.index("DATA array")
for name in ("INITIALIZE", "REPEAT"):
    start = text.find(name, at)
    if start < 0 or start > text.index("DATA_CRC", at):
        blocks.append(None)
        continue
    o = text.index("(", start) + 1
    c = text.index(")", o)
    parts = text[o:c].split(",")
    if sys.argv[4] == "long":
        parts = [part.translate(inverse) if len(digits(part)) >= 8 else part for part in parts]
        inverted += sum(len(digits(part)) for part in parts if len(digits(part)) >= 8)
    elif sys.argv[4] == "swap":
        # The first two neighbouring whole words that each stand once in
        # the block, swapped.
        whole = max(len(digits(part)) for part in parts)
        once = [k for k, part in enumerate(parts) if len(digits(part)) == whole and
                [digits(p) for p in parts].count(digits(part)) == 1]
        pair = next(((a, b) for a, b in zip(once, once[1:]) if b == a + 1), None)
        if not inverted and pair:
            # Each word's digits put in the other's place, its layout kept.
            a, b = pair
            def put(part, word):
                word = iter(word)
                return "".join(next(word) if c in "0123456789ABCDEF" else c for c in part)
            parts[a], parts[b] = put(parts[a], digits(parts[b])), put(parts[b], digits(parts[a]))
            inverted = 2
    else:
        for k, part in enumerate(parts):
            if not inverted and 0 < len(digits(part)) < 8:
                d = digits(part)[-1]
                parts[k] = part[::-1].replace(d, "%X" % (int(d, 16) ^ 1), 1)[::-1]
                inverted = 1
    text = text[:o] + ",".join(parts) + text[c:]
    blocks.append([(int(digits(part) or "0", 16), len(digits(part))) for part in parts])
    at = c
crc = sc.data_crc_readings(blocks[0], blocks[1], [1288], 0)
assert len(crc) == 1, crc
text = re.sub(r"DATA_CRC \( [0-9A-F]{8} \)", "DATA_CRC ( %08X )" % crc[0][1], text)
body = text[:text.rindex("\n")]
covered = body[:body.rindex("\n") + 1].replace("\n", "")
open(sys.argv[3], "w").write(body + "\n" + "%04X" % sc.X25(covered.encode("latin-1")))
print(inverted)
)PY");
    const auto redo = [&](const char* mode, const char* planted) {
        const kvt_sweep_judges::SHELL redone =
            kvt_sweep_judges::shell("/usr/bin/python3 " + path("redo.py").string() + " " VELLUM_SOURCE_DIR "/tools " +
                                    path("o.isc").string() + " " + path(planted).string() + " " + mode);
        EXPECT_EQ(redone.code, 0) << redone.out;
        const kvt_sweep_judges::SHELL read_back =
            kvt_sweep_judges::shell(kvt_sweep_judges::tool("staplcheck.py") + " --isc " + path(planted).string());
        EXPECT_EQ(read_back.code, 0) << read_back.out;
        return redone.code == 0 ? std::stoul(redone.out) : 0;
    };
    EXPECT_GT(redo("long", "planted.isc"), 10000u) << "array digits inverted";
    // Two neighbouring words swapped: each still in the .svf, but not in
    // the order the .isc gives.
    EXPECT_EQ(redo("swap", "swapped.isc"), 2u) << "two words swapped";
    // One digit of a word's short piece (its user-code run and the bits
    // down to the next) changed: the pieces no longer make up the word.
    EXPECT_EQ(redo("short", "piece.isc"), 1u) << "a short piece's digit changed";
    size_t scan_digits = 0;
    test_support::write_text(path("planted.svf"),
                             svf_scans_inverted(test_support::read_text(path("o.svf")), "1288", &scan_digits));
    EXPECT_GT(scan_digits, 10000u);
    // Each pair through the judges: the .isc held to the .svf at the end,
    // the .svf (brenna writes no .jam of this .pof here) by the .isc.
    const auto verdict = [&](const char* isc_file, const char* svf_file) {
        kvt_sweep_judges::JUDGES pair;
        std::vector<std::string> wrong;
        for (const auto& [kind, file] : {std::pair{".isc", isc_file}, std::pair{".svf", svf_file}}) {
            std::vector<std::string> args = kind == std::string(".isc") ? isc : svf;
            args[2] = path(file).string();
            if (std::string why = pair.judge(std::string("OLVAN7000AED1: .pof -> ") + kind, args, path(file));
                !why.empty())
                wrong.push_back(why);
        }
        for (std::string& w : pair.finish()) wrong.push_back(std::move(w));
        return testing::PrintToString(wrong);
    };
    EXPECT_EQ(verdict("o.isc", "o.svf"), "{}");
    EXPECT_THAT(verdict("planted.isc", "o.svf"),
                testing::HasSubstr("OLVAN7000AED1: .pof -> .isc and its .svf: "));
    EXPECT_THAT(verdict("o.isc", "planted.svf"),
                testing::HasSubstr("OLVAN7000AED1: .pof -> .isc and its .svf: "));
    EXPECT_THAT(verdict("piece.isc", "o.svf"), testing::HasSubstr("array item 1 to 3 ("));
    EXPECT_THAT(verdict("swapped.isc", "o.svf"), testing::HasSubstr("out of the .isc's order"));
}

// `text` with the last of the hexadecimal digits `digits` changed where
// they first stand in a data scan's TDI (line breaks may stand between
// them); "" when no data scan holds them.
std::string digit_flipped(std::string text, const std::string& digits) {
    for (size_t at = text.find("SDR "); at != std::string::npos; at = text.find("SDR ", at + 1)) {
        const size_t open = text.find("TDI (", at), close = text.find(')', open);
        if (open == std::string::npos || close == std::string::npos || text.find(';', at) < open) continue;
        std::string scan;
        std::vector<size_t> where;
        for (size_t i = open + 5; i < close; ++i)
            if (std::isxdigit(static_cast<unsigned char>(text[i])) != 0) {
                scan += char(std::toupper(static_cast<unsigned char>(text[i])));
                where.push_back(i);
            }
        if (const size_t found = scan.find(digits); found != std::string::npos) {
            char& c = text[where[found + digits.size() - 1]];
            c = "0123456789ABCDEF"[std::stoi(std::string(1, c), nullptr, 16) ^ 1];
            return text;
        }
    }
    return {};
}

// The 32-bit word at byte `at` of `bytes` (little-endian) with its bits
// reversed, as upper-case hexadecimal: how a configuration word of an
// SRAM device's frame stands in a data scan's TDI.
std::string shifted_word(const BYTES& bytes, size_t at) {
    uint32_t word = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                    uint32_t(bytes[at + 3]) << 24;
    uint32_t reversed = 0;
    for (int i = 0; i < 32; ++i) reversed |= ((word >> i) & 1u) << (31 - i);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(reversed));
    return text;
}

// An .isc's array words are found in the .svf's data scans as whole
// words at their places: a scan's whole TDI, or one slot of a scan that is
// a run of such words (slot 0 the first shifted, the lowest digits), in
// the .isc's order across scans and across the slots of one scan. Digits
// that stand across two slots, or a second word in an earlier slot of the
// scan that carries the first, fail.
TEST(SweepJudgesIsc, ArrayWordsStandWholeInTheirScansInOrder) {
    const std::string isc = "DATA array (\n INITIALIZE (\n AB12,\n CD34\n )\n )\n DATA_CRC ( 0 )\n";
    struct CASE {
        const char* name;
        const char* svf;
        const char* verdict;  // "" or a fragment of the failure
    };
    const std::vector<CASE> cases = {
        {"a scan each", "SDR 16 TDI (AB12);\nSDR 16 TDI (CD34);\n", ""},
        {"one scan of two words, the first shifted first", "SDR 32 TDI (CD34AB12);\n", ""},
        {"one scan of two words in the wrong slots", "SDR 32 TDI (AB12CD34);\n", "out of the .isc's order"},
        {"a word across two slots", "SDR 32 TDI (0AB12000);\nSDR 16 TDI (CD34);\n", "in no data scan"},
        {"scans in the wrong order", "SDR 16 TDI (CD34);\nSDR 16 TDI (AB12);\n", "out of the .isc's order"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string verdict = kvt_sweep_judges::isc_in_svf(isc, c.svf);
        if (std::string(c.verdict).empty())
            EXPECT_EQ(verdict, "");
        else
            EXPECT_THAT(verdict, testing::HasSubstr(c.verdict));
    }
}

// The ICB backup notes of an internal-flash key-programming file are held
// to the backup record of the programmer object file its request names,
// which the judge finds itself (icb_backup_of): the file as brenna writes
// it passes; with its backup address moved (002000, byte 0x800, to 002100)
// or one digit of its backup words changed, the byte code's CRC redone, it
// fails, though the player and the .svf's judge read such a file as sound
// (they take the notes as given).
TEST_F(SweepJudges, IcbBackupNotesOfAKeyProgrammingFileHoldItsPofsBackupRecord) {
    const std::string pof = brenna_run::sample("synmrw.pof");
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNMRW");
    ASSERT_TRUE(device != nullptr && device->get_info() != nullptr);
    test_support::write_text(path("mrw.key"), "k1 " + std::string(k_key, device->get_info()->key_bit_count / 4) + "\n");
    const std::vector<std::string> args =
        write(pof, "k.ekp", {"-o", "key_file1=" + path("mrw.key").string(), "-o", "key1=k1"});
    kvt_sweep_judges::JUDGES judges;
    EXPECT_EQ(judges.judge("SYNMRW: .pof -> .ekp", args, path("k.ekp")), "");
    // The note's value, digit `digit` changed to `to` (or flipped), in the
    // inflated byte code, its CRC redone.
    test_support::write_text(path("note.py"), R"PY(import sys, zlib, crcmod.predefined
b = bytearray(zlib.decompress(open(sys.argv[1], 'rb').read()))
name, digit, to = sys.argv[3].encode() + b'\0', int(sys.argv[4]), sys.argv[5]
assert b.count(name) == 1
at = b.index(name) + len(name) + digit
b[at] = ord(to) if to != 'flip' else ord('0' if b[at] != ord('0') else '1')
b[-2:] = crcmod.predefined.mkCrcFun('x-25')(bytes(b[:-2])).to_bytes(2, 'big')
open(sys.argv[2], 'wb').write(zlib.compress(bytes(b)))
)PY");
    struct CASE {
        const char* note;
        const char* digit;
        const char* to;
    };
    for (const CASE& c : std::vector<CASE>{{"MK_ICB_BACKUP_ADDRESS", "3", "1"}, {"MK_ICB_BACKUP_DATA", "31", "flip"}}) {
        SCOPED_TRACE(c.note);
        const kvt_sweep_judges::SHELL planted = kvt_sweep_judges::shell(
            "/usr/bin/python3 " + path("note.py").string() + " " + path("k.ekp").string() + " " +
            path("planted.ekp").string() + " " + c.note + " " + c.digit + " " + c.to);
        ASSERT_EQ(planted.code, 0) << planted.out;
        EXPECT_EQ(kvt_sweep_judges::shell(kvt_sweep_judges::tool("staplcheck.py") + " --ekp " +
                                          path("planted.ekp").string())
                      .code,
                  0);
        std::vector<std::string> a = args;
        a[2] = path("planted.ekp").string();
        EXPECT_THAT(judges.judge("SYNMRW: .pof -> .ekp", a, path("planted.ekp")),
                    testing::HasSubstr(std::string(c.note) + " note"));
    }
}

// SVF files that have no STAPL or ISC file of the same input are held to
// what their input carries: of a key-programming file, the key and fuse
// data its byte code declares, each in one data scan, or of an
// internal-flash device the ICB words its notes carry, written to the
// flash at their addresses; of the programmer
// object file of an internal-flash device, every flash word of its image
// written at its own address; of the programmer object file of an SRAM
// device, its image's frames in one data scan. Each passes as brenna
// writes it, and fails with one digit of that data changed; each counts
// as judged.
TEST_F(SweepJudges, ScansWithoutAStaplTwinHoldWhatTheirInputCarries) {
    const fs::path synorm = path("synorm.pof");
    ASSERT_EQ(kvt_device_sweep::write_container(ZOD_AVOICE_INDEX::lookup_device("SYNORM"), synorm, "pof"), "");
    const kvt_sweep_judges::SHELL area = kvt_sweep_judges::shell(
        kvt_sweep_judges::tool("containercheck.py") + " --area 17 " + path("synorm.image").string() + " " +
        synorm.string());
    ASSERT_EQ(area.code, 0) << area.out;
    const BYTES image = test_support::read_bytes(path("synorm.image"));
    ASSERT_EQ(image.size(), 8u);
    struct CASE {
        const char* request;
        std::string input;
        std::string digits;  // data the scans carry, whose last digit is changed
        const char* verdict;
    };
    const std::vector<CASE> cases = {
        // dunmirel.ekp's 128-bit key and its 16-bit fuse data (bit 10).
        {"DUNMIRELD1: .ekp -> .svf", brenna_run::sample("dunmirel.ekp"), "E8C39E79542F0AE5C09B76512C07E2BD",
         "shifts its .ekp's key_data (128 bits) bit for bit"},
        {"DUNMIRELD1: .ekp -> .svf", brenna_run::sample("dunmirel.ekp"), "0400",
         "shifts its .ekp's fuse_data (16 bits) bit for bit"},
        // mk.ekp's ICB words, written to the flash as numbers: the first
        // marker word, 0x3C96C369, whose scan gives it as those digits.
        {"SYNMRW: .ekp -> .svf", brenna_run::sample("mk.ekp"), "3C96C369",
         "is not its .ekp's ICB or backup word there"},
        // The first CFM1 word of synmrw.pof (image word 512).
        {"SYNMRW: .pof -> .svf", brenna_run::sample("synmrw.pof"), "",
         "flash words written are not the .pof image's words at their addresses"},
        {"SYNORM: .pof -> .svf", synorm.string(), shifted_word(image, 4), "shifts the image's 1 frames in order"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.request);
        const std::vector<std::string> args = write(c.input, "o.svf");
        std::string digits = c.digits;
        if (digits.empty()) {
            ASSERT_EQ(kvt_sweep_judges::shell(kvt_sweep_judges::tool("containercheck.py") + " --area 17 " +
                                              path("mrw.image").string() + " " + c.input)
                          .code,
                      0);
            const BYTES flash = test_support::read_bytes(path("mrw.image"));
            ASSERT_GT(flash.size(), 4 * 513u);
            char word[9];
            std::snprintf(word, sizeof word, "%02X%02X%02X%02X", flash[2051], flash[2050], flash[2049], flash[2048]);
            digits = word;
        }
        const std::string planted = digit_flipped(test_support::read_text(path("o.svf")), digits);
        ASSERT_FALSE(planted.empty()) << digits << " in no data scan";
        test_support::write_text(path("planted.svf"), planted);
        for (const bool plant : {false, true}) {
            kvt_sweep_judges::JUDGES judges;
            std::vector<std::string> a = args;
            a[2] = path(plant ? "planted.svf" : "o.svf").string();
            std::vector<std::string> wrong;
            if (std::string why = judges.judge(c.request, a, a[2]); !why.empty()) wrong.push_back(why);
            for (std::string& w : judges.finish()) wrong.push_back(std::move(w));
            const kvt_sweep_judges::TALLY t = judges.tally().at(kvt_sweep_judges::road_kind(c.request));
            EXPECT_EQ(t.judged, 1u);
            EXPECT_EQ(t.rows, 0u);
            if (plant)
                EXPECT_THAT(testing::PrintToString(wrong), testing::HasSubstr(c.verdict));
            else
                EXPECT_EQ(testing::PrintToString(wrong), "{}");
        }
    }
}

// A column-class device's SVF file read back through its JEDEC map into
// its object file's image: LCV2's .svf and .jam of a .pof pass as brenna
// writes them. Held to the .pof of another design (the complement of its
// first byte range), the pair still plays as one run, and only the
// read-back fails: what a fault that every writer shares (a map that puts
// the design's bits in the wrong rows) looks like to the other judges. Two
// of its rows swapped in the .svf fail the read-back too.
TEST_F(SweepJudges, ColumnClassProgramDataReadBackAsTheirObjectFilesImage) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("LCV2");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(kvt_sweep_judges::column_mapped("LCV2"));
    ASSERT_EQ(kvt_device_sweep::write_container(device, path("a.pof"), "pof", 0, 0), "");
    ASSERT_EQ(kvt_device_sweep::write_container(device, path("b.pof"), "pof", 0, 1, true, 0, 8), "");
    const std::vector<std::string> jam = write(path("a.pof").string(), "o.jam");
    const std::vector<std::string> svf = write(path("a.pof").string(), "o.svf");
    // Rows 1 and 2 (the 16 scans of 32 bits after row 0's) in each other's
    // place.
    std::string text = test_support::read_text(path("o.svf"));
    std::vector<size_t> scans;
    for (size_t at = text.find("SDR 32 TDI (", text.find("\n!PROGRAM\n")); at != std::string::npos && scans.size() < 48;
         at = text.find("SDR 32 TDI (", at + 1))
        scans.push_back(at + 12);
    ASSERT_EQ(scans.size(), 48u);
    std::vector<std::string> digits;
    for (size_t k = 16; k < 48; ++k) digits.push_back(text.substr(scans[k], 8));
    for (size_t k = 16; k < 48; ++k) text.replace(scans[k], 8, digits[(k - 16 + 16) % 32]);
    test_support::write_text(path("swapped.svf"), text);
    const auto verdict = [&](const char* object, const char* svf_file) {
        kvt_sweep_judges::JUDGES pair;
        std::vector<std::string> wrong;
        for (std::vector<std::string> args : {jam, svf}) {
            const bool is_svf = fs::path(args[2]).extension() == ".svf";
            args[1] = path(object).string();
            if (is_svf) args[2] = path(svf_file).string();
            if (std::string why = pair.judge(std::string("LCV2: .pof -> ") + (is_svf ? ".svf" : ".jam"), args, args[2]);
                !why.empty())
                wrong.push_back(why);
        }
        for (std::string& w : pair.finish()) wrong.push_back(std::move(w));
        return wrong;
    };
    EXPECT_EQ(testing::PrintToString(verdict("a.pof", "o.svf")), "{}");
    const std::vector<std::string> other = verdict("b.pof", "o.svf");
    ASSERT_EQ(other.size(), 1u) << testing::PrintToString(other);
    EXPECT_THAT(other[0], testing::HasSubstr("LCV2: .pof -> .svf: its PROGRAM data do not read back as its design: "
                                             "columnmap: "));
    EXPECT_THAT(testing::PrintToString(verdict("a.pof", "swapped.svf")),
                testing::HasSubstr("LCV2: .pof -> .svf: its PROGRAM data do not read back as its design: "));
}

}  // namespace kvt_sweep_judges_test
