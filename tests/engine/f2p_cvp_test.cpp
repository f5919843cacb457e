// The CvP split and firmware images of the conversion engine
// (pgm/pgmio/engine/pgmio_f2p_cvp.cpp): extract_cvp_bitstream on WENDRALVGX25F
// (an older-family device with option 107 and distinct paddings: periphery
// 2 or, in HPS mode, 6 words; core 3, compressing 4, encrypting 5) and on
// SYNHPSFB (a generator device whose layout holds options 78 and 128, core
// start blocks 37 for CvP and 40 for HPS); create_cmf_ru_bitstream with the
// shipped "upgrade.cmf" images of TESKAR and YSSELTARN; extract_cmf_section;
// the program-length count left out of an assembler bitstream;
// the random filler; and the split reached through the conversion.
//
// The root is a copy of the shipped database with two test-only devices:
// SYNFWMID, whose family control-file name holds "_family" in its middle,
// and SYNFWNONE, a device read through the image assembler whose family has
// no firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "basekit/basekit.h"
#include "hekfile/hekfile.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "prefstore/prefstore.h"
#include "setup/cof_fixture.h"
#include "support/message_ids.h"
#include "support/rbf_builder.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"
#include "testmode/testmode.h"

struct F2P_CVP_TEST_TAG {};
template <>
struct PGMIO_F2P_PEER<F2P_CVP_TEST_TAG> {
    static void gen_random_data(unsigned char* data, uint64_t n_bits) { PGMIO_F2P::gen_random_data(data, n_bits); }
};

namespace f2p_cvp_test {

namespace {

namespace fs = std::filesystem;
using BV_LIST = PGMIO_F2P::BV_LIST;
using BYTES = std::vector<uint8_t>;
using PEER = PGMIO_F2P_PEER<F2P_CVP_TEST_TAG>;
using test_support::internal_error;

constexpr const char* k_older = "WENDRALVGX25F";
constexpr const char* k_generator = "SYNHPSFB";
constexpr PGMIO_PCF_OPTIONS_ENUM k_option_cvp = PGMIO_PCF_OPTIONS_ENUM(107);
constexpr NPCF_OB_DATA_TYPE k_ob_aux_cvp = NPCF_OB_DATA_TYPE(78);
constexpr NPCF_OB_DATA_TYPE k_ob_hps_release = NPCF_OB_DATA_TYPE(128);
constexpr NPCF_OB_DATA_TYPE k_ob_pof_length = NPCF_OB_DATA_TYPE(51);

// The shipped database plus the two test-only devices (dies copied from
// TESKARD1, so both are read through the image assembler).
class CVP_ROOT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
protected:
    void build(const fs::path& root) override {
        fs::copy(gen_get_device_db_fullpath(), root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        nlohmann::json table = nlohmann::json::parse(test_support::read_text(cof_fixture::table_of(root)));
        nlohmann::json teskar;
        for (const nlohmann::json& die : table["dies"])
            if (die["name"] == "TESKARD1") teskar = die;
        EXPECT_FALSE(teskar.is_null());
        std::string parts = test_support::read_text(root / "programmer" / "pgm_parts.txt");
        for (const auto& [name, die, family_pcf] :
             {std::tuple<const char*, int, const char*>{"SYNFWMID", 3995, "x_family_y"},
              {"SYNFWNONE", 3996, "synnofw_family"}}) {
            nlohmann::json copy = teskar;
            copy["value"] = die;
            copy["name"] = name;
            copy["debug_name"] = name;
            table["dies"].push_back(copy);
            parts += std::string(name) + " " + std::to_string(die) + " 49 49 20 0 tk7:" + family_pcf +
                     " 0 0 10 0 1 0x0" + std::to_string(die) + "0DD 0x0FFFFFFF 0 1/3 0 0x01310000000000000000\n";
        }
        test_support::write_text(root / "programmer" / "pgm_parts.txt", parts);
        test_support::write_text(cof_fixture::table_of(root), table.dump(1));
    }
};
::testing::Environment* const g_root = test_support::add_file_environment(new CVP_ROOT, __FILE__);

const ZOD_AVOICE* device_named(const char* name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

BYTES bytes_of(const PGMIO_BIT_VECTOR& v) {
    return {v.get_base_address(), v.get_base_address() + (v.get_bit_size() + 7) / 8};
}

bool all_ones(const PGMIO_BIT_VECTOR& v) {
    const BYTES b = bytes_of(v);
    return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; });
}

struct OWNED {
    BV_LIST list;
    ~OWNED() { clear(); }
    void clear() {
        for (PGMIO_BIT_VECTOR* v : list) delete v;
        list.clear();
    }
};

// A vector of `bits` bits whose byte i is seed + i, of the given kind and
// generator block type.
PGMIO_BIT_VECTOR* frame(uint64_t bits, PGMIO_BIT_VECTOR_TYPE type, uint8_t seed, uint32_t block_type = 0) {
    auto* v = new PGMIO_BIT_VECTOR(bits, false, type);
    for (uint64_t i = 0; i < (bits + 7) / 8; ++i) v->get_base_address()[i] = static_cast<uint8_t>(seed + i);
    v->set_fbgen_block_type(block_type);
    return v;
}

// An element of the device with an image of its frame geometry (256 bits
// for WENDRALVGX25F) and a display name; `cvp_image` sets WENDRALVGX25F's
// option 106 (CvP, register position 20) in the image.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_of(const char* name, uint64_t image_bits = 256, bool cvp_image = false) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device_named(name));
    auto* image = new PGMIO_BITFIELD("Programmer", image_bits, false, 0, false, 0, false, 32, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 37 + 5);
    if (cvp_image) image->get_option_reg_base_address()[2] |= 0x10;
    element->set_bitfield(image);
    element->set_user_display_name(name);
    element->set_path(FIO_PATH(std::string("/designs/") + name + ".sof"));
    return element;
}

