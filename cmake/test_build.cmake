# How the programs that link the vellum archive whole are linked: the test
# programs, the fuzz-corpus runner and the builders the build runs
# (tools/). In the sanitized test build each is large and started many
# times, so both its link and its start-up count.

# vellum_test_program(<target>)
# A position-dependent executable: the sanitizers record every global and
# every checked operation with pointers to its name and source, which in a
# position-independent executable are millions of relative relocations the
# loader would apply at each start. Linked without PIE, the linker resolves
# them once. (The objects stay position-independent; only the link differs.)
function(vellum_test_program target)
  target_link_options(${target} PRIVATE -no-pie)
  if(VELLUM_TEST_LINKER)
    target_link_options(${target} PRIVATE -fuse-ld=${VELLUM_TEST_LINKER})
  endif()
endfunction()

# lld links a whole-archive test program several times faster than the GNU
# linker; the tests use it where it is installed (./dev installs it). The
# shipped libraries and brenna keep the default linker.
find_program(VELLUM_LLD ld.lld)
if(VELLUM_LLD)
  set(VELLUM_TEST_LINKER lld)
endif()

