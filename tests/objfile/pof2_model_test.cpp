// The object model's factory, metadata, bit-section definitions and the data
// and mask records: initial states, setters, checks and who frees which
// section bytes. Leaks, double frees and dangling texts show under ASan/LSan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pof2_sys.h"
#include "support/test_support.h"

namespace pof2_model_test {

using test_support::internal_error;

namespace {

using R = PGMIO_IPOF2_BITSREF;

// A fresh array of n bytes 1, 2, 3, ... (seeded so buffers differ).
uint8_t* counted(uint32_t n, uint8_t seed = 1) {
    auto* b = new uint8_t[n];
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

std::vector<uint8_t> bytes_of(const PGMIO_IPOF2_BITSREF* r) {
    return std::vector<uint8_t>(r->get_data(), r->get_data() + r->get_n_bytes());
}

std::vector<uint8_t> counted_vector(uint32_t n, uint8_t seed) {
    std::unique_ptr<uint8_t[]> b(counted(n, seed));
    return std::vector<uint8_t>(b.get(), b.get() + n);
}

// Source file named by the internal error f reports ("" for none).
std::string internal_error_source(const std::function<void()>& f) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    std::string file;
    try {
        f();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        file = e.file;
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return file;
}

std::unique_ptr<PGMIO_IPOF2_BITSDEF> new_bitsdef() {
    return std::unique_ptr<PGMIO_IPOF2_BITSDEF>(pgmio_pof2_get_factory()->create_bitsdef());
}

}  // namespace

// ---------------------------------------------------------------------------
// Factory
// ---------------------------------------------------------------------------

TEST(Pof2Factory, ReturnsOneFactoryUntilDeletedThenANewOne) {
    PGMIO_IPOF2_FACTORY* a = pgmio_pof2_get_factory();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pgmio_pof2_get_factory(), a);
    delete a;
    PGMIO_IPOF2_FACTORY* b = pgmio_pof2_get_factory();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pgmio_pof2_get_factory(), b);
    // b may reuse a's address; what matters is that it is a live factory.
    std::unique_ptr<PGMIO_IPOF2_BITSDEF> def(b->create_bitsdef());
    EXPECT_EQ(def->get_section(), R::MAX_SECTION);
}

TEST(Pof2Factory, ThreadsCallingFirstTogetherShareOneFactory) {
    delete pgmio_pof2_get_factory();
    std::vector<PGMIO_IPOF2_FACTORY*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = pgmio_pof2_get_factory(); });
    for (auto& t : threads) t.join();
    for (PGMIO_IPOF2_FACTORY* f : seen) EXPECT_EQ(f, seen[0]);
}

TEST(Pof2Factory, MakesTheModelsOwnObjects) {
    PGMIO_IPOF2_FACTORY* f = pgmio_pof2_get_factory();
    std::unique_ptr<PGMIO_IPOF2_IO> io(f->create_io());
    ASSERT_NE(io, nullptr);
    EXPECT_NE(io->get_parser(), nullptr);
    EXPECT_EQ(io->get_parser(), io->get_parser());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(io->create_data());
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(io->create_mask());
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(io->create_metadata());
    EXPECT_NE(pgmio_pof2_data_impl(data.get()), nullptr);
    EXPECT_NE(pgmio_pof2_mask_impl(mask.get()), nullptr);
    EXPECT_EQ(pgmio_pof2_data_impl(mask.get()), nullptr);
    EXPECT_EQ(pgmio_pof2_mask_impl(data.get()), nullptr);
    EXPECT_EQ(pgmio_pof2_data_impl(nullptr), nullptr);
    std::unique_ptr<PGMIO_IPOF2_SENSITIVITY> sens(f->create_sensitivity());
    EXPECT_NE(sens, nullptr);
}

// ---------------------------------------------------------------------------
// Bit-section definitions
// ---------------------------------------------------------------------------

TEST(Pof2Bitsdef, FreshDefinitionIsAnUnsetOneDimensionalSection) {
    auto def = new_bitsdef();
    EXPECT_EQ(def->get_section(), R::MAX_SECTION);
    EXPECT_EQ(def->get_section(), 6);
    EXPECT_EQ(def->get_n_bits(), 0u);
    EXPECT_EQ(def->get_n_bytes(), 0u);
    EXPECT_FALSE(def->has_2D());
    EXPECT_TRUE(def->get_segment_sizes().empty());
    EXPECT_TRUE(def->get_segment_order().empty());
    EXPECT_TRUE(def->get_spare_rows().empty());
    EXPECT_STREQ(def->get_name(), "PR_MASK");
}

