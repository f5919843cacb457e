// The working parts of the sensitivity map data (PGMIO_SENSITIVITY_MAP_DATA,
// pgm/h/pgmio_sensitivity_map_export.h) beyond what travels with an image:
// the sensitivity maps of the expanded regions, the tags of region
// combinations and their width, the tag of a bit and the tags of whole
// frames (PGMIO_SENSITIVITY_FRAME_TAGS, pgmio_sensitivity_frame_tags.h), the
// rectangle walks of the scheme's expansion, the statistics report, the
// debug images and the random check points.
//
// Maps are whole 64-bit words of zeroed areas (heapkit: zero pages cost
// nothing until written), large ones on large pages, since the rectangle
// walks step a grid row (a page or more) at a time; rectangles are filled and tested one row span at a time with
// 64-bit masks and popcount, never bit by bit.
//
// Called by the sensitivity definition's expansion and ASD building
// (pgmio_sensitivity_build.cpp, pgmio_sensitivity_scheme.cpp) and the
// scribes (pgmio_sensitivity_scribe.cpp).
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>
#include <sstream>

#include "heapkit/heapkit_zeroed.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_large_pages.h"
#include "pgmio_msg.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_bits.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_frame_tags.h"
#include "pgmio_sensitivity_map_export.h"
#include "pgmio_te_img.h"
#include "prefstore/prefstore.h"

#define SENSITIVITY_DATA_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_sensitivity_data", __LINE__)

using namespace pgmio_seu_bits;

namespace {

constexpr uint32_t MAX_REGIONS = 16;
constexpr uint32_t MAX_TAGS = 255;
constexpr uint32_t DATA_NO_FRAME = 0xFFFFFFFFu;
// Draws in a row that find no set bit after them before a region's check
// points are given up.
constexpr unsigned MAX_MISSES = 1000;

const char k_npcf_rows_only[] =
    "PGMIO_SENSITIVITY_MAP_DATA_NPCF supports only devices with horizontal Address Register for now";

uint64_t words_of(uint64_t bits) { return (bits + 63) / 64; }

bool frame_skipped(const std::vector<uint32_t>& frame_map, uint64_t frame) {
    return frame < frame_map.size() && frame_map[frame] == DATA_NO_FRAME;
}

}  // namespace

// ---- maps and tags ------------------------------------------------------------

void PGMIO_SENSITIVITY_MAP_DATA::release_region_maps() {
    for (uint64_t* map : m_region_maps) mem_zeroed_free(map);
    m_region_maps.clear();
}

