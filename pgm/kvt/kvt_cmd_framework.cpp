// brenna's framework object: the single instance, the own option table and
// its handlers, the names and usage lines, the virtual protocol the tool
// framework drives, and the positional file arguments.
#include "kvt_cmd_framework.h"

#include <cstdlib>

#include "basekit/basekit.h"
#include "devicedb/devicedb_tables.h"
#include "kvt_cmd_messages.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_hooks_export.h"
#include "progshared/progshared.h"
#include "testmode/testmode.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/kvt/kvt_cmd_framework";

namespace {

constexpr const char* k_help_file = "kvt.options.hlp";

// The list goes out through get_usages() as a bare pointer without a count, so the closing nullptr
// is the only mark of its end and has to stay last.
const char* const k_usages[] = {
    "-c [options or option file] <input file> <output file> [secondary output file(s)]",
    "-c <settings file (.kvt)>",
    "-i <input file>",
    "--check_integrity <input file>",
    "--list",
    "--helper_image [options or option file] <output file>",
    nullptr,
};

struct HELP_TOPIC {
    const char* id;
    const char* text;
};

// get_help_text() searches these rows by id. An id has to match the topic column of
// kvt_cmd_options letter for letter, or the look-up for that option yields nullptr.
const HELP_TOPIC k_help_topics[] = {
    {"KVT_SAVE", "Saves the settings of this run to the named settings file (.kvt)."},
    {"KVT_CONVERT",
     "Generates the output file (and secondary files) from the input file and the options, or from one "
     "settings file (.kvt)."},
    {"KVT_INFO",
     "Describes one programming file. Supported input file types: .sof, .pof, .jic, .rbf, .rpd, .pmsf."},
    {"KVT_LIST_OPTION", "Lists the supported output file types and the options that -o accepts."},
    {"KVT_OPTION",
     "Gives one setting as name=value, or names an option file that holds one setting a line."},
    {"KVT_HELPER_IMAGE", "Generates a flash loader helper image into the output file."},
    {"KVT_CHECK_INTEGRITY", "Checks the structure and checksums of one programming file."},
    {"KVT_COMPACT_CERTIFICATE", "Generates a compact certificate into the output file."},
    {"KVT_PROVISION_IMAGE", "Generates a provisioning image into the output file."},
};

}  // namespace

// A row with 0 in the first column has no short letter and is reached by its long name only. The
// handlers just record what was asked for in the framework object; no mode runs from here. The
// size is fixed here and in the header's declaration, so a new option changes both, and its row
// goes before the row of zeros.
const HEXE_OPTION_DEFINITION kvt_cmd_options[10] = {
    {0, "save", 0, 0, "filename", HEXE_ARGUMENT_REQUIRED, 0, kvt_cmd_on_save, "KVT_SAVE", k_help_file, 0, 0, 0},
    {'c', "convert", 0, 0, nullptr, HEXE_ARGUMENT_NONE, 0, kvt_cmd_on_convert, "KVT_CONVERT", k_help_file, 0, 0,
     0},
    {'i', "info", 0, 0, nullptr, HEXE_ARGUMENT_NONE, 0, kvt_cmd_on_info, "KVT_INFO", k_help_file, 0, 0, 0},
    {'l', "list", 0, 0, nullptr, HEXE_ARGUMENT_NONE, 0, kvt_cmd_on_list_option, "KVT_LIST_OPTION", k_help_file, 0,
     0, 0},
    {'o', "option", 0, 0, "value", HEXE_ARGUMENT_REQUIRED, 0, kvt_cmd_on_option, "KVT_OPTION", k_help_file, 0, 0,
     0},
    {0, "helper_image", 0, 0, nullptr, HEXE_ARGUMENT_NONE, 0, kvt_cmd_on_helper_image, "KVT_HELPER_IMAGE",
     k_help_file, 0, 0, 0},
    {0, "check_integrity", 0, 0, nullptr, HEXE_ARGUMENT_NONE, 0, kvt_cmd_on_check_integrity, "KVT_CHECK_INTEGRITY",
     k_help_file, 0, 0, 0},
    {0, "ccert", 0, 0, nullptr, HEXE_ARGUMENT_NONE, 0, kvt_cmd_on_compact_certificate, "KVT_COMPACT_CERTIFICATE",
     k_help_file, 0, 0, 0},
    {0, "provision_image", 0, 0, nullptr, HEXE_ARGUMENT_NONE, 0, kvt_cmd_on_provision_image, "KVT_PROVISION_IMAGE",
     k_help_file, 0, 0, 0},
    {0, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0},
};

