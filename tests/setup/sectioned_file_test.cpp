// The older sectioned conversion-setup file (pgmio_cof_open_ccf): the
// programmer-object options by configuration device, the output options,
// widths and schemes by version, the line grammar (sections and keys found
// only when written exactly, first occurrences winning, lines of any
// length), the input tree (pages, columns, SOFs, data-file branches) and
// the reads that fail. SOFs are written in the tests through the library's
// container writer for SYNIMG16 of the shipped synthetic database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cof_sectioned.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace sectioned_file_test {

namespace {

namespace fs = std::filesystem;
using test_support::internal_error;

PGMIO_PCF_OPTIONS_ENUM option(uint32_t n) { return static_cast<PGMIO_PCF_OPTIONS_ENUM>(n); }

class SectionedFile : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        // A fresh setup over fresh options (SetUp runs again for each case
        // of a table).
        m_setup.reset();
        m_options = std::make_unique<PGMIO_FILE_OPTIONS>();
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(), "NONE", m_options.get(), 1, 1, false, 10.0, 1.0, false, true);
    }
    void TearDown() override { cfg_test_clear(); }

    // An SRAM object file of SYNIMG16 in the test folder; its path.
    std::string sof(const std::string& name) {
        const fs::path file = m_dir / name;
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNIMG16");
        EXPECT_NE(device, nullptr);
        PGMIO_BITFIELD image("Programmer", 96, false, 0, false, 0, false, 16, false);
        image.set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(3));
        PGMIO_POFIO pofio(device, "sof");
        EXPECT_TRUE(pofio.write_file(FIO_PATH(file.string()), &image, "SYNIMG16", nullptr, nullptr, nullptr, nullptr, 0,
                                     false, false, 0));
        return file.string();
    }

    // Reads `text` as a sectioned setup file into the fixture's setup.
    bool read(const std::string& text) {
        const fs::path file = m_dir / "setup.cof";
        test_support::write_text(file, text);
        return pgmio_cof_open_ccf(FIO_PATH(file.string()), m_setup.get());
    }

    // The tree walk's own traces, in order (the SOF reading traces too).
    std::vector<std::string> tree_traces() const {
        std::vector<std::string> out;
        for (const MSG_DEBUG_RECORD& d : m_messages.debug_records())
            if (d.text == "Unknown current branch!" || d.text == "Unrecognized type in tree.") out.push_back(d.text);
        return out;
    }

    test_support::TempDir m_dir;
    MSG_RECORDER m_messages;
    std::unique_ptr<PGMIO_FILE_OPTIONS> m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
};

// A version-2 programmer-object setup for LCV2: its output, device and
// option section, one page numbered 0 holding one SOF.
TEST_F(SectionedFile, VersionTwoProgrammerObjectSetupForLcv2) {
    const std::string design = sof("design.sof");
    ASSERT_TRUE(read("[CCF Format]\nVersion=2\n"
                     "[Output]\nFilename=/out/x.pof\nConfiguration device=LCV2\nData width=1\nMode=0\n"
                     "[POF LCV2 Options]\nJTAG user code=1234ABCD\nIncrement JTAG code=1\nDisable CONF_DONE=0\n"
                     "checksum user code=1\n"
                     "[Input]\nFile tree count=2\n"
                     "[Input tree item 0]\ntype=2\nPage 0=1\n"
                     "[Input tree item 1]\ntype=6\nFilepath=" + design + "\n"));
    EXPECT_EQ(m_setup->get_version(), 2u);
    EXPECT_EQ(m_setup->get_output_file(), FIO_PATH("/out/x.pof"));
    EXPECT_EQ(*m_setup->get_device(), "LCV2");
    std::string eprom;
    m_options->get_configuration_eprom(eprom);
    EXPECT_EQ(eprom, "LCV2");
    EXPECT_EQ(static_cast<uint32_t>(m_options->get_option_value(option(10))), 0x1234ABCDu);
    EXPECT_TRUE(m_options->is_increment_jtag_eprom());
    EXPECT_TRUE(static_cast<bool>(m_options->get_option_value(option(2))));
    EXPECT_TRUE(m_options->get_use_eprom_auto_usercode());
    EXPECT_EQ(m_setup->get_passive_prog_mode(), PGMIO_CONFIG_SCHEME(0));
    EXPECT_EQ(m_setup->get_width(), 1u);
    EXPECT_EQ(m_setup->get_n_pages(), 1u);
    EXPECT_EQ(m_setup->get_page_flags(0), 1u);
    EXPECT_EQ(m_setup->get_page_table(0), 0u);
    ASSERT_EQ(m_setup->get_n_sof_files(0, 0), 1u);
    EXPECT_EQ(m_setup->get_sof_file(0, 0, 0), FIO_PATH(design));
    EXPECT_TRUE(m_messages.records().empty());
}

