// Configuration-device layouts: the option-bit table, the legacy devices
// (LCV1A, LCV1B, LCV2) that split one bitstream over a cascade, and the
// enhanced devices (LCV4): wrap-around placement, page descriptors, the
// update layout read from a base by get_ru_info and written back, the auto
// user code and the overlap of wrapped data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "mapping_fixture.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mappings_export.h"
#include "support/settings_fixture.h"

namespace cfgdev_mapping_test {

using namespace mapping_fixture;
using test_support::internal_error;

namespace {

const PGMIO_PCF_FILE_INFO* first_record(const char* device_name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    EXPECT_NE(device, nullptr) << device_name;
    if (device == nullptr) return nullptr;
    return device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
}

bool bit(const unsigned char* data, uint64_t n) { return ((data[n / 8] >> (n % 8)) & 1u) != 0; }
uint64_t bits(const unsigned char* data, uint64_t first, uint32_t count) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (bit(data, first + i)) v |= uint64_t{1} << i;
    return v;
}
void put(unsigned char* data, uint64_t first, uint32_t count, uint64_t value) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t n = first + i;
        if ((value >> i) & 1u)
            data[n / 8] = uint8_t(data[n / 8] | (1u << (n % 8)));
        else
            data[n / 8] = uint8_t(data[n / 8] & ~(1u << (n % 8)));
    }
}

// The enhanced mapping with its report stream and low-area flag reachable.
class GAL_MAP : public PGMIO_GALLOCH_MAPPING {
public:
    using PGMIO_GALLOCH_MAPPING::PGMIO_GALLOCH_MAPPING;
    HTL_ZOFSTREAM& report_stream() { return m_map_report; }
    uint8_t low_area() const { return m_low_area; }
};

// LCV4 (data/devicedb/pcf/lcv4.json): 4 KiB, option block at 0x10 of 480
// bits, top 0xFFF; bit offsets inside the option block.
constexpr uint32_t k_top = 0xFFF;
constexpr uint32_t k_option_address = 0x10;
constexpr uint32_t k_register_bytes = 60;
constexpr uint64_t k_mode_bits = 0, k_flag_shift = 6, k_user_code = 8, k_control = 52, k_present = 56,
                   k_numbers = 64, k_table = 96;

class CfgDev : public test_support::SettingsFixture {
protected:
    test_support::TempDir dir;
    MSG_RECORDER recorder;
};

// ---- option bits --------------------------------------------------------

// A record with the given option entries (the caller's `new`).
std::unique_ptr<PGMIO_PCF_FILE_INFO> options_record(std::vector<PGMIO_PCF_OPTIONS*> entries) {
    auto info = record(4096);
    info->set_options_list(new PGMIO_PCF_OPTIONS_LIST(entries.begin(), entries.end()));
    return info;
}
PGMIO_PCF_OPTIONS* entry(uint32_t id, int32_t addr, uint16_t size, std::vector<uint8_t> value = {},
                         bool polarity = false, uint32_t n_default = 0) {
    auto* data = new uint8_t[(size + 7) / 8 == 0 ? 1 : (size + 7) / 8]();
    for (size_t i = 0; i < value.size(); ++i) data[i] = value[i];
    auto* o = new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(id), addr, size, polarity, data, 0xFF, 0);
    o->m_n_default_data_bits = n_default == 0 ? size : n_default;
    return o;
}

struct OPTION_CASE {
    const char* name;
    std::vector<PGMIO_PCF_OPTIONS*> entries;  // a 32-bit register in all
    int scheme;
    bool first_device;
    uint32_t user_code;
    std::vector<std::pair<const char*, const char*>> settings;
    std::vector<std::pair<uint32_t, uint32_t>> given;  // file-option values
    std::vector<uint8_t> expected;
};

