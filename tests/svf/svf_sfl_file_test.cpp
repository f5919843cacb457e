// Whole SVF files of chains with serial-flash-loader elements, written
// through create_output_file on the classic and the enhanced loader: one
// loader, two loaders, a cascade of two flashes behind one loader, the
// half-used 8192-page flash and a dummy device ahead of a loader. Each file
// is accepted by OpenOCD, ends in IDLE, comes out byte for byte the same on
// a second run and leaves the chain's operation masks as the caller set
// them; the loaders the page walks cannot serve are refused without a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_flash_mapping_export.h"
#include "prefstore/prefstore.h"
#include "svf_driver_fixture.h"
#include "svf_sfl_fixture.h"

namespace svf_sfl_file_test {

namespace {

using svf_test::SFL_FLASH_CHANGE;

// A flash image of `pages` pages of `page_bytes` bytes: data in every page
// but the blank ones named.
std::vector<uint8_t> flash_image(uint64_t pages, unsigned page_bytes, const std::vector<uint64_t>& blank = {}) {
    std::vector<uint8_t> image(pages * page_bytes, 0xFF);
    for (uint64_t p = 0; p < pages; ++p) {
        if (std::find(blank.begin(), blank.end(), p) != blank.end()) continue;
        for (unsigned k = 0; k < page_bytes; ++k)
            image[p * page_bytes + k] = static_cast<uint8_t>(p * 37 + k * 11 + 1);
    }
    return image;
}

// Lines of `text` that start with `head`.
size_t count_lines(const std::string& text, const std::string& head) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, head.size(), head) == 0) ++n;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

// The files are written at 100 kHz: OpenOCD's dummy adapter clocks every
// TCK of a RUNTEST, and the flashes' 300 s erase at 10 MHz would keep it
// busy for seconds per file.
const char* const k_frequency = "100.0 KHz";

// Clocks of the RUNTEST lines of at least 10^6 clocks: the flash erase's
// wait (at 100 kHz).
uint64_t erase_clocks(const std::string& text) {
    uint64_t total = 0;
    for (size_t at = text.find("RUNTEST "); at != std::string::npos; at = text.find("RUNTEST ", at + 1)) {
        size_t digit = at + 8;
        while (digit < text.size() && !std::isdigit(static_cast<unsigned char>(text[digit]))) ++digit;
        const uint64_t n = std::strtoull(text.c_str() + digit, nullptr, 10);
        if (n >= 1000000u) total += n;
    }
    return total;
}

class SvfSflFile : public svf_test::SvfDriverFixture {
protected:
    void TearDown() override {
        m_changes.clear();
        SvfDriverFixture::TearDown();
    }

public:
    // The builders the tables' cases call.
    // A SYNROAD loader element over `flash` holding `image`; its flash
    // partition is named `partition` ("" keeps the plain page name) and its
    // image reports the loader instance `version`.
    PGM_CHAIN_ELEMENT* add_loader(const std::string& flash, const std::vector<uint8_t>& image,
                                  const std::string& partition = "", int version = 2) {
        auto e = svf_test::sfl_loader(flash, image);
        PGMIO_BITFIELD* bits = e->get_mutable_bitfield();
        bits->set_first_sfl_instance_version(version);
        if (!partition.empty())
            bits->get_sec_bitfield()->get_flash_mapping()->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 0)->set_name(
                partition);
        return keep(std::move(e));
    }

    // The flash's first record given `pages` pages of `page_bytes` bytes
    // for the rest of the test.
    void flash_pages(const std::string& flash, uint64_t pages, unsigned page_bytes = 256) {
        m_changes.push_back(std::make_unique<SFL_FLASH_CHANGE>(flash, pages, page_bytes));
    }

    void enhanced(bool on) { cfg_test_set_value("pgm_user_ini_79", on ? "on" : "off"); }

    std::vector<std::unique_ptr<SFL_FLASH_CHANGE>> m_changes;
};

