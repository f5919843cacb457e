// Reader of device-database sources (see devicedb_source.h and
// docs/devicedb.md): JSON text -> PCF_SOURCE, with every key checked against
// its field's width and every rule the library would enforce later checked
// up front, so a bad source fails here with a message that names its place.
#include "devicedb_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "devicedb_json.h"
#include "devicedb_seu.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_f2p_olvan.h"
#include "pgmio_pcf_info_export.h"

namespace vellum_devicedb {

using json = nlohmann::json;

// The order is part of the contract: read_device_constants stores the value of key i in
// register_bits[i]. A key moved here without the matching slot would send a width to the wrong
// register.
const std::array<const char*, 9> REGISTER_BIT_KEYS = {
    "n_gia_bits",  "n_adsr_bits",   "n_pdsr_bits",  "n_mcsc_bits",    "n_wlsr_bits",
    "n_msrwl_bits", "n_status_bits", "n_ghdsr_bits", "n_ghiodsr_bits",
};

namespace {

// The keys are made from the library's own list of parameter words, so the name at index i belongs
// to word i of PARAMETERS_SRC. A word added to the library's list becomes a source key without a
// second list to maintain.
constexpr const char* PARAMETER_WORD_KEYS[] = {
#define VELLUM_DEVICEDB_WORD_KEY(name) #name,
    PGMIO_PCF_PARAMETER_WORDS(VELLUM_DEVICEDB_WORD_KEY)
#undef VELLUM_DEVICEDB_WORD_KEY
};
// read_parameters walks N_PARAMETER_WORDS entries of this table and of the words array. These two
// checks stop the compilation if the source's count, the key list and the library's count ever
// differ.
static_assert(std::size(PARAMETER_WORD_KEYS) == N_PARAMETER_WORDS);
static_assert(PGMIO_PCF_PARAMETERS::N_WORDS == N_PARAMETER_WORDS);

// Maximum length of texts the records hold in fixed fields (without the
// terminator).
constexpr size_t MAX_CFG_DEV_CHARS = 14;
// The length is compared with the string's size, which counts bytes, so a name with characters
// outside ASCII reaches the limit with fewer than 63 of them.
constexpr size_t MAX_CFI_NAME_CHARS = 63;
// Applies to the spare rows of "redundancy_info". The separate "spare_row_constants" record has
// its own limit of 255.
constexpr size_t MAX_SPARE_ROWS = 4;
// Side of the largest data-position table a source may give (the table is
// N x N 32-bit entries).
constexpr size_t MAX_DATA_POSITION_TABLE_SIDE = 4096;


// The maximum itself is allowed: with a limit of 0xFFFF, 65535 entries pass and 65536 are refused.
// An empty list passes too; lists that need an entry go through require_entries.
void check_count(const SOURCE_READER& r, const std::string& place, size_t n, size_t max, const char* what) {
    if (n > max) r.fail(place, std::to_string(n) + " entries; " + what + " holds at most " + std::to_string(max));
}

// Equal neighbours are refused as well: 10, 20, 20 fails at entry 2. A list of no or one entry has
// no neighbours and passes.
void check_ascending(const SOURCE_READER& r, const std::string& place, const std::vector<uint32_t>& values,
                     const char* what) {
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i] <= values[i - 1]) {
            r.fail(item(place, i), std::string(what) + " must be strictly ascending: " + std::to_string(values[i]) +
                                       " follows " + std::to_string(values[i - 1]));
        }
    }
}

FIELD_SRC read_field(OBJECT& o) {
    FIELD_SRC f;
    o.u("start_col", f.start_col);
    o.u("start_row", f.start_row);
    o.u("n_cols", f.n_cols);
    o.u("n_rows", f.n_rows);
    o.u("mask", f.mask);
    o.u("flags", f.flags);
    o.u("start_offset", f.start_offset);
    return f;
}

PARAMETERS_SRC read_parameters(OBJECT& o) {
    PARAMETERS_SRC p;
    o.u("flags", p.flags);
    // The words are read in the order of the library's list, so the array index alone ties a value
    // to its name.
    for (int i = 0; i < N_PARAMETER_WORDS; ++i) o.u(PARAMETER_WORD_KEYS[i], p.words[size_t(i)]);
    return p;
}

EXCEP_SRC read_excep(OBJECT& o) {
    EXCEP_SRC e;
    o.u("col", e.col);
    o.u("row", e.row);
    o.u("mask", e.mask);
    o.u("array_addr", e.array_addr);
    return e;
}

JEDEC_SRC read_jedec(OBJECT& o) {
    JEDEC_SRC j;
    o.u("col", j.col);
    o.u("row", j.row);
    o.u("n_cols", j.n_cols);
    o.u("n_rows", j.n_rows);
    o.u("mask", j.mask);
    o.u("flags", j.flags);
    return j;
}

// Reads one record at a time and keeps nothing between records apart from a reference to the
// SOURCE_READER, which must outlive it. Rules within one key are checked as the key is read; rules
// across keys wait until the record is complete.
class RECORD_READER {
public:
    explicit RECORD_READER(const SOURCE_READER& r) : m_r(r) {}

    RECORD_SRC read(OBJECT& o) {
        RECORD_SRC rec;
        read_file_part(o, rec);
        read_archive_part(o, rec);
        // These checks come last because they combine both parts of the record: the bit count from
        // data_fields, and the options and the shift register size from the archive keys. Checked
        // any earlier, a key not yet read would look missing.
        if (rec.rdl_constants) check_flash_array(o.at("rdl_constants"), rec);
        if (rec.rdl_constants) check_silicon_ids(o.at("rdl_constants"), rec);
        return rec;
    }

private:
    // The silicon-id check of a flash CPLD reads its ids in 80-bit entries,
    // one shift word at a time: the stored bits must be whole entries and,
    // for a record with a shift register, whole shift words.
    void check_silicon_ids(const std::string& place, const RECORD_SRC& rec) const {
        const RENDLE_CONSTANTS_SRC& r = *rec.rdl_constants;
        // For example, 160 bits are two entries and pass, while 100 bits are refused. Zero bits
        // pass both tests, as a record without silicon ids.
        if (r.n_siid_bits % 80 != 0)
            m_r.fail(place, "n_siid_bits " + std::to_string(r.n_siid_bits) + " is not a multiple of 80");
        const int32_t s = rec.size_of_shift_register;
        // The test for a positive size keeps zero out of the division and makes the cast to
        // unsigned exact. With 160 bits a shift register of 32 passes, being five words, and one
        // of 48 is refused because 16 bits are left over.
        if (s > 0 && r.n_siid_bits % static_cast<uint32_t>(s) != 0) {
            m_r.fail(place, "n_siid_bits " + std::to_string(r.n_siid_bits) +
                                " is not a multiple of the shift register size " + std::to_string(s));
        }
    }

