// The key-programming step list (pgmio_ekp_steps) that both the SVF writer
// and the STAPL writer's key section are written from: since the STAPL
// file's scans are compared with the SVF file's, a fault in the list would
// show in neither. Each family group's path is written out here from the
// sequence the key-programming vectors follow, step by step, and compared
// with the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_ekp_sequence.h"
#include "pgmio_enums.h"

namespace svf_ekp_steps_test {

// One step as text: "SIR 013/100" (instruction/settle in µs), "SIRD" for the
// instruction kept from substitution, "RUNTEST n", "STATUS t/m" (expected
// bits/mask, hexadecimal), or the step kind's name.
std::string text_of(const PGMIO_EKP_STEP& s) {
    char text[48];
    switch (s.kind) {
        case PGMIO_EKP_STEP::SIR: std::snprintf(text, sizeof text, "SIR %03X/%u", s.value, s.wait_us); break;
        case PGMIO_EKP_STEP::SIR_DIRECT: std::snprintf(text, sizeof text, "SIRD %03X/%u", s.value, s.wait_us); break;
        case PGMIO_EKP_STEP::RUNTEST: std::snprintf(text, sizeof text, "RUNTEST %u", s.value); break;
        case PGMIO_EKP_STEP::STATUS: std::snprintf(text, sizeof text, "STATUS %X/%X", s.expected, s.mask); break;
        case PGMIO_EKP_STEP::SETTLE: return "SETTLE";
        case PGMIO_EKP_STEP::FUSE: return "FUSE";
        case PGMIO_EKP_STEP::KEY: return "KEY";
        case PGMIO_EKP_STEP::ZEROS: return "ZEROS";
        case PGMIO_EKP_STEP::RESET: return "RESET";
        case PGMIO_EKP_STEP::RESET_IDLE: return "RESET_IDLE";
        case PGMIO_EKP_STEP::PAUSE_ENDS: return "PAUSE_ENDS";
        case PGMIO_EKP_STEP::IDLE_ENDS: return "IDLE_ENDS";
    }
    return text;
}

std::vector<std::string> texts(const std::vector<PGMIO_EKP_STEP>& steps) {
    std::vector<std::string> out;
    for (const PGMIO_EKP_STEP& s : steps) out.push_back(text_of(s));
    return out;
}

// `head`, then `body` `times` times, then `tail`.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& body, int times,
                                const std::vector<std::string>& tail) {
    for (int k = 0; k < times; ++k) head.insert(head.end(), body.begin(), body.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Group 1 (DUNMIREL), a secured key: mask bits 1-3; the fuses, then the
// key; the programmed bit 3, then the secured bits 1 and 2.
TEST(SvfEkpSteps, GroupOneProgramsFusesThenTheKeyAndChecksTheSecuredBits) {
    PGM_CHAIN_ELEMENT element;
    const std::vector<std::string> expected = {
        "SIR 013/100",    "STATUS 0/E",  "SIR 001/100000", "SIR 00D/2500",   "SIR 002/500",    "SIR 010/100",
        "FUSE",           "RUNTEST 256", "RESET_IDLE",     "SIR 002/500",    "SIR 310/100",    "KEY",
        "RUNTEST 256",    "SIR 001/100000", "SIR 013/100", "STATUS 8/E",     "SIR 0E5/100",    "SIR 001/100000",
        "SIR 029/100",    "SIR 001/100000", "SIR 013/100", "STATUS E/E",     "SIR 001/100000", "RESET"};
    EXPECT_EQ(texts(pgmio_ekp_steps(element, DEV_FAMILY_DUNMIREL, 6, false, true)), expected);
}

// Group 2, ORMANDV (short start, no secured re-check), a non-volatile key,
// a 6-bit status register and the pre-configuration wait: mask bits 1-5.
TEST(SvfEkpSteps, GroupTwoNonVolatileKeyWithShortStartAndPreConfigurationWait) {
    PGM_CHAIN_ELEMENT element;
    element.set_configure_volatile_security_key(false);
    const std::vector<std::string> expected = {
        "RUNTEST 200",    "SIR 281/1000000", "SIR 013/100",    "STATUS 0/3E",    "SIR 001/500", "SIR 00D/2500",
        "SIR 029/100",    "RUNTEST 100",     "SIR 317/100",    "SIR 310/100",    "KEY",         "RUNTEST 1024",
        "SIR 001/100000", "SIR 013/100",     "STATUS A/3E",    "SIR 0E5/100",    "SIR 001/100000",
        "SIR 001/100000", "RESET"};
    EXPECT_EQ(texts(pgmio_ekp_steps(element, DEV_FAMILY_ORMANDV, 6, true, true)), expected);
}

// Group 2, DRUVAN: always the volatile key (the element's flag is set), a
// 9-bit status register (mask bits 2, 3, 6, 7), the secured key re-checked.
TEST(SvfEkpSteps, GroupTwoDruvanTakesTheVolatileKeyAndRechecksTheSecuredKey) {
    PGM_CHAIN_ELEMENT element;
    const std::vector<std::string> expected = {
        "SIR 013/100",    "STATUS 0/CC",    "SIR 001/100000", "SIR 00D/2500",   "SIR 002/500",    "SIR 029/100",
        "RUNTEST 100",    "SIR 1AD/100",    "KEY",            "RUNTEST 1024",   "SIR 001/100000", "SIR 013/100",
        "STATUS 1/CD",    "SIR 0E6/100",    "SIR 001/100000", "SIR 013/100",    "STATUS 11/DD",   "SIR 001/100000",
        "RESET"};
    EXPECT_EQ(texts(pgmio_ekp_steps(element, DEV_FAMILY_DRUVAN, 9, false, true)), expected);
    EXPECT_TRUE(element.get_configure_volatile_security_key());
}

// Group 3 (CALDRITH), a non-volatile key: inside the DRPAUSE/IDLE end
// states, 264 data shifts of which the second carries the key, each
// followed by the settle.
TEST(SvfEkpSteps, GroupThreeNonVolatileKeyShiftsTheKeySecondOf264) {
    PGM_CHAIN_ELEMENT element;
    element.set_configure_volatile_security_key(false);
    const std::vector<std::string> head = {
        "PAUSE_ENDS",  "SIR 013/100",   "STATUS 0/600AE", "SIR 029/100", "RUNTEST 100", "SIR 001/1000",
        "SETTLE",      "SIR 00D/2500",  "ZEROS",          "RUNTEST 100000", "SIR 324/500", "SIR 310/100",
        "RUNTEST 2000", "ZEROS",        "SETTLE",         "KEY",         "SETTLE"};
    const std::vector<std::string> tail = {"SIR 3FF/500", "SIR 001/1000",   "RUNTEST 100000", "SIR 013/100",
                                           "STATUS A/600AE", "SIR 001/100000", "RESET",      "IDLE_ENDS"};
    EXPECT_EQ(texts(pgmio_ekp_steps(element, DEV_FAMILY_CALDRITH, 32, false, false)),
              joined(head, {"ZEROS", "SETTLE"}, 262, tail));
}

// Group 3, a volatile secured key: the volatile mask with bit 0, then the
// security instruction kept from substitution and bit 4 checked.
TEST(SvfEkpSteps, GroupThreeVolatileSecuredKey) {
    PGM_CHAIN_ELEMENT element;
    element.set_configure_volatile_security_key(true);
    const std::vector<std::string> expected = {
        "PAUSE_ENDS",     "SIR 013/100",    "STATUS 0/680E0", "SIR 029/100",    "RUNTEST 100",    "SIR 001/1000",
        "SETTLE",         "SIR 00D/2500",   "ZEROS",          "RUNTEST 100000", "SIR 1AD/500",    "RUNTEST 2000",
        "KEY",            "RUNTEST 1000",   "SIR 3FF/500",    "SIR 001/1000",   "RUNTEST 100000", "SIR 013/100",
        "STATUS 1/680E1", "SIRD 055/1000",  "RUNTEST 100000", "SIR 0E0/1000",   "RUNTEST 100",    "ZEROS",
        "SETTLE",         "SIR 001/1000",   "RUNTEST 100000", "SIR 013/100",    "STATUS 11/680F1", "SIR 001/100000",
        "RESET",          "IDLE_ENDS"};
    EXPECT_EQ(texts(pgmio_ekp_steps(element, DEV_FAMILY_CALDRITH, 32, false, true)), expected);
}

}  // namespace svf_ekp_steps_test
