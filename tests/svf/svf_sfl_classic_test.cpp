// The classic serial flash loader of the SVF writer: command builders,
// loader counters, page walk (program, verify, blank check, blank-page
// skip), silicon id, block-protect poll, erase wait and the
// configuration-DMA command, on loader elements built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "prefstore/prefstore.h"
#include "svf_sfl_fixture.h"

namespace svf_sfl_classic_test {

namespace {

using namespace svf_test;
using test_support::internal_error;

class SvfSflClassic : public SvfSflFixture {};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

bool bit_of(const std::vector<uint8_t>& bytes, uint64_t bit) { return (bytes[bit / 8] >> (bit % 8)) & 1; }

std::vector<SCAN> of_kind(const std::vector<SCAN>& all, const std::string& kind) {
    std::vector<SCAN> out;
    for (const SCAN& s : all)
        if (s.kind == kind) out.push_back(s);
    return out;
}

TEST_F(SvfSflClassic, CommandBuilderPutsAddressMostSignificantFirstThenTheData) {
    struct CASE {
        unsigned opcode, n_bits, value, start, n_data;
    };
    const CASE cases[] = {{0x40, 24, 0x123456, 0, 2}, {0xFF, 24, 0xFFFFFFFF, 1, 2}, {0x03, 32, 0x80000001, 3, 1},
                          {0xC0, 8, 0xA5, 8, 1}, {0x06, 0, 0, 0, 0}};
    const std::vector<uint8_t> data = {0xAB, 0xCD};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.opcode);
        const uint32_t n = 8 + c.n_bits + c.start + 8 * c.n_data;
        PGM_BIT_ARRAY ba(n, 1);  // stale ones after the address must be cleared
        std::memset(ba.data(), 0, 1 + c.n_bits / 8);
        svf().make_asc_instruction(c.opcode, ba, c.n_bits, c.value, c.start, c.n_data, data.data());
        std::vector<uint8_t> got(ba.data(), ba.data() + (n + 7) / 8);
        EXPECT_EQ(got[0], c.opcode);
        for (unsigned b = 0; b < c.n_bits; ++b) EXPECT_EQ(bit_of(got, 7 + c.n_bits - b), ((c.value >> b) & 1) != 0) << b;
        for (unsigned b = 0; b < c.start; ++b) EXPECT_FALSE(bit_of(got, 8 + c.n_bits + b)) << b;
        for (unsigned b = 0; b < 8 * c.n_data; ++b)
            EXPECT_EQ(bit_of(got, 8 + c.n_bits + c.start + b), bit_of(data, b)) << b;
    }
}

TEST_F(SvfSflClassic, CommandBuildersRefuseWidthsAndLengthsTheyCannotHold) {
    PGM_BIT_ARRAY ba(80, 0);
    const unsigned char d[4] = {};
    EXPECT_EQ(internal_error([&] { svf().make_asc_instruction(0x40, ba, 40, 1, 0, 0, d); }), "n_bits_to_copy <= 32");
    EXPECT_EQ(internal_error([&] { svf().make_asc_instruction(0x40, ba, 12, 1, 0, 0, d); }),
              "(n_bits_to_copy % 8) == 0");
    EXPECT_EQ(internal_error([&] { svf().make_asc_instruction(0x40, ba, 24, 1, 1, 6, d); }),
              "ba.n_bits() >= 8 + n_bits_to_copy + start_index + n_data_bytes*8");
    unsigned char raw[8];
    EXPECT_EQ(internal_error([&] { svf().make_asc_instruction(0x40, raw, 33, 1); }), "n_bits_to_copy <= 32");
    EXPECT_EQ(internal_error([&] { svf().make_asc_instruction(0x40, static_cast<unsigned char*>(nullptr), 8, 1); }),
              "write_ptr != NULL");
    // The raw form writes ceil((8 + n_bits) / 8) bytes and nothing after.
    std::memset(raw, 0, sizeof raw);
    raw[4] = 0x5A;
    svf().make_asc_instruction(0x03, raw, 24, 0x800001);
    EXPECT_EQ(raw[0], 0x03);
    EXPECT_EQ(raw[1], 0x01);  // address bit 23 first
    EXPECT_EQ(raw[3], 0x80);
    EXPECT_EQ(raw[4], 0x5A);
}

