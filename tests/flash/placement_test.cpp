// Block placement and the memory-map report: copies, capacity and 32-bit
// limits, sector rounding and the two map-line forms, boot-record
// containers, bit reversal, the offset rule, page addresses, overlaps, and
// the report file with its notes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "mapping_fixture.h"

namespace placement_test {

using namespace mapping_fixture;
using test_support::internal_error;

namespace {

constexpr uint32_t k_image_bytes = 0x20000;

struct PLACED {
    bool did_not_fit;
    uint32_t highest_end;
    std::string lines;  // the map text the placement built
    std::vector<uint8_t> image;
    std::vector<unsigned> ids;
};

// Places the blocks (type 2, except boot records) of a mapping of a device
// of `device_bits` bits into an image of k_image_bytes bytes, with the map
// lines gathered through PGM_AUTO_GENERATE_CFI_HEX_FILE.
PLACED place(std::vector<BLOCK*> blocks, uint32_t device_bits = k_image_bytes * 8, uint32_t count = 1,
             bool reverse = false, std::vector<BLOCK*> containers = {}) {
    const auto info = record(device_bits);
    MAP map(info.get());
    std::vector<std::unique_ptr<BLOCK>> boot_records;
    for (BLOCK* c : containers) {
        boot_records.emplace_back(c);
        map.add_page(MAP::PGMIO_MBR_BLOCK, c);
    }
    for (BLOCK* b : blocks) map.add_page(MAP::PGMIO_MAIN, b);
    cfg_test_set_value("PGM_AUTO_GENERATE_CFI_HEX_FILE", "on");
    PLACED out{false, 0xFFFFFFFFu, "", std::vector<uint8_t>(k_image_bytes, 0xFF), {}};
    MSG_RECORDER recorder;
    out.did_not_fit = map.place_block(map.get_page_list(MAP::PGMIO_MAIN, 0), out.highest_end, out.image.data(), false,
                                      count, nullptr, reverse);
    cfg_test_clear();
    out.lines = map.get_map_text();
    out.ids = ids(recorder);
    return out;
}

class FlashPlacement : public ::testing::Test {
protected:
    void TearDown() override { cfg_test_clear(); }
};

}  // namespace

struct LINE_CASE {
    const char* name;
    uint32_t start;
    uint32_t n_bytes;
    const char* line;
    uint32_t highest_end;
};

// One block each: where its end lands and which line form it takes.
TEST_F(FlashPlacement, SectorRoundingAndLineForms) {
    const LINE_CASE cases[] = {
        {"DATA", 0, 0x1234, "DATA                          0x00000000      0x00001FFF (0x00001233)\n", 0x1FFF},
        {"FACTORY_IMAGE", 0, 0x3000, "FACTORY_IMAGE                 0x00000000      0x00007FFF (0x00002FFF)\n",
         0x7FFF},
        {"ALIGNED", 0x1000, 0x1000, "ALIGNED                       0x00001000      0x00001FFF\n", 0x1FFF},
    };
    for (const LINE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const PLACED p = place({filled(c.name, c.start, c.n_bytes)});
        EXPECT_FALSE(p.did_not_fit);
        EXPECT_EQ(p.lines, c.line);
        EXPECT_EQ(p.highest_end, c.highest_end);
        EXPECT_EQ(p.image[c.start], 0xA5);
        EXPECT_EQ(p.image[c.start + c.n_bytes - 1], 0xA5);
        EXPECT_EQ(p.image[c.start + c.n_bytes], 0xFF);
    }
}

// Two devices of 0x800000 bits end at 0x1FFFFF: a block reaching 0x200000
// is refused, the next one is still placed.
TEST_F(FlashPlacement, BlockPastTheCascadeCapacityIsRefusedAndTheNextPlaced) {
    const auto info = record(0x800000);
    MAP map(info.get());
    map.add_page(MAP::PGMIO_MAIN, filled("BIG", 0x1FF000, 0x1001));
    map.add_page(MAP::PGMIO_MAIN, filled("SMALL", 0x10, 4));
    std::vector<uint8_t> image(0x200000, 0xFF);
    uint32_t highest = 0xFFFFFFFFu;
    std::vector<uint32_t> ranges;
    MSG_RECORDER recorder;
    EXPECT_TRUE(map.place_block(map.get_page_list(MAP::PGMIO_MAIN, 0), highest, image.data(), false, 2, &ranges,
                                false));
    EXPECT_EQ(seen(recorder),
              (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 20311,
                                  "Size of file(s) in partition BIG exceeds memory capacity. The file requires end at "
                                  "address 0x00200000, however, the available end address is 0x001FFFFF"}}));
    EXPECT_EQ(image[0x1FF000], 0xFF);  // nothing of the refused block
    EXPECT_EQ(image[0x10], 0xA5);
    EXPECT_EQ(highest, 0xFFFu);
    EXPECT_EQ(ranges, (std::vector<uint32_t>{0x1FF000, 0x200000, 0x10, 0x13}));
}

