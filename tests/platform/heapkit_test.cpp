// heapkit stand-in: module tags, ASCII case folding, bounded sprintf, guards,
// zeroed areas.
#include "heapkit/heapkit.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "heapkit/heapkit_zeroed.h"

namespace heapkit_test {

namespace {

// Whether the page holding p is mapped in this process (mincore answers
// ENOMEM for an address no mapping covers).
bool page_is_mapped(const void* p) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(page - 1));
    return ::mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

// A file of varied bytes mapped as the container reader maps an image: six
// pages of file bytes from 5 bytes into the file's second page, so seven
// file pages (the last holding file bytes and the cleared rest), then room
// past them. Page k of the mapping holds area bytes [k * page - 5,
// (k + 1) * page - 5). `expected` receives the area's bytes; the file is
// unlinked (the area keeps it). Null when the file cannot be made.
struct MAPPED_FILE {
    unsigned char* p = nullptr;
    size_t n = 0;
    size_t room = 0;
    std::vector<unsigned char> expected;
};

MAPPED_FILE map_six_file_pages(unsigned multiplier) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> content(8 * page + 100);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * multiplier + 3);
    char name[] = "/tmp/heapkit_map_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return {};
    MAPPED_FILE m;
    const uint64_t offset = page + 5;
    m.n = 6 * page;
    m.room = 7 * page + 9;
    if (::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()))
        m.p = static_cast<unsigned char*>(mem_zeroed_map_file(fd, offset, m.n, m.room));
    ::close(fd);
    ::unlink(name);
    m.expected.assign(content.begin() + static_cast<std::ptrdiff_t>(offset),
                      content.begin() + static_cast<std::ptrdiff_t>(offset + m.n));
    m.expected.resize(m.room, 0);
    return m;
}

}  // namespace

TEST(Heapkit, VellumTagRegisteredAtLoad) {
    // The tests link vellum's archive whole, so its load hooks ran.
    EXPECT_TRUE(MEM_INITIALIZER::is_registered("PGMIO"));
}

TEST(Heapkit, TagLivesAsLongAsItsInitializer) {
    EXPECT_FALSE(MEM_INITIALIZER::is_registered("HEAPKIT_TEST"));
    const size_t before = MEM_INITIALIZER::registered_tags().size();
    {
        MEM_INITIALIZER a("HEAPKIT_TEST");
        EXPECT_TRUE(MEM_INITIALIZER::is_registered("HEAPKIT_TEST"));
        EXPECT_FALSE(MEM_INITIALIZER::is_registered("heapkit_test"));
        {
            MEM_INITIALIZER b("HEAPKIT_TEST");
            EXPECT_EQ(MEM_INITIALIZER::registered_tags().size(), before + 2);
            EXPECT_EQ(MEM_INITIALIZER::registered_tags().back(), "HEAPKIT_TEST");
        }
        EXPECT_TRUE(MEM_INITIALIZER::is_registered("HEAPKIT_TEST"));
    }
    EXPECT_FALSE(MEM_INITIALIZER::is_registered("HEAPKIT_TEST"));
    EXPECT_EQ(MEM_INITIALIZER::registered_tags().size(), before);
    MEM_INITIALIZER null_tag(nullptr);
    EXPECT_TRUE(MEM_INITIALIZER::is_registered(""));
}

TEST(Heapkit, AsciiCaseFolding) {
    std::string s = "Design.SOF \xC3\x84-z@[`{";
    stl_tolower(s);
    EXPECT_EQ(s, "design.sof \xC3\x84-z@[`{");
    stl_toupper(s);
    EXPECT_EQ(s, "DESIGN.SOF \xC3\x84-Z@[`{");
    EXPECT_EQ(stl_tolower('A'), 'a');
    EXPECT_EQ(stl_tolower('['), '[');
    EXPECT_EQ(stl_toupper('z'), 'Z');
    EXPECT_EQ(stl_toupper('\xE4'), '\xE4');
    const std::string c = "MiXeD";
    EXPECT_EQ(stl_tolower_copy(c), "mixed");
    EXPECT_EQ(stl_toupper_copy(c), "MIXED");
    EXPECT_EQ(c, "MiXeD");
    std::string empty;
    stl_toupper(empty);
    EXPECT_EQ(empty, "");
}

