// Image classification and family rules of the chain element: file kinds,
// flash-loader images, provisioning bitstreams, the Marrowick rules (SRAM
// versus programmer object images, feature ids, ICB blocks and the backup
// block), the Olvan JTAG-disable bit, support switches and the per-family
// treatments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/rules_fixture.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_rules.h"

namespace chain_element_rules_test {

using rules_fixture::device;
using rules_fixture::image;
using test_support::internal_error;

namespace {

class RulesTest : public rules_fixture::TEST_BASE {};

// An image whose secondary image is a serial- or parallel-flash-loader image.
PGMIO_BITFIELD* image_with_sec(bool sfl, bool pfl) {
    PGMIO_BITFIELD* img = image(8);
    auto* sec = new PGMIO_SEC_BITFIELD(64, false);
    sec->set_sfl(sfl);
    sec->set_pfl(pfl);
    img->set_sec_bitfield(sec);
    return img;
}

TEST_F(RulesTest, FileKindsFollowTheLowerCasedExtension) {
    struct CASE {
        const char* path;
        bool rbf;
        bool sfl_without_image;
    };
    const CASE cases[] = {
        {"a.rbf", true, false}, {"dir/A.RBF", true, false}, {"a.jic", false, true}, {"a.JIC", false, true},
        {"a.sof", false, false}, {"a", false, false},        {"", false, false},
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e;
        e.set_path(c.path);
        EXPECT_EQ(e.is_rbf(), c.rbf) << c.path;
        EXPECT_EQ(e.is_sfl(), c.sfl_without_image) << c.path;
    }
}

TEST_F(RulesTest, SflImageNeedsAnSflSecondaryImage) {
    struct CASE {
        bool with_sec;
        bool sfl;
        bool expected;
    };
    for (const CASE& c : {CASE{false, false, false}, CASE{true, false, false}, CASE{true, true, true}}) {
        PGM_CHAIN_ELEMENT e;
        e.set_path("x.jic");
        e.set_bitfield(c.with_sec ? image_with_sec(c.sfl, false) : image(8));
        EXPECT_EQ(e.is_sfl(), c.expected) << c.with_sec << c.sfl;
    }
}

TEST_F(RulesTest, PflFollowsTheSecondaryImageAtTheFlashIndex) {
    PGM_CHAIN_ELEMENT none;
    EXPECT_FALSE(none.is_pfl());

    PGM_CHAIN_ELEMENT single;
    single.set_bitfield(image_with_sec(false, true));
    EXPECT_TRUE(single.is_pfl());

    PGM_CHAIN_ELEMENT multiple;
    PGMIO_BITFIELD* img = image(8);
    img->set_multiple_flash_true();
    auto* plain = new PGMIO_SEC_BITFIELD(64, false);
    auto* pfl = new PGMIO_SEC_BITFIELD(64, false);
    pfl->set_pfl(true);
    img->add_sec_bitfield_list(plain);
    img->add_sec_bitfield_list(pfl);
    multiple.set_bitfield(img);
    img->set_flash_index(0);
    EXPECT_FALSE(multiple.is_pfl());
    img->set_flash_index(1);
    EXPECT_TRUE(multiple.is_pfl());
    img->set_flash_index(2);
    try {
        (void)multiple.is_pfl();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
}

TEST_F(RulesTest, ProvisioningBitstreamIsARawBinaryWithAKind27Vector) {
    struct CASE {
        const char* path;
        uint32_t kind;  // 0: no list
        bool expected;
    };
    const CASE cases[] = {{"p.rbf", 27, true}, {"p.rbf", 26, false}, {"p.rbf", 0, false}, {"p.pof", 27, false}};
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e;
        e.set_path(c.path);
        if (c.kind) {
            auto* list = new std::deque<PGMIO_BIT_VECTOR*>;
            list->push_back(new PGMIO_BIT_VECTOR(8, false, PGMIO_BIT_VECTOR_TYPE(1)));
            list->push_back(new PGMIO_BIT_VECTOR(8, false, PGMIO_BIT_VECTOR_TYPE(c.kind)));
            e.set_bv_list(list);
        }
        EXPECT_EQ(e.is_device_provision_bitstream(), c.expected) << c.path << " " << c.kind;
    }
}

TEST_F(RulesTest, MarrowickElementsBySourceFile) {
    struct CASE {
        const char* device;  // null: no device
        const char* path;
        bool sfl_child;
        bool sram;
        bool flag;
        bool mk_any;
        bool mk_pof;
    };
    const CASE cases[] = {
        {"RMK_FLASH", "a.sof", false, true, true, false, false},
        {"RMK_FLASH", "a.pof", false, false, true, true, true},
        {"RMK_FLASH", "a.POF", false, false, true, true, false},  // compared unchanged
        {"RMK_FLASH", "a.SOF", false, false, true, true, false},
        {"RMK_FLASH", "a.jic", false, true, true, false, false},  // SFL image
        {"RMK_FLASH", "a.pof", true, true, true, false, false},   // SFL child
        {"RMK_FLASH", "a.ekp", false, false, true, false, false},
        {"RMK_FLASH", "", false, false, true, true, false},
        {"RGORRAN", "a.pof", false, false, false, false, false},
        {nullptr, "a.pof", false, false, false, false, false},
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e(c.device ? device(c.device) : nullptr);
        e.set_path(c.path);
        e.set_has_sfl_child(c.sfl_child);
        bool flag = false;
        EXPECT_EQ(e.is_sram_marrowick(&flag), c.sram) << c.path;
        EXPECT_EQ(flag, c.flag) << c.path;
        EXPECT_EQ(e.is_sram_marrowick(nullptr), c.sram) << c.path;
        EXPECT_EQ(e.is_marrowick(false), c.mk_any) << c.path;
        EXPECT_EQ(e.is_marrowick(true), c.mk_pof) << c.path;
    }
}

TEST_F(RulesTest, FeatureIdPerVariant) {
    struct CASE {
        uint8_t b2, b3;
        bool analog, flash, compact;
    };
    const CASE cases[] = {
        {0x00, 0x00, true, true, true},     // all zero
        {0x00, 0x1E, true, true, true},     // reversed 0x78
        {0x00, 0x3E, false, true, true},    // reversed 0x7C
        {0x00, 0x7E, false, false, true},   // reversed 0x7E
        {0x80, 0x1E, false, false, false},  // 0x178
        {0x00, 0x01, false, false, false},
        {0x7F, 0x1E, true, true, true},     // only bit 7 of byte 2 counts
    };
    for (const CASE& c : cases) {
        const unsigned char fid[4] = {0xAA, 0x55, c.b2, c.b3};
        const unsigned char* used = fid;
        unsigned char zero[4] = {0, 0, 0, 0};
        if (c.b2 == 0 && c.b3 == 0) used = zero;
        PGM_CHAIN_ELEMENT analog(device("RMK_ANALOG")), flash(device("RMK_FLASH")), compact(device("RMK_COMPACT"));
        EXPECT_EQ(analog.check_mk_fid(used, false), c.analog) << int(c.b2) << " " << int(c.b3);
        EXPECT_EQ(flash.check_mk_fid(used, false), c.flash) << int(c.b2) << " " << int(c.b3);
        EXPECT_EQ(compact.check_mk_fid(used, false), c.compact) << int(c.b2) << " " << int(c.b3);
    }
    EXPECT_TRUE(errors().empty());

    const unsigned char anything[4] = {1, 2, 3, 4};
    PGM_CHAIN_ELEMENT other(device("RGORRAN")), none;
    EXPECT_TRUE(other.check_mk_fid(anything, true));
    EXPECT_TRUE(none.check_mk_fid(anything, true));
    PGM_CHAIN_ELEMENT odd(device("RMK_ODD"));
    EXPECT_EQ(internal_error([&] { odd.check_mk_fid(anything, true); }), "analog || flash || cpld");
}

TEST_F(RulesTest, FeatureIdMismatchIsReportedOnlyWhenAsked) {
    const unsigned char flash_id[4] = {0, 0, 0, 0x3E};
    const unsigned char compact_id[4] = {0, 0, 0, 0x7E};
    const unsigned char invalid_id[4] = {0, 0, 0, 0x01};
    PGM_CHAIN_ELEMENT analog(device("RMK_ANALOG"));
    analog.set_position(0);
    EXPECT_FALSE(analog.check_mk_fid(flash_id, false));
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(analog.check_mk_fid(flash_id, true));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].id, 16353u);
    EXPECT_EQ(errors()[0].text,
              "Expected the Olvan 10 device at index 1 to be of type analog, but detected device of type flash "
              "instead. Ensure that you are using the correct programming file.");

