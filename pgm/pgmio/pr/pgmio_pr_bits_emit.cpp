// The frame emission of the PR generator's generator flow (PGMIO_PR_BITS):
// which frames of one stage the PR bitstream writes and with which
// instructions. It finds the last frame that matters, adds dummy care
// frames so that every written run of CRAM frames is at least three frames
// long, walks the frames and appends the address-register reset, the skips
// (avoiding a CRAM skip of one frame and a SKIP_UP onto frame offset 91 of
// a 92-frame group; ERAM skips in 512-frame groups), the read instruction,
// the sized data instructions of each run's first, middle and last frame
// and the closing write of each run.
//
// Caller: the stage runner of the generator flow (pgmio_pr_bits_gen.cpp).
// Every position is checked before it is taken: a run that would pass the
// end of a frame list is an internal error, never a read past the list.
#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"

namespace {

// ERAM skips count 512-frame groups, at most 128 groups per skip.
constexpr uint32_t k_eram_skip_group = 512;
constexpr uint32_t k_max_eram_skip = 128;
// A SKIP_UP must not land on frame offset 91 of a 92-frame group.
constexpr uint32_t k_cram_skip_group = 92;

// A maximal run of consecutive care frames.
struct REGION {
    uint32_t start;
    uint32_t end;
    uint32_t size() const { return end - start + 1; }
};

}  // namespace

uint32_t PGMIO_PR_BITS::d4_frame_bytes(uint32_t frame_number) const {
    PGMIO_PR_BITS_REQUIRE(frame_number < m_tmp_d4_bv_list.size(), "bv_list_iter != bv_list.end()");
    return static_cast<uint32_t>(m_tmp_d4_bv_list[frame_number]->get_bit_size() / 8);
}

// ------------------------------------------------------------ dummy care frames

void PGMIO_PR_BITS::insert_dummy_care_frames(PGMIO_PR_FRAME_SET& dummy_set, const PGMIO_PR_BV_LIST& list,
                                             const std::vector<uint32_t>& frame_vec, uint32_t inst_type,
                                             uint32_t last_care_frame) const {
    PGMIO_PR_BITS_REQUIRE(dummy_set.size() == 0, "dummy_care_frame_set.empty()");
    PGMIO_PR_BITS_REQUIRE(last_care_frame < list.size(), "bv_list_iter != bv_list.end()");

    // The active regions up to the last care frame.
    std::vector<REGION> regions;
    bool found_start = false;
    bool care_frame = false;
    uint32_t start = 0;
    for (uint32_t k = 0; k <= last_care_frame; ++k) {
        care_frame = frame_needs_writing(list[k], inst_type, frame_vec, k);
        if (care_frame && !found_start) {
            found_start = true;
            start = k;
        } else if (!care_frame && found_start) {
            regions.push_back({start, k - 1});
            found_start = false;
        }
    }
    PGMIO_PR_BITS_REQUIRE(found_start && care_frame, "found_start && care_frame");
    regions.push_back({start, last_care_frame});

    const auto add = [&dummy_set](uint32_t frame) {
        dummy_set.insert(frame);
        pgmio_trace(2, "Inserted dummy care frame = %d", frame);
    };

    if (regions.size() == 1) {
        const REGION& r = regions.front();
        pgmio_trace(2, "Only one active region detected. start = %d, end = %d, size = %d", r.start, r.end, r.size());
        if (r.size() <= 2) {
            if (r.start < 2) {
                add(r.end + 1);
                if (r.size() == 1) add(r.end + 2);
            } else {
                add(r.start - 1);
                if (r.size() == 1) add(r.start - 2);
            }
        }
        return;
    }

    REGION current = regions.front();
    for (size_t i = 1; i < regions.size(); ++i) {
        REGION next = regions[i];
        const uint32_t next_size = next.size();
        PGMIO_PR_BITS_REQUIRE(next.start > current.end + 1, "skip_region_size > 0");
        uint32_t gap = next.start - current.end - 1;
        pgmio_trace(2, "Current region: start = %d, end = %d, size = %d", current.start, current.end, current.size());
        pgmio_trace(2, "Next region: start = %d, end = %d, size = %d", next.start, next.end, next_size);
        pgmio_trace(2, "skip_region_size = %d", gap);
        if (current.size() <= 2) {
            add(current.end + 1);
            --gap;
            if (current.size() == 1 && gap > 0) {
                add(current.end + 2);
                --gap;
            }
        }
        if (next_size <= 2 && gap > 0) {
            add(next.start - 1);
            --next.start;
            --gap;
            if (next_size == 1 && gap > 0) {
                add(next.start - 1);
                --next.start;
                --gap;
            }
        }
        bool merge = gap == 0;
        if (m_pr_fail_to_write_last_frame && gap == 1) {
            add(next.start - 1);
            --next.start;
            merge = true;
        }
        if (merge) {
            pgmio_trace(2, "No more skip region in between these two PR regions.");
            current.end = next.end;
        } else {
            current = next;
        }
    }
}

