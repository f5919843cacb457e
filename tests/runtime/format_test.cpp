// Safe formatting (pgmio_format, pgmio_safe_sprintf,
// pgmio_format_args_error) and debug output (pgmio_debug).
#include "pgmio_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <string>

namespace format_test {

namespace {

const std::string HEAD = "ERROR: args not compatible with format string\nformat: ";

// RAII: PGMIO's debug level for one test.
struct DebugLevel {
    explicit DebugLevel(MSG_D_LEVEL level) { msg_set_debug_level("PGMIO", level); }
    ~DebugLevel() { msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF); }
};

template <class... A>
std::string glibc(const char* format, A... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

}  // namespace

TEST(PgmioFormat, FormatsPrintfStyle) {
    EXPECT_EQ(pgmio_format("%d-%s", 7, "x"), "7-x");
    EXPECT_EQ(pgmio_format("%s", std::string("std")), "std");
    EXPECT_EQ(pgmio_format("Prechecking POF at %s", "/tmp/a.pof"), "Prechecking POF at /tmp/a.pof");
}

TEST(PgmioFormat, NoConversionsNoArguments) {
    EXPECT_EQ(pgmio_format("plain text"), "plain text");
    EXPECT_EQ(pgmio_format(""), "");
    EXPECT_EQ(pgmio_format("100%% done"), "100% done");
}

TEST(PgmioFormat, ConversionTableMatchesGlibc) {
    EXPECT_EQ(pgmio_format("%d", -42), glibc("%d", -42));
    EXPECT_EQ(pgmio_format("%u", 4000000000u), glibc("%u", 4000000000u));
    EXPECT_EQ(pgmio_format("%x", 0xbeefu), glibc("%x", 0xbeefu));
    EXPECT_EQ(pgmio_format("%X", 0xbeefu), glibc("%X", 0xbeefu));
    EXPECT_EQ(pgmio_format("%08X", 0x1234u), glibc("%08X", 0x1234u));
    EXPECT_EQ(pgmio_format("%08X", 0xABCDEF01u), glibc("%08X", 0xABCDEF01u));
    EXPECT_EQ(pgmio_format("%c", 'Q'), glibc("%c", 'Q'));
    EXPECT_EQ(pgmio_format("%s", "text"), glibc("%s", "text"));
    EXPECT_EQ(pgmio_format("%5.2f", 3.14159), glibc("%5.2f", 3.14159));
    EXPECT_EQ(pgmio_format("%g", 0.0001234), glibc("%g", 0.0001234));
    EXPECT_EQ(pgmio_format("%g", 1e20), glibc("%g", 1e20));
    EXPECT_EQ(pgmio_format("%lld", -9000000000LL), glibc("%lld", -9000000000LL));
    EXPECT_EQ(pgmio_format("%-4d|", 7), glibc("%-4d|", 7));
    EXPECT_EQ(pgmio_format("%%"), glibc("%%"));
    EXPECT_EQ(pgmio_format("%llu", 18446744073709551615ULL), glibc("%llu", 18446744073709551615ULL));
    EXPECT_EQ(pgmio_format("%02x:%02x", 5u, 255u), glibc("%02x:%02x", 5u, 255u));
    EXPECT_EQ(pgmio_format("%10s|%-6s|", "r", "l"), glibc("%10s|%-6s|", "r", "l"));
}

TEST(PgmioFormat, MismatchGivesDiagnostic) {
    EXPECT_EQ(pgmio_format("%d", "abc"), HEAD + "%d\narg[0]: abc\n");
    EXPECT_EQ(pgmio_format("%s", 42), HEAD + "%s\narg[0]: 42\n");
}

TEST(PgmioFormat, MissingArgumentGivesOneLinePerArgumentGiven) {
    EXPECT_EQ(pgmio_format("%d %d", 1), HEAD + "%d %d\narg[0]: 1\n");
    EXPECT_EQ(pgmio_format("%d"), HEAD + "%d\n");
}

TEST(PgmioFormat, MalformedFormatGivesDiagnostic) {
    EXPECT_EQ(pgmio_format("%q", 1), HEAD + "%q\narg[0]: 1\n");
    EXPECT_EQ(pgmio_format("50%", 1), HEAD + "50%\narg[0]: 1\n");
}

TEST(PgmioFormat, DiagnosticShowsEachArgumentAlone) {
    // Integers in decimal, text unchanged, a character as itself, floating
    // point in its shortest form, bool as fmt shows it.
    const std::string text = pgmio_format("%d %d %d %d %d %d %d", "s", 'c', 1.5, -7, 0.1, true, 18446744073709551615ULL);
    EXPECT_EQ(text, HEAD +
                        "%d %d %d %d %d %d %d\narg[0]: s\narg[1]: c\narg[2]: 1.5\narg[3]: -7\n"
                        "arg[4]: 0.1\narg[5]: true\narg[6]: 18446744073709551615\n");
    EXPECT_EQ(text.back(), '\n');
}

TEST(PgmioFormat, UnshowableArgumentIsUnprintable) {
    const char* null_text = nullptr;
    EXPECT_EQ(pgmio_format("%d %s", "x", null_text), HEAD + "%d %s\narg[0]: x\narg[1]: (unprintable)\n");
}

TEST(PgmioFormat, BracesInArgumentsAndFormatAreNotInterpreted) {
    EXPECT_EQ(pgmio_format("{0} %s {}", "{1}"), "{0} {1} {}");
    EXPECT_EQ(pgmio_format("{%d}", "{}"), HEAD + "{%d}\narg[0]: {}\n");
}

TEST(PgmioSafeSprintf, LeavesUnprintableAndFalse) {
    std::string out = "old";
    EXPECT_FALSE(pgmio_safe_sprintf(out, "%d", fmt::make_printf_args("abc")));
    EXPECT_EQ(out, "(unprintable)");
    EXPECT_TRUE(pgmio_safe_sprintf(out, "%s=%d", fmt::make_printf_args("a", 1)));
    EXPECT_EQ(out, "a=1");
}

TEST(PgmioSafeSprintf, CallerBuildsDiagnostic) {
    // The pattern callers follow: on failure, build the diagnostic.
    std::string out;
    const char* format = "Value %d of %s";
    if (!pgmio_safe_sprintf(out, format, fmt::make_printf_args("x", 3)))
        pgmio_format_args_error(out, format, 2, fmt::make_printf_args("x", 3));
    EXPECT_EQ(out, HEAD + "Value %d of %s\narg[0]: x\narg[1]: 3\n");
}

TEST(PgmioFormatArgsError, CountBeyondStoredArgumentsIsUnprintable) {
    std::string out = "replaced";
    pgmio_format_args_error(out, "%d", 2, fmt::make_printf_args(5));
    EXPECT_EQ(out, HEAD + "%d\narg[0]: 5\narg[1]: (unprintable)\n");
}

TEST(PgmioDebug, PercentTextReachesSinkUnchanged) {
    DebugLevel on(MSG_D_LEVEL_2);
    MSG_RECORDER rec;
    EXPECT_TRUE(pgmio_debug(2, "%s", "100% done"));
    ASSERT_EQ(rec.debug_records().size(), 1u);
    EXPECT_EQ(rec.debug_records()[0].module, "PGMIO");
    EXPECT_EQ(rec.debug_records()[0].level, 2u);
    EXPECT_EQ(rec.debug_records()[0].text, "100% done");
}

TEST(PgmioDebug, OffByDefaultAndLevelDecides) {
    {
        MSG_RECORDER rec;
        EXPECT_FALSE(pgmio_debug_enabled(1));
        EXPECT_FALSE(pgmio_debug(1, "%s", "hidden"));
        EXPECT_TRUE(rec.debug_records().empty());
    }
    DebugLevel on(MSG_D_LEVEL_1);
    MSG_RECORDER rec;
    EXPECT_TRUE(pgmio_debug_enabled(1));
    EXPECT_FALSE(pgmio_debug_enabled(2));
    EXPECT_TRUE(pgmio_debug(1, "n=%d", 3));
    EXPECT_FALSE(pgmio_debug(2, "n=%d", 4));
    ASSERT_EQ(rec.debug_records().size(), 1u);
    EXPECT_EQ(rec.debug_records()[0].text, "n=3");
}

TEST(PgmioDebug, PrintsModuleAndLevelOnStderr) {
    DebugLevel on(MSG_D_LEVEL_2);
    testing::internal::CaptureStderr();
    pgmio_debug(2, "%s", pgmio_format("Prechecking POF at %s", "a.pof").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PGMIO(2): Prechecking POF at a.pof\n");
}

TEST(PgmioDebug, TraceFormatsOnlyWhenShown) {
    MSG_RECORDER rec;
    EXPECT_FALSE(pgmio_trace(2, "%d", 1));
    DebugLevel on(MSG_D_LEVEL_2);
    EXPECT_TRUE(pgmio_trace(2, "%d%%", 50));
    EXPECT_TRUE(pgmio_trace(2, "%d", "bad"));  // the diagnostic is traced instead
    ASSERT_EQ(rec.debug_records().size(), 2u);
    EXPECT_EQ(rec.debug_records()[0].text, "50%");
    EXPECT_EQ(rec.debug_records()[1].text, HEAD + "%d\narg[0]: bad\n");
}

}  // namespace format_test
