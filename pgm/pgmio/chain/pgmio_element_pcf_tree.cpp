// The programming-control tree of a chain element's info (PGMIO_PCF_INFO):
// finding the device's records, the array map of programmable devices (one
// PGMIO_PCF_MAPPED_DATA per record: column nodes of 32-bit cells and the
// three field lists), the JEDEC buffer, moving data between the buffer and
// each record's array through the record's JEDEC entries, the polarity
// rule, the ".pcf" header reader of the info, and the debug print lines of
// the data-field, exception and JEDEC records.
//
// Control data comes from the device database. Cells that the records
// address outside the column they name, or bits past the JEDEC buffer, are
// unusable control data: the internal error "PCF cell out of range", never a
// write outside a node or buffer. A column index beyond the map or a record
// index beyond the list throws std::out_of_range ("invalid vector
// subscript").
//
// Callers: the chain element's create_pcf_tree, the JTAG and SVF writers and
// the flash image builder.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_bin_file.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"

#define PCF_TREE_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pcf_info", __LINE__)

namespace {

// ---------------------------------------------------------------- kinds

bool is_array_kind(uint32_t k) {
    switch (k) {
        case 0: case 1: case 8: case 9: case 64: case 65: case 512: case 520: case 576: return true;
        default: return false;
    }
}
// Array kinds whose cells carry data.
bool is_data_kind(uint32_t k) {
    switch (k) {
        case 0: case 1: case 64: case 65: case 512: case 576: return true;
        default: return false;
    }
}
bool is_used_only_kind(uint32_t k) { return k == 8 || k == 9 || k == 520; }
constexpr uint32_t k_polarity_kind = 1024;
bool is_list1_kind(uint32_t k) { return k == 16 || k == 17; }
bool is_list2_kind(uint32_t k) { return k == 32 || k == 33 || k == 544; }
bool is_list3_kind(uint32_t k) { return k == 2048 || k == 2049 || k == 2560; }

[[noreturn]] void out_of_range() { throw std::out_of_range("invalid vector subscript"); }
[[noreturn]] void cell_out_of_range() { PCF_TREE_INTERNAL_ERROR("PCF cell out of range"); }

const PGMIO_PCF_FIELD_LIST& fields_of(const PGMIO_PCF_FILE_INFO* record) {
    static const PGMIO_PCF_FIELD_LIST none;
    return record->get_data_fields() != nullptr ? *record->get_data_fields() : none;
}

bool is_programmable(const PGMIO_PCF_FILE_INFO* record) {
    return record->get_device_constants() != nullptr && record->get_device_constants()->m_programmable;
}

// Bit 7 of the first parameter set's flags, or that set's technology 1.
bool has_polarity(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_PCF_PARAMETERS* set = record->get_pcf_parameters();
    if (set == nullptr || record->get_n_sid_values() == 0) return false;
    return (set->flags & 0x80u) != 0 || set->device_technology == 1;
}

// ---------------------------------------------------------------- cells

// The node of column `col` (out-of-range failure beyond the map).
PGMIO_PCF_NODE& column(PGMIO_PCF_MAPPED_DATA& map, uint32_t col) {
    if (col >= map.m_columns.size()) out_of_range();
    return map.m_columns[col];
}

// Index of the cell at relative index `i` of a node with cells; anything
// else is unusable control data.
uint32_t checked_cell(const PGMIO_PCF_NODE& node, uint64_t i) {
    if (!node.has_cells() || i >= node.n_cells) cell_out_of_range();
    return static_cast<uint32_t>(i);
}

// Cell (column, row) by the row's distance from the node's first row.
uint32_t cell_at_row(const PGMIO_PCF_NODE& node, int64_t row) {
    if (!node.has_cells()) cell_out_of_range();
    const int64_t i = row - int64_t{node.start};
    if (i < 0) cell_out_of_range();
    return checked_cell(node, static_cast<uint64_t>(i));
}

// ---------------------------------------------------------------- JEDEC bits

// The JEDEC buffer seen as bits, bounded by what was allocated.
class JED_BITS {
public:
    JED_BITS(unsigned char* buf, uint32_t n_bytes) : m_buf(buf), m_n_bits(uint64_t{n_bytes} * 8) {}
    bool get(uint64_t p) const {
        check(p);
        return (m_buf[p / 8] >> (p % 8)) & 1u;
    }
    void put(uint64_t p, bool v) {
        check(p);
        const auto bit = static_cast<unsigned char>(1u << (p % 8));
        if (v)
            m_buf[p / 8] |= bit;
        else
            m_buf[p / 8] &= static_cast<unsigned char>(~bit);
    }
    // Bits p .. p + w - 1 as a number, bit p the most significant (only the
    // low 64 bits of a longer group survive).
    uint64_t get_msb_first(uint64_t p, uint32_t w) const {
        uint64_t s = 0;
        for (uint32_t k = 0; k < w; ++k) s = (s << 1) | (get(p + k) ? 1u : 0u);
        return s;
    }
    void put_msb_first(uint64_t p, uint32_t w, uint64_t s) {
        for (uint32_t k = 0; k < w; ++k) {
            const uint32_t shift = w - 1 - k;
            put(p + k, shift < 64 && ((s >> shift) & 1u) != 0);
        }
    }

private:
    void check(uint64_t p) const {
        if (p >= m_n_bits) cell_out_of_range();
    }
    unsigned char* m_buf;
    uint64_t m_n_bits;
};

// Set or clear `mask` in a cell.
void assign_mask(uint32_t& cell, uint32_t mask, bool on) {
    if (on)
        cell |= mask;
    else
        cell &= ~mask;
}
void assign_bit(uint32_t& cell, uint32_t bit, bool on) { assign_mask(cell, 1u << bit, on); }

enum class DIRECTION { LOAD, READ_BACK };

// Group width of the part-specific map's column groups; 0 for a part type
// outside the table.
uint32_t group_width(uint32_t part_type) {
    switch (part_type) {
        case 685: case 701: return 24;
        case 696: return 4;
        case 697: return 8;
        case 698: return 13;
        case 699: return 15;
        case 700: return 18;
        default: return 0;
    }
}

// One JEDEC entry between the buffer and a record's array; returns the
// number of bits the running position advances.
class JEDEC_MAPPER {
public:
    JEDEC_MAPPER(PGMIO_PCF_MAPPED_DATA& map, JED_BITS& bits, DIRECTION dir)
        : m_map(map), m_bits(bits), m_dir(dir) {}

