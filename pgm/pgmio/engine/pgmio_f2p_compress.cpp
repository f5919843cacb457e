// Bitstream compression of the conversion engine: PGMIO_F2P::compress_bitstream
// (the nibble-compressed block of a device that decompresses on chip: the
// run of frames to compress, the core compressor's alignment, the padded
// block and the marked frames around it), adv_dynamic_compress_bitstream (a
// page's whole list through PGMIO_ADV_DYNAMIC_CMP, kept only when it decodes
// back to the same bytes) and calculate_compression_ratio (a freshly built
// uncompressed bitstream against a compressed list).
//
// Callers: the chain concatenation (compress_bitstream) and the logical-page
// builder (adv_dynamic_compress_bitstream) through the seam's production
// bindings (pgmio_f2p_seam.cpp), the output dispatch
// (calculate_compression_ratio) and partial reconfiguration.
//
// Memory: both compressors empty the input list as soon as its bytes are
// stitched (and hand its heap pages back), so at most the stitched copy and
// the result live at once: the nibble-compressed block is measured first and
// written straight into its vector, and the advanced compressor's verifying
// decode compares as it goes instead of decoding into a buffer, before the
// stitched copy goes and the result vector is made. Frames
// outside the nibble-compressed run keep their vectors (marked) instead of
// being copied; buffers filled whole ask for large pages.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>

#include "pgmio_adv_dynamic_cmp_export.h"
#include "pgmio_adv_dynamic_stream.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_compress_families.h"
#include "pgmio_f2p_compress_hooks.h"
#include "pgmio_f2p_driver_internal.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_free_memory.h"
#include "pgmio_large_pages.h"
#include "pgmio_name_tables.h"
#include "pgmio_pof_layout.h"
#include "devinfo/devinfo.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