uint64_t PGMIO_SENSITIVITY_MAP_DATA::region_use_map_bits(uint32_t region) const {
    (void)region;
    return uint64_t{m_rows} * m_cols;
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA::allocate_region_maps(uint32_t frame_count) {
    // Each call starts over: maps, counts, tags and marked frames of an
    // earlier expansion are dropped.
    release_region_maps();
    m_region_bit_counts.clear();
    m_region_index.clear();
    m_mask_tags.clear();
    m_marked_frames.clear();
    m_use_words.clear();
    m_next_tag = 1;
    m_bit_tag_size = 1;
    m_expand_regions = 0;

    // Region numbers come from files: a number outside 1..16 cannot be
    // represented in the data's 16-bit region sets, so it is refused like a
    // seventeenth region.
    const uint32_t n_regions = get_num_regions();
    uint32_t sensitive_regions = 0;
    bool out_of_range = false;
    for (uint32_t i = 0; i < n_regions; ++i) {
        const int32_t id = static_cast<int32_t>(get_region_id(i));
        if (id == 0) continue;
        ++sensitive_regions;
        if (id < 0 || id > static_cast<int32_t>(MAX_REGIONS)) out_of_range = true;
    }
    if (sensitive_regions > MAX_REGIONS || out_of_range) {
        pgmio_post(pgmio_msg_e_adv_seu_detection_smh_limited_support(static_cast<int>(MAX_REGIONS)));
        return 0;
    }

    const uint64_t n_words = words_of(uint64_t{m_rows} * m_cols);
    m_region_maps.assign(sensitive_regions, nullptr);
    m_region_bit_counts.assign(sensitive_regions, 0);
    m_region_index.assign(sensitive_regions, 0);
    uint32_t rid = 0;
    for (uint32_t i = 0; i < n_regions; ++i) {
        if (get_region_id(i) == 0) continue;
        const uint64_t bytes = std::max<uint64_t>(n_words, 1) * sizeof(uint64_t);
        auto* map = static_cast<uint64_t*>(mem_zeroed_alloc(static_cast<size_t>(bytes)));
        if (map == nullptr) throw std::bad_alloc();
        pgmio_prefer_large_pages(reinterpret_cast<unsigned char*>(map), bytes);
        m_region_maps[rid] = map;
        m_region_index[rid] = i;
        ++rid;
    }
    if (rid != sensitive_regions) SENSITIVITY_DATA_INTERNAL_ERROR("rid == sensitive_regions");
    m_marked_frames.assign(frame_count, false);
    m_use_words.assign(sensitive_regions, {});
    m_mask_tags.assign(size_t{1} << sensitive_regions, 0);
    m_expand_regions = sensitive_regions;
    return sensitive_regions;
}

void PGMIO_SENSITIVITY_MAP_DATA::register_regions_mask(uint32_t mask) {
    if (mask == 0 || mask >= m_mask_tags.size()) SENSITIVITY_DATA_INTERNAL_ERROR("regions_mask");
    if (m_mask_tags[mask] == 0) m_mask_tags[mask] = static_cast<uint32_t>(m_next_tag++);
}

bool PGMIO_SENSITIVITY_MAP_DATA::finalize_tags() {
    const uint32_t all = m_expand_regions == 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << m_expand_regions) - 1);
    if (all == 0) SENSITIVITY_DATA_INTERNAL_ERROR("regions_mask");
    register_regions_mask(all);
    const uint32_t highest = static_cast<uint32_t>(m_next_tag - 1);
    const unsigned b = static_cast<unsigned>(std::bit_width(highest));
    uint32_t size = 1;
    while (size < b) size *= 2;
    m_bit_tag_size = size;
    if (size > 8) {
        pgmio_post(pgmio_msg_e_adv_seu_detection_limited_support(static_cast<int>(MAX_TAGS),
                                                                 static_cast<int>(get_num_regions())));
        return false;
    }
    return true;
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA::get_regions_of_tag(uint32_t tag) const {
    for (size_t m = 1; m < m_mask_tags.size(); ++m) {
        if (m_mask_tags[m] != tag) continue;
        uint32_t regions = 0;
        for (uint32_t i = 0; i < m_expand_regions; ++i)
            if ((m >> i) & 1) regions |= uint32_t{1} << (get_region_id(m_region_index[i]) - 1);
        return regions;
    }
    return 0;
}

void PGMIO_SENSITIVITY_MAP_DATA::require_expanded() const {
    if (m_expand_regions == 0) SENSITIVITY_DATA_INTERNAL_ERROR("m_expand_regions");
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA::tag_of_bit(uint64_t k) const {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < m_expand_regions; ++i)
        if ((m_region_maps[i][k / 64] >> (k % 64)) & 1) mask |= uint32_t{1} << i;
    return m_mask_tags[mask];
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA::get_bit_tag(uint32_t a, uint32_t b) const {
    require_expanded();
    return tag_of_bit(uint64_t{b} + uint64_t{a} * m_cols);
}

// ---- tags of whole frames ------------------------------------------------------------

namespace {

// k_spread[b]: byte j holds bit j of b, so that eight bits of region i
// shifted by i leave each bit's region combination in its own byte lane.
struct SPREAD {
    uint64_t v[256] = {};
    constexpr SPREAD() {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned j = 0; j < 8; ++j) v[b] |= uint64_t((b >> j) & 1) << (8 * j);
    }
};
constexpr SPREAD k_spread;

}  // namespace

