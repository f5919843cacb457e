// The conversion-setup file writer (PGMIO_CCF::write_cof) and the escaping
// of its texts: a whole setup written to exact bytes against a document
// derived by hand from the format, checked by xmllint; the rules that decide
// which elements appear; texts that need escaping; refusals, each leaving
// no file behind and an earlier file as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_xml_text.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"
#include "support/test_support.h"

namespace cof_writer_test {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- escaping

struct EscapeCase {
    const char* name;
    std::string text;
    bool writable;
    std::string written;
};

// Setup files refuse control characters but tab and line feed; pin-state
// files (controls allowed) write them as references.
TEST(CofXmlText, EscapesSpecialsAndWritesOnlyAscii) {
    const EscapeCase cases[] = {
        {"plain", "/work/a b/design_1.sof", true, "/work/a b/design_1.sof"},
        {"xml specials", "a<b>&\"c'", true, "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"already escaped stays text", "&amp;", true, "&amp;amp;"},
        {"tab and line feed", "a\tb\nc", true, "a&#9;b&#10;c"},
        {"two-byte UTF-8", "caf\xC3\xA9", true, "caf&#233;"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80", true, "&#128512;"},
        {"empty", "", true, ""},
        {"carriage return", "a\rb", false, ""},
        {"other C0 control", std::string("a\x01", 2), false, ""},
        {"NUL inside", std::string("a\0b", 3), false, ""},
        {"DEL", "a\x7F", false, ""},
        {"C1 control U+0085", "a\xC2\x85", false, ""},
        {"stray continuation byte", "a\x80", false, ""},
        {"Latin-1 byte, not UTF-8", "caf\xE9", false, ""},
        {"overlong slash", "\xC0\xAF", false, ""},
        {"sequence cut short", "\xE2\x82", false, ""},
        {"surrogate", "\xED\xA0\x80", false, ""},
        {"U+FFFE, no XML character", "\xEF\xBF\xBE", false, ""},
    };
    for (const EscapeCase& c : cases) {
        std::string out = "<x>";
        const bool writable = pgmio_xml_append_ascii_text(out, c.text, false);
        EXPECT_EQ(writable, c.writable) << c.name;
        if (!c.writable) continue;
        EXPECT_EQ(out, "<x>" + c.written) << c.name;
        for (char ch : out) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.name;
    }
    std::string out;
    EXPECT_TRUE(pgmio_xml_append_ascii_text(out, "a\r\x7F\xC2\x85", true));
    EXPECT_EQ(out, "a&#13;&#127;&#133;");
}

}  // namespace

namespace {

// ------------------------------------------------------------- write_cof

// A chain element with an image (as add_chain_element wants) and a path.
// The device comes last: the writer only names it, and an image given to an
// element with a device would have its user code derived.
PGM_CHAIN_ELEMENT* make_element(const std::string& path, const char* device = nullptr) {
    auto* element = new PGM_CHAIN_ELEMENT();
    element->set_bitfield(new PGMIO_BITFIELD("SOF", 64, false, 0, false, 0, false, 0, false));
    element->set_path(FIO_PATH(path));
    if (device != nullptr) element->set_device(ZOD_AVOICE_INDEX::lookup_device(device));
    return element;
}

bool xmllint_accepts(const fs::path& file) {
    const std::string command = "xmllint --noout '" + file.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

size_t entries(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class CofWriter : public ::testing::Test {
protected:
    void SetUp() override { cfg_test_clear(); }
    void TearDown() override {
        cfg_test_clear();
        htl_test_clear_write_failure();
    }

    // A setup of `n_pages` pages of width 1 on `device`, its file options
    // asking for a programmer object file in scheme `scheme`.
    std::unique_ptr<PGMIO_CCF> make_setup(const std::string& device, int scheme, unsigned n_pages = 1) {
        options = std::make_unique<PGMIO_FILE_OPTIONS>();
        options->set_mode(PGMIO_CONFIG_SCHEME(scheme));
        options->set_create_pof_file(true);
        auto setup = std::make_unique<PGMIO_CCF>(FIO_PATH("/golden/design.pof"), device, options.get(), 1,
                                                 n_pages, false, 0.0, 0.0, false, false);
        setup->set_passive_prog_mode(PGMIO_CONFIG_SCHEME(scheme));
        return setup;
    }

    // Writes the setup to a fresh file and returns its text ("<failed>"
    // when write_cof returns false).
    std::string written(PGMIO_CCF& setup) {
        const fs::path file = dir / "setup.cof";
        fs::remove(file);
        if (!setup.write_cof(FIO_PATH(file.string()))) return "<failed>";
        return test_support::read_text(file);
    }

    std::vector<unsigned> ids() const {
        std::vector<unsigned> out;
        for (const MSG_RECORD& r : messages.records()) out.push_back(r.id);
        return out;
    }

    test_support::TempDir dir;
    test_support::ScopedEnv ini{"VELLUM_INI", (dir / "tessaly.ini").string()};
    MSG_RECORDER messages;
    std::unique_ptr<PGMIO_FILE_OPTIONS> options;  // made anew with each setup
};

// The document a setup of every kind of content gives, derived by hand from
// the format: two pages (addressed and named; automatic), an element that
// compresses and encrypts with every encryption setting, a bottom-boot and
// a relative hexadecimal file, the options of an LCV2 configuration device
// and both dummy clocks marked.
TEST_F(CofWriter, WholeSetupGivesTheDocumentToTheByte) {
    auto setup = make_setup("LCV2", 1, 2);
    setup->set_no_dvq_limits(true);  // page 0 may carry addresses
    std::string helper = "SYNGFPQ16";
    setup->set_hlpr_device(&helper);
    options->set_create_lcvs_bin_file(true);
    options->set_option_value(PGMIO_PCF_OPTIONS_ENUM(10), 0x1234ABCDu);
    options->set_increment_jtag_eprom(true);
    options->set_option_value(PGMIO_PCF_OPTIONS_ENUM(2), false);
    options->set_use_eprom_auto_usercode(true);
    setup->set_mem_map_file(true);
    setup->set_create_fif_file(true);

    setup->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START_END);
    setup->set_start_address(0x00010000, 0);
    setup->set_end_address(0x0001FFFF, 0);
    setup->set_page_user_name("boot", 0);
    ASSERT_TRUE(setup->set_page_number(0, 0));
    ASSERT_TRUE(setup->set_page_number(1, 1));

    PGM_CHAIN_ELEMENT* a = make_element("/golden/a.sof");
    a->set_compress_bitstream(true);
    a->set_hek_path(FIO_PATH("/golden/design.hek"));
    a->set_configure_volatile_security_key(false);
    a->set_decompress_pr_bitstream(true);
    a->set_decrypt_pr_bitstream(true);
    a->set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(1), 1);
    a->set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(2), 3);
    a->set_gen_hcrypt_lockto(true);
    a->set_gen_hcrypt_hlk_path(FIO_PATH("/golden/lock.hlk"));
    a->set_generate_key_prog_file(true);
    a->set_kpf_path(FIO_PATH("/golden/prog.ekp"));
    a->set_keyf1_path(FIO_PATH("/golden/k1.key"));
    a->set_key1_id("k1");
    a->set_keyf2_path(FIO_PATH("/golden/k2.key"));
    a->set_key2_id("k2");
    ASSERT_TRUE(setup->add_chain_element(a, 0, 0, 0));
    ASSERT_TRUE(setup->add_chain_element(make_element("/golden/b.sof"), 0, 0, 1));

    HEX_FILE boot(FIO_PATH("/golden/boot.hex"), 0, false);
    ASSERT_TRUE(setup->add_bottom_boot_file(&boot, static_cast<unsigned>(-1), 0x100));
    HEX_FILE data(FIO_PATH("/golden/data.hex"), 0, true);
    data.m_absolute_addressing = false;
    ASSERT_TRUE(setup->add_hex_file(&data, static_cast<unsigned>(-1), 256, 0));

    PGMIO_DVQ_ADVANCED_OPTIONS advanced;
    advanced.set_asc_asx1_dummy_clk(0xC5);
    advanced.set_asc_asx4_dummy_clk(0xC3);
    setup->set_dvq_advanced_options(&advanced);

    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n"
        "<cof>\n"
        "\t<eprom_name>LCV2</eprom_name>\n"
        "\t<flash_loader_device>SYNGFPQ16</flash_loader_device>\n"
        "\t<output_filename>/golden/design.pof</output_filename>\n"
        "\t<n_pages>2</n_pages>\n"
        "\t<width>1</width>\n"
        "\t<mode>1</mode>\n"
        "\t<sof_data>\n"
        "\t\t<start_address>00010000</start_address>\n"
        "\t\t<end_address>0001FFFF</end_address>\n"
        "\t\t<user_name>boot</user_name>\n"
        "\t\t<page_flags>1</page_flags>\n"
        "\t\t<bit0>\n"
        "\t\t\t<sof_filename>/golden/a.sof<compress_bitstream>1</compress_bitstream>"
        "<encrypt_bitstream>1</encrypt_bitstream></sof_filename> \n"
        "\t\t\t\t<volatile>0</volatile> \n"
        "\t\t\t\t<compression_during_pr>1</compression_during_pr>\n"
        "\t\t\t\t<decryption_during_pr>1</decryption_during_pr>\n"
        "\t\t\t\t<security_opt_no_jtag_key>1</security_opt_no_jtag_key> \n"
        "\t\t\t\t<security_opt_no_jtag_ext>3</security_opt_no_jtag_ext> \n"
        "\t\t\t\t<hlk_file>/golden/lock.hlk</hlk_file> \n"
        "\t\t\t\t<ekp_file>/golden/prog.ekp</ekp_file> \n"
        "\t\t\t\t<key_file1>/golden/k1.key<keyid1>k1</keyid1></key_file1> \n"
        "\t\t\t\t<key_file2>/golden/k2.key<keyid2>k2</keyid2></key_file2> \n"
        "\t\t</bit0>\n"
        "\t</sof_data>\n"
        "\t<sof_data>\n"
        "\t\t<page_flags>2</page_flags>\n"
        "\t\t<bit0>\n"
        "\t\t\t<sof_filename>/golden/b.sof</sof_filename> \n"
        "\t\t</bit0>\n"
        "\t</sof_data>\n"
        "\t<hex_block>\n"
        "\t\t<hex_filename>/golden/boot.hex</hex_filename>\n"
        "\t\t<hex_addressing>absolute</hex_addressing>\n"
        "\t\t<hex_little_endian>0</hex_little_endian>\n"
        "\t</hex_block>\n"
        "\t<hex_block>\n"
        "\t\t<hex_filename>/golden/data.hex</hex_filename>\n"
        "\t\t<hex_addressing>relative</hex_addressing>\n"
        "\t\t<hex_offset>256</hex_offset>\n"
        "\t\t<hex_little_endian>1</hex_little_endian>\n"
        "\t</hex_block>\n"
        "\t<version>10</version>\n"
        "\t<create_cvp_file>0</create_cvp_file>\n"
        "\t<create_hps_iocsr>0</create_hps_iocsr>\n"
        "\t<create_fif_file>1</create_fif_file>\n"
        "\t<auto_create_rpd>0</auto_create_rpd>\n"
        "\t<rpd_little_endian>1</rpd_little_endian>\n"
        "\t<options>\n"
        "\t\t<asp_bin>1</asp_bin>\n"
        "\t\t<map_file>1</map_file>\n"
        "\t\t<jtag_user_code>1234abcd</jtag_user_code>\n"
        "\t\t<auto_inc>1</auto_inc>\n"
        "\t\t<disable_pullups>0</disable_pullups>\n"
        "\t\t<auto_usercode>1</auto_usercode>\n"
        "\t</options>\n"
        "\t<advanced_options>\n"
        "\t\t<ignore_lcvs_id_check>1</ignore_lcvs_id_check>\n"
        "\t\t<ignore_condone_check>2</ignore_condone_check>\n"
        "\t\t<plc_adjustment>0</plc_adjustment>\n"
        "\t\t<post_chain_bitstream_pad_bytes>-1</post_chain_bitstream_pad_bytes>\n"
        "\t\t<post_device_bitstream_pad_bytes>-1</post_device_bitstream_pad_bytes>\n"
        "\t\t<bitslice_pre_padding>1</bitslice_pre_padding>\n"
        "\t\t<QSPI_ASx1_dummy_clk>5</QSPI_ASx1_dummy_clk>\n"
        "\t\t<QSPI_ASx4_dummy_clk>3</QSPI_ASx4_dummy_clk>\n"
        "\t</advanced_options>\n"
        "</cof>";
    EXPECT_EQ(written(*setup), expected);
    EXPECT_TRUE(xmllint_accepts(dir / "setup.cof"));
    EXPECT_TRUE(messages.records().empty());
}

// Which elements appear: one row per rule, each with the lines it must and
// must not hold.
struct RuleCase {
    const char* name;
    std::function<void(PGMIO_CCF&, PGMIO_FILE_OPTIONS&)> fill;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    const char* device = "LCV2";
    int scheme = 1;
    unsigned n_pages = 1;
};

void add_plain(PGMIO_CCF& setup, unsigned page = 0) {
    ASSERT_TRUE(setup.add_chain_element(make_element("/r/p" + std::to_string(page) + ".sof"), 0, 0, page));
}

PGM_CHAIN_ELEMENT* add_encrypted(PGMIO_CCF& setup) {
    PGM_CHAIN_ELEMENT* element = make_element("/r/e.sof");
    element->set_hek_path(FIO_PATH("/r/e.hek"));
    EXPECT_TRUE(setup.add_chain_element(element, 0, 0, 0));
    return element;
}

DSET_MK_DEV_OPTIONS_INFO g_on_die;  // the on-die record of the scheme-14 rows

void on_die(PGMIO_CCF& setup, const DSET_MK_DEV_OPTIONS_INFO& record) {
    g_on_die = record;
    setup.set_internal_configuration_option(&g_on_die);
}

TEST_F(CofWriter, EachElementIsWrittenExactlyWhenItsRuleHolds) {
    DSET_MK_DEV_OPTIONS_INFO watchdog_fallback;
    watchdog_fallback.watchdog_enabled = true;
    watchdog_fallback.watchdog_value = 0xAB;
    watchdog_fallback.fallback_enabled = true;
    watchdog_fallback.fallback_address = 0x1F00;
    watchdog_fallback.ufm_source = 2;
    watchdog_fallback.ufm_filepath = "/r/ufm.hex";
    const std::vector<std::string> active_serial_lines = {"\t\t<spi_io_pullup>1</spi_io_pullup>\n",
                                                          "\t\t<spi>0</spi>\n", "\t\t<use_ssmclk>1</use_ssmclk>\n"};
    std::vector<std::string> on_with_fallback = active_serial_lines;
    on_with_fallback.push_back("\t\t<fallback_address>1f00</fallback_address>\n");

    const std::vector<RuleCase> cases = {
        {"scheme 14: no eprom_name, hex group, on-die options",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS& options) {
             options.set_create_hex_file(true);
             options.set_hex_start_address(4096);
             options.set_hex_address_count_up(true);
             on_die(setup, DSET_MK_DEV_OPTIONS_INFO{});
         },
         {"\t<mode>14</mode>\n", "\t\t<hex_start_address>4096</hex_start_address>\n\t\t<count>1</count>\n",
          "\t<OLVAN10_device_options>\n\t\t<por>0</por>\n\t\t<io_pullup>1</io_pullup>\n"
          "\t\t<config_from_cfm0_only>0</config_from_cfm0_only>\n\t\t<isp_source>0</isp_source>\n"
          "\t\t<verify_protect>0</verify_protect>\n\t\t<epof>0</epof>\n\t\t<ufm_source>0</ufm_source>\n"
          "\t</OLVAN10_device_options>\n"},
         {"<eprom_name>", "<jtag_user_code>", "<spi>", "<watchdog_value>", "<secured_jtag>", "<enable_test>",
          "<ufm_filepath>"},
         "LCV2",
         14},
        {"scheme 14: watchdog, UFM file, fallback only with active serial on",
         [&](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) { on_die(setup, watchdog_fallback); },
         {"\t\t<watchdog_value>ab</watchdog_value>\n", "\t\t<ufm_filepath>/r/ufm.hex</ufm_filepath>\n"},
         {"<spi_io_pullup>", "<spi>", "<use_ssmclk>", "<fallback_address>"},
         "LCV2",
         14},
        {"scheme 14: active serial on",
         [&](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             cfg_test_set_value("ENABLE_OLVAN10_ACTIVE_SERIAL", "on");
             on_die(setup, watchdog_fallback);
         },
         on_with_fallback,
         {},
         "LCV2",
         14},
        {"scheme 14: active serial on, no fallback",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             cfg_test_set_value("ENABLE_OLVAN10_ACTIVE_SERIAL", "on");
             on_die(setup, DSET_MK_DEV_OPTIONS_INFO{});
         },
         active_serial_lines,
         {"<fallback_address>"},
         "LCV2",
         14},
        {"scheme 14: secured_jtag and the test options behind their switches",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             cfg_test_set_value("progshared_boolean_3", "1");
             cfg_test_set_value("pgmio_cof_write_test_options", "on");
             on_die(setup, DSET_MK_DEV_OPTIONS_INFO{});
         },
         {"\t\t<isp_source>0</isp_source>\n\t\t<secured_jtag>0</secured_jtag>\n",
          "\t\t<enable_test>0</enable_test>\n\t\t<disable_test>1</disable_test>\n"},
         {},
         "LCV2",
         14},
        {"scheme 14 without an on-die record: no container", [](PGMIO_CCF&, PGMIO_FILE_OPTIONS&) {},
         {"\t<rpd_little_endian>1</rpd_little_endian>\n"}, {"OLVAN10_device_options"}, "LCV2", 14},
        {"no advanced options record: no container", [](PGMIO_CCF&, PGMIO_FILE_OPTIONS&) {}, {"\t</options>\n</cof>"},
         {"advanced_options"}},
        {"address mode 0: no addresses",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             add_plain(setup, 1);
             setup.set_start_address(0x100, 1);
         },
         {"\t<sof_data>\n\t\t<page_flags>0</page_flags>\n"},
         {"<start_address>", "<end_address>"},
         "LCV2",
         1,
         2},
        {"address mode 2: start only",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             add_plain(setup, 1);
             setup.set_addr_scheme(1, PGMIO_PAGE_ADDRESS_START);
             setup.set_start_address(0xABC, 1);
         },
         {"\t<sof_data>\n\t\t<start_address>00000ABC</start_address>\n\t\t<page_flags>0</page_flags>\n"},
         {"<end_address>"},
         "LCV2",
         1,
         2},
        {"address mode 1: start and end",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             add_plain(setup, 1);
             setup.set_addr_scheme(1, PGMIO_PAGE_ADDRESS_START_END);
             setup.set_start_address(0xABC, 1);
             setup.set_end_address(0xFFFFFFFF, 1);
         },
         {"\t\t<start_address>00000ABC</start_address>\n\t\t<end_address>FFFFFFFF</end_address>\n"},
         {},
         "LCV2",
         1,
         2},
        {"empty user name: no line",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             add_plain(setup);
             setup.set_page_user_name("", 0);
         },
         {"\t<sof_data>\n\t\t<page_flags>0</page_flags>\n"},
         {"<user_name>"}},
        {"a raw binary entry before a page: the page is still written",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             HEX_FILE raw(FIO_PATH("/r/raw.rbf"), 0, false);
             ASSERT_TRUE(setup.add_rbf_file(&raw, static_cast<unsigned>(-1), 0, 0));
             HEX_FILE top(FIO_PATH("/r/top.hex"), 0, false);
             ASSERT_TRUE(setup.add_top_boot_file(&top, static_cast<unsigned>(-1), 0));
             add_plain(setup);
             HEX_FILE data(FIO_PATH("/r/data.hex"), 0, false);
             ASSERT_TRUE(setup.add_hex_file(&data, static_cast<unsigned>(-1), 0, 0));
         },
         {"\t\t\t<sof_filename>/r/p0.sof</sof_filename> \n", "\t\t<hex_filename>/r/data.hex</hex_filename>\n"},
         {"raw.rbf", "top.hex"}},
        {"volatile encryption: no volatile line, empty key file",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) { add_encrypted(setup)->set_configure_volatile_security_key(true); },
         {"<encrypt_bitstream>1</encrypt_bitstream></sof_filename> \n\t\t\t\t<key_file1></key_file1> \n\t\t</bit0>\n"},
         {"<volatile>", "<keyid1>", "<key_file2>"}},
        {"empty first key id before a second key file: an empty keyid1",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             PGM_CHAIN_ELEMENT* element = add_encrypted(setup);
             element->set_keyf2_path(FIO_PATH("/r/k2.key"));
         },
         {"\t\t\t\t<key_file1><keyid1></keyid1></key_file1> \n\t\t\t\t<key_file2>/r/k2.key</key_file2> \n"},
         {"<keyid2>"}},
        {"empty first key id before a second id: an empty keyid1, both in key_file1",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             PGM_CHAIN_ELEMENT* element = add_encrypted(setup);
             element->set_keyf1_path(FIO_PATH("/r/k1.key"));
             element->set_key2_id("second");
         },
         {"\t\t\t\t<key_file1>/r/k1.key<keyid1></keyid1><keyid2>second</keyid2></key_file1> \n"},
         {"<key_file2>"}},
        {"dummy clocks: one unmarked, none written",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             static PGMIO_DVQ_ADVANCED_OPTIONS advanced;
             advanced.set_asc_asx1_dummy_clk(0xC5);
             advanced.set_asc_asx4_dummy_clk(0x83);  // bit 6 clear
             setup.set_dvq_advanced_options(&advanced);
         },
         {"\t\t<bitslice_pre_padding>1</bitslice_pre_padding>\n\t</advanced_options>\n"},
         {"dummy_clk"}},
        {"create_hps_iocsr without an element: written 0",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) { setup.set_create_hps_iocsr_file(true); },
         {"\t<create_hps_iocsr>0</create_hps_iocsr>\n"},
         {}},
        {"LCV1A: low_voltage",
         [](PGMIO_CCF&, PGMIO_FILE_OPTIONS& options) { options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(15), true); },
         {"\t\t<map_file>0</map_file>\n\t\t<low_voltage>1</low_voltage>\n\t</options>\n"},
         {"<jtag_user_code>"},
         "LCV1A"},
        {"LCV1B: low_voltage", [](PGMIO_CCF&, PGMIO_FILE_OPTIONS&) {},
         {"\t\t<map_file>0</map_file>\n\t\t<low_voltage>0</low_voltage>\n\t</options>\n"}, {}, "LCV1B"},
        {"another LCV1 die: no device elements", [](PGMIO_CCF&, PGMIO_FILE_OPTIONS&) {},
         {"\t\t<map_file>0</map_file>\n\t</options>\n"}, {}, "SYNLCV1"},
        {"CFI with a page: option start address and dynamic compression",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             setup.set_option_start_address(0x20000);
             setup.set_dynamic_cmp(true);
         },
         {"\t\t<map_file>0</map_file>\n\t\t<option_start_address>20000</option_start_address>\n"
          "\t\t<dynamic_compression>1</dynamic_compression>\n\t</options>\n"},
         {"<nand_flash_reserved_block>"},
         "CFI_512MB"},
        {"CFI without a page: no option start address", [](PGMIO_CCF&, PGMIO_FILE_OPTIONS&) {},
         {"\t\t<map_file>0</map_file>\n\t\t<dynamic_compression>0</dynamic_compression>\n"},
         {"<option_start_address>"},
         "CFI_512MB",
         1,
         0},
        {"NAND name: reserved block", [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) { setup.set_nrb_addr(0x40000); },
         {"\t\t<option_start_address>0</option_start_address>\n"
          "\t\t<nand_flash_reserved_block>40000</nand_flash_reserved_block>\n"},
         {},
         "NAND_512MB"},
        {"LCV16, divisor 1",
         [](PGMIO_CCF&, PGMIO_FILE_OPTIONS& options) {
             options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(10), 0xFEu);
             options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(28), true);
             options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(5), true);
             options.set_clock_frequency(std::string("50 MHz"));
             options.set_clock_divisor(1.0);
         },
         {"\t\t<map_file>0</map_file>\n\t\t<jtag_user_code>fe</jtag_user_code>\n"
          "\t\t<disable_pullups>0</disable_pullups>\n\t\t<auto_usercode>0</auto_usercode>\n"
          "\t\t<compression>1</compression>\n\t\t<use_internal_clock>1</use_internal_clock>\n"
          "\t\t<clock_frequency>50 MHz</clock_frequency>\n\t\t<clock_divisor>1</clock_divisor>\n\t</options>\n"},
         {"<auto_inc>"},
         "LCV16"},
        {"LCV16, divisor 2.5", [](PGMIO_CCF&, PGMIO_FILE_OPTIONS& options) { options.set_clock_divisor(2.5); },
         {"\t\t<clock_divisor>2.5</clock_divisor>\n"}, {}, "LCV16"},
        {"no programmer object file: no device group",
         [](PGMIO_CCF&, PGMIO_FILE_OPTIONS& options) { options.set_create_pof_file(false); },
         {"\t\t<map_file>0</map_file>\n\t</options>\n"},
         {"<jtag_user_code>", "<hex_start_address>"}},
        {"hexadecimal copy of the programming file without a programmer object file: hex group",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS& options) {
             options.set_create_pof_file(false);
             setup.set_pof_hex(true);
         },
         {"\t<options>\n\t\t<cfg_hex>1</cfg_hex>\n",
          "\t\t<hex_start_address>0</hex_start_address>\n\t\t<count>0</count>\n"},
         {}},
        {"updates: each flag with the difference file",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             setup.set_apnd_remote_update(true);
             setup.set_apnd_local_update(true);
             setup.set_diff_path(FIO_PATH("/r/base.pof"));
         },
         {"\t\t<remote_update>1</remote_update>\n\t\t<diff_file_name>/r/base.pof</diff_file_name>\n"
          "\t\t<local_update>1</local_update>\n\t\t<diff_file_name>/r/base.pof</diff_file_name>\n"},
         {}},
        {"boot page: active serial with a programmer object file",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) { setup.set_boot_page("Page_1"); },
         {"\t\t<boot_page>Page_1</boot_page>\n\t</options>\n"},
         {},
         "CFI_512MB",
         7},
        {"boot page: not in another scheme",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) { setup.set_boot_page("Page_1"); },
         {},
         {"<boot_page>"},
         "CFI_512MB",
         1},
        {"active parallel: three named columns, the fourth without a container",
         [](PGMIO_CCF& setup, PGMIO_FILE_OPTIONS&) {
             ASSERT_TRUE(setup.set_width(4));
             for (unsigned column = 0; column < 4; ++column)
                 ASSERT_TRUE(setup.add_chain_element(make_element("/r/c" + std::to_string(column) + ".sof"), 0,
                                                     column, 0));
         },
         {"\t\t<ap_conf_master> \n\t\t\t<sof_filename>/r/c0.sof</sof_filename> \n\t\t</ap_conf_master> \n"
          "\t\t<ap_high_byte> \n\t\t\t<sof_filename>/r/c1.sof</sof_filename> \n\t\t</ap_high_byte> \n"
          "\t\t<ap_low_byte> \n\t\t\t<sof_filename>/r/c2.sof</sof_filename> \n\t\t</ap_low_byte> \n"
          "\t\t\t<sof_filename>/r/c3.sof</sof_filename> \n\t</sof_data>\n"},
         {"<bit"},
         "CFI_512MB",
         8},
    };
    for (const RuleCase& c : cases) {
        cfg_test_clear();
        messages.clear();
        auto setup = make_setup(c.device, c.scheme, c.n_pages);
        c.fill(*setup, *options);
        const std::string text = written(*setup);
        for (const std::string& line : c.present)
            EXPECT_NE(text.find(line), std::string::npos) << c.name << ": lacks\n" << line << "\nin\n" << text;
        for (const std::string& part : c.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << c.name << ": holds " << part << "\n" << text;
        EXPECT_NE(text, "<failed>") << c.name;
        if (text != "<failed>") {
            EXPECT_TRUE(xmllint_accepts(dir / "setup.cof")) << c.name;
        }
        EXPECT_TRUE(messages.records().empty()) << c.name;
    }
}