    // The flash image of an OLVANV or RENDLE device (the engine's
    // create_olvan_flash_data) has the record's bit count: every mapped
    // configuration bit, CFF bit and option bit must lie inside it, every
    // word must hold a data bit, and the count must be whole words. A
    // geometry of no columns, CFF bits or word size describes no array.
    void check_flash_array(const std::string& place, const RECORD_SRC& rec) const {
        const RENDLE_CONSTANTS_SRC& r = *rec.rdl_constants;
        if (r.n_cols == 0 && r.n_cff_bits == 0 && r.n_bits_per_shift == 0) return;
        // The bit count below comes from the first data field, so the list must be there and have
        // an entry before it is indexed.
        if (!rec.data_fields || rec.data_fields->empty()) m_r.fail(place, "a flash array needs data fields (its bit count)");
        // The first field holds the bit count in two parts, with n_rows counting units of 65536
        // and n_cols the rest. For example, n_rows 2 and n_cols 100 give 131172 bits.
        const uint64_t n_bits = uint64_t((*rec.data_fields)[0].n_rows) * 65536 + (*rec.data_fields)[0].n_cols;
        // One bit per word is set aside besides the error-verify bits, hence the extra 1. A word
        // of 39 bits with 6 error-verify bits keeps 32 data bits. A word size of 0 fails here as
        // well, which keeps the modulo below from dividing by zero.
        if (uint32_t(r.n_bits_per_shift) <= uint32_t(r.n_error_verify_bits) + 1) {
            m_r.fail(place, "n_bits_per_shift " + std::to_string(r.n_bits_per_shift) +
                                " leaves no data bit after " + std::to_string(r.n_error_verify_bits) +
                                " error-verify bits");
        }
        if (n_bits % r.n_bits_per_shift != 0) {
            m_r.fail(place, "the bit count " + std::to_string(n_bits) + " is not a multiple of n_bits_per_shift");
        }
        // The geometry is copied into the library's own type so that the library's mapping
        // function works out the addresses. The check then follows the same mapping instead of a
        // second copy of its arithmetic.
        PGMIO_RENDLE_CONSTANTS geometry;
        geometry.m_n_cols = r.n_cols;
        geometry.m_n_rows = r.n_rows;
        geometry.m_n_long_cols = r.n_long_cols;
        geometry.m_n_words_per_short_col = r.n_words_per_short_col;
        geometry.m_n_words_per_long_col = r.n_words_per_long_col;
        geometry.m_n_bits_per_shift = r.n_bits_per_shift;
        geometry.m_n_error_verify_bits = r.n_error_verify_bits;
        // At least 1, because the word size was tested above to exceed the error-verify bits by
        // more than one.
        const uint64_t data_bits = uint64_t(r.n_bits_per_shift) - r.n_error_verify_bits - 1;
        for (uint32_t c = 0; c < r.n_cols; ++c) {
            for (uint32_t row = 0; row < r.n_rows; ++row) {
                // Columns from n_long_cols on are short and have rows only up to their data bits.
                // With 32 data bits and 10 words per short column, rows 0 to 319 are mapped. The
                // break ends just this column, since its later rows lie beyond the limit too.
                if (c >= r.n_long_cols && row >= data_bits * r.n_words_per_short_col) break;
                const uint32_t a = pgmio_f2p_olvan::get_cram_mapped_flash_addr(row, c, geometry);
                // Addresses count from zero, so one equal to the bit count is already outside.
                if (a >= n_bits) {
                    m_r.fail(place, "row " + std::to_string(row) + " of column " + std::to_string(c) +
                                        " maps to bit " + std::to_string(a) + ", past the bit count " +
                                        std::to_string(n_bits));
                }
            }
        }
        // The word that holds CFF bit 0; later bits count down from it. It is signed because a
        // geometry with few columns can make it negative. With 10 columns, 2 of them long, and 5
        // and 8 words per short and long column it is 7 x 5 + 3 x 8 = 59.
        const int64_t cff_word = (int64_t(r.n_cols) - r.n_long_cols - 1) * r.n_words_per_short_col +
                                 (int64_t(r.n_long_cols) + 1) * r.n_words_per_long_col;
        for (uint32_t k = 0; k < r.n_cff_bits; ++k) {
            // Each CFF bit sits in its own word at the same position. Continuing with word 59, 39
            // bits per word and cff_bit_index 3, bit 0 is at 59 x 39 + 3 = 2304 and bit 1 is one
            // word lower, at 2265.
            const int64_t a = (cff_word - int64_t(k)) * r.n_bits_per_shift + r.cff_bit_index;
            // The word index is tested first, since a negative address would become a huge
            // unsigned number in the second comparison only by conversion. A word index equal to k
            // is still valid and means word 0.
            if (cff_word < int64_t(k) || uint64_t(a) >= n_bits) {
                m_r.fail(place, "CFF bit " + std::to_string(k) + " lies outside the bit count " + std::to_string(n_bits));
            }
        }
        // The options are optional; without them the flash array check ends with the CFF bits.
        if (!rec.options) return;
        for (const OPTION_SRC& opt : *rec.options) {
            // Only these two option kinds are checked against the flash image. An option of size 0
            // has no last bit, and the subtraction of 1 below assumes at least one.
            if ((opt.option != 67 && opt.option != 85) || opt.size == 0) continue;
            // With mask 0xFF the address counts bits and the option's bits follow one another;
            // with another mask each option bit takes a byte of its own. For address 10 and size 4
            // the last bit is 13 in the first case and 13 x 8 + 7 = 111 in the second.
            const uint64_t last = opt.mask == 0xFF ? uint64_t(uint32_t(opt.addr)) + opt.size - 1
                                                   : (uint64_t(uint32_t(opt.addr)) + opt.size - 1) * 8 + 7;
            if (opt.addr < 0 || last >= n_bits) {
                m_r.fail(place, "an option of kind " + std::to_string(opt.option) + " at " + std::to_string(opt.addr) +
                                    " lies outside the bit count " + std::to_string(n_bits));
            }
        }
    }

