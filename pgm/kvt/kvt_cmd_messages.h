// brenna's own messages: one factory per message. Each makes an error (or,
// for the regression-test notice, a warning) with its text, id name and
// arguments; the caller posts it and deletes it at once (kvt_cmd_post does
// both).
//
// Used by every step of brenna; the ids are registered at start-up
// (kvt_cmd_startup.cpp). Ids from 291000 on are brenna's own, for messages
// the catalog it follows has no id for (docs/brenna.md).
#pragma once

#include <string>

class MSG_E;
class MSG_I;
class MSG_W;

enum : unsigned {
    EKVT_CMD_MISSING_FILE_ID = 19509,
    EKVT_CMD_INCOMPLETE_COMMAND_ID = 19510,
    EKVT_CMD_UNSUPPORTED_OUTPUT_FILE_TYPE_ID = 19511,
    EKVT_CMD_UNSUPPORTED_SECONDARY_FILE_TYPE_ID = 19512,
    EKVT_CMD_FILE_AND_OPT_MISMATCH_ID = 19513,
    EKVT_CMD_FAIL_TO_PARSE_FILE_ID = 20413,
    EKVT_CMD_EXCLUSIVE_OPTIONS_ID = 20544,
    EKVT_CMD_UNSUPPORTED_INPUT_FILE_TYPE_W_INFO_OPTION_ID = 20819,
    EKVT_CMD_INVALID_OPTIONS_ID = 21999,
    EKVT_CMD_UNSUPPORTED_MULTIPLE_KVT_FILES_ID = 22073,
    EKVT_CMD_UNSUPPORTED_DEVICE_FAMILY_W_INFO_OPTION_ID = 23118,
    EKVT_SETTINGS_CHECK_ERROR_ID = 19516,
    WKVT_CMD_REGRESSION_TEST_MODE_ID = 291001,
    IKVT_CMD_DEVICE_DATABASE_FROM_ENVIRONMENT_ID = 291002,
    EKVT_CMD_DEVICE_DATABASE_NOT_FOUND_ID = 291003,
    EKVT_CMD_DEVICE_DATABASE_TABLE_UNREADABLE_ID = 291004,
};

MSG_E* EKVT_CMD_MISSING_FILE(const std::string& path);
MSG_E* EKVT_CMD_INCOMPLETE_COMMAND();
MSG_E* EKVT_CMD_UNSUPPORTED_OUTPUT_FILE_TYPE(const std::string& extension);
MSG_E* EKVT_CMD_UNSUPPORTED_SECONDARY_FILE_TYPE(const std::string& extension);
MSG_E* EKVT_CMD_FILE_AND_OPT_MISMATCH(const std::string& option);
MSG_E* EKVT_CMD_FAIL_TO_PARSE_FILE(const std::string& kind, const std::string& path, const std::string& detail);
MSG_E* EKVT_CMD_EXCLUSIVE_OPTIONS(const std::string& options);
MSG_E* EKVT_CMD_UNSUPPORTED_INPUT_FILE_TYPE_W_INFO_OPTION(const std::string& extension);
MSG_E* EKVT_CMD_INVALID_OPTIONS(const std::string& text);
MSG_E* EKVT_CMD_UNSUPPORTED_MULTIPLE_KVT_FILES();
MSG_E* EKVT_CMD_UNSUPPORTED_DEVICE_FAMILY_W_INFO_OPTION(const std::string& family);
MSG_E* EKVT_SETTINGS_CHECK_ERROR(const std::string& detail);
MSG_W* WKVT_CMD_REGRESSION_TEST_MODE();
MSG_I* IKVT_CMD_DEVICE_DATABASE_FROM_ENVIRONMENT(const std::string& folder);
MSG_E* EKVT_CMD_DEVICE_DATABASE_NOT_FOUND(const std::string& folder, const std::string& parts_list);
MSG_E* EKVT_CMD_DEVICE_DATABASE_TABLE_UNREADABLE(const std::string& folder, const std::string& problem);

// Posts the message and deletes it.
void kvt_cmd_post(MSG_E* message);
void kvt_cmd_post(MSG_W* message);
void kvt_cmd_post(MSG_I* message);

// Internal error of brenna (module "KVT_CMD"); ends the process. It names
// the calling source by the k_internal_error_source that source defines
// ("pgm/kvt/<file>"), never by a path of the build machine.
#define KVT_CMD_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report((text), "KVT_CMD", k_internal_error_source, __LINE__)
