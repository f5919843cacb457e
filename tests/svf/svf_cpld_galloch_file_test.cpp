// Whole SVF files of flash-CPLD (RENDLE, OLVANV) and configuration-flash
// (GALLOCH) chains, written through create_output_file from programmer
// object files of the shipped devices: each run returns true, OpenOCD
// accepts the file, it ends in "STATE IDLE;", a second writer in the same
// process writes the same bytes, and the chain's operation masks are as the
// caller left them. The images reach the scans; the die-1 position setting
// counts the dummy one-bit devices; a security request survives the erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "svf_driver_fixture.h"

namespace svf_cpld_galloch_file_test {

namespace {

namespace fs = std::filesystem;

class SvfCpldGallochFile : public svf_test::SvfDriverFixture {
protected:
    SvfCpldGallochFile() { m_samples = fs::path(VELLUM_BINARY_DIR) / "samples"; }

    // A programmer object file `name` of `device` in the input folder: the
    // first record's flash bits and, for a flash CPLD, its user flash, in a
    // pattern of `seed` (the flash all ones with `all_ones`); read into a new
    // element appended to the chain.
    PGM_CHAIN_ELEMENT* add_pof(const std::string& device_name, const std::string& name, uint8_t seed,
                               bool all_ones = false) {
        const ZOD_AVOICE* d = device(device_name);
        if (d == nullptr) return nullptr;
        const PGMIO_PCF_FILE_INFO* first =
            const_cast<ZOD_AVOICE*>(d)->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
        const PGMIO_RENDLE_CONSTANTS* rdl = first->get_rendle_constants();
        const uint32_t ufm_bits = rdl != nullptr ? rdl->m_total_unvm_size : 0;
        PGMIO_BITFIELD image("Programmer", first->get_device_bit_count(), false, 0, false, ufm_bits, false, 0, false);
        for (uint64_t i = 0; i < image.get_byte_size(); ++i)
            image.get_base_address()[i] = all_ones ? 0xFF : static_cast<uint8_t>(i * 37u + seed * 11u + 5u);
        for (uint64_t i = 0; i < (ufm_bits + 7) / 8; ++i)
            image.get_unvm_base_address()[i] = static_cast<uint8_t>(i * 53u + seed * 7u + 1u);
        PGMIO_POFIO writer(d, "pof");
        EXPECT_TRUE(writer.write_file(FIO_PATH(in(name)), &image, device_name, nullptr, nullptr, nullptr, nullptr, 0,
                                      false, false, 0))
            << device_name;
        return add_input(name);
    }

    // A slow clock keeps the erase waits short in TCK, which OpenOCD's
    // dummy adapter clocks one by one.
    static constexpr const char* k_frequency = "10.0 KHz";

    // Writes the chain twice at the slow clock, each with a fresh writer
    // from `make`, the caller's masks kept (the shared checks), and no
    // message; the files are removed. The first file's text.
    std::string write_twice(const std::function<std::unique_ptr<PGMIO_SVF>()>& make = {}) {
        const std::string first = SvfDriverFixture::write_twice(k_frequency, make, true);
        EXPECT_TRUE(m_write_messages.empty()) << ::testing::PrintToString(m_write_messages);
        fs::remove(out("out.svf"));
        fs::remove(out("again.svf"));
        return first;
    }

    // LCV8 (die 0), LCVE16 (die 1) and RENDLED4ES, in chain order.
    void both_dies_and_a_flash_cpld() {
        build({});
        add_sample("lcv8.pof");
        add_pof("LCVE16", "die1.pof", 3);
        add_sample("rendled4es.pof");
        ASSERT_EQ(m_chain.size(), 3u);
    }

    static std::function<std::unique_ptr<PGMIO_SVF>()> writer_of(int operation, bool blank_check) {
        return [=] { return std::make_unique<PGMIO_SVF>(operation, blank_check, 0, 4, false); };
    }

