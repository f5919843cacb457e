// Tests of the serial and FPP frame builders and their frame corrections:
// the word-wide kernels against bit-by-bit readings of the same formulas, the
// CRC-16 patch solver against the 65536-state table it replaces, and the
// builders on every shipped device of the frame-based families against a
// bit-by-bit transcription of the frame layouts (serial and FPP, on random,
// zero and one images).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "heapkit/heapkit_zeroed.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_f2p_serial_kernels.h"
#include "pgmio_f2p_serial_layout.h"
#include "pgmio_f2p_serial_threads.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "serial_state_table.h"
#include "support/failing_new.h"
#include "support/message_ids.h"
#include "support/process_threads.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {

namespace k = pgmio_f2p_serial;

bool get_bit(const unsigned char* data, uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }

std::vector<unsigned char> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> out(n);
    for (auto& b : out) b = static_cast<unsigned char>(gen());
    return out;
}

// ---- column gather ----

struct GATHER_CASE {
    const char* name;
    uint64_t n_columns;
    uint32_t n_rows;
    bool descending;
};

TEST(SerialKernels, ColumnWalkReadsEveryColumnAsTheBitwiseGather) {
    // Widths that are no multiple of 8 or 64, blocks crossed in both
    // directions, a single row and more rows than one tile.
    const GATHER_CASE cases[] = {
        {"one column", 1, 37, true},          {"odd width down", 1237, 71, true},
        {"odd width up", 1237, 71, false},    {"exact block", 512, 64, true},
        {"one row", 700, 1, false},           {"many rows", 99, 200, true},
    };
    for (const GATHER_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t bits = c.n_columns * c.n_rows;
        const std::vector<unsigned char> image = random_bytes((bits + 7) / 8, uint32_t(bits));
        k::COLUMN_WALK walk(image.data(), image.size(), c.n_columns, c.n_rows, c.descending);
        for (uint64_t i = 0; i < c.n_columns; ++i) {
            const uint64_t column = c.descending ? c.n_columns - 1 - i : i;
            const uint64_t* got = walk.column(column);
            for (uint32_t row = 0; row < c.n_rows; ++row)
                ASSERT_EQ((got[row / 64] >> (row % 64)) & 1u, get_bit(image.data(), row * c.n_columns + column))
                    << "column " << column << " row " << row;
            // Rows past the image stay clear: builders read whole words.
            const uint32_t words = walk.words_per_column();
            if (c.n_rows % 64) {
                EXPECT_EQ(got[words - 1] >> (c.n_rows % 64), 0u);
            }
        }
    }
}

// Where two byte strings first differ ("" when they are the same).
std::string first_difference(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) return "byte " + std::to_string(i);
    return "";
}

// Every slot holds its column's bits of the image as the bitwise gather
// reads them (rows past `image_bytes` as 0, the bits past n_rows clear), and
// the slot's bytes past its column are untouched.
void expect_staged_columns(const unsigned char* image, uint64_t image_bytes, const GATHER_CASE& c,
                           const std::vector<unsigned char>& slots, uint64_t slot_bytes) {
    const uint64_t words = (uint64_t(c.n_rows) + 63) / 64;
    for (uint64_t column = 0; column < c.n_columns; ++column) {
        const unsigned char* slot = slots.data() + slot_bytes * (c.descending ? c.n_columns - 1 - column : column);
        for (uint64_t row = 0; row < words * 64; ++row) {
            const uint64_t bit = row * c.n_columns + column;
            const bool want = row < c.n_rows && bit / 8 < image_bytes && get_bit(image, bit);
            ASSERT_EQ(get_bit(slot, row), want) << "column " << column << " row " << row;
        }
        for (uint64_t b = words * 8; b < slot_bytes; ++b) ASSERT_EQ(slot[b], 0u) << "column " << column;
    }
}

TEST(SerialKernels, StagedColumnsAreTheBitwiseGatherInBandsOfAnySize) {
    // Bands of one 64-row tile, of two, of nine, of the whole image; widths
    // that are no multiple of 8 or 64 and widths around the vector path's
    // 512 columns and groups of eight row tiles; a last band of a few rows;
    // an image shorter than its rows; slots at odd byte offsets. Each on
    // every kernel path the processor has and on one to five threads.
    struct CASE {
        GATHER_CASE g;
        uint64_t band_rows;  // 0: the whole image
        uint64_t short_by;   // bytes missing from the image
    };
    const CASE cases[] = {
        {{"one column, tile bands", 1, 200, true}, 64, 0},
        {{"odd width down, tile bands", 1237, 200, true}, 64, 0},
        {{"odd width up, two-tile bands", 1237, 300, false}, 128, 0},
        {{"one band", 700, 71, false}, 0, 0},
        {{"one row", 700, 1, true}, 64, 0},
        {{"short image", 99, 200, true}, 64, 1000},
        {{"511 columns", 511, 130, true}, 0, 0},
        {{"512 columns, nine-tile bands", 512, 1100, false}, 576, 0},
        {{"513 columns", 513, 1100, true}, 64, 0},
        {{"1088 columns, one band", 1088, 1500, true}, 0, 0},
        {{"short image, wide", 1030, 900, true}, 128, 5000},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.g.name);
        const uint64_t bits = c.g.n_columns * c.g.n_rows;
        const std::vector<unsigned char> image = random_bytes((bits + 7) / 8, uint32_t(bits) + 1);
        const uint64_t image_bytes = image.size() - c.short_by;
        const uint64_t band_bytes = c.band_rows ? c.band_rows * ((c.g.n_columns + 7) / 8) : uint64_t{1} << 30;
        const uint64_t slot_bytes = (uint64_t(c.g.n_rows) + 63) / 64 * 8 + 3;
        std::vector<unsigned char> want;
        for (k::PATH path : {k::PATH::WORD_WIDE, k::PATH::AVX2, k::PATH::FULL}) {
            if (!k::path_available(path)) continue;
            k::test_path(path);
            for (unsigned threads : {1u, 2u, 3u, 5u}) {
                SCOPED_TRACE(testing::Message() << "path " << int(path) << ", " << threads << " threads");
                std::vector<unsigned char> slots(c.g.n_columns * slot_bytes, 0);
                k::CREW crew(k::staging_threads(int(threads)));
                k::stage_columns(image.data(), image_bytes, c.g.n_columns, c.g.n_rows, slots.data(), slot_bytes,
                                 c.g.descending, band_bytes, &crew);
                if (want.empty()) {
                    expect_staged_columns(image.data(), image_bytes, c.g, slots, slot_bytes);
                    want = slots;
                }
                EXPECT_EQ(first_difference(slots, want), "");
            }
        }
        k::test_word_wide_only(false);
    }
}

// An image mapped from its file (as the container reader maps a large one)
// is staged from the file's bytes and a page the process wrote, and none of
// the file's pages is mapped by it: the frame build holds only the frames
// and one band of the image.
TEST(SerialKernels, StagedColumnsOfAFileMappingAreReadWithoutMappingIt) {
    if (::access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no page map";
    const GATHER_CASE g{"mapped", 1237, 300, true};
    const uint64_t n_bytes = (g.n_columns * g.n_rows + 7) / 8;
    const std::vector<unsigned char> content = random_bytes(n_bytes + 7, 5);
    test_support::TempDir dir;
    const std::string file = (dir.path() / "image.bin").string();
    test_support::write_bytes(file, content);
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto* area = static_cast<unsigned char*>(mem_zeroed_map_file(fd, 7, n_bytes, n_bytes));
    ::close(fd);
    ASSERT_NE(area, nullptr);
    area[20000] ^= 0x5A;  // the process's own copy of that page
    std::vector<unsigned char> image(content.begin() + 7, content.end());
    image[20000] ^= 0x5A;
    // The write's fault mapped the pages around it: out again first.
    (void)mem_zeroed_drop_file_pages(area);
    const uint64_t slot_bytes = (uint64_t(g.n_rows) + 63) / 64 * 8;
    std::vector<unsigned char> slots(g.n_columns * slot_bytes, 0);
    k::stage_columns(area, n_bytes, g.n_columns, g.n_rows, slots.data(), slot_bytes, g.descending, 1);
    EXPECT_EQ(mem_zeroed_drop_file_pages(area), 0u);
    expect_staged_columns(image.data(), image.size(), g, slots, slot_bytes);
    mem_zeroed_free(area);
}

TEST(SerialKernels, BitStringHelpersMatchTheirBitwiseReadings) {
    const std::vector<unsigned char> src = random_bytes(64, 7);
    for (int64_t from : {-70, -9, -1, 0, 3, 64, 447, 500, 509}) {
        const uint64_t got = k::load_bits(src.data(), src.size(), from);
        for (int j = 0; j < 64; ++j) {
            const int64_t b = from + j;
            const bool want = b >= 0 && b < 512 && get_bit(src.data(), uint64_t(b));
            ASSERT_EQ((got >> j) & 1u, want ? 1u : 0u) << "from " << from << " bit " << j;
        }
    }
    for (uint64_t dst_bit : {0u, 1u, 7u, 13u}) {
        for (uint64_t n : {0u, 1u, 56u, 57u, 200u}) {
            std::vector<unsigned char> dst(40, 0);
            k::or_bits(dst.data(), dst_bit, src.data(), src.size(), 5, n);
            for (uint64_t b = 0; b < dst.size() * 8; ++b) {
                const bool want = b >= dst_bit && b < dst_bit + n && get_bit(src.data(), 5 + b - dst_bit);
                ASSERT_EQ(get_bit(dst.data(), b), want) << "dst_bit " << dst_bit << " n " << n << " bit " << b;
            }
        }
    }
    for (uint64_t n : {1u, 63u, 64u, 65u, 130u}) {
        std::vector<uint64_t> in((n + 63) / 64), out(in.size());
        // Bits past n (rows above a frame's data) are left out.
        std::memcpy(in.data(), src.data(), in.size() * 8);
        k::reverse_bits(in.data(), n, out.data());
        for (uint64_t x = 0; x < in.size() * 64; ++x) {
            const bool want = x < n && ((in[(n - 1 - x) / 64] >> ((n - 1 - x) % 64)) & 1u);
            ASSERT_EQ((out[x / 64] >> (x % 64)) & 1u, want ? 1u : 0u) << "n " << n << " bit " << x;
        }
    }
    for (uint64_t period : {1u, 5u, 60u, 100u}) {
        const uint64_t total = 777;
        std::vector<uint64_t> buf((total + 63) / 64, 0);
        std::memcpy(buf.data(), src.data(), std::min<size_t>(buf.size() * 8, (period + 7) / 8));
        const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data());
        std::vector<bool> first(period);
        for (uint64_t b = 0; b < period; ++b) first[b] = get_bit(src.data(), b);
        // Bits of the last partial byte past the period start clear.
        for (uint64_t b = period; b < (period + 7) / 8 * 8; ++b)
            reinterpret_cast<unsigned char*>(buf.data())[b / 8] &= static_cast<unsigned char>(~(1u << (b % 8)));
        k::extend_cyclic(buf.data(), period, total);
        for (uint64_t x = 0; x < total; ++x) ASSERT_EQ(get_bit(bytes, x), first[x % period]) << "period " << period;
    }
}

TEST(SerialKernels, InterleavePutsLineKAtBitKOfEachWord) {
    for (uint32_t w : {8u, 32u}) {
        SCOPED_TRACE(w);
        const uint64_t n_words = 150;
        std::vector<std::vector<unsigned char>> sources;
        std::vector<k::LINE> lines(w);
        std::mt19937 gen(w);
        for (uint32_t line = 0; line < w; ++line) sources.push_back(random_bytes(40, line + 100));
        for (uint32_t line = 0; line < w; ++line) {
            // Lines start at different words (phantom words), one is empty,
            // one runs past the frame, one reads from before its source.
            lines[line].source = sources[line].data();
            lines[line].source_bytes = sources[line].size();
            lines[line].source_bit = line == 3 ? -5 : int64_t(gen() % 100);
            lines[line].first_word = 1 + gen() % 9;
            lines[line].n_words = line == 2 ? 0 : line == 5 ? 400 : 60 + gen() % 80;
        }
        std::vector<unsigned char> out(n_words * w / 8, 0);
        k::interleave_lines(out.data(), n_words, w, lines.data());
        for (uint64_t y = 0; y < n_words; ++y) {
            for (uint32_t line = 0; line < w; ++line) {
                const k::LINE& l = lines[line];
                bool want = false;
                if (y >= l.first_word && y < l.first_word + l.n_words) {
                    const int64_t b = l.source_bit + int64_t(y - l.first_word);
                    want = b >= 0 && uint64_t(b) < l.source_bytes * 8 && get_bit(l.source, uint64_t(b));
                }
                ASSERT_EQ(get_bit(out.data(), y * w + line), want) << "word " << y << " line " << line;
            }
        }
    }
}

// ---- vector and threaded paths against the word-wide reference ----

