// algolib: operation keys, the algorithm database, the short-name registry
// and the algorithm objects of the stand-in (see algolib.h and
// docs/algolib.md).
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>

#include "algolib/algolib.h"
#include "algolib/algolib_table.h"
#include "noticer/noticer.h"

namespace {

// ---- Test state -----------------------------------------------------------------

struct HOOKS {
    std::mutex lock;
    std::vector<PGMALGO_TEST_HOOKS::RUN> runs;
    std::vector<PGMALGO_TEST_HOOKS::KEY_CALL> key_calls;
    std::set<std::string> fail_check, fail_generate;
    std::vector<unsigned char> emu;
};

HOOKS& hooks() {
    static HOOKS h;
    return h;
}

std::atomic<size_t> g_live_procs{0};
std::atomic<size_t> g_live_params{0};

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    if (!msg_debug_enabled("PGMALGO", MSG_D_LEVEL_2)) return;
    va_list args;
    va_start(args, format);
    msg_local_vdebug("PGMALGO", MSG_D_LEVEL_2, format, args);
    va_end(args);
}

// The family name a key prefix starts with.
std::string prefix_family(const std::string& prefix) { return prefix.substr(0, prefix.find(':')); }


// ---- Short names ---------------------------------------------------------------------

struct REGISTRY {
    mutable std::mutex lock;
    std::map<std::string, std::string> by_name;
    std::vector<std::pair<std::string, std::string>> order;  // name, identifier
    std::set<std::string> optional;
    uint32_t next = 200;
};

REGISTRY& registry() {
    static REGISTRY r;
    return r;
}

}  // namespace

// ---- Engine-type names ---------------------------------------------------------------

const char* PGMALGO_STRING::get_engine_type_name(PGMALGO_ENGINE_TYPE type) {
    switch (type) {
        case PGMALGO_ENGINE_TYPE_SRAM: return "SRAM";
        case PGMALGO_ENGINE_TYPE_PR: return "PR";
        case PGMALGO_ENGINE_TYPE_QSPI: return "QSPI";
        case PGMALGO_ENGINE_TYPE_HKY_VOLATILE: return "HKY_VOLATILE";
        case PGMALGO_ENGINE_TYPE_HKY: return "HKY";
        case PGMALGO_ENGINE_TYPE_FUSE_VOLATILE: return "FUSE_VOLATILE";
        case PGMALGO_ENGINE_TYPE_FUSE: return "FUSE";
        case PGMALGO_ENGINE_TYPE_HPS: return "HPS";
        case PGMALGO_ENGINE_TYPE_SDMMC: return "SDMMC";
        case PGMALGO_ENGINE_TYPE_CCERT: return "CCERT";
        case PGMALGO_ENGINE_TYPE_CCERT_DEVICE: return "CCERT_DEVICE";
        case PGMALGO_ENGINE_TYPE_TEST: return "TEST";
        case PGMALGO_ENGINE_TYPE_NONE: return "NONE";
        default: return "UNKNOWN";
    }
}

// ---- Keys and database ------------------------------------------------------------------

void PGMALGO::gen_operation_keys(uint32_t mask, const std::string& prefix, PGMALGO_ENGINE_TYPE type,
                                 std::map<std::string, PGMALGO_ENGINE_TYPE>* keys) {
    {
        std::lock_guard<std::mutex> guard(hooks().lock);
        hooks().key_calls.push_back(PGMALGO_TEST_HOOKS::KEY_CALL{mask, prefix, type});
    }
    if (keys == nullptr) return;
    const std::shared_ptr<const ALGOLIB_TABLE> t = algolib_table();
    const std::string family = prefix_family(prefix);
    for (const ALGOLIB_KEY& k : t->keys)
        if (k.family == family && k.type == type && (mask & k.bit) != 0) (*keys)[prefix + k.operation] = type;
}

PGMALGO_DB_INFO* PGMALGO::get_algo_db_info(const std::string& key) {
    // Owned until returned: the names' copies below may fail to allocate.
    auto info = std::make_unique<PGMALGO_DB_INFO>();
    const std::shared_ptr<const ALGOLIB_TABLE> t = algolib_table();
    if (const ALGOLIB_KEY* k = algolib_find_key(*t, key)) {
        info->object_name = k->object;
        info->action_name = k->action;
        info->flags = k->flags;
    } else {
        info->object_name = key;
    }
    return info.release();
}

