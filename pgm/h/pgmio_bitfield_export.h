// The in-memory configuration image of one device (PGMIO_BITFIELD), the
// secondary flash / user-flash images it carries (PGMIO_SEC_BITFIELD) and the
// logical address blocks that flash mappings place (PGMIO_LOGICAL_ADDR_DATA).
//
// Callers: the object-file readers and writers (container reader/writer,
// device-file reader), the chain element, the conversion engine and the
// flash-mapping builders; brenna deletes images it receives through the
// virtual destructor.
//
// Implementation files:
//   pgmio_bitfield.cpp          image construction, copy, accessors, option
//                               register, tags, clamp vector, key buffers,
//                               secondary images and flash-mapping access
//   pgmio_logical_addr.cpp      PGMIO_LOGICAL_ADDR_DATA, change_endian, merge
//   pgmio_bitfield_checksum.cpp checksums and JTAG user codes
//   pgmio_bitfield_dump.cpp     text dump
//   pgmio_bitfield_options.cpp  PR option bits, ICB word, bit copy by location
//
// Buffer ownership: every buffer an image, secondary image or block owns
// comes from pgmio_bitfield_alloc() (zeroed, throws std::bad_alloc on
// failure) or from the C allocator (malloc/calloc), and is released with
// pgmio_bitfield_free(); setters that take ownership expect such a buffer,
// and a buffer of pgmio_bitfield_alloc() must never reach free() or
// realloc(). Areas of 1 MiB and more are anonymous mappings of their own, so
// an image whose size came from a file costs no memory until its pages are
// written, whatever allocator the program links. The container reader gives
// a large main area read from a plain file as a copy-on-write mapping of the
// file's bytes (heapkit's mem_zeroed_map_file, released the same way). Key, fuse, IV and MK EKP
// buffers are wiped before they are released or replaced.
//
// Bit numbering of every area: bit k is bit (k mod 8) of byte (k div 8); an
// area of n bits holds (n + 7) / 8 bytes. Main-area bit counts are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "pgmio_enums.h"
#include "pgmio_export.h"

class ZOD_AVOICE;
class FIO_PATH;
class PGMIO_BITFIELD;
class PGMIO_FLASH_MAPPING;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_PCF_FILE_INFO;
struct DSET_MK_DEV_OPTIONS_INFO;

// Zeroed buffer from the allocator every owned image buffer uses; n == 0
// yields null. Throws std::bad_alloc when memory is short.
PGMIO_EXPORT unsigned char* pgmio_bitfield_alloc(size_t n);
// Releases a buffer from pgmio_bitfield_alloc (or malloc). Null is fine.
PGMIO_EXPORT void pgmio_bitfield_free(void* p);
// Splits a buffer of pgmio_bitfield_alloc in two at byte `at`, without
// moving a byte: p keeps the first `at` bytes and the returned buffer, at
// p + at, the rest; each is released on its own with pgmio_bitfield_free.
// Null, and p unchanged, where the buffer cannot be cut there (a buffer
// below 1 MiB from the heap, or `at` not a multiple of the page size inside
// it): the caller then copies.
PGMIO_EXPORT unsigned char* pgmio_bitfield_split(unsigned char* p, uint64_t at);

// For a host that reads an image's bytes itself (get_base_address() and the
// secondary images' areas: a copy of them, a file of its own written from
// them). The container reader may give a large main area as a private
// mapping of the input file, whose pages not touched yet show the file as
// it is when they are touched: another program that changes the input
// after it was read changes those bytes too. The library's own outputs
// carry the verdict on the input (a file built from the image, or from a
// PGMIO_BITFIELD copy of it, is refused at its commit when the input
// changed); bytes a host reads out carry none. So, after reading them, the
// host asks: true when every input the image's areas read from their files
// (or were copied from) still holds the bytes checked when it was read, and
// so every byte read out before the call is a checked byte; also true for
// an image with no such input. False, after naming each changed input once
// to the calling request (19192 "File <input> is changed - ..."), when one
// changed since it was read (the bytes read out may then be the file's new
// ones). Reads each such input again (one pass over its bytes in the page
// cache). Null: true.
PGMIO_EXPORT bool pgmio_image_input_unchanged(const PGMIO_BITFIELD* image);

// ---------------------------------------------------------------------------
// A named block of data placed at an address range of a flash or
// configuration device.
// ---------------------------------------------------------------------------
// Kind of data a block holds (1 by default); values belong to the flash
// mapping.
enum PGMIO_FLASH_MAP_DATA_TYPE : int32_t {};

class PGMIO_EXPORT PGMIO_LOGICAL_ADDR_DATA {
public:
    // Byte-order names: the block's own internal / external order; 12 asks
    // for natural order whatever the current order is.
    static constexpr uint32_t PGMIO_INTERNAL_ENDIAN = 10;
    static constexpr uint32_t PGMIO_EXTERNAL_ENDIAN = 11;
    static constexpr uint32_t PGMIO_NATURAL_ENDIAN = 12;

