// The key-programming step list (pgmio_ekp_steps) against the sequences the
// key-programming procedure is defined by, written out here step by step
// from that definition. The SVF writer writes the list as statements and
// the STAPL writer declares it as data, so comparing the two files cannot
// catch a fault in the list itself: this test does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_ekp_sequence.h"

namespace svf_ekp_sequence_test {

// One step as text: "SIR 0x013 100" (instruction, settle in microseconds),
// "SIR! ..." (the instruction kept where BYPASS would be substituted),
// "RUNTEST n" (clock cycles), "RUNTEST w" (the larger of 100 us and 200
// cycles), "SDR F" / "SDR K" / "SDR zeros" (fuse bits, key bits, one zero
// bit a device), "S T=... M=..." (status read: expected bits and mask,
// the low D bits), the state lines as the SVF file writes them.
std::string sir_text(const char* what, uint32_t code, uint32_t us) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s 0x%03X %u", what, code, us);
    return buffer;
}

std::string status_text(uint32_t t, uint32_t m, unsigned status_bits) {
    const uint32_t low = status_bits >= 32 ? 0xFFFFFFFFu : (1u << status_bits) - 1;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "S T=0x%X M=0x%X", t & low, m & low);
    return buffer;
}

std::string text(const PGMIO_EKP_STEP& s, unsigned status_bits) {
    switch (s.kind) {
    case PGMIO_EKP_STEP::SIR:
        return sir_text("SIR", s.value, s.wait_us);
    case PGMIO_EKP_STEP::SIR_DIRECT:
        return sir_text("SIR!", s.value, s.wait_us);
    case PGMIO_EKP_STEP::RUNTEST:
        return "RUNTEST " + std::to_string(s.value);
    case PGMIO_EKP_STEP::SETTLE:
        return "RUNTEST w";
    case PGMIO_EKP_STEP::FUSE:
        return "SDR F";
    case PGMIO_EKP_STEP::KEY:
        return "SDR K";
    case PGMIO_EKP_STEP::ZEROS:
        return "SDR zeros";
    case PGMIO_EKP_STEP::STATUS:
        return status_text(s.expected, s.mask, status_bits);
    case PGMIO_EKP_STEP::RESET:
        return "STATE RESET;";
    case PGMIO_EKP_STEP::RESET_IDLE:
        return "STATE RESET IDLE";
    case PGMIO_EKP_STEP::PAUSE_ENDS:
        return "ENDDR DRPAUSE; ENDIR IDLE;";
    case PGMIO_EKP_STEP::IDLE_ENDS:
        return "ENDDR IDLE; ENDIR IRPAUSE;";
    }
    return "?";
}

// The sequence of one device, built from the definition's numbered steps.
class SEQUENCE {
public:
    explicit SEQUENCE(unsigned status_bits) : m_status_bits(status_bits) {}
    SEQUENCE& sir(uint32_t code, uint32_t us) { return add(sir_text("SIR", code, us)); }
    SEQUENCE& sir_direct(uint32_t code, uint32_t us) { return add(sir_text("SIR!", code, us)); }
    SEQUENCE& add(const std::string& s) {
        lines.push_back(s);
        return *this;
    }
    SEQUENCE& runtest(uint32_t n) { return add("RUNTEST " + std::to_string(n)); }
    SEQUENCE& status() { return add(status_text(t, m, m_status_bits)); }
    uint32_t t = 0;
    uint32_t m = 0;
    std::vector<std::string> lines;

private:
    unsigned m_status_bits;
};

