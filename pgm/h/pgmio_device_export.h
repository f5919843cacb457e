// Devices of the device database and the process-wide device index.
//
// ZOD_AVOICE is one device: its name, the enumerations the outside device
// database uses for it (die, family, user family, package), its JTAG identity
// (PGM_JTAG_INFO), the names of its programming-control data, its software ids
// and the bits that decide how it is listed and converted. Devices are created
// only by ZOD_AVOICE_INDEX, which owns them until the library unloads;
// everybody else holds const pointers. The one exception is a configuration
// device made by ZOD_AVOICE_INDEX::create_new_cfg_device: its caller owns it
// and deletes it (public destructor).
//
// PGM_PCF_CONTAINER is a device's lazily filled cache of programming-control
// records (one data-server look-up per device and process).
//
// ZOD_AVOICE_INDEX is a class of static members over one index state, created
// on the first call of any of its operations: the devices of the parts list
// "pgm_parts.txt" of the device database, then those of the user-defined
// device file (setting "user_defined_device_file"), then the JTAG server's
// devices and devices added at run time. Look-ups return the first match in
// list order; they are served from name, id-code and die maps that the index
// keeps in step with the list (see pgm/pgmio/device/pgmio_device_index.h).
//
// Where the members are defined:
//   pgmio_device_export.cpp  the device record (its trait queries forward to
//                            pgm_test_*_trait_bits of pgmio_jtag_info_export.h),
//                            the programming-control cache,
//                            the index state, loading (parts list, user file),
//                            unload, get_device_list, get_first_device_of_family,
//                            the map upkeep and map queries
//   pgmio_device_lookup.cpp  lookup_device (by name, id code, die),
//                            lookup_unknown_device, the display names per id
//                            code (lookup_device_name sets them on chain
//                            elements once those exist), enable_asc_device,
//                            is_rdl_galloch_device
//   pgmio_user_devices.cpp   add/edit/remove of user devices,
//                            check_for_duplicate_name, create_new_cfg_device,
//                            define_jtag_server_device, get_user_device_list
//   pgmio_device_traits.cpp  is_dev_not_listed, is_dev_no_pof,
//                            is_dev_programmer_only and the listing-trait
//                            computation
//
// Callers: every part of vellum that turns a name, id code or die into a
// device; brenna reads get_name, get_die_type, get_user_family_type and the
// JTAG identity of each chain element's device.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pgmio_enums.h"
#include "pgmio_export.h"

#include "pgmio_jtag_info_export.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_PCF_ENTRY;
class PGMIO_PCF_FILE_INFO;
struct ZODAVO_DEVICE_INFO;
struct ZOD_AVOICE_INDEX_STATE;
struct ZOD_AVOICE_INTERNALS;

// Members that are part of the library but not of its exported boundary.
// The library's own objects hide them; where its objects are compiled with
// protected visibility (the build with tests, whose shared test library
// exports every internal name: pgm/CMakeLists.txt) they are protected like
// the rest, so libvellum still keeps them inside. A program that uses them
// (a test) declares them plainly and finds them in that test library.
#if !defined(PGMIO_BUILDING_LIBRARY)
#define PGMIO_LOCAL
#elif defined(PGMIO_INTERNALS_PROTECTED)
#define PGMIO_LOCAL __attribute__((visibility("protected")))
#else
#define PGMIO_LOCAL __attribute__((visibility("hidden")))
#endif

// Bits of the parts list's extra-information field (10 bytes).
inline constexpr uint32_t ZOD_AVOICE_EXTRA_INFO_TOTAL_BITS = 80;

// Most devices a cascaded configuration-flash name may count.
inline constexpr uint32_t PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT = 3;

// Die and package of devices made at run time from a JTAG identity alone.
inline constexpr int32_t ZOD_AVOICE_GENERIC_DIE = 1176;
inline constexpr int32_t ZOD_AVOICE_NO_PACKAGE = 20;

// A device's cache of programming-control records. It owns the entry that the
// data server hands it, and with it the records. Not copyable: the entry has
// one owner.
class PGMIO_EXPORT PGM_PCF_CONTAINER {
public:
    PGM_PCF_CONTAINER() = default;
    ~PGM_PCF_CONTAINER();
    PGM_PCF_CONTAINER(const PGM_PCF_CONTAINER&) = delete;
    PGM_PCF_CONTAINER& operator=(const PGM_PCF_CONTAINER&) = delete;

