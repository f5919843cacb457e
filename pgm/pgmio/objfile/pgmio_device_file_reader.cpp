// The device-file reader: finds an input file (also beside the chain
// description or conversion setup file that names it), reads it by its
// extension through the tagged-container reader, the image assembler, the
// JAM byte-code reader or the raw binary read below, and binds its device.
//
// Called by brenna, the chain-element factory and its child and helper
// loaders, PGMIO_ASSEMBLER_SCRIBE::read_pof and pgmio_export_sld_data.
//
// Limits: a raw binary file may hold up to k_max_raw_bytes bytes; an EKP
// file is inflated into at most 100 times its size and refused when that
// bound exceeds k_max_ekp_inflated bytes. Sizes and bit counts are 64-bit.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "basekit/side_folder.h"
#include "deflater/deflater.h"
#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbc_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_meab.h"
#include "pgmio_device_names.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"


// Turns a path into a loaded image and a bound device. The public read_file settles where the file
// lies, reduces its name to an extension key, and sends it to one of three readers: object files,
// byte code or raw binary. Those helpers share no state; they pass results through the caller's
// pointers, and read_file holds the image back until a reader reports success. The remaining entry
// points are thin wrappers that fix most arguments and, in two cases, process the image
// afterwards. An image handed out belongs to the caller.
#define READER_REQUIRE(condition, text)                                                     \
    do {                                                                                    \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_pof", __LINE__); \
    } while (0)

namespace {

constexpr uint64_t k_max_raw_bytes = uint64_t{1} << 34;       // 16 GiB
// The limit applies to the worst-case output, not to the real inflated size. With a ratio of 100
// the largest accepted input is 268435456 / 100 = 2684354 bytes, which reserves 268435400 bytes of
// output.
constexpr uint64_t k_max_ekp_inflated = uint64_t{256} << 20;  // 256 MiB
constexpr uint64_t k_ekp_ratio = 100;

constexpr FIO_EXTENSION_TYPE k_ext_raw_bin = FIO_EXT_BIN;
constexpr FIO_EXTENSION_TYPE k_ext_raw_other = FIO_EXT_RAW;
constexpr FIO_EXTENSION_TYPE k_ext_ekp = FIO_EXT_EKP;

std::string ext_text(FIO_EXTENSION_TYPE type) { return FIO_EXTENSION_TYPE_INFO::get_extension_string(type); }

std::string lower(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(stl_tolower(c));
    return out;
}

// Overwrites a buffer that held key-programming data before it is freed.
void wipe(void* p, size_t n) {
    // explicit_bzero is used because a plain memset just before a free may be dropped by the
    // optimizer as a dead store.
    if (p && n) explicit_bzero(p, n);
}

// Heap buffer that is cleared over its full size when it goes out of scope. The destructor body
// runs before the unique_ptr member frees the memory, so the wipe still has valid bytes to work
// on. Allocation does not throw: test bytes for null before use; the wipe skips a null buffer.
struct WIPED_BUFFER {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    explicit WIPED_BUFFER(size_t n) : bytes(new (std::nothrow) uint8_t[n ? n : 1]), size(n) {}
    ~WIPED_BUFFER() { wipe(bytes.get(), size); }
};

// A side file of the read, in the request's private side folder, removed
// on every road out of the read (the folder with it when the read's scope
// is the request's own).
struct TEMP_FILE {
    // An empty path means that no side file exists yet, so the destructor has nothing to remove.
    // Whatever creates the file must store its name in path at once, or an early return leaves the
    // file behind.
    GEN_SIDE_FOLDER side;
    std::string path;
    ~TEMP_FILE() {
        if (!path.empty()) side.remove(path);
    }
};

// The group selects the reader and also decides about compression: only OBJECT files may carry a
// trailing ".gz". NONE is refused with a message.
enum class GROUP { OBJECT, BYTE_CODE, RAW, NONE };

struct KEY {
    std::string text;
    bool compressed = false;  // the path ends in ".gz"
};

// Gives the lower-case extension with its dot, looking through one ".gz". For "top.SOF.gz" the
// first key is ".gz", so compressed is set and the key is taken again from "top.SOF", giving
// ".sof". A name without extension gives just ".".
KEY extension_key(const FIO_PATH& path) {
    KEY key{"." + lower(path.extension())};
    if (key.text == ".gz") {
        key.compressed = true;
        key.text = "." + lower(FIO_PATH(path.base()).extension());
    }
    return key;
}

// Expects a key as extension_key builds it, dotted and in lower case, since the comparisons are
// exact. A new extension must be added here and also handled in the reader of its group, which
// tests the key again to choose its branch.
GROUP group_of(const std::string& key) {
    for (FIO_EXTENSION_TYPE t : {FIO_EXT_SOF, FIO_EXT_POF, FIO_EXT_MSF, FIO_EXT_PMSF, FIO_EXT_JIC, FIO_EXT_PSM})
        if (key == ext_text(t)) return GROUP::OBJECT;
    if (key == ".wbf" || key == ".wbftxt") return GROUP::OBJECT;
    for (FIO_EXTENSION_TYPE t : {FIO_EXT_JAM, FIO_EXT_JBC, k_ext_ekp})
        if (key == ext_text(t)) return GROUP::BYTE_CODE;
    for (FIO_EXTENSION_TYPE t : {FIO_EXT_RBF, k_ext_raw_bin, k_ext_raw_other})
        if (key == ext_text(t)) return GROUP::RAW;
    return GROUP::NONE;
}

void post_unsupported(const std::string& name) { pgmio_post(pgmio_msg_e_unsupported_device(name)); }

// ---------------------------------------------------------------- group A

bool read_object_file(const FIO_PATH& path, const std::string& key, int64_t* mtime, PGMIO_BITFIELD** image,
                      const ZOD_AVOICE** device, std::string& name, PGMIO_SENSITIVITY_MAP** sensitivity, bool quiet,
                      PGMIO_PR_MASK** pr_mask, PGMIO_REGION_MASK** region_mask, const std::string& companion) {
    // Order matters here: the device is identified first, because the support checks, the choice
    // between assembler and container reader, and the file record all depend on it. The device is
    // stored in the caller's pointer before the later checks, so it can be set even when the read
    // fails.
    const std::string full = path.fullpath();
    const bool write_back = key == ".wbf" || key == ".wbftxt";
    const ZOD_AVOICE* found = nullptr;
    // Write-back files take their device name from the assembler; other object files get name and
    // device from the precheck. The ba-flow test is needed in this branch because write-back files
    // are later sent to the assembler without another look at the device.
    if (write_back) {
        name = BITASM_MGR::read_asic_writeback_device(full);
        found = name.empty() ? nullptr : ZOD_AVOICE_INDEX::lookup_device(name);
        if (found == nullptr || !found->get_info()->support_ba_flow) {
            post_unsupported(name);
            return false;
        }
    } else if (!PGMIO_POFIO_UTIL_EXPORT::precheck_pof(path, &found, name, quiet, false)) {
        return false;
    }
    *device = found;
    if (pgmio_is_unsupported_pcf_name(found->get_pcf())) {
        post_unsupported(found->get_name());
        return false;
    }
    FIO_STAT status;
    if (!FIO_FILE_SYSTEM::status(path, &status)) {
        if (!quiet) pgmio_post_file_io_error(full);
        return false;
    }
    *mtime = status.modify_time;
    if (!found->get_pcf_info()->is_pcf_file_info_exists(found->get_pcf())) {
        post_unsupported(found->get_name());
        return false;
    }

    const bool ba_flow = found->get_info()->support_ba_flow;
    const bool is_sof = key == ext_text(FIO_EXT_SOF);
    const bool is_pmsf = key == ext_text(FIO_EXT_PMSF);
    // Being a ba-flow device is not enough: its ".pof" or ".jic" files, for example, still go
    // through the container reader below. On the assembler road the sensitivity and region-mask
    // pointers are not passed on, so they keep what the caller put there.
    if (write_back || (ba_flow && (is_sof || is_pmsf)))
        return PGMIO_POFIO::read_ba_flow_file(path, image, companion, is_pmsf ? pr_mask : nullptr);

    // Starts from the plain ".pof" case, which asks for no side data. Each branch passes on only
    // the output its kind is read for, and the others stay null even when the caller supplied a
    // pointer.
    std::string kind = "pof";
    PGMIO_SENSITIVITY_MAP** want_sensitivity = nullptr;
    PGMIO_PR_MASK** want_mask = nullptr;
    PGMIO_REGION_MASK** want_region = nullptr;
    if (is_sof) {
        kind = "sof";
        want_sensitivity = sensitivity;
    } else if (key == ext_text(FIO_EXT_MSF)) {
        kind = "msf";
        want_mask = pr_mask;
    } else if (is_pmsf) {
        kind = "pmsf";
        want_mask = pr_mask;
    } else if (key == ext_text(FIO_EXT_JIC)) {
        kind = "jic";
    } else if (key == ext_text(FIO_EXT_PSM)) {
        kind = "psm";
        want_region = region_mask;
    }
    // A file of a kind whose record the device's records lack (a programmer
    // object file naming an internal-flash device of one record) is no
    // file of that device.
    const size_t record = pgmio_is_secondary_pcf_extension(found->get_user_family_type(), kind) ? 1 : 0;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = found->get_pcf_info()->get_pcf_file_info(found->get_pcf());
    // The record number is an index, so it must be below the record count. A secondary kind uses
    // index 1; with a single record, 1 >= 1 holds and the file is refused.
    if (records == nullptr || record >= records->size()) {
        post_unsupported(found->get_name());
        return false;
    }
    PGMIO_POFIO pofio(found, kind);
    return pofio.read_file(path, image, want_sensitivity, want_mask, want_region);
}

// ---------------------------------------------------------------- group B

// Inflates an EKP file into a new byte-code side file, written through the
// descriptor of its exclusive creation.
bool inflate_ekp(const FIO_PATH& path, int64_t* mtime, bool quiet, TEMP_FILE& temp) {
    const std::string full = path.fullpath();
    FIO_STAT status;
    if (!FIO_FILE_SYSTEM::status(path, &status)) {
        if (!quiet) pgmio_post_file_io_error(full);
        return false;
    }
    *mtime = status.modify_time;
    const uint64_t n = status.size64;
    // Dividing the limit, rather than multiplying n, keeps the test free of overflow for a huge
    // file size. It also guarantees that n * k_ekp_ratio below stays within the limit.
    if (n == 0 || n > k_max_ekp_inflated / k_ekp_ratio) {
        if (quiet) return false;
        // An empty file is reported as corrupt, an oversized one as an I/O error.
        if (n == 0)
            pgmio_post(pgmio_msg_e_crc_error(full));
        else
            pgmio_post_file_io_error(full);
        return false;
    }
    WIPED_BUFFER input(static_cast<size_t>(n));
    WIPED_BUFFER output(static_cast<size_t>(n * k_ekp_ratio));
    // Both allocations are checked together, since neither throws; the output may be a hundred
    // times the input and is the likelier one to fail.
    if (!input.bytes || !output.bytes) {
        if (!quiet) pgmio_post_file_io_error(full);
        return false;
    }
    std::ifstream in(full, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(input.bytes.get()), static_cast<std::streamsize>(n))) {
        if (!quiet) pgmio_post_file_io_error(full);
        return false;
    }
    in.close();
    // Goes in as the capacity of the output and comes back as the number of bytes inflated. Only
    // that many are written to the side file, not the whole buffer.
    size_t produced = output.size;
    if (zlib_uncompress(output.bytes.get(), &produced, input.bytes.get(), input.size) != 0) {
        if (!quiet) pgmio_post(pgmio_msg_e_crc_error(full));
        return false;
    }
    // A temporary folder that cannot take the file is named, not the input.
    const int fd = temp.side.create("JBC", "jbc", temp.path);
    if (fd < 0) {
        if (!quiet) pgmio_post_file_io_error(temp.side.where());
        return false;
    }
    // If the write fails, temp.path is already set, so the caller's guard still removes the
    // partial file.
    if (!gen_write_all_and_close(fd, output.bytes.get(), produced)) {
        if (!quiet) pgmio_post_file_io_error(temp.path);
        return false;
    }
    return true;
}

bool read_byte_code_file(const FIO_PATH& path, const std::string& key, int64_t* mtime, PGMIO_BITFIELD** image,
                         const ZOD_AVOICE** device, std::string& name, bool quiet) {
    const std::string full = path.fullpath();
    // Declared ahead of the descriptor and the parser so that it is destroyed after them: the side
    // file is closed before it is removed.
    TEMP_FILE temp;
    // Names the file that is really parsed: the input itself for ".jbc", the side file for ".jam"
    // and ".ekp". Messages about bad content keep using full, so the user sees the file that was
    // asked for.
    std::string byte_code = full;
    if (key == ext_text(FIO_EXT_JAM)) {
        // Checked here first, so a quiet read of a missing file stays silent.
        FIO_STAT status;
        if (!FIO_FILE_SYSTEM::status(path, &status)) {
            if (!quiet) pgmio_post_file_io_error(full);
            return false;
        }
        // The compiler's temporary file is removed by the guard on every
        // road, also when the conversion refused the byte code.
        if (!PGMIO_JAM::convert_jam_to_jbc(path, &temp.path, mtime)) return false;
        byte_code = temp.path;
    } else if (key == ext_text(k_ext_ekp)) {
        if (!inflate_ekp(path, mtime, quiet, temp)) return false;
        byte_code = temp.path;
    }

    PGMIO_JBI_DATA jbi;
    long long byte_code_time = 0;
    PGMIO_BITFIELD* loaded = nullptr;
    const bool is_jbc = key == ext_text(FIO_EXT_JBC);
    // A side file is read through its folder's descriptor: the folder's path
    // leads through the temporary folder, where another user may have
    // redirected it.
    const BK_FD side_file(temp.path.empty() ? -1 : temp.side.open_file(temp.path, O_RDONLY));
    if (!temp.path.empty() && side_file.get() < 0) {
        pgmio_post_file_io_error(temp.path);
        return false;
    }
    bool ok = jbi.load_jam_file(byte_code, &byte_code_time, &loaded, side_file.get());
    // Takes ownership before any result is examined, so an image returned together with a failure
    // is freed on each early return below.
    std::unique_ptr<PGMIO_BITFIELD> owned(loaded);
    // For ".jam" and ".ekp" the time was already set from the source file. Taking the loader's
    // time there would report the age of the fresh side file instead.
    if (is_jbc) *mtime = byte_code_time;
    // Looked at before ok, so that a refusal with a known cause gets its own message; the plain
    // failure test after the switch returns without one.
    switch (jbi.get_check_outcome()) {
        case PGMIO_JBI_CHECK_OUTCOME::CRC_REFUSED:
            pgmio_post(pgmio_msg_e_crc_error(full));
            return false;
        case PGMIO_JBI_CHECK_OUTCOME::UNREADABLE:
        case PGMIO_JBI_CHECK_OUTCOME::BAD_KEY_DATA:
            pgmio_post(pgmio_msg_e_invalid_file(full, "JBC"));
            return false;
        default:
            break;
    }
    if (!ok || !owned) return false;
    // Supplies the device name that the lookup below needs, so it has to come after a successful
    // load.
    if (!jbi.precheck_jam_file(&name)) {
        if (!quiet) pgmio_post(pgmio_msg_e_invalid_file(full, "JBC"));
        return false;
    }
    const ZOD_AVOICE* found = ZOD_AVOICE_INDEX::lookup_device(name);
    if (found == nullptr) {
        post_unsupported(name);
        return false;
    }
    *device = found;
    *image = owned.release();
    return true;
}

// ---------------------------------------------------------------- group C

bool read_raw_file(const FIO_PATH& path, int64_t* mtime, PGMIO_BITFIELD** image, const ZOD_AVOICE** device,
                   std::string& name, bool quiet, bool reverse_bits) {
    const std::string full = path.fullpath();
    FIO_STAT status;
    if (!FIO_FILE_SYSTEM::status(path, &status)) {
        if (!quiet) pgmio_post_file_io_error(full);
        return false;
    }
    *mtime = status.modify_time;
    std::ifstream in(full, std::ios::binary);
    const uint64_t n = status.size64;
    // The size is tested before the image is allocated, so an oversized file costs no memory. A
    // file of zero bytes passes and yields an image of zero bits.
    if (!in.is_open() || n > k_max_raw_bytes) {
        pgmio_post_file_io_error(full);
        return false;
    }
    // The constructor takes a bit count. At the upper limit, 2^34 bytes become 2^37 bits, which is
    // why n must stay 64-bit.
    auto made = std::unique_ptr<PGMIO_BITFIELD>(
        new (std::nothrow) PGMIO_BITFIELD("Programmer", n * 8, false, 0, false, 0, false, 0, false));
    READER_REQUIRE(made != nullptr, "rbf_bitfield");
    uint8_t* bytes = made->get_base_address();
    if (n) {
        // One read straight into the image's main area.
        if (bytes == nullptr || !in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(n))) {
            pgmio_post_file_io_error(full);
            return false;
        }
        // Source and destination are the same buffer, so the helper must work in place.
        if (reverse_bits) pgmio_reverse_bits_copy(bytes, bytes, n);
    }
    // The raw bytes are not searched for a device; each such file is bound to the shared entry
    // "bitstream". The first read registers it when the index lacks it, then looks it up again to
    // get the pointer.
    const ZOD_AVOICE* found = ZOD_AVOICE_INDEX::lookup_device("bitstream");
    if (found == nullptr) {
        ZOD_AVOICE_INDEX::add_user_device("bitstream", new PGM_JTAG_INFO(2, true, 0, 0, 0));
        found = ZOD_AVOICE_INDEX::lookup_device("bitstream");
    }
    READER_REQUIRE(found != nullptr, "rbf_device");
    name = "bitstream";
    *image = made.release();
    *device = found;
    return true;
}

}  // namespace

