// Single-image outputs of the conversion setup: PGMIO_CCF::write_pof writes
// one configuration image as a programmer object file through the container
// writer, and PGMIO_CCF::write_smh writes the sensitivity map of the setup's
// first chain element as a hexadecimal-record file.
//
// Nothing inside the library calls them; other tools of the suite do.
#include <memory>
#include <string>

#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_hexout.h"
#include "pgmio_msg.h"
#include "pgmio_pof2_sensitivity_services.h"
#include "pgmio_pofio_export.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"

bool PGMIO_CCF::write_pof(const FIO_PATH& file, const PGMIO_BITFIELD* image, const ZOD_AVOICE* device) {
    PGMIO_POFIO pofio(device, "pof");
    // The container writer reads the image and changes nothing in it.
    return pofio.write_file(file, const_cast<PGMIO_BITFIELD*>(image), device->get_name(), nullptr, nullptr, nullptr,
                            nullptr, 0, false, false, 0);
}

bool PGMIO_CCF::write_smh() {
    const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, 0);
    if (chain.empty() || chain.front() == nullptr) return false;
    const PGM_CHAIN_ELEMENT* element = chain.front();
    PGMIO_SENSITIVITY_MAP* map = element->get_sensitivity_map();
    if (map == nullptr) {
        pgmio_post(pgmio_msg_e_sof_no_adv_seu_detection());
        return false;
    }

    // The file is named as the hexadecimal writer names it, for the message
    // of a map that cannot be built.
    FIO_PATH target(get_output_file());
    if (target.extension().empty()) target.extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEXOUT));
    auto refuse = [&target](const std::string& reason) {
        pgmio_post(pgmio_msg_e_fail_to_create_file("Hexadecimal (Kovar-format)", target.fullpath(), reason));
        return false;
    };

    // The map holds its device's definition (set_device_name loads it);
    // the map data is filled through the same services as the object
    // model's sensitivity writer.
    const PGMIO_POF2_SENSITIVITY_SERVICES& services = pgmio_pof2_sensitivity_services();
    const ZOD_AVOICE* device = map->get_device();
    const std::string device_name = device != nullptr ? device->get_name() : std::string();
    PGMIO_SENSITIVITY_DEFINITION* definition = map->get_definition();
    if (definition == nullptr)
        return refuse("No sensitivity definition was found for device " + device_name + ".");
    PGMIO_SENSITIVITY_MAP_DATA* data = map->get_data();
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const uint32_t crc = image != nullptr ? services.crc32(image->get_base_address(), image->get_qword_bit_size())
                                          : services.crc32(nullptr, 0);
    if (data == nullptr || !services.create_asd_data(definition, data, crc) || data->get_smh_bytes() == nullptr)
        return refuse("The sensitivity data of device " + device_name + " could not be built.");

    PGMIO_FILE_OPTIONS options;
    options.set_hex_address_count_up(true);
    return pgmio_write_hexout_file(get_output_file(), data->get_smh_bytes(), uint64_t{8} * data->get_smh_size(),
                                   &options, false, true, false);
}
