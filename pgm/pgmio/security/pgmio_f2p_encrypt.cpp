// The conversion engine's own encryption (PGMIO_F2P's security members):
// frame lists and plain buffers through aesengine, the element's IV with the
// option bits folded in, the imported IV of partial reconfiguration, the CRC
// of a signing-key file's fuse information and the certificate wrapper.
//
// A frame list is encrypted in one buffer: the frames to encrypt and the
// filler are copied once into a buffer big enough for the engine's whole
// blocks, encrypted there in place, and the buffer becomes the encrypted
// frame's bytes. Peak memory is the list plus that buffer; the list is
// changed only after the engine succeeded.
//
// Callers: the conversion driver through h/pgmio_f2p_seam.h (get_iv and the
// frame-list encrypt), the chain element's fuse checksum through
// h/pgmio_chain_element_seam.h (calculate_hky_crc), partial reconfiguration
// and the suite's tools (exported).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aesengine/aesengine.h"
#include "imageasm/imageasm.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_iv_option_map.h"
#include "pgmio_format.h"
#include "pgmio_large_pages.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"
#include "pgmio_owned_push.h"

namespace {

// The frame-generator block of configuration RAM.
constexpr uint32_t k_npcf_block_cram = 37;

uint32_t engine_code(PGMIO_AES_MODE mode) {
    switch (mode) {
        case PGMIO_AES_MODE_CTR:
            return 7;
        case PGMIO_AES_MODE_CBC:
            return 5;
        case PGMIO_AES_MODE_CTR_FILLED:
            return 8;
        case PGMIO_AES_MODE_CTR_FLASH:
            return 23;
    }
    F2P_REQUIRE(false, "Unsupported AES mode");
    return 0;
}

// The one engine call of both encryptions: src_bits of `src` into `dst`
// (which may be `src`), holding at least 16 * ceil(bits / 128) bytes.
bool run_engine(PGMIO_AES_MODE mode, const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                uint32_t iv_bits, const unsigned char* src, uint64_t src_bits, unsigned char* dst, uint64_t& out_len) {
    const uint32_t code = engine_code(mode);
    PGM_AES engine;
    return engine.do_something(src, dst, src_bits, out_len, key, key_bits, iv, iv_bits, code) == PGM_AES_OK;
}

uint64_t whole_blocks_plus_room(uint64_t bits) { return PGM_AES::output_length(bits) + 256; }

bool set_bit(const unsigned char* bytes, uint32_t bit) { return ((bytes[bit / 8] >> (bit % 8)) & 1u) != 0; }

// Whether `path` names a file now, and which one (device and inode).
struct FILE_ID {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FILE_ID&) const = default;
};

FILE_ID file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, st.st_dev, st.st_ino};
}

}  // namespace

