// progshared: the parameter-file manager (syntax in progshared.h). The fuse
// files of the security writers are such files.
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "pathkit/fio_temp_output.h"
#include "progshared/progshared.h"

namespace {

// The result is a view into the caller's characters, so it must not outlive them. Text of blanks
// alone gives an empty view; only spaces and tabs count as blanks, so CR and LF stay for the
// callers to judge.
std::string_view trim_blanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Keeps out names that would not survive a write and a read: a leading "#" would turn the line
// into a comment, and an "=" would end the name early.
bool name_is_valid(std::string_view name) {
    return !name.empty() && name.find_first_of(" \t=\r\n") == std::string_view::npos && name[0] != '#';
}

std::string line_label(size_t number) { return "line " + std::to_string(number); }

}  // namespace

// Parses into local maps and replaces m_values only at the very end, so a failure on any line
// leaves the earlier values untouched. A success replaces them all; nothing is merged.
bool PROGSHARED_PARAM_FILE_MANAGER::read(const std::string& path, std::string& error) {
    error.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "the file cannot be read";
        return false;
    }
    // One byte past the limit tells an oversized file without reading it all.
    std::string text(MAX_FILE_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only the bad bit means a real read error.
    if (in.bad()) {
        error = "the file cannot be read";
        return false;
    }
    // Cuts off the zero bytes that the read did not fill, which would otherwise be parsed as text.
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_FILE_BYTES) {
        error = "the file is larger than " + std::to_string(MAX_FILE_BYTES) + " bytes";
        return false;
    }

    std::map<std::string, std::string> values;
    // Remembers where each name first stood, so that the message about a duplicate can give both
    // lines.
    std::map<std::string, size_t> line_of;
    size_t number = 0;
    size_t at = 0;
    while (at < text.size()) {
        ++number;
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        // Without a final LF, this steps one past the size and ends the loop. With one, "a=1\n"
        // leaves at = 4, equal to the size, so no empty last line is counted.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > MAX_LINE_BYTES) {
            error = line_label(number) + ": longer than " + std::to_string(MAX_LINE_BYTES) + " bytes";
            return false;
        }
        // A carriage return is only a line's ending (before its LF, or at
        // the end of the file): one elsewhere could not be written back as
        // it was read, since the writer ends its lines with LF and a value
        // ending in one would read back without it.
        if (line.find('\r') != std::string_view::npos) {
            error = line_label(number) + ": a carriage return inside the line";
            return false;
        }
        const std::string_view content = trim_blanks(line);
        if (content.empty() || content[0] == '#') continue;
        // The first "=" splits the line, so "key = a=b" gives the value "a=b". A "#" further along
        // is part of the value too.
        const size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            error = line_label(number) + ": no \"=\" between a name and its value";
            return false;
        }
        const std::string_view name = trim_blanks(content.substr(0, equals));
        if (name.empty()) {
            error = line_label(number) + ": the name before \"=\" is empty";
            return false;
        }
        // An empty name, a leading "#", an "=" and a CR are already ruled out at this point, so an
        // inner blank, as in "my key = 1", is what remains to be refused.
        if (!name_is_valid(name)) {
            error = line_label(number) + ": the name \"" + std::string(name) + "\" holds a blank";
            return false;
        }
        const auto [it, fresh] = line_of.emplace(std::string(name), number);
        if (!fresh) {
            error = "lines " + std::to_string(it->second) + " and " + std::to_string(number) + ": the name \"" +
                    std::string(name) + "\" is given twice";
            return false;
        }
        values.emplace(std::string(name), std::string(trim_blanks(content.substr(equals + 1))));
    }
    m_values = std::move(values);
    return true;
}

// The name and value are stored trimmed, as read stores them. A line break in the value is refused
// because write would spread it over two lines. False also means that the name exists and
// overwrite is off.
bool PROGSHARED_PARAM_FILE_MANAGER::set_value(const std::string& name, const std::string& value, bool overwrite) {
    const std::string_view key = trim_blanks(name);
    if (!name_is_valid(key) || value.find_first_of("\r\n") != std::string::npos) return false;
    const std::string text(trim_blanks(value));
    auto it = m_values.find(std::string(key));
    if (it == m_values.end()) {
        m_values.emplace(std::string(key), text);
        return true;
    }
    if (!overwrite) return false;
    it->second = text;
    return true;
}

// Lines come out in the map's order, sorted by name; comments and the layout of a file read
// earlier are not kept. An empty value is written as "name = " and reads back as empty.
bool PROGSHARED_PARAM_FILE_MANAGER::write(const std::string& path, std::string& error) const {
    error.clear();
    std::string text;
    for (const auto& [name, value] : m_values) {
        text += name;
        text += " = ";
        text += value;
        text += '\n';
    }
    if (!FIO_TEMP_OUTPUT::write_whole(path, text.data(), text.size())) {
        error = "the file cannot be written";
        return false;
    }
    return true;
}

// The name is looked up exactly as given, without the trimming of set_value. When it is missing,
// value keeps its old content.
bool PROGSHARED_PARAM_FILE_MANAGER::get_value(const std::string& name, std::string& value) const {
    auto it = m_values.find(name);
    if (it == m_values.end()) return false;
    value = it->second;
    return true;
}
