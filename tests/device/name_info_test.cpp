// PGM_NAME_INFO over a fixture device index, and the trait caches the
// classifiers rest on: unknown names are of no kind, the Galloch LCV/LCVE
// split (case-sensitive prefix, case-blind lookup), the TRENN10K-like
// families, engineering sample against production part with the outputs of
// IS_ANY_ES / IS_ANY_PROD, remove_es_syntax, and which trait keys a device
// record answers.
#include <gtest/gtest.h>

#include "device/device_fixture.h"
#include "support/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "prefstore/prefstore.h"

namespace name_info_test {

namespace {

using device_fixture::DIE;
using device_fixture::PARTS_ENTRY;

// Extra-information token with the given part-trait byte, device-trait word
// (24 bits) and family-trait word; byte 0 first.
std::string extra(uint8_t part, uint32_t device = 0, uint16_t family = 0) {
    const unsigned bytes[10] = {0x00,          0x00,           part, device & 0xFF, (device >> 8) & 0xFF,
                                (device >> 16) & 0xFF, family & 0xFFu, (family >> 8) & 0xFFu, 0x00, 0x00};
    std::string token = "0x";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 0xF];
    }
    return token;
}

struct DEVICE {
    const char* name;
    int32_t die;
    int32_t user_family;
    uint8_t part_traits;
};

// The fixture's devices: an ES/production pair per family, names that end in
// ES without a production device, or whose production name is of another
// family, and names for the family tests.
const DEVICE DEVICES[] = {
    {"LCVQ128", 3001, DEV_FAMILY_GALLOCH, 0},
    {"LCVE16", 3002, DEV_FAMILY_GALLOCH, 0},
    {"LCV", 3003, DEV_FAMILY_GALLOCH, 0},
    {"GORD1", 3004, DEV_FAMILY_GORRAN1K, 0},
    {"TKD1", 3005, DEV_FAMILY_TRENN10K, 0},
    {"TKAD1", 3006, DEV_FAMILY_TRENN10KA, 0},
    {"TKBD1", 3007, DEV_FAMILY_TRENN10KB, 0},
    {"TKED1", 3008, DEV_FAMILY_TRENN10KE, 0},
    {"MK9", 3010, DEV_FAMILY_MARROWICK, 0},
    {"MK9ES", 3011, DEV_FAMILY_MARROWICK, 1},
    {"RD7ES", 3012, DEV_FAMILY_RENDLE, 1},          // no RD7
    {"UX4ES", 3013, DEV_FAMILY_USTREL, 1},          // UX4 is a MARROWICK device
    {"UX4", 3014, DEV_FAMILY_MARROWICK, 0},
    {"AESB", 3015, DEV_FAMILY_MARROWICK, 1},        // ES only in the middle
    {"ES", 3016, DEV_FAMILY_MARROWICK, 1},          // two characters
    {"GNES", 3017, DEV_FAMILY_GENERIC, 1},          // generic family: never shortened
    {"GN", 3018, DEV_FAMILY_GENERIC, 0},
    {"LOWES", 3019, DEV_FAMILY_MARROWICK, 0},       // production part ending in ES
    {"LOW", 3020, DEV_FAMILY_MARROWICK, 0},
    {"MIXes", 3021, DEV_FAMILY_MARROWICK, 1},       // lower-case es is not the suffix
    {"MIX", 3022, DEV_FAMILY_MARROWICK, 0},
};

std::string parts_list() {
    std::string text = "# name classifier fixture\n";
    for (const DEVICE& d : DEVICES) {
        PARTS_ENTRY e;
        e.name = d.name;
        e.die = d.die;
        e.family = d.user_family;
        e.user_family = d.user_family;
        e.idcodes = {};
        e.extra = extra(d.part_traits);
        text += device_fixture::parts_line(e);
    }
    return text;
}

std::vector<DIE> dies() {
    std::vector<DIE> out;
    for (const DEVICE& d : DEVICES) out.push_back(DIE{d.die, d.user_family});
    return out;
}

class NameInfo : public ::testing::Test {
protected:
    void SetUp() override { cfg_test_clear(); }
    void TearDown() override { cfg_test_clear(); }

    device_fixture::ROOT m_root{parts_list(), dies()};
};

TEST_F(NameInfo, UnknownNamesAreOfNoKind) {
    for (const std::string name : {"", "NOSUCH", "LCVE99", "TKBD2", "MK9ESX", "ES2"}) {
        ASSERT_EQ(ZOD_AVOICE_INDEX::lookup_device(name), nullptr) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_LCV(name)) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_LCVE(name)) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_TRENN10K(name)) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_FAMILY(name, DEV_FAMILY_MARROWICK)) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_FAMILY(name, DEV_FAMILY_ENUM(0))) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_ES(name)) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_PROD(name)) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_FAMILY_ANY_ES(name, DEV_FAMILY_MARROWICK)) << name;
        EXPECT_FALSE(PGM_NAME_INFO::IS_FAMILY_ANY_PROD(name, DEV_FAMILY_MARROWICK)) << name;
        EXPECT_EQ(PGM_NAME_INFO::remove_es_syntax(name), name);
    }
}