    PGM_CHAIN_ELEMENT flash(device("RMK_FLASH"));
    flash.set_position(2);
    EXPECT_FALSE(flash.check_mk_fid(compact_id, true));
    PGM_CHAIN_ELEMENT compact(device("RMK_COMPACT"));
    EXPECT_FALSE(compact.check_mk_fid(invalid_id, true));
    ASSERT_EQ(errors().size(), 3u);
    EXPECT_NE(errors()[1].text.find("at index 3 to be of type flash or analog, but detected device of type compact"),
              std::string::npos);
    EXPECT_NE(errors()[2].text.find("of type compact, flash or analog, but detected device of type invalid"),
              std::string::npos);
}

TEST_F(RulesTest, IcbBlockNeedsItsLettersAndCrc) {
    const std::vector<uint8_t> good = {0x50, 0x00, 0x47, 0x00, 0x4D, 0x00, 0x49, 0x00,
                                       0x43, 0x00, 0x42, 0x00, 0x42, 0x00, 0x5A, 0x00};
    PGM_CHAIN_ELEMENT e;
    EXPECT_TRUE(e.check_icb_backup_integrity(good.data()));
    for (size_t i = 0; i < good.size(); ++i) {
        for (unsigned delta = 1; delta < 256; ++delta) {
            std::vector<uint8_t> bad = good;
            bad[i] = static_cast<uint8_t>(bad[i] ^ delta);
            EXPECT_FALSE(e.check_icb_backup_integrity(bad.data())) << "byte " << i << " ^ " << delta;
        }
    }
    EXPECT_EQ(internal_error([&] { e.check_icb_backup_integrity(nullptr); }), "data != NULL");
}

