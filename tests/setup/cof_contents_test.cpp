// The conversion setup filled from object files: SOF elements through the
// file factory (positions, rankings, options, core lists), processor-system
// boot files, clearing chains, partial-reconfiguration SOF pages, the
// active-parallel upgrade, the cascaded active-serial count, the default
// configuration scheme, and what a setup frees when it is destroyed. The
// device root is the test-only one of cof_fixture.h; every SOF is written in
// the test by the container writer. Leaks and double frees are the
// sanitizer build's to find.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "basekit/keymem.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_file_options.h"
#include "prefstore/prefstore.h"
#include "setup/cof_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace cof_contents_test {

namespace {

namespace fs = std::filesystem;
using cof_fixture::CHAIN_2;
using cof_fixture::CHAIN_3;
using cof_fixture::CHAIN_NONE;
using cof_fixture::write_sof;
using test_support::internal_error;

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

std::vector<std::pair<uint32_t, uint32_t>> ranks(PGMIO_CCF& setup) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const PGMIO_CCF::CCF_RANK& r : *setup.get_rankings()) out.emplace_back(r.m_type, r.m_index);
    return out;
}

std::vector<std::string> files_of(const std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    std::vector<std::string> out;
    for (PGM_CHAIN_ELEMENT* e : chain) out.push_back(fs::path(e->get_path().text()).filename().string());
    return out;
}

class CofContents : public test_support::SettingsFixture {
protected:
    void TearDown() override {
        SettingsFixture::TearDown();
        BITASM_MGR::test_fail_next_embed("");
    }
    // A setup whose pages have `width` columns, as the output dispatch makes
    // them (the constructor gives every page one).
    std::unique_ptr<PGMIO_CCF> make_setup(unsigned width, unsigned n_pages, const std::string& device = "NONE") {
        auto setup = std::make_unique<PGMIO_CCF>(FIO_PATH((dir / "out.pof").string()), device, &options, width, n_pages,
                                                 false, 10.0, 1.0, false, true);
        setup->set_width(width);
        return setup;
    }
    // A SOF of the device in the test folder, written once per name.
    FIO_PATH sof(const std::string& file, const std::string& device = CHAIN_2, const std::string& core_list = "") {
        const fs::path path = dir / file;
        if (!fs::exists(path)) write_sof(path, device, core_list);
        return FIO_PATH(path.string());
    }
    bool add(PGMIO_CCF& setup, const std::string& file, unsigned pos, unsigned column, unsigned page,
             const std::string& device = CHAIN_2) {
        FIO_PATH path = sof(file, device);
        return setup.add_sof_file(&path, pos, column, page, nullptr);
    }
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
};

// ---- SOF elements ---------------------------------------------------------------

TEST_F(CofContents, SofFilesArePlacedByPositionAndEachPageIsRankedOnce) {
    auto setup = make_setup(1, 2);
    EXPECT_FALSE(add(*setup, "a.sof", 1, 0, 0));  // past the end of an empty column
    EXPECT_TRUE(setup->get_rankings()->empty());
    EXPECT_TRUE(add(*setup, "a.sof", 0, 0, 0));
    EXPECT_TRUE(add(*setup, "b.sof", UINT32_MAX, 0, 0));
    EXPECT_TRUE(add(*setup, "c.sof", 1, 0, 0));
    EXPECT_FALSE(add(*setup, "e.sof", 4, 0, 0));
    EXPECT_TRUE(add(*setup, "d.sof", 0, 0, 1, CHAIN_3));
    EXPECT_FALSE(add(*setup, "a.sof", 0, 0, 2));  // past the page count
    EXPECT_FALSE(add(*setup, "a.sof", 0, 1, 0));  // past the width
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 0}, {2, 1}};
    EXPECT_EQ(ranks(*setup), expected);

    EXPECT_EQ(files_of(setup->get_device_chain(0, 0)), (std::vector<std::string>{"a.sof", "c.sof", "b.sof"}));
    EXPECT_EQ(setup->get_n_sof_files(0, 0), 3u);
    EXPECT_EQ(setup->get_n_sof_files(0, 5), 0u);
    EXPECT_EQ(setup->get_sof_file(2, 0, 0), FIO_PATH((dir / "b.sof").string()));
    EXPECT_TRUE(setup->get_sof_file(3, 0, 0).empty());
    EXPECT_TRUE(setup->get_sof_file(0, 1, 0).empty());
    EXPECT_EQ(setup->get_element(3, 0, 0), nullptr);
    ASSERT_NE(setup->get_element(0, 0, 1), nullptr);
    EXPECT_EQ(setup->get_element(0, 0, 1)->get_device()->get_name(), CHAIN_3);
    setup->set_page(1);
    EXPECT_EQ(setup->get_element(0, 0, UINT32_MAX), setup->get_element(0, 0, 1));

    // Removing keeps the element with the caller.
    std::unique_ptr<PGM_CHAIN_ELEMENT> removed(setup->get_element(1, 0, 0));
    EXPECT_TRUE(setup->del_sof_file(1, 0, 0));
    EXPECT_FALSE(setup->del_sof_file(2, 0, 0));
    EXPECT_EQ(files_of(setup->get_device_chain(0, 0)), (std::vector<std::string>{"a.sof", "b.sof"}));
    EXPECT_TRUE(setup->move_down_sof_files(0, 1, 0, 0));
    EXPECT_FALSE(setup->move_down_sof_files(1, 1, 0, 0));
    EXPECT_EQ(files_of(setup->get_device_chain(0, 0)), (std::vector<std::string>{"b.sof", "a.sof"}));
}

