// pathkit stand-in: full paths, FIO_PATH parts and file-system operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "pathkit/pathkit.h"
#include "support/test_support.h"

namespace pathkit_test {

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh current folder.
class PathKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_old_cwd = fs::current_path();
        fs::current_path(m_dir.path());
        m_cwd = fs::current_path().string();
    }
    void TearDown() override { fs::current_path(m_old_cwd); }

    test_support::TempDir m_dir;
    fs::path m_old_cwd;
    std::string m_cwd;  // as getcwd gives it
};

}  // namespace

TEST_F(PathKitTest, FullPathIsAbsoluteAndLexicallyNormal) {
    const std::string parent = fs::path(m_cwd).parent_path().string();
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b//c/", "/a/b/c"},
        {"/a/b/c/../../d/./e.txt", "/a/d/e.txt"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/", "/"},
        {"//a//b", "/a/b"},
        {"rel/x.sof", m_cwd + "/rel/x.sof"},
        {"./rel/../y", m_cwd + "/y"},
        {".", m_cwd},
        {"..", parent},
        {"a\\b.sof", m_cwd + "/a\\b.sof"},
        {"a b/c d.txt", m_cwd + "/a b/c d.txt"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fio_get_unc_full_path(c.in.c_str()), c.out);
        EXPECT_EQ(FIO_PATH(c.in).fullpath(), c.out);
    }
    EXPECT_EQ(fio_get_unc_full_path(nullptr), "");
}

