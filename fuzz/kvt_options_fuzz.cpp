// Fuzz target: brenna's setting splitter and option parser. The input is
// read as an option file (through a file in the run's work folder) and each
// of its lines is also taken as one -o setting. An internal error or a
// sanitizer report is a finding; refused settings only post messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_work_dir.h"
#include "genshared/genshared.h"
#include "kvt_cmd_framework.h"
#include "noticer/noticer.h"

// Resets the framework object between inputs.
struct KVT_CMD_TEST_ACCESS {
    static KVT_CMD_FRAMEWORK& fresh() {
        KVT_CMD_FRAMEWORK& f = KVT_CMD_FRAMEWORK::instance();
        f.m_options.clear();
        f.m_option_check_list.clear();
        f.m_config_mode = static_cast<PGMIO_CONFIG_SCHEME>(25);
        f.m_flash_device_type.clear();
        return f;
    }
};

namespace kvt_options_fuzz {

namespace {

void set_up_engine() {
    KVT_GENSHARED_TEST_STATE& state = kvt_genshared_test_state();
    state = KVT_GENSHARED_TEST_STATE{};
    state.active = true;
    state.xml_enums = {{"INTERNAL", 424}, {"AVST_X8", 600}, {"VOLTAGE_3_3V", 601}};
    state.config_modes = {{424, 14}, {600, 3}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("kvt_options_fuzz_");
    set_up_engine();
    MSG_RECORDER quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);

    KVT_CMD_FRAMEWORK& framework = KVT_CMD_TEST_ACCESS::fresh();
    const std::string path = (work.path() / "options.txt").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    framework.parse_option_file(FIO_PATH(path));

    KVT_CMD_TEST_ACCESS::fresh();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t stop = text.find('\n', start);
        const std::string line = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        std::string name, value;
        const bool split = KVT_CMD_FRAMEWORK::extract_option_value(line, name, value);
        if (!split && (!name.empty() || !value.empty())) std::abort();
        framework.collect_options(line);
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    framework.check_option_check_list();
    KVT_CMD_TEST_ACCESS::fresh();
    return 0;
}

}  // namespace kvt_options_fuzz
