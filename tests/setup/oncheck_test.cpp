// PGMIO_CCF::precheck_internal_configuration_chain and
// precheck_internal_configuration_page: setups of one or two pages for
// family-73 fixture devices of a test-only root. The devices share the
// family and differ in their first programming-control record (image modes
// and the internal-configuration bit) and their device traits 21 and 22.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cof_fixture.h"
#include "pgmio_cof_precheck.h"
#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "support/devicedb_root_environment.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace oncheck_test {

namespace {

using test_support::TempDir;

constexpr uint32_t BIT14 = 1u << 14;
// Modes 15 to 19.
constexpr uint32_t ON_DIE_MODES = 0x1Fu << 15;

struct FIXTURE_DEVICE {
    const char* name;
    const char* pcf;
    int32_t die;
    const char* extra;  // byte 3: device traits 20, 21, 22 as bits 0 to 2
    uint32_t modes;
    uint32_t virtual_modes;
};

// OCK_FULL: every on-die mode; OCK_OTHER: the same, another device;
// OCK_NOERAM: trait 21; OCK_NODUAL: trait 22; OCK_NOIC: no internal
// configuration; OCK_SINGLE: mode 15 only.
const std::vector<FIXTURE_DEVICE> k_devices = {
    {"OCK_FULL", "ock_full", 7301, "0x00000000000000000000", ON_DIE_MODES, BIT14},
    {"OCK_OTHER", "ock_other", 7302, "0x00000000000000000000", ON_DIE_MODES, BIT14},
    {"OCK_NOERAM", "ock_noeram", 7303, "0x00000002000000000000", ON_DIE_MODES, BIT14},
    {"OCK_NODUAL", "ock_nodual", 7304, "0x00000004000000000000", ON_DIE_MODES, BIT14},
    {"OCK_NOIC", "ock_noic", 7305, "0x00000000000000000000", ON_DIE_MODES, 0},
    {"OCK_SINGLE", "ock_single", 7306, "0x00000000000000000000", 1u << 15, BIT14},
};

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
public:
    void SetUp() override {
        DEVICEDB_ROOT_ENVIRONMENT::SetUp();
        for (const FIXTURE_DEVICE& d : k_devices) {
            auto* record = new PGMIO_PCF_FILE_INFO;
            record->set_prog_mode_mask(d.modes, d.virtual_modes);
            device_fixture::store_pcf_records(d.pcf, {record});
        }
    }

protected:
    void build(const std::filesystem::path& root) override {
        std::vector<device_fixture::PARTS_ENTRY> parts;
        for (const FIXTURE_DEVICE& d : k_devices)
            parts.push_back(cof_fixture::fixture_part(d.name, d.die, 73, 73, d.pcf, d.extra));
        cof_fixture::write_parts_root(root, parts);
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

// One page's single element.
struct PAGE {
    std::string device = "OCK_FULL";
    int mode = 15;
    bool update = false;
    // 0: no encryption; else the key bytes are all this value, with byte 15
    // xor `key_flip`.
    int key = 0;
    int key_flip = 0;
    bool hek_only = false;
};

struct SEEN {
    PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_OK;
    std::vector<MSG_SEVERITY> severities;
    std::vector<unsigned> ids;
    std::vector<std::string> texts;
};

class Oncheck : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }

