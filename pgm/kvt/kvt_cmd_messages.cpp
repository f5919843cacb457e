// brenna's message factories (see kvt_cmd_messages.h).
#include "kvt_cmd_messages.h"

#include <memory>

#include "noticer/noticer.h"
#include "progshared/progshared_xml.h"

namespace {

template <class M = MSG_E, class... A>
M* make(unsigned id, const char* text_and_key, const A&... args) {
    // Owned here until it is whole: a failed allocation while its values
    // are filled in frees it.
    auto msg = std::make_unique<M>();
    msg->fill_args(text_and_key, args...);
    msg->set_id(id);
    return msg.release();
}

template <class M>
void post_and_delete(M* message) {
    const std::unique_ptr<M> owned(message);
    if (owned) owned->post();
}

}  // namespace

MSG_E* EKVT_CMD_MISSING_FILE(const std::string& path) {
    return make(EKVT_CMD_MISSING_FILE_ID, "Cannot locate file %1!s!./EKVT_CMD_MISSING_FILE", path);
}

MSG_E* EKVT_CMD_INCOMPLETE_COMMAND() {
    return make(EKVT_CMD_INCOMPLETE_COMMAND_ID,
                "Incomplete command. Use \"-h\" or \"--help\" option to display command "
                "information./EKVT_CMD_INCOMPLETE_COMMAND");
}

MSG_E* EKVT_CMD_UNSUPPORTED_OUTPUT_FILE_TYPE(const std::string& extension) {
    return make(EKVT_CMD_UNSUPPORTED_OUTPUT_FILE_TYPE_ID,
                "Unsupported output file type (%1!s!). Use \"-l\" or \"--list\" option to display supported file "
                "type information./EKVT_CMD_UNSUPPORTED_OUTPUT_FILE_TYPE",
                extension);
}

MSG_E* EKVT_CMD_UNSUPPORTED_SECONDARY_FILE_TYPE(const std::string& extension) {
    return make(EKVT_CMD_UNSUPPORTED_SECONDARY_FILE_TYPE_ID,
                "Unsupported secondary file type (%1!s!). Use \"-l\" or \"--list\" option to display supported file "
                "type information./EKVT_CMD_UNSUPPORTED_SECONDARY_FILE_TYPE",
                extension);
}

MSG_E* EKVT_CMD_FILE_AND_OPT_MISMATCH(const std::string& option) {
    return make(EKVT_CMD_FILE_AND_OPT_MISMATCH_ID,
                "Option \"%1!s!\" does not belong to any output file or secondary "
                "file(s)./EKVT_CMD_FILE_AND_OPT_MISMATCH",
                option);
}

MSG_E* EKVT_CMD_FAIL_TO_PARSE_FILE(const std::string& kind, const std::string& path, const std::string& detail) {
    return make(EKVT_CMD_FAIL_TO_PARSE_FILE_ID, "Failed to parse %1!s! file %2!s!. %3!s!/EKVT_CMD_FAIL_TO_PARSE_FILE",
                kind, path, detail);
}

MSG_E* EKVT_CMD_EXCLUSIVE_OPTIONS(const std::string& options) {
    return make(EKVT_CMD_EXCLUSIVE_OPTIONS_ID,
                "Following options \"%1!s!\" must be exclusive to each other for a successful file "
                "generation./EKVT_CMD_EXCLUSIVE_OPTIONS",
                options);
}

MSG_E* EKVT_CMD_UNSUPPORTED_INPUT_FILE_TYPE_W_INFO_OPTION(const std::string& extension) {
    return make(EKVT_CMD_UNSUPPORTED_INPUT_FILE_TYPE_W_INFO_OPTION_ID,
                "Unsupported input file type (%1!s!). Use \"--help=i\" option to display supported input file "
                "type(s)./EKVT_CMD_UNSUPPORTED_INPUT_FILE_TYPE_W_INFO_OPTION",
                extension);
}

MSG_E* EKVT_CMD_INVALID_OPTIONS(const std::string& text) {
    return make(EKVT_CMD_INVALID_OPTIONS_ID, "%1!s!/EKVT_CMD_INVALID_OPTIONS", text);
}

