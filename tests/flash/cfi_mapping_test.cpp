// The parallel-flash mapping: page addresses (sector sizes, Active Parallel,
// the option area, the NAND reserved block), the option-bits entries of the
// loader versions, overlap messages, the loader text, the dual-flash halves,
// and the hexadecimal files, each checked with srec_info and rebuilt with
// srec_cat.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mapping_fixture.h"
#include "pgmio_flash_mappings_export.h"

namespace cfi_mapping_test {

using namespace mapping_fixture;

namespace {

namespace fs = std::filesystem;

constexpr PGMIO_CONFIG_SCHEME k_passive = PGMIO_CONFIG_SCHEME(6);  // option register used
constexpr PGMIO_CONFIG_SCHEME k_active_serial = PGMIO_CONFIG_SCHEME(7);
constexpr PGMIO_CONFIG_SCHEME k_active_parallel = PGMIO_CONFIG_SCHEME(8);
constexpr uint32_t k_flash_bits = 0x40000 * 8;  // 2 Mbit: halves of 0x20000 bytes
constexpr uint32_t k_8_mbit = 0x100000 * 8;

struct PAGE {
    uint32_t n_bytes;
    PGMIO_PAGE_ADDRESS_MODE mode = PGMIO_PAGE_ADDRESS_AUTO;
    uint32_t start = 0;
    uint32_t end = 0xFFFFFFFF;
    uint32_t table = 0;  // page-table number
};

// A parallel-flash build: a setup of the scheme and device, one ranked page
// per PAGE (ranked in order, so the last is placed first), a flash of
// `flash_bits` bits.
struct BUILD {
    fs::path dir;
    SETUP setup;
    std::unique_ptr<PGMIO_PCF_FILE_INFO> info;
    PGMIO_CFI_MAPPING map;
    std::deque<PGMIO_BITFIELD*> images;
    bool does_not_fit = true;
    bool result = false;
    std::vector<SEEN> seen_msgs;
    std::vector<unsigned> seen_ids;

