// The unified JTAG engine's array writer: every Boolean array of the
// engine's data sections (configuration bitstreams, flash data, bypass maps,
// digests, fuse and key data) goes through jam2_apl_write_buffer, which
// writes exactly one array under the caller's name and never splits it. The
// array text (hexadecimal digits, compressed stream, alphabet) is the
// template writer's, shared through pgmio_jam_compress.h.
//
// Callers: the data and flash sections of the engine
// (pgmio_jtag_unified_engine_data.cpp, pgmio_jtag_unified_engine_flash.cpp).
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "heapkit/heapkit_zeroed.h"
#include "pgmio_jam_compress.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"

namespace {

// Arrays of fewer bytes are written in the small hexadecimal form even when
// compressing: the compressed form would not pay off.
constexpr uint64_t k_small_bytes = 128;
constexpr int k_alphabet_line = 64;
constexpr char k_alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";

}  // namespace

void* PGMIO_JTAG_UNI_ENGINE::engine_calloc(uint64_t bytes) const {
    if (bytes > m_alloc_limit || bytes > SIZE_MAX) return nullptr;
    // calloc(0) may answer null; one byte keeps "null" meaning failure.
    return std::calloc(bytes == 0 ? 1 : static_cast<size_t>(bytes), 1);
}

unsigned char* PGMIO_JTAG_UNI_ENGINE::engine_zeroed_alloc(uint64_t bytes) const {
    if (bytes > m_alloc_limit || bytes > SIZE_MAX) return nullptr;
    return static_cast<unsigned char*>(mem_zeroed_alloc(bytes == 0 ? 1 : static_cast<size_t>(bytes)));
}

void PGMIO_JTAG_UNI_ENGINE::release_wiped(unsigned char* data, uint64_t n) const {
    if (data == nullptr) return;
    if (n != 0) OPENSSL_cleanse(data, static_cast<size_t>(n));
    if (m_release_hook != nullptr) m_release_hook(data, n);
    mem_zeroed_free(data);  // a mapped area or a heap block alike
}

