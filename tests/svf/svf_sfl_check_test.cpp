// The device-scan check of serial-flash-loader elements: loaders the page
// walks cannot serve are refused with one message before any vector is
// written, instead of wrapping addresses or stopping on an internal error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/message_ids.h"
#include "svf_sfl_fixture.h"

namespace svf_sfl_check_test {

namespace {

using namespace svf_test;

class SvfSflCheck : public SvfSflFixture {};

TEST_F(SvfSflCheck, LoadersTheWalksCannotServeAreRefusedWithOneMessage) {
    const uint64_t mbit = 1u << 20;
    struct CASE {
        const char* what;
        bool enhanced;
        // Flash LCVQ64: pages, page bytes; image bytes of the checked loader.
        uint64_t pages;
        unsigned page_bytes;
        uint64_t image_bytes;
        // An earlier loader of LCVQ256 with this page size (0: none).
        unsigned earlier_page_bytes;
        bool loaded;
        std::vector<std::string> expected;
        bool two_images = false;
    };
    const std::string refused = "E 210015 Can't create Serial Vector Format File for device ";
    const CASE cases[] = {
        {"256 Mbit on the classic loader", false, 256 * mbit / 2048, 256, 16, 0, true,
         {"E 210116 Current version of the Serial FlashLoader does not support LCVS256 configuration device"}},
        {"128 Mbit on the classic loader", false, 128 * mbit / 2048, 256, 128 * mbit / 8, 0, true, {}},
        {"16-byte pages on the enhanced loader", true, 8, 16, 128, 0, true, {refused + "LCVQ64"}},
        {"256-byte pages on the enhanced loader", true, 8, 256, 2048, 0, true, {}},
        {"512-byte pages on the enhanced loader", true, 8, 512, 4096, 0, true, {refused + "LCVQ64"}},
        {"page size differing from an earlier loader's", false, 8, 16, 128, 256, true, {refused + "LCVQ64"}},
        {"the same page size as an earlier loader's", false, 8, 16, 128, 16, true, {}},
        {"flash record without size", false, 0, 256, 16, 0, true, {refused + "LCVQ64"}},
        {"flash data shorter than the flash", false, 8, 16, 127, 0, true, {refused + "SYNROAD"}},
        {"not loaded: not walked", false, 8, 16, 0, 0, false, {}},
        {"two flash images", false, 8, 16, 128, 0, true, {refused + "SYNROAD"}, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        SFL_FLASH_CHANGE flash("LCVQ64", c.pages, c.page_bytes);
        SFL_FLASH_CHANGE earlier_flash("LCVQ256", 8, c.earlier_page_bytes == 0 ? 16 : c.earlier_page_bytes);
        auto checked = sfl_loader("LCVQ64", std::vector<uint8_t>(c.image_bytes, 0xFF));
        checked->get_pcf_info()->set_obj_loaded(c.loaded);
        if (c.two_images) {
            auto* second = new PGMIO_LOGICAL_ADDR_DATA();
            second->set_name("Page_1");
            second->set_requested_start_address(64);
            second->set_locked(false);
            checked->get_bitfield()->get_sec_bitfield()->get_flash_mapping()->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN,
                                                                                       second);
        }
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> elements;
        if (c.earlier_page_bytes != 0)
            elements.push_back(sfl_loader("LCVQ256", std::vector<uint8_t>(8 * c.earlier_page_bytes, 0xFF)));
        elements.push_back(std::move(checked));
        PGMIO_SVF& w = chain(std::move(elements));
        w.m_sfl_enhanced_ip = c.enhanced;
        MSG_RECORDER recorder;
        const bool ok = w.sfl_check_loader(m_chain.back());
        EXPECT_EQ(ok, c.expected.empty());
        EXPECT_EQ(test_support::message_lines(recorder), c.expected);
        TearDown();
        SetUp();
    }
}

}  // namespace

}  // namespace svf_sfl_check_test
