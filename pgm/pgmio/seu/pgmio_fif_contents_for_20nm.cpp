// Fault-injection contents of the 20nm families CALDRITH and WENDRAL10GX
// (PGMIO_FIF_CONTENTS_20NM, pgmio_fif_contents.h): frame based, the CRAM
// frames being the pieces of the bitstream generator's CRAM block type.
// Each frame carries a header word telling which of its four data segments
// are doubled (D, bits 0-3), the regular segment length (F, bits 4-17) and
// the first segment length (E, bits 18-31) in 32-bit words; it lies at byte
// 20 of EDCRC frame 0's piece (after the three block-start words) and at
// byte 8 of every other. The frame's size is checked against the generator's
// own CRAM block, generated once per file from the image. The fixed PR
// instructions come from the PR generator's generator-flow builders, and the
// EDCRC-to-bitstream bit map is placed into the doubled-segment layout of
// the D4 frame template.
//
// Called by PGMIO_FIF_INTERFACE::pgmio_fif_write (build_contents) and tests
// (build_test_contents). Broken invariants are internal errors of
// `pgm/pgmio/pgmio_fif_contents_for_20nm`.
#include <bit>
#include <cstring>

#include "basekit/byte_order.h"
#include "bitgen/bitgen.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_format.h"
#include "pgmio_pr_bits.h"
#include "progassist/progassist.h"

namespace {

// Binds the 20nm source name, so a failed requirement is reported against this class. Methods
// shared with the 28nm class take the source as an argument for the same reason.
#define FIF_20NM_REQUIRE(condition, text) PGMIO_FIF_REQUIRE(condition, text, PGMIO_FIF_SOURCE_20NM)

// The general-information fields of the segmented (20nm) frames.
std::vector<int32_t> segmented_info_types() {
    // These fields describe the frame templates. The two segment sizes are the ones
    // add_frame_template stores in bytes, not in the 32-bit words of the header word.
    return {FIF_GENERAL_INFO_SIZE, FIF_GENERAL_INFO_SEGMENT_COUNT, FIF_GENERAL_INFO_FIRST_SEGMENT_SIZE,
            FIF_GENERAL_INFO_REGULAR_SEGMENT_SIZE};
}

const char* inst_name(int32_t type) {
    // The range test keeps an unknown type from indexing past the name table while an error text
    // is being put together; such a type gives an empty name.
    return type >= 0 && type < FIF_PR_INST_LAST ? PGMIO_FIF_PR_INST_NAMES[static_cast<size_t>(type)] : "";
}

// Where the header word lies in a frame's piece, and where its data starts.
constexpr uint32_t k_first_frame_word_byte = 20;
// The frame data begins four bytes after the header word, so at byte 24 of the first frame's piece
// and at byte 12 of the others; build_frame_bodies turns that into the frame address.
constexpr uint32_t k_frame_word_byte = 8;

}  // namespace

// Data length in bytes, from word counts. A plain frame has four segments of e words and f is
// ignored: e = 8 gives 128 bytes. Otherwise there are three regular segments and one first
// segment, a doubled one counting twice: d = 15, f = 10, e = 8 gives 4 * (10 * 6 + 8 * 2) = 304
// bytes. With 14-bit lengths the largest result is 524256.
uint64_t PGMIO_FIF_CONTENTS_20NM::HEADER_WORD::data_bytes() const {
    if (d == 0) return 16ull * e;
    // Bits 1-3 of d mark the regular segments and bit 0 the first segment, so d = 5 doubles one
    // regular segment and the first one.
    const uint32_t doubled_regular = static_cast<uint32_t>(std::popcount((d >> 1) & 0x7u));
    return 4ull * (uint64_t{f} * (3 + doubled_regular) + uint64_t{e} * (1 + (d & 1u)));
}

// The three fields fill the word exactly (4 + 14 + 14 bits). For example 0x002000AF decodes to d =
// 15, f = 10 and e = 8.
PGMIO_FIF_CONTENTS_20NM::HEADER_WORD PGMIO_FIF_CONTENTS_20NM::decode_header_word(uint32_t word) {
    HEADER_WORD h;
    h.d = word & 0xFu;
    h.f = (word >> 4) & 0x3FFFu;
    h.e = (word >> 18) & 0x3FFFu;
    return h;
}