    uint64_t map_entry(const PGMIO_PCF_JEDEC& e, uint64_t p) {
        const uint32_t kind = e.m_flags & 0xFFFFu;
        const uint32_t c = e.m_col, r = e.m_row, nc = e.m_n_cols, nr = e.m_n_rows, m = e.m_mask;
        switch (kind) {
            case 0:
            case 64:
            case 1:
                for (uint32_t j = 0; j < nr; ++j) {
                    const int64_t row = kind == 1 ? int64_t{r} - j : int64_t{r} + j;
                    cell_bit(c, row, m, p + j, true);
                }
                return nr;
            case 2:
            case 3:
                for (uint32_t j = 0; j < nc; ++j) {
                    const int64_t col = kind == 3 ? int64_t{c} - j : int64_t{c} + j;
                    cell_bit(col, r, m, p + j, false);
                }
                return nc;
            case 4:
                if (m_dir == DIRECTION::LOAD) {
                    part_specific_load(c, r, nc, nr, m, p);
                    return nr;
                }
                part_specific_read_back(c, r, nc, nr, m, p);
                return nc;
            case 512:
            case 576:
            case 513:
                return one_of_group(c, r, nr, m, p, false, kind == 513);
            case 514:
            case 515:
                return one_of_group(c, r, nc, m, p, true, kind == 515);
            default:
                PCF_TREE_INTERNAL_ERROR("Invalid flag in PCF");
        }
    }

private:
    PGMIO_PCF_NODE& node_of(int64_t col) {
        if (col < 0) out_of_range();
        return column(m_map, static_cast<uint32_t>(col));
    }

