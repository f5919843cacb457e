// PGMIO_CMD_LN_INTERFACE: the STAPL form answers as a PGMIO_JAM of its own
// does and writes what the JTAG-chain standard files write; the SVF form hands the SVF writer (a recording binding of the output
// seam) the operation by flag word, the fixed clock and the voltage code,
// refuses a voltage text it has no code for with 20398 and no writer, and
// writes its file through the production SVF writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_command_line_interface_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_options.h"
#include "pgmio_jam_export.h"
#include "pgmio_output_seam.h"
#include "prefstore/prefstore.h"
#include "support/openocd_svf.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_command_line_test {

namespace {

namespace fs = std::filesystem;
using MESSAGES = std::vector<std::pair<unsigned, std::string>>;

MESSAGES messages(const MSG_RECORDER& recorder) {
    MESSAGES out;
    for (const auto& r : recorder.records()) out.emplace_back(r.id, r.text);
    return out;
}

// What the SVF writer was handed.
struct SVF_CALL {
    int calls = 0;
    PGMIO_SVF_SETTINGS settings;
    size_t chain = 0;
    std::string frequency;
    std::string output;
};

class JamCommandLine : public test_support::SettingsFixture {
protected:
    PGMIO_JTAG_FILES_SEAM recorder(bool result) {
        PGMIO_JTAG_FILES_SEAM seam;
        seam.svf_create_output_file = [this, result](const PGMIO_SVF_SETTINGS& settings,
                                                     std::vector<PGM_CHAIN_ELEMENT*>& chain,
                                                     const std::string& frequency, const FIO_PATH& output) {
            ++m_svf.calls;
            m_svf.settings = settings;
            m_svf.chain = chain.size();
            m_svf.frequency = frequency;
            m_svf.output = output.fullpath();
            return result;
        };
        return seam;
    }

    test_support::TempDir m_dir;
    SVF_CALL m_svf;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
};

TEST_F(JamCommandLine, StaplFormAnswersAsTheWriterDoes) {
    // An empty chain: whatever the writer answers and posts, the facade
    // answers and posts the same, for each of the three kinds.
    for (const char* name : {"out.jam", "out.jbc", "out.isc"}) {
        SCOPED_TRACE(name);
        const FIO_PATH path((m_dir.path() / name).string());
        MSG_RECORDER direct;
        PGMIO_JAM writer;
        const bool expected = writer.create_output_file(&m_chain, path, false);
        const MESSAGES expected_messages = messages(direct);

        MSG_RECORDER through;
        PGMIO_CMD_LN_INTERFACE facade;
        EXPECT_EQ(facade.create_output_file(&m_chain, path), expected);
        EXPECT_EQ(messages(through), expected_messages);
        EXPECT_FALSE(std::filesystem::exists(m_dir.path() / name));
    }
}

// The MARROWICK key-programming sample through the facade and through the
// JTAG-chain standard files: the same STAPL text, byte for byte, once the
// run's date is left out (regression mode).
TEST_F(JamCommandLine, FacadeAndStandardFilesWriteTheSameText) {
    cfg_test_set_value("pgmio_regtest", "on");
    const std::string sample = std::string(VELLUM_BINARY_DIR) + "/samples/mk.ekp";
    auto* element = new PGM_CHAIN_ELEMENT();
    m_chain.push_back(element);
    element->set_path(FIO_PATH(sample));
    MSG_RECORDER quiet;
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(element, true, nullptr, false));
    PGMIO_CMD_LN_INTERFACE facade;
    EXPECT_TRUE(facade.create_output_file(&m_chain, FIO_PATH((m_dir.path() / "facade.jam").string())));
    delete element;
    m_chain.clear();

    PGMIO_FILE_OPTIONS options;
    options.set_create_jam_file(true);
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH((m_dir.path() / "standard").string()),
                                                              &options, false, false, nullptr, "", FIO_PATH(sample),
                                                              FIO_PATH()));
    ASSERT_TRUE(std::filesystem::exists(m_dir.path() / "facade.jam"));
    ASSERT_TRUE(std::filesystem::exists(m_dir.path() / "standard.jam"));
    EXPECT_EQ(test_support::read_bytes(m_dir.path() / "facade.jam"),
              test_support::read_bytes(m_dir.path() / "standard.jam"));
}

