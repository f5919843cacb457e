// Keys, initialisation vectors and security settings of a chain element: key
// geometry per family, key sections and their release, digit entry, key
// texts, IVs (fixed in regression-test mode, random otherwise), the
// security-tool options, the signing-script arguments, PUF mappings and
// key-programming elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "basekit/side_folder.h"
#include "basekit/keymem.h"
#include "noticer/noticer.h"
#include "device/device_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"
#include "testmode/testmode.h"

namespace chain_element_keys_test {

using test_support::internal_error;
using BYTES = std::vector<uint8_t>;

namespace {

// DRUVAN option layout of the fixture (kind, register position, size). Kind
// 99 is one the IV does not use.
struct OPTION {
    // Stored in the PCF option list under this number by SetUp, which casts it to
    // PGMIO_PCF_OPTIONS_ENUM. The kind picks the IV bit an option feeds, while the position says
    // where its value is read.
    uint32_t kind;
    // Counts bits from 0 over the whole option register, so position p lies in byte p / 8, bit p %
    // 8. Option 66, at position 8 with size 3, takes register bits 8 to 10, the low three bits of
    // byte 1. Positions 7, 14 and 15 belong to no option here.
    uint16_t position;
    uint16_t size;
};
constexpr OPTION k_druvan_options[] = {{47, 0, 1},  {54, 1, 1},  {57, 2, 1},  {58, 3, 1},
                                       {60, 4, 1},  {61, 5, 1},  {62, 6, 1},  {66, 8, 3},
                                       {81, 11, 1}, {95, 12, 1}, {99, 13, 1}};
// The two bytes differ, so a swapped byte order would show. The IV tests expect 0x1234 + 8 =
// 0x123C, low byte first: 0x3C in IV byte 8 and 0x12 in byte 9.
constexpr uint32_t k_parallel_frame_size = 0x1234;

void store_record(const std::string& name, PGMIO_PCF_FILE_INFO* record) {
    device_fixture::store_pcf_records(name, {record});
}

// A fixture database with one device per key rule.
class KeysTest : public ::testing::Test {
protected:
    struct DEVICE {
        const char* name;
        int32_t family;
        // Name of the PCF record that SetUp stores for the device. KGORRAN, whose entry is "NONE",
        // is used further down as the device without PCF information.
        const char* pcf;
    };
    // Several tests name these devices directly and take the family's key rule from here, so
    // changing a family number changes the geometry, IV or signing script they expect.
    static constexpr DEVICE k_devices[] = {
        {"KGORRAN", 1, "NONE"},     {"KDRUVAN", 65, "keys_druvan"}, {"KORMANDV", 8, "keys_ormandv"},
        {"KMARROW", 73, "NONE"},    {"KWENDRAL", 15, "NONE"},       {"KCALDRITH", 51, "NONE"},
        {"KMAZRIN", 55, "NONE"},    {"KDRAVONV", 62, "NONE"},       {"KTESKAR", 49, "NONE"},
        {"KYSSEL", 23, "NONE"},     {"KORVEL", 28, "NONE"},
    };

    // Builds the parts text and the die list side by side, creates the database from both, and
    // then stores the two PCF records that k_devices refers to by name. A record name here has to
    // match the pcf column exactly.
    void SetUp() override {
        std::string parts;
        std::vector<device_fixture::DIE> dies;
        int32_t die = 5100;
        for (const DEVICE& d : k_devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            // Pre-increment makes the first die 5101. Each device gets a die of its own, so the
            // family in its parts line and the family in its die entry come from the same row.
            e.die = ++die;
            e.family = e.user_family = d.family;
            e.pcf = d.pcf;
            parts += device_fixture::parts_line(e);
            dies.push_back({die, d.family});
        }
        m_root = std::make_unique<device_fixture::ROOT>(parts, dies);

        auto* druvan = new PGMIO_PCF_FILE_INFO;
        auto* options = new PGMIO_PCF_OPTIONS_LIST;
        // Turns the layout table into PCF options. The position goes in last, after the size,
        // which is the reverse of the order in OPTION.
        for (const OPTION& o : k_druvan_options)
            options->push_back(new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(o.kind), 0, o.size, false, 0xFF,
                                                     o.position));
        druvan->set_options_list(options);
        store_record("keys_druvan", druvan);

        auto* ormandv = new PGMIO_PCF_FILE_INFO;
        // Only the frame size matters to the IV tests. The object is a local, which works because
        // the record copies it in the next step.
        PGMIO_F2P_CONSTANTS constants(0, 0, k_parallel_frame_size, "", 0, 0, 8);
        ormandv->set_f2p_constants(&constants);  // the record keeps a copy
        store_record("keys_ormandv", ormandv);
    }
    // Undoes process-wide state that the tests leave set: fixed_iv_settings has no counterpart
    // that clears it, and one test loads a settings text. Without this, a later test could get a
    // fixed IV where it expects a random one.
    void TearDown() override {
        tst_set_regtest_mode(false);
        cfg_test_clear();
        cfg_test_load_ini_text("");
        m_root.reset();
    }

    static const ZOD_AVOICE* device(const char* name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(std::string(name));
        // ASSERT_NE cannot be used in a function that returns a value, so a missing device is only
        // recorded as a failure and the null goes on to the caller. PGM_CHAIN_ELEMENT accepts a
        // null device, as the geometry test shows.
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // An element with key 1 present, so its bitstream counts as encrypted.
    static std::unique_ptr<PGM_CHAIN_ELEMENT> encrypted_element(const char* name) {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device(name));
        // The key stays all zero. That it exists is enough for initialize_iv to build a real IV
        // instead of the zero one it gives for an unencrypted element.
        EXPECT_TRUE(element->init_key(PGM_AES_KEY_1));
        return element;
    }
    // Gives the four 16-bit pieces of the first 64 IV bits, lowest piece first. In a plain IV they
    // appear as 11 11 22 22 33 33 44 44. Both bytes of a piece are equal, so a test can tell the
    // pieces apart but not the byte order inside one. The settings count only together with
    // regression-test mode.
    static void fixed_iv_settings() {
        tst_set_regtest_mode(true);
        cfg_test_set_value("PGMIO_FIXED_LDWLW_ICV", "0x1111");
        cfg_test_set_value("PGMIO_FIXED_LDWHW_ICV", "0x2222");
        cfg_test_set_value("PGMIO_FIXED_HDWLW_ICV", "0x3333");
        cfg_test_set_value("PGMIO_FIXED_HDWHW_ICV", "0x4444");
    }
    static BYTES iv_of(const PGM_CHAIN_ELEMENT& element) {
        const unsigned char* iv = element.get_iv();
        // The length follows the element's current geometry, not the size at the time the IV was
        // built. With 64 IV bits it gives 8 bytes, with 128 it gives 16. An element without an IV
        // gives an empty vector.
        return iv ? BYTES(iv, iv + element.get_n_iv_bits() / 8) : BYTES{};
    }
    // An image with a 16-bit option register whose set bits are `bits`.
    static PGMIO_BITFIELD* image_with_options(std::initializer_list<unsigned> bits, bool on_chip_cmp) {
        auto* image = new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 16, false);
        // Register bit 10, for example, becomes 0x04 in byte 1. The bits are ORed in, so the
        // register has to start out as zero for the image to hold just the requested ones.
        for (unsigned b : bits) image->get_option_reg_base_address()[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
        // Has its own effect on the DRUVAN IV: with false, bit 2 of the first word is set. Tests
        // that look at register bits pass true to keep that bit out of the result.
        image->set_on_chip_cmp(on_chip_cmp);
        return image;
    }

