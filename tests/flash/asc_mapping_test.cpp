// The active-serial mapping: the cascade header (its CRC checked by an
// outside CRC-16/MODBUS), its shift by the front padding, cascade names, the
// first free address, and whole builds of single flashes and cascades with
// their checks: reversed ranking, headers, the shrink to the flashes used,
// the split images, the address reach of the configured device, die
// boundaries, the reserved header areas and the flash-loader attachment.
//
// The devices are the shipped family-10 flashes, the flashdb rows and the
// chain devices of the setup fixture root (SYNIMG16 cascade count 2,
// SYNIMG32 count 3, SYNIMG64 none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "flashdb/flashdb.h"
#include "heapkit/heapkit.h"
#include "heapkit/heapkit_zeroed.h"
#include "mapping_fixture.h"
#include "pgmio_asc_layout.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_flash_mappings_export.h"
#include "setup/cof_fixture.h"
#include "support/file_environment.h"

namespace asc_mapping_test {

using namespace mapping_fixture;

namespace {

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

constexpr uint64_t k_256m = 0x10000000;  // bits of a 256 Mbit flash
constexpr uint32_t k_256m_bytes = 0x2000000;

std::string hex_of(const unsigned char* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// CRC-16/MODBUS of the bytes, computed by /usr/bin/python3 (crcmod's
// 'modbus' where it is installed, else the reflected loop written out).
uint16_t outside_modbus(const unsigned char* bytes, size_t n) {
    const std::string script =
        "import sys\n"
        "data = bytes.fromhex(sys.argv[1])\n"
        "try:\n"
        "    import crcmod.predefined\n"
        "    print(crcmod.predefined.mkCrcFun('modbus')(data))\n"
        "except ImportError:\n"
        "    crc = 0xFFFF\n"
        "    for b in data:\n"
        "        crc ^= b\n"
        "        for _ in range(8):\n"
        "            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1\n"
        "    print(crc)\n";
    test_support::TempDir dir;
    const auto py = dir.path() / "crc.py";
    test_support::write_text(py, script);
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' " + hex_of(bytes, n);
    FILE* pipe = ::popen(cmd.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return 0;
    unsigned value = 0x10000;
    EXPECT_EQ(std::fscanf(pipe, "%u", &value), 1);
    ::pclose(pipe);
    return static_cast<uint16_t>(value);
}

// A setup of `n_pages` pages for the configuration device `eprom`, page p's
// first chain element of device chain[p] (none for an empty name), every
// page ranked in order.
struct ASC_SETUP {
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    ASC_SETUP(const std::string& eprom, const std::vector<std::string>& chain, int scheme = 7) {
        options.set_mode(PGMIO_CONFIG_SCHEME(scheme));
        options.set_configuration_eprom(eprom);
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH((dir.path() / "out.pof").string()), eprom, &options, 1,
                                          static_cast<unsigned>(chain.size()), false, 10.0, 1.0, false, true);
        ccf->set_file_options(&options);
        for (unsigned page = 0; page < chain.size(); ++page) {
            if (chain[page].empty()) continue;
            auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device(chain[page]));
            element->set_bitfield(cof_fixture::make_image(chain[page]));
            EXPECT_TRUE(ccf->add_chain_element(element, 0, 0, page));
        }
        rank({});
        for (unsigned page = 0; page < chain.size(); ++page) ccf->get_rankings()->push_back({2, page});
    }
    void rank(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
        ccf->get_rankings()->clear();
        for (const auto& [type, index] : entries) ccf->get_rankings()->push_back({type, index});
    }
    // Page `page` at a fixed range (address mode 1).
    void fix(unsigned page, uint32_t start, uint32_t end) {
        ccf->set_addr_scheme(page, PGMIO_PAGE_ADDRESS_MODE(1));
        ccf->set_start_address(start, page);
        ccf->set_end_address(end, page);
        EXPECT_EQ(ccf->get_addr_scheme(page), PGMIO_PAGE_ADDRESS_MODE(1));
        EXPECT_EQ(ccf->get_start_address(page), start);
    }
};

// The configuration device's record with a mapping holding one page block per
// size (pattern bytes), as the page writer hands them over.
struct ASC_MAP {
    const ZOD_AVOICE* device;
    std::unique_ptr<PGMIO_ASC_MAPPING> map;
    ASC_MAP(const std::string& eprom, const std::vector<uint32_t>& page_bytes, const PGMIO_PCF_FILE_INFO* info = nullptr) {
        device = ZOD_AVOICE_INDEX::lookup_device(eprom);
        if (info == nullptr) {
            EXPECT_NE(device, nullptr) << eprom;
            const auto* records = device->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
            info = records->front();
        }
        map = std::make_unique<PGMIO_ASC_MAPPING>(info);
        for (size_t i = 0; i < page_bytes.size(); ++i)
            map->add_page(MAP::PGMIO_MAIN, block("Page_" + std::to_string(i), 0, pattern(page_bytes[i], uint8_t(i + 1))));
    }
};

// Page `page` at a fixed range: the setup's address mode 1 and the block's
// start, as the page writer makes it.
void fix(ASC_SETUP& s, ASC_MAP& m, unsigned page, uint32_t start, uint32_t end) {
    s.fix(page, start, end);
    m.map->get_page(MAP::PGMIO_MAIN, page)->set_requested_start_address(start);
}

struct BUILT {
    bool ok = false;
    bool does_not_fit = false;
    uint32_t n_bytes = 0;
    std::deque<PGMIO_BITFIELD*> images;
    std::vector<SEEN> messages;
    ~BUILT() {
        for (PGMIO_BITFIELD* image : images) delete image;
    }
};

void build(ASC_MAP& m, ASC_SETUP& s, BUILT& out) {
    MSG_RECORDER recorder;
    out.ok = m.map->build_mapping(out.images, s.ccf.get(), out.does_not_fit, &out.n_bytes, false, false, nullptr,
                                  nullptr);
    out.messages = seen(recorder);
}

}  // namespace

// ---- header, padding and names ----------------------------------------------------

TEST(AscLayout, CascadeHeaderBytesAndOutsideCrc) {
    // The CRC engine's own check value: "123456789" gives 0x4B37.
    const unsigned char check[] = "123456789";
    EXPECT_EQ(outside_modbus(check, 9), 0x4B37);

    std::vector<unsigned char> device(64, 0x5A);
    pgmio_asc_write_cascade_header(device.data(), 0x02000100, k_256m * 2, 2);
    const std::vector<unsigned char> expected = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,  // left as they were
                                                 0x5A, 0x5A, 0x5A, 0x5A, 0x6A, 0x6A, 0x6A, 0x6A,  //
                                                 0x00, 0x01, 0x00, 0x02, 0x03, 0x0A, 0x10, 0x02,  // boot start LE
                                                 0x10, 0x02, 0x10, 0x02, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<unsigned char>(device.begin(), device.begin() + 0x1E), expected);
    const uint16_t crc = outside_modbus(device.data() + 0x10, 14);
    EXPECT_EQ(device[0x1E], crc & 0xFF);
    EXPECT_EQ(device[0x1F], crc >> 8);
    EXPECT_EQ(device[0x20], 0x5A);  // nothing past the header
}

