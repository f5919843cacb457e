// Ownership and required-mask checks of the partial-reconfiguration,
// preservation and sensitivity-region mask classes. Leaks and double
// releases show under ASan.
#include <gtest/gtest.h>

#include "pgmio_pr_mask_data_sys.h"
#include "support/test_support.h"

namespace pr_mask_test {

using test_support::internal_error;

namespace {
PGMIO_BYTE_VECTOR* bytes(std::initializer_list<uint8_t> b) { return new PGMIO_BYTE_VECTOR(b); }
}  // namespace

TEST(PrMask, NameConstructorHoldsNoMasksAndRequiredOnesStop) {
    const PGMIO_PR_MASK mask("region_a");
    EXPECT_EQ(mask.get_name(), "region_a");
    EXPECT_EQ(mask.get_eram_mask_buffer_ptr(), nullptr);
    EXPECT_EQ(mask.get_bidir_low_buffer_ptr(), nullptr);
    EXPECT_EQ(internal_error([&] { mask.get_mask_buffer_ptr(); }), "m_array != NULL");
    EXPECT_EQ(internal_error([&] { mask.get_freeze_high_buffer_ptr(); }), "m_freeze_high_bits != NULL");
}

TEST(PrMask, SizedConstructorZeroFillsFiveMasksAndBlockRam) {
    PGMIO_PR_MASK mask("r", 3, 2);
    for (const PGMIO_BYTE_VECTOR* b :
         {mask.get_mask_buffer_ptr(), mask.get_freeze_high_buffer_ptr(), mask.get_freeze_ram_high_buffer_ptr(),
          mask.get_ram_powerdown_high_buffer_ptr(), mask.get_bidir_high_buffer_ptr()}) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(*b, PGMIO_BYTE_VECTOR(3, 0));
    }
    ASSERT_NE(mask.get_initialized_block_ram_ptr(), nullptr);
    EXPECT_EQ(mask.get_initialized_block_ram_ptr()->size(), 2u);
    EXPECT_EQ(mask.get_eram_mask_buffer_ptr(), nullptr);
    EXPECT_EQ(mask.get_lutram_high_buffer_ptr(), nullptr);
    EXPECT_EQ(mask.get_lutram_prev_high_buffer_ptr(), nullptr);
    EXPECT_EQ(mask.get_bidir_low_buffer_ptr(), nullptr);
}

TEST(PrMask, AdoptingConstructorPlacesPointersByParameterOrder) {
    auto *m = bytes({1}), *ibr = bytes({2}), *fh = bytes({3}), *rpd = bytes({4}), *frh = bytes({5}), *bh = bytes({6});
    PGMIO_PR_MASK mask("r", m, ibr, fh, rpd, frh, bh);
    EXPECT_EQ(mask.get_mask_buffer_ptr(), m);
    EXPECT_EQ(mask.get_initialized_block_ram_ptr(), ibr);
    EXPECT_EQ(mask.get_freeze_high_buffer_ptr(), fh);
    EXPECT_EQ(mask.get_ram_powerdown_high_buffer_ptr(), rpd);
    EXPECT_EQ(mask.get_freeze_ram_high_buffer_ptr(), frh);
    EXPECT_EQ(mask.get_bidir_high_buffer_ptr(), bh);
    EXPECT_EQ(mask.get_eram_mask_buffer_ptr(), nullptr);
}

// Each setter releases what it replaces; null removes the mask; setting the
// pointer already held keeps it alive.
TEST(PrMask, SettersReplaceReleaseAndAcceptNull) {
    using GET = PGMIO_BYTE_VECTOR* (*)(PGMIO_PR_MASK&);
    using SET = void (*)(PGMIO_PR_MASK&, PGMIO_BYTE_VECTOR*);
    struct SLOT {
        const char* name;
        SET set;
        GET get;
    };
    const SLOT slots[] = {
        {"mask", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_mask_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_mask_buffer_ptr(); }},
        {"eram", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_eram_mask_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_eram_mask_buffer_ptr(); }},
        {"ibr", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_initialized_block_ram(b); },
         [](PGMIO_PR_MASK& m) { return m.get_initialized_block_ram_ptr(); }},
        {"freeze", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_freeze_high_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_freeze_high_buffer_ptr(); }},
        {"freeze_ram", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_freeze_ram_high_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_freeze_ram_high_buffer_ptr(); }},
        {"powerdown", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_ram_powerdown_high_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_ram_powerdown_high_buffer_ptr(); }},
        {"lutram", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_lutram_high_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_lutram_high_buffer_ptr(); }},
        {"lutram_prev", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_lutram_prev_high_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_lutram_prev_high_buffer_ptr(); }},
        {"bidir_high", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_bidir_high_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_bidir_high_buffer_ptr(); }},
        {"bidir_low", [](PGMIO_PR_MASK& m, PGMIO_BYTE_VECTOR* b) { m.set_bidir_low_buffer(b); },
         [](PGMIO_PR_MASK& m) { return m.get_bidir_low_buffer_ptr(); }},
    };
    for (const SLOT& s : slots) {
        PGMIO_PR_MASK mask("r");
        s.set(mask, bytes({1}));
        auto* second = bytes({2});
        s.set(mask, second);  // the first is released
        EXPECT_EQ(s.get(mask), second) << s.name;
        s.set(mask, second);  // same pointer: kept
        EXPECT_EQ((*s.get(mask))[0], 2) << s.name;
        s.set(mask, nullptr);
        if (std::string(s.name) != "mask" && std::string(s.name) != "freeze") {
            EXPECT_EQ(s.get(mask), nullptr) << s.name;
        }
        s.set(mask, bytes({3}));  // released by the destructor
    }
    PGMIO_PR_MASK absent("r");
    absent.set_mask_buffer(bytes({1}));
    absent.set_mask_buffer(nullptr);
    EXPECT_EQ(internal_error([&] { absent.get_mask_buffer_ptr(); }), "m_array != NULL");
}

