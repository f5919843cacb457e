// Whole SVF files of the file driver: the header forms, the engine's pass
// and the closing BYPASS, the positions that only shift BYPASS, the dummy
// one-bit devices of the developer setting, and the finished-or-nothing
// output (a failed pass, an unwritable path or a folder in the way leave no
// file and an earlier file as it was). Every file written is played by
// OpenOCD and ends with "STATE IDLE;".
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/basekit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "support/database_object_file.h"
#include "support/test_support.h"
#include "svf/svf_driver_fixture.h"

namespace svf_driver_file_test {

namespace {

namespace fs = std::filesystem;
using svf_test::DEVICE_SPEC;

class SvfDriverFile : public svf_test::SvfDriverFixture {
protected:
    void SetUp() override {
        SvfDriverFixture::SetUp();
        m_samples = fs::path(VELLUM_BINARY_DIR) / "samples";
    }

    // The lines of `text` that begin with `head` ("SIR ", "SDR "...).
    static std::vector<std::string> lines_starting(const std::string& text, const std::string& head) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, head.size(), head) == 0) out.push_back(line);
        return out;
    }
    // The bit count of a scan line ("SDR 33 TDI (...);" gives 33).
    static unsigned long scan_bits(const std::string& line) { return std::stoul(line.substr(4)); }
};

// The header as the driver writes it before any scan, for a chain of the
// test's own elements (no file is opened: the header goes to a string).
class SvfDriverHeader : public svf_test::SvfDriverFixture {
protected:
    std::string header(bool regression, uint32_t frequency = 10000000) {
        PGMIO_SVF writer(0, false, 0, 4, false);
        std::ostringstream out;
        writer.m_test_stream = &out;
        writer.m_device_chain = &m_chain;
        writer.m_settings.regression = regression;
        writer.tck_frequency = frequency;
        writer.write_header();
        return out.str();
    }
    // An element of `device` named after file `name` of the input folder,
    // with an image of `bits` bits whose stored user code is `code`; the
    // image's data stay zero.
    PGM_CHAIN_ELEMENT* add_image(const char* device_name, const char* name, uint64_t bits, uint32_t code) {
        const ZOD_AVOICE* d = device(device_name);
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
        PGMIO_BITFIELD image("Programmer", bits, false, 0, false, 0, false, 0, false);
        image.set_jtag_user_code(code);
        PGM_CHAIN_ELEMENT::create_chain_element(e.get(), d, &image, false);
        e->set_path(FIO_PATH(in(name)));
        return keep(std::move(e));
    }
};

TEST_F(SvfDriverHeader, RegressionModeLeavesOutTheNoticeTheVersionAndTheDevices) {
    add({"YLVERIID1"});
    EXPECT_EQ(header(true),
              "!\n"
              "!\n"
              "!\n"
              "!NOTE \"CHECKSUM\" \"-\";\n"
              "!\n"
              "!\n"
              "FREQUENCY 1.00E+07 HZ;\n"
              "!\n!\n!\n"
              "TRST ABSENT;\nENDDR IDLE;\nENDIR IRPAUSE;\nSTATE IDLE;\n");
    const std::string full = header(false);
    EXPECT_EQ(full.rfind(gen_get_legal_text("!"), 0), 0u) << full;
    EXPECT_NE(full.find("!Tessaly Zenit SVF converter "), std::string::npos);
    EXPECT_NE(full.find("\n!Device #1: YLVERIID1 - no programming file\n"), std::string::npos);
}

