// ctrlfiles stand-in (see ctrlfiles.h): answers from the boundary-scan source.
#include "ctrlfiles/ctrlfiles.h"

#include <cctype>

#include "ctrlfiles/ctrlfiles_names.h"
#include "devicedb/devicedb_pins.h"
#include "devicedb/devicedb_tables.h"

namespace {

// Answers control-file queries by copying database rows into the classes callers use, and reads
// values and arguments back out of such objects. The two data-server lookups fold the name's case,
// count the call and search a map; the manager and device-info methods work only on what they are
// given, apart from the name tables. Only boundary-scan reads advance the counter kept here, and
// test_reset sets it back to zero.
size_t& read_count() {
    static size_t n = 0;
    return n;
}

}  // namespace

bool NPCF_DATA_SERVER::read_jtag_bsr(const std::string& device_name, ZOD_AVO_JTAG_BSR& bsr) {
    ++read_count();
    devicedb_count_call();
    // Cleared before the lookup, so an unknown device can't leave an earlier result in bsr.
    bsr = ZOD_AVO_JTAG_BSR{};
    std::string key = device_name;
    // Control-file keys are matched in upper case here, while the npcf rows below are matched in
    // lower case; the two foldings aren't interchangeable.
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    const DEVICEDB_PINS& set = devicedb_pins();
    const auto it = set.control_files.find(key);
    if (it == set.control_files.end()) return false;
    bsr.mask = it->second.mask;
    for (const DEVICEDB_CONTROL_CELL& cell : it->second.cells) bsr.cells.push_back({cell.pin, cell.editable});
    // A device that is found but has no cells also returns false, though its mask has been filled
    // in.
    return !bsr.cells.empty();
}

NPCF_INFO* NPCF_DATA_SERVER::tessaly_get_npcf_info(const std::string& name, int /*unused1*/, int /*unused2*/,
                                                   bool /*unused3*/) {
    devicedb_count_call();
    std::string key = name;
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    const DEVICEDB_TABLES& tables = devicedb_tables();
    const auto it = tables.npcf.find(key);
    if (it == tables.npcf.end()) return nullptr;
    // The description is built from the inside out: option-bit entries, then dynamic data, then
    // blocks. Each finished vector is moved into its parent, and row order is kept.
    std::vector<NPCF_BLOCK> blocks;
    for (const DEVICEDB_NPCF_BLOCK& b : it->second.blocks) {
        std::vector<NPCF_DYN_DATA> dyn;
        for (const DEVICEDB_NPCF_DYN_DATA& d : b.dyn_data) {
            std::vector<NPCF_OB_DATA> obs;
            for (const DEVICEDB_NPCF_OB_DATA& o : d.ob_datas) obs.emplace_back(o.type, o.bit_index, o.bit_offset, o.n_bits);
            dyn.emplace_back(d.kind, std::move(obs), d.total_bits, d.xflip);
        }
        blocks.emplace_back(b.type, b.length, b.add_one_word, std::move(dyn));
    }
    return new NPCF_INFO(it->second.cb_width, std::move(blocks));
}

bool NPCF_MANAGER::check_type_enum_supported(uint32_t enum_type, std::string& name, uint32_t value) {
    name.clear();
    // The bound is the name table's own size, so the index on the next line stays in range. An
    // enum type matching neither branch falls through to false with the name already cleared.
    if (enum_type == NPCF_ENUM_TYPE_DYN_DATA && value < PGMIO_NPCF_DYN_DATA_NAMES.size()) {
        name = PGMIO_NPCF_DYN_DATA_NAMES[value];
        return true;
    }
    if (enum_type == NPCF_ENUM_TYPE_OB_DATA && value < PGMIO_NPCF_OB_DATA_NAMES.size()) {
        name = PGMIO_NPCF_OB_DATA_NAMES[value];
        return true;
    }
    return false;
}

uint32_t NPCF_DEVICE_INFO::get_const_uint(uint32_t parameter) const {
    const auto it = m_uints.find(parameter);
    // An absent parameter can't be told from one stored as 0.
    return it == m_uints.end() ? 0 : it->second;
}

bool NPCF_DEVICE_INFO::get_const_boolean(uint32_t parameter) const {
    const auto it = m_booleans.find(parameter);
    return it != m_booleans.end() && it->second;
}

const NPCF_ARGUMENT* NPCF_MANAGER::search_argument_from_list(uint32_t kind, const std::vector<NPCF_ARGUMENT>* list,
                                                             uint32_t group) {
    if (list == nullptr) return nullptr;
    // With duplicates of the same kind and group, the earliest wins. The result points into the
    // caller's list, so it lasts only while that list is neither changed nor destroyed.
    for (const NPCF_ARGUMENT& a : *list)
        if (a.get_kind() == kind && a.get_group() == group) return &a;
    return nullptr;
}

bool NPCF_MANAGER::get_uint_arg_list(const NPCF_ARGUMENT* argument, std::vector<std::vector<uint32_t>>& lists,
                                     uint32_t& width) {
    lists.clear();
    width = 0;
    if (argument == nullptr) return false;
    lists = argument->get_lists();
    width = argument->get_width();
    // An argument without lists returns false but still reports its width.
    return !lists.empty();
}

size_t NPCF_DATA_SERVER::test_read_count() { return read_count(); }

void NPCF_DATA_SERVER::test_reset() { read_count() = 0; }
