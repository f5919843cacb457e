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

private:
    void release_translated_rects();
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

    // Expands the design's regions held by `map_data` over the scheme and
    // has the map data's sensitivity bytes written, with `crc` (the image
    // CRC) in their header. The expansion and the writers of the bytes are
    // not part of this library yet: the call fails (false) and leaves the
    // map data without bytes, so no caller writes an empty map.
    bool create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* map_data, uint32_t crc);
    // The same for the image the map belongs to: its CRC is
    // pgmio_sensitivity_crc32 over the image's main data. A null image is
    // an internal error.
    bool create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* map_data, const PGMIO_BITFIELD* image);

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
    // device (which is not touched) or when the archive or segment is
    // missing; other persistence failures pass on as exceptions. The caller
    // deletes the definition.
    static PGMIO_SENSITIVITY_DEFINITION_NPCF* load_definition(const ZOD_AVOICE* device);

    static PDB_CLASS_THUNK<PGMIO_SENSITIVITY_DEFINITION_NPCF> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& s) override { *this << s; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    const void* pdb_this_ptr() const override { return this; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);
};
