// Frame-generator control-file sources: reader, checks and their rows of the
// compiled table (see devicedb_npcf.h).
#include "devicedb_npcf.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "devicedb_json.h"
#include "pgmio_name_tables.h"

namespace vellum_devicedb {

namespace {

// These three are sizes, so the accepted values run from 0 to one less.
constexpr uint32_t N_OB_DATA_TYPES = 454;
constexpr uint32_t N_DYN_DATA_TYPES = 36;
// Block and option-bit types later index the name tables in bitgen_blocks_row without another
// check, so this limit and N_OB_DATA_TYPES must not exceed the sizes of those tables.
constexpr uint32_t N_BLOCK_TYPES = 107;

// A missing key is reported at the object's place, a bad value at the key's own place.
uint32_t required_u32(const SOURCE_READER& r, OBJECT& o, const char* key) {
    const json* v = o.take(key);
    if (!v) r.fail(o.place(), std::string("no \"") + key + "\"");
    return r.unsigned_as<uint32_t>(*v, o.at(key));
}

// A required enumeration value, refused at or above the enumeration's size.
uint32_t required_below(const SOURCE_READER& r, OBJECT& o, const char* key, uint32_t limit, const char* what) {
    const uint32_t value = required_u32(r, o, key);
    // The limit itself is refused: block type 106 passes, 107 does not.
    if (value >= limit)
        r.fail(o.at(key), std::string(what) + " " + std::to_string(value) + " is not below " + std::to_string(limit));
    return value;
}

std::string lower(std::string text) {
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The block kinds that are cut into frames. Keep this list in step with framed_kind_of_type, since
// parse_bitgen_blocks compares the two.
bool framed_kind(uint32_t kind) { return kind == 4 || kind == 5 || kind == 8; }

// The block types whose data the generator cuts into frames, with their kind.
uint32_t framed_kind_of_type(uint32_t type) {
    // 0 means that the type is not cut into frames. It cannot be mixed up with a real answer,
    // because no framed kind is 0.
    switch (type) {
    case 34: return 4;  // IOCSR
    case 37: return 5;  // CRAM
    case 38: return 8;  // ERAM
    default: return 0;
    }
}

bool is_dyn_data_name(const std::string& name) {
    // An absent "name" key leaves the text empty, and that is refused whatever the table holds.
    return !name.empty() && std::find(PGMIO_NPCF_DYN_DATA_NAMES.begin(), PGMIO_NPCF_DYN_DATA_NAMES.end(), name) !=
                                PGMIO_NPCF_DYN_DATA_NAMES.end();
}

// The "blocks" list of the "bitgen" section or of one of its per-device
// entries (docs/bitgen.md). Each entry describes one block of "blocks": the
// generator reads frame sizes, kinds and data areas from here and everything
// else (order, length, option-bit layout) from the block.
std::vector<NPCF_BITGEN_BLOCK_SRC> parse_bitgen_blocks(const SOURCE_READER& r, OBJECT& owner, const NPCF_SRC& src) {
    // owner is the "bitgen" section or one device entry. src.blocks and src.cb_width must be
    // filled already, because each entry is checked against the block it describes.
    const json* list = owner.take("blocks");
    if (!list) r.fail(owner.place(), "no \"blocks\"");
    // One set per list, so a device entry may describe the same types as the family's list.
    std::set<uint32_t> seen;
    return object_list<NPCF_BITGEN_BLOCK_SRC>(r, *list, owner.at("blocks"), [&](OBJECT& o) {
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
                    // A missing "bits" key has already been refused, so this catches an explicit
                    // 0.
                    if (area.bits == 0) r.fail(a.at("bits"), "an area holds at least one bit");
                    return area;
                });
            }
            const std::string place = o.place();
            const auto found = std::count_if(src.blocks.begin(), src.blocks.end(),
                                             [&](const NPCF_BLOCK_SRC& blk) { return blk.type == b.type; });
            // Both none and more than one are refused. This also lets the search further down take
            // its match without testing for the end of the list.
            if (found != 1)
                r.fail(place, "block type " + std::to_string(b.type) + " must appear once in \"blocks\"");
            if (!seen.insert(b.type).second)
                r.fail(place, "block type " + std::to_string(b.type) + " is described twice");
            // The bridge loads the image areas by block name and the
            // generator takes them by kind: the two must name the same block.
            if (framed_kind(b.kind) || framed_kind_of_type(b.type) != 0) {
                // Catches a mismatch from either side: type 37 with kind 4 fails because 5 is not
                // 4, and an unframed type with kind 4 fails because 0 is not 4.
                if (framed_kind_of_type(b.type) != b.kind)
                    r.fail(place, "block type " + std::to_string(b.type) + " and kind " + std::to_string(b.kind) +
                                      " do not belong together (IOCSR 34 kind 4, CRAM 37 kind 5, ERAM 38 kind 8)");
                if (b.frame_bytes == 0) r.fail(place, "a block of kind " + std::to_string(b.kind) + " needs frame_bytes");
                if (!b.areas.empty()) r.fail(place, "a block cut into frames has no data areas");
            } else if (b.frame_bytes != 0) {
                // Reached for unframed blocks only, where a frame size would have no meaning.
                r.fail(place, "only blocks of kinds 4, 5 and 8 have frame_bytes");
            }
            std::set<std::string> names;
            uint64_t area_bits = 0;
            for (const NPCF_BITGEN_AREA_SRC& a : b.areas) {
                if (!names.insert(a.name).second) r.fail(place, "the area \"" + a.name + "\" appears twice");
                // Summed in 64 bits, since several 32-bit sizes can exceed 32 bits together.
                area_bits += a.bits;
            }
            // The count above was exactly one, so the search finds its block.
            const NPCF_BLOCK_SRC& blk = *std::find_if(src.blocks.begin(), src.blocks.end(),
                                                      [&](const NPCF_BLOCK_SRC& x) { return x.type == b.type; });
            if (b.type == 33) {
                // The option-bit block's own area is its layout.
                const bool layout = std::any_of(blk.dyn_data.begin(), blk.dyn_data.end(),
                                                [](const NPCF_DYN_SRC& d) { return d.kind == 10; });
                // The layout and the length come from the block in "blocks", not from this entry,
                // so an entry for a block without them has nothing to describe.
                if (!layout || blk.length == 0) r.fail(place, "the option-bit block needs a kind-10 layout and a length");
                if (names.count("OPTION_BITS")) r.fail(place, "the area \"OPTION_BITS\" is the block's layout");
            } else if (!framed_kind(b.kind)) {
                // The optional extra word counts as room. A length of 10 with add_one_word at a
                // width of 32 gives 11 * 32 = 352 bits, so areas of 352 bits pass and 353 are
                // refused. Areas may hold less than the block. The cast keeps the product in 64
                // bits.
                const uint64_t block_bits = (uint64_t(blk.length) + (blk.add_one_word ? 1 : 0)) * src.cb_width;
                if (area_bits > block_bits)
                    r.fail(place, "the areas hold " + std::to_string(area_bits) + " bits, the block " +
                                      std::to_string(block_bits));
            }
            return b;
        });
}

