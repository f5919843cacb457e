// Fuzz target of the PR file road: a mutated partial masked object file
// (PMSF) read into a one-page conversion setup by
// PGMIO_PR_INTERFACE::read_pmsf_file and, when it was read, turned into its
// PR bitstream by process_pr_commands, as brenna's type-19 road and the
// secondary-file writer of a PR mask file run them. The output goes to a
// scratch folder and is removed after each input.
//
// Input layout (missing bytes read as 0):
//   byte 0  bit 0 repair the container's CRC first (most mutations would
//           stop at it), bit 1 compression, bit 2 dynamic (enhanced)
//           compression, bit 3 scrub
//   rest    the PMSF file
// Whatever the bytes, the calls answer true or false (with catalog
// messages) and never report an internal error, crash or leak.
//
// Seeds in fuzz/corpus/pr_files/: the build's sample PMSFs of SYNPRORM
// (direct flow) and CALDRITH1 (generator flow) unpacked to the plain
// container, with the CRC-repair bit and without or with compression,
// dynamic compression and scrub; CALDRITH1's gzip file as written; a cut
// SYNPRORM file; an empty input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_crc_repair.h"
#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pr_interface_export.h"
#include "prefstore/prefstore.h"

namespace {

const std::filesystem::path& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_pr_files_fuzz_");
    return dir.path();
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

void run(uint8_t control, const std::vector<uint8_t>& file) {
    const std::filesystem::path folder = work_dir() / "run";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    const std::filesystem::path input = folder / "region.pmsf";
    write_file(input, file);

    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    PGMIO_CCF setup(FIO_PATH((folder / "out.rbf").string()), "", &options, 1, 0, false, 10.0, 1.0, false, true);
    setup.set_n_pages(1);
    setup.set_width(1);
    FIO_PATH path(input.string());
    if (!PGMIO_PR_INTERFACE::read_pmsf_file(&setup, path, (control & 2u) != 0, (control & 4u) != 0, false, nullptr,
                                            nullptr))
        return;
    setup.set_use_scrub((control & 8u) != 0);
    PGMIO_PR_INTERFACE::process_pr_commands(&setup);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MSG_RECORDER quiet;  // messages are expected; keep them off the output
    const uint8_t control = size > 0 ? data[0] : 0;
    std::vector<uint8_t> file(size > 0 ? data + 1 : data, data + size);
    if (control & 1u) fuzz_support::repair_crc(file);
    // es_enable.rbf and developer dumps would go to the current folder.
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(work_dir());
    fuzz_support::without_internal_errors([&] { run(control, file); });
    quiet.clear();
    std::filesystem::current_path(old_cwd);
    return 0;
}