// Runs `make` on the word-wide path (the reference) and then on `path`;
// each gives its bytes.
template <class MAKE>
void expect_paths_agree(k::PATH path, const char* what, MAKE make) {
    k::test_path(k::PATH::WORD_WIDE);
    const std::vector<unsigned char> want = make();
    k::test_path(path);
    ASSERT_EQ(k::path_in_use(), path);
    const std::vector<unsigned char> got = make();
    k::test_path(k::PATH::FULL);
    EXPECT_EQ(first_difference(got, want), "") << what;
}

template <class T>
std::vector<unsigned char> bytes_of_words(const std::vector<T>& words) {
    const auto* p = reinterpret_cast<const unsigned char*>(words.data());
    return std::vector<unsigned char>(p, p + words.size() * sizeof(T));
}

// Turns the bit-matrix kernels on the word-wide path and on `path`: tiles,
// strings of lengths around the vector blocks, lines of both widths at any
// offset.
void expect_kernels_agree(k::PATH path) {
    std::mt19937_64 gen(17);
    for (int tile = 0; tile < 40; ++tile) {
        std::vector<uint64_t> a(64);
        for (uint64_t& x : a) x = tile == 0 ? 0 : tile == 1 ? ~uint64_t(0) : gen();
        expect_paths_agree(path, "transpose64", [&] {
            std::vector<uint64_t> t = a;
            k::transpose64(t.data());
            return bytes_of_words(t);
        });
    }
    // Ten (six) words are the shortest string the vector (AVX2) path
    // takes; then one block of eight (four), blocks and a tail, the
    // full-size device's frame.
    for (uint64_t n : {1u, 64u, 320u, 383u, 384u, 385u, 575u, 576u, 577u, 640u, 1151u, 1152u, 1217u, 4000u, 32767u,
                       32768u}) {
        SCOPED_TRACE(n);
        std::vector<uint64_t> in((n + 63) / 64);
        for (uint64_t& x : in) x = gen();
        expect_paths_agree(path, "reverse_bits", [&] {
            std::vector<uint64_t> out(in.size(), 0x5A5A5A5A5A5A5A5Aull);
            k::reverse_bits(in.data(), n, out.data());
            return bytes_of_words(out);
        });
    }
    for (uint32_t w : {8u, 32u}) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(testing::Message() << "w " << w << " round " << round);
            // Short lines, which start and end anywhere; long ones, which
            // cover runs of 512 words (the vector path's whole runs) and
            // may end inside one or read past their source's end.
            const bool long_lines = round % 2 == 1;
            const uint64_t n_words = long_lines ? 600 + gen() % 1500 : 1 + gen() % 300;
            std::vector<std::vector<unsigned char>> sources;
            std::vector<k::LINE> lines(w);
            for (uint32_t line = 0; line < w; ++line)
                sources.push_back(random_bytes(long_lines ? 300 : 48, uint32_t(gen())));
            for (uint32_t line = 0; line < w; ++line) {
                lines[line].source = sources[line].data();
                lines[line].source_bytes = sources[line].size();
                lines[line].source_bit = int64_t(gen() % 400) - (long_lines ? 0 : 20);
                lines[line].first_word = gen() % (long_lines ? 9 : 70);
                lines[line].n_words =
                    long_lines ? 520 + gen() % 1500 : gen() % 5 == 0 ? 0 : gen() % 400;
            }
            // Bits already set stay: the lines are ORed in.
            std::vector<unsigned char> before = random_bytes(n_words * w / 8, uint32_t(gen()));
            for (size_t i = 0; i < before.size(); ++i)
                if (i % 5 != 0) before[i] = 0;
            expect_paths_agree(path, "interleave_lines", [&] {
                std::vector<unsigned char> out = before;
                k::interleave_lines(out.data(), n_words, w, lines.data());
                return out;
            });
        }
    }
}

// Each path the processor lacks is skipped, not passed.
TEST(SerialKernels, Avx2PathGivesTheWordWideBytes) {
    if (!k::path_available(k::PATH::AVX2)) GTEST_SKIP() << "this processor has no AVX2";
    expect_kernels_agree(k::PATH::AVX2);
}

TEST(SerialKernels, VectorPathGivesTheWordWideBytes) {
    if (!k::path_available(k::PATH::FULL)) GTEST_SKIP() << "this processor has no AVX-512 VBMI and GFNI";
    expect_kernels_agree(k::PATH::FULL);
}

TEST(SerialKernels, KernelPathFollowsTheProcessorTheSettingAndTheTests) {
    // The setting's values; the cap never lifts the path above the
    // processor's best.
    struct CASE {
        const char* setting;
        k::PATH cap;
    };
    const CASE cases[] = {{"word-wide", k::PATH::WORD_WIDE}, {"AVX2", k::PATH::AVX2}, {"avx2", k::PATH::AVX2},
                          {"", k::PATH::FULL},           {"full", k::PATH::FULL}, {"avx", k::PATH::FULL}};
    for (const CASE& c : cases) {
        EXPECT_EQ(k::path_cap_of(c.setting), c.cap) << c.setting;
        k::cap_path(k::path_cap_of(c.setting));
        EXPECT_EQ(k::path_in_use(), std::min(c.cap, k::processor_path())) << c.setting;
    }
    EXPECT_EQ(k::path_cap_of(nullptr), k::PATH::FULL);
    k::cap_path(k::PATH::FULL);
    EXPECT_TRUE(k::path_available(k::PATH::WORD_WIDE));
    k::test_path(k::PATH::AVX2);
    EXPECT_EQ(k::path_in_use(), std::min(k::PATH::AVX2, k::processor_path()));
    k::test_word_wide_only(true);
    EXPECT_EQ(k::path_in_use(), k::PATH::WORD_WIDE);
    k::test_word_wide_only(false);
    EXPECT_EQ(k::path_in_use(), k::processor_path());
}

TEST(SerialKernels, PathComparisonFindsAPlantedDifference) {
    // The comparison the path tests make (the staging above, the kernels
    // here) fails on one bit changed.
    k::test_word_wide_only(false);
    const std::vector<unsigned char> image = random_bytes(1237 * 300 / 8, 9);
    std::vector<unsigned char> slots(1237 * 40, 0);
    k::stage_columns(image.data(), image.size(), 1237, 300, slots.data(), 40, true, 1);
    std::vector<unsigned char> planted = slots;
    planted[40 * 600 + 17] ^= 0x10;
    EXPECT_EQ(first_difference(planted, slots), "byte 24017");
    EXPECT_EQ(first_difference(slots, slots), "");
}

// ---- the crew of a build ----

using test_support::process_threads;
using test_support::threads_settled_at;

TEST(SerialKernels, StagingThreadsFollowTheSettingAndTheMachine) {
    struct CASE {
        int setting;
        unsigned threads;  // 0: the processors
        bool automatic;
    };
    const CASE cases[] = {{1, 1, false}, {2, 2, false}, {64, 64, false}, {0, 0, true}, {-3, 0, true}, {65, 0, true}};
    for (const CASE& c : cases) {
        const k::THREAD_PLAN plan = k::staging_threads(c.setting);
        EXPECT_EQ(plan.threads, c.threads ? c.threads : std::min(64u, k::usable_processors())) << c.setting;
        EXPECT_EQ(plan.automatic, c.automatic) << c.setting;
    }
    // Automatic crews share the processors: each caller counts while its
    // crew lives, its helpers while a job runs; a job started while another
    // build's job holds the room gets no helper, and gets them once the
    // room is back; the count goes back to 0.
    ASSERT_EQ(k::staging_threads_busy(), 0u);
    {
        const k::THREAD_PLAN four{4, true};
        k::CREW first(four);
        k::CREW second(four);
        EXPECT_EQ(first.size(), 4u);
        EXPECT_EQ(second.size(), 4u);
        EXPECT_EQ(k::staging_threads_busy(), 2u);
        std::atomic<bool> release{false};
        first.start(4, [&](unsigned) {
            while (!release.load()) std::this_thread::yield();
        });
        EXPECT_EQ(first.running(), 2u);
        EXPECT_EQ(k::staging_threads_busy(), 4u);
        second.start(4, [](unsigned) {});
        EXPECT_EQ(second.running(), 0u);
        second.finish();
        release = true;
        first.finish();
        EXPECT_EQ(k::staging_threads_busy(), 2u);
        second.start(3, [](unsigned) {});
        EXPECT_EQ(second.running(), 2u);
        second.finish();
        EXPECT_EQ(k::staging_threads_busy(), 2u);
    }
    EXPECT_EQ(k::staging_threads_busy(), 0u);
    // A host converting on three threads of its own, each build on an
    // automatic crew of four processors (the three builds under way before
    // their jobs start): never more than four threads at the builds' items
    // at once, every item done once.
    std::atomic<int> at_work{0};
    std::atomic<int> most{0};
    std::atomic<unsigned> crews{0};
    std::vector<std::atomic<int>> done(3 * 40);
    const auto host_thread = [&](unsigned h) {
        k::CREW crew(k::THREAD_PLAN{4, true});
        crews.fetch_add(1);
        while (crews.load() < 3) std::this_thread::yield();
        k::run_items(crew, 40, [](unsigned t) { return t; }, [&](unsigned&, uint64_t item) {
            const int now = at_work.fetch_add(1) + 1;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
            while (std::chrono::steady_clock::now() < until) {
            }
            at_work.fetch_sub(1);
            done[h * 40 + item].fetch_add(1);
        });
    };
    {
        std::vector<std::thread> host;
        for (unsigned h = 0; h < 3; ++h) host.emplace_back(host_thread, h);
        for (std::thread& t : host) t.join();
    }
    EXPECT_LE(most.load(), 4);
    for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i].load(), 1) << "item " << i;
    EXPECT_EQ(k::staging_threads_busy(), 0u);
    // A setting's count is the developer's: no share of the processors.
    k::CREW asked(k::staging_threads(3));
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(k::staging_threads_busy(), 0u);
}

