// The on-die configuration-flash block of one page: the page writer and the
// update-file writer turn the frames of an on-die flash page into the block
// "CFM<page>" that the on-die mapping places.
#include <memory>
#include <string>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"

bool pgmio_create_cfm_block(PGMIO_LOGICAL_ADDR_DATA*& block, const std::deque<PGMIO_BIT_VECTOR*>& frames,
                            PGMIO_CCF* setup) {
    uint64_t n_bits = 0;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) n_bits += (*it)->get_bit_size();
    const uint64_t n_bytes = (n_bits + 7) / 8;
    // The frames' bits follow one another without gaps, the last frame first.
    std::unique_ptr<unsigned char[]> packed(new unsigned char[n_bytes > 0 ? n_bytes : 1]());
    uint64_t at = 0;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        const PGMIO_BIT_VECTOR& frame = **it;
        PGMIO_BIT_VECTOR::bit_copy(frame.get_base_address(), 0, packed.get(), at, frame.get_bit_size(), true);
        at += frame.get_bit_size();
    }
    const auto size = static_cast<uint32_t>(n_bytes * 8);
    block = new PGMIO_LOGICAL_ADDR_DATA(0, 0xFFFFFFFFu, packed.get(), size, size,
                                        pgmio_format("CFM%d", setup->get_page()), 0, 0, false, false, false);
    return true;
}
