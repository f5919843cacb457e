// The conversion driver of the engine: PGMIO_F2P::convert_sram_files (the
// hexadecimal, raw binary and page roads), create_logical_page and the chain
// concatenation, with the page writers, the raw writer and the helper image
// bound to recording fakes through h/pgmio_f2p_seam.h. Elements are the
// shipped main-road device SYNROAD with images made here.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "heapkit/heapkit_zeroed.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_driver_internal.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "recorded_page.h"
#include "setup/cof_fixture.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"

struct DRIVER_TEST_TAG;

// The setup check that only the driver calls.
template <>
struct PGMIO_F2P_PEER<DRIVER_TEST_TAG> {
    static void check_mk_jtag_user_code(PGMIO_CCF& setup) { PGMIO_F2P::check_mk_jtag_user_code(setup); }
};

namespace driver_test {

namespace {

namespace fs = std::filesystem;
using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;
using PAGES = std::vector<PGMIO_LOGICAL_PAGE*>;

constexpr const char* k_device = "SYNROAD";

// A copy of the shipped database whose device information a test may patch
// (cof_fixture::DEVINFO_SCOPE).
::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

std::unique_ptr<PGMIO_BITFIELD> make_image(uint64_t bits, unsigned char seed) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test creator", bits, false, 0, false, 0, false, 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(seed + i * 7);
    return image;
}

std::vector<uint8_t> bytes_of(const PGMIO_BITFIELD& image) {
    return {image.get_base_address(), image.get_base_address() + image.get_byte_size()};
}

std::vector<uint32_t> sizes_of(const BV_LIST& list) {
    std::vector<uint32_t> out;
    for (const PGMIO_BIT_VECTOR* v : list) out.push_back(static_cast<uint32_t>(v->get_bit_size()));
    return out;
}

void delete_vectors(BV_LIST& list) {
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

// Settings, messages and thrown internal errors around every test; a setup
// of `width` columns and `n_pages` pages writing `output` with `scheme`.
class DRIVER_TEST : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        cfg_close_ini_file();
        m_options.set_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
    }
    void TearDown() override {
        SettingsFixture::TearDown();
        cfg_close_ini_file();
    }

    PGMIO_CCF& setup(unsigned width, unsigned n_pages, const fs::path& output) {
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(output.string()), k_device, &m_options, width, n_pages, false,
                                              0.0, 0.0, false, false);
        return *m_setup;
    }

    // An element of the main-road device holding `image`, at (0, column, page).
    PGM_CHAIN_ELEMENT* add_element(std::unique_ptr<PGMIO_BITFIELD> image, unsigned column, unsigned page) {
        auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(k_device));
        if (image) element->set_bitfield(image.release());
        EXPECT_TRUE(m_setup->add_chain_element(element, 0, column, page));
        return element;
    }

    std::vector<unsigned> ids() const { return test_support::message_ids(m_recorder); }

    test_support::TempDir m_dir;
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
    MSG_RECORDER m_recorder;
};

// A seam binding whose writers and helper image record their calls; the page
// writers fail the test unless a test expects them.
struct RECORDING_WRITERS {
    struct RPD_CALL {
        std::string path;
        std::vector<uint8_t> bytes;
        bool reverse_bits;
    };
    std::vector<RPD_CALL> rpd_calls;
    std::vector<int> helper_kinds;
    std::vector<std::vector<std::vector<uint32_t>>> written_pages;  // page, column, vector sizes
    int page_writer_calls = 0;
    bool rpd_answer = true;
    bool page_answer = true;

    static std::vector<std::vector<uint32_t>> shape_of(const PGMIO_LOGICAL_PAGE& page) {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t c = 0; c < page.get_n_columns(); ++c) out.push_back(sizes_of(page.get_column(c)));
        return out;
    }

    PGMIO_F2P_SEAM binding() {
        PGMIO_F2P_SEAM seam;
        seam.write_rpd_file = [this](const FIO_PATH& path, const unsigned char* data, uint64_t n_bits, uint32_t,
                                     uint32_t, bool reverse_bits, bool) {
            rpd_calls.push_back({path.fullpath(), std::vector<uint8_t>(data, data + n_bits / 8), reverse_bits});
            return rpd_answer;
        };
        seam.create_helper_image = [this](PGMIO_CCF*, int kind) {
            helper_kinds.push_back(kind);
            return true;
        };
        seam.write_rmt_upd_pof = [this](PAGES& pages, PGMIO_CCF*) {
            ++page_writer_calls;
            for (PGMIO_LOGICAL_PAGE* page : pages) written_pages.push_back(shape_of(*page));
            return page_answer;
        };
        seam.write_bitstream = [this](PAGES& pages, PAGES&, PGMIO_CCF*, std::vector<std::string>*, uint32_t) {
            ++page_writer_calls;
            for (PGMIO_LOGICAL_PAGE* page : pages) written_pages.push_back(shape_of(*page));
            return page_answer;
        };
        return seam;
    }
};

// ------------------------------------------------------------ chains

TEST_F(DRIVER_TEST, EmptyChainGivesFortyEightZeroBitsExceptForActiveParallel) {
    const std::vector<PGM_CHAIN_ELEMENT*> empty;
    BV_LIST list;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&empty, list, false, false, PGMIO_CS_1BIT_PASSIVE_SERIAL,
                                                         nullptr, false));
    EXPECT_EQ(sizes_of(list), (std::vector<uint32_t>{16, 16, 16}));
    for (const PGMIO_BIT_VECTOR* v : list) EXPECT_EQ(v->get_base_address()[0] | v->get_base_address()[1], 0);
    delete_vectors(list);

    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&empty, list, false, false, PGMIO_CS_ACTIVE_PARALLEL,
                                                         nullptr, false));
    EXPECT_TRUE(list.empty());

    bool status = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> stitched(PGMIO_F2P::create_concatenated_bitstream(
        &empty, &status, false, false, PGMIO_CS_1BIT_PASSIVE_SERIAL, false));
    ASSERT_TRUE(status);
    ASSERT_NE(stitched, nullptr);
    EXPECT_EQ(stitched->get_bit_size(), 48u);
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(DRIVER_TEST, OnChipCompressionIsAllowedOnlyWhenAskedAndNotSwitchedOff) {
    struct CASE {
        bool asked;
        bool switched_off;
        bool allowed;
    };
    const CASE cases[] = {{false, false, false}, {true, false, true}, {true, true, false}, {false, true, false}};
    auto image = make_image(8, 1);
    for (const CASE& c : cases) {
        image->set_on_chip_cmp(c.asked);
        PGMIO_F2P::m_turn_off_nibble_cmp = c.switched_off;
        EXPECT_EQ(PGMIO_F2P::is_on_chip_cmp_allow(image.get()), c.allowed) << c.asked << c.switched_off;
    }
    PGMIO_F2P::m_turn_off_nibble_cmp = false;
}

// An element of `device` whose bit-vector list 0 holds one vector per
// (bits, first byte), built for `scheme` so the chain reuses it.
std::unique_ptr<PGM_CHAIN_ELEMENT> built_element(const char* device, PGMIO_CONFIG_SCHEME scheme,
                                                 const std::vector<std::pair<uint32_t, uint8_t>>& frames) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(ZOD_AVOICE_INDEX::lookup_device(device));
    element->set_bitfield(make_image(96, 5).release());
    element->set_bitstream_mode(scheme);
    element->init_bv_list(0);
    for (const auto& [bits, first] : frames) {
        auto* v = new PGMIO_BIT_VECTOR(bits, false, PGMIO_CORE_FRAME);
        v->get_base_address()[0] = first;
        element->get_bv_list(0)->push_back(v);
    }
    return element;
}

TEST_F(DRIVER_TEST, ElementWithoutImageIsCountedFromTheChainsEnd) {
    PGM_CHAIN_ELEMENT missing(ZOD_AVOICE_INDEX::lookup_device(k_device));
    auto present = built_element(k_device, PGMIO_CS_1BIT_PASSIVE_SERIAL, {{8, 0x12}});
    const std::vector<PGM_CHAIN_ELEMENT*> chain{&missing, present.get()};
    BV_LIST list;
    EXPECT_FALSE(PGMIO_F2P::create_concatenated_bitstream(&chain, list, true, false, PGMIO_CS_1BIT_PASSIVE_SERIAL,
                                                          nullptr, false));
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(ids(), std::vector<unsigned>{210005});
    EXPECT_EQ(m_recorder.records()[0].text, "Device index 2 is not associated with a specified programming file");
}

// The pad after the chain: the configuration memory's computed pad, replaced
// by the developer setting when one is given. A JTAG bitstream takes none,
// computed or set: the JTAG writers shift each device's own bitstream.
TEST_F(DRIVER_TEST, PostChainPadFollowsTheChain) {
    struct CASE {
        const char* name;
        const char* setting;  // PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES, null: absent
        int lcv_pad;          // PGMIO_PRE_9_1SP1_LCV2_PAD_BYTES
        uint32_t pad_bits;    // 0: none
        bool info;
    };
    const std::vector<CASE> cases = {
        {"setting_over_computed", "4", 2, 32, true},
        {"setting_equal", "2", 2, 16, false},
        {"computed_only", nullptr, 2, 16, false},
        {"nothing", nullptr, 0, 0, false},
    };
    for (const bool jtag : {false, true})
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (jtag ? ", JTAG" : ""));
        m_recorder.clear();
        cfg_test_clear();
        if (c.setting) cfg_test_set_value("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", c.setting);
        cfg_test_set_value("PGMIO_PRE_9_1SP1_LCV2_PAD_BYTES", std::to_string(c.lcv_pad));
        m_options.set_create_pof_file(true);
        m_options.set_configuration_eprom("LCV1A");
        PGMIO_CCF& s = setup(1, 1, m_dir.path() / "pad.pof");
        auto element = built_element(k_device, PGMIO_CS_1BIT_PASSIVE_SERIAL, {{8, 0x12}, {16, 0x34}});
        const std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
        BV_LIST list;
        ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, list, jtag, false,
                                                             PGMIO_CS_1BIT_PASSIVE_SERIAL, &s, false));
        std::vector<uint32_t> expected{16, 8};
        if (c.pad_bits != 0 && !jtag) expected.insert(expected.begin(), c.pad_bits);
        EXPECT_EQ(sizes_of(list), expected);
        if (c.pad_bits != 0 && !jtag) {
            EXPECT_EQ(list.front()->get_type(), PGMIO_PADDING_FRAME);
            EXPECT_EQ(list.front()->get_base_address()[0], 0xFF);
        }
        if (c.info && !jtag) {
            ASSERT_EQ(ids(), std::vector<unsigned>{210096});
            EXPECT_EQ(m_recorder.records()[0].text,
                      "The tessaly.ini file specifies the use of 4 pad byte(s) instead of 2 pad byte(s) for the "
                      "current bitstream conversion");
        } else {
            EXPECT_TRUE(ids().empty());
        }
        delete_vectors(list);
    }
}

