// The shipped device database, as the device index sees it: every named
// family has a listed device, every named device, die and programming-control
// name that the library branches on is there, every device is found by its
// name, its first id code and its die, and every maker-provided device with
// programming-control data answers from its records.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "devinfo/devinfo.h"
#include "pgm_bit_array.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"

namespace shipped_devices_test {

namespace {

std::string lower_name(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Settings the tests switch on, cleared again.
class SETTINGS {
public:
    SETTINGS() { cfg_test_clear(); }
    ~SETTINGS() { cfg_test_clear(); }
    SETTINGS(const SETTINGS&) = delete;
    SETTINGS& operator=(const SETTINGS&) = delete;
    void on(const std::string& name) { cfg_test_set_value(name, "on"); }
};

bool is_named_family(int32_t f) { return f >= 1 && f <= 74 && f != 41 && f != 64; }

const std::deque<const ZOD_AVOICE*>& devices() { return ZOD_AVOICE_INDEX::get_device_list(); }

}  // namespace

TEST(ShippedDevices, EveryNamedFamilyHasAListedDeviceAndGenericHasItsRecord) {
    for (int32_t f = 1; f <= 73; ++f) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ENUM(f));
        EXPECT_EQ(d != nullptr, is_named_family(f)) << "family " << f;
        if (d) {
            EXPECT_EQ(d->get_user_family_type(), f);
        }
    }
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_GENERIC), nullptr);

    ZODAVO_DEV_INFO_MANAGER mgr(false, 0);
    const std::unique_ptr<ZODAVO_DEVICE_INFO> generic(mgr.get_db_by_family(DEV_FAMILY_GENERIC));
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->family, DEV_FAMILY_GENERIC);
}

TEST(ShippedDevices, EveryDeviceIsFoundByNameFirstIdCodeAndDie) {
    SETTINGS settings;
    settings.on("pgm_allow_cfi4g");
    settings.on("PGM_ALLOW_LCVQ128");
    ASSERT_FALSE(devices().empty());
    std::set<int32_t> dies_seen;
    for (const ZOD_AVOICE* d : devices()) {
        ASSERT_TRUE(d->is_brisko_provided()) << d->get_name();
        EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(d->get_name()), d) << d->get_name();
        ASSERT_NE(d->jtag_info(), nullptr) << d->get_name();
        // SYNNOJTAG is the one device shipped without JTAG identity (the
        // front end's file information must cope with it).
        if (d->get_name() != "SYNNOJTAG") {
            ASSERT_GE(d->jtag_info()->n_idcodes(), 1u) << d->get_name();
        }
        for (uint32_t i = 0; i < d->jtag_info()->n_idcodes(); ++i)
            EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(int(d->jtag_info()->idcode(i).value)), d)
                << d->get_name() << " id code " << i;
        // The first device of a die answers for it (LCV16 and LCVE16 share one).
        const ZOD_AVOICE* by_die = ZOD_AVOICE_INDEX::lookup_device(d->get_die_type());
        ASSERT_NE(by_die, nullptr) << d->get_name();
        EXPECT_EQ(by_die->get_die_type(), d->get_die_type());
        if (dies_seen.insert(d->get_die_type()).second) {
            EXPECT_EQ(by_die, d) << d->get_name();
        }
        // Its device information is its die's.
        ASSERT_NE(d->get_info(), nullptr);
        EXPECT_EQ(d->get_info()->die, d->get_die_type()) << d->get_name();
    }
}

TEST(ShippedDevices, NamedDevicesAreThereAndTwoAskForTheirSetting) {
    SETTINGS settings;
    const char* const names[] = {
        "LCVQ64",     "LCVQ256",   "LCVQ512",   "LCVQL1024",   "LCVQL2048",    "LCVQ32",       "MX25L256",
        "MX25L512",   "MT25QU01G", "MT25QU02G", "S25FL512Z",   "S25FL01GZ",    "CFI_8MB",      "CFI_256MB",
        "CFI_512MB",  "CFI_1GB",   "CFI_2GB",   "LCV1A",       "LCV1B",        "LCV2",         "LCV4",
        "LCV8",       "LCV16",     "LCVE16",    "LXR5316VT62", "LXR5316VWB300", "LX3PHN30KR262", "LX9VHN810BR83",
        "LX3V85",     "LX3V70B912G2ES", "MK8_NON_VR_ANALOG", "PGM_DUMMY_PART",
    };
    for (const char* name : names) EXPECT_NE(ZOD_AVOICE_INDEX::lookup_device(name), nullptr) << name;
    // Parts that programme as another device.
    ASSERT_NE(ZOD_AVOICE_INDEX::lookup_device("LX7VHN30KR262U8"), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("LX7VHN30KR262U8")->get_name(), "LX3PHN30KR262");
    ASSERT_NE(ZOD_AVOICE_INDEX::lookup_device("lx9vhn570br83c6"), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("lx9vhn570br83c6")->get_name(), "LX9VHN810BR83");

    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("CFI_4GB"), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("LCVQ128"), nullptr);
    settings.on("pgm_allow_cfi4g");
    settings.on("PGM_ALLOW_LCVQ128");
    ASSERT_NE(ZOD_AVOICE_INDEX::lookup_device("CFI_4GB"), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("CFI_4GB")->get_die_type(), 677);
    EXPECT_NE(ZOD_AVOICE_INDEX::lookup_device("LCVQ128"), nullptr);
}

