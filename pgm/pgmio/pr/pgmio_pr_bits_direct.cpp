// The direct flow of PGMIO_PR_BITS: the PR instruction list of a device
// whose PR bitstream vellum builds itself (families ORMANDV, ORMANDVGZ,
// WENDRALV, DRAVONV).
//
// process_masks turns the element's image and each PR mask into a frame list
// through the conversion engine, kept as bit-vector list 0 of one work
// element each; create_pr_bitstream combines those lists bytewise into the
// target content and the masks of each pass and emits the passes: per pass
// an address reset, then for every region of frames that must be written a
// skip, LOAD_FIRST, one data instruction per frame and WRITE_LAST, and a
// PR_DONE at the end.
//
// Memory: the flow holds several CRAM-sized frame lists, so it copies only
// the lists it changes (the change list and the target content), borrows
// the others from their work elements for the duration of the flow, computes
// X AND NOT Y in place, builds each pass's combined frames in one list
// (m_tmp_bv_list) and drops each work element's image once its frame list
// exists. The combined frames of one pass are reused by the next.
//
// Callers: the PR command flows (generation dispatch) and the tests.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_format.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_frame_ops.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_owned_push.h"

namespace {

// A deep copy of a frame list.
PGMIO_PR_FRAME_LIST copy_of(const PGMIO_PR_BV_LIST& frames) {
    PGMIO_PR_FRAME_LIST copy;
    for (const PGMIO_BIT_VECTOR* frame : frames)
        pgmio_push_back_owned(copy.m_bv_list, std::make_unique<PGMIO_BIT_VECTOR>(*frame));
    return copy;
}

// A work element's frame list, taken out of the element while the flow
// reads it and put back when the flow ends (also when it stops early).
class BORROWED_LIST {
public:
    explicit BORROWED_LIST(PGM_CHAIN_ELEMENT* element) : m_home(element->get_bv_list(0)) {
        PGMIO_PR_BITS_REQUIRE(m_home != nullptr, "bv_list != 0");
        m_list.m_bv_list.swap(*m_home);
    }
    ~BORROWED_LIST() { m_home->swap(m_list.m_bv_list); }
    BORROWED_LIST(const BORROWED_LIST&) = delete;
    BORROWED_LIST& operator=(const BORROWED_LIST&) = delete;

    const PGMIO_PR_FRAME_LIST& get() const { return m_list; }
    PGMIO_PR_FRAME_LIST& get() { return m_list; }

private:
    PGMIO_PR_BV_LIST* m_home;
    PGMIO_PR_FRAME_LIST m_list;
};

}  // namespace

// The lists of one run of the flow (letters as the flow names them): the
// working lists C (change, with what other passes handle taken out) and Q
// (the target content), and the work elements' lists, read only.
struct PGMIO_PR_BITS::PASS_LISTS {
    PGMIO_PR_FRAME_LIST C;
    PGMIO_PR_FRAME_LIST Q;
    const PGMIO_PR_FRAME_LIST* S = nullptr;  // the image
    const PGMIO_PR_FRAME_LIST* F = nullptr;  // freeze outside the block-RAM columns
    const PGMIO_PR_FRAME_LIST* M = nullptr;  // freeze inside them
    const PGMIO_PR_FRAME_LIST* L = nullptr;  // LUTRAM (within the change)
    const PGMIO_PR_FRAME_LIST* R = nullptr;  // RAM power-down
    const PGMIO_PR_FRAME_LIST* E = nullptr;  // block-RAM frames of the change
    const PGMIO_PR_FRAME_LIST* I = nullptr;  // initialised block RAM
    const PGMIO_PR_FRAME_LIST* K = nullptr;  // the block-memory contents: I or E
};

// ---------------------------------------------------------------- the flow

