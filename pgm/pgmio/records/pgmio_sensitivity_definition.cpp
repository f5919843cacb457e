// Sensitivity definitions: constructors, copies and destructors of the
// records, the serializers that write a definition into the ".seu" segment
// of a device's archive and read it back. Loading a device's definition and
// the scheme's operations are pgm/pgmio/seu/pgmio_sensitivity_scheme.cpp,
// the building of sensitivity data and of the tables
// pgm/pgmio/seu/pgmio_sensitivity_build.cpp.
//
// Called by the persistence framework through the registrations in
// vellum__pdb.cpp, by the builders and readers of sensitivity data, and by
// the object model's sensitivity writer (load_definition, create_asd_data).
#include <string>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "persistdb/pdb_segment.h"
#include "persistdb/persistdb.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_definition_error_source[] = "pgm/pgmio/pgmio_sensitivity_definition";

// ---- records ----------------------------------------------------------------

PGMIO_SENSITIVITY_RECT::PGMIO_SENSITIVITY_RECT(const PGMIO_SENSITIVITY_RECT& rect,
                                               const PGMIO_SENSITIVITY_BLOCK& block)
    : m_start_row(rect.m_start_row + int32_t(block.m_start_row)),
      m_start_col(rect.m_start_col + int32_t(block.m_start_col)),
      m_end_row(rect.m_end_row + int32_t(block.m_start_row)),
      m_end_col(rect.m_end_col + int32_t(block.m_start_col)) {}

// The vectors and counters go through the initializer list, but m_translated_rects holds raw
// pointers that this object deletes, so its rects are cloned in the body. Sharing the pointers
// would make both destructors delete the same rects.
PGMIO_SENSITIVITY_SCHEME::PGMIO_SENSITIVITY_SCHEME(const PGMIO_SENSITIVITY_SCHEME& other)
    : m_rows(other.m_rows),
      m_cols(other.m_cols),
      m_never_rects(other.m_never_rects),
      m_always_rects(other.m_always_rects),
      m_skip_columns(other.m_skip_columns),
      m_block_definitions(other.m_block_definitions),
      m_blocks(other.m_blocks),
      m_skip_columns_map(other.m_skip_columns_map),
      m_skip_columns_count(other.m_skip_columns_count) {
    // A null entry stays null, so each rect keeps the index it has in the source: a list of rect,
    // null, rect becomes clone, null, clone.
    m_translated_rects.reserve(other.m_translated_rects.size());
    for (const PGMIO_SENSITIVITY_RECT* rect : other.m_translated_rects)
        m_translated_rects.push_back(rect ? new PGMIO_SENSITIVITY_RECT(*rect) : nullptr);
}

// Builds a full copy first and then exchanges contents with it. If that copy throws, this scheme
// still holds its old values, because nothing has been released yet.
PGMIO_SENSITIVITY_SCHEME& PGMIO_SENSITIVITY_SCHEME::operator=(const PGMIO_SENSITIVITY_SCHEME& other) {
    // The guard only saves work here: the copy is complete before anything is released, so
    // assigning a scheme to itself would still give the right contents.
    if (this != &other) {
        PGMIO_SENSITIVITY_SCHEME copy(other);
        // Must come before the swap of m_translated_rects further down. Here it frees the old
        // rects and leaves the list empty; after the swap it would free the clones just taken
        // over.
        release_translated_rects();
        m_rows = copy.m_rows;
        m_cols = copy.m_cols;
        m_never_rects.swap(copy.m_never_rects);
        m_always_rects.swap(copy.m_always_rects);
        m_skip_columns.swap(copy.m_skip_columns);
        m_block_definitions.swap(copy.m_block_definitions);
        m_blocks.swap(copy.m_blocks);
        // Ownership of the clones passes to this scheme. The local copy receives the emptied list,
        // so its destructor has nothing to delete at the end of the block.
        m_translated_rects.swap(copy.m_translated_rects);
        m_skip_columns_map.swap(copy.m_skip_columns_map);
        m_skip_columns_count = copy.m_skip_columns_count;
    }
    return *this;
}

