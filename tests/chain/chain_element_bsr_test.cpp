// Tests of the chain element's boundary-scan register: building it from the
// device database (new and old index representation, mirrored families,
// pins with several pads or without index), from the device control files,
// the incomplete-data warning, the device manager's devices, the pin dump,
// the clamp strings of an image (init_jtag_bsr) and the instruction choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "chain/bsr_fixture.h"
#include "pgmio_jtag_info_export.h"
#include "support/file_environment.h"

namespace chain_element_bsr_test {

namespace {

using bsr_fixture::BSR_TEST;

::testing::Environment* const g_root = test_support::add_file_environment(new bsr_fixture::ROOT_ENVIRONMENT, __FILE__);

struct CELL {
    uint32_t index;
    std::string pin;
    bool editable;
};

struct BUILD_CASE {
    std::string device;
    uint32_t n_cells;
    unsigned mask;
    std::vector<CELL> cells;  // the named cells; every other cell is "NC"
    bool from_device_manager;
};

class JtagBsrBuild : public BSR_TEST, public ::testing::WithParamInterface<BUILD_CASE> {};

TEST_P(JtagBsrBuild, CellsComeFromTheDatabase) {
    const BUILD_CASE& c = GetParam();
    PGM_CHAIN_ELEMENT element(device(c.device));
    PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    EXPECT_EQ(bsr->n_bsr_cells(), c.n_cells);
    EXPECT_EQ(bsr->get_polarity_mask(), c.mask);
    for (uint32_t i = 0; i < c.n_cells; ++i) {
        const CELL* named = nullptr;
        for (const CELL& cell : c.cells)
            if (cell.index == i) named = &cell;
        EXPECT_STREQ(bsr->get_pin_name(i), named ? named->pin.c_str() : "NC") << "cell " << i;
        EXPECT_EQ(bsr->get_is_editable(i), named && named->editable) << "cell " << i;
    }
    // A device made in the device manager lives only for the call, with full
    // device information switched off meanwhile.
    const DMGR_UTILITY::COUNTS& counts = DMGR_UTILITY::test_counts();
    EXPECT_EQ(counts.created, c.from_device_manager ? 1u : 0u);
    EXPECT_EQ(counts.destroyed, counts.created);
    const std::vector<bool> fdi = c.from_device_manager ? std::vector<bool>{false, true} : std::vector<bool>();
    EXPECT_EQ(counts.fdi_history, fdi);
    EXPECT_EQ(DMGR_UTILITY::test_live_devices(), 0u);
    EXPECT_TRUE(DMGR_UTILITY::get_load_fdi_when_creating_device());
    EXPECT_EQ(NPCF_DATA_SERVER::test_read_count(), c.from_device_manager ? 0u : 1u);
    EXPECT_TRUE(m_messages.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, JtagBsrBuild,
    ::testing::Values(
        // New representation: index - 1; A2's pad may not be edited; A4 has
        // no index, A5 two pads, A6 none.
        BUILD_CASE{"BSNEW", 6, 0, {{0, "A1", true}, {1, "A2", false}, {5, "A3", true}}, true},
        // Old representation mirrored: index 0 names the last cell.
        BUILD_CASE{"BSMRW", 4, 2, {{3, "B0", true}, {2, "B1", true}}, true},
        // New representation and mirrored; found among the unlisted parts.
        BUILD_CASE{"BSRND", 4, 2, {{3, "C1", true}}, true},
        // OLVANV never uses the new representation, whatever its traits; its
        // only part has part trait 16 and is taken last.
        BUILD_CASE{"BSOLV", 4, 2, {{2, "D1", true}}, true},
        // Control files: cells in order with their mask and edit rights.
        BUILD_CASE{"BSCTL", 3, 3, {{0, "X1", true}, {1, "X2", false}, {2, "X3", true}}, false}),
    [](const ::testing::TestParamInfo<BUILD_CASE>& info) { return info.param.device; });

TEST_F(BSR_TEST, SecondCallKeepsTheRegisterWithoutAskingTheDatabase) {
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    PGM_JTAG_BSR* first = element.get_jtag_bsr();
    ASSERT_NE(first, nullptr);
    const uint64_t calls = devicedb_test_call_count();
    EXPECT_EQ(element.get_jtag_bsr(), first);
    EXPECT_EQ(devicedb_test_call_count(), calls);
    EXPECT_EQ(DMGR_UTILITY::test_counts().created, 1u);

    // After clearing, the next call builds a new register.
    element.clear_jtag_bsr();
    PGM_JTAG_BSR* second = element.get_jtag_bsr();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(DMGR_UTILITY::test_counts().created, 2u);
    EXPECT_STREQ(second->get_pin_name(0), "A1");
}

TEST_F(BSR_TEST, IncompleteDeviceDataWarnsOncePerElement) {
    PGM_CHAIN_ELEMENT element(device("BSNONE"));
    EXPECT_EQ(element.get_jtag_bsr(), nullptr);
    ASSERT_EQ(count(210120), 1u);
    EXPECT_NE(m_messages.records()[0].text.find("YLVER20K information is incomplete"), std::string::npos)
        << m_messages.records()[0].text;
    element.clear_jtag_bsr();
    EXPECT_EQ(element.get_jtag_bsr(), nullptr);
    EXPECT_EQ(element.get_jtag_bsr(), nullptr);
    EXPECT_EQ(count(210120), 1u);

    // Another element warns again.
    PGM_CHAIN_ELEMENT other(device("BSNONE"));
    EXPECT_EQ(other.get_jtag_bsr(), nullptr);
    EXPECT_EQ(count(210120), 2u);
}

TEST_F(BSR_TEST, NoRegisterAndNoMessageWithoutDataOrPart) {
    for (const char* name : {"BSNOT5", "BSNOPKG"}) {
        PGM_CHAIN_ELEMENT element(device(name));
        EXPECT_EQ(element.get_jtag_bsr(), nullptr) << name;
    }
    PGM_CHAIN_ELEMENT no_device;
    EXPECT_EQ(no_device.get_jtag_bsr(), nullptr);
    EXPECT_TRUE(m_messages.records().empty());
    EXPECT_EQ(DMGR_UTILITY::test_counts().created, 0u);
    EXPECT_EQ(NPCF_DATA_SERVER::test_read_count(), 0u);
}

TEST_F(BSR_TEST, MatchingCurrentDeviceIsUsedAndKept) {
    // The same die, package and pin count: used as it is.
    DMGR_UTILITY::test_push_device(devicedb_make_device(DEV_DEVICE_ENUM(3901), DEV_PKG_ENUM(3), 8));
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    ASSERT_NE(element.get_jtag_bsr(), nullptr);
    EXPECT_EQ(DMGR_UTILITY::test_counts().created, 0u);
    EXPECT_EQ(DMGR_UTILITY::test_live_devices(), 1u);

    // Another pin count: a device of the element's own part is made and
    // dropped; the current one stays.
    DMGR_UTILITY::test_reset();
    DMGR_UTILITY::test_push_device(devicedb_make_device(DEV_DEVICE_ENUM(3901), DEV_PKG_ENUM(3), 7));
    PGM_CHAIN_ELEMENT other(device("BSNEW"));
    ASSERT_NE(other.get_jtag_bsr(), nullptr);
    EXPECT_EQ(DMGR_UTILITY::test_counts().created, 1u);
    EXPECT_EQ(DMGR_UTILITY::test_live_devices(), 1u);
    ASSERT_NE(DMGR_UTILITY::get_current_device(), nullptr);
    EXPECT_EQ(DMGR_UTILITY::get_current_device()->get_pkg_info()->get_number_of_pins(), 7u);
}

TEST_F(BSR_TEST, BadDatabaseIndexIsAnInternalError) {
    // A current device without basic information is used untested; its pads
    // here name an index past the cell count.
    auto pads = std::make_unique<DEV_PAD_INFO>();
    pads->m_ints[5] = 2;
    pads->m_pads[1].m_ints[3] = 3;
    DMGR_UTILITY::test_push_device(std::make_unique<DEV_DEVICE>(
        nullptr, std::make_unique<DEV_PKG_INFO>(DEV_PKG_ENUM(3), 1, std::vector<DEV_PIN_ROW>{{true, "P", {1}}}),
        std::move(pads)));
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    EXPECT_EQ(test_support::internal_error([&] { element.get_jtag_bsr(); }), "jtag_bsr_index < n_bsr_cells");
}

TEST_F(BSR_TEST, InternalErrorsNameTheElementsSourceNotTheBuildPath) {
    // The report names the component's source, never a path of the build machine.
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    try {
        element.init_jtag_bsr();
        ADD_FAILURE() << "no internal error";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.text, "m_bitfield != NULL");
        EXPECT_EQ(e.module, "PGMIO");
        EXPECT_EQ(e.file, "pgm/pgmio/pgmio_devices");
    }
}

TEST_F(BSR_TEST, PinDumpGoesToTheCurrentFolder) {
    test_support::TempDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    cfg_test_set_value("pgmio_print_pin_info", "on");
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    const bool built = element.get_jtag_bsr() != nullptr;
    std::filesystem::current_path(old);
    ASSERT_TRUE(built);
    const std::string text = test_support::read_text(dir.path() / "pgmio_pin_debug.txt");
    EXPECT_EQ(text.rfind("This is the debug TEXT for pin information\nn_bsr_cells: 6\nmask: 0\nTotal pins: 8\n"
                         "JTAG BSR Index is using new representation. \n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("A3 : 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("A4 is not boundary-scan compatible\n"), std::string::npos) << text;
}

// ---- init_jtag_bsr -------------------------------------------------------------

class InitJtagBsr : public BSR_TEST {
protected:
    // An element of BSNEW holding an image with `clamp`; messages of the
    // attach are dropped.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element_with(const std::vector<std::string>& clamp) {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device("BSNEW"));
        element->set_path(FIO_PATH("/tmp/bsr_fixture_design.pof"));
        element->set_bitfield(bsr_fixture::image_with_clamp(clamp));
        m_messages.clear();
        return element;
    }
};

TEST_F(InitJtagBsr, AppliesEveryEntry) {
    auto element = element_with({"Z", "A1,user,name,1,1", "a2,,0,0;"});
    ASSERT_TRUE(element->init_jtag_bsr());
    PGM_JTAG_BSR* bsr = element->get_jtag_bsr();
    EXPECT_EQ(bsr->get_default_bsr_setting(), 'Z');
    // The user name may hold commas; the fourth field means locked.
    EXPECT_STREQ(bsr->get_user_name(0), "user,name");
    EXPECT_EQ(bsr->get_bsr_setting(0), '1');
    EXPECT_FALSE(bsr->get_is_editable(0));
    // Pin names ignore case; A2's database lock is overridden by the entry.
    EXPECT_STREQ(bsr->get_user_name(1), "");
    EXPECT_EQ(bsr->get_bsr_setting(1), '0');
    EXPECT_TRUE(bsr->get_is_editable(1));
    EXPECT_TRUE(m_messages.records().empty());
}

TEST_F(InitJtagBsr, DefaultOnlyAndNoRegister) {
    auto element = element_with({"1"});
    EXPECT_TRUE(element->init_jtag_bsr());
    EXPECT_EQ(element->get_jtag_bsr()->get_default_bsr_setting(), '1');

    PGM_CHAIN_ELEMENT no_register(device("BSNOT5"));
    no_register.set_bitfield(bsr_fixture::image_with_clamp({"Z", "X,y,1,1"}));
    EXPECT_TRUE(no_register.init_jtag_bsr());
}

TEST_F(InitJtagBsr, BadEntryStopsAndKeepsEarlierCells) {
    for (const char* bad : {"NOPE,u,0,0", "A3", "A3,u,1", "A3,,", "A3,u,Q,0", "A3,u,,1"}) {
        auto element = element_with({"Z", "A1,u,1,0", bad, "A5,v,1,0"});
        EXPECT_FALSE(element->init_jtag_bsr()) << bad;
        PGM_JTAG_BSR* bsr = element->get_jtag_bsr();
        EXPECT_EQ(bsr->get_bsr_setting(0), '1') << bad;
        EXPECT_TRUE(bsr->get_is_editable(0)) << bad;
        EXPECT_EQ(bsr->get_user_name(5), nullptr) << bad;
        EXPECT_EQ(bsr->get_bsr_setting(5), 'Z') << bad;
        EXPECT_TRUE(m_messages.records().empty()) << bad;
    }
}

TEST_F(InitJtagBsr, RefusedClampVectorPostsTheFileError) {
    const std::vector<std::vector<std::string>> refused = {
        {"Z", "A1,a,1,0", "A1,a,1,0", "A1,a,1,0", "A1,a,1,0", "A1,a,1,0", "A1,a,1,0", "A1,a,1,0"},  // 7 > 6 cells
        {"ZZ", "A1,a,1,0"},
        {"", "A1,a,1,0"},
        {"Q", "A1,a,1,0"},
    };
    for (const auto& clamp : refused) {
        auto element = element_with(clamp);
        EXPECT_FALSE(element->init_jtag_bsr()) << clamp[0];
        ASSERT_EQ(count(210072), 1u) << clamp[0];
        EXPECT_NE(m_messages.records()[0].text.find("bsr_fixture_design.pof"), std::string::npos);
        EXPECT_EQ(element->get_jtag_bsr()->get_bsr_setting(0), 'Z');
        m_messages.clear();
    }
    // As many entries as cells is fine.
    auto element = element_with({"Z", "A1,a,1,0", "A1,a,1,0", "A1,a,1,0", "A1,a,1,0", "A1,a,1,0", "A1,a,0,0"});
    EXPECT_TRUE(element->init_jtag_bsr());
    EXPECT_EQ(element->get_jtag_bsr()->get_bsr_setting(0), '0');
}

TEST_F(InitJtagBsr, NeedsAnImage) {
    PGM_CHAIN_ELEMENT element(device("BSNEW"));
    EXPECT_EQ(test_support::internal_error([&] { element.init_jtag_bsr(); }), "m_bitfield != NULL");
}

// ---- instr ---------------------------------------------------------------------

TEST_F(BSR_TEST, InstructionSixReplacesFiveOnlyWithClampAndMaskBit) {
    const ZOD_AVOICE* dev = device("BSNEW");
    const PGM_BIT_ARRAY* five = dev->instr(PGM_INSTR_NAME(5));
    const PGM_BIT_ARRAY* six = dev->instr(PGM_INSTR_NAME(6));
    ASSERT_NE(five, six);

    struct CASE {
        bool build;
        bool clamp;
        uint32_t mask;
        const PGM_BIT_ARRAY* expected;
    };
    for (const CASE& c : {CASE{false, false, 0x40, five}, CASE{true, false, 0x40, five}, CASE{true, true, 0xBF, five},
                          CASE{true, true, 0x40, six}}) {
        PGM_CHAIN_ELEMENT element(dev);
        element.set_operation_mask(c.mask);
        if (c.build) {
            ASSERT_NE(element.get_jtag_bsr(), nullptr);
            if (c.clamp) element.get_jtag_bsr()->set_bsr_setting(2, '0');
        }
        EXPECT_EQ(element.instr(PGM_INSTR_NAME(5)), c.expected) << c.build << c.clamp << c.mask;
        EXPECT_EQ(element.instr(PGM_INSTR_NAME(6)), six);
    }
}

}  // namespace

}  // namespace chain_element_bsr_test
