// Flash children of a chain element: the walk over flash devices and pages,
// block masks, child records and their slots, display names, checksums,
// loader children, attaching child programming files written by our
// container writer, and the Marrowick integrity check over the children.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chain/flash_fixture.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pofio_export.h"
#include "support/test_support.h"

namespace chain_element_children_test {

using namespace flash_fixture;
using test_support::internal_error;
using test_support::TempDir;

namespace {

constexpr uint32_t ALL = 8;

class ChildrenTest : public TEST_BASE {};

// An element of `device_name` holding `image`.
std::unique_ptr<PGM_CHAIN_ELEMENT> element(PGMIO_BITFIELD* image, const std::string& device_name = "FLHOST") {
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(device_name));
    e->set_bitfield(image);
    return e;
}

std::string child_path(const PGM_CHAIN_ELEMENT& e, uint32_t index) {
    FIO_PATH path("unchanged");
    e.get_child_filename(index, path);
    return path.text();
}

}  // namespace

TEST_F(ChildrenTest, SingleFlashAnswersItsPagesAndDefaultsPastThem) {
    auto e = element(single_flash(sec("CFI_512MB", 64, mapping({"A", "B", "C"}))));
    EXPECT_EQ(e->get_n_children(ALL), 3u);
    EXPECT_EQ(e->get_n_children(2u), 3u);
    EXPECT_EQ(e->get_n_children(0u), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e->get_child_bitstream_size(i, ALL), (i + 1) * 8);
        EXPECT_EQ(e->get_child_start_addr(i, 2), 0x1000 * i);
        EXPECT_EQ(e->get_child_user_display_name(i), std::string(1, char('A' + i)));
        EXPECT_FALSE(e->is_child_locked(i));
    }
    EXPECT_EQ(e->get_child_bitstream_size(3, ALL), 0u);
    EXPECT_EQ(e->get_child_start_addr(3, ALL), 0u);
    EXPECT_EQ(int(e->get_child_flash_map_type(3, ALL)), 1);
    EXPECT_TRUE(e->is_child_locked(3));
    EXPECT_EQ(e->get_child_user_display_name(3), "");
    EXPECT_EQ(e->get_actual_flash_page_index(2), 0u);

    PGM_CHAIN_ELEMENT empty(device("FLHOST"));
    EXPECT_EQ(empty.get_n_children(ALL), 0u);
    EXPECT_TRUE(empty.is_child_locked(0));
    EXPECT_EQ(int(empty.get_child_flash_map_type(0, ALL)), 1);
    EXPECT_EQ(empty.get_number_of_flash_device(), 0u);
    EXPECT_FALSE(empty.is_multiple_flash());
}

TEST_F(ChildrenTest, PageOverFourGigabitsKeepsItsFullSizeInTheQwordForm) {
    auto* m = new MAPPING();
    BLOCK* big = block("BIG", 0);
    big->set_size((uint64_t{1} << 32) + 24);  // zero pages: no memory is touched
    m->add_page(MAPPING::PGMIO_MAIN, big);
    auto e = element(single_flash(sec("CFI_512MB", 8, m)));
    EXPECT_EQ(e->get_child_qword_bitstream_size(0, ALL), (uint64_t{1} << 32) + 24);
    EXPECT_EQ(e->get_child_bitstream_size(0, ALL), 24u);
}

TEST_F(ChildrenTest, MultipleFlashWalksTheFlashDevicesInOrder) {
    auto* m1 = mapping({"P0", "P1", "P2"});
    m1->add_page(MAPPING::PGMIO_BOTTOM_BOOT, block("BOOT", 0x80, 1));
    auto e = element(multiple_flash({sec("CFI_512MB", 16, mapping({"A", "B"})), sec("CFI_1GB", 16, m1)}));
    EXPECT_TRUE(e->is_multiple_flash());
    EXPECT_EQ(e->get_number_of_flash_device(), 2u);
    EXPECT_EQ(e->get_n_children(ALL), 6u);
    EXPECT_EQ(e->get_n_children(2u), 5u);
    EXPECT_EQ(e->get_n_children_in_one_flash(1), 4u);
    EXPECT_EQ(e->get_n_page_before_flash_index(1), 2u);
    EXPECT_EQ(e->get_child_user_display_name(2), "P0");
    EXPECT_EQ(e->get_actual_flash_page_index(2), 1u);
    EXPECT_EQ(e->get_actual_flash_page_index(99), 1u);  // past every flash: the last one
    EXPECT_EQ(e->get_child_user_display_name(5), "BOOT");
    EXPECT_EQ(e->get_child_start_addr(3, 2), 0x1000u);

    // Child 2 is page 0 of flash 1: its record is slot 16.
    FIO_PATH path("/x/second.pof");
    e->set_child_filename(2, path);
    EXPECT_EQ(e->get_child(16)->get_path().text(), "/x/second.pof");
    EXPECT_EQ(child_path(*e, 2), "/x/second.pof");
    e->set_child_operation_mask(0x5A, 2);
    EXPECT_EQ(e->get_child(16)->get_operation_mask(), 0x5Au);
    EXPECT_EQ(e->get_child_operation_mask(2), 0x5Au);
}

