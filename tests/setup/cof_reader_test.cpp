// The conversion-setup file reader (PGMIO_CCF::read_cof): form detection,
// the XML handler's element table and context rules, the device step, the
// scheme steps through the reader's seam (fakes and the production
// binding), the CvP marking of a successful read, and the hardened parse
// (no document type declaration, so no external entity and no expansion).
// Fixture files are written by hand in a temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "cof_fixture.h"
#include "devicedb_build.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_cof_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_bitfield_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace cof_reader_test {

namespace {

using test_support::TempDir;

// A CvP-capable chain device: ORMANDIIGZD1 (family 7, whose option register is
// addressed by the programming-control options) gets SYNIMG16's layout with
// option 106, the CvP option, at bit 8 of its 16-bit option register.
const char* const k_cvp_device = "ORMANDIIGZD1";
const std::vector<uint8_t> k_cvp_reg = {0x00, 0x01};
const char* const k_cvp_pcf = R"({"records": [{
  "data_fields": [{"n_cols": 96, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "options": [
    {"option": 28, "addr": 0, "size": 8, "default_data": ["0xA5"], "n_default_data_bits": 8, "position": 0},
    {"option": 106, "addr": 8, "size": 1, "default_data": ["0x00"], "n_default_data_bits": 1, "position": 8},
    {"option": 29, "addr": 9, "size": 7, "default_data": ["0x3C"], "n_default_data_bits": 7, "position": 9}
  ],
  "ptag_lists": {"sof": [1, 2, 3, 5, 17, 18, 19, 22, 23, 25, 29, 31, 36, 47, 51, 52, 53, 56, 63, 8]},
  "prog_mode_mask": "0x00000001",
  "n_option_bits": 16,
  "f2p_constants": {"device_id": "0x4101"},
  "jtag_constants": {"jtag_user_code_bytes": 4, "instr_set": {"0": "1111111111"}}
}]})";

// The conversion-setup tests' device root (its chain devices read SOFs
// without the conversion engine) with the CvP-capable device's records in
// place of the shipped ones.
class ROOT_ENVIRONMENT : public cof_fixture::ROOT_ENVIRONMENT {
protected:
    void build(const std::filesystem::path& root) override {
        cof_fixture::ROOT_ENVIRONMENT::build(root);
        vellum_devicedb::build_source(vellum_devicedb::parse_source(k_cvp_pcf, "ormandiigzd1", "CvP device"),
                                      root.string());
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

const std::string k_header = "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>";

// A setup file of the XML form holding `body` inside its root.
std::string cof(const std::string& body) { return k_header + "\n<cof>\n" + body + "\n</cof>"; }

std::vector<unsigned> ids(const MSG_RECORDER& recorder) { return test_support::message_ids(recorder); }

class CofReader : public test_support::SettingsFixture {
protected:
    // Writes `text` as `name` in the test folder; its path.
    std::string file(const std::string& name, const std::string& text) {
        test_support::write_text(dir / name, text);
        return (dir / name).string();
    }
    bool read(const std::string& path, bool* is_nand = nullptr, bool allow_cvp = false) {
        return PGMIO_CCF::read_cof(FIO_PATH(path), &setup, is_nand, allow_cvp);
    }
    bool read_text(const std::string& text, bool* is_nand = nullptr) { return read(file("s.cof", text), is_nand); }

    TempDir dir;
    MSG_RECORDER recorder;
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup{FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false};
};

// ------------------------------------------------------------ form detection

TEST_F(CofReader, FormDetection) {
    struct CASE {
        const char* name;
        std::string text;  // empty name below: no file at all
        bool result;
        std::vector<unsigned> messages;
        unsigned version;  // the setup's version afterwards
    };
    const std::string blank = std::string(300, ' ') + "\n\t\n \r\n";
    std::string single = k_header;
    for (char& c : single)
        if (c == '"') c = '\'';
    std::string mixed = k_header;
    mixed[mixed.find("1.0\"")+3] = '\'';  // version="1.0'
    const std::vector<CASE> cases = {
        {"empty", "", true, {}, 0},
        {"blank lines longer than any buffer", blank, true, {}, 0},
        // The XML form, but the declaration must open the document: the
        // parser refuses it.
        {"blanks before the header on its line", "  " + cof("<version>10</version>"), false, {210034}, 0},
        {"blank lines before the header", blank + cof("<version>10</version>"), false, {210034}, 0},
        {"single quotes", single + "\n<cof><version>10</version></cof>", true, {}, 10},
        {"carriage return after the header", k_header + "\r\n<cof>\r\n<version>10</version>\r\n</cof>", true, {}, 10},
        // Not the header: the older form, which this file is not either.
        {"mixed quotes around one value", mixed + "\n<cof><version>10</version></cof>", false, {210006}, 0},
        {"older form without its format section", "[Output]\nFilename=x.pof\n", false, {210006}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        EXPECT_EQ(PGMIO_CCF::read_cof(FIO_PATH(file("f.cof", c.text)), &fresh, nullptr, false), c.result);
        EXPECT_EQ(ids(recorder), c.messages);
        EXPECT_EQ(fresh.get_version(), c.version);
        EXPECT_EQ(*fresh.get_device(), "NONE");
    }
}

TEST_F(CofReader, AFileThatCannotBeReadFailsWithItsPath) {
    const std::string missing = (dir / "absent.cof").string();
    EXPECT_FALSE(read(missing));
    ASSERT_EQ(ids(recorder), std::vector<unsigned>{210006});
    EXPECT_NE(recorder.records()[0].text.find(missing), std::string::npos);

    recorder.clear();
    std::filesystem::create_directory(dir / "folder.cof");
    EXPECT_FALSE(read((dir / "folder.cof").string()));
    EXPECT_EQ(ids(recorder), std::vector<unsigned>{210006});
}

TEST_F(CofReader, ANullSetupIsAnInternalError) {
    const std::string path = file("s.cof", "");
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_CCF::read_cof(FIO_PATH(path), nullptr, nullptr, false); }),
              "cof != NULL");
}

// ------------------------------------------------------------ element table

