// Tests of the UTR1ES bitstream of the die-1116 engineering samples
// (PGMIO_F2P::create_utr1es_adjusted_bitstream, create_utr1es_bitstream,
// make_utr1es_cff_frame) and of the CRAM CRC it accumulates
// (calculate_utr_cram_crc): the frame list an engineering-sample element gets
// through the serial and FPP builders and through create_bitstream, the data
// and CFF frames against bit-by-bit transcriptions of their layouts, the CRAM
// CRC against python3-crcmod's "jamcrc", the postamble, and the internal
// errors of a database without the production device.
//
// Test-only device root (one per program): family 72 with the shipped
// sources of LX3V85 (P = 250, F = 2000, no phantom bits, an embedded-RAM
// location on column 1: rows 100-107 and 600-607) and LX3V70B912G2ES (1440 x
// 2), and UTRPHANTOM, a copy of LX3V85 whose line 7 has 180 phantom bits (F =
// P x 8 - 180).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "devicedb_build.h"
#include "devicedb_parts.h"
#include "devicedb_source.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "prefstore/prefstore.h"
#include "support/devicedb_root_environment.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace {
struct UTR_TEST_TAG {};
}  // namespace

template <>
struct PGMIO_F2P_PEER<UTR_TEST_TAG> {
    static uint32_t frame_bits(const PGMIO_F2P& b) { return b.m_frame_bits; }
    static uint32_t padding(const PGMIO_F2P& b) { return b.m_frame_padding_bits; }
    static uint32_t header(const PGMIO_F2P& b) { return b.m_num_header_bits; }
    static uint32_t p(const PGMIO_F2P& b) { return b.m_parallel_frame_size; }
    static const uint32_t* t(const PGMIO_F2P& b) { return b.m_parallel_padding_bits; }
    static uint32_t postamble(const PGMIO_F2P& b) { return b.m_num_device_postamble_bits; }
    static void set_postamble(PGMIO_F2P& b, uint32_t n) { b.m_num_device_postamble_bits = n; }
    static void set_es_bitstream(PGMIO_F2P& b, bool on) { b.m_es_bitstream = on; }
    static void cram_crc(const PGMIO_F2P& b, const unsigned char* data, uint64_t offset, uint16_t column,
                         uint64_t n_bits, uint32_t* accumulator) {
        b.calculate_utr_cram_crc(data, offset, column, n_bits, accumulator);
    }
};

namespace f2p_utr1es_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_F2P_PEER<UTR_TEST_TAG>;
using nlohmann::json;

constexpr uint32_t CFF_BITS = 13646;
constexpr uint32_t LANE_LENGTHS[8] = {1980, 1320, 2203, 1320, 1980, 1320, 2071, 1452};

const char* const FAMILIES = R"({"families": [
  {"value": 72, "name": "USTREL", "flow": "f2p", "traits": [5, 127], "devinfo": {"support_legacy_f2p": true}},
  {"value": 74, "name": "GENERIC"}
]})";
const char* const PACKAGES = R"({"packages": [{"value": 20, "name": "NONE", "pins": 0}]})";

