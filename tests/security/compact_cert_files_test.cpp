// Compact-certificate files, devices appended to beta certificates and PUF
// files: the messages posted (severity, id, filled text), the bytes written,
// and that a refused request leaves an earlier file byte for byte as it was
// and no new file. Beta certificates with many devices are built by hand
// from the container and beta heads and the landed CBOR encoder.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "algolib/algolib.h"
#include "hekfile/hekfile.h"
#include "noticer/noticer.h"
#include "pgmio_cert_decl_export.h"
#include "pgmio_compact_cert_writer_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace compact_cert_files_test {

namespace {

using INFO = PGM_COMPACT_CERT::INFO;
using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;
using PACKETS = PGMIO_COMPACT_CERT_WRITER::PACKETS;
using BYTES = std::vector<uint8_t>;
using LINES = std::vector<std::string>;

const std::string k_unsigned_note = "I 21850 Specify hky_file and pem_file options to generate a signed certificate.";

void put_word(BYTES& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}
uint32_t word(const BYTES& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
    return value;
}

PACKETS device_packets(const BYTES& uid, const BYTES& identity) {
    return {PGMALGO_TRACE_LOG_PACKET::make(11, uid), PGMALGO_TRACE_LOG_PACKET::make(10, identity)};
}

// A beta certificate file listing `count` devices (uid i, a 48-byte identity
// of bytes i, value 100 + i): container head, beta head, CBOR list. (A file
// whose total size is below 88 bytes is no valid beta certificate.)
BYTES beta_file(size_t count, TYPE type = TYPE::LOCAL_BETA) {
    PGMIO_BETA_CERT_CBOR_DATA list;
    list.type = uint32_t(type);
    for (size_t i = 0; i < count; ++i) {
        auto device = std::make_unique<PGMIO_BETA_DEVICE_CBOR_DATA>();
        device->uid = i;
        device->device_identity.assign(48, uint8_t(i));
        device->value = 100 + i;
        list.devices.push_back(std::move(device));
    }
    const PGMIO_BYTE_DATA cbor = pgmio_cbor_encode(list);
    BYTES bytes(32);
    put_word(bytes, 0, 0x25D04E7F);
    put_word(bytes, 4, uint32_t(32 + cbor.size()));
    put_word(bytes, 12, uint32_t(type));
    put_word(bytes, 16, 0x97566593);
    put_word(bytes, 20, 0x80000000);
    put_word(bytes, 24, uint32_t(16 + cbor.size()));
    put_word(bytes, 28, 0x43424544);
    bytes.insert(bytes.end(), cbor.begin(), cbor.end());
    return bytes;
}

std::unique_ptr<PGMIO_BETA_CERT_CBOR_DATA> decode_list(const BYTES& file) {
    return pgmio_cbor_decode(file.data() + 32, file.size() - 32);
}

class CompactCertFiles : public test_support::SettingsFixture {
protected:
    std::string file(const std::string& name) const { return (m_dir / name).string(); }

    static INFO beta_request(bool append) {
        INFO info;
        info.type = TYPE::LOCAL_BETA;
        info.subtype = SUBTYPE::LOCAL_BETA;
        info.family = static_cast<DEV_FAMILY_ENUM>(28);
        info.beta_device_value = 7;
        info.append_device_id_mode = append;
        return info;
    }

    // A fuse certificate in append mode: refused by a builder that says
    // nothing (only beta certificates take devices).
    static INFO fuse_append_request() {
        INFO info;
        info.type = TYPE::FUSE;
        info.subtype = static_cast<SUBTYPE>(16);
        info.fuse_counter = 1;
        info.append_device_id_mode = true;
        return info;
    }

    // Runs create_compact_cert and returns its answer; `lines` gets the
    // messages it posted.
    static bool create(const std::string& path, const INFO& info, PACKETS packets, LINES& lines) {
        MSG_RECORDER recorder;
        const bool ok = PGMIO_COMPACT_CERT_WRITER::create_compact_cert(path, &info, &packets);
        lines = test_support::message_lines(recorder);
        return ok;
    }