TEST_F(SvfSflClassic, NoTakingPartLoaderWritesNothing) {
    // Not loaded: the flash has no data to walk.
    SFL_FLASH_CHANGE flash("LCVQ64", 4, 16);
    auto e = sfl_loader("LCVQ64", pattern(64, 1));
    e->get_pcf_info()->set_obj_loaded(false);
    PGMIO_SVF& w = chain(loaders(std::move(e)));
    w.in_program = true;
    w.generate_sfl_data();
    EXPECT_EQ(text(), "");
}

// Two loaders of 4 and 8 pages of 16 bytes, the first nearer TDI.
class SvfSflTwoLoaders : public SvfSflFixture {
protected:
    void SetUp() override {
        SvfSflFixture::SetUp();
        m_four = std::make_unique<SFL_FLASH_CHANGE>("LCVQ64", 4, 16);
        m_eight = std::make_unique<SFL_FLASH_CHANGE>("LCVQ256", 8, 16);
    }
    void TearDown() override {
        SvfSflFixture::TearDown();
        m_four.reset();
        m_eight.reset();
    }
    PGMIO_SVF& two(unsigned prepad = 0) {
        return chain(loaders(sfl_loader("LCVQ64", m_a), sfl_loader("LCVQ256", m_b)), prepad);
    }
    std::vector<uint8_t> m_a = pattern(64, 3), m_b = pattern(128, 100);
    std::unique_ptr<SFL_FLASH_CHANGE> m_four, m_eight;
};

// The page scans of a walk: data scans of more than 64 bits.
std::vector<SCAN> page_scans(const std::string& text) {
    std::vector<SCAN> out;
    for (const SCAN& s : of_kind(statements(text), "SDR"))
        if (s.n_bits > 64) out.push_back(s);
    return out;
}

TEST_F(SvfSflTwoLoaders, VerifyComparesEveryPageAndReloadsTheCountersWhereALoaderDropsOut) {
    PGMIO_SVF& w = two();
    w.compress_mask = false;  // every MASK left out is the walk's own choice
    w.generate_sfl_data();
    const std::string out = text();
    const auto pages = page_scans(out);
    ASSERT_EQ(pages.size(), 8u);
    const unsigned n = 128 + 33;
    for (unsigned j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        const SCAN& s = pages[j];
        // Both loaders through page 3, then the second alone (plus one bit
        // per chain element).
        EXPECT_EQ(s.n_bits, (j < 4 ? 2 * n : n) + 2);
        EXPECT_EQ(s.mask.empty(), j != 0 && j != 4);
        ASSERT_FALSE(s.tdo.empty());
        // TDI: command 0xC0 and the address of the page in the first loader's window.
        EXPECT_EQ(field_value(s.tdi, 0, 8), 0xC0u);
        const uint64_t addr = j * 16;
        for (unsigned b = 0; b < 24; ++b) EXPECT_EQ(s.tdi[8 + 23 - b], int((addr >> b) & 1)) << b;
        // TDO (after one lead bit): ones through bit 31, bit 32 zero, then the page.
        const std::vector<uint8_t>& image = j < 4 ? m_a : m_b;
        for (unsigned b = 0; b < 32; ++b) EXPECT_EQ(s.tdo[1 + b], 1);
        EXPECT_EQ(s.tdo[1 + 32], 0);
        for (unsigned b = 0; b < 128; ++b) ASSERT_EQ(s.tdo[1 + 33 + b], int(bit_of(image, j * 128 + b))) << b;
        if (!s.mask.empty()) {
            for (unsigned b = 0; b < 33; ++b) EXPECT_EQ(s.mask[1 + b], 0);
            for (unsigned b = 0; b < 128; ++b) EXPECT_EQ(s.mask[1 + 33 + b], 1);
        }
    }
    // Counters: two windows at pages 0 and 4 (start and end each).
    size_t reloads = 0;
    for (const SCAN& s : of_kind(statements(out), "SDR"))
        if (s.n_bits == 2 * 27 || s.n_bits == 27 + 1) ++reloads;
    EXPECT_EQ(reloads, 4u);
    EXPECT_EQ(w.m_device_chain->at(0)->get_operation_mask(), 0u);
    EXPECT_EQ(w.m_device_chain->at(1)->get_operation_mask(), 1u);
}