// The classic loader walks every page of every flash: with two loaders of
// 4 and 8 pages the first drops out after its last page, and each page is
// programmed and read back once.
TEST_F(SvfSflFile, ClassicLoaderChainsAreWrittenWhole) {
    struct CASE {
        const char* what;
        std::vector<uint64_t> pages;  // per loader
        // Page scans (program and verify) of both loaders together and of
        // the longer one alone, by their length.
        std::vector<std::pair<std::string, size_t>> scans;
    };
    const CASE cases[] = {
        {"one loader of 8 pages", {8}, {{"SDR 2082 ", 16}}},
        // 2081 bits a loader (command, address, page, one spare bit) and one
        // bit per chain element.
        {"two loaders of 4 and 8 pages", {4, 8}, {{"SDR 4164 ", 8}, {"SDR 2083 ", 8}}},
    };
    const char* const flashes[] = {"LCVQ64", "LCVQ256"};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        build({});
        m_changes.clear();
        for (size_t k = 0; k < c.pages.size(); ++k) {
            flash_pages(flashes[k], c.pages[k]);
            add_loader(flashes[k], flash_image(c.pages[k], 256));
        }
        const std::string text = write_twice(k_frequency);
        for (const auto& [head, n] : c.scans) EXPECT_EQ(count_lines(text, head), n) << head;
        // LCVQ64's 300 s erase, once.
        EXPECT_EQ(erase_clocks(text), 30000000u);
    }
}

// A chain of enhanced loaders built by `build`: texts the file holds and
// lines and how often they start a line.
struct ENHANCED_CASE {
    const char* what;
    std::function<void(SvfSflFile&)> build;
    std::vector<std::string> expected;
    std::vector<std::pair<std::string, size_t>> counts;
};

