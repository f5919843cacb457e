// Reader of the "fault_injection" section of a programming-control source
// (see devicedb_fid.h and docs/fid.md). Every refusal names the device.
#include "devicedb_fid.h"

#include <algorithm>
#include <set>

#include "devicedb_json.h"
#include "devicedb_source.h"

namespace vellum_devicedb {

namespace {

// Turns the section's JSON into a FIDQ_DATABASE and refuses it at the first inconsistency.
// parse_fault_injection reads the device and the algorithm type, then hands the same OBJECT to one
// of two layouts: sector_based for type 3, frame_based for types 0 to 2. Both expand their lists
// with list and hold them against the declared sizes with length and below, so sizes have to be
// read before the lists that depend on them. FID_READER carries the source reader and the device
// name, which is how each refusal made through it names the device.
constexpr uint32_t NONE = FIDQ_ASSISTANT::NONE;
// A list longer than this is refused before it is expanded (runs could ask
// for any count).
constexpr uint64_t MAX_LIST = uint64_t{1} << 26;

class FID_READER {
public:
    // Keeps a reference to the source reader, which must outlive this object, but its own copy of
    // the device name.
    FID_READER(const SOURCE_READER& r, std::string device) : m_r(r), m_device(std::move(device)) {}

    [[noreturn]] void fail(const std::string& place, const std::string& problem) const {
        m_r.fail(place, "device " + m_device + ": " + problem);
    }

    // A list of values: numbers, "none" (0xFFFFFFFF) and runs
    // {"from": a, "count": n, "step": s} (a, a + s, ... ; s defaults to 1).
    std::vector<uint32_t> list(const nlohmann::json* v, const std::string& place) const {
        // A null pointer gives an empty list, so an omitted key is not refused here; the callers'
        // length or emptiness checks decide whether that is acceptable.
        std::vector<uint32_t> out;
        if (!v) return out;
        m_r.array_value(*v, place);
        for (size_t i = 0; i < v->size(); ++i) {
            const nlohmann::json& e = (*v)[i];
            const std::string at = item(place, i);
            if (e.is_string() && e.get<std::string>() == "none") {
                out.push_back(NONE);
            } else if (e.is_object()) {
                OBJECT o(m_r, e, at);
                uint32_t from = 0;
                uint32_t count = 0;
                int64_t step = 1;
                o.u("from", from);
                o.u("count", count);
                o.s("step", step);
                o.finish();
                // Tested before the loop so that a huge count costs no memory. The limit covers
                // the whole list so far: with 10 entries present, a run of 67108854 still fits and
                // one more is refused.
                if (out.size() + count > MAX_LIST) fail(at, "the list is longer than " + std::to_string(MAX_LIST));
                for (uint32_t k = 0; k < count; ++k) {
                    // Signed 64-bit arithmetic lets a run count downwards: from 10, count 3, step
                    // -4 gives 10, 6, 2, and a fourth value, -2, would be refused. The upper bound
                    // shuts out 0xFFFFFFFF, so a run cannot produce the "none" marker by counting.
                    const int64_t value = int64_t{from} + step * int64_t{k};
                    if (value < 0 || value >= int64_t{NONE}) fail(at, "the run leaves 0 to 0xFFFFFFFE");
                    out.push_back(uint32_t(value));
                }
            } else {
                out.push_back(m_r.unsigned_as<uint32_t>(e, at));
            }
        }
        return out;
    }

    void length(const std::vector<uint32_t>& values, uint64_t expected, const std::string& place,
                const char* size_name) const {
        if (values.size() != expected)
            fail(place, std::to_string(values.size()) + " entries disagree with " + size_name + " " +
                            std::to_string(expected));
    }

