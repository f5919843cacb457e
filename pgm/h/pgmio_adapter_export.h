// Programming-adapter records of the device database: which dies and
// packages an adapter serves, how its channels reach device pins, and per
// die the register bit masks of its pin groups.
//
// The adapter archive's root is one PGMIO_ADAPTER_ENTRY, a map from adapter
// id to PGMIO_ADAPTER_MAPPING; a mapping holds the three small records
// PGMIO_CHANNEL_PIN_PAIR, PGMIO_DIE_PKG_PAIR and PGMIO_PIN_BIT_MASK. Each class
// is a persistent class: it registers in pgm/pgmio/vellum__pdb.cpp and has one
// serializer (pgm/pgmio/pgmio_adapter.cpp) that writes and reads its fields.
//
// Ownership: an entry owns its mappings; a mapping owns the vectors its five
// maps point to and the pin masks in the four mask vectors. Their
// destructors delete each distinct object once, whatever the keys (archives
// never share objects between fields). Copies of a mapping or an entry would
// share what the source owns, so both classes are not copyable.
//
// Used by the adapter data server and by the persistence registry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "persistdb/pdb_segment.h"
#include "persistdb/pdb_thunk.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"

// One register bit pattern of an adapter pin group.
class PGMIO_EXPORT PGMIO_PIN_BIT_MASK {
public:
    PGMIO_PIN_BIT_MASK() = default;
    PGMIO_PIN_BIT_MASK(unsigned char chn, unsigned int bit_mask) : m_chn(chn), m_bit_mask(bit_mask) {}

    static PDB_CLASS_THUNK<PGMIO_PIN_BIT_MASK> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    uint8_t m_chn = 0;
    uint32_t m_bit_mask = 0;
};

// One die that the adapter also accepts, with its pin count.
class PGMIO_EXPORT PGMIO_DIE_PKG_PAIR {
public:
    PGMIO_DIE_PKG_PAIR() = default;
    PGMIO_DIE_PKG_PAIR(DEV_DEVICE_ENUM die, int n_pins) : m_die(die), m_n_pins(n_pins) {}

    static PDB_CLASS_THUNK<PGMIO_DIE_PKG_PAIR> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    DEV_DEVICE_ENUM m_die{};
    int32_t m_n_pins = 0;
};

// One adapter channel and the device pin it reaches.
class PGMIO_EXPORT PGMIO_CHANNEL_PIN_PAIR {
public:
    PGMIO_CHANNEL_PIN_PAIR() = default;
    PGMIO_CHANNEL_PIN_PAIR(std::string pin, int channel) : m_pin(std::move(pin)), m_channel(channel) {}

    static PDB_CLASS_THUNK<PGMIO_CHANNEL_PIN_PAIR> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    std::string m_pin;
    int32_t m_channel = 0;
};

using PGMIO_CHANNEL_PIN_LIST = std::vector<PGMIO_CHANNEL_PIN_PAIR>;
using PGMIO_PIN_BIT_MASK_LIST = std::vector<PGMIO_PIN_BIT_MASK*>;
using PGMIO_DEV_CHANNEL_MAP = std::map<DEV_DEVICE_ENUM, PGMIO_CHANNEL_PIN_LIST*>;
using PGMIO_PIN_BIT_MASK_MAP = std::map<DEV_DEVICE_ENUM, PGMIO_PIN_BIT_MASK_LIST*>;

// One adapter. Fields in archive order.
class PGMIO_EXPORT PGMIO_ADAPTER_MAPPING {
public:
    // Channel-group count 0, pin count 0, package 0, everything empty.
    PGMIO_ADAPTER_MAPPING() = default;
    PGMIO_ADAPTER_MAPPING(DEV_PKG_ENUM package, std::vector<DEV_DEVICE_ENUM> dies, int n_pins)
        : m_package(package), m_die_list(std::move(dies)), m_n_pins(n_pins) {}
    // Deletes every distinct vector its maps point to, and every distinct
    // pin mask in the mask vectors.
    ~PGMIO_ADAPTER_MAPPING();
    PGMIO_ADAPTER_MAPPING(const PGMIO_ADAPTER_MAPPING&) = delete;
    PGMIO_ADAPTER_MAPPING& operator=(const PGMIO_ADAPTER_MAPPING&) = delete;

    static PDB_CLASS_THUNK<PGMIO_ADAPTER_MAPPING> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    uint8_t m_n_chgrps = 0;
    DEV_PKG_ENUM m_package{};
    std::vector<DEV_DEVICE_ENUM> m_die_list;
    std::vector<int32_t> m_exc_chn_list;
    int32_t m_n_pins = 0;
    PGMIO_CHANNEL_PIN_LIST m_channel_pin_pair_list;
    std::vector<PGMIO_DIE_PKG_PAIR> m_compatible_list;
    PGMIO_DEV_CHANNEL_MAP m_dev_channel_map;
    PGMIO_PIN_BIT_MASK_MAP m_sdin_map;
    PGMIO_PIN_BIT_MASK_MAP m_rdin_map;
    PGMIO_PIN_BIT_MASK_MAP m_sco_map;
    PGMIO_PIN_BIT_MASK_MAP m_rdo_sdo_map;
};

// The root of the adapter archive: every adapter by its id.
class PGMIO_EXPORT PGMIO_ADAPTER_ENTRY {
public:
    PGMIO_ADAPTER_ENTRY() = default;
    // Deletes every distinct mapping of the map, then empties it.
    ~PGMIO_ADAPTER_ENTRY();
    PGMIO_ADAPTER_ENTRY(const PGMIO_ADAPTER_ENTRY&) = delete;
    PGMIO_ADAPTER_ENTRY& operator=(const PGMIO_ADAPTER_ENTRY&) = delete;

    static PDB_CLASS_THUNK<PGMIO_ADAPTER_ENTRY> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    std::map<int32_t, PGMIO_ADAPTER_MAPPING*> m_adapter_map;
};
