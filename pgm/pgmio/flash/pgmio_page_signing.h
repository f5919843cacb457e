// What the flash room's signing steps share: the temporary key-chain file
// that a design's signing settings name, removed on every way out, and the
// warning that a signed image leaves the HPS debug access port open.
//
// Room-private. Callers: the page writer's firmware phase, the raw output
// phase and the helper image.
#pragma once

#include <cstdint>
#include <string>

#include "basekit/side_folder.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_msg.h"

// Removes the key-chain file when it is a temporary one; the element's own
// key-chain file is never removed. Holds a side-folder scope: a design's key
// chain is written into the request's private folder while it lives.
class PGMIO_TEMP_KEY_CHAIN {
public:
    PGMIO_TEMP_KEY_CHAIN() = default;
    PGMIO_TEMP_KEY_CHAIN(const PGMIO_TEMP_KEY_CHAIN&) = delete;
    PGMIO_TEMP_KEY_CHAIN& operator=(const PGMIO_TEMP_KEY_CHAIN&) = delete;
    ~PGMIO_TEMP_KEY_CHAIN() { remove(); }
    // Removes a temporary file now; the path is forgotten either way. One
    // of the side folder goes through the folder's descriptor (its path
    // leads through the temporary folder, where another user may have
    // redirected it).
    void remove() {
        if (temporary && !path.empty() && !side.remove(path)) FIO_FILE_SYSTEM::remove(FIO_PATH(path));
        path.clear();
    }
    GEN_SIDE_FOLDER side;
    std::string path;
    bool temporary = false;
};

// 20557 for the SOF file `sof` when the element's design enables the HPS
// debug access port (any split mode but 0 and 18).
inline void pgmio_warn_signed_with_dap(PGM_CHAIN_ELEMENT& element, const std::string& sof) {
    const uint32_t dap =
        pgmio_get_named_enum(element.get_bitasm_device_info()->named_enums, "hps_dap_split_mode", nullptr, true, 0);
    if (dap != 0 && dap != 18) pgmio_post(pgmio_msg_w_warning_signed_with_dap_enabled(sof));
}
