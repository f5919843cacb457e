// PGMIO_CCF::precheck_list with precheck_file_type and precheck_pld_mode,
// short of the configuration-device checks (precheck_road_test.cpp takes the
// programmer-object and flash-loader outputs that reach them): setups of
// fixture devices in a test-only root. Each device's first
// programming-control record carries the scheme masks a case needs; a few
// have a secure device manager, processor I/O data or a data-field bit count
// (the configuration devices of the active-parallel cases).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cof_fixture.h"
#include "device/device_fixture.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "support/devicedb_root_environment.h"
#include "support/message_ids.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace precheck_test {

namespace {

struct FIXTURE_DEVICE {
    const char* name;
    int32_t die;
    int32_t family;
    uint32_t modes;
    uint32_t virtual_modes = 0;
    bool use_sdm = false;
    bool hps = false;
    // The first data field's columns and rows (bit count rows * 65536 +
    // columns); none when both are 0.
    uint16_t n_cols = 0;
    uint16_t n_rows = 0;
    bool records = true;
    // The user family when it differs from the family: the configuration
    // devices of the hexadecimal copy are checked by family, while the image
    // reads its user code by user family.
    int32_t user_family = 0;
};

constexpr uint32_t SCHEMES_0_TO_13 = 0x3FFF;

const std::vector<FIXTURE_DEVICE> k_devices = {
    {"PCK_ALL", 9101, 12, SCHEMES_0_TO_13},
    {"PCK_FPP", 9102, 12, 1u << 6},
    {"PCK_AP8", 9103, 14, 1u << 8},
    {"PCK_PPX8", 9104, 12, 1u << 10},
    {"PCK_VIRTUAL", 9105, 12, 0, 1u << 7},
    {"PCK_SDM", 9106, 12, (1u << 13) | 1u, 0, true},
    {"PCK_AP", 9107, 16, (1u << 8) | 1u},
    {"PCK_CAL", 9108, 51, SCHEMES_0_TO_13},
    {"PCK_W10GX", 9109, 15, SCHEMES_0_TO_13},
    {"PCK_HPS", 9110, 12, SCHEMES_0_TO_13, 0, false, true},
    {"PCK_ASC", 9111, 10, 1u << 7, 0, false, false, 0, 0, true, 12},
    {"PCK_CFI", 9112, 40, 1u, 0, false, false, 0, 0, true, 12},
    {"PCK_GAL", 9113, 70, 1u << 6, 0, false, false, 0, 0, true, 12},
    {"PCK_OCK", 9114, 73, 0x1Fu << 15, 1u << 14},
    // Active-parallel configuration devices: exactly 0x2000000 bytes, one
    // bit more, and 0xFFFFFFFF bits (whose byte count wraps in 32 bits).
    {"CFG_FULL", 9115, 70, 1u << 8, 0, false, false, 0, 0x1000},
    {"CFG_OVER", 9116, 70, 1u << 8, 0, false, false, 1, 0x1000},
    {"CFG_WRAP", 9117, 70, 1u << 8, 0, false, false, 0xFFFF, 0xFFFF},
    {"CFG_NOPCF", 9118, 70, 0, 0, false, false, 0, 0, false},
    // Programming-control data without a data field: no bit count.
    {"CFG_NOBITS", 9119, 70, 1u << 8},
};

std::string pcf_of(const FIXTURE_DEVICE& d) { return d.records ? stl_tolower_copy(d.name) : "NONE"; }

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
public:
    void SetUp() override {
        DEVICEDB_ROOT_ENVIRONMENT::SetUp();
        for (const FIXTURE_DEVICE& d : k_devices) {
            if (!d.records) continue;
            auto* record = new PGMIO_PCF_FILE_INFO;
            record->set_prog_mode_mask(d.modes, d.virtual_modes);
            if (d.n_cols != 0 || d.n_rows != 0)
                record->set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{
                    new PGMIO_PCF_FIELD(0, 0, d.n_cols, d.n_rows, 0xFFFFFFFF, 0, 0)});
            if (d.hps) {
                const uint32_t ranges[2] = {0, 0xFFFFFFFF};
                const bool continuity[1] = {true};
                record->set_soc_iocsr_infos(1, ranges, continuity);
            }
            device_fixture::store_pcf_records(pcf_of(d), {record});
        }
    }

