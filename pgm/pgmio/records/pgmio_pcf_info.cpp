// Programming-control records: construction, deep copies and release of
// PGMIO_PCF_FILE_INFO and its small records, their serializers, the setters
// that attach device-constant records, and the record queries (bit counts,
// register sizes, tag lists, default configuration device, GIA masks,
// silicon-id look-ups, configuration-flash block arithmetic, data positions).
//
// Called by the ".pcf" reader and the cache-archive server, the device
// record's cache, the device-database builder and the writers that query the
// records. The persistence framework reaches the serializers through the
// registrations in vellum__pdb.cpp.
#include "pgmio_pcf_info_export.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_bin_file.h"
#include "pgmio_pdb_builtins.h"
#include "pgmio_owned_push.h"

// Broken invariants and caller faults of the records and queries.
#define PCF_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pcf_info", __LINE__)
// Faults of the record classes themselves (their constructors and members).
#define PCF_RECORD_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/h/pgmio_pcf_info_export", __LINE__)

namespace {

// A new copy of a record (null stays null).
template <class T>
T* clone(const T* p) {
    // The copy is as deep as T's own copy constructor makes it, so a record type that owns memory
    // must copy that memory itself.
    return p ? new T(*p) : nullptr;
}

// Deletes the elements from the last to the first, then the list.
template <class T>
void release_list(std::vector<T*>*& list) {
    // A null list is left alone, and the pointer is nulled at the end, so releasing the same
    // member twice does no harm. Null elements are harmless too, because deleting null does
    // nothing.
    if (!list) return;
    for (auto it = list->rbegin(); it != list->rend(); ++it) delete *it;
    delete list;
    list = nullptr;
}

// A new list holding a new copy of every element, in order.
template <class T>
std::vector<T*>* clone_list(const std::vector<T*>* list) {
    // A null list stays null and an empty list becomes a new empty list, so the copy keeps the
    // difference between the two.
    if (!list) return nullptr;
    auto copy = std::make_unique<std::vector<T*>>();
    // Room for all elements is taken up front. Without it push_back could fail to allocate after
    // clone() had made an element, and that element would belong to nobody.
    copy->reserve(list->size());
    try {
        for (const T* e : *list) copy->push_back(clone(e));
    } catch (...) {
        // The unique_ptr frees the vector but not what its pointers refer to, so the elements
        // copied so far are deleted here before the error goes on.
        for (T* e : *copy) delete e;
        throw;
    }
    return copy.release();
}

// A new[] copy of n elements (null for none).
template <class T>
T* clone_array(const T* a, size_t n) {
    // A count of zero gives null even when the source pointer is not null, so callers must go by
    // the count and not expect an empty array.
    if (!a || n == 0) return nullptr;
    // The elements are default-constructed and then assigned, so T needs a default constructor and
    // a copying assignment.
    T* copy = new T[n];
    std::copy(a, a + n, copy);
    return copy;
}

// This is for members allocated with new[]. The member is nulled so that a second release, or a
// later delete[], finds nothing to free.
template <class T>
void release_array(T*& a) {
    delete[] a;
    a = nullptr;
}

// This is the counterpart of release_array() for a member allocated with plain new; the two must
// not be exchanged.
template <class T>
void release_object(T*& p) {
    delete p;
    p = nullptr;
}

// Takes over p, releasing what the member held unless it is p itself.
template <class T>
void take_over(T*& member, T* p) {
    // Passing the pointer that the member already holds must keep the object alive, otherwise the
    // member would be left pointing at freed memory. Passing null simply empties the member.
    if (member != p) delete member;
    member = p;
}

// Works as take_over() does, for arrays; p must come from new[] because it is later freed with
// delete[].
template <class T>
void take_over_array(T*& member, T* p) {
    if (member != p) delete[] member;
    member = p;
}

// The old list goes together with its elements, so no element of it may also be in the list being
// taken over.
template <class T>
void take_over_list(std::vector<T*>*& member, std::vector<T*>* p) {
    if (member != p) release_list(member);
    member = p;
}

using PARAMETER_WORD = uint16_t PGMIO_PCF_PARAMETERS::*;

// The word list macro is expanded twice, here into member pointers and below into names. Both
// tables therefore have the same order, and one index selects a word and its name.
#define PCF_PARAMETER_POINTER(name) &PGMIO_PCF_PARAMETERS::name,
constexpr PARAMETER_WORD k_parameter_words[] = {PGMIO_PCF_PARAMETER_WORDS(PCF_PARAMETER_POINTER)};
#undef PCF_PARAMETER_POINTER

#define PCF_PARAMETER_NAME(name) #name,
constexpr const char* k_parameter_names[] = {PGMIO_PCF_PARAMETER_WORDS(PCF_PARAMETER_NAME)};
#undef PCF_PARAMETER_NAME

// word() and the serializer check or bound their index by N_WORDS alone, so both tables must have
// exactly that many entries. Adding a word to the list without changing N_WORDS stops the build
// here.
static_assert(std::size(k_parameter_words) == PGMIO_PCF_PARAMETERS::N_WORDS);
static_assert(std::size(k_parameter_names) == PGMIO_PCF_PARAMETERS::N_WORDS);

// Word i is archived as field 329 + i, directly after "flags", which is field 328; the third word,
// i = 2, is field 331.
constexpr uint32_t k_first_parameter_word_number = 329;

// Bytes a zero default value of an option takes: (size + 7) / 8, at least 1.
uint32_t zero_default_bytes(uint16_t size) { return std::max<uint32_t>(1, (uint32_t(size) + 7) / 8); }

}  // namespace

// ---------------------------------------------------------------------------
// PGMIO_PCF_FIELD, PGMIO_PCF_EXCEP, PGMIO_PCF_JEDEC

void PGMIO_PCF_FIELD::get_fielddata(FIO_BIN_IFILE& file) {
    // The file holds one more 16-bit value after the start offset. It is read and dropped so that
    // the stream stands behind the whole record when the next read begins.
    uint16_t pad = 0;
    file.read(m_start_col);
    file.read(m_start_row);
    file.read(m_n_cols);
    file.read(m_n_rows);
    file.read(m_mask);
    file.read(m_flags);
    file.read(m_start_offset);
    file.read(pad);
}

// One function serves both directions: each transfer gets the member's address, so it can fill the
// member when reading and take its value when writing. The order of the calls is the order in the
// archive, so moving, adding or resizing a transfer changes the format.
void PGMIO_PCF_FIELD::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_start_col", 506);
    s.transfer_16(&m_start_col);
    s.set_field("m_start_row", 507);
    s.transfer_16(&m_start_row);
    s.set_field("m_n_cols", 508);
    s.transfer_16(&m_n_cols);
    s.set_field("m_n_rows", 509);
    s.transfer_16(&m_n_rows);
    s.set_field("m_mask", 510);
    s.transfer_32(&m_mask);
    s.set_field("m_flags", 511);
    s.transfer_16(&m_flags);
    s.set_field("m_start_offset", 512);
    s.transfer_32(&m_start_offset);
    s.end_object();
}

