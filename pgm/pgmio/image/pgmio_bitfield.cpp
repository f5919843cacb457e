// Configuration image (PGMIO_BITFIELD) construction, copying, release and
// plain accessors; the option register, tag buffers, clamp vector and key
// buffers; the secondary images (PGMIO_SEC_BITFIELD) and the image's access
// to them and to their flash mappings.
//
// Called by the object-file readers and writers, the chain element, the
// conversion engine and the flash-mapping builders. Checksums, dump, option
// bits and logical address blocks live in the sibling pgmio_bitfield_*.cpp
// and pgmio_logical_addr.cpp files.
#include "pgmio_bitfield_export.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "flashdb/flashdb.h"
#include "heapkit/heapkit_zeroed.h"
#include "pgmio_mapped_inputs.h"
#include "imageasm/imageasm.h"
#include "basekit/no_cancel.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_bitfield";

// A macro rather than a function, so that __LINE__ is the line of the check. The do/while makes it
// a single statement, usable after an if without braces.
#define BITFIELD_REQUIRE(condition, text)                                                               \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

namespace {

constexpr const char* k_out_of_range = "invalid vector subscript";
// Upper limit for copying a secondary image, in bits; it equals 2 GiB of data.
constexpr uint64_t k_max_sec_bit_size = 0x400000000ull;

// Bytes of an area of n bits, without overflow for any 64-bit n.
uint64_t bytes_for_bits(uint64_t n) { return n / 8 + (n % 8 != 0 ? 1 : 0); }

// Zeroed buffer of n bytes (null for 0). Pages are not touched, so a large
// area costs nothing until written, with any allocator linked (heapkit maps
// large areas apart from the heap).
unsigned char* zalloc(uint64_t n) {
    // Null stands for an empty area, not for a failed request, which throws. The SIZE_MAX test
    // matters where size_t has 32 bits: the cast below would otherwise cut the size and return too
    // small a buffer.
    if (n == 0) return nullptr;
    if (n > SIZE_MAX) throw std::bad_alloc();
    void* p = mem_zeroed_alloc(static_cast<size_t>(n));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<unsigned char*>(p);
}

// Copies n bytes of src into dst, a fresh zero-filled area, writing only the
// 4 KiB blocks that hold a non-zero byte: the pages of dst that would get
// zeros stay untouched, so a large flash image set up from zeros costs no
// memory until data lands in it.
void copy_into_zeroed(unsigned char* dst, const unsigned char* src, size_t n) {
    // dst must already be zero, because a zero block of src is skipped. For n of 10000 the blocks
    // are 4096, 4096 and 1808 bytes; the shorter last length keeps the compare and the copy inside
    // the buffers.
    constexpr size_t k_block = 4096;
    static const unsigned char k_zeros[k_block] = {};
    for (size_t at = 0; at < n; at += k_block) {
        const size_t length = std::min(k_block, n - at);
        if (std::memcmp(src + at, k_zeros, length) != 0) std::memcpy(dst + at, src + at, length);
    }
}

// Releases any owned buffer: a mapped area of zalloc or a heap block.
// Destructors release so, and a mapped area's release reads its input
// again and closes descriptors (cancellation points): cancellation waits
// until the area is gone (basekit/no_cancel.h).
void release_area(void* p) {
    // The record of the mapped input is dropped while p is still valid; once freed, the same
    // address may be given to a new area.
    if (p == nullptr) return;
    const BK_NO_CANCEL held;
    pgmio_mapped_input_forget(p);
    mem_zeroed_free(p);
}

// What a caller-supplied buffer can be read for: its allocation size.
size_t capacity_of(const void* p) { return mem_zeroed_capacity(p); }

// A fresh buffer of n bytes holding the first n bytes of src, never reading
// past src's allocation; null when n is 0 or there is no source.
unsigned char* duplicate(const void* src, uint64_t n) {
    // When src is shorter than n the rest of the copy is zero: 16 bytes asked from an allocation
    // of 10 give 10 copied bytes and 6 zero ones. src has to be the start of an allocation, since
    // its size is looked up from the pointer.
    if (src == nullptr || n == 0) return nullptr;
    unsigned char* copy = zalloc(n);
    std::memcpy(copy, src, static_cast<size_t>(std::min<uint64_t>(n, capacity_of(src))));
    return copy;
}

// Key material: overwrite the whole allocation before releasing it.
void wipe_free(void* p) {
    // The size comes from the allocation and not from a bit count, so bytes beyond the recorded
    // key length are wiped too. A plain memset could be dropped by the compiler, as the memory is
    // about to be freed.
    if (p == nullptr) return;
    OPENSSL_cleanse(p, capacity_of(p));
    release_area(p);
}

// Replaces an owned buffer; the same pointer set again is kept.
template <typename T>
void replace_owned(T*& slot, T* data) {
    // The slot owns its buffer and takes over data; null just empties it. Without this test,
    // setting the same pointer again would leave the slot pointing at freed memory.
    if (slot == data) return;
    release_area(slot);
    slot = data;
}
template <typename T>
void replace_secret(T*& slot, T* data) {
    if (slot == data) return;
    wipe_free(slot);
    slot = data;
}

// Fills n bits' worth of bytes with ones and clears the bits past bit n-1 in
// the last byte.
void fill_ones(unsigned char* data, uint64_t n_bits) {
    // For 12 bits the two bytes become 0xFF and 0x0F, since (1 << 4) - 1 is 0x0F. For a multiple
    // of 8 the mask formula would give 0 and clear a full byte, which is why it is skipped there.
    const uint64_t n_bytes = bytes_for_bits(n_bits);
    if (n_bytes == 0) return;
    std::memset(data, 0xFF, static_cast<size_t>(n_bytes));
    if (n_bits % 8 != 0) data[n_bytes - 1] = static_cast<unsigned char>((1u << (n_bits % 8)) - 1u);
}

// An area of n bits, filled or zeroed; null for 0 bits.
unsigned char* make_area(uint64_t n_bits, bool fill) {
    unsigned char* data = zalloc(bytes_for_bits(n_bits));
    if (fill && data) fill_ones(data, n_bits);
    return data;
}

// The first programming-control record of a device. Broken invariants are
// internal errors; an empty record list is an out-of-range error.
const PGMIO_PCF_FILE_INFO* first_pcf_record(const ZOD_AVOICE* dev) {
    BITFIELD_REQUIRE(dev != nullptr, "dev != NULL");
    BITFIELD_REQUIRE(dev->get_pcf_info() != nullptr, "dev->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree_list = dev->get_pcf_info()->get_pcf_file_info(dev->get_pcf());
    BITFIELD_REQUIRE(tree_list != nullptr, "tree_list != NULL");
    if (tree_list->empty()) throw std::out_of_range(k_out_of_range);
    return (*tree_list)[0];
}

// A flash mapping for the named device's first record, with one main block
// of bit_size bits named after the device.
std::unique_ptr<PGMIO_FLASH_MAPPING> make_mapping_with_block(std::unique_ptr<PGMIO_FLASH_MAPPING> mapping,
                                                             uint64_t bit_size, const std::string& name) {
    auto block = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>();
    block->set_size(bit_size);
    block->set_name(name);
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, std::move(block));
    return mapping;
}

}  // namespace