std::string shipped_source(const std::string& relative) {
    return test_support::read_text(fs::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / relative);
}

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
protected:
    void build(const fs::path& root) override {
        using namespace vellum_devicedb;
        const std::string production = shipped_source("pcf/lx3v85.json");
        json phantom = json::parse(production);
        json& constants = phantom["records"][0]["f2p_constants"];
        constants["frame_bits"] = 250 * 8 - 180;
        constants["cram_size"] = 2 * (250 * 8 - 180);
        constants["parallel_padding_bits"] = {0, 0, 0, 0, 0, 0, 0, 180};
        phantom["records"][0]["data_fields"][0]["n_cols"] = 2 * (250 * 8 - 180);
        json family = json::parse(shipped_source("families/72_ustrel.json"));
        family["dies"].push_back({{"value", 4372}, {"name", "UTRPHANTOMD"}, {"devinfo", {{"has_option_bit_layout", true}}}});
        family["devices"].push_back({{"name", "UTRPHANTOM"}, {"die", 4372}, {"pcf", "utrphantom"}});
        family["parts"].push_back({{"name", "UTRPHANTOM"}});
        const std::vector<PCF_SOURCE> pcf = {
            parse_source(production, "lx3v85", "lx3v85"),
            parse_source(shipped_source("pcf/lx3v70b912g2es.json"), "lx3v70b912g2es", "lx3v70b912g2es"),
            parse_source(phantom.dump(), "utrphantom", "utrphantom")};
        write_device_db_root(parse_device_db(FAMILIES, PACKAGES, {family.dump()}, pcf), pcf, root.string());
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

const ZOD_AVOICE* device_named(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

bool get_bit(const unsigned char* data, uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }
void set_bit(unsigned char* data, uint64_t bit) {
    data[bit / 8] = static_cast<unsigned char>(data[bit / 8] | (1u << (bit % 8)));
}
void flip_bit(unsigned char* data, uint64_t bit) {
    data[bit / 8] = static_cast<unsigned char>(data[bit / 8] ^ (1u << (bit % 8)));
}

struct IMAGE_SPEC {
    uint64_t bits = 2880;
    uint32_t option_reg = 0;
    uint32_t seed = 0;  // 0: all zero
    uint32_t cff_bits = CFF_BITS;
};

// An element of `device` with its image (changed by `edit` when given) and an
// empty frame list.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_of(const ZOD_AVOICE* device, const IMAGE_SPEC& spec,
                                              const std::function<void(PGMIO_BITFIELD&)>& edit = {}) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    auto* image = new PGMIO_BITFIELD("utr1es_test", spec.bits, false, spec.cff_bits, false, 0, false, 32, false);
    image->set_option_reg(spec.option_reg);
    if (spec.seed != 0) {
        std::mt19937 gen(spec.seed);
        for (uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = uint8_t(gen());
        for (uint64_t i = 0; i < (uint64_t(spec.cff_bits) + 7) / 8; ++i) image->get_cff_base_address()[i] = uint8_t(gen());
    }
    if (edit) edit(*image);
    element->set_bitfield(image);
    element->init_bv_list(0);
    return element;
}

std::vector<uint64_t> sizes_of(const PGMIO_F2P::BV_LIST& list) {
    std::vector<uint64_t> out;
    for (const PGMIO_BIT_VECTOR* v : list) out.push_back(v->get_bit_size());
    return out;
}

// The list of `n` data frames of the LX3V85 constants and a
// postamble of 296 bits: option frame, 12 CFF frames, data frames, 280 + 16.
std::vector<uint64_t> production_sizes(uint64_t n) {
    std::vector<uint64_t> out = {2280};
    out.insert(out.end(), 12, 8096);
    out.insert(out.end(), n, 2024);
    out.push_back(280);
    out.push_back(16);
    return out;
}

// ---- bit-by-bit transcriptions of the layouts

// Data frame i of an image of n frames, bit by bit: line k's rows
// from the top, its CRC at 8 + F, ones from F + 24 (the CRC's and start bits).
std::vector<unsigned char> reference_data_frame(const PGMIO_F2P& b, const PGMIO_BITFIELD& image, uint64_t i) {
    const uint64_t n = image.get_qword_bit_size() / 1440;
    const uint64_t p = PEER::p(b);
    const uint64_t f = PEER::frame_bits(b);
    const uint64_t size = PEER::padding(b) + f;
    const uint32_t* t = PEER::t(b);
    std::vector<unsigned char> frame((size + 7) / 8, 0);
    for (int k = 0; k < 8; ++k) {
        if (t[k] == 180) continue;
        uint64_t s = 0;
        for (int j = k + 1; j < 8; ++j) s += 180 - t[j];
        for (uint64_t j = 0; j < 180 - t[k]; ++j) {
            const uint64_t bit = (1440 - ((s + j) % 1440)) * n - i - 1;
            if (get_bit(image.get_base_address(), bit)) set_bit(frame.data(), 8 * (p - 179 + t[k] + j) + k);
        }
    }
    // The CRC replaces what lies there (line data when t[k] is not 0).
    const uint32_t crc = b.calculate_crc(frame.data(), 8, f, PGMIO_CRC_FRAME);
    for (uint64_t x = 0; x < 16; ++x) {
        const uint64_t bit = 8 + f + x;
        frame[bit / 8] = static_cast<unsigned char>(frame[bit / 8] & ~(1u << (bit % 8)));
        if ((crc >> x) & 1u) set_bit(frame.data(), bit);
    }
    for (uint64_t x = f + 24; x < size; ++x) set_bit(frame.data(), x);
    return frame;
}

// The twelve CFF frames of a CFF area, bit by bit.
std::vector<std::vector<unsigned char>> reference_cff_frames(const PGMIO_F2P& b, const PGMIO_BITFIELD& image) {
    const uint64_t p = PEER::p(b);
    const uint64_t size = PEER::padding(b) + PEER::frame_bits(b);
    std::vector<std::vector<bool>> lines(8, std::vector<bool>(12 * p, false));
    uint64_t a = 0;
    for (int k = 7; k >= 0; --k) {
        for (uint64_t x = 0; x < LANE_LENGTHS[k]; ++x) {
            const uint64_t bit = a + x;
            lines[k][2995 - LANE_LENGTHS[k] + x] =
                bit < image.get_cff_bit_size() && get_bit(image.get_cff_base_address(), bit);
        }
        a += LANE_LENGTHS[k];
    }
    std::vector<std::vector<unsigned char>> frames;
    for (uint64_t n = 0; n < 12; ++n) {
        std::vector<unsigned char> form((size + 7) / 8, 0);
        for (uint64_t j = 0; j < p; ++j)
            for (int k = 0; k < 8; ++k)
                if (lines[k][n * p + j]) set_bit(form.data(), 8 * (j + 1) + k);
        const uint32_t crc = b.calculate_crc(form.data(), 8, PEER::frame_bits(b), PGMIO_CRC_FRAME);
        std::vector<unsigned char> frame(4 * size / 8, 0);
        for (uint64_t i = 0; i < p; ++i)
            for (uint64_t r = 0; r < 4; ++r) frame[4 * i + 4 + r] = form[i + 1];
        for (uint64_t r = 0; r < 4; ++r) {
            frame[4 * p + 4 + r] = uint8_t(crc);
            frame[4 * p + 8 + r] = uint8_t(crc >> 8);
        }
        frames.push_back(frame);
    }
    return frames;
}

std::vector<unsigned char> bytes_of(const PGMIO_BIT_VECTOR* v) {
    return std::vector<unsigned char>(v->get_base_address(), v->get_base_address() + (v->get_bit_size() + 7) / 8);
}

// The builder the adjusted road makes.
std::unique_ptr<PGMIO_F2P> production_builder() {
    auto b = std::make_unique<PGMIO_F2P>(device_named("LX3V85"), "lx3v70b912g2es");
    b->set_device_id(3);
    return b;
}

class Utr1es : public ::testing::Test {
protected:
    void SetUp() override { cfg_test_clear(); }
    void TearDown() override { cfg_test_clear(); }
};

// ---- the road from the engineering-sample builders

// The serial and FPP builders of an engineering-sample element hand it to
// the adjusted road: the production device's frames, nothing posted, and the
// option frame filled by the production builder with device id 3.
TEST_F(Utr1es, EngineeringSampleElementThroughTheSerialAndFppBuilders) {
    for (bool fpp : {false, true}) {
        SCOPED_TRACE(fpp ? "fpp" : "serial");
        const ZOD_AVOICE* es = device_named("LX3V70B912G2ES");
        PGMIO_F2P b(es, "LX3V70B912G2ES");
        auto element = element_of(es, {.bits = 2880, .seed = 11});
        std::vector<std::string> report;
        MSG_RECORDER recorder;
        if (fpp)
            b.create_fpp_bitstream(element.get(), &report);
        else
            b.create_serial_bitstream(element.get(), &report);
        EXPECT_TRUE(recorder.records().empty());
        const PGMIO_F2P::BV_LIST& list = *element->get_bv_list(0);
        ASSERT_EQ(sizes_of(list), production_sizes(2));
        EXPECT_EQ(report.size(), 1u);

        // The option frame is the production builder's, with the stored CRC.
        auto reference = production_builder();
        PGMIO_BIT_VECTOR option(2280, false, PGMIO_GENERAL_BV_FRAME);
        reference->make_option_frame(&option, element.get(), 0xFFFFFFFFu, false, false, false, true);
        EXPECT_EQ(bytes_of(list[0]), bytes_of(&option));
        for (size_t i = 0; i < list.size(); ++i) {
            const bool postamble = i + 2 >= list.size();
            EXPECT_EQ(list[i]->get_type(), postamble ? PGMIO_POSTAMBLE : PGMIO_GENERAL_BV_FRAME) << i;
        }
        for (size_t i = 13; i < 15; ++i) EXPECT_EQ(list[i]->get_padding(), 0u) << "t = 0 leaves no ones";
    }
}

// create_bitstream of an engineering-sample element: the conversion's
// builder step succeeds where it refused with 210009 before.
TEST_F(Utr1es, CreateBitstreamOfAnEngineeringSampleElement) {
    const ZOD_AVOICE* es = device_named("LX3V70B912G2ES");
    PGMIO_F2P b(es, "LX3V70B912G2ES");
    auto element = element_of(es, {.bits = 2880, .seed = 5});
    std::vector<std::string> report;
    MSG_RECORDER recorder;
    EXPECT_TRUE(b.create_bitstream(element.get(), &report));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(sizes_of(*element->get_bv_list(0)), production_sizes(2));
    ASSERT_EQ(report.size(), 1u);
    char line[32];
    std::snprintf(line, sizeof line, "CRAM CRC = 0x%08X", element->get_bv_list_crc_value());
    EXPECT_EQ(report[0], line);
}

// The seam's production binding is the real road: true, the frames appended
// after what the list held, nothing posted.
TEST_F(Utr1es, SeamBindingRunsTheAdjustedRoad) {
    const ZOD_AVOICE* es = device_named("LX3V70B912G2ES");
    PGMIO_F2P b(es, "LX3V70B912G2ES");
    auto element = element_of(es, {.bits = 1440 * 3, .seed = 9});
    element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(8, true, PGMIO_GENERAL_BV_FRAME));
    MSG_RECORDER recorder;
    EXPECT_TRUE(pgmio_f2p_seam_dispatch(pgmio_f2p_seam().create_utr1es_adjusted_bitstream,
                                        pgmio_f2p_seam_production_create_utr1es_adjusted_bitstream, b, element.get(),
                                        nullptr));
    EXPECT_TRUE(recorder.records().empty());
    std::vector<uint64_t> want = {8};
    for (uint64_t s : production_sizes(3)) want.push_back(s);
    EXPECT_EQ(sizes_of(*element->get_bv_list(0)), want);
}

