// noticer: the message library stand-in.
//
// Message objects (errors, warnings, information, prompts, yes/no questions)
// carry a text with positional placeholders (%N!s!, %N!d!, %N!X!, %N!x!,
// %N!08X!), a key and a numeric id. Posting renders the text in one pass and
// prints it to stderr ("Error (ID): text"); prompts print to stdout. Warnings
// and information ids can be switched off through the default message index.
// Also here: the id registrar, internal-error reports, the local debug
// channel and a recorder that tests use to see what was posted.
//
// Used by vellum's message catalog and every subsystem that reports, and by
// brenna. Process-wide state lives in the shared platform library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

// Opaque report context; the catalog always passes nullptr.
class MSG_REPORT;

// Registered type of a message id.
enum MSG_POST_TYPE : int {
    MSG_POST_TYPE_ERROR = 0,
    MSG_POST_TYPE_INFO = 1,
    MSG_POST_TYPE_WARNING = 2,
};

// Severity of a message object.
enum class MSG_SEVERITY { ERROR, WARNING, INFO, OK_PROMPT, YES_NO };

// Debug level of a trace; a trace prints when its level is at or below the
// module's configured level (0 = off, the default).
enum MSG_D_LEVEL : unsigned {
    MSG_D_LEVEL_OFF = 0,
    MSG_D_LEVEL_1 = 1,
    MSG_D_LEVEL_2 = 2,
    MSG_D_LEVEL_3 = 3,
};

// One value for a placeholder: text, or a 32-bit integer. Signed and unsigned
// are kept apart so that %N!d! prints signed and the hex forms unsigned.
using MSG_ARG = std::variant<std::string, int32_t, uint32_t>;

class MSG_BASE {
public:
    virtual ~MSG_BASE();
    MSG_BASE(const MSG_BASE&) = delete;
    MSG_BASE& operator=(const MSG_BASE&) = delete;

    // "text/KEY" followed by the values of %1, %2, ... in order. The key is
    // what follows the last '/'. Values are strings (std::string or const
    // char*) or 32-bit integers; anything else does not compile.
    template <class... A>
    void fill_args(const char* text_and_key, const A&... values) {
        std::vector<MSG_ARG> args;
        args.reserve(sizeof...(A));
        (args.push_back(to_arg(values)), ...);
        fill_args_list(text_and_key, std::move(args));
    }
    void fill_args_list(const char* text_and_key, std::vector<MSG_ARG> args);

    void set_id(unsigned int id) { m_id = id; }
    unsigned int get_id() const { return m_id; }
    const std::string& get_key() const { return m_key; }
    const std::string& get_format() const { return m_format; }
    const std::vector<MSG_ARG>& get_args() const { return m_args; }
    // The text with every placeholder filled in (one pass, values never
    // rescanned).
    std::string get_text() const;
    virtual MSG_SEVERITY get_severity() const = 0;
    // True for the silent classes (MSG_W_NULL, MSG_I_NULL).
    virtual bool is_null() const { return false; }

protected:
    MSG_BASE() = default;

private:
    static MSG_ARG to_arg(const std::string& s) { return s; }
    static MSG_ARG to_arg(const char* s) { return std::string(s ? s : ""); }
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    static MSG_ARG to_arg(T v) {
        static_assert(sizeof(T) <= 4, "message values are 32-bit");
        if constexpr (std::is_signed_v<T>) return static_cast<int32_t>(v);
        else return static_cast<uint32_t>(v);
    }

    unsigned int m_id = 0;
    std::string m_key;
    std::string m_format;
    std::vector<MSG_ARG> m_args;
};

// Errors, warnings and information messages.
class MSG_POST : public MSG_BASE {
public:
    ~MSG_POST() override;
    // Renders and prints the message, then its children (indented below it).
    virtual bool post();
    // Attaches a child; the parent owns it and posts it after itself.
    void add_msg(MSG_POST* child);
    const std::vector<MSG_POST*>& get_children() const { return m_children; }

private:
    std::vector<MSG_POST*> m_children;
};

