// Fault-injection contents of the 28nm families ORMANDV, ORMANDVGZ,
// WENDRALV and DRAVONV (PGMIO_FIF_CONTENTS_28NM, pgmio_fif_contents.h):
// frame based, the CRAM frames being the pieces of kinds 3 and 4 of the
// programming bitstream; the fixed PR instructions come from the PR
// generator's direct-flow builders. Also the instruction records, TEST
// bitstreams and frame masks the 20nm class shares.
//
// Called by PGMIO_FIF_INTERFACE::pgmio_fif_write (build_contents) and tests
// (build_test_contents). Broken invariants are internal errors of
// `pgm/pgmio/pgmio_fif_contents_for_28nm`.
#include "pgmio_bit_vector_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_format.h"
#include "pgmio_pr_bits.h"
#include "progassist/progassist.h"

namespace {

// Reports against the 28nm source. The methods below that take a source argument use
// PGMIO_FIF_REQUIRE directly, so that a 20nm caller is named in its own errors.
#define FIF_28NM_REQUIRE(condition, text) PGMIO_FIF_REQUIRE(condition, text, PGMIO_FIF_SOURCE_28NM)

const char* pr_inst_name(int32_t type) {
    // A type outside the table gives an empty name, which keeps the error texts below from reading
    // past the array.
    return type >= 0 && type < FIF_PR_INST_LAST ? PGMIO_FIF_PR_INST_NAMES[static_cast<size_t>(type)] : "";
}

}  // namespace

// The list gives the section order, with the end marker last. The release section, when wanted,
// goes in front of the header, making twelve sections instead of eleven.
std::vector<int32_t> PGMIO_FIF_CONTENTS_28NM::frame_based_sections(bool with_release) {
    std::vector<int32_t> sections = {FIF_SECTION_HEADER,
                                     FIF_SECTION_DEVICE,
                                     FIF_SECTION_PR_INST_FORMAT,
                                     FIF_SECTION_PR_INST_BITSTREAM_MAP,
                                     FIF_SECTION_CRAM_FRAME_MASK_MAP,
                                     FIF_SECTION_CRAM_FRAME_GENERAL_INFO,
                                     FIF_SECTION_CRAM_FRAME_INDEX_MAP,
                                     FIF_SECTION_CRAM_FRAME_BODY,
                                     FIF_SECTION_PR_INST_BITSTREAM,
                                     FIF_SECTION_CRAM_FRAME_MASK,
                                     FIF_SECTION_END};
    if (with_release) sections.insert(sections.begin(), FIF_SECTION_RELEASE);
    return sections;
}

// Translates a bitstream frame to an EDCRC frame by way of the image frame. False means the frame
// has no EDCRC counterpart, which is normal; edcrc_frame is then left as it was, so callers must
// not use it.
bool PGMIO_FIF_CONTENTS_28NM::edcrc_frame_of(uint32_t bs_frame, uint32_t& edcrc_frame, const char* source) const {
    const FIDQ_ASSISTANT* assistant = get_fidq_assistant();
    PGMIO_FIF_REQUIRE(assistant != nullptr, "get_fidq_assistant() != NULL", source);
    // Each conversion is preceded by its own validity test, because a frame may drop out at either
    // step.
    if (!assistant->valid_bs_to_img_frame(bs_frame)) return false;
    const uint32_t img = assistant->convert_bs_to_img_frame(bs_frame);
    if (!assistant->valid_img_to_edcrc_frame(img)) return false;
    edcrc_frame = assistant->convert_img_to_edcrc_frame(img, false);
    // Callers use the result directly as an index into the frame records, so both limits are
    // enforced before it is handed back.
    PGMIO_FIF_REQUIRE(edcrc_frame < get_total_frame_count(), "frame < get_total_frame_count()", source);
    // The records end at the last EDCRC frame an image frame reaches.
    PGMIO_FIF_REQUIRE(edcrc_frame < get_cram_frame_body_count(), "frame < get_cram_frame_body_count()", source);
    return true;
}

// Call it after mask_id has been set, since the sensitive count depends on it. bs_frames is not
// touched here; the frame loops advance it themselves, also for frames that get no record.
void PGMIO_FIF_CONTENTS_28NM::FRAME_COUNTS::count(const PGMIO_FIF_FRAME_BODY& body, bool is_d4) {
    ++edcrc_frames;
    if (body.mask_id != FIF_NO_MASK) ++sensitive;
    // The conditional picks one of the two counters, and that one is incremented.
    ++(is_d4 ? d4 : non_d4);
}

