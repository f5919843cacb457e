// The certificate name tables: subtype display names, the three views of
// the certificate kinds, the values per compact-certificate type and the
// keyword lists of the certificate groups. Built at load, never changed.
#include "pgmio_cert_decl_export.h"

#include "pgmio_compact_cert_export.h"

namespace {
// Holds the fixed lookup tables for certificates: display names by subtype number, texts and
// keywords by certificate kind, values by compact certificate type, and keyword groups. The tables
// do not refer to one another, so a new kind or type must be added to each one that concerns it.
// This cast turns the scoped enum into the plain integer that keys the type table. The tables are
// filled by dynamic initialisation, so static initialisers in other source files must not count on
// them being ready.
constexpr uint32_t word(PGM_COMPACT_CERT::TYPE type) { return static_cast<uint32_t>(type); }
}  // namespace

// The position is the subtype number, so entry 13 is "Cancel Key Hash". Inserting or removing a
// line in the middle would rename each subtype after it; add new ones at the end. The valid range
// is 0 to 33, and operator[] does not check it.
const std::vector<std::string> PGMIO_CCERT_SUBTYPE_NAMES = {
    /*  0 */ "Invalid",
    /*  1 */ "Engineering",
    /*  2 */ "RMA Enable",
    /*  3 */ "RMA Cancel All Devices",
    /*  4 */ "Offchip IID PUF Wrapper AES Key",
    /*  5 */ "Offchip UDS IID PUF Wrapper AES Key",
    /*  6 */ "BBRAM AES Key",
    /*  7 */ "BBRAM Wrapped AES Key",
    /*  8 */ "BBRAM IID PUF Wrapped AES Key",
    /*  9 */ "BBRAM UDS IID PUF Wrapped AES Key",
    /* 10 */ "eFuse Wrapped AES Key",
    /* 11 */ "eFuse IID PUF Wrapped AES Key",
    /* 12 */ "eFuse UDS IID PUF Wrapped AES Key",
    /* 13 */ "Cancel Key Hash",
    /* 14 */ "Cancel Kovar Key",
    /* 15 */ "Cancel Owner Key",
    /* 16 */ "PTS Counter",
    /* 17 */ "SVN Counter A",
    /* 18 */ "SVN Counter B",
    /* 19 */ "SVN Counter C",
    /* 20 */ "SVN Counter D",
    /* 21 */ "FPGA Debug",
    /* 22 */ "Fabric Tap Enable",
    /* 23 */ "HPS Debug",
    /* 24 */ "PR Public Key Program Authorization",
    /* 25 */ "Device Permit Fuse Blowing",
    /* 26 */ "Late Owner Root Hash Provisioning",
    /* 27 */ "Decommission Certificate",
    /* 28 */ "Local Beta",
    /* 29 */ "Preview Beta",
    /* 30 */ "External Authentication",
    /* 31 */ "PMF Debug",  // the fourth debug subtype (keyword PMF_DEBUG), named like its siblings
    /* 32 */ "Cancel Old Service Root Key",
    /* 33 */ "Provision Service Root Key",
};

// INVALID has no entry here, unlike in the two tables below, so find can miss and at would throw
// for it. The two CSR keys are spelled "device_id", so upper-casing them does not give the
// keywords of PGMIO_CERT_KIND_BY_KEY.
const std::map<PGMIO_CERT_KIND, std::string> PGMIO_CERT_KIND_KEYS = {
    {PGMIO_CERT_KIND::FIRMWARE, "firmware"},
    {PGMIO_CERT_KIND::DEVICEID_SELF, "deviceid_self"},
    {PGMIO_CERT_KIND::ENROL_DEVICEID, "enrol_deviceid"},
    {PGMIO_CERT_KIND::ENROL_SELF, "enrol_self"},
    {PGMIO_CERT_KIND::ALIAS, "alias"},
    {PGMIO_CERT_KIND::BKP, "bkp"},
    {PGMIO_CERT_KIND::UDS_IID_PUF_ALIAS, "uds_iid_puf_alias"},
    {PGMIO_CERT_KIND::UDS_IID_PUF_BKP, "uds_iid_puf_bkp"},
    {PGMIO_CERT_KIND::DEVICEID_CSR, "device_id_csr"},
    {PGMIO_CERT_KIND::MSFT_DEVICEID_CSR, "msft_device_id_csr"},
};

// Display texts, with an entry for INVALID as well.
const std::map<PGMIO_CERT_KIND, std::string> PGMIO_CERT_KIND_NAMES = {
    {PGMIO_CERT_KIND::INVALID, "Invalid"},
    {PGMIO_CERT_KIND::FIRMWARE, "Firmware Certificate"},
    {PGMIO_CERT_KIND::DEVICEID_SELF, "Device ID self-signed Certificate"},
    {PGMIO_CERT_KIND::ENROL_DEVICEID, "Enroll Device ID Certificate"},
    {PGMIO_CERT_KIND::ENROL_SELF, "Enroll self-signed Certificate"},
    {PGMIO_CERT_KIND::ALIAS, "UDS eFuse based Alias Certificate"},
    {PGMIO_CERT_KIND::BKP, "UDS eFuse based BKP Certificate"},
    {PGMIO_CERT_KIND::UDS_IID_PUF_ALIAS, "UDS IID PUF based Alias Certificate"},
    {PGMIO_CERT_KIND::UDS_IID_PUF_BKP, "UDS IID PUF based BKP Certificate"},
    {PGMIO_CERT_KIND::DEVICEID_CSR, "Device ID CSR Certificate"},
    {PGMIO_CERT_KIND::MSFT_DEVICEID_CSR, "Device ID CSR with Microsoft OID Certificate"},
};

