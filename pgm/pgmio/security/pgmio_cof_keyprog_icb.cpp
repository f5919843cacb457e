// Key programming of the internal-flash family: the key is programmed as
// part of the internal configuration block (ICB) of the configuration flash.
// The ICB words of a programmer object file are read, the key merged into a
// copy of them (bit order reversed within each 32-bit word; 128-bit flash
// words leave a gap of two words), the marker word written at three places,
// and the ICB backup record and its address turned into texts. The file
// itself is never changed.
#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_keyprog.h"
#include "pgmio_icb_words.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"

namespace {

constexpr uint32_t k_icb_bytes = 128;
constexpr uint32_t k_backup_bytes = 16;
constexpr uint32_t k_key_bits = 128;

uint32_t load_le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void store_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string hex(uint32_t v, int digits) { return PROGSHARED::convert_dword_to_hex_string(v, digits, true); }

void refuse_pof(const std::string& pof, const std::string& reason) {
    pgmio_post(pgmio_msg_e_fail_to_parse_file("POF", pof, reason));
}

}  // namespace

bool pgmio_keyprog_icb_texts(const FIO_PATH& pof, const unsigned char* key, uint32_t flash_word_width,
                             PGMIO_KEYPROG_TEXTS& t) {
    if (flash_word_width != 64 && flash_word_width != 128)
        MSG_INTERNAL_ERROR::report("flash_word_width == 64 || flash_word_width == 128", "PGMIO", "pgmio_cof",
                                   __LINE__);
    const std::string path = pof.fullpath();
    if (path.empty()) {
        pgmio_post(pgmio_msg_e_missing_input_file("POF"));
        return false;
    }
    PGM_CHAIN_ELEMENT element;
    element.set_path(pof);
    // The reader posts its own messages for a file it cannot read.
    if (!PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true, static_cast<PGMIO_CONFIG_SCHEME>(0),
                                                 false, false, false))
        return false;
    if (!element.is_marrowick(true)) {
        pgmio_post(pgmio_msg_e_invalid_ekp_input_file("Olvan 10", "pof"));
        return false;
    }
    const PGMIO_BITFIELD* image = element.get_bitfield();
    const unsigned char* data = image ? image->get_base_address() : nullptr;
    if (data == nullptr) {
        refuse_pof(path, "The file holds no configuration image.");
        return false;
    }
    const uint64_t size = image->get_byte_size();
    uint32_t address = 0;
    if (element.get_icb_backup_block(&address, nullptr, nullptr) == PGM_FLASH_BLOCK_INVALID) {
        refuse_pof(path, "The file has no ICB backup block.");
        return false;
    }
    if (address == 0 || address % 4 != 0) {
        refuse_pof(path, "The ICB backup address " + std::to_string(address) + " is not a non-zero multiple of 4.");
        return false;
    }
    if (size < k_icb_bytes || uint64_t{address} + k_backup_bytes > size) {
        refuse_pof(path, "The ICB words or the ICB backup record lie outside the image.");
        return false;
    }
    if (!element.check_icb_backup_integrity(data + address)) {
        refuse_pof(path, "The ICB backup record fails its integrity check.");
        return false;
    }

    unsigned char icb[k_icb_bytes];
    std::memcpy(icb, data, k_icb_bytes);
    for (uint32_t i = 0; i < k_key_bits; ++i) {
        const uint32_t bit = (31 - i % 32) + 32 * (i / 32) + (i >= 64 && flash_word_width == 128 ? 64 : 0);
        const unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
        if ((key[i / 8] >> (i % 8)) & 1u)
            icb[bit / 8] = static_cast<unsigned char>(icb[bit / 8] | mask);
        else
            icb[bit / 8] = static_cast<unsigned char>(icb[bit / 8] & ~mask);
    }
    static constexpr uint32_t k_markers_64[3] = {36, 40, 44};
    static constexpr uint32_t k_markers_128[3] = {68, 80, 84};
    for (uint32_t at : flash_word_width == 64 ? k_markers_64 : k_markers_128) store_le32(icb + at, PGMIO_ICB_MARKER_WORD);

    const uint32_t word_address = address / 4;
    uint32_t reversed = 0;
    for (uint32_t k = 0; k < 23; ++k)
        if ((word_address >> k) & 1u) reversed |= 1u << (22 - k);

    for (uint32_t j = 0; j < 32; ++j) t.icb_words[j] = hex(load_le32(icb + 4 * j), 8);
    for (uint32_t k = 0; k < 4; ++k) t.backup_words[k] = hex(load_le32(data + address + 4 * k), 8);
    t.backup_address = hex(reversed, 6);
    OPENSSL_cleanse(icb, sizeof icb);
    return true;
}