TEST_F(CofReader, ElementsWithoutContext) {
    struct CASE {
        const char* name;
        std::string body;
        bool result;
        std::function<void(const PGMIO_CCF&, const PGMIO_FILE_OPTIONS&)> check;
    };
    const std::string long_path = "/" + std::string(20000, 'p') + "/x.pof";
    const std::vector<CASE> cases = {
        {"names without regard to case", "<N_PAGES>3</N_PAGES><Width>2</Width><VERSION>10</VERSION>", true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             EXPECT_EQ(s.get_n_pages(), 3u);
             EXPECT_EQ(s.get_width(), 2u);
             EXPECT_EQ(s.get_version(), 10u);
         }},
        {"a page count above 8", "<n_pages>9</n_pages>", false, nullptr},
        {"page flags 0 name the page", "<sof_data><page_flags>0</page_flags></sof_data>", true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) { EXPECT_EQ(s.get_page_user_name(0), "Page_"); }},
        {"page flags 5", "<sof_data><page_flags>5</page_flags></sof_data>", true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             EXPECT_EQ(s.get_page_user_name(0), "Page_0_2");
             EXPECT_EQ(s.get_page_flags(0), 5u);
         }},
        {"a user name keeps its page flags' name away",
         "<sof_data><user_name>boot</user_name><page_flags>1</page_flags></sof_data>", true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) { EXPECT_EQ(s.get_page_user_name(0), "boot"); }},
        // The second page: the first page's address mode follows the
        // configuration device.
        {"start address alone",
         "<n_pages>2</n_pages><sof_data/><sof_data><start_address>00010000</start_address></sof_data>", true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             EXPECT_EQ(s.get_addr_scheme(1), PGMIO_PAGE_ADDRESS_MODE(2));
             EXPECT_EQ(s.get_start_address(1), 0x10000u);
         }},
        {"start and end address",
         "<n_pages>2</n_pages><sof_data/><sof_data><start_address>00010000</start_address>"
         "<end_address>0001FFFF</end_address></sof_data>",
         true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             EXPECT_EQ(s.get_addr_scheme(1), PGMIO_PAGE_ADDRESS_MODE(1));
             EXPECT_EQ(s.get_end_address(1), 0x1FFFFu);
         }},
        {"end address first", "<sof_data><end_address>0001FFFF</end_address></sof_data>", false, nullptr},
        {"two start addresses",
         "<sof_data><start_address>1</start_address><start_address>2</start_address></sof_data>", false, nullptr},
        // The page advances at the container's start tag, text or none.
        {"a page container directly followed by a child",
         "<n_pages>2</n_pages><sof_data>\n</sof_data><sof_data><start_address>200</start_address></sof_data>", true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             EXPECT_EQ(s.get_start_address(1), 0x200u);
             EXPECT_EQ(s.get_start_address(0), 0u);
         }},
        {"nine pages", [] {
             std::string body;
             for (int i = 0; i < 9; ++i) body += "<sof_data></sof_data>";
             return body;
         }(), true, nullptr},
        {"a tenth page", [] {
             std::string body;
             for (int i = 0; i < 10; ++i) body += "<sof_data></sof_data>";
             return body;
         }(), false, nullptr},
        {"a clock frequency without unit", "<clock_frequency>12</clock_frequency>", true,
         [](const PGMIO_CCF&, const PGMIO_FILE_OPTIONS& o) { EXPECT_EQ(o.get_clock_freq_string(), "12 MHz"); }},
        {"a clock frequency with unit", "<clock_frequency>100 kHz</clock_frequency>", true,
         [](const PGMIO_CCF&, const PGMIO_FILE_OPTIONS& o) { EXPECT_EQ(o.get_clock_freq_string(), "100 kHz"); }},
        // Both spellings of the serial-configuration binary option.
        {"asp_bin", "<options><asp_bin>1</asp_bin></options>", true,
         [](const PGMIO_CCF&, const PGMIO_FILE_OPTIONS& o) { EXPECT_TRUE(o.create_lcvs_bin_file()); }},
        {"asc_bin", "<options><asc_bin>1</asc_bin></options>", true,
         [](const PGMIO_CCF&, const PGMIO_FILE_OPTIONS& o) { EXPECT_TRUE(o.create_lcvs_bin_file()); }},
        // Long texts and references reach the handler in pieces.
        {"a 20,000-character path", "<output_filename>" + long_path + "</output_filename>", true,
         [long_path](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             EXPECT_EQ(s.get_output_file().fullpath(), long_path);
         }},
        {"escaped text", "<output_filename>/a&amp;b/&#233;&lt;x&gt;.pof</output_filename><sof_data>"
                         "<user_name>a&lt;b&gt;&amp;&quot;c&apos;</user_name></sof_data>",
         true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             EXPECT_EQ(s.get_output_file().fullpath(), "/a&b/\xC3\xA9<x>.pof");
             EXPECT_EQ(s.get_page_user_name(0), "a<b>&\"c'");
         }},
        {"a data file with its settings",
         "<hex_block><hex_filename>/d/a.hex</hex_filename><hex_addressing>relative</hex_addressing>"
         "<hex_offset>256</hex_offset><hex_little_endian>1</hex_little_endian></hex_block>",
         true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             ASSERT_EQ(s.get_n_hex_files(), 1u);
             const HEX_FILE& f = s.get_hex_file(0);
             EXPECT_EQ(f.m_path.fullpath(), "/d/a.hex");
             EXPECT_FALSE(f.m_absolute_addressing);
             EXPECT_EQ(f.m_offset, 256u);
             EXPECT_TRUE(f.m_little_endian);
         }},
        // Settings that address no data file change nothing, not even the
        // lists' shared default item.
        {"data-file settings before any data file",
         "<hex_addressing>relative</hex_addressing><hex_offset>7</hex_offset><hex_little_endian>1</hex_little_endian>"
         "<bottom_addressing>relative</bottom_addressing><main_addressing>relative</main_addressing>",
         true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             EXPECT_EQ(s.get_n_hex_files(), 0u);
             EXPECT_TRUE(s.get_hex_file(0).m_absolute_addressing);
             EXPECT_EQ(s.get_hex_file(0).m_offset, 0u);
             EXPECT_FALSE(s.get_hex_file(0).m_little_endian);
             EXPECT_TRUE(s.get_main_block_file(0).m_absolute_addressing);
         }},
        {"a main-block file", "<main_block><main_filename>/d/m.hex</main_filename>"
                              "<main_addressing>RELATIVE</main_addressing></main_block>",
         true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) {
             ASSERT_EQ(s.get_n_main_block_files(), 1u);
             EXPECT_FALSE(s.get_main_block_file(0).m_absolute_addressing);
         }},
        {"output options",
         "<options><cfg_hex>1</cfg_hex><map_file>1</map_file><local_update>0</local_update>"
         "<diff_file_name>/d/x.map</diff_file_name><hex_start_address>16</hex_start_address><count>1</count>"
         "<jtag_user_code>1234ABCD</jtag_user_code><auto_inc>1</auto_inc><disable_pullups>1</disable_pullups>"
         "<auto_usercode>1</auto_usercode><boot_page>2</boot_page></options>",
         true,
         [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS& o) {
             EXPECT_TRUE(s.get_pof_hex());
             EXPECT_TRUE(s.get_mem_map_file());
             EXPECT_EQ(s.get_diff_path().fullpath(), "/d/x.map");
             EXPECT_EQ(o.get_hex_start_address(), 16u);
             EXPECT_TRUE(o.hex_address_count_up());
             EXPECT_EQ(static_cast<uint32_t>(o.get_option_value(PGMIO_PCF_OPTIONS_ENUM(10))), 0x1234ABCDu);
             EXPECT_TRUE(o.is_increment_jtag_eprom());
             EXPECT_TRUE(static_cast<bool>(o.get_option_value(PGMIO_PCF_OPTIONS_ENUM(2))));
             EXPECT_TRUE(o.get_use_eprom_auto_usercode());
             EXPECT_EQ(s.get_boot_page(), "2");
         }},
        // Without an on-die record there is nowhere to keep these; the
        // setup's own flag still follows rpd_little_endian.
        {"on-die options without their record",
         "<rpd_little_endian>0</rpd_little_endian><OLVAN10_device_options><por>1</por>"
         "<watchdog_value>1f</watchdog_value></OLVAN10_device_options>",
         true, [](const PGMIO_CCF& s, const PGMIO_FILE_OPTIONS&) { EXPECT_FALSE(s.get_rpd_little_endian()); }},
        {"advanced options without their record",
         "<advanced_options><plc_adjustment>3</plc_adjustment></advanced_options>", true, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_FILE_OPTIONS fresh_options;
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &fresh_options, 1, 1, false, 0.0, 0.0, false, false);
        EXPECT_EQ(PGMIO_CCF::read_cof(FIO_PATH(file("e.cof", cof(c.body))), &fresh, nullptr, false), c.result);
        EXPECT_EQ(fresh.is_parse_error(), !c.result);
        if (c.check) c.check(fresh, fresh_options);
    }
}

