// tclbind: the file describer (see tclbind.h).
#include "tclbind/tclbind.h"

#include <cinttypes>
#include <memory>

#include "heapkit/heapkit.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_xml_enum_export.h"

namespace {

void add_line(std::string& text, const char* label, const std::string& value) {
    std::string line;
    MEM_DETAIL::stl_raw_sprintf(line, "%20s: %s\n", label, value.c_str());
    text += line;
}

const char* kind_text(FIO_EXTENSION_TYPE type) {
    if (type == FIO_EXT_SOF) return "SRAM Object File";
    if (type == FIO_EXT_POF) return "Programmer Object File";
    if (type == FIO_EXT_PMSF) return "Partial Masked SRAM Object File";
    if (type == FIO_EXT_JIC) return "JTAG Indirect Configuration File";
    if (type == FIO_EXT_RBF) return "Raw Binary File";
    if (type == FIO_EXT_RPD) return "Raw Programming Data File";
    return "";
}

std::string number_text(const char* format, uint64_t value) {
    std::string text;
    MEM_DETAIL::stl_raw_sprintf(text, format, value);
    return text;
}

// Object files: one read through the device-file reader.
bool describe_object_file(const FIO_PATH& path, FIO_EXTENSION_TYPE type, std::string& text) {
    int64_t mtime = 0;
    PGMIO_BITFIELD* raw = nullptr;
    const ZOD_AVOICE* device = nullptr;
    std::string device_name;
    const bool read =
        PGMIO_DEVICE_FILE_READER::read_file(path, &mtime, &raw, &device, FIO_PATH(), &device_name, false, nullptr,
                                            false, nullptr, false, nullptr, nullptr, false, std::string());
    std::unique_ptr<PGMIO_BITFIELD> image(raw);
    if (!read || !image) return false;
    std::string out;
    add_line(out, "File", path.fullpath());
    add_line(out, "File type", kind_text(type));
    add_line(out, "Target device", device ? device->get_name() : device_name);
    add_line(out, "Creator", image->get_read_file_creator());
    add_line(out, "Image bits", number_text("%" PRIu64, image->get_qword_bit_size()));
    add_line(out, "Stored CRC", number_text("0x%04" PRIX64, image->get_crc_value()));
    text += out;
    return true;
}

bool file_size(const FIO_PATH& path, uint64_t& size) {
    FIO_STAT info;
    if (!FIO_FILE_SYSTEM::status(path, &info)) return false;
    size = info.size64;
    return true;
}

// Raw binary files: the raw-binary precheck names the device. A file that
// names a device the precheck refuses is refused (the precheck posted why);
// one that names none is left to the caller.
bool describe_raw_binary(const FIO_PATH& path, std::string& text, bool& refused) {
    const ZOD_AVOICE* device = nullptr;
    std::string device_name;
    if (!PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(path, &device, device_name, true)) {
        refused = !device_name.empty();
        return false;
    }
    uint64_t size = 0;
    if (!file_size(path, size)) {
        pgmio_post_file_io_error(path.fullpath());
        refused = true;
        return false;
    }
    std::string out;
    add_line(out, "File", path.fullpath());
    add_line(out, "File type", kind_text(FIO_EXT_RBF));
    add_line(out, "Target device", device ? device->get_name() : device_name);
    add_line(out, "File size", number_text("%" PRIu64 " bytes", size));
    text += out;
    return true;
}

// Raw programming data: only the size is known without a setup.
bool describe_raw_data(const FIO_PATH& path, std::string& text) {
    uint64_t size = 0;
    if (!file_size(path, size)) {
        pgmio_post_file_io_error(path.fullpath());
        return false;
    }
    std::string out;
    add_line(out, "File", path.fullpath());
    add_line(out, "File type", kind_text(FIO_EXT_RPD));
    add_line(out, "File size", number_text("%" PRIu64 " bytes", size));
    text += out;
    return true;
}

}  // namespace

bool pgmtcl_supports_extension_type(FIO_EXTENSION_TYPE type) { return *kind_text(type) != '\0'; }

bool PGMTCL_FILE_PARSER::describe(std::string& text) {
    m_refused = false;
    if (!pgmtcl_supports_extension_type(m_type)) return false;
    // Only a regular file is read: a FIFO would hold the reader until a
    // writer comes, and a folder, device or socket is no programming file.
    if (!FIO_FILE_SYSTEM::is_regular_file(m_path)) {
        pgmio_post_file_io_error(m_path.fullpath());
        m_refused = true;
        return false;
    }
    if (m_type == FIO_EXT_RBF) return describe_raw_binary(m_path, text, m_refused);
    m_refused = true;  // the readers below post why they fail
    const bool described =
        m_type == FIO_EXT_RPD ? describe_raw_data(m_path, text) : describe_object_file(m_path, m_type, text);
    m_refused = !described;
    return described;
}

PGMTCL_MGR* PGMTCL_MGR::get_manager() {
    static PGMTCL_MGR manager;
    return &manager;
}

PGMTCL_FILE_PARSER* PGMTCL_MGR::get_file_parser(const FIO_PATH& path, void*) {
    const FIO_EXTENSION_TYPE type = fio_get_extension_type(path.extension());
    if (!pgmtcl_supports_extension_type(type)) return nullptr;
    m_parser = std::make_unique<PGMTCL_FILE_PARSER>(path, type);
    return m_parser.get();
}
