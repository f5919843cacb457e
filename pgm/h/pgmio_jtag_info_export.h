// JTAG identities, boundary-scan registers, device-name classifiers and the
// built-in instruction tables.
//
// PGM_IDCODE      one id code: value and mask (a device matches when the
//                 bits selected by the mask are equal).
// PGM_JTAG_INFO   a device's JTAG identity: instruction-register length, IR
//                 capture value and mask, JTAG-server flags, allow-none flag,
//                 the id codes in insertion order and 67 instruction slots
//                 indexed by PGM_INSTR_NAME (0 = BYPASS). The identity owns an
//                 all-ones array of its IR length (the bypass code); a new
//                 identity points every slot at it. The device index re-points
//                 the slots into the built-in tables (pgmio_fill_instr_map);
//                 the identity never owns what a slot designates except its
//                 own all-ones array. A copy gets an all-ones array of its own
//                 (slots that designated the source's own array designate the
//                 copy's), so a copy never depends on its source; table
//                 entries stay shared. Copy assignment is an internal error.
// PGM_JTAG_BSR    a chain element's boundary-scan register: three setting
//                 bits per cell group (input, output enable, output at
//                 register-wide offsets), default setting, pin and user
//                 names, editable flags and the polarity mask; it turns the
//                 settings into the boundary-scan vector the JTAG writers
//                 shift in. Copies share nothing with their source.
// PGM_NAME_INFO   static predicates over a device name (Galloch flash kinds,
//                 the TRENN10K-like families, engineering sample or
//                 production part) and the production name of an
//                 engineering-sample name; a name the device index does not
//                 know is of no kind.
//
// Trait caches: a device record keeps one byte of part traits, 24 bits of
// device traits and 16 bits of family traits; bit i belongs to slot i of the
// fixed lists below. pgm_test_*_trait_bits answer a trait query from such a
// cache (the device record's test_*_trait forward here) and
// pgm_*_trait_slot give the bit position of a trait (the device-database
// builder packs the caches with them).
//
// Broken invariants (cell or bit index out of range, an invalid setting char,
// a 32-bit id code array of another length, copy assignment of an identity)
// are internal errors of module "PGMIO" that stop the process.
//
// Callers: the device record and index, the chain element, the chain and
// pin-state files, the object-file reader and writer, the JTAG and SVF
// writers; outside tools read the identity of a device (idcode, ir_length).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"

// Trait keys of the outside device database, passed by number
// (DEV_PART_TRAIT_ENUM(14)). Declared opaquely so other headers may declare
// them the same way.
enum DEV_PART_TRAIT_ENUM : int32_t;
enum DEV_DEVICE_TRAIT_ENUM : int32_t;
enum DEV_FAMILY_TRAIT_ENUM : int32_t;

// The engineering-sample part trait.
inline constexpr int32_t PGM_PART_TRAIT_ES = 14;

// The traits a device record caches, bit 0 first. Spare slots hold a value
// outside the valid range (61, 66, 243) and never match.
inline constexpr int32_t PGM_PART_TRAIT_LIST[8] = {14, 61, 61, 61, 61, 61, 61, 61};
inline constexpr int32_t PGM_DEVICE_TRAIT_LIST[24] = {20, 21, 22, 66, 66, 66, 66, 66, 66, 66, 66, 66,
                                                      66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66};
inline constexpr int32_t PGM_FAMILY_TRAIT_LIST[16] = {228, 243, 243, 243, 243, 243, 243, 243,
                                                      243, 243, 243, 243, 243, 243, 243, 243};
// Valid trait values are 1 up to and including these.
inline constexpr int32_t PGM_PART_TRAIT_MAX = 59;
inline constexpr int32_t PGM_DEVICE_TRAIT_MAX = 64;
inline constexpr int32_t PGM_FAMILY_TRAIT_MAX = 241;

// Position of trait t in a cache list: the first slot equal to t, skipping
// slots that are 0 or above max; -1 when t has no slot.
template <int N>
constexpr int pgm_trait_slot(const int32_t (&list)[N], int32_t max, int32_t t) {
    for (int i = 0; i < N; ++i) {
        if (list[i] <= 0 || list[i] > max) continue;
        if (list[i] == t) return i;
    }
    return -1;
}
constexpr int pgm_part_trait_slot(DEV_PART_TRAIT_ENUM t) {
    return pgm_trait_slot(PGM_PART_TRAIT_LIST, PGM_PART_TRAIT_MAX, t);
}
constexpr int pgm_device_trait_slot(DEV_DEVICE_TRAIT_ENUM t) {
    return pgm_trait_slot(PGM_DEVICE_TRAIT_LIST, PGM_DEVICE_TRAIT_MAX, t);
}
constexpr int pgm_family_trait_slot(DEV_FAMILY_TRAIT_ENUM t) {
    return pgm_trait_slot(PGM_FAMILY_TRAIT_LIST, PGM_FAMILY_TRAIT_MAX, t);
}
// The cached bit of t; false for a trait without a slot.
constexpr bool pgm_test_part_trait_bits(uint8_t bits, DEV_PART_TRAIT_ENUM t) {
    const int slot = pgm_part_trait_slot(t);
    return slot >= 0 && ((bits >> slot) & 1u) != 0;
}
constexpr bool pgm_test_device_trait_bits(uint32_t bits, DEV_DEVICE_TRAIT_ENUM t) {
    const int slot = pgm_device_trait_slot(t);
    return slot >= 0 && ((bits >> slot) & 1u) != 0;
}
constexpr bool pgm_test_family_trait_bits(uint16_t bits, DEV_FAMILY_TRAIT_ENUM t) {
    const int slot = pgm_family_trait_slot(t);
    return slot >= 0 && ((bits >> slot) & 1u) != 0;
}