TEST_F(ChildrenTest, WalksNeverPassTheSecondaryListOrAMissingMapping) {
    // The image claims five flash devices but lists two, the first without
    // a mapping: both count 0 and no walk throws.
    auto e = element(multiple_flash({sec("CFI_512MB", 16, nullptr), sec("CFI_1GB", 16, mapping({"A", "B"}))}));
    e->set_number_of_flash_device(5);
    e->set_flash_index(1);
    EXPECT_EQ(e->get_n_children(ALL), 2u);
    EXPECT_EQ(e->get_child_user_display_name(1), "B");
    EXPECT_EQ(e->get_actual_flash_page_index(7), 1u);
    EXPECT_EQ(e->get_n_page_before_flash_index(4), 2u);
    EXPECT_EQ(e->get_n_children_in_one_flash(0), 0u);
    EXPECT_EQ(e->get_n_children_in_one_flash(9), 0u);
    // With the current flash past the list there is no current mapping.
    e->set_flash_index(3);
    EXPECT_EQ(e->get_child_bitstream_size(0, ALL), 0u);
    EXPECT_TRUE(e->is_child_locked(0));
}

TEST_F(ChildrenTest, BlockMasksSelectBlockTypesInOrder) {
    auto* m = mapping({"M0", "M1"});
    m->add_page(MAPPING::PGMIO_BOTTOM_BOOT, block("B0", 0x40, 1));
    m->add_page(MAPPING::PGMIO_TOP_BOOT, block("T0", 0x80, 3));
    auto e = element(single_flash(sec("CFI_512MB", 8, m)));
    struct CASE {
        uint32_t mask;
        uint32_t count;
        std::vector<uint32_t> starts;
    };
    const CASE cases[] = {
        {0x00, 4, {0x0, 0x1000, 0x40, 0x80}},  // all blocks: 2, 0, 1
        {0xFF, 4, {0x0, 0x1000, 0x40, 0x80}},
        {0x100, 4, {0x0, 0x1000, 0x40, 0x80}},  // low byte 0
        {0x05, 3, {0x40, 0x0, 0x1000}},         // types 0 and 2, type 0 first
        {0x02, 1, {0x80}},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(e->get_blocks_n_children(c.mask), c.count) << c.mask;
        for (uint32_t i = 0; i < c.starts.size(); ++i)
            EXPECT_EQ(e->get_blocks_child_start_addr(i, c.mask), c.starts[i]) << c.mask << " " << i;
    }
    EXPECT_EQ(e->get_blocks_child_bitstream_size(2, 0x05), 16u);
    EXPECT_EQ(internal_error([&] { e->get_blocks_child_start_addr(3, 0x05); }), "total_child == DWORD(-1)");
    EXPECT_EQ(internal_error([&] { e->get_blocks_child_bitstream_size(1, 0x02); }), "total_child == DWORD(-1)");
}