TEST_F(CofReader, OnDieAndAdvancedOptionsGoToTheirRecords) {
    DSET_MK_DEV_OPTIONS_INFO record;
    PGMIO_DVQ_ADVANCED_OPTIONS advanced;
    setup.set_internal_configuration_option(&record);
    setup.set_dvq_advanced_options(&advanced);
    ASSERT_TRUE(read_text(cof("<rpd_little_endian>0</rpd_little_endian>"
                              "<OLVAN10_device_options><por>2</por><io_pullup>0</io_pullup>"
                              "<config_from_cfm0_only>1</config_from_cfm0_only><isp_source>1</isp_source>"
                              "<verify_protect>1</verify_protect><epof>1</epof><watchdog_value>1f</watchdog_value>"
                              "<fallback_address>abc</fallback_address><ufm_source>2</ufm_source>"
                              "<ufm_filepath>/d/u.hex</ufm_filepath></OLVAN10_device_options>"
                              "<advanced_options><ignore_lcvs_id_check>0</ignore_lcvs_id_check>"
                              "<plc_adjustment>3</plc_adjustment><QSPI_ASx1_dummy_clk>5</QSPI_ASx1_dummy_clk>"
                              "<QSPI_ASx4_dummy_clk>3</QSPI_ASx4_dummy_clk></advanced_options>")));
    EXPECT_FALSE(setup.get_rpd_little_endian());
    EXPECT_FALSE(record.rpd_little_endian);
    EXPECT_EQ(record.por, 2u);
    EXPECT_FALSE(record.io_pullup);
    // "ENABLE_OLVAN10_ACTIVE_SERIAL" off: the SPI pull-up follows.
    EXPECT_FALSE(record.spi_io_pullup);
    EXPECT_FALSE(record.auto_reconfigure);
    EXPECT_TRUE(record.isp_source);
    EXPECT_TRUE(record.verify_protect);
    EXPECT_TRUE(record.epof);
    EXPECT_TRUE(record.watchdog_enabled);
    EXPECT_EQ(record.watchdog_value, 0x1Fu);
    EXPECT_TRUE(record.fallback_enabled);
    EXPECT_EQ(record.fallback_address, 0xABCu);
    EXPECT_EQ(record.ufm_source, 2);
    EXPECT_EQ(record.ufm_filepath, "/d/u.hex");
    EXPECT_EQ(advanced.get_ignore_lcvs_id_check_state(), 0);
    EXPECT_EQ(advanced.get_plc_adjustment(), 3);
    EXPECT_EQ(advanced.get_asc_asx1_dummy_clk(), 0xC5);
    EXPECT_EQ(advanced.get_asc_asx4_dummy_clk(), 0xC3);

    cfg_test_set_value("ENABLE_OLVAN10_ACTIVE_SERIAL", "1");
    ASSERT_TRUE(read_text(cof("<OLVAN10_device_options><io_pullup>1</io_pullup></OLVAN10_device_options>")));
    EXPECT_TRUE(record.io_pullup);
    EXPECT_FALSE(record.spi_io_pullup);
}

TEST_F(CofReader, ElementsOfAChainElementNeedTheirContext) {
    // Outside a sof_filename none of them is accepted.
    for (const char* body : {"<volatile>0</volatile>", "<compress_bitstream>1</compress_bitstream>",
                             "<encrypt_bitstream>1</encrypt_bitstream>", "<keyid1>k</keyid1>",
                             "<key_file2>/k.key</key_file2>", "<security_opt_no_pr>1</security_opt_no_pr>"}) {
        SCOPED_TRACE(body);
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(file("c.cof", cof(body))), &fresh, nullptr, false));
        EXPECT_TRUE(fresh.is_parse_error());
    }
}

// ------------------------------------------------------------- device step

TEST_F(CofReader, ConfigurationDeviceTakesTheDatabaseSpelling) {
    struct CASE {
        const char* name;
        std::string body;
        bool result;
        std::vector<unsigned> messages;
        std::string device;
        bool nand;
    };
    const std::vector<CASE> cases = {
        {"lower case", "<eprom_name>lcv16</eprom_name>", true, {}, "LCV16", false},
        {"a NAND name", "<eprom_name>nand_512mb</eprom_name>", true, {}, "CFI_512MB", true},
        {"none", "<eprom_name>none</eprom_name>", true, {}, "none", false},
        {"unknown, scheme 7", "<eprom_name>NOSUCH</eprom_name><mode>7</mode>", false, {20643}, "NOSUCH", false},
        {"unknown, scheme 13", "<eprom_name>NOSUCH</eprom_name><mode>13</mode>", false, {20643}, "NOSUCH", false},
        {"unknown, scheme 0", "<eprom_name>NOSUCH</eprom_name><mode>0</mode>", false, {210009}, "NOSUCH", false},
        // The device step runs after a failed parse too.
        {"unknown after a parse error", "<eprom_name>NOSUCH</eprom_name><n_pages>9</n_pages>", false, {210009},
         "NOSUCH", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        PGMIO_FILE_OPTIONS fresh_options;
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &fresh_options, 1, 1, false, 0.0, 0.0, false, false);
        bool nand = false;
        EXPECT_EQ(PGMIO_CCF::read_cof(FIO_PATH(file("d.cof", cof(c.body))), &fresh, &nand, false), c.result);
        EXPECT_EQ(ids(recorder), c.messages);
        EXPECT_EQ(*fresh.get_device(), c.device);
        EXPECT_EQ(nand, c.nand);
    }
}

// ------------------------------------------------------- hardened parsing