// ---- data frames

// Single image bits land on one bit of one byte of one data frame (2-frame
// image, LX3V85: line k fills bytes 71 + t[k] to 250).
TEST_F(Utr1es, ImageBitsLandOnTheirLineBytes) {
    struct CASE {
        const char* name;
        uint64_t image_bit;
        size_t frame;
        size_t byte;
        unsigned char value;
    };
    const CASE cases[] = {
        {"top row of column 1: line 7, first byte", 2879, 0, 71, 0x80},
        {"top row of column 0", 2878, 1, 71, 0x80},
        {"row 0 of column 1: line 0, byte P", 1, 0, 250, 0x01},
        {"row 0 of column 0", 0, 1, 250, 0x01},
        {"row 1260 of column 1: line 7's last row ends at byte P", 1260 * 2 + 1, 0, 250, 0x80},
        {"row 1259 of column 1: line 6's first row", 1259 * 2 + 1, 0, 71, 0x40},
    };
    auto b = production_builder();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto element = element_of(device_named("LX3V70B912G2ES"), {.bits = 2880},
                                  [&](PGMIO_BITFIELD& image) { set_bit(image.get_base_address(), c.image_bit); });
        b->create_utr1es_bitstream(element.get(), nullptr);
        const PGMIO_F2P::BV_LIST& list = *element->get_bv_list(0);
        ASSERT_EQ(list.size(), 17u);
        for (size_t f = 0; f < 2; ++f) {
            const std::vector<unsigned char> got = bytes_of(list[13 + f]);
            for (size_t byte = 0; byte <= 250; ++byte)
                EXPECT_EQ(got[byte], f == c.frame && byte == c.byte ? c.value : 0) << "frame " << f << " byte " << byte;
        }
    }
}