// Makes the element encrypt in the library with the IV 00 01 ... 0F.
void encrypt_with_counting_iv(PGM_CHAIN_ELEMENT& element) {
    ASSERT_TRUE(element.init_key(PGM_AES_KEY_1));
    element.initialize_iv();
    ASSERT_EQ(element.get_n_iv_bits(), 128u);
    for (uint8_t i = 0; i < 16; ++i) element.get_iv()[i] = i;
}

// The element's serial bitstream from the frame builder, in sent order.
void build_serial(PGM_CHAIN_ELEMENT& element) {
    PGMIO_F2P builder(element.get_device(), element.get_user_display_name());
    element.init_bv_list(0);
    builder.create_serial_bitstream(&element, nullptr);
    ASSERT_FALSE(element.get_bv_list(0)->empty());
}

const PGMIO_BIT_VECTOR* first_of(const BV_LIST& list, PGMIO_BIT_VECTOR_TYPE type) {
    const auto it = std::find_if(list.begin(), list.end(), [type](const PGMIO_BIT_VECTOR* v) { return v->get_type() == type; });
    return it == list.end() ? nullptr : *it;
}

struct SPLIT {
    OWNED periph;
    OWNED core;
};

void split(PGMIO_CCF* setup, PGM_CHAIN_ELEMENT& element, const BV_LIST& list, SPLIT& out) {
    PGMIO_F2P::extract_cvp_bitstream(setup, &element, list, out.periph.list, out.core.list);
}

class CvpSplit : public test_support::SettingsFixture {
protected:
    void TearDown() override {
        tst_set_regtest_mode(false);
        SettingsFixture::TearDown();
    }
    std::vector<unsigned> ids() const { return test_support::message_ids(m_recorder); }
    MSG_RECORDER m_recorder;
};

// ------------------------------------------------------------ older family

// Option and CFF frames go to the periphery behind its padding, every other
// frame to the core ahead of its padding, each as a copy in list order; the
// caller's frames stay as they were.
TEST_F(CvpSplit, OlderFamilyRoutesByKindBetweenThePaddings) {
    cfg_test_set_value("UPDATE_OB_DATA_POF_LENGTH", "off");
    auto element = element_of(k_older);
    build_serial(*element);
    const BV_LIST& built = *element->get_bv_list(0);
    OWNED input;
    // The synthetic device has no CFF frames of its own.
    input.list.push_back(new PGMIO_BIT_VECTOR(*first_of(built, PGMIO_OPTION_FRAME)));
    input.list.push_back(frame(64, PGMIO_CFF_FRAME, 0x20));
    input.list.push_back(new PGMIO_BIT_VECTOR(*first_of(built, PGMIO_CORE_FRAME)));
    input.list.push_back(new PGMIO_BIT_VECTOR(*first_of(built, PGMIO_POSTAMBLE)));
    std::vector<BYTES> before;
    for (const PGMIO_BIT_VECTOR* v : input.list) before.push_back(bytes_of(*v));

    SPLIT s;
    split(nullptr, *element, input.list, s);
    ASSERT_EQ(s.periph.list.size(), 3u);
    ASSERT_EQ(s.core.list.size(), 3u);
    const std::vector<std::pair<const PGMIO_BIT_VECTOR*, const PGMIO_BIT_VECTOR*>> copies = {
        {s.periph.list[1], input.list[0]}, {s.periph.list[2], input.list[1]},
        {s.core.list[0], input.list[2]},   {s.core.list[1], input.list[3]}};
    for (const auto& [copy, original] : copies) {
        EXPECT_NE(copy, original);
        EXPECT_EQ(copy->get_type(), original->get_type());
        EXPECT_EQ(bytes_of(*copy), bytes_of(*original));
    }
    EXPECT_EQ(s.periph.list[0]->get_type(), PGMIO_PADDING_FRAME);
    EXPECT_EQ(s.periph.list[0]->get_bit_size(), 64u);
    EXPECT_TRUE(all_ones(*s.periph.list[0]));
    EXPECT_EQ(s.core.list[2]->get_type(), PGMIO_PADDING_FRAME);
    EXPECT_EQ(s.core.list[2]->get_bit_size(), 96u);
    EXPECT_TRUE(all_ones(*s.core.list[2]));
    for (size_t i = 0; i < input.list.size(); ++i) EXPECT_EQ(bytes_of(*input.list[i]), before[i]) << i;
    EXPECT_TRUE(ids().empty());
}