TEST_F(CfgDev, OptionBitTable) {
    const std::vector<OPTION_CASE> cases = {
        {"scheme 0 writes nothing", {entry(1, 0, 32)}, 0, true, 0, {}, {}, {0, 0, 0, 0}},
        {"scheme 1 ORs 0x04", {entry(1, 8, 32)}, 1, true, 0, {}, {}, {0, 0x04, 0, 0}},
        {"scheme 2 ORs 0x02", {entry(1, 0, 32)}, 2, true, 0, {}, {}, {0x02, 0, 0, 0}},
        {"scheme 10 ORs 0x06", {entry(1, 0, 32)}, 10, true, 0, {}, {}, {0x06, 0, 0, 0}},
        {"later device: all ones, byte 3 is 1", {entry(1, 0, 32)}, 0, false, 0, {}, {}, {0xFF, 0xFF, 0xFF, 0x01}},
        {"user code, bit i = bit i mod 32", {entry(10, 0, 32)}, 0, true, 0x12345678, {}, {}, {0x78, 0x56, 0x34, 0x12}},
        {"default bit by bit, polarity clear inverts",
         {entry(2, 0, 8, {0xA5}), entry(4, 8, 24)}, 0, true, 0, {}, {}, {0x5A, 0xFF, 0xFF, 0xFF}},
        {"short default: every bit is its first byte",
         {entry(2, 0, 8, {0x01}, true, 1), entry(5, 8, 24, {}, true, 1)}, 0, true, 0, {}, {}, {0xFF, 0, 0, 0}},
        {"a file-option value wins over the default",
         {entry(7, 0, 8, {0xFF}, true), entry(8, 8, 24, {}, true)}, 0, true, 0, {}, {{7, 0x3Cu}}, {0x3C, 0, 0, 0}},
        {"force_lcv_no_error: option 3 all ones",
         {entry(3, 0, 8, {}, true), entry(4, 8, 24, {}, true)}, 0, true, 0, {{"force_lcv_no_error", "on"}}, {},
         {0xFF, 0, 0, 0}},
        {"171 clears its bit, 172 sets it",
         {entry(171, 0, 1), entry(172, 1, 1), entry(2, 2, 30, {}, true, 1)}, 0, false, 0, {}, {}, {0x02, 0, 0, 0}},
        {"172 cleared by PGM_OVERWRITE_GALLOCH_CLK_DIV",
         {entry(171, 0, 1), entry(172, 1, 1), entry(2, 2, 30, {0xFF}, true, 1)}, 0, true, 0,
         {{"PGM_OVERWRITE_GALLOCH_CLK_DIV", "on"}}, {}, {0xFC, 0xFF, 0xFF, 0xFF}},
        {"the reserved-option hack clears bits from 79",
         {entry(2, 0, 96, {}, false, 1)}, 0, true, 0,
         {{"GALLOCH_HACK_RESERVED_OPTION", "on"}, {"GALLOCH_RESERVED_OPTION_VALUE", "5"}}, {},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFD, 0xFF}},
    };
    for (const OPTION_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        for (const auto& [name, value] : c.settings) cfg_test_set_value(name, value);
        SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(c.scheme));
        for (const auto& [id, value] : c.given) setup.options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(id), value);
        auto info = options_record(c.entries);
        MAP map(info.get());
        EXPECT_EQ(map.build_option_bits(setup.ccf.get(), c.first_device, c.user_code, 0x40),
                  c.expected.size() * 8);
        const BLOCK* block = map.get_option_data();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->get_name(), "OPTION BITS");
        EXPECT_EQ(block->get_requested_start_address(), 0x40u);
        EXPECT_EQ(std::vector<uint8_t>(block->get_data(), block->get_data() + c.expected.size()), c.expected);
    }
}

TEST_F(CfgDev, OptionBitFaultsOfTheDatabase) {
    SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0));
    {
        auto info = options_record({entry(50, 0, 8)});
        MAP map(info.get());
        EXPECT_EQ(internal_error([&] { map.build_option_bits(setup.ccf.get(), true, 0, 0); }), "Illegal option bit");
    }
    {
        SETUP scheme4(dir.path(), PGMIO_CONFIG_SCHEME(4));
        auto info = options_record({entry(1, 0, 8)});
        MAP map(info.get());
        EXPECT_EQ(internal_error([&] { map.build_option_bits(scheme4.ccf.get(), true, 0, 0); }), "illegal mode");
    }
    {
        // Without option records nothing is built.
        auto info = record(4096);
        MAP map(info.get());
        EXPECT_EQ(map.build_option_bits(setup.ccf.get(), true, 0, 0), 0u);
        EXPECT_EQ(map.get_option_data(), nullptr);
    }
}

