// noticer: the message library stand-in (see noticer.h).
//
// Process-wide state (message index, id registrar, recorder chain, debug
// levels, yes/no answer, internal-error switch) lives here, in the shared
// platform library, so vellum and brenna see one copy. All of it is guarded by
// one mutex except the cheap atomics read on hot paths.
#include "noticer/noticer.h"
#include "noticer/noticer_exit_cleanup.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>

namespace {

std::mutex& state_mutex() {
    static std::mutex m;
    return m;
}

// ---- one-pass placeholder rendering ---------------------------------------

void append_hex(std::string& out, uint32_t v, bool upper, int width) {
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
    std::string digits(buf, res.ptr);
    if (upper)
        for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
    out += digits;
}

void append_value(std::string& out, const MSG_ARG& arg, std::string_view form) {
    if (const auto* s = std::get_if<std::string>(&arg)) {
        // A text given for a numeric form shows as it is.
        out += *s;
        return;
    }
    const bool is_signed = std::holds_alternative<int32_t>(arg);
    const int32_t sv = is_signed ? std::get<int32_t>(arg) : static_cast<int32_t>(std::get<uint32_t>(arg));
    const uint32_t uv = is_signed ? static_cast<uint32_t>(std::get<int32_t>(arg)) : std::get<uint32_t>(arg);
    if (form == "d") {
        out += std::to_string(sv);
    } else if (form == "s") {
        // A number given for a text form: its decimal value as passed.
        out += is_signed ? std::to_string(sv) : std::to_string(uv);
    } else if (form == "X") {
        append_hex(out, uv, true, 0);
    } else if (form == "x") {
        append_hex(out, uv, false, 0);
    } else {  // "08X"
        append_hex(out, uv, true, 8);
    }
}

// Renders %N!form! placeholders in one left-to-right pass over the format.
// Inserted values are never scanned again; any other '%' is literal, and a
// placeholder whose number has no value stays as written.
std::string render(const std::string& format, const std::vector<MSG_ARG>& args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    const size_t n = format.size();
    size_t i = 0;
    while (i < n) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // Try to read %<digits>!<form>!
        size_t j = i + 1;
        size_t number = 0;
        bool overflow = false;
        while (j < n && std::isdigit(static_cast<unsigned char>(format[j]))) {
            number = number * 10 + static_cast<size_t>(format[j] - '0');
            if (number > 1000000) overflow = true;
            ++j;
        }
        bool matched = false;
        if (j > i + 1 && j < n && format[j] == '!') {
            const size_t form_start = j + 1;
            const size_t form_end = format.find('!', form_start);
            if (form_end != std::string::npos) {
                std::string_view form(format.data() + form_start, form_end - form_start);
                const bool known = form == "s" || form == "d" || form == "X" || form == "x" || form == "08X";
                if (known && !overflow && number >= 1 && number <= args.size()) {
                    append_value(out, args[number - 1], form);
                    i = form_end + 1;
                    matched = true;
                }
            }
        }
        if (!matched) {
            out += '%';
            ++i;
        }
    }
    return out;
}

// ---- output ----------------------------------------------------------------

MSG_RECORDER* g_recorder = nullptr;  // top of the recorder chain (state_mutex)

const char* severity_label(MSG_SEVERITY s) {
    switch (s) {
        case MSG_SEVERITY::ERROR: return "Error";
        case MSG_SEVERITY::WARNING: return "Warning";
        case MSG_SEVERITY::INFO: return "Info";
        case MSG_SEVERITY::OK_PROMPT: return "Prompt";
        case MSG_SEVERITY::YES_NO: return "Question";
    }
    return "Message";
}

// Appends one message line (and its children, indented two spaces per level)
// to out. Continuation lines of a multi-line text keep the indentation.
void format_entry(std::string& out, const MSG_RECORD& r, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    out += indent;
    out += severity_label(r.severity);
    out += " (";
    out += std::to_string(r.id);
    out += "): ";
    for (char c : r.text) {
        out += c;
        if (c == '\n' && depth > 0) out += indent;
    }
    out += '\n';
    for (const auto& child : r.children) format_entry(out, child, depth + 1);
}