// The container sizes are cast because a size_t does not match the %u of the format on 64-bit
// platforms.
void PGMIO_FIF_CONTENTS_28NM::FRAME_COUNTS::trace(const PGMIO_FIF_CONTENTS& contents) const {
    pgmio_trace(2,
                "FIF_DEBUG: total bs frames = %u, edcrc frames = %u, count_d4_frame = %u, count_non_d4_frame = %u, "
                "count_sensitive_frame = %u, get_total_frame_count = %u, count_frame_mask = %u, "
                "count_frame_template = %u",
                bs_frames, edcrc_frames, d4, non_d4, sensitive, contents.get_total_frame_count(),
                static_cast<unsigned>(contents.get_frame_masks().size()),
                static_cast<unsigned>(contents.get_frame_templates().size()));
}

bool PGMIO_FIF_CONTENTS_28NM::build_contents() {
    // A database the file cannot carry, or a generator whose construction
    // found a problem of the setup (its message is posted here, once),
    // makes no contents.
    if (!get_refusal().empty()) return post_limit(get_refusal());
    // Checked before the layout is set, as the static rows below draw on the generator as soon as
    // they are added.
    if (!generator_ready()) return false;
    // The header, load-first-frame and tail rows are static and become finished bitstreams;
    // skip-right and data are stored as an opcode with components. Size is the single
    // general-information field, as frames have no segments in this layout.
    set_frame_based_layout(0, true,
                           {{FIF_PR_INST_HEADER_DATA, true, 0},
                            {FIF_PR_INST_SKIP_RIGHT, false, 0x0000AD34},
                            {FIF_PR_INST_LOAD_FIRST_FRAME, true, 0},
                            {FIF_PR_INST_DATA, false, 0x0001A1C6},
                            {FIF_PR_INST_TAIL_DATA, true, 0}},
                           {FIF_GENERAL_INFO_SIZE});
    return build_frame_bodies();
}

// Shared by the real and the test builds of both classes. Instructions are appended to those
// already present, so call it once for a set of contents; the sections and general-information
// types are replaced.
void PGMIO_FIF_CONTENTS_28NM::set_frame_based_layout(int32_t variant, bool with_release,
                                                     std::initializer_list<PR_INST_ROW> insts,
                                                     std::vector<int32_t> general_info_types) {
    m_variant = variant;
    m_sections = frame_based_sections(with_release);
    // The order of the rows is kept in m_pr_insts, and the static bitstreams are created and
    // numbered in that same order.
    for (const PR_INST_ROW& row : insts) add_pr_inst(row.type, row.is_static, row.opcode);
    m_general_info_types = std::move(general_info_types);
}

// A missing generator is a broken invariant, while one that found a problem in the setup gives
// false and lets build_contents stop quietly.
bool PGMIO_FIF_CONTENTS_28NM::generator_ready() {
    PGMIO_PR_BITS* generator = get_pr_generator();
    FIF_28NM_REQUIRE(generator != nullptr, "m_pr_generator != NULL");
    return generator->check_construction_status();
}

// Makes one instruction record. A static one refers to a stored bitstream by its number and has no
// components; another one has components and keeps bitstream_id at -1. The result is true whenever
// the method returns.
bool PGMIO_FIF_CONTENTS_28NM::add_pr_inst(int32_t type, bool is_static, uint32_t opcode) {
    PGMIO_FIF_PR_INST inst;
    inst.type = type;
    inst.trait = is_static ? 1 : 0;
    inst.opcode = opcode;
    inst.bitstream_id = -1;
    if (is_static)
        inst.bitstream_id = add_pr_inst_bitstream(create_static_pr_inst_bitstream(type, opcode));
    else
        inst.components = create_pr_inst_components(type);
    m_pr_insts.push_back(std::move(inst));
    return true;
}

// The opcode serves as a recipe: bits 8-15 give the length in bytes and bits 0-7 the value to
// repeat, higher bits being ignored. 0x0AA4 gives 10 bytes of 0xA4 and 0x1C7A gives 28 bytes of
// 0x7A.
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_FIF_CONTENTS_28NM::test_bitstream(uint32_t opcode, const char* source) {
    const uint32_t n = (opcode >> 8) & 0xFF;
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{n} * 8, false, PGMIO_FIF_PR_INST_BS);
    PGMIO_FIF_REQUIRE(bv != nullptr, "pr_inst_bv", source);
    for (uint32_t i = 0; i < n; ++i) bv->get_base_address()[i] = static_cast<unsigned char>(opcode & 0xFF);
    return bv;
}

