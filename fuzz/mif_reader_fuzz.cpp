// Fuzz target of the memory-initialization file reader (PGMIO_MIF_READER).
// The input is written as a file and read. Whatever the bytes, the reader
// must return without posting a message, and an accepted file must give
// WIDTH × DEPTH bits within the cap, all of them readable. The sanitizers
// catch reads outside the buffers and leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "progshared/pgmio_mif_reader.h"

namespace mif_reader_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("mif_reader_fuzz_");
    const auto path = work.path() / "input.mif";
    fuzz_support::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
    MSG_RECORDER rec;
    PGMIO_MIF_READER reader;
    reader.set_file(path.string());
    const bool ok = reader.can_read_mif_file(true);
    if (!rec.records().empty()) std::abort();
    if (!ok) {
        if (reader.get_data() != nullptr || reader.get_bit_size() != 0) std::abort();
        return 0;
    }
    const uint64_t bits = reader.get_bit_size();
    if (bits == 0 || bits > PGMIO_MIF_READER::max_bits) std::abort();
    if (bits != uint64_t{reader.get_width()} * reader.get_depth()) std::abort();
    volatile uint8_t touch = reader.get_data()[(bits - 1) / 8];
    (void)touch;
    return 0;
}

}  // namespace mif_reader_fuzz
