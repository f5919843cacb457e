// PGMIO_CCF::precheck_cfg_device and the checks of each configuration-device
// kind (active serial and serial flash, legacy serial, parallel flash,
// enhanced), with the update-page rules and the base-image addresses.
//
// The root is a copy of the shipped database (cof_fixture) with fixture
// configuration devices added: serial flash of 32768 bits, 256 Mbit and
// above 0x8000000 bits, one without programming-control data, one whose die
// is of no kind, a parallel flash of 0x80000 bits, legacy serial devices of
// dies 324 and 322, and enhanced devices (LCVE16's layout) of the Rendle
// kind, of the other kind, of die 1114 and with only the mode bit 10. The
// chain devices are shipped ones whose device information each case sets
// through cof_fixture::DEVINFO_SCOPE.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cof_fixture.h"
#include "device/device_fixture.h"
#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "precheck_peer.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"
#include "testmode/testmode.h"

namespace precheck_cfg_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_CCF_PRECHECK_PEER;

// Chain devices (shipped): a family-12 device without cascade count, the
// second family-12 device, and devices of families 73, 35, 68 and 17.
constexpr const char* CHAIN = cof_fixture::CHAIN_NONE;  // SYNIMG64
constexpr const char* CHAIN_B = cof_fixture::CHAIN_3;   // SYNIMG32
constexpr const char* MARROWICK = "SYNMRW";
constexpr const char* TRENN6K = "TRENN6KD1";
constexpr const char* VINTRY = "VINTRYD1";
constexpr const char* WENDRALII = "WENDRALIID1";

struct FIXTURE_DEVICE {
    const char* name;
    int32_t die;
    int32_t family;
    const char* pcf;
};

const std::vector<FIXTURE_DEVICE> k_devices = {
    {"FXASCSMALL", 121, 10, "fxasc_small"},  // 32768 bits; schemes 0, 7, 8, 13
    {"FXASC256", 108, 10, "fxasc_256"},      // 256 Mbit; schemes 0, 7, 13
    {"FXASCBIG", 104, 10, "fxasc_big"},      // 0x9000000 bits; schemes 0, 7, 13
    {"FXNOPCF", 671, 40, "NONE"},
    {"FXOTHER", 3711, 10, "fxasc_small"},    // die of no configuration-device kind
    {"FXCFI", 670, 40, "fxcfi"},             // 0x80000 bits; schemes 0 to 24
    {"FXLCV2", 324, 26, "fxlcv2"},           // scheme 0
    {"FXLCV1", 322, 25, "fxlcv2"},
    {"LCVEFX16", 1113, 70, "fxgal"},         // Rendle kind; schemes 0 and 6
    {"LCVFX16", 1113, 70, "fxgal"},          // the other kind
    {"SYNGAL14", 1114, 70, "fxgal"},
    {"LCVEFXPP", 1112, 70, "fxgal_pp"},      // only mode bit 10
};

PGMIO_PCF_FILE_INFO* sized_record(uint16_t n_rows, uint16_t n_cols, uint32_t modes) {
    auto* record = new PGMIO_PCF_FILE_INFO;
    record->set_pcf_field_list(
        new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, n_cols, n_rows, 0xFFFFFFFF, 0, 0)});
    record->set_prog_mode_mask(modes, 0);
    return record;
}

class ROOT_ENVIRONMENT : public cof_fixture::ROOT_ENVIRONMENT {
public:
    void SetUp() override {
        cof_fixture::ROOT_ENVIRONMENT::SetUp();
        device_fixture::store_pcf_records("fxasc_small", {sized_record(0, 0x8000, 0x2181)});
        device_fixture::store_pcf_records("fxasc_256", {sized_record(0x1000, 0, 0x2081)});
        device_fixture::store_pcf_records("fxasc_big", {sized_record(0x900, 0, 0x2081)});
        device_fixture::store_pcf_records("fxcfi", {sized_record(8, 0, 0x1FFFFFF)});
        device_fixture::store_pcf_records("fxlcv2", {sized_record(0, 0x400, 0x1)});
        const ZOD_AVOICE* lcve16 = cof_fixture::device("LCVE16");
        ASSERT_NE(lcve16, nullptr);
        const PGMIO_PCF_FILE_INFO& layout = *lcve16->get_pcf_info()->get_pcf_file_info(lcve16->get_pcf())->front();
        auto* gal = new PGMIO_PCF_FILE_INFO(layout);
        gal->set_prog_mode_mask(0x41, 0);
        auto* gal_pp = new PGMIO_PCF_FILE_INFO(layout);
        gal_pp->set_prog_mode_mask(0x400, 0);
        device_fixture::store_pcf_records("fxgal", {gal});
        device_fixture::store_pcf_records("fxgal_pp", {gal_pp});
        ZOD_AVOICE_INDEX::unload();
    }

protected:
    void build(const fs::path& root) override {
        cof_fixture::ROOT_ENVIRONMENT::build(root);
        std::string parts = test_support::read_text(root / "programmer" / "pgm_parts.txt");
        unsigned id = 0x700;
        for (const FIXTURE_DEVICE& d : k_devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = d.die;
            e.family = d.family;
            e.user_family = d.family;
            e.pcf = d.pcf;
            char code[16];
            std::snprintf(code, sizeof code, "0x0%03X0DD", id++);
            e.idcodes = {{code, "0x0FFFFFFF"}};
            parts += device_fixture::parts_line(e);
        }
        test_support::write_text(root / "programmer" / "pgm_parts.txt", parts);
        // Die 1114 has no shipped device; it takes LCV4's device information.
        nlohmann::json table = nlohmann::json::parse(test_support::read_text(cof_fixture::pristine_of(root)));
        for (const nlohmann::json& die : table["dies"]) {
            if (die["name"] != "LCV4") continue;
            nlohmann::json copy = die;
            copy["value"] = 1114;
            copy["name"] = "SYNGAL14";
            copy["debug_name"] = "SYNGAL14";
            table["dies"].push_back(copy);
            break;
        }
        test_support::write_text(cof_fixture::pristine_of(root), table.dump(1));
        cof_fixture::apply_patches(root, {});
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

// ---------------------------------------------------------------- setups

enum UPDATE { NONE, REMOTE, LOCAL };

struct EL {
    std::string device = CHAIN;
    UPDATE update = NONE;
    bool compress = false;
};

struct PG {
    std::vector<std::vector<EL>> columns = {{EL{}}};
    uint32_t flags = 0;  // 0: page i has page flags 1 << i
    uint32_t start = 0;
    uint32_t end = 0xFFFFFFFF;
};

struct SETUP {
    std::string cfg = "FXASCSMALL";
    int scheme = 7;
    std::vector<PG> pages = {PG{}};
    unsigned width = 1;
    bool compiler = false;
    bool apnd_remote = false;
    bool apnd_local = false;
    bool pfl = false;
    std::string hlpr;
};

// One message as the recorder saw it.
struct MSG {
    MSG_SEVERITY severity;
    unsigned id;
    std::string text;
    bool operator==(const MSG& o) const { return severity == o.severity && id == o.id && text == o.text; }
};
std::ostream& operator<<(std::ostream& out, const MSG& m) {
    return out << "(" << static_cast<int>(m.severity) << ", " << m.id << ", \"" << m.text << "\")";
}
MSG prompt(unsigned id, std::string text) { return {MSG_SEVERITY::OK_PROMPT, id, std::move(text)}; }
MSG error(unsigned id, std::string text) { return {MSG_SEVERITY::ERROR, id, std::move(text)}; }
MSG warning(unsigned id, std::string text) { return {MSG_SEVERITY::WARNING, id, std::move(text)}; }

std::string mismatch(const std::string& device, const std::string& cfg) {
    return "Configuration device " + cfg + " cannot configure device " + device;
}
std::string block_addr(const std::string& start, const std::string& cfg) {
    return "Page start address " + start + " is not a valid block address for the " + cfg + " flash device";
}
const std::string k_no_sof = "SOF Data item missing input file";

struct RESULT {
    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    std::vector<MSG> messages;
};

using CHECK = std::function<PGMIO_SRAM_ERROR_CODE(PGMIO_CCF&)>;
const CHECK k_dispatcher = [](PGMIO_CCF& s) { return PEER::cfg_device(s); };

class PrecheckCfg : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        tst_set_regtest_mode(false);
    }
    void TearDown() override {
        SettingsFixture::TearDown();
        tst_set_regtest_mode(false);
    }

