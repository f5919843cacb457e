// hcrypt: the suite's bitstream encryption tool (our own; docs/hcrypt.md).
//
//   hcrypt -e --keyfile=<file> --keyname=<name> [--lockto=<file>]
//          [--keystore=battery] [--no-pr=<0-3>] ... [--secure=<2-3>]
//          -b <input> -b <output>
//
// The key file is one line "<name> <32 or 64 hexadecimal digits>". The
// output is "HCRYPT01", a little-endian flags word, the SHA-256 of the
// --lockto file (zeros without one), 16 random IV bytes, then the input
// encrypted with AES-CTR (128 or 256 bits) from that IV; beside it
// <output base>.hlk holds the SHA-256 of the whole output.
//
// Exit status: 0 success, 2 a wrong command line, 3 an input or output
// that cannot be read or written, 4 a bad key file. Never 127, which the
// caller's process runner reserves for "not started".
//
// Test switches (environment variables, honoured only in regression-test
// mode, VELLUM_REGTEST): HCRYPT_TEST_LOG=<file> appends the arguments and
// the key file's mode; HCRYPT_TEST_EXIT=<1-126> exits with that status,
// HCRYPT_TEST_SIGNAL=<n> ends the tool with signal n, and
// HCRYPT_TEST_NO_OUTPUT=1 exits 0 without writing anything, each after the
// log is written; HCRYPT_TEST_FIXED_IV=1 takes the IV of 16 bytes 0x5A
// instead of a random one.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "basekit/evp_digest.h"
#include "hcrypt/hcrypt_fixed_iv.h"
#include "hcrypt/hcrypt_lock_file.h"
#include "testmode/testmode.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_IO = 3;
constexpr int EXIT_KEY = 4;
constexpr size_t CHUNK = size_t{1} << 20;
constexpr size_t IV_BYTES = 16;
constexpr size_t HASH_BYTES = 32;

// The switches that take a value of 0 to 3, in the order of their flag bits.
constexpr const char* LEVEL_SWITCHES[] = {"--no-pr=",     "--no-jtag-key=", "--no-jtag-ext=",    "--epof-only=",
                                          "--no-config=", "--no-jtag=",     "--no-hps-jtag=",    "--no-otp-key=",
                                          "--no-battery-key=", "--lock-battery-key="};
constexpr size_t N_LEVELS = sizeof LEVEL_SWITCHES / sizeof LEVEL_SWITCHES[0];

struct ARGS {
    bool encrypt = false;
    std::string keyfile;
    std::string keyname;
    std::optional<std::string> lockto;
    bool battery = false;
    uint32_t levels[N_LEVELS] = {};
    uint32_t secure = 2;
    std::vector<std::string> files;  // -b
};

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool parse_level(const std::string& text, uint32_t low, uint32_t high, uint32_t& out) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
    out = static_cast<uint32_t>(text[0] - '0');
    return out >= low && out <= high;
}

bool parse_args(int argc, char** argv, ARGS& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-e") {
            args.encrypt = true;
        } else if (arg == "-b") {
            if (i + 1 >= argc) return false;
            args.files.emplace_back(argv[++i]);
        } else if (starts_with(arg, "--keyfile=")) {
            args.keyfile = arg.substr(10);
        } else if (starts_with(arg, "--keyname=")) {
            args.keyname = arg.substr(10);
        } else if (starts_with(arg, "--lockto=")) {
            args.lockto = arg.substr(9);
        } else if (arg == "--keystore=battery") {
            args.battery = true;
        } else if (starts_with(arg, "--secure=")) {
            if (!parse_level(arg.substr(9), 2, 3, args.secure)) return false;
        } else {
            bool known = false;
            for (size_t k = 0; k < N_LEVELS && !known; ++k) {
                if (!starts_with(arg, LEVEL_SWITCHES[k])) continue;
                if (!parse_level(arg.substr(std::strlen(LEVEL_SWITCHES[k])), 0, 3, args.levels[k])) return false;
                known = true;
            }
            if (!known) return false;
        }
    }
    return args.encrypt && !args.keyfile.empty() && !args.keyname.empty() && args.files.size() == 2 &&
           !args.files[0].empty() && !args.files[1].empty() && (!args.lockto || !args.lockto->empty());
}

