// End-to-end STAPL files of SRAM devices, each run in a fresh folder: the
// sample object files become STAPL text and byte code that the independent
// checker accepts, whose configuration array (decoded by the checker, not by
// vellum) holds the engine's bitstream framed by its lead-in and trailer; a
// device without a frame builder fails with the engine's message and no
// file; the CvP core file lands beside the output, also for byte code, and a
// core file that cannot be written fails the output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_files_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "stapl/jam_chain_fixture.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace e2e_stapl_sram_test {

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;
using BYTES = std::vector<uint8_t>;

std::string messages(const RUN& r) { return r.out + r.err; }

std::string checker() { return "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py"); }

// The bytes of array `name` of a STAPL text as the independent checker
// decodes them; empty when it cannot.
BYTES checker_array(const fs::path& jam, const std::string& name) {
    int status = 0;
    const std::string hex = test_support::command_output(
        checker() + " --dump " + name + " " + brenna_run::quote(jam.string()) + " 2>/dev/null", status);
    BYTES out;
    if (status != 0) return out;
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The engine's bitstream of the object file, read in this process.
BYTES engine_bitstream(const fs::path& file) {
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(file.string()));
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
    bool ok = true;
    std::unique_ptr<PGMIO_BIT_VECTOR> v(PGMIO_F2P::create_concatenated_bitstream(
        &element, &ok, true, true, 0, element.get_bitstream_mode(), false, nullptr));
    EXPECT_TRUE(ok && v != nullptr);
    if (v == nullptr) return {};
    return BYTES(v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8);
}

BYTES ones(size_t n) { return BYTES(n, 0xFF); }
BYTES operator+(BYTES a, const BYTES& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class E2eStaplSram : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_scratch); }
    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }
    std::string full(const std::string& name) const {
        return fs::weakly_canonical(m_dir.path()).string() + "/" + name;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path()))
            if (e.path() != m_scratch) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

// synroad.sof (176-bit lead-in) and gorran1kd1.sof (TRENN10K class, 32):
// the text passes the checker, its A42 is the lead-in, the engine's
// bitstream and the 32-bit trailer, and a reference with one byte changed
// does not match, so the comparison can fail; the byte code passes the
// checker against its text.
TEST_F(E2eStaplSram, SampleBitstreamsInTheConfigurationArray) {
    struct CASE {
        const char* sample;
        size_t lead_bytes;
    };
    for (const CASE& c : {CASE{"synroad.sof", 22}, CASE{"gorran1kd1.sof", 4}}) {
        SCOPED_TRACE(c.sample);
        fs::copy_file(brenna_run::sample(c.sample), m_dir / c.sample, fs::copy_options::overwrite_existing);
        const RUN r = brenna({"-c", c.sample, "out.jam"});
        ASSERT_EQ(r.code, 0) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr("Info (20397): Created JAM/STAPL File file " + full("out.jam")));
        EXPECT_THAT(messages(r), Not(HasSubstr("Error (")));
        int status = 0;
        const std::string said = test_support::command_output(
            checker() + " " + brenna_run::quote((m_dir / "out.jam").string()) + " 2>&1", status);
        EXPECT_EQ(status, 0) << said;

        BYTES expected = ones(c.lead_bytes) + engine_bitstream(m_dir / c.sample) + ones(4);
        ASSERT_GT(expected.size(), c.lead_bytes + 4);
        const BYTES a42 = checker_array(m_dir / "out.jam", "A42");
        EXPECT_EQ(a42, expected);
        expected[c.lead_bytes + 3] ^= 0x10;
        EXPECT_NE(a42, expected);

        const RUN jbc = brenna({"-c", c.sample, "out.jbc"});
        ASSERT_EQ(jbc.code, 0) << messages(jbc);
        const std::string jbc_said = test_support::command_output(
            checker() + " --jbc --text " + brenna_run::quote((m_dir / "out.jam").string()) + " " +
                brenna_run::quote((m_dir / "out.jbc").string()) + " 2>&1",
            status);
        EXPECT_EQ(status, 0) << jbc_said;
    }
}