// The padded header equals a bit-by-bit move of the first 256 bits.
TEST(AscLayout, FrontPaddingMovesTheHeaderUpByThePaddingBits) {
    std::vector<unsigned char> header = pattern(32, 3);
    for (const uint32_t padding : {1u, 3u, 8u, 13u, 64u}) {
        SCOPED_TRACE(padding);
        std::vector<unsigned char> device(64, 0x00);
        std::copy(header.begin(), header.end(), device.begin());
        pgmio_asc_shift_header(device.data(), padding);
        const size_t written = (padding + 256 + 7) / 8;
        std::vector<unsigned char> reference(written, 0xFF);
        for (uint32_t i = 0; i < 256; ++i)
            if (((header[i / 8] >> (i % 8)) & 1) == 0) reference[(padding + i) / 8] &= ~(1u << ((padding + i) % 8));
        EXPECT_EQ(std::vector<unsigned char>(device.begin(), device.begin() + written), reference);
        EXPECT_EQ(device[written], 0x00);  // nothing past the moved bits' bytes
    }
    std::vector<unsigned char> device(40, 0x00);
    std::copy(header.begin(), header.end(), device.begin());
    pgmio_asc_shift_header(device.data(), 8);
    EXPECT_EQ(device[0], 0xFF);
    EXPECT_EQ(std::vector<unsigned char>(device.begin() + 1, device.begin() + 33), header);
}

TEST(AscLayout, CascadeNamesOfTheFlashKinds) {
    struct CASE {
        const char* name;
        uint64_t bits;
        uint32_t used;
        const char* expected;
    };
    const CASE cases[] = {
        {"LCVQ256", k_256m, 2, "LCVQ256*2"},          {"SYNFLASH", k_256m, 3, "LCVQ256*3"},
        {"MT25QU01G", k_256m * 4, 2, "MT25QU01G*2"}, {"MT25QU02G", k_256m * 8, 3, "MT25QU02G*3"},
        {"S25FL512Z", k_256m * 2, 2, "S25FL512*2"},  {"MX25L256", k_256m, 2, "MX25L256*2"},
        {"MX66L1G", k_256m * 4, 2, "MX66L1G*2"},     {"LCVQL1024", k_256m * 4, 2, "LCVQL1024*2"},
    };
    for (const CASE& c : cases) EXPECT_EQ(pgmio_asc_cascade_name(c.name, c.bits, c.used), c.expected) << c.name;
}

