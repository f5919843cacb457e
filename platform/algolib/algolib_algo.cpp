// algolib: the algorithm objects of the stand-in (see algolib.h and
// docs/algolib.md). An object is built from the table's entry for its key:
// its main procedure and the tree of sub-procedures it calls, with short
// names from the process registry. The table describes each operation of
// an object once, as a sequence of steps (instruction loads, data scans,
// waits); API type 1 writes that sequence as STAPL statements of the main
// procedure, which call the API procedures of jam2_api.jam over the arrays
// the engine declares, and API type 2 writes the same sequence as SVF
// scans of the whole chain, so the two forms shift the same bits.
#include <algorithm>
#include <cstring>
#include <memory>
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
    OP_STEP = 5,         // step B of the sequence of operation A (k_operations)
};

// The operations a sequence may describe, in the order a run writes them,
// with the action variables of the STAPL template that select them. The
// program run verifies what it programmed, as the VERIFY action does. The
// configuration runs for whichever action the engine's main statements
// call it for: CONFIGURE, and the actions of the device's flash, key or
// fuse work, which need the device configured first.
struct OPERATION {
    const char* name;
    const char* guard;
};
constexpr OPERATION k_operations[] = {
    {"ERASE", "V102"}, {"BLANK_CHECK", "V100"}, {"PROGRAM", "V103"}, {"VERIFY", "(V103 || V108)"},
    {"CONFIGURE", "(V101 || V103 || V102 || V108 || V100)"},
};
constexpr size_t k_n_operations = sizeof(k_operations) / sizeof(k_operations[0]);

// The flash data go through the engine's cache array (J35, 524288 bits) in
// chunks of this many bytes; the SVF form cuts its scans the same way.
constexpr uint64_t k_flash_chunk_bytes = 65536;

// A status read: the data scan of one of the family's status values.
bool is_status(const ALGOLIB_STEP& step) {
    return step.kind == ALGOLIB_STEP::DR &&
           (step.name == "STATUS" || step.name == "KEY_STATUS" || step.name == "FLASH_STATUS");
}

// The API procedures (jam2_api.jam) a step's STAPL statements call.
const char* step_api(const ALGOLIB_STEP& step) {
    if (step.kind == ALGOLIB_STEP::IR) return "ACCESS_IR";
    if (step.kind != ALGOLIB_STEP::DR) return nullptr;
    if (step.name == "CONFIG_DATA") return "SHIFT_CONFIG_DATA";
    if (is_status(step)) return "READ_STATUS";
    if (step.name == "KEY_DATA" || step.name == "FUSE_DATA" || step.name == "FUSE_VERIFY") return "SHIFT_FUSE_DATA";
    return "SHIFT_FLASH_DATA";
}

// The mode SHIFT_FUSE_DATA reads from J33: 0 the key, 1 the fuses, 2 the
// fuses read back and compared where the read mask is 1 (exit code 11).
uint32_t fuse_mode(const std::string& what) { return what == "KEY_DATA" ? 0 : what == "FUSE_DATA" ? 1 : 2; }

// Where an element's key and fuse bits lie in the engine's fuse data array
// (J19): every element's key, then the data of its banks that have a write
// or read mask, element after element; nothing at all when no element has
// a key or such a bank (the engine then writes no gathered data).
struct FUSE_PLACE {
    uint64_t key_at = 0, key_bits = 0, fuse_bits = 0;
};

bool masked(const PGMALGO_FUSE_BANK_INFO* bank) {
    return bank != nullptr && (!bank->is_write_mask_empty() || !bank->is_read_mask_empty());
}

std::vector<FUSE_PLACE> fuse_places(const std::vector<PGMALGO_ELEMENT*>& list) {
    std::vector<FUSE_PLACE> places(list.size());
    uint64_t at = 0;
    for (size_t p = 0; p < list.size(); ++p) {
        const PGMALGO_ELEMENT* e = list[p];
        if (e == nullptr) continue;
        places[p].key_at = at;
        if (e->get_key_bv() != nullptr) places[p].key_bits = uint64_t{e->get_key_bv_size()} * 8;
        for (uint32_t b = 0; b < e->get_fuse_bank_count(); ++b)
            if (masked(e->get_fuse_bank_info(b)))
                places[p].fuse_bits += uint64_t{e->get_fuse_bank_info(b)->get_row_count()} * 32;
        at += places[p].key_bits + places[p].fuse_bits;
    }
    return places;
}

