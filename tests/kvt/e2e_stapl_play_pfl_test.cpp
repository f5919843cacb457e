// The parallel flash behind a loader device, end to end: brenna lays
// synroad.sof out for the CFI flash CFI_8MB in fast passive parallel x8 (the
// build's sample synroad_pfl.pof) and turns that programming file into a
// STAPL file with SYNROAD as the loader
// device; the independent player (tools/staplplay.py) plays each action.
// Every action first configures the loader image into the device (the
// helper image's own SVF run: configuration, status read, start-up), since a
// freshly powered device has no loader to take the flash's commands.
// No SVF file programs a parallel flash, so each action's further scans are
// checked against the documented loader sequence (docs/stapl-templates.md, PFL):
// the loader's command and data registers selected through the instruction
// path, and page after page the flash image as the programming file holds
// it. Reads that compare fail the action on one wrong captured bit, and
// against a flash that holds the other content.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "support/test_support.h"

namespace e2e_stapl_play_pfl_test {

namespace fs = std::filesystem;
using stapl_play::PLAYED;
using stapl_play::play;

constexpr size_t k_page_bytes = 256;

std::string hex(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// SYNROAD's 10-bit instruction register.
std::string ir(unsigned code) { return "SIR 10 TDI (" + hex(code, 3) + ")"; }

// The loader register of node `node` selected: the instruction path (14),
// the 5-bit node id, the data path (12).
std::vector<std::string> select(unsigned node) { return {ir(14), "SDR 5 TDI (" + hex(node, 2) + ")", ir(12)}; }

// A loader command at address 0: the command register (node 11) takes the
// command in its low 8 of 40 bits.
std::vector<std::string> command(unsigned op) {
    std::vector<std::string> lines = select(11);
    lines.push_back("SDR 40 TDI (" + hex(op, 10) + ")");
    return lines;
}

// The flash's status (command 5), read from the data register (node 12):
// 8 bits, ready (bit 7) 1 and the error and lock bits (5, 4, 3, 1) 0.
void status(std::vector<std::string>& lines) {
    const std::vector<std::string> head = command(5);
    lines.insert(lines.end(), head.begin(), head.end());
    const std::vector<std::string> data = select(12);
    lines.insert(lines.end(), data.begin(), data.end());
    lines.push_back("SDR 8 TDI (00) TDO (80) MASK (BA)");
}

// The bits of one page as the player prints them: the highest bit first.
std::string page_hex(const std::vector<uint8_t>& image, size_t page) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = k_page_bytes; i-- > 0;) {
        const uint8_t b = image[page * k_page_bytes + i];
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

enum WALK { PROGRAM_WALK, VERIFY_WALK, BLANK_WALK };

// One page walk over `image`: its command (2 program, 3 read), the data
// register (node 12), then one scan per page.
void walk(std::vector<std::string>& lines, WALK kind, const std::vector<uint8_t>& image) {
    const std::vector<std::string> head = command(kind == PROGRAM_WALK ? 2 : 3);
    lines.insert(lines.end(), head.begin(), head.end());
    const std::vector<std::string> data = select(12);
    lines.insert(lines.end(), data.begin(), data.end());
    const std::string zeros(2 * k_page_bytes, '0'), ones(2 * k_page_bytes, 'F');
    for (size_t page = 0; page < image.size() / k_page_bytes; ++page) {
        if (kind == PROGRAM_WALK)
            lines.push_back("SDR 2048 TDI (" + page_hex(image, page) + ")");
        else
            lines.push_back("SDR 2048 TDI (" + zeros + ") TDO (" +
                            (kind == VERIFY_WALK ? page_hex(image, page) : ones) + ") MASK (" + ones + ")");
    }
}

// The documented sequence of an action over the flash image after the
// loader's configuration, ending in BYPASS (CONFIGURE: nothing more): the
// flash's status, for PROGRAM and ERASE the bulk erase and the status
// again, then the walks.
std::vector<std::string> expected_scans(const std::string& action, const std::vector<uint8_t>& image) {
    std::vector<std::string> lines;
    if (action == "CONFIGURE") return lines;
    status(lines);
    if (action == "PROGRAM" || action == "ERASE") {
        const std::vector<std::string> erase = command(1);
        lines.insert(lines.end(), erase.begin(), erase.end());
        status(lines);
    }
    if (action == "PROGRAM") walk(lines, PROGRAM_WALK, image);
    if (action == "PROGRAM" || action == "VERIFY") walk(lines, VERIFY_WALK, image);
    if (action == "BLANKCHECK") walk(lines, BLANK_WALK, image);
    lines.push_back(ir(0x3FF));
    return lines;
}

// One action, and the exit code one wrong bit gives at each of its
// compares in order: the loader image's status read (10), the flash's
// status before the work (10), after the bulk erase (8: erase failure),
// the first page read back (11 verify, 9 blank check).
struct CASE {
    const char* action;
    const char* ini;
    std::vector<int> failures;
};

const CASE k_cases[] = {
    {"PROGRAM", "", {10, 10, 8, 11}},
    {"VERIFY", "", {10, 10, 11}},
    {"ERASE", "", {10, 10, 8}},
    {"BLANKCHECK", "", {10, 10, 9}},
    {"CONFIGURE", "", {10}},
    // The in-circuit template carries the same procedures.
    {"VERIFY", "pgmio_gen_ic_comp_jam_file = on\n", {10, 10, 11}},
};

class E2eStaplPlayPfl : public testing::TestWithParam<CASE> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const fs::path dir = s_dir->path();
        fs::create_directory(dir / "run");
        fs::copy_file(brenna_run::sample("synroad.sof"), dir / "synroad.sof");
        const brenna_run::RUN pof = brenna_run::run(
            dir, dir / "run", {"-c", "synroad.sof", "p.pof", "-o", "device=CFI_8MB", "-o", "mode=FPP_X8"});
        ASSERT_EQ(pof.code, 0) << pof.out << pof.err;
        // The build's sample is this very conversion.
        ASSERT_EQ(test_support::read_bytes(dir / "p.pof"), test_support::read_bytes(brenna_run::sample("synroad_pfl.pof")));
        for (const char* ini : {"", "pgmio_gen_ic_comp_jam_file = on\n"}) {
            const brenna_run::RUN jam = brenna_run::run(
                dir, dir / "run", {"-c", "p.pof", jam_name(ini), "-o", "flash_loader=SYNROAD"}, ini);
            ASSERT_EQ(jam.code, 0) << jam.out << jam.err;
        }
        // The byte code is compiled from the same text.
        const brenna_run::RUN jbc =
            brenna_run::run(dir, dir / "run", {"-c", "p.pof", "p.jbc", "-o", "flash_loader=SYNROAD"});
        ASSERT_EQ(jbc.code, 0) << jbc.out << jbc.err;
        ASSERT_TRUE(fs::exists(dir / "p.jbc"));
        // The flash image as the library reads the programming file.
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH((dir / "p.pof").string()));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
        const PGMIO_BITFIELD* image = element.get_bitfield();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->get_qword_bit_size(), uint64_t{8} << 20);
        const unsigned char* data = image->get_base_address();
        s_image.assign(data, data + image->get_qword_bit_size() / 8);
        s_configuration = stapl_play::helper_configuration({"pfl_synroad.sof"}, dir / "helper.svf");
        ASSERT_EQ(stapl_play::compares(s_configuration), 1u);
    }
    static void TearDownTestSuite() {
        s_dir.reset();
        s_image.clear();
        s_configuration.clear();
    }

    static std::string jam_name(const std::string& ini) { return ini.empty() ? "p.jam" : "p_ic.jam"; }
    static std::string jam(const std::string& ini) { return brenna_run::quote((s_dir->path() / jam_name(ini)).string()); }

    static std::unique_ptr<test_support::TempDir> s_dir;
    static std::vector<uint8_t> s_image;
    // The scans that configure the loader image (pfl_synroad.sof).
    static std::vector<std::string> s_configuration;
};

