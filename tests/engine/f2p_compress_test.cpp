// Bitstream compression of the conversion engine: PGMIO_F2P::compress_bitstream
// (run selection by frame type and by generator block, the block's padding
// and markers, the postamble adjustment, the core compressor's alignment),
// adv_dynamic_compress_bitstream (round trip, verification, the page that
// fails when it refuses) and calculate_compression_ratio, with the two seam
// entries that now reach them through the chain concatenation and the page
// builder.
//
// Frame lists are made here; device information that no shipped device has
// (pad-with-one, other generator blocks, a missing padding) is patched into a
// copy of the shipped database (cof_fixture::DEVINFO_SCOPE).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_adv_dynamic_cmp_export.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_compress_hooks.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "pgmio_pof_layout.h"
#include "prefstore/prefstore.h"
#include "setup/cof_fixture.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace f2p_compress_test {

namespace {

using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;
using BYTES = std::vector<uint8_t>;

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

const ZOD_AVOICE* device(const char* name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// One frame of the list under test: its type, generator block type and bytes.
struct FRAME {
    PGMIO_BIT_VECTOR_TYPE type;
    uint32_t block;
    BYTES bytes;
};

PGMIO_BIT_VECTOR* vector_of(const FRAME& f) {
    auto* v = new PGMIO_BIT_VECTOR(8 * f.bytes.size(), false, f.type);
    if (!f.bytes.empty()) std::memcpy(v->get_base_address(), f.bytes.data(), f.bytes.size());
    v->set_fbgen_block_type(f.block);
    return v;
}

BV_LIST list_of(const std::vector<FRAME>& frames) {
    BV_LIST list;
    for (const FRAME& f : frames) list.push_back(vector_of(f));
    return list;
}

BYTES bytes_of(const PGMIO_BIT_VECTOR* v) {
    const unsigned char* p = v->get_base_address();
    return p ? BYTES(p, p + (v->get_bit_size() + 7) / 8) : BYTES();
}

void delete_vectors(BV_LIST& list) {
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

BYTES random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    BYTES out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(gen() | 0x11u);  // no zero nibble: nothing to drop
    return out;
}

BYTES concat(const std::vector<BYTES>& parts) {
    BYTES out;
    for (const BYTES& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool block_markers(const PGMIO_BIT_VECTOR* v) {
    return v->is_encrypted_compressed() && v->is_dev_cfg_encrypted_compressed() && v->is_compressed_only() &&
           v->is_dev_cfg_compressed_only();
}

bool any_block_marker(const PGMIO_BIT_VECTOR* v) {
    return v->is_encrypted_compressed() || v->is_dev_cfg_encrypted_compressed() || v->is_compressed_only() ||
           v->is_dev_cfg_compressed_only();
}

// Settings, thrown internal errors and the device index around every test.
class F2P_COMPRESS_TEST : public test_support::SettingsFixture {
protected:
    void TearDown() override {
        SettingsFixture::TearDown();
        // Generator-flow switches are read when the index loads.
        ZOD_AVOICE_INDEX::unload();
    }
    // A setting read when devices are looked up: the index is loaded again.
    static void set_device_setting(const char* name, const char* value) {
        cfg_test_set_value(name, value);
        ZOD_AVOICE_INDEX::unload();
    }

    MSG_RECORDER m_recorder;
};

// ------------------------------------------------------------ run selection

// The frames outside the run keep their bytes and carry both dev cfg
// markers; the run becomes one PGMIO_CORE_FRAME block of block type 37.
TEST_F(F2P_COMPRESS_TEST, FrameTypeSelectionKeepsTheFamilysLeadingFramesOut) {
    const BYTES a = random_bytes(4, 1), b = random_bytes(6, 2), c = random_bytes(8, 3), d = random_bytes(8, 4),
                e = random_bytes(8, 5), f = random_bytes(4, 6);
    struct CASE {
        const char* name;
        const char* device;
        bool legacy;
        const char* setting;  // a device setting switched on first, or null
        std::vector<FRAME> frames;
        size_t n_out;  // frames that stay out, first in the list
    };
    const std::vector<CASE> cases = {
        {"WENDRALV: option and CFF out", "WENDRALVGX25F", false, nullptr,
         {{PGMIO_OPTION_FRAME, 0, a}, {PGMIO_CFF_FRAME, 0, b}, {PGMIO_CORE_FRAME, 0, c}, {PGMIO_CORE_FRAME, 0, d},
          {PGMIO_CORE_FRAME, 0, e}, {PGMIO_POSTAMBLE, 0, f}},
         2},
        // Once the run has started no frame is tested again.
        {"WENDRALV: a later option frame is compressed", "WENDRALVGX25F", false, nullptr,
         {{PGMIO_OPTION_FRAME, 0, a}, {PGMIO_CORE_FRAME, 0, c}, {PGMIO_OPTION_FRAME, 0, b}},
         1},
        {"WENDRALII: leading CBI frames only", "WENDRALIID1", false, nullptr,
         {{PGMIO_CBI_OPTION_FRAME, 0, a}, {PGMIO_CBI_OPTION_FRAME, 0, b}, {PGMIO_OPTION_FRAME, 0, c},
          {PGMIO_CFF_FRAME, 0, d}, {PGMIO_CORE_FRAME, 0, e}},
         2},
        {"CALDRITH with the frame-type selection asked: the whole list", "CALDRITH5", true, nullptr,
         {{PGMIO_OPTION_FRAME, 33, a}, {PGMIO_CFF_FRAME, 4, b}, {PGMIO_CORE_FRAME, 37, c}},
         0},
        {"CALDRITH on the engine's own flow, asked", "CALDRITH5", true, "PGM_FORCE_USE_F2P_FLOW",
         {{PGMIO_OPTION_FRAME, 0, a}, {PGMIO_CORE_FRAME, 0, c}},
         0},
    };
    cof_fixture::DEVINFO_SCOPE caldrith({{"CALDRITH5", {{"cmp_end_padding_alignement", 8}}}});
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.setting) set_device_setting(c.setting, "on");
        BV_LIST list = list_of(c.frames);
        bool uncompressed = false;
        PGMIO_F2P::compress_bitstream(uncompressed, list, device(c.device), false, PGMIO_CS_ACTIVE_SERIAL, c.legacy);
        ASSERT_EQ(list.size(), c.n_out + 1);
        for (size_t i = 0; i < c.n_out; ++i) {
            EXPECT_EQ(list[i]->get_type(), c.frames[i].type) << i;
            EXPECT_EQ(bytes_of(list[i]), c.frames[i].bytes) << i;
            EXPECT_TRUE(list[i]->is_dev_cfg_encrypted_compressed() && list[i]->is_dev_cfg_compressed_only()) << i;
            EXPECT_FALSE(list[i]->is_encrypted_compressed() || list[i]->is_compressed_only()) << i;
        }
        const PGMIO_BIT_VECTOR* block = list.back();
        EXPECT_EQ(block->get_type(), PGMIO_CORE_FRAME);
        EXPECT_EQ(block->get_fbgen_block_type(), 37u);
        // Random bytes do not compress: the block holds the run as it was.
        std::vector<BYTES> run;
        for (size_t i = c.n_out; i < c.frames.size(); ++i) run.push_back(c.frames[i].bytes);
        const BYTES expected = concat(run);
        EXPECT_TRUE(uncompressed);
        EXPECT_EQ(block->get_bit_size() - block->get_padding(), 8 * expected.size());
        const BYTES got = bytes_of(block);
        EXPECT_EQ(BYTES(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
        delete_vectors(list);
    }
}

// The run is every frame from the first of block type S through the next of
// block type E; the frames around it are marked. With S = E that frame goes
// after the run, which stays empty.
TEST_F(F2P_COMPRESS_TEST, GeneratorSelectionRunsFromTheStartBlockThroughTheEndBlock) {
    const BYTES h = random_bytes(4, 7), o = random_bytes(4, 8), s = random_bytes(8, 9), core = random_bytes(16, 10),
                e = random_bytes(4, 11), t = random_bytes(4, 12);
    // WENDRAL10GXD1 ships S = 34, E = 38 and takes the generator flow when asked.
    const std::vector<FRAME> frames = {{PGMIO_GENERAL_BV_FRAME, 6, h}, {PGMIO_OPTION_FRAME, 33, o},
                                       {PGMIO_GENERAL_BV_FRAME, 34, s}, {PGMIO_CORE_FRAME, 37, core},
                                       {PGMIO_GENERAL_BV_FRAME, 38, e}, {PGMIO_GENERAL_BV_FRAME, 20, t},
                                       {PGMIO_GENERAL_BV_FRAME, 0xFFFFFFFFu, t}};
    struct CASE {
        const char* name;
        int32_t start;
        int32_t end;
        std::vector<size_t> before;  // indexes of `frames`
        std::vector<size_t> run;
        std::vector<size_t> after;
    };
    const std::vector<CASE> cases = {
        {"shipped blocks 34 to 38", 34, 38, {0, 1}, {2, 3, 4}, {5, 6}},
        {"start = end", 37, 37, {0, 1, 2}, {}, {3, 4, 5, 6}},
        {"run to the list's end", 33, 0, {0}, {1, 2, 3, 4, 5, 6}, {}},
    };
    set_device_setting("PGM_FORCE_USE_FBGEN_FLOW", "on");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cof_fixture::DEVINFO_SCOPE blocks(
            {{"WENDRAL10GXD1", {{"cmp_fbgen_start_block", c.start}, {"cmp_fbgen_end_block", c.end}}}});
        const ZOD_AVOICE* d = device("WENDRAL10GXD1");
        ASSERT_TRUE(d->get_fbgen_flow());
        BV_LIST list = list_of(frames);
        bool uncompressed = false;
        PGMIO_F2P::compress_bitstream(uncompressed, list, d, false, PGMIO_CS_ACTIVE_SERIAL, false);
        ASSERT_EQ(list.size(), c.before.size() + 1 + c.after.size());
        std::vector<size_t> outside = c.before;
        outside.push_back(SIZE_MAX);
        outside.insert(outside.end(), c.after.begin(), c.after.end());
        std::vector<BYTES> run;
        for (size_t i : c.run) run.push_back(frames[i].bytes);
        for (size_t k = 0; k < list.size(); ++k) {
            if (outside[k] == SIZE_MAX) {
                EXPECT_EQ(list[k]->get_fbgen_block_type(), 37u);
                EXPECT_EQ(list[k]->get_bit_size(), 8 * concat(run).size() + list[k]->get_padding());
                continue;
            }
            EXPECT_EQ(list[k]->get_fbgen_block_type(), frames[outside[k]].block) << k;
            EXPECT_EQ(bytes_of(list[k]), frames[outside[k]].bytes) << k;
            EXPECT_TRUE(list[k]->is_dev_cfg_encrypted_compressed() && list[k]->is_dev_cfg_compressed_only()) << k;
        }
        delete_vectors(list);
    }
}

// Broken device data and lists the selection cannot place stop the process.
TEST_F(F2P_COMPRESS_TEST, SelectionStopsOnDevicesAndListsItCannotHandle) {
    struct CASE {
        const char* name;
        const char* device;  // null: no device
        cof_fixture::PATCHES patches;
        const char* setting;
        std::vector<uint32_t> blocks;  // generator block types of the list
        const char* error;
    };
    const std::vector<CASE> cases = {
        {"no device", nullptr, {}, nullptr, {37}, "device != NULL"},
        {"no end padding", "ORMANDVD1", {}, nullptr, {0}, "END_CMP_PADDING > 0"},
        {"negative end padding", "WENDRALVGX25F", {{"WENDRALVGX25F", {{"cmp_end_padding_alignement", -8}}}},
         nullptr, {0}, "END_CMP_PADDING > 0"},
        {"family without compression", "GORRAN1KD1", {{"GORRAN1KD1", {{"cmp_end_padding_alignement", 8}}}},
         nullptr, {0}, "Device doesn't support compression"},
        {"CALDRITH on the engine's own flow, not asked", "CALDRITH5",
         {{"CALDRITH5", {{"cmp_end_padding_alignement", 8}}}}, "PGM_FORCE_USE_F2P_FLOW", {0}, "use_legacy_flow"},
        {"start block past the table", "WENDRAL10GXD1", {{"WENDRAL10GXD1", {{"cmp_fbgen_start_block", 107}}}},
         "PGM_FORCE_USE_FBGEN_FLOW", {34},
         "cmp_fbgen_start_block < NPCF_BLOCK_MAX && cmp_fbgen_end_block < NPCF_BLOCK_MAX"},
        {"invalid block type", "WENDRAL10GXD1", {}, "PGM_FORCE_USE_FBGEN_FLOW", {6, 0},
         "fbgen_type != NPCF_BLOCK_INVALID && fbgen_type != NPCF_BLOCK_UNDEFINED && fbgen_type < NPCF_BLOCK_MAX"},
        {"block type past the table", "WENDRAL10GXD1", {}, "PGM_FORCE_USE_FBGEN_FLOW", {107},
         "fbgen_type != NPCF_BLOCK_INVALID && fbgen_type != NPCF_BLOCK_UNDEFINED && fbgen_type < NPCF_BLOCK_MAX"},
        {"end before start", "WENDRAL10GXD1", {}, "PGM_FORCE_USE_FBGEN_FLOW", {6, 38, 34}, "fbgen_turn_on_cmp"},
        {"start after the end", "WENDRAL10GXD1", {}, "PGM_FORCE_USE_FBGEN_FLOW", {34, 38, 34},
         "!fbgen_turn_off_cmp"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.setting) set_device_setting(c.setting, "on");
        cof_fixture::DEVINFO_SCOPE patched(c.patches);
        const ZOD_AVOICE* d = c.device ? device(c.device) : nullptr;
        BV_LIST list;
        for (uint32_t block : c.blocks) list.push_back(vector_of({PGMIO_GENERAL_BV_FRAME, block, {0x12, 0x34}}));
        bool uncompressed = false;
        EXPECT_EQ(test_support::internal_error([&] {
                      PGMIO_F2P::compress_bitstream(uncompressed, list, d, false, PGMIO_CS_ACTIVE_SERIAL, false);
                  }),
                  c.error);
        delete_vectors(list);
    }
}

// ------------------------------------------------------------ the block

// C = 70 bits with P = 32: 26 pad bits, all of the device's fill (ones with
// pad-with-one), whatever the image's last byte holds past C; compressed
// data carries the four markers, data that does not shrink none.
TEST_F(F2P_COMPRESS_TEST, BlockIsPaddedToTheDevicesAlignmentAndMarkedWhenCompressed) {
    // 70 data bits that do not compress (the last vector's 2 padding bits are
    // not data); its bits 70 and 71 are 1 in one case and 0 in the other.
    BYTES data = random_bytes(9, 61);
    struct CASE {
        const char* name;
        bool pad_with_one;
        uint8_t last_byte;
    };
    for (const CASE& c : {CASE{"zeros fill, ones past C", false, 0xFF}, CASE{"ones fill, zeros past C", true, 0x3F}}) {
        SCOPED_TRACE(c.name);
        cof_fixture::DEVINFO_SCOPE fill({{"WENDRALVGX25F", {{"cmp_end_pad_with_one", c.pad_with_one}}}});
        data[8] = c.last_byte;
        BV_LIST list;
        list.push_back(vector_of({PGMIO_CORE_FRAME, 0, data}));
        list.back()->set_padding(2);
        bool uncompressed = false;
        PGMIO_F2P::compress_bitstream(uncompressed, list, device("WENDRALVGX25F"), false, PGMIO_CS_ACTIVE_SERIAL,
                                      false);
        ASSERT_EQ(list.size(), 1u);
        const PGMIO_BIT_VECTOR* block = list[0];
        EXPECT_TRUE(uncompressed);
        EXPECT_EQ(block->get_bit_size(), 96u);
        EXPECT_EQ(block->get_padding(), 26u);
        const BYTES bytes = bytes_of(block);
        EXPECT_EQ(BYTES(bytes.begin(), bytes.begin() + 8), BYTES(data.begin(), data.begin() + 8));
        EXPECT_EQ(bytes[8] & 0x3F, 0x3F);
        EXPECT_EQ(bytes[8] & 0xC0, c.pad_with_one ? 0xC0 : 0x00);
        EXPECT_EQ(BYTES(bytes.begin() + 9, bytes.end()), BYTES(3, c.pad_with_one ? 0xFF : 0x00));
        delete_vectors(list);
    }

    // Random data: the same bits back, no marker, no valid count, the flag set.
    const BYTES noise = random_bytes(256, 21);
    BV_LIST list;
    list.push_back(vector_of({PGMIO_CORE_FRAME, 0, noise}));
    bool uncompressed = false;
    PGMIO_F2P::compress_bitstream(uncompressed, list, device("WENDRALVGX25F"), false, PGMIO_CS_ACTIVE_SERIAL, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(uncompressed);
    EXPECT_EQ(list[0]->get_bit_size(), 8u * noise.size());
    EXPECT_EQ(list[0]->get_padding(), 0u);
    EXPECT_EQ(bytes_of(list[0]), noise);
    EXPECT_FALSE(any_block_marker(list[0]));
    EXPECT_EQ(list[0]->get_n_valid_last_cmp_bits(), 0u);
    delete_vectors(list);

    // The flag is never cleared by a run that compresses.
    list.push_back(vector_of({PGMIO_CORE_FRAME, 0, BYTES(64, 0)}));
    uncompressed = true;
    PGMIO_F2P::compress_bitstream(uncompressed, list, device("WENDRALVGX25F"), false, PGMIO_CS_ACTIVE_SERIAL, false);
    EXPECT_TRUE(uncompressed);
    EXPECT_TRUE(block_markers(list[0]));
    EXPECT_LT(list[0]->get_bit_size(), 64u * 8);
    delete_vectors(list);
}

// A block that compresses holds exactly the core compressor's bits (the
// result pgmio_compress_bitfield gives for the same data and alignment),
// then the device's fill in every pad bit and in the rest of its last byte.
TEST_F(F2P_COMPRESS_TEST, CompressedBlockHoldsTheCoreCompressorsBitsThenTheFill) {
    struct CASE {
        const char* name;
        bool pad_with_one;
        size_t n_bytes;  // sparse data: C ends inside a byte for 7 of them
    };
    for (const CASE& c : {CASE{"zeros fill", false, 7}, CASE{"ones fill", true, 7}, CASE{"ones fill, long", true, 301},
                          CASE{"zeros fill, long", false, 301}}) {
        SCOPED_TRACE(c.name);
        cof_fixture::DEVINFO_SCOPE fill({{"WENDRALVGX25F", {{"cmp_end_pad_with_one", c.pad_with_one}}}});
        BYTES data(c.n_bytes, 0);
        for (size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<uint8_t>(0x30 + i % 11);
        PGMIO_BITFIELD image("Test", 8 * data.size(), false, 0, false, 0, false, 0, false);
        std::memcpy(image.get_base_address(), data.data(), data.size());
        PGMIO_BITFIELD* reference = nullptr;
        int32_t last_group_bits = 0;
        pgmio_compress_bitfield(&image, 0, &reference, &last_group_bits, 4, 0, false, true, false);
        std::unique_ptr<PGMIO_BITFIELD> owned(reference);
        const uint64_t c_bits = reference->get_qword_bit_size();
        ASSERT_LT(c_bits, 8 * data.size());

        BV_LIST list = list_of({{PGMIO_CORE_FRAME, 0, data}});
        bool uncompressed = false;
        PGMIO_F2P::compress_bitstream(uncompressed, list, device("WENDRALVGX25F"), false, PGMIO_CS_ACTIVE_SERIAL,
                                      false);
        ASSERT_EQ(list.size(), 1u);
        const PGMIO_BIT_VECTOR* block = list[0];
        EXPECT_FALSE(uncompressed);
        EXPECT_TRUE(block_markers(block));
        EXPECT_EQ(block->get_bit_size(), c_bits + block->get_padding());
        EXPECT_EQ(block->get_n_valid_last_cmp_bits(), static_cast<uint32_t>(last_group_bits));
        const BYTES bytes = bytes_of(block);
        const unsigned char* expected = reference->get_base_address();
        for (uint64_t i = 0; i < 8 * bytes.size(); ++i) {
            const bool got = ((bytes[i / 8] >> (i % 8)) & 1u) != 0;
            const bool want = i < c_bits ? ((expected[i / 8] >> (i % 8)) & 1u) != 0 : c.pad_with_one;
            ASSERT_EQ(got, want) << "bit " << i << " of " << c_bits;
        }
        delete_vectors(list);
    }
}

// A positive adjustment appends 8 × n one bits to the data; a negative one
// drops |n| bytes, but never more than the data hold (then nothing).
TEST_F(F2P_COMPRESS_TEST, PostambleAdjustmentAddsOnesOrDropsWholeBytes) {
    const BYTES noise = random_bytes(20, 31);
    struct CASE {
        const char* value;
        BYTES expected;
    };
    const std::vector<CASE> cases = {
        {"2", concat({noise, BYTES(2, 0xFF)})},
        {"-2", BYTES(noise.begin(), noise.end() - 2)},
        {"-20", BYTES()},
        {"-21", noise},
        {"-2147483648", noise},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.value);
        cfg_test_set_value("PGMIO_COMPRESSED_POSTAMBLE_BYTE_ADJUSTMENT", c.value);
        BV_LIST list;
        list.push_back(vector_of({PGMIO_CORE_FRAME, 0, noise}));
        bool uncompressed = false;
        PGMIO_F2P::compress_bitstream(uncompressed, list, device("WENDRALVGX25F"), false, PGMIO_CS_ACTIVE_SERIAL,
                                      false);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(uncompressed);
        EXPECT_EQ(list[0]->get_bit_size() - list[0]->get_padding(), 8u * c.expected.size());
        const BYTES got = bytes_of(list[0]);
        EXPECT_EQ(BYTES(got.begin(), got.begin() + static_cast<long>(c.expected.size())), c.expected);
        delete_vectors(list);
    }
}

// The core compressor's alignment: word 16 with the flag, the forced dword
// of the passive schemes 32 with the flag, the forced qdword 80 without,
// none 0 without.
TEST_F(F2P_COMPRESS_TEST, CoreCompressorAlignmentFollowsTheSwitchesFamilyAndScheme) {
    struct CASE {
        const char* name;
        const char* device;
        PGMIO_CONFIG_SCHEME scheme;
        bool word_default;
        const char* setting;  // switched on, or null
        uint32_t bits;
        bool flag;
    };
    const std::vector<CASE> cases = {
        {"word by the caller", "DRAVONVD1", PGMIO_CS_FAST_PASSIVE_PARALLEL, true, nullptr, 16, true},
        {"word by the setting", "DUNMIRELD1", PGMIO_CS_ACTIVE_SERIAL, false, "PGMIO_ALIGN_CMP_DATA_TO_WORD", 16,
         true},
        {"DRAVONV fast passive parallel", "DRAVONVD1", PGMIO_CS_FAST_PASSIVE_PARALLEL, false, nullptr, 32, true},
        {"WENDRALV passive parallel x16", "WENDRALVGX25F", PGMIO_CS_PASSIVE_PARALLEL_X16, false, nullptr, 32, true},
        {"DRAVONV active serial", "DRAVONVD1", PGMIO_CS_ACTIVE_SERIAL, false, nullptr, 0, false},
        {"dword by the setting", "DRAVONVD1", PGMIO_CS_ACTIVE_SERIAL, false, "PGMIO_ALIGN_CMP_DATA_TO_DWORD", 32,
         true},
        {"DUNMIREL", "DUNMIRELD1", PGMIO_CS_ACTIVE_SERIAL, false, nullptr, 80, false},
        {"qdword by the setting", "WENDRALIID1", PGMIO_CS_ACTIVE_SERIAL, false, "PGMIO_ALIGN_CMP_DATA_TO_QDWORD", 80,
         false},
        {"WENDRALII", "WENDRALIID1", PGMIO_CS_1BIT_PASSIVE_SERIAL, false, nullptr, 0, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.setting) cfg_test_set_value(c.setting, "on");
        std::vector<std::pair<uint32_t, bool>> seen;
        PGMIO_F2P_COMPRESS_HOOKS hooks;
        hooks.core_compressor_alignment = [&](uint32_t bits, bool flag) { seen.emplace_back(bits, flag); };
        PGMIO_F2P_COMPRESS_HOOKS_SCOPE scope(hooks);
        BV_LIST list = list_of({{PGMIO_CORE_FRAME, 0, BYTES(40, 0)}});
        list[0]->get_base_address()[3] = 0x50;
        bool uncompressed = false;
        PGMIO_F2P::compress_bitstream(uncompressed, list, device(c.device), c.word_default, c.scheme, false);
        EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, bool>>{{c.bits, c.flag}}));
        delete_vectors(list);
    }
}

// ------------------------------------------------------------ advanced compressor

// The whole page-order list (last vector first) comes back as one vector
// that the compressor decodes to the list's bytes, in both modes.
TEST_F(F2P_COMPRESS_TEST, AdvancedCompressionRoundTripsTheWholeList) {
    const BYTES a = random_bytes(12, 41), b(300, 0), c = concat({BYTES(40, 0xFF), random_bytes(9, 42)});
    for (const bool mode_32_bit : {false, true}) {
        SCOPED_TRACE(mode_32_bit);
        BV_LIST list = list_of({{PGMIO_CORE_FRAME, 0, a}, {PGMIO_PADDING_FRAME, 0, b}, {PGMIO_OPTION_FRAME, 33, c}});
        ASSERT_TRUE(PGMIO_F2P::adv_dynamic_compress_bitstream(list, mode_32_bit));
        ASSERT_EQ(list.size(), 1u);
        const PGMIO_BIT_VECTOR* v = list[0];
        EXPECT_EQ(v->get_type(), PGMIO_GENERAL_BV_FRAME);
        EXPECT_EQ(v->get_fbgen_block_type(), 0u);
        EXPECT_FALSE(any_block_marker(v));
        EXPECT_LT(v->get_bit_size(), 8u * (a.size() + b.size() + c.size()));
        const BYTES packed = bytes_of(v);
        PGMIO_ADV_DYNAMIC_CMP decoder(packed.data(), static_cast<uint32_t>(packed.size()), mode_32_bit);
        ASSERT_TRUE(decoder.decompress_data());
        const unsigned char* out = decoder.get_output_data();
        EXPECT_EQ(BYTES(out, out + decoder.get_output_data_size()), concat({c, b, a}));
        delete_vectors(list);
    }
}

// A page-order list whose vectors lie one after the other in a frame block
// (as a frame builder makes them) is read in place: the stream equals that
// of the same bytes in vectors of their own, its vector takes the
// compressor's buffer, and the block's vectors are freed on success and on
// refusal alike (the sanitizer checks the leak and any read after the free).
TEST_F(F2P_COMPRESS_TEST, AdvancedCompressionReadsABlocksVectorsInPlace) {
    const std::vector<BYTES> parts = {random_bytes(24, 61), BYTES(40, 0), concat({BYTES(16, 0xFF), random_bytes(8, 62)})};
    // Frames in build order; the page list holds them back to front.
    auto block_list = [&] {
        PGMIO_FRAME_BLOCK block(24 + 40 + 24);
        BV_LIST built;
        for (const BYTES& p : parts) {
            PGMIO_BIT_VECTOR* v = block.new_vector(8 * p.size(), PGMIO_CORE_FRAME);
            std::memcpy(v->get_base_address(), p.data(), p.size());
            built.push_back(v);
        }
        return BV_LIST(built.rbegin(), built.rend());
    };
    for (const bool mode_32_bit : {false, true}) {
        SCOPED_TRACE(mode_32_bit);
        BV_LIST own = list_of({{PGMIO_CORE_FRAME, 0, parts[2]}, {PGMIO_CORE_FRAME, 0, parts[1]},
                               {PGMIO_CORE_FRAME, 0, parts[0]}});
        BV_LIST in_block = block_list();
        ASSERT_TRUE(PGMIO_F2P::adv_dynamic_compress_bitstream(own, mode_32_bit));
        ASSERT_TRUE(PGMIO_F2P::adv_dynamic_compress_bitstream(in_block, mode_32_bit));
        ASSERT_EQ(in_block.size(), 1u);
        EXPECT_EQ(bytes_of(in_block[0]), bytes_of(own[0]));
        EXPECT_EQ(in_block[0]->get_type(), PGMIO_GENERAL_BV_FRAME);
        EXPECT_FALSE(any_block_marker(in_block[0]));
        // Its copy owns bytes of its own.
        std::unique_ptr<PGMIO_BIT_VECTOR> copy(new PGMIO_BIT_VECTOR(*in_block[0]));
        delete_vectors(in_block);
        EXPECT_EQ(bytes_of(copy.get()), bytes_of(own[0]));
        delete_vectors(own);
    }
    PGMIO_F2P_COMPRESS_HOOKS hooks;
    hooks.adv_compressed_output = [](unsigned char* p, uint64_t n) { p[n - 1] ^= 0x01; };
    PGMIO_F2P_COMPRESS_HOOKS_SCOPE scope(hooks);
    BV_LIST refused = block_list();
    EXPECT_FALSE(PGMIO_F2P::adv_dynamic_compress_bitstream(refused, false));
    EXPECT_TRUE(refused.empty());
}

// A result that does not decode back is refused: false, the list empty and
// every vector freed (the sanitizer checks the leak); a list that is not
// whole bytes stops.
TEST_F(F2P_COMPRESS_TEST, AdvancedCompressionRefusesAResultThatDoesNotDecodeBack) {
    struct CASE {
        const char* name;
        std::function<void(unsigned char*, uint64_t)> corrupt;
    };
    const std::vector<CASE> cases = {
        {"one byte changed", [](unsigned char* p, uint64_t n) { p[n - 1] ^= 0x01; }},
        {"header broken", [](unsigned char* p, uint64_t) { p[1] = 0x07; }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_F2P_COMPRESS_HOOKS hooks;
        hooks.adv_compressed_output = c.corrupt;
        PGMIO_F2P_COMPRESS_HOOKS_SCOPE scope(hooks);
        BV_LIST list = list_of({{PGMIO_CORE_FRAME, 0, random_bytes(64, 51)}, {PGMIO_CORE_FRAME, 0, BYTES(64, 0)}});
        EXPECT_FALSE(PGMIO_F2P::adv_dynamic_compress_bitstream(list, false));
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(m_recorder.records().empty());
    }

    // The verifying decode compares every kind of packet: a changed run
    // value, run length, nibble or literal byte is caught wherever the
    // stream's last packet is of that kind.
    struct PACKET_CASE {
        const char* name;
        BYTES data;
        std::function<void(unsigned char*, uint64_t)> corrupt;
    };
    const BYTES nibbles = [] {
        BYTES b(48);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 2 == 0 ? 0x05 : 0x30);
        return b;
    }();
    const std::vector<PACKET_CASE> packets = {
        {"repeated byte's value", BYTES(64, 0x5A), [](unsigned char* p, uint64_t n) { p[n - 1] ^= 0x01; }},
        {"0xFF run's length", concat({random_bytes(8, 52), BYTES(40, 0xFF)}),
         [](unsigned char* p, uint64_t n) { p[n - 1] ^= 0x01; }},
        {"0xFF run turned zero run", concat({random_bytes(8, 53), BYTES(40, 0xFF)}),
         [](unsigned char* p, uint64_t n) { p[n - 2] &= 0x8F; }},
        {"nibble value", nibbles, [](unsigned char* p, uint64_t n) { p[n - 1] ^= 0x01; }},
        {"literal byte", random_bytes(33, 54), [](unsigned char* p, uint64_t n) { p[n - 1] ^= 0x80; }},
    };
    for (const PACKET_CASE& c : packets) {
        SCOPED_TRACE(c.name);
        // Unchanged, each stream verifies.
        BV_LIST good = list_of({{PGMIO_CORE_FRAME, 0, c.data}});
        EXPECT_TRUE(PGMIO_F2P::adv_dynamic_compress_bitstream(good, false));
        delete_vectors(good);
        PGMIO_F2P_COMPRESS_HOOKS hooks;
        hooks.adv_compressed_output = c.corrupt;
        PGMIO_F2P_COMPRESS_HOOKS_SCOPE scope(hooks);
        BV_LIST list = list_of({{PGMIO_CORE_FRAME, 0, c.data}});
        EXPECT_FALSE(PGMIO_F2P::adv_dynamic_compress_bitstream(list, false));
        EXPECT_TRUE(list.empty());
    }

    BV_LIST empty;
    EXPECT_FALSE(PGMIO_F2P::adv_dynamic_compress_bitstream(empty, true));
    EXPECT_TRUE(empty.empty());

    BV_LIST odd;
    odd.push_back(new PGMIO_BIT_VECTOR(12, true, PGMIO_CORE_FRAME));
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_F2P::adv_dynamic_compress_bitstream(odd, false); }),
              "buffer_bit_size % 8 == 0");
    delete_vectors(odd);
}