// The mode SHIFT_FLASH_DATA reads from J33: 0 program, 1 verify, 2 blank
// check; and the exit code a failed compare of the mode gives (JEDEC STAPL
// codes: 11 verify failure, 9 device not blank).
uint32_t flash_mode(const std::string& what) { return what == "FLASH_DATA" ? 0 : what == "FLASH_VERIFY" ? 1 : 2; }

// Bits of a scan, packed least significant bit of each byte first (scan
// bit 0 is the first shifted in); whole bytes are copied where the scan is
// on a byte boundary.
class SCAN_BITS {
public:
    size_t size() const { return m_n; }
    void fill(bool value, uint64_t n) {
        while (n > 0 && m_n % 8 != 0) {
            push(value);
            --n;
        }
        m_bytes.insert(m_bytes.end(), static_cast<size_t>(n / 8), value ? 0xFF : 0x00);
        m_n += n / 8 * 8;
        for (uint64_t i = 0; i < n % 8; ++i) push(value);
    }
    void bytes(const unsigned char* data, uint64_t n_bytes) {
        if (m_n % 8 == 0) {
            m_bytes.insert(m_bytes.end(), data, data + n_bytes);
            m_n += n_bytes * 8;
            return;
        }
        const unsigned shift = m_n % 8;
        for (uint64_t i = 0; i < n_bytes; ++i) {
            m_bytes.back() = static_cast<unsigned char>(m_bytes.back() | (data[i] << shift));
            m_bytes.push_back(static_cast<unsigned char>(data[i] >> (8 - shift)));
        }
        m_n += n_bytes * 8;
    }
    void value(uint64_t v, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) push(i < 64 && ((v >> i) & 1) != 0);
    }
    // Hex text, most significant digit first.
    std::string hex() const {
        static const char digits[] = "0123456789ABCDEF";
        const size_t n = (m_n + 3) / 4;
        std::string text(n, '0');
        for (size_t d = 0; d < n; ++d) {
            unsigned v = (m_bytes[d / 2] >> (d % 2 * 4)) & 0xF;
            if (4 * d + 4 > m_n) v &= (1u << (m_n - 4 * d)) - 1;
            text[n - 1 - d] = digits[v];
        }
        return text;
    }

private:
    void push(bool bit) {
        if (m_n % 8 == 0) m_bytes.push_back(0);
        if (bit) m_bytes.back() = static_cast<unsigned char>(m_bytes.back() | (1u << (m_n % 8)));
        ++m_n;
    }
    std::vector<unsigned char> m_bytes;
    size_t m_n = 0;
};

uint64_t entry(uint64_t op, uint64_t a, uint64_t b) { return op << 56 | (a & 0xFFFFFF) << 32 | (b & 0xFFFFFFFF); }

