// The GLOBAL and TEMP declaration sections of the STAPL writer: golden
// texts of a three-device chain, the per-device arrays (id codes, device-
// type and family-class bits, key sizes) and the scratch sizes by mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_chain_fixture.h"
#include "support/message_ids.h"

namespace jam_declarations_test {

namespace {

using jam_chain::declaration;
using jam_chain::declared_size;
using jam_chain::GEOMETRY;

class JamDeclarations : public jam_chain::JamChainFixture {
protected:
    JamDeclarations() { m_samples = std::filesystem::path(VELLUM_BINARY_DIR) / "samples"; }

    // An element of the device without file whose info claims no
    // programming-control data: its bits come from its name and family only.
    PGM_CHAIN_ELEMENT* add_bare(const std::string& name) {
        PGM_CHAIN_ELEMENT* e = add_device(name);
        e->get_pcf_info()->pcf_available(false);
        return e;
    }
};

TEST_F(JamDeclarations, GoldenTextsOfThreeDevices) {
    geometry(add_file("synroad.sof"), {4, 21, 0, 0, 0, 4000, 3, 0});
    geometry(add_file("gorran1kd1.sof"), {4, 22, 0, 0, 0, 2500, 5, 0});
    geometry(add_file("synimg16.pof"), {1, 7, 120, 6, 40, 96, 0, 0});
    // SYNROAD (DUNMIREL family) and GORRAN1KD1 configure through SRAM, the
    // one of the TRENN10K class with the shorter trailer; SYNIMG16's
    // programmer object file holds no configuration bitstream.
    EXPECT_EQ(global_data(),
              "INTEGER V0 = 3;\n"
              "INTEGER V1 = 2;\n"
              "BOOLEAN A219[35] = $\n000000000;\n"
              "BOOLEAN V185 = 0;\n"
              "BOOLEAN V193 = 0;\n"
              "INTEGER A12[3] = 21, 22, 7;\n"
              "INTEGER A105[3] = 0, 0, 0;\n"
              "INTEGER A59[3] = 4000, 2500, 96;\n"
              "INTEGER A60[3] = 3, 5, 0;\n"
              "INTEGER A61[6] = 6299819, 1, 1052843, 1, 12591275, 1;\n"
              "INTEGER A710[3] = 1, 3, 5;\n"
              "BOOLEAN A711[96];\n"
              "BOOLEAN A712[96];\n"
              "BOOLEAN A713[96];\n"
              "INTEGER A189[3] = 0, 0, 0;\n"
              "INTEGER A13[3] = 164, 36, 5;\n"
              "INTEGER A147[3] = 4, 0, 0;\n"
              "INTEGER A25[3] = 10, 10, 10;\n"
              "INTEGER A217[3] = 32, 32, 32;\n"
              "INTEGER A43[3] = 1024, 640, 0;\n"
              "INTEGER A109[3] = 0, 0, 0;\n"
              "INTEGER A111[3] = 0, 0, 0;\n"
              "INTEGER A125[3] = 0, 0, 0;\n"
              "INTEGER A186[3] = 0, 0, 0;\n");
    // All three active: S1a = 1 + 1 + 120, W = S1w = 42, T = 50 x S2m,
    // U = SYNROAD's data-register length.
    EXPECT_EQ(temp_data(),
              "INTEGER A17[3];\n"
              "INTEGER A48[3];\n"
              "INTEGER A52[3];\n"
              "INTEGER A113[3];\n"
              "INTEGER A153[3];\n"
              "BOOLEAN A18[21];\n"
              "BOOLEAN A32[80];\n"
              "BOOLEAN A33[10];\n"
              "BOOLEAN A39[10];\n"
              "BOOLEAN A26[610];\n"
              "BOOLEAN A27[15];\n"
              "BOOLEAN A28[42];\n"
              "BOOLEAN A31[150];\n"
              "BOOLEAN A57[150];\n" + jam_chain::zero_array("A29", 4000) +
              "BOOLEAN A45[4000];\n"
              "BOOLEAN A30[4000];\n");
    // The section leaves the key-programming mode set.
    EXPECT_EQ(jam().svf_mode, PGMIO_PCF_DATA::SVF_MODE_KEY);
}

TEST_F(JamDeclarations, OneDeviceDeclaresOneValuePerArray) {
    geometry(add_file("synroad.sof"), {4, 21, 0, 0, 0, 4000, 3, 0});
    const std::string text = global_data();
    EXPECT_EQ(text.rfind("INTEGER V0 = 1;\nINTEGER V1 = 0;\nBOOLEAN A219[33] = $\n000000000;\nBOOLEAN V185 = 0;\nBOOLEAN V193 = 0;\n"
                         "INTEGER A12[1] = 21;\n",
                         0),
              0u)
        << text;
    for (const char* name : {"A12", "A105", "A59", "A60", "A189", "A13", "A147", "A25", "A217", "A43", "A109",
                             "A111", "A125", "A186"})
        EXPECT_EQ(declaration(text, name).substr(0, 6), "[1] = ") << name;
    EXPECT_EQ(declaration(text, "A12"), "[1] = 21");
    EXPECT_EQ(declaration(text, "A60"), "[1] = 3");
}

TEST_F(JamDeclarations, DifferenceFlagsSetTheirBooleans) {
    geometry(add_file("synroad.sof"), {4, 21, 0, 0, 0, 4000, 3, 0});
    struct CASE {
        bool remote;
        bool local;
        bool page_only;
        const char* v185;
        const char* v193;
    };
    const CASE cases[] = {
        {false, false, false, " = 0", " = 0"},
        {true, false, false, " = 1", " = 0"},
        {false, true, false, " = 0", " = 1"},
        {false, false, true, " = 0", " = 1"},
    };
    for (const CASE& c : cases) {
        reset_writer();
        jam().rmt_upd_file = c.remote;
        jam().local_upd_file = c.local;
        jam().upd_page_data_only = c.page_only;
        const std::string text = global_data();
        EXPECT_EQ(declaration(text, "V185"), c.v185);
        EXPECT_EQ(declaration(text, "V193"), c.v193);
    }
}

TEST_F(JamDeclarations, DummyDeviceIsNeverActive) {
    add_device("PGM_DUMMY_PART");
    const std::string global = global_data();
    EXPECT_EQ(declaration(global, "A61"), "[1] = 0");
    EXPECT_EQ(declaration(global, "A217"), "[1] = 1");
    EXPECT_EQ(declaration(global, "A12"), "[1] = 0");
    // Even when it is the examined device.
    jam().exam_only_file = true;
    const std::string temp = temp_data();
    EXPECT_EQ(declaration(temp, "A26"), "[5]");
    EXPECT_EQ(declaration(temp, "A31"), "[50]");
}

TEST_F(JamDeclarations, ChainWithoutActiveDeviceGetsTheSmallestScans) {
    const char* devices[] = {"SYNORM", "LNQD1", "GORRAN1KD1", "SYNROAD"};
    for (unsigned n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        add_device(devices[n - 1]);
        reset_writer();
        const std::string text = temp_data();
        const std::string n5 = "[" + std::to_string(5 * n) + "]";
        const std::string n50 = "[" + std::to_string(50 * n) + "]";
        EXPECT_EQ(declaration(text, "A17"), "[" + std::to_string(n) + "]");
        EXPECT_EQ(declaration(text, "A153"), "[" + std::to_string(n) + "]");
        EXPECT_EQ(declaration(text, "A26"), n5);
        EXPECT_EQ(declaration(text, "A27"), n5);
        EXPECT_EQ(declaration(text, "A28"), "[" + std::to_string(n) + "]");
        for (const char* name : {"A31", "A57", "A29", "A30"}) EXPECT_EQ(declared_size(text, name), n50) << name;
        EXPECT_EQ(declaration(text, "A45"), "[" + std::to_string(std::max(50u * n, 80u)) + "]");
    }
}

TEST_F(JamDeclarations, ScanSizesFollowTheActiveDevicesMode) {
    // An active device of the given geometry ahead of an inactive one.
    struct CASE {
        GEOMETRY g;
        const char* sizes;  // A26 A27 A28 A31 A57 A29 A45 A30
    };
    const CASE cases[] = {
        // 5 x S1a; T from 10 x S1m.
        {{1, 0, 10, 20, 7, 0, 0, 0}, "55 10 8 210 210 210 210 210"},
        // 5 x S2a; W from S2w; T from 50 x S2m.
        {{2, 0, 4, 3, 9, 0, 0, 0}, "10 25 10 200 200 200 200 200"},
        // SRAM configuration: the data-register length.
        {{4, 0, 0, 0, 0, 5000, 0, 0}, "10 10 2 100 100 5000 5000 5000"},
        {{8, 0, 300, 150, 70, 0, 0, 0}, "10 10 71 151 151 301 301 301"},
        // The configuration device's wlsr sum is not used; X adds 9.
        {{16, 0, 0, 400, 999, 0, 0, 0}, "10 10 2 401 401 401 401 401"},
        // X adds 59, so T is 3 x 59.
        {{32, 0, 0, 0, 0, 0, 0, 0}, "10 10 2 177 177 177 177 177"},
        {{64, 0, 0, 30, 300, 0, 0, 0}, "10 10 301 155 155 301 301 301"},
        // Q and R grow by n.
        {{128, 0, 0, 100, 500, 0, 0, 0}, "10 10 502 133 133 502 502 502"},
        // A mode outside the table counts as inactive for every sum.
        {{256, 0, 50, 50, 50, 9000, 0, 0}, "10 10 2 100 100 100 100 100"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.g.mode);
        TearDown();
        SetUp();
        geometry(add_file("synroad.sof"), c.g);
        add_device("SYNORM");
        const std::string text = temp_data();
        std::string sizes;
        for (const char* name : {"A26", "A27", "A28", "A31", "A57", "A29", "A45", "A30"}) {
            const std::string d = declared_size(text, name);
            sizes += (sizes.empty() ? "" : " ") + d.substr(1, d.size() - 2);
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST_F(JamDeclarations, ExaminedAndBlankCheckedDevicesAreActive) {
    PGM_CHAIN_ELEMENT* first = add_device("SYNORM");
    PGM_CHAIN_ELEMENT* second = add_device("LNQD1");
    geometry(first, {1, 0, 10, 0, 0, 0, 0, 0});
    geometry(second, {1, 0, 30, 0, 0, 0, 0, 0});
    struct CASE {
        bool exam;
        unsigned index;
        bool blank;
        uint32_t second_mask;
        const char* a26;
        const char* a13;
    };
    const CASE cases[] = {
        // LNQD1 adds its family's 0x80.
        {false, 0, false, 0, "[10]", "[2] = 1, 129"},
        {true, 0, false, 0, "[55]", "[2] = 5, 129"},
        {true, 1, false, 0, "[155]", "[2] = 1, 133"},
        {false, 0, true, 4, "[155]", "[2] = 1, 133"},
        {false, 0, true, 3, "[10]", "[2] = 1, 129"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.exam) + " " + std::to_string(c.index) + " " + std::to_string(c.second_mask));
        reset_writer();
        second->set_operation_mask(c.second_mask);
        jam().exam_only_file = c.exam;
        jam().exam_device_index = c.index;
        jam().blank_check_only_file = c.blank;
        EXPECT_EQ(declaration(temp_data(), "A26"), c.a26);
        EXPECT_EQ(declaration(global_data(), "A13"), c.a13);
    }
}

TEST_F(JamDeclarations, ExaminedDevicePastTheChainFailsWithItsMessage) {
    add_bare("SYNORM");
    add_bare("LNQD1");
    jam().exam_only_file = true;
    for (unsigned index : {2u, 7u}) {
        jam().exam_device_index = index;
        for (bool global : {true, false}) {
            MSG_RECORDER recorder;
            std::ostringstream out;
            EXPECT_FALSE(global ? jam().jam2_generate_global_data(out) : jam().jam2_generate_temp_data(out));
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(test_support::message_lines(recorder),
                      std::vector<std::string>{"E 210005 Device index " + std::to_string(index) +
                                               " is not associated with a specified programming file"});
        }
    }
    // Without the examine-only flag the index is not read.
    jam().exam_only_file = false;
    MSG_RECORDER recorder;
    global_data();
    temp_data();
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(JamDeclarations, IdCodeList) {
    add_bare("ORVELTARND3");  // generator flow, two id codes
    add_bare("SYNORM");
    PGM_CHAIN_ELEMENT* es = add_bare("LX3V70B912G2ES");
    es->set_user_display_name("LX3V70B912G2ES");
    add_device("PGM_DUMMY_PART");
    add_bare("LNQD2");
    // 0x0362C0DD, 0x0362D0DD, 2; 0x008050AB, 1; index 1: 0x048820AB, 1; 0;
    // 0x042020AB, or with the setting 0x042820AB.
    EXPECT_EQ(declaration(global_data(), "A61"), "[10] = 56803549, 56807645, 2, 8409259, 1, 76030123, 1, 0, 69214379, 1");
    // READ_IDCODE finds each device's count (its codes just before) and
    // reads 32 bits of a device with a code, one bypass bit of the others.
    EXPECT_EQ(declaration(global_data(), "A710"), "[5] = 2, 4, 6, 7, 9");
    EXPECT_EQ(declaration(global_data(), "A711"), "[129]");
    cfg_test_set_value("PGMIO_SET_LNQ2_DEVICE_ID", "1");
    EXPECT_EQ(declaration(global_data(), "A61"), "[10] = 56803549, 56807645, 2, 8409259, 1, 76030123, 1, 0, 69738667, 1");
}

TEST_F(JamDeclarations, GeneratorFlowDeviceWithoutIdCodesStops) {
    // ORVELTARND1's id codes are taken away for the test and put back.
    const ZOD_AVOICE* d = device("ORVELTARND1");
    PGM_JTAG_INFO* ids = d->jtag_info();
    std::vector<PGM_IDCODE> saved;
    for (uint32_t i = 0; i < ids->n_idcodes(); ++i) saved.push_back(ids->idcode(i));
    ASSERT_FALSE(saved.empty());
    for (const PGM_IDCODE& id : saved) ids->del_idcode(id);
    add_bare("ORVELTARND1");
    const std::string error = test_support::internal_error([&] { global_data(); });
    for (const PGM_IDCODE& id : saved) ids->add_idcode(id);
    EXPECT_EQ(error, "current_device->jtag_info()->n_idcodes() > 0");
    EXPECT_EQ(ids->n_idcodes(), saved.size());
}

TEST_F(JamDeclarations, DeviceTypeAndFamilyClassBitsByFamily) {
    struct CASE {
        const char* device;
        int32_t a13;
        int32_t a147;
    };
    const CASE cases[] = {
        {"GORRAN1KD1", 0, 0},
        {"VIRTUAL_JTAG_TAPD1", 0x24, 0},
        {"OLVAN9000D1", 0x40, 0},
        {"DRUVAND1", 0x40 | 0x80, 0},
        // An element counts as from an engineering-sample file until its
        // file says otherwise.
        {"DRAVONVD1", 0x40, 0x1 | 0x40},
        {"DRAVONVD1", 0x40, 0x1 | 0x8 | 0x40},
        {"DUNMIRELD1", 0x80, 0x4},
        {"DRAVONIIGXLITED1", 0x80, 0x4},
        {"LNQD1", 0x80, 0},
        {"ORMANDVGZD1", 0, 0x8 | 0x40},
        {"SYNORM", 0, 0x8 | 0x40},
        {"WENDRALVGX25F", 0, 0x8 | 0x40},
        {"LCVE16", 0, 0x10},
        {"CALDRITH5", 0, 0x20},
        {"WENDRAL10GXD1", 0, 0x20},
        {"TESKARD1", 0, 0x80},
        {"YSSELTARND1", 0, 0x80},
        {"SOC_HPSD1", 0x10000, 0},
    };
    std::string a13 = "[18] =", a147 = "[18] =";
    bool dravonv_seen = false;
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT* e = add_bare(c.device);
        if (std::string(c.device) == "DRAVONVD1") {
            if (dravonv_seen) e->set_es_pof(false);
            dravonv_seen = true;
        }
        a13 += (a13.back() == '=' ? " " : ", ") + std::to_string(c.a13);
        a147 += (a147.back() == '=' ? " " : ", ") + std::to_string(c.a147);
    }
    const std::string text = global_data();
    EXPECT_EQ(declaration(text, "A13"), a13);
    EXPECT_EQ(declaration(text, "A147"), a147);
}

TEST_F(JamDeclarations, DeviceTypeCodeOfEachMode) {
    struct CASE {
        const char* device;
        uint32_t mode;
        int32_t a13;
    };
    const CASE cases[] = {
        {"SYNORM", 1, 0x1},       {"SYNORM", 2, 0x2},         {"SYNORM", 4, 0x20},    {"SYNORM", 8, 0x100},
        {"SYNORM", 16, 0x200},    {"SYNORM", 32, 0x800},      {"SYNORM", 64, 0x4000}, {"OLVANVD1", 64, 0x5000},
        {"SYNORM", 128, 0x8000},  {"SYNORM", 1024, 0x20000},  {"SYNORM", 2048, 0x40000},
        {"SYNORM", 3, 0},         {"SYNORM", 256, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.mode));
        TearDown();
        SetUp();
        geometry(add_device(c.device), {c.mode, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(declaration(global_data(), "A13"), "[1] = " + std::to_string(c.a13));
    }
}

TEST_F(JamDeclarations, KeySizesOfKeyProgrammingElements) {
    add_key("DUNMIRELD1", 1, 1);
    add_key("DUNMIRELD1", 2, 256);
    add_key("CALDRITH5", 16, 128);
    add_device("DUNMIRELD1");
    for (PGM_CHAIN_ELEMENT* e : m_chain) e->get_pcf_info()->pcf_available(false);
    const std::string text = global_data();
    // One fuse bit (or key bit) is written as 0.
    EXPECT_EQ(declaration(text, "A109"), "[4] = 0, 2, 16, 0");
    EXPECT_EQ(declaration(text, "A111"), "[4] = 0, 256, 128, 0");
    // The device's key-programming header bit count, for key elements only.
    EXPECT_EQ(declaration(text, "A125"), "[4] = 160, 160, 0, 0");
    // Key elements carry the security bit; a loaded file sets 0x4.
    EXPECT_EQ(declaration(text, "A13"), "[4] = 148, 148, 20, 128");
}

TEST_F(JamDeclarations, ConfigurationSizesAreSixtyFourBitCounts) {
    geometry(add_file("synroad.sof"), {4, 21, 0, 0, 0, 4000, 3, 0});
    geometry(add_file("gorran1kd1.sof"), {4, 22, 0, 0, 0, 2500, 5, 0});
    // SYNROAD's 816 and GORRAN1KD1's 576 bits with the largest extra count:
    // past 2^32, where a 32-bit sum would wrap.
    jam().m_trailer_size = 0xFFFFFFFFu;
    EXPECT_EQ(declaration(global_data(), "A43"), "[2] = 4294968287, 4294967903");
}

TEST_F(JamDeclarations, MarrowickStatusIndexOnlyWithAMarrowickElement) {
    geometry(add_file("synroad.sof"), {4, 21, 0, 0, 0, 4000, 3, 9});
    const std::string text = global_data();
    EXPECT_EQ(declaration(text, "A136"), "<absent>");
    EXPECT_EQ(declaration(text, "A186"), "[1] = 0");
}

TEST_F(JamDeclarations, ShippedRecordsOfTheSampleDevicesDeclare) {
    // The samples that brenna turns into STAPL files: their records carry
    // the geometry the sections read (a MARROWICK key element its first
    // record's, a programmer object file of SYNMRW its second record's).
    add_file("mk.ekp");
    add_file("synroad.sof");
    add_file("synmrw.pof");
    add_file("dunmirel.ekp");
    const std::string text = global_data();
    EXPECT_EQ(declaration(text, "A12"), "[4] = 73, 6, 173, 6");
    EXPECT_EQ(declaration(text, "A13"), "[4] = 262164, 164, 131076, 180");
    EXPECT_EQ(declaration(text, "A125"), "[4] = 0, 0, 0, 160");
    EXPECT_EQ(declaration(text, "A186"), "[4] = 120, 0, 120, 0");
    EXPECT_EQ(declaration(temp_data(), "A45"), "[200]");
}

TEST_F(JamDeclarations, BrokenControlDataStops) {
    // A device with programming-control data but no device constants.
    no_geometry(add_file("synroad.sof"));
    EXPECT_EQ(test_support::internal_error([&] { global_data(); }), "dev_const != NULL");
    EXPECT_EQ(test_support::internal_error([&] { temp_data(); }), "dev_const != NULL");
}

TEST_F(JamDeclarations, SerialFlashLoaderElementTakesItsFlashDevicesRecord) {
    PGM_CHAIN_ELEMENT* loader = add_file("teskard1.jic");
    ASSERT_TRUE(loader->is_sfl());
    const ZOD_AVOICE* flash = loader->get_sec_device(0);
    ASSERT_NE(flash, nullptr);
    geometry(loader, {4, 30, 0, 0, 0, 7000, 0, 0});
    geometry(flash, {128, 99, 0, 100, 500, 0, 0, 0});
    add_bare("SYNORM");
    const std::string global = global_data();
    EXPECT_EQ(declaration(global, "A12"), "[2] = 30, 0");
    EXPECT_EQ(declaration(global, "A105"), "[2] = 99, 0");
    // Generator flow: the data-register length even with boundary-scan data.
    EXPECT_EQ(declaration(global, "A59"), "[2] = 7000, 0");
    // SRAM mode, the loader bit and a loaded file.
    EXPECT_EQ(declaration(global, "A13"), "[2] = 32804, 0");
    EXPECT_EQ(declaration(global, "A147"), "[2] = 128, 72");
    // The flash device's mode and counts (Q = 31 + 100 + n, R = 500 + n),
    // the loader's own data-register length.
    const std::string temp = temp_data();
    for (const auto& [name, size] : std::vector<std::pair<const char*, const char*>>{
             {"A26", "[10]"}, {"A28", "[502]"}, {"A31", "[133]"}, {"A29", "[7000]"}, {"A45", "[7000]"}})
        EXPECT_EQ(declared_size(temp, name), size) << name;
}

TEST_F(JamDeclarations, MarrowickFlashCodeNeedsTheSecondRecord) {
    // MARROWICKBES's control file has one record.
    add_bare("MARROWICKBES");
    EXPECT_EQ(test_support::internal_error([&] { global_data(); }), "pcf != NULL");
}

TEST_F(JamDeclarations, MarrowickElementsReadTheirSecondRecord) {
    PGM_CHAIN_ELEMENT* pof = add_file("synmrw.pof");
    ASSERT_TRUE(pof->is_marrowick(false));
    geometry(pof, {1, 5, 0, 0, 0, 0, 0, 9});
    geometry(pof, {1024, 77, 0, 0, 0, 0, 0, 0}, 1);
    // Flash codes by family variant 31 and 32 with a 64-bit internal flash.
    add_bare("BSRMRW");
    add_bare("GORRAN1KD1");
    struct CASE {
        bool speed_mode;
        const char* a13;
    };
    const CASE cases[] = {
        // The second record's mode 1024 and a loaded file.
        {false, "[3] = 131076, 0, 0"},
        // Configured from its speed-mode image: also 0x80000 and 0x20.
        {true, "[3] = 655396, 0, 0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.speed_mode);
        reset_writer();
        jam().speed_mode_image = c.speed_mode;
        const std::string text = global_data();
        EXPECT_EQ(declaration(text, "A12"), "[3] = 77, 0, 0");
        // The status index of the first record, declared with a MARROWICK
        // element in the chain, right after A60.
        EXPECT_EQ(declaration(text, "A136"), "[3] = 9, 0, 0");
        EXPECT_NE(text.find("INTEGER A60[3] = 0, 0, 0;\nINTEGER A136[3]"), std::string::npos);
        EXPECT_EQ(declaration(text, "A13"), c.a13);
        EXPECT_EQ(declaration(text, "A186"), "[3] = 120, 124, 0");
    }
}

// Gives record 1 of a device's control file other on-chip flash blocks for
// the object's life: (enum, size) pairs in table order.
class FLASH_BLOCKS {
public:
    FLASH_BLOCKS(const ZOD_AVOICE* device, const std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
        const auto* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
        if (records == nullptr || records->size() < 2) {
            ADD_FAILURE() << device->get_name() << " has no second record";
            return;
        }
        m_record = (*records)[1];
        m_old = m_record->m_internal_flash_constant;
        const auto n = static_cast<uint32_t>(blocks.size());
        auto* enums = new uint32_t[n];
        auto* sizes = new uint32_t[n];
        auto* addresses = new uint32_t[n];
        for (uint32_t i = 0; i < n; ++i) {
            enums[i] = blocks[i].first;
            sizes[i] = blocks[i].second;
            addresses[i] = 0;
        }
        m_record->m_internal_flash_constant = new PGMIO_INTERNAL_FLASH_CONSTANTS(n, enums, sizes, addresses);
    }
    ~FLASH_BLOCKS() {
        if (m_record == nullptr) return;
        delete m_record->m_internal_flash_constant;
        m_record->m_internal_flash_constant = m_old;
    }
    FLASH_BLOCKS(const FLASH_BLOCKS&) = delete;
    FLASH_BLOCKS& operator=(const FLASH_BLOCKS&) = delete;

private:
    PGMIO_PCF_FILE_INFO* m_record = nullptr;
    PGMIO_INTERNAL_FLASH_CONSTANTS* m_old = nullptr;
};

TEST_F(JamDeclarations, MarrowickFlashCodeByWidth) {
    // SYNMRW (variant 31) and BSRMRW (variant 32), each with its own copy of
    // their control file's records.
    add_bare("SYNMRW");
    add_bare("BSRMRW");
    struct CASE {
        std::vector<std::pair<uint32_t, uint32_t>> blocks;
        const char* a186;  // or the internal error
    };
    const CASE cases[] = {
        {{{8, 64}}, "[2] = 120, 124"},
        {{{8, 128}}, "[2] = 632, 636"},
        // The last block of kind 8 gives the width.
        {{{3, 512}, {8, 64}, {4, 512}, {8, 128}}, "[2] = 632, 636"},
        {{{8, 128}, {8, 64}}, "[2] = 120, 124"},
        {{{8, 96}}, "flash_width == 64 || flash_width == 128"},
        {{{3, 64}}, "flash_width == 64 || flash_width == 128"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.a186);
        FLASH_BLOCKS first(device("SYNMRW"), c.blocks);
        FLASH_BLOCKS second(device("BSRMRW"), c.blocks);
        std::string text;
        const std::string error = test_support::internal_error([&] { text = global_data(); });
        EXPECT_EQ(error == "<none>" ? declaration(text, "A186") : error, c.a186);
    }
}

TEST_F(JamDeclarations, MarrowickKeyElement) {
    PGM_CHAIN_ELEMENT* key = add_key("SYNMRW", 16, 128);
    ASSERT_TRUE(key->get_pcf_info()->is_pcf_available());
    geometry(key, {1, 6, 0, 0, 0, 0, 0, 0});
    const std::string text = global_data();
    // Its own first record; the MARROWICK key code whatever the record's
    // mode, the key bit and the loaded file.
    EXPECT_EQ(declaration(text, "A12"), "[1] = 6");
    EXPECT_EQ(declaration(text, "A13"), "[1] = 262164");
    EXPECT_EQ(declaration(text, "A136"), "<absent>");
    // Not a key-programming element of the key-size arrays.
    EXPECT_EQ(declaration(text, "A109"), "[1] = 0");
    EXPECT_EQ(declaration(text, "A111"), "[1] = 0");
    EXPECT_EQ(declaration(text, "A125"), "[1] = 0");
}

}  // namespace

}  // namespace jam_declarations_test
