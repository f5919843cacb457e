// The generator bridge's engineering certificate (add_eng_cert): loader and
// certificate in front of a frame list, the developer settings that replace
// or skip them, and the certificate-only raw binary file. Devices and
// firmware come from the shipped device database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_fbgen_proxy_internal.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/rbf_builder.h"
#include "support/test_support.h"

namespace fbgen_cert_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

constexpr const char* k_uid = "0123456789ABCDEF";  // listed in the shipped eng_cert_uids.txt
constexpr PGMIO_FBGEN_PROXY::ENG_CERT ADDED = PGMIO_FBGEN_PROXY::ENG_CERT::ADDED;
constexpr PGMIO_FBGEN_PROXY::ENG_CERT NONE = PGMIO_FBGEN_PROXY::ENG_CERT::NONE;

BYTES bytes_of(const PGMIO_BIT_VECTOR* v) {
    return BYTES(v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8);
}

BYTES firmware(const std::string& family) {
    uint32_t size = 0;
    std::string message;
    std::unique_ptr<uint8_t[]> data(
        BITASM_MGR::get_official_firmware(family, "", "eng_loader.cmf", "", size, message, "", ""));
    return data ? BYTES(data.get(), data.get() + size) : BYTES();
}

BYTES certificate(const std::string& uid) {
    std::unique_ptr<uint8_t[]> data(BITASM_MGR::read_cert_database(uid, true, nullptr, nullptr, nullptr));
    return data ? BYTES(data.get(), data.get() + BITASM_CERT_BYTES) : BYTES();
}

class FbgenCert : public ::testing::Test {
protected:
    FbgenCert() : m_element(ZOD_AVOICE_INDEX::lookup_device(std::string("TESKARD1"))) {
        m_element.set_uid(k_uid);
        m_list.push_back(new PGMIO_BIT_VECTOR(uint64_t{16}, true, PGMIO_GENERAL_BV_FRAME));
    }
    ~FbgenCert() override {
        for (PGMIO_BIT_VECTOR* v : m_list) delete v;
        cfg_test_clear();
    }
    // Kinds and contents of the list, front to back.
    void expect_list(const std::vector<BYTES>& front, const std::string& label) {
        ASSERT_EQ(m_list.size(), front.size() + 1) << label;
        const PGMIO_BIT_VECTOR_TYPE kinds[] = {PGMIO_CMF_DESCRIPTOR, PGMIO_ENG_CERT_DATA};
        for (size_t i = 0; i < front.size(); ++i) {
            EXPECT_EQ(m_list[i]->get_type(), kinds[i]) << label << " entry " << i;
            EXPECT_EQ(bytes_of(m_list[i]), front[i]) << label << " entry " << i;
        }
        EXPECT_EQ(m_list.back()->get_type(), PGMIO_GENERAL_BV_FRAME) << label << ": the old contents stay last";
    }
    std::string write(const std::string& name, const BYTES& bytes) {
        test_support::write_bytes(m_dir / name, bytes);
        return (m_dir / name).string();
    }
    test_support::TempDir m_dir;
    PGM_CHAIN_ELEMENT m_element;
    PGMIO_FBGEN_PROXY::BV_LIST m_list;
};

TEST_F(FbgenCert, LoaderAndCertificateGoInFrontOfTheList) {
    ASSERT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), ADDED);
    const BITASM_FIRMWARE_REQUEST request = BITASM_MGR::last_firmware_request();
    const BYTES loader = firmware("teskar");
    ASSERT_EQ(loader.size(), 2048u);
    expect_list({loader, certificate(k_uid)}, "official");
    EXPECT_EQ(request, (BITASM_FIRMWARE_REQUEST{"teskar", "tk7", "eng_loader.cmf", "SHA_256", "DEBUG", ""}));
}