// ------------------------------------------------------------ emission

bool PGMIO_PR_BITS::emit_frame_instructions_with_fbgen(const PGMIO_PR_BV_LIST& list,
                                                       const std::vector<uint32_t>& frame_vec, uint32_t inst_type,
                                                       bool eram_block) {
    PGMIO_PR_BITS_REQUIRE(m_fbgen_flow, "m_fbgen_flow");
    PGMIO_PR_BITS_REQUIRE(!list.empty(), "!bv_list.empty()");
    PGMIO_PR_BITS_REQUIRE(frame_vec.empty() || inst_type == INST_SCRUB || m_pr_use_base,
                          "frame_vec.empty() || (inst_type == INST_SCRUB) || m_pr_use_base");
    const bool cram = !eram_block;
    if (cram) PGMIO_PR_BITS_REQUIRE(!m_tmp_d4_bv_list.empty(), "!m_tmp_d4_bv_list.empty()");
    // The dummy last frame closes every run of a device that does not take
    // the last frame it is sent; it is never a care frame.
    const bool dummy_last = cram && m_pr_fail_to_write_last_frame;
    const uint32_t count = static_cast<uint32_t>(list.size());

    // The care test once per frame: the walk looks at frames more than once.
    const uint32_t examined = dummy_last ? count - 1 : count;
    std::vector<bool> care(count, false);
    bool any = false;
    uint32_t last_care_frame = 0;
    for (uint32_t k = 0; k < examined; ++k) {
        care[k] = frame_needs_writing(list[k], inst_type, frame_vec, k);
        if (care[k]) {
            any = true;
            last_care_frame = k;
        }
    }
    if (!any) return true;  // nothing to write: not even the address reset

    PGMIO_PR_FRAME_SET dummy_set;
    if (cram && m_pr_insert_dummy_care_frames) {
        PGMIO_PR_BITS_REQUIRE(inst_type != INST_SCRUB, "inst_type != INST_SCRUB");
        PGMIO_PR_BITS_REQUIRE(frame_vec.empty() || m_pr_use_base, "frame_vec.empty() || m_pr_use_base");
        insert_dummy_care_frames(dummy_set, list, frame_vec, inst_type, last_care_frame);
    }
    const int32_t stage = m_current_pr_stage;
    if (cram && m_pr_exclude_skip_for_cram_set && (stage == 7 || stage == 8 || stage == 9)) {
        // One run from frame 0 to the last care frame. When that run is
        // shorter than three frames it takes the frames after it, as a short
        // region at the start does.
        dummy_set = PGMIO_PR_FRAME_SET();
        for (uint32_t k = 0; k < last_care_frame; ++k) dummy_set.insert(k);
        if (m_pr_insert_dummy_care_frames)
            for (uint32_t k = last_care_frame + 1; k < 3; ++k) {
                dummy_set.insert(k);
                pgmio_trace(2, "Inserted dummy care frame = %d", k);
            }
    }
    if (pgmio_debug_enabled(2)) {
        uint32_t i = 0;
        for (uint32_t k = 0; i < dummy_set.size(); ++k) {
            if (dummy_set.contains(k)) pgmio_trace(2, "dummy_care_frame_set[%d] = %d", i++, k);
        }
    }
    const auto wanted = [&](uint32_t k) { return (k < examined && care[k]) || dummy_set.contains(k); };
    // Frame k may be taken: it exists in the frame list and, for CRAM, in
    // the D4 list the data instructions write from.
    const auto require_frame = [&](uint32_t k) {
        PGMIO_PR_BITS_REQUIRE(k < count && (!cram || k < m_tmp_d4_bv_list.size()), "bv_list_iter != bv_list.end()");
    };
    const auto next_size = [&](uint32_t k) { return d4_frame_bytes(k) / 4 - 4; };

    add_clear_and_assert_ar();

    uint32_t m = 0;
    uint32_t skip = 0;
    for (;;) {
        // Frames that need no write are passed over.
        while (!wanted(m)) {
            if (dummy_last && m > last_care_frame) break;
            ++m;
            ++skip;
            require_frame(m);
        }
        // The run: wanted frames from m on. With the dummy last frame, a run
        // ends past the last care frame unless a dummy care frame carries it
        // on (the frames that lengthen a short run at the start).
        uint32_t n = 0;
        while (m + n < examined && wanted(m + n)) {
            if (dummy_last && m + n > last_care_frame && !dummy_set.contains(m + n)) break;
            ++n;
        }
        // A dummy care frame past the list's end would have the run take it.
        if (m + n == examined) PGMIO_PR_BITS_REQUIRE(!dummy_set.contains(m + n), "bv_list_iter != bv_list.end()");
        if (n != 0 && !care[m + n - 1])
            PGMIO_PR_BITS_REQUIRE(m_pr_allow_skips_within_lutrams, "m_pr_allow_skips_within_lutrams");
        pgmio_trace(2, "skip = %d, sub_region_size = %d, frame_number = %d, last_processed_frame = %d", skip, n, m,
                    m + n - 1);
        if (n == 0) {
            // Only past the last care frame: everything is written.
            skip = 0;
            break;
        }

        if (skip > 0) {
            if (!cram) {
                if (skip % k_eram_skip_group != 0) {
                    // The ERAM mask marks frames that are not at the start of
                    // a 512-frame group: no skip instruction can reach them.
                    pgmio_trace(2, "(skip %% 512) == 0 does not hold: skip = %d to frame %d", skip, m);
                    pgmio_post(pgmio_msg_e_pr_mask_unfound());
                    return false;
                }
                uint32_t amount = skip / k_eram_skip_group;
                if (amount != m / k_eram_skip_group) ++amount;
                if (amount <= k_max_eram_skip) {
                    add_skip(amount, SKIP_DIR_DOWN);
                } else if (amount == k_max_eram_skip + 1) {
                    add_skip(k_max_eram_skip - 1, SKIP_DIR_DOWN);
                    add_skip(2, SKIP_DIR_DOWN);
                } else {
                    add_skip(k_max_eram_skip, SKIP_DIR_DOWN);
                    add_skip(amount - k_max_eram_skip, SKIP_DIR_DOWN);
                }
            } else if (skip == 1) {
                pgmio_trace(2, "Performed workaround for skip = 1 to reach target frame = %d", m);
                if (m < 3) {
                    add_skip(3, SKIP_DIR_DOWN);
                    add_skip(2, SKIP_DIR_UP);
                } else if (m % k_cram_skip_group == 2) {
                    pgmio_trace(2, "Avoided a SKIP_UP onto frame offset 91 to reach target frame = %d", m);
                    add_skip(3, SKIP_DIR_UP);
                    add_skip(4, SKIP_DIR_DOWN);
                } else {
                    add_skip(2, SKIP_DIR_UP);
                    add_skip(3, SKIP_DIR_DOWN);
                }
            } else {
                add_skip(skip, SKIP_DIR_DOWN);
            }
        }

        if (cram && n < 3) {
            PGMIO_PR_BITS_REQUIRE(!m_pr_insert_dummy_care_frames,
                                  "Sub-region size should be >=3 after dummy care frame insertion");
            const uint32_t extra = dummy_last ? 1 : 2;
            pgmio_trace(2,
                        "Performed workaround for minimum 3 frames per PR REGION (Actual PR REGION size = %d) on "
                        "target frame = %d",
                        n, m);
            if (m > 2) {
                if (dummy_last) {
                    add_skip(3, SKIP_DIR_UP);
                    add_skip(2, SKIP_DIR_DOWN);
                } else {
                    add_skip(2, SKIP_DIR_UP);
                }
                m -= extra;
            }
            n += extra;
        }
        // A run of one frame writes the frame after it as its last.
        const uint32_t last = m + (n < 2 ? 1 : n - 1);
        for (uint32_t k = m; k <= last; ++k) require_frame(k);

        // First frame.
        if (cram) {
            if (!m_pr_use_base) {
                const uint32_t first_frame_size = next_size(m);
                pgmio_trace(2, "READ_FRAME: first_frame_size=%08x", first_frame_size);
                add_read_frame(first_frame_size);
            }
            const uint32_t size = next_size(m + 1);
            pgmio_trace(2, "FIRST_FRAME: next_frame_size for frame %d =%08x", m, size);
            do_cram_data_instruction(m_tmp_d4_bv_list[m], PR_FRAME_FIRST, inst_type, m, size);
        } else {
            do_eram_data_instruction(list[m], PR_FRAME_FIRST, inst_type, m);
        }
        // Middle frames.
        for (uint32_t k = m + 1; k < last; ++k) {
            if (cram) {
                const uint32_t size = next_size(k + 1);
                pgmio_trace(2, "REGULAR_FRAME: next_frame_size for frame %d =%08x", k, size);
                do_cram_data_instruction(m_tmp_d4_bv_list[k], PR_FRAME_REG, inst_type, k, size);
            } else {
                do_eram_data_instruction(list[k], PR_FRAME_REG, inst_type, k);
            }
        }
        // Last frame.
        if (!cram) {
            do_eram_data_instruction(list[last], PR_FRAME_LAST, inst_type, last);
            add_eram_write_last();
            skip = 0;
            m = last + 1;
        } else if (!dummy_last) {
            pgmio_trace(2, "LAST_FRAME: next_frame_size for frame %d =%08x", last, m_nonD4_frame_size);
            do_cram_data_instruction(m_tmp_d4_bv_list[last], PR_FRAME_LAST, inst_type, last, m_nonD4_frame_size);
            add_write_last_counted();
            skip = 0;
            m = last + 1;
        } else {
            // The device drops the last frame it is sent: the run's last
            // frame goes as a middle frame and the frame after it closes.
            const uint32_t after = last + 1;
            require_frame(after);
            do_cram_data_instruction(m_tmp_d4_bv_list[last], PR_FRAME_REG, inst_type, last, next_size(after));
            uint32_t closing_type = inst_type;
            if (after == m_tmp_d4_bv_list.size() - 1) {
                pgmio_trace(2, "LAST_FRAME: writing dummy last frame");
                closing_type = INST_OR;
            }
            pgmio_trace(2, "LAST_FRAME: next_frame_size for frame %d =%08x", after, m_nonD4_frame_size);
            do_cram_data_instruction(m_tmp_d4_bv_list[after], PR_FRAME_LAST, closing_type, after, m_nonD4_frame_size);
            add_write_last_counted();
            skip = 1;
            m = after + 1;
        }
        if (last >= last_care_frame) break;
        require_frame(m);
    }
    return true;
}