    std::unique_ptr<PGMIO_CCF> make(const SETUP& s) {
        options = std::make_unique<PGMIO_FILE_OPTIONS>();
        options->set_mode(PGMIO_CONFIG_SCHEME(s.scheme));
        options->set_create_pof_file(!s.pfl);
        options->set_create_pfl_file(s.pfl);
        auto setup = std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), s.cfg, options.get(), s.width,
                                                 static_cast<unsigned>(s.pages.size()), false, 0.0, 0.0, false, false);
        EXPECT_TRUE(setup->set_width(s.width));
        for (unsigned i = 0; i < s.pages.size(); ++i) {
            const PG& p = s.pages[i];
            const uint32_t flags = p.flags != 0 ? p.flags : 1u << i;
            for (unsigned bit = 0; bit < 9; ++bit)
                if ((flags >> bit) & 1u) setup->set_page_number(bit, i);
            setup->set_start_address(p.start, i);
            setup->set_end_address(p.end, i);
            for (unsigned column = 0; column < p.columns.size(); ++column) {
                for (unsigned pos = 0; pos < p.columns[column].size(); ++pos) {
                    const EL& e = p.columns[column][pos];
                    auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device(e.device));
                    auto* image = new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 16, false);
                    image->set_remote_update(e.update == REMOTE);
                    image->set_local_update(e.update == LOCAL);
                    element->set_bitfield(image);
                    EXPECT_TRUE(setup->add_chain_element(element, pos, column, i));
                    if (e.compress) setup->set_compress_bitstream(pos, column, i);
                }
            }
        }
        setup->set_compiler_flow(s.compiler);
        setup->set_apnd_remote_update(s.apnd_remote);
        setup->set_apnd_local_update(s.apnd_local);
        std::string helper = s.hlpr;
        setup->set_hlpr_device(&helper);
        return setup;
    }

    static RESULT run(PGMIO_CCF& setup, const CHECK& check = k_dispatcher) {
        MSG_RECORDER recorder;
        RESULT r;
        r.code = check(setup);
        for (const MSG_RECORD& m : recorder.records()) r.messages.push_back({m.severity, m.id, m.text});
        return r;
    }

    RESULT run(const SETUP& s, const CHECK& check = k_dispatcher) {
        auto setup = make(s);
        return run(*setup, check);
    }

    std::unique_ptr<PGMIO_FILE_OPTIONS> options;
};

// Named cases of one setup each, under one set of device information and
// settings switches.
struct CASE {
    const char* name;
    SETUP setup;
    PGMIO_SRAM_ERROR_CODE code;
    std::vector<MSG> messages;
    std::vector<std::pair<std::string, std::string>> switches = {};
    cof_fixture::PATCHES patches = {};
};

void run_cases(const std::vector<CASE>& cases, const std::function<RESULT(const SETUP&)>& run_one) {
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        for (const auto& [name, value] : c.switches) cfg_test_set_value(name, value);
        cof_fixture::DEVINFO_SCOPE scope(c.patches);
        const RESULT r = run_one(c.setup);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.messages, c.messages);
    }
}

// Device information of a chain device that an active-serial device can
// configure, on several pages.
nlohmann::json asc_ready(nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json keys = {{"support_asc", true}, {"support_multi_page_update", true}};
    for (const auto& [key, value] : extra.items()) keys[key] = value;
    return keys;
}

// ------------------------------------------------------------ dispatcher

