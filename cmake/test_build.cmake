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

# vellum_link_whole_library(<target>)
# Links a program that needs all of vellum: its static initializers (the
# persistent classes' and the message ids' registrations) and its internal
# functions. With the tests built, that is the shared vellum_tests, one copy
# for all such programs (pgm/CMakeLists.txt); otherwise the archive whole.
# The program's own objects are compiled as for a shared library (-fPIC):
# they reach the library's data through the global offset table instead of
# copying it into the program (a copy relocation), which a protected name
# does not allow and which would move a sanitized global away from its
# guard zones.
function(vellum_link_whole_library target)
  if(TARGET vellum_tests)
    target_link_libraries(${target} PRIVATE vellum_tests)
    target_compile_options(${target} PRIVATE -fPIC)
    target_link_options(${target} PRIVATE -Wl,--no-as-needed)
  else()
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vellum_static>")
  endif()
  vellum_archive_program(${target})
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

# vellum_unity_tests(<target> [BATCH <n>])
# A folder's test files compile in batches of VELLUM_TEST_UNITY_BATCH
# (CMake's unity build): the headers every test file includes (GoogleTest,
# the library's) are parsed once per batch instead of once per file, which
# was more than a third of a test file's compile. A batch is small enough
# that touching one test file recompiles a minute's work at most. Each
# file's file-scope names live in a namespace named after the file, so
# the files of a batch do not clash; __FILE__ still names each file, so
# GoogleTest, the batch launcher and the file environments see each case's
# own source. BATCH gives a folder whose files are heavy to compile smaller
# batches (the smaller of BATCH and VELLUM_TEST_UNITY_BATCH is taken).
set(VELLUM_TEST_UNITY_BATCH 8 CACHE STRING
  "Test files per unity batch of a folder's test program (0: no unity build)")
function(vellum_unity_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BATCH" "")
  set(batch ${VELLUM_TEST_UNITY_BATCH})
  if(arg_BATCH AND batch GREATER arg_BATCH)
    set(batch ${arg_BATCH})
  endif()
  if(batch GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${batch})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC warns when a class outside an anonymous namespace derives from
      # one inside it in an included file (a header shared by several
      # translation units would break the one-definition rule). The test
      # files a batch includes are each included once.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# vellum_unity_sources(<target> [BY_FOLDER])
# With VELLUM_UNITY (set by ./dev test) a target's own sources compile in
# unity batches of at most VELLUM_UNITY_BATCH files, spread evenly over as
# few batches as that size allows: the headers they share (the library's,
# Boost, fmt, nlohmann/json, the standard library's) are parsed, and the
# templates they use instantiated and compiled, once per batch instead of
# once per source, which in the sanitized test build was most of an
# object's compile. BY_FOLDER keeps each folder's sources in batches of
# their own (the library's rooms). A source marked SKIP_UNITY_BUILD_INCLUSION
# before the call compiles alone. The sources of a batch must not clash:
# helpers in anonymous namespaces have names of their own in their room,
# and a source #undefs the macros it #defines. __FILE__ and the internal
# errors' component names still name each source. A build configured by
# hand keeps one object per source.
option(VELLUM_UNITY "Compile the library, platform, builders and fuzz targets in unity batches (the test build)" OFF)
set(VELLUM_UNITY_BATCH 8 CACHE STRING "Sources per unity batch of the library, platform, builders and fuzz targets")
function(vellum_unity_sources target)
  if(NOT VELLUM_UNITY OR NOT VELLUM_UNITY_BATCH GREATER 1)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "BY_FOLDER" "" "")
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # As for the test programs: a class of a source that has a member of a
    # type from its anonymous namespace is flagged once the source is
    # included, though each source is included once.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  get_target_property(sources ${target} SOURCES)
  set(folders)
  foreach(src ${sources})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    if(arg_BY_FOLDER)
      get_filename_component(dir ${src} DIRECTORY)
      get_filename_component(name ${dir} NAME)
    else()
      set(name ${target})
    endif()
    string(MAKE_C_IDENTIFIER "${name}" folder)
    if(NOT DEFINED files_${folder})
      list(APPEND folders ${folder})
    endif()
    list(APPEND files_${folder} ${src})
  endforeach()
  foreach(folder ${folders})
    list(LENGTH files_${folder} count)
    math(EXPR batches "(${count} + ${VELLUM_UNITY_BATCH} - 1) / ${VELLUM_UNITY_BATCH}")
    set(index 0)
    foreach(src ${files_${folder}})
      math(EXPR batch "${index} * ${batches} / ${count}")
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${folder}_${batch})
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
endfunction()

# vellum_pch_launcher(<target>)
# ccache caches a unit compiled with a precompiled header only when told
# that the header's macros and time stamps may be trusted: the target's
# compiles go through ccache with that sloppiness.
function(vellum_pch_launcher target)
  if(CCACHE_PROGRAM)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  endif()
endfunction()

# vellum_unity_precompiled_headers(<target> <header>...)
# With VELLUM_UNITY (the test build) the target's units load the named
# headers precompiled once for the target instead of parsing them again in
# each batch. Only headers from outside the tree, which a change of ours
# never rebuilds. A source with compile options of its own (the optimised
# kernels) compiles without: the header's build would not match its flags.
# A unit whose flags stop matching the header fails the build
# (-Winvalid-pch, which CMake adds, with -Werror) instead of parsing the
# headers silently. A build configured by hand keeps plain includes.
function(vellum_unity_precompiled_headers target)
  if(NOT VELLUM_UNITY)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    get_source_file_property(options ${src} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  vellum_pch_launcher(${target})
endfunction()