// 32-bit sums wrapped a block near the top of a large device back to low
// addresses; in 64 bits it does not fit and nothing is copied.
TEST_F(FlashPlacement, BlockPastFourGigabytesDoesNotFit) {
    const auto info = record(4, true);  // 4 << 32 bits: three devices hold 6 GiB
    MAP map(info.get());
    map.add_page(MAP::PGMIO_MAIN, filled("TOP", 0xFFFFF800u, 0x1000));
    std::vector<uint8_t> image(0x1000, 0xFF);  // the copy would write far past it
    uint32_t highest = 0xFFFFFFFFu;
    MSG_RECORDER recorder;
    EXPECT_TRUE(map.place_block(map.get_page_list(MAP::PGMIO_MAIN, 0), highest, image.data(), false, 3, nullptr,
                                false));
    EXPECT_EQ(ids(recorder), std::vector<unsigned>{20311});
    EXPECT_NE(recorder.records().at(0).text.find("address 0x1000007FF, however, the available end address is "
                                                 "0xFFFFFFFF"),
              std::string::npos);
    EXPECT_EQ(highest, 0xFFFFFFFFu);
    EXPECT_EQ(image, std::vector<uint8_t>(0x1000, 0xFF));
}

// A block whose data fit but whose extra space reaches past 4 GiB: the
// reserved end is checked against the 32-bit limit as well, so it does not
// fit although the cascade is larger.
TEST_F(FlashPlacement, ExtraSpacePastFourGigabytesDoesNotFit) {
    const auto info = record(4, true);  // 4 << 32 bits: two devices hold 4 GiB
    MAP map(info.get());
    BLOCK* block = filled("EXTRA", 0x10, 0x10);
    block->set_mapping_value_3(0xFFFFFFFFu);
    map.add_page(MAP::PGMIO_MAIN, block);
    std::vector<uint8_t> image(0x1000, 0xFF);
    uint32_t highest = 0xFFFFFFFFu;
    MSG_RECORDER recorder;
    EXPECT_TRUE(map.place_block(map.get_page_list(MAP::PGMIO_MAIN, 0), highest, image.data(), false, 2, nullptr,
                                false));
    EXPECT_EQ(seen(recorder),
              (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 20311,
                                  "Size of file(s) in partition EXTRA exceeds memory capacity. The file requires end "
                                  "at address 0x10000001E, however, the available end address is 0xFFFFFFFF"}}));
    EXPECT_EQ(highest, 0xFFFFFFFFu);
    EXPECT_EQ(image, std::vector<uint8_t>(0x1000, 0xFF));
}

TEST_F(FlashPlacement, BlocksInsideABootRecordArePrintedRelativeToIt) {
    const PLACED p = place({filled("INNER", 0x10100, 0x100)}, k_image_bytes * 8, 1, false,
                           {filled("MBR", 0x10000, 4, 0x1FFFF)});
    EXPECT_EQ(p.lines, "   INNER                         0x00000100      0x00000FFF (0x000001FF)\n");
}