// The pad's size by arithmetic alone (the vectors of the large settings would
// take gigabytes): counted in 64 bits up to the largest setting, and a
// negative setting pads nothing and says so.
TEST_F(DRIVER_TEST, PostChainPadCountsEveryByteOfTheSetting) {
    struct CASE {
        const char* name;
        int computed;
        int setting;
        uint64_t pad_bits;
        const char* message;  // 210096's text, null: none
    };
    const std::vector<CASE> cases = {
        {"two_to_the_29", 0, 536870912, uint64_t{536870912} * 8,
         "The tessaly.ini file specifies the use of 536870912 pad byte(s) instead of 0 pad byte(s) for the "
         "current bitstream conversion"},
        {"largest_setting", 2, 2147483647, uint64_t{2147483647} * 8,
         "The tessaly.ini file specifies the use of 2147483647 pad byte(s) instead of 2 pad byte(s) for the "
         "current bitstream conversion"},
        {"negative_over_computed", 2, -7, 0,
         "The tessaly.ini file specifies the use of 0 pad byte(s) instead of 2 pad byte(s) for the current "
         "bitstream conversion"},
        {"negative_without_computed", 0, -7, 0, nullptr},
        {"no_setting", 3, -1, 24, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        EXPECT_EQ(pgmio_f2p_post_chain_pad_bits(c.computed, c.setting), c.pad_bits);
        if (c.message != nullptr) {
            ASSERT_EQ(ids(), std::vector<unsigned>{210096});
            EXPECT_EQ(m_recorder.records()[0].text, c.message);
        } else {
            EXPECT_TRUE(ids().empty());
        }
    }
}

TEST_F(DRIVER_TEST, SingleElementPadPrecedesTheBitstream) {
    auto element = built_element(k_device, PGMIO_CS_1BIT_PASSIVE_SERIAL, {{8, 0x12}, {8, 0x34}});
    bool status = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> stitched(PGMIO_F2P::create_concatenated_bitstream(
        element.get(), &status, true, false, 16, PGMIO_CS_1BIT_PASSIVE_SERIAL, false));
    ASSERT_TRUE(status);
    ASSERT_NE(stitched, nullptr);
    const unsigned char* b = stitched->get_base_address();
    EXPECT_EQ(std::vector<uint8_t>(b, b + stitched->get_bit_size() / 8), (std::vector<uint8_t>{0xFF, 0xFF, 0x12, 0x34}));
}

TEST_F(DRIVER_TEST, CaldrithBeforeAnotherFamilySendsOnesInItsLastFrame) {
    for (bool caldrith_first : {true, false}) {
        SCOPED_TRACE(caldrith_first);
        auto caldrith = built_element("CALDRITH5ES", PGMIO_CS_1BIT_PASSIVE_SERIAL, {{8, 0x12}, {40, 0x00}});
        auto other = built_element(k_device, PGMIO_CS_1BIT_PASSIVE_SERIAL, {{8, 0x34}});
        const std::vector<PGM_CHAIN_ELEMENT*> chain =
            caldrith_first ? std::vector<PGM_CHAIN_ELEMENT*>{caldrith.get(), other.get()}
                           : std::vector<PGM_CHAIN_ELEMENT*>{other.get(), caldrith.get()};
        BV_LIST list;
        ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, list, true, false,
                                                             PGMIO_CS_1BIT_PASSIVE_SERIAL, nullptr, false));
        const unsigned char* last = caldrith->get_bv_list(0)->back()->get_base_address();
        const std::vector<uint8_t> expected = caldrith_first ? std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x00}
                                                             : std::vector<uint8_t>(5, 0x00);
        EXPECT_EQ(std::vector<uint8_t>(last, last + 5), expected);
        delete_vectors(list);
    }
}

// An element to be encrypted never hands its bitstream on unencrypted: a
// refused or failing encryption step ends the chain with an empty list.
TEST_F(DRIVER_TEST, EncryptionThatCannotRunEndsTheChain) {
    struct CASE {
        const char* name;
        const char* device;
        bool bind_failing_tool;  // else the production binding
        unsigned id;
        const char* text;
        PGM_AES_KEY_TYPE key = PGM_AES_KEY_1;
    };
    const std::vector<CASE> cases = {
        // Only the second key: the production encryption has no key of type
        // 0 to encrypt with.
        {"production_without_key", k_device, false, 21589,
         "Cannot retrieve encryption key from . Make sure the encryption key file (*.hek) is valid and you enter the "
         "correct passphrase.",
         PGM_AES_KEY_2},
        {"external_tool_fails", "CALDRITH5ES", true, 0, nullptr},
        {"family_without_aes", "GORRAN1KD1", false, 18213,
         "Device GORRAN1KD1 does not support using bitstream encryption during 1-bit Passive Serial mode. Disable the "
         "encryption feature to generate a bitstream."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        auto element = built_element(c.device, PGMIO_CS_1BIT_PASSIVE_SERIAL, {{8, 0x12}});
        element->init_key(c.key);
        if (c.key != PGM_AES_KEY_1) element->initialize_iv();
        PGMIO_F2P_SEAM seam;
        int tool_calls = 0;
        if (c.bind_failing_tool)
            seam.encrypt_with_external_tool = [&](const std::string& tool, PGM_CHAIN_ELEMENT*, BV_LIST& work,
                                                  uint32_t, PGMIO_CCF*) {
                ++tool_calls;
                EXPECT_EQ(tool, "hcrypt");
                EXPECT_EQ(sizes_of(work), std::vector<uint32_t>{8});
                return false;
            };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        const std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
        BV_LIST list;
        EXPECT_FALSE(PGMIO_F2P::create_concatenated_bitstream(&chain, list, false, false,
                                                              PGMIO_CS_1BIT_PASSIVE_SERIAL, nullptr, false));
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(tool_calls, c.bind_failing_tool ? 1 : 0);
        if (c.id == 0) {
            EXPECT_TRUE(ids().empty());
            continue;
        }
        ASSERT_EQ(ids(), std::vector<unsigned>{c.id});
        EXPECT_EQ(m_recorder.records()[0].text, c.text);
    }
}

// A family encrypted by the outside tool gets its frames encrypted by hcrypt
// on the chain's road: the chain's list holds the tool's output. Without
// the tool in the configured folder the chain ends with 20355.
TEST_F(DRIVER_TEST, ExternalToolEncryptsTheElementOnTheChainsRoad) {
    for (bool found : {true, false}) {
        SCOPED_TRACE(found);
        m_recorder.clear();
        const std::string folder = found ? fs::path(VELLUM_BRENNA).parent_path().string() : m_dir.path().string();
        cfg_test_set_value("pgmio_hcrypt_path", folder);
        PGM_CHAIN_ELEMENT element(ZOD_AVOICE_INDEX::lookup_device("CALDRITH5ES"));
        element.set_bitfield(make_image(96, 9).release());
        element.set_bitstream_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
        ASSERT_TRUE(element.generate_bv_list(true));
        ASSERT_TRUE(element.init_key(PGM_AES_KEY_1));
        const std::vector<PGM_CHAIN_ELEMENT*> chain{&element};
        BV_LIST list;
        EXPECT_EQ(PGMIO_F2P::create_concatenated_bitstream(&chain, list, false, false, PGMIO_CS_1BIT_PASSIVE_SERIAL,
                                                           nullptr, false),
                  found);
        if (!found) {
            EXPECT_TRUE(list.empty());
            ASSERT_EQ(ids(), std::vector<unsigned>{20355});
            EXPECT_EQ(m_recorder.records()[0].text, "The encryption tool " + folder + "/hcrypt could not be run.");
            continue;
        }
        // The run of the tool the setting chose is said.
        EXPECT_EQ(ids(), std::vector<unsigned>{290003});
        const auto sealed = std::find_if(list.begin(), list.end(),
                                         [](const PGMIO_BIT_VECTOR* v) { return v->is_encrypted_only(); });
        ASSERT_NE(sealed, list.end());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>((*sealed)->get_base_address()), 8), "HCRYPT01");
        delete_vectors(list);
    }
}

// Elements of a mode-1 family (SYNROAD: AES-CTR under the element's IV) and
// of a mode-3 family (ORMANDVD1: under the IV with the option frame's bits
// folded in, which becomes the element's swizzled IV) are encrypted on the
// production road: the option frame stays clear, and the one encrypted frame
// decrypts (OpenSSL, AES-CTR) to the core frames and the mode's filler.
TEST_F(DRIVER_TEST, ModeOneAndModeThreeElementsAreEncrypted) {
    struct CASE {
        const char* device;
        uint32_t option_frame_bits;
        uint32_t key_bits;
        size_t filler_bytes;
        bool swizzled;
    };
    for (const CASE& c : {CASE{k_device, 16, 128, 17, false}, CASE{"ORMANDVD1", 1184, 256, 32, true}}) {
        SCOPED_TRACE(c.device);
        m_recorder.clear();
        // Frames long enough for the option frame's program-length count.
        auto element = built_element(c.device, PGMIO_CS_1BIT_PASSIVE_SERIAL, {{4096, 0x31}, {1040, 0x52}});
        element->get_bv_list(0)->push_front(new PGMIO_BIT_VECTOR(c.option_frame_bits, false, PGMIO_OPTION_FRAME));
        ASSERT_TRUE(element->init_key(PGM_AES_KEY_1));
        ASSERT_EQ(element->get_n_key_bits(), c.key_bits);
        unsigned char* key = element->get_key(PGM_AES_KEY_1);
        for (uint32_t i = 0; i < c.key_bits / 8; ++i) key[i] = static_cast<unsigned char>(0x21 + 5 * i);
        element->initialize_iv();
        std::vector<uint8_t> plain;
        for (size_t i = 1; i < element->get_bv_list(0)->size(); ++i) {
            const PGMIO_BIT_VECTOR* v = (*element->get_bv_list(0))[i];
            plain.insert(plain.end(), v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8);
        }
        plain.insert(plain.end(), c.filler_bytes, 0xFF);

        const std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
        BV_LIST list;
        ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, list, false, false,
                                                             PGMIO_CS_1BIT_PASSIVE_SERIAL, nullptr, false));
        EXPECT_TRUE(ids().empty());
        std::vector<const PGMIO_BIT_VECTOR*> encrypted;
        const PGMIO_BIT_VECTOR* option_frame = nullptr;
        for (const PGMIO_BIT_VECTOR* v : list) {
            if (v->is_encrypted_only()) encrypted.push_back(v);
            if (v->get_type() == PGMIO_OPTION_FRAME) option_frame = v;
        }
        ASSERT_EQ(encrypted.size(), 1u);
        ASSERT_NE(option_frame, nullptr);
        EXPECT_TRUE(option_frame->is_dev_cfg_encrypted_only());

        const unsigned char* iv = c.swizzled ? element->get_swizzled_iv() : element->get_iv();
        ASSERT_NE(iv, nullptr);
        unsigned char counter[16] = {};
        std::memcpy(counter, iv, element->get_n_iv_bits() / 8);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const EVP_CIPHER* cipher = c.key_bits == 256 ? EVP_aes_256_ctr() : EVP_aes_128_ctr();
        const uint64_t n = encrypted[0]->get_bit_size() / 8;
        std::vector<uint8_t> decrypted(n);
        int written = 0;
        ASSERT_EQ(EVP_DecryptInit_ex2(ctx, cipher, key, counter, nullptr), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, decrypted.data(), &written, encrypted[0]->get_base_address(), int(n)), 1);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(decrypted, plain);
        delete_vectors(list);
    }
}