    BUILD(const fs::path& d, PGMIO_CONFIG_SCHEME scheme, const std::vector<PAGE>& pages,
          const std::string& device = "CFI_512MB", uint32_t flash_bits = k_flash_bits)
        : dir(d), setup(d, scheme, device), info(record(flash_bits)), map(info.get()) {
        setup.ccf->set_device(const_cast<std::string*>(&device));
        setup.ccf->set_n_pages(static_cast<unsigned>(pages.size()));
        for (unsigned p = 0; p < pages.size(); ++p) {
            const PAGE& page = pages[p];
            setup.ccf->set_addr_scheme(p, page.mode);
            setup.ccf->set_start_address(page.start, p);
            setup.ccf->set_end_address(page.end, p);
            setup.ccf->set_page_table(page.table, p);
            setup.ccf->set_page_user_name("Page_" + std::to_string(p), p);
            map.add_page(MAP::PGMIO_MAIN, filled("Page_" + std::to_string(p), page.start, page.n_bytes));
            setup.ccf->get_rankings()->push_back({2, p});
        }
    }
    ~BUILD() {
        for (PGMIO_BITFIELD* image : images) delete image;
    }
    bool run() {
        MSG_RECORDER recorder;
        result = map.build_mapping(images, setup.ccf.get(), does_not_fit, nullptr, false, false, nullptr, nullptr);
        seen_msgs = seen(recorder);
        seen_ids = ids(recorder);
        return result;
    }
    uint32_t start_of(uint32_t page) const { return map.get_page_start_address(MAP::PGMIO_MAIN, page); }
    const uint8_t* image() const { return images.at(0)->get_base_address(); }
    std::vector<uint8_t> bytes(uint32_t at, uint32_t n) const { return {image() + at, image() + at + n}; }
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

// The bytes srec_cat rebuilds from a hexadecimal file over [0, n), blank
// where the file has no data; the file must first pass srec_info.
std::vector<uint8_t> rebuild(const fs::path& hex, uint32_t n) {
    const std::string info = "srec_info '" + hex.string() + "' -I > /dev/null";
    EXPECT_EQ(std::system(info.c_str()), 0) << info;
    const fs::path bin = hex.string() + ".bin";
    const std::string cat = "srec_cat '" + hex.string() + "' -I -fill 0xFF 0 " + std::to_string(n) + " -o '" +
                            bin.string() + "' -binary";
    EXPECT_EQ(std::system(cat.c_str()), 0) << cat;
    const std::string text = read_text(bin);
    return {text.begin(), text.end()};
}

class CfiMapping : public ::testing::Test {
protected:
    test_support::TempDir tmp;
    void TearDown() override { cfg_test_clear(); }
};

}  // namespace

// Where the build puts automatically addressed pages.
TEST_F(CfiMapping, PageAddresses) {
    struct CASE {
        const char* name;
        const char* sector_setting;
        PGMIO_CONFIG_SCHEME scheme;
        uint32_t n_pages;
        std::vector<uint32_t> starts;  // page 0, page 1, ...
    };
    const CASE cases[] = {
        // The last ranked page is placed first, at 0; the next one at the
        // next sector boundary.
        {"default sector", "", k_active_serial, 2, {0x20000, 0}},
        {"sector 0x10000", "0x10000", k_active_serial, 2, {0x10000, 0}},
        {"sector 4096 in decimal", "4096", k_active_serial, 2, {0x1000, 0}},
        {"0x30000 is not a power of two", "0x30000", k_active_serial, 2, {0x20000, 0}},
        {"Active Parallel starts at 0x20000", "", k_active_parallel, 1, {0x20000}},
        {"option area at 0 moves the first page a sector on", "", k_passive, 1, {0x20000}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("PGMIO_FLASH_SECTOR_SIZE", c.sector_setting);
        BUILD b(tmp.path(), c.scheme, std::vector<PAGE>(c.n_pages, PAGE{0x100}));
        ASSERT_TRUE(b.run()) << ::testing::PrintToString(b.seen_msgs);
        EXPECT_FALSE(b.does_not_fit);
        for (uint32_t p = 0; p < c.n_pages; ++p) EXPECT_EQ(b.start_of(p), c.starts[p]) << "page " << p;
        EXPECT_EQ(b.bytes(b.start_of(0), 2), (std::vector<uint8_t>{0xA5, 0xA5}));
        cfg_test_clear();
    }
}

TEST_F(CfiMapping, NandReservedBlock) {
    {
        SCOPED_TRACE("an automatic page moves behind the block, which gets its marker");
        BUILD b(tmp.path(), k_active_serial, {PAGE{0x100}});
        b.setup.ccf->set_is_nrb_reg_used(true);
        b.setup.ccf->set_nrb_addr(0);
        b.setup.ccf->set_nrb_size(0x10000);
        ASSERT_TRUE(b.run()) << ::testing::PrintToString(b.seen_msgs);
        EXPECT_EQ(b.start_of(0), 0x10000u);
        EXPECT_EQ(b.bytes(0, 10), (std::vector<uint8_t>{'B', 'R', 'S', 'P', 'G', 'M', 'N', 'A', 'N', 'D'}));
        const BLOCK* option = b.images[0]->get_sec_bitfield()->get_flash_mapping()->get_option_data();
        EXPECT_TRUE(option->get_nand_flag());
        EXPECT_EQ(option->get_nand_start(), 0u);
        EXPECT_EQ(option->get_nand_size(), 0x10000u);
        EXPECT_EQ(option->get_nand_name(), "NRB_BITS");
    }
    {
        SCOPED_TRACE("a fixed page there is refused");
        BUILD b(tmp.path(), k_active_serial, {PAGE{0x100, PGMIO_PAGE_ADDRESS_START, 0x8000}});
        b.setup.ccf->set_is_nrb_reg_used(true);
        b.setup.ccf->set_nrb_addr(0);
        b.setup.ccf->set_nrb_size(0x10000);
        EXPECT_FALSE(b.run());
        ASSERT_EQ(b.seen_msgs.size(), 1u);
        EXPECT_EQ(b.seen_msgs[0].id, 210121u);
        EXPECT_EQ(b.seen_msgs[0].text,
                  "NAND flash reserved block address specified (0x00000000 - 0x00010000) overlaps with the SRAM "
                  "Object File data in page Page_0 (0x00008000 - 0x000080FF) of the flash device");
        EXPECT_FALSE(b.does_not_fit);
        EXPECT_TRUE(b.images.empty());
    }
}

// The option-bits block written at the option start: one entry per page at
// its page-table number, in the loader version's format, and the version in
// byte 128.
TEST_F(CfiMapping, OptionBitsEntries) {
    struct CASE {
        const char* name;
        int version;
        uint32_t table;
        uint32_t at;
        std::vector<uint8_t> entry;
        uint8_t byte_128;
    };
    // A page at 0x40000 of 0x20000 bytes.
    const CASE cases[] = {
        {"version 5", 5, 1, 8, {0x00, 0x00, 0x01, 0x00, 0xFF, 0x7F, 0x01, 0x00}, 5},
        {"version 3", 3, 2, 8, {0x40, 0x00, 0x60, 0x00}, 3},
        {"version 2", 2, 0, 0, {0x40, 0x00, 0x60, 0x00}, 2},
        {"version 1", 1, 3, 6, {0x40, 0x00}, 0xFF},
        {"version 0, last entry", 0, 63, 126, {0x40, 0x00}, 0xFF},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("pfl_generate_pofs_for_version", std::to_string(c.version));
        BUILD b(tmp.path(), k_passive, {PAGE{0x20000, PGMIO_PAGE_ADDRESS_START, 0x40000, 0xFFFFFFFF, c.table}},
                "CFI_512MB", k_8_mbit);
        b.setup.ccf->set_option_start_address(0x100);
        ASSERT_TRUE(b.run()) << ::testing::PrintToString(b.seen_msgs);
        std::vector<uint8_t> expected(129, 0xFF);
        std::copy(c.entry.begin(), c.entry.end(), expected.begin() + c.at);
        expected[128] = c.byte_128;
        EXPECT_EQ(b.bytes(0x100, 129), expected);
        const MAP* layout = b.images[0]->get_sec_bitfield()->get_flash_mapping();
        EXPECT_EQ(layout->get_loader_ip_version(), c.version);
        EXPECT_FALSE(layout->get_option_data()->is_locked());
        cfg_test_clear();
    }
}

// An entry that would not fit the 128 entry bytes, or that would land on
// the NAND addresses at 0x78-0x7F, is refused: no byte of the block is
// overwritten and the build hands back no image.
TEST_F(CfiMapping, OptionEntryWithoutRoom) {
    struct CASE {
        const char* name;
        int version;
        uint32_t table;
        bool nand;
    };
    const CASE cases[] = {
        {"version 5, number 16 reaches byte 128", 5, 16, false},
        {"version 3, number 32", 3, 32, false},
        {"version 0, number 64", 0, 64, false},
        {"version 5, number 15 with NAND", 5, 15, true},
        {"version 3, number 30 with NAND", 3, 30, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("pfl_generate_pofs_for_version", std::to_string(c.version));
        BUILD b(tmp.path(), k_passive, {PAGE{0x20000, PGMIO_PAGE_ADDRESS_START, 0x40000, 0xFFFFFFFF, c.table}},
                "CFI_512MB", k_8_mbit);
        b.setup.ccf->set_option_start_address(0x100);
        if (c.nand) {
            b.setup.ccf->set_is_nrb_reg_used(true);
            b.setup.ccf->set_nrb_addr(0x20000);
            b.setup.ccf->set_nrb_size(0x1000);
        }
        EXPECT_FALSE(b.run());
        EXPECT_EQ(b.seen_msgs, (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210021,
                                                       "Size of file(s) in Page_0 exceeds memory capacity"}}));
        EXPECT_TRUE(b.images.empty());
        cfg_test_clear();
    }
    {
        SCOPED_TRACE("the last entries that fit");
        cfg_test_set_value("pfl_generate_pofs_for_version", "5");
        BUILD b(tmp.path(), k_passive, {PAGE{0x20000, PGMIO_PAGE_ADDRESS_START, 0x40000, 0xFFFFFFFF, 14}}, "CFI_512MB",
                k_8_mbit);
        b.setup.ccf->set_option_start_address(0x100);
        b.setup.ccf->set_is_nrb_reg_used(true);
        b.setup.ccf->set_nrb_addr(0x20000);
        b.setup.ccf->set_nrb_size(0x1000);
        ASSERT_TRUE(b.run()) << ::testing::PrintToString(b.seen_msgs);
        EXPECT_EQ(b.bytes(0x100 + 0x70, 16), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0xFF, 0x7F, 0x01, 0x00,
                                                                   0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F, 0x02, 0x00}));
    }
}

