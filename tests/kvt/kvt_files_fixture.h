// Shared set-up of the tests of brenna's file steps (input side, output
// side, file information): a fresh framework object with the generator
// engine's hooks on, a temporary folder, SRAM object files written there
// through the library's own container writer for devices of the synthetic
// database, and views of the recorded settings-tree writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "support/test_support.h"

namespace kvt_files {

namespace fs = std::filesystem;
using A = KVT_CMD_TEST_ACCESS;
using PAIRS = std::vector<std::pair<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM, std::string>>;

// Writes an SRAM object file of `device` (its bit count and option-register
// size as the database gives them) whose image is in `scheme`, with the
// option-register bits at `option_positions` set; the path.
inline std::string write_sof(const fs::path& file, const std::string& device, int scheme, uint64_t bits = 96,
                             uint32_t option_bits = 16, const std::vector<unsigned>& option_positions = {}) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
    EXPECT_NE(d, nullptr) << device;
    PGMIO_BITFIELD image("Programmer", bits, false, 0, false, 0, false, option_bits, false);
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = uint8_t(i * 37u + 5u);
    for (unsigned position : option_positions) {
        EXPECT_LT(position, option_bits) << device;
        if (position < option_bits) image.get_option_reg_base_address()[position / 8] |= uint8_t(1u << (position % 8));
    }
    image.set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(scheme));
    PGMIO_POFIO pofio(d, "sof");
    EXPECT_TRUE(pofio.write_file(FIO_PATH(file.string()), &image, device, nullptr, nullptr, nullptr, nullptr, 0, false,
                                 false, 0))
        << file;
    return file.string();
}

inline std::string touch(const fs::path& file, const std::string& text = "x") {
    test_support::write_text(file, text);
    return file.string();
}

class FilesTest : public testing::Test {
protected:
    void SetUp() override {
        A::fresh();
        kvt_test_hooks();
        cfg_test_clear();
    }
    void TearDown() override {
        A::fresh();
        kvt_test_hooks_off();
        cfg_test_clear();
        KVT_UTIL_TEST::restore();
        KVT_DB_TEST::restore();
    }

    static KVT_GENSHARED_TEST_STATE& engine() { return kvt_genshared_test_state(); }

    // A conversion of `input` into `output` (either may be empty) with
    // the given settings; execute()'s result.
    bool convert(const std::string& input, const std::string& output, const std::vector<std::string>& settings = {},
                 const std::vector<std::string>& secondary = {}) {
        A::convert() = true;
        for (const std::string& s : settings) EXPECT_TRUE(A::f().collect_options(s)) << s;
        A::input_file() = FIO_PATH(input);
        A::output_file() = FIO_PATH(output);
        for (const std::string& s : secondary) A::secondary_files().emplace_back(s);
        return A::f().execute();
    }

    // The recorded writes of one group, in order.
    static std::vector<PAIRS> writes(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group) {
        std::vector<PAIRS> out;
        for (const KVT_SET_CALL& call : engine().set_calls)
            if (call.group == group) out.push_back(call.pairs);
        return out;
    }
    // The groups written, in order.
    static std::vector<int> groups() {
        std::vector<int> out;
        for (const KVT_SET_CALL& call : engine().set_calls) out.push_back(call.group);
        return out;
    }
    std::vector<std::string> messages() const { return kvt_messages(m_recorder); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

}  // namespace kvt_files