TEST_F(SvfDriverHeader, UserCodesChecksumsAndFrequency) {
    // The code an image stored, and a device without an image.
    add_image("YLVERIID1", "a.sof", 128, 0x1234ABCDu);
    add({"TRENN10KD1"});
    const std::string text = header(true, 12500000);
    EXPECT_NE(text.find("\n!NOTE \"USERCODE\" \"1234ABCD, -\";\n!\n!NOTE \"CHECKSUM\" \"-, -\";\n!\n!\n"
                        "FREQUENCY 1.25E+07 HZ;\n"),
              std::string::npos)
        << text;

    // Without any image there is no USERCODE line; a non-zero checksum
    // is followed by three "!" lines.
    build({{"YLVERIID1"}});
    EXPECT_EQ(header(true).find("USERCODE"), std::string::npos);
    build({});
    m_samples = fs::path(VELLUM_BINARY_DIR) / "samples";
    add_sample("gorran1kd1.sof");
    const std::string with_sum = header(true, 10000);
    const size_t at = with_sum.find("!NOTE \"CHECKSUM\" \"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(with_sum.find("\";\n!\n!\n!\nFREQUENCY 1.00E+04 HZ;\n", at), std::string::npos) << with_sum;
}

// The user code the header names is the one the image stored when it was
// read: an OLVAN7000AE image too short for the device's 32-bit field,
// whose code the device would stop on, is named "-".
TEST_F(SvfDriverHeader, ShortImageUserCodeIsNotDerived) {
    PGM_CHAIN_ELEMENT* e = add_image("OLVAN7000AED1", "b.pof", 16, 0);
    EXPECT_EQ(PGMIO_PCF_DATA::header_user_code(e), 0u);
    PGMIO_BITFIELD copy(*e->get_bitfield());
    EXPECT_EQ(test_support::internal_error([&] { copy.get_jtag_user_code(e->get_device()); }),
              "bit_size >= user_code_bits");
    e->get_mutable_bitfield()->set_jtag_user_code(0x00C0FFEEu);
    EXPECT_EQ(PGMIO_PCF_DATA::header_user_code(e), 0x00C0FFEEu);
    e->get_path() = FIO_PATH();
    EXPECT_EQ(PGMIO_PCF_DATA::header_user_code(e), 0u);  // no programming file
}

TEST_F(SvfDriverHeader, DeviceLinesGiveThePathAndTheModificationTime) {
    m_samples = fs::path(VELLUM_BINARY_DIR) / "samples";
    add_sample("gorran1kd1.sof");
    add({"YLVERIID1"});
    // k_sample_time is Fri Dec 31 23:59:59 1999 UTC; TZ is UTC.
    EXPECT_NE(header(false).find("\n!Device #1: GORRAN1KD1 - " + in("gorran1kd1.sof") +
                                 " Fri Dec 31 23:59:59 1999\n!Device #2: YLVERIID1 - no programming file\n!\n"),
              std::string::npos);
}

TEST_F(SvfDriverFile, EngineDeviceGetsItsVectorsBetweenHeaderAndClosing) {
    cfg_test_set_value("pgmio_regtest", "on");
    add_sample("orveltarnd1.sof");
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(m_result);
    const std::string text = file();
    // Header in regression mode (an image's user code printed even when it
    // is 0), the engine's runs, then the final BYPASS of the 10-bit
    // instruction register with 1000 µs at 10 MHz.
    EXPECT_EQ(text.rfind("!\n!\n!NOTE \"USERCODE\" \"00000000\";\n", 0), 0u) << text;
    EXPECT_NE(text.find("STATE IDLE;\n! UNI ORVELTARN:SRAM:CONFIGURE element 0\n! CONFIGURE\nSIR 10 "),
              std::string::npos)
        << text;
    // After the engine's own statements the settle names its states again.
    const std::string closing = "\nSIR 10 TDI (3FF);\nRUNTEST IDLE 10000 TCK ENDSTATE IDLE;\nSTATE IDLE;\n";
    ASSERT_GE(text.size(), closing.size());
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
    expect_accepted();
    EXPECT_EQ(written(), std::vector<std::string>{"out.svf"});
}