// The reads must stay in the order of the values in the file. Unlike a data field, this record has
// no trailing value to skip.
void PGMIO_PCF_EXCEP::get_excepdata(FIO_BIN_IFILE& file) {
    file.read(m_col);
    file.read(m_row);
    file.read(m_mask);
    file.read(m_array_addr);
}

void PGMIO_PCF_EXCEP::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_col", 474);
    s.transfer_16(&m_col);
    s.set_field("m_row", 475);
    s.transfer_16(&m_row);
    s.set_field("m_mask", 476);
    s.transfer_32(&m_mask);
    s.set_field("m_array_addr", 477);
    s.transfer_32(&m_array_addr);
    s.end_object();
}

// The flags are transferred as 32 bits here, while those of PGMIO_PCF_FIELD take 16, so the two
// serializers cannot share code despite their similar fields.
void PGMIO_PCF_JEDEC::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_col", 489);
    s.transfer_16(&m_col);
    s.set_field("m_row", 490);
    s.transfer_16(&m_row);
    s.set_field("m_n_cols", 491);
    s.transfer_16(&m_n_cols);
    s.set_field("m_n_rows", 492);
    s.transfer_16(&m_n_rows);
    s.set_field("m_mask", 493);
    s.transfer_32(&m_mask);
    s.set_field("m_flags", 494);
    s.transfer_32(&m_flags);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_PCF_OPTIONS

PGMIO_PCF_OPTIONS::PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, int32_t addr, uint16_t size, bool polarity,
                                     uint8_t mask, uint16_t position)
    : m_option(option), m_addr(addr), m_size(size), m_n_default_data_bits(1), m_mask(mask), m_position(position),
      m_polarity(polarity) {
    // The zero value covers the whole width, so that the archive, which
    // counts (size + 7) / 8 bytes, never reads past it.
    m_default_data = new uint8_t[zero_default_bytes(size)]();
}

// The record takes over default_data without copying it and later frees it with delete[], so the
// caller must pass a new[] array and must not free it. The number of default bits is set to the
// full width, whereas the constructor above sets it to 1.
PGMIO_PCF_OPTIONS::PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, int32_t addr, uint16_t size, bool polarity,
                                     uint8_t* default_data, uint8_t mask, uint16_t position)
    : m_option(option), m_addr(addr), m_size(size), m_default_data(default_data), m_n_default_data_bits(size),
      m_mask(mask), m_position(position), m_polarity(polarity) {}

PGMIO_PCF_OPTIONS::PGMIO_PCF_OPTIONS(const PGMIO_PCF_OPTIONS& other)
    : m_option(other.m_option), m_addr(other.m_addr), m_size(other.m_size),
      m_n_default_data_bits(other.m_n_default_data_bits), m_mask(other.m_mask), m_position(other.m_position),
      m_polarity(other.m_polarity) {
    // For a width of 12 bits the buffer has (12 + 7) / 8 = 2 bytes; for a width of 0 the formula
    // gives 0, and the minimum of one byte applies.
    if (other.m_default_data) {
        // The source holds at least (size + 7) / 8 bytes; a width of 0 still
        // gets one zero byte so that the copy has a value as its source does.
        m_default_data = new uint8_t[zero_default_bytes(m_size)]();
        // The length comes from the source's byte count and not from the allocated size, which can
        // be one byte larger when the width is 0.
        std::memcpy(m_default_data, other.m_default_data, other.default_data_bytes());
    }
}

// The new value is built completely in a local copy before this record changes. If the allocation
// fails, the record keeps its old value.
PGMIO_PCF_OPTIONS& PGMIO_PCF_OPTIONS::operator=(const PGMIO_PCF_OPTIONS& other) {
    if (this == &other) return *this;
    PGMIO_PCF_OPTIONS copy(other);
    std::swap(m_option, copy.m_option);
    std::swap(m_addr, copy.m_addr);
    std::swap(m_size, copy.m_size);
    // After this swap the local copy owns the old buffer and frees it when it goes out of scope.
    std::swap(m_default_data, copy.m_default_data);
    std::swap(m_n_default_data_bits, copy.m_n_default_data_bits);
    std::swap(m_mask, copy.m_mask);
    std::swap(m_position, copy.m_position);
    std::swap(m_polarity, copy.m_polarity);
    return *this;
}

PGMIO_PCF_OPTIONS::~PGMIO_PCF_OPTIONS() { release_array(m_default_data); }

void PGMIO_PCF_OPTIONS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_option", 455);
    s.transfer_count(&m_option);
    s.set_field("m_addr", 456);
    s.transfer_32(&m_addr);
    s.set_field("m_size", 457);
    s.transfer_16(&m_size);
    s.set_field("m_default_data", 458);
    // The byte count follows from the option's width, so m_size has to be transferred before this
    // point; when reading, the width just read decides how many bytes follow.
    const uint32_t n = s.transfer_computed_count(default_data_bytes());
    s.transfer_array(&m_default_data, &pgmio_pdb_u8, n, false, true);
    s.set_field("m_n_default_data_bits", 459);
    s.transfer_32(&m_n_default_data_bits);
    s.set_field("m_mask", 460);
    s.transfer_8(&m_mask);
    s.set_field("m_position", 461);
    s.transfer_16(&m_position);
    s.set_field("m_polarity", 462);
    // The flag is passed by value and the result is stored back, which is how a value read from
    // the archive reaches the member.
    m_polarity = s.transfer_bool(m_polarity);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_PCF_PARAMETERS

uint16_t& PGMIO_PCF_PARAMETERS::word(uint32_t i) {
    // The index is checked before the table look-up, since an index of N_WORDS or more would read
    // past the member pointers. The report must not return, because nothing after it stops the
    // look-up.
    if (i >= N_WORDS) PCF_RECORD_INTERNAL_ERROR("i < N_WORDS");
    return this->*k_parameter_words[i];
}

uint16_t PGMIO_PCF_PARAMETERS::word(uint32_t i) const {
    if (i >= N_WORDS) PCF_RECORD_INTERNAL_ERROR("i < N_WORDS");
    return this->*k_parameter_words[i];
}

void PGMIO_PCF_PARAMETERS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("flags", 328);
    s.transfer_32(&flags);
    // The words are archived in table order, each with the name and number that belong to the same
    // index. Reordering the word list therefore changes which number a word is stored under.
    for (uint32_t i = 0; i < N_WORDS; ++i) {
        s.set_field(k_parameter_names[i], k_first_parameter_word_number + i);
        s.transfer_16(&(this->*k_parameter_words[i]));
    }
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_PCF_FILE_INFO: copies and release

