// Frame-generator control-file sources: reader, checks and their rows of the
// compiled table (see devicedb_npcf.h).
#include "devicedb_npcf.h"

#include <algorithm>
#include <set>

#include "devicedb_json.h"
#include "pgmio_name_tables.h"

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

bool framed_kind(uint32_t kind) { return kind == 4 || kind == 5 || kind == 8; }

// The block types whose data the generator cuts into frames, with their kind.
uint32_t framed_kind_of_type(uint32_t type) {
    switch (type) {
    case 34: return 4;  // IOCSR
    case 37: return 5;  // CRAM
    case 38: return 8;  // ERAM
    default: return 0;
    }
}

bool is_dyn_data_name(const std::string& name) {
    return !name.empty() && std::find(PGMIO_NPCF_DYN_DATA_NAMES.begin(), PGMIO_NPCF_DYN_DATA_NAMES.end(), name) !=
                                PGMIO_NPCF_DYN_DATA_NAMES.end();
}

// The "bitgen" section (docs/bitgen.md). Each entry describes one block of
// "blocks": the generator reads frame sizes, kinds and data areas from here
// and everything else (order, length, option-bit layout) from the block.
std::vector<NPCF_BITGEN_BLOCK_SRC> parse_bitgen(const SOURCE_READER& r, const json& section, const NPCF_SRC& src) {
    if (src.cb_width != 8 && src.cb_width != 32)
        r.fail("bitgen", "the generator takes a control-block width of 8 or 32, not " + std::to_string(src.cb_width));
    OBJECT top(r, section, "bitgen");
    const json* list = top.take("blocks");
    if (!list) r.fail("bitgen", "no \"blocks\"");
    std::set<uint32_t> seen;
    std::vector<NPCF_BITGEN_BLOCK_SRC> out =
        object_list<NPCF_BITGEN_BLOCK_SRC>(r, *list, top.at("blocks"), [&](OBJECT& o) {
            NPCF_BITGEN_BLOCK_SRC b;
            b.type = required_below(r, o, "type", N_BLOCK_TYPES, "block type");
            b.kind = required_u32(r, o, "kind");
            o.u("frame_bytes", b.frame_bytes);
            if (const json* areas = o.take("areas")) {
                b.areas = object_list<NPCF_BITGEN_AREA_SRC>(r, *areas, o.at("areas"), [&](OBJECT& a) {
                    NPCF_BITGEN_AREA_SRC area;
                    a.text("name", area.name);
                    area.bits = required_u32(r, a, "bits");
                    if (!is_dyn_data_name(area.name))
                        r.fail(a.place(), "the area name \"" + area.name + "\" is not a dynamic-data kind's name");
                    if (area.bits == 0) r.fail(a.at("bits"), "an area holds at least one bit");
                    return area;
                });
            }
            const std::string place = o.place();
            const auto found = std::count_if(src.blocks.begin(), src.blocks.end(),
                                             [&](const NPCF_BLOCK_SRC& blk) { return blk.type == b.type; });
            if (found != 1)
                r.fail(place, "block type " + std::to_string(b.type) + " must appear once in \"blocks\"");
            if (!seen.insert(b.type).second)
                r.fail(place, "block type " + std::to_string(b.type) + " is described twice");
            // The bridge loads the image areas by block name and the
            // generator takes them by kind: the two must name the same block.
            if (framed_kind(b.kind) || framed_kind_of_type(b.type) != 0) {
                if (framed_kind_of_type(b.type) != b.kind)
                    r.fail(place, "block type " + std::to_string(b.type) + " and kind " + std::to_string(b.kind) +
                                      " do not belong together (IOCSR 34 kind 4, CRAM 37 kind 5, ERAM 38 kind 8)");
                if (b.frame_bytes == 0) r.fail(place, "a block of kind " + std::to_string(b.kind) + " needs frame_bytes");
                if (!b.areas.empty()) r.fail(place, "a block cut into frames has no data areas");
            } else if (b.frame_bytes != 0) {
                r.fail(place, "only blocks of kinds 4, 5 and 8 have frame_bytes");
            }
            std::set<std::string> names;
            uint64_t area_bits = 0;
            for (const NPCF_BITGEN_AREA_SRC& a : b.areas) {
                if (!names.insert(a.name).second) r.fail(place, "the area \"" + a.name + "\" appears twice");
                area_bits += a.bits;
            }
            const NPCF_BLOCK_SRC& blk = *std::find_if(src.blocks.begin(), src.blocks.end(),
                                                      [&](const NPCF_BLOCK_SRC& x) { return x.type == b.type; });
            if (b.type == 33) {
                // The option-bit block's own area is its layout.
                const bool layout = std::any_of(blk.dyn_data.begin(), blk.dyn_data.end(),
                                                [](const NPCF_DYN_SRC& d) { return d.kind == 10; });
                if (!layout || blk.length == 0) r.fail(place, "the option-bit block needs a kind-10 layout and a length");
                if (names.count("OPTION_BITS")) r.fail(place, "the area \"OPTION_BITS\" is the block's layout");
            } else if (!framed_kind(b.kind)) {
                const uint64_t block_bits = (uint64_t(blk.length) + (blk.add_one_word ? 1 : 0)) * src.cb_width;
                if (area_bits > block_bits)
                    r.fail(place, "the areas hold " + std::to_string(area_bits) + " bits, the block " +
                                      std::to_string(block_bits));
            }
            return b;
        });
    top.finish();
    return out;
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
                // HPS_IO_RELEASE_EN (type 128) and AUX_CVP_OPBIT (78) are
                // one flag each: the early-release check reads 128, the HPS
                // peripheral file and the CvP split write 128 and 78 as
                // exactly one bit, and stop on any other width.
                for (const uint32_t flag : {128u, 78u}) {
                    uint64_t flag_bits = 0;
                    bool has_flag = false;
                    for (const NPCF_OB_SRC& ob : entry.ob_datas)
                        if (ob.type == flag) {
                            has_flag = true;
                            flag_bits += ob.n_bits;
                        }
                    if (has_flag && flag_bits != 1)
                        r.fail(d.at("ob_datas"), "option-bit type " + std::to_string(flag) + " is " +
                                                     std::to_string(flag_bits) + " bits wide, not 1");
                }
                return entry;
            });
        }
        return block;
    });
    if (const json* bitgen = top.take("bitgen")) {
        src.has_bitgen = true;
        src.bitgen = parse_bitgen(r, *bitgen, src);
    }
    top.finish();
    return src;
}

