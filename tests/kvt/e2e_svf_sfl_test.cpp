// End-to-end SVF files of serial-flash-loader chains: brenna lays out the
// SYNASC4K indirect-JTAG file of synroad.sof in a fresh folder, as
// `./dev run` does, and writes its SVF file on the classic loader; OpenOCD
// accepts it and its page-program scans, read back by tools/svfbits.py,
// carry the container's flash bytes. A chain description file that names the container
// with SFLPath and a key file with EKPPath gives one SVF file carrying both
// devices' vectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/openocd_svf.h"
#include "support/test_support.h"

namespace e2e_svf_sfl_test {

using testing::EndsWith;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;
using BYTES = std::vector<uint8_t>;

std::string messages(const RUN& r) { return r.out + r.err; }

BYTES from_hex(const std::string& hex) {
    BYTES out;
    for (size_t k = 0; k + 1 < hex.size(); k += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class E2eSvfSfl : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        fs::copy_file(brenna_run::sample("synroad.sof"), m_dir / "synroad.sof");
    }
    void TearDown() override { cfg_test_clear(); }

    RUN brenna(const std::vector<std::string>& args, const std::string& ini = "") {
        return brenna_run::run(m_dir.path(), m_scratch, args, ini);
    }

    // The SYNASC4K loader container brenna lays out for SYNROAD, as `./dev
    // run` makes it.
    void make_jic() {
        const RUN r = brenna({"-c", "synroad.sof", "out.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"});
        ASSERT_EQ(r.code, 0) << messages(r);
    }

    // A Python tool of the tree on `arguments`: what it printed, which must
    // be a success.
    std::string tool(const std::string& name, const std::string& arguments) {
        int status = 0;
        const std::string said = test_support::command_output(
            "/usr/bin/python3 " + brenna_run::quote(std::string(VELLUM_SOURCE_DIR "/tools/") + name) + " " +
                arguments + " 2>&1",
            status);
        EXPECT_EQ(status, 0) << name << " " << arguments << ": " << said;
        return said;
    }

    std::string in_dir(const std::string& name) const { return brenna_run::quote((m_dir / name).string()); }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

// The statements of an SVF text but its waits (RUNTEST) and its FREQUENCY
// line (comment lines, which name the input files, left out).
std::string without_waits(const std::string& text) {
    std::string out;
    for (const std::string& line : lines_of(text))
        if (line.rfind("RUNTEST", 0) != 0 && line.rfind("FREQUENCY", 0) != 0 && line.rfind("!", 0) != 0)
            out += line + "\n";
    return out;
}

TEST_F(E2eSvfSfl, BrennaWritesTheLoaderFileOfTheIndirectJtagFile) {
    make_jic();
    const RUN r = brenna({"-c", "out.jic", "out.svf"});
    ASSERT_EQ(r.code, 0) << messages(r);
    EXPECT_THAT(messages(r), HasSubstr("(20397)"));
    const BYTES first = test_support::read_bytes(m_dir / "out.svf");
    const std::string text(first.begin(), first.end());
    EXPECT_THAT(text, EndsWith("\nSTATE IDLE;\n"));
    EXPECT_THAT(text, HasSubstr("FREQUENCY 3.30E+07 HZ;"));

    // OpenOCD's dummy adapter clocks every TCK of a RUNTEST: SYNASC4K's
    // 300 s erase at 33 MHz would keep it busy for most of a minute. It
    // plays the same file written at 100 kHz ("pgm_svf_tck"), which differs
    // from this one in its waits only.
    fs::create_directory(m_dir / "slow");
    fs::copy_file(m_dir / "out.jic", m_dir / "slow" / "out.jic");
    const RUN slow = brenna_run::run(m_dir / "slow", m_scratch, {"-c", "out.jic", "out.svf"}, "pgm_svf_tck = 100 KHz\n");
    ASSERT_EQ(slow.code, 0) << messages(slow);
    const std::string slow_text = test_support::read_text(m_dir / "slow" / "out.svf");
    EXPECT_THAT(slow_text, HasSubstr("FREQUENCY 1.00E+05 HZ;"));
    EXPECT_TRUE(without_waits(slow_text) == without_waits(text));
    const test_support::OpenocdResult played = test_support::openocd_check_svf((m_dir / "slow" / "out.svf").string());
    EXPECT_EQ(played.exit_code, 0) << played.output;

    // The page-program scans (TDI only, the page after the command byte and
    // the 24-bit address) in order carry the container's flash image, 16
    // bytes a page; every page is read back once.
    tool("containercheck.py", "--area 28 " + in_dir("flash.bin") + " " + in_dir("out.jic"));
    const BYTES flash = test_support::read_bytes(m_dir / "flash.bin");
    ASSERT_EQ(flash.size(), 16384u);
    const std::vector<std::string> listed = lines_of(tool("svfbits.py", "--list " + in_dir("out.svf")));
    const std::vector<std::string> tdi = lines_of(tool("svfbits.py", "--all " + in_dir("out.svf")));
    ASSERT_EQ(listed.size(), tdi.size());
    BYTES programmed;
    size_t verified = 0;
    for (size_t k = 0; k < listed.size(); ++k) {
        std::istringstream words(listed[k]);
        size_t number = 0, bits = 0;
        std::string fields;
        words >> number >> bits;
        std::getline(words, fields);
        // One loader: 8 + 24 + 128 + 1 bits and the chain's one extra bit.
        if (bits != 162) continue;
        if (fields.find("TDO") != std::string::npos) {
            ++verified;
            continue;
        }
        const BYTES scan = from_hex(tdi[k]);
        ASSERT_EQ(scan.size(), 21u);
        programmed.insert(programmed.end(), scan.begin() + 4, scan.begin() + 20);
    }
    EXPECT_TRUE(programmed == flash) << programmed.size();
    EXPECT_EQ(verified, 1024u);

    const RUN again = brenna({"-c", "out.jic", "out.svf"});
    ASSERT_EQ(again.code, 0) << messages(again);
    EXPECT_TRUE(test_support::read_bytes(m_dir / "out.svf") == first);
}

// A chain description file whose first statement names the loader container
// with SFLPath and whose second names a key-programming file with File and
// EKPPath: read by the chain reader, the chain gives one SVF file with the
// loader's page walk and the key device's key programming.
TEST_F(E2eSvfSfl, ChainDescriptionWithLoaderAndKeyFilesGivesOneFile) {
    make_jic();
    // The key file, written by the one key-file writer.
    const std::string ekp = (m_dir / "key.ekp").string();
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("DUNMIRELD1");
        ASSERT_NE(device, nullptr);
        PGMIO_CCF setup(FIO_PATH((m_dir / "setup.cof").string()), "NONE", nullptr, 1, 1, false, 0.0, 0.0, false, false);
        auto* element = new PGM_CHAIN_ELEMENT(device);
        element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 0, false));
        element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
        ASSERT_TRUE(setup.add_chain_element(element, 0, 0, 0));
        setup.set_gen_kpf(true, 0, 0, 0);
        FIO_PATH path(ekp);
        setup.set_kpf_path(path, 0, 0, 0);
        MSG_RECORDER recorder;
        ASSERT_TRUE(setup.generate_key_prog_file(FIO_PATH(""))) << test_support::message_lines(recorder).size();
    }
    const std::string jic = (m_dir / "out.jic").string();
    const std::string cdf = (m_dir / "chain.cdf").string();
    test_support::write_text(cdf, "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(6E);\n"
                                  "\tP ActionCode(Cfg) Device PartName(SYNROAD) Path(\"" + m_dir.path().string() +
                                  "/\") File(\"out.jic\") MfrSpec(OpMask(1) SEC_Device(SYNASC4K) Child_OpMask(1 1) "
                                  "SFLPath(\"" + jic + "\"));\n"
                                  "\tP ActionCode(Cfg) Device PartName(DUNMIRELD1) Path(\"" + m_dir.path().string() +
                                  "/\") File(\"key.ekp\") MfrSpec(OpMask(1) EKPPath(\"" + ekp + "\"));\n"
                                  "ChainEnd;\n");
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    PGM_PROGRAMMING_MODE mode{};
    uint32_t frequency = 0;
    MSG_RECORDER recorder;
    ASSERT_TRUE(PGMIO_CDF::read(FIO_PATH(cdf), mode, chain, frequency, nullptr, false))
        << ::testing::PrintToString(test_support::message_lines(recorder));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_TRUE(chain[0]->is_sfl());
    EXPECT_TRUE(chain[1]->is_ekp(false));

    const std::string out = (m_dir / "chain.svf").string();
    bool ok = false;
    {
        // 100 kHz: OpenOCD's dummy adapter clocks every TCK of the flash's
        // 300 s erase.
        PGMIO_SVF writer(0, false, 0, 4, false);
        ok = writer.create_output_file(&chain, "100.0 KHz", FIO_PATH(out));
    }
    EXPECT_TRUE(ok) << ::testing::PrintToString(test_support::message_lines(recorder));
    for (PGM_CHAIN_ELEMENT* e : chain) delete e;
    if (!ok) return;
    const std::string text = test_support::read_text(out);
    EXPECT_THAT(text, EndsWith("\nSTATE IDLE;\n"));
    const test_support::OpenocdResult played = test_support::openocd_check_svf(out);
    EXPECT_EQ(played.exit_code, 0) << played.output;
    // The loader's 1024 pages, the scans of a two-device chain.
    size_t pages = 0;
    for (const std::string& line : lines_of(text)) pages += line.rfind("SDR 163 TDI (", 0) == 0 ? 1 : 0;
    EXPECT_EQ(pages, 2048u);
    // The key device's 128 key bits, first byte last, and the loader's one
    // bypass bit.
    std::string key_scan = "SDR 129 TDI (0";
    for (size_t i = 16; i-- > 0;) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(key[i]));
        key_scan += digits;
    }
    EXPECT_THAT(text, HasSubstr(key_scan + ");"));
}

}  // namespace

}  // namespace e2e_svf_sfl_test