TEST(Heapkit, RawSprintfReplacesContent) {
    std::string out = "previous content";
    EXPECT_EQ(&MEM_DETAIL::stl_raw_sprintf(out, "%d, %d, %d", 1, -2, 3), &out);
    EXPECT_EQ(out, "1, -2, 3");
    MEM_DETAIL::stl_raw_sprintf(out, "Invalid %s value \"%s\". ", "param", "v");
    EXPECT_EQ(out, "Invalid param value \"v\". ");
    MEM_DETAIL::stl_raw_sprintf(out, "%s", "");
    EXPECT_EQ(out, "");
}

TEST(Heapkit, RawSprintfLongTextIsComplete) {
    const std::string big(10000, 'x');
    std::string out;
    MEM_DETAIL::stl_raw_sprintf(out, "<%s>%d", big.c_str(), 42);
    EXPECT_EQ(out.size(), big.size() + 4);
    EXPECT_EQ(out, "<" + big + ">42");
    // Exactly at the inner buffer's edge.
    for (size_t n : {254u, 255u, 256u, 257u}) {
        const std::string edge(n, 'e');
        MEM_DETAIL::stl_raw_sprintf(out, "%s", edge.c_str());
        EXPECT_EQ(out, edge);
    }
}

TEST(Heapkit, MemoryGuardsPass) { EXPECT_TRUE(MEM_MANAGER::check_memory_guards()); }

TEST(HeapkitZeroedAreas, LargeAreasAreMappedSmallOnesComeFromTheHeap) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct CASE {
        const char* what;
        size_t size;
        bool mapped;
    };
    const CASE cases[] = {
        {"one byte", 1, false},
        {"just below the threshold", MEM_ZEROED_MAP_THRESHOLD - 1, false},
        {"the threshold", MEM_ZEROED_MAP_THRESHOLD, true},
        {"not a whole page", 3 * MEM_ZEROED_MAP_THRESHOLD + 5, true},
    };
    const size_t start = mem_zeroed_mapped_count();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        auto* p = static_cast<unsigned char*>(mem_zeroed_alloc(c.size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(mem_zeroed_mapped_count(), start + (c.mapped ? 1 : 0));
        const size_t capacity = mem_zeroed_capacity(p);
        if (c.mapped) {
            EXPECT_EQ(capacity, (c.size + page - 1) / page * page);
        } else {
            EXPECT_GE(capacity, c.size);
        }
        // Zero to the last readable byte, and writable.
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[c.size - 1], 0);
        EXPECT_EQ(p[capacity - 1], 0);
        p[c.size - 1] = 0x5A;
        mem_zeroed_free(p);
        EXPECT_EQ(mem_zeroed_mapped_count(), start);
    }
    EXPECT_EQ(mem_zeroed_alloc(0), nullptr);
    EXPECT_EQ(mem_zeroed_alloc(SIZE_MAX), nullptr);
    EXPECT_EQ(mem_zeroed_mapped_count(), start);
}

TEST(HeapkitZeroedAreas, ReleaseAndCapacityTakeHeapBuffersToo) {
    // Owners hold buffers of malloc and realloc beside mapped areas and
    // release them all alike.
    void* heap = std::malloc(3 * MEM_ZEROED_MAP_THRESHOLD);
    ASSERT_NE(heap, nullptr);
    EXPECT_GE(mem_zeroed_capacity(heap), 3 * MEM_ZEROED_MAP_THRESHOLD);
    mem_zeroed_free(heap);
    void* grown = std::realloc(nullptr, 16);
    grown = std::realloc(grown, 2 * MEM_ZEROED_MAP_THRESHOLD);
    ASSERT_NE(grown, nullptr);
    mem_zeroed_free(grown);
    mem_zeroed_free(nullptr);
    EXPECT_EQ(mem_zeroed_capacity(nullptr), 0u);
}

