// The operations of the sensitivity scheme and definition
// (pgm/h/pgmio_sensitivity_export.h): rectangle and block comparisons, the
// block definitions' rectangle registry, the skip-columns map, the
// translated block rectangles and the per-column or per-row rectangle lists,
// the coverage image, the expansion of a design's regions over the scheme,
// the definition's widths, and loading a device's definition of either kind
// from its archive with the check of everything the later steps index by.
//
// The records, their copies and serializers are in
// pgm/pgmio/records/pgmio_sensitivity_definition.cpp.
//
// Called by the sensitivity map (set_device_name), the object model's
// sensitivity reader (load_definition), the ASD building and the builder of
// the device database.
#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "persistdb/persistdb.h"
#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "pgmio_te_img.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

// Loads a device's sensitivity definition, checks its tables, and turns the scheme's
// block-relative rectangles into grid rectangles that can be listed, drawn or marked per region.
// Both load_definition variants go through load_kind, which returns a definition only after
// check_tables has accepted it, since later steps index by those tables. The translated rectangles
// are built on the first request and kept in the scheme, where the column lists, row lists and
// coverage image share them. expand_set_array makes its own translations instead, because it also
// needs each rectangle's links and its block.
#define SENSITIVITY_MAP_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_sensitivity_map", __LINE__)

namespace {

// Marks an address without a frame in m_badd_to_asd_frame and a data bit without a place in
// m_bdata_to_boffset. The scribes test for the same value through their own constant, so the two
// must stay equal.
constexpr uint32_t SCHEME_NO_FRAME = 0xFFFFFFFFu;
constexpr const char k_source[] = "pgm/pgmio/pgmio_sensitivity_map";

}  // namespace

// ---- rectangles and blocks ---------------------------------------------------------

bool PGMIO_SENSITIVITY_RECT::operator==(const PGMIO_SENSITIVITY_RECT& other) const {
    // Only the four coordinates count; two rectangles with different links still compare equal,
    // which add_rect relies on.
    return m_start_row == other.m_start_row && m_start_col == other.m_start_col && m_end_row == other.m_end_row &&
           m_end_col == other.m_end_col;
}

bool PGMIO_SENSITIVITY_RECT::overlap(const PGMIO_SENSITIVITY_RECT& other) const {
    // Identical rectangles are reported as not overlapping, so a duplicate is not taken for a
    // conflict.
    if (*this == other) return false;
    auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    const bool rows = within(m_start_row, other.m_start_row, other.m_end_row) ||
                      within(m_end_row, other.m_start_row, other.m_end_row);
    const bool cols = within(m_start_col, other.m_start_col, other.m_end_col) ||
                      within(m_end_col, other.m_start_col, other.m_end_col);
    return rows && cols;
}

// Orders by start row, then end row. Columns take no part: two rectangles over rows 2 to 5 are
// equivalent here wherever their columns lie.
bool PGMIO_SENSITIVITY_RECT::sort_by_row(const PGMIO_SENSITIVITY_RECT& other) const {
    return m_start_row < other.m_start_row || (m_start_row == other.m_start_row && m_end_row < other.m_end_row);
}

// The column counterpart of sort_by_row: start column first, end column as tie-break, rows
// ignored.
bool PGMIO_SENSITIVITY_RECT::sort_by_col(const PGMIO_SENSITIVITY_RECT& other) const {
    return m_start_col < other.m_start_col || (m_start_col == other.m_start_col && m_end_col < other.m_end_col);
}

bool PGMIO_SENSITIVITY_BLOCK::operator<(const PGMIO_SENSITIVITY_BLOCK& other) const {
    return m_start_row < other.m_start_row || m_end_row < other.m_end_row || m_start_col < other.m_start_col ||
           m_end_col < other.m_end_col;
}