bool PGMIO_FIF_CONTENTS_20NM::build_contents() {
    // A database the file cannot carry, or a generator whose construction
    // found a problem of the setup (its message is posted here, once),
    // makes no contents.
    if (!get_refusal().empty()) return post_limit(get_refusal());
    // This has to come before the layout is set, because adding the static instructions below
    // already asks the PR generator for their bitstreams.
    if (!generator_ready()) return false;
    // The rows become instruction records in the order given. Rows marked true get a finished
    // bitstream now, and their opcode 0 is not used for it; rows marked false are stored as an
    // opcode with a component list.
    set_frame_based_layout(1, true,
                           {{FIF_PR_INST_HEADER_DATA, true, 0},
                            {FIF_PR_INST_HEADER_MODE_SCRUB_DATA, true, 0},
                            {FIF_PR_INST_HEADER_MODE_PR_SETUP, true, 0},
                            {FIF_PR_INST_HEADER_MODE_PR_DATA, true, 0},
                            {FIF_PR_INST_HEADER_BOTTOM_DATA, true, 0},
                            {FIF_PR_INST_SKIP_RIGHT, false, 0x0000AD34},
                            {FIF_PR_INST_LOAD_FIRST_FRAME, true, 0},
                            {FIF_PR_INST_FIRST_DATA, false, 0x0001A1C6},
                            {FIF_PR_INST_REGULAR_DATA, false, 0},
                            {FIF_PR_INST_LAST_DATA, false, 0x00009F42},
                            {FIF_PR_INST_TAIL_DATA, true, 0}},
                           segmented_info_types());
    // Frames come last and report their own outcome; a frame address beyond 32 bits ends the build
    // there.
    return build_frame_bodies();
}

// Reached from add_pr_inst for static rows. It takes over the five header types and leaves the
// tail, load-first-frame and TEST types to the 28nm method, which also rejects unknown types.
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_FIF_CONTENTS_20NM::create_static_pr_inst_bitstream(int32_t type,
                                                                                          uint32_t opcode) {
    // The header instructions come from the frame generator; the others
    // are the 28nm ones.
    if (type != FIF_PR_INST_HEADER_DATA && type != FIF_PR_INST_HEADER_MODE_SCRUB_DATA &&
        type != FIF_PR_INST_HEADER_MODE_PR_SETUP && type != FIF_PR_INST_HEADER_MODE_PR_DATA &&
        type != FIF_PR_INST_HEADER_BOTTOM_DATA)
        return PGMIO_FIF_CONTENTS_28NM::create_static_pr_inst_bitstream(type, opcode);
    PGMIO_PR_BITS* generator = get_pr_generator();
    // Unlike the TEST type in the 28nm method, none of the header types can be made without a
    // generator.
    FIF_20NM_REQUIRE(generator != nullptr, "get_pr_generator() != NULL");
    std::unique_ptr<PGMIO_BIT_VECTOR> bv;
    // The builders return raw pointers; reset makes bv their owner, so the bitstream is released
    // on a later failure too.
    switch (type) {
    case FIF_PR_INST_HEADER_DATA: bv.reset(generator->create_header_bitstream_with_fbgen()); break;
    // The three mode headers share one builder and differ in its two flags: true, false for scrub;
    // false, false for PR setup; false, true for PR data.
    case FIF_PR_INST_HEADER_MODE_SCRUB_DATA:
        bv.reset(generator->create_header_mode_bitstream_with_fbgen(true, false));
        break;
    case FIF_PR_INST_HEADER_MODE_PR_SETUP:
        bv.reset(generator->create_header_mode_bitstream_with_fbgen(false, false));
        break;
    case FIF_PR_INST_HEADER_MODE_PR_DATA:
        bv.reset(generator->create_header_mode_bitstream_with_fbgen(false, true));
        break;
    // The test at the top lets five types through, so what is left here is the bottom header.
    default: bv.reset(generator->create_header_bottom_bitstream_with_fbgen()); break;
    }
    if (bv == nullptr)
        pgmio_fif_internal_error(pgmio_format("Fail to generate bitstream for static pr inst: %s", inst_name(type)),
                                 PGMIO_FIF_SOURCE_20NM, __LINE__);
    return bv;
}

