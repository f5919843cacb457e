// The output writers' test bindings of their calls into other components
// (JAM and SVF players, strict preservation, FIF files). Every entry's
// production call is the real one: the JAM entry runs the STAPL writer, the
// strict-preservation entry masks the image and the FIF entry writes the
// fault-injection file. Tests replace a binding for their lifetime.
//
// Internal to vellum. Defined in pgm/pgmio/flash/pgmio_output_seam.cpp (the
// FIF binding in pgm/pgmio/seu/pgmio_fif_interface.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pathkit/pathkit.h"

class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class ZOD_AVOICE;
class PGMIO_BITFIELD;
class PGMIO_REGION_MASK;
class PGM_CHAIN_ELEMENT;

// Replaces one section's binding for its lifetime (tests): ends by putting
// the previous binding back. `SEAM` is a section's binding type, `get` its
// accessor.
template <class SEAM, SEAM& (*get)()>
class PGMIO_OUTPUT_SEAM_SCOPE {
public:
    explicit PGMIO_OUTPUT_SEAM_SCOPE(SEAM binding) : m_previous(get()) { get() = std::move(binding); }
    ~PGMIO_OUTPUT_SEAM_SCOPE() { get() = std::move(m_previous); }
    PGMIO_OUTPUT_SEAM_SCOPE(const PGMIO_OUTPUT_SEAM_SCOPE&) = delete;
    PGMIO_OUTPUT_SEAM_SCOPE& operator=(const PGMIO_OUTPUT_SEAM_SCOPE&) = delete;

private:
    SEAM m_previous;
};

// ---- JTAG-chain files (JAM, SVF, TCK frequency)
// The writers of the JTAG-chain standard files. An empty entry runs its
// production call.
//   jam_create_output_file  a default PGMIO_JAM's create_output_file
//                           (chain, output, flag): the STAPL text, byte-code
//                           or IEEE 1532 file by the output's extension.
//   svf_create_output_file  a PGMIO_SVF of the five SVF settings, then its
//                           create_output_file (chain, frequency, output).
//   get_max_tck_frequency   pgmio_get_max_tck_frequency (chain, text;
//                           exported, pgmio_svf_export.h): the
//                           chain's highest TCK frequency as text, the text
//                           unchanged when nothing limits the chain
//                           (production: PGMIO_SVF::get_max_tck_frequency).
//   svf_frequency_text      PGMIO_SVF::convert_uint_to_frequency_string:
//                           "%d.%d MHz" of whole and tenth megahertz when
//                           the value reaches 1 MHz, else "%d.%d KHz", the
//                           tenth cut (production: that rule).
struct PGMIO_SVF_SETTINGS {
    int32_t operation = 0;
    bool blank_check = false;
    int32_t tck_hz = 0;
    int32_t voltage = 4;
    bool skip_sram_config = false;
};
struct PGMIO_JTAG_FILES_SEAM {
    std::function<bool(std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& output, bool flag)>
        jam_create_output_file;
    std::function<bool(const PGMIO_SVF_SETTINGS& settings, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                       const std::string& frequency, const FIO_PATH& output)>
        svf_create_output_file;
    std::function<void(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string* text)> get_max_tck_frequency;
    std::function<std::string(int32_t hz)> svf_frequency_text;
};
PGMIO_JTAG_FILES_SEAM& pgmio_jtag_files_seam();
using PGMIO_JTAG_FILES_SEAM_SCOPE = PGMIO_OUTPUT_SEAM_SCOPE<PGMIO_JTAG_FILES_SEAM, pgmio_jtag_files_seam>;
bool pgmio_jam_create_output_file(std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& output, bool flag);
bool pgmio_svf_create_output_file(const PGMIO_SVF_SETTINGS& settings, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                                  const std::string& frequency, const FIO_PATH& output);
std::string pgmio_svf_frequency_text(int32_t hz);

// ---- strict preservation and partial-reconfiguration interface
// Strict preservation (dispatch):
//   create_masked_bitfield  PGMIO_STRICT_PRESERVATION_BITS (device)
//                           .create_masked_bitfield (image, mask): a new
//                           image the caller owns (production: never null;
//                           a device or mask that cannot be preserved is an
//                           internal error). `output` is the ".psm" file the
//                           image is made for. Tests replace the binding
//                           with PGMIO_STRICT_PRESERVATION_SEAM_SCOPE; an
//                           empty entry runs the production call.
struct PGMIO_STRICT_PRESERVATION_SEAM {
    std::function<PGMIO_BITFIELD*(const ZOD_AVOICE* device, const PGMIO_BITFIELD* image,
                                  const PGMIO_REGION_MASK* mask, const FIO_PATH& output)>
        create_masked_bitfield;
};
PGMIO_STRICT_PRESERVATION_SEAM& pgmio_strict_preservation_seam();
using PGMIO_STRICT_PRESERVATION_SEAM_SCOPE =
    PGMIO_OUTPUT_SEAM_SCOPE<PGMIO_STRICT_PRESERVATION_SEAM, pgmio_strict_preservation_seam>;
PGMIO_BITFIELD* pgmio_create_masked_bitfield(const ZOD_AVOICE* device, const PGMIO_BITFIELD* image,
                                             const PGMIO_REGION_MASK* mask, const FIO_PATH& output);

// ---- FIF files
// The fault-injection file of page 0's frames (the raw output phase), with
// the CRC-32 the raw binary file carries at byte 16: the real writer is
// PGMIO_FIF_INTERFACE::pgmio_fif_write (pgm/h/pgmio_fif_interface_export.h,
// pgm/pgmio/seu/pgmio_fif_interface.cpp). Tests set pgmio_fif_binding().write
// to replace it; empty runs the real writer.
struct PGMIO_FIF_BINDING {
    std::function<bool(const FIO_PATH& path, const std::deque<PGMIO_BIT_VECTOR*>& frames, PGMIO_CCF* setup,
                       uint32_t crc)>
        write;
};
PGMIO_FIF_BINDING& pgmio_fif_binding();