MSG_E* EKVT_CMD_UNSUPPORTED_MULTIPLE_KVT_FILES() {
    return make(EKVT_CMD_UNSUPPORTED_MULTIPLE_KVT_FILES_ID,
                "Multiple .kvt input files are not supported./EKVT_CMD_UNSUPPORTED_MULTIPLE_KVT_FILES");
}

MSG_E* EKVT_CMD_UNSUPPORTED_DEVICE_FAMILY_W_INFO_OPTION(const std::string& family) {
    return make(EKVT_CMD_UNSUPPORTED_DEVICE_FAMILY_W_INFO_OPTION_ID,
                "The device family from the input file (%1!s!) is not supported for the \"-i\" or \"--info\" "
                "option. Ensure that the device family for the input file is "
                "supported./EKVT_CMD_UNSUPPORTED_DEVICE_FAMILY_W_INFO_OPTION",
                family);
}

// The same message the settings element model posts; one factory serves both.
MSG_E* EKVT_SETTINGS_CHECK_ERROR(const std::string& detail) { return PROGSHARED_SETTINGS_CHECK_ERROR(detail); }

// Test switches of the settings file and the environment act only in
// regression-test mode, and a shell profile or a build machine may leave it
// on: each run says so before anything else.
MSG_W* WKVT_CMD_REGRESSION_TEST_MODE() {
    return make<MSG_W>(WKVT_CMD_REGRESSION_TEST_MODE_ID,
                       "Regression-test mode is on (environment variable VELLUM_REGTEST): the test switches of the "
                       "settings file and of the environment take effect, among them fixed initialization vectors "
                       "for encrypted outputs, and discontinued configuration devices are accepted. Unset "
                       "VELLUM_REGTEST outside regression tests./WKVT_CMD_REGRESSION_TEST_MODE");
}

// The device database decides every device fact a request relies on, and
// an environment variable left set replaces it without a trace: each run
// names the folder in force.
MSG_I* IKVT_CMD_DEVICE_DATABASE_FROM_ENVIRONMENT(const std::string& folder) {
    return make<MSG_I>(IKVT_CMD_DEVICE_DATABASE_FROM_ENVIRONMENT_ID,
                       "The environment variable VELLUM_DEVICEDB specifies the device database %1!s!, which replaces "
                       "the installed one./IKVT_CMD_DEVICE_DATABASE_FROM_ENVIRONMENT",
                       folder);
}

// A folder that holds no device database would stop the first device
// look-up: the run is refused before it starts, naming the variable.
MSG_E* EKVT_CMD_DEVICE_DATABASE_NOT_FOUND(const std::string& folder, const std::string& parts_list) {
    return make(EKVT_CMD_DEVICE_DATABASE_NOT_FOUND_ID,
                "The environment variable VELLUM_DEVICEDB names %1!s! as the device database, but the folder holds "
                "none (its parts list %2!s! is not there). Set VELLUM_DEVICEDB to a device-database folder, or "
                "unset it to use the installed one./EKVT_CMD_DEVICE_DATABASE_NOT_FOUND",
                folder, parts_list);
}

// A folder with a parts list but no readable device table (the records of
// its dies) would stop the first device look-up the same way.
MSG_E* EKVT_CMD_DEVICE_DATABASE_TABLE_UNREADABLE(const std::string& folder, const std::string& problem) {
    return make(EKVT_CMD_DEVICE_DATABASE_TABLE_UNREADABLE_ID,
                "The environment variable VELLUM_DEVICEDB names %1!s! as the device database, but its device table "
                "cannot be read (%2!s!). Set VELLUM_DEVICEDB to a complete device-database folder, or unset it to "
                "use the installed one./EKVT_CMD_DEVICE_DATABASE_TABLE_UNREADABLE",
                folder, problem);
}

void kvt_cmd_post(MSG_E* message) { post_and_delete(message); }

void kvt_cmd_post(MSG_W* message) { post_and_delete(message); }

void kvt_cmd_post(MSG_I* message) { post_and_delete(message); }
