// The compact-certificate builders through generate_compact_cert_data:
// every type against content built by hand from the layout tables, the
// refusals of data that do not fit or cannot be had (a message, null, no
// stop), signing and key-chain verification with P-384 keys made here,
// and the .hek key reader of the image assembler. Key files, objects and
// packet lists are made in each test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "hekfile/hekfile.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_device_export.h"
#include "devinfo/devinfo.h"
#include "pybridge/pybridge.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace compact_cert_writer_test {

namespace {

using INFO = PGM_COMPACT_CERT::INFO;
using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;
using BYTES = std::vector<unsigned char>;
using PACKETS = std::vector<PGMALGO_TRACE_LOG_PACKET>;
using LINES = std::vector<std::string>;

// Stores the low byte first, so put32(b, 12, 31) gives 1F 00 00 00 at bytes 12 to 15. Nothing is
// range-checked: the vector must already hold at + 4 bytes.
void put32(BYTES& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// Inverse of put32. Each byte is widened to uint32_t before its shift, because a top byte of 0x80
// or more would otherwise be shifted into the sign bit of an int.
uint32_t get32(const BYTES& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Values wrap at 256, so counting(257, 0) ends with 0 again. Neighbouring bytes differ, which lets
// a comparison catch a field copied in reverse or off by one as well as a missing one.
BYTES counting(size_t n, unsigned char first) {
    BYTES b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
    return b;
}

// CRC-32/BZIP2, bit by bit: check value 0xFC891918 for "123456789".
uint32_t crc32_bzip2(const unsigned char* data, size_t n) {
    // The register starts at all ones, each byte enters at the top and bits leave from the top,
    // with no bit reflection. The final inversion is part of the variant: without it the check
    // value would not come out.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

// Digits are lower case because the result is compared as text with what the sha384sum command
// prints.
std::string hex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The command prints the digest, then the file name; the first 96 characters are the 48 digest
// bytes in hex. The status is checked with EXPECT because gtest's ASSERT macros cannot be used in
// a function that returns a value. The path is put between single quotes, so it must not contain
// one.
std::string sha384sum(const std::string& path) {
    int status = 0;
    const std::string out = test_support::command_output("sha384sum '" + path + "'", status);
    EXPECT_EQ(status, 0);
    return out.substr(0, 96);
}

// The three ranges do not overlap (0x10 to 0x17, 0x40 to 0x5F, 0x80 to 0xAF), so a byte found in a
// wrong certificate field tells which packet it came from.
const BYTES k_uid = counting(8, 0x10);
const BYTES k_identity = counting(32, 0x40);
const BYTES k_challenge = counting(48, 0x80);

// The order matters to the refusal test, which replaces packets by index: 0 is the UID (type 11),
// 1 the device identity (type 10), 2 the challenge (type 12).
PACKETS device_packets() {
    return {PGMALGO_TRACE_LOG_PACKET::make(11, k_uid), PGMALGO_TRACE_LOG_PACKET::make(10, k_identity),
            PGMALGO_TRACE_LOG_PACKET::make(12, k_challenge)};
}

// A .hky file: "VHKY", the key's byte count (little-endian), the key bytes.
void write_hky(const std::string& path, const BYTES& key) {
    // The count is taken from the key itself and no length is enforced, so the tests can write
    // well-formed files with 47 or 49 key bytes and reach the length check instead of the format
    // check.
    BYTES file = {'V', 'H', 'K', 'Y', 0, 0, 0, 0};
    put32(file, 4, uint32_t(key.size()));
    file.insert(file.end(), key.begin(), key.end());
    test_support::write_bytes(path, file);
}

// A P-384 private key in a PEM file.
void write_p384_pem(const std::string& path) {
    // Both OpenSSL objects are freed on each exit path, including the early returns of the ASSERT
    // macros. Those macros leave this helper only; the calling test runs on. The file is complete
    // once the BIO is freed at the end of the function.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"),
                                                             &EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "w"), &BIO_free);
    ASSERT_TRUE(bio);
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
}

// A copy of what one request produced. It owns its bytes, so it stays valid after the writer's
// buffer is released and the recorder is gone.
struct RESULT {
    BYTES bytes;
    bool made = false;
    LINES lines;
    LINES traces;
};

// Single entry to the writer for these tests. The packet list is taken by value because the writer
// gets a non-const pointer to it; a caller's list therefore cannot change between two requests.
RESULT generate(const INFO& info, PACKETS packets) {
    RESULT r;
    // The debug level must be raised before the request, since the test of the builders compares
    // the first trace text. It is switched off again right after the call so that later code in
    // the process does not trace.
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    // Starts at a value that is not zero, so the check in the refusal branch proves that the
    // writer itself set the size to 0.
    unsigned long size = 12345;
    unsigned char* bytes = PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(size, &info, &packets);
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    r.made = bytes != nullptr;
    if (bytes != nullptr) {
        r.bytes.assign(bytes, bytes + size);
    } else {
        EXPECT_EQ(size, 0u);
    }
    // The caller owns the array, so it is released here after the copy above. For a refused
    // request the pointer is null and delete[] does nothing.
    delete[] bytes;
    r.lines = test_support::message_lines(recorder);
    for (const MSG_DEBUG_RECORD& d : recorder.debug_records()) r.traces.push_back(d.text);
    return r;
}

// The family is given as a number and cast; 23 serves the tests that do not depend on it. Fields
// not set here keep the defaults of INFO, and each test then fills in just what its type needs.
INFO request(TYPE type, SUBTYPE subtype, int family = 23) {
    INFO info;
    info.type = type;
    info.subtype = subtype;
    info.family = static_cast<DEV_FAMILY_ENUM>(family);
    return info;
}

// Gives each test its own directory and a bridge with no recorded calls. The bridge is reached
// through static functions, so its state outlives a test; resetting at both ends keeps call counts
// and prepared failures from leaking into a neighbour.
class CompactCertWriter : public ::testing::Test {
protected:
    void SetUp() override { PYBRIDGE_MGR::test_reset(); }
    void TearDown() override { PYBRIDGE_MGR::test_reset(); }
    std::string file(const std::string& name) const { return (m_dir.path() / name).string(); }
    test_support::TempDir m_dir;
};

// The standard content with the fields every standard certificate has.
BYTES standard_content(uint32_t flag) {
    // Offsets are relative to the content, which follows a 16-byte header in the certificate. The
    // word at 8 repeats the content size, 520, and the UID sits at 64. The last word stays zero
    // until seal_standard fills it.
    BYTES c(520, 0);
    put32(c, 0, 0x97566593);
    put32(c, 4, 0x80000000);
    put32(c, 8, 520);
    put32(c, 12, 0x54524543);
    put32(c, 36, flag);
    put32(c, 40, 1);
    std::copy(k_uid.begin(), k_uid.end(), c.begin() + 64);
    return c;
}
// Must be the last step of building a standard content: the checksum covers bytes 0 to 515, so a
// field written afterwards would no longer match the word at 516.
void seal_standard(BYTES& c) { put32(c, 516, crc32_bzip2(c.data(), 516)); }

}  // namespace

// Proves the helper against the known check value first. The standard contents below take their
// expected checksum from it, so an error here would make those comparisons meaningless.
TEST(CompactCertCrcReference, BzipCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(crc32_bzip2(reinterpret_cast<const unsigned char*>(text.data()), text.size()), 0xFC891918u);
}

// Table-driven: each case pairs a request with a function that builds the expected content and
// with the first trace text. All cases get the same three packets, so the table also shows which
// of them a type leaves unused. PR_PUBKEY_PROG_AUTH is not in the table and has its own test
// below.
TEST_F(CompactCertWriter, EveryTypeMatchesItsHandBuiltContent) {
    const BYTES hky_key = counting(48, 0xA0);
    write_hky(file("owner.hky"), hky_key);
    const BYTES aes_key = counting(80, 0x01);
    ASSERT_TRUE(hekfile::write_file(file("k.hek"), aes_key.data(), aes_key.size(), "secret", 1000));
    std::string digest_text;
    // Each round appends two characters, a digit and a '0', which makes one byte: round 10 adds
    // "A0", that is 0xA0. After 48 rounds the text has 96 digits, the length of a SHA-384 digest
    // in hex.
    for (int i = 0; i < 48; ++i) digest_text += "0123456789ABCDEF"[i % 16], digest_text += "0"[0];
    const std::string entropy_text = hex(counting(32, 0x21).data(), 32);

    // The expected content is a function, run only when its case is reached. Some of these lambdas
    // capture the key vectors above by reference, so the table must not outlive this test.
    struct CASE {
        const char* name;
        INFO info;
        std::function<BYTES()> content;
        const char* trace;
    };
    INFO eng = request(TYPE::ENGINEERING, SUBTYPE(1), 49);
    INFO rma = request(TYPE::RMA, SUBTYPE(2));
    rma.rma_counter = 6;
    INFO dbg = request(TYPE::DEBUG, SUBTYPE(31));
    INFO aes = request(TYPE::USER_AES_ROOT_KEY, SUBTYPE(4));
    aes.hek_file = file("k.hek");
    aes.passphrase = "secret";
    // Two bytes of hex text, fewer than the field can take. The expected content has them swapped,
    // B2 then A1, at offsets 16 and 17, with the rest of the field zero.
    aes.iv = "A1B2";
    // Copies the key file and the passphrase from the request above, so both AES cases expect the
    // same 80 key bytes. Clearing the IV leaves that field zero.
    INFO aes_bbram = aes;
    aes_bbram.subtype = SUBTYPE(7);
    aes_bbram.iv.clear();
    INFO fuse = request(TYPE::FUSE, SUBTYPE(14));
    fuse.key_cancellation = 31;
    INFO ext = request(TYPE::EXT_AUTHENTICATION, SUBTYPE::EXT_AUTHENTICATION);
    // Here the object is given as the digest itself, in hex text. The multi-chunk test gives a
    // file path in the same field, and then the writer has to hash the file.
    ext.auth_obj = digest_text;
    ext.measurement_idx = 31;
    INFO kill = request(TYPE::DEVICE_PERMIT_KILL, SUBTYPE(25));
    INFO owner = request(TYPE::OWNER_ROOT_KEY_PROV, SUBTYPE(26));
    // The blanks around the path are deliberate: the writer has to trim them before it opens the
    // file.
    owner.hky_files = "  " + file("owner.hky") + " ";
    INFO decom = request(TYPE::DECOMMISSION, SUBTYPE(27));
    INFO cancel = request(TYPE::CANCEL_OLD_SERVICE_ROOT_KEY, SUBTYPE(32));
    INFO cancel_nv = cancel;
    cancel_nv.non_volatile = true;
    INFO prov = request(TYPE::PROV_SERVICE_ROOT_KEY, SUBTYPE(33));
    prov.entropy = entropy_text;
    prov.non_volatile = true;
    // Sets test mode and non-volatile together to pin down which one decides the volatile bit; see
    // the expected word of that case.
    INFO prov_test = request(TYPE::PROV_SERVICE_ROOT_KEY, SUBTYPE(33));
    prov_test.test_mode = true;
    prov_test.non_volatile = true;
    INFO prov_volatile = request(TYPE::PROV_SERVICE_ROOT_KEY, SUBTYPE(33));

    const std::vector<CASE> cases = {
        {"engineering, family 49", eng,
         [] {
             // An engineering content carries the family's 48-byte hash at 128 and the device
             // identity at 256. EngineeringHashesAreTheDigestsOfTheDocumentedTexts checks the same
             // field against sha384sum, so the literal bytes here have a second, independent
             // source.
             BYTES c = standard_content(0x100);
             const unsigned char hash[48] = {
                 0x96, 0x36, 0xf5, 0x25, 0x0f, 0xc4, 0x0b, 0xa0, 0xae, 0x4d, 0x7e, 0xf5, 0xdf, 0x53, 0xcb, 0x05,
                 0x7e, 0x9a, 0x83, 0x74, 0x74, 0x55, 0x60, 0x16, 0x04, 0xb3, 0x11, 0x70, 0x70, 0x48, 0x40, 0x50,
                 0x31, 0x44, 0x31, 0x53, 0xc5, 0x6a, 0x97, 0x15, 0x95, 0x34, 0x69, 0x9a, 0xf1, 0xe5, 0x8e, 0xb1};
             std::copy(hash, hash + 48, c.begin() + 128);
             std::copy(k_identity.begin(), k_identity.end(), c.begin() + 256);
             seal_standard(c);
             return c;
         },
         "Generate standard certificate content"},
        {"RMA", rma,
         [] {
             // The RMA counter goes to offset 44, and the hash field at 128 stays zero, unlike in
             // the engineering content.
             BYTES c = standard_content(0x1);
             put32(c, 44, 6);
             std::copy(k_identity.begin(), k_identity.end(), c.begin() + 256);
             seal_standard(c);
             return c;
         },
         "Generate standard certificate content"},
        {"debug, PMF", dbg,
         [] {
             // A debug content takes the challenge at 208. The identity packet is in the list too
             // but must not appear: bytes 256 onwards stay zero up to the checksum.
             BYTES c = standard_content(0x08000000);
             std::copy(k_challenge.begin(), k_challenge.end(), c.begin() + 208);
             seal_standard(c);
             return c;
         },
         "Generate standard certificate content"},
        {"AES off-chip, IV reversed", aes,
         [&] {
             // Subtype 4 becomes the byte pair 3, 2 at offsets 4 and 5, whereas subtype 7 below
             // becomes 1, 1. The 80 key bytes from 32 fill the content exactly, 32 + 80 = 112,
             // which is why an 81-byte key is refused further down.
             BYTES c(112, 0);
             put32(c, 0, 0xD0850CAA);
             c[4] = 3;
             c[5] = 2;
             c[16] = 0xB2;
             c[17] = 0xA1;
             std::copy(aes_key.begin(), aes_key.end(), c.begin() + 32);
             return c;
         },
         "Generate AES root key certificate content"},
        {"AES BBRAM wrapped", aes_bbram,
         [&] {
             BYTES c(112, 0);
             put32(c, 0, 0xD0850CAA);
             c[4] = 1;
             c[5] = 1;
             std::copy(aes_key.begin(), aes_key.end(), c.begin() + 32);
             return c;
         },
         "Generate AES root key certificate content"},
        {"fuse, cancel Kovar key", fuse,
         [] {
             // The word at 8 tells the fuse requests apart: 256 here, 1 in the counter test below.
             // The word at 12 carries the value that belongs to it, here key 31.
             BYTES c(64, 0);
             put32(c, 8, 256);
             put32(c, 12, 31);
             return c;
         },
         "Generate FUSE certificate content"},
        {"ext auth, hex digest reversed", ext,
         [&] {
             // A digest given as text is stored back to front in bytes 16 to 63: round 1 makes
             // 0x10 and puts it at 16 + 47 - 1 = 62. The first word is the measurement index.
             BYTES c(64, 0);
             put32(c, 0, 31);
             for (int i = 0; i < 48; ++i) c[16 + 47 - i] = static_cast<unsigned char>((i % 16) << 4);
             return c;
         },
         "Generate EXT_AUTHENTICATION certificate content"},
        {"permit kill", kill,
         [] {
             BYTES c(112, 0);
             put32(c, 0, 0x4B696C6C);
             return c;
         },
         "Generate Device Permit Kill certificate content"},
        {"late owner key, the trimmed piece", owner,
         [&] {
             // Only the 48 key bytes are taken over, from offset 16; the 8-byte header of the .hky
             // file must not get in.
             BYTES c(64, 0);
             std::copy(hky_key.begin(), hky_key.end(), c.begin() + 16);
             return c;
         },
         "Generate late owner provision certificate content"},
        {"decommission", decom,
         [] {
             // The same two packets as in a standard certificate, but at other offsets: the UID at
             // 16 and the identity at 32. The gap up to 112 leaves room for more than 32 identity
             // bytes, yet 33 are refused below.
             BYTES c(112, 0);
             put32(c, 0, 0x6465636F);
             std::copy(k_uid.begin(), k_uid.end(), c.begin() + 16);
             std::copy(k_identity.begin(), k_identity.end(), c.begin() + 32);
             return c;
         },
         "Generate decommission certificate content"},
        {"cancel old service root key, volatile", cancel,
         [] {
             // The top bit of the word at 4 marks a volatile request. It is the default; the next
             // case sets non_volatile and expects the whole word to be zero.
             BYTES c(112, 0);
             put32(c, 0, 0x62977477);
             put32(c, 4, 0x80000000);
             return c;
         },
         "Generate Cancel Old Service Root Key certificate content"},
        {"cancel old service root key, non-volatile", cancel_nv,
         [] {
             BYTES c(112, 0);
             put32(c, 0, 0x62977477);
             return c;
         },
         "Generate Cancel Old Service Root Key certificate content"},
        {"provision service root key, entropy", prov,
         [] {
             // Bit 3 of the word at 4 says that entropy is present, and the top bit is clear
             // because the request is non-volatile. Unlike the IV and the digest text, the entropy
             // keeps its order: the first hex pair, 21, lands at offset 8.
             BYTES c(112, 0);
             put32(c, 0, 0x13099605);
             put32(c, 4, 1u << 3);
             const BYTES e = counting(32, 0x21);
             std::copy(e.begin(), e.end(), c.begin() + 8);
             return c;
         },
         "Generate Provision Service Root Key certificate content"},
        {"provision service root key, test mode", prov_test,
         [] {
             // Test mode adds bit 30, and bit 31 is set although the request says non-volatile:
             // 0x80000000 + 0x40000000 = 0xC0000000. So test mode wins over the non-volatile
             // setting.
             BYTES c(112, 0);
             put32(c, 0, 0x13099605);
             put32(c, 4, 0xC0000000);
             return c;
         },
         "Generate Provision Service Root Key certificate content"},
        {"provision service root key, volatile", prov_volatile,
         [] {
             BYTES c(112, 0);
             put32(c, 0, 0x13099605);
             put32(c, 4, 0x80000000);
             return c;
         },
         "Generate Provision Service Root Key certificate content"},
    };
    for (const CASE& c : cases) {
        const RESULT r = generate(c.info, device_packets());
        // A refused request leaves no bytes, so the test must stop here before the header is read.
        // The recorded messages are printed because they hold the reason for the refusal.
        ASSERT_TRUE(r.made) << c.name << ": " << testing::PrintToString(r.lines);
        const BYTES content = c.content();
        // The header adds 16 bytes: a content of 64 gives a certificate of 80. This has to be an
        // ASSERT, as the reads below rely on the length.
        ASSERT_EQ(r.bytes.size(), content.size() + 16) << c.name;
        EXPECT_EQ(get32(r.bytes, 0), 0x25D04E7Fu) << c.name;
        // The size word counts the header as well as the content.
        EXPECT_EQ(get32(r.bytes, 4), content.size() + 16) << c.name;
        EXPECT_EQ(get32(r.bytes, 8), 0u) << c.name;
        EXPECT_EQ(get32(r.bytes, 12), uint32_t(c.info.type)) << c.name;
        EXPECT_EQ(BYTES(r.bytes.begin() + 16, r.bytes.end()), content) << c.name;
        // A request that succeeds must also be silent; a warning beside a correct certificate
        // would fail the case.
        EXPECT_TRUE(r.lines.empty()) << c.name;
        ASSERT_FALSE(r.traces.empty()) << c.name;
        EXPECT_EQ(r.traces.front(), c.trace) << c.name;
        // The readers find the request's subtype again (the AES pair 3/2 is
        // read without the setting).
        EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(r.bytes.data(), r.bytes.size()),
                  c.info.subtype)
            << c.name;
    }
}