TEST_F(CofReader, ADocumentTypeDeclarationEndsTheRead) {
    file("secret.txt", "LCV16");
    const std::string secret = (dir / "secret.txt").string();
    struct CASE {
        const char* name;
        std::string text;
    };
    std::string bomb = k_header + "\n<!DOCTYPE cof [\n<!ENTITY a \"" + std::string(64, 'x') + "\">\n";
    for (int i = 1; i < 12; ++i) {
        const std::string prev(1, static_cast<char>('a' + i - 1));
        bomb += "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"";
        for (int k = 0; k < 16; ++k) bomb += "&" + prev + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<cof><boot_page>&l;</boot_page></cof>";
    const std::vector<CASE> cases = {
        {"an external entity", k_header + "\n<!DOCTYPE cof [<!ENTITY x SYSTEM \"" + secret +
                                   "\">]>\n<cof><eprom_name>&x;</eprom_name><boot_page>&x;</boot_page></cof>"},
        {"an external subset", k_header + "\n<!DOCTYPE cof SYSTEM \"" + secret + "\">\n<cof><version>10</version></cof>"},
        {"an expansion bomb", bomb},
        {"an internal subset", k_header + "\n<!DOCTYPE cof []>\n<cof><version>10</version></cof>"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        const std::string path = file("dtd.cof", c.text);
        EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(path), &fresh, nullptr, false));
        ASSERT_EQ(ids(recorder), std::vector<unsigned>{210035});
        EXPECT_NE(recorder.records()[0].text.find(path), std::string::npos);
        EXPECT_EQ(*fresh.get_device(), "NONE");
        EXPECT_EQ(fresh.get_boot_page(), "");
        EXPECT_EQ(fresh.get_version(), 0u);
    }
}

// ------------------------------------------------------------ scheme steps

struct PRECHECK_FAKE {
    std::vector<std::string> calls;
    PGMIO_SRAM_ERROR_CODE chain = PGMIO_SRAM_OK;
    PGMIO_SRAM_ERROR_CODE page = PGMIO_SRAM_OK;
    PGMIO_COF_SEAM binding() {
        PGMIO_COF_SEAM seam;
        seam.precheck_internal_configuration_chain = [this](PGMIO_CCF*, bool reading_setup) {
            calls.push_back(std::string("chain(") + (reading_setup ? "true" : "false") + ")");
            return chain;
        };
        seam.precheck_internal_configuration_page = [this](PGMIO_CCF*) {
            calls.push_back("page");
            return page;
        };
        return seam;
    }
};

TEST_F(CofReader, InternalConfigurationSchemesRunBothPrechecks) {
    struct CASE {
        const char* name;
        std::string mode;
        PGMIO_SRAM_ERROR_CODE chain, page;
        bool result;
        std::vector<std::string> calls;
    };
    const std::vector<CASE> cases = {
        {"scheme 14 passes", "14", PGMIO_SRAM_OK, PGMIO_SRAM_OK, true, {"chain(true)", "page"}},
        {"scheme 19 passes", "19", PGMIO_SRAM_OK, PGMIO_SRAM_OK, true, {"chain(true)", "page"}},
        {"the chain check fails", "16", PGMIO_SRAM_ERR_MODE, PGMIO_SRAM_OK, false, {"chain(true)"}},
        {"the page check fails", "17", PGMIO_SRAM_OK, PGMIO_SRAM_ERR_FILE_SETTINGS, false, {"chain(true)", "page"}},
        {"scheme 13 has none", "13", PGMIO_SRAM_ERR_NO_POF, PGMIO_SRAM_ERR_NO_POF, true, {}},
        {"scheme 20 has none", "20", PGMIO_SRAM_ERR_NO_POF, PGMIO_SRAM_ERR_NO_POF, true, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PRECHECK_FAKE fake;
        fake.chain = c.chain;
        fake.page = c.page;
        PGMIO_COF_SEAM_SCOPE scope(fake.binding());
        PGMIO_FILE_OPTIONS fresh_options;
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &fresh_options, 1, 1, false, 0.0, 0.0, false, false);
        EXPECT_EQ(PGMIO_CCF::read_cof(FIO_PATH(file("p.cof", cof("<mode>" + c.mode + "</mode>"))), &fresh, nullptr,
                                      false),
                  c.result);
        EXPECT_EQ(fake.calls, c.calls);
    }
}

TEST_F(CofReader, TheProductionChainCheckRefusesAnInternalConfigurationSetupWithoutPages) {
    std::string name = "LCV16";
    setup.set_device(&name);
    ASSERT_FALSE(read_text(cof("<mode>15</mode>")));
    EXPECT_EQ(ids(recorder), std::vector<unsigned>{210046});
}

TEST_F(CofReader, AnUpdateWithoutABaseImageFails) {
    bool called = false;
    PGMIO_COF_SEAM seam;
    seam.get_ru_info = [&](const PGMIO_BITFIELD*, const ZOD_AVOICE*, PGMIO_FILE_OPTIONS*, uint8_t&, bool,
                           PGMIO_FLASH_MAPPING*, uint32_t*, std::string) {
        called = true;
        return true;
    };
    PGMIO_COF_SEAM_SCOPE scope(std::move(seam));
    for (const char* option : {"remote_update", "local_update"}) {
        SCOPED_TRACE(option);
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        const std::string body = std::string("<options><") + option + ">1</" + option + "></options>";
        EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(file("u.cof", cof(body))), &fresh, nullptr, false));
        EXPECT_TRUE(fresh.is_parse_error());
    }
    EXPECT_FALSE(called);
}

// ------------------------------------------------------ chain elements

// Chain elements from SOF files of the root's chain device SYNIMG16,
// written by our container writer; the reader's object-file precheck asks
// that the device supports the converter.
class CofReaderChains : public CofReader {
protected:
    std::string sof(const std::string& name) { return cof_fixture::write_sof(dir / name, cof_fixture::CHAIN_2); }

    cof_fixture::DEVINFO_SCOPE m_devinfo{{{cof_fixture::CHAIN_2, {{"support_dvq", true}}}}};
};

// The production binding: the chain check passes (the device's first record
// is given the image's mode and internal configuration for the test), so the
// page check runs too and posts its warning for an unreadable user-flash
// file; the read succeeds with scheme 14.
TEST_F(CofReaderChains, AScheme15SetupRunsBothOnDieChecks) {
    const ZOD_AVOICE* device = cof_fixture::device(cof_fixture::CHAIN_2);
    ASSERT_NE(device, nullptr);
    PGMIO_PCF_FILE_INFO* record = device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
    const uint32_t modes = record->get_prog_mode_mask(), virtual_modes = record->get_virtual_prog_mode_mask();
    record->set_prog_mode_mask(modes | (1u << 3), 1u << 14);
    struct RESTORE {
        PGMIO_PCF_FILE_INFO* record;
        uint32_t modes, virtual_modes;
        ~RESTORE() { record->set_prog_mode_mask(modes, virtual_modes); }
    } restore{record, modes, virtual_modes};

    DSET_MK_DEV_OPTIONS_INFO on_die;
    setup.set_internal_configuration_option(&on_die);
    const std::string a = sof("a.sof");
    ASSERT_TRUE(read_text(cof("<mode>15</mode>\n<OLVAN10_device_options><ufm_source>2</ufm_source>"
                              "<ufm_filepath>" + (dir / "missing.hex").string() +
                              "</ufm_filepath></OLVAN10_device_options>\n<sof_data>\n<page_flags>1</page_flags>\n"
                              "<bit0>\n<sof_filename>" + a + "</sof_filename>\n</bit0>\n</sof_data>")));
    EXPECT_EQ(ids(recorder), std::vector<unsigned>{16066});
    EXPECT_EQ(options.get_mode(), PGMIO_CONFIG_SCHEME(14));
    EXPECT_EQ(on_die.ufm_source, 0);
    EXPECT_EQ(on_die.ufm_filepath, "");
}