bool PGMALGO::create_emu_bitstream(unsigned char** data, uint32_t* n_bytes) {
    if (data) *data = nullptr;
    if (n_bytes) *n_bytes = 0;
    std::lock_guard<std::mutex> guard(hooks().lock);
    const std::vector<unsigned char>& emu = hooks().emu;
    if (emu.empty() || data == nullptr || n_bytes == nullptr) return false;
    *data = new unsigned char[emu.size()];
    std::memcpy(*data, emu.data(), emu.size());
    *n_bytes = static_cast<uint32_t>(emu.size());
    return true;
}

// ---- Procedures and parameters ------------------------------------------------------------

PGMALGO_PARAM::PGMALGO_PARAM(PGMALGO_PARAM_TYPE type, std::string name, std::string jstr, uint32_t array_size,
                             bool exclude_jam, bool exclude_jbc, bool exclude_svf)
    : m_type(type),
      m_name(std::move(name)),
      m_jstr(std::move(jstr)),
      m_array_size(array_size),
      m_exclude_jam(exclude_jam),
      m_exclude_jbc(exclude_jbc),
      m_exclude_svf(exclude_svf) {
    ++g_live_params;
}

void PGMALGO_PARAM::free(PGMALGO_PARAM* param) {
    if (param == nullptr) return;
    --g_live_params;
    delete param;
}

PGMALGO_INFO_PROC::PGMALGO_INFO_PROC(std::string name, std::string jstr)
    : m_name(std::move(name)), m_jstr(std::move(jstr)) {
    ++g_live_procs;
}

PGMALGO_INFO_PROC::~PGMALGO_INFO_PROC() { --g_live_procs; }

void PGMALGO_INFO_PROC::free_tree(PGMALGO_INFO_PROC* proc) {
    if (proc == nullptr) return;
    for (PGMALGO_INFO_PROC* sub : proc->m_procs) free_tree(sub);
    for (PGMALGO_PARAM* p : proc->m_params) PGMALGO_PARAM::free(p);
    proc->m_procs.clear();
    proc->m_params.clear();
    delete proc;
}

void PGMALGO_INFO_PROC::free_shared_trees(const std::vector<PGMALGO_INFO_PROC*>& roots) {
    // The procedures, each listed once as first met: the list is also the
    // queue of the walk, whose cursor takes each listed procedure's
    // sub-procedures in turn.
    PGMALGO_INFO_PROC* procs = nullptr;
    PGMALGO_INFO_PROC** procs_end = &procs;
    const auto list_proc = [&procs_end](PGMALGO_INFO_PROC* proc) {
        if (proc == nullptr || proc->m_release_listed) return;
        proc->m_release_listed = true;
        *procs_end = proc;
        procs_end = &proc->m_release_next;
    };
    for (PGMALGO_INFO_PROC* root : roots) list_proc(root);
    for (PGMALGO_INFO_PROC* proc = procs; proc != nullptr; proc = proc->m_release_next)
        for (PGMALGO_INFO_PROC* sub : proc->m_procs) list_proc(sub);
    // Their parameters, each once.
    PGMALGO_PARAM* params = nullptr;
    for (PGMALGO_INFO_PROC* proc = procs; proc != nullptr; proc = proc->m_release_next)
        for (PGMALGO_PARAM* param : proc->m_params)
            if (param != nullptr && !param->m_release_listed) {
                param->m_release_listed = true;
                param->m_release_next = params;
                params = param;
            }
    while (params != nullptr) {
        PGMALGO_PARAM* next = params->m_release_next;
        PGMALGO_PARAM::free(params);
        params = next;
    }
    while (procs != nullptr) {
        PGMALGO_INFO_PROC* next = procs->m_release_next;
        delete procs;
        procs = next;
    }
}

PGMALGO_INFO::~PGMALGO_INFO() { PGMALGO_INFO_PROC::free_tree(m_main_proc); }