std::unique_ptr<test_support::TempDir> E2eStaplPlayPfl::s_dir;
std::vector<uint8_t> E2eStaplPlayPfl::s_image;
std::vector<std::string> E2eStaplPlayPfl::s_configuration;

TEST_P(E2eStaplPlayPfl, ScansFollowTheLoaderSequenceWithTheFlashImage) {
    const CASE& c = GetParam();
    // The design sits in the flash beside erased pages: a walk that shifted
    // the wrong bytes would show.
    size_t data_pages = 0;
    for (size_t page = 0; page < s_image.size() / k_page_bytes; ++page)
        if (page_hex(s_image, page) != std::string(2 * k_page_bytes, 'F')) ++data_pages;
    ASSERT_GT(data_pages, 0u);

    // Played on a freshly powered chain, which answers each scan in this
    // order: the loader's configuration, then the loader's sequence.
    const std::vector<std::string> expected = stapl_play::joined(s_configuration, expected_scans(c.action, s_image));
    const std::string action =
        c.action + stapl_play::fresh_chain(expected, s_dir->path() / (std::string(c.action) + ".captures"));
    const PLAYED played = play(jam(c.ini) + " " + action);
    ASSERT_EQ(played.code, 0) << played.text.substr(0, 2000);
    ASSERT_EQ(played.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(played.lines[i], expected[i]) << "scan " << i + 1 << " of " << c.action;

    // One wrong bit at each compare: the action stops there with its code.
    ASSERT_GE(stapl_play::compares(played.lines), c.failures.size());
    for (size_t nth = 1; nth <= c.failures.size(); ++nth)
        stapl_play::expect_flip_fails(jam(c.ini), action, played, nth, c.failures[nth - 1]);
}

INSTANTIATE_TEST_SUITE_P(SynroadCfi8mb, E2eStaplPlayPfl, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) {
                             return std::string(info.param.action) + (info.param.ini[0] != '\0' ? "InCircuit" : "");
                         });

