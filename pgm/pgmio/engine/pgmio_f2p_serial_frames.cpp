// Frames the serial and FPP builders add or change for particular families:
// the CFF frames with their word repetition, the two-stage redundancy (D4)
// frames, the patch that zeroes the EDCRC of the last OSPEL frame, the
// address-counter order of ORMANDV and WENDRALV, and the flip bits that
// inject errors on a developer's request.
//
// Callers: the serial and FPP builders (pgmio_f2p_serial.cpp), and the PR
// generator for the D4 frames of its instructions; the frame builder's
// constructor reads the flip-bit text.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "heapkit/heapkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_serial_kernels.h"
#include "pgmio_f2p_serial_layout.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "pgmio_owned_push.h"

namespace k = pgmio_f2p_serial;

namespace {

constexpr PGMIO_PCF_OPTIONS_ENUM OPTION_IOCSR_REPETITION = PGMIO_PCF_OPTIONS_ENUM(108);

// The repetition of each CFF word: option 108's default, 4 without it.
uint32_t iocsr_repetition(const PGMIO_PCF_FILE_INFO* info) {
    const PGMIO_PCF_OPTIONS_LIST* options = info->get_options_list();
    if (!options) return 4;
    for (const PGMIO_PCF_OPTIONS* option : *options) {
        if (option->m_option != OPTION_IOCSR_REPETITION) continue;
        uint32_t value = 0;
        for (uint32_t byte = 0; option->m_default_data && byte < option->default_data_bytes() && byte < 4; ++byte)
            value |= uint32_t(option->m_default_data[byte]) << (8 * byte);
        // Only the low m_size bits count: a byte 0xFE with m_size 2 is masked to 2, which means
        // four copies. Sizes of 32 and up skip the mask, because shifting a 32-bit value by 32 is
        // undefined.
        if (option->m_size < 32) value &= (uint32_t(1) << option->m_size) - 1;
        switch (value) {
        case 0:
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 1;
        default:
            MSG_INTERNAL_ERROR::report("Illegal IOCSR repetition factor", "PGMIO", "pgmio_f2p", __LINE__);
            return 4;
        }
    }
    return 4;
}

// For these families engage_d4_red looks the frame index up in the D4 map as it is.
bool is_redundancy_family_by_index(DEV_FAMILY_ENUM family) {
    return family == DEV_FAMILY_ORMANDVGZ || family == DEV_FAMILY_DRAVONV;
}

// For these families the D4 map counts frames from the last one back, so engage_d4_red mirrors the
// index first. A family in neither list gets no redundancy stages at all.
bool is_redundancy_family_by_key(DEV_FAMILY_ENUM family) {
    switch (family) {
    case DEV_FAMILY_DUNMIREL:
    case DEV_FAMILY_ORMANDIIGZ:
    case DEV_FAMILY_MAZRIN:
    case DEV_FAMILY_DRAVONIIGX:
    case DEV_FAMILY_DRAVONIIGXLITE:
    case DEV_FAMILY_LNQ:
    case DEV_FAMILY_OSPEL:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// CFF frames.
// ---------------------------------------------------------------------------

void PGMIO_F2P::make_cff_frame(PGM_CHAIN_ELEMENT* element) {
    pgmio_debug(2, "%s", "creating CFF frame");
    BV_LIST* list = element->get_bv_list(0);
    F2P_REQUIRE(list != nullptr, "bit_vector_list != NULL");
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const uint32_t w = m_cb_data_width;
    const uint64_t p = m_parallel_frame_size;
    const uint64_t x = get_frame_start_pad_words(false);
    const uint64_t s = m_n_serial_start_bits;
    const uint64_t r = m_n_random_frame_filler_bits;
    const uint64_t c = m_n_serial_crc_bits;
    const uint64_t phantom = m_n_phantom_bits;
    const uint64_t f = m_frame_bits;

    uint64_t length = 0;
    for (uint32_t line = 0; line < w; ++line) length = std::max<uint64_t>(length, m_ustrel_cff_bits[line]);
    const int die = int(element->get_device()->get_die_type());
    // Lines are right-aligned to length, so these extra 38 bits come out as zeros ahead of the
    // data on every line.
    if (die == 180 || die == 213 || die == 195) length += 38;
    // Makes sure a nearly full last frame is followed by another. With p = 100, no pad words and
    // no EDCRC, a length of 298 leaves a gap of 2, so it grows to 302 and needs four frames
    // instead of three. A length that is an exact multiple of p has a gap of p and is left alone.
    if (p - (length % p) + x < 4) {
        pgmio_debug(2, "%s", "adding extra frame in CFF");
        length += 4;
    }
    // An EDCRC adds just one usable bit per line to a frame, however many EDCRC words the frame
    // has. The division below rounds up, so a partly filled frame counts as a whole one.
    const uint64_t filled = p + x + (m_n_edcrc_bits > 0 ? 1 : 0);
    const uint64_t n_frames = (length + filled - 1) / filled;
    F2P_REQUIRE(length <= n_frames * filled, "max_dras_length <= (n_frames * filled_bits)");

    // Line k's bits, right-aligned at the aligned length; the CFF area holds
    // the lines from the last down.
    const uint64_t q_words = p + m_n_edcrc_words + x;
    // A line owns one bit in each word, so a frame takes q_words bits of its buffer. The eight
    // bytes on top are slack past the last frame.
    const uint64_t buffer_bytes = (n_frames * q_words + 7) / 8 + 8;
    std::vector<std::vector<unsigned char>> buffers(w, std::vector<unsigned char>(buffer_bytes, 0));
    // Without an image or a CFF area, or_bits is handed a null source of zero bytes and has to
    // accept that pair.
    const unsigned char* cff = image ? image->get_cff_base_address() : nullptr;
    const uint64_t cff_bytes = cff ? (uint64_t(image->get_cff_bit_size()) + 7) / 8 : 0;
    uint64_t offset = 0;
    for (uint32_t line = w; line-- > 0;) {
        const uint64_t bits = m_ustrel_cff_bits[line];
        k::or_bits(buffers[line].data(), length - bits, cff, cff_bytes, int64_t(offset), bits);
        offset += bits;
    }

    const uint32_t repeat = iocsr_repetition(pgmio_f2p_pcf_file_info(m_device, "m_device->get_pcf_info() != NULL"));
    // The size of one frame before repetition. The copying below moves whole words only, so this
    // has to be a multiple of w.
    const uint64_t copy_bits = x * w + m_frame_padding_bits + f;
    const uint64_t word_bytes = w / 8;
    const uint64_t copy_words = copy_bits / w;
    std::vector<k::LINE> lines(w);
    for (uint64_t u = 0; u < n_frames; ++u) {
        std::vector<unsigned char> copy((copy_bits + 7) / 8, 0);
        // Only the last frame carries a start word, and only at width 32. The lines are laid from
        // word 1 on, which keeps word 0 free for it.
        if (u == n_frames - 1 && w == 32) k::write_field(copy.data(), 0, 32, get_frame_start_word(0xFFFFFFFFu, false));
        for (uint32_t line = 0; line < w; ++line) {
            lines[line].source = buffers[line].data();
            lines[line].source_bytes = buffers[line].size();
            // Frame u continues where the previous one stopped: with q_words = 100, frame 2 reads
            // each line from bit 200.
            lines[line].source_bit = int64_t(u * q_words);
            lines[line].first_word = 1;
            lines[line].n_words = q_words;
        }
        k::interleave_lines(copy.data(), copy_words, w, lines.data());
        const uint64_t filler = s + phantom + f + x * w;
        // The filler is cleared before the CRC is computed because the width 32 range below
        // includes these r bits.
        if (r > 0) {
            F2P_REQUIRE(w == 32, "m_cb_data_width == CONTROL_BLOCK_DATA_WIDTH_32");
            k::write_field(copy.data(), filler, unsigned(r), 0);
        }
        // Both ranges end where the CRC is stored. Width 32 starts at bit 0 and so covers the
        // start word; other widths skip the s start bits and have no filler. With r = c = 16 at
        // width 32, a CRC of 0x1234 becomes 0x12340000 and is written as one 32-bit field, its low
        // half being the zero filler.
        uint32_t crc = w == 32 ? calculate_crc(copy.data(), 0, s + phantom + x * w + r + f, PGMIO_CRC_FRAME)
                               : calculate_crc(copy.data(), s, phantom + x * w + f, PGMIO_CRC_FRAME);
        // The filler takes the low half of the word.
        if (r > 0) crc <<= 16;
        // The (r + c) / w words holding filler and CRC, the CRC's bytes least
        // significant first.
        k::write_field(copy.data(), filler, unsigned(std::min<uint64_t>((r + c) / w * w, 32)), crc);

        // Repetition works word by word, not frame by frame: with repeat = 2, words A B become A A
        // B B. The CRC was computed on the single copy, so it does not cover the repeats.
        auto frame = std::make_unique<PGMIO_BIT_VECTOR>(repeat * copy_bits, false, PGMIO_CFF_FRAME);
        unsigned char* out = frame->get_base_address();
        for (uint64_t word = 0; word < copy_words; ++word)
            for (uint32_t k_rep = 0; k_rep < repeat; ++k_rep)
                std::memcpy(out + (word * repeat + k_rep) * word_bytes, copy.data() + word * word_bytes, word_bytes);
        pgmio_push_back_owned(*list, std::move(frame));
    }
}

// ---------------------------------------------------------------------------
// Two-stage redundancy.
// ---------------------------------------------------------------------------

const PGMIO_D4_II_STAGE_LIST* PGMIO_F2P::engage_d4_red(const PGMIO_D4_CRAM_MAP* map, uint32_t frame_index) const {
    const DEV_FAMILY_ENUM family = m_device->get_user_family_type();
    // The key is 64 bits wide so that mirroring cannot wrap into a valid number. With 1000 frames,
    // index 0 gives key 999, while index 1000 wraps to a huge value that the 0xFFFF test rejects.
    uint64_t key;
    if (is_redundancy_family_by_key(family))
        key = uint64_t(m_n_frames) - 1 - frame_index;
    else if (is_redundancy_family_by_index(family))
        key = frame_index;
    else
        return nullptr;
    // Checked only once the family is known to use redundancy, so callers may pass a null map for
    // the others.
    F2P_REQUIRE(map != nullptr, "d4_map != NULL");
    // The map's frame numbers are 16-bit: a frame beyond them has no entry.
    if (key > 0xFFFF) return nullptr;
    // The narrowing loses nothing after the test above; without that test, key 65541 would find
    // the entry of frame 5.
    const auto it = map->find(uint16_t(key));
    return it == map->end() ? nullptr : it->second;
}

// Turns each pair of rows of the plain frame into four bits of red_data, line by line. Bits are
// only ORed in, so red_data must arrive zeroed, with room for 2 * m_parallel_frame_size words.
// When an image is refused the function returns at once and red_data stays partly filled.
void PGMIO_F2P::create_d4_red_frame(const PGMIO_BITFIELD* image, const PGMIO_D4_II_STAGE_LIST* stages,
                                    const PGMIO_BIT_VECTOR* plain_frame, unsigned char* red_data) {
    F2P_REQUIRE(plain_frame != nullptr, "bit_vector != NULL");
    F2P_REQUIRE(red_data != nullptr, "d4_red_data != NULL");
    F2P_REQUIRE(stages != nullptr, "d4_list != NULL");
    F2P_REQUIRE((plain_frame->get_bit_size() % 8) == 0, "(bit_vector->get_bit_size() % 8) == 0");
    F2P_REQUIRE((m_parallel_frame_size % 2) == 0, "(m_parallel_frame_size % 2) == 0");

    // Indexes the first-stage lists by row, so the loop below need not search the stages for every
    // pair. If two stages name the same row, the later one wins.
    std::vector<const PGMIO_D4_I_STAGE_LIST*> first_stage(m_frame_bits, nullptr);
    for (const PGMIO_D4_II_STAGE* stage : *stages) {
        F2P_REQUIRE(stage->m_y_cord < m_frame_bits, "(*iter)->m_y_cord < m_frame_bits");
        first_stage[stage->m_y_cord] = stage->m_first_stage_mux_list;
    }
    // Rows outside the frame have no first stage.
    auto stage_at = [&](int64_t row) -> const PGMIO_D4_I_STAGE_LIST* {
        return row >= 0 && row < int64_t(m_frame_bits) ? first_stage[size_t(row)] : nullptr;
    };

    // Image data the encoding cannot carry refuses the image (the caller
    // drops the half-written frame); the checks above are our own data's.
    const std::string device = m_device != nullptr ? m_device->get_name() : std::string();
    auto refuse_d4_image = [&](uint32_t line, bool pair) {
        refuse_encoding(pair ? pgmio_format("its image sets both bits of a row pair on line %u of a frame, which the "
                                            "redundancy encoding of device %s cannot carry",
                                            line, device.c_str())
                             : pgmio_format("its image sets a bit on line %u of a frame that the redundancy encoding "
                                            "of device %s would move onto a row with a redundancy stage",
                                            line, device.c_str()));
    };

    const uint32_t w = m_cb_data_width;
    const uint32_t word_bytes = w / 8;
    const uint32_t p = m_parallel_frame_size;
    // Skips the first word and the pad words of the plain frame. red_data has no such lead-in:
    // pair 0 goes to its word 0.
    const unsigned char* plain =
        plain_frame->get_base_address() + uint64_t(1 + get_frame_start_pad_words(false)) * word_bytes;
    // With m_allow_all_redund set, single bits go through the stage lookup even if
    // m_allow_11_redund is set too; the swapping branch needs the latter alone.
    const bool allow_11_only = m_allow_11_redund && !m_allow_all_redund;
    const bool any_flag = m_allow_11_redund || m_allow_all_redund;
    for (uint32_t line = 0; line < w; ++line) {
        const uint32_t t = m_parallel_padding_bits[line];
        int64_t row = 0;
        if (w == 8) {
            for (uint32_t m = 0; m <= line; ++m) row += p - m_parallel_padding_bits[m];
            row -= 1;
        } else {
            row = m_n_edcrc_bits;
            for (uint32_t m = line + 1; m < w; ++m) row += p - m_parallel_padding_bits[m];
        }
        const int64_t step = w == 8 ? -2 : 2;
        const int64_t neighbour = w == 8 ? -1 : 1;
        const unsigned char line_mask = static_cast<unsigned char>(1u << (line % 8));
        const uint32_t byte_in_word = line / 8;
        // Padding pairs are skipped and row does not advance for them, since the starting row
        // already leaves padding out. With p = 100 and t = 4, pairs 2 to 49 cover the line's 96
        // rows.
        for (uint32_t pair = t / 2; pair < p / 2; ++pair) {
            // Bit 0 of v is the first row of the pair, bit 1 the second.
            const unsigned v = ((plain[(2 * pair) * word_bytes + byte_in_word] & line_mask) ? 1u : 0u) |
                               ((plain[(2 * pair + 1) * word_bytes + byte_in_word] & line_mask) ? 2u : 0u);
            unsigned code = 0;
            if (allow_11_only) {
                unsigned swapped = v;
                // A moved bit cannot land on a row that has a first stage.
                if (v == 1) {
                    if (stage_at(row) != nullptr) return refuse_d4_image(line, false);
                    swapped = 2;
                } else if (v == 2) {
                    if (stage_at(row + 1) != nullptr) return refuse_d4_image(line, false);
                    swapped = 1;
                }
                // Yields 8 for v = 1, 4 for v = 2 and 12 for v = 3, the same codes the other
                // branch uses where no stage is involved.
                code = swapped << 2;
            } else if (v == 1) {
                // A first stage on the bit's own row makes the code depend on the image, through
                // d4_encoding; without one the fixed code is used.
                const PGMIO_D4_I_STAGE_LIST* here = stage_at(row);
                code = here ? d4_encoding(image, *here, 2) : 8;
            } else if (v == 2) {
                // The second row of the pair lies one below row at width 8 and one above it
                // otherwise, following the direction in which rows run.
                const PGMIO_D4_I_STAGE_LIST* next = stage_at(row + neighbour);
                code = next ? d4_encoding(image, *next, 1) : 4;
            } else if (v == 3) {
                // Both bits of a pair set: only the redundancy switches
                // let the encoding carry it.
                if (!any_flag) return refuse_d4_image(line, true);
                code = 12;
            }
            // Bit q of the code goes to word 4 * pair + q on the same line. For pair 3, code 8
            // sets word 15, code 4 sets word 14 and code 12 sets both.
            for (unsigned q = 0; q < 4; ++q)
                if (code >> q & 1u) red_data[(4 * uint64_t(pair) + q) * word_bytes + byte_in_word] |= line_mask;
            row += step;
        }
    }
}

// ---------------------------------------------------------------------------
// Last-frame EDCRC patch.
// ---------------------------------------------------------------------------

void PGMIO_F2P::hack_last_ospel_frame_edcrc(unsigned char* frame_data, uint64_t first_bit, uint64_t n_bits) {
    constexpr unsigned HACK_BIT = 7;
    // A byte position counted from the start of frame_data, not from first_bit: a padding of 3
    // puts the patch on bytes 40 to 55.
    const uint64_t patch = uint64_t(m_parallel_padding_bits[7]) + 37;
    // The solver works on whole bytes while calculate_crc16 takes bits, so the range has to start
    // and end on byte boundaries for the two to agree.
    const uint64_t first_byte = first_bit / 8;
    const uint64_t end_byte = (first_bit + n_bits) / 8;
    // The patch range comes from the device data.
    F2P_REQUIRE(patch >= first_byte && patch + 16 <= end_byte, "tree_bits == 16");
    // The bits the patch sets must be free: an image that uses them cannot
    // be patched and is refused.
    const std::string device = m_device != nullptr ? m_device->get_name() : std::string();
    for (uint64_t i = patch; i < patch + 16; ++i) {
        if (frame_data[i] & (1u << HACK_BIT)) {
            refuse_encoding(pgmio_format("its image sets a bit of the last frame where the error-detection CRC "
                                         "patch of device %s goes (bit %u of frame bytes %llu to %llu), which "
                                         "must be free",
                                         device.c_str(), HACK_BIT, static_cast<unsigned long long>(patch),
                                         static_cast<unsigned long long>(patch + 15)));
            return;
        }
    }
    // Taken before any patching, only to confirm that the solver, with its own table, sees the
    // same CRC.
    const uint16_t target = PROGSHARED::calculate_crc16(frame_data, first_bit, n_bits, 0xFFFF, 0xA001);
    uint16_t unpatched = 0;
    const int32_t index =
        k::solve_crc16_patch(m_crc16_table, 0xFFFF, frame_data, first_byte, end_byte, patch, &unpatched);
    F2P_REQUIRE(unpatched == target, "crc_tree[0] == result_edcrc");
    if (index < 0) {
        refuse_encoding(pgmio_format("no error-detection CRC patch of device %s gives its last frame a zero CRC",
                                     device.c_str()));
        return;
    }
    // Bit i of index stands for byte patch + i: index 5 sets bit 7 of bytes patch and patch + 2.
    for (unsigned i = 0; i < 16; ++i)
        if (index >> i & 1) frame_data[patch + i] |= static_cast<unsigned char>(1u << HACK_BIT);
    F2P_REQUIRE(PROGSHARED::calculate_crc16(frame_data, first_bit, n_bits, 0xFFFF, 0xA001) == 0, "result_edcrc == 0");
}

// ---------------------------------------------------------------------------
// Address-counter order of ORMANDV and WENDRALV.
// ---------------------------------------------------------------------------

void PGMIO_F2P::ormandv_reverse_address_counter_frames(BV_LIST* list) const {
    const PGMIO_PCF_FILE_INFO* info = pgmio_f2p_pcf_file_info(m_device, "m_device->get_pcf_info() != NULL");
    const PGMIO_ERAM_LOCATIONS* locations = info->get_eram_locations();
    F2P_REQUIRE(locations != nullptr, "eram_locations != NULL");
    const uint32_t n_map = info->get_lutram_map_size();
    F2P_REQUIRE(n_map > 0, "n_lutram_map > 0");
    const int32_t* offsets = info->get_lutram_map_offset();
    F2P_REQUIRE(offsets != nullptr, "lutram_map_offset != NULL");
    // Column numbers count from the first core frame, so whatever precedes it in the list is
    // stepped over.
    size_t base = 0;
    while (base < list->size() && (*list)[base]->get_type() != PGMIO_CORE_FRAME &&
           (*list)[base]->get_type() != PGMIO_CORE_D4_FRAME)
        ++base;
    F2P_REQUIRE(base < list->size(), "(type == PGMIO_CORE_FRAME) || (type == PGMIO_CORE_D4_FRAME)");
    std::vector<uint64_t> done;
    std::vector<PGMIO_BIT_VECTOR*> old;
    for (uint32_t l = 0; l < info->get_n_eram_locations(); ++l) {
        const PGMIO_ERAM_LOCATIONS& loc = locations[l];
        const uint32_t n = loc.m_n_add_cnt_bits;
        if (n == 0) continue;
        F2P_REQUIRE(n == n_map, "n_add_cnt_bits == n_lutram_map");
        const uint64_t c = base + loc.m_start_column + loc.m_eram_offset;
        // Several locations can name the same block. Applying the permutation a second time would
        // scramble it again.
        if (std::find(done.begin(), done.end(), c) != done.end()) continue;
        // Device data name the frames: they must lie in the list.
        F2P_REQUIRE(c + n <= list->size(), "c + n_add_cnt_bits <= bit_vector_list->size()");
        // The old order is saved first because slots are overwritten while later ones still need
        // their sources.
        old.assign(list->begin() + int64_t(c), list->begin() + int64_t(c + n));
        for (uint32_t j = 0; j < n; ++j) {
            // Slot j receives the frame that stood at j + offsets[j]. For n = 3 and offsets 1, 1,
            // -2, the new order is old frames 1, 2, 0.
            const int64_t from = int64_t(j) + offsets[j];
            F2P_REQUIRE(from >= 0 && from < int64_t(n), "0 <= k + lutram_map_offset[k] < n_add_cnt_bits");
            (*list)[c + j] = old[size_t(from)];
        }
        done.push_back(c);
    }
}

// ---------------------------------------------------------------------------
// Flip bits.
// ---------------------------------------------------------------------------

std::string PGMIO_F2P::get_pgmio_f2p_flip_bits() {
    const std::string seu = cfg_get_value("PGMIO_SIMULATE_SEU");
    if (seu == "1" || stl_toupper_copy(seu) == "ON") return "(-1,-1)";
    return cfg_get_value("PGMIO_F2P_FLIP_BITS");
}

// Translates the frame's index to its place after reordering, then collects the flips requested
// for that place. It returns the translated index, which equals frame_index for families or
// columns that are not reordered.
uint32_t PGMIO_F2P::get_flipped_bits_list(uint32_t frame_index, DEV_FAMILY_ENUM family,
                                          std::vector<uint32_t>* bits) const {
    bits->clear();
    uint64_t index = frame_index;
    const bool by_map = family == DEV_FAMILY_ORMANDV || family == DEV_FAMILY_WENDRALV;
    const bool by_reversal = family == DEV_FAMILY_ORMANDIIGZ || family == DEV_FAMILY_ORMANDVGZ ||
                             family == DEV_FAMILY_MAZRIN || family == DEV_FAMILY_DRAVONV ||
                             family == DEV_FAMILY_LNQ || family == DEV_FAMILY_OSPEL;
    if (by_map || by_reversal) {
        // The list numbers the frames as they stand after the address-counter
        // reordering.
        const PGMIO_PCF_FILE_INFO* info = pgmio_f2p_pcf_file_info(m_device, "m_device->get_pcf_info() != NULL");
        const PGMIO_ERAM_LOCATIONS* locations = info->get_eram_locations();
        const uint32_t n_locations = locations ? info->get_n_eram_locations() : 0;
        for (uint32_t l = 0; l < n_locations; ++l) {
            const PGMIO_ERAM_LOCATIONS& loc = locations[l];
            const uint64_t n = loc.m_n_add_cnt_bits;
            if (by_map) {
                // No list position is added here, unlike in the reordering, so frame_index has to
                // count from the first core frame.
                const uint64_t s0 = uint64_t(loc.m_start_column) + loc.m_eram_offset;
                if (n == 0 || index < s0 || index >= s0 + n) continue;
                F2P_REQUIRE(n == info->get_lutram_map_size(), "n_add_cnt_bits == n_lutram_map");
                const int32_t* offsets = info->get_lutram_map_offset();
                for (uint64_t j = 0; offsets && j < n; ++j) {
                    // Searches for the slot that received this frame, the inverse of the
                    // reordering. With offsets 1, 1, -2, the frame at s0 ends up at s0 + 2.
                    if (int64_t(j) + offsets[j] == int64_t(index - s0)) {
                        index = s0 + j;
                        break;
                    }
                }
                // The search stops at the first block that holds the frame; otherwise the new
                // index could match another location of the same block and be moved again.
                break;
            }
            const uint64_t s0 = uint64_t(loc.m_start_column) + loc.m_add_cnt_rev_offset;
            // An empty block is excluded first, as s0 + n - 1 would wrap for s0 = 0.
            if (n == 0 || index < s0 || index > s0 + n - 1) continue;
            // Mirrors the index inside its block: with s0 = 100 and n = 8, frame 101 becomes 106
            // and frame 100 becomes 107.
            index = 2 * s0 + n - 1 - index;
            break;
        }
    }
    // Repeated requests for one bit are all kept, so an even number of them cancels out when
    // flip_frame_bits toggles the bit.
    for (const PGMIO_F2P_FLIP_BIT& flip : m_flip_bits)
        if (flip.frame == index) bits->push_back(flip.bit);
    return uint32_t(index);
}

// Toggles the listed bits and posts a message for each. The offset shifts only the position in the
// data; messages give the bit as requested. The d4 flag changes nothing but the message. No CRC is
// recomputed here, so one already stored keeps describing the unflipped data.
void PGMIO_F2P::flip_frame_bits(PGMIO_BIT_VECTOR* frame, const std::vector<uint32_t>& bits, uint32_t offset,
                                uint32_t frame_number, bool d4) const {
    const k::LAYOUT layout = k::layout_of(m_device->get_user_family_type());
    if (layout != k::LAYOUT::REVERSED && layout != k::LAYOUT::FORWARD)
        MSG_INTERNAL_ERROR::report("Unsupported family", "PGMIO", "pgmio_f2p", __LINE__);
    unsigned char* data = frame->get_base_address();
    for (uint32_t bit : bits) {
        // Added in 64 bits, so a huge bit number fails the range check instead of wrapping to a
        // small position.
        const uint64_t at = uint64_t(bit) + offset;
        F2P_REQUIRE(at < frame->get_bit_size(), "bit < bitvector->get_bit_size()");
        data[at / 8] ^= static_cast<unsigned char>(1u << (at % 8));
        if (d4)
            pgmio_post(pgmio_msg_w_pgmio_flipping_d4_bit(int(bit), int(frame_number)));
        else
            pgmio_post(pgmio_msg_w_pgmio_flipping_bit(int(bit), int(frame_number)));
    }
}
