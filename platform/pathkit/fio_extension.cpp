// pathkit: the one extension-type table (see fio_extension.h), and the
// path member that replaces an extension by its type.
#include "pathkit/fio_extension.h"

#include <strings.h>

namespace {

// Translates between extension types and their texts by scanning one table from the top, the first
// matching row winning in either direction. The class methods work on texts with the dot; the free
// functions add or strip it around them, and the path member puts a type's text on a path.
struct EXTENSION_ROW {
    FIO_EXTENSION_TYPE type;
    const char* text;
};

// Row order matters where a text repeats: FIO_EXT_MIF must stay ahead of FIO_EXT_UFM_MIF, or
// ".mif" would resolve to the latter. Each text needs its leading dot, since
// fio_get_extension_string drops the first character unseen.
constexpr EXTENSION_ROW k_extensions[] = {
    {FIO_EXT_SOF, ".sof"},   {FIO_EXT_POF, ".pof"}, {FIO_EXT_JAM, ".jam"}, {FIO_EXT_JBC, ".jbc"},
    {FIO_EXT_ISC, ".isc"},   {FIO_EXT_HEXOUT, ".hexout"},
    {FIO_EXT_RBF, ".rbf"},   {FIO_EXT_MSF, ".msf"}, {FIO_EXT_PMSF, ".pmsf"}, {FIO_EXT_PSM, ".psm"},
    {FIO_EXT_JIC, ".jic"},   {FIO_EXT_HIOF, ".hiof"}, {FIO_EXT_BIN, ".bin"}, {FIO_EXT_RAW, ".raw"},
    {FIO_EXT_EKP, ".ekp"},   {FIO_EXT_HKY, ".hky"}, {FIO_EXT_SVF, ".svf"}, {FIO_EXT_HLK, ".hlk"},
    {FIO_EXT_PEM, ".pem"},
    {FIO_EXT_HEK, ".hek"},   {FIO_EXT_FUSE, ".fuse"}, {FIO_EXT_PTTF, ".pttf"}, {FIO_EXT_FIF, ".fif"},
    {FIO_EXT_PPB, ".ppb"},   {FIO_EXT_TTF, ".ttf"}, {FIO_EXT_FLHEX, ".flhex"}, {FIO_EXT_DAT, ".dat"},
    {FIO_EXT_MIF, ".mif"},   {FIO_EXT_HEX, ".hex"}, {FIO_EXT_UFM_MIF, ".mif"},
    {FIO_EXT_MAP, ".map"},   {FIO_EXT_RPD, ".rpd"}, {FIO_EXT_CER, ".cer"}, {FIO_EXT_DER, ".der"},
    {FIO_EXT_CERT_LIST, ".certs"}, {FIO_EXT_KVT, ".kvt"}, {FIO_EXT_CCERT, ".ccert"},
    {FIO_EXT_RBF_LIST, ".rbfs"}, {FIO_EXT_CDF, ".cdf"}, {FIO_EXT_JCF, ".jcf"}, {FIO_EXT_FCF, ".fcf"},
    {FIO_EXT_PUF_HELPER, ".pufhd"}, {FIO_EXT_PUF_WKEY, ".wkey"},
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

FIO_EXTENSION_TYPE fio_get_extension_type(const std::string& extension) {
    if (extension.empty()) return FIO_EXT_NONE;
    // Both "sof" and ".SOF" find FIO_EXT_SOF, but a whole file name such as "a.sof" becomes
    // ".a.sof" and finds nothing.
    return FIO_EXTENSION_TYPE_INFO::get_extension_type(extension[0] == '.' ? extension : "." + extension);
}

std::string fio_get_extension_string(FIO_EXTENSION_TYPE type) {
    std::string text = FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
    // The empty test is needed because substr(1) throws on an empty string.
    return text.empty() ? text : text.substr(1);
}

std::string fio_get_default_extension_string(FIO_EXTENSION_TYPE type) {
    return FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

FIO_PATH& FIO_PATH::extension(FIO_EXTENSION_TYPE type) {
    const std::string text = FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
    // A type without a row leaves the path unchanged instead of stripping its extension.
    return text.empty() ? *this : extension(text);
}