// One OLVAN7000AE device (no ISP clamp in its boundary-scan data): the
// regression-mode header, the four state statements, the ISP entry 818
// (0x332) with its 1000 µs settle at 10 MHz, the device's pass, the ISP exit
// 6 and the BYPASS 1023 (0x3FF) of its 10-bit instruction register.
TEST_F(SvfDriverFile, OneEepromCpldFileHasTheDriversSkeleton) {
    cfg_test_set_value("pgmio_regtest", "on");
    test_support::write_database_object_file("OLVAN7000AED1", m_in.path() / "a.pof", "pof");
    add_input("a.pof");
    const uint32_t code = m_chain[0]->get_bitfield()->get_jtag_user_code();
    const uint32_t sum = m_chain[0]->get_checksum(true);
    ASSERT_NE(code, 0u);
    ASSERT_NE(sum, 0u);
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(m_result);
    char codes[128];
    std::snprintf(codes, sizeof codes, "!NOTE \"USERCODE\" \"%08X\";\n!\n!NOTE \"CHECKSUM\" \"%08X\";\n", code, sum);
    const std::string head = std::string("!\n!\n") + codes +
                             "!\n!\n!\nFREQUENCY 1.00E+07 HZ;\n!\n!\n!\n"
                             "TRST ABSENT;\nENDDR IDLE;\nENDIR IRPAUSE;\nSTATE IDLE;\n"
                             "SIR 10 TDI (332);\nRUNTEST IDLE 10000 TCK ENDSTATE IDLE;\n"
                             "!\n!\n!\n!CHECKING SILICON ID\n";
    const std::string tail = "SIR 10 TDI (006);\nRUNTEST 10000 TCK;\nSIR 10 TDI (3FF);\nRUNTEST 10000 TCK;\nSTATE IDLE;\n";
    const std::string text = file();
    EXPECT_EQ(text.substr(0, head.size()), head);
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    expect_accepted();
}

// The clamp of an OLVAN7000B device whose pin-state file (read from beside
// its programming file) sets its two boundary-scan cells: the clamp
// instruction with its 5 µs wait, then one data scan of 3 bits per cell
// before the ISP entry. (Without an image the device takes no part in the
// pass, so its instruction loads are BYPASS.)
TEST_F(SvfDriverFile, ClampScanOfTheIspEntry) {
    cfg_test_set_value("pgmio_regtest", "on");
    build({{"BSROLB", "a.pof"}});
    test_support::write_text(in("a.ips"), "<ips version=\"1\"><bsr_cell pin_name=\"B1\" value=\"1\"/>"
                                          "<bsr_cell pin_name=\"B2\" value=\"0\"/></ips>\n");
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(m_result);
    const std::string text = file();
    const size_t entry = text.find("STATE IDLE;\nSIR 10 TDI (");
    ASSERT_NE(entry, std::string::npos) << text;
    const std::vector<std::string> sdrs = lines_starting(text.substr(entry), "SDR ");
    ASSERT_FALSE(sdrs.empty());
    // Per cell its input, output-enable and output bits: B1 driven 1 gives
    // 0b110, B2 driven 0 gives 0b010 above it: 0b010110 = 0x16.
    EXPECT_EQ(sdrs.front(), "SDR 6 TDI (16);");
    expect_accepted();
}