// The counterpart of create_static_pr_inst_bitstream for non-static rows. First, regular and last
// data share one component list and are told apart by their opcodes in build_contents.
std::vector<PGMIO_FIF_PR_INST_COMPONENT> PGMIO_FIF_CONTENTS_20NM::create_pr_inst_components(int32_t type) const {
    switch (type) {
    case FIF_PR_INST_SKIP_RIGHT: return skip_right_components();
    case FIF_PR_INST_FIRST_DATA:
    case FIF_PR_INST_LAST_DATA:
    case FIF_PR_INST_REGULAR_DATA: return create_segmented_data_components();
    default:
        pgmio_fif_internal_error(pgmio_format("Invalid or non static pr inst: %s", inst_name(type)),
                                 PGMIO_FIF_SOURCE_20NM, __LINE__);
    }
}

// Widths are in bits and line up on 32-bit words: 32, then 4 + 16 + 12, then 4 + 12 + 2 + 12 + 2,
// the data, and 16 + 16. The third word follows the frame header word: the D4 indicator in 4 bits,
// then the regular and first segment lengths, each 12 bits with 2 of filler making up 14. The data
// has a named size constant in place of a fixed width.
std::vector<PGMIO_FIF_PR_INST_COMPONENT> PGMIO_FIF_CONTENTS_20NM::create_segmented_data_components() {
    return {{FIF_PR_INST_COMPONENT_OPCODE, 32},
            {FIF_PR_INST_COMPONENT_PR_OPERATION, 4},
            {FIF_PR_INST_COMPONENT_DATA_LEN_OF_NEXT_FRAME, 16},
            {FIF_PR_INST_COMPONENT_FILLER_0, 12},
            {FIF_PR_INST_COMPONENT_D4_INDICATOR, 4},
            {FIF_PR_INST_COMPONENT_REGULAR_SEGMENT_LEN, 12},
            {FIF_PR_INST_COMPONENT_FILLER_0, 2},
            {FIF_PR_INST_COMPONENT_FIRST_SEGMENT_LEN, 12},
            {FIF_PR_INST_COMPONENT_FILLER_0, 2},
            {FIF_PR_INST_COMPONENT_DATA, FIF_COMPONENT_SIZE_DATA},
            {FIF_PR_INST_COMPONENT_FILLER_0, 16},
            {FIF_PR_INST_COMPONENT_CRC_16, 16}};
}

namespace {

// The generator of one file's CRAM check: created, run once on the image and
// destroyed with this object on every path.
struct CRAM_CHECK {
    // Held together with the block obtained from it, so the generator stays alive as long as
    // build_frame_bodies reads frame sizes from that block.
    std::unique_ptr<FBGEN_IGEN> generator;
    FBGEN_IBLOCK* block = nullptr;
};

// The steps depend on each other: the names are set before initialize, the block is fetched from
// the initialized generator, and the image is loaded before generate runs. A failure at any step
// is a broken invariant, not a refusal of the user's setup.
CRAM_CHECK generate_cram_block(const ZOD_AVOICE* device, const PGMIO_BITFIELD* image) {
    CRAM_CHECK check;
    FBGEN_IGEN_FACTORY* factory = fbgen_get_factory();
    FIF_20NM_REQUIRE(factory != nullptr, "f != NULL");
    check.generator.reset(factory->create());
    FIF_20NM_REQUIRE(check.generator != nullptr, "fbgen != NULL");
    // Has to precede the next lines, which dereference both pointers.
    FIF_20NM_REQUIRE(device != nullptr && image != nullptr, "m_device != NULL && m_bitfield != NULL");
    check.generator->set_family_name(device->get_family_pcf());
    check.generator->set_device_name(device->get_pcf());
    const int fbgen_error = check.generator->initialize(true, false, true, nullptr, 78);
    FIF_20NM_REQUIRE(fbgen_error == 0, "fbgen_error == FBGEN_NO_ERROR");
    check.block = check.generator->get_block("CRAM", 0);
    FIF_20NM_REQUIRE(check.block != nullptr, "fbgen_cram_block != 0");
    check.block->load_image_data(0, image->get_base_address(), image->get_bit_size(), 0);
    const bool result = check.generator->generate("CRAM");
    FIF_20NM_REQUIRE(result, "result");
    pgmio_trace(2, "FIF_DEBUG: FBGEN block size is %d", check.block->get_byte_size());
    pgmio_trace(2, "FIF_DEBUG: FBGEN block total frame is %d", check.block->get_frame_count());
    pgmio_trace(2, "FIF_DEBUG: FBGEN block type is %d", check.block->get_block_type());
    // The struct can be moved but not copied. The block pointer stays good across the move, since
    // the generator object itself does not change place.
    return check;
}

}  // namespace