    // Reads the keys that do not mark the record as using the archive, so they are also allowed in
    // a source whose "archive" is false. "parameters" must be read before "sid_values", whose
    // number of groups is compared with it.
    void read_file_part(OBJECT& o, RECORD_SRC& rec) {
        o.u("flags", rec.flags);
        if (const json* v = o.take("data_fields")) {
            rec.data_fields = object_list<FIELD_SRC>(m_r, *v, o.at("data_fields"), read_field);
            // The limit of 0xFFFF is the same for the other lists of this part, each checked once
            // it has been read in full.
            check_count(m_r, o.at("data_fields"), rec.data_fields->size(), 0xFFFF, "the record");
        }
        if (const json* v = o.take("parameters")) {
            rec.parameters = object_list<PARAMETERS_SRC>(m_r, *v, o.at("parameters"), read_parameters);
            check_count(m_r, o.at("parameters"), rec.parameters->size(), 0xFFFF, "the record");
        }
        if (const json* v = o.take("sid_values")) {
            const std::string place = o.at("sid_values");
            m_r.array_value(*v, place);
            std::vector<std::vector<uint16_t>> groups;
            groups.reserve(v->size());
            for (size_t i = 0; i < v->size(); ++i) groups.push_back(m_r.unsigned_array<uint16_t>((*v)[i], item(place, i)));
            // Without parameter sets the expected number is 0, so "sid_values" can then only be an
            // empty list.
            const size_t n_sets = rec.parameters ? rec.parameters->size() : 0;
            if (groups.size() != n_sets) {
                m_r.fail(place, std::to_string(groups.size()) + " groups for " + std::to_string(n_sets) +
                                    " parameter sets; give one group per parameter set");
            }
            // The first group sets the length for the others, because the record has one
            // sid_length for them all. Groups of 4, 4 and 3 words are refused at group 2.
            const size_t length = groups.empty() ? 0 : groups[0].size();
            for (size_t i = 0; i < groups.size(); ++i) {
                if (groups[i].size() != length) {
                    m_r.fail(item(place, i), std::to_string(groups[i].size()) + " words where group 0 has " +
                                                 std::to_string(length) + "; every group has the same length");
                }
            }
            // The limit makes the cast to 16 bits below exact. One test is enough, as the groups
            // are known to be equally long by now.
            check_count(m_r, item(place, 0), length, 0xFFFF, "a silicon-id group");
            rec.sid_length = uint16_t(length);
            rec.sid_values = std::move(groups);
        }
        if (const json* v = o.take("exceptions")) {
            rec.exceptions = object_list<EXCEP_SRC>(m_r, *v, o.at("exceptions"), read_excep);
            check_count(m_r, o.at("exceptions"), rec.exceptions->size(), 0xFFFF, "the record");
        }
        if (const json* v = o.take("jedec")) {
            rec.jedec = object_list<JEDEC_SRC>(m_r, *v, o.at("jedec"), read_jedec);
            check_count(m_r, o.at("jedec"), rec.jedec->size(), 0xFFFF, "the record");
        }
        if (const json* v = o.take("sequence")) {
            rec.sequence = m_r.unsigned_array<uint16_t>(*v, o.at("sequence"));
            check_count(m_r, o.at("sequence"), rec.sequence->size(), 0xFFFF, "the record");
        }
    }

    // Marks the record as using the archive when the key is present.
    const json* take_archive(OBJECT& o, RECORD_SRC& rec, const char* key) {
        const json* v = o.take(key);
        // The key's presence counts, not its value: "enable_f2p": false marks the record too.
        // parse_source refuses a marked record when the source says that it has no archive.
        if (v) rec.has_archive_content = true;
        return v;
    }

    template <class T>
    void archive_u(OBJECT& o, RECORD_SRC& rec, const char* key, T& out) {
        // When the key is absent, `out` is left alone and the default of RECORD_SRC stands.
        // archive_s and archive_b work the same way.
        if (const json* v = take_archive(o, rec, key)) out = m_r.unsigned_as<T>(*v, o.at(key));
    }
    template <class T>
    void archive_s(OBJECT& o, RECORD_SRC& rec, const char* key, T& out) {
        if (const json* v = take_archive(o, rec, key)) out = m_r.signed_as<T>(*v, o.at(key));
    }
    void archive_b(OBJECT& o, RECORD_SRC& rec, const char* key, bool& out) {
        if (const json* v = take_archive(o, rec, key)) out = m_r.bool_value(*v, o.at(key));
    }

