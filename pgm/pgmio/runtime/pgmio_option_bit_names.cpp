// Option-bit names. The table is the constexpr array
// PGMIO_NPCF_OB_DATA_NAMES in ctrlfiles/ctrlfiles_names.h; this file checks,
// when the library is built, that the transcription keeps its size, layout
// and fixed entries. Uniqueness of the names is checked by the tests: a
// quadratic compile-time check exceeds clang's constant-evaluation limit.
#include "ctrlfiles/ctrlfiles_names.h"

#include <cstddef>
#include <string_view>

namespace {

constexpr bool all_entries_given() {
    for (const char* name : PGMIO_NPCF_OB_DATA_NAMES) {
        if (name == nullptr) return false;
    }
    return true;
}

// Index 0 is the only empty name.
constexpr bool only_index_0_empty() {
    if (!std::string_view(PGMIO_NPCF_OB_DATA_NAMES[0]).empty()) return false;
    for (std::size_t i = 1; i < PGMIO_NPCF_OB_DATA_NAMES.size(); ++i) {
        if (std::string_view(PGMIO_NPCF_OB_DATA_NAMES[i]).empty()) return false;
    }
    return true;
}

}  // namespace

static_assert(PGMIO_NPCF_OB_DATA_NAMES.size() == 454 && NPCF_OB_DATA_MAX == 454);
static_assert(all_entries_given());
static_assert(only_index_0_empty());
static_assert(std::string_view(PGMIO_NPCF_OB_DATA_NAMES[1]) == "DUMMY1");
static_assert(std::string_view(PGMIO_NPCF_OB_DATA_NAMES[2]) == "DUMMY2");
static_assert(std::string_view(PGMIO_NPCF_OB_DATA_NAMES[3]) == "DUMMY3");
static_assert(std::string_view(PGMIO_NPCF_OB_DATA_NAMES[70]) == "DISABLE_COL_BITS_UPDATED");
static_assert(std::string_view(PGMIO_NPCF_OB_DATA_NAMES[453]) == "HPS_CORE");