namespace {

using FRAME_LIST = std::deque<PGMIO_BIT_VECTOR*>;

// Block type of the compressed block.
constexpr uint32_t COMPRESSED_BLOCK_TYPE = 37;

// The legacy selection's rule for the device's user family.
PGMIO_F2P_CMP_RULE legacy_rule_of(DEV_FAMILY_ENUM family, bool legacy) {
    const PGMIO_F2P_CMP_RULE rule = pgmio_f2p_cmp_rule(family);
    if (rule == PGMIO_F2P_CMP_RULE::UNSUPPORTED)
        MSG_INTERNAL_ERROR::report("Device doesn't support compression", "PGMIO", "pgmio_f2p", __LINE__);
    if (rule == PGMIO_F2P_CMP_RULE::WHOLE_LIST) F2P_REQUIRE(legacy, "use_legacy_flow");
    return rule;
}

bool stays_out(PGMIO_F2P_CMP_RULE rule, PGMIO_BIT_VECTOR_TYPE type) {
    if (rule == PGMIO_F2P_CMP_RULE::OPTION_AND_CFF) return type == PGMIO_OPTION_FRAME || type == PGMIO_CFF_FRAME;
    if (rule == PGMIO_F2P_CMP_RULE::CBI_OPTION) return type == PGMIO_CBI_OPTION_FRAME;
    return false;
}

// A frame outside the compressed run tells the device that the data around
// it are compressed.
PGMIO_BIT_VECTOR* mark_outside(PGMIO_BIT_VECTOR* frame) {
    frame->set_dev_cfg_encrypted_compressed(true);
    frame->set_dev_cfg_compressed_only(true);
    return frame;
}

// The run: frames before it, the run's own frames, frames after it, in frame
// order. The selections below take every vector out of `list`, each one
// leaving it once a part holds it, so a part that cannot grow leaves every
// vector owned by exactly one list.
struct SELECTION {
    PGMIO_F2P_OWNED_FRAMES before;
    PGMIO_F2P_OWNED_FRAMES run;
    PGMIO_F2P_OWNED_FRAMES after;
};

// Moves the first vector of `list` to the end of `part`, marked as outside
// the run when `outside`.
void move_front(FRAME_LIST& list, FRAME_LIST& part, bool outside) {
    part.push_back(list.front());
    list.pop_front();
    if (outside) mark_outside(part.back());
}

void select_legacy(FRAME_LIST& list, DEV_FAMILY_ENUM family, bool legacy, SELECTION& s) {
    const PGMIO_F2P_CMP_RULE rule = legacy_rule_of(family, legacy);
    while (!list.empty()) {
        if (s.run.empty() && stays_out(rule, list.front()->get_type()))
            move_front(list, s.before, true);
        else
            move_front(list, s.run, false);
    }
}

// The run from the first frame of block type S through the next frame of
// block type E.
void select_fbgen(FRAME_LIST& list, int32_t start_block, int32_t end_block, SELECTION& s) {
    constexpr int32_t block_max = NPCF_BLOCK_MAX;
    F2P_REQUIRE(start_block < block_max && end_block < block_max,
                "cmp_fbgen_start_block < NPCF_BLOCK_MAX && cmp_fbgen_end_block < NPCF_BLOCK_MAX");
    bool started = false;
    bool ended = false;
    bool in_run = false;
    while (!list.empty()) {
        PGMIO_BIT_VECTOR* frame = list.front();
        const int32_t t = static_cast<int32_t>(frame->get_fbgen_block_type());
        // A negative type (no generator block) passes.
        F2P_REQUIRE(t < 0 || (t != int32_t{NPCF_BLOCK_INVALID} && t != int32_t{NPCF_BLOCK_UNDEFINED} && t < block_max),
                    "fbgen_type != NPCF_BLOCK_INVALID && fbgen_type != NPCF_BLOCK_UNDEFINED && fbgen_type < "
                    "NPCF_BLOCK_MAX");
        if (t == start_block) {
            started = true;
            F2P_REQUIRE(!ended, "!fbgen_turn_off_cmp");
        }
        if (t == end_block) {
            ended = true;
            F2P_REQUIRE(started, "fbgen_turn_on_cmp");
            move_front(list, in_run ? s.run : s.after, !in_run);
        } else if (ended) {
            in_run = false;
            move_front(list, s.after, true);
        } else if (started) {
            in_run = true;
            move_front(list, s.run, false);
        } else {
            move_front(list, s.before, true);
        }
    }
}

bool family_in(DEV_FAMILY_ENUM family, std::initializer_list<DEV_FAMILY_ENUM> set) {
    return std::find(set.begin(), set.end(), family) != set.end();
}

// The core compressor's bit alignment and alignment flag from the three
// switches, tested word, dword, qdword.
struct ALIGNMENT {
    uint32_t bits = 0;
    bool flag = false;
};

ALIGNMENT alignment_of(DEV_FAMILY_ENUM family, bool word_align_default, PGMIO_CONFIG_SCHEME scheme) {
    const bool word = cfg_is_on("PGMIO_ALIGN_CMP_DATA_TO_WORD", word_align_default);
    bool dword = cfg_is_on("PGMIO_ALIGN_CMP_DATA_TO_DWORD", false);
    bool qdword = cfg_is_on("PGMIO_ALIGN_CMP_DATA_TO_QDWORD", false);
    const bool passive = scheme == PGMIO_CS_1BIT_PASSIVE_SERIAL || scheme == PGMIO_CS_FAST_PASSIVE_PARALLEL ||
                         scheme == PGMIO_CS_PASSIVE_PARALLEL_X8 || scheme == PGMIO_CS_PASSIVE_PARALLEL_X16 ||
                         scheme == PGMIO_CS_PASSIVE_PARALLEL_X32;
    if (!word && passive &&
        family_in(family, {DEV_FAMILY_ORMANDV, DEV_FAMILY_ORMANDVGZ, DEV_FAMILY_WENDRALV, DEV_FAMILY_DRAVONV}))
        dword = true;
    if (family_in(family, {DEV_FAMILY_DUNMIREL, DEV_FAMILY_DRAVONIIGX, DEV_FAMILY_DRAVONIIGXLITE})) qdword = true;
    if (word) return {16, true};
    if (dword) return {32, true};
    if (qdword) return {80, false};  // 80 bits, not 64: the decompressor's group size
    return {0, false};
}

// Frames of at least this many bytes in all are worth a trim once freed.
constexpr uint64_t k_trim_bytes = uint64_t{16} << 20;

// Hands the heap pages of a freed frame list back to the system, so they do
// not stay resident beside the buffers that follow.
void release_freed_frames(uint64_t n_bytes) {
    if (n_bytes >= k_trim_bytes) pgmio_return_free_memory();
}

uint64_t total_bits(const FRAME_LIST& list) {
    uint64_t total = 0;
    for (const PGMIO_BIT_VECTOR* v : list) total += v->get_bit_size();
    return total;
}

}  // namespace

PGMIO_F2P_COMPRESS_HOOKS& pgmio_f2p_compress_hooks() {
    static PGMIO_F2P_COMPRESS_HOOKS hooks;
    return hooks;
}

