// PGMIO_CCF::generate_key_prog_file: one key-programming (EKP) file per
// marked chain element. The element's key (and fuse data, initialisation
// vectors or internal-flash words) become a STAPL program with its CRC line,
// compiled to byte code by bytecoder and compressed by deflater; on request
// a copy of the STAPL text and single-device SVF side files go beside it.
//
// Key material only ever lands in files of mode 0600: the STAPL text and the
// byte code are exclusive 0600 files of the request's private side folder
// (GEN_SIDE_FOLDER, 0700), removed on every path, and every file beside the EKP path is written whole through
// FIO_TEMP_OUTPUT, so a failure leaves no partial file and an earlier file
// untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>


#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "basekit/side_folder.h"
#include "basekit/wiped.h"
#include "bytecoder/bytecoder.h"
#include "deflater/deflater.h"
#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_keyprog.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_secret_output.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

#define KEYPROG_REQUIRE(condition, text)                                                    \
    do {                                                                                    \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_cof", __LINE__); \
    } while (0)

namespace {

PGMIO_KEYPROG_COMPRESSOR g_compressor = nullptr;

// Switch bits of the setup's key-programming option byte.
constexpr uint8_t k_allow = 0x01;
constexpr uint8_t k_key_secure = 0x02;
constexpr uint8_t k_keep_stapl = 0x04;
constexpr uint8_t k_uncompressed = 0x08;
constexpr uint8_t k_svf = 0x10;

// A side file in the request's private side folder, created exclusively
// (0600) and removed when the object goes; the descriptor of its creation
// is handed to whoever writes it.
class TEMP_FILE {
public:
    TEMP_FILE(GEN_SIDE_FOLDER& side, const char* prefix, const char* extension)
        : m_side(side), m_fd(side.create(prefix, extension, m_path)) {}
    ~TEMP_FILE() {
        bk_close_fd(m_fd);
        if (!m_path.empty()) m_side.remove(m_path);
    }
    TEMP_FILE(const TEMP_FILE&) = delete;
    TEMP_FILE& operator=(const TEMP_FILE&) = delete;
    const std::string& path() const { return m_path; }
    // The descriptor, handed over once (-1 after).
    int take_fd() { return std::exchange(m_fd, -1); }

private:
    GEN_SIDE_FOLDER& m_side;
    std::string m_path;
    int m_fd = -1;
};

// Byte buffers and texts that are wiped before they are released.
using WIPED = GEN_WIPED_BYTES;
using WIPED_TEXT = GEN_WIPED_TEXT;

void post_file_error(const std::string& path) { pgmio_post_file_io_error(path); }

bool write_file(const std::string& path, const void* data, size_t size) {
    if (FIO_TEMP_OUTPUT::write_whole(path, data, size, PGMIO_SECRET_FILE_MODE)) return true;
    post_file_error(path);
    return false;
}

bool write_text_file(const std::string& path, const std::string& text) {
    return write_file(path, text.data(), text.size());
}

// The whole file open as `fd`, from its start, into `into`; false when it
// is empty or cannot be read whole.
bool read_whole(int fd, WIPED& into) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
    into.bytes.assign(static_cast<size_t>(info.st_size), 0);
    for (size_t at = 0; at < into.bytes.size();) {
        const ssize_t n = ::pread(fd, into.bytes.data() + at, into.bytes.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

std::string hex8(uint32_t v) { return PROGSHARED::convert_dword_to_hex_string(v, 8, true); }

// The fuse text of key family 6: fuse bits / 4 digits, bit 4k the most
// significant bit of digit k (bit 0 first).
std::string fuse_text(uint32_t fuse_bits, uint32_t position) {
    static const char k_digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint32_t k = 0; k < fuse_bits / 4; ++k) {
        unsigned digit = 0;
        for (uint32_t b = 0; b < 4; ++b)
            if (4 * k + b == position) digit |= 8u >> b;
        out += k_digits[digit];
    }
    return out;
}

// The element's name in messages: its display name, else the device's name.
std::string element_name(const PGM_CHAIN_ELEMENT& e, const ZOD_AVOICE& device) {
    const std::string display = e.get_user_display_name();
    return display.empty() ? device.get_name() : display;
}

void refuse(const std::string& ekp, const std::string& reason) {
    pgmio_post(pgmio_msg_e_fail_to_create_file("EKP", ekp, reason));
}

// Builds the texts of one element; false (posted) when the element cannot
// have a key-programming file.
bool build_texts(const PGMIO_CCF& setup, PGM_CHAIN_ELEMENT& e, const FIO_PATH& pof, const std::string& ekp,
                 PGMIO_KEYPROG_TEXTS& t) {
    const ZOD_AVOICE* device = e.get_device();
    KEYPROG_REQUIRE(device != nullptr, "device != NULL");
    if (device == nullptr) return false;
    const ZODAVO_DEVICE_INFO* info = device->get_info();
    const uint8_t switches = setup.get_key_prog_options();
    if (info->key_bit_count == 0 || (!info->aes_supported && (switches & k_allow) == 0)) {
        refuse(ekp, "Device " + element_name(e, *device) + " does not support encryption.");
        return false;
    }
    t.key_family = info->key_family;
    t.key_bits = info->key_bit_count;
    t.iv_bits = info->iv_bit_count;
    t.fuse_bits = info->fuse_bit_count;
    t.key_secure = (switches & k_key_secure) != 0;
    const int32_t user_family = static_cast<int32_t>(device->get_user_family_type());
    t.skip_verification = user_family == 8 || user_family == 19 || (user_family == 62 && !e.is_es_pof());

    const unsigned char* key = e.get_key(PGM_AES_KEY_1);
    if (key == nullptr) {
        refuse(ekp, "No encryption key was given for " + element_name(e, *device) + ".");
        return false;
    }
    // The element's key section holds its own geometry's bytes: a device
    // record asking for more would read past them.
    if (t.key_bits % 8 != 0 || t.key_bits > e.get_n_key_bits()) {
        refuse(ekp, "The encryption key of " + element_name(e, *device) + " has " +
                        std::to_string(e.get_n_key_bits()) + " bits; the device takes " +
                        std::to_string(t.key_bits) + ".");
        return false;
    }
    const uint32_t key_bytes = t.key_bits / 8;
    WIPED reversed;
    if (pgmio_keyprog_is_reversed(t.key_family)) {
        reversed.bytes.assign(key_bytes, 0);
        for (uint32_t i = 0; i < t.key_bits; ++i) {
            if ((key[i / 8] >> (i % 8)) & 1u) {
                const uint32_t to = t.key_bits - 1 - i;
                reversed.bytes[to / 8] = static_cast<unsigned char>(reversed.bytes[to / 8] | (1u << (to % 8)));
            }
        }
    }
    const unsigned char* shown = reversed.bytes.empty() ? key : reversed.bytes.data();
    t.key = pgmio_keyprog_msb_first_text(shown, t.key_bits);
    uint32_t sum = 0;
    for (uint32_t j = 0; j < key_bytes; ++j) sum += shown[j];
    t.checksum = hex8(sum);

    if (t.key_family == 62 && e.is_pr_image() && e.decrypt_pr_bitstream()) {
        KEYPROG_REQUIRE(e.get_iv() != nullptr && e.get_swizzled_iv() != nullptr, "iv != NULL");
        t.with_ivs = true;
        t.init_iv = pgmio_keyprog_msb_first_text(e.get_iv(), t.iv_bits);
        t.swizzled_iv = pgmio_keyprog_msb_first_text(e.get_swizzled_iv(), t.iv_bits);
        KEYPROG_REQUIRE(t.init_iv.size() == t.iv_bits / 4 && t.iv_bits % 8 == 0, "iv digits");
        KEYPROG_REQUIRE(t.swizzled_iv.size() == t.iv_bits / 4, "swizzled iv digits");
    } else if (t.key_family == 6) {
        t.fuse = fuse_text(t.fuse_bits, info->fuse_bit_position);
    } else if (t.key_family == PGMIO_KEYPROG_FLASH_FAMILY) {
        if (!pgmio_keyprog_icb_texts(pof, key, info->flash_word_width, t)) return false;
    }
    KEYPROG_REQUIRE(t.key.size() == t.key_bits / 4, "key digits");

    const PGM_IDCODE id = device->jtag_info() ? device->jtag_info()->idcode(0) : PGM_IDCODE{};
    t.idcode = hex8(id.value);
    t.idcode_mask = "0" + PROGSHARED::convert_dword_to_hex_string(id.mask & 0x0FFFFFFFu, 7, true);
    t.pgm_name = ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(device->get_name(), false, false);
    return true;
}

// Compiles the program into byte code, compresses it unless asked not to and
// writes the EKP file; false (posted) on any failure, with no EKP file
// written.
bool write_ekp(const std::string& program, const std::string& ekp, bool compress) {
    // The program and its byte code carry the key: side files of the
    // request's private folder, written, compiled and read back through the
    // descriptors of their creation (the folder's path leads through the
    // temporary folder, where another user may have redirected it).
    GEN_SIDE_FOLDER side;
    TEMP_FILE stapl(side, "JAM", "jam");
    const BK_FD program_fd(stapl.take_fd());
    // Written through a duplicate of the descriptor, which stays open for
    // the compiler.
    if (stapl.path().empty() ||
        !gen_write_all_and_close(::fcntl(program_fd.get(), F_DUPFD_CLOEXEC, 0), program.data(), program.size())) {
        post_file_error(stapl.path().empty() ? side.where() : stapl.path());
        return false;
    }
    TEMP_FILE code(side, "JBC", "jbc");
    const BK_FD code_fd(code.take_fd());
    if (code.path().empty()) {
        post_file_error(side.where());
        return false;
    }
    std::string message;
    const int result = jbc2_compile_fd_to_fd(program_fd.get(), code_fd.get(), 0, &message);
    WIPED bytes;
    if (result != 0 || !read_whole(code_fd.get(), bytes)) {
        post_file_error(ekp);
        return false;
    }
    if (!compress) return write_file(ekp, bytes.bytes.data(), bytes.bytes.size());

    WIPED packed(2 * bytes.bytes.size() + 12);
    size_t packed_size = packed.bytes.size();
    const int status = (g_compressor ? g_compressor : zlib_compress)(packed.bytes.data(), &packed_size,
                                                                     bytes.bytes.data(), bytes.bytes.size());
    if (status != 0) {
        post_file_error(ekp);
        return false;
    }
    KEYPROG_REQUIRE(packed_size != 0, "compressed_size != 0");
    return write_file(ekp, packed.bytes.data(), packed_size);
}

// One marked element: texts, program, EKP file, messages and side files.
bool generate_element(const PGMIO_CCF& setup, PGM_CHAIN_ELEMENT& e, const FIO_PATH& pof, bool skip_creator) {
    const FIO_PATH* kpf = e.get_kpf_path();
    const std::string ekp = kpf ? kpf->fullpath() : std::string();
    PGMIO_KEYPROG_TEXTS t;
    t.skip_creator = skip_creator;
    if (!build_texts(setup, e, pof, ekp, t)) return false;

    WIPED_TEXT program;
    program.text = pgmio_keyprog_with_crc(pgmio_keyprog_stapl_text(t));
    const uint8_t switches = setup.get_key_prog_options();
    if (!write_ekp(program.text, ekp, (switches & k_uncompressed) == 0)) return false;

    // Both tell of the file, so under a request's batch both wait for it.
    pgmio_post_receipt(pgmio_msg_i_ekp_file_created(ekp));
    if (t.key_secure) pgmio_post_receipt(pgmio_msg_i_data_integrity_tamper_protection_enabled(ekp));
    if ((switches & k_keep_stapl) != 0 &&
        !write_text_file(ekp + FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JAM), program.text))
        return false;
    if ((switches & k_svf) != 0) {
        const std::string svf = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SVF);
        if (pgmio_keyprog_is_nonvolatile(t.key_family) || t.key_family == PGMIO_KEYPROG_FLASH_FAMILY) {
            WIPED_TEXT side;
            side.text = pgmio_keyprog_svf_pgm_text(t);
            if (!write_text_file(ekp + ".pgm" + svf, side.text)) return false;
        }
        if (pgmio_keyprog_is_volatile(t.key_family)) {
            WIPED_TEXT side;
            side.text = pgmio_keyprog_svf_cfg_text(t);
            if (!write_text_file(ekp + ".cfg" + svf, side.text)) return false;
        }
    }
    return true;
}

}  // namespace

void pgmio_keyprog_set_compressor_for_tests(PGMIO_KEYPROG_COMPRESSOR compressor) { g_compressor = compressor; }

bool PGMIO_CCF::generate_key_prog_file(FIO_PATH pof_file) {
    const bool skip_creator = cfg_is_on("pgmio_test_skip_pof_creator_id", false);
    for (unsigned page = 0; page < get_n_pages(); ++page) {
        for (unsigned column = 0; column < get_width(); ++column) {
            for (PGM_CHAIN_ELEMENT* element : get_device_chain(column, page)) {
                if (element == nullptr || !element->generate_key_prog_file()) continue;
                if (!generate_element(*this, *element, pof_file, skip_creator)) return false;
            }
        }
    }
    return true;
}

#undef KEYPROG_REQUIRE