TEST(ShippedDevices, NamedDiesAreThere) {
    const int32_t dies[] = {
        121,  100,  104,  108,  101,  112,  109,  150,  105,  106,  110,  113,  114,  670,  671,  672,  673,
        674,  677,  322,  323,  324,  1111, 1112, 1113, 1098, 1101, 1102, 1103, 1104, 1105, 714,  682,  683,
        700,  35,   36,   37,   1010, 1015, 1017, 1016, 1050, 1051, 1116, 1128, 1131, 1129, 1135, 1145, 18,
        19,   180,  195,  213,  236,  238,  240,  241,  243,  613,  618,
    };
    for (int32_t die : dies) EXPECT_NE(ZOD_AVOICE_INDEX::lookup_device(DEV_DEVICE_ENUM(die)), nullptr) << die;
    // The ES-named die of DRAVONIIGX.
    const ZOD_AVOICE* es = ZOD_AVOICE_INDEX::lookup_device(DEV_DEVICE_ENUM(241));
    ASSERT_NE(es, nullptr);
    EXPECT_NE(es->get_name().find("ES"), std::string::npos);
    // Debug names of the CALDRITH dies.
    std::set<std::string> debug_names;
    for (const DEVICEDB_DIE_ROW& row : devicedb_tables().dies) debug_names.insert(row.debug_name);
    EXPECT_TRUE(debug_names.count("CALDRITH5ES_A"));
    EXPECT_TRUE(debug_names.count("CALDRITH4ES_B"));
}

TEST(ShippedDevices, NamedProgrammingControlNamesAreCarried) {
    std::set<std::string> pcf;
    for (const ZOD_AVOICE* d : devices()) pcf.insert(d->get_pcf());
    for (const char* name : {"wendralv_gx25f", "wendralv_gt75f", "wendralv_e50f", "wendralv_sx50f",
                             "wendralv_d5_gt150f", "wendralv_gt300f", "wendralv_sx120f", "ot7", "ot6", "tk7",
                             "caldrith5es", "caldrith5es2"})
        EXPECT_TRUE(pcf.count(name)) << name;
    for (const ZOD_AVOICE* d : devices())
        if (d->get_family_type() == DEV_FAMILY_WENDRALV) {
            EXPECT_EQ(d->get_pcf().rfind("wendralv_", 0), 0u);
        }

    const ZOD_AVOICE* ot7 = nullptr;
    const ZOD_AVOICE* ot6 = nullptr;
    const ZOD_AVOICE* tk7 = nullptr;
    for (const ZOD_AVOICE* d : devices()) {
        if (d->get_pcf() == "ot7") ot7 = d;
        if (d->get_pcf() == "ot6") ot6 = d;
        if (d->get_pcf() == "tk7") tk7 = d;
    }
    ASSERT_TRUE(ot7 && ot6 && tk7);
    EXPECT_EQ(ot7->get_max_supported_hky_files(), 5u);
    EXPECT_EQ(ot6->get_max_supported_hky_files(), 3u);
    EXPECT_EQ(tk7->get_family_type(), DEV_FAMILY_TESKAR);
    EXPECT_EQ(tk7->get_max_supported_hky_files(), 1u);
}

TEST(ShippedDevices, MakerDevicesAnswerFromTheirRecords) {
    for (const ZOD_AVOICE* d : devices()) {
        const std::string& pcf = d->get_pcf();
        const PGM_BIT_ARRAY* bypass = d->instr(BYPASS);
        ASSERT_NE(bypass, nullptr) << d->get_name();
        ASSERT_EQ(bypass->n_bits(), d->ir_length()) << d->get_name();
        for (uint32_t b = 0; b < bypass->n_bits(); ++b) EXPECT_TRUE((*bypass)[b]) << d->get_name() << " bit " << b;
        if (pcf == "NONE") continue;
        const std::vector<PGMIO_PCF_FILE_INFO*>* records = d->get_pcf_info()->get_pcf_file_info(pcf);
        ASSERT_NE(records, nullptr) << d->get_name();
        ASSERT_FALSE(records->empty()) << d->get_name();
        const uint32_t mask = records->front()->get_prog_mode_mask();
        for (int32_t s = 0; s < PGMIO_CONFIG_SCHEME_COUNT; ++s)
            EXPECT_EQ(d->is_config_scheme_supported(PGMIO_CONFIG_SCHEME(s)), ((mask >> (s % 32)) & 1) != 0)
                << d->get_name() << " scheme " << s;
        if (d->get_family_type() == DEV_FAMILY_ASC) {
            EXPECT_NE(records->front()->get_asc_info(), nullptr) << d->get_name();
        }
        // A device with records of its own answers its software id from them;
        // devices that borrow another device's records (same PCF name) keep
        // their own POF id.
        if (d->get_n_swids() == 0 && !d->get_fbgen_flow() && pcf == lower_name(d->get_name())) {
            EXPECT_EQ(d->get_swid(0), d->get_pof_id()) << d->get_name();  // the records' device id
        }
    }
}