// Buffers meant for the image's setters can come from here: the image later releases them with
// release_area and may ask for their allocation size. Zero bytes give null, and a failed request
// throws.
unsigned char* pgmio_bitfield_alloc(size_t n) { return zalloc(n); }

void pgmio_bitfield_free(void* p) { release_area(p); }

// An offset that size_t cannot hold gives null instead of being cut to a smaller, wrong one.
unsigned char* pgmio_bitfield_split(unsigned char* p, uint64_t at) {
    if (at > SIZE_MAX) return nullptr;
    return static_cast<unsigned char*>(mem_zeroed_split(p, static_cast<size_t>(at)));
}

// ===========================================================================
// PGMIO_SEC_BITFIELD
// ===========================================================================

PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(uint64_t bit_size, bool fill) : m_sec_bit_size(bit_size) {
    m_byte_size = bytes_for_bits(bit_size);
    m_data = zalloc(m_byte_size);
    if (fill && m_data) {
        // Every byte, including the top bits of the last one.
        std::memset(m_data, 0xFF, static_cast<size_t>(m_byte_size));
        // The sum counts only the valid bits of the last byte although the memory holds 0xFF
        // there. For 12 bits it is 1 * 255 + 15 = 270, not 510. For a multiple of 8 the second
        // term is 0.
        m_checksum = static_cast<uint32_t>((bit_size / 8) * 255u + ((1u << (bit_size % 8)) - 1u));
    }
}

PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(const PGMIO_SEC_BITFIELD& other)
    : m_sec_bit_size(other.m_sec_bit_size),
      m_device_name(other.m_device_name),
      m_fl_ver(other.m_fl_ver),
      m_sfl(other.m_sfl),
      m_pfl(other.m_pfl),
      m_pfl_ip_version(other.m_pfl_ip_version),
      m_checksum(other.m_checksum),
      m_pfl_dual_cfi(other.m_pfl_dual_cfi),
      m_pfl_dual_cfi_lower_word(other.m_pfl_dual_cfi_lower_word),
      m_nand_pof_file(other.m_nand_pof_file),
      m_asc_mode_info(other.m_asc_mode_info) {
    BITFIELD_REQUIRE(m_sec_bit_size <= k_max_sec_bit_size, "m_sec_bit_size <= 0x400000000");
    if (m_sec_bit_size != 0) {
        BITFIELD_REQUIRE(other.get_base_address() != nullptr, "sec_bitfield.get_base_address() != NULL");
    }
    m_byte_size = other.m_byte_size;
    m_data = zalloc(m_byte_size);
    if (m_byte_size) std::memcpy(m_data, other.m_data, static_cast<size_t>(m_byte_size));
    // The copy carries the verdict on any input its bytes were read from.
    pgmio_mapped_input_copied(other.m_data, m_data);
    if (other.m_flash_mapping) {
        // A constructor that throws gets no destructor call, so the data allocated above is
        // released here by hand.
        try {
            m_flash_mapping = new PGMIO_FLASH_MAPPING(*other.m_flash_mapping);
        } catch (...) {
            release_area(m_data);
            throw;
        }
    }
}

PGMIO_SEC_BITFIELD& PGMIO_SEC_BITFIELD::operator=(const PGMIO_SEC_BITFIELD& other) {
    if (this == &other) return *this;
    // Build what can fail first, so a failure leaves this image unchanged.
    std::unique_ptr<PGMIO_FLASH_MAPPING> mapping;
    if (other.m_flash_mapping) mapping = std::make_unique<PGMIO_FLASH_MAPPING>(*other.m_flash_mapping);
    // The present buffer is reused when the other image fits. m_byte_size then shrinks while the
    // allocation does not: going from 10 bytes to 4 and then to 8 allocates anew, since the
    // recorded 4 is what is compared. The new area is obtained before the old one goes, so a
    // failed allocation leaves m_data valid.
    if (other.m_byte_size > m_byte_size || m_data == nullptr) {
        unsigned char* data = zalloc(other.m_byte_size);
        release_area(m_data);
        m_data = data;
    }
    m_byte_size = other.m_byte_size;
    if (m_byte_size) std::memcpy(m_data, other.m_data, static_cast<size_t>(m_byte_size));
    pgmio_mapped_input_copied(other.m_data, m_data);
    m_sec_bit_size = other.m_sec_bit_size;
    m_device_name = other.m_device_name;
    delete m_flash_mapping;
    m_flash_mapping = mapping.release();
    m_fl_ver = other.m_fl_ver;
    m_sfl = other.m_sfl;
    m_pfl = other.m_pfl;
    m_pfl_ip_version = other.m_pfl_ip_version;
    m_checksum = other.m_checksum;
    m_pfl_dual_cfi = other.m_pfl_dual_cfi;
    m_pfl_dual_cfi_lower_word = other.m_pfl_dual_cfi_lower_word;
    m_nand_pof_file = other.m_nand_pof_file;
    m_asc_mode_info = other.m_asc_mode_info;
    return *this;
}

