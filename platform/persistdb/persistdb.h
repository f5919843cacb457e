// persistdb: the persistence framework of the device database (our own).
//
// Registry of persistent classes (pdb_thunk.h, generic operations in
// pdb_ops.h), segments and their transfers (pdb_segment.h), archives with
// pdb_read_ptr / pdb_write_ptr (pdb_archive.h), errors (pdb_error.h) and the
// recording segment for tests (pdb_recording.h). The archive encoding is
// described in docs/persistence.md.
//
// Used by vellum's persistent records and the data servers of the device
// database.
#pragma once

#include "persistdb/pdb_archive.h"
#include "persistdb/pdb_error.h"
#include "persistdb/pdb_ops.h"
#include "persistdb/pdb_recording.h"
#include "persistdb/pdb_segment.h"
#include "persistdb/pdb_thunk.h"
