// basekit stand-in: C-locale numbers, bounded strings, temporary files and
// installation paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "basekit/basekit.h"
#include "support/test_support.h"

namespace basekit_test {

namespace fs = std::filesystem;

namespace {

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

}  // namespace

// ---- Numbers ---------------------------------------------------------------

TEST(BaseKitNumbers, AtofReadsTheCLocalePrefix) {
    EXPECT_EQ(gen_local_atof("1.5"), 1.5);
    EXPECT_EQ(gen_local_atof("  -2.25xyz"), -2.25);
    EXPECT_EQ(gen_local_atof("+3"), 3.0);
    EXPECT_EQ(gen_local_atof(".5"), 0.5);
    EXPECT_EQ(gen_local_atof("5."), 5.0);
    EXPECT_EQ(gen_local_atof("0.1"), 0.1);
    EXPECT_EQ(gen_local_atof("1,5"), 1.0);  // the comma is not a decimal point
    EXPECT_EQ(gen_local_atof("2.5e3"), 2500.0);
    EXPECT_EQ(gen_local_atof("1e"), 1.0);
    EXPECT_EQ(gen_local_atof("abc"), 0.0);
    EXPECT_EQ(gen_local_atof(""), 0.0);
    EXPECT_EQ(gen_local_atof(static_cast<const char*>(nullptr)), 0.0);
    EXPECT_EQ(gen_local_atof("--1"), 0.0);
    EXPECT_EQ(gen_local_atof("+-1"), 0.0);
    EXPECT_EQ(gen_local_atof(std::string("10.00")), 10.0);
    EXPECT_TRUE(std::isinf(gen_local_atof("inf")));
    EXPECT_TRUE(std::isnan(gen_local_atof("nan")));
}

TEST(BaseKitNumbers, AtofOutOfRangeSaturates) {
    EXPECT_EQ(gen_local_atof("1e400"), HUGE_VAL);
    EXPECT_EQ(gen_local_atof("-1e400"), -HUGE_VAL);
    EXPECT_EQ(gen_local_atof(("1" + std::string(400, '0')).c_str()), HUGE_VAL);
    EXPECT_EQ(gen_local_atof("1e-400"), 0.0);
    EXPECT_TRUE(std::signbit(gen_local_atof("-1e-400")));
    EXPECT_EQ(gen_local_atof(("0." + std::string(400, '0') + "1").c_str()), 0.0);
    EXPECT_EQ(gen_local_atof("1e999999999999999999999"), HUGE_VAL);
}

TEST(BaseKitNumbers, AtoiSaturatesAndStopsAtJunk) {
    EXPECT_EQ(gen_local_atoi("42"), 42);
    EXPECT_EQ(gen_local_atoi(" \t-17"), -17);
    EXPECT_EQ(gen_local_atoi("+5"), 5);
    EXPECT_EQ(gen_local_atoi("2.0"), 2);
    EXPECT_EQ(gen_local_atoi("12abc"), 12);
    EXPECT_EQ(gen_local_atoi("abc"), 0);
    EXPECT_EQ(gen_local_atoi(""), 0);
    EXPECT_EQ(gen_local_atoi(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(gen_local_atoi("2147483647"), INT_MAX);
    EXPECT_EQ(gen_local_atoi("-2147483648"), INT_MIN);
    EXPECT_EQ(gen_local_atoi("2147483648"), INT_MAX);
    EXPECT_EQ(gen_local_atoi("-2147483649"), INT_MIN);
    EXPECT_EQ(gen_local_atoi("99999999999999999999999999"), INT_MAX);
    EXPECT_EQ(gen_local_atoi(std::string(1000, '9')), INT_MAX);
    EXPECT_EQ(gen_local_atoi("0x10"), 0);
}

TEST(BaseKitNumbers, StrtolFollowsTheCGrammar) {
    const char* text = "0x1Fz";
    char* end = nullptr;
    EXPECT_EQ(gen_local_strtol(text, &end, 0), 31);
    EXPECT_EQ(end, text + 4);
    text = "017";
    EXPECT_EQ(gen_local_strtol(text, &end, 0), 15);
    EXPECT_EQ(end, text + 3);
    text = "0x";
    EXPECT_EQ(gen_local_strtol(text, &end, 16), 0);
    EXPECT_EQ(end, text + 1);
    text = "0xg";
    EXPECT_EQ(gen_local_strtol(text, &end, 0), 0);
    EXPECT_EQ(end, text + 1);
    text = "ff";
    EXPECT_EQ(gen_local_strtol(text, &end, 16), 255);
    EXPECT_EQ(gen_local_strtol("zz", nullptr, 36), 1295);
    EXPECT_EQ(gen_local_strtol("-101", nullptr, 2), -5);
    text = "   ";
    EXPECT_EQ(gen_local_strtol(text, &end, 10), 0);
    EXPECT_EQ(end, text);
    text = "12";
    EXPECT_EQ(gen_local_strtol(text, &end, 1), 0);
    EXPECT_EQ(end, text);
    EXPECT_EQ(gen_local_strtol(text, &end, 37), 0);
    EXPECT_EQ(gen_local_strtol(nullptr, &end, 10), 0);
}

TEST(BaseKitNumbers, StrtolOverflowSaturatesWithErange) {
    errno = 0;
    EXPECT_EQ(gen_local_strtol("99999999999999999999", nullptr, 10), LONG_MAX);
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_EQ(gen_local_strtol("9223372036854775807", nullptr, 10), LONG_MAX);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(gen_local_strtol("-9223372036854775808", nullptr, 10), LONG_MIN);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(gen_local_strtol("-9223372036854775809", nullptr, 10), LONG_MIN);
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_EQ(gen_local_strtol("0xFFFFFFFFFFFFFFFFFF", nullptr, 0), LONG_MAX);
    EXPECT_EQ(errno, ERANGE);
    const std::string many = std::string(5000, '7') + "x";
    char* end = nullptr;
    EXPECT_EQ(gen_local_strtol(many.c_str(), &end, 10), LONG_MAX);
    EXPECT_EQ(end, many.c_str() + 5000);
}

TEST(BaseKitNumbers, AtouisAcceptsOnlyUnsignedDecimal32) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"123", true, 123},          {" 42 ", true, 42},         {"0", true, 0},
        {"4294967295", true, 4294967295u}, {"00000000000000000007", true, 7},
        {"4294967296", false, 0},    {"99999999999999999999", false, 0},
        {"-1", false, 0},            {"+1", false, 0},           {"12a", false, 0},
        {"1 2", false, 0},           {"0x10", false, 0},         {"", false, 0},
        {"  ", false, 0},            {"1.0", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(gen_atoui_s(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 0xDEADBEEF);
    }
    uint32_t value = 5;
    EXPECT_FALSE(gen_atoui_s(nullptr, value));
    EXPECT_EQ(value, 5u);
}

TEST(BaseKitNumbers, ItoaWritesLikeTheRuntime) {
    char buf[GEN_ITOA_BUFFER_SIZE];
    EXPECT_STREQ(gen_itoa(255, buf, 16), "ff");
    EXPECT_STREQ(gen_itoa(255, buf, 10), "255");
    EXPECT_STREQ(gen_itoa(-1, buf, 10), "-1");
    EXPECT_STREQ(gen_itoa(-1, buf, 16), "ffffffff");
    EXPECT_STREQ(gen_itoa(static_cast<int>(0x020F10DDu), buf, 16), "20f10dd");
    EXPECT_STREQ(gen_itoa(INT_MIN, buf, 10), "-2147483648");
    EXPECT_STREQ(gen_itoa(INT_MIN, buf, 2), ("1" + std::string(31, '0')).c_str());
    EXPECT_STREQ(gen_itoa(35, buf, 36), "z");
    EXPECT_STREQ(gen_itoa(5, buf, 1), "");
    EXPECT_STREQ(gen_itoa(5, buf, 37), "");
    char small[5] = {'x', 'x', 'x', 'x', '#'};
    EXPECT_STREQ(gen_itoa(255, small, 4, 10), "255");
    EXPECT_STREQ(gen_itoa(1000, small, 4, 10), "");
    EXPECT_EQ(small[4], '#');
}

// ---- Strings ---------------------------------------------------------------

TEST(BaseKitStrings, CompareAndLength) {
    EXPECT_EQ(gen_strcmp("abc", "abc"), 0);
    EXPECT_LT(gen_strcmp("abc", "abd"), 0);
    EXPECT_GT(gen_strcmp("b", "a"), 0);
    EXPECT_NE(gen_strcmp("abc", "ABC"), 0);
    EXPECT_LT(gen_strcmp("a", "\xE4"), 0);  // bytes compare unsigned
    EXPECT_EQ(gen_strcmp(nullptr, ""), 0);
    EXPECT_EQ(gen_stricmp("abc", "ABC"), 0);
    EXPECT_EQ(gen_stricmp("PGMIO_Regtest", "pgmio_REGTEST"), 0);
    EXPECT_LT(gen_stricmp("abc", "ABD"), 0);
    EXPECT_GT(gen_stricmp("Z", "["), 0);   // 'z' > '['
    EXPECT_NE(gen_stricmp("\xC4", "\xE4"), 0);  // only ASCII folds
    EXPECT_LT(gen_stricmp("ab", "abc"), 0);
    EXPECT_EQ(gen_stricmp(nullptr, nullptr), 0);
    EXPECT_EQ(gen_strlen("hello"), 5u);
    EXPECT_EQ(gen_strlen(""), 0u);
    EXPECT_EQ(gen_strlen(nullptr), 0u);
    // Lower case folds A-Z only, like gen_stricmp: a text and its lower-case
    // copy compare equal, and bytes of other characters stay as they are.
    for (const std::string text : {"KEY-1", "Ab_Z@[`{", "\xC3\x89t\xC3\xA9 A", ""}) {
        const std::string lower = gen_ascii_tolower(text);
        EXPECT_EQ(gen_stricmp(lower.c_str(), text.c_str()), 0) << text;
        EXPECT_EQ(lower.size(), text.size()) << text;
    }
    EXPECT_EQ(gen_ascii_tolower("Ab_Z@[`{"), "ab_z@[`{");
    EXPECT_EQ(gen_ascii_tolower("\xC3\x89t\xC3\xA9 A"), "\xC3\x89t\xC3\xA9 a");
}

TEST(BaseKitStrings, TrimsWhiteSpace) {
    std::string s = " \t a b \r\n";
    gen_remove_leading_and_trailing_white_spaces(s);
    EXPECT_EQ(s, "a b");
    s = "   ";
    gen_remove_leading_and_trailing_white_spaces(s);
    EXPECT_EQ(s, "");
    char buf[] = "  x y\t";
    EXPECT_EQ(gen_remove_leading_and_trailing_white_spaces(buf), buf);
    EXPECT_STREQ(buf, "x y");
    char empty[] = "";
    EXPECT_STREQ(gen_remove_leading_and_trailing_white_spaces(empty), "");
    EXPECT_EQ(gen_remove_leading_and_trailing_white_spaces(static_cast<char*>(nullptr)), nullptr);
}

TEST(BaseKitStrings, BoundedCopyNeverWritesPastTheEnd) {
    char buf[10];
    std::memset(buf, '#', sizeof buf);
    EXPECT_TRUE(gen_strcpy(buf, 8, "hello"));
    EXPECT_STREQ(buf, "hello");
    EXPECT_FALSE(gen_strcpy(buf, 8, "hello world"));
    EXPECT_STREQ(buf, "hello w");
    EXPECT_EQ(buf[8], '#');
    EXPECT_EQ(buf[9], '#');
    EXPECT_TRUE(gen_strcpy(buf, 8, "1234567"));
    EXPECT_FALSE(gen_strcpy(buf, 8, "12345678"));
    EXPECT_STREQ(buf, "1234567");
    EXPECT_TRUE(gen_strcpy(buf, 8, nullptr));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(gen_strcpy(buf, 0, "x"));
    EXPECT_EQ(buf[0], '\0');
    EXPECT_FALSE(gen_strcpy(nullptr, 8, "x"));

    std::memset(buf, '#', sizeof buf);
    ASSERT_TRUE(gen_strcpy(buf, 8, "abc"));
    EXPECT_TRUE(gen_strcat(buf, 8, "de"));
    EXPECT_STREQ(buf, "abcde");
    EXPECT_FALSE(gen_strcat(buf, 8, "fghij"));
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(buf[8], '#');
    EXPECT_FALSE(gen_strcat(buf, 8, "x"));
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_TRUE(gen_strcat(buf, 8, ""));

    char no_nul[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(gen_strcat(no_nul, sizeof no_nul, "x"));
    EXPECT_EQ(no_nul[0], '\0');
    EXPECT_FALSE(gen_strcat(buf, 0, "x"));
}

// ---- Temporary files -------------------------------------------------------

TEST(BaseKitTemp, TempPathFollowsTmpdir) {
    {
        ScopedEnv env("TMPDIR", "/some/where//");
        EXPECT_EQ(gen_get_temp_path(), "/some/where");
    }
    {
        ScopedEnv env("TMPDIR", "");
        EXPECT_EQ(gen_get_temp_path(), "/tmp");
    }
    {
        ScopedEnv env("TMPDIR", std::nullopt);
        EXPECT_EQ(gen_get_temp_path(), "/tmp");
    }
}

// ---- Paths of the installation ---------------------------------------------

TEST(BaseKitPaths, DeviceDatabaseOverride) {
    test_support::TempDir dir;
    {
        ScopedEnv env("VELLUM_DEVICEDB", (dir.path() / "db/").string());
        EXPECT_EQ(gen_get_device_db_fullpath(), (dir.path() / "db").string());
    }
    {
        ScopedCwd cwd(dir.path());
        ScopedEnv env("VELLUM_DEVICEDB", "x/../ddb");
        EXPECT_EQ(gen_get_device_db_fullpath(), (fs::current_path() / "ddb").string());
    }
}

TEST(BaseKitPaths, DeviceDatabaseDefaultIsTheBuildTreeFolder) {
    ScopedEnv env("VELLUM_DEVICEDB", std::nullopt);
    std::string db = gen_get_device_db_fullpath();
    ASSERT_FALSE(db.empty());
    EXPECT_NE(db.back(), '/');
    EXPECT_TRUE(fs::equivalent(db, VELLUM_BINARY_DIR "/devicedb")) << db;
    // An empty override is no override.
    ScopedEnv empty("VELLUM_DEVICEDB", "");
    EXPECT_EQ(gen_get_device_db_fullpath(), db);
}

TEST(BaseKitPaths, DeviceDatabaseFromALibraryLocation) {
    test_support::TempDir dir;
    const fs::path root = dir.path();
    // Install without the folder yet: the install form.
    EXPECT_EQ(gen_get_device_db_fullpath_for_module((root / "lib/libvellum_platform.so").string()),
              (root / "share/vellum/devicedb").string());
    // Install with it.
    fs::create_directories(root / "share/vellum/devicedb");
    EXPECT_EQ(gen_get_device_db_fullpath_for_module((root / "lib/libvellum_platform.so").string()),
              (root / "share/vellum/devicedb").string());
    // Multiarch install.
    EXPECT_EQ(gen_get_device_db_fullpath_for_module(
                  (root / "lib/x86_64-linux-gnu/libvellum_platform.so").string()),
              (root / "share/vellum/devicedb").string());
    // Build tree: <build>/platform/lib... -> <build>/devicedb.
    fs::create_directories(root / "build/devicedb");
    EXPECT_EQ(gen_get_device_db_fullpath_for_module((root / "build/platform/libvellum_platform.so").string()),
              (root / "build/devicedb").string());
    EXPECT_EQ(gen_get_device_db_fullpath_for_module((root / "build/pgm/libvellum.so").string()),
              (root / "build/devicedb").string());
}

TEST(BaseKitPaths, ModulePaths) {
    std::string exe = gen_get_module_fullpath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::path(exe).is_absolute());
    EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
    std::string lib = gen_get_module_fullpath(reinterpret_cast<const void*>(&gen_strlen));
    EXPECT_EQ(fs::path(lib).filename(), "libvellum_platform.so");
    EXPECT_TRUE(fs::exists(lib));
    EXPECT_EQ(gen_get_module_fullpath(static_cast<const void*>(nullptr)), "");
}

// ---- Miscellaneous ---------------------------------------------------------

TEST(BaseKitMisc, DateAndTimeLayout) {
    std::string when = gen_get_current_date_and_time();
    EXPECT_TRUE(std::regex_match(
        when, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                         "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
        << when;
}

// Runs the test body under TZ=UTC and puts the zone and the clock back.
class BaseKitTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) m_old_tz = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        gen_test_set_current_time(0);
        gen_test_set_current_date_and_time("");
        if (m_old_tz)
            ::setenv("TZ", m_old_tz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old_tz;
};

TEST_F(BaseKitTime, FormsOfAFixedTime) {
    struct CASE {
        std::time_t when;
        const char* asctime_form;
        const char* stamp;  // "%Y%m%d.%H%M"
        const char* date;   // year/month/day from the broken-down time
    };
    const CASE cases[] = {
        {1709629623, "Tue Mar 05 09:07:03 2024", "20240305.0907", "2024/03/05"},
        {946684799, "Fri Dec 31 23:59:59 1999", "19991231.2359", "1999/12/31"},
        // Past the 32-bit time limit and into the next century.
        {2147483648, "Tue Jan 19 03:14:08 2038", "20380119.0314", "2038/01/19"},
        {4107456000, "Sun Feb 28 00:00:00 2100", "21000228.0000", "2100/02/28"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.asctime_form);
        EXPECT_EQ(gen_format_date_and_time(c.when), c.asctime_form);
        EXPECT_EQ(gen_local_strftime("%Y%m%d.%H%M", c.when), c.stamp);
        std::tm tm{};
        ASSERT_TRUE(gen_local_tm_struct(c.when, &tm));
        char date[32];
        std::snprintf(date, sizeof date, "%04u/%02u/%02u", unsigned(tm.tm_year + 1900), unsigned(tm.tm_mon + 1),
                      unsigned(tm.tm_mday));
        EXPECT_STREQ(date, c.date);
        // The hook fixes the clock for both forms of the current time.
        gen_test_set_current_time(c.when);
        EXPECT_EQ(gen_get_current_time(), c.when);
        EXPECT_EQ(gen_get_current_date_and_time(), c.asctime_form);
    }
}

TEST_F(BaseKitTime, FixedTextWinsAndZeroRestoresTheClock) {
    gen_test_set_current_time(1709629623);
    gen_test_set_current_date_and_time("Mon Jan 01 00:00:00 2001");
    EXPECT_EQ(gen_get_current_date_and_time(), "Mon Jan 01 00:00:00 2001");
    EXPECT_EQ(gen_get_current_time(), 1709629623);
    gen_test_set_current_date_and_time("");
    gen_test_set_current_time(0);
    const std::time_t before = std::time(nullptr);
    const std::time_t now = gen_get_current_time();
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::time(nullptr));
}

TEST_F(BaseKitTime, UnconvertibleTimesGiveEmptyTexts) {
    // A year beyond what the broken-down time can hold.
    const std::time_t far = std::numeric_limits<std::time_t>::max();
    std::tm tm{};
    tm.tm_year = 7;
    EXPECT_FALSE(gen_local_tm_struct(far, &tm));
    EXPECT_EQ(tm.tm_year, 0);
    EXPECT_EQ(gen_format_date_and_time(far), "");
    EXPECT_EQ(gen_local_strftime("%Y", far), "");
    EXPECT_FALSE(gen_local_tm_struct(0, nullptr));
    EXPECT_EQ(gen_local_strftime(nullptr, 0), "");
}

TEST(BaseKitMisc, LegalTextCarriesThePrefixOnEveryLine) {
    std::string text = gen_get_legal_text("-- ");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    size_t lines = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_EQ(text.compare(pos, 3, "-- "), 0) << text.substr(pos, nl - pos);
        ++lines;
        pos = nl + 1;
    }
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(gen_get_legal_text(nullptr).size(), text.size() - 3 * lines);
}

TEST(BaseKitMisc, HiresTicksDoNotGoBack) {
    uint64_t a = gen_get_hires_ticks();
    uint64_t b = gen_get_hires_ticks();
    EXPECT_LE(a, b);
    EXPECT_NE(a, 0u);
}

TEST(BaseKitPaths, ProjectFolderIsTheCurrentFolderUnlessATestSetsIt) {
    EXPECT_EQ(gen_get_project_dir_path(), std::filesystem::current_path().string());
    gen_test_set_project_dir_path("/some/project");
    EXPECT_EQ(gen_get_project_dir_path(), "/some/project");
    gen_test_set_project_dir_path("");
    EXPECT_EQ(gen_get_project_dir_path(), std::filesystem::current_path().string());
}

}  // namespace basekit_test