TEST_F(CofReaderChains, AnElementWithItsSecuritySettings) {
    const std::string a = sof("a.sof");
    ASSERT_TRUE(read_text(cof("<sof_data>\n<page_flags>1</page_flags>\n<bit0>\n<sof_filename>" + a +
                              "<compress_bitstream>1</compress_bitstream><encrypt_bitstream>1</encrypt_bitstream>"
                              "</sof_filename> \n<volatile>0</volatile> \n<compression_during_pr>1"
                              "</compression_during_pr>\n<security_opt_no_pr>1</security_opt_no_pr> \n"
                              "<security_opt_no_jtag_ext>2</security_opt_no_jtag_ext> \n"
                              "<key_file1>/k/one.key<keyid1>KEY-One</keyid1></key_file1> \n"
                              "<key_file2>/k/two.key<keyid2>Two</keyid2></key_file2> \n</bit0>\n</sof_data>")));
    ASSERT_EQ(setup.get_n_sof_files(0, 0), 1u);
    PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, 0);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->get_path().fullpath(), a);
    EXPECT_FALSE(setup.is_volatile_encryption(0, 0, 0));
    EXPECT_TRUE(setup.is_decompression_pr_bitstream(0, 0, 0));
    EXPECT_EQ(setup.get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(0), 0, 0, 0), 1u);
    EXPECT_EQ(setup.get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(2), 0, 0, 0), 2u);
    EXPECT_EQ(setup.get_keyf1_path(0, 0, 0)->fullpath(), "/k/one.key");
    EXPECT_EQ(setup.get_key1_id(0, 0, 0), "key-one");
    EXPECT_EQ(setup.get_keyf2_path(0, 0, 0)->fullpath(), "/k/two.key");
    EXPECT_EQ(setup.get_key2_id(0, 0, 0), "two");
    EXPECT_EQ(setup.get_page_flags(0), 1u);
}

TEST_F(CofReaderChains, ChainRules) {
    const std::string a = sof("a.sof");
    const std::string b = sof("b.sof");
    // A path with an ampersand reaches the handler in three pieces.
    const std::string amp = sof("x&y.sof");
    const std::string amp_escaped = (dir / "x&amp;y.sof").string();
    struct CASE {
        const char* name;
        std::string body;
        bool result;
        std::vector<std::string> column0;  // the paths of column 0 of page 0
        std::vector<std::string> column1 = {};
    };
    const std::vector<CASE> cases = {
        {"two elements in one column",
         "<sof_data><bit0><sof_filename>" + a + "</sof_filename><sof_filename>" + b + "</sof_filename></bit0></sof_data>",
         true, {a, b}},
        {"an escaped path", "<sof_data><bit0><sof_filename>" + amp_escaped + "</sof_filename></bit0></sof_data>", true,
         {amp}},
        // The column's end, in any case, leaves no column for what follows.
        {"an element after its column ended",
         "<sof_data><BIT0><sof_filename>" + a + "</sof_filename></BIT0><sof_filename>" + b + "</sof_filename></sof_data>",
         false, {a}},
        // Each column's chain starts at position 0, whatever the case of
        // the column elements.
        {"upper-case columns",
         "<WIDTH>2</WIDTH><SOF_DATA><BIT0><SOF_FILENAME>" + a + "</SOF_FILENAME></BIT0><BIT1><SOF_FILENAME>" + b +
             "</SOF_FILENAME></BIT1></SOF_DATA>",
         true, {a}, {b}},
        {"a missing object file", "<sof_data><bit0><sof_filename>" + (dir / "none.sof").string() +
                                      "</sof_filename></bit0></sof_data>",
         false, {}},
        {"volatile without encryption",
         "<sof_data><bit0><sof_filename>" + a + "</sof_filename><volatile>0</volatile></bit0></sof_data>", false, {a}},
        {"a security option of 4",
         "<sof_data><bit0><sof_filename>" + a + "<encrypt_bitstream>1</encrypt_bitstream></sof_filename>"
         "<security_opt_no_pr>4</security_opt_no_pr></bit0></sof_data>",
         false, {a}},
        {"a setting out of the writer's order",
         "<sof_data><bit0><sof_filename>" + a + "<encrypt_bitstream>1</encrypt_bitstream></sof_filename>"
         "<security_opt_no_pr>1</security_opt_no_pr><volatile>0</volatile></bit0></sof_data>",
         false, {a}},
        {"a second key before the first key's id",
         "<sof_data><bit0><sof_filename>" + a + "<encrypt_bitstream>1</encrypt_bitstream></sof_filename>"
         "<key_file1>/k/one.key</key_file1><key_file2>/k/two.key</key_file2></bit0></sof_data>",
         false, {a}},
        {"an empty first key id before the second key",
         "<sof_data><bit0><sof_filename>" + a + "<encrypt_bitstream>1</encrypt_bitstream></sof_filename>"
         "<key_file1>/k/one.key<keyid1></keyid1></key_file1><key_file2>/k/two.key</key_file2></bit0></sof_data>",
         true, {a}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        EXPECT_EQ(PGMIO_CCF::read_cof(FIO_PATH(file("r.cof", cof(c.body))), &fresh, nullptr, false), c.result);
        std::vector<std::string> paths;
        for (PGM_CHAIN_ELEMENT* e : fresh.get_device_chain(0, 0)) paths.push_back(e->get_path().fullpath());
        EXPECT_EQ(paths, c.column0);
        paths.clear();
        for (PGM_CHAIN_ELEMENT* e : fresh.get_device_chain(1, 0)) paths.push_back(e->get_path().fullpath());
        EXPECT_EQ(paths, c.column1);
    }
}

TEST_F(CofReaderChains, ActiveParallelFilesAreUpgradedEvenWhenTheReadFails) {
    const std::string a = sof("a.sof");
    const std::string b = sof("b.sof");
    const std::string body = "<width>3</width><mode>8</mode><sof_data><ap_conf_master><sof_filename>" + a +
                             "</sof_filename><sof_filename>" + b +
                             "</sof_filename></ap_conf_master></sof_data><n_pages>9</n_pages>";
    EXPECT_FALSE(read_text(cof(body)));
    ASSERT_EQ(setup.get_n_sof_files(0, 0), 1u);
    EXPECT_EQ(setup.get_element(0, 0, 0)->get_path().fullpath(), a);
    ASSERT_EQ(setup.get_n_sof_files(2, 0), 1u);
    EXPECT_EQ(setup.get_element(0, 2, 0)->get_path().fullpath(), b);
}

TEST_F(CofReaderChains, AnUpdateChecksItsBaseImage) {
    const std::string a = sof("a.sof");
    const std::string body = "<sof_data><bit0><sof_filename>" + a +
                             "</sof_filename></bit0></sof_data><options><remote_update>1</remote_update></options>";
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete);
        std::vector<std::string> calls;
        PGMIO_FILE_OPTIONS fresh_options;
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &fresh_options, 1, 1, false, 0.0, 0.0, false, false);
        PGMIO_COF_SEAM seam;
        seam.get_ru_info = [&](const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, PGMIO_FILE_OPTIONS* o, uint8_t&,
                               bool remote, PGMIO_FLASH_MAPPING* mapping, uint32_t* page1, std::string name) {
            const PGM_CHAIN_ELEMENT* base = fresh.get_element(0, 0, 0);
            EXPECT_EQ(image, base->get_bitfield());
            EXPECT_EQ(device, base->get_device());
            EXPECT_EQ(o, &fresh_options);
            EXPECT_EQ(mapping, nullptr);
            EXPECT_EQ(page1, nullptr);
            calls.push_back(name + (remote ? " remote" : " local"));
            return complete;
        };
        PGMIO_COF_SEAM_SCOPE scope(std::move(seam));
        EXPECT_EQ(PGMIO_CCF::read_cof(FIO_PATH(file("u.cof", cof(body))), &fresh, nullptr, false), complete);
        EXPECT_EQ(calls, std::vector<std::string>{a + " remote"});
        EXPECT_EQ(fresh.get_n_sof_files(0, 0), complete ? 1u : 0u);
    }

    // The production binding reads the base: a SOF without the remote
    // flag is no update base.
    recorder.clear();
    EXPECT_FALSE(read_text(cof(body)));
    ASSERT_EQ(ids(recorder), std::vector<unsigned>{210047});
    EXPECT_NE(recorder.records()[0].text.find("remote update"), std::string::npos);
    EXPECT_EQ(setup.get_n_sof_files(0, 0), 0u);
}