// The option section follows the output's extension (in any case) and, for
// a programmer object file, the configuration device's die or family; a
// device the section cannot be chosen for fails the read, never the
// process.
TEST_F(SectionedFile, OptionSectionsByOutputAndConfigurationDevice) {
    const std::string sections =
        "[Hexout Options]\nHexout start address=4096\nHexout count direction=0\n"
        "[POF LCV1 Options]\nLow voltage=1\n"
        "[POF LCV2 Options]\nJTAG user code=00C0FFEE\nIncrement JTAG code=1\n"
        "[POF LCV16 Options]\nJTAG user code=5\nDisable CONF_DONE=1\nchecksum user code=1\nUse external clock=1\n"
        "Use internal clock=1\nClock frequency=12\nClock divisor=2.5\nCompression mode=1\n";
    struct CASE {
        const char* what;
        const char* output;
        const char* device;
        unsigned version;
        bool result;
        uint32_t hex_start;  // what the hexadecimal options became
        bool low_voltage;
        uint32_t user_code;
        bool increment;
        bool lcv16;  // the LCV16 section was read
        bool auto_usercode;
    };
    const std::vector<CASE> cases = {
        {"hexadecimal output", "/o/x.hexout", "LCV2", 2, true, 4096, false, 0, false, false, false},
        {"LCV1A", "/o/x.pof", "LCV1A", 2, true, 0, true, 0, false, false, false},
        {"LCV1B, extension in upper case", "/o/x.POF", "LCV1B", 2, true, 0, true, 0, false, false, false},
        {"LCV2", "/o/x.pof", "LCV2", 2, true, 0, false, 0x00C0FFEE, true, false, false},
        {"LCV16", "/o/x.pof", "LCV16", 2, true, 0, false, 5, false, true, true},
        {"LCV16 in lower case", "/o/x.pof", "lcv16", 2, true, 0, false, 5, false, true, true},
        {"LCV16, version 1: no checksum user code", "/o/x.pof", "LCV16", 1, true, 0, false, 5, false, true, false},
        {"another output kind", "/o/x.rbf", "LCV2", 2, true, 0, false, 0, false, false, false},
        {"a device of another family", "/o/x.pof", "SYNIMG16", 2, false, 0, false, 0, false, false, false},
        {"an unknown device", "/o/x.pof", "NO_SUCH_DEVICE", 2, false, 0, false, 0, false, false, false},
        {"no device", "/o/x.pof", "", 2, false, 0, false, 0, false, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        bool result = true;
        EXPECT_EQ(internal_error([&] {
                      result = read("[CCF Format]\nVersion=" + std::to_string(c.version) + "\n[Output]\nFilename=" +
                                    c.output + "\nConfiguration device=" + c.device + "\n" + sections);
                  }),
                  "<none>");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(m_options->get_hex_start_address(), c.hex_start);
        EXPECT_EQ(m_options->hex_address_count_up(), c.hex_start != 0);
        EXPECT_EQ(static_cast<bool>(m_options->get_option_value(option(15))), c.low_voltage);
        EXPECT_EQ(static_cast<uint32_t>(m_options->get_option_value(option(10))), c.user_code);
        EXPECT_EQ(m_options->is_increment_jtag_eprom(), c.increment);
        EXPECT_EQ(m_options->get_use_eprom_auto_usercode(), c.auto_usercode);
        EXPECT_EQ(static_cast<bool>(m_options->get_option_value(option(6))), c.lcv16);
        EXPECT_EQ(static_cast<bool>(m_options->get_option_value(option(28))), c.lcv16);
        if (c.lcv16) {
            EXPECT_FALSE(static_cast<bool>(m_options->get_option_value(option(2))));  // Disable CONF_DONE=1
            EXPECT_EQ(m_options->get_clock_freq_string(), "12 MHz");
            EXPECT_DOUBLE_EQ(m_options->get_clock_divisor(), 2.5);
        }
        EXPECT_TRUE(m_messages.records().empty());
    }
}

// The clock frequency of LCV16 gets " MHz" only when it holds no blank; a
// divisor that is not above 0 leaves the divisor as it was.
TEST_F(SectionedFile, Lcv16ClockTexts) {
    struct CASE {
        const char* frequency;
        const char* divisor;
        const char* expected_text;
        double expected_divisor;
    };
    const CASE cases[] = {{"12", "1", "12 MHz", 1}, {"12MHz", "0", "12MHz MHz", 7}, {"100 kHz", "-2", "100 kHz", 7}};
    for (const CASE& c : cases) {
        SetUp();
        m_options->set_clock_divisor(7);
        ASSERT_TRUE(read(std::string("[CCF Format]\nVersion=2\n[Output]\nFilename=x.pof\nConfiguration device=LCV16\n"
                                     "[POF LCV16 Options]\nClock frequency=") +
                         c.frequency + "\nClock divisor=" + c.divisor + "\n"))
            << c.frequency;
        EXPECT_EQ(m_options->get_clock_freq_string(), c.expected_text) << c.frequency;
        EXPECT_DOUBLE_EQ(m_options->get_clock_divisor(), c.expected_divisor) << c.frequency;
    }
}

// Version 1 derives the file options' scheme from the width and leaves the
// setup's own scheme (here 6, under which every column reads as column 0);
// version 2 takes the scheme for both; scheme 6 ends with width 8, the tree
// being walked under the width the setup had (so no column item).
TEST_F(SectionedFile, WidthAndSchemeByVersion) {
    struct CASE {
        const char* what;
        unsigned version;
        unsigned width;
        const char* mode;  // null: no Mode key
        uint32_t file_scheme;
        unsigned expected_width;
        bool setup_scheme_kept;
    };
    const std::vector<CASE> cases = {
        {"version 1, width 2", 1, 2, "5", 1, 2, true},
        {"version 1, width 4", 1, 4, "5", 2, 4, true},
        {"version 1, width 8", 1, 8, nullptr, 3, 8, true},
        {"version 1, width 3", 1, 3, nullptr, 0, 3, true},
        {"version 2, mode 3", 2, 4, "3", 3, 4, false},
        {"version 2, no mode", 2, 2, nullptr, 0, 2, false},
        {"version 2, mode 6", 2, 4, "6", 6, 8, true},
    };
    const std::string design = sof("design.sof");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        m_setup->set_passive_prog_mode(PGMIO_CONFIG_SCHEME(6));
        const bool column_item = c.file_scheme != 6;
        ASSERT_TRUE(read("[CCF Format]\nVersion=" + std::to_string(c.version) + "\n[Output]\nData width=" +
                         std::to_string(c.width) + "\n" + (c.mode ? std::string("Mode=") + c.mode + "\n" : "") +
                         "[Input]\nFile tree count=3\n[Input tree item 0]\ntype=2\n[Input tree item 1]\ntype=" +
                         (column_item ? "5" : "15") + "\n[Input tree item 2]\ntype=6\nFilepath=" + design + "\n"));
        EXPECT_EQ(static_cast<uint32_t>(m_options->get_mode()), c.file_scheme);
        EXPECT_EQ(m_setup->get_width(), c.expected_width);
        EXPECT_EQ(static_cast<uint32_t>(m_options->get_option_value(option(1))), c.expected_width);
        ASSERT_EQ(m_setup->get_n_sof_files(0, 0), 1u);
        // Under scheme 6 every column reports column 0's chain.
        EXPECT_EQ(m_setup->get_device_chain(1, 0).size(), c.setup_scheme_kept ? 1u : 0u);
    }
}

