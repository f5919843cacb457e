// PGMIO_CCF::write_cof: saves a conversion setup as a conversion-setup XML
// file (root element "cof"). The format, line by line, is in
// docs/setup-file.md; PGMIO_CCF::read_cof reads it back.
//
// The document is printed by hand (no XML library behind it), so its byte
// layout is ours: tabs for indentation, a line feed after each line but the
// last, and a space before the line end where older files had one. Texts
// go through pgmio_xml_append_ascii_text (characters above 0x7F as
// character references, control characters but tab and line feed
// refused), so the file stays US-ASCII as its header says.
//
// What can refuse the write runs before the temporary file exists: the
// create-CvP flag against the first chain element, the configuration
// device of the device group. The document then goes through one buffered
// stream to a temporary file beside the target, which replaces the target
// only when every byte and the close succeeded; any failure (a text the
// file cannot carry included) leaves the earlier file untouched.
//
// Callers: other tools of the suite (exported); nothing inside vellum.
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "devinfo/devinfo.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_msg.h"
#include "pgmio_xml_text.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "streamkit/streamkit.h"

namespace {

// The developer switch that adds enable_test and disable_test to the on-die
// flash options; off, they are left out.
constexpr const char k_write_test_options[] = "pgmio_cof_write_test_options";
constexpr const char k_olvan10_active_serial[] = "ENABLE_OLVAN10_ACTIVE_SERIAL";

// Ranking kinds the walk writes (PGMIO_COF_TREE_ITEM_TYPE values).
constexpr uint32_t k_rank_page = 2;
constexpr uint32_t k_rank_bottom_boot = 3;
constexpr uint32_t k_rank_hex = 4;

constexpr uint8_t k_dummy_clk_marked = 0xC0;

std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string flag(bool on) { return on ? "1" : "0"; }

// A double as a stream prints it by default: six significant digits, no
// trailing zeros, whatever the process's locale.
std::string real(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

bool option_flag(const PGMIO_FILE_OPTIONS& options, uint32_t key) {
    return static_cast<bool>(options.get_option_value(PGMIO_PCF_OPTIONS_ENUM(key)));
}

uint32_t option_word(const PGMIO_FILE_OPTIONS& options, uint32_t key) {
    return static_cast<uint32_t>(options.get_option_value(PGMIO_PCF_OPTIONS_ENUM(key)));
}

// The document as it is printed into one stream. A text the file cannot
// carry sets the stream's failbit, so the write fails as a failed byte
// would, and nothing more is printed.
class COF_DOCUMENT {
public:
    explicit COF_DOCUMENT(std::ostream& out) : m_out(out) {}

    // "<name>" or "</name>" alone on a line at `level`.
    void open(int level, const std::string& name, bool space = false) { line(level, "<" + name + ">", space); }
    void close(int level, const std::string& name, bool space = false) { line(level, "</" + name + ">", space); }
    // <name>value</name> on one line; `value` is plain ASCII already.
    void value(int level, const std::string& name, const std::string& value, bool space = false) {
        line(level, tag(name, value), space);
    }
    // The same with a stored text or path, escaped.
    void text(int level, const std::string& name, const std::string& text, bool space = false) {
        line(level, tag(name, escaped(text)), space);
    }

    static std::string tag(const std::string& name, const std::string& content) {
        return "<" + name + ">" + content + "</" + name + ">";
    }
    std::string escaped(const std::string& text) {
        std::string out;
        if (!pgmio_xml_append_ascii_text(out, text, false)) m_out.setstate(std::ios_base::failbit);
        return out;
    }
    void line(int level, const std::string& content, bool space = false) {
        m_out << std::string(static_cast<size_t>(level), '\t') << content << (space ? " \n" : "\n");
    }
    // The document's last line, which has no line end.
    void last(const std::string& content) { m_out << content; }

private:
    std::ostream& m_out;
};

void write_encryption(COF_DOCUMENT& doc, PGM_CHAIN_ELEMENT& element) {
    if (!element.get_configure_volatile_security_key()) doc.value(4, "volatile", "0", true);
    if (element.decompress_pr_bitstream()) doc.value(4, "compression_during_pr", "1");
    if (element.decrypt_pr_bitstream()) doc.value(4, "decryption_during_pr", "1");
    static const struct {
        uint32_t option;
        const char* name;
    } k_security_options[] = {
        {0, "security_opt_no_pr"},
        {1, "security_opt_no_jtag_key"},
        {2, "security_opt_no_jtag_ext"},
        {5, "security_opt_no_jtag"},
    };
    for (const auto& option : k_security_options) {
        const uint32_t value = element.get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(option.option));
        if (value != 0) doc.value(4, option.name, std::to_string(value), true);
    }
    if (element.get_gen_hcrypt_lockto()) doc.text(4, "hlk_file", element.get_gen_hcrypt_hlk_path()->fullpath(), true);
    if (element.generate_key_prog_file()) doc.text(4, "ekp_file", element.get_kpf_path()->fullpath(), true);

    // The reader takes a second key file or id only right after keyid1, so
    // keyid1 is written, empty if need be, whenever either follows.
    const std::string key2_path = element.get_keyf2_path()->fullpath();
    const std::string& key1_id = element.get_key1_id();
    const std::string& key2_id = element.get_key2_id();
    std::string key1 = doc.escaped(element.get_keyf1_path()->fullpath());
    if (!key1_id.empty() || !key2_path.empty() || !key2_id.empty())
        key1 += COF_DOCUMENT::tag("keyid1", doc.escaped(key1_id));
    const std::string key2_id_tag = key2_id.empty() ? "" : COF_DOCUMENT::tag("keyid2", doc.escaped(key2_id));
    if (key2_path.empty()) {
        doc.line(4, COF_DOCUMENT::tag("key_file1", key1 + key2_id_tag), true);
    } else {
        doc.line(4, COF_DOCUMENT::tag("key_file1", key1), true);
        doc.line(4, COF_DOCUMENT::tag("key_file2", doc.escaped(key2_path) + key2_id_tag), true);
    }
}

void write_element(COF_DOCUMENT& doc, PGM_CHAIN_ELEMENT& element) {
    std::string line = "<sof_filename>" + doc.escaped(element.get_path().fullpath());
    if (element.compress_bitstream()) line += COF_DOCUMENT::tag("compress_bitstream", "1");
    const bool encrypted = element.encrypt_bitstream();
    if (encrypted) line += COF_DOCUMENT::tag("encrypt_bitstream", "1");
    doc.line(3, line + "</sof_filename>", true);
    if (encrypted) write_encryption(doc, element);
}

// The sof_data container of one page slot.
void write_sof_data(COF_DOCUMENT& doc, const PGMIO_CCF& setup, PGMIO_CONFIG_SCHEME scheme, unsigned page) {
    doc.open(1, "sof_data");
    const PGMIO_PAGE_ADDRESS_MODE mode = setup.get_addr_scheme(page);
    if (mode == PGMIO_PAGE_ADDRESS_START_END || mode == PGMIO_PAGE_ADDRESS_START)
        doc.value(2, "start_address", hex8(setup.get_start_address(page)));
    if (mode == PGMIO_PAGE_ADDRESS_START_END) doc.value(2, "end_address", hex8(setup.get_end_address(page)));
    const std::string user_name = setup.get_page_user_name(page);
    if (!user_name.empty()) doc.text(2, "user_name", user_name);
    doc.value(2, "page_flags", std::to_string(setup.get_page_flags(page)));

    // An active-parallel page names its first three columns; later columns
    // of such a page have no container of their own.
    static const char* const k_ap_columns[] = {"ap_conf_master", "ap_high_byte", "ap_low_byte"};
    const bool active_parallel = scheme == PGMIO_CS_ACTIVE_PARALLEL;
    for (unsigned column = 0; column < setup.get_width(); ++column) {
        std::string name;
        bool space = false;
        if (!active_parallel) {
            name = "bit" + std::to_string(column);
        } else if (column < PGMIO_APF_WCAS_WIDTH) {
            name = k_ap_columns[column];
            space = true;
        }
        if (!name.empty()) doc.open(2, name, space);
        for (PGM_CHAIN_ELEMENT* element : setup.get_device_chain(column, page))
            if (element != nullptr) write_element(doc, *element);
        if (!name.empty()) doc.close(2, name, space);
    }
    doc.close(1, "sof_data");
}

// The hex_block of one data file; nothing for a file without a name.
void write_hex_data(COF_DOCUMENT& doc, const HEX_FILE& file) {
    if (file.m_path.filename().empty()) return;
    doc.open(1, "hex_block");
    doc.text(2, "hex_filename", file.m_path.fullpath());
    doc.value(2, "hex_addressing", file.m_absolute_addressing ? "absolute" : "relative");
    if (!file.m_absolute_addressing) doc.value(2, "hex_offset", std::to_string(static_cast<int32_t>(file.m_offset)));
    doc.value(2, "hex_little_endian", flag(file.m_little_endian));
    doc.close(1, "hex_block");
}

// Pages and data files in ranking order. Entries the format has no element
// for (main-block and top-boot files, raw binary files, firmware and
// partial-reconfiguration pages, boot records, partitions) are passed over.
void write_rankings(COF_DOCUMENT& doc, PGMIO_CCF& setup, PGMIO_CONFIG_SCHEME scheme) {
    for (const PGMIO_CCF::CCF_RANK& rank : *setup.get_rankings()) {
        if (rank.m_type == k_rank_page)
            write_sof_data(doc, setup, scheme, rank.m_index);
        else if (rank.m_type == k_rank_bottom_boot)
            write_hex_data(doc, setup.get_bottom_boot_file(rank.m_index));
        else if (rank.m_type == k_rank_hex)
            write_hex_data(doc, setup.get_hex_file(rank.m_index));
    }
}

// The device group of the options: what the configuration device's family
// keeps in the file options.
void write_device_group(COF_DOCUMENT& doc, const PGMIO_CCF& setup, const PGMIO_FILE_OPTIONS& options,
                        const ZOD_AVOICE& device, bool is_nand) {
    const DEV_FAMILY_ENUM family = device.get_family_type();
    const int die = static_cast<int>(device.get_die_type());
    auto user_code_group = [&](bool with_auto_inc) {
        doc.value(2, "jtag_user_code", hex(option_word(options, 10)));
        if (with_auto_inc) doc.value(2, "auto_inc", flag(options.is_increment_jtag_eprom()));
        doc.value(2, "disable_pullups", flag(option_flag(options, 2)));
        doc.value(2, "auto_usercode", flag(options.get_use_eprom_auto_usercode()));
    };
    if (family == DEV_FAMILY_LCV1 || family == DEV_FAMILY_LCV2) {
        if (die == 322 || die == 323)
            doc.value(2, "low_voltage", flag(option_flag(options, 15)));
        else if (die == 324)
            user_code_group(true);
    } else if (family == DEV_FAMILY_KOVAR_CFI) {
        if (setup.get_n_pages() > 0) doc.value(2, "option_start_address", hex(setup.get_option_start_address()));
        if (is_nand) doc.value(2, "nand_flash_reserved_block", hex(setup.get_nrb_addr()));
        doc.value(2, "dynamic_compression", flag(setup.get_dynamic_cmp()));
    } else if (family == DEV_FAMILY_GALLOCH) {
        user_code_group(false);
        doc.value(2, "compression", flag(option_flag(options, 28)));
        doc.value(2, "use_internal_clock", flag(option_flag(options, 5)));
        doc.text(2, "clock_frequency", options.get_clock_freq_string());
        doc.value(2, "clock_divisor", real(options.get_clock_divisor()));
    }
}

// What the checks before the temporary file found, for the writing after.
struct COF_WRITE_PLAN {
    PGMIO_CONFIG_SCHEME scheme = PGMIO_CS_ILLEGAL;
    bool device_group = false;
    const ZOD_AVOICE* eprom_device = nullptr;  // when the device group is due
    bool is_nand = false;
    bool create_cvp = false;
    bool create_hps_iocsr = false;
    bool test_options = false;  // enable_test, disable_test
    bool secured_jtag = false;  // the gate of secured_jtag
};

void write_options(COF_DOCUMENT& doc, const PGMIO_CCF& setup, const PGMIO_FILE_OPTIONS& options,
                   const COF_WRITE_PLAN& plan) {
    doc.open(1, "options");
    if (setup.get_pof_hex()) doc.value(2, "cfg_hex", "1");
    if (options.create_lcvs_bin_file()) doc.value(2, "asp_bin", "1");
    if (setup.is_apnd_remote_update()) {
        doc.value(2, "remote_update", "1");
        doc.text(2, "diff_file_name", setup.get_diff_path().fullpath());
    }
    if (setup.is_apnd_local_update()) {
        doc.value(2, "local_update", "1");
        doc.text(2, "diff_file_name", setup.get_diff_path().fullpath());
    }
    doc.value(2, "map_file", flag(setup.get_mem_map_file()));
    const bool internal = plan.scheme == PGMIO_CS_INTERNAL_CONFIGURATION;
    if ((!options.create_pof_file() || internal) && (options.create_hex_file() || setup.get_pof_hex())) {
        doc.value(2, "hex_start_address", std::to_string(options.get_hex_start_address()));
        doc.value(2, "count", flag(options.hex_address_count_up()));
    }
    if (plan.device_group) write_device_group(doc, setup, options, *plan.eprom_device, plan.is_nand);
    const std::string boot_page = setup.get_boot_page();
    if ((plan.scheme == PGMIO_CS_ACTIVE_SERIAL || plan.scheme == PGMIO_CS_ACTIVE_SERIAL_X4) &&
        (options.create_pof_file() || options.create_pfl_file()) && !boot_page.empty())
        doc.text(2, "boot_page", boot_page);
    doc.close(1, "options");
}

void write_internal_configuration(COF_DOCUMENT& doc, const DSET_MK_DEV_OPTIONS_INFO& record,
                                  const COF_WRITE_PLAN& plan) {
    auto active_serial = [] { return cfg_is_on(k_olvan10_active_serial, false); };
    doc.open(1, "OLVAN10_device_options");
    doc.value(2, "por", std::to_string(static_cast<int32_t>(record.por)));
    doc.value(2, "io_pullup", flag(record.io_pullup));
    if (active_serial()) doc.value(2, "spi_io_pullup", flag(record.spi_io_pullup));
    doc.value(2, "config_from_cfm0_only", flag(!record.auto_reconfigure));
    doc.value(2, "isp_source", flag(record.isp_source));
    if (plan.secured_jtag) doc.value(2, "secured_jtag", flag(record.secured_jtag));
    doc.value(2, "verify_protect", flag(record.verify_protect));
    doc.value(2, "epof", flag(record.epof));
    if (record.watchdog_enabled) doc.value(2, "watchdog_value", hex(record.watchdog_value));
    if (active_serial()) doc.value(2, "spi", flag(record.spi));
    if (active_serial()) doc.value(2, "use_ssmclk", flag(record.use_ssmclk));
    if (active_serial() && record.fallback_enabled) doc.value(2, "fallback_address", hex(record.fallback_address));
    doc.value(2, "ufm_source", std::to_string(record.ufm_source));
    if (record.ufm_source == 2) doc.text(2, "ufm_filepath", record.ufm_filepath);
    if (plan.test_options) {
        doc.value(2, "enable_test", flag(record.enable_test));
        doc.value(2, "disable_test", flag(record.disable_test));
    }
    doc.close(1, "OLVAN10_device_options");
}

void write_advanced_options(COF_DOCUMENT& doc, const PGMIO_DVQ_ADVANCED_OPTIONS& options) {
    doc.open(1, "advanced_options");
    doc.value(2, "ignore_lcvs_id_check", std::to_string(options.get_ignore_lcvs_id_check_state()));
    doc.value(2, "ignore_condone_check", std::to_string(options.get_ignore_condone_checks_state()));
    doc.value(2, "plc_adjustment", std::to_string(options.get_plc_adjustment()));
    doc.value(2, "post_chain_bitstream_pad_bytes", std::to_string(options.get_n_post_chain_bitstream_pad_bytes()));
    doc.value(2, "post_device_bitstream_pad_bytes",
              std::to_string(options.get_n_post_device_bitstream_pad_bytes()));
    doc.value(2, "bitslice_pre_padding", std::to_string(options.get_bitslice_pre_padding()));
    // The top two bits mark a count as set; only a pair of set counts is
    // written.
    const uint8_t asx1 = options.get_asc_asx1_dummy_clk();
    const uint8_t asx4 = options.get_asc_asx4_dummy_clk();
    if ((asx1 & k_dummy_clk_marked) == k_dummy_clk_marked && (asx4 & k_dummy_clk_marked) == k_dummy_clk_marked) {
        doc.value(2, "QSPI_ASx1_dummy_clk", std::to_string(asx1 & 0x0F));
        doc.value(2, "QSPI_ASx4_dummy_clk", std::to_string(asx4 & 0x0F));
    }
    doc.close(1, "advanced_options");
}

}  // namespace

