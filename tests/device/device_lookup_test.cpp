// Device look-ups: names (with synthesised flash and cascade names, the two
// grammar searches and the admission rules), id codes under their masks,
// dies, placeholder devices of unknown id codes, and the display names that
// devices sharing an id code give a chain position.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/device_tables_fixture.h"
#include "devicedb/devicedb_tables.h"
#include "pgmio_device_export.h"
#include "pgmio_device_names.h"
#include "support/test_support.h"

namespace device_lookup_test {

using device_tables::DB_ROOT;
using device_tables::device_line;
using test_support::internal_error;

namespace {

// Flash and configuration devices of the name rules, ASC devices with their
// active-serial flags, and two devices that show the two grammar searches.
class NameLookup : public device_tables::INDEX_TEST {
protected:
    void SetUp() override {
        INDEX_TEST::SetUp();
        std::string parts = "# flash and configuration devices\n";
        const std::vector<std::pair<std::string, int32_t>> cfi = {{"CFI_16MB", 669},  {"CFI_256MB", 670},
                                                                  {"CFI_512MB", 671}, {"CFI_1GB", 672},
                                                                  {"CFI_2GB", 673},   {"CFI_4GB", 677}};
        device_tables::TABLES tables;
        tables.families = {{8, "ORMANDV", {}}, {10, "ASC", {}}, {40, "KOVAR_CFI", {}}, {70, "GALLOCH", {}}};
        for (const auto& [name, die] : cfi) {
            parts += device_line(name, die, 40);
            tables.dies.push_back({die, 40});
        }
        for (const ASC& a : asc_devices()) {
            parts += device_line(a.name, a.die, 10, a.pcf, {}, 0, a.package, a.package == 20 ? 0 : 8);
            tables.dies.push_back({a.die, 10});
        }
        parts += device_line("DevExact", 2008, 8);
        parts += device_line("devexact2", 2008, 8);
        parts += device_line("LCVE16", 1113, 70);
        tables.dies.push_back({2008, 8});
        tables.dies.push_back({1113, 70});
        tables.parts = {{"PARTX", "DevExact", "PKGX", 8, 2008, 20, 0, {}},
                        {"PARTY", "DEVEXACT2", "PKGY", 8, 2008, 20, 0, {}}};
        m_root = std::make_unique<DB_ROOT>(parts, tables);
        for (const ASC& a : asc_devices()) DB_ROOT::store_asc_record(a.pcf, a.flags);
    }

    struct ASC {
        const char* name;
        int32_t die;
        const char* pcf;
        uint32_t flags;
        int32_t package;
    };
    static std::vector<ASC> asc_devices() {
        return {{"LCVQ128", 100, "lcvq128", 1u << 14, 20},   {"LCVQ256", 104, "lcvq256", 0, 20},
                {"LCVQ512", 108, "lcvq512", 0, 20},          {"LCVQL1024", 101, "lcvql1024", 1u << 18, 20},
                {"LCVQL2048", 112, "lcvql2048", 0, 20},      {"LCVQ32", 109, "lcvq32", 0, 3},
                {"MX25L256", 150, "mx25l256", 0, 20},        {"MX25L512", 105, "mx25l512", 0, 20},
                {"MT25QU01G", 106, "mt25qu01g", 0, 20},      {"MT25QU02G", 110, "mt25qu02g", 0, 20}};
    }

    static const ZOD_AVOICE* listed(const std::string& name) {
        for (const ZOD_AVOICE* d : ZOD_AVOICE_INDEX::get_device_list())
            if (d->get_name() == name) return d;
        return nullptr;
    }

    static std::string found(const std::string& name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        return d ? d->get_name() : "<null>";
    }

