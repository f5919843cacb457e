// PGMIO_CCF, the conversion setup (pgm/h/pgmio_ccf_export.h): construction
// and destruction, its pages (CCF_PAGE), the page addressing rules and the
// operations on pages, chains, partial-reconfiguration SOF pages, data
// files, flash layout records and rankings. The output dispatch, the
// conversion engine, the flash-image writers, the prechecks and the
// setup-file reader and writer call these.
#include <algorithm>
#include <memory>

#include "pgmio_ccf_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_file_options.h"
#include "pgmio_owned_push.h"
#include "prefstore/prefstore.h"

// Keeps the contents of a conversion setup in a fixed array of page slots, whose columns own
// chains of elements, and in separate lists for partial-reconfiguration pages, data files and
// layout records. A successful addition also records a kind and an index in m_rankings, once per
// slot for chains, so one list holds the order across all these containers. Page arguments may be
// the current-page marker, which stands for m_page. Setters mostly reach any slot, while getters
// mostly stop at the page count, so set_n_pages and set_width decide what is visible without
// deleting anything.
CCF_PAGE::CCF_PAGE(uint32_t n_columns, uint32_t page_flags) : m_n_columns(n_columns), m_page_flags(page_flags) {}

// Walks all columns, not just the first m_n_columns, so elements left in a high column after
// set_width narrowed the page are freed too.
CCF_PAGE::~CCF_PAGE() {
    // Every element goes, encrypting ones too: nobody else holds them, and
    // leaving them would keep their key material in memory for good.
    for (auto& column : m_columns) {
        for (auto it = column.rbegin(); it != column.rend(); ++it) {
            delete *it;
            *it = nullptr;
        }
        column.clear();
    }
}

// The five unnamed parameters are accepted and ignored. The width is only stored in m_width here:
// the pages start with one column each, and set_width is what widens them.
PGMIO_CCF::PGMIO_CCF(FIO_PATH output_file, std::string device, PGMIO_FILE_OPTIONS* options, unsigned width,
                     unsigned n_pages, bool, double, double, bool, bool)
    : m_file_options(options),
      m_width(width),
      m_n_pages(n_pages),
      m_output_file(std::move(output_file)),
      m_device(std::move(device)) {
    if (m_device.empty()) m_device = "NONE";
    // The setting first: its look may read the settings file (cancellation
    // points). No destructor runs for a constructor that throws, so the
    // pages are freed here when one cannot be had.
    m_no_dvq_limits = cfg_is_on("pgmw_no_dvq_limits", false);
    try {
        for (auto& page : m_pages) page = new CCF_PAGE(1, 0);
    } catch (...) {
        // Deletes all slots, filled or not. This relies on the slots the loop had not reached
        // being null, for which delete does nothing.
        for (CCF_PAGE* page : m_pages) delete page;
        throw;
    }
}

// Deleting a page also deletes the chain elements in it, through ~CCF_PAGE, so pointers got from
// get_element or get_device_chain end with the setup.
PGMIO_CCF::~PGMIO_CCF() {
    for (auto& page : m_pages) {
        delete page;
        page = nullptr;
    }
    // These pages live outside the slot array, so the loop above does not reach them.
    for (auto& page : m_pr_sof_pages) {
        delete page;
        page = nullptr;
    }
}

namespace {

// The path every failed path getter answers.
const FIO_PATH& empty_path() {
    // A function-local static outlives the call, so the getters can return a reference to it.
    static const FIO_PATH path;
    return path;
}

}  // namespace

// ---- Page rules -------------------------------------------------------------

CCF_PAGE* PGMIO_CCF::counted_page(unsigned page) const {
    // The marker is resolved before the bound check, so the current page is held to the same
    // limits as an explicit one. With m_n_pages 2 and m_page 5 the answer is null.
    if (page == k_cof_current_page) page = m_page;
    // The constructor keeps its page count unchecked; the slots stay the bound.
    if (page >= m_n_pages || page >= N_PAGE_SLOTS) return nullptr;
    return m_pages[page];
}

