// The bindings of the output writers' calls into later components
// (h/pgmio_output_seam.h) and their production calls. The STAPL writer is
// built: the JAM entry runs a default PGMIO_JAM, the SVF entry a PGMIO_SVF
// of the five SVF settings; the SVF writer's chain maximum and frequency
// text are its own. The strict-preservation entry masks the image with a
// PGMIO_STRICT_PRESERVATION_BITS of the device. Called by the JTAG-chain
// standard files and the output dispatch.
#include "pgmio_output_seam.h"

#include <string>

#include "pgmio_jam_export.h"
#include "pgmio_strict_preservation_export.h"
#include "pgmio_svf_export.h"

// ---- JTAG-chain files

PGMIO_JTAG_FILES_SEAM& pgmio_jtag_files_seam() {
    static PGMIO_JTAG_FILES_SEAM binding;
    return binding;
}

bool pgmio_jam_create_output_file(std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& output, bool flag) {
    if (const auto& bound = pgmio_jtag_files_seam().jam_create_output_file) return bound(chain, output, flag);
    PGMIO_JAM writer;
    return writer.create_output_file(&chain, output, flag);
}

bool pgmio_svf_create_output_file(const PGMIO_SVF_SETTINGS& settings, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                                  const std::string& frequency, const FIO_PATH& output) {
    if (const auto& bound = pgmio_jtag_files_seam().svf_create_output_file)
        return bound(settings, chain, frequency, output);
    PGMIO_SVF writer(settings.operation, settings.blank_check, settings.tck_hz, settings.voltage,
                     settings.skip_sram_config);
    return writer.create_output_file(&chain, frequency, output);
}

void pgmio_get_max_tck_frequency(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string* text) {
    if (const auto& bound = pgmio_jtag_files_seam().get_max_tck_frequency) {
        bound(chain, text);
        return;
    }
    PGMIO_SVF::get_max_tck_frequency(chain, text);
}

std::string pgmio_svf_frequency_text(int32_t hz) {
    if (const auto& bound = pgmio_jtag_files_seam().svf_frequency_text) return bound(hz);
    // The writer's one rule; the option's value is read as unsigned.
    return PGMIO_SVF::convert_uint_to_frequency_string(static_cast<long>(static_cast<uint32_t>(hz)));
}

// ---- strict preservation

PGMIO_STRICT_PRESERVATION_SEAM& pgmio_strict_preservation_seam() {
    static PGMIO_STRICT_PRESERVATION_SEAM binding;
    return binding;
}

PGMIO_BITFIELD* pgmio_create_masked_bitfield(const ZOD_AVOICE* device, const PGMIO_BITFIELD* image,
                                             const PGMIO_REGION_MASK* mask, const FIO_PATH& output) {
    if (const auto& bound = pgmio_strict_preservation_seam().create_masked_bitfield)
        return bound(device, image, mask, output);
    return PGMIO_STRICT_PRESERVATION_BITS(device).create_masked_bitfield(image, mask);
}