TEST_F(CofContents, SofElementsTakeTheOptionsGiven) {
    auto setup = make_setup(1, 1);
    FIO_PATH a = sof("a.sof");
    ASSERT_TRUE(setup->add_sof_file(&a, 0, 0, 0, nullptr));
    EXPECT_TRUE(setup->get_element(0, 0, 0)->get_skip_eram_if_necessary());

    options.set_create_ppb_file(true);
    PGMIO_CCF_ADD_FILE_OPTIONS add;
    add.m_seu_recovery_enabled = true;
    add.m_fw_source = FIO_PATH("/fw/source.bin");
    add.m_smsf_path = FIO_PATH("/fw/x.smsf");
    add.m_pr_base_sof_path = FIO_PATH("/pr/base.sof");
    add.m_rsu_boot = true;
    add.m_ccert_file = FIO_PATH("/keys/c.ccert");
    ASSERT_TRUE(setup->add_sof_file(&a, 1, 0, 0, &add));
    PGM_CHAIN_ELEMENT* e = setup->get_element(1, 0, 0);
    EXPECT_FALSE(e->get_skip_eram_if_necessary());
    EXPECT_TRUE(e->get_seu_recovery_enabled_flag());
    EXPECT_EQ(e->get_fw_source(), "/fw/source.bin");
    EXPECT_EQ(e->get_smsf_path(), FIO_PATH("/fw/x.smsf"));
    EXPECT_EQ(e->get_pr_base_sof_path(), FIO_PATH("/pr/base.sof"));
    EXPECT_TRUE(e->get_rsu_boot());
    EXPECT_EQ(e->get_ccert_file(), "/keys/c.ccert");
}

TEST_F(CofContents, ImagesWithACoreListAndUnreadableFilesAreRefusedAndFreed) {
    auto setup = make_setup(1, 1);
    FIO_PATH cores = sof("cores.sof", CHAIN_2, "core_a;core_b;");
    EXPECT_FALSE(setup->add_sof_file(&cores, 0, 0, 0, nullptr));
    FIO_PATH missing((dir / "missing.sof").string());
    EXPECT_FALSE(setup->add_sof_file(&missing, 0, 0, 0, nullptr));
    EXPECT_EQ(setup->get_n_sof_files(0, 0), 0u);
    EXPECT_TRUE(setup->get_rankings()->empty());

    // add_chain_element frees an element with a core list, and leaves one
    // it cannot place with the caller.
    auto* with_cores = new PGM_CHAIN_ELEMENT;
    with_cores->set_path(cores);
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(with_cores, false, nullptr, false));
    ASSERT_FALSE(with_cores->get_bitfield()->get_core_list().empty());
    EXPECT_FALSE(setup->add_chain_element(with_cores, 0, 0, 0));
    PGM_CHAIN_ELEMENT kept;
    kept.set_path(sof("a.sof"));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&kept, false, nullptr, false));
    EXPECT_FALSE(setup->add_chain_element(&kept, 1, 0, 0));  // past the end
    EXPECT_FALSE(setup->add_chain_element(&kept, 0, 0, 9));  // no such slot
    EXPECT_FALSE(setup->add_chain_element(&kept, 0, 8, 0));  // no such column
    EXPECT_TRUE(setup->get_rankings()->empty());
}

