// tools/staplplay.py, the STAPL player that shares no code with vellum (it
// plays an action of a ".jam" against a simulated chain and prints the
// chain's scans; with --svf it prints an SVF file's scans in the same
// lines): run by /usr/bin/python3 on small programs written here by hand,
// closed by their CRC from the library's engine, and on copies with one
// mistake each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "progshared/crc_engine.h"
#include "support/test_support.h"

namespace staplplay_test {

namespace fs = std::filesystem;

struct PLAY {
    int code = -1;
    std::string out;  // stdout and stderr
};

// The STAPL text `body` closed by its CRC statement.
std::string with_crc(const std::string& body) {
    const uint16_t crc =
        uint16_t(pgmio_crc16_x25().compute(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    char line[16];
    std::snprintf(line, sizeof line, "CRC %04X;\n", unsigned(crc));
    return body + line;
}

class StaplPlay : public testing::Test {
protected:
    // Runs the player once per argument list, all at once (each run starts
    // its own interpreter), and gives back each run's exit code and output.
    // The same runs are played once more one after another in a single
    // process (`--jobs`), each of which must give the same output and code
    // as its own process: whatever one run leaves behind (a refusal, wrong
    // usage, a flipped or stopped action) reaches none after it.
    std::vector<PLAY> run_all(const std::vector<std::string>& runs) {
        const std::string player = (fs::path(VELLUM_SOURCE_DIR) / "tools" / "staplplay.py").string();
        std::string script, jobs;
        for (size_t i = 0; i < runs.size(); ++i) {
            const std::string out = (m_dir / ("run" + std::to_string(i))).string();
            script += "( /usr/bin/python3 '" + player + "' " + runs[i] + " >'" + out + ".out' 2>&1; echo $? >'" + out +
                      ".code' ) &\n";
            // `--jobs` splits at blanks: the quotes around the test's paths
            // (which have no blanks) go.
            std::string args = runs[i];
            std::erase(args, '\'');
            jobs += out + ".jout " + out + ".jcode " + args + "\n";
        }
        test_support::write_text(m_dir / "jobs.txt", jobs);
        test_support::write_text(m_dir / "runs.sh", script + "/usr/bin/python3 '" + player + "' --jobs '" +
                                                        (m_dir / "jobs.txt").string() + "' &\nwait\n");
        int status = 0;
        test_support::command_output("sh '" + (m_dir / "runs.sh").string() + "'", status);
        EXPECT_EQ(status, 0);
        std::vector<PLAY> plays(runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            const std::string out = (m_dir / ("run" + std::to_string(i))).string();
            plays[i].out = test_support::read_text(out + ".out");
            plays[i].code = std::stoi(test_support::read_text(out + ".code"));
            EXPECT_EQ(test_support::read_text(out + ".jout"), plays[i].out) << "--jobs: " << runs[i];
            EXPECT_EQ(test_support::read_text(out + ".jcode"), std::to_string(plays[i].code) + "\n")
                << "--jobs: " << runs[i];
            for (const char* ext : {".out", ".code", ".jout", ".jcode"}) fs::remove(out + ext);
        }
        fs::remove(m_dir / "jobs.txt");
        return plays;
    }
    // Writes `text` to the test's file `name`; gives its quoted path.
    std::string file(const std::string& name, const std::string& text) {
        test_support::write_text(m_dir / name, text);
        return "'" + (m_dir / name).string() + "'";
    }
    test_support::TempDir m_dir;
};

struct CASE {
    const char* name;
    const char* body;  // the program without its CRC line
    const char* args;  // after the file name
    const char* out;
    int code;
};

// One small program per kind of statement; the lines are what a chain sees
// (whole-chain scans with their padding, waits, states) and what the
// program prints.
const CASE k_statements[] = {
    {"scans with their padding: padding without data is ones (PREIR and PREDR alike), padding lies below "
     "the scan (shifted first), a literal widens, an array gives its low bits",
     R"(ACTION A = P;
DATA D;
BOOLEAN I10[10] = $002;
BOOLEAN W[12] = #101100111000;
BOOLEAN T[4] = #0110;
ENDDATA;
PROCEDURE P USES D;
    IRSCAN 10, I10[9..0];
    PREIR 3;
    POSTIR 2, #01;
    IRSCAN 10, $3FF;
    PREDR 2;
    POSTDR 4, T[3..0];
    DRSCAN 12, W[11..0];
    DRSCAN 6, $1;
    PREDR 0;
    POSTDR 0;
    DRSCAN 4, W;
ENDPROC;
)",
     "A",
     "SIR 10 TDI (002)\nSIR 15 TDI (3FFF)\nSDR 18 TDI (1ACE3)\nSDR 12 TDI (607)\nSDR 4 TDI (8)\nEXIT 0\n", 0},
    {"POSTDR without data shifts ones after the scan's own bits",
     R"(ACTION A = P;
PROCEDURE P;
    POSTDR 8;
    DRSCAN 4, $0;
ENDPROC;
)",
     "A", "SDR 12 TDI (FF0)\nEXIT 0\n", 0},
    {"types: BOOL() makes a Boolean of an integer expression, INT() an integer of a Boolean one; the literals "
     "0 and 1 serve either type; comparisons are Boolean",
     R"(ACTION A = P;
BOOLEAN X[4];
BOOLEAN B = 1;
INTEGER I[2] = 0, 1;
INTEGER N = 6;
PROCEDURE P;
    FOR N = 0 TO 3;
        X[N] = BOOL((6 >> N) & 1);
    NEXT N;
    I[0] = INT(X[1]) + INT(N > 2);
    B = 0;
    B = (I[0] == 2) && X[2];
    X[3] = B;
    PRINT X[3..0], " ", I[0], " ", I[1];
ENDPROC;
)",
     "A", "PRINT E 2 1\nEXIT 0\n", 0},
    {"waits and states: the wait state defaults to IDLE and the end state to the wait state",
     R"(ACTION A = P;
INTEGER N = 4;
PROCEDURE P;
    STATE RESET;
    STATE RESET IDLE DRPAUSE;
    WAIT IDLE, 1 CYCLES, IDLE;
    WAIT 100 USEC;
    WAIT N * 2 CYCLES, 3 USEC;
    WAIT DRPAUSE, 5 CYCLES, IDLE;
    IRSTOP IRPAUSE;
    DRSTOP IDLE;
    TRST OFF;
    FREQUENCY 1000000;
ENDPROC;
)",
     "A",
     "STATE RESET\nSTATE RESET IDLE DRPAUSE\nWAIT IDLE 1 TCK\nWAIT IDLE 100 USEC\nWAIT IDLE 8 TCK 3 USEC\n"
     "WAIT DRPAUSE 5 TCK ENDSTATE IDLE\nEXIT 0\n",
     0},
    {"expressions: precedence, division and remainder toward zero, 32-bit wrap, comparisons of Boolean "
     "arrays, functions",
     R"(ACTION A = P;
INTEGER N = 7;
INTEGER M = -7;
BOOLEAN B = 1;
PROCEDURE P;
    PRINT 2 + 3 * 4 - 10 / 3, " ", (2 + 3) * 4, " ", M / 2, " ", M % 3, " ", N % -3;
    PRINT 1 << 4 | 3, " ", 255 >> 4 & 6, " ", 5 ^ 3, " ", ~0, " ", -N;
    PRINT N > 6, N >= 8, N < 8, N <= 6, N == 7, N != 7, " ", !B, B && N == 7, (N == 6) || B, B && (N == 6), !B || (N == 6);
    PRINT 2147483647 + 1, " ", 65536 * 65536;
    PRINT ABS(M), " ", LOG2(1024), " ", LOG2(1025), " ", SQRT(17), " ", INT(B), BOOL(N), CHR$(33);
    PRINT $1F == #11111, " ", $3 != #0011;
ENDPROC;
)",
     "A",
     "PRINT 11 20 -3 -1 1\nPRINT 19 6 6 -1 -7\nPRINT 101010 01100\nPRINT -2147483648 0\nPRINT 7 10 11 4 11!\n"
     "PRINT 1 0\nEXIT 0\n",
     0},
    {"slices: the right-hand index is bit 0, so A[lo..hi] is the range reversed, in values, assignments and "
     "CAPTURE",
     R"(ACTION A = P;
BOOLEAN X[8] = #11001010;
BOOLEAN Y[8];
BOOLEAN C[6];
INTEGER K = 2;
PROCEDURE P;
    PRINT X[7..4], " ", X[4..7], " ", X[K + 1..K], " ", X[1], X[2];
    Y[7..4] = X[3..0];
    Y[0..3] = X[7..4];
    Y[K] = 1;
    DRSCAN 8, Y[7..0];
    Y = $0F;
    DRSCAN 8, Y;
    DRSCAN 6, X[5..0], CAPTURE C[0..5];
    PRINT C[5..0];
ENDPROC;
)",
     "A --echo", "PRINT C 3 2 10\nSDR 8 TDI (A7)\nSDR 8 TDI (0F)\nSDR 6 TDI (0A)\nPRINT 14\nEXIT 0\n", 0},
    {"control: nested FOR with a negative STEP, CALL with USES, a procedure's own "
     "variable, PUSH/POP, GOTO; an OPTIONAL step is left out, a RECOMMENDED one runs; EXPORT; EXIT "
     "gives the exit code",
     R"(ACTION A = P, Q OPTIONAL, R RECOMMENDED;
DATA D;
INTEGER I = 0;
INTEGER J = 0;
INTEGER S = 0;
ENDDATA;
PROCEDURE P USES D, SUB;
    FOR I = 1 TO 3;
        FOR J = 10 TO 0 STEP -5;
            S = S + I * J;
        NEXT J;
    NEXT I;
    PRINT "sum ", S, " after ", I, " ", J;
    PUSH S;
    PUSH 7;
    CALL SUB;
    CALL SUB;
    POP J;
    PRINT "popped ", J;
    IF J == 0 THEN GOTO SKIP;
    PRINT "not skipped";
SKIP: PRINT "at label";
    IF S > 0 THEN GOTO DONE;
    PRINT "not skipped to the end";
DONE: PRINT "at the end";
ENDPROC;
PROCEDURE SUB USES D;
    INTEGER L = 100;
    POP L;
    LET L = L + 1;
    PRINT "sub ", L;
    PUSH 0;
ENDPROC;
PROCEDURE Q;
    PRINT "optional";
ENDPROC;
PROCEDURE R;
    EXPORT "KEY", 5 * 3;
    EXPORT "BITS", #1010;
    EXIT 11;
ENDPROC;
)",
     "A",
     "PRINT sum 90 after 4 -5\nPRINT sub 8\nPRINT sub 1\nPRINT popped 0\nPRINT at label\nPRINT at the end\n"
     "EXPORT KEY 15\n"
     "EXPORT BITS A\nEXIT 11\n",
     11},
    {"initialisers: hexadecimal, binary and value lists, Boolean and integer, in a data block and outside",
     R"(ACTION A = P;
BOOLEAN H[10] = $
2A5;
DATA D;
BOOLEAN L[3] = 1, 0, 1;
INTEGER V[3] = 5, -6, 2147483647;
BOOLEAN S = 1;
INTEGER T = 3 * 4;
ENDDATA;
PROCEDURE P USES D;
    DRSCAN 10, H[9..0];
    DRSCAN 3, L[2..0];
    PRINT V[0], " ", V[1], " ", V[2], " ", S, " ", T;
ENDPROC;
)",
     "A", "SDR 10 TDI (2A5)\nSDR 3 TDI (5)\nPRINT 5 -6 2147483647 1 12\nEXIT 0\n", 0},
    {"compressed arrays: one built from the field description (the 32-bit length 10, a literal token "
     "12 34 56, a copy of 6 bytes from 3 back with a 2-bit distance, a literal token of which only 9A is "
     "needed), 18 zero bytes made by copies with 2- to 4-bit distances, and the first again as a part "
     "declared far longer than its data, which holds 0 past them",
     R"(ACTION A = P;
BOOLEAN X[80] = @
A0000G2Qiw6Gp@@7;
BOOLEAN Z[144] = @I00000000u3q6aD0;
BOOLEAN Y[1073741824] = @A0000G2Qiw6Gp@@7;
PROCEDURE P;
    DRSCAN 80, X[79..0];
    DRSCAN 144, Z[143..0];
    DRSCAN 88, Y[87..0];
    DRSCAN 8, Y[1073741823..1073741816];
ENDPROC;
)",
     "A",
     "SDR 80 TDI (9A563412563412563412)\nSDR 144 TDI (000000000000000000000000000000000000)\n"
     "SDR 88 TDI (009A563412563412563412)\nSDR 8 TDI (00)\nEXIT 0\n",
     0},
};