TEST_F(CfiMapping, OverlapsAndRankings) {
    {
        SCOPED_TRACE("a page over the option area");
        BUILD b(tmp.path(), k_passive, {PAGE{0x100, PGMIO_PAGE_ADDRESS_START, 0}});
        b.setup.ccf->set_option_start_address(0x80);
        EXPECT_FALSE(b.run());
        EXPECT_EQ(b.seen_msgs, (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210092,
                                                       "Option address specified (0x00000080 - 0x00000100) overlaps "
                                                       "with the SRAM Object File data in page Page_0 (0x00000000 - "
                                                       "0x000000FF) of the flash device"}}));
    }
    {
        SCOPED_TRACE("two pages");
        BUILD b(tmp.path(), k_active_serial,
                {PAGE{0x100, PGMIO_PAGE_ADDRESS_START, 0x10000}, PAGE{0x100, PGMIO_PAGE_ADDRESS_START, 0x10080}});
        EXPECT_FALSE(b.run());
        EXPECT_EQ(b.seen_ids, (std::vector<unsigned>{210064}));
    }
    for (const uint32_t kind : {7u, 10u}) {
        SCOPED_TRACE("firmware or partition ranking: kind " + std::to_string(kind));
        BUILD b(tmp.path(), k_active_serial, {PAGE{0x100}});
        b.setup.ccf->get_rankings()->push_front({kind, 0});
        EXPECT_FALSE(b.run());
        EXPECT_TRUE(b.does_not_fit);
        EXPECT_EQ(b.seen_msgs, (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210021,
                                                       "Size of file(s) in CFI_512MB exceeds memory capacity"}}));
        b.setup.ccf->set_compiler_flow(true);
        EXPECT_FALSE(b.run());
        EXPECT_EQ(b.seen_ids, (std::vector<unsigned>{210053}));
    }
}

