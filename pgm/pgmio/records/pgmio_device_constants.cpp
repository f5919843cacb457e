// Device-constant records of the device database (pgmio_device_constants_export.h):
// constructors, deep copies, destructors, accessors and the serializers that
// write and read each record in its archive form.
//
// The serializers are the archive format: every record transfers its fields
// in table order under fixed names and numbers; the same code reads and
// writes. On reading, values that would break the records' invariants (a
// negative block count, more than four spare rows) are refused as damaged
// archives, and fixed text fields get their terminator.
//
// Called by the persistence framework (through the registrations in
// vellum__pdb.cpp), the programming-control records and their setters, the
// device-database builder and the frame builder.
#include "pgmio_device_constants_export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pdb_builtins.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_constants_error_source[] = "pgm/pgmio/pgmio_device_constants";

// A macro rather than a function so that __LINE__ gives the line of the failed check, not the line
// of a shared helper. The do/while wrapper makes each use a single statement that takes a
// semicolon and fits in an unbraced if. The text is passed separately from the condition, so
// rewording one does not change the other.
#define DC_REQUIRE(condition, text)                                                                     \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_constants_error_source, __LINE__); \
    } while (0)

namespace {

// A new[] copy of n entries, or null when there is nothing to copy.
template <class T>
T* copy_table(const T* source, uint64_t n) {
    // A zero count gives null even when source is not null, and delete[] accepts null, so the
    // owners' destructors need no special case. A caller cannot tell a missing table from an empty
    // one after copying. The memcpy needs T to be trivially copyable; the tables copied here hold
    // uint32_t or uint8_t.
    if (!source || n == 0) return nullptr;
    T* copy = new T[n];
    std::memcpy(copy, source, n * sizeof(T));
    return copy;
}

// A new[] table of n zero entries.
uint32_t* zero_table(uint32_t n) { return new uint32_t[n](); }

// Copies at most dest_size - 1 characters, so the result always ends with a terminator; dest_size
// must be at least 1. With a 64-byte field, a 70-character source keeps its first 63 characters
// and byte 63 stays zero.
void copy_name(char* dest, size_t dest_size, const char* source) {
    // Clearing the whole field first supplies the terminator and leaves no old bytes behind a
    // shorter name. That matters because the serializers transfer the field whole, including the
    // bytes after the name. A null source leaves an empty name.
    std::memset(dest, 0, dest_size);
    if (!source) return;
    const size_t n = ::strnlen(source, dest_size - 1);
    std::memcpy(dest, source, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// PGMIO_ASC_INFO

void PGMIO_ASC_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    // The pattern of all the serializers here: begin_object opens the record with its type's
    // s_thunk, each set_field labels the transfer that follows it, and end_object closes the
    // record. Scalars are passed by address so that one call can either write the member or fill
    // it, which means the transfer's width has to match the member's type.
    s.begin_object(&s_thunk, this);
    s.set_field("m_asc_info", 28);
    s.transfer_32(&m_asc_info);
    s.set_field("m_page_size", 29);
    s.transfer_16(&m_page_size);
    s.set_field("m_sector_size", 30);
    s.transfer_16(&m_sector_size);
    s.set_field("m_siid", 31);
    s.transfer_8(&m_siid);
    s.set_field("m_protection", 32);
    s.transfer_8(&m_protection);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_SPARE_ROW_CONSTANTS

PGMIO_SPARE_ROW_CONSTANTS::PGMIO_SPARE_ROW_CONSTANTS(uint8_t count, const uint16_t* rows, uint16_t spare_row_size)
    : m_spare_row_size(spare_row_size) {
    // Null rows are accepted only together with a count of 0, which leaves the list empty. The
    // rows are copied, so the caller keeps its array.
    DC_REQUIRE(rows != nullptr || count == 0, "rows != NULL");
    if (count) m_spare_rows.assign(rows, rows + count);
}

// The size is copied, not reset, so the moved-from record keeps its m_spare_row_size but has no
// rows.
PGMIO_SPARE_ROW_CONSTANTS::PGMIO_SPARE_ROW_CONSTANTS(PGMIO_SPARE_ROW_CONSTANTS&& other) noexcept
    : m_spare_rows(std::move(other.m_spare_rows)), m_spare_row_size(other.m_spare_row_size) {
    // The standard leaves a moved-from vector valid but with unspecified content; clear makes the
    // source reliably empty.
    other.m_spare_rows.clear();
}

PGMIO_SPARE_ROW_CONSTANTS& PGMIO_SPARE_ROW_CONSTANTS::operator=(PGMIO_SPARE_ROW_CONSTANTS&& other) noexcept {
    // Without this test a self-move would run the clear below on the record's own rows and lose
    // them.
    if (this != &other) {
        m_spare_rows = std::move(other.m_spare_rows);
        other.m_spare_rows.clear();
        m_spare_row_size = other.m_spare_row_size;
    }
    return *this;
}

PGMIO_SPARE_ROW_CONSTANTS::~PGMIO_SPARE_ROW_CONSTANTS() = default;

void PGMIO_SPARE_ROW_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_spare_rows", 44);
    // The collection is handed over as a whole, so the record has no separate field for the number
    // of rows.
    s.transfer_collection(m_spare_rows);
    s.set_field("m_spare_row_size", 45);
    s.transfer_16(&m_spare_row_size);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_F2P_CONSTANTS

PGMIO_F2P_CONSTANTS::PGMIO_F2P_CONSTANTS()
    : m_parallel_padding_bits(zero_table(8)), m_cb_data_width(8) {
    // The destructor does not run for an object whose constructor throws, so if the second
    // allocation fails the first table has to be freed by hand. Both tables get eight entries to
    // agree with the width of 8 set in the initializer list.
    try {
        m_ustrel_cff_bits = zero_table(8);
    } catch (...) {
        delete[] m_parallel_padding_bits;
        throw;
    }
}

PGMIO_F2P_CONSTANTS::PGMIO_F2P_CONSTANTS(uint32_t frame_bits, uint32_t device_id, uint32_t embedded_device_id,
                                         uint32_t parallel_frame_size, const char* cfg, uint32_t n_frames,
                                         uint32_t cram_size, uint32_t cb_data_width)
    : m_frame_bits(frame_bits),
      m_device_id(device_id),
      m_embedded_device_id(embedded_device_id),
      m_parallel_frame_size(parallel_frame_size),
      m_n_frames(n_frames),
      m_cram_size(cram_size),
      m_cb_data_width(cb_data_width) {
    // Accepts names of up to 14 characters, which with the terminator take 15 bytes. The copy
    // below is bounded by the real size of the field, independently of this check.
    DC_REQUIRE(gen_strlen(cfg) < 15, "gen_strlen(cfg) < 15");
    copy_name(m_default_cfg_dev, sizeof m_default_cfg_dev, cfg);
    // The unique_ptr holds the first table while the second is allocated, and gives it up only
    // when nothing more can throw. A width of 0 makes two empty but non-null arrays, unlike
    // copy_table, which returns null for a count of 0.
    std::unique_ptr<uint32_t[]> padding(zero_table(cb_data_width));
    m_ustrel_cff_bits = zero_table(cb_data_width);
    m_parallel_padding_bits = padding.release();
}

// The form without an embedded device id: it stores 0 for that id and leaves the checks and
// allocations to the longer constructor.
PGMIO_F2P_CONSTANTS::PGMIO_F2P_CONSTANTS(uint32_t frame_bits, uint32_t device_id, uint32_t parallel_frame_size,
                                         const char* cfg, uint32_t n_frames, uint32_t cram_size,
                                         uint32_t cb_data_width)
    : PGMIO_F2P_CONSTANTS(frame_bits, device_id, 0, parallel_frame_size, cfg, n_frames, cram_size, cb_data_width) {}

// Gives the new record its own tables of m_cb_data_width entries each, so the two records can be
// changed and destroyed independently. A null table in the source stays null.
PGMIO_F2P_CONSTANTS::PGMIO_F2P_CONSTANTS(const PGMIO_F2P_CONSTANTS& other)
    : m_frame_bits(other.m_frame_bits),
      m_device_id(other.m_device_id),
      m_embedded_device_id(other.m_embedded_device_id),
      m_parallel_frame_size(other.m_parallel_frame_size),
      m_n_frames(other.m_n_frames),
      m_cram_size(other.m_cram_size),
      m_cb_data_width(other.m_cb_data_width) {
    std::memcpy(m_default_cfg_dev, other.m_default_cfg_dev, sizeof m_default_cfg_dev);
    // Same guard as in the main constructor: the first copy is held by a unique_ptr until the
    // second allocation has succeeded, because the destructor would not clean up after a throw
    // here.
    std::unique_ptr<uint32_t[]> padding(copy_table(other.m_parallel_padding_bits, other.m_cb_data_width));
    m_ustrel_cff_bits = copy_table(other.m_ustrel_cff_bits, other.m_cb_data_width);
    m_parallel_padding_bits = padding.release();
}

PGMIO_F2P_CONSTANTS& PGMIO_F2P_CONSTANTS::operator=(const PGMIO_F2P_CONSTANTS& other) {
    if (this == &other) return *this;
    // Both copies are made before anything of this record is touched. If either allocation fails,
    // the record keeps its old tables and its old width.
    std::unique_ptr<uint32_t[]> padding(copy_table(other.m_parallel_padding_bits, other.m_cb_data_width));
    uint32_t* cff = copy_table(other.m_ustrel_cff_bits, other.m_cb_data_width);
    // From here on nothing can throw, so the tables and m_cb_data_width, which is their length,
    // change together.
    delete[] m_parallel_padding_bits;
    delete[] m_ustrel_cff_bits;
    m_parallel_padding_bits = padding.release();
    m_ustrel_cff_bits = cff;
    m_frame_bits = other.m_frame_bits;
    m_device_id = other.m_device_id;
    m_embedded_device_id = other.m_embedded_device_id;
    m_parallel_frame_size = other.m_parallel_frame_size;
    std::memcpy(m_default_cfg_dev, other.m_default_cfg_dev, sizeof m_default_cfg_dev);
    m_n_frames = other.m_n_frames;
    m_cram_size = other.m_cram_size;
    m_cb_data_width = other.m_cb_data_width;
    return *this;
}

PGMIO_F2P_CONSTANTS::~PGMIO_F2P_CONSTANTS() {
    delete[] m_parallel_padding_bits;
    delete[] m_ustrel_cff_bits;
}

// Zero counts as a value that was never set and is reported as an internal error. The getters for
// the CRAM size and the number of frames treat zero the same way.
uint32_t PGMIO_F2P_CONSTANTS::get_cb_data_width() const {
    DC_REQUIRE(m_cb_data_width != 0, "m_cb_data_width != 0");
    return m_cb_data_width;
}

uint32_t PGMIO_F2P_CONSTANTS::get_cram_size() const {
    DC_REQUIRE(m_cram_size != 0, "m_cram_size != 0");
    return m_cram_size;
}

uint32_t PGMIO_F2P_CONSTANTS::get_n_frames() const {
    DC_REQUIRE(m_n_frames != 0, "m_n_frames != 0");
    return m_n_frames;
}

// Valid indexes run from 0 to m_cb_data_width - 1; with a width of 8, index 7 is the last one
// accepted, and with a width of 0 none is. The separate null check is needed because a record can
// have a width and still lack the table, for instance as a copy of one that lacked it.
void PGMIO_F2P_CONSTANTS::set_parallel_padding_data(uint32_t index, uint32_t value) {
    DC_REQUIRE(index < m_cb_data_width, "index < m_cb_data_width");
    DC_REQUIRE(m_parallel_padding_bits != nullptr, "m_parallel_padding_bits != NULL");
    m_parallel_padding_bits[index] = value;
}

// Works on the second per-bit table under the same limit as set_parallel_padding_data, since both
// tables share one width.
void PGMIO_F2P_CONSTANTS::set_ustrel_cff_data(uint32_t index, uint32_t value) {
    DC_REQUIRE(index < m_cb_data_width, "index < m_cb_data_width");
    DC_REQUIRE(m_ustrel_cff_bits != nullptr, "m_ustrel_cff_bits != NULL");
    m_ustrel_cff_bits[index] = value;
}

// Both per-bit tables are counted by m_cb_data_width: its count goes before
// each table and once more as its own field. Reading sets the width from the
// first count; the later transfers must repeat it.
void PGMIO_F2P_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_frame_bits", 57);
    s.transfer_32(&m_frame_bits);
    s.set_field("m_device_id", 58);
    s.transfer_32(&m_device_id);
    s.set_field("m_embedded_device_id", 59);
    s.transfer_32(&m_embedded_device_id);
    s.set_field("m_parallel_padding_bits", 60);
    // This has to come before the table: on reading it sets m_cb_data_width, which the next call
    // passes on as the number of entries.
    s.transfer_count(&m_cb_data_width);
    // The address of the pointer is passed, not the pointer, so that a read can put a new table in
    // place of the one the record holds, such as the eight zeros from the default constructor.
    s.transfer_array(&m_parallel_padding_bits, &pgmio_pdb_u32, m_cb_data_width, false, true);
    s.set_field("m_ustrel_cff_bits", 61);
    s.transfer_count(&m_cb_data_width, PDB_REPEAT);
    s.transfer_array(&m_ustrel_cff_bits, &pgmio_pdb_u32, m_cb_data_width, false, true);
    s.set_field("m_parallel_frame_size", 62);
    s.transfer_32(&m_parallel_frame_size);
    s.set_field("m_default_cfg_dev", 63);
    s.transfer_block(m_default_cfg_dev);
    // Archive bytes may fill the field with no zero among them, and code that treats it as a C
    // string would then run past its end. Writing leaves the field as it is.
    if (s.is_reading()) m_default_cfg_dev[sizeof m_default_cfg_dev - 1] = '\0';
    s.set_field("m_n_frames", 64);
    s.transfer_32(&m_n_frames);
    s.set_field("m_cram_size", 65);
    s.transfer_32(&m_cram_size);
    s.set_field("m_cb_data_width", 66);
    s.transfer_32(&m_cb_data_width, PDB_REPEAT);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_INTERNAL_FLASH_CONSTANTS

PGMIO_INTERNAL_FLASH_CONSTANTS::PGMIO_INTERNAL_FLASH_CONSTANTS(uint32_t count, uint32_t* enums, uint32_t* sizes,
                                                               uint32_t* addresses) {
    // The record adopts the three arrays without copying them, and its destructor frees them with
    // delete[]. They must therefore come from new[], hold at least count entries each, and not be
    // freed or shared by the caller afterwards. Entry i of each array describes the same block.
    DC_REQUIRE(count > 0, "count > 0");
    DC_REQUIRE(enums != nullptr, "enums != NULL");
    DC_REQUIRE(sizes != nullptr, "sizes != NULL");
    DC_REQUIRE(addresses != nullptr, "addrs != NULL");
    m_block_count = count;
    m_block_enums = enums;
    m_block_sizes = sizes;
    m_block_addresses = addresses;
}

PGMIO_INTERNAL_FLASH_CONSTANTS::PGMIO_INTERNAL_FLASH_CONSTANTS(const PGMIO_INTERNAL_FLASH_CONSTANTS& other)
    : m_block_count(other.m_block_count) {
    // Two copies are held by unique_ptr while the third is made. The last one can go straight into
    // its member because only the two releases follow, and they cannot throw.
    std::unique_ptr<uint32_t[]> enums(copy_table(other.m_block_enums, other.m_block_count));
    std::unique_ptr<uint32_t[]> sizes(copy_table(other.m_block_sizes, other.m_block_count));
    m_block_addresses = copy_table(other.m_block_addresses, other.m_block_count);
    m_block_enums = enums.release();
    m_block_sizes = sizes.release();
}

PGMIO_INTERNAL_FLASH_CONSTANTS& PGMIO_INTERNAL_FLASH_CONSTANTS::operator=(
    const PGMIO_INTERNAL_FLASH_CONSTANTS& other) {
    if (this == &other) return *this;
    // Copy and swap: the copy takes all the allocations, so a failure leaves this record
    // unchanged. After the swaps the local copy owns the old tables and frees them when it goes
    // out of scope.
    PGMIO_INTERNAL_FLASH_CONSTANTS copy(other);
    std::swap(m_block_count, copy.m_block_count);
    std::swap(m_block_enums, copy.m_block_enums);
    std::swap(m_block_sizes, copy.m_block_sizes);
    std::swap(m_block_addresses, copy.m_block_addresses);
    return *this;
}

PGMIO_INTERNAL_FLASH_CONSTANTS::~PGMIO_INTERNAL_FLASH_CONSTANTS() {
    delete[] m_block_enums;
    delete[] m_block_sizes;
    delete[] m_block_addresses;
}

// Looks the block up by its enum value, not by its position in the tables, and returns both
// results through the reference arguments.
void PGMIO_INTERNAL_FLASH_CONSTANTS::get_block_info(uint32_t block_enum, uint32_t& size, uint32_t& address) const {
    // Size 0 with address 0xFFFFFFFF is the answer for an unknown block, and also for a record
    // with a missing table. Callers have to test for it, as no error is reported.
    size = 0;
    address = 0xFFFFFFFF;
    if (!m_block_enums || !m_block_sizes || !m_block_addresses) return;
    // The loop does not stop at a match, so with duplicate enums the last entry wins. With enums
    // {3, 5, 3} and sizes {10, 20, 30}, asking for block 3 gives size 30 and the address at index
    // 2.
    for (uint32_t i = 0; i < m_block_count; ++i) {
        if (m_block_enums[i] != block_enum) continue;
        size = m_block_sizes[i];
        address = m_block_addresses[i];
    }
}

// The three tables are counted by m_block_count, which goes first as its own
// field and then again before each table.
void PGMIO_INTERNAL_FLASH_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_block_count", 78);
    // On reading, this first transfer fixes the length used for all three tables; the later ones
    // are marked PDB_REPEAT because the value is already known. A record therefore passes its
    // count through four times: once here and once before each table.
    s.transfer_32(&m_block_count);
    s.set_field("m_block_enums", 79);
    s.transfer_count(&m_block_count, PDB_REPEAT);
    s.transfer_array(&m_block_enums, &pgmio_pdb_u32, m_block_count, false, true);
    s.set_field("m_block_sizes", 80);
    s.transfer_count(&m_block_count, PDB_REPEAT);
    s.transfer_array(&m_block_sizes, &pgmio_pdb_u32, m_block_count, false, true);
    s.set_field("m_block_addresses", 81);
    s.transfer_count(&m_block_count, PDB_REPEAT);
    s.transfer_array(&m_block_addresses, &pgmio_pdb_u32, m_block_count, false, true);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_RENDLE_CONSTANTS

PGMIO_RENDLE_CONSTANTS::PGMIO_RENDLE_CONSTANTS(uint16_t n_cols, uint16_t n_rows, uint16_t n_long_cols,
                                               uint8_t n_words_per_short_col, uint8_t n_words_per_long_col,
                                               uint8_t n_bits_per_shift, uint8_t n_error_verify_bits,
                                               uint16_t n_cff_bits, uint32_t unvm_start_addr,
                                               uint32_t total_unvm_size, uint8_t cff_bit_index,
                                               uint8_t addr_reg_length, uint8_t program_done_index,
                                               uint8_t security_index, uint8_t test_security_index, uint8_t n_siid,
                                               uint16_t n_siid_bits, uint8_t* siid, uint8_t* siid_type)
    : m_n_cols(n_cols),
      m_n_rows(n_rows),
      m_n_long_cols(n_long_cols),
      m_n_words_per_short_col(n_words_per_short_col),
      m_n_words_per_long_col(n_words_per_long_col),
      m_n_bits_per_shift(n_bits_per_shift),
      m_n_error_verify_bits(n_error_verify_bits),
      m_n_cff_bits(n_cff_bits),
      m_total_unvm_size(total_unvm_size),
      m_unvm_start_addr(unvm_start_addr),
      m_cff_bit_index(cff_bit_index),
      m_addr_reg_length(addr_reg_length),
      m_program_done_index(program_done_index),
      m_security_index(security_index),
      m_test_security_index(test_security_index),
      m_n_siid(n_siid),
      m_n_siid_bits(n_siid_bits),
      m_siid(siid),
      m_siid_type(siid_type) {}

// Copies the two byte tables by the lengths that siid_bytes() and siid_type_bytes() give for the
// source record, so each copy is as long as its original. The scalars are set in the initializer
// list and the tables in the body, where a failed second allocation can still release the first.
PGMIO_RENDLE_CONSTANTS::PGMIO_RENDLE_CONSTANTS(const PGMIO_RENDLE_CONSTANTS& other)
    : m_n_cols(other.m_n_cols),
      m_n_rows(other.m_n_rows),
      m_n_long_cols(other.m_n_long_cols),
      m_n_words_per_short_col(other.m_n_words_per_short_col),
      m_n_words_per_long_col(other.m_n_words_per_long_col),
      m_n_bits_per_shift(other.m_n_bits_per_shift),
      m_n_error_verify_bits(other.m_n_error_verify_bits),
      m_n_cff_bits(other.m_n_cff_bits),
      m_total_unvm_size(other.m_total_unvm_size),
      m_unvm_start_addr(other.m_unvm_start_addr),
      m_cff_bit_index(other.m_cff_bit_index),
      m_addr_reg_length(other.m_addr_reg_length),
      m_program_done_index(other.m_program_done_index),
      m_security_index(other.m_security_index),
      m_test_security_index(other.m_test_security_index),
      m_n_siid(other.m_n_siid),
      m_n_siid_bits(other.m_n_siid_bits) {
    std::unique_ptr<uint8_t[]> siid(copy_table(other.m_siid, other.siid_bytes()));
    m_siid_type = copy_table(other.m_siid_type, other.siid_type_bytes());
    m_siid = siid.release();
}

PGMIO_RENDLE_CONSTANTS& PGMIO_RENDLE_CONSTANTS::operator=(const PGMIO_RENDLE_CONSTANTS& other) {
    if (this == &other) return *this;
    // Only the tables are taken from this temporary; the scalars come from other. Since the
    // temporary is the sole step that allocates, a failure leaves the record as it was.
    PGMIO_RENDLE_CONSTANTS copy(other);
    // Take the copy's tables; the copy releases ours.
    std::swap(m_siid, copy.m_siid);
    std::swap(m_siid_type, copy.m_siid_type);
    m_n_cols = other.m_n_cols;
    m_n_rows = other.m_n_rows;
    m_n_long_cols = other.m_n_long_cols;
    m_n_words_per_short_col = other.m_n_words_per_short_col;
    m_n_words_per_long_col = other.m_n_words_per_long_col;
    m_n_bits_per_shift = other.m_n_bits_per_shift;
    m_n_error_verify_bits = other.m_n_error_verify_bits;
    m_n_cff_bits = other.m_n_cff_bits;
    m_total_unvm_size = other.m_total_unvm_size;
    m_unvm_start_addr = other.m_unvm_start_addr;
    m_cff_bit_index = other.m_cff_bit_index;
    m_addr_reg_length = other.m_addr_reg_length;
    m_program_done_index = other.m_program_done_index;
    m_security_index = other.m_security_index;
    m_test_security_index = other.m_test_security_index;
    m_n_siid = other.m_n_siid;
    m_n_siid_bits = other.m_n_siid_bits;
    return *this;
}

// The main constructor stores the two table pointers it is given without copying them, so they
// become the record's property there and must have been allocated with new[]. Null is accepted for
// either.
PGMIO_RENDLE_CONSTANTS::~PGMIO_RENDLE_CONSTANTS() {
    delete[] m_siid;
    delete[] m_siid_type;
}

void PGMIO_RENDLE_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_n_cols", 93);
    s.transfer_16(&m_n_cols);
    s.set_field("m_n_rows", 94);
    s.transfer_16(&m_n_rows);
    s.set_field("m_n_long_cols", 95);
    s.transfer_16(&m_n_long_cols);
    s.set_field("m_n_words_per_short_col", 96);
    s.transfer_8(&m_n_words_per_short_col);
    s.set_field("m_n_words_per_long_col", 97);
    s.transfer_8(&m_n_words_per_long_col);
    s.set_field("m_n_bits_per_shift", 98);
    s.transfer_8(&m_n_bits_per_shift);
    s.set_field("m_n_error_verify_bits", 99);
    s.transfer_8(&m_n_error_verify_bits);
    s.set_field("m_n_cff_bits", 100);
    s.transfer_16(&m_n_cff_bits);
    // The total size goes before the start address, while the constructor takes the start address
    // first. The order here belongs to the archive and cannot be changed to match the constructor.
    s.set_field("m_total_unvm_size", 101);
    s.transfer_32(&m_total_unvm_size);
    s.set_field("m_unvm_start_addr", 102);
    s.transfer_32(&m_unvm_start_addr);
    s.set_field("m_cff_bit_index", 103);
    s.transfer_8(&m_cff_bit_index);
    s.set_field("m_addr_reg_length", 104);
    s.transfer_8(&m_addr_reg_length);
    s.set_field("m_program_done_index", 105);
    s.transfer_8(&m_program_done_index);
    s.set_field("m_security_index", 106);
    s.transfer_8(&m_security_index);
    s.set_field("m_test_security_index", 107);
    s.transfer_8(&m_test_security_index);
    s.set_field("m_n_siid", 108);
    s.transfer_8(&m_n_siid);
    s.set_field("m_n_siid_bits", 109);
    s.transfer_16(&m_n_siid_bits);
    s.set_field("m_siid", 110);
    // The table lengths are computed from the record itself and have no fields of their own. Both
    // tables stay behind the scalar fields so that, on reading, the computation works on the
    // archive's values and not on those the record held before.
    uint32_t n = s.transfer_computed_count(siid_bytes());
    s.transfer_array(&m_siid, &pgmio_pdb_u8, n, false, true);
    s.set_field("m_siid_type", 111);
    // The second table has a length of its own, so n is computed again and not carried over from
    // m_siid.
    n = s.transfer_computed_count(siid_type_bytes());
    s.transfer_array(&m_siid_type, &pgmio_pdb_u8, n, false, true);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_JTAG_CONSTANTS

namespace {
// A new table of 67 codes: copies of the given codes, or two set bits each.
PGM_BIT_ARRAY** make_instruction_table(PGM_BIT_ARRAY* const* codes) {
    // The table has the same length for every device and is indexed by instruction name, so a
    // given codes array must have N_INSTRUCTIONS entries too. A null entry in it stays null, which
    // marks an instruction the device has no code for. The caller's codes are copied and remain
    // the caller's.
    const uint32_t n = PGMIO_JTAG_CONSTANTS::N_INSTRUCTIONS;
    // The trailing parentheses set every entry to null. The cleanup below depends on it: if an
    // allocation fails at entry 10, entries 0 to 9 are deleted and deleting the remaining nulls
    // does nothing.
    PGM_BIT_ARRAY** table = new PGM_BIT_ARRAY*[n]();
    try {
        for (uint32_t i = 0; i < n; ++i) {
            if (!codes)
                table[i] = new PGM_BIT_ARRAY(2, 1);
            else if (codes[i])
                table[i] = new PGM_BIT_ARRAY(*codes[i]);
        }
    } catch (...) {
        for (uint32_t i = 0; i < n; ++i) delete table[i];
        delete[] table;
        throw;
    }
    return table;
}

// Frees the codes first and then the array that points to them. Null is accepted because a copied
// record may have no table at all.
void release_instruction_table(PGM_BIT_ARRAY** table) {
    if (!table) return;
    for (uint32_t i = 0; i < PGMIO_JTAG_CONSTANTS::N_INSTRUCTIONS; ++i) delete table[i];
    delete[] table;
}
}  // namespace

PGMIO_JTAG_CONSTANTS::PGMIO_JTAG_CONSTANTS(uint32_t user_code_bytes, uint32_t dr_length, uint32_t condone_index,
                                           PGM_BIT_ARRAY** codes, uint32_t nstatus_index)
    : m_jtag_user_code_bytes(user_code_bytes),
      m_dr_length(dr_length),
      m_condone_index(condone_index),
      m_nstatus_index(nstatus_index),
      m_instr_set(make_instruction_table(codes)) {}

// A missing table is tested for here because make_instruction_table takes null to mean default
// codes. Without the test, copying a record that has no table would produce one filled with
// default codes.
PGMIO_JTAG_CONSTANTS::PGMIO_JTAG_CONSTANTS(const PGMIO_JTAG_CONSTANTS& other)
    : m_jtag_user_code_bytes(other.m_jtag_user_code_bytes),
      m_dr_length(other.m_dr_length),
      m_condone_index(other.m_condone_index),
      m_nstatus_index(other.m_nstatus_index),
      m_instr_set(other.m_instr_set ? make_instruction_table(other.m_instr_set) : nullptr) {}

PGMIO_JTAG_CONSTANTS& PGMIO_JTAG_CONSTANTS::operator=(const PGMIO_JTAG_CONSTANTS& other) {
    if (this == &other) return *this;
    // The new table is complete before the old one is released, so a failed allocation leaves the
    // record with its old codes.
    PGM_BIT_ARRAY** table = other.m_instr_set ? make_instruction_table(other.m_instr_set) : nullptr;
    release_instruction_table(m_instr_set);
    m_instr_set = table;
    m_jtag_user_code_bytes = other.m_jtag_user_code_bytes;
    m_dr_length = other.m_dr_length;
    m_condone_index = other.m_condone_index;
    m_nstatus_index = other.m_nstatus_index;
    return *this;
}

PGMIO_JTAG_CONSTANTS::~PGMIO_JTAG_CONSTANTS() { release_instruction_table(m_instr_set); }

// Returns null for a name outside the table, for a record with no table and for an instruction
// with no code, so callers must check the result. The code still belongs to the record and is gone
// once the record is assigned to, read from an archive or destroyed.
const PGM_BIT_ARRAY* PGMIO_JTAG_CONSTANTS::get_instr(PGM_INSTR_NAME name) const {
    if (!m_instr_set || name < 0 || uint32_t(name) >= N_INSTRUCTIONS) return nullptr;
    return m_instr_set[name];
}

// The table always goes with the fixed count 67, each entry as a pointer to
// a bit array.
void PGMIO_JTAG_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_jtag_user_code_bytes", 123);
    s.transfer_32(&m_jtag_user_code_bytes);
    s.set_field("m_dr_length", 124);
    s.transfer_32(&m_dr_length);
    s.set_field("m_condone_index", 125);
    s.transfer_32(&m_condone_index);
    s.set_field("m_nstatus_index", 126);
    s.transfer_32(&m_nstatus_index);
    s.set_field("m_instr_set", 127);
    const uint32_t n = s.transfer_computed_count(N_INSTRUCTIONS);
    // The entries are set to null as they are deleted, so the table holds no dangling pointers if
    // the transfer that follows fails and the destructor later walks it. Writing a record without
    // a table is an internal error, since the format has no form for a missing table.
    if (s.is_reading()) {
        // The counted-array transfer frees the table itself, not the codes.
        for (uint32_t i = 0; m_instr_set && i < N_INSTRUCTIONS; ++i) {
            delete m_instr_set[i];
            m_instr_set[i] = nullptr;
        }
    } else if (!m_instr_set) {
        pdb_internal_error("m_instr_set != NULL");
    }
    s.transfer_array(&m_instr_set, &pgmio_pdb_bit_array_ptr, n, false, false);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_GIA_MASK, PGMIO_D4_I_STAGE_ADDR

void PGMIO_GIA_MASK::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_index", 139);
    s.transfer_32(&m_index);
    s.set_field("m_gia_mask", 140);
    s.transfer_32(&m_gia_mask);
    s.end_object();
}

void PGMIO_D4_I_STAGE_ADDR::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_x_cord", 152);
    s.transfer_16(&m_x_cord);
    s.set_field("m_y_cord", 153);
    s.transfer_16(&m_y_cord);
    s.set_field("m_dist", 154);
    s.transfer_8(&m_dist);
    s.set_field("m_dir_up", 155);
    // transfer_bool takes the flag by value and returns the result, unlike the transfers that take
    // an address. The assignment is what stores the flag on reading; leaving it out would lose the
    // value without any compile error.
    m_dir_up = s.transfer_bool(m_dir_up);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_D4_II_STAGE

namespace {
// Makes a deep copy: a new list with a new object for every entry. Null entries keep their places,
// and a null list gives null.
PGMIO_D4_I_STAGE_LIST* copy_first_stage_list(const PGMIO_D4_I_STAGE_LIST* source) {
    if (!source) return nullptr;
    auto copy = std::make_unique<PGMIO_D4_I_STAGE_LIST>();
    // With the room reserved up front, push_back does not have to allocate. It therefore cannot
    // throw after the new entry has been created and lose it.
    copy->reserve(source->size());
    try {
        for (const PGMIO_D4_I_STAGE_ADDR* a : *source) copy->push_back(a ? new PGMIO_D4_I_STAGE_ADDR(*a) : nullptr);
    } catch (...) {
        // The unique_ptr frees only the list itself, which holds raw pointers, so the entries
        // copied so far are deleted here before the exception goes on.
        for (PGMIO_D4_I_STAGE_ADDR* a : *copy) delete a;
        throw;
    }
    return copy.release();
}

// Deletes the entries and then the list, so an entry must not be in two lists at once. A null list
// is accepted.
void release_first_stage_list(PGMIO_D4_I_STAGE_LIST* list) {
    if (!list) return;
    for (PGMIO_D4_I_STAGE_ADDR* a : *list) delete a;
    delete list;
}
}  // namespace

PGMIO_D4_II_STAGE::PGMIO_D4_II_STAGE(const PGMIO_D4_II_STAGE& other)
    : m_y_cord(other.m_y_cord), m_first_stage_mux_list(copy_first_stage_list(other.m_first_stage_mux_list)) {}

PGMIO_D4_II_STAGE& PGMIO_D4_II_STAGE::operator=(const PGMIO_D4_II_STAGE& other) {
    if (this == &other) return *this;
    // The copy is made before the old list is released, so a failure leaves the stage unchanged.
    PGMIO_D4_I_STAGE_LIST* list = copy_first_stage_list(other.m_first_stage_mux_list);
    release_first_stage_list(m_first_stage_mux_list);
    m_first_stage_mux_list = list;
    m_y_cord = other.m_y_cord;
    return *this;
}

PGMIO_D4_II_STAGE::~PGMIO_D4_II_STAGE() { release_first_stage_list(m_first_stage_mux_list); }

void PGMIO_D4_II_STAGE::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_y_cord", 167);
    s.transfer_16(&m_y_cord);
    s.set_field("m_first_stage_mux_list", 168);
    // The list's pointer goes by address, so a read can create a list for a stage that has none.
    s.transfer_container_ptr(&m_first_stage_mux_list, &pgmio_pdb_d4_i_stage_addr_ptrs);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_ARM_REDUNDANCY

namespace {
// Releases every distinct list of the map (and its stages) except those in
// keep; empties the map.
void release_cram_map(PGMIO_D4_CRAM_MAP& map, const std::unordered_set<const PGMIO_D4_II_STAGE_LIST*>& keep = {}) {
    // Several keys of the map may point to one list. This set remembers the lists already deleted,
    // so a list stored under two keys is freed once. Stages are not tracked in that way, so each
    // stage must belong to one list only.
    std::unordered_set<const PGMIO_D4_II_STAGE_LIST*> released;
    for (auto& [key, list] : map) {
        // The order of the tests matters: a list enters released only if it is neither null nor
        // kept, and a failed insert means it was deleted under an earlier key.
        if (!list || keep.count(list) || !released.insert(list).second) continue;
        for (PGMIO_D4_II_STAGE* stage : *list) delete stage;
        delete list;
    }
    // Kept lists leave the map as well, but stay alive; whoever passed keep is responsible for
    // them from here on.
    map.clear();
}

// Copies every list and every stage, and each stage copies its own first-stage list. A list that
// the source stores under two keys becomes two separate lists in the copy.
PGMIO_D4_CRAM_MAP copy_cram_map(const PGMIO_D4_CRAM_MAP& source) {
    PGMIO_D4_CRAM_MAP copy;
    try {
        for (const auto& [key, list] : source) {
            // Creating the entry before looking at the list keeps keys whose list is null. The new
            // list is stored through this reference before it is filled, so the catch block finds
            // it in the map and frees it with the stages it already has.
            PGMIO_D4_II_STAGE_LIST*& target = copy[key];
            if (!list) continue;
            target = new PGMIO_D4_II_STAGE_LIST();
            target->reserve(list->size());
            for (const PGMIO_D4_II_STAGE* stage : *list)
                target->push_back(stage ? new PGMIO_D4_II_STAGE(*stage) : nullptr);
        }
    } catch (...) {
        release_cram_map(copy);
        throw;
    }
    return copy;
}
}  // namespace

// Copies the map but not the lists it points to, so the lists and their stages now belong to this
// record and are freed by its destructor. The map object itself stays with the caller, who must
// not free the lists.
PGMIO_ARM_REDUNDANCY::PGMIO_ARM_REDUNDANCY(PGMIO_D4_CRAM_MAP* cram_map) {
    if (cram_map) m_d4_cram_map = *cram_map;
}

PGMIO_ARM_REDUNDANCY::PGMIO_ARM_REDUNDANCY(PGMIO_D4_CRAM_MAP* cram_map, uint8_t n_spare_rows, const uint16_t* rows) {
    // Both checks stand before the memcpy because the rows go into a fixed array. Three rows copy
    // 6 bytes and leave the later entries alone. The map is taken over in the same way as in the
    // shorter constructor.
    DC_REQUIRE(n_spare_rows <= MAX_SPARE_ROWS, "n_spare_rows <= 4");
    DC_REQUIRE(rows != nullptr || n_spare_rows == 0, "rows != NULL");
    if (n_spare_rows) std::memcpy(m_spare_rows, rows, n_spare_rows * sizeof(uint16_t));
    m_n_spare_rows = n_spare_rows;
    if (cram_map) m_d4_cram_map = *cram_map;
}

PGMIO_ARM_REDUNDANCY::PGMIO_ARM_REDUNDANCY(const PGMIO_ARM_REDUNDANCY& other)
    : m_d4_cram_map(copy_cram_map(other.m_d4_cram_map)), m_n_spare_rows(other.m_n_spare_rows) {
    // The whole array is copied, not just the first m_n_spare_rows entries, because the serializer
    // writes all of it.
    std::memcpy(m_spare_rows, other.m_spare_rows, sizeof m_spare_rows);
}

PGMIO_ARM_REDUNDANCY& PGMIO_ARM_REDUNDANCY::operator=(const PGMIO_ARM_REDUNDANCY& other) {
    if (this == &other) return *this;
    // The deep copy comes first, so if it fails the old map is intact. release_map leaves the
    // member empty, so after the swap the local map has nothing in it and its destruction leaks no
    // lists.
    PGMIO_D4_CRAM_MAP copy = copy_cram_map(other.m_d4_cram_map);
    release_map();
    m_d4_cram_map.swap(copy);
    std::memcpy(m_spare_rows, other.m_spare_rows, sizeof m_spare_rows);
    m_n_spare_rows = other.m_n_spare_rows;
    return *this;
}

PGMIO_ARM_REDUNDANCY::~PGMIO_ARM_REDUNDANCY() { release_map(); }

void PGMIO_ARM_REDUNDANCY::release_map() { release_cram_map(m_d4_cram_map); }

// Replaces the map and takes ownership of the lists in the new one, while the map object remains
// the caller's.
void PGMIO_ARM_REDUNDANCY::set_cram_addr_map(PGMIO_D4_CRAM_MAP* cram_map) {
    DC_REQUIRE(cram_map != nullptr, "cram_map != NULL");
    // Given its own map, the record would otherwise empty it during the release and then assign
    // the empty map to itself.
    if (cram_map == &m_d4_cram_map) return;
    // The caller may have built the new map from lists this record already owns, and those must
    // survive the release. If the old map has lists A and B and the new one has B and C, only A is
    // deleted and the record ends up owning B and C.
    std::unordered_set<const PGMIO_D4_II_STAGE_LIST*> keep;
    for (const auto& [key, list] : *cram_map) keep.insert(list);
    release_cram_map(m_d4_cram_map, keep);
    m_d4_cram_map = *cram_map;
}

void PGMIO_ARM_REDUNDANCY::set_spare_row(uint32_t index, uint16_t row) {
    // Changes only rows that already count; it cannot add one. With m_n_spare_rows at 2, indexes 0
    // and 1 are accepted. The second check guards the fixed array itself, whatever the count says.
    DC_REQUIRE(index < m_n_spare_rows, "index < m_n_spare_rows");
    DC_REQUIRE(index < MAX_SPARE_ROWS, "index < 4");
    m_spare_rows[index] = row;
}

// More than four spare rows is refused both ways.
void PGMIO_ARM_REDUNDANCY::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_d4_cram_map", 180);
    s.transfer_map(m_d4_cram_map);
    s.set_field("m_spare_rows", 181);
    // The array goes in full whatever the count is, so the record's layout does not depend on how
    // many rows are used. The count can follow it for the same reason.
    s.transfer_block(m_spare_rows);
    s.set_field("m_n_spare_rows", 182);
    s.transfer_8(&m_n_spare_rows);
    if (m_n_spare_rows > MAX_SPARE_ROWS) pdb_internal_error("m_n_spare_rows <= 4");
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_ERAM_LOCATIONS

PGMIO_ERAM_LOCATIONS::PGMIO_ERAM_LOCATIONS(uint16_t start_column, uint16_t start_row, uint16_t row_step,
                                           uint16_t n_row, uint16_t col_size, uint16_t row_size)
    : m_start_column(start_column),
      m_start_row(start_row),
      m_row_step(row_step),
      m_n_row(n_row),
      m_col_size(col_size),
      m_row_size(row_size),
      m_do_edcrc(true) {}

// The last arguments are not in the order of the members: the two add_cnt values come before
// eram_offset and n_col. Ten arguments in a row are uint16_t, so the compiler will not notice two
// that are swapped. The shorter constructor fixes m_do_edcrc at true, while here the caller
// chooses it.
PGMIO_ERAM_LOCATIONS::PGMIO_ERAM_LOCATIONS(uint16_t start_column, uint16_t start_row, uint16_t row_step,
                                           uint16_t n_row, uint16_t col_size, uint16_t row_size,
                                           uint16_t add_cnt_rev_offset, uint16_t n_add_cnt_bits,
                                           uint16_t eram_offset, uint16_t n_col, bool do_edcrc,
                                           PGMIO_MEMORY_TYPE_ENUM mem_type)
    : m_start_column(start_column),
      m_start_row(start_row),
      m_row_step(row_step),
      m_n_row(n_row),
      m_col_size(col_size),
      m_eram_offset(eram_offset),
      m_row_size(row_size),
      m_add_cnt_rev_offset(add_cnt_rev_offset),
      m_n_add_cnt_bits(n_add_cnt_bits),
      m_n_col(n_col),
      m_mem_type(mem_type),
      m_do_edcrc(do_edcrc) {}

void PGMIO_ERAM_LOCATIONS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_start_column", 194);
    s.transfer_16(&m_start_column);
    s.set_field("m_start_row", 195);
    s.transfer_16(&m_start_row);
    s.set_field("m_row_step", 196);
    s.transfer_16(&m_row_step);
    s.set_field("m_n_row", 197);
    s.transfer_16(&m_n_row);
    s.set_field("m_col_size", 198);
    s.transfer_16(&m_col_size);
    s.set_field("m_eram_offset", 199);
    s.transfer_16(&m_eram_offset);
    s.set_field("m_row_size", 200);
    s.transfer_16(&m_row_size);
    s.set_field("m_add_cnt_rev_offset", 201);
    s.transfer_16(&m_add_cnt_rev_offset);
    s.set_field("m_n_add_cnt_bits", 202);
    s.transfer_16(&m_n_add_cnt_bits);
    s.set_field("m_n_col", 203);
    s.transfer_16(&m_n_col);
    s.set_field("m_mem_type", 204);
    // The enum goes through transfer_count, the call used for table counts, and not through a
    // fixed-width transfer. That choice is part of this field's archive form and has to stay the
    // same for reading and writing.
    s.transfer_count(&m_mem_type);
    s.set_field("m_do_edcrc", 205);
    m_do_edcrc = s.transfer_bool(m_do_edcrc);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_USERCODE_INFO

void PGMIO_USERCODE_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_bit_index", 217);
    s.transfer_8(&m_bit_index);
    s.set_field("m_word_line", 218);
    s.transfer_8(&m_word_line);
    s.set_field("m_gia", 219);
    s.transfer_8(&m_gia);
    s.set_field("m_gia_offset", 220);
    s.transfer_8(&m_gia_offset);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_DEVICE_CONSTANTS

PGMIO_DEVICE_CONSTANTS::PGMIO_DEVICE_CONSTANTS(uint32_t mode, int32_t jam_device_type, bool sram_configurable)
    : m_mode(mode), m_jam_device_type(jam_device_type), m_sram_configurable(sram_configurable), m_programmable(false) {}

// The mask list is adopted, not copied: the record deletes it in its destructor, so it must come
// from new and have no other owner. Null means that the device has no list.
PGMIO_DEVICE_CONSTANTS::PGMIO_DEVICE_CONSTANTS(uint32_t mode, int32_t jam_device_type, bool sram_configurable,
                                               bool programmable, uint32_t n_labs, uint32_t n_rows,
                                               int32_t n_gia_bits, int32_t n_adsr_bits, int32_t n_pdsr_bits,
                                               int32_t n_mcsc_bits, int32_t n_wlsr_bits, int32_t n_msrwl_bits,
                                               int32_t n_status_bits, int32_t n_ghdsr_bits, int32_t n_ghiodsr_bits,
                                               PGMIO_GIA_MASK_LIST* gia_mask_list)
    : m_mode(mode),
      m_jam_device_type(jam_device_type),
      m_sram_configurable(sram_configurable),
      m_programmable(programmable),
      m_n_labs_in_device(n_labs),
      m_n_rows_in_device(n_rows),
      m_n_gia_bits(n_gia_bits),
      m_n_adsr_bits(n_adsr_bits),
      m_n_pdsr_bits(n_pdsr_bits),
      m_n_mcsc_bits(n_mcsc_bits),
      m_n_wlsr_bits(n_wlsr_bits),
      m_n_msrwl_bits(n_msrwl_bits),
      m_n_status_bits(n_status_bits),
      m_n_ghdsr_bits(n_ghdsr_bits),
      m_n_ghiodsr_bits(n_ghiodsr_bits),
      m_gia_mask_list(gia_mask_list) {}

// The list is duplicated so that each record deletes its own, and a null list stays null. The
// remaining members are plain values.
PGMIO_DEVICE_CONSTANTS::PGMIO_DEVICE_CONSTANTS(const PGMIO_DEVICE_CONSTANTS& other)
    : m_mode(other.m_mode),
      m_jam_device_type(other.m_jam_device_type),
      m_sram_configurable(other.m_sram_configurable),
      m_programmable(other.m_programmable),
      m_n_labs_in_device(other.m_n_labs_in_device),
      m_n_rows_in_device(other.m_n_rows_in_device),
      m_n_gia_bits(other.m_n_gia_bits),
      m_n_adsr_bits(other.m_n_adsr_bits),
      m_n_pdsr_bits(other.m_n_pdsr_bits),
      m_n_mcsc_bits(other.m_n_mcsc_bits),
      m_n_wlsr_bits(other.m_n_wlsr_bits),
      m_n_msrwl_bits(other.m_n_msrwl_bits),
      m_n_status_bits(other.m_n_status_bits),
      m_n_ghdsr_bits(other.m_n_ghdsr_bits),
      m_n_ghiodsr_bits(other.m_n_ghiodsr_bits),
      m_gia_mask_list(other.m_gia_mask_list ? new PGMIO_GIA_MASK_LIST(*other.m_gia_mask_list) : nullptr) {}

PGMIO_DEVICE_CONSTANTS& PGMIO_DEVICE_CONSTANTS::operator=(const PGMIO_DEVICE_CONSTANTS& other) {
    if (this == &other) return *this;
    // Allocated before the old list is deleted, so a failure here leaves the record as it was.
    PGMIO_GIA_MASK_LIST* list = other.m_gia_mask_list ? new PGMIO_GIA_MASK_LIST(*other.m_gia_mask_list) : nullptr;
    delete m_gia_mask_list;
    m_gia_mask_list = list;
    m_mode = other.m_mode;
    m_jam_device_type = other.m_jam_device_type;
    m_sram_configurable = other.m_sram_configurable;
    m_programmable = other.m_programmable;
    m_n_labs_in_device = other.m_n_labs_in_device;
    m_n_rows_in_device = other.m_n_rows_in_device;
    m_n_gia_bits = other.m_n_gia_bits;
    m_n_adsr_bits = other.m_n_adsr_bits;
    m_n_pdsr_bits = other.m_n_pdsr_bits;
    m_n_mcsc_bits = other.m_n_mcsc_bits;
    m_n_wlsr_bits = other.m_n_wlsr_bits;
    m_n_msrwl_bits = other.m_n_msrwl_bits;
    m_n_status_bits = other.m_n_status_bits;
    m_n_ghdsr_bits = other.m_n_ghdsr_bits;
    m_n_ghiodsr_bits = other.m_n_ghiodsr_bits;
    return *this;
}

// Deleting the list is enough, as it needs no separate delete for each entry, unlike the
// first-stage lists of PGMIO_D4_II_STAGE.
PGMIO_DEVICE_CONSTANTS::~PGMIO_DEVICE_CONSTANTS() { delete m_gia_mask_list; }

void PGMIO_DEVICE_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_mode", 232);
    s.transfer_32(&m_mode);
    s.set_field("m_jam_device_type", 233);
    s.transfer_32(&m_jam_device_type);
    s.set_field("m_sram_configurable", 234);
    m_sram_configurable = s.transfer_bool(m_sram_configurable);
    s.set_field("m_programmable", 235);
    m_programmable = s.transfer_bool(m_programmable);
    s.set_field("m_n_labs_in_device", 236);
    s.transfer_32(&m_n_labs_in_device);
    s.set_field("m_n_rows_in_device", 237);
    s.transfer_32(&m_n_rows_in_device);
    s.set_field("m_n_gia_bits", 238);
    s.transfer_32(&m_n_gia_bits);
    s.set_field("m_n_adsr_bits", 239);
    s.transfer_32(&m_n_adsr_bits);
    s.set_field("m_n_pdsr_bits", 240);
    s.transfer_32(&m_n_pdsr_bits);
    s.set_field("m_n_mcsc_bits", 241);
    s.transfer_32(&m_n_mcsc_bits);
    s.set_field("m_n_wlsr_bits", 242);
    s.transfer_32(&m_n_wlsr_bits);
    s.set_field("m_n_msrwl_bits", 243);
    s.transfer_32(&m_n_msrwl_bits);
    s.set_field("m_n_status_bits", 244);
    s.transfer_32(&m_n_status_bits);
    s.set_field("m_n_ghdsr_bits", 245);
    s.transfer_32(&m_n_ghdsr_bits);
    s.set_field("m_n_ghiodsr_bits", 246);
    s.transfer_32(&m_n_ghiodsr_bits);
    s.set_field("m_gia_mask_list", 247);
    s.transfer_container_ptr(&m_gia_mask_list, &pgmio_pdb_gia_masks);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_GALLOCH_CONSTANTS

PGMIO_GALLOCH_CONSTANTS::PGMIO_GALLOCH_CONSTANTS(uint32_t option_bits_addr, uint32_t top_address, int16_t n_blocks,
                                                 uint32_t* block_address, uint16_t siid)
    : m_option_bits_addr(option_bits_addr),
      m_top_address(top_address),
      m_n_blocks(n_blocks),
      m_siid(siid),
      m_block_address(block_address) {}

// A negative block count is treated as 0 for the table, because converting it straight to an
// unsigned length would ask for an enormous array. The count itself is copied as it stands, with a
// null table beside it.
PGMIO_GALLOCH_CONSTANTS::PGMIO_GALLOCH_CONSTANTS(const PGMIO_GALLOCH_CONSTANTS& other)
    : m_option_bits_addr(other.m_option_bits_addr),
      m_top_address(other.m_top_address),
      m_n_blocks(other.m_n_blocks),
      m_siid(other.m_siid),
      m_block_address(copy_table(other.m_block_address, uint64_t(std::max<int16_t>(other.m_n_blocks, 0)))) {}

PGMIO_GALLOCH_CONSTANTS& PGMIO_GALLOCH_CONSTANTS::operator=(const PGMIO_GALLOCH_CONSTANTS& other) {
    if (this == &other) return *this;
    // The temporary makes the one allocation; after the swap it holds the old block table and
    // frees it on return.
    PGMIO_GALLOCH_CONSTANTS copy(other);
    std::swap(m_block_address, copy.m_block_address);
    m_option_bits_addr = other.m_option_bits_addr;
    m_top_address = other.m_top_address;
    m_n_blocks = other.m_n_blocks;
    m_siid = other.m_siid;
    return *this;
}

// The main constructor adopts the block table it is given, so that table must come from new[] and
// belong to this record alone.
PGMIO_GALLOCH_CONSTANTS::~PGMIO_GALLOCH_CONSTANTS() { delete[] m_block_address; }

// The block table's count is m_n_blocks itself; a negative count is refused
// both ways.
void PGMIO_GALLOCH_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_option_bits_addr", 259);
    s.transfer_32(&m_option_bits_addr);
    s.set_field("m_top_address", 260);
    s.transfer_32(&m_top_address);
    s.set_field("m_n_blocks", 261);
    s.transfer_16(&m_n_blocks);
    // The check has to come before the cast to uint32_t below, where a count of -1 would turn into
    // 4294967295 entries.
    if (m_n_blocks < 0) pdb_internal_error("m_n_blocks >= 0");
    s.set_field("m_siid", 262);
    s.transfer_16(&m_siid);
    s.set_field("m_block_address", 263);
    const uint32_t n = s.transfer_computed_count(uint32_t(m_n_blocks));
    s.transfer_array(&m_block_address, &pgmio_pdb_u32, n, false, true);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_CFI_CONSTANTS

PGMIO_CFI_CONSTANTS::PGMIO_CFI_CONSTANTS(const uint32_t* siid, const char* name) {
    // siid must point to at least two values; both are copied, so the caller's array need not
    // outlive the call. The name may have up to 63 characters, which leaves one byte of the 64 for
    // the terminator.
    DC_REQUIRE(siid != nullptr, "siid != NULL");
    DC_REQUIRE(gen_strlen(name) < NAME_SIZE, "gen_strlen(name) < 64");
    m_siid[0] = siid[0];
    m_siid[1] = siid[1];
    copy_name(m_device_name, sizeof m_device_name, name);
}

// Delegates to the short constructor, which does the checks and sets the ids and the name, and
// then fills in the timing, buffer and NAND values.
PGMIO_CFI_CONSTANTS::PGMIO_CFI_CONSTANTS(const uint32_t* siid, const char* name, uint32_t word_typ_pgm_time_us,
                                         uint32_t word_max_pgm_time_us, uint32_t buff_typ_pgm_time_us,
                                         uint32_t buff_max_pgm_time_us, bool check_pgm_status,
                                         uint32_t buffer_size_byte, bool top_boot_device, uint32_t nand_total_block,
                                         uint32_t nand_total_page_per_block, uint32_t nand_bus_width,
                                         uint32_t nand_single_page_size_spare, uint32_t nand_bad_block_info_location,
                                         bool nand_numonyx_compatible_command_set, bool is_nand)
    : PGMIO_CFI_CONSTANTS(siid, name) {
    m_word_typ_pgm_time_us = word_typ_pgm_time_us;
    m_word_max_pgm_time_us = word_max_pgm_time_us;
    m_buff_typ_pgm_time_us = buff_typ_pgm_time_us;
    m_buff_max_pgm_time_us = buff_max_pgm_time_us;
    m_check_pgm_status = check_pgm_status;
    m_buffer_size_byte = buffer_size_byte;
    m_top_boot_device = top_boot_device;
    m_nand_total_block = nand_total_block;
    m_nand_total_page_per_block = nand_total_page_per_block;
    m_nand_bus_width = nand_bus_width;
    m_nand_single_page_size_spare = nand_single_page_size_spare;
    m_nand_bad_block_info_location = nand_bad_block_info_location;
    m_nand_numonyx_compatible_command_set = nand_numonyx_compatible_command_set;
    m_is_nand = is_nand;
}

// Assignment can do the work because the record owns no memory: there is no old table to free, and
// other is always a different object here unless the caller makes a mistake.
PGMIO_CFI_CONSTANTS::PGMIO_CFI_CONSTANTS(const PGMIO_CFI_CONSTANTS& other) { *this = other; }

PGMIO_CFI_CONSTANTS& PGMIO_CFI_CONSTANTS::operator=(const PGMIO_CFI_CONSTANTS& other) {
    // This guard is needed for correctness: copy_name clears its destination before it reads the
    // source, so assigning a record to itself would erase the device name.
    if (this == &other) return *this;
    m_siid[0] = other.m_siid[0];
    m_siid[1] = other.m_siid[1];
    copy_name(m_device_name, sizeof m_device_name, other.m_device_name);
    m_word_typ_pgm_time_us = other.m_word_typ_pgm_time_us;
    m_word_max_pgm_time_us = other.m_word_max_pgm_time_us;
    m_buff_typ_pgm_time_us = other.m_buff_typ_pgm_time_us;
    m_buff_max_pgm_time_us = other.m_buff_max_pgm_time_us;
    m_check_pgm_status = other.m_check_pgm_status;
    m_buffer_size_byte = other.m_buffer_size_byte;
    m_top_boot_device = other.m_top_boot_device;
    m_nand_total_block = other.m_nand_total_block;
    m_nand_total_page_per_block = other.m_nand_total_page_per_block;
    m_nand_bus_width = other.m_nand_bus_width;
    m_nand_single_page_size_spare = other.m_nand_single_page_size_spare;
    m_nand_bad_block_info_location = other.m_nand_bad_block_info_location;
    m_nand_numonyx_compatible_command_set = other.m_nand_numonyx_compatible_command_set;
    m_is_nand = other.m_is_nand;
    return *this;
}

// The two fixed arrays go whole, whatever their content; a name read back
// always ends inside its field.
void PGMIO_CFI_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_siid", 275);
    // transfer_block gets the array itself and no length, so the declared size of the member is
    // part of the archive form. Making either array longer would change the records.
    s.transfer_block(m_siid);
    s.set_field("m_device_name", 276);
    s.transfer_block(m_device_name);
    if (s.is_reading()) m_device_name[NAME_SIZE - 1] = '\0';
    s.set_field("m_word_typ_pgm_time_us", 277);
    s.transfer_32(&m_word_typ_pgm_time_us);
    s.set_field("m_word_max_pgm_time_us", 278);
    s.transfer_32(&m_word_max_pgm_time_us);
    s.set_field("m_buff_typ_pgm_time_us", 279);
    s.transfer_32(&m_buff_typ_pgm_time_us);
    s.set_field("m_buff_max_pgm_time_us", 280);
    s.transfer_32(&m_buff_max_pgm_time_us);
    s.set_field("m_check_pgm_status", 281);
    m_check_pgm_status = s.transfer_bool(m_check_pgm_status);
    s.set_field("m_buffer_size_byte", 282);
    s.transfer_32(&m_buffer_size_byte);
    s.set_field("m_top_boot_device", 283);
    m_top_boot_device = s.transfer_bool(m_top_boot_device);
    s.set_field("m_nand_total_block", 284);
    s.transfer_32(&m_nand_total_block);
    s.set_field("m_nand_total_page_per_block", 285);
    s.transfer_32(&m_nand_total_page_per_block);
    s.set_field("m_nand_bus_width", 286);
    s.transfer_32(&m_nand_bus_width);
    s.set_field("m_nand_single_page_size_spare", 287);
    s.transfer_32(&m_nand_single_page_size_spare);
    s.set_field("m_nand_bad_block_info_location", 288);
    s.transfer_32(&m_nand_bad_block_info_location);
    s.set_field("m_nand_numonyx_compatible_command_set", 289);
    m_nand_numonyx_compatible_command_set = s.transfer_bool(m_nand_numonyx_compatible_command_set);
    s.set_field("m_is_nand", 290);
    m_is_nand = s.transfer_bool(m_is_nand);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_SOC_IOCSR_INFO

void PGMIO_SOC_IOCSR_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_start_index", 302);
    s.transfer_32(&m_start_index);
    s.set_field("m_end_index", 303);
    s.transfer_32(&m_end_index);
    s.set_field("m_continuity", 304);
    m_continuity = s.transfer_bool(m_continuity);
    s.end_object();
}

// ---------------------------------------------------------------------------
// PGMIO_PRESERVATION_INFO

PGMIO_PRESERVATION_INFO::PGMIO_PRESERVATION_INFO(uint32_t n_bits)
    : m_option_reg_mask(size_t((uint64_t(n_bits) + 7) / 8), 0xFF) {}

PGMIO_PRESERVATION_INFO::PGMIO_PRESERVATION_INFO(uint32_t n_bytes, const uint8_t* data) {
    // The given bytes become the mask as they are, one vector byte for each input byte. Null data
    // is accepted only with a length of 0, which leaves the mask empty.
    DC_REQUIRE(data != nullptr || n_bytes == 0, "data != NULL");
    if (n_bytes) m_option_reg_mask.assign(data, data + n_bytes);
}

// Clears the mask bits of every listed option that is also in not_preserved; a bit left at 1
// stands for an option that is kept. Bits are never set again, so the effects of several calls add
// up. Members of not_preserved that no listed option matches are ignored.
void PGMIO_PRESERVATION_INFO::register_not_preserved_options(std::vector<PGMIO_PCF_OPTIONS*>* options,
                                                             std::set<PGMIO_PCF_OPTIONS_ENUM>& not_preserved) {
    DC_REQUIRE(options != nullptr, "options_list != NULL");
    // The limit counts whole bytes, not the number of bits the mask was created for. A mask made
    // for 10 bits has (10 + 7) / 8 = 2 bytes, so positions up to 15 pass the check.
    const uint64_t n_mask_bits = uint64_t(m_option_reg_mask.size()) * 8;
    for (const PGMIO_PCF_OPTIONS* option : *options) {
        DC_REQUIRE(option != nullptr, "option != NULL");
        // Options that are preserved are skipped before the range check, so their positions are
        // not examined.
        if (!not_preserved.count(PGMIO_PCF_OPTIONS_ENUM(option->m_option))) continue;
        // Held in 64 bits so that adding the size to a large 32-bit position cannot wrap around
        // and slip under the limit.
        const uint64_t first = option->m_position;
        DC_REQUIRE(first + option->m_size <= n_mask_bits, "position < 8 * m_option_reg_mask.size()");
        // Bit 0 is the lowest bit of byte 0, and a field may cross a byte boundary. Position 5
        // with size 4 clears bits 5 to 7 of byte 0 and bit 0 of byte 1, which turns 0xFF, 0xFF
        // into 0x1F, 0xFE. A size of 0 clears nothing.
        for (uint64_t bit = first; bit < first + option->m_size; ++bit)
            m_option_reg_mask[bit / 8] &= uint8_t(~(1u << (bit % 8)));
    }
}

void PGMIO_PRESERVATION_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_option_reg_mask", 316);
    // Only the bytes are stored, so after reading the mask's length is known in whole bytes and
    // the bit count given to the constructor is not.
    s.transfer_collection(m_option_reg_mask);
    s.end_object();
}

#undef DC_REQUIRE