// ---- builds -----------------------------------------------------------------------

// Ranking entries are placed last to first: page 1 takes address 0 and
// page 0 follows its occupied range, which placement ends at a 4 KiB sector.
TEST(AscMapping, SingleFlashStartsAtZeroInReversedRankingOrder) {
    ASC_SETUP s("LCVQ64", {"SYNIMG64", "SYNIMG64"});
    ASC_MAP m("LCVQ64", {0x10, 0x21});
    BUILT b;
    build(m, s, b);
    ASSERT_TRUE(b.ok) << ::testing::PrintToString(b.messages);
    EXPECT_EQ(m.map->get_page_start_address(MAP::PGMIO_MAIN, 1), 0u);
    EXPECT_EQ(m.map->get_page_start_address(MAP::PGMIO_MAIN, 0), 0x1000u);
    ASSERT_EQ(b.images.size(), 1u);
    const unsigned char* image = b.images[0]->get_base_address();
    EXPECT_EQ(image[0], pattern(1, 2)[0]);
    EXPECT_EQ(image[0x20], pattern(0x21, 2)[0x20]);
    EXPECT_EQ(image[0x21], 0xFF);
    EXPECT_EQ(image[0x1000], pattern(1, 1)[0]);
    EXPECT_EQ(b.images[0]->get_qword_bit_size(), 0x4000000u);
    EXPECT_EQ(b.images[0]->get_sec_bitfield()->get_device_name(), "LCVQ64");
    EXPECT_EQ(s.ccf->get_final_cascaded_asc_count(), 1u);
}

// The image is filled with ones only beside the data placed in it: every
// byte outside the two pages, the gap between them and the first byte of a
// page whose data start one byte in (offset 8) included, is 0xFF.
TEST(AscMapping, EveryByteBesideThePlacedDataIsOne) {
    ASC_SETUP s("LCVQ64", {"SYNIMG64", "SYNIMG64"});
    ASC_MAP m("LCVQ64", {0x10, 0x21});
    BLOCK* shifted = m.map->get_page(MAP::PGMIO_MAIN, 0);
    shifted->set_n_bits_used(0x0F * 8);
    shifted->set_offset(8);
    BUILT b;
    build(m, s, b);
    ASSERT_TRUE(b.ok) << ::testing::PrintToString(b.messages);
    ASSERT_EQ(b.images.size(), 1u);
    ASSERT_EQ(m.map->get_page_start_address(MAP::PGMIO_MAIN, 0), 0x1000u);
    std::vector<uint8_t> expected(0x4000000 / 8, 0xFF);
    const std::vector<uint8_t> second = pattern(0x21, 2);
    const std::vector<uint8_t> first = pattern(0x10, 1);
    std::copy(second.begin(), second.end(), expected.begin());
    std::copy(first.begin(), first.begin() + 0x0F, expected.begin() + 0x1001);
    ASSERT_EQ(b.images[0]->get_byte_size(), expected.size());
    const unsigned char* image = b.images[0]->get_base_address();
    const auto differs = std::mismatch(expected.begin(), expected.end(), image);
    EXPECT_EQ(differs.first, expected.end()) << "first difference at byte 0x" << std::hex
                                             << (differs.first - expected.begin());
}

// After the firmware the first page starts at the firmware's end + 1 without
// rounding; a later automatic page on a 256 Mbit flash is rounded up to 256.
TEST(AscMapping, FirstFreeAddressAfterFirmwareAndItsRounding) {
    ASC_SETUP s("LCVQ256", {"SYNIMG64", "SYNIMG64"});
    ASC_MAP m("LCVQ256", {0x10, 0x10});
    BLOCK firmware(0, 0xFFFFFFFFu, nullptr, 0x12345 * 8, 0x12345 * 8, "FIRMWARE", 0, 0, false, false, false);
    firmware.set_address_range(0, 0x12344);
    m.map->set_cmf_data_ptr(&firmware);
    EXPECT_EQ(m.map->find_free_start_address(s.ccf.get(), MAP::PGMIO_MAIN, 0, 0x10), 0x12345u);
    // An occupied range ending at 0x12344 after a fixed page: the next start
    // is rounded.
    fix(s, m, 1, 0x12335, 0x12344);
    m.map->get_page(MAP::PGMIO_MAIN, 1)->set_address_range(0x12335, 0x12344);
    m.map->set_cmf_data_ptr(nullptr);
    EXPECT_EQ(m.map->find_free_start_address(s.ccf.get(), MAP::PGMIO_MAIN, 0, 0x20000), 0x12400u);
}

