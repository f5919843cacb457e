// devicedb pins stand-in (see devicedb_pins.h): reader of the boundary-scan
// source, the package/pin/pad objects, and the two part queries that ask it
// (DEV_PART_MANAGER::get_device_of, device_pgm_basic_info_exist).
#include "devicedb/devicedb_pins.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "basekit/basekit.h"
#include "devicedb/devicedb.h"
#include "devicedb/devicedb_tables.h"

namespace {

using json = nlohmann::json;

// The cast matters because toupper is undefined for negative values, which a plain char can hold
// for bytes above 127.
std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Messages read as place and problem, for example "dies[0].die: die 7 appears twice". The parse
// functions below pass place down and extend it at each level.
[[noreturn]] void fail(const std::string& place, const std::string& problem) {
    throw std::runtime_error(place + ": " + problem);
}

// Also proves that the value is an object, which callers rely on before they use contains and
// operator[] on it.
void only_keys(const json& object, const std::string& place, std::initializer_list<const char*> keys) {
    if (!object.is_object()) fail(place, "expected an object");
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }))
            fail(place, "unknown key \"" + it.key() + "\"");
}

// Both limits are inclusive. A number written as 1.0 is a floating-point value in the JSON library
// and is refused.
int64_t integer(const json& v, const std::string& place, int64_t min, int64_t max) {
    if (!v.is_number_integer()) fail(place, "expected an integer");
    // Must run before the cast below: 18446744073709551615 would turn into -1 there and could then
    // pass a range that allows negatives.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        fail(place, "is out of range");
    const int64_t value = v.is_number_unsigned() ? int64_t(v.get<uint64_t>()) : v.get<int64_t>();
    if (value < min || value > max) fail(place, std::to_string(value) + " is out of range");
    return value;
}

bool boolean(const json& v, const std::string& place) {
    if (!v.is_boolean()) fail(place, "expected true or false");
    return v.get<bool>();
}

std::string text(const json& v, const std::string& place) {
    if (!v.is_string()) fail(place, "expected a text");
    return v.get<std::string>();
}

// Returns the same element, not a copy, so the reference is good only while the parsed document
// lives.
const json& array(const json& v, const std::string& place) {
    if (!v.is_array()) fail(place, "expected an array");
    return v;
}

