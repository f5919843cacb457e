// The fuse databases of the device database (see devicedb_fuse.h): reading,
// checking and writing the sources of data/devicedb/fuse/.
#include "devicedb_fuse.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include "devicedb_build.h"
#include "devicedb_json.h"
#include "devicedb_parts.h"
#include "progshared/progshared_xml_enum.h"

namespace fs = std::filesystem;

namespace vellum_devicedb {

namespace {

// Turns the fuse sources into one JSON database each under programmer/fuse. run_fuse_builder works
// in two phases: it first maps programming-control names to family names, then parses and checks
// each source and compares sources of one family, holding the results in memory; only when all of
// that has passed does it create the folder and write. The checks report by throwing, and each
// phase turns an exception into one error line and exit code 1. check_fuse_source expects sources
// from parse_fuse_source, which settles the shape of the JSON but not the ranges.
constexpr const char* FUSE_COMMAND = "vellum_devicedb_build";

// Relies on the numeric order of the kind constants: whatever lies between the two ends counts as
// a security option, and the one kind outside that range is named separately.
bool is_security_option(uint32_t kind) {
    return (kind >= PROGSHARED_XML_USER_CRC && kind <= PROGSHARED_XML_FW_COSIGN) || kind == PROGSHARED_XML_DIS_ALIASL1;
}

// Whether a kind may have that width; `rule` then tells which widths it may.
bool width_allowed(uint32_t kind, uint32_t width, std::string& rule) {
    // `rule` is set on every path, also when the width is accepted, and the caller uses it only
    // for the refusal message. A kind that has neither a case nor a place in the default test is
    // refused at every width, so a new kind must be added here.
    switch (kind) {
        case PROGSHARED_XML_HEX: rule = "any width"; return width > 0;
        case PROGSHARED_XML_BOOL:
        case PROGSHARED_XML_DECIMAL:
        case PROGSHARED_XML_FLEX_BOOL: rule = "1 to 32 bits"; return width >= 1 && width <= 32;
        case PROGSHARED_XML_STARTUP_DELAY: rule = "2 to 32 bits"; return width >= 2 && width <= 32;
        // Widths of 5 to 7 bits are refused although 4 and 8 are accepted.
        case PROGSHARED_XML_PUBKEY_SIZE: rule = "4 bits or 8 to 32 bits"; return width == 4 || (width >= 8 && width <= 32);
        case PROGSHARED_XML_RMA_COUNTER: rule = "32 bits"; return width == 32;
        case PROGSHARED_XML_CANCEL_ID: rule = "128 or 256 bits"; return width == 128 || width == 256;
        case PROGSHARED_XML_PTS_COUNTER: rule = "240 bits"; return width == 240;
        case PROGSHARED_XML_PTS_COUNTER_BASE: rule = "8 bits"; return width == 8;
        case PROGSHARED_XML_SVN_COUNTER: rule = "more than 32 bits"; return width > 32;
        // Both conditions count: 64 and 96 bits pass, 32 is too narrow and 48 is not a whole
        // number of rows.
        case PROGSHARED_XML_USER_FUSES: rule = "whole rows, more than 32 bits"; return width > 32 && width % 32 == 0;
        case PROGSHARED_XML_BETA_COUNTER: rule = "64 bits"; return width == 64;
        default:
            if (kind == PROGSHARED_XML_QUAD_BOOL || is_security_option(kind)) {
                rule = "4 to 32 bits";
                return width >= 4 && width <= 32;
            }
            rule = "no width";
            return false;
    }
}

// Whether the parameter-file syntax carries the name as it is: not empty,
// no blank, tab, "=" or line break, not beginning with the comment mark.
bool usable_parameter_name(const std::string& name) {
    if (name.empty() || name[0] == '#') return false;
    return name.find_first_of(" \t=\r\n") == std::string::npos;
}

// Compares the same ten fields that fuse_database_text writes, so two equal fuses give the same
// output. A field added to the output belongs here too, or check_fuse_families would miss a
// difference in it.
bool same_fuse(const FUSE_INFO& a, const FUSE_INFO& b) {
    return a.row == b.row && a.bit == b.bit && a.bit_size == b.bit_size && a.kind == b.kind && a.name == b.name &&
           a.user_name == b.user_name && a.read_only == b.read_only && a.hidden == b.hidden &&
           a.write_ini_ctrl == b.write_ini_ctrl && a.hex_allowed == b.hex_allowed;
}

// Order counts: the same banks or fuses listed in another order are treated as different.
bool same_banks(const std::vector<FUSE_BANK_INFO>& a, const std::vector<FUSE_BANK_INFO>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const FUSE_BANK_INFO& x = a[i];
        const FUSE_BANK_INFO& y = b[i];
        if (x.bank != y.bank || x.start_row != y.start_row || x.row_count != y.row_count ||
            x.fuses.size() != y.fuses.size())
            return false;
        for (size_t k = 0; k < x.fuses.size(); ++k)
            if (!same_fuse(x.fuses[k], y.fuses[k])) return false;
    }
    return true;
}

std::vector<fs::path> fuse_source_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing folder gives an empty list, not an error, so a data folder without fuse sources is
    // accepted.
    if (!fs::is_directory(folder, ec)) return out;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".json") out.push_back(e.path());
    // Directory iteration has no defined order. Sorting makes the first source of a family, and
    // the first problem reported, the same on each run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

