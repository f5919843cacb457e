// Fuzz target: the chain-file word reader (every word mode, words and
// numbers) and the user parts reader over arbitrary file contents; what a
// read defines is written back through the user parts writer and read again.
// The in-memory JTAG server and the device index are reset after every
// input. Internal errors throw and count as findings.
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_cdf_export.h"
#include "pgmio_device_export.h"
#include "scanclient/scanclient.h"
#include "testmode/testmode.h"

namespace cdf_user_parts_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR dir("cdf_user_parts_fuzz_");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    tst_set_regtest_mode(true);
    MSG_RECORDER quiet;
    const std::string path = (dir.path() / "parts.txt").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (unsigned mode = 0; mode < 4; ++mode) {
        PGMIO_CDF_IFILE in(path, mode);
        std::string word;
        int number = 0;
        for (size_t guard = 0; guard <= size + 1; ++guard) {
            if (guard % 2) {
                in.read_number(number);
            } else {
                in.read_word(word);
            }
            if (in.at_end()) break;
        }
        if (!in.at_end()) __builtin_trap();  // every call consumes at least one character
    }
    if (PGMIO_CDF::read_usr_parts(path)) {
        const std::string written = (dir.path() / "written.txt").string();
        if (!PGMIO_CDF::write_usr_parts(written)) __builtin_trap();
        ZOD_AVOICE_INDEX::unload();
        bji_test_reset();
        (void)PGMIO_CDF::read_usr_parts(written);
    }
    ZOD_AVOICE_INDEX::unload();
    bji_test_reset();
    return 0;
}

}  // namespace cdf_user_parts_fuzz
