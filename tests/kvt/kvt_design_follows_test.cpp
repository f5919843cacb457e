// A programming file follows its design: the device sweep's check of its
// sensitivity designs (kvt_device_sweep.h, design_content and
// design_verdict) on files made here, one planted fault per kind (two files
// that differ only where no design is carried must fail as the same); on
// BSROLB, the OLVAN7000B device whose records once kept no array map: each
// of its JTAG files, of a .sof and of a .pof, differs between a design and
// its complement, and PROGRAM shifts the design's bits into the array; and
// the sweep's ranges on BSROLB with planted roads that drop some; and the
// sweep's STAPL play judge on BSROLB files of the first design that keep
// one design line of another design.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bytecoder/jbc_writer.h"
#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "kvt_cmd_test_access.h"
#include "kvt_device_sweep.h"
#include "noticer/noticer.h"
#include "progshared/crc_engine.h"
#include "support/test_support.h"

namespace kvt_design_follows_test {

namespace fs = std::filesystem;

// A byte-code file of one note and one Boolean array.
std::vector<uint8_t> jbc(const std::string& note, uint8_t data) {
    JBC_WRITER writer;
    writer.note("DESIGN", note).action("PROGRAM").flag("DO_PROGRAM").bool_array("A1", 16, {data, 0x5A});
    return writer.build();
}

// A programmer object file of one CRAM area byte `data`, JTAG user code
// `user_code` and the CRC `crc` (not computed: the check leaves it out).
std::vector<uint8_t> container(uint32_t user_code, uint8_t data, uint16_t crc) {
    std::vector<uint8_t> bytes = {'P', 'O', 'F', 0, 0, 0, 1, 0, 3, 0, 0, 0};
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(17, 2), put(13, 4), put(0, 4), put(0, 2), put(8, 4), put(0, 2), put(data, 1);
    put(19, 2), put(16, 4), put(0, 4), put(32, 2), put(32, 4), put(1, 2), put(user_code, 4);
    put(8, 2), put(2, 4), put(crc, 2);
    return bytes;
}

// Two files of a kind and whether their design-bearing content differs:
// the "same" cases are the planted faults, files that differ only in
// comments, notes, CRCs, checksums or user codes, which the check must
// fail.
TEST(KvtDesignFollows, FilesThatDifferOnlyOutsideTheirDesignFailAndOthersPass) {
    struct CASE {
        const char* name;
        const char* kind;
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        bool differ;
    };
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const std::string svf = "SIR 10 TDI (3FF);\nSDR 8 TDI (A5);\n";
    const std::string jam = "ACTION PROGRAM = DO_PROGRAM;\nBOOLEAN A1[8] = $A5;\n";
    const std::string isc = "DATA array (\nINITIALIZE 0xA5;\n)\n)\n";
    const std::vector<CASE> cases = {
        {"svf comments", ".svf", text("! design 1\n" + svf), text("// design 2\n! made now\n" + svf), false},
        {"svf data", ".svf", text(svf), text("SIR 10 TDI (3FF);\nSDR 8 TDI (5A);\n"), true},
        {"jam notes, comments and CRC", ".jam", text("NOTE \"DESIGN\" \"1\";\n' one\n" + jam + "CRC 1234;\n"),
         text("NOTE \"DESIGN\" \"2\";\n  ' two\n" + jam + "CRC ABCD;\n"), false},
        {"jam data", ".jam", text(jam), text("ACTION PROGRAM = DO_PROGRAM;\nBOOLEAN A1[8] = $A4;\n"), true},
        {"isc comments, date and CRC", ".isc", text("-- design 1\n Creation_Date 20261217.0541\n" + isc + "41B3"),
         text("-- design 2\n Creation_Date 20261217.0542\n" + isc + "9A0C\n"), false},
        {"isc data", ".isc", text(isc), text("DATA array (\nINITIALIZE 0xA4;\n)\n)\n"), true},
        {"jbc note and CRC", ".jbc", jbc("1", 0xA5), jbc("2", 0xA5), false},
        {"jbc data", ".jbc", jbc("1", 0xA5), jbc("1", 0xA4), true},
        {"raw binary equal", ".rbf", {1, 2, 3}, {1, 2, 3}, false},
        {"raw binary data", ".rbf", {1, 2, 3}, {1, 2, 4}, true},
        {"container CRC and user code", ".pof", container(0x1234, 0xA5, 0x1111), container(0x4321, 0xA5, 0x2222),
         false},
        {"container data", ".pof", container(0x1234, 0xA5, 0x1111), container(0x1234, 0xA4, 0x1111), true},
        {"hexadecimal record checksums", ".hexout", text(":02000000A5A5B4\n:00000001FF\n"),
         text(":02000000A5A5C3\n:00000001FF\n"), false},
        {"hexadecimal record data", ".hexout", text(":02000000A5A5B4\n"), text(":02000000A5A4B4\n"), true},
    };
    test_support::TempDir dir;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path a = dir.path() / (std::string("a") + c.kind), b = dir.path() / (std::string("b") + c.kind);
        test_support::write_bytes(a, c.first);
        test_support::write_bytes(b, c.second);
        const std::string verdict = kvt_device_sweep::design_verdict(kvt_device_sweep::design_digest(a), b);
        EXPECT_EQ(verdict.empty(), c.differ) << verdict;
        fs::remove(a);
        fs::remove(b);
    }
    // A byte-code file's design-bearing content is its symbols and data, not
    // the whole file.
    const std::vector<uint8_t> bytes = jbc("1", 0xA5);
    test_support::write_bytes(dir.path() / "c.jbc", bytes);
    EXPECT_LT(kvt_device_sweep::design_content(dir.path() / "c.jbc").size(), bytes.size() - 8);
}