PGMIO_SEC_BITFIELD::~PGMIO_SEC_BITFIELD() {
    delete m_flash_mapping;
    release_area(m_data);
}

// Takes ownership. The same pointer again is ignored, since deleting it first would leave the
// image with a dangling mapping.
void PGMIO_SEC_BITFIELD::set_flash_mapping(PGMIO_FLASH_MAPPING* mapping) {
    BITFIELD_REQUIRE(mapping != nullptr, "option != NULL");
    if (mapping == m_flash_mapping) return;
    delete m_flash_mapping;
    m_flash_mapping = mapping;
}

// The caller still owns its mapping. The copy is made before the old one is deleted, so the
// image's own mapping may be passed and a failed copy changes nothing.
void PGMIO_SEC_BITFIELD::copy_flash_mapping(PGMIO_FLASH_MAPPING* mapping) {
    BITFIELD_REQUIRE(mapping != nullptr, "option != NULL");
    auto* copy = new PGMIO_FLASH_MAPPING(*mapping);
    delete m_flash_mapping;
    m_flash_mapping = copy;
}

// The version byte lies 128 bytes after the option start address: a start of 0x1000 reads byte
// 0x1080. The result 0 means there is no data or no option area; an erased byte (0xFF) reads as
// version 1.
uint16_t PGMIO_SEC_BITFIELD::get_pfl_ip_version() const {
    if (m_sec_bit_size == 0) return 0;
    BITFIELD_REQUIRE(m_flash_mapping != nullptr, "flash_map != NULL");
    const uint64_t start = m_flash_mapping->get_option_start_address();
    if (start == 0) return 0;
    // The start address comes from the file: a byte outside the data reads
    // as erased flash.
    const uint64_t index = start + 128;
    if (index >= m_byte_size) return 1;
    const unsigned char v = m_data[index];
    return v == 0xFF ? 1 : v;
}

// The version goes from bit 8 up and the loader type into the low byte: version 3 gives 769
// (0x301) with m_pfl set and 768 with only m_sfl set.
uint32_t PGMIO_SEC_BITFIELD::get_jic_scheme_tag_data() const {
    BITFIELD_REQUIRE(m_pfl || m_sfl, "flash loader type is not set");
    return static_cast<uint32_t>(m_fl_ver) * 256u + (m_pfl ? 1u : 0u);
}

void PGMIO_SEC_BITFIELD::set_jic_scheme_tag_data(uint32_t value) {
    m_fl_ver = static_cast<uint8_t>((value >> 8) & 0xFF);
    switch (value & 0xFF) {
    case 0: m_sfl = true; break;
    case 1: m_pfl = true; break;
    default:
        m_sfl = false;
        m_pfl = false;
        break;
    }
}

// ===========================================================================
// PGMIO_BITFIELD: construction and release
// ===========================================================================

PGMIO_BITFIELD::PGMIO_BITFIELD(const std::string& name, uint64_t bit_size, bool fill, uint32_t cff_bit_size,
                               bool cff_fill, uint32_t unvm_bit_size, bool unvm_fill,
                               uint32_t option_reg_bit_size, bool option_reg_fill)
    : m_bit_size(bit_size),
      m_cff_bit_size(cff_bit_size),
      m_unvm_bit_size(unvm_bit_size),
      m_creator(name),
      m_option_reg_bit_size(option_reg_bit_size) {
    // The destructor does not run when a constructor throws, so the catch block frees what was
    // made so far. release_all accepts null pointers, so each pointer member has to be null or
    // owned whenever a step here can throw.
    try {
        m_byte_size = bytes_for_bits(bit_size);
        m_data = make_area(bit_size, fill);
        m_cff_data = make_area(cff_bit_size, cff_fill);
        m_unvm_data = make_area(unvm_bit_size, unvm_fill);

        // The register always has at least four bytes: get_option_reg reads
        // bytes 0 to 3 whatever its bit count.
        const uint32_t reg_bits = option_reg_bit_size ? option_reg_bit_size : 32;
        const uint64_t reg_bytes = std::max<uint64_t>(4, bytes_for_bits(reg_bits));
        m_option_reg_array = zalloc(reg_bytes);
        if (option_reg_fill) {
            std::memset(m_option_reg_array, 0xFF, static_cast<size_t>(reg_bytes));
            // For 12 bits the bytes become FF 0F FF FF: the byte holding the last valid bit is
            // masked, and the padding after it keeps its ones.
            if (option_reg_bit_size % 8 != 0) {
                m_option_reg_array[option_reg_bit_size / 8] =
                    static_cast<unsigned char>((1u << (option_reg_bit_size % 8)) - 1u);
            }
        }
        m_option_reg_shadow = zalloc(reg_bytes);
        m_option_reg_default = option_reg_fill ? 0xFFFFFFFFu : 0u;

        // Only an image created under the name "JAM" gets this second buffer, as large as the main
        // area. A copied image is named "Programmer" and has none.
        if (name == "JAM") m_jam_buffer = zalloc(m_byte_size);
        m_sec_bitfield_list = new std::vector<PGMIO_SEC_BITFIELD*>();
    } catch (...) {
        release_all();
        throw;
    }
}