TEST(Pof2Bitsdef, TwoDimensionalSizes) {
    struct CASE {
        uint32_t data, add, bits, bytes;
    };
    for (const CASE c : {CASE{0, 0, 0, 0}, CASE{3, 5, 15, 2}, CASE{8, 1, 8, 1}, CASE{0xFFFF, 0x10001, 0xFFFFFFFF, 0x20000000}}) {
        auto def = new_bitsdef();
        def->set_2D(2, c.data, c.add);
        EXPECT_TRUE(def->has_2D());
        EXPECT_EQ(def->get_section(), 2);
        EXPECT_EQ(def->get_n_bits(), c.bits) << c.data << "x" << c.add;
        EXPECT_EQ(def->get_n_bytes(), c.bytes) << c.data << "x" << c.add;
        EXPECT_EQ(def->get_num_data_bits(), c.data);
        EXPECT_EQ(def->get_num_add_bits(), c.add);
        EXPECT_STREQ(def->get_name(), "CRAM");
    }
}

TEST(Pof2Bitsdef, ByteCountDoesNotWrapAtTheTopBitCount) {
    EXPECT_EQ(pgmio_pof2_n_bytes(0xFFFFFFFFu), 0x20000000u);
    EXPECT_EQ(pgmio_pof2_n_bytes(0xFFFFFFF9u), 0x20000000u);
    EXPECT_EQ(pgmio_pof2_n_bytes(1), 1u);
    auto def = new_bitsdef();
    def->set_n_bits(4, 0xFFFFFFFFu);
    EXPECT_EQ(def->get_n_bytes(), 0x20000000u);
}

TEST(Pof2Bitsdef, BitCountsBeyond32BitsAreRefusedAndChangeNothing) {
    auto def = new_bitsdef();
    def->set_n_bits(3, 77);
    EXPECT_THROW(def->set_2D(2, 0x10000, 0x10000), PGMIO_POF2_ERROR);
    EXPECT_THROW(def->set_segment_sizes(5, {0xFFFFFFFFu, 1u}), PGMIO_POF2_ERROR);
    EXPECT_EQ(def->get_section(), 3);
    EXPECT_EQ(def->get_n_bits(), 77u);
    EXPECT_FALSE(def->has_2D());
    EXPECT_TRUE(def->get_segment_sizes().empty());
}