    PGMIO_LOGICAL_ADDR_DATA();
    // (start address, end address, data or null for 0xFF bytes, bit count,
    //  bits used, name, first flag, offset, second flag, third flag, fourth flag)
    // The first flag is a byte: most creators store 0 or 1, a remote-update
    // page block its descriptor number.
    PGMIO_LOGICAL_ADDR_DATA(uint32_t start_address, uint32_t end_address, const unsigned char* data,
                            uint32_t size, uint32_t n_bits_used, std::string name, uint8_t first_flag,
                            uint32_t offset, bool second_flag, bool third_flag, bool fourth_flag);
    PGMIO_LOGICAL_ADDR_DATA(const PGMIO_LOGICAL_ADDR_DATA& other);
    PGMIO_LOGICAL_ADDR_DATA& operator=(const PGMIO_LOGICAL_ADDR_DATA& other);
    ~PGMIO_LOGICAL_ADDR_DATA();

    // Bit count and its low 32 bits; bits in use; bit offset of the used bits.
    uint32_t get_size() const { return static_cast<uint32_t>(m_size); }
    uint64_t get_qword_size() const { return m_size; }
    uint64_t get_qword_n_bits_used() const { return m_n_bits_used; }
    uint32_t get_n_bits_used() const { return static_cast<uint32_t>(m_n_bits_used); }
    uint32_t get_offset() const { return m_offset; }
    unsigned char* get_data() { return m_data; }
    const unsigned char* get_data() const { return m_data; }
    std::string get_name() const { return m_name; }
    std::string get_user_name() const { return m_user_name; }
    // The placed range assigned by the flash mapping.
    uint32_t get_start_address() const { return m_placed_start; }
    uint32_t get_end_address() const { return m_placed_end; }
    // The range the creator asked for (start; end, all ones for none).
    uint64_t get_requested_start_address() const { return m_start_address; }
    uint32_t get_requested_end_address() const { return m_end_address; }

    void set_size(uint64_t size);
    void set_data(uint32_t size, const unsigned char* data);
    // Takes over the data buffer, bit count and bits used of `other`, which
    // is left without data; this block's own buffer is released first. For a
    // builder that sized and filled a working block: the bytes move without a
    // copy. The offset and the other fields stay this block's.
    void take_data(PGMIO_LOGICAL_ADDR_DATA& other);
    void set_n_bits_used(uint64_t n_bits_used);
    void set_offset(uint32_t offset);
    void set_bits(uint32_t index, uint32_t n_bits, uint32_t value);
    void set_name(std::string name);
    void set_user_name(std::string name) { m_user_name = std::move(name); }
    void set_address_range(uint32_t start, uint32_t end) {
        m_placed_start = start;
        m_placed_end = end;
    }
    void set_requested_start_address(uint64_t address) { m_start_address = address; }
    void set_requested_end_address(uint32_t address) { m_end_address = address; }

    // Byte orders (an odd value e reverses the bytes in words of e - 1 bytes).
    uint32_t get_internal_endian() const { return m_internal_endian; }
    uint32_t get_external_endian() const { return m_external_endian; }
    uint32_t get_current_endian() const { return m_current_endian; }
    void set_internal_endian(uint32_t e) { m_internal_endian = e; }
    void set_external_endian(uint32_t e) { m_external_endian = e; }
    void set_current_endian(uint32_t e) { m_current_endian = e; }
    // Converts the block (data == null, n_bytes all ones for the whole block)
    // or a caller's buffer to the given byte order. False when a partial range
    // is not a multiple of the word size.
    bool change_endian(uint32_t order, uint32_t n_bytes = 0xFFFFFFFFu, uint32_t offset = 0,
                       unsigned char* data = nullptr);