// VERIFY and BLANKCHECK shift the same scans and differ in what they
// expect: each fails against a flash that holds what the other expects
// (the programmed design is not blank, an erased flash is not the design).
TEST_F(E2eStaplPlayPfl, VerifyAndBlankCheckFailAgainstTheOtherFlashContent) {
    const fs::path dir = s_dir->path();
    for (const auto& [action, other, failure] :
         {std::tuple<const char*, const char*, int>{"VERIFY", "BLANKCHECK", 11}, {"BLANKCHECK", "VERIFY", 9}}) {
        const PLAYED reference = play(jam("") + " " + other);
        ASSERT_EQ(reference.code, 0);
        const fs::path captures = dir / (std::string(other) + ".captures");
        std::string text;
        for (const std::string& line : reference.lines) text += line + "\n";
        test_support::write_text(captures, text);
        const PLAYED played = play(jam("") + " " + action + " --captures " + brenna_run::quote(captures.string()));
        EXPECT_EQ(played.code, failure) << action << ": " << played.text.substr(0, 2000);
    }
}

// `line` of a one-device scan as the same scan of a chain that adds a
// device nearer TDI: an instruction scan gains that device's `ir_bits` of
// BYPASS (ones) above the loader's, a data scan one bypass bit (0, not
// compared) above the loader's bits.
std::string with_device_nearer_tdi(const std::string& line, unsigned ir_bits) {
    const bool ir_scan = line.rfind("SIR ", 0) == 0;
    const size_t blank = line.find(' ', 4);
    const unsigned n = static_cast<unsigned>(std::stoul(line.substr(4, blank - 4)));
    const unsigned added = ir_scan ? ir_bits : 1;
    const size_t digits = (n + added + 3) / 4;
    std::string out = line.substr(0, 4) + std::to_string(n + added);
    size_t from = blank;
    while (true) {
        const size_t open = line.find('(', from);
        if (open == std::string::npos) break;
        const size_t close = line.find(')', open);
        std::string value = line.substr(open + 1, close - open - 1);
        out += line.substr(from, open + 1 - from);
        if (ir_scan) {
            // The device nearer TDI takes the scan's highest bits.
            const uint64_t bypass = ((uint64_t{1} << ir_bits) - 1) << n;
            value = hex(std::stoull(value, nullptr, 16) | bypass, static_cast<int>(digits));
        } else {
            value = std::string(digits - value.size(), '0') + value;
        }
        out += value + ")";
        from = close + 1;
    }
    return out + line.substr(from);
}

