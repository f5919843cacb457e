// The program-length count (update_bitstream_count): measures an element's
// finished frame list, applies the per-family corrections and the developer
// fine-tuning knob, decides whether the configuration-device identity check
// is ignored, and rebuilds the option frame (or CBI header, or generator
// option frame) in place with the final count.
//
// The count is worked out in signed 64 bits; a result outside the option
// field's 32 bits is an internal error rather than a wrapped count. A
// configuration memory that cannot be made or found ends the identity step
// quietly, like a name the device index does not know.
//
// Callers: the per-element and chain bitstream builders, the CvP split and
// the output dispatch.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_options_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"

namespace {

// Turns a finished frame list into one bit count and writes it back into the option-bearing frame
// of that same list. update_bitstream_count first measures the list, either as a plain sum for
// generator devices or as a sum less padding and family corrections for the others. It then
// range-checks the result and asks identity_check_flags how the configuration memory affects the
// ignore flags. Only after these steps is a frame changed, so a refused count leaves the list as
// it was. The element e supplies the family and identity, while x supplies the compression and
// layout facts that steer the corrections.
constexpr uint32_t k_fbgen_option_block_type = 33;  // NPCF_BLOCK_OPTION_BITS

bool in_set(int32_t value, std::initializer_list<int32_t> set) {
    for (int32_t v : set)
        if (v == value) return true;
    return false;
}

int32_t user_family_of(const PGM_CHAIN_ELEMENT* element) {
    return static_cast<int32_t>(element->get_device()->get_user_family_type());
}

// Step 8: whether the identity check and the CONF_DONE checks are ignored
// for the configuration memory named in the setup's file options.
void identity_check_flags(const PGM_CHAIN_ELEMENT* e, const PGMIO_CCF* setup, bool& ignore_id, bool& ignore_condone) {
    // Both flags are cleared first because the early returns below leave them as the answer.
    ignore_id = false;
    ignore_condone = false;
    if (setup == nullptr || setup->get_file_options() == nullptr) return;
    const PGMIO_FILE_OPTIONS& options = *setup->get_file_options();
    if (!options.create_pof_file() && !options.create_pfl_file()) return;

    std::string name;
    options.get_configuration_eprom(name);
    // Owns a device created just for this call; memory only borrows, either from here or from the
    // device index, so it must not outlive this function.
    std::unique_ptr<ZOD_AVOICE> temporary;
    const ZOD_AVOICE* memory = nullptr;
    if (options.create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(name, 10, true, false)) {
        const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(10, false);
        F2P_REQUIRE(mgr != nullptr, "mgr != NULL");
        temporary.reset(ZOD_AVOICE_INDEX::create_new_cfg_device(name, DEV_FAMILY_ENUM(mgr->get_device_family())));
        memory = temporary.get();
    } else {
        memory = ZOD_AVOICE_INDEX::lookup_device(name);
    }
    if (memory == nullptr) return;

    // The setup's own choices are the starting point. The rules below can only turn ignore_id on,
    // never off, and leave ignore_condone alone.
    ignore_id = setup->get_ignore_lcvs_id_check();
    ignore_condone = setup->get_ignore_condone_check();
    const int32_t die = static_cast<int32_t>(memory->get_die_type());
    const int32_t family = user_family_of(e);
    // Die 112 forces the flag for both family groups, die 108 only for this one: family 17 with
    // die 108 ignores the check, family 14 with die 108 keeps the setup's choice.
    if (in_set(family, {6, 17, 60, 61, 68}) && (die == 108 || die == 112)) ignore_id = true;
    if (in_set(family, {14, 16, 18, 58, 65}) && die == 112) ignore_id = true;

    // This comes after the caller has read the fine-tuning knob but before it looks up
    // PGMIO_IGNORE_LCVS_ID_CHECK, so moving the step changes which lookups follow the re-read.
    if (!cfg_is_on("PGMIO_USING_DVQ_ADVANCED_OPTIONS", false)) {
        cfg_close_ini_file();
        cfg_read_ini_file();
    }
    // A created device stops here with the flags set so far; the record checks below apply only to
    // memories from the device index.
    if (temporary != nullptr) return;
    if (memory->get_user_family_type() != DEV_FAMILY_ASC) return;
    const PGMIO_PCF_FILE_INFO* record = pgmio_f2p_pcf_file_info(memory, "eprom_tree_list != NULL");
    F2P_REQUIRE(record->get_asc_info() != nullptr, "asc_info != NULL");
    const uint32_t a = record->get_asc_info()->m_asc_info;
    if (!ignore_id) {
        const bool f = e->get_device()->get_info()->support_dvq;
        const bool bit12 = (a & (1u << 12)) != 0;
        // Bit 15 alone forces the flag. Otherwise bit 12 must agree with support_dvq: 0x1000 with
        // support_dvq true keeps the check, 0x1000 with it false ignores it.
        if ((a & (1u << 15)) != 0 || f != bit12) ignore_id = true;
    }
}

}  // namespace

