// PGMIO_JAM's template language and filter.
//
// A STAPL file is the template "jam2.jam" (or "jam2_ic.jam") of the device
// database's stapl/ folder, filtered: plain lines are copied, "#IF" /
// "#ELSE" / "#ENDIF" keep or drop regions by conditions on the chain,
// "#GENERATE" lines are replaced by the sections the other parts of the
// writer produce, and a used "#ERROR" line stops the program. Everything
// passes through a CRC-keeping stream buffer and the file ends with its
// "CRC XXXX;" statement, which is not part of its own CRC.
//
// jam2_create_file writes through the descriptor it is given (the driver's
// temporary output, which the driver commits only when everything succeeded)
// or, without one, into the file named by tmp_fname (a side file), and adds
// the CRC statement only when the whole template was filtered.
//
// Template lines are read whole, whatever their length. A malformed template
// (unknown control word, "#ELSE"/"#ENDIF" without "#IF", an unterminated
// "#IF", a missing or unknown condition word or section name, anything after
// a section name) is an internal error that names the template line; no
// condition or section text is read outside the line.
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_fstream.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_stapl_template_folder.h"
#include "pgmio_xml_enum_export.h"
#include "prefstore/prefstore.h"
#include "progshared/pgm_jam_crc_out_streambuf.h"
#include "streamkit/streamkit.h"

bool PGMIO_JAM::jam_read_checksum_flag = false;

namespace {

constexpr char k_blank = ' ';

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_letter_or_digit(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

size_t first_letter(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (is_letter(text[i])) return i;
    return std::string_view::npos;
}

// The text with everything after its last letter or digit removed.
std::string_view cut_after_last_letter_or_digit(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && !is_letter_or_digit(text[end - 1])) --end;
    return text.substr(0, end);
}

// Ends the process (throws under tests) with `what` and the template line:
// "<what> (template line <n>: <line>)", without the number outside the
// filter.
[[noreturn]] void template_error(const std::string& what, unsigned int line_number, const std::string& line) {
    std::string text = what + " (template line ";
    if (line_number != 0) text += std::to_string(line_number) + ": ";
    text += line + ")";
    JAM_INTERNAL_ERROR(text.c_str());
}

PGMIO_JTAG_UNI_ENGINE* need_engine(PGMIO_JTAG_UNI_ENGINE* engine, unsigned int line_number, const std::string& line) {
    if (engine == nullptr) template_error("engine != NULL", line_number, line);
    return engine;
}

// The sections whose member only takes the output stream.
struct PLAIN_SECTION {
    std::string_view name;
    bool (PGMIO_JAM::*member)(std::ostream&);
};
constexpr std::array<PLAIN_SECTION, 11> k_plain_sections{{
    {"GLOBAL", &PGMIO_JAM::jam2_generate_global_data},
    {"TEMP", &PGMIO_JAM::jam2_generate_temp_data},
    {"OLVAN7000", &PGMIO_JAM::jam2_generate_7k_data},
    {"OLVAN9000", &PGMIO_JAM::jam2_generate_9k_data},
    {"OLVAN7000AE", &PGMIO_JAM::jam2_generate_7kae_data},
    {"LCV", &PGMIO_JAM::jam2_generate_lcv_data},
    {"LQG", &PGMIO_JAM::jam2_generate_galloch_data},
    {"OLVANII", &PGMIO_JAM::jam2_generate_olvanii_data},
    {"MARROWICK", &PGMIO_JAM::jam2_generate_marrowick_data},
    {"MARROWICK_EKP", &PGMIO_JAM::jam2_generate_marrowick_ekp_data},
    {"MARROWICK_SPEED_MODE", &PGMIO_JAM::jam2_generate_mk_speed_mode_data},
}};

// The sections the writer's own data generator serves, by data kind.
struct VECTOR_SECTION {
    std::string_view name;
    unsigned int svf_mode;
};
constexpr std::array<VECTOR_SECTION, 3> k_vector_sections{{{"SFL", 128}, {"EKG", 256}, {"PFL", 512}}};

// The engine's main procedures, by section name.
struct ENGINE_MAIN_SECTION {
    std::string_view name;
    PGMALGO_ENGINE_TYPE type;
};
constexpr std::array<ENGINE_MAIN_SECTION, 3> k_engine_main_sections{{
    {"UNI_ENGINE_PROC_MAIN_SRAM", PGMALGO_ENGINE_TYPE_SRAM},
    {"UNI_ENGINE_PROC_MAIN_QSPI", PGMALGO_ENGINE_TYPE_QSPI},
    {"UNI_ENGINE_PROC_MAIN_SDMMC", PGMALGO_ENGINE_TYPE_SDMMC},
}};
// "UNI_ENGINE_PROC_MAIN_FUSE": the key and fuse procedures, in this order.
constexpr std::array<PGMALGO_ENGINE_TYPE, 5> k_engine_fuse_types{
    PGMALGO_ENGINE_TYPE_FUSE_VOLATILE, PGMALGO_ENGINE_TYPE_HKY_VOLATILE, PGMALGO_ENGINE_TYPE_FUSE,
    PGMALGO_ENGINE_TYPE_HKY, PGMALGO_ENGINE_TYPE_CCERT};

// Condition words that test chain-content flags.
struct FLAG_WORD {
    std::string_view word;
    int flag;
};
constexpr std::array<FLAG_WORD, 15> k_flag_words{{
    {"OLVAN7000", JAM_CHAIN_OLVAN7000},
    {"OLVAN9000", JAM_CHAIN_OLVAN9000},
    {"OLVAN7000AE", JAM_CHAIN_OLVAN7000AE},
    {"LCV", JAM_CHAIN_LCV},
    {"LQG", JAM_CHAIN_GALLOCH},
    {"OLVANII", JAM_CHAIN_OLVANII},
    {"SFL", JAM_CHAIN_SFL},
    {"MARROWICK_EKP", JAM_CHAIN_MARROWICK_KEY},
    {"TRENN", JAM_CHAIN_SRAM},
    {"EKG", JAM_CHAIN_ANY_KEY},
    {"EKP", JAM_CHAIN_KEY},
    {"EKC", JAM_CHAIN_KEY_SECURE_FAMILY},
    {"EKS", JAM_CHAIN_KEY_SECURE},
    {"EFP", JAM_CHAIN_KEY_OTHER_FAMILY},
    {"PFL", JAM_CHAIN_PFL},
}};

// Condition words that test the engine's action mask.
struct ACTION_WORD {
    std::string_view word;
    uint32_t mask;
};
constexpr std::array<ACTION_WORD, 5> k_action_words{{
    {"UNI_ENGINE_ACT_CONFIGURE", 1},
    {"UNI_ENGINE_ACT_PROGRAM", 2},
    {"UNI_ENGINE_ACT_ERASE", 4},
    {"UNI_ENGINE_ACT_VERIFY", 8},
    {"UNI_ENGINE_ACT_BLANKCHECK", 16},
}};

}  // namespace