protected:
    void build(const std::filesystem::path& root) override {
        std::vector<device_fixture::PARTS_ENTRY> parts;
        std::map<int32_t, nlohmann::json> devinfo;
        for (const FIXTURE_DEVICE& d : k_devices) {
            parts.push_back(cof_fixture::fixture_part(d.name, d.die, d.family,
                                                      d.user_family != 0 ? d.user_family : d.family, pcf_of(d)));
            if (d.use_sdm) devinfo[d.die] = {{"use_sdm", true}};
        }
        cof_fixture::write_parts_root(root, parts, devinfo);
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

constexpr const char* k_input = "/designs/in.sof";
constexpr const char* k_hek = "/keys/design.hek";

// One chain element.
struct ELEMENT {
    std::string device = "PCK_ALL";
    std::string file = k_input;
    bool key = false;
    bool hek_only = false;
    bool compress = false;
    // The image assembler's "prog_mode" value; absent when not given.
    std::optional<uint32_t> prog_mode;
    int image_mode = 0;
};

// A setup as a case describes it: the column-0 chain of each page.
struct SETUP {
    std::string output = "out.rbf";
    int scheme = 0;
    std::vector<std::vector<ELEMENT>> pages = {{ELEMENT{}}};
    std::string device;  // the configuration device
    unsigned width = 1;
    bool pof_hex = false;
    bool fif = false;
    bool parse_error = false;
    bool compiler_flow = false;
    bool append_remote_update = false;
    bool sof_rpd = false;  // the SRAM raw-data switch
};

ELEMENT el(const std::string& device, const std::string& file = k_input) {
    ELEMENT e;
    e.device = device;
    e.file = file;
    return e;
}

SETUP setup_of(const std::string& output, int scheme, std::vector<std::vector<ELEMENT>> pages,
               const std::string& device = "") {
    SETUP s;
    s.output = output;
    s.scheme = scheme;
    s.pages = std::move(pages);
    s.device = device;
    return s;
}

// One run: the code and the messages as "<severity> <id> <text>".
struct SEEN {
    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    std::vector<std::string> messages;
};

// Expected messages.
std::string E(unsigned id, const std::string& text) { return "E " + std::to_string(id) + " " + text; }
std::string W(unsigned id, const std::string& text) { return "W " + std::to_string(id) + " " + text; }
std::string O(unsigned id, const std::string& text) { return "O " + std::to_string(id) + " " + text; }

const std::string k_parse_error =
    O(210061, "Illegal value or string encountered while parsing Conversion Setup File");
std::string no_mode(const std::string& device, const std::string& scheme) {
    return O(16051, "Device " + device + " does not support " + scheme + " scheme");
}
std::string mismatch(const std::string& image_mode, const std::string& scheme) {
    return O(19114, "Programming mode (" + image_mode + ") in configuration file (" + std::string(k_input) +
                        ") of device PCK_SDM is mismatched with selected programming mode (" + scheme + ").");
}
std::string mismatch_warning(const std::string& image_mode, const std::string& scheme) {
    return W(19185, "Programming mode (" + image_mode + ") in SOF file of device PCK_SDM is mismatched with "
                    "selected programming mode (" + scheme + ").");
}
const std::string k_capacity = W(210104, "Size of configuration device exceeds addressing capacity of controller");

// The output switches that are set, by short name.
std::string switches_of(const PGMIO_FILE_OPTIONS& o) {
    const std::vector<std::pair<const char*, bool>> all = {
        {"pof", o.create_pof_file()},       {"rbf", o.create_rbf_file()},       {"dat", o.create_dat_file()},
        {"pfl", o.create_pfl_file()},       {"flhex", o.create_flhex_file()},   {"hex", o.create_hex_file()},
        {"hexpof", o.create_hexpof_file()}, {"rpd", o.create_lcvs_bin_file()}, {"ttf", o.create_ttf_file()},
        {"hiof", o.create_hiof_file()},     {"ppb", o.create_ppb_file()},       {"fif", o.create_fif_file()},
        {"asc_hex", o.create_asc_hex()},    {"cfi_hex", o.create_cfi_hex()},    {"galloch_hex", o.create_galloch_hex()},
    };
    std::string out;
    for (const auto& [name, on] : all)
        if (on) out += out.empty() ? name : std::string(" ") + name;
    return out;
}

class Precheck : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }

    static PGM_CHAIN_ELEMENT* make_element(const ELEMENT& e) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(e.device);
        EXPECT_NE(device, nullptr) << e.device;
        auto* element = new PGM_CHAIN_ELEMENT(device);
        element->set_path(FIO_PATH(e.file));
        auto* image = new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 16, false);
        image->set_prog_mode(PGMIO_CONFIG_SCHEME(e.image_mode));
        element->set_bitfield(image);
        if (e.compress) element->set_compress_bitstream(true);
        if (e.key) {
            unsigned char bytes[32] = {};
            std::memset(bytes, 0x5A, sizeof bytes);
            element->set_key_for_pr(bytes, PGM_AES_KEY_1);
        }
        if (e.hek_only) element->set_hek_path(FIO_PATH(k_hek));
        if (e.prog_mode) element->get_bitasm_device_info()->values["prog_mode"] = *e.prog_mode;
        return element;
    }

    std::unique_ptr<PGMIO_CCF> make(const SETUP& s) {
        options = std::make_unique<PGMIO_FILE_OPTIONS>();
        options->set_mode(PGMIO_CONFIG_SCHEME(s.scheme));
        auto setup = std::make_unique<PGMIO_CCF>(FIO_PATH(s.output), s.device, options.get(), s.width,
                                                 static_cast<unsigned>(s.pages.size()), false, 10.0, 1.0, false,
                                                 true);
        for (unsigned page = 0; page < s.pages.size(); ++page)
            for (unsigned pos = 0; pos < s.pages[page].size(); ++pos)
                EXPECT_TRUE(setup->add_chain_element(make_element(s.pages[page][pos]), pos, 0, page));
        setup->set_pof_hex(s.pof_hex);
        setup->set_create_fif_file(s.fif);
        setup->set_parse_error(s.parse_error);
        setup->set_compiler_flow(s.compiler_flow);
        setup->set_apnd_remote_update(s.append_remote_update);
        setup->set_sof_rpd(s.sof_rpd);
        setup->set_internal_configuration_option(&on_die);
        return setup;
    }

    static SEEN run(PGMIO_CCF& setup, bool skip_mode_check = false) {
        MSG_RECORDER recorder;
        SEEN seen;
        seen.code = setup.precheck_list(skip_mode_check);
        seen.messages = test_support::message_lines(recorder);
        return seen;
    }

    std::unique_ptr<PGMIO_FILE_OPTIONS> options;
    DSET_MK_DEV_OPTIONS_INFO on_die;
};

