// Certificate declarations shared by the security components: the byte
// data type, the beta device list and its CBOR codec, and the constant name
// tables of the certificate subtypes, kinds, types and keyword groups.
//
// The codec writes definite-length heads only and reads back exactly the
// shape its encoder writes (docs/cbor.md); it is not a general CBOR parser.
// The tables are built when the library loads and never change. Defined in
// pgm/pgmio/security/pgmio_cbor.cpp and pgmio_cert_decl.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pgmio_export.h"

using PGMIO_BYTE_DATA = std::vector<uint8_t>;

// One device entry of a beta certificate's device list.
struct PGMIO_BETA_DEVICE_CBOR_DATA {
    uint64_t uid = 0;
    PGMIO_BYTE_DATA device_identity;
    uint64_t value = 0;  // the certificate writer stores a 32-bit value
};

// A beta certificate's device list: the certificate type word and the
// devices in order. The list owns its entries.
struct PGMIO_BETA_CERT_CBOR_DATA {
    uint64_t type = 0;
    std::vector<std::unique_ptr<PGMIO_BETA_DEVICE_CBOR_DATA>> devices;

    // Deletes every entry and leaves the list empty.
    void clear_devices() { devices.clear(); }
};

// One item head read back: the major-type name (an entry of
// PGMIO_CBOR_TYPES) and its argument.
struct PGMIO_CBOR_HEAD {
    std::string_view name;
    uint64_t argument = 0;
};

// Appends one head of the named major type with `argument` in its shortest
// form. A name outside PGMIO_CBOR_TYPES is an internal error.
PGMIO_EXPORT void pgmio_cbor_put_header(PGMIO_BYTE_DATA& out, std::string_view type_name, uint64_t argument);

// The encoding of `list`, zero-padded to a multiple of 8 bytes; empty when
// the list has type 0 or no device.
PGMIO_EXPORT PGMIO_BYTE_DATA pgmio_cbor_encode(const PGMIO_BETA_CERT_CBOR_DATA& list);

// Reads the head at `index` and moves `index` past it. Nothing when the
// head does not fit in `size` bytes or its additional information is 28-31.
PGMIO_EXPORT std::optional<PGMIO_CBOR_HEAD> pgmio_cbor_get_header(const uint8_t* data, size_t& index, size_t size);

// Reads a device list back; null when the data are not such a list, give
// type 0 or no device, or end inside a head or a byte string.
PGMIO_EXPORT std::unique_ptr<PGMIO_BETA_CERT_CBOR_DATA> pgmio_cbor_decode(const uint8_t* data, size_t size);

// ---------------------------------------------------------------------------
// Name tables.
// ---------------------------------------------------------------------------

// Display names of the compact-certificate subtypes, indexed by
// PGM_COMPACT_CERT::SUBTYPE (0 to 33).
inline constexpr size_t PGMIO_CCERT_SUBTYPE_COUNT = 34;
extern PGMIO_EXPORT const std::vector<std::string> PGMIO_CCERT_SUBTYPE_NAMES;

// Flag values of the certificate kinds.
enum class PGMIO_CERT_KIND : uint32_t {
    INVALID = 0,
    FIRMWARE = 1,
    DEVICEID_SELF = 2,
    ENROL_DEVICEID = 4,
    ENROL_SELF = 8,
    ALIAS = 16,
    BKP = 32,
    UDS_IID_PUF_ALIAS = 64,
    UDS_IID_PUF_BKP = 128,
    DEVICEID_CSR = 0x20000000,
    MSFT_DEVICEID_CSR = 0x60000000,  // the CSR value with 0x40000000 added
};

// Kind value → lower-case key (no row for INVALID).
extern PGMIO_EXPORT const std::map<PGMIO_CERT_KIND, std::string> PGMIO_CERT_KIND_KEYS;
// Kind value → display name.
extern PGMIO_EXPORT const std::map<PGMIO_CERT_KIND, std::string> PGMIO_CERT_KIND_NAMES;
// Upper-case key → kind value; keys compare exactly, case included.
extern PGMIO_EXPORT const std::map<std::string, PGMIO_CERT_KIND> PGMIO_CERT_KIND_BY_KEY;

// Per compact-certificate type (PGM_COMPACT_CERT::TYPE as its word): a
// number and a list of bit values.
extern PGMIO_EXPORT const std::map<uint32_t, std::pair<uint32_t, std::vector<uint32_t>>> PGMIO_CCERT_TYPE_VALUES;

// Keywords of the certificate groups.
extern PGMIO_EXPORT const std::vector<std::string> PGMIO_CCERT_BETA_KEYWORDS;
extern PGMIO_EXPORT const std::vector<std::string> PGMIO_CCERT_DEBUG_KEYWORDS;
extern PGMIO_EXPORT const std::vector<std::string> PGMIO_CCERT_DECOMMISSION_KEYWORDS;
extern PGMIO_EXPORT const std::vector<std::string> PGMIO_CCERT_RMA_KEYWORDS;
extern PGMIO_EXPORT const std::vector<std::string> PGMIO_CCERT_SERVICE_ROOT_KEY_KEYWORDS;
extern PGMIO_EXPORT const std::string PGMIO_CCERT_ENGINEERING_KEYWORD;
