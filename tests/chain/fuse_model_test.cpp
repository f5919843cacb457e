// The fuse model's binding to a device: the database it builds, the banks it
// lays out, when a new device keeps the binding, copies and release.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/device_fixture.h"
#include "pgmio_device_export.h"
#include "pgmio_fuse_export.h"
#include "progassist/progassist.h"
#include "support/test_support.h"

namespace fuse_model_test {

namespace {

class FuseModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string parts;
        const struct {
            const char* name;
            const char* pcf;
        } devices[] = {{"FZA", "fza:fzfam_family"},
                       {"FZB", "fzb:fzfam_family"},
                       {"FZC", "fzc:otherfam_family"},
                       {"FZNONE", "NONE"}};
        int32_t die = 6200;
        std::vector<device_fixture::DIE> dies;
        for (const auto& d : devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = ++die;
            e.family = e.user_family = 65;
            e.pcf = d.pcf;
            parts += device_fixture::parts_line(e);
            dies.push_back({die, 65});
        }
        m_root = std::make_unique<device_fixture::ROOT>(parts, dies);
        std::filesystem::create_directories(m_root->programmer() / "fuse");
        // Two banks for FZA, one for FZC; a malformed file for FZB.
        test_support::write_text(m_root->programmer() / "fuse" / "fza.json",
                                 R"({"banks": [{"bank": 0, "start_row": 0, "row_count": 4,
                                     "fuses": [{"row": 0, "bit": 0, "bit_size": 4, "kind": 352,
                                                "user_name": "dis_jtag"}]},
                                    {"bank": 3, "start_row": 16, "row_count": 8}]})");
        test_support::write_text(m_root->programmer() / "fuse" / "fzc.json",
                                 R"({"banks": [{"bank": 7, "start_row": 2, "row_count": 1}]})");
        test_support::write_text(m_root->programmer() / "fuse" / "fzb.json", R"({"banks": [{"bank": -1}]})");
    }
    void TearDown() override { m_root.reset(); }

    static const ZOD_AVOICE* device(const char* name) { return ZOD_AVOICE_INDEX::lookup_device(std::string(name)); }

    std::unique_ptr<device_fixture::ROOT> m_root;
};

}  // namespace

TEST_F(FuseModelTest, InitBindsTheDeviceAndLaysOutItsBanks) {
    const int live = FUSE_DB_ASSISTANT::live_count();
    {
        PGMIO_FUSE fuse;
        EXPECT_EQ(fuse.get_device(), nullptr);
        EXPECT_EQ(fuse.get_fuse_bank_count(), 0u);
        EXPECT_EQ(fuse.get_fuse_file(), "");
        fuse.init(nullptr);
        EXPECT_EQ(fuse.get_device(), nullptr);
        EXPECT_EQ(FUSE_DB_ASSISTANT::live_count(), live);

        fuse.init(device("FZA"));
        EXPECT_EQ(fuse.get_device(), device("FZA"));
        EXPECT_EQ(fuse.get_fuse_bank_count(), 2u);
        EXPECT_EQ(FUSE_DB_ASSISTANT::live_count(), live + 1);

        // Same family programming-control name: nothing changes, the device
        // included; null changes nothing either.
        fuse.init(device("FZB"));
        fuse.init(nullptr);
        EXPECT_EQ(fuse.get_device(), device("FZA"));
        EXPECT_EQ(fuse.get_fuse_bank_count(), 2u);

        // Another family: a new database replaces the old one.
        fuse.init(device("FZC"));
        EXPECT_EQ(fuse.get_device(), device("FZC"));
        EXPECT_EQ(fuse.get_fuse_bank_count(), 1u);
        EXPECT_EQ(FUSE_DB_ASSISTANT::live_count(), live + 1);

        // Copies own their database.
        PGMIO_FUSE copy(fuse);
        EXPECT_EQ(copy.get_device(), device("FZC"));
        EXPECT_EQ(copy.get_fuse_bank_count(), 1u);
        EXPECT_EQ(FUSE_DB_ASSISTANT::live_count(), live + 2);
        PGMIO_FUSE assigned;
        assigned = copy;
        assigned = assigned;
        EXPECT_EQ(assigned.get_fuse_bank_count(), 1u);
        EXPECT_EQ(FUSE_DB_ASSISTANT::live_count(), live + 3);
    }
    EXPECT_EQ(FUSE_DB_ASSISTANT::live_count(), live);
}

TEST_F(FuseModelTest, DevicesWithoutAReadableFuseDatabaseHaveNoBanks) {
    for (const char* name : {"FZB", "FZNONE"}) {
        PGMIO_FUSE fuse;
        fuse.init(device(name));
        EXPECT_EQ(fuse.get_device(), device(name)) << name;
        EXPECT_EQ(fuse.get_fuse_bank_count(), 0u) << name;
    }
}

TEST_F(FuseModelTest, AssistantAnswersBanksAndFusesByName) {
    FUSE_DB_ASSISTANT db("fzfam_family", "FZA", "");
    ASSERT_NE(db.get_fuse_bank_info_vec(), nullptr);
    ASSERT_EQ(db.get_fuse_bank_info_vec()->size(), 2u);
    EXPECT_EQ((*db.get_fuse_bank_info_vec())[1].start_row, 16u);
    ASSERT_NE(db.get_fuse_info_vec(0), nullptr);
    EXPECT_EQ(db.get_fuse_info_vec(0)->size(), 1u);
    EXPECT_EQ(db.get_fuse_info_vec(5), nullptr);
    uint32_t bank = 99;
    EXPECT_EQ(db.get_fuse_info("dis_jtag", bank).kind, 352u);
    EXPECT_EQ(bank, 0u);
    bank = 99;
    EXPECT_EQ(db.get_fuse_info("nothing", bank).bit_size, 0u);
    EXPECT_EQ(bank, 99u);
    // Names that could leave the fuse folder select nothing.
    EXPECT_EQ(FUSE_DB_ASSISTANT("", "../fuse/fza", "").get_fuse_bank_info_vec(), nullptr);
}

}  // namespace fuse_model_test