FUSE_SOURCE parse_fuse_source(const std::string& text, const std::string& name, const std::string& label) {
    SOURCE_READER r(label);
    // The name is checked before the text is parsed because it later becomes the output file's
    // name and the key into the device tables.
    if (!is_valid_pcf_name(name)) r.fail("", "\"" + name + "\" is no programming-control name");
    const json doc = parse_strict(text, r);
    FUSE_SOURCE source;
    source.name = name;
    source.label = label;
    OBJECT top(r, doc, "");
    std::string description;
    top.text("description", description);
    const json* banks = top.take("banks");
    if (banks == nullptr) r.fail("", "no \"banks\"");
    source.banks = object_list<FUSE_BANK_INFO>(r, *banks, "banks", [&](OBJECT& o) {
        FUSE_BANK_INFO bank;
        // These calls only test that the keys are present; the values are read below. Zero is a
        // possible bank number and start row, so a missing key could not be told from a given zero
        // afterwards.
        if (!o.take("bank") || !o.take("start_row") || !o.take("row_count"))
            r.fail(o.place(), "a bank needs \"bank\", \"start_row\" and \"row_count\"");
        o.u("bank", bank.bank);
        o.u("start_row", bank.start_row);
        o.u("row_count", bank.row_count);
        // A bank without "fuses" is accepted and keeps an empty list.
        if (const json* fuses = o.take("fuses")) {
            bank.fuses = object_list<FUSE_INFO>(r, *fuses, o.at("fuses"), [&](OBJECT& f) {
                FUSE_INFO fuse;
                // Only these four keys are required. The bit, the name and the four flags may be
                // left out.
                if (!f.take("row") || !f.take("bit_size") || !f.take("kind") || !f.take("user_name"))
                    r.fail(f.place(), "a fuse needs \"row\", \"bit_size\", \"kind\" and \"user_name\"");
                f.u("row", fuse.row);
                f.u("bit", fuse.bit);
                f.u("bit_size", fuse.bit_size);
                f.u("kind", fuse.kind);
                f.text("name", fuse.name);
                f.text("user_name", fuse.user_name);
                f.b("read_only", fuse.read_only);
                f.b("hidden", fuse.hidden);
                f.b("write_ini_ctrl", fuse.write_ini_ctrl);
                f.b("hex_allowed", fuse.hex_allowed);
                return fuse;
            });
        }
        return bank;
    });
    top.finish();
    return source;
}