// An image whose size does not match the device's frames is refused before
// any frame is built, naming the size against the device's: the reader
// refuses a file whose image has another size, so such an image was made
// or resized after its file was read (a host's), and the file is not
// called corrupted.
TEST_F(DRIVER_TEST, ImageOfAnotherSizeThanTheDevicesFramesIsRefusedForItsSize) {
    const fs::path path = m_dir.path() / "in.sof";
    for (uint64_t bits : {95u, 97u, 8u}) {
        SCOPED_TRACE(bits);
        m_recorder.clear();
        PGM_CHAIN_ELEMENT element(ZOD_AVOICE_INDEX::lookup_device(k_device));
        element.set_bitfield(make_image(bits, 1).release());
        element.set_path(FIO_PATH(path.string()));
        element.init_bv_list(0);
        element.get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(8, true, PGMIO_CORE_FRAME));
        PGMIO_F2P builder(ZOD_AVOICE_INDEX::lookup_device(k_device), "SYNROAD");
        builder.set_pgm_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
        EXPECT_FALSE(builder.create_bitstream(&element));
        EXPECT_TRUE(element.get_bv_list(0)->empty());
        ASSERT_EQ(ids(), std::vector<unsigned>{19192});
        EXPECT_EQ(m_recorder.records()[0].text, "File " + path.string() + " is unsupported - the image converted holds " +
                                                    std::to_string(bits) + " bits where the frames of device " +
                                                    k_device + " hold 96");
    }
}

// ------------------------------------------------------------ the chain element's engine entries

// generate_bv_list reaches this engine: list 0 holds the frames (and the
// element posts the messages) of a frame builder for the device, the
// element's name, flag and mode; a frame-generator device's frames come from
// the generator's bridge.
TEST_F(DRIVER_TEST, ElementBitstreamComesFromThisEngine) {
    auto image = make_image(96, 9);
    PGM_CHAIN_ELEMENT element(ZOD_AVOICE_INDEX::lookup_device(k_device));
    element.set_bitfield(new PGMIO_BITFIELD(*image));
    element.set_user_display_name("shown");
    element.set_bitstream_mode(PGMIO_CS_ACTIVE_SERIAL);
    ASSERT_TRUE(element.generate_bv_list(true));
    const std::vector<unsigned> element_ids = ids();

    m_recorder.clear();
    PGM_CHAIN_ELEMENT twin(ZOD_AVOICE_INDEX::lookup_device(k_device));
    twin.set_bitfield(new PGMIO_BITFIELD(*image));
    twin.init_bv_list(0);
    PGMIO_F2P builder(ZOD_AVOICE_INDEX::lookup_device(k_device), "shown");
    builder.set_create_pgm_bitstream(true);
    builder.set_pgm_mode(PGMIO_CS_ACTIVE_SERIAL);
    ASSERT_TRUE(builder.create_bitstream(&twin));
    EXPECT_EQ(element_ids, ids());

    const BV_LIST& made = *element.get_bv_list(0);
    const BV_LIST& expected = *twin.get_bv_list(0);
    ASSERT_FALSE(made.empty());
    ASSERT_EQ(sizes_of(made), sizes_of(expected));
    for (size_t i = 0; i < made.size(); ++i) {
        const size_t n = (made[i]->get_bit_size() + 7) / 8;
        EXPECT_EQ(std::memcmp(made[i]->get_base_address(), expected[i]->get_base_address(), n), 0) << i;
    }

    m_recorder.clear();
    PGM_CHAIN_ELEMENT generator(ZOD_AVOICE_INDEX::lookup_device("CALDRITH5ES"));
    generator.set_bitfield(make_image(96, 9).release());
    EXPECT_TRUE(generator.generate_bv_list(true));
    EXPECT_FALSE(generator.get_bv_list(0)->empty());
    EXPECT_NE(generator.bit_access(), nullptr);
    EXPECT_TRUE(ids().empty());
}

// The element's option values come from this engine: the EDCRC delay and
// divisor from the option frame of list 0, the PR write count from the
// device's programming-control data. The cached divisor is kept when list 0
// is made again in another mode.
TEST_F(DRIVER_TEST, ElementOptionValuesComeFromThisEngine) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("ORMANDVD1");
    PGM_CHAIN_ELEMENT element(device);
    element.set_bitfield(make_image(256, 0x3D).release());
    element.set_bitstream_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
    ASSERT_TRUE(element.generate_bv_list(false));
    const PGMIO_BIT_VECTOR* option_frame = nullptr;
    for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0))
        if (option_frame == nullptr && v->get_type() == PGMIO_OPTION_FRAME) option_frame = v;
    ASSERT_NE(option_frame, nullptr);

    const PGMIO_F2P builder(device, element.get_user_display_name());
    EXPECT_EQ(element.get_edcrc_delay(), builder.get_option_data(option_frame, PGMIO_PCF_OPTIONS_ENUM(89)));
    const uint32_t div = element.get_edcrc_div();
    EXPECT_GE(div, 1u);
    element.set_bitstream_mode(PGMIO_CS_FAST_PASSIVE_PARALLEL);
    ASSERT_TRUE(element.generate_bv_list(false));
    EXPECT_EQ(element.get_edcrc_div(), div);

    uint32_t write_count = 0;
    for (uint32_t o : {134u, 135u, 136u, 137u, 138u, 155u})
        write_count += builder.get_pcf_option_value(device, PGMIO_PCF_OPTIONS_ENUM(o));
    EXPECT_EQ(element.get_pr_write_count(), write_count);
}

// A frame-generator device reads its option fields through its family's
// option-bit layout: ESTRINTARN keeps field 45 at bits 9-11 and field 44 in
// two runs, bits 1-8 and 99-106, read as one 16-bit value.
TEST_F(DRIVER_TEST, GeneratorOptionFieldsFollowTheFamilyLayout) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test creator", 96, false, 0, false, 0, false, 128, false);
    unsigned char* reg = image->get_option_reg_base_address();
    auto put = [reg](uint32_t first, uint32_t n, uint32_t value) {
        for (uint32_t k = 0; k < n; ++k)
            if (value >> k & 1) reg[(first + k) / 8] |= static_cast<unsigned char>(1u << ((first + k) % 8));
    };
    put(9, 3, 0x5);
    put(1, 8, 0xA5);
    put(99, 8, 0x3C);
    PGM_CHAIN_ELEMENT element(ZOD_AVOICE_INDEX::lookup_device("ESTRINTARND1"));
    element.set_bitfield(image.release());

    char buf[4] = {};
    uint32_t n_bits = 0;
    ASSERT_TRUE(element.get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(45), buf, sizeof buf, &n_bits));
    EXPECT_EQ(n_bits, 3u);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x5);
    std::memset(buf, 0, sizeof buf);
    ASSERT_TRUE(element.get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(44), buf, sizeof buf, &n_bits));
    EXPECT_EQ(n_bits, 16u);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xA5);
    EXPECT_EQ(static_cast<unsigned char>(buf[1]), 0x3C);
    EXPECT_TRUE(ids().empty());
}

// ------------------------------------------------------------ end to end

// A SOF of the main-road device holding `image`, by the container writer.
bool write_sof(PGMIO_BITFIELD& image, const fs::path& sof) {
    PGMIO_POFIO pofio(ZOD_AVOICE_INDEX::lookup_device(k_device), "sof");
    return pofio.write_file(FIO_PATH(sof.string()), &image, k_device, nullptr, nullptr, nullptr, nullptr, 0, false,
                            false, 0);
}

// A SOF of the main-road device added to a setup and converted: the page
// writer receives column 0 holding the element's bitstream, and the
// production binding, the page writer, writes it as the raw binary file.
TEST_F(DRIVER_TEST, SampleSofConvertsIntoAPageAndTheProductionWriterWritesIt) {
    auto image = make_image(96, 0x21);
    const fs::path sof = m_dir.path() / "road.sof";
    ASSERT_TRUE(write_sof(*image, sof));
    const fs::path out = m_dir.path() / "road.rbf";
    m_options.set_create_rbf_file(true);

    // The recording writer: column 0 stitched in sent order.
    std::vector<uint8_t> column0;
    {
        PGMIO_CCF& s = setup(1, 1, out);
        FIO_PATH path(sof.string());
        ASSERT_TRUE(s.add_sof_file(&path, 0, 0, 0));
        PGMIO_F2P_SEAM seam;
        seam.write_bitstream = [&](PAGES& pages, PAGES&, PGMIO_CCF*, std::vector<std::string>*, uint32_t) {
            EXPECT_EQ(pages.size(), 1u);
            column0 = recorded_page::stitched_column(*pages[0], 0);
            return true;
        };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(s));
    }
    // The element's own frames in order, as one chain of one element gives them.
    PGM_CHAIN_ELEMENT twin(ZOD_AVOICE_INDEX::lookup_device(k_device));
    twin.set_bitfield(new PGMIO_BITFIELD(*image));
    twin.init_bv_list(0);
    bool status = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> expected(PGMIO_F2P::create_concatenated_bitstream(
        &twin, &status, false, false, 0, PGMIO_CS_1BIT_PASSIVE_SERIAL, false));
    ASSERT_TRUE(status);
    const unsigned char* e = expected->get_base_address();
    EXPECT_GT(column0.size(), 12u);
    EXPECT_EQ(column0, std::vector<uint8_t>(e, e + expected->get_bit_size() / 8));

    m_recorder.clear();
    PGMIO_CCF& s = setup(1, 1, out);
    FIO_PATH path(sof.string());
    ASSERT_TRUE(s.add_sof_file(&path, 0, 0, 0));
    EXPECT_TRUE(PGMIO_F2P::convert_sram_files(s));
    for (const MSG_RECORD& r : m_recorder.records())
        EXPECT_EQ(r.severity, MSG_SEVERITY::INFO) << r.id << " " << r.text;
    EXPECT_EQ(test_support::read_bytes(out), column0);
}