    // Holds the fixture database for one test. TearDown drops it after the settings have been
    // reset, and the next SetUp builds a new one.
    std::unique_ptr<device_fixture::ROOT> m_root;
};

// Regression-test mode and test settings for one scope.
struct REGTEST_SCOPE {
    REGTEST_SCOPE() { tst_set_regtest_mode(true); }
    // Does for a test without the KeysTest fixture what TearDown does otherwise. As a destructor
    // it also runs when a failed ASSERT leaves the test early.
    ~REGTEST_SCOPE() {
        tst_set_regtest_mode(false);
        cfg_test_clear();
    }
};

// Counts release-observer calls and keeps the bytes of the last one.
struct RELEASE_WATCH {
    RELEASE_WATCH() {
        // The observer captures this, so the object must stay where it is while registered. The
        // destructor puts an empty function in its place before the members go.
        gen_key_section_set_release_observer([this](const unsigned char* bytes, size_t size) {
            ++calls;
            // Copied during the callback so that the test can look at the bytes after the section
            // has been released.
            last.assign(bytes, bytes + size);
        });
    }
    ~RELEASE_WATCH() { gen_key_section_set_release_observer({}); }
    int calls = 0;
    BYTES last;
};

}  // namespace

// Each row makes a new element, creates one key and reads back the geometry. KMARROW and KGORRAN
// appear twice because HPS data encryption moves them to one 256-bit key and a 128-bit IV. An
// element without a device gets the same geometry as KGORRAN without that option.
TEST_F(KeysTest, InitKeySetsTheGeometryOfTheFamily) {
    struct ROW {
        const char* device;
        bool hps_data_encryption;
        uint32_t key_bits, n_keys, iv_bits;
    } rows[] = {
        {"KDRUVAN", false, 256, 2, 64},   {"KMAZRIN", false, 256, 2, 64},   {"KORMANDV", false, 256, 1, 128},
        {"KWENDRAL", false, 256, 1, 128}, {"KCALDRITH", false, 256, 1, 128}, {"KDRAVONV", false, 256, 1, 128},
        {"KMARROW", false, 128, 1, 64},   {"KMARROW", true, 256, 1, 128},   {"KGORRAN", false, 128, 2, 64},
        {"KGORRAN", true, 256, 1, 128},   {nullptr, false, 128, 2, 64},
    };
    for (const ROW& row : rows) {
        const std::string label = row.device ? row.device : "no device";
        PGM_CHAIN_ELEMENT element(row.device ? device(row.device) : nullptr);
        // Has to come before init_key, which is the call that works out the geometry from the
        // family and this flag.
        element.set_hps_data_encryption(row.hps_data_encryption);
        ASSERT_TRUE(element.init_key(PGM_AES_KEY_2_CONFIRM)) << label;
        EXPECT_EQ(element.get_n_key_bits(), row.key_bits) << label;
        EXPECT_EQ(element.get_n_keys(), row.n_keys) << label;
        EXPECT_EQ(element.get_n_iv_bits(), row.iv_bits) << label;
        const unsigned char* key = element.get_key(PGM_AES_KEY_2_CONFIRM);
        ASSERT_NE(key, nullptr);
        // Looks at 32 bytes even for a 128-bit key, so the space behind a short key has to be
        // cleared too.
        EXPECT_TRUE(std::all_of(key, key + 32, [](unsigned char b) { return b == 0; })) << label;
        // Creating one key must fill only its own slot; the other slots stay null.
        EXPECT_EQ(element.get_key(PGM_AES_KEY_1), nullptr) << label;
    }
}