    test_support::TempDir m_dir;
};

// A new beta certificate: the information that no signing files were
// given comes before the build, the file holds both heads by hand and the
// one device with its identity reversed, and cbor2 reads the list.
TEST_F(CompactCertFiles, NewBetaCertificateIsWrittenUnsignedWithTheDeviceListCbor2Reads) {
    const std::string path = file("beta.ccert");
    LINES lines;
    ASSERT_TRUE(create(path, beta_request(false),
                       device_packets({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, {0x01, 0x02, 0x03}), lines));
    EXPECT_EQ(lines, (LINES{k_unsigned_note, "I 20397 Created unsigned compact certificate file " + path}));

    const BYTES bytes = test_support::read_bytes(path);
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(bytes.size() % 8, 0u);
    const BYTES head(bytes.begin(), bytes.begin() + 32);
    BYTES expected(32);
    put_word(expected, 0, 0x25D04E7F);
    put_word(expected, 4, uint32_t(bytes.size()));
    put_word(expected, 12, 0x4244434C);
    put_word(expected, 16, 0x97566593);
    put_word(expected, 20, 0x80000000);
    put_word(expected, 24, uint32_t(bytes.size() - 16));
    put_word(expected, 28, 0x43424544);
    EXPECT_EQ(head, expected);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "LCDB");
    EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 32), "DEBC");

    const auto list = decode_list(bytes);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, 0x4244434Cu);
    ASSERT_EQ(list->devices.size(), 1u);
    EXPECT_EQ(list->devices[0]->uid, 0x1122334455667788u);
    EXPECT_EQ(list->devices[0]->device_identity, (BYTES{0x03, 0x02, 0x01}));
    EXPECT_EQ(list->devices[0]->value, 7u);

    // cbor2 turns the tagged identity into a big number: 03 02 01 is 197121.
    int status = 0;
    const std::string output = test_support::command_output(
        "/usr/bin/python3 -c 'import sys, cbor2; print(cbor2.loads(open(sys.argv[1], \"rb\").read()[32:]))' " +
            path,
        status);
    ASSERT_EQ(status, 0) << "python3-cbor2 must be installed for /usr/bin/python3";
    EXPECT_EQ(output, "{0: 1111769932, 1: [{0: 1234605616436508552, 1: [197121], 2: 7}]}\n");
}

// Appending to 15 devices gives 16 (the heads' size words renewed, the rest
// kept); appending to 16 is refused and the file stays as it was.
TEST_F(CompactCertFiles, AppendsUpToSixteenDevices) {
    const std::string path = file("list.ccert");
    const BYTES fifteen = beta_file(15, TYPE::PREVIEW_BETA);
    test_support::write_bytes(path, fifteen);

    INFO info = beta_request(true);
    info.type = TYPE::PREVIEW_BETA;
    info.subtype = SUBTYPE::PREVIEW_BETA;
    LINES lines;
    ASSERT_TRUE(create(path, info, device_packets({0xAA}, {0x10, 0x20}), lines));
    EXPECT_EQ(lines, (LINES{k_unsigned_note, "I 20397 Created unsigned compact certificate file " + path}));
    const BYTES sixteen = test_support::read_bytes(path);
    ASSERT_GT(sixteen.size(), fifteen.size());
    EXPECT_EQ(word(sixteen, 4), sixteen.size());
    EXPECT_EQ(word(sixteen, 24), sixteen.size() - 16);
    for (size_t at : {0u, 8u, 12u, 16u, 20u, 28u}) EXPECT_EQ(word(sixteen, at), word(fifteen, at)) << at;
    const auto list = decode_list(sixteen);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->devices.size(), 16u);
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(list->devices[i]->value, 100 + i);
    EXPECT_EQ(list->devices[15]->uid, 0xAAu);
    EXPECT_EQ(list->devices[15]->device_identity, (BYTES{0x20, 0x10}));
    EXPECT_EQ(list->devices[15]->value, 7u);

    EXPECT_FALSE(create(path, info, device_packets({0xBB}, {0x30}), lines));
    EXPECT_EQ(lines, (LINES{k_unsigned_note,
                            "E 22827 Maximum numbers of device IDs reached. Total number of 16 is allowed."}));
    EXPECT_EQ(test_support::read_bytes(path), sixteen);
}

