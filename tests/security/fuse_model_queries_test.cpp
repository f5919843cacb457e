// The fuse model's queries over a fixture database: row groups, the
// security-option word, counters of the last file read, user fuse rows,
// bank look-ups and installing value buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "fuse_test_support.h"

namespace fuse_model_queries_test {

using fuse_test::bank;
using fuse_test::database;
using fuse_test::fuse;

namespace {

class FuseQueries : public fuse_test::FuseFixture {};

}  // namespace

TEST_F(FuseQueries, RowGroupsFollowWholeRowsAndAreHiddenOnlyWhenEveryEntryIs) {
    write_database("fuse28",
                   database({bank(0, 10, 4,
                                  {fuse(10, 0, 8, 340, "a"), fuse(10, 8, 8, 340, "b", "\"hidden\": true"),
                                   fuse(10, 16, 16, 340, "c"), fuse(11, 0, 64, 340, "wide", "\"hidden\": true"),
                                   fuse(13, 0, 8, 340, "tail")})}));
    auto model = this->model("FUSE28");
    const std::vector<PGMIO_FUSE_INFO> groups = model->get_fuse_info_list(0);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].get_start_row(), 10u);
    EXPECT_EQ(groups[0].get_row_count(), 1u);
    EXPECT_FALSE(groups[0].get_row_hidden());
    EXPECT_EQ(groups[1].get_start_row(), 11u);
    EXPECT_EQ(groups[1].get_row_count(), 2u);
    EXPECT_TRUE(groups[1].get_row_hidden());
    EXPECT_TRUE(model->get_fuse_info_list(1).empty());

    write_database("fuse49", database({bank(0, 0, 4, {fuse(0, 0, 8, 340, "a"), fuse(1, 0, 64, 340, "w")})}));
    auto broken = this->model("FUSE49");
    EXPECT_EQ(test_support::internal_error([&] { broken->get_fuse_info_list(0); }),
              "curr_bit_size == 0 || fuse_db_info.bit_size <= 32");
}

TEST_F(FuseQueries, SecurityOptionsNeedAllFourBitsOfAWritableFuse) {
    write_database("fuse28", database({bank(3, 0, 1,
                                            {fuse(0, 0, 4, 352, "dis_jtag"), fuse(0, 4, 4, 363, "fw_cosign"),
                                             fuse(0, 8, 4, 365, "dis_aliasl1", "\"read_only\": true"),
                                             fuse(0, 12, 4, 345, "quad"), fuse(0, 16, 4, 351, "user_crc")})}));
    auto model = this->model("FUSE28");
    // No value buffer yet: nothing to report.
    EXPECT_EQ(model->get_fuse_security_options(), 0u);
    auto* bv = new unsigned char[4];
    // dis_jtag 0xF, fw_cosign 0x7, dis_aliasl1 0xF (read-only), quad 0xF, user_crc 0xF.
    const uint32_t word = 0xFFF7Fu;
    std::memcpy(bv, &word, 4);
    model->set_fuse_bank_info(3, 0, 1, bv);
    EXPECT_EQ(model->get_fuse_security_options(), 0x4u | 0x1000u);
    cfg_test_set_value("pgmio_fuse_security_options_write", "1");
    EXPECT_EQ(model->get_fuse_security_options(), 0u);
}