// ---- legacy devices -----------------------------------------------------

struct LEGACY {
    std::deque<PGMIO_BITFIELD*> images;
    bool result = false;
    bool does_not_fit = true;
    std::vector<uint8_t> page;
    ~LEGACY() {
        for (PGMIO_BITFIELD* i : images) delete i;
    }
};

// Builds `device` over a page of n_bits bits (pattern bytes).
void build_legacy(LEGACY& out, SETUP& setup, const char* device, uint64_t n_bits) {
    const PGMIO_PCF_FILE_INFO* info = first_record(device);
    ASSERT_NE(info, nullptr);
    PGMIO_OLD_CFG_DEV_MAPPING map(info);
    out.page = pattern((n_bits + 7) / 8, 3);
    map.add_page(MAP::PGMIO_MAIN, new BLOCK(0, 0xFFFFFFFFu, out.page.data(), uint32_t(n_bits), uint32_t(n_bits),
                                            "Page_0", 0, 0, false, false, false));
    out.result = map.build_mapping(out.images, setup.ccf.get(), out.does_not_fit, nullptr, false, false, nullptr,
                                   nullptr);
}

uint32_t reversed_25(uint32_t v) {
    uint32_t out = 0;
    for (int i = 0; i < 25; ++i)
        if ((v >> i) & 1u) out |= 1u << (24 - i);
    return out;
}

// LCV1A: 1024 bits, a 72-bit register (user code at 0, option 9 at bit 47
// stored as given), die 322 reserves the last nibble: 948 data bits, 119
// data bytes per device. Three devices' worth is 2844 bits in 356 bytes, so
// the third device's 119 bytes would run one byte past the page.
TEST_F(CfgDev, LegacyCascadeOfThreeDevices) {
    SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV1A");
    setup.options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(10), 0x100u);
    setup.options.set_increment_jtag_eprom(true);
    setup.options.set_option_value(PGMIO_PCF_OPTIONS_ENUM(15), true);
    LEGACY out;
    build_legacy(out, setup, "LCV1A", 3 * 948);
    ASSERT_TRUE(out.result);
    EXPECT_FALSE(out.does_not_fit);
    ASSERT_EQ(out.images.size(), 3u);
    for (uint32_t d = 0; d < 3; ++d) {
        SCOPED_TRACE(d);
        const unsigned char* image = out.images[d]->get_base_address();
        ASSERT_EQ(out.images[d]->get_byte_size(), 128u);
        EXPECT_EQ(bits(image, 0, 32), 0x100u + d);
        EXPECT_EQ(bits(image, 47, 25), d == 0 ? reversed_25(3 * 948) : 0x1FFFFFFu);
        // The data bytes of device d, the last of them bounded by the page.
        const size_t from = d * 119;
        const size_t n = std::min<size_t>(119, out.page.size() - from) - (d == 2 ? 0 : 1);
        EXPECT_EQ(std::vector<uint8_t>(image + 9, image + 9 + n),
                  std::vector<uint8_t>(out.page.begin() + from, out.page.begin() + from + n));
        EXPECT_EQ(image[127], 0xFD);  // low voltage on
    }
    // Low voltage off: the last byte is 0xFF; the user code stays without
    // the increment.
    SETUP plain(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV1A");
    LEGACY two;
    build_legacy(two, plain, "LCV1A", 2 * 948);
    ASSERT_EQ(two.images.size(), 2u);
    EXPECT_EQ(two.images[1]->get_base_address()[127], 0xFF);
    EXPECT_EQ(bits(two.images[1]->get_base_address(), 0, 32), 0u);
}

