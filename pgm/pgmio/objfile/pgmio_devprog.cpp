// The device-programming description (pgm/h/pgmio_devprog_export.h):
// pgmio_devprog_parse reads the JSON document into PGMIO_POF2_DEVPROG, whose
// sections are bit-section definitions made by the object model's factory;
// operator<< prints it. Exported for programs that load vellum.
//
// The document is read by vellum's JSON reader (pgm/pgmio/objfile/pgmio_json.h). Its
// exceptions pass to the caller unchanged, and so do ours for content that
// cannot be taken: empty segment lists and numbers that do not fit the
// 32-bit counts of a definition.
#include "pgmio_devprog_export.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "pgmio_json.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_owned_push.h"

namespace {

// Section names of a description, indexed by section number.
const char* const pgmio_pof2_section_names[7] = {
    "OPTION", "OPTION", "CRAM", "IO_CSR", "ERAM", "AUX_CSR", "MAX_SECTION",
};

// Falls back to the MAX_SECTION entry for a number outside the table, so the printer never indexes
// past its seven names. Numbers 0 and 1 both give "OPTION".
const char* section_name(int section) {
    // The table size is cast to int to keep the comparison signed; a negative number is caught by
    // the first test.
    if (section < 0 || section >= static_cast<int>(std::size(pgmio_pof2_section_names)))
        return pgmio_pof2_section_names[PGMIO_IPOF2_BITSREF::MAX_SECTION];
    return pgmio_pof2_section_names[section];
}

// The shape of a section's "dimension" member: data_add is an object with "data" and "add", offset
// is one number, segment_offset is a list of sizes accompanied by an "order" list.
enum class Kind { data_add, offset, segment_offset };

// One row ties together the key looked up under "sections", the section number handed to the
// definition's setters and the reader that fits its shape.
struct SectionEntry {
    const char* name;
    int number;
    Kind kind;
};

// The order in which sections are read, whatever their order in the document.
constexpr SectionEntry kSections[] = {
    {"CRAM", PGMIO_IPOF2_BITSREF::CRAM, Kind::data_add},
    {"ERAM", PGMIO_IPOF2_BITSREF::ERAM, Kind::data_add},
    {"OPTION", PGMIO_IPOF2_BITSREF::OPTIONS, Kind::offset},
    {"IO_CSR", PGMIO_IPOF2_BITSREF::CFF, Kind::segment_offset},
    {"AUX_CSR", PGMIO_IPOF2_BITSREF::MCU, Kind::segment_offset},
};

// Owns its definitions through raw pointers and deletes them in the destructor. Copying is
// disabled because two copies would delete the same definitions.
class PGMIO_POF2_DEVPROG : public PGMIO_IPOF2_DEVPROG {
public:
    PGMIO_POF2_DEVPROG() : m_factory(pgmio_pof2_get_factory()) {}
    PGMIO_POF2_DEVPROG(const PGMIO_POF2_DEVPROG&) = delete;
    PGMIO_POF2_DEVPROG& operator=(const PGMIO_POF2_DEVPROG&) = delete;

    ~PGMIO_POF2_DEVPROG() override {
        for (size_t i = 0; i < m_sections.size(); ++i) {
            delete m_sections[i];
            m_sections[i] = nullptr;
        }
    }

    const std::string& get_icd_device() const override { return m_icd_device; }
    const std::string& get_icd_version() const override { return m_icd_version; }
    int get_bitsdef_count() const override { return static_cast<int>(m_sections.size()); }
    // The object keeps ownership: the pointer is good only as long as the description lives, and
    // the caller must not delete it.
    PGMIO_IPOF2_BITSDEF* get_bitsdef(int index) const override {
        if (index < 0 || static_cast<size_t>(index) >= m_sections.size())
            throw std::out_of_range("invalid vector subscript");
        return m_sections[static_cast<size_t>(index)];
    }