// Null means a page past the count or a column past the page's width: after set_width(2), columns
// 0 and 1 answer and column 2 does not. The pointer leads into the page itself, so changes through
// it change the setup.
PGMIO_LIST<PGM_CHAIN_ELEMENT*>* PGMIO_CCF::counted_column(unsigned column, unsigned page) const {
    CCF_PAGE* p = counted_page(page);
    if (p == nullptr || column >= p->m_n_columns || column >= CCF_PAGE::MAX_COLUMNS) return nullptr;
    return &p->m_columns[column];
}

// Page lookup for the getters: the counted pages plus the firmware slot.
CCF_PAGE* PGMIO_CCF::counted_or_firmware_page(unsigned page) const {
    if (page == k_cof_current_page) page = m_page;
    // Tested before the count, because the firmware slot has to answer even when its index lies
    // past m_n_pages.
    if (page == CCF_PAGE_CMF) return m_pages[CCF_PAGE_CMF];
    return counted_page(page);
}

// Page lookup for the setters. It ignores the page count, so a page can be filled in before
// set_n_pages reaches it: with one page counted, an address set on user page 3 is stored, but
// get_start_address(3) gives 0 until the count is at least 4.
CCF_PAGE* PGMIO_CCF::any_slot_page(unsigned page) const {
    if (page == k_cof_current_page) page = m_page;
    return page < N_PAGE_SLOTS ? m_pages[page] : nullptr;
}

// Gives a slot one kind-2 ranking record however many elements it receives: the second SOF file of
// a page adds none. The index is not checked here, so callers must pass a resolved slot number
// below N_PAGE_SLOTS.
void PGMIO_CCF::rank_page(unsigned page) {
    if (page_in_rank_list[page]) return;
    m_rankings.push_back(CCF_RANK{2, page});
    page_in_rank_list[page] = true;
}

// ---- Pages ------------------------------------------------------------------

bool PGMIO_CCF::set_n_pages(unsigned n) {
    // Zero is accepted. Lowering the count deletes nothing: the pages beyond it keep their
    // contents and show again when the count is raised.
    if (n > N_USER_PAGES) return false;
    m_n_pages = n;
    return true;
}

// Accepts any slot, even one past the page count. The counted lookups then answer null for the
// current page, while the setters that take any slot still work on it.
bool PGMIO_CCF::set_page(unsigned page) {
    if (page == k_cof_current_page) page = m_page;
    if (page >= N_PAGE_SLOTS) return false;
    m_page = page;
    return true;
}

void PGMIO_CCF::set_next_page() {
    // Also keeps the modulo below from dividing by zero.
    if (m_n_pages == 0) return;  // no user page to step to
    // Steps within the counted pages and wraps: with 3 pages, 2 goes to 0. A current page beyond
    // the count is brought back into range, as 7 goes to 8 % 3 = 2.
    m_page = (m_page + 1) % m_n_pages;
}

void PGMIO_CCF::set_prev_page() { m_page = m_page == 0 ? N_USER_PAGES - 1 : m_page - 1; }

// The upper limit keeps each page's column count within its column array, and a refused width
// changes nothing.
bool PGMIO_CCF::set_width(unsigned width) {
    if (width < 1 || width > CCF_PAGE::MAX_COLUMNS) return false;
    if (m_file_options != nullptr) m_file_options->set_data_width(width);
    m_width = width;
    // All slots get the same width, the firmware one included. Narrowing only hides the elements
    // of the higher columns; they stay owned by the page and are reachable again once it is
    // widened.
    for (CCF_PAGE* page : m_pages) page->m_n_columns = width;
    return true;
}

// Records the number twice: as a bit in the page's flags, where earlier bits stay set, and in the
// page table, which keeps only the latest number. Setting 1 and then 3 on a page that had no flags
// leaves flags 2 | 8 = 10 and table entry 3.
bool PGMIO_CCF::set_page_number(unsigned number, unsigned page) {
    if (page == k_cof_current_page) page = m_page;
    if (page >= N_USER_PAGES) return false;
    // The bound keeps the shift within the flag bits. A larger number sets no bit but still goes
    // into the table.
    if (number < N_PAGE_SLOTS) m_pages[page]->m_page_flags |= 1u << number;
    m_page_table[page] = number;
    return true;
}

// Clears only the flag bit: with flags 10, clearing number 3 leaves 2. The page table entry stays
// as it was, and a number too large to have a bit still returns true.
bool PGMIO_CCF::clr_page_number(unsigned number, unsigned page) {
    CCF_PAGE* p = counted_page(page);
    if (p == nullptr) return false;
    if (number < N_PAGE_SLOTS) p->m_page_flags &= ~(1u << number);
    return true;
}

