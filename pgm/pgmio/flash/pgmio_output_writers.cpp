// The raw programming data and tabular text writers, and the secondary file
// of a partial-reconfiguration mask file (h/pgmio_output_writers.h,
// PGMIO_ASSEMBLER_SCRIBE::write_pmsf_secondary_file, which runs the
// partial-reconfiguration interface of pgm/h/pgmio_pr_interface_export.h).
//
// Both writers take a byte stream in pieces (a bit vector or buffer is one
// piece), format or reverse into 1 MiB blocks and write each block once,
// through a temporary file that replaces the target only when complete.
// Callers: the raw output phase, the page writer, the helper image, the
// standard files and the conversion engine's seam.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_output_file.h"
#include "pgmio_output_writers.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_secret_output.h"
#include "pgmio_xml_enum_export.h"

#define WRITERS_REQUIRE(condition, text)                                                           \
    do {                                                                                           \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pof", __LINE__); \
    } while (0)

namespace {

bool post_io_error(const std::string& full_path) {
    pgmio_post_file_io_error(full_path);
    return false;
}

// "%3u," for every byte value: the tabular text's cells.
struct TTF_CELLS {
    std::array<char, 4 * 256> text{};
    constexpr TTF_CELLS() {
        for (int b = 0; b < 256; ++b) {
            char* p = &text[4 * b];
            p[0] = b >= 100 ? static_cast<char>('0' + b / 100) : ' ';
            p[1] = b >= 10 ? static_cast<char>('0' + b / 10 % 10) : ' ';
            p[2] = static_cast<char>('0' + b % 10);
            p[3] = ',';
        }
    }
};
constexpr TTF_CELLS TTF;

}  // namespace

bool pgmio_write_rpd_file(const FIO_PATH& path, const unsigned char* data, uint64_t n_bits, uint32_t skip_start,
                          uint32_t skip_length, bool reverse_bits, bool owner_only) {
    WRITERS_REQUIRE(n_bits % 8 == 0, "bitstream_bit_count % 8 == 0");
    return pgmio_write_rpd_file(path, pgmio_one_piece(data, n_bits / 8), skip_start, skip_length, reverse_bits,
                                owner_only);
}

bool pgmio_write_rpd_file(const FIO_PATH& path, const PGMIO_BYTE_SPANS& bytes, uint32_t skip_start,
                          uint32_t skip_length, bool reverse_bits, bool owner_only) {
    FIO_PATH target(path);
    target.extension(FIO_EXT_RPD);
    const std::string full_path = target.fullpath();
    pgmio_debug(2, "Writing %s", full_path.c_str());
    const uint64_t n = pgmio_byte_count(bytes);
    // The window is [skip_start, skip_start + skip_length) in 64 bits, so a
    // window reaching past 4 GiB neither wraps nor skips the file's start.
    uint64_t skip_begin = n;
    uint64_t skip_end = n;
    if (skip_length != 0) {
        skip_begin = std::min<uint64_t>(skip_start, n);
        skip_end = std::min<uint64_t>(uint64_t{skip_start} + skip_length, n);
    }

    PGMIO_OUTPUT_FILE file(full_path, false, pgmio_output_file_mode(owner_only));
    if (!file.is_open()) return post_io_error(full_path);
    std::vector<unsigned char> block;
    // Bytes [from, to) of one piece.
    const auto put = [&](const unsigned char* data, uint64_t from, uint64_t to) {
        if (from >= to) return true;
        if (!reverse_bits) return file.write(data + from, to - from);
        if (block.empty()) block.resize(std::min<uint64_t>(PGMIO_OUTPUT_BLOCK, std::max<uint64_t>(n, 1)));
        for (uint64_t at = from; at < to;) {
            const uint64_t m = std::min<uint64_t>(block.size(), to - at);
            pgmio_reverse_bits_copy(block.data(), data + at, m);
            if (!file.write(block.data(), m)) return false;
            at += m;
        }
        return true;
    };
    bool ok = true;
    uint64_t at = 0;  // stream offset of the piece's first byte
    for (const PGMIO_BYTE_SPAN& span : bytes) {
        const uint64_t end = at + span.size;
        // The piece's bytes before the window and after it.
        ok = put(span.data, 0, std::min(end, std::max(at, skip_begin)) - at) &&
             put(span.data, std::min(end, std::max(at, skip_end)) - at, span.size);
        if (!ok) break;
        at = end;
    }
    if (!file.finish() || !ok) return post_io_error(full_path);
    return true;
}

bool pgmio_write_ttf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR* vector) {
    const uint64_t n_bits = vector != nullptr ? vector->get_bit_size() : 0;
    WRITERS_REQUIRE(n_bits % 8 == 0, "bitstream_bit_count % 8 == 0");
    return pgmio_write_ttf_file(path, pgmio_one_piece(n_bits != 0 ? vector->get_base_address() : nullptr, n_bits / 8));
}

bool pgmio_write_ttf_file(const FIO_PATH& path, const PGMIO_BYTE_SPANS& bytes) {
    FIO_PATH target(path);
    const std::string ttf = fio_get_extension_string(FIO_EXT_TTF);
    if (target.extension().find(ttf) == std::string::npos) target.extension(ttf);
    const std::string full_path = target.fullpath();
    pgmio_debug(2, "Writing %s", full_path.c_str());
    const uint64_t n = pgmio_byte_count(bytes);

    PGMIO_OUTPUT_FILE file(full_path);
    if (!file.is_open()) return post_io_error(full_path);
    // A line is 16 cells and its break: 65 characters.
    constexpr std::size_t k_line = 16 * 4 + 1;
    std::vector<char> block(std::min<uint64_t>(PGMIO_OUTPUT_BLOCK, (n / 16 + 1) * k_line));
    std::size_t used = 0;
    bool ok = true;
    uint64_t i = 0;  // stream offset of the byte
    for (const PGMIO_BYTE_SPAN& span : bytes) {
        for (uint64_t k = 0; k < span.size && ok; ++k, ++i) {
            if (used + 5 > block.size()) {
                ok = file.write(block.data(), used);
                used = 0;
            }
            std::memcpy(&block[used], &TTF.text[4u * span.data[k]], 4);
            // No comma after the last byte; a break after every 16th.
            used += i + 1 < n ? 4 : 3;
            if ((i & 15) == 15) block[used++] = '\n';
        }
    }
    ok = ok && file.write(block.data(), used);
    if (!file.finish() || !ok) return post_io_error(full_path);
    return true;
}

void PGMIO_ASSEMBLER_SCRIBE::write_pmsf_secondary_file(FIO_PATH mask_path, std::string output_name,
                                                       PGMIO_FILE_OPTIONS* options, bool compress,
                                                       bool dynamic_compression) {
    // The exported member drops the result; the twin keeps it.
    (void)pgmio_write_pmsf_secondary_file(std::move(mask_path), std::move(output_name), options, compress,
                                          dynamic_compression);
}

bool pgmio_write_pmsf_secondary_file(FIO_PATH mask_path, std::string output_name, PGMIO_FILE_OPTIONS* options,
                                     bool compress, bool dynamic_compression) {
    const auto setup =
        std::make_unique<PGMIO_CCF>(FIO_PATH(output_name), "", options, 1, 0, false, 10.0, 1.0, false, true);
    setup->set_n_pages(1);
    setup->set_width(1);
    return PGMIO_PR_INTERFACE::read_pmsf_file(setup.get(), mask_path, compress, dynamic_compression, false, nullptr,
                                              nullptr) &&
           PGMIO_PR_INTERFACE::process_pr_commands(setup.get());
}

#undef WRITERS_REQUIRE
