// The one decision on output file names built from page or block names
// (h/pgmio_output_name.h). Callers: the engine's remote-update core file and
// the flash writers' raw dump names.
#include "pgmio_output_name.h"

bool pgmio_output_name_part_is_plain(std::string_view part) {
    return part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool pgmio_output_name_is_plain(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && pgmio_output_name_part_is_plain(name);
}

bool pgmio_output_name_in_folder(const std::string& folder, std::string_view name, std::string* path) {
    if (!pgmio_output_name_is_plain(name)) return false;
    std::string joined = folder;
    joined.append(name);
    *path = std::move(joined);
    return true;
}
