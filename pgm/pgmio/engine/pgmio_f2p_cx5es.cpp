// The CX5ES2 Active Serial placement of the conversion engine and the
// processor-system string: the nibble compressor, the skip frame and the
// write-last-frame command the placement is built from; the rewrite of one
// element's frame list so that no protected CRAM frame crosses a 32 MiB
// boundary of the flash; the address ranges of a setup's data files; and the
// split of the assembler's HPS string. Called by the conversion driver's
// placement check (check_cx5es2_setup) and the hand-off file writer.
//
// The rewrite plans first and changes the list only when the plan succeeds:
// each CRAM vector is compressed once into a side buffer, the skip blocks
// are built beside the list, and a placement that fails (the page's start
// address or the design's size leave no room) returns false with the list,
// its data and the start address as they were.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "devinfo/devinfo.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "progshared/pgmio_hex_reader.h"
#include "progshared/progshared.h"
#include "pgmio_owned_push.h"

namespace {

using FRAME_LIST = std::deque<PGMIO_BIT_VECTOR*>;

// Must stay a power of two, because next_boundary masks with BOUNDARY - 1. Addresses here are byte
// addresses, while vector sizes come in bits and are divided by 8 before they are compared with
// it.
constexpr uint64_t BOUNDARY = 0x2000000;  // 32 MiB
constexpr uint32_t BLOCK_CRAM_PROTECTED = 37;
constexpr uint32_t BLOCK_CRAM_DATA = 38;
constexpr uint32_t BLOCK_GAP_END = 6;

// Non-zero nibbles of each byte value.
constexpr std::array<uint8_t, 256> NONZERO_NIBBLES = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(((b & 0x0F) != 0) + ((b & 0xF0) != 0));
    return t;
}();

// The result is strictly above the address, even when the address already lies on a boundary:
// 0x1FFFFFF gives 0x2000000, and 0x2000000 gives 0x4000000. The retry in manipulate_cx5es2 relies
// on this to move the start forward.
uint64_t next_boundary(uint64_t address) { return (address & ~(BOUNDARY - 1)) + BOUNDARY; }

// Writes output nibbles low nibble first into a zeroed buffer.
struct NIBBLE_WRITER {
    unsigned char* out;
    // The value is ORed in, so each index may be written only once and the value must fit in four
    // bits. Index 5, for example, is the high nibble of byte 2.
    void put(uint64_t index, unsigned value) const {
        out[index / 2] = static_cast<unsigned char>(out[index / 2] | (value << (4 * (index % 2))));
    }
};

}  // namespace