    // Every key of this part goes through take_archive, directly or by the helpers above, so
    // reading one marks the record. A new archive key must do the same, or a source with "archive"
    // false would accept it unnoticed.
    void read_archive_part(OBJECT& o, RECORD_SRC& rec) {
        if (const json* v = take_archive(o, rec, "options")) read_options(*v, o.at("options"), rec);
        if (const json* v = take_archive(o, rec, "data_position_table")) {
            read_data_position_table(*v, o.at("data_position_table"), rec);
        }
        archive_s(o, rec, "size_of_shift_register", rec.size_of_shift_register);
        if (const json* v = take_archive(o, rec, "ptag_lists")) read_ptag_lists(*v, o.at("ptag_lists"), rec);
        archive_u(o, rec, "prog_mode_mask", rec.prog_mode_mask);
        archive_u(o, rec, "virtual_prog_mode_mask", rec.virtual_prog_mode_mask);
        archive_u(o, rec, "kvt_file_mask", rec.kvt_file_mask);
        archive_b(o, rec, "1532_compliant", rec.is_1532_compliant);
        archive_b(o, rec, "enable_f2p", rec.enable_f2p);
        archive_b(o, rec, "cmp_supported", rec.cmp_supported);
        if (const json* v = take_archive(o, rec, "usercode_list")) {
            // An empty list is accepted here and for the galloch and CFI constants, and the
            // optional is then set but empty. The lists that must not be empty call
            // require_entries instead.
            rec.usercode_list = object_list<USERCODE_SRC>(m_r, *v, o.at("usercode_list"), [](OBJECT& e) {
                USERCODE_SRC u;
                e.u("bit_index", u.bit_index);
                e.u("word_line", u.word_line);
                e.u("gia", u.gia);
                e.u("gia_offset", u.gia_offset);
                return u;
            });
        }
        if (const json* v = take_archive(o, rec, "galloch_constants")) {
            rec.galloch_constants =
                object_list<GALLOCH_CONSTANTS_SRC>(m_r, *v, o.at("galloch_constants"), [this](OBJECT& e) {
                    return read_galloch(e);
                });
        }
        if (const json* v = take_archive(o, rec, "cfi_constants")) {
            rec.cfi_constants = object_list<CFI_CONSTANTS_SRC>(m_r, *v, o.at("cfi_constants"),
                                                               [this](OBJECT& e) { return read_cfi(e); });
        }
        if (const json* v = take_archive(o, rec, "eram_locations")) {
            const std::string place = o.at("eram_locations");
            rec.eram_locations = object_list<ERAM_LOCATION_SRC>(m_r, *v, place, read_eram);
            require_entries(place, rec.eram_locations->size(), 0xFFFF);
        }
        archive_u(o, rec, "n_option_bits", rec.n_option_bits);
        archive_u(o, rec, "jtag_idcode", rec.jtag_idcode);
        archive_u(o, rec, "jtag_idmask", rec.jtag_idmask);
        if (const json* v = take_archive(o, rec, "asc_info")) {
            // Single objects are read through their own OBJECT and closed with finish() before the
            // result is stored. The optional in the record tells an absent object from one that is
            // present with default values.
            OBJECT e(m_r, *v, o.at("asc_info"));
            ASC_INFO_SRC a;
            e.u("asc_info", a.asc_info);
            e.u("page_size", a.page_size);
            e.u("sector_size", a.sector_size);
            e.u("siid", a.siid);
            e.u("protection", a.protection);
            e.finish();
            rec.asc_info = a;
        }
        if (const json* v = take_archive(o, rec, "redundancy_info")) {
            OBJECT e(m_r, *v, o.at("redundancy_info"));
            rec.redundancy_info = read_redundancy(e);
            e.finish();
        }
        if (const json* v = take_archive(o, rec, "rdl_constants")) {
            OBJECT e(m_r, *v, o.at("rdl_constants"));
            rec.rdl_constants = read_rendle(e);
            e.finish();
        }
        if (const json* v = take_archive(o, rec, "internal_flash_constant")) {
            OBJECT e(m_r, *v, o.at("internal_flash_constant"));
            rec.internal_flash_constant = read_internal_flash(e);
            e.finish();
        }
        if (const json* v = take_archive(o, rec, "lutram_map_offset")) {
            const std::string place = o.at("lutram_map_offset");
            rec.lutram_map_offset = m_r.signed_array<int32_t>(*v, place);
            require_entries(place, rec.lutram_map_offset->size(), 0xFFFF);
        }
        if (const json* v = take_archive(o, rec, "soc_iocsr_infos")) {
            const std::string place = o.at("soc_iocsr_infos");
            rec.soc_iocsr_infos = object_list<SOC_IOCSR_SRC>(m_r, *v, place, [](OBJECT& e) {
                SOC_IOCSR_SRC s;
                e.u("start_index", s.start_index);
                e.u("end_index", s.end_index);
                e.b("continuity", s.continuity);
                return s;
            });
            require_entries(place, rec.soc_iocsr_infos->size(), 0xFFFF);
        }
        if (const json* v = take_archive(o, rec, "strict_preservation_info")) {
            OBJECT e(m_r, *v, o.at("strict_preservation_info"));
            // The mask may be left out: the object then counts as present with an empty mask,
            // which is different from a record without strict_preservation_info.
            std::vector<uint8_t> mask;
            if (const json* m = e.take("option_reg_mask")) mask = m_r.unsigned_array<uint8_t>(*m, e.at("option_reg_mask"));
            e.finish();
            rec.strict_preservation_info = std::move(mask);
        }
        if (const json* v = take_archive(o, rec, "f2p_constants")) {
            OBJECT e(m_r, *v, o.at("f2p_constants"));
            // Besides going into the record, these constants of the first record are what
            // check_bus measures the sensitivity grid against.
            rec.f2p_constants = read_f2p(e);
            e.finish();
        }
        if (const json* v = take_archive(o, rec, "spare_row_constants")) {
            OBJECT e(m_r, *v, o.at("spare_row_constants"));
            SPARE_ROW_CONSTANTS_SRC s;
            if (const json* rows = e.take("spare_rows")) {
                s.spare_rows = m_r.unsigned_array<uint16_t>(*rows, e.at("spare_rows"));
                // The limit is separate from the one of "redundancy_info", which allows just 4
                // spare rows.
                check_count(m_r, e.at("spare_rows"), s.spare_rows.size(), 255, "a spare-row record");
            }
            e.u("spare_row_size", s.spare_row_size);
            e.finish();
            rec.spare_row_constants = std::move(s);
        }
        if (const json* v = take_archive(o, rec, "jtag_constants")) {
            OBJECT e(m_r, *v, o.at("jtag_constants"));
            rec.jtag_constants = read_jtag(e);
            e.finish();
        }
        if (const json* v = take_archive(o, rec, "device_constants")) {
            OBJECT e(m_r, *v, o.at("device_constants"));
            rec.device_constants = read_device_constants(e);
            e.finish();
        }
    }

    // Lists whose setter refuses an empty list: present means at least one.
    void require_entries(const std::string& place, size_t n, size_t max) const {
        if (n == 0) m_r.fail(place, "an empty list; give at least one entry or leave the key out");
        check_count(m_r, place, n, max, "the record");
    }

    // The remote-update reader decodes these option kinds of an enhanced
    // configuration device's image with fixed widths (and stops on an
    // internal error otherwise); kind 35's offset is a byte position.
    void check_option_kind(const OPTION_SRC& opt, const std::string& place) {
        struct FIXED {
            uint32_t kind;
            uint16_t size;
        };
        // Each pair gives an option kind and the one size in bits accepted for it. Kind 11, for
        // example, must have exactly 3 bits; kinds not listed here or below may have other sizes.
        static constexpr FIXED fixed[] = {{10, 32}, {11, 3}, {30, 8}, {171, 1}};
        for (const FIXED& f : fixed)
            if (opt.option == f.kind && opt.size != f.size)
                m_r.fail(place, "an option of kind " + std::to_string(f.kind) + " has a fixed size of " + std::to_string(f.size) +
                                    " bits, not " + std::to_string(opt.size));
        // These kinds have an upper limit and no fixed size, so 8 or 32 bits pass and 33 are
        // refused.
        static constexpr uint32_t word_kinds[] = {1, 24, 29, 31};
        for (uint32_t kind : word_kinds)
            if (opt.option == kind && opt.size > 32)
                m_r.fail(place, "an option of kind " + std::to_string(kind) + " has at most 32 bits, not " +
                                    std::to_string(opt.size));
        // For example, an offset of 16 passes as the start of a byte, and 20 is refused.
        if (opt.option == 35 && opt.addr % 8 != 0)
            m_r.fail(place, "the offset " + std::to_string(opt.addr) + " of an option of kind 35 is not a multiple of 8");
    }