TEST_F(StaplPlay, PlaysEachKindOfStatement) {
    std::vector<std::string> runs;
    for (const CASE& c : k_statements)
        runs.push_back(file("p" + std::to_string(runs.size()) + ".jam", with_crc(c.body)) + " " + c.args);
    const std::vector<PLAY> plays = run_all(runs);
    for (size_t i = 0; i < plays.size(); ++i) {
        SCOPED_TRACE(k_statements[i].name);
        EXPECT_EQ(plays[i].code, k_statements[i].code) << plays[i].out;
        EXPECT_EQ(plays[i].out, k_statements[i].out);
    }
}

// A verify-like action: COMPARE sets its result to 1 when the captured bits
// equal the expected ones under the mask, 0 otherwise, and the action's
// EXIT code is the player's. The chain by default returns what the file
// expects; --flip, --echo, --stuck and a captures file make it return
// something else.
const char* const k_verify = R"(ACTION VERIFY = P;
DATA D;
BOOLEAN E[8] = $A5;
BOOLEAN M[8] = $F0;
BOOLEAN OK = 0;
ENDDATA;
PROCEDURE P USES D;
    IRSCAN 10, $005;
    DRSCAN 8, $00, COMPARE E[7..0], M[7..0], OK;
    PRINT "compare ", OK;
    IF !OK THEN EXIT 11;