TEST_F(ChildrenTest, ChildRecordsRefuseSlotsOutsideTheirFlash) {
    // Single flash: index = slot; past the children nothing is stored.
    auto single = element(single_flash(sec("CFI_512MB", 8, mapping({"A", "B"}))));
    FIO_PATH path("/x/a.pof");
    single->set_child_filename(1, path);
    single->set_child_filename(2, path);
    single->set_child_operation_mask(7, 1);
    EXPECT_EQ(child_path(*single, 1), "/x/a.pof");
    EXPECT_EQ(child_path(*single, 2), "unchanged");
    EXPECT_EQ(single->get_child(2)->get_path().text(), "");
    EXPECT_EQ(single->get_child_operation_mask(1), 7u);
    EXPECT_EQ(single->get_child_operation_mask(2), 0u);

    // A flash of 18 pages: its children 16 and 17 would reach the next
    // flash's slots, so they have no record.
    std::vector<std::string> names;
    for (int k = 0; k < 18; ++k) names.push_back("P" + std::to_string(k));
    auto multi = element(multiple_flash({sec("CFI_512MB", 8, mapping(names)), sec("CFI_1GB", 8, mapping({"Q"}))}));
    for (uint32_t i = 0; i < 19; ++i) multi->set_child_operation_mask(100 + i, i);
    EXPECT_EQ(multi->get_child(15)->get_operation_mask(), 115u);
    EXPECT_EQ(multi->get_child(16)->get_operation_mask(), 118u);  // page 0 of flash 1
    EXPECT_EQ(multi->get_child(17)->get_operation_mask(), 0u);
    EXPECT_EQ(multi->get_child_operation_mask(16), 0u);
    EXPECT_EQ(multi->get_child_operation_mask(18), 118u);

    // set_last_child_operation_mask needs a secondary list and a slot below 256.
    multi->set_last_child_operation_mask(9, 0, 300);
    multi->set_last_child_operation_mask(9, 19, 40);
    EXPECT_EQ(multi->get_child(40)->get_operation_mask(), 0u);
    multi->set_last_child_operation_mask(9, 18, 40);
    EXPECT_EQ(multi->get_child(40)->get_operation_mask(), 9u);
    single->set_last_child_operation_mask(9, 0, 5);
    EXPECT_EQ(single->get_child(5)->get_operation_mask(), 0u);
}

TEST_F(ChildrenTest, DisplayNamesRewriteFlashUnits) {
    enum FLAGS { NONE = 0, QPFL = 1, NPFL = 2, QPFL_IP = 4, NPFL_IP = 8 };
    struct CASE {
        std::string page;
        int flags;
        std::string shown;
        bool multiple = false;  // no CFI-page substitution (the index reads
                                // QSPI and NAND names as CFI devices)
    };
    const CASE cases[] = {
        {"Page_0", NONE, "Page_0"},
        {"lcvs256", NONE, "LCVQ256"},
        {"QSPI_1GB", NONE, "QSPI_1Gb", true},
        {"NAND_512MB", NONE, "NAND_512Mb", true},
        {"NAND_2GB_4MB", NONE, "NAND_2Gb_4MB", true},  // both units: the first one changes
        {"QSPI_4MB_2GB", NONE, "QSPI_4Mb_2GB", true},
        {"QSP", NONE, "QSP", true},
        // A CFI-family page shows the first secondary device (CFI_1GB).
        {"CFI_512MB", NONE, "CFI_1Gb"},
        {"QSPI_1GB", NONE, "CFI_1Gb"},
        {"CFI_512MB", QPFL, "QSPI_1Gb"},
        {"CFI_512MB", QPFL_IP, "QSPI_1Gb"},
        {"CFI_512MB", NPFL, "NAND_1Gb"},
        {"CFI_512MB", NPFL_IP, "NAND_1Gb"},
        {"CFI_512MB", NPFL, "NAND_512Mb", true},
        {"MYCFI_PAGE", NONE, "MYCFI_PAGb"},  // not a device: only the last letter
    };
    for (const CASE& c : cases) {
        PGMIO_SEC_BITFIELD* s = sec("CFI_1GB", 8, mapping({c.page}));
        auto e = element(c.multiple ? multiple_flash({s}) : single_flash(s));
        e->set_has_qpfl_child(c.flags & QPFL);
        e->set_has_npfl_child(c.flags & NPFL);
        e->set_qpfl_ip_present(c.flags & QPFL_IP);
        e->set_npfl_ip_present(c.flags & NPFL_IP);
        EXPECT_EQ(e->get_child_user_display_name(0), c.shown) << c.page << " " << c.flags;
    }
    // No mapping: the first secondary device when the PFL IP is present.
    auto no_mapping = element(single_flash(sec("CFI_512MB", 8, nullptr)));
    EXPECT_EQ(no_mapping->get_child_user_display_name(0), "");
    no_mapping->set_pfl_ip_present(true);
    EXPECT_EQ(no_mapping->get_child_user_display_name(0), "CFI_512Mb");

    PGM_CHAIN_ELEMENT e;
    EXPECT_EQ(e.convert_cfi_name_to_qspi("CFI_512MB"), "QSPI_512Mb");
    EXPECT_EQ(e.convert_cfi_name_to_qspi("CFI_1GB_8MB"), "QSPI_1Gb_8MB");
    EXPECT_EQ(e.convert_cfi_name_to_qspi("LCVQ256"), "LCVQ256");
    EXPECT_EQ(e.convert_cfi_name_to_nand("CFI_512MB"), "NAND_512MB");
}

