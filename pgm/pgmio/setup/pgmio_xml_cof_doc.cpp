// PGMIO_SAX_DOC and the XML road of the setup-file reader (see
// pgm/pgmio/setup/pgmio_xml_cof_doc.h).
//
// Callers: PGMIO_CCF::read_cof (pgmio_cof_read.cpp), the setup-file fuzz
// target and the tests.
#include "pgmio_xml_cof_doc.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_seam.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_options.h"
#include "pgmio_msg.h"
#include "pgmio_xml_reader.h"
#include "prefstore/prefstore.h"

// Turns parser events for a conversion-setup file into calls on a PGMIO_CCF. A start tag is looked
// up, checked against its context rule and made the expected element; its text is gathered and
// handed to act at the next tag, which sends on-die options and chain-element settings to their
// own methods. These share the page, column and position counters, so each tag flushes pending
// text before it moves a counter. Refused content sets the setup's parse-error flag and reading
// goes on; pgmio_cof_parse_xml weighs that flag, parser errors and the remote-update check once
// the parse is over. set_setup must come before the parse.
#define XML_ASSERT(condition, text)                                                    \
    do {                                                                               \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_xml", __LINE__); \
    } while (false)

// The order of the values is part of the logic. is_container, column_of, context_holds and the
// dispatch at the end of act all test ranges, so a new value must go inside the group it belongs
// to. One added after KEYID2 would be sent to act_on_chain_element.
enum class PGMIO_SAX_DOC::KIND : uint8_t {
    NONE,
    // Containers.
    COF, MAIN_BLOCK, BOTTOM_BOOT_BLOCK, OPTIONS, HEX_BLOCK, SOF_DATA,
    // column_of subtracts the first value of each run from the kind, so BIT0 to BIT7 must stay
    // adjacent and ascending, and so must the three AP values.
    BIT0, BIT1, BIT2, BIT3, BIT4, BIT5, BIT6, BIT7, AP_CONF_MASTER, AP_HIGH_BYTE, AP_LOW_BYTE,
    // Elements without a context rule.
    EPROM_NAME, FLASH_LOADER_DEVICE, OUTPUT_FILENAME, N_PAGES, WIDTH, MODE, VERSION, PAGE_FLAGS, USER_NAME,
    START_ADDRESS, END_ADDRESS, SOF_FILENAME, MAIN_FILENAME, MAIN_ADDRESSING, BOTTOM_BOOT_FILENAME,
    HEX_FILENAME, BOTTOM_ADDRESSING, HEX_ADDRESSING, HEX_OFFSET, HEX_LITTLE_ENDIAN, JTAG_USER_CODE, AUTO_INC,
    DISABLE_PULLUPS, AUTO_USERCODE, LOW_VOLTAGE, COMPRESSION, USE_INTERNAL_CLOCK, CLOCK_FREQUENCY,
    CLOCK_DIVISOR, HEX_START_ADDRESS, COUNT, CFG_HEX, MAP_FILE, ASC_BIN, ASP_BIN, REMOTE_UPDATE, LOCAL_UPDATE,
    DIFF_FILE_NAME, OPTION_START_ADDRESS, NAND_FLASH_RESERVED_BLOCK, DYNAMIC_COMPRESSION, CREATE_CVP_FILE,
    AUTO_CREATE_RPD, CREATE_HPS_IOCSR, CREATE_FIF_FILE, BOOT_PAGE, RPD_LITTLE_ENDIAN, IGNORE_LCVS_ID_CHECK,
    IGNORE_CONDONE_CHECK, PLC_ADJUSTMENT, POST_CHAIN_BITSTREAM_PAD_BYTES, POST_DEVICE_BITSTREAM_PAD_BYTES,
    BITSLICE_PRE_PADDING, QSPI_ASX1_DUMMY_CLK, QSPI_ASX4_DUMMY_CLK,
    // On-die flash options.
    POR, IO_PULLUP, SPI_IO_PULLUP, SECURED_JTAG, VERIFY_PROTECT, EPOF, SPI, USE_SSMCLK, ENABLE_TEST,
    DISABLE_TEST, ISP_SOURCE, AUTO_RECONFIGURE, CONFIG_FROM_CFM0_ONLY, WATCHDOG_VALUE, FALLBACK_ADDRESS,
    UFM_SOURCE, UFM_FILEPATH,
    // Elements with a context rule (one chain element); from
    // ENCRYPT_BITSTREAM to KEY_FILE1 in the order the writer writes them,
    // which context_holds relies on.
    COMPRESS_BITSTREAM, ENCRYPT_BITSTREAM, VOLATILE, COMPRESSION_DURING_PR, DECRYPTION_DURING_PR,
    SECURITY_OPT_NO_PR, SECURITY_OPT_NO_JTAG_KEY, SECURITY_OPT_NO_JTAG_EXT, SECURITY_OPT_NO_JTAG, HLK_FILE,
    EKP_FILE, KEY_FILE1, KEYID1, KEY_FILE2, KEYID2,
};

namespace {

// Thrown by PGMIO_SAX_DOC::startDTD through the parser; the XML road
// catches it and posts EPGMIO_XML_INIT_ERROR once with the file's path.
struct PGMIO_COF_DOCTYPE_STOP {};

using KIND = PGMIO_SAX_DOC::KIND;

// Element names in lower case; a name is found by its lower-case form.
const std::unordered_map<std::string_view, KIND>& kinds() {
    // Built once, on the first call. The keys are views of string literals, which live as long as
    // the program, so the table owns no text.
    static const std::unordered_map<std::string_view, KIND> table = {
        {"cof", KIND::COF}, {"main_block", KIND::MAIN_BLOCK}, {"bottom_boot_block", KIND::BOTTOM_BOOT_BLOCK},
        {"options", KIND::OPTIONS}, {"hex_block", KIND::HEX_BLOCK}, {"sof_data", KIND::SOF_DATA},
        {"bit0", KIND::BIT0}, {"bit1", KIND::BIT1}, {"bit2", KIND::BIT2}, {"bit3", KIND::BIT3},
        {"bit4", KIND::BIT4}, {"bit5", KIND::BIT5}, {"bit6", KIND::BIT6}, {"bit7", KIND::BIT7},
        {"ap_conf_master", KIND::AP_CONF_MASTER}, {"ap_high_byte", KIND::AP_HIGH_BYTE},
        {"ap_low_byte", KIND::AP_LOW_BYTE}, {"eprom_name", KIND::EPROM_NAME},
        {"flash_loader_device", KIND::FLASH_LOADER_DEVICE}, {"output_filename", KIND::OUTPUT_FILENAME},
        {"n_pages", KIND::N_PAGES}, {"width", KIND::WIDTH}, {"mode", KIND::MODE}, {"version", KIND::VERSION},
        {"page_flags", KIND::PAGE_FLAGS}, {"user_name", KIND::USER_NAME}, {"start_address", KIND::START_ADDRESS},
        {"end_address", KIND::END_ADDRESS}, {"sof_filename", KIND::SOF_FILENAME},
        {"main_filename", KIND::MAIN_FILENAME}, {"main_addressing", KIND::MAIN_ADDRESSING},
        {"bottom_boot_filename", KIND::BOTTOM_BOOT_FILENAME}, {"hex_filename", KIND::HEX_FILENAME},
        {"bottom_addressing", KIND::BOTTOM_ADDRESSING}, {"hex_addressing", KIND::HEX_ADDRESSING},
        {"hex_offset", KIND::HEX_OFFSET}, {"hex_little_endian", KIND::HEX_LITTLE_ENDIAN},
        {"jtag_user_code", KIND::JTAG_USER_CODE}, {"auto_inc", KIND::AUTO_INC},
        {"disable_pullups", KIND::DISABLE_PULLUPS}, {"auto_usercode", KIND::AUTO_USERCODE},
        {"low_voltage", KIND::LOW_VOLTAGE}, {"compression", KIND::COMPRESSION},
        {"use_internal_clock", KIND::USE_INTERNAL_CLOCK}, {"clock_frequency", KIND::CLOCK_FREQUENCY},
        {"clock_divisor", KIND::CLOCK_DIVISOR}, {"hex_start_address", KIND::HEX_START_ADDRESS},
        {"count", KIND::COUNT}, {"cfg_hex", KIND::CFG_HEX}, {"map_file", KIND::MAP_FILE},
        {"asc_bin", KIND::ASC_BIN}, {"asp_bin", KIND::ASP_BIN}, {"remote_update", KIND::REMOTE_UPDATE},
        {"local_update", KIND::LOCAL_UPDATE}, {"diff_file_name", KIND::DIFF_FILE_NAME},
        {"option_start_address", KIND::OPTION_START_ADDRESS},
        {"nand_flash_reserved_block", KIND::NAND_FLASH_RESERVED_BLOCK},
        {"dynamic_compression", KIND::DYNAMIC_COMPRESSION}, {"create_cvp_file", KIND::CREATE_CVP_FILE},
        {"auto_create_rpd", KIND::AUTO_CREATE_RPD}, {"create_hps_iocsr", KIND::CREATE_HPS_IOCSR},
        {"create_fif_file", KIND::CREATE_FIF_FILE}, {"boot_page", KIND::BOOT_PAGE},
        {"rpd_little_endian", KIND::RPD_LITTLE_ENDIAN}, {"ignore_lcvs_id_check", KIND::IGNORE_LCVS_ID_CHECK},
        {"ignore_condone_check", KIND::IGNORE_CONDONE_CHECK}, {"plc_adjustment", KIND::PLC_ADJUSTMENT},
        {"post_chain_bitstream_pad_bytes", KIND::POST_CHAIN_BITSTREAM_PAD_BYTES},
        {"post_device_bitstream_pad_bytes", KIND::POST_DEVICE_BITSTREAM_PAD_BYTES},
        {"bitslice_pre_padding", KIND::BITSLICE_PRE_PADDING}, {"qspi_asx1_dummy_clk", KIND::QSPI_ASX1_DUMMY_CLK},
        {"qspi_asx4_dummy_clk", KIND::QSPI_ASX4_DUMMY_CLK}, {"por", KIND::POR}, {"io_pullup", KIND::IO_PULLUP},
        {"spi_io_pullup", KIND::SPI_IO_PULLUP}, {"secured_jtag", KIND::SECURED_JTAG},
        {"verify_protect", KIND::VERIFY_PROTECT}, {"epof", KIND::EPOF}, {"spi", KIND::SPI},
        {"use_ssmclk", KIND::USE_SSMCLK}, {"enable_test", KIND::ENABLE_TEST}, {"disable_test", KIND::DISABLE_TEST},
        {"isp_source", KIND::ISP_SOURCE}, {"auto_reconfigure", KIND::AUTO_RECONFIGURE},
        {"config_from_cfm0_only", KIND::CONFIG_FROM_CFM0_ONLY}, {"watchdog_value", KIND::WATCHDOG_VALUE},
        {"fallback_address", KIND::FALLBACK_ADDRESS}, {"ufm_source", KIND::UFM_SOURCE},
        {"ufm_filepath", KIND::UFM_FILEPATH}, {"compress_bitstream", KIND::COMPRESS_BITSTREAM},
        {"encrypt_bitstream", KIND::ENCRYPT_BITSTREAM}, {"volatile", KIND::VOLATILE},
        {"compression_during_pr", KIND::COMPRESSION_DURING_PR}, {"decryption_during_pr", KIND::DECRYPTION_DURING_PR},
        {"security_opt_no_pr", KIND::SECURITY_OPT_NO_PR}, {"security_opt_no_jtag_key", KIND::SECURITY_OPT_NO_JTAG_KEY},
        {"security_opt_no_jtag_ext", KIND::SECURITY_OPT_NO_JTAG_EXT},
        {"security_opt_no_jtag", KIND::SECURITY_OPT_NO_JTAG}, {"hlk_file", KIND::HLK_FILE},
        {"ekp_file", KIND::EKP_FILE}, {"key_file1", KIND::KEY_FILE1}, {"keyid1", KIND::KEYID1},
        {"key_file2", KIND::KEY_FILE2}, {"keyid2", KIND::KEYID2},
    };
    return table;
}

// Element names are ASCII; any other character makes a name no kind has.
KIND kind_of(const std::string& name) {
    // The cast matters where plain char is signed: a byte such as 0xC3 would be negative there and
    // would never compare as 0x80 or more.
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return KIND::NONE;
    // The lower-case copy is a temporary that lives until the end of this statement, long enough
    // for the lookup through a view of it.
    const auto found = kinds().find(gen_ascii_tolower(name));
    return found != kinds().end() ? found->second : KIND::NONE;
}

// Containers expect no text of their own, so start_element drops whatever stands directly inside
// them, such as the line breaks and indentation between their children.
bool is_container(KIND kind) { return kind >= KIND::COF && kind <= KIND::AP_LOW_BYTE; }

// The column a column container selects, -1 for any other kind.
int32_t column_of(KIND kind) {
    // bit0 gives column 0 and bit7 gives column 7.
    if (kind >= KIND::BIT0 && kind <= KIND::BIT7) return static_cast<int32_t>(kind) - static_cast<int32_t>(KIND::BIT0);
    // These count from 0 again: ap_conf_master is column 0, ap_high_byte 1 and ap_low_byte 2, the
    // same numbers as bit0 to bit2.
    if (kind >= KIND::AP_CONF_MASTER && kind <= KIND::AP_LOW_BYTE)
        return static_cast<int32_t>(kind) - static_cast<int32_t>(KIND::AP_CONF_MASTER);
    return -1;
}

// Value readings of element texts.
int as_int(const std::string& text) { return gen_local_atoi(text); }
// Only the value 1 switches such an option on; 2 or -1 reads as off. The little-endian elements
// use not_0 instead, where 2 and -1 read as on.
bool is_1(const std::string& text) { return as_int(text) == 1; }
bool not_0(const std::string& text) { return as_int(text) != 0; }
// "%X": leading blanks skipped; no leading hexadecimal digit gives 0.
uint32_t as_hex(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}
// The comparison ignores case, and any text other than this word gives false rather than an error.
bool is_absolute(const std::string& text) { return gen_stricmp(text.c_str(), "absolute") == 0; }

// The security-option number of each security-option element
// (PGM_HCRYPT_SECURITY_OPT_ENUM).
PGM_HCRYPT_SECURITY_OPT_ENUM security_option(KIND kind) {
    // The numbers are not consecutive, so they can't be derived from the kind's place in KIND. The
    // default case stands for security_opt_no_jtag, because act_on_chain_element calls this for
    // the four security-option kinds only.
    switch (kind) {
        case KIND::SECURITY_OPT_NO_PR: return PGM_HCRYPT_SECURITY_OPT_ENUM(0);
        case KIND::SECURITY_OPT_NO_JTAG_KEY: return PGM_HCRYPT_SECURITY_OPT_ENUM(1);
        case KIND::SECURITY_OPT_NO_JTAG_EXT: return PGM_HCRYPT_SECURITY_OPT_ENUM(2);
        default: return PGM_HCRYPT_SECURITY_OPT_ENUM(5);
    }
}

}  // namespace

// The header only declares KIND and doesn't list its values, so these three members can't be given
// NONE there and are set here instead.
PGMIO_SAX_DOC::PGMIO_SAX_DOC() : m_current(KIND::NONE), m_last_started(KIND::NONE), m_text_kind(KIND::NONE) {}

PGMIO_SAX_DOC::~PGMIO_SAX_DOC() = default;

void PGMIO_SAX_DOC::set_setup(PGMIO_CCF* setup, std::string full_path) {
    m_setup = setup;
    m_full_path = std::move(full_path);
}

// Resets the text state and the current element only. The page, column, position and data-file
// counters keep their values; they begin at -1 because pgmio_cof_parse_xml builds a new handler
// for each read.
void PGMIO_SAX_DOC::start_document() {
    m_current = KIND::NONE;
    m_text_kind = KIND::NONE;
    m_have_text = false;
    m_text.clear();
}

// Marks the setup and returns, so the elements that follow are still read and acted on. The flag
// takes effect after the parse, when check_remote_update_chain finds it and returns false.
void PGMIO_SAX_DOC::parse_error() { m_setup->set_parse_error(true); }

// Which elements may come where: each belongs to the chain element whose
// sof_filename came last. From volatile to key_file1 the kinds are declared
// in the order the writer writes them after encrypt_bitstream, and each may
// follow any element of that run that comes before it.
bool PGMIO_SAX_DOC::context_holds(KIND kind) const {
    // The two members answer different questions. m_current is cleared by every end tag, so a rule
    // on it asks for a parent that is still open with no child closed yet. m_last_started survives
    // end tags, so a rule on it asks which element was started before this one, whether or not it
    // has ended.
    const KIND last = m_last_started;
    switch (kind) {
        // compress_bitstream has to be the first child of an open sof_filename. After any child
        // has closed, m_current is NONE and the rule fails.
        case KIND::COMPRESS_BITSTREAM: return m_current == KIND::SOF_FILENAME;
        // Without compress_bitstream, encrypt_bitstream must itself be the first child of
        // sof_filename; with it, it may come right after, nested or as a sibling.
        case KIND::ENCRYPT_BITSTREAM: return m_current == KIND::SOF_FILENAME || last == KIND::COMPRESS_BITSTREAM;
        // keyid1 must stand inside key_file1, before that element closes. key_file2 and keyid2
        // then look only at what was started last, so they may come after key_file1 has ended.
        case KIND::KEYID1: return m_current == KIND::KEY_FILE1;
        case KIND::KEY_FILE2: return last == KIND::KEYID1;
        case KIND::KEYID2: return last == KIND::KEYID1 || last == KIND::KEY_FILE2;
        default:
            // Elements of the run may be left out but not repeated or reordered. After
            // encrypt_bitstream, hlk_file may follow directly; a volatile after that is refused,
            // since HLK_FILE is not below VOLATILE, and a second hlk_file is refused because last
            // must be smaller than kind.
            if (kind >= KIND::VOLATILE && kind <= KIND::KEY_FILE1)
                return last >= KIND::ENCRYPT_BITSTREAM && last < kind;
            // Holds for unknown names too: KIND::NONE has no rule, so an element the reader
            // doesn't know is skipped without setting the parse-error flag.
            return true;
    }
}

void PGMIO_SAX_DOC::start_element(const std::string& name, const std::vector<PGMIO_XML_ATTRIBUTE>&) {
    // The parent's text has to act before the child is looked at. With compress_bitstream inside
    // sof_filename, this call adds the object file and moves m_position to it, and the child's
    // setting then lands on that file. It also makes text pending from one page act before
    // sof_data moves m_page.
    flush_text();
    const KIND kind = kind_of(name);
    if (!context_holds(kind)) {
        // The current element stays, as it was; the refused element's text
        // is dropped.
        parse_error();
        m_text_kind = KIND::NONE;
    } else {
        // An unknown element stores NONE here and, below, in m_last_started, so it also breaks a
        // run of chain-element settings: a volatile that comes after it is refused.
        m_current = kind;
        m_text_kind = is_container(kind) ? KIND::NONE : kind;
        if (kind == KIND::SOF_DATA) {
            // m_page starts at -1, so the first sof_data is page 0 and the second page 1. The
            // counter moves on even if set_page refuses the page.
            ++m_page;
            if (m_setup->set_page(static_cast<uint32_t>(m_page)))
                m_start_address_seen = false;
            else
                parse_error();
        } else if (const int32_t column = column_of(kind); column >= 0) {
            m_column = column;
        }
    }
    // After a refusal this copies the element that was current before, which is NONE if an end tag
    // came last. For example, a second volatile after the first has closed is refused and leaves
    // NONE here, so a following key_file1 is refused as well.
    m_last_started = m_current;
}

void PGMIO_SAX_DOC::end_element(const std::string& name) {
    // The closing element's text must act while m_text_kind, the column and the position still
    // describe it; all three may be reset below.
    flush_text();
    // The tag's own name decides, not m_current, which the end tags of the children have already
    // set to NONE by the time a column closes.
    if (column_of(kind_of(name)) >= 0) {
        m_column = -1;
        // Positions count within one column, so the first sof_filename of the next column is
        // position 0 again.
        m_position = -1;
    }
    // The enclosing element is not restored. Text that follows a closed child is therefore
    // dropped, and rules that need an open parent no longer hold for a second child.
    m_current = KIND::NONE;
    m_text_kind = KIND::NONE;
}

void PGMIO_SAX_DOC::characters(std::u16string_view text) {
    if (m_text_kind == KIND::NONE) return;
    // The pieces are joined as UTF-16 and converted only in flush_text, so a character whose two
    // halves arrive in separate pieces is whole again before conversion.
    m_text.append(text);
    m_have_text = true;
}

void PGMIO_SAX_DOC::flush_text() {
    // An element that received no text fails this test and never reaches act, so an empty
    // watchdog_value, for instance, doesn't switch the watchdog on.
    if (m_text_kind != KIND::NONE && m_have_text) {
        // UTF-8, whatever the process locale: a name or path the writer
        // escaped reads back as the same bytes.
        const std::string text = pgmio_xml_utf8(m_text);
        const KIND kind = m_text_kind;
        // An element acts once: later text (after a child) is not its own.
        m_text_kind = KIND::NONE;
        m_have_text = false;
        m_text.clear();
        act(kind, text);
        return;
    }
    m_have_text = false;
    m_text.clear();
}

void PGMIO_SAX_DOC::error(const PGMIO_XML_ERROR& e) {
    // Kept in the handler, apart from the setup's parse-error flag. pgmio_cof_parse_xml asks for
    // it at the end, so a document whose parse call returned true still fails if an error was
    // reported on the way.
    m_error_seen = true;
    pgmio_post(pgmio_msg_e_xml_error(e.system_id, e.line, e.column, e.message));
}

// The exception leaves through the parser and skips the rest of the document. The setup keeps
// whatever was stored before the declaration, and the caller learns of the failure from the false
// result.
void PGMIO_SAX_DOC::start_dtd() { throw PGMIO_COF_DOCTYPE_STOP{}; }

// Works in steps: the first switch handles settings of the setup itself, then two range tests pass
// on the on-die and chain-element kinds, and the last switch handles the file options. Only kinds
// that collect text arrive here, so no container does.
void PGMIO_SAX_DOC::act(KIND kind, const std::string& text) {
    PGMIO_CCF& setup = *m_setup;
    PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    const uint32_t page = static_cast<uint32_t>(m_page);
    switch (kind) {
        case KIND::EPROM_NAME: {
            std::string name = text;
            setup.set_device(&name);
            return;
        }
        case KIND::FLASH_LOADER_DEVICE: {
            std::string name = text;
            setup.set_hlpr_device(&name);
            return;
        }
        case KIND::OUTPUT_FILENAME: {
            FIO_PATH path(text);
            setup.set_output_file(&path);
            return;
        }
        case KIND::N_PAGES:
            if (!setup.set_n_pages(static_cast<uint32_t>(as_int(text)))) parse_error();
            return;
        case KIND::WIDTH: setup.set_width(static_cast<uint32_t>(as_int(text))); return;
        case KIND::MODE: setup.set_passive_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(as_int(text))); return;
        case KIND::VERSION: setup.set_version(static_cast<uint32_t>(as_int(text))); return;
        // The number is a set of page-number bits for the current page. The value 5 has bits 0 and
        // 2 set, so page numbers 0 and 2 are assigned and the default name becomes Page_0_2. A
        // value of 0 assigns none and gives Page_ alone.
        case KIND::PAGE_FLAGS: {
            const uint32_t flags = static_cast<uint32_t>(as_int(text));
            std::string name = "Page_";
            bool first = true;
            for (uint32_t i = 0; i < 8; ++i) {
                if ((flags & (1u << i)) == 0) continue;
                if (!setup.set_page_number(i, page)) parse_error();
                if (!first) name += '_';
                name += std::to_string(i);
                first = false;
            }
            // The built name is only a default. A user_name read earlier is kept, and one read
            // later replaces it, so the order of the two elements doesn't matter.
            if (setup.get_page_user_name(page).empty()) setup.set_page_user_name(name, page);
            return;
        }
        case KIND::USER_NAME: setup.set_page_user_name(text, page); return;
        case KIND::START_ADDRESS:
            setup.set_start_address(as_hex(text), page);
            // A start address alone leaves the page in mode 2; an end_address that follows changes
            // it to mode 1.
            setup.set_addr_scheme(page, PGMIO_PAGE_ADDRESS_MODE(2));
            // The flag is still set when no end_address has come since the last start_address on
            // this page, so a second start_address is an error, though its value has already
            // replaced the first.
            if (m_start_address_seen) parse_error();
            m_start_address_seen = true;
            return;
        case KIND::END_ADDRESS:
            // An end address counts only after a start address. Clearing the flag afterwards means
            // that each end_address needs its own start_address before it.
            if (m_start_address_seen) {
                setup.set_end_address(as_hex(text), page);
                setup.set_addr_scheme(page, PGMIO_PAGE_ADDRESS_MODE(1));
            } else {
                parse_error();
            }
            m_start_address_seen = false;
            return;
        case KIND::SOF_FILENAME: {
            // m_position is -1 at the start of a column, so its first object file gets position 0.
            // The chain-element settings that follow use this same counter to find the file they
            // belong to.
            ++m_position;
            FIO_PATH path(text);
            const ZOD_AVOICE* device = nullptr;
            std::string message;
            // The file is checked before the setup sees it, so one that fails the precheck is
            // never added.
            if (!PGMIO_POFIO_UTIL_EXPORT::precheck_pof(path, &device, message, false, true)) {
                parse_error();
            } else if (!setup.add_sof_file(&path, static_cast<uint32_t>(m_position), static_cast<uint32_t>(m_column),
                                           page, nullptr)) {
                parse_error();
                // A file the setup refuses gives its position back, so the next sof_filename tries
                // the same place. If it was the first in the column, m_position is -1 again.
                --m_position;
            }
            return;
        }
        case KIND::MAIN_FILENAME: {
            HEX_FILE file(FIO_PATH(text), 0, false);
            if (!setup.add_main_block_file(&file, 0, 0)) parse_error();
            return;
        }
        case KIND::MAIN_ADDRESSING:
            // With no main-block file there is nothing to mark.
            if (!setup.m_main_block_files.empty()) setup.m_main_block_files[0].m_absolute_addressing = is_absolute(text);
            return;
        // Both elements add to the same list and share one counter, so a bottom_boot_filename
        // followed by a hex_filename gives data files 0 and 1. The counter isn't reset between
        // blocks.
        case KIND::BOTTOM_BOOT_FILENAME:
        case KIND::HEX_FILENAME: {
            ++m_data_file;
            HEX_FILE file(FIO_PATH(text), 0, false);
            if (!setup.add_hex_file(&file, static_cast<uint32_t>(m_data_file), 0, 0xFFFFFFFFu)) parse_error();
            return;
        }
        case KIND::BOTTOM_ADDRESSING:
        case KIND::HEX_ADDRESSING:
        case KIND::HEX_OFFSET:
        case KIND::HEX_LITTLE_ENDIAN: {
            // Before any data file was added, or after a refused one, these
            // address no file.
            if (m_data_file < 0 || static_cast<size_t>(m_data_file) >= setup.m_hex_files.size()) return;
            HEX_FILE& file = setup.m_hex_files[static_cast<size_t>(m_data_file)];
            // The offset is read with as_int, whereas the page's start and end addresses are read
            // as hexadecimal by as_hex.
            if (kind == KIND::HEX_OFFSET)
                file.m_offset = static_cast<uint32_t>(as_int(text));
            else if (kind == KIND::HEX_LITTLE_ENDIAN)
                file.m_little_endian = not_0(text);
            else
                file.m_absolute_addressing = is_absolute(text);
            return;
        }
        // The setup stores the opposite of what the element says: 1 turns the external clock off,
        // and any other value turns it on.
        case KIND::USE_INTERNAL_CLOCK: setup.set_ext_clk(as_int(text) != 1); return;
        case KIND::CLOCK_FREQUENCY: {
            std::string frequency = text;
            // A number without a unit is taken as megahertz: 20 becomes 20 MHz, while 12.5MHz or
            // 500 hz stays as written.
            if (frequency.find("Hz") == std::string::npos && frequency.find("HZ") == std::string::npos &&
                frequency.find("hz") == std::string::npos)
                frequency += " MHz";
            setup.set_int_clk_freq(frequency);
            return;
        }
        case KIND::CLOCK_DIVISOR: setup.set_freq_div(gen_local_atof(text)); return;
        case KIND::CFG_HEX: setup.set_pof_hex(is_1(text)); return;
        case KIND::MAP_FILE: setup.set_mem_map_file(is_1(text)); return;
        case KIND::REMOTE_UPDATE: setup.set_apnd_remote_update(is_1(text)); return;
        case KIND::LOCAL_UPDATE: setup.set_apnd_local_update(is_1(text)); return;
        case KIND::DIFF_FILE_NAME: setup.set_diff_path(FIO_PATH(text)); return;
        case KIND::OPTION_START_ADDRESS: setup.set_option_start_address(as_hex(text)); return;
        case KIND::NAND_FLASH_RESERVED_BLOCK: setup.set_nrb_addr(as_hex(text)); return;
        case KIND::DYNAMIC_COMPRESSION: setup.set_dynamic_cmp(is_1(text)); return;
        case KIND::CREATE_CVP_FILE: setup.set_create_cvp_file(is_1(text)); return;
        case KIND::AUTO_CREATE_RPD: setup.set_auto_create_rpd(is_1(text)); return;
        case KIND::CREATE_HPS_IOCSR: setup.set_create_hps_iocsr_file(is_1(text)); return;
        case KIND::CREATE_FIF_FILE: setup.set_create_fif_file(is_1(text)); return;
        case KIND::BOOT_PAGE: setup.set_boot_page(text); return;
        // The value is kept in two places, the setup and the on-die record. A setup without that
        // record stores only its own copy.
        case KIND::RPD_LITTLE_ENDIAN:
            setup.set_rpd_little_endian(not_0(text));
            if (DSET_MK_DEV_OPTIONS_INFO* record = setup.get_internal_configuration_option(); record != nullptr)
                record->rpd_little_endian = not_0(text);
            return;
        case KIND::IGNORE_LCVS_ID_CHECK:
        case KIND::IGNORE_CONDONE_CHECK:
        case KIND::PLC_ADJUSTMENT:
        case KIND::POST_CHAIN_BITSTREAM_PAD_BYTES:
        case KIND::POST_DEVICE_BITSTREAM_PAD_BYTES:
        case KIND::BITSLICE_PRE_PADDING:
        case KIND::QSPI_ASX1_DUMMY_CLK:
        case KIND::QSPI_ASX4_DUMMY_CLK: {
            // A setup without advanced options has nowhere to keep them.
            PGMIO_DVQ_ADVANCED_OPTIONS* advanced = setup.get_dvq_advanced_options();
            if (advanced == nullptr) return;
            const int value = as_int(text);
            switch (kind) {
                case KIND::IGNORE_LCVS_ID_CHECK: advanced->set_ignore_lcvs_id_check_state(value); break;
                case KIND::IGNORE_CONDONE_CHECK: advanced->set_ignore_condone_checks_state(value); break;
                case KIND::PLC_ADJUSTMENT: advanced->set_plc_adjustment(value); break;
                case KIND::POST_CHAIN_BITSTREAM_PAD_BYTES: advanced->set_n_post_chain_bitstream_pad_bytes(value); break;
                case KIND::POST_DEVICE_BITSTREAM_PAD_BYTES:
                    advanced->set_n_post_device_bitstream_pad_bytes(value);
                    break;
                case KIND::BITSLICE_PRE_PADDING: advanced->set_bitslice_pre_padding(value); break;
                // Bits 6 and 7 are forced on whatever the file says: a value of 10 is stored as
                // 202. The four-lane element below is treated the same way.
                case KIND::QSPI_ASX1_DUMMY_CLK: advanced->set_asc_asx1_dummy_clk(value | 0xC0); break;
                default: advanced->set_asc_asx4_dummy_clk(value | 0xC0); break;
            }
            return;
        }
        default: break;
    }
    // This test and the next come before the check for file options, so on-die and chain-element
    // settings also work in a setup that has no file options.
    if (kind >= KIND::POR && kind <= KIND::UFM_FILEPATH) {
        act_on_die_option(kind, text);
        return;
    }
    // The lower bound is enough because the chain-element kinds are the last group in KIND.
    if (kind >= KIND::COMPRESS_BITSTREAM) {
        act_on_chain_element(kind, text);
        return;
    }
    // File options; a setup without them has nowhere to keep these.
    if (options == nullptr) return;
    switch (kind) {
        // The user code is read as hexadecimal, so 10 in the file is stored as 16.
        case KIND::JTAG_USER_CODE: options->set_option_value(PGMIO_PCF_OPTIONS_ENUM(10), as_hex(text)); return;
        case KIND::AUTO_INC: options->set_increment_jtag_eprom(is_1(text)); return;
        case KIND::DISABLE_PULLUPS: options->set_option_value(PGMIO_PCF_OPTIONS_ENUM(2), is_1(text)); return;
        case KIND::AUTO_USERCODE: options->set_use_eprom_auto_usercode(is_1(text)); return;
        case KIND::LOW_VOLTAGE: options->set_option_value(PGMIO_PCF_OPTIONS_ENUM(15), is_1(text)); return;
        case KIND::COMPRESSION: options->set_option_value(PGMIO_PCF_OPTIONS_ENUM(28), is_1(text)); return;
        case KIND::HEX_START_ADDRESS: options->set_hex_start_address(static_cast<uint32_t>(as_int(text))); return;
        case KIND::COUNT: options->set_hex_address_count_up(is_1(text)); return;
        // Our writer writes asp_bin; older files name the same option asc_bin.
        case KIND::ASC_BIN:
        case KIND::ASP_BIN: options->set_create_lcvs_bin_file(is_1(text)); return;
        default: return;
    }
}