ENDPROC;
)";

TEST_F(StaplPlay, ComparesWhatTheChainReturns) {
    const std::string pass = file("pass.txt", "SIR 10 TDI (005)\nSDR 8 TDI (00) TDO (AF) MASK (FF)\n");
    const std::string fail = file("fail.txt", "STATE IDLE\nSIR 10 TDI (005)\nSDR 8 TDI (00) TDO (50) MASK (FF)\n");
    const std::string wrong = file("wrong.txt", "SIR 10 TDI (005)\nSIR 8 TDI (00) TDO (50) MASK (FF)\n");
    struct RUN {
        std::string args;
        const char* compare;  // the PRINT line
        int code;
    } const runs[] = {
        {"", "PRINT compare 1\n", 0},
        {"--flip 2", "PRINT compare 0\n", 11},    // the lowest compared bit, bit 4
        {"--flip 2:7", "PRINT compare 0\n", 11},  // a compared bit
        {"--flip 2:0", "PRINT compare 1\n", 0},   // a bit the mask leaves out
        {"--flip 1", "PRINT compare 1\n", 0},     // the IR scan compares nothing
        {"--echo", "PRINT compare 0\n", 11},      // 00 comes back
        {"--stuck 1", "PRINT compare 0\n", 11},   // FF: the expected 0 bits read 1
        {"--stuck 0", "PRINT compare 0\n", 11},   // 00: the expected 1 bits read 0
        {"--stuck 1:3", "PRINT compare 1\n", 0},  // from a scan the action does not make
        {"--captures " + pass, "PRINT compare 1\n", 0},
        {"--captures " + fail, "PRINT compare 0\n", 11},
    };
    const std::string program = file("p.jam", with_crc(k_verify));
    std::vector<std::string> args;
    for (const RUN& r : runs) args.push_back(program + " VERIFY " + r.args);
    args.push_back(program + " VERIFY --tdo --scans");
    args.push_back(program + " --actions");
    args.push_back(program + " VERIFY --captures " + wrong);
    args.push_back(program + " VERIFY --flip 2:8");
    args.push_back(program + " VERIFY --flip 3");
    const std::vector<PLAY> plays = run_all(args);
    for (size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE(runs[i].args);
        EXPECT_EQ(plays[i].code, runs[i].code) << plays[i].out;
        EXPECT_EQ(plays[i].out, std::string("SIR 10 TDI (005)\nSDR 8 TDI (00)\n") + runs[i].compare + "EXIT " +
                                    std::to_string(runs[i].code) + "\n");
    }
    const PLAY& tdo = plays[std::size(runs)];
    EXPECT_EQ(tdo.code, 0) << tdo.out;
    EXPECT_EQ(tdo.out, "SIR 10 TDI (005)\nSDR 8 TDI (00) TDO (A0) MASK (F0)\n");
    const PLAY& listed = plays[std::size(runs) + 1];
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out, "VERIFY\n");
    // A captures file of another scan kind there, a bit beyond the scan, a
    // scan the action does not make.
    for (size_t i = std::size(runs) + 2; i < plays.size(); ++i) {
        EXPECT_EQ(plays[i].code, 100) << plays[i].out;
        EXPECT_NE(plays[i].out.find(i + 1 < plays.size() ? "p.jam:9: " : "p.jam: --flip: the action made 2 scans"),
                  std::string::npos)
            << plays[i].out;
    }
}

