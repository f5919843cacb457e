// algolib: reading the algorithm table (see algolib_table.h).
#include "algolib/algolib_table.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "algolib/algolib.h"
#include "basekit/basekit.h"

using json = nlohmann::json;

namespace {

struct TABLE_STATE {
    std::mutex lock;
    std::shared_ptr<const ALGOLIB_TABLE> installed;
    std::shared_ptr<const ALGOLIB_TABLE> file_table;
    std::string file_path;
};

TABLE_STATE& table_state() {
    static TABLE_STATE s;
    return s;
}

uint32_t read_u32(const json& j) {
    if (j.is_number_unsigned()) return j.get<uint32_t>();
    if (j.is_string()) return static_cast<uint32_t>(std::stoul(j.get<std::string>(), nullptr, 0));
    throw std::invalid_argument("number");
}

std::vector<std::string> read_strings(const json& j) {
    std::vector<std::string> out;
    if (j.is_array())
        for (const json& s : j) out.push_back(s.get<std::string>());
    return out;
}

ALGOLIB_PROC read_proc(const json& j) {
    ALGOLIB_PROC p;
    if (j.contains("params"))
        for (const json& q : j["params"]) {
            ALGOLIB_PARAM param;
            param.name = q.at("name").get<std::string>();
            param.type = read_u32(q.at("type"));
            param.size = q.contains("size") ? read_u32(q["size"]) : 0;
            param.exclude = q.value("exclude", false);
            p.params.push_back(param);
        }
    if (j.contains("calls")) p.calls = read_strings(j["calls"]);
    if (j.contains("apis")) p.apis = read_strings(j["apis"]);
    return p;
}

// "IR <instruction>", "DR <what>" or "WAIT <cycles>".
ALGOLIB_STEP read_step(const json& j) {
    std::istringstream words(j.get<std::string>());
    std::string kind, what;
    words >> kind >> what;
    std::string extra;
    if (what.empty() || (words >> extra)) throw std::invalid_argument("step");
    ALGOLIB_STEP step;
    if (kind == "IR") {
        step.kind = ALGOLIB_STEP::IR;
        step.name = what;
    } else if (kind == "DR") {
        static const char* const k_data[] = {"CONFIG_DATA", "FLASH_DATA", "FLASH_VERIFY", "FLASH_BLANK",
                                             "STATUS",      "KEY_DATA",   "FUSE_DATA",    "FUSE_VERIFY",
                                             "KEY_STATUS",  "FLASH_STATUS"};
        bool known = false;
        for (const char* d : k_data) known = known || what == d;
        if (!known) throw std::invalid_argument("step");
        step.kind = ALGOLIB_STEP::DR;
        step.name = what;
    } else if (kind == "WAIT") {
        step.kind = ALGOLIB_STEP::WAIT;
        step.number = static_cast<uint32_t>(std::stoul(what, nullptr, 0));
    } else {
        throw std::invalid_argument("step");
    }
    return step;
}

}  // namespace