    // The cell (col, row) from or into bit p, by its mask.
    void cell_bit(int64_t col, int64_t row, uint32_t m, uint64_t p, bool mask0_reads_one) {
        PGMIO_PCF_NODE& node = node_of(col);
        uint32_t& cell = node.a()[cell_at_row(node, row)];
        if (m_dir == DIRECTION::LOAD)
            assign_mask(cell, m, m_bits.get(p));
        else
            m_bits.put(p, (cell & m) != 0 || (mask0_reads_one && m == 0));
    }

    // Same with the absolute cell index `word` of the node.
    void abs_cell_bit(uint32_t col, uint64_t word, uint32_t m, uint64_t p) {
        PGMIO_PCF_NODE& node = node_of(col);
        uint32_t& cell = node.a()[checked_cell(node, word)];
        if (m_dir == DIRECTION::LOAD)
            assign_mask(cell, m, m_bits.get(p));
        else
            m_bits.put(p, (cell & m) != 0);
    }

    // Bit `bit` of absolute word `word` of column col.
    uint32_t& word_of(uint32_t col, uint64_t word) {
        PGMIO_PCF_NODE& node = node_of(col);
        return node.a()[checked_cell(node, word)];
    }

    // One-of-H group of kinds 512-515 and 576.
    uint64_t one_of_group(uint32_t c, uint32_t r, uint32_t n, uint32_t m, uint64_t p, bool by_column,
                          bool backwards) {
        const uint32_t h = n / 256, w = n % 256;
        auto cell = [&](uint32_t j) -> uint32_t& {
            const int64_t step = backwards ? -int64_t{j} : int64_t{j};
            PGMIO_PCF_NODE& node = by_column ? node_of(int64_t{c} + step) : node_of(c);
            const int64_t row = by_column ? int64_t{r} : int64_t{r} + step;
            return node.a()[cell_at_row(node, row)];
        };
        if (m_dir == DIRECTION::LOAD) {
            const uint64_t s = m_bits.get_msb_first(p, w);
            for (uint32_t j = 0; j < h; ++j) assign_mask(cell(j), m, j != s);
        } else {
            uint64_t s = 0;
            for (uint32_t j = 0; j < h; ++j) {
                if ((cell(j) & m) != 0) continue;
                s = s != 0 ? 0xFFFFFFFFu : j;
            }
            m_bits.put_msb_first(p, w, s);
        }
        return w;
    }

    void part_specific_load(uint32_t c, uint32_t r, uint32_t nc, uint32_t nr, uint32_t m, uint64_t p) {
        const uint32_t part = m_map.m_part_type;
        if (c == 89 && nc == 13) {
            for (uint32_t i = 0; i < 13; ++i) abs_cell_bit(89 + i, r, m, p + i);
            return;
        }
        if ((part == 322 || part == 323) && m_map.m_record_index == 1) {
            if (c == 1656 && nr == 4) return;
            if (c == 0 && nr == 32) {
                uint64_t q = p;
                for (uint32_t s = 0; s < 64; ++s) {
                    uint32_t& word = word_of(0, uint64_t{r} + s / 16);
                    if (s < 25) {
                        assign_bit(word, s % 16, m_bits.get(q++));
                    } else {
                        assign_bit(word, s % 16, true);
                        if (s < 32) ++q;
                    }
                }
                uint32_t& next = word_of(0, uint64_t{r} + 1);
                next &= ~(0x400u | 0x1000u);
                return;
            }
            if (r > 64) cell_out_of_range();
            const uint32_t n_slots = (64 - r) * 16;
            for (uint32_t s = 0; s < n_slots; ++s) {
                uint32_t& word = word_of(c, uint64_t{r} + s / 16);
                assign_bit(word, s % 16, s < nr ? m_bits.get(p + s) : true);
            }
            return;
        }
        if (c > 127 && nr < 6 && part != 696) PCF_TREE_INTERNAL_ERROR("map_7000");
        if (c <= 128 || nr > 24) {
            uint32_t per_word = 0;
            if (nr == 32768)
                per_word = 32;
            else if (nr == 512 || nr == 1024)
                per_word = 16;
            else if (nr == 4096)
                return;
            else
                PCF_TREE_INTERNAL_ERROR("non JTAG devices are not supported");
            for (uint32_t j = 0; j < nr; ++j)
                assign_bit(word_of(c, uint64_t{r} + j / per_word), j % per_word, m_bits.get(p + j));
            return;
        }
        const uint32_t width = group_width(part);
        if (width == 0) PCF_TREE_INTERNAL_ERROR("non JTAG devices are not supported");
        if (nc != width) PCF_TREE_INTERNAL_ERROR("map_7000");
        group_columns(c, r, nc, m, p);
    }