// A cascade starts at 32, the first 32 bytes of every flash are reserved,
// and an address 32 bytes into a flash is not rounded.
TEST(AscMapping, CascadeStartsAfterTheHeaderAndKeepsFlashStartsUnrounded) {
    ASC_SETUP s("LCVQ256", {"SYNIMG32"});
    ASC_MAP m("LCVQ256", {0x10});
    EXPECT_EQ(s.ccf->get_cascaded_asc_count(), 3u);
    EXPECT_EQ(m.map->find_free_start_address(s.ccf.get(), MAP::PGMIO_MAIN, 0, 0x10), 32u);
    // Data filling flash 0 up to its last byte: the next page goes to 32
    // bytes into flash 1.
    auto* fill = filled("FILL", 32, 0x10);
    fill->set_address_range(32, k_256m_bytes - 1);
    m.map->add_page(MAP::PGMIO_HEX_BLOCK, fill);
    EXPECT_EQ(m.map->find_free_start_address(s.ccf.get(), MAP::PGMIO_MAIN, 0, 0x10), k_256m_bytes + 32);
}

// Three 256 Mbit flashes with the data ending in the second: two flashes
// are kept, named "LCVQ256*2", each with the header; with programmer object
// files the image is split with the multi-flash loader texts.
TEST(AscMapping, ThreeFlashCascadeEndingInTheSecondKeepsTwo) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split);
        ASC_SETUP s("LCVQ256", {"SYNIMG32"});
        s.options.set_create_pof_file(split);
        ASC_MAP m("LCVQ256", {0x10});
        fix(s, m, 0, k_256m_bytes + 0x100, k_256m_bytes + 0xFFFF);
        BUILT b;
        build(m, s, b);
        ASSERT_TRUE(b.ok) << ::testing::PrintToString(b.messages);
        EXPECT_EQ(b.n_bytes, k_256m_bytes + 0x1000);
        const uint32_t chunk = (k_256m_bytes + 0x1000) * 8 - k_256m;
        std::vector<std::vector<unsigned char>> flashes;
        if (split) {
            ASSERT_EQ(b.images.size(), 2u);
            EXPECT_EQ(b.images[0]->get_flash_mapping_text(), "mMULTI0 00000000 10000000;");
            char text[64];
            std::snprintf(text, sizeof text, "mMULTI1 00000000 %08X;", chunk);
            EXPECT_EQ(b.images[1]->get_flash_mapping_text(), text);
            EXPECT_EQ(s.ccf->get_final_cascaded_asc_count(), 1u);
            for (PGMIO_BITFIELD* image : b.images) {
                EXPECT_EQ(image->get_qword_bit_size(), k_256m);
                flashes.emplace_back(image->get_base_address(), image->get_base_address() + 0x200);
            }
        } else {
            ASSERT_EQ(b.images.size(), 1u);
            EXPECT_EQ(b.images[0]->get_qword_bit_size(), 2 * k_256m);
            EXPECT_EQ(b.images[0]->get_sec_bitfield()->get_device_name(), "LCVQ256*2");
            EXPECT_EQ(s.ccf->get_final_cascaded_asc_count(), 2u);
            const unsigned char* image = b.images[0]->get_base_address();
            flashes.emplace_back(image, image + 0x200);
            flashes.emplace_back(image + k_256m_bytes, image + k_256m_bytes + 0x200);
        }
        EXPECT_EQ(s.ccf->get_prompt_cascaded_asc_count(), 2u);
        std::vector<unsigned char> header(32, 0xFF);
        pgmio_asc_write_cascade_header(header.data(), k_256m_bytes + 0x100, k_256m, 1);
        EXPECT_EQ(header[0x16], 8);  // 256 Mbit in units of 32 Mbit
        EXPECT_EQ(header[0x17], 1);  // LCVQ256's die count
        for (const auto& flash : flashes) EXPECT_EQ(std::vector<unsigned char>(flash.begin(), flash.begin() + 32), header);
        EXPECT_EQ(flashes[1][0x100], pattern(1, 1)[0]);
    }
}