TEST_F(SvfDriverFile, FailedWritingLeavesNoFileAndAnEarlierFileAsItWas) {
    add_sample("orveltarnd1.sof");
    test_support::write_text(out("out.svf"), "earlier\n");
    // A failing run of the engine's pass (its own messages stand).
    PGMALGO_TEST_HOOKS::fail_generate("ORVELTARN:SRAM:CONFIGURE");
    run();
    EXPECT_FALSE(m_result);
    EXPECT_EQ(file(), "earlier\n");
    EXPECT_EQ(written(), std::vector<std::string>{"out.svf"});
    PGMALGO_TEST_HOOKS::reset();

    // A path under a regular file, and a folder where the file would go:
    // 210006 with the target's path, nothing written.
    test_support::write_text(out("plain"), "");
    fs::create_directory(out("folder.svf"));
    for (const char* target : {"plain/x.svf", "folder.svf"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(run("10.0 MHz", target),
                  std::vector<std::string>{"E 210006 Can't save or open file " + FIO_PATH(out(target)).fullpath()});
        EXPECT_FALSE(m_result);
        EXPECT_EQ(written(), (std::vector<std::string>{"folder.svf", "out.svf", "plain"}));
        EXPECT_TRUE(fs::is_empty(out("folder.svf")));
    }
}

// Chain OLVAN7000AED1, LCV2 and GORRAN1KD1 (files), YLVERIID1 (no file) and
// a user device of 5 instruction bits: positions 4 to 0, TDO first. The
// last two shift BYPASS with their instruction length and one data bit in
// every scan; the passes run in table order (SRAM, OLVAN7000AE, LCV).
TEST_F(SvfDriverFile, MixedChainRunsThePassesInOrderAndBypassesTheOthers) {
    auto* identity = new PGM_JTAG_INFO(5, 0x0ABCD0DDu, 0xFFFFFFFFu, 0, 0, 0);
    ZOD_AVOICE_INDEX::add_user_device("SVFUSER5", identity);
    const ZOD_AVOICE* user = ZOD_AVOICE_INDEX::lookup_device("SVFUSER5");
    ASSERT_NE(user, nullptr);
    test_support::write_database_object_file("OLVAN7000AED1", m_in.path() / "ae.pof", "pof");
    add_input("ae.pof");
    add_sample("lcv2.pof");
    add_sample("gorran1kd1.sof");
    add({"YLVERIID1"});
    auto bsdl = std::make_unique<PGM_CHAIN_ELEMENT>(user);
    PGM_CHAIN_ELEMENT::create_chain_element(bsdl.get(), true, nullptr, false);
    keep(std::move(bsdl));
    for (const char* name : {"OLVAN7000AED1", "LCV2", "GORRAN1KD1", "YLVERIID1"})
        ASSERT_EQ(device(name)->jtag_info()->ir_length(), 10u) << name;

    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(m_result);
    const std::string text = file();
    const std::vector<std::string> sirs = lines_starting(text, "SIR ");
    ASSERT_GE(sirs.size(), 3u);
    // ISP entries: 818 (0x332) in the top 10 of 45 bits over 35 ones, gives
    // 0x1997FFFFFFFF; then 68 (0x044) at bit 25 between 25 ones and the
    // 7kae device's 10 ones: 0x1FF800000000 + 0x088000000 + 0x1FFFFFF.
    EXPECT_EQ(sirs[0], "SIR 45 TDI (1997FFFFFFFF);");
    EXPECT_EQ(sirs[1], "SIR 45 TDI (1FF889FFFFFF);");
    EXPECT_EQ(sirs.back(), "SIR 45 TDI (1FFFFFFFFFFF);");
    // Pass order: the OLVAN7000AE pass (silicon id, its two verify runs)
    // before the LCV pass (silicon id, its one verify run).
    const size_t first_id = text.find("!CHECKING SILICON ID");
    const size_t low = text.find("!VERIFY LOW");
    const size_t second_id = text.find("!CHECKING SILICON ID", low);
    ASSERT_NE(first_id, std::string::npos);
    ASSERT_NE(low, std::string::npos);
    ASSERT_NE(second_id, std::string::npos);
    EXPECT_LT(first_id, low);
    EXPECT_NE(text.find("\n!VERIFY\n", second_id), std::string::npos);
    EXPECT_EQ(text.find("\n!VERIFY\n"), text.find("\n!VERIFY\n", second_id));
    // The LCV pass's data scans carry LCV2's register and one bit for each of
    // the four other positions.
    const std::vector<std::string> sdrs = lines_starting(text.substr(second_id), "SDR ");
    ASSERT_FALSE(sdrs.empty());
    EXPECT_EQ(sdrs.front().rfind("SDR 36 TDI (FFFFFFFFF) TDO (", 0), 0u) << sdrs.front();
    expect_accepted();
    m_chain.clear();
    m_owned.clear();
    ZOD_AVOICE_INDEX::remove_user_device(user);
}

TEST_F(SvfDriverFile, ExtraBitSettingAddsABypassBitPerScanAndGivesTheChainBack) {
    add_sample("lcv2.pof");
    m_chain[0]->set_operation_mask(0x13);
    const std::vector<PGM_CHAIN_ELEMENT*> before = m_chain;
    EXPECT_TRUE(run().empty());
    const std::string plain = file();
    // One dummy device (1 instruction bit, 1 data bit) after the only device.
    cfg_test_set_value("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "Device@1:Header=1");
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(m_result);
    const std::string extended = file();
    EXPECT_EQ(m_chain, before);
    EXPECT_EQ(m_chain[0]->get_operation_mask(), 0x13u);

    for (const char* head : {"SIR ", "SDR "}) {
        SCOPED_TRACE(head);
        const std::vector<std::string> a = lines_starting(plain, head);
        const std::vector<std::string> b = lines_starting(extended, head);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(scan_bits(b[i]), scan_bits(a[i]) + 1) << a[i];
    }
    expect_accepted();
}

}  // namespace

// An engine device beside an SRAM device: the engine configures its own
// device, the SRAM steps only the other one (one configuration scan, one
// CONF_DONE read), and the statements after the engine's name their states
// again.
TEST_F(SvfDriverFile, EngineDeviceBesideAnSramDeviceIsConfiguredOnce) {
    cfg_test_set_value("pgmio_regtest", "on");
    add_sample("orveltarnd1.sof");
    add_sample("gorran1kd1.sof");
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(m_result);
    const std::string text = file();
    // The SRAM configuration pass comes before the engine's statements and
    // reads one CONF_DONE bit: one SDR with a TDO of the status register.
    const size_t engine_at = text.find("! UNI ");
    size_t reads = 0;
    for (size_t at = text.find("TDO ("); at < engine_at; at = text.find("TDO (", at + 1)) ++reads;
    EXPECT_EQ(reads, 1u) << text;
    expect_accepted();
}

// One OLVAN7000B device whose boundary-scan description uses the ISP clamp:
// the clamp instruction 85 (0x055) with its 5 µs settle, the clamp scan of
// its two cells, then the ISP entry 206 (0x0CE) that replaces 818 for a
// clamped device, the pass, the exit 6 and the BYPASS 1023.
TEST_F(SvfDriverFile, ClampedEepromCpldFileHasTheDriversSkeleton) {
    cfg_test_set_value("pgmio_regtest", "on");
    test_support::write_database_object_file("BSROLB", m_in.path() / "a.pof", "pof");
    test_support::write_text(in("a.ips"), "<ips version=\"1\"><bsr_cell pin_name=\"B1\" value=\"1\"/>"
                                          "<bsr_cell pin_name=\"B2\" value=\"0\"/></ips>\n");
    add_input("a.pof");
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(m_result);
    const std::string text = file();
    const std::string entry = "TRST ABSENT;\nENDDR IDLE;\nENDIR IRPAUSE;\nSTATE IDLE;\n"
                              "SIR 10 TDI (055);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n"
                              "SDR 6 TDI (16);\n"
                              "SIR 10 TDI (0CE);\nRUNTEST 10000 TCK;\n"
                              "!\n!\n!\n!CHECKING SILICON ID\n";
    EXPECT_NE(text.find("\n!\n!\n!\n" + entry), std::string::npos) << text.substr(0, 800);
    const std::string tail = "SIR 10 TDI (006);\nRUNTEST 10000 TCK;\nSIR 10 TDI (3FF);\nRUNTEST 10000 TCK;\nSTATE IDLE;\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    expect_accepted();
}

}  // namespace svf_driver_file_test