TEST_F(FbgenCert, DigestAndFamilyFollowTheDevice) {
    PGM_CHAIN_ELEMENT ysseltarn(ZOD_AVOICE_INDEX::lookup_device(std::string("YSSELTARND1")));
    ysseltarn.set_uid(k_uid);
    ASSERT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&ysseltarn, &m_list), ADDED);
    EXPECT_EQ(BITASM_MGR::last_firmware_request().family, "ysseltarn");
    EXPECT_EQ(BITASM_MGR::last_firmware_request().hash, "SHA_384");
    expect_list({firmware("ysseltarn"), certificate(k_uid)}, "family 23");

    struct CASE {
        const char* pcf;
        const char* name;  // null: "Invalid family name"
    };
    for (const CASE& c : {CASE{"dravon10_family", "dravon10"}, CASE{"teskar", "teskar"}, CASE{"_family", nullptr},
                          CASE{"dravon10_family_x", nullptr}}) {
        if (c.name) {
            EXPECT_EQ(pgmio_fbgen_eng_family_name(c.pcf), c.name) << c.pcf;
        } else {
            EXPECT_EQ(test_support::internal_error([&] { pgmio_fbgen_eng_family_name(c.pcf); }),
                      "Invalid family name")
                << c.pcf;
        }
    }
}

// Every road to false leaves the list as it was.
TEST_F(FbgenCert, WithoutLoaderUidOrCertificateTheListStays) {
    struct CASE {
        const char* name;
        const char* device;
        const char* uid;
        const char* setting;  // PGMIO_ENG_CERT_UID_DEVELOPER
    };
    const CASE cases[] = {
        {"a family without eng_loader.cmf", "ORVELTARND1", k_uid, ""},
        {"no unique id", "TESKARD1", "", ""},
        {"a uid without certificate", "TESKARD1", "FFFF0000", ""},
        {"the setting's uid comes first", "TESKARD1", k_uid, "FFFF0000"},
        {"a device outside the image-assembler flow", "SYNIMG16", k_uid, ""},
        {"no device", nullptr, k_uid, ""},
    };
    for (const CASE& c : cases) {
        cfg_test_set_value("PGMIO_ENG_CERT_UID_DEVELOPER", c.setting);
        PGM_CHAIN_ELEMENT element(c.device ? ZOD_AVOICE_INDEX::lookup_device(std::string(c.device)) : nullptr);
        ASSERT_EQ(element.get_device() != nullptr, c.device != nullptr) << c.name;
        element.set_uid(c.uid);
        EXPECT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&element, &m_list), NONE) << c.name;
        expect_list({}, c.name);
    }
    cfg_test_set_value("PGMIO_ENG_CERT_UID_DEVELOPER", "00000000CAFEF00D");
    EXPECT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), ADDED);
    expect_list({firmware("teskar"), certificate("00000000CAFEF00D")}, "uid from the setting");

    EXPECT_EQ(test_support::internal_error([&] { PGMIO_FBGEN_PROXY::add_eng_cert(nullptr, &m_list); }), "element");
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, nullptr); }),
              "bit_vector_list_ptr");
}

TEST_F(FbgenCert, ReplacementCertificatesMustBeWhole) {
    const BYTES whole = test_support::rbf_pattern(8192, 5);
    for (size_t n : {size_t{8191}, size_t{8193}, size_t{0}}) {
        cfg_test_set_value("PGMIO_REPLACE_CERT_PATH_DEVELOPER",
                           write("cert" + std::to_string(n) + ".bin", test_support::rbf_pattern(n, 5)));
        EXPECT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), NONE) << n;
        expect_list({}, std::to_string(n) + " bytes");
    }
    cfg_test_set_value("PGMIO_REPLACE_CERT_PATH_DEVELOPER", (m_dir / "missing.bin").string());
    EXPECT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), NONE);
    expect_list({}, "missing file");

    cfg_test_set_value("PGMIO_REPLACE_CERT_PATH_DEVELOPER", write("cert.bin", whole));
    EXPECT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), ADDED);
    expect_list({firmware("teskar"), whole}, "8,192 bytes");
}

TEST_F(FbgenCert, ALoaderReplacementThatCannotBeReadKeepsTheOfficialLoader) {
    cfg_test_set_value("PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER", (m_dir / "missing.cmf").string());
    ASSERT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), ADDED);
    expect_list({firmware("teskar"), certificate(k_uid)}, "unreadable replacement");

    for (PGMIO_BIT_VECTOR* v : m_list) delete v;
    m_list = {new PGMIO_BIT_VECTOR(uint64_t{16}, true, PGMIO_GENERAL_BV_FRAME)};
    const BYTES loader = {9, 8, 7};
    cfg_test_set_value("PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER", write("loader.cmf", loader));
    ASSERT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), ADDED);
    expect_list({loader, certificate(k_uid)}, "replacement");
}

