// Helpers shared by the tests of vellum's persistent records: row texts of a
// recording segment, the root callbacks of the device-database archives, and
// a round trip through an in-memory archive.
#pragma once

#include <string>
#include <vector>

#include "persistdb/persistdb.h"

namespace pdb_test {

// "name number [index] kind value" for every recorded row.
inline std::vector<std::string> texts(const std::vector<PDB_RECORD_ROW>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const PDB_RECORD_ROW& row : rows) out.push_back(pdb_row_text(row));
    return out;
}

// A class id as the rows print it.
inline std::string id(uint32_t class_id) { return std::to_string(class_id); }

// Root callback of an archive segment whose root is a T under the given
// root type name ("ptr", 248, object pointer).
template <class T>
auto root_of(const char* type_name) {
    return [type_name](PDB_SEGMENT& s, T** p) {
        s.set_root_type_name(type_name);
        s.set_field("ptr", 248);
        s.transfer_object_ptr(p, T::pdb_thunk());
    };
}

// Writes obj as the root of segment `name` of a fresh in-memory archive and
// returns the archive's bytes.
template <class T, class F>
std::vector<uint8_t> write_bytes(const std::string& name, F root, T* obj) {
    PDB_ARCHIVE archive;
    archive.open_bytes(nullptr, 0);
    pdb_write_ptr(archive, name, PDB_DDB_SEG_BASE::extension, root, obj, 0, 7, 0);
    return archive.bytes();
}

// Reads the root of segment `name` from archive bytes; throws what the
// framework throws. The caller owns the result.
template <class T, class F>
T* read_bytes(const std::vector<uint8_t>& bytes, const std::string& name, F root) {
    PDB_ARCHIVE archive;
    archive.open_bytes(bytes.data(), bytes.size());
    T* obj = nullptr;
    pdb_read_ptr(archive, name, PDB_DDB_SEG_BASE::extension, root, &obj, nullptr, __FILE__, __LINE__, "PGMIO");
    return obj;
}

}  // namespace pdb_test