TEST_F(PrecheckCfg, DispatcherCases) {
    const std::string unrecognized =
        "Unrecognized configuration device NOSUCHCFG. If this is a custom-defined configuration device, ensure "
        "that you have set the correct custom database directory.";
    SETUP compiler7;
    compiler7.cfg = "NOSUCHCFG";
    compiler7.compiler = true;
    SETUP compiler0 = compiler7;
    compiler0.scheme = 0;
    SETUP unknown6;
    unknown6.cfg = "NOSUCHCFG";
    unknown6.scheme = 6;
    SETUP enhanced;  // one page of one device in scheme 0
    enhanced.scheme = 0;
    enhanced.cfg = "LCVEFX16";
    SETUP lcvfx = enhanced;
    lcvfx.cfg = "LCVFX16";
    SETUP lcv16 = enhanced;
    lcv16.cfg = "LCV16";
    SETUP lcve16 = enhanced;
    lcve16.cfg = "LCVE16";
    SETUP die1114 = enhanced;
    die1114.cfg = "SYNGAL14";
    SETUP parallel_x8 = enhanced;
    parallel_x8.cfg = "LCVEFXPP";
    parallel_x8.scheme = 6;
    SETUP scheme1;
    scheme1.scheme = 1;
    SETUP scheme1_compiler = scheme1;
    scheme1_compiler.compiler = true;
    SETUP scheme40;
    scheme40.scheme = 40;  // FXASCSMALL has mode bit 8 = 40 mod 32
    SETUP scheme_negative;
    scheme_negative.scheme = -1;
    SETUP empty_base = enhanced;
    empty_base.apnd_remote = true;
    empty_base.pages = {PG{{{}}}, PG{}};
    SETUP empty_base_lcvfx = empty_base;
    empty_base_lcvfx.cfg = "LCVFX16";
    SETUP three_update_pages = enhanced;
    three_update_pages.apnd_local = true;
    three_update_pages.pages = {PG{}, PG{}, PG{}};
    SETUP no_records;
    no_records.cfg = "FXNOPCF";
    SETUP other_die;
    other_die.cfg = "FXOTHER";
    SETUP asc_ok;
    const std::string discontinued_lcv16 = "Configuration device LCV16 has been discontinued.";
    const std::string discontinued_lcvfx = "Configuration device LCVFX16 has been discontinued.";
    const std::vector<CASE> cases = {
        {"unknown in active serial", [] { SETUP s; s.cfg = "NOSUCHCFG"; return s; }(), PGMIO_SRAM_ERR_DEVICE,
         {error(20643, unrecognized)}},
        {"unknown in fast passive parallel", unknown6, PGMIO_SRAM_ERR_DEVICE,
         {error(210009, "Device NOSUCHCFG is not supported")}},
        {"unknown in the compiler flow, active serial", compiler7, PGMIO_SRAM_ERR_DEVICE,
         {error(20643, unrecognized)}},
        {"unknown in the compiler flow, passive serial", compiler0, PGMIO_SRAM_ERR_DEVICE,
         {error(210009, "Device NOSUCHCFG is not supported")}},
        {"a device without programming-control records", no_records, PGMIO_SRAM_ERR_DEVICE,
         {error(210009, "Device FXNOPCF is not supported")}},
        {"a die of no kind is named", other_die, PGMIO_SRAM_ERR_DEVICE,
         {error(210009, "Device FXOTHER is not supported")}},
        {"LCV16 discontinued", lcv16, PGMIO_SRAM_ERR_DEVICE, {prompt(210125, discontinued_lcv16)}},
        {"LCV16 allowed by its switch reaches the mode test", lcv16, PGMIO_SRAM_ERR_MODE,
         {prompt(210023, "Configuration device LCV16 cannot be used with selected programming mode")},
         {{"PGM_ALLOW_GALLOCH_DEVICE", "on"}}},
        {"LCV16 in regression tests", lcv16, PGMIO_SRAM_ERR_MODE,
         {prompt(210023, "Configuration device LCV16 cannot be used with selected programming mode")},
         {{"pgmio_regtest", "on"}}},
        {"LCVE16 is not discontinued: it reaches the mode test", lcve16, PGMIO_SRAM_ERR_MODE,
         {prompt(210023, "Configuration device LCVE16 cannot be used with selected programming mode")}},
        {"the other enhanced kind discontinued", lcvfx, PGMIO_SRAM_ERR_DEVICE, {prompt(210125, discontinued_lcvfx)}},
        {"the other enhanced kind with its switch", lcvfx, PGMIO_SRAM_OK, {}, {{"PGM_ALLOW_GALLOCH_DEVICE", "on"}}},
        {"the other enhanced kind in chip tests", lcvfx, PGMIO_SRAM_OK, {}, {{"pgmio_chiptest", "1"}}},
        {"the Rendle kind allowed by default", enhanced, PGMIO_SRAM_OK, {}},
        {"the Rendle kind with its switch off", enhanced, PGMIO_SRAM_ERR_DEVICE,
         {prompt(210125, "Configuration device LCVEFX16 has been discontinued.")}, {{"PGM_ALLOW_LCVE_DEVICE", "off"}}},
        {"die 1114 allowed", die1114, PGMIO_SRAM_OK, {}},
        {"only the passive parallel x8 bit in scheme 6", parallel_x8, PGMIO_SRAM_OK, {}},
        {"a zero mode mask", scheme1, PGMIO_SRAM_ERR_MODE,
         {prompt(210023, "Configuration device FXASCSMALL cannot be used with selected programming mode")}},
        {"a zero mode mask in the compiler flow", scheme1_compiler, PGMIO_SRAM_ERR_MODE,
         {error(210027, "Can't use configuration device FXASCSMALL with selected programming mode")}},
        {"scheme 40 tests no mode bit", scheme40, PGMIO_SRAM_ERR_MODE,
         {prompt(210023, "Configuration device FXASCSMALL cannot be used with selected programming mode")}},
        {"scheme -1 tests no mode bit", scheme_negative, PGMIO_SRAM_ERR_MODE,
         {prompt(210023, "Configuration device FXASCSMALL cannot be used with selected programming mode")}},
        {"an empty base chain", empty_base, PGMIO_SRAM_ERR_NO_POF,
         {prompt(210046, "Assign a Programmer Object File to the POF Data item")}},
        {"an empty base chain of a discontinued device", empty_base_lcvfx, PGMIO_SRAM_ERR_DEVICE,
         {prompt(210046, "Assign a Programmer Object File to the POF Data item"),
          prompt(210125, discontinued_lcvfx)}},
        {"an update setup of three pages", three_update_pages, PGMIO_SRAM_ERR_FILE_SETTINGS,
         {prompt(210061, "Illegal value or string encountered while parsing Conversion Setup File")}},
        {"an active-serial device passes", asc_ok, PGMIO_SRAM_OK, {}, {}, {{CHAIN, asc_ready()}}},
    };
    run_cases(cases, [this](const SETUP& s) { return run(s); });
}

TEST_F(PrecheckCfg, RegressionTestModeAllowsADiscontinuedDevice) {
    SETUP s;
    s.scheme = 0;
    s.cfg = "LCVFX16";
    tst_set_regtest_mode(true);
    RESULT r = run(s);
    EXPECT_EQ(r.code, PGMIO_SRAM_OK);
    EXPECT_TRUE(r.messages.empty());
    tst_set_regtest_mode(false);
    r = run(s);
    EXPECT_EQ(r.code, PGMIO_SRAM_ERR_DEVICE);
}

TEST_F(PrecheckCfg, CompilerFlowSubstitutesTheLegacySerialDevice) {
    struct SUB {
        const char* name;
        std::string first;
        int scheme;
        std::string cfg;
        bool substituted;
    };
    const std::vector<SUB> cases = {
        {"family 68", VINTRY, 0, "FXASCSMALL", true},
        {"family 17", WENDRALII, 0, "FXASCSMALL", true},
        {"another family", CHAIN, 0, "FXASCSMALL", false},
        {"scheme 7", VINTRY, 7, "FXASCSMALL", false},
        {"not an active-serial device", VINTRY, 0, "FXCFI", false},
    };
    for (const SUB& c : cases) {
        SCOPED_TRACE(c.name);
        SETUP s;
        s.compiler = true;
        s.scheme = c.scheme;
        s.cfg = c.cfg;
        s.pages = {PG{{{EL{c.first}}}}};
        auto setup = make(s);
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        MSG_RECORDER recorder;
        PEER::cfg_device(*setup);
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        std::string eprom;
        options->get_configuration_eprom(eprom);
        bool traced = false;
        for (const MSG_DEBUG_RECORD& d : recorder.debug_records())
            traced = traced || d.text.find("LCV2") != std::string::npos;
        EXPECT_EQ(*setup->get_device(), c.substituted ? "LCV2" : c.cfg);
        EXPECT_EQ(eprom, c.substituted ? "LCV2" : "");
        EXPECT_EQ(traced, c.substituted);
    }
}