// Option 107 of the periphery's option frame is cleared for CvP files and
// for an element with CvP over PCIe, and kept otherwise.
TEST_F(CvpSplit, CvpOptionIsClearedForCvpFilesAndCvpElements) {
    struct CASE {
        const char* name;
        bool create_cvp_files;
        bool cvp_pcie;
        uint32_t option_107;
    };
    const CASE cases[] = {
        {"neither", false, false, 1},
        {"PGMIO_CREATE_CVP_FILES", true, false, 0},
        {"CvP over PCIe", false, true, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        cfg_test_set_value("UPDATE_OB_DATA_POF_LENGTH", "off");
        if (c.create_cvp_files) cfg_test_set_value("PGMIO_CREATE_CVP_FILES", "on");
        auto element = element_of(k_older, 256, c.cvp_pcie);
        build_serial(*element);
        if (c.cvp_pcie) {
            ASSERT_TRUE(element->set_cvp_pcie_enabled_flag(true));
        }
        OWNED input;
        input.list.push_back(new PGMIO_BIT_VECTOR(*first_of(*element->get_bv_list(0), PGMIO_OPTION_FRAME)));
        const PGMIO_F2P builder(element->get_device(), k_older);
        const unsigned char one = 1;
        uint32_t n_bits = 0;
        ASSERT_TRUE(builder.modify_option_frame(input.list[0], k_option_cvp, &one, 1, &n_bits));
        ASSERT_EQ(builder.get_option_data(input.list[0], k_option_cvp), 1u);

        SPLIT s;
        split(nullptr, *element, input.list, s);
        ASSERT_EQ(s.periph.list.size(), 2u);
        EXPECT_EQ(builder.get_option_data(s.periph.list[1], k_option_cvp), c.option_107);
        EXPECT_EQ(builder.get_option_data(input.list[0], k_option_cvp), 1u);
    }
}

// The two paddings in control-block words: the periphery's from
// cvp_post_iocsr_padding_cbws (2) or, in HPS mode, hps_post_iocsr_... (6);
// the core's from cvp_pre_cmp_core_... (4) when the element compresses
// (asked first), cvp_pre_enc_core_... (5) when it encrypts, else
// cvp_pre_core_... (3). An element that encrypts in the library gets the
// IV segment of K + 12 words instead; one encrypted outside gets the plain
// padding. A setting overrides the trait; a negative one counts as 0.
TEST_F(CvpSplit, PaddingsFollowTheElementAndTheSettings) {
    struct CASE {
        const char* name;
        bool compress;
        bool encrypt;
        bool external;
        bool hps_setup;
        const char* post_setting;  // CVP_POST_IOCSR_IOCSR_PADDING_CBWS
        const char* pre_setting;   // CVP_PRE_CORE_IOCSR_PADDING_CBWS
        uint64_t periph_bits;
        uint64_t core_bits;
        bool segment;
    };
    const CASE cases[] = {
        {"plain", false, false, false, false, nullptr, nullptr, 64, 96, false},
        {"compressing", true, false, false, false, nullptr, nullptr, 64, 128, false},
        {"encrypting", false, true, false, false, nullptr, nullptr, 64, 32 * (5 + 12), true},
        {"compressing and encrypting", true, true, false, false, nullptr, nullptr, 64, 32 * (4 + 12), true},
        {"encrypted outside", false, true, true, false, nullptr, nullptr, 64, 160, false},
        {"compressed, encrypted outside", true, true, true, false, nullptr, nullptr, 64, 128, false},
        {"HPS I/O file asked", false, false, false, true, nullptr, nullptr, 192, 96, false},
        {"settings", false, false, false, false, "0", "7", 0, 224, false},
        {"negative settings", false, false, false, false, "-1", "-5", 0, 0, false},
        {"negative setting, IV segment", false, true, false, false, nullptr, "-3", 64, 32 * 12, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        cfg_test_set_value("UPDATE_OB_DATA_POF_LENGTH", "off");
        if (c.post_setting) cfg_test_set_value("CVP_POST_IOCSR_IOCSR_PADDING_CBWS", c.post_setting);
        if (c.pre_setting) cfg_test_set_value("CVP_PRE_CORE_IOCSR_PADDING_CBWS", c.pre_setting);
        auto element = element_of(k_older);
        element->set_compress_bitstream(c.compress);
        if (c.encrypt) encrypt_with_counting_iv(*element);
        element->set_external_encryption(c.external);
        PGMIO_FILE_OPTIONS options;
        PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        setup.set_create_hps_iocsr_file(c.hps_setup);
        OWNED input;
        input.list.push_back(frame(32, PGMIO_CORE_FRAME, 0x10));

        SPLIT s;
        split(&setup, *element, input.list, s);
        ASSERT_EQ(s.periph.list.size(), 1u);
        ASSERT_EQ(s.core.list.size(), 2u);
        EXPECT_EQ(s.periph.list[0]->get_bit_size(), c.periph_bits);
        EXPECT_TRUE(all_ones(*s.periph.list[0]));
        const PGMIO_BIT_VECTOR& tail = *s.core.list[1];
        EXPECT_EQ(tail.get_type(), PGMIO_PADDING_FRAME);
        EXPECT_EQ(tail.get_bit_size(), c.core_bits);
        EXPECT_EQ(!all_ones(tail), c.segment);
    }
}

// With the filler fixed (regression-test mode and the setting) the 544-bit
// segment of K = 5 is zero except the IV's upper then lower four bytes, two
// filler bytes and their CRC-16 (0xFFFF, 0xA001) low byte first.
TEST_F(CvpSplit, IvSegmentCarriesTheIvHalvesAndTheirCrc) {
    cfg_test_set_value("UPDATE_OB_DATA_POF_LENGTH", "off");
    tst_set_regtest_mode(true);
    cfg_test_set_value("PGMIO_FIXED_F2P_RAND_DATA", "on");
    auto element = element_of(k_older);
    encrypt_with_counting_iv(*element);
    OWNED input;
    input.list.push_back(frame(32, PGMIO_CORE_FRAME, 0x10));
    SPLIT s;
    split(nullptr, *element, input.list, s);
    ASSERT_EQ(s.core.list.size(), 2u);
    BYTES want(68, 0);
    const BYTES middle = {0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x34, 0x10};
    std::copy(middle.begin(), middle.end(), want.begin() + 24);
    EXPECT_EQ(bytes_of(*s.core.list[1]), want);

    // Without the fixed filler the random bytes are the OS source's.
    cfg_test_set_value("PGMIO_FIXED_F2P_RAND_DATA", "off");
    SPLIT random;
    split(nullptr, *element, input.list, random);
    const BYTES got = bytes_of(*random.core.list[1]);
    EXPECT_EQ(BYTES(got.begin() + 24, got.begin() + 32), BYTES(middle.begin(), middle.begin() + 8));
    EXPECT_NE(BYTES(got.begin(), got.begin() + 24), BYTES(24, 0));
}

// The program-length count is written over the periphery list, with the
// setup's scheme: run over the split's periphery by hand, the count gives
// the same option frame, and over the whole list another one.
TEST_F(CvpSplit, CountIsTakenOverThePeriphery) {
    // The synthetic device's periphery is one option frame, shorter than
    // the count's fixed allowance for header and CRC words: a periphery
    // padding of real size keeps the count positive.
    cfg_test_set_value("CVP_POST_IOCSR_IOCSR_PADDING_CBWS", "64");
    auto element = element_of(k_older);
    build_serial(*element);
    OWNED page;  // page order: the first vector is the last sent
    for (auto it = element->get_bv_list(0)->rbegin(); it != element->get_bv_list(0)->rend(); ++it)
        page.list.push_back(new PGMIO_BIT_VECTOR(**it));
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CS_FAST_PASSIVE_PARALLEL);
    PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);

    SPLIT counted;
    split(&setup, *element, page.list, counted);
    cfg_test_set_value("UPDATE_OB_DATA_POF_LENGTH", "off");
    SPLIT uncounted;
    split(&setup, *element, page.list, uncounted);
    ASSERT_EQ(counted.periph.list.back()->get_type(), PGMIO_OPTION_FRAME);
    const BYTES split_count = bytes_of(*counted.periph.list.back());
    EXPECT_NE(split_count, bytes_of(*uncounted.periph.list.back()));

    PGMIO_F2P builder(element->get_device(), k_older);
    builder.set_pgm_mode(PGMIO_CS_FAST_PASSIVE_PARALLEL);
    builder.update_bitstream_count(element.get(), uncounted.periph.list, element.get(), &setup, true);
    EXPECT_EQ(bytes_of(*uncounted.periph.list.back()), split_count);
    builder.update_bitstream_count(element.get(), page.list, element.get(), &setup, true);
    EXPECT_NE(bytes_of(*page.list.back()), split_count);
}