void check_fuse_source(const FUSE_SOURCE& source) {
    SOURCE_READER r(source.label);
    std::set<uint32_t> bank_ids;
    // Spans all banks of the source, so a user name must be unique across the whole source and not
    // just within its bank.
    std::map<std::string, std::string> user_names;  // name -> place of its first fuse
    for (size_t b = 0; b < source.banks.size(); ++b) {
        const FUSE_BANK_INFO& bank = source.banks[b];
        const std::string bank_place = item("banks", b);
        if (!bank_ids.insert(bank.bank).second)
            r.fail(bank_place, "bank " + std::to_string(bank.bank) + " is given twice");
        if (bank.row_count == 0) r.fail(bank_place, "a bank has at least one row");
        // Added in 64 bits, because a 32-bit sum would wrap: start row 0xFFFFFFF0 with 0x20 rows
        // would give 0x10 and pass.
        if (uint64_t(bank.start_row) + bank.row_count > 0xFFFFFFFFull)
            r.fail(bank_place, "the bank's rows run past row 4294967295");
        const uint64_t bank_bits = uint64_t(bank.row_count) * 32u;

        uint64_t partial = 0;  // bits of the row group in progress
        for (size_t i = 0; i < bank.fuses.size(); ++i) {
            const FUSE_INFO& fuse = bank.fuses[i];
            const std::string at = item(member(bank_place, "fuses"), i);
            // Comes before the width test, so that a number that is no fuse kind is reported as
            // such and not as a wrong width.
            if (fuse.kind < PROGSHARED_XML_FUSE_KIND_FIRST || fuse.kind > PROGSHARED_XML_FUSE_KIND_LAST)
                r.fail(at, "kind " + std::to_string(fuse.kind) + " is no fuse kind (339 to 366)");
            std::string rule;
            if (!width_allowed(fuse.kind, fuse.bit_size, rule))
                r.fail(at, "kind " + std::to_string(fuse.kind) + " cannot be " + std::to_string(fuse.bit_size) +
                               " bits wide (" + rule + ")");
            if (fuse.bit > 31) r.fail(at, "bit " + std::to_string(fuse.bit) + " is not within a row (0 to 31)");
            // The first comparison must come first: the subtraction is unsigned, and a row before
            // the bank would wrap to a huge number.
            if (fuse.row < bank.start_row || fuse.row - uint64_t(bank.start_row) >= bank.row_count)
                r.fail(at, "row " + std::to_string(fuse.row) + " is outside its bank (rows " +
                               std::to_string(bank.start_row) + " to " +
                               std::to_string(uint64_t(bank.start_row) + bank.row_count - 1) + ")");
            // Bit position counted from the start of the bank: with start row 4, row 6 and bit 5
            // give 2 * 32 + 5 = 69. In a bank of 3 rows (96 bits) a fuse there may be up to 27
            // bits wide.
            const uint64_t pos = (uint64_t(fuse.row) - bank.start_row) * 32u + fuse.bit;
            if (pos + fuse.bit_size > bank_bits)
                r.fail(at, "the fuse's bits run across the end of its bank");
            // A wide fuse must start at bit 0, and the widths of the fuses listed before it in the
            // bank must add up to whole rows: after fuses of 20 and 12 bits it is accepted, after
            // one of 20 bits alone it is refused.
            if (fuse.bit_size > 32 && (fuse.bit != 0 || partial % 32 != 0))
                r.fail(at, "a fuse wider than 32 bits starts on a row boundary, after whole rows");
            // Counts the widths in list order, not the positions: 20 bits and then 20 more leave
            // 8. A fuse of whole rows leaves the value unchanged.
            partial = (partial + fuse.bit_size) % 32;
            if (fuse.kind == PROGSHARED_XML_PTS_COUNTER) {
                // The base must start exactly 240 bits after the counter: for a counter at the
                // bank's first bit that is the eighth row, bit 16 (7 * 32 + 16). The whole bank is
                // searched, so the base may be listed before or after the counter. Its row is
                // compared with start_row here because a later fuse has not been checked yet.
                const bool has_base = std::any_of(bank.fuses.begin(), bank.fuses.end(), [&](const FUSE_INFO& f) {
                    return f.kind == PROGSHARED_XML_PTS_COUNTER_BASE && f.row >= bank.start_row &&
                           (uint64_t(f.row) - bank.start_row) * 32u + f.bit == pos + 240;
                });
                if (!has_base) r.fail(at, "a PTS counter is followed by its 8-bit base in the same bank");
            }
            if (!usable_parameter_name(fuse.user_name))
                r.fail(at, "user name \"" + fuse.user_name +
                               "\" cannot name a fuse-file parameter (empty, blanks, '=' or a leading '#')");
            // emplace keeps an existing entry, so for a duplicate `it` still holds the place of
            // the first fuse, which the message quotes.
            const auto [it, fresh] = user_names.emplace(fuse.user_name, at);
            if (!fresh) r.fail(at, "user name \"" + fuse.user_name + "\" is given twice (first at " + it->second + ")");
        }
    }
}

// Expects family_pcf_of to map each device's programming-control name to its family name, as
// run_fuse_builder builds it. Sources without a device are refused.
void check_fuse_families(const std::vector<FUSE_SOURCE>& sources,
                         const std::map<std::string, std::string>& family_pcf_of) {
    std::map<std::string, const FUSE_SOURCE*> first_of_family;
    for (const FUSE_SOURCE& source : sources) {
        SOURCE_READER r(source.label);
        const auto family = family_pcf_of.find(source.name);
        if (family == family_pcf_of.end())
            r.fail("", "no device has the programming-control name \"" + source.name + "\"");
        // The first source of a family is the reference for the later ones; comparing with it
        // alone is enough, since sources equal to it are equal to each other. The map holds
        // pointers into `sources`, which must not change meanwhile.
        const auto [it, fresh] = first_of_family.emplace(family->second, &source);
        if (!fresh && !same_banks(it->second->banks, source.banks))
            r.fail("", "differs from " + it->second->label + ", whose device has the same family programming-control name \"" +
                           family->second + "\" (the fuse model keeps one database per family name)");
    }
}