    void set_icd_device(std::string text) { m_icd_device = std::move(text); }
    void set_icd_version(std::string text) { m_icd_version = std::move(text); }
    PGMIO_IPOF2_FACTORY* factory() const { return m_factory; }
    // Takes ownership of a finished definition.
    void append(std::unique_ptr<PGMIO_IPOF2_BITSDEF> def) {
        // Room is made while `def` still owns the definition, so if the allocation throws, the
        // definition is freed and the list is unchanged.
        m_sections.reserve(m_sections.size() + 1);
        pgmio_push_back_owned(m_sections, std::move(def));
    }

private:
    std::string m_icd_device;
    std::string m_icd_version;
    std::vector<PGMIO_IPOF2_BITSDEF*> m_sections;
    // Borrowed from pgmio_pof2_get_factory; the destructor leaves it alone.
    PGMIO_IPOF2_FACTORY* m_factory;
};

// A JSON number as a 32-bit count, truncated toward zero. Numbers whose
// truncation does not fit (negative, 2^32 or more, infinite) are refused.
uint32_t to_count(double value, const std::string& member) {
    // Written as a negated "in range" test so that NaN, for which both comparisons are false, is
    // refused too. -0.5 passes and becomes 0; 4294967295.9 passes and becomes 4294967295.
    if (!(value > -1.0 && value < 4294967296.0))
        throw PGMIO_JSON_EXCEPTION("Number out of range: " + member);
    return static_cast<uint32_t>(std::trunc(value));
}

uint32_t strict_count(const PGMIO_JSON_VALUE& object, const std::string& member) {
    return to_count(pgmio_json_as_number(pgmio_json_member(object, member)), member);
}

// The elements of a segment list as counts (an element that is not a number
// counts as 0); an empty list is refused.
std::vector<uint32_t> count_list(const PGMIO_JSON_VALUE& section, const std::string& member) {
    const PGMIO_JSON_VALUE& array = pgmio_json_as_array(pgmio_json_member(section, member));
    // The printer recognises a segment section by its non-empty size list, so an empty one could
    // not be told from an offset section.
    if (array.empty()) throw PGMIO_JSON_EXCEPTION("Empty array: " + member);
    std::vector<uint32_t> counts;
    counts.reserve(array.size());
    for (const PGMIO_JSON_VALUE& element : array)
        counts.push_back(to_count(pgmio_json_lenient_number(element), member));
    return counts;
}

// The new definition is wrapped at once, so a setter that throws before append does not leak it.
std::unique_ptr<PGMIO_IPOF2_BITSDEF> new_definition(PGMIO_POF2_DEVPROG& d) {
    return std::unique_ptr<PGMIO_IPOF2_BITSDEF>(d.factory()->create_bitsdef());
}

// Reads and checks everything before a definition is created, and appends last, so a refused
// section adds nothing to `d`. The other two readers keep the same order.
void read_data_add(PGMIO_POF2_DEVPROG& d, const SectionEntry& entry, const PGMIO_JSON_VALUE& value) {
    const PGMIO_JSON_VALUE& section = pgmio_json_as_object(value);
    const uint32_t data = strict_count(pgmio_json_as_object(pgmio_json_member(section, "dimension")), "data");
    const uint32_t add = strict_count(pgmio_json_as_object(pgmio_json_member(section, "dimension")), "add");
    // One factor is widened before multiplying, or the product would wrap unseen: 65536 x 65536 is
    // 2^32, which is 0 in 32 bits. It is refused here, while 65536 x 65535 passes.
    if (static_cast<uint64_t>(data) * add > 0xFFFFFFFFu)
        throw PGMIO_JSON_EXCEPTION("Number out of range: dimension");

    // Keyed by start row, so the ranges end up in ascending order whatever their order in the
    // document. It stays empty when "spare" is absent.
    std::map<uint32_t, uint32_t> spare;
    if (pgmio_json_has_member(section, "spare")) {
        for (const PGMIO_JSON_VALUE& element : pgmio_json_as_array(pgmio_json_member(section, "spare"))) {
            const PGMIO_JSON_VALUE& range = pgmio_json_lenient_object(element);
            const uint32_t start = strict_count(range, "start");
            // Both numbers are converted before the insert, so even a range dropped as a duplicate
            // must be in range.
            const uint32_t rows = strict_count(range, "rows");
            spare.emplace(start, rows);  // the first range with a start wins
        }
    }
    std::unique_ptr<PGMIO_IPOF2_BITSDEF> def = new_definition(d);
    def->set_2D(entry.number, data, add);
    def->set_spare_rows(entry.number, spare);
    d.append(std::move(def));
}

void read_offset(PGMIO_POF2_DEVPROG& d, const SectionEntry& entry, const PGMIO_JSON_VALUE& value) {
    const uint32_t n_bits = strict_count(pgmio_json_as_object(value), "dimension");
    std::unique_ptr<PGMIO_IPOF2_BITSDEF> def = new_definition(d);
    def->set_n_bits(entry.number, n_bits);
    d.append(std::move(def));
}

void read_segment_offset(PGMIO_POF2_DEVPROG& d, const SectionEntry& entry, const PGMIO_JSON_VALUE& value) {
    const PGMIO_JSON_VALUE& section = pgmio_json_as_object(value);
    const std::vector<uint32_t> sizes = count_list(section, "dimension");
    uint64_t total = 0;
    // The sum is kept in 64 bits and tested after each size: 3000000000 and 2000000000 each fit,
    // but their total of 5000000000 is refused at the second.
    for (uint32_t size : sizes) {
        total += size;
        if (total > 0xFFFFFFFFu) throw PGMIO_JSON_EXCEPTION("Number out of range: dimension");
    }
    const std::vector<uint32_t> order = count_list(section, "order");
    std::unique_ptr<PGMIO_IPOF2_BITSDEF> def = new_definition(d);
    def->set_segment_sizes(entry.number, sizes);
    def->set_segment_order(entry.number, order);
    d.append(std::move(def));
}

}  // namespace