PGMIO_PCF_FILE_INFO::PGMIO_PCF_FILE_INFO(const PGMIO_PCF_FILE_INFO& o)
    : m_n_fields(o.m_n_fields), m_n_sid_values(o.m_n_sid_values), m_n_exceptions(o.m_n_exceptions),
      m_n_jedec_fields(o.m_n_jedec_fields), m_sid_length(o.m_sid_length), m_sequence_length(o.m_sequence_length),
      m_flags(o.m_flags), m_data_position_table_size(o.m_data_position_table_size),
      m_size_of_shift_register(o.m_size_of_shift_register), m_pgmio_ptag_list_map(o.m_pgmio_ptag_list_map),
      m_prog_mode_mask(o.m_prog_mode_mask), m_virtual_prog_mode_mask(o.m_virtual_prog_mode_mask),
      m_kvt_file_mask(o.m_kvt_file_mask), m_1532_compliant(o.m_1532_compliant), m_enable_f2p(o.m_enable_f2p),
      m_cmp_supported(o.m_cmp_supported), m_n_eram_locations(o.m_n_eram_locations),
      m_n_option_bits(o.m_n_option_bits), m_jtag_idcode(o.m_jtag_idcode), m_jtag_idmask(o.m_jtag_idmask),
      m_n_lutram_map(o.m_n_lutram_map), m_n_soc_iocsr_segment_count(o.m_n_soc_iocsr_segment_count) {
    // Every pointer member starts null, so release() can clean up whatever
    // was copied when a later copy fails.
    try {
        // The counts were already copied in the initializer list, so the array copies below can
        // use this record's own counts. Pointers are never shared with the source, since both
        // records free what they hold.
        m_data_fields = clone_list(o.m_data_fields);
        // All silicon-id values lie in one flat array of count times length words; 3 ids of 4
        // words each make 12 elements.
        m_sid_values = clone_array(o.m_sid_values, size_t(m_n_sid_values) * m_sid_length);
        // There is one parameter record for each silicon id, so the id count is also the length of
        // this array.
        m_parameters = clone_array(o.m_parameters, m_n_sid_values);
        m_f2p_constants = clone(o.m_f2p_constants);
        m_spare_row_constants = clone(o.m_spare_row_constants);
        m_jtag_constants = clone(o.m_jtag_constants);
        m_device_constants = clone(o.m_device_constants);
        m_exception_list = clone_list(o.m_exception_list);
        m_jedec_list = clone_list(o.m_jedec_list);
        m_sequence = clone_array(o.m_sequence, m_sequence_length);
        m_options_list = clone_list(o.m_options_list);
        // The table size is signed, so it is tested before the conversion to size_t, where a
        // negative value would turn into a huge count. With a size of zero the table stays null.
        if (m_data_position_table_size > 0)
            m_data_position_table = clone_array(o.m_data_position_table, size_t(m_data_position_table_size) *
                                                                             size_t(m_data_position_table_size));
        m_usercode_list = clone_list(o.m_usercode_list);
        m_galloch_constants = clone_list(o.m_galloch_constants);
        m_cfi_constants = clone_list(o.m_cfi_constants);
        // The count next to an array is the sole record of its length. Each array copy here relies
        // on the source's count matching what was really allocated.
        m_eram_locations = clone_array(o.m_eram_locations, m_n_eram_locations);
        m_asc_info = clone(o.m_asc_info);
        m_redundancy_info = clone(o.m_redundancy_info);
        m_rdl_constants = clone(o.m_rdl_constants);
        m_internal_flash_constant = clone(o.m_internal_flash_constant);
        m_lutram_map_offset = clone_array(o.m_lutram_map_offset, m_n_lutram_map);
        m_soc_iocsr_infos = clone_list(o.m_soc_iocsr_infos);
        m_strict_preservation_info = clone(o.m_strict_preservation_info);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so what has been
        // copied up to now must be released here.
        release();
        throw;
    }
}

// The copy is made first and then exchanged with this record, so a failing copy leaves the record
// untouched. The old contents leave with the local copy, whose destructor releases them.
PGMIO_PCF_FILE_INFO& PGMIO_PCF_FILE_INFO::operator=(const PGMIO_PCF_FILE_INFO& other) {
    if (this == &other) return *this;
    PGMIO_PCF_FILE_INFO copy(other);
    swap(copy);
    return *this;
}

PGMIO_PCF_FILE_INFO::~PGMIO_PCF_FILE_INFO() { release(); }

// Exchanges pointers and counts without copying what they refer to, so it allocates nothing for
// them. A new data member has to be added here as well as to the copy constructor, and to
// release() if it is owned; left out here, it would be lost in an assignment.
void PGMIO_PCF_FILE_INFO::swap(PGMIO_PCF_FILE_INFO& o) noexcept {
    using std::swap;
    swap(m_n_fields, o.m_n_fields);
    swap(m_n_sid_values, o.m_n_sid_values);
    swap(m_n_exceptions, o.m_n_exceptions);
    swap(m_n_jedec_fields, o.m_n_jedec_fields);
    swap(m_sid_length, o.m_sid_length);
    swap(m_sequence_length, o.m_sequence_length);
    swap(m_flags, o.m_flags);
    swap(m_data_fields, o.m_data_fields);
    // The arrays must change hands together with the counts that describe them, otherwise a record
    // would copy or archive the wrong number of elements.
    swap(m_sid_values, o.m_sid_values);
    swap(m_parameters, o.m_parameters);
    swap(m_f2p_constants, o.m_f2p_constants);
    swap(m_spare_row_constants, o.m_spare_row_constants);
    swap(m_jtag_constants, o.m_jtag_constants);
    swap(m_device_constants, o.m_device_constants);
    swap(m_exception_list, o.m_exception_list);
    swap(m_jedec_list, o.m_jedec_list);
    swap(m_sequence, o.m_sequence);
    swap(m_options_list, o.m_options_list);
    swap(m_data_position_table_size, o.m_data_position_table_size);
    swap(m_size_of_shift_register, o.m_size_of_shift_register);
    swap(m_data_position_table, o.m_data_position_table);
    swap(m_pgmio_ptag_list_map, o.m_pgmio_ptag_list_map);
    swap(m_prog_mode_mask, o.m_prog_mode_mask);
    swap(m_virtual_prog_mode_mask, o.m_virtual_prog_mode_mask);
    swap(m_kvt_file_mask, o.m_kvt_file_mask);
    swap(m_1532_compliant, o.m_1532_compliant);
    swap(m_enable_f2p, o.m_enable_f2p);
    swap(m_cmp_supported, o.m_cmp_supported);
    swap(m_usercode_list, o.m_usercode_list);
    swap(m_galloch_constants, o.m_galloch_constants);
    swap(m_cfi_constants, o.m_cfi_constants);
    swap(m_eram_locations, o.m_eram_locations);
    swap(m_n_eram_locations, o.m_n_eram_locations);
    swap(m_n_option_bits, o.m_n_option_bits);
    swap(m_jtag_idcode, o.m_jtag_idcode);
    swap(m_jtag_idmask, o.m_jtag_idmask);
    swap(m_asc_info, o.m_asc_info);
    swap(m_redundancy_info, o.m_redundancy_info);
    swap(m_rdl_constants, o.m_rdl_constants);
    swap(m_internal_flash_constant, o.m_internal_flash_constant);
    swap(m_n_lutram_map, o.m_n_lutram_map);
    swap(m_lutram_map_offset, o.m_lutram_map_offset);
    swap(m_n_soc_iocsr_segment_count, o.m_n_soc_iocsr_segment_count);
    swap(m_soc_iocsr_infos, o.m_soc_iocsr_infos);
    swap(m_strict_preservation_info, o.m_strict_preservation_info);
}

