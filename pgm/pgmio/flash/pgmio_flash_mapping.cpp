// The flash mapping base class: construction, copy and destruction, the
// block lists and their page accessors and setters (one block type, or the
// combined view of types 2, 0, 1 and the option-bits block), the layout
// reset, the partition table, the option-bits block, the loader IP version,
// and the loader text that programmer object files store (writing it from a
// layout, and rebuilding a layout from it). Placement and the memory-map
// report are in pgmio_flash_mapping_place.cpp, user data blocks in
// pgmio_flash_mapping_user.cpp.
//
// Called by the secondary images of configuration images (which own their
// mapping), the container writer (get_mapping_text) and reader
// (try_parse_mapping_text), the chain element's flash children and mapping
// merges, the page writer and the memory-kind subclasses.
#include "pgmio_flash_mapping_export.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_owned_push.h"

namespace {

using namespace pgmio_flash_room;
using BLOCK_PTR = std::unique_ptr<BLOCK>;

// Data types the loader text gives the pages of an on-die flash.
constexpr PGMIO_FLASH_MAP_DATA_TYPE DATA_TYPE_CFM0 = static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(2);
// The parser gives this type to the second main page of an on-die flash; the first gets
// DATA_TYPE_CFM0.
constexpr PGMIO_FLASH_MAP_DATA_TYPE DATA_TYPE_CFM1 = static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(4);
constexpr PGMIO_FLASH_MAP_DATA_TYPE DATA_TYPE_UFM = static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(8);

// The option-bits block carries the reserved NAND block: its size and start
// in the two mapping values, its in-use flag in the fifth flag and its name
// in the display name.
uint32_t nand_size(const BLOCK& b) { return b.get_mapping_value_1(); }
uint32_t nand_start(const BLOCK& b) { return b.get_mapping_value_2(); }
bool nand_used(const BLOCK& b) { return b.get_fifth_flag(); }
std::string nand_name(const BLOCK& b) { return b.get_user_name(); }
// The start goes into the second value and the size into the first, which is what nand_start and
// nand_size read back. Setting the fifth flag is what makes nand_used true.
void set_nand(BLOCK& b, uint32_t start, uint32_t size, const std::string& name) {
    b.set_mapping_value_2(start);
    b.set_mapping_value_1(size);
    b.set_fifth_flag(true);
    b.set_user_name(name);
}

// One loader-text entry: "%c%s %08X %08X;".
void append_entry(std::string& text, char letter, const std::string& name, uint32_t first, uint32_t second) {
    // The two numbers take 19 characters and a NUL, so 32 bytes are enough; the name is appended
    // separately and has no length limit. Letter 'b', name "ICB", 0 and 0x8000 give "bICB 00000000
    // 00008000;". The name must hold neither a space nor ';', because the parser cuts an entry at
    // the first of each.
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, " %08X %08X;", first, second);
    text += letter;
    text += name;
    text += numbers;
}

// The requested address is narrowed to 32 bits, the width of the eight hex digits in the loader
// text and of the address accessors below.
uint32_t start_of(const BLOCK& b) { return static_cast<uint32_t>(b.get_requested_start_address()); }

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The parallel-flash page names the loader expects: a NAND layout renames
// "CFI_..." pages to "NAND_...", and sizes end in a lower-case "b".
std::string cfi_page_name(std::string name, const BLOCK* option) {
    // Both spellings of the unit count here, so a name already ending in "Mb" or "Gb" is still
    // renamed for a NAND layout.
    const bool has_unit = contains(name, "MB") || contains(name, "Mb") || contains(name, "GB") || contains(name, "Gb");
    if (contains(name, "CFI_") && has_unit && option != nullptr && nand_used(*option)) {
        // Cuts "CFI" and keeps the underscore: "CFI_1GB" becomes "_1GB", then "NAND_1GB", then
        // "NAND_1Gb". The cut is made at the front, so the prefix has to open the name.
        name.erase(0, 3);
        name.insert(0, "NAND");
        name.back() = 'b';
    }
    // Reached with or without the renaming above: in a layout with no NAND block "CFI_128MB"
    // becomes "CFI_128Mb". A name without either prefix keeps its spelling.
    if ((contains(name, "CFI_") || contains(name, "NAND_")) && (contains(name, "MB") || contains(name, "GB")))
        name.back() = 'b';
    return name;
}

// A null device belongs to no family, so callers can pass the result of a device lookup straight
// in.
bool is_family(const ZOD_AVOICE* device, DEV_FAMILY_ENUM family) {
    return device != nullptr && device->get_user_family_type() == family;
}

}  // namespace