// The stored CRC word, checked by python3-crcmod apart from the library:
// 'crc-32-bzip2' over content bytes 0 to 515 equals the word at 516.
TEST_F(CompactCertWriter, StandardCrcWordIsCrcmodsBzip2) {
    INFO rma = request(TYPE::RMA, SUBTYPE(3));
    rma.rma_counter = 4;
    const RESULT r = generate(rma, device_packets());
    ASSERT_TRUE(r.made) << ::testing::PrintToString(r.lines);
    // 536 is the 16-byte header plus the 520-byte content. In the file the checked range is
    // therefore bytes 16 to 531, and the stored word starts at 532; the slices in the script
    // depend on this size.
    ASSERT_EQ(r.bytes.size(), 536u);
    test_support::write_bytes(file("rma.ccert"), r.bytes);
    int status = 0;
    const std::string out = test_support::command_output(
        "/usr/bin/python3 -c 'import sys, crcmod.predefined as p\n"
        "b = open(sys.argv[1], \"rb\").read()\n"
        "print(\"%08X %08X\" % (p.mkCrcFun(\"crc-32-bzip2\")(b[16:532]), int.from_bytes(b[532:536], \"little\")))' " +
            file("rma.ccert"),
        status);
    ASSERT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";
    // Two words of eight hex digits, a blank between them and the newline: 8 + 1 + 8 + 1 = 18. The
    // check keeps the two substr calls below on the right characters.
    ASSERT_EQ(out.size(), 18u) << out;
    EXPECT_EQ(out.substr(0, 8), out.substr(9, 8));
}

