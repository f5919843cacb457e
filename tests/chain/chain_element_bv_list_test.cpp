// Bit-vector lists of the chain element: copies in order and in reverse
// (header skipping, dropping the last vector, a caller's list left intact,
// the advanced-family marker), 64-bit sizes, index and missing-list errors,
// the roads of generate_bv_list with a fake conversion engine (the engine's
// own road is tested with the engine, tests/engine/driver_test.cpp), the
// image switches and the partial-reconfiguration companion.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "chain/helpers_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "support/test_support.h"

namespace chain_element_bv_list_test {

namespace {

using helpers_fixture::device;
using LIST = std::deque<PGMIO_BIT_VECTOR*>;

class BV_LISTS : public helpers_fixture::TEST_BASE {
protected:
    // Fills list `index` with vectors of the given bit counts.
    static void fill(PGM_CHAIN_ELEMENT& element, unsigned char index, const std::vector<uint32_t>& sizes) {
        element.init_bv_list(index);
        for (uint32_t n : sizes) element.get_bv_list(index)->push_back(new PGMIO_BIT_VECTOR(n, false, PGMIO_GENERAL_BV_FRAME));
    }
    static std::vector<uint32_t> sizes_of(const LIST& list) {
        std::vector<uint32_t> out;
        for (const PGMIO_BIT_VECTOR* v : list) out.push_back(v->get_bit_size());
        return out;
    }
    static void release(LIST& list) {
        for (PGMIO_BIT_VECTOR* v : list) delete v;
        list.clear();
    }
};

TEST_F(BV_LISTS, CopiesSkipTheHeaderAndDropTheLastVector) {
    PGM_CHAIN_ELEMENT wendral(device("HWENDRAL"));  // header-skipping family
    fill(wendral, 0, {100, 200, 300});
    PGM_CHAIN_ELEMENT plain(device("HOSPEL"));
    fill(plain, 0, {100, 200, 300});

    struct CASE {
        PGM_CHAIN_ELEMENT* element;
        bool reverse, drop_last, skip_header;
        std::vector<uint32_t> expected;
    };
    const std::vector<CASE> cases = {
        {&wendral, false, true, true, {200}},
        {&wendral, false, false, false, {100, 200, 300}},
        {&wendral, false, false, true, {200, 300}},
        {&wendral, true, true, false, {200, 100}},
        {&wendral, true, false, true, {300, 200}},
        {&wendral, true, true, true, {200}},
        {&plain, false, true, true, {100, 200}},
        {&plain, true, false, true, {300, 200, 100}},
    };
    for (const CASE& c : cases) {
        // The caller's own vector stays first and is never dropped.
        LIST out{new PGMIO_BIT_VECTOR(7, true, PGMIO_GENERAL_BV_FRAME)};
        if (c.reverse)
            c.element->copy_reverse_bv_list(out, c.drop_last, c.skip_header, 0);
        else
            c.element->copy_bv_list(out, c.drop_last, c.skip_header, 0);
        std::vector<uint32_t> expected{7};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(sizes_of(out), expected) << "reverse " << c.reverse << " drop " << c.drop_last << " skip "
                                           << c.skip_header;
        // Copies are deep: the list still holds its own vectors.
        for (size_t i = 1; i < out.size(); ++i)
            for (const PGMIO_BIT_VECTOR* v : *c.element->get_bv_list(0)) EXPECT_NE(out[i], v);
        release(out);
    }

    // A list holding only its header, and an empty list: nothing is copied
    // and the caller's vector stays.
    PGM_CHAIN_ELEMENT header_only(device("HWENDRAL"));
    fill(header_only, 0, {100});
    PGM_CHAIN_ELEMENT empty(device("HWENDRAL"));
    fill(empty, 0, {});
    for (PGM_CHAIN_ELEMENT* e : {&header_only, &empty}) {
        LIST out{new PGMIO_BIT_VECTOR(7, true, PGMIO_GENERAL_BV_FRAME)};
        e->copy_bv_list(out, true, true, 0);
        e->copy_reverse_bv_list(out, true, true, 0);
        EXPECT_EQ(sizes_of(out), std::vector<uint32_t>{7});
        release(out);
    }
}

TEST_F(BV_LISTS, CopiesCarryTheAdvancedFamilyMarker) {
    struct CASE {
        const ZOD_AVOICE* device;
        bool advanced;
    };
    for (const CASE& c : {CASE{device("HLEGACY"), true}, CASE{device("HOSPEL"), false}, CASE{nullptr, false}}) {
        PGM_CHAIN_ELEMENT element(c.device);
        fill(element, 1, {8, 16});
        (*element.get_bv_list(1))[0]->set_advanced_family(!c.advanced);
        LIST out;
        element.copy_bv_list(out, false, false, 1);
        element.copy_reverse_bv_list(out, false, false, 1);
        ASSERT_EQ(out.size(), 4u);
        for (const PGMIO_BIT_VECTOR* v : out) EXPECT_EQ(v->is_advanced_family(), c.advanced);
        release(out);
    }
}

TEST_F(BV_LISTS, SizesSumBitCountsIn64Bits) {
    PGM_CHAIN_ELEMENT wendral(device("HWENDRAL"));
    EXPECT_EQ(wendral.get_bitstream_size(true, 0), 0u);  // no list
    fill(wendral, 0, {});
    EXPECT_EQ(wendral.get_bitstream_size(true, 0), 0u);  // empty header-family list
    fill(wendral, 0, {100, 200, 300});
    fill(wendral, 1, {100, 200, 300});
    EXPECT_EQ(wendral.get_bitstream_size(true, 0), 500u);
    EXPECT_EQ(wendral.get_bitstream_size(false, 0), 600u);
    EXPECT_EQ(wendral.get_bitstream_size(true, 1), 600u);  // list 1 never skips
    wendral.clear_bv_list(0, false);
    EXPECT_EQ(wendral.get_bitstream_size(false, 0), 0u);

    PGM_CHAIN_ELEMENT plain(device("HOSPEL"));
    fill(plain, 0, {100, 200, 300});
    EXPECT_EQ(plain.get_bitstream_size(true, 0), 600u);

    // 4097 entries of 2^20 bits: one shared vector, so no large buffer is
    // made; the list is taken back before the element goes.
    PGMIO_BIT_VECTOR shared(1u << 20, false, PGMIO_GENERAL_BV_FRAME);
    auto* big = new LIST(4097, &shared);
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    element.set_bv_list(big);
    EXPECT_EQ(element.get_bitstream_size(false, 0), (uint64_t{1} << 32) + (uint64_t{1} << 20));
    element.set_bv_list(nullptr);
    delete big;
}

// Lists whose vectors lie in one frame block: copies own their bytes and
// outlive the element, vectors taken out of list 0 or swapped out with
// set_bv_list stay valid after the element goes, and the element deletes
// the ones it still holds (the sanitizer build reports a vector read after
// its block went, a block freed twice, or one never freed).
TEST_F(BV_LISTS, FrameBlockListsKeepOwnershipPerVector) {
    // Three 16-bit vectors in one block, bytes 1, 2 and 3.
    auto block_list = [] {
        PGMIO_FRAME_BLOCK block(6);
        auto* list = new LIST;
        for (unsigned char i = 1; i <= 3; ++i) {
            PGMIO_BIT_VECTOR* v = block.new_vector(16, PGMIO_CORE_FRAME);
            v->get_base_address()[0] = v->get_base_address()[1] = i;
            list->push_back(v);
        }
        return list;
    };
    auto first_bytes = [](const LIST& list) {
        std::vector<int> out;
        for (const PGMIO_BIT_VECTOR* v : list) out.push_back(v->get_base_address()[1]);
        return out;
    };
    LIST copies, reversed, taken;
    LIST* swapped = nullptr;
    {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device("HOSPEL"));
        element->set_bv_list(block_list());
        element->copy_bv_list(copies, true, false, 0);
        element->copy_reverse_bv_list(reversed, false, false, 0);
        for (const PGMIO_BIT_VECTOR* v : copies) EXPECT_FALSE(v->in_frame_block());
        (*element->get_bv_list(0))[0]->get_base_address()[1] = 9;  // copies do not see it
        element->take_reverse_bv_list(taken, 0);
        EXPECT_TRUE(element->get_bv_list(0)->empty());
        // A second list goes in; the element deletes its vectors with itself.
        swapped = element->get_bv_list(0);
        element->set_bv_list(block_list());
        PGMIO_BIT_VECTOR* replaced = (*element->get_bv_list(0))[1];
        (*element->get_bv_list(0))[1] = new PGMIO_BIT_VECTOR(*replaced);
        delete replaced;
    }
    EXPECT_EQ(first_bytes(copies), (std::vector<int>{1, 2}));
    EXPECT_EQ(first_bytes(reversed), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(first_bytes(taken), (std::vector<int>{3, 2, 9}));
    delete swapped;
    // Deleted in another order than made.
    release(taken);
    release(reversed);
    release(copies);
}

TEST_F(BV_LISTS, IndexAndMissingListErrors) {
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    LIST out;
    EXPECT_EQ(test_support::internal_error([&] { element.copy_bv_list(out, false, false, 2); }),
              "index < MAX_BV_LIST_COUNT");
    EXPECT_EQ(test_support::internal_error([&] { element.copy_reverse_bv_list(out, false, false, 2); }),
              "index < MAX_BV_LIST_COUNT");
    EXPECT_EQ(test_support::internal_error([&] { element.get_bitstream_size(false, 2); }),
              "index < MAX_BV_LIST_COUNT");
    EXPECT_EQ(test_support::internal_error([&] { element.copy_bv_list(out, false, false, 0); }), "bv_list != NULL");
    EXPECT_EQ(test_support::internal_error([&] { element.copy_reverse_bv_list(out, false, false, 1); }),
              "bv_list != NULL");
    EXPECT_TRUE(out.empty());
}

TEST_F(BV_LISTS, GenerateWithoutEngineWork) {
    std::vector<std::string> engine_calls;
    PGMIO_CHAIN_ELEMENT_SEAM binding;
    binding.f2p_create_bitstream = [&](PGM_CHAIN_ELEMENT*, const ZOD_AVOICE* d, const std::string&, bool,
                                       PGMIO_CONFIG_SCHEME) {
        engine_calls.push_back(d->get_name());
        return true;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(binding);

    // No image: nothing to do.
    PGM_CHAIN_ELEMENT no_image(device("HLEGACY"));
    EXPECT_TRUE(no_image.generate_bv_list(true));
    EXPECT_EQ(no_image.get_bv_list(0), nullptr);

    // A JAM image carries its own data.
    PGM_CHAIN_ELEMENT jam(device("HLEGACY"));
    jam.set_bitfield(new PGMIO_BITFIELD("JAM", 64, false, 0, false, 0, false, 0, false));
    ASSERT_NE(jam.get_bitfield()->get_jam_buffer(), nullptr);
    EXPECT_TRUE(jam.generate_bv_list(true));
    EXPECT_EQ(jam.get_bv_list(0), nullptr);

    // Neither engine flow: the list stays as it is.
    PGM_CHAIN_ELEMENT plain(device("HOSPEL"));
    plain.set_bitfield(helpers_fixture::make_image(96, 1).release());
    fill(plain, 0, {12});
    EXPECT_TRUE(plain.generate_bv_list(false));
    EXPECT_EQ(sizes_of(*plain.get_bv_list(0)), std::vector<uint32_t>{12});
    EXPECT_TRUE(engine_calls.empty());

    // An image without device is a broken element.
    PGM_CHAIN_ELEMENT no_device;
    no_device.set_bitfield(helpers_fixture::make_image(96, 1).release());
    EXPECT_EQ(test_support::internal_error([&] { no_device.generate_bv_list(true); }), "m_device != NULL");
}

TEST_F(BV_LISTS, GenerateHandsLegacyAndFrameGeneratorDevicesToTheEngine) {
    struct SEEN {
        const ZOD_AVOICE* device;
        std::string name;
        bool create;
        PGMIO_CONFIG_SCHEME mode;
        bool list_empty;
    };
    std::vector<SEEN> seen;
    bool answer = true;
    PGMIO_CHAIN_ELEMENT_SEAM binding;
    binding.f2p_create_bitstream = [&](PGM_CHAIN_ELEMENT* element, const ZOD_AVOICE* d, const std::string& name,
                                       bool create, PGMIO_CONFIG_SCHEME mode) {
        seen.push_back({d, name, create, mode, element->get_bv_list(0) && element->get_bv_list(0)->empty()});
        element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(9, false, PGMIO_GENERAL_BV_FRAME));
        return answer;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(binding);

    for (const char* name : {"HLEGACY", "HFBGEN"}) {
        for (bool create : {true, false}) {
            seen.clear();
            answer = create;  // the engine's answer is passed on
            PGM_CHAIN_ELEMENT element(device(name));
            element.set_bitfield(helpers_fixture::make_image(96, 1).release());
            element.set_user_display_name(std::string("shown ") + name);
            element.set_bitstream_mode(static_cast<PGMIO_CONFIG_SCHEME>(7));
            fill(element, 0, {30, 40});
            EXPECT_EQ(element.generate_bv_list(create), answer) << name;
            ASSERT_EQ(seen.size(), 1u) << name;
            EXPECT_EQ(seen[0].device, device(name));
            EXPECT_EQ(seen[0].name, std::string("shown ") + name);
            EXPECT_EQ(seen[0].create, create);
            EXPECT_EQ(seen[0].mode, static_cast<PGMIO_CONFIG_SCHEME>(7));
            EXPECT_TRUE(seen[0].list_empty) << "list 0 is made anew before the engine runs";
            EXPECT_EQ(sizes_of(*element.get_bv_list(0)), std::vector<uint32_t>{9});
        }
    }
}

TEST_F(BV_LISTS, SwitchesReadTheImageAndPrElementIsReleased) {
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    EXPECT_EQ(test_support::internal_error([&] { element.compress_bitstream(); }), "m_bitfield != 0");
    EXPECT_EQ(test_support::internal_error([&] { element.decompress_pr_bitstream(); }), "m_bitfield != 0");
    EXPECT_EQ(test_support::internal_error([&] { element.decrypt_pr_bitstream(); }), "m_bitfield != 0");
    element.set_bitfield(helpers_fixture::make_image(96, 1).release());
    for (bool on : {true, false}) {
        element.set_compress_bitstream(on);
        element.set_decompress_pr_bitstream(!on);
        element.set_decrypt_pr_bitstream(on);
        EXPECT_EQ(element.compress_bitstream(), on);
        EXPECT_EQ(element.decompress_pr_bitstream(), !on);
        EXPECT_EQ(element.decrypt_pr_bitstream(), on);
    }
    element.dump_bv_list(0);

    element.set_pr_element(new PGM_CHAIN_ELEMENT(device("HOSPEL")));
    element.delete_pr_element();
    EXPECT_EQ(element.get_pr_element(), nullptr);
    element.delete_pr_element();
    EXPECT_EQ(element.get_pr_element(), nullptr);
}

}  // namespace

}  // namespace chain_element_bv_list_test