    void part_specific_read_back(uint32_t c, uint32_t r, uint32_t nc, uint32_t nr, uint32_t m, uint64_t p) {
        const uint32_t part = m_map.m_part_type;
        if (c == 89 && nc == 13) {
            for (uint32_t i = 0; i < 13; ++i) abs_cell_bit(89 + i, r, m, p + i);
            return;
        }
        if (c > 127 && nr <= 5 && part != 696) PCF_TREE_INTERNAL_ERROR("map_7000");
        if (c > 128 && nr <= 24) {
            const uint32_t width = group_width(part);
            if (width == 0) return;
            if (nc != width) PCF_TREE_INTERNAL_ERROR("map_7000");
            group_columns(c, r, nc, m, p);
            return;
        }
        if (nr == 512 || nr == 1024) {
            for (uint32_t j = 0; j < nr; ++j)
                m_bits.put(p + j, ((word_of(c, uint64_t{r} + j / 16) >> (j % 16)) & 1u) != 0);
        } else if (nr == 4096) {
            for (uint32_t j = 0; j < 4096; ++j)
                m_bits.put(p + j, ((word_of(c, uint64_t{r} + j / 8) >> (j % 8)) & 1u) != 0);
        }
    }

    // Columns of a group of width nc starting at c: upwards from c when bit
    // 1 of the group number is set, else downwards from c + nc - 1; bit
    // p + i and the cell (column i, row r).
    void group_columns(uint32_t c, uint32_t r, uint32_t nc, uint32_t m, uint64_t p) {
        const uint32_t g = (c - 129) / (nc + 1);
        const bool upwards = (g & 2u) != 0;
        for (uint32_t i = 0; i < nc; ++i) {
            const int64_t col = upwards ? int64_t{c} + i : int64_t{c} + nc - 1 - i;
            cell_bit(col, r, m, p + i, false);
        }
    }

