// The frame staging's threads under ThreadSanitizer, run by hand (see
// CMakeLists.txt here): stage_columns of a file mapping (read through
// mem_zeroed_view) on one to four threads and on both kernel paths gives
// the word-wide staging of one thread; two builds at once on automatic
// crews share the process-wide count and give it back; a crew's items are
// each done once, in order for a caller that needs them so, with helpers
// that fail and a caller that stops early. ThreadSanitizer reports any
// race among them and fails the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "heapkit/heapkit_zeroed.h"
#include "pgmio_f2p_serial_kernels.h"
#include "pgmio_f2p_serial_threads.h"

namespace {

namespace k = pgmio_f2p_serial;

constexpr uint64_t COLUMNS = 1088;
constexpr uint32_t ROWS = 2000;
constexpr uint64_t IMAGE_BYTES = COLUMNS * ROWS / 8;
constexpr uint64_t SLOT_BYTES = (ROWS + 63) / 64 * 8 + 3;

// The image as a file mapping, as the container reader maps a large input.
class MAPPED_IMAGE {
public:
    MAPPED_IMAGE() {
        std::vector<unsigned char> content(IMAGE_BYTES + 100);
        std::mt19937 gen(3);
        for (unsigned char& c : content) c = static_cast<unsigned char>(gen());
        char path[] = "/tmp/staging_tsan_XXXXXX";
        const int fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
        m_area = static_cast<unsigned char*>(mem_zeroed_map_file(fd, 100, IMAGE_BYTES, IMAGE_BYTES));
        ::close(fd);
        ::unlink(path);
    }
    ~MAPPED_IMAGE() { mem_zeroed_free(m_area); }
    const unsigned char* bytes() const { return m_area; }

private:
    unsigned char* m_area = nullptr;
};

std::vector<unsigned char> staged(const MAPPED_IMAGE& image, const k::THREAD_PLAN& plan) {
    std::vector<unsigned char> slots(COLUMNS * SLOT_BYTES);
    k::CREW crew(plan);
    // Bands of one 64-row tile: 32 of them for the threads to share.
    k::stage_columns(image.bytes(), IMAGE_BYTES, COLUMNS, ROWS, slots.data(), SLOT_BYTES, true, 1, &crew);
    return slots;
}

TEST(StagingThreads, BandsOnThreadsGiveTheStagingOfOneThread) {
    MAPPED_IMAGE image;
    ASSERT_NE(image.bytes(), nullptr);
    k::test_word_wide_only(true);
    const std::vector<unsigned char> want = staged(image, {1, false});
    for (bool word_wide : {true, false}) {
        k::test_word_wide_only(word_wide);
        for (unsigned threads : {2u, 3u, 4u}) EXPECT_TRUE(staged(image, {threads, false}) == want) << threads;
    }
    k::test_word_wide_only(false);
    // Two builds at once, each on an automatic crew.
    std::vector<unsigned char> first, second;
    std::thread one([&] { first = staged(image, {4, true}); });
    std::thread two([&] { second = staged(image, {4, true}); });
    one.join();
    two.join();
    EXPECT_TRUE(first == want);
    EXPECT_TRUE(second == want);
    EXPECT_EQ(k::staging_threads_busy(), 0u);
}

TEST(StagingThreads, ItemsAreDoneOnceWithHelpersThatFail) {
    for (unsigned threads : {2u, 4u}) {
        k::CREW crew({threads, false});
        const auto make = [](unsigned thread) { return thread; };
        std::vector<uint64_t> ahead_data(300, 0);
        const auto fill = [&](unsigned& thread, uint64_t item) {
            if (thread != 0 && item % 5 == 2) throw std::runtime_error("helper fails");
            ahead_data[item] = item * 3 + 1;
        };
        {
            k::AHEAD<unsigned, decltype(make), decltype(fill)> ahead(crew, 300, make, fill);
            for (uint64_t i = 0; i < 300; ++i) {
                ahead.need(i);
                ASSERT_EQ(ahead_data[i], i * 3 + 1) << i;
            }
        }
        std::vector<uint64_t> data(300, 0);
        k::run_items(crew, 300, make, [&](unsigned& thread, uint64_t item) {
            if (thread != 0 && item % 3 == 0) throw std::runtime_error("helper fails");
            data[item] = item + 7;
        });
        for (uint64_t i = 0; i < 300; ++i) EXPECT_EQ(data[i], i + 7) << i;
    }
    // A caller that stops after a few items: the helpers are joined with
    // the rest unclaimed or done.
    k::CREW crew({3, false});
    std::vector<uint64_t> data(1000, 0);
    const auto make = [](unsigned thread) { return thread; };
    const auto fill = [&](unsigned&, uint64_t item) { data[item] = item; };
    k::AHEAD<unsigned, decltype(make), decltype(fill)> ahead(crew, 1000, make, fill);
    ahead.need(5);
    EXPECT_EQ(data[5], 5u);
}

}  // namespace
