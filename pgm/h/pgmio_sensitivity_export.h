// Single-event-upset sensitivity definitions of the device database: the
// records, their constructors and destructors, and their archive form.
//
// A definition (PGMIO_SENSITIVITY_DEFINITION_PCF or _NPCF, both derived from
// the polymorphic PGMIO_SENSITIVITY_DEFINITION) owns a scheme
// (PGMIO_SENSITIVITY_SCHEME): the CRAM grid with its always-sensitive,
// never-sensitive and skipped rectangles (PGMIO_SENSITIVITY_RECT), its block
// types (PGMIO_SENSITIVITY_BLOCK_DEFINITION) and placed blocks
// (PGMIO_SENSITIVITY_BLOCK). Every class is a persistent class registered in
// pgm/pgmio/records/vellum__pdb.cpp; its serializer (pgmio_sensitivity_definition.cpp)
// writes and reads the persisted fields. A definition is stored as the root
// of the ".seu" segment of a device's archive.
//
// Copies copy what they own: a copied definition gets its own scheme, a
// copied scheme its own translated rectangles.
//
// At run time a definition is read back from the device's archive
// (PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition) and turns a design's
// sensitivity masks into the map data's bytes (create_asd_data).
//
// Used by the sensitivity map code, the object model's sensitivity writer,
// the device-database builder and the persistence registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "persistdb/pdb_segment.h"
#include "persistdb/pdb_thunk.h"
#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_BITFIELD;
class PGMIO_SENSITIVITY_BLOCK;
class PGMIO_SENSITIVITY_MAP_DATA;
class PGMIO_SENSITIVITY_SCRIBE;
class PGMIO_PCF_FILE_INFO;
class NPCF_DEVICE_INFO;

// A rectangle of CRAM bits, bounds inclusive, with the indexes of the
// rectangles of the same block definition that are set together with it.
class PGMIO_EXPORT PGMIO_SENSITIVITY_RECT {
public:
    PGMIO_SENSITIVITY_RECT() = default;
    PGMIO_SENSITIVITY_RECT(int start_row, int start_col, int end_row, int end_col)
        : m_start_row(start_row), m_start_col(start_col), m_end_row(end_row), m_end_col(end_col) {}
    // The rectangle moved to the block's origin; links are not copied.
    PGMIO_SENSITIVITY_RECT(const PGMIO_SENSITIVITY_RECT& rect, const PGMIO_SENSITIVITY_BLOCK& block);
    PGMIO_SENSITIVITY_RECT(const PGMIO_SENSITIVITY_RECT&) = default;
    PGMIO_SENSITIVITY_RECT& operator=(const PGMIO_SENSITIVITY_RECT&) = default;

    static PDB_CLASS_THUNK<PGMIO_SENSITIVITY_RECT> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    int32_t get_start_row() const { return m_start_row; }
    int32_t get_start_col() const { return m_start_col; }
    int32_t get_end_row() const { return m_end_row; }
    int32_t get_end_col() const { return m_end_col; }
    std::vector<uint32_t>& get_links() { return m_links; }
    const std::vector<uint32_t>& get_links() const { return m_links; }
    void add_link(uint32_t index) { m_links.push_back(index); }
    // Equal bounds; links are not compared.
    bool operator==(const PGMIO_SENSITIVITY_RECT& other) const;
    // False for equal bounds; else whether this rectangle's start or end row
    // lies within the other's rows and its start or end column within the
    // other's columns (so a rectangle strictly containing the other does not
    // overlap it).
    bool overlap(const PGMIO_SENSITIVITY_RECT& other) const;
    // Strict orders by (start, end) row and by (start, end) column.
    bool sort_by_row(const PGMIO_SENSITIVITY_RECT& other) const;
    bool sort_by_col(const PGMIO_SENSITIVITY_RECT& other) const;

    int32_t m_start_row = 0;
    int32_t m_start_col = 0;
    int32_t m_end_row = 0;
    int32_t m_end_col = 0;
    std::vector<uint32_t> m_links;
};

// A placed instance of a block definition (named by m_name).
class PGMIO_EXPORT PGMIO_SENSITIVITY_BLOCK {
public:
    PGMIO_SENSITIVITY_BLOCK() = default;
    PGMIO_SENSITIVITY_BLOCK(const std::string& name, uint32_t start_row, uint32_t start_col, uint32_t end_row,
                            uint32_t end_col)
        : m_start_row(start_row), m_start_col(start_col), m_end_row(end_row), m_end_col(end_col), m_name(name) {}
    PGMIO_SENSITIVITY_BLOCK(const PGMIO_SENSITIVITY_BLOCK&) = default;
    PGMIO_SENSITIVITY_BLOCK& operator=(const PGMIO_SENSITIVITY_BLOCK&) = default;

