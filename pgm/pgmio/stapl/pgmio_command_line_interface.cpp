// PGMIO_CMD_LN_INTERFACE: the two-call facade for JTAG programming files.
// The STAPL form hands the chain to a fresh PGMIO_JAM; the SVF form maps the
// voltage text to the SVF writer's code and hands the chain to the SVF
// writer through the output seam. Neither posts a message of its own,
// except for a voltage text the SVF writer has no code for.
#include "pgmio_command_line_interface_export.h"

#include <cstdint>

#include "noticer/noticer.h"
#include "pgmio_jam_export.h"
#include "pgmio_output_seam.h"
#include "pgmio_xml_enum_export.h"

namespace {

// The SVF writer's operation code for a file that programs (flag 0x2), else
// the default operation, and its fixed clock.
constexpr unsigned k_program_flag = 0x2;
constexpr int32_t k_program_operation = 3;
constexpr int32_t k_svf_tck_hz = 10000;

struct VOLTAGE_ROW {
    const char* text;
    int32_t code;
};
constexpr VOLTAGE_ROW k_voltages[] = {{"3.3v", 3}, {"1.8v", 1}, {"5.0v", 4}};

}  // namespace

bool PGMIO_CMD_LN_INTERFACE::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path) {
    PGMIO_JAM writer;
    return writer.create_output_file(chain, path, false);
}

bool PGMIO_CMD_LN_INTERFACE::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string tck_frequency,
                                                std::string voltage, const FIO_PATH& path, bool option,
                                                unsigned flags) {
    const VOLTAGE_ROW* row = nullptr;
    for (const VOLTAGE_ROW& candidate : k_voltages)
        if (voltage == candidate.text) row = &candidate;
    // A caller's text is user input: refused with a message, no writer made.
    if (row == nullptr) {
        pgmio_post_fail_to_create_file("SVF", path.fullpath(),
                                       "Invalid programming voltage '" + voltage + "'; use 3.3v, 1.8v or 5.0v.");
        return false;
    }
    if (chain == nullptr)
        MSG_INTERNAL_ERROR::report("chain != NULL", "PGMIO", "pgm/pgmio/pgmio_command_line_interface", __LINE__);
    PGMIO_SVF_SETTINGS settings;
    settings.operation = (flags & k_program_flag) != 0 ? k_program_operation : 0;
    settings.blank_check = option;
    settings.tck_hz = k_svf_tck_hz;
    settings.voltage = row->code;
    settings.skip_sram_config = false;
    return pgmio_svf_create_output_file(settings, *chain, tck_frequency, path);
}