TEST(SerialKernels, CrewDoesEveryItemOnceAndLeavesNoThread) {
    const size_t threads_before = process_threads();
    for (unsigned n_threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(n_threads);
        constexpr uint64_t N = 200;
        // Helpers fail on some items they take (the item goes back to the
        // caller, the helper ends); the caller waits for the first failure
        // before it takes any item, so that helpers meet some.
        std::atomic<int> failures{0};
        const auto caller_waits = [&](unsigned thread) {
            for (int i = 0; thread == 0 && n_threads > 1 && failures.load() == 0 && i < 20000; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        };
        const auto make = [](unsigned thread) { return thread; };
        std::vector<std::atomic<int>> done(N);
        std::vector<std::atomic<int>> ahead_done(N);
        {
            k::CREW crew(k::staging_threads(int(n_threads)));
            k::run_items(crew, N, make, [&](unsigned& thread, uint64_t item) {
                caller_waits(thread);
                if (thread != 0 && item % 4 == 1) {
                    failures.fetch_add(1);
                    throw std::runtime_error("helper fails");
                }
                done[item].fetch_add(1);
            });
            for (uint64_t i = 0; i < N; ++i) EXPECT_EQ(done[i].load(), 1) << "item " << i;
            EXPECT_EQ(failures.load() > 0, n_threads > 1);
            // Items taken in order by a caller while helpers work ahead.
            failures = 0;
            const auto fill = [&](unsigned& thread, uint64_t item) {
                caller_waits(thread);
                if (thread != 0 && item % 7 == 3) {
                    failures.fetch_add(1);
                    throw std::runtime_error("helper fails");
                }
                ahead_done[item].fetch_add(1);
            };
            {
                k::AHEAD<unsigned, decltype(make), decltype(fill)> ahead(crew, N, make, fill);
                for (uint64_t i = 0; i < N; ++i) {
                    ahead.need(i);
                    ASSERT_EQ(ahead_done[i].load(), 1) << "item " << i;
                }
            }
            EXPECT_EQ(failures.load() > 0, n_threads > 1);
        }
        EXPECT_EQ(threads_settled_at(threads_before), threads_before);
    }
}

// A caller that needs an item a helper holds does the next items nobody has
// claimed meanwhile. Two threads: the helper holds item 0 until item 1 is
// done, which only the caller can then do (a caller that only waits gets
// item 0 after the helper's ten seconds, item 1 still undone).
TEST(SerialKernels, ACallerWaitingForAHelpersItemDoesTheNextItemsMeanwhile) {
    const size_t threads_before = process_threads();
    {
        k::CREW crew(k::staging_threads(2));
        ASSERT_EQ(crew.size(), 2u);
        constexpr uint64_t N = 3;
        std::atomic<bool> helper_holds_first{false};
        std::vector<std::atomic<unsigned>> done_by(N);  // 1 + the thread that did the item
        const auto make = [](unsigned thread) { return thread; };
        const auto work = [&](unsigned& thread, uint64_t item) {
            if (thread != 0 && item == 0) {
                helper_holds_first = true;
                for (int i = 0; done_by[1].load() == 0 && i < 10000; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done_by[item] = thread + 1;
        };
        k::AHEAD<unsigned, decltype(make), decltype(work)> ahead(crew, N, make, work);
        for (int i = 0; !helper_holds_first.load() && i < 10000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(helper_holds_first.load());
        ahead.need(0);
        EXPECT_EQ(done_by[0].load(), 2u) << "item 0 is the helper's";
        EXPECT_EQ(done_by[1].load(), 1u) << "item 1 done by the caller while it waited for item 0";
        ahead.need(2);
        EXPECT_NE(done_by[2].load(), 0u);
    }
    EXPECT_EQ(threads_settled_at(threads_before), threads_before);
}

// A converting thread: an automatic crew of four doing items of about
// 0.2 ms each, by run_items and then taken in order from AHEAD, round after
// round, until it is cancelled (it reaches cancellation points only in the
// crew's joins and waits).
struct CONVERTING {
    std::atomic<unsigned> rounds{0};
};

void spin_for_an_item() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void* convert_until_cancelled(void* arg) {
    auto* state = static_cast<CONVERTING*>(arg);
    const auto make = [](unsigned thread) { return thread; };
    const auto work = [](unsigned&, uint64_t) { spin_for_an_item(); };
    k::CREW crew(k::THREAD_PLAN{4, true});
    for (;;) {
        k::run_items(crew, 24, make, work);
        {
            k::AHEAD<unsigned, decltype(make), decltype(work)> ahead(crew, 24, make, work);
            for (uint64_t i = 0; i < 24; ++i) ahead.need(i);
        }
        state->rounds.fetch_add(1);
    }
    return nullptr;
}

TEST(SerialKernels, CallerCancelledWhileItsHelpersWorkEndsAndLeavesNoThread) {
    // Cancelled at different moments of its rounds, the caller ends as a
    // cancelled thread (no std::terminate), within seconds (no hang), its
    // helpers joined and its share of the count given back.
    const size_t threads_before = process_threads();
    ASSERT_EQ(k::staging_threads_busy(), 0u);
    for (unsigned attempt = 0; attempt < 12; ++attempt) {
        SCOPED_TRACE(attempt);
        CONVERTING state;
        pthread_t caller;
        ASSERT_EQ(::pthread_create(&caller, nullptr, convert_until_cancelled, &state), 0);
        while (state.rounds.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::this_thread::sleep_for(std::chrono::microseconds(150 * attempt));
        ASSERT_EQ(::pthread_cancel(caller), 0);
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 20;
        void* result = nullptr;
        ASSERT_EQ(::pthread_timedjoin_np(caller, &result, &deadline), 0) << "the cancelled caller did not end";
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_EQ(k::staging_threads_busy(), 0u);
        EXPECT_EQ(threads_settled_at(threads_before), threads_before);
    }
}

}  // namespace

// ---- allocations that fail while helpers start ----

// This program's operator new, made to fail at a chosen call
// (support/failing_new.h); the other engine tests arm it too.
TEST_SUPPORT_FAILING_OPERATOR_NEW

namespace {

using test_support::FAIL_NTH_ALLOCATION;

TEST(SerialKernels, AnAllocationFailingWhileHelpersStartLeavesNoHelperBehindTheJob) {
    // Each allocation of a job in turn fails, for a fixed and an automatic
    // crew of four and both kinds of job: the job does every item once, or
    // (an allocation of the caller's own) ends with std::bad_alloc; either
    // way no helper runs once it returned (a helper left running would work
    // on the job's items after they are gone) and none is left.
    const size_t threads_before = process_threads();
    const auto make = [](unsigned thread) { return thread; };
    constexpr uint64_t N = 64;
    for (const bool automatic : {false, true}) {
        for (const bool ahead : {false, true}) {
            bool reached_the_end = false;
            for (long nth = 1; nth <= 64 && !reached_the_end; ++nth) {
                SCOPED_TRACE(testing::Message() << (automatic ? "automatic" : "fixed") << (ahead ? ", ahead" : "")
                                                << ", allocation " << nth << " fails");
                std::vector<std::atomic<int>> done(N);
                std::atomic<bool> returned{false};
                std::atomic<int> after_return{0};
                const auto work = [&](unsigned&, uint64_t item) {
                    spin_for_an_item();
                    if (returned.load()) after_return.fetch_add(1);
                    done[item].fetch_add(1);
                };
                k::CREW crew(k::THREAD_PLAN{4, automatic});
                bool threw = false;
                {
                    FAIL_NTH_ALLOCATION failing(nth);
                    try {
                        if (ahead) {
                            k::AHEAD<unsigned, decltype(make), decltype(work)> job(crew, N, make, work);
                            for (uint64_t i = 0; i < N; ++i) job.need(i);
                        } else {
                            k::run_items(crew, N, make, work);
                        }
                    } catch (const std::bad_alloc&) {
                        threw = true;
                    }
                    returned = true;
                    reached_the_end = !failing.failed();
                }
                EXPECT_EQ(crew.running(), 0u) << "a helper still runs after the job returned";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_EQ(after_return.load(), 0) << "items done after the job returned";
                if (!threw) {
                    for (uint64_t i = 0; i < N; ++i) EXPECT_EQ(done[i].load(), 1) << "item " << i;
                }
                EXPECT_EQ(k::staging_threads_busy(), automatic ? 1u : 0u);
            }
            EXPECT_TRUE(reached_the_end) << "the job makes more than 64 allocations";
        }
    }
    EXPECT_EQ(k::staging_threads_busy(), 0u);
    EXPECT_EQ(threads_settled_at(threads_before), threads_before);
}

// ---- CRC-16 patch of the last OSPEL frame ----

std::vector<uint16_t> reflected_table(uint16_t poly) {
    std::vector<uint16_t> table(256);
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int s = 0; s < 8; ++s) c = static_cast<uint16_t>(c & 1u ? (c >> 1) ^ poly : c >> 1);
        table[i] = c;
    }
    return table;
}

// The table of every patch choice (serial_state_table.h).
using serial_reference::patch_by_state_table;

TEST(SerialKernels, PatchSolverPicksTheIndexOfTheStateTable) {
    // The frame polynomial, and polynomials without the constant term whose
    // zero-byte shift loses rank, so that several patches (a kernel) or, for
    // 0x8000, none zero the register.
    struct POLY {
        uint16_t poly;
        int cases;
    };
    int with_choice = 0;
    int without_solution = 0;
    for (const POLY& p : {POLY{0xA001, 24}, POLY{0x5000, 12}, POLY{0x2400, 12}, POLY{0x8000, 4}}) {
        const std::vector<uint16_t> table = reflected_table(p.poly);
        for (int c = 0; c < p.cases; ++c) {
            SCOPED_TRACE(testing::Message() << "poly " << std::hex << p.poly << std::dec << " case " << c);
            std::vector<unsigned char> data = random_bytes(120, uint32_t(c * 31 + p.poly));
            const uint64_t first = 1 + c % 3;
            const uint64_t end = 90 + c % 20;
            const uint64_t patch = 20 + c % 30;
            for (uint64_t i = patch; i < patch + 16; ++i) data[i] &= 0x7Fu;
            int zeros = 0;
            const int32_t want = patch_by_state_table(table, 0xFFFF, data.data(), first, end, patch, &zeros);
            const int32_t got = k::solve_crc16_patch(table.data(), 0xFFFF, data.data(), first, end, patch);
            ASSERT_EQ(got, want);
            if (want < 0) {
                ++without_solution;
                continue;
            }
            // The patched range ends with the register at 0.
            for (int i = 0; i < 16; ++i)
                if (want >> i & 1) data[patch + i] |= 0x80u;
            uint16_t reg = 0xFFFF;
            for (uint64_t q = first; q < end; ++q) reg = static_cast<uint16_t>((reg >> 8) ^ table[(reg ^ data[q]) & 0xFFu]);
            EXPECT_EQ(reg, 0u);
            if (zeros > 1) ++with_choice;
        }
    }
    EXPECT_GT(with_choice, 0);
    EXPECT_GT(without_solution, 0);
}

// ---- the builders on devices ----

}  // namespace

struct SERIAL_TEST_TAG;

// The builder's counts and the few fields a test sets.
template <>
struct PGMIO_F2P_PEER<SERIAL_TEST_TAG> {
    static uint32_t frame_bits(const PGMIO_F2P& b) { return b.m_frame_bits; }
    static uint32_t n_frames(const PGMIO_F2P& b) { return b.m_n_frames; }
    static uint32_t width(const PGMIO_F2P& b) { return b.m_cb_data_width; }
    static uint32_t p(const PGMIO_F2P& b) { return b.m_parallel_frame_size; }
    static uint32_t t(const PGMIO_F2P& b, uint32_t line) { return b.m_parallel_padding_bits[line]; }
    static uint32_t e(const PGMIO_F2P& b) { return b.m_n_edcrc_bits; }
    static uint32_t s(const PGMIO_F2P& b) { return b.m_n_serial_start_bits; }
    static uint32_t c(const PGMIO_F2P& b) { return b.m_n_serial_crc_bits; }
    static uint32_t r(const PGMIO_F2P& b) { return b.m_n_random_frame_filler_bits; }
    static uint32_t phantom(const PGMIO_F2P& b) { return b.m_n_phantom_bits; }
    static uint32_t padding(const PGMIO_F2P& b) { return b.m_frame_padding_bits; }
    static uint32_t postamble(const PGMIO_F2P& b) { return b.m_num_device_postamble_bits; }
    static uint32_t parallel_crc_bits(const PGMIO_F2P& b) { return b.m_n_parallel_crc_bits; }
    static uint32_t parallel_start_bits(const PGMIO_F2P& b) { return b.m_n_parallel_start_bits; }
    static bool fbgen(const PGMIO_F2P& b) { return b.m_fbgen_flow; }
    static bool es_bitstream(const PGMIO_F2P& b) { return b.m_es_bitstream; }
    static PGMIO_F2P_BUILD_STATUS status(const PGMIO_F2P& b) { return b.m_build_status; }
    static void set_flips(PGMIO_F2P& b, std::vector<PGMIO_F2P_FLIP_BIT> flips) { b.m_flip_bits = std::move(flips); }
    static void set_padding(PGMIO_F2P& b, uint32_t line, uint32_t value) { b.m_parallel_padding_bits[line] = value; }
    static void set_es_bitstream(PGMIO_F2P& b, bool on) { b.m_es_bitstream = on; }
    static void set_cff_bits(PGMIO_F2P& b, uint32_t line, uint32_t value) {
        for (uint32_t k = 0; k < b.m_cb_data_width; ++k) b.m_ustrel_cff_bits[k] = k == line ? value : 0;
    }
    static const uint16_t* crc_table(const PGMIO_F2P& b) { return b.m_crc16_table; }
    static void cram_crc(const PGMIO_F2P& b, const unsigned char* data, uint64_t offset, uint16_t column,
                         uint64_t n_bits, uint32_t* accumulator) {
        b.calculate_utr_cram_crc(data, offset, column, n_bits, accumulator);
    }
};

namespace serial_test {

namespace {

using PEER = PGMIO_F2P_PEER<SERIAL_TEST_TAG>;
using LIST = std::deque<PGMIO_BIT_VECTOR*>;
using k::LAYOUT;

void put_bit(unsigned char* data, uint64_t bit, bool on) {
    const unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
    data[bit / 8] = static_cast<unsigned char>(on ? data[bit / 8] | mask : data[bit / 8] & ~mask);
}

// A value field as the layouts define it: bit j of the field is bit j of
// the value.
void put_value(unsigned char* data, uint64_t first, uint32_t n, uint64_t value) {
    for (uint32_t j = 0; j < n; ++j) put_bit(data, first + j, (value >> j) & 1u);
}

uint16_t crc16_bitwise(const unsigned char* data, uint64_t first, uint64_t n) {
    uint16_t crc = 0xFFFF;
    for (uint64_t b = first; b < first + n; ++b)
        crc = static_cast<uint16_t>(((get_bit(data, b) ^ crc) & 1u) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    return crc;
}

uint8_t crc8_bitwise(const unsigned char* data, uint64_t first, uint64_t n) {
    uint8_t crc = 0xFF;
    for (uint64_t b = first; b < first + n; ++b)
        crc = static_cast<uint8_t>(((get_bit(data, b) ^ crc) & 1u) ? (crc >> 1) ^ 0x88 : crc >> 1);
    return crc;
}

struct OWNED_LIST {
    LIST list;
    ~OWNED_LIST() {
        for (PGMIO_BIT_VECTOR* v : list) delete v;
    }
};

enum class FILL { RANDOM, ZERO, ONE };

// An element of the device holding an image of the device's frames.
// Option 62 (user-mode CRC error detection) of the device, when one bit.
bool has_option_62(const ZOD_AVOICE* device) {
    const PGMIO_PCF_OPTIONS_LIST* options =
        device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front()->get_options_list();
    if (!options) return false;
    for (const PGMIO_PCF_OPTIONS* option : *options)
        if (option->m_option == PGMIO_PCF_OPTIONS_ENUM(62) && option->m_size == 1) return true;
    return false;
}

// An option register whose auto-detection bits (8 and 9, clear = on) agree
// with option 62 read as 0 (on) or absent (off), or disagree when asked.
uint32_t detection_reg(const ZOD_AVOICE* device, bool agree = true) {
    const bool on = has_option_62(device) == agree;
    return on ? 0u : 0x300u;
}

constexpr uint32_t AGREEING = 0xFFFFFFFFu;

std::unique_ptr<PGM_CHAIN_ELEMENT> element_of(const ZOD_AVOICE* device, uint64_t n_bits, FILL fill, uint32_t seed,
                                              uint32_t option_reg = AGREEING) {
    if (option_reg == AGREEING) option_reg = detection_reg(device);
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    auto* image = new PGMIO_BITFIELD("serial_test", n_bits, fill == FILL::ONE, 4096, false, 0, false, 256, false);
    image->set_option_reg(option_reg);
    if (fill == FILL::RANDOM) {
        std::mt19937 gen(seed);
        unsigned char* data = image->get_base_address();
        for (uint64_t i = 0; i < image->get_byte_size(); ++i) data[i] = static_cast<unsigned char>(gen());
    }
    element->set_bitfield(image);
    element->init_bv_list(0);
    return element;
}

// The counts a data frame is made of, as the test reads them.
struct REF_GEOMETRY {
    LAYOUT layout = LAYOUT::NONE;
    uint64_t f = 0, n = 0, w = 8, p = 0, e = 0;
    std::vector<uint32_t> t;
};

REF_GEOMETRY geometry_of(const PGMIO_F2P& b, LAYOUT layout) {
    REF_GEOMETRY g;
    g.layout = layout;
    g.f = PEER::frame_bits(b);
    g.n = PEER::n_frames(b);
    g.w = PEER::width(b);
    g.p = PEER::p(b);
    g.e = PEER::e(b);
    for (uint32_t line = 0; line < g.w; ++line) g.t.push_back(PEER::t(b, line));
    return g;
}

// The data bits of frame i, bit by bit from the layouts' formulas.
void reference_data(const REF_GEOMETRY& g, const unsigned char* img, uint32_t i, uint32_t pad_words,
                    unsigned char* out) {
    const uint64_t f = g.f, n = g.n, w = g.w, p = g.p, e = g.e;
    const uint64_t f_data = f - e;
    switch (g.layout) {
    case LAYOUT::START_COLUMN:
        for (uint64_t kk = 1; kk <= f; ++kk) put_bit(out, kk, get_bit(img, (n - 1 - i) * f + kk - 1));
        return;
    case LAYOUT::START_ROW:
        for (uint64_t kk = 0; kk < f; ++kk) put_bit(out, kk + 1, get_bit(img, (f - kk) * n - i - 1));
        return;
    case LAYOUT::REVERSED:
    case LAYOUT::FORWARD:
        for (uint32_t line = 0; line < w; ++line) {
            uint64_t base = g.layout == LAYOUT::FORWARD ? e : 0;
            for (uint64_t m = line + 1; m < w; ++m) base += p - g.t[m];
            for (uint64_t j = 0; j < p - g.t[line]; ++j) {
                const uint64_t q = base + j;
                if (g.layout == LAYOUT::REVERSED)
                    put_bit(out, (g.t[line] + 1 + j) * w + line, get_bit(img, (f_data - (q % f_data)) * n - i - 1));
                else
                    put_bit(out, (g.t[line] + 1 + pad_words + j) * w + line, get_bit(img, q * n + i));
            }
        }
        return;
    case LAYOUT::NONE:
        return;
    }
}

// Every device of a frame layout that the database gives frame constants,
// but the full-size device of the generate-road benchmark: its 256 MiB
// image is the benchmark's to build (SYNROAD has its layout and counts).
std::vector<const ZOD_AVOICE*> frame_devices() {
    std::vector<const ZOD_AVOICE*> out;
    for (const ZOD_AVOICE* d : ZOD_AVOICE_INDEX::get_device_list()) {
        if (d->get_fbgen_flow() || k::layout_of(d->get_user_family_type()) == LAYOUT::NONE) continue;
        if (d->get_name() == "SYNROADXL") continue;
        if (!d->get_pcf_info() || !d->get_pcf_info()->is_pcf_file_info_exists(d->get_pcf())) continue;
        const auto* records = d->get_pcf_info()->get_pcf_file_info(d->get_pcf());
        // The option frame needs the device's option list.
        if (records->empty() || !records->front()->get_f2p_constants() || !records->front()->get_options_list())
            continue;
        out.push_back(d);
    }
    return out;
}

}  // namespace

namespace {

bool is_byte_line_fpp(DEV_FAMILY_ENUM family, uint32_t w) {
    return k::layout_of(family) == LAYOUT::REVERSED && w == 8 && family != DEV_FAMILY_WENDRALII &&
           family != DEV_FAMILY_VINTRY;
}

bool has_detection_flags(DEV_FAMILY_ENUM family) {
    const LAYOUT layout = k::layout_of(family);
    if (layout == LAYOUT::FORWARD) return true;
    return layout == LAYOUT::REVERSED && family != DEV_FAMILY_DUNMIREL && family != DEV_FAMILY_DRAVONIIGX &&
           family != DEV_FAMILY_DRAVONIIGXLITE;
}

const PGMIO_D4_CRAM_MAP* map_of(const ZOD_AVOICE* device) {
    const PGMIO_PCF_FILE_INFO* info = device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
    return info->get_redundancy_info() ? info->get_redundancy_info()->get_cram_addr_map() : nullptr;
}

size_t leading_frames(const LIST& list) {
    size_t n = 0;
    while (n < list.size() && (list[n]->get_type() == PGMIO_OPTION_FRAME || list[n]->get_type() == PGMIO_CBI_OPTION_FRAME ||
                               list[n]->get_type() == PGMIO_CFF_FRAME))
        ++n;
    return n;
}

// The OSPEL last frame as the state table patches it.
void reference_ospel_patch(const PGMIO_F2P& b, unsigned char* frame, uint64_t first, uint64_t n_bits) {
    const std::vector<uint16_t> table = reflected_table(0xA001);
    const uint64_t patch = PEER::t(b, 7) + 37;
    const int32_t index = patch_by_state_table(table, 0xFFFF, frame, first / 8, (first + n_bits) / 8, patch);
    ASSERT_GE(index, 0);
    for (int i = 0; i < 16; ++i)
        if (index >> i & 1) frame[patch + i] |= 0x80u;
}

// The element's data frames in build order, from the layouts' formulas.
void reference_frames(PGMIO_F2P& b, const ZOD_AVOICE* device, const PGMIO_BITFIELD* image, bool fpp, LIST& out,
                      uint32_t& cram_crc) {
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    const LAYOUT layout = k::layout_of(family);
    const unsigned char* img = image->get_base_address();
    const uint64_t f = PEER::frame_bits(b), n = PEER::n_frames(b), w = PEER::width(b), e = PEER::e(b);
    const uint64_t s = PEER::s(b), c = PEER::c(b), r = PEER::r(b), ph = PEER::phantom(b), pad = PEER::padding(b);
    const uint64_t f_data = f - e;
    const bool word_lines = layout == LAYOUT::REVERSED || layout == LAYOUT::FORWARD;
    const bool start_bit = !word_lines;
    const uint32_t x = fpp ? 0 : b.get_frame_start_pad_words(false);
    const uint64_t m = uint64_t(x) * w;
    // The builders' CRC-detection flags: auto-detection from the option
    // register (equal to option 62's reading, as the test sets it; DRUVAN's
    // always on).
    const unsigned bit = family == DEV_FAMILY_SELTROVE || family == DEV_FAMILY_USTREL ? 9 : 8;
    const bool flags = has_detection_flags(family) &&
                       (family == DEV_FAMILY_DRUVAN || !((image->get_option_reg() >> bit) & 1u));
    cram_crc = 0xFFFFFFFFu;
    const PGMIO_D4_CRAM_MAP* map = word_lines ? map_of(device) : nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        auto* v = new PGMIO_BIT_VECTOR(m + pad + f, false, PGMIO_CORE_FRAME);
        unsigned char* d = v->get_base_address();
        reference_data(geometry_of(b, layout), img, i, x, d);
        const PGMIO_D4_II_STAGE_LIST* stages = word_lines ? b.engage_d4_red(map, i) : nullptr;
        const uint32_t start_word = b.get_frame_start_word(i, stages != nullptr);
        if (stages) {
            const uint64_t m_red = layout == LAYOUT::FORWARD ? uint64_t(b.get_frame_start_pad_words(true)) * w : 0;
            const uint64_t size = fpp ? 2 * (pad + f) - c - e - s : 2 * (pad + f) - c - r - s - e + m_red;
            auto* red = new PGMIO_BIT_VECTOR(size, false, fpp ? PGMIO_CORE_FRAME : PGMIO_CORE_D4_FRAME);
            unsigned char* rd = red->get_base_address();
            if (fpp)
                rd[0] = 0xFF;
            else if (s > 1)
                put_value(rd, 0, uint32_t(s), start_word);
            b.create_d4_red_frame(image, stages, v, rd + (fpp ? 1 : (s + m_red) / 8));
            delete v;
            v = red;
            d = rd;
            const uint64_t data_bits = 2 * (f_data + ph);
            if (e > 0)
                put_value(d, s + data_bits + m_red, uint32_t(fpp ? c : e),
                          b.calculate_edcrc(image, v, i, s + m_red, data_bits));
            const uint64_t filler = s + m_red + 2 * (f + ph) - e;
            const uint16_t crc = w == 32 ? crc16_bitwise(d, 0, filler + r) : crc16_bitwise(d, s, 2 * (f + ph) - e);
            put_value(d, filler + r, uint32_t(c), crc);
        } else {
            if (!fpp && s > 1) put_value(d, 0, uint32_t(s), start_word);
            if (!fpp && flags && e == 0) PEER::cram_crc(b, d, s, uint16_t(n - i - 1), ph + f, &cram_crc);
            if (e > 0) {
                if (family == DEV_FAMILY_OSPEL && i == n - 1) reference_ospel_patch(b, d, s, ph + f_data);
                put_value(d, s + m + ph + f_data, uint32_t(fpp ? c : e),
                          b.calculate_edcrc(image, v, i, s + m, ph + f_data));
            }
            const uint64_t filler = s + m + ph + f;
            // From bit 0 on 32-bit control blocks (a start-bit device may have
            // one too), else from the start bits on.
            const uint64_t crc_first = w == 32 ? 0 : s;
            const uint64_t crc_bits = w == 32 ? filler + r : ph + f;
            const uint32_t crc = start_bit ? crc8_bitwise(d, crc_first, crc_bits) : crc16_bitwise(d, crc_first, crc_bits);
            put_value(d, filler + r, uint32_t(c), crc);
            for (uint64_t bit = filler + r + c; bit < v->get_bit_size(); ++bit) put_bit(d, bit, true);
        }
        if (fpp && flags && e == 0)
            PEER::cram_crc(b, d, PEER::parallel_start_bits(b), uint16_t(n - i - 1), ph + f, &cram_crc);
        v->set_padding(uint32_t(pad - s - c - (fpp ? 0 : r) - ph));
        out.push_back(v);
    }
}

// The YLVERII FPP frames: eight lines, interleaved bit j of line k to bit k
// of byte j.
void reference_ylverii_fpp(const PGMIO_F2P& b, const PGMIO_BITFIELD* image, LIST& out) {
    const unsigned char* img = image->get_base_address();
    const uint64_t f = PEER::frame_bits(b), n = PEER::n_frames(b), p = PEER::p(b);
    const uint64_t ps = PEER::parallel_start_bits(b), pc = PEER::parallel_crc_bits(b);
    const uint64_t h = (p + 1) % 8 ? 17 - (p + 1) % 8 : 9;
    for (uint32_t i = 0; i < n; ++i) {
        std::vector<std::vector<unsigned char>> lines(8, std::vector<unsigned char>((p + h + 7) / 8, 0));
        uint64_t base = 0;
        for (uint32_t line = 8; line-- > 0;) {
            const uint64_t t = PEER::t(b, line);
            unsigned char* l = lines[line].data();
            for (uint64_t j = 0; j < p - t; ++j)
                put_bit(l, t + 1 + j, get_bit(img, (f - ((base + j) % f)) * n - i - 1));
            put_value(l, ps + p, uint32_t(pc), crc8_bitwise(l, t + ps, p - t));
            for (uint64_t bit = 0; bit < t; ++bit) put_bit(l, bit, true);
            for (uint64_t bit = ps + p + pc; bit < p + h; ++bit) put_bit(l, bit, true);
            base += p - t;
        }
        auto* v = new PGMIO_BIT_VECTOR(8 * (p + h), false, PGMIO_CORE_FRAME);
        for (uint64_t j = 0; j < p + h; ++j)
            for (uint32_t line = 0; line < 8; ++line) put_bit(v->get_base_address(), 8 * j + line, get_bit(lines[line].data(), j));
        v->set_padding(uint32_t(8 * (h - pc - ps - PEER::phantom(b))));
        out.push_back(v);
    }
}

void expect_same_frame(const PGMIO_BIT_VECTOR* got, const PGMIO_BIT_VECTOR* want, size_t index) {
    ASSERT_EQ(got->get_bit_size(), want->get_bit_size()) << "frame " << index;
    EXPECT_EQ(got->get_type(), want->get_type()) << "frame " << index;
    EXPECT_EQ(got->get_padding(), want->get_padding()) << "frame " << index;
    const uint64_t bytes = (got->get_bit_size() + 7) / 8;
    for (uint64_t byte = 0; byte < bytes; ++byte)
        ASSERT_EQ(got->get_base_address()[byte], want->get_base_address()[byte]) << "frame " << index << " byte " << byte;
}

// The address-counter order the builders give, applied to the reference.
void reorder_reference(PGMIO_F2P& b, DEV_FAMILY_ENUM family, bool fpp, LIST& list) {
    switch (family) {
    case DEV_FAMILY_ORMANDIIGZ:
    case DEV_FAMILY_MAZRIN:
    case DEV_FAMILY_LNQ:
    case DEV_FAMILY_OSPEL:
        b.reverse_address_counter_frames(&list);
        break;
    case DEV_FAMILY_ORMANDVGZ:
    case DEV_FAMILY_DRAVONV:
        if (!fpp) b.reverse_address_counter_frames(&list);
        break;
    case DEV_FAMILY_ORMANDV:
    case DEV_FAMILY_WENDRALV:
        if (!fpp) b.ormandv_reverse_address_counter_frames(&list);
        break;
    default:
        break;
    }
}

// The last OSPEL frame's patch bytes take bit 7 from line 7, data words
// 36 to 51 of it: image rows F' - 37 down to F' - 52 of column 0. Clear, so
// the patch can be laid (an image that uses them is refused).
void clear_ospel_patch_bits(const PGMIO_F2P& b, PGM_CHAIN_ELEMENT* element) {
    auto* image = const_cast<PGMIO_BITFIELD*>(element->get_bitfield());
    const uint64_t f_data = PEER::frame_bits(b) - PEER::e(b);
    for (uint64_t j = 36; j < 52; ++j) put_bit(image->get_base_address(), (f_data - 1 - j) * PEER::n_frames(b), false);
}

// An internal error fails the test that meets it, with its text.
class SerialBuilders : public test_support::SettingsFixture {};

TEST_F(SerialBuilders, EveryFrameDeviceBuildsTheFramesOfTheLayouts) {
    const std::vector<const ZOD_AVOICE*> devices = frame_devices();
    ASSERT_FALSE(devices.empty());
    std::set<LAYOUT> layouts;
    for (const ZOD_AVOICE* device : devices) {
        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        for (bool fpp : {false, true}) {
            PGMIO_F2P probe(device, device->get_name());
            // Engineering-sample bitstreams take the UTR1ES road (tested apart).
            if (PEER::es_bitstream(probe)) continue;
            const bool forward = k::layout_of(family) == LAYOUT::FORWARD;
            if (fpp && !forward && family != DEV_FAMILY_YLVERII && !is_byte_line_fpp(family, PEER::width(probe)))
                continue;
            for (FILL fill : {FILL::RANDOM, FILL::ZERO, FILL::ONE}) {
                SCOPED_TRACE(testing::Message() << device->get_name() << (fpp ? " FPP" : " serial") << " fill "
                                                << int(fill));
                PGMIO_F2P b(device, device->get_name());
                // Random data meet every two-bit value in redundancy frames.
                b.set_allow_all_redund();
                const uint64_t n_bits = uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b);
                auto element = element_of(device, n_bits, fill, uint32_t(n_bits) ^ uint32_t(family));
                if (family == DEV_FAMILY_OSPEL) clear_ospel_patch_bits(b, element.get());
                MSG_RECORDER recorder;
                if (fpp)
                    b.create_fpp_bitstream(element.get(), nullptr);
                else
                    b.create_serial_bitstream(element.get(), nullptr);
                ASSERT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::OK);
                const LIST& got = *element->get_bv_list(0);
                const size_t lead = leading_frames(got);
                const bool ylverii_fpp = fpp && family == DEV_FAMILY_YLVERII;
                // The reference list: stand-ins for the leading frames, then
                // the data frames, in the order the builders reorder them.
                OWNED_LIST want;
                for (size_t i = 0; i < lead; ++i) want.list.push_back(new PGMIO_BIT_VECTOR(8, false, PGMIO_OPTION_FRAME));
                LIST frames;
                uint32_t cram_crc = 0xFFFFFFFFu;
                if (ylverii_fpp)
                    reference_ylverii_fpp(b, element->get_bitfield(), frames);
                else
                    reference_frames(b, device, element->get_bitfield(), fpp && !forward, frames, cram_crc);
                want.list.insert(want.list.end(), frames.begin(), frames.end());
                reorder_reference(b, family, fpp && !forward, want.list);
                ASSERT_GE(got.size(), want.list.size());
                for (size_t i = lead; i < want.list.size(); ++i) expect_same_frame(got[i], want.list[i], i);
                if (!ylverii_fpp) {
                    EXPECT_EQ(element->get_bv_list_crc_value(), cram_crc);
                }
                if (HasFatalFailure()) return;
                layouts.insert(k::layout_of(family));
            }
        }
    }
    EXPECT_EQ(layouts.size(), 4u);
}

}  // namespace

namespace {

const ZOD_AVOICE* first_device(DEV_FAMILY_ENUM family) {
    for (const ZOD_AVOICE* d : frame_devices())
        if (d->get_user_family_type() == family) return d;
    return nullptr;
}

std::vector<uint8_t> bytes_of(const PGMIO_BIT_VECTOR* v) {
    return std::vector<uint8_t>(v->get_base_address(), v->get_base_address() + (v->get_bit_size() + 7) / 8);
}

TEST_F(SerialBuilders, FlipListNamesTheFrameAndItsBitsInListOrder) {
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_RILK);
    ASSERT_NE(device, nullptr);
    PGMIO_F2P b(device, device->get_name());
    PEER::set_flips(b, {{3, 10}, {3, 11}, {7, 0}});
    std::vector<uint32_t> bits{99};
    EXPECT_EQ(b.get_flipped_bits_list(3, DEV_FAMILY_RILK, &bits), 3u);
    EXPECT_EQ(bits, (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(b.get_flipped_bits_list(4, DEV_FAMILY_RILK, &bits), 4u);
    EXPECT_TRUE(bits.empty());
}

TEST_F(SerialBuilders, FlippedBitsAreInvertedAndWarnedOncePerBit) {
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_RILK);
    ASSERT_NE(device, nullptr);
    PGMIO_F2P plain(device, device->get_name());
    auto base = element_of(device, uint64_t(PEER::frame_bits(plain)) * PEER::n_frames(plain), FILL::RANDOM, 5);
    plain.create_serial_bitstream(base.get(), nullptr);
    PGMIO_F2P flipped(device, device->get_name());
    PEER::set_flips(flipped, {{1, 2}, {1, 5}});
    auto element = element_of(device, uint64_t(PEER::frame_bits(plain)) * PEER::n_frames(plain), FILL::RANDOM, 5);
    MSG_RECORDER recorder;
    flipped.create_serial_bitstream(element.get(), nullptr);
    ASSERT_EQ(recorder.records().size(), 2u);
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::WARNING);
    EXPECT_EQ(recorder.records()[0].id, 210113u);
    EXPECT_EQ(recorder.records()[0].text, "Inserting error at bit 2 in frame 1.");
    EXPECT_EQ(recorder.records()[1].text, "Inserting error at bit 5 in frame 1.");
    const LIST& a = *base->get_bv_list(0);
    const LIST& b = *element->get_bv_list(0);
    const size_t lead = leading_frames(a);
    const uint64_t s = PEER::s(plain);
    const PGMIO_BIT_VECTOR* want = a[lead + 1];
    const PGMIO_BIT_VECTOR* got = b[lead + 1];
    for (uint64_t bit = s; bit < s + PEER::phantom(plain) + PEER::frame_bits(plain); ++bit) {
        const bool inverted = bit == s + 2 || bit == s + 5;
        ASSERT_EQ(get_bit(got->get_base_address(), bit), get_bit(want->get_base_address(), bit) != inverted) << bit;
    }
    // The frame CRC covers the inverted bits.
    EXPECT_NE(bytes_of(got), bytes_of(want));
    EXPECT_EQ(bytes_of(b[lead]), bytes_of(a[lead]));
}

TEST_F(SerialBuilders, AKernelPathSettingOfNoneOfItsValuesIsSaidAtEachBuild) {
    // A mistyped cap caps nothing: each serial and FPP build that reads it
    // says so (290004) with the setting's values; its values and no value
    // say nothing.
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_RILK);
    ASSERT_NE(device, nullptr);
    struct CASE {
        const char* setting;
        bool said;
    };
    for (const CASE& c : {CASE{"", false}, CASE{"word-wide", false}, CASE{"AVX2", false}, CASE{"Full", false},
                          CASE{"avx-2", true}, CASE{"avx512", true}}) {
        for (bool fpp : {false, true}) {
            SCOPED_TRACE(testing::Message() << '"' << c.setting << '"' << (fpp ? " FPP" : " serial"));
            cfg_test_set_value("PGMIO_F2P_KERNEL_PATH", c.setting);
            PGMIO_F2P b(device, device->get_name());
            auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::RANDOM, 3);
            MSG_RECORDER recorder;
            if (fpp)
                b.create_fpp_bitstream(element.get(), nullptr);
            else
                b.create_serial_bitstream(element.get(), nullptr);
            cfg_test_set_value("PGMIO_F2P_KERNEL_PATH", "");
            EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::OK);
            EXPECT_EQ(k::path_in_use(), std::min(k::path_cap_of(c.setting), k::processor_path()));
            std::vector<std::string> said;
            for (const MSG_RECORD& m : recorder.records())
                said.push_back(std::to_string(int(m.severity)) + " " + std::to_string(m.id) + " " + m.text);
            std::vector<std::string> expected;
            if (c.said)
                expected.push_back(std::to_string(int(MSG_SEVERITY::WARNING)) +
                                   " 290004 The tessaly.ini file specifies PGMIO_F2P_KERNEL_PATH = " + c.setting +
                                   ", which is none of its values (word-wide, avx2, full): the frame builders take "
                                   "the best path the processor has");
            EXPECT_EQ(said, expected);
        }
    }
    k::cap_path(k::PATH::FULL);
}

