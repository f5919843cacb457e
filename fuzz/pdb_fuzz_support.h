// Helpers shared by the fuzz targets of the persistence framework: the root
// callback of an archive segment, the read-and-rewrite check of one segment,
// and the writing of seed files by the seed-corpus mains.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "persistdb/persistdb.h"

namespace pdb_fuzz {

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

// Reads one segment as a T. A failure must be a TESSALY_EXCEPTION carrying a
// PDB_ERRC with nothing handed back; anything else aborts. On success writes
// the object again, reads that back and writes it once more: the two
// encodings must be the same bytes.
template <class T, class F>
void read_and_rewrite(PDB_ARCHIVE& archive, const std::string& name, F root, const char* module) {
    const std::string ext = PDB_DDB_SEG_BASE::extension;
    T* obj = nullptr;
    try {
        pdb_read_ptr(archive, name, ext, root, &obj, nullptr, __FILE__, __LINE__, module);
    } catch (const TESSALY_EXCEPTION& e) {
        if (!e.is<PDB_ERRC>() || obj) std::abort();
        return;
    }
    PDB_ARCHIVE first;
    first.open_bytes(nullptr, 0);
    pdb_write_ptr(first, name, ext, root, obj, 0, 7, 0);
    delete obj;
    obj = nullptr;
    pdb_read_ptr(first, name, ext, root, &obj, nullptr, __FILE__, __LINE__, module);
    PDB_ARCHIVE second;
    second.open_bytes(nullptr, 0);
    pdb_write_ptr(second, name, ext, root, obj, 0, 7, 0);
    delete obj;
    if (first.bytes() != second.bytes()) std::abort();
}

// Writes one seed file dir/name; exits with 1 when it cannot be opened.
inline void save_seed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) std::exit(1);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace pdb_fuzz