// Deep copy into new storage; new_bit_size 0 keeps the source's size. The source's present
// register value becomes the copy's default. The JAM buffer, the clamp vector and the SOF reader
// handle are not taken over, so the handle keeps a single owner.
PGMIO_BITFIELD::PGMIO_BITFIELD(const PGMIO_BITFIELD& bf, uint64_t new_bit_size)
    : m_bit_size(new_bit_size ? new_bit_size : bf.m_bit_size),
      m_cff_bit_size(bf.m_cff_bit_size),
      m_eram_bit_size(bf.m_eram_bit_size),
      m_mcu_bit_size(bf.m_mcu_bit_size),
      m_unvm_bit_size(bf.m_unvm_bit_size),
      m_n_keys(bf.m_n_keys),
      m_n_key_bits(bf.m_n_key_bits),
      m_n_fuse_bits(bf.m_n_fuse_bits),
      m_n_iv_bits(bf.m_n_iv_bits),
      m_tck_freq(bf.m_tck_freq),
      m_creator("Programmer"),
      m_icd_device_name(bf.m_icd_device_name),
      m_icd_version(bf.m_icd_version),
      m_prpof_id(bf.m_prpof_id),
      m_prpof_id_data(bf.m_prpof_id_data),
      m_jtag_user_code(bf.m_jtag_user_code),
      m_option_reg_default(bf.get_option_reg()),
      m_pof_id(bf.m_pof_id),
      m_option_reg_bit_size(bf.m_option_reg_bit_size),
      m_security(bf.m_security),
      m_jam_device_type(bf.m_jam_device_type),
      m_jam_checksum(bf.m_jam_checksum),
      m_n_flash(bf.m_n_flash),
      m_flash_index(bf.m_flash_index),
      m_remote_update(bf.m_remote_update),
      m_local_update(bf.m_local_update),
      m_upd_page_data_only(bf.m_upd_page_data_only),
      m_on_chip_cmp(bf.m_on_chip_cmp),
      m_dcmp_during_pr(bf.m_dcmp_during_pr),
      m_decrypt_during_pr(bf.m_decrypt_during_pr),
      m_pfl_flag(bf.m_pfl_flag),
      m_sfl_flag(bf.m_sfl_flag),
      m_tainted(bf.m_tainted),
      m_pr_regions_vertical_overlap(bf.m_pr_regions_vertical_overlap),
      m_prpof_id_valid(bf.m_prpof_id_valid),
      m_holds_key_bits(bf.m_holds_key_bits),
      m_flash_mapping_text(bf.m_flash_mapping_text) {
    try {
        // Main area: the leading bytes of the source; a longer copy ends in
        // zero bytes that are never touched until written.
        m_byte_size = bytes_for_bits(m_bit_size);
        m_data = zalloc(m_byte_size);
        // For a source of 100 bytes, a copy of 60 takes the first 60, and a copy of 150 takes 100
        // followed by 50 zero bytes.
        const uint64_t n_copy = std::min(m_byte_size, bf.m_byte_size);
        if (n_copy) std::memcpy(m_data, bf.m_data, static_cast<size_t>(n_copy));
        // Bytes read from a mapped input keep its verdict in the copy: a
        // file built from the copy is refused when the input changed, on
        // whatever thread it is built (pgmio_mapped_inputs.h).
        if (n_copy) pgmio_mapped_input_copied(bf.m_data, m_data);

        // A source with a register size of 0 leaves both buffers null; get_option_reg then answers
        // from m_option_reg_default, which holds the source's value.
        if (bf.m_option_reg_bit_size != 0) {
            const uint64_t reg_bytes = std::max<uint64_t>(4, bytes_for_bits(bf.m_option_reg_bit_size));
            m_option_reg_array = duplicate(bf.m_option_reg_array, reg_bytes);
            m_option_reg_shadow = duplicate(bf.m_option_reg_shadow, reg_bytes);
        }

        if (bf.m_sec_bitfield) m_sec_bitfield = new PGMIO_SEC_BITFIELD(*bf.m_sec_bitfield);

        if (bf.m_sld_tag_size && bf.m_sld_tag_data) {
            m_sld_tag_data = reinterpret_cast<char*>(duplicate(bf.m_sld_tag_data, bf.m_sld_tag_size));
            m_sld_tag_size = bf.m_sld_tag_size;
        }
        if (bf.m_debug_files_size && bf.m_debug_files_data) {
            m_debug_files_data = reinterpret_cast<char*>(duplicate(bf.m_debug_files_data, bf.m_debug_files_size));
            m_debug_files_size = bf.m_debug_files_size;
        }

        m_cff_data = duplicate(bf.m_cff_data, bytes_for_bits(bf.m_cff_bit_size));
        m_eram_data = duplicate(bf.m_eram_data, bytes_for_bits(bf.m_eram_bit_size));
        m_mcu_data = duplicate(bf.m_mcu_data, bytes_for_bits(bf.m_mcu_bit_size));
        m_unvm_data = duplicate(bf.m_unvm_data, bytes_for_bits(bf.m_unvm_bit_size));
        m_key_data = duplicate(bf.m_key_data, bytes_for_bits(bf.m_n_key_bits));
        m_init_iv_data = duplicate(bf.m_init_iv_data, bytes_for_bits(bf.m_n_iv_bits));
        m_swizzled_iv_data = duplicate(bf.m_swizzled_iv_data, bytes_for_bits(bf.m_n_iv_bits));
        m_fuse_data = duplicate(bf.m_fuse_data, bytes_for_bits(bf.m_n_fuse_bits));

        // The list is copied by m_n_flash, not by its own length: extra entries are left out, and
        // a list shorter than the count throws. Null entries stay null so that later images keep
        // their index.
        if (bf.m_multiple_flash) {
            m_multiple_flash = true;
            m_sec_bitfield_list = new std::vector<PGMIO_SEC_BITFIELD*>();
            for (uint32_t i = 0; i < bf.m_n_flash; ++i) {
                if (bf.m_sec_bitfield_list == nullptr || i >= bf.m_sec_bitfield_list->size())
                    throw std::out_of_range(k_out_of_range);
                const PGMIO_SEC_BITFIELD* src = (*bf.m_sec_bitfield_list)[i];
                // Room is made first so that push_back cannot throw once the new element exists;
                // otherwise nobody would own that element and release_all could not find it.
                m_sec_bitfield_list->reserve(m_sec_bitfield_list->size() + 1);
                m_sec_bitfield_list->push_back(src ? new PGMIO_SEC_BITFIELD(*src) : nullptr);
            }
        }

        // The three buffers exist together or not at all, and the copy keeps this rule. Their
        // sizes are fixed at 128, 16 and 3 bytes.
        if (bf.m_mk_ekp_icb_data) {
            BITFIELD_REQUIRE(bf.m_mk_ekp_backup_data != nullptr && bf.m_mk_ekp_backup_address != nullptr,
                             "bf.get_mk_ekp_icb_data() == NULL && bf.get_mk_ekp_backup_data() == NULL && "
                             "bf.get_mk_ekp_backup_address() == NULL");
            m_mk_ekp_icb_data = duplicate(bf.m_mk_ekp_icb_data, 128);
            m_mk_ekp_backup_data = duplicate(bf.m_mk_ekp_backup_data, 16);
            m_mk_ekp_backup_address = duplicate(bf.m_mk_ekp_backup_address, 3);
        } else {
            BITFIELD_REQUIRE(bf.m_mk_ekp_backup_data == nullptr && bf.m_mk_ekp_backup_address == nullptr,
                             "bf.get_mk_ekp_icb_data() == NULL && bf.get_mk_ekp_backup_data() == NULL && "
                             "bf.get_mk_ekp_backup_address() == NULL");
        }

        if (bf.m_icb_data_bit_size != 0 && bf.m_icb_data != nullptr) {
            m_icb_data = duplicate(bf.m_icb_data, bytes_for_bits(bf.m_icb_data_bit_size));
            m_icb_data_bit_size = bf.m_icb_data_bit_size;
        }
    } catch (...) {
        release_all();
        throw;
    }
}