    static PDB_CLASS_THUNK<PGMIO_SENSITIVITY_BLOCK> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_start_col() const { return m_start_col; }
    uint32_t get_end_row() const { return m_end_row; }
    uint32_t get_end_col() const { return m_end_col; }
    const std::string& get_name() const { return m_name; }
    // True when any of start row, end row, start column, end column (in that
    // order) is smaller than the other block's; so it can be true both ways.
    bool operator<(const PGMIO_SENSITIVITY_BLOCK& other) const;

    uint32_t m_start_row = 0;
    uint32_t m_start_col = 0;
    uint32_t m_end_row = 0;
    uint32_t m_end_col = 0;
    std::string m_name;
};

// A block type: its size and its rectangles relative to the block's origin.
class PGMIO_EXPORT PGMIO_SENSITIVITY_BLOCK_DEFINITION {
public:
    PGMIO_SENSITIVITY_BLOCK_DEFINITION() = default;
    PGMIO_SENSITIVITY_BLOCK_DEFINITION(const std::string& name, uint32_t size_row, uint32_t size_col)
        : m_size_row(size_row), m_size_col(size_col), m_name(name) {}
    PGMIO_SENSITIVITY_BLOCK_DEFINITION(const PGMIO_SENSITIVITY_BLOCK_DEFINITION&) = default;
    PGMIO_SENSITIVITY_BLOCK_DEFINITION& operator=(const PGMIO_SENSITIVITY_BLOCK_DEFINITION&) = default;

    static PDB_CLASS_THUNK<PGMIO_SENSITIVITY_BLOCK_DEFINITION> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    const std::string& get_name() const { return m_name; }
    const std::vector<PGMIO_SENSITIVITY_RECT>& get_rects() const { return m_rects; }
    // No bounds check.
    const PGMIO_SENSITIVITY_RECT& get_rect(uint32_t i) const { return m_rects[i]; }
    // The index of the first rectangle with the same bounds (its links stay
    // as they are), else of the rectangle appended with its links.
    uint32_t add_rect(const PGMIO_SENSITIVITY_RECT& rect);

    uint32_t m_size_row = 0;
    uint32_t m_size_col = 0;
    std::string m_name;
    std::vector<PGMIO_SENSITIVITY_RECT> m_rects;
};

// The CRAM grid of m_rows x m_cols bits and its rectangles and blocks. The
// last two members are working data built on first use and never stored.
class PGMIO_EXPORT PGMIO_SENSITIVITY_SCHEME {
public:
    PGMIO_SENSITIVITY_SCHEME() = default;
    PGMIO_SENSITIVITY_SCHEME(const PGMIO_SENSITIVITY_SCHEME& other);
    PGMIO_SENSITIVITY_SCHEME& operator=(const PGMIO_SENSITIVITY_SCHEME& other);
    // Deletes the translated rectangles.
    ~PGMIO_SENSITIVITY_SCHEME();

    static PDB_CLASS_THUNK<PGMIO_SENSITIVITY_SCHEME> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    uint32_t get_rows() const { return m_rows; }
    uint32_t get_cols() const { return m_cols; }
    const std::vector<bool>& get_skip_columns_map() const { return m_skip_columns_map; }
    // Builds the skip-columns map on first use and returns the number of
    // columns the skip rectangles cover (a column covered twice counts
    // twice); later calls return the same count without rebuilding.
    uint32_t create_skip_columns_map();
    // Fill one list per column (row) of the caller-sized vector: the always
    // rectangles covering it, then the translated block rectangles. Every
    // rectangle must lie inside the grid.
    void build_column_rects_list(std::vector<std::vector<PGMIO_SENSITIVITY_RECT*>>& lists);
    void build_row_rects_list(std::vector<std::vector<PGMIO_SENSITIVITY_RECT*>>& lists);
    // Writes "asd_coverage_<pcf>.img" in the current folder: always, never
    // and block rectangles drawn over the grid.
    void create_coverage_data(const ZOD_AVOICE* device);
    // Expands the design's regions of `map_data` over the scheme (frames
    // that badd_to_asd_frame gives 0xFFFFFFFF stay clear) and finishes its
    // tags; false when the design has no numbered region or too many tags.
    bool expand_set_array(PGMIO_SENSITIVITY_MAP_DATA* map_data, const std::vector<uint32_t>& badd_to_asd_frame);
    // The first block definition of the name, or null.
    const PGMIO_SENSITIVITY_BLOCK_DEFINITION* get_block_definition(const std::string& name) const;
    // Every rectangle of every block moved to the block's origin, built on
    // first use.
    const std::vector<PGMIO_SENSITIVITY_RECT*>& get_translated_rects();

    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
    std::vector<PGMIO_SENSITIVITY_RECT> m_never_rects;
    std::vector<PGMIO_SENSITIVITY_RECT> m_always_rects;
    std::vector<PGMIO_SENSITIVITY_RECT> m_skip_columns;
    std::vector<PGMIO_SENSITIVITY_BLOCK_DEFINITION> m_block_definitions;
    std::vector<PGMIO_SENSITIVITY_BLOCK> m_blocks;
    // Not stored.
    std::vector<PGMIO_SENSITIVITY_RECT*> m_translated_rects;
    std::vector<bool> m_skip_columns_map;
    uint32_t m_skip_columns_count = 0;

private:
    void release_translated_rects();
    void create_translated_rects();
    void set_bit(std::vector<uint8_t>& buffer, uint32_t row, uint32_t col) const;
    void set_coverage_rect(std::vector<uint8_t>& buffer, const PGMIO_SENSITIVITY_RECT& rect) const;
};