// A case of the tables below: a setup, its code and its messages in order.
struct CASE {
    const char* name;
    SETUP setup;
    PGMIO_SRAM_ERROR_CODE code;
    std::vector<std::string> messages;
};

void check_cases(const std::vector<CASE>& cases,
                 const std::function<std::unique_ptr<PGMIO_CCF>(const SETUP&)>& make,
                 const std::function<void(const CASE&, PGMIO_CCF&)>& more = nullptr) {
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = make(c.setup);
        MSG_RECORDER recorder;
        EXPECT_EQ(setup->precheck_list(false), c.code);
        EXPECT_EQ(test_support::message_lines(recorder), c.messages);
        if (more) more(c, *setup);
    }
}

// ------------------------------------------------- output name and switches

TEST_F(Precheck, OutputNameAndExtensionSwitches) {
    // Every switch of the extension step is set beforehand, so that a row
    // shows what the step cleared. Scheme 13 with two devices on the page
    // stops every row right after the step (code 12).
    const std::string preset = "pof rbf dat pfl flhex hex hexpof rpd ttf hiof";
    const ELEMENT one;
    const std::vector<ELEMENT> cascade = {one, one};
    const std::string cascade_prompt =
        O(210124, "Active Serial x4 configuration mode does not support cascaded device chain");
    struct ROW {
        const char* name;
        std::string output;
        bool pof_hex;
        bool fif;
        bool parse_error;
        bool compiler_flow;
        PGMIO_SRAM_ERROR_CODE code;
        std::vector<std::string> messages;
        std::string switches;
        bool sof_rpd = false;
    };
    const std::vector<ROW> rows = {
        {"pof", "out.pof", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, "pof"},
        {"extension compared without case", "OUT.Pof", false, false, false, false, PGMIO_SRAM_ERR_CASCADE,
         {cascade_prompt}, "pof"},
        {"programming bitstream after a pof name", "out.pof.ppb", false, false, false, false,
         PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, "pof ppb"},
        {"programming bitstream after a jic name", "out.JIC.ppb", false, false, false, false,
         PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, "pfl ppb"},
        {"programming bitstream without an inner extension", "out.ppb", false, false, false, false,
         PGMIO_SRAM_ERR_PARSE, {k_parse_error}, "ppb"},
        {"a memory map is no programming-bitstream request", "out.map", false, false, false, false,
         PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, ""},
        {"raw binary", "out.rbf", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, "rbf"},
        {"tabular text", "out.ttf", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, "ttf"},
        {"data", "out.dat", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, "dat"},
        {"flash loader", "out.jic", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, "pfl"},
        {"flash hexadecimal", "out.flhex", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt},
         "flhex"},
        {"raw programming data", "out.rpd", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt},
         "rpd"},
        // With the SRAM raw-data switch ".rpd" asks for no serial
        // configuration device's data.
        {"raw programming data of the SRAM image", "out.rpd", false, false, false, false, PGMIO_SRAM_ERR_CASCADE,
         {cascade_prompt}, "", true},
        {"processor I/O", "out.hiof", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt},
         "hiof"},
        {"hexadecimal", "out.hexout", false, false, false, false, PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, "hex"},
        {"hexadecimal copy of a pof", "out.hexout", true, false, false, false, PGMIO_SRAM_ERR_CASCADE,
         {cascade_prompt}, "hexpof"},
        {"fault injection follows the setup", "out.rbf", false, true, false, false, PGMIO_SRAM_ERR_CASCADE,
         {cascade_prompt}, "rbf fif"},
        {"a three-character name", "a.b", false, true, false, false, PGMIO_SRAM_ERR_FILE_NAME,
         {O(210019, "Illegal output file name")}, "fif"},
        {"parse error: the name is not examined", "a.b", false, true, true, false, PGMIO_SRAM_ERR_PARSE,
         {k_parse_error}, preset},
        {"compiler flow keeps the caller's switches", "out.rbf", false, true, false, true,
         PGMIO_SRAM_ERR_CASCADE, {cascade_prompt}, preset},
    };
    for (const ROW& r : rows) {
        SCOPED_TRACE(r.name);
        SETUP s;
        s.output = r.output;
        s.scheme = 13;
        s.pages = {cascade};
        s.pof_hex = r.pof_hex;
        s.fif = r.fif;
        s.parse_error = r.parse_error;
        s.compiler_flow = r.compiler_flow;
        s.sof_rpd = r.sof_rpd;
        auto setup = make(s);
        options->set_create_pof_file(true);
        options->set_create_rbf_file(true);
        options->set_create_dat_file(true);
        options->set_create_pfl_file(true);
        options->set_create_flhex_file(true);
        options->set_create_hex_file(true);
        options->set_create_hexpof_file(true);
        options->set_create_lcvs_bin_file(true);
        options->set_create_ttf_file(true);
        options->set_create_hiof_file(true);
        const SEEN seen = run(*setup);
        EXPECT_EQ(seen.code, r.code);
        EXPECT_EQ(seen.messages, r.messages);
        EXPECT_EQ(switches_of(*options), r.switches);
    }
}