// The key of the key file: one line "<name> <32 or 64 hex digits>" with an
// optional line end. The text read is wiped.
bool read_key(const std::string& path, const std::string& name, std::vector<unsigned char>& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    constexpr size_t LIMIT = 256;
    std::array<char, LIMIT> text{};
    in.read(text.data(), LIMIT);
    size_t n = static_cast<size_t>(in.gcount());
    bool ok = !in.bad() && n < LIMIT;
    if (ok && n > 0 && text[n - 1] == '\n') --n;
    const size_t digits_at = name.size() + 1;
    ok = ok && n > digits_at && std::memcmp(text.data(), name.data(), name.size()) == 0 && text[name.size()] == ' ';
    const size_t digits = ok ? n - digits_at : 0;
    ok = ok && (digits == 32 || digits == 64);
    if (ok) {
        key.assign(digits / 2, 0);
        for (size_t i = 0; i < digits && ok; ++i) {
            const char c = text[digits_at + i];
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            if (v < 0) ok = false;
            else key[i / 2] = static_cast<unsigned char>((key[i / 2] << 4) | v);
        }
    }
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok && !key.empty()) {
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
    }
    return ok;
}

// The SHA-256 of a whole file, read in chunks; false when it cannot be read.
bool sha256_of_file(const std::string& path, unsigned char* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    GEN_EVP_DIGEST md(GEN_DIGEST_KIND::SHA256);
    std::vector<char> buffer(CHUNK);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        md.update(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return false;
    md.finish(out);
    return true;
}

uint32_t flags_of(const ARGS& args) {
    uint32_t flags = (args.battery ? 1u : 0u) | (args.lockto ? 2u : 0u);
    for (size_t k = 0; k < N_LEVELS; ++k) flags |= args.levels[k] << (2 + 2 * k);
    if (args.secure == 3) flags |= 1u << 22;
    return flags;
}

// A new output file, created exclusively without following a link (a name
// that holds anything already, a link among them, is refused: the tool never
// writes through a name into a file that was there before), written through
// its descriptor. remove() takes away only the file it created.
class NEW_FILE {
public:
    explicit NEW_FILE(std::string path)
        : m_path(std::move(path)),
          m_fd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)) {
        if (m_fd >= 0 && ::fstat(m_fd, &m_made) != 0) m_ok = false;
    }
    ~NEW_FILE() { close(); }
    NEW_FILE(const NEW_FILE&) = delete;
    NEW_FILE& operator=(const NEW_FILE&) = delete;

    bool good() const { return m_fd >= 0 && m_ok; }
    bool write(const unsigned char* data, size_t n) {
        while (good() && n > 0) {
            const ssize_t done = ::write(m_fd, data, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) m_ok = false;
            else {
                data += done;
                n -= static_cast<size_t>(done);
            }
        }
        return good();
    }
    bool close() {
        if (m_fd < 0) return m_ok && m_created;
        m_created = true;
        if (::close(m_fd) != 0) m_ok = false;
        m_fd = -1;
        return m_ok;
    }
    // Removes the name while it still holds the file made here.
    void remove() {
        const bool made = m_created || m_fd >= 0;
        close();
        struct stat there {};
        if (made && ::lstat(m_path.c_str(), &there) == 0 && there.st_dev == m_made.st_dev &&
            there.st_ino == m_made.st_ino)
            ::unlink(m_path.c_str());
    }

private:
    std::string m_path;
    int m_fd;
    bool m_ok = true;
    bool m_created = false;
    struct stat m_made {};
};

