// Programming-adapter records of the device database: which dies and
// packages an adapter serves, how its channels reach device pins, and per
// die the register bit masks of its pin groups.
//
// The adapter archive's root is one PGMIO_ADAPTER_ENTRY, a map from adapter
// id to PGMIO_ADAPTER_MAPPING; a mapping holds the three small records
// PGMIO_CHANNEL_PIN_PAIR, PGMIO_DIE_PKG_PAIR and PGMIO_PIN_BIT_MASK. Each class
// is a persistent class: it registers in pgm/pgmio/records/vellum__pdb.cpp and has one
// serializer (pgm/pgmio/records/pgmio_adapter.cpp) that writes and reads its fields.
//
// Ownership: an entry owns its mappings; a mapping owns the vectors its five
// maps point to and the pin masks in the four mask vectors. Their
// destructors delete each distinct object once, whatever the keys (archives
// never share objects between fields). Copies are deep: a copied mapping
// gets its own vectors and masks, a copied entry its own mappings, so each
// object has one owner. A map setter deletes the vectors (and masks) of the
// old entries that the mapping no longer points to.
//
// PGMIO_ADAPTER_DATA_SERVER opens the archive "<device database>/programmer/
// adapter_db" and hands out mappings (read mode) or collects them and writes
// the archive (write mode); PGMIO_ADAPTER_MANAGER counts nested readers and
// releases the archive when the last one ends (pgmio_adapter_db.cpp).
//
// Used by other tools of the suite, the device-database builder and the
// persistence registry.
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
    // Deep copies: the copy owns its own vectors and masks.
    PGMIO_ADAPTER_MAPPING(const PGMIO_ADAPTER_MAPPING& other);
    PGMIO_ADAPTER_MAPPING& operator=(const PGMIO_ADAPTER_MAPPING& other);

    uint8_t get_n_chgrps() const { return m_n_chgrps; }
    DEV_PKG_ENUM get_package() const { return m_package; }
    int get_n_pins() const { return m_n_pins; }
    uint32_t get_n_ios() const { return static_cast<uint32_t>(m_channel_pin_pair_list.size()); }
    std::vector<DEV_DEVICE_ENUM> get_die_types() const { return m_die_list; }
    std::vector<int32_t> get_exclusive_channels_list() const { return m_exc_chn_list; }
    PGMIO_CHANNEL_PIN_LIST get_channel_pin_list() const { return m_channel_pin_pair_list; }
    // The member maps themselves (the caller may change them).
    PGMIO_PIN_BIT_MASK_MAP* get_sdin_map() { return &m_sdin_map; }
    PGMIO_PIN_BIT_MASK_MAP* get_rdin_map() { return &m_rdin_map; }
    PGMIO_PIN_BIT_MASK_MAP* get_sco_map() { return &m_sco_map; }
    PGMIO_PIN_BIT_MASK_MAP* get_rdo_sdo_map() { return &m_rdo_sdo_map; }

    void set_n_chgrps(unsigned char n) { m_n_chgrps = n; }
    void set_n_pins(int n) { m_n_pins = n; }
    void set_package(DEV_PKG_ENUM package) { m_package = package; }
    void set_die(std::vector<DEV_DEVICE_ENUM> dies) { m_die_list = std::move(dies); }
    void set_exc_chn_list(std::vector<int32_t> channels) { m_exc_chn_list = std::move(channels); }
    void set_channel_pin_pair_list(PGMIO_CHANNEL_PIN_LIST pairs) { m_channel_pin_pair_list = std::move(pairs); }
    void set_compatible_pkg_list(std::vector<PGMIO_DIE_PKG_PAIR> pairs) { m_compatible_list = std::move(pairs); }
    // Replace the member map's entries by the argument's (pointers as they
    // are; the mapping owns them from then on) and delete what the old
    // entries pointed to and nothing points to any more.
    void set_dev_channel_map(PGMIO_DEV_CHANNEL_MAP map);
    void set_sdin_map(PGMIO_PIN_BIT_MASK_MAP map);
    void set_rdin_map(PGMIO_PIN_BIT_MASK_MAP map);
    void set_sco_map(PGMIO_PIN_BIT_MASK_MAP map);
    void set_rdo_sdo_map(PGMIO_PIN_BIT_MASK_MAP map);

    // The pin of the first pair on `channel`; "" when none.
    std::string get_channel_to_pin(int channel) const;
    // The channel of the first pair whose pin equals `pin` upper-cased; -1
    // when none (a pair stored in lower case is never found).
    int get_pin_to_channel(std::string pin) const;
    // The die's vector of the matching map, or null.
    PGMIO_CHANNEL_PIN_LIST* get_p2c_list(DEV_DEVICE_ENUM die);
    PGMIO_PIN_BIT_MASK_LIST* get_rdin_list(DEV_DEVICE_ENUM die);
    PGMIO_PIN_BIT_MASK_LIST* get_rdo_sdo_list(DEV_DEVICE_ENUM die);
    PGMIO_PIN_BIT_MASK_LIST* get_sco_list(DEV_DEVICE_ENUM die);
    PGMIO_PIN_BIT_MASK_LIST* get_sdin_list(DEV_DEVICE_ENUM die);
    // n_pins equal to the adapter's pin count: whether the die is in the die
    // list; otherwise whether (die, n_pins) is in the compatible list.
    bool is_device_supported(DEV_DEVICE_ENUM die, int n_pins) const;
    bool is_die_type_supported(DEV_DEVICE_ENUM die) const;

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
    // Deep copies: the copy owns copies of the mappings.
    PGMIO_ADAPTER_ENTRY(const PGMIO_ADAPTER_ENTRY& other);
    PGMIO_ADAPTER_ENTRY& operator=(const PGMIO_ADAPTER_ENTRY& other);

    // The mapping of the id; none: prompt 210038 "Adapter not recognized"
    // and null.
    PGMIO_ADAPTER_MAPPING* get_adapter_info(int id);
    // Stores (and takes over) the mapping; false, nothing changed, when the
    // id is present already.
    bool insert_adapter_info(int id, PGMIO_ADAPTER_MAPPING* mapping);

    static PDB_CLASS_THUNK<PGMIO_ADAPTER_ENTRY> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);

    std::map<int32_t, PGMIO_ADAPTER_MAPPING*> m_adapter_map;
};