// What the player refuses: exit 100 and one line naming the file, the line
// and the problem, after the lines played before it.
TEST_F(StaplPlay, RefusesFaultsOfTheFile) {
    struct BAD {
        const char* body;
        const char* said;
        const char* action = "A";
    } const cases[] = {
        {"ACTION A = P;\nBOOLEAN X[8] = $FF;\nPROCEDURE P;\n  PRINT X[8];\nENDPROC;\n", ":4: index 8 outside X[8]"},
        {"ACTION A = P;\nINTEGER I[2] = 1, 2;\nINTEGER K = -1;\nPROCEDURE P;\n  I[K] = 1;\nENDPROC;\n",
         ":5: index -1 outside I[2]"},
        {"ACTION A = P;\nBOOLEAN X[8] = $FF;\nPROCEDURE P;\n  DRSCAN 4, X[8..5];\nENDPROC;\n",
         ":4: range 8..5 outside X[8]"},
        {"ACTION A = P;\nBOOLEAN X[8] = $FF;\nPROCEDURE P;\n  X[0..8] = $000;\nENDPROC;\n",
         ":4: range 0..8 outside X[8]"},
        {"ACTION A = P;\nPROCEDURE P;\n  IRSCAN 4, $F;\n  DRSCAN 4, Y[3..0];\nENDPROC;\n", ":4: 'Y' is not declared"},
        {"ACTION A = P;\nPROCEDURE P;\n  IF 0 THEN Y = 1;\nENDPROC;\n", ":3: 'Y' is not declared"},
        {"ACTION A = P;\nDATA D;\nBOOLEAN X[8] = $FF;\nENDDATA;\nPROCEDURE P;\n  DRSCAN 4, X[3..0];\nENDPROC;\n",
         ":6: procedure P uses X of data block D without naming D in USES"},
        {"ACTION A = P;\nPROCEDURE P;\n  INTEGER L = 1;\nENDPROC;\nPROCEDURE Q USES P;\n  L = 2;\nENDPROC;\n"
         "ACTION B = P, Q;\n",
         ":6: procedure Q uses L, a variable of procedure P", "B"},
        {"ACTION A = P;\nBOOLEAN X[8] = $FF;\nPROCEDURE P;\n  DRSCAN 0, X[3..0];\nENDPROC;\n", ":4: a 0-bit DR scan"},
        {"ACTION A = P;\nINTEGER N = 0;\nPROCEDURE P;\n  IRSCAN N, $0;\nENDPROC;\n", ":4: a 0-bit IR scan"},
        {"ACTION A = P;\nBOOLEAN X[8] = $FF;\nPROCEDURE P;\n  DRSCAN 9, X;\nENDPROC;\n",
         ":4: the scan data has 8 bits, 9 needed"},
        {"ACTION A = P;\nBOOLEAN X[8] = $FF;\nBOOLEAN R;\nPROCEDURE P;\n  DRSCAN 4, $0, COMPARE X[2..0], $F, R;\nENDPROC;\n",
         ":5: the expected data has 3 bits, 4 needed"},
        {"ACTION A = P;\nPROCEDURE P;\n  CALL Q;\nENDPROC;\nPROCEDURE Q;\nENDPROC;\n",
         ":3: procedure P calls Q without naming it in USES"},
        {"ACTION A = P;\nINTEGER I = 0;\nPROCEDURE P;\n  POP I;\nENDPROC;\n", ":4: POP from an empty stack"},
        {"ACTION A = P;\nINTEGER I = 0;\nINTEGER J = 0;\nPROCEDURE P;\n  FOR I = 0 TO 1;\n  NEXT J;\nENDPROC;\n",
         ":6: NEXT J does not close the innermost FOR"},
        {"ACTION A = P;\nPROCEDURE P;\n  GOTO NOWHERE;\nENDPROC;\n", ":3: GOTO NOWHERE: no such label in procedure P"},
        {"ACTION A = P;\nBOOLEAN X[10] = $3FF;\nBOOLEAN X2[3] = #1111;\nPROCEDURE P;\nENDPROC;\n",
         ":3: BOOLEAN X2[3]: 4 binary digits"},
        {"ACTION A = P;\nBOOLEAN X[10] = $7FF;\nPROCEDURE P;\nENDPROC;\n",
         ":2: BOOLEAN X[10]: the initialiser sets bits above its size"},
        // The compressed array of the statement cases: in an array too small
        // for it, cut after 72 bits, with a copy distance of 0.
        {"ACTION A = P;\nBOOLEAN X[8] = @A0000G2Qiw6Gp@@7;\nPROCEDURE P;\nENDPROC;\n",
         ":2: BOOLEAN X[8]: the compressed data hold 10 bytes, more than its size"},
        {"ACTION A = P;\nBOOLEAN X[80] = @A0000G2Qiw6G;\nPROCEDURE P;\nENDPROC;\n",
         ":2: a compressed initialiser ends inside a token"},
        {"ACTION A = P;\nBOOLEAN X[80] = @A0000G2QiA6Gp@@7;\nPROCEDURE P;\nENDPROC;\n",
         ":2: a compressed initialiser copies from 0 bytes back after 3 bytes"},
        {"ACTION A = P;\nBOOLEAN X[8] = $FF;\nBOOLEAN X = 1;\nPROCEDURE P;\nENDPROC;\n", ":3: 'X' is declared again"},
        {"ACTION A = P;\nPROCEDURE P;\nENDPROC;\n", ".jam: no ACTION B (the file has A)", "B"},
        {"ACTION A = P;\nPROCEDURE P;\n  PRINT \"open;\nENDPROC;\n", ":3: a string not closed on its line"},
    };
    std::vector<std::string> runs;
    for (const BAD& c : cases)
        runs.push_back(file("p" + std::to_string(runs.size()) + ".jam", with_crc(c.body)) + " " + c.action);
    const std::vector<PLAY> plays = run_all(runs);
    for (size_t i = 0; i < plays.size(); ++i) {
        SCOPED_TRACE(cases[i].body);
        const PLAY& r = plays[i];
        EXPECT_EQ(r.code, 100) << r.out;
        const size_t at = r.out.find("staplplay: " + (m_dir / ("p" + std::to_string(i) + ".jam")).string());
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(cases[i].said, at), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\n', at), r.out.size() - 1) << r.out;
    }
}

