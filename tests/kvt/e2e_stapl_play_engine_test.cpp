// STAPL files of the unified JTAG engine's devices played against the SVF
// file of the same chain: brenna writes the ".jam" of a sample, the SVF runs
// are written through the library (the program run, the verify run and the
// program run with a blank check first), and the independent player
// (tools/staplplay.py, sharing no code with vellum) plays one action of the
// text and reads the SVF file. The algorithm library writes each operation
// of a device in both forms from one description, so the instruction and
// data scans of the action must equal those of the SVF run's sections for
// that operation, in order and bit for bit, expected bits and masks
// included. Each section of the SVF file lies between "! <operation>" and
// "! END <operation>"; the sections the action does not run are left out of
// the reference. A device's flash, key and fuse actions configure it first
// (its helper image), as every SVF run of it starts with the configuration:
// on a freshly powered device the work would find nothing to take it.
// Waits are not compared (microseconds and cycles against clock counts).
// An action that compares must fail when one captured bit is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_engine_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

// The SVF run an action is compared with.
using stapl_play::RUN_KIND;
using stapl_play::PROGRAM_RUN;
using stapl_play::VERIFY_RUN;
using stapl_play::BLANK_CHECK_FIRST_RUN;

// One sample and one action: the SVF run and the sections of it the action
// runs (none: the sample has no SVF file, the action is played alone), and
// the exit code one wrong captured bit gives at the `nth` compare (every
// compare before it is a configuration's status read: exit code 10).
struct CASE {
    const char* sample;
    const char* action;
    RUN_KIND run;
    const char* sections;
    int flipped_code;
    size_t nth = 1;
};

const CASE k_cases[] = {
    {"orveltarnd1.sof", "CONFIGURE", PROGRAM_RUN, "CONFIGURE", 10},
    {"teskard1.jic", "CONFIGURE", PROGRAM_RUN, "CONFIGURE", 10},
    {"teskard1.jic", "PROGRAM", PROGRAM_RUN, "CONFIGURE PROGRAM VERIFY", 11, 2},
    {"teskard1.jic", "VERIFY", VERIFY_RUN, "CONFIGURE VERIFY", 11, 2},
    // The flash's status first (exit code 10), then the flash read blank.
    {"teskard1.jic", "BLANKCHECK", BLANK_CHECK_FIRST_RUN, "CONFIGURE BLANK_CHECK", 9, 3},
    {"teskard1.rbf", "CONFIGURE", PROGRAM_RUN, "", 10},
};

class E2eStaplPlayEngine : public testing::TestWithParam<CASE> {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        const CASE& c = GetParam();
        fs::copy_file(brenna_run::sample(c.sample), m_dir / c.sample, fs::copy_options::overwrite_existing);
        const brenna_run::RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", c.sample, "out.jam"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }

    // The SVF run of the case, written through the library, with the
    // sections the action does not run left out.
    std::string reference_svf() {
        const CASE& c = GetParam();
        const fs::path whole = m_dir / "whole.svf";
        stapl_play::write_file_svf_run(m_dir / c.sample, c.run, whole);
        const fs::path kept = m_dir / "kept.svf";
        test_support::write_text(kept, stapl_play::keep_engine_sections(test_support::read_text(whole), c.sections));
        return brenna_run::quote(kept.string());
    }