PGMIO_BITFIELD::~PGMIO_BITFIELD() { release_all(); }

// Takes ownership of data but leaves m_byte_size and m_bit_size as they are, so data must hold at
// least the recorded number of bytes.
void PGMIO_BITFIELD::take_main_area(unsigned char* data) { replace_owned(m_data, data); }

// Hands the main area to the caller, who frees it with pgmio_bitfield_free. Pointer and sizes are
// cleared together, so the image is left empty and its destructor does not free the area again.
unsigned char* PGMIO_BITFIELD::release_main_area() {
    unsigned char* data = m_data;
    m_data = nullptr;
    m_byte_size = 0;
    m_bit_size = 0;
    return data;
}

// Serves the destructor and the catch blocks of both constructors. Pointers are cleared after
// their release, so a second call finds nothing to do. Key, fuse, IV and mk_ekp buffers are wiped;
// the other byte buffers are just freed. An owned pointer added to the class must be released here
// too, or it leaks.
void PGMIO_BITFIELD::release_all() {
    release_area(m_data);
    m_data = nullptr;
    m_byte_size = 0;
    release_area(m_cff_data);
    m_cff_data = nullptr;
    release_area(m_unvm_data);
    m_unvm_data = nullptr;
    release_area(m_option_reg_array);
    m_option_reg_array = nullptr;
    release_area(m_option_reg_shadow);
    m_option_reg_shadow = nullptr;
    release_area(m_jam_buffer);
    m_jam_buffer = nullptr;
    release_area(m_eram_data);
    m_eram_data = nullptr;
    release_area(m_mcu_data);
    m_mcu_data = nullptr;
    wipe_free(m_key_data);
    m_key_data = nullptr;
    wipe_free(m_fuse_data);
    m_fuse_data = nullptr;
    wipe_free(m_init_iv_data);
    m_init_iv_data = nullptr;
    wipe_free(m_swizzled_iv_data);
    m_swizzled_iv_data = nullptr;
    delete m_sec_bitfield;
    m_sec_bitfield = nullptr;
    if (m_sec_bitfield_list) {
        for (PGMIO_SEC_BITFIELD* sec : *m_sec_bitfield_list) delete sec;
        delete m_sec_bitfield_list;
        m_sec_bitfield_list = nullptr;
    }
    release_area(m_sld_tag_data);
    m_sld_tag_data = nullptr;
    release_area(m_debug_files_data);
    m_debug_files_data = nullptr;
    wipe_free(m_mk_ekp_icb_data);
    m_mk_ekp_icb_data = nullptr;
    wipe_free(m_mk_ekp_backup_data);
    m_mk_ekp_backup_data = nullptr;
    wipe_free(m_mk_ekp_backup_address);
    m_mk_ekp_backup_address = nullptr;
    release_area(m_icb_data);
    m_icb_data = nullptr;
    if (m_sof_reader) {
        BITASM_MGR::delete_sof_reader_ptr(m_sof_reader);
        m_sof_reader = nullptr;
    }
}

// ===========================================================================
// PGMIO_BITFIELD: buffers and tags
// ===========================================================================

void PGMIO_BITFIELD::set_cff_base_address(unsigned char* data) { replace_owned(m_cff_data, data); }

// The size is recorded without looking at data, so the caller must pass a buffer of at least
// bit_size / 8 bytes, rounded up. Ownership passes to the image; the same pointer with another
// size changes just the size.
void PGMIO_BITFIELD::set_eram_data(uint32_t bit_size, unsigned char* data) {
    m_eram_bit_size = bit_size;
    replace_owned(m_eram_data, data);
}

void PGMIO_BITFIELD::set_mcu_data(uint32_t bit_size, unsigned char* data) {
    m_mcu_bit_size = bit_size;
    replace_owned(m_mcu_data, data);
}

// Takes ownership and wipes the old buffer. The bit count lives apart in m_n_key_bits, and the
// copy constructor sizes its copy by it, so the two must be changed together.
void PGMIO_BITFIELD::set_key_data_base_address(unsigned char* data) { replace_secret(m_key_data, data); }

void PGMIO_BITFIELD::set_fuse_data_base_address(unsigned char* data) { replace_secret(m_fuse_data, data); }

namespace {
// Copies (iv_bits + 7) / 8 bytes of the caller's IV into a new owned buffer.
void copy_iv(unsigned char*& slot, const unsigned char* data, uint32_t iv_bits) {
    // The caller keeps data and must supply all n bytes: 96 bits read 12. The copy is made before
    // the old buffer is wiped, so the present buffer may be passed in. Null data gives a zeroed
    // buffer; 0 bits empty the slot.
    const uint64_t n = bytes_for_bits(iv_bits);
    unsigned char* copy = zalloc(n);
    if (copy && data) std::memcpy(copy, data, static_cast<size_t>(n));
    wipe_free(slot);
    slot = copy;
}
}  // namespace

// m_n_iv_bits must be set before this call, since it decides how many bytes are read. While it is
// 0, nothing is kept.
void PGMIO_BITFIELD::set_init_iv_data_base_address(const unsigned char* data) {
    copy_iv(m_init_iv_data, data, m_n_iv_bits);
}