// Packs each two source bytes as a header nibble, whose bit k says that nibble k follows, and then
// the nibbles kept. Zero nibbles are normally dropped, but some are kept as padding so that the
// output ends on a 32-bit word. Four zero bytes need only 2 header nibbles; the output is 4 bytes,
// or 8 nibbles, so 6 zeros are kept. With produce false only the size is worked out and null is
// returned.
std::unique_ptr<unsigned char[]> PGMIO_F2P::compress_cx5es2(const unsigned char* src, uint32_t src_byte_count,
                                                            uint32_t& dest_byte_count, bool produce,
                                                            uint32_t expected_byte_count) {
    F2P_REQUIRE(src != nullptr && src_byte_count > 0 && (src_byte_count % 4) == 0,
                "src_data != NULL && src_byte_count > 0 && (src_byte_count % 4) == 0");
    uint64_t nonzero = 0;
    for (uint32_t i = 0; i < src_byte_count; ++i) nonzero += NONZERO_NIBBLES[src[i]];
    const uint64_t zero_count = 2 * uint64_t{src_byte_count} - nonzero;
    const uint64_t nibble_count = nonzero + src_byte_count / 2;  // one header per two source bytes
    // Rounds up to whole 32-bit words, eight nibbles each: 22 nibbles need 3 words, so 12 bytes.
    uint64_t dest = 4 * ((nibble_count + 7) / 8);
    // Padding can only come from zero nibbles the source really has. Four bytes of 0xFF give 10
    // nibbles in an 8-byte output; the 6 spare places have no zeros to fill them, so such input
    // fails here.
    F2P_REQUIRE(zero_count >= dest * 2 - nibble_count, "zero_nibble_count >= ((dest_byte_count * 2) - nibble_count)");
    if (!produce) {
        F2P_REQUIRE(expected_byte_count == 0, "expected_byte_count == 0");
        dest_byte_count = static_cast<uint32_t>(dest);
        return nullptr;
    }
    F2P_REQUIRE((expected_byte_count % 4) == 0, "(expected_byte_count % 4) == 0");
    // A caller may ask for a longer output than the minimum, never a shorter one. The zero check
    // above ran on the minimum, so a request too long for the source's zeros shows up only in the
    // final index check.
    dest = std::max<uint64_t>(dest, expected_byte_count);
    dest_byte_count = static_cast<uint32_t>(dest);
    std::unique_ptr<unsigned char[]> out(new unsigned char[dest]());
    const NIBBLE_WRITER writer{out.get()};
    // Spent on the first zero nibbles met, so the padding gathers towards the start of the output.
    // Once it reaches 0, later zeros are left out and their header bits stay clear.
    uint64_t owed_zeros = dest * 2 - nibble_count;  // zero nibbles kept so the output fills its bytes
    // The place of a group's header is reserved before its nibbles are written, since the header
    // value is known only after all four have been looked at. Index therefore starts at 1, behind
    // the first header.
    uint64_t header_at = 0;
    uint64_t index = 1;
    // Two source bytes (four nibbles) per group, each group led by its header.
    for (uint32_t g = 0; g < src_byte_count; g += 2) {
        const unsigned lo = src[g];
        const unsigned hi = src[g + 1];
        const unsigned nibbles[4] = {lo & 0x0Fu, lo >> 4, hi & 0x0Fu, hi >> 4};
        unsigned header = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if (nibbles[k] == 0) {
                if (owed_zeros == 0) continue;
                --owed_zeros;
            }
            F2P_REQUIRE(index < dest * 2, "index == (dest_byte_count * 2)");
            writer.put(index++, nibbles[k]);
            header |= 1u << k;
        }
        writer.put(header_at, header);
        // No header is reserved after the last group; an extra one would push index past the exact
        // end that the closing check demands.
        if (g + 2 < src_byte_count) {
            F2P_REQUIRE(index < dest * 2, "index == (dest_byte_count * 2)");
            header_at = index++;
        }
    }
    F2P_REQUIRE(index == dest * 2, "index == (dest_byte_count * 2)");
    return out;
}

