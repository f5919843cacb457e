// crashhooks stand-in: the enable switch, the termination mark and the
// callbacks.
#include "crashhooks/crashhooks.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace crashhooks_test {

namespace {
long seh_callback(MAIN_EXCEPTION_POINTERS* e) { return e ? static_cast<long>(e->code) : -1; }
void terminator_callback() {}
}  // namespace

TEST(Crashhooks, EnabledByDefault) {
    // The test environment does not set VELLUM_NO_EXCEPTION_HANDLING.
    ASSERT_EQ(std::getenv(CRASHHOOKS_DISABLE_ENV), nullptr);
    EXPECT_TRUE(main_eh_enabled());
}

TEST(Crashhooks, EnableSwitchIsReadOnceAtLoad) {
    setenv(CRASHHOOKS_DISABLE_ENV, "1", 1);
    EXPECT_TRUE(main_eh_enabled());
    unsetenv(CRASHHOOKS_DISABLE_ENV);
}

TEST(CrashhooksDeathTest, EnvironmentTurnsHandlingOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style re-executes the program, so the child loads the
    // platform library with the variable set.
    for (const char* value : {"1", "yes"}) {
        setenv(CRASHHOOKS_DISABLE_ENV, value, 1);
        EXPECT_EXIT(std::_Exit(main_eh_enabled() ? 3 : 4), testing::ExitedWithCode(4), "");
    }
    for (const char* value : {"0", ""}) {
        setenv(CRASHHOOKS_DISABLE_ENV, value, 1);
        EXPECT_EXIT(std::_Exit(main_eh_enabled() ? 3 : 4), testing::ExitedWithCode(3), "");
    }
    unsetenv(CRASHHOOKS_DISABLE_ENV);
}

TEST(Crashhooks, TerminationMark) {
    main_clear_terminate_called_for_tests();
    EXPECT_FALSE(main_terminate_called(false));
    EXPECT_FALSE(main_terminate_called(false));  // a query does not set it
    EXPECT_FALSE(main_terminate_called(true));   // previous value
    EXPECT_TRUE(main_terminate_called(false));
    EXPECT_TRUE(main_terminate_called(true));
    main_clear_terminate_called_for_tests();
    EXPECT_FALSE(main_terminate_called(false));
}

TEST(Crashhooks, CallbacksAreAtomicPointers) {
    EXPECT_EQ(main_seh_callback.load(), nullptr);
    EXPECT_EQ(main_terminator_callback.load(), nullptr);
    main_seh_callback.store(seh_callback);
    main_terminator_callback.store(terminator_callback);
    MAIN_EXCEPTION_POINTERS e;
    e.code = 0xC0000005u;
    EXPECT_EQ(static_cast<uint32_t>(main_seh_callback.load()(&e)), 0xC0000005u);
    EXPECT_EQ(main_terminator_callback.load(), &terminator_callback);
    main_seh_callback.store(nullptr);
    main_terminator_callback.store(nullptr);
}

TEST(Crashhooks, ExceptionPointersDefaultEmpty) {
    MAIN_EXCEPTION_POINTERS e;
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(e.info, nullptr);
    EXPECT_EQ(e.context, nullptr);
}

}  // namespace crashhooks_test