// The data of the scans `scan` ("SDR <bits> TDI (") of the SVF file's PROGRAM
// section, one hexadecimal text a scan.
std::vector<std::string> program_scans(const std::string& svf, const std::string& scan) {
    std::vector<std::string> words;
    const size_t from = svf.find("\n!PROGRAM\n");
    // The section ends at the next section title, a comment line of a capital.
    size_t to = from == std::string::npos ? from : svf.find("\n!", from + 1);
    auto title = [&](size_t at) {
        return at + 2 < svf.size() && std::isupper(static_cast<unsigned char>(svf[at + 2])) != 0;
    };
    while (to != std::string::npos && !title(to)) to = svf.find("\n!", to + 1);
    for (size_t at = svf.find(scan, from); at != std::string::npos && at < to; at = svf.find(scan, at + 1)) {
        const size_t open = at + scan.size(), close = svf.find(')', open);
        std::string word;
        for (size_t i = open; i < close; ++i)
            if (std::isxdigit(static_cast<unsigned char>(svf[i])) != 0) word += svf[i];
        words.push_back(word);
    }
    return words;
}

// The bits in which two hexadecimal texts of one length differ.
size_t differing_bits(const std::string& a, const std::string& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += static_cast<size_t>(__builtin_popcount(std::stoi(a.substr(i, 1), nullptr, 16) ^
                                                    std::stoi(b.substr(i, 1), nullptr, 16)));
    return n;
}

// Converts containers `a` and `b` of `kind` to each output type in `outs`
// (in folder `dir`) and expects each pair of files to differ in its
// design-bearing content.
void expect_files_follow(const fs::path& dir, const std::string& kind, const fs::path& a, const fs::path& b,
                         std::initializer_list<const char*> outs) {
    for (const char* out : outs) {
        SCOPED_TRACE(out);
        const fs::path x = dir / (kind + "_a." + out);
        const fs::path y = dir / (kind + "_b." + out);
        MSG_RECORDER recorder;
        for (const auto& [in, written] : {std::pair{a, x}, std::pair{b, y}})
            ASSERT_EQ(kvt_run_in_process({"-c", in.string(), written.string()}).code, 0)
                << testing::PrintToString(kvt_messages(recorder));
        EXPECT_EQ(kvt_device_sweep::design_verdict(kvt_device_sweep::design_digest(x), y), "");
    }
}

// BSROLB's records are OLVAN7000AED1's with its JEDEC list: the sweep's two
// designs (one the other's complement) give JTAG files that differ in their
// design-bearing content, of a .sof and of a .pof. In the SVF file's PROGRAM
// section each of the 40 array words (word lines 2-41) differs, in as many
// bits in all as the 1,024 design bits the JEDEC list loads; the STAPL
// file's PROGRAM, played by the independent player, shifts 40 array scans
// that differ between the designs. Without the list every file was the same
// for both designs and PROGRAM shifted zeros.
TEST(KvtDesignFollows, BsrolbProgrammingFilesFollowTheirDesign) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("BSROLB");
    ASSERT_NE(device, nullptr);
    test_support::TempDir dir;
    for (const char* kind : {"sof", "pof"}) {
        SCOPED_TRACE(kind);
        const fs::path a = dir.path() / (std::string("a.") + kind), b = dir.path() / (std::string("b.") + kind);
        ASSERT_EQ(kvt_device_sweep::write_container(device, a, kind, 0, 0), "");
        ASSERT_EQ(kvt_device_sweep::write_container(device, b, kind, 0, 1), "");
        expect_files_follow(dir.path(), kind, a, b, {"svf", "jam", "jbc", "isc"});
        const std::vector<std::string> first =
            program_scans(test_support::read_text(dir.path() / (std::string(kind) + "_a.svf")), "SDR 1288 TDI (");
        const std::vector<std::string> second =
            program_scans(test_support::read_text(dir.path() / (std::string(kind) + "_b.svf")), "SDR 1288 TDI (");
        ASSERT_EQ(first.size(), 40u);
        ASSERT_EQ(second.size(), 40u);
        size_t bits = 0;
        for (size_t i = 0; i < first.size(); ++i) {
            EXPECT_NE(first[i], second[i]) << "word line " << i + 2;
            bits += differing_bits(first[i], second[i]);
        }
        EXPECT_EQ(bits, 1024u);
        std::vector<std::vector<std::string>> played;
        for (const char* design : {"_a.jam", "_b.jam"}) {
            const stapl_play::PLAYED run = stapl_play::play(
                brenna_run::quote((dir.path() / (std::string(kind) + design)).string()) + " PROGRAM");
            EXPECT_EQ(run.code, 0) << run.text;
            std::vector<std::string> scans;
            for (const std::string& line : run.lines)
                if (line.rfind("SDR 1288 TDI (", 0) == 0 && line.find(" TDO ") == std::string::npos)
                    scans.push_back(line);
            played.push_back(scans);
        }
        ASSERT_EQ(played[0].size(), played[1].size());
        size_t differ = 0;
        for (size_t i = 0; i < played[0].size(); ++i) differ += played[0][i] != played[1][i] ? 1 : 0;
        EXPECT_EQ(differ, 40u);
    }
}

