// End-to-end serial-flash-loader STAPL files: brenna turns a SOF into an
// indirect-JTAG file for SYNASC4K and that into a STAPL text whose page
// stream carries the container's flash bytes page by page; and loader files
// for the larger flashes brenna cannot lay out (LCVQ64 plain, LCVQ256
// enhanced) are written by the library's writer from that container with
// the flash image swapped. Every text passes tools/staplcheck.py.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/stapl_play.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_jam_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_array_decode.h"
#include "support/test_support.h"

namespace e2e_stapl_sfl_test {

using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

std::string messages(const RUN& r) { return r.out + r.err; }

// A bit stream packed least significant bit of byte 0 first, as the STAPL
// arrays hold their bits.
class BIT_STREAM {
public:
    void bit(int b) {
        if (m_n % 8 == 0) bytes.push_back(0);
        if (b) bytes.back() |= static_cast<uint8_t>(1u << (m_n % 8));
        ++m_n;
    }
    void msb_first(uint64_t value, unsigned n) {
        for (unsigned k = n; k-- > 0;) bit(static_cast<int>((value >> k) & 1u));
    }
    uint64_t size() const { return m_n; }
    std::vector<uint8_t> bytes;

private:
    uint64_t m_n = 0;
};

// The plain page stream of one loader element: per page the command, the
// 24-bit byte address, the page's bits (least significant bit of each byte
// first), a 0 bit and, after the chain's one element, one more 0 bit; the
// read stream starts with one 0 bit.
BIT_STREAM plain_stream(const std::vector<uint8_t>& flash, unsigned page_bytes, bool verify) {
    BIT_STREAM s;
    s.bytes.reserve(flash.size() + flash.size() / page_bytes * 5 + 1);
    if (verify) s.bit(0);
    for (uint64_t p = 0; p < flash.size() / page_bytes; ++p) {
        s.msb_first(verify ? 0x03 : 0x02, 8);
        s.msb_first(p * page_bytes, 24);
        for (uint64_t k = 0; k < page_bytes; ++k)
            for (unsigned j = 0; j < 8; ++j) s.bit((flash[p * page_bytes + k] >> j) & 1);
        s.bit(0);
        s.bit(0);
    }
    return s;
}

int run_checker(const std::string& arguments, std::string* said) {
    int status = 0;
    *said = test_support::command_output(
        "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py") + " " + arguments + " 2>&1",
        status);
    return status;
}

class E2eStaplSfl : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        fs::copy_file(brenna_run::sample("synroad.sof"), m_dir / "synroad.sof");
    }
    void TearDown() override { cfg_test_clear(); }

    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }

    // The SYNASC4K loader container brenna lays out for SYNROAD.
    fs::path synasc4k_jic() {
        const RUN r = brenna({"-c", "synroad.sof", "x.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"});
        EXPECT_EQ(r.code, 0) << messages(r);
        return m_dir / "x.jic";
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

TEST_F(E2eStaplSfl, BrennaWritesTheContainersFlashBytesAsThePageStream) {
    synasc4k_jic();
    const RUN r = brenna({"-c", "x.jic", "sfl.jam"});
    ASSERT_EQ(r.code, 0) << messages(r);
    EXPECT_THAT(messages(r), HasSubstr("(20397)"));
    std::string said;
    EXPECT_EQ(run_checker(brenna_run::quote((m_dir / "sfl.jam").string()), &said), 0) << said;

    // The flash bytes as the container checker takes them out.
    int status = 0;
    const std::string area = (m_scratch / "flash.bin").string();
    said = test_support::command_output("/usr/bin/python3 " +
                                            brenna_run::quote(VELLUM_SOURCE_DIR "/tools/containercheck.py") +
                                            " --area 28 " + brenna_run::quote(area) + " " +
                                            brenna_run::quote((m_dir / "x.jic").string()) + " 2>&1",
                                        status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<uint8_t> flash = test_support::read_bytes(area);
    ASSERT_EQ(flash.size(), 16384u);

    // A103 and A104 as the checker decodes them (hex bytes, byte 0 first).
    for (const bool verify : {false, true}) {
        const char* name = verify ? "A104" : "A103";
        ASSERT_EQ(run_checker("--dump " + std::string(name) + " " + brenna_run::quote((m_dir / "sfl.jam").string()),
                              &said),
                  0)
            << said;
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k + 1 < said.size() && std::isxdigit(static_cast<unsigned char>(said[k])); k += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(said.substr(k, 2), nullptr, 16)));
        const BIT_STREAM expected = plain_stream(flash, 16, verify);
        EXPECT_EQ(bytes, expected.bytes) << name;
    }
}

using stapl_play::loader_with_flash;

// A flash image of `n_bytes` bytes, blank but for a few pages of data.
std::vector<uint8_t> sparse_flash(size_t n_bytes) {
    std::vector<uint8_t> flash(n_bytes, 0xFF);
    for (size_t page : {size_t{0}, size_t{1}, size_t{77}, n_bytes / 256 - 1})
        for (size_t k = 0; k < 256; ++k) flash[page * 256 + k] = static_cast<uint8_t>(page * 31 + k * 7);
    flash[5 * 256 + 3] = 0x7F;
    return flash;
}

