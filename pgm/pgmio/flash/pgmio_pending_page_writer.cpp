// Placeholder definitions of the programming-image writer until its sources
// land; each refuses.
#include "pgmio_page_writer.h"

bool pgmio_write_bitstream(std::vector<PGMIO_LOGICAL_PAGE*>&, std::vector<PGMIO_LOGICAL_PAGE*>&, PGMIO_CCF*,
                           std::vector<std::string>*, uint32_t) {
    // Both page vectors and the string list stay as passed in, so the false carries no message.
    return false;
}
bool pgmio_write_bitstream_from_frames(std::deque<PGMIO_BIT_VECTOR*>&, PGMIO_CCF*, const ZOD_AVOICE*,
                                       std::vector<std::string>*, uint32_t) {
    return false;
}
// The outer vector is a copy, but its pointers still name the caller's deques, which are neither
// changed nor freed here.
bool pgmio_write_bitstream_from_columns(std::vector<std::deque<PGMIO_BIT_VECTOR*>*>, PGMIO_CCF*, const ZOD_AVOICE*,
                                        std::vector<std::string>*, uint32_t) {
    return false;
}
