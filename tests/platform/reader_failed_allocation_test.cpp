// The hexadecimal, memory-initialization and tagged container file readers
// with each of their allocations failing in turn (this program's operator
// new, support/failing_new.h): every size they take from a file is checked
// against its caps first, so a failed allocation is the process's memory
// running out; it reaches the caller as std::bad_alloc rather than the
// reader refusing a sound file (which its callers report as a bad file).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "objfile/pof2_packets.h"
#include "pathkit/pathkit.h"
#include "pgmio_pof2_sys.h"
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

// The object model's reader (PGMIO_POF2_IO::read) over an SRAM object file
// in the tagged container layout, plain and gzip-compressed, each of its
// allocations failing in turn: the read ends in std::bad_alloc, never in a
// refusal of the file (PGMIO_POF2_ERROR, which a caller takes for a bad
// file), and the records it filled, deleted after, leave nothing behind
// (the sanitizer build's leak checker looks).
TEST(ReaderFailedAllocation, AContainerFileIsReadOrTheFailurePassesOn) {
    using namespace pof2_test;
    const BYTES plain = FILE_BUILDER()
                            .tag(1, text_payload("creator"))
                            .tag(2, text_payload("DEV1"))
                            .tag(3, text_payload("(abc)"))
                            .tag(63, {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0})
                            .tag(44, options_payload(0, BYTES(16, 0x11)))
                            .tag(44, options_payload(1, BYTES(16, 0x22)))
                            .tag(17, area_payload(32, 0x0201, {1, 2, 3, 4}))
                            .tag(21, area_payload(12, 1, {5, 6}))
                            .tag(41, area_payload(8, 1, {7}))
                            .tag(29, {'s', 0, 'l'})
                            .tag(36, {'d'})
                            .bytes();
    struct CASE {
        const char* name;
        BYTES file;
    };
    const CASE cases[] = {{"plain", plain}, {"compressed", gzip(plain)}};
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks before the test: it could not tell its own";
#endif
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        test_support::write_bytes(dir / "in.sof", c.file);
        const FIO_PATH path((dir / "in.sof").string());
        long failures = 0;
        for (long nth = 0;; ++nth) {
            PGMIO_POF2_IO io;
            std::unique_ptr<PGMIO_IPOF2_METADATA> meta(io.create_metadata());
            std::unique_ptr<PGMIO_IPOF2_DATA> data(io.create_data());
            std::string refusal;
            bool threw = false;
            bool failed = false;
            {
                FAIL_NTH_ALLOCATION fail(nth);
                try {
                    io.read(path, meta.get(), data.get(), nullptr);
                } catch (const std::bad_alloc&) {
                    threw = true;
                } catch (const PGMIO_POF2_ERROR& e) {
                    refusal = e.what();
                }
                failed = nth != 0 && fail.failed();
            }
            if (!failed) {
                // The first read (none failing) or the one past the last
                // allocation reads the whole file.
                ASSERT_EQ(refusal, "") << "the fixture is no sound file";
                EXPECT_FALSE(threw);
                EXPECT_EQ(meta->get_device_name(), "DEV1");
                ASSERT_EQ(data->get_sections().count(4), 1u);
                EXPECT_EQ(data->get_bitsref(4)->get_data()[0], 7);
                if (nth != 0) break;
                continue;
            }
            ++failures;
            EXPECT_EQ(refusal, "") << "allocation " << nth << " failed and the file was refused";
            EXPECT_TRUE(threw) << "allocation " << nth;
            if (HasFailure()) break;
        }
        EXPECT_GT(failures, 10) << "the read made fewer allocations than its sections need";
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a failed allocation lost what the read had made";
#endif
}

}  // namespace

}  // namespace reader_failed_allocation_test
