// The generator flow of the PR bitstream generator PGMIO_PR_BITS: the entry
// that picks the element's flow, the fixed sequence of stages that move the
// device from the previous persona to the new one (freeze, LUTRAM, V27,
// CRAM clear and set, embedded-RAM scrub, unfreeze), the preparation of the
// derived mask arrays in one pass over 64-bit words, one stage's frames
// through the frame generator `bitgen` (regular frames, D4 frames, the
// EDCRC words carried from a set stage's EDCRC pass to its write pass), the
// lead and tail clearing of the frames and the care-frame numbers. Which
// frames a stage writes and with which instructions is
// pgmio_pr_bits_emit.cpp.
//
// Callers: the PR command flows call generate_pr_bitstream; everything else
// runs inside it. Problems of the user's PMSF (a missing or wrong-sized
// buffer, an illegal PR id, an unreadable or wrong-sized base image) post a
// catalog message and answer false; broken invariants of our own lists and
// of the frame generator are internal errors.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitgen/bitgen.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_frame_ops.h"
#include "pgmio_pr_inst.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_owned_push.h"

namespace {

// The first word of the sync instructions' bodies: no PR id may take it.
constexpr uint32_t k_sync_word = 0x6A6A6A6Au;

// Stage ids (m_current_pr_stage): 15 before the first stage.
enum FBGEN_STAGE : int32_t {
    // The ids label stages; they are neither the run order nor the number that is_pr_stage_enabled
    // compares, which run_fbgen_stages counts separately. Without m_pr_revert_prev_flow, for
    // example, id 5 (STAGE_SET_V27_UP) comes straight after id 2 (STAGE_CLEAR_V27_DOWN).
    STAGE_FREEZE = 0,
    STAGE_CLEAR_R_RAM = 1,
    STAGE_CLEAR_V27_DOWN = 2,
    STAGE_SET_V27_DOWN = 3,
    STAGE_CLEAR_V27_UP = 4,
    STAGE_SET_V27_UP = 5,
    STAGE_SET_V27 = 6,
    STAGE_CLEAR_CRAM = 7,
    STAGE_SET_CRAM = 8,
    // Runs the same two passes over the same arrays as STAGE_SET_CRAM. The id itself makes the
    // difference: create_stage_bitstream_with_fbgen compares against it and leaves the EDCRC
    // calculation off.
    STAGE_SET_CRAM_WITHOUT_EDCRC = 9,
    STAGE_SCRUB_ERAM = 10,
    STAGE_CLEAR_R_RAM_PRE = 11,
    STAGE_SET_R_RAM = 12,
    STAGE_UNFREEZE_NON_RAM = 13,
    STAGE_UNFREEZE_RAM = 14,
    // The freeze-only bitstream is generated under this id too, because it calls
    // create_stage_bitstream_with_fbgen without going through run_fbgen_stages.
    STAGE_NONE = 15,
};

// Accepts null, giving 0, so optional arrays can be handed to a trace without a test. It walks the
// whole array, which is why callers ask for it under the debug setting.
uint64_t ones_in(const std::vector<uint8_t>* array) {
    return array == nullptr ? 0 : pgmio_count_one_bits(array->data(), array->size());
}

// Puts a member back when a generation ends, however it ends.
template <class T>
class RESTORE {
public:
    // The value is copied at construction, so the guard has to be declared before the member is
    // changed; a guard declared afterwards would put the changed value back.
    explicit RESTORE(T& member) : m_member(member), m_saved(member) {}
    ~RESTORE() { m_member = m_saved; }
    // A copy would write the saved value back a second time, possibly after someone had set the
    // member anew.
    RESTORE(const RESTORE&) = delete;
    RESTORE& operator=(const RESTORE&) = delete;

private:
    // Held by reference: the member must outlive the guard. Here the guards are locals in narrow
    // blocks and the members belong to the object being run.
    T& m_member;
    T m_saved;
};

}  // namespace

// ------------------------------------------------------------ entry

bool PGMIO_PR_BITS::generate_pr_bitstream() {
    if (!check_construction_status()) return false;
    return m_fbgen_flow ? create_pr_bitstream_with_fbgen() : create_pr_bitstream();
}

// Decides by number whether a stage runs. With both settings 0 there is no filter. A non-zero
// m_upto_pr_stage takes precedence over m_pr_stage: with m_pr_stage 5 and m_upto_pr_stage 3,
// stages 1 to 3 run and 5 does not. With m_pr_stage 5 alone, just stage 5 runs.
bool PGMIO_PR_BITS::is_pr_stage_enabled(int32_t stage_number) const {
    if (m_pr_stage == 0 && m_upto_pr_stage == 0) return true;
    if (m_upto_pr_stage != 0) return stage_number >= 1 && stage_number <= m_upto_pr_stage;
    return stage_number == m_pr_stage;
}

// Hands out the generator's settings by pointer, so callers change them in place before they call
// generate. A null generator or null settings is an internal error, which spares the callers a
// check.
FBGEN_SETTINGS* PGMIO_PR_BITS::fbgen_settings() const {
    PGMIO_PR_BITS_REQUIRE(m_fbgen != nullptr, "m_fbgen != 0");
    FBGEN_SETTINGS* settings = m_fbgen->get_settings();
    PGMIO_PR_BITS_REQUIRE(settings != nullptr, "fbgen_settings != 0");
    return settings;
}

// The lists hold raw pointers that they own. Clearing after the deletes keeps a second call
// harmless and leaves no dangling pointer behind; an empty list is fine.
void PGMIO_PR_BITS::free_frames(PGMIO_PR_BV_LIST& list) {
    for (PGMIO_BIT_VECTOR* frame : list) delete frame;
    list.clear();
}

// ------------------------------------------------------------ top level

