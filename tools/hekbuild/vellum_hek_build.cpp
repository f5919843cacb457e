// vellum_hek_build: writes an encryption-key file (.hek).
//
//   vellum_hek_build <key file> <passphrase file> <output.hek> [iterations]
//
// The key file holds the raw key bytes (1 to 1024); the passphrase is the
// first line of the passphrase file. The output is written whole with mode
// 0600, or not at all. Exit status 0 on success, 1 on a failure (with a
// line on standard error), 2 for a wrong command line.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hekfile/hekfile.h"
#include "progshared/progshared.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s <key file> <passphrase file> <output.hek> [iterations]\n", argv[0]);
        return 2;
    }
    uint32_t iterations = hekfile::DEFAULT_ITERATIONS;
    if (argc == 5) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[4], &end, 10);
        if (end == argv[4] || *end != '\0' || value < hekfile::MIN_ITERATIONS || value > hekfile::MAX_ITERATIONS) {
            std::fprintf(stderr, "vellum_hek_build: the iteration count must lie in %u to %u\n",
                         hekfile::MIN_ITERATIONS, hekfile::MAX_ITERATIONS);
            return 2;
        }
        iterations = static_cast<uint32_t>(value);
    }
    size_t n = 0;
    unsigned char* key = PROGSHARED::pgm_open_input_bin_file(argv[1], n);
    if (key == nullptr) {
        std::fprintf(stderr, "vellum_hek_build: cannot read the key file %s\n", argv[1]);
        return 1;
    }
    HEK_SECRET_TEXT passphrase;
    const bool have_passphrase = hekfile::read_passphrase_file(argv[2], passphrase.text);
    const bool written = have_passphrase && hekfile::write_file(argv[3], key, n, passphrase.text, iterations);
    OPENSSL_cleanse(key, n);
    delete[] key;
    if (!have_passphrase) {
        std::fprintf(stderr, "vellum_hek_build: cannot read the passphrase file %s\n", argv[2]);
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "vellum_hek_build: cannot write %s (the key must hold 1 to 1024 bytes)\n", argv[3]);
        return 1;
    }
    return 0;
}
