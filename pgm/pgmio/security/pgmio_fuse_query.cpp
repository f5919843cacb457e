// PGMIO_FUSE: the bank queries, the installation of value buffers, the
// row groups, the security-option word, the counters of the last file read
// and the place of the user fuse rows (see pgmio_fuse_export.h).
//
// Called by the JTAG engine and the provisioning builder after a fuse file
// was read into the model, and by the fuse-file writer.
#include <cstring>

#include "pgmio_fuse_export.h"
#include "pgmio_fuse_internal.h"
#include "basekit/basekit.h"
#include "progassist/progassist.h"
#include "progshared/progshared_xml_enum.h"

namespace {

// Answers questions about the fuse banks held in the model and installs the buffers behind them.
// Each bank entry carries a value buffer and two masks, and several queries join it by bank number
// with the fuse database to learn rows, kinds and widths. The security word is computed from the
// value buffers, while the counters come from the parameters kept from the file. The database
// pointer can be null, so the queries test it before they use it.
uint64_t bank_bit_count(const PGMIO_FUSE_BANK_INFO& bank) { return static_cast<uint64_t>(bank.get_row_count()) * 32u; }

// The SVN output a counter's name selects by its last character; -1 for none.
int svn_slot(const std::string& name) {
    // back() on an empty string is undefined, so this test has to come first.
    if (name.empty()) return -1;
    // Digits and upper-case letters are two spellings of one slot: a name ending in "2" or in "C"
    // gives 2. A lower-case "c" gives -1.
    switch (name.back()) {
        case '0': case 'A': return 0;
        case '1': case 'B': return 1;
        case '2': case 'C': return 2;
        case '3': case 'D': return 3;
        default: return -1;
    }
}

}  // namespace

// Looks a bank up by its position in the list, not by its number. The three buffer arguments may
// be null when the caller does not want them. The pointers handed out still belong to the model,
// and a value buffer dies when set_fuse_bank_info replaces it. On a bad index the outputs stay
// untouched.
bool PGMIO_FUSE::get_fuse_bank_info(uint32_t index, uint32_t& bank, uint32_t& start_row, uint32_t& row_count,
                                    unsigned char** bv, unsigned char** write_mask,
                                    unsigned char** read_mask) const {
    if (index >= m_bank_info.size()) return false;
    const PGMIO_FUSE_BANK_INFO& info = m_bank_info[index];
    bank = info.get_bank();
    start_row = info.get_start_row();
    row_count = info.get_row_count();
    if (bv) *bv = info.get_bv();
    if (write_mask) *write_mask = info.get_write_mask();
    if (read_mask) *read_mask = info.get_read_mask();
    return true;
}

// Looks a bank up by its number: finds the first entry with it and passes its position to the
// overload above, so both fill the outputs in the same way.
bool PGMIO_FUSE::get_fuse_bank_info(uint32_t bank, uint32_t& start_row, uint32_t& row_count, unsigned char** bv,
                                    unsigned char** write_mask, unsigned char** read_mask) const {
    for (size_t i = 0; i < m_bank_info.size(); ++i) {
        if (m_bank_info[i].get_bank() != bank) continue;
        uint32_t id = 0;
        return get_fuse_bank_info(static_cast<uint32_t>(i), id, start_row, row_count, bv, write_mask, read_mask);
    }
    return false;
}

// Takes over bv, which must come from new[] because a later replacement frees it with delete[]. A
// known bank must keep its start row and row count, since its masks were sized for them. Returns
// the number of banks.
uint32_t PGMIO_FUSE::set_fuse_bank_info(uint32_t bank, uint32_t start_row, uint32_t row_count, unsigned char* bv) {
    const size_t n_bytes = static_cast<size_t>(row_count) * 4u;
    for (PGMIO_FUSE_BANK_INFO& info : m_bank_info) {
        if (info.get_bank() != bank) continue;
        PGMIO_FUSE_REQUIRE(info.get_start_row() == start_row, "info.get_start_row() == start_row");
        PGMIO_FUSE_REQUIRE(info.get_row_count() == row_count, "info.get_row_count() == row_count");
        // Installing the buffer that is already there must not free it.
        if (info.get_bv() != bv) delete[] info.get_bv();
        info.set_bv(bv);
        // Both masks describe the previous values, so they go back to zero: no row counts as
        // written or read until the masks are filled again.
        if (info.get_write_mask() && n_bytes) std::memset(info.get_write_mask(), 0, n_bytes);
        if (info.get_read_mask() && n_bytes) std::memset(info.get_read_mask(), 0, n_bytes);
        return get_fuse_bank_count();
    }
    // The trailing parentheses zero the masks, and a bank without rows still gets a one-byte
    // buffer.
    auto* write_mask = new unsigned char[n_bytes ? n_bytes : 1]();
    auto* read_mask = new unsigned char[n_bytes ? n_bytes : 1]();
    m_bank_info.emplace_back(bank, start_row, row_count, bv, write_mask, read_mask);
    return get_fuse_bank_count();
}