    // The records of the first name this cache was asked for (read once
    // through the programming-control data server, lower-cased there); later
    // calls return the same list whatever name they pass. Never null: a data
    // server that gives no entry or no list is an internal error.
    const std::vector<PGMIO_PCF_FILE_INFO*>* get_pcf_file_info(std::string name);
    // Whether the device database holds programming-control data of the name;
    // the cache itself is not touched.
    bool is_pcf_file_info_exists(const std::string& name) const;

private:
    PGMIO_PCF_ENTRY* m_pcf_entry = nullptr;
};

class PGMIO_EXPORT ZOD_AVOICE {
public:
    // Deletes the JTAG identity, the programming-control cache and the device
    // information. Only the index deletes listed devices; callers delete only
    // what create_new_cfg_device gave them.
    ~ZOD_AVOICE();
    ZOD_AVOICE(const ZOD_AVOICE&) = delete;
    ZOD_AVOICE& operator=(const ZOD_AVOICE&) = delete;

    // --- Fields ------------------------------------------------------------
    const std::string& get_name() const { return m_name; }
    DEV_DEVICE_ENUM get_die_type() const { return m_die_type; }
    DEV_FAMILY_ENUM get_family_type() const { return m_family_type; }
    // The family as users see it; selects the instruction table, the listing
    // traits, get_first_device_of_family and get_max_supported_hky_files.
    DEV_FAMILY_ENUM get_user_family_type() const { return m_user_family_type; }
    DEV_PKG_ENUM get_pkg_type() const { return m_pkg_type; }
    uint32_t get_n_pins() const { return m_n_pins; }
    // "NONE" (any case) or empty when the device has no programming-control
    // data.
    const std::string& get_pcf() const { return m_pcf; }
    // "NONE" when the family has none (empty for run-time devices).
    const std::string& get_family_pcf() const { return m_family_pcf; }
    bool get_fbgen_flow() const { return m_fbgen_flow; }
    bool is_microprocessor() const { return m_microprocessor; }
    // Raw flags of the parts list; see is_hidden.
    bool get_is_hidden() const { return m_hidden; }
    bool get_no_pof() const { return m_no_pof; }
    // True for devices of the parts list, false for every run-time device.
    bool is_brisko_provided() const { return m_brisko_provided; }
    uint16_t get_pof_id() const { return m_pof_id; }
    uint16_t get_family_variant() const { return m_family_variant; }
    // Never null.
    const ZODAVO_DEVICE_INFO* get_info() const { return m_info; }
    // Never null for devices of the index.
    PGM_PCF_CONTAINER* get_pcf_info() const { return m_pcf_info; }
    // Never null for devices of the index (run-time devices without id codes
    // carry an identity without id codes).
    PGM_JTAG_INFO* jtag_info() const { return m_jtag_info; }
    uint32_t get_n_swids() const { return static_cast<uint32_t>(m_swids.size()); }

    // --- Derived queries ---------------------------------------------------
    // The JTAG identity's instruction-register length (0 without identity).
    unsigned ir_length() const;
    // (hidden flag and not listed) or (no-POF flag and no POF); the listing
    // traits are asked only when their flag is set.
    bool is_hidden() const;
    // Bits of the device's listing traits, worked out once per name by the
    // index from the outside part database.
    bool is_dev_not_listed() const;
    bool is_dev_no_pof() const;
    bool is_dev_programmer_only() const;
    // Software id `index`; without software ids: 0 for an fbgen device, else
    // the device id of the first programming-control record. An index past a
    // non-empty list, or an empty record list, throws
    // std::out_of_range("invalid vector subscript").
    uint32_t get_swid(unsigned index) const;
    // The code of one JTAG instruction: run-time devices from their identity;
    // maker-provided devices with programming-control data from the first
    // record's instruction table; maker-provided devices without ("NONE")
    // know only BYPASS, answered from the identity (other names are an
    // internal error).
    const PGM_BIT_ARRAY* instr(PGM_INSTR_NAME name) const;
    // Bit (scheme mod 32) of the first record's programming-mode mask; false
    // for every run-time device.
    bool is_config_scheme_supported(PGMIO_CONFIG_SCHEME scheme) const;
    // Root-key files the device accepts: YSSELTARN and ORVELTARN 5 when the
    // PCF name is exactly "ot7", else 3; TESKAR 1; others 0.
    unsigned get_max_supported_hky_files() const;
    // The cached trait bits, by key (fixed key lists; an unknown key is false).
    bool test_part_trait(DEV_PART_TRAIT_ENUM key) const;
    bool test_device_trait(DEV_DEVICE_TRAIT_ENUM key) const;
    bool test_family_trait(DEV_FAMILY_TRAIT_ENUM key) const;

private:
    friend class ZOD_AVOICE_INDEX;
    friend struct ZOD_AVOICE_INTERNALS;