TEST_F(RulesTest, IcbBackupBlockFromCfmAddAndDualBit) {
    struct CASE {
        uint8_t bits;
        uint32_t type;
        int32_t scheme;
        uint32_t address;
        bool dual;
    };
    const CASE cases[] = {
        {0, 4, 15, rules_fixture::k_block4_address, false},
        {rules_fixture::k_cfm_bit0, 5, 17, 0xFFFFFFFFu, false},
        {rules_fixture::k_cfm_bit1, 3, 16, rules_fixture::k_block3_address, false},
        {rules_fixture::k_cfm_bit0 | rules_fixture::k_cfm_bit1, 3, 16, rules_fixture::k_block3_address, false},
        {rules_fixture::k_dual_bit | rules_fixture::k_cfm_bit1, 5, 19, 0xFFFFFFFFu, true},
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e(device("RMK_FLASH"));
        PGMIO_BITFIELD* img = image(8);
        img->get_base_address()[3] = c.bits;
        e.set_bitfield(img);
        uint32_t address = 0x55;
        bool dual = !c.dual;
        auto scheme = static_cast<PGMIO_CONFIG_SCHEME>(25);
        EXPECT_EQ(e.get_icb_backup_block(&address, &dual, &scheme), c.type) << int(c.bits);
        EXPECT_EQ(scheme, c.scheme) << int(c.bits);
        EXPECT_EQ(address, c.address) << int(c.bits);
        EXPECT_EQ(dual, c.dual) << int(c.bits);
        EXPECT_EQ(e.get_icb_backup_block(nullptr, nullptr, nullptr), c.type) << int(c.bits);
    }
}

TEST_F(RulesTest, IcbBackupBlockIsNoneWithoutMarrowickImageOrBitsPastTheImage) {
    PGM_CHAIN_ELEMENT no_image(device("RMK_FLASH"));
    EXPECT_EQ(no_image.get_icb_backup_block(nullptr, nullptr, nullptr), PGM_FLASH_BLOCK_INVALID);

    PGM_CHAIN_ELEMENT other(device("RGORRAN"));
    other.set_bitfield(image(8));
    EXPECT_EQ(other.get_icb_backup_block(nullptr, nullptr, nullptr), PGM_FLASH_BLOCK_INVALID);

    // Byte 3 holds the option bits; an image of two bytes does not reach it.
    PGM_CHAIN_ELEMENT short_image(device("RMK_FLASH"));
    short_image.set_bitfield(image(2));
    uint32_t address = 7;
    EXPECT_EQ(short_image.get_icb_backup_block(&address, nullptr, nullptr), PGM_FLASH_BLOCK_INVALID);
    EXPECT_EQ(address, 7u);
}