// Releases everything the record owns, in a fixed order, leaving each member
// empty.
void PGMIO_PCF_FILE_INFO::release() {
    // The helpers null each pointer, so a second call finds nothing to free. The counts keep their
    // values, so after this call they no longer describe the arrays; the record is meant to be
    // destroyed next, as in the destructor and in the failed copy.
    release_array(m_data_position_table);
    release_array(m_sid_values);
    release_array(m_parameters);
    release_object(m_f2p_constants);
    release_object(m_jtag_constants);
    release_object(m_device_constants);
    release_object(m_asc_info);
    release_array(m_sequence);
    release_array(m_eram_locations);
    release_array(m_lutram_map_offset);
    release_object(m_redundancy_info);
    release_object(m_rdl_constants);
    release_object(m_spare_row_constants);
    // The lists own their elements, so these calls delete the elements too and not just the
    // vectors.
    release_list(m_data_fields);
    release_list(m_exception_list);
    release_list(m_jedec_list);
    release_list(m_options_list);
    release_list(m_usercode_list);
    release_list(m_galloch_constants);
    release_list(m_cfi_constants);
    release_list(m_soc_iocsr_infos);
    release_object(m_internal_flash_constant);
    release_object(m_strict_preservation_info);
    m_pgmio_ptag_list_map.clear();
}

// ---------------------------------------------------------------------------
// PGMIO_PCF_FILE_INFO: serializer

void PGMIO_PCF_FILE_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    // The same calls read and write the archive, so their order and widths are the format. The
    // counts come early because the arrays further down take their lengths from them.
    s.begin_object(&s_thunk, this);
    s.set_field("m_n_fields", 524);
    s.transfer_16(&m_n_fields);
    s.set_field("m_n_sid_values", 525);
    s.transfer_16(&m_n_sid_values);
    s.set_field("m_n_exceptions", 526);
    s.transfer_16(&m_n_exceptions);
    s.set_field("m_n_jedec_fields", 527);
    s.transfer_16(&m_n_jedec_fields);
    s.set_field("m_sid_length", 528);
    s.transfer_16(&m_sid_length);
    s.set_field("m_sequence_length", 529);
    s.transfer_16(&m_sequence_length);
    s.set_field("m_flags", 530);
    s.transfer_16(&m_flags);
    s.set_field("m_data_fields", 531);
    s.transfer_container_ptr(&m_data_fields, &pgmio_pdb_pcf_field_ptrs);
    s.set_field("m_sid_values", 532);
    {
        // Both factors are 16-bit, so the largest product, 65535 * 65535 = 4294836225, still fits
        // in 32 bits. The casts matter: without them the factors would be promoted to signed int,
        // which such a product overflows.
        const uint32_t n = s.transfer_computed_count(uint32_t(m_n_sid_values) * uint32_t(m_sid_length));
        s.transfer_array(&m_sid_values, &pgmio_pdb_u16, n, false, true);
    }
    s.set_field("m_parameters", 533);
    // The count has already been transferred as field 525 and goes through again in front of the
    // array, marked with PDB_REPEAT. The array call then uses the member as its length.
    s.transfer_short_count(&m_n_sid_values, PDB_REPEAT);
    s.transfer_array(&m_parameters, PGMIO_PCF_PARAMETERS::pdb_thunk(), m_n_sid_values, false, false);
    s.set_field("m_f2p_constants", 534);
    s.transfer_record_ptr(&m_f2p_constants, PGMIO_F2P_CONSTANTS::pdb_thunk());
    s.set_field("m_spare_row_constants", 535);
    s.transfer_record_ptr(&m_spare_row_constants, PGMIO_SPARE_ROW_CONSTANTS::pdb_thunk());
    s.set_field("m_jtag_constants", 536);
    s.transfer_record_ptr(&m_jtag_constants, PGMIO_JTAG_CONSTANTS::pdb_thunk());
    s.set_field("m_device_constants", 537);
    s.transfer_record_ptr(&m_device_constants, PGMIO_DEVICE_CONSTANTS::pdb_thunk());
    s.set_field("m_exception_list", 538);
    s.transfer_container_ptr(&m_exception_list, &pgmio_pdb_pcf_excep_ptrs);
    s.set_field("m_jedec_list", 539);
    s.transfer_container_ptr(&m_jedec_list, &pgmio_pdb_pcf_jedec_ptrs);
    s.set_field("m_sequence", 540);
    // The length was transferred before as field 529, so this second transfer carries the repeat
    // mark like the one for the parameters.
    s.transfer_short_count(&m_sequence_length, PDB_REPEAT);
    s.transfer_array(&m_sequence, &pgmio_pdb_u16, m_sequence_length, false, true);
    s.set_field("m_options_list", 541);
    s.transfer_container_ptr(&m_options_list, &pgmio_pdb_pcf_options_ptrs);
    s.set_field("m_data_position_table_size", 542);
    s.transfer_32(&m_data_position_table_size);
    s.set_field("m_size_of_shift_register", 543);
    s.transfer_32(&m_size_of_shift_register);
    s.set_field("m_data_position_table", 544);
    {
        // N squared in 64 bits: a negative side, or a table that could not
        // fit in what is left of the archive, is refused before anything is
        // allocated.
        if (m_data_position_table_size < 0) {
            // When reading, a negative side is a fault of the archive and goes to its own failure
            // report first. When writing, it means that the record in memory is broken.
            if (s.is_reading()) s.fail("m_data_position_table_size >= 0");
            pdb_internal_error("m_data_position_table_size >= 0");
        }
        const uint64_t side = uint64_t(m_data_position_table_size);
        // The side is at most 2147483647, and its square stays below 2 to the 63rd, so this
        // product cannot overflow.
        const uint64_t cells = side * side;
        if (s.is_reading()) s.check_count(cells, sizeof(int32_t));
        // The limit is applied to the 64-bit value before it is narrowed for the transfer. A side
        // of 65536, for example, has 4294967296 cells, which cut to 32 bits would read as 0.
        if (cells >= PDB_MAX_COLLECTION_SIZE) pdb_internal_error("size < PDB_MAX_COLLECTION_SIZE");
        const uint32_t n = s.transfer_computed_count(uint32_t(cells));
        s.transfer_array(&m_data_position_table, &pgmio_pdb_i32, n, false, true);
    }
    s.set_field("m_pgmio_ptag_list_map", 545);
    // The map is a member held by value, so it is passed directly and not by way of a pointer.
    s.transfer_map(m_pgmio_ptag_list_map);
    s.set_field("m_prog_mode_mask", 546);
    s.transfer_32(&m_prog_mode_mask);
    s.set_field("m_virtual_prog_mode_mask", 547);
    s.transfer_32(&m_virtual_prog_mode_mask);
    s.set_field("m_kvt_file_mask", 548);
    s.transfer_64(&m_kvt_file_mask);
    s.set_field("m_1532_compliant", 549);
    m_1532_compliant = s.transfer_bool(m_1532_compliant);
    s.set_field("m_enable_f2p", 550);
    m_enable_f2p = s.transfer_bool(m_enable_f2p);
    s.set_field("m_cmp_supported", 551);
    m_cmp_supported = s.transfer_bool(m_cmp_supported);
    s.set_field("m_usercode_list", 552);
    s.transfer_container_ptr(&m_usercode_list, &pgmio_pdb_usercode_info_ptrs);
    s.set_field("m_galloch_constants", 553);
    s.transfer_container_ptr(&m_galloch_constants, &pgmio_pdb_galloch_constants_ptrs);
    s.set_field("m_cfi_constants", 554);
    s.transfer_container_ptr(&m_cfi_constants, &pgmio_pdb_cfi_constants_ptrs);
    s.set_field("m_eram_locations", 555);
    // Here the count goes first with the array, and its own field follows as number 556. That is
    // the reverse of the other counted arrays, so the repeat mark is on the later transfer.
    s.transfer_short_count(&m_n_eram_locations);
    s.transfer_array(&m_eram_locations, PGMIO_ERAM_LOCATIONS::pdb_thunk(), m_n_eram_locations, false, false);
    s.set_field("m_n_eram_locations", 556);
    s.transfer_16(&m_n_eram_locations, PDB_REPEAT);
    s.set_field("m_n_option_bits", 557);
    s.transfer_32(&m_n_option_bits);
    s.set_field("m_jtag_idcode", 558);
    s.transfer_32(&m_jtag_idcode);
    s.set_field("m_jtag_idmask", 559);
    s.transfer_32(&m_jtag_idmask);
    s.set_field("m_asc_info", 560);
    s.transfer_record_ptr(&m_asc_info, PGMIO_ASC_INFO::pdb_thunk());
    s.set_field("m_redundancy_info", 561);
    s.transfer_record_ptr(&m_redundancy_info, PGMIO_ARM_REDUNDANCY::pdb_thunk());
    s.set_field("m_rdl_constants", 562);
    s.transfer_record_ptr(&m_rdl_constants, PGMIO_RENDLE_CONSTANTS::pdb_thunk());
    s.set_field("m_internal_flash_constant", 563);
    s.transfer_record_ptr(&m_internal_flash_constant, PGMIO_INTERNAL_FLASH_CONSTANTS::pdb_thunk());
    s.set_field("m_n_lutram_map", 564);
    // The count has to come before the offsets in the next field, which are sized by it.
    s.transfer_16(&m_n_lutram_map);
    s.set_field("m_lutram_map_offset", 565);
    s.transfer_short_count(&m_n_lutram_map, PDB_REPEAT);
    s.transfer_array(&m_lutram_map_offset, &pgmio_pdb_i32, m_n_lutram_map, false, true);
    s.set_field("m_n_soc_iocsr_segment_count", 566);
    s.transfer_16(&m_n_soc_iocsr_segment_count);
    s.set_field("m_soc_iocsr_infos", 567);
    s.transfer_container_ptr(&m_soc_iocsr_infos, &pgmio_pdb_soc_iocsr_info_ptrs);
    s.set_field("m_strict_preservation_info", 568);
    s.transfer_object_ptr(&m_strict_preservation_info, PGMIO_PRESERVATION_INFO::pdb_thunk());
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_PCF_FILE_INFO: setters