constexpr uint32_t MAX_SEGMENT_WORDS = 16383;  // E and F are 14-bit fields of the header word

// A per-device frame-header section: E and F fit their 14-bit fields, F
// holds at least E words (a regular segment of a D4 frame carries E words of
// the plain frame), D fits its four bits, at most four segments to enforce.
NPCF_FRAME_HEADER_SRC parse_frame_header(const SOURCE_READER& r, const json& v, const std::string& place) {
    // This is a single object and not a list element, so finish() is called by hand below.
    OBJECT h(r, v, place);
    NPCF_FRAME_HEADER_SRC out;
    out.e = required_u32(r, h, "e");
    out.f = required_u32(r, h, "f");
    const json* d = h.take("d");
    if (!d) r.fail(place, "no \"d\"");
    // Only the values are checked in this function. How many there must be depends on the CRAM
    // size, which comes from another source, so check_npcf_devices compares the count.
    out.d = r.unsigned_array<uint8_t>(*d, h.at("d"));
    h.b("d4_mode", out.d4_mode);
    h.b("calculate_edcrc", out.calculate_edcrc);
    h.u("min_d4_segments", out.min_d4_segments);
    h.finish();
    // Refusing 0 also protects check_npcf_devices, which divides by a frame size derived from E.
    if (out.e == 0 || out.e > MAX_SEGMENT_WORDS)
        r.fail(h.at("e"), "E is 1 to " + std::to_string(MAX_SEGMENT_WORDS) + " words, not " + std::to_string(out.e));
    // With E = 100, F may be 100 to 16383.
    if (out.f < out.e || out.f > MAX_SEGMENT_WORDS)
        r.fail(h.at("f"), "F is E (" + std::to_string(out.e) + ") to " + std::to_string(MAX_SEGMENT_WORDS) +
                              " words, not " + std::to_string(out.f));
    for (size_t k = 0; k < out.d.size(); ++k)
        if (out.d[k] > 15) r.fail(item(h.at("d"), k), "D is four segment flags (0 to 15), not " + std::to_string(out.d[k]));
    if (out.min_d4_segments > 4)
        r.fail(h.at("min_d4_segments"), "a frame has four segments, not " + std::to_string(out.min_d4_segments));
    return out;
}