// The certificate-only file holds the loader, then the certificate unless
// it is skipped; it does not change the list. One that cannot be written
// fails the call after 210006 names it, with the list as it was (the
// request then fails instead of passing without the file).
TEST_F(FbgenCert, TheCertificateOnlyFileHoldsWhatWasPutInFront) {
    const BYTES loader = firmware("teskar");
    const BYTES cert = certificate(k_uid);
    BYTES both = loader;
    both.insert(both.end(), cert.begin(), cert.end());
    struct CASE {
        const char* name;
        bool skip;
    };
    for (const CASE& c : {CASE{"loader and certificate", false}, CASE{"certificate skipped", true}}) {
        for (PGMIO_BIT_VECTOR* v : m_list) delete v;
        m_list = {new PGMIO_BIT_VECTOR(uint64_t{16}, true, PGMIO_GENERAL_BV_FRAME)};
        cfg_test_set_value("PGMIO_SKIP_CERT_DEVELOPER", c.skip ? "on" : "off");
        // A path without the raw binary extension gets it.
        const fs::path out = m_dir / (std::string(c.skip ? "skipped" : "both") + ".bin");
        cfg_test_set_value("PGMIO_WRITE_ENG_CERT_ONLY_RBF", out.string());
        ASSERT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), ADDED) << c.name;
        if (c.skip)
            expect_list({loader}, c.name);
        else
            expect_list({loader, cert}, c.name);
        fs::path written = out;
        written.replace_extension(".rbf");
        EXPECT_EQ(test_support::read_bytes(written), c.skip ? loader : both) << c.name;
    }
    cfg_test_set_value("PGMIO_SKIP_CERT_DEVELOPER", "");
    const std::string unwritable = (m_dir / "no" / "such" / "dir.rbf").string();
    cfg_test_set_value("PGMIO_WRITE_ENG_CERT_ONLY_RBF", unwritable);
    for (PGMIO_BIT_VECTOR* v : m_list) delete v;
    m_list = {new PGMIO_BIT_VECTOR(uint64_t{16}, true, PGMIO_GENERAL_BV_FRAME)};
    MSG_RECORDER recorder;
    EXPECT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), PGMIO_FBGEN_PROXY::ENG_CERT::FAILED);
    expect_list({}, "a file that cannot be written");
    ASSERT_EQ(recorder.records().size(), 2u);
    EXPECT_EQ(recorder.records()[0].id, 290003u);
    EXPECT_EQ(recorder.records()[1].severity, MSG_SEVERITY::ERROR);
    EXPECT_EQ(recorder.records()[1].id, 210006u);
    EXPECT_NE(recorder.records()[1].text.find(unwritable), std::string::npos) << recorder.records()[1].text;
}

