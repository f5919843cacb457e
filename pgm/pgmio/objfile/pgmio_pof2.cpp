// Core of the SOF/MSF/PMSF object model: the process-wide factory, the
// model's exception, the metadata record, bit-section definitions and
// references, and the configuration-data and mask records (including the
// data record's move of its sections into a configuration image).
//
// Callers: other programs through pgmio_pof2_get_factory; the model's parser,
// readers, writer and sensitivity output (pgmio_pof2_*.cpp); the
// device-programming description reader, which builds its section
// definitions through create_bitsdef.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pof2_sys.h"

namespace {

// Holds in memory what an object file carries: metadata, configuration data and partial masks,
// with the one factory through which callers get the objects that make these records. A record
// takes raw byte pointers section by section; the definition inside each reference gives the size.
// Who frees those bytes is tracked apart from the pointers, in bit sets for the data record and a
// flag per section for the mask. Calling own_sections afterwards replaces the callers' buffers
// with storage that the record controls. Setters check for repeated data, so a section is filled
// once and then moved.
constexpr const char* k_out_of_range = "invalid vector subscript";
constexpr int k_data_sections = PGMIO_IPOF2_BITSREF::MAX_SECTION;        // 6
constexpr int k_mask_sections = PGMIO_IPOF2_BITSREF::MAX_MASK_SECTION;   // 14

// Display names by section number.
constexpr const char* k_section_names[16] = {
    "OPTIONS",        "SHADOW_OPTIONS",        "CRAM",
    "CFF",            "ERAM",                  "MCU",
    "PR_MASK",        "PR_FREEZE_HIGH",        "PR_RAM_POWERDOWN_HIGH",
    "PR_INITIALIZED_BLOCK_RAM", "PR_ERAM_MASK", "PR_LUTRAM_HIGH",
    "PR_LUTRAM_PREV_HIGH", "PR_FREEZE_RAM_HIGH", "PR_RE_BIDIR_HIGH",
    "MAX_SECTION"};

// Texts of failed checks, shared by the data and mask records so that both report the same
// condition in the same words.
constexpr const char* k_data_twice = "bitsref.get_data() == NULL";
constexpr const char* k_dims =
    "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))";

// Zero-filled array of n bytes (n may be 0: a valid, empty array).
uint8_t* new_zeroed(uint32_t n) { return new uint8_t[n](); }

// std::memcpy must not be given null pointers, even for zero bytes, so such calls are skipped.
// own_sections relies on this when the image has no place for a section.
void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n != 0 && to != nullptr && from != nullptr) std::memcpy(to, from, n);
}

// The process-wide factory and the lock around its creation and deletion.
std::mutex& factory_mutex() {
    // A function-local static is built on first use and its initialization is thread-safe, so the
    // lock is ready even for a caller that runs during static initialization.
    static std::mutex m;
    return m;
}
// Read and written only with factory_mutex held. Null until the first request, and again after the
// factory it points to has been destroyed.
PGMIO_POF2_FACTORY* g_factory = nullptr;

}  // namespace

// ===========================================================================
// Errors and names
// ===========================================================================

PGMIO_POF2_ERROR::PGMIO_POF2_ERROR(const std::string& text, uint32_t tag_id, uint64_t offset)
    : std::runtime_error(text), m_tag_id(tag_id), m_offset(offset) {}

PGMIO_POF2_ERROR::~PGMIO_POF2_ERROR() = default;

// Module and path are fixed for the whole model, so only the text and the line number tell one
// report from another.
void pgmio_pof2_internal_error(const char* text, int line) {
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pof2", line);
}

// Accepts 0 to 15, where 15 gives "MAX_SECTION". Other numbers, negative ones included, give an
// empty text and never a null pointer, so the result can be printed directly.
const char* pgmio_pof2_section_name(int section) {
    if (section < 0 || section >= 16) return "";
    return k_section_names[section];
}

// ===========================================================================
// Bit-section definitions and references
// ===========================================================================

PGMIO_POF2_BITSDEF::~PGMIO_POF2_BITSDEF() = default;

// Looked up from m_section at each call, so the name follows whichever setter last stored a
// section number.
const char* PGMIO_POF2_BITSDEF::get_name() const { return pgmio_pof2_section_name(m_section); }

// The two dimensions keep their old values when another setter clears m_has_2D, so the check comes
// first to keep a stale width from being returned.
uint32_t PGMIO_POF2_BITSDEF::get_num_data_bits() const {
    PGMIO_POF2_CHECK(has_2D(), "has_2D()");
    return m_num_data_bits;
}