    // Flags and values kept for the flash mapping; stored, copied, defaulted.
    uint8_t get_first_flag() const { return m_first_flag; }
    void set_first_flag(uint8_t v) { m_first_flag = v; }
    // The second flag is the lock flag; set_data clears it.
    bool get_second_flag() const { return m_second_flag; }
    void set_second_flag(bool v) { m_second_flag = v; }
    bool is_locked() const { return m_second_flag; }
    void set_locked(bool v) { m_second_flag = v; }
    bool get_third_flag() const { return m_third_flag; }
    void set_third_flag(bool v) { m_third_flag = v; }
    bool get_fourth_flag() const { return m_fourth_flag; }
    void set_fourth_flag(bool v) { m_fourth_flag = v; }
    bool get_fifth_flag() const { return m_fifth_flag; }
    void set_fifth_flag(bool v) { m_fifth_flag = v; }
    uint32_t get_mapping_value_1() const { return m_mapping_value_1; }
    void set_mapping_value_1(uint32_t v) { m_mapping_value_1 = v; }
    uint32_t get_mapping_value_2() const { return m_mapping_value_2; }
    void set_mapping_value_2(uint32_t v) { m_mapping_value_2 = v; }
    uint32_t get_mapping_value_3() const { return m_mapping_value_3; }
    void set_mapping_value_3(uint32_t v) { m_mapping_value_3 = v; }
    // The same values under the names the flash mapping uses: the NAND
    // reserved block's size, start, flag and name.
    uint32_t get_nand_size() const { return m_mapping_value_1; }
    void set_nand_size(uint32_t v) { m_mapping_value_1 = v; }
    uint32_t get_nand_start() const { return m_mapping_value_2; }
    void set_nand_start(uint32_t v) { m_mapping_value_2 = v; }
    bool get_nand_flag() const { return m_fifth_flag; }
    void set_nand_flag(bool v) { m_fifth_flag = v; }
    std::string get_nand_name() const { return m_user_name; }
    void set_nand_name(std::string name) { m_user_name = std::move(name); }
    PGMIO_FLASH_MAP_DATA_TYPE get_data_type() const { return m_data_type; }
    void set_data_type(PGMIO_FLASH_MAP_DATA_TYPE t) { m_data_type = t; }

private:
    uint64_t m_size = 0;                       // 1  bit count
    uint64_t m_start_address = 0;              // 2  requested start
    uint64_t m_n_bits_used = 0;                // 3
    uint8_t m_first_flag = 0;                  // 4  0/1, or a page's descriptor number
    uint32_t m_offset = 0;                     // 5
    unsigned char* m_data = nullptr;           // 6  (m_size + 7) / 8 bytes, owned
    std::string m_name;                        // 7
    bool m_second_flag = true;                 // 8  cleared when data is set
    bool m_third_flag = false;                 // 9
    bool m_fourth_flag = false;                // 10
    uint32_t m_internal_endian = 0;            // 11
    uint32_t m_external_endian = 0;            // 12
    uint32_t m_current_endian = 0;             // 13
    uint32_t m_mapping_value_1 = 0;            // 14
    uint32_t m_mapping_value_2 = 0;            // 14
    bool m_fifth_flag = false;                 // 15
    std::string m_user_name;                   // 16 display name
    uint32_t m_placed_start = 0;               // 17
    uint32_t m_placed_end = 0;                 // 18
    uint32_t m_end_address = 0xFFFFFFFFu;      // 19 requested end
    uint32_t m_mapping_value_3 = 0;            // 20
    PGMIO_FLASH_MAP_DATA_TYPE m_data_type = static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(1);  // 21
};

// Joins whole-byte blocks (bits used == size, offset 0, size % 8 == 0) in list
// order into one new block at the lowest start address; the caller owns it.
PGMIO_EXPORT PGMIO_LOGICAL_ADDR_DATA* pgmio_merge_logical_addr_data(
    const std::vector<PGMIO_LOGICAL_ADDR_DATA*>& blocks, std::string name, uint32_t end_address);

// ---------------------------------------------------------------------------
// A secondary image: the data of a flash behind a flash loader, or the user
// flash of an on-die flash device, with its flash mapping (owned).
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_SEC_BITFIELD {
public:
    PGMIO_SEC_BITFIELD(uint64_t bit_size, bool fill);
    PGMIO_SEC_BITFIELD(const PGMIO_SEC_BITFIELD& other);
    PGMIO_SEC_BITFIELD& operator=(const PGMIO_SEC_BITFIELD& other);
    ~PGMIO_SEC_BITFIELD();

    unsigned char* get_base_address() { return m_byte_size ? m_data : nullptr; }
    const unsigned char* get_base_address() const { return m_byte_size ? m_data : nullptr; }
    uint32_t get_bit_size() const { return static_cast<uint32_t>(m_sec_bit_size); }
    uint64_t get_qword_bit_size() const { return m_sec_bit_size; }
    uint64_t get_byte_size() const { return m_byte_size; }

    std::string get_device_name() const { return m_device_name; }
    void set_device_name(std::string name) { m_device_name = std::move(name); }

    PGMIO_FLASH_MAPPING* get_flash_mapping() const { return m_flash_mapping; }
    // Takes ownership; deletes the previous mapping. Null is an internal error.
    void set_flash_mapping(PGMIO_FLASH_MAPPING* mapping);
    // Keeps a deep copy; the given mapping stays with the caller.
    void copy_flash_mapping(PGMIO_FLASH_MAPPING* mapping);

    uint8_t get_fl_ver() const { return m_fl_ver; }
    void set_fl_ver(uint8_t v) { m_fl_ver = v; }
    bool is_sfl() const { return m_sfl; }
    void set_sfl(bool v) { m_sfl = v; }
    bool is_pfl() const { return m_pfl; }
    void set_pfl(bool v) { m_pfl = v; }
    void set_pfl_ip_version(uint16_t v) { m_pfl_ip_version = v; }
    uint32_t get_checksum() const { return m_checksum; }
    void set_checksum(uint32_t v) { m_checksum = v; }
    bool get_pfl_dual_cfi() const { return m_pfl_dual_cfi; }
    void set_pfl_dual_cfi(bool v) { m_pfl_dual_cfi = v; }
    bool get_pfl_dual_cfi_lower_word() const { return m_pfl_dual_cfi_lower_word; }
    void set_pfl_dual_cfi_lower_word(bool v) { m_pfl_dual_cfi_lower_word = v; }
    bool get_nand_pof_file() const { return m_nand_pof_file; }
    void set_nand_pof_file(bool v) { m_nand_pof_file = v; }
    uint32_t get_asc_mode_info() const { return m_asc_mode_info; }
    void set_asc_mode_info(uint32_t v) { m_asc_mode_info = v; }

    // Loader IP version read from the option-bits block of the data (byte at
    // option start + 128; 0xFF and bytes outside the data read as 1).
    uint16_t get_pfl_ip_version() const;
    // The JIC scheme value: loader version in bits 8-15, low byte 1 for PFL,
    // 0 for SFL.
    uint32_t get_jic_scheme_tag_data() const;
    void set_jic_scheme_tag_data(uint32_t value);

private:
    unsigned char* m_data = nullptr;             // 1  zeroed area, owned
    uint64_t m_byte_size = 0;                    //    bytes held by m_data
    uint64_t m_sec_bit_size = 0;                 // 2
    std::string m_device_name;                   // 3
    PGMIO_FLASH_MAPPING* m_flash_mapping = nullptr;  // 4 owned
    uint8_t m_fl_ver = 0;                        // 5
    bool m_sfl = false;                          // 6
    bool m_pfl = false;                          // 7
    uint16_t m_pfl_ip_version = 0;               // 8
    uint32_t m_checksum = 0;                     // 9
    bool m_pfl_dual_cfi = false;                 // 10
    bool m_pfl_dual_cfi_lower_word = true;       // 11
    bool m_nand_pof_file = false;                // 12
    uint32_t m_asc_mode_info = 0;                // 13
};