TEST_F(CfgDev, LegacyWithoutReservedNibbleAndRefusedCascade) {
    // LCV2 (die 324): 2048 - 72 bits per device, nothing reserved.
    SETUP lcv2(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV2");
    LEGACY one;
    build_legacy(one, lcv2, "LCV2", 1976);
    ASSERT_TRUE(one.result);
    ASSERT_EQ(one.images.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(one.images[0]->get_base_address() + 9, one.images[0]->get_base_address() + 256),
              one.page);

    // Die 323 in a cascade of two: refused, the flag stays clear.
    struct REFUSED {
        const char* name;
        bool compiler;
        SEEN message;
    } cases[] = {
        {"prompt", false, {MSG_SEVERITY::OK_PROMPT, 210021, "Size of file(s) in LCV1B exceeds memory capacity"}},
        {"compiler flow", true,
         {MSG_SEVERITY::WARNING, 210053, "Size of device data exceeds memory capacity of configuration device"}},
    };
    for (const REFUSED& c : cases) {
        SCOPED_TRACE(c.name);
        MSG_RECORDER messages;
        SETUP lcv1b(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV1B");
        lcv1b.ccf->set_compiler_flow(c.compiler);
        LEGACY two;
        build_legacy(two, lcv1b, "LCV1B", 2 * 948);
        EXPECT_FALSE(two.result);
        EXPECT_FALSE(two.does_not_fit);
        EXPECT_TRUE(two.images.empty());
        EXPECT_EQ(seen(messages), std::vector<SEEN>{c.message});
    }
}

// ---- enhanced devices: wrap-around ---------------------------------------

struct WRAP {
    std::unique_ptr<GAL_MAP> map;
    std::vector<uint8_t> image = std::vector<uint8_t>(k_top + 1, 0xFF);
    uint32_t highest = 0xFFFFFFFFu;
    std::string report;
};

// Places one list of (start, bytes) blocks of LCV4 with the report written to
// a file, and reads the report back.
bool place(WRAP& w, const std::filesystem::path& dir, const std::vector<std::pair<uint32_t, uint32_t>>& blocks,
           uint32_t reserved_end = 0xFFFFFFFFu) {
    if (!w.map) w.map = std::make_unique<GAL_MAP>(first_record("LCV4"));
    const size_t first_new = w.map->get_n_pages(MAP::PGMIO_HEX_BLOCK);
    for (size_t i = 0; i < blocks.size(); ++i)
        w.map->add_page(MAP::PGMIO_HEX_BLOCK, filled("B" + std::to_string(first_new + i), blocks[i].first,
                                                      blocks[i].second, reserved_end));
    PGMIO_LOGICAL_ADDR_DATA_LIST list;
    for (size_t i = first_new; i < w.map->get_n_pages(MAP::PGMIO_HEX_BLOCK); ++i)
        list.push_back(w.map->get_page(MAP::PGMIO_HEX_BLOCK, uint32_t(i)));
    const auto path = dir / "wrap.map";
    w.map->report_stream().open(path.c_str(), std::ios_base::out, false);
    const bool did_not_fit = w.map->place_block(&list, w.highest, w.image.data(), true, 1, nullptr, false);
    w.map->report_stream().close();
    w.report = test_support::read_text(path);
    return did_not_fit;
}

TEST_F(CfgDev, WrapAroundAtTheTop) {
    // 0x11 bytes from 0xFFF0 end at top + 1: 0x10 bytes below the top, one
    // byte at address 0.
    WRAP w;
    EXPECT_FALSE(place(w, dir.path(), {{0xFF0, 0x11}}));
    EXPECT_EQ(w.report, "B0                            0x00000FF0      0x00000000\t(wrapped around)\n");
    EXPECT_EQ(w.image[0xFF0], 0xA5);
    EXPECT_EQ(w.image[0xFFF], 0xA5);
    EXPECT_EQ(w.image[0], 0xA5);
    EXPECT_EQ(w.image[1], 0xFF);
    EXPECT_EQ(w.highest, k_top);
    EXPECT_EQ(w.map->low_area(), 1);
    const BLOCK* b = w.map->get_page(MAP::PGMIO_HEX_BLOCK, 0);
    EXPECT_EQ(b->get_start_address(), 0xFF0u);
    EXPECT_EQ(b->get_end_address(), 0u);

    // A second block that crosses the top does not fit.
    EXPECT_TRUE(place(w, dir.path(), {{0xFF8, 0x10}}));

    // Wrapping switched off, or a reserved end: the first block does not fit.
    cfg_test_set_value("PGM_ALLOW_MEMORY_WRAP_AROUND", "off");
    WRAP off;
    EXPECT_TRUE(place(off, dir.path(), {{0xFF0, 0x11}}));
    EXPECT_EQ(off.image[0], 0xFF);
    cfg_test_clear();
    WRAP reserved;
    EXPECT_TRUE(place(reserved, dir.path(), {{0xFF0, 0x11}}, 0x2000));

    // A block whose first byte is past the top has nothing before the wrap:
    // it does not fit, and nothing is copied.
    WRAP past;
    EXPECT_TRUE(place(past, dir.path(), {{0x1005, 4}}));
    EXPECT_EQ(past.map->low_area(), 0);

    // Every block after the wrap carries the suffix.
    WRAP list;
    EXPECT_FALSE(place(list, dir.path(), {{0xFF0, 0x14}, {0x8, 4}}));
    EXPECT_EQ(list.report,
              "B0                            0x00000FF0      0x00000003\t(wrapped around)\n"
              "B1                            0x00000008      0x0000000B\t(wrapped around)\n");
}

TEST_F(CfgDev, WrappedTailOverlapsTheLowestBlock) {
    struct CASE {
        const char* name;
        uint32_t tail_bytes;  // bytes past the top
        uint32_t result;
    } cases[] = {{"tail below the lowest block", 4, 0}, {"tail reaching the lowest block", 5, 11}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        MSG_RECORDER messages;
        WRAP w;
        ASSERT_FALSE(place(w, dir.path(), {{0x4, 4}, {0xFF0, 0x10 + c.tail_bytes}}));
        // The tail was laid over B0 while placing: only the check tells.
        EXPECT_EQ(w.map->check_overlap(false), c.result);
        if (c.result != 0) {
            EXPECT_EQ(seen(messages),
                      (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210064,
                                          "The requested address range for page B1 (0x00000FF0 - 0x00000004) "
                                          "overlaps with the address range for page B0 (0x00000004 - 0x00000007)"}}));
        }
    }
}

