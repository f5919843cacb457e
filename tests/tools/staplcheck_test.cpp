// tools/staplcheck.py, the checker of the STAPL writer's text (".jam") and
// IEEE 1532 (".isc") files that shares no code with vellum: run by
// /usr/bin/python3 on small files written here by hand, with their CRCs
// from the library's engine, and on copies with one mistake each.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "progshared/crc_engine.h"
#include "support/test_support.h"

namespace staplcheck_test {

namespace {

namespace fs = std::filesystem;

struct CHECK {
    int code = -1;
    std::string out;
};

CHECK staplcheck(const std::string& args) {
    const std::string command =
        "/usr/bin/python3 " + (fs::path(VELLUM_SOURCE_DIR) / "tools" / "staplcheck.py").string() + " " + args + " 2>&1";
    int status = 0;
    CHECK c;
    c.out = test_support::command_output(command, status);
    c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

uint16_t x25(const std::string& text) {
    return uint16_t(pgmio_crc16_x25().compute(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string hex(unsigned value, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, value);
    return b;
}

// The STAPL text `body` closed by its CRC statement.
std::string with_crc(const std::string& body) { return body + "CRC " + hex(x25(body), 4) + ";\n"; }

// `text` with the first `from` replaced by `to` (which must be there).
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A program in the shape of the writer's files: notes, an action, a data
// block with the shared declarations, a hex, a binary, a value list and a
// compressed array (18 zero bytes: the 32-bit length, three literal zero
// bytes, then copies (3, 3), (6, 6) and (12, 6) with 2-, 3- and 4-bit
// distances), and two procedures.
const char* const PROGRAM = R"(' a hand-written program
NOTE "CREATOR" "staplcheck test";
NOTE "DEVICE" "TESTDEV";
ACTION PROGRAM = DO_PROGRAM, DO_VERIFY OPTIONAL;
DATA GLOBAL_DATA;
BOOLEAN A96[1];
INTEGER A97 = 1;
BOOLEAN A21[10] = $
3FF;

BOOLEAN A172[144] = @
I00000000u3q6aD0;

BOOLEAN A5[5] = #10110;
INTEGER A197[3] = 1, -2, 3;
INTEGER V0 = 1;
BOOLEAN V1 = 0;
ENDDATA;
PROCEDURE DO_VERIFY USES GLOBAL_DATA;
	DRSCAN 144, A172[143..0], COMPARE A172, A172, V1;
ENDPROC;
PROCEDURE DO_PROGRAM USES GLOBAL_DATA, DO_VERIFY;
	INTEGER I;
	IRSCAN 10, $3FF;
	FOR I = 0 TO 2;
		LET A197[I] = A197[I] + V0;
	NEXT I;
	WAIT IDLE, 100 CYCLES, 1000 USEC, IDLE;
	IF V0 == 1 THEN GOTO DONE;
	CALL DO_VERIFY;
DONE:
	PRINT "done ", V0, CHR$(10);
	EXIT 0;
ENDPROC;
)";

// A file for the checker, the arguments it is checked with and the problem
// it must report (a text of one of its lines; empty: the file is sound).
struct CASE {
    const char* name;
    std::string text;
    std::string args;
    const char* problem;
};

class StaplCheck : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::string write(const std::string& name, const std::string& text) {
        test_support::write_text(dir / name, text);
        return "'" + (dir / name).string() + "'";
    }

    // Checks the cases with one run of the checker per argument set: each
    // case's lines (those naming its file) hold its problem or are none,
    // and a run exits 1 exactly when one of its files has a problem.
    void check(const std::vector<CASE>& cases, const std::string& extension) {
        std::map<std::string, std::vector<size_t>> runs;
        for (size_t i = 0; i < cases.size(); ++i) runs[cases[i].args].push_back(i);
        for (const auto& [args, members] : runs) {
            std::string files;
            bool any_problem = false;
            for (size_t i : members) {
                files += " " + write(std::to_string(i) + extension, cases[i].text);
                any_problem = any_problem || *cases[i].problem != '\0';
            }
            const CHECK c = staplcheck(args + files);
            EXPECT_EQ(c.code, any_problem ? 1 : 0) << args << ": " << c.out;
            for (size_t i : members) {
                const std::string tag = "staplcheck: " + (dir / (std::to_string(i) + extension)).string() + ":";
                std::string lines;
                for (size_t at = c.out.find(tag); at != std::string::npos; at = c.out.find(tag, at + 1))
                    lines += c.out.substr(at, c.out.find('\n', at) - at + 1);
                if (*cases[i].problem == '\0')
                    EXPECT_EQ(lines, "") << cases[i].name;
                else
                    EXPECT_NE(lines.find(cases[i].problem), std::string::npos) << cases[i].name << ": " << c.out;
            }
        }
    }
};

TEST_F(StaplCheck, ProgramAndCopiesWithOneMistakeEach) {
    const std::string good = with_crc(PROGRAM);
    const std::vector<CASE> cases = {
        {"sound", good, "", ""},
        {"one hex digit changed", replaced(good, "$\n3FF", "$\n3FE"), "", "CRC "},
        {"one compressed character changed", replaced(good, "u3q6aD0", "u3q6aE0"), "", "CRC "},
        {"no CRC statement", PROGRAM, "", "the last line is not \"CRC hhhh;\""},
        {"a CRC statement inside", with_crc(replaced(PROGRAM, "ENDDATA;", "ENDDATA;\nCRC 0000;")),
         "", "a CRC statement before the last line"},
        {"CRC line without its line feed", good.substr(0, good.size() - 1), "", "the last line is not"},
        {"carriage return", with_crc(replaced(PROGRAM, "ENDDATA;\n", "ENDDATA;\r\n")), "", "carriage return in the line"},
        {"a second declaration", with_crc(replaced(PROGRAM, "BOOLEAN V1 = 0;", "BOOLEAN V1 = 0;\nINTEGER V0;")),
         "", "'V0' is declared again (INTEGER on line 16)"},
        {"a second declaration in other case", with_crc(replaced(PROGRAM, "INTEGER I;", "INTEGER I;\nINTEGER a21;")),
         "", "'a21' is declared again"},
        {"a procedure name declared as a variable", with_crc(replaced(PROGRAM, "INTEGER I;", "INTEGER I;\nINTEGER DO_VERIFY;")),
         "", "'DO_VERIFY' is declared again (PROCEDURE"},
        {"used before its declaration", with_crc(replaced(PROGRAM, "INTEGER A97 = 1;", "INTEGER A97 = V0;")),
         "", "'V0' is used before it is declared"},
        {"never declared", with_crc(replaced(PROGRAM, "+ V0;", "+ V9;")), "", "'V9' is used before it is declared"},
        {"a procedure used as a value", with_crc(replaced(PROGRAM, "+ V0;", "+ DO_VERIFY;")), "", "is a procedure, not a variable"},
        {"hex one digit short", with_crc(replaced(PROGRAM, "$\n3FF", "$\nFF")), "", "A21[10]: 2 hexadecimal digits, 3 needed"},
        {"hex first digit over its bits", with_crc(replaced(PROGRAM, "$\n3FF", "$\n7FF")), "", "first digit 7 holds more than 2 bits"},
        {"binary one digit short", with_crc(replaced(PROGRAM, "#10110", "#1011")), "", "A5[5]: 4 binary digits"},
        {"value list one short", with_crc(replaced(PROGRAM, "1, -2, 3;", "1, -2;")), "", "A197[3]: 2 values"},
        {"compressed data for more bits", with_crc(replaced(PROGRAM, "A172[144]", "A172[152]")),
         "", "compressed data of 18 bytes, 19 needed"},
        {"compressed data cut", with_crc(replaced(PROGRAM, "u3q6aD0", "u3q6aD")), "", "compressed data: "},
        {"compressed length field changed", with_crc(replaced(PROGRAM, "I00000000u3q6aD0", "J00000000u3q6aD0")),
         "", "the stream ends inside a token"},
        {"no ENDPROC", with_crc(replaced(PROGRAM, "\tEXIT 0;\nENDPROC;\n", "\tEXIT 0;\n")), "", "PROCEDURE DO_PROGRAM is not closed"},
        {"no ENDDATA", with_crc(replaced(PROGRAM, "ENDDATA;\n", "")), "", "PROCEDURE inside DATA GLOBAL_DATA"},
        {"a missing ';'", with_crc(replaced(PROGRAM, "EXIT 0;", "EXIT 0")), "", "'ENDPROC' inside a statement"},
        {"GOTO to no label", with_crc(replaced(PROGRAM, "GOTO DONE", "GOTO DONE2")), "", "GOTO DONE2: no such label"},
        {"CALL of no procedure", with_crc(replaced(PROGRAM, "CALL DO_VERIFY", "CALL DO_ERASE")), "", "CALL: no procedure 'DO_ERASE'"},
        {"ACTION of no procedure", with_crc(replaced(PROGRAM, "DO_VERIFY OPTIONAL", "DO_ERASE OPTIONAL")),
         "", "ACTION PROGRAM: no procedure 'DO_ERASE'"},
        {"NEXT of another variable", with_crc(replaced(PROGRAM, "NEXT I;", "NEXT V0;")), "", "NEXT V0 does not close"},
        {"unknown statement", with_crc(replaced(PROGRAM, "WAIT IDLE", "WAITS IDLE")), "", "unknown statement 'WAITS'"},
        {"a scan outside a procedure", with_crc(replaced(PROGRAM, "ENDDATA;\n", "ENDDATA;\nIRSCAN 10, $3FF;\n")),
         "", "IRSCAN outside a procedure"},
        {"a reserved word declared", with_crc(replaced(PROGRAM, "INTEGER I;", "INTEGER I;\nINTEGER IDLE;")), "", "'IDLE' is a reserved word"},
        {"string not closed", with_crc(replaced(PROGRAM, "\"done \"", "\"done ")), "", "string not closed"},
    };
    check(cases, ".jam");
}

// A program in the shape of the engine's files: data blocks first, then
// procedures that name in USES the data blocks whose variables they use and
// the procedures they call; an action and a call name procedures that come
// later in the text.
const char* const USES_PROGRAM = R"(ACTION PROGRAM = P_MAIN, P_EXIT;
DATA DEVICE_DATA;
INTEGER J0[2] = 5, 7;
ENDDATA;
DATA TEMP_DATA;
INTEGER V42 = 0;
ENDDATA;
PROCEDURE P_MAIN USES DEVICE_DATA, TEMP_DATA, P_SUB;
	INTEGER K;
	K = J0[1];
	IF (V42 == 0) THEN CALL P_SUB;
ENDPROC;
PROCEDURE P_SUB USES TEMP_DATA, P_LATER;
	V42 = 1;
	CALL P_LATER;
ENDPROC;
PROCEDURE P_LATER;
ENDPROC;
PROCEDURE P_EXIT USES TEMP_DATA;
	EXIT V42;
ENDPROC;
)";

TEST_F(StaplCheck, NamesAreDefinedOnceAndSeenWhereTheyAreUsed) {
    const std::string good = with_crc(USES_PROGRAM);
    auto bad = [&](const std::string& from, const std::string& to) { return with_crc(replaced(USES_PROGRAM, from, to)); };
    const std::vector<CASE> cases = {
        {"sound", good, "", ""},
        {"CALL of no procedure", bad("CALL P_LATER;", "CALL P_NONE;"), "", "CALL: no procedure 'P_NONE'"},
        {"USES of no block", bad("USES TEMP_DATA, P_LATER", "USES TEMP_DAT, P_LATER"), "",
         "USES of P_SUB: no block 'TEMP_DAT'"},
        {"ACTION of no procedure", bad("P_MAIN, P_EXIT;", "P_MAIN, P_QUIT;"), "",
         "ACTION PROGRAM: no procedure 'P_QUIT'"},
        {"a second PROCEDURE of one name", bad("PROCEDURE P_LATER;\nENDPROC;\n",
                                                "PROCEDURE P_LATER;\nENDPROC;\nPROCEDURE p_later;\nENDPROC;\n"),
         "", "'p_later' is declared again (PROCEDURE on line 17)"},
        {"never declared", bad("K = J0[1];", "K = J9[1];"), "", "'J9' is used before it is declared"},
        {"a data block the procedure does not use", bad("USES DEVICE_DATA, TEMP_DATA, P_SUB", "USES TEMP_DATA, P_SUB"),
         "", "'J0' of data block DEVICE_DATA: procedure P_MAIN does not name DEVICE_DATA in USES"},
        {"another procedure's variable", bad("\tV42 = 1;", "\tV42 = 1;\n\tK = 2;"), "",
         "'K' is a variable of procedure P_MAIN, not of P_SUB"},
        {"a call the USES list does not name", bad("USES TEMP_DATA, P_LATER", "USES TEMP_DATA"), "",
         "CALL P_LATER: not in the USES list of procedure P_SUB"},
        {"a call after THEN the USES list does not name", bad("TEMP_DATA, P_SUB;", "TEMP_DATA;"), "",
         "CALL P_SUB: not in the USES list of procedure P_MAIN"},
    };
    check(cases, ".jam");
}

// Players differ on a FOR whose end lies before its start (some run it no
// time, some once), and some do not know RETURN. A loop whose end is not
// provably at or past its start (numbers, and variables that keep the
// number they are declared with) must be guarded by IF (...) THEN GOTO
// lines right before it whose label follows its NEXT and whose condition is
// false only where the loop runs. N is assigned, so its value is not known;
// V1 keeps its 0.
const char* const LOOP_PROGRAM = R"(ACTION A = P;
DATA D;
INTEGER N = 4;
INTEGER K = 0;
INTEGER V1 = 0;
INTEGER I = 0;
ENDDATA;
PROCEDURE P USES D;
	N = N + K;
	IF (N < 1) THEN GOTO SKIP1;
	FOR I = 0 TO N - 1;
		K = K + I;
	NEXT I;
	SKIP1: FOR I = 0 TO V1;
		K = K + 1;
	NEXT I;
	FOR I = 3 TO 0 STEP -1;
		K = K + 1;
	NEXT I;
	FOR I = 2 TO 2 * 4 - 1;
		K = K + 1;
	NEXT I;
ENDPROC;
)";

TEST_F(StaplCheck, LoopsThatMayRunNoTimeAreGuardedAndNoReturn) {
    auto with = [](const std::string& from, const std::string& to) { return with_crc(replaced(LOOP_PROGRAM, from, to)); };
    const char* const unguarded = "FOR I in procedure P may run no time, which players read apart";
    const std::vector<CASE> cases = {
        {"sound", with_crc(LOOP_PROGRAM), "", ""},
        {"no guard", with("\tIF (N < 1) THEN GOTO SKIP1;\n", ""), "", unguarded},
        {"a guard that lets the empty loop through", with("IF (N < 1)", "IF (N < 0)"), "", unguarded},
        {"a guard whose label is inside the loop",
         with("\t\tK = K + I;\n\tNEXT I;\n\tSKIP1: ", "\t\tSKIP1: K = K + I;\n\tNEXT I;\n\t"), "", unguarded},
        {"a statement between the guard and the loop",
         with("THEN GOTO SKIP1;\n", "THEN GOTO SKIP1;\n\tK = 0;\n"), "", unguarded},
        {"a guard in other words", with("IF (N < 1)", "IF (1 > N)"), "", ""},
        {"a guard of two conditions", with("IF (N < 1)", "IF ((K == 5) || (N <= 0))"), "", ""},
        {"two guards, one of them proving", with("\tIF (N < 1) THEN GOTO SKIP1;\n",
                                                 "\tIF (K > 3) THEN GOTO SKIP1;\n\tIF (N - 1 < 0) THEN GOTO SKIP1;\n"),
         "", ""},
        {"a bound of a variable that something assigns", with("\tN = N + K;\n", "\tN = N + K;\n\tV1 = K;\n"), "",
         unguarded},
        {"an end of numbers before the start", with("FOR I = 2 TO 2 * 4 - 1;", "FOR I = 2 TO 1;"), "", unguarded},
        {"a negative step over an unknown end", with("FOR I = 3 TO 0 STEP -1;", "FOR I = 3 TO N STEP -1;"), "",
         unguarded},
        {"RETURN", with("\tN = N + K;\n", "\tN = N + K;\n\tIF (N > 9) THEN RETURN;\n"), "",
         "RETURN, which players may not know"},
    };
    check(cases, ".jam");
}

// A template of the STAPL writer: every region is checked, its control
// lines left out; the variables of the generated sections are unknown
// unless --at-least gives their least value.
TEST_F(StaplCheck, TemplateRegionsAreCheckedForLoopsAndReturn) {
    const std::string tmpl = R"(#GENERATE NOTES
DATA TEMP_DATA;
#GENERATE TEMP
INTEGER J = 0;
ENDDATA;
#IF SFL
PROCEDURE L1 USES TEMP_DATA;
	FOR J = 0 TO V1;
		PRINT J;
	NEXT J;
ENDPROC;
#ELSE
PROCEDURE L1 USES TEMP_DATA;
	IF (V7 < 1) THEN GOTO DONE;
	FOR J = 0 TO V7 - 1;
		PRINT J;
	NEXT J;
	DONE: J = 0;
ENDPROC;
#ENDIF
)";
    const std::vector<CASE> cases = {
        {"every region sound with V1's least value", tmpl, "--template --at-least V0=1,V1=0", ""},
        {"V1 unknown", tmpl, "--template", "FOR J in procedure L1 may run no time"},
        {"a region with an unguarded loop", replaced(tmpl, "\tIF (V7 < 1) THEN GOTO DONE;\n", ""),
         "--template --at-least V1=0", "FOR J in procedure L1 may run no time"},
        {"a region with RETURN", replaced(tmpl, "DONE: J = 0;", "DONE: RETURN;"), "--template --at-least V1=0",
         "RETURN, which players may not know"},
    };
    check(cases, ".tmpl");
}