    // The limit is exclusive: with a count of 8, values 0 to 7 pass. NONE is 0xFFFFFFFF and can
    // never be below a 32-bit limit, so it passes only where none_allowed is set. An empty list
    // always passes.
    void below(const std::vector<uint32_t>& values, uint32_t limit, bool none_allowed, const std::string& place,
               const char* what) const {
        for (size_t i = 0; i < values.size(); ++i)
            if (!(values[i] < limit || (none_allowed && values[i] == NONE)))
                fail(item(place, i), std::string(what) + " " +
                                         (values[i] == NONE ? std::string("none") : std::to_string(values[i])) +
                                         " lies beyond the count " + std::to_string(limit));
    }

    void frame_based(OBJECT& o, FIDQ_DATABASE& db) const {
        NPCF_FID_TYPE1_DATA& s = db.sizes;
        o.u("img_frame_size", s.img_frame_size);
        o.u("img_bit_size", s.img_bit_size);
        o.u("bs_frame_size", s.bs_frame_size);
        o.u("bs_bit_size", s.bs_bit_size);
        o.u("edcrc_frame_size", s.edcrc_frame_size);
        o.u("edcrc_bit_size", s.edcrc_bit_size);
        // Both EDCRC sizes must be non-zero, and the bit size must fill whole bytes: 64 passes, 60
        // is refused.
        if (s.edcrc_frame_size == 0) fail(o.at("edcrc_frame_size"), "edcrc_frame_size is 0");
        if (s.edcrc_bit_size == 0 || s.edcrc_bit_size % 8 != 0)
            fail(o.at("edcrc_bit_size"), "edcrc_bit_size " + std::to_string(s.edcrc_bit_size) +
                                             " is not a non-zero multiple of 8");
        // Pairs each mapping with the size that fixes its number of entries. The index is the
        // "from" side and the value the "to" side: bs_to_img_frame has bs_frame_size entries, each
        // an image frame. The expected sizes are copied when the table is built, so the sizes must
        // already be read; `out` refers into db, so the loop fills the database directly.
        struct LIST {
            const char* key;
            std::vector<uint32_t>& out;
            uint32_t expected;
            const char* size_name;
        } lists[] = {
            {"bs_to_img_frame", db.bs_to_img_frame, s.bs_frame_size, "bs_frame_size"},
            {"img_to_edcrc_frame", db.img_to_edcrc_frame, s.img_frame_size, "img_frame_size"},
            {"edcrc_to_bs_bit", db.edcrc_to_bs_bit, s.edcrc_bit_size, "edcrc_bit_size"},
            {"edcrc_to_img_bit", db.edcrc_to_img_bit, s.edcrc_bit_size, "edcrc_bit_size"},
        };
        for (LIST& l : lists) {
            l.out = list(o.take(l.key), o.at(l.key));
            length(l.out, l.expected, o.at(l.key), l.size_name);
        }
        // These two are sets of EDCRC bit positions rather than mappings, so their length is free
        // and they may be empty; only their values are bounded.
        db.non_cram = list(o.take("non_cram"), o.at("non_cram"));
        db.insensitive = list(o.take("insensitive"), o.at("insensitive"));
        // Each mapping's values are held against the size of its target side. A frame or a
        // bitstream bit may be unmapped ("none"), but each EDCRC bit must have an image bit.
        below(db.bs_to_img_frame, s.img_frame_size, true, o.at("bs_to_img_frame"), "image frame");
        below(db.img_to_edcrc_frame, s.edcrc_frame_size, true, o.at("img_to_edcrc_frame"), "EDCRC frame");
        below(db.edcrc_to_bs_bit, s.bs_bit_size, true, o.at("edcrc_to_bs_bit"), "bitstream bit");
        below(db.edcrc_to_img_bit, s.img_bit_size, false, o.at("edcrc_to_img_bit"), "image bit");
        below(db.non_cram, s.edcrc_bit_size, false, o.at("non_cram"), "EDCRC bit");
        below(db.insensitive, s.edcrc_bit_size, false, o.at("insensitive"), "EDCRC bit");
        // An EDCRC frame may belong to one image frame at most, while "none" may repeat: {none, 4,
        // none} passes, {4, none, 4} is refused at entry 2.
        std::set<uint32_t> reached;
        for (size_t i = 0; i < db.img_to_edcrc_frame.size(); ++i) {
            const uint32_t e = db.img_to_edcrc_frame[i];
            if (e != NONE && !reached.insert(e).second)
                fail(item(o.at("img_to_edcrc_frame"), i), "EDCRC frame " + std::to_string(e) +
                                                               " is reached by a second image frame");
        }
    }