// Sections and keys are found only as written; the first of each wins;
// stray lines are skipped; a line is read whole whatever its length and
// whatever line end it has.
TEST_F(SectionedFile, LineGrammar) {
    const std::string long_name = "/" + std::string(150, 'a') + "/" + std::string(150, 'b') + ".pof";
    struct CASE {
        const char* what;
        std::string text;
        std::string output;  // the output file afterwards
        std::string device;
    };
    const std::string head = "[CCF Format]\nVersion=2\n";
    const std::vector<CASE> cases = {
        {"plain", head + "[Output]\nFilename=/o/a.rbf\nConfiguration device=LCV2\n", "/o/a.rbf", "LCV2"},
        {"blank after the bracket", head + "[Output] \nFilename=/o/a.rbf\n", "", ""},
        {"blanks around the equals sign", head + "[Output]\nFilename = /o/a.rbf\nConfiguration device=LCV2\n", "",
         "LCV2"},
        {"first section wins", head + "[Output]\nFilename=/o/a.rbf\n[Output]\nFilename=/o/b.rbf\nConfiguration device=X\n",
         "/o/a.rbf", ""},
        {"first key wins", head + "[Output]\nFilename=/o/a.rbf\nFilename=/o/b.rbf\n", "/o/a.rbf", ""},
        {"stray lines", "Filename=/o/z.rbf\n" + head + "[Output]\nno equals sign\n=/o/c.rbf\n\nFilename=/o/a.rbf=x\n",
         "/o/a.rbf=x", ""},
        {"value lines end at the line end of either system",
         "[CCF Format]\r\nVersion=2\r\n[Output]\r\nFilename=/o/a.rbf\r\nConfiguration device=LCV2\r\n", "/o/a.rbf",
         "LCV2"},
        {"a line longer than 255 characters", head + "[Output]\nFilename=" + long_name + "\nConfiguration device=LCV16\n",
         long_name, "LCV16"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_TRUE(read(c.text));
        EXPECT_EQ(m_setup->get_version(), 2u);
        EXPECT_EQ(m_setup->get_output_file(), FIO_PATH(c.output));
        EXPECT_EQ(*m_setup->get_device(), c.device);
    }
}

// Version 0 stores the version and nothing else; a file without a
// "[CCF Format]" section is in neither form and fails.
TEST_F(SectionedFile, VersionZeroAndFilesInNeitherForm) {
    const std::string output = "[Output]\nFilename=/o/a.pof\nConfiguration device=LCV2\nData width=4\nMode=3\n";
    struct CASE {
        const char* what;
        std::string text;
        bool result;
    };
    const std::vector<CASE> cases = {
        {"version 0", "[CCF Format]\nVersion=0\n" + output, true},
        {"no version key", "[CCF Format]\n" + output, true},
        {"version that is no number", "[CCF Format]\nVersion=two\n" + output, true},
        {"no CCF Format section", output, false},
        {"CCF Format with a blank", "[CCF Format] \nVersion=2\n" + output, false},
        {"an XML file", "<?xml version=\"1.0\"?>\n<cof/>\n", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        m_setup->set_version(7);
        EXPECT_EQ(read(c.text), c.result);
        EXPECT_EQ(m_setup->get_version(), c.result ? 0u : 7u);
        EXPECT_TRUE(m_setup->get_output_file().empty());
        EXPECT_EQ(*m_setup->get_device(), "NONE");
        EXPECT_EQ(m_setup->get_width(), 1u);
        EXPECT_EQ(m_options->get_mode(), PGMIO_CONFIG_SCHEME(0));
    }
    SetUp();
    EXPECT_FALSE(pgmio_cof_open_ccf(FIO_PATH((m_dir / "missing.cof").string()), m_setup.get()));
}

// The input tree: a SOF before any page goes to the current page; pages
// number themselves from 0 and set the page count; columns start at -1 on a
// wider page; data files go to the list of their branch at the branch's next
// index; items of no known kind, and data files outside a data-file branch,
// are traced and skipped.
TEST_F(SectionedFile, InputTreeItems) {
    const std::string a = sof("a.sof");
    const std::string b = sof("b.sof");
    const std::string c = sof("c.sof");
    m_setup->set_n_pages(3);
    m_setup->set_page(2);
    ASSERT_TRUE(read("[CCF Format]\nVersion=2\n[Output]\nData width=1\n[Input]\nFile tree count=1\n"
                     "[Input tree item 0]\ntype=6\nFilepath=" + a + "\n"));
    ASSERT_EQ(m_setup->get_n_sof_files(0, 2), 1u);
    EXPECT_EQ(m_setup->get_sof_file(0, 0, 2), FIO_PATH(a));

    SetUp();
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    const bool result =
        read("[CCF Format]\nVersion=2\n[Output]\nData width=2\nMode=1\n[Input]\nFile tree count=13\n"
             "[Input tree item 0]\ntype=2\nPage 3=1\nPage 5=1\nPage 6=0\n"
             "[Input tree item 1]\ntype=5\n"
             "[Input tree item 2]\ntype=5\n"
             "[Input tree item 3]\ntype=6\nFilepath=" + b + "\n"
             "[Input tree item 4]\ntype=6\nFilepath=" + c + "\n"
             "[Input tree item 5]\ntype=4\nFilepath=/d/lost.hex\n"
             "[Input tree item 6]\ntype=0\n"
             "[Input tree item 7]\ntype=4\nFilepath=/d/top.hex\nAddressing mode=1\n"
             "[Input tree item 8]\ntype=3\n"
             "[Input tree item 9]\ntype=4\nFilepath=/d/bottom0.hex\n"
             "[Input tree item 10]\ntype=4\nFilepath=/d/bottom1.hex\nAddressing mode=2\n"
             "[Input tree item 11]\nFilepath=/d/untyped.hex\n"
             "[Input tree item 12]\ntype=1\n");
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    EXPECT_TRUE(result);
    EXPECT_EQ(m_setup->get_n_pages(), 1u);
    EXPECT_EQ(m_setup->get_page(), 0u);
    EXPECT_EQ(m_setup->get_page_flags(0), (1u << 3) | (1u << 5));
    EXPECT_EQ(m_setup->get_page_table(0), 5u);
    EXPECT_EQ(m_setup->get_n_sof_files(0, 0), 0u);
    ASSERT_EQ(m_setup->get_n_sof_files(1, 0), 2u);
    EXPECT_EQ(m_setup->get_sof_file(0, 1, 0), FIO_PATH(b));
    EXPECT_EQ(m_setup->get_sof_file(1, 1, 0), FIO_PATH(c));
    ASSERT_EQ(m_setup->get_n_top_boot_files(), 1u);
    EXPECT_EQ(m_setup->get_top_boot_file(0).m_path, FIO_PATH("/d/top.hex"));
    EXPECT_FALSE(m_setup->get_top_boot_file(0).m_absolute_addressing);
    ASSERT_EQ(m_setup->get_n_bottom_boot_files(), 2u);
    EXPECT_EQ(m_setup->get_bottom_boot_file(0).m_path, FIO_PATH("/d/bottom0.hex"));
    EXPECT_TRUE(m_setup->get_bottom_boot_file(0).m_absolute_addressing);
    EXPECT_EQ(m_setup->get_bottom_boot_file(1).m_path, FIO_PATH("/d/bottom1.hex"));
    EXPECT_TRUE(m_setup->get_bottom_boot_file(1).m_absolute_addressing);
    EXPECT_EQ(m_setup->get_n_main_block_files(), 0u);
    EXPECT_EQ(tree_traces(), (std::vector<std::string>{"Unknown current branch!", "Unrecognized type in tree."}));
}

// The walk ends at the highest item present whatever the count says, and at
// the first add the setup refuses (the read then fails); what came before
// stays.
TEST_F(SectionedFile, TreeWalkEnds) {
    const std::string a = sof("a.sof");
    const std::string items = "[Input tree item 0]\ntype=2\n[Input tree item 1]\ntype=6\nFilepath=" + a +
                              "\n[Input tree item 2]\ntype=3\n[Input tree item 3]\ntype=4\nFilepath=/d/one.hex\n";
    struct CASE {
        const char* what;
        std::string text;
        bool result;
        unsigned n_sofs;
        unsigned n_bottom;
    };
    const std::vector<CASE> cases = {
        {"a count of 4000000000", "[Input]\nFile tree count=4000000000\n" + items, true, 1, 1},
        {"a count of -1", "[Input]\nFile tree count=-1\n" + items, true, 1, 1},
        {"a count below the items", "[Input]\nFile tree count=2\n" + items, true, 1, 0},
        {"no count", items, true, 0, 0},
        {"a SOF that cannot be read",
         "[Input]\nFile tree count=4\n[Input tree item 0]\ntype=2\n[Input tree item 1]\ntype=6\nFilepath=" +
             (m_dir / "missing.sof").string() + "\n[Input tree item 2]\ntype=3\n[Input tree item 3]\ntype=4\n"
             "Filepath=/d/one.hex\n",
         false, 0, 0},
        {"a SOF past the page slots",
         "[Input]\nFile tree count=11\n" + [] {
             std::string pages;
             for (int i = 0; i < 10; ++i) pages += "[Input tree item " + std::to_string(i) + "]\ntype=2\n";
             return pages;
         }() + "[Input tree item 10]\ntype=6\nFilepath=" + a + "\n",
         false, 0, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_EQ(internal_error([&] { EXPECT_EQ(read("[CCF Format]\nVersion=2\n" + c.text), c.result); }), "<none>");
        unsigned n_sofs = 0;
        for (unsigned page = 0; page < 9; ++page) n_sofs += m_setup->get_n_sof_files(0, page);
        EXPECT_EQ(n_sofs, c.n_sofs);
        EXPECT_EQ(m_setup->get_n_bottom_boot_files(), c.n_bottom);
    }
}

}  // namespace

namespace {

// A setup made without output options has nowhere to store a file's option
// values: reading into one is the caller's broken contract, stopped before
// either reader dereferences the missing options.
TEST(SectionedFileWithoutOptions, ReadingIntoASetupWithoutOutputOptionsIsAnInternalError) {
    test_support::TempDir dir;
    const fs::path file = dir / "setup.cof";
    test_support::write_text(file, "[CCF Format]\nVersion=2\n[Output]\nFilename=/out/x.pof\nConfiguration device=LCV2\n"
                                   "[POF LCV2 Options]\nJTAG user code=1234ABCD\n");
    PGMIO_CCF setup(FIO_PATH(), "NONE", nullptr, 1, 1, false, 10.0, 1.0, false, true);
    EXPECT_EQ(internal_error([&] { PGMIO_CCF::read_cof(FIO_PATH(file.string()), &setup, nullptr, false); }),
              "cof->get_file_options() != NULL");
}

}  // namespace

}  // namespace sectioned_file_test