bool PGMIO_PR_BITS::create_pr_bitstream_with_fbgen() {
    PGMIO_PR_BITS_REQUIRE(m_fbgen_flow, "m_fbgen_flow");
    PGMIO_PR_BITS_REQUIRE(!m_use_scrub, "!m_use_scrub");
    if (!check_construction_status()) return false;
    // Has to come before any frames are made: the EDCRC calculation depends on this id, so a
    // STAGE_SET_CRAM_WITHOUT_EDCRC left by an earlier, filtered run would switch it off for the
    // freeze-only bitstream.
    m_current_pr_stage = STAGE_NONE;

    // An id equal to the sync word would make the stream's sync instructions
    // ambiguous; so would such a word among the list's ids.
    bool illegal_id = m_prpof_id == k_sync_word;
    // The list is looked at when its first word is not 0. Ids are then taken from the even
    // positions starting at 2, so a list of 6 words is tested at indices 2 and 4; the words at odd
    // positions may equal the sync word without being refused.
    if (!m_prpof_id_data.empty() && m_prpof_id_data.front() != 0) {
        for (size_t i = 2; i < m_prpof_id_data.size(); i += 2)
            if (m_prpof_id_data[i] == k_sync_word) illegal_id = true;
    }
    if (illegal_id) {
        pgmio_post(pgmio_msg_e_illegal_prpof_id());
        return false;
    }
    // Must run before the preparation. A buffer of the wrong size is reported to the user here,
    // while the same mismatch inside prepare_masks_with_fbgen would end as an internal error.
    if (!check_fbgen_flow_buffers()) return false;
    if (!prepare_masks_with_fbgen()) return false;

    // The results of prepare_masks_with_fbgen that the stages rely on. m_v27_down_mask_array and
    // m_initialized_eram_mask_array are not required here, since some settings leave them null.
    PGMIO_PR_BITS_REQUIRE(m_original_sof_cram_array != nullptr, "m_original_sof_cram_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_original_sof_eram_array != nullptr, "m_original_sof_eram_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_change_mask_array != nullptr, "m_change_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_programming_change_mask_array != nullptr, "m_programming_change_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_programming_clear_mask_array != nullptr, "m_programming_clear_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_programming_sof_cram_array != nullptr, "m_programming_sof_cram_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_non_m20k_freeze_mask_array != nullptr, "m_non_m20k_freeze_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_m20k_freeze_mask_array != nullptr, "m_m20k_freeze_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_non_ram_freeze_mask_array != nullptr, "m_non_ram_freeze_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_ram_freeze_mask_array != nullptr, "m_ram_freeze_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_freeze_mask_array != nullptr, "m_freeze_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_lutram_mask_array != nullptr, "m_lutram_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_lutram_prev_mask_array != nullptr, "m_lutram_prev_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_eram_mask_array != nullptr, "m_eram_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_v27_mask_array != nullptr, "m_v27_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(!m_pr_use_base || m_pr_base_sof_cram_array != nullptr, "m_pr_base_sof_cram_array != 0");

    // The scrub mask; a mask without a 1 bit leaves the embedded RAM alone.
    const std::vector<uint8_t>* scrub_mask =
        m_pr_only_initialize_block_rams_with_content ? m_initialized_eram_mask_array : m_eram_mask_array;
    PGMIO_PR_BITS_REQUIRE(scrub_mask != nullptr, "scrub_mask != 0");
    // Clearing the member also changes the numbering in run_fbgen_stages, as the scrub then takes
    // no number. With freeze and LUTRAM stages and m_pr_revert_prev_flow off, number 9 is the
    // scrub when there are contents to write, and otherwise the clearing of R_RAM_PRE.
    if (pgmio_pr_ops::all_bytes_are(scrub_mask->data(), scrub_mask->size(), 0)) m_write_block_memory_contents = false;
    // 6 and 9 are the scrub's numbers when both the freeze and the LUTRAM stages take part: c is 2
    // in run_fbgen_stages, the last number before the scrub is 2 + 3 = 5 or 2 + 6 = 8, and the
    // scrub takes the next one. A stage added or removed ahead of the scrub changes these values.
    const bool ram_contents =
        m_write_block_memory_contents && is_pr_stage_enabled(m_pr_revert_prev_flow ? 6 : 9);

    // The freeze mask serves as the data itself, hence no mask argument. This path does not ask
    // is_pr_stage_enabled whether to write the frames, and it adds no CRAM config done before the
    // tail.
    if (m_gen_freeze_mask_pr_bitstream && !m_pr_use_base) {
        pgmio_trace(2, "Generating special PR bitstream for freeze mask only.");
        add_header(ram_contents, false);
        if (!create_stage_bitstream_with_fbgen(m_freeze_mask_array, nullptr, INST_OR, 0, false, "")) return false;
        add_tail_with_dynamic_pad(false);
        return true;
    }

    // With a base image run_fbgen_stages never scrubs the embedded RAM, so the RAM contents
    // argument is forced to false.
    add_header(m_pr_use_base ? false : ram_contents, false);
    // With a base image the output has two header and tail pairs. The first holds no stage, just
    // the CRAM config done; the stages follow the second header.
    if (m_pr_use_base) {
        add_cram_config_done();
        add_tail_with_dynamic_pad(true);
        add_header(false, true);
    }
    if (!run_fbgen_stages()) return false;
    add_cram_config_done();
    // Without a base image the scrub stage adds its own ERAM config done. With one, the scrub is
    // skipped, so the ERAM config done is added here instead.
    if (m_pr_use_base) add_eram_config_done();
    add_tail_with_dynamic_pad(false);
    return true;
}

// The stages in their order. A stage number is consumed by every stage
// whose flow, F and L conditions hold, whether the stage filter or the base
// image then skips it.
bool PGMIO_PR_BITS::run_fbgen_stages() {
    // The two switches drop whole groups: no_freeze the freeze and both unfreeze stages, no_lutram
    // the two R_RAM clears and the closing R_RAM set. prepare_masks_with_fbgen reads the same
    // settings to decide whether the change mask leaves those bits out, so both places must agree.
    // Otherwise bits would be written by two stages or by none.
    const bool no_freeze = m_pr_dont_freeze_blocks;
    const bool no_lutram = m_pr_dont_multipass_lutrams;
    // The data for the writes made while LUTRAM bits are held back: the new persona with the
    // freeze bits at 1 and the LUTRAM bits at 0. The INST_AND stages pass it too, but there just
    // its size counts, because their frames come from the mask.
    const std::vector<uint8_t>* psof = m_programming_sof_cram_array;

    // Runs one stage (both passes of a set stage) when it is enabled.
    const auto stage = [&](int32_t id, int32_t number, const char* trace, const char* name,
                           const std::vector<uint8_t>* sof, const std::vector<uint8_t>* mask,
                           uint32_t inst_type) -> bool {
        // A stage that is filtered out counts as success, so the sequence goes on; false is kept
        // for a real failure, which ends the run. The name is a fixed label for dumps and does not
        // follow the counted number: without the freeze stage, "stage3_clear_V27_down" runs as
        // number 2.
        if (!is_pr_stage_enabled(number)) return true;
        // Must be set before the frames are made, because the stage function reads it to choose
        // whether EDCRC words are calculated.
        m_current_pr_stage = id;
        pgmio_trace(2, "create_pr_bitstream_with_fbgen: %s", trace);
        return create_stage_bitstream_with_fbgen(sof, mask, inst_type, 0, false, name);
    };
    const auto set_stage = [&](int32_t id, int32_t number, const char* trace, const char* name) -> bool {
        if (!is_pr_stage_enabled(number)) return true;
        m_current_pr_stage = id;
        pgmio_trace(2, "create_pr_bitstream_with_fbgen: %s", trace);
        // Pass 1 writes nothing: it makes D4 frames from the persona under the full change mask
        // and keeps their EDCRC words. Pass 2 makes the frames of the reduced programming data and
        // puts the kept words into them. The passes cannot be swapped or run alone, since pass 2
        // requires the list that pass 1 fills.
        return create_stage_bitstream_with_fbgen(m_original_sof_cram_array, m_change_mask_array, INST_OR, 1, false,
                                                 name) &&
               create_stage_bitstream_with_fbgen(psof, m_programming_change_mask_array, INST_OR, 2, false, name);
    };

    // c is the last number used by the opening stages: 2 with freeze and LUTRAM, 1 with one of
    // them, 0 with neither. The first V27 stage is therefore number 3, 2 or 1.
    int32_t c = 0;
    if (!no_freeze) {
        // There is no mask because the freeze mask is its own data: its 1 bits are set and the
        // other bits stay as they are.
        if (!stage(STAGE_FREEZE, 1, "Freeze", "stage1_freeze", m_freeze_mask_array, nullptr, INST_OR)) return false;
        c = 1;
    }
    if (!no_lutram) {
        ++c;
        if (!stage(STAGE_CLEAR_R_RAM, c, "Clear R_RAM", "stage2_clear_R_RAM", psof, m_lutram_mask_array, INST_AND))
            return false;
    }
    int32_t e = 0;
    // This branch gives the V27 bits their final values apart from the CRAM stages. Up bits are
    // all set, then cleared where the persona has 0; down bits are all cleared, then set where the
    // programming data has 1. That is why the programming change mask leaves the V27 bits out in
    // this flow; with them in, the CRAM stages in between would undo the temporary state.
    if (!m_pr_revert_prev_flow) {
        if (!stage(STAGE_CLEAR_V27_DOWN, c + 1, "Clear V27 down", "stage3_clear_V27_down", psof,
                   m_v27_down_mask_array, INST_AND))
            return false;
        if (!stage(STAGE_SET_V27_UP, c + 2, "Set V27 up", "stage4_set_V27_up", m_v27_up_mask_array, nullptr, INST_OR))
            return false;
        if (!m_pr_use_base && !stage(STAGE_CLEAR_CRAM, c + 3, "Clear CRAM", "stage5_clear_CRAM_DT_V27", psof,
                                     m_programming_change_mask_array, INST_AND))
            return false;
        if (!set_stage(STAGE_SET_CRAM_WITHOUT_EDCRC, c + 4, "Set CRAM without EDCRC",
                       "stage6_set_CRAM_without_EDCRC_DT_V27"))
            return false;
        // The clear mask holds just the up bits that the persona has at 0, so the ones it wants at
        // 1 stay set from the earlier stage.
        if (!stage(STAGE_CLEAR_V27_UP, c + 5, "Clear V27 up", "stage7_clear_V27_up", psof, m_v27_up_clear_mask_array,
                   INST_AND))
            return false;
        if (!stage(STAGE_SET_V27_DOWN, c + 6, "Set V27 down", "stage8_set_V27_down", psof, m_v27_down_mask_array,
                   INST_OR))
            return false;
        // e is the last number given out so far, whichever branch ran. With c = 2 it is 8 here and
        // 5 in the other branch, and the stages below count on from it.
        e = c + 6;
    } else {
        // Here the V27 bits are set once and have no stage of their own to bring them back. The
        // CRAM stages do it instead, as the change mask keeps the V27 bits in this flow.
        if (!stage(STAGE_SET_V27, c + 1, "Set V27", "stage3_set_V27", m_v27_mask_array, nullptr, INST_OR))
            return false;
        // Uses the clear mask rather than the change mask: a V27 bit that the persona has at 1 was
        // set by the stage before and must not drop to 0 in between.
        if (!m_pr_use_base && !stage(STAGE_CLEAR_CRAM, c + 2, "Clear CRAM", "stage4_clear_CRAM", psof,
                                     m_programming_clear_mask_array, INST_AND))
            return false;
        if (!set_stage(STAGE_SET_CRAM_WITHOUT_EDCRC, c + 3, "Set CRAM without EDCRC", "stage5_set_CRAM_without_EDCRC"))
            return false;
        e = c + 3;
    }
    if (m_write_block_memory_contents) {
        ++e;
        if (!m_pr_use_base && is_pr_stage_enabled(e)) {
            m_current_pr_stage = STAGE_SCRUB_ERAM;
            pgmio_trace(2, "create_pr_bitstream_with_fbgen: Scrub ERAM");
            // A CRAM config done goes out ahead of the embedded-RAM frames and an ERAM config done
            // after them. The stages below write CRAM frames again, and the caller adds another
            // CRAM config done for those.
            add_cram_config_done();
            const std::vector<uint8_t>* scrub_mask =
                m_pr_only_initialize_block_rams_with_content ? m_initialized_eram_mask_array : m_eram_mask_array;
            // The mask chooses frames, not bits: a frame with at least one 1 in the mask is taken
            // with the persona's RAM data unmasked, so contents next to the marked bits in that
            // frame come from the persona as well.
            if (!create_stage_bitstream_with_fbgen(m_original_sof_eram_array, scrub_mask, INST_SCRUB, 0, true,
                                                   "stage9_scrub_ERAM"))
                return false;
            add_eram_config_done();
        }
    }
    if (!no_lutram) {
        ++e;
        if (!stage(STAGE_CLEAR_R_RAM_PRE, e, "Clear R_RAM_PRE", "stage10_clear_R_RAM_PRE", psof,
                   m_lutram_prev_mask_array, INST_AND))
            return false;
    }
    // The two masks together cover all the bits that the freeze stage set, so none stays frozen
    // when both stages run. Non-RAM blocks are released before RAM blocks.
    if (!no_freeze) {
        if (!stage(STAGE_UNFREEZE_NON_RAM, e + 1, "Unfreeze non-RAM", "stage11_unfreeze_non_RAM", psof,
                   m_non_ram_freeze_mask_array, INST_AND))
            return false;
        if (!stage(STAGE_UNFREEZE_RAM, e + 2, "Unfreeze RAM", "stage12_unfreeze_RAM", psof, m_ram_freeze_mask_array,
                   INST_AND))
            return false;
        e += 2;
    }
    // Repeats the earlier set with the same data and mask, but under an id that has the EDCRC
    // calculation on. With all groups present e is 12 by now, which makes this number 13 and the
    // R_RAM set number 14.
    if (!set_stage(STAGE_SET_CRAM, e + 1, "Set CRAM", "stage13_set_CRAM")) return false;
    // Takes the persona's own array, because the programming array has the LUTRAM bits at 0 and
    // would set nothing under this mask.
    if (!no_lutram && !stage(STAGE_SET_R_RAM, e + 2, "Set R_RAM and R_RAM_PRE", "stage14_set_R_RAM_and_R_RAM_PRE",
                             m_original_sof_cram_array, m_lutram_prev_mask_array, INST_OR))
        return false;
    return true;
}

// ------------------------------------------------------------ the PMSF's buffers

// Every buffer the generator flow reads from the PR mask, before any of it
// is used: present unless a setting replaces it, and of the image's CRAM or
// ERAM byte size. The image's areas must be whole bytes. The initialised-RAM
// buffer is read only when the scrub takes it.
bool PGMIO_PR_BITS::check_fbgen_flow_buffers() {
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    PGMIO_PR_BITS_REQUIRE(image != nullptr, "bitfield != NULL");
    // An element without a PR mask is allowed here: the entries below then become null, and that
    // matters just for buffers that are read and not supplied by a setting.
    const PGMIO_PR_MASK* mask = m_element->get_pr_mask();
    // The setting names a single mask type, so at most one key matches. m_pr_inject, by contrast,
    // stands in for both the change mask and the freeze mask.
    const auto replaced = [this](const char* key) { return m_inject_std_mask_type == key; };
    struct BUFFER {
        const std::vector<uint8_t>* data;
        bool read;      // the flow reads it
        bool supplied;  // a setting replaces it
        bool eram;      // ERAM-sized
    };
    // The same condition decides in prepare_masks_with_fbgen whether the down mask is fetched.
    // Change both together, or a mask is fetched unchecked or demanded without being used.
    const bool fetch_bidir_low = !m_pr_revert_prev_flow || m_use_new_v27_mask;
    // One row for each mask fetched through the table in prepare_masks_with_fbgen. A mask added
    // there needs a row here, so that a missing or wrong-sized buffer is answered with a message
    // before the size requirements there are reached.
    const BUFFER buffers[] = {
        {mask != nullptr && mask->has_mask_buffer() ? mask->get_mask_buffer_ptr() : nullptr, true,
         m_pr_inject || replaced("mask"), false},
        {mask != nullptr && mask->has_freeze_high_buffer() ? mask->get_freeze_high_buffer_ptr() : nullptr, true,
         m_pr_inject || replaced("freeze"), false},
        {mask != nullptr ? mask->get_freeze_ram_high_buffer_ptr() : nullptr, true, replaced("freeze_ram"), false},
        {mask != nullptr ? mask->get_lutram_high_buffer_ptr() : nullptr, true, replaced("lutram"), false},
        {mask != nullptr ? mask->get_lutram_prev_high_buffer_ptr() : nullptr, true, replaced("lutram_prev"), false},
        {mask != nullptr ? mask->get_eram_mask_buffer_ptr() : nullptr, true, replaced("eram"), true},
        {mask != nullptr ? mask->get_initialized_block_ram_ptr() : nullptr,
         m_pr_only_initialize_block_rams_with_content, replaced("init_ram"), true},
        {mask != nullptr ? mask->get_bidir_low_buffer_ptr() : nullptr, fetch_bidir_low, replaced("bidir_low"), false},
        {mask != nullptr ? mask->get_bidir_high_buffer_ptr() : nullptr, true, replaced("bidir_high"), false},
    };
    // Presence is settled for the whole table first, because the size loop below dereferences the
    // data pointers of the same rows.
    for (const BUFFER& b : buffers) {
        if (b.read && !b.supplied && b.data == nullptr) {
            pgmio_post(pgmio_msg_e_pr_mask_unfound());
            return false;
        }
    }
    const uint64_t cram_bits = image->get_qword_bit_size();
    const uint64_t eram_bits = image->get_eram_bit_size();
    // Checked before the division by 8, which would round down: an area of 12 bits would otherwise
    // accept a buffer of 1 byte.
    bool sizes_fit = cram_bits % 8 == 0 && eram_bits % 8 == 0;
    for (const BUFFER& b : buffers) {
        // Supplied buffers are passed over, since the flow does not take them from the PMSF.
        // Several mismatches still give one message.
        if (b.read && !b.supplied && b.data->size() != (b.eram ? eram_bits : cram_bits) / 8) sizes_fit = false;
    }
    if (!sizes_fit) {
        pgmio_post(pgmio_msg_e_mismatch_on_input_data_size("PMSF"));
        return false;
    }
    return true;
}

// ------------------------------------------------------------ mask preparation

bool PGMIO_PR_BITS::prepare_masks_with_fbgen() {
    PGMIO_PR_BITS_REQUIRE(m_fbgen_flow, "m_fbgen_flow");
    PGMIO_PR_BITS_REQUIRE(m_fbgen != nullptr, "m_fbgen != 0");
    PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
    // The arrays below are allocated with plain new and stored in raw members, so a second
    // preparation over filled members would lose the first set. They must be null on entry.
    PGMIO_PR_BITS_REQUIRE(m_original_sof_cram_array == nullptr, "m_original_sof_cram_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_original_sof_eram_array == nullptr, "m_original_sof_eram_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_programming_sof_cram_array == nullptr, "m_programming_sof_cram_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_programming_clear_mask_array == nullptr, "m_programming_clear_mask_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_programming_change_mask_array == nullptr, "m_programming_change_mask_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_change_mask_array == nullptr, "m_change_mask_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_non_ram_freeze_mask_array == nullptr, "m_non_ram_freeze_mask_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_ram_freeze_mask_array == nullptr, "m_ram_freeze_mask_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_freeze_mask_array == nullptr, "m_freeze_mask_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_v27_mask_array == nullptr, "m_v27_mask_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_v27_up_clear_mask_array == nullptr, "m_v27_up_clear_mask_array == 0");
    PGMIO_PR_BITS_REQUIRE(m_pr_base_sof_cram_array == nullptr, "m_pr_base_sof_cram_array == 0");

    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    PGMIO_PR_BITS_REQUIRE(image != nullptr, "bitfield != NULL");
    PGMIO_PR_BITS_REQUIRE(image->get_qword_bit_size() % 8 == 0, "(tmp_bitfield->get_bit_size() % 8) == 0");
    PGMIO_PR_BITS_REQUIRE(image->get_eram_bit_size() % 8 == 0, "(tmp_bitfield->get_eram_bit_size() % 8) == 0");
    const uint64_t cram_bytes = image->get_qword_bit_size() / 8;
    const uint64_t eram_bytes = image->get_eram_bit_size() / 8;
    const bool debug = pgmio_debug_enabled(2);

    // The new persona's areas.
    const uint8_t* cram = image->get_base_address();
    // The persona's data is copied, so the stages work on arrays of the object's own. An image
    // without a CRAM address counts as all zeros of the full size, which keeps the size
    // comparisons below valid; the embedded RAM is treated the same way.
    m_original_sof_cram_array =
        cram != nullptr ? new std::vector<uint8_t>(cram, cram + cram_bytes) : new std::vector<uint8_t>(cram_bytes, 0);
    const uint8_t* eram = image->get_eram_base_address();
    m_original_sof_eram_array =
        eram != nullptr ? new std::vector<uint8_t>(eram, eram + eram_bytes) : new std::vector<uint8_t>(eram_bytes, 0);
    pgmio_trace(2, "Original SOF has %d total CRAM bits", 8 * cram_bytes);
    pgmio_trace(2, "Original SOF has %d total ERAM bits", 8 * eram_bytes);
    // Counting reads both areas completely, so it is done just for the debug trace.
    if (debug) {
        pgmio_trace(2, "Number of 1s found in CRAM is %d", ones_in(m_original_sof_cram_array));
        pgmio_trace(2, "Number of 1s found in ERAM is %d", ones_in(m_original_sof_eram_array));
    }

    // The masks, in the order of their sources.
    struct FETCH {
        // A reference to the member pointer, so that the loop below stores straight into the
        // object through the table.
        const std::vector<uint8_t>*& member;
        const std::vector<uint8_t>* (PGMIO_PR_BITS::*getter)();
        const char* name;
        bool wanted;
    };
    // When the down mask is not fetched its member stays null, and the pass below takes the up
    // mask alone as the V27 mask.
    const bool fetch_bidir_low = !m_pr_revert_prev_flow || m_use_new_v27_mask;
    const FETCH fetches[] = {
        {m_change_mask_array, &PGMIO_PR_BITS::get_change_mask_array, "Change MASK", true},
        {m_non_m20k_freeze_mask_array, &PGMIO_PR_BITS::get_freeze_mask_array, "Non-M20K freeze MASK", true},
        {m_m20k_freeze_mask_array, &PGMIO_PR_BITS::get_freeze_ram_mask_array, "M20K freeze MASK", true},
        {m_lutram_mask_array, &PGMIO_PR_BITS::get_lutram_mask_array, "LUTRAM MASK", true},
        {m_lutram_prev_mask_array, &PGMIO_PR_BITS::get_lutram_prev_mask_array, "Previous LUTRAM MASK", true},
        {m_eram_mask_array, &PGMIO_PR_BITS::get_eram_mask_array, "ERAM MASK", true},
        {m_initialized_eram_mask_array, &PGMIO_PR_BITS::get_init_ram_mask_array, "Initialized RAM MASK",
         m_pr_only_initialize_block_rams_with_content},
        {m_v27_down_mask_array, &PGMIO_PR_BITS::get_bidir_low_mask_array, "V27 down MASK", fetch_bidir_low},
        {m_v27_up_mask_array, &PGMIO_PR_BITS::get_bidir_high_mask_array, "V27 up MASK", true},
    };
    // The fetch stops at the first failure. Members filled until then stay set, and the caller
    // gives up the generation.
    for (const FETCH& f : fetches) {
        if (!f.wanted) continue;
        f.member = (this->*f.getter)();
        if (f.member == nullptr) return false;  // an unreadable mask image: posted
        pgmio_trace(2, "%s has %d total bits", f.name, 8 * f.member->size());
        if (debug) pgmio_trace(2, "Number of 1s found in mask is %d", ones_in(f.member));
    }

    // Every CRAM array of the image's CRAM size, every ERAM array of its
    // ERAM size (the check above made sure of the PMSF's buffers; a mask
    // image was checked when read).
    struct SIZED {
        const std::vector<uint8_t>* array;
        const char* text;
    };
    const SIZED cram_arrays[] = {
        {m_change_mask_array, "m_original_sof_cram_array->size() == m_change_mask_array->size()"},
        {m_non_m20k_freeze_mask_array, "m_original_sof_cram_array->size() == m_non_m20k_freeze_mask_array->size()"},
        {m_m20k_freeze_mask_array, "m_original_sof_cram_array->size() == m_m20k_freeze_mask_array->size()"},
        {m_lutram_mask_array, "m_original_sof_cram_array->size() == m_lutram_mask_array->size()"},
        {m_lutram_prev_mask_array, "m_original_sof_cram_array->size() == m_lutram_prev_mask_array->size()"},
        {m_v27_down_mask_array, "m_original_sof_cram_array->size() == m_v27_down_mask_array->size()"},
        {m_v27_up_mask_array, "m_original_sof_cram_array->size() == m_v27_up_mask_array->size()"},
    };
    // Null passes because the down mask is optional. For the rest, equal sizes are what lets the
    // word pass index all the arrays with one offset.
    for (const SIZED& a : cram_arrays)
        PGMIO_PR_BITS_REQUIRE(a.array == nullptr || a.array->size() == cram_bytes, a.text);
    PGMIO_PR_BITS_REQUIRE(m_eram_mask_array->size() == m_original_sof_eram_array->size(),
                          "m_original_sof_eram_array->size() == m_eram_mask_array->size()");
    PGMIO_PR_BITS_REQUIRE(
        m_initialized_eram_mask_array == nullptr ||
            m_initialized_eram_mask_array->size() == m_original_sof_eram_array->size(),
        "m_original_sof_eram_array->size() == m_initialized_eram_mask_array->size()");

    // The MLAB blocks used as RAM: they split the freeze mask into its RAM
    // and non-RAM parts, then go.
    const std::unique_ptr<std::vector<uint8_t>> mlab_ram(get_freeze_mlab_ram_mask_array());
    if (mlab_ram == nullptr) return false;  // posted
    PGMIO_PR_BITS_REQUIRE(mlab_ram->size() == cram_bytes, "m_original_sof_cram_array->size() == mlab_ram->size()");

    // Zero-filled at the full CRAM size; the pass below then writes every byte of all eight
    // arrays.
    const auto make = [cram_bytes]() { return new std::vector<uint8_t>(cram_bytes); };
    m_programming_sof_cram_array = make();
    m_programming_clear_mask_array = make();
    m_programming_change_mask_array = make();
    m_v27_up_clear_mask_array = make();
    m_non_ram_freeze_mask_array = make();
    m_ram_freeze_mask_array = make();
    m_freeze_mask_array = make();
    m_v27_mask_array = make();

    // One pass over 64-bit words (and a byte tail) builds every derived
    // array. The letters are those of the mask table: S the new persona,
    // CH change, FN non-M20K freeze, RF M20K freeze, MF MLAB RAM freeze,
    // LU and LP LUTRAM and previous LUTRAM, UP and DN the V27 masks.
    const bool keep_freeze = !m_pr_dont_freeze_blocks;
    const bool keep_lutram = !m_pr_dont_multipass_lutrams;
    const bool revert = m_pr_revert_prev_flow;
    const uint8_t* s_in = m_original_sof_cram_array->data();
    const uint8_t* ch_in = m_change_mask_array->data();
    const uint8_t* fn_in = m_non_m20k_freeze_mask_array->data();
    const uint8_t* rf_in = m_m20k_freeze_mask_array->data();
    const uint8_t* mf_in = mlab_ram->data();
    const uint8_t* lu_in = m_lutram_mask_array->data();
    const uint8_t* lp_in = m_lutram_prev_mask_array->data();
    const uint8_t* up_in = m_v27_up_mask_array->data();
    // Null when the down mask was not fetched; the lambda tests for it on each word.
    const uint8_t* dn_in = m_v27_down_mask_array != nullptr ? m_v27_down_mask_array->data() : nullptr;
    uint8_t* psof_out = m_programming_sof_cram_array->data();
    uint8_t* clear_out = m_programming_clear_mask_array->data();
    uint8_t* pc_out = m_programming_change_mask_array->data();
    uint8_t* upclr_out = m_v27_up_clear_mask_array->data();
    uint8_t* nrf_out = m_non_ram_freeze_mask_array->data();
    uint8_t* rfm_out = m_ram_freeze_mask_array->data();
    uint8_t* fr_out = m_freeze_mask_array->data();
    uint8_t* v_out = m_v27_mask_array->data();
    // Loading and storing are parameters so that one set of formulas serves both the 8-byte words
    // and the single bytes at the end. The operations are purely bitwise, so the result does not
    // depend on the width used.
    const auto word = [&](uint64_t at, auto load, auto store) {
        const uint64_t s = load(s_in + at);
        const uint64_t up = load(up_in + at);
        const uint64_t lu = load(lu_in + at);
        const uint64_t lp = load(lp_in + at);
        const uint64_t mf = load(mf_in + at);
        // A bit that belongs to an MLAB used as RAM moves from the non-RAM part to the RAM part,
        // which delays its release to the second unfreeze stage. With a freeze byte 0x0F and an
        // MLAB byte 0x03, the non-RAM part is 0x0C and the RAM part gets the 0x03.
        const uint64_t nrf = load(fn_in + at) & ~mf;
        const uint64_t rfm = mf | load(rf_in + at);
        const uint64_t fr = rfm | nrf;
        const uint64_t v = dn_in != nullptr ? up | load(dn_in + at) : up;
        // The programming change mask begins as the change mask and loses the bits that have
        // stages of their own: freeze bits, LUTRAM bits and, outside the revert flow, the V27
        // bits. A group whose stages are switched off keeps its bits here, so that the CRAM stages
        // write them.
        uint64_t pc = load(ch_in + at);
        if (keep_freeze) pc &= ~fr;
        if (keep_lutram) pc &= ~lu & ~lp;
        if (!revert) pc &= ~v;
        store(nrf_out + at, nrf);
        store(rfm_out + at, rfm);
        store(fr_out + at, fr);
        store(v_out + at, v);
        store(pc_out + at, pc);
        // Clears the changed bits except V27 bits that the persona has at 1. For a changed V27 bit
        // in the revert flow, s = 1 gives 0 (keep) and s = 0 gives 1 (clear). In the other flow pc
        // has no V27 bits, so this equals pc.
        store(clear_out + at, ~(s & v) & pc);
        // LUTRAM bits win over freeze bits, since they are removed last. With s = 0x0F, fr = 0x30,
        // lu = 0x01 and lp = 0 the result is 0x3F & ~0x01 = 0x3E.
        store(psof_out + at, (s | fr) & ~lu & ~lp);
        // The Clear V27 up stage, which run_fbgen_stages has just in the flow without revert,
        // needs the up bits that the persona has at 0: up = 0x0C and s = 0x04 give 0x08.
        store(upclr_out + at, revert ? ~s : ~s & up);
    };
    // For 21 bytes the first loop handles the words at 0 and 8 and the second the bytes 16 to 20.
    // Keeping the bound as at + 8 <= cram_bytes prevents reads and writes past the end, and it
    // also copes with sizes below 8.
    uint64_t at = 0;
    for (; at + 8 <= cram_bytes; at += 8)
        word(at, pgmio_pr_ops::load64, pgmio_pr_ops::store64);
    // The byte is widened to 64 bits, so the complements set the upper bits; the cast in the store
    // drops them again.
    for (; at < cram_bytes; ++at)
        word(at, [](const uint8_t* p) -> uint64_t { return *p; },
             [](uint8_t* p, uint64_t v) { *p = static_cast<uint8_t>(v); });

    // The PR base image: the device's state before this bitstream.
    if (m_pr_use_base) {
        std::unique_ptr<std::vector<uint8_t>> base(read_pr_base_sof());
        if (base == nullptr) return false;  // posted
        // The base image is the user's file, so a wrong size gets a message instead of an internal
        // error. The unique_ptr frees the data on that path.
        if (base->size() != cram_bytes) {
            pgmio_post(pgmio_msg_e_mismatch_on_input_data_size("SOF"));
            return false;
        }
        // The raw member takes over ownership. The array is not just input:
        // create_stage_bitstream_with_fbgen changes it from stage to stage.
        m_pr_base_sof_cram_array = base.release();
    }
    return true;
}

// ------------------------------------------------------------ one stage

bool PGMIO_PR_BITS::create_stage_bitstream_with_fbgen(const std::vector<uint8_t>* sof,
                                                      const std::vector<uint8_t>* mask, uint32_t inst_type,
                                                      int edcrc_pass, bool eram_block, const std::string& stage_name) {
    PGMIO_PR_BITS_REQUIRE(sof != nullptr, "sof != 0");
    // The instruction type and the area are tied together: AND and OR go to CRAM, SCRUB goes to
    // embedded RAM.
    if (inst_type == INST_AND || inst_type == INST_OR)
        PGMIO_PR_BITS_REQUIRE(!eram_block, "!eram_block");
    else
        PGMIO_PR_BITS_REQUIRE(eram_block && inst_type == INST_SCRUB, "eram_block && inst_type == INST_SCRUB");
    // An OR stage may come without a mask and then uses the whole array as its data. AND and SCRUB
    // take their bits or frames from the mask, so they cannot do without one.
    if (mask != nullptr || inst_type == INST_AND || inst_type == INST_SCRUB)
        PGMIO_PR_BITS_REQUIRE(mask != nullptr && sof->size() == mask->size(), "sof->size() == mask->size()");
    // 0 is a plain stage. 1 makes D4 frames just to collect their EDCRC words and emits nothing. 2
    // puts the collected words into its own D4 frames and emits.
    PGMIO_PR_BITS_REQUIRE(edcrc_pass >= 0 && edcrc_pass <= 2, "edcrc_pass <= 2");

    // The array the frames are generated from.
    const size_t n = sof->size();
    // Stays the caller's array for an OR without a mask and for the scrub; the other cases replace
    // it below.
    const std::vector<uint8_t>* source = sof;
    if (!eram_block && m_pr_use_base) {
        PGMIO_PR_BITS_REQUIRE(m_pr_base_sof_cram_array != nullptr && m_pr_base_sof_cram_array->size() == n,
                              "m_pr_base_sof_cram_array->size() == sof->size()");
        // With a base image the frames are built from the base with this stage's bits applied,
        // while m_stage_work keeps the touched bits to find the affected frames. For an AND stage,
        // a base byte 0xF0 and a mask 0x18 give work 0x18 and base 0xE0. The change remains in the
        // base, so later stages build on it and a stage that is filtered out leaves no trace
        // there.
        m_stage_work.resize(n);
        uint8_t* data = m_stage_work.data();
        uint8_t* base = m_pr_base_sof_cram_array->data();
        if (inst_type == INST_OR) {
            if (mask != nullptr)
                pgmio_pr_ops::and_bytes(data, mask->data(), sof->data(), n);
            else
                std::memcpy(data, sof->data(), n);
            pgmio_pr_ops::or_bytes(base, base, data, n);
        } else {
            std::memcpy(data, mask->data(), n);
            pgmio_pr_ops::and_not_bytes(base, base, data, n);
        }
        source = m_pr_base_sof_cram_array;
    } else if (mask != nullptr && inst_type != INST_SCRUB) {
        // Without a base image the bits outside the mask must be neutral for the instruction: 1
        // for AND, 0 for OR. A mask 0x18 gives 0xE7 for AND; for OR with data 0x10 it gives 0x10.
        m_stage_work.resize(n);
        if (inst_type == INST_AND)
            pgmio_pr_ops::not_bytes(m_stage_work.data(), mask->data(), n);
        else
            pgmio_pr_ops::and_bytes(m_stage_work.data(), mask->data(), sof->data(), n);
        source = &m_stage_work;
    }

    // These lists are members, so frames of a generation that ended early may still be in them;
    // the generator calls below append and would mix old frames with new ones.
    free_frames(m_tmp_bv_list);
    free_frames(m_tmp_d4_bv_list);
    // Pass 2 still needs this list, so just a new pass 1 empties it.
    if (edcrc_pass == 1) free_frames(m_tmp_edcrc_bv_list);

    if (!eram_block) {
        PGMIO_PR_BITS_REQUIRE(m_tmp_bv_list.empty() && m_tmp_d4_bv_list.empty(),
                              "m_tmp_bv_list.empty() && m_tmp_d4_bv_list.empty()");
        FBGEN_SETTINGS* settings = fbgen_settings();
        if (m_pr_use_base) {
            // The frames this stage changes, with the regular frames'
            // settings: no block-start words, no D4 segments and no EDCRC
            // words, so a frame's number counts exactly when its data do.
            settings->skip_phantombit_check = true;
            settings->d4_mode = false;
            settings->calculate_edcrc = false;
            settings->and_mode = inst_type == INST_AND;
            // Made from the touched bits, not from the updated base: the base has 1 bits in many
            // frames that this stage does not change.
            create_serial_bitstream_with_fbgen(&m_stage_work, m_tmp_bv_list, false, false);
            // The collector requires an empty vector. The frames are freed right after, as the
            // same list takes the data frames next.
            m_frame_vec.clear();
            collect_care_frame_numbers(m_tmp_bv_list, m_frame_vec);
            free_frames(m_tmp_bv_list);
        }
        settings->skip_phantombit_check = true;
        settings->d4_mode = false;
        settings->calculate_edcrc = false;
        settings->and_mode = inst_type == INST_AND;
        // Pass 1 is after the EDCRC words, which sit in the D4 frames, so it goes without the
        // regular frames.
        if (edcrc_pass != 1) create_serial_bitstream_with_fbgen(source, m_tmp_bv_list, false, false);

        settings->and_mode = false;
        settings->d4_mode = true;
        // Both values are written whether the workaround is on or off, so that the generator never
        // works with limits left from another setting.
        settings->enforce_d4_segments = m_pr_apply_min_two_d4_segments_workaround ? 12 : 0;
        settings->min_d4_segments = m_pr_apply_min_two_d4_segments_workaround ? 2 : 0;
        // EDCRC words are calculated for OR stages, except the set that goes without them; AND
        // stages have none. The flag must be in place before the D4 generation below, which reads
        // it.
        settings->calculate_edcrc = inst_type == INST_OR && m_current_pr_stage != STAGE_SET_CRAM_WITHOUT_EDCRC;
        {
            // The D4 frames keep their EDCRC words and the word before the
            // data (the frame header word).
            RESTORE<int32_t> lead(m_frame_lead_dwords);
            // The guards end with this inner block, so the shorter lead and the zero EDCRC width
            // apply to the D4 frames alone and the next regular frames are cleared in full again.
            RESTORE<uint32_t> edcrc(m_edcrc_bits);
            m_frame_lead_dwords -= 1;
            m_edcrc_bits = 0;
            create_serial_bitstream_with_fbgen(source, m_tmp_d4_bv_list, false, true);
        }

        // Extraction has to wait until the D4 frames are complete. The list stays in the object
        // until the write pass of the same set stage.
        if (edcrc_pass == 1) {
            PGMIO_PR_BITS_REQUIRE(inst_type == INST_OR, "inst_type == INST_OR");
            PGMIO_PR_BITS_REQUIRE(m_tmp_edcrc_bv_list.empty(), "m_tmp_edcrc_bv_list.empty()");
            extract_edcrc_words(m_tmp_d4_bv_list, m_tmp_edcrc_bv_list);
            PGMIO_PR_BITS_REQUIRE(!m_tmp_edcrc_bv_list.empty(), "!m_tmp_edcrc_bv_list.empty()");
        } else if (edcrc_pass == 2) {
            PGMIO_PR_BITS_REQUIRE(inst_type == INST_OR, "inst_type == INST_OR");
            PGMIO_PR_BITS_REQUIRE(!m_tmp_edcrc_bv_list.empty(), "!m_tmp_edcrc_bv_list.empty()");
            insert_edcrc_words(m_tmp_d4_bv_list, m_tmp_edcrc_bv_list);
        }
        // The settings outlast the call, so the phantom-bit check is switched back on. The EDCRC
        // calculation is too, except in the set without EDCRC.
        settings->skip_phantombit_check = false;
        if (m_current_pr_stage != STAGE_SET_CRAM_WITHOUT_EDCRC) settings->calculate_edcrc = true;

        // In pass 1 the regular list is empty on purpose, since that pass skips the regular
        // frames.
        PGMIO_PR_BITS_REQUIRE(edcrc_pass == 1 || !m_tmp_bv_list.empty(), "!m_tmp_bv_list.empty()");
        PGMIO_PR_BITS_REQUIRE(!m_tmp_d4_bv_list.empty(), "!m_tmp_d4_bv_list.empty()");
        // Without a base image no care numbers are collected for CRAM, so numbers found here would
        // be left over from another stage.
        PGMIO_PR_BITS_REQUIRE(m_frame_vec.empty() || m_pr_use_base, "m_frame_vec.empty() || m_pr_use_base");
    } else {
        PGMIO_PR_BITS_REQUIRE(m_tmp_bv_list.empty() && m_frame_vec.empty(),
                              "m_tmp_bv_list.empty() && m_frame_vec.empty()");
        // The mask goes through the generator first, with its normal lead cleared, so that header
        // words do not make a frame look marked. It has to happen before the lead is shortened
        // below, where the kept word could be non-zero in an unmarked frame.
        create_serial_bitstream_with_fbgen(mask, m_tmp_bv_list, true, false);
        collect_care_frame_numbers(m_tmp_bv_list, m_frame_vec);
        PGMIO_PR_BITS_REQUIRE(!m_tmp_bv_list.empty(), "!m_tmp_bv_list.empty()");
        free_frames(m_tmp_bv_list);
        {
            // The data frames keep the word before their data.
            RESTORE<int32_t> lead(m_eram_frame_lead_dwords);
            // clear_frame_lead_and_tail then zeroes one word less at the front. The lead must be
            // at least 1 beforehand, as a negative value is an internal error there.
            m_eram_frame_lead_dwords -= 1;
            create_serial_bitstream_with_fbgen(source, m_tmp_bv_list, true, false);
        }
        // An empty frame list cannot come from a mask without 1 bits, because the caller drops the
        // scrub in that case.
        PGMIO_PR_BITS_REQUIRE(!m_tmp_bv_list.empty() && !m_frame_vec.empty(),
                              "!m_tmp_bv_list.empty() && !m_frame_vec.empty()");
    }

    bool ok = true;
    // For CRAM without a base image the frame vector is empty at this point; with a base image or
    // for the scrub it holds the numbers of the frames that matter.
    if (edcrc_pass != 1) ok = emit_frame_instructions_with_fbgen(m_tmp_bv_list, m_frame_vec, inst_type, eram_block);

    // A stage without a name (the freeze-only bitstream's) has no dump.
    if (!stage_name.empty() && (m_gen_pr_stage_sof == "all" || m_gen_pr_stage_sof == stage_name))
        dump_mask_sof(source, stage_name, !eram_block);

    // Freed even when the emission failed. The EDCRC list is left alone for pass 2, and the frame
    // vector must be empty because the next stage requires it.
    free_frames(m_tmp_bv_list);
    free_frames(m_tmp_d4_bv_list);
    m_frame_vec.clear();
    return ok;
}

// ------------------------------------------------------------ frames from the generator

bool PGMIO_PR_BITS::create_serial_bitstream_with_fbgen(const std::vector<uint8_t>* array, PGMIO_PR_BV_LIST& list,
                                                       bool eram_block, bool d4_frames) {
    PGMIO_PR_BITS_REQUIRE(m_fbgen_flow, "m_fbgen_flow");
    PGMIO_PR_BITS_REQUIRE(m_fbgen != nullptr, "m_fbgen != 0");
    PGMIO_PR_BITS_REQUIRE(array != nullptr, "mask_array != 0");
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    PGMIO_PR_BITS_REQUIRE(image != nullptr, "bitfield != NULL");
    PGMIO_PR_BITS_REQUIRE(image->get_qword_bit_size() % 8 == 0, "(tmp_bitfield->get_bit_size() % 8) == 0");
    PGMIO_PR_BITS_REQUIRE(image->get_eram_bit_size() % 8 == 0, "(tmp_bitfield->get_eram_bit_size() % 8) == 0");

    // The array stands for the area of the image that the block takes: it
    // is loaded as it is, so no copy of the image is made.
    FBGEN_IBLOCK* block = eram_block ? m_fbgen_eram_block : m_fbgen_cram_block;
    if (eram_block) {
        pgmio_trace(2, "Processing ERAM block...");
        PGMIO_PR_BITS_REQUIRE(block != nullptr, "m_fbgen_eram_block != 0");
        PGMIO_PR_BITS_REQUIRE(image->get_eram_bit_size() == array->size() * 8,
                              "tmp_bitfield->get_eram_bit_size() == (mask_array->size()*8)");
    } else {
        pgmio_trace(2, "Processing CRAM block...");
        PGMIO_PR_BITS_REQUIRE(block != nullptr, "m_fbgen_cram_block != 0");
        PGMIO_PR_BITS_REQUIRE(image->get_qword_bit_size() == array->size() * 8,
                              "tmp_bitfield->get_bit_size() == (mask_array->size()*8)");
    }
    // The generator takes the bit count as 32 bits, which limits an array to 536,870,911 bytes;
    // beyond that the cast below would cut the count off.
    PGMIO_PR_BITS_REQUIRE(array->size() * 8 <= 0xFFFFFFFFull, "mask_array->size()*8 <= 0xFFFFFFFF");
    const uint32_t n_bits = static_cast<uint32_t>(array->size() * 8);
    block->load_image_data(eram_block ? 1 : 0, array->data(), n_bits, 0);
    pgmio_trace(2, "MASK has %d total bits", uint64_t{n_bits});
    if (pgmio_debug_enabled(2)) pgmio_trace(2, "Number of 1s found in mask before conversion is %d", ones_in(array));

    // The modes such as and_mode and d4_mode were set by the caller; just these two are fixed
    // here, and they must be set before generate.
    FBGEN_SETTINGS* settings = fbgen_settings();
    settings->cram_to_zero = false;
    settings->clear_addr_reg = false;
    const bool status = m_fbgen->generate(eram_block ? "ERAM" : "CRAM");
    // A failed generation ends here as an internal error, which is why the callers in this flow do
    // not look at the result.
    PGMIO_PR_BITS_REQUIRE(status, "status");

    const uint64_t block_size = block->get_byte_size();
    const uint32_t total_frame = block->get_frame_count();
    const uint32_t block_type = block->get_block_type();
    pgmio_trace(2, "FBGEN block size is %d", block_size);
    pgmio_trace(2, "FBGEN block total frame is %d", total_frame);
    pgmio_trace(2, "FBGEN block type is %d", block_type);
    PGMIO_PR_BITS_REQUIRE(block_size > 0, "block_size > 0");
    // The dummy frame below copies list.back(), so at least one frame has to exist.
    PGMIO_PR_BITS_REQUIRE(total_frame > 0, "total_frame > 0");

    // The kind stays with the frame and later determines how many words clear_frame_lead_and_tail
    // takes as its lead.
    const PGMIO_BIT_VECTOR_TYPE kind = d4_frames ? PGMIO_CORE_D4_FRAME : PGMIO_CORE_FRAME;
    // Frames are appended, so this marks where the ones of this call begin; frames already in the
    // list are not cleared again.
    const size_t first = list.size();
    for (uint32_t i = 0; i < total_frame; ++i) {
        const uint32_t bytes = block->get_frame_bytes(i);
        auto frame = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{bytes} * 8, false, kind);
        frame->set_fbgen_block_type(block_type);
        // A frame of zero bytes is not copied but still added, so that positions in the list stay
        // equal to the generator's frame numbers, on which collect_care_frame_numbers depends.
        if (bytes != 0) block->copy_frame(i, frame->get_base_address());
        pgmio_push_back_owned(list, std::move(frame));
    }
    if (!eram_block && m_pr_fail_to_write_last_frame) {
        // The device does not take the last frame of a run: a frame of the
        // last one's size and kind, with only its first 12 bytes, follows.
        pgmio_trace(2, "PGMIO_PR_BITS::create_serial_bitstream_with_fbgen - creating dummy last frame");
        const PGMIO_BIT_VECTOR* last = list.back();
        auto dummy = std::make_unique<PGMIO_BIT_VECTOR>(last->get_bit_size(), false, kind);
        dummy->set_fbgen_block_type(block_type);
        const uint64_t bytes = last->get_bit_size() / 8;
        // A last frame shorter than 12 bytes is copied whole. For a D4 frame the 12 bytes include
        // byte 8, from which edcrc_bytes_of reads the EDCRC width, so the dummy carries that flag
        // along.
        if (bytes != 0) std::memcpy(dummy->get_base_address(), last->get_base_address(), std::min<uint64_t>(12, bytes));
        pgmio_push_back_owned(list, std::move(dummy));
    }

    // Copies the pointers, not the frames: the original list remains the owner, and the clearing
    // below acts on the very same frames.
    PGMIO_PR_BV_LIST made(list.begin() + static_cast<std::ptrdiff_t>(first), list.end());
    clear_frame_lead_and_tail(made, eram_block);
    if (pgmio_debug_enabled(2)) {
        uint64_t ones = 0;
        for (const PGMIO_BIT_VECTOR* frame : made)
            ones += pgmio_count_one_bits(frame->get_base_address(), frame->get_bit_size() / 8);
        pgmio_trace(2, "Number of 1s found in mask after conversion is %d", ones);
    }
    return status;
}