// Returns false only when the count falls outside the field, after posting a message. True does
// not prove a rewrite: external encryption, a device without an option-bit layout, or a family in
// neither list at the end also return true with the list untouched.
bool PGMIO_F2P::update_bitstream_count(PGM_CHAIN_ELEMENT* e, BV_LIST& list, PGM_CHAIN_ELEMENT* x, PGMIO_CCF* setup,
                                       bool iocsr) const {
    F2P_REQUIRE(e != nullptr && x != nullptr, "element != NULL");
    // Step 1.
    if (e->encrypt_bitstream() && e->get_external_encrption()) return true;
    if (!e->get_device()->get_info()->has_option_bit_layout) return true;
    F2P_REQUIRE(!list.empty(), "!bv_list.empty()");

    const uint32_t W = m_cb_data_width;
    const int32_t mode = static_cast<int32_t>(m_pgm_mode);
    int64_t count = 0;
    bool late_device = false;
    bool cvp = false;

    if (m_fbgen_flow) {
        // Step 2.
        for (const PGMIO_BIT_VECTOR* v : list) count += v->get_bit_size();
        // Mode 13 counts in units of four bits, so 4096 bits become 1024.
        if (mode == 13) count >>= 2;
    } else {
        // Step 3: excess.
        const bool excess_on = cfg_is_on("PGM_CUT_CMP_DATA_EXCESS_FROM_PLC", false);
        const bool padding_on = cfg_is_on("PGM_CUT_CMP_DATA_PADDING_FROM_PLC", true);
        int64_t excess = 0;
        // Without compression, or with both settings off, only the first vector's padding is left
        // out. A compressed iocsr list reaches neither branch and keeps an excess of 0.
        if (!x->compress_bitstream() || (!excess_on && !padding_on)) {
            excess = list.front()->get_padding();
        } else if (!iocsr) {
            bool compressed_vector_found = false;
            for (const PGMIO_BIT_VECTOR* v : list) {
                if (padding_on) excess += v->get_padding();
                if (v->is_encrypted_compressed()) {
                    // The last 16-bit group may be partly filled: with 5 valid bits, 11 are
                    // excess. The walk stops at this first encrypted-compressed vector, so padding
                    // of later vectors stays in the count.
                    if (excess_on) excess += 16 - int64_t{v->get_n_valid_last_cmp_bits()};
                    compressed_vector_found = true;
                    break;
                }
            }
            F2P_REQUIRE(compressed_vector_found || m_turn_off_nibble_cmp || iocsr,
                        "compressed_vector_found || m_turn_off_nibble_cmp || iocsr");
        }

        // Step 4: measure.
        int64_t index = -1, run = 0, opt_cff = 0;
        // index starts at -1 and rises with each option frame, so 0 means one device image in the
        // list and above 0 means several.
        bool first = true, after_option = false;
        for (PGMIO_BIT_VECTOR* v : list) {
            const int64_t bits = v->get_bit_size();
            const PGMIO_BIT_VECTOR_TYPE type = v->get_type();
            count += bits;
            // A type-0 vector ends its run; the next vector starts a new one.
            if (first || after_option) run = 0;
            run += bits;
            if (type == PGMIO_OPTION_FRAME || type == PGMIO_BIT_VECTOR_TYPE(2)) opt_cff += bits;
            if (after_option && type != PGMIO_OPTION_FRAME) opt_cff = 0;
            if (type == PGMIO_OPTION_FRAME) {
                ++index;
                // All three low bits must be set, and each option frame overwrites the result, so
                // the last one decides.
                cvp = (check_is_cvp(v, W) & 7u) == 7u;
            }
            first = false;
            after_option = type == PGMIO_OPTION_FRAME;
        }
        count -= excess;
        opt_cff -= excess;
        // With several images this is the size of the last one, its option frame included; with
        // one image it is the whole count.
        const int64_t last = index > 0 ? run : count;

        // Step 5: family corrections.
        const int32_t family = user_family_of(e);
        if (in_set(family, {7, 8, 9, 14, 16, 18, 19, 55, 58, 62, 65, 66, 67})) {
            if (mode == 8) {
                F2P_REQUIRE(family == DEV_FAMILY_RILK || family == DEV_FAMILY_WENDRALIVE ||
                                family == DEV_FAMILY_WENDRAL10LP,
                            "(element->get_device()->get_user_family_type() == DEV_FAMILY_RILK) || "
                            "(element->get_device()->get_user_family_type() == DEV_FAMILY_WENDRALIVE) || "
                            "(element->get_device()->get_user_family_type() == DEV_FAMILY_WENDRAL10LP)");
                // Adds the bits ahead of the last image to the total, then converts to 16-bit
                // units counted from zero. With count 3000 and last 1000: 4999 >> 4 = 312.
                count = static_cast<uint32_t>(2 * count - last - 1) >> 4;
            } else if (!x->get_device()->get_fbgen_flow()) {
                const PGMIO_PCF_FILE_INFO* record =
                    pgmio_f2p_pcf_file_info(x->get_device(), "m_device->get_pcf_info() != NULL");
                const PGMIO_F2P_CONSTANTS* constants = record->get_f2p_constants();
                F2P_REQUIRE(constants != nullptr && constants->m_frame_bits != 0, "f2p_constants != NULL");
                F2P_REQUIRE(x->get_bitfield() != nullptr, "bitfield != 0");
                const uint64_t n_frames = x->get_bitfield()->get_bit_size() / constants->m_frame_bits;
                // Only the parity matters. With W 8, a parallel frame size of 4 and 3 frames, (4 -
                // 1) * 3 = 9 is odd and d is 7; with 2 frames the product is 6, and d is 9 if
                // compressed.
                const uint64_t odd =
                    ((uint64_t{W / 8} * constants->m_parallel_frame_size - 1) * n_frames) & 1u;
                const int64_t d = x->compress_bitstream() && odd == 0 ? 9 : 7;
                count -= d;
                // opt_cff takes the same correction because it replaces count in the CvP case
                // below.
                opt_cff -= d;
            }
        }

        // Step 6: common corrections.
        if (cvp && !iocsr) count = opt_cff + 192;
        bool advanced_correction = W != 32;
        if (W == 32) {
            const int64_t t = count - int64_t{m_n_edcrc_bits} - int64_t{m_n_serial_start_bits} -
                              int64_t{m_n_serial_crc_bits} - int64_t{m_num_option_preamble_bits} -
                              int64_t{m_num_header_bits} - 1280;
            if (mode == 13) {
                F2P_REQUIRE(index == 0, "device_bitstream_index == 0");
                // For t = 4000 this gives 994, a single image in another mode gives 3970, and
                // several images keep 4000 and go on to the advanced-family correction.
                count = (t >> 2) - 6;
            } else if (index == 0) {
                count = t - 30;
            } else {
                count = t;
                advanced_correction = true;
            }
        }
        if (advanced_correction && index > 0 && x->is_advanced_family()) {
            if (in_set(user_family_of(x), {62, 9, 8, 19})) {
                count += 2;
                // Besides the count, these families need the option frame built differently, so
                // the choice is carried to make_option_frame.
                late_device = true;
            } else {
                count -= 18;
            }
        }
        // The mode 13 amounts below are a quarter of the others: 104 against 416, and 8 against
        // 32.
        const bool m13 = mode == 13;
        if (x->is_advanced_family() && x->compress_bitstream())
            count -= !iocsr && !cvp ? (m13 ? 104 : 416) : (m13 ? 8 : 32);
        else if (iocsr || cvp)
            count -= m13 ? 8 : 32;
    }

    // Step 7: fine tuning.
    // The count field holds 0 to 0xFFFFFFFF bits. A count outside it comes
    // from the request, not from this code: CvP turned on (by the design or
    // by PGMIO_ENABLE_CVP) for an image whose periphery is shorter than
    // what the count leaves out, or a fine-tuning setting past either end.
    const int knob = cfg_get_int_value("PGMIO_PLC_FINE_TUNING_KNOB", 0);
    const auto refuse = [&](int64_t value, const std::string& why) {
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
            "The program length count of " + e->get_path().fullpath() + " for device " + e->get_device()->get_name() +
            " comes to " + std::to_string(value) + " bits, outside 0 to 4294967295" + why + "."));
        return false;
    };
    // Checked before the knob is applied, so a negative count is refused even if the knob would
    // bring it back into range.
    if (count < 0 || count > 0xFFFFFFFF)
        return refuse(count, cvp && !iocsr ? ": with CvP on it counts only the periphery, which is shorter than "
                                             "the bits the count leaves out"
                                           : "");
    if (knob != 0) {
        // The sum is formed in 64 bits, so count 30 with knob -40 is seen as -10 rather than
        // wrapping.
        if (count + knob < 0 || count + knob > 0xFFFFFFFF)
            return refuse(count + knob, " after the tessaly.ini adjustment of " + std::to_string(knob) + " bit(s)");
        pgmio_post(pgmio_msg_i_using_ini_specified_plc_fine_tuing(knob, static_cast<unsigned>(count + knob),
                                                                   static_cast<unsigned>(count)));
        count += knob;
    }
    // The range checks above make this narrowing lossless.
    const uint32_t final_count = static_cast<uint32_t>(count);

    // Step 8.
    bool ignore_id = false, ignore_condone = false;
    identity_check_flags(e, setup, ignore_id, ignore_condone);

    // Step 9: rewrite the option frame.
    if (m_fbgen_flow) {
        // Searches from the back, so the last option block is rewritten even when other blocks
        // follow it.
        auto it = list.rbegin();
        for (; it != list.rend(); ++it) {
            F2P_REQUIRE(*it != nullptr, "*rbit_iter != NULL");
            if ((*it)->get_fbgen_block_type() == k_fbgen_option_block_type) break;
        }
        F2P_REQUIRE(it != list.rend(), "(*rbit_iter)->get_fbgen_block_type() == NPCF_BLOCK_OPTION_BITS");
        // The setting overrides the flag worked out above, which serves only as its default.
        ignore_id = cfg_is_on("PGMIO_IGNORE_LCVS_ID_CHECK", ignore_id);
        make_fbgen_option_frame(*it, e, final_count, ignore_id);
        return true;
    }
    F2P_REQUIRE(pgmio_f2p_pcf_file_info(m_device, "m_device->get_pcf_info() != NULL")->get_options_list() != nullptr,
                "option_list != NULL");
    // Here, unlike the generator flow, the option frame must be the last entry; the type checks
    // below enforce that before anything is written.
    PGMIO_BIT_VECTOR* frame = list.back();
    const int32_t family = user_family_of(e);
    if (in_set(family, {6, 7, 8, 9, 14, 16, 18, 19, 55, 58, 60, 61, 62, 65, 66, 67})) {
        F2P_REQUIRE(frame->get_type() == PGMIO_OPTION_FRAME, "(*bit_iter)->get_type() == PGMIO_OPTION_FRAME");
        make_option_frame(frame, e, final_count, ignore_id, late_device, ignore_condone,
                                                        false);
    } else if (family == 17 || family == 68) {
        F2P_REQUIRE(frame->get_type() == PGMIO_CBI_OPTION_FRAME, "(*bit_iter)->get_type() == PGMIO_CBI_OPTION_FRAME");
        // The header is rebuilt through the frame's raw memory from e's bitfield, so the list
        // entry itself stays in place.
        make_cbi_header_frame(e->get_bitfield(), frame->get_base_address(), final_count,
                                                            ignore_id, ignore_condone);
    }
    return true;
}
