// persistdb recording segment: one row per transfer.
#include "persistdb/pdb_recording.h"

#include <cstring>

// Records a transfer as readable rows instead of encoded bytes. The do_ hooks append rows through
// add(), which stamps the segment's current name, number and index; what the value means depends
// on the kind, such as an integer's bits, a length or an element count.
std::string pdb_row_text(const PDB_RECORD_ROW& row) {
    return row.name + " " + std::to_string(row.number) + " [" + std::to_string(row.index) + "] " +
           pdb_kind_name(row.kind) + " " + std::to_string(row.value);
}

PDB_RECORDING_SEGMENT::PDB_RECORDING_SEGMENT() : PDB_SEGMENT(false, nullptr) {}
PDB_RECORDING_SEGMENT::~PDB_RECORDING_SEGMENT() = default;

void PDB_RECORDING_SEGMENT::add(PDB_KIND kind, uint64_t value) {
    m_rows.push_back(PDB_RECORD_ROW{name(), number(), index(), kind, value});
}

void PDB_RECORDING_SEGMENT::do_tag(PDB_KIND kind) { add(kind, 0); }

void PDB_RECORDING_SEGMENT::do_value(PDB_KIND kind, void* value, unsigned width) {
    // Starting from zero clears the bytes a narrow value leaves unset: on a little-endian machine
    // an 8-bit -1 is recorded as 255.
    uint64_t v = 0;
    std::memcpy(&v, value, width < 8 ? width : 8);
    add(kind, v);
}

void PDB_RECORDING_SEGMENT::do_chars(uint32_t length, std::string&) { add(PDB_KIND::CHARS, length); }
void PDB_RECORDING_SEGMENT::do_bytes(uint8_t*, uint64_t size) { add(PDB_KIND::BYTES, size); }
void PDB_RECORDING_SEGMENT::do_array_header(uint32_t count, bool, uint32_t) { add(PDB_KIND::ARRAY, count); }
void PDB_RECORDING_SEGMENT::do_array_data(void*, uint64_t) {}

void PDB_RECORDING_SEGMENT::do_pointer(PDB_KIND kind, bool& present, uint32_t& class_id) {
    // An absent pointer records 0 whatever its kind, a present container pointer 1, and any other
    // its class id.
    add(kind, !present ? 0 : kind == PDB_KIND::CONTAINER_PTR ? 1 : class_id);
}
