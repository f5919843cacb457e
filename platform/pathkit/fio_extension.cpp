// pathkit: the one extension-type table (see fio_extension.h).
#include "pathkit/fio_extension.h"

#include <strings.h>

namespace {

struct EXTENSION_ROW {
    FIO_EXTENSION_TYPE type;
    const char* text;
};

constexpr EXTENSION_ROW k_extensions[] = {
    {FIO_EXT_SOF, ".sof"},   {FIO_EXT_POF, ".pof"}, {FIO_EXT_JAM, ".jam"}, {FIO_EXT_JBC, ".jbc"},
    {FIO_EXT_RBF, ".rbf"},   {FIO_EXT_MSF, ".msf"}, {FIO_EXT_PMSF, ".pmsf"}, {FIO_EXT_PSM, ".psm"},
    {FIO_EXT_JIC, ".jic"},   {FIO_EXT_HIOF, ".hiof"}, {FIO_EXT_BIN, ".bin"}, {FIO_EXT_RAW, ".raw"},
    {FIO_EXT_EKP, ".ekp"},
};

}  // namespace

std::string FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXTENSION_TYPE type) {
    for (const auto& row : k_extensions)
        if (row.type == type) return row.text;
    return {};
}

FIO_EXTENSION_TYPE FIO_EXTENSION_TYPE_INFO::get_extension_type(const std::string& text) {
    for (const auto& row : k_extensions)
        if (strcasecmp(row.text, text.c_str()) == 0) return row.type;
    return FIO_EXT_NONE;
}