    // Takes over `info`; null is the internal error "m_info != NULL". The
    // JTAG identity and the cache start null; the index sets them at once.
    PGMIO_LOCAL ZOD_AVOICE(const std::string& name, DEV_DEVICE_ENUM die_type, DEV_FAMILY_ENUM family_type,
                           DEV_FAMILY_ENUM user_family_type, DEV_PKG_ENUM pkg_type, uint32_t n_pins,
                           const std::string& pcf, const std::string& family_pcf, bool microprocessor, bool hidden,
                           bool no_pof, bool brisko_provided, bool fbgen_flow, const ZODAVO_DEVICE_INFO* info,
                           uint16_t pof_id, uint16_t family_variant, uint8_t part_traits, uint32_t device_traits,
                           uint16_t family_traits);

    // Take over the pointer; the one held before is deleted.
    PGMIO_LOCAL void set_jtag_info(PGM_JTAG_INFO* identity);
    PGMIO_LOCAL void set_pcf_info(PGM_PCF_CONTAINER* cache);
    PGMIO_LOCAL void add_swid(uint32_t swid) { m_swids.push_back(swid); }
    PGMIO_LOCAL void add_front_swid(uint32_t swid) { m_swids.insert(m_swids.begin(), swid); }

    std::string m_name;
    DEV_DEVICE_ENUM m_die_type{};
    DEV_FAMILY_ENUM m_family_type{};
    DEV_FAMILY_ENUM m_user_family_type{};
    DEV_PKG_ENUM m_pkg_type{};
    uint32_t m_n_pins = 0;
    std::string m_pcf;
    std::string m_family_pcf;
    bool m_fbgen_flow = false;
    bool m_microprocessor = false;
    bool m_hidden = false;
    bool m_no_pof = false;
    bool m_brisko_provided = false;
    uint8_t m_part_traits = 0;     // bit i: i-th part-trait key
    uint32_t m_device_traits = 0;  // 24 bits used
    uint16_t m_family_traits = 0;
    uint16_t m_pof_id = 0;
    uint16_t m_family_variant = 0;
    PGM_JTAG_INFO* m_jtag_info = nullptr;
    PGM_PCF_CONTAINER* m_pcf_info = nullptr;
    std::vector<uint32_t> m_swids;
    const ZODAVO_DEVICE_INFO* m_info = nullptr;
    // Order of joining the list (increasing); ties between maps of the index
    // are decided by it.
    uint64_t m_list_seq = 0;
};

class PGMIO_EXPORT ZOD_AVOICE_INDEX {
public:
    ZOD_AVOICE_INDEX& operator=(const ZOD_AVOICE_INDEX&) { return *this; }
    ZOD_AVOICE_INDEX& operator=(ZOD_AVOICE_INDEX&&) { return *this; }

    // --- List (pgmio_device_export.cpp) -------------------------------------
    // Every device in list order: parts list, user-defined device file, JTAG
    // server, run-time additions.
    static const std::deque<const ZOD_AVOICE*>& get_device_list();
    // The first device of the user family that is not hidden; null when none.
    static const ZOD_AVOICE* get_first_device_of_family(DEV_FAMILY_ENUM family);

    // --- Look-ups (pgmio_device_lookup.cpp) ---------------------------------
    // By name, with the synthesised flash and cascade names; *is_nand is set
    // to true for a NAND flash name (never to false). Null when no device
    // answers.
    static const ZOD_AVOICE* lookup_device(const std::string& name, bool* is_nand = nullptr);
    // The first device whose identity accepts the id code under its masks.
    static const ZOD_AVOICE* lookup_device(int idcode);
    // The first device of the die.
    static const ZOD_AVOICE* lookup_device(DEV_DEVICE_ENUM die);
    // The placeholder "UNKNOWN_<hex id code>" device; made when `create`.
    static const ZOD_AVOICE* lookup_unknown_device(int idcode, bool& created, bool create);
    // Gives each element of the chain the joined name of the devices that
    // carry its id code (idcodes[i] for element i; 0 keeps the name).
    // Always true.
    static bool lookup_device_name(const std::vector<PGM_CHAIN_ELEMENT*>* chain, const uint32_t* idcodes);
    // Whether an active-serial configuration device may be offered.
    static bool enable_asc_device(const ZOD_AVOICE* device, bool need_package, bool ask_bit18);
    static bool is_rdl_galloch_device(const std::string& name);