// Whole data frames against the bit-by-bit transcription of their layout on
// random images: LX3V85 and a device whose line 7 holds only phantom bits
// (that line gets nothing, its frame CRC sits at 8 + F inside the lines'
// bytes, the frame ends in 180 ones).
TEST_F(Utr1es, DataFramesEqualTheLayoutTranscription) {
    struct CASE {
        const char* name;
        const char* device;
        uint64_t image_bits;
    };
    const CASE cases[] = {
        {"production constants, 3 frames", "LX3V85", 1440 * 3},
        {"production constants, a partial frame left out", "LX3V85", 1440 * 2 + 700},
        {"line 7 of phantom bits", "UTRPHANTOM", 1440 * 4},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_F2P b(device_named(c.device), "lx3v70b912g2es");
        auto element = element_of(device_named("LX3V70B912G2ES"), {.bits = c.image_bits, .seed = 77});
        b.create_utr1es_bitstream(element.get(), nullptr);
        const PGMIO_F2P::BV_LIST& list = *element->get_bv_list(0);
        const uint64_t n = c.image_bits / 1440;
        ASSERT_EQ(list.size(), 1 + 12 + n + 2);
        const uint32_t ones = PEER::padding(b) - 24;
        for (uint64_t i = 0; i < n; ++i) {
            const PGMIO_BIT_VECTOR* frame = list[13 + i];
            EXPECT_EQ(frame->get_bit_size(), PEER::padding(b) + PEER::frame_bits(b));
            EXPECT_EQ(frame->get_padding(), ones);
            EXPECT_EQ(bytes_of(frame), reference_data_frame(b, *element->get_bitfield(), i)) << "frame " << i;
        }
    }
}

