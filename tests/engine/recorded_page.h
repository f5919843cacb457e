// What a recording page writer keeps of a logical page: one column's frame
// list stitched in sent order (reverse_byte_stitch without a count), as the
// raw binary writer lays it out. Used by the engine's end-to-end tests
// (driver_test.cpp, synroad_reference_test.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_f2p_export.h"

namespace recorded_page {

inline std::vector<uint8_t> stitched_column(const PGMIO_LOGICAL_PAGE& page, unsigned column) {
    std::unique_ptr<PGMIO_BIT_VECTOR> stitched(PGMIO_BIT_VECTOR::reverse_byte_stitch(page.get_column(column), false));
    const unsigned char* b = stitched->get_base_address();
    return {b, b + stitched->get_bit_size() / 8};
}

}  // namespace recorded_page