TEST_F(CofContents, ModeSixReadsColumnZero) {
    auto setup = make_setup(2, 1);
    ASSERT_TRUE(add(*setup, "a.sof", 0, 0, 0));
    ASSERT_TRUE(add(*setup, "b.sof", 0, 1, 0));
    EXPECT_EQ(files_of(setup->get_device_chain(1, 0)), std::vector<std::string>{"b.sof"});
    setup->set_passive_prog_mode(PGMIO_CONFIG_SCHEME(6));
    EXPECT_EQ(files_of(setup->get_device_chain(1, 0)), std::vector<std::string>{"a.sof"});
}

// ---- Processor-system boot files --------------------------------------------------

TEST_F(CofContents, BootFileReplacesTheElementByTheEmbeddedSof) {
    auto setup = make_setup(1, 1);
    ASSERT_TRUE(add(*setup, "design.sof", 0, 0, 0));
    ASSERT_TRUE(add(*setup, "other.sof", 1, 0, 0));
    test_support::write_text(dir / "boot.hex", "boot");
    FIO_PATH boot((dir / "boot.hex").string());
    PGM_CHAIN_ELEMENT* old = setup->get_element(0, 0, 0);
    old->set_compress_bitstream(true);

    ASSERT_TRUE(setup->add_hps_file(&boot, 0, 0, 0));
    EXPECT_TRUE(fs::exists(dir / "design_hps.sof"));
    EXPECT_EQ(files_of(setup->get_device_chain(0, 0)), (std::vector<std::string>{"design_hps.sof", "other.sof"}));
    PGM_CHAIN_ELEMENT* now = setup->get_element(0, 0, 0);
    EXPECT_FALSE(now->compress_bitstream());  // the new element starts with default settings
    EXPECT_TRUE(setup->get_hps_file(0, 0, 0).empty());
    EXPECT_EQ(setup->get_rankings()->size(), 1u);

    // Removing the boot file reads the element's SOF again in its place.
    now->set_hps_path(boot);
    ASSERT_TRUE(setup->del_hps_file(0, 0, 0));
    EXPECT_EQ(files_of(setup->get_device_chain(0, 0)), (std::vector<std::string>{"design_hps.sof", "other.sof"}));
    EXPECT_TRUE(setup->get_hps_file(0, 0, 0).empty());

    EXPECT_FALSE(setup->add_hps_file(&boot, 2, 0, 0));
    EXPECT_FALSE(setup->del_hps_file(0, 0, 1));
}

TEST_F(CofContents, BootFileFailureIsTracedAndLeavesTheChain) {
    auto setup = make_setup(1, 1);
    ASSERT_TRUE(add(*setup, "design.sof", 0, 0, 0));
    PGM_CHAIN_ELEMENT* old = setup->get_element(0, 0, 0);
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    BITASM_MGR::test_fail_next_embed("no room");
    FIO_PATH boot((dir / "boot.hex").string());
    EXPECT_FALSE(setup->add_hps_file(&boot, 0, 0, 0));
    // A boot file that is not there fails the same way.
    EXPECT_FALSE(setup->add_hps_file(&boot, 0, 0, 0));
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    EXPECT_EQ(setup->get_element(0, 0, 0), old);
    EXPECT_EQ(setup->get_n_sof_files(0, 0), 1u);
    EXPECT_FALSE(fs::exists(dir / "design_hps.sof"));
    ASSERT_EQ(recorder.debug_records().size(), 2u);
    EXPECT_EQ(recorder.debug_records()[0].level, 2u);
    EXPECT_EQ(recorder.debug_records()[0].text, "add_hps_file fail: no room");
    EXPECT_EQ(recorder.debug_records()[1].text.rfind("add_hps_file fail: ", 0), 0u);
}

// ---- Clearing chains ------------------------------------------------------------