TEST_F(SvfSflTwoLoaders, CountersGiveEachLoaderItsWindowAfterThePrepad) {
    for (unsigned prepad : {0u, 1u, 8u}) {
        SCOPED_TRACE(prepad);
        PGMIO_SVF& w = two(prepad);
        w.generate_sfl_data();
        const auto all = of_kind(statements(text()), "SDR");
        std::vector<SCAN> counters;
        for (const SCAN& s : all)
            if (s.n_bits == 54) counters.push_back(s);
        ASSERT_GE(counters.size(), 2u);
        const uint64_t n = 128 + 33;
        // Composed last to first: the second element's value comes first.
        const uint64_t start0 = field_value(counters[0].tdi, 27, 27), start1 = field_value(counters[0].tdi, 0, 27);
        const uint64_t end0 = field_value(counters[1].tdi, 27, 27), end1 = field_value(counters[1].tdi, 0, 27);
        EXPECT_EQ(start0, prepad + 0);
        EXPECT_EQ(start1, prepad + 1 + n);
        EXPECT_EQ(end0, start0 + n - 1);
        EXPECT_EQ(end1, start1 + n - 1);
        // The page scan ends with the prepad's zero bits; TDO and MASK start with them.
        SCAN first;
        for (const SCAN& s : all)
            if (s.n_bits > 64) {
                first = s;
                break;
            }
        EXPECT_EQ(first.n_bits, 2 * n + prepad + 2);
        for (unsigned b = 0; b < prepad; ++b) {
            EXPECT_EQ(first.tdo[1 + b], 0);
            EXPECT_EQ(first.mask[1 + b], 0);
        }
        EXPECT_EQ(first.mask[1 + prepad + 33], 1);
        // TDI: both loaders' reads first, then only zeros (the prepad and
        // the bypass bits).
        EXPECT_EQ(field_value(first.tdi, 0, 8), 0xC0u);
        EXPECT_EQ(field_value(first.tdi, n, 8), 0xC0u);
        for (uint64_t b = 2 * n; b < first.n_bits; ++b) EXPECT_EQ(first.tdi[b], 0) << b;
        TearDown();
        SetUp();
    }
}

TEST_F(SvfSflTwoLoaders, ProgramEnablesWritesAndReloadsBeforeEveryPage) {
    PGMIO_SVF& w = two();
    w.in_program = true;
    w.program_pulse = 30;
    w.generate_sfl_data();
    const std::string out = text();
    const auto all = statements(out);
    const auto pages = page_scans(out);
    size_t n_pages = 0, runtests = 0, enables = 0, reload_windows = 0;
    for (const SCAN& s : all) {
        // The page wait: 30 us at 10 MHz.
        if (s.kind == "RUNTEST" && s.text.find(" 300 TCK") != std::string::npos) ++runtests;
        if (s.kind != "SDR") continue;
        if (s.n_bits > 64) {
            ++n_pages;
            EXPECT_TRUE(s.tdo.empty());
            EXPECT_EQ(field_value(s.tdi, 0, 8), 0x40u);
        }
        if (s.n_bits == 9 + 9 + 2 || s.n_bits == 9 + 2) {
            ++enables;
            EXPECT_EQ(field_value(s.tdi, 0, 8), 0x60u);
        }
        if (s.n_bits == 54 || s.n_bits == 28) ++reload_windows;
    }
    EXPECT_EQ(n_pages, 8u);
    EXPECT_EQ(enables, 8u);
    EXPECT_EQ(runtests, 8u);
    // Each page: the write enable's start and end counters, then the page's.
    EXPECT_EQ(reload_windows, 8u * 4);
    // The programmed page carries the image bytes unchanged after the address.
    ASSERT_EQ(pages.size(), 8u);
    const SCAN& p5 = pages[5];
    for (unsigned b = 0; b < 128; ++b) ASSERT_EQ(p5.tdi[32 + b], int(bit_of(m_b, 5 * 128 + b))) << b;
}