// Files that are no unsigned beta certificate are refused with the reason
// of the first broken rule; the file is left byte for byte.
TEST_F(CompactCertFiles, AppendRefusesFilesThatAreNoUnsignedBetaCertificate) {
    const BYTES one = beta_file(1);
    BYTES signed_file = one;
    signed_file.resize(one.size() + 96, 0x5A);
    BYTES past_end = one;
    put_word(past_end, 4, uint32_t(one.size() + 8));
    BYTES short_head(20, 0);  // a beta type word, and a total size of 88
    put_word(short_head, 4, 88);
    put_word(short_head, 12, 0x4244434C);
    BYTES small_total = one;
    put_word(small_total, 4, 87);
    BYTES fuse(80, 0);
    put_word(fuse, 0, 0x25D04E7F);
    put_word(fuse, 4, 80);
    put_word(fuse, 12, 5);
    BYTES not_cbor = one;
    std::fill(not_cbor.begin() + 32, not_cbor.end(), 0xFF);

    const std::string prefix = "Unable to append device ID, the ";
    struct CASE {
        const char* name;
        BYTES bytes;
        std::string reason;  // empty: no parse message, only the refusal
    };
    const std::vector<CASE> cases = {
        {"empty", {}, prefix + "file content is empty."},
        {"ten bytes", BYTES(10, 0x4C), prefix + "compact certificate is not a beta certificate."},
        {"fuse certificate", fuse, prefix + "compact certificate is not a beta certificate."},
        {"total size below 88", small_total, prefix + "compact certificate is not a valid beta certificate."},
        {"total size past the file", past_end, prefix + "compact certificate is not a valid beta certificate."},
        {"file ends in the beta head", short_head, prefix + "compact certificate is not a valid beta certificate."},
        {"signed", signed_file, prefix + "compact certificate is signed."},
        {"list does not decode", not_cbor, ""},
    };
    for (const CASE& c : cases) {
        const std::string path = file("refused.ccert");
        test_support::write_bytes(path, c.bytes);
        LINES lines;
        EXPECT_FALSE(create(path, beta_request(true), device_packets({1}, {2}), lines)) << c.name;
        LINES expected{k_unsigned_note};
        // The reason is the one message; a refusal without one names the
        // file that was not made.
        if (!c.reason.empty())
            expected.push_back("E 20399 Failed to parse ccert file " + path + ". " + c.reason);
        else
            expected.push_back("E 20398 Failed to create unsigned compact certificate file " + path + ". The certificate could not be made from the request.");
        EXPECT_EQ(lines, expected) << c.name;
        EXPECT_EQ(test_support::read_bytes(path), c.bytes) << c.name;
    }

    // A missing file, and a non-beta request in append mode (no reason).
    const std::string missing = file("missing.ccert");
    LINES lines;
    EXPECT_FALSE(create(missing, beta_request(true), device_packets({1}, {2}), lines));
    EXPECT_EQ(lines, (LINES{k_unsigned_note,
                            "E 20399 Failed to parse ccert file " + missing + ". The specified file does not exists."}));
    EXPECT_FALSE(std::filesystem::exists(missing));

    const std::string beta = file("beta.ccert");
    test_support::write_bytes(beta, one);
    EXPECT_FALSE(create(beta, fuse_append_request(), device_packets({1}, {2}), lines));
    EXPECT_EQ(lines,
              (LINES{k_unsigned_note, "E 20398 Failed to create unsigned compact certificate file " + beta + ". The certificate could not be made from the request."}));
    EXPECT_EQ(test_support::read_bytes(beta), one);
}

