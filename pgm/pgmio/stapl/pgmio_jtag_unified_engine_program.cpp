// The unified JTAG engine's program side: the ACTION statements, the
// procedure-identifier list of the main procedure, the main statements per
// engine type, the action procedures, the library procedure headers and the
// copies of the procedure, API and flash API files; the expansion of header
// directives in procedure files.
//
// Callers: the STAPL template filter's UNI_ENGINE_* sections
// (PGMIO_JAM::jam2_process_generate).
//
// Identifiers come from the library's short-name registry. An identifier
// that was never registered (a section run before the one that registers
// it, or bad library data) would be written empty and give a file that no
// player reads: it is an internal error instead.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "algolib/algolib.h"
#include "pathkit/pathkit.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"

namespace {

const std::string k_act_prefix = "DO_UNI_ACT_";
const std::string k_bool_act_prefix = "BOOL_DO_UNI_ACT_";
const std::string k_header_prefix = "PROC_HEADER_";
constexpr const char* k_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// An identifier or name about to be written: never empty.
const std::string& written(const std::string& jstr) {
    if (jstr.empty()) UNI_ENGINE_INTERNAL_ERROR("!jstr.empty()");
    return jstr;
}

// The identifier registered for `name`; an internal error when none is.
std::string registered(const std::string& name) {
    return written(PGMALGO_DYN_JSTR::get_instance()->find_jstr(name, true));
}

// "<id>[, <step id> OPTIONAL]...": the procedures of action `action`,
// registering the action's and its optional steps' procedure names.
std::string action_proc_list(const std::string& action,
                             const std::map<std::string, std::vector<std::string>>& optional_steps) {
    PGMALGO_DYN_JSTR* names = PGMALGO_DYN_JSTR::get_instance();
    std::string list = written(names->register_jstr(k_act_prefix + written(action), false, false));
    const auto steps = optional_steps.find(action);
    if (steps != optional_steps.end())
        for (const std::string& step : steps->second)
            list += ", " + written(names->register_jstr(k_act_prefix + written(step), true, false)) + " OPTIONAL";
    return list;
}

// The action procedure of `action`: it sets the action's selection
// variable.
void write_action_proc(std::ostream& out, const std::string& action) {
    const std::string id = registered(k_act_prefix + action);
    out << "PROCEDURE " << id << " USES TEMP_DATA;\n";
    pgmio_debug(2, "\t+ %s (%s%s)", id.c_str(), k_act_prefix.c_str(), action.c_str());
    out << registered(k_bool_act_prefix + action) << " = 1;\n"
        << "ENDPROC;\n";
}

// The five main statements of one call of procedure `proc` for the device
// at reversed position `v` of `n`, under the action condition `cond`.
void write_main_statements(std::ostream& out, size_t n, uint32_t v, const std::string& cond,
                           const std::string& proc) {
    const std::string k = std::to_string(n - 1);
    const std::string pos = std::to_string(v);
    const std::string guard = "IF ((V42 == 0) && " + cond + ") THEN ";
    out << "J3[" << k << "..0] = A29[" << k << "..0];\n"
        << "V439 = " << pos << ";\n"
        << guard << "J3[" << pos << "] = 1;\n"
        << guard << "CALL " << written(proc) << ";\n"
        << guard << "J3[" << pos << "] = 0;\n";
}

}  // namespace

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_act() {
    if (!gen_ready()) return false;
    pgmio_debug(2, "UNI_ENGINE: gen_act");
    // Each action once, at its first occurrence: a custom action met twice
    // (two elements, or an element and a map entry) would give the file two
    // ACTION statements of one name, which players refuse. The registry
    // gives one identifier per name, so the statements would be identical.
    std::set<std::string> done;
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        if (e.m_action_bits != 0) continue;
        if (!done.insert(e.m_action_name).second) continue;
        const std::string list = action_proc_list(e.m_action_name, m_action_optional_steps);
        pgmio_debug(2, "\t+ %s (%s)", e.m_action_name.c_str(), list.c_str());
        *m_outfp << "ACTION " << e.m_action_name << " = " << list << ", L27;\n";
    }
    for (const auto& [action, proc] : m_action_map) {
        if (!done.insert(action).second) continue;
        const std::string list = action_proc_list(action, m_action_optional_steps);
        pgmio_debug(2, "\t+ %s (%s, %s)", action.c_str(), list.c_str(), proc.c_str());
        *m_outfp << "ACTION " << action << " = " << list << ", L27;\n";
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_list() {
    if (!gen_ready()) return false;
    pgmio_debug(2, "UNI_ENGINE: gen_proc_list");
    std::string line;
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        if (e.m_is_child) continue;
        pgmio_debug(2, "\t+ %s", e.m_object_jstr.c_str());
        line += written(e.m_object_jstr) + ", ";
    }
    for (const auto& [action, proc] : m_action_map) {
        pgmio_debug(2, "\t+ %s", proc.c_str());
        line += written(proc) + ", ";
    }
    for (const JSTR_MAP_ELEMENT& api : m_apis) {
        const std::string jstr = find_api_jstr(api);
        pgmio_debug(2, "\t+ %s (%s)", api.get_name().c_str(), jstr.c_str());
        line += jstr + ", ";
    }
    *m_outfp << line << "\n";
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_main(PGMALGO_ENGINE_TYPE type) {
    if (!gen_ready()) return false;
    pgmio_debug(2, "UNI_ENGINE: gen_proc_main for %s", PGMALGO_STRING::get_engine_type_name(type));
    static const struct {
        uint32_t bit;
        const char* variable;
    } k_action_variables[] = {{0x1, "V101"}, {0x2, "V103"}, {0x4, "V102"}, {0x8, "V108"}, {0x10, "V100"}};

    // The reversed positions already served for this type: only the first
    // engine element of each algorithm element gets main statements. One
    // entry per position, so devices of any distance apart never collide.
    const size_t n = m_algo_elements.size();
    const auto reversed = [n](const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e) {
        const uint32_t position = e.m_algo_element->get_position();
        if (position >= n) UNI_ENGINE_INTERNAL_ERROR("position < m_algo_elements.size()");
        return static_cast<uint32_t>(n - 1 - position);
    };
    // A device's configuration runs for the actions of all its work: its
    // flash, key or fuse work needs the image (the flash or fuse helper)
    // running, as the SVF run configures the device before that work, so
    // the work finds it on a freshly powered chain too.
    std::vector<uint32_t> device_bits(n, 0);
    if (type == PGMALGO_ENGINE_TYPE_SRAM)
        for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements)
            if (!e.m_object_name.empty()) device_bits[reversed(e)] |= e.m_action_bits;
    std::vector<bool> handled(n, false);
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        if (e.m_object_name.empty() || e.m_engine_type != type) continue;
        const uint32_t v = reversed(e);
        if (handled[v]) continue;
        handled[v] = true;

        std::vector<std::string> conditions;
        if (e.m_action_bits != 0) {
            const uint32_t bits = e.m_action_bits | device_bits[v];
            for (const auto& a : k_action_variables)
                if ((bits & a.bit) != 0) conditions.emplace_back(a.variable);
        } else {
            conditions.push_back(registered(k_bool_act_prefix + e.m_action_name));
            for (const uint32_t child : e.m_child_indices) {
                if (child >= m_jam_elements.size()) UNI_ENGINE_INTERNAL_ERROR("*child_index < m_jam_elements.size()");
                conditions.push_back(registered(k_bool_act_prefix + m_jam_elements[child].m_action_name));
            }
        }
        if (conditions.empty()) UNI_ENGINE_INTERNAL_ERROR("act_flag_list.size() > 0");
        std::string cond = conditions[0];
        if (conditions.size() > 1) {
            cond = "(" + conditions[0];
            for (size_t i = 1; i < conditions.size(); ++i) cond += "||" + conditions[i];
            cond += ")";
        }
        write_main_statements(*m_outfp, n, v, cond, e.m_object_jstr);
        for (const auto& [action, proc] : e.m_action_map)
            write_main_statements(*m_outfp, n, v, registered(k_bool_act_prefix + action), proc);
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_sub() {
    if (!gen_ready()) return false;
    pgmio_debug(2, "UNI_ENGINE: gen_proc_sub");
    // The flash API procedures come from the device data section: expanded
    // after this one, they would never reach the file that names them.
    for (const PGMALGO_ELEMENT* algo : m_algo_elements)
        if (algo->get_flash_count() > 0 && m_flash_api_file.empty())
            UNI_ENGINE_INTERNAL_ERROR("!m_flash_api_file.empty()");
    // Action procedures, each action once (see jam2_gen_act), and the step
    // procedures of every action whose ACTION statement lists steps, each
    // step once: a step procedure missing or defined twice would make the
    // file one no player accepts.
    std::set<std::string> done;
    std::set<std::string> steps_done;
    const auto write_steps = [&](const std::string& action) {
        const auto steps = m_action_optional_steps.find(action);
        if (steps == m_action_optional_steps.end()) return;
        for (const std::string& step : steps->second) {
            if (!steps_done.insert(step).second) continue;
            const std::string id = registered(k_act_prefix + step);
            *m_outfp << "PROCEDURE " << id << " USES TEMP_DATA;\n";
            pgmio_debug(2, "\t+ %s (%s%s)", id.c_str(), k_act_prefix.c_str(), step.c_str());
            *m_outfp << written(step) << " = 1;\n"
                     << "ENDPROC;\n";
        }
    };
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        if (e.m_object_name.empty() || e.m_action_bits != 0) continue;
        if (!done.insert(e.m_action_name).second) continue;
        write_action_proc(*m_outfp, e.m_action_name);
        write_steps(e.m_action_name);
    }
    for (const auto& [action, proc] : m_action_map) {
        if (!done.insert(action).second) continue;
        write_action_proc(*m_outfp, action);
        write_steps(action);
    }

    jam2_build_proc_headers();

    // Every copy runs (each removes its file); the section holds only when
    // all of them did.
    bool ok = true;
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        if (e.m_object_name.empty() || e.m_is_child) continue;
        pgmio_debug(2, "\t+ %s (%s)", e.m_proc_file.c_str(), e.m_object_name.c_str());
        ok = jam2_filter_and_remove_proc(e.m_proc_file) && ok;
    }
    if (!m_apis.empty()) {
        pgmio_debug(2, "\t+ API (%s)", m_api_proc_file.c_str());
        ok = copy_and_remove_file(m_api_proc_file) && ok;
        m_api_proc_file.clear();
    }
    if (!m_flash_api_file.empty() && FIO_FILE_SYSTEM::exists(FIO_PATH(m_flash_api_file))) {
        pgmio_debug(2, "\t+ API (%s)", m_flash_api_file.c_str());
        ok = copy_and_remove_file(m_flash_api_file) && ok;
        m_flash_api_file.clear();
    }
    return ok;
}

