// The adapter source reader and the adapter comparison (devicedb_adapters.h).
#include "devicedb_adapters.h"

#include <fstream>
#include <set>
#include <sstream>

#include "devicedb_json.h"

namespace vellum_devicedb {

namespace {

PGMIO_CHANNEL_PIN_LIST read_pins(const SOURCE_READER& r, const json& v, const std::string& place) {
    return object_list<PGMIO_CHANNEL_PIN_PAIR>(r, v, place, [&](OBJECT& o) {
        PGMIO_CHANNEL_PIN_PAIR pair;
        o.text("pin", pair.m_pin);
        o.s("channel", pair.m_channel);
        if (pair.m_pin.empty()) r.fail(o.at("pin"), "a pin name is required");
        for (char c : pair.m_pin)
            if (c >= 'a' && c <= 'z') r.fail(o.at("pin"), "pin names are upper case");
        return pair;
    });
}

PGMIO_PIN_BIT_MASK_LIST* read_masks(const SOURCE_READER& r, const json& v, const std::string& place) {
    const auto masks = object_list<PGMIO_PIN_BIT_MASK>(r, v, place, [&](OBJECT& o) {
        PGMIO_PIN_BIT_MASK mask;
        o.u("channel", mask.m_chn);
        o.u("mask", mask.m_bit_mask);
        return mask;
    });
    auto* list = new PGMIO_PIN_BIT_MASK_LIST;
    for (const PGMIO_PIN_BIT_MASK& m : masks) list->push_back(new PGMIO_PIN_BIT_MASK(m));
    return list;
}

std::unique_ptr<PGMIO_ADAPTER_MAPPING> read_adapter(const SOURCE_READER& r, OBJECT& o, int* id) {
    auto mapping = std::make_unique<PGMIO_ADAPTER_MAPPING>();
    const json* id_value = o.take("id");
    if (!id_value) r.fail(o.place(), "\"id\" is required");
    *id = r.signed_as<int32_t>(*id_value, o.at("id"));
    int32_t package = 0;
    o.s("package", package);
    mapping->m_package = DEV_PKG_ENUM(package);
    if (const json* v = o.take("dies")) {
        for (int32_t die : r.signed_array<int32_t>(*v, o.at("dies"))) mapping->m_die_list.push_back(DEV_DEVICE_ENUM(die));
    }
    o.s("n_pins", mapping->m_n_pins);
    o.u("n_chgrps", mapping->m_n_chgrps);
    if (const json* v = o.take("exclusive_channels"))
        mapping->m_exc_chn_list = r.signed_array<int32_t>(*v, o.at("exclusive_channels"));
    if (const json* v = o.take("channel_pins")) mapping->m_channel_pin_pair_list = read_pins(r, *v, o.at("channel_pins"));
    if (const json* v = o.take("compatible")) {
        mapping->m_compatible_list = object_list<PGMIO_DIE_PKG_PAIR>(r, *v, o.at("compatible"), [&](OBJECT& c) {
            int32_t die = 0;
            PGMIO_DIE_PKG_PAIR pair;
            c.s("die", die);
            c.s("n_pins", pair.m_n_pins);
            pair.m_die = DEV_DEVICE_ENUM(die);
            return pair;
        });
    }
    if (const json* v = o.take("per_die")) {
        r.array_value(*v, o.at("per_die"));
        std::set<int32_t> dies;
        for (size_t i = 0; i < v->size(); ++i) {
            OBJECT d(r, (*v)[i], item(o.at("per_die"), i));
            const json* die_value = d.take("die");
            if (!die_value) r.fail(d.place(), "\"die\" is required");
            const int32_t die = r.signed_as<int32_t>(*die_value, d.at("die"));
            if (!dies.insert(die).second) r.fail(d.at("die"), "die " + std::to_string(die) + " is given twice");
            const auto key = static_cast<DEV_DEVICE_ENUM>(die);
            if (const json* p = d.take("channel_pins"))
                mapping->m_dev_channel_map[key] = new PGMIO_CHANNEL_PIN_LIST(read_pins(r, *p, d.at("channel_pins")));
            const std::pair<const char*, PGMIO_PIN_BIT_MASK_MAP*> groups[] = {{"sdin", &mapping->m_sdin_map},
                                                                             {"rdin", &mapping->m_rdin_map},
                                                                             {"sco", &mapping->m_sco_map},
                                                                             {"rdo_sdo", &mapping->m_rdo_sdo_map}};
            for (const auto& [name, map] : groups)
                if (const json* m = d.take(name)) (*map)[key] = read_masks(r, *m, d.at(name));
            d.finish();
        }
    }
    return mapping;
}

bool same_pins(const PGMIO_CHANNEL_PIN_LIST& a, const PGMIO_CHANNEL_PIN_LIST& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].m_pin != b[i].m_pin || a[i].m_channel != b[i].m_channel) return false;
    return true;
}