// One id code. As one 64-bit quantity the value is the low half.
struct PGM_IDCODE {
    uint32_t value = 0;
    uint32_t mask = 0;

    constexpr uint64_t as_u64() const { return uint64_t{mask} << 32 | value; }
    static constexpr PGM_IDCODE from_u64(uint64_t v) {
        return PGM_IDCODE{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
    }
    // True when x equals the value in the bits of the mask.
    constexpr bool matches(uint32_t x) const { return (value & mask) == (x & mask); }
    friend constexpr bool operator==(const PGM_IDCODE& a, const PGM_IDCODE& b) {
        return a.value == b.value && a.mask == b.mask;
    }
};

class PGMIO_EXPORT PGM_JTAG_INFO {
public:
    PGM_JTAG_INFO(unsigned ir_length, bool allow_none, unsigned ir_capture, unsigned ir_capture_mask,
                  unsigned flags);
    // One id code; allow-none false.
    PGM_JTAG_INFO(unsigned ir_length, unsigned idcode, unsigned idcode_mask, unsigned ir_capture,
                  unsigned ir_capture_mask, unsigned flags);
    PGM_JTAG_INFO(const PGM_JTAG_INFO& other);
    // Internal error "PGM_JTAG_INFO : copy not allowed".
    PGM_JTAG_INFO& operator=(const PGM_JTAG_INFO& other);
    ~PGM_JTAG_INFO();

    bool add_idcode(unsigned value, unsigned mask);
    bool add_idcode(PGM_IDCODE id) { return add_idcode(id.value, id.mask); }
    bool add_front_idcode(unsigned value, unsigned mask);
    // Removes every entry whose value and mask both equal the arguments.
    bool del_idcode(unsigned value, unsigned mask);
    bool del_idcode(PGM_IDCODE id) { return del_idcode(id.value, id.mask); }
    // True when some entry has (value & mask) == (x & mask).
    bool compare_idcode(unsigned x) const;
    // Only the value of id takes part.
    bool compare_idcode(PGM_IDCODE id) const { return compare_idcode(id.value); }
    // bits must hold exactly 32 bits (byte 0 is the low byte).
    bool compare_idcode(const PGM_BIT_ARRAY& bits) const;
    // Entry i; {0, 0} when i is not below the count.
    PGM_IDCODE idcode(unsigned i) const;
    uint32_t n_idcodes() const { return static_cast<uint32_t>(m_idcodes.size()); }

    // Instruction slot name (0 to 66); never null for a slot in range.
    const PGM_BIT_ARRAY* instr(PGM_INSTR_NAME name) const;
    // Points slot name at code (a borrowed array that outlives the identity);
    // a null code or a slot out of range changes nothing.
    void set_instr(PGM_INSTR_NAME name, const PGM_BIT_ARRAY* code);
    // The identity's own all-ones array (the bypass code of its length).
    const PGM_BIT_ARRAY* own_instr() const { return &m_all_ones; }

    uint32_t ir_length() const { return m_ir_length; }
    uint32_t ir_capture() const { return m_ir_capture; }
    uint32_t ir_capture_mask() const { return m_ir_capture_mask; }
    uint32_t bji_flags() const { return m_bji_flags; }
    bool allow_none() const { return m_allow_none; }

private:
    uint32_t m_ir_length = 0;
    uint32_t m_ir_capture = 0;
    uint32_t m_ir_capture_mask = 0;
    uint32_t m_bji_flags = 0;
    PGM_BIT_ARRAY m_all_ones;
    std::vector<PGM_IDCODE> m_idcodes;
    const PGM_BIT_ARRAY* m_instr[PGM_INSTR_NAME_COUNT] = {};
    bool m_allow_none = false;
};

class PGMIO_EXPORT PGM_JTAG_BSR {
public:
    static constexpr uint32_t ILLEGAL_INDEX = 0xFFFFFFFFu;

    // n cell groups, every setting 'Z' (all bits 0), every pin name "NC",
    // every user name null, nothing editable, default setting 'Z'.
    PGM_JTAG_BSR(unsigned n, unsigned char polarity_mask, unsigned input_offset, unsigned oe_offset,
                 unsigned output_offset);
    PGM_JTAG_BSR(const PGM_JTAG_BSR& other);
    PGM_JTAG_BSR& operator=(const PGM_JTAG_BSR& other);
    ~PGM_JTAG_BSR();