TEST_F(E2eStaplSfl, PlainLoaderFileOfLCVQ64CarriesEveryPage) {
    const fs::path jic = synasc4k_jic();
    const std::vector<uint8_t> flash = sparse_flash(0x4000000 / 8);
    auto element = loader_with_flash(jic, "LCVQ64", flash);
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    PGMIO_JAM writer;
    const fs::path out = m_dir / "lcvq64.jam";
    ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(out.string()), false));
    std::string said;
    EXPECT_EQ(run_checker(brenna_run::quote(out.string()), &said), 0) << said;

    const std::string text = test_support::read_text(out);
    for (const bool verify : {false, true}) {
        uint64_t n = 0;
        const jam_decode::BYTES bits = jam_decode::array_bits(text, verify ? "A104" : "A103", &n);
        const BIT_STREAM expected = plain_stream(flash, 256, verify);
        ASSERT_EQ(n, expected.size());
        EXPECT_TRUE(std::vector<uint8_t>(bits.begin(), bits.end()) == expected.bytes) << (verify ? "A104" : "A103");
    }
}

// The plain loader addresses bytes in 24 bits: a 256-Mbit flash is refused
// and no file is left.
TEST_F(E2eStaplSfl, PlainLoaderFileOfLCVQ256IsRefusedWithoutAFile) {
    const fs::path jic = synasc4k_jic();
    auto element = loader_with_flash(jic, "LCVQ256", std::vector<uint8_t>(16, 0));
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    PGMIO_JAM writer;
    const fs::path out = m_dir / "lcvq256.jam";
    MSG_RECORDER recorder;
    EXPECT_FALSE(writer.create_output_file(&chain, FIO_PATH(out.string()), false));
    bool refused = false;
    for (const MSG_RECORD& m : recorder.records())
        refused = refused || (m.id == 210116 && m.text.find("LCVS256 configuration device") != std::string::npos);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(E2eStaplSfl, EnhancedLoaderFileOfLCVQ256SkipsBlankPages) {
    const fs::path jic = synasc4k_jic();
    const std::vector<uint8_t> flash = sparse_flash(0x10000000 / 8);
    auto element = loader_with_flash(jic, "LCVQ256", flash);
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    cfg_test_set_value("pgm_user_ini_79", "on");
    const fs::path out = m_dir / "lcvq256.jam";
    {
        // A loader older than version 3 cannot address a 256-Mbit flash:
        // refused as the SVF writer refuses it, no file left.
        PGMIO_JAM writer;
        MSG_RECORDER recorder;
        EXPECT_FALSE(writer.create_output_file(&chain, FIO_PATH(out.string()), false));
        bool refused = false;
        for (const MSG_RECORD& m : recorder.records())
            refused = refused || (m.id == 210116 && m.text.find("LCVS256 configuration device") != std::string::npos);
        EXPECT_TRUE(refused);
        EXPECT_FALSE(fs::exists(out));
    }
    element->get_mutable_bitfield()->set_first_sfl_instance_version(3);
    PGMIO_JAM writer;
    ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(out.string()), false));
    std::string said;
    EXPECT_EQ(run_checker(brenna_run::quote(out.string()), &said), 0) << said;

    const std::string text = test_support::read_text(out);
    const uint64_t pages = flash.size() / 256;
    // Page flags; the sector scan carries the data pages only, in order.
    uint64_t n = 0;
    const jam_decode::BYTES flags = jam_decode::array_bits(text, "A116", &n);
    ASSERT_EQ(n, pages);
    std::vector<uint8_t> carried;
    for (uint64_t p = 0; p < pages; ++p) {
        const bool blank = std::all_of(flash.begin() + p * 256, flash.begin() + (p + 1) * 256,
                                       [](uint8_t b) { return b == 0xFF; });
        ASSERT_EQ(jam_decode::bit_at(flags, p), blank) << p;
        if (!blank) carried.insert(carried.end(), flash.begin() + p * 256, flash.begin() + (p + 1) * 256);
    }
    const jam_decode::BYTES scan = jam_decode::array_bits(text, "A130", &n);
    ASSERT_EQ(n, carried.size() * 8);
    EXPECT_EQ(std::vector<uint8_t>(scan.begin(), scan.end()), carried);
    // Raw pages: the whole flash.
    const jam_decode::BYTES raw = jam_decode::array_bits(text, "A118", &n);
    ASSERT_EQ(n, flash.size() * 8);
    EXPECT_TRUE(std::vector<uint8_t>(raw.begin(), raw.end()) == flash);
    // The 256-Mbit flash is erased with 4-byte addresses.
    EXPECT_TRUE(jam_decode::bit_at(jam_decode::array_bits(text, "A138"), 0));
    const jam_decode::BYTES erase = jam_decode::array_bits(text, "A128", &n);
    EXPECT_EQ(n, 128u * 40);
}

}  // namespace

}  // namespace e2e_stapl_sfl_test