void write_all(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

bool is_silenced(const MSG_BASE& m) {
    if (m.is_null()) return true;
    const MSG_SEVERITY s = m.get_severity();
    if (s != MSG_SEVERITY::WARNING && s != MSG_SEVERITY::INFO) return false;
    return MSG_INDEX::get_default_index().is_suppressed(m.get_id());
}

// Builds the record of a posted message with the children that are not
// silenced.
MSG_RECORD make_record(const MSG_POST& m) {
    MSG_RECORD r{m.get_severity(), m.get_id(), m.get_key(), m.get_text(), {}};
    for (const MSG_POST* child : m.get_children()) {
        if (child == nullptr || is_silenced(*child)) continue;
        r.children.push_back(make_record(*child));
    }
    return r;
}

void emit(MSG_RECORD r, FILE* stream) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(state_mutex());
        if (g_recorder != nullptr) {
            g_recorder->add(std::move(r));
            return;
        }
    }
    format_entry(text, r, 0);
    write_all(stream, text);
}

// ---- switches ----------------------------------------------------------------

std::atomic<int> g_yn_answer{MSG_PROMPT::NO};
std::atomic<bool> g_internal_error_throws{false};
// The functions msg_add_internal_error_cleanup added; report() runs them.
std::atomic<void (*)()> g_exit_cleanups[4] = {};

std::set<unsigned int>& suppressed_ids() {
    static std::set<unsigned int> ids;
    return ids;
}

std::vector<MSG_ID_REGISTRAR::ENTRY>& registry() {
    static std::vector<MSG_ID_REGISTRAR::ENTRY> entries;
    return entries;
}

// ---- debug levels ------------------------------------------------------------
//
// The level of a module comes from msg_set_debug_level, else from the
// environment variable VELLUM_DEBUG_LEVEL (read once, at first use): either a
// number for every module ("2") or a comma-separated list of MODULE=N items
// ("PGMIO=2,KVT=1", module names ignore ASCII case; a bare number among them
// sets the level of the modules not named). Unset or unreadable: 0 (off).

struct DebugLevels {
    unsigned all = 0;                            // level for modules not named
    std::map<std::string, unsigned> per_module;  // upper-cased module name
};

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool parse_level(std::string_view text, unsigned& level) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return false;
    unsigned v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    level = v;
    return true;
}

DebugLevels& debug_levels() {  // state_mutex
    static DebugLevels levels = [] {
        DebugLevels d;
        const char* env = std::getenv("VELLUM_DEBUG_LEVEL");
        if (env == nullptr) return d;
        std::string_view rest(env);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const size_t eq = item.find('=');
            unsigned level = 0;
            if (eq == std::string_view::npos) {
                if (parse_level(item, level)) d.all = level;
            } else if (parse_level(item.substr(eq + 1), level)) {
                std::string_view name = item.substr(0, eq);
                while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
                while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
                if (!name.empty()) d.per_module[upper(name)] = level;
            }
        }
        return d;
    }();
    return levels;
}

// Highest level configured for any module: a trace above it is dropped
// without taking the lock. -1 until the environment has been read.
std::atomic<long> g_max_level{-1};

unsigned recompute_max(const DebugLevels& d) {
    unsigned m = d.all;
    for (const auto& [name, level] : d.per_module) m = std::max(m, level);
    return m;
}

unsigned module_level(const char* module) {  // state_mutex held
    DebugLevels& d = debug_levels();
    if (!d.per_module.empty()) {
        auto it = d.per_module.find(upper(module ? module : ""));
        if (it != d.per_module.end()) return it->second;
    }
    return d.all;
}

bool level_enabled_locked(const char* module, unsigned level) {
    const unsigned configured = module_level(module);
    return configured != 0 && level <= configured;
}

}  // namespace

// ---- MSG_BASE ------------------------------------------------------------------

MSG_BASE::~MSG_BASE() = default;

void MSG_BASE::fill_args_list(const char* text_and_key, std::vector<MSG_ARG> args) {
    std::string all(text_and_key ? text_and_key : "");
    const size_t slash = all.rfind('/');
    if (slash == std::string::npos) {
        m_format = std::move(all);
        m_key.clear();
    } else {
        m_key = all.substr(slash + 1);
        all.resize(slash);
        m_format = std::move(all);
    }
    m_args = std::move(args);
}

