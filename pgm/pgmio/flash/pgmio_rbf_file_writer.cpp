// The raw binary file writer (pgm/h/pgmio_rbf_file_writer.h).
//
// The bytes go through a finished-or-nothing temporary file beside the
// target, so a failed write leaves the earlier file (or none) in place.
#include "pgmio_rbf_file_writer.h"

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_output_file.h"

namespace {

#define RBF_REQUIRE(condition, text)                                                            \
    do {                                                                                        \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_pof", __LINE__); \
    } while (0)

}  // namespace

bool pgmio_write_rbf_file(FIO_PATH path, const PGMIO_BIT_VECTOR* vector, bool compress, uint32_t word,
                          uint32_t word_position) {
    if (path.extension().find("rbf") == std::string::npos) path.extension("rbf");
    const std::string full_path = path.fullpath();
    pgmio_debug(2, "Writing %s", full_path.c_str());
    const auto fail = [&] {
        pgmio_post(pgmio_msg_e_file_io_error(full_path));
        return false;
    };
    if (vector == nullptr || vector->get_bit_size() == 0) return fail();
    const uint64_t n_bits = vector->get_bit_size();
    RBF_REQUIRE(n_bits % 8 == 0, "bitstream_bit_count % 8 == 0");
    const uint64_t n = n_bits / 8;
    const unsigned char* data = vector->get_base_address();
    // A word of 0 leaves the vector's own bytes in place, so a vector too
    // short for the word's position is still written whole.
    if (word != 0) RBF_REQUIRE(uint64_t{word_position} + 4 <= n, "vector shorter than word position + 4");

    PGMIO_OUTPUT_FILE file(full_path, compress);
    if (!file.is_open()) return fail();
    bool ok = true;
    if (word == 0) {
        ok = file.write(data, n);
    } else {
        const unsigned char le[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                     static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
        ok = file.write(data, word_position) && file.write(le, sizeof le) &&
             file.write(data + word_position + 4, n - word_position - 4);
    }
    if (!file.finish() || !ok) return fail();
    return true;
}