// ---- enhanced devices: page descriptors ---------------------------------

struct DESCRIPTORS {
    std::unique_ptr<GAL_MAP> map;
    const unsigned char* reg = nullptr;
};

// One main page of `page_bits` bits at `start` with the given page flags;
// the option bits built and the descriptors written.
void describe(DESCRIPTORS& d, SETUP& setup, uint64_t page_bits, uint32_t start, std::vector<uint32_t> numbers) {
    d.map = std::make_unique<GAL_MAP>(first_record("LCV4"));
    d.map->add_page(MAP::PGMIO_MAIN, filled("Page_0", start, uint32_t((page_bits + 7) / 8)));
    d.map->get_page(MAP::PGMIO_MAIN, 0)->set_size(page_bits);
    setup.ccf->set_n_pages(1);
    for (uint32_t n : numbers) setup.ccf->set_page_number(n, 0);
    ASSERT_EQ(d.map->build_option_bits(setup.ccf.get(), true, 0, k_option_address), k_register_bytes * 8);
    d.map->set_page_descriptors(setup.ccf.get());
    d.reg = d.map->get_option_data()->get_data();
}

TEST_F(CfgDev, DescriptorLengthUnits) {
    // 116 bits less the 16-bit postamble are 100 bits: 25 nibbles, or 7
    // units of 16 bits counted as 28 nibbles.
    struct CASE {
        const char* name;
        const char* nibbles;
        uint64_t field;
    } cases[] = {{"16-bit units", "off", 28}, {"nibble units", "on", 25}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("PGMIO_LCV_USE_NIBBLE_ALIGNMENT", c.nibbles);
        SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV4");
        DESCRIPTORS d;
        describe(d, setup, 116, 0x100, {1});
        EXPECT_EQ(bits(d.reg, k_table + 48, 23), 0x80u);
        EXPECT_EQ(bits(d.reg, k_table + 48 + 23, 25), c.field);
        EXPECT_FALSE(bit(d.reg, k_present + 1));
        EXPECT_TRUE(bit(d.reg, k_present));
        // Slot 0 stays empty.
        EXPECT_EQ(bits(d.reg, k_table, 48), 0xFFFFFFFFFFFFull);
        // A page without a descriptor number writes all ones.
        EXPECT_EQ(bits(d.reg, k_numbers + 4, 4), 0xFu);
    }
}

