// Fuzz target of the PR file roads: mutated partial masked object files
// (PMSF), masked object files (MSF), SRAM object files and region-mask files
// through the exported PR entry points. Road 0 is brenna's road of a PMSF
// into a PR raw binary (type 19): a settings tree naming the PMSF passes
// brenna's check first (KVT_UTIL::check, which refuses a device without a
// PR flow and other requests the library would stop on), then the PMSF is
// read into a one-page conversion setup with
// PGMIO_PR_INTERFACE::read_pmsf_file and, when it was read, turned into its
// PR bitstream with process_pr_commands, as the road and the secondary-file
// writer of a PR mask file run them.
// The other roads take two files: both forms of merge_pr_files,
// pgmio_pr_generate_pmsf, pgmio_pr_verify_invariance and
// PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof. Inputs and outputs
// live in a scratch folder that is emptied before each input.
//
// Input layout (missing bytes read as 0):
//   byte 0  bit 0 repair the container CRC of each file first (most
//           mutations would stop at it); road 0: bit 1 compression, bit 2
//           dynamic (enhanced) compression, bit 3 scrub; roads 1 and 2:
//           bit 1 the files are MSFs (else PMSFs); bits 4-6 the road:
//             0 read_pmsf_file + process_pr_commands (the rest is the PMSF)
//             1 merge_pr_files of the two files into one
//             2 merge_pr_files of three inputs (first, second, first),
//               through its intermediate file
//             3 pgmio_pr_generate_pmsf: the first file as MSF, the second
//               as SOF
//             4 pgmio_pr_verify_invariance: the first file as MSF, the
//               second as base and PR SOF (an MSF read as a SOF is refused
//               before the compare; the same SOF twice reaches it)
//             5 create_partial_sof: the first file as SOF, the second as
//               region-mask file (PSM)
//             6, 7 as 0
//   roads 1-5: bytes 1-4 the first file's byte count n (little-endian,
//           at most what follows), then the first file's n bytes, then the
//           second file
//   road 0: the rest is the PMSF
// Whatever the bytes, the calls answer true or false (with catalog
// messages) and never report an internal error, crash or leak.
//
// Seeds in fuzz/corpus/pr_files/: one PMSF of each family (family_<nn>_
// <device>: the sample PMSF of SYNIMG16 with another family's device name
// in its device packet, with the CRC-repair bit), the SYNIMG16 sample as
// written (a family without a PR flow, which brenna's check refuses and
// the PR generator would stop on), the build's sample PMSFs of SYNPRORM
// (direct flow) and CALDRITH1 (generator flow) unpacked to the plain
// container, with the CRC-repair bit and without or with compression,
// dynamic compression and scrub; CALDRITH1's gzip file as written; a cut
// SYNPRORM file; an empty input; for the two-file roads, pairs of the
// samples: two SYNPRORM PMSFs, the region and static MSFs, MSF and base SOF
// (generation and invariance), a SOF with an MSF in the place of the
// region-mask file, and a SOF of a strict-preservation device with its
// region-mask file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_crc_repair.h"
#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "genshared/genshared.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_strict_preservation_export.h"
#include "prefstore/prefstore.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace pr_files_fuzz {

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

// An empty scratch folder for one input.
std::filesystem::path fresh_folder() {
    const std::filesystem::path folder = work_dir() / "run";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    return folder;
}

// brenna's check of a request that turns `pmsf` into a PR raw binary in
// `folder`: false when brenna would refuse it before any work.
bool brenna_checks(const std::filesystem::path& folder, const std::filesystem::path& pmsf) {
    const std::filesystem::path settings = folder / "request.kvt";
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KVT version=\"1\">\n"
                             "<BITSTREAMS><BITSTREAM><ID>B1</ID><PATH>" + pmsf.string() +
                             "</PATH></BITSTREAM></BITSTREAMS>\n"
                             "<OUTPUT_FILES><OUTPUT_FILE><TYPE>RBF_PARTIAL</TYPE><DIRECTORY>" + folder.string() +
                             "</DIRECTORY><NAME>out</NAME><BITSTREAM_ID>B1</BITSTREAM_ID></OUTPUT_FILE>"
                             "</OUTPUT_FILES>\n</KVT>\n";
    write_file(settings, std::vector<uint8_t>(text.begin(), text.end()));
    DOR_EZOZEZ_XML_KVT_KVT* parsed = nullptr;
    if (!KVT_UTIL::parse(&parsed, settings.string())) std::abort();  // the request itself is well formed
    std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT> tree(parsed);
    bool may_save = false, generate = false, flag = false;
    std::string message;
    return KVT_UTIL::check(tree.get(), may_save, generate, message, flag, false) && generate;
}