void PGMIO_CCF::set_page_table(unsigned number, unsigned slot) {
    if (slot < N_USER_PAGES) m_page_table[slot] = number;
}

// An out-of-range slot reads as 0, which a caller cannot tell from a stored 0.
unsigned PGMIO_CCF::get_page_table(unsigned slot) const { return slot < N_USER_PAGES ? m_page_table[slot] : 0; }

// The slot is used as given: the current-page marker is not turned into m_page here, and the page
// count plays no part.
unsigned PGMIO_CCF::get_page_flags(unsigned slot) const {
    return slot < N_PAGE_SLOTS ? m_pages[slot]->m_page_flags : 0;
}

// Stores into any existing slot and silently ignores others, since there is no result to report
// it.
void PGMIO_CCF::set_start_address(unsigned address, unsigned page) {
    if (CCF_PAGE* p = any_slot_page(page)) p->m_start_address = address;
}

void PGMIO_CCF::set_end_address(unsigned address, unsigned page) {
    if (CCF_PAGE* p = any_slot_page(page)) p->m_end_address = address;
}

void PGMIO_CCF::set_requested_extra_space(unsigned bytes, unsigned page) {
    if (CCF_PAGE* p = any_slot_page(page)) p->m_requested_extra_space = bytes;
}

// A page that is neither counted nor the firmware slot reads as address 0, the same as a page that
// really starts there.
unsigned PGMIO_CCF::get_start_address(unsigned page) const {
    const CCF_PAGE* p = counted_or_firmware_page(page);
    return p != nullptr ? p->m_start_address : 0;
}

unsigned PGMIO_CCF::get_end_address(unsigned page) const {
    const CCF_PAGE* p = counted_or_firmware_page(page);
    return p != nullptr ? p->m_end_address : 0;
}

unsigned PGMIO_CCF::get_requested_extra_space(unsigned page) const {
    const CCF_PAGE* p = counted_or_firmware_page(page);
    return p != nullptr ? p->m_requested_extra_space : 0;
}

void PGMIO_CCF::set_padding_mask(unsigned char mask, unsigned page) {
    // Resolved here, not left to any_slot_page, because the comparison with m_n_pages below needs
    // the real index.
    if (page == k_cof_current_page) page = m_page;
    // A slot past the page count gets mask 0 whatever was asked, so the page count has to be set
    // before the masks.
    if (CCF_PAGE* p = any_slot_page(page)) p->m_padding_mask = page < m_n_pages ? mask : 0;
}

unsigned char PGMIO_CCF::get_padding_mask(unsigned page) const {
    const CCF_PAGE* p = counted_or_firmware_page(page);
    return p != nullptr ? p->m_padding_mask : 0;
}

void PGMIO_CCF::set_page_user_name(std::string name, unsigned page) {
    if (CCF_PAGE* p = any_slot_page(page)) p->m_user_name = std::move(name);
}

std::string PGMIO_CCF::get_page_user_name(unsigned page) const {
    const CCF_PAGE* p = counted_or_firmware_page(page);
    return p != nullptr ? p->m_user_name : std::string();
}

// Page 0 may take a mode only when the configuration device allows it; other slots take it
// unconditionally.
void PGMIO_CCF::set_addr_scheme(unsigned page, PGMIO_PAGE_ADDRESS_MODE mode) {
    if (page == k_cof_current_page) page = m_page;
    if (page >= N_PAGE_SLOTS) return;
    if (page == 0 && !first_page_addr_scheme_allowed()) {
        // Placed automatically all the same (setups rely on it); the
        // request is kept so that the placement can say it was not used.
        m_pages[page]->m_refused_addr_mode = mode;
        return;
    }
    m_pages[page]->m_addr_mode = mode;
    // An accepted mode wipes an earlier refusal, so the refused mode reflects the latest request
    // only.
    m_pages[page]->m_refused_addr_mode = PGMIO_PAGE_ADDRESS_AUTO;
}