// The option block placed past the end of the flash is refused (20311)
// rather than written past the image.
TEST_F(CfiMapping, OptionAreaPastTheFlash) {
    BUILD b(tmp.path(), k_passive, {PAGE{0x100}});
    b.setup.ccf->set_option_start_address(k_flash_bits / 8 - 0x40);
    EXPECT_FALSE(b.run());
    EXPECT_TRUE(b.does_not_fit);
    EXPECT_EQ(b.seen_ids, (std::vector<unsigned>{20311, 210021}));
    EXPECT_TRUE(b.images.empty());
}

TEST_F(CfiMapping, LoaderTextReadsBack) {
    BUILD b(tmp.path(), k_passive, {PAGE{0x8000}});
    b.map.set_page_user_name(MAP::PGMIO_MAIN, 0, "CFI_512MB");
    ASSERT_TRUE(b.run()) << ::testing::PrintToString(b.seen_msgs);
    const MAP* layout = b.images[0]->get_sec_bitfield()->get_flash_mapping();
    std::string text;
    layout->get_mapping_text(text, DEV_FAMILY_ENUM(40));
    EXPECT_EQ(text, "mCFI_512Mb 00020000 00040000;oOPTION_BITS 00000000 00000408;");

    MAP read_back;
    ASSERT_TRUE(read_back.try_parse_mapping_text(text, "CFI_512MB", true, k_flash_bits));
    EXPECT_EQ(read_back.get_page_start_address(MAP::PGMIO_MAIN, 0), 0x20000u);
    EXPECT_EQ(read_back.get_page_bit_size(MAP::PGMIO_MAIN, 0), 0x40000u);
    EXPECT_EQ(read_back.get_page_user_name(MAP::PGMIO_MAIN, 0), "CFI_512Mb");
    ASSERT_NE(read_back.get_option_data(), nullptr);
    EXPECT_EQ(read_back.get_option_data()->get_qword_size(), 1032u);
    std::string again;
    read_back.get_mapping_text(again, DEV_FAMILY_ENUM(40));
    EXPECT_EQ(again, text);

    // The loader text of a layout with a 0x100-bit option block named OPTION.
    const std::string option_text = "mCFI_512Mb 00020000 00040000;oOPTION 00000000 00000100;";
    MAP other;
    ASSERT_TRUE(other.try_parse_mapping_text(option_text, "CFI_512MB", true, k_flash_bits));
    std::string written;
    other.get_mapping_text(written, DEV_FAMILY_ENUM(40));
    EXPECT_EQ(written, option_text);
}