// One filled area split in three keeps every byte where it was; each part
// is then released alone, its pages unmapped while the others stay.
TEST(HeapkitZeroedAreas, SplitPartsKeepTheirBytesAndAreReleasedAlone) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t part = MEM_ZEROED_MAP_THRESHOLD;
    const size_t n = 2 * part + 5;  // the last part ends inside a page
    const size_t start = mem_zeroed_mapped_count();
    auto* p = static_cast<unsigned char*>(mem_zeroed_alloc(n));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 13 + 7);

    auto* second = static_cast<unsigned char*>(mem_zeroed_split(p, part));
    ASSERT_EQ(second, p + part);
    auto* third = static_cast<unsigned char*>(mem_zeroed_split(second, part));
    ASSERT_EQ(third, p + 2 * part);
    EXPECT_EQ(mem_zeroed_mapped_count(), start + 3);
    EXPECT_EQ(mem_zeroed_capacity(p), part);
    EXPECT_EQ(mem_zeroed_capacity(second), part);
    EXPECT_EQ(mem_zeroed_capacity(third), page);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 13 + 7)) << i;

    // The middle part first: the outer ones keep their pages and bytes.
    mem_zeroed_free(second);
    EXPECT_FALSE(page_is_mapped(second));
    EXPECT_FALSE(page_is_mapped(second + part - 1));
    EXPECT_TRUE(page_is_mapped(p + part - 1));
    EXPECT_TRUE(page_is_mapped(third));
    EXPECT_EQ(p[part - 1], static_cast<unsigned char>((part - 1) * 13 + 7));
    EXPECT_EQ(third[4], static_cast<unsigned char>((2 * part + 4) * 13 + 7));
    mem_zeroed_free(third);
    EXPECT_FALSE(page_is_mapped(third));
    EXPECT_TRUE(page_is_mapped(p));
    mem_zeroed_free(p);
    EXPECT_EQ(mem_zeroed_mapped_count(), start);
}

// What cannot be split is left as it was: a split inside a page, at or past
// the end, at 0, from inside an area, a heap block, a file area that starts
// inside its first page.
TEST(HeapkitZeroedAreas, SplitRefusesWhatItCannotCutOnAPageBoundary) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t start = mem_zeroed_mapped_count();
    auto* p = static_cast<unsigned char*>(mem_zeroed_alloc(4 * page + MEM_ZEROED_MAP_THRESHOLD));
    ASSERT_NE(p, nullptr);
    const size_t length = mem_zeroed_capacity(p);
    for (const size_t at : {size_t{0}, page + 1, length, length + page})
        EXPECT_EQ(mem_zeroed_split(p, at), nullptr) << at;
    EXPECT_EQ(mem_zeroed_split(p + page, page), nullptr);
    EXPECT_EQ(mem_zeroed_split(nullptr, page), nullptr);
    EXPECT_EQ(mem_zeroed_capacity(p), length);
    EXPECT_EQ(mem_zeroed_mapped_count(), start + 1);
    mem_zeroed_free(p);

    void* heap = std::malloc(4 * page);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(mem_zeroed_split(heap, page), nullptr);
    std::free(heap);

    std::vector<unsigned char> content(3 * page, 0x3C);
    char name[] = "/tmp/heapkit_split_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    auto* file = static_cast<unsigned char*>(mem_zeroed_map_file(fd, 5, 2 * page, 2 * page));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(mem_zeroed_split(file, page), nullptr);
    EXPECT_EQ(mem_zeroed_capacity(file), 2 * page);
    mem_zeroed_free(file);
    EXPECT_EQ(mem_zeroed_mapped_count(), start);
    ::close(fd);
    ::unlink(name);
}