// The "bitgen" section (docs/bitgen.md): the family's blocks and the
// per-device entries, each of which replaces them for its device.
void parse_bitgen(const SOURCE_READER& r, const json& section, NPCF_SRC& src) {
    // The width is tested only when there is a "bitgen" section; a source without one may have
    // another width. It comes first because the block checks multiply by it.
    if (src.cb_width != 8 && src.cb_width != 32)
        r.fail("bitgen", "the generator takes a control-block width of 8 or 32, not " + std::to_string(src.cb_width));
    OBJECT top(r, section, "bitgen");
    src.bitgen = parse_bitgen_blocks(r, top, src);
    if (const json* devices = top.take("devices")) {
        // Separate from the sets of block types: this one finds a device that is listed twice.
        std::set<std::string> names;
        src.bitgen_devices = object_list<NPCF_BITGEN_DEVICE_SRC>(r, *devices, top.at("devices"), [&](OBJECT& o) {
            NPCF_BITGEN_DEVICE_SRC d;
            // Kept for check_npcf_devices, which runs later and no longer has the JSON to name the
            // place.
            d.place = o.place();
            o.text("pcf", d.pcf);
            // Names are later looked up by exact match, so "ABC" is refused instead of quietly
            // missing an entry "abc".
            if (!is_valid_pcf_name(d.pcf) || lower(d.pcf) != d.pcf)
                r.fail(o.at("pcf"), "\"" + d.pcf + "\" is not a lower-case control-file name");
            if (!names.insert(d.pcf).second) r.fail(o.at("pcf"), "the device \"" + d.pcf + "\" has two entries");
            // Checked against the same family "blocks" as the main list. Nothing is inherited from
            // the family's list, so the entry must describe each block it needs.
            d.blocks = parse_bitgen_blocks(r, o, src);
            if (const json* h = o.take("frame_header")) {
                // Records that the section was present. Both the CRAM check and the compiled row
                // go by this flag, not by the header's values.
                d.has_header = true;
                d.header = parse_frame_header(r, *h, o.at("frame_header"));
                const auto cram = std::find_if(d.blocks.begin(), d.blocks.end(),
                                               [](const NPCF_BITGEN_BLOCK_SRC& b) { return b.type == 37; });
                // parse_bitgen_blocks allows a type once per list, so the block found here is the
                // only CRAM block of the device.
                if (cram == d.blocks.end()) r.fail(o.place(), "a frame-header section needs a CRAM block (37)");
                // A regular CRAM frame carries 16 x E data bytes: the slice of
                // the CRAM area the block cuts for it.
                if (uint64_t(cram->frame_bytes) != 16ull * d.header.e)
                    r.fail(o.place(), "with E = " + std::to_string(d.header.e) + " the CRAM block's frame_bytes is " +
                                          std::to_string(16ull * d.header.e) + ", not " +
                                          std::to_string(cram->frame_bytes));
                // A word is 4 bytes here: 1600 passes, 1602 is refused. Devices without a frame
                // header are not held to this.
                for (const NPCF_BITGEN_BLOCK_SRC& b : d.blocks)
                    if (b.type == 38 && b.frame_bytes % 4 != 0)
                        r.fail(o.place(), "an ERAM frame of a frame-header device holds whole words, not " +
                                              std::to_string(b.frame_bytes) + " bytes");
            }
            // Read for devices with and without a frame header; an absent key keeps the default of
            // the structure.
            o.u("pr_read_count", d.pr_read_count);
            o.u("pr_write_count", d.pr_write_count);
            o.b("pr_fail_to_write_last_frame", d.pr_fail_to_write_last_frame);
            return d;
        });
    }
    // Comes after both lists are taken, so that "blocks" and "devices" count as known keys.
    top.finish();
}

