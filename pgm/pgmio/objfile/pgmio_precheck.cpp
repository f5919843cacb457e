// Input prechecks: which device a programming file is for, and whether the
// device database supports it, without reading the whole file.
//
// precheck_pof walks a tagged object file (plain or gzip) up to its
// DEVICE_NAME packet; read_prog_mode asks the image assembler for the
// scheme a design was made for; precheck_rbf asks it for the device of a
// raw binary file. Called by the device-file reader, brenna, the
// chain-element factory and the conversion setup's file reader.
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "imageasm/imageasm.h"
#include "pathkit/pathkit.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_format.h"
#include "pgmio_device_names.h"
#include "pgmio_msg.h"
#include "pgmio_pof_format.h"
#include "pgmio_pof_stream.h"
#include "streamkit/streamkit.h"


namespace {

// Accepted header types with their required version words.
struct HEADER_ROW {
    const char* type;
    uint16_t version;
};
constexpr HEADER_ROW k_headers[] = {{"POF", 1}, {"MSF", 0}, {"PMSF", 0}, {"JIC", 0},
                                    {"PSM", 0}, {"SOF", 0}, {"SOF_1", 0}};

// The kind text the invalid-file message names for a type text.
std::string kind_text(const std::string& type) {
    for (const HEADER_ROW& row : k_headers)
        if (type == row.type && type != "SOF_1") return row.type;
    return "SOF";
}

void post_unsupported(const std::string& name) {
    pgmio_post(pgmio_msg_e_unsupported_device(name));
}

// Reads a DEVICE_NAME payload of `length` bytes (its last byte the NUL):
// the text up to the first NUL of the first length - 1 bytes, in bounded
// pieces so a false length allocates nothing up front. False when the
// stream ends first.
bool read_device_name(PGMIO_CRC_IFILE& file, uint32_t length, std::string& name) {
    name.clear();
    uint32_t left = length - 1;
    bool ended = false;
    char piece[256];
    while (left && file.good()) {
        const uint32_t n = left < sizeof piece ? left : static_cast<uint32_t>(sizeof piece);
        file.read(piece, n);
        if (!file.good()) break;
        for (uint32_t i = 0; i < n && !ended; ++i) {
            if (piece[i] == '\0')
                ended = true;
            else
                name.push_back(piece[i]);
        }
        left -= n;
    }
    return file.good();
}

}  // namespace

bool pgmio_is_unsupported_pcf_name(const std::string& pcf) {
    if (pcf.empty()) return true;
    std::string lower;
    for (char c : pcf) lower.push_back(stl_tolower(c));
    return lower == "none";
}

bool PGMIO_POFIO_UTIL_EXPORT::precheck_pof(const FIO_PATH& path, const ZOD_AVOICE** device, std::string& device_name,
                                           bool quiet, bool converter_flow) {
    if (device) *device = nullptr;
    const std::string full = path.fullpath();
    HTL_ZIFSTREAM stream;
    pgmio_trace(2, "Prechecking POF at %s", full.c_str());
    stream.open(full.c_str(), std::ios_base::in | std::ios_base::binary, nullptr, HTL_SHARE_DEFAULT);
    if (!stream.good()) {
        if (!quiet) {
            pgmio_post_file_io_error(full);
        }
        return false;
    }

    PGMIO_CRC_IFILE file(stream);
    std::string type;
    uint16_t version = 0;
    file.read_string(type, pgmio_pof::TYPE_TEXT_SIZE);
    file >> version;
    bool valid = false;
    for (const HEADER_ROW& row : k_headers)
        if (type == row.type && version == row.version) valid = true;
    valid = valid && file.good();

    bool found = false;
    if (valid) {
        uint32_t count = 0;
        file >> count;
        valid = file.good();
        for (uint32_t i = 0; valid && i < count && !found; ++i) {
            uint16_t tag = 0;
            uint32_t length = 0;
            file >> tag >> length;
            if (!file.good()) {
                valid = false;
                break;
            }
            if (tag == pgmio_pof::tag_id(pgmio_pof::TAG::DEVICE_NAME)) {
                // No room for a name and its NUL: the file is invalid.
                if (length == 0 || !read_device_name(file, length, device_name)) {
                    valid = false;
                    break;
                }
                found = true;
            } else {
                // Skip the payload through a small scratch buffer.
                char scratch[256];
                uint32_t left = length;
                while (left && file.good()) {
                    const uint32_t n = left < sizeof scratch ? left : static_cast<uint32_t>(sizeof scratch);
                    file.read(scratch, n);
                    left -= n;
                }
            }
            if (!file.good()) valid = false;
        }
    }
    stream.close();

    if (!valid || !found) {
        if (!quiet) {
            pgmio_post(pgmio_msg_e_invalid_file(full, kind_text(type)));
        }
        return false;
    }

    const ZOD_AVOICE* found_device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (found_device == nullptr || pgmio_is_unsupported_pcf_name(found_device->get_pcf())) {
        post_unsupported(device_name);
        return false;
    }
    if (converter_flow && !found_device->get_info()->support_dvq) {
        pgmio_post(pgmio_msg_e_msg_dvq_does_not_support_device(device_name));
        return false;
    }
    if (device) *device = found_device;
    return true;
}

namespace {

// The design of an object file as the image assembler reads it for the
// chain element; false, posting nothing, when the assembler refuses it.
bool read_design(const FIO_PATH& path, BITASM_SOF_DEVICE_INFO& info) {
    std::vector<BITASM_DATA> data;
    std::vector<BITASM_DATA> extra_data;
    std::vector<BITASM_MSG> messages;
    void* handle = BITASM_MGR::get_sof_reader_ptr(path.fullpath(), "", &info, false, false, false, data, extra_data,
                                                  messages, nullptr);
    BITASM_MGR::delete_sof_reader_ptr(handle);
    return handle != nullptr && info.failure_detail.empty();
}

}  // namespace

bool PGMIO_POFIO_UTIL_EXPORT::read_prog_mode(const FIO_PATH& path, uint32_t& mode) {
    mode = 0;
    // Its PROG_MODE packet, or the named value of its features packet.
    BITASM_SOF_DEVICE_INFO info;
    if (!read_design(path, info)) return false;
    const auto found = info.values.find("prog_mode");
    if (found != info.values.end()) mode = found->second;
    return true;
}

bool PGMIO_POFIO_UTIL_EXPORT::read_design_splits(const FIO_PATH& path, DESIGN_SPLITS& splits) {
    splits = DESIGN_SPLITS();
    BITASM_SOF_DEVICE_INFO info;
    if (!read_design(path, info)) return false;
    // A value the file does not name is false, as the chain element reads it.
    const auto named = [&info](const char* name) {
        const auto found = info.named_bools.find(name);
        return found != info.named_bools.end() && found->second;
    };
    splits.cvp_capable = named("cvp_capable");
    splits.hps_present = named("hps_present");
    splits.hps_first = info.hps_first;
    return true;
}

bool PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(const FIO_PATH& path, const ZOD_AVOICE** device, std::string& device_name,
                                           bool flag) {
    device_name.clear();
    if (device) *device = nullptr;
    if (!FIO_FILE_SYSTEM::exists(path)) return false;
    BITASM_RBF_INFO info;
    BITASM_MGR::get_rbf_info(path.fullpath(), info, flag);
    device_name = info.device_name;
    if (device_name.empty()) return false;
    const ZOD_AVOICE* found = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (found && found->get_info()->use_sdm) {
        if (device) *device = found;
        return true;
    }
    post_unsupported(device_name);
    return false;
}