bool same_masks(const PGMIO_PIN_BIT_MASK_MAP& a, const PGMIO_PIN_BIT_MASK_MAP& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !ia->second || !ib->second || ia->second->size() != ib->second->size())
            return false;
        for (size_t i = 0; i < ia->second->size(); ++i) {
            const PGMIO_PIN_BIT_MASK* x = (*ia->second)[i];
            const PGMIO_PIN_BIT_MASK* y = (*ib->second)[i];
            if (!x || !y || x->m_chn != y->m_chn || x->m_bit_mask != y->m_bit_mask) return false;
        }
    }
    return true;
}

bool same_mapping(const PGMIO_ADAPTER_MAPPING& a, const PGMIO_ADAPTER_MAPPING& b) {
    if (a.m_n_chgrps != b.m_n_chgrps || a.m_package != b.m_package || a.m_die_list != b.m_die_list ||
        a.m_exc_chn_list != b.m_exc_chn_list || a.m_n_pins != b.m_n_pins ||
        !same_pins(a.m_channel_pin_pair_list, b.m_channel_pin_pair_list) ||
        a.m_compatible_list.size() != b.m_compatible_list.size())
        return false;
    for (size_t i = 0; i < a.m_compatible_list.size(); ++i)
        if (a.m_compatible_list[i].m_die != b.m_compatible_list[i].m_die ||
            a.m_compatible_list[i].m_n_pins != b.m_compatible_list[i].m_n_pins)
            return false;
    if (a.m_dev_channel_map.size() != b.m_dev_channel_map.size()) return false;
    for (auto ia = a.m_dev_channel_map.begin(), ib = b.m_dev_channel_map.begin(); ia != a.m_dev_channel_map.end();
         ++ia, ++ib)
        if (ia->first != ib->first || !ia->second || !ib->second || !same_pins(*ia->second, *ib->second)) return false;
    return same_masks(a.m_sdin_map, b.m_sdin_map) && same_masks(a.m_rdin_map, b.m_rdin_map) &&
           same_masks(a.m_sco_map, b.m_sco_map) && same_masks(a.m_rdo_sdo_map, b.m_rdo_sdo_map);
}

}  // namespace

std::unique_ptr<PGMIO_ADAPTER_ENTRY> read_adapter_text(const std::string& text, const std::string& label) {
    const SOURCE_READER r(label);
    const json j = parse_strict(text, r);
    OBJECT top(r, j, "");
    auto entry = std::make_unique<PGMIO_ADAPTER_ENTRY>();
    const json* list = top.take("adapters");
    if (!list) r.fail("", "\"adapters\" is required");
    r.array_value(*list, "adapters");
    for (size_t i = 0; i < list->size(); ++i) {
        OBJECT o(r, (*list)[i], item("adapters", i));
        int id = 0;
        std::unique_ptr<PGMIO_ADAPTER_MAPPING> mapping = read_adapter(r, o, &id);
        o.finish();
        if (!entry->insert_adapter_info(id, mapping.get())) r.fail(o.at("id"), "adapter " + std::to_string(id) + " is given twice");
        mapping.release();
    }
    top.finish();
    return entry;
}

std::unique_ptr<PGMIO_ADAPTER_ENTRY> read_adapter_source(const std::string& path) {
    return read_adapter_text(read_source_text(path), path);
}

bool same_adapters(const PGMIO_ADAPTER_ENTRY& a, const PGMIO_ADAPTER_ENTRY& b) {
    if (a.m_adapter_map.size() != b.m_adapter_map.size()) return false;
    for (auto ia = a.m_adapter_map.begin(), ib = b.m_adapter_map.begin(); ia != a.m_adapter_map.end(); ++ia, ++ib)
        if (ia->first != ib->first || !ia->second || !ib->second || !same_mapping(*ia->second, *ib->second))
            return false;
    return true;
}

}  // namespace vellum_devicedb