// The "ctrlbuild" section (docs/ctrlbuild.md): per device control-file name
// its MLAB blocks.
std::vector<NPCF_CTRLBUILD_SRC> parse_ctrlbuild(const SOURCE_READER& r, const json& section) {
    OBJECT top(r, section, "ctrlbuild");
    const json* devices = top.take("devices");
    // Required here, while the "devices" list of "bitgen" may be left out.
    if (!devices) r.fail("ctrlbuild", "no \"devices\"");
    std::set<std::string> names;
    auto out = object_list<NPCF_CTRLBUILD_SRC>(r, *devices, top.at("devices"), [&](OBJECT& o) {
        NPCF_CTRLBUILD_SRC d;
        d.place = o.place();
        o.text("pcf", d.pcf);
        if (!is_valid_pcf_name(d.pcf) || lower(d.pcf) != d.pcf)
            r.fail(o.at("pcf"), "\"" + d.pcf + "\" is not a lower-case control-file name");
        if (!names.insert(d.pcf).second) r.fail(o.at("pcf"), "the device \"" + d.pcf + "\" appears twice");
        const json* blocks = o.take("mlab_blocks");
        if (!blocks) r.fail(o.place(), "no \"mlab_blocks\"");
        d.mlab_blocks = object_list<NPCF_MLAB_SRC>(r, *blocks, o.at("mlab_blocks"), [&](OBJECT& b) {
            NPCF_MLAB_SRC m;
            m.control_bit = required_u32(r, b, "control_bit");
            m.first_bit = required_u32(r, b, "first_bit");
            m.n_bits = required_u32(r, b, "n_bits");
            if (m.n_bits == 0) r.fail(b.at("n_bits"), "an MLAB block holds at least one bit");
            return m;
        });
        return d;
    });
    top.finish();
    return out;
}

}  // namespace

// Reads one control-file source and checks all that can be judged from it alone;
// check_npcf_devices then compares it with the device sources. The first problem throws
// SOURCE_ERROR, so a returned NPCF_SRC has passed every check made here.
NPCF_SRC parse_npcf(const std::string& text, const std::string& name, const std::string& label) {
    const SOURCE_READER r(label);
    if (!is_valid_pcf_name(name)) r.fail("", "\"" + name + "\" is not a valid control-file name");
    // Must stay alive as long as top, which refers into it.
    const json j = parse_strict(text, r);
    OBJECT top(r, j, "");
    NPCF_SRC src;
    src.name = name;
    src.label = label;
    // Checked to be a text and then dropped. Taking the key is what keeps finish() from refusing
    // it as unknown.
    if (const json* v = top.take("description")) r.text_value(*v, "description");
    // Read before "bitgen", whose size checks depend on it.
    src.cb_width = required_u32(r, top, "cb_width");
    const json* blocks = top.take("blocks");
    if (!blocks) r.fail("", "no \"blocks\"");
    // A block type may occur more than once here. Only types described under "bitgen" must be
    // unique.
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
                    // The sum is formed in 64 bits so that large values cannot wrap and pass. With
                    // total_bits 32, index 30 + offset 1 + 1 bit = 32 passes, and 2 bits would end
                    // at 33 and are refused. If total_bits is left at 0, an entry with any bits
                    // fails.
                    if (uint64_t(ob.bit_index) + ob.bit_offset + ob.n_bits > entry.total_bits)
                        r.fail(item(d.at("ob_datas"), i), "the entry's bits end beyond total_bits " +
                                                              std::to_string(entry.total_bits));
                }
                // HPS_IO_RELEASE_EN (type 128) and AUX_CVP_OPBIT (78) are
                // one flag each: the early-release check reads 128, the HPS
                // peripheral file and the CvP split write 128 and 78 as
                // exactly one bit, and stop on any other width.
                for (const uint32_t flag : {128u, 78u}) {
                    // The widths of all entries of the type are added up, so two entries of one
                    // bit each make 2 and are refused.
                    uint64_t flag_bits = 0;
                    bool has_flag = false;
                    for (const NPCF_OB_SRC& ob : entry.ob_datas)
                        if (ob.type == flag) {
                            has_flag = true;
                            flag_bits += ob.n_bits;
                        }
                    // has_flag tells an absent type, which is allowed, from one that is present
                    // with a width of 0, which is not.
                    if (has_flag && flag_bits != 1)
                        r.fail(d.at("ob_datas"), "option-bit type " + std::to_string(flag) + " is " +
                                                     std::to_string(flag_bits) + " bits wide, not 1");
                }
                return entry;
            });
        }
        return block;
    });
    // Must follow the "blocks" list and the width, because parse_bitgen looks up both in src.
    // has_bitgen is set even when the section describes no blocks.
    if (const json* bitgen = top.take("bitgen")) {
        src.has_bitgen = true;
        parse_bitgen(r, *bitgen, src);
    }
    if (const json* ctrlbuild = top.take("ctrlbuild")) src.ctrlbuild = parse_ctrlbuild(r, *ctrlbuild);
    // Last, once all top-level keys have been taken; an earlier call would refuse the keys still
    // to be read.
    top.finish();
    return src;
}