TEST_F(PathKitTest, PartsOfAPath) {
    struct Case {
        const char* in;
        const char* directory;
        const char* filename;
        const char* base;
        const char* extension;
    };
    const Case cases[] = {
        {"/a/b/design.sof.gz", "/a/b/", "design.sof.gz", "design.sof", "gz"},
        {"/a/b/design.sof", "/a/b/", "design.sof", "design", "sof"},
        {"/a/b/README", "/a/b/", "README", "README", ""},
        {"/a/.bashrc", "/a/", ".bashrc", ".bashrc", ""},
        {"/a/name.", "/a/", "name.", "name", ""},
        {"/a/dir/", "/a/", "dir", "dir", ""},
        {"/x.pof", "/", "x.pof", "x", "pof"},
        {"/", "/", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        FIO_PATH p(c.in);
        EXPECT_EQ(p.full_directory(), c.directory);
        EXPECT_EQ(p.filename(), c.filename);
        EXPECT_EQ(p.base(), c.base);
        EXPECT_EQ(p.extension(), c.extension);
        EXPECT_EQ(p.text(), c.in);
        if (!p.empty() && std::string(c.in) != "/") {
            EXPECT_EQ(p.full_directory() + p.filename(), p.fullpath());
        }
    }
    FIO_PATH rel("out/top.sof");
    EXPECT_EQ(rel.full_directory(), m_cwd + "/out/");
    EXPECT_EQ(rel.full_directory() + rel.filename(), rel.fullpath());
    // The base of a compressed file names its inner kind.
    EXPECT_EQ(FIO_PATH(FIO_PATH("design.sof.gz").base()).extension(), "sof");
}

TEST_F(PathKitTest, SettingTheExtension) {
    FIO_PATH p("/a/x.sof");
    EXPECT_EQ(p.extension("pof").text(), "/a/x.pof");
    EXPECT_EQ(p.extension(".poftxt").text(), "/a/x.poftxt");
    EXPECT_EQ(p.extension("").text(), "/a/x");
    EXPECT_EQ(p.extension("hky").text(), "/a/x.hky");
    EXPECT_EQ(p.extension("a/b").text(), "/a/x.hky");  // refused
    EXPECT_EQ(FIO_PATH("/a/name.").extension("jam").text(), "/a/name.jam");
    EXPECT_EQ(FIO_PATH("/a/t.sof.gz").extension("rbf").text(), "/a/t.sof.rbf");
    FIO_PATH rel("dir/../f.sof");
    rel.extension("pof");
    EXPECT_EQ(rel.text(), m_cwd + "/f.pof");  // set paths keep their full form
    FIO_PATH empty;
    EXPECT_TRUE(empty.extension("sof").empty());
    EXPECT_EQ(FIO_PATH("/").extension("sof").text(), "/");
}

// The two-argument form never names the file it came from: the new name is
// the old base followed by two extensions.
TEST_F(PathKitTest, TheTwoArgumentExtensionNeverNamesItsFile) {
    struct CASE {
        const char* given;
        const char* report;
    };
    const CASE cases[] = {
        {"/a/out.rbf", "/a/out.sign.md5"},
        {"/a/out", "/a/out.sign.md5"},
        {"/a/out.sign.md5", "/a/out.sign.sign.md5"},
        {"/a/t.sof.gz", "/a/t.sof.sign.md5"},
        {"/a/.hidden", "/a/.hidden.sign.md5"},
    };
    for (const CASE& c : cases) {
        FIO_PATH p(c.given);
        EXPECT_EQ(p.extension("md5", "sign").text(), c.report) << c.given;
        EXPECT_NE(p, FIO_PATH(c.given)) << c.given;
    }
}

TEST_F(PathKitTest, ReplacingTheFileName) {
    FIO_PATH p("/a/b/x.sof");
    EXPECT_EQ(p.filename("y.txt").text(), "/a/b/y.txt");
    EXPECT_EQ(p.filename("sub/z.cdf").text(), "/a/b/sub/z.cdf");
    FIO_PATH referring("proj/chain.cdf");
    FIO_PATH beside = referring;
    beside.filename(FIO_PATH("/elsewhere/top.sof").filename());
    EXPECT_EQ(beside.fullpath(), m_cwd + "/proj/top.sof");
    EXPECT_EQ(referring.text(), "proj/chain.cdf");  // copies are independent
    FIO_PATH empty;
    EXPECT_EQ(empty.filename("n.sof").text(), "n.sof");
    EXPECT_EQ(FIO_PATH("/").filename("r.txt").text(), "/r.txt");
}

TEST_F(PathKitTest, EqualityComparesFullPaths) {
    EXPECT_EQ(FIO_PATH("d/../a.sof"), FIO_PATH("a.sof"));
    EXPECT_TRUE(FIO_PATH("a.sof") == (m_cwd + "/a.sof"));
    EXPECT_TRUE(FIO_PATH("a.sof") == "a.sof");
    EXPECT_TRUE("./a.sof" == FIO_PATH("a.sof"));
    EXPECT_TRUE(std::string("a.sof") == FIO_PATH("a.sof"));
    EXPECT_FALSE(FIO_PATH("a.sof") == "b.sof");
    EXPECT_FALSE(FIO_PATH("a.sof") == "A.SOF");
    EXPECT_TRUE(FIO_PATH("a.sof") != "b.sof");
    EXPECT_EQ(FIO_PATH(), FIO_PATH(""));
    EXPECT_FALSE(FIO_PATH() == "x");
    EXPECT_TRUE(FIO_PATH(static_cast<const char*>(nullptr)).empty());
}

TEST_F(PathKitTest, TextConversions) {
    FIO_PATH p("out/x.sof");
    std::string s = p;
    EXPECT_EQ(s, "out/x.sof");
    EXPECT_STREQ(p.c_str(), "out/x.sof");
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(), "out/x.sof");
    FIO_PATH moved(std::move(p));
    EXPECT_EQ(moved.text(), "out/x.sof");
}