// The text an independent XML reader (Python's) gives for the first
// element `name` of `file`, as UTF-8 bytes.
std::string read_back(const fs::path& file, const std::string& name) {
    const fs::path out = file.string() + ".text";
    const std::string command =
        "python3 -c \"import sys, xml.etree.ElementTree as E; "
        "open(sys.argv[3], 'wb').write(E.parse(sys.argv[1]).find('.//' + sys.argv[2]).text.encode())\" '" +
        file.string() + "' " + name + " '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return "<unreadable>";
    std::string text = test_support::read_text(out);
    fs::remove(out);
    return text;
}

// Texts with XML specials, non-ASCII characters, tab and line feed are
// escaped: the file is ASCII, well-formed, and an XML reader gets the bytes
// back. Unescaped, the user name and path broke the document.
TEST_F(CofWriter, EscapedTextsPassXmllintAndReadBackIdentical) {
    const std::string user_name = "a<b>&\"c'";
    const std::string sof = "/r/caf\xC3\xA9 \xE2\x82\xAC/d\tx.sof";
    const std::string device = "LCV\n2";
    auto setup = make_setup("LCV2", 1);
    ASSERT_TRUE(setup->add_chain_element(make_element(sof), 0, 0, 0));
    setup->set_page_user_name(user_name, 0);
    std::string name = device;
    setup->set_hlpr_device(&name);
    options->set_create_pof_file(false);
    const std::string text = written(*setup);
    EXPECT_NE(text.find("<user_name>a&lt;b&gt;&amp;&quot;c&apos;</user_name>"), std::string::npos) << text;
    EXPECT_NE(text.find("<sof_filename>/r/caf&#233; &#8364;/d&#9;x.sof</sof_filename>"), std::string::npos) << text;
    for (char ch : text) EXPECT_TRUE(ch == '\n' || ch == '\t' || (ch >= 0x20 && ch < 0x7F)) << int(ch);
    const fs::path file = dir / "setup.cof";
    EXPECT_TRUE(xmllint_accepts(file)) << text;
    EXPECT_EQ(read_back(file, "user_name"), user_name);
    EXPECT_EQ(read_back(file, "sof_filename"), sof);
    EXPECT_EQ(read_back(file, "flash_loader_device"), device);
    EXPECT_TRUE(messages.records().empty());
}