    PGMIO_PCF_MAPPED_DATA& m_map;
    JED_BITS& m_bits;
    DIRECTION m_dir;
};

// Walks a record's JEDEC list in one direction.
void map_jedec(PGMIO_PCF_MAPPED_DATA& map, unsigned char* buf, uint32_t n_bytes, DIRECTION dir) {
    const PGMIO_PCF_JEDEC_LIST* list = map.m_record->get_jedec_list();
    if (buf == nullptr || n_bytes == 0 || list == nullptr) return;
    JED_BITS bits(buf, n_bytes);
    JEDEC_MAPPER mapper(map, bits, dir);
    uint64_t p = 0;
    for (const PGMIO_PCF_JEDEC* e : *list)
        if (e != nullptr) p += mapper.map_entry(*e, p);
}

// The polarity rule on every column with cells, then the kind-1024 cells.
void apply_polarity(PGMIO_PCF_MAPPED_DATA& map) {
    const bool polarity = has_polarity(map.m_record);
    for (PGMIO_PCF_NODE& node : map.m_columns) {
        uint32_t* a = node.a();
        const uint32_t* c = node.c();
        const uint32_t* d = node.d();
        for (uint32_t i = 0; i < node.n_cells; ++i)
            a[i] = polarity ? (a[i] & c[i] & d[i]) : ((c[i] ^ d[i]) | (c[i] & a[i]));
    }
    for (const PGMIO_PCF_FIELD* f : fields_of(map.m_record)) {
        if (f == nullptr || f->m_flags != k_polarity_kind || f->m_n_rows == 0) continue;
        for (uint32_t k = 0; k < f->m_n_cols; ++k) {
            PGMIO_PCF_NODE& node = column(map, uint32_t{f->m_start_col} + k);
            for (uint32_t j = 0; j < f->m_n_rows; ++j)
                assign_mask(node.a()[cell_at_row(node, int64_t{f->m_start_row} + j)], f->m_mask, polarity);
        }
    }
}

// ---------------------------------------------------------------- map build

void build_columns(PGMIO_PCF_MAPPED_DATA& map, bool polarity) {
    const PGMIO_PCF_FIELD_LIST& fields = fields_of(map.m_record);
    uint32_t n_columns = 0;
    for (const PGMIO_PCF_FIELD* f : fields)
        if (f != nullptr && is_array_kind(f->m_flags) && uint32_t{f->m_start_col} + f->m_n_cols != 0)
            n_columns = uint32_t{f->m_start_col} + f->m_n_cols;
    map.m_n_columns = n_columns;

    struct SPAN {
        uint32_t first = UINT32_MAX, end = 0, data_rows = 0;
        bool covered = false;
    };
    std::vector<SPAN> spans(n_columns);
    for (const PGMIO_PCF_FIELD* f : fields) {
        if (f == nullptr || !is_array_kind(f->m_flags)) continue;
        const uint32_t last = std::min(uint32_t{f->m_start_col} + f->m_n_cols, n_columns);
        for (uint32_t i = f->m_start_col; i < last; ++i) {
            SPAN& s = spans[i];
            s.covered = true;
            s.first = std::min<uint32_t>(s.first, f->m_start_row);
            s.end = std::max<uint32_t>(s.end, uint32_t{f->m_start_row} + f->m_n_rows);
            s.data_rows += f->m_n_rows;
        }
    }
    map.m_columns.assign(n_columns, PGMIO_PCF_NODE{});
    for (uint32_t i = 0; i < n_columns; ++i) {
        const SPAN& s = spans[i];
        if (!s.covered || s.data_rows == 0) continue;
        PGMIO_PCF_NODE& node = map.m_columns[i];
        node.start = s.first;
        node.count = s.end > s.first ? s.end - s.first : 0;
        node.third = s.data_rows;
        node.allocate(node.count, polarity ? 0xFFFFFFFFu : 0u);
    }
}

void build_lists(PGMIO_PCF_MAPPED_DATA& map) {
    for (const PGMIO_PCF_FIELD* f : fields_of(map.m_record)) {
        if (f == nullptr) continue;
        std::vector<PGMIO_PCF_NODE>* list = nullptr;
        uint32_t* count = nullptr;
        if (is_list1_kind(f->m_flags)) {
            list = &map.m_list1;
            count = &map.m_n_list1;
        } else if (is_list2_kind(f->m_flags)) {
            list = &map.m_list2;
            count = &map.m_n_list2;
        } else if (is_list3_kind(f->m_flags)) {
            list = &map.m_list3;
            count = &map.m_n_list3;
        } else {
            continue;
        }
        *count += f->m_n_cols;
        const bool with_values = !is_list1_kind(f->m_flags);
        for (uint32_t i = 0; i < f->m_n_cols; ++i) {
            PGMIO_PCF_NODE node;
            node.start = uint32_t{f->m_start_col} + i;
            node.count = f->m_start_row;
            node.third = f->m_n_rows;
            node.allocate(f->m_n_rows, with_values ? f->m_mask : 0u);
            std::fill(node.c(), node.c() + node.n_cells, f->m_mask);
            list->push_back(std::move(node));
        }
    }
}

void apply_field_masks(PGMIO_PCF_MAPPED_DATA& map, bool polarity) {
    uint32_t data_cells = 0;
    for (const PGMIO_PCF_FIELD* f : fields_of(map.m_record)) {
        if (f == nullptr) continue;
        const uint32_t k = f->m_flags;
        const bool data = is_data_kind(k), used_only = is_used_only_kind(k);
        if (!data && !used_only && k != k_polarity_kind) continue;
        if (data || used_only) data_cells += uint32_t{f->m_n_cols} * f->m_n_rows;
        const uint32_t m = f->m_mask;
        if (f->m_n_rows == 0) continue;
        for (uint32_t col = 0; col < f->m_n_cols; ++col) {
            PGMIO_PCF_NODE& node = column(map, uint32_t{f->m_start_col} + col);
            for (uint32_t j = 0; j < f->m_n_rows; ++j) {
                const uint32_t i = cell_at_row(node, int64_t{f->m_start_row} + j);
                uint32_t& c = node.c()[i];
                uint32_t& d = node.d()[i];
                if (data) {
                    c |= m;
                    d |= m;
                } else if (used_only) {
                    c |= m;
                    d &= ~m;
                } else {
                    assign_mask(c, m, polarity);
                    d &= ~m;
                }
            }
        }
    }
    map.m_n_data_cells = data_cells;
    if (const PGMIO_PCF_EXCEP_LIST* exceptions = map.m_record->get_exception_list()) {
        for (const PGMIO_PCF_EXCEP* e : *exceptions) {
            if (e == nullptr) continue;
            PGMIO_PCF_NODE& node = column(map, e->m_col);
            const uint32_t i = cell_at_row(node, e->m_row);
            node.c()[i] |= e->m_mask;
            node.d()[i] &= ~e->m_mask;
        }
    }
}

PGMIO_PCF_MAPPED_DATA* build_mapped_data(const PGMIO_PCF_FILE_INFO* record) {
    auto map = std::make_unique<PGMIO_PCF_MAPPED_DATA>(record);
    const bool polarity = has_polarity(record);
    build_columns(*map, polarity);
    build_lists(*map);
    apply_field_masks(*map, polarity);
    map->m_built = true;
    return map.release();
}

// The JEDEC bit count of a record: the rows of its first
// get_n_jedec_fields() entries (an out-of-range failure when the list is
// shorter).
uint32_t jedec_bit_count(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_PCF_JEDEC_LIST* jedec = record->get_jedec_list();
    const uint32_t n_entries = record->get_n_jedec_fields();
    if (n_entries > 0 && (jedec == nullptr || jedec->size() < n_entries)) out_of_range();
    uint32_t n_bits = 0;
    for (uint32_t i = 0; i < n_entries; ++i) n_bits += (*jedec)[i] != nullptr ? (*jedec)[i]->m_n_rows : 0;
    return n_bits;
}

}  // namespace