// Zeroes the words around the data, so that a frame is non-zero exactly when what remains has a 1
// bit. The result depends on the lead and EDCRC members at the time of the call, which the stage
// function changes temporarily to keep some of these words.
void PGMIO_PR_BITS::clear_frame_lead_and_tail(PGMIO_PR_BV_LIST& list, bool eram_block) const {
    for (PGMIO_BIT_VECTOR* frame : list) {
        PGMIO_PR_BITS_REQUIRE(frame != nullptr, "bv != 0");
        PGMIO_PR_BITS_REQUIRE(frame->get_bit_size() % 8 == 0, "(bv->get_bit_size() % 8) == 0");
        uint64_t lead_words = 0;
        uint64_t tail_words = tail_dwords();
        if (eram_block) {
            PGMIO_PR_BITS_REQUIRE(m_eram_frame_lead_dwords >= 0, "m_eram_frame_lead_dwords >= 0");
            lead_words = static_cast<uint64_t>(m_eram_frame_lead_dwords);
        } else {
            lead_words = get_frame_data_offset(frame);  // internal error for another kind
            // CRAM frames have EDCRC words between data and tail, which are cleared with it. With
            // m_edcrc_bits set to 0 by the D4 generation they are left in place.
            tail_words += edcrc_dwords();
        }
        const uint64_t bytes = frame->get_bit_size() / 8;
        // Keeps lead and tail from overlapping and the unsigned subtraction below from wrapping on
        // a short frame.
        PGMIO_PR_BITS_REQUIRE(bytes >= 4 * (lead_words + tail_words), "frame bytes >= lead and tail bytes");
        uint8_t* data = frame->get_base_address();
        if (bytes == 0) continue;
        // In a frame of 100 bytes with a lead of 3 words and a tail of 2, bytes 92 to 99 and 0 to
        // 11 become zero and the data in 12 to 91 stays.
        std::memset(data + bytes - 4 * tail_words, 0, 4 * tail_words);
        std::memset(data, 0, 4 * lead_words);
    }
}