TEST_F(NameInfo, GallochNamesSplitOnACaseSensitiveLcvePrefix) {
    struct CASE {
        const char* name;
        bool lcv, lcve;
    } cases[] = {
        {"LCVE16", false, true},
        {"LCVQ128", true, false},
        {"lcve16", true, false},  // found ignoring case, but the prefix is case-sensitive
        {"Lcve16", true, false},
        {"LCV", true, false},     // shorter than four characters
        {"MK9", false, false},    // another family
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(PGM_NAME_INFO::IS_ANY_LCV(c.name), c.lcv) << c.name;
        EXPECT_EQ(PGM_NAME_INFO::IS_ANY_LCVE(c.name), c.lcve) << c.name;
    }
}

TEST_F(NameInfo, Trenn10kLikeFamiliesLeaveOutTrenn10kb) {
    struct CASE {
        const char* name;
        bool trenn;
    } cases[] = {{"GORD1", true}, {"TKD1", true}, {"TKAD1", true}, {"TKED1", true},
                 {"TKBD1", false}, {"MK9", false}, {"LCVE16", false}};
    for (const CASE& c : cases) EXPECT_EQ(PGM_NAME_INFO::IS_ANY_TRENN10K(c.name), c.trenn) << c.name;
    EXPECT_TRUE(PGM_NAME_INFO::IS_FAMILY("TKBD1", DEV_FAMILY_TRENN10KB));
    EXPECT_TRUE(PGM_NAME_INFO::IS_FAMILY("tkbd1", DEV_FAMILY_TRENN10KB));
    EXPECT_FALSE(PGM_NAME_INFO::IS_FAMILY("TKBD1", DEV_FAMILY_TRENN10K));
}

TEST_F(NameInfo, EngineeringSampleAndProductionQueriesAndTheirOutputs) {
    DEV_FAMILY_ENUM family = DEV_FAMILY_ENUM(55);
    DEV_DEVICE_ENUM die = DEV_DEVICE_ENUM(66);

    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_ES("MK9ES", &family, &die));
    EXPECT_EQ(family, DEV_FAMILY_MARROWICK);
    EXPECT_EQ(die, 3011);
    family = DEV_FAMILY_ENUM(55);
    die = DEV_DEVICE_ENUM(66);
    EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_ES("MK9", &family, &die));
    EXPECT_EQ(family, DEV_FAMILY_MARROWICK);  // known: outputs filled even when false
    EXPECT_EQ(die, 3010);

    family = DEV_FAMILY_ENUM(55);
    die = DEV_DEVICE_ENUM(66);
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_PROD("UX4", &family, &die));
    EXPECT_EQ(family, DEV_FAMILY_MARROWICK);
    EXPECT_EQ(die, 3014);
    EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_PROD("UX4ES", &family, &die));
    EXPECT_EQ(family, DEV_FAMILY_USTREL);
    EXPECT_EQ(die, 3013);

    // Unknown name: IS_ANY_ES zeroes the outputs, IS_ANY_PROD leaves them.
    family = DEV_FAMILY_ENUM(55);
    die = DEV_DEVICE_ENUM(66);
    EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_PROD("NOSUCH", &family, &die));
    EXPECT_EQ(family, 55);
    EXPECT_EQ(die, 66);
    EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_ES("NOSUCH", &family, &die));
    EXPECT_EQ(family, 0);
    EXPECT_EQ(die, 0);

    // Null outputs are allowed.
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_ES("RD7ES", nullptr, nullptr));
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_PROD("MK9", nullptr, &die));
    EXPECT_EQ(die, 3010);

    struct CASE {
        const char* name;
        DEV_FAMILY_ENUM family;
        bool es, prod;
    } cases[] = {
        {"MK9ES", DEV_FAMILY_MARROWICK, true, false}, {"MK9", DEV_FAMILY_MARROWICK, false, true},
        {"MK9ES", DEV_FAMILY_USTREL, false, false},   {"UX4ES", DEV_FAMILY_USTREL, true, false},
        {"mk9es", DEV_FAMILY_MARROWICK, true, false}, {"LOWES", DEV_FAMILY_MARROWICK, false, true},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(PGM_NAME_INFO::IS_FAMILY_ANY_ES(c.name, c.family), c.es) << c.name;
        EXPECT_EQ(PGM_NAME_INFO::IS_FAMILY_ANY_PROD(c.name, c.family), c.prod) << c.name;
    }
}

