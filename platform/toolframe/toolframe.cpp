// toolframe: command-line parsing and the framework protocol (see toolframe.h).
#include "toolframe/toolframe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "noticer/noticer.h"

// Parses a command line against tables of options, then drives a framework object through its run
// and turns the outcome into exit code 0 or 1. Parsing goes on after a bad argument, so one run
// can report several errors, but any error ends the run before the framework does its work. A help
// request is only noted in shared state while parsing and is answered once the whole line has been
// accepted. After that come the argument check, the setup, the execution, the writing of results
// and the release, in that fixed order.
HEXE_FRAMEWORK::~HEXE_FRAMEWORK() = default;

bool HEXE_FRAMEWORK::parallel_publicly_supported() const { return false; }

void HEXE_FRAMEWORK::parallel_begin() {}

void HEXE_FRAMEWORK::parallel_end() {}

namespace {

// Help request of the run in progress (set by the common -h handler).
struct HELP_REQUEST {
    bool wanted = false;
    std::string topic;
};
// Kept at file level because run_handler passes handlers a null context, leaving on_help nowhere
// else to store the request.
HELP_REQUEST g_help;

bool on_help(void*, const char* topic) {
    g_help.wanted = true;
    // Null means help was asked for without a topic; the empty string then selects the full usage
    // text.
    g_help.topic = topic ? topic : "";
    return true;
}

// The all-zero last row ends the table; the lookup loops have no other bound.
const HEXE_OPTION_DEFINITION k_common_options[] = {
    {'h', "help", 0, 0, "topic", HEXE_ARGUMENT_OPTIONAL, 0, on_help, "HEXE_HELP", nullptr, 0, 0, 0},
    {0, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0},
};

// Both names must be missing, so a row with only a long name does not end its table.
bool is_end_row(const HEXE_OPTION_DEFINITION& row) { return row.short_option == 0 && row.long_option == nullptr; }

void post_error(unsigned id, const char* text_and_key, const std::string& a1, const std::string& a2 = {}) {
    MSG_E msg;
    msg.fill_args(text_and_key, a1, a2);
    msg.set_id(id);
    msg.post();
}

// The list of tables ends with a null pointer. The first match wins, so an earlier table hides a
// same-named option in a later one. Names must match in full and in letter case.
const HEXE_OPTION_DEFINITION* find_long(const HEXE_OPTION_DEFINITION* const* tables, const std::string& name) {
    for (; tables && *tables; ++tables)
        for (const HEXE_OPTION_DEFINITION* row = *tables; !is_end_row(*row); ++row)
            if (row->long_option != nullptr && name == row->long_option) return row;
    return nullptr;
}

const HEXE_OPTION_DEFINITION* find_short(const HEXE_OPTION_DEFINITION* const* tables, char letter) {
    // The cast keeps a letter above 127 from turning negative where char is signed. Rows without a
    // letter are skipped.
    for (; tables && *tables; ++tables)
        for (const HEXE_OPTION_DEFINITION* row = *tables; !is_end_row(*row); ++row)
            if (row->short_option != 0 && row->short_option == static_cast<unsigned char>(letter)) return row;
    return nullptr;
}

// The common help row yields "-h, --help[=<topic>]"; a required argument is shown after a space
// instead, as " <name>".
std::string option_title(const HEXE_OPTION_DEFINITION& row) {
    std::string title;
    if (row.short_option != 0) {
        title += '-';
        title += static_cast<char>(row.short_option);
    }
    if (row.long_option != nullptr) {
        if (!title.empty()) title += ", ";
        title += "--";
        title += row.long_option;
    }
    if (row.argument_name != nullptr) {
        if (row.argument_kind == HEXE_ARGUMENT_OPTIONAL)
            title += std::string("[=<") + row.argument_name + ">]";
        else
            title += std::string(" <") + row.argument_name + ">";
    }
    return title;
}

void print_usage(const HEXE_FRAMEWORK& framework, const HEXE_OPTION_DEFINITION* const* tables) {
    std::printf("Usage:\n");
    const char* const* usages = framework.get_usages();
    for (; usages && *usages; ++usages) std::printf("  %s %s\n", framework.get_exe_name(), *usages);
    std::printf("Options:\n");
    for (; tables && *tables; ++tables)
        for (const HEXE_OPTION_DEFINITION* row = *tables; !is_end_row(*row); ++row)
            std::printf("  %s\n", option_title(*row).c_str());
    std::printf("Use --help=<option> (the option's letter or long name) for the help of one option.\n");
    std::fflush(stdout);
}

// Help on one option, named by its letter or long name (without dashes).
bool print_topic(const HEXE_FRAMEWORK& framework, const HEXE_OPTION_DEFINITION* const* tables,
                 const std::string& topic) {
    std::string name = topic;
    while (!name.empty() && name[0] == '-') name.erase(0, 1);
    // Leading dashes are gone by now, so "--help=--help" and "--help=help" ask for the same
    // option. A single character is looked up only as a letter.
    const HEXE_OPTION_DEFINITION* row = name.size() == 1 ? find_short(tables, name[0]) : find_long(tables, name);
    if (row == nullptr) {
        post_error(HEXE_MSG_UNKNOWN_HELP_TOPIC, "No help is available for \"%1!s!\"./EHEXE_UNKNOWN_HELP_TOPIC",
                   topic);
        return false;
    }
    // An id of 0 means the row has no help text; its title is still printed and counts as success.
    const char* text = row->help_topic_id ? framework.get_help_text(row->help_topic_id) : nullptr;
    std::printf("%s\n", option_title(*row).c_str());
    if (text != nullptr) std::printf("  %s\n", text);
    std::fflush(stdout);
    return true;
}

// Calls the row's handler; false (after posting) when it refuses.
bool run_handler(const HEXE_OPTION_DEFINITION& row, const std::string& shown, const char* value) {
    // A row without a handler is accepted as it stands. A null value tells the handler that none
    // was given, unlike an empty one.
    if (row.handler == nullptr || row.handler(nullptr, value)) return true;
    post_error(HEXE_MSG_OPTION_REFUSED,
               "Option \"%1!s!\" with value \"%2!s!\" was not accepted./EHEXE_OPTION_REFUSED", shown,
               value ? value : "");
    return false;
}

}  // namespace