// A procedure tree (or parameter) being built, freed as its owner frees it
// should the build stop (a failed allocation) before the tree is handed on.
struct FREE_PROC_TREE {
    void operator()(PGMALGO_INFO_PROC* proc) const { PGMALGO_INFO_PROC::free_tree(proc); }
};
struct FREE_PARAM {
    void operator()(PGMALGO_PARAM* param) const { PGMALGO_PARAM::free(param); }
};
using PROC_TREE = std::unique_ptr<PGMALGO_INFO_PROC, FREE_PROC_TREE>;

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
        m_object = &object;
        m_main_proc = build(key.object, m_object_jstr, object.main, path).release();
        add_sequence_entries(*m_main_proc);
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
    PROC_TREE build(const std::string& name, const std::string& jstr, const ALGOLIB_PROC& def,
                    std::set<std::string>& path) {
        PGMALGO_DYN_JSTR* names = PGMALGO_DYN_JSTR::get_instance();
        PROC_TREE proc(new PGMALGO_INFO_PROC(name, jstr));
        uint32_t n_params = 0;
        for (const ALGOLIB_PARAM& p : def.params) {
            const uint32_t i = n_params++;
            std::unique_ptr<PGMALGO_PARAM, FREE_PARAM> param(
                new PGMALGO_PARAM(static_cast<PGMALGO_PARAM_TYPE>(p.type), p.name,
                                  names->register_jstr(p.name, false, false), p.size, p.exclude, false, false));
            proc->get_param_list()->push_back(param.get());
            param.release();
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
            PROC_TREE callee = build(call, names->register_jstr(call, false, false), sub->second, path);
            proc->get_proc_list()->push_back(callee.get());
            callee.release();
            path.erase(call);
            proc->get_entry_list()->push_back(entry(OP_CALL_PROC, proc->get_proc_list()->size() - 1, 0));
        }
        // The APIs a procedure lists are the service procedures the file
        // carries for it; only the steps of a sequence call them, each with
        // the variables it reads set first.
        for (const std::string& api : def.apis) add_api(*proc, api);
        return proc;
    }

    // Lists `api` in the procedure's APIs when the table has it and it is
    // not listed yet; false when the table has no such API.
    bool add_api(PGMALGO_INFO_PROC& proc, const std::string& api) const {
        const auto a = m_table->apis.find(api);
        if (a == m_table->apis.end()) return false;
        for (const JSTR_MAP_ELEMENT& listed : *proc.get_api_list())
            if (listed.get_name() == api) return true;
        proc.get_api_list()->push_back(JSTR_MAP_ELEMENT(api, a->second.record_jstr));
        return true;
    }

    // The sequences of the object's operations, or null when it has none.
    const std::map<std::string, std::vector<ALGOLIB_STEP>>* sequences() const {
        if (m_object == nullptr || m_object->sequence.empty()) return nullptr;
        const auto found = m_table->sequences.find(m_object->sequence);
        return found == m_table->sequences.end() ? nullptr : &found->second;
    }

    // The main procedure carries every step of every operation the object
    // describes, in k_operations order, and lists the APIs they call.
    void add_sequence_entries(PGMALGO_INFO_PROC& main) {
        const auto* seq = sequences();
        if (seq == nullptr) return;
        for (size_t op = 0; op < k_n_operations; ++op) {
            const auto steps = seq->find(k_operations[op].name);
            if (steps == seq->end()) continue;
            for (size_t i = 0; i < steps->second.size(); ++i) {
                if (const char* api = step_api(steps->second[i])) add_api(main, api);
                main.get_entry_list()->push_back(entry(OP_STEP, op, i));
            }
        }
    }

    const ALGOLIB_FAMILY* family_of(const PGMALGO_ELEMENT& e) const {
        const auto f = m_table->families.find(algolib_table_family_name(*m_table, e.get_family()));
        return f == m_table->families.end() ? nullptr : &f->second;
    }

    // The status read a step names for the element's family; null when the
    // family has none of that name.
    const ALGOLIB_STATUS* status_of(const PGMALGO_ELEMENT& e, const ALGOLIB_STEP& step) const {
        const ALGOLIB_FAMILY* family = family_of(e);
        if (family == nullptr) return nullptr;
        const auto found = family->statuses.find(step.name);
        return found == family->statuses.end() ? nullptr : &found->second;
    }

    // The instruction code of `name` for the addressed element; false when
    // its family has no such instruction.
    bool instruction(const std::string& name, uint32_t* code) const {
        const ALGOLIB_FAMILY* family = family_of(*(*m_elements)[m_index]);
        if (family == nullptr) return false;
        const auto found = family->instructions.find(name);
        if (found == family->instructions.end()) return false;
        *code = found->second;
        return true;
    }

    // The STAPL statements of one step, each guarded by the operation's
    // action variable and by no earlier failure; false when the step names
    // an instruction or API the table does not have.
    bool stapl_step(size_t op, const ALGOLIB_STEP& step) {
        const std::string guard = std::string("IF ((V42 == 0) && ") + k_operations[op].guard + ") THEN ";
        std::string api_jstr;
        if (const char* api = step_api(step)) {
            const auto a = m_table->apis.find(api);
            if (a == m_table->apis.end()) return false;
            api_jstr = a->second.jstr;
        }
        const PGMALGO_ELEMENT& e = *(*m_elements)[m_index];
        if (step.kind == ALGOLIB_STEP::WAIT) {
            *m_out << guard << "WAIT IDLE, " << step.number << " CYCLES, IDLE;\n";
            return true;
        }
        if (step.kind == ALGOLIB_STEP::IR) {
            uint32_t code = 0;
            if (!instruction(step.name, &code)) return false;
            *m_out << guard << "J32 = " << code << ";\n";
        } else if (is_status(step)) {
            const ALGOLIB_STATUS* status = status_of(e, step);
            if (status == nullptr) return false;
            *m_out << guard << "J32 = " << e.get_n_dr_bits() << ";\n";
            *m_out << guard << "J33 = " << status->expect << ";\n";
            *m_out << guard << "J57 = " << status->mask << ";\n";
        } else if (step_api(step) == std::string("SHIFT_FUSE_DATA")) {
            // The element's place in J19, by the device being served.
            const std::vector<FUSE_PLACE> places = fuse_places(*m_elements);
            const std::string inner = guard.substr(0, guard.size() - 7);
            for (size_t p = 0; p < places.size(); ++p) {
                const uint64_t at = places[p].key_at + (step.name == "KEY_DATA" ? 0 : places[p].key_bits);
                const uint64_t bits = step.name == "KEY_DATA" ? places[p].key_bits : places[p].fuse_bits;
                *m_out << inner << " && ((V1 - V439) == " << p << ")) THEN J59 = " << at << ";\n";
                *m_out << inner << " && ((V1 - V439) == " << p << ")) THEN J60 = " << bits << ";\n";
            }
            *m_out << guard << "J33 = " << fuse_mode(step.name) << ";\n";
        } else if (step.name != "CONFIG_DATA") {
            *m_out << guard << "J33 = " << flash_mode(step.name) << ";\n";
        }
        *m_out << guard << "CALL " << api_jstr << ";\n";
        return true;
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
                case OP_STEP: {
                    const auto* seq = sequences();
                    if (seq == nullptr || a >= k_n_operations) return false;
                    const auto steps = seq->find(k_operations[a].name);
                    if (steps == seq->end() || b >= steps->second.size()) return false;
                    if (!stapl_step(a, steps->second[b])) return false;
                    break;
                }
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

    // One SVF scan of the whole chain (element 0 nearest TDI; the element
    // nearest TDO takes bit 0): the addressed element's bits as `own`
    // writes them, every other element in BYPASS (an instruction register
    // of ones, one data bit of 0). A scan that compares gives TDO and MASK
    // over the addressed element's bits alone.
    template <class OWN>
    void svf_scan(bool ir, bool compares, OWN own) {
        const std::vector<PGMALGO_ELEMENT*>& list = *m_elements;
        SCAN_BITS tdi, tdo, mask;
        for (size_t p = 0; p < list.size(); ++p) {
            const size_t k = list.size() - 1 - p;
            if (k == m_index) {
                own(tdi, tdo, mask);
                continue;
            }
            const uint32_t n = !ir ? 1 : list[k] ? list[k]->get_jtag_info().get_ir_length() : 0;
            tdi.fill(ir, n);
            tdo.fill(false, n);
            mask.fill(false, n);
        }
        *m_out << (ir ? "SIR " : "SDR ") << tdi.size() << " TDI (" << tdi.hex() << ")";
        if (compares) *m_out << " TDO (" << tdo.hex() << ") MASK (" << mask.hex() << ")";
        *m_out << ";\n";
    }

    // The SVF statements of one step; false where the table lacks what the
    // step needs or the element lacks the data it shifts.
    bool svf_step(const ALGOLIB_STEP& step) {
        const PGMALGO_ELEMENT& e = *(*m_elements)[m_index];
        if (step.kind == ALGOLIB_STEP::WAIT) {
            *m_out << "RUNTEST " << step.number << " TCK;\n";
            return true;
        }
        if (step.kind == ALGOLIB_STEP::IR) {
            uint32_t code = 0;
            if (!instruction(step.name, &code)) return false;
            const uint32_t n = e.get_jtag_info().get_ir_length();
            svf_scan(true, false, [&](SCAN_BITS& tdi, SCAN_BITS& tdo, SCAN_BITS& mask) {
                tdi.value(code, n);
                tdo.fill(false, n);
                mask.fill(false, n);
            });
            return true;
        }
        if (step.name == "CONFIG_DATA") {
            if (e.m_bv == nullptr || e.m_n_bytes == 0) return false;
            svf_scan(false, false, [&](SCAN_BITS& tdi, SCAN_BITS& tdo, SCAN_BITS& mask) {
                tdi.bytes(e.m_bv, e.m_n_bytes);
                tdo.fill(false, uint64_t{e.m_n_bytes} * 8);
                mask.fill(false, uint64_t{e.m_n_bytes} * 8);
            });
            return true;
        }
        if (is_status(step)) {
            const ALGOLIB_STATUS* status = status_of(e, step);
            if (status == nullptr) return false;
            const uint32_t n = e.get_n_dr_bits();
            svf_scan(false, true, [&](SCAN_BITS& tdi, SCAN_BITS& tdo, SCAN_BITS& mask) {
                tdi.fill(false, n);
                tdo.value(status->expect & status->mask, n);
                mask.value(status->mask, n);
            });
            return true;
        }
        if (step_api(step) == std::string("SHIFT_FUSE_DATA")) {
            // The key bytes, or the data of the banks that have a mask
            // (compared where the read mask is 1); nothing when none.
            const FUSE_PLACE place = fuse_places(*m_elements)[m_index];
            const uint64_t n = step.name == "KEY_DATA" ? place.key_bits : place.fuse_bits;
            if (n == 0) return true;
            svf_scan(false, step.name == "FUSE_VERIFY", [&](SCAN_BITS& tdi, SCAN_BITS& tdo, SCAN_BITS& mask) {
                if (step.name == "KEY_DATA") {
                    tdi.bytes(e.get_key_bv(), e.get_key_bv_size());
                    return;
                }
                for (uint32_t b = 0; b < e.get_fuse_bank_count(); ++b) {
                    const PGMALGO_FUSE_BANK_INFO* bank = e.get_fuse_bank_info(b);
                    if (!masked(bank)) continue;
                    const uint64_t bytes = uint64_t{bank->get_row_count()} * 4;
                    tdi.bytes(bank->get_bv(), bytes);
                    if (bank->get_read_mask() == nullptr) {
                        tdo.fill(false, bytes * 8);
                        mask.fill(false, bytes * 8);
                        continue;
                    }
                    std::vector<unsigned char> expected(bank->get_bv(), bank->get_bv() + bytes);
                    for (uint64_t i = 0; i < bytes; ++i) expected[i] &= bank->get_read_mask()[i];
                    tdo.bytes(expected.data(), bytes);
                    mask.bytes(bank->get_read_mask(), bytes);
                }
            });
            return true;
        }
        // The flash data, flash by flash, in chunks of the engine's cache.
        const uint32_t mode = flash_mode(step.name);
        for (uint32_t f = 0; f < e.get_flash_count(); ++f) {
            const PGMALGO_FLASH_INFO* flash = e.get_flash_info(f);
            if (flash == nullptr || flash->get_bv() == nullptr) continue;
            const uint64_t total = flash->get_qword_bv_n_bytes();
            for (uint64_t at = 0; at < total; at += k_flash_chunk_bytes) {
                const uint64_t n = std::min(k_flash_chunk_bytes, total - at);
                const unsigned char* data = flash->get_bv() + at;
                svf_scan(false, mode != 0, [&](SCAN_BITS& tdi, SCAN_BITS& tdo, SCAN_BITS& mask) {
                    if (mode == 2) {
                        tdi.fill(true, n * 8);
                        tdo.fill(true, n * 8);
                    } else {
                        tdi.bytes(data, n);
                        tdo.bytes(data, n);
                    }
                    mask.fill(true, n * 8);
                });
            }
        }
        return true;
    }

    // The operations an SVF run writes: a key's own operation and, for a
    // main key, every main operation the element asks of this object (the
    // SVF writer runs one main algorithm per element and type).
    std::set<std::string> svf_operations() const {
        std::set<std::string> ops;
        const ALGOLIB_KEY* own = algolib_find_key(*m_table, m_run.key);
        if (own == nullptr) return ops;
        ops.insert(own->operation);
        if ((own->flags & PGMALGO_DB_FLAG_MAIN) == 0) return ops;
        for (const auto& [text, type] : *(*m_elements)[m_index]->get_engine_key_to_type_map()) {
            const ALGOLIB_KEY* k = algolib_find_key(*m_table, text);
            if (k != nullptr && k->object == own->object && (k->flags & PGMALGO_DB_FLAG_MAIN) != 0)
                ops.insert(k->operation);
        }
        return ops;
    }

    // The run's operations in k_operations order, each between the comment
    // lines "! <operation>" and "! END <operation>".
    bool write_svf() {
        if (m_out == nullptr) return false;
        *m_out << "! UNI " << m_run.key << " element " << m_index << "\n";
        const auto* seq = sequences();
        if (seq != nullptr) {
            const std::set<std::string> ops = svf_operations();
            for (const OPERATION& op : k_operations) {
                const auto steps = seq->find(op.name);
                if (steps == seq->end() || ops.count(op.name) == 0) continue;
                *m_out << "! " << op.name << "\n";
                for (const ALGOLIB_STEP& step : steps->second)
                    if (!svf_step(step)) return false;
                *m_out << "! END " << op.name << "\n";
            }
        }
        return static_cast<bool>(*m_out);
    }

    std::shared_ptr<const ALGOLIB_TABLE> m_table;
    const ALGOLIB_OBJECT* m_object = nullptr;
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