TEST_F(PrecheckCfg, FlashOfTheFlashDatabaseIsCheckedWithItsManager) {
    // Byte sizes whose bit count is 0x100000000 (a 32-bit product would be
    // 0), 0x8000000 (not above the block-address limit) and 256 Mbit.
    GFPDB_TEST_TABLE table({{"FXSPI4G", 10, 0x20000000, {7}, false},
                            {"FXSPI128M", 10, 0x1000000, {7}, false},
                            {"FXSPI256M", 10, 0x2000000, {7}, false}});
    auto spi = [](const std::string& name, uint32_t start) {
        SETUP s;
        s.cfg = name;
        s.pfl = true;
        s.hlpr = CHAIN;
        s.pages = {PG{{{EL{}}}, 0, start}};
        return s;
    };
    const std::vector<CASE> cases = {
        {"4 Gbit, start 0x10080", spi("FXSPI4G", 0x10080), PGMIO_SRAM_ERR_BLOCK_ALIGN,
         {prompt(210068, block_addr("10080", "FXSPI4G"))}, {}, {{CHAIN, asc_ready()}}},
        {"4 Gbit, start 0x10000", spi("FXSPI4G", 0x10000), PGMIO_SRAM_OK, {}, {}, {{CHAIN, asc_ready()}}},
        {"128 Mbit, start 0x10080", spi("FXSPI128M", 0x10080), PGMIO_SRAM_OK, {}, {}, {{CHAIN, asc_ready()}}},
        {"256 Mbit for a device that needs 512", spi("FXSPI256M", 0), PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {prompt(210014, mismatch(CHAIN, "FXSPI256M"))}, {},
         {{CHAIN, asc_ready({{"required_asc_density_mbit", 512}})}}},
        {"256 Mbit for a device that needs 256", spi("FXSPI256M", 0), PGMIO_SRAM_OK, {}, {},
         {{CHAIN, asc_ready({{"required_asc_density_mbit", 256}})}}},
    };
    run_cases(cases, [this](const SETUP& s) { return run(s); });
}

TEST_F(PrecheckCfg, TheMainRoadDevicePassesOnItsActiveSerialDevice) {
    // Shipped data: SYNROAD on the active-serial device SYNASC1K in active
    // serial (POF) and, as the flash of an indirect-JTAG file with SYNROAD
    // as flash-loader device, in passive serial.
    SETUP pof;
    pof.cfg = "SYNASC1K";
    pof.pages = {PG{{{EL{"SYNROAD"}}}}};
    SETUP jic = pof;
    jic.scheme = 0;
    jic.pfl = true;
    jic.hlpr = "SYNROAD";
    for (const SETUP& s : {pof, jic}) {
        SCOPED_TRACE(s.scheme);
        const RESULT r = run(s);
        EXPECT_EQ(r.code, PGMIO_SRAM_OK);
        EXPECT_EQ(r.messages, std::vector<MSG>{});
    }
}

// ---------------------------------------------------------- active serial

TEST_F(PrecheckCfg, ActiveSerialCases) {
    SETUP two_pages;
    two_pages.pages = {PG{}, PG{}};
    SETUP compiler;
    compiler.compiler = true;
    SETUP marrowick_second;
    marrowick_second.pages = {PG{{{EL{}, EL{MARROWICK}}}}};
    SETUP marrowick_first;
    marrowick_first.pages = {PG{{{EL{MARROWICK}, EL{}}}}};
    SETUP update_image;
    update_image.pages = {PG{{{EL{CHAIN, REMOTE}}}}};
    SETUP pfl;
    pfl.pfl = true;
    SETUP pfl_unknown = pfl;
    pfl_unknown.hlpr = "NOSUCHHELPER";
    SETUP pfl_helper = pfl;
    pfl_helper.hlpr = CHAIN_B;
    auto at = [](const char* cfg, uint32_t start) {
        SETUP s;
        s.cfg = cfg;
        s.pages = {PG{{{EL{}}}, 0, start}};
        return s;
    };
    SETUP wide;
    wide.width = 2;
    SETUP remote_one_page;
    remote_one_page.apnd_remote = true;
    SETUP remote_no_base;
    remote_no_base.apnd_remote = true;
    remote_no_base.pages = {PG{{{EL{CHAIN, REMOTE}}}}, PG{}};
    const auto ready = cof_fixture::PATCHES{{CHAIN, asc_ready()}};
    const auto multi = cof_fixture::PATCHES{{CHAIN, asc_ready()}, {MARROWICK, asc_ready()}};
    const std::string no_update = "Configuration device FXASCSMALL does not support remote or local update";
    const std::string mrw_mode = "Device SYNMRW does not support Active Serial Multi-Device Configuration scheme";
    const std::vector<CASE> cases = {
        {"two pages, no multi-page support", two_pages, PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {prompt(210106, "Target device SYNIMG64 does not support multiple pages")}, {},
         {{CHAIN, {{"support_asc", true}}}}},
        {"two pages with multi-page support", two_pages, PGMIO_SRAM_OK, {}, {}, ready},
        {"no flash-loader support", SETUP{}, PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {prompt(210014, mismatch(CHAIN, "FXASCSMALL"))}},
        {"no flash-loader support, compiler flow", compiler, PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {error(210018, mismatch(CHAIN, "FXASCSMALL"))}},
        {"flash-loader support through a switch that is on", SETUP{}, PGMIO_SRAM_OK, {},
         {{"FX_SFL_SWITCH", "on"}}, {{CHAIN, {{"support_asc_ini", "FX_SFL_SWITCH"}}}}},
        {"family 73 second", marrowick_second, PGMIO_SRAM_ERR_CASCADE, {prompt(16051, mrw_mode)}, {}, multi},
        {"family 73 second, with the switch", marrowick_second, PGMIO_SRAM_ERR_CASCADE, {prompt(16051, mrw_mode)},
         {{"pgm_allow_olvan10_as_multi_device_configuration", "on"}}, multi},
        {"family 73 first", marrowick_first, PGMIO_SRAM_ERR_CASCADE, {prompt(16051, mrw_mode)}, {}, multi},
        {"family 73 first, with the switch", marrowick_first, PGMIO_SRAM_OK, {},
         {{"pgm_allow_olvan10_as_multi_device_configuration", "on"}}, multi},
        {"an update image on a device without update support", update_image, PGMIO_SRAM_OK,
         {warning(210059, no_update)}, {}, {{CHAIN, {{"support_asc", true}}}}},
        {"an update image on a device with update support", update_image, PGMIO_SRAM_OK, {}, {}, ready},
        {"no flash-loader device", pfl, PGMIO_SRAM_ERR_HELPER_DEVICE,
         {prompt(210080, "Serial Flash Loader device is missing")}, {}, ready},
        {"an unknown flash-loader device", pfl_unknown, PGMIO_SRAM_ERR_HELPER_DEVICE,
         {prompt(210080, "Serial Flash Loader device is missing")}, {}, ready},
        {"a flash-loader device without support", pfl_helper, PGMIO_SRAM_ERR_HELPER_DEVICE,
         {prompt(210081, "Device SYNIMG32 does not support Serial Flash Loader scheme")}, {}, ready},
        {"a flash-loader device whose switch is off", pfl_helper, PGMIO_SRAM_ERR_HELPER_DEVICE,
         {prompt(210081, "Device SYNIMG32 does not support Serial Flash Loader scheme")},
         {{"FX_SFL_SWITCH", "off"}}, {{CHAIN, asc_ready()}, {CHAIN_B, {{"support_asc_ini", "FX_SFL_SWITCH"}}}}},
        {"a flash-loader device whose switch is on", pfl_helper, PGMIO_SRAM_OK, {}, {{"FX_SFL_SWITCH", "on"}},
         {{CHAIN, asc_ready()}, {CHAIN_B, {{"support_asc_ini", "FX_SFL_SWITCH"}}}}},
        {"a flash-loader device with support", pfl_helper, PGMIO_SRAM_OK, {}, {},
         {{CHAIN, asc_ready()}, {CHAIN_B, {{"support_asc", true}}}}},
        {"above 0x8000000 bits, start 0x10080", at("FXASCBIG", 0x10080), PGMIO_SRAM_ERR_BLOCK_ALIGN,
         {prompt(210068, block_addr("10080", "FXASCBIG"))}, {}, ready},
        {"above 0x8000000 bits, start 0x10000", at("FXASCBIG", 0x10000), PGMIO_SRAM_OK, {}, {}, ready},
        {"a small flash, start 0x10080", at("FXASCSMALL", 0x10080), PGMIO_SRAM_OK, {}, {}, ready},
        {"512 Mbit needed on 256 Mbit", at("FXASC256", 0), PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {prompt(210014, mismatch(CHAIN, "FXASC256"))}, {},
         {{CHAIN, asc_ready({{"required_asc_density_mbit", 512}})}}},
        {"4096 Mbit needed on 256 Mbit", at("FXASC256", 0), PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {prompt(210014, mismatch(CHAIN, "FXASC256"))}, {},
         {{CHAIN, asc_ready({{"required_asc_density_mbit", 4096}})}}},
        {"256 Mbit needed on 256 Mbit", at("FXASC256", 0), PGMIO_SRAM_OK, {}, {},
         {{CHAIN, asc_ready({{"required_asc_density_mbit", 256}})}}},
        {"two columns", wide, PGMIO_SRAM_ERR_FILE_SETTINGS,
         {prompt(210061, "Illegal value or string encountered while parsing Conversion Setup File")}, {}, ready},
        {"a remote update of one page", remote_one_page, PGMIO_SRAM_ERR_FILE_SETTINGS,
         {prompt(210061, "Illegal value or string encountered while parsing Conversion Setup File")}, {}, ready},
        {"a remote-update base without flash mapping", remote_no_base, PGMIO_SRAM_ERR_NO_POF,
         {prompt(210047, "Programmer Object File does not have remote update turned on")}, {}, ready},
    };
    run_cases(cases, [this](const SETUP& s) { return run(s); });
}