// Writes a 12-byte header and, when compressed, a body of 4 x skip_count bytes behind it.
// Uncompressed, only the header is written, so the caller must hand over a zeroed buffer of 12 + 4
// x skip_count bytes to get a zero body. The care arguments have an effect only in the compressed
// form.
void PGMIO_F2P::create_cx5es_skip_frame(unsigned char* dest, uint32_t skip_count, bool variant, bool compressed,
                                        bool care, uint32_t care_count) {
    F2P_REQUIRE((skip_count > 0) && ((skip_count % 2) == 0), "(skip_count > 0) && ((skip_count % 2) == 0)");
    unsigned char header[12] = {};
    header[0] = variant ? 0xF2 : 0x34;
    header[1] = variant ? 0x0C : 0xAD;
    header[2] = variant ? 1 : 0;
    // The skip count is stored low byte first in bytes 4 to 7. Bytes 3, 8 and 9 stay zero but are
    // still covered by the CRC, which fills bytes 10 and 11 low byte first.
    for (unsigned i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>(skip_count >> (8 * i));
    const uint16_t crc = PROGSHARED::calculate_crc16(header, 0, 80, 0xFFFF, 0xA001);
    header[10] = static_cast<unsigned char>(crc);
    header[11] = static_cast<unsigned char>(crc >> 8);
    if (!compressed) {
        std::memcpy(dest, header, sizeof header);
        return;
    }
    uint32_t size = 0;
    // The packed header keeps its 12 bytes. Bytes 0 to 2 hold 4 non-zero nibbles, the count at
    // most 8 and the CRC at most 4; with 6 group headers that makes at most 22 nibbles, which
    // round up to 12 bytes. Headers with fewer non-zero nibbles are padded to the requested 12.
    const std::unique_ptr<unsigned char[]> packed = compress_cx5es2(header, sizeof header, size, true, 12);
    F2P_REQUIRE(size == 12, "dest_data == 12");
    std::memcpy(dest, packed.get(), 12);
    F2P_REQUIRE(!care || care_count < (uint64_t{skip_count} * 4), "!care || care_count < (skip_count * 4)");
    static constexpr unsigned char GENERAL[8] = {0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00};
    static constexpr unsigned char CARE_2[8] = {0x0F, 0x00, 0x30, 0x00, 0x0F, 0x00, 0x30, 0x00};
    static constexpr unsigned char CARE_0[8] = {0x0F, 0x00, 0xF0, 0x00, 0x00, 0x03, 0x30, 0x00};
    const unsigned char* fill = GENERAL;
    // An odd care_count keeps the general fill. An even one picks by its remainder modulo 4: 6
    // takes CARE_2 and 8 takes CARE_0.
    if (care && care_count % 2 == 0) fill = care_count % 4 == 2 ? CARE_2 : CARE_0;
    // Each fill entry is 8 bytes and stands for two skipped frames, which is why skip_count has to
    // be even.
    for (uint32_t i = 0; i < skip_count / 2; ++i) std::memcpy(dest + 12 + 8 * uint64_t{i}, fill, 8);
}

// Walks the list once to copy out the command, count the block-37 vectors and add up the tail
// size. The list is only read. It must still hold uncompressed data, because the command is
// located by byte offsets, so manipulate_cx5es2 calls this before it replaces any vector's data.
// The caller owns the returned buffer.
std::unique_ptr<unsigned char[]> PGMIO_F2P::extract_write_last_frame(const BV_LIST* list,
                                                                     uint32_t& write_last_frame_byte_count,
                                                                     uint32_t& cram_total_frame,
                                                                     uint32_t& trailing_byte_count, bool compressed) {
    F2P_REQUIRE(list != nullptr, "bv_list != NULL");
    write_last_frame_byte_count = 0;
    cram_total_frame = 0;
    std::unique_ptr<unsigned char[]> result;
    uint64_t trailing = 0;
    uint64_t last_three[3] = {};  // sizes of the last three block-37 vectors, oldest first
    for (size_t i = 0; i < list->size(); ++i) {
        const PGMIO_BIT_VECTOR* v = (*list)[i];
        const uint32_t block = v->get_fbgen_block_type();
        uint64_t d = v->get_bit_size() / 8;
        if ((block == BLOCK_CRAM_PROTECTED || block == BLOCK_CRAM_DATA) && compressed) {
            const uint64_t n_bytes = v->get_bit_size() / 8;
            F2P_REQUIRE(v->get_bit_size() % 32 == 0 && n_bytes <= std::numeric_limits<uint32_t>::max(),
                        "src_data != NULL && src_byte_count > 0 && (src_byte_count % 4) == 0");
            uint32_t size = 0;
            // A size-only pass: the tail has to be measured in the bytes that will be written, not
            // in the uncompressed size.
            compress_cx5es2(v->get_base_address(), static_cast<uint32_t>(n_bytes), size, false, 0);
            d = size;
        }
        if (block == BLOCK_CRAM_PROTECTED) {
            ++cram_total_frame;
            // Shifting in each new size leaves the last three when the walk ends. With fewer than
            // three such vectors the unused slots stay 0 and add nothing to the tail.
            last_three[0] = last_three[1];
            last_three[1] = last_three[2];
            last_three[2] = d;
        } else if (block == BLOCK_CRAM_DATA && trailing == 0) {
            // The vector before the first CRAM data vector holds the command;
            // every offset is checked before it is read.
            F2P_REQUIRE(i > 0, "bv_list index > 0");
            const PGMIO_BIT_VECTOR* holder = (*list)[i - 1];
            const uint64_t n = holder->get_bit_size() / 8;
            const unsigned char* bytes = holder->get_base_address();
            F2P_REQUIRE(n > 12, "data_byte_count > 12");
            const uint64_t v_flags = bytes[8] & 0x0Fu;
            // Bytes 8 to 11 hold a 4-bit flag field and two 14-bit counts, a and b, lowest bits
            // first. The check that n is above 12 makes these reads valid.
            const uint64_t a = (uint64_t{bytes[10] & 3u} << 12) | (uint64_t{bytes[9]} << 4) | (bytes[8] >> 4);
            const uint64_t b = (uint64_t{bytes[11]} << 6) | (bytes[10] >> 2);
            // With no flags the length is four times b; otherwise b is taken once and a three
            // times, and each set flag bit doubles its own term. Bytes 00 00 40 00 at offset 8
            // give b = 16, so 64 words, and the command is looked for at offset 4 x 64 + 16 = 272.
            uint64_t words = 4 * b;
            if (v_flags != 0) {
                const uint64_t x[4] = {b, a, a, a};
                words = 0;
                for (unsigned j = 0; j < 4; ++j) words += (v_flags >> j & 1u) != 0 ? 2 * x[j] : x[j];
            }
            const uint64_t at = 4 * words + 16;
            F2P_REQUIRE(at + 24 < n, "data_byte_count > (12 + data_count + 12)");
            F2P_REQUIRE(bytes[at] == 0xEC && bytes[at + 1] == 0x64 && bytes[at + 2] == 0 && bytes[at + 3] == 0,
                        "write last frame starts with EC 64 00 00");
            // The count at offset 4 is in 32-bit words and leaves out 12 further bytes. The length
            // is thus a multiple of 4, as compress_cx5es2 requires. The next check keeps the end
            // marker read below inside the vector.
            const uint64_t length = 4 * uint64_t{gen_load_le32(bytes + at + 4)} + 12;
            F2P_REQUIRE(at + length + 12 < n, "data_byte_count > (data_count + write_last_frame_byte_count + 12)");
            // Its byte count is handed on in 32 bits.
            F2P_REQUIRE(length <= std::numeric_limits<uint32_t>::max(), "write_last_frame_byte_count <= UINT32_MAX");
            const unsigned char* end = bytes + at + length;
            F2P_REQUIRE(end[0] == 0xAE && end[1] == 0xFB && end[2] == 0 && end[3] == 0,
                        "write last frame ends before AE FB 00 00");
            if (compressed) {
                result = compress_cx5es2(bytes + at, static_cast<uint32_t>(length), write_last_frame_byte_count,
                                         true, 0);
            } else {
                result.reset(new unsigned char[length]);
                std::memcpy(result.get(), bytes + at, length);
                write_last_frame_byte_count = static_cast<uint32_t>(length);
            }
            // From here on a non-zero value also tells the loop that the first data vector has
            // been seen. Later vectors other than block 37 are added to it, and the last three
            // block-37 sizes follow after the loop.
            trailing = d;
        } else if (trailing != 0) {
            trailing += d;
        }
    }
    trailing += last_three[0] + last_three[1] + last_three[2];
    F2P_REQUIRE(trailing <= std::numeric_limits<uint32_t>::max(), "trailing_byte_count <= UINT32_MAX");
    trailing_byte_count = static_cast<uint32_t>(trailing);
    F2P_REQUIRE(result != nullptr, "write_last_frame_data != NULL");
    return result;
}

namespace {

// One skip block to insert in front of the vector at `index`.
struct SKIP_BLOCK {
    size_t index = 0;
    std::vector<unsigned char> bytes;
};

// What one placement pass found.
struct PLACEMENT {
    enum class STATUS { PLACED, MOVABLE, REFUSED } status = STATUS::REFUSED;
    std::vector<SKIP_BLOCK> blocks;
    uint64_t byte_count = 0;
};

// Borrows everything it points to, so the list, the sizes and the command buffer must outlive the
// placement passes. The sizes and tail_bytes must be measured with the same compression setting as
// compress.
struct CX5ES_INPUT {
    const FRAME_LIST* list;
    const std::vector<uint64_t>* sizes;  // bytes of each vector as it will be written
    const unsigned char* wlf;            // write-last-frame command
    uint64_t wlf_bytes;                  // L
    uint64_t cram_total;
    uint64_t tail_bytes;  // T3
    bool compress;
    bool stop_at_block_6;
};

}  // namespace

// Access to the private skip-frame maker for the placement helpers.
template <>
struct PGMIO_F2P_PEER<CX5ES_INPUT> {
    static void skip_frame(unsigned char* dest, uint32_t skip, bool variant, bool compressed, bool care,
                           uint32_t care_count) {
        PGMIO_F2P::create_cx5es_skip_frame(dest, skip, variant, compressed, care, care_count);
    }
};

namespace {

using SKIP_PEER = PGMIO_F2P_PEER<CX5ES_INPUT>;

// The skip block in front of a colliding CRAM frame at b, below the boundary
// B: the write-last-frame command, safety skip frames for the CRAM frames
// around it, and two skip frames filling the gap up to B. Empty when the
// start address and design size leave no room for it.
std::optional<std::vector<unsigned char>> make_skip_block(const CX5ES_INPUT& in, uint64_t b, uint64_t boundary,
                                                          uint64_t cram_index) {
    // First picks a skip count from the gap left after the command, then trims it with safety
    // pairs, and last checks that the boundary falls inside a frame body. Take a gap of 100 with
    // at least 10 CRAM frames on one side: q = (79 >> 3) + 1 = 10, each frame takes 12 + 40 = 52
    // bytes, and the boundary lies 100 - 52 - 12 = 36 bytes into the second body. That 36 is the
    // care count.
    const uint64_t l = in.wlf_bytes;
    if (!(boundary > l + b)) return std::nullopt;
    const uint64_t gap = boundary - b - l;
    bool compact = false;
    int64_t skip = 4;
    if (gap <= 24) {
        if (gap <= 12) return std::nullopt;
    } else {
        const uint64_t q = ((gap - 21) >> 3) + 1;
        // In compact form, from a gap of 37 bytes on, both frames share the gap and the second one
        // crosses the boundary. Otherwise the first frame crosses it.
        compact = q >= 3;
        skip = static_cast<int64_t>(compact ? q : ((gap - 21) >> 2) + 1);
    }
    skip += skip & 1;
    const uint64_t remaining = in.cram_total - cram_index;
    std::vector<unsigned char> safety;
    // A skip count may not exceed both the frames before and the frames left. While it does, a
    // pair of smaller skip frames uses up part of the gap. With cram_index 5, remaining 9 and a
    // gap of 124, skip starts at 14, e = 2 x 9 / 3 = 6, the pair takes 8 x 6 + 24 = 72 bytes and
    // skip falls to 6, which fits.
    while (skip > static_cast<int64_t>(cram_index) && skip > static_cast<int64_t>(remaining)) {
        if (!compact) return std::nullopt;
        const uint64_t m = std::max(cram_index, remaining);
        if (!(2 * m > 2)) return std::nullopt;
        uint64_t e = 2 * m / 3;
        e += e & 1;
        const uint64_t piece = 8 * e + 24;
        if (e > std::numeric_limits<uint32_t>::max() || !(b + safety.size() + piece < boundary))
            return std::nullopt;
        const size_t at = safety.size();
        // Zero filling matters here, since an uncompressed skip frame gets only its header
        // written. The data pointer is fetched again after the resize because the storage may have
        // moved.
        safety.resize(at + piece, 0);
        // The two frames of a pair get equal counts and opposite variants, as do the two closing
        // frames of the block.
        SKIP_PEER::skip_frame(safety.data() + at, static_cast<uint32_t>(e), cram_index >= remaining, in.compress,
                              false, 0);
        SKIP_PEER::skip_frame(safety.data() + at + piece / 2, static_cast<uint32_t>(e), cram_index < remaining,
                              in.compress, false, 0);
        skip -= static_cast<int64_t>(e) + ((static_cast<int64_t>(e) - skip) & 1) + 2;
        if (!(safety.size() < BOUNDARY)) return std::nullopt;
    }
    // Trimming can use up the count completely: with 2 as the larger side and skip 4, e becomes 2
    // and skip ends at 4 - 2 - 2 = 0.
    if (skip <= 0) return std::nullopt;
    const uint64_t s = safety.size();
    const uint64_t k = 4 * static_cast<uint64_t>(skip);
    // Distance from b to the body of the frame meant to cross the boundary. The body must begin
    // below the boundary and end beyond it, so neither a header nor a gap between frames sits on
    // the boundary.
    const uint64_t uncollided = (compact ? k + 24 : 12) + s + l;
    if (!(b + uncollided < boundary) || !(b + uncollided + k > boundary)) return std::nullopt;
    if (!(b + l + s + 12 < boundary)) return std::nullopt;
    // Counts how far into the crossing frame's body the boundary lies. In compact form the whole
    // first frame, k + 12 bytes, is taken off as well.
    uint64_t care = boundary - b - (l + s) - 12;
    if (compact) {
        if (!(care > k) || !(care - k > 12)) return std::nullopt;
        care -= k + 12;
    }
    // The skip frame that carries the care pattern needs it below 4 x skip.
    if (care >= k) return std::nullopt;
    // Laid out as the command, the safety frames and two skip frames of 12 + 4 x skip bytes each,
    // all zeroed first for the uncompressed bodies.
    std::vector<unsigned char> block(8 * static_cast<uint64_t>(skip) + s + l + 24, 0);
    std::memcpy(block.data(), in.wlf, l);
    if (s != 0) std::memcpy(block.data() + l, safety.data(), s);
    const auto skip32 = static_cast<uint32_t>(skip);
    const auto care32 = static_cast<uint32_t>(care);
    SKIP_PEER::skip_frame(block.data() + l + s, skip32, static_cast<uint64_t>(skip) < cram_index, in.compress,
                          !compact, care32);
    SKIP_PEER::skip_frame(block.data() + l + s + k + 12, skip32, static_cast<uint64_t>(skip) >= cram_index,
                          in.compress, compact, care32);
    return block;
}

// Walks the list from address b without changing it and records where skip blocks have to go. A
// vector other than block 37 that reaches the boundary cannot be helped by a skip block. If no
// CRAM frame came before it, a later start may still work, so the result is MOVABLE; after one it
// is REFUSED.
PLACEMENT place(const CX5ES_INPUT& in, uint64_t b) {
    PLACEMENT out;
    uint64_t boundary = next_boundary(b);
    uint64_t cram_index = 0;
    bool counting_only = false;
    for (size_t i = 0; i < in.list->size(); ++i) {
        const uint32_t block = (*in.list)[i]->get_fbgen_block_type();
        const uint64_t h = (*in.sizes)[i];
        if (!counting_only) {
            if (block != BLOCK_CRAM_PROTECTED && b + h >= boundary) {
                out.status = cram_index == 0 ? PLACEMENT::STATUS::MOVABLE : PLACEMENT::STATUS::REFUSED;
                return out;
            }
            if (block == BLOCK_CRAM_PROTECTED) {
                const bool third_from_end = cram_index + 3 == in.cram_total;
                // An ordinary frame collides unless three frames of its size and the command stay
                // below the boundary, which leaves the next frames room for a skip block of their
                // own. At the third frame from the end the whole remaining tail is tested instead,
                // so one block there carries everything left past the boundary.
                const bool collides = third_from_end ? boundary < b + in.tail_bytes : b + 3 * h + in.wlf_bytes >= boundary;
                if (collides) {
                    std::optional<std::vector<unsigned char>> skip = make_skip_block(in, b, boundary, cram_index);
                    if (!skip) return out;
                    // The block ends beyond the old boundary, so the colliding frame starts in the
                    // next 32 MiB and the boundary moves up by one step.
                    b += skip->size();
                    out.byte_count += skip->size();
                    out.blocks.push_back({i, std::move(*skip)});
                    boundary += BOUNDARY;
                }
                ++cram_index;
            }
        }
        out.byte_count += h;
        b += h;
        // Vectors behind the gap end still add to the byte count, but they are no longer checked
        // against boundaries and get no skip blocks.
        if (in.stop_at_block_6 && block == BLOCK_GAP_END) counting_only = true;
    }
    out.status = PLACEMENT::STATUS::PLACED;
    return out;
}

}  // namespace

// Expects uncompressed vector data. On success current_index holds the start address actually
// used, which differs from the one passed in only after a move, and byte_count includes the
// inserted skip blocks. An empty list succeeds with 0 bytes.
bool PGMIO_F2P::manipulate_cx5es2(PGM_CHAIN_ELEMENT* element, uint32_t& current_index, bool allow_move,
                                  uint32_t& byte_count, bool stop_at_block_6) {
    F2P_REQUIRE(element->get_device()->get_info()->as_cb_hold_time_issue,
                "element->get_device()->get_info()->as_cb_hold_time_issue");
    FRAME_LIST* list = element->get_bv_list(0);
    F2P_REQUIRE(list != nullptr, "bv_list != NULL");
    const bool compress = element->compress_bitstream();
    if (list->empty()) {
        byte_count = 0;
        element->set_compress_bitstream(compress);
        return true;
    }
    uint32_t wlf_bytes = 0;
    uint32_t cram_total = 0;
    uint32_t tail_bytes = 0;
    const std::unique_ptr<unsigned char[]> wlf =
        extract_write_last_frame(list, wlf_bytes, cram_total, tail_bytes, compress);
    F2P_REQUIRE(wlf != nullptr && wlf_bytes > 0 && cram_total > 0,
                "write_last_frame_data != NULL && write_last_frame_byte_count > 0 && cram_total_frame > 0");

    // Each CRAM vector compressed once, kept aside until the placement holds.
    std::vector<uint64_t> sizes(list->size());
    std::vector<std::unique_ptr<unsigned char[]>> packed(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        const PGMIO_BIT_VECTOR* v = (*list)[i];
        const uint32_t block = v->get_fbgen_block_type();
        sizes[i] = v->get_bit_size() / 8;
        if (compress && (block == BLOCK_CRAM_PROTECTED || block == BLOCK_CRAM_DATA)) {
            F2P_REQUIRE(v->get_bit_size() % 32 == 0 && sizes[i] <= std::numeric_limits<uint32_t>::max(),
                        "src_data != NULL && src_byte_count > 0 && (src_byte_count % 4) == 0");
            uint32_t n = 0;
            packed[i] = compress_cx5es2(v->get_base_address(), static_cast<uint32_t>(sizes[i]), n, true, 0);
            sizes[i] = n;
        }
    }
    const CX5ES_INPUT in{list, &sizes, wlf.get(), wlf_bytes, cram_total, tail_bytes, compress, stop_at_block_6};
    uint64_t start = current_index;
    PLACEMENT placement = place(in, start);
    if (placement.status == PLACEMENT::STATUS::MOVABLE && allow_move) {
        // One retry is made, at the next boundary, where a full 32 MiB lies ahead. If that pass is
        // not PLACED either, the call fails.
        start = next_boundary(start);
        placement = place(in, start);
    }
    // These checks come before any change to the list. Moving a start in the top 32 MiB of the
    // 32-bit range gives 0x100000000, which no longer fits current_index and is refused here.
    if (placement.status != PLACEMENT::STATUS::PLACED || start > std::numeric_limits<uint32_t>::max() ||
        placement.byte_count > std::numeric_limits<uint32_t>::max())
        return false;

    for (size_t i = 0; i < list->size(); ++i)
        if (packed[i] != nullptr) (*list)[i]->reset_data(8 * sizes[i], packed[i].get());
    // From the back, so the planned indices stay valid.
    for (auto it = placement.blocks.rbegin(); it != placement.blocks.rend(); ++it) {
        const PGMIO_BIT_VECTOR* colliding = (*list)[it->index];
        auto v = std::make_unique<PGMIO_BIT_VECTOR>(8 * uint64_t{it->bytes.size()}, false, colliding->get_type());
        std::memcpy(v->get_base_address(), it->bytes.data(), it->bytes.size());
        // The new vector takes over the colliding frame's block type, so a later walk over this
        // list counts it as a CRAM frame too.
        v->set_fbgen_block_type(colliding->get_fbgen_block_type());
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(it->index), v.get());
        // Released only after the insert has succeeded; if the insert throws, the unique_ptr still
        // frees the vector.
        v.release();
    }
    current_index = static_cast<uint32_t>(start);
    byte_count = static_cast<uint32_t>(placement.byte_count);
    element->set_compress_bitstream(compress);
    return true;
}