// Compares the whole certificate, header included, with literal bytes, so get32 plays no part. The
// packet list is empty, which shows that this type needs no device data.
TEST_F(CompactCertWriter, PtsCounterPreAuthorizationIsEightyBytes) {
    INFO info = request(TYPE::FUSE, SUBTYPE(16));
    // The largest 32-bit value: a counter that passed through a narrower or saturating type would
    // not come back unchanged.
    info.fuse_counter = 0xFFFFFFFF;
    const RESULT r = generate(info, {});
    BYTES expected(80, 0);
    const unsigned char head[] = {0x7F, 0x4E, 0xD0, 0x25, 0x50, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0};
    std::copy(head, head + 16, expected.begin());
    // Offset 24 is content offset 8, after the 16-byte header.
    put32(expected, 24, 1);
    put32(expected, 28, 0xFFFFFFFF);
    EXPECT_EQ(r.bytes, expected);
}

// Ties each family's built-in hash to a readable text: the text is written to a file, hashed by
// the system command and compared with the field at content offset 128. Changing a text, or the
// hash stored for it, breaks the match.
TEST_F(CompactCertWriter, EngineeringHashesAreTheDigestsOfTheDocumentedTexts) {
    const struct {
        int family;
        const char* text;
    } cases[] = {{49, "vellum engineering identity key, family 49 (TESKAR)"},
                 {28, "vellum engineering identity key, family 28 (ORVELTARN)"}};
    for (const auto& c : cases) {
        test_support::write_text(file("text"), c.text);
        const RESULT r = generate(request(TYPE::ENGINEERING, SUBTYPE(1), c.family), device_packets());
        ASSERT_TRUE(r.made);
        EXPECT_EQ(hex(r.bytes.data() + 16 + 128, 48), sha384sum(file("text"))) << c.family;
    }
}

