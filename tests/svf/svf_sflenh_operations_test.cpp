// The enhanced loader's flash operations on small chains: dummy-clock
// configuration, silicon-id and block-protect reads, the erase by die with
// its long waits, and the flag-status read with the marks it restores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "prefstore/prefstore.h"
#include "svf_sflenh_fixture.h"

namespace svf_sflenh {
namespace svf_sflenh_operations_test {
namespace {

class SvfSflEnhOperations : public SvfSflEnhFixture {};

// Bits [start, start + n) of a TDI field, bit 0 of the scan lowest.
uint64_t tdi_bits(const std::string& text, size_t nth, unsigned start, unsigned n) {
    const svf_test::BYTES bytes = svf_test::scan_tdi(text, nth);
    uint64_t value = 0;
    for (unsigned k = 0; k < n; ++k)
        if (svf_test::bit_of(bytes, start + k)) value |= uint64_t{1} << k;
    return value;
}

struct DUMMY_CASE {
    unsigned clocks;
    bool four_byte, mode7;
    unsigned bit5, bits6to8;
    const char* command;  // the 24-bit command, stored bytes high to low
};

TEST_F(SvfSflEnhOperations, DummyClockConfigurationWordsByModeBits) {
    const DUMMY_CASE cases[] = {
        {6, true, false, 0, 0, "F6778D"},  {0, false, false, 0, 0, "F3F78D"}, {0, true, true, 0, 0, "F2778D"},
        {0, true, false, 0, 0, "F5778D"},  {0, true, true, 1, 0, "F1F78D"},   {0, true, false, 1, 3, "F1778D"},
        {0, false, false, 1, 3, "F1F78D"},
    };
    add_loader("LCVQ64");
    PGMIO_SVF& w = ready();
    for (const DUMMY_CASE& c : cases) {
        SCOPED_TRACE(c.command);
        text();
        w.enhanced_sfl_adjust_dummy_clock(0, c.four_byte, c.mode7, c.bit5, c.bits6to8, c.clocks);
        const std::vector<std::string> all = lines_of(text());
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0], "!Adjust Dummy Clock 1");
        const std::string command = std::string("SDR 24 TDI (") + c.command + ");";
        EXPECT_EQ(starting(all, "SDR 24 "), (std::vector<std::string>{command, command}));
        // The write enable first, the 1 s wait (10 MHz) last.
        EXPECT_EQ(starting(all, "SDR 8 ").front(), "SDR 8 TDI (60);");
        EXPECT_NE(all.back().find("RUNTEST"), std::string::npos);
        EXPECT_NE(all.back().find("10000000 TCK"), std::string::npos) << all.back();
    }
}

TEST_F(SvfSflEnhOperations, SiliconIdAndBlockProtectReadsCompareTheRecordBits) {
    add_loader("LCVQ64");
    struct CASE {
        uint32_t asc_info;
        const char* command;
        const char* read;
    } cases[] = {
        {0x2001, "SDR 32 TDI (000000F9);", "SDR 33 TDI (0000000F9) TDO (0300000FF) MASK (1FE000000);"},
        {0x0001, "SDR 40 TDI (00000000D5);", "SDR 41 TDI (000000000D5) TDO (030000000FF) MASK (1FE00000000);"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.command);
        FLASH_RECORD_CHANGE flash("LCVQ64", 0x4000000, c.asc_info);
        flash.asc().m_siid = 0x18;
        flash.asc().m_protection = 0x1C;
        uint32_t count = 0;
        const ZOD_AVOICE* dev = m_chain[0]->get_asc_dev_info(count);
        ASSERT_NE(dev, nullptr);
        m_svf.reset();
        PGMIO_SVF& w = ready();
        text();
        w.generate_sfl_enhanced_siid(0, dev);
        w.read_sfl_enhanced_siid(0, dev);
        const std::vector<std::string> sdr = starting(lines_of(text()), "SDR ");
        ASSERT_EQ(sdr.size(), 4u);
        EXPECT_EQ(sdr[1], c.command);
        EXPECT_EQ(sdr[3], c.read);

        w.load_enhanced_poll_blockprotect(0);
        w.push_enhanced_poll_blockprotect(0, dev);
        const std::vector<std::string> poll = starting(lines_of(text()), "SDR ");
        ASSERT_EQ(poll.size(), 4u);
        EXPECT_EQ(poll[1], "SDR 16 TDI (00A0);");
        // Protection bits 2-4 compared at bits 14-12.
        EXPECT_EQ(poll[3], "SDR 17 TDI (000A0) TDO (000FF) MASK (07000);");
    }
}

// A two-die 512 Mbit flash and a single-die flash: die 0 erases the
// single-die flash whole, dies 1 and 2 the halves of the other.
TEST_F(SvfSflEnhOperations, EraseByDieAddressesEachDieAndMarksOnlyItsFlashes) {
    FLASH_RECORD_CHANGE big("LCVQ256", 0x20000000, 2);
    FLASH_RECORD_CHANGE small("LCVQ64", 0x4000000, 1);
    add_loader("LCVQ256", 3);
    add_loader("LCVQ64");
    PGMIO_SVF& w = ready();
    w.m_read_flag_status = {2, 1};
    w.m_backup_active = {0, 0};
    struct CASE {
        int die;
        bool took_part;
        std::vector<uint32_t> marks;
        uint64_t address;  // of the die erase; unused for die 0
    } cases[] = {
        {0, true, {0, 128}, 0}, {1, true, {128, 0}, 0}, {2, true, {128, 0}, 0x02000000}, {3, false, {0, 0}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.die);
        text();
        bool took = !c.took_part;
        w.sfl_enhanced_bulk_erase(1000, c.die, &took);
        EXPECT_EQ(took, c.took_part);
        EXPECT_EQ(marks(), c.marks);
        const std::string out = text();
        if (!c.took_part) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_EQ(out.find("!DIE #") != std::string::npos, c.die >= 1);
        if (c.die == 0) {
            // The single-die flash (nearest TDO) gets 0xE3, the other one bit.
            EXPECT_EQ(starting(lines_of(out), "SDR 9 ").back(), "SDR 9 TDI (0E3);");
            continue;
        }
        const std::vector<std::string> die_scans = starting(lines_of(out), "SDR 41 ");
        ASSERT_EQ(die_scans.size(), 2u);
        // After the other flash's bypass bit: 0x23, then the address MSB
        // first, each byte stored bit-reversed.
        size_t nth = 0;
        const std::vector<std::string> sdr = starting(lines_of(out), "SDR ");
        for (size_t k = 0; k < sdr.size(); ++k)
            if (sdr[k].rfind("SDR 41 ", 0) == 0) nth = k;
        EXPECT_EQ(tdi_bits(out, nth, 0, 1), 0u);
        EXPECT_EQ(tdi_bits(out, nth, 1, 8), 0x23u);
        uint64_t address = 0;
        for (unsigned k = 0; k < 32; ++k) address |= tdi_bits(out, nth, 9 + k, 1) << (31 - k);
        EXPECT_EQ(address, c.address);
    }
}

// Waits in 64 bits, split into RUNTESTs of at most 2147483647 TCK:
// 100 s at 25 MHz is 2500000000 TCK, 300 s at 33 MHz 9900000000 TCK.
TEST_F(SvfSflEnhOperations, EraseWaitPastOneRuntestIsSplit) {
    struct CASE {
        long frequency;
        unsigned wait_us;
        std::vector<std::string> counts;
    } cases[] = {
        {25000000, 100000000, {"2147483647", "352516353"}},
        {33000000, 300000000, {"2147483647", "2147483647", "2147483647", "2147483647", "1310065412"}},
        {10000000, 1000, {"10000"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.frequency);
        m_svf.reset();
        m_chain.clear();
        m_elements.clear();
        svf(c.frequency);
        add_loader("LCVQ64");
        PGMIO_SVF& w = ready();
        bool took = true;
        text();
        w.sfl_enhanced_bulk_erase(c.wait_us, -1, &took);
        EXPECT_FALSE(took);
        const std::vector<std::string> all = lines_of(text());
        ASSERT_EQ(all.size(), c.counts.size());
        for (size_t k = 0; k < all.size(); ++k) {
            EXPECT_EQ(all[k].rfind("RUNTEST ", 0), 0u) << all[k];
            EXPECT_NE(all[k].find(" " + c.counts[k] + " TCK"), std::string::npos) << all[k];
        }
    }
}

TEST_F(SvfSflEnhOperations, FlagStatusReadsMultiDieFlashesAndRestoresEachMark) {
    add_loader("LCVQ256");
    add_loader("LCVQ64");
    add_loader("LCVQ64");
    PGMIO_SVF& w = ready();
    w.m_backup_active.assign(3, 0);
    // Only single-die flashes marked: nothing written, marks kept.
    w.m_read_flag_status = {1, 1, 1};
    set_marks({0, 128, 1});
    text();
    w.read_flag_status();
    EXPECT_EQ(text(), "");
    EXPECT_EQ(marks(), (std::vector<uint32_t>{0, 128, 1}));

    // A two-die flash calls for the read; the others are bypassed in it
    // and get their own marks back.
    w.m_read_flag_status = {2, 1, 1};
    set_marks({128, 128, 1});
    w.read_flag_status();
    const std::vector<std::string> sdr = starting(lines_of(text()), "SDR ");
    // Two instructions with their command scans, then instruction 65.
    ASSERT_EQ(sdr.size(), 5u);
    EXPECT_EQ(sdr[1], "SDR 18 TDI (00038);");  // 0x0E after two bypass bits
    EXPECT_EQ(sdr[3], sdr[1]);
    EXPECT_EQ(sdr[4], "SDR 15 TDI (4104);");  // (65 | 1 << 12) after two bits
    EXPECT_EQ(marks(), (std::vector<uint32_t>{128, 128, 1}));
}

// Reset, unprotect and the 4-byte sequence: which elements carry each
// command and the order of the steps.
TEST_F(SvfSflEnhOperations, ResetUnprotectAndFourByteSequence) {
    add_loader("LCVQ256", 3);
    add_loader("LCVQ64");
    PGMIO_SVF& w = ready();
    set_marks({1, 0});
    text();
    w.enhanced_sfl_ip_reset();
    // The second loader (nearest TDO) one bit, then the first's 8 bits.
    EXPECT_EQ(starting(lines_of(text()), "SDR 9 "), (std::vector<std::string>{"SDR 9 TDI (14A);", "SDR 9 TDI (000);"}));

    set_marks({1, 0});
    w.unprotect_sfl_atmel();
    std::vector<std::string> all = lines_of(text());
    // Write enable with the marks found; the status write on every loader.
    EXPECT_EQ(starting(all, "SDR 9 "), (std::vector<std::string>{"SDR 9 TDI (0C0);", "SDR 9 TDI (0C0);"}));
    EXPECT_EQ(starting(all, "SDR 32 "), (std::vector<std::string>{"SDR 32 TDI (00800080);", "SDR 32 TDI (00800080);"}));
    EXPECT_NE(all.back().find(" 150000 TCK"), std::string::npos) << all.back();
    EXPECT_EQ(marks(), (std::vector<uint32_t>{128, 128}));

    w.m_sfl_EN4B = {1, 0};
    w.m_sfl_reg_size = {2108, 2100};
    w.m_sfl_file_ip_version = {3, 2};
    w.m_sfl_version_tables = true;
    w.sfl_enable_4byte_addressing(true, false, -1);
    all = lines_of(text());
    std::vector<std::string> comments = starting(all, "!");
    EXPECT_EQ(comments, (std::vector<std::string>{"!Enable 4 Byte Addressing for device 0", "!Set device 0 ncs 8",
                                                  "!Set device 1 ncs 8", "!Set device 0 ncs 0", "!Set device 1 ncs 0"}));
    // All flashes selected (0xA5 per loader), the loader's 4-byte bit,
    // write enable and 4-byte mode on the marked loader, flash 0 selected.
    EXPECT_EQ(starting(all, "SDR 2 "), std::vector<std::string>{"SDR 2 TDI (2);"});
    EXPECT_EQ(starting(all, "SDR 9 "),
              (std::vector<std::string>{"SDR 9 TDI (14A);", "SDR 9 TDI (0A5);", "SDR 9 TDI (0C0);", "SDR 9 TDI (0C0);",
                                        "SDR 9 TDI (1DA);", "SDR 9 TDI (1DA);", "SDR 9 TDI (002);", "SDR 9 TDI (001);"}));
    EXPECT_EQ(marks(), (std::vector<uint32_t>{1, 0}));

    // A loader table entry without a page size is a broken invariant.
    w.m_sfl_reg_size = {0, 2100};
    EXPECT_EQ(test_support::internal_error([&] { w.sfl_enable_4byte_addressing(true, false, -1); }),
              "m_sfl_reg_size[i] != 0");
}

// States the passes never reach stop with the invariant's text.
TEST_F(SvfSflEnhOperations, BrokenInvariantsAreInternalErrors) {
    add_loader("LCVQ64");
    PGMIO_SVF& w = ready();
    bool took = false;
    EXPECT_EQ(test_support::internal_error([&] { w.read_flag_status(); }), "m_backup_active != NULL");
    w.m_backup_active = {0};
    EXPECT_EQ(test_support::internal_error([&] { w.read_flag_status(); }), "m_read_flag_status != NULL");
    w.m_read_flag_status = {1};
    EXPECT_EQ(test_support::internal_error([&] { w.sfl_enhanced_bulk_erase(1000, 5, &took); }),
              "Invalid enhanced SFL erase operation");
    EXPECT_EQ(test_support::internal_error([&] { w.sfl_enable_4byte_addressing(true, false, -1); }),
              "m_sfl_EN4B != NULL");
    w.m_sfl_enhanced_ip = false;
    EXPECT_EQ(test_support::internal_error([&] { w.determine_sfl_file_version(); }), "m_sfl_enhanced_ip");
}

}  // namespace
}  // namespace svf_sflenh_operations_test
}  // namespace svf_sflenh
