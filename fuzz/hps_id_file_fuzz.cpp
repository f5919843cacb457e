// Fuzz target of the processor-system hand-off ID-file reader
// (PGMIO_F2P::backup_hps_signature). The input is written as the "id" file
// of a work folder and read back. A file the reader accepts must be the
// header line, "MD5 : " and the old MD5, "CRC32 : 0x" and the old CRC, in
// that order and each within its 127 characters; a refused file gives empty
// outputs. The seeds are ID files our hand-off writer wrote and damaged
// forms of them. Internal errors throw and count as findings; the
// sanitizers catch reads outside the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_f2p_export.h"

namespace hps_id_file_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("hps_id_file_fuzz_");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(work.path() / "id", std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
        if (!out) std::abort();
    }
    std::string md5 = "unset";
    std::string crc = "unset";
    const bool missing = PGMIO_F2P::backup_hps_signature(false, work.path().string() + "/", md5, crc);
    if (missing) {
        if (!md5.empty() || !crc.empty()) std::abort();
        return 0;
    }
    const std::string header = "Do not change the content of this file\n";
    const std::string md5_line = "MD5 : " + md5 + "\n";
    const std::string crc_line = "CRC32 : 0x" + crc;
    if (md5_line.size() > 127 || crc_line.size() + 1 > 128) std::abort();
    if (input.compare(0, header.size() + md5_line.size(), header + md5_line) != 0) std::abort();
    if (input.compare(header.size() + md5_line.size(), crc_line.size(), crc_line) != 0) std::abort();
    const size_t end = header.size() + md5_line.size() + crc_line.size();
    if (end < input.size() && input[end] != '\n') std::abort();
    return 0;
}

}  // namespace hps_id_file_fuzz