bool PGMIO_F2P::encrypt(PGMIO_AES_MODE mode, const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                        uint32_t iv_bits, BV_LIST& list, bool fbgen_flow) {
    F2P_REQUIRE(key != nullptr, "key_ptr != NULL");

    // Once a frame is marked encrypted-and-compressed (or compressed), so
    // must every later one be.
    bool enc_cmp_is_enabled = false;
    bool cmp_is_enabled = false;
    for (const PGMIO_BIT_VECTOR* frame : list) {
        const bool enc_cmp = frame->is_encrypted_compressed() || frame->is_dev_cfg_encrypted_compressed();
        F2P_REQUIRE(!enc_cmp_is_enabled || enc_cmp, "!enc_cmp_is_enabled");
        enc_cmp_is_enabled = enc_cmp_is_enabled || enc_cmp;
        const bool cmp = frame->is_compressed_only() || frame->is_dev_cfg_compressed_only();
        F2P_REQUIRE(!cmp_is_enabled || cmp, "!cmp_is_enabled");
        cmp_is_enabled = cmp_is_enabled || cmp;
    }

    // The frames sent in the clear (in the generator flow, every frame before
    // the first CRAM block; otherwise the option and CFF frames) and the
    // frames to encrypt, each in list order.
    std::vector<PGMIO_BIT_VECTOR*> clear_frames;
    std::vector<const PGMIO_BIT_VECTOR*> encrypt_frames;
    bool before_cram = true;
    for (PGMIO_BIT_VECTOR* frame : list) {
        bool clear;
        if (fbgen_flow) {
            before_cram = before_cram && frame->get_fbgen_block_type() != k_npcf_block_cram;
            clear = before_cram;
        } else {
            const PGMIO_BIT_VECTOR_TYPE type = frame->get_type();
            clear = type == PGMIO_OPTION_FRAME || type == PGMIO_BIT_VECTOR_TYPE(2);
            F2P_REQUIRE(clear || type == PGMIO_POSTAMBLE || type == PGMIO_CORE_FRAME || type == PGMIO_CORE_D4_FRAME,
                        "(type == PGMIO_POSTAMBLE) || (type == PGMIO_CORE_FRAME) || (type == PGMIO_CORE_D4_FRAME)");
        }
        if (clear)
            clear_frames.push_back(frame);
        else
            encrypt_frames.push_back(frame);
    }
    F2P_REQUIRE(!encrypt_frames.empty(), "temp_list.size() > 0");
    F2P_REQUIRE(!clear_frames.empty(), "encrypted_list.size() > 0");

    const uint64_t filler_bits = mode == PGMIO_AES_MODE_CTR_FILLED ? (cmp_is_enabled ? 0 : 256) : 136;
    uint64_t stitched_bits = filler_bits;
    for (const PGMIO_BIT_VECTOR* frame : encrypt_frames) {
        F2P_REQUIRE(frame->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
        stitched_bits += frame->get_bit_size();
    }
    const uint32_t padding = list.back()->get_padding();
    F2P_REQUIRE(padding <= stitched_bits, "padding <= stitched bit count");
    const uint64_t encrypt_bits = stitched_bits - padding;

    // The stitched frames and the filler, then zeros: the engine sees the
    // bytes of the bits to encrypt, and the encrypted frame's bytes past
    // them are the engine's output for zeros, as with a separate buffer.
    const uint64_t stitched_bytes = stitched_bits / 8;
    const uint64_t encrypt_bytes = (encrypt_bits + 7) / 8;
    const uint64_t buffer_bytes = std::max(whole_blocks_plus_room(encrypt_bits), stitched_bytes);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[buffer_bytes]);
    pgmio_prefer_large_pages(buffer.get(), buffer_bytes);
    uint64_t at = 0;
    for (const PGMIO_BIT_VECTOR* frame : encrypt_frames) {
        const uint64_t n = frame->get_bit_size() / 8;
        if (n != 0) std::memcpy(buffer.get() + at, frame->get_base_address(), n);
        at += n;
    }
    std::memset(buffer.get() + at, 0xFF, filler_bits / 8);
    std::memset(buffer.get() + encrypt_bytes, 0, buffer_bytes - encrypt_bytes);

    uint64_t out_len = 0;
    if (!run_engine(mode, key, key_bits, iv, iv_bits, buffer.get(), encrypt_bits, buffer.get(), out_len)) return false;

    auto encrypted = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{0}, false, PGMIO_CORE_FRAME);
    encrypted->adopt_data(stitched_bits, buffer.release());
    encrypted->set_padding(padding);
    encrypted->set_encrypted_compressed(true);
    encrypted->set_dev_cfg_encrypted_compressed(true);
    encrypted->set_encrypted_only(true);
    encrypted->set_dev_cfg_encrypted_only(true);
    encrypted->set_compressed_only(cmp_is_enabled);
    encrypted->set_dev_cfg_compressed_only(cmp_is_enabled);

    for (const PGMIO_BIT_VECTOR* frame : encrypt_frames) delete frame;
    list.assign(clear_frames.begin(), clear_frames.end());
    for (PGMIO_BIT_VECTOR* frame : list) {
        frame->set_dev_cfg_encrypted_compressed(true);
        frame->set_dev_cfg_encrypted_only(true);
    }
    pgmio_push_back_owned(list, std::move(encrypted));
    return true;
}

bool PGMIO_F2P::encrypt(PGMIO_AES_MODE mode, const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                        uint32_t iv_bits, const unsigned char* src, uint32_t src_bits, unsigned char** dst,
                        uint32_t& out_len) {
    F2P_REQUIRE(src != nullptr, "src_ptr != NULL");
    F2P_REQUIRE(dst != nullptr, "dst_ptr != NULL");
    F2P_REQUIRE(key != nullptr, "key_ptr != NULL");
    F2P_REQUIRE(iv != nullptr, "iv_ptr != NULL");
    engine_code(mode);
    const uint64_t n_bytes = whole_blocks_plus_room(src_bits);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[n_bytes]());
    uint64_t n = 0;
    const bool ok = run_engine(mode, key, key_bits, iv, iv_bits, src, src_bits, buffer.get(), n);
    out_len = static_cast<uint32_t>(n);
    *dst = ok ? buffer.release() : nullptr;
    return ok;
}