bool PGMIO_PR_BITS::create_pr_bitstream() {
    if (!check_construction_status()) return false;
    PGMIO_PR_BITS_REQUIRE(!m_fbgen_flow, "!m_fbgen_flow");
    if (!process_masks()) return false;

    const BORROWED_LIST sof(m_sof_element);
    const BORROWED_LIST freeze(m_freeze_element);
    const BORROWED_LIST freeze_m20k(m_freeze_m20k_element);
    const BORROWED_LIST lutram(m_lutram_element);
    const BORROWED_LIST ram_powerdown(m_ram_powerdown_element);
    const BORROWED_LIST eram(m_eram_element);
    const BORROWED_LIST initialized_eram(m_initialized_eram_element);

    PASS_LISTS lists;
    lists.S = &sof.get();
    lists.F = &freeze.get();
    lists.M = &freeze_m20k.get();
    lists.L = &lutram.get();
    lists.R = &ram_powerdown.get();
    lists.E = &eram.get();
    lists.I = &initialized_eram.get();
    // The change element keeps its list: the D4 encoding of a mask frame
    // reads the original change frames from it.
    const PGMIO_PR_BV_LIST* change = m_change_element->get_bv_list(0);
    PGMIO_PR_BITS_REQUIRE(change != nullptr, "bv_list != 0");
    lists.C = copy_of(*change);

    // Take out of the change what the other passes handle.
    if (!m_use_scrub || m_do_clear_before_scrub) {
        if (!m_pr_dont_freeze_blocks) {
            lists.C.and_not(*lists.F);
            lists.C.and_not(*lists.M);
        }
        if (!m_pr_dont_wake_memory_arrays) lists.C.and_not(*lists.R);
        if (!m_pr_dont_multipass_lutrams) lists.C.and_not(*lists.L);
    }
    lists.C.and_not(*lists.E);
    lists.K = m_pr_only_initialize_block_rams_with_content ? lists.I : lists.E;

    // The target content: the image with the freeze bits set, and the
    // power-down and LUTRAM bits cleared.
    lists.Q = *lists.S;
    if (!m_use_scrub || !m_pr_dont_freeze_blocks) {
        lists.Q.apply(*lists.F, PR_BITWISE_OR);
        lists.Q.apply(*lists.M, PR_BITWISE_OR);
    }
    if (!m_use_scrub || !m_pr_dont_wake_memory_arrays) lists.Q.and_not(*lists.R);
    if (!m_use_scrub || !m_pr_dont_multipass_lutrams) lists.Q.and_not(*lists.L);

    if (m_gen_full_change_mask_pr_bitstream)
        emit_full_change_passes(lists);
    else if (m_gen_freeze_mask_pr_bitstream)
        emit_freeze_only_passes(lists);
    else if (m_use_scrub)
        emit_scrub_passes(lists);
    else
        emit_and_or_passes(lists);

    m_pass_frames.clear();
    if (m_construction_failed) {
        // A frame the redundancy encoding refused: nothing is kept.
        m_pr_inst_list.clear();
        return check_construction_status();
    }
    add_pr_done();
    return true;
}

void PGMIO_PR_BITS::emit_full_change_passes(PASS_LISTS& lists) {
    pgmio_debug(2, "%s", "Generating special PR bitstream for all change mask.");
    for (const PGMIO_PR_FRAME_LIST* other : {lists.F, lists.M, lists.L, lists.R, lists.E, lists.I})
        lists.C.apply(*other, PR_BITWISE_OR);
    lists.Q.apply(lists.C, PR_BITWISE_OR);
    if (m_use_scrub) {
        emit_named_pass("(Q, C)", lists.Q, &lists.C, INST_SCRUB);
    } else {
        lists.C.and_not(*lists.E);
        emit_named_pass("(Q, C)", lists.Q, &lists.C, INST_OR);
        emit_named_pass(block_memory_pass_names(), lists.Q, lists.K, INST_SCRUB);
    }
}

void PGMIO_PR_BITS::emit_freeze_only_passes(PASS_LISTS& lists) {
    pgmio_debug(2, "%s", "Generating special PR bitstream for freeze mask only.");
    PGMIO_PR_FRAME_LIST freeze_all = *lists.F;
    freeze_all.apply(*lists.M, PR_BITWISE_OR);
    if (m_use_scrub)
        emit_named_pass("(Q, F OR M)", lists.Q, &freeze_all, INST_SCRUB);
    else
        emit_named_pass("(F OR M, none)", freeze_all, nullptr, INST_OR);
}

const char* PGMIO_PR_BITS::block_memory_pass_names() const {
    return m_pr_only_initialize_block_rams_with_content ? "(Q, I)" : "(Q, E)";
}

void PGMIO_PR_BITS::emit_scrub_passes(PASS_LISTS& lists) {
    if (!m_pr_dont_multipass_lutrams) emit_named_pass("(Q, L)", lists.Q, lists.L, INST_SCRUB);
    if (!m_pr_dont_freeze_blocks) {
        emit_named_pass("(Q, F)", lists.Q, lists.F, INST_SCRUB);
        emit_named_pass("(Q, M)", lists.Q, lists.M, INST_SCRUB);
    }
    if (!m_pr_dont_wake_memory_arrays) emit_named_pass("(Q, R)", lists.Q, lists.R, INST_SCRUB);
    if (m_do_clear_before_scrub) {
        pgmio_debug(2, "%s", "Generating bitstream with clear before set using SCRUB instruction");
        PGMIO_PR_FRAME_LIST cleared = lists.Q;
        cleared.and_not(lists.C);
        emit_named_pass("(Q AND NOT C, C)", cleared, &lists.C, INST_SCRUB);
    }
    emit_named_pass("(Q, C)", lists.Q, &lists.C, INST_SCRUB);
    if (m_write_block_memory_contents) emit_named_pass(block_memory_pass_names(), lists.Q, lists.K, INST_SCRUB);
    if (!m_pr_dont_freeze_blocks) emit_named_pass("(S, F)", *lists.S, lists.F, INST_SCRUB);
    if (!m_pr_dont_multipass_lutrams) emit_named_pass("(S, L)", *lists.S, lists.L, INST_SCRUB);
    if (!m_pr_dont_wake_memory_arrays) emit_named_pass("(S, R)", *lists.S, lists.R, INST_SCRUB);
    if (!m_pr_dont_freeze_blocks) emit_named_pass("(S, M)", *lists.S, lists.M, INST_SCRUB);
}