PGMIO_PAGE_ADDRESS_MODE PGMIO_CCF::get_refused_addr_scheme(unsigned page) const {
    if (page == k_cof_current_page) page = m_page;
    // Only page 0 can be refused a mode, so other pages answer automatic without a lookup.
    if (page != 0) return PGMIO_PAGE_ADDRESS_AUTO;
    const CCF_PAGE* p = counted_or_firmware_page(page);
    return p != nullptr ? p->m_refused_addr_mode : PGMIO_PAGE_ADDRESS_AUTO;
}

PGMIO_PAGE_ADDRESS_MODE PGMIO_CCF::get_addr_scheme(unsigned page) const {
    if (page == k_cof_current_page) page = m_page;
    const CCF_PAGE* p = counted_or_firmware_page(page);
    if (p == nullptr) return PGMIO_PAGE_ADDRESS_AUTO;
    // The rule is checked again on reading, because the device may have changed since the mode was
    // stored. A mode accepted under one device reads as automatic under one that does not allow
    // it, and the stored value is left alone.
    if (page == 0 && !first_page_addr_scheme_allowed()) return PGMIO_PAGE_ADDRESS_AUTO;
    return p->m_addr_mode;
}

// ---- Chains of a page --------------------------------------------------------

bool PGMIO_CCF::add_chain_element(PGM_CHAIN_ELEMENT* element, unsigned pos, unsigned column, unsigned page) {
    if (page == k_cof_current_page) page = m_page;
    COF_REQUIRE(element != nullptr, "chain_element != NULL");
    COF_REQUIRE(element->get_bitfield() != nullptr, "chain_element->get_bitfield() != NULL");
    // Ownership depends on the outcome: an element whose image has a core list is deleted here, a
    // successful add hands the element to the page, and a bad slot, column or position leaves it
    // with the caller.
    if (!element->get_bitfield()->get_core_list().empty()) {
        delete element;
        return false;
    }
    // A slot or column that does not exist is a bad position like any
    // other: the element stays with the caller.
    if (page >= N_PAGE_SLOTS || column >= CCF_PAGE::MAX_COLUMNS) return false;
    // The column is checked against the array size, not the page's width, so an element may go
    // into a column that counted_column reaches only after set_width.
    if (!m_pages[page]->m_columns[column].add_item(element, pos)) return false;
    rank_page(page);
    return true;
}

// Adds a file only to a counted page and an existing column. UINT32_MAX appends; otherwise pos may
// be at most the chain length, so a chain of 2 takes 0, 1 or 2 and refuses 3.
bool PGMIO_CCF::add_sof_file(FIO_PATH* sof, unsigned pos, unsigned column, unsigned page,
                             PGMIO_CCF_ADD_FILE_OPTIONS* options) {
    // counted_column would resolve the marker itself, but rank_page further down needs the real
    // slot number.
    if (page == k_cof_current_page) page = m_page;
    PGMIO_LIST<PGM_CHAIN_ELEMENT*>* chain = counted_column(column, page);
    if (chain == nullptr) return false;
    // A position past the end fails whatever the file holds: no reason to
    // read it first.
    if (pos != UINT32_MAX && pos > chain->n_items()) return false;
    // Owned here until the chain holds it (add_item may fail or throw).
    std::unique_ptr<PGM_CHAIN_ELEMENT> owned(make_sof_element(*sof, options));
    if (owned == nullptr) return false;
    PGM_CHAIN_ELEMENT* element = owned.get();
    // On failure the unique_ptr still owns the element and frees it; ownership passes to the chain
    // only after the insertion succeeded.
    if (!chain->add_item(element, pos)) return false;
    (void)owned.release();
    rank_page(page);
    return true;
}

// Removes the list entry without deleting the element or dropping the page's ranking record.
// replace_sof_element depends on this: it takes ownership of the element first and then calls
// here.
bool PGMIO_CCF::del_sof_file(unsigned pos, unsigned column, unsigned page) {
    PGMIO_LIST<PGM_CHAIN_ELEMENT*>* chain = counted_column(column, page);
    return chain != nullptr && chain->del_item(pos);
}

// Rankings name pages and not single elements, so reordering a chain leaves them valid.
bool PGMIO_CCF::move_up_sof_files(unsigned first, unsigned count, unsigned column, unsigned page) {
    PGMIO_LIST<PGM_CHAIN_ELEMENT*>* chain = counted_column(column, page);
    return chain != nullptr && chain->move_up(static_cast<int>(first), static_cast<int>(count));
}