TEST_F(CfiMapping, DualFlashHalves) {
    cfg_test_set_value("PGMIO_PFL_DUAL_CFI_FILE", "on");
    cfg_test_set_value("PGMIO_PFL_DUAL_CFI_HEX_FILE", "on");
    BUILD b(tmp.path(), k_active_serial, {PAGE{0x100}});
    ASSERT_TRUE(b.run()) << ::testing::PrintToString(b.seen_msgs);
    ASSERT_EQ(b.images.size(), 3u);
    const std::vector<uint8_t> image = b.bytes(0, k_flash_bits / 8);
    const PGMIO_BITFIELD* upper = b.images[1];
    const PGMIO_BITFIELD* lower = b.images[2];
    ASSERT_EQ(upper->get_byte_size(), 0x20000u);
    ASSERT_EQ(lower->get_byte_size(), 0x20000u);
    // Words 0, 2, 4 ... to the lower half, 1, 3, 5 ... to the upper half.
    for (uint32_t i = 0; i < 0x20000; i += 2) {
        const uint32_t word = i / 2;
        ASSERT_EQ(lower->get_base_address()[i], image[4 * word]) << i;
        ASSERT_EQ(lower->get_base_address()[i + 1], image[4 * word + 1]) << i;
        ASSERT_EQ(upper->get_base_address()[i], image[4 * word + 2]) << i;
        ASSERT_EQ(upper->get_base_address()[i + 1], image[4 * word + 3]) << i;
    }
    for (const auto& [half, name, is_lower] :
         {std::tuple{upper, "out_upper", false}, std::tuple{lower, "out_lower", true}}) {
        SCOPED_TRACE(name);
        const PGMIO_SEC_BITFIELD* sec = half->get_sec_bitfield();
        ASSERT_NE(sec, nullptr);
        EXPECT_EQ(sec->get_device_name(), "CFI_1MB");
        EXPECT_TRUE(sec->is_pfl());
        EXPECT_TRUE(sec->get_pfl_dual_cfi());
        EXPECT_EQ(sec->get_pfl_dual_cfi_lower_word(), is_lower);
        const MAP* layout = sec->get_flash_mapping();
        EXPECT_EQ(layout->get_page_user_name(MAP::PGMIO_HEX_BLOCK, 0), name);
        EXPECT_EQ(layout->get_page_qword_bit_size(MAP::PGMIO_HEX_BLOCK, 0), 0x20000u * 8);
        EXPECT_EQ(layout->get_option_data()->get_name(), "DUAL_CFI_SUPPORT");
        EXPECT_TRUE(layout->get_option_data()->is_locked());

        // The half's file: two segments of 512 fixed records each.
        const fs::path hex = tmp.path() / (std::string(name) + ".hex");
        const std::vector<std::string> lines = lines_of(read_text(hex));
        ASSERT_EQ(lines.size(), 2u + 2 * 512 + 1);
        EXPECT_EQ(lines[0], ":020000040000FA");
        EXPECT_EQ(lines[1].substr(0, 9), ":80000000");
        EXPECT_EQ(lines[513], ":020000040001F9");
        EXPECT_EQ(lines.back(), ":00000001FF");
        EXPECT_EQ(rebuild(hex, 0x20000),
                  std::vector<uint8_t>(half->get_base_address(), half->get_base_address() + 0x20000));
    }
}