TEST(Pof2Bitsdef, SegmentSizesSumAndOrderKeepsTheCount) {
    auto def = new_bitsdef();
    def->set_2D(2, 3, 5);
    def->set_segment_sizes(3, {7, 9});
    EXPECT_FALSE(def->has_2D());
    EXPECT_EQ(def->get_section(), 3);
    EXPECT_EQ(def->get_n_bits(), 16u);
    EXPECT_EQ(def->get_segment_sizes(), (std::vector<uint32_t>{7, 9}));
    def->set_segment_order(5, {1, 0});
    EXPECT_EQ(def->get_section(), 5);
    EXPECT_EQ(def->get_n_bits(), 16u);
    EXPECT_EQ(def->get_segment_order(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(def->get_segment_sizes(), (std::vector<uint32_t>{7, 9}));
    def->set_n_bits(0, 40);
    EXPECT_EQ(def->get_n_bits(), 40u);
    EXPECT_EQ(def->get_n_bytes(), 5u);
    EXPECT_STREQ(def->get_name(), "OPTIONS");
}

TEST(Pof2Bitsdef, SpareRowsReplaceTheMapAndKeepShapeAndCount) {
    auto def = new_bitsdef();
    def->set_2D(4, 2, 8);
    def->set_spare_rows(4, {{4, 1}, {2, 3}});
    def->set_spare_rows(4, {{9, 9}});
    EXPECT_TRUE(def->has_2D());
    EXPECT_EQ(def->get_n_bits(), 16u);
    EXPECT_EQ(def->get_spare_rows(), (std::map<uint32_t, uint32_t>{{9, 9}}));
}

TEST(Pof2Bitsdef, DimensionsOfAOneDimensionalSectionAreInternalErrors) {
    auto def = new_bitsdef();
    EXPECT_EQ(internal_error([&] { def->get_num_data_bits(); }), "has_2D()");
    EXPECT_EQ(internal_error([&] { def->get_num_add_bits(); }), "has_2D()");
    EXPECT_EQ(internal_error_source([&] { def->get_num_add_bits(); }), "pgm/pgmio/pgmio_pof2");
    def->set_2D(2, 1, 1);
    def->set_n_bits(2, 1);
    EXPECT_EQ(internal_error([&] { def->get_num_data_bits(); }), "has_2D()");
}

TEST(Pof2Bitsdef, SixteenDisplayNamesBySectionNumber) {
    const char* expected[16] = {"OPTIONS",
                                "SHADOW_OPTIONS",
                                "CRAM",
                                "CFF",
                                "ERAM",
                                "MCU",
                                "PR_MASK",
                                "PR_FREEZE_HIGH",
                                "PR_RAM_POWERDOWN_HIGH",
                                "PR_INITIALIZED_BLOCK_RAM",
                                "PR_ERAM_MASK",
                                "PR_LUTRAM_HIGH",
                                "PR_LUTRAM_PREV_HIGH",
                                "PR_FREEZE_RAM_HIGH",
                                "PR_RE_BIDIR_HIGH",
                                "MAX_SECTION"};
    for (int n = 0; n < 16; ++n) {
        auto def = new_bitsdef();
        def->set_n_bits(n, 1);
        EXPECT_STREQ(def->get_name(), expected[n]) << n;
        EXPECT_STREQ(pgmio_pof2_section_name(n), expected[n]) << n;
    }
    EXPECT_STREQ(pgmio_pof2_section_name(-1), "");
    EXPECT_STREQ(pgmio_pof2_section_name(16), "");
}

TEST(Pof2Bitsref, CopyCarriesDefinitionFlagsAndPointer) {
    PGMIO_POF2_BITSREF a;
    uint8_t byte = 0x5A;
    a.definition().set_2D(2, 2, 4);
    a.definition().set_spare_rows(2, {{1, 2}});
    a.set_flags(0x0801);
    a.set_data(&byte);
    const PGMIO_POF2_BITSREF b = a;
    EXPECT_EQ(b.get_section(), 2);
    EXPECT_TRUE(b.has_2D());
    EXPECT_EQ(b.get_n_bits(), 8u);
    EXPECT_EQ(b.get_spare_rows().size(), 1u);
    EXPECT_EQ(b.get_flags(), 0x0801);
    EXPECT_EQ(b.get_data(), &byte);
}

// ---------------------------------------------------------------------------
// Metadata
// ---------------------------------------------------------------------------

TEST(Pof2Metadata, StartsEmptyWithNoIds) {
    PGMIO_POF2_IO io;
    std::unique_ptr<PGMIO_IPOF2_METADATA> m(io.create_metadata());
    EXPECT_EQ(m->get_creator_id(), "");
    EXPECT_EQ(m->get_device_name(), "");
    EXPECT_EQ(m->get_icd_device_name(), "");
    EXPECT_EQ(m->get_icd_version(), "");
    EXPECT_EQ(m->get_comment_text(), "");
    EXPECT_EQ(m->get_pofid(), 0xFFFFFFFFu);
    EXPECT_EQ(m->get_prpof_id(), 0xFFFFFFFFu);
    EXPECT_EQ(m->get_sof_files().sld_data, nullptr);
    EXPECT_EQ(m->get_sof_files().debug_files, nullptr);
    EXPECT_EQ(m->get_sof_strings().comment_info, "");
    EXPECT_EQ(m->get_sof_strings().core_strings, "");
    EXPECT_EQ(m->get_project_hash(), "");
    EXPECT_TRUE(m->get_prpof_ids().empty());
}

TEST(Pof2Metadata, SettersCopyTheirValues) {
    PGMIO_POF2_METADATA m;
    std::string text = "creator";
    m.set_creator_id(text);
    text = "changed";
    m.set_device_name("DEV1");
    m.set_icd_device_name("ICD");
    m.set_icd_version("2");
    m.set_comment_text("(abc)");
    m.set_pofid(5);
    m.set_prpof_id(6);
    std::string hash("\x00\xFF\x01", 3);
    m.set_project_hash(hash);
    hash.clear();
    std::vector<uint64_t> ids{0x100000002ull, 0x300000004ull};
    m.set_prpof_ids(ids);
    ids.clear();
    PGMIO_POF2_SOF_STRINGS s{"info", "core"};
    m.set_sof_strings(s);
    s.comment_info = "x";
    EXPECT_EQ(m.get_creator_id(), "creator");
    EXPECT_EQ(m.get_device_name(), "DEV1");
    EXPECT_EQ(m.get_icd_device_name(), "ICD");
    EXPECT_EQ(m.get_icd_version(), "2");
    EXPECT_EQ(m.get_comment_text(), "(abc)");
    EXPECT_EQ(m.get_pofid(), 5u);
    EXPECT_EQ(m.get_prpof_id(), 6u);
    EXPECT_EQ(m.get_project_hash(), std::string("\x00\xFF\x01", 3));
    EXPECT_EQ(m.get_prpof_ids(), (std::vector<uint64_t>{0x100000002ull, 0x300000004ull}));
    EXPECT_EQ(m.get_sof_strings().comment_info, "info");
    EXPECT_EQ(m.get_sof_strings().core_strings, "core");
}

TEST(Pof2Metadata, SettersGivenTheirOwnFieldsKeepThem) {
    PGMIO_POF2_METADATA m;
    m.set_project_hash("hash");
    m.set_prpof_ids({7});
    m.set_sof_strings({"a", "b"});
    const std::string sld = "sld";
    m.set_sof_files({&sld, nullptr});
    m.set_project_hash(m.get_project_hash());
    m.set_prpof_ids(m.get_prpof_ids());
    m.set_sof_strings(m.get_sof_strings());
    m.set_sof_files(m.get_sof_files());
    EXPECT_EQ(m.get_project_hash(), "hash");
    EXPECT_EQ(m.get_prpof_ids(), (std::vector<uint64_t>{7}));
    EXPECT_EQ(m.get_sof_strings().comment_info, "a");
    ASSERT_NE(m.get_sof_files().sld_data, nullptr);
    EXPECT_EQ(*m.get_sof_files().sld_data, "sld");
    EXPECT_EQ(m.get_sof_files().debug_files, nullptr);
}

TEST(Pof2Metadata, SofFilesAreCopiedSoTheCallersTextsMayGo) {
    PGMIO_POF2_METADATA m;
    {
        auto sld = std::make_unique<std::string>(std::string("sld\0data", 8));
        m.set_sof_files({sld.get(), nullptr});
        EXPECT_NE(m.get_sof_files().sld_data, sld.get());
    }  // caller's text destroyed: ASan reports any read through it
    ASSERT_NE(m.get_sof_files().sld_data, nullptr);
    EXPECT_EQ(*m.get_sof_files().sld_data, std::string("sld\0data", 8));
    EXPECT_EQ(m.get_sof_files().debug_files, nullptr);
    {
        auto dbg = std::make_unique<std::string>("debug");
        m.set_sof_files({nullptr, dbg.get()});
    }
    EXPECT_EQ(m.get_sof_files().sld_data, nullptr);
    ASSERT_NE(m.get_sof_files().debug_files, nullptr);
    EXPECT_EQ(*m.get_sof_files().debug_files, "debug");
}

// ---------------------------------------------------------------------------
// Data record
// ---------------------------------------------------------------------------

TEST(Pof2Data, FlagsAreDroppedOnlyForTheOptionRegisters) {
    struct CASE {
        int section;
        uint16_t data_flags;  // stored by the data record
    };
    for (const CASE c : {CASE{0, 0}, CASE{1, 0}, CASE{2, 0x0801}, CASE{3, 0x0801}, CASE{4, 0x0801}, CASE{5, 0x0801}}) {
        PGMIO_POF2_DATA data;
        data.set_section(c.section, 32, 0x0801, counted(4));
        EXPECT_EQ(data.get_bitsref(c.section)->get_flags(), c.data_flags) << c.section;
        EXPECT_EQ(data.get_bitsref(c.section)->get_n_bits(), 32u);
        EXPECT_EQ(data.get_bitsref(c.section)->get_section(), c.section);
        EXPECT_FALSE(data.get_bitsref(c.section)->has_2D());
        data.adopt_section(c.section);  // let the record free the bytes
        PGMIO_POF2_MASK_DATA mask;
        mask.set_section(c.section, 32, 0x0801, counted(4));
        EXPECT_EQ(mask.get_bitsref(c.section)->get_flags(), 0x0801) << c.section;
        mask.adopt_section(c.section);
    }
}

TEST(Pof2Data, SectionsAreListedInAscendingOrder) {
    PGMIO_POF2_DATA data;
    data.set_section(5, 8, 0, counted(1));
    data.set_section(2, 8, 0, counted(1));
    data.set_section(0, 8, 0, counted(1));
    data.adopt_section(2);
    data.adopt_section(0);
    EXPECT_EQ(data.get_sections(), (std::set<int>{0, 2, 5}));
}

TEST(Pof2Data, TwoDimensionalSectionsNeedBothOrNeitherDimension) {
    PGMIO_POF2_DATA data;
    data.set_section_2D(2, 0, 0, 0x0400, nullptr);
    EXPECT_EQ(data.get_bitsref(2)->get_n_bits(), 0u);
    EXPECT_TRUE(data.get_bitsref(2)->has_2D());
    EXPECT_EQ(data.get_bitsref(2)->get_flags(), 0x0400);
    const std::string dims =
        "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))";
    EXPECT_EQ(internal_error([&] { data.set_section_2D(3, 0, 5, 0, nullptr); }), dims);
    EXPECT_EQ(internal_error([&] { data.set_section_2D(3, 5, 0, 0, nullptr); }), dims);
    data.set_section_2D(3, 4, 6, 0, counted(3));
    data.adopt_section(3);
    EXPECT_EQ(data.get_bitsref(3)->get_n_bits(), 24u);
    EXPECT_EQ(data.get_bitsref(3)->get_num_add_bits(), 6u);
}

TEST(Pof2Data, SectionBytesCanBeGivenOnlyOnce) {
    PGMIO_POF2_DATA data;
    data.set_section(4, 8, 0, counted(1));
    std::unique_ptr<uint8_t[]> second(counted(1));
    EXPECT_EQ(internal_error([&] { data.set_section(4, 8, 0, second.get()); }), "bitsref.get_data() == NULL");
    EXPECT_EQ(internal_error([&] { data.set_section_2D(4, 1, 8, 0, second.get()); }), "bitsref.get_data() == NULL");
    PGMIO_POF2_MASK_DATA mask;
    uint8_t b = 0;
    mask.set_section(9, 8, 0, &b);
    EXPECT_EQ(internal_error([&] { mask.set_section(9, 8, 0, second.get()); }), "bitsref.get_data() == NULL");
}

TEST(Pof2Data, BadIndicesAndUnsetSections) {
    PGMIO_POF2_DATA data;
    EXPECT_EQ(internal_error([&] { data.get_bitsref(3); }), "r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION");
    for (int bad : {-1, 6, 14}) {
        try {
            data.get_bitsref(bad);
            ADD_FAILURE() << bad;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector subscript");
        }
        EXPECT_THROW(data.set_section(bad, 8, 0, nullptr), std::out_of_range);
    }
    PGMIO_POF2_MASK_DATA mask;
    EXPECT_EQ(mask.get_bitsref(3)->get_n_bits(), 0u);
    EXPECT_EQ(mask.get_bitsref(3)->get_section(), R::MAX_SECTION);
    EXPECT_EQ(mask.get_bitsref(13)->get_data(), nullptr);
    for (int bad : {-1, 14}) {
        try {
            mask.get_bitsref(bad);
            ADD_FAILURE() << bad;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector subscript");
        }
    }
}

TEST(Pof2Data, OwnSectionsMovesAllSixIntoRecordStorageAndFreesTheOldBuffers) {
    PGMIO_POF2_DATA data;
    const uint32_t bits[6] = {32, 32, 100, 24, 12, 40};
    uint8_t* old[6];
    for (int n = 0; n < 6; ++n) {
        old[n] = counted(pgmio_pof2_n_bytes(bits[n]), static_cast<uint8_t>(16 * n + 1));
        data.set_section(n, bits[n], static_cast<uint16_t>(n), old[n]);
    }
    data.own_sections(true);  // frees old[0..5]; ASan flags any use or double free
    const PGMIO_BITFIELD* image = data.get_image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_qword_bit_size(), 100u);
    EXPECT_EQ(image->get_cff_bit_size(), 24u);
    EXPECT_EQ(image->get_option_reg_bit_size(), 32u);
    EXPECT_EQ(data.get_bitsref(2)->get_data(), image->get_base_address());
    EXPECT_EQ(data.get_bitsref(3)->get_data(), image->get_cff_base_address());
    EXPECT_EQ(data.get_bitsref(0)->get_data(), image->get_option_reg_base_address());
    EXPECT_EQ(data.get_bitsref(1)->get_data(), image->get_option_reg_shadow_base_address());
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(bytes_of(data.get_bitsref(n)), counted_vector(pgmio_pof2_n_bytes(bits[n]), static_cast<uint8_t>(16 * n + 1)))
            << n;
        EXPECT_EQ(data.get_bitsref(n)->get_n_bits(), bits[n]);
    }
    EXPECT_EQ(data.get_bitsref(2)->get_flags(), 2);
    EXPECT_EQ(data.get_bitsref(0)->get_flags(), 0);
}