class MSG_E : public MSG_POST {
public:
    explicit MSG_E(MSG_REPORT* report = nullptr);
    MSG_SEVERITY get_severity() const override { return MSG_SEVERITY::ERROR; }
};
class MSG_W : public MSG_POST {
public:
    explicit MSG_W(MSG_REPORT* report = nullptr);
    MSG_SEVERITY get_severity() const override { return MSG_SEVERITY::WARNING; }
};
class MSG_I : public MSG_POST {
public:
    explicit MSG_I(MSG_REPORT* report = nullptr);
    MSG_SEVERITY get_severity() const override { return MSG_SEVERITY::INFO; }
};
// Silent warning/information: posts nothing.
class MSG_W_NULL : public MSG_W {
public:
    MSG_W_NULL();
    bool post() override { return true; }
    bool is_null() const override { return true; }
};
class MSG_I_NULL : public MSG_I {
public:
    MSG_I_NULL();
    bool post() override { return true; }
    bool is_null() const override { return true; }
};

class MSG_PROMPT : public MSG_BASE {
public:
    // Answer of a prompt; callers compare a yes/no answer with YES (6).
    enum MSG_VALUE : int { OK = 1, CANCEL = 2, YES = 6, NO = 7 };
    ~MSG_PROMPT() override;
    // Shows the prompt on stdout and answers it (see msg_set_yn_answer).
    virtual MSG_VALUE prompt(MSG_REPORT* report);
};
class MSG_O : public MSG_PROMPT {
public:
    explicit MSG_O(MSG_REPORT* report = nullptr);
    MSG_SEVERITY get_severity() const override { return MSG_SEVERITY::OK_PROMPT; }
};
class MSG_YN : public MSG_PROMPT {
public:
    explicit MSG_YN(MSG_REPORT* report = nullptr);
    MSG_SEVERITY get_severity() const override { return MSG_SEVERITY::YES_NO; }
};

// Yes/no questions answer NO unless a test sets another answer.
void msg_set_yn_answer(MSG_PROMPT::MSG_VALUE answer);

// The counts below are of what the calling thread posted (not silenced),
// recorded or printed alike, since the thread started, together with what
// the helper threads working for it posted (MSG_POSTS_COUNT_FOR): never
// what another thread posted, so that a library host converting on
// several threads at once does not take another request's message for the
// word of its own callee. A caller compares a count before and after a
// call made on its own thread.
//
// How many messages with `id` were posted: a caller whose callee may or
// may not have reported a failure compares the count before and after the
// call, so the user sees the message once.
uint64_t msg_post_count(unsigned int id);
// How many errors were posted (not prompts): a caller that must tell the
// user when a callee failed with no error (a prompt alone, or no word)
// compares it before and after the call.
uint64_t msg_error_count();
// How many OK prompts were shown: a callee that stops after one has told
// the user why (a check that refuses with a prompt, not an error).
uint64_t msg_ok_prompt_count();

// The counts of one thread's posts (opaque).
struct MSG_POSTED;
// The counts the calling thread's posts go to now: its own, or those of the
// thread it works for. For a thread that starts helpers for its request.
MSG_POSTED* msg_posted_here();
// While one lives, what the calling thread posts counts for `owner` (taken
// with msg_posted_here() on the thread that started this one; null changes
// nothing): a helper thread doing part of a request's work. The owner's
// thread must outlive it (helpers are joined before their job ends).
class MSG_POSTS_COUNT_FOR {
public:
    explicit MSG_POSTS_COUNT_FOR(MSG_POSTED* owner);
    ~MSG_POSTS_COUNT_FOR();
    MSG_POSTS_COUNT_FOR(const MSG_POSTS_COUNT_FOR&) = delete;
    MSG_POSTS_COUNT_FOR& operator=(const MSG_POSTS_COUNT_FOR&) = delete;

private:
    MSG_POSTED* m_previous;
};

