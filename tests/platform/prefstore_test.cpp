// prefstore stand-in: the INI settings store.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "prefstore/prefstore.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace prefstore_test {

namespace fs = std::filesystem;

namespace {

const char* const kIni =
    "# comment\n"
    "; another comment\n"
    "[section]\n"
    "\n"
    "PGMIO_REGTEST = on\n"
    "Mixed_Case=TRUE\n"
    "flag_yes=Yes\n"
    "flag_one=1\n"
    "flag_off = Off\n"
    "flag_false=false\n"
    "flag_no=NO\n"
    "flag_zero= 0 \n"
    "flag_junk=maybe\n"
    "flag_two=2\n"
    "flag_empty=\n"
    "int_dec = 42\n"
    "int_neg=-17\n"
    "int_hex=0x1F\n"
    "int_hex_upper=0XFF\n"
    "int_all_ones=0xFFFFFFFF\n"
    "int_max=2147483647\n"
    "int_min=-2147483648\n"
    "int_big=2147483648\n"
    "int_small=-2147483649\n"
    "int_hex_long=0x100000000\n"
    "int_hex_empty=0x\n"
    "int_hex_junk=0x1G\n"
    "int_junk=12abc\n"
    "int_float=1.5\n"
    "int_space = 7 \n"
    "int_plus=+5\n"
    "int_double_sign=+-5\n"
    "int_minus_hex=-0x10\n"
    "int_words=seven\n"
    "path_value =  C:/some dir/file.txt  \n"
    "junk line without equals\n"
    "= no name\n"
    "bad name=1\n"
    "   indented = yes\n"
    "# commented_out = on\n"
    "equals=a=b\n"
    "dup=first\n"
    "DUP=second\n"
    "crlf=on\r\n"
    "last_line_without_newline=end";

// A fresh folder with the settings file; VELLUM_INI points to it and the
// store is closed before and after each test.
class PrefStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ini = m_dir / "tessaly.ini";
        if (const char* old = std::getenv("VELLUM_INI")) m_old_env = old;
        setenv("VELLUM_INI", m_ini.c_str(), 1);
        cfg_close_ini_file();
        cfg_test_clear();
    }
    void TearDown() override {
        if (m_old_env.empty()) {
            unsetenv("VELLUM_INI");
        } else {
            setenv("VELLUM_INI", m_old_env.c_str(), 1);
        }
        cfg_close_ini_file();
        cfg_test_clear();
    }

    test_support::TempDir m_dir;
    fs::path m_ini;
    std::string m_old_env;
};

}  // namespace

TEST_F(PrefStoreTest, SwitchesReadOnOffWordsInAnyCase) {
    test_support::write_text(m_ini, kIni);
    struct Case {
        const char* name;
        bool if_default_false;
        bool if_default_true;
    };
    const Case cases[] = {
        {"pgmio_regtest", true, true},  // names ignore case: one switch in both spellings
        {"PGMIO_REGTEST", true, true},  {"mixed_case", true, true},
        {"MIXED_CASE", true, true},     {"flag_yes", true, true},
        {"flag_one", true, true},       {"flag_off", false, false},
        {"flag_false", false, false},   {"FLAG_NO", false, false},
        {"flag_zero", false, false},    {"flag_junk", false, true},
        {"flag_two", false, true},      {"flag_empty", false, true},
        {"not_there", false, true},     {"indented", true, true},
        {"crlf", true, true},           {"commented_out", false, true},
        {"# commented_out", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cfg_is_on(c.name, false), c.if_default_false);
        EXPECT_EQ(cfg_is_on(c.name, true), c.if_default_true);
    }
}