// OLVAN7128AD1 and OLVAN7032AD1 load their whole 16384-bit image through
// their JEDEC maps: two designs equal in bits 0-271 (all that their former
// five entries loaded) and different past them give JTAG files that differ
// in their design-bearing content, of a .sof and of a .pof. With the former
// maps the SVF and byte-code files were the same for both designs and the
// STAPL texts differed only in their notes and CRC.
TEST(KvtDesignFollows, OlvanAProgrammingFilesCarryTheirWholeImage) {
    test_support::TempDir dir;
    for (const char* name : {"OLVAN7128AD1", "OLVAN7032AD1"}) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr) << name;
        for (const char* kind : {"sof", "pof"}) {
            SCOPED_TRACE(std::string(name) + " " + kind);
            const fs::path a = dir.path() / (std::string("a.") + kind), b = dir.path() / (std::string("b.") + kind);
            // 2048 bytes; the second design keeps bytes 0-33 and zeros the rest.
            ASSERT_EQ(kvt_device_sweep::write_container(device, a, kind, 0, 0), "");
            ASSERT_EQ(kvt_device_sweep::write_container(device, b, kind, 2048 - 34, 0), "");
            expect_files_follow(dir.path(), kind, a, b, {"svf", "jam", "jbc"});
        }
    }
}

// A text's lines, split at each line feed (the last maybe empty), so that
// joining them with line feeds gives the text back byte for byte.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return lines;
        at = end + 1;
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