TEST(Pof2Data, OwnSectionsWithoutDeleteLeavesCallerBuffersWithTheCaller) {
    std::vector<std::unique_ptr<uint8_t[]>> mine;
    {
        PGMIO_POF2_DATA data;
        for (int n = 0; n < 4; ++n) {
            mine.emplace_back(counted(2, static_cast<uint8_t>(n + 1)));
            data.set_section(n, 16, 0, mine.back().get());
        }
        // ERAM and MCU are the record's in any case.
        data.set_section(4, 8, 0, counted(1));
        data.set_section(5, 8, 0, counted(1));
        data.own_sections(false);
        for (int n = 0; n < 4; ++n) EXPECT_NE(data.get_bitsref(n)->get_data(), mine[static_cast<size_t>(n)].get());
        EXPECT_EQ(bytes_of(data.get_bitsref(3)), (std::vector<uint8_t>{4, 5}));
    }
    // The caller's buffers are intact and still theirs (freed by unique_ptr).
    EXPECT_EQ(mine[2][0], 3);
}

TEST(Pof2Data, OwnSectionsTwiceKeepsOnlyTheNewImageAndLeaksNothing) {
    PGMIO_POF2_DATA data;
    for (int n = 0; n < 6; ++n) data.set_section(n, 16, 0, counted(2, static_cast<uint8_t>(n * 2 + 1)));
    data.own_sections(true);
    const PGMIO_BITFIELD* first = data.get_image();
    data.get_bitsref(2)->get_data()[0] = 0xEE;
    data.own_sections(true);  // old image and old ERAM/MCU buffers go
    ASSERT_NE(data.get_image(), nullptr);
    (void)first;
    EXPECT_EQ(data.get_bitsref(2)->get_data(), data.get_image()->get_base_address());
    EXPECT_EQ(bytes_of(data.get_bitsref(2)), (std::vector<uint8_t>{0xEE, 6}));
    EXPECT_EQ(bytes_of(data.get_bitsref(5)), (std::vector<uint8_t>{11, 12}));
    data.own_sections(false);
    EXPECT_EQ(bytes_of(data.get_bitsref(4)), (std::vector<uint8_t>{9, 10}));
}