bool kvt_cmd_on_save(void*, const char* argument) {
    // An empty name would save nothing and say nothing: the option is
    // refused by name (the tool framework's message) instead.
    if (argument == nullptr || *argument == '\0') return false;
    // A later name replaces an earlier one, so one run keeps a single settings file to save to.
    KVT_CMD_FRAMEWORK::instance().m_save_file = FIO_PATH(argument);
    return true;
}

// process_file_argument() reads this flag at the moment it is called. A file argument that arrives
// while no mode flag is set is refused, so the flag has to be set first.
bool kvt_cmd_on_convert(void*, const char*) {
    KVT_CMD_FRAMEWORK::instance().m_convert = true;
    return true;
}

bool kvt_cmd_on_info(void*, const char*) {
    KVT_CMD_FRAMEWORK::instance().m_info = true;
    return true;
}

// Listing takes no files: process_file_argument() has no branch for this flag, and a file argument
// given with it alone is refused.
bool kvt_cmd_on_list_option(void*, const char*) {
    KVT_CMD_FRAMEWORK::instance().m_list = true;
    return true;
}

// An equals sign anywhere in the argument decides: "a=b" is collected as one setting, while
// "my.opt" is read as an option file. An option file whose path holds an equals sign is therefore
// taken for a setting. A null argument becomes an empty path and takes the option-file way.
bool kvt_cmd_on_option(void*, const char* argument) {
    const std::string text = argument ? argument : "";
    KVT_CMD_FRAMEWORK& framework = KVT_CMD_FRAMEWORK::instance();
    if (text.find('=') != std::string::npos) return framework.collect_options(text);
    return framework.parse_option_file(FIO_PATH(text));
}

bool kvt_cmd_on_helper_image(void*, const char*) {
    KVT_CMD_FRAMEWORK::instance().m_helper_image = true;
    return true;
}

bool kvt_cmd_on_check_integrity(void*, const char*) {
    KVT_CMD_FRAMEWORK::instance().m_check_integrity = true;
    return true;
}

bool kvt_cmd_on_compact_certificate(void*, const char*) {
    KVT_CMD_FRAMEWORK::instance().m_compact_certificate = true;
    return true;
}

bool kvt_cmd_on_provision_image(void*, const char*) {
    KVT_CMD_FRAMEWORK::instance().m_provision_image = true;
    return true;
}

int kvt_cmd_run_framework(int argc, char** argv) {
    // Once per run, before anything else: what regression-test mode lets
    // through must never pass unsaid.
    if (tst_is_regtest_mode()) kvt_cmd_post(WKVT_CMD_REGRESSION_TEST_MODE());
    // So is a device database other than the installed one.
    if (const char* folder = std::getenv("VELLUM_DEVICEDB"); folder != nullptr && *folder != '\0')
        kvt_cmd_post(IKVT_CMD_DEVICE_DATABASE_FROM_ENVIRONMENT(gen_get_device_db_fullpath()));
    // The array carries no count either; its nullptr closes the list of tables.
    const HEXE_OPTION_DEFINITION* const tables[] = {hexe_get_common_options(), kvt_cmd_options, nullptr};
    return hexe_standard_main(&KVT_CMD_FRAMEWORK::instance(), tables, argc, argv);
}

void kvt_cmd_install_exception_hooks() {
    // Both installs below depend on this one switch: when it is off, neither the termination hooks
    // nor the interrupt cleanup is set up here.
    if (!main_eh_enabled()) return;
    pgmio_install_termination_hooks();
    // An interrupted conversion leaves none of its temporary files.
    FIO_TEMP_OUTPUT::install_interrupt_cleanup();
}

// The object is built on the first call and lives until the program exits. Flags, files and
// options therefore stay set between calls, and a second run in the same process would start with
// those of the first.
KVT_CMD_FRAMEWORK& KVT_CMD_FRAMEWORK::instance() {
    static KVT_CMD_FRAMEWORK framework;
    return framework;
}

KVT_CMD_FRAMEWORK::KVT_CMD_FRAMEWORK() = default;

KVT_CMD_FRAMEWORK::~KVT_CMD_FRAMEWORK() = default;

const char* KVT_CMD_FRAMEWORK::get_exe_name() const { return "brenna"; }

const char* KVT_CMD_FRAMEWORK::get_app_name() const { return "Velthar"; }

const char* KVT_CMD_FRAMEWORK::get_dbg_name() const { return "kvt"; }

const char* const* KVT_CMD_FRAMEWORK::get_usages() const { return k_usages; }

bool KVT_CMD_FRAMEWORK::allows_tcl() const { return false; }