TEST_F(FuseQueries, InstallingValueBuffersChecksTheLayoutAndClearsTheMasks) {
    write_database("fuse28", database({bank(2, 4, 2, {fuse(4, 0, 32, 340, "w")})}));
    auto model = this->model("FUSE28");
    uint32_t id = 9, start = 9, rows = 9;
    unsigned char *bv = nullptr, *wm = nullptr, *rm = nullptr;
    ASSERT_TRUE(model->get_fuse_bank_info(0u, id, start, rows, &bv, &wm, &rm));
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(bv, nullptr);
    EXPECT_FALSE(model->get_fuse_bank_info(1u, id, start, rows, &bv, &wm, &rm));

    // Through a file, the bank gets masks; installing a buffer clears them.
    ASSERT_TRUE(model->read_fuse_file(write_file("a.fuse", "w = 0x5\n").string(), true));
    EXPECT_EQ(bank_bytes(*model, 0).write_mask, (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(model->set_fuse_bank_info(2, 4, 2, new unsigned char[8]()), 1u);
    EXPECT_EQ(bank_bytes(*model, 0).write_mask, std::vector<unsigned char>(8, 0));
    EXPECT_EQ(bank_bytes(*model, 0).read_mask, std::vector<unsigned char>(8, 0));

    EXPECT_EQ(test_support::internal_error([&] {
                  std::unique_ptr<unsigned char[]> b(new unsigned char[12]());
                  model->set_fuse_bank_info(2, 4, 3, b.get());
              }),
              "info.get_row_count() == row_count");
    EXPECT_EQ(test_support::internal_error([&] {
                  std::unique_ptr<unsigned char[]> b(new unsigned char[8]());
                  model->set_fuse_bank_info(2, 5, 2, b.get());
              }),
              "info.get_start_row() == start_row");

    // A new bank id is appended with zeroed masks.
    EXPECT_EQ(model->set_fuse_bank_info(7, 100, 1, new unsigned char[4]()), 2u);
    ASSERT_TRUE(model->get_fuse_bank_info(7u, start, rows, &bv, &wm, &rm));
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(rows, 1u);
    ASSERT_NE(wm, nullptr);
    ASSERT_NE(rm, nullptr);
    EXPECT_EQ(wm[0] | wm[3] | rm[0] | rm[3], 0);
    EXPECT_FALSE(model->get_fuse_bank_info(8u, start, rows, &bv, &wm, &rm));
}

TEST_F(FuseQueries, CountersComeFromTheParametersOfTheLastFileRead) {
    write_database("fuse28",
                   database({bank(0, 0, 16,
                                  {fuse(0, 0, 240, 348, "pts"), fuse(7, 16, 8, 349, "pts_base"),
                                   fuse(7, 24, 8, 340, "pad"), fuse(8, 0, 64, 350, "svn_a"),
                                   fuse(10, 0, 64, 350, "svn_3"), fuse(12, 0, 64, 350, "svn_C"),
                                   fuse(14, 0, 64, 350, "svn_x")})}));
    auto model = this->model("FUSE28");
    uint32_t v[6];
    EXPECT_FALSE(model->get_fuse_vab_counters(v[0], v[1], v[2], v[3], v[4], v[5]));
    EXPECT_EQ(v[0], 0xFFFFFFFFu);

    ASSERT_TRUE(model->read_fuse_file(
        write_file("c.fuse", "pts = 300\npts_base = 7\nsvn_C = 3\nsvn_3 = 0x3\nsvn_x = 5\nsvn_a = 9\n").string(), true));
    ASSERT_TRUE(model->get_fuse_vab_counters(v[0], v[1], v[2], v[3], v[4], v[5]));
    // svn_a ends in a lower-case letter and svn_x in none of the selectors;
    // the hexadecimal text stores nothing.
    EXPECT_EQ(std::vector<uint32_t>(v, v + 6),
              (std::vector<uint32_t>{300, 7, 0xFFFFFFFF, 0xFFFFFFFF, 3, 0xFFFFFFFF}));
    // The counters' bits and masks stay clear; the base's value is set
    // without masks.
    const auto bytes = bank_bytes(*model, 0);
    EXPECT_EQ(std::count(bytes.bv.begin(), bytes.bv.begin() + 30, 0), 30);
    EXPECT_EQ(bytes.bv[30], 7);
    EXPECT_EQ(std::count(bytes.write_mask.begin(), bytes.write_mask.end(), 0), 64);
    EXPECT_EQ(std::count(bytes.read_mask.begin(), bytes.read_mask.end(), 0), 64);
}

TEST_F(FuseQueries, UserFuseRowsComeFromTheLastBankThatHasThem) {
    write_database("fuse28", database({bank(0, 0, 4, {fuse(0, 0, 64, 364, "uf0")}), bank(5, 20, 4, {fuse(0 + 21, 0, 96, 364, "uf5")}),
                                       bank(6, 40, 1, {fuse(40, 0, 32, 340, "h")})}));
    auto model = this->model("FUSE28");
    uint32_t bank_id = 9, row = 9, rows = 9;
    ASSERT_TRUE(model->get_user_fuses_info(bank_id, row, rows));
    EXPECT_EQ(bank_id, 5u);
    EXPECT_EQ(row, 21u);
    EXPECT_EQ(rows, 3u);
    cfg_test_set_value("pgmio_fuse_user_fuses_write", "1");
    ASSERT_TRUE(model->get_user_fuses_info(bank_id, row, rows));
    EXPECT_EQ(bank_id + row + rows, 0u);

    write_database("fuse49", database({bank(0, 0, 1, {fuse(0, 0, 32, 340, "h")})}));
    cfg_test_set_value("pgmio_fuse_user_fuses_write", "0");
    EXPECT_FALSE(this->model("FUSE49")->get_user_fuses_info(bank_id, row, rows));

    FUSE_INFO info;
    model->get_fuse_info_based_on_user_name(info, bank_id, "uf5");
    EXPECT_EQ(info.bit_size, 96u);
    EXPECT_EQ(bank_id, 5u);
}

}  // namespace fuse_model_queries_test