// Datum key: a decimal text 0 to 65535.
int datum_key(const std::string& key, const std::string& place) {
    // Limiting the key to five digits before std::stol means the conversion cannot overflow.
    // Leading zeros are accepted, so "05" and "5" name the same datum.
    if (key.empty() || key.size() > 5 || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fail(place, "datum key \"" + key + "\" is not a number 0 to 65535");
    const long value = std::stol(key);
    // Five digits still reach 99999, so the upper limit needs its own test.
    if (value > 65535) fail(place, "datum key \"" + key + "\" is not a number 0 to 65535");
    return int(value);
}

// Values may lie between the lowest int32_t and the highest uint32_t, so a 32-bit datum can be
// written signed or unsigned; int64_t holds both.
std::map<int, int64_t> int_data(const json& v, const std::string& place) {
    if (!v.is_object()) fail(place, "expected an object");
    std::map<int, int64_t> out;
    for (auto it = v.begin(); it != v.end(); ++it)
        out[datum_key(it.key(), place)] =
            integer(it.value(), place + "." + it.key(), std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<uint32_t>::max());
    return out;
}

std::map<int, bool> bool_data(const json& v, const std::string& place) {
    if (!v.is_object()) fail(place, "expected an object");
    std::map<int, bool> out;
    for (auto it = v.begin(); it != v.end(); ++it)
        out[datum_key(it.key(), place)] = boolean(it.value(), place + "." + it.key());
    return out;
}

// Throws at the first problem and so never returns a partly filled die. Only "die" is required;
// for the rest the struct's defaults stand.
DEVICEDB_PINS_DIE parse_die(const json& v, const std::string& place) {
    only_keys(v, place, {"die", "basic_info", "pad_info", "pads", "packages"});
    DEVICEDB_PINS_DIE die;
    // The test must precede the lookup, since operator[] on a const JSON object requires the key
    // to exist.
    if (!v.contains("die")) fail(place, "no \"die\"");
    die.die = int32_t(integer(v["die"], place + ".die", 1, std::numeric_limits<int32_t>::max()));
    if (v.contains("basic_info")) die.basic_info = boolean(v["basic_info"], place + ".basic_info");
    if (v.contains("pad_info")) {
        const std::string p = place + ".pad_info";
        only_keys(v["pad_info"], p, {"ints"});
        die.has_pad_info = true;
        if (v["pad_info"].contains("ints")) die.pad_info.m_ints = int_data(v["pad_info"]["ints"], p + ".ints");
    }
    if (v.contains("pads")) {
        const json& pads = array(v["pads"], place + ".pads");
        // A "pads" list is enough to give the die pad information, even without "pad_info" or with
        // no entries. devicedb_make_device creates the object from this flag.
        die.has_pad_info = true;
        for (size_t i = 0; i < pads.size(); ++i) {
            const std::string p = place + ".pads[" + std::to_string(i) + "]";
            only_keys(pads[i], p, {"id", "ints", "bools"});
            if (!pads[i].contains("id")) fail(p, "no \"id\"");
            const int32_t id = int32_t(integer(pads[i]["id"], p + ".id", 0, std::numeric_limits<int32_t>::max()));
            DEV_PAD pad;
            if (pads[i].contains("ints")) pad.m_ints = int_data(pads[i]["ints"], p + ".ints");
            if (pads[i].contains("bools")) pad.m_bools = bool_data(pads[i]["bools"], p + ".bools");
            // emplace leaves an existing entry alone and reports it, so a repeated id is refused
            // and does not replace the first pad.
            if (!die.pad_info.m_pads.emplace(id, std::move(pad)).second)
                fail(p + ".id", "pad " + std::to_string(id) + " appears twice");
        }
    }
    if (v.contains("packages")) {
        const json& packages = array(v["packages"], place + ".packages");
        // Packages are kept in a vector, which does not notice repeats, so the numbers met so far
        // are tracked here. devicedb_make_device relies on at most one match per package.
        std::set<int32_t> seen;
        for (size_t i = 0; i < packages.size(); ++i) {
            const std::string p = place + ".packages[" + std::to_string(i) + "]";
            only_keys(packages[i], p, {"package", "pins"});
            if (!packages[i].contains("package")) fail(p, "no \"package\"");
            DEVICEDB_PINS_PACKAGE package;
            package.package = int32_t(integer(packages[i]["package"], p + ".package", 1, 20));
            if (!seen.insert(package.package).second)
                fail(p + ".package", "package " + std::to_string(package.package) + " appears twice");
            if (packages[i].contains("pins")) {
                const json& pins = array(packages[i]["pins"], p + ".pins");
                for (size_t k = 0; k < pins.size(); ++k) {
                    const std::string q = p + ".pins[" + std::to_string(k) + "]";
                    // An empty object is a valid pin and still takes a place in the list. Position
                    // is the pin number, so leaving the entry out would shift every later pin.
                    only_keys(pins[k], q, {"name", "pads"});
                    DEV_PIN_ROW pin;
                    if (pins[k].contains("name")) {
                        // Keeps a missing name apart from an empty one: get_pin_string_data
                        // returns null for the first and "" for the second.
                        pin.has_name = true;
                        pin.name = text(pins[k]["name"], q + ".name");
                    }
                    if (pins[k].contains("pads")) {
                        const json& ids = array(pins[k]["pads"], q + ".pads");
                        // Pad ids are checked for range only, not against the die's "pads". For an
                        // id that is not listed there, DEV_PAD_INFO::get_pad returns null.
                        for (size_t j = 0; j < ids.size(); ++j)
                            pin.pads.push_back(int32_t(integer(ids[j], q + ".pads[" + std::to_string(j) + "]", 0,
                                                               std::numeric_limits<int32_t>::max())));
                    }
                    package.pins.push_back(std::move(pin));
                }
            }
            die.packages.push_back(std::move(package));
        }
    }
    return die;
}

DEVICEDB_CONTROL_FILE parse_control_file(const json& v, const std::string& place) {
    only_keys(v, place, {"device", "mask", "cells"});
    DEVICEDB_CONTROL_FILE file;
    if (!v.contains("device")) fail(place, "no \"device\"");
    file.device = text(v["device"], place + ".device");
    if (file.device.empty()) fail(place + ".device", "empty device name");
    // The range 0 to 255 guarantees that the cast to unsigned char loses nothing.
    if (v.contains("mask")) file.mask = static_cast<unsigned char>(integer(v["mask"], place + ".mask", 0, 255));
    if (v.contains("cells")) {
        const json& cells = array(v["cells"], place + ".cells");
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string p = place + ".cells[" + std::to_string(i) + "]";
            only_keys(cells[i], p, {"pin", "editable"});
            if (!cells[i].contains("pin")) fail(p, "no \"pin\"");
            DEVICEDB_CONTROL_CELL cell;
            cell.pin = text(cells[i]["pin"], p + ".pin");
            if (cells[i].contains("editable")) cell.editable = boolean(cells[i]["editable"], p + ".editable");
            file.cells.push_back(std::move(cell));
        }
    }
    return file;
}