    std::unique_ptr<DB_ROOT> m_root;
};

TEST_F(NameLookup, SynthesisedAndPlainNamesFindTheDeviceThatStandsForTheMemory) {
    struct ROW {
        const char* name;
        bool qspi_4gb;
        bool cfi_4g;
        const char* expected;
    };
    const ROW rows[] = {
        {"2*CFI_256MB", false, false, "CFI_512MB"},
        {"2*CFI_512MB", false, false, "CFI_1GB"},
        // No CFI_8MB: nothing is synthesised and the name itself names nothing
        // (though CFI_16MB exists).
        {"2*CFI_8MB", false, false, "<null>"},
        {"QSPI_512MB*2", false, false, "CFI_1GB"},
        {"qspi_512mb*2", false, false, "CFI_1GB"},
        {"QSPI_256MB*4", false, false, "CFI_1GB"},
        {"QSPI_128MB*8", false, false, "CFI_1GB"},
        {"QSPI_2GB*2", false, true, "CFI_4GB"},
        {"QSPI_2GB*2", true, true, "CFI_4GB"},
        {"QSPI_2048MB*2", false, true, "CFI_4GB"},
        {"QSPI_2048MB*2", true, true, "CFI_2GB"},
        {"QSPI_512MB", false, false, "CFI_512MB"},
        {"QSPI_1024MB", false, false, "CFI_1GB"},
        {"NAND_512MB", false, false, "CFI_512MB"},
        {"LCVS256", false, false, "LCVQ256"},
        {"lcvs256", false, false, "LCVQ256"},
        {"LCVQ256*2", false, false, "LCVQ512"},
        {"lcvq256 * 2", false, false, "LCVQ512"},
        {"LCVQL1024*2", false, false, "LCVQL2048"},
        {"MX25L256*2", false, false, "MX25L512"},
        {"MT25QU01G*2", false, false, "MT25QU02G"},
        {"LCVQ256*1", false, false, "LCVQ256"},
        // The first search ignores case, the second (programming name) does not.
        {"cfi_512mb", false, false, "CFI_512MB"},
        {"PARTX", false, false, "DevExact"},
        {"PARTY", false, false, "<null>"},
        // The 4 GB CFI flash only with its setting.
        {"CFI_4GB", false, false, "<null>"},
        {"CFI_4GB", false, true, "CFI_4GB"},
        {"QSPI_2GB*2", false, false, "<null>"},
        {"NOSUCHDEVICE", false, false, "<null>"},
    };
    for (const ROW& row : rows) {
        cfg_test_set_value("pgm_allow_qspi_4gb", row.qspi_4gb ? "on" : "off");
        cfg_test_set_value("pgm_allow_cfi4g", row.cfi_4g ? "on" : "off");
        EXPECT_EQ(found(row.name), row.expected)
            << row.name << " qspi_4gb=" << row.qspi_4gb << " cfi4g=" << row.cfi_4g;
    }
}

TEST_F(NameLookup, MalformedFlashAndCascadeNamesFindNothing) {
    const std::string nested = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "2*CFI_";
        return s + "256MB";
    }();
    const std::string names[] = {"QSPI_",       "QSPI_*2",      "LCVQ*2",       "MT25QUG*2", "LCVQ256*4",
                                 "LCVQ256*0",   "LCVQ256*",     "LCVQ256*-1",   "MX25L256*x", "MT25Q*2",
                                 "S25FL*",      "2*CFI_",       "2*CFI_*",      "NAND",       "*",
                                 "",            "LCVQL*3",      "*LCVQ256",     "MX25*G*2",   "LCVQ256*0x10",
                                 "QSPI_9999999999999999999999MB*8", "LCVQ4294967295*3", nested,
                                 std::string(4000, '*') + "LCVQ", "LCVQ" + std::string(4000, '9') + "*2"};
    for (const std::string& name : names) {
        bool nand = false;
        EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(name, &nand), nullptr) << name.substr(0, 40);
    }
}

TEST_F(NameLookup, NandNameSetsTheCallersFlagEvenWithoutADevice) {
    bool nand = false;
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("NAND_1MB", &nand), nullptr);
    EXPECT_TRUE(nand);

    nand = false;
    ASSERT_NE(ZOD_AVOICE_INDEX::lookup_device("nand_512mb", &nand), nullptr);
    EXPECT_TRUE(nand);

    nand = false;
    ASSERT_NE(ZOD_AVOICE_INDEX::lookup_device("CFI_512MB", &nand), nullptr);
    EXPECT_FALSE(nand);  // set to true only, never cleared, never set for other names
}

