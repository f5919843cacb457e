// The attestation root file writer (PGMIO_ATTEST_ROOT_BIN_WRITER) with
// certificates made by the openssl command: the two layouts byte for byte
// (sizes, length word, hash against openssl's own DER and sha384sum, DER
// blocks that openssl asn1parse reads), the flag of the binary form over
// subjects of one, two and repeated attributes and a "/" inside a value,
// PEM and DER input, refusals (no intermediate, another extension, a chain
// longer than its length word, a file that cannot be written), unreadable
// certificates, copies, and the receipt left to an open batch.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_attest_root_bin_writer_export.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace attest_root_bin_writer_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;
using WRITER = PGMIO_ATTEST_ROOT_BIN_WRITER;
using test_support::command_output;
using test_support::read_bytes;

std::string run(const std::string& command) {
    int status = 0;
    std::string out = command_output(command + " 2>&1", status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// The certificates of every test, made once: a self-signed root and
// intermediates by subject, each as PEM (<name>.cer) and DER (<name>.der).
class AttestRootBinWriter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test_support::TempDir>();
        const std::string key = (s_dir->path() / "k.pem").string();
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + key + "'");
        const std::map<std::string, std::string> subjects = {
            {"root", "/CN=Test Root"},
            {"cn", "/CN=Kovar:X:PU:Y"},
            {"c_cn", "/C=XX/CN=Kovar:X:PU:Y"},
            {"ou_first", "/OU=Kovar:X:PU:Y/OU=Other"},
            {"ou_second", "/OU=Other/OU=Kovar:X:PU:Y"},
            {"slash", "/CN=Kovar:X\\/Z:PU:Y"},
            {"slash_plain", "/CN=Plain\\/Name"},
            {"plain", "/CN=Intermediate"},
        };
        for (const auto& [name, subject] : subjects) {
            const std::string base = (s_dir->path() / name).string();
            run("openssl req -x509 -new -key '" + key + "' -subj '" + subject + "' -days 2 -out '" + base + ".cer'");
            run("openssl x509 -in '" + base + ".cer' -outform DER -out '" + base + ".der'");
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        writer().reset();
        ASSERT_TRUE(writer().add_root_cert(cert("root.cer"), true));
    }
    void TearDown() override {
        writer().reset();
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    }

    static WRITER& writer() { return *WRITER::writer(); }
    static std::string cert(const std::string& name) { return (s_dir->path() / name).string(); }
    static BYTES der(const std::string& name) { return read_bytes(s_dir->path() / (name + ".der")); }
    std::string out(const std::string& name) const { return (m_out.path() / name).string(); }
    bool create(const std::string& name, int n = 0) {
        FIO_PATH path(out(name));
        return writer().create_file(path, n);
    }
    std::vector<std::string> seen() const { return test_support::message_lines(m_messages); }

    static std::unique_ptr<test_support::TempDir> s_dir;
    MSG_RECORDER m_messages;
    test_support::TempDir m_out;
};

std::unique_ptr<test_support::TempDir> AttestRootBinWriter::s_dir;