class PDB_ARCHIVE;

// The adapter archive: static members only.
class PGMIO_EXPORT PGMIO_ADAPTER_DATA_SERVER {
public:
    PGMIO_ADAPTER_DATA_SERVER& operator=(const PGMIO_ADAPTER_DATA_SERVER&) { return *this; }
    PGMIO_ADAPTER_DATA_SERVER& operator=(PGMIO_ADAPTER_DATA_SERVER&&) { return *this; }

    // Read mode.
    static void begin_read();
    // Write mode; the current root is set aside (deleted by the next
    // init_adapter or end_read).
    static void begin_write();
    // Opens the archive and reads its root. A missing archive gives an empty
    // root: true in write mode, false in read mode. A persistence error
    // posts its message (old versions excepted) and gives false with no
    // root. Errors that are not the framework's pass on.
    static bool init_adapter();
    static bool is_init();
    // Initialises when needed, then the root's lookup. Null without a root;
    // a read-mode lookup that finds no archive posts 210006 with its path.
    static PGMIO_ADAPTER_MAPPING* get_adapter_info(int id);
    // Initialises when needed, then the root's insert; false without root
    // or for an id present already (the caller keeps the mapping then).
    static bool insert_adapter_info(int id, PGMIO_ADAPTER_MAPPING* mapping);
    // Closes and deletes the archive and the root.
    static void end_read();
    // Writes the root into the open archive and closes it (no archive is an
    // internal error). The archive object and the root stay.
    static void end_write();
    // The archive's path, without the extension the framework adds.
    static std::string archive_path();

private:
    PGMIO_ADAPTER_DATA_SERVER() = default;
    static PDB_ARCHIVE* s_adapter_db;
    static PGMIO_ADAPTER_ENTRY* s_adapter_entry;
    static PGMIO_ADAPTER_ENTRY* s_forgotten_entry;
    static bool s_read_only;
    static bool s_missing;
};

// Nested readers of the adapter archive (a singleton without data).
class PGMIO_EXPORT PGMIO_ADAPTER_MANAGER {
public:
    PGMIO_ADAPTER_MANAGER& operator=(const PGMIO_ADAPTER_MANAGER&) { return *this; }
    PGMIO_ADAPTER_MANAGER& operator=(PGMIO_ADAPTER_MANAGER&&) { return *this; }

    static PGMIO_ADAPTER_MANAGER* get_instance();
    static void delete_instance();
    // The first begin switches the server to read mode.
    static void begin();
    // The last end releases the archive and its root.
    static void end();
    static PGMIO_ADAPTER_MAPPING* get_adapter_info(int id);
    static unsigned get_count() { return s_count; }

private:
    PGMIO_ADAPTER_MANAGER() = default;
    static PGMIO_ADAPTER_MANAGER* s_manager;
    static unsigned s_count;
};
