// The choice of flash mapping for a conversion's scheme and configuration
// device: the subclass per family, the flash-database road with its
// temporary record, and the configuration-device names nobody knows.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "flashdb/flashdb.h"
#include "mapping_fixture.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mappings_export.h"

namespace select_test {

using namespace mapping_fixture;
using test_support::internal_error;

namespace {

// Reaches the values each subclass sets at creation (members named through
// a derived class, applied to the mapping itself).
struct CFI_PROBE : PGMIO_CFI_MAPPING {
    static std::pair<uint32_t, uint32_t> values(const PGMIO_FLASH_MAPPING* m) {
        const auto& cfi = dynamic_cast<const PGMIO_CFI_MAPPING&>(*m);
        return {cfi.*(&CFI_PROBE::m_last_end), cfi.*(&CFI_PROBE::m_next_start)};
    }
};
struct GALLOCH_PROBE : PGMIO_GALLOCH_MAPPING {
    static uint8_t low_area(const PGMIO_FLASH_MAPPING* m) {
        return dynamic_cast<const PGMIO_GALLOCH_MAPPING&>(*m).*(&GALLOCH_PROBE::m_low_area);
    }
};

class FlashSelect : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::unique_ptr<PGMIO_PCF_FILE_INFO> info = record(0x1000);
    const ZOD_AVOICE* target(const char* name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    std::unique_ptr<PGMIO_FLASH_MAPPING> select(int scheme, const std::string& eprom, const ZOD_AVOICE* device,
                                                bool pfl = false) {
        SETUP s(dir.path(), PGMIO_CONFIG_SCHEME(scheme), eprom);
        s.options.set_create_pfl_file(pfl);
        PGMIO_FLASH_MAPPING* made = reinterpret_cast<PGMIO_FLASH_MAPPING*>(1);
        const bool ok = pgmio_select_configuration_device(s.ccf.get(), device, &made, info.get());
        EXPECT_EQ(ok, made != nullptr);
        if (made != nullptr) {
            EXPECT_EQ(made->get_pcf_info(), info.get());
        }
        return std::unique_ptr<PGMIO_FLASH_MAPPING>(made);
    }
};

}  // namespace

TEST_F(FlashSelect, SubclassPerSchemeAndFamily) {
    const ZOD_AVOICE* fpga = target("ORMANDIIGZD1");
    const ZOD_AVOICE* on_die = target("MARROWICKAES");
    auto m = select(14, "", on_die);
    EXPECT_NE(dynamic_cast<PGMIO_INTERNAL_CONFIGURATION_MAPPING*>(m.get()), nullptr);
    m = select(7, "LCVQ256", fpga);
    EXPECT_NE(dynamic_cast<PGMIO_ASC_MAPPING*>(m.get()), nullptr);
    for (const char* legacy : {"LCV1A", "LCV2"}) {
        m = select(1, legacy, fpga);
        EXPECT_NE(dynamic_cast<PGMIO_OLD_CFG_DEV_MAPPING*>(m.get()), nullptr) << legacy;
    }
    m = select(6, "CFI_8MB", fpga);
    ASSERT_NE(dynamic_cast<PGMIO_CFI_MAPPING*>(m.get()), nullptr);
    EXPECT_EQ(CFI_PROBE::values(m.get()), std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
    m = select(1, "LCV16", fpga);
    ASSERT_NE(dynamic_cast<PGMIO_GALLOCH_MAPPING*>(m.get()), nullptr);
    EXPECT_EQ(GALLOCH_PROBE::low_area(m.get()), 0);

    EXPECT_EQ(internal_error([&] { select(14, "", fpga); }), "device->get_user_family_type() == DEV_FAMILY_MARROWICK");
    EXPECT_EQ(internal_error([&] { select(1, "LCV16", nullptr); }), "device != NULL");
}

// A flash of the flash database, asked for a flash-loader file, gets a
// temporary record of the database's family (freed again: LSan).
TEST_F(FlashSelect, FlashDatabaseNameWithFlashLoaderFile) {
    GFPDB_TEST_TABLE table({{"SYNTESTCFI", 40, 0x1000, {6}, false}, {"SYNTESTAS", 10, 0x1000, {7, 13}, false}});
    const ZOD_AVOICE* fpga = target("ORMANDIIGZD1");
    EXPECT_NE(dynamic_cast<PGMIO_CFI_MAPPING*>(select(6, "SYNTESTCFI", fpga, true).get()), nullptr);
    EXPECT_NE(dynamic_cast<PGMIO_ASC_MAPPING*>(select(7, "SYNTESTAS", fpga, true).get()), nullptr);
    MSG_RECORDER recorder;  // without the flag the name is looked up, and unknown
    EXPECT_EQ(select(7, "SYNTESTAS", fpga, false), nullptr);
    EXPECT_EQ(ids(recorder), std::vector<unsigned>{20643});
}

// Configuration-device names come from setups: an unknown one is reported
// by scheme, and no mapping is made.
TEST_F(FlashSelect, UnknownConfigurationDeviceIsReportedNotAnInternalError) {
    const ZOD_AVOICE* fpga = target("ORMANDIIGZD1");
    for (const int scheme : {7, 13, 23, 24, 1, 6}) {
        SCOPED_TRACE(scheme);
        // A name not in the index, and a device that is not a
        // configuration device.
        for (const char* name : {"NOSUCHEPROM", "ORMANDIIGZD1"}) {
            MSG_RECORDER recorder;
            EXPECT_EQ(select(scheme, name, fpga), nullptr);
            const bool active_serial = scheme == 7 || scheme == 13 || scheme == 23 || scheme == 24;
            ASSERT_EQ(recorder.records().size(), 1u);
            EXPECT_EQ(recorder.records()[0].id, active_serial ? 20643u : 210009u);
            EXPECT_NE(recorder.records()[0].text.find(name), std::string::npos);
        }
    }
}

// A copy of a serial-flash mapping is a plain mapping: the user data lists
// 4-7 and the firmware block stay with the source.
TEST_F(FlashSelect, SerialFlashMappingCopiesAsAPlainMapping) {
    PGMIO_ASC_MAPPING asc(info.get());
    asc.add_page(MAP::PGMIO_MAIN, filled("page", 0, 2));
    std::vector<std::unique_ptr<BLOCK>> callers;
    for (uint32_t t = 4; t < 8; ++t) {
        callers.emplace_back(filled("user", 0, 2));
        asc.add_page(MAP::PGMIO_BLOCK_TYPE(t), callers.back().get());
    }
    BLOCK firmware(0, 0xFFFFFFFFu, nullptr, 8, 8, "CMF", 0, 0, false, false, false);
    asc.set_cmf_data_ptr(&firmware);
    const PGMIO_FLASH_MAPPING copy(static_cast<const PGMIO_FLASH_MAPPING&>(asc));
    EXPECT_EQ(typeid(copy), typeid(PGMIO_FLASH_MAPPING));
    EXPECT_EQ(copy.get_n_pages(MAP::PGMIO_MAIN), 1u);
    for (uint32_t t = 4; t < 8; ++t) EXPECT_EQ(copy.get_n_pages(MAP::PGMIO_BLOCK_TYPE(t)), 0u) << t;
    EXPECT_EQ(copy.get_cmf_data_ptr(), nullptr);
}

}  // namespace select_test