BYTES slice(const BYTES& bytes, size_t from, size_t count) {
    return BYTES(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

std::string hex(const BYTES& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) text += {digits[b >> 4], digits[b & 15]};
    return text;
}

TEST_F(AttestRootBinWriter, BothLayoutsCarryTheHeaderHashAndTheDerBlocks) {
    ASSERT_TRUE(writer().add_inter_cert(cert("plain.cer"), true));
    ASSERT_TRUE(writer().add_inter_cert(cert("cn.der"), true));
    ASSERT_TRUE(create("a.bin", 3));
    ASSERT_TRUE(create("a.certs", 3));
    EXPECT_EQ(seen(), (std::vector<std::string>{"I 20397 Created attest root 3 binary file " + out("a.bin"),
                                                "I 20397 Created attest root 3 binary file " + out("a.certs")}));
    const BYTES r = der("root"), i1 = der("plain"), i2 = der("cn");
    const size_t certs = r.size() + i1.size() + i2.size();
    const BYTES bin = read_bytes(out("a.bin"));
    const BYTES chain = read_bytes(out("a.certs"));
    ASSERT_EQ(bin.size(), 64 + certs);
    ASSERT_EQ(chain.size(), 52 + certs);

    // The hash is openssl's SHA-384 of the root's DER encoding.
    const std::string sum =
        run("openssl x509 -in '" + cert("root.cer") + "' -outform DER | sha384sum").substr(0, 96);
    EXPECT_EQ(hex(slice(bin, 16, 48)), sum);
    EXPECT_EQ(hex(slice(chain, 4, 48)), sum);
    // Binary: version, flags (an intermediate marks a device key), tweak and
    // reserved bytes.
    BYTES header(16, 0);
    header[2] = 0x01;
    EXPECT_EQ(slice(bin, 0, 16), header);
    // Chain: the total length as a little-endian word, then a zero word.
    const size_t total = chain.size();
    EXPECT_EQ(slice(chain, 0, 4), (BYTES{uint8_t(total & 0xFF), uint8_t(total >> 8), 0, 0}));
    // The certificates follow in the order added, each a DER block openssl
    // reads.
    for (const auto& [bytes, start] : {std::pair{bin, size_t{64}}, std::pair{chain, size_t{52}}}) {
        EXPECT_EQ(slice(bytes, start, r.size()), r);
        EXPECT_EQ(slice(bytes, start + r.size(), i1.size()), i1);
        EXPECT_EQ(slice(bytes, start + r.size() + i1.size(), i2.size()), i2);
        size_t at = start;
        for (const size_t length : {r.size(), i1.size(), i2.size()}) {
            const fs::path block = m_out.path() / "block.der";
            test_support::write_bytes(block, slice(bytes, at, length));
            EXPECT_NE(run("openssl asn1parse -inform DER -in '" + block.string() + "'").find("SEQUENCE"),
                      std::string::npos);
            at += length;
        }
    }
}

TEST_F(AttestRootBinWriter, TheFlagFollowsTheAttributeThatSortsFirst) {
    struct CASE {
        const char* inter;
        uint8_t byte2;
    };
    const std::vector<CASE> cases = {
        {"cn", 0x01},          // CN=Kovar:X:PU:Y alone
        {"c_cn", 0x00},        // C sorts before CN
        {"ou_first", 0x01},    // of two OU attributes the first counts
        {"ou_second", 0x00},
        {"slash", 0x01},       // a "/" inside the value keeps it whole
        {"slash_plain", 0x00},
        {"plain", 0x00},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.inter);
        writer().reset();
        ASSERT_TRUE(writer().add_inter_cert(cert(std::string(c.inter) + ".cer"), true));
        ASSERT_TRUE(create("f.bin"));
        const BYTES bin = read_bytes(out("f.bin"));
        EXPECT_EQ(bin.at(2), c.byte2);
        EXPECT_EQ(bin.at(3), 0x00);
    }
    // Any intermediate may carry the mark; the list form has no flag.
    writer().reset();
    ASSERT_TRUE(writer().add_inter_cert(cert("cn.cer"), true));
    ASSERT_TRUE(writer().add_inter_cert(cert("plain.cer"), true));
    ASSERT_TRUE(create("f.bin"));
    EXPECT_EQ(read_bytes(out("f.bin")).at(2), 0x01);
}