void PGMIO_BITFIELD::set_swizzled_iv_data_base_address(const unsigned char* data) {
    copy_iv(m_swizzled_iv_data, data, m_n_iv_bits);
}

// This and the next two setters fill the three buffers that the copy constructor expects to be all
// present or all null, so set or clear them together before the image is copied.
void PGMIO_BITFIELD::set_mk_ekp_icb_data(unsigned char* data) { replace_secret(m_mk_ekp_icb_data, data); }

void PGMIO_BITFIELD::set_mk_ekp_backup_data(unsigned char* data) { replace_secret(m_mk_ekp_backup_data, data); }

void PGMIO_BITFIELD::set_mk_ekp_backup_address(unsigned char* data) {
    replace_secret(m_mk_ekp_backup_address, data);
}

// An empty record is ignored: the old one stays, and data is not taken over but remains the
// caller's.
void PGMIO_BITFIELD::set_icb_data(uint32_t bit_size, unsigned char* data) {
    if (bit_size == 0 || data == nullptr) return;
    m_icb_data_bit_size = bit_size;
    replace_owned(m_icb_data, data);
}

// The image owns the handle. A different one deletes the old, the same one is kept, and null
// deletes the old and leaves no reader.
void PGMIO_BITFIELD::set_bitasm_sof_reader_ptr(void* handle) {
    if (m_sof_reader && m_sof_reader != handle) BITASM_MGR::delete_sof_reader_ptr(m_sof_reader);
    m_sof_reader = handle;
}

namespace {
// Replaces a tag buffer by a copy of size bytes of data (copied before the
// old buffer goes, so the image's own buffer may be passed).
void set_tag(char*& slot, uint32_t& slot_size, uint32_t size, const char* data) {
    char* copy = nullptr;
    if (size != 0) {
        BITFIELD_REQUIRE(data != nullptr, "ptr != NULL");
        copy = reinterpret_cast<char*>(zalloc(size));
        std::memcpy(copy, data, size);
    }
    release_area(slot);
    slot = copy;
    slot_size = size;
}

// A stored tag of 40 bytes serves a request for 16, cut to its first 16 bytes, but not one for 64:
// that gives false and leaves the buffer untouched. An absent tag gives false even for size 0.
bool get_tag(const char* slot, uint32_t slot_size, uint32_t size, char* buffer) {
    BITFIELD_REQUIRE(buffer != nullptr, "ptr != NULL");
    if (slot == nullptr || slot_size < size) return false;
    if (size) std::memcpy(buffer, slot, size);
    return true;
}
}  // namespace

void PGMIO_BITFIELD::set_sld_tag_data(uint32_t size, char* data) {
    set_tag(m_sld_tag_data, m_sld_tag_size, size, data);
}

void PGMIO_BITFIELD::set_debug_files_data(uint32_t size, char* data) {
    set_tag(m_debug_files_data, m_debug_files_size, size, data);
}

bool PGMIO_BITFIELD::get_sld_tag_data(uint32_t size, char* buffer) const {
    return get_tag(m_sld_tag_data, m_sld_tag_size, size, buffer);
}

bool PGMIO_BITFIELD::get_debug_files_data(uint32_t size, char* buffer) const {
    return get_tag(m_debug_files_data, m_debug_files_size, size, buffer);
}

// ===========================================================================
// PGMIO_BITFIELD: option register
// ===========================================================================

void PGMIO_BITFIELD::set_option_reg_base_address(unsigned char* data) { replace_owned(m_option_reg_array, data); }

void PGMIO_BITFIELD::set_option_reg_shadow_base_address(unsigned char* data) {
    replace_owned(m_option_reg_shadow, data);
}

namespace {
// Makes sure an option-register buffer exists with at least four bytes,
// keeping its content.
void ensure_four_bytes(unsigned char*& slot) {
    // A shorter buffer is grown with its content kept: AA BB becomes AA BB 00 00. The
    // set_option_reg functions write bytes 0 to 3 without a further check, so they depend on this
    // call.
    if (slot != nullptr && capacity_of(slot) >= 4) return;
    unsigned char* grown = zalloc(4);
    if (slot) std::memcpy(grown, slot, capacity_of(slot));
    release_area(slot);
    slot = grown;
}
}  // namespace

// Stores the value low byte first and sets bytes 2 and 3 to ones, so 0x1234 reads back as
// 0xFFFF1234. The argument's type picks between this and the 32-bit version, so the same number
// passed as uint32_t gives a different register.
void PGMIO_BITFIELD::set_option_reg(uint16_t value) {
    // A register recorded as shorter than 16 bits starts afresh: both buffers are dropped and come
    // back zeroed, so the old shadow is lost. A longer one keeps its size and the bytes after the
    // fourth.
    if (m_option_reg_bit_size < 16) {
        m_option_reg_bit_size = 16;
        release_area(m_option_reg_array);
        m_option_reg_array = nullptr;
        release_area(m_option_reg_shadow);
        m_option_reg_shadow = nullptr;
    }
    ensure_four_bytes(m_option_reg_array);
    ensure_four_bytes(m_option_reg_shadow);
    m_option_reg_array[0] = static_cast<unsigned char>(value & 0xFF);
    m_option_reg_array[1] = static_cast<unsigned char>(value >> 8);
    m_option_reg_array[2] = 0xFF;
    m_option_reg_array[3] = 0xFF;
}