// Group 1: fuses, then the key; M = bits 1, 2, 3.
std::vector<std::string> group_1(unsigned d, bool key_secure) {
    SEQUENCE s(d);
    s.m = 0xE;
    s.sir(0x013, 100).status();                                                         // 1
    s.sir(0x001, 100000).sir(0x00D, 2500).sir(0x002, 500).sir(0x010, 100);               // 2
    s.add("SDR F").runtest(256).add("STATE RESET IDLE");                                // 3
    s.sir(0x002, 500).sir(0x310, 100).add("SDR K").runtest(256);                        // 4
    s.sir(0x001, 100000).sir(0x013, 100);                                               // 5
    s.t |= 1u << 3;
    s.status();
    if (key_secure) {                                                                   // 6
        s.sir(0x0E5, 100).sir(0x001, 100000).sir(0x029, 100).sir(0x001, 100000).sir(0x013, 100);
        s.t |= (1u << 1) | (1u << 2);
        s.status();
    }
    s.sir(0x001, 100000).add("STATE RESET;");                                           // 7
    return s.lines;
}

// Group 2, for a family with or without the short start and the secure
// re-check, the key volatile or not.
std::vector<std::string> group_2(unsigned d, bool pre_config_wait, bool key_secure, bool volatile_key,
                                 bool short_start, bool no_recheck) {
    SEQUENCE s(d);
    s.m = (1u << 2) | (1u << 3);
    if (!volatile_key) s.m |= 1u << 1;
    if (d == 6 && !volatile_key) s.m |= (1u << 4) | (1u << 5);
    if (d == 9 && !volatile_key) s.m |= 1u << 4;
    if (d == 9) s.m |= (1u << 6) | (1u << 7);
    if (pre_config_wait) s.runtest(200).sir(0x281, 1000000);                            // 1
    s.sir(0x013, 100).status();                                                         // 2
    s.sir(0x001, short_start ? 500 : 100000).sir(0x00D, 2500);                          // 3
    if (!short_start) s.sir(0x002, 500);
    s.sir(0x029, 100).runtest(100);                                                     // 4
    if (!volatile_key) {                                                                // 5
        s.sir(0x317, 100).sir(0x310, 100).add("SDR K").runtest(1024);
        s.sir(0x001, 100000).sir(0x013, 100);
        s.t |= (1u << 1) | (1u << 3);
        s.status();
        if (key_secure) {
            s.sir(0x0E5, 100).sir(0x001, 100000);
            if (!no_recheck) {
                s.sir(0x013, 100);
                s.t |= 1u << 2;
                s.status();
            }
        }
    } else {                                                                            // 6
        s.sir(0x1AD, 100).add("SDR K").runtest(1024);
        s.sir(0x001, 100000).sir(0x013, 100);
        s.t |= 1u;
        s.m |= 1u;
        s.status();
        if ((d == 6 || d == 9) && key_secure) {
            s.sir(0x0E6, 100).sir(0x001, 100000);
            if (!no_recheck) {
                s.sir(0x013, 100);
                s.t |= 1u << 4;
                s.m |= 1u << 4;
                s.status();
            }
        }
    }
    s.sir(0x001, 100000).add("STATE RESET;");                                           // 7
    return s.lines;
}

// Group 3.
std::vector<std::string> group_3(unsigned d, bool key_secure, bool volatile_key) {
    SEQUENCE s(d);
    s.m = volatile_key ? 0x000680E0u : 0x000600AEu;
    s.add("ENDDR DRPAUSE; ENDIR IDLE;");                                                // 1
    s.sir(0x013, 100).status();                                                         // 2
    s.sir(0x029, 100).runtest(100).sir(0x001, 1000).add("RUNTEST w");                   // 3
    s.sir(0x00D, 2500).add("SDR zeros").runtest(100000);
    if (!volatile_key) {                                                                // 4
        s.sir(0x324, 500).sir(0x310, 100).runtest(2000);
        for (int k = 1; k <= 264; ++k) s.add(k == 2 ? "SDR K" : "SDR zeros").add("RUNTEST w");
    } else {
        s.sir(0x1AD, 500).runtest(2000).add("SDR K").runtest(1000);
    }
    s.sir(0x3FF, 500).sir(0x001, 1000).runtest(100000);                                 // 5
    s.t = volatile_key ? 0x00000001u : 0x0000000Au;                                     // 6
    if (volatile_key) s.m |= 1u;
    s.sir(0x013, 100).status();
    if (key_secure) {                                                                   // 7
        s.sir_direct(0x055, 1000).runtest(100000).sir(0x0E0, 1000).runtest(100);
        s.add("SDR zeros").add("RUNTEST w").sir(0x001, 1000).runtest(100000);
        s.t |= 1u << 4;
        s.m |= 1u << 4;
        s.sir(0x013, 100).status();
    }
    s.sir(0x001, 100000).add("STATE RESET;").add("ENDDR IDLE; ENDIR IRPAUSE;");         // 8
    return s.lines;
}