// ---- construction -----------------------------------------------------------

PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING() = default;

// The pointer is kept rather than the info copied, and option_block_is_page reads through it
// later, so the info has to outlive its use by this mapping.
PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING(const PGMIO_PCF_FILE_INFO* pcf_info) : m_pcf_info(pcf_info) {
    if (pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
}

// Blocks are copied deeply for the option-bits block and four lists: bottom, top, main and hex.
// The other lists, m_cmf_data, the scratch lists and the partition table are not taken over, while
// m_pcf_info is shared with the source.
PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING(const PGMIO_FLASH_MAPPING& other)
    : m_pcf_info(other.m_pcf_info),
      m_data_checksum(other.m_data_checksum),
      m_loader_ip_version(other.m_loader_ip_version) {
    // The destructor does not run for an object whose constructor throws, so the blocks copied so
    // far have to be deleted here before the exception goes on.
    try {
        if (other.m_option_data != nullptr) m_option_data = new BLOCK(*other.m_option_data);
        for (PGMIO_BLOCK_TYPE type : {PGMIO_BOTTOM_BOOT, PGMIO_TOP_BOOT, PGMIO_MAIN, PGMIO_HEX_BLOCK}) {
            PGMIO_LOGICAL_ADDR_DATA_LIST& list = *list_of(type);
            const PGMIO_LOGICAL_ADDR_DATA_LIST& source = *other.list_of(type);
            list.reserve(source.size());
            for (const BLOCK* block : source) {
                // The copy stays in a unique_ptr until the list has taken it, so it has an owner
                // at each step if something throws.
                BLOCK_PTR copy = std::make_unique<BLOCK>(*block);
                pgmio_push_back_owned(list, std::move(copy));
            }
        }
    } catch (...) {
        delete_owned_blocks();
        throw;
    }
}

PGMIO_FLASH_MAPPING::~PGMIO_FLASH_MAPPING() {
    delete_owned_blocks();
    // A report never finished belongs to a writer that stopped: it is not
    // put in place, and nothing is said of it.
    discard_map_report();
}

// Shared by the destructor and the failing copy constructor. It leaves the lists empty and the
// option pointer null, so a second call finds nothing to delete. The lists of the PR_SOF, raw-data
// and MBR types and m_cmf_data are not touched.
void PGMIO_FLASH_MAPPING::delete_owned_blocks() {
    for (PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_main_pages, &m_bottom_boot_pages, &m_top_boot_pages, &m_hex_blocks}) {
        while (!list->empty()) {
            delete list->back();
            list->pop_back();
        }
    }
    delete m_option_data;
    m_option_data = nullptr;
    // The raw binary blocks this mapping read and still holds; a block a
    // caller took out with remove_page is the caller's.
    for (const BLOCK* own : m_own_rbf_blocks) {
        // Only pointer values are compared until a match is found, so a block that was taken out
        // of the list, and may already be gone, is never dereferenced.
        for (auto it = m_rbf_blocks.begin(); it != m_rbf_blocks.end(); ++it) {
            if (*it == own) {
                delete *it;
                m_rbf_blocks.erase(it);
                // The erase invalidates the iterator, so the search has to stop here.
                break;
            }
        }
    }
    m_own_rbf_blocks.clear();
}

// Takes the mapping back to the state before placement: the hex and raw binary blocks are deleted,
// and automatically placed pages lose their address. Here the whole raw binary list is deleted,
// not just the blocks recorded in m_own_rbf_blocks.
void PGMIO_FLASH_MAPPING::reset_layout() {
    for (PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_hex_blocks, &m_rbf_blocks}) {
        while (!list->empty()) {
            delete list->back();
            list->pop_back();
        }
    }
    // The scratch lists and m_own_rbf_blocks hold plain pointers to blocks deleted above; left
    // filled, they would dangle, and delete_owned_blocks would later search for stale addresses.
    m_hex_scratch.clear();
    m_rbf_scratch.clear();
    m_own_rbf_blocks.clear();
    // Counts on the block types being consecutive numbers below PGMIO_ALL_BLOCKS, each with a
    // list, since the result of list_of is dereferenced unchecked. The hex and raw binary lists
    // are already empty at this point.
    for (uint32_t type = PGMIO_BOTTOM_BOOT; type < PGMIO_ALL_BLOCKS; ++type) {
        for (BLOCK* block : *list_of(static_cast<PGMIO_BLOCK_TYPE>(type))) {
            // The third flag means "address chosen automatically", as set_page_start_address
            // stores it. A page with a fixed address is skipped and keeps it.
            if (!block->get_third_flag()) continue;
            block->set_requested_start_address(0);
            block->set_third_flag(false);
        }
    }
}

