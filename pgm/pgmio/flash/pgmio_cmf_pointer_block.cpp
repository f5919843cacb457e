// The remote-update tables of a secure-device-manager flash layout: the CMF
// pointer block ("CPB0", "CPB1"), the sub-partition table ("SPT0", "SPT1"),
// the shifts of both after an engineering certificate, and the partition
// addresses handed to a decision firmware copy through the image assembler.
//
// Called by the programming-image writer's firmware phase on the data of the
// mapping's raw-data partitions (4096 bytes each) and on firmware
// descriptors.
//
// Both tables are stored with every byte bit-reversed; numbers are laid out
// little-endian first. The writers build a table in plain form and reverse
// the range they wrote; the shifts read numbers straight from the stored
// form. Every read of a stored table stays inside its 4096 bytes, whatever
// its count or list offset say: the bytes may come from a user's file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_fw_image.h"
#include "progshared/progshared.h"

namespace {

constexpr uint32_t k_block_bytes = PGMIO_CMF_POINTER_BLOCK_BYTES;

constexpr uint32_t k_cpb_magic = 0x57789609;
constexpr uint32_t k_cpb_head_bytes = 0x18;
constexpr uint32_t k_cpb_list_offset = 0x20;
constexpr uint32_t k_cpb_max_pointers = (k_block_bytes - k_cpb_list_offset) / 8;  // 508

constexpr uint32_t k_spt_magic = 0x57713427;
constexpr uint32_t k_spt_version = 1;
constexpr uint32_t k_spt_count_at = 8;
constexpr uint32_t k_spt_check_at = 12;
constexpr uint32_t k_spt_entries_at = 32;
constexpr uint32_t k_spt_entry_bytes = 32;
constexpr uint32_t k_spt_max_entries = (k_block_bytes - k_spt_entries_at) / k_spt_entry_bytes;  // 127
constexpr uint32_t k_spt_name_bytes = 16;

constexpr uint64_t k_erased = ~uint64_t{0};

// A number of the stored form: each byte reversed back, then little-endian.
uint64_t stored_le(const unsigned char* p, unsigned n_bytes) {
    const unsigned char* table = pgmio_reverse_bits_table();
    uint64_t v = 0;
    for (unsigned i = 0; i < n_bytes; ++i) v |= uint64_t{table[p[i]]} << (8 * i);
    return v;
}

void reverse_in_place(unsigned char* data, uint64_t n) { pgmio_reverse_bits_copy(data, data, n); }

// The check value of a sub-partition table in plain form: its check field
// zeroed, the complement of the most-significant-bit-first CRC-32 over the
// whole block, stored after the rest was reversed.
void seal_sub_partition_block(unsigned char* data, uint32_t n_entries) {
    gen_store_le32(data + k_spt_check_at, 0);
    const uint32_t crc = PROGSHARED::msb_calculate_crc32(data, 0, uint64_t{k_block_bytes} * 8, 0xFFFFFFFFu,
                                                         0x04C11DB7u, true);
    reverse_in_place(data, k_spt_entries_at + uint64_t{k_spt_entry_bytes} * n_entries);
    gen_store_le32(data + k_spt_check_at, ~crc);
}

}  // namespace

void pgmio_update_cmf_pointer_block(unsigned char* data, const std::vector<uint64_t>& image_pointers) {
    if (data == nullptr) FLASH_POF_INTERNAL_ERROR("data");
    if (image_pointers.empty()) FLASH_POF_INTERNAL_ERROR("image_pointers.size() > 0");
    // The caller keeps to the format's 508 slots; more would write past the
    // partition's block.
    if (image_pointers.size() > k_cpb_max_pointers) FLASH_POF_INTERNAL_ERROR("image_pointers.size() <= 508");
    pgmio_trace(2, "Update cmf pointer block");
    gen_store_le32(data, k_cpb_magic);
    gen_store_le32(data + 4, k_cpb_head_bytes);
    gen_store_le64(data + 8, k_block_bytes);
    gen_store_le32(data + 16, k_cpb_list_offset);
    gen_store_le32(data + 20, k_cpb_max_pointers);
    unsigned char* slot = data + k_cpb_list_offset;
    for (const uint64_t pointer : image_pointers) {
        pgmio_trace(2, "    0x%08llx", static_cast<unsigned long long>(pointer));
        gen_store_le64(slot, pointer);
        slot += 8;
    }
    reverse_in_place(data, k_cpb_list_offset + 8 * uint64_t{image_pointers.size()});
}

void pgmio_offset_cmf_pointer_block(unsigned char* data, uint32_t offset) {
    if (data == nullptr) FLASH_POF_INTERNAL_ERROR("data");
    pgmio_trace(2, "Offset addresses in cmf pointer block");
    const uint64_t list_at = stored_le(data + 16, 4);
    const unsigned char* table = pgmio_reverse_bits_table();
    for (uint64_t k = 0; k < k_cpb_max_pointers; ++k) {
        const uint64_t at = list_at + 8 * k;
        if (at > k_block_bytes - 8) break;
        const uint64_t value = stored_le(data + at, 8);
        if (value == 0 || value == k_erased) break;
        const uint64_t moved = value + offset;
        pgmio_trace(2, "    0x%08llx -> 0x%08llx", static_cast<unsigned long long>(value),
                    static_cast<unsigned long long>(moved));
        for (unsigned i = 0; i < 8; ++i) data[at + i] = table[static_cast<uint8_t>(moved >> (8 * i))];
    }
}