unsigned char* PGMIO_F2P::get_iv(PGM_CHAIN_ELEMENT* element, const PGMIO_BIT_VECTOR* option_frame) {
    F2P_REQUIRE(element != nullptr, "element");
    const uint32_t n_iv_bits = element->get_n_iv_bits();
    const size_t n_bytes = (size_t(n_iv_bits) + 7) / 8;
    m_iv.assign(n_bytes, 0);
    if (n_bytes != 0) {
        F2P_REQUIRE(element->get_iv() != nullptr, "element->get_iv() != NULL");
        std::memcpy(m_iv.data(), element->get_iv(), n_bytes);
    }
    if (option_frame == nullptr) return m_iv.data();

    F2P_REQUIRE(option_frame->get_type() == PGMIO_OPTION_FRAME,
                "option_register_bit_vector->get_type() == PGMIO_OPTION_FRAME");
    std::unique_ptr<unsigned char[]> value;
    uint32_t value_bits = 0;
    uint32_t current = UINT32_MAX;
    for (const PGMIO_F2P_IV_OPTION_ROW& row : PGMIO_F2P_IV_OPTION_MAP) {
        if (row.option != current) {
            current = row.option;
            value.reset(get_option_data(option_frame, PGMIO_PCF_OPTIONS_ENUM(row.option), m_cb_data_width, value_bits));
            F2P_REQUIRE(value != nullptr, "option_data");
        }
        F2P_REQUIRE(row.option_bit < value_bits, "option bit inside the option's value");
        F2P_REQUIRE(row.iv_bit < n_iv_bits, "IV bit inside the IV");
        const unsigned char mask = static_cast<unsigned char>(1u << (row.iv_bit % 8));
        unsigned char& byte = m_iv[row.iv_bit / 8];
        byte = static_cast<unsigned char>(set_bit(value.get(), row.option_bit) ? (byte | mask) : (byte & ~mask));
    }
    element->set_swizzled_iv(m_iv.data());
    return m_iv.data();
}

unsigned char* PGMIO_F2P::get_iv_for_pr(PGM_CHAIN_ELEMENT* element) {
    F2P_REQUIRE(element != nullptr, "element");
    F2P_REQUIRE(element->import_iv(), "element->import_iv()");
    const size_t n_bytes = (size_t(element->get_n_iv_bits()) + 7) / 8;
    const unsigned char* imported = element->get_imported_swizzled_iv();
    m_iv.assign(imported, imported + n_bytes);
    return m_iv.data();
}

uint32_t PGMIO_F2P::calculate_hky_crc(const FIO_PATH& path) {
    const std::string full_path = path.fullpath();
    uint32_t size = 0;
    const std::unique_ptr<uint8_t[]> info(BITASM_MGR::get_hky_fuse_info(full_path, size, true));
    if (info == nullptr || size == 0) return 0;
    const uint32_t crc =
        PROGSHARED::lsb_calculate_crc32(info.get(), 0, uint64_t{size} * 8, 0x80000000u, 0xC8DF352Fu, false, true);
    pgmio_trace(2, "hky path = %s, crc32 = 0x%08x", full_path, crc);
    return crc;
}

void PGMIO_F2P::create_cert(const std::string& kind, const std::string& output, unsigned char* data,
                            unsigned long value1, unsigned long value2, unsigned char* second,
                            const std::vector<unsigned char*>& buffers, unsigned long value3, const std::string& text,
                            bool flag) {
    // An older file at the output does not count as written: the generator
    // replaces the file, so a written one is a new file.
    const FILE_ID before = file_id(output);
    BITASM_MGR::gen_cert(output, data, value1, value2, second, buffers, value3, text, flag);
    const FILE_ID after = file_id(output);
    if (after.exists && after != before) {
        pgmio_post(pgmio_msg_i_file_created(kind, output));
        return;
    }
    std::string extension = FIO_PATH(output).extension();
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    pgmio_post(pgmio_msg_e_fail_to_create_file(extension, output, "The certificate generator wrote no file."));
}