TEST_F(SvfSflTwoLoaders, BlankPagesAreSkippedOnlyWithTheSetting) {
    // Page 1 of both and page 6 of the second are all ones.
    std::fill(m_a.begin() + 16, m_a.begin() + 32, 0xFF);
    std::fill(m_b.begin() + 16, m_b.begin() + 32, 0xFF);
    std::fill(m_b.begin() + 96, m_b.begin() + 112, 0xFF);
    struct CASE {
        bool skip, program, blank;
        size_t pages;
        size_t enables;
    };
    const CASE cases[] = {{false, false, false, 8, 0}, {true, false, false, 6, 0}, {true, false, true, 6, 0},
                          {true, true, false, 6, 8}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << c.skip << c.program << c.blank);
        cfg_set_value("pgm_skip_all_ones_sfl_block", c.skip ? "on" : "off");
        PGMIO_SVF& w = two();
        w.in_program = c.program;
        w.in_blank_check = c.blank;
        w.generate_sfl_data();
        size_t pages = 0, enables = 0;
        for (const SCAN& s : of_kind(statements(text()), "SDR")) {
            if (s.n_bits > 64) ++pages;
            if ((s.n_bits == 20 || s.n_bits == 11) && field_value(s.tdi, 0, 8) == 0x60) ++enables;
        }
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(enables, c.enables);
        TearDown();
        SetUp();
        std::fill(m_a.begin() + 16, m_a.begin() + 32, 0xFF);
        std::fill(m_b.begin() + 16, m_b.begin() + 32, 0xFF);
        std::fill(m_b.begin() + 96, m_b.begin() + 112, 0xFF);
    }
}

TEST_F(SvfSflTwoLoaders, LoaderDroppingOutOnAPageAfterSkippedOnesGetsNewCountersAndMask) {
    // The first loader's last page is 3; page 4 of the second is blank and
    // skipped, so the first drops out at page 5.
    std::fill(m_b.begin() + 4 * 16, m_b.begin() + 5 * 16, 0xFF);
    for (bool blank : {false, true}) {
        SCOPED_TRACE(blank);
        cfg_set_value("pgm_skip_all_ones_sfl_block", "on");
        PGMIO_SVF& w = two();
        w.compress_mask = false;
        w.in_blank_check = blank;
        w.generate_sfl_data();
        const auto all = of_kind(statements(text()), "SDR");
        std::vector<SCAN> reads;
        size_t alone_counters = 0;
        for (const SCAN& s : all) {
            if (s.n_bits > 64) reads.push_back(s);
            // The second loader's window alone: 27 bits plus the first's bypass bit.
            if (s.n_bits == 28 && reads.size() == 4) ++alone_counters;
        }
        ASSERT_EQ(reads.size(), 7u);  // pages 0-3, 5, 6, 7
        EXPECT_EQ(alone_counters, 2u);
        for (size_t r = 0; r < reads.size(); ++r) EXPECT_EQ(reads[r].mask.empty(), r != 0 && r != 4) << r;
        // Page 5 alone: the second loader's read at the start of the scan.
        const unsigned n = 128 + 33;
        EXPECT_EQ(reads[4].n_bits, n + 2);
        EXPECT_EQ(field_value(reads[4].tdi, 0, 8), 0xC0u);
        EXPECT_EQ(field_value(reads[4].tdi, 8, 24), 0xA0000u);  // address 0x50, most significant bit first
        TearDown();
        SetUp();
        std::fill(m_b.begin() + 4 * 16, m_b.begin() + 5 * 16, 0xFF);
    }
    cfg_set_value("pgm_skip_all_ones_sfl_block", "off");
}