// Walks the bitstream pieces once, keeping a running byte offset and a CRAM frame number. A CRAM
// frame that maps to an EDCRC frame fills the record at that EDCRC index, so records may be filled
// out of order. The walk also collects the templates that build_bit_maps needs afterwards.
bool PGMIO_FIF_CONTENTS_20NM::build_frame_bodies() {
    FIF_20NM_REQUIRE(get_cram_frame_body() != nullptr, "get_cram_frame_body() != NULL");
    FIF_20NM_REQUIRE(get_fidq_assistant() != nullptr, "get_fidq_assistant() != NULL");
    const CRAM_CHECK check = generate_cram_block(m_device, m_bitfield);

    uint64_t offset = 0;
    FRAME_COUNTS counts;
    // The list is read from back to front; offset and the frame number both rely on this order.
    for (auto it = m_bv_list.rbegin(); it != m_bv_list.rend(); ++it) {
        const PGMIO_BIT_VECTOR* piece = *it;
        FIF_20NM_REQUIRE(piece != nullptr, "bv != NULL");
        const uint64_t bytes = piece->get_bit_size() / 8;
        if (piece->get_fbgen_block_type() == FIF_FBGEN_CRAM_BLOCK_TYPE) {
            const uint32_t bs_frame = counts.bs_frames;
            // The index is tested first, so the size is not asked for a frame the generated block
            // lacks. This check covers CRAM frames without an EDCRC frame as well.
            FIF_20NM_REQUIRE(bs_frame < check.block->get_frame_count() &&
                                 bytes == check.block->get_frame_bytes(bs_frame),
                             "bytes == fbgen_cram_block->get_frame_size(bs_frame)");
            uint32_t e = 0;
            if (edcrc_frame_of(bs_frame, e, PGMIO_FIF_SOURCE_20NM)) {
                // The choice goes by the EDCRC index e, not by the bitstream frame number.
                const uint32_t word_byte = e == 0 ? k_first_frame_word_byte : k_frame_word_byte;
                // Guards the four-byte load below: the piece needs at least 24 bytes for EDCRC
                // frame 0 and 12 for another frame.
                FIF_20NM_REQUIRE(bytes >= word_byte + 4, "frame piece holds its header word");
                const HEADER_WORD h = decode_header_word(gen_load_le32(piece->get_base_address() + word_byte));
                const uint64_t size = h.data_bytes();
                FIF_20NM_REQUIRE(size <= FIF_U32_MAX, "frame size fits 32 bits");
                // The sum is made in 64 bits, so it can be compared before the cast to the 32-bit
                // address. A file this large is a limit to be posted, not an internal error.
                if (offset + word_byte + 4 > FIF_U32_MAX)
                    return post_limit("A frame address would exceed 4294967295 bytes.");
                PGMIO_FIF_FRAME_BODY& body = m_frame_bodies[e];
                // Starts from default values so that nothing from an earlier fill of the record
                // survives.
                body = PGMIO_FIF_FRAME_BODY{};
                body.index = e;
                // Points at the first data byte after the header word: a piece at offset 1000 with
                // its word at byte 8 gives 1012.
                body.address = static_cast<uint32_t>(offset + word_byte + 4);
                body.bs_id = bs_frame;
                body.mask_id = build_frame_mask(e);
                // Bit 0 flags a D4 frame and the bits above it hold D, so d = 15 gives 0x1F and d
                // = 5 gives 0x0B.
                body.trait = h.d == 0 ? 0 : static_cast<uint8_t>(h.d * 2 + 1);
                body.type = h.d == 0 ? FIF_FRAME_TYPE_NORMAL : FIF_FRAME_TYPE_D4_FRAME;
                add_frame_template(&body, static_cast<uint32_t>(size), h.e, h.f);
                counts.count(body, h.d != 0);
            }
            // Counts CRAM frames without an EDCRC frame too. Otherwise bs_id and the index into
            // the generated block would slip after the first such frame.
            ++counts.bs_frames;
        }
        // Pieces that are not CRAM also take up room, so they advance the offset but not the frame
        // number.
        offset += bytes;
    }
    // Must wait for the end of the loop: whether a D4 template exists, and its segment lengths, is
    // known once the frames have been read.
    build_bit_maps();
    counts.trace(*this);
    return true;
}