// Split into one programmer image per flash, each flash's image holds the
// bytes the image kept whole holds for that flash, where the build placed
// them (the flashes one after another), in an area of its own:
// deleting one leaves the others' bytes, and once all are deleted no area of
// the build is left (the flashes not used included).
TEST(AscMapping, EachFlashImageHoldsItsBytesOfTheWholeImageInAnAreaOfItsOwn) {
    struct CASE {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // one page each
        size_t flashes;
    };
    const CASE cases[] = {
        {"data ending in the second of three flashes", {{k_256m_bytes + 0x100, k_256m_bytes + 0xFFFF}}, 2},
        {"data in the first and the third flash",
         {{0x100, 0xFFFF}, {2 * k_256m_bytes + 0x100, 2 * k_256m_bytes + 0x1FFF}},
         3},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        BUILT whole;
        BUILT split;
        size_t areas_before_split = 0;
        for (const bool one_per_flash : {false, true}) {
            if (one_per_flash) areas_before_split = mem_zeroed_mapped_count();
            ASC_SETUP s("LCVQ256", std::vector<std::string>(c.ranges.size(), "SYNIMG32"));
            s.options.set_create_pof_file(one_per_flash);
            ASC_MAP m("LCVQ256", std::vector<uint32_t>(c.ranges.size(), 0x10));
            for (unsigned page = 0; page < c.ranges.size(); ++page)
                fix(s, m, page, c.ranges[page].first, c.ranges[page].second);
            build(m, s, one_per_flash ? split : whole);
        }
        ASSERT_TRUE(whole.ok) << ::testing::PrintToString(whole.messages);
        ASSERT_TRUE(split.ok) << ::testing::PrintToString(split.messages);
        ASSERT_EQ(whole.images.size(), 1u);
        ASSERT_EQ(whole.images[0]->get_byte_size(), c.flashes * k_256m_bytes);
        ASSERT_EQ(split.images.size(), c.flashes);
        const unsigned char* all = whole.images[0]->get_base_address();
        for (size_t k = 0; k < c.flashes; ++k) {
            const PGMIO_BITFIELD* image = split.images[k];
            ASSERT_EQ(image->get_byte_size(), k_256m_bytes);
            EXPECT_EQ(mem_zeroed_capacity(image->get_base_address()), k_256m_bytes) << k;
            EXPECT_EQ(std::memcmp(image->get_base_address(), all + k * k_256m_bytes, k_256m_bytes), 0) << k;
            // Where the build placed the flash's bytes: no copy was made.
            EXPECT_EQ(image->get_base_address(), split.images[0]->get_base_address() + k * k_256m_bytes) << k;
        }
        // The first flash's image goes first; the second's bytes stay.
        delete split.images[0];
        split.images.pop_front();
        EXPECT_EQ(std::memcmp(split.images[0]->get_base_address(), all + k_256m_bytes, k_256m_bytes), 0);
        for (PGMIO_BITFIELD* image : split.images) delete image;
        split.images.clear();
        EXPECT_EQ(mem_zeroed_mapped_count(), areas_before_split);
    }
}

// A page of a device that reaches one flash, lying in the second flash of a
// cascade another page's device allows: 14994, does not fit.
TEST(AscMapping, PageBeyondTheAddressReachOfItsDevice) {
    ASC_SETUP s("LCVQ256", {"SYNIMG32", "SYNIMG64"});
    ASC_MAP m("LCVQ256", {0x10, 0x10});
    fix(s, m, 1, k_256m_bytes + 0x100, k_256m_bytes + 0xFFFF);
    BUILT b;
    build(m, s, b);
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(b.does_not_fit);
    EXPECT_EQ(b.messages, (std::vector<SEEN>{
                              {MSG_SEVERITY::OK_PROMPT, 14994, "SYNIMG64 does not support address beyond 256Mb"},
                              {MSG_SEVERITY::OK_PROMPT, 210021, "Size of file(s) in LCVQ256 exceeds memory capacity"}}));
    EXPECT_TRUE(b.images.empty());
}

// A page across the die boundary of a two-die flash of the flash database:
// refused for a device without burst reads across dies, accepted with them.
TEST(AscMapping, PageAcrossADieBoundary) {
    GFPDB_TEST_TABLE table({{"SYNDIE2", 10, k_256m_bytes, {7, 13}, false, 0, 2}});
    const auto info = record(static_cast<uint32_t>(k_256m));
    for (const bool burst : {false, true}) {
        SCOPED_TRACE(burst);
        cof_fixture::DEVINFO_SCOPE scope({{"SYNIMG64", {{"burst_read_across_dies", burst}}}});
        ASC_SETUP s("SYNDIE2", {"SYNIMG64"});
        s.options.set_create_pfl_file(true);
        ASC_MAP m("SYNDIE2", {0x20}, info.get());
        fix(s, m, 0, 0xFFFFF0, 0xFFFFFF + 0x10);
        BUILT b;
        build(m, s, b);
        EXPECT_EQ(b.ok, burst);
        EXPECT_FALSE(b.does_not_fit);
        const std::vector<SEEN> refused = {
            {MSG_SEVERITY::OK_PROMPT, 14995, "SYNIMG64 does not support burst read across different flash die."}};
        EXPECT_EQ(b.messages, burst ? std::vector<SEEN>{} : refused);
    }
}

