// The shipped algorithm table (data/devicedb/algolib/algorithms.json) with
// actions of the flash object's own added to the QSPI objects of ORVELTARN
// and TESKAR: an INIT key (no action bit), the action map and two optional
// steps. The shipped flash objects have none (such an action would shift
// nothing), so tests of the engine's own actions install this table
// (PGMALGO_TEST_HOOKS::set_table_json).
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace test_support {

inline std::string algolib_table_with_flash_actions() {
    std::string text =
        read_text(std::filesystem::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / "algolib" / "algorithms.json");
    const std::string keys = "\"keys\": [\n";
    const size_t at = text.find(keys);
    if (at == std::string::npos) return std::string();
    for (const std::string family : {"ORVELTARN", "TESKAR"}) {
        text.insert(at + keys.size(), "    {\"family\": \"" + family +
                                          "\", \"type\": 2, \"bit\": 128, \"operation\": \"INIT\", \"object\": \"" +
                                          family + "_QSPI\", \"action\": \"UNI_FLASH_INIT\", \"flags\": 0},\n");
        const std::string object = "\"" + family + "_QSPI\": {";
        const size_t o = text.find(object);
        if (o == std::string::npos) return std::string();
        text.insert(o + object.size(),
                    "\"actions\": {\"UNI_FLASH_CHECK\": \"UNI_FLASH_PREP\", \"UNI_FLASH_INIT\": \"UNI_INIT\"}, "
                    "\"optional\": {\"UNI_FLASH_INIT\": [\"" +
                        family + "_QSPI_OPT_ERASE_ALL\", \"" + family + "_QSPI_OPT_SKIP_CHECK\"]}, ");
    }
    return text;
}

}  // namespace test_support