class SvfSflEnhancedFile : public SvfSflFile {
protected:
    void write_cases(const std::vector<ENHANCED_CASE>& cases) {
        for (const ENHANCED_CASE& c : cases) {
            SCOPED_TRACE(c.what);
            build({});
            m_changes.clear();
            enhanced(true);
            c.build(*this);
            const std::string text = write_twice(k_frequency);
            for (const std::string& e : c.expected) EXPECT_NE(text.find(e), std::string::npos) << e;
            for (const auto& [head, n] : c.counts) EXPECT_EQ(count_lines(text, head), n) << head;
            // Every flash is erased at once; LCVQ64's 300 s.
            EXPECT_EQ(erase_clocks(text), 30000000u);
            cfg_test_set_value("pgmio_sfl_8M_support", "0");
            cfg_test_set_value("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "");
            std::filesystem::remove(out("out.svf"));
            std::filesystem::remove(out("again.svf"));
        }
    }
};

// The enhanced loader's page streams: one loader, two loaders of 16 and 8
// pages, a cascade "LCVQ64*2" of two 8-page flashes (the cascade's record
// counts its 16 pages).
TEST_F(SvfSflEnhancedFile, LoaderChainsAreWrittenWhole) {
    write_cases({
        {"one loader of 8 pages",
         [](SvfSflFile& t) {
             t.flash_pages("LCVQ64", 8);
             t.add_loader("LCVQ64", flash_image(8, 256, {3}));
         },
         {"!Standard verify on device 1"},
         {}},
        {"two loaders of 16 and 8 pages",
         [](SvfSflFile& t) {
             t.flash_pages("LCVQ64", 16);
             t.flash_pages("LCVQ256", 8);
             t.add_loader("LCVQ64", flash_image(16, 256));
             t.add_loader("LCVQ256", flash_image(8, 256));
         },
         {"!Standard verify on device 1", "!Standard verify on device 2"},
         {}},
        {"a cascade of two 8-page flashes",
         [](SvfSflFile& t) {
             t.flash_pages("LCVQ64", 8);
             t.flash_pages("LCVQ256", 16);
             t.add_loader("LCVQ256", flash_image(16, 256), "LCVQ64*2");
         },
         {"!Standard verify on device 1"},
         // Chip 1 for its silicon id, its block-protect poll, from page 8 of
         // the programming walk and of the verify; chip 2 after the verify's
         // last page.
         {{"!Set device 0 ncs 1", 4}, {"!Set device 0 ncs 2", 1}}},
    });
}

// The 8192-page flash of which "pgmio_sfl_8M_support" names the first 4096
// pages (program scans of the pages with data and the last one again, one
// read per page), alone and behind a dummy device, where the setting's bits
// count the dummy device.
TEST_F(SvfSflEnhancedFile, HalfUsedFlashIsNamedByItsIndexInTheWrittenChain) {
    // "pgmio_sfl_8M_support" = `bits`, behind a dummy device when `dummy`.
    const auto big_flash = [](const char* bits, bool dummy) {
        return [bits, dummy](SvfSflFile& t) {
            cfg_test_set_value("pgmio_sfl_8M_support", bits);
            if (dummy) cfg_test_set_value("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "Device@1:Trailer=1");
            t.flash_pages("LCVQ64", 8192);
            // Data in pages 0, 4095 and 4096 only: the walk programs the
            // first two.
            std::vector<uint8_t> image(8192 * 256, 0xFF);
            for (const uint64_t page : {0, 4095, 4096}) image[page * 256 + 7] = static_cast<uint8_t>(page);
            t.add_loader("LCVQ64", image);
        };
    };
    write_cases({
        {"alone, bit 0 set", big_flash("1", false), {}, {{"SDR 2100 TDI (", 2 + 1 + 4096}}},
        // Bit 0 would name the dummy device: the loader's own bit is 1.
        {"behind a dummy device, bit 1 set", big_flash("2", true), {}, {{"SDR 2101 TDI (", 2 + 1 + 4096}}},
    });
}

// Loaders the page walks cannot serve are refused by the device scan before
// the file is opened: no file is left.
TEST_F(SvfSflFile, LoadersTheWalksCannotServeAreRefusedWithoutAFile) {
    const std::string refused = "E 210015 Can't create Serial Vector Format File for device ";
    struct CASE {
        const char* what;
        bool enhanced;
        std::function<void(SvfSflFile&)> build;
        std::vector<std::string> expected;  // messages; an entry "#<id>" matches the id alone
    };
    const CASE cases[] = {
        {"256 Mbit on the classic loader", false,
         [](SvfSflFile& t) { t.add_loader("LCVQ256", flash_image(1, 256)); },
         {"E 210116 Current version of the Serial FlashLoader does not support LCVS256 configuration device"}},
        {"512-byte pages on the enhanced loader", true,
         [](SvfSflFile& t) {
             t.flash_pages("LCVQ64", 8, 512);
             t.add_loader("LCVQ64", flash_image(8, 512));
         },
         {refused + "LCVQ64"}},
        {"a cascade of 3 pages over two flashes", true,
         [](SvfSflFile& t) {
             // 1.5 pages each: the cascade's record holds 3 pages.
             t.m_changes.push_back(std::make_unique<SFL_FLASH_CHANGE>("LCVQ64", 3, 128));
             t.flash_pages("LCVQ256", 3);
             t.add_loader("LCVQ256", flash_image(3, 256), "LCVQ64*2");
         },
         {refused + "LCVQ256"}},
        {"a cascade of five flashes", true,
         [](SvfSflFile& t) {
             t.flash_pages("LCVQ256", 8);
             t.add_loader("LCVQ256", flash_image(8, 256), "LCVQ256*5");
         },
         {"#210009", refused + "SYNROAD"}},
        {"flash data shorter than the flash", false,
         [](SvfSflFile& t) {
             t.flash_pages("LCVQ64", 8);
             t.add_loader("LCVQ64", flash_image(7, 256));
         },
         {refused + "SYNROAD"}},
        {"a flash record without size", false,
         [](SvfSflFile& t) { t.add_loader("LCVQ32", flash_image(8, 256)); },
         {refused + "LCVQ32"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        build({});
        m_changes.clear();
        enhanced(c.enhanced);
        c.build(*this);
        m_chain[0]->set_operation_mask(0x13);
        const std::vector<std::string> messages = run(k_frequency);
        EXPECT_FALSE(m_result);
        ASSERT_EQ(messages.size(), c.expected.size()) << ::testing::PrintToString(messages);
        for (size_t k = 0; k < messages.size(); ++k) {
            if (c.expected[k][0] == '#')
                EXPECT_NE(messages[k].find(c.expected[k].substr(1) + " "), std::string::npos) << messages[k];
            else
                EXPECT_EQ(messages[k], c.expected[k]);
        }
        EXPECT_TRUE(written().empty());
        EXPECT_EQ(m_chain[0]->get_operation_mask(), 0x13u);
    }
}

}  // namespace

}  // namespace svf_sfl_file_test