// Gives a bitstream or raises an internal error, never a null pointer. The opcode matters for the
// TEST type alone; the others are fully determined by the generator.
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_FIF_CONTENTS_28NM::create_static_pr_inst_bitstream(int32_t type,
                                                                                          uint32_t opcode) {
    PGMIO_PR_BITS* generator = get_pr_generator();
    // TEST needs no generator, which lets build_test_contents run without one. For the other types
    // this check protects the calls in the switch.
    FIF_28NM_REQUIRE(generator != nullptr || type == FIF_PR_INST_TEST,
                     "get_pr_generator() != NULL || pr_inst_type == FIF_PR_INST_TEST");
    std::unique_ptr<PGMIO_BIT_VECTOR> bv;
    switch (type) {
    case FIF_PR_INST_HEADER_DATA: bv.reset(generator->create_header_bitstream()); break;
    case FIF_PR_INST_TAIL_DATA: bv.reset(generator->create_tail_bitstream()); break;
    case FIF_PR_INST_LOAD_FIRST_FRAME: bv.reset(generator->create_load_first_frame_bitstream()); break;
    // Returns at once with an owned vector, so the null check after the switch concerns the
    // generator's builders.
    case FIF_PR_INST_TEST: return test_bitstream(opcode, PGMIO_FIF_SOURCE_28NM);
    default:
        pgmio_fif_internal_error(pgmio_format("Invalid or non static pr inst: %s", pr_inst_name(type)),
                                 PGMIO_FIF_SOURCE_28NM, __LINE__);
    }
    if (bv == nullptr)
        pgmio_fif_internal_error(pgmio_format("Fail to generate bitstream for static pr inst: %s", pr_inst_name(type)),
                                 PGMIO_FIF_SOURCE_28NM, __LINE__);
    return bv;
}

// Also used by the 20nm class. Opcode and frame count take a 32-bit word each, filler and CRC
// share a third, and the closing filler has a named size constant instead of a fixed width.
std::vector<PGMIO_FIF_PR_INST_COMPONENT> PGMIO_FIF_CONTENTS_28NM::skip_right_components() {
    return {{FIF_PR_INST_COMPONENT_OPCODE, 32},
            {FIF_PR_INST_COMPONENT_FRAME_COUNT, 32},
            {FIF_PR_INST_COMPONENT_FILLER_0, 16},
            {FIF_PR_INST_COMPONENT_CRC_16, 16},
            {FIF_PR_INST_COMPONENT_FILLER_0, FIF_COMPONENT_SIZE_SKIP_FILLER}};
}

// Handles the two non-static types of the 28nm layout. A static type arriving here is an internal
// error, as it should have a bitstream instead of components.
std::vector<PGMIO_FIF_PR_INST_COMPONENT> PGMIO_FIF_CONTENTS_28NM::create_pr_inst_components(int32_t type) const {
    if (type == FIF_PR_INST_SKIP_RIGHT) return skip_right_components();
    if (type == FIF_PR_INST_DATA)
        return {{FIF_PR_INST_COMPONENT_OPCODE, 32},
                {FIF_PR_INST_COMPONENT_DATA, FIF_COMPONENT_SIZE_DATA},
                {FIF_PR_INST_COMPONENT_FILLER_0, 16},
                {FIF_PR_INST_COMPONENT_CRC_16, 16}};
    pgmio_fif_internal_error(pgmio_format("Invalid or non static pr inst: %s", pr_inst_name(type)),
                             PGMIO_FIF_SOURCE_28NM, __LINE__);
}