void PGMIO_PCF_FILE_INFO::set_pcf_field_list(PGMIO_PCF_FIELD_LIST* list) { take_over_list(m_data_fields, list); }
// The record takes over the list and its elements, so the caller must not delete them afterwards.
// The separate count m_n_exceptions is not changed by this call.
void PGMIO_PCF_FILE_INFO::set_pcf_excep_list(PGMIO_PCF_EXCEP_LIST* list) { take_over_list(m_exception_list, list); }
// Ownership passes to the record in the same way, and m_n_jedec_fields is left as it is.
void PGMIO_PCF_FILE_INFO::set_pcf_jedec_list(PGMIO_PCF_JEDEC_LIST* list) { take_over_list(m_jedec_list, list); }
// Null is accepted and leaves the record without options; get_size_of_option_register() then
// yields 0.
void PGMIO_PCF_FILE_INFO::set_options_list(PGMIO_PCF_OPTIONS_LIST* list) { take_over_list(m_options_list, list); }
// The array is taken over and must come from new[]. It needs one element for each silicon id,
// because copying and archiving both go by m_n_sid_values.
void PGMIO_PCF_FILE_INFO::set_parameters(PGMIO_PCF_PARAMETERS* parameters) {
    take_over_array(m_parameters, parameters);
}
// The array is taken over, must come from new[] and must hold m_sequence_length words, which this
// call does not set.
void PGMIO_PCF_FILE_INFO::set_sequence(uint16_t* sequence) { take_over_array(m_sequence, sequence); }
// The array is taken over and must hold m_n_sid_values times m_sid_length words, the number that
// the copy constructor and the serializer work with.
void PGMIO_PCF_FILE_INFO::set_sid_values(uint16_t* sid_values) { take_over_array(m_sid_values, sid_values); }
void PGMIO_PCF_FILE_INFO::set_redundancy_info(PGMIO_ARM_REDUNDANCY* info) { take_over(m_redundancy_info, info); }
void PGMIO_PCF_FILE_INFO::set_preservation_info(PGMIO_PRESERVATION_INFO* info) {
    take_over(m_strict_preservation_info, info);
}

// Takes ownership, but just once: if constants are already attached, the call is reported as an
// error and does not replace them.
void PGMIO_PCF_FILE_INFO::set_internal_flash_constants(PGMIO_INTERNAL_FLASH_CONSTANTS* constants) {
    if (m_internal_flash_constant != nullptr) PCF_INTERNAL_ERROR("m_internal_flash_constant == NULL");
    m_internal_flash_constant = constants;
}

// Unlike the device, JTAG and ASC setters further down, this one keeps the caller's object itself,
// so the caller must give it up.
void PGMIO_PCF_FILE_INFO::set_spare_row_constants(PGMIO_SPARE_ROW_CONSTANTS* constants) {
    if (constants == nullptr) PCF_INTERNAL_ERROR("spare_row_constants != NULL");
    take_over(m_spare_row_constants, constants);
}

// The keys must be in lower case, because get_ptag_list() lowers the requested name before it
// searches; a key with capitals would not be found. The map is taken by value, so a caller can
// move its own in.
void PGMIO_PCF_FILE_INFO::set_ptag_list(PGMIO_PTAG_LIST_MAP map) { m_pgmio_ptag_list_map = std::move(map); }

// Copies an n by n table, stored row after row. A null source gives a table of zeros, and n = 0
// removes the table, after which get_data_position() answers -100.
void PGMIO_PCF_FILE_INFO::set_data_position_table(const int32_t* values, int32_t n) {
    if (n < 0) PCF_INTERNAL_ERROR("n >= 0");
    int32_t* table = nullptr;
    if (n > 0) {
        // Both factors are widened first so that the product is not computed in 32 bits; n = 50000
        // already needs 2500000000 cells, more than int32_t can hold.
        const size_t cells = size_t(n) * size_t(n);
        table = new int32_t[cells]();
        if (values) std::memcpy(table, values, cells * sizeof(int32_t));
    }
    // The old table is freed after the new one is filled, so values may point into the old table
    // and a failed allocation leaves the record as it was.
    delete[] m_data_position_table;
    m_data_position_table = table;
    m_data_position_table_size = n;
}