bool PGMIO_CCF::move_down_sof_files(unsigned first, unsigned count, unsigned column, unsigned page) {
    PGMIO_LIST<PGM_CHAIN_ELEMENT*>* chain = counted_column(column, page);
    return chain != nullptr && chain->move_down(static_cast<int>(first), static_cast<int>(count));
}

bool PGMIO_CCF::clear_chain(unsigned column, unsigned page) {
    if (page == k_cof_current_page) page = m_page;
    // The flag is set by the first successful addition, so a page that was never filled, or was
    // already cleared, returns false.
    if (page >= N_PAGE_SLOTS || !page_in_rank_list[page]) return false;
    CCF_PAGE* p = m_pages[page];
    if (column >= p->m_n_columns || column >= CCF_PAGE::MAX_COLUMNS) return false;
    // The elements deleted are exactly the entries removed: those of this
    // column of this slot (not the column-0 chain a mode-6 setup reports,
    // nor nothing for a slot past the page count).
    PGMIO_LIST<PGM_CHAIN_ELEMENT*>& chain = p->m_columns[column];
    // The list holds bare pointers and clr_list only drops them, so the elements must be deleted
    // first.
    for (PGM_CHAIN_ELEMENT* element : chain) delete element;
    chain.clr_list();
    // The flag and the ranking record go together: rank_page skips a flagged page, so a flag left
    // set would keep a refilled page out of the rankings.
    page_in_rank_list[page] = false;
    // The kind must match as well as the index, because each kind counts in its own list: clearing
    // page 1 must not remove the record {4, 1}, which belongs to hex file 1.
    m_rankings.remove_if([page](const CCF_RANK& r) { return r.m_type == 2 && r.m_index == page; });
    return true;
}

std::vector<PGM_CHAIN_ELEMENT*> PGMIO_CCF::get_device_chain(unsigned column, unsigned page) const {
    // Under scheme 6 the column asked for is ignored and column 0 answers for all of them.
    // get_element and get_n_sof_files do not do this and look at the real column.
    if (m_mode == PGMIO_CONFIG_SCHEME(6)) column = 0;
    const PGMIO_LIST<PGM_CHAIN_ELEMENT*>* chain = counted_column(column, page);
    if (chain == nullptr) return {};
    // The vector is a copy, but its pointers are the page's own elements: callers may keep the
    // list, not delete what is in it.
    return std::vector<PGM_CHAIN_ELEMENT*>(chain->begin(), chain->end());
}

PGM_CHAIN_ELEMENT* PGMIO_CCF::get_element(unsigned pos, unsigned column, unsigned page) const {
    const PGMIO_LIST<PGM_CHAIN_ELEMENT*>* chain = counted_column(column, page);
    return chain != nullptr ? chain->get_item(pos) : nullptr;
}

// The reference leads into the element, so it must not be used after the element is replaced or
// its chain cleared.
const FIO_PATH& PGMIO_CCF::get_sof_file(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element != nullptr ? element->get_path() : empty_path();
}

const FIO_PATH& PGMIO_CCF::get_hps_file(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element != nullptr ? element->get_hps_path() : empty_path();
}

unsigned PGMIO_CCF::get_n_sof_files(unsigned column, unsigned page) const {
    const PGMIO_LIST<PGM_CHAIN_ELEMENT*>* chain = counted_column(column, page);
    return chain != nullptr ? chain->n_items() : 0;
}

bool PGMIO_CCF::add_cmf_data(unsigned index) {
    // The firmware slot can be ranked only once; its flag is set below.
    COF_REQUIRE(!page_in_rank_list[CCF_PAGE_CMF], "!page_in_rank_list[CCF_PAGE_CMF]");
    // The firmware slot is pinned to address 0 in start-address mode, directly and without the
    // page-0 rule of set_addr_scheme.
    m_pages[CCF_PAGE_CMF]->m_start_address = 0;
    m_pages[CCF_PAGE_CMF]->m_addr_mode = PGMIO_PAGE_ADDRESS_START;
    m_rankings.push_back(CCF_RANK{7, index});
    page_in_rank_list[CCF_PAGE_CMF] = true;
    return true;
}

// ---- Partial-reconfiguration SOF pages --------------------------------------

