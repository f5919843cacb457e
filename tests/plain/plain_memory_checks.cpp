// Memory properties that only a build without sanitizers can show, run by
// `./dev test` after the sanitizer suite (see CMakeLists.txt here): key
// sections are locked into memory and left out of core dumps (their
// /proc/self/smaps entry), and large zeroed areas of the image allocator cost
// no resident memory until written, and give it back on release, under
// tcmalloc as linked by the release brenna.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "basekit/keymem.h"
#include "heapkit/heapkit_zeroed.h"

namespace {

// What /proc/self/smaps says about the mapping that holds an address.
struct SMAPS_ENTRY {
    bool found = false;
    uint64_t locked_kb = 0;
    std::string vm_flags;  // " lo dd ..." with a blank before each flag
};

SMAPS_ENTRY smaps_entry_of(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    SMAPS_ENTRY entry;
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        unsigned long long begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        // A range line starts "begin-end perms ..."; field lines start "Name:".
        if (line.find(':') > line.find(' ') && (head >> std::hex >> begin >> dash >> end) && dash == '-') {
            if (inside) break;
            inside = at >= begin && at < end;
            entry.found = inside;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("Locked:", 0) == 0) entry.locked_kb = std::stoull(line.substr(7));
        if (line.rfind("VmFlags:", 0) == 0) entry.vm_flags = line.substr(8) + " ";
    }
    return entry;
}

bool has_flag(const SMAPS_ENTRY& entry, const char* flag) {
    return entry.vm_flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

// Resident bytes of the whole process.
uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

constexpr uint64_t MiB = uint64_t{1} << 20;

}  // namespace

TEST(PlainKeyMemory, SectionIsLockedAndLeftOutOfCoreDumps) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    const bool may_lock = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= GEN_KEY_SECTION_SIZE;

    unsigned char* section = gen_key_section_create();
    ASSERT_NE(section, nullptr);
    const SMAPS_ENTRY entry = smaps_entry_of(section);
    gen_key_section_release(section);

    ASSERT_TRUE(entry.found);
    EXPECT_TRUE(has_flag(entry, "dd")) << "VmFlags:" << entry.vm_flags;
    if (!may_lock) GTEST_SKIP() << "RLIMIT_MEMLOCK below one page: the section cannot be locked here";
    EXPECT_TRUE(has_flag(entry, "lo")) << "VmFlags:" << entry.vm_flags;
    EXPECT_GE(entry.locked_kb * 1024, GEN_KEY_SECTION_SIZE);
}

TEST(PlainZeroedAreas, UntouchedImageCostsNoMemoryAndReleaseReturnsIt) {
    const uint64_t image_bytes = 512 * MiB;
    const uint64_t before = resident_bytes();
    auto* area = static_cast<unsigned char*>(mem_zeroed_alloc(image_bytes));
    ASSERT_NE(area, nullptr);
    const uint64_t untouched = resident_bytes();
    EXPECT_LT(untouched, before + 8 * MiB) << "an untouched 512 MiB area holds " << (untouched - before) / MiB
                                           << " MiB";
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(area[image_bytes - 1], 0);

    // Written pages count, and release hands them back to the system at once.
    std::memset(area, 0xA5, 64 * MiB);
    EXPECT_GE(resident_bytes(), before + 60 * MiB);
    mem_zeroed_free(area);
    const uint64_t released = resident_bytes();
    EXPECT_LT(released, before + 8 * MiB) << "after release " << (released - before) / MiB << " MiB stay";
}