void PGMIO_F2P::compress_bitstream(bool& uncompressed, BV_LIST& list, const ZOD_AVOICE* device,
                                   bool word_align_default, PGMIO_CONFIG_SCHEME scheme, bool legacy) {
    F2P_REQUIRE(device != nullptr, "device != NULL");
    const ZODAVO_DEVICE_INFO* info = device->get_info();
    const int32_t end_padding = info != nullptr ? info->cmp_end_padding_alignement : 0;
    const bool pad_with_one = info != nullptr && info->cmp_end_pad_with_one;
    F2P_REQUIRE(end_padding > 0, "END_CMP_PADDING > 0");
    const DEV_FAMILY_ENUM family = device->get_user_family_type();

    // The last vector's padding is not data; read before the list is split.
    const uint64_t last_padding = list.empty() ? 0 : list.back()->get_padding();
    SELECTION s;
    if (!device->get_fbgen_flow() || legacy)
        select_legacy(list, family, legacy, s);
    else
        select_fbgen(list, info != nullptr ? info->cmp_fbgen_start_block : 0,
                     info != nullptr ? info->cmp_fbgen_end_block : 0, s);

    // A positive adjustment appends one bits to the data; a negative one
    // drops whole bytes, but never more than the data hold.
    const int64_t adjustment = 8 * int64_t{cfg_get_int_value("PGMIO_COMPRESSED_POSTAMBLE_BYTE_ADJUSTMENT", 0)};
    if (adjustment > 0)
        pgmio_push_back_owned(
            s.run, std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint64_t>(adjustment), true, PGMIO_GENERAL_BV_FRAME));
    const ALIGNMENT alignment = alignment_of(family, word_align_default, scheme);

    // The run's bytes are stitched straight into the temporary image (one
    // allocation, one memcpy per vector); the run's frames (and the
    // adjustment vector) are then done with.
    uint64_t stitched_bits = 0;
    for (const PGMIO_BIT_VECTOR* v : s.run) {
        F2P_REQUIRE(v->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
        stitched_bits += v->get_bit_size();
    }
    // With an empty run the last vector lies outside it and its padding
    // cannot shorten the data.
    const uint64_t data_bits = stitched_bits - std::min(last_padding, stitched_bits);
    const uint64_t removed = adjustment < 0 ? static_cast<uint64_t>(-adjustment) : 0;
    const uint64_t n_bits = removed <= data_bits ? data_bits - removed : data_bits;

    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", n_bits, false, 0, false, 0, false, 0, false);
    unsigned char* at = image->get_base_address();
    uint64_t room = image->get_byte_size();
    if (room != 0) pgmio_prefer_large_pages(at, room);
    for (const PGMIO_BIT_VECTOR* v : s.run) {
        const uint64_t n = std::min(room, v->get_bit_size() / 8);
        if (n == 0) continue;
        std::memcpy(at, v->get_base_address(), static_cast<size_t>(n));
        at += n;
        room -= n;
    }
    pgmio_f2p_delete_vectors(s.run);
    release_freed_frames(stitched_bits / 8);

    if (pgmio_f2p_compress_hooks().core_compressor_alignment)
        pgmio_f2p_compress_hooks().core_compressor_alignment(alignment.bits, alignment.flag);
    // Measured first, so the block is allocated once at its final size and
    // the compressed bits are written straight into it.
    const PGMIO_ZERO_PACKET_COMPRESSION compression(image->get_base_address(), image->get_byte_size(), n_bits, 0, 4,
                                                    alignment.bits, alignment.flag, true, false);
    const uint64_t c_bits = compression.bit_size();
    const bool compressed = compression.shortens();
    if (!compressed) uncompressed = true;
    const uint64_t p = static_cast<uint64_t>(end_padding);
    const uint64_t pad = c_bits % p == 0 ? 0 : p - c_bits % p;

    // Exactly C bits of data; every bit after them (the pad and the rest of
    // the last byte) is the fill.
    auto block = std::make_unique<PGMIO_BIT_VECTOR>(c_bits + pad, false, PGMIO_CORE_FRAME);
    unsigned char* dst = block->get_base_address();
    if (compressed)
        compression.write(dst);
    else if (c_bits != 0)
        PGMIO_BIT_VECTOR::bit_copy(image->get_base_address(), 0, dst, 0, c_bits, true);
    image.reset();
    const uint64_t block_bytes = (c_bits + pad + 7) / 8;
    if (c_bits % 8 != 0) {
        const auto tail = static_cast<unsigned char>(0xFFu << (c_bits % 8));
        unsigned char& last = dst[c_bits / 8];
        last = static_cast<unsigned char>(pad_with_one ? last | tail : last & ~tail);
    }
    if (pad_with_one && block_bytes > (c_bits + 7) / 8)
        std::memset(dst + (c_bits + 7) / 8, 0xFF, static_cast<size_t>(block_bytes - (c_bits + 7) / 8));
    block->set_fbgen_block_type(COMPRESSED_BLOCK_TYPE);
    block->set_padding(static_cast<uint32_t>(pad));
    block->set_n_valid_last_cmp_bits(compressed ? static_cast<uint32_t>(compression.last_group_bits()) : 0);
    block->set_encrypted_compressed(compressed);
    block->set_dev_cfg_encrypted_compressed(compressed);
    block->set_compressed_only(compressed);
    block->set_dev_cfg_compressed_only(compressed);

    list.swap(s.before);
    pgmio_push_back_owned(list, std::move(block));
    list.insert(list.end(), s.after.begin(), s.after.end());
    s.after.clear();
}

