// Fuzz target of the device-file reader and the input prechecks.
//
// The first input byte picks the extension under which the rest of the
// input is written to a private temporary file; read_file then reads it
// quiet and not quiet (with the referring path set to the file itself), and
// precheck_pof and precheck_rbf look at it too. Whatever the bytes, the
// calls must succeed or fail without a crash, a leak or an internal error
// (internal errors are switched to throwing and abort the run). Devices come
// from the synthetic device database the build ships. Seeds: the corpus
// folder, the build's SYNROADM .sof, whose 2 MiB image packet the reader
// maps (fuzz/mapped_seeds.sh), and under `./dev fuzz` the build's samples.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"

namespace device_file_reader_fuzz {

namespace {

const char* const EXTENSIONS[] = {".sof", ".pof", ".jic", ".msf", ".pmsf", ".psm", ".wbf",
                                  ".wbftxt", ".rbf", ".sof.gz", ".jbc", ".ekp", ".xyz"};

const std::filesystem::path& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_dfr_fuzz_");
    return dir.path();
}

void read_once(const std::string& file, bool quiet) {
    int64_t mtime = 0;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    PGMIO_PR_MASK* mask = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    FIO_PATH found;
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(file, &mtime, &image, &device, file, &name, false,
                                                        &sensitivity, quiet, &mask, false, &region, &found, true, "");
    if (ok != (image != nullptr) || (ok && device == nullptr)) std::abort();
    delete image;
    delete sensitivity;
    delete mask;
    delete region;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER recorder;
    const size_t pick = size ? data[0] % (sizeof EXTENSIONS / sizeof EXTENSIONS[0]) : 0;
    const std::string file = (work_dir() / (std::string("input") + EXTENSIONS[pick])).string();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (size > 1) out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    fuzz_support::without_internal_errors([&] {
        read_once(file, true);
        read_once(file, false);
        const ZOD_AVOICE* device = nullptr;
        std::string name;
        PGMIO_POFIO_UTIL_EXPORT::precheck_pof(file, &device, name, false, true);
        PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(file, &device, name, true);
    });
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}

}  // namespace device_file_reader_fuzz