std::string PGMIO_JAM::jam2_template_path() {
    const char* name = cfg_is_on("pgmio_gen_ic_comp_jam_file", false) ? "jam2_ic" : "jam2";
    return FIO_PATH(pgmio_stapl_template_folder() + "/" + name + ".jam").fullpath();
}

bool PGMIO_JAM::jam2_create_file(int flags, PGMIO_JTAG_UNI_ENGINE* engine, int out_fd) {
    const std::string template_path = jam2_template_path();
    if (!FIO_FILE_SYSTEM::exists(template_path)) {
        pgmio_post_file_io_error(template_path);
        return false;
    }
    std::brisko_ifstream template_file;
    template_file.open(template_path.c_str(), std::ios_base::in, PGMIO_SHARE_DENY_NONE);
    if (!template_file.is_open()) {
        pgmio_post_file_io_error(template_path);
        return false;
    }
    jam_read_checksum_flag = cfg_is_on("jam_read_checksum", false);
    m_template_flags = flags;

    // Failures name the output the user asked for, not the temporary file
    // that stands for it while it is written.
    const std::string shown_output = m_output_path.empty() ? tmp_fname : m_output_path.fullpath();
    std::brisko_ofstream named;
    HTL_ZOFSTREAM through_fd;
    std::ostream& file = out_fd >= 0 ? static_cast<std::ostream&>(through_fd) : named;
    if (out_fd >= 0)
        through_fd.open(out_fd, false);
    else if (!tmp_fname.empty())
        named.open(tmp_fname.c_str(), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary,
                   PGMIO_SHARE_DENY_NONE);
    if (out_fd >= 0 ? !through_fd.is_open() : !named.is_open()) {
        pgmio_post_file_io_error(shown_output);
        return false;
    }

    bool result = true;
    {
        PGM_JAM_CRC_OUT_STREAMBUF crc_buffer(file.rdbuf());
        std::ostream out(&crc_buffer);
        // The engine's setup writes its declarations into the same stream; a
        // refused key, certificate or library would leave the file without
        // that device's operation, so it fails the file.
        if (engine != nullptr && !engine->jam2_setup(&out, conversion_mode, cmp_file)) result = false;
        if (result) result = jam2_filter(flags, engine, template_file, out);
        if (out.flush().bad()) {
            pgmio_post_file_io_error(shown_output);
            result = false;
        }
        if (result && template_file.bad()) {
            pgmio_post_file_io_error(template_path);
            result = false;
        }
        if (result) {
            char crc_line[16];
            std::snprintf(crc_line, sizeof crc_line, "CRC %04X;\n", static_cast<unsigned>(crc_buffer.check_value()));
            file << crc_line;
        }
    }
    if (out_fd >= 0)
        through_fd.close();
    else
        named.close();
    if (result && file.fail()) {
        pgmio_post_file_io_error(shown_output);
        result = false;
    }
    return result;
}

