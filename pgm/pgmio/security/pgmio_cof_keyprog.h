// Pieces of the key-programming (EKP) writer that its source files share and
// its tests reach directly: the per-element texts, the STAPL program and the
// SVF side files made from them, the internal-flash (ICB) texts read from a
// programmer object file, the key-family groups and the compressor hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pathkit/pathkit.h"

class PGM_CHAIN_ELEMENT;

// Key families by their procedures.
bool pgmio_keyprog_is_nonvolatile(int32_t key_family);  // 6, 55, 62, 67
bool pgmio_keyprog_is_volatile(int32_t key_family);     // 55, 62, 65, 67
bool pgmio_keyprog_is_reversed(int32_t key_family);     // 15, 51
inline constexpr int32_t PGMIO_KEYPROG_FLASH_FAMILY = 73;

// The texts of one element (hexadecimal digits upper case). The key material
// in them is wiped when the object goes.
struct PGMIO_KEYPROG_TEXTS {
    int32_t key_family = 0;
    uint32_t key_bits = 0;
    uint32_t iv_bits = 0;
    uint32_t fuse_bits = 0;
    bool key_secure = false;         // key-secure switch
    bool skip_creator = false;       // the three creator notes are left out
    bool skip_verification = false;  // user families 8 and 19, 62 without an ES image
    bool with_ivs = false;           // key family 62 with initialisation vectors

    std::string pgm_name;   // DEVICE note
    std::string key;        // key bits / 4 digits, most significant bit first
    std::string checksum;   // 8 digits
    std::string fuse;       // key family 6: fuse bits / 4 digits, bit 0 first
    std::string init_iv;    // with_ivs: IV bits / 4 digits each
    std::string swizzled_iv;
    std::string idcode;     // 8 digits
    std::string idcode_mask;  // "0" and the low 28 bits as 7 digits

    // Key family 73.
    std::string icb_words[32];     // 8 digits each
    std::string backup_words[4];   // 8 digits each
    std::string backup_address;    // 6 digits

    PGMIO_KEYPROG_TEXTS() = default;
    PGMIO_KEYPROG_TEXTS(const PGMIO_KEYPROG_TEXTS&) = delete;
    PGMIO_KEYPROG_TEXTS& operator=(const PGMIO_KEYPROG_TEXTS&) = delete;
    ~PGMIO_KEYPROG_TEXTS();
};

// `bits` bits of `bytes` (bit i in byte i/8 at bit i mod 8) as bits/4 digits,
// the most significant bit first (bits a multiple of 8).
std::string pgmio_keyprog_msb_first_text(const unsigned char* bytes, uint32_t bits);

// The STAPL program without its CRC line; every line ends with a line feed.
std::string pgmio_keyprog_stapl_text(const PGMIO_KEYPROG_TEXTS& t);
// The program with its CRC line: "CRC hhhh;" holding CRC-16/X-25 of the text
// before it.
std::string pgmio_keyprog_with_crc(const std::string& text);
// The single-device SVF side files: the ".pgm" file (non-volatile key
// families and 73) and the ".cfg" file (volatile key families).
std::string pgmio_keyprog_svf_pgm_text(const PGMIO_KEYPROG_TEXTS& t);
std::string pgmio_keyprog_svf_cfg_text(const PGMIO_KEYPROG_TEXTS& t);

// Key family 73: reads the programmer object file `pof`, merges the first
// 128 key bits into a copy of its ICB words, writes the marker word and fills
// the ICB texts of `t`. `flash_word_width` is 64 or 128 (else an internal
// error). False, with the failure posted, when the file is missing, cannot
// be read, is no internal-flash programmer object file or holds no usable
// ICB backup record.
bool pgmio_keyprog_icb_texts(const FIO_PATH& pof, const unsigned char* key, uint32_t flash_word_width,
                             PGMIO_KEYPROG_TEXTS& t);

// Tests only: the compressor the writer calls instead of deflater's
// zlib_compress (null restores it).
using PGMIO_KEYPROG_COMPRESSOR = int (*)(unsigned char* dst, size_t* dst_len, const unsigned char* src,
                                         size_t src_len);
void pgmio_keyprog_set_compressor_for_tests(PGMIO_KEYPROG_COMPRESSOR compressor);