// Boolean and integer values are kept apart, as the language has them: a
// program that stores one type into a variable of the other, or gives an
// operator or statement the wrong type, is refused when its procedure is
// first called, before any of its scans; so is a FOR whose start lies past
// its end, which players run no time or once. --lenient plays each of them
// (the former way: the value converted, the loop run no time).
TEST_F(StaplPlay, KeepsTheTypesApart) {
    struct BAD {
        const char* statement;  // line 7 of the program
        const char* said;
    } const cases[] = {
        {"X[0] = (N >> 1) & 1;", ":7: type mismatch: integer as the value for BOOLEAN X where Boolean belongs"},
        {"B = N;", ":7: type mismatch: integer as the value for BOOLEAN B where Boolean belongs"},
        {"I[1] = (N >= 0);", ":7: type mismatch: Boolean as the value for INTEGER I where integer belongs"},
        {"I[1] = X[2];", ":7: type mismatch: Boolean as the value for INTEGER I where integer belongs"},
        {"IF N THEN I[0] = 2;", ":7: type mismatch: integer as the IF condition where Boolean belongs"},
        {"B = B && N;", ":7: type mismatch: integer operand of '&&' where Boolean belongs"},
        {"I[0] = X[1] + 1;", ":7: type mismatch: Boolean operand of '+' where integer belongs"},
        {"B = (N == X[0]);", ":7: type mismatch: integer == Boolean"},
        {"B = BOOL(X[0]);", ":7: type mismatch: Boolean argument of BOOL() where integer belongs"},
        {"FOR N = 1 TO 0;\n    NEXT N;", ":7: FOR N = 1 TO 0: the start lies past the end"},
    };
    std::vector<std::string> runs;
    for (const BAD& c : cases) {
        const std::string body = std::string("ACTION A = P;\nBOOLEAN X[8];\nBOOLEAN B = 1;\nINTEGER I[2] = 0, 0;\n"
                                             "INTEGER N = 5;\nPROCEDURE P;\n    ") +
                                 c.statement + "\n    IRSCAN 2, #01;\nENDPROC;\n";
        const std::string program = file("p" + std::to_string(runs.size() / 2) + ".jam", with_crc(body));
        runs.push_back(program + " A");
        runs.push_back(program + " A --lenient --scans");
    }
    // A declaration's initial value, and the refusal before the first scan.
    runs.push_back(file("d.jam", with_crc("ACTION A = P;\nBOOLEAN B = 2;\nPROCEDURE P;\nENDPROC;\n")) + " A");
    runs.push_back(file("s.jam", with_crc("ACTION A = P;\nINTEGER N = 5;\nBOOLEAN X[2];\nPROCEDURE P;\n"
                                          "    IRSCAN 2, #01;\n    X[1] = N & 1;\nENDPROC;\n")) +
                   " A");
    const std::vector<PLAY> plays = run_all(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].statement);
        const PLAY& strict = plays[2 * i];
        EXPECT_EQ(strict.code, 100) << strict.out;
        EXPECT_EQ(strict.out.rfind("staplplay: ", 0), 0u) << strict.out;
        EXPECT_NE(strict.out.find(cases[i].said), std::string::npos) << strict.out;
        const PLAY& lenient = plays[2 * i + 1];
        EXPECT_EQ(lenient.code, 0) << lenient.out;
        EXPECT_EQ(lenient.out, "SIR 2 TDI (1)\n");
    }
    const PLAY& declared = plays[2 * std::size(cases)];
    EXPECT_EQ(declared.code, 100) << declared.out;
    EXPECT_NE(declared.out.find("d.jam:2: type mismatch: integer as the value of BOOLEAN B where Boolean belongs"),
              std::string::npos)
        << declared.out;
    const PLAY& scanned = plays[2 * std::size(cases) + 1];
    EXPECT_EQ(scanned.code, 100) << scanned.out;
    EXPECT_EQ(scanned.out.rfind("staplplay: ", 0), 0u) << scanned.out;
}