// Registers a rectangle once and returns its index in m_rects, the same numbering that m_links
// uses. A rectangle with known coordinates gives back the earlier index and leaves the stored one,
// with its links, untouched. Removing or reordering entries would break the links.
uint32_t PGMIO_SENSITIVITY_BLOCK_DEFINITION::add_rect(const PGMIO_SENSITIVITY_RECT& rect) {
    for (size_t i = 0; i < m_rects.size(); ++i)
        if (m_rects[i] == rect) return static_cast<uint32_t>(i);
    m_rects.push_back(rect);
    return static_cast<uint32_t>(m_rects.size() - 1);
}

// ---- scheme --------------------------------------------------------------------------

const PGMIO_SENSITIVITY_BLOCK_DEFINITION* PGMIO_SENSITIVITY_SCHEME::get_block_definition(
    const std::string& name) const {
    // A linear search by exact name; the first match wins. Null means no such definition, which
    // the callers here treat as an error.
    for (const PGMIO_SENSITIVITY_BLOCK_DEFINITION& d : m_block_definitions)
        if (d.m_name == name) return &d;
    return nullptr;
}

uint32_t PGMIO_SENSITIVITY_SCHEME::create_skip_columns_map() {
    // Built once: a filled map is kept, and later calls just return the stored count. A grid
    // without columns leaves the map empty.
    if (m_skip_columns_map.empty() && m_cols != 0) {
        m_skip_columns_map.assign(m_cols, false);
        m_skip_columns_count = 0;
        // Both ends are inclusive: a rectangle over columns 3 to 5 marks three columns and adds 3
        // to the count.
        for (const PGMIO_SENSITIVITY_RECT& r : m_skip_columns)
            for (int32_t c = r.m_start_col; c <= r.m_end_col; ++c) {
                // at() throws for a column past the grid; a negative column becomes a huge index
                // and throws as well.
                m_skip_columns_map.at(static_cast<size_t>(c)) = true;
                ++m_skip_columns_count;
            }
    }
    return m_skip_columns_count;
}