// Stores a copy, so the caller keeps its own object and stays responsible for it.
void PGMIO_PCF_FILE_INFO::set_device_constants(PGMIO_DEVICE_CONSTANTS* constants) {
    if (constants == nullptr) PCF_INTERNAL_ERROR("device_constants != NULL");
    // Copying before deleting also covers a caller that passes the very object this record holds.
    PGMIO_DEVICE_CONSTANTS* copy = new PGMIO_DEVICE_CONSTANTS(*constants);
    delete m_device_constants;
    m_device_constants = copy;
}

void PGMIO_PCF_FILE_INFO::set_jtag_constants(PGMIO_JTAG_CONSTANTS* constants) {
    if (constants == nullptr) PCF_INTERNAL_ERROR("jtag_constants != NULL");
    // The copy is built from these five values through the ordinary constructor, so a member added
    // to PGMIO_JTAG_CONSTANTS has to be passed on here too.
    PGMIO_JTAG_CONSTANTS* copy =
        new PGMIO_JTAG_CONSTANTS(constants->m_jtag_user_code_bytes, constants->m_dr_length,
                                 constants->m_condone_index, constants->m_instr_set, constants->m_nstatus_index);
    delete m_jtag_constants;
    m_jtag_constants = copy;
}

// Builds a new record from the caller's values and then fills its two bit tables one element at a
// time. The caller keeps its own object.
void PGMIO_PCF_FILE_INFO::set_f2p_constants(PGMIO_F2P_CONSTANTS* constants) {
    if (constants == nullptr) PCF_INTERNAL_ERROR("f2p_constants != NULL");
    // The name field holds at most 15 characters and a terminator; one read
    // from an archive is terminated in memory, this copy makes sure of it.
    char cfg[sizeof constants->m_default_cfg_dev + 1] = {};
    // The buffer is one byte longer than the name field and starts out zeroed, so its last byte
    // ends the string even if the field is completely full.
    std::memcpy(cfg, constants->m_default_cfg_dev, sizeof constants->m_default_cfg_dev);
    auto copy = std::make_unique<PGMIO_F2P_CONSTANTS>(
        constants->m_frame_bits, constants->m_device_id, constants->m_embedded_device_id,
        constants->m_parallel_frame_size, cfg, constants->m_n_frames, constants->m_cram_size,
        constants->m_cb_data_width);
    // Each table is indexed up to the data width and is copied when both sides have one. If the
    // source has none, the copy keeps what its constructor set up.
    for (uint32_t i = 0; i < constants->m_cb_data_width; ++i) {
        if (constants->m_parallel_padding_bits && copy->m_parallel_padding_bits)
            copy->m_parallel_padding_bits[i] = constants->m_parallel_padding_bits[i];
        if (constants->m_ustrel_cff_bits && copy->m_ustrel_cff_bits)
            copy->m_ustrel_cff_bits[i] = constants->m_ustrel_cff_bits[i];
    }
    // The unique_ptr held the copy until now, so a failure while it was being built would neither
    // leak it nor disturb the old constants.
    delete m_f2p_constants;
    m_f2p_constants = copy.release();
}

void PGMIO_PCF_FILE_INFO::set_rendle_constants(PGMIO_RENDLE_CONSTANTS* constants) {
    if (constants == nullptr) PCF_INTERNAL_ERROR("rdl_data != NULL");
    PGMIO_RENDLE_CONSTANTS* copy = new PGMIO_RENDLE_CONSTANTS(*constants);
    delete m_rdl_constants;
    m_rdl_constants = copy;
}

void PGMIO_PCF_FILE_INFO::set_asc_info(PGMIO_ASC_INFO* info) {
    // Null is refused, so this setter cannot be used to remove the information once it is
    // attached.
    if (info == nullptr) PCF_INTERNAL_ERROR("asc_info != NULL");
    PGMIO_ASC_INFO* copy = new PGMIO_ASC_INFO(*info);
    delete m_asc_info;
    m_asc_info = copy;
}

void PGMIO_PCF_FILE_INFO::set_cfi_constants(PGMIO_CFI_CONSTANTS_LIST* list) {
    if (list == nullptr) PCF_INTERNAL_ERROR("cfi_constants_list != NULL");
    // The clone is complete before the old list goes, so the caller may even pass the list that
    // this record already holds.
    PGMIO_CFI_CONSTANTS_LIST* copy = clone_list(list);
    release_list(m_cfi_constants);
    m_cfi_constants = copy;
}

// The order of the list is kept, and it matters: the flash block queries work with its first
// element, which must not be null.
void PGMIO_PCF_FILE_INFO::set_galloch_constants(PGMIO_GALLOCH_CONSTANTS_LIST* list) {
    if (list == nullptr) PCF_INTERNAL_ERROR("galloch_constants_list != NULL");
    PGMIO_GALLOCH_CONSTANTS_LIST* copy = clone_list(list);
    release_list(m_galloch_constants);
    m_galloch_constants = copy;
}

void PGMIO_PCF_FILE_INFO::set_usercode_list(PGMIO_USERCODE_LIST* list) {
    if (list == nullptr) PCF_INTERNAL_ERROR("usercode != NULL");
    PGMIO_USERCODE_LIST* copy = clone_list(list);
    release_list(m_usercode_list);
    m_usercode_list = copy;
}

// The array's length is not an argument but the member m_n_eram_locations, which must be set
// before this call. The caller's array must have at least that many elements.
void PGMIO_PCF_FILE_INFO::set_eram_locations(const PGMIO_ERAM_LOCATIONS* locations) {
    if (m_n_eram_locations == 0) PCF_INTERNAL_ERROR("m_n_eram_locations > 0");
    if (locations == nullptr) PCF_INTERNAL_ERROR("eram_locations != NULL");
    PGMIO_ERAM_LOCATIONS* copy = clone_array(locations, m_n_eram_locations);
    delete[] m_eram_locations;
    m_eram_locations = copy;
}

// The count is passed in and stored together with the array, so the two cannot drift apart. The
// offsets are copied and remain the caller's.
void PGMIO_PCF_FILE_INFO::set_lutram_map_offset(uint16_t n, const int32_t* offsets) {
    if (n == 0) PCF_INTERNAL_ERROR("m_n_lutram_map > 0");
    if (offsets == nullptr) PCF_INTERNAL_ERROR("offsets != NULL");
    int32_t* copy = clone_array(offsets, n);
    delete[] m_lutram_map_offset;
    m_lutram_map_offset = copy;
    m_n_lutram_map = n;
}