// The device entry needs a UID of at most 8 bytes and an identity packet;
// missing packets or an empty list are refused the same way, and nothing is
// written or appended.
TEST_F(CompactCertFiles, DeviceDataMustBePresentAndFit) {
    const PGMALGO_TRACE_LOG_PACKET uid8 = PGMALGO_TRACE_LOG_PACKET::make(11, BYTES(8, 1));
    const PGMALGO_TRACE_LOG_PACKET identity = PGMALGO_TRACE_LOG_PACKET::make(10, {1, 2});
    const std::string uid_refusal =
        "E 22100 Invalid device data input file 'UID'. The data are missing or longer than the certificate field.";
    const std::string identity_refusal =
        "E 22100 Invalid device data input file 'device identity'. The data are missing or longer than the "
        "certificate field.";
    struct CASE {
        const char* name;
        PACKETS packets;
        std::string refusal;
    };
    const std::vector<CASE> cases = {
        {"empty list", {}, uid_refusal},
        {"no UID", {identity}, uid_refusal},
        {"UID of 9 bytes", {PGMALGO_TRACE_LOG_PACKET::make(11, BYTES(9, 1)), identity}, uid_refusal},
        {"damaged UID size field", {PGMALGO_TRACE_LOG_PACKET(BYTES{11, 0, 40, 0, 1, 2}), identity}, uid_refusal},
        {"no identity", {uid8}, identity_refusal},
    };
    const BYTES one = beta_file(1);
    for (const CASE& c : cases) {
        for (const bool append : {false, true}) {
            const std::string path = file(append ? "append.ccert" : "new.ccert");
            if (append) test_support::write_bytes(path, one);
            LINES lines;
            EXPECT_FALSE(create(path, beta_request(append), c.packets, lines)) << c.name;
            EXPECT_EQ(lines, (LINES{k_unsigned_note, c.refusal}))
                << c.name;
            if (append) {
                EXPECT_EQ(test_support::read_bytes(path), one) << c.name;
            } else {
                EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
            }
        }
    }
}