// ---- virtual operations of the memory kinds --------------------------------

bool PGMIO_FLASH_MAPPING::build_mapping(std::deque<PGMIO_BITFIELD*>&, PGMIO_CCF*, bool& does_not_fit, uint32_t*,
                                        bool, bool, uint32_t*, uint32_t*) {
    // The base class places nothing and reports success, so the output flag must be cleared for a
    // caller that reads it after the call.
    does_not_fit = false;
    return true;
}

// ---- block lists ------------------------------------------------------------

PGMIO_LOGICAL_ADDR_DATA_LIST* PGMIO_FLASH_MAPPING::list_of(PGMIO_BLOCK_TYPE block_type) {
    // Casting const away is sound because this object is itself non-const and the lists are its
    // own members; the type-to-list table then exists only once.
    return const_cast<PGMIO_LOGICAL_ADDR_DATA_LIST*>(std::as_const(*this).list_of(block_type));
}

// Null stands for a type without a list of its own. get_n_pages and page_or_combined take that as
// a request for the combined view, while the functions that change a list raise an internal error.
const PGMIO_LOGICAL_ADDR_DATA_LIST* PGMIO_FLASH_MAPPING::list_of(PGMIO_BLOCK_TYPE block_type) const {
    switch (block_type) {
    case PGMIO_BOTTOM_BOOT: return &m_bottom_boot_pages;
    case PGMIO_TOP_BOOT: return &m_top_boot_pages;
    case PGMIO_MAIN: return &m_main_pages;
    case PGMIO_HEX_BLOCK: return &m_hex_blocks;
    case PGMIO_RBF_BLOCK: return &m_rbf_blocks;
    case PGMIO_PR_SOF_BLOCK: return &m_pr_sof_pages;
    case PGMIO_RAW_DATA_BLOCK: return &m_raw_data_blocks;
    case PGMIO_MBR_BLOCK: return &m_mbr_blocks;
    default: return nullptr;
    }
}

// Only the pointer is stored. For the bottom, top, main and hex lists the mapping deletes the
// block later, so the caller must not delete it as well.
void PGMIO_FLASH_MAPPING::add_page(PGMIO_BLOCK_TYPE block_type, PGMIO_LOGICAL_ADDR_DATA* block) {
    PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type);
    if (list == nullptr) FLASH_MAPPING_INTERNAL_ERROR("Unsupported block type");
    list->push_back(block);
}

PGMIO_LOGICAL_ADDR_DATA* PGMIO_FLASH_MAPPING::add_page(PGMIO_BLOCK_TYPE block_type,
                                                        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> block) {
    // The block is released only after the list holds its pointer; if growing the list throws, the
    // unique_ptr still frees it. The pointer returned is for access, not ownership.
    add_page(block_type, block.get());
    return block.release();
}

// The option-bits block counts as a page only when the file info has a CFI constants list and the
// block is unlocked. A locked placeholder that carries just the NAND entry is therefore left out
// of the count.
bool PGMIO_FLASH_MAPPING::option_block_is_page() const {
    return m_pcf_info != nullptr && m_pcf_info->get_cfi_constants_list() != nullptr && m_option_data != nullptr &&
           !m_option_data->is_locked();
}

uint32_t PGMIO_FLASH_MAPPING::get_n_pages(PGMIO_BLOCK_TYPE block_type) const {
    if (const PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type)) return static_cast<uint32_t>(list->size());
    // Reached for a type without a list: the sum covers main, bottom and top pages, plus one for
    // the option-bits block. Two main pages, one bottom page and a counted option block give 4.
    const size_t n = m_main_pages.size() + m_bottom_boot_pages.size() + m_top_boot_pages.size() +
                     (option_block_is_page() ? 1 : 0);
    return static_cast<uint32_t>(n);
}

// An index past the end gives null, which the setters below treat as nothing to do; a type without
// a list is an internal error instead.
PGMIO_LOGICAL_ADDR_DATA* PGMIO_FLASH_MAPPING::get_page(PGMIO_BLOCK_TYPE block_type, uint32_t index) const {
    const PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type);
    if (list == nullptr) FLASH_MAPPING_INTERNAL_ERROR("Unsupported block type");
    return index < list->size() ? (*list)[index] : nullptr;
}

