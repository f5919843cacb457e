// Key sections of basekit: zero-filled creation, the random overwrite on
// release, the creation-failure hook and the live count; the OS random source.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "basekit/keymem.h"

namespace keymem_test {

TEST(KeyMemory, SectionsAreCreatedClearedAndScrubbedOnRelease) {
    const int live = gen_key_section_live_count();
    unsigned char* section = gen_key_section_create();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(gen_key_section_live_count(), live + 1);
    EXPECT_TRUE(std::all_of(section, section + GEN_KEY_SECTION_SIZE, [](unsigned char b) { return b == 0; }));

    // The whole section is overwritten, not only the key bytes.
    std::memset(section, 0x5A, GEN_KEY_SECTION_SIZE);
    gen_key_section_flush(section);
    std::vector<unsigned char> seen;
    gen_key_section_set_release_observer(
        [&](const unsigned char* bytes, size_t size) { seen.assign(bytes, bytes + size); });
    gen_key_section_release(section);
    gen_key_section_set_release_observer({});
    ASSERT_EQ(seen.size(), GEN_KEY_SECTION_SIZE);
    const auto kept = std::count(seen.begin(), seen.end(), 0x5A);
    EXPECT_LT(kept, 64) << "about 16 of 4096 random bytes equal any one value";
    EXPECT_EQ(gen_key_section_live_count(), live);

    // Null is ignored everywhere.
    gen_key_section_flush(nullptr);
    gen_key_section_release(nullptr);
    EXPECT_EQ(gen_key_section_live_count(), live);
}

TEST(KeyMemory, CreationFailureHookFailsOnce) {
    const int live = gen_key_section_live_count();
    gen_key_section_fail_next_creation();
    EXPECT_EQ(gen_key_section_create(), nullptr);
    EXPECT_EQ(gen_key_section_live_count(), live);
    unsigned char* section = gen_key_section_create();
    ASSERT_NE(section, nullptr);
    gen_key_section_release(section);
    EXPECT_EQ(gen_key_section_live_count(), live);
}

TEST(KeyMemory, OsRandomBytesDiffer) {
    std::vector<unsigned char> a(64), b(64);
    ASSERT_TRUE(gen_os_random_bytes(a.data(), a.size()));
    ASSERT_TRUE(gen_os_random_bytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_TRUE(gen_os_random_bytes(nullptr, 0));
}

}  // namespace keymem_test