// The writer's installed templates and the engine's procedure library
// hold no RETURN and no loop that may run no time unguarded, in any region
// (GLOBAL declares V0, the device count, and V1, the last device index).
TEST_F(StaplCheck, InstalledTemplatesGuardEveryLoop) {
    std::string files;
    for (const char* name : {"jam2.jam", "jam2_ic.jam", "jam2_api.jam"})
        files += " '" + (fs::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / "stapl" / name).string() + "'";
    const CHECK c = staplcheck("--template --at-least V0=1,V1=0" + files);
    EXPECT_EQ(c.code, 0) << c.out;
    EXPECT_EQ(c.out, "");
}

// The "@" form is decoded by the checker's own decoder: the streams below
// were built token by token (bit fields least significant bit first, six
// bits a character, "0"-"9", "A"-"Z", "a"-"z", "_", "@").
TEST_F(StaplCheck, CompressedInitialisersDecodeToTheirDeclaredSize) {
    struct DECLARATION {
        const char* name;
        const char* text;
        const char* problem;  // empty: sound
    } declarations[] = {
        {"18 zero bytes", "BOOLEAN A172[144] = @\nI00000000u3q6aD0;", ""},
        {"the last byte partly used", "BOOLEAN A172[137] = @\nI00000000u3q6aD0;", ""},
        // Length 4: literals A5 5A C3, then 3C and the two 0xFF bytes a
        // literal token carries past the data.
        {"a last literal token past the data", "BOOLEAN A177[32] = @\n40000eKj66F@@F0;", ""},
        // Length 203: literals 01 02 03, then a copy of 200 bytes from
        // distance 1, which overlaps what it produces.
        {"an overlapping copy", "BOOLEAN A177[1624] = @\nB30008016O83;", ""},
        {"an overlapping copy for one byte less", "BOOLEAN A177[1616] = @\nB30008016O83;",
         "compressed data of 203 bytes, 202 needed"},
        {"a copy from before the data", "BOOLEAN A172[144] = @\nI00000000u3y6aD0;", "a copy from distance 7 after 6 bytes"},
        {"a byte after the last token", "BOOLEAN A172[144] = @\nI00000000u3q6aD000;", "1 unused bytes after the last token"},
        {"unused bits of the last character set", "BOOLEAN A177[32] = @\n40000eKj66F@@FG;", "unused bits are not 0"},
        {"a character that makes no whole byte", "BOOLEAN A172[144] = @\nI00000000u3q6aD0G;", "do not make whole bytes"},
        {"the form on an integer array", "INTEGER A172[144] = @\nI00000000u3q6aD0;", "@ form is for Boolean arrays"},
    };
    std::vector<CASE> cases;
    for (const DECLARATION& d : declarations)
        cases.push_back({d.name, with_crc(std::string("DATA D;\n") + d.text + "\nENDDATA;\n"), "", d.problem});
    check(cases, ".jam");
}