// A device's sensitivity definition: its scheme and the tables computed
// from it. Polymorphic; an archive holds one of the two derived kinds.
class PGMIO_EXPORT PGMIO_SENSITIVITY_DEFINITION : public PDB_VIRTUAL_OBJECT {
public:
    // No scheme, frames are columns, all counts 0, all vectors empty.
    PGMIO_SENSITIVITY_DEFINITION() = default;
    // Takes over the scheme; a null scheme is an internal error.
    explicit PGMIO_SENSITIVITY_DEFINITION(PGMIO_SENSITIVITY_SCHEME* sensitivity_scheme);
    PGMIO_SENSITIVITY_DEFINITION(const PGMIO_SENSITIVITY_DEFINITION& other);
    PGMIO_SENSITIVITY_DEFINITION& operator=(const PGMIO_SENSITIVITY_DEFINITION& other);
    // Deletes the scheme.
    ~PGMIO_SENSITIVITY_DEFINITION() override;

    static PDB_ABSTRACT_CLASS_THUNK<PGMIO_SENSITIVITY_DEFINITION> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& s) override { *this << s; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    const void* pdb_this_ptr() const override { return this; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    // Expands the design's regions held by `map_data` over the scheme,
    // has the chosen scribe write the sensitivity data (with `crc`, the
    // image CRC, in the tagged headers) into the map data, and reports the
    // share of sensitive bits. False when the design has no numbered
    // region, too many region combinations, region masks that do not match
    // the grid (210111 posted), or data positions the entries cannot hold.
    bool create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* map_data, uint32_t crc);
    // The same for the image the map belongs to: its CRC is
    // pgmio_sensitivity_crc32 over the image's main data. A null image is
    // an internal error.
    bool create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* map_data, const PGMIO_BITFIELD* image);
    // The tagged scribe of the kind (the caller deletes it).
    virtual PGMIO_SENSITIVITY_SCRIBE* create_sensitivity_scribe(PGMIO_SENSITIVITY_MAP_DATA* map_data,
                                                                uint32_t crc) = 0;

    PGMIO_SENSITIVITY_SCHEME* get_sensitivity_scheme() const { return m_sensitivity_scheme; }
    // Frames along rows: badd runs over rows, bdata over columns; else the
    // other way round.
    uint32_t get_badd_width() const;
    uint32_t get_bdata_width() const;
    // cols - badd - 1 when frames are skipped inside the frame order, else
    // 0xFFFFFFFF.
    uint32_t get_frame_for_skipped_badd(uint32_t badd) const;
    // The rule a definition read from an archive breaks, or empty when its
    // tables and scheme can be used as they are: table sizes, index ranges,
    // data sizes, rectangles inside the grid, block names and links.
    std::string check_tables() const;

protected:
    // Chooses the scribe (revision 1 without family trait 45, or on request
    // with one-bit tags; else the kind's) and has it write the data.
    bool compress_asd_data(PGMIO_SENSITIVITY_MAP_DATA* map_data, uint32_t crc);
    // Whether the map data's region masks fit the grid.
    bool masks_fit_grid(const PGMIO_SENSITIVITY_MAP_DATA* map_data) const;

public:

    PGMIO_SENSITIVITY_SCHEME* m_sensitivity_scheme = nullptr;
    bool m_horisontal_frames = false;
    uint32_t m_frames = 0;
    uint32_t m_frame_bits = 0;
    std::vector<uint32_t> m_bdata_to_boffset;
    std::vector<uint32_t> m_badd_to_asd_frame;
    std::vector<int32_t> m_badd_to_offset_map;
    std::vector<int32_t> m_badd_to_data_offset;
    std::vector<std::vector<int32_t>> m_offset_map;
    std::vector<uint32_t> m_offset_map_entries;
    uint32_t m_sensitivity_data_bytes = 0;
    uint32_t m_sensitivity_data_bits = 0;
    uint32_t m_total_asd_data_size = 0;
    uint32_t m_header_bits = 0;
    uint32_t m_frame_info_bits = 0;
    uint32_t m_offset_map_bits = 0;
    uint32_t m_num_skip_frames = 0;
    // Not stored: the device the definition was loaded for.
    const ZOD_AVOICE* m_device = nullptr;
};