uint32_t PGMIO_POF2_BITSDEF::get_num_add_bits() const {
    PGMIO_POF2_CHECK(has_2D(), "has_2D()");
    return m_num_add_bits;
}

// Describes the section as a grid and derives its bit count from the two sides. A side of 0 gives
// 0 bits; set_section_2D of both records allows that only when both sides are 0.
void PGMIO_POF2_BITSDEF::set_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits) {
    // The bit count is 32-bit: a product that does not fit is refused before
    // anything changes.
    const uint64_t n = static_cast<uint64_t>(num_data_bits) * num_add_bits;
    // The product was formed in 64 bits, so it cannot wrap before this test: 65535 x 65537 =
    // 4294967295 still fits, 65536 x 65536 = 4294967296 is refused.
    if (n > 0xFFFFFFFFull) throw PGMIO_POF2_ERROR("num_data_bits * num_add_bits <= 0xFFFFFFFF");
    m_section = section;
    m_has_2D = 1;
    m_num_data_bits = num_data_bits;
    m_num_add_bits = num_add_bits;
    m_n_bits = static_cast<uint32_t>(n);
}

// Describes the section as a row of segments, with the bit count as their sum: sizes 8, 16 and 8
// give 32 bits, and an empty list gives 0.
void PGMIO_POF2_BITSDEF::set_segment_sizes(int section, const std::vector<uint32_t>& sizes) {
    uint64_t sum = 0;
    for (uint32_t s : sizes) {
        sum += s;
        // Tested after each addition, so the sum stays far below the 64-bit limit however long the
        // list is. The throw happens before any member is written, and the former definition
        // survives.
        if (sum > 0xFFFFFFFFull) throw PGMIO_POF2_ERROR("sum of segment sizes <= 0xFFFFFFFF");
    }
    m_section = section;
    m_has_2D = 0;
    m_segment_sizes = sizes;
    m_n_bits = static_cast<uint32_t>(sum);
}

// Sets a plain bit count with no inner layout. Segment sizes, segment order and spare rows stored
// by earlier calls are left in place.
void PGMIO_POF2_BITSDEF::set_n_bits(int section, uint32_t n_bits) {
    m_section = section;
    m_has_2D = 0;
    m_n_bits = n_bits;
}

// Leaves m_n_bits alone: the order says how segments follow each other, while the total comes from
// set_segment_sizes or set_n_bits.
void PGMIO_POF2_BITSDEF::set_segment_order(int section, const std::vector<uint32_t>& order) {
    m_section = section;
    m_has_2D = 0;
    m_segment_order = order;
}

// The only setter here that does not touch m_has_2D, so spare rows can be added after set_2D
// without losing the grid.
void PGMIO_POF2_BITSDEF::set_spare_rows(int section, const std::map<uint32_t, uint32_t>& rows) {
    m_section = section;
    m_spare_rows = rows;
}

PGMIO_POF2_BITSREF::~PGMIO_POF2_BITSREF() = default;

// ===========================================================================
// Metadata
// ===========================================================================

PGMIO_POF2_METADATA::~PGMIO_POF2_METADATA() = default;

// These setters take the text by value and move it in, so a temporary costs no copy and a named
// string stays intact for its owner.
void PGMIO_POF2_METADATA::set_creator_id(std::string text) { m_creator_id = std::move(text); }
void PGMIO_POF2_METADATA::set_device_name(std::string text) { m_device_name = std::move(text); }
void PGMIO_POF2_METADATA::set_icd_device_name(std::string text) { m_icd_device_name = std::move(text); }
void PGMIO_POF2_METADATA::set_icd_version(std::string text) { m_icd_version = std::move(text); }
void PGMIO_POF2_METADATA::set_comment_text(std::string text) { m_comment_text = std::move(text); }