TEST_F(KeysTest, KeySectionsAreReplacedReleasedAndScrubbed) {
    // Sections are counted for the whole process, so the checks compare against the count at the
    // start instead of against zero.
    const int live_before = gen_key_section_live_count();
    // Declared outside the inner block so that it is still registered when the element's
    // destructor releases the last two sections.
    RELEASE_WATCH watch;
    {
        PGM_CHAIN_ELEMENT element(device("KDRUVAN"));
        ASSERT_TRUE(element.init_key(PGM_AES_KEY_1));
        EXPECT_EQ(gen_key_section_live_count(), live_before + 1);

        // A second init_key releases the first section before making a new one.
        ASSERT_TRUE(element.init_key(PGM_AES_KEY_1));
        EXPECT_EQ(watch.calls, 1);
        EXPECT_EQ(gen_key_section_live_count(), live_before + 1);

        // A known key is overwritten with random bytes before the unmap.
        BYTES known(32);
        // Gives 0xA0 to 0xBF: 32 different bytes, none of them zero, so neither a leftover key nor
        // a zero fill can be mistaken for the scrub.
        for (size_t i = 0; i < known.size(); ++i) known[i] = static_cast<uint8_t>(0xA0 + i);
        element.set_key_for_pr(known.data(), PGM_AES_KEY_1);
        EXPECT_EQ(watch.calls, 2);  // set_key_for_pr makes a fresh section
        element.delete_key(PGM_AES_KEY_1);
        EXPECT_EQ(watch.calls, 3);
        // The observer is given the whole section, not just the 32 key bytes.
        ASSERT_EQ(watch.last.size(), GEN_KEY_SECTION_SIZE);
        EXPECT_NE(BYTES(watch.last.begin(), watch.last.begin() + 32), known);
        int same = 0;
        for (size_t i = 0; i < known.size(); ++i) same += watch.last[i] == known[i];
        // A random byte equals the old one in 1 of 256 cases, so 32 bytes give about 0.125 matches
        // on average. Allowing 4 keeps chance from failing the test, while a key left in place
        // would give 32.
        EXPECT_LE(same, 4) << "the scrub must not keep the key";
        // Random bytes are wanted, so a scrub that just writes zeros fails here although it would
        // pass the two checks before.
        EXPECT_FALSE(std::all_of(watch.last.begin(), watch.last.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(element.get_key(PGM_AES_KEY_1), nullptr);

        // Nothing happens to an empty slot.
        element.delete_key(PGM_AES_KEY_2);
        EXPECT_EQ(watch.calls, 3);

        // A section that cannot be had leaves the slot empty.
        gen_key_section_fail_next_creation();
        EXPECT_FALSE(element.init_key(PGM_AES_KEY_2));
        EXPECT_EQ(element.get_key(PGM_AES_KEY_2), nullptr);

        // Slots still in use go with the element.
        ASSERT_TRUE(element.init_key(PGM_AES_KEY_1));
        ASSERT_TRUE(element.init_key(PGM_AES_KEY_2_CONFIRM));
        EXPECT_EQ(gen_key_section_live_count(), live_before + 2);
    }
    EXPECT_EQ(gen_key_section_live_count(), live_before);
    // Three releases happened inside the block: the second init_key, set_key_for_pr and
    // delete_key. The element's destructor adds one for each of the two filled slots. The refused
    // creation and the empty slot add nothing.
    EXPECT_EQ(watch.calls, 5);
}

// Runs the key methods with a type on either side of the valid range, 4 and -1, and compares the
// text of the failed check. Most of them treat a bad type as an internal error; get_key_string,
// tested last, just returns false.
TEST_F(KeysTest, BadKeyTypesAreInternalErrors) {
    PGM_CHAIN_ELEMENT element(device("KGORRAN"));
    const auto bad = static_cast<PGM_AES_KEY_TYPE>(4);
    EXPECT_EQ(internal_error([&] { element.init_key(bad); }), "bad key type value");
    EXPECT_EQ(internal_error([&] { element.delete_key(static_cast<PGM_AES_KEY_TYPE>(-1)); }), "bad key type value");
    EXPECT_EQ(internal_error([&] { (void)element.get_key(bad); }), "bad key type value");
    // A confirmation slot is a valid type elsewhere but not here: the caller names the main key
    // and the method finds the matching confirmation itself.
    EXPECT_EQ(internal_error([&] { element.check_confirm_key(PGM_AES_KEY_1_CONFIRM); }), "bad key type value");
    EXPECT_EQ(internal_error([&] { element.set_key_char(bad, 1, '1'); }), "bad key type value");
    // Digit indexes start at 1, so 0 is a caller's mistake and not a digit to be refused with
    // false.
    EXPECT_EQ(internal_error([&] { element.set_key_char(PGM_AES_KEY_1, 0, '1'); }), "index > 0");
    EXPECT_EQ(internal_error([&] { element.set_key_for_pr(nullptr, PGM_AES_KEY_1); }), "key != NULL");
    const unsigned char key[32] = {};
    EXPECT_EQ(internal_error([&] { element.set_key_for_pr(key, bad); }), "bad key type value");
    // Armed right before the call it is meant for. init_key reports a failed creation by returning
    // false, but set_key_for_pr has no result to return and raises an internal error instead.
    gen_key_section_fail_next_creation();
    EXPECT_EQ(internal_error([&] { element.set_key_for_pr(key, PGM_AES_KEY_1); }), "status");
    std::string text = "stale";
    EXPECT_FALSE(element.get_key_string(bad, text, false));
}

// Digit n of a 256-bit key goes to byte 31 - (n - 1) / 2, odd digits into the high half and even
// ones into the low half. Digit 3 therefore gives 31 - 1 = 30 and its high half, and digit 64
// gives 31 - 31 = 0 and its low half.
TEST_F(KeysTest, DigitsAreEnteredMostSignificantFirstIntoTheLastByte) {
    PGM_CHAIN_ELEMENT element(device("KDRUVAN"));
    // The first digit creates the (cleared, 256-bit) key.
    ASSERT_TRUE(element.set_key_char(PGM_AES_KEY_1, 1, 'F'));
    // Fetched once and read after every later digit, which works only because entering a digit
    // into an existing key changes it in place and does not make a new section.
    const unsigned char* key = element.get_key(PGM_AES_KEY_1);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key[31], 0xF0);
    EXPECT_TRUE(element.set_key_char(PGM_AES_KEY_1, 2, 'a'));
    // The second digit fills the low half and must leave the 0xF0 of the first one standing.
    EXPECT_EQ(key[31], 0xFA);
    EXPECT_TRUE(element.set_key_char(PGM_AES_KEY_1, 3, '5'));
    EXPECT_EQ(key[30], 0x50);
    EXPECT_TRUE(element.set_key_char(PGM_AES_KEY_1, 64, '7'));
    EXPECT_EQ(key[0], 0x07);

    // Takes the 32 key bytes and the 32 behind them, so a refused digit may not touch either part.
    const BYTES before(key, key + 64);
    EXPECT_FALSE(element.set_key_char(PGM_AES_KEY_1, 4, 'g'));
    // Digit 65 would fall on byte 31 - 32 = -1, in front of the key.
    EXPECT_FALSE(element.set_key_char(PGM_AES_KEY_1, 65, '1'));
    EXPECT_EQ(BYTES(key, key + 64), before);

    // A 128-bit key has 32 digits: digit 33 would be lost, so it is refused
    // and neither the key nor the slot changes.
    PGM_CHAIN_ELEMENT small(device("KGORRAN"));
    EXPECT_FALSE(small.set_key_char(PGM_AES_KEY_2, 33, '1'));
    EXPECT_EQ(small.get_key(PGM_AES_KEY_2), nullptr);
    // The same rule with 16 bytes: digit 32 goes to byte 15 - 31 / 2 = 0, low half, which gives
    // 0x0C. It also shows that a first digit need not be digit 1 to create the key.
    ASSERT_TRUE(small.set_key_char(PGM_AES_KEY_2, 32, 'c'));
    EXPECT_EQ(small.get_key(PGM_AES_KEY_2)[0], 0x0C);
}

TEST_F(KeysTest, KeyTextsAndConfirmation) {
    PGM_CHAIN_ELEMENT element(device("KGORRAN"));
    std::string text = "stale text";
    // An empty slot is a success with an empty text, and the stale content must be cleared. False
    // is kept for types that have no text.
    EXPECT_TRUE(element.get_key_string(PGM_AES_KEY_1, text, false));
    EXPECT_EQ(text, "") << "an empty slot has no text";

    unsigned char key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i + 1);
    element.set_key_for_pr(key, PGM_AES_KEY_1);
    EXPECT_TRUE(element.get_key_string(PGM_AES_KEY_1, text, false));
    EXPECT_EQ(text, "0102030405060708090a0b0c0d0e0f10");
    // The flag reverses the order of the bytes, not of the digits: the last byte 0x10 comes first
    // and is still written as "10".
    EXPECT_TRUE(element.get_key_string(PGM_AES_KEY_1, text, true));
    EXPECT_EQ(text, "100f0e0d0c0b0a090807060504030201");
    EXPECT_FALSE(element.get_key_string(PGM_AES_KEY_1_CONFIRM, text, false));

    EXPECT_FALSE(element.check_confirm_key(PGM_AES_KEY_1)) << "no confirmation yet";
    element.set_key_for_pr(key, PGM_AES_KEY_1_CONFIRM);
    EXPECT_TRUE(element.check_confirm_key(PGM_AES_KEY_1));
    // Changes the last byte from 0x10 to 0x11. One differing bit in the last of the 16 bytes must
    // be enough to refuse the confirmation, so the comparison has to cover the full key length.
    key[15] ^= 1;
    element.set_key_for_pr(key, PGM_AES_KEY_1_CONFIRM);
    EXPECT_FALSE(element.check_confirm_key(PGM_AES_KEY_1));
    // Both slots of key 2 are empty here. Two missing keys do not count as a match.
    EXPECT_FALSE(element.check_confirm_key(PGM_AES_KEY_2));
}