    void read_options(const json& v, const std::string& place, RECORD_SRC& rec) {
        rec.options = object_list<OPTION_SRC>(m_r, v, place, [this](OBJECT& e) {
            OPTION_SRC opt;
            e.u("option", opt.option);
            e.s("addr", opt.addr);
            e.u("size", opt.size);
            // The size in bits is rounded up to whole bytes: 3 and 8 bits need one byte, 9 bits
            // need two and 0 bits none. Widening to size_t first keeps the added 7 from
            // overflowing the field's type.
            const size_t n_bytes = (size_t(opt.size) + 7) / 8;
            // The data may be left out only when the size is 0. If it is given, its length must
            // match the size exactly, and for size 0 that means an empty list.
            if (const json* d = e.take("default_data")) {
                opt.default_data = m_r.unsigned_array<uint8_t>(*d, e.at("default_data"));
                if (opt.default_data->size() != n_bytes) {
                    m_r.fail(e.at("default_data"), std::to_string(opt.default_data->size()) + " bytes; size " +
                                                       std::to_string(opt.size) + " needs " + std::to_string(n_bytes));
                }
            } else if (n_bytes != 0) {
                m_r.fail(e.place(), "size " + std::to_string(opt.size) + " needs a default_data of " +
                                        std::to_string(n_bytes) + " bytes");
            }
            e.u("n_default_data_bits", opt.n_default_data_bits);
            e.u("mask", opt.mask);
            e.u("position", opt.position);
            e.b("polarity", opt.polarity);
            return opt;
        });
        // The kind rules run after the list has been read, where the index of each option is at
        // hand for the message.
        for (size_t i = 0; i < rec.options->size(); ++i) check_option_kind((*rec.options)[i], item(place, i));
        // Single options need not fill whole bytes, but their sum must. An option of 3 bits beside
        // one of 5 passes with 8, while beside one of 8 it is refused with 11. The sum is 64-bit
        // so that a long list cannot wrap it.
        uint64_t total = 0;
        for (const OPTION_SRC& opt : *rec.options) total += opt.size;
        if (total % 8 != 0) {
            m_r.fail(place, "the option sizes sum to " + std::to_string(total) + " bits, not a multiple of 8");
        }
    }