    std::string jam() const { return brenna_run::quote((m_dir / "out.jam").string()); }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

// Played on a freshly powered chain, which answers each scan in the SVF
// run's order.
TEST_P(E2eStaplPlayEngine, ScansEqualTheSvfRunsSections) {
    const CASE& c = GetParam();
    if (*c.sections == '\0') {
        const PLAYED played = play(jam() + " " + c.action);
        EXPECT_EQ(played.code, 0) << played.text;
        EXPECT_FALSE(played.lines.empty());
        return;
    }
    const PLAYED reference = play("--svf " + reference_svf());
    ASSERT_EQ(reference.code, 0) << reference.text;
    ASSERT_GT(reference.lines.size(), 1u) << reference.text;
    const PLAYED played = play(jam() + " " + c.action + stapl_play::fresh_chain(reference.lines, m_dir.path() / "captures"));
    EXPECT_EQ(played.code, 0) << played.text;
    EXPECT_EQ(played.lines, reference.lines);
}

// The `nth` scan that compares gets one wrong bit: the action ends there
// with its own failure code; a configuration's status read before it ends
// the action with exit code 10.
TEST_P(E2eStaplPlayEngine, OneWrongCapturedBitFailsTheAction) {
    const CASE& c = GetParam();
    const PLAYED played = play(jam() + " " + c.action);
    for (size_t nth = 1; nth <= c.nth; ++nth) {
        SCOPED_TRACE("compare " + std::to_string(nth));
        const size_t scan = stapl_play::comparing_scan(played, nth);
        ASSERT_NE(scan, 0u) << "the action compares too little:\n" << played.text;
        const PLAYED flipped = play(jam() + " " + c.action + " --flip " + std::to_string(scan));
        EXPECT_EQ(flipped.code, nth == c.nth ? c.flipped_code : 10) << flipped.text;
        EXPECT_EQ(flipped.lines.size(), scan) << flipped.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, E2eStaplPlayEngine, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             std::string name = std::string(info.param.sample) + "_" + info.param.action;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The engine's flash procedures clear a 512-bit block digest from the
// array A29 (J39-J42: "J35[j..0] = A29[j..0]" with j = 511); the file
// declares A29 with at least those bits, all zeros given.
TEST(E2eStaplPlayEngineData, ScratchArrayHoldsTheDigestTheFlashProceduresCopy) {
    test_support::TempDir dir;
    const fs::path scratch = dir / "run";
    fs::create_directory(scratch);
    fs::copy_file(brenna_run::sample("teskard1.jic"), dir / "teskard1.jic");
    const brenna_run::RUN r = brenna_run::run(dir.path(), scratch, {"-c", "teskard1.jic", "out.jam"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string text = test_support::read_text(dir / "out.jam");
    ASSERT_NE(text.find("j = 512 - 1;\nm = V1 - V439;\nJ35[j..0] = A29[j..0];"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("BOOLEAN A29\\[([0-9]+)\\] = \\$\n([0\n]+);")));
    EXPECT_GE(std::stoul(m[1]), 512u);
    EXPECT_EQ(std::count(m[2].first, m[2].second, '0'), static_cast<std::ptrdiff_t>((std::stoul(m[1]) + 3) / 4));
}

// Bytes as a scan's hexadecimal: the last byte first, byte 0 in the last
// two digits.
std::string hex_of(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) {
        hex += digits[*b >> 4];
        hex += digits[*b & 15];
    }
    return hex;
}

// The fuse helper image of ORVELTARND1 as the image assembler builds it for
// "sdm_provision.sof" (docs/imageasm.md): the special bitstream "provision"
// (two firmware descriptors and a general block) keeps only its last
// descriptor, whose main-image count becomes 0; the engine shifts the
// device's 8 pad bits (ones) before it. As the configuration data scan
// prints it.
std::string provision_helper_hex() {
    std::vector<uint8_t> d(8192, 0);
    const auto word = [&d](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    word(0, 0x62294895);  // the marker
    word(4, 8192);        // the size
    const std::string name = "ORVELTARND1", type = "provision";
    std::copy(name.begin(), name.end(), d.begin() + 8);
    std::copy(type.begin(), type.end(), d.begin() + 72);
    word(136, 1);  // the second descriptor of the list
    for (size_t i = 7984; i < 8032; ++i) d[i] = 0xFF;  // decision pointers: not set
    d.insert(d.begin(), 0xFF);                         // the pad bits
    return hex_of(d);
}

// The scans that configure ORVELTARND1 from its fuse helper image:
// configuration instruction and data, the status read (CONF_DONE, bit 0
// of 64), the start-up.
std::vector<std::string> fuse_helper_configuration() {
    return {"SIR 10 TDI (002)", "SDR 65544 TDI (" + provision_helper_hex() + ")", "SIR 10 TDI (006)",
            "SDR 64 TDI (0000000000000000) TDO (0000000000000001) MASK (0000000000000001)", "SIR 10 TDI (003)"};
}

// Writes the key files "a.hky" and "b.hky" of ORVELTARND1 (48 key bytes
// each, "VHKY" form) into `dir` and answers their key bytes in file order.
std::vector<uint8_t> write_key_files(const fs::path& dir) {
    std::vector<uint8_t> keys;
    for (const char* name : {"a.hky", "b.hky"}) {
        std::vector<uint8_t> bytes = {'V', 'H', 'K', 'Y', 48, 0, 0, 0};
        for (uint8_t i = 0; i < 48; ++i) bytes.push_back(static_cast<uint8_t>(name[0] * 7 + i * 13));
        keys.insert(keys.end(), bytes.begin() + 8, bytes.end());
        test_support::write_bytes(dir / name, bytes);
    }
    return keys;
}

// Two signing-key files for ORVELTARND1: PROGRAM configures the device
// from its fuse helper image (the key programming needs it running, and a
// freshly powered device has none), then loads the key-programming
// instruction and shifts the 96 key bytes in file order (byte 0 first,
// least significant bit first), reads the status the programmed key leaves
// (configured and key programmed, bits 0 and 1, no key error, bit 2: a
// wrong one ends the action with exit code 10), then leaves the device in
// BYPASS. CONFIGURE configures the helper alone. Played on a freshly
// powered chain.
TEST(E2eStaplPlayEngineData, KeyFilesProgramConfiguresTheHelperThenShiftsTheKeysInFileOrder) {
    test_support::TempDir dir;
    const fs::path scratch = dir / "run";
    fs::create_directory(scratch);
    const std::vector<uint8_t> keys = write_key_files(dir.path());
    const brenna_run::RUN r =
        brenna_run::run(dir.path(), scratch, {"-c", "a.hky;b.hky", "out.jam", "-o", "device=ORVELTARND1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string jam = brenna_run::quote((dir / "out.jam").string());
    const std::vector<std::string> configuration = fuse_helper_configuration();
    const std::vector<std::string> program = stapl_play::joined(
        configuration, {"SIR 10 TDI (010)", "SDR 768 TDI (" + hex_of(keys) + ")", "SIR 10 TDI (006)",
                        "SDR 64 TDI (0000000000000000) TDO (0000000000000003) MASK (0000000000000007)",
                        "SIR 10 TDI (3FF)"});
    const std::string fresh = stapl_play::fresh_chain(program, dir / "program.captures");
    const PLAYED played = stapl_play::expect_plays_as(jam, "PROGRAM" + fresh, program, 1, 10);
    stapl_play::expect_flip_fails(jam, "PROGRAM" + fresh, played, 2, 10);
    const std::vector<std::string> configure = stapl_play::joined(configuration, {"SIR 10 TDI (3FF)"});
    stapl_play::expect_plays_as(jam, "CONFIGURE" + stapl_play::fresh_chain(configure, dir / "configure.captures"),
                                configure, 1, 10);
}

// A key cannot be read back: the key files of either engine family offer
// no VERIFY, which would compare nothing and report success.
TEST(E2eStaplPlayEngineData, KeyFilesOfferNoVerify) {
    test_support::TempDir dir;
    const fs::path scratch = dir / "run";
    fs::create_directory(scratch);
    write_key_files(dir.path());
    // TESKARD1 takes one key file (two are refused: e2e_stapl_test.cpp).
    for (const auto& [device, keys] : {std::pair<const char*, const char*>{"ORVELTARND1", "a.hky;b.hky"},
                                       {"TESKARD1", "a.hky"}}) {
        SCOPED_TRACE(device);
        const brenna_run::RUN r =
            brenna_run::run(dir.path(), scratch, {"-c", keys, "out.jam", "-o", std::string("device=") + device});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        int status = 0;
        const std::string actions = test_support::command_output(
            "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplplay.py") + " " +
                brenna_run::quote((dir / "out.jam").string()) + " --actions 2>&1",
            status);
        EXPECT_EQ(actions, "PROGRAM\nCONFIGURE\nREAD_IDCODE\n");
    }
}

// A fuse file's PROGRAM and VERIFY configure the device from the fuse helper
// image first, then program and read back, or read back, the fuses: a wrong
// fuse bit read fails either with exit code 11, a wrong configuration
// status with 10.
TEST(E2eStaplPlayEngineData, FuseFileActionsConfigureTheHelperFirst) {
    test_support::TempDir dir;
    const fs::path scratch = dir / "run";
    fs::create_directory(scratch);
    test_support::write_text(dir / "f.fuse", "board_id = 0xA5\n");
    const brenna_run::RUN r = brenna_run::run(dir.path(), scratch, {"-c", "f.fuse", "f.jam", "-o", "device=ORVELTARND1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string jam = brenna_run::quote((dir / "f.jam").string());
    const std::vector<std::string> configuration = fuse_helper_configuration();
    for (const char* action : {"PROGRAM", "VERIFY"}) {
        SCOPED_TRACE(action);
        const PLAYED played = play(jam + " " + action);
        EXPECT_EQ(played.code, 0) << played.text.substr(0, 2000);
        ASSERT_GT(played.lines.size(), configuration.size());
        EXPECT_TRUE(std::equal(configuration.begin(), configuration.end(), played.lines.begin()));
        stapl_play::expect_flip_fails(jam, action, played, 1, 10);
        stapl_play::expect_flip_fails(jam, action, played, 2, 11);
    }
}

}  // namespace e2e_stapl_play_engine_test