// Writes all four bytes, low byte first: 0x12345678 is stored as 78 56 34 12. A register of fewer
// than 32 bits is widened to 32 and its shadow restarts at zero.
void PGMIO_BITFIELD::set_option_reg(uint32_t value) {
    if (m_option_reg_bit_size < 32) {
        m_option_reg_bit_size = 32;
        release_area(m_option_reg_array);
        m_option_reg_array = nullptr;
        release_area(m_option_reg_shadow);
        m_option_reg_shadow = nullptr;
    }
    ensure_four_bytes(m_option_reg_array);
    ensure_four_bytes(m_option_reg_shadow);
    for (int i = 0; i < 4; ++i) m_option_reg_array[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t PGMIO_BITFIELD::get_option_reg() const {
    if (m_option_reg_bit_size == 0 || m_option_reg_array == nullptr) return m_option_reg_default;
    // Bytes 0 to 3, little-endian; a buffer handed over shorter than four
    // bytes reads as zero beyond its end.
    const size_t n = std::min<size_t>(4, capacity_of(m_option_reg_array));
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(m_option_reg_array[i]) << (8 * i);
    return v;
}

// ===========================================================================
// PGMIO_BITFIELD: clamp vector
// ===========================================================================

void PGMIO_BITFIELD::set_clamp_vector(std::string* clamp_string) {
    BITFIELD_REQUIRE(clamp_string != nullptr, "clamp_string != NULL");
    // An empty piece between two separators is kept, but a closing ';' adds none: "a;b;;c" gives
    // a, b, an empty entry and c, while "a;" gives only a. The caller's string is emptied at the
    // end, so copy it beforehand if it is still needed.
    m_clamp_vector.clear();
    size_t begin = 0;
    for (size_t semi = clamp_string->find(';'); semi != std::string::npos;
         semi = clamp_string->find(';', begin)) {
        m_clamp_vector.emplace_back(*clamp_string, begin, semi - begin);
        begin = semi + 1;
    }
    if (begin < clamp_string->size()) m_clamp_vector.emplace_back(*clamp_string, begin);
    clamp_string->clear();
}

// Null texts count as empty and a zero state adds no character, but the three commas are always
// written, so the four fields keep their places: "P1", null, zero and true give "P1,,,1".
std::string PGMIO_BITFIELD::format_clamp_tag_string(const char* first, const char* second, char state,
                                                    bool flag) {
    std::string s = first ? first : "";
    s += ',';
    s += second ? second : "";
    s += ',';
    if (state != '\0') s += state;
    s += ',';
    s += flag ? '1' : '0';
    return s;
}

// ===========================================================================
// PGMIO_BITFIELD: secondary images and flash mappings
// ===========================================================================

PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::sec_at(unsigned i) const {
    // With a single flash the index is not looked at: any i gives m_sec_bitfield. With several, an
    // index past the list's end throws, while a missing list gives null. The indexed getters below
    // turn a null image into 0, null or an empty name.
    if (!m_multiple_flash) return m_sec_bitfield;
    if (m_sec_bitfield_list == nullptr) return nullptr;
    if (i >= m_sec_bitfield_list->size()) throw std::out_of_range(k_out_of_range);
    return (*m_sec_bitfield_list)[i];
}

PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::current_sec() const { return sec_at(m_flash_index); }

void PGMIO_BITFIELD::set_sec_bitfield(PGMIO_SEC_BITFIELD* sec) {
    // The image takes ownership of sec on every path, so the caller must not delete it even after
    // an exception. With several flashes it goes into the slot at m_flash_index, which has to be
    // set first and must already exist: this function does not lengthen the list.
    if (!m_multiple_flash) {
        if (sec != m_sec_bitfield) delete m_sec_bitfield;
        m_sec_bitfield = sec;
        return;
    }
    if (m_sec_bitfield_list == nullptr) {
        // Nowhere to keep it; the image was given ownership, so release it.
        delete sec;
        return;
    }
    if (m_flash_index >= m_sec_bitfield_list->size()) {
        delete sec;
        throw std::out_of_range(k_out_of_range);
    }
    PGMIO_SEC_BITFIELD*& slot = (*m_sec_bitfield_list)[m_flash_index];
    if (slot != sec) delete slot;
    slot = sec;
}

PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::get_sec_bitfield_list_element(unsigned i) const {
    if (m_sec_bitfield_list == nullptr || i >= m_sec_bitfield_list->size()) throw std::out_of_range(k_out_of_range);
    return (*m_sec_bitfield_list)[i];
}

PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::get_last_sec_bitfield_list_element() const {
    BITFIELD_REQUIRE(m_sec_bitfield_list != nullptr && !m_sec_bitfield_list->empty(),
                     "!m_sec_bitfield_list->empty()");
    return m_sec_bitfield_list->back();
}

// Unlike a bare push, this also counts the flash. Push and pop leave m_n_flash alone, and the copy
// constructor copies that many entries, so their callers have to keep the count in step.
void PGMIO_BITFIELD::add_sec_bitfield_list(PGMIO_SEC_BITFIELD* sec) {
    push_sec_bitfield_into_list(sec);
    ++m_n_flash;
}

void PGMIO_BITFIELD::push_sec_bitfield_into_list(PGMIO_SEC_BITFIELD* sec) {
    // Until the list holds it, `owned` keeps sec: should creating the list or push_back throw, sec
    // is deleted rather than leaked. A null sec makes a null entry.
    std::unique_ptr<PGMIO_SEC_BITFIELD> owned(sec);
    if (m_sec_bitfield_list == nullptr) m_sec_bitfield_list = new std::vector<PGMIO_SEC_BITFIELD*>();
    m_sec_bitfield_list->push_back(owned.get());
    owned.release();
}

PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::pop_sec_bitfield_from_list() {
    BITFIELD_REQUIRE(m_sec_bitfield_list != nullptr && !m_sec_bitfield_list->empty(),
                     "!m_sec_bitfield_list->empty()");
    PGMIO_SEC_BITFIELD* last = m_sec_bitfield_list->back();
    m_sec_bitfield_list->pop_back();
    return last;
}

uint64_t PGMIO_BITFIELD::get_qword_sec_bit_size(unsigned i) const {
    const PGMIO_SEC_BITFIELD* sec = sec_at(i);
    return sec ? sec->get_qword_bit_size() : 0;
}

// Keeps the low 32 bits: an image of 0x100000000 bits (512 MiB) comes out as 0. Use
// get_qword_sec_bit_size where images may be that large.
uint32_t PGMIO_BITFIELD::get_sec_bit_size(unsigned i) const { return static_cast<uint32_t>(get_qword_sec_bit_size(i)); }

unsigned char* PGMIO_BITFIELD::get_sec_base_address(unsigned i) {
    PGMIO_SEC_BITFIELD* sec = sec_at(i);
    return sec ? sec->get_base_address() : nullptr;
}

const unsigned char* PGMIO_BITFIELD::get_sec_base_address(unsigned i) const {
    const PGMIO_SEC_BITFIELD* sec = sec_at(i);
    return sec ? sec->get_base_address() : nullptr;
}

std::string PGMIO_BITFIELD::get_sec_device_name(unsigned i) const {
    const PGMIO_SEC_BITFIELD* sec = sec_at(i);
    return sec ? sec->get_device_name() : std::string();
}

uint16_t PGMIO_BITFIELD::get_sec_pfl_ip_version(unsigned i) const {
    const PGMIO_SEC_BITFIELD* sec = sec_at(i);
    return sec ? sec->get_pfl_ip_version() : 0;
}

void PGMIO_BITFIELD::set_sec_device_name(std::string name) {
    if (PGMIO_SEC_BITFIELD* sec = current_sec()) sec->set_device_name(std::move(name));
}

PGMIO_FLASH_MAPPING* PGMIO_BITFIELD::get_flash_mapping() const {
    const PGMIO_SEC_BITFIELD* sec = current_sec();
    return sec ? sec->get_flash_mapping() : nullptr;
}

void PGMIO_BITFIELD::set_flash_mapping(PGMIO_FLASH_MAPPING* mapping) {
    BITFIELD_REQUIRE(mapping != nullptr, "option != NULL");
    // This also covers current_sec throwing for a flash index outside the list: the mapping is
    // then deleted.
    std::unique_ptr<PGMIO_FLASH_MAPPING> owned(mapping);
    PGMIO_SEC_BITFIELD* sec = current_sec();
    // Without a secondary image there is nothing to attach to; the mapping
    // was handed over and goes with `owned`.
    if (sec) sec->set_flash_mapping(owned.release());
}

// Looks at the single image even when m_multiple_flash is set, whereas get_flash_mapping follows
// m_flash_index.
PGMIO_FLASH_MAPPING* PGMIO_BITFIELD::get_flash_mapping_init() const {
    return m_sec_bitfield ? m_sec_bitfield->get_flash_mapping() : nullptr;
}

PGMIO_FLASH_MAPPING* PGMIO_BITFIELD::get_last_flash_mapping_from_list() const {
    if (m_sec_bitfield_list == nullptr) return nullptr;
    BITFIELD_REQUIRE(!m_sec_bitfield_list->empty(), "!m_sec_bitfield_list->empty()");
    const PGMIO_SEC_BITFIELD* last = m_sec_bitfield_list->back();
    return last ? last->get_flash_mapping() : nullptr;
}

// Copies data into a new secondary image with its own mapping, which replaces m_sec_bitfield
// whatever m_multiple_flash says. The caller keeps data, which must hold bit_size / 8 bytes,
// rounded up. Null data or a size of 0 returns false and changes nothing.
bool PGMIO_BITFIELD::init_sec_bitfield(uint64_t bit_size, const std::string& device_name, unsigned char* data) {
    if (data == nullptr || bit_size == 0) return false;

    // Work out the mapping before touching the image, so a broken record
    // leaves it as it was.
    std::unique_ptr<PGMIO_FLASH_MAPPING> mapping;
    // A name that is_gfpdb_flash accepts gets a default mapping. Any other name, the empty one
    // included, is looked up as a device, whose first control record shapes the mapping.
    if (!device_name.empty() && GFPDB_HELPER::is_gfpdb_flash(device_name, true, false)) {
        mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    } else {
        const ZOD_AVOICE* dev = ZOD_AVOICE_INDEX::lookup_device(device_name);
        mapping = std::make_unique<PGMIO_FLASH_MAPPING>(first_pcf_record(dev));
    }
    mapping = make_mapping_with_block(std::move(mapping), bit_size, device_name);

    auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(bit_size, false);
    copy_into_zeroed(sec->get_base_address(), data, static_cast<size_t>(sec->get_byte_size()));
    sec->set_device_name(device_name);
    sec->set_flash_mapping(mapping.release());

    // The old image goes only now, when nothing further can throw.
    delete m_sec_bitfield;
    m_sec_bitfield = sec.release();
    return true;
}

// Fills an image the caller supplies: sec is not stored here and stays the caller's. There is no
// flash-database branch, so device_name must be one that lookup_device finds.
bool PGMIO_BITFIELD::init_sec_bitfield_manual(uint64_t bit_size, const std::string& device_name,
                                              unsigned char* data, PGMIO_SEC_BITFIELD* sec) {
    if (data == nullptr || bit_size == 0) return false;
    BITFIELD_REQUIRE(sec != nullptr, "sec_bitfield != NULL");
    const uint64_t n_bytes = bytes_for_bits(bit_size);
    BITFIELD_REQUIRE(sec->get_byte_size() >= n_bytes, "sec_bitfield->get_byte_size() >= (size + 7) / 8");

    const ZOD_AVOICE* dev = ZOD_AVOICE_INDEX::lookup_device(device_name);
    auto mapping = make_mapping_with_block(std::make_unique<PGMIO_FLASH_MAPPING>(first_pcf_record(dev)),
                                           bit_size, device_name);

    // A plain copy, not copy_into_zeroed: sec may hold older data, which skipped zero blocks would
    // leave in place. Bytes of sec after n_bytes keep their content.
    std::memcpy(sec->get_base_address(), data, static_cast<size_t>(n_bytes));
    sec->set_device_name(device_name);
    sec->set_flash_mapping(mapping.release());
    return true;
}

// Takes ownership of data. Unless data_only is set, it also creates m_sec_bitfield, an image of 0
// bits that serves to carry a mapping with the blocks CFM and UFM. In both modes m_sec_bitfield
// has to be null when this is called.
void PGMIO_BITFIELD::set_unvm_base_address(unsigned char* data, bool data_only) {
    replace_owned(m_unvm_data, data);
    BITFIELD_REQUIRE(m_sec_bitfield == nullptr, "ufm data is copied twice");
    if (data_only) return;

    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    for (const char* name : {"CFM", "UFM"}) {
        auto block = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>();
        block->set_name(name);
        mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, std::move(block));
    }
    auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
    sec->set_flash_mapping(mapping.release());
    m_sec_bitfield = sec.release();
}

#undef BITFIELD_REQUIRE