    // The title lines of the file's banners and comment lines ("!" and a
    // text), header lines left out, in order.
    static std::vector<std::string> titles(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream lines(text.substr(text.find("\nTRST ABSENT;")));
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 1 && line[0] == '!') out.push_back(line.substr(1));
        return out;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    // The hex digits of the 16-bit shift word j of `data` as the flash-CPLD
    // runs shift it (bit l = data bit 16 j + 15 - l): the bytes of the word
    // swapped and each byte's bits reversed.
    static std::string word_hex(const unsigned char* data, unsigned j) {
        unsigned word = 0;
        for (unsigned l = 0; l < 16; ++l) {
            const unsigned bit = 16 * j + 15 - l;
            if ((data[bit / 8] >> (bit % 8)) & 1u) word |= 1u << l;
        }
        char text[8];
        std::snprintf(text, sizeof text, "%04X", word);
        return text;
    }
};

// Three flash CPLDs of different flash sizes (128, 64 and 96 bits) in one
// chain, the OLVANV device between two RENDLE devices, in a programming
// run, a verify-only run, a programming run with blank check and a silicon-
// id run. The programming run shifts the three devices' words together
// (16 bits each, TDI first device highest), the 64-bit device leaves after
// its fourth word and the 96-bit one after its sixth, each time with a new
// address shift (12-bit registers, one bit for a device that left). The
// done-bit pass rewrites the first four words of each with the done bit at
// 0, and the security bit at 0 for the OLVANV device (an all-ones image)
// only when its operation mask asks for security, which stays set.
TEST_F(SvfCpldGallochFile, FlashCpldsOfDifferentSizesInOneChain) {
    struct CASE {
        int operation;
        bool blank_check;
        bool security;
        std::vector<std::string> titles;
    };
    const std::vector<std::string> program = {"CHECKING SILICON ID", "BULK ERASE", "PROGRAM", "VERIFY"};
    const CASE cases[] = {
        {0, false, true, program},
        {0, false, false, program},
        {3, false, false, {"CHECKING SILICON ID", "VERIFY"}},
        {0, true, false, {"CHECKING SILICON ID", "BULK ERASE", "BLANK CHECK", "PROGRAM", "VERIFY"}},
        {4, false, false, {"CHECKING SILICON ID"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE("operation " + std::to_string(c.operation) + (c.blank_check ? " blank check" : "") +
                     (c.security ? " security" : ""));
        build({});
        PGM_CHAIN_ELEMENT* big = add_pof("RENDLED3ES", "big.pof", 1);
        add_pof("OLVANVD1", "olvanv.pof", 2, true);
        PGM_CHAIN_ELEMENT* small = add_sample("rendled4es.pof");
        ASSERT_EQ(m_chain.size(), 3u);
        ASSERT_NE(big->get_bitfield(), nullptr);
        ASSERT_NE(small->get_bitfield(), nullptr);
        if (c.security) m_chain[1]->set_operation_mask(0x10);
        const std::string text = write_twice(writer_of(c.operation, c.blank_check));
        if (text.empty()) continue;
        std::vector<std::string> banners;
        std::istringstream lines(text.substr(text.find("\nTRST ABSENT;")));
        for (std::string line, previous; std::getline(lines, line); previous = line)
            if (previous == "!" && line.size() > 1 && line[0] == '!')
                banners.push_back(line.substr(1));
        EXPECT_EQ(banners, c.titles);
        if (c.operation != 0 || c.blank_check) continue;
        const unsigned char* b = big->get_bitfield()->get_base_address();
        const unsigned char* s = small->get_bitfield()->get_base_address();
        const std::string program_part = text.substr(text.find("!PROGRAM\n"), text.find("!VERIFY\n") - text.find("!PROGRAM\n"));
        // Words 0 and 3 of all three, 4 of two (16 + 1 + 16 bits), 6 of one.
        EXPECT_NE(program_part.find("SDR 48 TDI (" + word_hex(b, 0) + "FFFF" + word_hex(s, 0) + ");"), std::string::npos);
        EXPECT_NE(program_part.find("SDR 48 TDI (" + word_hex(b, 3) + "FFFF" + word_hex(s, 3) + ");"), std::string::npos);
        const uint64_t both = (uint64_t{std::stoul(word_hex(b, 4), nullptr, 16)} << 17) | std::stoul(word_hex(s, 4), nullptr, 16);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%09llX", static_cast<unsigned long long>(both));
        EXPECT_NE(program_part.find("SDR 33 TDI (" + std::string(hex) + ");"), std::string::npos) << hex;
        std::snprintf(hex, sizeof hex, "%05X", static_cast<unsigned>(std::stoul(word_hex(b, 6), nullptr, 16) << 2));
        EXPECT_NE(program_part.find("SDR 18 TDI (" + std::string(hex) + ");"), std::string::npos) << hex;
        // The address shifts when the devices leave: 12 + 1 + 12 and 12 + 1 + 1 bits.
        EXPECT_EQ(count(program_part, "SDR 25 TDI ("), 1u);
        EXPECT_EQ(count(program_part, "SDR 14 TDI ("), 1u);
        // The done-bit pass, the file's last four data scans: the OLVANV
        // word of step 1 has bit 12 (the security bit 0x13) at 0 only when
        // asked, that of step 2 bit 14 (the done bit 0x21) always.
        std::vector<std::string> done;
        for (size_t at = text.rfind("SDR 48 TDI ("); done.size() < 4; at = text.rfind("SDR 48 TDI (", at - 1))
            done.insert(done.begin(), text.substr(at + 12, 12));
        EXPECT_EQ(done[1].substr(4, 4), c.security ? "EFFF" : "FFFF");
        EXPECT_EQ(done[2].substr(4, 4), "BFFF");
        EXPECT_EQ(done[0].substr(4, 4), "FFFF");
        EXPECT_EQ(m_chain[1]->get_operation_mask(), c.security ? 0x10u : 0u);
    }
}

// A die-0 configuration flash (LCV8), a die-1 one (LCVE16, a die-1 device
// of the database) and a flash CPLD in one chain: the configuration-flash
// pass runs each step on die 0 and then on die 1, the die-1 device through
// its virtual instruction register (11 bits, bit 10 set), and the flash-CPLD
// pass follows. Program, verify and silicon-id runs.
TEST_F(SvfCpldGallochFile, BothConfigurationFlashDiesAndAFlashCpldInOneChain) {
    struct CASE {
        int operation;
        bool blank_check;
    };
    for (const CASE& c : {CASE{0, false}, CASE{3, false}, CASE{4, false}}) {
        SCOPED_TRACE("operation " + std::to_string(c.operation) + (c.blank_check ? " blank check" : ""));
        both_dies_and_a_flash_cpld();
        const std::string text = write_twice(writer_of(c.operation, c.blank_check));
        if (text.empty()) continue;
        const std::vector<std::string> t = titles(text);
        EXPECT_TRUE(has(t, "GALLOCH 0"));
        EXPECT_TRUE(has(t, "GALLOCH 1"));
        // Die 1's virtual instructions (11 bits, bit 10 set) above the flash
        // CPLD's one bypass bit: the flash id 0x03B, and the read access
        // 0x1A6 of a column.
        EXPECT_NE(text.find("SDR 13 TDI (0876);"), std::string::npos);
        if (c.operation == 4) continue;
        EXPECT_NE(text.find("SDR 13 TDI (0B4C);"), std::string::npos);
    }
}

// A programming run with blank check on the same chain: the blank check
// reads every slice of all 17 columns of each die (20-bit scans: 18 bits of
// the device on the die, one bypass bit for each other position), die 0
// first, die 1 between its instructions 0x044 and 0x04A.
TEST_F(SvfCpldGallochFile, BlankCheckReadsEveryColumnOfBothDies) {
    both_dies_and_a_flash_cpld();
    const std::string text = write_twice(writer_of(0, true));
    const size_t from = text.find("!BLANK CHECK\n"), to = text.find("!PROGRAM\n");
    ASSERT_LT(from, to);
    const std::string part = text.substr(from, to - from);
    EXPECT_EQ(count(part, "\nSDR 20 TDI (FFFFF) TDO ("), 2u * 17 * 2048);
    ASSERT_LT(part.find("!GALLOCH 0\n"), part.find("!GALLOCH 1\n"));
    const std::string die_1 = part.substr(part.find("!GALLOCH 1\n"));
    EXPECT_EQ(count(die_1, "\nSDR 20 TDI (FFFFF) TDO ("), 17u * 2048);
    // 0x044 (unlock) before the die-1 pass, 0x04A after it.
    EXPECT_NE(part.rfind("SDR 13 TDI (0888);", part.find("!GALLOCH 1\n")), std::string::npos);
    EXPECT_NE(die_1.rfind("SDR 13 TDI (0894);"), std::string::npos);
}

// The die-1 setting names chain positions counted with the dummy one-bit
// devices: with a dummy after the first element, the second Galloch device
// is at position 2. Its bit makes it a die-1 device; the bit of its index
// among the caller's elements (1, the dummy's position) does not.
TEST_F(SvfCpldGallochFile, DieOnePositionsCountTheDummyDevices) {
    cfg_test_set_value("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "Device@1:Header=1");
    for (const int positions : {4, 2}) {
        SCOPED_TRACE(positions);
        cfg_test_set_value("pgm_rdl_galloch_position", std::to_string(positions));
        build({});
        add_sample("lcv8.pof");
        add_pof("LCV16", "second.pof", 4);
        const std::string text = write_twice();
        if (text.empty()) continue;
        EXPECT_EQ(has(titles(text), "GALLOCH 1"), positions == 4);
        // Its virtual read access 0x1A6 (11 bits, bit 10 set) below the
        // dummy's and the first device's bits.
        EXPECT_EQ(text.find("SDR 13 TDI (05A6);") != std::string::npos, positions == 4);
    }
}

// A die-0 configuration flash whose image asks for security: the erase
// leaves the request in place, so the programming run ends with the
// security step, which programs the entry's word to 0 and leaves the rest
// of its column erased; the request is still set afterwards. Without the
// request there is no such step.
TEST_F(SvfCpldGallochFile, SecurityRequestOfAConfigurationFlashSurvivesTheErase) {
    for (const bool requested : {true, false}) {
        SCOPED_TRACE(requested);
        build({});
        PGM_CHAIN_ELEMENT* e = add_sample("lcv8.pof");
        e->get_pcf_info()->set_obj_security(requested ? 1 : 0);
        const std::string text = write_twice();
        if (text.empty()) continue;
        const size_t at = text.find("!PROGRAMMING SECURITY BIT\n");
        EXPECT_EQ(at != std::string::npos, requested);
        EXPECT_EQ(e->get_pcf_info()->is_obj_security(), requested);
        if (!requested || at == std::string::npos) continue;
        // The two slices of word 0, the entry's word, are 0; the other 2046
        // slices of the column stay all ones.
        const std::string part = text.substr(at, text.find("!PROGRAMMING DONE BIT", at) - at);
        EXPECT_EQ(count(part, "SDR 16 TDI (0000);"), 2u);
        EXPECT_EQ(count(part, "SDR 16 TDI (FFFF);"), 2046u);
    }
}

// Chains the device scan refused while the classes were not served, of
// elements named after files that are not read (no image): each is written.
TEST_F(SvfCpldGallochFile, ChainsWithoutImagesAreWritten) {
    for (const std::vector<svf_test::DEVICE_SPEC>& chain :
         std::vector<std::vector<svf_test::DEVICE_SPEC>>{{{"OLVANVD1", "a.pof"}},
                                                           {{"RENDLED1", "a.pof"}},
                                                           {{"YLVERIID1", "a.sof"}, {"LCV8", "a.pof"}}}) {
        SCOPED_TRACE(chain.back().device);
        build(chain);
        write_twice();
    }
}

// LCV4 carries the silicon-id data of its runs: its programmer object file
// is written, the flash id of both word lines compared (0x20 and 0xC4 in
// bits 2-9 of its 18-bit register).
TEST_F(SvfCpldGallochFile, Lcv4IsWrittenWithItsFlashId) {
    build({});
    add_pof("LCV4", "lcv4.pof", 6);
    const std::string text = write_twice();
    EXPECT_NE(text.find("SIR 10 TDI (03B);"), std::string::npos);
    EXPECT_NE(text.find("TDO (00082)"), std::string::npos) << text.substr(0, 3000);
}

}  // namespace

}  // namespace svf_cpld_galloch_file_test
