// Vectors whose bytes lie in one frame block (PGMIO_FRAME_BLOCK): each is
// still a vector of its own to its holders. Construction, deep copy and
// deletion in any order, the byte replacements, the logical page's columns,
// the frame-list transforms that delete, move or read vectors, and the
// stitches and byte pieces over a block's vectors. Small blocks are ordinary
// heap arrays, so under the sanitizer build a vector read after its block
// went, a block freed twice or a block never freed is reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_f2p_bitvec.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"

namespace frame_block_test {

namespace {

using BYTES = std::vector<uint8_t>;
using FRAMES = std::deque<PGMIO_BIT_VECTOR*>;

BYTES bytes_of(const PGMIO_BIT_VECTOR& v) {
    const uint64_t n = (v.get_bit_size() + 7) / 8;
    return n ? BYTES(v.get_base_address(), v.get_base_address() + n) : BYTES{};
}

// n frames of `bits` bits from one block sized for exactly them, frame i's
// bytes all i + 1 and its padding i; the block's handle is gone on return,
// so the frames alone keep the block.
FRAMES block_frames(size_t n, uint64_t bits = 24) {
    PGMIO_FRAME_BLOCK block(n * ((bits + 7) / 8));
    FRAMES frames;
    for (size_t i = 0; i < n; ++i) {
        PGMIO_BIT_VECTOR* v = block.new_vector(bits, PGMIO_CORE_FRAME);
        std::memset(v->get_base_address(), int(i + 1), (bits + 7) / 8);
        v->set_padding(uint32_t(i));
        frames.push_back(v);
    }
    return frames;
}

void delete_all(FRAMES& frames) {
    for (PGMIO_BIT_VECTOR* v : frames) delete v;
    frames.clear();
}

std::vector<uint32_t> names_of(const FRAMES& frames) {
    std::vector<uint32_t> out;
    for (const PGMIO_BIT_VECTOR* v : frames) out.push_back(v->get_padding());
    return out;
}

}  // namespace

// A block lays its vectors one after the other, zeroed, each of the size it
// was asked for; past its room, and for no bits, a vector gets bytes of its
// own.
TEST(FrameBlock, VectorsLieOneAfterTheOtherAndOverflowGetsItsOwnBytes) {
    FRAMES frames;
    {
        PGMIO_FRAME_BLOCK block(7);
        // The staging room is the bytes the next vectors will get, and no
        // more than the block holds.
        unsigned char* staged = block.staging_room(7);
        ASSERT_NE(staged, nullptr);
        EXPECT_EQ(block.staging_room(8), nullptr);
        EXPECT_EQ(block.staging_room(0), nullptr);
        frames.push_back(block.new_vector(13, PGMIO_CORE_FRAME));     // 2 bytes
        EXPECT_EQ(frames[0]->get_base_address(), staged);
        EXPECT_EQ(block.staging_room(5), staged + 2);
        EXPECT_EQ(block.staging_room(6), nullptr);
        frames.push_back(block.new_vector(40, PGMIO_CORE_D4_FRAME));  // 5 bytes
        frames.push_back(block.new_vector(8, PGMIO_CORE_FRAME));      // no room left
        frames.push_back(block.new_vector(0, PGMIO_POSTAMBLE));
        EXPECT_EQ(block.get_room(), 0u);
    }
    EXPECT_EQ(frames[1]->get_base_address(), frames[0]->get_base_address() + 2);
    EXPECT_TRUE(frames[0]->in_frame_block() && frames[1]->in_frame_block());
    EXPECT_FALSE(frames[2]->in_frame_block());
    EXPECT_FALSE(frames[3]->in_frame_block());
    EXPECT_EQ(frames[3]->get_base_address(), nullptr);
    EXPECT_EQ(frames[0]->get_bit_size(), 13u);
    EXPECT_EQ(frames[1]->get_type(), PGMIO_CORE_D4_FRAME);
    EXPECT_EQ(bytes_of(*frames[0]), BYTES(2, 0));
    EXPECT_EQ(bytes_of(*frames[1]), BYTES(5, 0));
    EXPECT_EQ(frames[1]->get_padding(), 0u);
    EXPECT_FALSE(frames[1]->is_compressed_only() || frames[1]->is_advanced_family());
    delete_all(frames);
}

// Deleting a block's vectors in any order frees the block once, with the
// last of them; until then every vector left keeps its bytes.
TEST(FrameBlock, DeletingInAnyOrderKeepsTheRestAndFreesTheBlockOnce) {
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}, {1, 3, 0, 2}};
    for (const auto& order : orders) {
        FRAMES frames = block_frames(4);
        std::vector<bool> gone(4, false);
        for (size_t k : order) {
            delete frames[k];
            gone[k] = true;
            for (size_t i = 0; i < 4; ++i) {
                if (gone[i]) continue;
                EXPECT_EQ(bytes_of(*frames[i]), BYTES(3, uint8_t(i + 1))) << i;
            }
        }
    }
    // A block whose handle goes before it made anything, or that has vectors
    // left after its handle, is freed all the same (LSan reports a leak).
    { PGMIO_FRAME_BLOCK unused(64); }
    auto block = std::make_unique<PGMIO_FRAME_BLOCK>(64);
    PGMIO_BIT_VECTOR* kept = block->new_vector(64, PGMIO_CORE_FRAME);
    block.reset();
    kept->get_base_address()[7] = 0x5A;
    EXPECT_EQ(kept->get_base_address()[7], 0x5A);
    delete kept;
}