std::string MSG_BASE::get_text() const { return render(m_format, m_args); }

// ---- MSG_POST and its classes ----------------------------------------------------

MSG_POST::~MSG_POST() {
    for (MSG_POST* child : m_children) delete child;
}

// What one thread posted, and the helper threads that work for it
// (MSG_POSTS_COUNT_FOR): the counts a caller compares before and after a
// call, so that another thread of the process (another request of a
// library host) posting meanwhile never counts as the callee's word.
// Read and written under state_mutex: a helper adds to its owner's counts.
struct MSG_POSTED {
    std::map<unsigned int, uint64_t> per_id;
    uint64_t errors = 0;
    uint64_t ok_prompts = 0;
    ~MSG_POSTED();
};

namespace {

// Set when the thread's own counts are gone (the thread is ending): a
// message a later thread-exit destructor posts is then not counted.
thread_local bool t_own_posted_gone = false;
thread_local MSG_POSTED t_own_posted;
// The owner the thread works for (MSG_POSTS_COUNT_FOR), or null.
thread_local MSG_POSTED* t_posted_for = nullptr;

MSG_POSTED* posted_here() {
    if (t_posted_for != nullptr) return t_posted_for;
    return t_own_posted_gone ? nullptr : &t_own_posted;
}

}  // namespace

MSG_POSTED::~MSG_POSTED() {
    if (this == &t_own_posted) t_own_posted_gone = true;
}

MSG_POSTED* msg_posted_here() { return posted_here(); }

MSG_POSTS_COUNT_FOR::MSG_POSTS_COUNT_FOR(MSG_POSTED* owner) : m_previous(t_posted_for) {
    if (owner != nullptr) t_posted_for = owner;
}

MSG_POSTS_COUNT_FOR::~MSG_POSTS_COUNT_FOR() { t_posted_for = m_previous; }

uint64_t msg_error_count() {
    std::lock_guard<std::mutex> lock(state_mutex());
    const MSG_POSTED* posted = posted_here();
    return posted == nullptr ? 0 : posted->errors;
}

uint64_t msg_ok_prompt_count() {
    std::lock_guard<std::mutex> lock(state_mutex());
    const MSG_POSTED* posted = posted_here();
    return posted == nullptr ? 0 : posted->ok_prompts;
}

uint64_t msg_post_count(unsigned int id) {
    std::lock_guard<std::mutex> lock(state_mutex());
    const MSG_POSTED* posted = posted_here();
    if (posted == nullptr) return 0;
    const auto it = posted->per_id.find(id);
    return it == posted->per_id.end() ? 0 : it->second;
}

bool MSG_POST::post() {
    if (is_silenced(*this)) return true;
    {
        std::lock_guard<std::mutex> lock(state_mutex());
        if (MSG_POSTED* posted = posted_here()) {
            ++posted->per_id[get_id()];
            if (get_severity() == MSG_SEVERITY::ERROR) ++posted->errors;
        }
    }
    emit(make_record(*this), stderr);
    return true;
}

void MSG_POST::add_msg(MSG_POST* child) {
    if (child == nullptr || child == this) return;
    if (std::find(m_children.begin(), m_children.end(), child) != m_children.end()) return;
    // Owned from here on, also when the list cannot grow: callers hand over
    // a message made in the call's argument and keep no pointer to it.
    std::unique_ptr<MSG_POST> owned(child);
    m_children.push_back(child);
    owned.release();
}

MSG_E::MSG_E(MSG_REPORT*) {}
MSG_W::MSG_W(MSG_REPORT*) {}
MSG_I::MSG_I(MSG_REPORT*) {}
MSG_W_NULL::MSG_W_NULL() : MSG_W(nullptr) {}
MSG_I_NULL::MSG_I_NULL() : MSG_I(nullptr) {}

// ---- prompts -----------------------------------------------------------------------

MSG_PROMPT::~MSG_PROMPT() = default;

