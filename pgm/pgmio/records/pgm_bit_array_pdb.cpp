// PGM_BIT_ARRAY as a persistent class: its registration accessors and the
// serializer that writes the bit count, the allocated byte count and the
// bytes, and reads them back.
//
// The byte count goes twice: as its own field and as the count of the byte
// array. A borrowed array (allocated count 0 over somebody else's bytes) is
// written as an owned one of ceil(n_bits / 8) bytes, so its bits survive;
// the stored form is the same. Reading first releases what the array holds
// (an owned buffer is freed, a borrowed one forgotten), then refuses an
// archive whose bit count does not fit in the bytes it stores.
//
// Called by the persistence framework through the registration in
// vellum__pdb.cpp (objects pointed to by device-constant records).
#include "persistdb/pdb_segment.h"
#include "persistdb/pdb_thunk.h"
#include "pgm_bit_array.h"
#include "pgmio_pdb_builtins.h"

const PDB_STATIC_THUNK_INFO* PGM_BIT_ARRAY::pdb_thunk() { return &s_thunk; }

const PDB_VIRTUAL_THUNK_INFO* PGM_BIT_ARRAY::pdb_thunk_info() const { return &s_thunk; }

void PGM_BIT_ARRAY::serialize(PDB_SEGMENT& s) { *this << s; }

void PGM_BIT_ARRAY::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    if (!s.is_reading()) {
        uint32_t n_bits = m_n_bits;
        uint32_t n_bytes = m_n_bytes_allocated;
        if (n_bytes == 0 && m_data != nullptr) n_bytes = n_bytes_for(m_n_bits);
        if (n_bytes == 0 && n_bits != 0) pdb_internal_error("m_data != NULL");
        unsigned char* data = m_data;
        s.begin_object(&s_thunk, this);
        s.set_field("m_n_bits", 14);
        s.transfer_32(&n_bits);
        s.set_field("m_n_bytes_allocated", 15);
        s.transfer_32(&n_bytes);
        s.set_field("m_data", 16);
        s.transfer_count(&n_bytes, PDB_REPEAT);
        s.transfer_array(&data, &pgmio_pdb_u8, n_bytes, false, true);
        s.end_object();
        return;
    }

    erase();
    s.begin_object(&s_thunk, this);
    s.set_field("m_n_bits", 14);
    uint32_t n_bits = 0;
    s.transfer_32(&n_bits);
    s.set_field("m_n_bytes_allocated", 15);
    uint32_t n_bytes = 0;
    s.transfer_32(&n_bytes);
    s.set_field("m_data", 16);
    s.transfer_count(&n_bytes, PDB_REPEAT);
    // Read straight into the member, counted as owned before it exists: the
    // destructor then frees whatever was allocated, whatever fails later.
    m_n_bytes_allocated = n_bytes;
    s.transfer_array(&m_data, &pgmio_pdb_u8, n_bytes, false, true);
    if (m_data == nullptr) m_n_bytes_allocated = 0;
    if (uint64_t(n_bits) > uint64_t(m_n_bytes_allocated) * 8) pdb_internal_error("m_n_bits <= 8 * m_n_bytes_allocated");
    m_n_bits = n_bits;
    s.end_object();
}