void PGMIO_SAX_DOC::act_on_die_option(KIND kind, const std::string& text) {
    // A setup without the on-die flash record has nowhere to keep them.
    DSET_MK_DEV_OPTIONS_INFO* record = m_setup->get_internal_configuration_option();
    if (record == nullptr) return;
    switch (kind) {
        case KIND::POR: record->por = static_cast<uint32_t>(as_int(text)); return;
        case KIND::IO_PULLUP:
            record->io_pullup = is_1(text);
            // Unless the configuration switch is on, the SPI setting follows io_pullup. A
            // spi_io_pullup element then counts only if it comes after io_pullup; an earlier one
            // is overwritten here.
            if (!cfg_is_on("ENABLE_OLVAN10_ACTIVE_SERIAL", false)) record->spi_io_pullup = record->io_pullup;
            return;
        case KIND::SPI_IO_PULLUP: record->spi_io_pullup = is_1(text); return;
        case KIND::SECURED_JTAG: record->secured_jtag = is_1(text); return;
        case KIND::VERIFY_PROTECT: record->verify_protect = is_1(text); return;
        case KIND::EPOF: record->epof = is_1(text); return;
        case KIND::SPI: record->spi = is_1(text); return;
        case KIND::USE_SSMCLK: record->use_ssmclk = is_1(text); return;
        case KIND::ENABLE_TEST: record->enable_test = is_1(text); return;
        case KIND::DISABLE_TEST: record->disable_test = is_1(text); return;
        case KIND::ISP_SOURCE: record->isp_source = is_1(text); return;
        case KIND::AUTO_RECONFIGURE: record->auto_reconfigure = is_1(text); return;
        // Writes the same field as auto_reconfigure with the sense turned round: 1 stores false,
        // anything else stores true. If a file holds both elements, the later one decides.
        case KIND::CONFIG_FROM_CFM0_ONLY: record->auto_reconfigure = as_int(text) != 1; return;
        case KIND::WATCHDOG_VALUE:
            // The presence of a value enables the watchdog, even if the value is 0. The fallback
            // address works the same way.
            record->watchdog_enabled = true;
            record->watchdog_value = as_hex(text);
            return;
        case KIND::FALLBACK_ADDRESS:
            record->fallback_enabled = true;
            record->fallback_address = as_hex(text);
            return;
        case KIND::UFM_SOURCE: record->ufm_source = as_int(text); return;
        case KIND::UFM_FILEPATH: record->ufm_filepath = text; return;
        default: return;
    }
}

