// streamkit: MD5 (RFC 1321 vectors), gzip/plain streams checked both ways
// against /bin/gzip, and the regular-expression search.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "streamkit/streamkit.h"
#include "support/test_support.h"

namespace streamkit_test {

using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;
using test_support::write_text;

namespace {

const char* const GZIP = "/bin/gzip";

std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command; returns its exit code (-1 when it did not exit).
int run(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Test data that crosses the 256 KiB blocks: text lines and random bytes.
std::vector<uint8_t> sample_data(std::size_t size, unsigned seed = 1) {
    std::vector<uint8_t> out;
    out.reserve(size);
    std::mt19937 rng(seed);
    std::size_t line = 0;
    while (out.size() < size) {
        if ((line / 64) % 2 == 0) {
            std::string text = "line " + std::to_string(line) + ": the quick brown fox\r\n";
            out.insert(out.end(), text.begin(), text.end());
        } else {
            for (int i = 0; i < 97; ++i) out.push_back(static_cast<uint8_t>(rng()));
            out.push_back(0);
        }
        ++line;
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> read_all(std::istream& in) {
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `data` through the stream in mixed pieces: single bytes, small
// writes and one large block.
void write_mixed(std::ostream& out, const std::vector<uint8_t>& data) {
    const char* p = reinterpret_cast<const char*>(data.data());
    std::size_t n = data.size();
    std::size_t i = 0;
    for (; i < std::min<std::size_t>(n, 1000); ++i) out.put(p[i]);
    for (std::size_t step = 7; i + step <= n && i < 300000; step = step * 3 % 5000 + 1) {
        out.write(p + i, static_cast<std::streamsize>(step));
        i += step;
    }
    std::size_t big = std::min<std::size_t>(n - i, 1 << 20);
    out.write(p + i, static_cast<std::streamsize>(big));
    i += big;
    out.write(p + i, static_cast<std::streamsize>(n - i));
}

// Reads the whole stream in mixed pieces (get, small reads, large reads).
std::vector<uint8_t> read_mixed(std::istream& in) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 500; ++i) {
        int c = in.get();
        if (c == EOF) return out;
        out.push_back(static_cast<uint8_t>(c));
    }
    std::vector<char> buffer(3 << 20);
    std::size_t step = 13;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(step));
        out.insert(out.end(), buffer.begin(), buffer.begin() + in.gcount());
        step = step < 100000 ? step * 7 : buffer.size();
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// MD5

struct Md5Vector {
    const char* text;
    const char* digest;
};

const Md5Vector RFC1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(StreamkitMd5, Rfc1321VectorsFromText) {
    for (const auto& v : RFC1321) {
        EXPECT_EQ(HTL_MD5(v.text).hex_digest(), v.digest) << '"' << v.text << '"';
        EXPECT_EQ(HTL_MD5(std::string(v.text)).hex_digest(), v.digest);
    }
}

TEST(StreamkitMd5, Rfc1321VectorsFromFileStreams) {
    TempDir dir;
    int i = 0;
    for (const auto& v : RFC1321) {
        auto file = dir / ("v" + std::to_string(i++) + ".txt");
        write_text(file, v.text);
        std::ifstream plain(file, std::ios::binary);
        ASSERT_TRUE(plain.good());
        EXPECT_EQ(HTL_MD5(plain).hex_digest(), v.digest) << file;

        HTL_ZIFSTREAM z;
        z.open(file.c_str(), std::ios::in | std::ios::binary, nullptr, 16);
        ASSERT_TRUE(z.good());
        EXPECT_EQ(HTL_MD5(z).hex_digest(), v.digest);

        // The same text gzipped reads to the same digest.
        ASSERT_EQ(run(std::string(GZIP) + " -kn " + quote(file)), 0);
        HTL_ZIFSTREAM zg;
        zg.open((file.string() + ".gz").c_str(), std::ios::in | std::ios::binary, nullptr, 16);
        ASSERT_TRUE(zg.good());
        EXPECT_EQ(HTL_MD5(zg).hex_digest(), v.digest);
    }
}

TEST(StreamkitMd5, UpdateInPiecesAndFinalize) {
    HTL_MD5 md5;
    md5.update("message ");
    EXPECT_FALSE(md5.is_finalized());
    // Asked early, the digest is that of what was added so far...
    EXPECT_EQ(md5.hex_digest(), HTL_MD5("message ").hex_digest());
    // ...and more can still be added.
    md5.update(std::string_view("dig"));
    md5.update("est", 3);
    md5.finalize();
    EXPECT_TRUE(md5.is_finalized());
    EXPECT_EQ(md5.hex_digest(), "f96b697d7cb7938d525a2f31aaf161d0");
    // After finalize, updates are ignored.
    md5.update("more");
    md5.finalize();
    EXPECT_EQ(md5.hex_digest(), "f96b697d7cb7938d525a2f31aaf161d0");
    const auto bytes = md5.digest();
    EXPECT_EQ(bytes[0], 0xf9);
    EXPECT_EQ(bytes[15], 0xd0);
}

TEST(StreamkitMd5, NullTextAndFailedStreamDigestNothing) {
    EXPECT_EQ(HTL_MD5(static_cast<const char*>(nullptr)).hex_digest(), "d41d8cd98f00b204e9800998ecf8427e");
    std::ifstream missing("/nonexistent/file");
    EXPECT_EQ(HTL_MD5(missing).hex_digest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(StreamkitMd5, MillionAsAcrossChunkBoundaries) {
    // The well-known MD5 of one million 'a', read through 1 MiB chunks.
    TempDir dir;
    write_text(dir / "a.txt", std::string(1000000, 'a'));
    std::ifstream in(dir / "a.txt", std::ios::binary);
    EXPECT_EQ(HTL_MD5(in).hex_digest(), "7707d6ae4e027c70eea2a935c2296f21");

    auto data = sample_data(3 * 1024 * 1024 + 17);
    write_bytes(dir / "d.bin", data);
    std::ifstream din(dir / "d.bin", std::ios::binary);
    HTL_MD5 whole;
    whole.update(data.data(), data.size());
    whole.finalize();
    EXPECT_EQ(HTL_MD5(din).hex_digest(), whole.hex_digest());
}

TEST(StreamkitMd5, Movable) {
    HTL_MD5 a("abc");
    HTL_MD5 b(std::move(a));
    EXPECT_EQ(b.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
    HTL_MD5 c;
    c = std::move(b);
    EXPECT_EQ(c.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
}

// ---------------------------------------------------------------------------
// HTL_ZOFSTREAM / HTL_ZIFSTREAM

TEST(StreamkitZstream, CompressedOutputDecodesWithGzip) {
    TempDir dir;
    auto data = sample_data(2 * 1024 * 1024 + 12345);
    auto file = dir / "out.bin.gz";
    {
        HTL_ZOFSTREAM out(nullptr, std::ios::out);
        out.open(file.c_str(), std::ios::out | std::ios::binary, true, nullptr, 16, -1, true);
        ASSERT_TRUE(out.good());
        ASSERT_TRUE(out.is_open());
        write_mixed(out, data);
        EXPECT_EQ(static_cast<std::size_t>(out.tellp()), data.size());
        out.close();
        EXPECT_TRUE(out.good());
        EXPECT_FALSE(out.is_open());
    }
    auto bytes = read_bytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x1f);
    EXPECT_EQ(bytes[1], 0x8b);
    EXPECT_LT(bytes.size(), data.size());

    ASSERT_EQ(run(std::string(GZIP) + " -dc " + quote(file) + " > " + quote(dir / "decoded.bin")), 0);
    EXPECT_TRUE(read_bytes(dir / "decoded.bin") == data);

    // And it reads back through our own input stream.
    HTL_ZIFSTREAM in;
    in.open(file.c_str(), std::ios::in | std::ios::binary, nullptr, 16);
    ASSERT_TRUE(in.good());
    EXPECT_TRUE(read_mixed(in) == data);
    EXPECT_FALSE(in.bad());
    EXPECT_TRUE(in.eof());
    in.clear();
    in.close();
    EXPECT_FALSE(in.fail());
}

TEST(StreamkitZstream, CompressionLevelsAllDecode) {
    TempDir dir;
    auto data = sample_data(300000, 7);
    for (int level : {-1, 0, 1, 9}) {
        auto file = dir / ("l" + std::to_string(level + 1) + ".gz");
        HTL_ZOFSTREAM out;
        out.open(file.c_str(), std::ios::out | std::ios::binary, true, nullptr, 16, level, true);
        ASSERT_TRUE(out.good()) << level;
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        ASSERT_TRUE(out.good()) << level;
        ASSERT_EQ(run(std::string(GZIP) + " -t " + quote(file)), 0) << level;
        HTL_ZIFSTREAM in(file.c_str());
        EXPECT_TRUE(read_all(in) == data) << level;
    }
}

TEST(StreamkitZstream, PlainOutputIsUnchanged) {
    TempDir dir;
    auto data = sample_data(1024 * 1024 + 999, 3);
    auto file = dir / "plain.bin";
    HTL_ZOFSTREAM out;
    out.open(file.c_str(), std::ios::out | std::ios::binary, false, nullptr, 16, -1, true);
    ASSERT_TRUE(out.good());
    write_mixed(out, data);
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(read_bytes(file) == data);
}

TEST(StreamkitZstream, ConstructedWithANameWritesPlain) {
    TempDir dir;
    auto file = dir / "named.txt";
    {
        HTL_ZOFSTREAM out(file.c_str(), std::ios::out);
        ASSERT_TRUE(out.is_open());
        out << "hello " << 42 << '\n';
    }  // the destructor closes
    EXPECT_EQ(test_support::read_text(file), "hello 42\n");
}

TEST(StreamkitZstream, TruncatesExistingFileUnlessAppending) {
    TempDir dir;
    auto file = dir / "t.txt";
    write_text(file, "old content that is longer");
    {
        HTL_ZOFSTREAM out;
        out.open(file.c_str(), std::ios::out | std::ios::binary, false);
        out << "new";
    }
    EXPECT_EQ(test_support::read_text(file), "new");
    {
        HTL_ZOFSTREAM out;
        out.open(file.c_str(), std::ios::app, false);
        ASSERT_TRUE(out.good());
        out << "+more";
    }
    EXPECT_EQ(test_support::read_text(file), "new+more");
}

TEST(StreamkitZstream, CompressedAppendAddsAGzipMember) {
    TempDir dir;
    auto file = dir / "two.gz";
    for (const char* part : {"first member\n", "second member\n"}) {
        HTL_ZOFSTREAM out;
        out.open(file.c_str(), std::ios::out | std::ios::app | std::ios::binary, true);
        ASSERT_TRUE(out.good());
        out << part;
        out.close();
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(run(std::string(GZIP) + " -dc " + quote(file) + " > " + quote(dir / "two.txt")), 0);
    EXPECT_EQ(test_support::read_text(dir / "two.txt"), "first member\nsecond member\n");
    HTL_ZIFSTREAM in(file.c_str());
    std::vector<uint8_t> got = read_all(in);
    EXPECT_EQ(std::string(got.begin(), got.end()), "first member\nsecond member\n");
}

TEST(StreamkitZstream, ReadsGzipOutputAndPlainFiles) {
    TempDir dir;
    auto data = sample_data(1500000, 5);
    write_bytes(dir / "data.bin", data);
    ASSERT_EQ(run(std::string(GZIP) + " -kn9 " + quote(dir / "data.bin")), 0);
    ASSERT_TRUE(std::filesystem::exists(dir / "data.bin.gz"));

    for (const char* name : {"data.bin.gz", "data.bin"}) {
        HTL_ZIFSTREAM in;
        in.open((dir / name).c_str(), std::ios::in | std::ios::binary, nullptr, 16);
        ASSERT_TRUE(in.good()) << name;
        EXPECT_TRUE(read_mixed(in) == data) << name;
        EXPECT_FALSE(in.bad()) << name;
        EXPECT_TRUE(in.eof()) << name;
    }
}

TEST(StreamkitZstream, ReadsConcatenatedGzipMembers) {
    TempDir dir;
    write_text(dir / "a.txt", "alpha\n");
    write_text(dir / "b.txt", "beta\n");
    ASSERT_EQ(run(std::string(GZIP) + " -nc " + quote(dir / "a.txt") + " > " + quote(dir / "ab.gz") + " && " + GZIP +
                  " -nc " + quote(dir / "b.txt") + " >> " + quote(dir / "ab.gz")),
              0);
    HTL_ZIFSTREAM in((dir / "ab.gz").c_str());
    auto got = read_all(in);
    EXPECT_EQ(std::string(got.begin(), got.end()), "alpha\nbeta\n");
}

TEST(StreamkitZstream, EmptyFilesReadAsEmpty) {
    TempDir dir;
    write_text(dir / "empty", "");
    ASSERT_EQ(run(std::string(GZIP) + " -nc " + quote(dir / "empty") + " > " + quote(dir / "empty.gz")), 0);
    for (const char* name : {"empty", "empty.gz"}) {
        HTL_ZIFSTREAM in((dir / name).c_str());
        ASSERT_TRUE(in.good());
        EXPECT_EQ(in.get(), EOF);
        EXPECT_TRUE(in.eof());
        EXPECT_FALSE(in.bad());
    }
}

TEST(StreamkitZstream, TruncatedGzipSetsBadbit) {
    TempDir dir;
    auto data = sample_data(400000, 9);
    write_bytes(dir / "d.bin", data);
    ASSERT_EQ(run(std::string(GZIP) + " -kn " + quote(dir / "d.bin")), 0);
    auto gz = read_bytes(dir / "d.bin.gz");
    for (std::size_t keep : {gz.size() - 4, gz.size() / 2, std::size_t(12)}) {
        write_bytes(dir / "cut.gz", std::vector<uint8_t>(gz.begin(), gz.begin() + static_cast<long>(keep)));
        HTL_ZIFSTREAM in((dir / "cut.gz").c_str());
        ASSERT_TRUE(in.good());
        auto got = read_mixed(in);
        EXPECT_TRUE(in.bad()) << keep;
        EXPECT_TRUE(in.rdbuf()->has_error());
        EXPECT_FALSE(in.rdbuf()->error_text().empty());
        EXPECT_LE(got.size(), data.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    }
}

TEST(StreamkitZstream, CorruptCheckValueSetsBadbit) {
    TempDir dir;
    write_text(dir / "t.txt", std::string(5000, 'x'));
    ASSERT_EQ(run(std::string(GZIP) + " -kn " + quote(dir / "t.txt")), 0);
    auto gz = read_bytes(dir / "t.txt.gz");
    gz[gz.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
    write_bytes(dir / "bad.gz", gz);
    HTL_ZIFSTREAM in((dir / "bad.gz").c_str());
    HTL_MD5 md5(in);
    EXPECT_TRUE(in.bad());
}

TEST(StreamkitZstream, SeekAndTellOnPlainBytePositions) {
    TempDir dir;
    auto data = sample_data(3 * 1024 * 1024, 11);
    auto file = dir / "s.gz";
    {
        HTL_ZOFSTREAM out;
        out.open(file.c_str(), std::ios::out | std::ios::binary, true);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    HTL_ZIFSTREAM in(file.c_str());
    char buf[16];
    in.read(buf, 10);
    EXPECT_EQ(in.tellg(), std::streampos(10));
    in.seekg(5);  // inside the buffer
    EXPECT_EQ(in.get(), data[5]);
    in.seekg(2 * 1024 * 1024 + 3);  // forward beyond the buffer
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.tellg(), std::streampos(2 * 1024 * 1024 + 3));
    EXPECT_EQ(in.get(), data[2 * 1024 * 1024 + 3]);
    in.seekg(100);  // backwards beyond the buffer
    EXPECT_EQ(in.get(), data[100]);
    in.seekg(-1, std::ios::cur);
    EXPECT_EQ(in.get(), data[100]);
    in.seekg(0, std::ios::end);  // not supported
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.bad());
}

TEST(StreamkitZstream, OnlyRegularFilesOpenForReading) {
    // A FIFO is refused whether or not a writer holds it (without one, an
    // open would wait for ever); so is a character device.
    TempDir dir;
    const std::string lonely = (dir / "lonely.fifo").string();
    const std::string held = (dir / "held.fifo").string();
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
    const int writer = ::open(held.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    for (const std::string& path : {lonely, held, std::string("/dev/null")}) {
        HTL_ZIFSTREAM in(path.c_str());
        EXPECT_TRUE(in.fail()) << path;
        EXPECT_FALSE(in.is_open()) << path;
    }
    ::close(writer);

    // A regular file still opens and reads.
    write_text(dir / "plain.txt", "abc");
    HTL_ZIFSTREAM plain((dir / "plain.txt").c_str());
    ASSERT_TRUE(plain.is_open());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plain), {}), "abc");
}

TEST(StreamkitZstream, OpenFailuresSetFailbit) {
    TempDir dir;
    write_text(dir / "file.txt", "x");
    const unsigned char key[16] = {};

    HTL_ZIFSTREAM missing;
    missing.open((dir / "missing.gz").c_str(), std::ios::in | std::ios::binary, nullptr, 16);
    EXPECT_TRUE(missing.fail());
    EXPECT_FALSE(missing.is_open());

    HTL_ZIFSTREAM folder((dir.path()).c_str());
    EXPECT_TRUE(folder.fail());
    EXPECT_FALSE(folder.is_open());

    HTL_ZIFSTREAM keyed;
    keyed.open((dir / "file.txt").c_str(), std::ios::in, key, 16);
    EXPECT_TRUE(keyed.fail());
    EXPECT_FALSE(keyed.is_open());

    HTL_ZIFSTREAM outmode;
    outmode.open((dir / "file.txt").c_str(), std::ios::out, nullptr, 16);
    EXPECT_TRUE(outmode.fail());

    HTL_ZOFSTREAM keyed_out;
    keyed_out.open((dir / "k.gz").c_str(), std::ios::out | std::ios::binary, true, key, 16, -1, true);
    EXPECT_TRUE(keyed_out.fail());
    EXPECT_FALSE(keyed_out.is_open());
    EXPECT_FALSE(std::filesystem::exists(dir / "k.gz"));

    HTL_ZOFSTREAM bad_level;
    bad_level.open((dir / "l.gz").c_str(), std::ios::out, true, nullptr, 16, 10, true);
    EXPECT_TRUE(bad_level.fail());
    EXPECT_FALSE(std::filesystem::exists(dir / "l.gz"));

    HTL_ZOFSTREAM to_folder;
    to_folder.open(dir.path().c_str(), std::ios::out, false);
    EXPECT_TRUE(to_folder.fail());

    HTL_ZOFSTREAM under_file;
    under_file.open((dir / "file.txt" / "x").c_str(), std::ios::out, false);
    EXPECT_TRUE(under_file.fail());

    HTL_ZOFSTREAM no_name;
    no_name.open(nullptr, std::ios::out, false);
    EXPECT_TRUE(no_name.fail());

    // Closing what is not open fails.
    HTL_ZOFSTREAM closed;
    closed.close();
    EXPECT_TRUE(closed.fail());
}

TEST(StreamkitZstream, OpeningAnOpenStreamFailsAndKeepsTheFile) {
    TempDir dir;
    HTL_ZOFSTREAM out;
    out.open((dir / "a.txt").c_str(), std::ios::out, false);
    out << "kept";
    out.open((dir / "b.txt").c_str(), std::ios::out, false);
    EXPECT_TRUE(out.fail());
    EXPECT_TRUE(out.is_open());
    out.clear();
    out << "!";
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(test_support::read_text(dir / "a.txt"), "kept!");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

TEST(StreamkitZstream, FailedWriteSetsBadbitAndFailedCloseFailbit) {
    // /dev/full refuses every write with ENOSPC.
    {
        HTL_ZOFSTREAM out;
        out.open("/dev/full", std::ios::out | std::ios::binary, false);
        ASSERT_TRUE(out.good());
        std::vector<char> block(1 << 20, 'z');
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        EXPECT_TRUE(out.bad());
        out.close();
        EXPECT_TRUE(out.fail());
    }
    for (bool compress : {false, true}) {
        HTL_ZOFSTREAM out;
        out.open("/dev/full", std::ios::out | std::ios::binary, compress);
        ASSERT_TRUE(out.good());
        out << "small";  // stays in the buffer until the close
        EXPECT_TRUE(out.good());
        out.close();
        EXPECT_TRUE(out.fail()) << compress;
        EXPECT_TRUE(out.rdbuf()->has_error());
    }
}

TEST(StreamkitZstream, UnbufferedFlushReachesTheFile) {
    TempDir dir;
    auto file = dir / "u.txt";
    HTL_ZOFSTREAM out;
    out.open(file.c_str(), std::ios::out, false, nullptr, 16, -1, false);
    out << "abc" << std::flush;
    EXPECT_EQ(std::filesystem::file_size(file), 3u);
    out.close();
    EXPECT_TRUE(out.good());

    // Compressed: after a flush gzip can already decode what was written.
    auto gzfile = dir / "u.gz";
    HTL_ZOFSTREAM zout;
    zout.open(gzfile.c_str(), std::ios::out, true, nullptr, 16, -1, false);
    zout << "visible" << std::flush;
    run(std::string(GZIP) + " -dc " + quote(gzfile) + " > " + quote(dir / "u.out") + " 2>/dev/null");
    EXPECT_EQ(test_support::read_text(dir / "u.out"), "visible");
    zout.close();
    EXPECT_TRUE(zout.good());
}

// ---------------------------------------------------------------------------
// HTL_REGEXP

TEST(StreamkitRegexp, SearchesForTheCertificatePattern) {
    HTL_REGEXP re("Kovar:.+:PU:.+", true);
    ASSERT_TRUE(re.is_valid());
    EXPECT_EQ(re.match("Kovar:abc:PU:def", 0, HTL_REGEXP::npos), 0);
    EXPECT_EQ(re.match("CN=Kovar:x:PU:y", 0, HTL_REGEXP::npos), 3);
    EXPECT_EQ(re.match("Kovar:abc:PX:def", 0, HTL_REGEXP::npos), -1);
    EXPECT_EQ(re.match("kovar:abc:PU:def", 0, HTL_REGEXP::npos), -1);
    EXPECT_EQ(re.match("", 0, HTL_REGEXP::npos), -1);

    HTL_REGEXP nocase("Kovar:.+:PU:.+", false);
    EXPECT_EQ(nocase.match("kovar:abc:pu:def", 0, HTL_REGEXP::npos), 0);
}

TEST(StreamkitRegexp, RangeLimitsTheSearch) {
    HTL_REGEXP re("ab", true);
    std::string text = "xxab-ab";
    EXPECT_EQ(re.match(text, 0, HTL_REGEXP::npos), 2);
    EXPECT_EQ(re.match(text, 3, HTL_REGEXP::npos), 5);
    EXPECT_EQ(re.match(text, 3, 3), -1);  // "b-a"
    EXPECT_EQ(re.match(text, 5, 2), 5);
    EXPECT_EQ(re.match(text, 8, 1), -1);  // beyond the text
    HTL_REGEXP anchored("^ab", true);
    EXPECT_EQ(anchored.match(text, 2, HTL_REGEXP::npos), 2);  // the range is the subject
}

TEST(StreamkitRegexp, BadPatternNeverMatches) {
    HTL_REGEXP re("(unclosed", true);
    EXPECT_FALSE(re.is_valid());
    EXPECT_EQ(re.match("(unclosed", 0, HTL_REGEXP::npos), -1);
}

}  // namespace streamkit_test