// The sensitivity designs on BSROLB, whose JEDEC list loads every one of
// its 1,024 design bits: its image cut into 8 ranges, every file of every
// road differs from the first design's for each range. A planted road that
// drops ranges (its file of a range's design replaced by the first
// design's, or by the first design's but for the lines that only carry a
// checksum of the design, or but for one line of its design) fails exactly
// those ranges of that road and the roads onward of it, and nothing else:
// one range; the ranges wholly past the first 272 bits, ranges 4-8 (a map
// of 80 + 80 + 80 + 16 + 16 bits loads no more, as OLVAN7128AD1's and
// OLVAN7032AD1's records did); every range of an ISC file that changes
// only in its user code and CRCs (as LXR5316VWB300's did, its record
// keeping no JEDEC list); and of a file that keeps one line of the range
// design's (the first line of its design at which the first range's file
// differs: one of the STAPL file's 12 lines of its compressed array, one of
// the SVF file's 240 array scan lines), the ranges that line does not
// carry, as the test finds them: the ranges whose file differs from the
// first design's in that line pass, the others fail. An SVF scan line
// holds some word lines' bits, so some ranges leave it as it is; every
// line of the compressed array changes with every range (the compression
// runs through all of it), so that road keeps every range and this judge,
// which asks whether the design content changed, passes it; the play judge,
// which the sweep runs on every design's files, fails that .jam for every
// range: its array no longer inflates, and PROGRAM stops (the sweep with
// its judges on: ARangeDesignsFileWithALineOfTheFirstDesignFailsItsJudges).
TEST(KvtDesignFollows, ARoadThatDropsARangeOfItsDesignFailsThatRange) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("BSROLB");
    ASSERT_NE(device, nullptr);
    // The ranges of BSROLB's 128-byte image: 16 bytes each.
    auto label = [](int range) { return " (range " + std::to_string(range) + " of 8)"; };
    // The first design's ISC file with the range design's lines that only
    // carry checksums: its creation date, its array's DATA_CRC, its user
    // code and its file CRC (the last line).
    auto keep_checksums = [&](const fs::path& from, const fs::path& file) {
        const std::vector<std::string> a = lines_of(test_support::read_text(from));
        std::vector<std::string> b = lines_of(test_support::read_text(file));
        ASSERT_EQ(a.size(), b.size());
        // The last line that is not empty: the file CRC.
        const size_t crc = a.size() > 1 && a.back().empty() ? a.size() - 2 : a.size() - 1;
        bool user_code = false;
        for (size_t i = 0; i < a.size(); ++i) {
            user_code = user_code || b[i].find("DATA usercode") != std::string::npos;
            const bool checksum = b[i].find("Creation_Date") != std::string::npos ||
                                  b[i].find("DATA_CRC") != std::string::npos ||
                                  (user_code && b[i].find("INITIALIZE") != std::string::npos) || i >= crc;
            if (!checksum) b[i] = a[i];
        }
        test_support::write_text(file, joined(b));
    };
    enum PLANTED { DROPPED, CHECKSUMS_KEPT, ONE_LINE_KEPT };
    struct CASE {
        const char* road;         // the request whose file is planted
        std::vector<int> ranges;  // the ranges whose file is planted
        PLANTED planted;          // DROPPED, CHECKSUMS_KEPT: those ranges are dropped
    };
    const std::vector<int> every = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<CASE> cases = {
        {"BSROLB: .sof -> .jam", {4}, DROPPED},
        {"BSROLB: .pof -> .svf", {4, 5, 6, 7, 8}, DROPPED},
        {"BSROLB: .sof -> .isc", every, CHECKSUMS_KEPT},
        {"BSROLB: .pof -> .jam", every, ONE_LINE_KEPT},
        {"BSROLB: .sof -> .svf", every, ONE_LINE_KEPT},
    };
    // Of a ONE_LINE_KEPT case: the line kept and the ranges whose file
    // differs from the first design's in it.
    std::vector<size_t> kept(cases.size(), SIZE_MAX);
    std::vector<std::set<int>> carried(cases.size());
    // One sweep of the device, each case's road planted; the STAPL texts
    // planted with one line kept, copied for the play judge.
    kvt_device_sweep::SWEEP sweep;
    sweep.judge_files(false);
    test_support::TempDir first_files;
    test_support::TempDir kept_jams;
    std::vector<std::pair<std::string, fs::path>> jams;
    size_t planted = 0;
    sweep.plant([&](const std::string& request, const std::string& design, const fs::path& file) {
        for (size_t k = 0; k < cases.size(); ++k) {
            const CASE& c = cases[k];
            const fs::path first = first_files.path() / std::to_string(k);
            if (request != c.road) continue;
            if (design.empty()) {
                fs::copy_file(file, first, fs::copy_options::overwrite_existing);
                continue;
            }
            for (int range : c.ranges) {
                if (design != label(range)) continue;
                ++planted;
                if (c.planted == DROPPED) {
                    fs::copy_file(first, file, fs::copy_options::overwrite_existing);
                } else if (c.planted == CHECKSUMS_KEPT) {
                    keep_checksums(first, file);
                    // The checksums differ from the first design's.
                    EXPECT_NE(test_support::read_text(file), test_support::read_text(first)) << design;
                } else {
                    const std::string a_text = test_support::read_text(first);
                    std::vector<std::string> a = lines_of(a_text);
                    const std::vector<std::string> b = lines_of(test_support::read_text(file));
                    if (kept[k] == SIZE_MAX) {
                        const std::vector<bool> is_design =
                            kvt_device_sweep::design_lines(file.extension().string(), a_text);
                        for (size_t i = 0; i < a.size() && i < b.size() && kept[k] == SIZE_MAX; ++i)
                            if (is_design[i] && a[i] != b[i]) kept[k] = i;
                    }
                    ASSERT_LT(kept[k], std::min(a.size(), b.size())) << c.road << design;
                    if (a[kept[k]] != b[kept[k]]) carried[k].insert(range);
                    a[kept[k]] = b[kept[k]];
                    test_support::write_text(file, joined(a));
                    if (file.extension() == ".jam") {
                        jams.push_back({c.road + design, kept_jams.path() / (std::to_string(jams.size()) + ".jam")});
                        fs::copy_file(file, jams.back().second);
                    }
                }
            }
        }
    });
    sweep.sweep_device(device);
    EXPECT_EQ(planted, 30u);
    std::map<std::string, std::set<int>> failed;
    for (const std::string& w : sweep.wrong()) {
        EXPECT_NE(w.find("the same for two designs"), std::string::npos) << w;
        const size_t at = w.find(" (range ");
        ASSERT_NE(at, std::string::npos) << w;
        // The planted road and the roads onward of it.
        std::string road = w.substr(0, at);
        for (const CASE& c : cases)
            if (road.rfind(c.road, 0) == 0) road = c.road;
        for (int range = 1; range <= 8; ++range)
            if (w.find(label(range)) != std::string::npos) failed[road].insert(range);
    }
    std::map<std::string, std::set<int>> want;
    for (size_t k = 0; k < cases.size(); ++k) {
        const CASE& c = cases[k];
        std::set<int> dropped;
        for (int range : c.ranges)
            if (c.planted != ONE_LINE_KEPT || carried[k].count(range) == 0) dropped.insert(range);
        if (!dropped.empty()) want[c.road] = dropped;
    }
    // The SVF scan line kept carries some ranges, not all: the case plants
    // a road that drops a range.
    for (size_t k = 0; k < cases.size(); ++k) {
        if (cases[k].planted != ONE_LINE_KEPT || fs::path(cases[k].road).extension() != ".svf") continue;
        EXPECT_FALSE(carried[k].empty()) << cases[k].road;
        EXPECT_LT(carried[k].size(), 8u) << cases[k].road << ", line " << kept[k] + 1;
    }
    EXPECT_EQ(failed, want) << testing::PrintToString(sweep.wrong());
    // Each planted STAPL text, played as the sweep plays a range design's:
    // PROGRAM stops at the array that no longer inflates.
    ASSERT_EQ(jams.size(), 8u);
    kvt_sweep_judges::JAM_PLAYS plays;
    for (const auto& [name, jam] : jams) plays.keep(name, jam, false, nullptr, true);
    const std::vector<std::string> played = plays.play();
    for (const auto& [name, jam] : jams)
        EXPECT_TRUE(std::any_of(played.begin(), played.end(), [&](const std::string& w) {
            return w.rfind(name + ": PROGRAM ends with exit", 0) == 0;
        })) << name << ": " << testing::PrintToString(played);
}