TEST_F(PrefStoreTest, IntegersAreRangeCheckedElseDefault) {
    test_support::write_text(m_ini, kIni);
    struct Case {
        const char* name;
        int expected;  // with the default -99
    };
    const Case cases[] = {
        {"int_dec", 42},          {"INT_DEC", 42},          {"int_neg", -17},
        {"int_hex", 31},          {"int_hex_upper", 255},   {"int_all_ones", -1},
        {"int_max", 2147483647},  {"int_min", -2147483647 - 1},
        {"int_big", -99},         {"int_small", -99},       {"int_hex_long", -99},
        {"int_hex_empty", -99},   {"int_hex_junk", -99},    {"int_junk", -99},
        {"int_float", -99},       {"int_space", 7},         {"int_plus", 5},
        {"int_double_sign", -99}, {"int_minus_hex", -99},   {"int_words", -99},
        {"flag_empty", -99},      {"not_there", -99},       {"flag_one", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cfg_get_int_value(c.name, -99), c.expected);
    }
}

TEST_F(PrefStoreTest, TextsAndJunkLines) {
    test_support::write_text(m_ini, kIni);
    EXPECT_EQ(cfg_get_value("path_value"), "C:/some dir/file.txt");
    EXPECT_EQ(cfg_get_value("PATH_VALUE"), "C:/some dir/file.txt");
    EXPECT_EQ(cfg_get_value("equals"), "a=b");
    EXPECT_EQ(cfg_get_value("dup"), "second");
    EXPECT_EQ(cfg_get_value("crlf"), "on");
    EXPECT_EQ(cfg_get_value("last_line_without_newline"), "end");
    EXPECT_EQ(cfg_get_value("flag_empty"), "");
    EXPECT_EQ(cfg_get_value("not_there"), "");
    EXPECT_EQ(cfg_get_value("junk line without equals"), "");
    EXPECT_EQ(cfg_get_value("bad name"), "");
    EXPECT_EQ(cfg_get_value("bad"), "");
    EXPECT_EQ(cfg_get_value(""), "");
    EXPECT_EQ(cfg_get_value("[section]"), "");
}

TEST_F(PrefStoreTest, ByteOrderMarkIsSkipped) {
    test_support::write_text(m_ini, "\xEF\xBB\xBF" "first=1\r\nsecond=on\r\n");
    EXPECT_EQ(cfg_get_int_value("first", 0), 1);
    EXPECT_TRUE(cfg_is_on("second", false));
}

TEST_F(PrefStoreTest, FileIsReadLazilyAndReloadedOnRequest) {
    test_support::write_text(m_ini, "a=1\n");
    EXPECT_EQ(cfg_get_value("a"), "1");
    test_support::write_text(m_ini, "a=2\n");
    EXPECT_EQ(cfg_get_value("a"), "1");  // already loaded
    cfg_close_ini_file();
    EXPECT_EQ(cfg_get_value("a"), "2");  // the next query reads again
    test_support::write_text(m_ini, "a=3\n");
    EXPECT_TRUE(cfg_read_ini_file());
    EXPECT_EQ(cfg_get_value("a"), "3");
}

TEST_F(PrefStoreTest, MissingFileIsAnEmptyStore) {
    EXPECT_FALSE(cfg_read_ini_file());
    EXPECT_EQ(cfg_get_value("a"), "");
    EXPECT_TRUE(cfg_is_on("a", true));
    EXPECT_EQ(cfg_get_int_value("a", 5), 5);
    // A folder in its place is no file either.
    fs::create_directory(m_ini);
    EXPECT_FALSE(cfg_read_ini_file());
}