    // A setup of the pages, each with page flags 1 << i.
    std::unique_ptr<PGMIO_CCF> make(const std::vector<PAGE>& pages, PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_SCHEME(15)) {
        options.set_mode(scheme);
        auto setup = std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false,
                                                 false);
        EXPECT_TRUE(setup->set_n_pages(static_cast<unsigned>(pages.size())));
        for (unsigned i = 0; i < pages.size(); ++i) {
            const PAGE& p = pages[i];
            setup->set_page_number(i, i);
            const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(p.device);
            EXPECT_NE(device, nullptr) << p.device;
            auto* element = new PGM_CHAIN_ELEMENT(device);
            auto* image = new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 16, false);
            image->set_prog_mode(PGMIO_CONFIG_SCHEME(p.mode));
            image->set_remote_update(p.update);
            element->set_bitfield(image);
            if (p.key != 0) {
                unsigned char bytes[16] = {};
                element->set_key_for_pr(bytes, PGM_AES_KEY_1);
                unsigned char* key = element->get_key(PGM_AES_KEY_1);
                std::memset(key, p.key, 16);
                key[15] = static_cast<unsigned char>(key[15] ^ p.key_flip);
            }
            if (p.hek_only) element->set_hek_path(FIO_PATH("/keys/design.hek"));
            EXPECT_TRUE(setup->add_chain_element(element, 0, 0, i));
        }
        setup->set_internal_configuration_option(&on_die);
        return setup;
    }

    static SEEN seen_of(const MSG_RECORDER& recorder, PGMIO_SRAM_ERROR_CODE code) {
        SEEN s;
        s.code = code;
        for (const MSG_RECORD& r : recorder.records()) {
            s.severities.push_back(r.severity);
            s.ids.push_back(r.id);
            s.texts.push_back(r.text);
        }
        return s;
    }

    SEEN chain(PGMIO_CCF& setup, bool reading) {
        MSG_RECORDER recorder;
        const PGMIO_SRAM_ERROR_CODE code = setup.precheck_internal_configuration_chain(reading);
        return seen_of(recorder, code);
    }
    SEEN page(PGMIO_CCF& setup) {
        MSG_RECORDER recorder;
        const PGMIO_SRAM_ERROR_CODE code = setup.precheck_internal_configuration_page();
        return seen_of(recorder, code);
    }

    PGMIO_FILE_OPTIONS options;
    DSET_MK_DEV_OPTIONS_INFO on_die;
};

// ------------------------------------------------------------ chain check