// The text `first` with its line `line` taken from `other`: of a STAPL
// text, its CRC statement redone, so the player reads it as sound.
std::string with_line_of(const std::string& first, const std::string& other, size_t line, bool stapl) {
    std::vector<std::string> lines = lines_of(first);
    lines[line] = lines_of(other)[line];
    std::string text = joined(lines);
    if (!stapl) return text;
    text.erase(text.rfind("CRC "));
    const uint16_t crc =
        uint16_t(pgmio_crc16_x25().compute(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    char statement[16];
    std::snprintf(statement, sizeof statement, "CRC %04X;\n", unsigned(crc));
    return text + statement;
}

// The play judge of the device sweep (kvt_sweep_judges.h, JAM_PLAYS) holds
// the first design's .svf to the PROGRAM its .jam plays, scan for scan, and
// fails an action the player cannot play to its end; it catches files that
// keep one design line of another design, which the sensitivity judge
// passes for the .jam (every line of its compressed array changes with
// every range). On BSROLB's .pof of the first design: its .jam with one of
// the 12 lines of its compressed array taken from the complement's .jam
// (CRC redone) no longer inflates, so PROGRAM and every other action stop
// there and the .svf beside it is not PROGRAM's run; its .svf with one of
// its 240 array scan lines taken from the complement's .svf differs from
// PROGRAM's run at that scan. The pair as brenna wrote it passes.
TEST(KvtDesignFollows, OneDesignLineOfAnotherDesignFailsTheFirstDesignsPlay) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("BSROLB");
    ASSERT_NE(device, nullptr);
    test_support::TempDir dir;
    ASSERT_EQ(kvt_device_sweep::write_container(device, dir.path() / "a.pof", "pof", 0, 0), "");
    ASSERT_EQ(kvt_device_sweep::write_container(device, dir.path() / "b.pof", "pof", 0, 1), "");
    // Of each kind, the first design's file with the middle one of the
    // design lines in which the complement's differs taken from it.
    std::map<std::string, fs::path> planted;
    for (const auto& [kind, lines] : {std::pair<std::string, size_t>{".jam", 12}, {".svf", 240}}) {
        SCOPED_TRACE(kind);
        for (const char* design : {"a", "b"}) {
            MSG_RECORDER recorder;
            const fs::path out = dir.path() / (design + kind);
            ASSERT_EQ(kvt_run_in_process({"-c", (dir.path() / (design + std::string(".pof"))).string(), out.string()})
                          .code,
                      0)
                << testing::PrintToString(kvt_messages(recorder));
        }
        const std::string first = test_support::read_text(dir.path() / ("a" + kind));
        const std::string other = test_support::read_text(dir.path() / ("b" + kind));
        const std::vector<std::string> x = lines_of(first), y = lines_of(other);
        ASSERT_EQ(x.size(), y.size());
        const std::vector<bool> design = kvt_device_sweep::design_lines(kind, first);
        std::vector<size_t> differ;
        for (size_t i = 0; i < x.size(); ++i)
            if (design[i] && x[i] != y[i]) differ.push_back(i);
        ASSERT_EQ(differ.size(), lines);
        planted[kind] = dir.path() / ("planted" + kind);
        test_support::write_text(planted[kind], with_line_of(first, other, differ[lines / 2], kind == ".jam"));
    }
    const auto played = [&](const fs::path& jam, const fs::path& svf) {
        kvt_sweep_judges::JAM_PLAYS plays;
        plays.keep("BSROLB: .pof -> .jam", jam, false);
        plays.keep_svf("BSROLB: .pof -> .svf", svf, "BSROLB: .pof -> .jam", false);
        return plays.play();
    };
    EXPECT_EQ(played(dir.path() / "a.jam", dir.path() / "a.svf"), std::vector<std::string>());
    const std::string not_program =
        "BSROLB: .pof -> .svf: its scans are not the programming run of the STAPL file of the same input (PROGRAM): ";
    const std::vector<std::string> jam = played(planted[".jam"], dir.path() / "a.svf");
    ASSERT_GE(jam.size(), 2u) << testing::PrintToString(jam);
    EXPECT_EQ(jam[0].rfind(not_program, 0), 0u) << jam[0];
    EXPECT_THAT(jam[0], testing::HasSubstr(" where it plays 1, first difference at line 1 "));
    EXPECT_EQ(jam[1].rfind("BSROLB: .pof -> .jam: PROGRAM ends with exit 100 on the chain that answers the expected "
                           "bits",
                           0),
              0u)
        << jam[1];
    EXPECT_THAT(jam[1], testing::HasSubstr("a compressed initialiser"));
    const std::vector<std::string> svf = played(dir.path() / "a.jam", planted[".svf"]);
    ASSERT_EQ(svf.size(), 1u) << testing::PrintToString(svf);
    EXPECT_EQ(svf[0].rfind(not_program, 0), 0u) << svf[0];
    // As many scans as PROGRAM plays, one of the array's 1,288-bit scans the first that differs.
    EXPECT_TRUE(std::regex_search(
        svf[0], std::regex(": ([0-9]+) lines where it plays \\1, first difference at line [0-9]+ \\(SDR 1288 TDI \\(")))
        << svf[0];
}

// The hexadecimal of `bytes`, upper case.
std::string upper_hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) text += {"0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 15]};
    return text;
}