TEST_F(CfgDev, DescriptorSlotsAreEightOnly) {
    // Page number 8 (the firmware slot) names no descriptor slot: slots 0-7
    // are written, nothing past the table.
    SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV4");
    DESCRIPTORS d;
    describe(d, setup, 64, 0x200, {7, 8});
    EXPECT_EQ(bits(d.reg, k_table + 7 * 48, 23), 0x100u);
    for (uint32_t j = 0; j < 7; ++j) EXPECT_EQ(bits(d.reg, k_table + j * 48, 48), 0xFFFFFFFFFFFFull) << j;
    EXPECT_EQ(bits(d.reg, k_present, 8), 0x7Fu);
}

TEST_F(CfgDev, UpdateControlBits) {
    // Any update: bit 0 cleared for schemes 6 and 10, bit 1 with the auto
    // user code, bit 2 when data lies in the low area.
    SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(6), "LCV4");
    setup.ccf->set_base_remote_update(true);
    setup.options.set_use_eprom_auto_usercode(true);
    DESCRIPTORS d;
    describe(d, setup, 64, 0x200, {0});
    EXPECT_EQ(bits(d.reg, k_control, 3), 0x4u);
    EXPECT_FALSE(bit(d.reg, k_flag_shift));

    SETUP no_update(dir.path(), PGMIO_CONFIG_SCHEME(6), "LCV4");
    DESCRIPTORS plain;
    describe(plain, no_update, 64, 0x200, {0});
    EXPECT_EQ(bits(plain.reg, k_control, 3), 0x7u);
}

// A base remote-update image of LCV4 whose page-number fields hold 2 and 1
// for pages 0 and 1, read into a mapping by get_ru_info and written back by
// set_page_descriptors, holds 2 and 1 again.
TEST_F(CfgDev, PageNumbersReadFromABaseAreWrittenBack) {
    PGMIO_BITFIELD base("Programmer", (k_top + 1) * 8, true, 0, false, 0, false, 0, false);
    unsigned char* memory = base.get_base_address();
    const uint64_t block = uint64_t{k_option_address} * 8;
    put(memory, block + k_mode_bits, 3, 0);
    put(memory, block + k_present, 8, 0xFC);
    put(memory, block + k_numbers, 8, 0x12);
    put(memory, block + k_table, 23, 0x30);
    put(memory, block + k_table + 23, 25, 64 / 4);
    put(memory, block + k_table + 48, 23, 0x100);
    put(memory, block + k_table + 48 + 23, 25, 96 / 4);
    base.set_remote_update(true);

    GAL_MAP map(first_record("LCV4"));
    PGMIO_FILE_OPTIONS read_options;
    uint8_t update_mode = 0;
    ASSERT_TRUE(PGMIO_CCF::get_ru_info(&base, ZOD_AVOICE_INDEX::lookup_device("LCV4"), &read_options, update_mode,
                                       true, &map, nullptr, "base.pof"));
    ASSERT_EQ(map.get_n_pages(MAP::PGMIO_MAIN), 2u);

    SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV4");
    setup.ccf->set_n_pages(2);
    setup.ccf->set_page_number(0, 0);
    setup.ccf->set_page_number(1, 1);
    ASSERT_NE(map.build_option_bits(setup.ccf.get(), true, 0, k_option_address), 0u);
    map.set_page_descriptors(setup.ccf.get());
    const unsigned char* reg = map.get_option_data()->get_data();
    EXPECT_EQ(bits(reg, k_numbers, 4), 2u);
    EXPECT_EQ(bits(reg, k_numbers + 4, 4), 1u);
    EXPECT_EQ(bits(reg, k_table, 23), 0x30u);
    EXPECT_EQ(bits(reg, k_table + 48, 23), 0x100u);
    EXPECT_EQ(bits(reg, k_present, 8), 0xFCu);
}