// The stored pair points at this record's own storage strings, so the caller's texts may go away
// after the call.
void PGMIO_POF2_METADATA::set_sof_files(const PGMIO_POF2_SOF_FILES& files) {
    // `files` may be this record's own pair: read both pointers first, and
    // copy each text before the storage it may live in is overwritten.
    const std::string* sld = files.sld_data;
    const std::string* dbg = files.debug_files;
    // A null pointer means the text is absent, which stays distinct from an empty text: the latter
    // yields a valid pointer to an empty string.
    if (sld != nullptr) {
        if (sld != &m_sld_data_storage) m_sld_data_storage = *sld;
        m_sof_files.sld_data = &m_sld_data_storage;
    } else {
        m_sof_files.sld_data = nullptr;
    }
    if (dbg != nullptr) {
        if (dbg != &m_debug_files_storage) m_debug_files_storage = *dbg;
        m_sof_files.debug_files = &m_debug_files_storage;
    } else {
        m_sof_files.debug_files = nullptr;
    }
}

void PGMIO_POF2_METADATA::set_sof_strings(const PGMIO_POF2_SOF_STRINGS& strings) {
    if (&strings != &m_sof_strings) m_sof_strings = strings;
}

void PGMIO_POF2_METADATA::set_project_hash(const std::string& hash) {
    if (&hash != &m_project_hash) m_project_hash = hash;
}

// Passing the record's own list back in is allowed and changes nothing; any other list is copied
// whole and replaces the former one.
void PGMIO_POF2_METADATA::set_prpof_ids(const std::vector<uint64_t>& ids) {
    if (&ids != &m_prpof_ids) m_prpof_ids = ids;
}

// ===========================================================================
// Configuration-data record
// ===========================================================================

PGMIO_POF2_DATA::PGMIO_POF2_DATA() : m_refs(k_data_sections) {}

// Frees only what the record answers for. ERAM and MCU bytes are always its own, the lower
// sections only once adopted, and bytes inside the image must not be deleted singly because they
// are not separate arrays.
PGMIO_POF2_DATA::~PGMIO_POF2_DATA() {
    for (int n = 0; n < k_data_sections; ++n) {
        uint8_t* bytes = m_refs[static_cast<size_t>(n)].get_data();
        if (bytes == nullptr) continue;
        // m_adopted and m_in_image hold one bit per section number, so section 2 is tested with
        // mask 1 << 2 = 4. A lower section with neither bit set still belongs to whoever supplied
        // it.
        const bool record_owned = n >= PGMIO_IPOF2_BITSREF::ERAM || ((m_adopted >> n) & 1u) != 0;
        const bool in_image = ((m_in_image >> n) & 1u) != 0;
        if (record_owned && !in_image) delete[] bytes;
    }
    delete m_image;
}

// Throws std::out_of_range for a bad index, not the model's own exception, so a handler for
// PGMIO_POF2_ERROR alone does not catch it.
PGMIO_POF2_BITSREF& PGMIO_POF2_DATA::ref_at(int index) {
    if (index < 0 || index >= static_cast<int>(m_refs.size())) throw std::out_of_range(k_out_of_range);
    return m_refs[static_cast<size_t>(index)];
}

// The quiet counterpart of ref_at: a bad index gives null, and a section that was never filled is
// returned without any check.
PGMIO_POF2_BITSREF* PGMIO_POF2_DATA::raw_bitsref(int index) {
    if (index < 0 || index >= static_cast<int>(m_refs.size())) return nullptr;
    return &m_refs[static_cast<size_t>(index)];
}

// Stricter than raw_bitsref: besides the range, the reference must carry a real section number.
// MAX_SECTION serves as the "no section" marker here.
PGMIO_IPOF2_BITSREF* PGMIO_POF2_DATA::get_bitsref(int index) {
    PGMIO_POF2_BITSREF& r = ref_at(index);
    PGMIO_POF2_CHECK(r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION,
                     "r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION");
    return &r;
}

void PGMIO_POF2_DATA::set_flags_for(PGMIO_POF2_BITSREF& ref, int section, uint16_t flags) {
    // The option registers carry their kind in the tag, not in flags.
    const bool option = section == PGMIO_IPOF2_BITSREF::OPTIONS || section == PGMIO_IPOF2_BITSREF::SHADOW_OPTIONS;
    ref.set_flags(option ? 0 : flags);
}

// Stores the pointer without copying the bytes. ERAM and MCU arrays become the record's to free,
// so they must come from new[]; for the other sections the caller stays the owner until
// adopt_section.
void PGMIO_POF2_DATA::set_section(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) {
    PGMIO_POF2_BITSREF& ref = ref_at(section);
    PGMIO_POF2_CHECK(ref.get_data() == nullptr, k_data_twice);
    // Listed first: a list that cannot grow (std::bad_alloc) leaves the
    // bytes the caller's, not half taken.
    m_sections.insert(section);
    ref.definition().set_n_bits(section, n_bits);
    ref.set_data(data);
    set_flags_for(ref, section, flags);
}