TEST_F(CompactCertWriter, ExtAuthHashesAMultiChunkObjectLikeSha384sum) {
    // One byte more than 3 MiB, so reading in blocks of any usual size ends with a partial block,
    // and a reader that drops the tail is caught.
    BYTES object((3u << 20) + 1);
    // i * 7 alone repeats every 256 bytes, which would hide blocks hashed in the wrong order.
    // Adding i >> 20 shifts the pattern by one in each MiB: byte 0 is 0, byte 1048576 is 1.
    for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<unsigned char>(i * 7 + (i >> 20));
    test_support::write_bytes(file("obj.bin"), object);
    INFO info = request(TYPE::EXT_AUTHENTICATION, SUBTYPE::EXT_AUTHENTICATION);
    info.auth_obj = file("obj.bin");
    const RESULT r = generate(info, {});
    ASSERT_TRUE(r.made);
    EXPECT_EQ(get32(r.bytes, 16), 0u);
    // The digest of a hashed file is stored in its natural order. Only a digest given as hex text
    // is reversed, as the table above expects.
    EXPECT_EQ(hex(r.bytes.data() + 32, 48), sha384sum(file("obj.bin")));
}

TEST_F(CompactCertWriter, PrKeyBlockAndIdentifier) {
    const BYTES key = counting(48, 0x33);
    write_hky(file("a.hky"), key);
    // The certificate does not hash the bare key but a 192-byte block with the 48 key bytes in
    // front and zeros behind. The test writes the same block to a file so that sha384sum can
    // produce the expected value.
    BYTES block(192, 0);
    std::copy(key.begin(), key.end(), block.begin());
    test_support::write_bytes(file("block"), block);
    INFO info = request(TYPE::PR_PUBKEY_PROG_AUTH, SUBTYPE::PR_PUBKEY_PROG_AUTH);
    info.pr_slot = 4;
    info.hky_files = file("a.hky");
    // Leading blanks and the trailing tab must be trimmed. The twelve characters left fill content
    // bytes 4 to 15 completely, between the slot word and the digest at 16, so there is no room
    // for a terminator.
    info.identifier = "  ABCDEFGHIJKL\t";
    const RESULT r = generate(info, {});
    ASSERT_TRUE(r.made) << testing::PrintToString(r.lines);
    EXPECT_EQ(get32(r.bytes, 16), 4u);
    EXPECT_EQ(std::string(r.bytes.begin() + 20, r.bytes.begin() + 32), "ABCDEFGHIJKL");
    EXPECT_EQ(hex(r.bytes.data() + 32, 48), sha384sum(file("block")));
    EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_pr_slot_number(r.bytes.data(), r.bytes.size()), 4u);
}