// Each file a conversion writes from the bitstream of an element whose IV a
// test switch fixed is named with that switch by warning 290002, once the
// request's files are in place: every file the conversion handed to the
// request's batch but the memory map, the fault-injection file and the lock
// file; nothing when the batch is discarded or no element's IV was fixed.
// Without a batch each file is in place at once and named as it is: every
// file written from the bitstream, not only the setup's output file.
TEST_F(DRIVER_TEST, FilesFromABitstreamUnderAFixedIvAreNamedOnceInPlace) {
    const std::string k_switch = "HCRYPT_TEST_FIXED_IV=1";
    struct CASE {
        const char* name;
        bool batch;
        bool commit;
        const char* fixed;
        std::vector<std::string> named;  // in the folder, in order
    };
    const CASE cases[] = {
        {"batch", true, true, "HCRYPT_TEST_FIXED_IV=1", {"o.rbf", "o.rpd", "o.ttf"}},
        {"batch_discarded", true, false, "HCRYPT_TEST_FIXED_IV=1", {}},
        {"random_iv", true, true, "", {}},
        {"no_batch", false, false, "HCRYPT_TEST_FIXED_IV=1", {"o.rbf", "o.rpd", "o.ttf"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_dir.path() / c.name;
        fs::create_directories(folder);
        m_recorder.clear();
        // An earlier file of the request is not the conversion's.
        std::unique_ptr<FIO_TEMP_BATCH> batch;
        if (c.batch) {
            batch = std::make_unique<FIO_TEMP_BATCH>();
            ASSERT_TRUE(FIO_TEMP_OUTPUT::write_whole((folder / "earlier.rbf").string(), "e", 1));
        }
        PGMIO_CCF& s = setup(1, 1, folder / "o.rbf");
        PGM_CHAIN_ELEMENT* element = add_element(make_image(96, 3), 0, 0);
        element->set_fixed_iv_switch(c.fixed);
        element->init_bv_list(0);
        element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(24, true, PGMIO_CORE_FRAME));
        PGMIO_F2P_SEAM seam;
        seam.write_bitstream = [&](PAGES&, PAGES&, PGMIO_CCF*, std::vector<std::string>*, uint32_t) {
            for (const char* name : {"o.rbf", "o.rpd", "o.map", "o.fif", "o.hlk", "o.ttf"})
                if (!FIO_TEMP_OUTPUT::write_whole((folder / name).string(), name, 5)) return false;
            return true;
        };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(s));
        if (batch) {
            // Told of only once the files are in place.
            EXPECT_EQ(test_support::message_ids(m_recorder), std::vector<unsigned>{});
            if (c.commit)
                ASSERT_TRUE(batch->commit());
            else
                batch->discard();
        }
        std::vector<std::string> texts;
        for (const MSG_RECORD& r : m_recorder.records()) {
            EXPECT_EQ(r.id, 290002u);
            EXPECT_EQ(r.severity, MSG_SEVERITY::WARNING);
            texts.push_back(r.text);
        }
        std::vector<std::string> expected;
        for (const std::string& name : c.named)
            expected.push_back("Output file " + (folder / name).string() +
                               " is encrypted under a fixed initialization vector, set by " + k_switch +
                               " in regression-test mode: files encrypted so under one key share their key stream. "
                               "Use it for tests only.");
        EXPECT_EQ(texts, expected);
    }
}

// ------------------------------------------------------------ pages

BV_LIST vectors_of(const std::vector<std::pair<uint32_t, uint8_t>>& frames) {
    BV_LIST list;
    for (const auto& [bits, first] : frames) {
        auto* v = new PGMIO_BIT_VECTOR(bits, false, PGMIO_CORE_FRAME);
        v->get_base_address()[0] = first;
        list.push_back(v);
    }
    return list;
}

// Active Parallel: the two byte columns spliced word-wide, an 8-bit pad when
// the configuration master's column ends on half a word, then that column.
TEST_F(DRIVER_TEST, ActiveParallelStitchPadsAMasterColumnOfOddBytes) {
    struct CASE {
        uint32_t master_bits;
        bool pad;
    };
    for (const CASE& c : {CASE{24, true}, CASE{16, false}}) {
        SCOPED_TRACE(c.master_bits);
        auto* page = new PGMIO_LOGICAL_PAGE(3);
        page->set_column(vectors_of({{c.master_bits, 0xA5}}), 0);
        page->set_column(vectors_of({{16, 0x12}}), 1);
        page->set_column(vectors_of({{16, 0x56}}), 2);
        PGMIO_F2P::active_parallel_stitch(page, {});
        std::unique_ptr<PGMIO_LOGICAL_PAGE> owned(page);
        ASSERT_EQ(page->get_n_columns(), 1u);
        const BV_LIST merged = page->get_column(0);
        const std::vector<uint32_t> sizes = sizes_of(merged);
        ASSERT_GE(sizes.size(), 2u);
        EXPECT_EQ(sizes.back(), c.master_bits);
        EXPECT_EQ(merged.back()->get_base_address()[0], 0xA5);
        const PGMIO_BIT_VECTOR* before = merged[merged.size() - 2];
        EXPECT_EQ(before->get_bit_size() == 8 && before->get_base_address()[0] == 0xFF, c.pad);
    }
    auto* odd = new PGMIO_LOGICAL_PAGE(3);
    std::unique_ptr<PGMIO_LOGICAL_PAGE> owned(odd);
    odd->set_column(vectors_of({{12, 0}}), 0);
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_F2P::active_parallel_stitch(odd, {}); }),
              "conf_master_size % 8 == 0");
}

TEST_F(DRIVER_TEST, MarrowickUserCodesOfTwoImagesAreCompared) {
    for (uint32_t second : {0x1234u, 0xBEEFu}) {
        SCOPED_TRACE(second);
        m_recorder.clear();
        PGMIO_CCF& s = setup(1, 2, m_dir.path() / "mk.pof");
        s.set_user_code(0);
        for (unsigned page = 0; page < 2; ++page) {
            auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device("MARROWICKC"));
            auto image = make_image(96, 1);
            image->set_jtag_user_code(page == 0 ? 0x1234u : second);
            element->set_bitfield(image.release());
            ASSERT_TRUE(s.add_chain_element(element, 0, 0, page));
        }
        PGMIO_F2P_PEER<DRIVER_TEST_TAG>::check_mk_jtag_user_code(s);
        EXPECT_EQ(s.get_user_code(), 0x1234u);
        if (second == 0x1234u) {
            EXPECT_TRUE(ids().empty());
            continue;
        }
        ASSERT_EQ(ids(), std::vector<unsigned>{18385});
        EXPECT_EQ(m_recorder.records()[0].severity, MSG_SEVERITY::WARNING);
        EXPECT_EQ(m_recorder.records()[0].text,
                  "Programming Object File contains dual images, with different JTAG user codes 0x00001234 and "
                  "0x0000BEEF. If you require a common JTAG user code for both images, change the JTAG user code "
                  "in the General tab of the Device and Pin Options dialog box.");
    }
}

// A binding whose CvP split gives the list's vectors as the periphery and
// two vectors {C1}, {C2 C3} (reverse order: {C2 C3} is sent first) as the
// core, with a vector of `extra_core_bytes` more bytes when asked.
PGMIO_F2P_SEAM splitting_binding(int* calls, uint32_t extra_core_bytes = 0) {
    PGMIO_F2P_SEAM seam;
    seam.extract_cvp_bitstream = [calls, extra_core_bytes](PGMIO_CCF*, PGM_CHAIN_ELEMENT*, BV_LIST list,
                                                           BV_LIST& periph, BV_LIST& core) {
        ++*calls;
        for (const PGMIO_BIT_VECTOR* v : list) periph.push_back(new PGMIO_BIT_VECTOR(*v));
        if (extra_core_bytes != 0) core.push_back(new PGMIO_BIT_VECTOR(uint64_t(extra_core_bytes) * 8, true, PGMIO_CORE_FRAME));
        auto* c1 = new PGMIO_BIT_VECTOR(8, false, PGMIO_CORE_FRAME);
        c1->get_base_address()[0] = 0xC1;
        auto* c2 = new PGMIO_BIT_VECTOR(16, false, PGMIO_CORE_FRAME);
        c2->get_base_address()[0] = 0xC2;
        c2->get_base_address()[1] = 0xC3;
        core.push_back(c1);
        core.push_back(c2);
        return true;
    };
    return seam;
}