PGMIO_SENSITIVITY_SCHEME::~PGMIO_SENSITIVITY_SCHEME() { release_translated_rects(); }

// Frees the owned rects for the destructor, for assignment and for reading an archive. Deleting a
// null entry has no effect, and clearing the list means a second call finds no stale pointers.
void PGMIO_SENSITIVITY_SCHEME::release_translated_rects() {
    for (PGMIO_SENSITIVITY_RECT* rect : m_translated_rects) delete rect;
    m_translated_rects.clear();
}

// ---- definitions -------------------------------------------------------------

PGMIO_SENSITIVITY_DEFINITION::PGMIO_SENSITIVITY_DEFINITION(PGMIO_SENSITIVITY_SCHEME* sensitivity_scheme)
    : m_sensitivity_scheme(sensitivity_scheme) {
    // The definition takes ownership of the scheme, since its destructor deletes it. Callers must
    // therefore pass one allocated with new and not delete it or hand it to a second definition. A
    // null scheme is reported as an internal error; the copy operations and the destructor
    // nevertheless cope with a null member.
    if (sensitivity_scheme == nullptr)
        MSG_INTERNAL_ERROR::report("sensitivity_scheme != NULL", "PGMIO", k_definition_error_source, __LINE__);
}

// The scheme is cloned because each definition deletes its own; a null scheme stays null. The
// persistence base is default-constructed, not copied from the other object. A member added to the
// class has to be added both here and in the assignment operator, or copies will silently lack it.
PGMIO_SENSITIVITY_DEFINITION::PGMIO_SENSITIVITY_DEFINITION(const PGMIO_SENSITIVITY_DEFINITION& other)
    : PDB_VIRTUAL_OBJECT(),
      m_sensitivity_scheme(other.m_sensitivity_scheme ? new PGMIO_SENSITIVITY_SCHEME(*other.m_sensitivity_scheme)
                                                      : nullptr),
      m_horisontal_frames(other.m_horisontal_frames),
      m_frames(other.m_frames),
      m_frame_bits(other.m_frame_bits),
      m_bdata_to_boffset(other.m_bdata_to_boffset),
      m_badd_to_asd_frame(other.m_badd_to_asd_frame),
      m_badd_to_offset_map(other.m_badd_to_offset_map),
      m_badd_to_data_offset(other.m_badd_to_data_offset),
      m_offset_map(other.m_offset_map),
      m_offset_map_entries(other.m_offset_map_entries),
      m_sensitivity_data_bytes(other.m_sensitivity_data_bytes),
      m_sensitivity_data_bits(other.m_sensitivity_data_bits),
      m_total_asd_data_size(other.m_total_asd_data_size),
      m_header_bits(other.m_header_bits),
      m_frame_info_bits(other.m_frame_info_bits),
      m_offset_map_bits(other.m_offset_map_bits),
      m_num_skip_frames(other.m_num_skip_frames),
      m_device(other.m_device) {}

PGMIO_SENSITIVITY_DEFINITION& PGMIO_SENSITIVITY_DEFINITION::operator=(const PGMIO_SENSITIVITY_DEFINITION& other) {
    if (this != &other) {
        // Clone before deleting: if the allocation throws, the old scheme is still in place and
        // still owned.
        PGMIO_SENSITIVITY_SCHEME* scheme =
            other.m_sensitivity_scheme ? new PGMIO_SENSITIVITY_SCHEME(*other.m_sensitivity_scheme) : nullptr;
        delete m_sensitivity_scheme;
        m_sensitivity_scheme = scheme;
        m_horisontal_frames = other.m_horisontal_frames;
        m_frames = other.m_frames;
        m_frame_bits = other.m_frame_bits;
        m_bdata_to_boffset = other.m_bdata_to_boffset;
        m_badd_to_asd_frame = other.m_badd_to_asd_frame;
        m_badd_to_offset_map = other.m_badd_to_offset_map;
        m_badd_to_data_offset = other.m_badd_to_data_offset;
        m_offset_map = other.m_offset_map;
        m_offset_map_entries = other.m_offset_map_entries;
        m_sensitivity_data_bytes = other.m_sensitivity_data_bytes;
        m_sensitivity_data_bits = other.m_sensitivity_data_bits;
        m_total_asd_data_size = other.m_total_asd_data_size;
        m_header_bits = other.m_header_bits;
        m_frame_info_bits = other.m_frame_info_bits;
        m_offset_map_bits = other.m_offset_map_bits;
        m_num_skip_frames = other.m_num_skip_frames;
        m_device = other.m_device;
    }
    return *this;
}