// Goes through the three ways a family can get its IV under the same settings: the plain 64-bit
// one, the 128-bit one with the frame size added, and the one left at zero. DRUVAN has a test of
// its own because it also needs an image.
TEST_F(KeysTest, FixedIvInRegressionTestMode) {
    fixed_iv_settings();
    auto gorran = encrypted_element("KGORRAN");
    gorran->initialize_iv();
    EXPECT_EQ(iv_of(*gorran), (BYTES{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44}));
    // The element keeps which switch fixed it, for the warning of its outputs.
    EXPECT_EQ(gorran->get_fixed_iv_switch(), "the settings PGMIO_FIXED_LDWLW_ICV, PGMIO_FIXED_LDWHW_ICV, "
                                             "PGMIO_FIXED_HDWLW_ICV and PGMIO_FIXED_HDWHW_ICV");

    auto ormandv = encrypted_element("KORMANDV");
    ormandv->initialize_iv();
    // 0x1234 + 8 = 0x123C, stored from IV byte 8 on with the low byte first. Bytes 10 and 11 are
    // zero because the value fits in 16 bits.
    const uint32_t frame = k_parallel_frame_size + 8;
    EXPECT_EQ(iv_of(*ormandv),
              (BYTES{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, static_cast<uint8_t>(frame),
                     static_cast<uint8_t>(frame >> 8), 0, 0, 0, 0, 0, 0}));

    // Families whose IV the tool makes: left zero.
    for (const char* name : {"KWENDRAL", "KCALDRITH"}) {
        auto element = encrypted_element(name);
        element->initialize_iv();
        // The element is encrypted and the settings are active, so the zero bytes come from the
        // family rule alone. The empty switch text goes with that, as no setting was used.
        EXPECT_EQ(iv_of(*element), BYTES(16, 0)) << name;
        EXPECT_EQ(element->get_fixed_iv_switch(), "") << name;
    }

    // A random IV built again leaves no switch behind.
    tst_set_regtest_mode(false);
    gorran->initialize_iv();
    EXPECT_EQ(gorran->get_fixed_iv_switch(), "");
}

// For this family option bits take the place of the lowest setting, so 0x1111 does not appear in
// the result. The last four bytes are not the raw settings either: read as a word they are
// 0x66664444, which equals 0x44443333 + 0x22221111.
TEST_F(KeysTest, DruvanIvCarriesOptionBitsOfTheImage) {
    fixed_iv_settings();
    auto element = encrypted_element("KDRUVAN");
    element->set_bitfield(image_with_options({}, true));
    element->initialize_iv();
    EXPECT_EQ(iv_of(*element), (BYTES{0x00, 0x00, 0x22, 0x22, 0x44, 0x44, 0x66, 0x66}));
    // Only the on-chip flag differs from the image before, so the 0x04 in byte 0 is its doing.
    element->set_bitfield(image_with_options({}, false));
    element->initialize_iv();
    EXPECT_EQ(iv_of(*element), (BYTES{0x04, 0x00, 0x22, 0x22, 0x44, 0x44, 0x66, 0x66}));

    // One option-register bit at a time: which bit of the first word it sets.
    struct ROW {
        unsigned register_bit;
        // Expected bits on top of 0x22220000. Because the comparison uses OR, an option that lands
        // on a bit already set there, such as bit 17, would show as 0 in this table.
        uint32_t word_bits;
    } rows[] = {{0, 0},          {1, 1u << 16}, {2, 1u << 15}, {3, 1u << 14}, {4, 1u << 13},
                {5, 1u << 12},   {6, 1u << 11}, {8, 1u << 3},  {9, 1u << 4},  {10, 1u << 5},
                {11, 1u << 0},   {12, 1u << 1}, {13, 0},       {15, 0}};
    for (const ROW& row : rows) {
        // The same element is used for all rows. initialize_iv must build the IV from the new
        // image each time, since a bit kept from the row before would break the comparison.
        element->set_bitfield(image_with_options({row.register_bit}, true));
        element->initialize_iv();
        const BYTES iv = iv_of(*element);
        ASSERT_EQ(iv.size(), 8u);
        // Puts the first word together with the low byte first. The cast on iv[3] matters because
        // a byte of 0x80 or more, shifted by 24 as a signed int, would overflow.
        const uint32_t first = iv[0] | iv[1] << 8 | iv[2] << 16 | static_cast<uint32_t>(iv[3]) << 24;
        // Register bit 1, for example, gives 0x22230000: bit 16 turns byte 2 from 0x22 into 0x23.
        EXPECT_EQ(first, 0x22220000u | row.word_bits) << "register bit " << row.register_bit;
        // Option bits go into the first word only, so the second word is the same for each row.
        EXPECT_EQ(BYTES(iv.begin() + 4, iv.end()), (BYTES{0x44, 0x44, 0x66, 0x66}));
    }
}

TEST_F(KeysTest, RandomIvUnlessRegressionTestMode) {
    // The settings file alone cannot fix the IV.
    cfg_test_load_ini_text(
        "PGMIO_REGTEST = on\nPGMIO_FIXED_LDWLW_ICV = 0x1111\nPGMIO_FIXED_LDWHW_ICV = 0x2222\n"
        "PGMIO_FIXED_HDWLW_ICV = 0x3333\nPGMIO_FIXED_HDWHW_ICV = 0x4444\n");
    auto gorran = encrypted_element("KGORRAN");
    gorran->initialize_iv();
    const BYTES first = iv_of(*gorran);
    gorran->initialize_iv();
    const BYTES second = iv_of(*gorran);
    // Two independent 64-bit draws agree once in 2^64 cases, so equal values mean that the IV was
    // not drawn again.
    EXPECT_NE(first, second);
    EXPECT_NE(first, (BYTES{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44}));

    // Regression-test mode with all four settings at -1 draws as well.
    tst_set_regtest_mode(true);
    gorran->initialize_iv();
    EXPECT_NE(iv_of(*gorran), second);

    // A random 128-bit IV still carries the frame size and zero bytes 12-15.
    auto ormandv = encrypted_element("KORMANDV");
    ormandv->initialize_iv();
    const BYTES iv = iv_of(*ormandv);
    ASSERT_EQ(iv.size(), 16u);
    const uint32_t frame = k_parallel_frame_size + 8;
    // The first 8 bytes are random and left out. The frame size in bytes 8 and 9 does not depend
    // on how the first half was made.
    EXPECT_EQ(BYTES(iv.begin() + 8, iv.end()),
              (BYTES{static_cast<uint8_t>(frame), static_cast<uint8_t>(frame >> 8), 0, 0, 0, 0, 0, 0}));
}

