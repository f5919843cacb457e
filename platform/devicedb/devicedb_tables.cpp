// The device database's compiled table (see devicedb_tables.h): reader,
// indexes and the process-wide copy that the devinfo, devicedb and partnames
// stand-ins answer from.
#include "devicedb/devicedb_tables.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "devicedb/devicedb_compact.h"
#include "devicedb/devicedb_pins.h"

namespace {

using json = nlohmann::json;

// Part names and package names pass through here both when they are indexed and when they are
// looked up, which is what makes those look-ups ignore case. The cast matters because std::toupper
// is undefined for a negative char.
std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The place is a path into the JSON, built up by the callers, so a part with a negative pin count
// is reported as "parts[3].pins: -1 is out of range".
[[noreturn]] void fail(const std::string& place, const std::string& problem) {
    throw std::runtime_error(place + ": " + problem);
}

// The result refers into the parsed document and lives no longer than it does. A key whose value
// is null counts as present here and is turned down by the caller's type check.
const json& need(const json& object, const char* key, const std::string& place) {
    if (!object.is_object()) fail(place, "expected an object");
    const auto it = object.find(key);
    if (it == object.end()) fail(place, std::string("no \"") + key + "\"");
    return *it;
}

// Both limits are inclusive. A number written as 3.0 is a float to the JSON library and is
// refused.
int64_t integer(const json& v, const std::string& place, int64_t min, int64_t max) {
    if (!v.is_number_integer()) fail(place, "expected an integer");
    // A value above INT64_MAX would turn negative in a plain cast. It is pinned to INT64_MAX
    // instead, which exceeds the largest limit passed here (UINT32_MAX), so it fails the range
    // check and the message shows the pinned number.
    const int64_t value = v.is_number_unsigned() ? (v.get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX
                                                                                            : int64_t(v.get<uint64_t>()))
                                                 : v.get<int64_t>();
    if (value < min || value > max) fail(place, std::to_string(value) + " is out of range");
    return value;
}

int32_t i32(const json& object, const char* key, const std::string& place) {
    return int32_t(integer(need(object, key, place), place + "." + key, INT32_MIN, INT32_MAX));
}

uint32_t u32(const json& object, const char* key, const std::string& place) {
    return uint32_t(integer(need(object, key, place), place + "." + key, 0, UINT32_MAX));
}

// This does not go through integer(), which would pin the upper half of the 64-bit range. The
// library stores a plain non-negative integer as unsigned, so a minus sign or a fraction is
// refused.
uint64_t u64(const json& object, const char* key, const std::string& place) {
    const json& v = need(object, key, place);
    if (!v.is_number_unsigned()) fail(place + "." + key, "expected an unsigned integer");
    return v.get<uint64_t>();
}

std::string text(const json& object, const char* key, const std::string& place) {
    const json& v = need(object, key, place);
    if (!v.is_string()) fail(place + "." + key, "expected a text");
    return v.get<std::string>();
}

// A text that may be absent ("").
std::string optional_text(const json& object, const char* key, const std::string& place) {
    // Absence alone gives the empty text; a key that is present with another type, null included,
    // still fails in text().
    if (!object.contains(key)) return std::string();
    return text(object, key, place);
}

// An absent key means no traits. Negative entries are refused, and a repeated trait is kept as
// often as it is listed.
std::vector<int32_t> traits(const json& object, const char* key, const std::string& place) {
    std::vector<int32_t> out;
    if (!object.contains(key)) return out;
    // The const operator[] requires the key to exist, so the contains() test above has to come
    // first.
    const json& list = object[key];
    if (!list.is_array()) fail(place + "." + key, "expected an array");
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back(int32_t(integer(list[i], place + "." + key + "[" + std::to_string(i) + "]", 0, INT32_MAX)));
    // Sorting here keeps the ascending order promised for the row's traits, whatever order the
    // JSON lists them in.
    std::sort(out.begin(), out.end());
    return out;
}

// A record: every field the object gives, the others at their defaults.
ZODAVO_DEVICE_INFO record(const json& object, const std::string& place) {
    ZODAVO_DEVICE_INFO info;
    if (!object.is_object()) fail(place, "expected an object");
// The readers take the member's own name as the JSON key through #name, so renaming a member of
// the record also changes the key that is read. An absent key leaves the member untouched.
#define VELLUM_DEVICEDB_READ_BOOL(name)                                            \
    if (const auto it = object.find(#name); it != object.end()) {                 \
        if (!it->is_boolean()) fail(place + "." #name, "expected true or false"); \
        info.name = it->get<bool>();                                              \
    }
// The range is checked before the narrowing cast, so 256 is an error and does not become 0.
#define VELLUM_DEVICEDB_READ_U8(name) \
    if (object.contains(#name)) info.name = uint8_t(integer(object[#name], place + "." #name, 0, UINT8_MAX));
#define VELLUM_DEVICEDB_READ_I32(name) \
    if (object.contains(#name)) info.name = int32_t(integer(object[#name], place + "." #name, INT32_MIN, INT32_MAX));
#define VELLUM_DEVICEDB_READ_U32(name) \
    if (object.contains(#name)) info.name = uint32_t(integer(object[#name], place + "." #name, 0, UINT32_MAX));
#define VELLUM_DEVICEDB_READ_TEXT(name) \
    if (object.contains(#name)) info.name = text(object, #name, place);
// The kind given in the field list is pasted onto the prefix to pick one of the readers above. A
// field of a new kind needs a reader of that name here, or the expansion does not compile.
#define VELLUM_DEVICEDB_READ_FIELD(kind, name) VELLUM_DEVICEDB_READ_##kind(name)
    // The field list expands to one reader per listed field. Keys of the object that are not in
    // the list are ignored without an error.
    ZODAVO_DEVICE_INFO_FIELDS(VELLUM_DEVICEDB_READ_FIELD)
#undef VELLUM_DEVICEDB_READ_FIELD
#undef VELLUM_DEVICEDB_READ_TEXT
#undef VELLUM_DEVICEDB_READ_U32
#undef VELLUM_DEVICEDB_READ_I32
#undef VELLUM_DEVICEDB_READ_U8
#undef VELLUM_DEVICEDB_READ_BOOL
    return info;
}

const json& list(const json& top, const char* key) {
    const json& v = need(top, key, "(top level)");
    if (!v.is_array()) fail(key, "expected an array");
    return v;
}

// Positions are stored instead of pointers, so the index stays right when the table is moved or
// copied. A repeated value is reported at its later row: if rows 2 and 4 both carry 7, the message
// names row 4.
template <class ROW>
void index_values(const std::vector<ROW>& rows, std::map<int32_t, size_t>& index, const char* what) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (!index.emplace(rows[i].value, i).second)
            fail(std::string(what) + "[" + std::to_string(i) + "]", "value " + std::to_string(rows[i].value) +
                                                                          " appears twice");
}

// A whole regular file mapped read-only; not mapped when the file cannot be
// opened or is empty.
class FILE_MAP {
public:
    explicit FILE_MAP(const std::string& path) {
        const BK_FD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return;
        struct stat st {};
        // Opening a directory for reading succeeds, hence the regular-file test. A size of zero
        // has to be excluded because mmap refuses an empty length.
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
            // mmap reports failure with MAP_FAILED, which is not null. Storing it would make
            // mapped() true and have the destructor unmap a bad address.
            if (p != MAP_FAILED) {
                m_data = p;
                m_size = size_t(st.st_size);
            }
        }
    }
    ~FILE_MAP() {
        if (m_data) ::munmap(m_data, m_size);
    }
    // Two copies would both unmap the same range, so the object cannot be copied.
    FILE_MAP(const FILE_MAP&) = delete;
    FILE_MAP& operator=(const FILE_MAP&) = delete;

    bool mapped() const { return m_data != nullptr; }
    // The view borrows the mapping and must not outlive this object; without a mapping it is
    // empty.
    std::string_view bytes() const { return {static_cast<const char*>(m_data), m_size}; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

// A null table means that nothing has been read yet. A failed read stores an empty table, so it is
// not tried again until a reload. The call count is independent of both and survives a reload.
struct STATE {
    std::unique_ptr<DEVICEDB_TABLES> tables;
    std::string problem;
    uint64_t calls = 0;
};

STATE& state() {
    // Being local to the function, the state is constructed at the first call, so it can be used
    // during the start-up of other translation units.
    static STATE s;
    return s;
}

}  // namespace

// The pointer leads into the row vector. For the process-wide table it is good until
// devicedb_tables_reload() drops that table.
const DEVICEDB_FAMILY_ROW* DEVICEDB_TABLES::family(int32_t value) const {
    const auto it = family_index.find(value);
    return it == family_index.end() ? nullptr : &families[it->second];
}

const DEVICEDB_DIE_ROW* DEVICEDB_TABLES::die(int32_t value) const {
    const auto it = die_index.find(value);
    return it == die_index.end() ? nullptr : &dies[it->second];
}

const DEVICEDB_PACKAGE_ROW* DEVICEDB_TABLES::package(int32_t value) const {
    const auto it = package_index.find(value);
    return it == package_index.end() ? nullptr : &packages[it->second];
}

const DEVICEDB_PART_ROW* DEVICEDB_TABLES::part(int32_t value) const {
    // Parts need no index by value, since the parser insists that row i has value i + 1: value 1
    // is parts[0]. Zero must be turned away first, because subtracting 1 from it would wrap
    // around.
    if (value < 1 || size_t(value) > parts.size()) return nullptr;
    return &parts[size_t(value) - 1];
}

// This searches the part names alone; package names have their own index, used by
// part_by_package_name().
const DEVICEDB_PART_ROW* DEVICEDB_TABLES::part_by_name(const std::string& name) const {
    const auto it = part_index.find(upper(name));
    return it == part_index.end() ? nullptr : &parts[it->second];
}

const DEVICEDB_PART_ROW* DEVICEDB_TABLES::part_by_package_name(const std::string& name) const {
    const auto it = package_name_index.find(upper(name));
    return it == package_name_index.end() ? nullptr : &parts[it->second];
}

namespace {

// A "bitgen" row of an "npcf" row (the builder's bitgen_row).
std::vector<DEVICEDB_BITGEN_BLOCK> bitgen_blocks(const json& section, const std::string& place) {
    // Serves two levels of the table: the family's "bitgen" section and each entry of its
    // "devices", both of which hold a "blocks" array of the same shape.
    const json& blocks = need(section, "blocks", place);
    if (!blocks.is_array()) fail(place + ".blocks", "expected an array");
    std::vector<DEVICEDB_BITGEN_BLOCK> out;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::string bplace = place + ".blocks[" + std::to_string(b) + "]";
        DEVICEDB_BITGEN_BLOCK block;
        block.type = u32(blocks[b], "type", bplace);
        block.name = text(blocks[b], "name", bplace);
        block.kind = u32(blocks[b], "kind", bplace);
        block.frame_bytes = u32(blocks[b], "frame_bytes", bplace);
        const json& areas = need(blocks[b], "areas", bplace);
        if (!areas.is_array()) fail(bplace + ".areas", "expected an array");
        for (size_t a = 0; a < areas.size(); ++a) {
            const std::string aplace = bplace + ".areas[" + std::to_string(a) + "]";
            block.areas.push_back({text(areas[a], "name", aplace), u32(areas[a], "bits", aplace)});
        }
        // The fields are optional, and a block without the key keeps an empty list. If the key is
        // there it must hold an array.
        if (blocks[b].contains("fields")) {
            const json& fields = need(blocks[b], "fields", bplace);
            if (!fields.is_array()) fail(bplace + ".fields", "expected an array");
            for (size_t f = 0; f < fields.size(); ++f) {
                const std::string fplace = bplace + ".fields[" + std::to_string(f) + "]";
                block.fields.push_back({text(fields[f], "name", fplace), u32(fields[f], "type", fplace)});
            }
        }
        out.push_back(std::move(block));
    }
    return out;
}

// The key is required and must be a JSON boolean; 0 and 1 are refused.
bool flag_of(const json& object, const char* key, const std::string& place) {
    const json& v = need(object, key, place);
    if (!v.is_boolean()) fail(place + "." + key, "expected true or false");
    return v.get<bool>();
}

// The "devices" of a "bitgen" row (the builder's bitgen_row): each entry's
// blocks as the family's, its optional "frame_header" and its feedback.
std::vector<DEVICEDB_BITGEN_DEVICE> bitgen_devices(const json& section, const std::string& place) {
    std::vector<DEVICEDB_BITGEN_DEVICE> out;
    // A description without "devices" is valid and gives an empty list, unlike the "ctrlbuild"
    // section, where the key is required.
    if (!section.contains("devices")) return out;
    const json& devices = need(section, "devices", place);
    if (!devices.is_array()) fail(place + ".devices", "expected an array");
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string dplace = place + ".devices[" + std::to_string(i) + "]";
        DEVICEDB_BITGEN_DEVICE device;
        device.pcf = text(devices[i], "pcf", dplace);
        device.blocks = bitgen_blocks(devices[i], dplace);
        device.pr_read_count = u32(devices[i], "pr_read_count", dplace);
        device.pr_write_count = u32(devices[i], "pr_write_count", dplace);
        device.pr_fail_to_write_last_frame = flag_of(devices[i], "pr_fail_to_write_last_frame", dplace);
        if (devices[i].contains("frame_header")) {
            const std::string hplace = dplace + ".frame_header";
            const json& h = need(devices[i], "frame_header", dplace);
            // The flag tells a header that was given from one left at its defaults, which the
            // header's values alone could not show.
            device.has_header = true;
            device.header.e = u32(h, "e", hplace);
            device.header.f = u32(h, "f", hplace);
            const json& d = need(h, "d", hplace);
            if (!d.is_array()) fail(hplace + ".d", "expected an array");
            // Each entry has to fit in four bits: 15 is accepted, 16 fails with its position in
            // the list.
            for (size_t k = 0; k < d.size(); ++k)
                device.header.d.push_back(uint8_t(integer(d[k], hplace + ".d[" + std::to_string(k) + "]", 0, 15)));
            device.header.d4_mode = flag_of(h, "d4_mode", hplace);
            device.header.calculate_edcrc = flag_of(h, "calculate_edcrc", hplace);
            device.header.min_d4_segments = u32(h, "min_d4_segments", hplace);
        }
        out.push_back(std::move(device));
    }
    return out;
}

// A "ctrlbuild" row of an "npcf" row (the builder's ctrlbuild_row).
std::vector<DEVICEDB_CTRLBUILD_DEVICE> ctrlbuild_devices(const json& section, const std::string& place) {
    const json& devices = need(section, "devices", place);
    if (!devices.is_array()) fail(place + ".devices", "expected an array");
    std::vector<DEVICEDB_CTRLBUILD_DEVICE> out;
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string dplace = place + ".devices[" + std::to_string(i) + "]";
        DEVICEDB_CTRLBUILD_DEVICE device;
        device.pcf = text(devices[i], "pcf", dplace);
        const json& blocks = need(devices[i], "mlab_blocks", dplace);
        if (!blocks.is_array()) fail(dplace + ".mlab_blocks", "expected an array");
        for (size_t b = 0; b < blocks.size(); ++b) {
            const std::string bplace = dplace + ".mlab_blocks[" + std::to_string(b) + "]";
            device.mlab_blocks.push_back(
                {u32(blocks[b], "control_bit", bplace), u32(blocks[b], "first_bit", bplace), u32(blocks[b], "n_bits", bplace)});
        }
        out.push_back(std::move(device));
    }
    return out;
}

// The distinct non-empty speed-grade texts of the parts, in table order.
std::vector<std::string> speed_grades_of(const std::vector<DEVICEDB_PART_ROW>& parts) {
    // The order of first appearance defines the grade numbers, so a sorted container would
    // renumber them. Parts with the grades "8", "", "6", "8" give the list "8", "6", which makes
    // "6" grade 2.
    std::vector<std::string> out;
    for (const DEVICEDB_PART_ROW& p : parts)
        if (!p.speed_grade.empty() && std::find(out.begin(), out.end(), p.speed_grade) == out.end())
            out.push_back(p.speed_grade);
    return out;
}

}  // namespace

int32_t DEVICEDB_TABLES::speed_grade_value(const std::string& text) const {
    // The list is rebuilt from the parts at each call, so the cost grows with the number of parts.
    // Adding or reordering parts can change the number of a grade, so a number belongs to the
    // table it came from.
    const std::vector<std::string> grades = speed_grades_of(parts);
    const auto it = std::find(grades.begin(), grades.end(), text);
    // The condition of the conditional operator is the whole "or" expression, so an empty or
    // unknown text gives 0 and a found one its position plus 1.
    return text.empty() || it == grades.end() ? 0 : int32_t(it - grades.begin()) + 1;
}

std::string DEVICEDB_TABLES::speed_grade_text(int32_t value) const {
    const std::vector<std::string> grades = speed_grades_of(parts);
    // Testing for a positive value first keeps 0 and negative numbers from becoming an index;
    // grade 1 is entry 0.
    return value > 0 && size_t(value) <= grades.size() ? grades[size_t(value) - 1] : std::string();
}

// The four sections families, dies, packages and parts must be present, though they may be empty
// arrays; "npcf" may be missing. The first problem throws, and the partly filled table is
// discarded with it.
DEVICEDB_TABLES devicedb_parse_tables(const std::string& source) {
    json top;
    try {
        top = json::parse(source);
    } catch (const json::exception& e) {
        // The library's exception becomes a std::runtime_error with a place, the same form as the
        // other problems found by the parser.
        fail("(top level)", std::string("not valid JSON: ") + e.what());
    }
    if (!top.is_object()) fail("(top level)", "expected an object");

    DEVICEDB_TABLES t;
    const json& families = list(top, "families");
    for (size_t i = 0; i < families.size(); ++i) {
        const std::string place = "families[" + std::to_string(i) + "]";
        DEVICEDB_FAMILY_ROW row;
        row.value = i32(families[i], "value", place);
        row.name = text(families[i], "name", place);
        row.traits = traits(families[i], "traits", place);
        row.info = families[i].contains("devinfo") ? record(families[i]["devinfo"], place + ".devinfo")
                                                   : ZODAVO_DEVICE_INFO{};
        // The row's value is written after the record is read, so it wins over whatever the record
        // left in that member.
        row.info.family = DEV_FAMILY_ENUM(row.value);
        t.families.push_back(std::move(row));
    }
    const json& dies = list(top, "dies");
    for (size_t i = 0; i < dies.size(); ++i) {
        const std::string place = "dies[" + std::to_string(i) + "]";
        DEVICEDB_DIE_ROW row;
        row.value = i32(dies[i], "value", place);
        row.family = i32(dies[i], "family", place);
        row.name = text(dies[i], "name", place);
        row.debug_name = optional_text(dies[i], "debug_name", place);
        // The record starts from the defaults and not from the family's row. A field that the
        // die's "devinfo" omits is therefore not inherited here; the table has to spell out the
        // family's values for the die.
        row.info = dies[i].contains("devinfo") ? record(dies[i]["devinfo"], place + ".devinfo") : ZODAVO_DEVICE_INFO{};
        row.info.family = DEV_FAMILY_ENUM(row.family);
        row.info.die = DEV_DEVICE_ENUM(row.value);
        t.dies.push_back(std::move(row));
    }
    const json& packages = list(top, "packages");
    for (size_t i = 0; i < packages.size(); ++i) {
        const std::string place = "packages[" + std::to_string(i) + "]";
        DEVICEDB_PACKAGE_ROW row;
        row.value = i32(packages[i], "value", place);
        row.name = text(packages[i], "name", place);
        row.pins = u32(packages[i], "pins", place);
        t.packages.push_back(std::move(row));
    }
    const json& parts = list(top, "parts");
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string place = "parts[" + std::to_string(i) + "]";
        DEVICEDB_PART_ROW row;
        row.value = i32(parts[i], "value", place);
        // part() uses the value as a position without searching, so a gap or a swapped row has to
        // stop the load. The first part must have value 1.
        if (row.value != int32_t(i + 1)) fail(place + ".value", "parts are numbered 1 upward in table order");
        row.name = text(parts[i], "name", place);
        row.device = text(parts[i], "device", place);
        row.package_name = text(parts[i], "package_name", place);
        row.speed_grade = optional_text(parts[i], "speed_grade", place);
        // The family, die and package numbers are not checked against their sections, so looking
        // one of them up later can give null.
        row.family = i32(parts[i], "family", place);
        row.die = i32(parts[i], "die", place);
        row.package = i32(parts[i], "package", place);
        row.pins = u32(parts[i], "pins", place);
        row.traits = traits(parts[i], "traits", place);
        // The keys tested from here on are optional, and a missing one keeps the default of the
        // row, such as all ones for "no ordering number".
        if (parts[i].contains("opn_enum")) row.opn_enum = u32(parts[i], "opn_enum", place);
        if (parts[i].contains("opn_hash")) row.opn_hash = u64(parts[i], "opn_hash", place);
        if (parts[i].contains("subdevice_id_code"))
            row.subdevice_id_code = u32(parts[i], "subdevice_id_code", place);
        if (parts[i].contains("subdevice_id_mask"))
            row.subdevice_id_mask = u32(parts[i], "subdevice_id_mask", place);
        t.parts.push_back(std::move(row));
    }

    if (top.contains("npcf")) {
        const json& rows = list(top, "npcf");
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string place = "npcf[" + std::to_string(i) + "]";
            DEVICEDB_NPCF_ROW row;
            row.name = text(rows[i], "name", place);
            row.cb_width = u32(rows[i], "cb_width", place);
            const json& blocks = need(rows[i], "blocks", place);
            if (!blocks.is_array()) fail(place + ".blocks", "expected an array");
            for (size_t b = 0; b < blocks.size(); ++b) {
                const std::string bplace = place + ".blocks[" + std::to_string(b) + "]";
                DEVICEDB_NPCF_BLOCK block;
                block.type = u32(blocks[b], "type", bplace);
                block.length = u32(blocks[b], "length", bplace);
                const json& add = need(blocks[b], "add_one_word", bplace);
                if (!add.is_boolean()) fail(bplace + ".add_one_word", "expected true or false");
                block.add_one_word = add.get<bool>();
                const json& dyn = need(blocks[b], "dyn_data", bplace);
                if (!dyn.is_array()) fail(bplace + ".dyn_data", "expected an array");
                for (size_t d = 0; d < dyn.size(); ++d) {
                    const std::string dplace = bplace + ".dyn_data[" + std::to_string(d) + "]";
                    DEVICEDB_NPCF_DYN_DATA entry;
                    entry.kind = u32(dyn[d], "kind", dplace);
                    const json& xflip = need(dyn[d], "xflip", dplace);
                    if (!xflip.is_boolean()) fail(dplace + ".xflip", "expected true or false");
                    entry.xflip = xflip.get<bool>();
                    entry.total_bits = u32(dyn[d], "total_bits", dplace);
                    const json& obs = need(dyn[d], "ob_datas", dplace);
                    if (!obs.is_array()) fail(dplace + ".ob_datas", "expected an array");
                    for (size_t o = 0; o < obs.size(); ++o) {
                        const std::string oplace = dplace + ".ob_datas[" + std::to_string(o) + "]";
                        entry.ob_datas.push_back({u32(obs[o], "type", oplace), u32(obs[o], "bit_index", oplace),
                                                  u32(obs[o], "bit_offset", oplace), u32(obs[o], "n_bits", oplace)});
                    }
                    block.dyn_data.push_back(std::move(entry));
                }
                row.blocks.push_back(std::move(block));
            }
            // The same section is read twice, once for the family's own blocks and once for its
            // per-device entries. The flag records that the section was present even when its
            // block list is empty.
            if (rows[i].contains("bitgen")) {
                row.has_bitgen = true;
                row.bitgen = bitgen_blocks(need(rows[i], "bitgen", place), place + ".bitgen");
                row.bitgen_devices = bitgen_devices(need(rows[i], "bitgen", place), place + ".bitgen");
            }
            if (rows[i].contains("ctrlbuild"))
                row.ctrlbuild = ctrlbuild_devices(need(rows[i], "ctrlbuild", place), place + ".ctrlbuild");
            // The key is a lower-cased copy, while row.name keeps the spelling of the table. Names
            // that differ in case alone therefore collide.
            std::string key = row.name;
            for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
            // The message uses the key because the row may already have been moved from when the
            // insertion is refused.
            if (!t.npcf.emplace(key, std::move(row)).second) fail(place + ".name", "\"" + key + "\" appears twice");
        }
    }

    // Indexing comes last because it records positions in the finished row vectors.
    devicedb_index_tables(t);
    return t;
}

// The index maps are expected to be empty. They are not cleared here, so a second call on a table
// that has families would report the first one as a duplicate.
void devicedb_index_tables(DEVICEDB_TABLES& t) {
    index_values(t.families, t.family_index, "families");
    index_values(t.dies, t.die_index, "dies");
    index_values(t.packages, t.package_index, "packages");
    // The first part of a name (or package name) answers for it.
    for (size_t i = 0; i < t.parts.size(); ++i) {
        // emplace leaves an existing entry alone, so repeated names are no error here, in contrast
        // to index_values(). If parts[0] and parts[3] share a package name, the index keeps
        // position 0.
        t.part_index.emplace(upper(t.parts[i].name), i);
        t.package_name_index.emplace(upper(t.parts[i].package_name), i);
    }
}

bool devicedb_read_file(const std::string& path, std::string& out) {
    out.clear();
    const BK_FD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.resize(size_t(st.st_size));
        ok = bk_read_exactly(fd.get(), out.data(), out.size());
    }
    // A short or failed read may leave part of the file or filler bytes in the buffer, so it is
    // emptied before false is returned.
    if (!ok) out.clear();
    return ok;
}

std::string devicedb_tables_path() { return gen_get_device_db_fullpath() + "/platform/devicedb.json"; }

// The reference stays good until devicedb_tables_reload(). Callers that keep it, or pointers to
// its rows, across a reload would read freed memory.
const DEVICEDB_TABLES& devicedb_tables() {
    STATE& s = state();
    if (s.tables) return *s.tables;
    // The compact form answers when it was made from exactly this JSON text
    // (devicedb_compact.h); otherwise the JSON is parsed. Both are mapped
    // for the check and the decode: the page cache's pages, no fresh memory.
    {
        const FILE_MAP json(devicedb_tables_path());
        const FILE_MAP compact(devicedb_compact_path());
        // Decoding goes into a separate table that is adopted on success alone, so a refused
        // compact form leaves no half-filled rows behind. Leaving the block also releases both
        // mappings before the JSON is read in full.
        auto t = std::make_unique<DEVICEDB_TABLES>();
        if (json.mapped() && compact.mapped() && devicedb_compact_decode(compact.bytes(), json.bytes(), *t)) {
            s.tables = std::move(t);
            s.problem.clear();
            return *s.tables;
        }
    }
    devicedb_load_json_table(devicedb_tables_path(), s.tables, s.problem, devicedb_parse_tables);
    // The loader fills the slot on success and on a failed read or parse alike, so there is a
    // table to refer to even when it is empty.
    return *s.tables;
}

// Nothing is read here; the next query does that. The count of calls is left as it is.
void devicedb_tables_reload() {
    STATE& s = state();
    s.tables.reset();
    s.problem.clear();
    devicedb_pins_reload();
}

std::string devicedb_tables_problem() {
    // The read is forced first, since the reason would otherwise be empty simply because nothing
    // had been loaded yet.
    devicedb_tables();
    return state().problem;
}

uint64_t devicedb_test_call_count() { return state().calls; }

void devicedb_test_reset_call_count() { state().calls = 0; }

void devicedb_count_call() { ++state().calls; }
