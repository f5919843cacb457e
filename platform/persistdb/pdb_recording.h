// persistdb recording segment: a writing segment that stores nothing and
// logs every transfer instead, so tests can compare a serializer's transfer
// sequence row by row with its record table.
//
// Each row holds the current field name and number, the element index, the
// transfer kind and its count or value: the value of 8/16/32/64-bit,
// Boolean, count and short-count transfers; the class id of begin object;
// the length of string characters; the size of a byte block; the count of a
// counted array; for pointers 0 when null, else the class id (1 for a
// container). Pointed-to objects are followed, so their rows come next.
//
// Used by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "persistdb/pdb_segment.h"

struct PDB_API PDB_RECORD_ROW {
    std::string name;
    uint32_t number;
    int32_t index;
    PDB_KIND kind;
    uint64_t value;

    bool operator==(const PDB_RECORD_ROW&) const = default;
};
// "name number [index] kind value", for test output.
PDB_API std::string pdb_row_text(const PDB_RECORD_ROW& row);

class PDB_API PDB_RECORDING_SEGMENT final : public PDB_SEGMENT {
public:
    PDB_RECORDING_SEGMENT();
    ~PDB_RECORDING_SEGMENT() override;

    const std::vector<PDB_RECORD_ROW>& rows() const { return m_rows; }
    void clear() { m_rows.clear(); }

    // Runs a root callback as pdb_write_ptr would, recording its transfers.
    template <class T, class F>
    void record_root(F&& root, T* ptr) {
        T* p = ptr;
        root(*this, &p);
    }

protected:
    void do_tag(PDB_KIND kind) override;
    void do_value(PDB_KIND kind, void* value, unsigned width) override;
    void do_chars(uint32_t length, std::string& text) override;
    void do_bytes(uint8_t* data, uint64_t size) override;
    void do_array_header(uint32_t count, bool plain, uint32_t width) override;
    void do_array_data(void* data, uint64_t size) override;
    void do_pointer(PDB_KIND kind, bool& present, uint32_t& class_id) override;

private:
    void add(PDB_KIND kind, uint64_t value);
    std::vector<PDB_RECORD_ROW> m_rows;
};
