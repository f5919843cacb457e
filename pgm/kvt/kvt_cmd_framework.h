// brenna's framework object KVT_CMD_FRAMEWORK: the one object the tool
// framework drives. It holds the mode flags, file arguments and option
// groups that the option handlers and process_file_argument collect while
// the command line is parsed, and runs the chosen mode in execute().
//
// Sources: kvt_cmd_framework.cpp (object, handlers, option table, file
// arguments), kvt_cmd_options.cpp (settings, option files, check list),
// kvt_cmd_execute.cpp (modes), kvt_cmd_list.cpp (-l); the input, output and
// file-information steps live in their own kvt_cmd_* sources.
//
// Used by brenna's entry point (kvt_main.cpp) and its tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "genshared/genshared.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_enums.h"
#include "toolframe/toolframe.h"

class DOR_EZOZEZ_XML_KVT_KVT;
class ZOD_AVOICE;

// Option handlers of the own table (the first argument is unused).
bool kvt_cmd_on_save(void*, const char* argument);
bool kvt_cmd_on_convert(void*, const char* argument);
bool kvt_cmd_on_info(void*, const char* argument);
bool kvt_cmd_on_list_option(void*, const char* argument);
bool kvt_cmd_on_option(void*, const char* argument);
bool kvt_cmd_on_helper_image(void*, const char* argument);
bool kvt_cmd_on_check_integrity(void*, const char* argument);
bool kvt_cmd_on_compact_certificate(void*, const char* argument);
bool kvt_cmd_on_provision_image(void*, const char* argument);

// The own option table: nine rows and a row of zeros.
extern const HEXE_OPTION_DEFINITION kvt_cmd_options[10];

// Runs the tool framework on the framework object (the callback of
// msg_exe_main).
int kvt_cmd_run_framework(int argc, char** argv);

// Installs vellum's fatal-error handlers and the SIGINT/SIGTERM handler that
// removes the temporary output files, when main_eh_enabled(); harmless to
// call twice.
void kvt_cmd_install_exception_hooks();

// True for the internal-configuration schemes (15 to 19) of the family with
// on-die configuration flash; the input and output steps both ask.
inline bool kvt_cmd_is_internal_scheme(int scheme) { return scheme >= 15 && scheme <= 19; }

// The extension type of a path's extension.
inline FIO_EXTENSION_TYPE kvt_cmd_extension_type(const FIO_PATH& path) {
    return fio_get_extension_type(path.extension());
}

// What the unsupported-file-type messages show of a file: its extension,
// or the file as given when it has none (empty parentheses tell the user
// nothing).
inline std::string kvt_cmd_file_type_shown(const FIO_PATH& path) {
    std::string extension = path.extension();
    return extension.empty() ? path.text() : extension;
}

// Option groups as the framework object stores them.
using KVT_CMD_OPTION_GROUP = std::pair<DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM, KVT_OPTION_PAIRS>;

class KVT_CMD_FRAMEWORK : public HEXE_FRAMEWORK {
public:
    static KVT_CMD_FRAMEWORK& instance();
    ~KVT_CMD_FRAMEWORK() override;

    const char* get_exe_name() const override;
    const char* get_app_name() const override;
    const char* get_dbg_name() const override;
    const char* const* get_usages() const override;
    bool allows_tcl() const override;
    bool process_file_argument(const char* argument) override;
    bool post_check_arguments() override;
    bool is_tcl_mode() const override;
    [[noreturn]] void set_tcl_mode() override;
    bool create_facade() override;
    bool initialize_databases() override;
    void initialize_murmel() override;
    bool execute() override;
    bool write_reports(bool result, const char* report) override;
    bool write_databases(bool result) override;
    void cleanup_murmel() override;
    bool release_databases() override;
    bool is_grunt_mode() const override;
    [[noreturn]] void set_grunt_mode() override;
    const char* get_help_text(const char* help_topic_id) const override;

    // Settings (-o) and option files.
    bool collect_options(const std::string& setting);
    bool parse_option_file(const FIO_PATH& path);
    static bool extract_option_value(const std::string& setting, std::string& name, std::string& value);

    // Look-ups of the stored settings for the file setup.
    void find_option(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group, KVT_OPTION_PAIRS& pairs);
    bool find_param(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group, DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter,
                    KVT_OPTION_PAIR& pair) const;
    bool set_option(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group);
    // Beside a settings file: every setting but a secret, and every file
    // argument, is refused (19516, each named once), since the request
    // takes them from the file; false then.
    bool refuse_unused_beside_settings_file() const;
    // Beside a settings file: the secrets, which a saved file leaves out,
    // into the file's items that take them. A secret the file holds is
    // refused (21999), one no item takes too (19513).
    bool set_settings_file_secrets();

    // Option check list.
    bool add_option_check_list(DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter);
    bool set_option_check_list(DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter);
    bool check_option_check_list();

    // Modes.
    bool contain_exclusive_options();
    bool is_file_conversion_option() const;
    bool load_kvts();

private:
    friend struct KVT_CMD_TEST_ACCESS;
    friend bool kvt_cmd_on_save(void*, const char*);
    friend bool kvt_cmd_on_convert(void*, const char*);
    friend bool kvt_cmd_on_info(void*, const char*);
    friend bool kvt_cmd_on_list_option(void*, const char*);
    friend bool kvt_cmd_on_helper_image(void*, const char*);
    friend bool kvt_cmd_on_check_integrity(void*, const char*);
    friend bool kvt_cmd_on_compact_certificate(void*, const char*);
    friend bool kvt_cmd_on_provision_image(void*, const char*);
    KVT_CMD_FRAMEWORK();

    // Input and output sides of a new settings tree, and -i.
    bool set_input_file();
    bool set_output_files();
    bool update_output_file_type(KVT_FILE_TYPE& type);
    bool show_file_info();

    // One setting; `where` (empty, or the option file and line it came
    // from) leads every fault text.
    bool collect_setting(const std::string& setting, const std::string& where);

    // -l.
    void list_options();
    std::string format_option_string(std::string option, std::string description);
    std::string list_input_file_types(KVT_FILE_TYPE type);

    bool m_list = false;
    bool m_convert = false;
    bool m_helper_image = false;
    bool m_check_integrity = false;
    bool m_info = false;
    bool m_compact_certificate = false;
    bool m_provision_image = false;
    FIO_PATH m_save_file;
    FIO_PATH m_input_file;
    FIO_PATH m_output_file;
    std::vector<FIO_PATH> m_secondary_files;
    std::vector<FIO_PATH> m_kvt_files;
    std::vector<FIO_PATH> m_option_files;  // every option file read (-o path)
    std::vector<KVT_CMD_OPTION_GROUP> m_options;
    std::map<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM, bool> m_option_check_list;
    DOR_EZOZEZ_XML_KVT_KVT* m_kvt = nullptr;  // owned while execute() runs
    std::string m_default_bitstream_id = "Bitstream_1";
    std::string m_default_flash_device_id = "Flash_Device_1";
    std::string m_default_partition_id = "P1";
    std::string m_default_input_name = "input_auto.sof";
    PGMIO_CONFIG_SCHEME m_config_mode = static_cast<PGMIO_CONFIG_SCHEME>(25);
    const ZOD_AVOICE* m_device = nullptr;
    std::string m_flash_device_type;
};
