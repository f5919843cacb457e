// Serial flash loaders behind cascades and the loader checks of the device
// scan: every written page goes to the flash that holds it (also after
// skipped blank pages and when a page is written again for the loaders
// that remain), the CRC verify reads a cascade only where its flashes
// change between groups of 512 pages, the 8M setting leaves cascades
// whole, cascade names the walks cannot serve are refused before anything
// is written, and the single-page read.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "support/message_ids.h"
#include "svf_sfl_fixture.h"

namespace svf_sfl_mend_test {

namespace {

using namespace svf_test;

class SvfSflMend : public SvfSflFixture {};

// The text before and after the comment line `line` (which must occur once).
std::pair<std::string, std::string> split_at(const std::string& text, const std::string& line) {
    const size_t at = text.find(line + "\n");
    EXPECT_NE(at, std::string::npos) << line;
    EXPECT_EQ(text.find(line + "\n", at + 1), std::string::npos) << line << " twice";
    if (at == std::string::npos) return {text, ""};
    return {text.substr(0, at), text.substr(at + line.size() + 1)};
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A programmed page at bit `offset` of a scan: write enable, page program,
// the 24-bit address and page `page` of `image`.
void expect_program(const SCAN& s, unsigned offset, unsigned address, const std::vector<uint8_t>& image,
                    unsigned page) {
    EXPECT_EQ(field_value(s.tdi, offset, 8), 0x60u);
    EXPECT_EQ(field_value(s.tdi, offset + 16, 8), 0x40u);
    unsigned got = 0;
    for (unsigned b = 0; b < 24; ++b) got |= unsigned(s.tdi[offset + 24 + 23 - b]) << b;
    EXPECT_EQ(got, address);
    for (unsigned bit = 0; bit < 2048; ++bit)
        ASSERT_EQ(s.tdi[offset + 48 + bit], (image[page * 256 + bit / 8] >> (bit % 8)) & 1) << bit;
}

// A cascade of two flashes of `per_flash` pages behind one loader: the
// flash LCVQ64 as base, LCVQ256 as the whole.
struct CASCADE {
    CASCADE(unsigned per_flash) : base("LCVQ64", per_flash, 256), whole("LCVQ256", 2 * per_flash, 256) {}
    SFL_FLASH_CHANGE base, whole;
};

TEST_F(SvfSflMend, CascadeProgramWalkWritesEachPageIntoTheFlashThatHoldsIt) {
    // Page 7, the last of flash 0, is blank: page 8 still goes to flash 1.
    CASCADE cascade(8);
    std::vector<uint8_t> image = pages_of(16, 3);
    std::fill(image.begin() + 7 * 256, image.begin() + 8 * 256, 0xFF);
    std::fill(image.begin() + 9 * 256, image.end(), 0xFF);
    PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ256", image, "LCVQ64*2")));
    w.in_program = true;
    w.generate_sfl_enhanced_data();
    const auto [before, after] = split_at(text(), "!Set device 0 ncs 1");
    const auto first = sdr_of_length(before, 2100), second = sdr_of_length(after, 2100);
    ASSERT_EQ(first.size(), 7u);   // pages 0 to 6
    ASSERT_EQ(second.size(), 2u);  // page 8 and its repeat
    expect_program(first[6], 0, 6 * 256, image, 6);
    expect_program(second[0], 0, 0, image, 8);
    expect_program(second[1], 0, 0, image, 8);
    // Instruction 65 follows the chip select before the page.
    EXPECT_LT(after.find("SDR 13 TDI (1041)"), after.find("SDR 2100"));
}

TEST_F(SvfSflMend, PageWrittenAgainAfterALoaderRanOutKeepsItsFlash) {
    // A cascade of 2 x 8 pages and a loader of 7 pages: at page 7 the
    // second has run out, and page 7 is written again for the cascade
    // alone, into flash 0; flash 1 is selected only for page 8.
    CASCADE cascade(8);
    SFL_FLASH_CHANGE seven("LCVQ512", 7, 256);
    const std::vector<uint8_t> a = pages_of(16, 3), b = pages_of(7, 50);
    PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ256", a, "LCVQ64*2"), sfl_loader("LCVQ512", b)));
    w.in_program = true;
    w.generate_sfl_enhanced_data();
    const auto [before, after] = split_at(text(), "!Set device 0 ncs 1");
    const auto both = sdr_of_length(before, 4200);
    ASSERT_EQ(both.size(), 8u);  // pages 0 to 7, the last with the second loader's zero array
    const auto again = sdr_of_length(before, 2101);
    ASSERT_EQ(again.size(), 1u);
    expect_program(again[0], 1, 7 * 256, a, 7);
    const auto alone = sdr_of_length(after, 2101);
    ASSERT_EQ(alone.size(), 9u);  // pages 8 to 15 and the repeat of 15
    expect_program(alone[0], 1, 0, a, 8);
    expect_program(alone[7], 1, 7 * 256, a, 15);
}

TEST_F(SvfSflMend, EveryProgrammedPageWaitsAndReadsTheFlagStatusOfMultiDieFlashes) {
    for (unsigned char dies : {1, 2}) {
        SCOPED_TRACE(int(dies));
        SFL_FLASH_CHANGE four("LCVQ64", 4, 256);
        PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ64", pages_of(4, 7))));
        w.m_read_flag_status.assign(1, dies);
        w.in_program = true;
        w.program_pulse = 30;
        w.generate_sfl_enhanced_data();
        const auto all = statements(text());
        size_t pages = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].kind != "SDR" || all[i].n_bits != 2100) continue;
            ++pages;
            // The page wait (30 us at 10 MHz), then the flag status: its
            // command loaded and executed.
            ASSERT_LT(i + 1, all.size());
            EXPECT_EQ(all[i + 1].kind, "RUNTEST");
            EXPECT_NE(all[i + 1].text.find(" 300 TCK"), std::string::npos) << all[i + 1].text;
            size_t reads = 0;
            for (size_t k = i + 1; k < all.size() && !(all[k].kind == "SDR" && all[k].n_bits == 2100); ++k)
                if (all[k].kind == "SDR" && all[k].n_bits == 16 && field_value(all[k].tdi, 0, 8) == 0x0E) ++reads;
            EXPECT_EQ(reads, dies == 1 ? 0u : 2u);
        }
        EXPECT_EQ(pages, 5u);  // four pages and the last once more
        TearDown();
        SetUp();
    }
}

