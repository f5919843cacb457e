// Flash mappings of a chain element: the base mapping's page accessors and
// option block, rebuilding a parallel-flash-loader mapping from the page
// table in the flash data (merge_cfi_bitfield), merging mappings, secondary
// images from raw data, block lists and the flash-device count.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chain/flash_fixture.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace chain_element_flash_map_test {

using namespace flash_fixture;
using test_support::internal_error;

namespace {

class FlashMapTest : public TEST_BASE {};

std::unique_ptr<PGM_CHAIN_ELEMENT> element(PGMIO_BITFIELD* image) {
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device("FLHOST"));
    e->set_bitfield(image);
    return e;
}

std::vector<std::string> names(const MAPPING& m, MAPPING::PGMIO_BLOCK_TYPE type) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < m.get_n_pages(type); ++i) out.push_back(m.get_page_user_name(type, i));
    return out;
}

std::vector<uint8_t> data_of(const BLOCK* b) {
    if (b->get_data() == nullptr) return {};
    return std::vector<uint8_t>(b->get_data(), b->get_data() + (b->get_qword_size() + 7) / 8);
}

}  // namespace

// ------------------------------------------------------------ base mapping

TEST_F(FlashMapTest, CombinedViewVisitsMainBottomTopThenTheOptionBlock) {
    MAPPING empty;
    EXPECT_EQ(empty.get_n_pages(MAPPING::PGMIO_ALL_BLOCKS), 0u);
    EXPECT_EQ(empty.get_page_bit_size(MAPPING::PGMIO_ALL_BLOCKS, 0), 0u);
    EXPECT_EQ(empty.get_page_start_address(MAPPING::PGMIO_HEX_BLOCK, 3), 0u);
    EXPECT_EQ(empty.get_page_user_name(MAPPING::PGMIO_ALL_BLOCKS, 0), "");
    EXPECT_EQ(int(empty.get_page_data_type(MAPPING::PGMIO_MAIN, 0)), 1);
    EXPECT_TRUE(empty.is_page_locked(MAPPING::PGMIO_ALL_BLOCKS, 0));

    PGMIO_PCF_FILE_INFO plain;
    PGMIO_PCF_FILE_INFO parallel;
    PGMIO_CFI_CONSTANTS_LIST no_constants;  // present, empty: the record copies it
    parallel.set_cfi_constants(&no_constants);
    for (const PGMIO_PCF_FILE_INFO* record : {&plain, &parallel}) {
        MAPPING m(record);
        m.add_page(MAPPING::PGMIO_MAIN, block("M", 0x100, 1));
        BLOCK* b0 = block("B0", 0x200, 2);
        b0->set_locked(true);
        m.add_page(MAPPING::PGMIO_BOTTOM_BOOT, b0);
        m.add_page(MAPPING::PGMIO_BOTTOM_BOOT, block("B1", 0x300, 3));
        const unsigned char option[2] = {1, 2};
        m.set_option_data(0x400, option, 16, "OPTION_BITS");
        EXPECT_EQ(m.get_n_pages(MAPPING::PGMIO_ALL_BLOCKS), record == &parallel ? 4u : 3u);
        EXPECT_EQ(names(m, MAPPING::PGMIO_ALL_BLOCKS),
                  record == &parallel ? std::vector<std::string>({"M", "B0", "B1", "OPTION_BITS"})
                                      : std::vector<std::string>({"M", "B0", "B1"}));
        const uint32_t starts[] = {0x100, 0x200, 0x300, 0x400};
        const bool locks[] = {false, true, false, false};
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(m.get_page_start_address(MAPPING::PGMIO_ALL_BLOCKS, i), starts[i]);
            EXPECT_EQ(m.is_page_locked(MAPPING::PGMIO_ALL_BLOCKS, i), locks[i]);
        }
        EXPECT_EQ(m.get_page_bit_size(MAPPING::PGMIO_ALL_BLOCKS, 2), 24u);
        EXPECT_TRUE(m.is_page_locked(MAPPING::PGMIO_ALL_BLOCKS, 4));
    }
}