// Caps the size of files the process writes (0: no cap) for its lifetime;
// a write beyond the cap fails instead of raising SIGXFSZ.
class FILE_SIZE_LIMIT {
public:
    explicit FILE_SIZE_LIMIT(rlim_t bytes) : m_on(bytes != 0) {
        if (!m_on) return;
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit capped = m_old;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FILE_SIZE_LIMIT() {
        if (!m_on) return;
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    FILE_SIZE_LIMIT(const FILE_SIZE_LIMIT&) = delete;
    FILE_SIZE_LIMIT& operator=(const FILE_SIZE_LIMIT&) = delete;

private:
    bool m_on;
    rlimit m_old{};
    void (*m_signal)(int) = SIG_DFL;
};

struct PAGE_RESULT {
    bool made = false;
    bool sdm_hps = false;
    std::unique_ptr<PGMIO_LOGICAL_PAGE> page, periph, core;
};

PAGE_RESULT make_page(PGMIO_CCF& s, unsigned index, bool partial, bool split) {
    PAGE_RESULT r;
    PGMIO_LOGICAL_PAGE* page = nullptr;
    PGMIO_LOGICAL_PAGE* periph = nullptr;
    PGMIO_LOGICAL_PAGE* core = nullptr;
    r.made = PGMIO_F2P::create_logical_page(s, index, partial, split, r.sdm_hps, &page, &periph, &core);
    r.page.reset(page);
    r.periph.reset(periph);
    r.core.reset(core);
    return r;
}

// Page 1 of a remote-update split keeps the periphery and writes the core
// beside the output, named from the page's user name and the page number;
// an element marked SDM-HPS (by hand, as the generator bridge will mark it)
// names it without the page number.
TEST_F(DRIVER_TEST, SplitPageWritesItsCoreFileBesideTheOutput) {
    struct CASE {
        const char* name;
        bool sdm_hps;
        const char* core_file;
        const char* not_made;
    };
    const CASE cases[] = {
        {"plain", false, "base_user_page1.core.rbf", "base_user.core.rbf"},
        {"sdm_hps", true, "base_user.core.rbf", "base_user_page1.core.rbf"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_dir.path() / c.name;
        fs::create_directories(folder);
        m_options.set_mode(PGMIO_CS_ACTIVE_SERIAL);
        PGMIO_CCF& s = setup(1, 2, folder / "base.pof");
        s.set_page_user_name("user", 1);
        PGM_CHAIN_ELEMENT* element = add_element(make_image(96, 1), 0, 1);
        element->set_sdm_hps_image(c.sdm_hps);
        element->set_bitstream_mode(PGMIO_CS_ACTIVE_SERIAL);
        element->init_bv_list(0);
        element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(24, true, PGMIO_CORE_FRAME));
        int calls = 0;
        PGMIO_F2P_SEAM_SCOPE scope(splitting_binding(&calls));
        PAGE_RESULT r = make_page(s, 1, false, true);
        ASSERT_TRUE(r.made);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(r.periph, nullptr);
        EXPECT_EQ(r.core, nullptr);
        EXPECT_EQ(test_support::read_bytes(folder / c.core_file), (std::vector<uint8_t>{0xC2, 0xC3, 0xC1}));
        EXPECT_FALSE(fs::exists(folder / c.not_made));
        for (const PGMIO_BIT_VECTOR* v : r.page->get_column(0)) EXPECT_NE(v->get_base_address()[0], 0xC1);
    }
}

// A page moves a frame-builder element's frames into its column instead of
// copying them: the element's list is left empty, not missing, and a later
// bitstream of the element is built again with the column's bytes. An
// element whose frames also make the helper image keeps them.
TEST_F(DRIVER_TEST, PageTakesTheElementsFramesUnlessTheHelperImageReadsThem) {
    for (const bool helper : {false, true}) {
        SCOPED_TRACE(helper);
        PGMIO_CCF& s = setup(1, 1, m_dir.path() / "take.rbf");
        s.set_create_helper_rbf(helper);
        PGM_CHAIN_ELEMENT* element = add_element(make_image(96, 0x5A), 0, 0);
        element->init_bv_list(0);
        PAGE_RESULT r = make_page(s, 0, false, false);
        ASSERT_TRUE(r.made);
        const std::vector<uint8_t> column = recorded_page::stitched_column(*r.page, 0);
        EXPECT_GT(column.size(), 12u);
        ASSERT_NE(element->get_bv_list(0), nullptr);
        EXPECT_EQ(element->get_bv_list(0)->empty(), !helper);

        bool status = false;
        std::unique_ptr<PGMIO_BIT_VECTOR> again(PGMIO_F2P::create_concatenated_bitstream(
            element, &status, false, false, 0, PGMIO_CS_1BIT_PASSIVE_SERIAL, false));
        ASSERT_TRUE(status);
        const unsigned char* b = again->get_base_address();
        EXPECT_EQ(std::vector<uint8_t>(b, b + again->get_bit_size() / 8), column);
    }
}

// An element's frames built for scheme 0 (as reading a file into a setup
// builds them), then a page for active serial x4: the page builds the list
// again for its scheme, but takes over the core frames, which no scheme
// changes, while they are still those built from the element's image. Every
// case gives the bytes of a fresh element's page. A core frame at the same
// address in the page as in the element is the same frame: the sanitizer
// holds freed memory back, so a rebuilt frame never lands there.
TEST_F(DRIVER_TEST, PageForAnotherSchemeTakesOverTheElementsUnchangedCoreFrames) {
    enum class CHANGE { NONE, CORE_BYTE, CORE_MARKER, LIST_SHIFTED, NEW_IMAGE };
    struct CASE {
        const char* name;
        CHANGE change;
        bool taken_over;
    };
    const CASE cases[] = {
        {"untouched", CHANGE::NONE, true},
        {"a core frame's byte written", CHANGE::CORE_BYTE, false},
        {"a core frame's marker set", CHANGE::CORE_MARKER, false},
        {"the frame before them deleted", CHANGE::LIST_SHIFTED, false},
        {"a new image of other bytes", CHANGE::NEW_IMAGE, false},
    };
    m_options.set_mode(PGMIO_CS_ACTIVE_SERIAL_X4);
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_device);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        setup(1, 1, m_dir.path() / "scheme.rbf");
        PGM_CHAIN_ELEMENT* element = add_element(make_image(96, 0x5A), 0, 0);
        element->init_bv_list(0);
        PGMIO_F2P builder(device, element->get_user_display_name());
        ASSERT_TRUE(builder.create_bitstream(element));
        ASSERT_EQ(element->get_bitstream_mode(), PGMIO_CS_1BIT_PASSIVE_SERIAL);
        BV_LIST& list = *element->get_bv_list(0);
        std::vector<const unsigned char*> core;
        for (PGMIO_BIT_VECTOR* v : list)
            if (v->get_type() == PGMIO_CORE_FRAME) core.push_back(v->get_base_address());
        ASSERT_GE(core.size(), 2u);
        const auto first_core = std::find_if(list.begin(), list.end(),
                                             [](PGMIO_BIT_VECTOR* v) { return v->get_type() == PGMIO_CORE_FRAME; });
        switch (c.change) {
        case CHANGE::NONE: break;
        case CHANGE::CORE_BYTE: (*first_core)->get_base_address()[1] ^= 0x10; break;
        case CHANGE::CORE_MARKER: (*first_core)->set_compressed_only(true); break;
        case CHANGE::LIST_SHIFTED:
            ASSERT_NE(first_core, list.begin());
            delete list.front();
            list.pop_front();
            break;
        case CHANGE::NEW_IMAGE: element->set_bitfield(make_image(96, 0x33).release()); break;
        }
        std::unique_ptr<PGMIO_BITFIELD> image_copy(new PGMIO_BITFIELD(*element->get_bitfield()));

        PAGE_RESULT r = make_page(*m_setup, 0, false, false);
        ASSERT_TRUE(r.made);
        size_t at_old_places = 0;
        for (const PGMIO_BIT_VECTOR* v : r.page->get_column(0))
            if (std::find(core.begin(), core.end(), v->get_base_address()) != core.end()) ++at_old_places;
        EXPECT_EQ(at_old_places, c.taken_over ? core.size() : 0u);
        const std::vector<uint8_t> column = recorded_page::stitched_column(*r.page, 0);

        // A fresh element of the same image, built by the page alone.
        setup(1, 1, m_dir.path() / "fresh.rbf");
        add_element(std::move(image_copy), 0, 0)->init_bv_list(0);
        PAGE_RESULT fresh = make_page(*m_setup, 0, false, false);
        ASSERT_TRUE(fresh.made);
        EXPECT_EQ(column, recorded_page::stitched_column(*fresh.page, 0));
    }
}

// An image read in place from its file (the container reader's mapping)
// gives back its resident pages once the page has taken its frames, and still
// reads its bytes afterwards; a byte the process wrote into the image before
// (its own copy of the page) is neither lost nor replaced by the file's.
// Either way the frames are those of the same bytes held on the heap.
TEST_F(DRIVER_TEST, PageDropsTheFilePagesOfAnImageReadInPlaceAndTheImageKeepsItsBytes) {
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written);
        std::unique_ptr<PGMIO_BITFIELD> heap = make_image(96, 0x5A);
        if (written) heap->get_base_address()[3] ^= 0xFF;
        const std::vector<uint8_t> expected = bytes_of(*heap);
        setup(1, 1, m_dir.path() / "heap.rbf");
        add_element(std::move(heap), 0, 0)->init_bv_list(0);
        PAGE_RESULT from_heap = make_page(*m_setup, 0, false, false);
        ASSERT_TRUE(from_heap.made);
        const std::vector<uint8_t> column = recorded_page::stitched_column(*from_heap.page, 0);

        const fs::path file = m_dir.path() / "image.bin";
        test_support::write_bytes(file, bytes_of(*make_image(96, 0x5A)));
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        auto mapped = make_image(96, 0);
        auto* area = static_cast<unsigned char*>(mem_zeroed_map_file(fd, 0, 12, 12));
        ::close(fd);
        ASSERT_NE(area, nullptr);
        mapped->take_main_area(area);
        if (written) mapped->get_base_address()[3] ^= 0xFF;
        ASSERT_EQ(bytes_of(*mapped), expected);
        const PGMIO_BITFIELD* image = mapped.get();
        setup(1, 1, m_dir.path() / "mapped.rbf");
        add_element(std::move(mapped), 0, 0)->init_bv_list(0);
        PAGE_RESULT from_file = make_page(*m_setup, 0, false, false);
        ASSERT_TRUE(from_file.made);
        EXPECT_EQ(recorded_page::stitched_column(*from_file.page, 0), column);
        // Nothing of the file's left resident: dropped by the page, or the
        // process's own copy, which is never dropped.
        EXPECT_EQ(mem_zeroed_drop_file_pages(image->get_base_address()), 0u);
        EXPECT_EQ(bytes_of(*image), expected);
        if (!written) {
            EXPECT_EQ(mem_zeroed_drop_file_pages(image->get_base_address()), static_cast<size_t>(sysconf(_SC_PAGESIZE)));
        }
    }
}