TEST(HeapkitZeroedAreas, FileMappingHoldsTheFileBytesThenZerosAndCopiesOnWrite) {
    // A file of three pages and a bit; each case maps n bytes from an offset
    // into an area of `room` bytes.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> content(3 * page + 100);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + 1);
    char name[] = "/tmp/heapkit_map_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    struct CASE {
        const char* what;
        uint64_t offset;
        size_t n;
        size_t room;
    };
    const CASE cases[] = {
        {"whole file from 0", 0, content.size(), content.size()},
        {"from inside a page, file bytes follow in its last page", 5, page, page},
        {"from inside a page, room past the file bytes", page - 1, 2 * page, 5 * page + 3},
        {"to the file's end, room past it", page + 3, content.size() - page - 3, 4 * page},
        {"one byte, room of a page", 17, 1, page},
    };
    const size_t start = mem_zeroed_mapped_count();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        auto* p = static_cast<unsigned char*>(mem_zeroed_map_file(fd, c.offset, c.n, c.room));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(mem_zeroed_mapped_count(), start + 1);
        EXPECT_EQ(mem_zeroed_capacity(p), c.room);
        const std::vector<unsigned char> expected(content.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                                  content.begin() + static_cast<std::ptrdiff_t>(c.offset + c.n));
        EXPECT_EQ(std::vector<unsigned char>(p, p + c.n), expected);
        // The room past the file's bytes reads as zeros, also where the file
        // goes on in the same page.
        EXPECT_EQ(std::vector<unsigned char>(p + c.n, p + c.room), std::vector<unsigned char>(c.room - c.n, 0));
        // Writes land in the area only.
        p[0] ^= 0xFF;
        p[c.room - 1] = 0x5A;
        std::vector<unsigned char> on_disk(content.size());
        ASSERT_EQ(::pread(fd, on_disk.data(), on_disk.size(), 0), static_cast<ssize_t>(on_disk.size()));
        EXPECT_EQ(on_disk, content);
        mem_zeroed_free(p);
        EXPECT_EQ(mem_zeroed_mapped_count(), start);
    }
    // No bytes, more bytes than room, or no file: nothing is mapped.
    EXPECT_EQ(mem_zeroed_map_file(fd, 0, 0, page), nullptr);
    EXPECT_EQ(mem_zeroed_map_file(fd, 0, page + 1, page), nullptr);
    EXPECT_EQ(mem_zeroed_map_file(-1, 0, page, page), nullptr);
    EXPECT_EQ(mem_zeroed_mapped_count(), start);
    ::close(fd);
    ::unlink(name);
}