TEST_F(SvfSflClassic, SiliconIdAndBlockProtectCompareTheRecordsBits) {
    struct CASE {
        uint32_t asc_info;
        bool poll;
        unsigned n, command;
        std::vector<unsigned> compared;  // mask bits
        std::vector<unsigned> ones;      // expected ones past bit 7
    };
    // siid 0x13 = bits 0, 1, 4; protection 0x1C = bits 2, 3, 4.
    const CASE cases[] = {
        {0x2001, false, 33, 0xF9, {25, 26, 27, 28, 29, 30, 31, 32}, {32, 31, 28}},
        {0x0001, false, 41, 0xD5, {33, 34, 35, 36, 37, 38, 39, 40}, {40, 39, 36}},
        {0x0001, true, 17, 0xA0, {14, 13, 12}, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.command);
        SFL_FLASH_CHANGE flash("LCVQ64", 4, 16, c.asc_info, 0x13, 0x1C);
        PGMIO_SVF& w = chain(loaders(sfl_loader("LCVQ64", pattern(64, 1))));
        if (c.poll)
            w.generate_poll_blockprotect();
        else
            w.generate_sfl_siid();
        const auto sdr = of_kind(statements(text()), "SDR");
        ASSERT_FALSE(sdr.empty());
        const SCAN& s = sdr.back();
        ASSERT_EQ(s.n_bits, c.n + 1);
        EXPECT_EQ(field_value(s.tdi, 0, 8), c.command);
        for (unsigned b = 0; b < c.n; ++b) {
            const bool compared = std::find(c.compared.begin(), c.compared.end(), b) != c.compared.end();
            const bool one = b < 8 || std::find(c.ones.begin(), c.ones.end(), b) != c.ones.end();
            EXPECT_EQ(s.mask[b], compared ? 1 : 0) << b;
            EXPECT_EQ(s.tdo[b], one ? 1 : 0) << b;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(SvfSflClassic, LongEraseWaitIsInMicrosecondsAndSplitNotTruncated) {
    // The driver's erase wait of the slowest flashes: 300 s in microseconds,
    // at 33 MHz 9.9e9 TCKs; directly and through the operation dispatch.
    for (bool dispatch : {false, true}) {
        SCOPED_TRACE(dispatch);
        SFL_FLASH_CHANGE flash("LCVQ64", 4, 16);
        m_svf = std::make_unique<PGMIO_SVF>(0, false, 33000000, 4, false);
        m_svf->m_test_stream = &m_out;
        PGMIO_SVF& w = chain(loaders(sfl_loader("LCVQ64", pattern(64, 1))));
        w.erase_pulse = 300000u * 1000u;
        if (dispatch)
            w.bulk_erase(w.erase_pulse);
        else
            w.sfl_bulk_erase(w.erase_pulse);
        uint64_t total = 0;
        const std::string out = text();
        for (const SCAN& s : statements(out))
            if (s.kind == "RUNTEST") {
                std::istringstream words(s.text);
                std::string word;
                words >> word;
                while (words >> word)
                    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
                        // The erase wait, not the instruction settles.
                        if (std::stoull(word) >= 1000000) total += std::stoull(word);
                        break;
                    }
            }
        EXPECT_EQ(total, 9900000000ull);
        EXPECT_NE(out.find("SDR"), std::string::npos);
        TearDown();
        SetUp();
    }
}

TEST_F(SvfSflClassic, ConfigurationDmaCommandPlacesItsBitsAtThePosition) {
    PGMIO_SVF& w = chain(loaders(sfl_loader("LCVQ64", pattern(64, 1)), sfl_loader("LCVQ64", pattern(64, 1))));
    w.compress_mask = false;
    struct CASE {
        int instruction;
        unsigned second_byte8, second_byte9;
    };
    const CASE cases[] = {{-1, 0xFF, 0}, {0, 0, 0}, {5, 5, 0x80}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.instruction);
        w.make_command(static_cast<PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION>(c.instruction), 0x11223344, 0xA1B2C3D4,
                       1);
        const std::string out = text();
        const auto sdr = of_kind(statements(out), "SDR");
        ASSERT_EQ(sdr.size(), 2u) << out;
        ASSERT_EQ(sdr[1].mask.size(), 81u) << out;
        EXPECT_EQ(sdr[0].n_bits, 81u);
        EXPECT_EQ(sdr[0].tdi[0], 0);
        EXPECT_EQ(field_value(sdr[0].tdi, 1, 32), 0xA1B2C3D4u);
        EXPECT_EQ(field_value(sdr[0].tdi, 33, 32), 0x11223344u);
        EXPECT_EQ(field_value(sdr[0].tdi, 65 + 8, 8), c.instruction == -1 ? 0u : 0x80u);
        EXPECT_EQ(field_value(sdr[1].tdi, 65, 8), c.second_byte8);
        EXPECT_EQ(field_value(sdr[1].tdi, 73, 8), c.second_byte9);
        for (unsigned b = 0; b < 81; ++b) EXPECT_EQ(sdr[1].mask[b], b == 80 ? 1 : 0) << b;
    }
}

}  // namespace

}  // namespace svf_sfl_classic_test