// A page user name from a setup file that would carry the core file out of
// the output folder, and a core file that cannot be made or written whole
// (the process's file-size limit stops the writes), fail the page and leave
// no file.
TEST_F(DRIVER_TEST, CoreFileOutsideTheOutputFolderOrUnwritableFailsThePage) {
    struct CASE {
        const char* name;
        std::string user_name;
        bool folder_is_file;
        bool size_limit;
        std::string shown;  // the name in 210006, relative to the output folder
    };
    const std::vector<CASE> cases = {
        {"parent", "../x", false, false, "base_../x_page1.core.rbf"},
        {"absolute", "/tmp/x", false, false, "base_/tmp/x_page1.core.rbf"},
        {"backslash", "a\\b", false, false, "base_a\\b_page1.core.rbf"},
        {"nul", std::string("a\0b", 3), false, false, std::string("base_a\0b_page1.core.rbf", 23)},
        {"folder_is_a_file", "user", true, false, "base_user_page1.core.rbf"},
        {"write_fails", "user", false, true, "base_user_page1.core.rbf"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        const fs::path folder = m_dir.path() / c.name;
        fs::create_directories(folder);
        fs::path out_folder = folder / "out";
        if (c.folder_is_file)
            test_support::write_text(out_folder, "x");
        else
            fs::create_directories(out_folder);
        m_options.set_mode(PGMIO_CS_ACTIVE_SERIAL);
        PGMIO_CCF& s = setup(1, 2, out_folder / "base.pof");
        s.set_page_user_name(c.user_name, 1);
        PGM_CHAIN_ELEMENT* element = add_element(make_image(96, 1), 0, 1);
        element->set_bitstream_mode(PGMIO_CS_ACTIVE_SERIAL);
        element->init_bv_list(0);
        element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(24, true, PGMIO_CORE_FRAME));
        int calls = 0;
        PGMIO_F2P_SEAM_SCOPE scope(splitting_binding(&calls, c.size_limit ? 1u << 20 : 0));
        PAGE_RESULT r;
        {
            FILE_SIZE_LIMIT limit(c.size_limit ? 4096 : 0);
            r = make_page(s, 1, false, true);
        }
        EXPECT_FALSE(r.made);
        EXPECT_EQ(r.page, nullptr);
        ASSERT_EQ(ids(), std::vector<unsigned>{210006});
        const bool full = c.folder_is_file || c.size_limit;
        const std::string shown = full ? (out_folder / c.shown).string() : c.shown;
        EXPECT_EQ(m_recorder.records()[0].text, "Can't save or open file " + shown);
        // Nothing but what the test made.
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(folder)) files.push_back(e.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{"out"});
        EXPECT_FALSE(fs::exists(m_dir.path() / "x_page1.core.rbf"));
        EXPECT_FALSE(fs::exists("/tmp/x_page1.core.rbf"));
    }
}

TEST_F(DRIVER_TEST, SplitOfAChainOfTwoIsRefusedNamingTheFirstElement) {
    cfg_test_set_value("PGMIO_CREATE_CVP_FILES", "on");
    m_options.set_mode(PGMIO_CS_ACTIVE_SERIAL);
    PGMIO_CCF& s = setup(1, 1, m_dir.path() / "two.pof");
    for (unsigned pos = 0; pos < 2; ++pos) {
        auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(k_device));
        element->set_bitfield(make_image(96, 1).release());
        element->set_path(FIO_PATH((m_dir.path() / (pos == 0 ? "first.sof" : "second.sof")).string()));
        element->set_bitstream_mode(PGMIO_CS_ACTIVE_SERIAL);
        element->init_bv_list(0);
        element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(24, true, PGMIO_CORE_FRAME));
        ASSERT_TRUE(s.add_chain_element(element, pos, 0, 0));
    }
    int calls = 0;
    PGMIO_F2P_SEAM_SCOPE scope(splitting_binding(&calls));
    PAGE_RESULT r = make_page(s, 0, false, false);
    EXPECT_FALSE(r.made);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(ids(), std::vector<unsigned>{210123});
    EXPECT_EQ(m_recorder.records()[0].text,
              "SOF " + (m_dir.path() / "first.sof").string() + " for device SYNROAD is not compiled for CvP.");
}

// ------------------------------------------------------------ single-image roads

TEST_F(DRIVER_TEST, HexRoadWritesOnlyTheFirstImageThenTheHelperImage) {
    const fs::path out = m_dir.path() / "first.hexout";
    PGMIO_CCF& s = setup(1, 2, out);
    s.set_pof_hex(true);
    s.set_create_helper_rbf(true);
    m_options.set_mode(PGMIO_CS_ACTIVE_SERIAL_X4);
    m_options.set_hex_address_count_up(true);
    auto first = make_image(96, 0x11);
    const std::vector<uint8_t> expected = bytes_of(*first);
    add_element(std::move(first), 0, 0);
    add_element(make_image(96, 0x77), 0, 1);

    RECORDING_WRITERS writers;
    PGMIO_F2P_SEAM_SCOPE scope(writers.binding());
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(s));
    EXPECT_EQ(writers.page_writer_calls, 0);
    EXPECT_EQ(writers.helper_kinds, std::vector<int>{1});

    // The file reads back, through an independent reader, as the first image.
    const fs::path back = m_dir.path() / "back.bin";
    const std::string command = "srec_cat '" + out.string() + "' -I -o '" + back.string() + "' -Binary";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(test_support::read_bytes(back), expected);
}

// The raw dumps of an image whose secondary image maps blocks of type 2.
TEST_F(DRIVER_TEST, RawRoadDumpsTheMappedRangeAndWritesTheImage) {
    struct CASE {
        const char* name;
        uint32_t first_start;  // two blocks: [first_start, +0x20000) and [0x60000, 0x80000)
        uint64_t image_bytes;
        std::vector<std::string> dumps;
    };
    const std::vector<CASE> cases = {
        {"from_0x40000", 0x40000, 0x80000,
         {"raw_auto_raw_start_0_end_0007FFFF.rpd", "raw_auto_raw_start_00040000_end_0007FFFF.rpd"}},
        {"from_0", 0x0, 0x80000, {"raw_auto_raw_start_0_end_0007FFFF.rpd"}},
        {"beyond_the_image", 0x40000, 0x7FFFF, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("PGM_DUMP_RAW_RPD", "on");
        const fs::path out = m_dir.path() / "raw.rpd";
        PGMIO_CCF& s = setup(1, 1, out);
        m_options.set_create_lcvs_bin_file(true);
        auto image = make_image(c.image_bytes * 8, 3);
        auto* mapping = new PGMIO_FLASH_MAPPING();
        for (uint32_t start : {c.first_start, 0x60000u}) {
            auto* block = new PGMIO_LOGICAL_ADDR_DATA(start, start + 0x1FFFF, nullptr, 0x20000 * 8, 0x20000 * 8, "b",
                                                      0, 0, false, false, false);
            block->set_address_range(start, start + 0x1FFFF);
            mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE(2), block);
        }
        auto* secondary = new PGMIO_SEC_BITFIELD(64, false);
        secondary->set_flash_mapping(mapping);
        image->set_sec_bitfield(secondary);
        const std::vector<uint8_t> whole = bytes_of(*image);
        add_element(std::move(image), 0, 0);

        RECORDING_WRITERS writers;
        PGMIO_F2P_SEAM_SCOPE scope(writers.binding());
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(s));
        ASSERT_EQ(writers.rpd_calls.size(), c.dumps.size() + 1);
        for (size_t i = 0; i < c.dumps.size(); ++i) {
            EXPECT_EQ(fs::path(writers.rpd_calls[i].path).filename(), c.dumps[i]);
            const size_t from = c.dumps.size() == 2 && i == 1 ? c.first_start : 0;
            EXPECT_EQ(writers.rpd_calls[i].bytes, std::vector<uint8_t>(whole.begin() + from, whole.begin() + 0x80000));
        }
        EXPECT_EQ(writers.rpd_calls.back().path, out.string());
        EXPECT_EQ(writers.rpd_calls.back().bytes, whole);
        EXPECT_FALSE(writers.rpd_calls.back().reverse_bits);  // rpd little endian by default
        m_options.set_create_lcvs_bin_file(false);
    }
}

// The single-image roads answer what their writer answered.
TEST_F(DRIVER_TEST, SingleImageRoadsAnswerTheWritersResult) {
    // Hexadecimal: the output's folder is a regular file.
    test_support::write_text(m_dir.path() / "plain", "x");
    PGMIO_CCF& hex = setup(1, 1, m_dir.path() / "plain" / "out.hexout");
    hex.set_pof_hex(true);
    add_element(make_image(96, 1), 0, 0);
    EXPECT_FALSE(PGMIO_F2P::convert_sram_files(hex));
    EXPECT_FALSE(ids().empty());

    // Raw binary: the writer refuses.
    PGMIO_CCF& raw = setup(1, 1, m_dir.path() / "out.rpd");
    m_options.set_create_lcvs_bin_file(true);
    add_element(make_image(96, 1), 0, 0);
    RECORDING_WRITERS writers;
    writers.rpd_answer = false;
    PGMIO_F2P_SEAM_SCOPE scope(writers.binding());
    EXPECT_FALSE(PGMIO_F2P::convert_sram_files(raw));
    EXPECT_EQ(writers.rpd_calls.size(), 1u);
}

// The hexadecimal and raw programming data written from an image that
// holds key bits (an on-die flash image read back with the AES key in its
// ICB), the raw dumps too, are owner-only whatever the creation mask; the
// same files of an image without them keep the usual mode.
TEST_F(DRIVER_TEST, FilesOfAnImageHoldingKeyBitsAreOwnerOnly) {
    struct CASE {
        const char* name;
        bool hex;
        bool key;
        std::vector<std::string> files;
    };
    const std::vector<CASE> cases = {
        {"hex_with_key", true, true, {"hex_with_key.hexout"}},
        {"hex_without_key", true, false, {"hex_without_key.hexout"}},
        {"raw_with_key",
         false,
         true,
         {"raw_with_key.rpd", "raw_with_key_auto_raw_start_0_end_00000FFF.rpd",
          "raw_with_key_auto_raw_start_00000800_end_00000FFF.rpd"}},
        {"raw_without_key",
         false,
         false,
         {"raw_without_key.rpd", "raw_without_key_auto_raw_start_0_end_00000FFF.rpd",
          "raw_without_key_auto_raw_start_00000800_end_00000FFF.rpd"}},
    };
    const mode_t old_mask = ::umask(022);
    cfg_test_set_value("PGM_DUMP_RAW_RPD", "on");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_CCF& s = setup(1, 1, m_dir.path() / c.files[0]);
        m_options.set_hex_address_count_up(true);
        if (c.hex)
            s.set_pof_hex(true);
        else
            m_options.set_create_lcvs_bin_file(true);
        auto image = make_image(0x1000 * 8, 5);
        auto* mapping = new PGMIO_FLASH_MAPPING();
        auto* block = new PGMIO_LOGICAL_ADDR_DATA(0x800, 0xFFF, nullptr, 0x800 * 8, 0x800 * 8, "b", 0, 0, false, false,
                                                  false);
        block->set_address_range(0x800, 0xFFF);
        mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE(2), block);
        auto* secondary = new PGMIO_SEC_BITFIELD(64, false);
        secondary->set_flash_mapping(mapping);
        image->set_sec_bitfield(secondary);
        image->set_holds_key_bits(c.key);
        add_element(std::move(image), 0, 0);
        EXPECT_TRUE(PGMIO_F2P::convert_sram_files(s)) << ::testing::PrintToString(ids());
        m_options.set_create_lcvs_bin_file(false);

        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator(m_dir.path()))
            if (entry.path().filename().string().rfind(c.name, 0) == 0) written.push_back(entry.path().filename());
        std::sort(written.begin(), written.end());
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(written, expected);
        for (const std::string& name : written) {
            struct stat st {};
            ASSERT_EQ(::stat((m_dir.path() / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, c.key ? 0600u : 0644u) << name;
        }
    }
    ::umask(old_mask);
}

