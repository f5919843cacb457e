// Putting a sensitivity definition to work: building a design's sensitivity
// data (create_asd_data: the region masks checked against the grid,
// expanded over the scheme, written by the chosen scribe, reported), and,
// in the device-database builder, computing a control-record device's
// tables (create_sensitivity_definition: frame order, bit offsets inside a
// frame, de-duplicated offset maps, section sizes, the size report).
//
// Called by the sensitivity map's users (the output dispatch, the setup's
// ".smh" writer, the object model's sensitivity reader) and by
// tools/devicedb.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles.h"
#include "devicedb/devicedb.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "pgmio_sensitivity_scribe.h"
#include "prefstore/prefstore.h"

// The line number recorded is that of the use, while the source path is fixed text. Code after a
// use goes on to dereference or index what was checked, so it depends on the report not returning.
#define SENSITIVITY_MAP_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_sensitivity_map", __LINE__)

namespace {

// Marks an entry without a target in both tables: a frame address without a frame in
// m_badd_to_asd_frame, and a data bit without an offset in m_bdata_to_boffset.
constexpr uint32_t NO_FRAME = 0xFFFFFFFFu;
constexpr int32_t ADVANCED_SENSITIVITY_TRAIT = 45;

// The range test comes before the cast, so a number outside 1 to 74 is answered false and never
// reaches the family manager. The answer decides the scribe in compress_asd_data and the header
// size in the control-record tables.
bool family_has_sensitivity_trait(int family) {
    if (family < 1 || family > 74) return false;
    return DEV_FAMILY_MANAGER().test_trait_of(static_cast<DEV_FAMILY_ENUM>(family),
                                              static_cast<DEV_FAMILY_TRAIT_ENUM>(ADVANCED_SENSITIVITY_TRAIT));
}

// Rounds up to whole 32-bit words: 0 stays 0, 32 stays 32, 33 becomes 64.
uint64_t round32(uint64_t bits) { return (bits + 31) / 32 * 32; }

}  // namespace

// ---- ASD data ---------------------------------------------------------------------

bool PGMIO_SENSITIVITY_DEFINITION::masks_fit_grid(const PGMIO_SENSITIVITY_MAP_DATA* map_data) const {
    const uint32_t rows = m_sensitivity_scheme->m_rows;
    const uint32_t cols = m_sensitivity_scheme->m_cols;
    // The kind of map data decides the check. Data of neither kind falls through to the final
    // return and is accepted unchecked.
    if (const auto* pcf = dynamic_cast<const PGMIO_SENSITIVITY_MAP_DATA_PCF*>(map_data)) {
        // Masks come from object files: each must cover the whole grid.
        const uint64_t need = (uint64_t{rows} * cols + 7) / 8;
        // The size needed is in whole bytes: a grid of 10 x 10 is 100 bits and needs 13 bytes. A
        // larger mask passes, and so does an empty mask list, unlike in the branch below.
        for (const PGMIO_ASD_MASK* mask : pcf->get_asd_data()->m_asd_masks) {
            const PGMIO_BYTE_VECTOR* bytes = mask->get_core_buffer_ptr();
            if (bytes == nullptr || bytes->size() < need) return false;
        }
        return true;
    }
    if (const auto* npcf = dynamic_cast<const PGMIO_SENSITIVITY_MAP_DATA_NPCF*>(map_data)) {
        PGMIO_IPOF2_SENSITIVITY_DATA* masks = npcf->get_pof2_data();
        // Here at least one mask is required, and each must have a two-dimensional CRAM part with
        // data.
        if (masks == nullptr || masks->get_num_masks() == 0) return false;
        for (uint32_t i = 0; i < masks->get_num_masks(); ++i) {
            const PGMIO_IPOF2_BITSREF* bits = masks->get_mask(i, PGMIO_IPOF2_BITSREF::CRAM);
            if (bits == nullptr || !bits->has_2D() || bits->get_data() == nullptr) return false;
            // The address side of a mask counts frames and the data side counts the bits along a
            // frame. With horizontal frames a row is a frame, so rows are compared with the
            // address bits; otherwise columns are. Both must match exactly.
            if (bits->get_num_add_bits() != (m_horisontal_frames ? rows : cols)) return false;
            if (bits->get_num_data_bits() != (m_horisontal_frames ? cols : rows)) return false;
        }
        return true;
    }
    return true;
}