// The target is the triple of position, column and page as it stands now, which is the object file
// added last. This works because flush_text runs before end_element resets the column and
// position.
void PGMIO_SAX_DOC::act_on_chain_element(KIND kind, const std::string& text) {
    PGMIO_CCF& setup = *m_setup;
    const uint32_t position = static_cast<uint32_t>(m_position);
    const uint32_t column = static_cast<uint32_t>(m_column);
    const uint32_t page = static_cast<uint32_t>(m_page);
    switch (kind) {
        case KIND::COMPRESS_BITSTREAM:
            // m_column is -1 outside a column container, and m_position is -1 until an object file
            // has taken a place. Either one means there is no chain element to set, and the cast
            // values would be 0xFFFFFFFF.
            if (m_position == -1 || m_column == -1)
                parse_error();
            else if (is_1(text))
                setup.set_compress_bitstream(position, column, page);
            return;
        // The text isn't used, yet the element matters: its start tag opens the run from volatile
        // to key_file1 in context_holds, so those elements are refused without it.
        case KIND::ENCRYPT_BITSTREAM:
            // The encryption itself is the element's own, set from its image.
            if (m_position == -1 || m_column == -1) parse_error();
            return;
        case KIND::VOLATILE: setup.set_volatile_encryption(is_1(text), position, column, page); return;
        // Only 1 causes a call. Any other value leaves the setting as it was instead of clearing
        // it, unlike volatile, which passes on both true and false.
        case KIND::COMPRESSION_DURING_PR:
            if (is_1(text)) setup.set_decompression_pr_bitstream(position, column, page);
            return;
        case KIND::DECRYPTION_DURING_PR:
            if (is_1(text)) setup.set_decryption_pr_bitstream(position, column, page);
            return;
        case KIND::SECURITY_OPT_NO_PR:
        case KIND::SECURITY_OPT_NO_JTAG_KEY:
        case KIND::SECURITY_OPT_NO_JTAG_EXT:
        case KIND::SECURITY_OPT_NO_JTAG: {
            const int value = as_int(text);
            setup.set_hcrypt_security_opt(security_option(kind), static_cast<unsigned long>(value), position, column,
                                          page);
            // The accepted values are 0 to 3. The value has already been handed to the setup, so
            // for 4 the setter is called and the flag then makes the read fail.
            if (value < 0 || value > 3) parse_error();
            return;
        }
        case KIND::HLK_FILE:
        {
            FIO_PATH path(text);
            // Naming the file is what requests it: the switch and the path are set together, and
            // there is no separate element to turn the output on. ekp_file works the same way.
            setup.set_gen_hcrypt_lockto(true, position, column, page);
            setup.set_gen_hcrypt_lockto_path(path, position, column, page);
            return;
        }
        case KIND::EKP_FILE:
        {
            FIO_PATH path(text);
            setup.set_gen_kpf(true, position, column, page);
            setup.set_kpf_path(path, position, column, page);
            return;
        }
        case KIND::KEY_FILE1: {
            FIO_PATH path(text);
            setup.set_keyf1_path(path, position, column, page);
            return;
        }
        // The name is stored in lower case, so spellings that differ only in case give the same
        // key name. keyid2 is treated alike.
        case KIND::KEYID1: setup.set_key1_id(gen_ascii_tolower(text), position, column, page); return;
        case KIND::KEY_FILE2: {
            FIO_PATH path(text);
            setup.set_keyf2_path(path, position, column, page);
            return;
        }
        case KIND::KEYID2: setup.set_key2_id(gen_ascii_tolower(text), position, column, page); return;
        default: return;
    }
}