// ---------------------------------------------------------------- tree

bool PGMIO_PCF_INFO::generate_tree(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, std::string /*name*/) {
    const unsigned char* bytes = image != nullptr ? image->get_base_address() : nullptr;
    const bool result = generate_tree(device);
    if (!result) return false;
    // Only programmable devices outside ASC and KOVAR_CFI have a map to load.
    if (device->get_family_type() == DEV_FAMILY_ASC || device->get_family_type() == DEV_FAMILY_KOVAR_CFI ||
        !is_programmable(m_tree->front()))
        return true;
    const bool loaded = init_prog_data(bytes, 0, image != nullptr ? image->get_qword_bit_size() : 0);
    if (loaded) svf_update_tree(0);
    return loaded;
}

bool PGMIO_PCF_INFO::generate_tree(const ZOD_AVOICE* device) {
    if (device == nullptr) PCF_TREE_INTERNAL_ERROR("device != NULL");
    const std::string pcf_name = stl_tolower_copy(device->get_pcf());
    m_control_filename.filename(pcf_name);
    PGM_PCF_CONTAINER* cache = device->get_pcf_info();
    if (cache == nullptr) PCF_TREE_INTERNAL_ERROR("device->get_pcf_info() != NULL");
    if (!cache->is_pcf_file_info_exists(device->get_pcf())) {
        pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
        return false;
    }
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = cache->get_pcf_file_info(device->get_pcf());
    if (tree == nullptr || tree->empty() || tree->front() == nullptr) {
        pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
        return false;
    }
    m_tree = tree;
    if (device->get_family_type() == DEV_FAMILY_ASC || device->get_family_type() == DEV_FAMILY_KOVAR_CFI) return true;
    if (!is_programmable(tree->front())) return true;
    return examine_control_file();
}