void PGMIO_SENSITIVITY_SCHEME::create_translated_rects() {
    // A filled list is never rebuilt here, so blocks and block definitions must be complete before
    // the first call that needs translated rectangles.
    if (!m_translated_rects.empty()) return;
    for (const PGMIO_SENSITIVITY_BLOCK& block : m_blocks) {
        const PGMIO_SENSITIVITY_BLOCK_DEFINITION* definition = get_block_definition(block.m_name);
        if (definition == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("block_definition != NULL");
        for (const PGMIO_SENSITIVITY_RECT& rect : definition->m_rects) {
            auto translated = std::make_unique<PGMIO_SENSITIVITY_RECT>(rect, block);
            // Rows count from 0, so with 100 rows an end of 99 passes and 100 is an error.
            // Widening m_rows to a signed 64-bit value keeps the comparison signed.
            if (translated->get_end_row() >= static_cast<int64_t>(m_rows))
                SENSITIVITY_MAP_INTERNAL_ERROR("translated_rect->get_end_row() < (int)m_rows");
            if (translated->get_end_col() >= static_cast<int64_t>(m_cols))
                SENSITIVITY_MAP_INTERNAL_ERROR("translated_rect->get_end_col() < (int)m_cols");
            // The list stores raw pointers, and the column and row lists hand the same pointers
            // out, so they are usable only as long as this list keeps its rectangles.
            pgmio_push_back_owned(m_translated_rects, std::move(translated));
        }
    }
}

const std::vector<PGMIO_SENSITIVITY_RECT*>& PGMIO_SENSITIVITY_SCHEME::get_translated_rects() {
    create_translated_rects();
    return m_translated_rects;
}

// Appends each rectangle to the list of every column it spans: one over columns 2 to 4 lands in
// three lists. The caller must supply a list per grid column, as the index is unchecked, and
// nothing is cleared first. Always-rectangles come before translated ones in each list.
void PGMIO_SENSITIVITY_SCHEME::build_column_rects_list(std::vector<std::vector<PGMIO_SENSITIVITY_RECT*>>& lists) {
    create_translated_rects();
    // The lists point into m_always_rects itself, so growing that vector afterwards would leave
    // them dangling.
    for (PGMIO_SENSITIVITY_RECT& r : m_always_rects)
        for (int32_t c = r.m_start_col; c <= r.m_end_col; ++c) lists[size_t(c)].push_back(&r);
    for (PGMIO_SENSITIVITY_RECT* r : m_translated_rects)
        for (int32_t c = r->m_start_col; c <= r->m_end_col; ++c) lists[size_t(c)].push_back(r);
}

// The same as build_column_rects_list by rows: the caller supplies one list per grid row, and the
// same pointer lifetimes apply.
void PGMIO_SENSITIVITY_SCHEME::build_row_rects_list(std::vector<std::vector<PGMIO_SENSITIVITY_RECT*>>& lists) {
    create_translated_rects();
    for (PGMIO_SENSITIVITY_RECT& r : m_always_rects)
        for (int32_t k = r.m_start_row; k <= r.m_end_row; ++k) lists[size_t(k)].push_back(&r);
    for (PGMIO_SENSITIVITY_RECT* r : m_translated_rects)
        for (int32_t k = r->m_start_row; k <= r->m_end_row; ++k) lists[size_t(k)].push_back(r);
}

void PGMIO_SENSITIVITY_SCHEME::set_bit(std::vector<uint8_t>& buffer, uint32_t row, uint32_t col) const {
    // Bits run row by row, lowest bit of each byte first. With 10 columns, row 2 and column 3 give
    // bit 23, which is bit 7 of byte 2. The product is taken in 64 bits so that a large grid does
    // not wrap.
    const uint64_t k = uint64_t{col} + uint64_t{row} * m_cols;
    buffer[k / 8] |= uint8_t(1u << (k % 8));
}

void PGMIO_SENSITIVITY_SCHEME::set_coverage_rect(std::vector<uint8_t>& buffer,
                                                 const PGMIO_SENSITIVITY_RECT& rect) const {
    // Both ends are inclusive and set_bit does not check its index, so the rectangle must lie
    // inside the grid.
    for (int32_t row = rect.m_start_row; row <= rect.m_end_row; ++row)
        for (int32_t col = rect.m_start_col; col <= rect.m_end_col; ++col)
            set_bit(buffer, uint32_t(row), uint32_t(col));
}

void PGMIO_SENSITIVITY_SCHEME::create_coverage_data(const ZOD_AVOICE* device) {
    create_skip_columns_map();
    create_translated_rects();
    // Rounded up to whole bytes: a 10 x 10 grid has 100 bits and takes 13 bytes.
    std::vector<uint8_t> bitmap((uint64_t{m_rows} * m_cols + 7) / 8, 0);
    for (const PGMIO_SENSITIVITY_RECT& r : m_always_rects) set_coverage_rect(bitmap, r);
    // All three kinds of rectangle are merged into one bitmap, so the image shows whether a bit is
    // covered, not by which kind.
    for (const PGMIO_SENSITIVITY_RECT& r : m_never_rects) set_coverage_rect(bitmap, r);
    for (const PGMIO_SENSITIVITY_RECT* r : m_translated_rects) set_coverage_rect(bitmap, *r);
    const std::string name = "asd_coverage_" + (device ? device->get_pcf() : std::string()) + ".img";
    // The length is passed in bits and includes the padding of the last byte: 104 for the 100-bit
    // example. A failed write is only logged, so loading the definition still succeeds.
    if (!pgmio_te_img_write_sized(bitmap.data(), uint64_t{bitmap.size()} * 8, nullptr, 0, device, name.c_str()))
        pgmio_debug(2, "ASD: %s could not be written", name.c_str());
}

bool PGMIO_SENSITIVITY_SCHEME::expand_set_array(PGMIO_SENSITIVITY_MAP_DATA* map_data,
                                                const std::vector<uint32_t>& badd_to_asd_frame) {
    const bool compress = cfg_is_on("pgmio_asd_compress_smh_data", false);
    // The number of addresses is passed only when compressing; 0 is passed otherwise. The result
    // is the number of regions to expand, and with none there is nothing to tag.
    const uint32_t n =
        map_data->allocate_region_maps(compress ? static_cast<uint32_t>(badd_to_asd_frame.size()) : 0);
    if (n == 0) return false;
    // Always-rectangles are marked for every region without asking whether it uses a bit there.
    // The last argument stays false even when compressing, unlike for block rectangles below.
    if (!cfg_is_on("pgmio_asd_ignore_always_regions", false))
        for (const PGMIO_SENSITIVITY_RECT& r : m_always_rects)
            for (uint32_t i = 0; i < n; ++i) map_data->mark_rect_sensitive(i, r, badd_to_asd_frame, false);
    for (const PGMIO_SENSITIVITY_BLOCK& block : m_blocks) {
        const PGMIO_SENSITIVITY_BLOCK_DEFINITION* definition = get_block_definition(block.m_name);
        if (definition == nullptr) SENSITIVITY_MAP_INTERNAL_ERROR("block_definition != NULL");
        for (const PGMIO_SENSITIVITY_RECT& rect : definition->m_rects) {
            const PGMIO_SENSITIVITY_RECT translated(rect, block);
            uint32_t mask = 0;
            for (uint32_t i = 0; i < n; ++i) {
                // One used bit is enough for the region to get the whole rectangle; a region with
                // none gets neither the rectangle nor its links.
                if (!map_data->has_used_bit_in_rect(i, translated)) continue;
                map_data->mark_rect_sensitive(i, translated, badd_to_asd_frame, compress);
                // Linked rectangles are marked even where the region uses no bit in them. Only
                // direct links are followed: the links of a linked rectangle are not looked at, so
                // cycles do no harm.
                for (uint32_t link : rect.m_links) {
                    // Links are indices into the same block definition, hence the bound; the
                    // linked rectangle is then placed with the same block.
                    if (link >= definition->m_rects.size()) throw std::out_of_range("invalid vector subscript");
                    const PGMIO_SENSITIVITY_RECT linked(definition->m_rects[link], block);
                    map_data->mark_rect_sensitive(i, linked, badd_to_asd_frame, compress);
                }
                // One bit per region: if regions 0 and 2 use the rectangle, the mask is 5.
                mask |= uint32_t{1} << i;
            }
            // Registers the combination of regions that share this rectangle; a rectangle no
            // region uses adds none.
            if (mask != 0) map_data->register_regions_mask(mask);
        }
    }
    // Has to come last, after every combination has been registered; its result decides the result
    // of the whole expansion.
    return map_data->finalize_tags();
}

// ---- definition ------------------------------------------------------------------

uint32_t PGMIO_SENSITIVITY_DEFINITION::get_badd_width() const {
    // With horizontal frames an address picks a row and a data bit a column; otherwise it is the
    // other way round. get_bdata_width must always take the opposite dimension.
    return m_horisontal_frames ? m_sensitivity_scheme->m_rows : m_sensitivity_scheme->m_cols;
}

uint32_t PGMIO_SENSITIVITY_DEFINITION::get_bdata_width() const {
    return m_horisontal_frames ? m_sensitivity_scheme->m_cols : m_sensitivity_scheme->m_rows;
}

uint32_t PGMIO_SENSITIVITY_DEFINITION::get_frame_for_skipped_badd(uint32_t badd) const {
    // Skipped addresses count back from the last column: with 100 columns, address 0 gives 99 and
    // address 2 gives 97. Without skipped frames there is no such number.
    return m_num_skip_frames != 0 ? m_sensitivity_scheme->m_cols - badd - 1 : SCHEME_NO_FRAME;
}

int32_t PGMIO_SENSITIVITY_DEFINITION_NPCF::get_start_bdata(const PGMIO_SENSITIVITY_RECT& rect) const {
    // Data bits run along the frame, so this takes the column for horizontal frames and the row
    // otherwise, matching get_bdata_width.
    return m_horisontal_frames ? rect.m_start_col : rect.m_start_row;
}

int32_t PGMIO_SENSITIVITY_DEFINITION_NPCF::get_end_bdata(const PGMIO_SENSITIVITY_RECT& rect) const {
    return m_horisontal_frames ? rect.m_end_col : rect.m_end_row;
}

namespace {

// Requires 0 <= start <= end < size in both directions. The ends are compared in 64 bits so that
// signed and unsigned values do not mix.
bool rect_inside(const PGMIO_SENSITIVITY_RECT& r, uint32_t rows, uint32_t cols) {
    return r.m_start_row >= 0 && r.m_start_col >= 0 && r.m_start_row <= r.m_end_row &&
           r.m_start_col <= r.m_end_col && int64_t(r.m_end_row) < int64_t(rows) && int64_t(r.m_end_col) < int64_t(cols);
}

// Returns the first rule that does not hold, worded as the rule itself, or an empty string when
// all hold. load_kind puts that text into its exception.
std::string check_scheme(const PGMIO_SENSITIVITY_SCHEME& s) {
    if (s.m_rows == 0 || s.m_cols == 0) return "the grid has rows and columns";
    for (const auto* list : {&s.m_always_rects, &s.m_never_rects, &s.m_skip_columns})
        for (const PGMIO_SENSITIVITY_RECT& r : *list)
            if (!rect_inside(r, s.m_rows, s.m_cols)) return "every rectangle lies inside the grid";
    for (const PGMIO_SENSITIVITY_BLOCK_DEFINITION& d : s.m_block_definitions)
        for (const PGMIO_SENSITIVITY_RECT& r : d.m_rects) {
            // Block rectangles are relative to their block, so only their order can be checked
            // here; whether they fit the grid depends on each placement, checked below.
            if (r.m_start_row < 0 || r.m_start_col < 0 || r.m_start_row > r.m_end_row || r.m_start_col > r.m_end_col)
                return "every block rectangle has 0 <= start <= end";
            for (uint32_t link : r.m_links)
                if (link >= d.m_rects.size()) return "every link names a rectangle of its block definition";
        }
    for (const PGMIO_SENSITIVITY_BLOCK& b : s.m_blocks) {
        const PGMIO_SENSITIVITY_BLOCK_DEFINITION* d = s.get_block_definition(b.m_name);
        if (d == nullptr) return "every block names a block definition";
        for (const PGMIO_SENSITIVITY_RECT& r : d->m_rects) {
            // Added in 64 bits, so two large 32-bit values cannot wrap round to a sum that looks
            // small enough.
            const int64_t end_row = int64_t(r.m_end_row) + b.m_start_row;
            const int64_t end_col = int64_t(r.m_end_col) + b.m_start_col;
            if (end_row >= int64_t(s.m_rows) || end_col >= int64_t(s.m_cols))
                return "every translated rectangle lies inside the grid";
        }
    }
    return {};
}

}  // namespace

// Returns the first broken rule, or an empty string. The order matters: the scheme comes first
// because the widths are read from it, and the table sizes come before the loops that index the
// tables without checks.
std::string PGMIO_SENSITIVITY_DEFINITION::check_tables() const {
    if (m_sensitivity_scheme == nullptr) return "the definition has a scheme";
    const std::string scheme = check_scheme(*m_sensitivity_scheme);
    if (!scheme.empty()) return scheme;
    const uint32_t badd = get_badd_width();
    const uint32_t bdata = get_bdata_width();
    if (m_badd_to_asd_frame.size() != badd || m_badd_to_offset_map.size() != badd ||
        m_badd_to_data_offset.size() != badd)
        return "one frame, offset-map and data entry per address";
    if (m_bdata_to_boffset.size() != bdata) return "one bit offset per data bit";
    // At least one frame must remain once the skipped ones are taken away.
    if (m_frames <= m_num_skip_frames) return "more frames than skipped frames";
    // The scribes refuse an empty offset-map or data section (internal
    // errors), so a definition without either is damaged.
    if (m_frame_bits == 0 || m_header_bits == 0 || m_frame_info_bits == 0 || m_total_asd_data_size == 0 ||
        m_offset_map.empty() || m_sensitivity_data_bytes == 0)
        return "no section is empty";
    if (m_offset_map_entries.size() != m_offset_map.size()) return "one entry count per offset map";
    // The 4-byte frame entry holds the offset-map number in one byte and refuses 0xFF; the 6-byte
    // entry uses two bytes and refuses 0xFFFF. Both limits keep every number below those values.
    const size_t max_maps = dynamic_cast<const PGMIO_SENSITIVITY_DEFINITION_PCF*>(this) ? 254 : 65534;
    if (m_offset_map.size() > max_maps) return "no more offset maps than the entries can number";
    for (size_t i = 0; i < m_offset_map.size(); ++i) {
        if (m_offset_map[i].size() != m_frame_bits) return "every offset map has one entry per frame bit";
        if (m_offset_map_entries[i] == 0) return "every offset map has an entry count";
        // A data block is sized by the entry count, and fill_data_block uses these values as
        // positions in it, so a value at or above the count would write past the block.
        for (int32_t v : m_offset_map[i])
            if (v < 0 || uint32_t(v) >= m_offset_map_entries[i]) return "offset-map values below their entry count";
    }
    // The no-frame value is allowed here and means that the data bit is not stored; any other
    // offset indexes an offset map, which has m_frame_bits entries.
    for (uint32_t o : m_bdata_to_boffset)
        if (o != SCHEME_NO_FRAME && o >= m_frame_bits) return "bit offsets below the frame bits";
    // Data numbers are handed out in address order: each new one is the
    // next; the bytes of the distinct ones add up to the data size.
    uint64_t data_bytes = 0;
    int32_t next_data = 0;
    for (uint32_t a = 0; a < badd; ++a) {
        const uint32_t frame = m_badd_to_asd_frame[a];
        const int32_t map = m_badd_to_offset_map[a];
        const int32_t data = m_badd_to_data_offset[a];
        if (frame != SCHEME_NO_FRAME && frame >= m_frames) return "frame numbers below the frame count";
        // A negative number means none, in both tables, and they must agree on it.
        if ((map < 0) != (data < 0)) return "a skipped address has neither offset map nor data";
        // The scribes number data blocks over the addresses that have a
        // frame and write an entry for each: an address with a frame needs
        // an offset map, and one without may not hand out a data number.
        if ((frame == SCHEME_NO_FRAME) != (map < 0)) return "an address has an offset map exactly when it has a frame";
        if (map < 0) continue;
        if (size_t(map) >= m_offset_map.size()) return "offset-map numbers name an offset map";
        // An address may reuse an earlier number or take the next one: 0, 1, 0, 2 passes, 0, 2
        // does not. The scribes depend on this when they append one offset per new number.
        if (data > next_data) return "data numbers are first used in order";
        if (data == next_data) {
            ++next_data;
            // Only the first address of a data number adds its size, with one bit per entry
            // rounded up to bytes: 10 entries take 2. block_bytes computes the same in the
            // scribes.
            data_bytes += (uint64_t{m_offset_map_entries[size_t(map)]} + 7) / 8;
        }
    }
    if (data_bytes != m_sensitivity_data_bytes) return "the data blocks add up to the data size";
    // Multiplied in 64 bits, so a byte count whose eightfold exceeds 32 bits fails instead of
    // wrapping to a match.
    if (uint64_t{m_sensitivity_data_bytes} * 8 != m_sensitivity_data_bits) return "data bits are the data bytes x 8";
    // The scribes give section offsets and lengths in 32 bits: the largest
    // layout (6-byte entries of control-file definitions, 8-bit tags and
    // their tag map) must fit.
    const uint64_t entry = dynamic_cast<const PGMIO_SENSITIVITY_DEFINITION_PCF*>(this) ? 4 : 6;
    auto round4 = [](uint64_t n) { return (n + 3) / 4 * 4; };
    // The 32 is the tagged header of eight 32-bit words, the factor 8 is the widest tag, and 512
    // is the tag map that goes with it (1 << 9 bytes). The sum is taken in 64 bits so that it can
    // be compared with the 32-bit limit.
    const uint64_t largest = 32 + round4(entry * m_frames) + round4(uint64_t{m_offset_map.size()} * 2 * m_frame_bits) +
                             round4(uint64_t{m_sensitivity_data_bytes} * 8) + 512;
    if (largest > 0xFFFFFFFFu) return "the sensitivity data fits 32-bit offsets";
    return {};
}

// ---- loading ----------------------------------------------------------------------

namespace {

template <class KIND>
void definition_root(PDB_SEGMENT& segment, KIND** ptr, const char* root_type_name) {
    segment.set_root_type_name(root_type_name);
    segment.set_field("ptr", 248);
    segment.transfer_object_ptr(ptr, KIND::pdb_thunk());
}

// The control-file name makes the archive's path: only a plain name may.
bool plain_name(const std::string& name) {
    // Refuses empty names, both kinds of path separator and any double dot, even inside a name
    // such as a..b.
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// The one loader of both kinds: the archive of the device's control-file
// name, the ".seu" segment when it holds this kind, and the check of its
// tables before anything uses them.
template <class KIND>
KIND* load_kind(const ZOD_AVOICE* device, const char* root_type_name) {
    if (device == nullptr || !plain_name(device->get_pcf())) return nullptr;
    PDB_ARCHIVE archive;
    if (!archive.open(gen_get_device_db_fullpath() + "/programmer/" + device->get_pcf())) return nullptr;
    // An archive that holds the other kind of definition gives null, not an error, so a caller can
    // try one kind and then the other.
    if (archive.segment_root_type_name(".seu", PDB_DDB_SEG_BASE::extension) != root_type_name) return nullptr;
    KIND* definition = nullptr;
    try {
        pdb_read_ptr(archive, ".seu", PDB_DDB_SEG_BASE::extension,
                     [root_type_name](PDB_SEGMENT& s, KIND** p) { definition_root(s, p, root_type_name); },
                     &definition, nullptr, k_source, __LINE__, "PGMIO");
    } catch (const TESSALY_EXCEPTION& e) {
        // Only an invalid path counts as having no definition; every other archive error goes on
        // to the caller.
        if (!e.is<PDB_INVALID_PATH_ERRC>()) throw;
        definition = nullptr;
    }
    // Taken before the archive is closed, because the exception below names the file.
    const std::string file = archive.file();
    archive.close();
    if (definition == nullptr) return nullptr;
    const std::string broken = definition->check_tables();
    if (!broken.empty()) {
        // Nothing else holds the definition yet, so it has to be freed before the throw.
        delete definition;
        throw TESSALY_EXCEPTION(std::make_shared<PDB_ERRC>(broken, file));
    }
    // Only the pointer is kept, so the device must outlive the definition's use of it.
    definition->m_device = device;
    return definition;
}

}  // namespace

PGMIO_SENSITIVITY_DEFINITION_PCF* PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(const ZOD_AVOICE* device) {
    PGMIO_SENSITIVITY_DEFINITION_PCF* definition =
        load_kind<PGMIO_SENSITIVITY_DEFINITION_PCF>(device, "PGMIO_SENSITIVITY_DEFINITION_PCF");
    // The image is written only after the tables have passed, since drawing the rectangles does
    // not check its bitmap index.
    if (definition != nullptr && cfg_is_on("pgmio_asd_coverage_img", false))
        definition->m_sensitivity_scheme->create_coverage_data(device);
    return definition;
}

PGMIO_SENSITIVITY_DEFINITION_NPCF* PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(const ZOD_AVOICE* device) {
    PGMIO_SENSITIVITY_DEFINITION_NPCF* definition =
        load_kind<PGMIO_SENSITIVITY_DEFINITION_NPCF>(device, "PGMIO_SENSITIVITY_DEFINITION_NPCF");
    // The setting has no effect for this kind beyond a debug message; the definition is returned
    // as usual.
    if (definition != nullptr && cfg_is_on("pgmio_asd_coverage_img", false))
        pgmio_debug(2, "%s", "Dumping sensitivity data is not supported yet for NPCF devices");
    return definition;
}

#undef SENSITIVITY_MAP_INTERNAL_ERROR