void PGMIO_PR_BITS::emit_and_or_passes(PASS_LISTS& lists) {
    // An AND pass writes NOT mask whatever its content list, so (X, Y, AND)
    // clears the bits of Y, and (Y, Y, AND) writes NOT Y without a list of
    // its own.
    if (!m_pr_dont_multipass_lutrams) emit_named_pass("(Q, L)", lists.Q, lists.L, INST_AND);
    if (!m_pr_dont_freeze_blocks) {
        emit_named_pass("(F, none)", *lists.F, nullptr, INST_OR);
        emit_named_pass("(M, none)", *lists.M, nullptr, INST_OR);
    }
    if (!m_pr_dont_wake_memory_arrays) emit_named_pass("(Q, R)", lists.Q, lists.R, INST_AND);
    emit_named_pass("(Q, C)", lists.Q, &lists.C, INST_AND);
    emit_named_pass("(Q, C)", lists.Q, &lists.C, INST_OR);
    if (m_write_block_memory_contents) {
        emit_named_pass(block_memory_pass_names(), lists.Q, lists.K, INST_SCRUB);
        if (!m_pr_dont_use_two_phases_for_and_or) {
            PGMIO_PR_BITS_REQUIRE(m_use_double_pr, "m_use_double_pr");
            add_pr_done();
        }
    }
    if (!m_pr_dont_freeze_blocks) emit_named_pass("(NOT F, none)", *lists.F, lists.F, INST_AND);
    if (!m_pr_dont_multipass_lutrams) emit_named_pass("(S, L)", *lists.S, lists.L, INST_OR);
    if (!m_pr_dont_wake_memory_arrays) emit_named_pass("(S, R)", *lists.S, lists.R, INST_OR);
    if (!m_pr_dont_freeze_blocks) emit_named_pass("(NOT M, none)", *lists.M, lists.M, INST_AND);
}

// ------------------------------------------------------------ the masks

bool PGMIO_PR_BITS::process_masks() {
    PGMIO_PR_BITS_REQUIRE(!m_fbgen_flow, "!m_fbgen_flow");
    PGMIO_PR_BITS_REQUIRE(m_sof_element != nullptr, "m_sof_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_change_element != nullptr, "m_change_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_freeze_element != nullptr, "m_freeze_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_freeze_m20k_element != nullptr, "m_freeze_m20k_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_lutram_element != nullptr, "m_lutram_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_ram_powerdown_element != nullptr, "m_ram_powerdown_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_eram_element != nullptr, "m_eram_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_initialized_eram_element != nullptr, "m_initialized_eram_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_element->get_bitfield() != nullptr, "bitfield != 0");

    // One conversion element holds the only working copy of the image: each
    // conversion copies its mask over the copy's CRAM area, the converter
    // builds the frames on that element, and the frames move to the mask's
    // work element. The copy is freed when the masks are done.
    const ZOD_AVOICE* device = m_element->get_device();
    PGM_CHAIN_ELEMENT converter(device);
    PGM_CHAIN_ELEMENT::create_chain_element(&converter, device, m_element->get_bitfield(), false);
    m_converter = &converter;
    struct CONVERTER_SCOPE {
        PGM_CHAIN_ELEMENT*& slot;
        ~CONVERTER_SCOPE() { slot = nullptr; }
    } converter_scope{m_converter};
    PGMIO_BITFIELD* image = converter.get_mutable_bitfield();
    pgmio_trace(2, "Original SOF has %d total bits", uint64_t(image->get_bit_size()));
    if (pgmio_debug_enabled(2))
        pgmio_trace(2, "Number of 1s found in original SOF is %d",
                    pgmio_count_one_bits(image->get_base_address(), image->get_byte_size()));

    pgmio_debug(2, "%s", "***** Start SOF processing without redundancy *****");
    if (!convert_image_to_frames(image, m_sof_element)) return false;

    pgmio_debug(2, "%s", "***** Start Change Mask Processing *****");
    const std::vector<uint8_t>* mask = get_change_mask_array();
    if (mask == nullptr || !convert_mask_to_frames(image, mask, m_change_element)) return false;

    // Both freeze lists come from the one freeze mask: its frames outside the
    // block-RAM columns and those inside.
    pgmio_debug(2, "%s", "***** Start Freeze Mask Processing *****");
    mask = get_freeze_mask_array();
    if (mask == nullptr || !convert_mask_to_frames(image, mask, m_freeze_element)) return false;
    copy_frame_list(m_freeze_element, m_freeze_m20k_element);
    clear_block_ram_column_frames(*m_freeze_element->get_bv_list(0));
    keep_block_ram_column_frames(*m_freeze_m20k_element->get_bv_list(0));

    pgmio_debug(2, "%s", "***** Start LUTRAM Mask Processing *****");
    mask = get_lutram_mask_array();
    if (mask == nullptr || !convert_mask_to_frames(image, mask, m_lutram_element)) return false;
    {
        // Only the LUTRAM bits the persona changes.
        const BORROWED_LIST change(m_change_element);
        BORROWED_LIST lutram(m_lutram_element);
        lutram.get().apply(change.get(), PR_BITWISE_AND);
    }

    pgmio_debug(2, "%s", "***** Start RAM powerdown Mask Processing *****");
    PGMIO_PR_BITS_REQUIRE(m_element->get_pr_mask() != nullptr, "m_element->get_pr_mask() != 0");
    mask = m_element->get_pr_mask()->get_ram_powerdown_high_buffer_ptr();
    PGMIO_PR_BITS_REQUIRE(mask != nullptr, "mask != 0");
    if (!convert_mask_to_frames(image, mask, m_ram_powerdown_element)) return false;

    // The block-RAM frames of the change mask.
    pgmio_debug(2, "%s", "***** Start ERAM Mask Processing *****");
    copy_frame_list(m_change_element, m_eram_element);
    keep_block_ram_frames(*m_eram_element->get_bv_list(0));

    pgmio_debug(2, "%s", "***** Start Initialized ERAM Mask Processing *****");
    mask = get_init_ram_mask_array();
    if (mask == nullptr || !convert_mask_to_frames(image, mask, m_initialized_eram_element)) return false;
    keep_block_ram_frames(*m_initialized_eram_element->get_bv_list(0));
    return true;
}