// The pages of a file mapping that still hold the file's bytes leave the
// resident set and read as the file again; pages the process wrote (a byte
// of its own, the zeroed end of the last file page) stay as written, and so
// does the zero-filled room. Other areas and buffers are left alone. Run in
// the sanitizer build: every byte of the area is read after the drop.
TEST(HeapkitZeroedAreas, DroppedFilePagesReadAsTheFileAndWrittenPagesStay) {
    if (::access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no page map";
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    MAPPED_FILE m = map_six_file_pages(13);
    unsigned char* p = m.p;
    ASSERT_NE(p, nullptr);
    const size_t room = m.room;
    std::vector<unsigned char>& expected = m.expected;
    p[2 * page] ^= 0xFF;  // the mapping's third page becomes the process's own
    expected[2 * page] ^= 0xFF;
    p[room - 1] = 0x77;  // room past the file pages
    expected[room - 1] = 0x77;
    ASSERT_EQ(std::vector<unsigned char>(p, p + room), expected);

    // Seven file pages, two of them written: five go.
    EXPECT_EQ(mem_zeroed_drop_file_pages(p), 5 * page);
    EXPECT_EQ(std::vector<unsigned char>(p, p + room), expected);
    // Read again, they are resident again and can go again; dropped twice
    // in a row, nothing is left the second time.
    EXPECT_EQ(mem_zeroed_drop_file_pages(p), 5 * page);
    EXPECT_EQ(mem_zeroed_drop_file_pages(p), 0u);
    EXPECT_EQ(std::vector<unsigned char>(p, p + room), expected);
    EXPECT_EQ(mem_zeroed_drop_file_pages(p + 1), 0u);  // not an area's start

    // An anonymous area, a heap buffer and null: nothing dropped, bytes kept.
    auto* anonymous = static_cast<unsigned char*>(mem_zeroed_alloc(MEM_ZEROED_MAP_THRESHOLD));
    ASSERT_NE(anonymous, nullptr);
    std::memset(anonymous, 0x3C, MEM_ZEROED_MAP_THRESHOLD);
    auto* heap = static_cast<unsigned char*>(mem_zeroed_alloc(64));
    ASSERT_NE(heap, nullptr);
    std::memset(heap, 0x4D, 64);
    EXPECT_EQ(mem_zeroed_drop_file_pages(anonymous), 0u);
    EXPECT_EQ(mem_zeroed_drop_file_pages(heap), 0u);
    EXPECT_EQ(mem_zeroed_drop_file_pages(nullptr), 0u);
    EXPECT_EQ(std::vector<unsigned char>(anonymous, anonymous + MEM_ZEROED_MAP_THRESHOLD),
              std::vector<unsigned char>(MEM_ZEROED_MAP_THRESHOLD, 0x3C));
    EXPECT_EQ(std::vector<unsigned char>(heap, heap + 64), std::vector<unsigned char>(64, 0x4D));
    mem_zeroed_free(heap);
    mem_zeroed_free(anonymous);
    mem_zeroed_free(p);
}

// A view of a file mapping reads the file's pages from the file without
// mapping them, and the pages the process wrote (a byte of its own, the
// cleared end of the last file page) and the room past the file from
// memory, for ranges inside a page, across pages and across the end of the
// file's bytes, also in the parts of a split mapping. Any other area is its
// own view. Run in the sanitizer build.
TEST(HeapkitZeroedAreas, ViewReadsTheFilesPagesUnmappedAndWrittenBytesFromMemory) {
    if (::access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no page map";
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    MAPPED_FILE m = map_six_file_pages(29);
    unsigned char* p = m.p;
    ASSERT_NE(p, nullptr);
    const size_t n = m.n;
    const size_t room = m.room;
    std::vector<unsigned char>& expected = m.expected;
    p[2 * page] ^= 0xFF;  // page 2 of the mapping becomes the process's own
    expected[2 * page] ^= 0xFF;
    p[room - 1] = 0x77;
    expected[room - 1] = 0x77;
    // The writes' faults mapped the pages around them (the kernel maps a
    // few pages per read fault): out again, so the views start unmapped.
    (void)mem_zeroed_drop_file_pages(p);
    struct RANGE {
        const char* name;
        size_t from, count;
    };
    const RANGE ranges[] = {
        {"inside the first page", 3, 100},
        {"across the written page", page, 3 * page},
        {"the whole area", 0, room},
        {"across the end of the file's bytes", n - 10, room - (n - 10)},
        {"the room alone", n + 1, room - n - 1},
    };
    for (const RANGE& r : ranges) {
        SCOPED_TRACE(r.name);
        std::vector<unsigned char> buffer(r.count, 0xEE);
        const void* got = mem_zeroed_view(p, r.from, r.count, buffer.data());
        ASSERT_EQ(got, buffer.data());
        EXPECT_EQ(buffer, std::vector<unsigned char>(expected.begin() + static_cast<std::ptrdiff_t>(r.from),
                                                     expected.begin() + static_cast<std::ptrdiff_t>(r.from + r.count)));
    }
    // None of the file's pages was mapped by the views: nothing to drop.
    EXPECT_EQ(mem_zeroed_drop_file_pages(p), 0u);

    // A file mapping split in parts (one starting at its mapping, whole
    // pages): each part still reads its file bytes unmapped and drops them.
    {
        char name[] = "/tmp/heapkit_split_XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        std::vector<unsigned char> content(3 * page);
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + 1);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        auto* whole = static_cast<unsigned char*>(mem_zeroed_map_file(fd, 0, 3 * page, 3 * page));
        ::close(fd);
        ::unlink(name);
        ASSERT_NE(whole, nullptr);
        auto* rest = static_cast<unsigned char*>(mem_zeroed_split(whole, page));
        ASSERT_EQ(rest, whole + page);
        for (const auto& [part, at, size] : {std::tuple{whole, size_t{0}, page}, std::tuple{rest, page, 2 * page}}) {
            // Reading the first part mapped the pages around it too.
            (void)mem_zeroed_drop_file_pages(part);
            std::vector<unsigned char> buffer(size);
            ASSERT_EQ(mem_zeroed_view(part, 0, size, buffer.data()), buffer.data());
            EXPECT_EQ(buffer, std::vector<unsigned char>(content.begin() + static_cast<std::ptrdiff_t>(at),
                                                         content.begin() + static_cast<std::ptrdiff_t>(at + size)));
            EXPECT_EQ(mem_zeroed_drop_file_pages(part), 0u);
            EXPECT_EQ(std::vector<unsigned char>(part, part + size), buffer);
            EXPECT_EQ(mem_zeroed_drop_file_pages(part), size);
        }
        mem_zeroed_free(rest);
        mem_zeroed_free(whole);
    }

    // Other areas are their own views.
    auto* anonymous = static_cast<unsigned char*>(mem_zeroed_alloc(MEM_ZEROED_MAP_THRESHOLD));
    ASSERT_NE(anonymous, nullptr);
    auto* heap = static_cast<unsigned char*>(mem_zeroed_alloc(64));
    ASSERT_NE(heap, nullptr);
    unsigned char unused[16] = {};
    EXPECT_EQ(mem_zeroed_view(anonymous, 5, 16, unused), anonymous + 5);
    EXPECT_EQ(mem_zeroed_view(heap, 5, 16, unused), heap + 5);
    mem_zeroed_free(heap);
    mem_zeroed_free(anonymous);
    mem_zeroed_free(p);
}

// A file cut short under its mapping: a read past its new end, through a
// view or straight from the mapping (a fault, taken by the library's
// fatal-signal handler), gives zeros instead of ending the process, and the
// area is marked as no longer holding the file's bytes. Unmarked while the
// file is whole; the guard goes with the area.
TEST(Heapkit, AFileCutShortUnderItsMappingReadsAsZerosAndMarksTheArea) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct CASE {
        const char* name;
        bool through_view;
    };
    for (const CASE c : {CASE{"through a view", true}, CASE{"straight from the mapping", false}}) {
        SCOPED_TRACE(c.name);
        char name[] = "/tmp/heapkit_cut_XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::unlink(name);
        std::vector<unsigned char> content(8 * page);
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 5 + 1);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        const size_t n = 6 * page;
        auto* p = static_cast<unsigned char*>(mem_zeroed_map_file(fd, page + 5, n, n + 9));
        ASSERT_NE(p, nullptr);
        std::vector<unsigned char> buffer(n);
        ASSERT_EQ(mem_zeroed_view(p, 0, n, buffer.data()), buffer.data());
        EXPECT_FALSE(mem_zeroed_file_fell_short(p));
        // Cut to three pages: the area keeps 2 * page - 5 of its bytes.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(3 * page)), 0);
        ::close(fd);
        const size_t kept = 2 * page - 5;
        std::vector<unsigned char> expected(content.begin() + static_cast<std::ptrdiff_t>(page + 5),
                                            content.begin() + static_cast<std::ptrdiff_t>(page + 5 + kept));
        expected.resize(n, 0);
        if (c.through_view) {
            std::fill(buffer.begin(), buffer.end(), 0xEE);
            ASSERT_EQ(mem_zeroed_view(p, 0, n, buffer.data()), buffer.data());
            EXPECT_EQ(buffer, expected);
        } else {
            EXPECT_EQ(std::vector<unsigned char>(p, p + n), expected);
        }
        EXPECT_TRUE(mem_zeroed_file_fell_short(p));
        // Another address is not the guard's to take.
        unsigned char own = 0;
        EXPECT_FALSE(mem_zeroed_take_file_fault(&own));
        unsigned char* gone = p;
        mem_zeroed_free(p);
        EXPECT_FALSE(mem_zeroed_take_file_fault(gone + page));
    }
}