PGMIO_SENSITIVITY_FRAME_TAGS::PGMIO_SENSITIVITY_FRAME_TAGS(const PGMIO_SENSITIVITY_MAP_DATA& data,
                                                           uint32_t frame_size, std::vector<bool> wanted)
    : m_frame_size(frame_size),
      m_rows(data.get_rows()),
      m_cols(data.get_cols()),
      m_wanted(std::move(wanted)),
      m_mask_tags(data.get_mask_tags()) {
    const uint32_t n = data.get_expand_regions();
    if (n == 0) SENSITIVITY_DATA_INTERNAL_ERROR("m_expand_regions");
    if (n > MAX_REGIONS) SENSITIVITY_DATA_INTERNAL_ERROR("m_expand_regions <= 16");
    m_frames_are_rows = data.frames_are_rows();
    for (uint32_t i = 0; i < n; ++i) m_maps.push_back(data.get_region_map(i));
    const uint32_t batch = m_frames_are_rows ? 1 : std::min<uint32_t>(COLUMN_BATCH, m_cols);
    m_tags.assign(size_t{frame_size} * batch, 0);
}

uint64_t PGMIO_SENSITIVITY_FRAME_TAGS::tags_of_run(uint64_t bit, unsigned k, uint64_t keep, uint16_t* out,
                                                   uint64_t stride) const {
    const size_t n = m_maps.size();
    uint64_t w[MAX_REGIONS];
    uint64_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        w[i] = load_word_bits(m_maps[i], bit, k);
        any |= w[i];
    }
    any &= keep;
    uint64_t tagged = 0;
    for (unsigned g = 0; g < k && (any >> g) != 0; g += 8) {
        const unsigned lanes = static_cast<unsigned>((any >> g) & 0xFF);
        if (lanes == 0) continue;
        uint64_t lo = 0;
        uint64_t hi = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t spread = k_spread.v[(w[i] >> g) & 0xFF];
            if (i < 8)
                lo |= spread << i;
            else
                hi |= spread << (i - 8);
        }
        for (unsigned bits = lanes; bits != 0; bits &= bits - 1) {
            const unsigned j = static_cast<unsigned>(std::countr_zero(bits));
            const uint32_t mask = static_cast<uint32_t>(((lo >> (8 * j)) & 0xFF) | ((hi >> (8 * j)) & 0xFF) << 8);
            const uint32_t tag = m_mask_tags[mask];
            if (tag == 0) continue;
            out[(g + j) * stride] = static_cast<uint16_t>(tag);
            tagged |= uint64_t{1} << (g + j);
        }
    }
    return tagged;
}

void PGMIO_SENSITIVITY_FRAME_TAGS::build_column_batch(uint32_t first) {
    for (uint32_t w = 0; w < BATCH_WORDS; ++w)
        for (uint64_t held = m_holding[w]; held != 0; held &= held - 1)
            std::memset(m_tags.data() + (size_t{w} * 64 + size_t(std::countr_zero(held))) * m_frame_size, 0,
                        size_t{m_frame_size} * sizeof(uint16_t));
    m_holding.fill(0);
    m_batch_first = first;
    // The batch's frames as runs of up to 64, and which of them to work out.
    const uint32_t frames = std::min(COLUMN_BATCH, m_cols - first);
    const uint32_t runs = (frames + 63) / 64;
    std::array<uint64_t, BATCH_WORDS> keep{};
    bool any = false;
    for (uint32_t w = 0; w < runs; ++w) {
        const uint32_t base = first + 64 * w;
        const unsigned k = static_cast<unsigned>(std::min<uint32_t>(64, m_cols - base));
        keep[w] = low_mask(k);
        if (!m_wanted.empty()) {
            keep[w] = 0;
            for (unsigned j = 0; j < k; ++j)
                if (base + j < m_wanted.size() && m_wanted[base + j]) keep[w] |= uint64_t{1} << j;
        }
        any = any || keep[w] != 0;
    }
    if (!any) return;
    // Row by row, the batch's words of a row lie side by side in each map.
    const uint32_t rows = std::min(m_frame_size, m_rows);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t w = 0; w < runs; ++w) {
            if (keep[w] == 0) continue;
            const uint32_t base = first + 64 * w;
            const unsigned k = static_cast<unsigned>(std::min<uint32_t>(64, m_cols - base));
            m_holding[w] |= tags_of_run(uint64_t{r} * m_cols + base, k, keep[w],
                                        m_tags.data() + size_t{64} * w * m_frame_size + r, m_frame_size);
        }
}