// An ISC file as the writer lays it out: `initialize` and `repeat` hold the
// array block's items (each a word, or a piece of a word split around its
// user-code bits); a non-empty `repeat` follows in a REPEAT block.
std::string isc_file(const std::vector<std::string>& initialize, const std::vector<std::string>& repeat,
                     const std::string& data_crc, bool regtest) {
    std::string t = regtest ? "" : "-- legal text\n-- of two lines\n\n\n-- POF file name  : /work/x.pof";
    t += "\n\n\n\nIEEE_1532_DATA\n(\nHeader\n(\n STD_Version STD_1532_2001\n";
    if (!regtest) t += " Creation_Date 20261214.1015\n Creator \"Tessaly Zenit 1.0 1532 Data file generator\"\n";
    t += " Entity PKG100\n)\nDATA array\n (\n INITIALIZE\n  (\n\t ";
    auto items = [&t](const std::vector<std::string>& v) {
        for (size_t i = 0; i < v.size(); ++i) t += (i ? ",\n\t " : "") + v[i];
    };
    items(initialize);
    if (!repeat.empty()) {
        t += "\n  )\n REPEAT\n  (\n\t ";
        items(repeat);
    }
    t += "\n  )\n DATA_CRC ( " + data_crc + " )\n ),\nDATA usercode\n (\n\tINITIALIZE ( 1234ABCD )\n )\n)";
    // The file CRC: the lines before the closing ")" line, line feeds left out.
    std::string covered;
    for (char ch : t.substr(0, t.rfind('\n')))
        if (ch != '\n') covered += ch;
    return t + "\n" + hex(x25(covered), 4);
}