TEST_F(CofContents, ClearChainDeletesTheEntriesItRemovesAndDropsTheRank) {
    auto setup = make_setup(2, 2);
    EXPECT_FALSE(setup->clear_chain(0, 0));  // no rank yet
    ASSERT_TRUE(add(*setup, "a.sof", 0, 0, 0));
    ASSERT_TRUE(add(*setup, "b.sof", 1, 0, 0));
    ASSERT_TRUE(add(*setup, "c.sof", 0, 0, 1));
    EXPECT_FALSE(setup->clear_chain(2, 0));  // past the width
    EXPECT_TRUE(setup->clear_chain(0, 0));
    EXPECT_EQ(setup->get_n_sof_files(0, 0), 0u);
    const std::vector<std::pair<uint32_t, uint32_t>> left = {{2, 1}};
    EXPECT_EQ(ranks(*setup), left);
    EXPECT_FALSE(setup->clear_chain(0, 0));
    ASSERT_TRUE(add(*setup, "a.sof", 0, 0, 0));  // ranked again
    const std::vector<std::pair<uint32_t, uint32_t>> again = {{2, 1}, {2, 0}};
    EXPECT_EQ(ranks(*setup), again);
    EXPECT_FALSE(setup->clear_chain(0, 9));
}

TEST_F(CofContents, ClearChainOfAnotherColumnInModeSixOrOfAPagePastTheCount) {
    auto setup = make_setup(2, 2);
    ASSERT_TRUE(add(*setup, "a.sof", 0, 0, 0));
    ASSERT_TRUE(add(*setup, "b.sof", 0, 1, 0));
    ASSERT_TRUE(add(*setup, "c.sof", 0, 0, 1));
    setup->set_passive_prog_mode(PGMIO_CONFIG_SCHEME(6));
    // Column 1 is emptied and its element deleted; column 0 keeps its own.
    EXPECT_TRUE(setup->clear_chain(1, 0));
    EXPECT_EQ(files_of(setup->get_device_chain(0, 0)), std::vector<std::string>{"a.sof"});
    ASSERT_TRUE(setup->set_n_pages(1));
    // The page past the count still owns its element: clearing deletes it.
    EXPECT_TRUE(setup->clear_chain(0, 1));
    ASSERT_TRUE(setup->set_n_pages(2));
    EXPECT_EQ(setup->get_n_sof_files(0, 1), 0u);
}

// ---- Partial-reconfiguration pages ----------------------------------------------

TEST_F(CofContents, PartialReconfigurationPagesAreAppendedRankedAndAddressed) {
    auto setup = make_setup(1, 1);
    FIO_PATH a = sof("a.sof");
    FIO_PATH b = sof("b.sof", CHAIN_3);
    ASSERT_TRUE(setup->add_pr_sof_file(&a, UINT32_MAX, PGMIO_PAGE_ADDRESS_START, 0x100, 0x1FF, "first"));
    ASSERT_TRUE(setup->add_pr_sof_file(&b, 0, PGMIO_PAGE_ADDRESS_START_END, 0x200, 0x2FF, "second"));
    EXPECT_FALSE(setup->add_pr_sof_file(&a, 3, PGMIO_PAGE_ADDRESS_AUTO, 0, 0, "late"));
    FIO_PATH missing((dir / "missing.sof").string());
    EXPECT_FALSE(setup->add_pr_sof_file(&missing, UINT32_MAX, PGMIO_PAGE_ADDRESS_AUTO, 0, 0, "none"));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{9, 0}, {9, 0}};
    EXPECT_EQ(ranks(*setup), expected);
    EXPECT_EQ(setup->get_n_pr_sof_pages(), 2u);
    EXPECT_EQ(setup->get_pr_sof_file(0), b);
    EXPECT_EQ(setup->get_pr_sof_file(1), a);
    EXPECT_EQ(setup->get_pr_sof_user_name(1), "first");
    EXPECT_EQ(setup->get_pr_sof_addr_scheme(0), PGMIO_PAGE_ADDRESS_START_END);
    EXPECT_EQ(setup->get_pr_sof_start_address(1), 0x100u);
    EXPECT_EQ(setup->get_pr_sof_end_address(0), 0x2FFu);
    setup->set_pr_sof_start_address(0x800, 0);
    setup->set_pr_sof_end_address(0x8FF, 0);
    setup->set_pr_sof_addr_scheme(0, PGMIO_PAGE_ADDRESS_AUTO);
    EXPECT_EQ(setup->get_pr_sof_start_address(0), 0x800u);
    EXPECT_EQ(setup->get_pr_sof_end_address(0), 0x8FFu);
    EXPECT_EQ(setup->get_pr_sof_addr_scheme(0), PGMIO_PAGE_ADDRESS_AUTO);
    ASSERT_EQ(setup->get_pr_sof_device_chain(1).size(), 1u);
    EXPECT_EQ(setup->get_pr_sof_device_chain(1)[0]->get_device()->get_name(), CHAIN_2);
    // The PR pages are no user pages.
    EXPECT_EQ(setup->get_n_sof_files(0, 0), 0u);
}