// Data that do not fit their field, or that cannot be had, refuse the
// request with one message: no certificate, no stop.
TEST_F(CompactCertWriter, DataThatDoNotFitOrAreMissingAreRefused) {
    const std::string field = "The data are missing or longer than the certificate field.";
    write_hky(file("short.hky"), counting(47, 1));
    test_support::write_text(file("none.hky"), "not a key file");
    test_support::write_bytes(file("empty.bin"), {});
    // A directory with a file's name: the path exists, so the request gets past a check for
    // existence and fails when the object is read.
    std::filesystem::create_directory(m_dir.path() / "folder.bin");
    const BYTES key81 = counting(81, 1);
    ASSERT_TRUE(hekfile::write_file(file("long.hek"), key81.data(), key81.size(), "pw", 1000));

    // Works on its own copy of the list and replaces one packet; the index must exist. Giving the
    // new packet a type the writer does not look for, 99, has the effect of removing the old one.
    auto with = [](PACKETS p, size_t index, BYTES payload, uint16_t type) {
        p[index] = PGMALGO_TRACE_LOG_PACKET::make(type, payload);
        return p;
    };
    INFO aes = request(TYPE::USER_AES_ROOT_KEY, SUBTYPE(7));
    aes.hek_file = file("long.hek");
    aes.passphrase = "pw";
    INFO owner = request(TYPE::OWNER_ROOT_KEY_PROV, SUBTYPE(26));
    INFO pr = request(TYPE::PR_PUBKEY_PROG_AUTH, SUBTYPE::PR_PUBKEY_PROG_AUTH);
    pr.pr_slot = 2;
    INFO ext = request(TYPE::EXT_AUTHENTICATION, SUBTYPE::EXT_AUTHENTICATION);

    struct CASE {
        const char* name;
        INFO info;
        PACKETS packets;
        LINES lines;
    };
    // The size cases go one byte past a limit: 8 for the UID, 48 for the challenge, 80 for the AES
    // key. The limit for the identity depends on the type, 256 in a standard content and 32 in a
    // decommission. With an empty list, the UID is the first field reported.
    std::vector<CASE> cases = {
        {"UID of 9 bytes", request(TYPE::RMA, SUBTYPE(2)), with(device_packets(), 0, counting(9, 0), 11),
         {"E 22100 Invalid device data input file 'UID'. " + field}},
        {"identity of 257 bytes", request(TYPE::ENGINEERING, SUBTYPE(1), 28),
         with(device_packets(), 1, counting(257, 0), 10),
         {"E 22100 Invalid device data input file 'device identity'. " + field}},
        {"challenge of 49 bytes", request(TYPE::DEBUG, SUBTYPE(21)), with(device_packets(), 2, counting(49, 0), 12),
         {"E 22100 Invalid device data input file 'challenge'. " + field}},
        {"no challenge", request(TYPE::DEBUG, SUBTYPE(23)), with(device_packets(), 2, {}, 99),
         {"E 22100 Invalid device data input file 'challenge'. " + field}},
        {"standard, empty list", request(TYPE::RMA, SUBTYPE(3)), {},
         {"E 22100 Invalid device data input file 'UID'. " + field}},
        {"decommission, identity of 33 bytes", request(TYPE::DECOMMISSION, SUBTYPE(27)),
         with(device_packets(), 1, counting(33, 0), 10),
         {"E 22100 Invalid device data input file 'device identity'. " + field}},
        {"decommission, empty list", request(TYPE::DECOMMISSION, SUBTYPE(27)), {},
         {"E 22100 Invalid device data input file 'UID'. " + field}},
        {"hek key of 81 bytes", aes, {},
         {"E 21589 Cannot retrieve encryption key from " + file("long.hek") +
          ". Make sure the encryption key file (*.hek) is valid and you enter the correct passphrase."}},
    };
    // The same request is reused with other paths. Each CASE stores a copy, so changing the path
    // afterwards does not touch the cases already in the table.
    owner.hky_files = file("short.hky");
    cases.push_back({"owner key of 47 bytes", owner, {},
                     {"E 22100 Invalid hky input file '" + file("short.hky") +
                      "'. The root key data are 47 bytes, not 48."}});
    owner.hky_files = file("none.hky");
    cases.push_back({"owner key file without key", owner, {},
                     {"E 22100 Invalid hky input file '" + file("none.hky") + "'. The file cannot be read or holds no key chain: it does not begin with the key chain record."}});
    pr.hky_files = file("none.hky");
    cases.push_back({"PR key file without key", pr, {},
                     {"E 22100 Invalid hky input file '" + file("none.hky") + "'. The file cannot be read or holds no key chain: it does not begin with the key chain record."}});
    ext.auth_obj = file("empty.bin");
    cases.push_back({"empty object", ext, {},
                     {"E 22100 Invalid bin input file '" + file("empty.bin") + "'. The file is empty."}});
    ext.auth_obj = file("folder.bin");
    cases.push_back({"unreadable object", ext, {},
                     {"E 22100 Invalid bin input file '" + file("folder.bin") + "'. "}});

    for (const CASE& c : cases) {
        RESULT r;
        EXPECT_EQ(test_support::internal_error([&] { r = generate(c.info, c.packets); }), "<none>") << c.name;
        EXPECT_FALSE(r.made) << c.name;
        EXPECT_EQ(r.lines, c.lines) << c.name;
    }
}