// ------------------------------------------------------------ generator

// A generator list in page order: CRAM (37), core start (40), IOCSR (34),
// option bits (33: the option area of 4 words and its CRC), header (6).
void generator_list(OWNED& out, const PGMIO_F2P& builder, uint8_t aux_cvp, uint8_t hps_release) {
    out.list.push_back(frame(256, PGMIO_CORE_FRAME, 0x37, 37));
    out.list.push_back(frame(32, PGMIO_CORE_FRAME, 0x40, 40));
    out.list.push_back(frame(128, PGMIO_CORE_FRAME, 0x34, 34));
    PGMIO_BIT_VECTOR* option = frame(160, PGMIO_OPTION_FRAME, 0, 33);
    std::memset(option->get_base_address(), 0, 20);
    out.list.push_back(option);
    out.list.push_back(frame(128, PGMIO_CORE_FRAME, 0x06, 6));
    uint32_t n_bits = 0;
    ASSERT_TRUE(builder.modify_fbgen_option_frame(option, k_ob_aux_cvp, &aux_cvp, 1, &n_bits, nullptr));
    ASSERT_TRUE(builder.modify_fbgen_option_frame(option, k_ob_hps_release, &hps_release, 1, &n_bits, nullptr));
}

std::vector<uint32_t> block_types(const BV_LIST& list) {
    std::vector<uint32_t> out;
    for (const PGMIO_BIT_VECTOR* v : list) out.push_back(v->get_fbgen_block_type());
    return out;
}

uint64_t total_bits(const BV_LIST& list) {
    uint64_t n = 0;
    for (const PGMIO_BIT_VECTOR* v : list) n += v->get_bit_size();
    return n;
}