// The production binding on a base that has the remote-update flag: a
// programmer object file of the enhanced configuration device LCVE16
// (written by the container writer) whose option block gives width 0 and
// pages 0 and 1.
TEST_F(CofReader, AnUpdateOnARemoteUpdateBaseReads) {
    cof_fixture::DEVINFO_SCOPE devinfo{{{"LCV16", {{"support_dvq", true}}}}};
    // The option block lives in the data; the device has no option register.
    auto* image = new PGMIO_BITFIELD("Programmer", 32768, false, 0, false, 0, false, 0, false);
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    unsigned char* data = image->get_base_address();
    std::memset(data, 0xFF, image->get_byte_size());
    data[0x10] &= 0xF8;  // width 0
    data[0x18] = 0xFE;   // update byte: page 0
    // Page 0 at 0x40 words, 32 bits (bit 88 of the block is byte 0x1B).
    const uint64_t record = 0x40u | (uint64_t{8} << 23);
    for (int i = 0; i < 6; ++i) data[0x1B + i] = uint8_t(record >> (8 * i));
    image->set_remote_update(true);
    const std::string base = (dir / "base.pof").string();
    PGMIO_POFIO writer(cof_fixture::device("LCVE16"), "pof");
    ASSERT_TRUE(writer.write_file(FIO_PATH(base), image, "LCVE16", nullptr, nullptr, nullptr, nullptr, 0, false,
                                  false, 0));
    const std::string body = "<sof_data><bit0><sof_filename>" + base +
                             "</sof_filename></bit0></sof_data><options><remote_update>1</remote_update></options>";
    options.set_use_eprom_auto_usercode(true);
    EXPECT_TRUE(read_text(cof(body)));
    EXPECT_EQ(ids(recorder), std::vector<unsigned>{});
    EXPECT_EQ(setup.get_n_sof_files(0, 0), 1u);
    EXPECT_EQ(options.get_rmt_upt_options()->data_size, (0x40u + 2) * 16 - 0x80);
    EXPECT_FALSE(options.get_use_eprom_auto_usercode());
}

// A read with CvP allowed marks the single element of column 0 of page 0 as
// a CvP image when the setup asks for a CvP file; every element read here
// is CvP-capable, so only the marking differs.
TEST_F(CofReader, CvpMarksTheOnlyElementOfTheFirstColumn) {
    // Its records here carry no frame constants: kept off the conversion
    // engine's road, which its family takes in the shipped data.
    cof_fixture::DEVINFO_SCOPE devinfo({{k_cvp_device, {{"support_dvq", true}, {"support_legacy_f2p", false}}}});
    const std::string a = cof_fixture::write_sof(dir / "a.sof", k_cvp_device, "", k_cvp_reg);
    const std::string b = cof_fixture::write_sof(dir / "b.sof", k_cvp_device, "", k_cvp_reg);
    const std::string one = "<sof_filename>" + a + "</sof_filename>";
    const std::string two = one + "<sof_filename>" + b + "</sof_filename>";
    struct CASE {
        const char* name;
        bool allow_cvp;
        const char* create_cvp_file;
        std::string column0;
        bool marked;
    };
    const std::vector<CASE> cases = {
        {"allowed, asked, one element", true, "1", one, true},
        {"allowed, asked, two elements", true, "1", two, false},
        {"allowed, not asked, one element", true, "0", one, false},
        {"allowed, not asked, two elements", true, "0", two, false},
        {"not allowed, asked, one element", false, "1", one, false},
        {"not allowed, asked, two elements", false, "1", two, false},
        {"not allowed, not asked, one element", false, "0", one, false},
        {"not allowed, not asked, two elements", false, "0", two, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_CCF fresh(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        const std::string body = std::string("<create_cvp_file>") + c.create_cvp_file +
                                 "</create_cvp_file><sof_data><bit0>" + c.column0 + "</bit0></sof_data>";
        EXPECT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(file("cvp.cof", cof(body))), &fresh, nullptr, c.allow_cvp));
        const std::vector<PGM_CHAIN_ELEMENT*> chain = fresh.get_device_chain(0, 0);
        ASSERT_EQ(chain.size(), c.column0 == one ? 1u : 2u);
        for (PGM_CHAIN_ELEMENT* e : chain) {
            EXPECT_TRUE(e->is_cvp_pcie_image(true));
            EXPECT_EQ(e->get_cvp_pcie_enabled_flag(), c.marked);
        }
    }
    EXPECT_EQ(ids(recorder), std::vector<unsigned>{});
}

// ------------------------------------------------------------ round trips

