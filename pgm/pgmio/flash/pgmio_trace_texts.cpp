// The programming-file trace texts (h/pgmio_output_writers.h): seven level-2
// debug traces of values that the object-file reader and writer and the raw
// output phase handle. Each formats its text with the safe formatter, hands
// it to pgmio_debug with "%s" and returns it.
#include <string>

#include "pgmio_format.h"
#include "pgmio_output_writers.h"

namespace {

template <class... ARGS>
std::string trace(const char* format, const ARGS&... args) {
    // pgmio_format gives the diagnostic text when the values do not fit.
    std::string text = pgmio_format(format, args...);
    pgmio_debug(2, "%s", text.c_str());
    return text;
}

}  // namespace

std::string pgmio_format_unvm_size_read_message(int32_t size) {
    return trace("Reading UNVM_AVAILABLE_SIZE TAG and store it to bitfield...%d", size);
}

std::string pgmio_format_prpof_id_read_message(uint32_t id) {
    return trace("Reading PRPOF ID TAG and store it to bitfield...PRPOF ID is 0x%X", id);
}

std::string pgmio_format_prog_mode_read_message(int32_t mode) {
    return trace("Reading PROG_MODE TAG and store it to bitfield...PROG_MODE is %d", mode);
}

std::string pgmio_format_icb_info_read_message(int32_t size) {
    return trace("Reading PGMIO_PTAG_ICB_INFO TAG and store it to bitfield...size=%d bytes", size);
}

std::string pgmio_format_address_pair_read_message(uint32_t first, uint32_t second) {
    return trace("    0x%X:0x%X", first, second);
}

std::string pgmio_format_address_pair_write_message(int32_t first, int32_t second) {
    return trace("    0x%X : 0x%X", first, second);
}

std::string pgmio_format_rbf_crc_message(uint32_t crc, int32_t bit_size) {
    return trace("RBF crc32 = 0x%08X bit_size = %d", crc, bit_size);
}