TEST_F(SvfSflMend, CascadeStandardVerifySwitchesFlashAfterItsLastPage) {
    CASCADE cascade(8);
    const std::vector<uint8_t> image = pages_of(16, 11);
    PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ256", image, "LCVQ64*2")));
    w.compress_mask = false;
    w.generate_sfl_enhanced_data();
    const auto [before, after] = split_at(text(), "!Set device 0 ncs 1");
    std::vector<SCAN> first, second;
    for (const SCAN& s : sdr_of_length(before, 2100))
        if (!s.tdo.empty()) first.push_back(s);
    for (const SCAN& s : sdr_of_length(after, 2100))
        if (!s.tdo.empty()) second.push_back(s);
    ASSERT_EQ(first.size(), 8u);
    ASSERT_EQ(second.size(), 8u);
    // The read of page 7 asks for address 0 of the next flash; page 8's
    // compare carries the MASK again after the switch.
    EXPECT_EQ(field_value(first[7].tdi, 8, 24), 0u);
    EXPECT_FALSE(second[0].mask.empty());
    EXPECT_TRUE(second[1].mask.empty());
    for (unsigned bit = 0; bit < 2048; bit += 97) EXPECT_EQ(second[0].tdo[33 + bit], (image[8 * 256 + bit / 8] >> (bit % 8)) & 1);
    // After the last page: chip 2 and instruction 129 once more.
    const auto [last_reads, tail] = split_at(after, "!Set device 0 ncs 2");
    EXPECT_EQ(sdr_of_length(tail, 2100).size(), 0u);
    EXPECT_NE(tail.find("SIR"), std::string::npos);
    (void)last_reads;
}