// On failure *image is null, while *mtime and *device may already have been written, and
// device_name is untouched. On success all three required outputs are set, because each reader
// stores its device before returning true.
bool PGMIO_DEVICE_FILE_READER::read_file(const FIO_PATH& requested, int64_t* mtime, PGMIO_BITFIELD** image,
                                         const ZOD_AVOICE** device, const FIO_PATH& referring,
                                         std::string* device_name, bool /*unused*/,
                                         PGMIO_SENSITIVITY_MAP** sensitivity, bool quiet, PGMIO_PR_MASK** pr_mask,
                                         bool partial, PGMIO_REGION_MASK** region_mask, FIO_PATH* found_path,
                                         bool reverse_bits, std::string companion) {
    READER_REQUIRE(mtime != nullptr, "mtime");
    READER_REQUIRE(image != nullptr, "bitfield");
    READER_REQUIRE(device != nullptr, "device");
    *mtime = 0;
    *image = nullptr;

    // 1. Locate the file.
    FIO_PATH path = requested;
    // Taken once from the requested name. The fallback locations below change only the folder and
    // keep the file name, so the key stays valid for whichever path is finally read.
    const KEY key = extension_key(path);
    // Collects the folders searched, for the missing-file message. A file absent from both places
    // reads like "a.sof (in <folder> & <referring folder>)".
    std::string log = path.filename() + " (";
    const std::string requested_full = path.fullpath();
    pgmio_trace(2, "%s", requested_full.c_str());
    bool located = FIO_FILE_SYSTEM::exists(path);
    if (located) {
        pgmio_trace(2, "passed");
    } else {
        pgmio_trace(2, "failed");
        log += "in " + path.full_directory();
        // With this setting on, only the requested path counts, so a result cannot depend on files
        // that happen to lie elsewhere.
        if (!cfg_is_on("pgmio_regtest", false)) {
            FIO_PATH beside = referring;
            beside.filename(path.filename());
            pgmio_trace(2, "%s", beside.fullpath().c_str());
            if (FIO_FILE_SYSTEM::exists(beside)) {
                pgmio_trace(2, "passed");
                // Only a chain description gets the new path reported back and a warning posted;
                // for another referring file the switch of folder shows in the trace alone. The
                // comparison is exact, so "CDF" does not match.
                if (referring.extension() == "cdf") {
                    if (found_path) *found_path = beside;
                    pgmio_post(pgmio_msg_w_use_new_path(path.filename(), path.full_directory(), beside.filename(),
                                                  beside.full_directory()));
                }
                path = beside;
                located = true;
            } else {
                log += " & " + beside.full_directory();
                pgmio_trace(2, "failed");
                // Last attempt: the bare file name, which resolves against the current working
                // directory. This place is not added to the log text.
                FIO_PATH bare(requested.filename());
                if (FIO_FILE_SYSTEM::exists(bare)) {
                    pgmio_trace(2, "%s", bare.filename().c_str());
                    path = bare;
                    located = true;
                }
            }
        }
    }
    log += ")";
    // A quiet read skips this block and goes on with the unlocated path, so the regular-file test
    // that follows must also stay ahead of any attempt to open the file.
    if (!located && !quiet) {
        if (partial) {
            pgmio_post(pgmio_msg_e_partial_missing_file(requested_full));
        } else {
            const std::string kind =
                referring.extension() == "cdf" ? "Chain Description File" : "Conversion Setup File";
            pgmio_post(pgmio_msg_e_missing_file(log, kind, referring.fullpath()));
        }
        return false;
    }
    // Only a regular file is read: a FIFO, socket, folder or device would
    // block the reader or hand it endless bytes.
    if (!FIO_FILE_SYSTEM::is_regular_file(path)) {
        if (!quiet) pgmio_post_file_io_error(path.fullpath());
        return false;
    }

    // 2. Dispatch on the extension key.
    const GROUP group = group_of(key.text);
    // Readers fill these locals, not the caller's image and name, so a failed read leaves nothing
    // half-finished in those two outputs.
    std::string name;
    PGMIO_BITFIELD* read = nullptr;
    bool ok = false;
    if (group == GROUP::NONE || (key.compressed && group != GROUP::OBJECT)) {
        // Compressed byte-code and raw binary files cannot be read as such.
        pgmio_post(pgmio_msg_e_unsupported_file_extension(path.fullpath()));
        return false;
    }
    if (group == GROUP::OBJECT)
        ok = read_object_file(path, key.text, mtime, &read, device, name, sensitivity, quiet, pr_mask, region_mask,
                              companion);
    else if (group == GROUP::BYTE_CODE)
        ok = read_byte_code_file(path, key.text, mtime, &read, device, name, quiet);
    else
        ok = read_raw_file(path, mtime, &read, device, name, quiet, reverse_bits);

    // A reader that stored an image before failing does not hand it out.
    if (!ok) {
        delete read;
        return false;
    }
    *image = read;
    if (device_name) *device_name = name;
    return true;
}