// ranges holds two values for each segment, 2 * n in all: segment 0 uses elements 0 and 1, segment
// 1 uses elements 2 and 3. continuity holds n flags, or is null, which counts as false for each
// segment.
void PGMIO_PCF_FILE_INFO::set_soc_iocsr_infos(uint16_t n, const uint32_t* ranges, const bool* continuity) {
    if (n == 0) PCF_INTERNAL_ERROR("size > 0");
    if (ranges == nullptr) PCF_INTERNAL_ERROR("info != NULL");
    auto list = std::make_unique<PGMIO_SOC_IOCSR_LIST>();
    list->reserve(n);
    try {
        for (uint32_t i = 0; i < n; ++i)
            pgmio_push_back_owned(*list, std::make_unique<PGMIO_SOC_IOCSR_INFO>(ranges[2 * i], ranges[2 * i + 1],
                                                                                continuity && continuity[i]));
    } catch (...) {
        // The list is held by a unique_ptr that knows nothing of the elements, so those already
        // added are deleted by hand.
        for (auto* e : *list) delete e;
        throw;
    }
    // The old list is replaced once the new one is complete, and the segment count is set along
    // with it, so list and count agree even after a failure above.
    release_list(m_soc_iocsr_infos);
    m_soc_iocsr_infos = list.release();
    m_n_soc_iocsr_segment_count = n;
}

// ---------------------------------------------------------------------------
// PGMIO_PCF_FILE_INFO: queries

namespace {

// The first data field of a record; a record without any raises the range
// error of the standard containers.
const PGMIO_PCF_FIELD& first_data_field(const PGMIO_PCF_FIELD_LIST* fields) {
    // A missing list and an empty one are treated alike and throw std::out_of_range, which callers
    // can catch. A null first element is reported as an internal error instead.
    if (!fields || fields->empty()) throw std::out_of_range("invalid vector subscript");
    const PGMIO_PCF_FIELD* field = fields->front();
    if (!field) PCF_INTERNAL_ERROR("(*m_data_fields)[0] != NULL");
    return *field;
}

// The first configuration-flash constants, which the block queries use.
const PGMIO_GALLOCH_CONSTANTS& first_galloch(const PGMIO_GALLOCH_CONSTANTS_LIST* list) {
    // A null first element is refused as well, because the function returns a reference to it.
    if (!list || list->empty() || !list->front())
        PCF_INTERNAL_ERROR("m_galloch_constants != NULL && !m_galloch_constants->empty()");
    return *list->front();
}

// Block start addresses of configuration-flash constants, as a count that
// is never negative and never reaches past a missing table.
uint32_t galloch_block_count(const PGMIO_GALLOCH_CONSTANTS& g) {
    // The count is signed in the record, so zero or less becomes 0 before the conversion to
    // unsigned. With 0 the callers' loops and searches do not touch the table, which may be null.
    return (g.m_n_blocks > 0 && g.m_block_address) ? uint32_t(g.m_n_blocks) : 0;
}

}  // namespace

// The row and column fields of the first data field serve as the upper and lower 16 bits of one
// number and are not multiplied. Rows 0x0012 and columns 0x3456 give 0x00123456, or 1193046.
uint32_t PGMIO_PCF_FILE_INFO::get_device_bit_count() const {
    const PGMIO_PCF_FIELD& field = first_data_field(m_data_fields);
    return (uint32_t(field.m_n_rows) << 16) | field.m_n_cols;
}

// The argument serves just to select this overload and has no effect on the result. When the
// field's flags equal 0x1000 exactly, the number lands in the upper 32 bits, so a value of 1
// becomes 4294967296.
uint64_t PGMIO_PCF_FILE_INFO::get_device_bit_count(bool /*flag*/) const {
    const PGMIO_PCF_FIELD& field = first_data_field(m_data_fields);
    const uint32_t v = (uint32_t(field.m_n_rows) << 16) | field.m_n_cols;
    // Widening v with its sign and shifting by 32 leaves exactly v in the
    // upper half.
    return field.m_flags == 0x1000 ? uint64_t(v) << 32 : uint64_t(v);
}

uint32_t PGMIO_PCF_FILE_INFO::get_size_of_option_register() const {
    uint32_t size_of_option_register = 0;
    if (m_options_list)
        for (const PGMIO_PCF_OPTIONS* option : *m_options_list)
            if (option) size_of_option_register += option->m_size;
    // The widths must add up to whole bytes. Widths of 3 and 5 bits give 8 and pass, while 3 and 4
    // give 7 and are reported. No options at all give 0, which passes.
    if ((size_of_option_register % 8) != 0) PCF_INTERNAL_ERROR("(size_of_option_register % 8) == 0");
    return size_of_option_register;
}

// Picks the name in three steps: the device database's entry, else the default in the F2P
// constants, and then a family rule that can replace either one depending on the scheme. The
// caller's string is written at the very end, so it is unchanged if a check fails.
void PGMIO_PCF_FILE_INFO::get_default_cfg_dev(DEV_FAMILY_ENUM family, PGMIO_CONFIG_SCHEME scheme,
                                              std::string* name) const {
    if (name == nullptr) PCF_INTERNAL_ERROR("name != NULL");
    // The manager is a local object that the look-up below goes through, so it stays alive for the
    // whole function.
    ZODAVO_DEV_INFO_MANAGER manager(false, 0);
    // The manager hands out a record of its own; this function releases it.
    const std::unique_ptr<const ZODAVO_DEV_INFO> info(manager.get_db_by_family(family));
    if (info == nullptr) PCF_INTERNAL_ERROR("info != NULL");

    std::string result;
    if (!info->cfg_dev.empty()) {
        if (info->cfg_dev.size() > 16) PCF_INTERNAL_ERROR("info->cfg_dev.size() <= 16");
        result = info->cfg_dev;
    } else if (m_f2p_constants) {
        // The length is bounded by the size of the field, so a name that fills it without a
        // terminator is not read past its end.
        const char* cfg = m_f2p_constants->m_default_cfg_dev;
        result.assign(cfg, strnlen(cfg, sizeof m_f2p_constants->m_default_cfg_dev));
    }

    // For the families listed, the name found above survives with the plain active-serial scheme;
    // other schemes replace it even if the database had an entry.
    switch (family) {
        case DEV_FAMILY_DUNMIREL:
        case DEV_FAMILY_ORMANDIIGZ:
        case DEV_FAMILY_MAZRIN:
        case DEV_FAMILY_FENNICK:
        case DEV_FAMILY_DRAVONIIGX:
        case DEV_FAMILY_DRAVONIIGXLITE:
        case DEV_FAMILY_DRUVAN:
        case DEV_FAMILY_LNQ:
        case DEV_FAMILY_OSPEL:
            // This group makes no exception for the X4 scheme, so active serial X4 also yields
            // LCV16 here, unlike in the next group.
            if (scheme != PGMIO_CS_ACTIVE_SERIAL) result = "LCV16";
            break;
        case DEV_FAMILY_ORMANDV:
        case DEV_FAMILY_ORMANDVGZ:
        case DEV_FAMILY_WENDRALV:
        case DEV_FAMILY_DRAVONV:
            // There are three outcomes in this group: X4 gives LCVQ256, plain active serial keeps
            // the name found above, and any other scheme gives LCV16.
            if (scheme == PGMIO_CS_ACTIVE_SERIAL_X4)
                result = "LCVQ256";
            else if (scheme != PGMIO_CS_ACTIVE_SERIAL)
                result = "LCV16";
            break;
        case DEV_FAMILY_RILK:
        case DEV_FAMILY_WENDRAL10LP:
        case DEV_FAMILY_WENDRALII:
        case DEV_FAMILY_WENDRALIVE:
        case DEV_FAMILY_VINTRY:
            if (scheme != PGMIO_CS_ACTIVE_SERIAL) result = "LCV4";
            break;
        // Other families keep the name found above, which is empty when neither the database nor
        // the F2P constants supplied one.
        default:
            break;
    }
    *name = std::move(result);
}

