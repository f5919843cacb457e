// The builder's sensitivity step (see devicedb_seu.h): the "sensitivity"
// section read and checked, the definition built with the library and
// written as segment ".seu".
#include "devicedb_seu.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "ctrlfiles/ctrlfiles.h"
#include "devicedb/devicedb.h"
#include "devicedb/devicedb_tables.h"
#include "devicedb_build.h"
#include "devicedb_json.h"
#include "devicedb_records.h"
#include "persistdb/persistdb.h"
#include "pgmio_sensitivity_export.h"

namespace vellum_devicedb {

namespace {

// A frame or offset entry with this value means "none", so check_npcf_device lets it through
// although it is far above MAX_NPCF_INDEX.
constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;
// build_sensitivity_definition asks the family manager for this trait whatever the kind, but a
// missing trait stops the build only for the NPCF kind.
constexpr int32_t SENSITIVITY_TRAIT = 45;
// Frame numbers and bit offsets of a control-file device stay below this:
// the definition's bit counts (16 x frame bits per map, 48 x frames) are
// 32-bit and its maps are allocated in full.
constexpr uint32_t MAX_NPCF_INDEX = 1u << 24;

// A rectangle given as [row, column] pairs under `first` ("start", or
// "origin" for blocks) and "end".
SEU_RECT_SRC read_rect(const SOURCE_READER& r, OBJECT& o, bool with_links, const char* first = "start") {
    SEU_RECT_SRC rect;
    // The list copies the pointer `first`, so comparing pointers below tells the start corner from
    // the end corner without comparing text. A block passes "origin" here and its values land in
    // start_row and start_col all the same.
    for (const char* key : {first, "end"}) {
        const json* v = o.take(key);
        if (!v) r.fail(o.place(), std::string("no \"") + key + "\" ([row, column])");
        // The values are read as signed because a definition's rectangles are relative to the
        // block's origin and may lie above or left of it. check_inside judges the sum, and blocks
        // themselves are refused negative values by parse_sensitivity.
        const std::vector<int32_t> at = r.signed_array<int32_t>(*v, o.at(key));
        if (at.size() != 2) r.fail(o.at(key), "expected [row, column]");
        (key == first ? rect.start_row : rect.end_row) = at[0];
        (key == first ? rect.start_col : rect.end_col) = at[1];
    }
    // Links are read only for the rectangles of a block definition, where check_scheme can resolve
    // them. For the other lists the key is not taken and links stays empty.
    if (with_links) {
        if (const json* v = o.take("links")) rect.links = r.unsigned_array<uint32_t>(*v, o.at("links"));
    }
    return rect;
}

std::vector<SEU_RECT_SRC> read_rects(const SOURCE_READER& r, OBJECT& top, const char* key, bool with_links) {
    const json* v = top.take(key);
    // A missing key is an empty list, so "never", "always", "skip" and a definition's "rectangles"
    // may each be left out.
    if (!v) return {};
    return object_list<SEU_RECT_SRC>(r, *v, top.at(key), [&](OBJECT& o) { return read_rect(r, o, with_links); });
}

// 0 <= start <= end < limit in both directions.
void check_inside(const SOURCE_READER& r, const std::string& place, const SEU_RECT_SRC& rect, int64_t row0,
                  int64_t col0, uint32_t rows, uint32_t cols, const char* what) {
    // The sums are 64-bit, so an origin plus an offset near the 32-bit limits cannot wrap and look
    // valid. With origin row 10, a rectangle of rows -2 to 3 becomes rows 8 to 13.
    const int64_t sr = row0 + rect.start_row, er = row0 + rect.end_row;
    const int64_t sc = col0 + rect.start_col, ec = col0 + rect.end_col;
    // Ends are inclusive: in a grid of 100 rows an end row of 99 passes and 100 is refused. A
    // rectangle of one cell has equal start and end and passes.
    if (sr < 0 || sc < 0 || sr > er || sc > ec || er >= rows || ec >= cols)
        r.fail(place, std::string("rows ") + std::to_string(sr) + "-" + std::to_string(er) + " x columns " +
                          std::to_string(sc) + "-" + std::to_string(ec) + " are reversed or outside the " + what +
                          " of " + std::to_string(rows) + " x " + std::to_string(cols));
}

// Checks the parts that do not depend on the kind: grid size, rectangle lists, definitions and
// blocks. It must run before check_bus, which indexes a per-column table with the skip rectangles'
// columns and reads the last column without testing either again.
void check_scheme(const SOURCE_READER& r, const SENSITIVITY_SRC& s) {
    const std::string at = "sensitivity";
    if (s.rows == 0 || s.columns == 0) r.fail(at, "the grid needs at least one row and one column");
    // Pairs each list with its key in the source, so that one loop can check the three lists and
    // still name the exact entry in a message.
    const struct {
        const char* key;
        const std::vector<SEU_RECT_SRC>* list;
    } lists[] = {{"never", &s.never}, {"always", &s.always}, {"skip", &s.skip}};
    for (const auto& l : lists)
        for (size_t i = 0; i < l.list->size(); ++i)
            check_inside(r, item(member(at, l.key), i), (*l.list)[i], 0, 0, s.rows, s.columns, "grid");
    // Names must be unique because a block refers to its definition by name alone, and the search
    // below stops at the first match.
    std::set<std::string> names;
    for (size_t d = 0; d < s.block_definitions.size(); ++d) {
        const SEU_BLOCK_DEFINITION_SRC& def = s.block_definitions[d];
        const std::string place = item(member(at, "block_definitions"), d);
        if (!names.insert(def.name).second) r.fail(place, "a second block definition named \"" + def.name + "\"");
        // A link is a zero-based index into the rectangles of the same definition, so with three
        // rectangles links 0 to 2 resolve and 3 is refused. The check needs the complete list,
        // since a link may point to a later rectangle.
        for (size_t i = 0; i < def.rectangles.size(); ++i)
            for (uint32_t link : def.rectangles[i].links)
                if (link >= def.rectangles.size())
                    r.fail(item(member(place, "rectangles"), i),
                           "link " + std::to_string(link) + " names no rectangle of \"" + def.name + "\" (it has " +
                               std::to_string(def.rectangles.size()) + ")");
    }
    for (size_t b = 0; b < s.blocks.size(); ++b) {
        const SEU_BLOCK_SRC& block = s.blocks[b];
        const std::string place = item(member(at, "blocks"), b);
        const auto def = std::find_if(s.block_definitions.begin(), s.block_definitions.end(),
                                      [&](const SEU_BLOCK_DEFINITION_SRC& d) { return d.name == block.name; });
        if (def == s.block_definitions.end()) r.fail(place, "no block definition is named \"" + block.name + "\"");
        // The casts back to signed lose nothing: parse_sensitivity read these four values as
        // signed 32-bit numbers and refused negative ones. The empty braces stand for no links.
        const SEU_RECT_SRC extent{int32_t(block.origin_row), int32_t(block.origin_col), int32_t(block.end_row),
                                  int32_t(block.end_col), {}};
        check_inside(r, place, extent, 0, 0, s.rows, s.columns, "grid");
        // Every rectangle of the definition, moved to the block's origin.
        for (size_t i = 0; i < def->rectangles.size(); ++i)
            check_inside(r, place + ": rectangle " + std::to_string(i) + " of \"" + def->name + "\"",
                         def->rectangles[i], block.origin_row, block.origin_col, s.rows, s.columns, "grid");
    }
}

// The control-record kind walks the first record's frame constants: the
// last column must carry a frame, every bus line at least one data row, and
// the rows must fit the bus's data and header positions.
void check_bus(const SOURCE_READER& r, const SENSITIVITY_SRC& s, const PCF_SOURCE& source) {
    // Runs after check_scheme and after the records are read. parse_source refuses an empty record
    // list before it comes to the sensitivity section, so front() has a record to return.
    const std::string at = "sensitivity";
    if (!source.records.front().f2p_constants)
        r.fail(at, "the PCF kind needs frame constants (\"f2p_constants\") in the first record");
    // Only the first record's constants are judged here; later records may have others or none.
    const F2P_CONSTANTS_SRC& f = *source.records.front().f2p_constants;
    const uint32_t w = f.cb_data_width;
    const uint32_t p = f.parallel_frame_size;
    if (w == 0) r.fail(at, "the first record's cb_data_width is 0");
    // The frame count subtracts a column once per skip rectangle covering
    // it, while the frame order skips it once.
    std::vector<bool> skipped(s.columns, false);
    // Only the columns of a skip rectangle count here, not its rows. Rectangles over columns 3-5
    // and 5-7 are refused at column 5, even when their rows do not meet. check_scheme has already
    // put these columns inside the grid, so the index is in range.
    for (size_t i = 0; i < s.skip.size(); ++i)
        for (int32_t c = s.skip[i].start_col; c <= s.skip[i].end_col; ++c) {
            if (skipped[size_t(c)])
                r.fail(item(member(at, "skip"), i), "column " + std::to_string(c) + " is skipped twice");
            skipped[size_t(c)] = true;
        }
    // The index is valid because check_scheme refuses a grid of no columns.
    if (skipped[s.columns - 1]) r.fail(member(at, "skip"), "the last column is skipped; the frame order ends on it");
    const uint32_t lines = w == 8 ? 8 : w;
    uint64_t data_rows = 0;
    for (uint32_t j = 0; j < lines; ++j) {
        // A bus line without an entry in the padding table counts as unpadded. read_f2p gives the
        // table one entry per bit of cb_data_width, filled with zeros when the source leaves it
        // out.
        const uint32_t pad = j < f.parallel_padding_bits.size() ? f.parallel_padding_bits[j] : 0;
        // Padding below p leaves each line at least one data row and keeps the unsigned
        // subtraction below from wrapping. A parallel_frame_size of 0 is refused here too, since
        // even a padding of 0 is not below it.
        if (pad >= p)
            r.fail(at, "padding " + std::to_string(pad) + " of bus line " + std::to_string(j) +
                           " is not below the " + std::to_string(p) + " words per line (parallel_frame_size)");
        // For example, an 8-bit bus with 100 words per line and 4 words of padding on each line
        // gives 8 x 96 = 768 data rows.
        data_rows += p - pad;
    }
    // The header adds 16 rows on an 8-bit bus and 32 on other widths. With the 768 data rows of
    // the example above, a grid of 784 rows still fits and one of 785 is refused.
    const uint64_t header_rows = w == 8 ? 16 : 32;
    if (s.rows > data_rows + header_rows)
        r.fail(at, std::to_string(s.rows) + " rows; the " + std::to_string(w) + "-bit bus carries " +
                       std::to_string(data_rows) + " data and " + std::to_string(header_rows) + " header rows");
}

void check_npcf_device(const SOURCE_READER& r, const SENSITIVITY_SRC& s) {
    const std::string at = "sensitivity.npcf_device";
    // The opposite case, a device given for the PCF kind, is refused earlier, while
    // parse_sensitivity reads the key.
    if (!s.npcf_device) r.fail("sensitivity", "the NPCF kind needs \"npcf_device\"");
    const SEU_NPCF_DEVICE_SRC& d = *s.npcf_device;
    // The address side counts the frames and the data side the bits of one frame; the register's
    // direction decides which grid side is which. A grid of 200 rows by 50 columns with a vertical
    // register needs address_width 50 and data_width 200, and without it 200 and 50.
    const uint32_t badd = d.vertical_address_register ? s.columns : s.rows;
    const uint32_t bdata = d.vertical_address_register ? s.rows : s.columns;
    if (d.address_width != badd)
        r.fail(at, "address_width " + std::to_string(d.address_width) + " differs from the " + std::to_string(badd) +
                       (d.vertical_address_register ? " columns" : " rows") + " that carry the frames");
    if (d.data_width != bdata)
        r.fail(at, "data_width " + std::to_string(d.data_width) + " differs from the " + std::to_string(bdata) +
                       (d.vertical_address_register ? " rows" : " columns") + " of a frame");
    // With the widths matched to the grid above, one entry per frame and one per data bit means
    // that both lists cover the grid exactly.
    if (d.frames.size() != d.address_width)
        r.fail(member(at, "frames"), std::to_string(d.frames.size()) + " entries; address_width is " +
                                         std::to_string(d.address_width));
    if (d.offsets.size() != d.data_width)
        r.fail(member(at, "offsets"), std::to_string(d.offsets.size()) + " entries; data_width is " +
                                          std::to_string(d.data_width));
    // The list's address tells which key to name in the message. The "none" value needs its own
    // test because it would otherwise fail the upper limit.
    for (const auto* list : {&d.frames, &d.offsets})
        for (size_t i = 0; i < list->size(); ++i)
            if ((*list)[i] != NO_INDEX && (*list)[i] >= MAX_NPCF_INDEX)
                r.fail(item(member(at, list == &d.frames ? "frames" : "offsets"), i),
                       std::to_string((*list)[i]) + " is not below 2^24 (or 0xFFFFFFFF for none)");
}

// The links are set after construction because the constructor used here takes just the four
// corners. The corners are copied as they stand, so rectangles of a definition stay relative to
// the block's origin.
PGMIO_SENSITIVITY_RECT library_rect(const SEU_RECT_SRC& r) {
    PGMIO_SENSITIVITY_RECT rect(r.start_row, r.start_col, r.end_row, r.end_col);
    rect.m_links = r.links;
    return rect;
}

// Copies a checked source into a new library scheme and repeats none of the checks, so it relies
// on check_scheme having passed. build_sensitivity_definition hands the result straight to the
// constructor of the definition, and nothing here deletes it.
PGMIO_SENSITIVITY_SCHEME* library_scheme(const SENSITIVITY_SRC& s) {
    auto* scheme = new PGMIO_SENSITIVITY_SCHEME;
    scheme->m_rows = s.rows;
    scheme->m_cols = s.columns;
    for (const SEU_RECT_SRC& r : s.never) scheme->m_never_rects.push_back(library_rect(r));
    for (const SEU_RECT_SRC& r : s.always) scheme->m_always_rects.push_back(library_rect(r));
    for (const SEU_RECT_SRC& r : s.skip) scheme->m_skip_columns.push_back(library_rect(r));
    // The definitions keep their order and so do their rectangles; the links are indices into that
    // rectangle order and would point elsewhere if it changed.
    for (const SEU_BLOCK_DEFINITION_SRC& d : s.block_definitions) {
        PGMIO_SENSITIVITY_BLOCK_DEFINITION def(d.name, d.rows, d.columns);
        for (const SEU_RECT_SRC& r : d.rectangles) def.m_rects.push_back(library_rect(r));
        scheme->m_block_definitions.push_back(std::move(def));
    }
    for (const SEU_BLOCK_SRC& b : s.blocks)
        scheme->m_blocks.emplace_back(b.name, b.origin_row, b.origin_col, b.end_row, b.end_col);
    return scheme;
}

// KIND must be the definition's concrete class, since its thunk describes how the object is
// stored. The caller therefore casts down first and passes the matching class name, which is
// stored as the root type and compared when the segment is read back.
template <class KIND>
void write_root(PDB_ARCHIVE& archive, KIND* definition, const char* root_type_name) {
    pdb_write_ptr(archive, ".seu", PDB_DDB_SEG_BASE::extension,
                  [root_type_name](PDB_SEGMENT& s, KIND** p) {
                      s.set_root_type_name(root_type_name);
                      s.set_field("ptr", 248);
                      s.transfer_object_ptr(p, KIND::pdb_thunk());
                  },
                  definition, 0, 7, 0);
}

}  // namespace

// Reads the whole section first and checks it afterwards, because the rules compare keys with one
// another: blocks with definitions, lists with the grid, the grid with the bus. The PCF kind also
// needs the first record of `source`, so the records must be filled in before this call.
SENSITIVITY_SRC parse_sensitivity(const SOURCE_READER& r, const json& v, const PCF_SOURCE& source) {
    OBJECT top(r, v, "sensitivity");
    SENSITIVITY_SRC s;
    std::string kind;
    top.text("kind", kind);
    if (kind != "PCF" && kind != "NPCF") r.fail(top.at("kind"), "expected \"PCF\" or \"NPCF\", found \"" + kind + "\"");
    s.npcf = kind == "NPCF";
    top.s("family", s.family);
    // This is a range test only. Whether the family is present in the device tables is settled in
    // build_sensitivity_definition, so a source can be parsed before those tables exist.
    if (s.family < 1 || s.family > 74) r.fail(top.at("family"), "a family value is 1 to 74");
    top.u("rows", s.rows);
    top.u("columns", s.columns);
    s.never = read_rects(r, top, "never", false);
    s.always = read_rects(r, top, "always", false);
    s.skip = read_rects(r, top, "skip", false);
    if (const json* d = top.take("block_definitions"))
        s.block_definitions =
            object_list<SEU_BLOCK_DEFINITION_SRC>(r, *d, top.at("block_definitions"), [&](OBJECT& o) {
                SEU_BLOCK_DEFINITION_SRC def;
                o.text("name", def.name);
                o.u("rows", def.rows);
                o.u("columns", def.columns);
                def.rectangles = read_rects(r, o, "rectangles", true);
                return def;
            });
    if (const json* b = top.take("blocks"))
        s.blocks = object_list<SEU_BLOCK_SRC>(r, *b, top.at("blocks"), [&](OBJECT& o) {
            SEU_BLOCK_SRC block;
            o.text("name", block.name);
            SEU_RECT_SRC extent = read_rect(r, o, false, "origin");
            // The test must come before the casts to unsigned below, where a -1 would turn into
            // 4294967295.
            if (extent.start_row < 0 || extent.start_col < 0 || extent.end_row < 0 || extent.end_col < 0)
                r.fail(o.place(), "a block's origin and end are not negative");
            block.origin_row = uint32_t(extent.start_row);
            block.origin_col = uint32_t(extent.start_col);
            block.end_row = uint32_t(extent.end_row);
            block.end_col = uint32_t(extent.end_col);
            return block;
        });
    if (const json* d = top.take("npcf_device")) {
        if (!s.npcf) r.fail(top.at("npcf_device"), "only the NPCF kind has a control-file device");
        OBJECT o(r, *d, top.at("npcf_device"));
        SEU_NPCF_DEVICE_SRC device;
        o.b("vertical_address_register", device.vertical_address_register);
        o.u("address_width", device.address_width);
        o.u("data_width", device.data_width);
        if (const json* f = o.take("frames")) device.frames = r.unsigned_array<uint32_t>(*f, o.at("frames"));
        if (const json* f = o.take("offsets")) device.offsets = r.unsigned_array<uint32_t>(*f, o.at("offsets"));
        o.finish();
        s.npcf_device = std::move(device);
    }
    top.finish();
    // The common rules go first, as the checks of either kind take a grid with at least one row
    // and one column for granted.
    check_scheme(r, s);
    if (s.npcf)
        check_npcf_device(r, s);
    else
        check_bus(r, s, source);
    return s;
}

// The source must have a sensitivity section, as the optional is read without a test. Refusals
// that need the device database are made here, where the tables are loaded, instead of while
// parsing.
std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> build_sensitivity_definition(const PCF_SOURCE& source,
                                                                           const std::string& label) {
    const SOURCE_READER r(label);
    const SENSITIVITY_SRC& s = *source.sensitivity;
    const DEVICEDB_TABLES& tables = devicedb_tables();
    if (std::none_of(tables.families.begin(), tables.families.end(),
                     [&](const DEVICEDB_FAMILY_ROW& f) { return f.value == s.family; }))
        r.fail("sensitivity.family",
               "family " + std::to_string(s.family) + " is not in the device tables (build them first)");
    const bool trait = DEV_FAMILY_MANAGER().test_trait_of(static_cast<DEV_FAMILY_ENUM>(s.family),
                                                          static_cast<DEV_FAMILY_TRAIT_ENUM>(SENSITIVITY_TRAIT));
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> definition;
    std::printf("Sensitivity definition of %s:\n", source.name.c_str());
    if (s.npcf) {
        if (!trait)
            r.fail("sensitivity.family",
                   "family " + std::to_string(s.family) + " has no trait 45; the NPCF kind needs it");
        // check_npcf_device has confirmed that the device is present and that both lists have the
        // length of their width. Each width goes in twice, as an integer setting and as the size
        // of the list that belongs to it.
        const SEU_NPCF_DEVICE_SRC& d = *s.npcf_device;
        const NPCF_DEVICE_INFO info(
            {{5, d.address_width}, {6, d.data_width}}, {{54, d.vertical_address_register}},
            {NPCF_ARGUMENT(13, NPCF_DEVICE_ARGUMENT_GROUP, d.address_width, {d.frames}),
             NPCF_ARGUMENT(20, NPCF_DEVICE_ARGUMENT_GROUP, d.data_width, {d.offsets})});
        auto npcf = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_NPCF>(library_scheme(s));
        npcf->create_sensitivity_definition(info, s.family);
        definition = std::move(npcf);
    } else {
        // The list and its records belong to this function. They are needed only while the
        // definition is being created and are released right after it.
        std::vector<PGMIO_PCF_FILE_INFO*>* records = build_records(source);
        auto pcf = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_PCF>(library_scheme(s));
        pcf->create_sensitivity_definition(*records, s.family);
        delete_records(records);
        definition = std::move(pcf);
    }
    // Pushes the size report out before check_tables can lead to an exception, so the report comes
    // ahead of the message about it.
    std::fflush(stdout);
    // An empty text means that the tables keep the loaders' rules; otherwise the text says which
    // rule is broken and goes into the message.
    const std::string broken = definition->check_tables();
    if (!broken.empty()) r.fail("sensitivity", "the built definition breaks a loader's rule: " + broken);
    return definition;
}

void write_sensitivity_archive(PGMIO_SENSITIVITY_DEFINITION& definition, const std::string& base) {
    PDB_ARCHIVE archive;
    archive.open(base);
    const std::string file = archive.file();
    // Stays null when the definition is neither of the two kinds. Nothing is written then, and the
    // test after closing turns it into a BUILD_ERROR.
    const char* root = nullptr;
    try {
        // The cast finds the concrete class, which write_root needs as its template argument to
        // pick the right thunk.
        if (auto* pcf = dynamic_cast<PGMIO_SENSITIVITY_DEFINITION_PCF*>(&definition)) {
            root = "PGMIO_SENSITIVITY_DEFINITION_PCF";
            write_root(archive, pcf, root);
        } else if (auto* npcf = dynamic_cast<PGMIO_SENSITIVITY_DEFINITION_NPCF*>(&definition)) {
            root = "PGMIO_SENSITIVITY_DEFINITION_NPCF";
            write_root(archive, npcf, root);
        }
    } catch (const TESSALY_EXCEPTION&) {
        // The archive is closed before the library's exception is replaced by a BUILD_ERROR that
        // names the file, the one kind of error callers are told to expect.
        archive.close();
        throw BUILD_ERROR(file + ": cannot write the sensitivity segment");
    }
    archive.close();
    // A second archive object opens the closed file again, so the root type compared below comes
    // from what was stored and not from the state of the writer.
    PDB_ARCHIVE check;
    if (root == nullptr || !check.open(base) || check.segment_root_type_name(".seu", PDB_DDB_SEG_BASE::extension) != root)
        throw BUILD_ERROR(file + ": reading the written sensitivity segment back failed");
    check.close();
}

}  // namespace vellum_devicedb