// The in-circuit-tester template with an SRAM chain: the stripe arrays
// replace the template's saved-result scalars, and the text passes the
// checker and compiles to byte code.
TEST_F(E2eStaplSram, InCircuitTesterTemplateWithAnSramDevice) {
    fs::copy_file(brenna_run::sample("synroad.sof"), m_dir / "synroad.sof");
    const std::string ini = "pgmio_gen_ic_comp_jam_file = on\njam_read_checksum = on\npgmio_chiptest = on\n";
    const RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", "synroad.sof", "ic.jam"}, ini);
    ASSERT_EQ(r.code, 0) << messages(r);
    int status = 0;
    const std::string said = test_support::command_output(
        checker() + " " + brenna_run::quote((m_dir / "ic.jam").string()) + " 2>&1", status);
    EXPECT_EQ(status, 0) << said;
    const std::string text = test_support::read_text(m_dir / "ic.jam");
    EXPECT_THAT(text, HasSubstr("INTEGER A92[1] = 0;\nINTEGER A94[1] = 0;\nBOOLEAN A95[1] = $0;\n"));
    EXPECT_THAT(text, HasSubstr("A92[0] = V42;"));
    EXPECT_THAT(text, Not(HasSubstr("INTEGER A92 = 0;")));
    const RUN jbc = brenna_run::run(m_dir.path(), m_scratch, {"-c", "synroad.sof", "ic.jbc"}, ini);
    EXPECT_EQ(jbc.code, 0) << messages(jbc);
}

// The engine has no frame builder for the on-die flash family: its SRAM
// object file fails with the engine's message once, exit 1, no file.
TEST_F(E2eStaplSram, OnDieFlashSramImageFailsWithTheEnginesMessage) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("SYNMRWCFM");
    ASSERT_NE(d, nullptr);
    const PGMIO_PCF_FILE_INFO* first = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
    kvt_files::write_sof(m_dir / "mk.sof", "SYNMRWCFM", 0, first->get_device_bit_count(), first->get_n_options_bits());
    const std::vector<std::string> before = listing();
    const RUN r = brenna({"-c", "mk.sof", "out.jam"});
    EXPECT_EQ(r.code, 1) << messages(r);
    const std::string said = messages(r);
    const std::string refusal = "Error (210009): Device SYNMRWCFM is not supported";
    EXPECT_THAT(said, HasSubstr(refusal));
    EXPECT_EQ(said.find(refusal), said.rfind(refusal));
    EXPECT_THAT(said, Not(HasSubstr("nternal")));
    EXPECT_EQ(listing(), before);
}

// A CvP image configured over JTAG: the core bitstream is written to
// "<output base>.core.rbf" in the output's folder, for STAPL text and for
// byte code alike (never under the byte code's temporary name); when that
// file cannot be written, the output fails with the writer's message and
// is not written.
TEST_F(E2eStaplSram, CvpCoreFileBesideTheOutput) {
    fs::create_directory(m_dir / "cvp");
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("WENDRALVGT75F");
    ASSERT_NE(d, nullptr);
    const PGMIO_PCF_FILE_INFO* first = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
    // The record carries no device constants and no status register: SRAM
    // ones for this test, and a 12-bit status register with CONF_DONE at bit
    // 9 (a device without one is refused: the file could not check its
    // configuration).
    jam_chain::RECORD_CONSTANTS constants(d, 0, jam_chain::GEOMETRY{4, 40, 0, 0, 0, 12, 9, 0});
    // Option 106 (CvP) at register position 20.
    const std::string sof = kvt_files::write_sof(m_dir / "cvp.sof", "WENDRALVGT75F", 0, first->get_device_bit_count(),
                                      first->get_n_options_bits(), {20});
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(sof));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
    ASSERT_TRUE(element.set_cvp_pcie_enabled_flag(true));
    std::vector<PGM_CHAIN_ELEMENT*> chain{&element};

    for (const char* name : {"out.jam", "out.jbc"}) {
        SCOPED_TRACE(name);
        PGMIO_JAM writer;
        MSG_RECORDER recorder;
        ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH((m_dir / "cvp" / name).string()), false))
            << testing::PrintToString(test_support::message_lines(recorder));
        EXPECT_TRUE(fs::exists(m_dir / "cvp" / name));
        ASSERT_TRUE(fs::exists(m_dir / "cvp" / "out.core.rbf"));
        EXPECT_GT(fs::file_size(m_dir / "cvp" / "out.core.rbf"), 0u);
        fs::remove(m_dir / "cvp" / "out.core.rbf");
    }
    EXPECT_EQ(test_support::read_bytes(m_dir / "cvp" / "out.jam").empty(), false);

    // A folder in the core file's place.
    fs::create_directory(m_dir / "cvp" / "blocked.core.rbf");
    PGMIO_JAM writer;
    MSG_RECORDER recorder;
    EXPECT_FALSE(writer.create_output_file(&chain, FIO_PATH((m_dir / "cvp" / "blocked.jam").string()), false));
    std::vector<std::string> errors;
    for (const MSG_RECORD& m : recorder.records())
        if (m.severity == MSG_SEVERITY::ERROR) errors.push_back(std::to_string(m.id) + " " + m.text);
    ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
    EXPECT_THAT(errors[0], HasSubstr("210006 Can't save or open file "));
    EXPECT_THAT(errors[0], HasSubstr("blocked.core.rbf"));
    EXPECT_FALSE(fs::exists(m_dir / "cvp" / "blocked.jam"));

    // A device refused after the core file was written (the chain's last
    // element is configured first): no output, and an earlier core file of
    // that name stays as it was; no temporary file is left.
    const ZOD_AVOICE* mk = ZOD_AVOICE_INDEX::lookup_device("SYNMRWCFM");
    ASSERT_NE(mk, nullptr);
    const PGMIO_PCF_FILE_INFO* mk_first = mk->get_pcf_info()->get_pcf_file_info(mk->get_pcf())->front();
    const std::string mk_sof = kvt_files::write_sof(m_dir / "mk.sof", "SYNMRWCFM", 0, mk_first->get_device_bit_count(),
                                                    mk_first->get_n_options_bits());
    PGM_CHAIN_ELEMENT refused;
    refused.set_path(FIO_PATH(mk_sof));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&refused, true, nullptr, true));
    std::vector<PGM_CHAIN_ELEMENT*> two{&refused, &element};
    test_support::write_text(m_dir / "cvp" / "pair.core.rbf", "earlier");
    for (const char* name : {"pair.jam", "pair.jbc"}) {
        SCOPED_TRACE(name);
        PGMIO_JAM pair_writer;
        MSG_RECORDER pair_recorder;
        EXPECT_FALSE(pair_writer.create_output_file(&two, FIO_PATH((m_dir / "cvp" / name).string()), false));
        EXPECT_THAT(testing::PrintToString(test_support::message_lines(pair_recorder)),
                    HasSubstr("Device SYNMRWCFM is not supported"));
        EXPECT_FALSE(fs::exists(m_dir / "cvp" / name));
        EXPECT_EQ(test_support::read_text(m_dir / "cvp" / "pair.core.rbf"), "earlier");
        for (const auto& e : fs::directory_iterator(m_dir / "cvp"))
            EXPECT_EQ(e.path().filename().string().rfind("JAMCORE", 0), std::string::npos) << e.path();
    }
}