TEST_F(FlashPlacement, ReverseBitsReversesEachPlacedByte) {
    const PLACED p = place({block("R", 0, {0x01, 0x80})}, k_image_bytes * 8, 1, true);
    EXPECT_EQ(p.image[0], 0x80);
    EXPECT_EQ(p.image[1], 0x01);
}

// A block with an offset places its used bits, from its first byte, at
// start + offset / 8, and nothing past them.
TEST_F(FlashPlacement, OffsetBlockPlacesItsUsedBytes) {
    const uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
    auto* b = new BLOCK(0x100, 0xFFFFFFFFu, bytes, 24, 16, "OFF", 0, 8, false, false, false);
    const PLACED p = place({b});
    EXPECT_FALSE(p.did_not_fit);
    EXPECT_EQ(p.image[0x100], 0xFF);
    EXPECT_EQ(p.image[0x101], 0xAA);
    EXPECT_EQ(p.image[0x102], 0xBB);
    EXPECT_EQ(p.image[0x103], 0xFF);

    auto* odd = new BLOCK(0x100, 0xFFFFFFFFu, bytes, 24, 16, "ODD", 0, 4, false, false, false);
    EXPECT_EQ(internal_error([&] { place({odd}); }), "(offset % 8) == 0");
}

TEST_F(FlashPlacement, DuplicateCountOutsideOneToThreeIsAnInternalError) {
    for (uint32_t count : {0u, 4u}) {
        EXPECT_EQ(internal_error([&] { place({filled("X", 0, 1)}, k_image_bytes * 8, count); }),
                  "duplicate_flash_count > 0 && duplicate_flash_count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
    }
}

TEST_F(FlashPlacement, AutomaticPageAddressesFollowEachOtherOnEvenBytes) {
    test_support::TempDir dir;
    SETUP setup(dir.path());
    setup.ccf->set_n_pages(3);
    MAP map;
    map.add_page(MAP::PGMIO_MAIN, filled("P0", 0x500, 10));
    map.add_page(MAP::PGMIO_MAIN, filled("P1", 0x500, 17));
    map.add_page(MAP::PGMIO_MAIN, filled("P2", 0x500, 1));
    for (unsigned p = 0; p < 3; ++p) setup.ccf->set_addr_scheme(p, PGMIO_PAGE_ADDRESS_MODE(0));
    EXPECT_EQ(map.assign_page_addresses(setup.ccf.get(), MAP::PGMIO_MAIN), 0u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 0), 0u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 1), 10u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 2), 28u);  // 27 rounded up to even

    // A fixed range below the page's size, or ending below its start, does
    // not fit.
    setup.ccf->set_addr_scheme(1, PGMIO_PAGE_ADDRESS_MODE(1));
    setup.ccf->set_start_address(0x100, 1);
    setup.ccf->set_end_address(0x10F, 1);
    EXPECT_EQ(map.assign_page_addresses(setup.ccf.get(), MAP::PGMIO_MAIN), 1u);
    setup.ccf->set_end_address(0x110, 1);
    EXPECT_EQ(map.assign_page_addresses(setup.ccf.get(), MAP::PGMIO_MAIN), 0u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 2), 0x112u);
    setup.ccf->set_start_address(0xFFFFFFF0u, 1);
    setup.ccf->set_end_address(0x10, 1);
    EXPECT_EQ(map.assign_page_addresses(setup.ccf.get(), MAP::PGMIO_MAIN), 1u);

    EXPECT_EQ(internal_error([&] { map.assign_page_addresses(setup.ccf.get(), MAP::PGMIO_HEX_BLOCK); }),
              "block == PGMIO_MAIN");
}