TEST_F(ChildrenTest, CfiPagePositionResetsTheFlashIndex) {
    auto e = element(multiple_flash({sec("CFI_512MB", 8, mapping({"Page_0", "X", "CFI_512MB"})),
                                     sec("CFI_1GB", 8, mapping({"CFI_1GB"}))}));
    e->set_flash_index(1);
    EXPECT_EQ(e->get_n_page_before_flash_index(0), 2u);
    EXPECT_EQ(e->find_cfi_device_page(), 2u);
    EXPECT_EQ(e->get_flash_index(), 0u);

    auto none = element(single_flash(sec("CFI_512MB", 8, mapping({"Page_0"}))));
    EXPECT_EQ(none->find_cfi_device_page(), 0xFFFFFFFFu);
    EXPECT_EQ(none->get_n_page_before_flash_index(0), 0u);
    PGM_CHAIN_ELEMENT no_image;
    EXPECT_EQ(no_image.find_cfi_device_page(), 0xFFFFFFFFu);
}

TEST_F(ChildrenTest, ChecksumsFollowTheFileKindAndLoader) {
    auto make = [](const std::string& own_path) {
        auto* s0 = sec("CFI_512MB", 4, mapping({"A"}));
        auto* s1 = sec("CFI_1GB", 4, mapping({"B"}));
        s1->get_base_address()[0] = 100;  // byte sums: flash 0 = 22, flash 1 = 121
        auto* image = multiple_flash({s0, s1});
        image->set_jam_checksum(0xCAFE);
        auto e = element(image);
        e->set_path(FIO_PATH(own_path));
        FIO_PATH child("/x/child.pof");
        e->set_child_filename(1, child);
        return e;
    };
    auto jam = make("/x/own.jam");
    EXPECT_EQ(jam->get_child_checksum(1, false, true), 0xCAFEu);
    EXPECT_EQ(jam->get_child_checksum(0, false, true), 0u);  // no child path

    auto pfl = make("/x/own.pof");
    pfl->set_has_pfl_child(true);
    EXPECT_EQ(pfl->get_child_checksum(1, false, true), 121u);  // flash 1 holds child 1
    auto sfl = make("/x/own.pof");
    sfl->set_has_sfl_child(true);
    EXPECT_EQ(sfl->get_child_checksum(1, false, true), 22u);
}

TEST_F(ChildrenTest, LoaderChildrenNeedTheFlagTheLoaderImageAndTheExtension) {
    struct CASE {
        bool flag;
        bool pfl;
        const char* child;
        bool answer;
    };
    const CASE pof_cases[] = {{true, true, "/x/c.POF", true},
                              {false, true, "/x/c.pof", false},
                              {true, false, "/x/c.pof", false},
                              {true, true, "/x/c.jic", false}};
    for (const CASE& c : pof_cases) {
        auto* s = sec("CFI_512MB", 4, mapping({"A"}));
        s->set_pfl(c.pfl);
        auto e = element(single_flash(s));
        e->set_has_pfl_child(c.flag);
        FIO_PATH child(c.child);
        e->set_child_filename(0, child);
        EXPECT_EQ(e->has_pfl_pof_child(), c.answer) << c.child << c.flag << c.pfl;
    }
    const CASE jic_cases[] = {{true, true, "/x/c.jic", true}, {true, false, "/x/c.jic", false},
                              {true, true, "/x/c.pof", false}, {false, true, "/x/c.jic", false}};
    for (const CASE& c : jic_cases) {
        auto* s = sec("CFI_512MB", 4, mapping({"A"}));
        s->set_sfl(c.pfl);
        auto e = element(single_flash(s));
        e->set_has_sfl_child(c.flag);
        FIO_PATH child(c.child);
        e->set_child_filename(0, child);
        EXPECT_EQ(e->has_sfl_jic_child(), c.answer) << c.child << c.flag << c.pfl;
    }
    // Multiple flash: child i (index = flash number) of a PFL flash.
    auto* s0 = sec("CFI_512MB", 4, mapping({"A"}));
    auto* s1 = sec("CFI_1GB", 4, mapping({"B"}));
    s1->set_pfl(true);
    auto e = element(multiple_flash({s0, s1}));
    e->set_has_pfl_child(true);
    FIO_PATH child("/x/c.pof");
    e->set_child_filename(0, child);
    EXPECT_FALSE(e->has_pfl_pof_child());
    e->set_child_filename(1, child);
    EXPECT_TRUE(e->has_pfl_pof_child());
}