// The core runs up to and with the core start block (37 for CvP, 40 in HPS
// mode); the option-bit block gets the CvP flag (78, option 107's generator
// field) cleared for CvP files and, in HPS mode, the early-release flag
// (128) set from the setting when the design left it 0, with warning 18879;
// the count (POF_LENGTH, 51) is the periphery's bits, a quarter of them in
// Active Serial x4.
TEST_F(CvpSplit, GeneratorListSplitsAtItsCoreStartBlock) {
    struct CASE {
        const char* name;
        bool create_cvp_files;
        bool hps_setup;
        uint8_t hps_release;
        const char* release_setting;  // OB_DATA_HPS_IO_RELEASE_EN
        PGMIO_CONFIG_SCHEME scheme;
        std::vector<uint32_t> core;
        std::vector<uint32_t> periph;
        uint32_t aux_cvp;
        uint32_t release_after;
        bool warned;
    };
    const PGMIO_CONFIG_SCHEME as_x4 = PGMIO_CONFIG_SCHEME(13);
    const CASE cases[] = {
        {"CvP files", true, false, 0, nullptr, PGMIO_CS_ACTIVE_SERIAL, {37, 0}, {0, 40, 34, 33, 6}, 0, 0, false},
        {"CvP files, Active Serial x4", true, false, 0, nullptr, as_x4, {37, 0}, {0, 40, 34, 33, 6}, 0, 0, false},
        {"HPS, release not set", false, true, 0, nullptr, PGMIO_CS_ACTIVE_SERIAL, {37, 40, 0}, {0, 34, 33, 6}, 1, 1,
         true},
        {"HPS, release not set, setting off", false, true, 0, "off", PGMIO_CS_ACTIVE_SERIAL, {37, 40, 0},
         {0, 34, 33, 6}, 1, 0, true},
        {"HPS, release set", false, true, 1, nullptr, PGMIO_CS_ACTIVE_SERIAL, {37, 40, 0}, {0, 34, 33, 6}, 1, 1,
         false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        m_recorder.clear();
        if (c.create_cvp_files) cfg_test_set_value("PGMIO_CREATE_CVP_FILES", "on");
        if (c.release_setting) cfg_test_set_value("OB_DATA_HPS_IO_RELEASE_EN", c.release_setting);
        auto element = element_of(k_generator, 64);
        const PGMIO_F2P builder(element->get_device(), k_generator);
        OWNED input;
        generator_list(input, builder, 1, c.hps_release);
        PGMIO_FILE_OPTIONS options;
        options.set_mode(c.scheme);
        PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        setup.set_create_hps_iocsr_file(c.hps_setup);

        SPLIT s;
        split(&setup, *element, input.list, s);
        EXPECT_EQ(block_types(s.core.list), c.core);
        EXPECT_EQ(block_types(s.periph.list), c.periph);
        const PGMIO_BIT_VECTOR* option = s.periph.list[s.periph.list.size() - 2];
        EXPECT_EQ(builder.get_fbgen_option_data(option, k_ob_aux_cvp), c.aux_cvp);
        EXPECT_EQ(builder.get_fbgen_option_data(option, k_ob_hps_release), c.release_after);
        const uint64_t bits = total_bits(s.periph.list);
        EXPECT_EQ(builder.get_fbgen_option_data(option, k_ob_pof_length), c.scheme == as_x4 ? bits >> 2 : bits);
        if (c.warned) {
            ASSERT_EQ(ids(), std::vector<unsigned>{18879});
            EXPECT_EQ(m_recorder.records()[0].severity, MSG_SEVERITY::WARNING);
            EXPECT_EQ(m_recorder.records()[0].text,
                      "SOF /designs/SYNHPSFB.sof for device SYNHPSFB is not compiled with Early I/O Release option set");
        } else {
            EXPECT_TRUE(ids().empty());
        }
    }
}

// What the split stops on: output lists that are not empty, an option frame
// of an element without a display name, an IV that the segment cannot hold,
// a generator block type beyond the table.
TEST_F(CvpSplit, BrokenInvariantsAreInternalErrors) {
    struct CASE {
        const char* name;
        const char* device;
        std::function<void(PGM_CHAIN_ELEMENT&, OWNED&, SPLIT&)> arrange;
        const char* text;
    };
    const std::vector<CASE> cases = {
        {"periphery not empty", k_older,
         [](PGM_CHAIN_ELEMENT&, OWNED&, SPLIT& s) { s.periph.list.push_back(frame(8, PGMIO_CORE_FRAME, 0)); },
         "cvp_periph_bitstream.size() == 0"},
        {"core not empty", k_older,
         [](PGM_CHAIN_ELEMENT&, OWNED&, SPLIT& s) { s.core.list.push_back(frame(8, PGMIO_CORE_FRAME, 0)); },
         "cvp_core_bitstream.size() == 0"},
        {"no display name", k_older,
         [](PGM_CHAIN_ELEMENT& e, OWNED& input, SPLIT&) {
             e.set_user_display_name("");
             input.list.push_back(frame(256, PGMIO_OPTION_FRAME, 0));
         },
         "!first_element_in_chain->get_user_display_name().empty()"},
        {"a 64-bit IV", "KEYDRUVAN",
         [](PGM_CHAIN_ELEMENT& e, OWNED&, SPLIT&) {
             ASSERT_TRUE(e.init_key(PGM_AES_KEY_1));
             e.initialize_iv();
             ASSERT_EQ(e.get_n_iv_bits(), 64u);
         },
         "n_iv_bits == 128"},
        {"block type 107", k_generator,
         [](PGM_CHAIN_ELEMENT&, OWNED& input, SPLIT&) { input.list.push_back(frame(32, PGMIO_CORE_FRAME, 0, 107)); },
         "fbgen_type < NPCF_BLOCK_MAX"},
    };
    cfg_test_set_value("UPDATE_OB_DATA_POF_LENGTH", "off");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto element = element_of(c.device, 64);
        OWNED input;
        SPLIT s;
        c.arrange(*element, input, s);
        EXPECT_EQ(internal_error([&] { split(nullptr, *element, input.list, s); }), c.text);
    }
}

// ------------------------------------------------------------ firmware images

BYTES file_bytes(const fs::path& path) { return test_support::read_bytes(path); }

fs::path firmware_folder() { return fs::path(gen_get_device_db_fullpath()) / "programmer" / "firmware"; }

class CmfImages : public CvpSplit {};