// ------------------------------------------------------------ EDCRC transfer

namespace {

// The EDCRC width of a D4 frame: two words when bit 0 of byte 8 is set.
uint64_t edcrc_bytes_of(const PGMIO_BIT_VECTOR* frame) {
    PGMIO_PR_BITS_REQUIRE(frame != nullptr, "bv != 0");
    PGMIO_PR_BITS_REQUIRE(frame->get_bit_size() % 8 == 0, "(bv->get_bit_size() % 8) == 0");
    const uint64_t bytes = frame->get_bit_size() / 8;
    // 20 bytes is the smallest size at which the wider field still begins after the first two
    // words: 20 - 4 - 8 = 8. It also makes the read of byte 8 valid.
    PGMIO_PR_BITS_REQUIRE(bytes >= 20, "d4 frame bytes >= 20");
    return (frame->get_base_address()[8] & 1u) != 0 ? 8 : 4;
}

}  // namespace

// Copies the EDCRC words of each D4 frame into a small vector of its own, one per frame and in
// frame order, since insert_edcrc_words pairs them by position. The copies are needed because the
// frames are freed at the end of pass 1.
void PGMIO_PR_BITS::extract_edcrc_words(const PGMIO_PR_BV_LIST& d4_list, PGMIO_PR_BV_LIST& edcrc_list) const {
    for (const PGMIO_BIT_VECTOR* frame : d4_list) {
        const uint64_t width = edcrc_bytes_of(frame);
        const uint64_t bytes = frame->get_bit_size() / 8;
        auto words = std::make_unique<PGMIO_BIT_VECTOR>(8 * width, false, PGMIO_GENERAL_BV_FRAME);
        // The words lie just before the last 4 bytes of the frame: with 100 bytes and a width of 8
        // they are bytes 88 to 95, with a width of 4 bytes 92 to 95.
        std::memcpy(words->get_base_address(), frame->get_base_address() + bytes - 4 - width, width);
        pgmio_push_back_owned(edcrc_list, std::move(words));
    }
}

