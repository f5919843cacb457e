// The frame builder's construction, constants and data view (PGMIO_F2P,
// piece of the conversion engine), the engine's two static page switches and
// the programming-control look-up the builders share
// (pgmio_f2p_internal.h). Callers: everything that makes a frame builder.
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"

bool PGMIO_F2P::m_adv_dynamic_cmp = false;
bool PGMIO_F2P::m_turn_off_nibble_cmp = false;

const PGMIO_PCF_FILE_INFO* pgmio_f2p_pcf_file_info(const ZOD_AVOICE* device, const char* missing_text) {
    PGM_PCF_CONTAINER* container = device != nullptr ? device->get_pcf_info() : nullptr;
    F2P_REQUIRE(container != nullptr, missing_text);
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree_list =
        container->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
    F2P_REQUIRE(tree_list != nullptr && !tree_list->empty(), "tree_list != NULL");
    return tree_list->front();
}