TEST_F(FlashMapTest, PageListsRemovalAndOptionBlock) {
    MAPPING m;
    for (int k = 0; k < 3; ++k) m.add_page(MAPPING::PGMIO_HEX_BLOCK, block("H" + std::to_string(k), k, 1));
    m.add_page(MAPPING::PGMIO_MAIN, block("M", 0, 1));
    const PGMIO_LOGICAL_ADDR_DATA_LIST* one = m.get_page_list(MAPPING::PGMIO_HEX_BLOCK, 1);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0]->get_name(), "H1");
    EXPECT_EQ(m.get_page_list(MAPPING::PGMIO_HEX_BLOCK, 0xFFFFFFFFu)->size(), 3u);
    EXPECT_EQ(m.get_page_list(MAPPING::PGMIO_MAIN, 5)->size(), 1u);
    EXPECT_EQ(m.get_page_list(MAPPING::PGMIO_ALL_BLOCKS, 0), nullptr);
    EXPECT_EQ(internal_error([&] { m.get_page_list(MAPPING::PGMIO_HEX_BLOCK, 3); }), "index < list size");

    // remove_page hands the block back undeleted.
    std::unique_ptr<BLOCK> removed(m.get_page(MAPPING::PGMIO_HEX_BLOCK, 0));
    m.remove_page(MAPPING::PGMIO_HEX_BLOCK, 0);
    EXPECT_EQ(names(m, MAPPING::PGMIO_HEX_BLOCK), (std::vector<std::string>{"H1", "H2"}));
    EXPECT_EQ(removed->get_name(), "H0");
    EXPECT_EQ(internal_error([&] { m.remove_page(MAPPING::PGMIO_HEX_BLOCK, 2); }), "ptr->size() > index");
    EXPECT_EQ(internal_error([&] { m.remove_page(MAPPING::PGMIO_ALL_BLOCKS, 0); }), "Unsupported block type");

    // set_option_data keeps start and name of an existing block.
    const unsigned char first[2] = {0xAA, 0xBB};
    const unsigned char second[3] = {1, 2, 3};
    m.set_option_data(0x80, first, 16, "OPTION_BITS");
    m.get_option_data()->set_locked(true);
    m.set_option_data(0x90, second, 24, "OTHER");
    const BLOCK* option = m.get_option_data();
    EXPECT_EQ(m.get_option_start_address(), 0x80u);
    EXPECT_EQ(option->get_name(), "OPTION_BITS");
    EXPECT_FALSE(option->is_locked());
    EXPECT_EQ(data_of(option), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(internal_error([&] { m.set_option_data(0, nullptr, 8, "X"); }), "data != NULL && n_bits > 0");

    std::unique_ptr<BLOCK> source(block("COPY", 0x10, 2, 0x77));
    m.copy_option_block(source.get());
    EXPECT_NE(m.get_option_data(), source.get());
    EXPECT_EQ(m.get_option_data()->get_name(), "COPY");
    EXPECT_EQ(data_of(m.get_option_data()), (std::vector<uint8_t>{0x77, 0x77}));
    m.copy_option_block(nullptr);
    EXPECT_EQ(m.get_option_data(), nullptr);
}

// ------------------------------------------------------------ merge_cfi_bitfield