// ---------------------------------------------------------------- load_child_data

namespace {

// A host image as the host records describe it: 96 main bits, 16 option
// bits, with the secondary image `s`.
PGMIO_BITFIELD* host_image(PGMIO_SEC_BITFIELD* s, uint8_t seed) {
    auto* image = new PGMIO_BITFIELD("Programmer", 96, false, 0, false, 0, false, 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(seed + i);
    image->set_option_reg(static_cast<uint16_t>(0x1234));
    image->set_sec_bitfield(s);
    return image;
}

// A mapping of the host's record with one page, as loader text carries it.
MAPPING* loader_mapping(const std::string& host, const std::string& page) {
    const ZOD_AVOICE* d = device(host);
    const PGMIO_PCF_FILE_INFO* record = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->at(0);
    auto* m = new MAPPING(record);
    m->add_page(MAPPING::PGMIO_MAIN, block(page, 0x20, 8, 0xAB));
    return m;
}

// Writes a programmer object file of `host` whose flash contents are loader
// text only, for a loader of the given JIC scheme value (low byte 1: PFL).
std::string write_loader_pof(const TempDir& dir, const std::string& host, const std::string& text, uint32_t scheme,
                             uint8_t seed) {
    auto* s = new PGMIO_SEC_BITFIELD(0, false);
    s->set_jic_scheme_tag_data(scheme);
    s->set_flash_mapping(loader_mapping(host, "CFI_512MB"));
    std::unique_ptr<PGMIO_BITFIELD> image(host_image(s, seed));
    const std::string path = (dir / (host + ".pof")).string();
    PGMIO_POFIO pofio(device(host), "pof");
    EXPECT_TRUE(pofio.write_file(FIO_PATH(path), image.get(), text, nullptr, nullptr, nullptr, nullptr, 0, false,
                                 false, 0));
    return path;
}

// Writes an indirect-JTAG file of FLHOST carrying a CFI_512MB flash image.
std::string write_flash_jic(const TempDir& dir, const std::string& name, uint32_t scheme) {
    auto* s = new PGMIO_SEC_BITFIELD(k_flash_bits, false);
    for (uint32_t i = 0; i < k_flash_bits / 8; ++i) s->get_base_address()[i] = static_cast<unsigned char>(0x90 + i);
    s->set_device_name("CFI_512MB");
    s->set_jic_scheme_tag_data(scheme);
    s->set_flash_mapping(loader_mapping("FLHOST", "Page_0"));
    std::unique_ptr<PGMIO_BITFIELD> image(host_image(s, 1));
    const std::string path = (dir / name).string();
    PGMIO_POFIO pofio(device("FLHOST"), "jic");
    EXPECT_TRUE(pofio.write_file(FIO_PATH(path), image.get(), "FLHOST", nullptr, nullptr, nullptr, nullptr, 0, false,
                                 false, 0));
    return path;
}

std::vector<uint8_t> sec_bytes(const PGMIO_SEC_BITFIELD* s) {
    return s->get_base_address() ? std::vector<uint8_t>(s->get_base_address(), s->get_base_address() + s->get_byte_size())
                                 : std::vector<uint8_t>{};
}

std::string mapping_text(const PGMIO_SEC_BITFIELD* s) {
    std::string text;
    if (s->get_flash_mapping()) s->get_flash_mapping()->get_mapping_text(text, DEV_FAMILY_ENUM(12));
    return text;
}

}  // namespace

TEST_F(ChildrenTest, EmptyParallelLoaderChildTakesTheFilesMainImage) {
    TempDir dir;
    struct CASE {
        const char* host;
        const char* part;  // the name the file gives
        bool pfl, qpfl, npfl, pfl_ip, npfl_ip;
    };
    const CASE cases[] = {
        {"FLHOST_CFI", "FLHOST_CFI", true, true, false, true, false},  // CFI: qpfl and pfl IP untouched
        {"FLHOST_QSPI", "FLHOST_QSPI", true, true, false, false, false},
        {"CFI_NHOST", "NAND_NHOST", true, false, true, false, false},
        {"FLHOST", "FLHOST", false, true, true, true, true},  // no loader word: flags untouched
    };
    for (const CASE& c : cases) {
        FIO_PATH path(write_loader_pof(dir, c.host, c.part, 0x0301, 0x10));
        auto e = element(single_flash(sec("CFI_1GB", 8, mapping({"OLD"}))));
        e->set_has_qpfl_child(true);
        e->set_has_npfl_child(true);
        e->set_pfl_ip_present(true);
        e->set_npfl_ip_present(true);
        ASSERT_TRUE(e->load_child_data(path, false, 0)) << c.host;
        const PGMIO_SEC_BITFIELD* s = e->get_bitfield()->get_sec_bitfield();
        EXPECT_EQ(s->get_qword_bit_size(), 96u);
        EXPECT_EQ(sec_bytes(s), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                                      0x1A, 0x1B}));
        EXPECT_EQ(s->get_device_name(), c.host);
        EXPECT_TRUE(s->is_pfl());
        EXPECT_EQ(s->get_fl_ver(), 3u);
        EXPECT_EQ(child_path(*e, 0), path.text());
        EXPECT_EQ(e->has_pfl_child(), c.pfl) << c.host;
        EXPECT_EQ(e->has_qpfl_child(), c.qpfl) << c.host;
        EXPECT_EQ(e->has_npfl_child(), c.npfl) << c.host;
        EXPECT_EQ(e->get_pfl_ip_present(), c.pfl_ip) << c.host;
        EXPECT_EQ(e->get_npfl_ip_present(), c.npfl_ip) << c.host;
    }
    EXPECT_TRUE(ids().empty());
}