    FIDQ_SECTOR_TYPE sector_type(OBJECT& o) const {
        FIDQ_SECTOR_TYPE t;
        NPCF_FID_TYPE2_DATA& r = t.record;
        o.u("type", r.index);
        if (r.index > 15) fail(o.at("type"), "type " + std::to_string(r.index) + " is not 0 to 15");
        o.text("name", r.name);
        if (r.name.size() > 0xFFFF) fail(o.at("name"), "the name is longer than 65535 bytes");
        r.infos = list(o.take("infos"), o.at("infos"));
        if (r.infos.empty()) fail(o.at("infos"), "infos is empty");
        o.u("frames", r.frame_size);
        o.u("bits", r.bit_size);
        if (r.frame_size == 0 || r.bit_size == 0) fail(o.place(), "a sector type has at least one frame of one bit");
        // Rounds up to whole bytes: 8 bits take 1 byte, 9 bits take 2. The mask lengths below are
        // checked against this value.
        r.bit_size_in_byte = (r.bit_size + 7) / 8;
        const nlohmann::json* masks = o.take("frame_data");
        if (!masks) fail(o.place(), "no \"frame_data\"");
        m_r.array_value(*masks, o.at("frame_data"));
        if (masks->size() != r.frame_size)
            fail(o.at("frame_data"), std::to_string(masks->size()) + " frame masks disagree with frames " +
                                         std::to_string(r.frame_size));
        for (size_t f = 0; f < masks->size(); ++f) {
            const std::string at = item(o.at("frame_data"), f);
            const std::vector<uint8_t> bytes = m_r.unsigned_array<uint8_t>((*masks)[f], at);
            if (bytes.size() != r.bit_size_in_byte)
                fail(at, std::to_string(bytes.size()) + " mask bytes; a frame of " + std::to_string(r.bit_size) +
                             " bits has " + std::to_string(r.bit_size_in_byte));
            // The masks are joined without separators, so frame f starts at byte f *
            // bit_size_in_byte. Three frames of 10 bits give 6 bytes, with frame 2 at byte 4. The
            // exact length check on each mask keeps this layout true.
            r.frame_data.insert(r.frame_data.end(), bytes.begin(), bytes.end());
        }
        t.non_cram = list(o.take("non_cram"), o.at("non_cram"));
        t.flag1 = list(o.take("flag1"), o.at("flag1"));
        t.flag2 = list(o.take("flag2"), o.at("flag2"));
        // The limit is the bits of one frame, not of the whole sector, so these lists hold
        // positions within a frame.
        below(t.non_cram, r.bit_size, false, o.at("non_cram"), "bit");
        below(t.flag1, r.bit_size, false, o.at("flag1"), "bit");
        below(t.flag2, r.bit_size, false, o.at("flag2"), "bit");
        return t;
    }

