// The choice of flash mapping for a conversion: the on-die mapping for
// internal configuration, else the mapping of the configuration device's
// family (serial flash, legacy or enhanced configuration device, parallel
// flash). Called by the page writer and the update-file writer, which own
// the mapping it makes.
//
// The configuration-device name comes from the user's setup or options: a
// name the database does not know is reported (20643 for the active-serial
// schemes, else 210009) and no mapping is made.
#include <memory>
#include <string>

#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"

namespace {

// The first programming-control record of the device, or null.
const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE& device) {
    PGM_PCF_CONTAINER* container = device.get_pcf_info();
    if (container == nullptr || !container->is_pcf_file_info_exists(device.get_pcf())) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(device.get_pcf());
    return records != nullptr && !records->empty() ? records->front() : nullptr;
}

}  // namespace

bool pgmio_select_configuration_device(PGMIO_CCF* setup, const ZOD_AVOICE* device, PGMIO_FLASH_MAPPING** mapping,
                                       const PGMIO_PCF_FILE_INFO* pcf_info) {
    *mapping = nullptr;
    const PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    if (device == nullptr) FLASH_POF_INTERNAL_ERROR("device != NULL");
    if (pcf_info == nullptr) pcf_info = first_record(*device);

    if (scheme == 14) {
        if (device->get_user_family_type() != DEV_FAMILY_MARROWICK)
            FLASH_POF_INTERNAL_ERROR("device->get_user_family_type() == DEV_FAMILY_MARROWICK");
        *mapping = new PGMIO_INTERNAL_CONFIGURATION_MAPPING(pcf_info);
        return true;
    }

    std::string name;
    options->get_configuration_eprom(name);
    pgmio_trace(2, "Configuration EPROM is %s", name);
    std::unique_ptr<ZOD_AVOICE> temporary;  // a record made for a flash of the flash database
    const ZOD_AVOICE* eprom = nullptr;
    if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(name, static_cast<int32_t>(scheme), true, false)) {
        const GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(static_cast<int32_t>(scheme), false);
        if (manager == nullptr) FLASH_POF_INTERNAL_ERROR("mgr != NULL");
        temporary.reset(
            ZOD_AVOICE_INDEX::create_new_cfg_device(name, static_cast<DEV_FAMILY_ENUM>(manager->get_device_family())));
        eprom = temporary.get();
    } else {
        eprom = ZOD_AVOICE_INDEX::lookup_device(name);
    }
    // A device that is not a configuration device (the design's own device
    // named as the target, say) is as unknown here as a name not in the
    // index: the name comes from the setup, so it is reported, not an
    // internal error.
    const int32_t family = eprom != nullptr ? static_cast<int32_t>(eprom->get_user_family_type()) : -1;
    if (family != 10 && family != 25 && family != 26 && family != 40 && family != 70) {
        pgmio_post_unknown_configuration_device(name, pgmio_is_flash_memory_scheme(scheme));
        return false;
    }

    switch (family) {
    case 10: *mapping = new PGMIO_ASC_MAPPING(pcf_info); break;
    case 25:
    case 26: *mapping = new PGMIO_OLD_CFG_DEV_MAPPING(pcf_info); break;
    case 40: *mapping = new PGMIO_CFI_MAPPING(pcf_info); break;
    case 70: *mapping = new PGMIO_GALLOCH_MAPPING(pcf_info); break;
    default: FLASH_POF_INTERNAL_ERROR("unknown configuration device");
    }
    return true;
}