// Covers the states around the usual order of key, image and IV: no encryption, encryption without
// a key, a geometry changed after the IV was built, and each input whose absence stops
// initialize_iv.
TEST_F(KeysTest, IvWithoutEncryptionOrBeforeAnyKey) {
    // Nothing encrypted: a zero IV of the family's size.
    PGM_CHAIN_ELEMENT plain(device("KORMANDV"));
    plain.initialize_iv();
    EXPECT_EQ(iv_of(plain), BYTES(16, 0));

    // Encryption through the HEK file alone: the IV size comes from the
    // family although no key was ever made.
    test_support::TempDir dir;
    PGM_CHAIN_ELEMENT hek_only(device("KGORRAN"));
    // Only the path counts for encrypt_bitstream. The file itself is not created in the temporary
    // folder.
    hek_only.set_hek_path(FIO_PATH((dir / "design.hek").string()));
    EXPECT_TRUE(hek_only.encrypt_bitstream());
    fixed_iv_settings();
    hek_only.initialize_iv();
    EXPECT_EQ(iv_of(hek_only), (BYTES{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44}));
    // A key made afterwards may widen the geometry before the IV is built
    // again; reading the wider IV stays inside the array.
    hek_only.set_hps_data_encryption(true);
    ASSERT_TRUE(hek_only.init_key(PGM_AES_KEY_1));
    EXPECT_EQ(iv_of(hek_only), (BYTES{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Takes the element back to a 64-bit IV, which the last check of this test needs. With 128
    // bits, KGORRAN would stop at its missing PCF information before the all-zero check is
    // reached.
    hek_only.set_hps_data_encryption(false);
    ASSERT_TRUE(hek_only.init_key(PGM_AES_KEY_1));

    // A 128-bit IV needs the frame constants of the device's records.
    PGM_CHAIN_ELEMENT no_records(device("KGORRAN"));
    // Raises the IV of KGORRAN from 64 to 128 bits, and the device has no PCF record to take the
    // frame size from.
    no_records.set_hps_data_encryption(true);
    ASSERT_TRUE(no_records.init_key(PGM_AES_KEY_1));
    EXPECT_EQ(internal_error([&] { no_records.initialize_iv(); }), "device->get_pcf_info() != NULL");

    // DRUVAN needs the image for its option bits.
    PGM_CHAIN_ELEMENT druvan(device("KDRUVAN"));
    // Makes the element count as encrypted while it has no image, so initialize_iv gets as far as
    // asking for the option bits.
    druvan.set_hek_path(FIO_PATH((dir / "design.hek").string()));
    EXPECT_EQ(internal_error([&] { druvan.initialize_iv(); }), "m_bitfield != NULL");

    // Fixed settings that give an all-zero start are refused.
    for (const char* name : {"PGMIO_FIXED_LDWLW_ICV", "PGMIO_FIXED_LDWHW_ICV", "PGMIO_FIXED_HDWLW_ICV",
                             "PGMIO_FIXED_HDWHW_ICV"})
        cfg_test_set_value(name, "0");
    // Zero is a real setting, unlike -1, which stands for a value that is not set. Four zeros
    // therefore fix an IV that starts with eight zero bytes. Only the beginning of the check's
    // text is compared, not the whole condition.
    EXPECT_NE(internal_error([&] { hek_only.initialize_iv(); }).find("( (m_iv[0] != 0x00) ||"), std::string::npos);
}

TEST_F(KeysTest, EncryptionImportedIvAndSwizzledIv) {
    PGM_CHAIN_ELEMENT element(device("KDRUVAN"));
    EXPECT_FALSE(element.encrypt_bitstream());
    EXPECT_FALSE(element.import_iv());
    // Imported IVs need an image in place first, so this call comes before set_bitfield on
    // purpose.
    EXPECT_EQ(internal_error([&] { element.set_imported_iv_data(nullptr, nullptr, 64); }), "m_bitfield != 0");
    ASSERT_TRUE(element.init_key(PGM_AES_KEY_2));
    EXPECT_TRUE(element.encrypt_bitstream());

    element.set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 0, false));
    unsigned char init[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char swizzled[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    element.set_imported_iv_data(init, nullptr, 64);
    EXPECT_FALSE(element.import_iv());
    // A null pointer leaves that part as it was: the first IV from the call before is still there
    // two checks later. import_iv turns true only now, when both parts are held.
    element.set_imported_iv_data(nullptr, swizzled, 0);
    EXPECT_TRUE(element.import_iv());
    EXPECT_EQ(BYTES(element.get_imported_init_iv(), element.get_imported_init_iv() + 8), BYTES(init, init + 8));
    EXPECT_EQ(BYTES(element.get_imported_swizzled_iv(), element.get_imported_swizzled_iv() + 8),
              BYTES(swizzled, swizzled + 8));

    // The element keeps its own copy of IV-bits / 8 bytes.
    element.set_swizzled_iv(swizzled);
    swizzled[0] = 0xEE;
    ASSERT_NE(element.get_swizzled_iv(), nullptr);
    EXPECT_EQ(element.get_swizzled_iv()[0], 8);
    element.set_swizzled_iv(nullptr);
    EXPECT_EQ(element.get_swizzled_iv(), nullptr);
}

TEST(ChainElementSecurity, HcryptSecurityOptions) {
    PGM_CHAIN_ELEMENT element;
    for (int opt = 0; opt <= 10; ++opt) {
        // Read before it is written in the same round, so this sees the default: 0 for options 0
        // to 9 and 2 for option 10.
        EXPECT_EQ(element.get_hcrypt_security_opt(static_cast<PGM_HCRYPT_SECURITY_OPT_ENUM>(opt)), opt == 10 ? 2u : 0u);
        // Stores a different value for each option, 100 to 110, so that a field wired to the wrong
        // option shows up in the struct read below.
        element.set_hcrypt_security_opt(static_cast<PGM_HCRYPT_SECURITY_OPT_ENUM>(opt), 100u + opt);
    }
    const PGM_HCRYPT_SECURITY_OPTS opts = element.get_hcrypt_security_opts();
    EXPECT_EQ(opts.no_pr, 100u);
    EXPECT_EQ(opts.no_jtag_ext, 102u);
    EXPECT_EQ(opts.lock_battery_key, 109u);
    EXPECT_EQ(opts.secure, 110u);
    // The two directions treat an unknown option differently: reading gives 0, while writing is an
    // internal error.
    EXPECT_EQ(element.get_hcrypt_security_opt(static_cast<PGM_HCRYPT_SECURITY_OPT_ENUM>(11)), 0u);
    EXPECT_EQ(element.get_hcrypt_security_opt(static_cast<PGM_HCRYPT_SECURITY_OPT_ENUM>(-1)), 0u);
    EXPECT_EQ(internal_error([&] { element.set_hcrypt_security_opt(static_cast<PGM_HCRYPT_SECURITY_OPT_ENUM>(11), 1u); }),
              "Unrecognized hcrypt security option");
}

TEST(ChainElementSecurity, PufTypesAndKeyStorage) {
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_puf_type_to_enum("IID"), ZOD_AVOICE_PUF_TYPE_IID);
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_puf_type_to_enum("KOVAR"), ZOD_AVOICE_PUF_TYPE_KOVAR);
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_puf_type_to_enum("UDS_IID"), ZOD_AVOICE_PUF_TYPE_UDS_IID);
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_puf_type_to_enum("UDS_KOVAR"), ZOD_AVOICE_PUF_TYPE_UDS_KOVAR);
    // Names have to match exactly, including case and trailing blanks. Anything else gives NONE,
    // without an error.
    for (const char* other : {"iid", "", "IID ", "UDS"})
        EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_puf_type_to_enum(other), ZOD_AVOICE_PUF_TYPE_NONE) << other;

    // Indexed by subtype, each entry holding the storage and then the wrap value. Subtype 6, for
    // example, is {1, 0}. Subtypes 4 to 12 are the listed ones; the others give {0, 4} together
    // with a false result.
    const int expected[34][2] = {{0, 4}, {0, 4}, {0, 4}, {0, 4}, {3, 2}, {3, 3}, {1, 0}, {1, 1}, {1, 2},
                                 {1, 3}, {2, 1}, {2, 2}, {2, 3}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4},
                                 {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4},
                                 {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}};
    for (uint32_t subtype = 0; subtype < 34; ++subtype) {
        // Set again for each subtype, so that a result from the round before cannot pass for this
        // one.
        auto storage = ZOD_AVOICE_PUF_WRAPPED_KEY_STORAGE_EFUSE;
        auto wrap = ZOD_AVOICE_PUF_WRAP_SELECTION_NONE;
        const bool listed = PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(
            static_cast<PGM_COMPACT_CERT::SUBTYPE>(subtype), storage, wrap);
        EXPECT_EQ(listed, subtype >= 4 && subtype <= 12) << subtype;
        EXPECT_EQ(storage, expected[subtype][0]) << subtype;
        EXPECT_EQ(wrap, expected[subtype][1]) << subtype;
    }
}