// ---- per-block setters and lookups -------------------------------------------

bool PGMIO_FLASH_MAPPING::is_page_address_auto(PGMIO_BLOCK_TYPE block_type, uint32_t index) const {
    const BLOCK* block = get_page(block_type, index);
    return block != nullptr && block->get_third_flag();
}

// The first block with this name wins when names repeat, and null means that none matched. The
// pointer leads to the block's own data, so it must not be used after the block is deleted.
unsigned char* PGMIO_FLASH_MAPPING::get_page_data(PGMIO_BLOCK_TYPE block_type, const std::string& name) const {
    const PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type);
    if (list == nullptr) FLASH_MAPPING_INTERNAL_ERROR("Unsupported block type");
    for (BLOCK* block : *list)
        if (block->get_name() == name) return block->get_data();
    return nullptr;
}

// The contents are assigned into the existing block, so its address stays the same and pointers to
// it held elsewhere, such as in a scratch list, remain valid. The source must not be null, as it
// is dereferenced without a check.
void PGMIO_FLASH_MAPPING::update_page(PGMIO_BLOCK_TYPE block_type, uint32_t index,
                                      const PGMIO_LOGICAL_ADDR_DATA* block) {
    PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type);
    if (list == nullptr) FLASH_MAPPING_INTERNAL_ERROR("Unsupported block type");
    if (index >= list->size()) FLASH_MAPPING_INTERNAL_ERROR("ptr->size() > index");
    *(*list)[index] = *block;
}

// An index past the end is ignored. The automatic flag decides what reset_layout does later: true
// lets it set the address back to 0, false makes the address survive.
void PGMIO_FLASH_MAPPING::set_page_start_address(PGMIO_BLOCK_TYPE block_type, uint32_t index, uint32_t address,
                                                 bool is_auto) {
    if (BLOCK* block = get_page(block_type, index)) {
        block->set_requested_start_address(address);
        block->set_third_flag(is_auto);
    }
}

void PGMIO_FLASH_MAPPING::set_page_end_address(PGMIO_BLOCK_TYPE block_type, uint32_t index, uint32_t address) {
    if (BLOCK* block = get_page(block_type, index)) block->set_requested_end_address(address);
}

// This changes the name that get_page_user_name and the loader text use, not the block's display
// name, which on the option-bits block holds the NAND name.
void PGMIO_FLASH_MAPPING::set_page_user_name(PGMIO_BLOCK_TYPE block_type, uint32_t index, const std::string& name) {
    if (BLOCK* block = get_page(block_type, index)) block->set_name(name);
}

// ---- partition table and display names ---------------------------------------

const std::vector<PGMIO_PARTITION_ENTRY>& PGMIO_FLASH_MAPPING::get_partition_table() {
    // The table is rebuilt on each call and handed out by reference, so a later call overwrites it
    // and invalidates pointers to its entries. A caller that keeps entries has to copy them first.
    m_partition_table.clear();
    auto add = [this](const BLOCK* block, int32_t attribute) {
        // The addresses come from get_start_address and get_end_address, not from the requested
        // start that start_of and the loader text use.
        m_partition_table.push_back({block->get_name(), block->get_start_address(), block->get_end_address(), attribute});
    };
    if (m_option_data != nullptr) add(m_option_data, 3);
    if (m_cmf_data != nullptr) add(m_cmf_data, 3);
    // Each list is walked from its last block to its first, so the entry order is the reverse of
    // the order in which pages were added. Among main pages only FACTORY_IMAGE gets attribute 3.
    for (auto it = m_main_pages.rbegin(); it != m_main_pages.rend(); ++it)
        add(*it, (*it)->get_name() == "FACTORY_IMAGE" ? 3 : 0);
    for (auto it = m_raw_data_blocks.rbegin(); it != m_raw_data_blocks.rend(); ++it) {
        const std::string name = (*it)->get_name();
        // The match is exact and case-sensitive: a raw-data block with one of these five names
        // gets attribute 1, any other gets 0.
        const bool firmware = name == "PUF" || name == "SPT0" || name == "SPT1" || name == "CPB0" || name == "CPB1";
        add(*it, firmware ? 1 : 0);
    }
    for (const PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_hex_blocks, &m_rbf_blocks, &m_pr_sof_pages})
        for (auto it = list->rbegin(); it != list->rend(); ++it) add(*it, 0);
    return m_partition_table;
}