TEST_F(SerialBuilders, ImageOfAnotherSizeIsRefusedBeforeAnyFrame) {
    // A file with a valid CRC can still hold another device's image size:
    // the build is refused for create_bitstream to name the file, and the
    // list stays as it was. An image of 0 bits is such an image too.
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_RILK);
    ASSERT_NE(device, nullptr);
    PGMIO_F2P probe(device, device->get_name());
    const uint64_t f = PEER::frame_bits(probe), n = PEER::n_frames(probe);
    struct CASE {
        const char* name;
        uint64_t bits;
    };
    for (const CASE& c : {CASE{"one frame short", f * (n - 1)}, CASE{"one bit more", f * n + 1},
                          CASE{"one frame more", f * (n + 1)}, CASE{"no bits", 0}}) {
        for (bool fpp : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (fpp ? " FPP" : " serial"));
            PGMIO_F2P b(device, device->get_name());
            auto element = element_of(device, c.bits, FILL::RANDOM, 3);
            MSG_RECORDER recorder;
            if (fpp)
                b.create_fpp_bitstream(element.get(), nullptr);
            else
                b.create_serial_bitstream(element.get(), nullptr);
            EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::IMAGE_REFUSED);
            EXPECT_TRUE(element->get_bv_list(0)->empty());
            EXPECT_TRUE(recorder.records().empty());
        }
    }
}