// A file mapping cut in three parts whose middle part was released, and its
// addresses taken by another mapping: a read past the file's new end in the
// first part fills only the first part's pages with zeros, never the other
// mapping's; the last part's pages past the end read as zeros as well, and
// each part tells that the file fell short.
TEST(Heapkit, AFaultInAPartOfASplitFileMappingFillsOnlyThatPart) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char name[] = "/tmp/heapkit_split_cut_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    std::vector<unsigned char> content(6 * page, 0x5A);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    auto* first = static_cast<unsigned char*>(mem_zeroed_map_file(fd, 0, 6 * page, 6 * page));
    ASSERT_NE(first, nullptr);
    auto* middle = static_cast<unsigned char*>(mem_zeroed_split(first, 2 * page));
    ASSERT_EQ(middle, first + 2 * page);
    auto* last = static_cast<unsigned char*>(mem_zeroed_split(middle, 2 * page));
    ASSERT_EQ(last, first + 4 * page);
    mem_zeroed_free(middle);
    void* other = mmap(middle, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(other, static_cast<void*>(middle));
    std::memset(other, 0xAB, 2 * page);
    // The file keeps its first page.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page)), 0);
    ::close(fd);
    const volatile unsigned char* read = first;
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(read[page], 0);
    EXPECT_EQ(std::vector<unsigned char>(middle, middle + 2 * page), std::vector<unsigned char>(2 * page, 0xAB));
    EXPECT_TRUE(mem_zeroed_file_fell_short(first));
    EXPECT_TRUE(mem_zeroed_file_fell_short(last));
    read = last;
    EXPECT_EQ(read[page + 1], 0);
    ::munmap(other, 2 * page);
    mem_zeroed_free(first);
    mem_zeroed_free(last);
}

}  // namespace heapkit_test