void PGMIO_JTAG_UNI_ENGINE::jam2_apl_write_buffer(std::string name, const char* data, uint64_t bits) {
    if (m_outfp == nullptr) UNI_ENGINE_INTERNAL_ERROR("m_outfp");
    const auto* bytes_in = reinterpret_cast<const unsigned char*>(data);
    if (bits != 0 && bytes_in == nullptr) UNI_ENGINE_INTERNAL_ERROR("in_data != NULL");
    if (!m_compress) {
        pgmio_jam_write_hex_array(*m_outfp, name, bytes_in, bits, ";\n\n");
        return;
    }
    const uint64_t bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
    if (bytes < k_small_bytes) {
        if (m_conversion_mode != SVF_JAM_2 && m_conversion_mode != SVF_JBC_2)
            UNI_ENGINE_INTERNAL_ERROR("(m_conversion_mode == SVF_JAM_2) || (m_conversion_mode == SVF_JBC_2)");
        pgmio_jam_write_hex_array(*m_outfp, name, bytes_in, bits, ";\n");
        return;
    }
    // Every engine array is bounded below 2^32 bytes by its section (J2 is
    // refused above 2^31 - 1 bits, J11 chunks are at most 2^30 bits, tables
    // are smaller); a larger one here is a caller's fault.
    if (bytes > UINT32_MAX) UNI_ENGINE_INTERNAL_ERROR("bytes <= UINT32_MAX");
    // The compressor never writes past the capacity it is given (the input
    // size), so a work buffer of that size suffices. Its pages cost memory
    // only as the compressor writes them: a chunk of 128 MiB that compresses
    // to 100 MiB touches 100 MiB.
    // The work buffer may hold key bytes (compressed fuse and key data): the
    // bytes the compressor may have written are wiped before it is freed.
    // That is the whole buffer until the compressor answers (it may stop
    // half-way by an exception), then the count it answers; an overflow may
    // have filled the whole capacity. Bytes it never wrote are never touched.
    uint64_t written = 0;
    const auto wipe_written = [this, &written](unsigned char* p) { release_wiped(p, written); };
    std::unique_ptr<unsigned char, decltype(wipe_written)> work(engine_zeroed_alloc(bytes), wipe_written);
    // Bits of the last byte past the array's length are not the array's:
    // they are cleared before compressing (the hexadecimal form never reads
    // them), so equal arrays always give equal text. Only a last byte with
    // such bits set needs a cleared copy of the array.
    const unsigned char* source = bytes_in;
    const auto wiped = [this, bytes](unsigned char* p) { release_wiped(p, bytes); };
    std::unique_ptr<unsigned char, decltype(wiped)> masked(nullptr, wiped);
    const auto last_mask = static_cast<unsigned char>(bits % 8 != 0 ? (1u << (bits % 8)) - 1u : 0xFFu);
    if ((bytes_in[bytes - 1] & ~last_mask) != 0 && work != nullptr) {
        masked.reset(static_cast<unsigned char*>(engine_calloc(bytes)));
        if (masked != nullptr) {
            std::memcpy(masked.get(), bytes_in, static_cast<size_t>(bytes));
            masked.get()[bytes - 1] &= last_mask;
        }
        source = masked.get();
    }
    uint32_t got = 0;
    if (work != nullptr && source != nullptr) {
        const auto n = static_cast<uint32_t>(bytes);
        written = bytes;
        got = m_compress_hook != nullptr ? m_compress_hook(source, n, work.get(), n, m_conversion_mode)
                                         : pgmio_jam_compress(source, n, work.get(), n, m_conversion_mode);
        if (got != PGMIO_JAM_COMPRESS_OVERFLOW) written = std::min<uint64_t>(got, bytes);
    }
    // 0, the overflow marker and a result that does not shrink the data all
    // fall back to hexadecimal; sizes are compared in 64 bits.
    if (got != 0 && got != PGMIO_JAM_COMPRESS_OVERFLOW && uint64_t{got} < bytes)
        pgmio_jam_write_compressed_array(*m_outfp, name, bits, work.get(), got);
    else
        pgmio_jam_write_hex_array(*m_outfp, name, bytes_in, bits, ";\n\n");
}

void PGMIO_JTAG_UNI_ENGINE::jam2_apl_align_data(const char* data, uint64_t bits) {
    if (data == nullptr) UNI_ENGINE_INTERNAL_ERROR("in_data != NULL");
    if (m_outfp == nullptr) UNI_ENGINE_INTERNAL_ERROR("m_outfp");
    pgmio_jam_write_hex_digits(*m_outfp, reinterpret_cast<const unsigned char*>(data), bits);
    m_outfp->write(";\n", 2);
}

void PGMIO_JTAG_UNI_ENGINE::jam2_put_apl_data(int value, int* count) {
    // A value outside the alphabet would put a NUL into the file.
    if (value < 0 || value > 63) UNI_ENGINE_INTERNAL_ERROR("(value >= 0) && (value <= 63)");
    if (count == nullptr) UNI_ENGINE_INTERNAL_ERROR("count");
    if (m_outfp == nullptr) UNI_ENGINE_INTERNAL_ERROR("m_outfp");
    m_outfp->put(k_alphabet[value]);
    if (++*count >= k_alphabet_line) {
        m_outfp->put('\n');
        *count = 0;
    }
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_apl_alloc_buffer(char** buffer, unsigned long* size, unsigned long required) {
    if (buffer == nullptr || size == nullptr) UNI_ENGINE_INTERNAL_ERROR("buffer && size");
    if (*size >= required) return true;
    void* grown = engine_calloc(required);
    if (grown == nullptr) UNI_ENGINE_INTERNAL_ERROR("jam2_apl_alloc_buffer");
    if (*buffer != nullptr && *size != 0) std::memcpy(grown, *buffer, *size);
    std::free(*buffer);
    *buffer = static_cast<char*>(grown);
    *size = required;
    return true;
}
