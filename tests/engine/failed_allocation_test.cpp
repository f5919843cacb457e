// A failed allocation (std::bad_alloc) on the conversion roads, at each
// allocation in turn (this program's operator new, support/failing_new.h):
// it passes through to the caller, never taken for a fault of the input
// file, and leaves nothing the program had made behind (the sanitizer
// build's leak checker looks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "kvt/brenna_run.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_format.h"
#include "support/failing_new.h"
#include "support/message_ids.h"

namespace failed_allocation_test {

namespace {

using test_support::FAIL_NTH_ALLOCATION;

// Whether the leak checker finds memory nothing points to any more (false
// in a build without it).
bool leaks_found() {
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

// Copies of an element's list, each allocation of the copy failing in
// turn: the copies made so far stay the caller's, and the one being put in
// when the list could not grow goes with the failure rather than being
// lost. (A list of 200 vectors makes the copy's deque grow several times.)
TEST(FailedAllocation, CopyingAnElementsListLosesNoVectorWhereItFails) {
    ASSERT_FALSE(leaks_found()) << "leaks before the test: it could not tell its own";
    PGM_CHAIN_ELEMENT element(nullptr);
    element.init_bv_list(0);
    for (int i = 0; i < 200; ++i)
        element.get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(8, true, PGMIO_GENERAL_BV_FRAME));
    long failures = 0;
    for (long nth = 1;; ++nth) {
        std::deque<PGMIO_BIT_VECTOR*> out;
        bool threw = false;
        bool failed = false;
        {
            FAIL_NTH_ALLOCATION fail(nth);
            try {
                element.copy_reverse_bv_list(out, false, false, 0);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failed = fail.failed();
        }
        const size_t copied = out.size();
        for (PGMIO_BIT_VECTOR* v : out) delete v;
        EXPECT_EQ(threw, failed) << "allocation " << nth;
        if (!failed) {
            EXPECT_EQ(copied, 200u);
            break;
        }
        ++failures;
    }
    EXPECT_GT(failures, 200) << "fewer allocations failed than the copy makes";
    EXPECT_FALSE(leaks_found()) << "a failed allocation lost a vector";
}

// A chain's bitstream (PGMIO_F2P::create_concatenated_bitstream), each of
// its allocations failing in turn, on the roads that hold new vectors in
// lists of their own before handing them on: a YLVERII FPP build (the option
// frame stitched from pieces, every frame interleaved from eight lines), an
// on-chip compressed chain (the work list and the compressor's parts) and a
// plain chain whose element lists are moved out. Each failure reaches the
// caller as std::bad_alloc, never a refusal, and the leak checker finds
// nothing the call had made.
TEST(FailedAllocation, BuildingAChainsBitstreamLosesNoVectorWhereItFails) {
    struct CASE {
        const char* name;
        const char* device;
        uint64_t image_bits;  // the device's frames
        PGMIO_CONFIG_SCHEME scheme;
        bool compressed;
        bool take_element_lists;
        int n_elements;
    };
    const CASE cases[] = {
        {"YLVERII FPP", "YLVERIID1", 300, PGMIO_CS_FAST_PASSIVE_PARALLEL, false, false, 1},
        {"compressed chain", "SYNROAD", 96, PGMIO_CS_1BIT_PASSIVE_SERIAL, true, false, 2},
        {"element lists moved out", "SYNROAD", 96, PGMIO_CS_1BIT_PASSIVE_SERIAL, false, true, 2},
    };
    ASSERT_FALSE(leaks_found()) << "leaks before the test: it could not tell its own";
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        const auto make_chain = [&] {
            std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> chain;
            for (int i = 0; i < c.n_elements; ++i) {
                auto image = std::make_unique<PGMIO_BITFIELD>("failed_allocation_test", c.image_bits, false, 0,
                                                              false, 0, false, 16, false);
                for (uint64_t b = 0; b < image->get_byte_size(); ++b)
                    image->get_base_address()[b] = static_cast<unsigned char>(0x35 + 11 * b + 3 * i);
                image->set_on_chip_cmp(c.compressed);
                chain.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(device));
                chain.back()->set_bitfield(image.release());
                chain.back()->init_bv_list(0);
            }
            return chain;
        };
        // Builds the chain's bitstream; its bytes in sent order, or none
        // when the call threw (`threw`) or refused (`ok` false).
        const auto build = [&](long nth, bool& ok, bool& threw, bool& failed) {
            const auto chain = make_chain();
            std::vector<PGM_CHAIN_ELEMENT*> pointers;
            for (const auto& element : chain) pointers.push_back(element.get());
            std::deque<PGMIO_BIT_VECTOR*> out;
            ok = false;
            threw = false;
            {
                FAIL_NTH_ALLOCATION fail(nth);
                try {
                    ok = PGMIO_F2P::create_concatenated_bitstream(&pointers, out, false, false, c.scheme, nullptr,
                                                                  false, nullptr, c.take_element_lists);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                failed = fail.failed();
            }
            std::vector<unsigned char> bytes;
            for (auto it = out.rbegin(); it != out.rend(); ++it)
                bytes.insert(bytes.end(), (*it)->get_base_address(),
                             (*it)->get_base_address() + ((*it)->get_bit_size() + 7) / 8);
            for (PGMIO_BIT_VECTOR* v : out) delete v;
            return bytes;
        };
        MSG_RECORDER recorder;
        bool ok = false, threw = false, failed = false;
        const std::vector<unsigned char> whole = build(0, ok, threw, failed);
        ASSERT_TRUE(ok) << "the chain is no sound fixture";
        ASSERT_FALSE(whole.empty());
        long failures = 0;
        for (long nth = 1;; ++nth) {
            const std::vector<unsigned char> bytes = build(nth, ok, threw, failed);
            if (!failed) {
                EXPECT_TRUE(ok);
                EXPECT_EQ(bytes, whole) << "a build that made every allocation differs";
                break;
            }
            ++failures;
            EXPECT_TRUE(threw) << "allocation " << nth << " failed and the chain was refused";
            if (HasFailure()) break;
        }
        EXPECT_GT(failures, 10) << "fewer allocations failed than the build makes";
        EXPECT_TRUE(test_support::message_ids(recorder).empty());
    }
    EXPECT_FALSE(leaks_found()) << "a failed allocation lost what the build had made";
}

// Reading an SRAM object file with each of its allocations failing in turn:
// the read ends in std::bad_alloc, which reaches the caller (a host, or
// brenna's top level), or reads the file, and never ends in "File ... is
// corrupted" (210026): the file is sound, the memory ran out.
TEST(FailedAllocation, ReadingASofPassesTheFailureOnAndCallsNoFileCorrupted) {
    const FIO_PATH sof(brenna_run::sample("synroad.sof"));
    // One read first: the device records it loads stay loaded, so every
    // read in the loop makes the same allocations. (Without it the first
    // read that succeeds loads them, and the next one, making fewer
    // allocations than its count, ends the loop before any allocation of
    // the reading itself has failed.)
    {
        MSG_RECORDER recorder;
        PGMIO_BITFIELD* image = nullptr;
        const ZOD_AVOICE* device = nullptr;
        int64_t mtime = 0;
        ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(sof, &mtime, &image, &device, FIO_PATH(""), nullptr, false,
                                                        nullptr, false, nullptr, false, nullptr, nullptr, false, ""));
        delete image;
    }
    long failures = 0;
    for (long nth = 1;; ++nth) {
        MSG_RECORDER recorder;
        PGMIO_BITFIELD* image = nullptr;
        const ZOD_AVOICE* device = nullptr;
        int64_t mtime = 0;
        bool ok = false;
        bool threw = false;
        bool failed = false;
        {
            FAIL_NTH_ALLOCATION fail(nth);
            try {
                ok = PGMIO_DEVICE_FILE_READER::read_file(sof, &mtime, &image, &device, FIO_PATH(""), nullptr, false,
                                                         nullptr, false, nullptr, false, nullptr, nullptr, false, "");
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failed = fail.failed();
        }
        delete image;
        const std::vector<unsigned> ids = test_support::message_ids(recorder);
        if (!failed) {
            EXPECT_TRUE(ok);
            break;
        }
        SCOPED_TRACE(testing::Message() << "allocation " << nth << " failed");
        // A few allocations are of work the read can do without (it then
        // reads the file all the same); every other one ends the read.
        if (threw) ++failures;
        EXPECT_TRUE(threw || ok) << "the read refused a sound file";
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 210026u), 0);
        if (HasFailure()) break;
    }
    EXPECT_GT(failures, 100);
}

// A trace line whose text cannot be allocated is dropped, never thrown
// (traces are written from destructors too), while the text of a file
// (pgmio_format) passes the failure on rather than writing a stand-in.
TEST(FailedAllocation, ATraceThatCannotAllocateIsDroppedAndAFormattedTextThrows) {
    msg_set_debug_level(PGMIO_DEBUG_MODULE, MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    const std::string long_text(200, 'x');  // past the string's own buffer
    int traces_failed = 0;
    for (long n = 1;; ++n) {
        FAIL_NTH_ALLOCATION failing(n);
        bool threw = false;
        try {
            pgmio_trace(2, "trace %s %d", long_text, 7);
        } catch (...) {
            threw = true;
        }
        EXPECT_FALSE(threw) << "allocation " << n;
        if (!failing.failed()) break;
        ++traces_failed;
    }
    EXPECT_GT(traces_failed, 0);
    {
        FAIL_NTH_ALLOCATION failing(1);
        EXPECT_THROW(pgmio_format("text %s", long_text), std::bad_alloc);
    }
    msg_set_debug_level(PGMIO_DEBUG_MODULE, MSG_D_LEVEL_OFF);
}

}  // namespace

}  // namespace failed_allocation_test