std::string PGMIO_FLASH_MAPPING::get_por_delay_name(uint32_t delay) {
    switch (delay) {
    case 0: return "Instant ON";
    case 1: return "Fast POR delay";
    case 2: return "Slow POR delay";
    default: return "Invalid";
    }
}

// ---- option-bits block ------------------------------------------------------

uint32_t PGMIO_FLASH_MAPPING::get_option_start_address() const {
    // A result of 0 can mean either no option-bits block or a block that starts at address 0.
    return m_option_data != nullptr ? start_of(*m_option_data) : 0;
}

void PGMIO_FLASH_MAPPING::set_option_start_address(uint32_t address) {
    if (m_option_data != nullptr) m_option_data->set_requested_start_address(address);
}

// ---- loader text: writing ---------------------------------------------------

uint32_t PGMIO_FLASH_MAPPING::get_mapping_text(std::string& text, DEV_FAMILY_ENUM family) const {
    // Entries are collected apart from the caller's text, so the ICB entry can go in front of them
    // without moving what the text already held, and an internal error below leaves the text as it
    // was.
    std::string entries;
    if (m_cmf_data != nullptr) {
        const uint32_t start = m_cmf_data->get_start_address();
        // The end address is inclusive, hence the added 1: a block from 0 to 0xFFF has 0x1000
        // bytes and is written as 0x8000 bits.
        const uint32_t bits = (m_cmf_data->get_end_address() - start + 1u) * 8u;
        append_entry(entries, 'b', m_cmf_data->get_name(), start, bits);
    }
    for (const BLOCK* block : m_bottom_boot_pages)
        append_entry(entries, 'b', block->get_name(), start_of(*block), block->get_size());

    // Stays empty unless a page of the UFM type is met, which tells a missing page from one that
    // starts at 0. With several such pages the last one sets the value.
    std::optional<uint32_t> ufm_start;
    for (const BLOCK* block : m_main_pages) {
        std::string name = block->get_name();
        if (family == DEV_FAMILY_KOVAR_CFI) name = cfi_page_name(std::move(name), m_option_data);
        char letter = 'm';
        if (family == DEV_FAMILY_MARROWICK && block->get_data_type() == DATA_TYPE_UFM) {
            letter = 't';
            ufm_start = start_of(*block);
        }
        append_entry(entries, letter, name, start_of(*block), block->get_size());
    }
    for (const PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_top_boot_pages, &m_hex_blocks})
        for (const BLOCK* block : *list)
            append_entry(entries, 't', block->get_name(), start_of(*block), block->get_size());

    // Without bottom pages, the range from address 0 up to the UFM page is written as one 'b'
    // entry ahead of the others. A UFM start of 0x1000 gives 0x1000 * 8 = 0x8000 bits. The parser
    // skips this entry for an on-die device.
    if (family == DEV_FAMILY_MARROWICK && m_bottom_boot_pages.empty() && ufm_start) {
        std::string icb;
        append_entry(icb, 'b', "ICB", 0, *ufm_start * 8u);
        entries.insert(0, icb);
    }
    if (family == DEV_FAMILY_KOVAR_CFI) {
        if (m_option_data == nullptr) FLASH_MAPPING_INTERNAL_ERROR("m_option_data != NULL");
        const BLOCK& option = *m_option_data;
        // A locked option block writes neither an 'o' nor an 'n' entry. When both are written, 'o'
        // comes first, and the parser depends on that order to keep the NAND values.
        if (!option.is_locked()) {
            append_entry(entries, 'o', option.get_name(), start_of(option), option.get_size());
            if (nand_used(option)) append_entry(entries, 'n', nand_name(option), nand_start(option), nand_size(option));
        }
    }
    text += entries;
    // The length covers the whole text, including whatever the caller had in it before this call.
    return static_cast<uint32_t>(text.size());
}

// ---- loader text: reading ---------------------------------------------------

void PGMIO_FLASH_MAPPING::parse_mapping_text(const std::string& text, const std::string& device_name, bool lock) {
    // In this form a malformed text raises an internal error instead of returning false, and
    // UINT64_MAX leaves the amount of block data practically unbounded.
    parse_mapping_text_impl(text, device_name, lock, false, UINT64_MAX);
}

