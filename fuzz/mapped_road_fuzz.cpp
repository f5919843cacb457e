// Fuzz target of the road from an SRAM object file to a raw binary file,
// through the library's public steps: the device-file reader reads the file
// (the container reader maps a first image packet of 1 MiB or more from the
// file instead of reading it), a conversion setup takes the image as its
// chain element, the conversion engine builds the frames (the serial frame
// builder reads a mapped image in bands from the page cache,
// mem_zeroed_view) and the page writer writes the file and commits it (the
// commit check reads the mapped bytes from the file again).
//
// The first input byte is a control byte; the rest is the file. Bit 0 writes
// the correct CRC into the file's last two bytes first (fuzz_crc_repair.h),
// so mutations get past the reader's CRC check. Bits 1-2 say what another
// program does to the file once it has been read and before it is
// converted: nothing (0), cut it to half its length (1) or to a quarter
// (2), or rewrite its second half in place with other bytes (3). Bit 3 has
// the harness read every byte of the image itself after the conversion, as
// any reader of an image may: a page past the end of a file cut short
// under its mapping faults, and vellum's fault handler (installed here, so
// libFuzzer's own bus-error handler does not stand in its place) gives
// zeros there.
//
// Whatever the bytes, the road must write its file or refuse without a
// crash, a leak or an internal error, and leave no file when it refuses. A
// file changed after it was read is either refused or converted exactly as
// its bytes before the change convert (checked by converting a copy of
// them): never from other bytes than those the reader checked.
//
// Seeds: the corpus folder holds the main-road sample (small, read rather
// than mapped) behind a few control bytes; the build adds a SYNROADM .sof
// whose 2 MiB image is mapped (fuzz/CMakeLists.txt), unchanged and cut
// short with the image read after.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_crc_repair.h"
#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_hooks_export.h"

namespace mapped_road_fuzz {

namespace {

namespace fs = std::filesystem;

enum class CHANGE { NONE, CUT_TO_HALF, CUT_TO_QUARTER, REWRITTEN };

const fs::path& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_mapped_road_fuzz_");
    return dir.path();
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What another program does to the file: through its own descriptor, as a
// writer elsewhere would.
void change_file(const fs::path& path, const std::vector<uint8_t>& bytes, CHANGE change) {
    if (change == CHANGE::NONE) return;
    if (change == CHANGE::REWRITTEN) {
        std::vector<uint8_t> half(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.end());
        for (uint8_t& b : half) b = static_cast<uint8_t>(~b);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::pwrite(fd, half.data(), half.size(), static_cast<off_t>(bytes.size() / 2)) !=
                          static_cast<ssize_t>(half.size()))
            std::abort();
        ::close(fd);
        return;
    }
    const size_t keep = bytes.size() / (change == CHANGE::CUT_TO_HALF ? 2 : 4);
    if (::truncate(path.c_str(), static_cast<off_t>(keep)) != 0) std::abort();
}

// Every byte of the image, read where it lies.
uint8_t fold_image(const PGMIO_BITFIELD& image) {
    const volatile unsigned char* p = image.get_base_address();
    uint8_t folded = 0;
    if (p == nullptr) return folded;
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) folded = static_cast<uint8_t>(folded ^ p[i]);
    return folded;
}

// Reads `input` with the device-file reader, lets `between` change it,
// converts the image into `output` (the frames are built from the image as
// read), and (with `read_image`) reads the image after. True when the raw
// binary file was written.
template <class F>
bool convert(const fs::path& input, const fs::path& output, F&& between, bool read_image) {
    int64_t mtime = 0;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    if (!PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(input.string()), &mtime, &image, &device, FIO_PATH(""), &name,
                                             false, nullptr, true, nullptr, false, nullptr, nullptr, false, ""))
        return false;
    between();
    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    PGMIO_CCF setup(FIO_PATH(output.string()), std::string(), &options, 1, 1, false, 10.0, 1.0, false, true);
    auto* element = new PGM_CHAIN_ELEMENT(device);
    element->set_path(FIO_PATH(input.string()));
    element->set_bitfield(image);
    element->init_bv_list(0);  // the frames go there
    // Refused for an image with a core list: the setup deletes the element.
    if (!setup.add_chain_element(element, 0, 0, 0)) return false;
    const bool converted = PGMIO_F2P::convert_sram_files(setup);
    if (read_image) (void)fold_image(*image);
    return converted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // vellum's handler of a read past a cut file's end, in place of the
        // bus-error handler libFuzzer installs after the library is loaded.
        pgmio_install_termination_hooks();
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const auto change = static_cast<CHANGE>((control >> 1) & 3);
    std::vector<uint8_t> file(data + 1, data + size);
    if (control & 1u) fuzz_support::repair_crc(file);

    const fs::path input = work_dir() / "in.sof";
    const fs::path output = work_dir() / "out.rbf";
    std::error_code ec;
    fs::remove(output, ec);
    write_file(input, file);
    MSG_RECORDER quiet;
    fuzz_support::without_internal_errors([&] {
        const bool written = convert(input, output, [&] { change_file(input, file, change); }, (control & 8u) != 0);
        // Finished or nothing.
        if (written != fs::exists(output)) std::abort();
        if (!written || change == CHANGE::NONE) return;
        // Converted after a change: the bytes converted are those read.
        const std::vector<uint8_t> converted = read_file(output);
        const fs::path before = work_dir() / "before.sof";
        const fs::path reference = work_dir() / "before.rbf";
        write_file(before, file);
        fs::remove(reference, ec);
        if (!convert(before, reference, [] {}, false) || read_file(reference) != converted) std::abort();
    });
    // What this input's road left to be told (an input found changed when
    // its image went) is told now, not at the next input's commit.
    FIO_TEMP_OUTPUT::run_commit_check();
    fs::remove(output, ec);
    return 0;
}

}  // namespace mapped_road_fuzz