// The parser does not add this table by itself: -h is known only when the caller lists it among
// the tables.
const HEXE_OPTION_DEFINITION* hexe_get_common_options() { return k_common_options; }

int hexe_standard_main(HEXE_FRAMEWORK* framework, const HEXE_OPTION_DEFINITION* const* tables, int argc,
                       char** argv) {
    if (framework == nullptr) return 1;
    // Clears what an earlier call in the same process may have left behind.
    g_help = HELP_REQUEST{};
    bool ok = true;
    bool positional_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // A lone "-" and an empty argument count as positional, as does everything after "--".
        if (positional_only || arg.size() < 2 || arg[0] != '-') {
            if (!framework->process_file_argument(arg.c_str())) {
                post_error(HEXE_MSG_ARGUMENT_REFUSED, "Unexpected argument \"%1!s!\"./EHEXE_ARGUMENT_REFUSED", arg);
                ok = false;
            }
            continue;
        }
        if (arg == "--") {
            positional_only = true;
            continue;
        }
        const HEXE_OPTION_DEFINITION* row = nullptr;
        std::string value;
        bool has_value = false;
        std::string shown;
        if (arg[1] == '-') {
            // Splits at the first "=", so the value may contain more of them: "--level=a=b" gives
            // the name level and the value a=b.
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            shown = "--" + name;
            row = find_long(tables, name);
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else {
            // Whatever follows the letter is its value, so letters cannot be grouped: "-ab" is
            // option a with the value b.
            shown = arg.substr(0, 2);
            row = find_short(tables, arg[1]);
            if (arg.size() > 2) {
                value = arg.substr(2);
                has_value = true;
            }
        }
        if (row == nullptr) {
            post_error(HEXE_MSG_UNKNOWN_OPTION, "Unknown option \"%1!s!\"./EHEXE_UNKNOWN_OPTION", arg);
            ok = false;
            continue;
        }
        if (row->argument_kind == HEXE_ARGUMENT_NONE && has_value) {
            post_error(HEXE_MSG_UNEXPECTED_VALUE, "Option \"%1!s!\" does not take a value./EHEXE_UNEXPECTED_VALUE",
                       arg);
            ok = false;
            continue;
        }
        // Only a required value may come from the next argument, which is taken even when it
        // starts with a dash. An optional one must be attached, and "--name=" counts as an empty
        // value.
        if (row->argument_kind == HEXE_ARGUMENT_REQUIRED && !has_value) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                post_error(HEXE_MSG_MISSING_VALUE, "Option \"%1!s!\" requires a value./EHEXE_MISSING_VALUE", arg);
                ok = false;
                continue;
            }
            value = argv[++i];
            has_value = true;
        }
        if (!run_handler(*row, shown, has_value ? value.c_str() : nullptr)) ok = false;
    }
    // Errors come before help: a line with a bad option fails even if it also asks for help.
    if (!ok) return 1;
    // Answered before post_check_arguments, so help does not depend on the checks made there.
    if (g_help.wanted) {
        if (g_help.topic.empty()) {
            print_usage(*framework, tables);
            return 0;
        }
        return print_topic(*framework, tables, g_help.topic) ? 0 : 1;
    }
    if (!framework->post_check_arguments()) return 1;
    // A failed create_facade skips initialize_databases, yet release_databases runs after either
    // failure, so it has to cope with databases that were never initialized.
    if (!framework->create_facade() || !framework->initialize_databases()) {
        framework->release_databases();
        return 1;
    }
    framework->initialize_murmel();
    bool result = framework->execute();
    // Both writers run even when execute failed; each receives the result so far and returns the
    // one that replaces it.
    result = framework->write_reports(result, nullptr);
    result = framework->write_databases(result);
    framework->cleanup_murmel();
    // Called on its own line because the && below would skip it after a failed run. A failed
    // release alone also makes the exit code 1.
    const bool released = framework->release_databases();
    return result && released ? 0 : 1;
}