TEST_F(ChildrenTest, KeptSecondaryImageCarriesTheSourcesFields) {
    TempDir dir;
    FIO_PATH path(write_flash_jic(dir, "flash.jic", 0x0200));  // SFL, version 2

    // What the reader makes of the file.
    PGMIO_BITFIELD* read = nullptr;
    const ZOD_AVOICE* read_device = nullptr;
    int64_t time = 0;
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(path, &time, &read, &read_device, path, nullptr, false, nullptr,
                                                    false, nullptr, false, nullptr, nullptr, false, ""));
    std::unique_ptr<PGMIO_BITFIELD> expected(read);
    const PGMIO_SEC_BITFIELD* want = expected->get_sec_bitfield();

    auto e = element(single_flash(sec("CFI_1GB", 8, mapping({"OLD"}))));
    ASSERT_TRUE(e->load_child_data(path, true, 0));
    const PGMIO_SEC_BITFIELD* got = e->get_bitfield()->get_sec_bitfield();
    EXPECT_EQ(got->get_qword_bit_size(), want->get_qword_bit_size());
    EXPECT_EQ(sec_bytes(got), sec_bytes(want));
    EXPECT_EQ(got->get_device_name(), "CFI_512MB");
    EXPECT_EQ(got->is_pfl(), want->is_pfl());
    EXPECT_EQ(got->is_sfl(), want->is_sfl());
    EXPECT_EQ(got->get_fl_ver(), want->get_fl_ver());
    EXPECT_EQ(got->get_jic_scheme_tag_data(), want->get_jic_scheme_tag_data());
    EXPECT_EQ(mapping_text(got), mapping_text(want));
    EXPECT_NE(got->get_flash_mapping(), want->get_flash_mapping());
    EXPECT_EQ(got->get_pfl_ip_version(), want->get_pfl_ip_version());
    EXPECT_EQ(got->get_asc_mode_info(), want->get_asc_mode_info());
    EXPECT_EQ(got->get_nand_pof_file(), want->get_nand_pof_file());
    EXPECT_EQ(got->get_checksum(), want->get_checksum());
    EXPECT_EQ(got->get_pfl_dual_cfi(), want->get_pfl_dual_cfi());
    EXPECT_EQ(got->get_pfl_dual_cfi_lower_word(), want->get_pfl_dual_cfi_lower_word());
    EXPECT_EQ(child_path(*e, 0), path.text());
}