TEST_F(FlashPlacement, OverlappingRangesAreReportedInclusive) {
    MAP map;
    map.add_page(MAP::PGMIO_MAIN, filled("A", 0, 1));
    map.add_page(MAP::PGMIO_MAIN, filled("B", 0, 1));
    map.get_page(MAP::PGMIO_MAIN, 0)->set_address_range(0xFFF, 0x1FFF);
    map.get_page(MAP::PGMIO_MAIN, 1)->set_address_range(0, 0xFFF);
    MSG_RECORDER recorder;
    EXPECT_EQ(map.check_overlap(false), 11u);
    EXPECT_EQ(seen(recorder), (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210064,
                                                  "The requested address range for page A (0x00000FFF - 0x00001FFF) "
                                                  "overlaps with the address range for page B (0x00000000 - "
                                                  "0x00000FFF)"}}));
    map.get_page(MAP::PGMIO_MAIN, 0)->set_address_range(0x1000, 0x1FFF);
    EXPECT_EQ(map.check_overlap(false), 0u);
}

// ---- the report file ------------------------------------------------------

namespace {

struct REPORT {
    test_support::TempDir dir;
    SETUP setup{dir.path()};
    std::filesystem::path path() const { return dir / "out.map"; }
    REPORT() { setup.ccf->set_mem_map_file(true); }
};

}  // namespace

TEST_F(FlashPlacement, GoldenMapReport) {
    REPORT r;
    const auto info = record(0x100000 * 8);
    {
        MAP map(info.get());
        MSG_RECORDER recorder;
        ASSERT_TRUE(map.open_map_report(r.setup.ccf.get(), false));
        EXPECT_EQ(ids(recorder), std::vector<unsigned>{});  // told of once it is in place
        EXPECT_FALSE(std::filesystem::exists(r.path()));  // written only when complete
        map.add_page(MAP::PGMIO_MAIN, filled("Page_0", 0, 0x1234));
        map.add_page(MAP::PGMIO_MAIN, filled("Page_1", 0x8000, 0x1000));
        map.add_page(MAP::PGMIO_MAIN, filled("Page_2", 0x10000, 0x10, 0x1FFFF));
        map.get_page(MAP::PGMIO_MAIN, 1)->set_fourth_flag(true);  // updated
        std::vector<uint8_t> image(0x100000, 0xFF);
        uint32_t highest = 0xFFFFFFFFu;
        EXPECT_FALSE(map.place_block(map.get_page_list(MAP::PGMIO_MAIN, 0), highest, image.data(), true, 1, nullptr,
                                     false));
        map.set_data_checksum(0x00ABCDEF);
        ASSERT_TRUE(map.finish_map_report());
        EXPECT_EQ(seen(recorder), (std::vector<SEEN>{{MSG_SEVERITY::INFO, 210033,
                                                      "Memory Map File " + r.path().string() +
                                                          " contains memory usage information for file " +
                                                          (r.dir / "out.pof").string()}}));
    }
    EXPECT_EQ(test_support::read_text(r.path()),
              "BLOCK                         START ADDRESS   END ADDRESS     \n"
              "\n"
              "Page_0                        0x00000000      0x00001FFF (0x00001233)\n"
              "Page_1                        0x00008000      0x00008FFF\t(updated)\n"
              "Page_2                        0x00010000      0x0001FFFF (0x0001000F)\n"
              "\n\n\nNotes:\n\n- Data checksum for this conversion is 0x00ABCDEF\n\n- All the addresses in this file "
              "are byte addresses\n");
}

