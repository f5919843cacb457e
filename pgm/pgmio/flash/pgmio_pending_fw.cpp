// Placeholder definitions of the firmware image assembly, pointer block and
// helper image until their sources land; each refuses or does nothing.
#include "pgmio_fw_image.h"

void pgmio_create_sdm_boot_info_bitstream(PGMIO_FRAME_LIST&, const PGMIO_FRAME_LIST&, uint32_t, bool) {}
void pgmio_add_eng_cert_to_bitstream(PGMIO_FRAME_LIST&, const PGMIO_FRAME_LIST&, uint32_t*, uint32_t) {}
void pgmio_update_mdesc_alias_key_tweak(PGMIO_FRAME_LIST&, uint32_t) {}
bool pgmio_create_rsu_upgrade_image(PGMIO_FRAME_LIST&, PGMIO_CCF*, PGM_CHAIN_ELEMENT*, const std::string&) {
    return false;
}
void pgmio_trace_rsu_app_image(const std::string&, const std::string&, bool) {}
bool pgmio_create_pr_sof_page_data(PGMIO_FRAME_LIST*, PGMIO_LOGICAL_ADDR_DATA**, PGMIO_CCF*, uint32_t) {
    return false;
}
void pgmio_update_cmf_pointer_block(unsigned char*, const std::vector<uint64_t>&) {}
void pgmio_offset_cmf_pointer_block(unsigned char*, uint32_t) {}
void pgmio_update_sub_partition_block(unsigned char*, const std::vector<PGMIO_PARTITION_ENTRY*>&, uint32_t) {}
void pgmio_write_sub_partition_entry(unsigned char*, std::string, uint32_t, uint32_t, uint32_t) {}
void pgmio_offset_sub_partition_block(unsigned char*, uint32_t) {}
void pgmio_update_dcmf_rsu_addresses(unsigned char*, const std::vector<PGMIO_PARTITION_ENTRY*>&, uint32_t) {}
bool pgmio_create_helper_image(PGMIO_CCF*, int) { return false; }