TEST_F(SerialBuilders, OspelLastFramePatchZeroesTheRangeCrcWithTheTablesIndex) {
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_OSPEL);
    ASSERT_NE(device, nullptr);
    const std::vector<uint16_t> table = reflected_table(0xA001);
    for (uint32_t seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(seed);
        PGMIO_F2P b(device, device->get_name());
        PEER::set_padding(b, 7, seed % 3);
        const uint64_t first = 8, n_bits = 8 * 90;
        std::vector<unsigned char> frame = random_bytes(100, seed);
        const uint64_t patch = seed % 3 + 37;
        for (uint64_t i = patch; i < patch + 16; ++i) frame[i] &= 0x7Fu;
        std::vector<unsigned char> want = frame;
        const int32_t index = patch_by_state_table(table, 0xFFFF, want.data(), first / 8, (first + n_bits) / 8, patch);
        ASSERT_GE(index, 0);
        for (int i = 0; i < 16; ++i)
            if (index >> i & 1) want[patch + i] |= 0x80u;
        b.hack_last_ospel_frame_edcrc(frame.data(), first, n_bits);
        EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::OK);
        EXPECT_EQ(frame, want);
        EXPECT_EQ(crc16_bitwise(frame.data(), first, n_bits), 0u);
    }
}

TEST_F(SerialBuilders, OspelPatchBytesInUseRefuseTheImage) {
    // Bit 7 of a patch byte is image data here: the patch cannot be laid
    // over it, so the image is refused instead of stopping the process.
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_OSPEL);
    ASSERT_NE(device, nullptr);
    PGMIO_F2P b(device, device->get_name());
    std::vector<unsigned char> frame = random_bytes(100, 1);
    for (uint64_t i = 37; i < 53; ++i) frame[i] &= 0x7Fu;
    frame[37 + PEER::t(b, 7) + 15] |= 0x80u;
    const std::vector<unsigned char> before = frame;
    b.hack_last_ospel_frame_edcrc(frame.data(), 8, 8 * 90);
    EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::ENCODING_REFUSED);
    EXPECT_EQ(b.get_build_refusal(),
              "its image sets a bit of the last frame where the error-detection CRC patch of device " +
                  device->get_name() + " goes (bit 7 of frame bytes " + std::to_string(37 + PEER::t(b, 7)) +
                  " to " + std::to_string(52 + PEER::t(b, 7)) + "), which must be free");
    EXPECT_EQ(frame, before);

    // Through the builder: an image of ones has line 7 set in every patch
    // byte of the last frame.
    for (bool fpp : {false, true}) {
        PGMIO_F2P builder(device, device->get_name());
        auto element = element_of(device, uint64_t(PEER::frame_bits(builder)) * PEER::n_frames(builder), FILL::ONE, 0);
        MSG_RECORDER recorder;
        if (fpp)
            builder.create_fpp_bitstream(element.get(), nullptr);
        else
            builder.create_serial_bitstream(element.get(), nullptr);
        EXPECT_EQ(PEER::status(builder), PGMIO_F2P_BUILD_STATUS::ENCODING_REFUSED) << fpp;
        EXPECT_TRUE(element->get_bv_list(0)->empty()) << fpp;
    }
}