// The copy of a block's vector owns its bytes: it outlives the block and
// does not see changes of the original.
TEST(FrameBlock, CopiesOwnTheirBytes) {
    FRAMES frames = block_frames(2);
    frames[1]->set_dev_cfg_compressed_only(true);
    auto copy = std::make_unique<PGMIO_BIT_VECTOR>(*frames[1]);
    EXPECT_FALSE(copy->in_frame_block());
    EXPECT_NE(copy->get_base_address(), frames[1]->get_base_address());
    frames[1]->get_base_address()[0] = 0xEE;
    delete_all(frames);
    EXPECT_EQ(bytes_of(*copy), BYTES(3, 2));
    EXPECT_EQ(copy->get_padding(), 1u);
    EXPECT_TRUE(copy->is_dev_cfg_compressed_only());
}

// reset_data and adopt_data on a block's vector: the vector lets go of the
// block (which the other vectors keep) and holds the new bytes; adopt_data
// of its own bytes at a shorter size keeps it in the block.
TEST(FrameBlock, ReplacedBytesLeaveTheBlockToTheOthers) {
    FRAMES frames = block_frames(3);
    const BYTES data{0xA1, 0xA2};
    frames[0]->reset_data(16, data.data());
    EXPECT_FALSE(frames[0]->in_frame_block());
    EXPECT_EQ(bytes_of(*frames[0]), data);
    // From its own bytes in the block.
    frames[1]->reset_data(8, frames[1]->get_base_address() + 2);
    EXPECT_EQ(bytes_of(*frames[1]), BYTES{2});
    auto* adopted = new unsigned char[4]{1, 2, 3, 4};
    frames[2]->adopt_data(32, adopted);
    EXPECT_EQ(bytes_of(*frames[2]), (BYTES{1, 2, 3, 4}));
    delete_all(frames);

    frames = block_frames(2);
    frames[0]->adopt_data(16, frames[0]->get_base_address());
    EXPECT_TRUE(frames[0]->in_frame_block());
    EXPECT_EQ(bytes_of(*frames[0]), BYTES(2, 1));
    delete frames[1];
    EXPECT_EQ(bytes_of(*frames[0]), BYTES(2, 1));
    delete frames[0];
}

// A logical page owns the block's vectors in its columns: a column replaced
// keeps its vectors with the caller, the page deletes the rest, and a
// vector taken out of the page before outlives it.
TEST(FrameBlock, LogicalPageColumnsOwnTheirVectors) {
    FRAMES frames = block_frames(5);
    auto* page = new PGMIO_LOGICAL_PAGE(2);
    page->set_column({frames[0], frames[1], frames[2]}, 0);
    page->set_column({frames[3]}, 1);
    FRAMES column = page->get_column(0);
    PGMIO_BIT_VECTOR* kept = column.back();
    column.pop_back();
    page->set_column(column, 0);
    page->set_column({frames[4]}, 1);  // frames[3] goes back to the caller
    delete frames[3];
    delete page;
    EXPECT_EQ(bytes_of(*kept), BYTES(3, 3));
    delete kept;
}