bool PGMIO_F2P::adv_dynamic_compress_bitstream(BV_LIST& list, bool mode_32_bit) {
    // The list's bytes in page order: read in place when its vectors lie one
    // after the other (a frame builder's block), else stitched into a copy.
    const PGMIO_BYTE_SPANS spans = PGMIO_BIT_VECTOR::reverse_byte_spans(list);
    std::unique_ptr<PGMIO_BIT_VECTOR> stitched;
    const unsigned char* input = nullptr;
    uint64_t n_bytes = 0;
    if (spans.size() == 1) {
        input = spans[0].data;
        n_bytes = spans[0].size;
    } else {
        stitched.reset(PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false));
        F2P_REQUIRE(stitched->get_bit_size() % 8 == 0, "bit_vector->get_bit_size() % 8 == 0");
        // The list's bytes live on in the stitched copy.
        pgmio_f2p_delete_vectors(list);
        release_freed_frames(stitched->get_bit_size() / 8);
        input = stitched->get_base_address();
        n_bytes = stitched->get_bit_size() / 8;
    }
    // The list is emptied on success and failure alike; read in place, its
    // vectors go once the stream is checked.
    auto drop_input = [&] {
        const bool in_place = stitched == nullptr;
        stitched.reset();
        pgmio_f2p_delete_vectors(list);
        if (in_place) release_freed_frames(n_bytes);
    };
    // The compressor counts bytes in 32 bits.
    if (n_bytes > 0xFFFFFFFFu) {
        drop_input();
        return false;
    }

    PGMIO_ADV_DYNAMIC_CMP compressor(input, static_cast<uint32_t>(n_bytes), mode_32_bit);
    if (!compressor.compress_data()) {
        drop_input();
        return false;
    }
    const uint32_t stream_size = compressor.get_output_data_size();
    if (pgmio_f2p_compress_hooks().adv_compressed_output)
        pgmio_f2p_compress_hooks().adv_compressed_output(compressor.get_output_data(), stream_size);

    // Decoded and compared as it goes (no buffer for the decoded bytes),
    // and before the vector is made, so the input is gone by then.
    const bool decodes =
        pgmio_adv_dynamic_stream_decodes_to(compressor.get_output_data(), stream_size, mode_32_bit, input, n_bytes);
    drop_input();
    if (!decodes) return false;
    // The vector takes the compressor's stream as its bytes, without a copy.
    list.push_back(PGMIO_BIT_VECTOR::adopting_malloc_buffer(8 * uint64_t{stream_size}, compressor.take_output_data(),
                                                           PGMIO_GENERAL_BV_FRAME));
    return true;
}

uint32_t PGMIO_F2P::calculate_compression_ratio(const PGMIO_BITFIELD* image, const std::string& device_name,
                                                const BV_LIST* cmp_list, const FIO_PATH& path) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    F2P_REQUIRE(device != nullptr, "device != NULL");
    F2P_REQUIRE(cmp_list != nullptr, "cmp_vector_list != NULL");

    uint64_t uncompressed_bits = 0;
    if (image != nullptr) {
        // The element builds from its own copy of the image.
        PGM_CHAIN_ELEMENT element(nullptr);
        PGM_CHAIN_ELEMENT::create_chain_element(&element, device, image, false);
        element.set_path(path);
        element.set_device_full_name(device_name);
        element.init_bv_list(0);
        PGMIO_F2P builder(element.get_device(), element.get_user_display_name());
        const BV_LIST* built = element.get_bv_list(0);
        F2P_REQUIRE(built != nullptr, "element_vector_list != NULL");
        if (built->empty()) {
            element.clear_bv_list(0, false);
            builder.create_bitstream(&element, nullptr, nullptr);
        }
        uncompressed_bits = total_bits(*built);
    }
    const uint64_t compressed_bits = total_bits(*cmp_list);
    // A list of no bits has no ratio; a ratio past 32 bits is given as the
    // largest one the result holds.
    if (compressed_bits == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(uncompressed_bits / compressed_bits, 0xFFFFFFFFu));
}