TEST_F(ChildrenTest, UnusableChildFilesLeaveTheElementUnchanged) {
    TempDir dir;
    struct CASE {
        std::string path;
        bool keep;
        unsigned id;
    };
    const CASE cases[] = {
        {write_flash_jic(dir, "sfl.jic", 0x0200), false, 210089},   // not a PFL source
        {write_flash_jic(dir, "pfl.jic", 0x0201), false, 210089},   // a PFL source holding data
        {(dir / "missing.pof").string(), true, 210007},            // the reader's own error
    };
    for (const CASE& c : cases) {
        m_recorder.clear();
        auto* old = sec("CFI_1GB", 8, mapping({"OLD"}));
        auto e = element(single_flash(old));
        FIO_PATH path(c.path);
        EXPECT_FALSE(e->load_child_data(path, c.keep, 0)) << c.path;
        EXPECT_EQ(e->get_bitfield()->get_sec_bitfield(), old);
        EXPECT_EQ(old->get_device_name(), "CFI_1GB");
        EXPECT_EQ(child_path(*e, 0), "");
        EXPECT_FALSE(e->has_pfl_child());
        ASSERT_FALSE(m_recorder.records().empty()) << c.path;
        EXPECT_EQ(m_recorder.records().back().id, c.id) << c.path;
        if (c.id == 210089) {
            EXPECT_EQ(m_recorder.records().back().text, "Can't attach File " + path.fullpath());
        }
    }
    // A flash index past a multiple-flash image's list is refused the same way.
    auto e = element(multiple_flash({sec("CFI_1GB", 8, mapping({"A"}))}));
    FIO_PATH path(cases[0].path);
    EXPECT_FALSE(e->load_child_data(path, true, 1));
    EXPECT_EQ(m_recorder.records().back().id, 210089u);
}

TEST_F(ChildrenTest, MultipleFlashChildGoesToItsFlashAndNamesItsChild) {
    TempDir dir;
    FIO_PATH path(write_flash_jic(dir, "flash.jic", 0x0201));
    auto* first = sec("CFI_1GB", 8, mapping({"A"}));
    auto e = element(multiple_flash({first, sec("CFI_1GB", 8, mapping({"B"}))}));
    ASSERT_TRUE(e->load_child_data(path, true, 1));
    EXPECT_EQ(e->get_flash_index(), 1u);
    const auto* list = e->get_bitfield()->get_sec_bitfield_list();
    EXPECT_EQ((*list)[0], first);
    EXPECT_EQ((*list)[1]->get_device_name(), "CFI_512MB");
    EXPECT_EQ((*list)[1]->get_qword_bit_size(), k_flash_bits);
    // Child get_n_page_before_flash_index(1) = 1 is page 0 of flash 1.
    EXPECT_EQ(e->get_child(16)->get_path().text(), path.text());
    EXPECT_EQ(child_path(*e, 1), path.text());
}

// ---------------------------------------------------------------- Marrowick integrity

namespace {

uint16_t icb_crc(const std::vector<uint8_t>& b) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 12 || i == 14) continue;
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// An ICB block with its letters, `tag` in byte 1 and a valid CRC.
std::vector<uint8_t> icb_block(uint8_t tag) {
    std::vector<uint8_t> b = {'P', tag, 'G', 0, 'M', 0, 'I', 0, 'C', 0, 'B', 0, 0, 0, 0, 0};
    const uint16_t crc = icb_crc(b);
    b[12] = static_cast<uint8_t>(crc);
    b[14] = static_cast<uint8_t>(crc >> 8);
    return b;
}

struct ICB_CHILD {
    int type;
    uint32_t start;
    std::vector<uint8_t> bytes;  // written at start (when the image holds it)
};