TEST(Pof2Data, OwnSectionsOfUnsetSectionsBuildsAnEmptyImage) {
    PGMIO_POF2_DATA data;
    data.set_section(2, 12, 0, counted(2));
    data.own_sections(true);
    ASSERT_NE(data.get_image(), nullptr);
    EXPECT_EQ(data.get_image()->get_qword_bit_size(), 12u);
    EXPECT_EQ(bytes_of(data.get_bitsref(2)), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(internal_error([&] { data.get_bitsref(0); }), "r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION");
}

TEST(Pof2Data, ShadowLongerThanTheImageRegisterIsRefusedBeforeAnyCopy) {
    struct CASE {
        uint32_t option_bits;  // 0: section 0 absent
        uint32_t shadow_bits;
        bool accepted;
    };
    for (const CASE c : {CASE{32, 32, true}, CASE{32, 40, false}, CASE{0, 32, true}, CASE{0, 33, false},
                         CASE{8, 32, true}, CASE{64, 64, true}, CASE{64, 72, false}}) {
        PGMIO_POF2_DATA data;
        if (c.option_bits != 0) data.set_section(0, c.option_bits, 0, counted(pgmio_pof2_n_bytes(c.option_bits)));
        data.set_section(1, c.shadow_bits, 0, counted(pgmio_pof2_n_bytes(c.shadow_bits)));
        data.adopt_section(0);
        data.adopt_section(1);
        const std::string text = internal_error([&] { data.own_sections(true); });
        if (c.accepted) {
            EXPECT_EQ(text, "<none>") << c.option_bits << "/" << c.shadow_bits;
            EXPECT_EQ(bytes_of(data.get_bitsref(1)), counted_vector(pgmio_pof2_n_bytes(c.shadow_bits), 1));
        } else {
            EXPECT_EQ(text, "num_option_bytes == num_shadow_option_bytes") << c.option_bits << "/" << c.shadow_bits;
            EXPECT_EQ(data.get_image(), nullptr);
        }
    }
}

TEST(Pof2Data, AdoptedBuffersAreFreedByTheRecordWhetherOrNotItOwnsSections) {
    {
        PGMIO_POF2_DATA data;  // never finished: the destructor frees adopted 0..3 and 4, 5
        for (int n = 0; n < 6; ++n) {
            data.set_section(n, 8, 0, counted(1));
            EXPECT_TRUE(data.adopt_section(n));
        }
    }
    {
        PGMIO_POF2_DATA data;
        data.set_section(2, 8, 0, counted(1));
        data.adopt_section(2);
        data.own_sections(false);  // adopted: freed although the caller said keep
        EXPECT_FALSE(data.adopt_section(2));  // now inside the image
    }
    PGMIO_POF2_DATA data;
    EXPECT_FALSE(data.adopt_section(2));
    EXPECT_FALSE(data.adopt_section(-1));
    EXPECT_FALSE(data.adopt_section(6));
    EXPECT_EQ(data.raw_bitsref(6), nullptr);
    ASSERT_NE(data.raw_bitsref(0), nullptr);
    EXPECT_EQ(data.raw_bitsref(0)->get_section(), R::MAX_SECTION);
}

TEST(Pof2Data, ShadowCapacityFollowsTheOptionRegister) {
    PGMIO_POF2_DATA data;
    EXPECT_EQ(data.shadow_capacity(), 4u);
    uint8_t b[9] = {};
    data.set_section(0, 72, 0, b);
    EXPECT_EQ(data.shadow_capacity(), 9u);
}

// ---------------------------------------------------------------------------
// Mask record
// ---------------------------------------------------------------------------

TEST(Pof2Mask, NameIsKeptAsGiven) {
    PGMIO_POF2_MASK_DATA mask;
    EXPECT_EQ(mask.get_mask_name(), "");
    std::string name = "region_1";
    mask.set_mask_name(name);
    name.clear();
    EXPECT_EQ(mask.get_mask_name(), "region_1");
}

TEST(Pof2Mask, CopySectionOnlyActsOnPresentSections) {
    PGMIO_POF2_MASK_DATA mask;
    mask.copy_section(7, true);
    EXPECT_EQ(mask.get_bitsref(7)->get_data(), nullptr);
    EXPECT_FALSE(mask.is_owned(7));
    EXPECT_TRUE(mask.get_sections().empty());

    uint8_t* old = counted(2, 0xA0);
    mask.set_section(7, 12, 3, old);
    mask.copy_section(7, true);  // frees old: ASan reports any later use
    const PGMIO_IPOF2_BITSREF* r = mask.get_bitsref(7);
    EXPECT_NE(r->get_data(), nullptr);
    EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{0xA0, 0xA1}));
    EXPECT_EQ(r->get_n_bits(), 12u);
    EXPECT_EQ(r->get_flags(), 3);
    EXPECT_TRUE(mask.is_owned(7));
}

