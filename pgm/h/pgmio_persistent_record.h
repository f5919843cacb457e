// PGMIO_PERSISTENT_RECORD(T): the persistence members every record of
// pgmio_device_constants_export.h and pgmio_pcf_info_export.h carries: its
// registration s_thunk (defined with the registry in vellum__pdb.cpp), the
// registration queries, the forwarding serialize and the serializer, which
// the class defines out of line. It opens a public section.
//
// Deliberately without an include guard: each header that uses the macro
// includes this file after its other includes and #undefs the macro at its
// end, so the macro never reaches the files that include those headers, and
// the next header that wants it gets it again.
#include "persistdb/persistdb.h"

#ifndef PGMIO_PERSISTENT_RECORD
#define PGMIO_PERSISTENT_RECORD(T)                                                   \
public:                                                                              \
    static PDB_CLASS_THUNK<T> s_thunk;                                               \
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }             \
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }        \
    const void* pdb_this_ptr() const { return this; }                                \
    void serialize(PDB_SEGMENT& segment) { *this << segment; }                       \
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& segment)
#endif
