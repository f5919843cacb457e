// TCK frequency: texts to Hz and back, the chain's highest frequency by
// family, and the settlement of a file's frequency with its messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "svf_writer_fixture.h"

namespace svf_frequency_test {

namespace {

using svf_test::SvfWriterFixture;

class SvfFrequency : public SvfWriterFixture {
protected:
    void TearDown() override {
        m_chain.clear();
        m_elements.clear();
        SvfWriterFixture::TearDown();
    }

    // An element of device `name` whose programming file is `file` (none
    // when empty); a ".ekp" file makes it a key-programming element.
    PGM_CHAIN_ELEMENT* add(const std::string& name, const std::string& file, bool volatile_key = false) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false)) << name;
        EXPECT_NE(e->get_pcf_info(), nullptr) << name;
        if (!file.empty()) {
            e->set_path(FIO_PATH("/work/none/" + file));
            e->get_pcf_info()->set_pof_filename(FIO_PATH("/work/none/" + file));
        }
        e->set_configure_volatile_security_key(volatile_key);
        m_chain.push_back(e.get());
        m_elements.push_back(std::move(e));
        return m_chain.back();
    }

    std::string maximum(const std::string& start = "unset") {
        std::string text = start;
        PGMIO_SVF::get_max_tck_frequency(&m_chain, &text);
        return text;
    }

    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_elements;
};

TEST_F(SvfFrequency, TextsParseToHertzOrAreRefused) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"10 MHz", 10000000},  {"10.0 KHz", 10000},   {"1.05 MHz", 1050000}, {".5 MHz", 500000},
        {"12mhz", 12000000},   {"2.5 Hz", 2},         {" \t33.0 MHz \t", 33000000},
        {"100.0 KHz", 100000}, {"1.000001 MHz", 1000001}, {"4294.967295 MHz", 4294967295u},
        {"4294967295 Hz", 4294967295u},
        // refused: leading zero, no unit, partial unit, trailing text,
        // negative, above 0xFFFFFFFF Hz, point without digits, empty
        {"0.5 MHz", 0},        {"10", 0},             {"10 M", 0},           {"10 MHz x", 0},
        {"-5 MHz", 0},         {"5000 MHz", 0},       {"4294967296 Hz", 0},  {"99999999999999999999 Hz", 0},
        {"4294.967296 MHz", 0}, {"10. MHz", 0},       {"1.5.5 MHz", 0},      {"", 0},
        {"+5 MHz", 0},         {"10 MHzz", 0},        {"10 M Hz", 0},
    };
    for (auto [text, hz] : cases) EXPECT_EQ(PGMIO_SVF::convert_frequency_string_to_uint(text), hz) << '"' << text << '"';
}

TEST_F(SvfFrequency, HertzFormatWithOneCutDecimal) {
    const std::pair<long, const char*> cases[] = {
        {10000, "10.0 KHz"}, {12500000, "12.5 MHz"}, {999, "0.9 KHz"},      {0, "0.0 KHz"},
        {1999999, "1.9 MHz"}, {999999, "999.9 KHz"}, {4294967295, "4294.9 MHz"},
    };
    for (auto [hz, text] : cases) EXPECT_EQ(PGMIO_SVF::convert_uint_to_frequency_string(hz), text) << hz;
}

