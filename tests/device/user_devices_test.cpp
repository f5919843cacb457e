// User-defined devices of the device index: adding with the duplicate and
// MULTIPLE rules, definitions in the JTAG server (duplicates, refusals that
// leave the server as it was, devices without id codes), the one-time merge
// of the server's devices, editing, removing and configuration devices made
// on request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device_tables_fixture.h"
#include "pgmio_device_export.h"
#include "support/test_support.h"

namespace user_devices_test {

using device_tables::DB_ROOT;
using device_tables::device_line;
using test_support::internal_error;

namespace {

class UserDevices : public device_tables::INDEX_TEST {
protected:
    void SetUp() override {
        INDEX_TEST::SetUp();
        device_tables::TABLES tables;
        tables.families = {{8, "ORMANDV", {}}, {40, "KOVAR_CFI", {}}};
        tables.dies = {{2008, 8}, {672, 40}};
        m_root = std::make_unique<DB_ROOT>(device_line("CFI_1GB", 672, 40) +
                                               device_line("PARTDEV", 2008, 8, "NONE", {{"0x0000F00F", "0xFFFFFFFF"}}),
                                           tables);
    }

    static size_t count_named(const std::string& name) {
        size_t n = 0;
        for (const ZOD_AVOICE* d : ZOD_AVOICE_INDEX::get_device_list())
            if (d->get_name() == name) ++n;
        return n;
    }
    static const ZOD_AVOICE* last_device() { return ZOD_AVOICE_INDEX::get_device_list().back(); }
    static PGM_JTAG_INFO* identity(uint32_t code) { return new PGM_JTAG_INFO(8, code, 0xFFFFFFFF, 0, 0, 0); }
    static std::string name_of(int code) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(code);
        return d ? d->get_name() : "<null>";
    }

    std::unique_ptr<DB_ROOT> m_root;
};

TEST_F(UserDevices, DuplicateNamesAreRefusedIgnoringCaseAndTheirIdentityIsReleased) {
    auto* first = new PGM_JTAG_INFO(8, true, 0, 0, 0);
    first->add_idcode(0x1234, 0xFFFF);
    ZOD_AVOICE_INDEX::add_user_device("MyDev", first);
    const ZOD_AVOICE* d = last_device();
    EXPECT_EQ(d->get_name(), "MyDev");  // its case kept
    EXPECT_EQ(d->jtag_info(), first);
    EXPECT_EQ(d->get_family_type(), DEV_FAMILY_GENERIC);
    EXPECT_FALSE(d->is_brisko_provided());

    // Each refused identity is deleted by the index (the leak checker would
    // report it otherwise).
    ZOD_AVOICE_INDEX::add_user_device("MYDEV", identity(1));
    ZOD_AVOICE_INDEX::add_user_device("mydev", identity(2));
    ZOD_AVOICE_INDEX::add_user_device("cfi_1gb", identity(3));
    EXPECT_EQ(prompts(), (std::vector<std::string>{"Device name MYDEV already exists",
                                                   "Device name mydev already exists",
                                                   "Device name cfi_1gb already exists"}));
    EXPECT_EQ(count_named("MyDev") + count_named("MYDEV") + count_named("mydev"), 1u);
    EXPECT_TRUE(ZOD_AVOICE_INDEX::check_for_duplicate_name("mYdEv"));
    EXPECT_FALSE(ZOD_AVOICE_INDEX::check_for_duplicate_name("MyDev2"));
}

TEST_F(UserDevices, MultipleIsIgnoredSilentlyOnlyWhenSpelledExactly) {
    ZOD_AVOICE_INDEX::add_user_device("MULTIPLE", identity(1));
    ZOD_AVOICE_INDEX::add_user_device("MULTIPLE", identity(2));
    EXPECT_TRUE(prompts().empty());
    EXPECT_EQ(count_named("MULTIPLE"), 1u);
    ZOD_AVOICE_INDEX::add_user_device("multiple", identity(3));
    EXPECT_EQ(prompts(), std::vector<std::string>{"Device name multiple already exists"});
}

TEST_F(UserDevices, ServerDefinitionStoresComplementedMasksAndEveryIdCode) {
    const uint32_t codes[] = {0x1001, 0x2001};
    const uint32_t masks[] = {0xFFFF0FFF, 0xFFFFFFFF};
    ASSERT_TRUE(ZOD_AVOICE_INDEX::define_jtag_server_device("srvA", 6, 2, codes, masks));
    const ZOD_AVOICE* d = last_device();
    EXPECT_EQ(d->get_name(), "SRVA");
    EXPECT_EQ(d->ir_length(), 6u);
    ASSERT_EQ(d->jtag_info()->n_idcodes(), 2u);
    EXPECT_EQ(d->jtag_info()->idcode(0), (PGM_IDCODE{0x1001, 0xFFFF0FFF}));
    EXPECT_EQ(d->jtag_info()->idcode(1), (PGM_IDCODE{0x2001, 0xFFFFFFFF}));

    const auto server = bji_test_defined_devices();
    ASSERT_EQ(server.size(), 2u);
    EXPECT_EQ(server[0].idcode, 0x1001u);
    EXPECT_EQ(server[0].mask, 0x0000F000u);
    EXPECT_EQ(server[0].ir_length, 6);
    EXPECT_EQ(server[0].name, "SRVA");
    EXPECT_EQ(server[1].mask, 0u);

    EXPECT_EQ(name_of(0x2001), "SRVA");
    EXPECT_EQ(name_of(0xB001), "SRVA");  // bits outside the first mask are free
    EXPECT_TRUE(prompts().empty());
}

TEST_F(UserDevices, ServerDefinitionOfANameTheLookupSynthesisesIsADuplicate) {
    const size_t before = ZOD_AVOICE_INDEX::get_device_list().size();
    const uint32_t code = 0x3001, mask = 0xFFFFFFFF;
    EXPECT_TRUE(ZOD_AVOICE_INDEX::define_jtag_server_device("qspi_512mb*2", 8, 1, &code, &mask));
    EXPECT_EQ(prompts(), std::vector<std::string>{"Device name QSPI_512MB*2 already exists"});
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_device_list().size(), before);
    EXPECT_EQ(bji_test_call_count(BJI_CALL::DEFINE), 0u);
}

