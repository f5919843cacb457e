// partnames and devicedb answers of the shipped database that the JTAG
// engine reads: the family debug names, the part-enumeration bounds and the
// subdevice id codes of the engine devices. (Fixture tables:
// devicedb_tables_test.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "devicedb/devicedb.h"
#include "devicedb/devicedb_tables.h"
#include "devinfo/devinfo.h"
#include "partnames/partnames.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"

namespace partnames_test {

// Every family value from 0 to 74 has its name in the family table; 0, 41
// and 64 have none, nor has any value past the table.
TEST(Partnames, FamilyDebugStringsOfTheShippedTable) {
    static const char* const names[] = {
        "", "GORRAN1K", "YLVER20K", "YLVER20KC", "YLVER20KE", "YLVERII", "DUNMIREL", "ORMANDIIGZ", "ORMANDV",
        "ORMANDVGZ", "ASC", "SELTROVE", "OVANTH", "BS", "RILK", "WENDRAL10GX", "WENDRAL10LP", "WENDRALII",
        "WENDRALIVE", "WENDRALV", "MEVO", "DEVICE_EMULATOR", "DEVICE_HARDWARE", "YSSELTARN", "EMBEDDED_PROCESSOR",
        "LCV1", "LCV2", "FERROW_ARM", "ORVELTARN", "ORVELTARN_EMULATOR", "FLASH_LOGIC", "TRENN10K", "TRENN10KA",
        "TRENN10KB", "TRENN10KE", "TRENN6K", "TRENN8000", "LOMAST", "UBX", "UBXIV", "KOVAR_CFI", "", "OLVAN3000A",
        "OLVAN7000A", "OLVAN7000AE", "OLVAN7000B", "OLVAN7000S", "OLVAN9000", "OLVANV", "TESKAR", "TESKAR_EMULATOR",
        "CALDRITH", "PERIPHERY", "PGM_DUMMY_FAMILY", "PGM_EOL_FAMILY", "MAZRIN", "SDMMC", "SOC_HPS", "FENNICK",
        "DRAVONUB", "DRAVONIIGX", "DRAVONIIGXLITE", "DRAVONV", "ESTRINTARN", "", "DRUVAN", "LNQ", "OSPEL", "VINTRY",
        "RENDLE", "GALLOCH", "VIRTUAL_JTAG_TAP", "USTREL", "MARROWICK", "GENERIC",
    };
    static_assert(std::size(names) == 75);
    for (int32_t f = 0; f < 75; ++f) EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_ENUM(f)), names[f]) << f;
    for (const int32_t f : {75, 76, 1000, -1}) EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_ENUM(f)), "") << f;
}

// Every part the builder numbers lies strictly between DEV_PART_GENERIC and
// DEV_PART_MAX; DEV_PART_INVALID names none.
TEST(Partnames, PartEnumerationsLieBelowTheBound) {
    EXPECT_EQ(DEV_PART_INVALID, -1);
    EXPECT_EQ(DEV_PART_GENERIC, 0);
    const DEVICEDB_TABLES& tables = devicedb_tables();
    ASSERT_FALSE(tables.parts.empty());
    EXPECT_LT(int64_t(tables.parts.back().value), int64_t(DEV_PART_MAX));
    EXPECT_EQ(dstr_get_user_string(DEV_PART_INVALID), "");
    EXPECT_EQ(dstr_get_user_string(DEV_PART_MAX), "");
}

// The engine devices: ORVELTARND3 has two id codes of its own and a part with
// a subdevice id code; the landed ones have neither subdevice code nor
// padding except ORVELTARND1's 8 pad bits.
TEST(Partnames, ShippedEngineDevices) {
    struct CASE {
        const char* name;
        uint32_t subdevice_code, subdevice_mask, pad_bits;
        int32_t family;
        const char* pcf;
    };
    const CASE cases[] = {
        {"ORVELTARND1", 0, 0, 8, 28, "ot7"},
        {"ORVELTARND2", 0, 0, 0, 28, "ot6"},
        {"ORVELTARND3", 0x0362E0DDu, 0x0FFFFFFFu, 0, 28, "ot6"},
        {"TESKARD1", 0, 0, 0, 49, "tk7"},
    };
    const DEV_PART_MANAGER parts;
    for (const CASE& c : cases) {
        const DEV_PART_ENUM part = parts.get_part_enum_by_string(c.name);
        ASSERT_GT(part, DEV_PART_GENERIC) << c.name;
        EXPECT_EQ(parts.get_subdevice_id_code_of(part), c.subdevice_code) << c.name;
        EXPECT_EQ(parts.get_subdevice_id_mask_of(part), c.subdevice_mask) << c.name;
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.name);
        ASSERT_NE(device, nullptr) << c.name;
        EXPECT_EQ(device->get_info()->uni_engine_pad_bits, c.pad_bits) << c.name;
        EXPECT_EQ(device->get_user_family_type(), c.family) << c.name;
        EXPECT_EQ(device->get_pcf(), c.pcf) << c.name;
    }
    const ZOD_AVOICE* d3 = ZOD_AVOICE_INDEX::lookup_device("ORVELTARND3");
    ASSERT_NE(d3, nullptr);
    ASSERT_EQ(d3->jtag_info()->n_idcodes(), 2u);
    EXPECT_EQ(d3->jtag_info()->idcode(0).value, 0x0362C0DDu);
    EXPECT_EQ(d3->jtag_info()->idcode(1).value, 0x0362D0DDu);
    EXPECT_NE(d3->get_die_type(), ZOD_AVOICE_INDEX::lookup_device("ORVELTARND2")->get_die_type());
}

}  // namespace partnames_test