// The extension still picks the reader, so this call does not itself insist on a raw file.
// reverse_bits has an effect only on the raw road. With an empty referring path there is no
// description folder to search.
bool PGMIO_DEVICE_FILE_READER::read_rbf_file(const FIO_PATH& path, bool reverse_bits, PGMIO_BITFIELD** image) {
    READER_REQUIRE(image != nullptr, "bitfield");
    int64_t mtime = 0;
    const ZOD_AVOICE* device = nullptr;
    return read_file(path, &mtime, image, &device, FIO_PATH(), nullptr, false, nullptr, false, nullptr, false,
                     nullptr, nullptr, reverse_bits, std::string());
}

bool PGMIO_ASSEMBLER_SCRIBE::read_pof(const FIO_PATH& path, PGMIO_BITFIELD** image,
                                      PGMIO_SENSITIVITY_MAP** sensitivity, PGMIO_PR_MASK** pr_mask,
                                      PGMIO_REGION_MASK** region_mask, std::string& device_name) {
    int64_t mtime = 0;
    const ZOD_AVOICE* device = nullptr;
    if (!PGMIO_DEVICE_FILE_READER::read_file(path, &mtime, image, &device, FIO_PATH(), &device_name, false,
                                             sensitivity, false, pr_mask, false, region_mask, nullptr, false,
                                             std::string()))
        return false;
    // Done only through this entry point; callers of read_file get the image without this step. It
    // needs the device, which a successful read has always set.
    pgmio_swap_meab_ram_bits(device, *image);
    return true;
}