TEST_F(AttestRootBinWriter, SubjectsAreReadEntryByEntry) {
    // The DER name of a subject with a "/" inside a value and a repeated
    // attribute: read as entries, the "/" stays in its value and the first
    // of the repeated attribute stays.
    const std::string text = run("openssl x509 -in '" + cert("slash.cer") + "' -noout -subject -nameopt RFC2253");
    EXPECT_NE(text.find("CN=Kovar:X/Z:PU:Y"), std::string::npos) << text;
    std::map<std::string, std::string> names;
    // A whole certificate is no name.
    const BYTES cert_der = der("slash");
    EXPECT_FALSE(WRITER::subject_names_of_der(cert_der.data(), cert_der.size(), names));
    EXPECT_FALSE(WRITER::subject_names_of_der(nullptr, 0, names));

    // A name made here: SEQUENCE { SET { SEQUENCE { OID 2.5.4.11 (OU), UTF8 "a/b" } },
    // SET { SEQUENCE { OU, "c" } } }.
    const BYTES ou_a = {0x31, 0x0c, 0x30, 0x0a, 0x06, 0x03, 0x55, 0x04, 0x0b, 0x0c, 0x03, 'a', '/', 'b'};
    const BYTES ou_c = {0x31, 0x0a, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0b, 0x0c, 0x01, 'c'};
    BYTES name = {0x30, static_cast<uint8_t>(ou_a.size() + ou_c.size())};
    name.insert(name.end(), ou_a.begin(), ou_a.end());
    name.insert(name.end(), ou_c.begin(), ou_c.end());
    ASSERT_TRUE(WRITER::subject_names_of_der(name.data(), name.size(), names));
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"OU", "a/b"}}));

    // The mark: searched in the first value; values over 1024 bytes are not.
    EXPECT_TRUE(WRITER::marks_device_key({{"CN", "Kovar:X:PU:Y"}}));
    EXPECT_TRUE(WRITER::marks_device_key({{"CN", "pre Kovar:X:PU:Y post"}}));
    EXPECT_FALSE(WRITER::marks_device_key({{"C", "XX"}, {"CN", "Kovar:X:PU:Y"}}));
    EXPECT_FALSE(WRITER::marks_device_key({{"CN", "kovar:X:PU:Y"}}));
    EXPECT_FALSE(WRITER::marks_device_key({{"CN", "Kovar::PU:Y"}}));
    EXPECT_FALSE(WRITER::marks_device_key({}));
    const std::string filler(1024 - std::string("Kovar:X:PU:Y").size(), 'z');
    EXPECT_TRUE(WRITER::marks_device_key({{"CN", "Kovar:X:PU:Y" + filler}}));
    EXPECT_FALSE(WRITER::marks_device_key({{"CN", "Kovar:X:PU:Y" + filler + "z"}}));
}

TEST_F(AttestRootBinWriter, CertificatesArePemOrDerAndUnreadableOnesAreRefused) {
    // DER given as ".cer" (PEM first) falls back to DER; the root too.
    ASSERT_TRUE(writer().add_root_cert(cert("root.der"), true));
    ASSERT_TRUE(writer().add_inter_cert(cert("plain.der"), false));
    ASSERT_TRUE(create("d.bin"));
    EXPECT_EQ(read_bytes(out("d.bin")).size(), 64 + der("root").size() + der("plain").size());
    m_messages.clear();

    const std::string missing = cert("missing.cer");
    const std::string text = (m_out.path() / "text.cer").string();
    test_support::write_text(text, "no certificate here\n");
    EXPECT_FALSE(writer().add_inter_cert(cert("plain.cer"), false));  // PEM where DER is asked for
    EXPECT_FALSE(writer().add_inter_cert(missing, true));
    EXPECT_FALSE(writer().add_root_cert(text, true));
    EXPECT_FALSE(writer().add_root_cert(m_out.path().string(), true));
    EXPECT_EQ(seen(), (std::vector<std::string>{
                          "E 20399 Failed to parse certificate file " + cert("plain.cer") +
                              ". The file holds no DER certificate.",
                          "E 20399 Failed to parse certificate file " + missing + ". The file does not exist.",
                          "E 20399 Failed to parse certificate file " + text +
                              ". The file holds no PEM or DER certificate.",
                          "E 20399 Failed to parse certificate file " + m_out.path().string() +
                              ". The file cannot be read.",
                      }));
    // The refused root left the earlier one; the refused intermediates
    // were not added.
    m_messages.clear();
    ASSERT_TRUE(create("d2.bin"));
    EXPECT_EQ(read_bytes(out("d2.bin")), read_bytes(out("d.bin")));
}