// ------------------------------------------------------------ compression ratio

TEST_F(F2P_COMPRESS_TEST, CompressionRatioDividesTheBuiltBitstreamByTheCompressedList) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test creator", 96, false, 0, false, 0, false, 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = uint8_t(0x21 + 7 * i);
    image->set_on_chip_cmp(true);
    const BYTES before(image->get_base_address(), image->get_base_address() + image->get_byte_size());
    const FIO_PATH path("/designs/road.sof");

    // The uncompressed size, built as a chain of one element builds it.
    PGM_CHAIN_ELEMENT element(device("SYNROAD"));
    element.set_bitfield(new PGMIO_BITFIELD(*image));
    element.init_bv_list(0);
    PGMIO_F2P builder(element.get_device(), element.get_user_display_name());
    ASSERT_TRUE(builder.create_bitstream(&element, nullptr, nullptr));
    uint64_t u = 0;
    for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0)) u += v->get_bit_size();
    ASSERT_GT(u, 10u);

    struct CASE {
        const char* name;
        bool with_image;
        std::vector<uint64_t> sizes;  // the compressed list's vectors
        uint32_t ratio;
    };
    const std::vector<CASE> cases = {
        {"no image", false, {8}, 0},
        {"one bit", true, {1}, static_cast<uint32_t>(u)},
        {"about a third, in two vectors", true, {u * 3 / 10 - 8, 9}, 3},
        {"as large", true, {u}, 1},
        {"larger", true, {u + 1}, 0},
        {"empty list", true, {}, 0},
        {"vectors of no bits", true, {0, 0}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BV_LIST list;
        for (uint64_t n : c.sizes) list.push_back(new PGMIO_BIT_VECTOR(n, false, PGMIO_CORE_FRAME));
        EXPECT_EQ(PGMIO_F2P::calculate_compression_ratio(c.with_image ? image.get() : nullptr, "SYNROAD", &list, path),
                  c.ratio);
        delete_vectors(list);
    }
    EXPECT_EQ(BYTES(image->get_base_address(), image->get_base_address() + image->get_byte_size()), before);
    EXPECT_TRUE(image->is_on_chip_cmp());

    BV_LIST list;
    EXPECT_EQ(test_support::internal_error(
                  [&] { PGMIO_F2P::calculate_compression_ratio(image.get(), "NOSUCHDEVICE", &list, path); }),
              "device != NULL");
    EXPECT_EQ(test_support::internal_error(
                  [&] { PGMIO_F2P::calculate_compression_ratio(image.get(), "SYNROAD", nullptr, path); }),
              "cmp_vector_list != NULL");
}