TEST_F(NameLookup, DieLookupIgnoresTheSettingThatHidesTheFourGigabyteFlashByName) {
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("CFI_4GB"), nullptr);
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(DEV_DEVICE_ENUM(677));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_name(), "CFI_4GB");
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(DEV_DEVICE_ENUM(4242)), nullptr);
}

TEST_F(NameLookup, ActiveSerialAdmissionFollowsBits14And18AndThePackage) {
    struct ROW {
        const char* device;
        bool need_package;
        bool ask_bit18;
        bool allow_setting;
        bool expected;
    };
    const ROW rows[] = {
        {"LCVQ128", false, false, false, false},  // bit 14 without its setting
        {"LCVQ128", false, false, true, true},
        {"LCVQ128", true, true, true, true},
        {"LCVQL1024", false, true, false, false},  // bit 18 asked for
        {"LCVQL1024", false, false, false, true},
        {"LCVQ32", true, false, false, false},  // package other than 20
        {"LCVQ32", false, true, false, true},
        {"LCVQ256", true, true, false, true},
    };
    for (const ROW& row : rows) {
        cfg_test_set_value("PGM_ALLOW_" + std::string(row.device), row.allow_setting ? "on" : "off");
        const ZOD_AVOICE* d = listed(row.device);
        ASSERT_NE(d, nullptr) << row.device;
        EXPECT_EQ(ZOD_AVOICE_INDEX::enable_asc_device(d, row.need_package, row.ask_bit18), row.expected)
            << row.device << " package=" << row.need_package << " bit18=" << row.ask_bit18
            << " allowed=" << row.allow_setting;
    }

    // The name look-up applies the rule with neither extra condition.
    cfg_test_set_value("PGM_ALLOW_LCVQ128", "off");
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("LCVQ128"), nullptr);
    EXPECT_EQ(found("LCVQL1024"), "LCVQL1024");
    cfg_test_set_value("PGM_ALLOW_LCVQ128", "on");
    EXPECT_EQ(found("lcvq128"), "LCVQ128");

    EXPECT_EQ(internal_error([] { ZOD_AVOICE_INDEX::enable_asc_device(listed("CFI_1GB"), false, false); }),
              "device != NULL && device->get_family_type() == DEV_FAMILY_ASC");
    EXPECT_EQ(internal_error([] { ZOD_AVOICE_INDEX::enable_asc_device(nullptr, false, false); }),
              "device != NULL && device->get_family_type() == DEV_FAMILY_ASC");
}

TEST_F(NameLookup, RepeatedNameLookupsDoNotAskTheGrammarAgain) {
    EXPECT_EQ(found("QSPI_512MB*2"), "CFI_1GB");
    EXPECT_EQ(found("PARTX"), "DevExact");
    devicedb_test_reset_call_count();
    EXPECT_EQ(found("QSPI_512MB*2"), "CFI_1GB");
    EXPECT_EQ(found("PARTX"), "DevExact");
    EXPECT_EQ(devicedb_test_call_count(), 0u);
}

TEST_F(NameLookup, GallochFlashOfTheEnhancedKindIsRecognised) {
    EXPECT_TRUE(ZOD_AVOICE_INDEX::is_rdl_galloch_device("LCVE16"));
    EXPECT_FALSE(ZOD_AVOICE_INDEX::is_rdl_galloch_device("LCVQ256"));
    EXPECT_FALSE(ZOD_AVOICE_INDEX::is_rdl_galloch_device("LCVE99"));
}

TEST_F(NameLookup, UnknownIdCodeGetsAPlaceholderOnlyWhenAskedTo) {
    const size_t before = ZOD_AVOICE_INDEX::get_device_list().size();
    bool created = true;
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_unknown_device(0x1234567, created, false), nullptr);
    EXPECT_FALSE(created);
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_device_list().size(), before);

    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_unknown_device(0x1234567, created, true);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(d->get_name(), "UNKNOWN_1234567");
    EXPECT_EQ(d->get_family_type(), DEV_FAMILY_GENERIC);
    EXPECT_EQ(d->jtag_info()->n_idcodes(), 0u);

    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_unknown_device(0x1234567, created, true), d);
    EXPECT_FALSE(created);
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_device_list().size(), before + 1);

    // Hex digits are upper-cased; a negative code is written as its pattern.
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_unknown_device(int(0xABCDEF01), created, true)->get_name(),
              "UNKNOWN_ABCDEF01");
}

