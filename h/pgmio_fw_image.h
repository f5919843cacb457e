// Firmware and remote-update image assembly, the firmware pointer block and
// sub-partition table, and the helper image.
//
// Defined in pgm/pgmio/flash/. Callers: the programming-image writer's
// firmware and remote-update phase, the raw output phase and the conversion
// engine's seam (helper image).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGMIO_LOGICAL_ADDR_DATA;
class PGM_CHAIN_ELEMENT;
struct PGMIO_PARTITION_ENTRY;

using PGMIO_FRAME_LIST = std::deque<PGMIO_BIT_VECTOR*>;

// ---- firmware and remote-update image assembly
void pgmio_create_sdm_boot_info_bitstream(PGMIO_FRAME_LIST& bv, const PGMIO_FRAME_LIST& body, uint32_t block_size,
                                          bool with_body);
void pgmio_add_eng_cert_to_bitstream(PGMIO_FRAME_LIST& bv, const PGMIO_FRAME_LIST& eng_cert, uint32_t* byte_offset,
                                     uint32_t block_size);
// As above, and false after 19192 (`block_name`, "corrupted", why) when the
// former descriptor's image pointers cannot be moved by the offset (a
// descriptor too short for them, or a pointer count past its pointer area).
// The form above names the block "BOOT_INFO": the only page whose descriptor
// group is four padded descriptors, the one case that moves pointers.
bool pgmio_add_eng_cert_to_bitstream(PGMIO_FRAME_LIST& bv, const PGMIO_FRAME_LIST& eng_cert, uint32_t* byte_offset,
                                     uint32_t block_size, const std::string& block_name);
void pgmio_update_mdesc_alias_key_tweak(PGMIO_FRAME_LIST& bv, uint32_t tweak);
// False with the reader's messages when the factory or application image
// cannot be read, after 20355 when the factory firmware cannot be built or
// the boot loader cannot be embedded.
bool pgmio_create_rsu_upgrade_image(PGMIO_FRAME_LIST& bv, PGMIO_CCF* ccf, PGM_CHAIN_ELEMENT* element,
                                    const std::string& fw_source);
// The DCIO main descriptors of `bv` that a user remote-update version is
// written into: each followed, in stream order, by its signature block.
size_t pgmio_rsu_version_places(const PGMIO_FRAME_LIST& bv);
void pgmio_trace_rsu_app_image(const std::string& app_image, const std::string& app_image_hps_path,
                               bool app_image_only);
bool pgmio_create_pr_sof_page_data(PGMIO_FRAME_LIST* bitstream, PGMIO_LOGICAL_ADDR_DATA** page_data, PGMIO_CCF* ccf,
                                   uint32_t index);

// ---- firmware pointer block and sub-partition table (4096-byte blocks)
inline constexpr uint32_t PGMIO_CMF_POINTER_BLOCK_BYTES = 4096;
void pgmio_update_cmf_pointer_block(unsigned char* data, const std::vector<uint64_t>& image_pointers);
void pgmio_offset_cmf_pointer_block(unsigned char* data, uint32_t offset);
void pgmio_update_sub_partition_block(unsigned char* data, const std::vector<PGMIO_PARTITION_ENTRY*>& partitions,
                                      uint32_t base);
void pgmio_write_sub_partition_entry(unsigned char* entry, std::string name, uint32_t start, uint32_t length,
                                     uint32_t attribute);
void pgmio_offset_sub_partition_block(unsigned char* data, uint32_t offset);
void pgmio_update_dcmf_rsu_addresses(unsigned char* data, const std::vector<PGMIO_PARTITION_ENTRY*>& partitions,
                                     uint32_t base);
// The form above passes the image assembler a whole firmware descriptor's
// byte count; this one passes the caller's `n_bytes` (a descriptor taken from
// a frame), so the assembler never writes past a shorter buffer. False, bytes
// unchanged, when the assembler refuses (a buffer too short for its fields).
bool pgmio_update_dcmf_rsu_addresses(unsigned char* data, uint64_t n_bytes,
                                     const std::vector<PGMIO_PARTITION_ENTRY*>& partitions, uint32_t base);

// ---- helper image
bool pgmio_create_helper_image(PGMIO_CCF* ccf, int kind);