// The SVF text with the TDI of its PROGRAM section's scans `i` to
// `i + count - 1` and `j` to `j + count - 1` (from 0, i + count <= j) of
// `bits` bits swapped: two word lines (of a register shifted in `count`
// slices) programmed in each other's place.
std::string program_scans_swapped(const std::string& svf, size_t bits, size_t i, size_t j, size_t count) {
    const std::string scan = "SDR " + std::to_string(bits) + " TDI (";
    std::vector<std::pair<size_t, size_t>> tdi;  // where each scan's digits start and end
    for (size_t at = svf.find(scan, svf.find("\n!PROGRAM\n")); at != std::string::npos && tdi.size() < j + count;
         at = svf.find(scan, at + 1))
        tdi.emplace_back(at + scan.size(), svf.find(')', at));
    if (i + count > j || tdi.size() < j + count) return {};
    std::string swapped;
    size_t done = 0;
    for (size_t k = 0; k < tdi.size(); ++k) {
        const size_t other = k < i || k >= j + count ? k : k < i + count ? j + (k - i) : k >= j ? i + (k - j) : k;
        swapped += svf.substr(done, tdi[k].first - done) +
                   svf.substr(tdi[other].first, tdi[other].second - tdi[other].first);
        done = tdi[k].second;
    }
    return swapped + svf.substr(done);
}

// The tag lists of the first record of `from` ("sof", "pof"), lent to the
// first record of `device` for the lender's life (none: nothing lent): a
// device whose records give no tag list has no container file the reader
// takes, and with its family's lists it has.
class LENT_TAG_LISTS {
public:
    LENT_TAG_LISTS(const ZOD_AVOICE* device, const char* from) {
        const ZOD_AVOICE* lender = from != nullptr ? ZOD_AVOICE_INDEX::lookup_device(from) : nullptr;
        if (lender == nullptr) return;
        m_record = kvt_sweep_refusals::records_of(*device)->front();
        PGMIO_PTAG_LIST_MAP lists;
        for (const char* kind : {"sof", "pof"})
            lists[kind] = kvt_sweep_refusals::records_of(*lender)->front()->get_ptag_list(kind);
        m_record->set_ptag_list(lists);
    }
    ~LENT_TAG_LISTS() {
        if (m_record != nullptr) m_record->set_ptag_list({});
    }
    LENT_TAG_LISTS(const LENT_TAG_LISTS&) = delete;
    LENT_TAG_LISTS& operator=(const LENT_TAG_LISTS&) = delete;

private:
    PGMIO_PCF_FILE_INFO* m_record = nullptr;
};

// The programming data of a column-class device read back into its design
// by tools/columnmap.py, which takes the record's JEDEC map and each
// column class's register layout from their formats and shares no code
// with vellum's map or writers: one device of each family brenna writes
// with a map, of a .sof (where the family takes one) and of a .pof, the
// first design and a range design: the PROGRAM scans of the .svf give the
// image bit for bit. The families:
// OLVAN7000B (BSROLB) and OLVAN7000AE, the register of upper rows, GIA
// bits and lower rows, one scan per word line: each die of OLVAN7000AE,
// for each lays its LAB rows in an order of its own (OLVAN7000AED1's 16
// packed, OLVAN7000AED2's 32 spread, OLVAN7000AED3's 2 in plain order;
// the last two, whose records give no tag list for a file kind, with
// OLVAN7000AED1's lent for the case: the same packets of a 1024-bit
// image); OLVAN7000A (OLVAN7128AD1), two passes per word line; LCV2, 16
// slices of 32 bits per row; GALLOCH (LCV8), 2048 slices of 16 bits per
// page, the low half of each word first. The same file with two word
// lines' scans swapped (BSROLB's and the OLVAN7000AE dies' word lines 2
// and 3; OLVAN7128AD1's first pass of columns 2 and 3, the first its map
// loads; LCV2's rows 1 and 2; LCV8's first two
// words, its only page with data) reads back as another design.
// OLVAN3000A and OLVAN7000S are not here: no record of theirs keeps a
// JEDEC map, so their PROGRAM data carry no design to read back.
TEST(KvtDesignFollows, ColumnClassProgramDataReadsBackToItsDesign) {
    struct CASE {
        const char* device;
        size_t scan_bits;   // the data register PROGRAM shifts
        size_t swapped[2];  // the first PROGRAM scans of two word lines that carry design bits
        size_t slices;      // the scans of one word line
        bool sof;           // the family takes an SRAM object file besides the .pof
        // The device whose tag lists the device's first record takes for
        // the case, where its own give none (nullptr: its own).
        const char* tags_of = nullptr;
    };
    test_support::TempDir dir;
    for (const CASE& c : std::vector<CASE>{{"BSROLB", 1288, {0, 1}, 1, true},
                                           {"OLVAN7000AED1", 1288, {0, 1}, 1, true},
                                           {"OLVAN7000AED2", 2568, {0, 1}, 1, true, "OLVAN7000AED1"},
                                           {"OLVAN7000AED3", 168, {0, 1}, 1, true, "OLVAN7000AED1"},
                                           {"OLVAN7128AD1", 640, {4, 6}, 1, true},
                                           {"LCV2", 32, {16, 32}, 16, false},
                                           {"LCV8", 16, {0, 2}, 2, false}}) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr) << c.device;
        const LENT_TAG_LISTS lent(device, c.tags_of);
        const uint64_t bits = kvt_device_sweep::image_bits(kvt_sweep_refusals::records_of(*device)->front());
        for (const char* kind : {"sof", "pof"})
            for (const int design : {0, 1}) {
                if (!c.sof && kind == std::string("sof")) continue;
                SCOPED_TRACE(std::string(c.device) + " " + kind + " design " + std::to_string(design));
                const fs::path input = dir.path() / (std::string("d.") + kind), svf = dir.path() / "d.svf";
                ASSERT_EQ(kvt_device_sweep::write_container(device, input, kind, 0, design, true, 2, 8), "");
                MSG_RECORDER recorder;
                ASSERT_EQ(kvt_run_in_process({"-c", input.string(), svf.string()}).code, 0)
                    << testing::PrintToString(kvt_messages(recorder));
                std::vector<uint8_t> image(bits / 8);
                kvt_device_sweep::fill_design(image.data(), image.size(), design, 2, 8);
                const std::string decode = "/usr/bin/python3 " VELLUM_SOURCE_DIR "/tools/columnmap.py --device " +
                                           std::string(c.device) + " --bits " + std::to_string(bits) + " ";
                const kvt_sweep_judges::SHELL read = kvt_sweep_judges::shell(decode + svf.string());
                ASSERT_EQ(read.code, 0) << read.out;
                EXPECT_EQ(read.out, upper_hex(image) + "\n");
                const std::string swapped = program_scans_swapped(test_support::read_text(svf), c.scan_bits,
                                                                  c.swapped[0], c.swapped[1], c.slices);
                ASSERT_FALSE(swapped.empty());
                test_support::write_text(dir.path() / "swapped.svf", swapped);
                const kvt_sweep_judges::SHELL planted = kvt_sweep_judges::shell(decode + (dir.path() / "swapped.svf").string());
                EXPECT_EQ(planted.code, 0) << planted.out;
                EXPECT_NE(planted.out, upper_hex(image) + "\n");
                fs::remove(input);
                fs::remove(svf);
                fs::remove(dir.path() / "swapped.svf");
            }
    }
}