TEST_F(PrefStoreTest, FileOverTheCapIsNotReadAndSaysSo) {
    // The cap is 16 MiB: a file of exactly that size is read; one byte more
    // and none of its settings count, with a warning naming file and cap.
    struct CASE {
        const char* name;
        std::uintmax_t size;
        bool read;
    };
    const CASE cases[] = {{"at the cap", 16u << 20, true}, {"one byte over", (16u << 20) + 1, false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(m_ini, "alpha = on\n");
        fs::resize_file(m_ini, c.size);  // the rest reads as NUL bytes on one junk line
        cfg_close_ini_file();
        MSG_RECORDER recorder;
        EXPECT_EQ(cfg_is_on("alpha", false), c.read);
        EXPECT_EQ(cfg_is_on("alpha", false), c.read);  // the store holds the read: no second warning
        if (c.read) {
            EXPECT_TRUE(recorder.records().empty());
            continue;
        }
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::WARNING);
        EXPECT_EQ(recorder.records()[0].id, CFG_MSG_SETTINGS_FILE_TOO_LARGE);
        EXPECT_EQ(recorder.records()[0].text, "Settings file " + m_ini.string() +
                                                  " is larger than 16 MiB and was not read; every setting keeps "
                                                  "its default.");
        // Read again in the same request: said once per request.
        recorder.clear();
        EXPECT_FALSE(cfg_read_ini_file());
        EXPECT_EQ(recorder.records().size(), 0u);
    }
}

TEST_F(PrefStoreTest, SetValuesLastUntilTheFileIsReloaded) {
    test_support::write_text(m_ini, "A=file\nN=1\n");
    cfg_set_value("a", "set");
    cfg_set_int_value("New_Int", -3);
    EXPECT_EQ(cfg_get_value("A"), "set");
    EXPECT_EQ(cfg_get_int_value("new_int", 0), -3);
    EXPECT_EQ(cfg_get_value("NEW_INT"), "-3");
    EXPECT_EQ(cfg_get_int_value("n", 0), 1);
    EXPECT_FALSE(fs::is_empty(m_ini));
    EXPECT_EQ(test_support::read_text(m_ini), "A=file\nN=1\n");  // the file is not written

    cfg_close_ini_file();
    cfg_read_ini_file();
    EXPECT_EQ(cfg_get_value("a"), "file");
    EXPECT_EQ(cfg_get_value("new_int"), "");
}

TEST_F(PrefStoreTest, DefaultFileIsInTheCurrentFolder) {
    unsetenv("VELLUM_INI");
    fs::path old = fs::current_path();
    fs::current_path(m_dir.path());
    test_support::write_text("tessaly.ini", "where=here\n");
    cfg_close_ini_file();
    EXPECT_EQ(cfg_get_value("where"), "here");
    EXPECT_TRUE(fs::equivalent(cfg_get_ini_file_path_name(), m_dir / "tessaly.ini"));
    EXPECT_TRUE(fs::path(cfg_get_ini_file_path_name()).is_absolute());
    fs::current_path(old);
}

// The working folder's settings file decides only when it is the user's (or
// root's) and no one else may write it: another owner's file, or one its
// group or others may write, is not read, and a warning names it and its
// owner, once per read. The same file named by VELLUM_INI is read as named.
TEST_F(PrefStoreTest, TheWorkingFoldersFileIsReadOnlyWhenItIsTheUsersAlone) {
    const uid_t me = ::geteuid();
    const uid_t other = 65534;
    const std::string ini = (m_dir / "tessaly.ini").string();
    const std::string tail = ". Every setting keeps its default; a settings file named by the environment variable "
                             "VELLUM_INI is read as named.";
    const std::string lead = "Settings file " + ini + " of the working folder was not read: ";
    struct CASE {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool named;         // VELLUM_INI names the file
        std::string why;    // empty: read
    };
    const std::vector<CASE> cases = {
        {"the user's, 0644", me, 0644, false, ""},
        {"the user's, 0600", me, 0600, false, ""},
        {"another user's", other, 0644, false,
         "it is owned by " + test_support::user_text(other) + ", neither the user running the program nor root"},
        {"the user's, group-writable", me, 0664, false,
         "its owner " + test_support::user_text(me) + " lets other users write it (mode 0664)"},
        {"the user's, world-writable", me, 0646, false,
         "its owner " + test_support::user_text(me) + " lets other users write it (mode 0646)"},
        {"another user's, named by VELLUM_INI", other, 0666, true, ""},
    };
    const fs::path old = fs::current_path();
    fs::current_path(m_dir.path());
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(ini, "alpha = on\n");
        ASSERT_EQ(::chmod(ini.c_str(), c.mode), 0);
        if (c.owner != me && ::chown(ini.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
            fs::current_path(old);
            GTEST_SKIP() << "a file of another owner needs root";
        }
        if (c.named)
            setenv("VELLUM_INI", "tessaly.ini", 1);
        else
            unsetenv("VELLUM_INI");
        cfg_close_ini_file();
        MSG_RECORDER recorder;
        EXPECT_EQ(cfg_is_on("alpha", false), c.why.empty());
        EXPECT_EQ(cfg_is_on("alpha", false), c.why.empty());  // one warning per read of the file
        EXPECT_EQ(cfg_get_read_ini_file_path_name(), c.why.empty() ? ini : std::string());
        if (c.why.empty()) {
            EXPECT_TRUE(recorder.records().empty());
        } else {
            ASSERT_EQ(recorder.records().size(), 1u);
            EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::WARNING);
            EXPECT_EQ(recorder.records()[0].id, CFG_MSG_SETTINGS_FILE_NOT_TRUSTED);
            EXPECT_EQ(recorder.records()[0].text, lead + c.why + tail);
        }
        fs::remove(ini);
    }
    fs::current_path(old);
}

