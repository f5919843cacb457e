// The sanitizers reach the test files' own code (tests/CMakeLists.txt): a
// test hands library code buffers on its own stack, and compiles its own copy
// of every library inline and template it calls (the library's inline
// functions are hidden, so a test never calls the library's copy). Without
// the guard zones around a test's locals, library code that writes past a
// buffer on a test's stack corrupts its neighbour unseen; without
// UndefinedBehaviorSanitizer in the test's unit, library header code runs
// unchecked. Each case plants such a fault and expects the sanitizer's
// report. In a build without the sanitizers there is nothing to check.
#include <gtest/gtest.h>

#include <cstdint>

#include "pgmio_jbc_export.h"
#include "pgmio_sensitivity_bits.h"

namespace sanitized_test_code_test {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

class SanitizedTestCodeDeathTest : public testing::Test {
protected:
    void SetUp() override {
        if (!SANITIZED) GTEST_SKIP() << "built without the sanitizers";
        // The child is the program started again: no state of this process
        // (threads, the batch's earlier cases) is forked into it.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// The decompressor clears the whole capacity it is told before reading
// anything; told 8 bytes for a buffer of 4 on the test's stack, it writes
// past the buffer.
void uncompress_into_a_short_stack_buffer() {
    const unsigned char stream[] = {0, 0, 0, 0};
    unsigned char out[4];
    PGMIO_JBI_JTAG().jbi_uncompress(stream, sizeof stream, out, 8, 0);
}

// A word read through a pointer that is not aligned to a word.
uint64_t read_a_word_off_its_alignment() {
    alignas(8) uint64_t words[2] = {};
    const auto* at = reinterpret_cast<const unsigned char*>(words) + 1;
    return pgmio_seu_bits::load_word_bits(reinterpret_cast<const uint64_t*>(at), 0, 8);
}

}  // namespace

TEST_F(SanitizedTestCodeDeathTest, LibraryCodeOverrunningATestsStackBufferIsCaught) {
    EXPECT_DEATH(uncompress_into_a_short_stack_buffer(),
                 "stack-buffer-overflow(.|\n)*jbi_uncompress(.|\n)*pgmio_jbc\\.cpp(.|\n)*'out'");
}

TEST_F(SanitizedTestCodeDeathTest, LibraryHeaderCodeInATestsUnitIsChecked) {
    EXPECT_DEATH(read_a_word_off_its_alignment(),
                 "pgmio_sensitivity_bits\\.h:[0-9]+:[0-9]+: runtime error: load of misaligned address");
}

}  // namespace sanitized_test_code_test