// A null pins means that nothing has been loaded since the start or the last reload; problem
// belongs to the latest load.
struct STATE {
    std::unique_ptr<DEVICEDB_PINS> pins;
    std::string problem;
};

STATE& state() {
    // Created on the first call, so it is ready even if another file's static initialiser asks for
    // it.
    static STATE s;
    return s;
}

}  // namespace

// A stored 0 and a missing key look the same here; is_valid_int_enum tells them apart.
int64_t DEV_PAD::get_int_data(int key) const {
    const auto it = m_ints.find(key);
    return it == m_ints.end() ? 0 : it->second;
}

bool DEV_PAD::get_bool_data(int key) const {
    const auto it = m_bools.find(key);
    return it != m_bools.end() && it->second;
}

int64_t DEV_PAD_INFO::get_int_data(int key) const {
    const auto it = m_ints.find(key);
    return it == m_ints.end() ? 0 : it->second;
}

// The pointer leads into m_pads and lasts only as long as this object keeps the pad.
const DEV_PAD* DEV_PAD_INFO::get_pad(int32_t pad_id) const {
    const auto it = m_pads.find(pad_id);
    return it == m_pads.end() ? nullptr : &it->second;
}

std::vector<int32_t> DEV_PKG_INFO::get_list_of_pad_ids(uint32_t pin) const {
    // The pin count comes from the caller and the rows from the source, so they can differ. With a
    // count of 4 and 2 rows, pins 2 and 3 have no pads; with a count of 1, the second row is out
    // of reach.
    if (pin >= m_n_pins || pin >= m_pins.size()) return {};
    return m_pins[pin].pads;
}

const char* DEV_PKG_INFO::get_pin_string_data(uint32_t pin, int key) const {
    if (key != 0 || pin >= m_n_pins || pin >= m_pins.size() || !m_pins[pin].has_name) return nullptr;
    // The text belongs to this object, so callers must not free it or use it after the device is
    // gone.
    return m_pins[pin].name.c_str();
}