// A symbolic link at the working folder's name is judged by its own owner
// before it is followed: another user's link (in a folder that user may
// write) would choose which of the user's files steers the program. A link
// of the user's or root's is followed and its target judged as any file; a
// link named by VELLUM_INI is read as named.
TEST_F(PrefStoreTest, TheWorkingFoldersLinkIsFollowedOnlyWhenItsOwnerIsTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another owner needs root";
    const uid_t other = 65534;
    const std::string ini = (m_dir / "tessaly.ini").string();
    const fs::path own = m_dir / "own.ini";
    const fs::path theirs = m_dir / "theirs.ini";
    test_support::write_text(own, "alpha = on\n");
    ASSERT_EQ(::chmod(own.c_str(), 0644), 0);
    test_support::write_text(theirs, "alpha = on\n");
    ASSERT_EQ(::chown(theirs.c_str(), other, static_cast<gid_t>(-1)), 0);
    const std::string lead = "Settings file " + ini + " of the working folder was not read: ";
    const std::string tail = ". Every setting keeps its default; a settings file named by the environment variable "
                             "VELLUM_INI is read as named.";
    struct CASE {
        const char* name;
        uid_t link_owner;
        fs::path target;
        bool named;
        std::string why;  // empty: read
    };
    const std::vector<CASE> cases = {
        {"the user's link to the user's file", 0, own, false, ""},
        {"another user's link to the user's file", other, own, false,
         "it is a symbolic link owned by " + test_support::user_text(other) +
             ", neither the user running the program nor root"},
        {"the user's link to another user's file", 0, theirs, false,
         "it is owned by " + test_support::user_text(other) + ", neither the user running the program nor root"},
        {"another user's link, named by VELLUM_INI", other, own, true, ""},
    };
    const fs::path old = fs::current_path();
    fs::current_path(m_dir.path());
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.target, ini);
        ASSERT_EQ(::lchown(ini.c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
        if (c.named)
            setenv("VELLUM_INI", "tessaly.ini", 1);
        else
            unsetenv("VELLUM_INI");
        cfg_close_ini_file();
        MSG_RECORDER recorder;
        EXPECT_EQ(cfg_is_on("alpha", false), c.why.empty());
        EXPECT_EQ(cfg_get_read_ini_file_path_name(), c.why.empty() ? ini : std::string());
        if (c.why.empty()) {
            EXPECT_TRUE(recorder.records().empty());
        } else {
            ASSERT_EQ(recorder.records().size(), 1u);
            EXPECT_EQ(recorder.records()[0].id, CFG_MSG_SETTINGS_FILE_NOT_TRUSTED);
            EXPECT_EQ(recorder.records()[0].text, lead + c.why + tail);
        }
        fs::remove(ini);
    }
    fs::current_path(old);
}