TEST_F(SerialBuilders, ForcedCramCrcIsReadAsCheckedHexadecimal) {
    // DRUVAN always detects CRC errors, so its CRAM CRC is reported.
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_DRUVAN);
    ASSERT_NE(device, nullptr);
    struct CASE {
        const char* text;
        uint32_t crc;
    };
    for (const CASE& c : {CASE{"1234abcd", 0x1234ABCDu}, CASE{"0xFFFFFFFF", 0xFFFFFFFFu}, CASE{"junk", 0},
                          CASE{"100000000", 0}, CASE{"-1", 0}}) {
        SCOPED_TRACE(c.text);
        cfg_test_set_value("pgm_force_cram_crc", c.text);
        for (bool fpp : {false, true}) {
            PGMIO_F2P b(device, device->get_name());
            auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::RANDOM, 9);
            std::vector<std::string> report;
            if (fpp)
                b.create_fpp_bitstream(element.get(), &report);
            else
                b.create_serial_bitstream(element.get(), &report);
            EXPECT_EQ(element->get_bv_list_crc_value(), c.crc);
            char line[32];
            std::snprintf(line, sizeof line, "CRAM CRC = 0x%08X", c.crc);
            EXPECT_EQ(report, std::vector<std::string>{line});
        }
    }
}

TEST_F(SerialBuilders, FppFrameTakesBitJOfLineKAsBitKOfByteJ) {
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_RILK);
    ASSERT_NE(device, nullptr);
    PGMIO_F2P b(device, device->get_name());
    LIST lines[8];
    for (unsigned line = 0; line < 8; ++line) {
        lines[line].push_back(new PGMIO_BIT_VECTOR(8, 0u, line == 0 ? 1u : 0u, PGMIO_GENERAL_BV_FRAME));
        lines[line].front()->set_padding(line);
    }
    uint32_t padding = 0;
    std::unique_ptr<PGMIO_BIT_VECTOR> frame(b.convert_into_fpp_frame(lines, &padding));
    EXPECT_EQ(frame->get_bit_size(), 64u);
    EXPECT_EQ(frame->get_type(), PGMIO_GENERAL_BV_FRAME);
    EXPECT_EQ(bytes_of(frame.get()), (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(padding, 28u);
    // The lists keep their vectors; a line longer than the result's bytes
    // adds nothing past them.
    delete lines[0].front();
    lines[0].front() = new PGMIO_BIT_VECTOR(40, true, PGMIO_GENERAL_BV_FRAME);
    frame.reset(b.convert_into_fpp_frame(lines, &padding));
    EXPECT_EQ(frame->get_bit_size(), 96u);
    EXPECT_EQ(bytes_of(frame.get()), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    for (auto& line : lines) delete line.front();
}

TEST_F(SerialBuilders, FppOfTheCbiFamiliesStops) {
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_VINTRY, DEV_FAMILY_WENDRALII}) {
        const ZOD_AVOICE* device = first_device(family);
        if (!device) continue;
        PGMIO_F2P b(device, device->get_name());
        auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::ZERO, 0);
        EXPECT_EQ(test_support::internal_error([&] { b.create_fpp_bitstream(element.get(), nullptr); }),
                  "Unsupported family");
    }
}

TEST_F(SerialBuilders, EngineeringSampleBitstreamGoesToTheUtr1esRoad) {
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_RILK);
    ASSERT_NE(device, nullptr);
    for (bool fpp : {false, true}) {
        PGMIO_F2P b(device, device->get_name());
        PEER::set_es_bitstream(b, true);
        auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::ZERO, 0);
        {
            // Production: the production device's builder takes the element:
            // option frame, 12 CFF frames, a data frame per 1440 image bits
            // and the two postamble vectors, nothing posted.
            MSG_RECORDER recorder;
            if (fpp)
                b.create_fpp_bitstream(element.get(), nullptr);
            else
                b.create_serial_bitstream(element.get(), nullptr);
            EXPECT_TRUE(recorder.records().empty());
            EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::OK);
            const uint64_t data_frames = element->get_bitfield()->get_qword_bit_size() / 1440;
            EXPECT_EQ(element->get_bv_list(0)->size(), 1 + 12 + data_frames + 2);
            element->clear_bv_list(0, false);
        }
        PGMIO_F2P_SEAM binding;
        int calls = 0;
        binding.create_utr1es_adjusted_bitstream = [&](const PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* e,
                                                       std::vector<std::string>*) {
            EXPECT_EQ(&builder, &b);
            EXPECT_EQ(e, element.get());
            ++calls;
            return true;
        };
        PGMIO_F2P_SEAM_SCOPE scope(binding);
        if (fpp)
            b.create_fpp_bitstream(element.get(), nullptr);
        else
            b.create_serial_bitstream(element.get(), nullptr);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::OK);
    }
}

TEST_F(SerialBuilders, RedundancyFrameCodesTwoBitsOfEachLine) {
    // A plain frame of the 8-bit layout whose line 0 carries the pairs 01,
    // 10, 11 (no phantom words), with no first stages: codes 8, 4 and 12 in
    // four words per pair, 0 for the empty lines; 11 refuses the image
    // unless a redundancy flag allows it.
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_DUNMIREL);
    ASSERT_NE(device, nullptr);
    PGMIO_F2P b(device, device->get_name());
    const uint32_t p = PEER::p(b);
    ASSERT_EQ(PEER::width(b), 8u);
    ASSERT_EQ(p % 2, 0u);
    ASSERT_GE(p, 6u);
    for (uint32_t line = 0; line < 8; ++line) PEER::set_padding(b, line, 0);
    PGMIO_BIT_VECTOR plain(uint64_t(PEER::padding(b)) + PEER::frame_bits(b), false, PGMIO_CORE_FRAME);
    unsigned char* words = plain.get_base_address() + 1;
    const unsigned pairs[3] = {1, 2, 3};
    for (unsigned j = 0; j < 3; ++j) {
        if (pairs[j] & 1u) words[2 * j] |= 1u;
        if (pairs[j] & 2u) words[2 * j + 1] |= 1u;
    }
    const PGMIO_D4_II_STAGE_LIST no_stages;
    std::vector<unsigned char> red(2 * p + 8, 0);
    EXPECT_EQ(test_support::internal_error([&] { b.create_d4_red_frame(nullptr, &no_stages, &plain, red.data()); }),
              "<none>");
    EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::ENCODING_REFUSED);
    EXPECT_EQ(b.get_build_refusal(), "its image sets both bits of a row pair on line 0 of a frame, which the "
                                     "redundancy encoding of device " + device->get_name() + " cannot carry");
    for (bool all : {true, false}) {
        PGMIO_F2P flagged(device, device->get_name());
        for (uint32_t line = 0; line < 8; ++line) PEER::set_padding(flagged, line, 0);
        if (all)
            flagged.set_allow_all_redund();
        else
            flagged.set_allow_11_redund();
        std::fill(red.begin(), red.end(), 0);
        flagged.create_d4_red_frame(nullptr, &no_stages, &plain, red.data());
        // Without first stages both rule sets give 8, 4 and 12 (the 11-only
        // rules as 10 << 2, 01 << 2 and 11 << 2).
        const unsigned codes[3] = {8u, 4u, 12u};
        for (unsigned j = 0; j < 3; ++j)
            for (unsigned q = 0; q < 4; ++q)
                EXPECT_EQ(red[4 * j + q], (codes[j] >> q) & 1u) << "all " << all << " pair " << j << " word " << q;
        // Twice the plain frame's data words, and nothing beyond.
        for (size_t i = 2 * p; i < red.size(); ++i) EXPECT_EQ(red[i], 0u) << i;
    }
}

TEST_F(SerialBuilders, RedundancyRowDataTheEncodingCannotCarryRefusesTheImage) {
    // An all-ones image gives the two-bit value 3 on every redundancy row:
    // both builders refuse the image and leave the list as they found it.
    struct CASE {
        const char* name;
        const char* device;
        bool fpp;
    };
    const CASE cases[] = {
        {"DUNMIRELD1 serial", "DUNMIRELD1", false},
        {"DUNMIRELD1 FPP", "DUNMIRELD1", true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        PGMIO_F2P b(device, device->get_name());
        auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::ONE, 0);
        MSG_RECORDER recorder;
        EXPECT_EQ(test_support::internal_error([&] {
                      if (c.fpp)
                          b.create_fpp_bitstream(element.get(), nullptr);
                      else
                          b.create_serial_bitstream(element.get(), nullptr);
                  }),
                  "<none>");
        EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::ENCODING_REFUSED);
        EXPECT_NE(b.get_build_refusal().find("redundancy encoding of device DUNMIRELD1 cannot carry"),
                  std::string::npos)
            << b.get_build_refusal();
        EXPECT_TRUE(element->get_bv_list(0)->empty());
        EXPECT_TRUE(recorder.records().empty());
    }
}

TEST_F(SerialBuilders, CffWordsRepeatByTheIocsrFactor) {
    // Option 108 with default 2, and no option 108: four copies of each word.
    int checked = 0;
    for (const ZOD_AVOICE* device : frame_devices()) {
        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        if (k::layout_of(family) != LAYOUT::REVERSED) continue;
        const PGMIO_PCF_FILE_INFO* info = device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
        int default_108 = -1;
        for (const PGMIO_PCF_OPTIONS* option : *info->get_options_list())
            if (option->m_option == PGMIO_PCF_OPTIONS_ENUM(108))
                default_108 = option->m_default_data ? option->m_default_data[0] & ((1u << option->m_size) - 1) : 0;
        if (default_108 != -1 && default_108 != 2) continue;
        SCOPED_TRACE(device->get_name());
        PGMIO_F2P b(device, device->get_name());
        // CFF data random, the frames' image clear.
        auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::ZERO, 4);
        const std::vector<unsigned char> cff = random_bytes(4096 / 8, 4);
        std::memcpy(const_cast<PGMIO_BITFIELD*>(element->get_bitfield())->get_cff_base_address(), cff.data(), cff.size());
        b.create_serial_bitstream(element.get(), nullptr);
        const uint32_t word_bytes = PEER::width(b) / 8;
        for (const PGMIO_BIT_VECTOR* v : *element->get_bv_list(0)) {
            if (v->get_type() != PGMIO_CFF_FRAME) continue;
            const uint64_t words = v->get_bit_size() / PEER::width(b);
            ASSERT_EQ(words % 4, 0u);
            const unsigned char* d = v->get_base_address();
            for (uint64_t word = 0; word < words; ++word)
                ASSERT_EQ(std::memcmp(d + word * word_bytes, d + (word / 4 * 4) * word_bytes, word_bytes), 0) << word;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST_F(SerialBuilders, ShortLastCffFrameGetsFourMoreBits) {
    // Fewer than four free bits in the last CFF frame add 4 to the length,
    // which here takes one more frame (a reversed 8-bit device without
    // EDCRC: P bits of each line per frame).
    const ZOD_AVOICE* device = nullptr;
    for (const ZOD_AVOICE* d : frame_devices()) {
        PGMIO_F2P probe(d, d->get_name());
        if (k::layout_of(d->get_user_family_type()) == LAYOUT::REVERSED && PEER::width(probe) == 8 &&
            PEER::e(probe) == 0 && PEER::p(probe) >= 4) {
            device = d;
            break;
        }
    }
    ASSERT_NE(device, nullptr);
    SCOPED_TRACE(device->get_name());
    auto cff_frames = [&](uint32_t length) {
        PGMIO_F2P b(device, device->get_name());
        PEER::set_cff_bits(b, 0, length);
        auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::RANDOM, 4);
        b.make_cff_frame(element.get());
        return element->get_bv_list(0)->size();
    };
    PGMIO_F2P probe(device, device->get_name());
    const uint32_t p = PEER::p(probe);
    EXPECT_EQ(cff_frames(2 * p - 4), 2u);
    EXPECT_EQ(cff_frames(2 * p - 3), 3u);
    EXPECT_EQ(cff_frames(2 * p - 1), 3u);
}

}  // namespace