// An appended remote update compares each new page with the base's page of
// the same index: a page that moved prompts 210067 and gives 2.
TEST_F(CfgDev, AppendedUpdatePageMustKeepItsPlace) {
    struct CASE {
        const char* name;
        uint32_t base_start;  // bytes
        uint32_t result;
        std::vector<SEEN> messages;
    } cases[] = {
        {"same place and size", 0x4C, 0, {}},
        {"moved by one word", 0x4E, 2,
         {{MSG_SEVERITY::OK_PROMPT, 210067,
           "Page start address 4C and size 8 do not match original page start address 4E and size 8"}}},
    };
    const ZOD_AVOICE* lcv4 = ZOD_AVOICE_INDEX::lookup_device("LCV4");
    ASSERT_NE(lcv4, nullptr);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto base = std::make_unique<PGMIO_BITFIELD>("Programmer", (k_top + 1) * 8, true, 0, false, 0, false, 0, false);
        unsigned char* memory = base->get_base_address();
        const uint64_t block = uint64_t{k_option_address} * 8;
        put(memory, block + k_mode_bits, 3, 0);
        put(memory, block + k_present, 8, 0xFE);
        put(memory, block + k_table, 23, c.base_start / 2);
        put(memory, block + k_table + 23, 25, 64 / 4);
        base->set_remote_update(true);

        SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV4");
        setup.ccf->set_apnd_remote_update(true);
        setup.ccf->set_n_pages(1);
        setup.ccf->set_page_number(0, 0);
        auto* element = new PGM_CHAIN_ELEMENT(lcv4);
        element->set_bitfield(base.release());
        ASSERT_TRUE(setup.ccf->add_chain_element(element, 0, 0, 0));

        GAL_MAP map(first_record("LCV4"));
        map.add_page(MAP::PGMIO_MAIN, filled("Page_0", 0, 8));
        MSG_RECORDER messages;
        EXPECT_EQ(map.assign_page_addresses(setup.ccf.get(), MAP::PGMIO_MAIN, 0), c.result);
        EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 0), 0x4Cu);
        EXPECT_EQ(seen(messages), c.messages);
    }
}

// A local-update page (page number 1) starts at the next physical block
// (0x400) and takes the region up to the top, rounded down to 10 bytes
// (3070): its bitstream lies at the region's end.
TEST_F(CfgDev, LocalUpdatePageRegion) {
    SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV4");
    setup.ccf->set_complete_local_update(true);
    setup.ccf->set_hdvq_flow(true);
    setup.ccf->set_n_pages(2);
    setup.ccf->set_page_number(0, 0);
    setup.ccf->set_page_number(1, 1);
    GAL_MAP map(first_record("LCV4"));
    const std::vector<uint8_t> bitstream = pattern(40, 7);
    map.add_page(MAP::PGMIO_MAIN, filled("Page_0", 0, 32));
    map.add_page(MAP::PGMIO_MAIN, block("Page_1", 0, bitstream));
    ASSERT_EQ(map.assign_page_addresses(setup.ccf.get(), MAP::PGMIO_MAIN, 0), 0u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 0), k_option_address + k_register_bytes);
    ASSERT_EQ(map.assign_page_addresses(setup.ccf.get(), MAP::PGMIO_MAIN, 1), 0u);
    const BLOCK* page = map.get_page(MAP::PGMIO_MAIN, 1);
    EXPECT_EQ(page->get_requested_start_address(), 0x400u);
    EXPECT_EQ(setup.ccf->get_start_address(1), 0x400u);
    EXPECT_EQ(page->get_qword_size(), 3070u * 8);
    EXPECT_EQ(page->get_offset(), (3070u - 40) * 8);
    EXPECT_EQ(page->get_first_flag(), 16);

    std::vector<uint8_t> image(k_top + 1, 0xFF);
    uint32_t highest = 0xFFFFFFFFu;
    EXPECT_FALSE(map.place_block(map.get_page_list(MAP::PGMIO_MAIN, 0), highest, image.data(), false, 1, nullptr,
                                 false));
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x400 + 3030, image.begin() + 0x400 + 3070), bitstream);
    EXPECT_EQ(image[0x400 + 3029], 0xFF);

    // Its descriptor number is written as 15.
    ASSERT_NE(map.build_option_bits(setup.ccf.get(), true, 0, k_option_address), 0u);
    map.set_page_descriptors(setup.ccf.get());
    EXPECT_EQ(bits(map.get_option_data()->get_data(), k_numbers + 4, 4), 15u);
}

