// hcrypt: where the tool writes its lock file, "<output base>.hlk" (the
// output's path with its extension replaced by "hlk", or "hlk" appended
// when the file name has none; docs/hcrypt.md). Read by the tool itself
// and by the library's callers that must remove what it wrote.
#pragma once

#include <string>

inline std::string hcrypt_lock_file_of(const std::string& output) {
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? output.substr(0, dot) : output) + ".hlk";
}