// The name is taken by value so that it can be lowered in place without touching the caller's
// string. An unknown name is not an error and gives an empty list.
PGMIO_PTAG_LIST PGMIO_PCF_FILE_INFO::get_ptag_list(std::string kind) const {
    stl_tolower(kind);
    auto it = m_pgmio_ptag_list_map.find(kind);
    return it == m_pgmio_ptag_list_map.end() ? PGMIO_PTAG_LIST() : it->second;
}

// Each entry's m_index is an upper bound that is itself excluded, and the first entry above the
// index wins, so the list must be in ascending order. With bounds 10 and 20, index 9 takes the
// first mask, index 10 the second, and index 20 is reported as invalid.
uint32_t PGMIO_PCF_FILE_INFO::get_gia_mask(uint32_t index) const {
    if (m_device_constants && m_device_constants->m_gia_mask_list)
        for (const PGMIO_GIA_MASK& mask : *m_device_constants->m_gia_mask_list)
            if (mask.m_index > index) return mask.m_gia_mask;
    // There is no value to return here, so the function relies on the report not returning.
    PCF_INTERNAL_ERROR("invalid gia mask");
}

// Compares just the first of an entry's silicon ids. The result points into this record's own
// list, so it becomes invalid when the list is replaced or the record destroyed.
const PGMIO_CFI_CONSTANTS* PGMIO_PCF_FILE_INFO::get_cfi_constants(uint32_t siid) const {
    if (m_cfi_constants) {
        for (const PGMIO_CFI_CONSTANTS* c : *m_cfi_constants) {
            if (!c) continue;
            // With 0xFFFFFFFF the test succeeds at once, so the first element that is not null is
            // returned whatever its id.
            if (siid == 0xFFFFFFFF || c->m_siid[0] == siid) return c;
            // 0xFFFFFFFF selects the first element only.
        }
    }
    PCF_INTERNAL_ERROR("Invalid Silicon ID");
}

// Works like the CFI look-up, but ids are 16 bits wide here, so the value that selects the first
// usable element is 0xFFFF.
const PGMIO_GALLOCH_CONSTANTS* PGMIO_PCF_FILE_INFO::get_galloch_constants(uint16_t siid) const {
    if (m_galloch_constants) {
        for (const PGMIO_GALLOCH_CONSTANTS* g : *m_galloch_constants) {
            if (!g) continue;
            if (siid == 0xFFFF || g->m_siid == siid) return g;
        }
    }
    PCF_INTERNAL_ERROR("Invalid Silicon ID");
}

bool PGMIO_PCF_FILE_INFO::check_for_flash_boundry(DEV_FAMILY_ENUM family, uint32_t address) const {
    // The low 13 bits must be zero, which means multiples of 8192: 0x4000 is a boundary and 0x4100
    // is not.
    if (family == DEV_FAMILY_KOVAR_CFI) return (address & 0x1FFF) == 0;
    if (family != DEV_FAMILY_GALLOCH) return false;
    // The constants are fetched after the family tests, so a record without them raises no error
    // for other families.
    const PGMIO_GALLOCH_CONSTANTS& g = first_galloch(m_galloch_constants);
    const uint32_t n = galloch_block_count(g);
    // The address must equal a table entry exactly as stored. The queries below double the entries
    // before comparing, so their addresses are on a different scale. An empty table gives false.
    return std::find(g.m_block_address, g.m_block_address + n, address) != g.m_block_address + n;
}

// Returns the first doubled block start above the address, so the table must be in ascending order
// for that to be the nearest one. With entries 0x1000 and 0x2000, address 0x2000 gives 0x4000.
uint32_t PGMIO_PCF_FILE_INFO::get_next_physical_flash_block(uint32_t address) const {
    const PGMIO_GALLOCH_CONSTANTS& g = first_galloch(m_galloch_constants);
    const uint32_t n = galloch_block_count(g);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t doubled = g.m_block_address[i] * 2u;
        if (doubled > address) return doubled;
    }
    // At or beyond the last block start there is no next block, and the following address is
    // returned instead; with the same entries, 0x4000 gives 0x4001.
    return address + 1;
}

// Computes a size or address from the first flash constants in one of two ways, depending on
// whether end is given; 0xFFFFFFFF stands for no end. The flag matters just when no end is given.
uint32_t PGMIO_PCF_FILE_INFO::get_local_upd_page1_top_addr(bool flag, uint32_t start, uint32_t end) const {
    const PGMIO_GALLOCH_CONSTANTS& g = first_galloch(m_galloch_constants);
    const uint32_t option_bits = g.m_option_bits_addr;
    const uint32_t top = g.m_top_address;
    uint32_t value;
    if (end != 0xFFFFFFFF) {
        // Take start 100, top 499 and option bits at 200. An end of 150 lies below them and gives
        // 150 + 400 + 1 = 551; an end of 300 gives 300 - 100 + 1 = 201.
        value = end < option_bits ? end + (top - start + 1) + 1 : end - start + 1;
    } else {
        // Without an end, the base value is the whole span from start to top, both included: 499 -
        // 100 + 1 = 400.
        value = top - start + 1;
        if (!flag) {
            // The last block that starts at or below the option bits: the
            // entry before the first one above them, or the last entry when
            // none lies above; nothing when already the first lies above.
            const uint32_t n = galloch_block_count(g);
            // With block entries 0, 50 and 120, the doubled starts are 0, 100 and 240. For option
            // bits at 200 the loop stops at i = 2, and entry 1 adds 100, turning 400 into 500.
            uint32_t i = 0;
            while (i < n && g.m_block_address[i] * 2u <= option_bits) ++i;
            if (i > 0) value += g.m_block_address[i - 1] * 2u;
        }
    }
    // The value is reduced modulo 536870912 first and then rounded down to a multiple of 10, so
    // 551 becomes 550 and 201 becomes 200.
    return (value % (uint32_t(1) << 29)) / 10 * 10;
}

int32_t PGMIO_PCF_FILE_INFO::get_data_position(int32_t row, int32_t column) const {
    // A missing table is an expected state with its own answer, -100, and the position is then not
    // checked at all.
    if (m_data_position_table == nullptr) return -100;
    const int32_t n = m_data_position_table_size;
    // Rows and columns count from 1 up to and including the table's side, so 0 is as invalid as n
    // + 1.
    if (row < 1 || row > n || column < 1 || column > n)
        PCF_INTERNAL_ERROR(
            "row >= 1 && row <= m_data_position_table_size && column >= 1 && column <= m_data_position_table_size");
    // The cells lie row after row: with a side of 4, row 2 and column 3 give index 1 * 4 + 2 = 6.
    // The row is widened to 64 bits so that the product cannot overflow for a large side.
    return m_data_position_table[(int64_t(row) - 1) * n + (column - 1)];
}

#undef PCF_INTERNAL_ERROR
#undef PCF_RECORD_INTERNAL_ERROR