// Each setting that changes the loader or the certificate put in front of
// the bitstream says so when it acts, with warning 290003 naming it and its
// value; none is said when no setting is given, nor for a setting that
// changes nothing (the element's own uid, a loader file that cannot be
// read, a certificate source left unused because the certificate is
// skipped).
TEST_F(FbgenCert, EachSettingThatChangesTheLoaderOrCertificateIsSaid) {
    const std::string loader = write("loader.cmf", {9, 8, 7});
    const std::string cert = write("cert.bin", test_support::rbf_pattern(8192, 5));
    const std::string prefix = "W 290003 The tessaly.ini file specifies ";
    struct CASE {
        const char* name;
        std::vector<std::pair<const char*, std::string>> settings;
        std::vector<std::string> said;
        const char* uid = k_uid;  // the element's own
    };
    const CASE cases[] = {
        {"no setting", {}, {}},
        {"skip the certificate",
         {{"PGMIO_SKIP_CERT_DEVELOPER", "on"}},
         {prefix + "PGMIO_SKIP_CERT_DEVELOPER = on: no engineering certificate is put in front of the bitstream, "
                   "only the engineering chain loader"}},
        {"skip switched off", {{"PGMIO_SKIP_CERT_DEVELOPER", "off"}}, {}},
        {"replace the certificate",
         {{"PGMIO_REPLACE_CERT_PATH_DEVELOPER", cert}},
         {prefix + "PGMIO_REPLACE_CERT_PATH_DEVELOPER = " + cert +
          ": the engineering certificate is read from this file in place of the certificate database"}},
        {"another unique id",
         {{"PGMIO_ENG_CERT_UID_DEVELOPER", "00000000CAFEF00D"}},
         {prefix + "PGMIO_ENG_CERT_UID_DEVELOPER = 00000000CAFEF00D: the engineering certificate is the one of "
                   "this unique id, in place of the device's"}},
        {"the element's own unique id", {{"PGMIO_ENG_CERT_UID_DEVELOPER", k_uid}}, {}},
        {"replace the loader",
         {{"PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER", loader}},
         {prefix + "PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER = " + loader +
          ": the engineering chain loader put in front of the bitstream is read from this file in place of the "
          "official eng_loader.cmf"}},
        {"a loader that cannot be read",
         {{"PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER", (m_dir / "missing.cmf").string()}},
         {}},
        {"skipped certificate beside a replacement and a uid",
         {{"PGMIO_SKIP_CERT_DEVELOPER", "on"},
          {"PGMIO_REPLACE_CERT_PATH_DEVELOPER", cert},
          {"PGMIO_ENG_CERT_UID_DEVELOPER", "00000000CAFEF00D"}},
         {prefix + "PGMIO_SKIP_CERT_DEVELOPER = on: no engineering certificate is put in front of the bitstream, "
                   "only the engineering chain loader"}},
        // Without a unique id of the device's own, the setting's alone
        // decides that a loader is put in front at all.
        {"a uid for a device without one, certificate skipped",
         {{"PGMIO_SKIP_CERT_DEVELOPER", "on"}, {"PGMIO_ENG_CERT_UID_DEVELOPER", "00000000CAFEF00D"}},
         {prefix + "PGMIO_SKIP_CERT_DEVELOPER = on: no engineering certificate is put in front of the bitstream, "
                   "only the engineering chain loader",
          prefix + "PGMIO_ENG_CERT_UID_DEVELOPER = 00000000CAFEF00D: the engineering chain loader is put in front "
                   "of the bitstream for this unique id, although the device has none"},
         ""},
        {"a uid for a device without one, certificate replaced",
         {{"PGMIO_REPLACE_CERT_PATH_DEVELOPER", cert}, {"PGMIO_ENG_CERT_UID_DEVELOPER", "00000000CAFEF00D"}},
         {prefix + "PGMIO_REPLACE_CERT_PATH_DEVELOPER = " + cert +
              ": the engineering certificate is read from this file in place of the certificate database",
          prefix + "PGMIO_ENG_CERT_UID_DEVELOPER = 00000000CAFEF00D: the engineering chain loader is put in front "
                   "of the bitstream for this unique id, although the device has none"},
         ""},
        {"the certificate-only file",
         {{"PGMIO_WRITE_ENG_CERT_ONLY_RBF", (m_dir / "copy.bin").string()}},
         {prefix + "PGMIO_WRITE_ENG_CERT_ONLY_RBF = " + (m_dir / "copy.bin").string() +
          ": the engineering chain loader and certificate put in front of the bitstream are also written to " +
          (m_dir / "copy.rbf").string() + ", with the request's output files"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        for (const auto& [name, value] : c.settings) cfg_test_set_value(name, value);
        for (PGMIO_BIT_VECTOR* v : m_list) delete v;
        m_list = {new PGMIO_BIT_VECTOR(uint64_t{16}, true, PGMIO_GENERAL_BV_FRAME)};
        m_element.set_uid(c.uid);
        MSG_RECORDER recorder;
        EXPECT_EQ(PGMIO_FBGEN_PROXY::add_eng_cert(&m_element, &m_list), ADDED);
        EXPECT_EQ(test_support::message_lines(recorder), c.said);
    }
}

}  // namespace

}  // namespace fbgen_cert_test
