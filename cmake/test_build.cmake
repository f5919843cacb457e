# How the programs that link the vellum archive whole are linked: the test
# programs, the fuzz-corpus runner and the builders the build runs
# (tools/). In the sanitized test build each is large and started many
# times, so both its link and its start-up count.

# lld links such a program several times faster than the GNU linker; it is
# used where installed (./dev installs it). The shipped libraries and brenna
# keep the default linker.
find_program(VELLUM_LLD ld.lld)

# vellum_archive_program(<target>)
# A position-dependent executable: the sanitizers record every global and
# every checked operation with pointers to its name and source, which in a
# position-independent executable are millions of relative relocations the
# loader would apply at each start. Linked without PIE, the linker resolves
# them once. (The objects stay position-independent; only the link differs.)
function(vellum_archive_program target)
  target_link_options(${target} PRIVATE -no-pie)
  if(VELLUM_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# vellum_test_program_of(<tests/-relative file> <variable>)
# The test program a test file belongs to: <dir>_tests for the files of
# tests/<dir>/, <dir>_<name>_shared_test for a shared test.
function(vellum_test_program_of file variable)
  if(file MATCHES "_shared_test\\.cpp$")
    string(REGEX REPLACE "\\.cpp$" "" program ${file})
    string(REPLACE "/" "_" program ${program})
  else()
    string(REGEX REPLACE "/.*$" "" dir ${file})
    set(program ${dir}_tests)
  endif()
  set(${variable} ${program} PARENT_SCOPE)
endfunction()

# vellum_unity_tests(<target>)
# A folder's test files compile in batches of VELLUM_TEST_UNITY_BATCH
# (CMake's unity build): the headers every test file includes (GoogleTest,
# the library's) are parsed once per batch instead of once per file, which
# was more than a third of a test file's compile. A batch is small enough
# that touching one test file recompiles a minute's work at most. Each
# file's file-scope names live in a namespace named after the file, so
# the files of a batch do not clash; __FILE__ still names each file, so
# GoogleTest, the batch launcher and the file environments see each case's
# own source.
set(VELLUM_TEST_UNITY_BATCH 8 CACHE STRING
  "Test files per unity batch of a folder's test program (0: no unity build)")
function(vellum_unity_tests target)
  if(VELLUM_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${VELLUM_TEST_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC warns when a class outside an anonymous namespace derives from
      # one inside it in an included file (a header shared by several
      # translation units would break the one-definition rule). The test
      # files a batch includes are each included once.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