// ---- Active-parallel upgrade -----------------------------------------------------

TEST_F(CofContents, ActiveParallelUpgradeMovesTheLaterElementsToTheLowByteColumnInOrder) {
    auto setup = make_setup(1, 1);
    ASSERT_TRUE(add(*setup, "a.sof", UINT32_MAX, 0, 0));
    ASSERT_TRUE(add(*setup, "b.sof", UINT32_MAX, 0, 0, CHAIN_3));
    ASSERT_TRUE(add(*setup, "c.sof", UINT32_MAX, 0, 0, CHAIN_NONE));
    EXPECT_TRUE(setup->ap_cof_upgrade());
    EXPECT_EQ(setup->get_width(), 3u);
    EXPECT_EQ(static_cast<uint32_t>(options.get_option_value(PGMIO_PCF_OPTIONS_ENUM(1))), 3u);
    EXPECT_EQ(files_of(setup->get_device_chain(PGMIO_CCF::AP_CONF_MASTER, 0)), std::vector<std::string>{"a.sof"});
    EXPECT_EQ(setup->get_n_sof_files(PGMIO_CCF::AP_HIGH_BYTE, 0), 0u);
    EXPECT_EQ(files_of(setup->get_device_chain(PGMIO_CCF::AP_LOW_BYTE, 0)),
              (std::vector<std::string>{"b.sof", "c.sof"}));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 0}};
    EXPECT_EQ(ranks(*setup), expected);

    auto empty = make_setup(1, 0);
    EXPECT_TRUE(empty->ap_cof_upgrade());
    EXPECT_EQ(empty->get_width(), 1u);
}

// ---- Cascaded active-serial count -------------------------------------------------

struct CASCADE_CASE {
    const char* name;
    const char* eprom;
    int scheme;
    std::vector<const char*> page_devices;  // the first element of each page's column 0
    unsigned expected;
};

TEST_F(CofContents, CascadedCountComesFromTheChainsOfCascadeCapableActiveSerialFlashes) {
    const CASCADE_CASE cases[] = {
        {"passive serial", "LCVQ256", 0, {CHAIN_3}, 1},
        {"counts 2 and 3", "LCVQ256", 7, {CHAIN_2, CHAIN_3}, 3},
        {"count 2", "LCVQ256", 7, {CHAIN_2}, 2},
        {"scheme 13", "LCVQ256", 13, {CHAIN_2}, 2},
        {"flash without the cascade flag", "LCVQ512", 7, {CHAIN_3}, 1},
        {"flash of the flash database", "SYNGFPQ16", 7, {CHAIN_3}, 3},
        {"no configuration device", "NONE", 7, {CHAIN_3}, 1},
        {"not an active-serial flash", "LCV16", 7, {CHAIN_3}, 1},
        {"device without a count", "LCVQ256", 7, {CHAIN_NONE}, 1},
    };
    for (const CASCADE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = make_setup(1, static_cast<unsigned>(c.page_devices.size()), c.eprom);
        options.set_mode(PGMIO_CONFIG_SCHEME(c.scheme));
        for (unsigned page = 0; page < c.page_devices.size(); ++page)
            ASSERT_TRUE(add(*setup, std::string(c.page_devices[page]) + ".sof", 0, 0, page, c.page_devices[page]));
        EXPECT_EQ(setup->get_cascaded_asc_count(), c.expected);
    }
    // Without output options the count is 1.
    auto setup =
        std::make_unique<PGMIO_CCF>(FIO_PATH("x.pof"), "LCVQ256", nullptr, 1, 1, false, 10.0, 1.0, false, true);
    EXPECT_EQ(setup->get_cascaded_asc_count(), 1u);
}

// ---- Default configuration scheme -------------------------------------------------

// The device information that gives `name` the default scheme `scheme`.
cof_fixture::PATCHES scheme_of(const char* name, int scheme) {
    cof_fixture::PATCHES patches;
    patches[name]["default_config_scheme"] = scheme;
    return patches;
}

struct SCHEME_CASE {
    const char* name;
    cof_fixture::PATCHES patches;
    unsigned width;
    std::vector<std::vector<const char*>> pages;  // devices of column 0 per page
    const char* error;                            // "" when it succeeds
    int scheme;
};