// ---- CFF frames

TEST_F(Utr1es, CffBitsLandOnTheirLanes) {
    struct CASE {
        const char* name;
        uint32_t cff_bit;
        size_t frame;
        size_t first_byte;
        unsigned char value;
    };
    const CASE cases[] = {
        {"first CFF bit: line 7 at bit 1543", 0, 6, 176, 0x80},
        {"last CFF bit: line 0 at bit 2994", CFF_BITS - 1, 11, 980, 0x01},
        {"line 6's first bit: lane bit 924", 1452, 3, 4 * 174 + 4, 0x40},
    };
    auto b = production_builder();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto element = element_of(device_named("LX3V70B912G2ES"), {.bits = 0},
                                  [&](PGMIO_BITFIELD& image) { set_bit(image.get_cff_base_address(), c.cff_bit); });
        b->make_utr1es_cff_frame(element.get());
        const PGMIO_F2P::BV_LIST& list = *element->get_bv_list(0);
        ASSERT_EQ(list.size(), 12u);
        for (size_t f = 0; f < 12; ++f) {
            const std::vector<unsigned char> got = bytes_of(list[f]);
            for (size_t byte = 0; byte < 4 * 250 + 4; ++byte) {
                const bool hit = f == c.frame && byte >= c.first_byte && byte < c.first_byte + 4;
                EXPECT_EQ(got[byte], hit ? c.value : 0) << "frame " << f << " byte " << byte;
            }
            // The CRC bytes read lo x 4, hi x 4.
            for (size_t r = 1; r < 4; ++r) {
                EXPECT_EQ(got[1004 + r], got[1004]);
                EXPECT_EQ(got[1008 + r], got[1008]);
            }
        }
    }
}