extern "C" bool pgmio_export_sld_data(const FIO_PATH& path, uint32_t* size, std::string* data) {
    READER_REQUIRE(size != nullptr, "sld_data_size != NULL");
    READER_REQUIRE(data != nullptr, "sld_data_ptr != NULL");
    // Tests the last extension only, so "top.sof.gz" is turned away here although read_file would
    // accept it. The refusal posts no message and leaves both outputs unchanged.
    if ("." + lower(path.extension()) != ext_text(FIO_EXT_SOF)) return false;
    int64_t mtime = 0;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    // The file is passed as its own referring path, so the search beside it leads back to the same
    // folder.
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(path, &mtime, &image, &device, path, &name, false, nullptr,
                                                        false, nullptr, false, nullptr, nullptr, false,
                                                        std::string());
    if (ok) {
        *size = image->get_sld_tag_size();
        // The size reported is the full tag size, while the text stops at the first zero byte.
        // With 10 bytes and a zero at index 4, *size is 10 and data holds 4 characters. With no
        // tag data, *size is 0 and data keeps its earlier content.
        if (*size) {
            const char* bytes = image->get_sld_tag_ptr();
            data->assign(bytes, strnlen(bytes, *size));
        }
    }
    // The text was copied into data above, so the image can go. After a failed read the pointer is
    // null and the delete does nothing.
    delete image;
    return ok;
}

#undef READER_REQUIRE
