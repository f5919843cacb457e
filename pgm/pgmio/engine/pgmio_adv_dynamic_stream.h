// The advanced dynamic compressor's verifying decode for the conversion
// engine (pgmio_f2p_compress.cpp): a stream is decoded as
// PGMIO_ADV_DYNAMIC_CMP::decompress_data() decodes it (header checked) and
// compared with the bytes it must give, without a buffer for the decoded
// bytes. Defined in pgmio_adv_dynamic_cmp.cpp; internal to the engine room.
#pragma once

#include <cstdint>

// True when the stream_size bytes at `stream` are a whole stream of the
// variant that decodes to exactly the n_expected bytes at `expected`.
bool pgmio_adv_dynamic_stream_decodes_to(const unsigned char* stream, uint64_t stream_size, bool four_bytes_boundary,
                                         const unsigned char* expected, uint64_t n_expected);