TEST_F(SvfFrequency, ChainMaximumFollowsTheLowestCapAndTheFixedFrequencies) {
    struct ENTRY {
        const char* device;
        const char* file;
        bool volatile_key;
    };
    struct CASE {
        const char* what;
        std::vector<ENTRY> chain;
        const char* expected;
    };
    const CASE cases[] = {
        {"no file limits nothing", {{"GORRAN1KD1", "", false}}, "unset"},
        {"other family", {{"GORRAN1KD1", "a.sof", false}}, "10.0 MHz"},
        {"33 MHz family", {{"CALDRITH5", "a.sof", false}}, "33.0 MHz"},
        {"25 MHz family", {{"RILKD1", "a.sof", false}}, "25.0 MHz"},
        {"18 MHz family", {{"RENDLED1", "a.pof", false}}, "18.0 MHz"},
        {"lowest cap wins in any order", {{"RILKD1", "a.sof", false}, {"OLVANVD1", "b.pof", false},
                                          {"CALDRITH5", "c.sof", false}}, "18.0 MHz"},
        {"non-volatile key of family 6", {{"DUNMIRELD1", "k.ekp", false}}, "10.0 KHz"},
        {"volatile key of family 6", {{"DUNMIRELD1", "k.ekp", true}}, "33.0 MHz"},
        {"plain family 6 image", {{"DUNMIRELD1", "a.sof", false}}, "33.0 MHz"},
        {"fixed 10 kHz under a later cap", {{"DUNMIRELD1", "k.ekp", false}, {"GORRAN1KD1", "a.sof", false}},
         "10.0 KHz"},
        {"non-volatile key of family 8", {{"ORMANDVD1", "k.ekp", false}}, "100.0 KHz"},
        {"two fixed frequencies", {{"DUNMIRELD1", "k.ekp", false}, {"ORMANDVD1", "k.ekp", false}}, "0"},
        {"same fixed frequency twice", {{"ORMANDVD1", "k.ekp", false}, {"ORMANDVD2", "k.ekp", false}}, "100.0 KHz"},
        {"clash stays 0 under caps", {{"DUNMIRELD1", "k.ekp", false}, {"ORMANDVD1", "k.ekp", false},
                                      {"GORRAN1KD1", "a.sof", false}}, "0"},
    };
    for (const CASE& k : cases) {
        m_chain.clear();
        m_elements.clear();
        for (const ENTRY& e : k.chain) add(e.device, e.file, e.volatile_key);
        EXPECT_EQ(maximum(), k.expected) << k.what;
    }
}

TEST_F(SvfFrequency, SettlementTakesTheRequestUpToTheMaximum) {
    struct CASE {
        const char* requested;
        const char* maximum;
        const char* setting;
        bool ok;
        uint32_t hz;
        std::vector<std::string> messages;
    };
    const CASE cases[] = {
        {"10.0 KHz", "10.0 KHz", "", true, 10000, {}},
        {"10 MHz", "33.0 MHz", "", true, 10000000, {}},
        {"12.0 MHz", "10.0 MHz", "", false, 0,
         {"E 210016 TCK frequency of 12.0 MHz is invalid.  Maximum TCK frequency for current JTAG chain is 10.0 MHz."}},
        {"junk", "10.0 MHz", "", false, 0,
         {"E 210016 TCK frequency of junk is invalid.  Maximum TCK frequency for current JTAG chain is 10.0 MHz."}},
        {"10.0 KHz", "0", "", false, 0, {"E 210017 Devices in JTAG chain require different fixed TCK frequencies."}},
        {"junk", "0", "1 MHz", true, 1000000,
         {"I 210063 tessaly.ini file specifies use of 1 MHz instead of junk for current JTAG chain"}},
        {"10 MHz", "1.0 MHz", "25 MHz", true, 25000000,
         {"I 210063 tessaly.ini file specifies use of 25 MHz instead of 10 MHz for current JTAG chain"}},
        // An unreadable setting is no setting.
        {"1 MHz", "10.0 MHz", "fast", true, 1000000, {}},
    };
    for (const CASE& k : cases) {
        cfg_test_clear();
        if (k.setting[0] != 0) cfg_test_set_value("pgm_svf_tck", k.setting);
        PGMIO_SVF w(0, false, 0, 4, false);
        MSG_RECORDER recorder;
        EXPECT_EQ(w.check_tck_frequency(k.requested, k.maximum), k.ok) << k.requested << " / " << k.maximum;
        EXPECT_EQ(w.tck_frequency, k.hz) << k.requested;
        EXPECT_EQ(test_support::message_lines(recorder), k.messages) << k.requested;
    }
}

}  // namespace

}  // namespace svf_frequency_test