    void read_data_position_table(const json& v, const std::string& place, RECORD_SRC& rec) {
        m_r.array_value(v, place);
        const size_t n = v.size();
        // The number of rows is limited before a row is read. As the table is square, this bounds
        // its whole size to 4096 x 4096 entries.
        if (n > MAX_DATA_POSITION_TABLE_SIDE) {
            m_r.fail(place, std::to_string(n) + " rows; at most " + std::to_string(MAX_DATA_POSITION_TABLE_SIDE));
        }
        std::vector<std::vector<int32_t>> rows;
        rows.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            rows.push_back(m_r.signed_array<int32_t>(v[i], item(place, i)));
            // Each row is compared with the number of rows, so a single test per row makes the
            // table square. An empty list passes as a table of no rows.
            if (rows.back().size() != n) {
                m_r.fail(item(place, i), std::to_string(rows.back().size()) + " entries in a table of " +
                                             std::to_string(n) + " rows; the table is square");
            }
        }
        rec.data_position_table = std::move(rows);
    }

    void read_ptag_lists(const json& v, const std::string& place, RECORD_SRC& rec) {
        m_r.object_value(v, place);
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& kind = it.key();
            const std::string at = member(place, kind);
            if (kind.empty()) m_r.fail(place, "an empty file kind");
            // An upper-case key could not be found by a look-up that lower-cases the kind first,
            // so it is refused here. Digits and punctuation are left as they are.
            for (char c : kind) {
                if (c >= 'A' && c <= 'Z') m_r.fail(at, "file kinds are lower case (look-ups lower-case the kind)");
            }
            rec.ptag_lists[kind] = m_r.unsigned_array<uint16_t>(it.value(), at);
        }
    }

    GALLOCH_CONSTANTS_SRC read_galloch(OBJECT& e) {
        GALLOCH_CONSTANTS_SRC g;
        e.u("option_bits_addr", g.option_bits_addr);
        e.u("top_address", g.top_address);
        e.u("siid", g.siid);
        if (const json* v = e.take("block_address")) {
            const std::string place = e.at("block_address");
            g.block_address = m_r.unsigned_array<uint32_t>(*v, place);
            // The largest count that fits is 32767. The test comes before the order check, so an
            // oversized list is reported for its length.
            if (g.block_address.size() > size_t(std::numeric_limits<int16_t>::max())) {
                m_r.fail(place, std::to_string(g.block_address.size()) +
                                    " blocks; the block count is signed 16-bit and would be negative");
            }
            // Duplicates are refused along with descending addresses, so no two blocks start at
            // the same address.
            check_ascending(m_r, place, g.block_address, "block addresses");
        }
        return g;
    }

    CFI_CONSTANTS_SRC read_cfi(OBJECT& e) {
        CFI_CONSTANTS_SRC c;
        // The silicon id may be left out, which keeps the default, but if it is given it must have
        // both words.
        if (const json* v = e.take("siid")) {
            const std::vector<uint32_t> words = m_r.unsigned_array<uint32_t>(*v, e.at("siid"));
            if (words.size() != 2) m_r.fail(e.at("siid"), std::to_string(words.size()) + " words; the silicon id has 2");
            c.siid = {words[0], words[1]};
        }
        e.text("device_name", c.device_name);
        if (c.device_name.size() > MAX_CFI_NAME_CHARS) {
            m_r.fail(e.at("device_name"), "\"" + c.device_name + "\" has " + std::to_string(c.device_name.size()) +
                                              " characters; at most 63 fit");
        }
        // JSON text can hold a NUL through an escape. In a fixed field with a terminator it would
        // end the name early, so the stored name would differ from the source.
        if (c.device_name.find('\0') != std::string::npos) m_r.fail(e.at("device_name"), "a NUL character in the name");
        e.u("word_typ_pgm_time_us", c.word_typ_pgm_time_us);
        e.u("word_max_pgm_time_us", c.word_max_pgm_time_us);
        e.u("buff_typ_pgm_time_us", c.buff_typ_pgm_time_us);
        e.u("buff_max_pgm_time_us", c.buff_max_pgm_time_us);
        e.b("check_pgm_status", c.check_pgm_status);
        e.u("buffer_size_byte", c.buffer_size_byte);
        e.b("top_boot_device", c.top_boot_device);
        e.u("nand_total_block", c.nand_total_block);
        e.u("nand_total_page_per_block", c.nand_total_page_per_block);
        e.u("nand_bus_width", c.nand_bus_width);
        e.u("nand_single_page_size_spare", c.nand_single_page_size_spare);
        e.u("nand_bad_block_info_location", c.nand_bad_block_info_location);
        e.b("nand_numonyx_compatible_command_set", c.nand_numonyx_compatible_command_set);
        e.b("is_nand", c.is_nand);
        return c;
    }

    static ERAM_LOCATION_SRC read_eram(OBJECT& e) {
        ERAM_LOCATION_SRC l;
        e.u("start_column", l.start_column);
        e.u("start_row", l.start_row);
        e.u("row_step", l.row_step);
        e.u("n_row", l.n_row);
        e.u("col_size", l.col_size);
        e.u("eram_offset", l.eram_offset);
        e.u("row_size", l.row_size);
        e.u("add_cnt_rev_offset", l.add_cnt_rev_offset);
        e.u("n_add_cnt_bits", l.n_add_cnt_bits);
        e.u("n_col", l.n_col);
        e.u("mem_type", l.mem_type);
        e.b("do_edcrc", l.do_edcrc);
        return l;
    }

    ARM_REDUNDANCY_SRC read_redundancy(OBJECT& e) {
        ARM_REDUNDANCY_SRC red;
        if (const json* v = e.take("d4_cram_map")) {
            const std::string place = e.at("d4_cram_map");
            m_r.object_value(*v, place);
            for (auto it = v->begin(); it != v->end(); ++it) {
                const std::string at = member(place, it.key());
                // JSON object keys are text, so the number is parsed by the same strict helper
                // that the instruction slots use.
                const uint16_t key = parse_map_key(it.key(), at);
                if (red.d4_cram_map.count(key)) m_r.fail(at, "key " + std::to_string(key) + " given twice");
                // The data is nested three deep: a map key leads to a list of second-stage
                // entries, each with its own list of first-stage addresses. Either list may be
                // empty, and a missing first_stage_mux_list is the same as an empty one.
                std::vector<D4_II_STAGE_SRC> stages =
                    object_list<D4_II_STAGE_SRC>(m_r, it.value(), at, [this](OBJECT& s) {
                        D4_II_STAGE_SRC st;
                        s.u("y_cord", st.y_cord);
                        if (const json* l = s.take("first_stage_mux_list")) {
                            st.first_stage_mux_list =
                                object_list<D4_I_STAGE_ADDR_SRC>(m_r, *l, s.at("first_stage_mux_list"), [](OBJECT& a) {
                                    D4_I_STAGE_ADDR_SRC addr;
                                    a.u("x_cord", addr.x_cord);
                                    a.u("y_cord", addr.y_cord);
                                    a.u("dist", addr.dist);
                                    a.b("dir_up", addr.dir_up);
                                    return addr;
                                });
                        }
                        return st;
                    });
                red.d4_cram_map.emplace(key, std::move(stages));
            }
        }
        if (const json* v = e.take("spare_rows")) {
            red.spare_rows = m_r.unsigned_array<uint16_t>(*v, e.at("spare_rows"));
            // The limit is checked here because the 4 places belong to the redundancy map, which
            // the shared array reader knows nothing about.
            if (red.spare_rows.size() > MAX_SPARE_ROWS) {
                m_r.fail(e.at("spare_rows"),
                         std::to_string(red.spare_rows.size()) + " spare rows; the redundancy map holds at most 4");
            }
        }
        return red;
    }

    // A map key: a decimal u16 without sign, blanks or leading zeros.
    uint16_t parse_map_key(const std::string& text, const std::string& place) const {
        // At most five digits are let through, so std::stoul below cannot meet a bad character or
        // run out of range.
        const bool digits = !text.empty() && text.size() <= 5 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Refusing leading zeros leaves one spelling per number: "0" and "7" pass and "07" is
        // refused. Otherwise two different JSON keys could mean the same entry.
        if (!digits || (text.size() > 1 && text[0] == '0')) {
            m_r.fail(place, "map keys are decimal numbers 0 to 65535 without leading zeros");
        }
        const unsigned long value = std::stoul(text);
        // Five digits can still be too many for 16 bits: 65535 passes and 70000 is refused, which
        // makes the cast below exact.
        if (value > 0xFFFF) m_r.fail(place, "map key " + text + " does not fit the field (unsigned 16-bit)");
        return uint16_t(value);
    }

    RENDLE_CONSTANTS_SRC read_rendle(OBJECT& e) {
        RENDLE_CONSTANTS_SRC r;
        e.u("n_cols", r.n_cols);
        e.u("n_rows", r.n_rows);
        e.u("n_long_cols", r.n_long_cols);
        e.u("n_words_per_short_col", r.n_words_per_short_col);
        e.u("n_words_per_long_col", r.n_words_per_long_col);
        e.u("n_bits_per_shift", r.n_bits_per_shift);
        e.u("n_error_verify_bits", r.n_error_verify_bits);
        e.u("n_cff_bits", r.n_cff_bits);
        e.u("total_unvm_size", r.total_unvm_size);
        e.u("unvm_start_addr", r.unvm_start_addr);
        e.u("cff_bit_index", r.cff_bit_index);
        e.u("addr_reg_length", r.addr_reg_length);
        e.u("program_done_index", r.program_done_index);
        e.u("security_index", r.security_index);
        e.u("test_security_index", r.test_security_index);
        e.u("n_siid_bits", r.n_siid_bits);
        // n_siid_bits has to be read before this point. The bits are rounded up to bytes, so 160
        // bits need 20 bytes.
        const size_t siid_bytes = (size_t(r.n_siid_bits) + 7) / 8;
        if (const json* v = e.take("siid")) r.siid = m_r.unsigned_array<uint8_t>(*v, e.at("siid"));
        // The test stands outside the read so that a missing "siid" is caught too: it counts as 0
        // bytes and passes only with n_siid_bits 0. The rules on whole entries and shift words
        // follow in check_silicon_ids.
        if (r.siid.size() != siid_bytes) {
            m_r.fail(e.at("siid"), std::to_string(r.siid.size()) + " bytes; n_siid_bits " +
                                       std::to_string(r.n_siid_bits) + " needs " + std::to_string(siid_bytes));
        }
        if (const json* v = e.take("siid_type")) {
            r.siid_type = m_r.unsigned_array<uint8_t>(*v, e.at("siid_type"));
            check_count(m_r, e.at("siid_type"), r.siid_type.size(), 255, "the silicon-id type table");
        }
        return r;
    }

    INTERNAL_FLASH_CONSTANTS_SRC read_internal_flash(OBJECT& e) {
        INTERNAL_FLASH_CONSTANTS_SRC f;
        if (const json* v = e.take("block_enums")) f.block_enums = m_r.unsigned_array<uint32_t>(*v, e.at("block_enums"));
        if (const json* v = e.take("block_sizes")) f.block_sizes = m_r.unsigned_array<uint32_t>(*v, e.at("block_sizes"));
        if (const json* v = e.take("block_addresses")) {
            f.block_addresses = m_r.unsigned_array<uint32_t>(*v, e.at("block_addresses"));
        }
        // The three lists are parallel, with index i describing the same block in each. Once one
        // list has an entry and the lengths agree, the other two have one as well.
        if (f.block_enums.empty()) m_r.fail(e.at("block_enums"), "an on-chip flash record needs at least one block");
        if (f.block_sizes.size() != f.block_enums.size() || f.block_addresses.size() != f.block_enums.size()) {
            m_r.fail(e.place(), "block_enums, block_sizes and block_addresses differ in length (" +
                                    std::to_string(f.block_enums.size()) + ", " + std::to_string(f.block_sizes.size()) +
                                    ", " + std::to_string(f.block_addresses.size()) + ")");
        }
        return f;
    }

    F2P_CONSTANTS_SRC read_f2p(OBJECT& e) {
        F2P_CONSTANTS_SRC f;
        e.u("frame_bits", f.frame_bits);
        e.u("device_id", f.device_id);
        e.u("embedded_device_id", f.embedded_device_id);
        e.u("parallel_frame_size", f.parallel_frame_size);
        e.text("default_cfg_dev", f.default_cfg_dev);
        // The length is checked before the name is stored in a record, as the field there has room
        // for 14 characters and the terminator. The NUL test below guards against a name that
        // would end early in that field.
        if (f.default_cfg_dev.size() > MAX_CFG_DEV_CHARS) {
            m_r.fail(e.at("default_cfg_dev"), "\"" + f.default_cfg_dev + "\" has " +
                                                  std::to_string(f.default_cfg_dev.size()) +
                                                  " characters; at most 14 fit");
        }
        if (f.default_cfg_dev.find('\0') != std::string::npos) {
            m_r.fail(e.at("default_cfg_dev"), "a NUL character in the name");
        }
        e.u("n_frames", f.n_frames);
        e.u("cram_size", f.cram_size);
        e.u("cb_data_width", f.cb_data_width);
        // The tables are built with one entry per control-block bit; keep
        // sources to a size that means something.
        if (f.cb_data_width > 1024) {
            m_r.fail(e.at("cb_data_width"), std::to_string(f.cb_data_width) + " is above 1024");
        }
        // Both tables follow the same rule: a given table has exactly cb_data_width entries and a
        // missing one is filled with that many zeros. Later code, such as the bus check of the
        // sensitivity step, can then expect one entry per bus line.
        for (const char* key : {"parallel_padding_bits", "ustrel_cff_bits"}) {
            std::vector<uint32_t>& table = std::string(key) == "parallel_padding_bits" ? f.parallel_padding_bits
                                                                                       : f.ustrel_cff_bits;
            if (const json* v = e.take(key)) {
                table = m_r.unsigned_array<uint32_t>(*v, e.at(key));
                if (table.size() != f.cb_data_width) {
                    m_r.fail(e.at(key), std::to_string(table.size()) + " entries; cb_data_width is " +
                                            std::to_string(f.cb_data_width));
                }
            } else {
                table.assign(f.cb_data_width, 0);
            }
        }
        return f;
    }

    JTAG_CONSTANTS_SRC read_jtag(OBJECT& e) {
        JTAG_CONSTANTS_SRC j;
        e.u("jtag_user_code_bytes", j.jtag_user_code_bytes);
        e.u("dr_length", j.dr_length);
        e.u("condone_index", j.condone_index);
        e.u("nstatus_index", j.nstatus_index);
        if (const json* v = e.take("instr_set")) {
            const std::string place = e.at("instr_set");
            m_r.object_value(*v, place);
            // The optionals keep apart a slot that was given from one that was not, which is
            // needed both to find duplicates and to fill the gaps afterwards.
            std::array<std::optional<std::vector<bool>>, N_INSTRUCTION_SLOTS> given;
            for (auto it = v->begin(); it != v->end(); ++it) {
                const std::string at = member(place, it.key());
                const uint16_t slot = parse_map_key(it.key(), at);
                // The slot must be tested before it is used as an index below.
                if (slot >= N_INSTRUCTION_SLOTS) m_r.fail(at, "instruction slots are 0 to 66");
                if (given[slot]) m_r.fail(at, "slot " + std::to_string(slot) + " given twice");
                given[slot] = parse_code(m_r.text_value(it.value(), at), at);
            }
            // Slot 0 is needed for two reasons: its length is the instruction register's length,
            // and its code fills the slots that are not given.
            if (!given[0]) m_r.fail(place, "the BYPASS code (slot \"0\") is required when instr_set is given");
            const size_t ir_length = given[0]->size();
            std::array<std::vector<bool>, N_INSTRUCTION_SLOTS> codes;
            for (int i = 0; i < N_INSTRUCTION_SLOTS; ++i) {
                if (given[i] && given[i]->size() != ir_length) {
                    m_r.fail(member(place, std::to_string(i)),
                             std::to_string(given[i]->size()) + " bits where BYPASS has " + std::to_string(ir_length) +
                                 "; every code has the instruction register's length");
                }
                // A slot left out takes the BYPASS code. With "1111" in slot 0 and "0101" in slot
                // 2, slot 1 becomes "1111" and slot 2 keeps its own code, so each slot ends up
                // with a code of the same length.
                codes[size_t(i)] = given[i] ? *given[i] : *given[0];
            }
            // Set only when the source has "instr_set"; without the key the optional stays empty
            // and no BYPASS code is demanded.
            j.instr_set = std::move(codes);
        }
        return j;
    }

    // A code written most significant bit first: "0000000110" is bit 1 and
    // bit 2 set. Returned with bit i at index i.
    std::vector<bool> parse_code(const std::string& text, const std::string& place) const {
        // The upper limit is on the text, one character per bit, and is tested before the vector
        // is made.
        if (text.empty() || text.size() > 256) m_r.fail(place, "a code has 1 to 256 bits");
        std::vector<bool> bits(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            // Walks the text from its end, as the last character is bit 0. "100" therefore gives
            // bits 0 and 1 clear and bit 2 set.
            const char c = text[text.size() - 1 - i];
            if (c != '0' && c != '1') m_r.fail(place, "\"" + text + "\" is not a code of '0' and '1'");
            bits[i] = c == '1';
        }
        return bits;
    }

    DEVICE_CONSTANTS_SRC read_device_constants(OBJECT& e) {
        DEVICE_CONSTANTS_SRC d;
        e.u("mode", d.mode);
        e.s("jam_device_type", d.jam_device_type);
        e.b("sram_configurable", d.sram_configurable);
        e.b("programmable", d.programmable);
        e.u("n_labs_in_device", d.n_labs_in_device);
        e.u("n_rows_in_device", d.n_rows_in_device);
        // The keys come from REGISTER_BIT_KEYS, and the position in that table is the index into
        // register_bits.
        for (size_t i = 0; i < REGISTER_BIT_KEYS.size(); ++i) e.s(REGISTER_BIT_KEYS[i], d.register_bits[i]);
        if (const json* v = e.take("gia_mask_list")) {
            const std::string place = e.at("gia_mask_list");
            d.gia_mask_list = object_list<GIA_MASK_SRC>(m_r, *v, place, [](OBJECT& g) {
                GIA_MASK_SRC m;
                g.u("index", m.index);
                g.u("gia_mask", m.gia_mask);
                return m;
            });
            // The bounds are gathered in a list of their own so that check_ascending can be used
            // on them. Its message then names the entry of gia_mask_list, since both lists have
            // the same order.
            std::vector<uint32_t> bounds;
            for (const GIA_MASK_SRC& m : *d.gia_mask_list) bounds.push_back(m.index);
            check_ascending(m_r, place, bounds, "GIA index bounds");
        }
        return d;
    }

    // Held by reference: the reader that parse_source creates must live as long as this object.
    const SOURCE_READER& m_r;
};


}  // namespace

