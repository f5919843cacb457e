// The dummy JTAG-bit chain: placeholder devices the developer setting
// "PGM_JTAG_CHAIN_EXTRA_BIT_INFO" inserts around chosen devices, and their
// removal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"

namespace jam_dummy_chain_test {

namespace {

constexpr const char* k_setting = "PGM_JTAG_CHAIN_EXTRA_BIT_INFO";

class JamDummyChain : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // A, B, C: three devices of different names, so the order can be read
        // back; their positions start out unset (-1) to show who numbered them.
        for (const char* name : {"YLVERIID1", "TRENN10KD1", "OLVAN3000AD1"}) {
            const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
            ASSERT_NE(device, nullptr) << name;
            m_owned.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(device));
            m_owned.back()->set_position(-1);
            m_chain.push_back(m_owned.back().get());
        }
    }

    // The chain as letters: A, B, C for the caller's elements, P for a
    // placeholder; and the positions.
    std::string letters() const {
        std::string out;
        for (PGM_CHAIN_ELEMENT* e : m_chain) {
            char c = 'P';
            for (size_t i = 0; i < m_owned.size(); ++i)
                if (m_owned[i].get() == e) c = static_cast<char>('A' + i);
            out += c;
        }
        return out;
    }
    std::vector<int> positions() const {
        std::vector<int> out;
        for (PGM_CHAIN_ELEMENT* e : m_chain) out.push_back(e->get_position());
        return out;
    }

    std::string insert(const std::string& setting) {
        cfg_test_set_value(k_setting, setting);
        std::vector<PGM_CHAIN_ELEMENT*>* chain = &m_chain;
        PGMIO_JAM::get_device_chain_with_dummy_jtag_bit(chain);
        EXPECT_EQ(chain, &m_chain);
        return letters();
    }
    void remove() {
        std::vector<PGM_CHAIN_ELEMENT*>* chain = &m_chain;
        PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(chain);
        EXPECT_EQ(chain, &m_chain);
    }

    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
};

TEST_F(JamDummyChain, TrailersGoBeforeAndHeadersAfterTheDeviceAndRemovalRestoresTheChain) {
    EXPECT_EQ(insert("Device@2:Header=1:Trailer=2"), "APPBPC");
    EXPECT_EQ(positions(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (PGM_CHAIN_ELEMENT* e : m_chain) {
        if (letters()[e->get_position()] == 'P') {
            EXPECT_EQ(e->get_device()->get_name(), "PGM_DUMMY_PART");
        }
    }
    remove();
    EXPECT_EQ(letters(), "ABC");
    EXPECT_EQ(positions(), (std::vector<int>{0, 1, 2}));
}

TEST_F(JamDummyChain, SettingsThatAddNothingLeaveChainAndPositionsUntouched) {
    const char* cases[] = {
        "",                                          // no setting
        "Device@1:Header=4",                         // a count above 3 counts as 0
        "Device@4:Header=1",                         // past the chain
        "Device@0:Header=1",                         // before the chain
        "Device@1",                                  // one token
        "Device@1:Header=1:Trailer=1:Header=1",      // four tokens
        "Device1:Header=1",                          // not "Device@"
        "Device@1:Header=",                          // a keyword without a count
        "Device@1:Header=1:Header=2",                // two header counts (skipped)
        "Device@1:Header=0:Header=2",                // the back one counts first
        "Device@2:Trailer=1:Trailer=3",              // two trailer counts (skipped)
    };
    for (const char* setting : cases) {
        EXPECT_EQ(insert(setting), "ABC") << setting;
        EXPECT_EQ(positions(), (std::vector<int>{-1, -1, -1})) << setting;
        remove();
        EXPECT_EQ(letters(), "ABC") << setting;
        EXPECT_EQ(positions(), (std::vector<int>{-1, -1, -1})) << setting;
    }
}

TEST_F(JamDummyChain, MalformedEntriesAreSkippedAndTheOthersApplied) {
    const struct {
        const char* setting;
        const char* chain;
    } cases[] = {
        {"Device@1:Header=2:Header=0", "APPBC"},                // examined from the back; 0 is no count
        {"Device@1:Header=2;Device@1:Trailer=1", "APPBC"},      // a second entry for one device
        {"Device@1:Header=1:Header=2;Device@3:Trailer=1", "ABPC"},
        {"Device@3:Trailer=3:Trailer=1;Device@1:Trailer=1", "PABC"},
        {"Device@3:Header=3", "ABCPPP"},
        {"Device@x:Header=1;Device@2:Header=1", "ABPC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(insert(c.setting), c.chain) << c.setting;
        remove();
        EXPECT_EQ(letters(), "ABC") << c.setting;
        EXPECT_EQ(positions(), (std::vector<int>{0, 1, 2})) << c.setting;
    }
}

TEST_F(JamDummyChain, RemovalTakesOutOnlyWhatTheInsertionPutInWhateverTheSettingSaysThen) {
    // The caller's own placeholder-device element stays, through an
    // insertion and a removal with the setting cleared in between.
    m_owned.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device("PGM_DUMMY_PART")));
    m_chain.push_back(m_owned.back().get());
    EXPECT_EQ(insert("Device@1:Header=1"), "APBCD");
    cfg_test_set_value(k_setting, "");
    remove();
    EXPECT_EQ(letters(), "ABCD");
    EXPECT_EQ(positions(), (std::vector<int>{0, 1, 2, 3}));

    // A removal without an insertion before it takes nothing out, whatever
    // the setting says.
    cfg_test_set_value(k_setting, "Device@1:Header=1");
    remove();
    EXPECT_EQ(letters(), "ABCD");
}

}  // namespace

}  // namespace jam_dummy_chain_test
