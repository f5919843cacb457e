// deflater: whole-buffer compression and decompression (zlib format,
// RFC 1950), the stand-in for the suite's buffer compressor. Used for EKP
// key-programming files: the key-programming file writer compresses the JAM
// byte code with zlib_compress, and the device-file reader decompresses it
// with zlib_uncompress.
//
// Both take the destination buffer and, through dst_len, its size in bytes;
// on success they return 0 and leave in *dst_len the number of bytes
// produced. They never write past the given size. Any failure returns a
// non-zero value (zlib's negative code) and sets *dst_len to 0:
//   DEFLATER_BUFFER_TOO_SMALL  the result does not fit in dst_len bytes;
//   DEFLATER_BAD_DATA          the input is not a complete zlib stream
//                              (corrupt, truncated or empty);
//   DEFLATER_NO_MEMORY         zlib could not allocate its state;
//   DEFLATER_BAD_ARGUMENT      a null pointer where bytes are needed.
// The data bytes are moved in one call each (compress2/uncompress), never in
// small pieces.
#pragma once

#include <cstddef>

inline constexpr int DEFLATER_OK = 0;
inline constexpr int DEFLATER_BAD_ARGUMENT = -2;    // Z_STREAM_ERROR
inline constexpr int DEFLATER_BAD_DATA = -3;        // Z_DATA_ERROR
inline constexpr int DEFLATER_NO_MEMORY = -4;       // Z_MEM_ERROR
inline constexpr int DEFLATER_BUFFER_TOO_SMALL = -5;  // Z_BUF_ERROR

// Compresses src_len bytes of src into dst at zlib's default level. A
// destination of compress_bound(src_len) bytes always suffices (the
// 2 x size + 12 that callers allocate does too).
int zlib_compress(unsigned char* dst, std::size_t* dst_len, const unsigned char* src, std::size_t src_len);

// Decompresses the zlib stream in src (src_len bytes) into dst. Bytes after
// the end of the stream are ignored.
int zlib_uncompress(unsigned char* dst, std::size_t* dst_len, const unsigned char* src, std::size_t src_len);

// The largest size zlib_compress can produce for src_len input bytes.
std::size_t zlib_compress_bound(std::size_t src_len);