// Which warning/information ids are switched off.
class MSG_INDEX {
public:
    static MSG_INDEX& get_default_index();
    bool is_suppressed(unsigned int id) const;
    void set_suppressed(unsigned int id, bool off);
    void clear();
};

// Registers message ids with their types for as long as it lives.
class MSG_ID_REGISTRAR {
public:
    MSG_ID_REGISTRAR(const unsigned int* ids, const MSG_POST_TYPE* types, size_t count);
    ~MSG_ID_REGISTRAR();
    MSG_ID_REGISTRAR(const MSG_ID_REGISTRAR&) = delete;
    MSG_ID_REGISTRAR& operator=(const MSG_ID_REGISTRAR&) = delete;

    struct ENTRY {
        unsigned int id;
        MSG_POST_TYPE type;
    };
    // Every id registered now, in registration order.
    static std::vector<ENTRY> registered();

private:
    std::vector<unsigned int> m_ids;  // what this registrar added
};

// Broken internal invariants. report() prints text, module, file and line
// and ends the process with exit code 2; under the test switch it throws
// MSG_INTERNAL_ERROR_EXCEPTION instead.
struct MSG_INTERNAL_ERROR_EXCEPTION : std::runtime_error {
    MSG_INTERNAL_ERROR_EXCEPTION(std::string text, std::string module, std::string file, int line);
    std::string text, module, file;
    int line;
};
class MSG_INTERNAL_ERROR {
public:
    [[noreturn]] static void report(const char* text, const char* module, const char* file, int line);
    static void set_throw_for_tests(bool on);
};

// Local debug channel: prints "MODULE(level): text" on stderr when the level
// is within the module's debug level. Returns whether it printed.
bool msg_local_vdebug(const char* module, MSG_D_LEVEL level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// Cheap query so hot loops can skip formatting a trace nobody will see (one
// atomic load while debug output is off everywhere).
bool msg_debug_enabled(const char* module, MSG_D_LEVEL level);
// A module's debug level (module names ignore ASCII case; 0 switches it off).
// Until set, the level comes from the environment variable
// VELLUM_DEBUG_LEVEL, read once at first use: a number for every module
// ("2") or a comma-separated list such as "PGMIO=2,KVT_CMD=1" (a bare
// number in the list is the level of the modules not named). Unset: 0, off.
void msg_set_debug_level(const char* module, MSG_D_LEVEL level);

// What was posted or prompted while a recorder lives (tests). While at least
// one recorder is active, messages go to it instead of stderr/stdout.
struct MSG_RECORD {
    MSG_SEVERITY severity;
    unsigned int id;
    std::string key;
    std::string text;
    std::vector<MSG_RECORD> children;
};
struct MSG_DEBUG_RECORD {
    std::string module;
    unsigned level;
    std::string text;
};
class MSG_RECORDER {
public:
    MSG_RECORDER();
    ~MSG_RECORDER();
    MSG_RECORDER(const MSG_RECORDER&) = delete;
    MSG_RECORDER& operator=(const MSG_RECORDER&) = delete;
    const std::vector<MSG_RECORD>& records() const { return m_records; }
    const std::vector<MSG_DEBUG_RECORD>& debug_records() const { return m_debug; }
    void clear() {
        m_records.clear();
        m_debug.clear();
    }

    // Called by the library.
    void add(MSG_RECORD r) { m_records.push_back(std::move(r)); }
    void add_debug(MSG_DEBUG_RECORD r) { m_debug.push_back(std::move(r)); }

private:
    std::vector<MSG_RECORD> m_records;
    std::vector<MSG_DEBUG_RECORD> m_debug;
    MSG_RECORDER* m_previous = nullptr;
};

// Executable wrapper of a console program. The stack size is the message
// library's stack of message contexts; this stand-in only stores the value.
void msg_set_stack_size(int size);
int msg_get_stack_size();
// Calls `callback` with the arguments, flushes stdout and stderr, and
// returns the callback's result (the process exit code).
int msg_exe_main(int argc, char** argv, int (*callback)(int, char**));