TEST(ShippedDevices, FlowsAndEngineeringSamplesFollowTheirFamilies) {
    SETTINGS settings;
    for (const ZOD_AVOICE* d : devices()) {
        const int32_t f = d->get_family_type();
        // fbgen families; WENDRAL10GX keeps the conversion engine as its
        // default.
        const bool fbgen = f == 23 || f == 28 || f == 49 || f == 51 || f == 63;
        EXPECT_EQ(d->get_fbgen_flow(), fbgen) << d->get_name();
        EXPECT_EQ(d->get_family_pcf() != "NONE", fbgen || f == 15) << d->get_name();
    }
    const ZOD_AVOICE* es = ZOD_AVOICE_INDEX::lookup_device("RENDLED3ES");
    ASSERT_NE(es, nullptr);
    EXPECT_TRUE(es->test_part_trait(DEV_PART_TRAIT_ENUM(14)));
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_ES("RENDLED3ES"));
    EXPECT_EQ(PGM_NAME_INFO::remove_es_syntax("RENDLED3ES"), "RENDLED3");
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_PROD("RENDLED3"));
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_LCVE("LCVE16"));
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_LCV("LCV16"));
    for (const char* name : {"MARROWICKAES", "MARROWICKBES", "MK8_NON_VR_ANALOG", "LX3V70B912G2ES"})
        EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_ES(name)) << name;
    const ZOD_AVOICE* lnq = ZOD_AVOICE_INDEX::lookup_device(DEV_DEVICE_ENUM(1050));
    ASSERT_NE(lnq, nullptr);
    EXPECT_EQ(lnq->jtag_info()->n_idcodes(), 2u);
    EXPECT_EQ(lnq->jtag_info()->idcode(1).value, lnq->jtag_info()->idcode(0).value + (128u << 12));
}

TEST(ShippedDevices, SampleUserDeviceFileJoinsAfterTheParts) {
    SETTINGS settings;
    cfg_test_set_value("user_defined_device_file", VELLUM_SOURCE_DIR "/data/samples/user_devices.txt");
    ZOD_AVOICE_INDEX::unload();
    const size_t n = devices().size();
    ASSERT_GE(n, 3u);
    const ZOD_AVOICE* cpld = devices()[n - 3];
    EXPECT_EQ(cpld->get_name(), "MYCPLD");
    EXPECT_FALSE(cpld->is_brisko_provided());
    EXPECT_EQ(cpld->get_family_type(), DEV_FAMILY_GENERIC);
    EXPECT_EQ(cpld->ir_length(), 8u);
    EXPECT_TRUE(cpld->jtag_info()->allow_none());
    EXPECT_EQ(cpld->jtag_info()->idcode(0), (PGM_IDCODE{0x0A01B0DD, 0x0FFFFFFF}));
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(0x1A01B0DD), cpld);  // the mask leaves out the version
    const ZOD_AVOICE* bridge = devices()[n - 2];
    EXPECT_EQ(bridge->get_name(), "MYBRIDGE");
    EXPECT_FALSE(bridge->jtag_info()->allow_none());
    EXPECT_EQ(bridge->jtag_info()->n_idcodes(), 2u);
    const ZOD_AVOICE* tap = devices()[n - 1];
    EXPECT_EQ(tap->get_name(), "MYTAP");
    EXPECT_EQ(tap->ir_length(), 5u);
    EXPECT_EQ(tap->jtag_info()->n_idcodes(), 0u);
    ZOD_AVOICE_INDEX::unload();
}

// The flashes whose images the JTAG engine copies size them from the first
// record's data field: each has one, so the bit count is answered rather
// than thrown for.
TEST(ShippedDevices, EngineFlashRecordsCarryTheirSize) {
    struct CASE {
        const char* name;
        uint64_t bits;
    };
    const CASE cases[] = {{"SYNASC64K", 65536}, {"SYNASC4K", 131072}, {"SDMMCD1", 524288}};
    for (const CASE& c : cases) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(c.name);
        ASSERT_NE(d, nullptr) << c.name;
        const std::vector<PGMIO_PCF_FILE_INFO*>* records = d->get_pcf_info()->get_pcf_file_info(d->get_pcf());
        ASSERT_NE(records, nullptr) << c.name;
        ASSERT_FALSE(records->empty()) << c.name;
        uint64_t bits = 0;
        EXPECT_NO_THROW(bits = records->front()->get_device_bit_count(true)) << c.name;
        EXPECT_EQ(bits, c.bits) << c.name;
    }
}

}  // namespace shipped_devices_test