namespace {

std::unique_ptr<PGM_CHAIN_ELEMENT> built(PGMIO_F2P& b, const ZOD_AVOICE* device, bool fpp, FILL fill = FILL::RANDOM,
                                         uint32_t option_reg = AGREEING) {
    auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), fill, 17, option_reg);
    if (fpp)
        b.create_fpp_bitstream(element.get(), nullptr);
    else
        b.create_serial_bitstream(element.get(), nullptr);
    return element;
}

// The first frame device of the user family whose builder passes `fits`.
template <class FITS>
const ZOD_AVOICE* device_where(DEV_FAMILY_ENUM family, FITS fits) {
    for (const ZOD_AVOICE* d : frame_devices()) {
        if (d->get_user_family_type() != family) continue;
        PGMIO_F2P probe(d, d->get_name());
        if (fits(probe)) return d;
    }
    return nullptr;
}

TEST_F(SerialBuilders, StartBitFrameOfAHundredBitsIs112Bits) {
    const ZOD_AVOICE* device =
        device_where(DEV_FAMILY_GORRAN1K, [](const PGMIO_F2P& b) { return PEER::frame_bits(b) == 100; });
    ASSERT_NE(device, nullptr);
    PGMIO_F2P b(device, device->get_name());
    auto element = built(b, device, false, FILL::ZERO);
    const LIST& list = *element->get_bv_list(0);
    const PGMIO_BIT_VECTOR* frame = list[leading_frames(list)];
    EXPECT_EQ(frame->get_bit_size(), 112u);
    EXPECT_EQ(frame->get_padding(), 3u);
    // Start bit 0, 100 data bits 0, the CRC of zeros, then three ones.
    const unsigned char* d = frame->get_base_address();
    EXPECT_FALSE(get_bit(d, 0));
    EXPECT_EQ(d[13] >> 5, 7u);
}

TEST_F(SerialBuilders, ForwardPostambleCarriesTwoCommandsAndParallelOnes) {
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_WENDRALV);
    if (!device) device = first_device(DEV_FAMILY_ORMANDV);
    ASSERT_NE(device, nullptr);
    auto tail = [&](PGMIO_CONFIG_SCHEME mode) {
        PGMIO_F2P b(device, device->get_name());
        b.set_pgm_mode(mode);
        auto element = built(b, device, false);
        const LIST& list = *element->get_bv_list(0);
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = list.size() - 3; i < list.size(); ++i) {
            EXPECT_EQ(list[i]->get_type(), PGMIO_POSTAMBLE);
            out.push_back(bytes_of(list[i]));
        }
        return out;
    };
    const auto as = tail(PGMIO_CS_ACTIVE_SERIAL);
    const auto fpp = tail(PGMIO_CS_FAST_PASSIVE_PARALLEL);
    ASSERT_EQ(as.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(as[0].begin(), as[0].begin() + 4), (std::vector<uint8_t>{0xEC, 0x64, 0x00, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(as[1].begin(), as[1].begin() + 4), (std::vector<uint8_t>{0xAE, 0xFB, 0x00, 0x00}));
    for (const auto& v : {as[0], as[1]}) {
        // The last 16 bits are the CRC of the bits before them.
        const uint64_t bits = v.size() * 8;
        const uint16_t crc = crc16_bitwise(v.data(), 0, bits - 16);
        EXPECT_EQ(v[v.size() - 2], crc & 0xFFu);
        EXPECT_EQ(v[v.size() - 1], crc >> 8);
    }
    EXPECT_EQ(as[1].size(), 12u);
    EXPECT_EQ(fpp[2].size() * 8, as[2].size() * 8 + 160);
    for (uint8_t byte : as[2]) EXPECT_EQ(byte, 0xFFu);
}

TEST_F(SerialBuilders, RevASiliconMergesFrames1489And1490) {
    const ZOD_AVOICE* device = nullptr;
    for (const ZOD_AVOICE* d : frame_devices()) {
        PGMIO_F2P probe(d, d->get_name());
        if (k::layout_of(d->get_user_family_type()) == LAYOUT::START_ROW && PEER::n_frames(probe) > 1491) device = d;
    }
    ASSERT_NE(device, nullptr);
    PGMIO_F2P plain(device, device->get_name());
    auto normal = built(plain, device, false);
    cfg_test_set_value("pgmio_use_ylver20k_rev_a_silicon", "on");
    PGMIO_F2P merged_builder(device, device->get_name());
    auto merged = built(merged_builder, device, false);
    const LIST& a = *normal->get_bv_list(0);
    const LIST& b = *merged->get_bv_list(0);
    ASSERT_EQ(b.size() + 1, a.size());
    const size_t lead = leading_frames(a);
    // Frame 1489 holds the data of both, with the CRC over the merged data.
    PGMIO_BIT_VECTOR want(*a[lead + 1489]);
    const uint64_t f = PEER::frame_bits(plain);
    for (uint64_t bit = 1; bit <= f; ++bit)
        if (get_bit(a[lead + 1490]->get_base_address(), bit)) put_bit(want.get_base_address(), bit, true);
    put_value(want.get_base_address(), 1 + f, 8, crc8_bitwise(want.get_base_address(), 1, f));
    expect_same_frame(b[lead + 1489], &want, 1489);
    expect_same_frame(b[lead + 1490], a[lead + 1491], 1490);
}

TEST_F(SerialBuilders, YlveriiFppInterleavesLinesAndLeavesTheCramCrc) {
    const ZOD_AVOICE* device = device_where(DEV_FAMILY_YLVERII, [](const PGMIO_F2P& b) { return PEER::p(b) == 100; });
    ASSERT_NE(device, nullptr);
    PGMIO_F2P b(device, device->get_name());
    auto element = element_of(device, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::RANDOM, 2);
    element->set_bv_list_crc_value(0x5A5A5A5Au);
    b.create_fpp_bitstream(element.get(), nullptr);
    const LIST& list = *element->get_bv_list(0);
    EXPECT_EQ(list[0]->get_type(), PGMIO_OPTION_FRAME);
    for (size_t i = 0; i <= PEER::n_frames(b); ++i) EXPECT_EQ(list[i]->get_bit_size(), 112u * 8) << i;
    EXPECT_EQ(element->get_bv_list_crc_value(), 0x5A5A5A5Au);
}

TEST_F(SerialBuilders, DruvanNeedsNoAgreementOfTheDetectionBits) {
    // Option-register bit 8 against option 62: both flags stay on.
    const ZOD_AVOICE* druvan = first_device(DEV_FAMILY_DRUVAN);
    ASSERT_NE(druvan, nullptr);
    for (bool fpp : {false, true}) {
        PGMIO_F2P b(druvan, druvan->get_name());
        std::vector<std::string> report;
        auto element = element_of(druvan, uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b), FILL::ZERO, 0,
                                  detection_reg(druvan, false));
        if (fpp)
            b.create_fpp_bitstream(element.get(), &report);
        else
            b.create_serial_bitstream(element.get(), &report);
        EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::OK);
        EXPECT_EQ(report.size(), 1u) << "auto-detection is on";
    }
}

TEST_F(SerialBuilders, WendralvFppIsTheSerialBitstream) {
    const ZOD_AVOICE* device = first_device(DEV_FAMILY_WENDRALV);
    ASSERT_NE(device, nullptr);
    PGMIO_F2P a(device, device->get_name());
    PGMIO_F2P b(device, device->get_name());
    auto serial = built(a, device, false);
    auto fpp = built(b, device, true);
    const LIST& x = *serial->get_bv_list(0);
    const LIST& y = *fpp->get_bv_list(0);
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) expect_same_frame(y[i], x[i], i);
}