// A settings file that is there but cannot be read leaves every setting at
// its default, and says so (a missing one says nothing). Root reads any
// file, so the reader is the user nobody, in a child, reading a file of its
// own that it may not read.
TEST_F(PrefStoreTest, ASettingsFileThatCannotBeReadIsSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    const uid_t nobody = 65534;
    const std::string ini = (m_dir / "tessaly.ini").string();
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    const fs::path old = fs::current_path();
    fs::current_path(m_dir.path());
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named by VELLUM_INI" : "the working folder's");
        test_support::write_text(ini, "alpha = on\n");
        ASSERT_EQ(::chown(ini.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(ini.c_str(), 0200), 0);
        if (named)
            setenv("VELLUM_INI", ini.c_str(), 1);
        else
            unsetenv("VELLUM_INI");
        const int code = test_support::exit_code_in_child([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(20);
            if (::access(m_dir.path().c_str(), X_OK) != 0) ::_exit(21);
            cfg_close_ini_file();
            MSG_RECORDER recorder;
            if (cfg_is_on("alpha", false) || cfg_is_on("alpha", false)) ::_exit(22);
            if (recorder.records().size() != 1) ::_exit(23);
            const MSG_RECORD& said = recorder.records()[0];
            const std::string text =
                "Settings file " + ini + " could not be read: Permission denied. Every setting keeps its default.";
            ::_exit(said.id == CFG_MSG_SETTINGS_FILE_UNREADABLE && said.severity == MSG_SEVERITY::WARNING &&
                            said.text == text
                        ? 0
                        : 24);
        });
        if (code == 21) {
            fs::current_path(old);
            GTEST_SKIP() << "the user nobody cannot reach " << m_dir.path();
        }
        EXPECT_EQ(code, 0);
        fs::remove(ini);
    }
    fs::current_path(old);
}

// Both warnings about the settings file follow one rule: said once per
// request for a file and reason. A request that reads the file again (the
// conversion engine drops the store and reads it anew) hears nothing more;
// the next request that reads it (a library host's next conversion: a new
// batch, a conversion's sources, another thread) hears it again.
TEST_F(PrefStoreTest, SettingsFileWarningsAreSaidOncePerRequest) {
    const std::string ini = (m_dir / "tessaly.ini").string();
    enum class SECOND { SAME_REQUEST, NEW_BATCH, NEW_BUILT_FROM, OTHER_THREAD };
    struct CASE {
        const char* name;
        unsigned id;
        SECOND second;
        size_t said_at_second;
    };
    const CASE cases[] = {
        {"too large, read again in the request", CFG_MSG_SETTINGS_FILE_TOO_LARGE, SECOND::SAME_REQUEST, 0},
        {"too large, the next batch", CFG_MSG_SETTINGS_FILE_TOO_LARGE, SECOND::NEW_BATCH, 1},
        {"too large, the next conversion", CFG_MSG_SETTINGS_FILE_TOO_LARGE, SECOND::NEW_BUILT_FROM, 1},
        {"too large, another thread", CFG_MSG_SETTINGS_FILE_TOO_LARGE, SECOND::OTHER_THREAD, 1},
        {"not trusted, read again in the request", CFG_MSG_SETTINGS_FILE_NOT_TRUSTED, SECOND::SAME_REQUEST, 0},
        {"not trusted, the next batch", CFG_MSG_SETTINGS_FILE_NOT_TRUSTED, SECOND::NEW_BATCH, 1},
        {"not trusted, the next conversion", CFG_MSG_SETTINGS_FILE_NOT_TRUSTED, SECOND::NEW_BUILT_FROM, 1},
        {"not trusted, another thread", CFG_MSG_SETTINGS_FILE_NOT_TRUSTED, SECOND::OTHER_THREAD, 1},
    };
    const fs::path old = fs::current_path();
    fs::current_path(m_dir.path());
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(ini, "alpha = on\n");
        if (c.id == CFG_MSG_SETTINGS_FILE_TOO_LARGE) {
            // Named, so only its size keeps it from being read.
            setenv("VELLUM_INI", ini.c_str(), 1);
            fs::resize_file(ini, (16u << 20) + 1);
        } else {
            // The working folder's, the user's own but others may write it.
            unsetenv("VELLUM_INI");
            ASSERT_EQ(::chmod(ini.c_str(), 0666), 0);
        }
        MSG_RECORDER recorder;
        const auto said = [&] {
            return size_t(std::count_if(recorder.records().begin(), recorder.records().end(),
                                        [&](const MSG_RECORD& r) { return r.id == c.id; }));
        };
        // A read as the engine makes it: the store dropped and read anew.
        const auto read = [] {
            cfg_close_ini_file();
            EXPECT_FALSE(cfg_is_on("alpha", false));
        };
        {
            FIO_TEMP_BATCH first;
            read();
            EXPECT_EQ(said(), 1u);
            read();
            EXPECT_EQ(said(), 1u) << "a read again in the request";
            if (c.second == SECOND::SAME_REQUEST) {
                // The conversion's sources within the request's batch: the
                // same request.
                const FIO_TEMP_BUILT_FROM conversion;
                read();
            }
        }
        if (c.second == SECOND::NEW_BATCH) {
            FIO_TEMP_BATCH next;
            read();
            read();
        } else if (c.second == SECOND::NEW_BUILT_FROM) {
            const FIO_TEMP_BUILT_FROM next;
            read();
            read();
        } else if (c.second == SECOND::OTHER_THREAD) {
            std::thread([&] {
                read();
                read();
            }).join();
        }
        EXPECT_EQ(said(), 1u + c.said_at_second);
        fs::remove(ini);
    }
    fs::current_path(old);
}

