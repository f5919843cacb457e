// Test access to brenna's framework object: resets the single instance to
// its state at construction, reaches its members, switches the generator
// engine's test hooks on with a small enumerator table, and captures
// brenna's internal errors.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "genshared/genshared.h"
#include "kvt_cmd_framework.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"

struct KVT_CMD_TEST_ACCESS {
    static KVT_CMD_FRAMEWORK& fresh() {
        KVT_CMD_FRAMEWORK& f = KVT_CMD_FRAMEWORK::instance();
        f.m_list = f.m_convert = f.m_helper_image = f.m_check_integrity = false;
        f.m_info = f.m_compact_certificate = f.m_provision_image = false;
        f.m_save_file = FIO_PATH();
        f.m_input_file = FIO_PATH();
        f.m_output_file = FIO_PATH();
        f.m_secondary_files.clear();
        f.m_kvt_files.clear();
        f.m_option_files.clear();
        f.m_options.clear();
        f.m_option_check_list.clear();
        f.m_kvt = nullptr;
        f.m_config_mode = static_cast<PGMIO_CONFIG_SCHEME>(25);
        f.m_device = nullptr;
        f.m_flash_device_type.clear();
        return f;
    }
    static KVT_CMD_FRAMEWORK& f() { return KVT_CMD_FRAMEWORK::instance(); }
    static bool& list() { return f().m_list; }
    static bool& convert() { return f().m_convert; }
    static bool& helper_image() { return f().m_helper_image; }
    static bool& check_integrity() { return f().m_check_integrity; }
    static bool& info() { return f().m_info; }
    static bool& ccert() { return f().m_compact_certificate; }
    static bool& provision() { return f().m_provision_image; }
    static FIO_PATH& save_file() { return f().m_save_file; }
    static FIO_PATH& input_file() { return f().m_input_file; }
    static FIO_PATH& output_file() { return f().m_output_file; }
    static std::vector<FIO_PATH>& secondary_files() { return f().m_secondary_files; }
    static std::vector<FIO_PATH>& kvt_files() { return f().m_kvt_files; }
    static std::vector<KVT_CMD_OPTION_GROUP>& options() { return f().m_options; }
    static std::map<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM, bool>& check_list() { return f().m_option_check_list; }
    static DOR_EZOZEZ_XML_KVT_KVT*& kvt() { return f().m_kvt; }
    static PGMIO_CONFIG_SCHEME& config_mode() { return f().m_config_mode; }
    static std::string& flash_device_type() { return f().m_flash_device_type; }
    static void list_options() { f().list_options(); }
    static std::string format_option_string(const std::string& a, const std::string& b) {
        return f().format_option_string(a, b);
    }
    static std::string list_input_file_types(KVT_FILE_TYPE type) { return f().list_input_file_types(type); }
};

// Generator-engine hooks on, with a few settings-document enumerators
// (INTERNAL maps to configuration scheme 14).
inline KVT_GENSHARED_TEST_STATE& kvt_test_hooks() {
    KVT_GENSHARED_TEST_STATE& state = kvt_genshared_test_state();
    state = KVT_GENSHARED_TEST_STATE{};
    state.active = true;
    state.xml_enums = {{"INTERNAL", 424}, {"AVST_X8", 600}, {"VOLTAGE_3_3V", 601}, {"RBF", 602}};
    state.config_modes = {{424, 14}, {600, 3}};
    return state;
}

inline void kvt_test_hooks_off() { kvt_genshared_test_state() = KVT_GENSHARED_TEST_STATE{}; }

// The text of the internal error `fn` reports (module KVT_CMD), or "<none>".
inline std::string kvt_internal_error(const std::function<void()>& fn) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    std::string text = "<none>";
    try {
        fn();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.module, "KVT_CMD");
        text = e.text;
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return text;
}

// What brenna's command did when run in this process.
struct KVT_IN_PROCESS_RUN {
    int code = -1;
    std::string internal_error;  // empty: none
};

// Runs brenna's command line `args` (without the program name) in this
// process on a fresh framework, with internal errors thrown and caught;
// the sanitized program's start-up is paid once for all runs of a test.
inline KVT_IN_PROCESS_RUN kvt_run_in_process(std::vector<std::string> args) {
    args.insert(args.begin(), "brenna");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    KVT_IN_PROCESS_RUN run;
    KVT_CMD_TEST_ACCESS::fresh();
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    try {
        run.code = kvt_cmd_run_framework(static_cast<int>(args.size()), argv.data());
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        run.internal_error = e.what();
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    KVT_CMD_TEST_ACCESS::fresh();
    return run;
}

// kvt_run_in_process with `dir` as the current folder, restored however the
// run ends, so that the command's relative paths are the folder's.
inline KVT_IN_PROCESS_RUN kvt_run_in_process_in(const std::filesystem::path& dir, std::vector<std::string> args) {
    struct IN_FOLDER {
        const std::filesystem::path before = std::filesystem::current_path();
        explicit IN_FOLDER(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
        ~IN_FOLDER() { std::filesystem::current_path(before); }
    } in_folder(dir);
    return kvt_run_in_process(std::move(args));
}

// "ID: text" of every recorded message, in order.
inline std::vector<std::string> kvt_messages(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const auto& r : recorder.records()) out.push_back(std::to_string(r.id) + ": " + r.text);
    return out;
}