const uint16_t* PGMIO_SENSITIVITY_FRAME_TAGS::tags_of(uint32_t frame) {
    if (m_frames_are_rows) {
        if (m_holding[0] != 0) std::memset(m_tags.data(), 0, m_tags.size() * sizeof(uint16_t));
        m_holding[0] = 0;
        if (frame >= m_rows || (!m_wanted.empty() && (frame >= m_wanted.size() || !m_wanted[frame]))) return nullptr;
        const uint32_t bits = std::min(m_frame_size, m_cols);
        for (uint32_t a = 0; a < bits; a += 64) {
            const unsigned k = static_cast<unsigned>(std::min<uint32_t>(64, bits - a));
            if (tags_of_run(uint64_t{frame} * m_cols + a, k, low_mask(k), m_tags.data() + a, 1) != 0)
                m_holding[0] = 1;
        }
        return m_holding[0] != 0 ? m_tags.data() : nullptr;
    }
    if (frame >= m_cols) return nullptr;
    const uint32_t first = frame / COLUMN_BATCH * COLUMN_BATCH;
    if (first != m_batch_first) build_column_batch(first);
    const uint32_t j = frame - first;
    return ((m_holding[j / 64] >> (j % 64)) & 1) != 0 ? m_tags.data() + size_t{j} * m_frame_size : nullptr;
}

// ---- rectangles ------------------------------------------------------------------

namespace {

// The rectangle's bounds, which must lie inside the grid: loaded
// definitions are checked before use, so only an in-memory caller reaches
// this with a bad one.
struct SPAN {
    uint64_t r0, r1, c0, c1;
};

// Zeroed scratch of a rectangle walk: on the stack for spans of up to 512
// columns (the common case, walked millions of times), else on the heap.
template <class T>
class SCRATCH {
public:
    explicit SCRATCH(uint64_t n) : m_n(n) {
        if (n <= SMALL)
            std::fill_n(m_small, n, T{});
        else
            m_big.assign(n, T{});
    }
    T* data() { return m_n <= SMALL ? m_small : m_big.data(); }
    bool empty() const { return m_n == 0; }
    uint64_t size() const { return m_n; }
    T& operator[](uint64_t i) { return data()[i]; }

private:
    static constexpr uint64_t SMALL = 9;
    T m_small[SMALL];
    std::vector<T> m_big;
    uint64_t m_n;
};

SPAN span_of(const PGMIO_SENSITIVITY_RECT& rect, uint32_t rows, uint32_t cols) {
    if (rect.m_start_row < 0 || rect.m_start_col < 0 || rect.m_start_row > rect.m_end_row ||
        rect.m_start_col > rect.m_end_col || uint64_t(rect.m_end_row) >= rows || uint64_t(rect.m_end_col) >= cols)
        SENSITIVITY_DATA_INTERNAL_ERROR("rect inside the grid");
    return {uint64_t(rect.m_start_row), uint64_t(rect.m_end_row), uint64_t(rect.m_start_col),
            uint64_t(rect.m_end_col)};
}

}  // namespace

bool PGMIO_SENSITIVITY_MAP_DATA::used_bit_in_rect(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect) const {
    require_expanded();
    const SPAN s = span_of(rect, m_rows, m_cols);
    const uint32_t asd = m_region_index.at(region);
    const uint8_t* use = get_region_use_map(asd);
    if (use == nullptr) return false;
    const uint64_t n_bytes = (region_use_map_bits(asd) + 7) / 8;
    // Rows are a grid row apart in the use map: the summary of its words
    // answers most rows from a few cache lines.
    std::vector<uint64_t>& words = m_use_words.at(region);
    if (words.empty()) {
        words.assign(std::max<uint64_t>(words_of((n_bytes + 7) / 8), 1), 0);
        for (uint64_t w = 0; w * 8 < n_bytes; ++w)
            if (load_bytes(use, n_bytes, 8 * w) != 0) words[w / 64] |= uint64_t{1} << (w % 64);
    }
    const auto* summary = reinterpret_cast<const uint8_t*>(words.data());
    const uint64_t summary_bytes = uint64_t{words.size()} * 8;
    for (uint64_t r = s.r0; r <= s.r1; ++r) {
        const uint64_t begin = r * m_cols + s.c0;
        const uint64_t end = r * m_cols + s.c1 + 1;
        if (!any_bit_set(summary, summary_bytes, begin / 64, (end - 1) / 64 + 1)) continue;
        if (any_bit_set(use, n_bytes, begin, end)) return true;
    }
    return false;
}