// ---------------------------------------------------------------- map

bool PGMIO_PCF_INFO::examine_control_file() {
    if (m_tree == nullptr) return true;
    // A second build replaces the first.
    release_map();

    auto* mapped = new std::vector<PGMIO_PCF_MAPPED_DATA*>;
    m_mapped_tree = mapped;  // owned from here on, also when a build stops
    mapped->reserve(m_tree->size());
    for (const PGMIO_PCF_FILE_INFO* record : *m_tree) {
        if (record == nullptr) PCF_TREE_INTERNAL_ERROR("record != NULL");
        mapped->push_back(build_mapped_data(record));
    }
    m_n_trees = static_cast<unsigned int>(mapped->size());
    if (m_tree->empty()) return true;

    const PGMIO_PCF_FILE_INFO* first = m_tree->front();
    const uint32_t n_bits = jedec_bit_count(first);
    if (n_bits == 0) return true;
    set_jed_bits_size(n_bits);
    m_jed_buf = new unsigned char[m_jed_bytes_size];
    m_jed_buf_capacity = m_jed_bytes_size;
    std::memset(m_jed_buf, is_programmable(first) && has_polarity(first) ? 0xFF : 0x00, m_jed_buf_capacity);
    return true;
}

bool PGMIO_PCF_INFO::load_control_file() { return examine_control_file(); }

bool PGMIO_PCF_INFO::init_prog_data(const unsigned char* bytes, unsigned int bit_offset, uint64_t bit_count) {
    if (m_jed_buf == nullptr || m_jed_buf_capacity == 0 || bytes == nullptr || bit_count == 0) return true;
    const uint32_t offset = bit_offset / 8;
    if (offset < m_jed_buf_capacity) {
        const uint64_t wanted = (bit_count + 7) / 8;
        const uint64_t n = std::min<uint64_t>(wanted, m_jed_buf_capacity - offset);
        std::memcpy(m_jed_buf + offset, bytes, static_cast<size_t>(n));
    }
    if (m_mapped_tree == nullptr || m_mapped_tree->empty()) return true;
    PGMIO_PCF_MAPPED_DATA& first = *m_mapped_tree->front();
    first.m_part_type = static_cast<uint32_t>(m_part_type);
    map_jedec(first, m_jed_buf, m_jed_buf_capacity, DIRECTION::LOAD);
    return true;
}

void PGMIO_PCF_INFO::svf_update_tree(unsigned int index) {
    if (m_mapped_tree == nullptr || index >= m_mapped_tree->size()) out_of_range();
    if (m_tree == nullptr || m_tree->empty() || !is_programmable(m_tree->front())) return;
    PGMIO_PCF_MAPPED_DATA& source = *(*m_mapped_tree)[index];
    apply_polarity(source);
    map_jedec(source, m_jed_buf, m_jed_buf_capacity, DIRECTION::READ_BACK);
    for (size_t i = 0; i < m_mapped_tree->size(); ++i) {
        if (i == index) continue;
        PGMIO_PCF_MAPPED_DATA& map = *(*m_mapped_tree)[i];
        map.m_part_type = static_cast<uint32_t>(m_part_type);
        map.m_record_index = static_cast<uint32_t>(i);
        map_jedec(map, m_jed_buf, m_jed_buf_capacity, DIRECTION::LOAD);
        apply_polarity(map);
    }
}

// ---------------------------------------------------------------- coverage