bool PGMIO_FLASH_MAPPING::try_parse_mapping_text(const std::string& text, const std::string& device_name, bool lock,
                                                 uint64_t max_data_bits) {
    // Running out of memory while building the blocks is reported like a malformed text; other
    // exceptions pass through to the caller.
    try {
        return parse_mapping_text_impl(text, device_name, lock, true, max_data_bits);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool PGMIO_FLASH_MAPPING::parse_mapping_text_impl(const std::string& text, const std::string& device_name,
                                                  bool lock, bool checked, uint64_t max_data_bits) {
    // Every check comes before the mapping changes: the blocks are built
    // aside and attached only once the whole text has been read.
#define PARSE_FAIL(condition)                                            \
    do {                                                                 \
        if (checked) return false;                                       \
        FLASH_MAPPING_INTERNAL_ERROR(condition);                         \
    } while (0)

    // An unknown device name simply makes the layout count as not on-die; it does not fail the
    // parse.
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    const bool on_die = is_family(device, DEV_FAMILY_MARROWICK);

    if (text.find(';') == std::string::npos) PARSE_FAIL("del_pos != STL_STRING::npos");
    // The mapping must have no main, bottom or top pages yet, and no option block that counts as a
    // page. A locked option block may be present.
    if (get_n_pages(PGMIO_ALL_BLOCKS) != 0) PARSE_FAIL("index == 0");

    // New blocks stay in these owners until the whole text is accepted, so an early return or an
    // exception frees them and leaves the mapping unchanged.
    std::vector<BLOCK_PTR> bottom, top, main;
    BLOCK_PTR option;  // an option-bits block of this text (replaces the mapping's)
    struct NAND {
        uint32_t start, size;
        std::string name;
    };
    // Kept aside rather than applied at once, because a later entry can still fail and the
    // mapping's own block must not have changed by then.
    std::optional<NAND> nand_of_existing;  // NAND entry for the mapping's own option block
    uint64_t data_bits = 0;
    unsigned cfm_index = 0;
    unsigned ufm_index = 0;

    size_t pos = 0;
    // Each pass handles the text up to the next ';' and continues behind it; anything after the
    // last ';' is ignored. For "mPage_0 00020000 00000800;" the letter is 'm', the name "Page_0",
    // the start 0x20000 and the size 0x800 bits.
    for (size_t end; (end = text.find(';', pos)) != std::string::npos; pos = end + 1) {
        const std::string entry = text.substr(pos, end - pos);
        const size_t space = entry.find(' ');
        const std::string name_part = entry.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : entry.substr(space + 1);
        unsigned int first = 0, second = 0;
        // An entry without a space leaves rest empty, so no number is read and the entry is
        // refused here.
        if (std::sscanf(rest.c_str(), "%08X %08X", &first, &second) != 2) PARSE_FAIL("count == 2");
        if (name_part.empty() || name_part[0] == '\0') PARSE_FAIL("gen_strlen(name) > 0");
        const char letter = name_part[0];
        const std::string name = name_part.substr(1);

        // The NAND values go to the option block read earlier in this text, else to the mapping's
        // own block once parsing succeeds, else to a new placeholder. No page is created, so the
        // data limit is not charged.
        if (letter == 'n') {
            if (option) {
                set_nand(*option, first, second, name);
            } else if (m_option_data != nullptr) {
                nand_of_existing = NAND{first, second, name};
            } else {
                // A locked placeholder that carries only the NAND block; it
                // holds no data.
                option = std::make_unique<BLOCK>(0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, 0, 0, std::string(), false, 0,
                                                 true, false, false);
                set_nand(*option, first, second, name);
            }
            continue;
        }
        // The skip comes after the number check, so even an ignored entry has to be well formed.
        if (letter == 'b' && on_die) continue;  // the on-die ICB entry is not a page

        // Any other first letter is accepted only if the name starts with "LCVS" in upper or lower
        // case. That letter belongs to the name, so the block keeps the full name_part and ends up
        // among the main pages.
        const bool lcvs = letter != 'b' && letter != 'm' && letter != 't' && letter != 'o';
        if (lcvs && (name_part.size() < 4 || strncasecmp(name_part.c_str(), "LCVS", 4) != 0))
            PARSE_FAIL("unknowm flash block");
        // On an on-die flash, main pages are its configuration-flash sectors,
        // unless named after an active-serial configuration device.
        const bool cfm = letter == 'm' && on_die && !is_family(ZOD_AVOICE_INDEX::lookup_device(name), DEV_FAMILY_ASC);
        // At most two configuration-flash sectors are accepted, and the next line allows one UFM
        // page: the names and types assigned below exist only for those.
        if (cfm && cfm_index > 1) PARSE_FAIL("cfm_index == 0 || cfm_index == 1");
        if (letter == 't' && on_die && ufm_index != 0) PARSE_FAIL("ufm_index == 0");

        // The block's data: second bits, 0xFF-filled. What the text may
        // allocate is bounded by what the caller says the file backs.
        if (second > max_data_bits - data_bits) PARSE_FAIL("data_bits <= max_data_bits");
        // The sum never passes max_data_bits, so the subtraction in the check above cannot wrap.
        // With a limit of 0x1000 and 0x800 already used, an entry of 0x800 passes and one of 0x801
        // fails.
        data_bits += second;
        BLOCK_PTR block = std::make_unique<BLOCK>(first, 0xFFFFFFFFu, nullptr, second, second,
                                                  lcvs ? name_part : name, false, 0, lock, false, false);
        switch (letter) {
        case 'b': bottom.push_back(std::move(block)); break;
        case 'm':
            if (cfm) {
                // The name from the text is replaced according to the order of the entries: the
                // first sector becomes CFM0 and the second CFM1.
                block->set_name(cfm_index == 0 ? "CFM0" : "CFM1");
                block->set_data_type(cfm_index == 0 ? DATA_TYPE_CFM0 : DATA_TYPE_CFM1);
                ++cfm_index;
            }
            main.push_back(std::move(block));
            break;
        case 't':
            // On an on-die flash a 't' entry joins the main pages, where get_mapping_text looks
            // for the UFM type when it writes the layout back.
            if (on_die) {
                block->set_data_type(DATA_TYPE_UFM);
                ++ufm_index;
                main.push_back(std::move(block));
            } else {
                top.push_back(std::move(block));
            }
            break;
        case 'o':
            // The option block is unlocked whatever the lock argument says; locked, it would not
            // count as a page and would be left out when the text is written again.
            block->set_locked(false);
            option = std::move(block);
            // The new block replaces the mapping's own, so NAND values meant for the old one are
            // dropped. Only an 'n' entry that follows the last 'o' entry takes effect.
            nand_of_existing.reset();
            break;
        default: main.push_back(std::move(block)); break;
        }
    }
#undef PARSE_FAIL

    // Attach. Reserve first so that nothing below can fail half way.
    m_bottom_boot_pages.reserve(m_bottom_boot_pages.size() + bottom.size());
    m_top_boot_pages.reserve(m_top_boot_pages.size() + top.size());
    m_main_pages.reserve(m_main_pages.size() + main.size());
    for (BLOCK_PTR& b : bottom) pgmio_push_back_owned(m_bottom_boot_pages, std::move(b));
    for (BLOCK_PTR& b : top) pgmio_push_back_owned(m_top_boot_pages, std::move(b));
    for (BLOCK_PTR& b : main) pgmio_push_back_owned(m_main_pages, std::move(b));
    // At most one of the two branches applies. A block from the text replaces the mapping's block
    // completely; otherwise only the NAND values of the existing block change, and its data and
    // address stay.
    if (option) {
        delete m_option_data;
        m_option_data = option.release();
    } else if (nand_of_existing) {
        set_nand(*m_option_data, nand_of_existing->start, nand_of_existing->size, nand_of_existing->name);
    }
    return true;
}

// ---- page accessors ---------------------------------------------------------

void PGMIO_FLASH_MAPPING::remove_page(PGMIO_BLOCK_TYPE block_type, uint32_t index) {
    // Only the pointer leaves the list and the block is not deleted, so a caller that needs it
    // must fetch it with get_page first. The pages behind it move down by one index.
    PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type);
    if (list == nullptr) FLASH_MAPPING_INTERNAL_ERROR("Unsupported block type");
    if (index >= list->size()) FLASH_MAPPING_INTERNAL_ERROR("ptr->size() > index");
    list->erase(list->begin() + index);
}

// For the first four types the index is ignored and the mapping's real list is returned. For the
// others the index 0xFFFFFFFF asks for the whole list, and any other value for a list holding just
// that block.
PGMIO_LOGICAL_ADDR_DATA_LIST* PGMIO_FLASH_MAPPING::get_page_list(PGMIO_BLOCK_TYPE block_type, uint32_t index) {
    PGMIO_LOGICAL_ADDR_DATA_LIST* scratch = nullptr;
    switch (block_type) {
    case PGMIO_BOTTOM_BOOT:
    case PGMIO_TOP_BOOT:
    case PGMIO_MAIN:
    case PGMIO_PR_SOF_BLOCK: return list_of(block_type);
    case PGMIO_HEX_BLOCK: scratch = &m_hex_scratch; break;
    case PGMIO_RBF_BLOCK: scratch = &m_rbf_scratch; break;
    case PGMIO_RAW_DATA_BLOCK: scratch = &m_raw_data_scratch; break;
    case PGMIO_MBR_BLOCK: scratch = &m_mbr_scratch; break;
    default: return nullptr;
    }
    PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type);
    if (index == 0xFFFFFFFFu) return list;
    if (index >= list->size()) FLASH_MAPPING_INTERNAL_ERROR("index < list size");
    // The scratch list borrows the block's pointer and is refilled by the next call for the same
    // type, so a result must be used before then. Adding to or removing from it does not change
    // the mapping.
    scratch->assign(1, (*list)[index]);
    return scratch;
}