TEST_F(PrefStoreTest, IniPathFollowsTheEnvironment) {
    EXPECT_EQ(cfg_get_ini_file_path_name(), m_ini.string());
    fs::path other = m_dir / "other.ini";
    test_support::write_text(other, "x=from other\n");
    setenv("VELLUM_INI", other.c_str(), 1);
    EXPECT_EQ(cfg_get_ini_file_path_name(), other.string());
    cfg_close_ini_file();
    EXPECT_EQ(cfg_get_value("x"), "from other");
}

TEST_F(PrefStoreTest, TestValuesWinAndSurviveReloads) {
    test_support::write_text(m_ini, "pgmio_regtest=off\n");
    cfg_test_set_value("PGMIO_REGTEST", "on");
    EXPECT_TRUE(cfg_is_on("pgmio_regtest", false));
    cfg_set_value("pgmio_regtest", "off");
    EXPECT_TRUE(cfg_is_on("pgmio_regtest", false));
    cfg_close_ini_file();
    EXPECT_TRUE(cfg_read_ini_file());
    EXPECT_TRUE(cfg_is_on("pgmio_regtest", false));
    cfg_test_clear();
    EXPECT_FALSE(cfg_is_on("pgmio_regtest", true));
}

TEST_F(PrefStoreTest, TextCanBeLoadedWithoutAFile) {
    cfg_set_value("dropped", "1");
    cfg_test_load_ini_text("Alpha = 0x10\nbeta=yes\n");
    EXPECT_EQ(cfg_get_int_value("ALPHA", 0), 16);
    EXPECT_TRUE(cfg_is_on("Beta", false));
    EXPECT_EQ(cfg_get_value("dropped"), "");
    EXPECT_FALSE(fs::exists(m_ini));
    cfg_test_load_ini_text(std::string_view("a\0b=1\nnul=x\0y\n", 15));
    EXPECT_EQ(cfg_get_value(std::string("nul")), std::string("x\0y", 3));
    EXPECT_EQ(cfg_get_value(std::string("a\0b", 3)), "");  // a NUL in a name is malformed
}

}  // namespace prefstore_test