TEST(Pof2Mask, CopySectionWithoutDeleteLeavesTheCallersBuffer) {
    std::unique_ptr<uint8_t[]> mine(counted(3));
    {
        PGMIO_POF2_MASK_DATA mask;
        mask.set_section(9, 24, 0, mine.get());
        mask.copy_section(9, false);
        EXPECT_NE(mask.get_bitsref(9)->get_data(), mine.get());
        mask.copy_section(9, false);  // the mask's own copy is replaced and freed
        EXPECT_EQ(bytes_of(mask.get_bitsref(9)), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(mine[2], 3);
}

TEST(Pof2Mask, OwnSectionsCopiesSectionsTwoToThirteen) {
    std::vector<std::unique_ptr<uint8_t[]>> mine;
    PGMIO_POF2_MASK_DATA mask;
    for (int n : {2, 4, 6, 13}) {
        mine.emplace_back(counted(2, static_cast<uint8_t>(n)));
        mask.set_section(n, 16, 0, mine.back().get());
    }
    uint8_t zero_section = 0;
    mask.set_section(0, 8, 0, &zero_section);
    mask.own_sections(true);  // argument ignored: the old buffers stay the caller's
    size_t i = 0;
    for (int n : {2, 4, 6, 13}) {
        EXPECT_TRUE(mask.is_owned(n)) << n;
        EXPECT_NE(mask.get_bitsref(n)->get_data(), mine[i].get());
        EXPECT_EQ(bytes_of(mask.get_bitsref(n)), counted_vector(2, static_cast<uint8_t>(n)));
        ++i;
    }
    EXPECT_FALSE(mask.is_owned(0));
    EXPECT_EQ(mask.get_bitsref(0)->get_data(), &zero_section);
}

TEST(Pof2Mask, AdoptedSectionsAreFreedOnceThroughCopyOrDestructor) {
    {
        PGMIO_POF2_MASK_DATA mask;
        mask.set_section(2, 8, 0, counted(1));
        EXPECT_TRUE(mask.adopt_section(2));
        mask.set_section(4, 8, 0, counted(1));
        EXPECT_TRUE(mask.adopt_section(4));
        mask.copy_section(2, true);  // frees the adopted buffer once
    }
    PGMIO_POF2_MASK_DATA mask;
    EXPECT_FALSE(mask.adopt_section(2));
    EXPECT_FALSE(mask.adopt_section(14));
}

TEST(Pof2Mask, TwoDimensionalMaskSections) {
    PGMIO_POF2_MASK_DATA mask;
    mask.set_section_2D(2, 4, 4, 0x0201, nullptr);
    EXPECT_EQ(mask.get_bitsref(2)->get_flags(), 0x0201);
    EXPECT_EQ(mask.get_bitsref(2)->get_n_bits(), 16u);
    EXPECT_EQ(internal_error([&] { mask.set_section_2D(4, 0, 1, 0, nullptr); }),
              "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))");
}

TEST(Pof2Error, CarriesTextTagAndOffset) {
    const PGMIO_POF2_ERROR plain("crc is incorrect");
    EXPECT_STREQ(plain.what(), "crc is incorrect");
    EXPECT_FALSE(plain.has_location());
    EXPECT_EQ(plain.tag_id(), PGMIO_POF2_ERROR::NO_TAG);
    EXPECT_EQ(plain.offset(), PGMIO_POF2_ERROR::NO_OFFSET);
    try {
        throw PGMIO_POF2_ERROR("pofid != -1", 23, 120);
    } catch (const std::runtime_error& e) {
        const auto* p = dynamic_cast<const PGMIO_POF2_ERROR*>(&e);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->tag_id(), 23u);
        EXPECT_EQ(p->offset(), 120u);
        EXPECT_TRUE(p->has_location());
    }
}

TEST(Pof2Factory, EntryAndModelErrorAreExportedFromTheSharedLibrary) {
    const std::set<std::string> symbols = test_support::exported_symbols(VELLUM_LIBVELLUM);
    ASSERT_FALSE(symbols.empty());
    auto has_prefix = [&](const std::string& p) {
        for (const std::string& s : symbols)
            if (s.rfind(p, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has_prefix("pgmio_pof2_get_factory(")) << "pgmio_pof2_get_factory";
    EXPECT_TRUE(has_prefix("typeinfo for PGMIO_POF2_ERROR")) << "PGMIO_POF2_ERROR";
}

}  // namespace pof2_model_test
