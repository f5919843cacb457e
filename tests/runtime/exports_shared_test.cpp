// The boundary of the shared libvellum as another program sees it: which
// symbols it exports, and that its load-time registrations land in the one
// process-wide message state that the program reads too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "noticer/noticer.h"
#include "pgmio_file_options.h"
#include "pgmio_hooks_export.h"
#include "support/test_support.h"

using test_support::exported_symbols;

namespace {

bool any_starts_with(const std::set<std::string>& symbols, const std::string& prefix) {
    for (const auto& s : symbols) {
        if (s.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

TEST(VellumExports, HooksAndOptionClassesAreExportedButNoMessageFactory) {
    const auto symbols = exported_symbols(VELLUM_LIBVELLUM);
    ASSERT_FALSE(symbols.empty()) << "nm found no symbols in " << VELLUM_LIBVELLUM;

    for (const char* hook : {"pgmio_install_termination_hooks()", "pgmio_terminate_handler()"}) {
        EXPECT_TRUE(symbols.count(hook)) << hook;
    }
    EXPECT_TRUE(any_starts_with(symbols, "pgmio_se_translator(")) << "pgmio_se_translator";
    EXPECT_TRUE(any_starts_with(symbols, "pgmio_handle_fatal_se(")) << "pgmio_handle_fatal_se";
    for (const char* cls : {"PGMIO_FILE_OPTIONS::", "PGMIO_OPTION::", "PGMIO_FREQUENCY::", "PGM_BIT_ARRAY::",
                            "PGM_BIT::"}) {
        EXPECT_TRUE(any_starts_with(symbols, cls)) << cls;
    }
    // Catalog factories stay inside the library.
    EXPECT_FALSE(any_starts_with(symbols, "pgmio_msg_"));
}

TEST(VellumExports, LibraryRegistrationsShareTheProgramsMessageState) {
    // Loading libvellum registered its ids in the platform library; a program
    // linked to it reads the same registrar, so it sees them. The message
    // index that the library's factories ask lives in the same place, which
    // is what lets brenna switch off one of vellum's warnings.
    const auto entries = MSG_ID_REGISTRAR::registered();
    std::set<unsigned int> ids;
    for (const auto& e : entries) ids.insert(e.id);
    EXPECT_TRUE(ids.count(210006u));  // "Can't save or open file"
    EXPECT_TRUE(ids.count(16269u));
    EXPECT_GE(entries.size(), 187u);

}

TEST(VellumExports, FileOptionsComputeTheirWordsInsideTheLibrary) {
    // A program that sees only the exported class still gets the option
    // words the library derives: divisor 4 is stored as divisor - 1.
    PGMIO_FILE_OPTIONS options;
    options.set_clock_divisor(4.0);
    EXPECT_EQ(static_cast<uint32_t>(options.get_option_value(PGMIO_PCF_OPTIONS_ENUM(24))), 3u);
}