std::shared_ptr<const ALGOLIB_TABLE> algolib_parse_table(const std::string& text) {
    const json top = json::parse(text, nullptr, false);
    if (top.is_discarded() || !top.is_object()) return nullptr;
    auto t = std::make_shared<ALGOLIB_TABLE>();
    try {
        if (top.contains("families"))
            for (const json& f : top["families"]) {
                const std::string name = f.at("name").get<std::string>();
                if (f.contains("number")) t->family_names[f["number"].get<int32_t>()] = name;
                if (f.contains("n_dr_bits")) t->n_dr_bits[name] = read_u32(f["n_dr_bits"]);
                ALGOLIB_FAMILY& family = t->families[name];
                if (f.contains("instructions"))
                    for (auto i = f["instructions"].begin(); i != f["instructions"].end(); ++i)
                        family.instructions[i.key()] = read_u32(i.value());
                for (const auto& [field, step] : {std::pair<const char*, const char*>{"status", "STATUS"},
                                                  {"key_status", "KEY_STATUS"},
                                                  {"flash_status", "FLASH_STATUS"}})
                    if (f.contains(field))
                        family.statuses[step] = {read_u32(f[field].at("expect")), read_u32(f[field].at("mask"))};
            }
        if (top.contains("sequences"))
            for (auto it = top["sequences"].begin(); it != top["sequences"].end(); ++it)
                for (auto op = it.value().begin(); op != it.value().end(); ++op) {
                    std::vector<ALGOLIB_STEP>& steps = t->sequences[it.key()][op.key()];
                    for (const json& s : op.value()) steps.push_back(read_step(s));
                }
        if (top.contains("keys"))
            for (const json& k : top["keys"]) {
                ALGOLIB_KEY key;
                key.family = k.at("family").get<std::string>();
                key.type = read_u32(k.at("type"));
                key.bit = read_u32(k.at("bit"));
                key.operation = k.at("operation").get<std::string>();
                key.object = k.at("object").get<std::string>();
                key.action = k.value("action", std::string());
                key.flags = k.contains("flags") ? read_u32(k["flags"]) : 0;
                t->keys.push_back(key);
            }
        if (top.contains("procedures"))
            for (auto it = top["procedures"].begin(); it != top["procedures"].end(); ++it)
                t->procs[it.key()] = read_proc(it.value());
        if (top.contains("objects"))
            for (auto it = top["objects"].begin(); it != top["objects"].end(); ++it) {
                ALGOLIB_OBJECT o;
                o.main = read_proc(it.value());
                o.sequence = it.value().value("sequence", std::string());
                if (it.value().contains("actions"))
                    for (auto a = it.value()["actions"].begin(); a != it.value()["actions"].end(); ++a)
                        o.actions[a.key()] = a.value().get<std::string>();
                if (it.value().contains("optional"))
                    for (auto a = it.value()["optional"].begin(); a != it.value()["optional"].end(); ++a)
                        o.optional[a.key()] = read_strings(a.value());
                t->objects[it.key()] = o;
            }
        if (top.contains("apis"))
            for (auto it = top["apis"].begin(); it != top["apis"].end(); ++it) {
                ALGOLIB_API api;
                api.jstr = it.value().at("jstr").get<std::string>();
                api.record_jstr = it.value().value("record_jstr", api.jstr);
                t->apis[it.key()] = api;
            }
    } catch (const std::exception&) {
        return nullptr;
    }
    return t;
}

std::shared_ptr<const ALGOLIB_TABLE> algolib_table() {
    TABLE_STATE& s = table_state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.installed) return s.installed;
    const std::string path = gen_get_device_db_fullpath() + "/algolib/algorithms.json";
    if (!s.file_table || path != s.file_path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::shared_ptr<const ALGOLIB_TABLE> t = in ? algolib_parse_table(text.str()) : nullptr;
        s.file_table = t ? t : std::make_shared<const ALGOLIB_TABLE>();
        s.file_path = path;
    }
    return s.file_table;
}

std::string algolib_table_family_name(const ALGOLIB_TABLE& table, int32_t family) {
    const auto name = table.family_names.find(family);
    return name == table.family_names.end() ? std::string() : name->second;
}

uint32_t algolib_table_n_dr_bits(int32_t family) {
    const std::shared_ptr<const ALGOLIB_TABLE> t = algolib_table();
    const auto name = t->family_names.find(family);
    if (name == t->family_names.end()) return 32;
    const auto bits = t->n_dr_bits.find(name->second);
    return bits == t->n_dr_bits.end() ? 32 : bits->second;
}

bool algolib_install_table(const std::string& text) {
    TABLE_STATE& s = table_state();
    if (text.empty()) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.installed.reset();
        s.file_table.reset();
        return true;
    }
    std::shared_ptr<const ALGOLIB_TABLE> t = algolib_parse_table(text);
    if (!t) return false;
    std::lock_guard<std::mutex> guard(s.lock);
    s.installed = t;
    return true;
}

const ALGOLIB_KEY* algolib_find_key(const ALGOLIB_TABLE& table, const std::string& key) {
    for (const ALGOLIB_KEY& k : table.keys)
        if (k.family + ":" + PGMALGO_STRING::get_engine_type_name(static_cast<PGMALGO_ENGINE_TYPE>(k.type)) + ":" +
                k.operation ==
            key)
            return &k;
    return nullptr;
}