TEST_F(JamCommandLine, SvfFormHandsTheWriterItsSettings) {
    struct CASE {
        const char* name;
        const char* voltage;
        bool option;
        unsigned flags;
        bool result;  // the writer's answer, passed on
        int32_t operation;
        int32_t voltage_code;
    };
    const CASE cases[] = {
        {"program flag, 3.3v", "3.3v", false, 0x2, true, 3, 3},
        {"program flag among others", "1.8v", true, 0x7, true, 3, 1},
        {"flag 1 alone", "5.0v", false, 0x1, false, 0, 4},
        {"flag 4 alone", "3.3v", true, 0x4, true, 0, 3},
        {"no flag", "1.8v", false, 0x0, false, 0, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_svf = SVF_CALL{};
        PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder(c.result));
        MSG_RECORDER quiet;
        PGMIO_CMD_LN_INTERFACE facade;
        const FIO_PATH path((m_dir.path() / "out.svf").string());
        EXPECT_EQ(facade.create_output_file(&m_chain, "10.0 MHz", c.voltage, path, c.option, c.flags), c.result);
        ASSERT_EQ(m_svf.calls, 1);
        EXPECT_EQ(m_svf.settings.operation, c.operation);
        EXPECT_EQ(m_svf.settings.blank_check, c.option);
        EXPECT_EQ(m_svf.settings.tck_hz, 10000);
        EXPECT_EQ(m_svf.settings.voltage, c.voltage_code);
        EXPECT_FALSE(m_svf.settings.skip_sram_config);
        EXPECT_EQ(m_svf.frequency, "10.0 MHz");
        EXPECT_EQ(m_svf.output, path.fullpath());
        EXPECT_TRUE(quiet.records().empty());
    }
}

// A voltage text outside the three is the caller's input, not a broken
// invariant: 20398 naming the SVF file and the text, false, and no writer.
TEST_F(JamCommandLine, SvfFormRefusesAnUnknownVoltage) {
    PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder(true));
    const FIO_PATH path((m_dir.path() / "out.svf").string());
    for (const char* voltage : {"3.3V", "3.3", "2.5v", "", " 1.8v"}) {
        SCOPED_TRACE(voltage);
        MSG_RECORDER recorder;
        PGMIO_CMD_LN_INTERFACE facade;
        EXPECT_FALSE(facade.create_output_file(&m_chain, "1.0 MHz", voltage, path, false, 0x2));
        EXPECT_EQ(messages(recorder), (MESSAGES{{20398, "Failed to create SVF file " + path.fullpath() +
                                                            ". Invalid programming voltage '" + voltage +
                                                            "'; use 3.3v, 1.8v or 5.0v."}}));
    }
    EXPECT_EQ(m_svf.calls, 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "out.svf"));
}

// The production SVF writer: for each operation and voltage the facade maps
// (the mapping itself: SvfFormHandsTheWriterItsSettings) the file of one SRAM
// object sample is written, carries the requested frequency and plays.
TEST_F(JamCommandLine, SvfFormWritesTheFileThroughTheSvfWriter) {
    const struct {
        unsigned flags;
        const char* voltage;
    } cases[] = {{0x2, "3.3v"}, {0x1, "1.8v"}, {0x4, "5.0v"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        MSG_RECORDER recorder;
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(std::string(VELLUM_BINARY_DIR) + "/samples/gorran1kd1.sof"));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
        m_chain = {&element};
        PGMIO_CMD_LN_INTERFACE facade;
        const fs::path svf = m_dir.path() / "out.svf";
        EXPECT_TRUE(facade.create_output_file(&m_chain, "1.0 MHz", c.voltage, FIO_PATH(svf.string()), false, c.flags));
        for (const auto& m : messages(recorder)) ADD_FAILURE() << m.first << " " << m.second;
        const std::string text = test_support::read_text(svf);
        EXPECT_NE(text.find("\nFREQUENCY 1.00E+06 HZ;\n"), std::string::npos);
        const auto played = test_support::openocd_check_svf(svf.string());
        EXPECT_EQ(played.exit_code, 0) << played.output;
        m_chain.clear();
    }
}

}  // namespace

}  // namespace jam_command_line_test