bool PGMIO_PR_BITS::convert_mask_to_frames(PGMIO_BITFIELD* bitfield, const std::vector<uint8_t>* mask_array,
                                           PGM_CHAIN_ELEMENT* element_to_save) {
    PGMIO_PR_BITS_REQUIRE(!m_fbgen_flow, "!m_fbgen_flow");
    PGMIO_PR_BITS_REQUIRE(bitfield != nullptr, "bitfield != 0");
    PGMIO_PR_BITS_REQUIRE(mask_array != nullptr, "mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(element_to_save != nullptr, "element_to_save != 0");
    PGMIO_PR_BITS_REQUIRE(bitfield->get_byte_size() == mask_array->size(),
                      "bitfield->get_byte_size() == (mask_array->size())");
    pgmio_trace(2, "MASK has %zu total bits", mask_array->size() * 8);
    if (pgmio_debug_enabled(2))
        pgmio_trace(2, "Number of 1s found in mask before conversion is %d", pgmio_count_one_bits(*mask_array));
    if (!mask_array->empty()) std::memcpy(bitfield->get_base_address(), mask_array->data(), mask_array->size());
    return convert_image_to_frames(bitfield, element_to_save);
}

bool PGMIO_PR_BITS::convert_image_to_frames(const PGMIO_BITFIELD* bitfield, PGM_CHAIN_ELEMENT* element_to_save) {
    PGMIO_PR_BITS_REQUIRE(m_converter != nullptr && bitfield == m_converter->get_bitfield(),
                          "bitfield == m_converter->get_bitfield()");
    element_to_save->set_device(m_element->get_device());
    m_converter->init_bv_list(0);
    {
        // A fresh converter that makes plain core frames only: the D4 frames
        // of redundancy rows are built from them when instructions are
        // emitted.
        PGMIO_F2P converter(m_element->get_device(), element_to_save->get_user_display_name());
        converter.clear_process_redund();
        if (!converter.create_bitstream(m_converter, nullptr, nullptr)) {
            // The converter posted why.
            m_converter->clear_bv_list(0, true);
            return false;
        }
    }
    element_to_save->init_bv_list(0);
    element_to_save->get_bv_list(0)->swap(*m_converter->get_bv_list(0));
    m_converter->clear_bv_list(0, true);
    keep_core_frames(element_to_save);

    const uint64_t lead_bytes = 4 * uint64_t(m_frame_lead_dwords + m_core_frame_lead_dwords);
    const uint64_t tail_bytes = frame_tail_bytes(false);
    for (PGMIO_BIT_VECTOR* frame : *element_to_save->get_bv_list(0)) {
        const uint64_t num_bits = frame->get_bit_size();
        PGMIO_PR_BITS_REQUIRE(num_bits % 8 == 0, "num_bits % 8 == 0");
        const uint64_t size_in_bytes = num_bits / 8;
        PGMIO_PR_BITS_REQUIRE(size_in_bytes >= lead_bytes + tail_bytes, "size_in_bytes >= lead_bytes + tail_bytes");
        unsigned char* bytes = frame->get_base_address();
        if (lead_bytes != 0) std::memset(bytes, 0, lead_bytes);
        if (tail_bytes != 0) std::memset(bytes + size_in_bytes - tail_bytes, 0, tail_bytes);
    }
    if (pgmio_debug_enabled(2))
        pgmio_trace(2, "Number of 1s found in mask after conversion is %d",
                    count_list_ones(*element_to_save->get_bv_list(0), false));
    return true;
}

void PGMIO_PR_BITS::copy_frame_list(const PGM_CHAIN_ELEMENT* from, PGM_CHAIN_ELEMENT* to) const {
    const PGMIO_PR_BV_LIST* source = from->get_bv_list(0);
    PGMIO_PR_BITS_REQUIRE(source != nullptr, "bv_list != 0");
    PGMIO_PR_FRAME_LIST copy = copy_of(*source);
    to->init_bv_list(0);
    to->get_bv_list(0)->swap(copy.m_bv_list);
}

void PGMIO_PR_BITS::keep_core_frames(PGM_CHAIN_ELEMENT* element) {
    PGMIO_PR_BITS_REQUIRE(!m_fbgen_flow, "!m_fbgen_flow");
    PGMIO_PR_BV_LIST* list = element->get_bv_list(0);
    PGMIO_PR_BITS_REQUIRE(list != nullptr, "bv_list != 0");
    pgmio_trace(2, "Size of list before: %zu", list->size());
    for (const PGMIO_BIT_VECTOR* frame : *list)
        PGMIO_PR_BITS_REQUIRE(frame->get_type() != PGMIO_CORE_D4_FRAME, "type_bv != PGMIO_CORE_D4_FRAME");
    // Compacted in place (no allocation), so every vector stays in the
    // list or is deleted, whatever happens.
    size_t kept = 0;
    for (size_t i = 0; i < list->size(); ++i) {
        PGMIO_BIT_VECTOR* frame = (*list)[i];
        if (frame->get_type() == PGMIO_CORE_FRAME)
            (*list)[kept++] = frame;
        else
            delete frame;
    }
    list->resize(kept);
    pgmio_trace(2, "Size of list after: %zu", list->size());
    PGMIO_PR_BITS_REQUIRE(list->size() == m_n_frames, "new_bv_list->size() == m_n_frames");
}

// ------------------------------------------------------- frame helpers

uint64_t PGMIO_PR_BITS::frame_tail_bytes(bool eram_frame) const {
    uint64_t words = (m_frame_tail_bits + 16) / 32;
    if (!eram_frame) words += m_edcrc_bits / 32;
    return 4 * words;
}

void PGMIO_PR_BITS::get_frame_data_bytes(const PGMIO_BIT_VECTOR* frame, uint64_t& begin, uint64_t& end) const {
    const uint64_t num_bits = frame->get_bit_size();
    PGMIO_PR_BITS_REQUIRE(num_bits % 8 == 0, "num_bits % 8 == 0");
    const uint64_t size_in_bytes = num_bits / 8;
    const uint64_t lead_bytes = 4 * uint64_t(get_frame_data_offset(frame));
    const uint64_t tail_bytes = frame_tail_bytes(false);
    PGMIO_PR_BITS_REQUIRE(size_in_bytes >= lead_bytes + tail_bytes, "size_in_bytes >= lead_bytes + tail_bytes");
    begin = lead_bytes;
    end = size_in_bytes - tail_bytes;
}

uint64_t PGMIO_PR_BITS::count_frame_ones(const PGMIO_BIT_VECTOR* frame, bool eram_frame) const {
    const uint64_t size_in_bits = frame->get_bit_size();
    PGMIO_PR_BITS_REQUIRE((size_in_bits % 8) == 0, "(size_in_bits % 8) == 0");
    const uint64_t size_in_bytes = size_in_bits / 8;
    const uint64_t skip_at_start =
        eram_frame ? 4 * uint64_t(m_eram_frame_lead_dwords) : 4 * uint64_t(get_frame_data_offset(frame));
    const uint64_t skip_at_end = frame_tail_bytes(eram_frame);
    PGMIO_PR_BITS_REQUIRE(size_in_bytes > skip_at_end, "size_in_bytes > skip_at_end");
    PGMIO_PR_BITS_REQUIRE(size_in_bytes >= skip_at_start + skip_at_end, "size_in_bytes >= skip_at_start + skip_at_end");
    const unsigned char* base_address = frame->get_base_address();
    PGMIO_PR_BITS_REQUIRE(pgmio_pr_ops::all_bytes_are(base_address, skip_at_start, 0), "base_address[i] == 0");
    PGMIO_PR_BITS_REQUIRE(pgmio_pr_ops::all_bytes_are(base_address + size_in_bytes - skip_at_end, skip_at_end, 0),
                      "base_address[i] == 0");
    return pgmio_count_one_bits(base_address, size_in_bytes);
}

uint64_t PGMIO_PR_BITS::count_list_ones(const PGMIO_PR_BV_LIST& list, bool eram_frame) const {
    uint64_t ones = 0;
    for (const PGMIO_BIT_VECTOR* frame : list) ones += count_frame_ones(frame, eram_frame);
    return ones;
}

void PGMIO_PR_BITS::zero_frames_by_set(PGMIO_PR_BV_LIST& list, const PGMIO_PR_FRAME_SET& set,
                                       bool zero_members) const {
    for (size_t n = 0; n < list.size(); ++n) {
        if (set.contains(static_cast<uint32_t>(n)) != zero_members) continue;
        const uint64_t num_bits = list[n]->get_bit_size();
        PGMIO_PR_BITS_REQUIRE(num_bits % 8 == 0, "num_bits % 8 == 0");
        if (num_bits != 0) std::memset(list[n]->get_base_address(), 0, num_bits / 8);
    }
}

void PGMIO_PR_BITS::clear_block_ram_column_frames(PGMIO_PR_BV_LIST& list) const {
    PGMIO_PR_BITS_REQUIRE(m_eram_frame_sets != nullptr, "m_eram_frame_sets != 0");
    zero_frames_by_set(list, m_eram_frame_sets->block_ram_column_frames, true);
}

void PGMIO_PR_BITS::keep_block_ram_frames(PGMIO_PR_BV_LIST& list) const {
    PGMIO_PR_BITS_REQUIRE(m_eram_frame_sets != nullptr, "m_eram_frame_sets != 0");
    zero_frames_by_set(list, m_eram_frame_sets->block_ram_frames, false);
}

void PGMIO_PR_BITS::keep_block_ram_column_frames(PGMIO_PR_BV_LIST& list) const {
    PGMIO_PR_BITS_REQUIRE(m_eram_frame_sets != nullptr, "m_eram_frame_sets != 0");
    zero_frames_by_set(list, m_eram_frame_sets->block_ram_column_frames, false);
}

// ------------------------------------------------------------ combining

void PGMIO_PR_BITS::combine_frame_lists(const PGMIO_PR_BV_LIST* bv_sof_list, const PGMIO_PR_BV_LIST* bv_mask_list,
                                        uint32_t inst_type) {
    PGMIO_PR_BITS_REQUIRE((bv_sof_list != nullptr) && (bv_mask_list != nullptr),
                      "(bv_sof_list != 0) && (bv_mask_list != 0)");
    PGMIO_PR_BITS_REQUIRE(bv_sof_list->size() == bv_mask_list->size(), "bv_sof_list->size() == bv_mask_list->size()");
    PGMIO_PR_BITS_REQUIRE(m_tmp_bv_list.empty() && m_frame_vec.empty(), "m_tmp_bv_list.empty() && m_frame_vec.empty()");
    for (size_t n = 0; n < bv_sof_list->size(); ++n) {
        const PGMIO_BIT_VECTOR* bv_sof = (*bv_sof_list)[n];
        const PGMIO_BIT_VECTOR* bv_mask = (*bv_mask_list)[n];
        const PGMIO_BIT_VECTOR_TYPE type_list = bv_sof->get_type();
        const PGMIO_BIT_VECTOR_TYPE type_mask = bv_mask->get_type();
        PGMIO_PR_BITS_REQUIRE(type_list == type_mask, "type_list == type_mask");
        PGMIO_PR_BITS_REQUIRE(type_list == PGMIO_CORE_FRAME, "type_list == PGMIO_CORE_FRAME");
        PGMIO_PR_BITS_REQUIRE(bv_sof->get_bit_size() == bv_mask->get_bit_size(),
                          "bv_sof->get_bit_size() == bv_mask->get_bit_size()");
        PGMIO_BIT_VECTOR* combined = take_pass_frame(bv_sof->get_bit_size());
        m_tmp_bv_list.push_back(combined);
        if (inst_type == INST_SCRUB) {
            // A SCRUB replaces a frame whole, so every combined frame holds
            // its content frame: the frames the mask selects are written,
            // and a frame the LUTRAM rule pulls into a region is rewritten
            // with its own content rather than cleared.
            const uint64_t n_bytes = (bv_sof->get_bit_size() + 7) / 8;
            if (n_bytes != 0) std::memcpy(combined->get_base_address(), bv_sof->get_base_address(), n_bytes);
            if (!is_neutral_frame(bv_mask, INST_OR)) m_frame_vec.push_back(static_cast<uint32_t>(n));
        } else {
            combine_frames(bv_sof, bv_mask, combined, inst_type);
        }
    }
}

void PGMIO_PR_BITS::combine_frames(const PGMIO_BIT_VECTOR* bv_sof, const PGMIO_BIT_VECTOR* bv_mask,
                                   PGMIO_BIT_VECTOR* result, uint32_t inst_type) const {
    PGMIO_PR_BITS_REQUIRE(inst_type != INST_SCRUB, "and_or != INST_SCRUB");
    const uint64_t num_bits = bv_sof->get_bit_size();
    PGMIO_PR_BITS_REQUIRE((num_bits == bv_mask->get_bit_size()) && (num_bits == result->get_bit_size()),
                      "(num_bits == bv_mask->get_bit_size()) && (num_bits == new_bv->get_bit_size())");
    PGMIO_PR_BITS_REQUIRE(num_bits % 8 == 0, "num_bits % 8 == 0");
    const size_t n = static_cast<size_t>(num_bits / 8);
    if (inst_type == INST_AND)
        pgmio_pr_ops::not_bytes(result->get_base_address(), bv_mask->get_base_address(), n);
    else
        pgmio_pr_ops::and_bytes(result->get_base_address(), bv_sof->get_base_address(), bv_mask->get_base_address(),
                                n);
}

// ------------------------------------------------------------- emitting

bool PGMIO_PR_BITS::is_neutral_frame(const PGMIO_BIT_VECTOR* frame, uint32_t inst_type) const {
    PGMIO_PR_BITS_REQUIRE(inst_type != INST_SCRUB, "and_or != INST_SCRUB");
    const PGMIO_BIT_VECTOR_TYPE type_bv = frame->get_type();
    PGMIO_PR_BITS_REQUIRE((type_bv == PGMIO_CORE_FRAME) || (type_bv == PGMIO_CORE_D4_FRAME),
                      "(type_bv == PGMIO_CORE_FRAME) || (type_bv == PGMIO_CORE_D4_FRAME)");
    uint64_t begin = 0;
    uint64_t end = 0;
    get_frame_data_bytes(frame, begin, end);
    return pgmio_pr_ops::all_bytes_are(frame->get_base_address() + begin, static_cast<size_t>(end - begin),
                                       inst_type == INST_AND ? 0xFF : 0x00);
}

bool PGMIO_PR_BITS::frame_needs_writing(const PGMIO_BIT_VECTOR* frame, uint32_t inst_type,
                                        const std::vector<uint32_t>& frame_vec, uint32_t frame_number) const {
    if (inst_type == INST_SCRUB || m_pr_use_base)
        return std::binary_search(frame_vec.begin(), frame_vec.end(), frame_number);
    return !is_neutral_frame(frame, inst_type);
}

void PGMIO_PR_BITS::emit_frame_instructions(const PGMIO_PR_BV_LIST& bv_list, const std::vector<uint32_t>& frame_vec,
                                            uint32_t inst_type) {
    PGMIO_PR_BITS_REQUIRE(!m_fbgen_flow, "!m_fbgen_flow");
    PGMIO_PR_BITS_REQUIRE(frame_vec.empty() || (inst_type == INST_SCRUB), "frame_vec.empty() || (inst_type == INST_SCRUB)");
    PGMIO_PR_BITS_REQUIRE(m_eram_frame_sets != nullptr, "m_eram_frame_sets != 0");
    const PGMIO_PR_FRAME_SET& lutram = m_eram_frame_sets->lutram_frames;

    // The write test once per frame: regions look at frames more than once.
    const size_t count = bv_list.size();
    std::vector<bool> needs(count, false);
    size_t last = count;
    for (size_t n = 0; n < count; ++n) {
        needs[n] = frame_needs_writing(bv_list[n], inst_type, frame_vec, static_cast<uint32_t>(n));
        if (needs[n]) last = n;
    }
    if (last == count) return;  // nothing to write: not even the address reset

    // Only the first pass of a plain bitstream carries the PR id; compressed
    // and encrypted bitstreams carry it in their header.
    if (m_prpof_id != 0 && !m_use_compression && !m_use_encryption) {
        add_clear_and_assert_ar_with_prpof_id();
        m_prpof_id = 0;
    } else {
        add_clear_and_assert_ar();
    }

    // e: first frame of the region; s: frames to skip to reach it (from frame
    // 0 after the reset, then from the last frame written).
    size_t e = 0;
    uint32_t s = 0;
    for (;;) {
        for (;;) {
            PGMIO_PR_BITS_REQUIRE(e < count, "bv_list_iter != bv_list.end()");
            if (needs[e]) break;
            ++e;
            ++s;
        }
        // The region: needed frames, and frames that follow a LUTRAM frame
        // closely (the device must not skip right after one).
        size_t n = 0;
        for (size_t j = e; j < count; ++j) {
            if (!needs[j]) {
                PGMIO_PR_BITS_REQUIRE(n != 0, "sub_region_size != 0");
                if (m_pr_allow_skips_within_lutrams) break;
                const bool joins = lutram.contains(static_cast<uint32_t>(j - 1)) ||
                                   (n > 1 && lutram.contains(static_cast<uint32_t>(j - 2)));
                if (!joins) break;
            }
            ++n;
        }
        if (s > 0) {
            // A region starting inside a LUTRAM run starts at the run's
            // start. A run reaching back to frame 0 leaves nothing to skip:
            // the address register is at frame 0 after the reset.
            if (!m_pr_allow_skips_within_lutrams && lutram.contains(static_cast<uint32_t>(e))) {
                uint32_t o = 0;
                while (o < s && lutram.contains(static_cast<uint32_t>(e - o - 1))) ++o;
                e -= o;
                n += o;
                s -= o;
            }
            if (s > 0) emit_region_skip(s, static_cast<uint32_t>(e));
        }
        add_load_first();
        for (size_t k = 0; k < n; ++k) {
            uint32_t frame_size_class = PR_FRAME_REG;
            if (n == 1)
                frame_size_class = PR_FRAME_SINGLE;
            else if (k == 0)
                frame_size_class = PR_FRAME_FIRST;
            else if (k == n - 1)
                frame_size_class = PR_FRAME_LAST;
            add_cram_data_instruction(bv_list[e + k], frame_size_class, inst_type, static_cast<uint32_t>(e + k));
            if (m_construction_failed) return;
        }
        add_write_last();
        if (e + n - 1 >= last) break;
        e += n;
        s = 1;
    }
}

void PGMIO_PR_BITS::emit_region_skip(uint32_t amount, uint32_t target_frame) {
    if (!m_pr_dont_apply_skip_ar_workaround && m_eram_frame_sets->post_ram_frames.contains(target_frame)) {
        // The address register needs to come back from beyond a frame after
        // RAM contents.
        const auto additional = static_cast<uint32_t>(m_pr_skip_ar_workaround_additional_skip);
        add_skip(amount + additional, SKIP_DIR_RIGHT);
        add_skip(additional, SKIP_DIR_LEFT);
        pgmio_trace(2, "Performed skip_ar workaround on target frame=%d", target_frame);
    } else {
        add_skip(amount, SKIP_DIR_RIGHT);
    }
}

void PGMIO_PR_BITS::emit_named_pass(const char* names, const PGMIO_PR_FRAME_LIST& list,
                                    const PGMIO_PR_FRAME_LIST* mask_list, uint32_t inst_type) {
    if (m_construction_failed) return;  // a refused frame ends the generation
    if (pgmio_debug_enabled(2)) {
        static const char* const k_type_names[] = {"AND", "AND_NOT", "OR", "SCRUB"};
        pgmio_trace(2, "PR pass %s %s", inst_type <= INST_SCRUB ? k_type_names[inst_type] : "?", names);
    }
    emit_pass(list, mask_list, inst_type);
}

void PGMIO_PR_BITS::emit_pass(const PGMIO_PR_FRAME_LIST& list, const PGMIO_PR_FRAME_LIST* mask_list,
                              uint32_t inst_type) {
    if (mask_list != nullptr) {
        combine_frame_lists(&list.m_bv_list, &mask_list->m_bv_list, inst_type);
        emit_frame_instructions(m_tmp_bv_list, m_frame_vec, inst_type);
    } else {
        emit_frame_instructions(list.m_bv_list, std::vector<uint32_t>(), inst_type);
    }
    // The combined frames serve the next pass again.
    m_pass_frames.m_bv_list.insert(m_pass_frames.m_bv_list.end(), m_tmp_bv_list.begin(), m_tmp_bv_list.end());
    m_tmp_bv_list.clear();
    m_frame_vec.clear();
}

PGMIO_BIT_VECTOR* PGMIO_PR_BITS::take_pass_frame(uint64_t n_bits) {
    PGMIO_PR_BV_LIST& pool = m_pass_frames.m_bv_list;
    while (!pool.empty() && pool.front()->get_bit_size() != n_bits) {
        delete pool.front();
        pool.pop_front();
    }
    if (pool.empty()) return new PGMIO_BIT_VECTOR(n_bits, false, PGMIO_CORE_FRAME);
    // Every byte of a reused frame is overwritten by the combination.
    PGMIO_BIT_VECTOR* frame = pool.front();
    pool.pop_front();
    return frame;
}