namespace {

// The compiled "bitgen" row: each block with its name from the block-name
// table, and the option-bit block with its fields (the layout's option-bit
// types in layout order, each once, named from the option-bit name table),
// so the stand-in needs neither table.
nlohmann::ordered_json bitgen_row(const NPCF_SRC& s) {
    using ojson = nlohmann::ordered_json;
    ojson blocks = ojson::array();
    for (const NPCF_BITGEN_BLOCK_SRC& b : s.bitgen) {
        ojson areas = ojson::array();
        for (const NPCF_BITGEN_AREA_SRC& a : b.areas) areas.push_back(ojson{{"name", a.name}, {"bits", a.bits}});
        ojson row{{"type", b.type},
                  {"name", PGMIO_NPCF_BLOCK_NAMES[b.type]},
                  {"kind", b.kind},
                  {"frame_bytes", b.frame_bytes},
                  {"areas", areas}};
        if (b.type == 33) {
            ojson fields = ojson::array();
            std::set<uint32_t> seen;
            for (const NPCF_BLOCK_SRC& blk : s.blocks) {
                if (blk.type != 33) continue;
                for (const NPCF_DYN_SRC& d : blk.dyn_data) {
                    if (d.kind != 10) continue;
                    for (const NPCF_OB_SRC& ob : d.ob_datas)
                        if (seen.insert(ob.type).second)
                            fields.push_back(ojson{{"name", PGMIO_NPCF_OB_DATA_NAMES[ob.type]}, {"type", ob.type}});
                }
            }
            row["fields"] = fields;
        }
        blocks.push_back(std::move(row));
    }
    return ojson{{"blocks", blocks}};
}

}  // namespace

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
        ojson row{{"name", s.name}, {"cb_width", s.cb_width}, {"blocks", blocks}};
        if (s.has_bitgen) row["bitgen"] = bitgen_row(s);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace vellum_devicedb