// The official "upgrade.cmf" of the device's family (its control-file name
// without "_family"; SHA_256 for TESKAR, SHA_384 otherwise; "PROD"; the
// element's firmware source) leads the remote-update boot bitstream as one
// descriptor of its own bytes; without the prefix nothing is asked.
TEST_F(CmfImages, OfficialFirmwareLeadsTheBootBitstream) {
    test_support::TempDir own;
    BYTES own_firmware(1000);
    for (size_t i = 0; i < own_firmware.size(); ++i) own_firmware[i] = static_cast<uint8_t>(i * 7 + 1);
    test_support::write_bytes(own.path() / "upgrade.cmf", own_firmware);
    struct CASE {
        const char* name;
        const char* device;
        bool prefix;
        std::string firmware_source;
        BITASM_FIRMWARE_REQUEST request;
        BYTES firmware;
    };
    const std::vector<CASE> cases = {
        {"teskar", "TESKARD1", true, "", {"teskar", "TESKARD1", "upgrade.cmf", "SHA_256", "PROD", ""},
         file_bytes(firmware_folder() / "teskar" / "upgrade.cmf")},
        {"ysseltarn", "YSSELTARND1", true, "", {"ysseltarn", "YSSELTARND1", "upgrade.cmf", "SHA_384", "PROD", ""},
         file_bytes(firmware_folder() / "ysseltarn" / "upgrade.cmf")},
        {"firmware source", "TESKARD1", true, own.path().string(),
         {"teskar", "TESKARD1", "upgrade.cmf", "SHA_256", "PROD", own.path().string()}, own_firmware},
        {"no prefix", "TESKARD1", false, "", {}, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto element = element_of(c.device, 64);
        element->set_fw_source(c.firmware_source);
        PGMIO_FILE_OPTIONS options;
        PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        const size_t requests = BITASM_MGR::firmware_request_count();
        ASSERT_TRUE(PGMIO_F2P::create_cmf_ru_bitstream(element.get(), &setup, c.prefix));
        const BV_LIST& list = *element->get_bv_list(0);
        // The assembler's "ru" bitstream: descriptor, IO main, FPGA main, text.
        const size_t boot = 4;
        if (!c.prefix) {
            EXPECT_EQ(BITASM_MGR::firmware_request_count(), requests);
            EXPECT_EQ(list.size(), boot);
            continue;
        }
        EXPECT_EQ(BITASM_MGR::firmware_request_count(), requests + 1);
        EXPECT_EQ(BITASM_MGR::last_firmware_request(), c.request);
        ASSERT_EQ(list.size(), boot + 1);
        ASSERT_FALSE(c.firmware.empty());
        if (c.firmware_source.empty()) {
            EXPECT_EQ(BYTES(c.firmware.begin(), c.firmware.begin() + 4), (BYTES{0x95, 0x48, 0x29, 0x62}));
        }
        EXPECT_EQ(list[0]->get_type(), PGMIO_CMF_DESCRIPTOR);
        EXPECT_EQ(list[0]->get_bit_size(), 8 * c.firmware.size());
        EXPECT_EQ(bytes_of(*list[0]), c.firmware);
        EXPECT_EQ(list[1]->get_bit_size(), 8u * BITASM_CMF_DESCRIPTOR_SIZE);
    }
    EXPECT_TRUE(ids().empty());
}

// Missing firmware answers false before any boot bitstream is made and
// says so once, with the image assembler's reason; a family name with
// "_family" inside it is an internal error.
TEST_F(CmfImages, MissingFirmwareFailsAndAMalformedFamilyStops) {
    BITASM_MGR::test_clear_calls();
    auto none = element_of("SYNFWNONE", 64);
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    EXPECT_FALSE(PGMIO_F2P::create_cmf_ru_bitstream(none.get(), &setup, true));
    EXPECT_EQ(BITASM_MGR::last_firmware_request().family, "synnofw");
    EXPECT_EQ(none->get_bv_list(0), nullptr);
    EXPECT_TRUE(BITASM_MGR::test_calls().empty());
    ASSERT_EQ(ids(), std::vector<unsigned>{20355});
    EXPECT_EQ(m_recorder.records()[0].text,
              "The firmware image for device SYNFWNONE could not be built without its official firmware upgrade.cmf: "
              "Cannot read firmware file " + gen_get_device_db_fullpath() + "/programmer/firmware/synnofw/upgrade.cmf.");

    auto middle = element_of("SYNFWMID", 64);
    EXPECT_EQ(internal_error([&] { PGMIO_F2P::create_cmf_ru_bitstream(middle.get(), &setup, true); }),
              "Invalid family name");
    EXPECT_EQ(internal_error([&] { PGMIO_F2P::create_cmf_ru_bitstream(nullptr, &setup, true); }), "element != NULL");
    EXPECT_EQ(internal_error([&] { PGMIO_F2P::create_cmf_ru_bitstream(middle.get(), nullptr, true); }), "ccf != NULL");
}

// A boot image path takes the raw-binary road: the file's blocks, analysed
// by the assembler, behind the firmware; the special bitstream is not asked
// for. A missing file answers false (210006, posted by the analysis) and
// prefixes nothing.
TEST_F(CmfImages, BootImagePathTakesTheRawBinaryRoad) {
    test_support::TempDir dir;
    test_support::RBF_SPEC spec;
    spec.blocks = {{2, BYTES(BITASM_CMF_DESCRIPTOR_SIZE, 0)}, {4, BYTES(64, 0xA4)}};
    spec.blocks[0].bytes[0] = 0x95;
    const fs::path rbf = dir.path() / "boot.rbf";
    test_support::write_bytes(rbf, test_support::rbf_bytes(spec));
    for (bool readable : {true, false}) {
        SCOPED_TRACE(readable);
        m_recorder.clear();
        BITASM_MGR::test_clear_calls();
        auto element = element_of("TESKARD1", 64);
        PGMIO_FILE_OPTIONS options;
        PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        setup.set_ru_boot_image_path(FIO_PATH(readable ? rbf.string() : (dir.path() / "missing.rbf").string()));
        EXPECT_EQ(PGMIO_F2P::create_cmf_ru_bitstream(element.get(), &setup, true), readable);
        for (const BITASM_CALL& call : BITASM_MGR::test_calls()) EXPECT_NE(call.name, "create_special_bitstream");
        const BV_LIST& list = *element->get_bv_list(0);
        if (!readable) {
            EXPECT_TRUE(list.empty());
            ASSERT_EQ(ids(), std::vector<unsigned>{210006});
            EXPECT_EQ(m_recorder.records()[0].text, "Can't save or open file " + (dir.path() / "missing.rbf").string());
            continue;
        }
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(bytes_of(*list[0]), file_bytes(firmware_folder() / "teskar" / "upgrade.cmf"));
        EXPECT_EQ(bytes_of(*list[2]), BYTES(64, 0xA4));
        EXPECT_TRUE(ids().empty());
    }
}

// The image assembler hands back the bitstream of a secure-device-manager
// device without an option-bit block: the count leaves it as it is, for
// each of the shipped families read through the assembler.
TEST_F(CmfImages, CountLeavesAnAssemblerBitstreamAsItIs) {
    for (const char* name : {"TESKARD1", "YSSELTARND1"}) {
        SCOPED_TRACE(name);
        auto element = element_of(name, 64);
        OWNED stream;
        stream.list = {frame(64, PGMIO_CORE_FRAME, 0x10), frame(96, PGMIO_CORE_FRAME, 0x40)};
        const BYTES first = bytes_of(*stream.list[0]);
        const BYTES last = bytes_of(*stream.list[1]);
        PGMIO_F2P builder(element->get_device(), name);
        builder.set_pgm_mode(PGMIO_CS_ACTIVE_SERIAL_X4);
        EXPECT_EQ(internal_error([&] {
                      builder.update_bitstream_count(element.get(), stream.list, element.get(), nullptr, false);
                  }),
                  "<none>");
        ASSERT_EQ(stream.list.size(), 2u);
        EXPECT_EQ(bytes_of(*stream.list[0]), first);
        EXPECT_EQ(bytes_of(*stream.list[1]), last);
    }
}

// An element that encrypts has its boot bitstream encrypted by the
// encryption script (through the engine's seam); a failure fails the image
// before the firmware is put in front.
TEST_F(CmfImages, EncryptingElementGoesThroughTheEncryptionScript) {
    for (bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted);
        auto element = element_of("TESKARD1", 64);
        ASSERT_TRUE(element->init_key(PGM_AES_KEY_1));
        std::vector<std::string> scripts;
        const BV_LIST* handed = nullptr;
        PGMIO_F2P_SEAM seam;
        seam.encrypt_with_python_script = [&](const std::string& script, PGM_CHAIN_ELEMENT* e, BV_LIST& list) {
            scripts.push_back(script);
            EXPECT_EQ(e, element.get());
            handed = &list;
            return encrypted;
        };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        PGMIO_FILE_OPTIONS options;
        PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        EXPECT_EQ(PGMIO_F2P::create_cmf_ru_bitstream(element.get(), &setup, true), encrypted);
        EXPECT_EQ(scripts, std::vector<std::string>{"dravon10_encrypt.py"});
        EXPECT_EQ(handed, element->get_bv_list(0));
        EXPECT_EQ(element->get_bv_list(0)->size(), encrypted ? 5u : 4u);
    }
}