// Accepts lower-case names only, so two valid names cannot differ by case alone. Dots and slashes
// are refused by the character test, which keeps a path or an extension out of the name.
bool is_valid_pcf_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return name.find(".pcf") == std::string::npos;
}

// The order of the steps matters. The name is checked before any text is parsed, "archive" is read
// before the records it restricts, and the sensitivity section comes after the records it is
// checked against. Errors leave as exceptions, so a PCF_SOURCE is returned only when the whole
// text has passed.
PCF_SOURCE parse_source(const std::string& text, const std::string& name, const std::string& label) {
    const SOURCE_READER r(label);
    if (!is_valid_pcf_name(name)) {
        r.fail("", "\"" + name +
                       "\" is not a valid programming-control name (1 to 64 characters: a-z, 0-9, '_' and '-')");
    }
    const json j = parse_strict(text, r);
    OBJECT top(r, j, "");
    PCF_SOURCE src;
    src.name = name;
    // The description is checked to be text and then dropped; it is not part of the returned
    // source.
    if (const json* v = top.take("description")) r.text_value(*v, "description");
    top.b("archive", src.archive);
    const json* records = top.take("records");
    if (!records) r.fail("", "no \"records\"");
    r.array_value(*records, "records");
    // check_bus and others that take the first record rely on this rule.
    if (records->empty()) r.fail("records", "at least one record is needed");
    RECORD_READER reader(r);
    src.records.reserve(records->size());
    for (size_t i = 0; i < records->size(); ++i) {
        OBJECT o(r, (*records)[i], item("records", i));
        src.records.push_back(reader.read(o));
        o.finish();
        // The flag was set by take_archive while the record was read, so this one test covers the
        // whole set of archive keys without listing them again.
        if (!src.archive && src.records.back().has_archive_content) {
            r.fail(o.place(), "\"archive\" is false, but the record has keys that only the archive carries");
        }
    }
    if (const json* v = top.take("fault_injection")) src.fault_injection = parse_fault_injection(r, *v, "fault_injection");
    // `src` is passed while still being filled; its records are complete at this point, and they
    // are what the PCF kind needs.
    if (const json* v = top.take("sensitivity")) src.sensitivity = parse_sensitivity(r, *v, src);
    // Called after the last take, when the optional sections have had their turn.
    top.finish();
    return src;
}

PCF_SOURCE read_source_file(const std::string& path) {
    std::string base = path;
    // The source's name comes from the file name alone, so the directories are cut off first. A
    // path without a slash is used whole.
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const std::string suffix = ".json";
    // The size test refuses a file called just ".json", which would leave an empty name, and makes
    // sure that the subtraction in the comparison cannot wrap.
    if (base.size() <= suffix.size() || base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0) {
        throw SOURCE_ERROR(path + ": a source file is named <name>.json");
    }
    // From "db/abc.json" this leaves "abc". Whether the characters are valid is decided in
    // parse_source, which also gets the full path as the label for its messages.
    const std::string name = base.substr(0, base.size() - suffix.size());
    return parse_source(read_source_text(path), name, path);
}

std::string read_source_text(const std::string& path) {
    // Binary mode hands the bytes to the parser unchanged, without line-end conversion.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SOURCE_ERROR(path + ": cannot open: " + std::strerror(errno));
    std::ostringstream text;
    // An empty file gives an empty string here and is not an error at this point; judging the text
    // is left to the parser.
    text << in.rdbuf();
    if (in.bad()) throw SOURCE_ERROR(path + ": cannot read");
    return text.str();
}

}  // namespace vellum_devicedb