TEST_F(CofContents, DefaultSchemeComesFromEveryElementOfEveryChain) {
    const char* const differing = "The device chain contains devices with different default configuration mode.";
    const SCHEME_CASE cases[] = {
        {"7 and 7", {}, 1, {{CHAIN_2, CHAIN_3}}, "", 7},
        {"7 on two pages", {}, 1, {{CHAIN_2}, {CHAIN_3}}, "", 7},
        {"none counts as 0", {}, 1, {{CHAIN_NONE}}, "", 0},
        {"7 and none", {}, 1, {{CHAIN_2, CHAIN_NONE}}, differing, 0},
        {"two differing schemes", scheme_of(CHAIN_3, 3), 1, {{CHAIN_2}, {CHAIN_3}}, differing, 0},
        {"scheme 25", scheme_of(CHAIN_2, 25), 1, {{CHAIN_2}}, "Found invalid default configuration mode.", 0},
        {"empty column", {}, 2, {{CHAIN_2}}, "Missing SOF file.", 0},
        {"no page", {}, 1, {}, "Can't find default configuration mode.", 0},
    };
    for (const SCHEME_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cof_fixture::DEVINFO_SCOPE devinfo(c.patches);
        PGMIO_FILE_OPTIONS fo;
        fo.set_mode(PGMIO_CONFIG_SCHEME(3));
        auto setup = std::make_unique<PGMIO_CCF>(FIO_PATH("x.pof"), "NONE", &fo, c.width,
                                                 static_cast<unsigned>(c.pages.size()), false, 10.0, 1.0, false, true);
        setup->set_width(c.width);
        for (unsigned page = 0; page < c.pages.size(); ++page)
            for (const char* device : c.pages[page]) {
                FIO_PATH path = sof(std::string(device) + ".sof", device);
                ASSERT_TRUE(setup->add_sof_file(&path, UINT32_MAX, 0, page, nullptr));
            }
        if (*c.error) {
            EXPECT_EQ(internal_error([&] { setup->set_default_prog_mode(); }), c.error);
            continue;
        }
        setup->set_default_prog_mode();
        EXPECT_EQ(fo.get_mode(), PGMIO_CONFIG_SCHEME(c.scheme));
    }
}

TEST_F(CofContents, DefaultSchemeAlsoBecomesTheSetupsMode) {
    // Scheme 6 is the one the setup's own mode shows: column 0 answers for
    // every column.
    cof_fixture::DEVINFO_SCOPE devinfo(scheme_of(CHAIN_2, 6));
    auto setup = make_setup(2, 1);
    ASSERT_TRUE(add(*setup, "a.sof", 0, 0, 0));
    ASSERT_TRUE(add(*setup, "b.sof", 0, 1, 0));
    setup->set_default_prog_mode();
    EXPECT_EQ(options.get_mode(), PGMIO_CONFIG_SCHEME(6));
    EXPECT_EQ(files_of(setup->get_device_chain(1, 0)), std::vector<std::string>{"a.sof"});
}

// ---- Destruction ----------------------------------------------------------------

TEST_F(CofContents, DestroyingASetupFreesEveryElementKeysIncluded) {
    const int live_before = gen_key_section_live_count();
    {
        auto setup = make_setup(1, 1);
        ASSERT_TRUE(add(*setup, "a.sof", 0, 0, 0));
        ASSERT_TRUE(add(*setup, "b.sof", 1, 0, 0));
        PGM_CHAIN_ELEMENT* keyed = setup->get_element(0, 0, 0);
        ASSERT_TRUE(keyed->init_key(PGM_AES_KEY_1));
        keyed->set_hek_path(FIO_PATH((dir / "key.hek").string()));
        ASSERT_TRUE(keyed->encrypt_bitstream());
        EXPECT_EQ(gen_key_section_live_count(), live_before + 1);
        FIO_PATH pr = sof("a.sof");
        ASSERT_TRUE(setup->add_pr_sof_file(&pr, UINT32_MAX, PGMIO_PAGE_ADDRESS_AUTO, 0, 0, "pr"));
        setup->get_pr_sof_device_chain(0)[0]->set_hek_path(FIO_PATH((dir / "key.hek").string()));
    }
    EXPECT_EQ(gen_key_section_live_count(), live_before);
}

}  // namespace

}  // namespace cof_contents_test