TEST_F(StaplCheck, IscKeywordsNestingDataCrcAndFileCrc) {
    // Nine 8-bit words "1" to "9": the array CRC of the nine bytes
    // "123456789" lowest bit first from 0 is EC5FF72C.
    const std::vector<std::string> digits = {"31", "32", "33", "34", "35", "36", "37", "38", "39"};
    // 34 words of 12 bits, k * 0x9E5 + 0x123; word 2 (4ED) holds user-code
    // bits 10, 9, 8 and 5, so it is written as bits 11, 10-8, 7-6, 5 and
    // 4-0, and its CRC covers the eight other bits.
    std::vector<std::string> words;
    for (unsigned k = 0; k < 34; ++k) words.push_back(hex((k * 0x9E5 + 0x123) & 0xFFF, 3));
    ASSERT_EQ(words[2], "4ED");
    std::vector<std::string> split = {words[0], words[1], "0", "4", "3", "1", "0D"};
    split.insert(split.end(), words.begin() + 3, words.begin() + 32);
    const std::vector<std::string> rest(words.begin() + 32, words.end());
    const std::string repeat_file = isc_file(split, rest, "34A6523C", false);
    const std::string masked_file = isc_file(split, rest, "04A0BDB1", false);
    const std::string nine = isc_file(digits, {}, "EC5FF72C", true);

    std::vector<CASE> cases = {
        {"nine bytes, regtest form", nine, "", ""},
        {"nine bytes, width given", nine, "--width 8", ""},
        {"REPEAT and a word around its user-code bits", repeat_file, "", ""},
        {"the same, width given", repeat_file, "--width 12", ""},
        {"the same read as 11-bit words", repeat_file, "--width 11", "do not make whole words of 11 bits"},
        // One 16-bit word, B7ED, around user-code bits 10, 9, 8 and 5: no
        // item is a whole word, so every width is tried.
        {"one word in pieces", isc_file({"16", "7", "3", "1", "0D"}, {}, "00000B6D", true), "", ""},
        {"one word in pieces, a piece changed", isc_file({"16", "7", "3", "1", "0C"}, {}, "00000B6D", true), "",
         "DATA_CRC 00000B6D, the array words give"},
        // The same words with bits 0 and 1 of every word cleared before
        // the CRC, as a verify mask does after writing the word.
        {"don't-care bits", masked_file, "--dont-care 0-1", ""},
        {"don't-care bits not named", masked_file, "", "DATA_CRC 04A0BDB1, the array words give 34A6523C"},
        {"DATA_CRC changed", isc_file(digits, {}, "EC5FF72D", true), "", "EC5FF72C (8-bit words)"},
        {"DATA_CRC changed, width given", isc_file(digits, {}, "EC5FF72D", true), "--width 8",
         "DATA_CRC EC5FF72D, the array words give EC5FF72C"},
        {"a word changed", isc_file({"31", "32", "33", "34", "35", "36", "37", "38", "3A"}, {}, "EC5FF72C", true), "",
         "DATA_CRC EC5FF72C"},
        {"REPEAT after 31 words", isc_file({split.begin(), split.end() - 1}, {words[31], words[32], words[33]}, "34A6523C", false), "",
         "(32 before REPEAT)"},
        {"file CRC changed", nine.substr(0, nine.size() - 4) + (nine.substr(nine.size() - 4) == "0000" ? "0001" : "0000"), "",
         "the lines before it give"},
        {"a line feed after the file CRC", nine + "\n", "", "the last line is not a four-digit CRC"},
        {"lower-case word", replaced(nine, "\t 31", "\t 3a"), "", "not upper-case hexadecimal"},
        {"another standard", replaced(repeat_file, "STD_1532_2001", "STD_1532_2002"), "", "STD_Version is not STD_1532_2001"},
        {"a short creation date", replaced(repeat_file, "20261214.1015", "2026121.1015"), "", "Creation_Date is not YYYYMMDD.HHMM"},
        {"no Header", replaced(repeat_file, "Header", "Headr"), "", "'Headr' where Header belongs"},
        {"no DATA_CRC", replaced(repeat_file, " DATA_CRC ( 34A6523C )\n", ""), "", "')' where DATA_CRC belongs"},
        {"a short user code", replaced(repeat_file, "1234ABCD", "1234ABC"), "", "the user code is not eight hexadecimal digits"},
    };
    for (CASE& k : cases) k.args = "--isc " + k.args;
    check(cases, ".isc");
}

TEST_F(StaplCheck, UsageAndUnreadableFiles) {
    const CHECK help = staplcheck("--help");
    EXPECT_EQ(help.code, 0) << help.out;
    EXPECT_NE(help.out.find("--isc"), std::string::npos) << help.out;
    EXPECT_EQ(staplcheck("").code, 2);
    EXPECT_EQ(staplcheck("--isc --dont-care 3-1 x.isc").code, 2);
    const CHECK missing = staplcheck("'" + (dir / "none.jam").string() + "'");
    EXPECT_EQ(missing.code, 1) << missing.out;
    EXPECT_NE(missing.out.find("none.jam"), std::string::npos) << missing.out;
}

}  // namespace

}  // namespace staplcheck_test