// Writes each field explicitly, also those the source left out, so a reader of the database needs
// no defaults. The description and the label are not carried over. The keys are the ones
// parse_fuse_source takes.
std::string fuse_database_text(const FUSE_SOURCE& source) {
    json banks = json::array();
    for (const FUSE_BANK_INFO& bank : source.banks) {
        json fuses = json::array();
        for (const FUSE_INFO& f : bank.fuses) {
            json o = json::object();
            o["row"] = f.row;
            o["bit"] = f.bit;
            o["bit_size"] = f.bit_size;
            o["kind"] = f.kind;
            o["name"] = f.name;
            o["user_name"] = f.user_name;
            o["read_only"] = f.read_only;
            o["hidden"] = f.hidden;
            o["write_ini_ctrl"] = f.write_ini_ctrl;
            o["hex_allowed"] = f.hex_allowed;
            fuses.push_back(std::move(o));
        }
        json b = json::object();
        b["bank"] = bank.bank;
        b["start_row"] = bank.start_row;
        b["row_count"] = bank.row_count;
        b["fuses"] = std::move(fuses);
        banks.push_back(std::move(b));
    }
    json doc = json::object();
    doc["banks"] = std::move(banks);
    return doc.dump(1) + "\n";
}

int run_fuse_builder(const std::string& data_folder, const std::string& db_folder, std::ostream& err) {
    const fs::path data(data_folder);
    std::vector<FUSE_SOURCE> sources;
    try {
        const std::string families_file = (data / "families.json").string();
        const std::vector<FAMILY_SRC> families = parse_families(read_source_text(families_file), families_file);
        std::map<std::string, std::string> family_pcf_of;
        std::vector<fs::path> family_files;
        std::error_code ec;
        // Without this folder the map stays empty, and check_fuse_families then refuses any fuse
        // source as having no device.
        if (fs::is_directory(data / "families", ec))
            for (const fs::directory_entry& e : fs::directory_iterator(data / "families"))
                if (e.is_regular_file() && e.path().extension() == ".json") family_files.push_back(e.path());
        for (const fs::path& path : family_files) {
            const FAMILY_FILE_SRC file = parse_family_file(read_source_text(path.string()), path.string());
            // Families not marked fbgen all share the name "NONE", so the fuse sources of their
            // devices must be identical to each other as well.
            std::string family_pcf = "NONE";
            for (const FAMILY_SRC& f : families)
                if (f.value == file.family && f.fbgen) {
                    // Built as the family's name plus "_family", all in lower case: a family "Abc"
                    // gives "abc_family".
                    family_pcf = f.name + "_family";
                    std::transform(family_pcf.begin(), family_pcf.end(), family_pcf.begin(),
                                   [](unsigned char c) { return char(std::tolower(c)); });
                }
            // Keyed by the programming-control name, not the device: devices of one file that
            // share a name enter the same value.
            for (const DEVICE_SRC& d : file.devices) family_pcf_of[d.pcf] = family_pcf;
        }
        for (const fs::path& path : fuse_source_files(data / "fuse")) {
            // The file name without its extension becomes the source's name and so the name of the
            // database; the full path serves as the label in messages.
            sources.push_back(parse_fuse_source(read_source_text(path.string()), path.stem().string(), path.string()));
            check_fuse_source(sources.back());
        }
        // Runs after the loop because it compares sources with each other.
        check_fuse_families(sources, family_pcf_of);
    } catch (const std::exception& e) {
        err << FUSE_COMMAND << ": error: " << e.what() << "\n";
        return 1;
    }

    const fs::path out = fs::path(db_folder) / "programmer" / "fuse";
    try {
        std::error_code ec;
        // The error code form is used so that the failure can be reported as a BUILD_ERROR naming
        // the folder. An existing folder is no error.
        fs::create_directories(out, ec);
        if (ec) throw BUILD_ERROR(out.string() + ": " + ec.message());
        // Sources are written one by one; a failure ends the loop, and databases written before it
        // stay in place.
        for (const FUSE_SOURCE& source : sources)
            write_through_temp(out / (source.name + ".json"), fuse_database_text(source));
    } catch (const std::exception& e) {
        err << FUSE_COMMAND << ": error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace vellum_devicedb