// The first frame of a type creates its template, with the word counts turned into bytes. Plain
// frames must then agree in size. A D4 template stores size 0, because the length depends on which
// segments a frame doubles.
void PGMIO_FIF_CONTENTS_20NM::add_frame_template(const PGMIO_FIF_FRAME_BODY* frame_body, uint32_t size,
                                                 uint32_t first_words, uint32_t regular_words) {
    FIF_20NM_REQUIRE(frame_body != nullptr, "frame_body != NULL");
    const auto type = static_cast<uint32_t>(frame_body->type);
    auto found = m_frame_templates.find(type);
    if (found == m_frame_templates.end()) {
        if (type == FIF_FRAME_TYPE_NORMAL)
            m_frame_templates[type] = PGMIO_FIF_FRAME_TEMPLATE{type, size, 1, 4 * first_words, 4 * regular_words};
        else
            m_frame_templates[type] = PGMIO_FIF_FRAME_TEMPLATE{type, 0, 4, 4 * first_words, 4 * regular_words};
        return;
    }
    if (type == FIF_FRAME_TYPE_NORMAL && found->second.size != size)
        pgmio_fif_internal_error(
            pgmio_format("Frame %d type (%d) size in frame template mismatched: current_value=%d, new_value=%d",
                         frame_body->index, frame_body->type, found->second.size, size),
            PGMIO_FIF_SOURCE_20NM, __LINE__);
}

// Makes the mask and nothing more; the 28nm version also fills the bit maps here, which this class
// leaves to build_bit_maps.
int32_t PGMIO_FIF_CONTENTS_20NM::build_frame_mask(uint32_t edcrc_frame) {
    return make_frame_mask(edcrc_frame, PGMIO_FIF_SOURCE_20NM);
}

