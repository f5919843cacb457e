// Observation points of the bitstream compression (pgmio_f2p_compress.cpp)
// for tests: the alignment handed to the core compressor by
// compress_bitstream, and the advanced compressor's output before
// adv_dynamic_compress_bitstream decodes it again (a test may change it to
// see the verification refuse it). Both are empty in production.
//
// Internal to the engine room; set by tests through
// PGMIO_F2P_COMPRESS_HOOKS_SCOPE, which puts the previous hooks back.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

struct PGMIO_F2P_COMPRESS_HOOKS {
    // The bit alignment and alignment flag of the core compressor's call.
    std::function<void(uint32_t n_bit_alignment, bool alignment_flag)> core_compressor_alignment;
    // The compressor's output before it is decoded again (and copied into
    // the result vector).
    std::function<void(unsigned char* data, uint64_t n_bytes)> adv_compressed_output;
};

// The hooks in force.
PGMIO_F2P_COMPRESS_HOOKS& pgmio_f2p_compress_hooks();

class PGMIO_F2P_COMPRESS_HOOKS_SCOPE {
public:
    explicit PGMIO_F2P_COMPRESS_HOOKS_SCOPE(PGMIO_F2P_COMPRESS_HOOKS hooks) : m_previous(pgmio_f2p_compress_hooks()) {
        pgmio_f2p_compress_hooks() = std::move(hooks);
    }
    ~PGMIO_F2P_COMPRESS_HOOKS_SCOPE() { pgmio_f2p_compress_hooks() = std::move(m_previous); }
    PGMIO_F2P_COMPRESS_HOOKS_SCOPE(const PGMIO_F2P_COMPRESS_HOOKS_SCOPE&) = delete;
    PGMIO_F2P_COMPRESS_HOOKS_SCOPE& operator=(const PGMIO_F2P_COMPRESS_HOOKS_SCOPE&) = delete;

private:
    PGMIO_F2P_COMPRESS_HOOKS m_previous;
};