void read_and_process(uint8_t control, const std::vector<uint8_t>& file) {
    const std::filesystem::path folder = fresh_folder();
    const std::filesystem::path input = folder / "region.pmsf";
    write_file(input, file);
    if (!brenna_checks(folder, input)) return;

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

// The roads that take two files.
void two_files(uint8_t control, unsigned road, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    const std::filesystem::path folder = fresh_folder();
    const bool msf = (control & 2u) != 0;
    const std::string ext = msf ? ".msf" : ".pmsf";
    const FIO_EXTENSION_TYPE type = msf ? FIO_EXT_MSF : FIO_EXT_PMSF;
    const auto path = [&folder](const std::string& name) { return FIO_PATH((folder / name).string()); };
    switch (road) {
    case 1:
    case 2: {
        write_file(folder / ("in1" + ext), first);
        write_file(folder / ("in2" + ext), second);
        if (road == 1) {
            PGMIO_PR_INTERFACE::merge_pr_files(path("in1" + ext), path("in2" + ext), path("out" + ext), type);
        } else {
            const FIO_PATH inputs[] = {path("in1" + ext), path("in2" + ext), path("in1" + ext)};
            PGMIO_PR_INTERFACE::merge_pr_files(inputs, path("out" + ext), type, 3);
        }
        break;
    }
    case 3:
        write_file(folder / "region.msf", first);
        write_file(folder / "base.sof", second);
        PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(path("region.msf"), path("base.sof"), path("region.pmsf"));
        break;
    case 4:
        write_file(folder / "region.msf", first);
        write_file(folder / "base.sof", second);
        write_file(folder / "pr.sof", second);
        PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(path("region.msf"), path("base.sof"), path("pr.sof"));
        break;
    default: {
        write_file(folder / "design.sof", first);
        write_file(folder / "region.psm", second);
        PGMIO_FILE_OPTIONS options;
        PGMIO_CCF setup(path("out.rbf"), "NONE", &options, 1, 1, false, 0.0, 0.0, false, false);
        PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(&setup, path("design.sof"), path("region.psm"));
        break;
    }
    }
}

void run(const uint8_t* data, size_t size) {
    const uint8_t control = size > 0 ? data[0] : 0;
    const unsigned road = (control >> 4) & 7u;
    const uint8_t* rest = size > 0 ? data + 1 : data;
    const size_t rest_size = size > 0 ? size - 1 : 0;
    if (road == 0 || road > 5) {
        std::vector<uint8_t> file(rest, rest + rest_size);
        if (control & 1u) fuzz_support::repair_crc(file);
        read_and_process(control, file);
        return;
    }
    uint32_t n = 0;
    for (size_t i = 0; i < 4 && i < rest_size; ++i) n |= uint32_t{rest[i]} << (8 * i);
    const size_t body = rest_size > 4 ? rest_size - 4 : 0;
    const uint8_t* files = rest + (rest_size - body);
    const size_t first_size = n < body ? n : body;
    std::vector<uint8_t> first(files, files + first_size);
    std::vector<uint8_t> second(files + first_size, files + body);
    if (control & 1u) {
        fuzz_support::repair_crc(first);
        fuzz_support::repair_crc(second);
    }
    two_files(control, road, first, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MSG_RECORDER quiet;  // messages are expected; keep them off the output
    // es_enable.rbf and developer dumps would go to the current folder.
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(work_dir());
    fuzz_support::without_internal_errors([&] { run(data, size); });
    quiet.clear();
    std::filesystem::current_path(old_cwd);
    return 0;
}

}  // namespace pr_files_fuzz