void PGMIO_JTAG_UNI_ENGINE::jam2_build_proc_headers() {
    pgmio_debug(2, "\t+ Create Header");
    m_header_procs.clear();
    for (PGMALGO_INFO_PROC* proc : m_procs) {
        if (proc->is_duplicate()) continue;
        std::string header = "PROCEDURE " + written(proc->get_jstr()) + " USES DEVICE_DATA, TEMP_DATA";
        pgmio_debug(2, "\t\t%s %s", proc->get_name().c_str(), proc->get_jstr().c_str());
        for (PGMALGO_INFO_PROC* sub : *proc->get_proc_list()) {
            pgmio_debug(2, "\t\t\t(p) %s (%s)", sub->get_name().c_str(), sub->get_jstr().c_str());
            header += ", " + written(sub->get_jstr());
        }
        for (const JSTR_MAP_ELEMENT& api : *proc->get_api_list()) {
            const std::string jstr = find_api_jstr(api);
            pgmio_debug(2, "\t\t\t(a) %s (%s)", api.get_name().c_str(), jstr.c_str());
            header += ", " + jstr;
        }
        proc->set_header(header + ";\n");
        m_header_procs.emplace(proc->get_name(), proc);
    }
}

void PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_header(const std::string& name) {
    const auto found = m_header_procs.find(name);
    if (found == m_header_procs.end()) UNI_ENGINE_INTERNAL_ERROR("found_proc");
    *m_outfp << found->second->get_header();
}