// Fills both maps for the bits of one EDCRC frame, indexed by EDCRC bit. The bitstream map is
// translated when a D4 template exists; the image map is not, as doubling affects the bitstream
// layout alone.
void PGMIO_FIF_CONTENTS_20NM::build_bit_maps() {
    const NPCF_FID* fid = checked_fid(false, PGMIO_FIF_SOURCE_20NM);
    const FIDQ_ASSISTANT* assistant = get_fidq_assistant();
    // Without a D4 frame no segment is doubled: the bit indices stay those
    // of the plain frame.
    const auto d4 = m_frame_templates.find(FIF_FRAME_TYPE_D4_FRAME);
    const bool translate = d4 != m_frame_templates.end();
    uint32_t first_words = 0, regular_words = 0, frame_size = 0;
    if (translate) {
        first_words = d4->second.first_segment_size / 4;
        regular_words = d4->second.regular_segment_size / 4;
        // The size with all four segments doubled, matching the mask 15 passed below. Segments of
        // 32 and 40 bytes give 2 * (32 + 3 * 40) = 304.
        const uint64_t size = 2 * (uint64_t{d4->second.first_segment_size} + 3 * uint64_t{d4->second.regular_segment_size});
        FIF_20NM_REQUIRE(size <= FIF_U32_MAX, "frame size fits 32 bits");
        frame_size = static_cast<uint32_t>(size);
    } else {
        pgmio_trace(2, "FIF_DEBUG: no D4 frame: EDCRC bits keep their plain-frame bitstream bits");
    }
    const uint32_t bits = fid->type1->edcrc_bit_size;
    // Emptied first, since the loop appends and the position in the vector is the EDCRC bit
    // number.
    m_edcrc_to_bs_bit.clear();
    m_edcrc_to_img_bit.clear();
    m_edcrc_to_bs_bit.reserve(bits);
    m_edcrc_to_img_bit.reserve(bits);
    for (uint32_t k = 0; k < bits; ++k) {
        uint32_t bs = assistant->convert_edcrc_to_bs_bit(k, true);
        const uint32_t img = assistant->convert_edcrc_to_img_bit(k, true);
        // FIF_NO_BIT marks a bit without a bitstream position. It must pass through unchanged, as
        // the translation would treat it as a bit number.
        if (translate && bs != FIF_NO_BIT) bs = translate_d4_bit(15, first_words, regular_words, frame_size, bs);
        m_edcrc_to_bs_bit.push_back(bs);
        m_edcrc_to_img_bit.push_back(img);
    }
}

// Maps a plain-frame bit to its place in a frame whose segments are doubled as mask says. With
// mask 15, lengths 8 and 10 and frame size 304, bit 259 is bit 3 of segment 1; that segment starts
// at word 20, bit 3 moves to 7, and the result is 32 * 20 + 7 = 647.
uint32_t PGMIO_FIF_CONTENTS_20NM::translate_d4_bit(uint32_t mask, uint32_t first_words, uint32_t regular_words,
                                                   uint32_t frame_size, uint32_t bit) {
    FIF_20NM_REQUIRE(first_words != 0, "first_dword != 0");
    const uint64_t first_bits = 32ull * first_words;
    // A plain frame has four segments of first_words each, so the division gives the segment and
    // the remainder the bit inside it.
    const uint64_t seg = bit / first_bits;
    uint64_t within = bit % first_bits;
    uint64_t boundary = 0, remaining = 0;
    bool found_seg = false, found_doubled = false;
    if (mask != 0) {
        for (uint32_t p = 0; p < 4; ++p) {
            // Segments lie in descending order of their mask bit: position 0 belongs to bit 3, and
            // the first segment, bit 0, comes last.
            const uint32_t n = 3 - p;
            const bool doubled = ((mask >> n) & 1u) != 0;
            const uint64_t length = uint64_t{n == 0 ? first_words : regular_words} * (doubled ? 2 : 1);
            if (p == seg) {
                found_seg = true;
                found_doubled = doubled;
            }
            (found_seg ? remaining : boundary) += length;
        }
    }
    // Fails for a bit beyond the four plain segments and for a zero mask, which skips the loop.
    FIF_20NM_REQUIRE(found_seg, "found_seg");
    FIF_20NM_REQUIRE(frame_size == (boundary + remaining) * 4, "frame_size == ((boundary_dword + remaining_dword) * 4)");
    // Each pair of source bits goes to the upper half of a group of four: bits 0, 1, 2, 3 become
    // 2, 3, 6, 7.
    if (found_doubled) within = 4 * (within / 2) + within % 2 + 2;
    const uint64_t word = boundary + within / 32;
    FIF_20NM_REQUIRE(word < frame_size / 4, "(boundary_dword + src_dword_index) < (frame_size/4)");
    return static_cast<uint32_t>(32 * word + within % 32);
}