TEST_F(CompactCertWriter, SignedCertificateKeepsTheContainerAndVerifies) {
    write_hky(file("sign.hky"), counting(48, 9));
    write_p384_pem(file("sign.pem"));
    INFO info = request(TYPE::FUSE, SUBTYPE(17));
    info.fuse_counter = 5;
    const RESULT plain = generate(info, {});
    ASSERT_TRUE(plain.made);
    // Signing needs both files. The request is otherwise the same as for the plain certificate, so
    // any difference in the leading bytes can come only from signing.
    info.hky_file = file("sign.hky");
    info.pem_file = file("sign.pem");
    const RESULT signed_cert = generate(info, {});
    ASSERT_TRUE(signed_cert.made) << testing::PrintToString(signed_cert.lines);
    ASSERT_GT(signed_cert.bytes.size(), plain.bytes.size());
    EXPECT_EQ(signed_cert.bytes.size() % 8, 0u);
    // The signature block is appended and the container stays as it was: even the size word in the
    // header still counts the unsigned bytes.
    EXPECT_EQ(BYTES(signed_cert.bytes.begin(), signed_cert.bytes.begin() + plain.bytes.size()), plain.bytes);

    const struct {
        const char* device;
        const char* script;
    } devices[] = {{"TESKARD1", "dravon10_sign.py"}, {"ORVELTARND1", "nirvel_sign.py"}};
    for (const auto& d : devices) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(d.device);
        ASSERT_NE(device, nullptr);
        // Clears the calls made while signing and those of the previous device, so that exactly
        // one call is left to compare after the verification.
        PYBRIDGE_MGR::test_reset();
        BYTES bytes = signed_cert.bytes;
        EXPECT_TRUE(PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, bytes.data(), bytes.size()));
        const auto calls = PYBRIDGE_MGR::test_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].script, d.script);
        // Any changed byte, in the container or the block, breaks the chain.
        for (size_t at : {size_t{20}, plain.bytes.size() + 20, bytes.size() - 30}) {
            // The three positions are in the content of the container, near the start of the block
            // and near its end. Flipping a single bit is enough, and each round starts from a
            // fresh copy so that changes do not add up.
            BYTES forged = signed_cert.bytes;
            forged[at] ^= 0x01;
            EXPECT_FALSE(PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, forged.data(), forged.size()))
                << at;
        }
    }
}

