// deflater stand-in: zlib's compress2 and uncompress over whole buffers.
#include "deflater/deflater.h"

#include <zlib.h>

#include <limits>

static_assert(sizeof(uLong) >= sizeof(std::size_t), "zlib lengths must hold size_t");
static_assert(DEFLATER_BAD_ARGUMENT == Z_STREAM_ERROR && DEFLATER_BAD_DATA == Z_DATA_ERROR &&
                  DEFLATER_NO_MEMORY == Z_MEM_ERROR && DEFLATER_BUFFER_TOO_SMALL == Z_BUF_ERROR,
              "deflater codes are zlib's");

namespace {

bool bad_arguments(const unsigned char* dst, const std::size_t* dst_len, const unsigned char* src,
                   std::size_t src_len) {
    if (dst_len == nullptr) return true;
    if (dst == nullptr && *dst_len != 0) return true;
    return src == nullptr && src_len != 0;
}

// Maps zlib's result to ours: anything but Z_OK is a failure.
int finish(int rc, std::size_t* dst_len, uLongf produced) {
    if (rc != Z_OK) {
        *dst_len = 0;
        return rc < 0 ? rc : DEFLATER_BAD_DATA;
    }
    *dst_len = static_cast<std::size_t>(produced);
    return DEFLATER_OK;
}

}  // namespace

int zlib_compress(unsigned char* dst, std::size_t* dst_len, const unsigned char* src, std::size_t src_len) {
    if (bad_arguments(dst, dst_len, src, src_len)) {
        if (dst_len != nullptr) *dst_len = 0;
        return DEFLATER_BAD_ARGUMENT;
    }
    static const unsigned char EMPTY = 0;
    uLongf out = static_cast<uLongf>(*dst_len);
    // zlib refuses a null output pointer even for zero room: give it a
    // one-byte stand-in that it is told it may not use.
    unsigned char spare = 0;
    int rc = compress2(dst != nullptr ? dst : &spare, &out, src != nullptr ? src : &EMPTY,
                       static_cast<uLong>(src_len), Z_DEFAULT_COMPRESSION);
    return finish(rc, dst_len, out);
}

int zlib_uncompress(unsigned char* dst, std::size_t* dst_len, const unsigned char* src, std::size_t src_len) {
    if (bad_arguments(dst, dst_len, src, src_len)) {
        if (dst_len != nullptr) *dst_len = 0;
        return DEFLATER_BAD_ARGUMENT;
    }
    static const unsigned char EMPTY = 0;
    uLongf out = static_cast<uLongf>(*dst_len);
    unsigned char spare = 0;
    // With zero room zlib decodes into its own one-byte buffer to tell an
    // empty result from a too-small buffer; it never touches dst then.
    int rc = uncompress(dst != nullptr ? dst : &spare, &out, src != nullptr ? src : &EMPTY,
                        static_cast<uLong>(src_len));
    if (rc == Z_DATA_ERROR && *dst_len == 0) {
        // With no room zlib cannot tell "too small" from "bad data" and says
        // the latter. A stream that yields a byte into a one-byte probe
        // wanted room, not other data.
        unsigned char probe = 0;
        uLongf one = 1;
        int again = uncompress(&probe, &one, src != nullptr ? src : &EMPTY, static_cast<uLong>(src_len));
        if (again == Z_OK || again == Z_BUF_ERROR) rc = Z_BUF_ERROR;
    }
    return finish(rc, dst_len, out);
}

std::size_t zlib_compress_bound(std::size_t src_len) {
    return static_cast<std::size_t>(compressBound(static_cast<uLong>(src_len)));
}