const PGMIO_LOGICAL_ADDR_DATA* PGMIO_FLASH_MAPPING::page_or_combined(PGMIO_BLOCK_TYPE block_type,
                                                                     uint32_t index) const {
    if (const PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type))
        return index < list->size() ? (*list)[index] : nullptr;
    // Combined view: types 2, 0 and 1, then the option-bits block.
    size_t i = index;
    // The index runs on through the three lists, and the size is subtracted only when the index is
    // at least that large, so it cannot wrap. With two main pages, one bottom page and no top
    // page, index 2 is the bottom page and index 3 the option block.
    for (const PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_main_pages, &m_bottom_boot_pages, &m_top_boot_pages}) {
        if (i < list->size()) return (*list)[i];
        i -= list->size();
    }
    return i == 0 ? m_option_data : nullptr;
}

uint32_t PGMIO_FLASH_MAPPING::get_page_bit_size(PGMIO_BLOCK_TYPE block_type, uint32_t index) const {
    const BLOCK* block = page_or_combined(block_type, index);
    return block != nullptr ? block->get_size() : 0;
}

uint64_t PGMIO_FLASH_MAPPING::get_page_qword_bit_size(PGMIO_BLOCK_TYPE block_type, uint32_t index) const {
    const BLOCK* block = page_or_combined(block_type, index);
    return block != nullptr ? block->get_qword_size() : 0;
}