// Every refusal posts its message, returns false and leaves no new or
// temporary file: an earlier file at the target stays as it was. The
// create-CvP flag without a marked element and a text the file cannot
// carry were written anyway before.
TEST_F(CofWriter, RefusalsPostTheirMessageAndLeaveTheEarlierFile) {
    struct FailCase {
        const char* name;
        std::function<void(PGMIO_CCF&)> fill;
        std::vector<unsigned> ids;
        std::string text;  // part of the message text
        const char* device = "LCV2";
        int scheme = 1;
        bool under_regular_file = false;
    };
    const std::vector<FailCase> cases = {
        {"path under a regular file", [](PGMIO_CCF&) {}, {210006}, "setup.cof", "LCV2", 1, true},
        {"a write that fails",
         [](PGMIO_CCF&) { htl_test_fail_writes_after(40); }, {210006}, "setup.cof"},
        {"unknown configuration device, active serial", [](PGMIO_CCF&) {}, {20643}, "NOSUCH", "NOSUCH", 7},
        {"unknown configuration device, active serial x4", [](PGMIO_CCF&) {}, {20643}, "NOSUCH", "NOSUCH", 13},
        {"unknown configuration device, other scheme", [](PGMIO_CCF&) {}, {210009}, "NOSUCH", "NOSUCH", 1},
        {"create-CvP flag, element not marked",
         [](PGMIO_CCF& setup) {
             ASSERT_TRUE(setup.add_chain_element(make_element("/r/cvp.sof", "LCV2"), 0, 0, 0));
             setup.set_create_cvp_file(true);
         },
         {210123},
         "SOF /r/cvp.sof for device LCV2 "},
        {"create-CvP flag, no element", [](PGMIO_CCF& setup) { setup.set_create_cvp_file(true); }, {210123},
         "SOF  for device  "},
        {"control character in a user name",
         [](PGMIO_CCF& setup) {
             add_plain(setup);
             setup.set_page_user_name("a\x01", 0);
         },
         {210006},
         "setup.cof"},
        {"bytes that are not UTF-8 in a path",
         [](PGMIO_CCF& setup) { ASSERT_TRUE(setup.add_chain_element(make_element("/r/caf\xE9.sof"), 0, 0, 0)); },
         {210006},
         "setup.cof"},
    };
    const std::string earlier = "earlier content\n";
    for (const FailCase& c : cases) {
        cfg_test_clear();
        messages.clear();
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        fs::path target = dir / "out" / "setup.cof";
        if (c.under_regular_file) {
            test_support::write_text(dir / "out" / "plain", earlier);
            target = dir / "out" / "plain" / "setup.cof";
        } else {
            test_support::write_text(target, earlier);
        }
        auto setup = make_setup(c.device, c.scheme);
        c.fill(*setup);
        EXPECT_FALSE(setup->write_cof(FIO_PATH(target.string()))) << c.name;
        htl_test_clear_write_failure();
        EXPECT_EQ(ids(), c.ids) << c.name;
        if (!messages.records().empty()) {
            EXPECT_NE(messages.records()[0].text.find(c.text), std::string::npos)
                << c.name << ": " << messages.records()[0].text;
        }
        EXPECT_EQ(entries(dir / "out"), 1u) << c.name;
        const fs::path earlier_file = c.under_regular_file ? dir / "out" / "plain" : target;
        EXPECT_EQ(test_support::read_text(earlier_file), earlier) << c.name;
    }
}

