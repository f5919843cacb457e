// brenna's message factories (see kvt_cmd_messages.h).
#include "kvt_cmd_messages.h"

#include "noticer/noticer.h"
#include "progshared/progshared_xml.h"

namespace {

template <class... A>
MSG_E* make(unsigned id, const char* text_and_key, const A&... args) {
    auto* msg = new MSG_E();
    msg->fill_args(text_and_key, args...);
    msg->set_id(id);
    return msg;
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

void kvt_cmd_post(MSG_E* message) {
    if (message == nullptr) return;
    message->post();
    delete message;
}