// cram_bits gives the CRAM area in bits for each programming-control name. These checks are apart
// from parse_npcf because they need the device sources as well.
void check_npcf_devices(const NPCF_SRC& src, const std::map<std::string, uint64_t>& cram_bits) {
    const SOURCE_READER r(src.label);
    const auto area_of = [&](const std::string& pcf, const std::string& place) {
        const auto it = cram_bits.find(pcf);
        // fail() does not return, so the iterator is not used when the name is missing.
        if (it == cram_bits.end()) r.fail(place, "no programming-control source \"" + pcf + "\"");
        return it->second;
    };
    for (const NPCF_BITGEN_DEVICE_SRC& d : src.bitgen_devices) {
        // Without a frame header there is no E and no D list to compare, so the device's name is
        // not looked up either.
        if (!d.has_header) continue;
        const uint64_t bits = area_of(d.pcf, d.place);
        // The CRAM area fills its frames exactly, one D per frame.
        const uint64_t slice = 128ull * d.header.e;
        // The test for 0 is needed because 0 divides evenly and would pass with an empty D list.
        // The division itself relies on parse_frame_header having refused E = 0.
        if (bits == 0 || bits % slice != 0)
            r.fail(d.place, "the CRAM area of \"" + d.pcf + "\" (" + std::to_string(bits) +
                                " bits) is no whole number of frames of " + std::to_string(slice) + " bits");
        if (d.header.d.size() != bits / slice)
            r.fail(d.place, "the frame header gives " + std::to_string(d.header.d.size()) + " D values for " +
                                std::to_string(bits / slice) + " CRAM frames");
    }
    for (const NPCF_CTRLBUILD_SRC& d : src.ctrlbuild) {
        const uint64_t bits = area_of(d.pcf, d.place);
        for (size_t i = 0; i < d.mlab_blocks.size(); ++i) {
            const NPCF_MLAB_SRC& m = d.mlab_blocks[i];
            // control_bit is an index and must lie below the area's size, while the run of bits
            // may end exactly at it. In an area of 1000 bits, first_bit 990 with 10 bits passes
            // and 11 bits are refused. The cast keeps the sum from wrapping.
            if (m.control_bit >= bits || uint64_t(m.first_bit) + m.n_bits > bits)
                r.fail(item(member(d.place, "mlab_blocks"), i),
                       "the block lies outside the CRAM area of \"" + d.pcf + "\" (" + std::to_string(bits) + " bits)");
        }
    }
}