// Devices whose id codes overlap under different masks, and devices that
// share id codes for the display names.
class IdCodeLookup : public device_tables::INDEX_TEST {
protected:
    void SetUp() override {
        INDEX_TEST::SetUp();
        std::string parts;
        auto add = [&](const char* name, std::vector<std::pair<std::string, std::string>> codes) {
            parts += device_line(name, 2008, 8, "NONE", std::move(codes));
        };
        add("A1", {{"0x00001ABB", "0x00000FFF"}});
        add("B1", {{"0x12341ABB", "0xFFFFFFFF"}});
        add("C1", {{"0x00002CCD", "0xFFFFFFFF"}});
        add("D1", {{"0x00000CCD", "0x00000FFF"}});
        add("E1", {{"0x0000E001", "0xFFFFFFFF"}, {"0x0000E003", "0xFFFFFFFF"}});
        add("ABC10", {{"0x0000A00B", "0xFFFFFFFF"}});
        add("XY2", {{"0x0000B00B", "0xFFFFFFFF"}});
        add("ABC25", {{"0x0000A00B", "0xFFFFFFFF"}});
        add("XY10", {{"0x0000B00B", "0xFFFFFFFF"}});
        add("ABC5", {{"0x0000A00B", "0xFFFFFFFF"}});
        add("NONUM", {{"0x0000C00B", "0xFFFFFFFF"}});
        add("N7", {{"0x0000C00B", "0xFFFFFFFF"}});
        add("N12", {{"0x0000C00B", "0xFFFFFFFF"}});
        device_tables::TABLES tables;
        tables.families = {{8, "ORMANDV", {}}};
        tables.dies = {{2008, 8}};
        m_root = std::make_unique<DB_ROOT>(parts, tables);
    }
    static std::string found(uint32_t code) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(int(code));
        return d ? d->get_name() : "<null>";
    }
    std::unique_ptr<DB_ROOT> m_root;
};

TEST_F(IdCodeLookup, FirstDeviceOfTheListAcceptingTheCodeUnderItsMaskAnswers) {
    EXPECT_EQ(found(0x12341ABB), "A1");  // A1 accepts it under its mask and comes first
    EXPECT_EQ(found(0xFFFF1ABB), "A1");
    EXPECT_EQ(found(0x00002CCD), "C1");  // exact entry before the broader one
    EXPECT_EQ(found(0x00005CCD), "D1");
    EXPECT_EQ(found(0x0000E003), "E1");  // second id code of a device
    EXPECT_EQ(found(0x0000A00B), "ABC10");
    EXPECT_EQ(found(0x00007777), "<null>");
}

TEST_F(IdCodeLookup, DisplayNamesJoinTheDevicesOfEachIdCode) {
    // The JTAG server's devices join first: a name already in the set is not
    // repeated, a new one adds its own set.
    bji_test_preload({{0x0000A00B, 0, 8, "ABC10"}, {0x0000D00B, 0, 8, "SRVDEV"}});
    const uint32_t codes[] = {0xA00B, 0, 0xB00B, 0x9999, 0xC00B, 0xD00B, 0xA00B};
    const std::vector<std::string> names = ZOD_AVOICE_INDEX::get_display_names(codes, std::size(codes));
    const std::vector<std::string> expected = {"ABC25/ABC10/ABC5", "", "XY2/XY10", "", "N12/N7/NONUM",
                                               "SRVDEV", "ABC25/ABC10/ABC5"};
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(ZOD_AVOICE_INDEX::get_display_names(nullptr, 3).empty());
}