TEST_F(FlashPlacement, ReportNotesListChangedAdvancedSettings) {
    REPORT r;
    r.setup.ccf->set_apnd_remote_update(true);
    cfg_test_set_value("PGMIO_PLC_FINE_TUNING_KNOB", "-16");
    cfg_test_set_value("PGMIO_BITSLICE_PRE_PADDING", "0");
    {
        MAP map;
        ASSERT_TRUE(map.open_map_report(r.setup.ccf.get(), false));
        ASSERT_TRUE(map.finish_map_report());
    }
    EXPECT_EQ(test_support::read_text(r.path()),
              "This file only contains the address information for the update data\n\n"
              "BLOCK                         START ADDRESS   END ADDRESS     \n"
              "\n"
              "\n\n\nNotes:\n\n- Data checksum for this conversion is 0x00000000\n\n- All the addresses in this file "
              "are byte addresses\n\n- The following changes from default values for Advanced Options settings are "
              "in effect:\n\tProgram length count adjustment: -16\n\tBitslice padding value: 0\n");
    {
        MAP map;  // the suppress flag drops the update line
        ASSERT_TRUE(map.open_map_report(r.setup.ccf.get(), true));
        ASSERT_TRUE(map.finish_map_report());
    }
    EXPECT_EQ(test_support::read_text(r.path()).rfind("BLOCK", 0), 0u);
}

TEST_F(FlashPlacement, ReportNamedBySetupAndNoReportWhenNotAsked) {
    test_support::TempDir dir;
    SETUP setup(dir.path());
    {
        MAP map;
        MSG_RECORDER recorder;
        EXPECT_TRUE(map.open_map_report(setup.ccf.get(), false));
        EXPECT_TRUE(recorder.records().empty());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    setup.ccf->set_mem_map_file(true);
    setup.ccf->set_mem_map_file_path(FIO_PATH((dir / "elsewhere" / "layout.txt").string()));
    {
        MAP map;
        EXPECT_TRUE(map.open_map_report(setup.ccf.get(), false));
        EXPECT_TRUE(map.finish_map_report());
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "layout.map"));
}

// A report that cannot be opened gives false and 210006 and no file; a
// report that fails while written leaves the earlier file as it was.
TEST_F(FlashPlacement, FailedReportsLeaveNoFileAndKeepTheEarlierOne) {
    test_support::TempDir dir;
    test_support::write_text(dir / "plain", "x");
    SETUP blocked(dir / "plain");  // its output folder is a regular file
    blocked.ccf->set_mem_map_file(true);
    {
        MAP map;
        MSG_RECORDER recorder;
        EXPECT_FALSE(map.open_map_report(blocked.ccf.get(), false));
        ASSERT_EQ(ids(recorder), std::vector<unsigned>{210006});
        EXPECT_NE(recorder.records()[0].text.find((dir / "plain" / "out.map").string()), std::string::npos);
    }
    EXPECT_EQ(test_support::read_text(dir / "plain"), "x");

    REPORT r;
    test_support::write_text(r.path(), "earlier report\n");
    MSG_RECORDER recorder;
    {
        TEST_MAP map;
        ASSERT_TRUE(map.open_map_report(r.setup.ccf.get(), false));
        map.report_stream().setstate(std::ios::badbit);  // as a failed write leaves it
        EXPECT_FALSE(map.finish_map_report());
    }
    EXPECT_EQ(ids(recorder), (std::vector<unsigned>{210006}));
    EXPECT_EQ(test_support::read_text(r.path()), "earlier report\n");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(r.dir.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"out.map"});
}

// A report never finished (its writer stopped, or discarded it after a
// failure) is not put in place and is not told of: the earlier file stays
// and no message names the report.
TEST_F(FlashPlacement, AReportNotFinishedIsNeitherWrittenNorToldOf) {
    for (const bool discarded : {true, false}) {
        SCOPED_TRACE(discarded ? "discarded" : "destroyed unfinished");
        REPORT r;
        test_support::write_text(r.path(), "earlier report\n");
        MSG_RECORDER recorder;
        {
            MAP map;
            ASSERT_TRUE(map.open_map_report(r.setup.ccf.get(), false));
            if (discarded) {
                map.discard_map_report();
                EXPECT_TRUE(map.finish_map_report());  // nothing left to finish
            }
        }
        EXPECT_EQ(ids(recorder), std::vector<unsigned>{});
        EXPECT_EQ(test_support::read_text(r.path()), "earlier report\n");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(r.dir.path())) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"out.map"});
    }
}

}  // namespace placement_test