// Definition of a device described by programming-control records.
class PGMIO_EXPORT PGMIO_SENSITIVITY_DEFINITION_PCF : public PGMIO_SENSITIVITY_DEFINITION {
public:
    // The device's definition from the ".seu" segment of its archive, as
    // the _NPCF kind loads it; null when the segment holds the other kind.
    static PGMIO_SENSITIVITY_DEFINITION_PCF* load_definition(const ZOD_AVOICE* device);
    // Fills the tables of a definition made with its scheme from the first
    // control record's frame constants; prints the size report on standard
    // output. An empty record list throws std::out_of_range.
    void create_sensitivity_definition(const std::vector<PGMIO_PCF_FILE_INFO*>& records, int family);
    PGMIO_SENSITIVITY_SCRIBE* create_sensitivity_scribe(PGMIO_SENSITIVITY_MAP_DATA* map_data,
                                                        uint32_t crc) override;

    PGMIO_SENSITIVITY_DEFINITION_PCF() = default;
    explicit PGMIO_SENSITIVITY_DEFINITION_PCF(PGMIO_SENSITIVITY_SCHEME* sensitivity_scheme)
        : PGMIO_SENSITIVITY_DEFINITION(sensitivity_scheme) {}
    PGMIO_SENSITIVITY_DEFINITION_PCF(const PGMIO_SENSITIVITY_DEFINITION_PCF&) = default;
    PGMIO_SENSITIVITY_DEFINITION_PCF& operator=(const PGMIO_SENSITIVITY_DEFINITION_PCF&) = default;
    ~PGMIO_SENSITIVITY_DEFINITION_PCF() override;

    static PDB_CLASS_THUNK<PGMIO_SENSITIVITY_DEFINITION_PCF> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& s) override { *this << s; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    const void* pdb_this_ptr() const override { return this; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);
};

// Definition of a device described by the control-file data.
class PGMIO_EXPORT PGMIO_SENSITIVITY_DEFINITION_NPCF : public PGMIO_SENSITIVITY_DEFINITION {
public:
    PGMIO_SENSITIVITY_DEFINITION_NPCF() = default;
    explicit PGMIO_SENSITIVITY_DEFINITION_NPCF(PGMIO_SENSITIVITY_SCHEME* sensitivity_scheme)
        : PGMIO_SENSITIVITY_DEFINITION(sensitivity_scheme) {}
    PGMIO_SENSITIVITY_DEFINITION_NPCF(const PGMIO_SENSITIVITY_DEFINITION_NPCF&) = default;
    PGMIO_SENSITIVITY_DEFINITION_NPCF& operator=(const PGMIO_SENSITIVITY_DEFINITION_NPCF&) = default;
    ~PGMIO_SENSITIVITY_DEFINITION_NPCF() override;

    // The device's definition, read from the ".seu" segment of its archive
    // (device-database folder + "/programmer/" + the device's
    // programming-control name), remembering the device. Null for a null
    // device, a control-file name that is empty or not a plain name (the
    // file system is not touched), an archive that does not open, a missing
    // segment, or a segment of the other kind. A definition whose tables
    // fail check_tables is deleted and reported as a damaged archive
    // (TESSALY_EXCEPTION carrying a PDB_ERRC with the rule's text); other
    // persistence failures pass on as exceptions. The caller deletes the
    // definition.
    static PGMIO_SENSITIVITY_DEFINITION_NPCF* load_definition(const ZOD_AVOICE* device);
    // The rectangle's first (last) data bit: its start (end) column when
    // frames are rows, else its start (end) row.
    int32_t get_start_bdata(const PGMIO_SENSITIVITY_RECT& rect) const;
    int32_t get_end_bdata(const PGMIO_SENSITIVITY_RECT& rect) const;
    // Fills the tables of a definition made with its scheme from the
    // control-file device (parameter 54: vertical address register;
    // parameters 5 and 6: address and data widths, equal to the scheme's;
    // argument kinds 13 and 20: address -> frame and data bit -> offset,
    // 0xFFFFFFFF meaning none); prints the size report on standard output.
    // Widths or lists that do not match, and a family without trait 45, are
    // internal errors.
    void create_sensitivity_definition(const NPCF_DEVICE_INFO& info, int family);
    PGMIO_SENSITIVITY_SCRIBE* create_sensitivity_scribe(PGMIO_SENSITIVITY_MAP_DATA* map_data,
                                                        uint32_t crc) override;

    static PDB_CLASS_THUNK<PGMIO_SENSITIVITY_DEFINITION_NPCF> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& s) override { *this << s; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    const void* pdb_this_ptr() const override { return this; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);
};