TEST_F(CfiMapping, DualSplitSuppressed) {
    struct CASE {
        const char* name;
        const char* setting;
        const char* device;
    };
    const CASE cases[] = {{"setting off", "off", "CFI_512MB"}, {"CFI_8MB", "on", "CFI_8MB"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_set_value("PGMIO_PFL_DUAL_CFI_FILE", c.setting);
        cfg_test_set_value("PGMIO_PFL_DUAL_CFI_HEX_FILE", "on");
        BUILD b(tmp.path(), k_active_serial, {PAGE{0x100}}, c.device);
        ASSERT_TRUE(b.run()) << ::testing::PrintToString(b.seen_msgs);
        EXPECT_EQ(b.images.size(), 1u);
        EXPECT_FALSE(fs::exists(tmp.path() / "out_upper.hex"));
        cfg_test_clear();
    }
}

TEST_F(CfiMapping, HexRecordsNeverCross128Bytes) {
    const auto info = record(k_flash_bits);
    PGMIO_CFI_MAPPING map(info.get());
    const std::vector<uint8_t> data = pattern(0x30);
    const fs::path path = tmp.path() / "range.hex";
    ASSERT_TRUE(map.write_hex_records(data.data(), 0x1FFF0, data.size(), true, true, path.string()));
    const std::vector<std::string> lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], ":020000040001F9");
    EXPECT_EQ(lines[1].substr(0, 9), ":10FFF000");
    EXPECT_EQ(lines[2], ":020000040002F8");
    EXPECT_EQ(lines[3].substr(0, 9), ":20000000");
    EXPECT_EQ(lines[4], ":00000001FF");
    std::vector<uint8_t> expected(0x20020, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 0x1FFF0);
    EXPECT_EQ(rebuild(path, 0x20020), expected);

    // An unaligned start: records end at every 128-byte boundary.
    const std::vector<uint8_t> more = pattern(0x100, 9);
    ASSERT_TRUE(map.write_hex_records(more.data(), 0x1010, more.size(), true, true, path.string()));
    const std::vector<std::string> cut = lines_of(read_text(path));
    ASSERT_EQ(cut.size(), 5u);
    EXPECT_EQ(cut[1].substr(0, 9), ":70101000");
    EXPECT_EQ(cut[2].substr(0, 9), ":80108000");
    EXPECT_EQ(cut[3].substr(0, 9), ":10110000");
}