bool PGMIO_SAX_DOC::check_remote_update_chain() {
    PGMIO_CCF& setup = *m_setup;
    // A document with refused content stops here, so the base image isn't examined for a setup
    // that has already failed.
    if (setup.is_parse_error()) return false;
    const bool remote = setup.is_apnd_remote_update();
    // With neither update asked for there is nothing more to check. If both are set, remote is
    // true and the check runs once, for the remote update.
    if (!remote && !setup.is_apnd_local_update()) return true;
    PGM_CHAIN_ELEMENT* base = setup.get_element(0, 0, 0);
    if (base == nullptr) {
        // An update needs the base image it is built on.
        parse_error();
        return false;
    }
    uint8_t update_mode = 0;
    // A function set in the seam takes the place of the production call and gets the same
    // arguments. update_mode only receives a result that isn't used afterwards.
    const auto& call = pgmio_cof_seam().get_ru_info;
    const std::string base_path = base->get_path().fullpath();
    const bool complete =
        call ? call(base->get_bitfield(), base->get_device(), setup.get_file_options(), update_mode, remote, nullptr,
                    nullptr, base_path)
             : pgmio_cof_seam_production_get_ru_info(base->get_bitfield(), base->get_device(),
                                                     setup.get_file_options(), update_mode, remote, nullptr, nullptr,
                                                     base_path);
    // Incomplete information returns false without setting the parse-error flag, so a caller that
    // looks only at the flag wouldn't notice this failure.
    if (!complete) setup.clear_chain(0, 0);
    return complete;
}