TEST_F(Oncheck, ChainCheckCases) {
    struct CASE {
        const char* name;
        std::vector<PAGE> pages;
        PGMIO_SRAM_ERROR_CODE code;
        std::vector<unsigned> ids;
        std::string text;  // in the first message when not empty
    };
    const PAGE dual{"OCK_FULL", 19, true};
    PAGE dual_other = dual;
    dual_other.device = "OCK_OTHER";
    PAGE dual_key = dual, dual_key_differs = dual;
    dual_key.key = 0x5A;
    dual_key_differs.key = 0x5A;
    dual_key_differs.key_flip = 1;
    PAGE hek = {"OCK_FULL", 15};
    hek.hek_only = true;
    const std::vector<CASE> cases = {
        {"one mode-15 page passes", {PAGE{}}, PGMIO_SRAM_OK, {}, ""},
        {"no page", {}, PGMIO_SRAM_ERR_NO_POF, {210046}, ""},
        {"two mode-15 pages", {PAGE{}, PAGE{}}, PGMIO_SRAM_ERR_MODE, {16046}, "Single Internal Image"},
        {"page 1 not dual", {dual, PAGE{}}, PGMIO_SRAM_ERR_MODE, {16046}, "Single Internal Image"},
        {"two dual pages pass", {dual, dual}, PGMIO_SRAM_OK, {}, ""},
        {"two dual pages of different devices", {dual, dual_other}, PGMIO_SRAM_ERR_MODE, {16047},
         "Detected device OCK_OTHER which is inconsistent with the added device OCK_FULL"},
        {"keys equal", {dual_key, dual_key}, PGMIO_SRAM_OK, {}, ""},
        {"keys differ in byte 15", {dual_key, dual_key_differs}, PGMIO_SRAM_ERR_KEY_MISMATCH, {16258}, ""},
        {"one dual page", {dual}, PGMIO_SRAM_ERR_MISSING_FILE, {16049},
         "The compiled configuration mode Dual Compressed Internal Images must have 2 page(s) of data"},
        {"mode 19 without the update flag", {PAGE{"OCK_FULL", 19, false}}, PGMIO_SRAM_ERR_MODE, {210045},
         "SRAM Object File does not have dual boot turned on"},
        {"the update flag in mode 15", {PAGE{"OCK_FULL", 15, true}}, PGMIO_SRAM_ERR_MODE, {16048},
         "The compiled configuration mode Single Internal Image does not support dual boot"},
        {"page 2", {dual, dual, dual}, PGMIO_SRAM_ERR_FILE_SETTINGS, {210011},
         "Configuration device OCK_FULL does not support multiple pages"},
        {"no internal configuration", {PAGE{"OCK_NOIC", 15}}, PGMIO_SRAM_ERR_MODE, {16051},
         "Device OCK_NOIC does not support Internal Configuration scheme"},
        {"trait 21 refuses mode 16", {PAGE{"OCK_NOERAM", 16}}, PGMIO_SRAM_ERR_MODE, {16051},
         "Device OCK_NOERAM does not support"},
        {"trait 21 refuses mode 18", {PAGE{"OCK_NOERAM", 18}}, PGMIO_SRAM_ERR_MODE, {16051}, ""},
        {"trait 21 keeps mode 17", {PAGE{"OCK_NOERAM", 17}}, PGMIO_SRAM_OK, {}, ""},
        {"trait 22 refuses mode 19", {PAGE{"OCK_NODUAL", 19, true}, PAGE{"OCK_NODUAL", 19, true}},
         PGMIO_SRAM_ERR_MODE, {16051}, "Device OCK_NODUAL does not support Dual Compressed Internal Images scheme"},
        {"a mode outside the mask", {PAGE{"OCK_SINGLE", 17}}, PGMIO_SRAM_ERR_MODE, {16051}, ""},
        {"mode 19 outside the mask", {PAGE{"OCK_SINGLE", 19, true}}, PGMIO_SRAM_ERR_MODE, {16051}, ""},
        {"a mode past the table", {PAGE{"OCK_FULL", 40}}, PGMIO_SRAM_ERR_MODE, {16051},
         "Illegal Configuration Scheme"},
        {"a negative mode", {PAGE{"OCK_FULL", -3}}, PGMIO_SRAM_ERR_MODE, {16051}, "Illegal Configuration Scheme"},
        {"a key file without a key", {hek}, PGMIO_SRAM_ERR_MODE, {21589}, "/keys/design.hek"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = make(c.pages);
        const SEEN s = chain(*setup, false);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.ids, c.ids);
        if (!c.text.empty() && !s.texts.empty()) {
            EXPECT_NE(s.texts[0].find(c.text), std::string::npos) << s.texts[0];
        }
        EXPECT_EQ(setup->get_width(), 1u);
        if (c.code == PGMIO_SRAM_OK) {
            EXPECT_EQ(options.get_mode(), PGMIO_CONFIG_SCHEME(14));
            EXPECT_EQ(*setup->get_device(), c.pages[0].device);
        } else {
            EXPECT_EQ(options.get_mode(), PGMIO_CONFIG_SCHEME(15));
        }
    }
}