// Data covering the header of flash 0 in a cascade: 210064, status 6.
TEST(AscMapping, DataOverTheReservedHeaderOfAFlash) {
    ASC_SETUP s("LCVQ256", {"SYNIMG16"});
    ASC_MAP m("LCVQ256", {0x40});
    fix(s, m, 0, 0, 0xFFF);
    BUILT b;
    build(m, s, b);
    EXPECT_FALSE(b.ok);
    EXPECT_FALSE(b.does_not_fit);
    EXPECT_EQ(b.messages,
              (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210064,
                                  "The requested address range for page Page_0 (0x00000000 - 0x0000003F) overlaps "
                                  "with the address range for page Reserved Option Bits on flash device 1 "
                                  "(0x00000000 - 0x0000001F)"}}));
}

// Front padding of 8 bits: every used flash starts with 0xFF and then the
// header. The moved header reaching a page placed at 32 is refused instead
// of overwriting it.
TEST(AscMapping, FrontPaddingOfTheHeaders) {
    {
        ASC_SETUP s("LCVQ256", {"SYNIMG16"});
        s.ccf->set_extra_front_padding_bit_count(8);
        ASC_MAP m("LCVQ256", {0x10});
        fix(s, m, 0, 0x1000, 0x1FFF);
        BUILT b;
        build(m, s, b);
        ASSERT_TRUE(b.ok) << ::testing::PrintToString(b.messages);
        std::vector<unsigned char> header(32, 0xFF);
        pgmio_asc_write_cascade_header(header.data(), 0x1000, k_256m, 1);
        const unsigned char* image = b.images[0]->get_base_address();
        EXPECT_EQ(image[0], 0xFF);
        EXPECT_EQ(std::vector<unsigned char>(image + 1, image + 33), header);
        EXPECT_EQ(image[0x1000], pattern(1, 1)[0]);
    }
    ASC_SETUP s("LCVQ256", {"SYNIMG16"});
    s.ccf->set_extra_front_padding_bit_count(8);
    ASC_MAP m("LCVQ256", {0x10});
    BUILT b;
    build(m, s, b);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.messages,
              (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210064,
                                  "The requested address range for page Page_0 (0x00000020 - 0x0000002F) overlaps "
                                  "with the address range for page Reserved Option Bits on flash device 1 "
                                  "(0x00000000 - 0x00000020)"}}));
    EXPECT_EQ(b.messages.size(), 1u);
}

// An entry kind the layout does not place ends the walk with a warning and
// a failed build, not a quiet success without the later entries.
TEST(AscMapping, UnplacedRankingKindFailsTheBuild) {
    ASC_SETUP s("LCVQ64", {"SYNIMG64", "SYNIMG64"});
    s.rank({{2, 0}, {3, 0}, {2, 1}});
    ASC_MAP m("LCVQ64", {0x10, 0x10});
    BUILT b;
    build(m, s, b);
    EXPECT_FALSE(b.ok);
    EXPECT_FALSE(b.does_not_fit);
    EXPECT_EQ(b.messages, (std::vector<SEEN>{{MSG_SEVERITY::WARNING, 210056,
                                              "Device LCVQ64 does not support setup item type 3 file type"}}));
    EXPECT_TRUE(b.images.empty());
}

// A flash-loader design: the flash part becomes a secondary image of a
// serial flash loader; a cascade whose name is no device refuses with 21739.
TEST(AscMapping, FlashLoaderAttachment) {
    {
        ASC_SETUP s("LCVQ64", {"SYNIMG64"});
        s.options.set_create_pfl_file(true);
        std::string helper = "SYNIMG64";
        s.ccf->set_hlpr_device(&helper);
        ASC_MAP m("LCVQ64", {0x10});
        BUILT b;
        build(m, s, b);
        ASSERT_TRUE(b.ok) << ::testing::PrintToString(b.messages);
        ASSERT_EQ(b.images.size(), 1u);
        EXPECT_EQ(b.images[0]->get_qword_bit_size(), 0u);
        const PGMIO_SEC_BITFIELD* flash = b.images[0]->get_sec_bitfield();
        ASSERT_NE(flash, nullptr);
        EXPECT_TRUE(flash->is_sfl());
        EXPECT_EQ(flash->get_device_name(), "LCVQ64");
        EXPECT_EQ(flash->get_qword_bit_size(), 0x4000000u);
        EXPECT_EQ(flash->get_base_address()[0], pattern(1, 1)[0]);
        EXPECT_EQ(flash->get_flash_mapping()->get_page_user_name(MAP::PGMIO_MAIN, 0), "LCVQ64");
    }
    ASC_SETUP s("S25FL512Z", {"SYNIMG16"});
    s.options.set_create_pfl_file(true);
    std::string helper = "SYNIMG16";
    s.ccf->set_hlpr_device(&helper);
    ASC_MAP m("S25FL512Z", {0x10});
    fix(s, m, 0, 2 * k_256m_bytes + 0x100, 2 * k_256m_bytes + 0xFFF);
    BUILT b;
    build(m, s, b);
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(b.does_not_fit);
    EXPECT_EQ(b.messages,
              (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 21739,
                                  "Size of device data exceeds the memory capacity of S25FL512Z, and S25FL512Z does "
                                  "not support cascaded device chain."},
                                 {MSG_SEVERITY::OK_PROMPT, 210021, "Size of file(s) in S25FL512Z exceeds memory capacity"}}));
}

