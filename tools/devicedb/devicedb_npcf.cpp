// Frame-generator control-file sources: reader, checks and their rows of the
// compiled table (see devicedb_npcf.h).
#include "devicedb_npcf.h"

#include "devicedb_json.h"

namespace vellum_devicedb {

namespace {

constexpr uint32_t N_OB_DATA_TYPES = 454;
constexpr uint32_t N_DYN_DATA_TYPES = 36;
constexpr uint32_t N_BLOCK_TYPES = 107;

uint32_t required_u32(const SOURCE_READER& r, OBJECT& o, const char* key) {
    const json* v = o.take(key);
    if (!v) r.fail(o.place(), std::string("no \"") + key + "\"");
    return r.unsigned_as<uint32_t>(*v, o.at(key));
}

// A required enumeration value, refused at or above the enumeration's size.
uint32_t required_below(const SOURCE_READER& r, OBJECT& o, const char* key, uint32_t limit, const char* what) {
    const uint32_t value = required_u32(r, o, key);
    if (value >= limit)
        r.fail(o.at(key), std::string(what) + " " + std::to_string(value) + " is not below " + std::to_string(limit));
    return value;
}

}  // namespace

NPCF_SRC parse_npcf(const std::string& text, const std::string& name, const std::string& label) {
    const SOURCE_READER r(label);
    if (!is_valid_pcf_name(name)) r.fail("", "\"" + name + "\" is not a valid control-file name");
    const json j = parse_strict(text, r);
    OBJECT top(r, j, "");
    NPCF_SRC src;
    src.name = name;
    src.label = label;
    if (const json* v = top.take("description")) r.text_value(*v, "description");
    src.cb_width = required_u32(r, top, "cb_width");
    const json* blocks = top.take("blocks");
    if (!blocks) r.fail("", "no \"blocks\"");
    src.blocks = object_list<NPCF_BLOCK_SRC>(r, *blocks, "blocks", [&](OBJECT& b) {
        NPCF_BLOCK_SRC block;
        block.type = required_below(r, b, "type", N_BLOCK_TYPES, "block type");
        b.u("length", block.length);
        b.b("add_one_word", block.add_one_word);
        if (const json* dyn = b.take("dyn_data")) {
            block.dyn_data = object_list<NPCF_DYN_SRC>(r, *dyn, b.at("dyn_data"), [&](OBJECT& d) {
                NPCF_DYN_SRC entry;
                entry.kind = required_below(r, d, "kind", N_DYN_DATA_TYPES, "dynamic-data kind");
                d.b("xflip", entry.xflip);
                d.u("total_bits", entry.total_bits);
                if (const json* obs = d.take("ob_datas")) {
                    entry.ob_datas = object_list<NPCF_OB_SRC>(r, *obs, d.at("ob_datas"), [&](OBJECT& e) {
                        NPCF_OB_SRC ob;
                        ob.type = required_below(r, e, "type", N_OB_DATA_TYPES, "option-bit type");
                        e.u("bit_index", ob.bit_index);
                        e.u("bit_offset", ob.bit_offset);
                        ob.n_bits = required_u32(r, e, "n_bits");
                        return ob;
                    });
                }
                // The engine places bit index + offset + j of an entry inside
                // the option area; a layout that points past its own total
                // would be read outside the block.
                for (size_t i = 0; i < entry.ob_datas.size(); ++i) {
                    const NPCF_OB_SRC& ob = entry.ob_datas[i];
                    if (uint64_t(ob.bit_index) + ob.bit_offset + ob.n_bits > entry.total_bits)
                        r.fail(item(d.at("ob_datas"), i), "the entry's bits end beyond total_bits " +
                                                              std::to_string(entry.total_bits));
                }
                // HPS_IO_RELEASE_EN (type 128) is one flag: the early-release
                // check reads it and the HPS peripheral file writes it as
                // exactly one bit, and stop on any other width.
                uint64_t release_bits = 0;
                bool has_release = false;
                for (const NPCF_OB_SRC& ob : entry.ob_datas)
                    if (ob.type == 128) {
                        has_release = true;
                        release_bits += ob.n_bits;
                    }
                if (has_release && release_bits != 1)
                    r.fail(d.at("ob_datas"), "option-bit type 128 is " + std::to_string(release_bits) +
                                                 " bits wide, not 1");
                return entry;
            });
        }
        return block;
    });
    top.finish();
    return src;
}

nlohmann::ordered_json npcf_rows(const std::vector<NPCF_SRC>& sources) {
    using ojson = nlohmann::ordered_json;
    ojson rows = ojson::array();
    for (const NPCF_SRC& s : sources) {
        ojson blocks = ojson::array();
        for (const NPCF_BLOCK_SRC& b : s.blocks) {
            ojson dyn = ojson::array();
            for (const NPCF_DYN_SRC& d : b.dyn_data) {
                ojson obs = ojson::array();
                for (const NPCF_OB_SRC& ob : d.ob_datas)
                    obs.push_back(ojson{{"type", ob.type},
                                        {"bit_index", ob.bit_index},
                                        {"bit_offset", ob.bit_offset},
                                        {"n_bits", ob.n_bits}});
                dyn.push_back(ojson{{"kind", d.kind}, {"xflip", d.xflip}, {"total_bits", d.total_bits}, {"ob_datas", obs}});
            }
            blocks.push_back(
                ojson{{"type", b.type}, {"length", b.length}, {"add_one_word", b.add_one_word}, {"dyn_data", dyn}});
        }
        rows.push_back(ojson{{"name", s.name}, {"cb_width", s.cb_width}, {"blocks", blocks}});
    }
    return rows;
}

}  // namespace vellum_devicedb