// ------------------------------------------------------------ through the conversion

class F2P_COMPRESS_PAGE_TEST : public F2P_COMPRESS_TEST {
protected:
    // A page of one SYNROAD element whose image asks for on-chip
    // decompression; a programmer object for a CFI flash with the advanced
    // compressor when `advanced`.
    PGMIO_CCF& setup(bool advanced) {
        m_options.set_mode(PGMIO_CS_1BIT_PASSIVE_SERIAL);
        m_options.set_create_pof_file(advanced);
        if (advanced) m_options.set_configuration_eprom("CFI_512MB");
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH((m_dir.path() / "p.pof").string()), "SYNROAD", &m_options, 1,
                                              1, false, 0.0, 0.0, false, false);
        m_setup->set_dynamic_cmp(advanced);
        auto* image = new PGMIO_BITFIELD("Test creator", 96, false, 0, false, 0, false, 16, false);
        image->set_on_chip_cmp(true);
        auto* element = new PGM_CHAIN_ELEMENT(device("SYNROAD"));
        element->set_bitfield(image);
        element->init_bv_list(0);
        EXPECT_TRUE(m_setup->add_chain_element(element, 0, 0, 0));
        return *m_setup;
    }

    bool make_page(std::unique_ptr<PGMIO_LOGICAL_PAGE>& page) {
        PGMIO_LOGICAL_PAGE* made = nullptr;
        PGMIO_LOGICAL_PAGE* periph = nullptr;
        PGMIO_LOGICAL_PAGE* core = nullptr;
        bool sdm_hps = false;
        const bool result = PGMIO_F2P::create_logical_page(*m_setup, 0, false, false, sdm_hps, &made, &periph, &core);
        page.reset(made);
        EXPECT_EQ(periph, nullptr);
        EXPECT_EQ(core, nullptr);
        return result;
    }

    test_support::TempDir m_dir;
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
};

