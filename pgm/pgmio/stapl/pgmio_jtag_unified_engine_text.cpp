// The unified JTAG engine's directive lines: the procedure-file form of a
// library procedure, parameter declarations, the statement type of a line,
// "#IF" conditions on the APIs in use, and the filter that copies the API
// procedure library's blocks in use.
//
// These are the engine's own small directive language; the STAPL template
// filter has a richer one and shares no code with this file.
#include <algorithm>
#include <string>

#include "basekit/basekit.h"
#include "pgmio_fstream.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"
#include "pgmio_stapl_template_folder.h"

namespace {

constexpr const char* k_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* k_letters_digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

bool PGMIO_JTAG_UNI_ENGINE::jam2_do_proc(PGMALGO* algo, PGMALGO_INFO_PROC* proc, std::ostream& out) {
    if (algo == nullptr || proc == nullptr) UNI_ENGINE_INTERNAL_ERROR("algo && proc");
    algo->set_active_proc(proc);
    out << "#GENERATE PROC_HEADER_" << proc->get_name() << "\n";
    // The object writes the body into the stream it was created with: the
    // procedure file that `out` is.
    const bool ok = algo->write_proc(proc->get_name(), *proc->get_entry_list());
    out << "ENDPROC;\n";
    algo->clear_active_proc();
    return ok;
}

void PGMIO_JTAG_UNI_ENGINE::jam2_do_param(const std::vector<PGMALGO_PARAM*>* params, std::ostream& out) {
    if (params == nullptr) UNI_ENGINE_INTERNAL_ERROR("param_list");
    for (const PGMALGO_PARAM* param : *params) {
        if (param->is_excluded()) continue;
        switch (param->get_type()) {
        case 0:
            out << "INTEGER " << param->get_jstr() << " = 0;\n";
            break;
        case 2:
            out << "BOOLEAN " << param->get_jstr() << " = 0;\n";
            break;
        case 3:
            out << "BOOLEAN " << param->get_jstr() << "[" << param->get_array_size() << "];\n";
            break;
        default:
            UNI_ENGINE_INTERNAL_ERROR("Unsupported param type in jam2_do_param function");
        }
    }
}

PGMIO_JTAG_UNI_ENGINE::PGMIO_JAM_ST_TYPE PGMIO_JTAG_UNI_ENGINE::jam2_get_statement_type(
    const std::string& line) const {
    if (line.empty()) return ST_TEXT;
    const std::string keyword = line.substr(0, line.find(' '));
    if (keyword == "#IF") return ST_IF;
    if (keyword == "#ENDIF") return ST_ENDIF;
    if (keyword == "#JSTR") return ST_JSTR;
    if (keyword == "#GENERATE") return ST_GENERATE;
    if (line[0] == '#') UNI_ENGINE_INTERNAL_ERROR("Unrecognized JAM control statement");
    return ST_TEXT;
}

void PGMIO_JTAG_UNI_ENGINE::jam2_process_if(const std::string& line, bool& data, bool& proc) const {
    data = false;
    proc = false;
    // The condition list: from the first letter after the keyword. An "#IF"
    // without a condition has none.
    const size_t blank = line.find(' ');
    const size_t first = blank == std::string::npos ? std::string::npos : line.find_first_of(k_letters, blank);
    if (first == std::string::npos) UNI_ENGINE_INTERNAL_ERROR("Unsupported statement in jam2_api");
    std::string list = line.substr(first);
    while (!list.empty() && !data && !proc) {
        std::string name;
        const size_t bar = list.find('|');
        if (bar != std::string::npos) {
            // The word before the "|", from its first letter, cut after its
            // last letter or digit; then drop the word, the "|" and the
            // blank after it.
            const size_t start = list.find_first_of(k_letters);
            if (start == std::string::npos || start >= bar) UNI_ENGINE_INTERNAL_ERROR("Unsupported statement in jam2_api");
            name = list.substr(start, bar - start);
            name.erase(name.find_last_of(k_letters_digits) + 1);
            list.erase(0, std::min(bar + 2, list.size()));
        } else {
            const size_t start = list.find_first_of(k_letters_digits);
            if (start != std::string::npos) name = list.substr(start);
            list.clear();
        }
        data = match_api(name, true);
        if (!data) proc = match_api(name, false);
    }
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_filter_api(const std::string& library, std::ostream& data_out,
                                            std::ostream& proc_out) const {
    std::brisko_ifstream in;
    in.open(library.c_str(), std::ios_base::in, PGMIO_SHARE_DENY_NONE);
    if (!in.is_open()) return false;
    bool data = false;
    bool proc = false;
    std::string line;
    while (std::getline(in, line)) {
        switch (jam2_get_statement_type(line)) {
        case ST_IF:
            jam2_process_if(line, data, proc);
            break;
        case ST_ENDIF:
            data = false;
            proc = false;
            break;
        case ST_JSTR:
            break;
        case ST_GENERATE:
            UNI_ENGINE_INTERNAL_ERROR("Unsupported statement in jam2_api");
        case ST_TEXT:
            if (data)
                data_out << line << '\n';
            else if (proc)
                proc_out << line << '\n';
            break;
        }
    }
    return !in.bad() && data_out.good() && proc_out.good();
}

// The one place of the STAPL templates and the API procedure library.
std::string PGMIO_JTAG_UNI_ENGINE::api_library_path() { return pgmio_stapl_template_folder() + "/jam2_api.jam"; }