MSG_PROMPT::MSG_VALUE MSG_PROMPT::prompt(MSG_REPORT*) {
    const bool yes_no = get_severity() == MSG_SEVERITY::YES_NO;
    const MSG_VALUE answer = yes_no ? static_cast<MSG_VALUE>(g_yn_answer.load()) : OK;
    MSG_RECORD r{get_severity(), get_id(), get_key(), get_text(), {}};
    {
        std::lock_guard<std::mutex> lock(state_mutex());
        if (!yes_no)
            if (MSG_POSTED* posted = posted_here()) ++posted->ok_prompts;
        if (g_recorder != nullptr) {
            g_recorder->add(std::move(r));
            return answer;
        }
    }
    std::string text;
    format_entry(text, r, 0);
    if (yes_no) {
        // The batch answer is shown after the question.
        text.pop_back();
        text += answer == YES ? " [answered Yes]\n" : " [answered No]\n";
    }
    write_all(stdout, text);
    return answer;
}

MSG_O::MSG_O(MSG_REPORT*) {}
MSG_YN::MSG_YN(MSG_REPORT*) {}

void msg_set_yn_answer(MSG_PROMPT::MSG_VALUE answer) { g_yn_answer.store(answer); }

// ---- MSG_INDEX -----------------------------------------------------------------------

MSG_INDEX& MSG_INDEX::get_default_index() {
    static MSG_INDEX index;
    return index;
}

bool MSG_INDEX::is_suppressed(unsigned int id) const {
    std::lock_guard<std::mutex> lock(state_mutex());
    return suppressed_ids().count(id) != 0;
}

void MSG_INDEX::set_suppressed(unsigned int id, bool off) {
    std::lock_guard<std::mutex> lock(state_mutex());
    if (off) suppressed_ids().insert(id);
    else suppressed_ids().erase(id);
}

void MSG_INDEX::clear() {
    std::lock_guard<std::mutex> lock(state_mutex());
    suppressed_ids().clear();
}

// ---- MSG_ID_REGISTRAR -----------------------------------------------------------------

MSG_ID_REGISTRAR::MSG_ID_REGISTRAR(const unsigned int* ids, const MSG_POST_TYPE* types, size_t count) {
    if (ids == nullptr || types == nullptr) count = 0;
    std::lock_guard<std::mutex> lock(state_mutex());
    auto& reg = registry();
    reg.reserve(reg.size() + count);
    for (size_t i = 0; i < count; ++i) reg.push_back(ENTRY{ids[i], types[i]});
    m_ids.assign(ids, ids + count);
}

MSG_ID_REGISTRAR::~MSG_ID_REGISTRAR() {
    std::lock_guard<std::mutex> lock(state_mutex());
    auto& reg = registry();
    // Remove one entry per id this registrar added (the latest match, so
    // a second registration of the same id by another registrar survives).
    for (auto id = m_ids.rbegin(); id != m_ids.rend(); ++id) {
        auto it = std::find_if(reg.rbegin(), reg.rend(), [&](const ENTRY& e) { return e.id == *id; });
        if (it != reg.rend()) reg.erase(std::next(it).base());
    }
}

std::vector<MSG_ID_REGISTRAR::ENTRY> MSG_ID_REGISTRAR::registered() {
    std::lock_guard<std::mutex> lock(state_mutex());
    return registry();
}

// ---- internal errors ---------------------------------------------------------------------

MSG_INTERNAL_ERROR_EXCEPTION::MSG_INTERNAL_ERROR_EXCEPTION(std::string text_, std::string module_,
                                                           std::string file_, int line_)
    : std::runtime_error("Internal Error: " + text_ + " (module " + module_ + ", file " + file_ + ", line " +
                         std::to_string(line_) + ")"),
      text(std::move(text_)),
      module(std::move(module_)),
      file(std::move(file_)),
      line(line_) {}

void MSG_INTERNAL_ERROR::report(const char* text, const char* module, const char* file, int line) {
    const std::string t = text ? text : "";
    const std::string m = module ? module : "";
    const std::string f = file ? file : "";
    if (g_internal_error_throws.load()) throw MSG_INTERNAL_ERROR_EXCEPTION(t, m, f, line);
    std::fflush(stdout);
    const std::string out = "\n*** Internal Error: " + t + "\n    Module: " + m + "\n    File: " + f +
                            "\n    Line: " + std::to_string(line) + "\n";
    // write(2): no stdio lock, so a report from any state still gets out.
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    for (auto& cleanup : g_exit_cleanups) {
        if (void (*f)() = cleanup.load()) f();
    }
    ::_exit(2);
}

