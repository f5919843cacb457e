// The tables the platform stand-ins load from the device database (the
// flash database, the serial flash loader's flash list): a JSON file whose
// top object holds one list under a key.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

// Reads the list `key` of the JSON file `path` into `list`. A missing file
// is an empty table (`list` stays an empty array); the answer is "" or the
// problem's text, naming the file.
inline std::string basekit_read_json_table(const std::string& path, const char* key, nlohmann::json& list) {
    list = nlohmann::json::array();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json top = nlohmann::json::parse(text.str(), nullptr, false);
    if (top.is_discarded()) return path + ": not valid JSON";
    if (!top.is_object() || !top.contains(key) || !top[key].is_array())
        return path + ": \"" + key + "\" must be a list";
    list = std::move(top[key]);
    return std::string();
}
