// Shared name tables. The tables themselves are constexpr arrays in
// h/pgmio_name_tables.h, shared by every source file that reads them; this
// file checks, when the library is built, that the transcription keeps the
// tables' sizes, their index rule and their fixed entries.
#include "pgmio_name_tables.h"

#include <cstddef>
#include <string_view>

namespace {

// True when no entry is a null pointer: an array given fewer initializers than
// its size would be padded with nulls, so this also checks the count.
template <std::size_t N>
constexpr bool all_entries_given(const std::array<const char*, N>& table) {
    for (const char* name : table) {
        if (name == nullptr) return false;
    }
    return true;
}

// The control-file tables: empty name at 0, "DUMMY1" to "DUMMY3" starting at
// first_dummy, and no other empty name.
template <std::size_t N>
constexpr bool ctrlfiles_layout(const std::array<const char*, N>& table, std::size_t first_dummy) {
    if (std::string_view(table[0]) != "") return false;
    if (std::string_view(table[first_dummy]) != "DUMMY1") return false;
    if (std::string_view(table[first_dummy + 1]) != "DUMMY2") return false;
    if (std::string_view(table[first_dummy + 2]) != "DUMMY3") return false;
    for (std::size_t i = 1; i < N; ++i) {
        if (std::string_view(table[i]).empty()) return false;
    }
    return true;
}

// The fault-injection tables: one empty name after the last value, none before.
template <std::size_t N>
constexpr bool ends_with_one_empty_name(const std::array<const char*, N>& table) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (std::string_view(table[i]).empty()) return false;
    }
    return std::string_view(table[N - 1]).empty();
}

template <std::size_t N>
constexpr bool no_empty_name(const std::array<const char*, N>& table) {
    for (const char* name : table) {
        if (std::string_view(name).empty()) return false;
    }
    return true;
}

}  // namespace

// Sizes.
static_assert(PGMIO_NPCF_BLOCK_NAMES.size() == 107 && NPCF_BLOCK_MAX == 107);
static_assert(PGMIO_NPCF_DYN_DATA_NAMES.size() == 36);
static_assert(PGMIO_BIT_VECTOR_TYPE_NAMES.size() == 28 && PGMIO_MAX_BIT_VECTOR_TYPE == 28);
static_assert(PGMIO_INTERNAL_FLASH_SECTOR_NAMES.size() == 9);
static_assert(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES.size() == 5);
static_assert(PGMIO_FIF_FRAME_TYPE_NAMES.size() == 3);
static_assert(PGMIO_FIF_PR_INST_COMPONENT_NAMES.size() == 12);
static_assert(PGMIO_FIF_PR_INST_NAMES.size() == 14);
static_assert(PGMIO_FIF_SECTION_NAMES.size() == 15);
static_assert(PGMIO_CBOR_TYPES.size() == 8);

static_assert(all_entries_given(PGMIO_NPCF_BLOCK_NAMES));
static_assert(all_entries_given(PGMIO_NPCF_DYN_DATA_NAMES));
static_assert(all_entries_given(PGMIO_BIT_VECTOR_TYPE_NAMES));
static_assert(all_entries_given(PGMIO_INTERNAL_FLASH_SECTOR_NAMES));
static_assert(all_entries_given(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES));
static_assert(all_entries_given(PGMIO_FIF_FRAME_TYPE_NAMES));
static_assert(all_entries_given(PGMIO_FIF_PR_INST_COMPONENT_NAMES));
static_assert(all_entries_given(PGMIO_FIF_PR_INST_NAMES));
static_assert(all_entries_given(PGMIO_FIF_SECTION_NAMES));

// Empty entries where each table's layout puts them.
static_assert(ctrlfiles_layout(PGMIO_NPCF_BLOCK_NAMES, 2));  // after "UNDEFINED"
static_assert(ctrlfiles_layout(PGMIO_NPCF_DYN_DATA_NAMES, 1));
static_assert(no_empty_name(PGMIO_BIT_VECTOR_TYPE_NAMES));
static_assert(ends_with_one_empty_name(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES));
static_assert(ends_with_one_empty_name(PGMIO_FIF_FRAME_TYPE_NAMES));
static_assert(ends_with_one_empty_name(PGMIO_FIF_PR_INST_COMPONENT_NAMES));
static_assert(ends_with_one_empty_name(PGMIO_FIF_PR_INST_NAMES));
static_assert(ends_with_one_empty_name(PGMIO_FIF_SECTION_NAMES));

// The named enumerators agree with their table entries.
static_assert(std::string_view(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_UNDEFINED]) == "UNDEFINED");
static_assert(std::string_view(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_CB_HEADER2]) == "CB_HEADER2");
static_assert(std::string_view(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_OPTION_BITS]) == "OPTION_BITS");
static_assert(std::string_view(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_CRAM]) == "CRAM");
static_assert(std::string_view(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_ERAM]) == "ERAM");
static_assert(std::string_view(PGMIO_NPCF_BLOCK_NAMES[NPCF_BLOCK_POSTAMBLE]) == "POSTAMBLE");
static_assert(std::string_view(PGMIO_NPCF_DYN_DATA_NAMES[NPCF_DYN_DATA_OPTION_BITS]) == "OPTION_BITS");
static_assert(std::string_view(PGMIO_BIT_VECTOR_TYPE_NAMES[PGMIO_DPB_MAIN_DESCRIPTOR]) ==
              "PGMIO DPB MAIN_DESCRIPTOR");
static_assert(PGMIO_CBOR_TYPES[5] == "MAP" && PGMIO_CBOR_TYPES[7] == "FLOAT");
