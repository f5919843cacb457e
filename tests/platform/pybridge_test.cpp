// pybridge stand-in: the function registry (names, bytes and arguments
// handed over, results handed back), the call record and failure hook, and
// the built-in synthetic signer against an outside HMAC-SHA-256.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hekfile/hekfile.h"
#include "pybridge/pybridge.h"
#include "support/test_support.h"

namespace pybridge_test {

namespace {

struct RESULT {
    std::unique_ptr<unsigned char[]> bytes;
    size_t n = 0;
};

RESULT run(const std::vector<uint8_t>& data, const std::string& script, const std::string& function,
           const std::vector<std::string>& args) {
    RESULT r;
    r.n = 12345;
    r.bytes.reset(PYBRIDGE_MGR::modify_bitstream(data.data(), data.size(), r.n, script, function, args));
    return r;
}

std::vector<uint8_t> as_vector(const RESULT& r) { return std::vector<uint8_t>(r.bytes.get(), r.bytes.get() + r.n); }

std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class PybridgeTest : public ::testing::Test {
protected:
    void SetUp() override { PYBRIDGE_MGR::test_reset(); }
    void TearDown() override { PYBRIDGE_MGR::test_reset(); }
    test_support::TempDir dir;
};

}  // namespace

// A fixed vector: 64 bytes 00..3F keyed by "Jefe" keep their first 32 bytes
// and end in HMAC-SHA-256("Jefe", bytes 00..1F), the same for both scripts.
TEST_F(PybridgeTest, SignerKeepsTheLengthAndPutsTheMacOfTheRestIntoTheLast32Bytes) {
    test_support::write_text(dir / "key.pem", "Jefe");
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> want(data.begin(), data.begin() + 32);
    const std::vector<uint8_t> mac = from_hex("538179401046db92ff243b6c9847b4596ab25105bef878ccf0957326297fb38e");
    want.insert(want.end(), mac.begin(), mac.end());
    const std::vector<uint8_t> before = data;
    for (const char* script : {"dravon10_sign.py", "nirvel_sign.py"}) {
        RESULT r = run(data, script, "external_sign_function",
                       {"--hky=" + (dir / "absent.hky").string(), "--pem=" + (dir / "key.pem").string()});
        ASSERT_NE(r.bytes, nullptr) << script;
        EXPECT_EQ(as_vector(r), want) << script;
    }
    EXPECT_EQ(data, before);
}

// A larger image and a binary key (NUL and high bytes) against python3's
// hmac over the same files.
TEST_F(PybridgeTest, SignerAgreesWithAnOutsideHmacOnALargeImageAndBinaryKey) {
    std::vector<uint8_t> key = {0x00, 0xFF, 0x10, 0x00, 0x80, 0x7F, 0x0A, 0x0D};
    test_support::write_bytes(dir / "key.pem", key);
    std::vector<uint8_t> data(300007);
    uint32_t x = 12345;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    RESULT r = run(data, "dravon10_sign.py", "external_sign_function", {"--pem=" + (dir / "key.pem").string()});
    ASSERT_NE(r.bytes, nullptr);
    ASSERT_EQ(r.n, data.size());
    test_support::write_bytes(dir / "signed.bin", as_vector(r));
    int status = -1;
    const std::string mac = test_support::command_output(
        "python3 -c \"import hashlib,hmac,sys; d=open(sys.argv[1],'rb').read(); "
        "k=open(sys.argv[2],'rb').read(); "
        "print(hmac.new(k, d[:-32], hashlib.sha256).hexdigest() == d[-32:].hex())\" '" +
            (dir / "signed.bin").string() + "' '" + (dir / "key.pem").string() + "'",
        status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(mac, "True\n");
    EXPECT_EQ(std::memcmp(r.bytes.get(), data.data(), data.size() - 32), 0);
}

TEST_F(PybridgeTest, SignerGivesNothingWithoutAReadableKeyOrRoomForAMac) {
    test_support::write_text(dir / "key.pem", "k");
    test_support::write_text(dir / "empty.pem", "");
    const std::string pem = "--pem=" + (dir / "key.pem").string();
    struct CASE {
        const char* name;
        size_t n;
        std::vector<std::string> args;
        const char* function;
    };
    const CASE cases[] = {
        {"63 bytes", 63, {pem}, "external_sign_function"},
        {"no --pem", 64, {"--hky=" + (dir / "key.pem").string()}, "external_sign_function"},
        {"missing key file", 64, {"--pem=" + (dir / "absent.pem").string()}, "external_sign_function"},
        {"empty key file", 64, {"--pem=" + (dir / "empty.pem").string()}, "external_sign_function"},
        {"key path is a folder", 64, {"--pem=" + dir.path().string()}, "external_sign_function"},
        {"other function", 64, {pem}, "sign"},
    };
    for (const CASE& c : cases) {
        RESULT r = run(std::vector<uint8_t>(c.n, 0xA5), "dravon10_sign.py", c.function, c.args);
        EXPECT_EQ(r.bytes, nullptr) << c.name;
        EXPECT_EQ(r.n, 0u) << c.name;
    }
    RESULT ok = run(std::vector<uint8_t>(64, 0xA5), "dravon10_sign.py", "external_sign_function", {pem});
    EXPECT_NE(ok.bytes, nullptr);
}

// The built-in encrypter unwraps the .hek with the passphrase file's first
// line and gives what `openssl enc -aes-256-ctr` gives from a zero counter,
// length kept; no or a wrong passphrase, a damaged file, another key length
// or a missing argument give nothing.
TEST_F(PybridgeTest, EncrypterUnwrapsTheHekAndEncryptsInCounterMode) {
    std::vector<unsigned char> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0xC0 + i);
    const std::string hek = (dir / "k.hek").string();
    ASSERT_TRUE(hekfile::write_file(hek, key.data(), key.size(), "my phrase", hekfile::MIN_ITERATIONS));
    test_support::write_text(dir / "pass.txt", "my phrase\nsecond line\n");
    test_support::write_text(dir / "wrong.txt", "my phrasE\n");
    std::vector<uint8_t> damaged = test_support::read_bytes(hek);
    damaged[hekfile::HEADER_BYTES + 5] ^= 0x10;
    test_support::write_bytes(dir / "damaged.hek", damaged);
    ASSERT_TRUE(hekfile::write_file((dir / "short.hek").string(), key.data(), 16, "my phrase",
                                    hekfile::MIN_ITERATIONS));

    std::vector<uint8_t> data(1001);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    const std::string key_arg = "--key=" + hek;
    const std::string pass_arg = "--passphrase=" + (dir / "pass.txt").string();
    RESULT r = run(data, "dravon10_encrypt.py", "external_encrypt_function", {key_arg, pass_arg});
    ASSERT_NE(r.bytes, nullptr);
    ASSERT_EQ(r.n, data.size());
    test_support::write_bytes(dir / "plain.bin", data);
    std::string hex;
    for (unsigned char b : key) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    int status = -1;
    test_support::command_output("openssl enc -aes-256-ctr -K " + hex + " -iv " + std::string(32, '0') + " -in '" +
                                     (dir / "plain.bin").string() + "' -out '" + (dir / "ref.bin").string() + "'",
                                 status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(as_vector(r), test_support::read_bytes(dir / "ref.bin"));

    struct CASE {
        const char* name;
        std::vector<std::string> args;
    };
    const CASE cases[] = {
        {"no passphrase", {key_arg}},
        {"wrong passphrase", {key_arg, "--passphrase=" + (dir / "wrong.txt").string()}},
        {"missing passphrase file", {key_arg, "--passphrase=" + (dir / "none.txt").string()}},
        {"flipped byte", {"--key=" + (dir / "damaged.hek").string(), pass_arg}},
        {"16-byte key", {"--key=" + (dir / "short.hek").string(), pass_arg}},
        {"no key", {pass_arg}},
    };
    for (const CASE& c : cases) {
        RESULT bad = run(data, "dravon10_encrypt.py", "external_encrypt_function", c.args);
        EXPECT_EQ(bad.bytes, nullptr) << c.name;
        EXPECT_EQ(bad.n, 0u) << c.name;
    }
}

// Registered functions get the bytes and arguments as given and hand back
// what they return (any length); unknown names and null results give null.
// Every call is recorded, a chosen one fails, and a reset brings a
// replaced built-in back.
TEST_F(PybridgeTest, RegisteredFunctionsRunByNameAndCallsAreRecorded) {
    std::vector<std::string> seen_args;
    PYBRIDGE_MGR::test_register("t.py", "invert",
                                [&](const unsigned char* d, size_t n, size_t& out_n, const std::vector<std::string>& a) {
                                    seen_args = a;
                                    auto* out = new unsigned char[n];
                                    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(~d[i]);
                                    out_n = n;
                                    return out;
                                });
    PYBRIDGE_MGR::test_register("t.py", "longer",
                                [](const unsigned char* d, size_t n, size_t& out_n, const std::vector<std::string>&) {
                                    auto* out = new unsigned char[n + 1];
                                    std::memcpy(out, d, n);
                                    out[n] = 0;
                                    out_n = n + 1;
                                    return out;
                                });
    PYBRIDGE_MGR::test_register("t.py", "null",
                                [](const unsigned char*, size_t, size_t& out_n, const std::vector<std::string>&) {
                                    out_n = 99;
                                    return static_cast<unsigned char*>(nullptr);
                                });
    PYBRIDGE_MGR::test_register("dravon10_sign.py", "external_sign_function",
                                [](const unsigned char*, size_t, size_t&, const std::vector<std::string>&) {
                                    return static_cast<unsigned char*>(nullptr);
                                });
    const std::vector<uint8_t> data = {0x00, 0x0F, 0xF0};
    const std::vector<std::string> args = {"a b", "", "--x=;y"};
    RESULT inverted = run(data, "t.py", "invert", args);
    ASSERT_NE(inverted.bytes, nullptr);
    EXPECT_EQ(as_vector(inverted), (std::vector<uint8_t>{0xFF, 0xF0, 0x0F}));
    EXPECT_EQ(seen_args, args);
    RESULT longer = run(data, "t.py", "longer", {});
    ASSERT_NE(longer.bytes, nullptr);
    EXPECT_EQ(longer.n, 4u);

    const char* const nulls[][2] = {{"t.py", "null"}, {"t.py", "Invert"}, {"T.py", "invert"}, {"u.py", "invert"},
                                    {"dravon10_sign.py", "external_sign_function"}};
    for (const auto& name : nulls) {
        RESULT r = run(data, name[0], name[1], {});
        EXPECT_EQ(r.bytes, nullptr) << name[0] << " " << name[1];
        EXPECT_EQ(r.n, 0u) << name[0] << " " << name[1];
    }
    PYBRIDGE_MGR::test_fail_call(1);
    EXPECT_NE(run(data, "t.py", "invert", {}).bytes, nullptr);
    EXPECT_EQ(run(data, "t.py", "invert", {}).bytes, nullptr);
    EXPECT_NE(run(data, "t.py", "invert", {}).bytes, nullptr);

    const std::vector<PYBRIDGE_MGR::CALL> calls = PYBRIDGE_MGR::test_calls();
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0].script, "t.py");
    EXPECT_EQ(calls[0].function, "invert");
    EXPECT_EQ(calls[0].args, args);
    EXPECT_EQ(calls[0].n, 3u);
    EXPECT_EQ(calls[8].function, "invert");

    PYBRIDGE_MGR::test_reset();
    EXPECT_TRUE(PYBRIDGE_MGR::test_calls().empty());
    EXPECT_EQ(run(data, "t.py", "invert", {}).bytes, nullptr);
    test_support::write_text(dir / "key.pem", "k");
    EXPECT_NE(run(std::vector<uint8_t>(64, 1), "dravon10_sign.py", "external_sign_function",
                  {"--pem=" + (dir / "key.pem").string()})
                  .bytes,
              nullptr);
}

}  // namespace pybridge_test