void PGMIO_POF2_DATA::set_section_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits, uint16_t flags,
                                     uint8_t* data) {
    // Both sides zero is a valid empty area, but a single zero is not: 0 x 0 passes, 5 x 0 fails.
    PGMIO_POF2_CHECK((num_data_bits != 0 && num_add_bits != 0) || (num_data_bits == 0 && num_add_bits == 0),
                     k_dims);
    PGMIO_POF2_BITSREF& ref = ref_at(section);
    ref.definition().set_2D(section, num_data_bits, num_add_bits);
    set_flags_for(ref, section, flags);
    PGMIO_POF2_CHECK(ref.get_data() == nullptr, k_data_twice);
    ref.set_data(data);
    m_sections.insert(section);
}

// Returns true when the record will free the bytes from now on. It returns false for a bad index,
// for a section without bytes, and for bytes inside the image, which the image already owns.
bool PGMIO_POF2_DATA::adopt_section(int section) {
    if (section < 0 || section >= k_data_sections) return false;
    PGMIO_POF2_BITSREF& ref = m_refs[static_cast<size_t>(section)];
    if (ref.get_data() == nullptr || ((m_in_image >> section) & 1u) != 0) return false;
    // ERAM and MCU need no bit, since the destructor and own_sections treat them as the record's
    // in any case.
    if (section < PGMIO_IPOF2_BITSREF::ERAM) m_adopted |= 1u << section;
    return true;
}

// Worked out from the OPTIONS size: no bits count as 32 and give 4 bytes, 16 bits give 2 bytes
// raised to 4, and 40 bits give 5.
uint32_t PGMIO_POF2_DATA::shadow_capacity() const {
    // The image gives its option register and shadow at least four bytes,
    // and 32 bits when section 0 has none.
    const uint32_t opt_bits = m_refs[PGMIO_IPOF2_BITSREF::OPTIONS].get_n_bits();
    const uint32_t bytes = pgmio_pof2_n_bytes(opt_bits != 0 ? opt_bits : 32u);
    return bytes < 4u ? 4u : bytes;
}

// Moves CRAM, CFF and both option registers into one new image, and ERAM and MCU into fresh
// arrays. delete_buffers decides only about lower sections that were neither adopted nor in an
// earlier image. Calling it again builds another image and drops the previous one.
void PGMIO_POF2_DATA::own_sections(bool delete_buffers) {
    using R = PGMIO_IPOF2_BITSREF;
    const uint32_t shadow_bytes = m_refs[R::SHADOW_OPTIONS].get_n_bytes();
    // The shadow's place in the image is sized from OPTIONS, not from the shadow itself, so a
    // longer shadow would be copied past its end. With 32 option bits, a 5-byte shadow fails
    // against a capacity of 4.
    PGMIO_POF2_CHECK(shadow_bytes <= shadow_capacity(), "num_option_bytes == num_shadow_option_bytes");

    // Everything that can fail is built before the record changes.
    auto image = std::make_unique<PGMIO_BITFIELD>(std::string(), m_refs[R::CRAM].get_n_bits(), false,
                                                  m_refs[R::CFF].get_n_bits(), false, 0u, false,
                                                  m_refs[R::OPTIONS].get_n_bits(), false);
    // Held by smart pointers until the loop, so if the second allocation throws, the first array
    // and the image are freed and the record is as before.
    std::unique_ptr<uint8_t[]> eram(new_zeroed(m_refs[R::ERAM].get_n_bytes()));
    std::unique_ptr<uint8_t[]> mcu(new_zeroed(m_refs[R::MCU].get_n_bytes()));

    static constexpr int order[k_data_sections] = {R::CRAM, R::CFF, R::OPTIONS, R::SHADOW_OPTIONS, R::ERAM, R::MCU};
    // Collected apart from m_in_image, which must keep describing the old pointers until the loop
    // has decided which of them to free.
    unsigned in_image = 0;
    for (int n : order) {
        PGMIO_POF2_BITSREF& ref = m_refs[static_cast<size_t>(n)];
        uint8_t* place = nullptr;
        switch (n) {
        case R::CRAM: place = image->get_base_address(); break;
        case R::CFF: place = image->get_cff_base_address(); break;
        case R::OPTIONS: place = image->get_option_reg_base_address(); break;
        case R::SHADOW_OPTIONS: place = image->get_option_reg_shadow_base_address(); break;
        case R::ERAM: place = eram.release(); break;
        default: place = mcu.release(); break;
        }
        // Set only when the image really supplied an address; ERAM and MCU places are arrays of
        // their own and never get a bit.
        if (n < R::ERAM && place != nullptr) in_image |= 1u << n;

        uint8_t* old = ref.get_data();
        ref.set_data(place);
        // A section without bytes still receives its new place; for ERAM and MCU that is a
        // zero-filled array.
        if (old == nullptr) continue;
        copy_bytes(place, old, ref.get_n_bytes());
        // Bytes inside a previous image go with that image (below). ERAM and
        // MCU bytes, and adopted ones, are the record's: freed whatever the
        // caller asked, so nothing leaks. Others only when asked.
        if (((m_in_image >> n) & 1u) != 0) continue;
        const bool record_owned = n >= R::ERAM || ((m_adopted >> n) & 1u) != 0;
        if (delete_buffers || record_owned) delete[] old;
    }
    // Deleted only after the loop, because sections that lay in the previous image were copied out
    // of it there.
    delete m_image;
    m_image = image.release();
    m_in_image = in_image;
    // The bits spoke of arrays that the loop has just freed, so none may carry over to the new
    // places.
    m_adopted = 0;
}

