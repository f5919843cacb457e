// persistdb archives: the file "<path>.ddb" holding named segments, and the
// two entry points that read or write a segment's root pointer.
//
// An archive is opened on a path without extension; open() loads the whole
// file once (when it exists) and every read decodes from that buffer.
// Segments are keyed by (name, extension): a device-database root segment has
// an empty name and the extension PDB_DDB_SEG_BASE::extension. A write
// encodes the segment completely in memory, then writes the whole archive to
// a temporary file beside the target and renames it into place, so a failed
// write leaves the previous file (or none) untouched. The encoding is
// described in docs/persistence.md.
//
// pdb_read_ptr and pdb_write_ptr hand the segment to a root callback
// `root(PDB_SEGMENT&, T**)`, which sets the root type name and transfers the
// root pointer, the same callback serving both directions:
//
//     seg.set_root_type_name("NAME");
//     seg.set_field("ptr", 248);
//     seg.transfer_object_ptr(ptr, T::pdb_thunk());
//
// Used by the data servers of the device database (programming-control
// cache, adapter data, sensitivity definitions) and by tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "persistdb/pdb_error.h"
#include "persistdb/pdb_segment.h"

class MEM_UTILS_CHUNK_ALLOC;

class PDB_API PDB_ARCHIVE {
public:
    // Archive format version written by this framework. Files of a lower
    // version are reported as PDB_OLD_VERSION_ERRC.
    static constexpr uint32_t FORMAT_VERSION = 1;
    // What open() appends to its path.
    static constexpr const char* FILE_EXTENSION = ".ddb";
    // The largest archive file open() loads (1 GiB, as for programming-control
    // files): the file is read whole, and a device database is far smaller.
    // A larger file is refused as damaged before anything is allocated.
    static constexpr uint64_t MAX_FILE_SIZE = uint64_t{1} << 30;

    PDB_ARCHIVE();
    ~PDB_ARCHIVE();
    PDB_ARCHIVE(const PDB_ARCHIVE&) = delete;
    PDB_ARCHIVE& operator=(const PDB_ARCHIVE&) = delete;

    // Opens "<path>.ddb" (closing whatever was open) and loads it when it
    // exists. True when the file was loaded and is a readable archive of this
    // version. Either way the archive is open afterwards: reads then report
    // why they cannot proceed, and writes create the file (or replace an
    // older version).
    bool open(const std::string& path);
    // Opens an archive held in memory, starting from a copy of the bytes
    // (tests and fuzzing); no bytes make a new, empty archive. Writes replace
    // the bytes, nothing touches disk.
    bool open_bytes(const uint8_t* data, size_t size, const std::string& label = "(memory archive)");
    void close();

    bool is_open() const;
    // The path given to open(), and the file it names ("<path>.ddb"), or
    // the label of an in-memory archive.
    const std::string& path() const;
    const std::string& file() const;
    // The archive's bytes as loaded or last written.
    const std::vector<uint8_t>& bytes() const;
    bool has_segment(const std::string& name, const std::string& extension) const;
    // The root type name stored with segment (name, extension), without
    // decoding the segment; empty when the archive holds no such segment
    // (or was not loaded). A reader that serves several root kinds asks it
    // before choosing its root callback.
    std::string segment_root_type_name(const std::string& name, const std::string& extension) const;

    // Decodes one segment: body receives a reading segment over it and must
    // consume it completely. Throws TESSALY_EXCEPTION (PDB_INVALID_PATH_ERRC
    // for a missing file or segment, PDB_OLD_VERSION_ERRC for an older
    // format, PDB_ERRC otherwise).
    void read_segment(const std::string& name, const std::string& extension, MEM_UTILS_CHUNK_ALLOC* chunk,
                      const std::function<void(PDB_SEGMENT&)>& body);
    // Encodes one segment through body, replaces or adds it and stores the
    // archive. flags must be 0, options 7 (every transfer tagged with its kind
    // and field number, the only form written) and compression 0 (none);
    // other values are refused as program faults.
    void write_segment(const std::string& name, const std::string& extension, unsigned flags, unsigned options,
                       unsigned compression, const std::function<void(PDB_SEGMENT&)>& body);

private:
    struct IMPL;
    std::unique_ptr<IMPL> m;
};

namespace pdb_detail {
template <class T>
void discard_root(T* p, MEM_UTILS_CHUNK_ALLOC* chunk) {
    if (!p) return;
    if (chunk)
        p->~T();  // its storage belongs to the chunk allocator
    else
        release(p);
}
}  // namespace pdb_detail

// Reads the root pointer of segment (name, extension) into *ptr through the
// root callback. On success the object read (or null) replaces *ptr, and a
// different object *ptr held is released; on failure *ptr is left as it was
// and everything partly read is destroyed before the exception leaves. With
// a chunk allocator, objects are placed in its blocks and must later be
// destroyed, not deleted. file, line and module name the caller.
template <class T, class F>
void pdb_read_ptr(PDB_ARCHIVE& archive, const std::string& name, const std::string& extension, F&& root, T** ptr,
                  MEM_UTILS_CHUNK_ALLOC* chunk, const char* file, int line, const char* module) {
    (void)file;
    (void)line;
    (void)module;
    if (!ptr) pdb_internal_error("ptr != NULL");
    T* local = nullptr;
    try {
        archive.read_segment(name, extension, chunk, [&](PDB_SEGMENT& segment) { root(segment, &local); });
    } catch (...) {
        pdb_detail::discard_root(local, chunk);
        throw;
    }
    if (*ptr && *ptr != local) pdb_detail::release(*ptr);
    *ptr = local;
}

template <class T, class F>
void pdb_read_ptr(PDB_ARCHIVE* archive, const std::string& name, const std::string& extension, F&& root, T** ptr,
                  MEM_UTILS_CHUNK_ALLOC* chunk, const char* file, int line, const char* module) {
    if (!archive) pdb_internal_error("archive != NULL");
    pdb_read_ptr(*archive, name, extension, static_cast<F&&>(root), ptr, chunk, file, line, module);
}

// Writes ptr (or a null root) as the root of segment (name, extension)
// through the root callback and stores the archive. Throws
// TESSALY_EXCEPTION with a PDB_ERRC when it cannot; the file on disk is then
// unchanged.
template <class T, class F>
void pdb_write_ptr(PDB_ARCHIVE& archive, const std::string& name, const std::string& extension, F&& root, T* ptr,
                   unsigned flags, unsigned options, unsigned compression) {
    archive.write_segment(name, extension, flags, options, compression, [&](PDB_SEGMENT& segment) {
        T* p = ptr;
        root(segment, &p);
    });
}

template <class T, class F>
void pdb_write_ptr(PDB_ARCHIVE* archive, const std::string& name, const std::string& extension, F&& root, T* ptr,
                   unsigned flags, unsigned options, unsigned compression) {
    if (!archive) pdb_internal_error("archive != NULL");
    pdb_write_ptr(*archive, name, extension, static_cast<F&&>(root), ptr, flags, options, compression);
}