// The reverse of extract_edcrc_words, run on the frames of pass 2. Both passes must have given the
// same number of frames with the same widths; a difference is an internal error, because the words
// would otherwise land in the wrong frame.
void PGMIO_PR_BITS::insert_edcrc_words(PGMIO_PR_BV_LIST& d4_list, const PGMIO_PR_BV_LIST& edcrc_list) const {
    auto edcrc_bv_list_iter = edcrc_list.begin();
    for (PGMIO_BIT_VECTOR* frame : d4_list) {
        PGMIO_PR_BITS_REQUIRE(edcrc_bv_list_iter != edcrc_list.end(), "edcrc_bv_list_iter != edcrc_bv_list.end()");
        const PGMIO_BIT_VECTOR* words = *edcrc_bv_list_iter++;
        // Read from the frame being filled and compared with the stored size, so a frame never
        // takes words of another width.
        const uint64_t width = edcrc_bytes_of(frame);
        const uint64_t edcrc_bv_size_in_bytes = words->get_bit_size() / 8;
        if (width == 8)
            PGMIO_PR_BITS_REQUIRE(edcrc_bv_size_in_bytes == 8, "edcrc_bv_size_in_bytes == 8");
        else
            PGMIO_PR_BITS_REQUIRE(edcrc_bv_size_in_bytes == 4, "edcrc_bv_size_in_bytes == 4");
        const uint64_t bytes = frame->get_bit_size() / 8;
        std::memcpy(frame->get_base_address() + bytes - 4 - width, words->get_base_address(), width);
    }
    // Words left over mean that pass 1 had more frames than pass 2.
    PGMIO_PR_BITS_REQUIRE(edcrc_bv_list_iter == edcrc_list.end(), "edcrc_bv_list_iter == edcrc_bv_list.end()");
}

// ------------------------------------------------------------ care frames

void PGMIO_PR_BITS::collect_care_frame_numbers(const PGMIO_PR_BV_LIST& list, std::vector<uint32_t>& frame_vec) const {
    // Lists the positions of the frames that have a non-zero byte, in ascending order and without
    // repeats: with 1 bits in frames 1 and 3 out of 5 the result is {1, 3}. It relies on lead and
    // tail having been cleared before, as a header word would otherwise mark its frame. The result
    // may be empty.
    PGMIO_PR_BITS_REQUIRE(!list.empty(), "!bv_list.empty()");
    PGMIO_PR_BITS_REQUIRE(frame_vec.empty(), "frame_vec.empty()");
    for (size_t k = 0; k < list.size(); ++k) {
        const PGMIO_BIT_VECTOR* frame = list[k];
        if (!pgmio_pr_ops::all_bytes_are(frame->get_base_address(), frame->get_bit_size() / 8, 0))
            frame_vec.push_back(static_cast<uint32_t>(k));
    }
}