// The chain concatenation compresses the element: its column holds the
// compressed block between the frames left out (marked), and the element's
// compression flag says whether the block shrank.
TEST_F(F2P_COMPRESS_PAGE_TEST, ChainConcatenationCompressesAnOnChipDecompressingElement) {
    setup(false);
    std::unique_ptr<PGMIO_LOGICAL_PAGE> page;
    ASSERT_TRUE(make_page(page));
    EXPECT_TRUE(test_support::message_ids(m_recorder).empty());
    const BV_LIST column = page->get_column(0);
    std::vector<const PGMIO_BIT_VECTOR*> blocks;
    size_t marked = 0;
    for (const PGMIO_BIT_VECTOR* v : column) {
        if (v->get_type() == PGMIO_CORE_FRAME && v->get_fbgen_block_type() == 37) blocks.push_back(v);
        if (v->is_dev_cfg_compressed_only()) ++marked;
    }
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_GE(marked, 1u);  // the option frame at least
    EXPECT_EQ(m_setup->get_device_chain(0, 0)[0]->compress_bitstream(), blocks[0]->is_compressed_only());
}

// The page builder's advanced compressor: the page's column becomes one
// vector; a result that does not decode back fails the page with 210009
// naming the device, and no page is handed out.
TEST_F(F2P_COMPRESS_PAGE_TEST, PageBuilderUsesTheAdvancedCompressorAndFailsThePageWhenItRefuses) {
    setup(true);
    {
        std::unique_ptr<PGMIO_LOGICAL_PAGE> page;
        ASSERT_TRUE(make_page(page));
        EXPECT_TRUE(test_support::message_ids(m_recorder).empty());
        EXPECT_EQ(page->get_column(0).size(), 1u);
    }
    PGMIO_F2P_COMPRESS_HOOKS hooks;
    hooks.adv_compressed_output = [](unsigned char* p, uint64_t n) { p[n - 1] ^= 0x01; };
    PGMIO_F2P_COMPRESS_HOOKS_SCOPE scope(hooks);
    setup(true);
    std::unique_ptr<PGMIO_LOGICAL_PAGE> page;
    EXPECT_FALSE(make_page(page));
    EXPECT_EQ(page, nullptr);
    ASSERT_EQ(test_support::message_ids(m_recorder), std::vector<unsigned>{210009});
    EXPECT_EQ(m_recorder.records()[0].text, "Device SYNROAD is not supported");
}

}  // namespace

}  // namespace f2p_compress_test
