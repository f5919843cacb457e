// PGMIO_CCF::precheck_list on the roads that reach the configuration-device
// checks: the main road (setups built as the output dispatch builds them for
// a SOF of the main-road device SYNROAD written by the container writer) and
// a setup whose scheme check is left out. The root is a copy of the shipped
// synthetic database (cof_fixture.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cof_fixture.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pofio_export.h"
#include "support/message_ids.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace precheck_road_test {

namespace {

using test_support::TempDir;

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

constexpr const char* k_road = "SYNROAD";
// SYNROAD's default configuration device, an active-serial device that the
// flash database also knows.
constexpr const char* k_flash = "SYNASC1K";

class PrecheckRoad : public ::testing::Test {
protected:
    void SetUp() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        sof = dir.path() / "design.sof";
        cof_fixture::write_sof(sof, k_road);
        PGMIO_POFIO reader(cof_fixture::device(k_road), "sof");
        PGMIO_BITFIELD* read = nullptr;
        ASSERT_TRUE(reader.read_file(FIO_PATH(sof.string()), &read, nullptr, nullptr, nullptr));
        image.reset(read);
    }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }

    // The setup of one page and one element that the output dispatch builds
    // for `output` in `scheme`, with the options the caller asked for.
    std::unique_ptr<PGMIO_CCF> dispatch_setup(PGMIO_FILE_OPTIONS& options, const std::string& output, int scheme,
                                              const std::string& device_name = k_road) {
        options.set_mode(PGMIO_CONFIG_SCHEME(scheme));
        options.set_configuration_eprom(k_flash);
        const FIO_PATH path((dir.path() / output).string());
        auto setup = std::make_unique<PGMIO_CCF>(path, k_flash, &options, 1, 0, false, 10.0, 1.0, false, true);
        setup->set_compiler_flow(true);
        setup->set_width(1);
        setup->set_n_pages(1);
        setup->set_page(0);
        setup->set_passive_prog_mode(PGMIO_CONFIG_SCHEME(scheme));
        std::string helper = k_road;
        setup->set_hlpr_device(&helper);
        auto* element = new PGM_CHAIN_ELEMENT();
        FIO_PATH sof_path = path;
        sof_path.extension(".sof");
        element->set_path(sof_path);
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(element, cof_fixture::device(device_name), image.get(),
                                                            false));
        EXPECT_TRUE(setup->add_chain_element(element, static_cast<unsigned>(-1), 0, static_cast<unsigned>(-1)));
        if (options.create_pof_file()) {
            setup->set_base_local_update(image->is_local_update());
            setup->set_base_remote_update(image->is_remote_update());
            setup->set_page(0);
            setup->set_page_number(0, 0);
        }
        return setup;
    }

    TempDir dir;
    std::filesystem::path sof;
    std::unique_ptr<PGMIO_BITFIELD> image;
};

// The output switches of the main road, in this order: programmer object,
// flash loader, raw binary, hexadecimal, hexadecimal copy.
std::vector<bool> road_switches(const PGMIO_FILE_OPTIONS& o) {
    return {o.create_pof_file(), o.create_pfl_file(), o.create_rbf_file(), o.create_hex_file(),
            o.create_hexpof_file()};
}

TEST_F(PrecheckRoad, MainRoadSetupsPass) {
    struct ROW {
        const char* output;
        int scheme;
        void (PGMIO_FILE_OPTIONS::*request)(bool);
        std::vector<bool> switches;
    };
    const std::vector<ROW> rows = {
        {"out.pof", 7, &PGMIO_FILE_OPTIONS::set_create_pof_file, {true, false, false, false, false}},
        {"out.jic", 7, &PGMIO_FILE_OPTIONS::set_create_pfl_file, {false, true, false, false, false}},
        {"out.rbf", 0, &PGMIO_FILE_OPTIONS::set_create_rbf_file, {false, false, true, false, false}},
        {"out.hexout", 0, &PGMIO_FILE_OPTIONS::set_create_hex_file, {false, false, false, true, false}},
    };
    for (const ROW& r : rows) {
        SCOPED_TRACE(r.output);
        PGMIO_FILE_OPTIONS options;
        (options.*r.request)(true);
        auto setup = dispatch_setup(options, r.output, r.scheme);
        MSG_RECORDER recorder;
        EXPECT_EQ(setup->precheck_list(false), PGMIO_SRAM_OK);
        EXPECT_EQ(test_support::message_lines(recorder), std::vector<std::string>{});
        EXPECT_EQ(road_switches(options), r.switches);
        EXPECT_EQ(setup->get_width(), 1u);
    }
}

TEST_F(PrecheckRoad, SkipModeCheckReachesTheDeviceChecks) {
    // SYNIMG16 supports 1-bit passive serial alone and has no flash-loader
    // support: its scheme check refuses active serial, and without that
    // check the active-serial device check refuses the device.
    PGMIO_FILE_OPTIONS options;
    options.set_create_pof_file(true);
    auto setup = dispatch_setup(options, "out.pof", 7, cof_fixture::CHAIN_2);
    MSG_RECORDER recorder;
    EXPECT_EQ(setup->precheck_list(false), PGMIO_SRAM_ERR_MODE);
    EXPECT_EQ(test_support::message_lines(recorder),
              std::vector<std::string>{"O 16051 Device SYNIMG16 does not support Active Serial scheme"});
    recorder.clear();
    EXPECT_EQ(setup->precheck_list(true), PGMIO_SRAM_ERR_DEVICE_MISMATCH);
    EXPECT_EQ(test_support::message_lines(recorder),
              std::vector<std::string>{"E 210018 Configuration device SYNASC1K cannot configure device SYNIMG16"});
}

TEST_F(PrecheckRoad, ProgrammerObjectNamesOutsideTheCompilerFlow) {
    // A setup file's setup: the output name chooses the outputs. Every
    // switch of the extension step is on beforehand.
    struct ROW {
        const char* output;
        std::vector<bool> switches;  // as road_switches gives them
        bool ppb;
    };
    const std::vector<ROW> rows = {
        {"out.pof", {true, false, false, false, false}, false},
        {"out.pof.ppb", {true, false, false, false, false}, true},
    };
    for (const ROW& r : rows) {
        SCOPED_TRACE(r.output);
        PGMIO_FILE_OPTIONS options;
        auto setup = dispatch_setup(options, r.output, 0);
        setup->set_compiler_flow(false);
        options.set_create_pof_file(true);
        options.set_create_pfl_file(true);
        options.set_create_rbf_file(true);
        options.set_create_hex_file(true);
        options.set_create_hexpof_file(true);
        MSG_RECORDER recorder;
        EXPECT_EQ(setup->precheck_list(false), PGMIO_SRAM_OK);
        EXPECT_EQ(test_support::message_lines(recorder), std::vector<std::string>{});
        EXPECT_EQ(road_switches(options), r.switches);
        EXPECT_EQ(options.create_ppb_file(), r.ppb);
    }
}

}  // namespace

}  // namespace precheck_road_test