    // The order matters: sectors refer to types and need their sizes for the bases, and grid cells
    // refer to sectors by index.
    void sector_based(OBJECT& o, FIDQ_DATABASE& db) const {
        const nlohmann::json* types = o.take("types");
        if (!types) fail(o.place(), "no \"types\"");
        db.types = object_list<FIDQ_SECTOR_TYPE>(m_r, *types, o.at("types"),
                                                 [&](OBJECT& t) { return sector_type(t); });
        if (db.types.empty() || db.types.size() > 16) fail(o.at("types"), "1 to 16 sector types");
        // Catches duplicate types here and afterwards serves as the set of known types when the
        // sectors are read.
        std::set<uint32_t> seen;
        for (size_t i = 0; i < db.types.size(); ++i)
            if (!seen.insert(db.types[i].record.index).second)
                fail(item(o.at("types"), i), "type " + std::to_string(db.types[i].record.index) + " appears twice");

        const nlohmann::json* sectors = o.take("sectors");
        if (!sectors) fail(o.place(), "no \"sectors\"");
        // Running total of image bits, kept in 64 bits so that it can be compared with the 32-bit
        // limit before it is narrowed. Sectors are laid end to end in source order: after two
        // sectors of 100 frames of 50 bits, the third has base 10000.
        uint64_t base = 0;
        db.sectors = object_list<FIDQ_SECTOR>(m_r, *sectors, o.at("sectors"), [&](OBJECT& s) {
            FIDQ_SECTOR sector;
            s.u("type", sector.type);
            s.u("region", sector.region);
            if (!seen.count(sector.type)) fail(s.at("type"), "no sector type " + std::to_string(sector.type));
            if (sector.region < 1 || sector.region > 16)
                fail(s.at("region"), "region " + std::to_string(sector.region) + " is not 1 to 16");
            // The search cannot come back empty: the type was just found in `seen`, which holds
            // exactly the indices of db.types.
            const auto& t = *std::find_if(db.types.begin(), db.types.end(),
                                          [&](const FIDQ_SECTOR_TYPE& x) { return x.record.index == sector.type; });
            if (base > NONE) fail(s.place(), "the sectors' image bits pass 2^32");
            sector.base = uint32_t(base);
            base += uint64_t{t.record.frame_size} * t.record.bit_size;
            return sector;
        });

        o.u("columns", db.columns);
        o.u("rows", db.rows);
        if (db.columns == 0 || db.rows == 0 || db.columns > 255 || db.rows > 255)
            fail(o.place(), "columns and rows are 1 to 255");
        const nlohmann::json* grid = o.take("grid");
        if (!grid) fail(o.place(), "no \"grid\"");
        m_r.array_value(*grid, o.at("grid"));
        if (grid->size() != db.columns)
            fail(o.at("grid"), std::to_string(grid->size()) + " columns disagree with columns " +
                                   std::to_string(db.columns));
        // The grid is given column by column and stored the same way, so the cell of column x and
        // row y is at x * rows + y; with 3 rows, column 2, row 1 is cell 7. Each column must
        // therefore have exactly `rows` entries. A cell is an index into db.sectors or "none" for
        // an empty place.
        for (size_t x = 0; x < grid->size(); ++x) {
            const std::string at = item(o.at("grid"), x);
            const std::vector<uint32_t> column = list(&(*grid)[x], at);
            length(column, db.rows, at, "rows");
            below(column, uint32_t(db.sectors.size()), true, at, "sector");
            db.cells.insert(db.cells.end(), column.begin(), column.end());
        }
    }

private:
    const SOURCE_READER& m_r;
    std::string m_device;
};

}  // namespace

FAULT_INJECTION_SRC parse_fault_injection(const SOURCE_READER& r, const nlohmann::json& j, const std::string& place) {
    OBJECT o(r, j, place);
    FAULT_INJECTION_SRC src;
    o.text("device", src.device);
    // Reported through the plain reader, since FID_READER needs a device name to put in its
    // messages.
    if (src.device.empty()) r.fail(o.at("device"), "the section names no device");
    // Only ASCII letters are raised, whatever the locale. This comes before FID_READER is made
    // because that copies the name.
    for (char& c : src.device)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const FID_READER fr(r, src.device);
    o.u("algo_type", src.db.algo_type);
    if (src.db.algo_type > 3) fr.fail(o.at("algo_type"), "algorithm type " + std::to_string(src.db.algo_type) + " is not 0 to 3");
    if (src.db.algo_type == 3) {
        fr.sector_based(o, src.db);
    } else {
        fr.frame_based(o, src.db);
    }
    // Comes after the chosen layout has taken its keys, since both layouts read from this same
    // object.
    o.finish();
    return src;
}

}  // namespace vellum_devicedb