// Frees the scheme, whether it came from the constructor, a copy or an archive.
PGMIO_SENSITIVITY_DEFINITION::~PGMIO_SENSITIVITY_DEFINITION() {
    delete m_sensitivity_scheme;
    m_sensitivity_scheme = nullptr;
}

// Neither kind has cleanup of its own; the scheme is freed by the base destructor.
PGMIO_SENSITIVITY_DEFINITION_PCF::~PGMIO_SENSITIVITY_DEFINITION_PCF() = default;
PGMIO_SENSITIVITY_DEFINITION_NPCF::~PGMIO_SENSITIVITY_DEFINITION_NPCF() = default;

// ---- serializers -------------------------------------------------------------

void PGMIO_SENSITIVITY_BLOCK::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    // One body serves reading and writing, so both directions visit the fields in the same order.
    // Each set_field labels the transfer that follows it, and the two must stay paired. The
    // numbers rise by one within a class, here 666 to 670, and lie below the number in the class's
    // registration, here 675.
    s.begin_object(&s_thunk, this);
    s.set_field("m_start_row", 666);
    s.transfer_32(&m_start_row);
    s.set_field("m_start_col", 667);
    s.transfer_32(&m_start_col);
    s.set_field("m_end_row", 668);
    s.transfer_32(&m_end_row);
    s.set_field("m_end_col", 669);
    s.transfer_32(&m_end_col);
    s.set_field("m_name", 670);
    s.transfer_string(m_name);
    s.end_object();
}

// Coordinates are transferred exactly as held. Shifting by a block is done elsewhere, by the
// constructor that adds the block's start to both corners: rows 2 to 5 with a start row of 10
// become 12 to 15. That constructor does not carry m_links over, whereas this serializer does
// transfer them.
void PGMIO_SENSITIVITY_RECT::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_start_row", 682);
    s.transfer_32(&m_start_row);
    s.set_field("m_start_col", 683);
    s.transfer_32(&m_start_col);
    s.set_field("m_end_row", 684);
    s.transfer_32(&m_end_row);
    s.set_field("m_end_col", 685);
    s.transfer_32(&m_end_col);
    s.set_field("m_links", 686);
    s.transfer_collection(m_links);
    s.end_object();
}

void PGMIO_SENSITIVITY_BLOCK_DEFINITION::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_size_row", 698);
    s.transfer_32(&m_size_row);
    s.set_field("m_size_col", 699);
    s.transfer_32(&m_size_col);
    s.set_field("m_name", 700);
    s.transfer_string(m_name);
    s.set_field("m_rects", 701);
    // The rects are held by the definition itself and are transferred with it as a collection.
    s.transfer_collection(m_rects);
    s.end_object();
}