// ---------------------------------------------------------------------------
// The configuration image of one device.
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_BITFIELD {
public:
    // (name = creator text, main bits, main fill, CFF bits, CFF fill, user-flash
    //  bits, user-flash fill, option-register bits, option-register fill)
    PGMIO_BITFIELD(const std::string& name, uint64_t bit_size, bool fill, uint32_t cff_bit_size,
                   bool cff_fill, uint32_t unvm_bit_size, bool unvm_fill, uint32_t option_reg_bit_size,
                   bool option_reg_fill);
    // Copy with a new main-area bit count (0 keeps the source's). A file
    // built from the copy is refused, as one built from the source, when an
    // input file the source's bytes were read from changed since the read.
    PGMIO_BITFIELD(const PGMIO_BITFIELD& source, uint64_t new_bit_size = 0);
    virtual ~PGMIO_BITFIELD();

    // Text dump (pgmio_bitfield_dump.cpp).
    virtual void dump(std::ostream& out, const ZOD_AVOICE* device, bool with_bytes) const;
    virtual void dump(const FIO_PATH& path, const ZOD_AVOICE* device, bool with_bytes) const;
    virtual void set_sld_tag_data(uint32_t size, char* data);
    virtual void set_debug_files_data(uint32_t size, char* data);
    virtual void set_pfl_flag(bool v) { m_pfl_flag = v; }
    virtual void set_sfl_flag(bool v) { m_sfl_flag = v; }
    virtual void set_first_sfl_instance_version(int v) { m_first_sfl_instance_version = v; }
    virtual void set_qpfl_flag(bool v) { m_qpfl_flag = v; }

    // Main area.
    uint64_t get_qword_bit_size() const { return m_bit_size; }
    uint32_t get_bit_size() const { return static_cast<uint32_t>(m_bit_size); }
    unsigned char* get_base_address() { return m_byte_size ? m_data : nullptr; }
    const unsigned char* get_base_address() const { return m_byte_size ? m_data : nullptr; }
    uint64_t get_byte_size() const { return m_byte_size; }
    // Takes `data` (get_byte_size() bytes, a buffer pgmio_bitfield_free
    // releases) as the main area; the area held is released.
    void take_main_area(unsigned char* data);
    // Hands the main area to the caller, who releases it with
    // pgmio_bitfield_free; the image is left with an empty main area (0
    // bits). Lets a caller hand the bytes to other images without a copy.
    unsigned char* release_main_area();

    // CFF, ERAM, MCU, user flash.
    unsigned char* get_cff_base_address() { return m_cff_data; }
    const unsigned char* get_cff_base_address() const { return m_cff_data; }
    uint32_t get_cff_bit_size() const { return m_cff_bit_size; }
    void set_cff_base_address(unsigned char* data);
    void set_cff_bit_size(uint32_t n) { m_cff_bit_size = n; }
    unsigned char* get_eram_base_address() { return m_eram_data; }
    const unsigned char* get_eram_base_address() const { return m_eram_data; }
    uint32_t get_eram_bit_size() const { return m_eram_bit_size; }
    void set_eram_data(uint32_t bit_size, unsigned char* data);
    unsigned char* get_mcu_base_address() { return m_mcu_data; }
    const unsigned char* get_mcu_base_address() const { return m_mcu_data; }
    uint32_t get_mcu_bit_size() const { return m_mcu_bit_size; }
    void set_mcu_data(uint32_t bit_size, unsigned char* data);
    unsigned char* get_unvm_base_address() { return m_unvm_data; }
    const unsigned char* get_unvm_base_address() const { return m_unvm_data; }
    uint32_t get_unvm_bit_size() const { return m_unvm_bit_size; }
    uint32_t get_unvm_available_bit_size() const { return m_unvm_available_bit_size; }
    void set_unvm_bit_size(uint32_t n) { m_unvm_bit_size = n; }
    void set_unvm_available_bit_size(uint32_t n) { m_unvm_available_bit_size = n; }
    // Takes the user-flash data; without the data-only flag also creates the
    // user-flash secondary image with blocks "CFM" and "UFM".
    void set_unvm_base_address(unsigned char* data, bool data_only);

    // Keys, fuses, IVs (wiped when released or replaced).
    const unsigned char* get_key_data_base_address() const { return m_key_data; }
    uint32_t get_n_keys() const { return m_n_keys; }
    uint32_t get_n_key_bits() const { return m_n_key_bits; }
    void set_key_data_base_address(unsigned char* data);
    void set_n_keys(uint32_t n) { m_n_keys = n; }
    void set_n_key_bits(uint32_t n) { m_n_key_bits = n; }
    // Whether the main area itself holds key bits in clear (the on-die
    // flash's ICB AES_KEYS fields): a file written from it is owner-only.
    // Copies keep it.
    bool holds_key_bits() const { return m_holds_key_bits; }
    void set_holds_key_bits(bool on) { m_holds_key_bits = on; }
    const unsigned char* get_fuse_data_base_address() const { return m_fuse_data; }
    uint32_t get_n_fuse_bits() const { return m_n_fuse_bits; }
    void set_fuse_data_base_address(unsigned char* data);
    void set_n_fuse_bits(uint32_t n) { m_n_fuse_bits = n; }
    unsigned char* get_init_iv_data_base_address() { return m_init_iv_data; }
    const unsigned char* get_init_iv_data_base_address() const { return m_init_iv_data; }
    unsigned char* get_swizzled_iv_data_base_address() { return m_swizzled_iv_data; }
    const unsigned char* get_swizzled_iv_data_base_address() const { return m_swizzled_iv_data; }
    uint32_t get_n_iv_bits() const { return m_n_iv_bits; }
    void set_n_iv_bits(uint32_t n) { m_n_iv_bits = n; }
    // Copy (IV bits + 7) / 8 bytes from the caller's buffer.
    void set_init_iv_data_base_address(const unsigned char* data);
    void set_swizzled_iv_data_base_address(const unsigned char* data);

    uint32_t get_tck_freq() const { return m_tck_freq; }
    void set_tck_freq(uint32_t v) { m_tck_freq = v; }

    // Debug-hub tag and debug-files tag (copied in and out).
    const char* get_sld_tag_ptr() const { return m_sld_tag_data; }
    uint32_t get_sld_tag_size() const { return m_sld_tag_size; }
    bool get_sld_tag_data(uint32_t size, char* buffer) const;
    const char* get_debug_files_ptr() const { return m_debug_files_data; }
    uint32_t get_debug_files_size() const { return m_debug_files_size; }
    bool get_debug_files_data(uint32_t size, char* buffer) const;

    // Texts.
    const std::string& get_creator() const { return m_creator; }
    const std::string& get_read_file_creator() const { return m_read_file_creator; }
    const std::string& get_comment() const { return m_comment; }
    const std::string& get_icd_device_name() const { return m_icd_device_name; }
    const std::string& get_icd_version() const { return m_icd_version; }
    void set_read_file_creator(const std::string& s) { m_read_file_creator = s; }
    void set_comment(const std::string& s) { m_comment = s; }
    void set_icd_device_name(const std::string& s) { m_icd_device_name = s; }
    void set_icd_version(const std::string& s) { m_icd_version = s; }
    std::string get_core_list() const { return m_core_list; }
    void set_core_list(std::string s) { m_core_list = std::move(s); }
    std::string get_flash_mapping_text() const { return m_flash_mapping_text; }
    void set_flash_mapping_text(std::string s) { m_flash_mapping_text = std::move(s); }

    // PR programming-file ids.
    uint32_t get_prpof_id() const { return m_prpof_id; }
    void set_prpof_id(uint32_t v) { m_prpof_id = v; }
    const std::vector<uint32_t>& get_prpof_id_data() const { return m_prpof_id_data; }
    void set_prpof_id_data(const std::vector<uint32_t>& ids) { m_prpof_id_data = ids; }
    bool get_prpof_id_valid() const { return m_prpof_id_valid; }
    void set_prpof_id_valid(bool v) { m_prpof_id_valid = v; }

    PGMIO_CONFIG_SCHEME get_prog_mode() const { return m_prog_mode; }
    void set_prog_mode(PGMIO_CONFIG_SCHEME s) { m_prog_mode = s; }

    // JTAG user code: stored value; the device forms derive it from the bits
    // (pgmio_bitfield_checksum.cpp).
    uint32_t get_jtag_user_code() const { return m_jtag_user_code; }
    void set_jtag_user_code(uint32_t v) { m_jtag_user_code = v; }
    void set_auto_usercode(uint32_t v) { m_jtag_user_code = v; }
    uint32_t get_jtag_user_code(const ZOD_AVOICE* device);
    void set_auto_usercode(const ZOD_AVOICE* device);
    // The width of the user-code field that devices of `family` keep in the
    // last bits of the image: 32 for families 42, 44 and 45, 16 for 43 and
    // 46, 0 for every other family (whose field lies elsewhere).
    static uint32_t user_code_bits_at_end(int family);
    // The user-code bits of a family 48 or 69 record (its option-67
    // entries, one bit of a byte each, in code order) as
    // get_jtag_user_code reads them from an image of `n_bytes` bytes: each
    // entry one bit wide inside the image, 32 of them. Internal error
    // otherwise; the device-database build refuses such a record.
    static void check_user_code_bits(const PGMIO_PCF_FILE_INFO* record, uint64_t n_bytes);

    uint32_t get_pof_id() const { return m_pof_id; }
    void set_pof_id(uint32_t v) { m_pof_id = v; }

    // Option register and its shadow.
    uint32_t get_option_reg_bit_size() const { return m_option_reg_bit_size; }
    void set_option_reg_bit_size(uint32_t n) { m_option_reg_bit_size = n; }
    unsigned char* get_option_reg_base_address() { return m_option_reg_array; }
    const unsigned char* get_option_reg_base_address() const { return m_option_reg_array; }
    unsigned char* get_option_reg_shadow_base_address() { return m_option_reg_shadow; }
    const unsigned char* get_option_reg_shadow_base_address() const { return m_option_reg_shadow; }
    void set_option_reg_base_address(unsigned char* data);
    void set_option_reg_shadow_base_address(unsigned char* data);
    void set_option_reg(uint16_t value);
    void set_option_reg(uint32_t value);
    uint32_t get_option_reg() const;
    uint32_t get_option_reg_default() const { return m_option_reg_default; }

    uint16_t get_security() const { return m_security; }
    void set_security(uint16_t v) { m_security = v; }

    unsigned char* get_jam_buffer() { return m_jam_buffer; }
    const unsigned char* get_jam_buffer() const { return m_jam_buffer; }
    uint32_t get_jam_device_type() const { return m_jam_device_type; }
    void set_jam_device_type(uint32_t v) { m_jam_device_type = v; }
    uint32_t get_jam_checksum() const { return m_jam_checksum; }
    void set_jam_checksum(uint32_t v) { m_jam_checksum = v; }

    uint16_t get_crc_value() const { return m_crc_value; }
    void set_crc_value(uint16_t v) { m_crc_value = v; }

    // Clamp vector: set_clamp_vector empties it, then splits and consumes the
    // text at ';'.
    std::vector<std::string>& get_clamp_vector() { return m_clamp_vector; }
    const std::vector<std::string>& get_clamp_vector() const { return m_clamp_vector; }
    void set_clamp_vector(std::string* clamp_string);
    static std::string format_clamp_tag_string(const char* first, const char* second, char state,
                                               bool flag);

    // Flash devices.
    uint32_t get_n_flash() const { return m_n_flash; }
    uint32_t get_number_of_flash_device() const { return m_n_flash; }
    bool is_multiple_flash() const { return m_multiple_flash; }
    uint32_t get_flash_index() const { return m_flash_index; }
    void set_number_of_flash(uint32_t n) { m_n_flash = n; }
    void add_flash() { ++m_n_flash; }
    void add_one_flash_device() { ++m_n_flash; }
    void set_multiple_flash_true() { m_multiple_flash = true; }
    void set_flash_index(uint32_t i) { m_flash_index = i; }

    int get_first_sfl_instance_version() const { return m_first_sfl_instance_version; }
    bool is_olvanii_automotive() const { return m_olvanii_automotive; }
    void set_olvanii_automotive_true() { m_olvanii_automotive = true; }

    // First flag group.
    bool get_checksum_action() const { return m_checksum_action; }
    bool is_remote_update() const { return m_remote_update; }
    bool is_local_update() const { return m_local_update; }
    bool is_upd_page_data_only() const { return m_upd_page_data_only; }
    bool is_on_chip_cmp() const { return m_on_chip_cmp; }
    bool is_dcmp_during_pr() const { return m_dcmp_during_pr; }
    bool is_decrypt_during_pr() const { return m_decrypt_during_pr; }
    void set_checksum_action(bool v) { m_checksum_action = v; }
    void set_remote_update(bool v) { m_remote_update = v; }
    void set_local_update(bool v) { m_local_update = v; }
    void set_upd_page_data_only(bool v) { m_upd_page_data_only = v; }
    void set_on_chip_cmp(bool v) { m_on_chip_cmp = v; }
    void set_dcmp_during_pr(bool v) { m_dcmp_during_pr = v; }
    void set_decrypt_during_pr(bool v) { m_decrypt_during_pr = v; }

    // Second flag group.
    bool get_pfl_flag() const { return m_pfl_flag; }
    bool get_sfl_flag() const { return m_sfl_flag; }
    bool get_qpfl_flag() const { return m_qpfl_flag; }
    bool get_tainted_flag() const { return m_tainted; }
    bool get_pr_regions_vertical_overlap() const { return m_pr_regions_vertical_overlap; }
    void set_tainted_flag(bool v) { m_tainted = v; }
    void set_pr_regions_vertical_overlap(bool v) { m_pr_regions_vertical_overlap = v; }

    // MK EKP buffers (128, 16 and 3 bytes; owned, wiped on release).
    unsigned char* get_mk_ekp_icb_data() const { return m_mk_ekp_icb_data; }
    unsigned char* get_mk_ekp_backup_data() const { return m_mk_ekp_backup_data; }
    unsigned char* get_mk_ekp_backup_address() const { return m_mk_ekp_backup_address; }
    void set_mk_ekp_icb_data(unsigned char* data);
    void set_mk_ekp_backup_data(unsigned char* data);
    void set_mk_ekp_backup_address(unsigned char* data);

    // ICB word.
    unsigned char* get_icb_data() const { return m_icb_data; }
    uint32_t get_icb_data_bit_size() const { return m_icb_data_bit_size; }
    void set_icb_data(uint32_t bit_size, unsigned char* data);

    // Image assembler reader handle (owned; released through imageasm).
    void* get_bitasm_sof_reader_ptr() const { return m_sof_reader; }
    void set_bitasm_sof_reader_ptr(void* handle);

    // Secondary images and flash mappings.
    PGMIO_SEC_BITFIELD* get_sec_bitfield() const { return m_sec_bitfield; }
    void set_sec_bitfield(PGMIO_SEC_BITFIELD* sec);
    // Hands the secondary image that get_sec_bitfield() answers to the
    // caller, who owns it from now on; the image keeps none. Lets a caller
    // move flash data into another image instead of copying it.
    PGMIO_SEC_BITFIELD* release_sec_bitfield() {
        PGMIO_SEC_BITFIELD* sec = m_sec_bitfield;
        m_sec_bitfield = nullptr;
        return sec;
    }
    std::vector<PGMIO_SEC_BITFIELD*>* get_sec_bitfield_list() const { return m_sec_bitfield_list; }
    PGMIO_SEC_BITFIELD* get_sec_bitfield_list_element(unsigned i) const;
    PGMIO_SEC_BITFIELD* get_last_sec_bitfield_list_element() const;
    void add_sec_bitfield_list(PGMIO_SEC_BITFIELD* sec);
    void push_sec_bitfield_into_list(PGMIO_SEC_BITFIELD* sec);
    PGMIO_SEC_BITFIELD* pop_sec_bitfield_from_list();
    uint64_t get_qword_sec_bit_size(unsigned i) const;
    uint32_t get_sec_bit_size(unsigned i) const;
    unsigned char* get_sec_base_address(unsigned i);
    const unsigned char* get_sec_base_address(unsigned i) const;
    std::string get_sec_device_name(unsigned i) const;
    uint16_t get_sec_pfl_ip_version(unsigned i) const;
    void set_sec_device_name(std::string name);
    PGMIO_FLASH_MAPPING* get_flash_mapping() const;
    void set_flash_mapping(PGMIO_FLASH_MAPPING* mapping);
    PGMIO_FLASH_MAPPING* get_flash_mapping_init() const;
    PGMIO_FLASH_MAPPING* get_last_flash_mapping_from_list() const;
    bool init_sec_bitfield(uint64_t bit_size, const std::string& device_name, unsigned char* data);
    bool init_sec_bitfield_manual(uint64_t bit_size, const std::string& device_name,
                                  unsigned char* data, PGMIO_SEC_BITFIELD* sec);

    // Checksums and user codes (pgmio_bitfield_checksum.cpp).
    uint32_t compute_checksum(const ZOD_AVOICE* device, bool include_field, uint32_t start,
                              uint32_t length) const;
    uint32_t compute_rendle_checksum(const ZOD_AVOICE* device, bool include_field,
                                     bool user_flash) const;
    uint32_t get_checksum(const ZOD_AVOICE* device, bool include_field, bool user_flash) const;
    uint32_t get_sec_checksum(unsigned i) const;

    // Option bits for SOF output and bit copy (pgmio_bitfield_options.cpp).
    void write_pr_options_bits_for_sof(const ZOD_AVOICE* device);
    void write_mk_icb_data_for_sof(DSET_MK_DEV_OPTIONS_INFO* options);
    void read_mk_icb_data_for_sof(DSET_MK_DEV_OPTIONS_INFO* options);
    static void write_bitstream_by_location(unsigned char* dest, unsigned char* source,
                                            uint32_t position, uint32_t count);
    static void read_bitstream_by_location(unsigned char* dest, unsigned char* source,
                                           uint32_t position, uint32_t count);
    static void write_single_bit_by_location(unsigned char* dest, unsigned char* source,
                                             uint32_t position);
    static void read_single_bit_by_location(unsigned char* dest, unsigned char* source,
                                            uint32_t position);

protected:
    // Images are never assigned.
    PGMIO_BITFIELD& operator=(const PGMIO_BITFIELD&) { return *this; }

private:
    // The secondary image that index i selects (list element i with several
    // flash devices, else the single one); null when absent. Throws
    // std::out_of_range for an index beyond the list.
    PGMIO_SEC_BITFIELD* sec_at(unsigned i) const;
    // The current secondary image (flash index); null when absent.
    PGMIO_SEC_BITFIELD* current_sec() const;
    // Frees everything the image owns (destructor, failed construction).
    void release_all();

    uint64_t m_bit_size = 0;                    // 1
    uint32_t m_cff_bit_size = 0;                // 2
    uint32_t m_eram_bit_size = 0;               // 3
    uint32_t m_mcu_bit_size = 0;                // 4
    uint32_t m_unvm_bit_size = 0;               // 5
    uint32_t m_n_keys = 0;                      // 6
    uint32_t m_n_key_bits = 0;                  // 7
    uint32_t m_n_fuse_bits = 0;                 // 8
    uint32_t m_n_iv_bits = 0;                   // 9
    uint32_t m_tck_freq = 0;                    // 10
    uint32_t m_sld_tag_size = 0;                // 11
    unsigned char* m_data = nullptr;            // 12 main area, zeroed area
    uint64_t m_byte_size = 0;                   //    its byte count
    unsigned char* m_cff_data = nullptr;        // 13
    unsigned char* m_eram_data = nullptr;       // 14
    unsigned char* m_mcu_data = nullptr;        // 15
    unsigned char* m_unvm_data = nullptr;       // 16
    unsigned char* m_key_data = nullptr;        // 17
    unsigned char* m_fuse_data = nullptr;       // 18
    unsigned char* m_init_iv_data = nullptr;    // 19
    unsigned char* m_swizzled_iv_data = nullptr;  // 20
    char* m_sld_tag_data = nullptr;             // 21
    std::string m_creator;                      // 22
    std::string m_read_file_creator;            // 23
    std::string m_comment = "Untitled";         // 24
    std::string m_icd_device_name = "Unspecified";  // 25
    std::string m_icd_version = "Unspecified";  // 26
    char* m_debug_files_data = nullptr;         // 27
    uint32_t m_debug_files_size = 0;            // 28
    uint32_t m_prpof_id = 0;                    // 29
    std::vector<uint32_t> m_prpof_id_data;      // 30
    PGMIO_CONFIG_SCHEME m_prog_mode = static_cast<PGMIO_CONFIG_SCHEME>(25);  // 31
    uint32_t m_unvm_available_bit_size = 0;     // 32
    uint32_t m_jtag_user_code = 0;              // 33
    uint32_t m_option_reg_default = 0;          // 34
    uint32_t m_pof_id = 1;                      // 35
    uint32_t m_option_reg_bit_size = 0;         // 36
    unsigned char* m_option_reg_array = nullptr;   // 37
    unsigned char* m_option_reg_shadow = nullptr;  // 38
    uint16_t m_security = 0;                    // 39
    unsigned char* m_jam_buffer = nullptr;      // 40
    uint32_t m_jam_device_type = 0;             // 41
    uint32_t m_jam_checksum = 0;                // 42
    std::string m_core_list;                    // 43
    uint16_t m_crc_value = 0;                   // 44
    std::vector<std::string> m_clamp_vector;    // 45
    PGMIO_SEC_BITFIELD* m_sec_bitfield = nullptr;                      // 46
    std::vector<PGMIO_SEC_BITFIELD*>* m_sec_bitfield_list = nullptr;  // 47
    uint32_t m_n_flash = 0;                     // 48
    bool m_multiple_flash = false;              // 49
    uint32_t m_flash_index = 0;                 // 50
    int m_first_sfl_instance_version = 0;       // 51
    bool m_olvanii_automotive = false;          // 52
    // 53 first flag group
    bool m_checksum_action = false;
    bool m_remote_update = false;
    bool m_local_update = false;
    bool m_upd_page_data_only = false;
    bool m_on_chip_cmp = false;
    bool m_dcmp_during_pr = false;
    bool m_decrypt_during_pr = false;
    // 54 second flag group
    bool m_pfl_flag = false;
    bool m_sfl_flag = false;
    bool m_qpfl_flag = false;
    bool m_tainted = false;
    bool m_pr_regions_vertical_overlap = false;
    bool m_prpof_id_valid = false;
    bool m_holds_key_bits = false;
    std::string m_flash_mapping_text;           // 55
    unsigned char* m_mk_ekp_icb_data = nullptr;        // 56 128 bytes
    unsigned char* m_mk_ekp_backup_data = nullptr;     // 57 16 bytes
    unsigned char* m_mk_ekp_backup_address = nullptr;  // 58 3 bytes
    unsigned char* m_icb_data = nullptr;        // 59
    uint32_t m_icb_data_bit_size = 0;           // 60
    void* m_sof_reader = nullptr;               // 61
};