TEST_F(Precheck, ParallelSchemesHaveOneColumn) {
    const std::vector<std::pair<int, unsigned>> rows = {{4, 1}, {5, 1}, {6, 1}, {7, 3}, {8, 3}};
    for (const auto& [scheme, width] : rows) {
        SCOPED_TRACE(scheme);
        SETUP s;
        s.scheme = scheme;
        s.width = 3;
        s.output = "out.map";
        s.pages = {{}};
        auto setup = make(s);
        const SEEN seen = run(*setup);
        EXPECT_EQ(seen.code, PGMIO_SRAM_OK);
        EXPECT_EQ(setup->get_width(), width);
    }
}

// -------------------------------------------------- chains and processor I/O

TEST_F(Precheck, CascadeAndProcessorIoChains) {
    const ELEMENT one;
    SETUP x4_one_a_page = setup_of("out.map", 13, {{one}, {one}});
    SETUP x4_two_on_page_1 = setup_of("out.map", 13, {{one}, {one, one}});
    SETUP as_cascade = setup_of("out.map", 7, {{one, one}});
    SETUP hiof_two_pages = setup_of("out.hiof", 0, {{el("PCK_HPS")}, {el("PCK_HPS")}});
    SETUP hiof_cascade = setup_of("out.hiof", 0, {{el("PCK_HPS"), el("PCK_HPS")}});
    SETUP hiof_no_data = setup_of("out.hiof", 0, {{one}});
    SETUP hiof = setup_of("out.hiof", 0, {{el("PCK_HPS")}});
    const std::string hiof_refused =
        E(11875, "HPS IO File does not support multiple pages and cascaded device chain");
    check_cases(
        {
            {"active serial x4, one device a page", x4_one_a_page, PGMIO_SRAM_OK, {}},
            {"active serial x4, two devices on page 1", x4_two_on_page_1, PGMIO_SRAM_ERR_CASCADE,
             {O(210124, "Active Serial x4 configuration mode does not support cascaded device chain")}},
            {"active serial cascades", as_cascade, PGMIO_SRAM_OK, {}},
            {"processor I/O, two pages", hiof_two_pages, PGMIO_SRAM_ERR_HIOF_CHAIN, {hiof_refused, k_parse_error}},
            {"processor I/O, two devices", hiof_cascade, PGMIO_SRAM_ERR_HIOF_CHAIN, {hiof_refused, k_parse_error}},
            {"processor I/O, a device without its data", hiof_no_data, PGMIO_SRAM_ERR_HIOF_DEVICE,
             {E(11219, "Device PCK_ALL does not support HPS IOCSR."), k_parse_error}},
            {"processor I/O", hiof, PGMIO_SRAM_OK, {}},
        },
        [&](const SETUP& s) { return make(s); });
}

// ------------------------------------------------------------ output kinds