TEST_F(RulesTest, JtagDisabledBitOfOlvanProgrammerObjects) {
    struct CASE {
        const char* device;
        const char* path;
        uint64_t bytes;
        int64_t set_bit;  // -1: every bit clear, -2: every bit set
        bool expected;
    };
    // 16-byte images: n = 128, bit 95 for the n - 33 families, 111 for n - 17.
    const CASE cases[] = {
        {"ROLVAN42", "a.pof", 16, -1, true},   {"ROLVAN42", "a.pof", 16, 95, false},
        {"ROLVAN42", "a.pof", 16, 111, true},  {"ROLVAN44", "a.POF", 16, -1, true},
        {"ROLVAN45", "a.pof", 16, 95, false},  {"ROLVAN43", "a.pof", 16, 111, false},
        {"ROLVAN43", "a.pof", 16, 95, true},   {"ROLVAN46", "a.pof", 16, -1, true},
        {"ROLVAN42", "a.sof", 16, -1, false},  {"ROLVAN42", "", 16, -1, false},
        {"RGORRAN", "a.pof", 16, -1, false},   {"ROLVAN42", "a.pof", 4, -1, false},  // 32 bits < 33
        {"ROLVAN43", "a.pof", 2, -1, false},   {"ROLVAN43", "a.pof", 3, -1, true},   // 24 bits: bit 7
        {"ROLVAN43", "a.pof", 3, -2, false},
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e(device(c.device));
        e.set_path(c.path);
        PGMIO_BITFIELD* img = image(c.bytes);
        unsigned char* data = img->get_base_address();
        if (c.set_bit == -2) std::memset(data, 0xFF, c.bytes);
        if (c.set_bit >= 0) data[c.set_bit / 8] = static_cast<unsigned char>(1u << (c.set_bit % 8));
        e.set_bitfield(img);
        EXPECT_EQ(e.is_jtag_disabled(), c.expected) << c.device << " " << c.path << " " << c.set_bit;
    }
    PGM_CHAIN_ELEMENT no_image(device("ROLVAN42"));
    no_image.set_path("a.pof");
    EXPECT_FALSE(no_image.is_jtag_disabled());
}

TEST_F(RulesTest, SupportSwitchesFollowDeviceInformationAndSettings) {
    struct CASE {
        const char* device;
        bool setting;
        bool expected;
    };
    const CASE cases[] = {
        {"RSWITCHES", false, true},      {"RSWITCHES", true, true},  {"RSWITCHES_OT6", false, false},
        {"RSWITCHES_OT6", true, true},   {"RGORRAN", false, false},  {"RGORRAN", true, true},
        {nullptr, true, false},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.setting) {
            cfg_test_set_value("pgm_enable_sdos_support", "on");
            cfg_test_set_value("pgm_enable_vab_support", "on");
        }
        PGM_CHAIN_ELEMENT e(c.device ? device(c.device) : nullptr);
        EXPECT_EQ(e.is_support_sdos(), c.expected) << (c.device ? c.device : "none") << c.setting;
        EXPECT_EQ(e.is_support_vab(), c.expected) << (c.device ? c.device : "none") << c.setting;
    }
    // The two settings are independent.
    cfg_test_clear();
    cfg_test_set_value("pgm_enable_vab_support", "on");
    PGM_CHAIN_ELEMENT ot6(device("RSWITCHES_OT6"));
    EXPECT_FALSE(ot6.is_support_sdos());
    EXPECT_TRUE(ot6.is_support_vab());

    PGM_CHAIN_ELEMENT advanced(device("RSWITCHES")), plain(device("RGORRAN")), none;
    EXPECT_TRUE(advanced.is_advanced_family());
    EXPECT_FALSE(plain.is_advanced_family());
    EXPECT_FALSE(none.is_advanced_family());
}

TEST_F(RulesTest, OrmandVesTreatments) {
    struct CASE {
        const char* device;
        std::vector<std::pair<const char*, const char*>> settings;
        bool expected[5];
    };
    const CASE cases[] = {
        // Defaults: row 0 off, 1 on, 2 off (its switch defaults on), 3 on, 4 on.
        {"RES35", {}, {false, true, false, true, true}},
        {"RES37",
         {{"PGM_O5ES_IOCSR_RECONFIG", "on"},
          {"PGM_O5ES_NO_ENFORCE_EDCRC", "on"},
          {"PGM_O5ES_NO_HALT_EDCRC_CLK", "off"},
          {"PGM_O5ES_NO_ENFORCE_EDCRC_DIV", "on"}},
         {true, false, true, true, false}},
        {"RES35", {{"PGM_O5ES_SPECIAL_TREAT", "off"}}, {false, false, false, false, false}},
        {"RES35", {{"PGM_O5ES_SPECIAL_TREAT", "off"}, {"PGM_ENABLE_IOCSR_RECONFIG", "on"}},
         {true, false, false, false, false}},
        {"RORMANDV", {}, {false, false, false, false, false}},
        {"RORMANDV", {{"PGM_ENABLE_IOCSR_RECONFIG", "on"}}, {true, false, false, false, false}},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        for (const auto& [name, value] : c.settings) cfg_test_set_value(name, value);
        PGM_CHAIN_ELEMENT e(device(c.device));
        for (uint32_t t = 0; t < 5; ++t) EXPECT_EQ(e.ormandves_special_treat(t), c.expected[t]) << c.device << " " << t;
    }
    cfg_test_clear();
    PGM_CHAIN_ELEMENT es(device("RES35")), other(device("RORMANDV")), none;
    EXPECT_EQ(internal_error([&] { es.ormandves_special_treat(5); }), "Unsupported Ormand V ES special treatment");
    EXPECT_FALSE(other.ormandves_special_treat(5));
    EXPECT_FALSE(none.ormandves_special_treat(3));
}

