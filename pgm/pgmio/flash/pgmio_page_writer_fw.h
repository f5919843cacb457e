// The firmware (SDM) and remote-update phase of the programming-image
// writer: the boot-information page and the image pointers before the page
// loop, the pointer blocks, sub-partition tables and remote-update addresses
// after the flash mapping has built its images, and the boot page merged
// back into the first page at the end.
//
// Room-private: the only caller is pgmio_page_writer.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pgmio_f2p_export.h"

class PGMIO_CCF;
class PGMIO_FLASH_MAPPING;
class PGMIO_LOGICAL_ADDR_DATA;

// What the phase keeps between the writer's steps. The boot-information
// page is held here rather than in the writer's page vector, so setup page
// p stays at index p for the writer; it owns its frames until merged back.
struct PGMIO_FW_PHASE {
    PGMIO_CCF* setup = nullptr;
    std::vector<PGMIO_LOGICAL_PAGE*>* pages = nullptr;
    size_t n_pages = 0;
    uint32_t block_size = 0;  // firmware flash block size of the chain's first device
    uint32_t offset = 0;      // size of the enabled MBR with key 14, else 0
    std::unique_ptr<PGMIO_LOGICAL_PAGE> boot_page;
    // The mapping's firmware block; kept alive until the mapping is gone.
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> boot_block;
    PGMIO_FW_PHASE();
    ~PGMIO_FW_PHASE();
    // Firmware data: the boot-information page was made.
    bool has_data() const { return boot_page != nullptr; }
};

// Before the page loop. `mapping` may be null (no programmer object file):
// the frames are still prepared, no block is kept. False after posting why,
// or after the debug trace of a step that posts no message of its own.
bool pgmio_fw_add_boot_page(PGMIO_FW_PHASE& fw, PGMIO_FLASH_MAPPING* mapping);
// In the page loop, with two or more pages: page p's own image pointers.
void pgmio_fw_update_page_pointers(PGMIO_FW_PHASE& fw, unsigned page);
// After the mapping's build: pointer blocks, sub-partition tables and
// remote-update addresses, then `rebuild` (the writer's build of the
// programmer-object images). False after posting why.
bool pgmio_fw_fill_pointer_blocks(PGMIO_FW_PHASE& fw, PGMIO_FLASH_MAPPING& mapping,
                                  const std::function<bool()>& rebuild);
// After the pointer blocks: when a page's design asks for signing, with one
// image the boot descriptor and that image are signed together; with
// several, the boot image (descriptor and decision firmware), then every
// page whose design asks for it, each after its root key was compared with
// the first signed page's. The boot page and the page blocks take the
// signed bytes, then `rebuild`. True with nothing done when no page asks;
// false after posting why (20343 for a failed signing and for a root key
// missing, unreadable or different from the first one). Temporary key
// chains are removed on every path.
bool pgmio_fw_sign(PGMIO_FW_PHASE& fw, PGMIO_FLASH_MAPPING& mapping, const std::function<bool()>& rebuild);
// After the pointer blocks: when the first element of chain (0, 0) gets an
// engineering certificate, it leads the boot page, every image's pointers,
// fixed page address and the pointer blocks move by its size, then
// `rebuild`. True with nothing done when there is no certificate; false
// after posting why (19192 naming the block whose descriptor cannot take
// the move).
bool pgmio_fw_add_eng_cert(PGMIO_FW_PHASE& fw, PGMIO_FLASH_MAPPING& mapping, const std::function<bool()>& rebuild);
// The boot page's frames join the first page's; the boot page is gone.
void pgmio_fw_merge_back(PGMIO_FW_PHASE& fw);