// Writing clears the create-HPS-IOCSR flag where the first element cannot
// have the file; a refused write leaves the setup as it was.
TEST_F(CofWriter, HpsIocsrFlagChangesOnlyWithASuccessfulWrite) {
    auto setup = make_setup("NOSUCH", 1);
    setup->set_create_hps_iocsr_file(true);
    EXPECT_FALSE(setup->write_cof(FIO_PATH((dir / "a.cof").string())));
    EXPECT_TRUE(setup->get_create_hps_iocsr_file());

    std::string device = "LCV2";
    setup->set_device(&device);
    ASSERT_TRUE(setup->write_cof(FIO_PATH((dir / "a.cof").string())));
    EXPECT_FALSE(setup->get_create_hps_iocsr_file());
    EXPECT_NE(test_support::read_text(dir / "a.cof").find("\t<create_hps_iocsr>0</create_hps_iocsr>\n"),
              std::string::npos);
}

// A setup without file options is a broken invariant of its caller, reported
// before any file exists.
TEST_F(CofWriter, NullFileOptionsAreAnInternalError) {
    PGMIO_CCF setup(FIO_PATH("/r/x.pof"), "LCV2", nullptr, 1, 1, false, 0.0, 0.0, false, false);
    EXPECT_EQ(test_support::internal_error([&] { setup.write_cof(FIO_PATH((dir / "a.cof").string())); }),
              "m_file_options != NULL");
    EXPECT_FALSE(fs::exists(dir / "a.cof"));
}

}  // namespace

}  // namespace cof_writer_test