// ---- enhanced devices: the build ----------------------------------------

struct BUILT {
    std::deque<PGMIO_BITFIELD*> images;
    bool result = false;
    bool does_not_fit = false;
    ~BUILT() {
        for (PGMIO_BITFIELD* i : images) delete i;
    }
};

TEST_F(CfgDev, EnhancedBuildPlacesPagesAndOptionBits) {
    // Two pages in scheme 0: page 0 right after the option bits, page 1
    // behind it; the option bits carry both descriptors and the auto user
    // code is the image checksum without its own field.
    SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV4");
    setup.ccf->set_n_pages(2);
    setup.ccf->set_page_number(0, 0);
    setup.ccf->set_page_number(1, 1);
    setup.ccf->get_rankings()->push_back({2, 0});
    setup.ccf->get_rankings()->push_back({2, 1});
    setup.ccf->set_hdvq_flow(true);
    setup.options.set_use_eprom_auto_usercode(true);
    GAL_MAP map(first_record("LCV4"));
    const std::vector<uint8_t> page0 = pattern(0x20, 5), page1 = pattern(0x10, 9);
    map.add_page(MAP::PGMIO_MAIN, block("Page_0", 0, page0));
    map.add_page(MAP::PGMIO_MAIN, block("Page_1", 0, page1));
    BUILT out;
    out.result = map.build_mapping(out.images, setup.ccf.get(), out.does_not_fit, nullptr, false, false, nullptr,
                                   nullptr);
    ASSERT_TRUE(out.result) << ::testing::PrintToString(seen(recorder));
    ASSERT_EQ(out.images.size(), 1u);
    const unsigned char* image = out.images[0]->get_base_address();
    const uint32_t first = k_option_address + k_register_bytes;  // 0x4C
    EXPECT_EQ(std::vector<uint8_t>(image + first, image + first + 0x20), page0);
    EXPECT_EQ(std::vector<uint8_t>(image + first + 0x20, image + first + 0x30), page1);
    const uint64_t block_bit = uint64_t{k_option_address} * 8;
    EXPECT_EQ(bits(image, block_bit + k_table, 23), first / 2);
    EXPECT_EQ(bits(image, block_bit + k_table + 48, 23), (first + 0x20) / 2);
    EXPECT_EQ(bits(image, block_bit + k_present, 8), 0xFCu);

    uint32_t sum = 0;
    for (uint64_t i = 0; i <= k_top; ++i)
        if (i < k_option_address + 1 || i >= k_option_address + 5) sum += image[i];
    EXPECT_EQ(bits(image, block_bit + k_user_code, 32), sum);
}

TEST_F(CfgDev, EnhancedBuildThatDoesNotFit) {
    // A page larger than the memory after the option bits, with wrapping off.
    struct CASE {
        const char* name;
        bool compiler;
        SEEN message;
    } cases[] = {
        {"prompt", false, {MSG_SEVERITY::OK_PROMPT, 210021, "Size of file(s) in Main block exceeds memory capacity"}},
        {"compiler flow", true,
         {MSG_SEVERITY::WARNING, 210053, "Size of device data exceeds memory capacity of configuration device"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("PGM_ALLOW_MEMORY_WRAP_AROUND", "off");
        MSG_RECORDER messages;
        SETUP setup(dir.path(), PGMIO_CONFIG_SCHEME(0), "LCV4");
        setup.ccf->set_compiler_flow(c.compiler);
        setup.ccf->set_n_pages(1);
        setup.ccf->set_page_number(0, 0);
        setup.ccf->get_rankings()->push_back({2, 0});
        GAL_MAP map(first_record("LCV4"));
        map.add_page(MAP::PGMIO_MAIN, filled("Page_0", 0, 0x1000));
        BUILT out;
        out.result = map.build_mapping(out.images, setup.ccf.get(), out.does_not_fit, nullptr, false, false,
                                       nullptr, nullptr);
        EXPECT_FALSE(out.result);
        EXPECT_TRUE(out.does_not_fit);
        EXPECT_TRUE(out.images.empty());
        EXPECT_EQ(seen(messages), std::vector<SEEN>{c.message});
    }
}

}  // namespace

}  // namespace cfgdev_mapping_test
