// algolib: the algorithm objects of the stand-in (see algolib.h and
// docs/algolib.md). An object is built from the table's entry for its key:
// its main procedure and the tree of sub-procedures it calls, with short
// names from the process registry. API type 1 writes STAPL procedure
// bodies, API type 2 SVF scans.
#include <ostream>
#include <set>

#include "algolib/algolib.h"
#include "algolib/algolib_table.h"

// ---- Defaults of the base -----------------------------------------------------------

PGMALGO::~PGMALGO() = default;
bool PGMALGO::check() { return false; }
bool PGMALGO::generate() { return false; }
void PGMALGO::finish(bool) {}
bool PGMALGO::write_proc(const std::string&, std::vector<uint64_t>) { return false; }

namespace {

// Entry encoding: opcode in bits 63-56, operand A in bits 55-32, operand B
// in bits 31-0.
enum : uint64_t {
    OP_CALL_PROC = 1,    // CALL of sub-procedure A of the procedure
    OP_CALL_API = 2,     // CALL of API A of the procedure
    OP_SET_PARAM = 3,    // parameter A (Boolean or Boolean array element 0) = B & 1
    OP_READ_DEVICE = 4,  // integer parameter A = J<B>[0] (B 0 or 1: the device arrays)
};

uint64_t entry(uint64_t op, uint64_t a, uint64_t b) { return op << 56 | (a & 0xFFFFFF) << 32 | (b & 0xFFFFFFFF); }

class ALGOLIB_ALGO : public PGMALGO {
public:
    ALGOLIB_ALGO(std::shared_ptr<const ALGOLIB_TABLE> table, const ALGOLIB_KEY& key, std::string key_text,
                 const std::vector<PGMALGO_ELEMENT*>* elements, uint32_t index, PGMALGO_ENGINE_TYPE type,
                 uint32_t api_type, long frequency, std::ostream* out)
        : m_table(std::move(table)), m_elements(elements), m_index(index), m_api_type(api_type), m_out(out) {
        PGMALGO_DYN_JSTR* names = PGMALGO_DYN_JSTR::get_instance();
        const ALGOLIB_OBJECT& object = m_table->objects.at(key.object);
        m_object_name = key.object;
        m_object_jstr = names->register_jstr(key.object, false, false);
        m_action_name = key.action;
        std::set<std::string> path{key.object};
        m_main_proc = build(key.object, m_object_jstr, object.main, path);
        for (const auto& [action, proc] : object.actions)
            m_action_map[action] = names->register_jstr(proc, false, false);
        for (const auto& [action, steps] : object.optional) {
            std::vector<std::string>& ids = m_optional_flags[action];
            for (const std::string& s : steps) ids.push_back(names->register_jstr(s, false, false));
        }
        m_run.key = std::move(key_text);
        m_run.type = type;
        m_run.index = index;
        m_run.api_type = api_type;
        m_run.frequency = frequency;
        m_run.flags = (*elements)[index]->m_flags;
        m_run_index = algolib_hook_record_run(m_run);
    }

    bool check() override {
        m_run.checked = true;
        algolib_hook_update_run(m_run_index, m_run);
        return !algolib_hook_fails_check(m_run.key);
    }

    bool generate() override {
        m_run.generated = true;
        algolib_hook_update_run(m_run_index, m_run);
        if (algolib_hook_fails_generate(m_run.key)) return false;
        if (m_api_type == PGMALGO_API_SVF) return write_svf();
        if (m_main_proc == nullptr) return false;
        return write_body(*m_main_proc, *m_main_proc->get_entry_list());
    }

    void finish(bool ok) override {
        m_run.finished = true;
        m_run.finish_ok = ok;
        algolib_hook_update_run(m_run_index, m_run);
    }