TEST_F(Precheck, RawOutputs) {
    const ELEMENT one;
    ELEMENT compressed;
    compressed.compress = true;
    ELEMENT encrypted;
    encrypted.key = true;
    const std::string mode_refused = O(210024, "rbf programming file type does not support selected programming mode");
    const std::string fif_refused = O(17949,
                                      "Can't create Fault Injection File. Verify that you are using the "
                                      "uncompressed Raw Binary File.");
    const std::string pages_refused =
        O(210013, "Raw Binary Files and Tabular Text Files do not support multiple pages");
    SETUP rbf_two_pages = setup_of("out.rbf", 0, {{one}, {one}});
    SETUP ttf_two_pages = setup_of("out.ttf", 0, {{one}, {one}});
    SETUP dat_two_pages = setup_of("out.dat", 0, {{one}, {one}});
    SETUP rbf_scheme_1 = setup_of("out.rbf", 1, {{one}});
    SETUP rbf_scheme_2 = setup_of("out.rbf", 2, {{one}});
    SETUP rbf_scheme_3 = setup_of("out.rbf", 3, {{one}});
    SETUP hex_scheme_2 = setup_of("out.hexout", 2, {{one}});
    SETUP rbf_scheme_4 = setup_of("out.rbf", 4, {{one}});
    SETUP rbf_empty = setup_of("out.rbf", 0, {{}});
    SETUP fif_compressed = setup_of("out.rbf", 0, {{compressed}});
    fif_compressed.fif = true;
    SETUP fif_plain = setup_of("out.rbf", 0, {{one}});
    fif_plain.fif = true;
    SETUP fif_ttf = setup_of("out.ttf", 0, {{one}});
    fif_ttf.fif = true;
    SETUP compressed_without_fif = setup_of("out.rbf", 0, {{compressed}});
    SETUP fif_encrypted = setup_of("out.rbf", 0, {{encrypted}});
    fif_encrypted.fif = true;
    SETUP encrypted_without_fif = setup_of("out.rbf", 0, {{encrypted}});
    check_cases(
        {
            {"raw binary, two pages", rbf_two_pages, PGMIO_SRAM_ERR_FILE_SETTINGS, {pages_refused}},
            {"tabular text, two pages", ttf_two_pages, PGMIO_SRAM_ERR_FILE_SETTINGS, {pages_refused}},
            {"data, two pages", dat_two_pages, PGMIO_SRAM_ERR_FILE_SETTINGS, {pages_refused}},
            {"2-bit passive serial", rbf_scheme_1, PGMIO_SRAM_ERR_MODE, {mode_refused}},
            {"4-bit passive serial", rbf_scheme_2, PGMIO_SRAM_ERR_MODE, {mode_refused}},
            {"8-bit passive serial", rbf_scheme_3, PGMIO_SRAM_ERR_MODE, {mode_refused}},
            {"hexadecimal in 4-bit passive serial", hex_scheme_2, PGMIO_SRAM_ERR_MODE,
             {O(210024, "hexout programming file type does not support selected programming mode")}},
            {"passive parallel", rbf_scheme_4, PGMIO_SRAM_OK, {}},
            {"empty chain", rbf_empty, PGMIO_SRAM_ERR_MISSING_FILE, {O(210020, "SOF Data item missing input file")}},
            {"fault injection, compressed", fif_compressed, PGMIO_SRAM_ERR_FIF, {fif_refused}},
            {"fault injection, uncompressed", fif_plain, PGMIO_SRAM_OK, {}},
            {"fault injection without raw binary", fif_ttf, PGMIO_SRAM_ERR_FIF, {fif_refused}},
            {"compressed without fault injection", compressed_without_fif, PGMIO_SRAM_OK, {}},
            // An encrypted bitstream reaches the fault-injection writer as
            // ciphertext: no frame of it can be mapped.
            {"fault injection, encrypted with a key", fif_encrypted, PGMIO_SRAM_ERR_FIF, {fif_refused}},
            {"encrypted without fault injection", encrypted_without_fif, PGMIO_SRAM_OK, {}},
        },
        [&](const SETUP& s) { return make(s); });
}

TEST_F(Precheck, HexadecimalCopyAndRawProgrammingData) {
    const auto pof_of = [](const char* device) { return el(device, "/designs/in.pof"); };
    SETUP asc = setup_of("out.hexout", 0, {{pof_of("PCK_ASC")}});
    asc.pof_hex = true;
    SETUP cfi = asc, gal = asc, other = asc, two = asc, two_pages = asc, sof_input = asc, rbf_input = asc;
    cfi.pages = {{pof_of("PCK_CFI")}};
    gal.pages = {{pof_of("PCK_GAL")}};
    other.pages = {{pof_of("PCK_ALL")}};
    two.pages = {{pof_of("PCK_ASC"), pof_of("PCK_ASC")}};
    two_pages.pages = {{pof_of("PCK_ASC")}, {pof_of("PCK_ASC")}};
    sof_input.pages = {{el("PCK_ASC", "/designs/IN.SOF")}};
    rbf_input.pages = {{el("PCK_ASC", "/designs/in.rbf")}};
    SETUP rpd = setup_of("out.rpd", 7, {{pof_of("PCK_ASC")}});
    SETUP rpd_other = rpd, rpd_two = rpd, rpd_two_pages = rpd, rpd_rbf_input = rpd;
    rpd_other.pages = {{pof_of("PCK_ALL")}};
    rpd_two.pages = {{pof_of("PCK_ASC"), pof_of("PCK_ASC")}};
    rpd_two_pages.pages = {{pof_of("PCK_ASC")}, {pof_of("PCK_ASC")}};
    rpd_rbf_input.pages = {{el("PCK_ASC", "/designs/in.rbf")}};
    SETUP sram_rpd = setup_of("out.rpd", 0, {{el("PCK_ALL", "/designs/in.sof")}});
    sram_rpd.sof_rpd = true;
    SETUP rbf_append = setup_of("out.rbf", 0, {{el("PCK_ALL", "/designs/in.rbf")}});
    rbf_append.append_remote_update = true;
    SETUP rbf_plain = setup_of("out.rbf", 0, {{el("PCK_ALL", "/designs/in.rbf")}});
    const std::string rpd_refused = O(210065,
                                      "Can't create Raw Programming Data File -- Programmer Object File does not "
                                      "contain serial configuration device");
    const std::string rbf_refused = O(210028, "Can't add file rbf to SOF Data");
    const std::vector<CASE> cases = {
        {"serial configuration device", asc, PGMIO_SRAM_OK, {}},
        {"flash device", cfi, PGMIO_SRAM_OK, {}},
        {"enhanced configuration device", gal, PGMIO_SRAM_OK, {}},
        {"another family", other, PGMIO_SRAM_ERR_FILE_SETTINGS,
         {O(210037, "Can't create Hexadecimal (Kovar-Format) Output File for PCK_ALL -- invalid Programmer Object "
                    "File")}},
        {"two elements", two, PGMIO_SRAM_ERR_MISSING_FILE, {}},
        {"two pages", two_pages, PGMIO_SRAM_ERR_FILE_SETTINGS,
         {O(210037, "Can't create Hexadecimal (Kovar-Format) Output File for PCK_ASC -- invalid Programmer Object "
                    "File")}},
        {"an object file in capitals", sof_input, PGMIO_SRAM_OK, {}},
        {"raw binary input", rbf_input, PGMIO_SRAM_ERR_MODE, {rbf_refused}},
        {"raw programming data", rpd, PGMIO_SRAM_OK, {}},
        {"raw programming data, another family", rpd_other, PGMIO_SRAM_ERR_FILE_SETTINGS, {rpd_refused}},
        {"raw programming data, two elements", rpd_two, PGMIO_SRAM_ERR_MISSING_FILE, {}},
        {"raw programming data, two pages", rpd_two_pages, PGMIO_SRAM_ERR_FILE_SETTINGS, {rpd_refused}},
        {"raw programming data, raw binary input", rpd_rbf_input, PGMIO_SRAM_ERR_MODE, {rbf_refused}},
        {"raw programming data of the SRAM image of any family", sram_rpd, PGMIO_SRAM_OK, {}},
        {"raw binary input to an appended update", rbf_append, PGMIO_SRAM_ERR_MODE, {rbf_refused}},
        {"raw binary input otherwise", rbf_plain, PGMIO_SRAM_OK, {}},
    };
    check_cases(
        cases,
        [&](const SETUP& s) {
            auto setup = make(s);
            options->set_create_asc_hex(true);
            options->set_create_cfi_hex(true);
            options->set_create_galloch_hex(true);
            return setup;
        },
        [&](const CASE& c, PGMIO_CCF& setup) {
            if (!c.setup.pof_hex || c.code != PGMIO_SRAM_OK) return;
            EXPECT_TRUE(setup.get_pof_hex());
            const std::string device = c.setup.pages[0][0].device;
            const std::string flag = device == "PCK_ASC" ? "asc_hex" : device == "PCK_CFI" ? "cfi_hex" : "galloch_hex";
            EXPECT_EQ(switches_of(*options), "hexpof " + flag);
        });
}

