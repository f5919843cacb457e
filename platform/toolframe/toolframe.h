// toolframe: the command-line tool framework (stand-in).
//
// A console tool derives its framework object from HEXE_FRAMEWORK and hands
// it, with a null-terminated array of option tables, to
// hexe_standard_main, which parses the command line, calls each given
// option's handler and process_file_argument for each positional argument,
// and then drives the framework's virtual protocol. The common table
// (hexe_get_common_options) holds -h/--help with an optional topic.
//
// Used by brenna's entry point.
#pragma once

#include <cstdint>

// Handler of an option: (unused context, argument text or null).
using HEXE_OPTION_HANDLER = bool (*)(void*, const char*);

// Argument kinds of an option row.
enum : intptr_t {
    HEXE_ARGUMENT_NONE = 0,
    HEXE_ARGUMENT_OPTIONAL = 2,  // only as --name=value or -xvalue
    HEXE_ARGUMENT_REQUIRED = 4,
};

// One option row: 13 pointer-sized fields. A row of zeros ends a table.
struct HEXE_OPTION_DEFINITION {
    intptr_t short_option;        // option letter, 0 for none
    const char* long_option;      // long name, null for none
    intptr_t reserved1;
    intptr_t reserved2;
    const char* argument_name;    // null for an option without argument
    intptr_t argument_kind;       // HEXE_ARGUMENT_*
    intptr_t reserved3;
    HEXE_OPTION_HANDLER handler;
    const char* help_topic_id;
    const char* help_file;
    intptr_t reserved4;
    intptr_t reserved5;
    intptr_t reserved6;
};
static_assert(sizeof(HEXE_OPTION_DEFINITION) == 13 * sizeof(void*), "13 pointer-sized fields");

class HEXE_FRAMEWORK {
public:
    virtual ~HEXE_FRAMEWORK();
    virtual const char* get_exe_name() const = 0;
    virtual const char* get_app_name() const = 0;
    virtual const char* get_dbg_name() const = 0;
    // Null-terminated usage lines (without the executable name).
    virtual const char* const* get_usages() const = 0;
    virtual bool allows_tcl() const { return false; }
    virtual bool process_file_argument(const char* argument) = 0;
    virtual bool post_check_arguments() { return true; }
    virtual bool is_tcl_mode() const { return false; }
    virtual void set_tcl_mode() {}
    virtual bool create_facade() { return true; }
    virtual bool initialize_databases() { return true; }
    virtual void initialize_murmel() {}
    virtual bool execute() = 0;
    virtual bool write_reports(bool result, const char* /*report*/) { return result; }
    virtual bool write_databases(bool result) { return result; }
    virtual void cleanup_murmel() {}
    virtual bool release_databases() { return true; }
    virtual bool parallel_publicly_supported() const;
    virtual void parallel_begin();
    virtual void parallel_end();
    virtual bool is_grunt_mode() const { return false; }
    virtual void set_grunt_mode() {}
    // Short help text of a help topic id for --help=<option>; null when the
    // tool has none.
    virtual const char* get_help_text(const char* /*help_topic_id*/) const { return nullptr; }

protected:
    HEXE_FRAMEWORK() = default;
};

// The framework's common options: -h/--help with an optional topic.
const HEXE_OPTION_DEFINITION* hexe_get_common_options();

// Parses argv against `tables` (null-terminated array of option tables) and
// runs the framework. Accepts -x, -x value, -xvalue, --name, --name=value,
// --name value and "--" (everything after it is positional). Every bad
// argument (unknown option, missing or unexpected value, refused option or
// positional argument) is posted as an error naming it; parsing goes on so
// all are reported, and the result is 1 without execute. --help prints the
// usage lines, the options and a last line that points to --help=<option>
// (0). Otherwise: post_check_arguments,
// create_facade, initialize_databases, initialize_murmel, execute,
// write_reports(result, null), write_databases(result), cleanup_murmel,
// release_databases; 0 when every step returned true, else 1.
int hexe_standard_main(HEXE_FRAMEWORK* framework, const HEXE_OPTION_DEFINITION* const* tables, int argc,
                       char** argv);

// Message ids of the framework's own errors.
enum : unsigned {
    HEXE_MSG_UNKNOWN_OPTION = 17001,
    HEXE_MSG_MISSING_VALUE = 17002,
    HEXE_MSG_UNEXPECTED_VALUE = 17003,
    HEXE_MSG_OPTION_REFUSED = 17004,
    HEXE_MSG_ARGUMENT_REFUSED = 17005,
    HEXE_MSG_UNKNOWN_HELP_TOPIC = 17006,
};