CCF_PAGE* PGMIO_CCF::pr_page(unsigned index) const {
    // Guards the accessors below that return or change a field of an existing page.
    // get_pr_sof_file and get_pr_sof_device_chain test the index themselves and answer empty
    // instead.
    COF_REQUIRE(index != UINT32_MAX && index < uint32_t(m_pr_sof_pages.size()),
                "page != (UINT) -1 && page < UINT(m_pr_sof_pages.size())");
    return m_pr_sof_pages[index];
}

// Builds a one-column page around a single element and puts it in the list, not in a slot, so the
// page count and current page do not apply to it.
bool PGMIO_CCF::add_pr_sof_file(FIO_PATH* sof, unsigned index, PGMIO_PAGE_ADDRESS_MODE mode, unsigned start,
                                unsigned end, std::string user_name) {
    // A position past the end fails whatever the file holds.
    if (index != UINT32_MAX && index > m_pr_sof_pages.n_items()) return false;
    // The page owns its element; both are owned here until the list holds
    // the page.
    auto owned_page = std::make_unique<CCF_PAGE>(1, 0);
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(make_sof_element(*sof, nullptr));
    if (element == nullptr) return false;
    // From here the page owns the element, so a later failure frees both through owned_page.
    pgmio_push_back_owned(owned_page->m_columns[0], std::move(element));
    CCF_PAGE* page = owned_page.get();
    page->m_addr_mode = mode;
    page->m_start_address = start;
    page->m_end_address = end;
    page->m_user_name = std::move(user_name);
    if (!m_pr_sof_pages.add_item(page, index)) return false;
    (void)owned_page.release();
    // Turns the append marker into the real position for the ranking: appending to 2 pages makes
    // n_items 3 and the index 2.
    if (index == UINT32_MAX) index = m_pr_sof_pages.n_items() - 1;
    m_rankings.push_back(CCF_RANK{9, index});
    return true;
}

const FIO_PATH& PGMIO_CCF::get_pr_sof_file(unsigned index) const {
    if (index >= m_pr_sof_pages.n_items()) return empty_path();
    const PGMIO_LIST<PGM_CHAIN_ELEMENT*>& chain = m_pr_sof_pages[index]->m_columns[0];
    // The chain is tested too, since front() on an empty list is undefined.
    return chain.empty() ? empty_path() : chain.front()->get_path();
}

std::vector<PGM_CHAIN_ELEMENT*> PGMIO_CCF::get_pr_sof_device_chain(unsigned index) const {
    if (index >= m_pr_sof_pages.n_items()) return {};
    const PGMIO_LIST<PGM_CHAIN_ELEMENT*>& chain = m_pr_sof_pages[index]->m_columns[0];
    return std::vector<PGM_CHAIN_ELEMENT*>(chain.begin(), chain.end());
}

PGMIO_PAGE_ADDRESS_MODE PGMIO_CCF::get_pr_sof_addr_scheme(unsigned index) const { return pr_page(index)->m_addr_mode; }

void PGMIO_CCF::set_pr_sof_addr_scheme(unsigned index, PGMIO_PAGE_ADDRESS_MODE mode) {
    pr_page(index)->m_addr_mode = mode;
}

unsigned PGMIO_CCF::get_pr_sof_start_address(unsigned index) const { return pr_page(index)->m_start_address; }

// The address comes first here, whereas set_pr_sof_addr_scheme takes the index first. Both
// parameters are unsigned, so swapped arguments compile.
void PGMIO_CCF::set_pr_sof_start_address(unsigned address, unsigned index) {
    pr_page(index)->m_start_address = address;
}

unsigned PGMIO_CCF::get_pr_sof_end_address(unsigned index) const { return pr_page(index)->m_end_address; }

void PGMIO_CCF::set_pr_sof_end_address(unsigned address, unsigned index) { pr_page(index)->m_end_address = address; }

std::string PGMIO_CCF::get_pr_sof_user_name(unsigned index) const { return pr_page(index)->m_user_name; }

// ---- Data files --------------------------------------------------------------

