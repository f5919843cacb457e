// Full-path file streams std::brisko_ofstream / std::brisko_ifstream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pgmio_fstream.h"
#include "support/test_support.h"

namespace fstream_test {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

namespace {

// Runs with the current folder set to `dir`, restoring it afterwards.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& dir) : m_saved(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentFolder() { std::filesystem::current_path(m_saved); }

private:
    std::filesystem::path m_saved;
};

}  // namespace

TEST(BriskoFstream, WritesAndReadsBack) {
    TempDir dir;
    auto file = dir / "out.txt";
    std::brisko_ofstream out;
    out.open(file.c_str(), std::ios::out, 64);
    ASSERT_TRUE(out.good());
    ASSERT_TRUE(out.is_open());
    out << "line " << 1 << "\n";
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(read_text(file), "line 1\n");

    std::brisko_ifstream in;
    in.open(file.c_str(), std::ios::in, 64);
    ASSERT_TRUE(in.good());
    std::string word;
    int n = 0;
    in >> word >> n;
    EXPECT_EQ(word, "line");
    EXPECT_EQ(n, 1);
}

TEST(BriskoFstream, BinaryBytesPassUnchanged) {
    TempDir dir;
    auto file = dir / "bin.dat";
    const std::string bytes("\x00\r\n\xff\x1a\n", 6);
    std::brisko_ofstream out(file.c_str(), std::ios::out | std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_EQ(read_text(file), bytes);

    // in|binary|ate: positioned at the end, so tellg gives the size.
    std::brisko_ifstream in;
    in.open(file.c_str(), std::ios::in | std::ios::binary | std::ios::ate, 64);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.tellg(), std::streampos(6));
    in.seekg(0);
    char c = 0;
    in.read(&c, 1);
    EXPECT_EQ(c, '\0');
    EXPECT_TRUE(in.good());
}

TEST(BriskoFstream, OpeningAnOpenStreamChangesNothing) {
    TempDir dir;
    std::brisko_ofstream out;
    out.open((dir / "first.txt").c_str(), std::ios::out, 64);
    ASSERT_TRUE(out.good());
    out << "one";
    out.open((dir / "second.txt").c_str(), std::ios::out, 64);
    EXPECT_TRUE(out.good());  // no fail bit
    EXPECT_TRUE(out.is_open());
    out << "two";
    // A state set before the second open stays as it was.
    out.setstate(std::ios::eofbit);
    out.open((dir / "second.txt").c_str(), std::ios::out, 64);
    EXPECT_EQ(out.rdstate(), std::ios::eofbit);
    out.clear();
    out.close();
    EXPECT_EQ(read_text(dir / "first.txt"), "onetwo");
    EXPECT_FALSE(std::filesystem::exists(dir / "second.txt"));

    write_text(dir / "a.txt", "A");
    write_text(dir / "b.txt", "B");
    std::brisko_ifstream in;
    in.open((dir / "a.txt").c_str(), std::ios::in, 64);
    in.open((dir / "b.txt").c_str(), std::ios::in, 64);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.get(), 'A');
}

TEST(BriskoFstream, RelativePathOpensUnderTheCurrentFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    {
        CurrentFolder cd(dir.path());
        std::brisko_ofstream out;
        out.open("rel.txt", std::ios::out, 64);
        ASSERT_TRUE(out.good());
        out << "relative";
        out.close();
        std::brisko_ofstream out2;
        out2.open("sub/../sub/./rel2.txt", std::ios::out, 64);
        ASSERT_TRUE(out2.good());
        out2 << "normalised";
        out2.close();

        std::brisko_ifstream in;
        in.open("./rel.txt", std::ios::in, 64);
        ASSERT_TRUE(in.good());
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "relative");
    }
    EXPECT_EQ(read_text(dir / "rel.txt"), "relative");
    EXPECT_EQ(read_text(dir / "sub" / "rel2.txt"), "normalised");
}

TEST(BriskoFstream, AppendModeAloneWrites) {
    TempDir dir;
    auto file = dir / "log.txt";
    write_text(file, "one\n");
    std::brisko_ofstream out;
    out.open(file.c_str(), std::ios::app, 64);
    ASSERT_TRUE(out.good());
    out << "two\n";
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(read_text(file), "one\ntwo\n");

    // Append to a file that does not exist yet creates it.
    std::brisko_ofstream fresh;
    fresh.open((dir / "new.txt").c_str(), std::ios::app, 64);
    fresh << "x";
    fresh.close();
    EXPECT_EQ(read_text(dir / "new.txt"), "x");
}

TEST(BriskoFstream, OutputTruncates) {
    TempDir dir;
    auto file = dir / "t.txt";
    write_text(file, "a long old content");
    for (auto mode : {std::ios::out, std::ios::out | std::ios::trunc}) {
        std::brisko_ofstream out;
        out.open(file.c_str(), mode, 64);
        out << "new";
        out.close();
        EXPECT_EQ(read_text(file), "new");
        write_text(file, "a long old content");
    }
}

TEST(BriskoFstream, MissingFileSetsFailbitClosedNoThrow) {
    TempDir dir;
    std::brisko_ifstream in;
    EXPECT_NO_THROW(in.open((dir / "missing.txt").c_str(), std::ios::in | std::ios::binary, 64));
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.bad());
    EXPECT_FALSE(in.is_open());

    // Output into a folder that does not exist.
    std::brisko_ofstream out;
    EXPECT_NO_THROW(out.open((dir / "no" / "such" / "x.txt").c_str(), std::ios::out, 64));
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.is_open());
}

TEST(BriskoFstream, FolderSetsFailbitClosed) {
    TempDir dir;
    std::brisko_ifstream in;
    EXPECT_NO_THROW(in.open(dir.path().c_str(), std::ios::in, 64));
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());

    std::brisko_ofstream out;
    EXPECT_NO_THROW(out.open(dir.path().c_str(), std::ios::out, 64));
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.is_open());
    std::brisko_ofstream app;
    app.open(dir.path().c_str(), std::ios::app, 64);
    EXPECT_TRUE(app.fail());
    EXPECT_FALSE(app.is_open());
}

TEST(BriskoFstream, PathUnderARegularFileSetsFailbitClosed) {
    // Creation fails with ENOTDIR; tests run as root, so file modes would
    // protect nothing and are not used here.
    TempDir dir;
    write_text(dir / "file.txt", "x");
    std::brisko_ofstream out;
    EXPECT_NO_THROW(out.open((dir / "file.txt" / "child.txt").c_str(), std::ios::out, 64));
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.is_open());

    std::brisko_ifstream in;
    EXPECT_NO_THROW(in.open((dir / "file.txt" / "child.txt").c_str(), std::ios::in, 64));
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());
}

TEST(BriskoFstream, NullOrEmptyPathFails) {
    std::brisko_ofstream out;
    out.open(nullptr, std::ios::out, 64);
    EXPECT_TRUE(out.fail());
    std::brisko_ifstream in;
    in.open("", std::ios::in, 64);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());
}

TEST(BriskoFstream, SuccessfulOpenClearsAnEarlierFailure) {
    TempDir dir;
    write_text(dir / "there.txt", "ok");
    std::brisko_ifstream in;
    in.open((dir / "missing.txt").c_str(), std::ios::in, 64);
    ASSERT_TRUE(in.fail());
    in.open((dir / "there.txt").c_str(), std::ios::in, 64);
    EXPECT_TRUE(in.good());
    std::string text;
    in >> text;
    EXPECT_EQ(text, "ok");
}

}  // namespace fstream_test