void PGMIO_SENSITIVITY_SCHEME::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    // Only reading resets the working data; writing leaves it untouched. None of the three members
    // is among the fields below, so after a read they are empty or zero and have to be derived
    // again from the grid. Copying a scheme, by contrast, does carry them along.
    if (s.is_reading()) {
        // The working data belongs to the grid being replaced.
        release_translated_rects();
        m_skip_columns_map.clear();
        m_skip_columns_count = 0;
    }
    s.begin_object(&s_thunk, this);
    s.set_field("m_rows", 713);
    s.transfer_32(&m_rows);
    s.set_field("m_cols", 714);
    s.transfer_32(&m_cols);
    s.set_field("m_never_rects", 715);
    s.transfer_collection(m_never_rects);
    s.set_field("m_always_rects", 716);
    s.transfer_collection(m_always_rects);
    s.set_field("m_skip_columns", 717);
    s.transfer_collection(m_skip_columns);
    s.set_field("m_block_definitions", 718);
    s.transfer_collection(m_block_definitions);
    s.set_field("m_blocks", 719);
    s.transfer_collection(m_blocks);
    s.end_object();
}

void PGMIO_SENSITIVITY_DEFINITION::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    // Both derived kinds reach this body, so their objects are opened under the base class's
    // registration too.
    s.begin_object(&PGMIO_SENSITIVITY_DEFINITION::s_thunk, this);
    s.set_field("m_sensitivity_scheme", 733);
    // The address of the pointer is passed, so a read can set the member. The scheme then belongs
    // to this definition, whose destructor deletes it.
    s.transfer_object_ptr(&m_sensitivity_scheme, PGMIO_SENSITIVITY_SCHEME::pdb_thunk());
    s.set_field("m_horisontal_frames", 734);
    // Unlike the transfers by address, the flag goes in by value and comes back as the result.
    // Without the assignment, a value read from the archive would be lost.
    m_horisontal_frames = s.transfer_bool(m_horisontal_frames);
    s.set_field("m_frames", 735);
    s.transfer_32(&m_frames);
    s.set_field("m_frame_bits", 736);
    s.transfer_32(&m_frame_bits);
    s.set_field("m_bdata_to_boffset", 737);
    s.transfer_collection(m_bdata_to_boffset);
    s.set_field("m_badd_to_asd_frame", 738);
    s.transfer_collection(m_badd_to_asd_frame);
    s.set_field("m_badd_to_offset_map", 739);
    s.transfer_collection(m_badd_to_offset_map);
    s.set_field("m_badd_to_data_offset", 740);
    s.transfer_collection(m_badd_to_data_offset);
    s.set_field("m_offset_map", 741);
    s.transfer_collection(m_offset_map);
    s.set_field("m_offset_map_entries", 742);
    s.transfer_collection(m_offset_map_entries);
    s.set_field("m_sensitivity_data_bytes", 743);
    s.transfer_32(&m_sensitivity_data_bytes);
    s.set_field("m_sensitivity_data_bits", 744);
    s.transfer_32(&m_sensitivity_data_bits);
    s.set_field("m_total_asd_data_size", 745);
    s.transfer_32(&m_total_asd_data_size);
    s.set_field("m_header_bits", 746);
    s.transfer_32(&m_header_bits);
    s.set_field("m_frame_info_bits", 747);
    s.transfer_32(&m_frame_info_bits);
    s.set_field("m_offset_map_bits", 748);
    s.transfer_32(&m_offset_map_bits);
    s.set_field("m_num_skip_frames", 749);
    s.transfer_32(&m_num_skip_frames);
    // m_device is not among the transferred fields, although copies do carry it. A definition read
    // from an archive needs it set separately.
    s.end_object();
}

// Adds no fields of its own: it labels the base part and delegates. The base serializer opens and
// closes the object, so there is no begin_object or end_object here.
void PGMIO_SENSITIVITY_DEFINITION_PCF::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.set_field("PGMIO_SENSITIVITY_DEFINITION", 761);
    PGMIO_SENSITIVITY_DEFINITION::operator<<(s);
}

// Same layout as the PCF kind, differing only in the field number, 771 instead of 761. A field
// added to just one kind would end that match, while both still share one class id.
void PGMIO_SENSITIVITY_DEFINITION_NPCF::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.set_field("PGMIO_SENSITIVITY_DEFINITION", 771);
    PGMIO_SENSITIVITY_DEFINITION::operator<<(s);
}