// Key-programming files are told by their extension in any case, and the device decides which of
// the two questions says yes. For KMARROW is_ekp agrees only when the caller allows it, while
// is_ekp_marrowick does not depend on that flag.
TEST_F(KeysTest, KeyProgrammingElements) {
    struct ROW {
        const char* device;
        const char* file;
        bool allow_marrowick, is_ekp, is_ekp_marrowick;
    } rows[] = {
        {"KGORRAN", "keys.ekp", false, true, false}, {"KGORRAN", "KEYS.EKP", true, true, false},
        {"KGORRAN", "keys.sof", true, false, false}, {"KMARROW", "keys.ekp", false, false, true},
        {"KMARROW", "keys.Ekp", true, true, true},   {"KMARROW", "keys.pof", true, false, false},
        {nullptr, "keys.ekp", false, true, false},   {nullptr, "", true, false, false},
    };
    for (const ROW& row : rows) {
        PGM_CHAIN_ELEMENT element(row.device ? device(row.device) : nullptr);
        element.set_path(FIO_PATH(row.file));
        EXPECT_EQ(element.is_ekp(row.allow_marrowick), row.is_ekp) << row.file;
        bool marrowick = false;
        EXPECT_EQ(element.is_ekp_marrowick(&marrowick), row.is_ekp_marrowick) << row.file;
        // The output reports the device alone. For KMARROW with "keys.pof" it is true although the
        // method returns false. Callers that do not want it may pass null, as the next check
        // shows.
        EXPECT_EQ(marrowick, row.device && std::string(row.device) == "KMARROW") << row.file;
        EXPECT_EQ(element.is_ekp_marrowick(nullptr), row.is_ekp_marrowick) << row.file;
    }
}