bool PGMIO_SENSITIVITY_MAP_DATA::has_used_bit_in_rect(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect) const {
    return used_bit_in_rect(region, rect);
}

void PGMIO_SENSITIVITY_MAP_DATA::mark_rect(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect,
                                           const std::vector<uint32_t>& frame_map, bool mark_frames,
                                           bool frames_are_rows) {
    require_expanded();
    const SPAN s = span_of(rect, m_rows, m_cols);
    uint64_t* map = m_region_maps.at(region);
    const uint64_t n = s.c1 - s.c0 + 1;
    // The columns of the span that are set: with frames along columns the
    // skipped frames are left out once for every row.
    SCRATCH<uint64_t> allowed(words_of(n) + 1);
    for (uint64_t j = 0; j < n; ++j)
        if (frames_are_rows || !frame_skipped(frame_map, s.c0 + j)) allowed[j / 64] |= uint64_t{1} << (j % 64);
    // Columns that gained a bit, for marking column frames.
    SCRATCH<uint64_t> gained(mark_frames && !frames_are_rows ? words_of(n) : 0);
    // The span's pieces (one per map word a row touches) depend only on the
    // bit at which the row's span starts inside its word: built once per
    // phase, so a grid whose width is a multiple of 64 builds them once.
    struct PIECE {
        uint64_t p;     // first column of the piece, from the span's start
        uint64_t word;  // map word, from the span start's word
        uint64_t bits;  // the allowed columns, shifted into the map word
        unsigned lo;    // bit of the map word holding column p
        unsigned k;     // columns in the piece
    };
    SCRATCH<PIECE> pieces(words_of(n) + 1);
    uint64_t n_pieces = 0;
    unsigned phase = 64;
    uint64_t count = 0;
    for (uint64_t r = s.r0; r <= s.r1; ++r) {
        if (frames_are_rows && frame_skipped(frame_map, r)) continue;
        const uint64_t base = r * m_cols + s.c0;
        if (base % 64 != phase) {
            phase = static_cast<unsigned>(base % 64);
            n_pieces = 0;
            for (uint64_t p = 0; p < n;) {
                const unsigned lo = static_cast<unsigned>((phase + p) % 64);
                const unsigned k = static_cast<unsigned>(std::min<uint64_t>(64 - lo, n - p));
                pieces[n_pieces++] = {p, (phase + p) / 64, load_word_bits(allowed.data(), p, k) << lo, lo, k};
                p += k;
            }
        }
        uint64_t* row = map + base / 64;
        bool row_gained = false;
        for (uint64_t i = 0; i < n_pieces; ++i) {
            const PIECE& piece = pieces[i];
            const uint64_t fresh = piece.bits & ~row[piece.word];
            if (fresh == 0) continue;
            row[piece.word] |= fresh;
            count += static_cast<uint64_t>(std::popcount(fresh));
            row_gained = true;
            if (!gained.empty()) {
                const uint64_t p = piece.p;
                const uint64_t cols = fresh >> piece.lo;  // k bits, for columns p..p+k-1
                gained[p / 64] |= cols << (p % 64);
                if (p % 64 != 0 && piece.k > 64 - p % 64) gained[p / 64 + 1] |= cols >> (64 - p % 64);
            }
        }
        if (mark_frames && frames_are_rows && row_gained) {
            if (r >= m_marked_frames.size()) m_marked_frames.resize(r + 1, false);
            m_marked_frames[r] = true;
        }
    }
    m_region_bit_counts[region] += count;
    for (uint64_t w = 0; w < gained.size(); ++w) {
        for (uint64_t bits = gained[w]; bits != 0; bits &= bits - 1) {
            const uint64_t frame = s.c0 + w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
            if (frame >= m_marked_frames.size()) m_marked_frames.resize(frame + 1, false);
            m_marked_frames[frame] = true;
        }
    }
}

void PGMIO_SENSITIVITY_MAP_DATA::mark_rect_sensitive(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect,
                                                     const std::vector<uint32_t>& frame_map, bool mark_frames) {
    mark_rect(region, rect, frame_map, mark_frames, false);
}