// Walks the pieces from the back of the list, adding up byte offsets, and fills one record for
// each core frame that has an EDCRC frame. The piece's kind alone tells a D4 frame from a normal
// one; no header word is read.
bool PGMIO_FIF_CONTENTS_28NM::build_frame_bodies() {
    FIF_28NM_REQUIRE(get_cram_frame_body() != nullptr, "get_cram_frame_body() != NULL");
    uint64_t offset = 0;
    FRAME_COUNTS counts;
    for (auto it = m_bv_list.rbegin(); it != m_bv_list.rend(); ++it) {
        const PGMIO_BIT_VECTOR* piece = *it;
        FIF_28NM_REQUIRE(piece != nullptr, "bv != NULL");
        const uint64_t bytes = piece->get_bit_size() / 8;
        const PGMIO_BIT_VECTOR_TYPE kind = piece->get_type();
        if (kind == PGMIO_CORE_FRAME || kind == PGMIO_CORE_D4_FRAME) {
            uint32_t e = 0;
            if (edcrc_frame_of(counts.bs_frames, e, PGMIO_FIF_SOURCE_28NM)) {
                // Keeps the subtraction of 8 further down from wrapping round on an undersized
                // piece.
                FIF_28NM_REQUIRE(bytes >= 8, "frame piece of at least 8 bytes");
                // Tested in 64 bits before the address is narrowed. Exceeding the range is posted
                // as a limit and ends the build.
                if (offset + 4 > FIF_U32_MAX) return post_limit("A frame address would exceed 4294967295 bytes.");
                const bool is_d4 = kind == PGMIO_CORE_D4_FRAME;
                PGMIO_FIF_FRAME_BODY& body = m_frame_bodies[e];
                body = PGMIO_FIF_FRAME_BODY{};
                body.index = e;
                // The data starts 4 bytes into the piece and is 8 bytes shorter than it, leaving 4
                // bytes behind it. A 32-byte piece at offset 256 gives address 260 and size 24.
                body.address = static_cast<uint32_t>(offset + 4);
                body.bs_id = counts.bs_frames;
                // The first call also fills the two bit maps, so they are complete once one frame
                // has been recorded.
                body.mask_id = build_frame_mask(e);
                body.trait = is_d4 ? 1 : 0;
                body.type = is_d4 ? FIF_FRAME_TYPE_D4_FRAME : FIF_FRAME_TYPE_NORMAL;
                FIF_28NM_REQUIRE(bytes - 8 <= FIF_U32_MAX, "frame size fits 32 bits");
                add_frame_template(&body, static_cast<uint32_t>(bytes - 8));
                counts.count(body, is_d4);
            }
            // Core frames without an EDCRC frame are counted as well, so bs_id remains the frame's
            // position in the bitstream.
            ++counts.bs_frames;
        }
        // Applies to every kind of piece, since the frame address counts all bytes that come
        // before it.
        offset += bytes;
    }
    counts.trace(*this);
    return true;
}

// One template stands for all frames of a type, so a later frame of that type must have the same
// size. D4 frames have one fixed size here as well, unlike in the 20nm class.
void PGMIO_FIF_CONTENTS_28NM::add_frame_template(const PGMIO_FIF_FRAME_BODY* frame_body, uint32_t size) {
    FIF_28NM_REQUIRE(frame_body != nullptr, "frame_body != NULL");
    const auto type = static_cast<uint32_t>(frame_body->type);
    auto found = m_frame_templates.find(type);
    if (found == m_frame_templates.end()) {
        m_frame_templates[type] = PGMIO_FIF_FRAME_TEMPLATE{type, size, 1, 0, 0};
        return;
    }
    if (found->second.size != size)
        pgmio_fif_internal_error(pgmio_format("Frame size in frame template mismatched: current_value=%d, new_value=%d",
                                              found->second.size, size),
                                 PGMIO_FIF_SOURCE_28NM, __LINE__);
}

// Builds the mask of one EDCRC frame by asking the assistant about each bit, and hands the vector
// to store_frame_mask, whose result becomes the frame's mask_id. The 20nm class uses it too, hence
// the source argument.
int32_t PGMIO_FIF_CONTENTS_28NM::make_frame_mask(uint32_t edcrc_frame, const char* source) {
    const NPCF_FID* fid = checked_fid(false, source);
    const uint32_t bits = fid->type1->edcrc_bit_size;
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{bits}, false, PGMIO_FIF_FRAME_MASK_BS);
    PGMIO_FIF_REQUIRE(bv != nullptr, "bv", source);
    const FIDQ_ASSISTANT* assistant = get_fidq_assistant();
    // Asked once before the loops and passed along with each query, since it does not depend on
    // the bit.
    const bool valid = assistant->is_valid_smh();
    unsigned char* bytes = bv->get_base_address();
    // The lowest bit of a byte stands for the lowest EDCRC bit: bit 10 is found in byte 1 under
    // the value 0x04.
    for (uint32_t byte = 0; byte < bits / 8; ++byte) {
        unsigned value = 0;
        const uint32_t first = byte * 8;
        for (uint32_t b = 0; b < 8; ++b)
            if (assistant->is_cram_bit(edcrc_frame, first + b, valid)) value |= 1u << b;
        bytes[byte] = static_cast<unsigned char>(value);
    }
    return store_frame_mask(std::move(bv));
}