TEST_F(RulesTest, OrmandVWendralVTreatment) {
    struct CASE {
        const char* device;
        const char* special;  // PGM_OV_WV_SPECIAL_TREAT, null: unset
        const char* no_enforce;
        bool expected;
    };
    const CASE cases[] = {
        {"RORMANDV", nullptr, nullptr, true}, {"RWENDRALV", nullptr, nullptr, true},
        {"RORMANDV", nullptr, "on", false},   {"RORMANDV", "off", nullptr, false},
        {"RGORRAN", nullptr, nullptr, false},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.special) cfg_test_set_value("PGM_OV_WV_SPECIAL_TREAT", c.special);
        if (c.no_enforce) cfg_test_set_value("PGM_OV_WV_NO_ENFORCE_EDCRC", c.no_enforce);
        PGM_CHAIN_ELEMENT e(device(c.device));
        EXPECT_EQ(e.ov_wv_special_treat(1), c.expected) << c.device;
    }
    cfg_test_clear();
    PGM_CHAIN_ELEMENT ov(device("RORMANDV")), gorran(device("RGORRAN"));
    EXPECT_EQ(internal_error([&] { ov.ov_wv_special_treat(0); }),
              "Unsupported Ormand V / Wendral V special treatment");
    EXPECT_FALSE(gorran.ov_wv_special_treat(0));
}

TEST_F(RulesTest, PofIdJtagIdGrammarAndActiveSerial) {
    struct CASE {
        const char* device;
        bool setting;
        bool grammar;
        bool asc;
    };
    const CASE cases[] = {
        {"RDUNMIREL6", false, false, true}, {"RDRUVAN65", false, false, true},
        {"RSWITCHES", false, true, true},   {"RASC_SWITCH", false, true, false},
        {"RASC_SWITCH", true, true, true},  {"RGORRAN", true, true, false},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.setting) cfg_test_set_value("rules_asc_switch", "on");
        bool asc = !c.asc;
        EXPECT_EQ(PGM_CHAIN_ELEMENT::is_pofid_jtagid_based_sfl_grammar(device(c.device), asc), c.grammar)
            << c.device;
        EXPECT_EQ(asc, c.asc) << c.device;
    }
    bool asc = true;
    EXPECT_EQ(internal_error([&] { PGM_CHAIN_ELEMENT::is_pofid_jtagid_based_sfl_grammar(nullptr, asc); }),
              "device != NULL");
}

TEST_F(RulesTest, BlockTypeSelector) {
    for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(uint32_t(pgmio_normalize_block_type(t)), t);
    for (uint32_t t : {8u, 9u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(uint32_t(pgmio_normalize_block_type(t)), 8u) << t;
}

TEST_F(RulesTest, CompressionAndPartialReconfigurationQueries) {
    PGM_CHAIN_ELEMENT on(device("RGORRAN")), off(device("RGORRAN_NOCMP")), no_pcf(device("RORMANDV")), none;
    EXPECT_TRUE(on.bitstream_compression_allowed());
    EXPECT_FALSE(off.bitstream_compression_allowed());
    EXPECT_FALSE(no_pcf.bitstream_compression_allowed());
    EXPECT_FALSE(none.bitstream_compression_allowed());

    EXPECT_FALSE(none.has_pr_regions_vertically_overlapped());
    PGMIO_BITFIELD* img = image(4);
    none.set_bitfield(img);
    EXPECT_FALSE(none.has_pr_regions_vertically_overlapped());
    img->set_pr_regions_vertical_overlap(true);
    EXPECT_TRUE(none.has_pr_regions_vertically_overlapped());
}

}  // namespace

}  // namespace chain_element_rules_test
