// The raw binary file writer (pgm/h/pgmio_rbf_file_writer.h).
//
// The bytes go through a finished-or-nothing temporary file beside the
// target, so a failed write leaves the earlier file (or none) in place.
#include "pgmio_rbf_file_writer.h"

#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "streamkit/streamkit.h"

namespace {

#define RBF_REQUIRE(condition, text)                                                            \
    do {                                                                                        \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_pof", __LINE__); \
    } while (0)

bool write_all(std::ostream& out, const unsigned char* data, uint64_t n) {
    // std::streamsize is signed; large vectors go in bounded pieces.
    constexpr uint64_t k_piece = uint64_t{1} << 30;
    while (n > 0 && out.good()) {
        const uint64_t piece = n < k_piece ? n : k_piece;
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(piece));
        data += piece;
        n -= piece;
    }
    return out.good();
}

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
    if (word != 0) RBF_REQUIRE(uint64_t{word_position} + 4 <= n, "bv_n_bytes >= position + 4");

    // Declared before the stream, so the stream is closed before an
    // uncommitted temporary file is removed.
    FIO_TEMP_OUTPUT temp(full_path);
    HTL_ZOFSTREAM stream(nullptr, std::ios_base::out);
    if (!temp.temp_path().empty())
        stream.open(temp.temp_path().c_str(), std::ios_base::out | std::ios_base::binary, compress, nullptr,
                    HTL_SHARE_DEFAULT, HTL_DEFAULT_COMPRESSION_LEVEL, true);
    if (temp.temp_path().empty() || !stream.good()) return fail();

    bool ok = true;
    if (word == 0) {
        ok = write_all(stream, data, n);
    } else {
        const unsigned char le[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                     static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
        ok = write_all(stream, data, word_position) && write_all(stream, le, sizeof le) &&
             write_all(stream, data + word_position + 4, n - word_position - 4);
    }
    stream.close();
    if (!ok || !stream.good() || !temp.commit()) return fail();
    return true;
}