// A signing-key file's checksum is the engine's CRC of its fuse information
// ("123456789" gives 0xA1E48517), whatever the case of its extension; other
// fuse files, and a key file without fuse information, give 0. Nothing is
// posted.
TEST_F(KeysTest, FuseChecksumOfASigningKeyFileIsItsCrc) {
    test_support::TempDir dir;
    // Writes the layout the reader expects: the mark "VHKY", the payload length in four bytes with
    // the low byte first, then the payload. Nine bytes give 09 00 00 00. The stream closes when
    // the lambda returns, so the file is complete before it is read.
    const auto write_hky = [&](const std::string& name, const std::string& payload) {
        std::ofstream out(dir.path() / name, std::ios::binary);
        const uint32_t n = static_cast<uint32_t>(payload.size());
        const char count[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
        out << "VHKY";
        out.write(count, 4);
        out << payload;
    };
    write_hky("key.hky", "123456789");
    write_hky("key.HKY", "123456789");
    write_hky("empty.hky", "");
    PGM_CHAIN_ELEMENT element(device("KGORRAN"));
    // Records messages from before the first checksum, since a missing or empty key file must give
    // 0 silently.
    MSG_RECORDER recorder;
    struct CASE {
        std::string file;
        uint32_t checksum;
    };
    const std::string folder = dir.path().string() + "/";
    for (const CASE& c : {CASE{folder + "key.hky", 0xA1E48517u}, CASE{folder + "key.HKY", 0xA1E48517u},
                          CASE{folder + "empty.hky", 0}, CASE{folder + "missing.hky", 0}, CASE{"a.fuse", 0},
                          CASE{"a.hek", 0}, CASE{"a.txt", 0}, CASE{"", 0}}) {
        element.set_fuse_path(FIO_PATH(c.file), 0);
        EXPECT_EQ(element.get_fuse_checksum(), c.checksum) << c.file;
    }
    EXPECT_TRUE(recorder.records().empty());
}

namespace {

// What the HKY path of an answer is.
enum class HKY { NONE, OWN, CHAIN };

// One case of the signing settings. The element has signing on or off,
// sign-later, a PEM path and maybe its own HKY file; the bridge fake writes
// a design key chain to a temporary file when `design_chain` is set.
struct SIGNING_CASE {
    const char* name;
    const char* device;
    bool enable_signing;
    bool sign_later;
    const char* pem;
    bool own_hky;
    // Decides where the key comes from. With an empty name the element's own HKY is used even if
    // the bridge could supply a chain. With a name the bridge is asked, and the own HKY is not
    // used.
    const char* file_name;
    bool design_chain;
    // Expected.
    bool result;
    // Null also covers sign-later with a key: that case succeeds and hands over the HKY path, but
    // gives no setting.
    const char* script;  // the one setting's script, null for no setting
    HKY hky;
    // Whether the caller has to delete the HKY file. In the table it is true exactly for the cases
    // with a file name, even when no HKY is handed over, and false for the element's own file.
    bool remove;
    unsigned int message;  // 0 for none
    const char* message_text;  // null: the standard text with the file name
};

// The script follows the device: KTESKAR uses dravon10_sign.py, families 23 and 28 use
// nirvel_sign.py, and KWENDRAL has none and is refused. A key found while signing is off or the
// PEM path is empty gives message 20387. No key and no signing is a plain success.
constexpr SIGNING_CASE k_signing_cases[] = {
    {"own HKY with an empty file name", "KTESKAR", true, false, "k.pem", true, "", true,
     true, "dravon10_sign.py", HKY::OWN, false, 0, nullptr},
    {"design chain from the bridge", "KTESKAR", true, false, "k.pem", true, "design.sof", true,
     true, "dravon10_sign.py", HKY::CHAIN, true, 0, nullptr},
    {"family 23 signs with nirvel", "KYSSEL", true, false, "k.pem", false, "design.sof", true,
     true, "nirvel_sign.py", HKY::CHAIN, true, 0, nullptr},
    {"family 28 signs with nirvel", "KORVEL", true, false, "k.pem", false, "design.sof", true,
     true, "nirvel_sign.py", HKY::CHAIN, true, 0, nullptr},
    {"signing on without HKY", "KTESKAR", true, false, "k.pem", false, "design.sof", false,
     false, nullptr, HKY::NONE, true, 20390, nullptr},
    {"sign later without HKY", "KTESKAR", false, true, "k.pem", false, "design.sof", false,
     false, nullptr, HKY::NONE, true, 20593, nullptr},
    {"sign later with HKY", "KTESKAR", false, true, "k.pem", false, "design.sof", true,
     true, nullptr, HKY::CHAIN, true, 20596, nullptr},
    {"signing off with a key chain", "KTESKAR", false, false, "k.pem", false, "design.sof", true,
     false, nullptr, HKY::NONE, true, 20387, nullptr},
    {"signing off with the own HKY", "KTESKAR", false, false, "", true, "", false,
     false, nullptr, HKY::NONE, false, 20387, nullptr},
    {"signing on without PEM with a key chain", "KTESKAR", true, false, "", false, "design.sof", true,
     false, nullptr, HKY::NONE, true, 20387, nullptr},
    {"signing off without a key chain", "KGORRAN", false, false, "", false, "design.sof", false,
     true, nullptr, HKY::NONE, true, 0, nullptr},
    {"family without a signing script, own HKY", "KWENDRAL", true, false, "k.pem", true, "", false,
     false, nullptr, HKY::NONE, false, 20343,
     "Failed to sign the bitstream. Signing is not supported for device KWENDRAL."},
    {"family without a signing script, key chain", "KWENDRAL", true, false, "k.pem", false, "design.sof", true,
     false, nullptr, HKY::NONE, true, 20343,
     "Failed to sign the bitstream. Signing is not supported for device KWENDRAL."},
    {"PEM path holding the separator", "KTESKAR", true, false, "k;x.pem", false, "design.sof", true,
     false, nullptr, HKY::NONE, true, 210006, "Can't save or open file k;x.pem"},
};

// Builds the expected message text apart from the message table, so a changed wording is noticed.
// An empty file name stays in as nothing, which leaves two blanks in a row. Other ids give an
// empty text, so their cases bring their own in message_text.
std::string standard_text(unsigned int id, const std::string& file) {
    switch (id) {
    case 20390:
        return "The signing feature is enabled. However, programming file is not signed because the specified file " +
               file + " does not contain root key information (.hky)";
    case 20593:
        return "The sign later option is enabled but the file " + file +
               " does not contain root key information (.hky).";
    case 20596: return "The generated bitstream for the file " + file + " will not be signed.";
    case 20387:
        return "The specified file " + file +
               " contains root key information (.hky). However, the programming file is not signed because signing "
               "feature is disabled.";
    default: return "";
    }
}

// The temporary stream closes at the end of the statement, so the file exists when the caller goes
// on. The tests use its path and its existence, not its content.
void write_file(const std::filesystem::path& path) { std::ofstream(path) << "hky bytes"; }

}  // namespace

TEST_F(KeysTest, SigningSettingsTable) {
    test_support::TempDir dir;
    const std::string own = (dir / "own.hky").string();
    write_file(own);
    int chains = 0;
    std::string last_chain;
    PGMIO_CHAIN_ELEMENT_SEAM binding;
    // Read by the bridge fake through a reference. The loop has to set it before it asks for the
    // settings, because the fake does not check for null.
    const SIGNING_CASE* current = nullptr;
    binding.fbgen_get_design_key_chain_path = [&](PGM_CHAIN_ELEMENT*, std::string& path) {
        path.clear();
        if (current->design_chain) {
            // A new number for each chain keeps the existence check tied to the file of the
            // present round and not to one left by an earlier case.
            last_chain = (dir / ("chain" + std::to_string(++chains) + ".hky")).string();
            write_file(last_chain);
            path = last_chain;
        }
        // A design without a key chain is not a failure: the fake returns true and leaves the path
        // empty.
        return true;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(binding);
    struct TRACE_SCOPE {
        // The "Reading HKY" line is a debug trace, so it reaches the recorder only at this level.
        // The destructor switches it off again even if an ASSERT ends the test early.
        TRACE_SCOPE() { msg_set_debug_level("PGMIO", MSG_D_LEVEL_2); }
        ~TRACE_SCOPE() { msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF); }
    } traces;

    for (const SIGNING_CASE& c : k_signing_cases) {
        current = &c;
        // Quiet may silence the message only. Result, HKY path, remove flag, settings and file
        // clean-up have to be the same in both rounds.
        for (const bool quiet : {false, true}) {
            const std::string label = std::string(c.name) + (quiet ? " (quiet)" : "");
            PGM_CHAIN_ELEMENT element(device(c.device));
            PGM_SIGNING_TOOL_SETTINGS tool;
            tool.enable_signing = c.enable_signing;
            tool.sign_later = c.sign_later;
            tool.pem_file = c.pem;
            element.set_signing_tool(tool);
            if (c.own_hky) element.set_hky_path(FIO_PATH(own));
            // Stays empty if the fake writes no chain, which is how the clean-up check below knows
            // that there is no file to look for.
            last_chain.clear();

            MSG_RECORDER recorder;
            std::vector<std::string> settings{"old"};
            std::string hky = "old.hky";
            // Starts as the opposite of the expected value, just as the settings and the path
            // start with old content, so an output that is not written fails the test.
            bool remove = !c.remove;
            EXPECT_EQ(element.get_signing_settings(settings, hky, c.file_name, remove, quiet), c.result) << label;
            EXPECT_EQ(remove, c.remove) << label;

            const std::string expected_hky = c.hky == HKY::OWN ? own : c.hky == HKY::CHAIN ? last_chain : "";
            EXPECT_EQ(hky, expected_hky) << label;
            if (c.script) {
                ASSERT_EQ(recorder.debug_records().size(), 1u) << label;
                EXPECT_EQ(recorder.debug_records()[0].text, "Reading HKY from file ... " + expected_hky) << label;
                // The parts are joined by semicolons, for example
                // "dravon10_sign.py;external_sign_function;--hky=<path>;--pem=k.pem". That is why
                // a path holding a semicolon has to be refused.
                EXPECT_EQ(settings, (std::vector<std::string>{std::string(c.script) +
                                                              ";external_sign_function;--hky=" + expected_hky +
                                                              ";--pem=" + c.pem}))
                    << label;
            } else {
                EXPECT_TRUE(settings.empty()) << label;
            }
            // A key chain the answer does not hand over is gone; the
            // element's own HKY file is never deleted.
            if (!last_chain.empty()) {
                EXPECT_EQ(std::filesystem::exists(last_chain), c.hky == HKY::CHAIN) << label;
            }
            EXPECT_TRUE(std::filesystem::exists(own)) << label;

            if (quiet || c.message == 0) {
                EXPECT_TRUE(recorder.records().empty()) << label;
                continue;
            }
            ASSERT_EQ(recorder.records().size(), 1u) << label;
            EXPECT_EQ(recorder.records()[0].id, c.message) << label;
            EXPECT_EQ(recorder.records()[0].text,
                      c.message_text ? std::string(c.message_text) : standard_text(c.message, c.file_name))
                << label;
        }
    }
}

// The table has the PEM path with a separator; here it is the HKY path. enable_signing keeps its
// default, and the expected 210006 needs signing to be on, as an own HKY with signing off gives
// 20387.
TEST_F(KeysTest, SigningSettingsRefuseAnHkyPathHoldingTheSeparator) {
    test_support::TempDir dir;
    const std::string own = (dir / "own;x.hky").string();
    write_file(own);
    PGM_CHAIN_ELEMENT element(device("KTESKAR"));
    PGM_SIGNING_TOOL_SETTINGS tool;
    tool.pem_file = "k.pem";
    element.set_signing_tool(tool);
    element.set_hky_path(FIO_PATH(own));

    MSG_RECORDER recorder;
    std::vector<std::string> settings{"old"};
    std::string hky;
    bool remove = true;
    EXPECT_FALSE(element.get_signing_settings(settings, hky, "", remove, false));
    EXPECT_TRUE(settings.empty());
    EXPECT_TRUE(hky.empty());
    EXPECT_FALSE(remove);
    // A refused chain file is deleted, but this file belongs to the element, so the refusal must
    // leave it alone.
    EXPECT_TRUE(std::filesystem::exists(own)) << "the element's own HKY file stays";
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210006u);
    EXPECT_EQ(recorder.records()[0].text, "Can't save or open file " + own);
}