TEST_F(Utr1es, CffFramesEqualTheLayoutTranscription) {
    struct CASE {
        const char* name;
        uint32_t cff_bits;
    };
    // A CFF area shorter than the lanes reads 0 past its end.
    const CASE cases[] = {{"whole area", CFF_BITS}, {"short area", 3001}, {"no area", 0}};
    auto b = production_builder();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto element = element_of(device_named("LX3V70B912G2ES"), {.bits = 0, .seed = 3, .cff_bits = c.cff_bits});
        b->make_utr1es_cff_frame(element.get());
        const PGMIO_F2P::BV_LIST& list = *element->get_bv_list(0);
        const auto want = reference_cff_frames(*b, *element->get_bitfield());
        ASSERT_EQ(list.size(), 12u);
        for (size_t f = 0; f < 12; ++f) {
            EXPECT_EQ(list[f]->get_bit_size(), 8096u);
            EXPECT_EQ(list[f]->get_padding(), 0u);
            EXPECT_EQ(bytes_of(list[f]), want[f]) << "frame " << f;
        }
    }
}

// ---- CRAM CRC

// The register is the reflected CRC-32 without final inversion: crcmod's
// "jamcrc", whose check value is 0x340BC6D9. On a one-frame image (column 0,
// no RAM window) the reported CRC is "jamcrc" over data-frame bytes 1-250.
TEST_F(Utr1es, CramCrcIsJamcrcOverTheDataBytes) {
    auto b = production_builder();
    auto element = element_of(device_named("LX3V70B912G2ES"), {.bits = 1440, .seed = 21});
    std::vector<std::string> report;
    b->create_utr1es_bitstream(element.get(), &report);
    const PGMIO_F2P::BV_LIST& list = *element->get_bv_list(0);
    ASSERT_EQ(list.size(), 16u);
    const std::vector<unsigned char> frame = bytes_of(list[13]);

    test_support::TempDir dir;
    test_support::write_bytes(dir.path() / "frame.bin", std::vector<unsigned char>(frame.begin() + 1, frame.begin() + 251));
    test_support::write_text(dir.path() / "jamcrc.py",
                             "import sys, crcmod.predefined as p\n"
                             "f = p.mkCrcFun('jamcrc')\n"
                             "print('%08X %08X' % (f(b'123456789'), f(open(sys.argv[1], 'rb').read())))\n");
    int status = 0;
    const std::string output = test_support::command_output(
        "/usr/bin/python3 " + (dir.path() / "jamcrc.py").string() + " " + (dir.path() / "frame.bin").string(), status);
    ASSERT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";
    ASSERT_EQ(output.substr(0, 9), "340BC6D9 ");
    const uint32_t want = uint32_t(std::stoul(output.substr(9, 8), nullptr, 16));
    EXPECT_EQ(element->get_bv_list_crc_value(), want);
    char line[32];
    std::snprintf(line, sizeof line, "CRAM CRC = 0x%08X", want);
    EXPECT_EQ(report, std::vector<std::string>{line});

    // The register itself on "123456789" at bytes 1-9 of column 0.
    std::vector<unsigned char> check(12, 0);
    std::copy_n("123456789", 9, check.begin() + 1);
    uint32_t accumulator = 0xFFFFFFFFu;
    PEER::cram_crc(*b, check.data(), 8, 0, 72, &accumulator);
    EXPECT_EQ(accumulator, 0x340BC6D9u);
}