    bool write_proc(const std::string& name, std::vector<uint64_t> entries) override {
        PGMALGO_INFO_PROC* proc = m_active_proc;
        if (proc == nullptr || proc->get_name() != name) proc = find(m_main_proc, name);
        if (proc == nullptr) return false;
        return write_body(*proc, entries);
    }

private:
    // A procedure and, depth first, the procedures it calls; a call back into
    // a procedure on the current path is left out.
    PGMALGO_INFO_PROC* build(const std::string& name, const std::string& jstr, const ALGOLIB_PROC& def,
                             std::set<std::string>& path) {
        PGMALGO_DYN_JSTR* names = PGMALGO_DYN_JSTR::get_instance();
        auto* proc = new PGMALGO_INFO_PROC(name, jstr);
        uint32_t n_params = 0;
        for (const ALGOLIB_PARAM& p : def.params) {
            const uint32_t i = n_params++;
            proc->get_param_list()->push_back(new PGMALGO_PARAM(static_cast<PGMALGO_PARAM_TYPE>(p.type), p.name,
                                                                names->register_jstr(p.name, false, false), p.size,
                                                                p.exclude, false, false));
            if (p.exclude) continue;  // never declared, so never used
            if (p.type == PGMALGO_PARAM_INTEGER)
                proc->get_entry_list()->push_back(entry(OP_READ_DEVICE, i, i % 2));
            else if (p.type == PGMALGO_PARAM_BOOLEAN || p.type == PGMALGO_PARAM_BOOLEAN_ARRAY)
                proc->get_entry_list()->push_back(entry(OP_SET_PARAM, i, 1));
        }
        for (const std::string& call : def.calls) {
            const auto sub = m_table->procs.find(call);
            if (sub == m_table->procs.end() || path.count(call)) continue;
            path.insert(call);
            proc->get_proc_list()->push_back(build(call, names->register_jstr(call, false, false), sub->second, path));
            path.erase(call);
            proc->get_entry_list()->push_back(entry(OP_CALL_PROC, proc->get_proc_list()->size() - 1, 0));
        }
        for (const std::string& api : def.apis) {
            const auto a = m_table->apis.find(api);
            if (a == m_table->apis.end()) continue;
            proc->get_api_list()->push_back(JSTR_MAP_ELEMENT(api, a->second.record_jstr));
            proc->get_entry_list()->push_back(entry(OP_CALL_API, proc->get_api_list()->size() - 1, 0));
        }
        return proc;
    }

    static PGMALGO_INFO_PROC* find(PGMALGO_INFO_PROC* proc, const std::string& name) {
        if (proc == nullptr) return nullptr;
        if (proc->get_name() == name) return proc;
        for (PGMALGO_INFO_PROC* sub : *proc->get_proc_list())
            if (PGMALGO_INFO_PROC* hit = find(sub, name)) return hit;
        return nullptr;
    }

    // One statement per entry; false (nothing more written) at an entry
    // that does not fit the procedure.
    bool write_body(PGMALGO_INFO_PROC& proc, const std::vector<uint64_t>& entries) {
        if (m_out == nullptr) return false;
        const auto& params = *proc.get_param_list();
        const auto& procs = *proc.get_proc_list();
        const auto& apis = *proc.get_api_list();
        for (uint64_t e : entries) {
            const uint64_t op = e >> 56;
            const size_t a = static_cast<size_t>(e >> 32 & 0xFFFFFF);
            const uint32_t b = static_cast<uint32_t>(e);
            switch (op) {
                case OP_CALL_PROC:
                    if (a >= procs.size()) return false;
                    *m_out << "CALL " << procs[a]->get_jstr() << ";\n";
                    break;
                case OP_CALL_API: {
                    if (a >= apis.size()) return false;
                    const auto api = m_table->apis.find(apis[a].get_name());
                    if (api == m_table->apis.end()) return false;
                    *m_out << "CALL " << api->second.jstr << ";\n";
                    break;
                }
                case OP_SET_PARAM:
                    if (a >= params.size() || params[a]->is_excluded()) return false;
                    if (params[a]->get_type() == PGMALGO_PARAM_BOOLEAN)
                        *m_out << params[a]->get_jstr() << " = " << (b & 1) << ";\n";
                    else if (params[a]->get_type() == PGMALGO_PARAM_BOOLEAN_ARRAY && params[a]->get_array_size() > 0)
                        *m_out << params[a]->get_jstr() << "[0] = " << (b & 1) << ";\n";
                    else
                        return false;
                    break;
                case OP_READ_DEVICE:
                    if (a >= params.size() || params[a]->is_excluded() ||
                        params[a]->get_type() != PGMALGO_PARAM_INTEGER || b > 1)
                        return false;
                    *m_out << params[a]->get_jstr() << " = J" << b << "[0];\n";
                    break;
                default:
                    return false;
            }
        }
        return static_cast<bool>(*m_out);
    }