bool PGMIO_JAM::jam2_filter(int flags, PGMIO_JTAG_UNI_ENGINE* engine, std::istream& template_file,
                            std::ostream& out) {
    // The condition stack: per open "#IF", whether its lines are used, and
    // its line (for the unterminated-block error).
    struct NODE {
        bool active;
        unsigned int line_number;
        std::string line;
    };
    std::vector<NODE> stack;
    const auto used = [&stack] { return stack.empty() || stack.back().active; };

    // A stream takes an exception from its reading for a failed read (its
    // bad bit), which would end the template early, inside a block: with the
    // bad bit in its mask, a failed allocation passes on as std::bad_alloc,
    // and a failed read ends the loop with the bad bit set (the caller
    // reports the template).
    template_file.exceptions(std::ios_base::badbit);
    const auto next_line = [&template_file](std::string& into) {
        try {
            return static_cast<bool>(std::getline(template_file, into));
        } catch (const std::ios_base::failure&) {
            return false;
        }
    };

    bool result = true;
    m_template_line = 0;
    std::string line;
    while (result && next_line(line)) {
        ++m_template_line;
        SVF_JAM2_STATEMENT_TYPE kind = SVF_JAM2_TEXT;
        jam2_get_statement_type(line, &kind);
        switch (kind) {
        case SVF_JAM2_TEXT:
            if (used()) out << line << '\n';
            break;
        case SVF_JAM2_EMPTY:
            break;
        case SVF_JAM2_GENERATE:
            if (used()) result = jam2_process_generate(line, flags, engine, out);
            break;
        case SVF_JAM2_IF: {
            bool active = false;
            if (used()) jam2_process_if(line, flags, engine, &active);
            stack.push_back({active, m_template_line, line});
            break;
        }
        case SVF_JAM2_ELSE:
            if (stack.empty()) template_error("ELSE statement encountered without IF statement", m_template_line, line);
            if (stack.size() == 1 || stack[stack.size() - 2].active) stack.back().active = !stack.back().active;
            break;
        case SVF_JAM2_ENDIF:
            if (stack.empty())
                template_error("ENDIF statement encountered without IF statement", m_template_line, line);
            stack.pop_back();
            break;
        case SVF_JAM2_ERROR:
            if (used()) template_error(line.size() > 6 ? line.substr(6) : std::string(), m_template_line, line);
            break;
        }
    }
    m_template_line = 0;
    const bool read_whole = !template_file.bad();
    template_file.exceptions(std::ios_base::goodbit);
    if (result && read_whole && !stack.empty())
        template_error("unterminated block (IF statement without ENDIF)", stack.back().line_number, stack.back().line);
    return result;
}

bool PGMIO_JAM::jam2_get_statement_type(std::string line, SVF_JAM2_STATEMENT_TYPE* kind) {
    if (line.empty()) {
        *kind = SVF_JAM2_EMPTY;
        return true;
    }
    const std::string_view word = std::string_view(line).substr(0, line.find(k_blank));
    if (word == "#GENERATE") *kind = SVF_JAM2_GENERATE;
    else if (word == "#IF") *kind = SVF_JAM2_IF;
    else if (word == "#ELSE") *kind = SVF_JAM2_ELSE;
    else if (word == "#ENDIF") *kind = SVF_JAM2_ENDIF;
    else if (word == "#ERROR") *kind = SVF_JAM2_ERROR;
    else if (!word.empty() && word.front() == '#') template_error("unrecognized control statement", m_template_line, line);
    else *kind = SVF_JAM2_TEXT;
    return true;
}