// Merges neighbouring fuses until their widths fill whole 32-bit rows. Four 8-bit fuses make one
// group of one row, and a single 256-bit fuse makes a group of 8 rows. Fuses after the last full
// row yield no group.
std::vector<PGMIO_FUSE_INFO> PGMIO_FUSE::get_fuse_info_list(uint32_t index) const {
    std::vector<PGMIO_FUSE_INFO> groups;
    if (index >= m_bank_info.size() || m_fuse_db == nullptr) return groups;
    const uint32_t bank = m_bank_info[index].get_bank();
    const std::vector<FUSE_INFO>* fuses = m_fuse_db->get_fuse_info_vec(bank);
    if (fuses == nullptr) return groups;

    uint64_t width = 0;
    uint32_t start_row = 0;
    bool hidden = true;
    for (const FUSE_INFO& fuse : *fuses) {
        PGMIO_FUSE_REQUIRE(fuse.bit_size > 0, "fuse_db_info.bit_size > 0");
        // A fuse wider than a row may only open a group: 48 bits followed by 16 give two rows, but
        // 16 followed by 48 is reported.
        PGMIO_FUSE_REQUIRE(width == 0 || fuse.bit_size <= 32, "curr_bit_size == 0 || fuse_db_info.bit_size <= 32");
        if (width == 0) start_row = fuse.row;
        width += fuse.bit_size;
        // One visible fuse makes the whole group visible, so a group is hidden only if all its
        // fuses are.
        if (!fuse.hidden) hidden = false;
        if (width % 32 == 0) {
            groups.emplace_back(bank, start_row, static_cast<uint32_t>(width / 32), hidden);
            width = 0;
            hidden = true;
        }
    }
    return groups;
}

void PGMIO_FUSE::get_fuse_info_based_on_user_name(FUSE_INFO& info, uint32_t& bank,
                                                  const std::string& user_name) const {
    if (m_fuse_db == nullptr) {
        info = FUSE_INFO{};
        return;
    }
    info = m_fuse_db->get_fuse_info(user_name, bank);
}

// Builds one word from the bits of the option fuses that are set. It is 0 when the setting has
// these fuses written from the file instead, so the builder then adds no security-option action.
uint32_t PGMIO_FUSE::get_fuse_security_options() const {
    if (pgmio_fuse_settings::security_options_write()) return 0;
    uint32_t word = 0;
    if (m_fuse_db == nullptr) return word;
    for (const PGMIO_FUSE_BANK_INFO& bank : m_bank_info) {
        if (bank.get_bv() == nullptr) continue;
        const std::vector<FUSE_INFO>* fuses = m_fuse_db->get_fuse_info_vec(bank.get_bank());
        if (fuses == nullptr) continue;
        for (const FUSE_INFO& fuse : *fuses) {
            const uint32_t bit = progshared_fuse_security_option_bit(fuse.kind);
            if (fuse.read_only || bit == 0) continue;
            const uint64_t pos = bank_position(fuse, bank.get_start_row());
            // Only the full value 0xF counts as set; a partly programmed value such as 0x7 leaves
            // the bit out.
            if (get_dword(bank.get_bv(), bank_bit_count(bank), pos, fuse.bit_size) == 0xF) word |= bit;
        }
    }
    return word;
}

bool PGMIO_FUSE::get_fuse_vab_counters(uint32_t& pts, uint32_t& pts_base, uint32_t& svn_0, uint32_t& svn_1,
                                       uint32_t& svn_2, uint32_t& svn_3) const {
    // All ones marks a counter that was not found, so a caller can tell it from a counter of 0
    // even when the result is true.
    pts = pts_base = svn_0 = svn_1 = svn_2 = svn_3 = 0xFFFFFFFFu;
    if (m_param_map.empty() || m_fuse_db == nullptr) return false;
    uint32_t* svn[4] = {&svn_0, &svn_1, &svn_2, &svn_3};
    bool found = false;
    for (const auto& [name, param] : m_param_map) {
        uint32_t bank = 0;
        const FUSE_INFO fuse = m_fuse_db->get_fuse_info(name, bank);
        uint32_t* out = nullptr;
        if (fuse.kind == PROGSHARED_XML_PTS_COUNTER)
            out = &pts;
        else if (fuse.kind == PROGSHARED_XML_PTS_COUNTER_BASE)
            out = &pts_base;
        else if (fuse.kind == PROGSHARED_XML_SVN_COUNTER && svn_slot(name) >= 0)
            out = svn[svn_slot(name)];
        if (out == nullptr) continue;
        uint32_t value = 0;
        // Text that does not parse as a number leaves the counter at its all-ones mark and does
        // not count as found.
        if (!gen_atoui_s(param.value.c_str(), value)) continue;
        *out = value;
        found = true;
    }
    return found;
}

bool PGMIO_FUSE::get_user_fuses_info(uint32_t& bank, uint32_t& row, uint32_t& row_count) const {
    bank = row = row_count = 0;
    if (pgmio_fuse_settings::user_fuses_write()) return true;
    if (m_fuse_db == nullptr) return false;
    bool found = false;
    for (const PGMIO_FUSE_BANK_INFO& info : m_bank_info) {
        const std::vector<FUSE_INFO>* fuses = m_fuse_db->get_fuse_info_vec(info.get_bank());
        if (fuses == nullptr) continue;
        for (const FUSE_INFO& fuse : *fuses) {
            if (fuse.kind != PROGSHARED_XML_USER_FUSES) continue;
            bank = info.get_bank();
            row = fuse.row;
            row_count = fuse.bit_size / 32;
            found = true;
            // Leaves only the inner loop. The search goes on to the next bank, so the values of
            // the last bank with such a fuse remain.
            break;
        }
    }
    return found;
}
