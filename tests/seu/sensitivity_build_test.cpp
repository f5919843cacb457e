// Building a control-record device's tables (frame order, bit offsets,
// offset maps, sizes and the report) and a design's sensitivity data on the
// worked 8 x 4 scheme, byte for byte in the tagged and revision-1 layouts,
// with the refusals of masks that do not cover the grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles.h"
#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "support/devicedb_root_environment.h"
#include "support/file_environment.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "seu/seu_fixture.h"

namespace sensitivity_build_test {

namespace {

using RECT = PGMIO_SENSITIVITY_RECT;
using BYTES = std::vector<uint8_t>;

using seu_fixture::rect;
using seu_fixture::worked_scheme;

// Two devices: family 11 has the larger header (trait 45), family 6 not.
class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
protected:
    void build(const std::filesystem::path& root) override {
        std::filesystem::create_directories(root / "programmer");
        std::filesystem::create_directories(root / "platform");
        std::string parts;
        const struct {
            const char* name;
            int die;
            int family;
        } devices[] = {{"TW1", 4201, 11}, {"TW2", 4202, 6}};
        std::string dies;
        for (const auto& d : devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = d.die;
            e.family = d.family;
            e.user_family = d.family;
            e.idcodes = {{"0x0" + std::to_string(d.die) + "0DD", "0x0FFFFFFF"}};
            parts += device_fixture::parts_line(e);
            if (!dies.empty()) dies += ",\n";
            dies += "{\"value\": " + std::to_string(d.die) + ", \"family\": " + std::to_string(d.family) +
                    ", \"name\": \"" + d.name + "\", \"devinfo\": {}}";
        }
        test_support::write_text(root / "programmer" / "pgm_parts.txt", parts);
        test_support::write_text(
            root / "platform" / "devicedb.json",
            "{\"families\": [{\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}},\n"
            "{\"value\": 11, \"name\": \"SELTROVE\", \"traits\": [45], \"devinfo\": {}},\n"
            "{\"value\": 6, \"name\": \"DUNMIREL\", \"traits\": [], \"devinfo\": {}}],\n"
            "\"dies\": [" + dies + "],\n\"packages\": [], \"parts\": []}\n");
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);


// One control record with frame constants of bus width w, p words per line
// and the given padding per line.
std::vector<PGMIO_PCF_FILE_INFO*> records(uint32_t w, uint32_t p, std::vector<uint32_t> pads = {}) {
    auto* record = new PGMIO_PCF_FILE_INFO;
    PGMIO_F2P_CONSTANTS f2p(8, 0x100, p, "", 4, 32, w);
    for (uint32_t j = 0; j < pads.size(); ++j) f2p.set_parallel_padding_data(j, pads[j]);
    record->set_f2p_constants(&f2p);
    return {record};
}

struct RECORDS {
    explicit RECORDS(std::vector<PGMIO_PCF_FILE_INFO*> r) : list(std::move(r)) {}
    ~RECORDS() {
        for (PGMIO_PCF_FILE_INFO* r : list) delete r;
    }
    std::vector<PGMIO_PCF_FILE_INFO*> list;
};

std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> built(PGMIO_SENSITIVITY_SCHEME* scheme, uint32_t w, uint32_t p,
                                                        std::vector<uint32_t> pads, int family,
                                                        std::string* report = nullptr) {
    auto d = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_PCF>(scheme);
    RECORDS r(records(w, p, std::move(pads)));
    testing::internal::CaptureStdout();
    d->create_sensitivity_definition(r.list, family);
    const std::string out = testing::internal::GetCapturedStdout();
    if (report) *report = out;
    return d;
}

PGMIO_SENSITIVITY_SCHEME* grid(uint32_t rows, uint32_t cols, std::vector<RECT> skips = {}) {
    auto* s = new PGMIO_SENSITIVITY_SCHEME;
    s->m_rows = rows;
    s->m_cols = cols;
    s->m_skip_columns = std::move(skips);
    return s;
}

class SensitivityBuild : public test_support::SettingsFixture {};

TEST_F(SensitivityBuild, WorkedDeviceTablesAndReport) {
    std::string report;
    auto d = built(worked_scheme(), 8, 1, {}, 11, &report);
    EXPECT_EQ(d->m_frames, 4u);
    EXPECT_EQ(d->m_frame_bits, 24u);
    EXPECT_EQ(d->m_badd_to_asd_frame, (std::vector<uint32_t>{3, 2, 1, 0}));
    EXPECT_EQ(d->m_badd_to_data_offset, (std::vector<int32_t>{0, 1, 2, 0}));
    EXPECT_EQ(d->m_badd_to_offset_map, (std::vector<int32_t>{0, 1, 1, 0}));
    EXPECT_EQ(d->m_bdata_to_boffset, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    std::vector<int32_t> map0(24, 0);
    map0[0] = map0[1] = 1;
    std::vector<int32_t> map1 = map0;
    map1[4] = map1[5] = 2;
    map1[7] = 3;
    EXPECT_EQ(d->m_offset_map, (std::vector<std::vector<int32_t>>{map0, map1}));
    EXPECT_EQ(d->m_offset_map_entries, (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(d->m_sensitivity_data_bytes, 3u);
    EXPECT_EQ(d->m_total_asd_data_size, 1216u);
    EXPECT_EQ(d->check_tables(), "");
    EXPECT_EQ(report,
              "   Compressed 4 frames to 3\n"
              "   Built 2 offset maps\n"
              "   Header size:           256 bits\n"
              "   Frame info size:       128 bits\n"
              "   Offset map size:       768 bits\n"
              "   Sensitivity data size: 24 bits\n"
              "   Total ASD data size:   1216 bits\n"
              "   CRAM size:             32 bits\n"
              "   Compression            -3700.0%\n");
    // Without the family trait: the 160-bit header and no extra word.
    auto plain = built(worked_scheme(), 8, 1, {}, 6);
    EXPECT_EQ(plain->m_header_bits, 160u);
    EXPECT_EQ(plain->m_total_asd_data_size, 32u + 128 + 160 + 768);
}

TEST_F(SensitivityBuild, FrameOrder) {
    struct CASE {
        const char* name;
        uint32_t width;
        std::vector<RECT> skips;
        std::vector<uint32_t> order;
        uint32_t frames, skipped;
    };
    const uint32_t FF = 0xFFFFFFFF;
    const CASE cases[] = {
        {"8-bit, no skip", 8, {}, {5, 4, 3, 2, 1, 0}, 6, 0},
        {"8-bit, columns 2 and 3 skipped", 8, {rect(0, 2, 0, 3)}, {5, 4, FF, FF, 1, 0}, 6, 2},
        {"32-bit, columns 2 and 3 skipped", 32, {rect(0, 2, 0, 3)}, {0, 1, FF, FF, 2, 3}, 4, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = built(grid(32, 6, c.skips), c.width, 2, {}, 6);
        EXPECT_EQ(d->m_badd_to_asd_frame, c.order);
        EXPECT_EQ(d->m_frames, c.frames);
        EXPECT_EQ(d->m_num_skip_frames, c.skipped);
    }
}

TEST_F(SensitivityBuild, BitOffsetsOverTheBus) {
    // 8-bit bus, 3 words per line, line 0 padded by one: data rows fill each
    // line from its top word down, then the 16 header rows.
    std::vector<uint32_t> eight = {16, 8};
    for (uint32_t j = 1; j < 8; ++j) eight.insert(eight.end(), {16 + j, 8 + j, j});
    for (uint32_t line = 0; line < 8; ++line) eight.insert(eight.end(), {32 + line, 24 + line});
    std::vector<uint32_t> pads8(8, 0);
    pads8[0] = 1;
    auto d8 = built(grid(39, 1), 8, 3, pads8, 6);
    EXPECT_EQ(d8->m_frame_bits, 40u);
    EXPECT_EQ(d8->m_bdata_to_boffset, eight);

    // 32-bit bus, 2 words per line, line 31 padded by one: the 32 header
    // rows first, then the lines from 31 down, each from its padding up.
    std::vector<uint32_t> wide;
    for (uint32_t k = 0; k < 32; ++k) wide.push_back(64 + k);
    wide.push_back(63);
    for (int j = 30; j >= 0; --j) wide.insert(wide.end(), {uint32_t(j), uint32_t(32 + j)});
    std::vector<uint32_t> pads32(32, 0);
    pads32[31] = 1;
    auto d32 = built(grid(95, 1), 32, 2, pads32, 6);
    EXPECT_EQ(d32->m_frame_bits, 96u);
    EXPECT_EQ(d32->m_bdata_to_boffset, wide);
}

TEST_F(SensitivityBuild, OffsetMapsShareListsAndMaps) {
    // Columns 0 and 1 share one always rectangle (one list); column 2's list
    // differs but draws the same map as column 3's; in column 3 a rectangle
    // starting inside the rows already covered adds nothing.
    auto* s = grid(8, 4);
    s->m_always_rects = {rect(0, 0, 1, 1), rect(2, 2, 3, 2), rect(2, 3, 3, 3), rect(3, 3, 5, 3)};
    auto d = built(s, 8, 1, {}, 6);
    EXPECT_EQ(d->m_badd_to_data_offset, (std::vector<int32_t>{0, 0, 1, 2}));
    EXPECT_EQ(d->m_badd_to_offset_map, (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(d->m_offset_map_entries, (std::vector<uint32_t>{2, 2}));
    // Data 0 and 1 add (1 + 8) / 8 each; data 2 reuses map 1: (2 + 7) / 8.
    EXPECT_EQ(d->m_sensitivity_data_bytes, 3u);
}

// ---- a control-file device's tables ------------------------------------------------

constexpr uint32_t NONE = 0xFFFFFFFF;

// A 3 x 4 grid with horizontal frames (rows are addresses): row 0 always
// sensitive, row 2 a rectangle over columns 1-2; row 1 has no frame and
// column 1 no bit offset.
struct NPCF_CASE {
    std::map<uint32_t, uint32_t> uints{{5, 3}, {6, 4}};
    std::map<uint32_t, bool> booleans{{54, false}};
    std::vector<NPCF_ARGUMENT> arguments{
        NPCF_ARGUMENT(13, NPCF_DEVICE_ARGUMENT_GROUP, 3, {{2, NONE, 0}}),
        NPCF_ARGUMENT(20, NPCF_DEVICE_ARGUMENT_GROUP, 4, {{5, NONE, 1, 0}})};
    bool has_arguments = true;
    std::vector<RECT> always{rect(0, 0, 0, 3), rect(2, 1, 2, 2)};
    int family = 11;

    NPCF_DEVICE_INFO info() const { return NPCF_DEVICE_INFO(uints, booleans, arguments, has_arguments); }
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> definition() const {
        auto* s = grid(3, 4);
        s->m_always_rects = always;
        return std::make_unique<PGMIO_SENSITIVITY_DEFINITION_NPCF>(s);
    }
};

TEST_F(SensitivityBuild, ControlFileDeviceTablesAndReport) {
    const NPCF_CASE c;
    auto d = c.definition();
    testing::internal::CaptureStdout();
    d->create_sensitivity_definition(c.info(), c.family);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d->m_horisontal_frames);
    EXPECT_EQ(d->m_badd_to_asd_frame, (std::vector<uint32_t>{2, NONE, 0}));
    EXPECT_EQ(d->m_frames, 3u);
    EXPECT_EQ(d->m_frame_bits, 6u);
    // Row 0: columns 0, 2 and 3 land on offsets 5, 1 and 0; column 1 has no
    // offset, so row 2 marks only offset 1. Row 1 has no frame.
    EXPECT_EQ(d->m_offset_map, (std::vector<std::vector<int32_t>>{{1, 1, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 0}}));
    EXPECT_EQ(d->m_badd_to_offset_map, (std::vector<int32_t>{0, -1, 1}));
    EXPECT_EQ(d->m_badd_to_data_offset, (std::vector<int32_t>{0, -1, 1}));
    EXPECT_EQ(d->m_sensitivity_data_bytes, 2u);
    EXPECT_EQ(d->m_header_bits, 256u);
    EXPECT_EQ(d->m_frame_info_bits, 144u);
    EXPECT_EQ(d->m_total_asd_data_size, 192u + 32 + 160 + 288);
    EXPECT_EQ(report,
              "        compressed 3 frames to 2\n"
              "        built 2 offset maps\n"
              "        header size:           256 bits\n"
              "        frame info size:       144 bits\n"
              "        offset map size:       192 bits\n"
              "        sensitivity data size: 16 bits\n"
              "        total ASD data size:   672 bits\n"
              "        cRAM size:             12 bits\n"
              "        compression            -5500.0%\n");

    // Vertical frames: columns are addresses, rows data bits.
    NPCF_CASE v;
    v.booleans[54] = true;
    v.uints = {{5, 4}, {6, 3}};
    v.arguments = {NPCF_ARGUMENT(13, NPCF_DEVICE_ARGUMENT_GROUP, 4, {{0, 1, 2, 3}}),
                   NPCF_ARGUMENT(20, NPCF_DEVICE_ARGUMENT_GROUP, 3, {{0, 1, 2}})};
    auto dv = v.definition();
    testing::internal::CaptureStdout();
    dv->create_sensitivity_definition(v.info(), v.family);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(dv->m_horisontal_frames);
    EXPECT_EQ(dv->m_frames, 4u);
    EXPECT_EQ(dv->m_frame_bits, 3u);
    EXPECT_EQ(dv->m_offset_map[dv->m_badd_to_offset_map[1]], (std::vector<int32_t>{1, 0, 2}));
}

TEST_F(SensitivityBuild, ControlFileDeviceDataThatDoesNotMatchStops) {
    struct CASE {
        const char* name;
        std::function<void(NPCF_CASE&)> change;
        const char* stop;
    };
    const char* const bad_badd = "sof2edcrc_arg_list.size() == 1 && arg_width == badd_width";
    const char* const bad_bdata = "sof2edcrc_arg_list.size() == 1 && arg_width == bdata_width";
    const CASE cases[] = {
        {"address width unset", [](NPCF_CASE& c) { c.uints.erase(5); }, "badd_width == get_badd_width()"},
        {"vertical register, row count as width", [](NPCF_CASE& c) { c.booleans[54] = true; },
         "badd_width == get_badd_width()"},
        {"data width differs", [](NPCF_CASE& c) { c.uints[6] = 5; }, "bdata_width == get_bdata_width()"},
        {"no argument list", [](NPCF_CASE& c) { c.has_arguments = false; },
         "arg_list != NULL && arg_list->size() > 0"},
        {"empty argument list", [](NPCF_CASE& c) { c.arguments.clear(); },
         "arg_list != NULL && arg_list->size() > 0"},
        {"frame list of another width",
         [](NPCF_CASE& c) { c.arguments[0] = NPCF_ARGUMENT(13, NPCF_DEVICE_ARGUMENT_GROUP, 2, {{0, 1}}); }, bad_badd},
        {"two frame lists",
         [](NPCF_CASE& c) { c.arguments[0] = NPCF_ARGUMENT(13, NPCF_DEVICE_ARGUMENT_GROUP, 3, {{0, 1, 2}, {0, 1, 2}}); },
         bad_badd},
        {"frame list in another group",
         [](NPCF_CASE& c) { c.arguments[0] = NPCF_ARGUMENT(13, 7, 3, {{0, 1, 2}}); }, bad_badd},
        {"no offset list", [](NPCF_CASE& c) { c.arguments.pop_back(); }, bad_bdata},
        {"offset list shorter than its width",
         [](NPCF_CASE& c) { c.arguments[1] = NPCF_ARGUMENT(20, NPCF_DEVICE_ARGUMENT_GROUP, 4, {{0, 1}}); }, bad_bdata},
        {"rectangle past the data bits", [](NPCF_CASE& c) { c.always.push_back(rect(2, 3, 2, 4)); },
         "bdata < bdata_width"},
        {"family without trait 45", [](NPCF_CASE& c) { c.family = 6; },
         "Advanced Sensitivity detection is not supported for the family"},
        {"no family", [](NPCF_CASE& c) { c.family = 0; },
         "family_enum!=DEV_FAMILY_INVALID && family_enum<DEV_FAMILY_MAX"},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.name);
        NPCF_CASE c;
        k.change(c);
        auto d = c.definition();
        testing::internal::CaptureStdout();
        const std::string stop = test_support::internal_error([&] { d->create_sensitivity_definition(c.info(), c.family); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(stop, k.stop);
    }
}

// ---- ASD data on the worked device ---------------------------------------------------

const BYTES k_use = seu_fixture::k_worked_use;

const char k_smhcheck[] = VELLUM_SOURCE_DIR "/tools/smhcheck.py";

// The outside checker accepts the section.
void expect_checked(const BYTES& b) {
    std::string out;
    EXPECT_EQ(seu_fixture::smhcheck(k_smhcheck, b, &out), 0) << out;
}

class SensitivityData1 : public test_support::SettingsFixture {
protected:
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> definition(const char* device) {
        auto d = built(worked_scheme(), 8, 1, {}, 11);
        d->m_device = ZOD_AVOICE_INDEX::lookup_device(device);
        EXPECT_NE(d->m_device, nullptr);
        return d;
    }
    static std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> map_data(const BYTES& use) {
        return std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA>(pgmio_create_sensitivity_map_data_pcf(use));
    }
    static BYTES bytes(const PGMIO_SENSITIVITY_MAP_DATA& m) {
        return m.get_smh_bytes() ? BYTES(m.get_smh_bytes(), m.get_smh_bytes() + m.get_smh_size()) : BYTES();
    }
};

TEST_F(SensitivityData1, TaggedSectionIsByteExact) {
    auto d = definition("TW1");
    auto m = map_data(k_use);
    MSG_RECORDER recorder;
    ASSERT_TRUE(d->create_asd_data(m.get(), 0xA1B2C3D4u));
    const BYTES want = seu_fixture::worked_tagged_section(0xA1B2C3D4u);
    EXPECT_EQ(bytes(*m), want);
    expect_checked(want);
    EXPECT_EQ(m->get_bit_tag_size(), 1u);
    EXPECT_EQ(test_support::message_lines(recorder),
              (std::vector<std::string>{"I 210109 Advanced SEU Detection data size is 152 bytes",
                                        "I 210110 Device has 34% critical bits"}));
    // A second build on the same map data gives the same bytes.
    ASSERT_TRUE(d->create_asd_data(m.get(), 0xA1B2C3D4u));
    EXPECT_EQ(bytes(*m), want);
}

TEST_F(SensitivityData1, RevisionOneWithoutTheTraitOrOnRequest) {
    const BYTES want = seu_fixture::worked_revision1_section();
    expect_checked(want);
    {
        auto d = definition("TW2");
        auto m = map_data(k_use);
        ASSERT_TRUE(d->create_asd_data(m.get(), 0x12345678u));
        EXPECT_EQ(bytes(*m), want);
    }
    {
        cfg_test_set_value("pgmio_asd_force_smh_rev1", "on");
        auto d = definition("TW1");
        auto m = map_data(k_use);
        ASSERT_TRUE(d->create_asd_data(m.get(), 0x12345678u));
        EXPECT_EQ(bytes(*m), want);
    }
}

// The worked section as a ".smh" file passes the outside checker, which
// refuses the planted faults for the reason planted.
TEST_F(SensitivityData1, TheOutsideCheckerRefusesPlantedFaults) {
    auto d = definition("TW1");
    auto m = map_data(k_use);
    ASSERT_TRUE(d->create_asd_data(m.get(), 0u));
    const BYTES good = bytes(*m);
    ASSERT_EQ(good.size(), 152u);
    test_support::TempDir dir;
    ASSERT_TRUE(pgmio_write_smh_hex_file(FIO_PATH((dir / "w.sof").string()), m->get_smh_bytes(), m->get_smh_size()));
    std::string out;
    EXPECT_EQ(seu_fixture::smhcheck_file(k_smhcheck, dir / "w.smh", &out), 0) << out;
    EXPECT_EQ(out, "tagged 12: 4 frames, 2 offset maps, width 1, 1 tags, 4 data bytes\n");

    // A hex file cut before its end record.
    const std::string text = test_support::read_text(dir / "w.smh");
    test_support::write_text(dir / "cut.smh", text.substr(0, text.rfind(":")));
    EXPECT_EQ(seu_fixture::smhcheck_file(k_smhcheck, dir / "cut.smh", &out), 1);
    EXPECT_NE(out.find("no end record"), std::string::npos) << out;

    struct CASE {
        const char* name;
        size_t at;        // byte changed, or the length kept when `cut`
        uint8_t value;
        bool cut;
        const char* reason;
    };
    const CASE cases[] = {
        {"bad magic", 3, 0x13, false, "bad magic"},
        {"data offset past the end", 13, 0x01, false, "past the end of the file"},
        {"map number out of range", 36, 2, false, "offset map 2 of 2"},
        {"data block past the section", 37, 4, false, "past the sensitivity data"},
        {"tag without region set", 148, 0, false, "no tag"},
        {"bit outside every tag position", 145, 0x1E, false, "no tag position"},
        {"tag width 3", 20, 3, false, "tag width 3"},
        {"cut in the tag map", 150, 0, true, "tag map at 148"},
        {"cut in the header", 16, 0, true, "shorter than"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BYTES bad = good;
        if (c.cut)
            bad.resize(c.at);
        else
            bad[c.at] = c.value;
        EXPECT_EQ(seu_fixture::smhcheck(k_smhcheck, bad, &out), 1);
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }
}

TEST_F(SensitivityData1, MasksShorterThanTheGridAreRefused) {
    auto d = definition("TW1");
    auto m = map_data(BYTES{0x00, 0x02});
    MSG_RECORDER recorder;
    EXPECT_FALSE(d->create_asd_data(m.get(), 0u));
    EXPECT_EQ(m->get_smh_bytes(), nullptr);
    EXPECT_EQ(test_support::message_lines(recorder),
              std::vector<std::string>{"E 210111 The SRAM Object File (.sof) you selected does not contain "
                                       "Advanced SEU Detection data."});
}

TEST_F(SensitivityData1, ADefinitionWithoutDeviceCannotChooseItsScribe) {
    auto d = definition("TW1");
    d->m_device = nullptr;
    auto m = map_data(k_use);
    EXPECT_EQ(test_support::internal_error([&] { d->create_asd_data(m.get(), 0u); }), "m_device");
}

}  // namespace

}  // namespace sensitivity_build_test
