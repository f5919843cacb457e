// Fuzz target: the BSDL reader over arbitrary file contents. Each input is
// written to a file and read; a definition reaches the in-memory JTAG server
// and the device index, which are reset after every input. Internal errors
// throw and count as findings; the sanitizers catch the rest.
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_bsdl_export.h"
#include "pgmio_device_export.h"
#include "scanclient/scanclient.h"

namespace bsdl_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR dir("bsdl_fuzz_");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const std::string path = (dir.path() / "input.bsd").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    PGMIO_BSDL reader;
    const uint32_t result = reader.parsing_bsdl(path);
    if (result > 4) __builtin_trap();
    if (reader.get_allow_none() && reader.get_Mask() != 0xFFFFFFFFu) __builtin_trap();
    // A second read with the same object starts from its reset.
    (void)reader.parsing_bsdl(path);
    ZOD_AVOICE_INDEX::unload();
    bji_test_reset();
    return 0;
}

}  // namespace bsdl_fuzz