// The writers post 210006 and fail when the file cannot be written, leaving
// no file; the automatic file appears only with its last range.
TEST_F(CfiMapping, HexWritersFailAndCommit) {
    const auto info = record(k_flash_bits);
    PGMIO_CFI_MAPPING map(info.get());
    const std::vector<uint8_t> data = pattern(0x10000);
    test_support::write_bytes(tmp.path() / "plain", {1});
    const fs::path bad = tmp.path() / "plain" / "x.hex";
    {
        MSG_RECORDER recorder;
        EXPECT_FALSE(map.write_hex_records(data.data(), 0, 0x10, true, true, bad.string()));
        EXPECT_EQ(seen(recorder), (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 210006,
                                                       "Can't save or open file " + bad.string()}}));
    }
    {
        MSG_RECORDER recorder;
        EXPECT_FALSE(map.write_hex_fixed_records(data.data(), data.size(), bad.string()));
        EXPECT_EQ(ids(recorder), (std::vector<unsigned>{210006}));
    }
    {
        MSG_RECORDER recorder;
        EXPECT_FALSE(map.write_hex_records(data.data(), 0x100, 0x10, false, true, (tmp.path() / "n.hex").string()))
            << "a later range without a first one";
        EXPECT_EQ(ids(recorder), (std::vector<unsigned>{210006}));
        EXPECT_FALSE(fs::exists(tmp.path() / "n.hex"));
    }

    const fs::path path = tmp.path() / "auto.hex";
    std::ofstream(path) << "earlier\n";
    ASSERT_TRUE(map.write_hex_records(data.data(), 0, 0x10, true, false, path.string()));
    ASSERT_TRUE(map.write_hex_records(data.data() + 0x100, 0x100, 0x10, false, false, path.string()));
    EXPECT_EQ(read_text(path), "earlier\n") << "the target changes only with the last range";
    ASSERT_TRUE(map.write_hex_records(data.data() + 0x200, 0x200, 0x10, false, true, path.string()));
    std::vector<uint8_t> expected(0x210, 0xFF);
    for (uint32_t at : {0x0u, 0x100u, 0x200u}) std::copy_n(data.begin() + at, 0x10, expected.begin() + at);
    EXPECT_EQ(rebuild(path, 0x210), expected);
    size_t n_files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp.path())) ++n_files;
    EXPECT_EQ(n_files, 3u) << "plain, auto.hex and its rebuild: no temporary file left";
}

// The automatic file: one range per map line (the placed pages and the
// option block), in address order.
TEST_F(CfiMapping, AutomaticHexFile) {
    cfg_test_set_value("PGM_AUTO_GENERATE_CFI_HEX_FILE", "on");
    BUILD b(tmp.path(), k_passive, {PAGE{0x1234}, PAGE{0x100}}, "CFI_512MB", k_8_mbit);
    ASSERT_TRUE(b.run()) << ::testing::PrintToString(b.seen_msgs);
    const std::vector<std::string> map_lines = lines_of(b.map.get_map_text());
    ASSERT_EQ(map_lines.size(), 3u);
    EXPECT_EQ(map_lines[2], "OPTION                        0x00000000      0x00000080");
    const fs::path hex = tmp.path() / "out_auto_cfi_hex.hex";
    ASSERT_TRUE(fs::exists(hex));
    EXPECT_EQ(rebuild(hex, k_8_mbit / 8), b.bytes(0, k_8_mbit / 8));
}

// A map line without its two address columns ends the scan: no file.
TEST_F(CfiMapping, AutomaticHexFileStopsAtAnUnreadableLine) {
    struct SCAN_MAP : PGMIO_CFI_MAPPING {
        using PGMIO_CFI_MAPPING::PGMIO_CFI_MAPPING;
        void add_line(const std::string& line) { m_map_text += line; }
    };
    cfg_test_set_value("PGM_AUTO_GENERATE_CFI_HEX_FILE", "on");
    SETUP setup(tmp.path(), k_active_serial, "CFI_512MB");
    std::string device = "CFI_512MB";
    setup.ccf->set_device(&device);
    const auto info = record(k_flash_bits);
    SCAN_MAP map(info.get());
    map.add_page(MAP::PGMIO_MAIN, filled("0x00000000      0x00000FFF", 0, 0x10));
    setup.ccf->get_rankings()->push_back({2, 0});
    std::deque<PGMIO_BITFIELD*> images;
    bool does_not_fit = false;
    map.add_line("garbage\n");
    ASSERT_TRUE(map.build_mapping(images, setup.ccf.get(), does_not_fit, nullptr, false, false, nullptr, nullptr));
    for (PGMIO_BITFIELD* image : images) delete image;
    EXPECT_FALSE(fs::exists(tmp.path() / "out_auto_cfi_hex.hex"));
}

}  // namespace cfi_mapping_test