namespace {

constexpr uint32_t k_data_bytes = 0x10000;  // 64 KiB of flash data
constexpr uint32_t k_area = 0x100;           // option area offset
constexpr uint64_t k_unit = 0x2000;

uint32_t v2_entry(uint32_t start_units, uint32_t end_units) { return (start_units << 1) | (end_units << 17); }
uint16_t v1_word(uint32_t start_units) { return static_cast<uint16_t>(start_units << 1); }

struct PFL_IMAGE {
    std::unique_ptr<PGM_CHAIN_ELEMENT> e;
    PGMIO_SEC_BITFIELD* sec;
};

// A single-flash element whose flash data (byte i = i * 3 + 1) holds an
// option area at k_area with the page-table version and entries given.
PFL_IMAGE pfl_image(uint8_t version, const std::vector<uint32_t>& entries, const std::string& flash = "CFI_512MB",
                    uint32_t n_bytes = k_data_bytes, uint32_t area = k_area) {
    PGMIO_SEC_BITFIELD* s = sec(flash, n_bytes, nullptr);
    unsigned char* d = s->get_base_address();
    if (area + 129 <= n_bytes) {
        for (size_t j = 0; j < 8; ++j) {
            const uint32_t v = j < entries.size() ? entries[j] : 0xFFFFFFFFu;  // absent
            if (version == 255) {
                d[area + 2 * j] = static_cast<uint8_t>(v);
                d[area + 2 * j + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                for (int k = 0; k < 4; ++k) d[area + 4 * j + k] = static_cast<uint8_t>(v >> (8 * k));
            }
        }
        d[area + 128] = version;
    }
    PFL_IMAGE p{element(single_flash(s)), s};
    EXPECT_EQ(p.e->set_child_option_address(3, area, false, 0), area + 129 <= n_bytes ? 0 : 1);
    return p;
}

std::vector<uint8_t> flash_bytes(const PGMIO_SEC_BITFIELD* s, uint64_t start, uint64_t end) {
    return std::vector<uint8_t>(s->get_base_address() + start, s->get_base_address() + end);
}

}  // namespace

TEST_F(FlashMapTest, PageTableVersionsTwoToFourGiveTheirPresentPages) {
    for (uint8_t version : {2, 3, 4}) {
        // Pages 0 and 2 present, 1 absent whatever its other bits, 3 = 0.
        PFL_IMAGE p = pfl_image(version, {v2_entry(1, 2), 0xFFFF0001u, v2_entry(3, 5), 0});
        ASSERT_TRUE(p.e->merge_cfi_bitfield());
        const MAPPING* m = p.sec->get_flash_mapping();
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(p.sec->is_pfl());
        EXPECT_EQ(names(*m, MAPPING::PGMIO_MAIN), (std::vector<std::string>{"Page_0", "Page_2", "Page_3"}));
        const BLOCK* page0 = m->get_page(MAPPING::PGMIO_MAIN, 0);
        EXPECT_EQ(page0->get_requested_start_address(), 1 * k_unit);
        EXPECT_EQ(data_of(page0), flash_bytes(p.sec, k_unit, 2 * k_unit));
        EXPECT_EQ(data_of(m->get_page(MAPPING::PGMIO_MAIN, 1)), flash_bytes(p.sec, 3 * k_unit, 5 * k_unit));
        EXPECT_EQ(m->get_page(MAPPING::PGMIO_MAIN, 2)->get_qword_size(), 0u);  // entry 0: no data
        const BLOCK* option = m->get_option_data();
        EXPECT_EQ(option->get_name(), "OPTION_BITS");
        EXPECT_EQ(m->get_option_start_address(), k_area);
        EXPECT_EQ(data_of(option), flash_bytes(p.sec, k_area, k_area + 129));
        EXPECT_FALSE(option->get_nand_flag());
        EXPECT_TRUE(ids().empty());
    }
}

TEST_F(FlashMapTest, VersionOnePagesEndAtTheNextPageOrTheDataEnd) {
    PFL_IMAGE p = pfl_image(255, {v1_word(1), v1_word(4), 1, v1_word(6)});
    ASSERT_TRUE(p.e->merge_cfi_bitfield());
    const MAPPING* m = p.sec->get_flash_mapping();
    EXPECT_EQ(names(*m, MAPPING::PGMIO_MAIN), (std::vector<std::string>{"Page_0", "Page_1"}));
    EXPECT_EQ(data_of(m->get_page(MAPPING::PGMIO_MAIN, 0)), flash_bytes(p.sec, k_unit, 4 * k_unit));
    // The last page holds the bytes up to the end of the flash data.
    EXPECT_EQ(data_of(m->get_page(MAPPING::PGMIO_MAIN, 1)), flash_bytes(p.sec, 4 * k_unit, k_data_bytes));

    // A page starting after its successor posts 210012 and holds no data;
    // the pages after it go on.
    PFL_IMAGE q = pfl_image(255, {v1_word(4), v1_word(2), v1_word(6)});
    ASSERT_TRUE(q.e->merge_cfi_bitfield());
    const MAPPING* n = q.sec->get_flash_mapping();
    EXPECT_EQ(names(*n, MAPPING::PGMIO_MAIN), (std::vector<std::string>{"Page_0", "Page_1", "Page_2"}));
    EXPECT_EQ(n->get_page(MAPPING::PGMIO_MAIN, 0)->get_data(), nullptr);
    EXPECT_EQ(n->get_page(MAPPING::PGMIO_MAIN, 0)->get_requested_start_address(), 4 * k_unit);
    EXPECT_EQ(data_of(n->get_page(MAPPING::PGMIO_MAIN, 1)), flash_bytes(q.sec, 2 * k_unit, 6 * k_unit));
    EXPECT_EQ(ids(), (std::vector<unsigned>{210012}));
}

TEST_F(FlashMapTest, OtherVersionsGiveTheOptionBlockOnlyAndNandLoadersTheReservedBlock) {
    for (uint8_t version : {0, 1, 7}) {
        PFL_IMAGE p = pfl_image(version, {v2_entry(1, 2)});
        ASSERT_TRUE(p.e->merge_cfi_bitfield());
        EXPECT_EQ(p.sec->get_flash_mapping()->get_n_pages(MAPPING::PGMIO_MAIN), 0u);
        EXPECT_NE(p.sec->get_flash_mapping()->get_option_data(), nullptr);
        EXPECT_TRUE(p.sec->is_pfl());
    }
    PFL_IMAGE nand = pfl_image(2, {v2_entry(1, 2)});
    nand.e->set_npfl_ip_present(true);
    nand.e->set_pgme_nrb_start_addr(0x100);
    nand.e->set_pgme_nrb_end_addr(0x1FF);
    ASSERT_TRUE(nand.e->merge_cfi_bitfield());
    const BLOCK* option = nand.sec->get_flash_mapping()->get_option_data();
    EXPECT_EQ(option->get_name(), "OPTION_BITS");
    EXPECT_EQ(option->get_nand_start(), 0x100u);
    EXPECT_EQ(option->get_nand_size(), 0x100u);
    EXPECT_TRUE(option->get_nand_flag());
    EXPECT_EQ(option->get_nand_name(), "NRB_BITS");
}

TEST_F(FlashMapTest, BadPageTablesAndUnknownFlashesChangeNothingThatIsRefused) {
    // Page 0 ends below its start, page 1 passes the data, page 2 is fine.
    PFL_IMAGE p = pfl_image(2, {v2_entry(4, 2), v2_entry(6, 9), v2_entry(1, 2)});
    ASSERT_TRUE(p.e->merge_cfi_bitfield());
    EXPECT_EQ(names(*p.sec->get_flash_mapping(), MAPPING::PGMIO_MAIN), (std::vector<std::string>{"Page_2"}));
    EXPECT_EQ(ids(), (std::vector<unsigned>{210012, 210026}));

    struct CASE {
        const char* what;
        std::string flash;
        uint32_t n_bytes;
        uint32_t area;
        unsigned id;
    };
    const CASE cases[] = {
        {"option area past the data", "CFI_512MB", 0x200, 0x180, 210026},
        {"unknown flash", "NOSUCHFLASH", k_data_bytes, k_area, 210009},
        {"flash without records", "FLNOREC", k_data_bytes, k_area, 210009},
    };
    for (const CASE& c : cases) {
        m_recorder.clear();
        PFL_IMAGE q = pfl_image(2, {v2_entry(1, 2)}, c.flash, c.n_bytes, c.area);
        MAPPING* before = new MAPPING();
        q.sec->set_flash_mapping(before);
        EXPECT_FALSE(q.e->merge_cfi_bitfield()) << c.what;
        EXPECT_EQ(q.sec->get_flash_mapping(), before) << c.what;
        EXPECT_FALSE(q.sec->is_pfl()) << c.what;
        EXPECT_EQ(ids(), std::vector<unsigned>{c.id}) << c.what;
    }

    m_recorder.clear();
    auto no_sec = element(new PGMIO_BITFIELD("test", 64, false, 0, false, 0, false, 0, false));
    EXPECT_FALSE(no_sec->merge_cfi_bitfield());
    EXPECT_TRUE(ids().empty());
    auto no_slot = element(single_flash(sec("CFI_512MB", 256, nullptr)));
    EXPECT_EQ(internal_error([&] { no_slot->merge_cfi_bitfield(); }), "found_option_address");
}

TEST_F(FlashMapTest, MultipleFlashImagesRebuildFlashZero) {
    PFL_IMAGE p = pfl_image(2, {v2_entry(1, 2)});
    PGMIO_SEC_BITFIELD* first = sec("CFI_512MB", k_data_bytes, nullptr);
    std::memcpy(first->get_base_address(), p.sec->get_base_address(), k_data_bytes);
    PGMIO_SEC_BITFIELD* second = sec("NOSUCHFLASH", 16, nullptr);
    auto e = element(multiple_flash({first, second}));
    e->set_flash_index(1);
    e->set_child_option_address(0, k_area, false, 0);
    ASSERT_TRUE(e->merge_cfi_bitfield());
    EXPECT_EQ(names(*first->get_flash_mapping(), MAPPING::PGMIO_MAIN), (std::vector<std::string>{"Page_0"}));
    EXPECT_EQ(second->get_flash_mapping(), nullptr);
}

// ------------------------------------------------------------ merging

TEST_F(FlashMapTest, MergeKeepsTheTargetsCfiPageAndAppendsItsPages) {
    const PGMIO_PCF_FILE_INFO* record =
        device("CFI_512MB")->get_pcf_info()->get_pcf_file_info("fl_cfi512")->at(0);
    auto* target = new MAPPING(record);
    target->add_page(MAPPING::PGMIO_MAIN, block("CFI_512MB", 0x0, 2, 0x11));
    target->add_page(MAPPING::PGMIO_MAIN, block("T2", 0x100, 1, 0x22));
    target->add_page(MAPPING::PGMIO_TOP_BOOT, block("T1", 0x200, 1, 0x33));
    target->add_page(MAPPING::PGMIO_BOTTOM_BOOT, block("T0", 0x300, 1, 0x44));
    const unsigned char option[1] = {0x5A};
    target->set_option_data(0x400, option, 8, "OPTION_BITS");
    auto e = element(single_flash(sec("CFI_512MB", 16, target)));

    std::unique_ptr<PGMIO_BITFIELD> other(single_flash(sec("CFI_1GB", 16, mapping({"O0", "CFI_1GB", "O2"}))));
    e->merge_flash_mapping(other.get(), 0);

    const MAPPING* merged = e->get_bitfield()->get_flash_mapping();
    EXPECT_NE(merged, target);
    EXPECT_EQ(merged->get_pcf_info(), record);
    EXPECT_EQ(names(*merged, MAPPING::PGMIO_MAIN), (std::vector<std::string>{"O0", "O2", "CFI_512MB", "T2"}));
    EXPECT_EQ(names(*merged, MAPPING::PGMIO_TOP_BOOT), (std::vector<std::string>{"T1"}));
    EXPECT_EQ(names(*merged, MAPPING::PGMIO_BOTTOM_BOOT), (std::vector<std::string>{"T0"}));
    EXPECT_EQ(data_of(merged->get_page(MAPPING::PGMIO_MAIN, 2)), (std::vector<uint8_t>{0x11, 0x11}));
    EXPECT_EQ(data_of(merged->get_option_data()), (std::vector<uint8_t>{0x5A}));
    // The other image keeps its mapping whole.
    EXPECT_EQ(names(*other->get_flash_mapping(), MAPPING::PGMIO_MAIN),
              (std::vector<std::string>{"O0", "CFI_1GB", "O2"}));

    // Without a source: a new mapping of the target's record and its pages.
    e->merge_flash_mapping(nullptr, 0);
    const MAPPING* alone = e->get_bitfield()->get_flash_mapping();
    EXPECT_EQ(alone->get_pcf_info(), record);
    EXPECT_EQ(names(*alone, MAPPING::PGMIO_MAIN), (std::vector<std::string>{"O0", "O2", "CFI_512MB", "T2"}));
}

TEST_F(FlashMapTest, ChainDescriptionMergeUsesItsMappingAtFlashZero) {
    struct CASE {
        bool option_block;
        std::vector<std::string> source;
        std::vector<std::string> result;
    };
    const CASE cases[] = {
        // A non-CFI page before the CFI page and an option block: the pages
        // after it go too.
        {true, {"X", "CFI_1GB", "Y", "Z"}, {"X", "CFI_512MB"}},
        {false, {"X", "CFI_1GB", "Y", "Z"}, {"X", "Y", "Z", "CFI_512MB"}},
        {true, {"CFI_1GB", "Y"}, {"Y", "CFI_512MB"}},
        {true, {"X", "Y"}, {"X", "Y", "CFI_512MB"}},
    };
    for (const CASE& c : cases) {
        auto e = element(single_flash(sec("CFI_512MB", 16, mapping({"CFI_512MB"}))));
        MAPPING cdf;
        for (const std::string& name : c.source) cdf.add_page(MAPPING::PGMIO_MAIN, block(name, 0, 1));
        if (c.option_block) {
            const unsigned char option[1] = {1};
            cdf.set_option_data(0, option, 8, "OPTION_BITS");
        }
        std::unique_ptr<PGMIO_BITFIELD> other(single_flash(sec("CFI_1GB", 16, mapping({"OTHER"}))));
        e->merge_flash_mapping_cdf(other.get(), &cdf, 0);
        EXPECT_EQ(names(*e->get_bitfield()->get_flash_mapping(), MAPPING::PGMIO_MAIN), c.result);
        EXPECT_EQ(cdf.get_n_pages(MAPPING::PGMIO_MAIN), c.source.size());
    }
}

TEST_F(FlashMapTest, MergeIntoAnotherFlashCopiesTheCurrentMapping) {
    auto* current = mapping({"A", "B"});
    auto e = element(multiple_flash({sec("CFI_512MB", 16, current), sec("CFI_1GB", 16, mapping({"OLD"}))}));
    std::unique_ptr<PGMIO_BITFIELD> other(single_flash(sec("CFI_1GB", 16, mapping({"N"}))));
    const auto* list = e->get_bitfield()->get_sec_bitfield_list();

    e->merge_flash_mapping(other.get(), 1);
    EXPECT_EQ((*list)[0]->get_flash_mapping(), current);
    EXPECT_EQ(names(*current, MAPPING::PGMIO_MAIN), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(*(*list)[1]->get_flash_mapping(), MAPPING::PGMIO_MAIN),
              (std::vector<std::string>{"N", "A", "B"}));
    // A flash past the list changes nothing.
    e->merge_flash_mapping(other.get(), 5);
    EXPECT_EQ((*list)[0]->get_flash_mapping(), current);

    // Above flash index 0 the chain-description form takes other's mapping.
    MAPPING unused;
    unused.add_page(MAPPING::PGMIO_MAIN, block("UNUSED", 0));
    e->set_flash_index(1);
    e->merge_flash_mapping_cdf(other.get(), &unused, 0);
    EXPECT_EQ(names(*(*list)[0]->get_flash_mapping(), MAPPING::PGMIO_MAIN),
              (std::vector<std::string>{"N", "N", "A", "B"}));
}

// ------------------------------------------------------------ secondary images

TEST_F(FlashMapTest, SecondaryImageFromRawDataWithOrWithoutBlocks) {
    std::vector<unsigned char> data(16);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(0xC0 + i);

    auto e = element(single_flash(sec("CFI_512MB", 16, mapping({"OLD"}))));
    ASSERT_TRUE(e->init_sec_bitfield(data.data(), 0));
    const PGMIO_SEC_BITFIELD* s = e->get_bitfield()->get_sec_bitfield();
    EXPECT_EQ(std::vector<unsigned char>(s->get_base_address(), s->get_base_address() + 16), data);
    EXPECT_EQ(names(*s->get_flash_mapping(), MAPPING::PGMIO_MAIN), (std::vector<std::string>{"CFI_512MB"}));
    EXPECT_FALSE(e->init_sec_bitfield(nullptr, 0));

    // Two blocks replace the whole-size block; the mapping owns them.
    std::vector<PGMIO_LOGICAL_ADDR_DATA*> blocks;
    PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(&blocks, "P0", 0x0, 64);
    PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(&blocks, "P1", 0x8, 64);
    EXPECT_EQ(blocks[1]->get_requested_start_address(), 8u);
    EXPECT_EQ(data_of(blocks[1]), std::vector<uint8_t>(8, 0));
    ASSERT_TRUE(e->init_sec_bitfield(data.data(), 128, &blocks, 0));
    EXPECT_EQ(names(*e->get_bitfield()->get_flash_mapping(), MAPPING::PGMIO_MAIN),
              (std::vector<std::string>{"P0", "P1"}));

    // One block: the whole-size block stays and the caller keeps its block.
    std::vector<PGMIO_LOGICAL_ADDR_DATA*> single;
    PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(&single, "ONLY", 0, 8);
    ASSERT_TRUE(e->init_sec_bitfield(data.data(), 128, &single, 0));
    EXPECT_EQ(names(*e->get_bitfield()->get_flash_mapping(), MAPPING::PGMIO_MAIN),
              (std::vector<std::string>{"CFI_512MB"}));
    delete single[0];

    EXPECT_EQ(internal_error([] { PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(nullptr, "X", 0, 8); }),
              "list != NULL");
    PGM_CHAIN_ELEMENT no_image;
    EXPECT_EQ(internal_error([&] { no_image.init_sec_bitfield(data.data(), 0); }), "m_bitfield != NULL");
}

TEST_F(FlashMapTest, UnknownFlashNameGetsNoSecondaryImage) {
    std::vector<unsigned char> data(16, 1);
    auto* old = sec("NOSUCHFLASH", 16, mapping({"OLD"}));
    auto e = element(single_flash(old));
    EXPECT_FALSE(e->init_sec_bitfield(data.data(), 0));
    EXPECT_FALSE(e->init_sec_bitfield(data.data(), 128, nullptr, 0));
    EXPECT_EQ(e->get_bitfield()->get_sec_bitfield(), old);
    EXPECT_EQ(ids(), (std::vector<unsigned>{210009, 210009}));
}

TEST_F(FlashMapTest, FlashDeviceCountGrowsByOne) {
    auto e = element(single_flash(sec("CFI_512MB", 8, nullptr)));
    e->add_one_flash_device();
    EXPECT_EQ(e->get_number_of_flash_device(), 2u);
    PGM_CHAIN_ELEMENT no_image;
    no_image.add_one_flash_device();
    EXPECT_EQ(no_image.get_number_of_flash_device(), 0u);
}

}  // namespace chain_element_flash_map_test