// ------------------------------------------------------------ page road

TEST_F(DRIVER_TEST, AppendUpdateHandsAnEmptyFirstPageOfTheSetupsWidth) {
    PGMIO_CCF& s = setup(2, 2, m_dir.path() / "upd.pof");
    s.set_apnd_remote_update(true);
    RECORDING_WRITERS writers;
    PGMIO_F2P_SEAM_SCOPE scope(writers.binding());
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(s));
    EXPECT_EQ(writers.page_writer_calls, 1);
    const std::vector<uint32_t> zeros{16, 16, 16};
    ASSERT_EQ(writers.written_pages.size(), 2u);
    EXPECT_EQ(writers.written_pages[0], (std::vector<std::vector<uint32_t>>{{}, {}}));
    EXPECT_EQ(writers.written_pages[1], (std::vector<std::vector<uint32_t>>{zeros, zeros}));
}

TEST_F(DRIVER_TEST, SettingsFileIsReadAgainUnlessAdvancedOptionsAreInUse) {
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced);
        cfg_test_clear();
        if (advanced) cfg_test_set_value("PGMIO_USING_DVQ_ADVANCED_OPTIONS", "on");
        cfg_set_value("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", "7");  // as the advanced options write it
        PGMIO_CCF& s = setup(1, 1, m_dir.path() / "o.pof");
        RECORDING_WRITERS writers;
        PGMIO_F2P_SEAM_SCOPE scope(writers.binding());
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(s));
        EXPECT_EQ(cfg_get_value("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES"), advanced ? "7" : "");
    }
}

// A configuration memory named in the user's options that the device index
// does not know is refused before the packet step looks it up; outputs that
// never reach that look-up are not affected.
TEST_F(DRIVER_TEST, UnknownConfigurationMemoryFailsThePage) {
    struct CASE {
        const char* name;
        PGMIO_CONFIG_SCHEME scheme;
        bool pof;
        bool rbf_for_pfl;
        unsigned id;  // 0: the page is made
        const char* text;
    };
    const std::vector<CASE> cases = {
        {"active_serial", PGMIO_CS_ACTIVE_SERIAL, true, false, 20643,
         "Unrecognized configuration device NOSUCHMEM. If this is a custom-defined configuration device, ensure "
         "that you have set the correct custom database directory."},
        {"sdmmc_x8", PGMIO_CS_SDMMC_X8, true, false, 20643, nullptr},
        {"passive_serial", PGMIO_CS_1BIT_PASSIVE_SERIAL, true, false, 210009, "Device NOSUCHMEM is not supported"},
        {"no_programmer_object", PGMIO_CS_1BIT_PASSIVE_SERIAL, false, false, 0, nullptr},
        {"active_parallel", PGMIO_CS_ACTIVE_PARALLEL, true, false, 0, nullptr},
        {"raw_data_page", PGMIO_CS_ACTIVE_SERIAL, true, true, 0, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        cfg_test_clear();
        if (c.rbf_for_pfl) cfg_test_set_value("USE_RBF_FOR_PFL_POF_DATA_PAGE", "on");
        m_options.set_mode(c.scheme);
        m_options.set_create_pof_file(c.pof);
        m_options.set_configuration_eprom("NOSUCHMEM");
        PGMIO_CCF& s = setup(1, 1, m_dir.path() / "p.pof");
        PGMIO_LOGICAL_PAGE* page = nullptr;
        PGMIO_LOGICAL_PAGE* periph = nullptr;
        PGMIO_LOGICAL_PAGE* core = nullptr;
        bool sdm_hps = true;
        const bool made = PGMIO_F2P::create_logical_page(s, 0, false, false, sdm_hps, &page, &periph, &core);
        std::unique_ptr<PGMIO_LOGICAL_PAGE> owned(page);
        EXPECT_FALSE(sdm_hps);
        EXPECT_EQ(periph, nullptr);
        EXPECT_EQ(core, nullptr);
        if (c.id == 0) {
            EXPECT_TRUE(made);
            EXPECT_NE(page, nullptr);
            EXPECT_TRUE(ids().empty());
            continue;
        }
        EXPECT_FALSE(made);
        EXPECT_EQ(page, nullptr);
        ASSERT_EQ(ids(), std::vector<unsigned>{c.id});
        EXPECT_EQ(m_recorder.records()[0].severity, MSG_SEVERITY::ERROR);
        if (c.text != nullptr) {
            EXPECT_EQ(m_recorder.records()[0].text, c.text);
        }
    }
}

// ------------------------------------------------------------ CvP and HPS splits

// What the page writer saw on each call: the output file, the file options'
// raw-binary and programmer-object flags, and column 0 of each page in sent
// order.
struct WRITE_CALL {
    std::string output;
    bool rbf = false;
    bool pof = false;
    std::vector<std::vector<uint8_t>> columns;
};

PGMIO_F2P_SEAM recording_page_writer(std::vector<WRITE_CALL>* calls) {
    PGMIO_F2P_SEAM seam;
    seam.write_bitstream = [calls](PAGES& pages, PAGES&, PGMIO_CCF* s, std::vector<std::string>*, uint32_t) {
        WRITE_CALL call;
        call.output = s->get_output_file().fullpath();
        call.rbf = s->get_file_options()->create_rbf_file();
        call.pof = s->get_file_options()->create_pof_file();
        for (PGMIO_LOGICAL_PAGE* page : pages) call.columns.push_back(recorded_page::stitched_column(*page, 0));
        calls->push_back(call);
        return true;
    };
    return seam;
}

PGMIO_BIT_VECTOR* bytes_vector(const std::vector<uint8_t>& bytes, uint32_t block_type = 0) {
    auto* v = new PGMIO_BIT_VECTOR(uint64_t(bytes.size()) * 8, false, PGMIO_CORE_FRAME);
    std::memcpy(v->get_base_address(), bytes.data(), bytes.size());
    v->set_fbgen_block_type(block_type);
    return v;
}

// A one-page setup whose element splits is written as two files named from
// the output: the periphery (".periph", or ".hps" when the page builder
// reports an SDM-HPS split) with the output's extension and options, then
// the core (".core.rbf") as a raw binary only; the whole page is not
// written. A CvP split of SYNROAD goes through the CvP extraction; SYNHPSFB,
// whose generator prepares both sections, takes them from its two lists:
// the periphery from list 0 when the element is marked SDM-HPS (by hand
// here, as the generator bridge will), else from list 1.
TEST_F(DRIVER_TEST, SplitFilesAreNamedFromTheOutput) {
    struct CASE {
        const char* name;
        const char* device;
        bool sdm_hps;
        bool create_cvp;  // else the setup asks for the HPS I/O file
        const char* periph_file;
        std::vector<uint8_t> periph;
        std::vector<uint8_t> core;
    };
    std::vector<uint8_t> option_block(20, 0x00);
    option_block[0] = 0x3C;
    std::vector<uint8_t> list0 = option_block;
    list0.insert(list0.end(), {0xA1, 0xA2});
    const std::vector<CASE> cases = {
        {"cvp", k_device, false, true, "base.periph.pof", {0x5A, 0x5A, 0x5A}, {0xC2, 0xC3, 0xC1}},
        {"sdm_hps", "SYNHPSFB", true, false, "base.hps.pof", list0, {0xB1, 0xB2}},
        {"hps_unmarked", "SYNHPSFB", false, false, "base.periph.pof", {0xB1, 0xB2}, list0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        cfg_test_clear();
        if (c.create_cvp) cfg_test_set_value("PGMIO_CREATE_CVP_FILES", "on");
        // Each device in a scheme it can be configured in (SYNHPSFB: passive
        // serial only).
        const PGMIO_CONFIG_SCHEME scheme = c.create_cvp ? PGMIO_CS_ACTIVE_SERIAL : PGMIO_CS_1BIT_PASSIVE_SERIAL;
        m_options.set_mode(scheme);
        const fs::path out = m_dir.path() / c.name / "base.pof";
        fs::create_directories(out.parent_path());
        PGMIO_CCF& s = setup(1, 1, out);
        if (!c.create_cvp) s.set_create_hps_iocsr_file(true);
        auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(c.device));
        element->set_bitfield(make_image(c.device == std::string(k_device) ? 96 : 64, 1).release());
        element->set_bitstream_mode(scheme);
        element->set_sdm_hps_image(c.sdm_hps);
        element->init_bv_list(0);
        if (c.create_cvp) {
            element->get_bv_list(0)->push_back(bytes_vector({0x5A, 0x5A, 0x5A}));
        } else {
            element->get_bv_list(0)->push_back(bytes_vector(option_block, 33));
            element->get_bv_list(0)->push_back(bytes_vector({0xA1, 0xA2}));
            element->init_bv_list(1);
            element->get_bv_list(1)->push_back(bytes_vector({0xB1, 0xB2}));
        }
        ASSERT_TRUE(s.add_chain_element(element, 0, 0, 0));

        std::vector<WRITE_CALL> calls;
        int splits = 0;
        PGMIO_F2P_SEAM seam = splitting_binding(&splits);
        seam.write_bitstream = recording_page_writer(&calls).write_bitstream;
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(s));
        EXPECT_EQ(splits, c.create_cvp ? 1 : 0);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].output, (out.parent_path() / c.periph_file).string());
        EXPECT_FALSE(calls[0].rbf);
        EXPECT_EQ(calls[0].columns, std::vector<std::vector<uint8_t>>{c.periph});
        EXPECT_EQ(calls[1].output, (out.parent_path() / "base.core.rbf").string());
        EXPECT_TRUE(calls[1].rbf);
        EXPECT_FALSE(calls[1].pof);
        EXPECT_EQ(calls[1].columns, std::vector<std::vector<uint8_t>>{c.core});
        // The setup keeps its own options and the core file as its output.
        EXPECT_EQ(s.get_file_options(), &m_options);
        EXPECT_EQ(s.get_output_file().fullpath(), (out.parent_path() / "base.core.rbf").string());
        EXPECT_TRUE(ids().empty());
    }
}

