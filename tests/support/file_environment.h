// GoogleTest environments that belong to one test file. A folder's tests
// build one program (tests/CMakeLists.txt), and some files of a folder set
// up a process-wide environment of their own (a fixture device-database
// root, a forced generator flow). Registered here instead of with
// ::testing::AddGlobalTestEnvironment, an environment is set up only when
// the run selects tests of its file, so it never reaches the tests of the
// folder's other files.
//
// A run that selects tests of files with different environments (or with
// and without one) stops before any test with a message naming them: the
// environments hold state for the whole process (the programming-control
// data keep what they read), so they cannot take turns. CTest runs each
// case in a process of its own; by hand, select one file's tests with
// --gtest_filter.
#pragma once

#include <gtest/gtest.h>

namespace test_support {

// Takes `env` over for the tests defined in `file` (pass __FILE__); returns
// it, so a file can keep it as `g_root` as before.
::testing::Environment* add_file_environment(::testing::Environment* env, const char* file);

}  // namespace test_support
