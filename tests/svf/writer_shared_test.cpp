// The SVF writer is exported from the shared libvellum as a whole class:
// another program constructs it, writes statements and parses frequencies
// through the shared library alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pgmio_svf_export.h"
#include "support/test_support.h"

namespace {

TEST(SvfExports, WriterIsUsableThroughTheSharedLibrary) {
    const auto symbols = test_support::exported_symbols(VELLUM_LIBVELLUM);
    ASSERT_FALSE(symbols.empty()) << "nm found no symbols in " << VELLUM_LIBVELLUM;
    for (const char* member : {"PGMIO_SVF::PGMIO_SVF(int, bool, long, int, bool)",
                               "PGMIO_SVF::load_ir(unsigned int, unsigned int, char*, unsigned int, bool)",
                               "PGMIO_SVF::get_max_tck_frequency(std::vector<PGM_CHAIN_ELEMENT*, "
                               "std::allocator<PGM_CHAIN_ELEMENT*> >*, std::__cxx11::basic_string<char, "
                               "std::char_traits<char>, std::allocator<char> >*)"})
        EXPECT_TRUE(symbols.count(member)) << member;

    PGMIO_SVF svf(0, false, 10000000, 4, false);
    std::ostringstream out;
    svf.m_test_stream = &out;
    svf.runtest("IDLE", 1, "IDLE", nullptr);
    EXPECT_EQ(out.str(), "RUNTEST IDLE 10 TCK ENDSTATE IDLE;\n");
    EXPECT_EQ(PGMIO_SVF::convert_frequency_string_to_uint("12.5 MHz"), 12500000u);
}

}  // namespace
