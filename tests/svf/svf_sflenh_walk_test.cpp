// The silicon-id step of a chain with an enhanced loader behind a dummy
// device: loader version, identity check, access request, the id read of
// each flash, the dummy-clock configuration and the die table, all indexed
// by the loader's chain index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "support/message_ids.h"
#include "svf_sflenh_fixture.h"

namespace svf_sflenh {
namespace svf_sflenh_walk_test {
namespace {

class SvfSflEnhWalk : public SvfSflEnhFixture {};

TEST_F(SvfSflEnhWalk, SiliconIdStepOfALoaderAfterADummyDevice) {
    struct CASE {
        const char* name;
        uint64_t bits;
        int version;
        bool result;
    } cases[] = {
        {"256 Mbit, version 3", 0x10000000, 3, true},
        {"256 Mbit, version 2", 0x10000000, 2, false},
        {"16 Mbit", 0x1000000, 0, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_svf.reset();
        m_chain.clear();
        m_elements.clear();
        FLASH_RECORD_CHANGE flash("LCVQ64", c.bits, 0x2001);
        // The flash's programming modes call for the dummy-clock setting.
        flash.record().set_prog_mode_mask(flash.record().get_prog_mode_mask() | 0x2000u,
                                          flash.record().get_virtual_prog_mode_mask());
        add_device("SYNROAD");
        // Mode 7 with no dummy-clock bits: 4 clocks for four address bytes.
        add_loader("LCVQ64", c.version, 7)->set_operation_mask(3);
        PGMIO_SVF& w = ready();
        MSG_RECORDER recorder;
        text();
        EXPECT_EQ(w.create_silicon_id_vectors(), c.result);
        const std::string out = text();
        if (!c.result) {
            EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210116});
            EXPECT_EQ(out.find("CHECKING"), std::string::npos);
            continue;
        }
        EXPECT_TRUE(recorder.records().empty());
        EXPECT_NE(out.find("!CHECKING SFL IP VERSION"), std::string::npos);
        EXPECT_NE(out.find("!Read Siid of device 1 @ NCS 0"), std::string::npos);
        EXPECT_NE(out.find("!Adjust Dummy Clock 2"), std::string::npos);
        EXPECT_NE(out.find(c.bits >= 0x10000000 ? "SDR 25 TDI (0F2778D)" : "SDR 25 TDI (0F3F78D)"), std::string::npos);
        EXPECT_EQ(w.m_read_flag_status, (std::vector<unsigned char>{0, 1}));
        EXPECT_EQ(w.m_sfl_file_ip_version, (std::vector<int>{0, c.version == 3 ? 3 : 2}));
    }
}

}  // namespace
}  // namespace svf_sflenh_walk_test
}  // namespace svf_sflenh
