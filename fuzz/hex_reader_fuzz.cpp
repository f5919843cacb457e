// Fuzz target of the hexadecimal-record reader (PGMIO_HEX_READER).
// The first input byte is a control byte: bit 0 asks for the byte swap, bit 1
// makes the harness rewrite each record's checksum so mutations get past the
// checksum check. The rest is written as a file and read. Whatever the bytes,
// the reader must return without posting a message, and an accepted file
// must give blocks that lie inside the 32-bit address space and within the
// data cap. The sanitizers catch reads outside the buffers and leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_hex_repair.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "progshared/pgmio_hex_reader.h"

namespace hex_reader_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("hex_reader_fuzz_");
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 2u) != 0) fuzz_support::repair_hex_checksums(text);
    const auto path = work.path() / "input.hex";
    fuzz_support::write_file(path, text);
    MSG_RECORDER rec;
    PGMIO_HEX_READER reader;
    reader.set_file(path.string());
    const bool ok = reader.read_hex_file((data[0] & 1u) != 0, false);
    if (!rec.records().empty()) std::abort();
    if (ok != (reader.get_data_list() != nullptr)) std::abort();
    if (!ok) return 0;
    uint64_t total = 0;
    for (const PGMIO_HEX_DATA_BLOCK& b : *reader.get_data_list()) {
        if (b.get_end_address() < b.get_start_address()) std::abort();
        if (uint64_t{b.get_base_offset()} + b.get_end_address() > 0xFFFFFFFFu) std::abort();
        volatile uint8_t touch = b.get_data()[0];
        touch = b.get_data()[b.get_size() - 1];
        (void)touch;
        total += b.get_size();
    }
    // Byte swap may complete each block with two bytes.
    if (total > PGMIO_HEX_READER::max_data_bytes + 2 * reader.get_data_list()->size()) std::abort();
    return 0;
}

}  // namespace hex_reader_fuzz