bool PGMIO_CCF::add_data_file(HEX_FILE_LIST& list, uint32_t kind, HEX_FILE* file, unsigned index, unsigned offset,
                              const unsigned* value) {
    // The list gets its own copy, so the offset and end address set below do not touch the
    // caller's object.
    HEX_FILE copy = *file;
    if (!list.add_item(copy, index)) return false;
    if (index == UINT32_MAX) index = list.n_items() - 1;
    list[index].m_offset = offset;
    // A null value keeps the end address the caller's file came with, as for the boot and main
    // block files.
    if (value != nullptr) list[index].m_end_address = *value;
    // The kind decides where reverse_rankings puts the file: 0 in front, 3 and 4 at the end,
    // others such as 8 between them.
    m_rankings.push_back(CCF_RANK{kind, index});
    return true;
}

bool PGMIO_CCF::add_top_boot_file(HEX_FILE* file, unsigned index, unsigned offset) {
    return add_data_file(m_top_boot_files, 0, file, index, offset, nullptr);
}

bool PGMIO_CCF::add_main_block_file(HEX_FILE* file, unsigned index, unsigned offset) {
    return add_data_file(m_main_block_files, 0, file, index, offset, nullptr);
}

bool PGMIO_CCF::add_bottom_boot_file(HEX_FILE* file, unsigned index, unsigned offset) {
    return add_data_file(m_bottom_boot_files, 3, file, index, offset, nullptr);
}

// The value becomes the stored file's m_end_address.
bool PGMIO_CCF::add_hex_file(HEX_FILE* file, unsigned index, unsigned offset, unsigned value) {
    return add_data_file(m_hex_files, 4, file, index, offset, &value);
}

bool PGMIO_CCF::add_rbf_file(HEX_FILE* file, unsigned index, unsigned offset, unsigned value) {
    return add_data_file(m_rbf_files, 8, file, index, offset, &value);
}

bool PGMIO_CCF::del_top_boot_file(unsigned index) { return m_top_boot_files.del_item(index); }
bool PGMIO_CCF::del_main_block_file(unsigned index) { return m_main_block_files.del_item(index); }
bool PGMIO_CCF::del_bottom_boot_file(unsigned index) { return m_bottom_boot_files.del_item(index); }

bool PGMIO_CCF::move_up_top_boot_files(unsigned first, unsigned count) {
    return m_top_boot_files.move_up(static_cast<int>(first), static_cast<int>(count));
}
bool PGMIO_CCF::move_down_top_boot_files(unsigned first, unsigned count) {
    return m_top_boot_files.move_down(static_cast<int>(first), static_cast<int>(count));
}
bool PGMIO_CCF::move_up_main_block_files(unsigned first, unsigned count) {
    return m_main_block_files.move_up(static_cast<int>(first), static_cast<int>(count));
}
bool PGMIO_CCF::move_down_main_block_files(unsigned first, unsigned count) {
    return m_main_block_files.move_down(static_cast<int>(first), static_cast<int>(count));
}
bool PGMIO_CCF::move_up_bottom_files(unsigned first, unsigned count) {
    return m_bottom_boot_files.move_up(static_cast<int>(first), static_cast<int>(count));
}
bool PGMIO_CCF::move_down_bottom_files(unsigned first, unsigned count) {
    return m_bottom_boot_files.move_down(static_cast<int>(first), static_cast<int>(count));
}

const HEX_FILE& PGMIO_CCF::get_top_boot_file(unsigned i) const { return m_top_boot_files.get_item(i); }
const HEX_FILE& PGMIO_CCF::get_main_block_file(unsigned i) const { return m_main_block_files.get_item(i); }
const HEX_FILE& PGMIO_CCF::get_bottom_boot_file(unsigned i) const { return m_bottom_boot_files.get_item(i); }
const HEX_FILE& PGMIO_CCF::get_hex_file(unsigned i) const { return m_hex_files.get_item(i); }
const HEX_FILE& PGMIO_CCF::get_rbf_file(unsigned i) const { return m_rbf_files.get_item(i); }

// ---- Flash layout records and rankings --------------------------------------

namespace {

// The items of `list` whose tree item type is `type`, in list order.
template <class T>
PGMIO_LIST<T> items_of_type(const PGMIO_LIST<T>& list, PGMIO_COF_TREE_ITEM_TYPE type) {
    // The result holds copies, so changing them does not change the setup.
    PGMIO_LIST<T> out;
    for (const T& item : list)
        if (item.m_type == type) out.push_back(item);
    return out;
}

}  // namespace

