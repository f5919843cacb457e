// vellum_devicedb_build: the device-database builder command, run by the
// build (tools/devicedb/CMakeLists.txt) once for all sources in
// data/devicedb/pcf/.
//
//   vellum_devicedb_build --out <device-database folder> <source.json>...
//
// Writes <folder>/programmer/<name>.pcf and <name>_pcf.ddb per source; a bad
// source ends with a message on stderr, exit code 1 and none of its files.
#include <iostream>
#include <string>
#include <vector>

#include "devicedb_build.h"
#include "noticer/noticer.h"

int main(int argc, char** argv) {
    // An internal error of the library while building records is a fault of
    // a source the checks let through; report it like any refused source
    // (and clean up) instead of ending the process on the spot.
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    std::vector<std::string> args(argv + 1, argv + argc);
    return vellum_devicedb::run_builder(args, std::cerr);
}