TEST_F(UserDevices, ServerRefusalAddsNothingAndUndoesTheCallsOwnDefinitions) {
    bji_test_preload({{0x7777, 0, 4, "EARLIER"}});
    bji_test_inject_error(BJI_CALL::DEFINE, 2, 77);
    const uint32_t codes[] = {0x4001, 0x4003, 0x4005};
    const uint32_t masks[] = {0x0FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const size_t before = ZOD_AVOICE_INDEX::get_device_list().size();

    EXPECT_FALSE(ZOD_AVOICE_INDEX::define_jtag_server_device("bad", 8, 3, codes, masks));
    EXPECT_EQ(prompts(), std::vector<std::string>{
                             "Can't add user-defined device to JTAG server -- internal error code 77 occurred"});
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_device_list().size(), before);
    EXPECT_EQ(name_of(0x4001), "<null>");

    // The first code was undone with the mask as the server holds it; what
    // others defined stays.
    const auto server = bji_test_defined_devices();
    ASSERT_EQ(server.size(), 1u);
    EXPECT_EQ(server[0].name, "EARLIER");
    const auto log = bji_test_call_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].call, BJI_CALL::UNDEFINE);
    EXPECT_EQ(log[2].args.idcode, 0x4001u);
    EXPECT_EQ(log[2].args.mask, 0xF0000000u);
    EXPECT_EQ(log[2].answer, BJI_OK);
}

TEST_F(UserDevices, ServerDefinitionWithoutIdCodesStillHasAnIdentity) {
    ASSERT_TRUE(ZOD_AVOICE_INDEX::define_jtag_server_device("noids", 5, 0, nullptr, nullptr));
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("NOIDS");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->jtag_info(), nullptr);
    EXPECT_EQ(d->ir_length(), 5u);
    EXPECT_EQ(d->jtag_info()->n_idcodes(), 0u);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(0), nullptr);
    EXPECT_EQ(bji_test_call_count(BJI_CALL::DEFINE), 0u);

    const uint32_t code = 1;
    EXPECT_EQ(internal_error([&] { ZOD_AVOICE_INDEX::define_jtag_server_device("x", 5, 1, nullptr, &code); }),
              "idcodes != NULL");
    EXPECT_EQ(internal_error([&] { ZOD_AVOICE_INDEX::define_jtag_server_device("y", 5, 1, &code, nullptr); }),
              "mask != NULL");
}

TEST_F(UserDevices, ServerDevicesAreMergedOnceAndSameNamesShareOneDevice) {
    ZOD_AVOICE_INDEX::add_user_device("EARLY", identity(0x9009));
    bji_test_preload({{0x11, 0xFFFFFF00, 4, "TWIN"},
                      {0x22, 0xFFFF0000, 4, "TWIN"},
                      {0xF00F, 0, 10, "PARTDEV"},
                      {0x33, 0, 7, "EARLY"}});
    ZOD_AVOICE_INDEX::get_user_device_list();

    ASSERT_EQ(count_named("TWIN"), 1u);
    const ZOD_AVOICE* twin = ZOD_AVOICE_INDEX::lookup_device("TWIN");
    ASSERT_EQ(twin->jtag_info()->n_idcodes(), 2u);
    EXPECT_EQ(twin->jtag_info()->idcode(0), (PGM_IDCODE{0x11, 0xFF}));
    EXPECT_EQ(twin->jtag_info()->idcode(1), (PGM_IDCODE{0x22, 0xFFFF}));
    EXPECT_EQ(twin->ir_length(), 4u);
    EXPECT_EQ(name_of(0x7711), "TWIN");
    EXPECT_EQ(name_of(0x990022), "TWIN");  // the merged second code is looked up too

    // Devices from before the merge are not merged into: a separate device.
    EXPECT_EQ(count_named("PARTDEV"), 2u);
    EXPECT_FALSE(last_device()->is_brisko_provided());
    EXPECT_EQ(count_named("EARLY"), 2u);
    EXPECT_TRUE(prompts().empty());

    ZOD_AVOICE_INDEX::get_user_device_list();
    EXPECT_EQ(bji_test_call_count(BJI_CALL::GET_DEFINED), 2u);  // count, then records; once
}