// Sorts one positional argument into a slot by the mode flags set so far; false refuses it. The
// order of the tests matters when several flags are set: conversion comes first, then the modes
// that only write, then those that only read.
bool KVT_CMD_FRAMEWORK::process_file_argument(const char* argument) {
    const std::string text = argument ? argument : "";
    const FIO_PATH path(text);
    if (m_convert) {
        if (fio_get_extension_type(path.extension()) == FIO_EXT_KVT) {
            // A settings file stands in place of an input file, so it is refused once an input is
            // known.
            if (!m_input_file.fullpath().empty()) return false;
            // A settings file equal to one already stored is accepted but not added a second time.
            for (const FIO_PATH& listed : m_kvt_files)
                if (listed == FIO_PATH(text)) return true;
            std::string trimmed = text;
            gen_remove_leading_and_trailing_white_spaces(trimmed);
            m_kvt_files.emplace_back(trimmed);
            return true;
        }
        // Position gives the role: for "-c a.sof b.jic c.rpd" the first is the input, the second
        // the output, and the third and any later ones are secondary files.
        if (m_input_file.fullpath().empty())
            m_input_file = path;
        else if (m_output_file.fullpath().empty())
            m_output_file = path;
        else
            m_secondary_files.push_back(path);
        return true;
    }
    // These modes take one file, the output, and refuse a second. The input stays empty here;
    // set_input_file() fills in the default name for it.
    if (m_helper_image || m_compact_certificate || m_provision_image) {
        if (!m_output_file.fullpath().empty()) return false;
        m_output_file = path;
        return true;
    }
    // The reading modes take one input and refuse a second.
    if (m_check_integrity || m_info) {
        if (!m_input_file.fullpath().empty()) return false;
        m_input_file = path;
        return true;
    }
    return false;
}

bool KVT_CMD_FRAMEWORK::post_check_arguments() { return true; }

bool KVT_CMD_FRAMEWORK::is_tcl_mode() const { return false; }

// Declared [[noreturn]], so the internal error must not come back to the caller.
void KVT_CMD_FRAMEWORK::set_tcl_mode() { KVT_CMD_INTERNAL_ERROR("TCL not support for KVT"); }

bool KVT_CMD_FRAMEWORK::create_facade() { return true; }

bool KVT_CMD_FRAMEWORK::initialize_databases() {
    // The installed database comes with the program; one the environment
    // names is checked before any request reads a device from it.
    const char* folder = std::getenv("VELLUM_DEVICEDB");
    // An empty variable counts as unset, by the same test that kvt_cmd_run_framework() uses before
    // it announces the folder.
    if (folder == nullptr || *folder == '\0') return true;
    const std::string parts_list = PROGSHARED::pgm_get_bin_pgm_parts(0, "pgm_parts.txt");
    // A folder or a pipe of that name fails here just as an absent file does.
    if (!FIO_FILE_SYSTEM::is_regular_file(FIO_PATH(parts_list))) {
        kvt_cmd_post(EKVT_CMD_DEVICE_DATABASE_NOT_FOUND(gen_get_device_db_fullpath(), parts_list));
        return false;
    }
    // The parts list names each device's die; the table holds the dies'
    // records. Without them no device of the list can be made.
    if (const std::string problem = devicedb_tables_problem(); !problem.empty()) {
        kvt_cmd_post(EKVT_CMD_DEVICE_DATABASE_TABLE_UNREADABLE(gen_get_device_db_fullpath(), problem));
        return false;
    }
    return true;
}

void KVT_CMD_FRAMEWORK::initialize_murmel() {}

// There is nothing to write, and the result is handed on unchanged, so a failed run stays failed.
bool KVT_CMD_FRAMEWORK::write_reports(bool result, const char*) { return result; }

bool KVT_CMD_FRAMEWORK::write_databases(bool result) { return result; }

void KVT_CMD_FRAMEWORK::cleanup_murmel() {}

bool KVT_CMD_FRAMEWORK::release_databases() { return true; }

bool KVT_CMD_FRAMEWORK::is_grunt_mode() const { return false; }

void KVT_CMD_FRAMEWORK::set_grunt_mode() { KVT_CMD_INTERNAL_ERROR("Grunt mode not supported for KVT"); }

const char* KVT_CMD_FRAMEWORK::get_help_text(const char* help_topic_id) const {
    // Comparing a std::string with a null pointer is undefined, so a null id has to leave before
    // the loop.
    if (help_topic_id == nullptr) return nullptr;
    for (const HELP_TOPIC& topic : k_help_topics)
        if (std::string(topic.id) == help_topic_id) return topic.text;
    // An unknown id gives nullptr and posts no message. The texts found above are string literals,
    // so the caller never frees them.
    return nullptr;
}
