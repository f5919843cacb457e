// Linked into every fuzz program (each libFuzzer target and the corpus
// runner): a crash must reach the sanitizer and the fuzzer, whose report and
// kept input are what a fuzz run is for.
//
// vellum installs its fatal-signal handler when it loads, over the
// sanitizer's; libFuzzer then keeps vellum's for SIGBUS (it replaces no
// handler already in place but that of SIGSEGV, whose old one it calls
// first). So vellum is asked to pass every fault it does not take itself
// (all but a file fault of a mapped input, which the reader survives) to the
// handler it replaced: the sanitizer's, which reports the fault and runs
// libFuzzer's death callback, which writes the input as a crash file.
// The sanitizer is also told to handle SIGILL, which it leaves alone by
// default, so that one has a handler to reach as well.
#include "crashhooks/crashhooks.h"

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "handle_sigill=1"; }

namespace fuzz_crash_handoff {
namespace {

[[maybe_unused]] const bool g_passing_faults_on = [] {
    main_set_pass_faults_on(true);
    return true;
}();

}  // namespace
}  // namespace fuzz_crash_handoff