// The Boolean arrays of a STAPL text as tools/staplcheck.py decodes them
// (compressed ones inflated), one "<name> <hex>" line each, "<name> BAD"
// for one that does not decode; `dir` holds the script.
std::string decoded_arrays(const fs::path& jam, const fs::path& dir) {
    const fs::path script = dir / "arrays.py";
    if (!fs::exists(script))
        test_support::write_text(script, R"PY(import re, sys
sys.path.insert(0, sys.argv[1])
import staplcheck as sc
data = open(sys.argv[2], 'rb').read()
for name in re.findall(r'BOOLEAN\s+(\w+)\s*\[[^]]*\]\s*=', data.decode('latin-1')):
    try:
        print(name, sc.array_bytes(data, name).hex())
    except Exception:
        print(name, 'BAD')
)PY");
    const kvt_sweep_judges::SHELL s = kvt_sweep_judges::shell("/usr/bin/python3 " + brenna_run::quote(script.string()) +
                                                              " " VELLUM_SOURCE_DIR "/tools " +
                                                              brenna_run::quote(jam.string()));
    return std::to_string(s.code) + "\n" + s.out;
}

// Every design's files meet every judge: on BSROLB and OLVAN7128AD1, a
// planted road whose file of a range design keeps one design line of the
// first design's file (the middle one of the design lines in which they
// differ, a STAPL text's CRC redone; of a STAPL text, the first, else the
// one nearest the middle, that changes what its arrays decode to: a line
// of a compressed array may decode to the same data from either design's
// stream, and keeping it changes nothing) fails the sweep for each such file,
// though each still differs from the first design's (the sensitivity judge
// passes it). The .jam of the .sof and of the .pof is planted in ranges 1
// to 4, their .svf in ranges 5 to 8, so that a file's failure is its own:
// a .jam fails where its array no longer inflates (its byte code, held to
// it, does not decode), or where its PROGRAM is not the run its own .svf
// (as brenna wrote it) shifts; an .svf where its scans are not the PROGRAM
// its .jam plays.
TEST(KvtDesignFollows, ARangeDesignsFileWithALineOfTheFirstDesignFailsItsJudges) {
    for (const char* name : {"BSROLB", "OLVAN7128AD1"}) {
        SCOPED_TRACE(name);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr);
        kvt_device_sweep::SWEEP sweep;
        test_support::TempDir first_files;
        std::set<std::string> planted;  // the requests of the planted files, as the judges name them
        sweep.plant([&](const std::string& request, const std::string& design, const fs::path& file) {
            const std::string kind = file.extension().string();
            if ((kind != ".jam" && kind != ".svf") || request.find(" -> ") != request.rfind(" -> ")) return;
            const bool early = design.find(" (range 1 ") != std::string::npos ||
                               design.find(" (range 2 ") != std::string::npos ||
                               design.find(" (range 3 ") != std::string::npos ||
                               design.find(" (range 4 ") != std::string::npos;
            if (!design.empty() && early != (kind == ".jam")) return;
            const fs::path first = first_files.path() / (std::to_string(std::hash<std::string>{}(request)) + kind);
            if (design.empty()) {
                fs::copy_file(file, first, fs::copy_options::overwrite_existing);
                return;
            }
            const std::string a = test_support::read_text(first), b = test_support::read_text(file);
            const std::vector<std::string> x = lines_of(a), y = lines_of(b);
            const std::vector<bool> carries = kvt_device_sweep::design_lines(kind, b);
            std::vector<size_t> differ;
            for (size_t i = 0; i < x.size() && i < y.size(); ++i)
                if (carries[i] && x[i] != y[i]) differ.push_back(i);
            if (differ.empty()) return;
            // The middle one; of a STAPL text, the first one, then from the
            // middle outwards (the first line of a compressed array where
            // the designs part mostly changes its data: one decode each).
            const size_t middle = differ[differ.size() / 2], first_line = differ.front();
            std::stable_sort(differ.begin(), differ.end(), [&](size_t p, size_t q) {
                const auto off = [&](size_t i) { return i == first_line ? 0 : 1 + (i > middle ? i - middle : middle - i); };
                return off(p) < off(q);
            });
            size_t line = middle;
            if (kind == ".jam") {
                const std::string as_written = decoded_arrays(file, first_files.path());
                const fs::path trial = first_files.path() / "trial.jam";
                line = SIZE_MAX;
                for (size_t i : differ) {
                    test_support::write_text(trial, with_line_of(b, a, i, true));
                    if (decoded_arrays(trial, first_files.path()) != as_written) {
                        line = i;
                        break;
                    }
                }
                fs::remove(trial);
                ASSERT_NE(line, SIZE_MAX) << request << design << ": no line of the first design changes its arrays";
            }
            test_support::write_text(file, with_line_of(b, a, line, kind == ".jam"));
            const size_t road = request.find(" -> ");
            planted.insert(request.substr(0, road) + design + request.substr(road));
        });
        sweep.sweep_device(device);
        sweep.judge_kept();
        EXPECT_EQ(planted.size(), 16u);
        // A failure of the file, or of the byte code or SVF file held to it.
        std::set<std::string> failed;
        for (const std::string& w : sweep.wrong())
            for (const std::string& request : planted) {
                const std::string road = request.substr(0, request.size() - 4);
                for (const char* held : {".jam", ".jbc", ".svf"})
                    if (w.rfind(request + ":", 0) == 0 ||
                        (request.substr(request.size() - 4) == ".jam" && w.rfind(road + held + ":", 0) == 0))
                        failed.insert(request);
            }
        EXPECT_EQ(failed, planted) << testing::PrintToString(sweep.wrong());
    }
}

