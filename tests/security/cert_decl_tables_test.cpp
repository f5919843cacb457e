// The certificate name tables: each against a table written out here by
// hand, so a changed, missing or reordered row shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pgmio_cert_decl_export.h"
#include "pgmio_compact_cert_export.h"
#include "support/test_support.h"

namespace cert_decl_tables_test {

TEST(CertDeclTables, SubtypeNames) {
    const std::vector<std::string> expected = {
        "Invalid", "Engineering", "RMA Enable", "RMA Cancel All Devices", "Offchip IID PUF Wrapper AES Key",
        "Offchip UDS IID PUF Wrapper AES Key", "BBRAM AES Key", "BBRAM Wrapped AES Key",
        "BBRAM IID PUF Wrapped AES Key", "BBRAM UDS IID PUF Wrapped AES Key", "eFuse Wrapped AES Key",
        "eFuse IID PUF Wrapped AES Key", "eFuse UDS IID PUF Wrapped AES Key", "Cancel Key Hash", "Cancel Kovar Key",
        "Cancel Owner Key", "PTS Counter", "SVN Counter A", "SVN Counter B", "SVN Counter C", "SVN Counter D",
        "FPGA Debug", "Fabric Tap Enable", "HPS Debug", "PR Public Key Program Authorization",
        "Device Permit Fuse Blowing", "Late Owner Root Hash Provisioning", "Decommission Certificate", "Local Beta",
        "Preview Beta", "External Authentication", "PMF Debug", "Cancel Old Service Root Key",
        "Provision Service Root Key"};
    ASSERT_EQ(PGMIO_CCERT_SUBTYPE_NAMES.size(), PGMIO_CCERT_SUBTYPE_COUNT);
    EXPECT_EQ(PGMIO_CCERT_SUBTYPE_NAMES, expected);
    // Indexed by the subtype enumeration.
    using S = PGM_COMPACT_CERT::SUBTYPE;
    EXPECT_EQ(PGMIO_CCERT_SUBTYPE_NAMES[static_cast<size_t>(S::PTS_COUNTER)], "PTS Counter");
    EXPECT_EQ(PGMIO_CCERT_SUBTYPE_NAMES[static_cast<size_t>(S::SVN_COUNTER_D)], "SVN Counter D");
    EXPECT_EQ(PGMIO_CCERT_SUBTYPE_NAMES[static_cast<size_t>(S::DEBUG_31)], "PMF Debug");
    EXPECT_EQ(PGMIO_CCERT_SUBTYPE_NAMES[static_cast<size_t>(S::PROV_SERVICE_ROOT_KEY)], "Provision Service Root Key");
}

TEST(CertDeclTables, KindMaps) {
    using K = PGMIO_CERT_KIND;
    const std::map<K, std::string> keys = {
        {K::FIRMWARE, "firmware"},
        {K::DEVICEID_SELF, "deviceid_self"},
        {K::ENROL_DEVICEID, "enrol_deviceid"},
        {K::ENROL_SELF, "enrol_self"},
        {K::ALIAS, "alias"},
        {K::BKP, "bkp"},
        {K::UDS_IID_PUF_ALIAS, "uds_iid_puf_alias"},
        {K::UDS_IID_PUF_BKP, "uds_iid_puf_bkp"},
        {K::DEVICEID_CSR, "device_id_csr"},
        {K::MSFT_DEVICEID_CSR, "msft_device_id_csr"},
    };
    const std::map<K, std::string> names = {
        {K::INVALID, "Invalid"},
        {K::FIRMWARE, "Firmware Certificate"},
        {K::DEVICEID_SELF, "Device ID self-signed Certificate"},
        {K::ENROL_DEVICEID, "Enroll Device ID Certificate"},
        {K::ENROL_SELF, "Enroll self-signed Certificate"},
        {K::ALIAS, "UDS eFuse based Alias Certificate"},
        {K::BKP, "UDS eFuse based BKP Certificate"},
        {K::UDS_IID_PUF_ALIAS, "UDS IID PUF based Alias Certificate"},
        {K::UDS_IID_PUF_BKP, "UDS IID PUF based BKP Certificate"},
        {K::DEVICEID_CSR, "Device ID CSR Certificate"},
        {K::MSFT_DEVICEID_CSR, "Device ID CSR with Microsoft OID Certificate"},
    };
    const std::map<std::string, K> by_key = {
        {"INVALID", K::INVALID},
        {"FIRMWARE", K::FIRMWARE},
        {"DEVICEID_SELF", K::DEVICEID_SELF},
        {"ENROL_DEVICEID", K::ENROL_DEVICEID},
        {"ENROL_SELF", K::ENROL_SELF},
        {"ALIAS", K::ALIAS},
        {"BKP", K::BKP},
        {"UDS_IID_PUF_ALIAS", K::UDS_IID_PUF_ALIAS},
        {"UDS_IID_PUF_BKP", K::UDS_IID_PUF_BKP},
        {"DEVICEID_CSR", K::DEVICEID_CSR},
        {"MSFT_DEVICEID_CSR", K::MSFT_DEVICEID_CSR},
    };
    EXPECT_EQ(PGMIO_CERT_KIND_KEYS, keys);
    EXPECT_EQ(PGMIO_CERT_KIND_NAMES, names);
    EXPECT_EQ(PGMIO_CERT_KIND_BY_KEY, by_key);

    // The flag values themselves, and the three views of 0.
    EXPECT_EQ(static_cast<uint32_t>(K::UDS_IID_PUF_BKP), 128u);
    EXPECT_EQ(static_cast<uint32_t>(K::DEVICEID_CSR), 0x20000000u);
    EXPECT_EQ(static_cast<uint32_t>(K::MSFT_DEVICEID_CSR), 0x20000000u | 0x40000000u);
    EXPECT_EQ(PGMIO_CERT_KIND_KEYS.count(K::INVALID), 0u);
    EXPECT_EQ(PGMIO_CERT_KIND_NAMES.at(K::INVALID), "Invalid");
    EXPECT_EQ(PGMIO_CERT_KIND_BY_KEY.at("INVALID"), K::INVALID);
    // Keys compare exactly, case included.
    EXPECT_EQ(PGMIO_CERT_KIND_BY_KEY.at("FIRMWARE"), K::FIRMWARE);
    EXPECT_EQ(PGMIO_CERT_KIND_BY_KEY.count("firmware"), 0u);
    EXPECT_EQ(PGMIO_CERT_KIND_BY_KEY.count("Firmware"), 0u);
}

TEST(CertDeclTables, TypeValues) {
    const std::map<uint32_t, std::pair<uint32_t, std::vector<uint32_t>>> expected = {
        {1, {1, {0x10000}}},
        {2, {1, {0x40}}},
        {3, {1, {0x10000}}},
        {4, {1, {0x8, 0x20, 0x100, 0x4000}}},
        {5, {1, {0x2}}},
        {6, {1, {0x80}}},
        {7, {1, {0x2}}},
        {8, {1, {0x400}}},
        {9, {1, {0x800}}},
        {10, {1, {0x2000}}},
        {11, {1, {0x8000}}},
        {12, {1, {0x8000}}},
        {0x4244434C, {2, {0x800000}}},
        {0x42444350, {2, {0x800000}}},
    };
    EXPECT_EQ(PGMIO_CCERT_TYPE_VALUES, expected);
    EXPECT_EQ(PGMIO_CCERT_TYPE_VALUES.count(0), 0u) << "no row for the invalid type";
}

TEST(CertDeclTables, KeywordLists) {
    using V = std::vector<std::string>;
    EXPECT_EQ(PGMIO_CCERT_BETA_KEYWORDS, (V{"LOCAL_BETA", "PREVIEW_BETA"}));
    EXPECT_EQ(PGMIO_CCERT_DEBUG_KEYWORDS, (V{"HPS_DEBUG", "FPGA_DEBUG", "FABRIC_TAP_ENABLE", "PMF_DEBUG"}));
    EXPECT_EQ(PGMIO_CCERT_DECOMMISSION_KEYWORDS, (V{"DECOMMISSION"}));
    EXPECT_EQ(PGMIO_CCERT_RMA_KEYWORDS, (V{"RMA_ENABLE", "RMA_CANCEL_ALL_DEVICES"}));
    EXPECT_EQ(PGMIO_CCERT_SERVICE_ROOT_KEY_KEYWORDS, (V{"CANCEL_OLD_SERVICE_ROOT_KEY", "PROV_SERVICE_ROOT_KEY"}));
    EXPECT_EQ(PGMIO_CCERT_ENGINEERING_KEYWORD, "ENGINEERING");
}

// brenna reaches the codec and the tables through the shared library.
TEST(CertDeclTables, CodecAndTablesAreExported) {
    const auto symbols = test_support::exported_symbols(VELLUM_LIBVELLUM);
    ASSERT_FALSE(symbols.empty()) << "nm must list " << VELLUM_LIBVELLUM;
    for (const std::string prefix :
         {"pgmio_cbor_put_header(", "pgmio_cbor_encode(", "pgmio_cbor_get_header(", "pgmio_cbor_decode(",
          "PGMIO_CCERT_SUBTYPE_NAMES", "PGMIO_CERT_KIND_KEYS", "PGMIO_CERT_KIND_NAMES", "PGMIO_CERT_KIND_BY_KEY",
          "PGMIO_CCERT_TYPE_VALUES", "PGMIO_CCERT_BETA_KEYWORDS", "PGMIO_CCERT_DEBUG_KEYWORDS",
          "PGMIO_CCERT_DECOMMISSION_KEYWORDS", "PGMIO_CCERT_RMA_KEYWORDS", "PGMIO_CCERT_SERVICE_ROOT_KEY_KEYWORDS",
          "PGMIO_CCERT_ENGINEERING_KEYWORD"}) {
        bool found = false;
        for (const std::string& s : symbols) found = found || s.rfind(prefix, 0) == 0;
        EXPECT_TRUE(found) << prefix;
    }
}

}  // namespace cert_decl_tables_test
