// The usage-report record: start values, the bounded name copies, the scheme
// clamp and names, and the packed device records it owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pgmio_ccf_export.h"

namespace murmel_data_test {

namespace {

// The one record is process-wide: every test starts from the values a new
// record has (the queue's records are deleted by the record at exit).
class MurmelData : public ::testing::Test {
protected:
    void SetUp() override {
        data = PGMIO_MURMEL_DATA::get_instance();
        data->set_cfg_device_name(nullptr);
        data->set_config_scheme(PGMIO_CS_ILLEGAL);
        data->set_page_number(0);
        data->set_successful_conversion(false);
        data->set_advanced_options(false);
    }
    PGMIO_MURMEL_DATA* data = nullptr;
};

// Not a fixture test: the fixture resets the fields, and this asserts what
// the record holds before anybody touched it. CTest runs each test in its own
// process, so get_instance makes the record here.
TEST(MurmelDataStart, NewRecordStartsUnsetAndIsOneRecord) {
    PGMIO_MURMEL_DATA* data = PGMIO_MURMEL_DATA::get_instance();
    EXPECT_EQ(data, PGMIO_MURMEL_DATA::get_instance());
    EXPECT_STREQ(data->get_cfg_device_name(), "");
    EXPECT_EQ(data->get_config_scheme(), PGMIO_CS_ILLEGAL);
    EXPECT_STREQ(data->get_config_scheme_str(), "");
    EXPECT_EQ(data->get_page_number(), 0u);
    EXPECT_FALSE(data->get_successful_conversion());
    EXPECT_FALSE(data->get_advanced_options());
    EXPECT_EQ(data->get_n_devices(), 0u);
}

TEST_F(MurmelData, DeviceNameKeepsAtMost31CharactersAndNoneForNothing) {
    struct CASE {
        const char* what;
        const char* name;
        std::string stored;
    };
    const std::string forty(40, 'D');
    const std::string thirty_one(31, 'E');
    const CASE cases[] = {
        {"plain", "SYNIMG16", "SYNIMG16"},
        {"40 characters", forty.c_str(), std::string(31, 'D')},
        {"exactly 31", thirty_one.c_str(), thirty_one},
        {"empty", "", "None"},
        {"null", nullptr, "None"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        data->set_cfg_device_name("PREVIOUS_LONGER_NAME_OF_DEVICE");
        data->set_cfg_device_name(c.name);
        EXPECT_EQ(std::string(data->get_cfg_device_name()), c.stored);
    }
}

TEST_F(MurmelData, SchemesOutsideTheTableAreStoredAsNotSet) {
    struct CASE {
        int32_t scheme;
        PGMIO_CONFIG_SCHEME stored;
        const char* name;
    };
    const CASE cases[] = {
        {0, PGMIO_CS_1BIT_PASSIVE_SERIAL, "1-bit Passive Serial"},
        {7, static_cast<PGMIO_CONFIG_SCHEME>(7), "Active Serial"},
        {24, static_cast<PGMIO_CONFIG_SCHEME>(24), "SDMMC x8"},
        {25, PGMIO_CS_ILLEGAL, ""},
        {30, PGMIO_CS_ILLEGAL, ""},
        {-1, PGMIO_CS_ILLEGAL, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.scheme);
        data->set_config_scheme(static_cast<PGMIO_CONFIG_SCHEME>(c.scheme));
        EXPECT_EQ(data->get_config_scheme(), c.stored);
        EXPECT_STREQ(data->get_config_scheme_str(), c.name);
    }
}

TEST_F(MurmelData, DeviceRecordsPackEightFlagsAndStayWithTheRecord) {
    const size_t before = data->get_n_devices();
    auto* first = new PGMIO_MURMEL_DATA::DEVICE_DATA;
    PGMIO_MURMEL_DATA::fill_device_record(first, "ABC25", true, false, true, true, false, false, false, false);
    auto* second = new PGMIO_MURMEL_DATA::DEVICE_DATA;
    PGMIO_MURMEL_DATA::fill_device_record(second, nullptr, false, false, false, false, false, false, false, true);
    data->get_device_data_list()->push_back(first);
    data->get_device_data_list()->push_back(second);

    EXPECT_EQ(sizeof(PGMIO_MURMEL_DATA::DEVICE_DATA), 33u);
    EXPECT_STREQ(first->m_device_name, "ABC25");
    EXPECT_EQ(first->m_flags, 0x0Du);
    EXPECT_STREQ(second->m_device_name, "None");
    EXPECT_EQ(second->m_flags, 0x80u);
    EXPECT_EQ(data->get_n_devices(), before + 2);

    data->set_page_number(3);
    data->set_successful_conversion(true);
    data->set_advanced_options(true);
    EXPECT_EQ(data->get_page_number(), 3u);
    EXPECT_TRUE(data->get_successful_conversion());
    EXPECT_TRUE(data->get_advanced_options());
}

}  // namespace

}  // namespace murmel_data_test
