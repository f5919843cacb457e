// The synthetic devices that the object-file code and its tests rely on:
// their tag lists are well formed and together name every tag the container
// writer writes, and the records carry the values the family rules read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace object_file_devices_test {

namespace {

const char* const kinds[] = {"sof", "pof", "jic", "msf", "pmsf", "psm"};

const std::vector<PGMIO_PCF_FILE_INFO*>& records_of(const char* name) {
    static const std::vector<PGMIO_PCF_FILE_INFO*> none;
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    if (!d || !d->get_pcf_info() || !d->get_pcf_info()->is_pcf_file_info_exists(d->get_pcf())) return none;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = d->get_pcf_info()->get_pcf_file_info(d->get_pcf());
    return records ? *records : none;
}

}  // namespace

TEST(ObjectFileDevices, TagListsEndInOneTerminatorAndCoverEveryWrittenTag) {
    const std::set<uint16_t> written = {1,  2,  3,  5,  8,  17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                        30, 31, 32, 33, 34, 35, 36, 37, 38, 41, 42, 44, 45, 46, 47, 48, 49,
                                        50, 51, 52, 53, 56, 57, 63, 64};
    std::set<uint16_t> seen;
    std::set<std::string> kinds_seen;
    for (const char* name : {"SYNIMG16", "SYNIMG32", "SYNIMG64", "SYNDIE121", "SYNBAFLOW", "SYNUFMDATA", "SYNUFMSEC",
                             "SYNHUGE", "SYNASC1K", "SYNMRW", "SYNRND", "SYNCFI"}) {
        const auto& records = records_of(name);
        ASSERT_FALSE(records.empty()) << name;
        for (const PGMIO_PCF_FILE_INFO* r : records)
            for (const char* kind : kinds) {
                const PGMIO_PTAG_LIST list = r->get_ptag_list(kind);
                if (list.empty()) continue;
                kinds_seen.insert(kind);
                EXPECT_EQ(list.back(), 8) << name << " " << kind;
                for (size_t i = 0; i + 1 < list.size(); ++i) EXPECT_NE(list[i], 8) << name << " " << kind;
                for (uint16_t tag : list) {
                    EXPECT_TRUE(written.count(tag)) << name << " " << kind << " tag " << tag;
                    seen.insert(tag);
                }
            }
    }
    EXPECT_EQ(seen, written);
    EXPECT_EQ(kinds_seen.size(), 6u);
}

TEST(ObjectFileDevices, RecordsCarryWhatTheFamilyRulesRead) {
    // The 2^32-bit device and its two CRAM_DATA entries.
    const auto& huge = records_of("SYNHUGE");
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0]->get_device_bit_count(true), uint64_t(1) << 32);
    const PGMIO_PTAG_LIST sof = huge[0]->get_ptag_list("sof");
    EXPECT_EQ(std::count(sof.begin(), sof.end(), uint16_t(17)), 2);

    // User-code bits of families 48 and 69: 32 entries (the build refuses
    // any other count); their second record serves SRAM object files.
    auto count67 = [](const PGMIO_PCF_FILE_INFO* r) {
        int n = 0;
        for (const PGMIO_PCF_OPTIONS* o : *r->get_options_list()) n += o->m_option == 67 && o->m_size == 1;
        return n;
    };
    for (const char* name : {"SYNOLVV", "SYNRND", "SYNRND31"}) {
        const auto& r = records_of(name);
        ASSERT_EQ(r.size(), 2u) << name;
        ASSERT_NE(r[0]->get_options_list(), nullptr) << name;
        EXPECT_EQ(count67(r[0]), 32) << name;
        EXPECT_FALSE(r[1]->get_ptag_list("sof").empty()) << name;
        EXPECT_TRUE(r[0]->get_ptag_list("sof").empty()) << name;
    }

    // Active-serial devices with and without flag 0x1000.
    ASSERT_FALSE(records_of("SYNASC1K").empty());
    ASSERT_FALSE(records_of("SYNASC1KN").empty());
    EXPECT_NE(records_of("SYNASC1K")[0]->get_asc_info()->m_asc_info & 0x1000, 0u);
    EXPECT_EQ(records_of("SYNASC1KN")[0]->get_asc_info()->m_asc_info & 0x1000, 0u);

    // The MEAB device has frame constants and a 5-bit column run.
    const auto& rilk = records_of("SYNRILK");
    ASSERT_FALSE(rilk.empty());
    ASSERT_NE(rilk[0]->get_f2p_constants(), nullptr);
    EXPECT_EQ(rilk[0]->get_f2p_constants()->m_frame_bits, 16u);
    ASSERT_NE(rilk[0]->get_eram_locations(), nullptr);
    EXPECT_EQ(rilk[0]->get_eram_locations()[0].m_col_size, 5);

    // Device information flags.
    const ZOD_AVOICE* ba = ZOD_AVOICE_INDEX::lookup_device("SYNBAFLOW");
    const ZOD_AVOICE* ufm_data = ZOD_AVOICE_INDEX::lookup_device("SYNUFMDATA");
    const ZOD_AVOICE* ufm_sec = ZOD_AVOICE_INDEX::lookup_device("SYNUFMSEC");
    ASSERT_TRUE(ba && ufm_data && ufm_sec);
    EXPECT_TRUE(ba->get_info()->support_ba_flow);
    EXPECT_TRUE(ufm_data->get_info()->ufm_data_only);
    EXPECT_FALSE(ufm_sec->get_info()->ufm_data_only);
    ASSERT_NE(ZOD_AVOICE_INDEX::lookup_device("SYNDIE121"), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("SYNDIE121")->get_die_type(), 121);
}

