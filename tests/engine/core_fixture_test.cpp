// The frame builder's construction on devices of a test-only database root:
// the device data it stops on (a control-block width of 16, a family outside
// the count table, phantom bits that do not fill the parallel frame, missing
// frame constants or control files) and the frame padding of a width-8 family
// without phantom bits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/devicedb_root_environment.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace {
struct FIXTURE_TEST_TAG {};
}  // namespace

template <>
struct PGMIO_F2P_PEER<FIXTURE_TEST_TAG> {
    static uint32_t padding(const PGMIO_F2P& b) { return b.m_frame_padding_bits; }
    static uint32_t phantom(const PGMIO_F2P& b) { return b.m_n_phantom_bits; }
    static uint32_t postamble(const PGMIO_F2P& b) { return b.m_num_device_postamble_bits; }
};

namespace core_fixture_test {

namespace {

using PEER = PGMIO_F2P_PEER<FIXTURE_TEST_TAG>;

// One fixture device: its frame constants (none when n_frames is 0) or, for
// a generator device, its family control file.
struct FX {
    const char* name;
    int32_t die;
    int32_t family;
    uint32_t frame_bits = 0;
    uint32_t n_frames = 0;
    uint32_t width = 8;
    uint32_t parallel_frame_size = 0;
    uint32_t phantom_per_line = 0;
    const char* family_pcf = nullptr;  // generator devices: "<name>_family"
    bool option_bits_in_block = false;
};

const FX k_devices[] = {
    {"FXW16", 3001, 1, 32, 2, 16, 2},
    {"FX1000", 3002, 6, 1000, 1, 8, 125},
    {"FXOVANTH", 3003, 12, 32, 2, 8, 4},
    {"FXPHANTOM", 3004, 6, 40, 2, 8, 6, 2},       // needs 8 phantom bits, has 16
    {"FXPHANTOME", 3005, 7, 40, 2, 8, 6, 1},      // needs 24 (EDCRC bits), has 8
    {"FXNOF2P", 3006, 6},
    {"FXGEN16", 3007, 49, 0, 0, 8, 0, 0, "fx16_family", true},
    {"FXGENNONE", 3008, 49, 0, 0, 8, 0, 0, "fxmissing_family", true},
    {"FXGENNOBLOCK", 3009, 49, 0, 0, 8, 0, 0, "fxnoblock_family", true},
    {"FXGENUNFLAGGED", 3010, 49, 0, 0, 8, 0, 0, "fx32_family", false},
    {"FXGEN32", 3011, 49, 0, 0, 8, 0, 0, "fx32_family", true},
};

// Family control files: width 16 with an option block; width 32 with one;
// width 32 without.
const char* const k_npcf = R"("npcf": [
  {"name": "fx16_family", "cb_width": 16, "blocks": [
    {"type": 33, "length": 2, "add_one_word": false, "dyn_data": [
      {"kind": 10, "xflip": true, "total_bits": 32, "ob_datas": [{"type": 41, "bit_index": 0, "bit_offset": 0, "n_bits": 1}]}]}]},
  {"name": "fx32_family", "cb_width": 32, "blocks": [
    {"type": 6, "length": 4, "add_one_word": false, "dyn_data": []},
    {"type": 33, "length": 2, "add_one_word": false, "dyn_data": [
      {"kind": 10, "xflip": true, "total_bits": 64, "ob_datas": [{"type": 51, "bit_index": 3, "bit_offset": 0, "n_bits": 32}]}]}]},
  {"name": "fxnoblock_family", "cb_width": 32, "blocks": [
    {"type": 6, "length": 4, "add_one_word": false, "dyn_data": []}]}
])";

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
public:
    void SetUp() override {
        DEVICEDB_ROOT_ENVIRONMENT::SetUp();
        for (const FX& d : k_devices) {
            // The record keeps copies of what it is given.
            auto* record = new PGMIO_PCF_FILE_INFO;
            PGMIO_JTAG_CONSTANTS jtag(4, 0, 0, nullptr, 0);
            record->set_jtag_constants(&jtag);
            if (d.n_frames != 0) {
                PGMIO_F2P_CONSTANTS constants(d.frame_bits, 0x100 + uint32_t(d.die % 100), d.parallel_frame_size, "",
                                              d.n_frames, d.frame_bits * d.n_frames, d.width);
                for (uint32_t k = 0; k < d.width; ++k) constants.set_parallel_padding_data(k, d.phantom_per_line);
                record->set_f2p_constants(&constants);
            }
            device_fixture::store_pcf_records(lower(d.name), {record});
        }
    }