namespace {

// The compiled "bitgen" row: each block with its name from the block-name
// table, and the option-bit block with its fields (the layout's option-bit
// types in layout order, each once, named from the option-bit name table),
// so the stand-in needs neither table.
nlohmann::ordered_json bitgen_blocks_row(const NPCF_SRC& s, const std::vector<NPCF_BITGEN_BLOCK_SRC>& list) {
    using ojson = nlohmann::ordered_json;
    // Blocks keep the order of the source list. The name lookup below relies on parse_npcf having
    // limited the type, so rows should be built only from parsed sources.
    ojson blocks = ojson::array();
    for (const NPCF_BITGEN_BLOCK_SRC& b : list) {
        ojson areas = ojson::array();
        for (const NPCF_BITGEN_AREA_SRC& a : b.areas) areas.push_back(ojson{{"name", a.name}, {"bits", a.bits}});
        ojson row{{"type", b.type},
                  {"name", PGMIO_NPCF_BLOCK_NAMES[b.type]},
                  {"kind", b.kind},
                  {"frame_bytes", b.frame_bytes},
                  {"areas", areas}};
        // Only the option-bit block gets a "fields" key; a reader of the table must expect it to
        // be missing from the others.
        if (b.type == 33) {
            ojson fields = ojson::array();
            // A type spread over several entries is listed once, at its first place: types 5, 7, 5
            // in the layout give fields 5 and 7.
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
    return blocks;
}

// The compiled "bitgen" row: the family's blocks and, when there are any,
// the per-device entries with every key written.
nlohmann::ordered_json bitgen_row(const NPCF_SRC& s) {
    using ojson = nlohmann::ordered_json;
    ojson row{{"blocks", bitgen_blocks_row(s, s.bitgen)}};
    // Without device entries the row has no "devices" key at all, not an empty list.
    if (s.bitgen_devices.empty()) return row;
    ojson devices = ojson::array();
    for (const NPCF_BITGEN_DEVICE_SRC& d : s.bitgen_devices) {
        ojson device{{"pcf", d.pcf},
                     {"blocks", bitgen_blocks_row(s, d.blocks)},
                     {"pr_read_count", d.pr_read_count},
                     {"pr_write_count", d.pr_write_count},
                     {"pr_fail_to_write_last_frame", d.pr_fail_to_write_last_frame}};
        // The "frame_header" key is written only when the source had the section, so its absence
        // carries the meaning of has_header.
        if (d.has_header) {
            ojson flags = ojson::array();
            for (uint8_t v : d.header.d) flags.push_back(v);
            device["frame_header"] = ojson{{"e", d.header.e},
                                           {"f", d.header.f},
                                           {"d", flags},
                                           {"d4_mode", d.header.d4_mode},
                                           {"calculate_edcrc", d.header.calculate_edcrc},
                                           {"min_d4_segments", d.header.min_d4_segments}};
        }
        devices.push_back(std::move(device));
    }
    row["devices"] = devices;
    return row;
}

// The caller adds this row only for a source with at least one entry, so "devices" is not empty
// there. Each entry's "mlab_blocks" may be.
nlohmann::ordered_json ctrlbuild_row(const NPCF_SRC& s) {
    using ojson = nlohmann::ordered_json;
    ojson devices = ojson::array();
    for (const NPCF_CTRLBUILD_SRC& d : s.ctrlbuild) {
        ojson blocks = ojson::array();
        for (const NPCF_MLAB_SRC& m : d.mlab_blocks)
            blocks.push_back(ojson{{"control_bit", m.control_bit}, {"first_bit", m.first_bit}, {"n_bits", m.n_bits}});
        devices.push_back(ojson{{"pcf", d.pcf}, {"mlab_blocks", blocks}});
    }
    return ojson{{"devices", devices}};
}

}  // namespace

// Rows follow the order of sources, and the ordered JSON type keeps keys in the order they are
// written here, so equal input gives equal output. Nothing is checked again: the sources should
// have passed parse_npcf and check_npcf_devices.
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
                // Defaults are written out as well, so a reader of the table sees each value
                // without knowing the defaults of the source layout.
                dyn.push_back(ojson{{"kind", d.kind}, {"xflip", d.xflip}, {"total_bits", d.total_bits}, {"ob_datas", obs}});
            }
            blocks.push_back(
                ojson{{"type", b.type}, {"length", b.length}, {"add_one_word", b.add_one_word}, {"dyn_data", dyn}});
        }
        ojson row{{"name", s.name}, {"cb_width", s.cb_width}, {"blocks", blocks}};
        // Goes by the flag, so a "bitgen" section with an empty block list still appears in the
        // row.
        if (s.has_bitgen) row["bitgen"] = bitgen_row(s);
        // Goes by the content, so a "ctrlbuild" section with no devices leaves no trace in the
        // row.
        if (!s.ctrlbuild.empty()) row["ctrlbuild"] = ctrlbuild_row(s);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace vellum_devicedb
