// The raw binary file writer (pgm/h/pgmio_rbf_file_writer.h): a bit vector
// is written as a stream of one piece.
//
// The bytes go through a finished-or-nothing temporary file beside the
// target, so a failed write leaves the earlier file (or none) in place.
#include "pgmio_rbf_file_writer.h"

#include <algorithm>
#include <utility>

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
    const uint64_t n_bits = vector != nullptr ? vector->get_bit_size() : 0;
    RBF_REQUIRE(n_bits % 8 == 0, "bitstream_bit_count % 8 == 0");
    return pgmio_write_rbf_file(std::move(path),
                                pgmio_one_piece(n_bits != 0 ? vector->get_base_address() : nullptr, n_bits / 8),
                                compress, word, word_position);
}

bool pgmio_write_rbf_file(FIO_PATH path, const PGMIO_BYTE_SPANS& bytes, bool compress, uint32_t word,
                          uint32_t word_position) {
    if (path.extension().find("rbf") == std::string::npos) path.extension("rbf");
    const std::string full_path = path.fullpath();
    pgmio_debug(2, "Writing %s", full_path.c_str());
    const auto fail = [&] {
        pgmio_post_file_io_error(full_path);
        return false;
    };
    const uint64_t n = pgmio_byte_count(bytes);
    if (n == 0) return fail();
    // A word of 0 leaves the bytes in place, so a stream too short for the
    // word's position is still written whole.
    if (word != 0) RBF_REQUIRE(uint64_t{word_position} + 4 <= n, "vector shorter than word position + 4");
    const unsigned char le[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                 static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    // The stream's bytes [word_begin, word_end) are the word's, wherever the
    // pieces put them.
    const uint64_t word_begin = word != 0 ? word_position : n;
    const uint64_t word_end = word != 0 ? uint64_t{word_position} + 4 : n;

    PGMIO_OUTPUT_FILE file(full_path, compress);
    if (!file.is_open()) return fail();
    bool ok = true;
    uint64_t at = 0;  // stream offset of the piece's first byte
    for (const PGMIO_BYTE_SPAN& span : bytes) {
        const uint64_t end = at + span.size;
        const uint64_t before = std::min(end, std::max(at, word_begin));
        const uint64_t after = std::min(end, std::max(at, word_end));
        if (before > at) ok = ok && file.write(span.data, before - at);
        if (after > before) ok = ok && file.write(le + (before - word_begin), after - before);
        if (end > after) ok = ok && file.write(span.data + (after - at), end - after);
        if (!ok) break;
        at = end;
    }
    if (!file.finish() || !ok) return fail();
    return true;
}

#undef RBF_REQUIRE
