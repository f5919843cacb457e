// pathkit: the extension-type table.
//
// One table maps FIO_EXTENSION_TYPE values to their extension texts (with
// the dot, lower case). Components that dispatch on file kinds add their
// values here; every text is listed once in docs/architecture.md.
//
// Callers: the container reader and writer (kind texts, version word,
// second-record choice), the in-memory container saver, and every output
// writer that names a file kind.
#pragma once

#include <string>

#include "pathkit/pathkit.h"

inline constexpr FIO_EXTENSION_TYPE FIO_EXT_NONE = static_cast<FIO_EXTENSION_TYPE>(0);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_BIN = static_cast<FIO_EXTENSION_TYPE>(64);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_RAW = static_cast<FIO_EXTENSION_TYPE>(66);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_SOF = static_cast<FIO_EXTENSION_TYPE>(85);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_POF = static_cast<FIO_EXTENSION_TYPE>(86);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_JAM = static_cast<FIO_EXTENSION_TYPE>(87);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_JBC = static_cast<FIO_EXTENSION_TYPE>(88);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_RBF = static_cast<FIO_EXTENSION_TYPE>(92);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_MSF = static_cast<FIO_EXTENSION_TYPE>(93);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PMSF = static_cast<FIO_EXTENSION_TYPE>(95);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PSM = static_cast<FIO_EXTENSION_TYPE>(97);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_JIC = static_cast<FIO_EXTENSION_TYPE>(109);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_EKP = static_cast<FIO_EXTENSION_TYPE>(114);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_HIOF = static_cast<FIO_EXTENSION_TYPE>(115);

class FIO_EXTENSION_TYPE_INFO {
public:
    // The extension text of `type` with its dot (".sof"); "" for a value the
    // table does not hold.
    static std::string get_extension_string(FIO_EXTENSION_TYPE type);
    // The value whose text equals `text` (with the dot, compared without
    // regard to case); FIO_EXT_NONE when none does.
    static FIO_EXTENSION_TYPE get_extension_type(const std::string& text);
};
