// The device-programming description as a program that loads the shared
// libvellum sees it: the entry points are exported, and the reader's
// exceptions can be caught by their types across the library boundary.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "pgmio_devprog_export.h"
#include "pgmio_pof2_sys.h"
#include "support/test_support.h"

TEST(DevprogShared, ParseAndPrintAreExported) {
    const auto symbols = test_support::exported_symbols(VELLUM_LIBVELLUM);
    ASSERT_FALSE(symbols.empty());
    EXPECT_TRUE(symbols.count("pgmio_devprog_parse(std::istream&)"));
    EXPECT_TRUE(symbols.count("operator<<(std::ostream&, PGMIO_IPOF2_DEVPROG const&)"));

    std::istringstream in(R"({"icd_device":"D","sections":{"OPTION":{"dimension":12}}})");
    std::unique_ptr<PGMIO_IPOF2_DEVPROG> d(pgmio_devprog_parse(in));
    ASSERT_EQ(d->get_bitsdef_count(), 1);
    EXPECT_EQ(d->get_bitsdef(0)->get_n_bits(), 12u);
    std::ostringstream out;
    out << *d;
    EXPECT_NE(out.str().find("OPTION :  { type : offset, dimension : 12 },"), std::string::npos);
}

TEST(DevprogShared, ReaderExceptionsAreCaughtByTypeAcrossTheBoundary) {
    struct Case {
        const char* text;
        int expected;  // 0 base, 1 scan, 2 parse
    };
    for (const Case& c : {Case{R"({"sections":{"OPTION":{}}})", 0}, Case{"{\"a\":1} x", 1}, Case{"{\"a\":1,}", 2}}) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        int caught = -1;
        try {
            std::unique_ptr<PGMIO_IPOF2_DEVPROG> d(pgmio_devprog_parse(in));
        } catch (const PGMIO_JSON_SCAN_EXCEPTION&) {
            caught = 1;
        } catch (const PGMIO_JSON_PARSE_EXCEPTION&) {
            caught = 2;
        } catch (const PGMIO_JSON_EXCEPTION&) {
            caught = 0;
        } catch (...) {
            caught = 9;
        }
        EXPECT_EQ(caught, c.expected);
    }
}