// The container writer writes a JTAG_USER packet as wide as the record's
// user-code bytes (1 or 4) and stops with an internal error on any other
// width: every record whose tag list holds the packet must say its width.
TEST(ObjectFileDevices, EveryRecordWritingTheUserCodeSaysItsWidth) {
    size_t checked = 0;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list()) {
        for (const PGMIO_PCF_FILE_INFO* r : records_of(device->get_name().c_str()))
            for (const char* kind : kinds) {
                const PGMIO_PTAG_LIST list = r->get_ptag_list(kind);
                if (std::find(list.begin(), list.end(), uint16_t(19)) == list.end()) continue;
                ++checked;
                const PGMIO_JTAG_CONSTANTS* jtag = r->get_jtag_constants();
                ASSERT_NE(jtag, nullptr) << device->get_name() << " " << kind;
                EXPECT_TRUE(jtag->m_jtag_user_code_bytes == 1 || jtag->m_jtag_user_code_bytes == 4)
                    << device->get_name() << " " << kind << ": " << jtag->m_jtag_user_code_bytes;
            }
    }
    EXPECT_GT(checked, 0u);
}

// The main-road device: an older-family frame-based FPGA whose active-serial
// road needs no setting and never reaches the discontinued LCV16 (the
// family's default for the other schemes), and whose default flash is an
// active-serial device of the index (brenna's -o device=auto shows that it
// holds the image: tests/kvt/e2e_generate_test.cpp).
TEST(ObjectFileDevices, MainRoadDeviceReachesAnActiveSerialFlashOfItsOwn) {
    const ZOD_AVOICE* road = ZOD_AVOICE_INDEX::lookup_device("SYNROAD");
    ASSERT_NE(road, nullptr);
    EXPECT_EQ(road->get_family_type(), static_cast<DEV_FAMILY_ENUM>(6));
    EXPECT_FALSE(road->get_fbgen_flow());
    for (int32_t scheme : {0, 6, 7, 13})
        EXPECT_TRUE(road->is_config_scheme_supported(PGMIO_CONFIG_SCHEME(scheme))) << scheme;
    EXPECT_TRUE(road->get_info()->support_asc);
    EXPECT_TRUE(road->get_info()->support_asc_ini.empty());
    EXPECT_EQ(road->get_info()->required_asc_density_mbit, 0u);

    const auto& records = records_of("SYNROAD");
    ASSERT_FALSE(records.empty());
    std::string flash;
    records.front()->get_default_cfg_dev(road->get_family_type(), PGMIO_CONFIG_SCHEME(7), &flash);
    EXPECT_EQ(flash, "SYNASC4K");
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(flash);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_family_type(), static_cast<DEV_FAMILY_ENUM>(10));
    for (int32_t scheme : {7, 13})
        EXPECT_TRUE(device->is_config_scheme_supported(PGMIO_CONFIG_SCHEME(scheme))) << scheme;
}

}  // namespace object_file_devices_test
