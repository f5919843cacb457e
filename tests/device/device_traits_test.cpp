// Listing traits of devices (not listed, no programmer object file,
// programmer only), worked out from the part database once per name: the
// generic family and families not offered skip the database, a device named
// as a part takes the part's traits, others are matched against the parts of
// their family, die, package and pins in two passes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device_tables_fixture.h"
#include "devicedb/devicedb_tables.h"
#include "pgmio_device_export.h"

namespace device_traits_test {

using device_tables::DB_ROOT;
using device_tables::device_line;

namespace {

class ListingTraits : public device_tables::INDEX_TEST {
protected:
    void SetUp() override {
        INDEX_TEST::SetUp();
        device_tables::TABLES t;
        t.families = {{8, "ORMANDV", {}}, {21, "DEVICE_EMULATOR", {4}}};
        for (int32_t die : {2008, 2009, 2010, 2011, 2012, 2013, 2014}) t.dies.push_back({die, 8});
        t.dies.push_back({2021, 21});
        t.packages = {{5, "P5", 100}, {6, "P6", 100}};
        t.parts = {
            {"KP1", "KP1", "KP1PKG", 8, 2008, 20, 0, {7}},
            {"KP2", "KP2", "KP2PKG", 8, 2008, 20, 0, {4, 8}},
            {"VIS-P-C6", "VIS", "VISPKG", 8, 2010, 20, 0, {7}},
            {"HID-P", "HID", "HIDPKG", 8, 2011, 20, 0, {7}},
            {"PASS0-X", "PASS0", "PASS0PKG", 8, 2012, 20, 0, {}},
            // Same die and pins, other package: must not be taken for PKGDEV
            // (its match would clear the no-POF answer).
            {"PKGDEV-B", "PKGDEV", "PKGDEVB", 8, 2013, 6, 100, {}},
            {"PKGDEV-A", "PKGDEV", "PKGDEVA", 8, 2013, 5, 100, {4}},
            {"ALT-P", "ALTDEV", "ALTPKG", 8, 2014, 20, 0, {8}},
            {"NOTOFF", "NOTOFF", "NOTOFFPKG", 21, 2021, 20, 0, {}},
        };
        const std::string parts = device_line("KP1", 2008, 8) + device_line("KP2", 2008, 8) +
                                  device_line("LONE", 2009, 8) + device_line("VIS", 2010, 8) +
                                  device_line("HID", 2011, 8, "NONE", {}, 3) + device_line("PASS0", 2012, 8) +
                                  device_line("PKGDEV", 2013, 8, "NONE", {}, 0, 5, 100) +
                                  device_line("ALTPKG", 2014, 8) + device_line("NOTOFF", 2021, 21);
        m_root = std::make_unique<DB_ROOT>(parts, t);
    }

    static const ZOD_AVOICE* device(const std::string& name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    std::unique_ptr<DB_ROOT> m_root;
};

TEST_F(ListingTraits, TraitsComeFromThePartOrTheMatchingPartsOfTheDevice) {
    struct ROW {
        const char* name;
        bool not_listed;
        bool no_pof;
        bool programmer_only;
        bool hidden;
    };
    const ROW rows[] = {
        {"KP1", true, false, false, false},  // named as a part: traits 7, 4, 8 directly
        {"KP2", false, true, true, false},
        {"LONE", true, true, false, false},  // no part in either pass
        {"VIS", true, false, false, false},  // matched in pass 1 by its programming name
        {"HID", true, true, false, true},    // hidden: stops after pass 0, no-POF from its own flag
        {"PASS0", false, false, false, false},
        {"PKGDEV", false, true, false, false},   // package and pins narrow the parts
        {"ALTPKG", false, false, false, false},  // matched by package name; pass 0 drops trait 8
        {"NOTOFF", true, true, false, false},    // family not offered: no search
    };
    for (const ROW& row : rows) {
        const ZOD_AVOICE* d = device(row.name);
        if (!d) continue;
        EXPECT_EQ(d->is_dev_not_listed(), row.not_listed) << row.name;
        EXPECT_EQ(d->is_dev_no_pof(), row.no_pof) << row.name;
        EXPECT_EQ(d->is_dev_programmer_only(), row.programmer_only) << row.name;
        EXPECT_EQ(d->is_hidden(), row.hidden) << row.name;
    }
}

TEST_F(ListingTraits, GenericDevicesAreNeitherListedNorHiddenWithoutAskingTheDatabase) {
    ZOD_AVOICE_INDEX::add_user_device("GEN1", new PGM_JTAG_INFO(8, false, 0, 0, 0));
    const ZOD_AVOICE* d = device("GEN1");
    devicedb_test_reset_call_count();
    EXPECT_TRUE(d->is_dev_not_listed());
    EXPECT_TRUE(d->is_dev_no_pof());
    EXPECT_FALSE(d->is_dev_programmer_only());
    EXPECT_FALSE(d->is_hidden());
    EXPECT_EQ(devicedb_test_call_count(), 0u);
}

TEST_F(ListingTraits, FamilyNotOfferedIsDecidedWithoutAPartSearch) {
    const ZOD_AVOICE* d = device("NOTOFF");
    devicedb_test_reset_call_count();
    EXPECT_TRUE(d->is_dev_not_listed());
    EXPECT_EQ(devicedb_test_call_count(), 1u);  // the family trait alone
}

TEST_F(ListingTraits, SecondQueryOfANameDoesNotAskTheDatabaseAgain) {
    for (const char* name : {"KP1", "VIS", "HID", "LONE"}) {
        const ZOD_AVOICE* d = device(name);
        d->is_dev_no_pof();
        devicedb_test_reset_call_count();
        d->is_dev_not_listed();
        d->is_dev_no_pof();
        d->is_dev_programmer_only();
        d->is_hidden();
        EXPECT_EQ(devicedb_test_call_count(), 0u) << name;
    }
}

}  // namespace

}  // namespace device_traits_test
