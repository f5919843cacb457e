// Tests of the programmer-object difference writer (PGMIO_POF_DIFF): the
// choice of the difference page from the page-use masks, the compared pages,
// the hexadecimal output read back by srec_cat (remote and local, wrapping
// pages), the programmer-object road read back by the container reader, the
// JAM hand-over through a recorder and to the STAPL writer when nothing is
// bound (whose file carries the difference page), and every refusal or
// failed write that must leave no file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chain/iocsr_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_pof_diff_export.h"
#include "pgmio_pof_diff_seam.h"
#include "pgmio_pofio_export.h"
#include "support/file_environment.h"
#include "support/test_support.h"

namespace pof_diff_test {

namespace {

namespace fs = std::filesystem;
using iocsr_fixture::GAL_OPTION_BYTE;
using iocsr_fixture::GAL_TABLE_BYTE;
using iocsr_fixture::GAL_TOP;
using iocsr_fixture::IOCSR_TEST;
using BYTES = std::vector<uint8_t>;

::testing::Environment* const g_root = test_support::add_file_environment(new iocsr_fixture::ROOT_ENVIRONMENT, __FILE__);

constexpr uint32_t SPAN = GAL_TOP + 1;

struct PAGE {
    uint32_t start_word;
    uint32_t length;  // 4-bit units
};

// Page k: start word 0x1000 + 0x100 k, 64 units (32 bytes); page 0 has 5
// units (24 bits, 3 bytes).
PAGE page_of(unsigned k) { return {0x1000u + 0x100u * k, k == 0 ? 5u : 64u}; }

uint8_t page_byte(unsigned k, uint32_t i) { return uint8_t(0x10 * (k + 1) + i * 3); }

// An all-ones device image with the page-use mask, page flags, the page
// table of `pages` and their data.
std::unique_ptr<PGMIO_BITFIELD> image(uint8_t mask, const std::vector<PAGE>& pages = {}) {
    auto img = std::make_unique<PGMIO_BITFIELD>("t", uint64_t{SPAN} * 8, true, 0, false, 0, false, 0, false);
    uint8_t* d = img->get_base_address();
    d[GAL_OPTION_BYTE] = mask;
    for (unsigned i = 1; i < 5; ++i) d[GAL_OPTION_BYTE + i] = uint8_t(0x21 * i);  // flags
    for (unsigned k = 0; k < 8; ++k) {
        const PAGE p = k < pages.size() ? pages[k] : page_of(k);
        const uint64_t entry = (uint64_t{p.length} << 23) | p.start_word;
        for (unsigned b = 0; b < 6; ++b) d[GAL_TABLE_BYTE + 6 * k + b] = uint8_t(entry >> (8 * b));
        const uint32_t first = 2 * p.start_word;
        const uint32_t n = (4 * p.length + 7) / 8;
        for (uint32_t i = 0; i < n; ++i) d[(first + i) % SPAN] = page_byte(k, i);
    }
    // Option bits beyond the named fields.
    for (unsigned i = 0x36; i < 64; ++i) d[GAL_OPTION_BYTE + i] = uint8_t(i);
    return img;
}

// srec_cat's binary image of a hexadecimal-record file (from address 0).
BYTES srec_read(const fs::path& hex, const fs::path& dir) {
    const fs::path bin = dir / "readback.bin";
    const std::string cmd = "srec_cat '" + hex.string() + "' -I -o '" + bin.string() + "' -Binary 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return test_support::read_bytes(bin);
}

size_t entries(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

// Files of this process may grow to `bytes` while the object lives; a write
// beyond fails with EFBIG, as on a full disk.
class FILE_SIZE_LIMIT {
public:
    explicit FILE_SIZE_LIMIT(rlim_t bytes) {
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FILE_SIZE_LIMIT() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FILE_SIZE_LIMIT(const FILE_SIZE_LIMIT&) = delete;
    FILE_SIZE_LIMIT& operator=(const FILE_SIZE_LIMIT&) = delete;

private:
    rlimit m_old{};
    void (*m_old_handler)(int) = nullptr;
};

class POF_DIFF_TEST : public IOCSR_TEST {
protected:
    bool run(const PGMIO_BITFIELD& fir, const PGMIO_BITFIELD& sec, const std::string& name, bool remote) {
        m_diff = m_dir.path() / name;
        PGMIO_POF_DIFF diff(&fir, &sec, device("GAL1"), FIO_PATH(m_diff.string()),
                            FIO_PATH((m_dir.path() / "out.pof").string()), FIO_PATH((m_dir.path() / "base.pof").string()),
                            remote, 0);
        return diff.create_file();
    }
    fs::path m_diff;
};

TEST_F(POF_DIFF_TEST, MasksChooseTheDifferencePage) {
    struct CASE {
        bool remote;
        uint8_t fir, sec;
        int page;  // -1: refused
        bool from_first = false;
    };
    const std::vector<CASE> cases = {
        {false, 0xFC, 0xF8, 2}, {true, 0xFC, 0xFC, 1}, {true, 0xFE, 0xFE, 0}, {false, 0xFE, 0xFE, -1},
        {false, 0xF8, 0xF0, 3}, {false, 0xFA, 0xF0, 3}, {true, 0xF8, 0xFC, 2, true}, {false, 0xFF, 0xFE, -1},
        {true, 0xFE, 0xFF, -1},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        const auto fir = image(c.fir);
        const auto sec = image(c.sec);
        const bool ok = run(*fir, *sec, "diff.hexout", c.remote);
        const std::string what = std::to_string(c.fir) + "/" + std::to_string(c.sec) + (c.remote ? " remote" : " local");
        ASSERT_EQ(ok, c.page >= 0) << what;
        if (!ok) {
            EXPECT_EQ(ids(), std::vector<unsigned>{210049}) << what;
            EXPECT_EQ(entries(m_dir.path()), 0u) << what;
            continue;
        }
        EXPECT_TRUE(m_messages.records().empty()) << what;
        const BYTES back = srec_read(m_diff, m_dir.path());
        const PAGE p = page_of(unsigned(c.page));
        const uint32_t s = 2 * p.start_word;
        const uint32_t n = (4 * p.length + 7) / 8;
        ASSERT_EQ(back.size(), s + n) << what;
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(back[s + i], page_byte(unsigned(c.page), i)) << what << " " << i;
        // The option bits of the source image, only for a remote update.
        EXPECT_EQ(back[GAL_OPTION_BYTE], c.remote ? (c.from_first ? c.fir : c.sec) : 0) << what;
        fs::remove(m_diff);
        fs::remove(m_dir.path() / "readback.bin");
    }
}

TEST_F(POF_DIFF_TEST, HexFileContentsForRemoteAndLocalUpdates) {
    const auto fir = image(0xFE);
    const auto sec = image(0xFC);
    // Page 1 of the second image: s = 0x2200, 32 bytes.
    ASSERT_TRUE(run(*fir, *sec, "remote.hexout", true));
    const BYTES remote = srec_read(m_diff, m_dir.path());
    ASSERT_EQ(remote.size(), 0x2200u + 32);
    EXPECT_EQ(BYTES(remote.begin() + GAL_OPTION_BYTE, remote.begin() + GAL_OPTION_BYTE + 64),
              BYTES(sec->get_base_address() + GAL_OPTION_BYTE, sec->get_base_address() + GAL_OPTION_BYTE + 64));
    EXPECT_EQ(BYTES(remote.begin() + 0x2200, remote.end()),
              BYTES(sec->get_base_address() + 0x2200, sec->get_base_address() + 0x2200 + 32));
    const std::string text = test_support::read_text(m_diff);
    EXPECT_EQ(text.find(":00000001FF"), text.size() - 12);
    // The option bytes come before the page.
    ASSERT_NE(text.find(":40010000"), std::string::npos);
    EXPECT_LT(text.find(":40010000"), text.find(":20220000"));

    ASSERT_TRUE(run(*fir, *sec, "local.hexout", false));
    const BYTES local = srec_read(m_diff, m_dir.path());
    ASSERT_EQ(local.size(), 0x2200u + 32);
    for (uint32_t i = 0; i < 0x2200; ++i) ASSERT_EQ(local[i], 0) << i;
    const std::string local_text = test_support::read_text(m_diff);
    EXPECT_EQ(local_text.find(":00000001FF"), local_text.size() - 12);
}

TEST_F(POF_DIFF_TEST, APageThatWrapsWritesItsLowPartFirst) {
    std::vector<PAGE> pages;
    for (unsigned k = 0; k < 8; ++k) pages.push_back(page_of(k));
    pages[1] = {(SPAN - 16) / 2, 64};  // 16 bytes at the top, 16 from address 0
    const auto fir = image(0xFE, pages);
    const auto sec = image(0xFC, pages);
    ASSERT_TRUE(run(*fir, *sec, "wrap.hexout", true));
    const std::string text = test_support::read_text(m_diff);
    // The first data record is the wrapped part at address 0.
    const size_t first_data = text.find(":10000000");
    ASSERT_NE(first_data, std::string::npos);
    EXPECT_LT(first_data, text.find(":40010000"));
    const BYTES back = srec_read(m_diff, m_dir.path());
    ASSERT_EQ(back.size(), SPAN);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(back[SPAN - 16 + i], page_byte(1, i));
        EXPECT_EQ(back[i], page_byte(1, 16 + i));
    }
}

TEST_F(POF_DIFF_TEST, ChangedOrOutOfRangePagesAreRefusedWithoutAFile) {
    struct CASE {
        const char* what;
        std::function<void(PGMIO_BITFIELD&)> edit;  // applied to the second image
    };
    const std::vector<CASE> cases = {
        {"one page byte", [](PGMIO_BITFIELD& b) { b.get_base_address()[0x2000 + 1] ^= 0x40; }},
        {"page flags", [](PGMIO_BITFIELD& b) { b.get_base_address()[GAL_OPTION_BYTE + 1] ^= 0x01; }},
        {"page-table entry", [](PGMIO_BITFIELD& b) { b.get_base_address()[GAL_TABLE_BYTE] ^= 0x02; }},
        {"page beyond the device", [](PGMIO_BITFIELD& b) {
             // Page 2 (the difference page) starts beyond the top address.
             uint8_t* e = b.get_base_address() + GAL_TABLE_BYTE + 12;
             e[0] = 0xFF; e[1] = 0xFF; e[2] = 0x7F;
         }},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        const auto fir = image(0xFE);
        const auto sec = image(0xF8);
        c.edit(*sec);
        EXPECT_FALSE(run(*fir, *sec, "refused.hexout", false)) << c.what;
        EXPECT_EQ(ids(), std::vector<unsigned>{210049}) << c.what;
        EXPECT_EQ(entries(m_dir.path()), 0u) << c.what;
    }
    // An image smaller than the device.
    m_messages.clear();
    const auto fir = image(0xFE);
    PGMIO_BITFIELD small("t", 64, true, 0, false, 0, false, 0, false);
    EXPECT_FALSE(run(*fir, small, "small.hexout", false));
    EXPECT_EQ(ids(), std::vector<unsigned>{210049});
    EXPECT_EQ(entries(m_dir.path()), 0u);
}

TEST_F(POF_DIFF_TEST, AFailedPieceWriteNamesTheDifferenceFileAndLeavesNoFile) {
    const auto fir = image(0xFE);
    const auto sec = image(0xFC);
    struct CASE {
        const char* what;
        rlim_t limit;
    };
    // The option bits come first (about 160 characters), then the page.
    const CASE cases[] = {{"the first piece", 0}, {"an appended piece", 200}};
    for (const CASE& c : cases) {
        m_messages.clear();
        bool ok = true;
        {
            const FILE_SIZE_LIMIT limit(c.limit);
            ok = run(*fir, *sec, "remote.hexout", true);
        }
        EXPECT_FALSE(ok) << c.what;
        ASSERT_EQ(ids(), std::vector<unsigned>{210006}) << c.what;
        EXPECT_EQ(m_messages.records()[0].text, "Can't save or open file " + m_diff.string()) << c.what;
        EXPECT_EQ(entries(m_dir.path()), 0u) << c.what;
    }
}

TEST_F(POF_DIFF_TEST, ExtensionsAndTheProgrammerObjectRoad) {
    const auto fir = image(0xFE);
    const auto sec = image(0xFC);
    // Unsupported extension: prompt with the dotted extension, nothing written.
    EXPECT_FALSE(run(*fir, *sec, "diff.bin", true));
    ASSERT_EQ(ids(), std::vector<unsigned>{210050});
    EXPECT_EQ(m_messages.records()[0].text, "Can't support remote update difference file with file extension .bin");
    EXPECT_EQ(entries(m_dir.path()), 0u);

    // The programmer-object road, extension in capitals.
    m_messages.clear();
    ASSERT_TRUE(run(*fir, *sec, "diff.POF", true));
    EXPECT_TRUE(m_messages.records().empty());
    fs::path written = m_dir.path() / "diff.POF";
    if (!fs::exists(written)) written = m_dir.path() / "diff.pof";
    ASSERT_TRUE(fs::exists(written));
    PGMIO_POFIO container(device("GAL1"), "pof");
    PGMIO_BITFIELD* read = nullptr;
    ASSERT_TRUE(container.read_file(FIO_PATH(written.string()), &read, nullptr, nullptr, nullptr));
    std::unique_ptr<PGMIO_BITFIELD> back(read);
    ASSERT_GE(back->get_byte_size(), uint64_t{SPAN});
    const uint8_t* d = back->get_base_address();
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(d[0x2200 + i], page_byte(1, i)) << i;
    EXPECT_EQ(BYTES(d + GAL_OPTION_BYTE, d + GAL_OPTION_BYTE + 64),
              BYTES(sec->get_base_address() + GAL_OPTION_BYTE, sec->get_base_address() + GAL_OPTION_BYTE + 64));
    EXPECT_EQ(d[0x2000], 0xFF);
    EXPECT_EQ(d[SPAN - 1], 0xFF);
}

TEST_F(POF_DIFF_TEST, JamRoadHandsTheElementOver) {
    const auto fir = image(0xFE);
    const auto sec = image(0xFC);
    // Nothing bound: the production hand-over runs the STAPL writer (its
    // templates copied into the fixture database), which writes the
    // difference file of the fixture's device: the independent checker takes
    // it, its FILE note names the difference, no prompt about the extension.
    const char* root = std::getenv("VELLUM_DEVICEDB");
    ASSERT_NE(root, nullptr);
    fs::create_directories(fs::path(root) / "stapl");
    fs::copy_file(fs::path(VELLUM_BINARY_DIR) / "devicedb" / "stapl" / "jam2.jam", fs::path(root) / "stapl" / "jam2.jam",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(run(*fir, *sec, "diff.jam", true)) << testing::PrintToString(ids());
    for (const unsigned id : ids()) EXPECT_NE(id, 210050u);
    ASSERT_TRUE(fs::exists(m_dir.path() / "diff.jam"));
    int status = 0;
    const std::string said = test_support::command_output(
        "/usr/bin/python3 '" VELLUM_SOURCE_DIR "/tools/staplcheck.py' '" + (m_dir.path() / "diff.jam").string() + "' 2>&1",
        status);
    EXPECT_EQ(status, 0) << said;
    const std::string text = test_support::read_text(m_dir.path() / "diff.jam");
    EXPECT_NE(text.find("NOTE \"FILE\" \"Difference between "), std::string::npos) << text.substr(0, 2000);
    // The file carries the difference page: with the page's bytes
    // complemented its lines but notes, comments and CRC differ (the
    // fixture device's JEDEC map loads the page into its array; without a
    // map every design gave the same file).
    auto data_lines = [](const std::string& jam) {
        std::string kept;
        std::istringstream in(jam);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("NOTE ", 0) != 0 && line.rfind("CRC ", 0) != 0 && line.rfind("'", 0) != 0) kept += line + "\n";
        return kept;
    };
    fs::rename(m_dir.path() / "diff.jam", m_dir.path() / "first.jam");
    auto other = image(0xFC);
    for (uint32_t i = 0; i < 32; ++i) other->get_base_address()[0x2200 + i] ^= 0xFF;
    ASSERT_TRUE(run(*fir, *other, "diff.jam", true)) << testing::PrintToString(ids());
    EXPECT_NE(data_lines(test_support::read_text(m_dir.path() / "diff.jam")), data_lines(text));
    fs::remove(m_dir.path() / "first.jam");
    fs::remove(m_dir.path() / "diff.jam");
    EXPECT_EQ(entries(m_dir.path()), 0u);

    test_support::write_text(m_dir.path() / "out.pof", "x");
    FIO_STAT out_status;
    ASSERT_TRUE(FIO_FILE_SYSTEM::status(FIO_PATH((m_dir.path() / "out.pof").string()), &out_status));
    struct HANDOVER {
        uint32_t page1 = 0;
        std::string base, diff, output, device;
        bool remote = false;
        BYTES image;
        int64_t file_time = 0;
        size_t chain = 0;
    } got;
    pgmio_pof_diff_jam_writer() = [&got](std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& diff_path,
                                         uint32_t page1, const std::string& base, bool remote) {
        got.chain = chain.size();
        got.page1 = page1;
        got.base = base;
        got.remote = remote;
        got.diff = diff_path.fullpath();
        got.output = chain[0]->get_path().fullpath();
        got.device = chain[0]->get_device()->get_name();
        const PGMIO_BITFIELD* img = chain[0]->get_bitfield();
        got.image.assign(img->get_base_address(), img->get_base_address() + img->get_byte_size());
        got.file_time = *chain[0]->get_filetime();
        return true;
    };
    PGMIO_CHAIN_ELEMENT_SEAM seam;
    seam.create_pcf_tree = [](PGM_CHAIN_ELEMENT*, bool) { return true; };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(seam);
    m_messages.clear();
    const bool ok = run(*fir, *sec, "diff.JBC", false);
    pgmio_pof_diff_jam_writer() = nullptr;
    ASSERT_TRUE(ok);
    EXPECT_TRUE(m_messages.records().empty());
    EXPECT_EQ(got.chain, 1u);
    EXPECT_EQ(got.page1, 0x2200u);
    EXPECT_EQ(got.base, FIO_PATH((m_dir.path() / "base.pof").string()).fullpath());
    EXPECT_FALSE(got.remote);
    EXPECT_EQ(got.diff, FIO_PATH((m_dir.path() / "diff.JBC").string()).fullpath());
    EXPECT_EQ(got.output, FIO_PATH((m_dir.path() / "out.pof").string()).fullpath());
    EXPECT_EQ(got.device, "GAL1");
    EXPECT_EQ(got.file_time, out_status.modify_time);
    ASSERT_EQ(got.image.size(), SPAN);
    BYTES expected(SPAN, 0xFF);
    for (uint32_t i = 0; i < 32; ++i) expected[0x2200 + i] = page_byte(1, i);
    EXPECT_EQ(got.image, expected);  // local update: no option bits
}

}  // namespace

}  // namespace pof_diff_test

