// progshared: the frame writer of DAT files (PROGSHARED::print_dat_file).
//
// Bytes are formatted from the digit table PROGSHARED_HEX_DIGITS into a
// block buffer that goes to the stream a block at a time. Called by vellum's raw output phase.
#include <algorithm>
#include <cstring>
#include <vector>

#include "progshared/progshared.h"

namespace {

constexpr std::size_t k_block = std::size_t{64} << 10;

}  // namespace

bool PROGSHARED::print_dat_file(std::ostream& file, const unsigned char* data, uint64_t n_bytes, int bytes_per_line,
                                const std::string& label) {
    const uint64_t per_line = bytes_per_line < 1 ? 1 : static_cast<uint64_t>(bytes_per_line);
    file << label << '\n';
    std::vector<char> block(k_block + 3);
    std::size_t used = 0;
    for (uint64_t i = 0; i < n_bytes && file.good(); ++i) {
        if (used + 3 > k_block) {
            file.write(block.data(), static_cast<std::streamsize>(used));
            used = 0;
        }
        std::memcpy(&block[used], &PROGSHARED_HEX_DIGITS.text[2u * data[i]], 2);
        used += 2;
        // A blank between bytes, a line break after a line's last byte.
        block[used++] = (i + 1) % per_line == 0 || i + 1 == n_bytes ? '\n' : ' ';
    }
    file.write(block.data(), static_cast<std::streamsize>(used));
    return file.good();
}