bool pgmio_cof_parse_xml(PGMIO_CCF* setup, const std::string& full_path, const std::string* memory) {
    XML_ASSERT(setup != nullptr, "cof != NULL");
    std::string failure;
    // If initialising fails there is nothing to undo, so the function returns without the
    // terminate call below.
    if (!pgmio_xml_initialize(failure)) {
        pgmio_post(pgmio_msg_e_xml_init_error(failure));
        return false;
    }

    bool result = false;
    {
        // The inner block makes the reader and the handler end before pgmio_xml_terminate runs,
        // because Xerces-C objects must be gone before the library is shut down. Moving them out
        // of the block would break that order.
        PGMIO_SAX_DOC handler;
        handler.set_setup(setup, full_path);
        // As lexical handler it sees the document type declaration, which
        // ends the read.
        PGMIO_XML_READER reader(handler, true);
        // Stays false when the document type exception skips the assignment, so that case and an
        // ordinary parse failure share the one post below and the error appears once.
        bool parsed = false;
        try {
            parsed = memory != nullptr ? reader.parse_memory(memory->data(), memory->size(), full_path, failure)
                                       : reader.parse_file(full_path, failure);
        } catch (const PGMIO_COF_DOCTYPE_STOP&) {
            failure = full_path + ": a setup file holds no document type declaration";
        }
        if (parsed)
            result = handler.check_remote_update_chain() && !handler.error_seen();
        else
            pgmio_post(pgmio_msg_e_xml_init_error(failure));
    }

    // A failed shutdown turns a good read into a failure, although the setup has been filled by
    // then.
    if (!pgmio_xml_terminate(failure)) {
        pgmio_post(pgmio_msg_e_xml_init_error(failure));
        result = false;
    }
    return result;
}

#undef XML_ASSERT