bool PGMIO_CCF::write_cof(FIO_PATH file) {
    COF_REQUIRE(get_file_options() != nullptr, "m_file_options != NULL");
    const PGMIO_FILE_OPTIONS& options = *get_file_options();
    const std::string device_name = *get_device();
    const std::string full_path = file.fullpath();

    // Checks that can refuse the write, before any file exists.
    COF_WRITE_PLAN plan;
    plan.scheme = get_passive_prog_mode();

    // The create-CvP flag must agree with the first element of page 0: a
    // setup read without allowing CvP can hold the flag and an element
    // that was never marked.
    const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, 0);
    PGM_CHAIN_ELEMENT* first = chain.empty() ? nullptr : chain.front();
    COF_REQUIRE(chain.empty() || first != nullptr, "first_element_in_chain != NULL");
    const bool element_cvp = first != nullptr && first->get_cvp_pcie_enabled_flag();
    if (element_cvp) COF_REQUIRE(chain.size() == 1, "chain.size() == 1");
    if (element_cvp != get_create_cvp_file()) {
        const ZOD_AVOICE* device = first != nullptr ? first->get_device() : nullptr;
        pgmio_post(pgmio_msg_e_cvp_not_enabled(first != nullptr ? first->get_path().fullpath() : "",
                                               device != nullptr ? device->get_name() : ""));
        return false;
    }
    plan.create_cvp = element_cvp;

    plan.device_group = options.create_pof_file() && plan.scheme != PGMIO_CS_INTERNAL_CONFIGURATION;
    if (plan.device_group) {
        const std::string pgm_name = ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(device_name, false, false);
        plan.eprom_device = ZOD_AVOICE_INDEX::lookup_device(pgm_name, &plan.is_nand);
        if (plan.eprom_device == nullptr) {
            if (plan.scheme == PGMIO_CS_ACTIVE_SERIAL || plan.scheme == PGMIO_CS_ACTIVE_SERIAL_X4)
                pgmio_post(pgmio_msg_e_unrecognized_configuration_device(device_name));
            else
                pgmio_post(pgmio_msg_e_unsupported_device(device_name));
            return false;
        }
    }

    // The HPS IOCSR flag stays only where the first element supports it
    // with the HPS configured first.
    if (get_create_hps_iocsr_file() && first != nullptr) first->support_hps_iocsr(true, &plan.create_hps_iocsr, false);
    plan.test_options = cfg_is_on(k_write_test_options, false);
    plan.secured_jtag = RAR_EVEZIV_ARA::get_boolean(3, false);

    FIO_TEMP_OUTPUT output(full_path);
    bool ok = output.fd() >= 0;
    if (ok) {
        HTL_ZOFSTREAM stream;
        stream.open(output.fd(), false);
        COF_DOCUMENT doc(stream);
        doc.line(0, "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>");
        doc.open(0, "cof");
        if (plan.scheme != PGMIO_CS_INTERNAL_CONFIGURATION) doc.text(1, "eprom_name", device_name);
        if (!get_hlpr_device()->empty()) doc.text(1, "flash_loader_device", *get_hlpr_device());
        doc.text(1, "output_filename", get_output_file().fullpath());
        doc.value(1, "n_pages", std::to_string(get_n_pages()));
        doc.value(1, "width", std::to_string(get_width()));
        doc.value(1, "mode", std::to_string(static_cast<int32_t>(plan.scheme)));
        write_rankings(doc, *this, plan.scheme);
        doc.value(1, "version", "10");
        doc.value(1, "create_cvp_file", flag(plan.create_cvp));
        doc.value(1, "create_hps_iocsr", flag(plan.create_hps_iocsr));
        if (get_create_fif_file()) doc.value(1, "create_fif_file", "1");
        doc.value(1, "auto_create_rpd", flag(get_auto_create_rpd()));
        doc.value(1, "rpd_little_endian", flag(get_rpd_little_endian()));
        write_options(doc, *this, options, plan);
        const DSET_MK_DEV_OPTIONS_INFO* internal = get_internal_configuration_option();
        if (plan.scheme == PGMIO_CS_INTERNAL_CONFIGURATION && internal != nullptr)
            write_internal_configuration(doc, *internal, plan);
        if (get_dvq_advanced_options() != nullptr) write_advanced_options(doc, *get_dvq_advanced_options());
        doc.last("</cof>");
        ok = stream.good();
        stream.close();
        ok = ok && !stream.fail() && output.commit();
    }
    if (!ok) {
        pgmio_post_file_io_error(full_path);
        return false;
    }
    set_create_hps_iocsr_file(plan.create_hps_iocsr);
    return true;
}