// The transforms that drop or move vectors: the memory frames removed are
// deleted one by one from the middle of a block, the rest stay in order with
// their bytes; reversed ranges and merges move pointers only.
TEST(FrameBlock, TransformsDeleteAndMoveVectorsOfABlock) {
    FRAMES frames = block_frames(9);
    frames[0]->set_type(PGMIO_OPTION_FRAME);
    const PGMIO_ERAM_LOCATIONS table[] = {
        PGMIO_ERAM_LOCATIONS(0, 0, 1, 1, 0, 1, 0, 0, 0, 1, true, PGMIO_MEMORY_TYPE_ENUM(1)),
        PGMIO_ERAM_LOCATIONS(2, 0, 1, 1, 3, 1, 0, 2, 0, 1, true, PGMIO_MEMORY_TYPE_ENUM(1)),
    };
    pgmio_f2p_reverse_address_counter_frames(table, 2, frames);
    EXPECT_EQ(names_of(frames), (std::vector<uint32_t>{0, 1, 2, 4, 3, 5, 6, 7, 8}));
    pgmio_f2p_remove_memory_frames(table, 2, frames);
    EXPECT_EQ(names_of(frames), (std::vector<uint32_t>{0, 1, 2, 6, 7, 8}));
    for (const PGMIO_BIT_VECTOR* v : frames) EXPECT_EQ(bytes_of(*v), BYTES(3, uint8_t(v->get_padding() + 1)));
    FRAMES more = block_frames(2);
    PGMIO_F2P::merge_bit_vector_list(frames, more);
    EXPECT_EQ(frames.size(), 8u);
    delete_all(frames);
}

// The readers take a block's vectors as any others: the stitches copy them,
// and the byte pieces of vectors that lie one after the other in the block
// come as one piece.
TEST(FrameBlock, StitchesAndBytePiecesReadTheBlock) {
    FRAMES frames = block_frames(4, 16);
    const FRAMES page_order(frames.rbegin(), frames.rend());  // back to front
    std::unique_ptr<PGMIO_BIT_VECTOR> stitched(PGMIO_BIT_VECTOR::reverse_byte_stitch(page_order, false));
    EXPECT_EQ(bytes_of(*stitched), (BYTES{1, 1, 2, 2, 3, 3, 4, 4}));
    std::unique_ptr<PGMIO_BIT_VECTOR> bits(PGMIO_BIT_VECTOR::bit_stitch(frames));
    EXPECT_EQ(bytes_of(*bits), bytes_of(*stitched));
    PGMIO_BYTE_SPANS spans = PGMIO_BIT_VECTOR::reverse_byte_spans(page_order);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].data, frames[0]->get_base_address());
    EXPECT_EQ(spans[0].size, 8u);
    // A vector out of place, or of other bytes, starts a piece of its own,
    // and the pieces still give the stream in order.
    auto* own = new PGMIO_BIT_VECTOR(8, true, PGMIO_GENERAL_BV_FRAME);
    const FRAMES mixed{frames[2], frames[3], own, frames[1], frames[0]};
    spans = PGMIO_BIT_VECTOR::reverse_byte_spans(mixed);
    BYTES stream;
    for (const PGMIO_BYTE_SPAN& s : spans) stream.insert(stream.end(), s.data, s.data + s.size);
    EXPECT_EQ(stream, (BYTES{1, 1, 2, 2, 0xFF, 4, 4, 3, 3}));
    EXPECT_EQ(spans.size(), 4u);
    delete own;
    delete_all(frames);
}

// A block large enough to be mapped on its own: its vectors are zeroed and
// survive the handle and each other.
TEST(FrameBlock, LargeBlockVectorsAreZeroedAndKeptByEachOther) {
    const uint64_t bits = uint64_t{3} << 23;  // 3 MiB
    FRAMES frames;
    {
        PGMIO_FRAME_BLOCK block(2 * (bits / 8));
        frames.push_back(block.new_vector(bits, PGMIO_CORE_FRAME));
        frames.push_back(block.new_vector(bits, PGMIO_CORE_FRAME));
    }
    unsigned char* second = frames[1]->get_base_address();
    EXPECT_EQ(second, frames[0]->get_base_address() + bits / 8);
    uint64_t nonzero = 0;
    for (uint64_t i = 0; i < bits / 8; ++i) nonzero += second[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    std::memset(frames[0]->get_base_address(), 0xC3, bits / 8);
    delete frames[0];
    second[bits / 8 - 1] = 0x11;
    EXPECT_EQ(second[bits / 8 - 1], 0x11);
    EXPECT_EQ(second[0], 0x00);
    delete frames[1];
}

}  // namespace frame_block_test