// ===========================================================================
// Mask record
// ===========================================================================

PGMIO_POF2_MASK_DATA::PGMIO_POF2_MASK_DATA() : m_refs(k_mask_sections), m_owned(k_mask_sections, false) {}

// Ownership here is one flag per section with no exceptions: unlike the data record, no section is
// freed unless its flag was set by adopt_section or copy_section.
PGMIO_POF2_MASK_DATA::~PGMIO_POF2_MASK_DATA() {
    for (int n = 0; n < k_mask_sections; ++n) {
        if (m_owned[static_cast<size_t>(n)]) delete[] m_refs[static_cast<size_t>(n)].get_data();
    }
}

PGMIO_POF2_BITSREF& PGMIO_POF2_MASK_DATA::ref_at(int index) {
    if (index < 0 || index >= static_cast<int>(m_refs.size())) throw std::out_of_range(k_out_of_range);
    return m_refs[static_cast<size_t>(index)];
}

// The marker for "no section" is MAX_MASK_SECTION here, because mask records use section numbers
// beyond the data record's MAX_SECTION.
PGMIO_IPOF2_BITSREF* PGMIO_POF2_MASK_DATA::get_bitsref(int index) {
    PGMIO_POF2_BITSREF& r = ref_at(index);
    PGMIO_POF2_CHECK(r.get_section() != PGMIO_IPOF2_BITSREF::MAX_MASK_SECTION,
                     "r.get_section() != PGMIO_IPOF2_BITSREF::MAX_MASK_SECTION");
    return &r;
}

// Works as in the data record, except that flags are stored unchanged for every section and no
// section becomes owned by being set.
void PGMIO_POF2_MASK_DATA::set_section(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) {
    PGMIO_POF2_BITSREF& ref = ref_at(section);
    PGMIO_POF2_CHECK(ref.get_data() == nullptr, k_data_twice);
    // Listed first, as the data record's.
    m_sections.insert(section);
    ref.definition().set_n_bits(section, n_bits);
    ref.set_data(data);
    ref.set_flags(flags);
}

void PGMIO_POF2_MASK_DATA::set_section_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits,
                                          uint16_t flags, uint8_t* data) {
    PGMIO_POF2_CHECK((num_data_bits != 0 && num_add_bits != 0) || (num_data_bits == 0 && num_add_bits == 0),
                     k_dims);
    PGMIO_POF2_BITSREF& ref = ref_at(section);
    ref.definition().set_2D(section, num_data_bits, num_add_bits);
    ref.set_flags(flags);
    PGMIO_POF2_CHECK(ref.get_data() == nullptr, k_data_twice);
    ref.set_data(data);
    m_sections.insert(section);
}

// Gives each listed section from number 2 up its own copy; 0 and 1, the option registers, are
// passed over. The argument is ignored: buffers the mask does not own are never freed here and
// remain the caller's to release.
void PGMIO_POF2_MASK_DATA::own_sections(bool /*delete_buffers*/) {
    for (int n = 2; n < k_mask_sections; ++n) copy_section(n, false);
}