    // --- User-defined devices (pgmio_user_devices.cpp) ----------------------
    // Adds a generic device; takes over `identity` in every case (deleted
    // when nothing is added).
    static void add_user_device(const std::string& name, PGM_JTAG_INFO* identity);
    static bool check_for_duplicate_name(const std::string& name);
    static void edit_user_device(const ZOD_AVOICE* device, const std::string& name, PGM_JTAG_INFO* identity);
    static void remove_user_device(const ZOD_AVOICE* device);
    // A configuration device of family ASC, SDMMC or KOVAR_CFI that the
    // caller owns (not listed); null for an empty name or another family.
    static ZOD_AVOICE* create_new_cfg_device(std::string name, DEV_FAMILY_ENUM family);
    static bool define_jtag_server_device(std::string name, uint8_t ir_length, unsigned count,
                                          const uint32_t* idcodes, const uint32_t* masks);
    // Merges the JTAG server's defined devices, once per process.
    static void get_user_device_list();

    // --- Internal (not exported) --------------------------------------------
    // Deletes every device (from the back), the caches and the state; the
    // next operation loads the index again. Run at library unload; tests call
    // it between device-database roots.
    PGMIO_LOCAL static void unload();

    // The joined display name of the devices that carry each id code
    // (pgmio_device_lookup.cpp): entry i for idcodes[i]; empty when the id
    // code is 0 or no device carries it. Merges the JTAG server's devices
    // first.
    PGMIO_LOCAL static std::vector<std::string> get_display_names(const uint32_t* idcodes, size_t count);

private:
    friend class ZOD_AVOICE;
    friend struct ZOD_AVOICE_INTERNALS;

    ZOD_AVOICE_INDEX() = default;

    // --- State (pgmio_device_export.cpp) ------------------------------------
    // The state, created and loaded on first use.
    PGMIO_LOCAL static ZOD_AVOICE_INDEX_STATE& state();
    PGMIO_LOCAL static ZOD_AVOICE_INDEX_STATE* s_state;
    PGMIO_LOCAL static void load_parts_list(ZOD_AVOICE_INDEX_STATE& st);
    PGMIO_LOCAL static void load_user_device_file(ZOD_AVOICE_INDEX_STATE& st, const std::string& path);

    // A run-time (generic) device: die 1176, package 20, no pins, empty PCF
    // names, every flag false, not maker-provided, the generic family's
    // device information, an empty cache; family and user family `family`.
    // Takes over `identity` (deleted on failure); a null identity becomes
    // PGM_JTAG_INFO(0, false, 0, 0, 0), so every device has one. No device
    // information for the generic family is the internal error
    // "m_info != NULL". The device is not listed yet (append_device).
    PGMIO_LOCAL static ZOD_AVOICE* new_generic_device(const std::string& name, DEV_FAMILY_ENUM family,
                                                      PGM_JTAG_INFO* identity);

    // --- Map upkeep (pgmio_device_export.cpp) -------------------------------
    // Appends to the list (the index owns the device from then on) and enters
    // its name, die and id codes into the maps.
    PGMIO_LOCAL static void append_device(ZOD_AVOICE* device);
    // Takes the device out of the list, deletes it and rebuilds the maps;
    // false (nothing deleted) when the device is not in the list.
    PGMIO_LOCAL static bool erase_device(const ZOD_AVOICE* device);
    // Enters the id codes of a listed device again (after add_idcode on its
    // identity).
    PGMIO_LOCAL static void note_idcodes(const ZOD_AVOICE* device);
    PGMIO_LOCAL static void rebuild_maps(ZOD_AVOICE_INDEX_STATE& st);

    // --- Map queries (pgmio_device_export.cpp) ------------------------------
    // First device whose name equals `name` ignoring ASCII case / exactly /
    // whose die is `die` / whose identity accepts `idcode`; null when none.
    PGMIO_LOCAL static const ZOD_AVOICE* find_name_ignoring_case(const std::string& name);
    PGMIO_LOCAL static const ZOD_AVOICE* find_name_exact(const std::string& name);
    PGMIO_LOCAL static const ZOD_AVOICE* find_die(DEV_DEVICE_ENUM die);
    PGMIO_LOCAL static const ZOD_AVOICE* find_idcode(uint32_t idcode);

    // --- Listing traits (pgmio_device_traits.cpp) ---------------------------
    // The device's listing-trait value (bit 0 worked out, 1 not listed, 2 no
    // POF, 3 programmer only), computed once per name.
    PGMIO_LOCAL static uint32_t get_listing_traits(const ZOD_AVOICE* device);
};