DEVICEDB_PINS devicedb_parse_pins(const std::string& source) {
    json top;
    try {
        // Syntax errors are caught and rethrown through fail, so they reach the caller in the same
        // form as a wrong key or value.
        top = json::parse(source);
    } catch (const json::exception& e) {
        fail("(top level)", std::string("not valid JSON: ") + e.what());
    }
    // "description" is allowed but not read or kept.
    only_keys(top, "(top level)", {"description", "dies", "control_files", "uncreatable_parts"});
    DEVICEDB_PINS out;
    if (top.contains("dies")) {
        const json& dies = array(top["dies"], "dies");
        for (size_t i = 0; i < dies.size(); ++i) {
            const std::string place = "dies[" + std::to_string(i) + "]";
            DEVICEDB_PINS_DIE die = parse_die(dies[i], place);
            // Copied out first because die is moved in the next statement, while the number is
            // still needed for the message.
            const int32_t value = die.die;
            if (!out.dies.emplace(value, std::move(die)).second)
                fail(place + ".die", "die " + std::to_string(value) + " appears twice");
        }
    }
    if (top.contains("control_files")) {
        const json& files = array(top["control_files"], "control_files");
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string place = "control_files[" + std::to_string(i) + "]";
            DEVICEDB_CONTROL_FILE file = parse_control_file(files[i], place);
            // Upper-casing before the insert makes "dev" and "DEV" the same device, so listing
            // both is refused. Lookups in this map must use an upper-cased name.
            const std::string key = upper(file.device);
            if (!out.control_files.emplace(key, std::move(file)).second)
                fail(place + ".device", "device " + key + " appears twice");
        }
    }
    if (top.contains("uncreatable_parts")) {
        const json& parts = array(top["uncreatable_parts"], "uncreatable_parts");
        for (size_t i = 0; i < parts.size(); ++i)
            out.uncreatable_parts.push_back(upper(text(parts[i], "uncreatable_parts[" + std::to_string(i) + "]")));
    }
    return out;
}

const DEVICEDB_PINS& devicedb_pins() {
    STATE& s = state();
    // Only a null set triggers a read, so an empty set left by a refused file is not read again
    // until a reload. The dereference below needs the loader to leave a set in s.pins in that case
    // too.
    if (!s.pins)
        devicedb_load_json_table(gen_get_device_db_fullpath() + "/platform/boundary_scan.json", s.pins, s.problem,
                                 devicedb_parse_pins);
    return *s.pins;
}

void devicedb_pins_reload() {
    STATE& s = state();
    // References obtained from devicedb_pins() before this call are dangling afterwards; the next
    // call reads the file again.
    s.pins.reset();
    s.problem.clear();
}

std::string devicedb_pins_problem() {
    // Forces the load first. Without it, an empty answer could simply mean that nothing had been
    // read yet.
    devicedb_pins();
    return state().problem;
}

std::unique_ptr<DEV_DEVICE> devicedb_make_device(DEV_DEVICE_ENUM die, DEV_PKG_ENUM package, uint32_t n_pins) {
    const DEVICEDB_PINS& set = devicedb_pins();
    // Made for any die, even one the set does not hold; the source's basic_info flag plays no part
    // here.
    auto basic = std::make_unique<DEV_BASIC_INFO>(die);
    std::unique_ptr<DEV_PKG_INFO> pkg;
    std::unique_ptr<DEV_PAD_INFO> pads;
    const auto it = set.dies.find(die);
    if (it != set.dies.end()) {
        // The pad information is copied, as are the pins below, so a device stays usable after
        // devicedb_pins_reload.
        if (it->second.has_pad_info) pads = std::make_unique<DEV_PAD_INFO>(it->second.pad_info);
        for (const DEVICEDB_PINS_PACKAGE& p : it->second.packages)
            if (p.package == package) pkg = std::make_unique<DEV_PKG_INFO>(package, n_pins, p.pins);
    }
    return std::make_unique<DEV_DEVICE>(std::move(basic), std::move(pkg), std::move(pads));
}

DEV_DEVICE_ENUM DEV_PART_MANAGER::get_device_of(DEV_PART_ENUM part) const {
    devicedb_count_call();
    const DEVICEDB_PART_ROW* row = devicedb_tables().part(part);
    // An unknown part gives die 0. The pins source accepts dies from 1 up, so 0 never matches an
    // entry there.
    return DEV_DEVICE_ENUM(row ? row->die : 0);
}

bool DEV_PART_MANAGER::device_pgm_basic_info_exist(DEV_DEVICE_ENUM die) const {
    devicedb_count_call();
    const DEVICEDB_PINS& set = devicedb_pins();
    const auto it = set.dies.find(die);
    // A die that is not in the set and one whose flag is false or left out both give false.
    return it != set.dies.end() && it->second.basic_info;
}
