// Shared body of the chain-file fuzz targets (cdf_read, cdf_jcf, cdf_fcf):
// the input is written to a private temporary file with the target's
// extension and read with PGMIO_CDF::read, with missing-file flag off and
// on. The programming-control tree and bit-vector steps of the chain
// element are bound to answers that succeed, so statements get past their
// element and the grammar after them is reached. Whatever the bytes, the
// reading must succeed or fail without a crash, a leak or an internal error
// (internal errors are switched to throwing and abort the run), and a failed
// reading must leave the chain empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"

namespace cdf_fuzz {

inline PGM_UPDATE_DEVICE_CODE keep(std::string*, std::string*, std::string*) { return PGM_UPDATE_DEVICE_KEEP; }

inline int read_chain_file(const uint8_t* data, size_t size, const std::string& prefix, const std::string& extension,
                           PGM_UPDATE_DEVICE_FUNC decide) {
    static const fuzz_support::WORK_DIR dir(prefix);
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER recorder;
    PGMIO_CHAIN_ELEMENT_SEAM seam;
    seam.create_pcf_tree = [](PGM_CHAIN_ELEMENT*, bool) { return true; };
    seam.generate_bv_list = [](PGM_CHAIN_ELEMENT*, bool) { return true; };
    seam.get_helper_filename = [](const ZOD_AVOICE*, FIO_PATH* path, bool, bool*, PGM_HELPER_TYPE_ENUM) {
        *path = FIO_PATH("");
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(seam);

    const std::filesystem::path file = dir.path() / ("input" + extension);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (bool missing_as_partial : {false, true}) {
        PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_JTAG;
        uint32_t frequency = 0;
        std::vector<PGM_CHAIN_ELEMENT*> chain;
        const bool ok = PGMIO_CDF::read(FIO_PATH(file.string()), mode, chain, frequency, decide, missing_as_partial);
        if (!ok && !chain.empty()) std::abort();
        if (mode < PGM_PROGRAMMING_MODE_DOWNLOAD || mode > PGM_PROGRAMMING_MODE_ASC) std::abort();
        for (PGM_CHAIN_ELEMENT* element : chain) delete element;
    }
    return 0;
}

}  // namespace cdf_fuzz
