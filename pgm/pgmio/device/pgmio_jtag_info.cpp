// PGM_JTAG_INFO (a device's JTAG identity), PGM_JTAG_BSR (a chain element's
// boundary-scan register) and PGM_NAME_INFO (the device-name classifiers).
//
// Callers: the device record and index build identities; the chain element
// builds and fills registers; the chain, pin-state and object files carry
// register settings; the JTAG and SVF writers read both and make the
// boundary-scan vector; writers and the chain element ask the classifiers.
//
// A copied identity gets an all-ones array of its own, so the copy stays
// valid after its source is gone.
#include <algorithm>
#include <cstring>

#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_jtag_info";

// The text is passed separately and need not repeat the condition; __LINE__ expands where the
// macro is used, so the report points at the failed check. The do/while makes the macro a single
// statement, usable in an unbraced if.
#define JTAG_REQUIRE(condition, text)                                                                   \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

namespace {

// Bits count from the least significant end of each byte: position 10 is bit 2 of byte 1. Neither
// this nor write_bit checks a range, so callers must validate the position first.
inline bool read_bit(const unsigned char* data, uint64_t pos) { return (data[pos / 8] >> (pos % 8)) & 1u; }

inline void write_bit(unsigned char* data, uint64_t pos, bool value) {
    const auto mask = static_cast<unsigned char>(1u << (pos % 8));
    if (value)
        data[pos / 8] = static_cast<unsigned char>(data[pos / 8] | mask);
    else
        data[pos / 8] = static_cast<unsigned char>(data[pos / 8] & ~mask);
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A to Z, so the result does not depend on the locale. Comparing lengths first keeps
// both indexes in range in the loop.
bool equal_ignoring_case(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Three setting bits per cell group.
uint32_t cell_bit_count(unsigned n) {
    // Guards the multiplication against 32-bit wrap: 1431655765 cells give exactly 4294967295
    // bits, while one cell more would wrap to 2 and create a tiny array for a huge register.
    JTAG_REQUIRE(n <= UINT32_MAX / 3, "n_cells <= UINT32_MAX / 3");
    return 3 * n;
}

}  // namespace

// ---------------------------------------------------------------------------
// PGM_JTAG_INFO

PGM_JTAG_INFO::PGM_JTAG_INFO(unsigned ir_length, bool allow_none, unsigned ir_capture, unsigned ir_capture_mask,
                             unsigned flags)
    : m_ir_length(ir_length),
      m_ir_capture(ir_capture),
      m_ir_capture_mask(ir_capture_mask),
      m_bji_flags(flags),
      m_all_ones(ir_length, 1),
      m_allow_none(allow_none) {
    // Each slot starts at this object's own array, so instr() has a non-null code to return even
    // before a table is applied.
    std::fill(std::begin(m_instr), std::end(m_instr), &m_all_ones);
}

PGM_JTAG_INFO::PGM_JTAG_INFO(unsigned ir_length, unsigned idcode, unsigned idcode_mask, unsigned ir_capture,
                             unsigned ir_capture_mask, unsigned flags)
    : PGM_JTAG_INFO(ir_length, false, ir_capture, ir_capture_mask, flags) {
    m_idcodes.push_back(PGM_IDCODE{idcode, idcode_mask});
}

// The slots are raw pointers, so a member-wise copy would leave some aimed into the source object.
// The test compares addresses, not bits: a slot holding a table entry keeps that entry even if its
// code is all ones too.
PGM_JTAG_INFO::PGM_JTAG_INFO(const PGM_JTAG_INFO& other)
    : m_ir_length(other.m_ir_length),
      m_ir_capture(other.m_ir_capture),
      m_ir_capture_mask(other.m_ir_capture_mask),
      m_bji_flags(other.m_bji_flags),
      m_all_ones(other.m_all_ones.n_bits(), 1),
      m_idcodes(other.m_idcodes),
      m_allow_none(other.m_allow_none) {
    // Table entries are shared; the source's own array is replaced by ours.
    for (int i = 0; i < PGM_INSTR_NAME_COUNT; ++i)
        m_instr[i] = other.m_instr[i] == &other.m_all_ones ? &m_all_ones : other.m_instr[i];
}

PGM_JTAG_INFO& PGM_JTAG_INFO::operator=(const PGM_JTAG_INFO&) {
    MSG_INTERNAL_ERROR::report("PGM_JTAG_INFO : copy not allowed", "PGMIO", k_internal_error_source, __LINE__);
}

PGM_JTAG_INFO::~PGM_JTAG_INFO() = default;

// Appends without looking for duplicates, so the same pair can be listed twice. The result is true
// in every case.
bool PGM_JTAG_INFO::add_idcode(unsigned value, unsigned mask) {
    m_idcodes.push_back(PGM_IDCODE{value, mask});
    return true;
}

// Puts the pair at position 0, which moves every existing id code up by one for callers of
// idcode(i).
bool PGM_JTAG_INFO::add_front_idcode(unsigned value, unsigned mask) {
    m_idcodes.insert(m_idcodes.begin(), PGM_IDCODE{value, mask});
    return true;
}

// Removes every entry equal to the pair, not just the first, and returns true even when nothing
// matched.
bool PGM_JTAG_INFO::del_idcode(unsigned value, unsigned mask) {
    const PGM_IDCODE id{value, mask};
    m_idcodes.erase(std::remove(m_idcodes.begin(), m_idcodes.end(), id), m_idcodes.end());
    return true;
}

// One matching entry is enough; an identity without id codes matches nothing.
bool PGM_JTAG_INFO::compare_idcode(unsigned x) const {
    return std::any_of(m_idcodes.begin(), m_idcodes.end(), [x](const PGM_IDCODE& id) { return id.matches(x); });
}

// A width other than 32 bits is an internal error, but an array without data is an ordinary
// mismatch.
bool PGM_JTAG_INFO::compare_idcode(const PGM_BIT_ARRAY& bits) const {
    JTAG_REQUIRE(bits.n_bits() == 32, "idcode.n_bits() == 32");
    if (!bits.data()) return false;
    return compare_idcode(bits.get_data_in_dword(0, 32));
}

// An index past the end yields a default PGM_IDCODE rather than an error, so the return value
// alone does not tell a caller that the index was out of range.
PGM_IDCODE PGM_JTAG_INFO::idcode(unsigned i) const { return i < m_idcodes.size() ? m_idcodes[i] : PGM_IDCODE{}; }

const PGM_BIT_ARRAY* PGM_JTAG_INFO::instr(PGM_INSTR_NAME name) const {
    JTAG_REQUIRE(name >= 0 && name < PGM_INSTR_NAME_COUNT, "name < PGM_INSTR_NAME_COUNT");
    return m_instr[name];
}

// Keeps the pointer, not a copy, so the code must outlive this identity. A null code or a bad name
// is ignored and the slot keeps its previous code, whereas instr() reports a bad name.
void PGM_JTAG_INFO::set_instr(PGM_INSTR_NAME name, const PGM_BIT_ARRAY* code) {
    if (!code || name < 0 || name >= PGM_INSTR_NAME_COUNT) return;
    m_instr[name] = code;
}

// ---------------------------------------------------------------------------
// PGM_JTAG_BSR

PGM_JTAG_BSR::PGM_JTAG_BSR(unsigned n, unsigned char polarity_mask, unsigned input_offset, unsigned oe_offset,
                           unsigned output_offset)
    : m_cell_bits(cell_bit_count(n), 0),
      m_n_bsr_cells(n),
      m_input_offset(input_offset),
      m_oe_offset(oe_offset),
      m_output_offset(output_offset),
      m_pin_names(n, "NC"),
      m_user_names(n),
      m_editable(n, 0),
      m_polarity_mask(polarity_mask) {}

PGM_JTAG_BSR::PGM_JTAG_BSR(const PGM_JTAG_BSR& other) = default;

PGM_JTAG_BSR& PGM_JTAG_BSR::operator=(const PGM_JTAG_BSR& other) = default;

PGM_JTAG_BSR::~PGM_JTAG_BSR() = default;

void PGM_JTAG_BSR::check_index(unsigned index) const {
    JTAG_REQUIRE(index < m_n_bsr_cells, "index < m_n_bsr_cells");
}

// Turns a cell and an offset into a register position: cell 2 with offset 1 is bit 7. The product
// is formed in 64 bits so it cannot wrap before the check. The second check also bounds the
// offset: with 4 cells (12 bits), cell 3 with offset 3 gives 12 and is reported.
uint64_t PGM_JTAG_BSR::checked_bit(unsigned index, uint32_t offset) const {
    check_index(index);
    const uint64_t pos = uint64_t{3} * index + offset;
    JTAG_REQUIRE(pos < m_cell_bits.n_bits(), "index < m_n_bits");
    return pos;
}

bool PGM_JTAG_BSR::get_input(unsigned index) const {
    return read_bit(m_cell_bits.data(), checked_bit(index, m_input_offset));
}
bool PGM_JTAG_BSR::get_oe(unsigned index) const { return read_bit(m_cell_bits.data(), checked_bit(index, m_oe_offset)); }
bool PGM_JTAG_BSR::get_output(unsigned index) const {
    return read_bit(m_cell_bits.data(), checked_bit(index, m_output_offset));
}
void PGM_JTAG_BSR::set_input(unsigned index, bool value) {
    write_bit(m_cell_bits.data(), checked_bit(index, m_input_offset), value);
}
void PGM_JTAG_BSR::set_oe(unsigned index, bool value) {
    write_bit(m_cell_bits.data(), checked_bit(index, m_oe_offset), value);
}
void PGM_JTAG_BSR::set_output(unsigned index, bool value) {
    write_bit(m_cell_bits.data(), checked_bit(index, m_output_offset), value);
}

// The order of the tests is the rule: a set input bit means 'S' whatever the other two hold, and
// the output bit counts only while the output enable is set. With both input and enable clear the
// cell reads 'Z', even if its output bit is 1.
char PGM_JTAG_BSR::get_bsr_setting(unsigned index) const {
    if (get_input(index)) return 'S';
    if (get_oe(index)) return get_output(index) ? '1' : '0';
    return 'Z';
}

void PGM_JTAG_BSR::set_bsr_setting(unsigned index, char setting) {
    check_index(index);
    // All false is the 'Z' setting; each case raises only the bits its setting needs. Lower-case
    // letters are accepted but read back as upper case.
    bool output = false, oe = false, input = false;
    switch (setting) {
        case '0':
            oe = true;
            break;
        case '1':
            output = oe = true;
            break;
        case 'Z':
        case 'z':
            break;
        case 'S':
        case 's':
            input = true;
            break;
        default:
            MSG_INTERNAL_ERROR::report("PGM_JTAG_BSR : Invalid BSR state", "PGMIO", k_internal_error_source, __LINE__);
    }
    // All three bits are written, not just the raised ones. A cell going from 'S' to '1' must lose
    // its input bit, or get_bsr_setting would still answer 'S'.
    set_output(index, output);
    set_oe(index, oe);
    set_input(index, input);
}

// The offset is the same for every cell and counts within a group of three, not from the start of
// the register; the index is only validated.
uint32_t PGM_JTAG_BSR::get_input_offset(unsigned index) const {
    check_index(index);
    return m_input_offset;
}
uint32_t PGM_JTAG_BSR::get_oe_offset(unsigned index) const {
    check_index(index);
    return m_oe_offset;
}
uint32_t PGM_JTAG_BSR::get_output_offset(unsigned index) const {
    check_index(index);
    return m_output_offset;
}

// One bit per cell, separate from the setting bits; cells start as not editable.
bool PGM_JTAG_BSR::get_is_editable(unsigned index) const {
    check_index(index);
    return read_bit(m_editable.data(), index);
}

void PGM_JTAG_BSR::set_is_editable(unsigned index, bool editable) {
    check_index(index);
    write_bit(m_editable.data(), index, editable);
}

// The pointer refers to the stored string and stays valid only until that name is changed or the
// register is assigned to or destroyed.
const char* PGM_JTAG_BSR::get_pin_name(unsigned index) const {
    check_index(index);
    return m_pin_names[index].c_str();
}

// Null means that no user name was set, which differs from a user name that is an empty string.
const char* PGM_JTAG_BSR::get_user_name(unsigned index) const {
    check_index(index);
    return m_user_names[index] ? m_user_names[index]->c_str() : nullptr;
}

void PGM_JTAG_BSR::set_user_name(unsigned index, const char* text) {
    check_index(index);
    if (text)
        m_user_names[index] = std::string(text);
    else
        m_user_names[index].reset();
}

// Null is stored as an empty name, which get_bsr_index can never find because it rejects empty
// searches.
void PGM_JTAG_BSR::set_pin_name(unsigned index, const char* text) {
    check_index(index);
    m_pin_names[index] = text ? text : "";
}

// The lowest matching index wins. Cells start out named "NC", so a search for that finds the first
// cell still carrying it. Callers must test for ILLEGAL_INDEX before using the result.
uint32_t PGM_JTAG_BSR::get_bsr_index(const char* name) const {
    if (!name || !*name) return ILLEGAL_INDEX;
    for (uint32_t i = 0; i < m_n_bsr_cells; ++i)
        if (equal_ignoring_case(m_pin_names[i], name)) return i;
    return ILLEGAL_INDEX;
}

// The vector is input as well as output. For an 'S' cell without clamp, its current bits must hold
// the sampled levels, so the caller has to fill them beforehand. Positions that no cell addresses
// keep their value.
void PGM_JTAG_BSR::make_bsr_vector(PGM_BIT_ARRAY& vector, bool clamp) const {
    // Without this return, the count minus one below would wrap for an empty register.
    if (m_n_bsr_cells == 0) return;
    // Every position a cell writes lies at or below the last group's highest
    // offset; one check up front covers them all.
    const uint64_t highest = uint64_t{3} * (m_n_bsr_cells - 1) +
                             std::max({m_input_offset, m_oe_offset, m_output_offset});
    // write_bit has no range check of its own, so this is what protects the buffer. Four cells
    // with offsets 0, 1 and 2 give 3 * 3 + 2 = 11, so the vector needs at least 12 bits.
    JTAG_REQUIRE(highest < vector.n_bits() && vector.data() != nullptr, "index < m_n_bits");
    // The mask bit at the enable's offset marks it as active low: offset 1 with mask 0x02 makes
    // oe_on false and oe_off true. The mask has eight bits, so an offset of 8 or more counts as
    // active high. The stored cell bits do not follow this polarity; it is applied only to the
    // vector.
    const bool oe_active_low = m_oe_offset < 8 && ((m_polarity_mask >> m_oe_offset) & 1u) != 0;
    const bool oe_on = !oe_active_low;
    const bool oe_off = oe_active_low;
    unsigned char* v = vector.data();
    for (uint32_t i = 0; i < m_n_bsr_cells; ++i) {
        const uint64_t base = uint64_t{3} * i;
        const uint64_t in = base + m_input_offset;
        const uint64_t oe = base + m_oe_offset;
        const uint64_t out = base + m_output_offset;
        switch (get_bsr_setting(i)) {
            case '0':
                write_bit(v, out, false);
                write_bit(v, oe, oe_on);
                write_bit(v, in, false);
                break;
            case '1':
                write_bit(v, out, true);
                write_bit(v, oe, oe_on);
                write_bit(v, in, false);
                break;
            case 'S':
                // With clamp, 'S' stays a request: the input bit is set and the enable is off.
                // Without it, the cell becomes an ordinary driven level taken from the sample.
                if (clamp) {
                    write_bit(v, out, false);
                    write_bit(v, oe, oe_off);
                    write_bit(v, in, true);
                } else {
                    // Drive the pin at the level it was sampled at, unless
                    // it is driven already.
                    if (read_bit(v, oe) != oe_on) write_bit(v, out, read_bit(v, in));
                    // These two writes must follow the test above, which still needs the old
                    // enable and input bits. With an active-high enable, a cell holding input 1
                    // and enable 0 ends as output 1, enable 1, input 0; one whose enable was
                    // already on keeps its output bit.
                    write_bit(v, oe, oe_on);
                    write_bit(v, in, false);
                }
                break;
            default:  // 'Z'
                write_bit(v, out, false);
                write_bit(v, oe, oe_off);
                write_bit(v, in, false);
                break;
        }
    }
}

// True as soon as one cell is set to something other than 'Z'; a register without cells gives
// false.
bool PGM_JTAG_BSR::use_isp_clamp() const {
    for (uint32_t i = 0; i < m_n_bsr_cells; ++i)
        if (get_oe(i) || get_input(i)) return true;
    return false;
}

bool PGM_JTAG_BSR::has_sample_and_sustain() const {
    for (uint32_t i = 0; i < m_n_bsr_cells; ++i)
        if (get_bsr_setting(i) == 'S') return true;
    return false;
}

// ---------------------------------------------------------------------------
// PGM_NAME_INFO
//
// Every predicate starts from the device index: a name it does not know is of
// no kind. Families are the device's user family.

namespace {

const ZOD_AVOICE* known_device(const std::string& name) { return ZOD_AVOICE_INDEX::lookup_device(name, nullptr); }

// The device must not be null; callers test the look-up result first.
bool is_engineering_sample(const ZOD_AVOICE* device) {
    return device->test_part_trait(DEV_PART_TRAIT_ENUM(PGM_PART_TRAIT_ES));
}

// Case-sensitive, exactly the first four characters.
bool starts_with_lcve(const std::string& name) { return name.starts_with("LCVE"); }

}  // namespace

// Together with IS_ANY_LCVE this splits one family by name prefix, so a known device of that
// family satisfies exactly one of the two.
bool PGM_NAME_INFO::IS_ANY_LCV(const std::string& name) {
    const ZOD_AVOICE* device = known_device(name);
    return device && device->get_user_family_type() == DEV_FAMILY_GALLOCH && !starts_with_lcve(name);
}

bool PGM_NAME_INFO::IS_ANY_LCVE(const std::string& name) {
    const ZOD_AVOICE* device = known_device(name);
    return device && device->get_user_family_type() == DEV_FAMILY_GALLOCH && starts_with_lcve(name);
}

bool PGM_NAME_INFO::IS_ANY_TRENN10K(const std::string& name) {
    const ZOD_AVOICE* device = known_device(name);
    if (!device) return false;
    switch (device->get_user_family_type()) {
        case DEV_FAMILY_GORRAN1K:
        case DEV_FAMILY_TRENN10K:
        case DEV_FAMILY_TRENN10KA:
        case DEV_FAMILY_TRENN10KE:
            return true;
        default:
            return false;
    }
}

bool PGM_NAME_INFO::IS_FAMILY(const std::string& name, DEV_FAMILY_ENUM family) {
    const ZOD_AVOICE* device = known_device(name);
    return device && device->get_user_family_type() == family;
}

// Both outputs are optional and are zeroed first, so an unknown name leaves 0 in them. A known
// device fills them even when the answer is false.
bool PGM_NAME_INFO::IS_ANY_ES(const std::string& name, DEV_FAMILY_ENUM* family, DEV_DEVICE_ENUM* die) {
    if (family) *family = DEV_FAMILY_ENUM(0);
    if (die) *die = DEV_DEVICE_ENUM(0);
    const ZOD_AVOICE* device = known_device(name);
    if (!device) return false;
    if (family) *family = device->get_user_family_type();
    if (die) *die = device->get_die_type();
    return is_engineering_sample(device);
}

// Unlike IS_ANY_ES, this leaves the outputs untouched for an unknown name, so callers must not
// read them after such a false unless they set them beforehand.
bool PGM_NAME_INFO::IS_ANY_PROD(const std::string& name, DEV_FAMILY_ENUM* family, DEV_DEVICE_ENUM* die) {
    const ZOD_AVOICE* device = known_device(name);
    if (!device) return false;
    if (family) *family = device->get_user_family_type();
    if (die) *die = device->get_die_type();
    return !is_engineering_sample(device);
}

bool PGM_NAME_INFO::IS_FAMILY_ANY_ES(const std::string& name, DEV_FAMILY_ENUM family) {
    const ZOD_AVOICE* device = known_device(name);
    return device && device->get_user_family_type() == family && is_engineering_sample(device);
}

// Not the negation of IS_FAMILY_ANY_ES: an unknown name or another family makes both false.
bool PGM_NAME_INFO::IS_FAMILY_ANY_PROD(const std::string& name, DEV_FAMILY_ENUM family) {
    const ZOD_AVOICE* device = known_device(name);
    return device && device->get_user_family_type() == family && !is_engineering_sample(device);
}

// Returns the shortened name only if it is itself a known device of the same family; in every
// other case the name comes back unchanged.
std::string PGM_NAME_INFO::remove_es_syntax(std::string name) {
    const ZOD_AVOICE* device = known_device(name);
    if (!device) return name;
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    if (family <= 0 || family >= DEV_FAMILY_GENERIC || name.size() <= 2) return name;
    // Only a trailing "ES" is removed.
    const size_t end = name.size() - 2;
    // The backward search starts at the last two characters, so it returns end only if they are
    // "ES". For "ABCES" end is 3 and the match is at 3; for "ESABC" the match is at 0 and the name
    // is kept.
    if (name.rfind("ES", end) != end) return name;
    std::string production = name.substr(0, end);
    const ZOD_AVOICE* production_device = known_device(production);
    if (production_device && production_device->get_user_family_type() == family) return production;
    return name;
}

#undef JTAG_REQUIRE