// The rows of column 1's embedded-RAM windows (100-107, 600-607) count as 0:
// image bits there change the data frame but not the CRC; the same rows of
// column 0 change it. Frame i reads column N - 1 - i.
TEST_F(Utr1es, EmbeddedRamRowsOfColumnOneDoNotChangeTheCramCrc) {
    auto b = production_builder();
    auto crc_of = [&](const std::vector<uint64_t>& flips, uint32_t& crc, std::vector<unsigned char>& frame0) {
        auto element = element_of(device_named("LX3V70B912G2ES"), {.bits = 2880, .seed = 4}, [&](PGMIO_BITFIELD& image) {
            for (uint64_t bit : flips) flip_bit(image.get_base_address(), bit);
        });
        b->create_utr1es_bitstream(element.get(), nullptr);
        crc = element->get_bv_list_crc_value();
        frame0 = bytes_of((*element->get_bv_list(0))[13]);
    };
    // Line k, byte 71 + j holds image row 1439 - 180 (7 - k) - j of the
    // frame's column and CRC row (k + 1) x 250 - 71 - j: CRC rows 100-107
    // are line 0's bytes 143-150 (j 72-79), rows 600-607 line 2's.
    auto image_bit = [](int k, uint64_t j, uint64_t column) { return (1439 - 180 * (7 - k) - j) * 2 + column; };
    std::vector<uint64_t> in_windows;
    std::vector<uint64_t> same_rows_column0;
    for (uint64_t j = 72; j < 80; ++j)
        for (int k : {0, 2}) {
            in_windows.push_back(image_bit(k, j, 1));
            same_rows_column0.push_back(image_bit(k, j, 0));
        }
    uint32_t base = 0, windows = 0, column0 = 0, outside = 0;
    std::vector<unsigned char> base_frame, windows_frame, frame;
    crc_of({}, base, base_frame);
    crc_of(in_windows, windows, windows_frame);
    EXPECT_NE(windows_frame, base_frame);
    EXPECT_EQ(windows, base);
    crc_of(same_rows_column0, column0, frame);
    EXPECT_NE(column0, base);
    crc_of({image_bit(0, 80, 1)}, outside, frame);  // row 99 of column 1
    EXPECT_NE(outside, base);
}

// When no CRC is accumulated 0xFFFFFFFF is stored and nothing reported; the
// forced value replaces an accumulated one.
TEST_F(Utr1es, StoredAndReportedCramCrc) {
    struct CASE {
        const char* name;
        uint64_t image_bits;
        uint32_t option_reg;
        const char* force;  // null: unset
        bool accumulated;   // the stored CRC is the accumulated one
        uint32_t stored;    // otherwise
        bool reported;
    };
    const CASE cases[] = {
        {"accumulated", 2880, 0, nullptr, true, 0, true},
        {"below 1440 bits: no data frames", 1439, 0, nullptr, false, 0xFFFFFFFFu, false},
        {"below 1440 bits, forced", 1439, 0, "1A2B", false, 0xFFFFFFFFu, false},
        {"option-register bit 9", 2880, 1u << 9, nullptr, false, 0xFFFFFFFFu, false},
        {"option-register bit 9, forced", 2880, 1u << 9, "1A2B", false, 0xFFFFFFFFu, false},
        {"other option bits", 2880, 0xFFFFFDFFu, nullptr, true, 0, true},
        {"forced", 2880, 0, "1A2B", false, 0x00001A2Bu, true},
        {"forced junk", 2880, 0, "xyz", false, 0, true},
    };
    auto b = production_builder();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        uint32_t accumulated = 0;
        {
            auto plain = element_of(device_named("LX3V70B912G2ES"), {.bits = c.image_bits, .seed = 8});
            b->create_utr1es_bitstream(plain.get(), nullptr);
            accumulated = plain->get_bv_list_crc_value();
        }
        if (c.force) cfg_test_set_value("pgm_force_cram_crc", c.force);
        auto element = element_of(device_named("LX3V70B912G2ES"),
                                  {.bits = c.image_bits, .option_reg = c.option_reg, .seed = 8});
        std::vector<std::string> report;
        b->create_utr1es_bitstream(element.get(), &report);
        const uint32_t stored = c.accumulated ? accumulated : c.stored;
        EXPECT_EQ(element->get_bv_list_crc_value(), stored);
        char line[32];
        std::snprintf(line, sizeof line, "CRAM CRC = 0x%08X", stored);
        EXPECT_EQ(report, c.reported ? std::vector<std::string>{line} : std::vector<std::string>{});
        EXPECT_EQ(element->get_bv_list(0)->size(), 13 + c.image_bits / 1440 + 2);
    }
}

// ---- postamble