TEST_F(KeysTest, SigningSettingsAskTheFrameGeneratorBridge) {
    // The production binding is the bridge: a design without a key chain
    // gives no key file and nothing to refuse; one with a key chain gets a
    // temporary key file, deleted again when signing is off.
    PGM_CHAIN_ELEMENT element(device("KGORRAN"));
    PGM_SIGNING_TOOL_SETTINGS tool;
    tool.enable_signing = false;
    element.set_signing_tool(tool);
    MSG_RECORDER recorder;
    std::vector<std::string> settings{"old"};
    std::string hky = "old.hky";
    bool remove = false;
    // Signing is off and no key was found, so this is a success that clears the old values and
    // posts nothing. The single record counted at the end therefore comes from the second call.
    EXPECT_TRUE(element.get_signing_settings(settings, hky, "design.sof", remove, false));
    EXPECT_TRUE(settings.empty());
    EXPECT_TRUE(hky.empty());
    EXPECT_TRUE(recorder.records().empty());

    test_support::TempDir temp;
    // Points temporary files at a folder of the test's own, so that a key file left behind can be
    // found by checking that the folder is empty.
    test_support::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    // Gives the design a key chain. With signing still off, the same request is now refused with
    // 20387.
    element.get_bitasm_device_info()->feature_info.byte_vectors["device_design_hky"] = {1, 2, 3};
    {
        // The key file is a side file of the caller's request.
        GEN_SIDE_FOLDER side;
        EXPECT_FALSE(element.get_signing_settings(settings, hky, "design.sof", remove, false));
        EXPECT_TRUE(hky.empty());
        // Checked while the side folder object is still alive, so an empty folder means that the
        // call removed the key file itself.
        EXPECT_TRUE(std::filesystem::is_empty(side.path()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 20387u);
}

// The key-rule devices of the shipped database carry the same layout as the
// fixture above.
TEST(ChainElementShippedKeyDevices, FixedIvsOfTheKeyRuleDevices) {
    REGTEST_SCOPE regtest;
    // The first pair is spelled out so that the type of the list is known; the others can then be
    // plain braces.
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"PGMIO_FIXED_LDWLW_ICV", "0x1111"},
                                      {"PGMIO_FIXED_LDWHW_ICV", "0x2222"},
                                      {"PGMIO_FIXED_HDWLW_ICV", "0x3333"},
                                      {"PGMIO_FIXED_HDWHW_ICV", "0x4444"}})
        cfg_test_set_value(name, value);

    PGM_CHAIN_ELEMENT druvan(ZOD_AVOICE_INDEX::lookup_device(std::string("KEYDRUVAN")));
    // A device missing from the shipped database has to end the test here, because the checks
    // below rely on its family and records.
    ASSERT_NE(druvan.get_device(), nullptr);
    ASSERT_TRUE(druvan.init_key(PGM_AES_KEY_1));
    auto* image = new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 16, false);
    image->get_option_reg_base_address()[1] = 0x01;  // register bit 8: first option-66 bit
    druvan.set_bitfield(image);
    druvan.initialize_iv();
    // Byte 0 is 0x08 | 0x04 = 0x0C: register bit 8 gives bit 3 of the first word, and bit 2 is the
    // one that the fixture test sees when the on-chip flag is false.
    EXPECT_EQ(BYTES(druvan.get_iv(), druvan.get_iv() + 8), (BYTES{0x0C, 0x00, 0x22, 0x22, 0x44, 0x44, 0x66, 0x66}));

    PGM_CHAIN_ELEMENT ormandv(ZOD_AVOICE_INDEX::lookup_device(std::string("KEYORMANDV")));
    ASSERT_NE(ormandv.get_device(), nullptr);
    ASSERT_TRUE(ormandv.init_key(PGM_AES_KEY_1));
    ormandv.initialize_iv();
    // Bytes 8 and 9 read 0x123C, the same 0x1234 + 8 as in the fixture, so the frame size in the
    // shipped records has to stay equal to k_parallel_frame_size.
    EXPECT_EQ(BYTES(ormandv.get_iv(), ormandv.get_iv() + 16),
              (BYTES{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x3C, 0x12, 0, 0, 0, 0, 0, 0}));
}

}  // namespace chain_element_keys_test
