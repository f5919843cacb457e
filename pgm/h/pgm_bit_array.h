// PGM_BIT_ARRAY and PGM_BIT: the library's general bit string
// and the proxy through which one of its bits is read, written and stepped.
//
// Bit i of an array lives in byte i / 8 at mask 1 << (i mod 8). An array owns
// its buffer when its allocated byte count is not 0; with a count of 0 it is
// empty (null data) or a borrowed view over bytes that somebody else keeps
// alive. A count argument of PGM_BIT_ARRAY::ALL (UINT_MAX) means "up to the
// end" where an operation says so. Whole bytes are filled and copied with
// block operations; copies at unaligned bit offsets shift and merge per byte.
//
// PGM_BIT_ARRAY is also a persistent class of the device database: it
// registers in vellum__pdb.cpp, and its serializer (pgm_bit_array_pdb.cpp)
// writes the bit count, the byte count and the bytes.
#pragma once

#include <climits>
#include <cstdint>

#include "pgmio_export.h"

class PDB_SEGMENT;
class PDB_DDB_SEG_BASE;
class PDB_STATIC_THUNK_INFO;
class PDB_VIRTUAL_THUNK_INFO;
template <class BASE>
class PDB_SEGMENT_TEMPLATE;
template <class T>
class PDB_CLASS_THUNK;

class PGMIO_EXPORT PGM_BIT {
public:
    PGM_BIT(bool value = false);
    PGM_BIT(unsigned char* data, uint32_t index, uint32_t limit);
    PGM_BIT(const PGM_BIT& other);

    operator bool() const;
    PGM_BIT& operator=(bool value);
    PGM_BIT& operator=(const PGM_BIT& other);

    PGM_BIT& operator++();
    PGM_BIT operator++(int);
    PGM_BIT& next();
    PGM_BIT& operator--();
    PGM_BIT operator--(int);
    PGM_BIT& prev();

    uint32_t index() const { return m_index; }
    uint32_t limit() const { return m_limit; }

private:
    unsigned char m_own_value = 0;
    unsigned char* m_data = nullptr;
    uint32_t m_index = 0;
    uint32_t m_limit = 0;
};

class PGMIO_EXPORT PGM_BIT_ARRAY {
public:
    static constexpr uint32_t ALL = UINT_MAX;

    PGM_BIT_ARRAY();
    PGM_BIT_ARRAY(uint32_t n_bits, int value);
    PGM_BIT_ARRAY(uint32_t n_bits, unsigned char* data);
    PGM_BIT_ARRAY(const unsigned char* data, uint32_t n_bits, uint32_t start);
    PGM_BIT_ARRAY(const PGM_BIT_ARRAY& source, uint32_t start = 0, uint32_t n_bits = ALL);
    ~PGM_BIT_ARRAY();

    PGM_BIT_ARRAY& operator=(const PGM_BIT_ARRAY& other);

    uint32_t n_bits() const { return m_n_bits; }
    uint32_t n_bytes_allocated() const { return m_n_bytes_allocated; }
    unsigned char* data() const { return m_data; }

    PGM_BIT operator[](uint32_t index) const;

    PGM_BIT_ARRAY& resize(uint32_t n_bits);
    PGM_BIT_ARRAY& init_array(const unsigned char* source, uint32_t n_bits);
    PGM_BIT_ARRAY& init_array(const unsigned char* source, uint32_t source_start, uint32_t dest_start,
                              uint32_t n_bits);
    PGM_BIT_ARRAY& init_array(bool value, uint32_t n_bits = ALL);
    PGM_BIT_ARRAY& init_partial_array(bool value, uint32_t start, uint32_t n_bits = ALL);
    PGM_BIT_ARRAY& cat(const PGM_BIT_ARRAY& other, uint32_t start = 0, uint32_t n_bits = ALL);
    bool copy(uint32_t value, uint32_t dest_start, uint32_t source_start, uint32_t n_bits);
    uint32_t get_data_in_dword(uint32_t start, uint32_t n_bits) const;
    uint16_t get_data_in_word(uint32_t start, uint32_t n_bits) const;
    bool compare(const PGM_BIT_ARRAY& other, const PGM_BIT_ARRAY& mask, uint32_t n_bits = ALL) const;
    void erase();

    static void copy_bits(unsigned char* dest, uint64_t dest_start, const unsigned char* source,
                          uint64_t source_start, uint64_t n_bits);
    static void fill_bits(unsigned char* dest, uint64_t start, uint64_t n_bits, bool value);

    // Persistence: the registration, the object, and the serializer. A
    // borrowed array is written as if it owned its ceil(n_bits / 8) bytes;
    // reading releases what the array held first and refuses a bit count
    // beyond the bytes read.
    static PDB_CLASS_THUNK<PGM_BIT_ARRAY> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk();
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const;
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s);
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

private:
    static uint32_t n_bytes_for(uint64_t n_bits);
    uint32_t n_bytes_held() const;
    bool overlaps(const unsigned char* bytes, uint64_t n_bytes) const;
    void grow(uint64_t n_bytes);
    void replace_buffer(uint64_t n_bytes);
    void release();

    uint32_t m_n_bits = 0;
    uint32_t m_n_bytes_allocated = 0;
    unsigned char* m_data = nullptr;
};