// Two CvP devices in one chain: each element's core bitstream gets a file of
// its own, "<output base>_<K>.core.rbf" with K its place among the chain's
// CvP elements, holding what a one-device chain of that element writes to
// "<output base>.core.rbf"; neither replaces the other, and no file of the
// one-device name is written.
TEST_F(E2eStaplSram, TwoCvpElementsWriteOneCoreFileEach) {
    fs::create_directory(m_dir / "cvp2");
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("WENDRALVGT75F");
    ASSERT_NE(d, nullptr);
    const PGMIO_PCF_FILE_INFO* first = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
    jam_chain::RECORD_CONSTANTS constants(d, 0, jam_chain::GEOMETRY{4, 40, 0, 0, 0, 12, 9, 0});
    const std::string sof = kvt_files::write_sof(m_dir / "cvp2" / "cvp.sof", "WENDRALVGT75F", 0,
                                                 first->get_device_bit_count(), first->get_n_options_bits(), {20});
    PGM_CHAIN_ELEMENT a;
    PGM_CHAIN_ELEMENT b;
    for (PGM_CHAIN_ELEMENT* e : {&a, &b}) {
        e->set_path(FIO_PATH(sof));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true));
        ASSERT_TRUE(e->set_cvp_pcie_enabled_flag(true));
    }
    b.set_position(1);

    std::vector<PGM_CHAIN_ELEMENT*> one{&a};
    {
        PGMIO_JAM writer;
        MSG_RECORDER recorder;
        ASSERT_TRUE(writer.create_output_file(&one, FIO_PATH((m_dir / "cvp2" / "single.jam").string()), false))
            << testing::PrintToString(test_support::message_lines(recorder));
    }
    const BYTES single = test_support::read_bytes(m_dir / "cvp2" / "single.core.rbf");
    ASSERT_FALSE(single.empty());

    std::vector<PGM_CHAIN_ELEMENT*> two{&a, &b};
    for (const char* name : {"pair.jam", "pair.jbc"}) {
        SCOPED_TRACE(name);
        PGMIO_JAM writer;
        MSG_RECORDER recorder;
        ASSERT_TRUE(writer.create_output_file(&two, FIO_PATH((m_dir / "cvp2" / name).string()), false))
            << testing::PrintToString(test_support::message_lines(recorder));
        EXPECT_TRUE(fs::exists(m_dir / "cvp2" / name));
        EXPECT_FALSE(fs::exists(m_dir / "cvp2" / "pair.core.rbf"));
        for (const char* core : {"pair_1.core.rbf", "pair_2.core.rbf"}) {
            SCOPED_TRACE(core);
            ASSERT_TRUE(fs::exists(m_dir / "cvp2" / core));
            EXPECT_EQ(test_support::read_bytes(m_dir / "cvp2" / core), single);
            fs::remove(m_dir / "cvp2" / core);
        }
    }
}

}  // namespace

}  // namespace e2e_stapl_sram_test