TEST_F(SerialBuilders, OrmandvFramesFollowTheLutramMapOffsets) {
    int checked = 0;
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_ORMANDV, DEV_FAMILY_WENDRALV}) {
        const ZOD_AVOICE* device = nullptr;
        const PGMIO_PCF_FILE_INFO* info = nullptr;
        for (const ZOD_AVOICE* d : frame_devices()) {
            if (d->get_user_family_type() != family) continue;
            const PGMIO_PCF_FILE_INFO* i = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
            // A map that moves frames.
            bool moves = false;
            for (uint32_t j = 0; i->get_lutram_map_offset() && j < i->get_lutram_map_size(); ++j)
                moves = moves || i->get_lutram_map_offset()[j] != 0;
            if (moves && i->get_eram_locations()) {
                device = d;
                info = i;
            }
        }
        if (!device) continue;
        SCOPED_TRACE(device->get_name());
        PGMIO_F2P b(device, device->get_name());
        OWNED_LIST list;
        list.list.push_back(new PGMIO_BIT_VECTOR(8, false, PGMIO_OPTION_FRAME));
        for (uint32_t i = 0; i < PEER::n_frames(b); ++i) list.list.push_back(new PGMIO_BIT_VECTOR(32, 0u, i, PGMIO_CORE_FRAME));
        std::vector<uint32_t> want(PEER::n_frames(b));
        for (uint32_t i = 0; i < want.size(); ++i) want[i] = i;
        const std::vector<uint32_t> before = want;
        std::set<uint32_t> done;
        for (uint32_t l = 0; l < info->get_n_eram_locations(); ++l) {
            const PGMIO_ERAM_LOCATIONS& loc = info->get_eram_locations()[l];
            if (!loc.m_n_add_cnt_bits) continue;
            const uint32_t c = uint32_t(loc.m_start_column) + loc.m_eram_offset;
            if (!done.insert(c).second) continue;
            const std::vector<uint32_t> old = want;
            for (uint32_t j = 0; j < loc.m_n_add_cnt_bits; ++j) want[c + j] = old[c + j + info->get_lutram_map_offset()[j]];
        }
        b.ormandv_reverse_address_counter_frames(&list.list);
        std::vector<uint32_t> got;
        for (size_t i = 1; i < list.list.size(); ++i) {
            uint32_t v = 0;
            std::memcpy(&v, list.list[i]->get_base_address(), 4);
            got.push_back(v);
        }
        EXPECT_EQ(got, want);
        EXPECT_NE(got, before);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace

namespace {

TEST(SerialKernels, FrameDataFillsEachLayoutAsItsFormula) {
    // Geometries of each layout: lines with phantom words, a reversed line
    // sequence longer than the data rows (read cyclically), start pad words,
    // more frames than one column block.
    struct CASE {
        const char* name;
        REF_GEOMETRY g;
        uint32_t pad_words;
    };
    std::vector<CASE> cases;
    cases.push_back({"start bit, columns", {LAYOUT::START_COLUMN, 100, 37, 8, 0, 0, std::vector<uint32_t>(8, 0)}, 0});
    cases.push_back({"start bit, rows", {LAYOUT::START_ROW, 93, 600, 8, 0, 0, std::vector<uint32_t>(8, 0)}, 0});
    cases.push_back({"reversed w8", {LAYOUT::REVERSED, 8 * 20 - 5, 530, 8, 20, 0, {1, 0, 0, 2, 0, 0, 0, 2}}, 0});
    cases.push_back({"reversed w8 edcrc", {LAYOUT::REVERSED, 8 * 20 - 3 + 16, 70, 8, 20, 16, {0, 0, 1, 0, 0, 0, 0, 2}}, 0});
    cases.push_back({"reversed wraps", {LAYOUT::REVERSED, 150, 9, 8, 20, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, 0});
    {
        std::vector<uint32_t> t(32, 0);
        t[0] = 1;
        t[31] = 2;
        t[7] = 1;
        cases.push_back({"forward w32", {LAYOUT::FORWARD, 32 * 6 - 4 + 32, 515, 32, 6, 32, t}, 2});
        cases.push_back({"reversed w32", {LAYOUT::REVERSED, 32 * 6 - 4, 40, 32, 6, 0, t}, 0});
    }
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const REF_GEOMETRY& r = c.g;
        std::vector<unsigned char> image = random_bytes((r.f * r.n + 7) / 8, uint32_t(r.f * r.n));
        k::GEOMETRY g;
        g.layout = r.layout;
        g.width = uint32_t(r.w);
        g.frame_bits = uint32_t(r.f);
        g.n_frames = uint32_t(r.n);
        g.edcrc_bits = uint32_t(r.e);
        g.parallel_frame_size = uint32_t(r.p);
        g.padding = r.t.data();
        k::FRAME_DATA data(g, image.data(), image.size());
        const bool lines = r.layout == LAYOUT::REVERSED || r.layout == LAYOUT::FORWARD;
        const uint64_t frame_bits = lines ? (r.p + 1 + c.pad_words) * r.w : (r.f + 16) / 8 * 8;
        for (uint32_t i = 0; i < r.n; ++i) {
            std::vector<unsigned char> got(frame_bits / 8, 0), want(frame_bits / 8, 0);
            data.fill(got.data(), frame_bits, i, c.pad_words);
            reference_data(r, image.data(), i, c.pad_words, want.data());
            ASSERT_EQ(got, want) << "frame " << i;
        }
    }
}

}  // namespace

namespace {

struct HEX_CASE {
    DEV_FAMILY_ENUM family;
    std::vector<std::string> frames;  // data frames, bytes in hex
    uint32_t padding;
    std::vector<uint64_t> postamble;  // sizes of the one-bit vectors after them
};

std::string hex_of(const PGMIO_BIT_VECTOR* v) {
    std::string out;
    char byte[4];
    for (uint8_t b : bytes_of(v)) {
        std::snprintf(byte, sizeof byte, out.empty() ? "%02x" : " %02x", b);
        out += byte;
    }
    return out;
}

TEST_F(SerialBuilders, TinyDevicesGiveTheHandDerivedFrames) {
    // Image byte i = 37 i + 11. Start-bit column order (TRENN6K: 20 bits, 3
    // frames), start-bit row order (YLVER20KC: 12 bits, 3 frames), reversed
    // lines (RILK: 60 bits, 4 frames, P = 8, t = 1 0 1 0 1 0 1 0, start word 0,
    // CRC-16 over bits 8 to 71).
    const HEX_CASE cases[] = {
        {DEV_FAMILY_TRENN6K, {"88 d3 9d f0", "4a ef 73 f3", "16 60 4a fb"}, 3, {16}},
        {DEV_FAMILY_YLVER20KC, {"4e 00 fb", "ba 51 f5", "4e 99 f2"}, 3, {16}},
        {DEV_FAMILY_RILK,
         {"00 22 c3 5e 6a ac 32 ea a1 2b f6", "00 02 96 2d af ba 68 c2 92 91 b7", "00 82 47 08 a0 e1 9c 7e 7b e8 76",
          "00 a8 3c 87 85 f1 5e 16 c3 79 60"},
         0,
         {456, 16}},
    };
    for (const HEX_CASE& c : cases) {
        // The device of the counts the frames were derived for.
        const ZOD_AVOICE* device = device_where(c.family, [&](const PGMIO_F2P& b) {
            return c.family == DEV_FAMILY_TRENN6K   ? PEER::frame_bits(b) == 20 && PEER::n_frames(b) == 3
                   : c.family == DEV_FAMILY_YLVER20KC ? PEER::frame_bits(b) == 12 && PEER::n_frames(b) == 3
                                                      : PEER::frame_bits(b) == 60 && PEER::n_frames(b) == 4 &&
                                                            PEER::p(b) == 8 && PEER::t(b, 0) == 1 && PEER::t(b, 1) == 0;
        });
        ASSERT_NE(device, nullptr) << c.family;
        SCOPED_TRACE(device->get_name());
        PGMIO_F2P b(device, device->get_name());
        const uint64_t n_bits = uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b);
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        auto* image = new PGMIO_BITFIELD("serial_test", n_bits, false, 4096, false, 0, false, 256, false);
        for (uint64_t i = 0; i < image->get_byte_size(); ++i)
            image->get_base_address()[i] = static_cast<unsigned char>(i * 37 + 11);
        element->set_bitfield(image);
        element->init_bv_list(0);
        b.create_serial_bitstream(element.get(), nullptr);
        const LIST& list = *element->get_bv_list(0);
        ASSERT_EQ(list.size(), 1 + c.frames.size() + c.postamble.size());
        EXPECT_EQ(list[0]->get_type(), PGMIO_OPTION_FRAME);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(hex_of(list[1 + i]), c.frames[i]) << "frame " << i;
            EXPECT_EQ(list[1 + i]->get_padding(), c.padding);
        }
        for (size_t i = 0; i < c.postamble.size(); ++i) {
            const PGMIO_BIT_VECTOR* v = list[1 + c.frames.size() + i];
            EXPECT_EQ(v->get_type(), PGMIO_POSTAMBLE);
            EXPECT_EQ(v->get_bit_size(), c.postamble[i]);
            for (uint8_t byte : bytes_of(v)) EXPECT_EQ(byte, 0xFFu);
        }
    }
}

// ---- staging paths on every frame geometry of the database ----

// Where two frame lists first differ ("" when they are the same): count,
// size, type, padding or byte of a vector.
std::string first_list_difference(const LIST& got, const LIST& want) {
    if (got.size() != want.size()) return "lists of " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const PGMIO_BIT_VECTOR* a = got[i];
        const PGMIO_BIT_VECTOR* b = want[i];
        const std::string at = "vector " + std::to_string(i) + ": ";
        if (a->get_bit_size() != b->get_bit_size()) return at + "size";
        if (a->get_type() != b->get_type()) return at + "type";
        if (a->get_padding() != b->get_padding()) return at + "padding";
        if (bytes_of(a) != bytes_of(b)) return at + "bytes";
    }
    return "";
}

// The devices of the database, one for each frame geometry they give
// (family and every count a data frame is made of).
std::vector<const ZOD_AVOICE*> one_device_per_geometry() {
    std::set<std::vector<uint64_t>> seen;
    std::vector<const ZOD_AVOICE*> out;
    for (const ZOD_AVOICE* device : frame_devices()) {
        PGMIO_F2P b(device, device->get_name());
        if (PEER::es_bitstream(b)) continue;
        std::vector<uint64_t> key = {uint64_t(device->get_user_family_type()), PEER::frame_bits(b), PEER::n_frames(b),
                                     PEER::width(b), PEER::p(b), PEER::e(b), PEER::s(b), PEER::c(b), PEER::r(b),
                                     PEER::phantom(b), PEER::padding(b), b.get_frame_start_pad_words(false)};
        for (uint32_t line = 0; line < PEER::width(b); ++line) key.push_back(PEER::t(b, line));
        if (seen.insert(key).second) out.push_back(device);
    }
    return out;
}

// One way of staging: the kernels' path (as the test hook caps it, and as
// the developer setting's text caps it, "" for none), the threads asked for
// (the setting's text, "" for the machine's choice) and the cut of the work.
struct STAGING_WAY {
    const char* name;
    k::PATH path;
    const char* path_setting;
    const char* threads;
    bool small_cut;  // 64-row bands and one frame a chunk: many of each
};

// Builds the element's list 0 (serial, or FPP) the given way, from an image
// of the device's frames drawn from `seed`.
std::unique_ptr<PGM_CHAIN_ELEMENT> build_staged(const ZOD_AVOICE* device, bool fpp, uint32_t seed,
                                                const STAGING_WAY& way) {
    k::test_path(way.path);
    cfg_test_set_value("PGMIO_F2P_KERNEL_PATH", way.path_setting);
    cfg_test_set_value("PGMIO_F2P_STAGING_THREADS", way.threads);
    k::WORK_CUT cut;
    if (way.small_cut) cut.band_bytes = cut.chunk_bytes = 1;
    k::test_work_cut(cut);
    PGMIO_F2P b(device, device->get_name());
    b.set_allow_all_redund();
    const uint64_t n_bits = uint64_t(PEER::frame_bits(b)) * PEER::n_frames(b);
    auto element = element_of(device, n_bits, FILL::RANDOM, seed);
    if (device->get_user_family_type() == DEV_FAMILY_OSPEL) clear_ospel_patch_bits(b, element.get());
    if (fpp)
        b.create_fpp_bitstream(element.get(), nullptr);
    else
        b.create_serial_bitstream(element.get(), nullptr);
    EXPECT_EQ(PEER::status(b), PGMIO_F2P_BUILD_STATUS::OK) << way.name;
    EXPECT_EQ(k::path_in_use(), std::min({way.path, k::path_cap_of(way.path_setting), k::processor_path()}))
        << way.name;
    k::test_path(k::PATH::FULL);
    cfg_test_set_value("PGMIO_F2P_KERNEL_PATH", "");
    k::cap_path(k::PATH::FULL);
    k::test_work_cut(k::WORK_CUT());
    return element;
}

// Builds one device of each frame geometry, serial and FPP, each way and
// the reference way (word-wide kernels on the caller's thread alone, the
// work cut as for a large image), and compares their lists byte for byte;
// one data bit changed in the first comparison is a difference it finds.
void expect_ways_give_the_word_wide_frames(const std::vector<STAGING_WAY>& ways) {
    const STAGING_WAY reference = {"word-wide, one thread", k::PATH::WORD_WIDE, "", "1", false};
    const std::vector<const ZOD_AVOICE*> devices = one_device_per_geometry();
    ASSERT_GT(devices.size(), 10u);
    bool planted = false;
    for (const ZOD_AVOICE* device : devices) {
        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        PGMIO_F2P probe(device, device->get_name());
        for (bool fpp : {false, true}) {
            if (fpp && k::layout_of(family) != LAYOUT::FORWARD && family != DEV_FAMILY_YLVERII &&
                !is_byte_line_fpp(family, PEER::width(probe)))
                continue;
            SCOPED_TRACE(testing::Message() << device->get_name() << (fpp ? " FPP" : " serial"));
            const uint32_t seed = uint32_t(family) * 7 + (fpp ? 1 : 0);
            auto want = build_staged(device, fpp, seed, reference);
            for (const STAGING_WAY& way : ways) {
                auto got = build_staged(device, fpp, seed, way);
                LIST& list = *got->get_bv_list(0);
                EXPECT_EQ(first_list_difference(list, *want->get_bv_list(0)), "") << way.name;
                EXPECT_EQ(got->get_bv_list_crc_value(), want->get_bv_list_crc_value()) << way.name;
                if (!planted && list.size() > 2) {
                    // One data bit changed is a difference the comparison finds.
                    PGMIO_BIT_VECTOR* frame = list[list.size() / 2];
                    frame->get_base_address()[0] ^= 0x01;
                    EXPECT_NE(first_list_difference(list, *want->get_bv_list(0)), "");
                    frame->get_base_address()[0] ^= 0x01;
                    planted = true;
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
    EXPECT_TRUE(planted);
}

TEST_F(SerialBuilders, ThreadedStagingGivesTheWordWideFramesOfEveryGeometry) {
    expect_ways_give_the_word_wide_frames({
        {"word-wide, two threads, small cut", k::PATH::WORD_WIDE, "", "2", true},
        {"word-wide by the setting, the machine's threads", k::PATH::FULL, "word-wide", "", false},
    });
}

// Each path the processor lacks is skipped, not passed.
TEST_F(SerialBuilders, Avx2StagingGivesTheWordWideFramesOfEveryGeometry) {
    if (!k::path_available(k::PATH::AVX2)) GTEST_SKIP() << "this processor has no AVX2";
    expect_ways_give_the_word_wide_frames({
        {"AVX2, one thread, small cut", k::PATH::AVX2, "", "1", true},
        {"AVX2 by the setting, three threads, small cut", k::PATH::FULL, "avx2", "3", true},
        {"AVX2, the machine's threads", k::PATH::AVX2, "", "", false},
    });
}

TEST_F(SerialBuilders, VectorStagingGivesTheWordWideFramesOfEveryGeometry) {
    if (!k::path_available(k::PATH::FULL)) GTEST_SKIP() << "this processor has no AVX-512 VBMI and GFNI";
    expect_ways_give_the_word_wide_frames({
        {"vector, one thread, small cut", k::PATH::FULL, "", "1", true},
        {"vector, three threads, small cut", k::PATH::FULL, "", "3", true},
        {"vector, the machine's threads", k::PATH::FULL, "", "", false},
    });
}

}  // namespace

}  // namespace serial_test