// Appends one entry per ranking item, from last to first, and does not clear the vector
// beforehand. An item of type 2 gets an empty entry, so the positions still match the reversed
// ranking. When a hex file cannot be read the result is false and the entries added so far remain.
bool PGMIO_F2P::track_block_addr(PGMIO_CCF& setup, std::vector<PGMIO_BLOCK_USAGE_TRACKER>& blocks) {
    const std::list<PGMIO_CCF::CCF_RANK>* ranks = setup.get_rankings();
    F2P_REQUIRE(!ranks->empty(), "ranks->size() > 0");
    for (auto it = ranks->rbegin(); it != ranks->rend(); ++it) {
        if (it->m_type == 2) {
            blocks.push_back({});
            continue;
        }
        F2P_REQUIRE(it->m_type == 4, "Invalid PGMIO_COF_TREE_ITEM_TYPE for Active Serial");
        PGMIO_HEX_READER reader;
        reader.set_file(setup.get_hex_file(it->m_index).m_path.fullpath());
        if (!reader.read_hex_file(true, false)) return false;
        // Starts with the range inverted so that the first block sets both ends. A file without
        // data blocks keeps start 0xFFFFFFFF and end 0.
        PGMIO_BLOCK_USAGE_TRACKER tracker{0xFFFFFFFFu, 0};
        for (const PGMIO_HEX_DATA_BLOCK& block : *reader.get_data_list()) {
            tracker.start_address = std::min(tracker.start_address, block.get_base_offset() + block.get_start_address());
            tracker.end_address = std::max(tracker.end_address, block.get_base_offset() + block.get_end_address());
        }
        blocks.push_back(tracker);
    }
    return true;
}