TEST_F(SvfSflMend, CrcVerifyReadsGroupsOnlyWhereEachFlashHoldsWholeGroups) {
    struct CASE {
        const char* what;
        unsigned per_flash, flashes;
        bool blank_check;
        size_t crc_reads, page_reads;
    };
    const CASE cases[] = {
        {"one flash of 1024 pages", 1024, 1, false, 2, 0},
        {"blank check of one flash of 512 pages", 512, 1, true, 1, 0},
        {"cascade of 2 x 512 pages", 512, 2, false, 2, 0},
        {"cascade of 2 x 256 pages: page by page", 256, 2, false, 0, 512},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        cfg_set_value("pgm_user_ini_81", "on");
        const unsigned pages = c.per_flash * c.flashes;
        SFL_FLASH_CHANGE base("LCVQ64", c.per_flash, 256);
        SFL_FLASH_CHANGE whole("LCVQ256", pages, 256);
        const std::vector<uint8_t> image = pages_of(pages, 21);
        PGMIO_SVF& w = enhanced(loaders(c.flashes == 1 ? sfl_loader("LCVQ64", image)
                                                       : sfl_loader("LCVQ256", image, "LCVQ64*2")));
        w.in_blank_check = c.blank_check;
        w.generate_sfl_enhanced_data();
        const std::string out = text();
        std::vector<SCAN> crc;
        size_t page_reads = 0;
        for (SCAN& s : statements(out)) {
            if (s.kind != "SDR") continue;
            if (s.n_bits == 8192) crc.push_back(std::move(s));
            if (s.n_bits == 2100 && !s.tdo.empty()) ++page_reads;
        }
        ASSERT_EQ(crc.size(), c.crc_reads);
        EXPECT_EQ(page_reads, c.page_reads);
        EXPECT_EQ(count_of(out, "!Set device 0 ncs 1\n"), c.flashes == 2 ? 1u : 0u);
        for (size_t r = 0; r < crc.size(); ++r)
            for (unsigned n = 0; n < 512; n += 73) {
                const uint16_t want = c.blank_check
                                          ? 0x1AC7
                                          : pgmio_crc16_reversed_bytes(image.data() + (r * 512 + n) * 256, 256);
                EXPECT_EQ(field_value(crc[r].tdo, 16 * n, 16), want) << r << " " << n;
            }
        if (c.flashes == 2 && c.crc_reads == 2) {
            // The flash changes between the two groups.
            const auto [first, second] = split_at(out, "!Set device 0 ncs 1");
            EXPECT_EQ(sdr_of_length(first, 8192).size(), 1u);
            EXPECT_EQ(sdr_of_length(second, 8192).size(), 1u);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(SvfSflMend, HalfFlashSettingAppliesToSingleFlashesOfItsChainIndex) {
    // 8192 pages: flash 0 of a cascade ends at page 4096, a single flash
    // under the setting at page 4096. Data on pages 100, 2048 and 4096 only.
    struct CASE {
        const char* what;
        bool cascade, after_plain_device;
        const char* setting;
        std::vector<std::pair<unsigned, unsigned>> written;  // page, address
    };
    const CASE cases[] = {
        {"cascade of 2 x 4096, bit 0", true, false, "1", {{100, 100 * 256}, {2048, 2048 * 256}, {4096, 0}}},
        {"one flash after a plain device, bit 1", false, true, "2", {{100, 100 * 256}, {2048, 2048 * 256}}},
        {"one flash after a plain device, bit 0", false, true, "1",
         {{100, 100 * 256}, {2048, 2048 * 256}, {4096, 4096 * 256}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        cfg_set_value("pgmio_sfl_8M_support", c.setting);
        SFL_FLASH_CHANGE base("LCVQ64", 4096, 256);
        SFL_FLASH_CHANGE whole("LCVQ256", 8192, 256);
        std::vector<uint8_t> image(8192 * 256, 0xFF);
        const std::vector<uint8_t> data = pages_of(1, 9);
        for (unsigned page : {100u, 2048u, 4096u}) std::copy(data.begin(), data.end(), image.begin() + page * 256);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> elements;
        if (c.after_plain_device) elements.push_back(jam_test_element("SYNROAD", 0, "", 0));
        elements.push_back(c.cascade ? sfl_loader("LCVQ256", image, "LCVQ64*2") : sfl_loader("LCVQ256", image));
        PGMIO_SVF& w = enhanced(std::move(elements));
        w.in_program = true;
        w.generate_sfl_enhanced_data();
        const std::string out = text();
        // Composed last to first: the loader, last in the chain, comes first.
        const unsigned offset = 0;
        const auto scans = sdr_of_length(out, c.after_plain_device ? 2101 : 2100);
        ASSERT_EQ(scans.size(), c.written.size() + 1);  // the last page once more
        for (size_t s = 0; s < c.written.size(); ++s) {
            SCOPED_TRACE(s);
            expect_program(scans[s], offset, c.written[s].second, image, c.written[s].first);
        }
        EXPECT_EQ(count_of(out, "ncs 1\n"), c.cascade ? 1u : 0u);
        TearDown();
        SetUp();
    }
    cfg_set_value("pgmio_sfl_8M_support", "0");
}

TEST_F(SvfSflMend, CascadesTheWalksCannotServeAreRefusedByTheCheck) {
    struct CASE {
        const char* what;
        bool enhanced;
        // LCVQ64 base pages and LCVQ256 whole pages (256-byte pages, 384
        // bytes for 0: a page and a half).
        unsigned base_pages, whole_pages;
        std::string user_name;
        std::vector<std::string> expected;  // messages; none: accepted
    };
    const std::string refused = "E 210015 Can't create Serial Vector Format File for device LCVQ256";
    auto unsupported = [](const std::string& name) { return "E 210009 Device " + name + " is not supported"; };
    const CASE cases[] = {
        {"cascade on the enhanced loader", true, 8, 16, "LCVQ64*2", {}},
        {"cascade on the classic loader", false, 8, 16, "LCVQ64*2", {refused}},
        {"flashes of a page and a half", true, 0, 3, "LCVQ64*2", {refused}},
        {"base not half the whole", true, 8, 24, "LCVQ64*2", {unsupported("LCVQ64*2")}},
        {"count above the cascade maximum", true, 8, 16, "LCVQ64*5", {unsupported("LCVQ64*5")}},
        {"count 1", true, 8, 16, "LCVQ64*1", {unsupported("LCVQ64*1")}},
        {"unknown base", true, 8, 16, "NOSUCHFLASH*2", {unsupported("NOSUCHFLASH*2")}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        SFL_FLASH_CHANGE base("LCVQ64", c.base_pages == 0 ? 3 : c.base_pages, c.base_pages == 0 ? 128 : 256);
        SFL_FLASH_CHANGE whole("LCVQ256", c.whole_pages, 256);
        const std::vector<uint8_t> image = pages_of(c.whole_pages, 1);
        PGMIO_SVF& w = chain(loaders(sfl_loader("LCVQ256", image, c.user_name)));
        w.m_sfl_enhanced_ip = c.enhanced;
        MSG_RECORDER recorder;
        EXPECT_EQ(w.sfl_check_loader(m_chain.back()), c.expected.empty());
        EXPECT_EQ(test_support::message_lines(recorder), c.expected);
        EXPECT_EQ(text(), "");
        TearDown();
        SetUp();
    }
}

TEST_F(SvfSflMend, SinglePageReadShiftsOneBitLessThanItsCompare) {
    SFL_FLASH_CHANGE four("LCVQ64", 4, 256);
    SFL_FLASH_CHANGE two("LCVQ512", 2, 256);
    const std::vector<uint8_t> a = pages_of(4, 5), b = pages_of(2, 60);
    PGMIO_SVF& w = enhanced(loaders(sfl_loader("LCVQ64", a), sfl_loader("LCVQ512", b)));
    w.compress_mask = false;
    const unsigned pages[] = {4, 2};
    // Element 1 has no page 2: nothing is read, nothing marked.
    w.read_sfl_enhanced_verify(1, 2, 1, 2 * 256, pages, 2048);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(w.m_device_chain->at(0)->get_operation_mask(), 0u);
    EXPECT_EQ(w.m_device_chain->at(1)->get_operation_mask(), 0u);
    w.read_sfl_enhanced_verify(1, 1, 1, 256, pages, 2048);
    const std::string out = text();
    const unsigned n = 1 + 2048 + 33;
    const auto read = sdr_of_length(out, n - 1), compare = sdr_of_length(out, n);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(compare.size(), 1u);
    EXPECT_TRUE(read[0].tdo.empty());
    // Composed last to first: the second element's array first.
    EXPECT_EQ(field_value(compare[0].tdi, 0, 8), 0xC0u);
    for (unsigned bit = 0; bit + 1 < n; ++bit) ASSERT_EQ(read[0].tdi[bit], compare[0].tdi[bit]) << bit;
    unsigned address = 0;
    for (unsigned bit = 0; bit < 24; ++bit) address |= unsigned(compare[0].tdi[8 + 23 - bit]) << bit;
    EXPECT_EQ(address, 256u);
    for (unsigned bit = 0; bit < 32; ++bit) EXPECT_EQ(compare[0].tdo[bit], 1) << bit;
    EXPECT_EQ(compare[0].tdo[32], 0);
    for (unsigned bit = 0; bit < 2048; ++bit) {
        ASSERT_EQ(compare[0].tdo[33 + bit], (b[256 + bit / 8] >> (bit % 8)) & 1) << bit;
        ASSERT_EQ(compare[0].mask[33 + bit], 1) << bit;
    }
    EXPECT_EQ(compare[0].mask[32], 0);
    EXPECT_EQ(compare[0].mask[n - 1], 0);  // the first element's bypass bit
    EXPECT_EQ(w.m_device_chain->at(1)->get_operation_mask(), 1u);
    EXPECT_EQ(w.m_device_chain->at(0)->get_operation_mask(), 0u);
}

}  // namespace

}  // namespace svf_sfl_mend_test