TEST_F(PathKitTest, FileSystemOperations) {
    EXPECT_EQ(FIO_FILE_SYSTEM::get_current_directory(), m_cwd);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists("a.txt"));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(""));
    FIO_STAT info;
    info.st_size = 77;
    EXPECT_FALSE(FIO_FILE_SYSTEM::status("a.txt", &info));
    EXPECT_EQ(info.st_size, 77u);

    test_support::write_text("a.txt", "hello");
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists("a.txt"));
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(FIO_PATH("sub/../a.txt")));
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(m_cwd));  // folders exist too
    ASSERT_TRUE(FIO_FILE_SYSTEM::status(FIO_PATH("a.txt"), &info));
    EXPECT_EQ(info.st_size, 5u);
    EXPECT_EQ(info.size64, 5u);
    EXPECT_GT(info.modify_time, 0);
    EXPECT_FALSE(FIO_FILE_SYSTEM::status("a.txt", nullptr));

    // rename, replacing an existing target
    test_support::write_text("b.txt", "old");
    EXPECT_TRUE(FIO_FILE_SYSTEM::rename("a.txt", "b.txt"));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists("a.txt"));
    EXPECT_EQ(test_support::read_text("b.txt"), "hello");
    EXPECT_FALSE(FIO_FILE_SYSTEM::rename("missing", "c.txt"));

    // copy
    test_support::write_text("c.txt", "other");
    EXPECT_FALSE(FIO_FILE_SYSTEM::copy("b.txt", "c.txt", false, false));
    EXPECT_EQ(test_support::read_text("c.txt"), "other");
    EXPECT_TRUE(FIO_FILE_SYSTEM::copy("b.txt", "c.txt", true, false));
    EXPECT_EQ(test_support::read_text("c.txt"), "hello");
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time("b.txt", past);
    EXPECT_TRUE(FIO_FILE_SYSTEM::copy("b.txt", "d.txt", false, true));
    EXPECT_EQ(fs::last_write_time("d.txt"), fs::last_write_time("b.txt"));
    EXPECT_TRUE(FIO_FILE_SYSTEM::copy("b.txt", "e.txt", false, false));
    EXPECT_NE(fs::last_write_time("e.txt"), fs::last_write_time("b.txt"));
    EXPECT_FALSE(FIO_FILE_SYSTEM::copy("b.txt", "./b.txt", true, false));  // onto itself
    EXPECT_EQ(test_support::read_text("b.txt"), "hello");
    EXPECT_FALSE(FIO_FILE_SYSTEM::copy("missing", "f.txt", true, false));
    fs::create_directory("dir");
    EXPECT_FALSE(FIO_FILE_SYSTEM::copy("dir", "dir2", true, false));
    EXPECT_FALSE(FIO_FILE_SYSTEM::copy("b.txt", "nofolder/x.txt", true, false));

    // remove
    EXPECT_TRUE(FIO_FILE_SYSTEM::remove("c.txt"));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists("c.txt"));
    EXPECT_FALSE(FIO_FILE_SYSTEM::remove("c.txt"));
    EXPECT_TRUE(FIO_FILE_SYSTEM::remove("dir"));
    EXPECT_FALSE(FIO_FILE_SYSTEM::remove(""));

    // A dangling symbolic link does not exist.
    fs::create_symlink("nowhere", "link");
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists("link"));
}

namespace {

struct FOUND {
    bool is_folder;
    bool is_link;
    bool operator==(const FOUND& o) const { return is_folder == o.is_folder && is_link == o.is_link; }
};

// Every entry of a folder walk by name.
std::map<std::string, FOUND> walk(const FIO_PATH& folder) {
    std::map<std::string, FOUND> out;
    FIO_FIND_DATA data;
    FIO_FIND_HANDLE* handle = FIO_FILE_SYSTEM::findfirst(folder, &data);
    if (handle == nullptr) return out;
    do out[data.name] = {data.is_folder, data.is_link};
    while (FIO_FILE_SYSTEM::findnext(handle, &data));
    FIO_FILE_SYSTEM::findclose(handle);
    return out;
}

}  // namespace