// What a setup file carries of a setup, as text: a failed comparison shows
// the difference. Data files are listed in ranking order whichever list
// holds them (bottom-boot files come back as user data files).
std::string carried(PGMIO_CCF& s, const PGMIO_FILE_OPTIONS& o) {
    std::string out;
    auto line = [&out](const std::string& name, const std::string& value) { out += name + "=" + value + "\n"; };
    auto path = [](const FIO_PATH* p) { return p != nullptr ? p->fullpath() : std::string("<null>"); };
    line("device", *s.get_device());
    line("helper", *s.get_hlpr_device());
    line("output", s.get_output_file().fullpath());
    line("pages", std::to_string(s.get_n_pages()));
    line("width", std::to_string(s.get_width()));
    line("scheme", std::to_string(o.get_mode()));
    for (unsigned page = 0; page < s.get_n_pages(); ++page) {
        const std::string p = "page" + std::to_string(page) + ".";
        line(p + "mode", std::to_string(s.get_addr_scheme(page)));
        line(p + "start", std::to_string(s.get_addr_scheme(page) != 0 ? s.get_start_address(page) : 0));
        line(p + "end", std::to_string(s.get_addr_scheme(page) == 1 ? s.get_end_address(page) : 0));
        line(p + "name", s.get_page_user_name(page));
        line(p + "flags", std::to_string(s.get_page_flags(page)));
        for (unsigned column = 0; column < s.get_width(); ++column) {
            for (unsigned pos = 0; pos < s.get_n_sof_files(column, page); ++pos) {
                const std::string e = p + std::to_string(column) + "." + std::to_string(pos) + ".";
                line(e + "sof", s.get_element(pos, column, page)->get_path().fullpath());
                line(e + "compress", std::to_string(s.is_bitstream_cmp_enabled(pos, column, page)));
                line(e + "volatile", std::to_string(s.is_volatile_encryption(pos, column, page)));
                line(e + "pr", std::to_string(s.is_decompression_pr_bitstream(pos, column, page)) +
                                   std::to_string(s.is_decryption_pr_bitstream(pos, column, page)));
                for (int opt : {0, 1, 2, 5})
                    line(e + "security" + std::to_string(opt),
                         std::to_string(s.get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(opt), pos, column, page)));
                line(e + "lock", std::to_string(s.is_gen_hcrypt_lockto(pos, column, page)) + " " +
                                     path(s.get_gen_hcrypt_lockto_path(pos, column, page)));
                line(e + "kpf",
                     std::to_string(s.is_gen_kpf(pos, column, page)) + " " + path(s.get_kpf_path(pos, column, page)));
                line(e + "key1", path(s.get_keyf1_path(pos, column, page)) + " " + s.get_key1_id(pos, column, page));
                line(e + "key2", path(s.get_keyf2_path(pos, column, page)) + " " + s.get_key2_id(pos, column, page));
            }
        }
    }
    for (const PGMIO_CCF::CCF_RANK& rank : *s.get_rankings()) {
        if (rank.m_type != 3 && rank.m_type != 4) continue;
        const HEX_FILE& f = rank.m_type == 3 ? s.get_bottom_boot_file(rank.m_index) : s.get_hex_file(rank.m_index);
        line("data", f.m_path.fullpath() + (f.m_absolute_addressing ? " absolute" : " relative " + std::to_string(f.m_offset)) +
                         (f.m_little_endian ? " little" : " big"));
    }
    line("cfg_hex", std::to_string(s.get_pof_hex()));
    line("lcvs_bin", std::to_string(o.create_lcvs_bin_file()));
    line("updates", std::to_string(s.is_apnd_remote_update()) + std::to_string(s.is_apnd_local_update()) + " " +
                        s.get_diff_path().fullpath());
    line("map_file", std::to_string(s.get_mem_map_file()));
    line("hex", std::to_string(o.get_hex_start_address()) + " " + std::to_string(o.hex_address_count_up()));
    for (int option : {2, 5, 10, 15, 28})
        line("option" + std::to_string(option), std::to_string(static_cast<uint32_t>(o.get_option_value(PGMIO_PCF_OPTIONS_ENUM(option)))));
    line("usercode", std::to_string(o.is_increment_jtag_eprom()) + std::to_string(o.get_use_eprom_auto_usercode()));
    line("clock", o.get_clock_freq_string() + " / " + std::to_string(o.get_clock_divisor()));
    line("cfi", std::to_string(s.get_option_start_address()) + " " + std::to_string(s.get_nrb_addr()) + " " +
                    std::to_string(s.get_dynamic_cmp()));
    line("boot_page", s.get_boot_page());
    line("flags", std::to_string(s.get_create_cvp_file()) + std::to_string(s.get_create_hps_iocsr_file()) +
                      std::to_string(s.get_create_fif_file()) + std::to_string(s.get_auto_create_rpd()) +
                      std::to_string(s.get_rpd_little_endian()));
    if (const PGMIO_DVQ_ADVANCED_OPTIONS* a = s.get_dvq_advanced_options())
        line("advanced", std::to_string(a->get_ignore_lcvs_id_check_state()) + " " +
                             std::to_string(a->get_ignore_condone_checks_state()) + " " +
                             std::to_string(a->get_plc_adjustment()) + " " +
                             std::to_string(a->get_n_post_chain_bitstream_pad_bytes()) + " " +
                             std::to_string(a->get_n_post_device_bitstream_pad_bytes()) + " " +
                             std::to_string(a->get_bitslice_pre_padding()) + " " +
                             std::to_string(a->get_asc_asx1_dummy_clk()) + " " +
                             std::to_string(a->get_asc_asx4_dummy_clk()));
    if (const DSET_MK_DEV_OPTIONS_INFO* r = s.get_internal_configuration_option())
        line("on_die", std::to_string(r->por) + " " + std::to_string(r->io_pullup) + std::to_string(r->spi_io_pullup) +
                           std::to_string(r->auto_reconfigure) + std::to_string(r->isp_source) +
                           std::to_string(r->verify_protect) + std::to_string(r->epof) + " " +
                           std::to_string(r->watchdog_enabled) + ":" + std::to_string(r->watchdog_value) + " " +
                           std::to_string(r->ufm_source) + " " + r->ufm_filepath + " " +
                           std::to_string(r->rpd_little_endian));
    return out;
}

// Setups written by our writer and read back into fresh setups.
class CofRoundTrip : public CofReaderChains {
protected:
    // A setup on `device` in `scheme` asking for a programmer object file.
    struct SIDE {
        PGMIO_FILE_OPTIONS options;
        PGMIO_DVQ_ADVANCED_OPTIONS advanced;
        DSET_MK_DEV_OPTIONS_INFO on_die;
        std::unique_ptr<PGMIO_CCF> setup;
        SIDE(const std::string& device, int scheme, unsigned width, unsigned n_pages) {
            options.set_mode(PGMIO_CONFIG_SCHEME(scheme));
            options.set_create_pof_file(true);
            setup = std::make_unique<PGMIO_CCF>(FIO_PATH("/rt/design.pof"), device, &options, width, n_pages, false,
                                                0.0, 0.0, false, false);
            setup->set_passive_prog_mode(PGMIO_CONFIG_SCHEME(scheme));
            setup->set_width(width);
            setup->set_dvq_advanced_options(&advanced);
            setup->set_internal_configuration_option(&on_die);
            // Page 0 numbered and named (the reader names a numbered page
            // without name).
            EXPECT_TRUE(setup->set_page_number(0, 0));
            setup->set_page_user_name("first", 0);
        }
    };

    // Writes `source`, reads the file into a fresh setup of the same
    // records and returns it; the device name read is `device` when given
    // (the database's spelling).
    std::unique_ptr<SIDE> round_trip(SIDE& source, bool* is_nand = nullptr, const std::string& device = "") {
        const std::string path = (dir / "rt.cof").string();
        EXPECT_TRUE(source.setup->write_cof(FIO_PATH(path)));
        auto copy = std::make_unique<SIDE>("", 0, 1, 1);
        copy->options.set_create_pof_file(true);
        EXPECT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(path), copy->setup.get(), is_nand, false))
            << test_support::read_text(path);
        std::string expected = carried(*source.setup, source.options);
        if (!device.empty()) expected.replace(0, expected.find('\n'), "device=" + device);
        EXPECT_EQ(carried(*copy->setup, copy->options), expected);
        return copy;
    }

    // Adds a SOF at (pos, column, page) of the setup.
    void add(PGMIO_CCF& setup, const std::string& name, unsigned pos, unsigned column, unsigned page) {
        FIO_PATH path(sof(name));
        ASSERT_TRUE(setup.add_sof_file(&path, pos, column, page, nullptr)) << name;
    }
};