TEST_F(CompactCertWriter, SigningFileRulesAndFailures) {
    write_hky(file("sign.hky"), counting(48, 9));
    write_p384_pem(file("sign.pem"));
    test_support::write_text(file("public.pem"), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    test_support::write_text(file("empty.hky"), "VHKY");
    write_hky(file("short.hky"), counting(47, 9));
    write_hky(file("long.hky"), counting(49, 9));
    test_support::write_text(file("junk.hky"), "not a key chain");
    INFO info = request(TYPE::FUSE, SUBTYPE(16));
    const std::string missing = "The specified file does not exists.";

    // A key chain without a private key is not an error: the certificate is made unsigned, with
    // its plain 80 bytes, and the bridge is not called.
    INFO hky_only = info;
    hky_only.hky_file = file("sign.hky");
    const RESULT unsigned_cert = generate(hky_only, {});
    ASSERT_TRUE(unsigned_cert.made);
    EXPECT_EQ(unsigned_cert.bytes.size(), 80u);
    EXPECT_TRUE(PYBRIDGE_MGR::test_calls().empty());

    struct CASE {
        const char* name;
        std::string hky, pem;
        LINES lines;
    };
    // Each case has exactly one bad file beside a good one, so the message must name the bad one.
    // A missing file or a useless .pem gives 20399; a key chain that exists but cannot be used
    // gives 22100.
    const std::vector<CASE> cases = {
        {"missing .hky", file("gone.hky"), file("sign.pem"),
         {"E 20399 Failed to parse hky file " + file("gone.hky") + ". " + missing}},
        {"missing .pem", file("sign.hky"), file("gone.pem"),
         {"E 20399 Failed to parse pem file " + file("gone.pem") + ". " + missing}},
        // Each refusal says why; a key chain is read as every road reads one.
        {"no private key", file("sign.hky"), file("public.pem"),
         {"E 20399 Failed to parse pem file " + file("public.pem") +
          ". The file holds no private key that can sign the certificate."}},
        {"no key data in .hky", file("empty.hky"), file("sign.pem"),
         {"E 22100 Invalid hky input file '" + file("empty.hky") +
          "'. Its root key record is cut short or its byte count is out of range."}},
        {"no key chain in .hky", file("junk.hky"), file("sign.pem"),
         {"E 22100 Invalid hky input file '" + file("junk.hky") +
          "'. The file cannot be read or holds no key chain: it does not begin with the key chain record."}},
        {"47 root key bytes", file("short.hky"), file("sign.pem"),
         {"E 22100 Invalid hky input file '" + file("short.hky") + "'. The root key data are 47 bytes, not 48."}},
        {"49 root key bytes", file("long.hky"), file("sign.pem"),
         {"E 22100 Invalid hky input file '" + file("long.hky") + "'. The root key data are 49 bytes, not 48."}},
    };
    for (const CASE& c : cases) {
        INFO signing = info;
        signing.hky_file = c.hky;
        signing.pem_file = c.pem;
        const RESULT r = generate(signing, {});
        EXPECT_FALSE(r.made) << c.name;
        EXPECT_EQ(r.lines, c.lines) << c.name;
    }
    INFO signing = info;
    signing.hky_file = file("sign.hky");
    signing.pem_file = file("sign.pem");
    // The reset comes first because the failure is set by call number: index 0 has to be the
    // signing call that follows.
    PYBRIDGE_MGR::test_reset();
    PYBRIDGE_MGR::test_fail_call(0);
    EXPECT_FALSE(generate(signing, {}).made);
    // The failed call is still recorded. That shows the request reached the signer and did not
    // stop at a file check, and it fixes the argument order: key chain first, then private key.
    const auto calls = PYBRIDGE_MGR::test_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "sign_compact_ccert");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{file("sign.hky"), file("sign.pem")}));
}

// The readers rely on a signed certificate that starts with its unsigned
// container and is longer: a signer that gives anything else fails signing.
TEST_F(CompactCertWriter, SignedBytesMustExtendTheContainer) {
    write_hky(file("sign.hky"), counting(48, 9));
    write_p384_pem(file("sign.pem"));
    INFO info = request(TYPE::FUSE, SUBTYPE(16));
    info.hky_file = file("sign.hky");
    info.pem_file = file("sign.pem");
    // The container of this request is 80 bytes, so the signers return 88, 88, 88, 80 and 72.
    // Length alone does not decide: the second changes the type word in the header and the third a
    // content byte, both with a good length.
    const struct {
        const char* name;
        std::function<BYTES(const BYTES&)> sign;
        bool made;
    } cases[] = {
        {"container and a block", [](BYTES b) { return b.resize(b.size() + 8), b; }, true},
        {"changed head", [](BYTES b) { return b[12] ^= 1, b.resize(b.size() + 8), b; }, false},
        {"changed content", [](BYTES b) { return b[40] ^= 1, b.resize(b.size() + 8), b; }, false},
        {"container alone", [](BYTES b) { return b; }, false},
        {"shorter", [](BYTES b) { return b.resize(b.size() - 8), b; }, false},
    };
    for (const auto& c : cases) {
        PYBRIDGE_MGR::test_reset();
        // Registered anew in each round, after the reset. The lambda captures the current case by
        // reference and is used only within that round. It reports its length through out_n and
        // returns an array made with new[].
        PYBRIDGE_MGR::test_register("", "sign_compact_ccert",
                                    [&](const unsigned char* data, size_t n, size_t& out_n,
                                        const std::vector<std::string>&) -> unsigned char* {
                                        const BYTES out = c.sign(BYTES(data, data + n));
                                        out_n = out.size();
                                        auto* bytes = new unsigned char[out.size()];
                                        std::copy(out.begin(), out.end(), bytes);
                                        return bytes;
                                    });
        RESULT r;
        EXPECT_EQ(test_support::internal_error([&] { r = generate(info, {}); }), "<none>") << c.name;
        EXPECT_EQ(r.made, c.made) << c.name;
        EXPECT_EQ(r.lines, c.made ? LINES{}
                                  : LINES{"E 20399 Failed to parse pem file " + file("sign.pem") +
                                          ". The signer returned no signed certificate."})
            << c.name;
    }
}