PGMALGO_INFO_PROC* PGMALGO_INFO::take_main_proc() {
    PGMALGO_INFO_PROC* p = m_main_proc;
    m_main_proc = nullptr;
    return p;
}

// ---- Short-name registry -------------------------------------------------------------------

PGMALGO_DYN_JSTR* PGMALGO_DYN_JSTR::get_instance() {
    static PGMALGO_DYN_JSTR instance;
    return &instance;
}

void PGMALGO_DYN_JSTR::clear_jstr() {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.by_name.clear();
    r.order.clear();
    r.optional.clear();
    r.next = 200;
}

std::string PGMALGO_DYN_JSTR::register_jstr(const std::string& name, bool optional, bool /*reserved*/) {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.by_name.find(name);
    if (it == r.by_name.end()) {
        const std::string id = "J" + std::to_string(r.next++);
        it = r.by_name.emplace(name, id).first;
        r.order.emplace_back(name, id);
    }
    if (optional) r.optional.insert(name);
    return it->second;
}

std::string PGMALGO_DYN_JSTR::find_jstr(const std::string& name, bool /*quiet*/) const {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.by_name.find(name);
    return it == r.by_name.end() ? std::string() : it->second;
}

std::string PGMALGO_DYN_JSTR::get_flash_jstr(const std::string& base, uint32_t position, uint32_t flash,
                                             uint32_t sub) {
    char text[64];
    if (sub == 0xFFFFFFFFu)
        std::snprintf(text, sizeof text, "_%X_%X", position, flash);
    else
        std::snprintf(text, sizeof text, "_%X_%X_%X", position, flash, sub);
    return base + text;
}

void PGMALGO_DYN_JSTR::output() const {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    trace("PGMALGO_DYN_JSTR: %zu names", r.order.size());
    for (const auto& [name, id] : r.order)
        trace("\t%s = %s%s", id.c_str(), name.c_str(), r.optional.count(name) ? " (optional)" : "");
}

std::vector<std::pair<std::string, std::string>> PGMALGO_DYN_JSTR::entries() const {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.order;
}

// ---- Test hooks ----------------------------------------------------------------------------

bool PGMALGO_TEST_HOOKS::set_table_json(const std::string& text) { return algolib_install_table(text); }

void PGMALGO_TEST_HOOKS::fail_check(const std::string& key) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().fail_check.insert(key);
}

void PGMALGO_TEST_HOOKS::fail_generate(const std::string& key) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().fail_generate.insert(key);
}

void PGMALGO_TEST_HOOKS::set_emu_bitstream(const std::vector<unsigned char>& bytes) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().emu = bytes;
}

const std::vector<PGMALGO_TEST_HOOKS::RUN>& PGMALGO_TEST_HOOKS::runs() { return hooks().runs; }
const std::vector<PGMALGO_TEST_HOOKS::KEY_CALL>& PGMALGO_TEST_HOOKS::key_calls() { return hooks().key_calls; }

void PGMALGO_TEST_HOOKS::reset() {
    {
        std::lock_guard<std::mutex> guard(hooks().lock);
        hooks().runs.clear();
        hooks().key_calls.clear();
        hooks().fail_check.clear();
        hooks().fail_generate.clear();
        hooks().emu.clear();
    }
    algolib_install_table("");
}

size_t PGMALGO_TEST_HOOKS::live_procs() { return g_live_procs; }
size_t PGMALGO_TEST_HOOKS::live_params() { return g_live_params; }

// hooks used by the algorithm objects (algolib_algo.cpp)
bool algolib_hook_fails_check(const std::string& key) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    return hooks().fail_check.count(key) != 0;
}
bool algolib_hook_fails_generate(const std::string& key) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    return hooks().fail_generate.count(key) != 0;
}
size_t algolib_hook_record_run(const PGMALGO_TEST_HOOKS::RUN& run) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    hooks().runs.push_back(run);
    return hooks().runs.size() - 1;
}
void algolib_hook_update_run(size_t index, const PGMALGO_TEST_HOOKS::RUN& run) {
    std::lock_guard<std::mutex> guard(hooks().lock);
    if (index < hooks().runs.size()) hooks().runs[index] = run;
}