void MSG_INTERNAL_ERROR::set_throw_for_tests(bool on) { g_internal_error_throws.store(on); }

void msg_add_internal_error_cleanup(void (*cleanup)()) {
    for (auto& slot : g_exit_cleanups) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, cleanup) || expected == cleanup) return;
    }
    MSG_INTERNAL_ERROR::report("exit cleanup slots left", "NOTICER", "platform/noticer/noticer", __LINE__);
}

// ---- debug channel -----------------------------------------------------------------------

bool msg_debug_enabled(const char* module, MSG_D_LEVEL level) {
    long max = g_max_level.load(std::memory_order_relaxed);
    if (max < 0) {
        std::lock_guard<std::mutex> lock(state_mutex());
        max = static_cast<long>(recompute_max(debug_levels()));
        g_max_level.store(max);
    }
    if (max == 0 || static_cast<long>(level) > max) return false;
    std::lock_guard<std::mutex> lock(state_mutex());
    return level_enabled_locked(module, level);
}

void msg_set_debug_level(const char* module, MSG_D_LEVEL level) {
    std::lock_guard<std::mutex> lock(state_mutex());
    DebugLevels& d = debug_levels();
    d.per_module[upper(module ? module : "")] = level;
    g_max_level.store(static_cast<long>(recompute_max(d)));
}

// One debug line: its text formatted, then recorded or written to stderr.
static bool msg_local_vdebug_line(const char* module, MSG_D_LEVEL level, const char* format, va_list args) {
    std::string text;
    if (format != nullptr) {
        va_list copy;
        va_copy(copy, args);
        char small[512];
        const int n = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (n < 0) {
            text = "(unprintable)";
        } else if (static_cast<size_t>(n) < sizeof small) {
            text.assign(small, static_cast<size_t>(n));
        } else {
            text.resize(static_cast<size_t>(n) + 1);
            va_copy(copy, args);
            std::vsnprintf(text.data(), text.size(), format, copy);
            va_end(copy);
            text.resize(static_cast<size_t>(n));
        }
    }
    const std::string mod = module ? module : "";
    {
        std::lock_guard<std::mutex> lock(state_mutex());
        if (g_recorder != nullptr) {
            g_recorder->add_debug(MSG_DEBUG_RECORD{mod, static_cast<unsigned>(level), text});
            return true;
        }
    }
    std::string line = mod + "(" + std::to_string(static_cast<unsigned>(level)) + "): " + text;
    if (line.empty() || line.back() != '\n') line += '\n';
    write_all(stderr, line);
    return true;
}

bool msg_local_vdebug(const char* module, MSG_D_LEVEL level, const char* format, va_list args) {
    if (!msg_debug_enabled(module, level)) return false;
    // A debug line whose text cannot be allocated is dropped: a trace
    // changes no result, and traces are written from destructors too,
    // where an exception would end the process.
    try {
        return msg_local_vdebug_line(module, level, format, args);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---- recorder -----------------------------------------------------------------------------

MSG_RECORDER::MSG_RECORDER() {
    std::lock_guard<std::mutex> lock(state_mutex());
    m_previous = g_recorder;
    g_recorder = this;
}

MSG_RECORDER::~MSG_RECORDER() {
    std::lock_guard<std::mutex> lock(state_mutex());
    if (g_recorder == this) {
        g_recorder = m_previous;
        return;
    }
    // Destroyed out of order: unlink it from the chain.
    for (MSG_RECORDER* r = g_recorder; r != nullptr; r = r->m_previous) {
        if (r->m_previous == this) {
            r->m_previous = m_previous;
            return;
        }
    }
}

// ---- executable wrapper -------------------------------------------------------------------

namespace {
std::atomic<int> g_stack_size{0};
}  // namespace

void msg_set_stack_size(int size) { g_stack_size.store(size); }

int msg_get_stack_size() { return g_stack_size.load(); }

int msg_exe_main(int argc, char** argv, int (*callback)(int, char**)) {
    int result = callback != nullptr ? callback(argc, argv) : 1;
    std::fflush(stdout);
    std::fflush(stderr);
    return result;
}