TEST_F(AttestRootBinWriter, RefusedFilesPostTheFailureAndLeaveNoFile) {
    const std::string bin = out("r.bin");
    // No intermediate yet, then an extension of another kind.
    EXPECT_FALSE(create("r.bin"));
    ASSERT_TRUE(writer().add_inter_cert(cert("cn.cer"), true));
    EXPECT_FALSE(create("r.txt"));
    // A folder that does not exist.
    EXPECT_FALSE(create("none/r.bin", 2));
    // 65,536 bytes or more do not fit the list form's length word: the
    // same certificates still make a binary form, which has none.
    size_t total = 52 + der("root").size() + der("cn").size();
    while (total <= 0xFFFF) {
        ASSERT_TRUE(writer().add_inter_cert(cert("cn.cer"), true));
        total += der("cn").size();
    }
    EXPECT_FALSE(create("r.certs"));
    EXPECT_EQ(seen(), (std::vector<std::string>{
                          "E 20398 Failed to create attest root 0 binary file " + bin + ". ",
                          "E 20398 Failed to create attest root 0 binary file " + out("r.txt") + ". ",
                          "E 20398 Failed to create attest root 2 binary file " + out("none/r.bin") +
                              ". The file cannot be written.",
                          "E 20398 Failed to create attest root 0 binary file " + out("r.certs") +
                              ". The certificates take " + std::to_string(total) +
                              " bytes with the header; a certificate list holds at most 65535.",
                      }));
    EXPECT_TRUE(fs::is_empty(m_out.path()));
    EXPECT_TRUE(create("r.bin"));
    EXPECT_EQ(read_bytes(bin).size(), total + 12);
}

TEST_F(AttestRootBinWriter, ResetKeepsTheRootAndANewRootReplacesIt) {
    ASSERT_TRUE(writer().add_inter_cert(cert("cn.cer"), true));
    writer().reset();
    ASSERT_TRUE(writer().add_inter_cert(cert("plain.cer"), true));
    ASSERT_TRUE(create("a.bin"));
    const BYTES first = read_bytes(out("a.bin"));
    EXPECT_EQ(first.size(), 64 + der("root").size() + der("plain").size());
    EXPECT_EQ(first.at(2), 0x00);  // the marked intermediate went with reset
    ASSERT_TRUE(writer().add_root_cert(cert("c_cn.cer"), true));
    ASSERT_TRUE(create("b.bin"));
    const BYTES second = read_bytes(out("b.bin"));
    EXPECT_NE(slice(second, 16, 48), slice(first, 16, 48));
    EXPECT_EQ(slice(second, 64, der("c_cn").size()), der("c_cn"));
}

TEST_F(AttestRootBinWriter, CopiesHoldTheirOwnCertificates) {
    ASSERT_TRUE(writer().add_inter_cert(cert("cn.cer"), true));
    ASSERT_TRUE(create("w.bin"));
    const BYTES expected = read_bytes(out("w.bin"));
    auto copy = std::make_unique<WRITER>(writer());
    {
        WRITER second(*copy);
        WRITER third(second);
        third = *copy;
        third = third;
    }
    // The singleton lets go of its certificates; the copy still writes them.
    writer().reset();
    ASSERT_TRUE(writer().add_root_cert(cert("plain.cer"), true));
    FIO_PATH path(out("copy.bin"));
    ASSERT_TRUE(copy->create_file(path, 0));
    EXPECT_EQ(read_bytes(out("copy.bin")), expected);
    copy.reset();
    ASSERT_TRUE(writer().add_root_cert(cert("root.cer"), true));
}

TEST_F(AttestRootBinWriter, UnderABatchTheFileWaitsAndItsReceiptIsTheRequests) {
    ASSERT_TRUE(writer().add_inter_cert(cert("cn.cer"), true));
    {
        FIO_TEMP_BATCH batch;
        ASSERT_TRUE(create("b.bin"));
        EXPECT_TRUE(m_messages.records().empty());
        EXPECT_FALSE(fs::exists(out("b.bin")));
        EXPECT_TRUE(batch.holds(out("b.bin")));
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_TRUE(fs::exists(out("b.bin")));
}

}  // namespace

}  // namespace attest_root_bin_writer_test