TEST_F(CofRoundTrip, WholeSetup) {
    SIDE source("LCV2", 1, 1, 2);
    PGMIO_CCF& s = *source.setup;
    std::string helper = "SYNGFPQ16";
    s.set_hlpr_device(&helper);
    source.options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(10), 0x1234ABCDu);
    source.options.set_increment_jtag_eprom(true);
    source.options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(2), true);
    source.options.set_use_eprom_auto_usercode(true);
    s.set_mem_map_file(true);
    s.set_create_fif_file(true);
    s.set_auto_create_rpd(true);
    // The record's flag follows the setup's on reading.
    s.set_rpd_little_endian(false);
    source.on_die.rpd_little_endian = false;
    ASSERT_TRUE(s.set_page_number(1, 1));
    s.set_page_user_name("boot", 1);
    s.set_addr_scheme(1, PGMIO_PAGE_ADDRESS_START_END);
    s.set_start_address(0x00010000, 1);
    s.set_end_address(0x0001FFFF, 1);
    add(s, "a.sof", 0, 0, 0);
    add(s, "b.sof", 1, 0, 0);
    add(s, "c&d \xC3\xA9.sof", 0, 0, 1);
    // a: compressed, encrypted with every setting the format carries.
    s.set_compress_bitstream(0, 0, 0);
    s.set_hek_path(FIO_PATH("/rt/design.hek"), 0, 0, 0);
    s.set_volatile_encryption(false, 0, 0, 0);
    s.set_decompression_pr_bitstream(0, 0, 0);
    s.set_decryption_pr_bitstream(0, 0, 0);
    s.set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(1), 1, 0, 0, 0);
    s.set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(2), 3, 0, 0, 0);
    FIO_PATH lock("/rt/lock.hlk"), kpf("/rt/prog.ekp"), key1("/rt/k1.key"), key2("/rt/k2.key");
    s.set_gen_hcrypt_lockto(true, 0, 0, 0);
    s.set_gen_hcrypt_lockto_path(lock, 0, 0, 0);
    s.set_gen_kpf(true, 0, 0, 0);
    s.set_kpf_path(kpf, 0, 0, 0);
    s.set_keyf1_path(key1, 0, 0, 0);
    s.set_key1_id("k1", 0, 0, 0);
    s.set_keyf2_path(key2, 0, 0, 0);
    s.set_key2_id("k2", 0, 0, 0);
    HEX_FILE boot(FIO_PATH("/rt/boot.hex"), 0, false);
    ASSERT_TRUE(s.add_bottom_boot_file(&boot, static_cast<unsigned>(-1), 0x100));
    HEX_FILE data(FIO_PATH("/rt/data.hex"), 0, true);
    data.m_absolute_addressing = false;
    ASSERT_TRUE(s.add_hex_file(&data, static_cast<unsigned>(-1), 256, 0));
    // Kinds the format does not carry.
    HEX_FILE main(FIO_PATH("/rt/main.hex"), 0, false);
    ASSERT_TRUE(s.add_main_block_file(&main, static_cast<unsigned>(-1), 0));
    HEX_FILE raw(FIO_PATH("/rt/raw.rbf"), 0, false);
    ASSERT_TRUE(s.add_rbf_file(&raw, static_cast<unsigned>(-1), 0, 0));
    source.advanced.set_plc_adjustment(3);
    source.advanced.set_asc_asx1_dummy_clk(0xC5);
    source.advanced.set_asc_asx4_dummy_clk(0xC3);

    const std::unique_ptr<SIDE> copy = round_trip(source);
    const PGMIO_CCF& c = *copy->setup;
    // The documented losses: bottom-boot files come back as user data; the
    // main-block and raw binary files are not carried; an element's
    // encryption key (.hek) is not, so it reads back unencrypted with its
    // settings kept.
    EXPECT_EQ(c.get_n_bottom_boot_files(), 0u);
    EXPECT_EQ(c.get_n_hex_files(), 2u);
    EXPECT_EQ(c.get_n_main_block_files(), 0u);
    EXPECT_EQ(c.get_n_rbf_files(), 0u);
    EXPECT_TRUE(s.is_bitstream_encrypt_enabled(0, 0, 0));
    EXPECT_FALSE(c.is_bitstream_encrypt_enabled(0, 0, 0));
}

TEST_F(CofRoundTrip, InternalConfigurationScheme) {
    PRECHECK_FAKE fake;
    PGMIO_COF_SEAM_SCOPE scope(fake.binding());
    SIDE source("NONE", 14, 1, 1);
    PGMIO_CCF& s = *source.setup;
    add(s, "a.sof", 0, 0, 0);
    source.options.set_create_pof_file(false);
    source.options.set_create_hex_file(true);
    source.options.set_hex_start_address(64);
    source.options.set_hex_address_count_up(true);
    source.on_die.por = 1;
    source.on_die.io_pullup = false;
    source.on_die.spi_io_pullup = false;
    source.on_die.auto_reconfigure = false;
    source.on_die.isp_source = true;
    source.on_die.epof = true;
    source.on_die.watchdog_enabled = true;
    source.on_die.watchdog_value = 0x1FF;
    source.on_die.ufm_source = 2;
    source.on_die.ufm_filepath = "/rt/u.hex";
    source.on_die.rpd_little_endian = false;
    s.set_rpd_little_endian(false);
    round_trip(source);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"chain(true)", "page"}));
}

TEST_F(CofRoundTrip, ActiveParallelColumns) {
    SIDE source("LCV16", 8, 3, 1);
    PGMIO_CCF& s = *source.setup;
    add(s, "master.sof", 0, 0, 0);
    add(s, "high.sof", 0, 1, 0);
    add(s, "low.sof", 0, 2, 0);
    add(s, "low2.sof", 1, 2, 0);
    source.options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(28), true);
    s.set_ext_clk(false);
    std::string frequency = "20 MHz";
    s.set_int_clk_freq(frequency);
    s.set_freq_div(2.5);
    round_trip(source);
}

TEST_F(CofRoundTrip, ParallelFlashWithNandName) {
    SIDE source("NAND_512MB", 0, 1, 1);
    PGMIO_CCF& s = *source.setup;
    add(s, "a.sof", 0, 0, 0);
    s.set_option_start_address(0x10000);
    s.set_nrb_addr(0xFF00);
    s.set_dynamic_cmp(true);
    source.options.set_create_lcvs_bin_file(true);
    // The reader brings the name into the database's spelling and reports
    // the NAND name.
    bool nand = false;
    round_trip(source, &nand, "CFI_512MB");
    EXPECT_TRUE(nand);
}

}  // namespace

}  // namespace cof_reader_test