// Address mode 1 with the end below the start: in 32 bits the range wrapped
// to almost 4 GiB and the page seemed to fit; it does not fit.
TEST(AscMapping, FixedRangeEndingBelowItsStartDoesNotFit) {
    ASC_SETUP s("LCVQ64", {"SYNIMG64"});
    ASC_MAP m("LCVQ64", {0x10});
    fix(s, m, 0, 0x2000, 0x1000);
    EXPECT_EQ(m.map->assign_page_addresses(s.ccf.get(), MAP::PGMIO_MAIN, 0), 1u);
    BUILT b;
    build(m, s, b);
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(b.does_not_fit);
    EXPECT_EQ(b.messages, (std::vector<SEEN>{
                              {MSG_SEVERITY::OK_PROMPT, 210021, "Size of file(s) in LCVQ64 exceeds memory capacity"}}));
}

// Die 108 under a family-68 device of page 0 sets bit 0x20 of bytes 0x11,
// 0x1A and 0x23; under another family the bytes stay.
TEST(AscMapping, Die108BitsForAFamily68Device) {
    for (const char* element : {"VINTRYD1", "SYNIMG64"}) {
        SCOPED_TRACE(element);
        ASC_SETUP s("LCVQ512", {element});
        ASC_MAP m("LCVQ512", {0x40});
        BUILT b;
        build(m, s, b);
        ASSERT_TRUE(b.ok) << ::testing::PrintToString(b.messages);
        std::vector<unsigned char> expected = pattern(0x40, 1);
        if (std::string(element) == "VINTRYD1")
            for (const size_t at : {0x11, 0x1A, 0x23}) expected[at] |= 0x20;
        const unsigned char* image = b.images[0]->get_base_address();
        EXPECT_EQ(std::vector<unsigned char>(image, image + 0x40), expected);
    }
}

// A remote-update loader family with two pages and no factory page: 23065.
TEST(AscMapping, LoaderWithoutAFactoryPage) {
    ASC_SETUP s("LCVQ64", {"SYNIMG64", "SYNIMG64"});
    s.options.set_create_pfl_file(true);
    std::string helper = "ORMANDVD1";
    s.ccf->set_hlpr_device(&helper);
    ASC_MAP m("LCVQ64", {0x10, 0x10});
    BUILT b;
    build(m, s, b);
    EXPECT_FALSE(b.ok);
    EXPECT_FALSE(b.does_not_fit);
    EXPECT_EQ(b.messages, (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 23065,
                                              "Remote update mode must have a factory configuration page (Page 0) and "
                                              "the page address must start at 0x20."}}));
}