// The files the sweep's judges hold whole to their own design's raw binary
// or image (held_byte_for_byte: the .ttf, .hexout and .rpd of a .sof, the
// .hexout and .rpd of a .pof made of an image, the encrypted .rbf) are
// written again only by the designs that differ from the first in every
// byte they set, and their judge alone sees a writer that froze them. On
// SYNROAD (its .sof and a .pof made of its image, each written again as
// the whole image's design) and OSPELD1 (its .sof, written again as the
// whole image's design and as its option bits' design, and the encrypted
// raw binary), with only those roads and the plain raw binary they are
// held to run: each such file of a later design given the first design's
// bytes fails, named by its design, and nothing else does.
TEST(KvtDesignFollows, AHeldFileWithTheFirstDesignsBytesFailsItsDesign) {
    const std::set<std::string> roads = {".sof -> .rbf",    ".sof -> .rbf (encrypted)", ".sof -> .ttf",
                                         ".sof -> .hexout", ".sof -> .rpd",             ".pof -> .hexout",
                                         ".pof -> .rpd"};
    std::set<std::string> kinds;  // the road kinds of the files planted
    for (const char* name : {"SYNROAD", "OSPELD1"}) {
        SCOPED_TRACE(name);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr);
        kvt_device_sweep::SWEEP sweep;
        sweep.roads_only([&](const std::string& road) { return roads.count(road) != 0; });
        test_support::TempDir first_files;
        std::set<std::string> planted;  // the requests of the planted files, as the judges name them
        sweep.plant([&](const std::string& request, const std::string& design, const fs::path& file) {
            if (!kvt_device_sweep::held_byte_for_byte(request, file.extension().string())) return;
            const fs::path first = first_files.path() / std::to_string(std::hash<std::string>{}(request));
            if (design.empty()) {
                fs::copy_file(file, first, fs::copy_options::overwrite_existing);
                return;
            }
            ASSERT_TRUE(fs::exists(first)) << request << design << ": no file of the first design";
            fs::copy_file(first, file, fs::copy_options::overwrite_existing);
            const size_t road = request.find(" -> ");
            planted.insert(request.substr(0, road) + design + request.substr(road));
            kinds.insert(kvt_sweep_judges::road_kind(request));
        });
        sweep.sweep_device(device);
        sweep.judge_kept();
        std::set<std::string> failed;
        for (const std::string& w : sweep.wrong()) {
            const auto named = std::find_if(planted.begin(), planted.end(),
                                            [&](const std::string& request) { return w.rfind(request + ": ", 0) == 0; });
            EXPECT_NE(named, planted.end()) << "not planted: " << w;
            if (named != planted.end()) failed.insert(*named);
        }
        EXPECT_EQ(failed, planted) << testing::PrintToString(sweep.wrong());
        std::cout << name << ": " << planted.size() << " files planted: " << testing::PrintToString(planted) << "\n";
    }
    // Every kind of file held whole was planted.
    std::set<std::string> held = roads;
    held.erase(".sof -> .rbf");
    EXPECT_EQ(kinds, held);
}

}  // namespace kvt_design_follows_test