// Writes the encrypted output; false (and no output left) on an I/O failure.
bool encrypt_file(const ARGS& args, const std::vector<unsigned char>& key) {
    const std::string& input = args.files[0];
    const std::string& output = args.files[1];
    unsigned char header[8 + 4 + HASH_BYTES + IV_BYTES] = {'H', 'C', 'R', 'Y', 'P', 'T', '0', '1'};
    gen_store_le32(header + 8, flags_of(args));
    if (args.lockto && !sha256_of_file(*args.lockto, header + 12)) return false;
    unsigned char* iv = header + 12 + HASH_BYTES;
    // In regression-test mode a test may ask for a fixed IV, so that two
    // runs write the same bytes (the library warns of every output so made).
    if (hcrypt_fixed_iv_requested(tst_is_regtest_mode()))
        std::memset(iv, 0x5A, IV_BYTES);
    else if (RAND_bytes(iv, IV_BYTES) != 1)
        return false;

    std::ifstream in(input, std::ios::binary);
    if (!in) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_ctr() : EVP_aes_128_ctr();
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv) != 1) return false;
    GEN_EVP_DIGEST md(GEN_DIGEST_KIND::SHA256);

    NEW_FILE out(output);
    bool ok = out.good();
    auto put = [&](const unsigned char* data, size_t n) {
        ok = ok && out.write(data, n);
        if (ok) md.update(data, n);
    };
    put(header, sizeof header);
    std::vector<unsigned char> plain(CHUNK);
    std::vector<unsigned char> sealed(CHUNK);
    while (ok && in) {
        in.read(reinterpret_cast<char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        const int got = static_cast<int>(in.gcount());
        if (got <= 0) break;
        int len = 0;
        ok = EVP_EncryptUpdate(ctx.get(), sealed.data(), &len, plain.data(), got) == 1 && len == got;
        put(sealed.data(), static_cast<size_t>(got));
    }
    ok = ok && !in.bad() && out.close();
    unsigned char digest[HASH_BYTES] = {};
    if (ok) md.finish(digest);
    if (ok) {
        NEW_FILE hlk(hcrypt_lock_file_of(output));
        ok = hlk.write(digest, HASH_BYTES) && hlk.close();
        if (!ok) hlk.remove();
    }
    if (!ok) out.remove();
    return ok;
}

// The test switches; each is read only in regression-test mode.
void test_log(int argc, char** argv, const ARGS& args) {
    const char* log = std::getenv("HCRYPT_TEST_LOG");
    if (log == nullptr || *log == '\0') return;
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << '\n';
    struct stat info {};
    if (!args.keyfile.empty() && ::stat(args.keyfile.c_str(), &info) == 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        out << "keyfile-mode " << mode << '\n';
    } else {
        out << "keyfile-mode none\n";
    }
    out << "end\n";
}

int forced_status() {
    const char* text = std::getenv("HCRYPT_TEST_EXIT");
    if (text == nullptr) return -1;
    const int value = std::atoi(text);
    return value >= 1 && value <= 126 ? value : -1;
}

}  // namespace

int main(int argc, char** argv) {
    ARGS args;
    const bool parsed = parse_args(argc, argv, args);
    if (tst_is_regtest_mode()) {
        test_log(argc, argv, args);
        if (const char* sig = std::getenv("HCRYPT_TEST_SIGNAL"); sig != nullptr && std::atoi(sig) > 0) {
            std::signal(std::atoi(sig), SIG_DFL);
            std::raise(std::atoi(sig));
        }
        if (const int status = forced_status(); status > 0) return status;
        if (const char* none = std::getenv("HCRYPT_TEST_NO_OUTPUT"); none != nullptr && std::strcmp(none, "1") == 0)
            return EXIT_OK;
    }
    if (!parsed) {
        std::fprintf(stderr, "hcrypt: wrong command line\n");
        return EXIT_USAGE;
    }
    std::vector<unsigned char> key;
    if (!read_key(args.keyfile, args.keyname, key)) {
        std::fprintf(stderr, "hcrypt: bad key file\n");
        return EXIT_KEY;
    }
    const bool ok = encrypt_file(args, key);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        std::fprintf(stderr, "hcrypt: cannot read or write the files\n");
        return EXIT_IO;
    }
    return EXIT_OK;
}