TEST_F(PathKitTest, FolderWalkReportsKindsWithoutFollowingLinks) {
    fs::create_directories("w/sub");
    test_support::write_text("w/file", "x");
    test_support::write_text("target", "t");
    fs::create_symlink(m_dir.path() / "target", "w/link_to_file");
    fs::create_directory_symlink(m_dir.path() / "w" / "sub", "w/link_to_folder");
    fs::create_symlink(m_dir.path() / "gone", "w/dangling");
    const std::map<std::string, FOUND> expected = {
        {".", {true, false}},          {"..", {true, false}},           {"sub", {true, false}},
        {"file", {false, false}},      {"link_to_file", {false, true}}, {"link_to_folder", {false, true}},
        {"dangling", {false, true}}};
    EXPECT_EQ(walk(FIO_PATH("w")), expected);
    EXPECT_TRUE(FIO_FILE_SYSTEM::is_symbolic_link(FIO_PATH("w/link_to_folder")));
    EXPECT_TRUE(FIO_FILE_SYSTEM::is_symbolic_link(FIO_PATH("w/dangling")));
    EXPECT_FALSE(FIO_FILE_SYSTEM::is_symbolic_link(FIO_PATH("w/sub")));
    EXPECT_FALSE(FIO_FILE_SYSTEM::is_symbolic_link(FIO_PATH("w/missing")));
    // Not a folder, or missing: no walk.
    FIO_FIND_DATA data;
    EXPECT_EQ(FIO_FILE_SYSTEM::findfirst(FIO_PATH("w/file"), &data), nullptr);
    EXPECT_EQ(FIO_FILE_SYSTEM::findfirst(FIO_PATH("missing"), &data), nullptr);
    EXPECT_EQ(FIO_FILE_SYSTEM::findfirst(FIO_PATH(""), &data), nullptr);
    FIO_FILE_SYSTEM::findclose(nullptr);
    EXPECT_FALSE(FIO_FILE_SYSTEM::findnext(nullptr, &data));

    for (const char* name : {".", ".."}) EXPECT_TRUE(FIO_PATH::is_dot_directory(name)) << name;
    for (const char* name : {"", "...", ".a", "a.", "a"}) EXPECT_FALSE(FIO_PATH::is_dot_directory(name)) << name;
}

TEST_F(PathKitTest, MakeAndRemoveFolders) {
    EXPECT_EQ(FIO_FILE_SYSTEM::mkdir(FIO_PATH("d")), 0);
    EXPECT_TRUE(fs::is_directory("d"));
    EXPECT_EQ(FIO_FILE_SYSTEM::mkdir(FIO_PATH("d")), -1);       // exists
    EXPECT_EQ(FIO_FILE_SYSTEM::mkdir(FIO_PATH("no/d")), -1);    // no parent
    EXPECT_EQ(FIO_FILE_SYSTEM::mkdir(FIO_PATH("")), -1);
    test_support::write_text("d/f", "x");
    EXPECT_EQ(FIO_FILE_SYSTEM::rmdir(FIO_PATH("d")), -1);  // not empty
    fs::remove("d/f");
    EXPECT_EQ(FIO_FILE_SYSTEM::rmdir(FIO_PATH("d")), 0);
    EXPECT_FALSE(fs::exists("d"));
    EXPECT_EQ(FIO_FILE_SYSTEM::rmdir(FIO_PATH("d")), -1);
}

TEST_F(PathKitTest, ChmodNeverFollowsALink) {
    test_support::write_text("f", "x");
    fs::permissions("f", fs::perms::owner_read);
    EXPECT_EQ(FIO_FILE_SYSTEM::_chmod(FIO_PATH("f"), 0x180), 0);
    EXPECT_EQ(fs::status("f").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    test_support::write_text("target", "t");
    fs::permissions("target", fs::perms::owner_read);
    fs::create_symlink(m_dir.path() / "target", "link");
    EXPECT_EQ(FIO_FILE_SYSTEM::_chmod(FIO_PATH("link"), 0777), -1);
    EXPECT_EQ(fs::status("target").permissions(), fs::perms::owner_read);
    EXPECT_EQ(FIO_FILE_SYSTEM::_chmod(FIO_PATH("missing"), 0600), -1);
}

}  // namespace pathkit_test