// The steps depend on each other: the masks are checked before anything is written to map_data,
// the dimensions are set before the expansion, and the scribe works on the expanded data. A
// failure in any of these returns false at once, and only masks that do not fit post a message
// here.
bool PGMIO_SENSITIVITY_DEFINITION::create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* map_data, uint32_t crc) {
    if (m_sensitivity_scheme == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("m_sensitivity_scheme");
    if (map_data == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("map_data != NULL");
    if (!masks_fit_grid(map_data)) {
        pgmio_post(pgmio_msg_e_sof_no_adv_seu_detection());
        return false;
    }
    map_data->set_dimensions(m_sensitivity_scheme->m_rows, m_sensitivity_scheme->m_cols, m_horisontal_frames);
    map_data->generate_test_data(m_horisontal_frames);
    if (!m_sensitivity_scheme->expand_set_array(map_data, m_badd_to_asd_frame)) return false;
    if (!compress_asd_data(map_data, crc)) return false;
    // On the 8-bit control block m_frames still counts the skipped columns, so they are taken off:
    // 100 frames with 4 skipped report 96 x rows. The other frame orders leave m_num_skip_frames
    // at 0. The product is formed in 64 bits.
    map_data->report_statistics(uint64_t{m_frames - m_num_skip_frames} * m_sensitivity_scheme->m_rows);
    // Images are attempted only when the setting is on. A failed dump is logged and does not
    // change the result, because the sensitivity data has been written by then.
    if (cfg_is_on("pgmio_asd_debug_img", false) && !map_data->dump_debug_images(m_device, true))
        pgmio_debug(2, "%s", "ASD: the debug images could not all be written");
    return true;
}

// Takes the CRC from the image and hands over to the overload above, which makes the remaining
// checks.
bool PGMIO_SENSITIVITY_DEFINITION::create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* map_data,
                                                   const PGMIO_BITFIELD* image) {
    if (image == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("image != NULL");
    return create_asd_data(map_data, pgmio_sensitivity_crc32(image->get_base_address(), image->get_qword_bit_size()));
}

bool PGMIO_SENSITIVITY_DEFINITION::compress_asd_data(PGMIO_SENSITIVITY_MAP_DATA* map_data, uint32_t crc) {
    if (m_device == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("m_device");
    std::unique_ptr<PGMIO_SENSITIVITY_SCRIBE> scribe;
    // A family without the trait gets the base scribe whatever the settings say. For a family with
    // it, the setting forces the base scribe only when the bit tag size is 1; a wider tag still
    // goes to the scribe of the definition's kind.
    if (!family_has_sensitivity_trait(m_device->get_family_type()) ||
        (cfg_is_on("pgmio_asd_force_smh_rev1", false) && map_data->get_bit_tag_size() == 1))
        scribe = std::make_unique<PGMIO_SENSITIVITY_SCRIBE>(map_data, this);
    else
        scribe.reset(create_sensitivity_scribe(map_data, crc));
    return scribe->write_sensitivity_data();
}

// The caller owns the returned scribe; compress_asd_data puts it straight into a unique_ptr.
PGMIO_SENSITIVITY_SCRIBE* PGMIO_SENSITIVITY_DEFINITION_PCF::create_sensitivity_scribe(
    PGMIO_SENSITIVITY_MAP_DATA* map_data, uint32_t crc) {
    return new PGMIO_SENSITIVITY_SCRIBE_1(map_data, this, crc);
}

PGMIO_SENSITIVITY_SCRIBE* PGMIO_SENSITIVITY_DEFINITION_NPCF::create_sensitivity_scribe(
    PGMIO_SENSITIVITY_MAP_DATA* map_data, uint32_t crc) {
    return new PGMIO_SENSITIVITY_SCRIBE_2(map_data, this, crc);
}

// ---- tables of a control-record device -----------------------------------------

namespace {

// The frame order: frames in reverse column order on the 8-bit control
// block (skipped columns counted), else the non-skipped columns in order.
uint32_t pcf_frame_order(PGMIO_SENSITIVITY_DEFINITION& d, uint32_t width) {
    PGMIO_SENSITIVITY_SCHEME& s = *d.m_sensitivity_scheme;
    const uint32_t cols = s.m_cols;
    // This call has to come first: the loop below and build_offset_maps both read
    // m_skip_columns_map.
    const uint32_t skipped = s.create_skip_columns_map();
    const bool eight = width == 8;
    // With 10 columns of which 2 are skipped, the 8-bit block has 10 frames and column 0 becomes
    // frame 9; any other width has 8 frames, numbered 0 to 7 over the columns that remain.
    const uint32_t frames = eight ? cols : cols - skipped;
    d.m_badd_to_asd_frame.assign(cols, NO_FRAME);
    d.m_num_skip_frames = 0;
    uint32_t running = 0;
    for (uint32_t c = 0; c < cols; ++c) {
        // A skipped column keeps NO_FRAME. On the 8-bit block its frame number stays unused, which
        // is why it is counted in m_num_skip_frames.
        if (s.m_skip_columns_map[c]) {
            if (eight) ++d.m_num_skip_frames;
            continue;
        }
        d.m_badd_to_asd_frame[c] = eight ? cols - c - 1 : running++;
    }
    // The last column must not be a skipped one, since it would still hold NO_FRAME. For the other
    // widths this also proves that the running count agrees with the number of skipped columns.
    // The test for zero columns comes first so that cols - 1 cannot wrap.
    if (cols == 0 || d.m_badd_to_asd_frame[cols - 1] != (eight ? 0 : frames - 1))
        SENSITIVITY_MAP_INTERNAL_ERROR(
            "m_badd_to_asd_frame[cram_cols-1] == (use_8bits_control_block ? 0 : asd_frames-1)");
    d.m_frames = frames;
    return frames;
}

// Bit offsets inside a frame as it travels over the W-bit bus: offset =
// W x position + line.
void pcf_bit_offsets(PGMIO_SENSITIVITY_DEFINITION& d, const PGMIO_F2P_CONSTANTS& f2p) {
    const uint32_t w = f2p.get_cb_data_width();
    const uint32_t p = f2p.m_parallel_frame_size;
    const uint32_t h = w == 8 ? 16 : 32;
    // Positions needed to carry the h header rows over w lines, rounded up: 2 for widths 8 and 16,
    // 1 for width 32. They lie after the p data positions, so with w = 8 and p = 100 a frame has 8
    // x 102 = 816 bits.
    const uint32_t c = (h + w - 1) / w;
    const uint32_t rows = d.m_sensitivity_scheme->m_rows;
    // Without a padding table every line counts as unpadded.
    auto pad = [&f2p](uint32_t j) { return f2p.m_parallel_padding_bits ? f2p.m_parallel_padding_bits[j] : 0u; };
    d.m_frame_bits = w * (p + c);
    d.m_bdata_to_boffset.assign(rows, 0);
    // The offset is computed in 64 bits and checked against the frame size before it is narrowed,
    // so build_offset_maps can use it as an index into a map of m_frame_bits entries.
    auto place = [&d, w](uint32_t k, uint64_t line, uint64_t position) {
        const uint64_t offset = w * position + line;
        if (offset >= d.m_frame_bits) SENSITIVITY_MAP_INTERNAL_ERROR("offset < m_frame_bits");
        d.m_bdata_to_boffset[k] = static_cast<uint32_t>(offset);
    };
    if (w == 8) {
        uint32_t j = 0;
        // b is the first row after the current line's data. Line j carries p - pad(j) rows, and
        // its positions run downwards from p - 1 to pad(j). With p = 100 and pad(0) = 4, b is 96:
        // row 0 goes to position 99, offset 792, and row 95 to position 4, offset 32.
        int64_t b = int64_t(p) - pad(0);
        for (uint32_t k = 0; k < rows; ++k) {
            if (int64_t(k) == b && j < 7) {
                ++j;
                b += int64_t(p) - pad(j);
            }
            // Past the last line's boundary the header rows follow.
            if (int64_t(k) < b) {
                place(k, j, uint64_t(int64_t(pad(j)) + (b - k) - 1));
            } else {
                const uint64_t dd = uint64_t(int64_t(k) - b);
                place(k, dd / c, p + 1 - (dd % c));
            }
        }
    } else {
        // On wider buses the header rows come first and the data lines run from w - 1 down to 0. s
        // is the first row of the current line and b the first row after it.
        uint32_t j = w - 1;
        uint64_t s = h;
        uint64_t b = uint64_t{h} + p - pad(w - 1);
        for (uint32_t k = 0; k < rows; ++k) {
            if (k < h) {
                place(k, k / c, p + (k % c));
                continue;
            }
            if (k == b && j != 0) {
                --j;
                s = b;
                b += p - pad(j);
            }
            place(k, j, pad(j) + (k - s));
        }
    }
}

// Offset maps, shared by both kinds: one rectangle list per frame address,
// sorted along the data direction; equal lists share their data block,
// equal maps their offset map. `npcf` selects the control-file kind's
// rules (skips from the frame order, data bits without offset, its report
// lines).
void build_offset_maps(PGMIO_SENSITIVITY_DEFINITION& d, bool npcf) {
    PGMIO_SENSITIVITY_SCHEME& s = *d.m_sensitivity_scheme;
    const bool rows_are_frames = npcf && d.m_horisontal_frames;
    const uint32_t n = d.get_badd_width();
    const uint32_t data_width = d.get_bdata_width();
    std::vector<std::vector<PGMIO_SENSITIVITY_RECT*>> lists(n);
    if (rows_are_frames)
        s.build_row_rects_list(lists);
    else
        s.build_column_rects_list(lists);
    // Addresses that are skipped below keep -1 in both tables.
    d.m_badd_to_offset_map.assign(n, -1);
    d.m_badd_to_data_offset.assign(n, -1);
    d.m_offset_map.clear();
    d.m_offset_map_entries.clear();
    d.m_sensitivity_data_bytes = 0;
    d.m_offset_map_bits = 0;
    // Points into `lists`, which is not resized after this, so the pointers stay valid while the
    // loop sorts later lists.
    std::vector<const std::vector<PGMIO_SENSITIVITY_RECT*>*> distinct;
    for (uint32_t a = 0; a < n; ++a) {
        if (npcf ? d.m_badd_to_asd_frame[a] == NO_FRAME : bool(s.m_skip_columns_map[a])) continue;
        std::vector<PGMIO_SENSITIVITY_RECT*>& list = lists[a];
        // Sorting makes the overlap test below work in one pass and lets lists with the same
        // rectangles compare equal. Being stable, it keeps rectangles of equal rank in the order
        // in which the scheme listed them.
        std::stable_sort(list.begin(), list.end(),
                         [rows_are_frames](const PGMIO_SENSITIVITY_RECT* x, const PGMIO_SENSITIVITY_RECT* y) {
                             return rows_are_frames ? x->sort_by_col(*y) : x->sort_by_row(*y);
                         });
        bool shared = false;
        // Lists are equal when they hold the same rectangle pointers in the same order; the
        // rectangles' contents are not compared.
        for (size_t u = 0; u < distinct.size() && !shared; ++u)
            if (*distinct[u] == list) {
                d.m_badd_to_data_offset[a] = int32_t(u);
                shared = true;
            }
        if (!shared) {
            d.m_badd_to_data_offset[a] = int32_t(distinct.size());
            distinct.push_back(&list);
        }
        // One entry per frame bit: 0 for a bit outside the rectangles, otherwise the rectangle's
        // place in the sorted list plus 1.
        std::vector<int32_t> map(d.m_frame_bits, 0);
        int64_t v = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const PGMIO_SENSITIVITY_RECT& r = *list[i];
            const int32_t first = rows_are_frames ? r.m_start_col : r.m_start_row;
            const int32_t last = rows_are_frames ? r.m_end_col : r.m_end_row;
            // v is the first data bit after the last rectangle placed, so a rectangle that starts
            // before it is passed over but keeps its number. Ranges 0-9, 5-14 and 20-29 give
            // entries 1 and 3, and number 2 does not appear.
            if (first < v) continue;
            for (int32_t k = first; k <= last; ++k) {
                if (k < 0 || uint32_t(k) >= data_width)
                    SENSITIVITY_MAP_INTERNAL_ERROR(npcf ? "bdata < bdata_width" : "row < cram_rows");
                const uint32_t offset = d.m_bdata_to_boffset[size_t(k)];
                // Data bits marked as having no offset have no place in the frame and are left out
                // of the map.
                if (offset != NO_FRAME) map[offset] = int32_t(i + 1);
            }
            v = int64_t(last) + 1;
        }
        const auto same = std::find(d.m_offset_map.begin(), d.m_offset_map.end(), map);
        if (same != d.m_offset_map.end()) {
            const size_t idx = size_t(same - d.m_offset_map.begin());
            d.m_badd_to_offset_map[a] = int32_t(idx);
            // Data bytes are added only for an address that opens a new data block, one bit per
            // map entry rounded up to bytes.
            if (!shared) d.m_sensitivity_data_bytes += (d.m_offset_map_entries[idx] + 7) / 8;
        } else {
            d.m_badd_to_offset_map[a] = int32_t(d.m_offset_map.size());
            d.m_offset_map.push_back(std::move(map));
            // The extra entry is number 0, for bits outside the rectangles. Eight rectangles make
            // 9 entries and so 2 data bytes, which the (size + 8) / 8 below gives directly.
            d.m_offset_map_entries.push_back(uint32_t(list.size() + 1));
            if (!shared) d.m_sensitivity_data_bytes += uint32_t((list.size() + 8) / 8);
            // Each distinct map costs 16 bits per frame bit: 816 frame bits add 13056.
            d.m_offset_map_bits += 16 * d.m_frame_bits;
        }
    }
    std::printf(npcf ? "        compressed %u frames to %u\n" : "   Compressed %u frames to %u\n", n,
                unsigned(distinct.size()));
    std::printf(npcf ? "        built %u offset maps\n" : "   Built %u offset maps\n", unsigned(d.m_offset_map.size()));
}

// The size report on standard output; `indent` and the case of the first
// letter tell the two kinds apart.
void print_size_report(const PGMIO_SENSITIVITY_DEFINITION& d, bool npcf) {
    const PGMIO_SENSITIVITY_SCHEME& s = *d.m_sensitivity_scheme;
    const uint64_t cram = uint64_t{s.m_rows} * s.m_cols;
    const char* indent = npcf ? "        " : "   ";
    auto line = [&](const char* upper, const char* lower, int value) {
        std::printf("%s%s%d bits\n", indent, npcf ? lower : upper, value);
    };
    line("Header size:           ", "header size:           ", int(d.m_header_bits));
    line("Frame info size:       ", "frame info size:       ", int(d.m_frame_info_bits));
    line("Offset map size:       ", "offset map size:       ", int(d.m_offset_map_bits));
    line("Sensitivity data size: ", "sensitivity data size: ", int(d.m_sensitivity_data_bits));
    line("Total ASD data size:   ", "total ASD data size:   ", int(d.m_total_asd_data_size));
    line("CRAM size:             ", "cRAM size:             ", int(cram));
    // The share of the CRAM size that is saved: 25 bits of data for 1000 bits of CRAM print 97.5%.
    // It turns negative when the data is larger than the CRAM, and an empty grid prints 0.0
    // instead of dividing by zero.
    std::printf("%s%s%2.1f%%\n", indent, npcf ? "compression            " : "Compression            ",
                cram == 0 ? 0.0 : 100.0 - double(d.m_total_asd_data_size) * 100.0 / double(cram));
    std::fflush(stdout);
}

// One u32 list of the device's argument of `kind`: exactly one list of
// `width` entries, else the internal error `rule`.
std::vector<uint32_t> npcf_device_list(const NPCF_DEVICE_INFO& info, uint32_t kind, uint32_t width,
                                       const char* rule) {
    const std::vector<NPCF_ARGUMENT>* arguments = info.get_arg_list();
    if (arguments == nullptr || arguments->empty())
        SENSITIVITY_MAP_INTERNAL_ERROR("arg_list != NULL && arg_list->size() > 0");
    std::vector<std::vector<uint32_t>> lists;
    uint32_t arg_width = 0;
    NPCF_MANAGER::get_uint_arg_list(
        NPCF_MANAGER::search_argument_from_list(kind, arguments, NPCF_DEVICE_ARGUMENT_GROUP), lists, arg_width);
    // The number of lists is tested before lists[0] is read. Both the reported width and the real
    // length must match, because the callers index the result by address or data bit up to that
    // width.
    if (lists.size() != 1 || arg_width != width || lists[0].size() != width) SENSITIVITY_MAP_INTERNAL_ERROR(rule);
    return lists[0];
}

// One more than the largest entry that is not 0xFFFFFFFF (1 when none is).
uint32_t one_past_largest(const std::vector<uint32_t>& list) {
    // Turns a table of indices into a count: entries 0, 2, 0xFFFFFFFF and 1 give 3. Gaps in the
    // numbering are counted too.
    uint32_t largest = 0;
    for (uint32_t v : list)
        if (v != NO_FRAME) largest = std::max(largest, v);
    return largest + 1;
}

}  // namespace

// The order of the three table steps matters: the frame order creates the skip map, the bit
// offsets set m_frame_bits and m_bdata_to_boffset, and build_offset_maps reads them all. The sizes
// come last because they are computed from its totals.
void PGMIO_SENSITIVITY_DEFINITION_PCF::create_sensitivity_definition(const std::vector<PGMIO_PCF_FILE_INFO*>& records,
                                                                     int family) {
    if (m_sensitivity_scheme == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("m_sensitivity_scheme");
    if (records.empty()) throw std::out_of_range("invalid vector subscript");
    // Only the first record supplies the constants; a null first record ends in the same internal
    // error as missing constants.
    const PGMIO_F2P_CONSTANTS* f2p = records[0] ? records[0]->get_f2p_constants() : nullptr;
    if (f2p == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("f2p_constants != NULL");
    m_horisontal_frames = false;
    pcf_frame_order(*this, f2p->get_cb_data_width());
    pcf_bit_offsets(*this, *f2p);
    build_offset_maps(*this, false);

    const bool trait = family_has_sensitivity_trait(family);
    const uint32_t header = trait ? 256 : 160;
    const uint32_t extra = trait ? 32 : 0;
    m_header_bits = header;
    m_frame_info_bits = m_frames * 32;
    m_sensitivity_data_bits = m_sensitivity_data_bytes * 8;
    // The frame info needs no rounding, being 32 bits per frame. With the trait, 100 frames, 5
    // data bytes and one map of 816 entries, the total is 64 + 3200 + 256 + 13056 + 32 = 16608
    // bits.
    m_total_asd_data_size = uint32_t(round32(m_sensitivity_data_bits) + m_frame_info_bits + round32(m_header_bits) +
                                     round32(m_offset_map_bits) + extra);
    print_size_report(*this, false);
}

void PGMIO_SENSITIVITY_DEFINITION_NPCF::create_sensitivity_definition(const NPCF_DEVICE_INFO& info, int family) {
    if (m_sensitivity_scheme == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("m_sensitivity_scheme");
    // Frame order: the device's address list.
    m_horisontal_frames = !info.get_const_boolean(54);
    const uint32_t badd_width = info.get_const_uint(5);
    if (badd_width != get_badd_width()) SENSITIVITY_MAP_INTERNAL_ERROR("badd_width == get_badd_width()");
    m_badd_to_asd_frame =
        npcf_device_list(info, 13, badd_width, "sof2edcrc_arg_list.size() == 1 && arg_width == badd_width");
    m_frames = one_past_largest(m_badd_to_asd_frame);
    // Addresses without a frame are already marked in the list and take no frame number, so
    // create_asd_data has nothing to subtract.
    m_num_skip_frames = 0;
    // Bit offsets: the device's data-bit list.
    const uint32_t bdata_width = info.get_const_uint(6);
    if (bdata_width != get_bdata_width()) SENSITIVITY_MAP_INTERNAL_ERROR("bdata_width == get_bdata_width()");
    m_bdata_to_boffset =
        npcf_device_list(info, 20, bdata_width, "sof2edcrc_arg_list.size() == 1 && arg_width == bdata_width");
    m_frame_bits = one_past_largest(m_bdata_to_boffset);
    // Needs both lists and m_frame_bits from above: the frame list tells which addresses to skip,
    // and the data-bit list places each bit in its map.
    build_offset_maps(*this, true);

    // Tested apart from the trait, since the trait helper also answers false for a number out of
    // range and the two cases report different errors.
    if (family < 1 || family > 74)
        SENSITIVITY_MAP_INTERNAL_ERROR("family_enum!=DEV_FAMILY_INVALID && family_enum<DEV_FAMILY_MAX");
    if (!family_has_sensitivity_trait(family))
        SENSITIVITY_MAP_INTERNAL_ERROR("Advanced Sensitivity detection is not supported for the family");
    m_header_bits = 256;
    m_frame_info_bits = m_frames * 48;
    m_sensitivity_data_bits = m_sensitivity_data_bytes * 8;
    // At 48 bits per frame the frame info can end inside a word, so it is rounded here: 3 frames
    // give 144 bits, counted as 160. The fixed 288 equals the 256 header bits plus the 32 that the
    // control-record kind adds for a family with the trait.
    m_total_asd_data_size =
        uint32_t(round32(m_offset_map_bits) + round32(m_sensitivity_data_bits) + round32(m_frame_info_bits) + 288);
    print_size_report(*this, true);
}

#undef SENSITIVITY_MAP_INTERNAL_ERROR