TEST_F(PrecheckCfg, ActiveSerialClearsTheAutoUsercode) {
    cof_fixture::DEVINFO_SCOPE scope({{CHAIN, asc_ready()}});
    auto setup = make(SETUP{});
    options->set_use_eprom_auto_usercode(true);
    EXPECT_EQ(run(*setup).code, PGMIO_SRAM_OK);
    EXPECT_FALSE(options->get_use_eprom_auto_usercode());
}

// ------------------------------------------------------ update-page rules

TEST_F(PrecheckCfg, UpdatePageRules) {
    struct RULE {
        const char* name;
        std::vector<PG> pages;
        bool allow_page0_only;
        bool compiler;
        PGMIO_SRAM_ERROR_CODE code;
        std::vector<MSG> messages;
        bool base_remote, base_local, complete_local;
        // Two pages with page 0 overlap, which the enhanced check refuses
        // first.
        bool asc_only = false;
    };
    const PG local1{{{EL{CHAIN, LOCAL}}}, 1};
    const PG local2{{{EL{CHAIN, LOCAL}}}, 2};
    const PG local3{{{EL{CHAIN, LOCAL}}}, 3};
    const PG remote1{{{EL{CHAIN, REMOTE}}}, 1};
    const PG remote3{{{EL{CHAIN, REMOTE}}}, 3};
    const PG plain1{{{EL{}}}, 1};
    const PG plain2{{{EL{}}}, 2};
    const MSG two_pages = prompt(210069, "Programmer Object File for Local Update must use both page 0 and page 1");
    const MSG illegal = prompt(210057, "Page settings for Programmer Object File for Local Update are illegal");
    const std::vector<RULE> cases = {
        {"one local page 0", {local1}, false, false, PGMIO_SRAM_ERR_ADDRESS, {two_pages}, false, false, false},
        {"one local page 0, allowed", {local1}, true, false, PGMIO_SRAM_OK, {}, false, false, false},
        {"one local page of pages 0 and 1", {local3}, false, false, PGMIO_SRAM_ERR_ADDRESS, {illegal}, false, false,
         false},
        {"local pages 0 and 1", {local1, local2}, false, false, PGMIO_SRAM_OK, {}, false, false, true},
        {"a local page 0 and a plain page 1", {local1, plain2}, false, false, PGMIO_SRAM_OK, {}, false, true, false},
        {"a local page 1 only", {plain1, local2}, false, false, PGMIO_SRAM_ERR_ADDRESS, {illegal}, false, false,
         false},
        {"a factory page", {remote1, plain2}, false, false, PGMIO_SRAM_OK, {}, true, false, false},
        {"a factory page with a local page", {remote1, local2}, false, false, PGMIO_SRAM_ERR_MISSING_FILE,
         {prompt(210052,
                 "File cannot contain SRAM Object Files with both remote update and local update enabled")},
         false, false, false},
        {"two factory pages", {remote1, remote3}, false, false, PGMIO_SRAM_ERR_ADDRESS,
         {prompt(11080, "Multiple remote update factory pages detected")}, false, false, false, true},
        {"the compiler flow has no update rules", {remote1, remote3}, false, true, PGMIO_SRAM_OK, {}, false, false,
         false, true},
    };
    // The active-serial and the enhanced check share the rules.
    struct KIND {
        const char* cfg;
        int scheme;
    };
    for (const KIND kind : {KIND{"FXASCSMALL", 7}, KIND{"LCVEFX16", 0}}) {
        cof_fixture::DEVINFO_SCOPE scope({{CHAIN, asc_ready()}});
        for (const RULE& c : cases) {
            if (c.asc_only && kind.scheme != 7) continue;
            SCOPED_TRACE(std::string(kind.cfg) + ": " + c.name);
            cfg_test_clear();
            if (c.allow_page0_only) cfg_test_set_value("pgm_allow_page0_only_local_file", "on");
            SETUP s;
            s.cfg = kind.cfg;
            s.scheme = kind.scheme;
            s.pages = c.pages;
            s.compiler = c.compiler;
            auto setup = make(s);
            const RESULT r = run(*setup);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.messages, c.messages);
            EXPECT_EQ(setup->is_base_remote_update(), c.base_remote);
            EXPECT_EQ(setup->is_base_local_update(), c.base_local);
            EXPECT_EQ(setup->is_complete_local_update(), c.complete_local);
        }
    }
}