TEST(DeviceNameRules, CandidateNamesOfTheFlashAndCascadeRules) {
    struct ROW {
        const char* name;
        const char* candidate;
        bool valid;
        bool nand;
    };
    const ROW rows[] = {
        {"QSPI_64MB*2", "CFI_128MB", true, false},
        {"QSPI_1GB", "CFI_1GB", true, false},
        {"NAND_2GB", "CFI_2GB", true, true},
        {"LCVQ0x10*2", "LCVQ32", true, false},  // the suite's conversion reads hexadecimal
        {"LCVQL512 *3", "LCVQL1536", true, false},
        {"MX25L512*2", "MX25L1G", true, false},
        {"MX66L128*3", "MX66L384", true, false},
        {"S25FL512*2", "S25FL1G", true, false},
        {"MT25QU512*2", "MT25QU01G", true, false},
        {"MT25QL02G*3", "MT25QL06G", true, false},
        {"mydevice", "MYDEVICE", true, false},
        {"2*CFI_256MB", "2*CFI_256MB", true, false},  // the shorter name names no device
        {"LCVQ256*4", "", false, false},
        {"NAND_LCVQ256*9", "", false, true},
        {"MX25L256*0", "", false, false},
    };
    for (const ROW& row : rows) {
        const PGMIO_DEVICE_NAME_FORM form = pgmio_synthesise_device_name(row.name, [](const std::string&) {
            return false;
        });
        EXPECT_EQ(form.valid, row.valid) << row.name;
        EXPECT_EQ(form.nand, row.nand) << row.name;
        if (row.valid) {
            EXPECT_EQ(form.candidate, row.candidate) << row.name;
        }
    }

    // The dual CFI rule asks for the shorter name and doubles its size.
    std::vector<std::string> asked;
    const PGMIO_DEVICE_NAME_FORM form = pgmio_synthesise_device_name("2*cfi_1gb", [&](const std::string& w) {
        asked.push_back(w);
        return true;
    });
    EXPECT_EQ(asked, std::vector<std::string>{"CFI_1GB"});
    EXPECT_EQ(form.candidate, "CFI_2GB");
}

TEST(DeviceNameRules, NumbersOfNames) {
    const std::pair<const char*, const char*> rows[] = {
        {"ABC115", "115"}, {"X10Y17", "17"}, {"A007", "7"}, {"A000", "0"}, {"ABC", ""}, {"123", ""}, {"", ""},
        {"V1.2-X", "2"}};
    for (const auto& [name, number] : rows) EXPECT_EQ(pgmio_device_name_number(name), number) << name;
}

TEST(DeviceNameRules, JoinedNamesOrderThreeOrMoreByNumberLargestFirst) {
    struct ROW {
        std::vector<std::string> names;
        const char* joined;
    };
    const ROW rows[] = {
        {{"ABC10", "ABC25", "ABC5"}, "ABC25/ABC10/ABC5"},
        {{"ABC5", "ABC25"}, "ABC5/ABC25"},  // two names keep their order
        {{"ONLY7"}, "ONLY7"},
        {{"NONUM", "N7", "N12"}, "N12/N7/NONUM"},
        {{"X", "123", "Y1", "Z"}, "Y1/X/123/Z"},  // names without a number last, in order
        {{"A2", "B2", "C10"}, "C10/A2/B2"},       // ties keep their order
        {{"X10Y17", "X99Y3", "Q5"}, "X10Y17/Q5/X99Y3"},
        {{"P99999999999999999999999", "P1", "P100000000000000000000000"},
         "P100000000000000000000000/P99999999999999999999999/P1"},
    };
    for (ROW row : rows) {
        bool sorted = false;
        EXPECT_EQ(pgmio_join_device_names(row.names, sorted), row.joined);
        EXPECT_EQ(sorted, row.names.size() >= 3);
    }

    // A set already sorted keeps its order.
    std::vector<std::string> names = {"A1", "A2", "A3"};
    bool sorted = true;
    EXPECT_EQ(pgmio_join_device_names(names, sorted), "A1/A2/A3");

    // No length limit.
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("LONGDEVICENAME_" + std::to_string(100 + i));
    sorted = false;
    const std::string joined = pgmio_join_device_names(many, sorted);
    EXPECT_EQ(joined.size(), 40u * 18 + 39);
    EXPECT_EQ(joined.substr(0, 19), "LONGDEVICENAME_139/");
    EXPECT_EQ(joined.substr(joined.size() - 18), "LONGDEVICENAME_100");
}

}  // namespace

}  // namespace device_lookup_test