// A chain of the loader (nearest TDO) and a second SRAM device (nearest
// TDI), written through the library (brenna writes one-element chains):
// after the configuration of both devices' images (the scans of the
// chain's CONFIGURE), the loader's scans are those of the
// one-device file with the other device in BYPASS, and a wrong captured bit
// still fails VERIFY.
TEST_F(E2eStaplPlayPfl, TheOtherDeviceOfAChainIsInBypass) {
    const fs::path dir = s_dir->path();
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    stapl_play::read_chain({brenna_run::sample("ylveriid1.sof")}, owned, chain);
    auto loader = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device("SYNROAD"));
    FIO_PATH child((dir / "p.pof").string());
    loader->setup_cfi_child_device("CFI_8MB", child);
    ASSERT_TRUE(loader->is_pfl());
    loader->set_path(child);
    ASSERT_TRUE(loader->create_pcf_tree(false));
    chain.push_back(loader.get());
    {
        PGMIO_JAM jam;
        ASSERT_TRUE(jam.create_output_file(&chain, FIO_PATH((dir / "chain.jam").string()), false));
    }
    const std::string file = brenna_run::quote((dir / "chain.jam").string());
    const PLAYED single = play(jam("") + " VERIFY");
    const PLAYED played = play(file + " VERIFY");
    ASSERT_EQ(played.code, 0) << played.text.substr(0, 2000);
    const PLAYED configure = play(file + " CONFIGURE");
    ASSERT_EQ(configure.code, 0) << configure.text.substr(0, 2000);
    const size_t work = single.lines.size() - s_configuration.size();
    ASSERT_EQ(played.lines.size(), configure.lines.size() + work);
    EXPECT_TRUE(std::equal(configure.lines.begin(), configure.lines.end(), played.lines.begin()));
    ASSERT_EQ(played.lines.front().rfind("SIR ", 0), 0u);
    const unsigned ir_bits = static_cast<unsigned>(std::stoul(played.lines.front().substr(4))) - 10;
    ASSERT_GT(ir_bits, 0u);
    for (size_t i = 0; i < work; ++i)
        ASSERT_EQ(played.lines[configure.lines.size() + i],
                  with_device_nearer_tdi(single.lines[s_configuration.size() + i], ir_bits))
            << "scan " << i + 1 << " of the flash work";
    // The first page read back (after the loader images' status reads and
    // the flash's status).
    const size_t scan = stapl_play::comparing_scan(played, stapl_play::compares(configure.lines) + 2);
    const PLAYED flipped = play(file + " VERIFY --flip " + std::to_string(scan));
    EXPECT_EQ(flipped.code, 11);
}

// The loader device is named by the flash_loader option: without it (or
// with a device the database does not know) the STAPL road refuses the
// flash's programming file with exit code 1, says why and leaves no file.
// An SVF file of the loader device would configure it and program nothing
// of the flash: refused the same way.
TEST_F(E2eStaplPlayPfl, AFlashFileWithoutItsLoaderDeviceOrAsSvfIsRefused) {
    const fs::path dir = s_dir->path();
    const std::vector<std::vector<std::string>> cases = {
        {"refused.jam"},
        {"refused.jam", "-o", "flash_loader=NODEVICE"},
        // A known device whose record has no device constants: refused by
        // name, where the writer stopped with an internal error.
        {"refused.jam", "-o", "flash_loader=SYNHELPHOST"},
        {"refused.jbc"},
        {"refused.svf"}};
    for (const std::vector<std::string>& c : cases) {
        std::vector<std::string> args = {"-c", "p.pof"};
        args.insert(args.end(), c.begin(), c.end());
        const brenna_run::RUN r = brenna_run::run(dir, dir / "run", args);
        EXPECT_EQ(r.code, 1) << c.front() << ": " << r.out << r.err;
        EXPECT_THAT(r.out + r.err, testing::HasSubstr("loader device")) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir / c.front())) << c.front();
    }
}

// The option serves only a parallel flash's file: with any other input it
// is refused instead of being accepted and ignored.
TEST_F(E2eStaplPlayPfl, TheLoaderOptionWithAnotherInputIsRefused) {
    const fs::path dir = s_dir->path();
    for (const char* out : {"other.jam", "other.jbc"}) {
        const brenna_run::RUN r =
            brenna_run::run(dir, dir / "run", {"-c", "synroad.sof", out, "-o", "flash_loader=SYNROAD"});
        EXPECT_EQ(r.code, 1) << out << ": " << r.out << r.err;
        EXPECT_THAT(r.out + r.err, testing::HasSubstr("flash_loader option")) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir / out)) << out;
    }
}

}  // namespace e2e_stapl_play_pfl_test