    // Hex text of a scan image, most significant digit first.
    static std::string hex(const std::vector<bool>& bits) {
        static const char digits[] = "0123456789ABCDEF";
        const size_t n = (bits.size() + 3) / 4;
        std::string text(n, '0');
        for (size_t d = 0; d < n; ++d) {
            unsigned v = 0;
            for (size_t k = 0; k < 4; ++k)
                if (4 * d + k < bits.size() && bits[4 * d + k]) v |= 1u << k;
            text[n - 1 - d] = digits[v];
        }
        return text;
    }

    // The whole chain's SIR and SDR (the element nearest TDO at bit 0, every
    // other element in BYPASS), then RUNTEST.
    bool write_svf() {
        if (m_out == nullptr) return false;
        const std::vector<PGMALGO_ELEMENT*>& list = *m_elements;
        const size_t n = list.size();
        std::vector<bool> ir, dr;
        for (size_t p = 0; p < n; ++p) {
            const size_t k = n - 1 - p;
            const PGMALGO_ELEMENT* e = list[k];
            const uint32_t ir_length = e ? e->get_jtag_info().get_ir_length() : 0;
            for (uint32_t i = 0; i < ir_length; ++i)
                ir.push_back(k == m_index ? ((m_table->ir_instruction >> (i % 32)) & 1) != 0 && i < 32 : true);
            if (k != m_index) {
                dr.push_back(false);
                continue;
            }
            const uint64_t have = uint64_t{e->m_n_bytes} * 8;
            for (uint32_t i = 0; i < e->get_n_dr_bits(); ++i)
                dr.push_back(e->m_bv != nullptr && i < have && ((e->m_bv[i / 8] >> (i % 8)) & 1) != 0);
        }
        *m_out << "! UNI " << m_run.key << " element " << m_index << "\n";
        if (!ir.empty()) *m_out << "SIR " << ir.size() << " TDI (" << hex(ir) << ");\n";
        *m_out << "SDR " << dr.size() << " TDI (" << hex(dr) << ");\n";
        *m_out << "RUNTEST " << m_table->runtest_tck << " TCK;\n";
        return static_cast<bool>(*m_out);
    }

    std::shared_ptr<const ALGOLIB_TABLE> m_table;
    const std::vector<PGMALGO_ELEMENT*>* m_elements;
    uint32_t m_index;
    uint32_t m_api_type;
    std::ostream* m_out;
    PGMALGO_TEST_HOOKS::RUN m_run;
    size_t m_run_index = 0;
};

}  // namespace

PGMALGO* PGMALGO::create_algo_object(const std::string& key, const std::vector<PGMALGO_ELEMENT*>* elements,
                                     uint32_t index, void* /*chain*/, PGMALGO_ENGINE_TYPE type, uint32_t api_type,
                                     PGMALGO_CALLBACK /*callback*/, volatile bool* /*cancel*/, long frequency,
                                     std::ostream* out) {
    if (elements == nullptr || out == nullptr || index >= elements->size() || (*elements)[index] == nullptr)
        return nullptr;
    if (api_type != PGMALGO_API_STAPL && api_type != PGMALGO_API_SVF) return nullptr;
    std::shared_ptr<const ALGOLIB_TABLE> table = algolib_table();
    const ALGOLIB_KEY* found = algolib_find_key(*table, key);
    if (found == nullptr || table->objects.count(found->object) == 0) return nullptr;
    const ALGOLIB_KEY k = *found;
    return new ALGOLIB_ALGO(std::move(table), k, key, elements, index, type, api_type, frequency, out);
}