// Through the production road, the encrypting element's boot bitstream goes
// through the built-in encryption script: with the .hek file's passphrase
// every byte after the firmware changes; with a wrong one the image fails
// with 20352.
TEST_F(CmfImages, EncryptingElementGoesThroughTheBuiltInScript) {
    test_support::TempDir keys;
    const std::vector<unsigned char> key(32, 0x3C);
    const std::string hek = (keys / "design.hek").string();
    ASSERT_TRUE(hekfile::write_file(hek, key.data(), key.size(), "right", hekfile::MIN_ITERATIONS));
    test_support::write_text(keys / "right.txt", "right\n");
    test_support::write_text(keys / "wrong.txt", "wrong\n");
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);

    auto plain = element_of("TESKARD1", 64);
    ASSERT_TRUE(PGMIO_F2P::create_cmf_ru_bitstream(plain.get(), &setup, true));
    for (const char* passphrase : {"right.txt", "wrong.txt"}) {
        SCOPED_TRACE(passphrase);
        m_recorder.clear();
        auto element = element_of("TESKARD1", 64);
        ASSERT_TRUE(element->init_key(PGM_AES_KEY_1));
        element->set_hek_path(FIO_PATH(hek));
        element->set_password_path(FIO_PATH((keys / passphrase).string()));
        const bool right = std::string(passphrase) == "right.txt";
        EXPECT_EQ(PGMIO_F2P::create_cmf_ru_bitstream(element.get(), &setup, true), right);
        if (!right) {
            ASSERT_EQ(ids(), std::vector<unsigned>{20352});
            EXPECT_EQ(m_recorder.records()[0].text,
                      "Failed to encrypt the bitstream through python script dravon10_encrypt.py");
            continue;
        }
        EXPECT_TRUE(ids().empty());
        const BV_LIST& made = *element->get_bv_list(0);
        const BV_LIST& clear = *plain->get_bv_list(0);
        ASSERT_EQ(made.size(), clear.size());
        EXPECT_EQ(bytes_of(*made[0]), bytes_of(*clear[0]));  // the firmware leads unencrypted
        size_t differing = 0;
        for (size_t i = 1; i < made.size(); ++i) differing += bytes_of(*made[i]) != bytes_of(*clear[i]) ? 1 : 0;
        EXPECT_GT(differing, 0u);
    }
}

// Only the later of two descriptors moves (to the front of the second
// list); without keep it is deleted (no leak under the sanitizer); without
// one nothing changes.
TEST_F(CmfImages, CmfSectionTakesTheLaterDescriptor) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        OWNED list, section;
        list.list = {frame(16, PGMIO_CMF_DESCRIPTOR, 0xA0), frame(16, PGMIO_CORE_FRAME, 0xB0),
                     frame(16, PGMIO_CMF_DESCRIPTOR, 0xC0), frame(16, PGMIO_CORE_FRAME, 0xD0)};
        section.list = {frame(8, PGMIO_CORE_FRAME, 0xE0)};
        const BV_LIST before = list.list;
        const BV_LIST section_before = section.list;
        EXPECT_TRUE(PGMIO_F2P::extract_cmf_section(list.list, section.list, keep));
        EXPECT_EQ(list.list, (BV_LIST{before[0], before[1], before[3]}));
        EXPECT_EQ(section.list, keep ? (BV_LIST{before[2], section_before[0]}) : section_before);
    }
    OWNED list, section;
    list.list = {frame(16, PGMIO_CORE_FRAME, 0xB0)};
    const BV_LIST before = list.list;
    EXPECT_FALSE(PGMIO_F2P::extract_cmf_section(list.list, section.list, true));
    EXPECT_EQ(list.list, before);
    EXPECT_TRUE(section.list.empty());
}