struct CASE {
    const char* name;
    int family;
    unsigned status_bits;
    bool pre_config_wait;
    bool key_secure;
    bool volatile_key;   // asked for by the element
    bool es_pof;         // an engineering-sample file
    std::vector<std::string> expected;
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.name; }

// Family values: DUNMIREL 6 (group 1); ORMANDIIGZ 7, ORMANDV 8, DRAVONV 62,
// DRUVAN 65 (group 2: ORMANDV and DRAVONV start short, ORMANDV never
// re-checks a secured key, DRAVONV only for engineering samples, DRUVAN
// always takes the volatile key); WENDRAL10GX 15 (group 3).
const CASE k_cases[] = {
    {"Group1", 6, 4, false, false, false, false, group_1(4, false)},
    {"Group1Secure", 6, 4, false, true, false, false, group_1(4, true)},
    {"Group2NonVolatileLongStart", 7, 6, false, true, false, false, group_2(6, false, true, false, false, false)},
    {"Group2NonVolatileWait", 7, 9, true, false, false, false, group_2(9, true, false, false, false, false)},
    {"Group2ShortStartNoRecheck", 8, 6, false, true, false, false, group_2(6, false, true, false, true, true)},
    {"Group2VolatileSecure", 7, 9, false, true, true, false, group_2(9, false, true, true, false, false)},
    {"Group2VolatileSecureStatus4", 7, 4, false, true, true, false, group_2(4, false, true, true, false, false)},
    {"Group2ShortStartSampleRechecks", 62, 6, false, true, false, true, group_2(6, false, true, false, true, false)},
    {"Group2ShortStartNoSampleNoRecheck", 62, 6, false, true, false, false,
     group_2(6, false, true, false, true, true)},
    {"Group2DruvanAlwaysVolatile", 65, 6, false, true, false, false, group_2(6, false, true, true, false, false)},
    {"Group3NonVolatile", 15, 32, false, false, false, false, group_3(32, false, false)},
    {"Group3NonVolatileSecure", 15, 32, false, true, false, false, group_3(32, true, false)},
    {"Group3VolatileSecure", 15, 32, false, true, true, false, group_3(32, true, true)},
};

class SvfEkpSequence : public testing::TestWithParam<CASE> {};

TEST_P(SvfEkpSequence, StepsAreTheDefinedSequence) {
    const CASE& c = GetParam();
    PGM_CHAIN_ELEMENT element;
    element.set_configure_volatile_security_key(c.volatile_key);
    element.set_es_pof(c.es_pof);
    std::vector<std::string> got;
    for (const PGMIO_EKP_STEP& s :
         pgmio_ekp_steps(element, c.family, c.status_bits, c.pre_config_wait, c.key_secure))
        got.push_back(text(s, c.status_bits));
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Groups, SvfEkpSequence, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<CASE>& info) { return std::string(info.param.name); });

// The family groups by family value; every other family programs no key
// this way.
TEST(SvfEkpSequenceGroups, FamiliesFallIntoTheirGroups) {
    for (int family = 0; family < 128; ++family) {
        int expected = 0;
        for (int f : {6, 60, 61})
            if (family == f) expected = 1;
        for (int f : {7, 8, 9, 19, 55, 62, 65, 66, 67})
            if (family == f) expected = 2;
        for (int f : {15, 51})
            if (family == f) expected = 3;
        EXPECT_EQ(pgmio_ekp_group(family), expected) << "family " << family;
    }
}

}  // namespace svf_ekp_sequence_test
