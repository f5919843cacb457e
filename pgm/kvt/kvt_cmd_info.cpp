// brenna: the file-information mode (-i, show_file_info).
//
// Prints the file describer's text for one programming file and, for SRAM
// object files under the developer switch "KVT_EXTRA_INFO", five rows of
// its own read through vellum's chain element: the device's display name,
// the device's and the family's programming-control names, and the first
// JTAG id code with its mask.
//
// Called by execute() (kvt_cmd_execute.cpp), which tests this mode first.
#include "kvt_cmd_info.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "heapkit/heapkit.h"
#include "kvt_cmd_framework.h"
#include "kvt_cmd_messages.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "prefstore/prefstore.h"
#include "progshared/dor_ezozez_msg.h"
#include "tclbind/tclbind.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/kvt/kvt_cmd_info";

std::string kvt_cmd_format_info_rows(const std::string& display_name, const ZOD_AVOICE* device) {
    std::string out;
    std::string line;
    MEM_DETAIL::stl_raw_sprintf(line, "%20s: %s\n", "Device", display_name.c_str());
    out += line;
    if (device == nullptr) return out;
    MEM_DETAIL::stl_raw_sprintf(line, "%20s: %s\n", "Device PCF", device->get_pcf().c_str());
    out += line;
    MEM_DETAIL::stl_raw_sprintf(line, "%20s: %s\n", "Family PCF", device->get_family_pcf().c_str());
    out += line;
    // A device without JTAG information prints the default id code (0, 0).
    const PGM_IDCODE id = device->jtag_info() ? device->jtag_info()->idcode(0) : PGM_IDCODE{};
    MEM_DETAIL::stl_raw_sprintf(line, "%20s: 0x%08X\n", "JTAGID", static_cast<unsigned>(id.value));
    out += line;
    MEM_DETAIL::stl_raw_sprintf(line, "%20s: 0x%08X\n", "JTAGMASK", static_cast<unsigned>(id.mask));
    out += line;
    return out;
}

bool KVT_CMD_FRAMEWORK::show_file_info() {
    // 1. The element, without a device.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(new (std::nothrow) PGM_CHAIN_ELEMENT(nullptr));
    if (!element) KVT_CMD_INTERNAL_ERROR("element");

    // 2. Supported kinds only: those the file describer has a parser for.
    const FIO_EXTENSION_TYPE kind = fio_get_extension_type(m_input_file.extension());
    if (!pgmtcl_supports_extension_type(kind)) {
        kvt_cmd_post(EKVT_CMD_UNSUPPORTED_INPUT_FILE_TYPE_W_INFO_OPTION(kvt_cmd_file_type_shown(m_input_file)));
        return false;
    }

    // 3. The describer's text.
    bool result = false;
    PGMTCL_FILE_PARSER* parser = PGMTCL_MGR::get_manager()->get_file_parser(FIO_PATH(m_input_file), nullptr);
    std::string description;
    if (parser != nullptr && parser->describe(description)) {
        DOR_EZOZEZ_MSG::print_msg(0, 0, description);
        result = true;
    } else if (parser == nullptr || !parser->refused()) {
        // A refused read has posted its own message; a second one about the
        // device family would send the user looking for the wrong fault.
        kvt_cmd_post(EKVT_CMD_UNSUPPORTED_DEVICE_FAMILY_W_INFO_OPTION(m_input_file.text()));
    }

    // 4, 5. The rows of the developer switch, for SRAM object files.
    if (result && cfg_is_on("KVT_EXTRA_INFO", false) && kind == FIO_EXT_SOF) {
        element->get_path() = m_input_file;
        if (PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true,
                                                    static_cast<PGMIO_CONFIG_SCHEME>(0), false, false, false)) {
            const std::string rows = kvt_cmd_format_info_rows(element->get_user_display_name(), element->get_device());
            std::fwrite(rows.data(), 1, rows.size(), stdout);
            std::fflush(stdout);
        }
    }
    // 6. The element goes with the scope.
    return result;
}