void PGMIO_JTAG_UNI_ENGINE::jam2_process_generate(const std::string& line) {
    // The argument from its first letter after the keyword's blank; every
    // cut stays within the line.
    const size_t blank = line.find(' ');
    const size_t first = blank == std::string::npos ? std::string::npos : line.find_first_of(k_letters, blank);
    if (first == std::string::npos) UNI_ENGINE_INTERNAL_ERROR("!end.empty()");
    if (line.compare(first, k_header_prefix.size(), k_header_prefix) != 0)
        UNI_ENGINE_INTERNAL_ERROR("Unsupported GENERATE statement");
    jam2_gen_proc_header(line.substr(first + k_header_prefix.size()));
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_filter_and_remove_proc(const std::string& path) {
    // A procedure file that is missing leaves the procedures it holds
    // undefined in the output: the copy fails.
    return read_lines_and_remove(path, [this](const std::string& line) {
        switch (jam2_get_statement_type(line)) {
        case ST_TEXT:
            m_outfp->write(line.data(), static_cast<std::streamsize>(line.size()));
            m_outfp->put('\n');
            break;
        case ST_GENERATE:
            jam2_process_generate(line);
            break;
        default:
            UNI_ENGINE_INTERNAL_ERROR("Unsupported statement in jam2_filter_and_remove_proc");
        }
    });
}