int32_t PGMIO_FIF_CONTENTS_28NM::build_frame_mask(uint32_t edcrc_frame) {
    const NPCF_FID* fid = checked_fid(false, PGMIO_FIF_SOURCE_28NM);
    // Emptiness is the sign that the maps are still to be made, so the later frames skip this
    // work.
    if (m_edcrc_to_bs_bit.empty()) {
        // The two bit maps cover one EDCRC frame; the first mask fills them.
        const FIDQ_ASSISTANT* assistant = get_fidq_assistant();
        const uint32_t bits = fid->type1->edcrc_bit_size;
        m_edcrc_to_bs_bit.reserve(bits);
        m_edcrc_to_img_bit.reserve(bits);
        // Both vectors grow together, keeping EDCRC bit k at position k in each.
        for (uint32_t k = 0; k < bits; ++k) {
            m_edcrc_to_bs_bit.push_back(assistant->convert_edcrc_to_bs_bit(k, true));
            m_edcrc_to_img_bit.push_back(assistant->convert_edcrc_to_img_bit(k, true));
        }
    }
    return make_frame_mask(edcrc_frame, PGMIO_FIF_SOURCE_28NM);
}

// Fixed contents that need neither a bitstream nor a generator. The object must already hold five
// frame records, which are overwritten below.
bool PGMIO_FIF_CONTENTS_28NM::build_test_contents() {
    constexpr uint32_t total_frame_count = 5;
    FIF_28NM_REQUIRE(get_total_frame_count() == total_frame_count, "get_total_frame_count() == total_frame_count");
    FIF_28NM_REQUIRE(m_frame_bodies.size() == total_frame_count, "get_cram_frame_body() != NULL");
    // Three TEST rows stand in the places of header, load-first-frame and tail, giving 10, 11 and
    // 28 bytes.
    set_frame_based_layout(0, false,
                           {{FIF_PR_INST_TEST, true, 0x0AA4},
                            {FIF_PR_INST_SKIP_RIGHT, false, 0xAD34},
                            {FIF_PR_INST_TEST, true, 0x0B63},
                            {FIF_PR_INST_DATA, false, 0x1A1C6},
                            {FIF_PR_INST_TEST, true, 0x1C7A}},
                           {FIF_GENERAL_INFO_SIZE});

    // Three masks of 192 bits, mask m holding 0xFF in bytes 8m to 8m + 7.
    for (uint32_t m = 0; m < 3; ++m) {
        auto bv = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{192}, false, PGMIO_FIF_FRAME_MASK_BS);
        for (uint32_t i = 0; i < 8; ++i) bv->get_base_address()[8 * m + i] = 0xFF;
        // The mask passes out of bv's ownership. The records refer to the masks as 0, 1 and 2 in
        // the order they are added.
        add_frame_mask(bv.release());
    }
    // index, address, bs_id, mask_id, trait, type
    const PGMIO_FIF_FRAME_BODY bodies[total_frame_count] = {
        {0, 0x00000104, 0, 0, 0, FIF_FRAME_TYPE_NORMAL},  {1, 0x00000124, 1, 1, 1, FIF_FRAME_TYPE_D4_FRAME},
        {2, 0x00000150, 2, FIF_NO_MASK, 0, FIF_FRAME_TYPE_NORMAL}, {3, 0x00000170, 4, 2, 0, FIF_FRAME_TYPE_NORMAL},
        {4, 0x00000190, 5, 0, 1, FIF_FRAME_TYPE_D4_FRAME},
    };
    // The addresses agree with the template sizes plus 8 bytes per piece: 0x104 + 24 + 8 = 0x124
    // and 0x124 + 36 + 8 = 0x150. Frames 0 and 4 share mask 0, and frame 2 has none.
    for (uint32_t i = 0; i < total_frame_count; ++i) m_frame_bodies[i] = bodies[i];
    // 24 bytes are the 192 bits covered by each test mask and by the bit maps below.
    m_frame_templates[FIF_FRAME_TYPE_NORMAL] = PGMIO_FIF_FRAME_TEMPLATE{FIF_FRAME_TYPE_NORMAL, 24, 1, 0, 0};
    m_frame_templates[FIF_FRAME_TYPE_D4_FRAME] = PGMIO_FIF_FRAME_TEMPLATE{FIF_FRAME_TYPE_D4_FRAME, 36, 1, 0, 0};
    m_edcrc_to_bs_bit.clear();
    m_edcrc_to_img_bit.clear();
    for (uint32_t k = 0; k < 192; ++k) {
        // Reversed on purpose of telling the maps apart: EDCRC bit 0 goes to bitstream bit 191 but
        // to image bit 0.
        m_edcrc_to_bs_bit.push_back(191 - k);
        m_edcrc_to_img_bit.push_back(k);
    }
    return true;
}

#undef FIF_28NM_REQUIRE