// Sizes the signer never makes and a missing device are false without a
// stop and without asking the bridge.
TEST_F(CompactCertWriter, KeychainOfUnusableBytesIsFalse) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("TESKARD1");
    ASSERT_NE(device, nullptr);
    BYTES bytes(64, 0);
    // 7, 12 and 63 are not multiples of 8, as a signed certificate's size is; 0 is one, but there
    // is nothing to check.
    for (unsigned long size : {0ul, 7ul, 12ul, 63ul}) {
        // Starts as true, so the check below fails unless the call really returned false.
        bool result = true;
        EXPECT_EQ(test_support::internal_error([&] {
                      result = PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, bytes.data(), size);
                  }),
                  "<none>");
        EXPECT_FALSE(result) << size;
    }
    // 64 is a multiple of 8, so in these two calls the null argument is the only difference that
    // can explain an answer without a bridge call.
    EXPECT_FALSE(PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(nullptr, bytes.data(), 64));
    EXPECT_FALSE(PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, nullptr, 64));
    EXPECT_TRUE(PYBRIDGE_MGR::test_calls().empty());
}

TEST_F(CompactCertWriter, BridgeVerifiesOnlyWholeBlocksUnderTheSigningScripts) {
    write_hky(file("sign.hky"), counting(48, 9));
    write_p384_pem(file("sign.pem"));
    // The content of this type is 112 bytes, so the container ends and the signature block begins
    // at 112 + 16 = 128. The offsets used at the end of the test depend on this.
    INFO info = request(TYPE::DEVICE_PERMIT_KILL, SUBTYPE(25));
    info.hky_file = file("sign.hky");
    info.pem_file = file("sign.pem");
    const RESULT r = generate(info, {});
    ASSERT_TRUE(r.made);
    const BYTES& b = r.bytes;
    // Calls the bridge directly, past the size and device checks of the writer. The script name
    // counts too: the same valid bytes are refused under a name that is not one of the signing
    // scripts.
    EXPECT_TRUE(PYBRIDGE_MGR::verify_compact_cert_keychain("dravon10_sign.py", b.data(), b.size()));
    EXPECT_FALSE(PYBRIDGE_MGR::verify_compact_cert_keychain("other_sign.py", b.data(), b.size()));
    // Every cut of the bytes is refused.
    for (size_t n = 0; n < b.size(); ++n)
        EXPECT_FALSE(PYBRIDGE_MGR::verify_compact_cert_keychain("nirvel_sign.py", b.data(), n)) << n;
    // A key length past the bytes, and an unsigned container.
    BYTES forged = b;
    // The length is close to the 32-bit limit on purpose: adding 16 to it in 32 bits gives 0, so a
    // bounds check that adds before it compares could accept it.
    put32(forged, 128 + 4, 0xFFFFFFF0);
    EXPECT_FALSE(PYBRIDGE_MGR::verify_compact_cert_keychain("nirvel_sign.py", forged.data(), forged.size()));
    EXPECT_FALSE(PYBRIDGE_MGR::verify_compact_cert_keychain("nirvel_sign.py", b.data(), 128));
}

// The script chosen by the device's signing-generation flag is the one its
// family names, for every device of the families that sign certificates.
TEST(CompactCertSigningScript, FlagAgreesWithFamily) {
    int seen = 0;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list()) {
        const uint32_t family = uint32_t(device->get_user_family_type());
        if (family != 23 && family != 28 && family != 49) continue;
        ++seen;
        const bool by_flag = device->get_info()->signing_generation != 0;
        EXPECT_EQ(by_flag, family != 49) << device->get_name();
        PYBRIDGE_MGR::test_reset();
        // Zeros are no certificate, and the result is ignored. Sixteen bytes pass the size check
        // of the writer, which is enough to make it pick a script and call the bridge, where the
        // choice is recorded.
        BYTES bytes(16, 0);
        PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, bytes.data(), bytes.size());
        const auto calls = PYBRIDGE_MGR::test_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].script, family == 49 ? "dravon10_sign.py" : "nirvel_sign.py") << device->get_name();
    }
    // This test does not use the fixture, so no TearDown clears the bridge after the last device.
    PYBRIDGE_MGR::test_reset();
    // Keeps the test from passing without checking anything, should the device list hold no device
    // of these families.
    EXPECT_GE(seen, 4);
}

TEST_F(CompactCertWriter, HekKeyDataOnlyUnderTheRightPassphrase) {
    const BYTES key = counting(80, 5);
    ASSERT_TRUE(hekfile::write_file(file("k.hek"), key.data(), key.size(), "right", 1000));
    // Two damaged files come from one good one: the first has a flipped bit in its last byte, the
    // second is cut after 30 bytes. Both are tried with the right passphrase, so only the damage
    // can cause the refusal.
    BYTES damaged = test_support::read_bytes(file("k.hek"));
    damaged.back() ^= 1;
    test_support::write_bytes(file("tag.hek"), damaged);
    test_support::write_bytes(file("short.hek"), BYTES(damaged.begin(), damaged.begin() + 30));

    uint32_t size = 99;
    // The returned array belongs to the caller, and the unique_ptr releases it with delete[].
    std::unique_ptr<uint8_t[]> data(BITASM_MGR::get_hek_fuse_info(file("k.hek"), "right", size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(BYTES(data.get(), data.get() + size), key);
    const struct {
        const char* file;
        const char* passphrase;
    } refused[] = {{"k.hek", "wrong"}, {"tag.hek", "right"}, {"short.hek", "right"}, {"gone.hek", "right"}};
    for (const auto& c : refused) {
        // Set again in each round, so that the zero checked below must come from this call and not
        // from the one before.
        size = 99;
        std::unique_ptr<uint8_t[]> none(BITASM_MGR::get_hek_fuse_info(file(c.file), c.passphrase, size));
        EXPECT_EQ(none, nullptr) << c.file;
        EXPECT_EQ(size, 0u) << c.file;
    }
}

}  // namespace compact_cert_writer_test