// The HPS road of a page whose element the generator bridge built: SYNHPSFB
// (generator-prepared sections) read through the image assembler here, as
// an assembled device: its bitstream has no generator option-bit block, so
// no option-bit layout either (the count update would stop on the missing
// block). The
// bridge marks the element SDM-HPS from the design's "hps_present", and the
// page follows that mark: an HPS-first design asked for the HPS I/O file
// gives the HPS phase (list 0) as the periphery page and the FPGA phase
// (list 1) as the core page, and reports the SDM-HPS split; a CvP design
// (no HPS) gives its periphery phase (list 1) and its full image (list 0).
TEST_F(DRIVER_TEST, HpsPageFollowsTheMarkTheBridgeSets) {
    struct CASE {
        const char* name;
        bool hps;
        uint8_t periph_list;
    };
    const CASE cases[] = {{"hps first", true, 0}, {"cvp, no hps", false, 1}};
    cof_fixture::DEVINFO_SCOPE assembled(
        {{"SYNHPSFB", {{"support_ba_flow", true}, {"has_option_bit_layout", false}}}});
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        cfg_test_clear();
        BITASM_FEATURES f;
        if (c.hps) {
            f.info.bools["hps_present"] = true;
            f.info.enums["hps_config_order"] = 1;
        } else {
            f.info.bools["cvp_capable"] = true;
            cfg_test_set_value("PGMIO_CREATE_CVP_FILES", "on");
        }
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("SYNHPSFB", &f, bytes));
        const fs::path sof = m_dir.path() / (std::string(c.hps ? "hps" : "cvp") + ".sof");
        test_support::write_bytes(sof.string(), bytes);

        m_options.set_mode(PGMIO_CS_ACTIVE_SERIAL);
        PGMIO_CCF& s = setup(1, 1, m_dir.path() / "base.pof");
        if (c.hps) s.set_create_hps_iocsr_file(true);
        auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device("SYNHPSFB"));
        element->set_path(FIO_PATH(sof.string()));
        element->set_bitfield(make_image(64, 1).release());
        element->init_bv_list(0);
        element->set_sdm_hps_image(!c.hps);  // the bridge decides
        ASSERT_TRUE(s.add_chain_element(element, 0, 0, 0));

        const PAGE_RESULT r = make_page(s, 0, false, false);
        ASSERT_TRUE(r.made);
        EXPECT_TRUE(ids().empty());
        EXPECT_EQ(element->is_sdm_hps_image(), c.hps);
        EXPECT_EQ(r.sdm_hps, c.hps);
        ASSERT_NE(r.periph, nullptr);
        ASSERT_NE(r.core, nullptr);
        const BV_LIST* periph = element->get_bv_list(c.periph_list);
        const BV_LIST* core = element->get_bv_list(1 - c.periph_list);
        ASSERT_NE(periph, nullptr);
        ASSERT_NE(core, nullptr);
        ASSERT_FALSE(periph->empty());
        ASSERT_FALSE(core->empty());
        // Each page column holds its list's vectors from the last to the first.
        const auto vectors = [](const BV_LIST& list) {
            std::vector<std::vector<uint8_t>> out;
            for (const PGMIO_BIT_VECTOR* v : list)
                out.emplace_back(v->get_base_address(), v->get_base_address() + (v->get_bit_size() + 7) / 8);
            return out;
        };
        EXPECT_EQ(vectors(r.periph->get_column(0)), vectors(BV_LIST(periph->rbegin(), periph->rend())));
        EXPECT_EQ(vectors(r.core->get_column(0)), vectors(BV_LIST(core->rbegin(), core->rend())));
    }
}

// A SOF of an image-assembler (SDM) device added to a setup with the
// programming bitstream asked for: the element's list 0 is what the generator
// bridge built from the assembler's blocks, and nothing is posted.
TEST_F(DRIVER_TEST, AddedSdmSofGetsTheBridgesList) {
    BITASM_FEATURES f;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", &f, bytes));
    const fs::path sof = m_dir.path() / "sdm.sof";
    test_support::write_bytes(sof.string(), bytes);
    PGMIO_CCF& s = setup(1, 1, m_dir.path() / "sdm.pof");
    PGMIO_CCF_ADD_FILE_OPTIONS options;
    options.m_create_pgm_bitstream = true;
    FIO_PATH path(sof.string());
    BITASM_MGR::test_clear_calls();
    ASSERT_TRUE(s.add_sof_file(&path, 0, 0, 0, &options));
    EXPECT_TRUE(ids().empty());
    PGM_CHAIN_ELEMENT* element = s.get_element(0, 0, 0);
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->get_bv_list(0), nullptr);
    EXPECT_FALSE(element->get_bv_list(0)->empty());
    EXPECT_TRUE(element->get_prevent_bitstream_recreation());
    size_t built = 0;
    for (const BITASM_CALL& call : BITASM_MGR::test_calls()) built += call.name == "create_bitstream";
    EXPECT_GE(built, 1u);
}

// A SOF of a frame-generator device (SYNHPSFB: 64 main-area bits and its
// IOCSR data) added the same way: list 0 holds the frames the bridge
// collected from the bitgen stand-in, the CRAM frame first bytes being the
// file's main area.
TEST_F(DRIVER_TEST, AddedGeneratorSofGetsTheBridgesList) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNHPSFB");
    ASSERT_NE(device, nullptr);
    auto image = make_image(64, 0x31);
    unsigned char* cff = pgmio_bitfield_alloc(16);
    for (int i = 0; i < 16; ++i) cff[i] = static_cast<unsigned char>(0xC0 + i);
    image->set_cff_base_address(cff);
    image->set_cff_bit_size(128);
    const fs::path sof = m_dir.path() / "fb.sof";
    PGMIO_POFIO writer(device, "sof");
    ASSERT_TRUE(writer.write_file(FIO_PATH(sof.string()), image.get(), "SYNHPSFB", nullptr, nullptr, nullptr, nullptr, 0,
                                  false, false, 0));
    PGMIO_CCF& s = setup(1, 1, m_dir.path() / "fb.pof");
    PGMIO_CCF_ADD_FILE_OPTIONS options;
    options.m_create_pgm_bitstream = true;
    FIO_PATH path(sof.string());
    ASSERT_TRUE(s.add_sof_file(&path, 0, 0, 0, &options));
    EXPECT_TRUE(ids().empty());
    PGM_CHAIN_ELEMENT* element = s.get_element(0, 0, 0);
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->get_bv_list(0), nullptr);
    std::vector<uint32_t> types;
    for (const PGMIO_BIT_VECTOR* v : *element->get_bv_list(0)) types.push_back(v->get_fbgen_block_type());
    EXPECT_EQ(types, (std::vector<uint32_t>{6, 33, 34, 40, 37}));
    const PGMIO_BIT_VECTOR* cram = element->get_bv_list(0)->back();
    EXPECT_EQ(std::vector<uint8_t>(cram->get_base_address(), cram->get_base_address() + 8),
              bytes_of(*image));
}

// The split flag of a multi-page Active Serial setup (what the early-silicon
// check is handed): every page must hold exactly one CvP-capable element.
TEST_F(DRIVER_TEST, TwoElementsInAPageNeverGetTheSplitFlag) {
    struct CASE {
        const char* name;
        unsigned elements_on_page_1;
        PGMIO_CONFIG_SCHEME scheme;
        bool split;
    };
    const CASE cases[] = {
        {"one_element_per_page", 1, PGMIO_CS_ACTIVE_SERIAL, true},
        {"two_elements_on_page_1", 2, PGMIO_CS_ACTIVE_SERIAL, false},
        {"passive_serial", 1, PGMIO_CS_1BIT_PASSIVE_SERIAL, false},
    };
    cof_fixture::DEVINFO_SCOPE cvp_capable({{k_device, {{"support_ru_cvp", true}}}});
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        cfg_test_set_value("PGMIO_CREATE_CVP_FILES", "on");
        m_options.set_mode(c.scheme);
        PGMIO_CCF& s = setup(1, 2, m_dir.path() / "two.pof");
        add_element(make_image(96, 1), 0, 0);
        for (unsigned pos = 0; pos < c.elements_on_page_1; ++pos) {
            auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(k_device));
            element->set_bitfield(make_image(96, 2).release());
            ASSERT_TRUE(s.add_chain_element(element, pos, 0, 1));
        }
        std::vector<bool> handed;
        PGMIO_F2P_SEAM seam;
        seam.check_cx5es2_setup = [&handed](PGMIO_CCF&, uint32_t, bool, bool split) {
            handed.push_back(split);
            return false;  // ends the conversion before any page is made
        };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        EXPECT_FALSE(PGMIO_F2P::convert_sram_files(s));
        EXPECT_EQ(handed, std::vector<bool>{c.split});
    }
}

// A partial-reconfiguration page has as many columns as the setup's width;
// only column 0 holds a bitstream.
TEST_F(DRIVER_TEST, PartialPageHasTheSetupsWidthWithColumnZeroFilled) {
    const fs::path sof = m_dir.path() / "pr.sof";
    ASSERT_TRUE(write_sof(*make_image(96, 0x33), sof));
    PGMIO_CCF& s = setup(3, 1, m_dir.path() / "pr.pof");
    FIO_PATH path(sof.string());
    ASSERT_TRUE(s.add_pr_sof_file(&path, 0, PGMIO_PAGE_ADDRESS_MODE(0), 0, 0, "pr"));
    ASSERT_EQ(s.get_n_pr_sof_pages(), 1u);
    PAGE_RESULT r = make_page(s, 0, true, false);
    ASSERT_TRUE(r.made);
    EXPECT_EQ(r.periph, nullptr);
    EXPECT_EQ(r.core, nullptr);
    ASSERT_EQ(r.page->get_n_columns(), 3u);
    EXPECT_FALSE(r.page->get_column(0).empty());
    EXPECT_TRUE(r.page->get_column(1).empty());
    EXPECT_TRUE(r.page->get_column(2).empty());
    EXPECT_TRUE(ids().empty());
}

}  // namespace

}  // namespace driver_test