bool PGMIO_JAM::jam2_process_generate(std::string line, int flags, PGMIO_JTAG_UNI_ENGINE* engine,
                                      std::ostream& out) {
    // The section name is what follows the last blank, exactly: a line
    // without a blank or ending in one names no section, and anything after
    // the name makes it unknown.
    const size_t blank = line.rfind(k_blank);
    const std::string name = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (name.empty()) template_error("type not specified in GENERATE statement", m_template_line, line);

    if (name == "LEGAL") {
        pgmio_jam_write_legal_text(out, "'");
        return true;
    }
    if (name == "NOTES") {
        jam2_generate_notes(flags, out);
        return true;
    }
    for (const PLAIN_SECTION& section : k_plain_sections)
        if (name == section.name) return (this->*section.member)(out);
    if (name == "TRENN") return jam2_generate_trenn_data(out);
    for (const VECTOR_SECTION& section : k_vector_sections) {
        if (name != section.name) continue;
        svf_mode = section.svf_mode;
        out_stream = &out;
        return create_vectors();
    }

    if (name == "UNI_ENGINE_ACT") return need_engine(engine, m_template_line, line)->jam2_gen_act();
    if (name == "UNI_ENGINE_DEV_DATA") {
        PGMIO_JTAG_UNI_ENGINE* uni = need_engine(engine, m_template_line, line);
        if (!uni->jam2_gen_dev_data()) return false;
        // The serial flash database of an engine device that loads the
        // flash itself; its refusal fails the file like any section's.
        if ((flags & JAM_CHAIN_SFL) == 0 && uni->is_gen_mask_set(1)) {
            out_stream = &out;
            return generate_sfl_flash_database();
        }
        return true;
    }
    if (name == "UNI_ENGINE_TEMP_DATA") return need_engine(engine, m_template_line, line)->jam2_gen_temp_data();
    if (name == "UNI_ENGINE_PROC_LIST") return need_engine(engine, m_template_line, line)->jam2_gen_proc_list();
    for (const ENGINE_MAIN_SECTION& section : k_engine_main_sections)
        if (name == section.name) return need_engine(engine, m_template_line, line)->jam2_gen_proc_main(section.type);
    if (name == "UNI_ENGINE_PROC_MAIN_FUSE") {
        PGMIO_JTAG_UNI_ENGINE* uni = need_engine(engine, m_template_line, line);
        // A refused procedure has posted its message: the file fails there.
        for (const PGMALGO_ENGINE_TYPE type : k_engine_fuse_types)
            if (!uni->jam2_gen_proc_main(type)) return false;
        return true;
    }
    if (name == "UNI_ENGINE_PROC_SUB") return need_engine(engine, m_template_line, line)->jam2_gen_proc_sub();

    template_error("unrecognized type in GENERATE statement", m_template_line, line);
}

bool PGMIO_JAM::jam2_process_if(std::string line, int flags, PGMIO_JTAG_UNI_ENGINE* engine, bool* result) {
    // The condition: the line from its first blank on, from its first letter.
    const size_t blank = line.find(k_blank);
    std::string_view text;
    if (blank != std::string::npos) text = std::string_view(line).substr(blank);
    const size_t start = first_letter(text);
    if (start == std::string_view::npos) template_error("condition not specified for IF statement", m_template_line, line);
    text.remove_prefix(start);

    // Words joined by " | ", taken from the front.
    bool value = false;
    while (!text.empty()) {
        std::string_view word;
        const size_t bar = text.find('|');
        if (bar != std::string_view::npos) {
            const size_t letter = first_letter(text);
            if (letter == std::string_view::npos || letter > bar)
                template_error("invalid condition for IF statement", m_template_line, line);
            word = cut_after_last_letter_or_digit(text.substr(letter, bar - letter));
            // The word, the bar and the blank after it.
            text.remove_prefix(std::min(text.size(), bar + 2));
        } else {
            size_t first = 0;
            while (first < text.size() && !is_letter_or_digit(text[first])) ++first;
            if (first == text.size()) template_error("first_valid_char > -1", m_template_line, line);
            word = cut_after_last_letter_or_digit(text.substr(first));
            text = {};
        }

        if (word == "CHIPTEST") {
            value = cfg_is_on("pgmio_chiptest", false);
            continue;
        }
        bool known = false;
        for (const FLAG_WORD& w : k_flag_words) {
            if (word != w.word) continue;
            known = true;
            if ((flags & w.flag) != 0) value = true;
        }
        for (const ACTION_WORD& w : k_action_words) {
            if (word != w.word) continue;
            known = true;
            if (need_engine(engine, m_template_line, line)->is_action_mask_set(w.mask)) value = true;
        }
        if (known) continue;
        bool truth = false;
        if (word == "SFL_ENHANCED") truth = (flags & JAM_CHAIN_SFL) != 0 && cfg_user_ini_is_on(79);
        else if (word == "MARROWICK") truth = (flags & JAM_CHAIN_MARROWICK) != 0 && !speed_mode_image;
        else if (word == "MARROWICK_SPEED_MODE") truth = (flags & JAM_CHAIN_MARROWICK) != 0 && speed_mode_image;
        else if (word == "CHECKSUM") truth = jam_read_checksum_flag;
        else if (word == "UNI_ENGINE") truth = (flags & JAM_CHAIN_UNI_ENGINE) != 0;
        else template_error("invalid condition for IF statement", m_template_line, line);
        if (truth) value = true;
    }
    *result = value;
    return true;
}
