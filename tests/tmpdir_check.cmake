# The temporary folder of a test run, run by CTest as the setup and cleanup
# of the fixture every test requires (tests/CMakeLists.txt):
#   cmake -DDIR=<folder> -DMODE=setup [-DBATCHES=<folder>] -P tmpdir_check.cmake
#     empties (or makes) the folder before the first test, and empties the
#     run's batch results (tests/support/test_batch.cpp) so none of an
#     earlier run is reported;
#   cmake -DDIR=<folder> -DMODE=check -P tmpdir_check.cmake
#     after the last test, fails naming what the tests left in it (fixture
#     roots, temporary outputs), and empties it for the next run.
if(NOT DIR OR NOT MODE)
  message(FATAL_ERROR "tmpdir_check.cmake: DIR and MODE are required")
endif()

if(MODE STREQUAL "setup")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  if(BATCHES)
    file(REMOVE_RECURSE "${BATCHES}")
    file(MAKE_DIRECTORY "${BATCHES}")
  endif()
elseif(MODE STREQUAL "check")
  file(GLOB left RELATIVE "${DIR}" "${DIR}/*")
  list(LENGTH left n_left)
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  if(n_left GREATER 0)
    list(SORT left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "the tests left ${n_left} entries in their temporary folder ${DIR}:\n  ${names}")
  endif()
else()
  message(FATAL_ERROR "tmpdir_check.cmake: unknown MODE ${MODE}")
endif()