void pgmio_write_sub_partition_entry(unsigned char* entry, std::string name, uint32_t start, uint32_t length,
                                     uint32_t attribute) {
    if (entry == nullptr) FLASH_POF_INTERNAL_ERROR("data");
    // Up to 15 characters and the NUL; the bytes after the NUL stay.
    const size_t n = std::min<size_t>(name.size(), k_spt_name_bytes - 1);
    std::memcpy(entry, name.data(), n);
    entry[n] = 0;
    gen_store_le32(entry + 16, start);
    gen_store_le32(entry + 20, 0);
    gen_store_le32(entry + 24, length);
    gen_store_le32(entry + 28, attribute);
}

void pgmio_update_sub_partition_block(unsigned char* data, const std::vector<PGMIO_PARTITION_ENTRY*>& partitions,
                                      uint32_t base) {
    if (data == nullptr) FLASH_POF_INTERNAL_ERROR("data");
    for (const PGMIO_PARTITION_ENTRY* p : partitions)
        if (p == nullptr) FLASH_POF_INTERNAL_ERROR("partitions");
    // The caller keeps to the 127 entries the check value covers; more would
    // write past the partition's block.
    if (partitions.size() > k_spt_max_entries) FLASH_POF_INTERNAL_ERROR("partitions.size() <= 127");
    pgmio_trace(2, "Update sub-partition block");
    const auto n = static_cast<uint32_t>(partitions.size());
    gen_store_le32(data, k_spt_magic);
    gen_store_le32(data + 4, k_spt_version);
    gen_store_le32(data + k_spt_count_at, n);
    unsigned char* entry = data + k_spt_entries_at;
    for (const PGMIO_PARTITION_ENTRY* p : partitions) {
        const uint32_t start = p->m_start_address - base;
        const auto attribute = static_cast<uint32_t>(p->m_attribute);
        pgmio_trace(2, "  partition %-18s start=0x%08x end=0x%08x flags=0x%08x", p->m_name, start,
                    p->m_end_address - base, attribute);
        pgmio_write_sub_partition_entry(entry, p->m_name, start, p->m_end_address - p->m_start_address + 1,
                                        attribute);
        entry += k_spt_entry_bytes;
    }
    seal_sub_partition_block(data, n);
}

void pgmio_offset_sub_partition_block(unsigned char* data, uint32_t offset) {
    if (data == nullptr) FLASH_POF_INTERNAL_ERROR("data");
    pgmio_trace(2, "Offset addresses in sub-partition block");
    // A count past the block's 127 entries is read as 127: nothing beyond
    // the block is read or written.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(stored_le(data + k_spt_count_at, 4), k_spt_max_entries));
    // Back to the plain form (the check field is recomputed below), shift,
    // and seal as the writer does.
    reverse_in_place(data, k_spt_entries_at + uint64_t{k_spt_entry_bytes} * n);
    unsigned char* entry = data + k_spt_entries_at;
    for (uint32_t k = 0; k < n; ++k, entry += k_spt_entry_bytes) {
        const uint64_t value = uint64_t{gen_load_le32(entry + 16)} | uint64_t{gen_load_le32(entry + 20)} << 32;
        const uint64_t moved = value == 0 ? 0 : value + offset;
        pgmio_trace(2, "    0x%08llx -> 0x%08llx", static_cast<unsigned long long>(value),
                    static_cast<unsigned long long>(moved));
        gen_store_le64(entry + 16, moved);
    }
    seal_sub_partition_block(data, n);
}

void pgmio_update_dcmf_rsu_addresses(unsigned char* data, const std::vector<PGMIO_PARTITION_ENTRY*>& partitions,
                                     uint32_t base) {
    pgmio_update_dcmf_rsu_addresses(data, BITASM_CMF_DESCRIPTOR_SIZE, partitions, base);
}

bool pgmio_update_dcmf_rsu_addresses(unsigned char* data, uint64_t n_bytes,
                                     const std::vector<PGMIO_PARTITION_ENTRY*>& partitions, uint32_t base) {
    if (data == nullptr) FLASH_POF_INTERNAL_ERROR("data");
    for (const PGMIO_PARTITION_ENTRY* p : partitions)
        if (p == nullptr) FLASH_POF_INTERNAL_ERROR("partitions");
    pgmio_trace(2, "Update dcmf rsu related addresses to main image pointer in dcmf section");
    // CPB0, CPB1, FACTORY_IMAGE, unused (all ones), SPT0, SPT1.
    std::vector<uint64_t> rsu = {0, 0, 0, k_erased, 0, 0};
    std::vector<uint64_t> puf;
    std::vector<uint64_t> file_system;
    struct SLOT {
        const char* name;
        size_t index;
    };
    static constexpr SLOT k_slots[] = {{"CPB0", 0}, {"CPB1", 1}, {"FACTORY_IMAGE", 2}, {"SPT0", 4}, {"SPT1", 5}};
    for (const PGMIO_PARTITION_ENTRY* p : partitions) {
        // Addresses relative to the base, in the format's 32 bits.
        const uint32_t s = p->m_start_address - base;
        const uint32_t e = p->m_end_address - base;
        for (const SLOT& slot : k_slots)
            if (p->m_name == slot.name) rsu[slot.index] = s;
        if (p->m_name == "PUF") puf = {s, static_cast<uint32_t>(s + 1 + e) / 2};
        if (p->m_name == "LITTLEFS") file_system = {s, static_cast<uint32_t>(e - s + 1) / 512};
    }
    return BITASM_MGR::update_cmf_main_image_pointers(data, static_cast<size_t>(n_bytes), {}, std::move(rsu),
                                                      std::move(puf), std::move(file_system));
}
