// The hexadecimal and memory-initialization file readers with each of their
// allocations failing in turn (this program's operator new,
// support/failing_new.h): every size they take from a file is checked
// against its caps first, so a failed allocation is the process's memory
// running out; it reaches the caller as std::bad_alloc rather than the
// reader refusing a sound file (which its callers report as a bad file).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "progshared/pgmio_hex_reader.h"
#include "progshared/pgmio_mif_reader.h"
#include "support/failing_new.h"
#include "support/test_support.h"

namespace reader_failed_allocation_test {

namespace {

using test_support::FAIL_NTH_ALLOCATION;

bool read_hex(const std::string& path) {
    PGMIO_HEX_READER reader;
    reader.set_file(path);
    return reader.read_hex_file(true, false);
}

bool read_mif(const std::string& path) {
    PGMIO_MIF_READER reader;
    reader.set_file(path);
    return reader.can_read_mif_file(false);
}

TEST(ReaderFailedAllocation, ASoundFileIsReadOrTheFailurePassesOn) {
    struct CASE {
        const char* name;
        const char* file;
        std::string text;
        std::function<bool(const std::string&)> read;
    };
    const CASE cases[] = {
        // Two blocks (the second after a linear base record) and the end.
        {"hex", "in.hex",
         ":0400000001020304F2\n:020000040001F9\n:03000100AABBCCCB\n:00000001FF\n", read_hex},
        {"mif", "in.mif",
         "WIDTH=16;\nDEPTH=8;\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n"
         "0 : 1234;\n[1..5] : ABCD;\n7 : 0F;\nEND;\n",
         read_mif},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::string path = (dir / c.file).string();
        test_support::write_text(path, c.text);
        ASSERT_TRUE(c.read(path)) << "the fixture is no sound file";
        long failures = 0;
        for (long nth = 1;; ++nth) {
            bool ok = false;
            bool threw = false;
            bool failed = false;
            {
                FAIL_NTH_ALLOCATION fail(nth);
                try {
                    ok = c.read(path);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                failed = fail.failed();
            }
            if (!failed) {
                EXPECT_TRUE(ok);
                break;
            }
            ++failures;
            EXPECT_TRUE(threw) << "allocation " << nth << " failed and the reader refused the file";
            if (HasFailure()) break;
        }
        EXPECT_GT(failures, 2) << "the reader made fewer allocations than its blocks need";
    }
}

}  // namespace

}  // namespace reader_failed_allocation_test
