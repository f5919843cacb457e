// brenna -l: the table of output file types and the table of options that
// -o accepts, each row wrapped at 80 columns under a 36-column name field;
// and the input extensions of one output type.
#include <cstdio>
#include <map>
#include <set>

#include "kvt_cmd_framework.h"
#include "kvt_cmd_messages.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/kvt/kvt_cmd_list";

namespace {

// Leaves 80 - 36 = 44 columns for description text on each line.
constexpr size_t k_name_width = 36;
constexpr size_t k_line_width = 80;

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_heading(const char* name, const char* description) {
    const std::string dashes(66, '-');
    print_line(dashes);
    std::string heading = name;
    // Pads only: resizing a longer name to this width would cut it.
    if (heading.size() < k_name_width) heading.resize(k_name_width, ' ');
    print_line(heading + description);
    print_line(dashes);
}

// The map sets the print order: rows come out sorted by key, whatever order the database lists
// them in, each followed by an empty line.
void print_rows(const std::map<std::string, std::string>& rows) {
    for (const auto& [key, row] : rows) {
        print_line(row);
        print_line("");
    }
}

}  // namespace

// Returns one table row as a single string that may hold line feeds but does not end in one, since
// print_line adds it. An empty option or description is an internal error, so callers pass only
// entries that have both.
std::string KVT_CMD_FRAMEWORK::format_option_string(std::string option, std::string description) {
    if (option.empty() || description.empty()) KVT_CMD_INTERNAL_ERROR("!option.empty() && !description.empty()");
    std::string row = std::move(option);
    if (row.size() < k_name_width) row.resize(k_name_width, ' ');
    size_t column = k_name_width;
    size_t pos = 0;
    while (pos < description.size()) {
        const size_t stop = description.find(' ', pos);
        const size_t end = stop == std::string::npos ? description.size() : stop;
        // Two spaces in a row give an empty word here; skipping it collapses the run to one space.
        if (end > pos) {
            const size_t length = end - pos;
            // The space after a word is not tested, so a word may end exactly at column 80: at
            // column 36 a 44-character word fits, column becomes 81, and the next word wraps. A
            // word over 44 characters is never split and runs past the limit.
            if (column + length > k_line_width) {
                row += '\n';
                row.append(k_name_width, ' ');
                column = k_name_width;
            }
            row.append(description, pos, length);
            row += ' ';
            column += length + 1;
        }
        // May step one past the end after the last word; the loop condition then stops before find
        // sees it.
        pos = end + 1;
    }
    return row;
}

void KVT_CMD_FRAMEWORK::list_options() {
    print_heading("Output file type", "Description");
    std::map<std::string, std::string> type_rows;
    std::set<FIO_EXTENSION_TYPE> extensions_taken;
    for (const KVT_FILE_TYPE type : KVT_DB::get_all_output_file_type_keys()) {
        if (!(KVT_DB::get_enabled(type) && KVT_DB::is_virtual_type(type, false) && KVT_DB::is_secondary(type, false)))
            continue;
        const FIO_EXTENSION_TYPE extension = KVT_DB::get_fio_ext_enum(type);
        // Types that share an extension get one row, with the tooltip of the first that passes the
        // filter above. A type filtered out must not claim the extension, hence this order.
        if (!extensions_taken.insert(extension).second) continue;
        const std::string text = fio_get_extension_string(extension);
        type_rows.emplace(text, format_option_string(text, KVT_DB::get_tooltip(type)));
    }
    print_rows(type_rows);

    print_heading("Option", "Description");
    std::map<std::string, std::string> option_rows;
    std::set<std::string> names_listed;
    for (int parameter = 0; parameter < KVT_CMD_PARAM_MAX; ++parameter) {
        const std::string name = KVT_DB::get_option_name(parameter);
        if (name.empty() || names_listed.count(name) != 0) continue;
        const auto param = static_cast<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM>(parameter);
        if (!KVT_DB::get_enabled(param) || !KVT_DB_UTIL::param_enabled_by_ini(parameter) ||
            KVT_DB::get_hidden(parameter))
            continue;
        // Recorded only once a parameter passes every filter, so a hidden or disabled one does not
        // suppress a later visible one of the same name.
        names_listed.insert(name);
        option_rows.emplace(name, format_option_string(name, KVT_DB::get_description(parameter)));
    }
    print_rows(option_rows);
    print_line("");
}

// Each extension is followed by a space, the last included; a type without inputs gives an empty
// string.
std::string KVT_CMD_FRAMEWORK::list_input_file_types(KVT_FILE_TYPE type) {
    std::string text;
    for (const FIO_EXTENSION_TYPE input : KVT_DB::get_input_file_type(type))
        text += fio_get_default_extension_string(input) + " ";
    return text;
}