TEST_F(UserDevices, ServerThatDoesNotListIsNotAskedAgain) {
    bji_test_preload({{0x11, 0, 4, "LOST"}});
    bji_test_inject_error(BJI_CALL::GET_DEFINED, 1, 5);
    ZOD_AVOICE_INDEX::get_user_device_list();
    ZOD_AVOICE_INDEX::get_user_device_list();
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("LOST"), nullptr);
    EXPECT_EQ(bji_test_call_count(BJI_CALL::GET_DEFINED), 1u);
}

TEST_F(UserDevices, EditingReplacesTheDeviceAtTheEndAndRemovingTakesItOut) {
    ZOD_AVOICE_INDEX::add_user_device("EDITME", identity(0x5005));
    ZOD_AVOICE_INDEX::add_user_device("OTHER", identity(0x7007));
    const ZOD_AVOICE* old = ZOD_AVOICE_INDEX::lookup_device("EDITME");
    ASSERT_NE(old, nullptr);

    ZOD_AVOICE_INDEX::edit_user_device(old, "Edited", identity(0x6006));
    EXPECT_EQ(last_device()->get_name(), "Edited");
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("EDITME"), nullptr);
    EXPECT_EQ(name_of(0x5005), "<null>");
    EXPECT_EQ(name_of(0x6006), "Edited");
    EXPECT_EQ(name_of(0x7007), "OTHER");

    ZOD_AVOICE_INDEX::remove_user_device(ZOD_AVOICE_INDEX::lookup_device("OTHER"));
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("OTHER"), nullptr);
    EXPECT_EQ(name_of(0x7007), "<null>");
    EXPECT_EQ(name_of(0x6006), "Edited");

    // Devices of the parts list are neither edited nor removed; the identity
    // handed to a refused edit is released all the same.
    const ZOD_AVOICE* maker = ZOD_AVOICE_INDEX::lookup_device("PARTDEV");
    EXPECT_EQ(internal_error([&] { ZOD_AVOICE_INDEX::edit_user_device(maker, "X", identity(1)); }),
              "device->get_family_type() == DEV_FAMILY_GENERIC");
    EXPECT_EQ(internal_error([&] { ZOD_AVOICE_INDEX::remove_user_device(maker); }),
              "device->get_family_type() == DEV_FAMILY_GENERIC");
    EXPECT_EQ(internal_error([] { ZOD_AVOICE_INDEX::remove_user_device(nullptr); }),
              "device->get_family_type() == DEV_FAMILY_GENERIC");
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("PARTDEV"), maker);
}

TEST_F(UserDevices, ConfigurationDevicesAreMadeOnlyForTheirFamiliesAndStayOutOfTheList) {
    struct ROW {
        const char* name;
        int32_t family;
        bool made;
    };
    const ROW rows[] = {{"MyFlash", 10, true}, {"SDCARD", 56, true}, {"CFI_X", 40, true},
                        {"", 10, false},       {"X", 8, false},      {"X", 74, false}};
    const size_t before = ZOD_AVOICE_INDEX::get_device_list().size();
    for (const ROW& row : rows) {
        std::unique_ptr<ZOD_AVOICE> d;
        EXPECT_EQ(internal_error([&] {
                      d.reset(ZOD_AVOICE_INDEX::create_new_cfg_device(row.name, DEV_FAMILY_ENUM(row.family)));
                  }),
                  "<none>")
            << row.name << " " << row.family;
        ASSERT_EQ(d != nullptr, row.made) << row.name << " " << row.family;
        if (!d) continue;
        EXPECT_EQ(d->get_name(), row.name);
        EXPECT_EQ(d->get_family_type(), row.family);
        EXPECT_EQ(d->get_user_family_type(), row.family);
        EXPECT_EQ(d->get_die_type(), 1176);
        EXPECT_EQ(d->get_pkg_type(), 20);
        EXPECT_FALSE(d->is_brisko_provided());
        EXPECT_EQ(d->ir_length(), 0u);
        EXPECT_EQ(d->jtag_info()->n_idcodes(), 0u);
        EXPECT_NE(d->get_info(), nullptr);
    }
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_device_list().size(), before);
}

}  // namespace

}  // namespace user_devices_test
