// Fuzz target of the HPS IOCSR file reader (PGMIO_HPS_IOCSR_WRITER).
// The first input byte is a control byte: bit 0 set makes the harness write
// the correct CRC into the last two bytes, so mutations get past the CRC
// check (fuzz_crc_repair.h); the rest is written as a ".hiof" file and read
// in list mode and in dump mode. A file the reader accepts is written back from the records it gave
// and must read back to the same records. Internal errors throw and count
// as findings; the sanitizers catch reads outside the file's bytes and
// leaks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_crc_repair.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_hps_iocsr_export.h"

namespace hiof_fuzz {

namespace {

using LIST = std::unique_ptr<std::vector<HPS_IOCSR_INFO*>, void (*)(std::vector<HPS_IOCSR_INFO*>*)>;

LIST new_list() { return LIST(new std::vector<HPS_IOCSR_INFO*>(), pgmio_delete_hps_iocsr_list); }

bool read_list(const std::string& path, std::vector<HPS_IOCSR_INFO*>* list) {
    PGMIO_HPS_IOCSR_WRITER writer;
    return writer.pgmio_read_hiof_file(FIO_PATH(path), &list, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("hiof_fuzz_");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const std::string path = (work.path() / "input.hiof").string();
    {
        std::vector<uint8_t> file = size > 0 ? std::vector<uint8_t>(data + 1, data + size) : std::vector<uint8_t>{};
        if (size > 0 && (data[0] & 1u) != 0) fuzz_support::repair_crc(file);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    LIST list = new_list();
    const bool accepted = read_list(path, list.get());
    {
        // Dump mode prints on success only; flush first so the printed dump
        // follows what was printed before it.
        std::fflush(stdout);
        PGMIO_HPS_IOCSR_WRITER writer;
        if (writer.pgmio_read_hiof_file(FIO_PATH(path), nullptr, nullptr, nullptr) != accepted) std::abort();
    }
    if (accepted) {
        if (list->empty() || list->size() > 255) std::abort();
        const std::string again = (work.path() / "again.hiof").string();
        PGMIO_HPS_IOCSR_WRITER writer;
        const uint32_t header = 4u | 6u << 4 | static_cast<uint32_t>(list->size()) << 12;
        if (!writer.pgmio_write_hiof_file(FIO_PATH(again), "FUZZ", list.get(), header)) std::abort();
        LIST back = new_list();
        if (!read_list(again, back.get()) || back->size() != list->size()) std::abort();
        for (size_t i = 0; i < list->size(); ++i) {
            const HPS_IOCSR_INFO& a = *(*list)[i];
            const HPS_IOCSR_INFO& b = *(*back)[i];
            if (a.index != b.index || a.size_bits != b.size_bits || a.size_bytes != b.size_bytes ||
                a.start_index != b.start_index || a.block != b.block ||
                std::memcmp(a.data, b.data, (uint64_t{a.size_bits} + 7) / 8) != 0)
                std::abort();
        }
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return 0;
}

}  // namespace hiof_fuzz
