// The SVF writer is exported from the shared libvellum as a whole class:
// another program constructs it, writes statements and parses frequencies
// through the shared library alone.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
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

// The chain's highest TCK frequency is an exported C function of its own:
// its plain name is in the library's dynamic symbols, and a call through the
// shared library gives the writer's answer (unchanged text for a chain no
// device limits, the family's cap for one that names a programming file).
TEST(SvfExports, ChainMaximumFrequencyIsAnExportedCFunction) {
    const auto symbols = test_support::exported_symbols(VELLUM_LIBVELLUM);
    EXPECT_TRUE(symbols.count("pgmio_get_max_tck_frequency"));

    std::vector<PGM_CHAIN_ELEMENT*> chain;
    std::string text = "unset";
    pgmio_get_max_tck_frequency(&chain, &text);
    EXPECT_EQ(text, "unset");

    struct CASE {
        const char* device;
        const char* expected;
    };
    for (const CASE& c : {CASE{"CALDRITH1", "33.0 MHz"}, CASE{"SYNIMG16", "10.0 MHz"}}) {
        SCOPED_TRACE(c.device);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, false));
        ASSERT_NE(element->get_pcf_info(), nullptr);
        element->set_path(FIO_PATH("/work/none/in.sof"));
        element->get_pcf_info()->set_pof_filename(FIO_PATH("/work/none/in.sof"));
        std::vector<PGM_CHAIN_ELEMENT*> one{element.get()};
        std::string exported = "unset";
        std::string member = "unset";
        pgmio_get_max_tck_frequency(&one, &exported);
        PGMIO_SVF::get_max_tck_frequency(&one, &member);
        EXPECT_EQ(exported, c.expected);
        EXPECT_EQ(exported, member);
    }
}

}  // namespace