// Lookup is case sensitive: "FIRMWARE" is found, "firmware" is not. Since "INVALID" is itself a
// key, a successful lookup can still yield the INVALID kind.
const std::map<std::string, PGMIO_CERT_KIND> PGMIO_CERT_KIND_BY_KEY = {
    {"INVALID", PGMIO_CERT_KIND::INVALID},
    {"FIRMWARE", PGMIO_CERT_KIND::FIRMWARE},
    {"DEVICEID_SELF", PGMIO_CERT_KIND::DEVICEID_SELF},
    {"ENROL_DEVICEID", PGMIO_CERT_KIND::ENROL_DEVICEID},
    {"ENROL_SELF", PGMIO_CERT_KIND::ENROL_SELF},
    {"ALIAS", PGMIO_CERT_KIND::ALIAS},
    {"BKP", PGMIO_CERT_KIND::BKP},
    {"UDS_IID_PUF_ALIAS", PGMIO_CERT_KIND::UDS_IID_PUF_ALIAS},
    {"UDS_IID_PUF_BKP", PGMIO_CERT_KIND::UDS_IID_PUF_BKP},
    {"DEVICEID_CSR", PGMIO_CERT_KIND::DEVICEID_CSR},
    {"MSFT_DEVICEID_CSR", PGMIO_CERT_KIND::MSFT_DEVICEID_CSR},
};

// Each type maps to a number, 2 for the two beta types and 1 for the rest, and a list of
// single-bit values. DEBUG alone has several. Values repeat across types, for example 0x10000 for
// ENGINEERING and RMA, so a value cannot be traced back to one type.
const std::map<uint32_t, std::pair<uint32_t, std::vector<uint32_t>>> PGMIO_CCERT_TYPE_VALUES = {
    {word(PGM_COMPACT_CERT::TYPE::ENGINEERING), {1, {0x10000}}},
    {word(PGM_COMPACT_CERT::TYPE::USER_AES_ROOT_KEY), {1, {0x40}}},
    {word(PGM_COMPACT_CERT::TYPE::RMA), {1, {0x10000}}},
    {word(PGM_COMPACT_CERT::TYPE::DEBUG), {1, {0x8, 0x20, 0x100, 0x4000}}},
    {word(PGM_COMPACT_CERT::TYPE::FUSE), {1, {0x2}}},
    {word(PGM_COMPACT_CERT::TYPE::EXT_AUTHENTICATION), {1, {0x80}}},
    {word(PGM_COMPACT_CERT::TYPE::PR_PUBKEY_PROG_AUTH), {1, {0x2}}},
    {word(PGM_COMPACT_CERT::TYPE::DEVICE_PERMIT_KILL), {1, {0x400}}},
    {word(PGM_COMPACT_CERT::TYPE::OWNER_ROOT_KEY_PROV), {1, {0x800}}},
    {word(PGM_COMPACT_CERT::TYPE::DECOMMISSION), {1, {0x2000}}},
    {word(PGM_COMPACT_CERT::TYPE::CANCEL_OLD_SERVICE_ROOT_KEY), {1, {0x8000}}},
    {word(PGM_COMPACT_CERT::TYPE::PROV_SERVICE_ROOT_KEY), {1, {0x8000}}},
    {word(PGM_COMPACT_CERT::TYPE::LOCAL_BETA), {2, {0x800000}}},
    {word(PGM_COMPACT_CERT::TYPE::PREVIEW_BETA), {2, {0x800000}}},
};

const std::vector<std::string> PGMIO_CCERT_BETA_KEYWORDS = {"LOCAL_BETA", "PREVIEW_BETA"};
// The order differs from the subtype names, where FPGA Debug comes before HPS Debug, so a position
// here is not an offset into that table.
const std::vector<std::string> PGMIO_CCERT_DEBUG_KEYWORDS = {"HPS_DEBUG", "FPGA_DEBUG", "FABRIC_TAP_ENABLE",
                                                              "PMF_DEBUG"};
const std::vector<std::string> PGMIO_CCERT_DECOMMISSION_KEYWORDS = {"DECOMMISSION"};
// Two keywords for the one RMA type, matching subtypes 2 and 3.
const std::vector<std::string> PGMIO_CCERT_RMA_KEYWORDS = {"RMA_ENABLE", "RMA_CANCEL_ALL_DEVICES"};
// Unlike the RMA pair, these two are separate types in the value table, though both carry 0x8000.
const std::vector<std::string> PGMIO_CCERT_SERVICE_ROOT_KEY_KEYWORDS = {"CANCEL_OLD_SERVICE_ROOT_KEY",
                                                                         "PROV_SERVICE_ROOT_KEY"};
// A plain string, not a list like the groups above, so it is compared directly.
const std::string PGMIO_CCERT_ENGINEERING_KEYWORD = "ENGINEERING";