// Constructs that players read apart are refused, each at its line and
// before the scans that would follow: padding data of another width than
// the padding (players take exactly the padded width or refuse the
// statement), RETURN (a player may not know it: the whole file is refused
// before anything runs) and an element of an array declared without
// initial values read before it is written (players differ on what it
// holds; an initialiser, an assignment or a CAPTURE gives it a value).
// --lenient plays each of them.
TEST_F(StaplPlay, RefusesWhatPlayersReadApart) {
    struct CASE {
        const char* name;
        const char* body;
        const char* said;    // the strict player's refusal
        const char* played;  // the lenient player's lines
    } const cases[] = {
        {"padding data wider than the padding",
         "ACTION A = P;\nBOOLEAN Z[4] = $0;\nPROCEDURE P;\n  PREDR 2, Z[3..0];\n  DRSCAN 2, #11;\nENDPROC;\n",
         ":4: 4 bits of padding data for a padding of 2 bits", "SDR 4 TDI (C)\n"},
        {"padding data for a padding of no bits",
         "ACTION A = P;\nBOOLEAN Z[1] = $0;\nPROCEDURE P;\n  POSTDR 0, Z;\n  DRSCAN 2, #11;\nENDPROC;\n",
         ":4: 1 bits of padding data for a padding of 0 bits", "SDR 2 TDI (3)\n"},
        {"a literal narrower than the padding",
         "ACTION A = P;\nPROCEDURE P;\n  POSTIR 6, $0;\n  IRSCAN 2, #11;\nENDPROC;\n",
         ":3: 4 bits of padding data for a padding of 6 bits", "SIR 8 TDI (03)\n"},
        {"RETURN, even in a procedure no action calls",
         "ACTION A = P;\nPROCEDURE P;\n  IRSCAN 2, #11;\nENDPROC;\nPROCEDURE Q;\n  RETURN;\nENDPROC;\n",
         ":6: RETURN, which players may not know", "SIR 2 TDI (3)\n"},
        {"RETURN after IF ... THEN",
         "ACTION A = P;\nINTEGER N = 0;\nPROCEDURE P;\n  IRSCAN 2, #11;\n  IF (N < 1) THEN RETURN;\nENDPROC;\n",
         ":5: RETURN, which players may not know", "SIR 2 TDI (3)\n"},
        {"a Boolean array never written",
         "ACTION A = P;\nBOOLEAN X[4];\nPROCEDURE P;\n  IRSCAN 2, #11;\n  DRSCAN 4, X;\nENDPROC;\n",
         ":5: X[0] is read before it is written (X has no initial values)", "SIR 2 TDI (3)\nSDR 4 TDI (0)\n"},
        {"a range of which one bit is not written",
         "ACTION A = P;\nBOOLEAN X[8];\nPROCEDURE P;\n  X[3..0] = #1111;\n  X[7..6] = #11;\n"
         "  DRSCAN 8, X[7..0];\nENDPROC;\n",
         ":6: X[4] is read before it is written", "SDR 8 TDI (CF)\n"},
        {"an element of an integer array not written",
         "ACTION A = P;\nINTEGER I[3];\nPROCEDURE P;\n  I[0] = 5;\n  I[2] = 7;\n  PRINT I[0], I[2], I[1];\n"
         "ENDPROC;\n",
         ":6: I[1] is read before it is written (I has no initial values)", "PRINT 570\n"},
        {"a procedure's own array, without values again each time the procedure starts",
         "ACTION A = P;\nINTEGER K = 1;\nPROCEDURE P USES Q;\n  CALL Q;\n  CALL Q;\nENDPROC;\nPROCEDURE Q;\n"
         "  BOOLEAN L[2];\n  IF (K == 1) THEN L[1..0] = #11;\n  K = 0;\n  DRSCAN 2, L[1..0];\nENDPROC;\n",
         ":11: L[0] is read before it is written (L has no initial values)", "SDR 2 TDI (3)\nSDR 2 TDI (0)\n"},
    };
    std::vector<std::string> runs;
    for (const CASE& c : cases) {
        const std::string program = file("r" + std::to_string(runs.size() / 2) + ".jam", with_crc(c.body));
        runs.push_back(program + " A");
        runs.push_back(program + " A --lenient");
    }
    // What the files write is played: padding data of exactly the padded
    // width (a slice of an array of zeros, PREDR 0 for no bits) and arrays
    // read after every element is written, by assignment or CAPTURE.
    const std::string sound = file("sound.jam", with_crc(R"(ACTION A = P;
BOOLEAN Z[4] = $0;
BOOLEAN C[4];
INTEGER N = 2;
PROCEDURE P;
    IF (N > 0) THEN PREDR N, Z[N - 1..0];
    IF (N < 1) THEN PREDR 0;
    DRSCAN 4, $A, CAPTURE C[3..0];
    PREDR 0;
    DRSCAN 4, C[3..0];
ENDPROC;
)"));
    runs.push_back(sound + " A --echo");
    const std::vector<PLAY> plays = run_all(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const PLAY& strict = plays[2 * i];
        EXPECT_EQ(strict.code, 100) << strict.out;
        EXPECT_NE(strict.out.find(cases[i].said), std::string::npos) << strict.out;
        EXPECT_EQ(strict.out.find("staplplay: "), strict.out.rfind("staplplay: ")) << "one refusal\n" << strict.out;
        const PLAY& lenient = plays[2 * i + 1];
        EXPECT_EQ(lenient.code, 0) << lenient.out;
        EXPECT_EQ(lenient.out, std::string(cases[i].played) + "EXIT 0\n");
    }
    const PLAY& played = plays.back();
    EXPECT_EQ(played.code, 0) << played.out;
    EXPECT_EQ(played.out, "SDR 6 TDI (28)\nSDR 4 TDI (A)\nEXIT 0\n");
}

// The closing CRC line holds the CRC-16/X-25 of every byte before it: a
// changed byte, a changed CRC or no CRC line is refused before anything
// runs.
TEST_F(StaplPlay, RefusesABadCrc) {
    const std::string body = "ACTION A = P;\nPROCEDURE P;\n  IRSCAN 2, #01;\nENDPROC;\n";
    const std::string good = with_crc(body);
    std::string changed = good;
    changed[body.find("#01") + 2] = '0';
    std::string wrong_crc = good;
    wrong_crc[good.size() - 3] = wrong_crc[good.size() - 3] == '0' ? '1' : '0';
    const std::string texts[] = {good, changed, wrong_crc, body, good + "' after the CRC\n"};
    std::vector<std::string> runs;
    for (const std::string& text : texts) runs.push_back(file("p" + std::to_string(runs.size()) + ".jam", text) + " A");
    const std::vector<PLAY> plays = run_all(runs);
    EXPECT_EQ(plays[0].code, 0) << plays[0].out;
    EXPECT_EQ(plays[0].out, "SIR 2 TDI (1)\nEXIT 0\n");
    for (size_t i = 1; i < plays.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(plays[i].code, 100) << plays[i].out;
        EXPECT_EQ(plays[i].out.find("SIR"), std::string::npos) << plays[i].out;
        EXPECT_NE(plays[i].out.find(i < 3 ? ":5: CRC " : "does not end with its CRC statement"), std::string::npos)
            << plays[i].out;
    }
}

// The SVF companion: scans with their header and trailer (HIR/TIR around
// SIR, HDR/TDR around SDR) and without, TDI and MASK kept for a scan of the same length,
// TDO only where given (shown masked), RUNTEST as WAIT, STATE; the same
// lines as a STAPL program that shifts the same bits.
TEST_F(StaplPlay, ReadsSvfIntoTheSameLines) {
    const std::string svf = file("in.svf", R"(!a hand-written file
FREQUENCY 1.00E+07 HZ;
TRST ABSENT;
ENDDR IDLE;
ENDIR IRPAUSE;
STATE IDLE;
HIR 3 TDI (7);
TIR 2 TDI (1);
HDR 2 TDI (0);
TDR 4 TDI (6);
SIR 10 TDI (3FF);
RUNTEST IDLE 8 TCK ENDSTATE IDLE;
SDR 12 TDI (B38);
SDR 8 TDI (00) TDO (A5) MASK (F0);
SDR 8 TDO (A0); !TDI and MASK kept
RUNTEST 1.0E-04 SEC;
SDR 8 TDI (FF);
HIR 0;
TIR 0;
HDR 0;
TDR 0;
SIR 10
	TDI (005);
SDR 8 TDI (00) TDO (A5) MASK (F0);
STATE RESET IDLE;
)");
    const char* const lines =
        "STATE IDLE\n"
        "SIR 15 TDI (3FFF)\n"
        "WAIT IDLE 8 TCK\n"
        "SDR 18 TDI (1ACE0)\n"
        "SDR 14 TDI (1800) TDO (0280) MASK (03C0)\n"
        "SDR 14 TDI (1800) TDO (0280) MASK (03C0)\n"
        "WAIT IDLE 100 USEC\n"
        "SDR 14 TDI (1BFC)\n"
        "SIR 10 TDI (005)\n"
        "SDR 8 TDI (00) TDO (A0) MASK (F0)\n"
        "STATE RESET IDLE\n";
    const std::string program = file("p.jam", with_crc(R"(ACTION A = P;
BOOLEAN OK = 0;
PROCEDURE P;
    STATE IDLE;
    PREIR 3;
    POSTIR 2, #01;
    PREDR 2, #00;
    POSTDR 4, #0110;
    IRSCAN 10, $3FF;
    WAIT IDLE, 8 CYCLES, IDLE;
    DRSCAN 12, $B38;
    DRSCAN 8, $00, COMPARE $A5, $F0, OK;
    DRSCAN 8, $00, COMPARE $A0, $F0, OK;
    WAIT 100 USEC;
    DRSCAN 8, $FF;
    PREIR 0;
    POSTIR 0;
    IRSCAN 10, $005;
    PREDR 0;
    POSTDR 0;
    DRSCAN 8, $00, COMPARE $A5, $F0, OK;
    STATE RESET IDLE;
ENDPROC;
)"));
    // The lines with TDO serve as the chain's captures of the program.
    const std::string captures = file("caps.txt", lines);
    const char* const bad[] = {"SDR 8 TDI (00);\nSDR 9 TDO (000);\n", "RUNTEST IDLE 5 FOO;\n", "STATE NOWHERE;\n"};
    std::vector<std::string> runs = {"--svf --tdo " + svf, program + " A --tdo", "--svf --scans " + svf,
                                     program + " A --captures " + captures + " --scans"};
    for (const char* text : bad) runs.push_back("--svf " + file("bad" + std::to_string(runs.size()) + ".svf", text));
    const std::vector<PLAY> plays = run_all(runs);
    EXPECT_EQ(plays[0].code, 0) << plays[0].out;
    EXPECT_EQ(plays[0].out, lines);
    EXPECT_EQ(plays[1].code, 0) << plays[1].out;
    EXPECT_EQ(plays[1].out, std::string(lines) + "EXIT 0\n");
    const char* const scans =
        "SIR 15 TDI (3FFF)\nSDR 18 TDI (1ACE0)\nSDR 14 TDI (1800)\nSDR 14 TDI (1800)\nSDR 14 TDI (1BFC)\n"
        "SIR 10 TDI (005)\nSDR 8 TDI (00)\n";
    EXPECT_EQ(plays[2].code, 0) << plays[2].out;
    EXPECT_EQ(plays[2].out, scans);
    EXPECT_EQ(plays[3].code, 0) << plays[3].out;
    EXPECT_EQ(plays[3].out, scans);
    for (size_t i = 4; i < plays.size(); ++i) {
        SCOPED_TRACE(bad[i - 4]);
        EXPECT_EQ(plays[i].code, 100) << plays[i].out;
        EXPECT_EQ(plays[i].out.rfind("staplplay: " + (m_dir / ("bad" + std::to_string(i) + ".svf")).string() + ":", 0),
                  0u)
            << plays[i].out;
    }
}

// --upto SCAN plays the action's scans up to SCAN: an action that goes on
// to another ends the run with status 103 (no EXIT line), one that ends
// before it ends as without the option, in a single play and in a batch.
TEST_F(StaplPlay, UptoStopsTheActionAfterAScan) {
    const std::string program = file("p.jam", with_crc(k_verify));
    const std::string runs = file("runs.txt", "VERIFY --upto 1\nVERIFY --upto 2 --flip 2\nVERIFY --upto 2\n");
    const std::vector<PLAY> plays = run_all({program + " VERIFY --upto 1", program + " VERIFY --upto 2 --flip 2",
                                             program + " --batch " + runs + " --scans"});
    EXPECT_EQ(plays[0].code, 103) << plays[0].out;
    EXPECT_EQ(plays[0].out, "SIR 10 TDI (005)\n");
    EXPECT_EQ(plays[1].code, 11) << plays[1].out;
    EXPECT_EQ(plays[1].out, "SIR 10 TDI (005)\nSDR 8 TDI (00)\nPRINT compare 0\nEXIT 11\n");
    EXPECT_EQ(plays[2].code, 0) << plays[2].out;
    EXPECT_EQ(plays[2].out, "SIR 10 TDI (005)\nEND 103\nSIR 10 TDI (005)\nSDR 8 TDI (00)\nEND 11\n"
                            "SIR 10 TDI (005)\nSDR 8 TDI (00)\nEND 0\n");
}

// Wrong usage is told apart from a refused file and from an action's exit
// code.
TEST_F(StaplPlay, WrongUsage) {
    const std::string program = file("p.jam", with_crc("ACTION A = P;\nPROCEDURE P;\nENDPROC;\n"));
    const std::vector<std::string> wrong = {program, program + " A --flip 0", program + " A --flip x",
                                            "--svf " + program + " A", program + " A --unknown",
                                            program + " A --upto 0", "--svf " + program + " --upto 3"};
    std::vector<std::string> runs = wrong;
    runs.push_back("'" + (m_dir / "none.jam").string() + "' A");
    const std::vector<PLAY> plays = run_all(runs);
    for (size_t i = 0; i < wrong.size(); ++i) EXPECT_EQ(plays[i].code, 101) << wrong[i] << ": " << plays[i].out;
    EXPECT_EQ(plays.back().code, 100) << plays.back().out;
    EXPECT_NE(plays.back().out.find("none.jam: cannot read"), std::string::npos) << plays.back().out;
}

}  // namespace staplplay_test