// Fills the contents with fixed values, without reading a bitstream or needing a PR generator. The
// object must already have been set up for eight frames.
bool PGMIO_FIF_CONTENTS_20NM::build_test_contents() {
    constexpr uint32_t total_frame_count = 8;
    FIF_20NM_REQUIRE(get_total_frame_count() == total_frame_count, "get_total_frame_count() == total_frame_count");
    FIF_20NM_REQUIRE(m_frame_bodies.size() == total_frame_count, "get_cram_frame_body() != NULL");
    // No release section here. The static rows are of type TEST, whose opcode encodes the bytes to
    // make: 0x0DA4 gives 13 bytes of 0xA4.
    set_frame_based_layout(1, false,
                           {{FIF_PR_INST_TEST, true, 0x0DA4},
                            {FIF_PR_INST_SKIP_RIGHT, false, 0xAD34},
                            {FIF_PR_INST_FIRST_DATA, false, 0x1A1C6},
                            {FIF_PR_INST_REGULAR_DATA, false, 0},
                            {FIF_PR_INST_LAST_DATA, false, 0x9F42},
                            {FIF_PR_INST_TEST, true, 0x1A7A}},
                           segmented_info_types());

    // Five masks of 64 bits: mask m holds 0x11 x (m + 1) in byte m.
    for (uint32_t m = 0; m < 5; ++m) {
        auto bv = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{64}, false, PGMIO_FIF_FRAME_MASK_BS);
        bv->get_base_address()[m] = static_cast<unsigned char>(0x11 * (m + 1));
        // Ownership leaves bv here. The order of these calls matters, since the frame records
        // below refer to the masks by the numbers 0 to 4.
        add_frame_mask(bv.release());
    }
    // index, address, bs_id, mask_id, trait, type
    const PGMIO_FIF_FRAME_BODY bodies[total_frame_count] = {
        {0, 0x00000018, 0, 0, 0x00, FIF_FRAME_TYPE_NORMAL},   {1, 0x0000009C, 1, 1, 0x1F, FIF_FRAME_TYPE_D4_FRAME},
        {2, 0x000001D8, 2, 2, 0x00, FIF_FRAME_TYPE_NORMAL},   {3, 0x00000264, 3, FIF_NO_MASK, 0x0B, FIF_FRAME_TYPE_D4_FRAME},
        {4, 0x00000350, 4, 3, 0x00, FIF_FRAME_TYPE_NORMAL},   {5, 0x000003DC, 5, 4, 0x00, FIF_FRAME_TYPE_NORMAL},
        {6, 0x00000468, 7, 0, 0x1F, FIF_FRAME_TYPE_D4_FRAME}, {7, 0x000005A4, 8, FIF_NO_MASK, 0x00, FIF_FRAME_TYPE_NORMAL},
    };
    // The records cover shared masks (frames 0 and 6), frames without a mask (3 and 7), a partly
    // doubled frame (3) and a gap in bs_id between 5 and 7.
    for (uint32_t i = 0; i < total_frame_count; ++i) m_frame_bodies[i] = bodies[i];
    // 32 and 40 bytes are segments of 8 and 10 words, so the plain size of 128 agrees with
    // HEADER_WORD::data_bytes for e = 8.
    m_frame_templates[FIF_FRAME_TYPE_NORMAL] = PGMIO_FIF_FRAME_TEMPLATE{FIF_FRAME_TYPE_NORMAL, 128, 1, 32, 40};
    m_frame_templates[FIF_FRAME_TYPE_D4_FRAME] = PGMIO_FIF_FRAME_TEMPLATE{FIF_FRAME_TYPE_D4_FRAME, 0, 4, 32, 40};
    m_edcrc_to_bs_bit.clear();
    m_edcrc_to_img_bit.clear();
    for (uint32_t k = 0; k < 64; ++k) {
        // Bits 8, 17, 26 and so on up to 62 have no bitstream position; the others map to twice
        // their number, so 63 gives 126.
        m_edcrc_to_bs_bit.push_back(k % 9 == 8 ? FIF_NO_BIT : 2 * k);
        m_edcrc_to_img_bit.push_back(k);
    }
    return true;
}

#undef FIF_20NM_REQUIRE