TEST_F(Utr1es, PostambleAroundThePadBytes) {
    struct CASE {
        const char* name;
        uint32_t postamble;
        const char* pad_bytes;  // null: unset
        std::vector<uint64_t> sizes;
    };
    const CASE cases[] = {
        {"production device", 296, nullptr, {280, 16}},
        {"48 bits", 48, nullptr, {32, 16}},
        {"48 bits and 2 pad bytes", 48, "2", {32, 16, 16}},
        {"10 bits", 10, nullptr, {10}},
        {"10 bits and 1 pad byte", 10, "1", {8, 10}},
        {"16 bits", 16, nullptr, {16}},
        {"none", 0, nullptr, {}},
        {"negative pad bytes", 48, "-3", {32, 16}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.pad_bytes) cfg_test_set_value("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", c.pad_bytes);
        auto b = production_builder();
        if (c.postamble != 296) PEER::set_postamble(*b, c.postamble);
        EXPECT_EQ(PEER::postamble(*b), c.postamble);
        auto element = element_of(device_named("LX3V70B912G2ES"), {.bits = 1440});
        b->create_utr1es_bitstream(element.get(), nullptr);
        const PGMIO_F2P::BV_LIST& list = *element->get_bv_list(0);
        ASSERT_EQ(list.size(), 14 + c.sizes.size());
        const PGMIO_F2P::BV_LIST tail(list.begin() + 14, list.end());
        EXPECT_EQ(sizes_of(tail), c.sizes);
        for (const PGMIO_BIT_VECTOR* v : tail) {
            EXPECT_EQ(v->get_type(), PGMIO_POSTAMBLE);
            const std::vector<unsigned char> bytes = bytes_of(v);
            for (uint64_t x = 0; x < v->get_bit_size(); ++x) ASSERT_TRUE(get_bit(bytes.data(), x)) << x;
        }
    }
}

// ---- broken invariants

TEST_F(Utr1es, BrokenInvariantsStop) {
    auto b = production_builder();
    PGM_CHAIN_ELEMENT no_list(device_named("LX3V70B912G2ES"));
    EXPECT_EQ(test_support::internal_error([&] { b->create_utr1es_bitstream(&no_list, nullptr); }),
              "bit_vector_list != NULL");
    EXPECT_EQ(test_support::internal_error([&] { b->make_utr1es_cff_frame(&no_list); }), "bit_vector_list != NULL");
}

// A database whose parts list lost the production device stops the adjusted
// road with an internal error naming it, before anything is appended.
TEST_F(Utr1es, MissingProductionDeviceStopsNamingIt) {
    const fs::path parts = fs::path(std::getenv("VELLUM_DEVICEDB")) / "programmer" / "pgm_parts.txt";
    const std::string original = test_support::read_text(parts);
    std::string edited;
    size_t pos = 0;
    int dropped = 0;
    while (pos < original.size()) {
        size_t end = original.find('\n', pos);
        end = end == std::string::npos ? original.size() : end + 1;
        const std::string line = original.substr(pos, end - pos);
        if (line.rfind("LX3V85", 0) == 0 || line.rfind("\"LX3V85\"", 0) == 0)
            ++dropped;
        else
            edited += line;
        pos = end;
    }
    ASSERT_EQ(dropped, 1) << original;
    test_support::write_text(parts, edited);
    ZOD_AVOICE_INDEX::unload();
    {
        ASSERT_EQ(ZOD_AVOICE_INDEX::lookup_device("LX3V85"), nullptr);
        const ZOD_AVOICE* es = device_named("LX3V70B912G2ES");
        PGMIO_F2P b(es, "LX3V70B912G2ES");
        auto element = element_of(es, {.bits = 2880});
        EXPECT_EQ(test_support::internal_error([&] { b.create_utr1es_adjusted_bitstream(element.get(), nullptr); }),
                  "lx3v85 device != NULL");
        EXPECT_TRUE(element->get_bv_list(0)->empty());
    }
    test_support::write_text(parts, original);
    ZOD_AVOICE_INDEX::unload();
    EXPECT_NE(ZOD_AVOICE_INDEX::lookup_device("LX3V85"), nullptr);
}

}  // namespace

}  // namespace f2p_utr1es_test
