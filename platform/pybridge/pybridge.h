// pybridge: the scripting bridge (stand-in). In the suite it runs a function
// of a Python script inside the process over a bitstream; here a script and
// function name select a C++ function of a registry, so the bytes and
// arguments handed over and the bytes handed back are exact and testable.
//
// Built in (see docs/pybridge.md): "dravon10_sign.py" and "nirvel_sign.py",
// function "external_sign_function", a length-keeping synthetic signer:
// the last 32 bytes become the HMAC-SHA-256 of all bytes before them, keyed
// by the bytes of the file named by the "--pem=" argument.
// "dravon10_encrypt.py", function "external_encrypt_function": unwraps the
// encryption-key file (.hek) named by "--key=" with the first line of the
// file named by "--passphrase=" and encrypts the bytes, length kept, with
// AES-256-CTR under its 32 key bytes (counter block starting at zero).
//
// Every call is recorded for tests; tests register functions of their own
// and can make a chosen call fail.
//
// Callers: the engine's generator bridge (`PGMIO_FBGEN_PROXY::run_python_scripts`:
// signing and encryption scripts of the embedded form).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class PYBRIDGE_MGR {
public:
    // A script function: the n bytes at `data` and the arguments in; a new[]
    // buffer of `out_n` bytes out, or null for a failure.
    using FUNCTION = std::function<unsigned char*(const unsigned char* data, size_t n, size_t& out_n,
                                                  const std::vector<std::string>& args)>;

    // Runs `function` of `script` (names matched exactly) over the n bytes
    // at `data` with `args` in order. The result is a new[] buffer of
    // `out_n` bytes that the caller frees with delete[]; null and `out_n` 0
    // for an unknown script or function, or when the function fails. The
    // input bytes are never changed.
    static unsigned char* modify_bitstream(const unsigned char* data, size_t n, size_t& out_n,
                                           const std::string& script, const std::string& function,
                                           const std::vector<std::string>& args);

    // Signs a compact certificate: the `n` bytes at `data` followed by a
    // signature block (docs/pybridge.md) made with the private key of the
    // PEM file `pem` over the bytes and the signer's public key; `out_n`
    // gets the new size. Null when a file cannot be read, the PEM file holds
    // no private key or the .hky file `hky` gives no key data.
    static unsigned char* sign_compact_ccert(size_t& out_n, const unsigned char* data, size_t n,
                                             const std::string& hky, const std::string& pem);
    // True when `script` is a signing script and the signature block behind
    // the certificate container verifies.
    static bool verify_compact_cert_keychain(const std::string& script, const unsigned char* data, size_t n);

    // ---- Test API -----------------------------------------------------------
    struct CALL {
        std::string script;
        std::string function;
        std::vector<std::string> args;
        size_t n = 0;  // bytes handed over
    };
    // Registers `fn` as `function` of `script`, replacing a function of that
    // name (a built-in one too, until test_reset).
    static void test_register(const std::string& script, const std::string& function, FUNCTION fn);
    // The calls since the last test_reset, in order.
    static std::vector<CALL> test_calls();
    // Call number `index` (0 = the next call) from now on gives null
    // without running the function; it is still recorded.
    static void test_fail_call(size_t index);
    // Drops test registrations (built-in functions come back), the record
    // and a pending failure.
    static void test_reset();
};