// ------------------------------------------------------------- mode masks

TEST_F(Precheck, ModeMasks) {
    const auto chain = [](std::initializer_list<const char*> names) {
        std::vector<ELEMENT> out;
        for (const char* n : names) out.push_back(el(n));
        return out;
    };
    ELEMENT sdm = el("PCK_SDM");
    sdm.prog_mode = 7;
    SETUP ap_fpp = setup_of("out.rbf", 8, {chain({"PCK_AP", "PCK_FPP", "PCK_FPP"})});
    SETUP ap_second = setup_of("out.rbf", 8, {chain({"PCK_AP", "PCK_AP8", "PCK_FPP"})});
    SETUP ap_third = setup_of("out.rbf", 8, {chain({"PCK_AP", "PCK_FPP", "PCK_AP8"})});
    SETUP ap_controller = setup_of("out.rbf", 8, {chain({"PCK_FPP", "PCK_FPP"})});
    SETUP ap_each_page = setup_of("out.rbf", 8, {chain({"PCK_AP"}), chain({"PCK_AP"})});
    ap_each_page.output = "out.map";
    SETUP fpp_by_x8 = setup_of("out.rbf", 6, {chain({"PCK_PPX8"})});
    SETUP x8_by_fpp = setup_of("out.rbf", 10, {chain({"PCK_FPP"})});
    SETUP ps_without = setup_of("out.rbf", 0, {chain({"PCK_FPP"})});
    SETUP virtual_mask = setup_of("out.rbf", 7, {chain({"PCK_VIRTUAL"})});
    SETUP sdm_as = setup_of("out.rbf", 7, {{sdm}});
    SETUP as_without = setup_of("out.rbf", 7, {chain({"PCK_PPX8"})});
    SETUP data_output = setup_of("out.dat", 0, {chain({"PCK_FPP"})});
    SETUP hex_copy = setup_of("out.hexout", 0, {{el("PCK_GAL", "/designs/in.pof")}});
    hex_copy.pof_hex = true;
    SETUP scheme_past_table = setup_of("out.rbf", 39, {chain({"PCK_ALL"})});
    SETUP negative_scheme = setup_of("out.rbf", -1, {chain({"PCK_ALL"})});
    SETUP first_fails = setup_of("out.rbf", 0, {chain({"PCK_FPP", "PCK_ALL"})});
    first_fails.pages[0][1].hek_only = true;
    check_cases(
        {
            {"active parallel: the others as fast passive parallel", ap_fpp, PGMIO_SRAM_OK, {}},
            {"active parallel: the second with only the active-parallel bit", ap_second, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_AP8", "Fast Passive Parallel")}},
            {"active parallel: the third with only the active-parallel bit", ap_third, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_AP8", "Fast Passive Parallel")}},
            {"active parallel: the controller needs its bit", ap_controller, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_FPP", "Active Parallel")}},
            {"active parallel: each page starts with the controller", ap_each_page, PGMIO_SRAM_OK, {}},
            {"fast passive parallel by the x8 bit", fpp_by_x8, PGMIO_SRAM_OK, {}},
            {"passive parallel x8 by the fast bit", x8_by_fpp, PGMIO_SRAM_OK, {}},
            {"1-bit passive serial without its bit", ps_without, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_FPP", "1-bit Passive Serial")}},
            {"the virtual mask counts", virtual_mask, PGMIO_SRAM_OK, {}},
            {"secure device manager in active serial: bit 13", sdm_as, PGMIO_SRAM_OK, {}},
            {"active serial without its bit", as_without, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_PPX8", "Active Serial")}},
            {"data output is not held to the scheme", data_output, PGMIO_SRAM_OK, {}},
            {"a hexadecimal copy takes any mode", hex_copy, PGMIO_SRAM_OK, {}},
            {"a scheme past the table", scheme_past_table, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_ALL", "Illegal Configuration Scheme")}},
            {"a negative scheme", negative_scheme, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_ALL", "Illegal Configuration Scheme")}},
            {"the elements after a failure are not examined", first_fails, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_FPP", "1-bit Passive Serial")}},
        },
        [&](const SETUP& s) { return make(s); });
}

TEST_F(Precheck, ActiveParallelConfigurationDeviceCapacity) {
    const auto ap = [](const std::string& device, std::vector<ELEMENT> chain = {el("PCK_AP")}) {
        return setup_of("out.rbf", 8, {std::move(chain)}, device);
    };
    // A data output lets a controller of another family through the mask.
    SETUP other_family = setup_of("out.dat", 8, {{el("PCK_ALL")}}, "CFG_OVER");
    check_cases(
        {
            {"exactly 0x2000000 bytes", ap("CFG_FULL"), PGMIO_SRAM_OK, {}},
            {"one bit more", ap("CFG_OVER"), PGMIO_SRAM_OK, {k_capacity}},
            {"named in lower case", ap("cfg_over"), PGMIO_SRAM_OK, {k_capacity}},
            {"0xFFFFFFFF bits", ap("CFG_WRAP"), PGMIO_SRAM_OK, {k_capacity}},
            {"the code stays that of a later element", ap("CFG_OVER", {el("PCK_AP"), el("PCK_AP8")}),
             PGMIO_SRAM_ERR_MODE, {k_capacity, no_mode("PCK_AP8", "Fast Passive Parallel")}},
            {"a device without programming-control data", ap("CFG_NOPCF"), PGMIO_SRAM_OK, {}},
            {"a device without a bit count", ap("CFG_NOBITS"), PGMIO_SRAM_OK, {}},
            {"an unknown device", ap("NO_SUCH_DEVICE"), PGMIO_SRAM_OK, {}},
            {"no device", ap(""), PGMIO_SRAM_OK, {}},
            {"a controller of another family", other_family, PGMIO_SRAM_OK, {}},
        },
        [&](const SETUP& s) { return make(s); });
}

// ------------------------------------------------------ image programming mode

TEST_F(Precheck, ImageProgrammingModeOfSecureDeviceManagerDevices) {
    const auto sdm = [](int scheme, const char* output, std::optional<uint32_t> prog_mode) {
        ELEMENT e = el("PCK_SDM");
        e.prog_mode = prog_mode;
        return setup_of(output, scheme, {{e}});
    };
    SETUP other_device = setup_of("out.pof", 0, {{el("PCK_ALL")}});
    other_device.pages[0][0].prog_mode = 13;
    other_device.output = "out.rbf";
    check_cases(
        {
            {"13 in active serial", sdm(7, "out.rbf", 13), PGMIO_SRAM_OK, {}},
            {"7 in active serial", sdm(7, "out.rbf", 7), PGMIO_SRAM_OK, {}},
            {"7 in active serial x4", sdm(13, "out.rbf", 7), PGMIO_SRAM_OK, {}},
            {"0 in 1-bit passive serial", sdm(0, "out.rbf", 0), PGMIO_SRAM_OK, {}},
            {"0 for a programmer object", sdm(7, "out.pof", 0), PGMIO_SRAM_ERR_MODE,
             {mismatch("1-bit Passive Serial", "Active Serial")}},
            {"absent counts as 0", sdm(7, "out.pof", std::nullopt), PGMIO_SRAM_ERR_MODE,
             {mismatch("1-bit Passive Serial", "Active Serial")}},
            {"0 for a raw binary file: a warning", sdm(7, "out.rbf", 0), PGMIO_SRAM_OK,
             {mismatch_warning("1-bit Passive Serial", "Active Serial")}},
            {"0 for a data file: a warning", sdm(7, "out.dat", 0), PGMIO_SRAM_OK,
             {mismatch_warning("1-bit Passive Serial", "Active Serial")}},
            {"13 outside active serial", sdm(0, "out.hexout", 13), PGMIO_SRAM_OK,
             {mismatch_warning("Active Serial x4", "1-bit Passive Serial")}},
            {"40", sdm(7, "out.pof", 40), PGMIO_SRAM_ERR_MODE,
             {mismatch("Illegal Configuration Scheme", "Active Serial")}},
            {"39", sdm(7, "out.pof", 39), PGMIO_SRAM_ERR_MODE,
             {mismatch("Illegal Configuration Scheme", "Active Serial")}},
            {"-1", sdm(7, "out.pof", 0xFFFFFFFF), PGMIO_SRAM_ERR_MODE,
             {mismatch("Illegal Configuration Scheme", "Active Serial")}},
            {"a device without a secure device manager", other_device, PGMIO_SRAM_OK, {}},
        },
        [&](const SETUP& s) { return make(s); });
}

// ------------------------------------------------------------- encryption

TEST_F(Precheck, Encryption) {
    const auto one = [](const char* device, bool key, bool compress, bool hek_only = false) {
        ELEMENT e = el(device);
        e.key = key;
        e.compress = compress;
        e.hek_only = hek_only;
        return setup_of("out.rbf", 0, {{e}});
    };
    SETUP sdm_hek = one("PCK_SDM", false, false, true);
    sdm_hek.pages[0][0].prog_mode = 0;
    SETUP keyed_failure = one("PCK_FPP", true, false);
    check_cases(
        {
            {"family 51 encrypting and compressing", one("PCK_CAL", true, true), PGMIO_SRAM_ERR_ENCRYPT_COMPRESS,
             {E(18151, "Device PCK_CAL does not support using bitstream encryption and bitstream compression "
                       "features simultaneously.")}},
            {"family 15 encrypting and compressing", one("PCK_W10GX", true, true), PGMIO_SRAM_ERR_ENCRYPT_COMPRESS,
             {E(18151, "Device PCK_W10GX does not support using bitstream encryption and bitstream compression "
                       "features simultaneously.")}},
            {"family 51 encrypting", one("PCK_CAL", true, false), PGMIO_SRAM_OK, {}},
            {"family 51 compressing", one("PCK_CAL", false, true), PGMIO_SRAM_OK, {}},
            {"another family encrypting and compressing", one("PCK_ALL", true, true), PGMIO_SRAM_OK, {}},
            {"a key file without a key", one("PCK_ALL", false, false, true), PGMIO_SRAM_ERR_MODE,
             {E(21589, "Cannot retrieve encryption key from " + std::string(k_hek) +
                           ". Make sure the encryption key file (*.hek) is valid and you enter the correct "
                           "passphrase.")}},
            {"a key file alone on a secure-device-manager device", sdm_hek, PGMIO_SRAM_OK, {}},
            {"a key does not clear an earlier failure", keyed_failure, PGMIO_SRAM_ERR_MODE,
             {no_mode("PCK_FPP", "1-bit Passive Serial")}},
        },
        [&](const SETUP& s) { return make(s); });
}

TEST_F(Precheck, KeyedElementGetsAFreshInitialisationVector) {
    ELEMENT keyed;
    keyed.key = true;
    ELEMENT sdm = el("PCK_SDM");
    sdm.key = true;
    sdm.prog_mode = 0;
    for (const ELEMENT& e : {keyed, sdm}) {
        SCOPED_TRACE(e.device);
        auto setup = make(setup_of("out.rbf", 0, {{e}}));
        PGM_CHAIN_ELEMENT* element = setup->get_element(0, 0, 0);
        ASSERT_EQ(element->get_iv(), nullptr);
        EXPECT_EQ(run(*setup).code, PGMIO_SRAM_OK);
        // A secure device manager builds its own vector.
        EXPECT_EQ(element->get_iv() != nullptr, e.device != "PCK_SDM");
    }
}

// ---------------------------------------------------- where the driver goes

TEST_F(Precheck, InternalConfigurationSchemesRunTheOnDieChainCheck) {
    // The encrypted-only warning shows that the chain check ran as it does
    // for a page writer, not for the setup-file reader.
    on_die.epof = true;
    ELEMENT on_die_element = el("PCK_OCK");
    on_die_element.image_mode = 15;
    const std::string warning = W(16259,
                                  "Encrypted Programmer Object File only option had been enabled. However you do not "
                                  "encrypt all pages bitstream");
    struct ROW {
        const char* output;
        int scheme;
        std::vector<std::string> messages;
        int scheme_after;
    };
    const std::vector<ROW> rows = {
        {"out.pof", 15, {warning}, 14}, {"out.jic", 15, {warning}, 14}, {"out.pof", 14, {warning}, 14},
        {"out.pof", 19, {warning}, 14}, {"out.rbf", 15, {}, 15},
    };
    for (const ROW& r : rows) {
        SCOPED_TRACE(std::string(r.output) + " in scheme " + std::to_string(r.scheme));
        auto setup = make(setup_of(r.output, r.scheme, {{on_die_element}}));
        const SEEN seen = run(*setup);
        EXPECT_EQ(seen.code, PGMIO_SRAM_OK);
        EXPECT_EQ(seen.messages, r.messages);
        EXPECT_EQ(options->get_mode(), PGMIO_CONFIG_SCHEME(r.scheme_after));
    }
}

TEST_F(Precheck, SkipModeCheckLeavesOutTheElementChecks) {
    auto setup = make(setup_of("out.rbf", 0, {{el("PCK_FPP")}}));
    SEEN seen = run(*setup, true);
    EXPECT_EQ(seen.code, PGMIO_SRAM_OK);
    EXPECT_TRUE(seen.messages.empty());
    seen = run(*setup, false);
    EXPECT_EQ(seen.code, PGMIO_SRAM_ERR_MODE);
    EXPECT_EQ(seen.messages, std::vector<std::string>{no_mode("PCK_FPP", "1-bit Passive Serial")});
}

}  // namespace

}  // namespace precheck_test