uint64_t PGMIO_SENSITIVITY_MAP_DATA_PCF::region_use_map_bits(uint32_t region) const {
    const std::vector<PGMIO_ASD_MASK*>& masks = m_asd_data->m_asd_masks;
    if (region >= masks.size()) throw std::out_of_range("invalid vector subscript");
    const PGMIO_BYTE_VECTOR* bytes = masks[region]->get_core_buffer_ptr();
    return bytes != nullptr ? uint64_t{bytes->size()} * 8 : 0;
}

bool PGMIO_SENSITIVITY_MAP_DATA_NPCF::frames_are_rows() const {
    if (!m_badd_row) SENSITIVITY_DATA_INTERNAL_ERROR(k_npcf_rows_only);
    return true;
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_bit_tag(uint32_t a, uint32_t b) const {
    require_expanded();
    if (!m_badd_row) SENSITIVITY_DATA_INTERNAL_ERROR(k_npcf_rows_only);
    return tag_of_bit(uint64_t{a} + uint64_t{b} * m_cols);
}

bool PGMIO_SENSITIVITY_MAP_DATA_NPCF::has_used_bit_in_rect(uint32_t region,
                                                           const PGMIO_SENSITIVITY_RECT& rect) const {
    require_expanded();
    if (!m_badd_row) SENSITIVITY_DATA_INTERNAL_ERROR(k_npcf_rows_only);
    return used_bit_in_rect(region, rect);
}

void PGMIO_SENSITIVITY_MAP_DATA_NPCF::mark_rect_sensitive(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect,
                                                          const std::vector<uint32_t>& frame_map,
                                                          bool mark_frames) {
    require_expanded();
    if (!m_badd_row) SENSITIVITY_DATA_INTERNAL_ERROR(k_npcf_rows_only);
    mark_rect(region, rect, frame_map, mark_frames, true);
}

// ---- statistics --------------------------------------------------------------------

void PGMIO_SENSITIVITY_MAP_DATA::report_statistics(uint64_t total_bits) const {
    uint64_t sensitive = 0;
    if (m_expand_regions == 1) {
        sensitive = m_region_bit_counts[0];
    } else if (m_expand_regions > 1) {
        // One pass over the union of the maps, a word at a time.
        const uint64_t n_words = words_of(uint64_t{m_rows} * m_cols);
        for (uint64_t w = 0; w < n_words; ++w) {
            uint64_t any = 0;
            for (uint64_t* map : m_region_maps) any |= map[w];
            sensitive += static_cast<uint64_t>(std::popcount(any));
        }
    }
    // A grid without bits (no frames left after the skipped ones) reports 0 %.
    auto percent = [total_bits](uint64_t bits) {
        return total_bits == 0 ? 0 : static_cast<int>(bits * 100 / total_bits);
    };
    if (m_expand_regions > 1) {
        pgmio_debug(2,
                    "ASD: The design has %llu sensitive bits out of %llu device CRAM bits, with some bits shared "
                    "across the %d ASD regions:",
                    static_cast<unsigned long long>(sensitive), static_cast<unsigned long long>(total_bits),
                    static_cast<int>(m_expand_regions));
        std::unique_ptr<MSG_I> msg(pgmio_msg_i_adv_seu_detection_sensitivity_percent_total(
            percent(sensitive), static_cast<int>(m_expand_regions)));
        for (uint32_t i = 0; i < m_expand_regions; ++i) {
            const int number = static_cast<int>(get_region_id(m_region_index[i]));
            pgmio_debug(2, "ASD:    %llu bits are sensitive for ASD region %d",
                        static_cast<unsigned long long>(m_region_bit_counts[i]), number);
            msg->add_msg(pgmio_msg_i_adv_seu_detection_region_sensitivity_percent(percent(m_region_bit_counts[i]),
                                                                                  number));
        }
        msg->post();
    } else {
        pgmio_debug(2, "ASD: The design has %llu sensitive bits out of %llu device CRAM bits",
                    static_cast<unsigned long long>(sensitive), static_cast<unsigned long long>(total_bits));
        pgmio_post(pgmio_msg_i_adv_seu_detection_sensitivity_percent(percent(sensitive)));
    }
}

// ---- debug images ------------------------------------------------------------------

bool PGMIO_SENSITIVITY_MAP_DATA::dump_debug_images(const ZOD_AVOICE* device, bool only_numbered) const {
    if (device != nullptr && (device->get_family_type() == DEV_FAMILY_CALDRITH ||
                              device->get_family_type() == DEV_FAMILY_WENDRAL10GX)) {
        pgmio_debug(2, "%s", "Dumping sensitivity data is not supported yet for NPCF devices");
        return true;
    }
    const uint32_t n_regions = get_num_regions();
    for (uint32_t i = 0; i < n_regions; ++i) {
        const uint32_t number = get_region_id(i);
        if (only_numbered && number == 0) continue;
        const std::string name = pgmio_format("asd_use_map.%d.img", static_cast<int>(number));
        if (!pgmio_te_img_write_sized(get_region_use_map(i), region_use_map_bits(i), nullptr, 0, device,
                                      name.c_str()))
            return false;
    }
    const uint64_t map_bits = std::max<uint64_t>(words_of(uint64_t{m_rows} * m_cols), 1) * 64;
    for (uint32_t i = 0; i < m_expand_regions; ++i) {
        const std::string name =
            pgmio_format("asd_sensistivity_map.%d.img", static_cast<int>(get_region_id(m_region_index[i])));
        if (!pgmio_te_img_write_sized(reinterpret_cast<const unsigned char*>(m_region_maps[i]), map_bits, nullptr,
                                      0, device, name.c_str()))
            return false;
    }
    return true;
}

// ---- check points ------------------------------------------------------------------

void PGMIO_SENSITIVITY_MAP_DATA::generate_test_data(bool horizontal) const {
    const std::string text = cfg_get_value("pgmio_asd_generate_test_data");
    if (text.empty()) return;
    char* end = nullptr;
    errno = 0;
    const unsigned long long wanted = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') {
        pgmio_debug(2, "ASD: pgmio_asd_generate_test_data is not a count: %s; no check points written",
                    text.c_str());
        return;
    }
    // Gathered, then written whole through a temporary file (never by its
    // name, which may be a link) and put in place with the request's files.
    std::ostringstream out;
    const auto write = [&out] {
        const std::string text = out.str();
        if (!FIO_TEMP_OUTPUT::write_whole(fio_get_unc_full_path("asd_check_points.txt"), text.data(), text.size()))
            pgmio_debug(2, "%s", "ASD: asd_check_points.txt cannot be written");
    };
    const uint64_t bits = uint64_t{m_rows} * m_cols;
    const uint32_t n_regions = get_num_regions();
    auto use_bytes = [this](uint32_t i) { return (region_use_map_bits(i) + 7) / 8; };
    for (uint32_t r = 0; r < n_regions; ++r) {
        const uint8_t* use = get_region_use_map(r);
        if (use == nullptr || find_next_set(use, use_bytes(r), bits, 0) == UINT64_MAX) continue;
        unsigned long long points = 0;
        unsigned rejects = 0;
        unsigned misses = 0;
        while (points < wanted && rejects < 100 && misses < MAX_MISSES) {
            // A position in 0..bits, scaled in 64 bits over the generator's
            // whole range.
            const uint64_t x = (bits + 1) * static_cast<uint64_t>(std::rand()) / (uint64_t{RAND_MAX} + 1);
            const uint64_t g = find_next_set(use, use_bytes(r), bits, x);
            if (g == UINT64_MAX) {
                ++misses;
                continue;
            }
            misses = 0;
            unsigned holders = 0;
            for (uint32_t o = 0; o < n_regions; ++o) {
                const uint8_t* other = get_region_use_map(o);
                if (other != nullptr && test_bit(other, use_bytes(o), g)) ++holders;
            }
            if (holders > 1) {
                ++rejects;
                continue;
            }
            const uint64_t row = g / m_cols;
            const uint64_t col = g % m_cols;
            const uint64_t a = horizontal ? row : col;
            const uint64_t b = horizontal ? col : row;
            out << "(" << a << "," << b << ") " << static_cast<int>(get_region_id(r)) << "\n";
            ++points;
        }
    }
    write();
}

#undef SENSITIVITY_DATA_INTERNAL_ERROR