// ------------------------------------------------- base-image addresses

// A remote-update base element whose secondary image maps configuration
// pages at the given (start, bits).
PGM_CHAIN_ELEMENT* base_element(const std::string& device,
                                const std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
    auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device(device));
    auto* image = new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 16, false);
    image->set_remote_update(true);
    auto* sec = new PGMIO_SEC_BITFIELD(64, true);
    auto* mapping = new PGMIO_FLASH_MAPPING();
    for (size_t i = 0; i < blocks.size(); ++i)
        mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN,
                          new PGMIO_LOGICAL_ADDR_DATA(blocks[i].first, 0xFFFFFFFFu, nullptr, blocks[i].second,
                                                      blocks[i].second, "Page_" + std::to_string(i), 0, 0, true,
                                                      false, false));
    sec->set_flash_mapping(mapping);
    image->set_sec_bitfield(sec);
    element->set_bitfield(image);
    return element;
}

TEST_F(PrecheckCfg, BaseImageAddresses) {
    const std::vector<std::pair<uint32_t, uint32_t>> blocks = {{0x2000, 64}, {0x4000, 33}, {0x6000, 8}};
    // Parallel flash: every block gives its page start, start + bytes and
    // the start-and-end mode.
    {
        SETUP s;
        s.cfg = "FXCFI";
        s.scheme = 0;
        s.apnd_remote = true;
        s.pages = {PG{{{}}, 1}, PG{{{EL{}}}, 1}, PG{{{EL{}}}, 4}};
        auto setup = make(s);
        ASSERT_TRUE(setup->add_chain_element(base_element(CHAIN, blocks), 0, 0, 0));
        const RESULT r = run(*setup, [](PGMIO_CCF& c) { return PEER::cfi_device(c, cof_fixture::device("FXCFI")); });
        EXPECT_EQ(r.code, PGMIO_SRAM_OK);
        EXPECT_TRUE(r.messages.empty());
        const uint32_t ends[] = {0x2008, 0x4005, 0x6001};
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(setup->get_start_address(i), blocks[i].first) << i;
            EXPECT_EQ(setup->get_end_address(i), ends[i]) << i;
            EXPECT_EQ(setup->get_addr_scheme(i), PGMIO_PAGE_ADDRESS_START_END) << i;
        }
    }
    // Active serial: blocks whose bit is set in page slot 1's flags keep
    // their page as it is.
    {
        cof_fixture::DEVINFO_SCOPE scope({{CHAIN, asc_ready()}});
        SETUP s;
        s.apnd_remote = true;
        s.pages = {PG{{{}}, 1, 0x10}, PG{{{EL{}}}, 2, 0x20, 0x30}};
        auto setup = make(s);
        ASSERT_TRUE(setup->add_chain_element(base_element(CHAIN, blocks), 0, 0, 0));
        const RESULT r = run(*setup);
        EXPECT_EQ(r.code, PGMIO_SRAM_OK);
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(setup->get_start_address(0), 0x2000u);
        EXPECT_EQ(setup->get_end_address(0), 0x2008u);
        EXPECT_EQ(setup->get_addr_scheme(0), PGMIO_PAGE_ADDRESS_START_END);
        EXPECT_EQ(setup->get_start_address(1), 0x20u);
        EXPECT_EQ(setup->get_end_address(1), 0x30u);
        EXPECT_EQ(setup->get_addr_scheme(1), PGMIO_PAGE_ADDRESS_AUTO);
    }
}

// ----------------------------------------------------------- legacy serial

TEST_F(PrecheckCfg, LegacySerialCases) {
    auto lcv2 = [](std::vector<PG> pages = {PG{}}) {
        SETUP s;
        s.cfg = "FXLCV2";
        s.scheme = 0;
        s.pages = std::move(pages);
        return s;
    };
    SETUP two_pages = lcv2({PG{}, PG{}});
    SETUP remote = lcv2();
    remote.apnd_remote = true;
    SETUP local = lcv2();
    local.apnd_local = true;
    SETUP trenn = lcv2({PG{{{EL{TRENN6K}}}}});
    SETUP trenn_lcv1 = trenn;
    trenn_lcv1.cfg = "FXLCV1";
    SETUP plain = lcv2();
    SETUP plain_compiler = plain;
    plain_compiler.compiler = true;
    SETUP update = lcv2({PG{{{EL{CHAIN, LOCAL}}}}});
    SETUP empty = lcv2({PG{{{}}}});
    const auto refused = cof_fixture::PATCHES{{CHAIN, {{"no_lcv2_configuration", true}}}};
    const std::vector<CASE> cases = {
        {"two pages", two_pages, PGMIO_SRAM_ERR_FILE_SETTINGS,
         {prompt(210011, "Configuration device FXLCV2 does not support multiple pages")}},
        {"append remote update", remote, PGMIO_SRAM_ERR_DEVICE,
         {prompt(210044, "Configuration device FXLCV2 does not support remote or local update")}},
        {"append local update", local, PGMIO_SRAM_ERR_DEVICE,
         {prompt(210044, "Configuration device FXLCV2 does not support remote or local update")}},
        {"family 35 on die 324", trenn, PGMIO_SRAM_ERR_DEVICE_MISMATCH, {prompt(210014, mismatch(TRENN6K, "FXLCV2"))}},
        {"family 35 on die 324, first switch", trenn, PGMIO_SRAM_OK, {}, {{"LCV2_FOR_TRENN6000", "on"}}},
        {"family 35 on die 324, second switch", trenn, PGMIO_SRAM_OK, {},
         {{"ALLOW_LCV2_FOR_UNSUPPORTED_DEVICES", "on"}}},
        {"family 35 on die 322", trenn_lcv1, PGMIO_SRAM_OK, {}},
        {"a device it cannot configure", plain, PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {prompt(210014, mismatch(CHAIN, "FXLCV2"))}, {}, refused},
        {"a device it cannot configure, compiler flow", plain_compiler, PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {error(210018, mismatch(CHAIN, "FXLCV2"))}, {}, refused},
        {"a device it cannot configure, switch on", plain, PGMIO_SRAM_OK, {},
         {{"ALLOW_LCV2_FOR_UNSUPPORTED_DEVICES", "on"}}, refused},
        {"an update image", update, PGMIO_SRAM_OK,
         {warning(210059, "Configuration device FXLCV2 does not support remote or local update")}},
        {"an empty chain", empty, PGMIO_SRAM_ERR_MISSING_FILE, {prompt(210020, k_no_sof)}},
    };
    run_cases(cases, [this](const SETUP& s) { return run(s); });
}