protected:
    static std::string lower(std::string text) {
        for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    void build(const std::filesystem::path& root) override {
        std::filesystem::create_directories(root / "programmer");
        std::filesystem::create_directories(root / "platform");
        std::string parts;
        std::string dies;
        std::string families = R"({"value": 74, "name": "GENERIC", "devinfo": {}})";
        for (const FX& d : k_devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = d.die;
            e.family = d.family;
            e.user_family = d.family;
            e.pcf = lower(d.name) + (d.family_pcf ? std::string(":") + d.family_pcf : std::string());
            e.idcodes = {{"0x0" + std::to_string(d.die) + "0DD", "0x0FFFFFFF"}};
            parts += device_fixture::parts_line(e);
            if (!dies.empty()) dies += ",\n";
            dies += "{\"value\": " + std::to_string(d.die) + ", \"family\": " + std::to_string(d.family) +
                    ", \"name\": \"" + d.name + "\", \"devinfo\": {\"fbgen_option_bits_in_block\": " +
                    (d.option_bits_in_block ? "true" : "false") + "}}";
        }
        test_support::write_text(root / "programmer" / "pgm_parts.txt", parts);
        test_support::write_text(root / "platform" / "devicedb.json",
                                 "{\"families\": [" + families + "],\n\"dies\": [" + dies +
                                     "],\n\"packages\": [], \"parts\": [],\n" + k_npcf + "}\n");
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

std::string stop_of(const char* name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return test_support::internal_error([&] { PGMIO_F2P builder(device, name); });
}

// Device data the frame builder cannot build from stops it with the check
// that failed.
TEST(F2pCoreFixture, DeviceDataItStopsOn) {
    struct CASE {
        const char* device;
        const char* text;
    };
    const CASE cases[] = {
        {"FXW16", "Illegal control block data width"},
        {"FXGEN16", "m_cb_data_width == 8 || m_cb_data_width == 32"},
        {"FXOVANTH", "Unsupported family"},
        {"FXPHANTOM", "m_n_phantom_bits == ((m_parallel_frame_size * m_cb_data_width) - m_frame_bits)"},
        {"FXPHANTOME",
         "m_n_phantom_bits == ((m_parallel_frame_size * m_cb_data_width) - m_frame_bits + m_n_edcrc_bits)"},
        {"FXNOF2P", "f2p_constants != NULL"},
        {"FXGENNONE", "Invalid family pcf file"},
        {"FXGENNOBLOCK", "iter != block_list->end()"},
        {"FXGENUNFLAGGED", "iter == block_list->end()"},
    };
    for (const CASE& c : cases) EXPECT_EQ(stop_of(c.device), c.text) << c.device;
    EXPECT_EQ(stop_of("FXGEN32"), "<none>");
    EXPECT_EQ(stop_of("FX1000"), "<none>");
}

// A width-8 family with 16 CRC bits, 8 start bits and no phantom bits: 1000
// data bits take 24 bits of padding, and 1024 ends on a word.
TEST(F2pCoreFixture, PaddingWithoutPhantomBits) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("FX1000");
    ASSERT_NE(device, nullptr);
    const PGMIO_F2P builder(device, "FX1000");
    EXPECT_EQ(PEER::phantom(builder), 0u);
    EXPECT_EQ(PEER::padding(builder), 24u);
    EXPECT_EQ(PEER::postamble(builder), 296u);
}

}  // namespace

}  // namespace core_fixture_test