// ------------------------------------------------------------ random filler

// ceil(n / 8) bytes are written, the bits past n stay 0; zeros only in
// regression-test mode with the setting on (the setting alone does not fix
// the filler); a null buffer is an internal error.
TEST_F(CvpSplit, RandomFillerClearsThenFillsFromTheOsSource) {
    uint8_t high_bits = 0;
    for (int draw = 0; draw < 64; ++draw) {
        uint8_t buffer[3] = {0xFF, 0xFF, 0xAA};
        PEER::gen_random_data(buffer, 12);
        high_bits |= buffer[1] & 0xF0;
        EXPECT_EQ(buffer[2], 0xAA);
    }
    EXPECT_EQ(high_bits, 0);

    struct CASE {
        const char* name;
        bool regtest;
        const char* fixed;
        bool zero;
    };
    const CASE cases[] = {
        {"regression test, fixed", true, "on", true},
        {"regression test only", true, nullptr, false},
        {"setting only", false, "on", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        tst_set_regtest_mode(c.regtest);
        if (c.fixed) cfg_test_set_value("PGMIO_FIXED_F2P_RAND_DATA", c.fixed);
        BYTES buffer(32, 0xFF);
        PEER::gen_random_data(buffer.data(), 256);
        EXPECT_EQ(buffer == BYTES(32, 0), c.zero);
        EXPECT_NE(buffer, BYTES(32, 0xFF));
    }
    EXPECT_EQ(internal_error([] { PEER::gen_random_data(nullptr, 8); }), "data");
}

// ------------------------------------------------------------ through the conversion

PGMIO_F2P_SEAM recording_writer(std::vector<std::vector<BYTES>>* pages_written) {
    PGMIO_F2P_SEAM seam;
    seam.write_bitstream = [pages_written](std::vector<PGMIO_LOGICAL_PAGE*>& pages, std::vector<PGMIO_LOGICAL_PAGE*>&,
                                           PGMIO_CCF*, std::vector<std::string>*, uint32_t) {
        std::vector<BYTES> columns;
        for (PGMIO_LOGICAL_PAGE* page : pages) {
            PGMIO_BIT_VECTOR* sent = PGMIO_BIT_VECTOR::reverse_byte_stitch(page->get_column(0), false);
            columns.push_back(bytes_of(*sent));
            delete sent;
        }
        pages_written->push_back(columns);
        return true;
    };
    return seam;
}

// A CvP conversion of one element is split by the engine: the periphery
// page is sent with its padding last, the core page with its 12 bytes of
// padding first.
TEST_F(CvpSplit, ConversionWritesThePeripheryAndTheCoreOfTheSplit) {
    cfg_test_set_value("PGMIO_CREATE_CVP_FILES", "on");
    cfg_test_set_value("CVP_POST_IOCSR_IOCSR_PADDING_CBWS", "64");  // as in CountIsTakenOverThePeriphery
    cfg_test_set_value("PGMIO_SKIP_ED_CLK_DIV_UPDATE", "on");       // the image's divisor stays, no 18890
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
    PGMIO_CCF setup(FIO_PATH((dir.path() / "base.pof").string()), k_older, &options, 1, 1, false, 0.0, 0.0, false,
                    false);
    std::unique_ptr<PGM_CHAIN_ELEMENT> element = element_of(k_older);
    element->init_bv_list(0);
    ASSERT_TRUE(setup.add_chain_element(element.release(), 0, 0, 0));
    std::vector<std::vector<BYTES>> written;
    PGMIO_F2P_SEAM_SCOPE scope(recording_writer(&written));
    EXPECT_TRUE(PGMIO_F2P::convert_sram_files(setup));
    EXPECT_TRUE(ids().empty());
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(written[0].size(), 1u);
    ASSERT_EQ(written[1].size(), 1u);
    const BYTES& periph = written[0][0];
    const BYTES& core = written[1][0];
    ASSERT_GT(periph.size(), 256u);
    ASSERT_GT(core.size(), 12u);
    EXPECT_EQ(BYTES(periph.end() - 256, periph.end()), BYTES(256, 0xFF));
    EXPECT_EQ(BYTES(core.begin(), core.begin() + 12), BYTES(12, 0xFF));
}

// The chain concatenation with the split flag hands the periphery on as its
// result and the core in the second list, both the engine's split.
TEST_F(CvpSplit, ConcatenationWithTheSplitFlagSplits) {
    cfg_test_set_value("CVP_POST_IOCSR_IOCSR_PADDING_CBWS", "64");  // as in CountIsTakenOverThePeriphery
    cfg_test_set_value("PGMIO_SKIP_ED_CLK_DIV_UPDATE", "on");       // the image's divisor stays, no 18890
    auto element = element_of(k_older);
    element->init_bv_list(0);
    BV_LIST core_list;
    bool status = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> periph(PGMIO_F2P::create_concatenated_bitstream(
        element.get(), &status, false, false, 0, PGMIO_CS_1BIT_PASSIVE_SERIAL, true, &core_list));
    OWNED core;
    core.list = core_list;
    EXPECT_TRUE(status);
    EXPECT_TRUE(ids().empty());
    ASSERT_NE(periph, nullptr);
    const BYTES sent = bytes_of(*periph);
    ASSERT_GT(sent.size(), 256u);
    EXPECT_EQ(BYTES(sent.end() - 256, sent.end()), BYTES(256, 0xFF));
    ASSERT_FALSE(core.list.empty());
    EXPECT_EQ(core.list.back()->get_type(), PGMIO_PADDING_FRAME);
    EXPECT_EQ(core.list.back()->get_bit_size(), 96u);
}

}  // namespace

}  // namespace f2p_cvp_test