TEST_F(PrecheckCfg, LegacySerialSetsPartialFrames) {
    for (bool needs : {false, true}) {
        SCOPED_TRACE(needs);
        cof_fixture::DEVINFO_SCOPE scope({{CHAIN, {{"need_partial_frame", needs}}}});
        SETUP s;
        s.cfg = "FXLCV2";
        s.scheme = 0;
        auto setup = make(s);
        EXPECT_EQ(run(*setup).code, PGMIO_SRAM_OK);
        EXPECT_EQ(options->allow_partial_frame(), needs);
    }
}

// ---------------------------------------------------------- parallel flash

TEST_F(PrecheckCfg, ParallelFlashCases) {
    auto cfi = [](std::vector<PG> pages) {
        SETUP s;
        s.cfg = "FXCFI";
        s.scheme = 0;
        s.pages = std::move(pages);
        return s;
    };
    SETUP overlap = cfi({PG{{{EL{}}}, 1}, PG{{{EL{}}}, 3}});
    SETUP overlap_local = overlap;
    overlap_local.apnd_local = true;
    const MSG exceeds = prompt(210070, "Start and/or end address exceeds memory size");
    const MSG option_address = prompt(210093, "Illegal option address value specified.");
    const std::vector<CASE> cases = {
        {"one page at 0", cfi({PG{}}), PGMIO_SRAM_OK, {}},
        {"flags overlap", overlap, PGMIO_SRAM_ERR_ADDRESS,
         {prompt(210022, "SOF Data items must have unique page numbers")}},
        {"flags overlap in a local update", overlap_local, PGMIO_SRAM_OK, {}},
        {"start 0x10000 on last address 0xFFFF", cfi({PG{{{EL{}}}, 0, 0x10000}}), PGMIO_SRAM_ERR_ADDRESS, {exceeds}},
        {"end 0x10000", cfi({PG{{{EL{}}}, 0, 0, 0x10000}}), PGMIO_SRAM_ERR_ADDRESS, {exceeds}},
        {"start 0xFFFFFFFF skips the address tests", cfi({PG{{{EL{}}}, 0, 0xFFFFFFFF}}), PGMIO_SRAM_OK, {}},
        {"a start off a block boundary", cfi({PG{{{EL{}}}, 0, 0x1000}}), PGMIO_SRAM_ERR_ADDRESS,
         {prompt(210068, block_addr("1000", "FXCFI"))}},
        {"a start on a block boundary", cfi({PG{{{EL{}}}, 0, 0x2000}}), PGMIO_SRAM_OK, {}},
        {"every page is examined", cfi({PG{{{EL{}}}, 0, 0x10000}, PG{{{EL{}}}, 0, 0x20000}}),
         PGMIO_SRAM_ERR_ADDRESS, {exceeds, exceeds}},
        {"an empty chain", cfi({PG{{{}}}}), PGMIO_SRAM_ERR_MISSING_FILE, {prompt(210020, k_no_sof)}},
    };
    run_cases(cases, [this](const SETUP& s) { return run(s); });

    struct OPTION {
        uint32_t start;
        bool ok;
    };
    for (const OPTION o : {OPTION{0, true}, OPTION{0xFFFF - 0x408, true}, OPTION{0xFFFF - 0x407, false},
                           OPTION{0xFFFF, false}, OPTION{0xFFFFFFF0, false}}) {
        SCOPED_TRACE(o.start);
        auto setup = make(cfi({PG{}}));
        setup->set_option_start_address(o.start);
        options->set_use_eprom_auto_usercode(true);
        const RESULT r = run(*setup);
        EXPECT_EQ(r.code, o.ok ? PGMIO_SRAM_OK : PGMIO_SRAM_ERR_ADDRESS);
        EXPECT_EQ(r.messages, o.ok ? std::vector<MSG>{} : std::vector<MSG>{option_address});
        EXPECT_FALSE(options->get_use_eprom_auto_usercode());
    }
}

// ------------------------------------------------------------- enhanced

TEST_F(PrecheckCfg, EnhancedCases) {
    auto gal = [](std::vector<PG> pages = {PG{}}) {
        SETUP s;
        s.cfg = "LCVEFX16";
        s.scheme = 0;
        s.pages = std::move(pages);
        return s;
    };
    SETUP overlap = gal({PG{{{EL{}}}, 1}, PG{{{EL{}}}, 3}});
    SETUP fpp_compressed = gal({PG{{{EL{CHAIN, NONE, true}}}}});
    fpp_compressed.scheme = 6;
    SETUP fpp_plain = gal();
    fpp_plain.scheme = 6;
    SETUP plain = gal();
    SETUP compiler = gal();
    compiler.compiler = true;
    SETUP remote_no_factory = gal({PG{}, PG{}});
    remote_no_factory.apnd_remote = true;
    SETUP local_no_pages = gal({PG{}, PG{}});
    local_no_pages.apnd_local = true;
    SETUP local_pages = gal({PG{{{EL{CHAIN, LOCAL}}}, 1}, PG{{{EL{CHAIN, LOCAL}}}, 2}});
    local_pages.apnd_local = true;
    const auto fpp2 = cof_fixture::PATCHES{{CHAIN, {{"galloch_fpp_number", 2}}}};
    const auto refused = cof_fixture::PATCHES{{CHAIN, {{"no_galloch_configuration", true}}}};
    const MSG cmp_enc = prompt(
        210084, "Compression and encryption not supported in Fast Passive Parallel mode when using LCV16, LCV8, or LCV4 "
                "configuration devices and Dravon II devices");
    const MSG exceeds = prompt(210070, "Start and/or end address exceeds memory size");
    const std::vector<CASE> cases = {
        {"flags overlap", overlap, PGMIO_SRAM_ERR_ADDRESS,
         {prompt(210022, "SOF Data items must have unique page numbers")}},
        {"scheme 6, compressed, number 2", fpp_compressed, PGMIO_SRAM_ERR_MODE, {cmp_enc}, {}, fpp2},
        {"scheme 6, compressed, number 1", fpp_compressed, PGMIO_SRAM_OK, {}, {},
         {{CHAIN, {{"galloch_fpp_number", 1}}}}},
        {"scheme 6, not compressed, number 2", fpp_plain, PGMIO_SRAM_OK, {}, {}, fpp2},
        {"a device it cannot configure", plain, PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {prompt(210014, mismatch(CHAIN, "LCVEFX16"))}, {}, refused},
        {"a device it cannot configure, compiler flow", compiler, PGMIO_SRAM_ERR_DEVICE_MISMATCH,
         {warning(210105, mismatch(CHAIN, "LCVEFX16") + ". POF file will not be generated.")}, {}, refused},
        {"a device it cannot configure, switch on", plain, PGMIO_SRAM_OK, {}, {{"ENH_CFG_FOR_TRENN6000", "on"}},
         refused},
        {"start above the top address", gal({PG{{{EL{}}}, 0, 0x1000}}), PGMIO_SRAM_ERR_ADDRESS, {exceeds}},
        {"end above the top address", gal({PG{{{EL{}}}, 0, 0, 0x1000}}), PGMIO_SRAM_ERR_ADDRESS, {exceeds}},
        {"start on a block", gal({PG{{{EL{}}}, 0, 0}}), PGMIO_SRAM_OK, {}},
        {"start after the option bits on page 0", gal({PG{{{EL{}}}, 1, 0x1B}}), PGMIO_SRAM_OK, {}},
        {"start after the option bits on page 1", gal({PG{{{EL{}}}, 2, 0x1B}}), PGMIO_SRAM_ERR_ADDRESS,
         {prompt(210068, block_addr("1B", "LCVEFX16"))}},
        {"another start", gal({PG{{{EL{}}}, 1, 0x1C}}), PGMIO_SRAM_ERR_ADDRESS,
         {prompt(210068, block_addr("1C", "LCVEFX16"))}},
        {"a page without elements", gal({PG{{{}}}}), PGMIO_SRAM_ERR_MISSING_FILE, {prompt(210020, k_no_sof)}},
        {"append remote update without a factory page", remote_no_factory, PGMIO_SRAM_ERR_MISSING_FILE,
         {prompt(210045, "SRAM Object File does not have remote update turned on")}},
        {"append local update without local pages", local_no_pages, PGMIO_SRAM_ERR_MISSING_FILE,
         {prompt(210045, "SRAM Object File does not have local update turned on")}},
        {"append local update with local pages 0 and 1", local_pages, PGMIO_SRAM_OK, {}},
    };
    run_cases(cases, [this](const SETUP& s) { return run(s); });
}