// The caller owns the returned object. Until the release at the end a unique_ptr holds it, so an
// exception from any section frees the description with the definitions already appended.
PGMIO_IPOF2_DEVPROG* pgmio_devprog_parse(std::istream& in) {
    auto description = std::make_unique<PGMIO_POF2_DEVPROG>();
    // Kept in a named local because the references and iterators used below can point into it
    // until the last section is read.
    const PGMIO_JSON_VALUE document = pgmio_json_read(in);

    const PGMIO_JSON_VALUE& top = pgmio_json_lenient_object(document);
    description->set_icd_device(pgmio_json_lenient_member_string(top, "icd_device"));
    description->set_icd_version(pgmio_json_lenient_member_string(top, "icd_version"));
    const PGMIO_JSON_VALUE& sections = pgmio_json_lenient_member_object(top, "sections");

    // Going through the table fixes the index order of the definitions and ignores unknown keys.
    // Absent sections leave no gap: with only OPTION and ERAM present, ERAM gets index 0 and
    // OPTION index 1.
    for (const SectionEntry& entry : kSections) {
        auto it = sections.find(entry.name);
        if (it == sections.end()) continue;
        switch (entry.kind) {
        case Kind::data_add:
            read_data_add(*description, entry, *it);
            break;
        case Kind::offset:
            read_offset(*description, entry, *it);
            break;
        case Kind::segment_offset:
            read_segment_offset(*description, entry, *it);
            break;
        }
    }
    return description.release();
}

namespace {

void put_list(std::ostream& out, const std::vector<uint32_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out << ',';
        // std::to_string gives plain decimal digits even if the caller's stream is set to
        // hexadecimal or to a locale that groups digits.
        out << std::to_string(values[i]);
    }
}

}  // namespace

// Uses only the public interface, so it can print any implementation of it. Keys and strings are
// written without quotes, so the text is not standard JSON.
std::ostream& operator<<(std::ostream& out, const PGMIO_IPOF2_DEVPROG& d) {
    out << "{\n";
    out << "   icd_device : " << d.get_icd_device() << ",\n";
    out << "   icd_version : " << d.get_icd_version() << ",\n";
    out << "   sections : {\n";
    const int count = d.get_bitsdef_count();
    for (int i = 0; i < count; ++i) {
        const PGMIO_IPOF2_BITSDEF* def = d.get_bitsdef(i);
        out << "       " << section_name(def->get_section()) << " :  ";
        // The definition does not carry the Kind it was read with, so the shape is worked out from
        // its contents: 2D first, then a non-empty size list, and offset for whatever remains.
        if (def->has_2D()) {
            out << "{ type : data_add, dimension : { data : " << std::to_string(def->get_num_data_bits())
                << ", add : " << std::to_string(def->get_num_add_bits()) << "}, spare : [";
            bool first = true;
            for (const auto& [start, rows] : def->get_spare_rows()) {
                if (!first) out << ',';
                first = false;
                out << "{ start : " << std::to_string(start) << ", rows : " << std::to_string(rows) << " }";
            }
            out << "] },\n";
        } else if (!def->get_segment_sizes().empty()) {
            out << "{ type : segment_offset, dimension : [";
            put_list(out, def->get_segment_sizes());
            out << "], \norder : [";
            put_list(out, def->get_segment_order());
            out << "] }\n";
        } else {
            out << "{ type : offset, dimension : " << std::to_string(def->get_n_bits()) << " },\n";
        }
    }
    out << "      }\n";
    out << "}\n";
    return out;
}