PGMIO_JEDEC_MAP_MISSES pgmio_jedec_map_misses(const PGMIO_PCF_FILE_INFO& record, uint32_t part_type,
                                              uint64_t image_bits) {
    std::unique_ptr<PGMIO_PCF_MAPPED_DATA> map(build_mapped_data(&record));
    map->m_part_type = part_type;
    const uint32_t n_bits = jedec_bit_count(&record);
    const uint64_t loadable = std::min<uint64_t>(image_bits, n_bits);

    // Every data bit of the array: (column, cell, bit).
    struct SLOT {
        uint32_t column, cell, bit;
    };
    std::vector<SLOT> slots;
    for (uint32_t c = 0; c < map->m_columns.size(); ++c) {
        const PGMIO_PCF_NODE& node = map->m_columns[c];
        for (uint32_t i = 0; i < node.n_cells; ++i)
            for (uint32_t b = 0; b < 32; ++b)
                if (((node.d()[i] >> b) & 1u) != 0) slots.push_back({c, i, b});
    }

    // Image bit i carries the code i + 1, one bit of it per load, loaded
    // once as it is and once inverted (the buffer's other bits zero both
    // times). A data bit that takes image bit i and nothing after it reads
    // i + 1 from the first loads and its complement from the second; a bit
    // the map leaves out, or one that a later image bit overwrites, reaches
    // no data bit with its code, and a cell that mixes bits (a one-of-group
    // entry) reads no code and its complement.
    unsigned width = 0;
    while (width < 64 && (loadable >> width) != 0) ++width;
    std::vector<uint64_t> plain(slots.size(), 0), inverted(slots.size(), 0);
    const uint32_t n_bytes = n_bits / 8 + 1;
    std::vector<unsigned char> buf(n_bytes);
    for (unsigned plane = 0; plane < width; ++plane)
        for (const bool invert : {false, true}) {
            std::fill(buf.begin(), buf.end(), static_cast<unsigned char>(0));
            for (uint64_t i = 0; i < loadable; ++i)
                if ((((i + 1) >> plane) & 1u) != (invert ? 1u : 0u))
                    buf[i / 8] = static_cast<unsigned char>(buf[i / 8] | (1u << (i % 8)));
            for (PGMIO_PCF_NODE& node : map->m_columns) std::fill(node.a(), node.a() + node.n_cells, 0u);
            map_jedec(*map, buf.data(), n_bytes, DIRECTION::LOAD);
            std::vector<uint64_t>& codes = invert ? inverted : plain;
            for (size_t s = 0; s < slots.size(); ++s) {
                const uint32_t cell = map->m_columns[slots[s].column].a()[slots[s].cell];
                codes[s] |= uint64_t{(cell >> slots[s].bit) & 1u} << plane;
            }
        }
    const uint64_t all = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    std::vector<bool> reached(static_cast<size_t>(loadable), false);
    for (size_t s = 0; s < slots.size(); ++s)
        if (plain[s] != 0 && plain[s] <= loadable && (plain[s] ^ inverted[s]) == all) reached[plain[s] - 1] = true;

    PGMIO_JEDEC_MAP_MISSES misses;
    misses.jedec_bits = n_bits;
    for (uint64_t i = 0; i < loadable; ++i) {
        if (reached[i]) continue;
        ++misses.count;
        if (misses.first.size() < PGMIO_JEDEC_MAP_MISSES::k_listed) misses.first.push_back(i);
    }
    // Bits past the buffer are never loaded.
    for (uint64_t i = loadable; i < image_bits && misses.first.size() < PGMIO_JEDEC_MAP_MISSES::k_listed; ++i)
        misses.first.push_back(i);
    misses.count += image_bits - loadable;
    return misses;
}

void PGMIO_PCF_INFO::read_file_header(FIO_BIN_IFILE file) {
    char type = 0;
    for (int i = 0; i < 6; ++i) file.read(type);
    int16_t version = 0;
    file.read(version);
    m_header_version = version;
}

// ---------------------------------------------------------------- print

void PGMIO_PCF_FIELD::print(std::ostream& out) const {
    out << m_start_col << '\t' << m_start_row << '\t' << m_n_cols << '\t' << m_n_rows << '\t' << m_mask << '\t'
        << m_start_offset << '\n';
}

void PGMIO_PCF_EXCEP::print(std::ostream& out) const {
    out << m_col << '\t' << m_row << '\t' << m_mask << '\t' << m_array_addr << '\n';
}

void PGMIO_PCF_JEDEC::print(std::ostream& out) const {
    out << m_col << '\t' << m_row << '\t' << m_n_cols << '\t' << m_n_rows << '\t' << m_mask << '\t' << m_flags
        << '\n';
}

#undef PCF_TREE_INTERNAL_ERROR