TEST_F(PrecheckCfg, EnhancedFileOptionsAndMainBlockFiles) {
    // A clock divisor of 17 fails the file options; two main-block files in
    // an update setup fail in every flow, and their code replaces an earlier
    // one.
    const MSG divisor = warning(210054, "Clock frequency or clock divisor has illegal value");
    const MSG main_block = prompt(
        210058, "Programmer Object File cannot contain Hexadecimal (Kovar Format) File in Main Block Data item and "
                "SRAM Object File with either remote update enabled or local update enabled in SOF Data item");
    struct ROW {
        const char* name;
        double clock_divisor;
        unsigned n_files;
        bool update;
        bool compiler;
        PGMIO_SRAM_ERROR_CODE code;
        std::vector<MSG> messages;
    };
    const std::vector<ROW> rows = {
        {"divisor 17", 17, 0, false, false, PGMIO_SRAM_ERR_DEVICE, {divisor}},
        {"divisor 16", 16, 0, false, false, PGMIO_SRAM_OK, {}},
        {"two files in an update", 1, 2, true, false, PGMIO_SRAM_ERR_MISSING_FILE, {main_block}},
        {"two files in an update, compiler flow", 1, 2, true, true, PGMIO_SRAM_ERR_MISSING_FILE, {main_block}},
        {"two files, no update", 1, 2, false, false, PGMIO_SRAM_OK, {}},
        {"one file in an update", 1, 1, true, false, PGMIO_SRAM_OK, {}},
        {"divisor 17 and two files in an update", 17, 2, true, false, PGMIO_SRAM_ERR_MISSING_FILE,
         {divisor, main_block}},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.name);
        SETUP s;
        s.cfg = "LCVEFX16";
        s.scheme = 0;
        s.compiler = row.compiler;
        auto setup = make(s);
        options->set_clock_divisor(row.clock_divisor);
        setup->set_base_remote_update(row.update);
        for (unsigned i = 0; i < row.n_files; ++i) {
            HEX_FILE file(FIO_PATH("data" + std::to_string(i) + ".hex"), 0, false);
            ASSERT_TRUE(setup->add_main_block_file(&file, static_cast<unsigned>(-1), 0));
        }
        const RESULT r = run(*setup);
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.messages, row.messages);
    }
}

TEST_F(PrecheckCfg, EnhancedPaddingMaskAndAddressMode) {
    cof_fixture::DEVINFO_SCOPE scope({{CHAIN, {{"galloch_pad_column", true}}}});
    SETUP s;
    s.cfg = "LCVEFX16";
    s.scheme = 0;
    s.width = 3;
    s.apnd_local = true;
    // Page 0 starts right after the option bits and holds a local-update
    // image: its address mode becomes the start-address mode.
    s.pages = {PG{{{EL{CHAIN, LOCAL}}, {EL{CHAIN_B}}, {EL{CHAIN}}}, 1, 0x1B},
               PG{{{EL{CHAIN_B, LOCAL}}, {EL{CHAIN}}}, 2, 0}};
    auto setup = make(s);
    const RESULT r = run(*setup);
    EXPECT_EQ(r.code, PGMIO_SRAM_OK);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(setup->get_padding_mask(0), 0x5);
    EXPECT_EQ(setup->get_padding_mask(1), 0x2);
    EXPECT_EQ(setup->get_addr_scheme(0), PGMIO_PAGE_ADDRESS_START);
    EXPECT_EQ(setup->get_addr_scheme(1), PGMIO_PAGE_ADDRESS_AUTO);

    // Without local-update images the mode stays.
    s.apnd_local = false;
    s.pages = {PG{{{EL{}}}, 1, 0x1B}};
    setup = make(s);
    EXPECT_EQ(run(*setup).code, PGMIO_SRAM_OK);
    EXPECT_EQ(setup->get_addr_scheme(0), PGMIO_PAGE_ADDRESS_AUTO);
}

TEST_F(PrecheckCfg, EnhancedOverlapInARemoteUpdateReadsTheBase) {
    // The base (page 0, LCVE16's layout) presents pages 0 and 1; page 1's
    // flags overlap it. The base read clears the auto-usercode option,
    // which nothing else of the enhanced check touches.
    for (bool append : {true, false}) {
        SCOPED_TRACE(append);
        SETUP s;
        s.cfg = "LCVEFX16";
        s.scheme = 0;
        s.apnd_remote = append;
        s.pages = {PG{{{}}, 3}, PG{{{EL{}}}, 2}};
        auto setup = make(s);
        auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device("LCVE16"));
        auto* image = new PGMIO_BITFIELD("Programmer", 32768, false, 0, false, 0, false, 80, false);
        std::memset(image->get_base_address(), 0xFF, image->get_byte_size());
        image->set_remote_update(true);
        element->set_bitfield(image);
        ASSERT_TRUE(setup->add_chain_element(element, 0, 0, 0));
        options->set_use_eprom_auto_usercode(true);
        const RESULT r = run(*setup);
        EXPECT_EQ(options->get_use_eprom_auto_usercode(), !append);
        if (!append) {
            EXPECT_EQ(r.code, PGMIO_SRAM_ERR_ADDRESS);
            EXPECT_EQ(r.messages, std::vector<MSG>{prompt(210022, "SOF Data items must have unique page numbers")});
        }
    }
}

}  // namespace

}  // namespace precheck_cfg_test