    uint32_t n_bsr_cells() const { return m_n_bsr_cells; }

    // '0', '1', 'Z' or 'S' ('z' and 's' accepted on input; any other char is
    // the internal error "PGM_JTAG_BSR : Invalid BSR state").
    char get_bsr_setting(unsigned index) const;
    void set_bsr_setting(unsigned index, char setting);

    char get_default_bsr_setting() const { return m_default_setting; }
    void set_default_bsr_setting(char setting) { m_default_setting = setting; }
    unsigned char get_polarity_mask() const { return m_polarity_mask; }

    // The register-wide offsets; index only has to be a valid cell.
    uint32_t get_input_offset(unsigned index) const;
    uint32_t get_oe_offset(unsigned index) const;
    uint32_t get_output_offset(unsigned index) const;

    bool get_is_editable(unsigned index) const;
    void set_is_editable(unsigned index, bool editable);

    const char* get_pin_name(unsigned index) const;
    // May be null.
    const char* get_user_name(unsigned index) const;
    // Stores a copy of text (null clears the user name).
    void set_user_name(unsigned index, const char* text);
    // Stores a copy of text (null stores an empty name).
    void set_pin_name(unsigned index, const char* text);

    // First cell whose pin name equals name ignoring case; ILLEGAL_INDEX for
    // a null or empty name or no match.
    uint32_t get_bsr_index(const char* name) const;

    // Writes the settings into vector, laid out like the cell bits; the
    // vector must hold every position the cells use (internal error
    // "index < m_n_bits" otherwise).
    void make_bsr_vector(PGM_BIT_ARRAY& vector, bool clamp) const;

    // True when any cell is not 'Z'.
    bool use_isp_clamp() const;

    // True when any cell is 'S' (sample and sustain: the pin keeps the value
    // it holds). A clamp scan of fixed bits cannot express it, so the SVF and
    // STAPL writers refuse such a clamp alike (210079).
    bool has_sample_and_sustain() const;

private:
    bool get_input(unsigned index) const;
    bool get_oe(unsigned index) const;
    bool get_output(unsigned index) const;
    void set_input(unsigned index, bool value);
    void set_oe(unsigned index, bool value);
    void set_output(unsigned index, bool value);
    uint64_t checked_bit(unsigned index, uint32_t offset) const;
    void check_index(unsigned index) const;

    PGM_BIT_ARRAY m_cell_bits;
    uint32_t m_n_bsr_cells = 0;
    uint32_t m_input_offset = 0;
    uint32_t m_oe_offset = 0;
    uint32_t m_output_offset = 0;
    char m_default_setting = 'Z';
    std::vector<std::string> m_pin_names;
    std::vector<std::optional<std::string>> m_user_names;
    PGM_BIT_ARRAY m_editable;
    unsigned char m_polarity_mask = 0;
};

class PGMIO_EXPORT PGM_NAME_INFO {
public:
    // Known, user family GALLOCH, first four characters not "LCVE".
    static bool IS_ANY_LCV(const std::string& name);
    // Known, user family GALLOCH, first four characters "LCVE" (case-sensitive).
    static bool IS_ANY_LCVE(const std::string& name);
    // Known, user family GORRAN1K, TRENN10K, TRENN10KA or TRENN10KE.
    static bool IS_ANY_TRENN10K(const std::string& name);
    static bool IS_FAMILY(const std::string& name, DEV_FAMILY_ENUM family);
    // Known and an engineering sample (part trait 14). Stores 0 through the
    // non-null outputs first, then the user family and die of a known name.
    static bool IS_ANY_ES(const std::string& name, DEV_FAMILY_ENUM* family = nullptr,
                          DEV_DEVICE_ENUM* die = nullptr);
    // Known and a production part. Outputs as IS_ANY_ES for a known name;
    // left untouched for an unknown one.
    static bool IS_ANY_PROD(const std::string& name, DEV_FAMILY_ENUM* family = nullptr,
                            DEV_DEVICE_ENUM* die = nullptr);
    static bool IS_FAMILY_ANY_ES(const std::string& name, DEV_FAMILY_ENUM family);
    static bool IS_FAMILY_ANY_PROD(const std::string& name, DEV_FAMILY_ENUM family);
    // The production name of an engineering-sample name ending in "ES" when
    // that name is a device of the same user family; else name unchanged.
    static std::string remove_es_syntax(std::string name);
};

// Built-in instruction tables (internal to the library; not exported).
// Points the 67 instruction slots of info at the built-in table of the
// device's user family: table families get 10-bit codes (with the per-family
// rules for slots 29 to 37 and 40), other families (GENERIC among them) keep
// every slot at the identity's own all-ones array. Called by the device index
// right after it creates a device's identity.
void pgmio_fill_instr_map(PGM_JTAG_INFO& info, DEV_FAMILY_ENUM user_family);