// The ranking kind comes from the record's own m_type, unlike the data files, whose kind is fixed
// by the method used. The name must not be empty and the size must be above zero.
bool PGMIO_CCF::add_mbr(unsigned index, CCF_MBR mbr) {
    COF_REQUIRE(!mbr.m_name.empty(), "!mbr.m_name.empty()");
    COF_REQUIRE(mbr.m_size > 0, "mbr.m_size > 0");
    if (!m_mbrs.add_item(mbr, index)) return false;
    if (index == UINT32_MAX) index = m_mbrs.n_items() - 1;
    m_rankings.push_back(CCF_RANK{mbr.m_type, index});
    return true;
}

bool PGMIO_CCF::add_partition(unsigned index, CCF_PARTITION partition) {
    COF_REQUIRE(!partition.m_name.empty(), "!partition.m_name.empty()");
    COF_REQUIRE(partition.m_size > 0, "partition.m_size > 0");
    if (!m_partitions.add_item(partition, index)) return false;
    if (index == UINT32_MAX) index = m_partitions.n_items() - 1;
    m_rankings.push_back(CCF_RANK{partition.m_type, index});
    return true;
}

CCF_MBR PGMIO_CCF::get_mbr(unsigned pos) const {
    COF_REQUIRE(pos != UINT32_MAX && pos < uint32_t(m_mbrs.size()), "pos != (UINT)-1 && pos < UINT(m_mbrs.size())");
    return m_mbrs[pos];
}

PGMIO_LIST<CCF_MBR> PGMIO_CCF::get_mbrs(PGMIO_COF_TREE_ITEM_TYPE type) const { return items_of_type(m_mbrs, type); }

// Here pos counts only records of the given type: with types A, B, A stored, get_mbr(A, 1) is the
// third record, while get_mbr(1) is the second.
CCF_MBR PGMIO_CCF::get_mbr(PGMIO_COF_TREE_ITEM_TYPE type, unsigned pos) const {
    const PGMIO_LIST<CCF_MBR> mbrs = get_mbrs(type);
    COF_REQUIRE(pos < mbrs.size(), "pos < mbrs.size()");
    return mbrs[pos];
}

CCF_PARTITION PGMIO_CCF::get_partition(unsigned pos) const {
    COF_REQUIRE(pos != UINT32_MAX && pos < uint32_t(m_partitions.size()),
                "pos != (UINT) -1 && pos < UINT(m_partitions.size())");
    return m_partitions[pos];
}

PGMIO_PAGE_ADDRESS_MODE PGMIO_CCF::get_partition_addr_scheme(unsigned pos) const {
    COF_REQUIRE(pos != UINT32_MAX && pos < uint32_t(m_partitions.size()),
                "pos != (UINT) -1 && pos < UINT(m_partitions.size())");
    return m_partitions[pos].m_addr_mode;
}

PGMIO_LIST<CCF_PARTITION> PGMIO_CCF::get_partitions(PGMIO_COF_TREE_ITEM_TYPE type) const {
    return items_of_type(m_partitions, type);
}

void PGMIO_CCF::reverse_rankings() {
    // One flag both guards the reversal and tells the flash-image writer the
    // rankings are reversed.
    if (m_hdvq_flow) return;
    // Set before the work and not reset here, so a second call leaves the order as it is.
    m_hdvq_flow = true;
    // After reversing, one walk brings each kind-0 entry to the front (so
    // they end in the opposite order of the walk) and each kind-3 or kind-4
    // entry to the end (in the order of the walk).
    std::list<CCF_RANK> front, middle, back;
    // With kinds 0a, 2a, 4a, 0b, 3a the walk meets 3a, 0b, 4a, 2a, 0a. That gives front 0a, 0b,
    // middle 2a and back 3a, 4a, so kind 0 keeps its original order and the rest come out reversed
    // within their group.
    for (auto it = m_rankings.rbegin(); it != m_rankings.rend(); ++it) {
        if (it->m_type == 0)
            front.push_front(*it);
        else if (it->m_type == 3 || it->m_type == 4)
            back.push_back(*it);
        else
            middle.push_back(*it);
    }
    // splice moves the nodes without copying them, and the order of the two calls puts the middle
    // group before the back group.
    front.splice(front.end(), middle);
    front.splice(front.end(), back);
    m_rankings.swap(front);
}