// Replaces a section's bytes with a copy owned by the mask. A section not in m_sections is left
// alone, which also turns an unlisted number into a no-op instead of a range error.
void PGMIO_POF2_MASK_DATA::copy_section(int section, bool delete_old) {
    if (m_sections.count(section) == 0) return;
    PGMIO_POF2_BITSREF& ref = ref_at(section);
    const size_t i = static_cast<size_t>(section);
    // Allocated before anything changes, so a failure leaves the old pointer and its flag as they
    // were. If the section had no bytes, the zero-filled array becomes its content.
    uint8_t* fresh = new_zeroed(ref.get_n_bytes());
    uint8_t* old = ref.get_data();
    // Read before the flag is overwritten below; otherwise the old bytes would look owned every
    // time and a caller's buffer would be freed.
    const bool old_owned = m_owned[i];
    copy_bytes(fresh, old, ref.get_n_bytes());
    ref.set_data(fresh);
    m_owned[i] = true;
    // Bytes the mask already owned are freed as well: nobody else will.
    if (old != nullptr && (delete_old || old_owned)) delete[] old;
}

// Hands the current bytes to the mask, which frees them with delete[], so they must come from
// new[]. Returns false, changing nothing, for a bad number or a section without bytes.
bool PGMIO_POF2_MASK_DATA::adopt_section(int section) {
    if (section < 0 || section >= k_mask_sections) return false;
    if (m_refs[static_cast<size_t>(section)].get_data() == nullptr) return false;
    m_owned[static_cast<size_t>(section)] = true;
    return true;
}

bool PGMIO_POF2_MASK_DATA::is_owned(int section) const {
    if (section < 0 || section >= k_mask_sections) return false;
    return m_owned[static_cast<size_t>(section)];
}

// Gives null when the interface is null or the object is of another class, so callers must test
// the result before using it.
PGMIO_POF2_DATA* pgmio_pof2_data_impl(PGMIO_IPOF2_DATA* data) { return dynamic_cast<PGMIO_POF2_DATA*>(data); }

PGMIO_POF2_MASK_DATA* pgmio_pof2_mask_impl(PGMIO_IPOF2_DATA* mask) {
    return dynamic_cast<PGMIO_POF2_MASK_DATA*>(mask);
}

// ===========================================================================
// IO object: record makers (reading and writing live in their own files)
// ===========================================================================

PGMIO_POF2_PARSER::~PGMIO_POF2_PARSER() = default;
PGMIO_POF2_IO::~PGMIO_POF2_IO() = default;

// The makers return plain new objects and keep no track of them, so releasing them is up to the
// receiver.
PGMIO_IPOF2_DATA* PGMIO_POF2_IO::create_data() { return new PGMIO_POF2_DATA(); }
PGMIO_IPOF2_METADATA* PGMIO_POF2_IO::create_metadata() { return new PGMIO_POF2_METADATA(); }
PGMIO_IPOF2_MASK* PGMIO_POF2_IO::create_mask() { return new PGMIO_POF2_MASK_DATA(); }

// ===========================================================================
// Factory
// ===========================================================================

PGMIO_POF2_FACTORY::~PGMIO_POF2_FACTORY() {
    // Clears the shared pointer only if it names this very object, so destroying a separately made
    // factory leaves the shared one in use. After the shared one is gone, the next request makes a
    // new one.
    std::lock_guard<std::mutex> lock(factory_mutex());
    if (g_factory == this) g_factory = nullptr;
}

PGMIO_IPOF2_IO* PGMIO_POF2_FACTORY::create_io() { return new PGMIO_POF2_IO(); }
PGMIO_IPOF2_BITSDEF* PGMIO_POF2_FACTORY::create_bitsdef() { return new PGMIO_POF2_BITSDEF(); }
PGMIO_IPOF2_SENSITIVITY* PGMIO_POF2_FACTORY::create_sensitivity() { return new PGMIO_POF2_SENSITIVITY(); }

// Test and creation happen under one lock, so threads racing on the first call get the same
// object. If the allocation throws, the pointer stays null and a later call tries again. Pointers
// obtained earlier dangle once the factory has been deleted.
PGMIO_IPOF2_FACTORY* pgmio_pof2_get_factory() {
    std::lock_guard<std::mutex> lock(factory_mutex());
    if (g_factory == nullptr) g_factory = new PGMIO_POF2_FACTORY();
    return g_factory;
}