// Certificate files of the other kinds come from the content builders; the
// file keeps the bytes, and the mode of a new file unless it holds key data.
TEST_F(CompactCertFiles, UnsignedFuseFileAndOwnerOnlyAesRootKeyFile) {
    const std::string fuse = file("counter.ccert");
    INFO counter;
    counter.type = TYPE::FUSE;
    counter.subtype = static_cast<SUBTYPE>(16);
    counter.fuse_counter = 0xFFFFFFFF;
    LINES lines;
    ASSERT_TRUE(create(fuse, counter, {}, lines));
    EXPECT_EQ(lines, (LINES{k_unsigned_note, "I 20397 Created unsigned compact certificate file " + fuse}));
    BYTES expected(80, 0);
    put_word(expected, 0, 0x25D04E7F);
    put_word(expected, 4, 80);
    put_word(expected, 12, 5);
    put_word(expected, 24, 1);
    put_word(expected, 28, 0xFFFFFFFF);
    EXPECT_EQ(test_support::read_bytes(fuse), expected);
    struct stat status {};
    ASSERT_EQ(::stat(fuse.c_str(), &status), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);

    const std::string hek = file("root.hek");
    const BYTES key(32, 0x5C);
    ASSERT_TRUE(hekfile::write_file(hek, key.data(), key.size(), "secret", 1000));
    const std::string aes = file("aes.ccert");
    INFO root_key;
    root_key.type = TYPE::USER_AES_ROOT_KEY;
    root_key.subtype = static_cast<SUBTYPE>(7);
    root_key.hek_file = hek;
    root_key.passphrase = "secret";
    ASSERT_TRUE(create(aes, root_key, {}, lines));
    EXPECT_EQ(lines, (LINES{k_unsigned_note, "I 20397 Created unsigned compact certificate file " + aes}));
    EXPECT_EQ(test_support::read_bytes(aes).size(), 128u);
    ASSERT_EQ(::stat(aes.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// With both signing files, the appended certificate is signed: the file
// starts with the unsigned certificate, whose total size is below the
// file's, so a further append is refused as signed.
TEST_F(CompactCertFiles, SignedAppendStartsWithTheUnsignedCertificate) {
    const std::string hky = file("sign.hky");
    BYTES record = {'V', 'H', 'K', 'Y', 48, 0, 0, 0};
    record.insert(record.end(), 48, 0x3C);
    test_support::write_bytes(hky, record);
    const std::string pem = file("sign.pem");
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    ASSERT_NE(key, nullptr);
    FILE* out = std::fopen(pem.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    std::fclose(out);
    EVP_PKEY_free(key);

    const std::string path = file("beta.ccert");
    test_support::write_bytes(path, beta_file(1));
    INFO info = beta_request(true);
    info.hky_file = hky;
    info.pem_file = pem;
    LINES lines;
    ASSERT_TRUE(create(path, info, device_packets({9}, {8}), lines));
    EXPECT_EQ(lines, (LINES{"I 20397 Created signed compact certificate file " + path}));
    const BYTES signed_file = test_support::read_bytes(path);
    const uint32_t total = word(signed_file, 4);
    ASSERT_LT(total, signed_file.size());
    const auto list = pgmio_cbor_decode(signed_file.data() + 32, total - 32);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->devices.size(), 2u);

    EXPECT_FALSE(create(path, info, device_packets({9}, {8}), lines));
    EXPECT_EQ(lines, (LINES{"E 20399 Failed to parse ccert file " + path +
                                ". Unable to append device ID, the compact certificate is signed."}));
    EXPECT_EQ(test_support::read_bytes(path), signed_file);
}

class PufFiles : public CompactCertFiles {
protected:
    // PUF data of `size` bytes: byte i is i mod 251, the score word 0x0102.
    static BYTES puf_data(size_t size) {
        BYTES data(size);
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i % 251);
        if (size >= 1612) put_word(data, 1608, 0x0102);
        return data;
    }
    static bool create_puf(const std::string& path, const BYTES& data, bool attestation_default, LINES& lines) {
        MSG_RECORDER recorder;
        const bool ok = PGMIO_COMPACT_CERT_WRITER::create_puf(path, data.empty() ? nullptr : data.data(),
                                                             data.size(), attestation_default);
        lines = test_support::message_lines(recorder);
        return ok;
    }
};

// The attestation certificate is written beside the PUF file (not in the
// current folder) while the setting is on; its default is the caller's.
TEST_F(PufFiles, PufAndAttestationFilesBySizeAndSetting) {
    const std::string puf = file("puf.bin");
    const std::string attestation = file("puf_attestation_cert_auto.bin");
    const std::string score = "I 21593 PUF reliability diagnostic score is 258";
    const std::string puf_created = "I 20397 Created PUF file " + puf;
    struct CASE {
        const char* name;
        size_t size;
        const char* setting;  // null: not set
        bool attestation_default;
        bool ok;
        bool attestation_written;
        LINES lines;
    };
    const std::vector<CASE> cases = {
        {"2240, default on", 2240, nullptr, true, true, true,
         {score, puf_created, "I 20397 Created PUF Attestation Certificate file " + attestation}},
        {"2240, setting on", 2240, "on", false, true, true,
         {score, puf_created, "I 20397 Created PUF Attestation Certificate file " + attestation}},
        {"2000, default on", 2000, nullptr, true, false, false,
         {score, puf_created,
          "E 20398 Failed to create PUF Attestation Certificate file " + attestation +
              ". Attestation certificate data returned is empty or invalid"}},
        {"2240, setting off", 2240, "off", true, true, false, {score, puf_created}},
        {"2240, default off", 2240, nullptr, false, true, false, {score, puf_created}},
        {"1612, setting off", 1612, "0", true, true, false, {score, puf_created}},
    };
    const std::filesystem::path here = std::filesystem::current_path();
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.setting != nullptr) cfg_test_set_value("pgmio_puf_attestation_cert", c.setting);
        std::filesystem::remove(puf);
        std::filesystem::remove(attestation);
        const BYTES data = puf_data(c.size);
        LINES lines;
        EXPECT_EQ(create_puf(puf, data, c.attestation_default, lines), c.ok) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(test_support::read_bytes(puf), BYTES(data.begin(), data.begin() + 1608)) << c.name;
        EXPECT_EQ(std::filesystem::exists(attestation), c.attestation_written) << c.name;
        if (c.attestation_written) {
            EXPECT_EQ(test_support::read_bytes(attestation), BYTES(data.begin() + 1616, data.begin() + 2240))
                << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(here / "puf_attestation_cert_auto.bin")) << c.name;
    }
}

