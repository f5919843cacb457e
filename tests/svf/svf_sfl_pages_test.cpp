// The enhanced loader's page streams of the SVF writer: the programming
// walk (blank pages skipped, a loader that runs out of pages dropped and
// its page written again for the others, the last page shifted twice), the
// standard verify (MASK on the first page only, TDO of ones in a blank
// check) and the CRC verify (one 8192-bit comparison per 512 pages, page by
// page where the flash has no whole groups of 512).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "svf_sfl_fixture.h"

namespace svf_sfl_pages_test {

namespace {

using namespace svf_test;

class SvfSflPages : public SvfSflFixture {};

TEST_F(SvfSflPages, ProgramWalkSkipsBlankPagesAndWritesTheRestForTheLoadersThatHaveThem) {
    SFL_FLASH_CHANGE four("LCVQ64", 4, 256);
    SFL_FLASH_CHANGE two("LCVQ256", 2, 256);
    std::vector<uint8_t> a = pages_of(4, 1), b = pages_of(2, 77);
    std::fill(a.begin() + 256, a.begin() + 512, 0xFF);  // page 1 blank in both
    std::fill(b.begin() + 256, b.begin() + 512, 0xFF);
    PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ64", a), sfl_loader("LCVQ256", b)));
    w.in_program = true;
    w.generate_sfl_enhanced_data();
    const std::string out = text();
    // Both loaders: page 0, then page 2 where the second has run out (its
    // array zero). The first alone: page 2 again, page 3, page 3 once more.
    const auto both = sdr_of_length(out, 4200);
    const auto one = sdr_of_length(out, 2101);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_EQ(one.size(), 3u);
    for (unsigned b2 = 0; b2 < 2100; ++b2) ASSERT_EQ(both[1].tdi[b2], 0) << b2;  // second loader's zero array
    const unsigned pages_of_one[] = {2, 3, 3};
    for (unsigned s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const SCAN& scan = one[s];
        // The first loader's array follows the second's one bit.
        EXPECT_EQ(field_value(scan.tdi, 1, 8), 0x60u);
        EXPECT_EQ(field_value(scan.tdi, 9, 8), 0u);
        EXPECT_EQ(field_value(scan.tdi, 17, 8), 0x40u);
        const unsigned address = pages_of_one[s] * 256;
        for (unsigned bit = 0; bit < 24; ++bit) EXPECT_EQ(scan.tdi[1 + 24 + 23 - bit], int((address >> bit) & 1));
        for (unsigned bit = 0; bit < 2048; ++bit)
            ASSERT_EQ(scan.tdi[1 + 48 + bit], (a[address + bit / 8] >> (bit % 8)) & 1) << bit;
    }
    EXPECT_EQ(w.m_device_chain->at(1)->get_operation_mask(), 0u);
}

TEST_F(SvfSflPages, AllBlankImagesWriteNoPage) {
    SFL_FLASH_CHANGE four("LCVQ64", 4, 256);
    PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ64", std::vector<uint8_t>(1024, 0xFF))));
    w.in_program = true;
    w.generate_sfl_enhanced_data();
    const std::string out = text();
    EXPECT_TRUE(sdr_of_length(out, 2100).empty());
    EXPECT_TRUE(sdr_of_length(out, 2101).empty());
    EXPECT_EQ(out.find("RUNTEST 300 TCK"), std::string::npos) << out;
}

TEST_F(SvfSflPages, StandardVerifyComparesEveryPageWithTheMaskOnTheFirst) {
    SFL_FLASH_CHANGE four("LCVQ64", 4, 256);
    const std::vector<uint8_t> a = pages_of(4, 9);
    for (bool blank : {false, true}) {
        SCOPED_TRACE(blank);
        PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ64", a)));
        w.compress_mask = false;
        w.in_blank_check = blank;
        w.generate_sfl_enhanced_data();
        const std::string out = text();
        EXPECT_NE(out.find("!Standard verify on device 1"), std::string::npos);
        const auto pages = sdr_of_length(out, 2100);
        std::vector<SCAN> reads;
        for (const SCAN& s : pages)
            if (!s.tdo.empty()) reads.push_back(s);
        ASSERT_EQ(reads.size(), 4u);
        for (unsigned k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(reads[k].mask.empty(), k != 0);
            EXPECT_EQ(field_value(reads[k].tdi, 0, 8), 0xC0u);
            const unsigned next = ((k + 1) * 256) % 1024;
            for (unsigned bit = 0; bit < 24; ++bit) EXPECT_EQ(reads[k].tdi[8 + 23 - bit], int((next >> bit) & 1));
            for (unsigned bit = 0; bit < 2048; ++bit) {
                const int want = blank ? 1 : (a[k * 256 + bit / 8] >> (bit % 8)) & 1;
                ASSERT_EQ(reads[k].tdo[33 + bit], want) << bit;
            }
            EXPECT_EQ(reads[k].tdo[32], 0);
        }
        EXPECT_EQ(reads[0].mask[32], 0);
        EXPECT_EQ(reads[0].mask[33], 1);
        EXPECT_EQ(reads[0].mask[33 + 2048], 0);
        TearDown();
        SetUp();
    }
}

TEST_F(SvfSflPages, CrcVerifyComparesGroupsOf512AndFallsBackToPageReadsForOtherCounts) {
    cfg_set_value("pgm_user_ini_81", "on");
    struct CASE {
        unsigned pages;
        size_t crc_reads;
        size_t page_reads;  // scans with TDO of the page length
    };
    const CASE cases[] = {{512, 1, 0}, {4, 0, 4}, {516, 0, 516}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pages);
        SFL_FLASH_CHANGE flash("LCVQ64", c.pages, 256);
        const std::vector<uint8_t> a = pages_of(c.pages, 5);
        PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ64", a)));
        w.generate_sfl_enhanced_data();
        const std::string out = text();
        const auto crc = sdr_of_length(out, 8192);
        size_t page_reads = 0;
        for (const SCAN& s : sdr_of_length(out, 2100)) page_reads += s.tdo.empty() ? 0 : 1;
        EXPECT_EQ(crc.size(), c.crc_reads);
        EXPECT_EQ(page_reads, c.page_reads);
        EXPECT_EQ(out.find("!CRC verify on device 1") != std::string::npos, c.crc_reads != 0);
        if (c.crc_reads != 0) {
            for (unsigned n = 0; n < 512; n += 37) {
                const uint16_t want = pgmio_crc16_reversed_bytes(a.data() + n * 256, 256);
                EXPECT_EQ(field_value(crc[0].tdo, 16 * n, 16), want) << n;
            }
            for (int m : crc[0].mask) ASSERT_EQ(m, 1);
        }
        TearDown();
        SetUp();
        cfg_set_value("pgm_user_ini_81", "on");
    }
}

}  // namespace

}  // namespace svf_sfl_pages_test