TEST_F(NameInfo, RemoveEsSyntaxGivesTheProductionNameOfTheSameFamilyOnly) {
    struct CASE {
        const char* name;
        const char* want;
    } cases[] = {
        {"MK9ES", "MK9"},     // production device of the same family
        {"LOWES", "LOW"},     // decided by the name, not by the trait
        {"RD7ES", "RD7ES"},   // no production device
        {"UX4ES", "UX4ES"},   // production name is of another family
        {"AESB", "AESB"},     // ES only in the middle
        {"ES", "ES"},         // two characters
        {"GNES", "GNES"},     // generic family is never shortened
        {"MIXes", "MIXes"},   // the suffix is upper-case ES
        {"MK9", "MK9"},       // nothing to remove
        {"NOSUCHES", "NOSUCHES"},
    };
    for (const CASE& c : cases) EXPECT_EQ(PGM_NAME_INFO::remove_es_syntax(c.name), c.want) << c.name;
}

// The fixed trait lists: only part trait 14, device traits 20-22 and family
// trait 228 are cached; each has its own bit.
TEST(TraitCaches, OnlyTheListedTraitsAnswerAndEachFromItsOwnBit) {
    for (int32_t t = -5; t <= 300; ++t) {
        EXPECT_EQ(pgm_test_part_trait_bits(0xFF, DEV_PART_TRAIT_ENUM(t)), t == 14) << t;
        EXPECT_FALSE(pgm_test_part_trait_bits(0x00, DEV_PART_TRAIT_ENUM(t))) << t;
        EXPECT_EQ(pgm_test_device_trait_bits(0xFFFFFFFFu, DEV_DEVICE_TRAIT_ENUM(t)), t >= 20 && t <= 22) << t;
        EXPECT_EQ(pgm_test_family_trait_bits(0xFFFF, DEV_FAMILY_TRAIT_ENUM(t)), t == 228) << t;
    }
    EXPECT_TRUE(pgm_test_device_trait_bits(0x1, DEV_DEVICE_TRAIT_ENUM(20)));
    EXPECT_FALSE(pgm_test_device_trait_bits(0x1, DEV_DEVICE_TRAIT_ENUM(21)));
    EXPECT_TRUE(pgm_test_device_trait_bits(0x2, DEV_DEVICE_TRAIT_ENUM(21)));
    EXPECT_TRUE(pgm_test_device_trait_bits(0x4, DEV_DEVICE_TRAIT_ENUM(22)));
    EXPECT_FALSE(pgm_test_device_trait_bits(0xFFFFFFF8u, DEV_DEVICE_TRAIT_ENUM(22)));
    EXPECT_FALSE(pgm_test_part_trait_bits(0xFE, DEV_PART_TRAIT_ENUM(14)));
    EXPECT_FALSE(pgm_test_family_trait_bits(0xFFFE, DEV_FAMILY_TRAIT_ENUM(228)));
    EXPECT_EQ(pgm_device_trait_slot(DEV_DEVICE_TRAIT_ENUM(22)), 2);
    EXPECT_EQ(pgm_family_trait_slot(DEV_FAMILY_TRAIT_ENUM(243)), -1);
}

TEST(TraitCaches, DeviceRecordsAnswerFromTheirParsedTraitBits) {
    PARTS_ENTRY all;
    all.name = "ALLTRAITS";
    all.extra = extra(0xFF, 0xFFFFFF, 0xFFFF);
    PARTS_ENTRY some;
    some.name = "SOMETRAITS";
    some.extra = extra(0x00, 0x000002, 0x0000);
    device_fixture::ROOT root(device_fixture::parts_line(all) + device_fixture::parts_line(some));

    const ZOD_AVOICE* a = ZOD_AVOICE_INDEX::lookup_device("ALLTRAITS");
    const ZOD_AVOICE* s = ZOD_AVOICE_INDEX::lookup_device("SOMETRAITS");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(s, nullptr);
    for (int32_t t = 0; t <= 250; ++t) {
        EXPECT_EQ(a->test_part_trait(DEV_PART_TRAIT_ENUM(t)), t == 14) << t;
        EXPECT_EQ(a->test_device_trait(DEV_DEVICE_TRAIT_ENUM(t)), t >= 20 && t <= 22) << t;
        EXPECT_EQ(a->test_family_trait(DEV_FAMILY_TRAIT_ENUM(t)), t == 228) << t;
        EXPECT_EQ(s->test_device_trait(DEV_DEVICE_TRAIT_ENUM(t)), t == 21) << t;
        EXPECT_FALSE(s->test_part_trait(DEV_PART_TRAIT_ENUM(t))) << t;
        EXPECT_FALSE(s->test_family_trait(DEV_FAMILY_TRAIT_ENUM(t))) << t;
    }
}

}  // namespace

}  // namespace name_info_test