// A Marrowick programmer-object element of 256 image bytes; byte 3 selects
// block type 3 (CFM_ADD bit 1) and the dual-image bit.
std::unique_ptr<PGM_CHAIN_ELEMENT> marrowick(const std::vector<ICB_CHILD>& children, bool dual) {
    auto* image = new PGMIO_BITFIELD("test", 256 * 8, false, 0, false, 0, false, 0, false);
    image->get_base_address()[3] = rules_fixture::k_cfm_bit1 | (dual ? rules_fixture::k_dual_bit : 0);
    auto* m = new MAPPING();
    int k = 0;
    for (const ICB_CHILD& c : children) {
        BLOCK* b = block("ICB" + std::to_string(k++), c.start, 1);
        b->set_data_type(static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(c.type));
        m->add_page(MAPPING::PGMIO_MAIN, b);
        for (size_t i = 0; i < c.bytes.size() && c.start + i < 256; ++i) image->get_base_address()[c.start + i] = c.bytes[i];
    }
    auto* s = new PGMIO_SEC_BITFIELD(0, false);
    s->set_flash_mapping(m);
    image->set_sec_bitfield(s);
    auto e = element(image, "FLMK");
    e->set_path(FIO_PATH("/x/mk.pof"));
    return e;
}

}  // namespace

TEST_F(ChildrenTest, MarrowickIntegrityChecksTheIcbChildren) {
    ASSERT_EQ(icb_crc(icb_block(0)), 0x5A42);  // the known-good block
    const std::vector<uint8_t> good = icb_block(0);
    std::vector<uint8_t> bad = good;
    bad[15] ^= 1;
    struct CASE {
        const char* what;
        std::vector<ICB_CHILD> children;
        bool good;
    };
    const std::vector<CASE> cases = {
        {"ICB and equal backup", {{2, 64, good}, {4, 128, good}, {1, 200, {}}}, true},
        {"ICB only", {{2, 64, good}}, true},
        {"backup only, compared with start 0", {{4, 128, std::vector<uint8_t>(good)}}, false},
        {"backup differing in one byte", {{2, 64, good}, {4, 128, icb_block(1)}}, false},
        {"bad CRC", {{2, 64, bad}}, false},
        {"three ICB children", {{2, 16, good}, {4, 64, good}, {4, 128, good}}, false},
        {"no ICB child", {{1, 64, good}}, false},
        {"block past the image data", {{2, 250, good}}, false},
    };
    for (const CASE& c : cases) {
        for (bool dual : {false, true}) {
            m_recorder.clear();
            auto e = marrowick(c.children, dual);
            EXPECT_EQ(e->check_mk_integrity(false), c.good) << c.what;
            EXPECT_EQ(e->is_good_marrowick(), c.good) << c.what;
            if (c.good) {
                EXPECT_EQ(e->get_bitfield()->is_remote_update(), dual);
                EXPECT_EQ(int(e->get_bitfield()->get_prog_mode()), dual ? 19 : 16);
                EXPECT_TRUE(m_recorder.records().empty());
            } else {
                ASSERT_EQ(m_recorder.records().size(), 1u) << c.what;
                EXPECT_EQ(m_recorder.records()[0].id, 16269u);
                EXPECT_EQ(m_recorder.records()[0].text, "/x/mk.pof is detected as bad POF");
                EXPECT_TRUE(e->check_mk_integrity(true));
            }
        }
    }
}

TEST_F(ChildrenTest, MarrowickIntegrityAnswersTheFallbackElsewhere) {
    // Not a Marrowick programmer object: the fallback, the flag cleared,
    // no message.
    auto sof = marrowick({{2, 64, icb_block(0)}}, false);
    sof->set_path(FIO_PATH("/x/mk.sof"));
    EXPECT_TRUE(sof->check_mk_integrity(true));
    EXPECT_FALSE(sof->check_mk_integrity(false));
    auto other = element(single_flash(sec("CFI_512MB", 8, mapping({"A"}))));
    other->set_path(FIO_PATH("/x/a.pof"));
    EXPECT_TRUE(other->check_mk_integrity(true));
    EXPECT_FALSE(other->is_good_marrowick());
    EXPECT_TRUE(m_recorder.records().empty());
}

}  // namespace chain_element_children_test