// Data too short for the score, or none, are refused before anything is
// written: under a regular file only that refusal is posted.
TEST_F(PufFiles, ShortOrMissingDataAreRefusedBeforeWriting) {
    test_support::write_text(m_dir / "plain", "x");
    for (const std::string& path : {file("puf.bin"), file("plain/puf.bin")}) {
        for (const size_t size : {size_t(0), size_t(1000), size_t(1611)}) {
            LINES lines;
            EXPECT_FALSE(create_puf(path, puf_data(size), true, lines)) << path << " " << size;
            EXPECT_EQ(lines, (LINES{"E 20398 Failed to create PUF file " + path +
                                    ". PUF data returned is empty or invalid"}))
                << path << " " << size;
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
    // Only the regular file is in the folder: no temporary file stays.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1);
}

// An output that cannot be opened (its folder is a regular file) is refused
// as every other output that cannot be written (210006 with its path), and
// no file is left.
TEST_F(PufFiles, OutputsThatCannotBeOpenedAreRefused) {
    test_support::write_text(m_dir / "plain", "x");
    const std::string puf = file("plain/puf.bin");
    LINES lines;
    EXPECT_FALSE(create_puf(puf, puf_data(2240), true, lines));
    EXPECT_EQ(lines, (LINES{"I 21593 PUF reliability diagnostic score is 258",
                            "E 210006 Can't save or open file " + puf}));

    const std::string cert = file("plain/beta.ccert");
    EXPECT_FALSE(create(cert, beta_request(false), device_packets({1}, {2}), lines));
    EXPECT_EQ(lines, (LINES{k_unsigned_note,
                            "E 210006 Can't save or open file " + cert}));
    EXPECT_EQ(test_support::read_text(m_dir / "plain"), "x");
}

// Another request of the same process (a library host converting on
// another thread) posting errors meanwhile does not stand for this
// request's cause: a refusal whose builder said nothing still names the
// file with 20398, once, and one whose builder said why (a file that is not
// there, device data that do not fit) gets no 20398 beside it. Each request
// runs many times, each time while the other thread posts without a pause.
TEST_F(CompactCertFiles, AnotherThreadsErrorsNeverStandForThisRequestsCause) {
    const BYTES one = beta_file(1);
    const std::string beta = file("beta.ccert");
    test_support::write_bytes(beta, one);
    const INFO fuse_append = fuse_append_request();
    const std::string missing = file("missing.ccert");
    const std::string fresh = file("fresh.ccert");
    struct CASE {
        const char* what;
        std::string path;
        INFO info;
        PACKETS packets;
        std::string cause;  // the one error the request posts
    };
    const std::vector<CASE> cases = {
        {"the builder says nothing", beta, fuse_append, device_packets({1}, {2}),
         "E 20398 Failed to create unsigned compact certificate file " + beta +
             ". The certificate could not be made from the request."},
        {"the file is not there", missing, beta_request(true), device_packets({1}, {2}),
         "E 20399 Failed to parse ccert file " + missing + ". The specified file does not exists."},
        {"the device data do not fit", fresh, beta_request(false), {},
         "E 22100 Invalid device data input file 'UID'. The data are missing or longer than the certificate "
         "field."},
    };
    constexpr unsigned k_noise = 987321;
    constexpr int k_runs = 40;
    MSG_RECORDER recorder;
    // The other thread posts without a pause while a request runs (and
    // waits between requests, so the recorder stays small).
    std::atomic<bool> stop{false};
    std::atomic<bool> active{false};
    std::atomic<uint64_t> noise{0};
    std::thread other([&] {
        while (!stop.load()) {
            if (!active.load()) {
                std::this_thread::yield();
                continue;
            }
            MSG_E e;
            e.fill_args("another request's failure/K");
            e.set_id(k_noise);
            e.post();
            ++noise;
        }
    });
    for (int run = 0; run < k_runs; ++run) {
        for (const CASE& c : cases) {
            PACKETS packets = c.packets;
            const uint64_t before = noise.load();
            active = true;
            while (noise.load() == before) std::this_thread::yield();  // posting now
            EXPECT_FALSE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(c.path, &c.info, &packets)) << c.what;
            active = false;
        }
    }
    stop = true;
    other.join();
    // The recorder took both threads' messages (read once the other one
    // has stopped): this thread's, in order, are each request's own.
    LINES lines;
    for (const MSG_RECORD& record : recorder.records()) {
        if (record.id == k_noise) continue;
        lines.push_back((record.severity == MSG_SEVERITY::ERROR ? "E " : "I ") + std::to_string(record.id) + " " +
                        record.text);
    }
    ASSERT_EQ(lines.size(), size_t(k_runs) * cases.size() * 2);
    for (size_t r = 0; r < lines.size() / 2; ++r) {
        const CASE& c = cases[r % cases.size()];
        EXPECT_EQ(LINES(lines.begin() + long(2 * r), lines.begin() + long(2 * r + 2)), (LINES{k_unsigned_note, c.cause}))
            << c.what << ", run " << r / cases.size();
    }
    EXPECT_EQ(test_support::read_bytes(beta), one);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace

}  // namespace compact_cert_files_test