// The factory page of a remote-update loader: a page numbered 0 alone
// (page flags exactly 1) whose address is automatic or starts at 0x20.
// Any page of the setup may be it; a fixed range elsewhere, or a page that
// also carries another number, is no factory page (23065).
TEST(AscMapping, LoaderWithAFactoryPage) {
    struct CASE {
        const char* name;
        unsigned factory;               // the page numbered 0
        std::vector<unsigned> numbers;  // the numbers that page carries
        int64_t start;                  // a fixed range from here; -1 automatic
        bool accepted;
    };
    const CASE cases[] = {
        {"page 0, automatic address", 0, {0}, -1, true},
        {"page 1, automatic address", 1, {0}, -1, true},
        {"page 0 from 0x20", 0, {0}, 0x20, true},
        {"page 0 from 0x40", 0, {0}, 0x40, false},
        {"page 0 numbered 0 and 1", 0, {0, 1}, -1, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ASC_SETUP s("LCVQ64", {"SYNIMG64", "SYNIMG64"});
        s.options.set_create_pfl_file(true);
        std::string helper = "ORMANDVD1";
        s.ccf->set_hlpr_device(&helper);
        for (unsigned number : c.numbers) ASSERT_TRUE(s.ccf->set_page_number(number, c.factory));
        ASSERT_EQ(s.ccf->get_page_flags(c.factory), c.numbers.size() == 1 ? 1u : 3u);
        ASC_MAP m("LCVQ64", {0x10, 0x10});
        if (c.start >= 0) {
            // The other page at a fixed range of its own, clear of it.
            fix(s, m, c.factory, uint32_t(c.start), uint32_t(c.start) + 0x0F);
            fix(s, m, 1 - c.factory, 0x10000, 0x1000F);
        }
        BUILT b;
        build(m, s, b);
        if (c.accepted) {
            EXPECT_TRUE(b.ok) << ::testing::PrintToString(b.messages);
            for (const SEEN& seen : b.messages) EXPECT_NE(seen.id, 23065u);
        } else {
            EXPECT_FALSE(b.ok);
            EXPECT_EQ(b.messages, (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 23065,
                                                      "Remote update mode must have a factory configuration page "
                                                      "(Page 0) and the page address must start at 0x20."}}));
        }
    }
}

// The layout copies give blocks of the same size, start and name:
// all blocks of a type, or the one of an index (the scratch list of the
// user data types).
TEST(AscMapping, LayoutCopiesCarrySizeStartAndName) {
    const auto info = record(0x10000);
    PGMIO_ASC_MAPPING source(info.get());
    source.add_page(MAP::PGMIO_MAIN, filled("P0", 0x100, 4));
    source.add_page(MAP::PGMIO_MAIN, filled("P1", 0x200, 8));
    source.add_page(MAP::PGMIO_HEX_BLOCK, filled("H0", 0x300, 2));
    source.add_page(MAP::PGMIO_HEX_BLOCK, filled("H1", 0x400, 3));
    PGMIO_FLASH_MAPPING all;
    EXPECT_EQ(source.copy_block_layout(MAP::PGMIO_MAIN, &all, nullptr, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(source.append_block_layout(MAP::PGMIO_HEX_BLOCK, &all, nullptr, 1), 0u);
    EXPECT_EQ(source.copy_block_layout(MAP::PGMIO_MAIN, &all, nullptr, 1), 0u);
    struct WANT {
        MAP::PGMIO_BLOCK_TYPE type;
        uint32_t index;
        const char* name;
        uint32_t start;
        uint32_t bits;
    };
    for (const WANT w : {WANT{MAP::PGMIO_MAIN, 0, "P0", 0x100, 32}, WANT{MAP::PGMIO_MAIN, 1, "P1", 0x200, 64},
                         WANT{MAP::PGMIO_MAIN, 2, "P1", 0x200, 64}, WANT{MAP::PGMIO_HEX_BLOCK, 0, "H1", 0x400, 24}}) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(all.get_page_user_name(w.type, w.index), w.name);
        EXPECT_EQ(all.get_page_start_address(w.type, w.index), w.start);
        EXPECT_EQ(all.get_page_bit_size(w.type, w.index), w.bits);
    }
    EXPECT_EQ(all.get_n_pages(MAP::PGMIO_MAIN), 3u);
    EXPECT_EQ(all.get_n_pages(MAP::PGMIO_HEX_BLOCK), 1u);
}

// A flash-loader design on a cascade of database flashes, split into one
// programmer image per flash: the flash bytes come from the secondary image
// (the result's own main area is empty), not from past its end.
TEST(AscMapping, FlashLoaderCascadeSplitsTheFlashBytes) {
    ASC_SETUP s("SYNGFP256", {"SYNIMG16"});
    s.options.set_create_pfl_file(true);
    s.options.set_create_pof_file(true);
    std::string helper = "SYNIMG16";
    s.ccf->set_hlpr_device(&helper);
    EXPECT_EQ(s.ccf->get_cascaded_asc_count(), 2u);
    const auto info = record(static_cast<uint32_t>(k_256m));
    ASC_MAP m("SYNGFP256", {0x10}, info.get());
    fix(s, m, 0, k_256m_bytes + 0x100, k_256m_bytes + 0xFFF);
    BUILT b;
    build(m, s, b);
    ASSERT_TRUE(b.ok) << ::testing::PrintToString(b.messages);
    ASSERT_EQ(b.images.size(), 2u);
    EXPECT_EQ(b.images[1]->get_qword_bit_size(), k_256m);
    EXPECT_EQ(b.images[1]->get_base_address()[0x100], pattern(1, 1)[0]);
    EXPECT_EQ(b.images[0]->get_base_address()[0x17], 2);  // the flash's two dies in the header
}

}  // namespace asc_mapping_test