TEST(RegionMask, ConstructorsCopyZeroFillOrAdopt) {
    const PGMIO_BYTE_VECTOR core{1, 2}, cff{3};
    PGMIO_REGION_MASK copied("c", core, cff);
    EXPECT_NE(copied.get_core_buffer_ptr(), &core);
    EXPECT_EQ(*copied.get_core_buffer_ptr(), core);
    EXPECT_EQ(*copied.get_cff_buffer_ptr(), cff);

    PGMIO_REGION_MASK sized("s", 4, 0);
    EXPECT_EQ(*sized.get_core_buffer_ptr(), PGMIO_BYTE_VECTOR(4, 0));
    ASSERT_NE(sized.get_cff_buffer_ptr(), nullptr);  // present though empty
    EXPECT_TRUE(sized.get_cff_buffer_ptr()->empty());

    auto* c = bytes({9});
    PGMIO_REGION_MASK adopted("a", c, nullptr);
    EXPECT_EQ(adopted.get_name(), "a");
    EXPECT_EQ(adopted.get_core_buffer_ptr(), c);
    EXPECT_EQ(adopted.get_cff_buffer_ptr(), nullptr);
}

TEST(RegionMask, ExtractedPeripheryMaskOutlivesTheRegion) {
    PGMIO_BYTE_VECTOR* cff = nullptr;
    {
        PGMIO_REGION_MASK region("r", bytes({1}), bytes({7, 8}));
        cff = region.extract_cff_buffer_ptr();
        EXPECT_EQ(region.get_cff_buffer_ptr(), nullptr);
    }
    ASSERT_NE(cff, nullptr);
    EXPECT_EQ(*cff, (PGMIO_BYTE_VECTOR{7, 8}));
    delete cff;
}

TEST(AsdData, ByteConstructorMakesOneRegionOneMask) {
    const PGMIO_BYTE_VECTOR data{0xA5, 0x5A};
    PGMIO_ASD_DATA asd(data);
    ASSERT_EQ(asd.m_asd_masks.size(), 1u);
    EXPECT_EQ(asd.m_asd_masks[0]->get_region_id(), 1);
    EXPECT_EQ(asd.m_asd_masks[0]->get_name(), "");
    EXPECT_EQ(*asd.m_asd_masks[0]->get_core_buffer_ptr(), data);
    asd.m_asd_masks.push_back(new PGMIO_ASD_MASK(3u, 2));
    EXPECT_EQ(*asd.m_asd_masks[1]->get_core_buffer_ptr(), PGMIO_BYTE_VECTOR(3, 0));
    asd.clear();
    EXPECT_TRUE(asd.m_asd_masks.empty());
}

namespace {
struct PRESERVATION : PGMIO_PRESERVATION_DATA {
    using PGMIO_PRESERVATION_DATA::flush_all_region_mask;
};
}  // namespace

TEST(PreservationData, FlushKeepsNullSlotsAndClearEmpties) {
    PRESERVATION data;
    data.m_region_masks = {new PGMIO_REGION_MASK("a", 1, 1), nullptr, new PGMIO_REGION_MASK("b", 1, 1)};
    data.flush_all_region_mask();
    ASSERT_EQ(data.m_region_masks.size(), 3u);
    for (const PGMIO_REGION_MASK* m : data.m_region_masks) EXPECT_EQ(m, nullptr);
    data.m_region_masks[1] = new PGMIO_REGION_MASK("c", 1, 1);
    data.clear();
    EXPECT_TRUE(data.m_region_masks.empty());
    data.m_region_masks.push_back(new PGMIO_REGION_MASK("d", 1, 1));  // the destructor releases it
}

TEST(PrData, RequiredPartsStopWhenAbsentAndEverythingIsReleased) {
    PGMIO_PR_DATA empty;
    EXPECT_FALSE(empty.get_pr_regions_vertical_overlap());
    EXPECT_EQ(internal_error([&] { empty.get_region_masks(); }), "mask_set != NULL");
    EXPECT_EQ(internal_error([&] { empty.get_static_buffer_ptr(); }), "static_mask != NULL");
    empty.m_static_mask = new PGMIO_PR_MASK("static");
    EXPECT_EQ(internal_error([&] { empty.get_static_buffer_ptr(); }), "m_array != NULL");

    PGMIO_PR_DATA full;
    full.m_region_masks = new std::vector<PGMIO_PR_MASK*>{new PGMIO_PR_MASK("r0", 2, 1), nullptr};
    full.m_static_mask = new PGMIO_PR_MASK("static", 2, 0);
    full.m_other_mask = new PGMIO_PR_MASK("other");
    full.m_revision_data = new PGMIO_PR_REVISION_DATA{"first", "second"};
    full.set_pr_regions_vertical_overlap(true);
    EXPECT_TRUE(full.get_pr_regions_vertical_overlap());
    EXPECT_EQ(full.get_region_masks()->size(), 2u);
    EXPECT_EQ(*full.get_static_buffer_ptr(), PGMIO_BYTE_VECTOR(2, 0));
}

}  // namespace pr_mask_test