// Splits text of the form #name@field;field; into one list per entity, with the name first. Null
// means the text was malformed or did not start with '#'. The count is set before the entities are
// checked, so it can be non-zero with a null result, and callers have to test the pointer.
std::unique_ptr<std::vector<std::string>[]> PGMIO_F2P::parse_asm_hps_string(bool verbose, std::string text,
                                                                            uint32_t& hps_count) {
    hps_count = 0;
    if (text.empty() || text[0] != '#') return nullptr;
    std::vector<std::string> entities;
    for (size_t at = 1;;) {
        const size_t next = text.find('#', at);
        entities.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    hps_count = static_cast<uint32_t>(entities.size());
    std::unique_ptr<std::vector<std::string>[]> lists(new std::vector<std::string>[entities.size()]);
    for (size_t i = 0; i < entities.size(); ++i) {
        const std::string& entity = entities[i];
        if (verbose) std::fputs(("Parsed HPS String: " + entity + "\n\n").c_str(), stdout);
        const size_t at_sign = entity.find('@');
        if (at_sign == std::string::npos) return nullptr;
        std::vector<std::string>& list = lists[i];
        list.push_back(entity.substr(0, at_sign));
        // A field counts only when a semicolon closes it: "h0@a;b;c" yields h0, a and b, and the
        // open c is dropped.
        for (size_t from = at_sign + 1;;) {
            const size_t semicolon = entity.find(';', from);
            if (semicolon == std::string::npos) break;
            list.push_back(entity.substr(from, semicolon - from));
            from = semicolon + 1;
        }
        // The name and at least two closed fields are required. One bad entity discards the lists
        // of all the others.
        if (list.size() < 3) return nullptr;
    }
    return lists;
}