uint32_t PGMIO_FLASH_MAPPING::get_page_start_address(PGMIO_BLOCK_TYPE block_type, uint32_t index) const {
    const BLOCK* block = page_or_combined(block_type, index);
    return block != nullptr ? start_of(*block) : 0;
}

std::string PGMIO_FLASH_MAPPING::get_page_user_name(PGMIO_BLOCK_TYPE block_type, uint32_t index) const {
    const BLOCK* block = page_or_combined(block_type, index);
    return block != nullptr ? block->get_name() : std::string();
}

PGMIO_FLASH_MAP_DATA_TYPE PGMIO_FLASH_MAPPING::get_page_data_type(PGMIO_BLOCK_TYPE block_type,
                                                                  uint32_t index) const {
    const BLOCK* block = page_or_combined(block_type, index);
    // A missing page is reported with data type 1, not with an error.
    return block != nullptr ? block->get_data_type() : static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(1);
}

bool PGMIO_FLASH_MAPPING::is_page_locked(PGMIO_BLOCK_TYPE block_type, uint32_t index) const {
    const BLOCK* block = page_or_combined(block_type, index);
    // A missing page reads as locked, so a caller that changes only unlocked pages leaves it
    // alone.
    return block != nullptr ? block->is_locked() : true;
}

void PGMIO_FLASH_MAPPING::set_option_data(uint32_t start, const unsigned char* data, uint32_t n_bits,
                                          const std::string& name) {
    if (data == nullptr || n_bits == 0) FLASH_MAPPING_INTERNAL_ERROR("data != NULL && n_bits > 0");
    // An existing block only gets new data and keeps its start address and name; the start and
    // name arguments matter only when the block is created below.
    if (m_option_data != nullptr) {
        m_option_data->set_data(n_bits, data);
        return;
    }
    m_option_data = new BLOCK(start, 0xFFFFFFFFu, data, n_bits, n_bits, name, false, 0, false, false, false);
}

void PGMIO_FLASH_MAPPING::copy_option_block(const PGMIO_LOGICAL_ADDR_DATA* block) {
    // The copy is made before the old block is deleted, so passing the mapping's own option block
    // works, and a failed allocation leaves the old one in place. A null argument removes the
    // option block.
    BLOCK* copy = block != nullptr ? new BLOCK(*block) : nullptr;
    delete m_option_data;
    m_option_data = copy;
}