TEST_F(Oncheck, EncryptedOnlyWarningWhenNotReading) {
    PAGE dual{"OCK_FULL", 19, true};
    PAGE dual_key = dual;
    dual_key.key = 0x11;
    struct CASE {
        const char* name;
        std::vector<PAGE> pages;
        bool epof;
        bool reading;
        std::vector<unsigned> ids;
    };
    const std::vector<CASE> cases = {
        {"one of two encrypted", {dual_key, dual}, true, false, {16259}},
        {"one of two encrypted, reading", {dual_key, dual}, true, true, {}},
        {"both encrypted", {dual_key, dual_key}, true, false, {}},
        {"switch off", {dual_key, dual}, false, false, {}},
        {"single page not encrypted", {PAGE{}}, true, false, {16259}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        on_die.epof = c.epof;
        auto setup = make(c.pages);
        const SEEN s = chain(*setup, c.reading);
        EXPECT_EQ(s.code, PGMIO_SRAM_OK);
        EXPECT_EQ(s.ids, c.ids);
        for (MSG_SEVERITY severity : s.severities) EXPECT_EQ(severity, MSG_SEVERITY::WARNING);
    }
}

TEST_F(Oncheck, WithoutOnDieOptionsTheChecksSkipTheirOptionSteps) {
    on_die.epof = true;
    auto setup = make({PAGE{}});
    setup->set_internal_configuration_option(nullptr);
    SEEN s = chain(*setup, false);
    EXPECT_EQ(s.code, PGMIO_SRAM_OK);
    EXPECT_TRUE(s.ids.empty());
    s = page(*setup);
    EXPECT_EQ(s.code, PGMIO_SRAM_OK);
    EXPECT_TRUE(s.ids.empty());
}

// ------------------------------------------------------------- page check

TEST_F(Oncheck, PageFlagsAndNames) {
    struct CASE {
        const char* name;
        unsigned n_pages;
        std::vector<std::pair<unsigned, unsigned>> numbers;  // (number, page)
        std::vector<std::string> names;
        PGMIO_SRAM_ERROR_CODE code;
        std::vector<unsigned> ids;
        std::string text;
    };
    const std::vector<CASE> cases = {
        {"flags 1 and 2", 2, {{0, 0}, {1, 1}}, {}, PGMIO_SRAM_OK, {}, ""},
        {"slot 1 with flags 1", 2, {{0, 0}, {0, 1}}, {}, PGMIO_SRAM_ERR_ADDRESS, {16053},
         "Page Page_1 should have page_flags of 2 instead of 1"},
        {"page 0 named Page_1", 2, {{0, 0}, {1, 1}}, {"Page_1", ""}, PGMIO_SRAM_ERR_ADDRESS, {16054},
         "Found duplicate or invalid name for Page_1 with page_flags of 1"},
        {"two pages named boot", 2, {{0, 0}, {1, 1}}, {"boot", "boot"}, PGMIO_SRAM_ERR_ADDRESS, {16054},
         "Found duplicate or invalid name for boot with page_flags of 2"},
        {"Boot and boot", 2, {{0, 0}, {1, 1}}, {"Boot", "boot"}, PGMIO_SRAM_OK, {}, ""},
        {"no page", 0, {}, {}, PGMIO_SRAM_OK, {}, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_CCF setup(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        ASSERT_TRUE(setup.set_n_pages(c.n_pages));
        for (const auto& [number, slot] : c.numbers) setup.set_page_number(number, slot);
        for (unsigned i = 0; i < c.names.size(); ++i) setup.set_page_user_name(c.names[i], i);
        on_die.ufm_source = 0;
        setup.set_internal_configuration_option(&on_die);
        const SEEN s = page(setup);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.ids, c.ids);
        if (!c.text.empty() && !s.texts.empty()) {
            EXPECT_EQ(s.texts[0], c.text);
        }
    }
}

TEST_F(Oncheck, UserFlashSource) {
    TempDir dir;
    const std::string hex = (dir.path() / "u.hex").string();
    test_support::write_text(hex, ":0400000001020304F2\n:00000001FF\n");
    const std::string bad_hex = (dir.path() / "bad.HEX").string();
    test_support::write_text(bad_hex, "not a hex file\n");
    const std::string bin = (dir.path() / "x.bin").string();
    const std::string mif_of_bin = (dir.path() / "x.mif").string();
    const std::string file_text = "Memory Initialization File or Hexadecimal (Kovar-Format) File";
    struct CASE {
        const char* name;
        unsigned n_pages;
        int32_t source;
        std::string path;
        int32_t source_after;
        std::string path_after;
        std::vector<unsigned> ids;
        std::string text;
    };
    const std::vector<CASE> cases = {
        {"second page with two pages", 2, 1, "", 1, "", {}, ""},
        {"second page with one page", 1, 1, "", 0, "", {16066}, "Second page"},
        {"a readable hex file", 1, 2, hex, 2, hex, {}, ""},
        {"an unreadable hex file", 1, 2, bad_hex, 0, "", {16066}, file_text},
        {"x.bin becomes x.mif, unreadable", 1, 2, bin, 0, "", {16066}, file_text},
        {"an empty path", 1, 2, "", 0, "", {16066}, file_text},
        {"source 7", 1, 7, "kept", 0, "kept", {}, ""},
        {"source -1", 1, -1, "", 0, "", {}, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_CCF setup(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        ASSERT_TRUE(setup.set_n_pages(c.n_pages));
        for (unsigned i = 0; i < c.n_pages; ++i) setup.set_page_number(i, i);
        on_die.ufm_source = c.source;
        on_die.ufm_filepath = c.path;
        setup.set_internal_configuration_option(&on_die);
        const SEEN s = page(setup);
        EXPECT_EQ(s.code, PGMIO_SRAM_OK);
        EXPECT_EQ(s.ids, c.ids);
        for (MSG_SEVERITY severity : s.severities) EXPECT_EQ(severity, MSG_SEVERITY::WARNING);
        if (!c.text.empty() && !s.texts.empty()) {
            EXPECT_NE(s.texts[0].find(c.text), std::string::npos);
        }
        EXPECT_EQ(on_die.ufm_source, c.source_after);
        EXPECT_EQ(on_die.ufm_filepath, c.path_after);
    }
}

TEST_F(Oncheck, AnUnknownExtensionBecomesTheUserFlashMif) {
    TempDir dir;
    const std::string mif = (dir.path() / "x.mif").string();
    test_support::write_text(mif, "WIDTH=8;\nDEPTH=2;\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n0 : 01;\n1 : 02;\nEND;\n");
    PGMIO_CCF setup(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    ASSERT_TRUE(setup.set_n_pages(1));
    setup.set_page_number(0, 0);
    on_die.ufm_source = 2;
    on_die.ufm_filepath = (dir.path() / "x.bin").string();
    setup.set_internal_configuration_option(&on_die);
    const SEEN s = page(setup);
    EXPECT_TRUE(s.ids.empty());
    EXPECT_EQ(on_die.ufm_source, 2);
    EXPECT_EQ(on_die.ufm_filepath, mif);
}

}  // namespace

// Page 1 of dual images against page 0, below the device index (which finds
// a device whatever the case of its name, so two names that differ in case
// never reach the check as two devices): the names are compared without
// regard to case, and only then is page 1's mode mask asked for the
// dual-image scheme, the refusal naming page 0's device.
TEST(OncheckDualImagePage, DeviceNamesAndTheDualImageBit) {
    struct CASE {
        const char* what;
        const char* device;
        const char* first;
        uint32_t mask;
        unsigned id;        // 0: no refusal
        const char* text;
    };
    const uint32_t dual = 1u << 19;
    const CASE cases[] = {
        {"same name", "SYNMK", "SYNMK", dual, 0, ""},
        {"names differing in case only", "synMK", "SYNmk", dual, 0, ""},
        {"another name", "SYNMK2", "SYNMK", dual, 16047,
         "Detected device SYNMK2 which is inconsistent with the added device SYNMK"},
        {"another name, no dual-image bit", "SYNMK2", "SYNMK", 0, 16047,
         "Detected device SYNMK2 which is inconsistent with the added device SYNMK"},
        {"no dual-image bit", "synmk", "SYNMK", ON_DIE_MODES & ~dual, 16051,
         "Device SYNMK does not support Dual Compressed Internal Images scheme"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<MSG_O> refusal(cof_dual_image_page_refusal(c.device, c.first, c.mask));
        if (c.id == 0) {
            EXPECT_EQ(refusal, nullptr);
            continue;
        }
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->get_id(), c.id);
        EXPECT_EQ(refusal->get_text(), c.text);
    }
}

}  // namespace oncheck_test
