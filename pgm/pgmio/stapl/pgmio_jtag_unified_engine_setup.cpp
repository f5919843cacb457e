// The unified JTAG engine's setup: every operation key of every algorithm
// element gets an algorithm object of the library, which writes its main
// procedure and sub-procedures into a temporary procedure file (one file per
// object; a further key of an object already in use adds a child engine
// element and writes nothing). The parameter declarations of all procedures
// go to the data file, the APIs, actions and optional steps are collected,
// and the API procedure library's blocks in use are copied into the data and
// API procedure files.
//
// Every temporary file is taken through get_temp_file_name, so the engine
// removes whatever a failed or unfinished setup leaves behind, and written
// through the side folder's descriptor (open_temp_file).
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "pgmio_format.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"
#include "pgmio_xml_enum_export.h"
#include "streamkit/streamkit.h"

namespace {

// Posts that a temporary file of the setup cannot be written. A name that
// could not even be created stands for the temporary folder.
void post_temp_file_error(const std::string& path) {
    const std::string shown = path.empty() ? gen_get_temp_path() : path;
    pgmio_debug(2, "Fail to open %s", shown.c_str());
    pgmio_post_file_io_error(shown);
}

}  // namespace

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup(std::basic_ostream<char>* outfp, SVFE_CONVERSION_MODE mode, bool compress) {
    if (outfp == nullptr) UNI_ENGINE_INTERNAL_ERROR("outfp");
    m_outfp = outfp;
    m_conversion_mode = mode;
    m_compress = compress;
    pgmio_debug(2, "UNI_ENGINE: setup");

    // The result is kept: after a failure the generation sections refuse,
    // so no file is written from half a setup.
    m_setup_ok = false;
    for (size_t i = 0; i < m_algo_elements.size(); ++i) {
        const std::map<std::string, PGMALGO_ENGINE_TYPE>& keys = *m_algo_elements[i]->get_engine_key_to_type_map();
        pgmio_debug(2, "UNI_ENGINE: element[%d] engine_key size %d", static_cast<int>(i),
                    static_cast<int>(keys.size()));
        // The later keys and elements are skipped after a failure; what was
        // collected so far stays in the engine.
        for (const auto& [key, type] : keys)
            if (!jam2_setup_key(static_cast<uint32_t>(i), key, type)) return false;
    }
    m_setup_ok = jam2_setup_files();
    return m_setup_ok;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_key(uint32_t index, const std::string& key, PGMALGO_ENGINE_TYPE type) {
    pgmio_debug(2, "UNI_ENGINE: setup \t+ %s (%s)", key.c_str(), PGMALGO_STRING::get_engine_type_name(type));
    PGMALGO_ELEMENT* element = m_algo_elements[index];

    // A further action of an object already in use: its procedures are
    // written already.
    const uint32_t parent = find_jam_element(key);
    if (parent != k_no_index) {
        const std::unique_ptr<PGMALGO_DB_INFO> info(PGMALGO::get_algo_db_info(key));
        add_jam_element(parent, element, type, "", "", info != nullptr ? info->get_action_name() : "", "");
        return true;
    }

    const std::string proc_file = get_temp_file_name("jam");
    HTL_ZOFSTREAM out;
    if (!open_temp_file(out, proc_file, false)) {
        post_temp_file_error(proc_file);
        return false;
    }

    const std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object(
        key, &m_algo_elements, index, nullptr, type, PGMALGO_API_STAPL, nullptr, nullptr, 0, &out));
    if (algo == nullptr) UNI_ENGINE_INTERNAL_ERROR("algo");

    out << "#GENERATE PROC_HEADER_" << algo->get_object_name() << "\n";
    bool ok = algo->check();
    if (ok) ok = algo->generate();
    algo->finish(ok);
    out << "ENDPROC;\n";

    if (ok) {
        const uint32_t added = add_jam_element(k_no_index, element, type, algo->get_object_name(),
                                               algo->get_object_jstr(), algo->get_action_name(), proc_file);
        // The engine owns the tree from here on (released by the destructor);
        // the list has room for it before it is taken, so that no failed
        // allocation falls between.
        algo->clear_active_proc();
        m_procs.reserve(m_procs.size() + 1);
        PGMALGO_INFO_PROC* main = algo->take_main_proc();
        if (main == nullptr) UNI_ENGINE_INTERNAL_ERROR("proc");
        add_proc(main);
        ok = jam2_setup_procs(algo.get(), main->get_proc_list(), out);
        if (ok) {
            if (m_data_file.empty()) m_data_file = get_temp_file_name("jam");
            // Rewritten with the declarations of every procedure listed so
            // far, so it always matches the procedure list.
            HTL_ZOFSTREAM data;
            ok = open_temp_file(data, m_data_file, false);
            if (ok) {
                jam2_setup_params(data);
                data.close();
                ok = !data.fail();
                jam2_setup_apis();
                jam2_setup_actions(added, algo->get_action_map(), algo->get_action_optional_flags());
            }
            if (!ok) post_temp_file_error(m_data_file);
        }
    }
    out.close();
    pgmio_debug(2, "Write algo to %s", proc_file.c_str());
    // A procedure file that could not be written completely fails too.
    if (ok && out.fail()) {
        post_temp_file_error(proc_file);
        ok = false;
    }
    return ok;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_procs(PGMALGO* algo, std::vector<PGMALGO_INFO_PROC*>* proc_list,
                                             std::ostream& out) {
    if (algo == nullptr || proc_list == nullptr) UNI_ENGINE_INTERNAL_ERROR("algo && proc_list");
    for (PGMALGO_INFO_PROC* proc : *proc_list) {
        // A name met before is written once, at its first place; later
        // occurrences are listed, flagged, and not descended into.
        const bool written = match_proc(proc);
        proc->set_duplicate(written);
        add_proc(proc);
        if (written) continue;
        if (!jam2_do_proc(algo, proc, out)) UNI_ENGINE_INTERNAL_ERROR("status");
        if (!jam2_setup_procs(algo, proc->get_proc_list(), out)) return false;
    }
    return true;
}

void PGMIO_JTAG_UNI_ENGINE::jam2_setup_params(std::ostream& out) {
    // Declarations of the procedures listed since the last pass are added
    // to the text; flagged duplicates and short names declared already are
    // left out, since a STAPL identifier may be declared only once.
    std::ostringstream added;
    std::vector<PGMALGO_PARAM*> fresh;
    for (size_t i = m_setup_procs_done; i < m_procs.size(); ++i) {
        PGMALGO_INFO_PROC* proc = m_procs[i];
        if (proc->is_duplicate()) continue;
        fresh.clear();
        for (PGMALGO_PARAM* param : *proc->get_param_list())
            if (!param->is_excluded() && m_declared_jstrs.insert(param->get_jstr()).second) fresh.push_back(param);
        jam2_do_param(&fresh, added);
    }
    m_param_text += added.str();
    out.write(m_param_text.data(), static_cast<std::streamsize>(m_param_text.size()));
}

void PGMIO_JTAG_UNI_ENGINE::jam2_setup_apis() {
    // add_apis keeps the first short name of a name, so the procedures
    // passed before add nothing new.
    for (size_t i = m_setup_procs_done; i < m_procs.size(); ++i) add_apis(m_procs[i]->get_api_list());
    m_setup_procs_done = m_procs.size();
}

void PGMIO_JTAG_UNI_ENGINE::jam2_setup_actions(
    uint32_t index, const std::map<std::string, std::string>* actions,
    const std::map<std::string, std::vector<std::string>>* action_optional_flags) {
    if (actions == nullptr) UNI_ENGINE_INTERNAL_ERROR("actions");
    if (action_optional_flags == nullptr) UNI_ENGINE_INTERNAL_ERROR("action_optional_flags");
    if (index >= m_jam_elements.size()) UNI_ENGINE_INTERNAL_ERROR("jam_element_index < m_jam_elements.size()");
    std::map<std::string, std::string>& element_actions = m_jam_elements[index].m_action_map;
    for (const auto& [action, proc_id] : *actions) {
        // One action is carried out by one procedure, in the element and in
        // the whole file.
        const auto d_iter = element_actions.emplace(action, proc_id).first;
        if (d_iter->second.compare(proc_id) != 0)
            UNI_ENGINE_INTERNAL_ERROR("(*iter).second.compare((*d_iter).second) == 0");
        const auto a_iter = m_action_map.emplace(action, proc_id).first;
        if (a_iter->second.compare(proc_id) != 0)
            UNI_ENGINE_INTERNAL_ERROR("(*iter).second.compare((*a_iter).second) == 0");
    }
    // The first list of steps of an action stays.
    for (const auto& [action, steps] : *action_optional_flags) m_action_optional_steps.emplace(action, steps);
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_files() {
    if (m_apis.empty()) return true;
    if (m_data_file.empty()) m_data_file = get_temp_file_name("jam");
    if (m_api_proc_file.empty()) m_api_proc_file = get_temp_file_name("jam");

    HTL_ZOFSTREAM data;
    if (!open_temp_file(data, m_data_file, true)) {
        post_temp_file_error(m_data_file);
        return false;
    }
    HTL_ZOFSTREAM procs;
    if (!open_temp_file(procs, m_api_proc_file, false)) {
        post_temp_file_error(m_api_proc_file);
        return false;
    }

    // The procedures name the library's APIs in their USES lists: without
    // the library the file would call procedures it never defines.
    const std::string library = api_library_path();
    if (!jam2_filter_api(library, data, procs) && data.good() && procs.good()) {
        pgmio_post_file_io_error(library);
        return false;
    }
    data.close();
    procs.close();
    if (data.fail()) {
        post_temp_file_error(m_data_file);
        return false;
    }
    if (procs.fail()) {
        post_temp_file_error(m_api_proc_file);
        return false;
    }
    return true;
}
