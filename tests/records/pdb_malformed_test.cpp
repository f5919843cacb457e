// Tests that damaged device-database archives are refused in an orderly way:
// valid archives written by the library's own records are patched or cut,
// and each read must end in a persistence error (never an internal error or
// a stop), destroy what it had read, and leave the caller's pointer alone.
// The run is checked by AddressSanitizer and LeakSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "records/pdb_test_support.h"
#include "persistdb/persistdb.h"
#include "pgm_bit_array.h"
#include "pgmio_adapter_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sensitivity_export.h"
#include "support/test_support.h"

namespace pdb_malformed_test {

namespace {

using BYTES = std::vector<uint8_t>;

const std::string SEU = ".seu";
const auto PCF_ROOT = pdb_test::root_of<PGMIO_PCF_ENTRY>("PGMIO_PCF_ENTRY");
const auto ADAPTER_ROOT = pdb_test::root_of<PGMIO_ADAPTER_ENTRY>("PGMIO_ADAPTER_ENTRY");
const auto NPCF_ROOT = pdb_test::root_of<PGMIO_SENSITIVITY_DEFINITION_NPCF>("PGMIO_SENSITIVITY_DEFINITION_NPCF");
const auto BITS_ROOT = pdb_test::root_of<PGM_BIT_ARRAY>("PGM_BIT_ARRAY");

// ---- valid archives ------------------------------------------------------------------

// One programming-control record with a 3 x 3 data-position table, a
// configuration-flash record of 2 blocks, a redundancy map with 2 spare
// rows, and a 9-bit option.
BYTES pcf_archive() {
    auto* info = new PGMIO_PCF_FILE_INFO;
    info->m_data_position_table_size = 3;
    info->m_data_position_table = new int32_t[9]{1, 2, 3, 4, 5, 6, 7, 8, 9};
    info->m_galloch_constants = new PGMIO_GALLOCH_CONSTANTS_LIST{
        new PGMIO_GALLOCH_CONSTANTS(0x10, 0xFFFF, 2, new uint32_t[2]{0, 0x8000}, 0x21)};
    info->m_redundancy_info = new PGMIO_ARM_REDUNDANCY;
    info->m_redundancy_info->m_n_spare_rows = 2;
    info->m_options_list = new PGMIO_PCF_OPTIONS_LIST{
        new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(4), 0, 9, false, 0xFF, 0)};
    PGMIO_PCF_ENTRY entry;
    entry.m_file_info = new PGMIO_PCF_FILE_INFO_LIST{info};
    return pdb_test::write_bytes("", PCF_ROOT, &entry);
}

// Adapters 36 and 40, each with a few lists and masks.
BYTES adapter_archive() {
    PGMIO_ADAPTER_ENTRY entry;
    for (int adapter : {36, 40}) {
        auto* m = new PGMIO_ADAPTER_MAPPING(DEV_PKG_ENUM(adapter), {DEV_DEVICE_ENUM(1)}, 8);
        m->m_exc_chn_list = {1, 2, 3};
        m->m_channel_pin_pair_list = {PGMIO_CHANNEL_PIN_PAIR("A1", 1), PGMIO_CHANNEL_PIN_PAIR("B2", 2)};
        m->m_sdin_map[DEV_DEVICE_ENUM(1)] =
            new PGMIO_PIN_BIT_MASK_LIST{new PGMIO_PIN_BIT_MASK(1, 2), new PGMIO_PIN_BIT_MASK(3, 4)};
        m->m_dev_channel_map[DEV_DEVICE_ENUM(1)] = new PGMIO_CHANNEL_PIN_LIST{PGMIO_CHANNEL_PIN_PAIR("C3", 3)};
        entry.m_adapter_map[adapter] = m;
    }
    return pdb_test::write_bytes("", ADAPTER_ROOT, &entry);
}

BYTES definition_archive() {
    auto* scheme = new PGMIO_SENSITIVITY_SCHEME;
    scheme->m_rows = 4;
    scheme->m_cols = 4;
    scheme->m_always_rects = {PGMIO_SENSITIVITY_RECT(0, 0, 1, 1)};
    PGMIO_SENSITIVITY_DEFINITION_NPCF d(scheme);
    d.m_bdata_to_boffset = {0, 1, 2, 3};
    d.m_offset_map = {{1, 2}, {3}};
    return pdb_test::write_bytes(SEU, NPCF_ROOT, &d);
}

BYTES bits_archive() {
    PGM_BIT_ARRAY bits(9, 1);
    return pdb_test::write_bytes("", BITS_ROOT, &bits);
}

// ---- readers -------------------------------------------------------------------------

// Reads the root over a pointer that already holds an object: a failed
// read leaves it as it was, a successful one releases it.
template <class T, class F>
void read_into_sentinel(const BYTES& bytes, const std::string& segment, F root) {
    PDB_ARCHIVE archive;
    archive.open_bytes(bytes.data(), bytes.size());
    T* sentinel = new T;
    T* p = sentinel;
    try {
        pdb_read_ptr(archive, segment, PDB_DDB_SEG_BASE::extension, root, &p, nullptr, __FILE__, __LINE__, "PGMIO");
    } catch (...) {
        EXPECT_EQ(p, sentinel);
        delete sentinel;
        throw;
    }
    EXPECT_NE(p, sentinel);
    delete p;
}

using READER = std::function<void(const BYTES&)>;
const READER READ_PCF = [](const BYTES& b) { read_into_sentinel<PGMIO_PCF_ENTRY>(b, "", PCF_ROOT); };
const READER READ_ADAPTER = [](const BYTES& b) { read_into_sentinel<PGMIO_ADAPTER_ENTRY>(b, "", ADAPTER_ROOT); };
const READER READ_NPCF = [](const BYTES& b) {
    read_into_sentinel<PGMIO_SENSITIVITY_DEFINITION_NPCF>(b, SEU, NPCF_ROOT);
};
// A reader whose root field names the abstract base: it accepts neither
// kind (their shared id is ambiguous there) nor the base itself.
const READER READ_BASE = [](const BYTES& b) {
    auto root = [](PDB_SEGMENT& s, PGMIO_SENSITIVITY_DEFINITION_NPCF** p) {
        s.set_root_type_name("PGMIO_SENSITIVITY_DEFINITION_NPCF");
        s.set_field("ptr", 248);
        PGMIO_SENSITIVITY_DEFINITION* base = *p;
        s.transfer_object_ptr(&base, PGMIO_SENSITIVITY_DEFINITION::pdb_thunk());
        *p = static_cast<PGMIO_SENSITIVITY_DEFINITION_NPCF*>(base);
    };
    read_into_sentinel<PGMIO_SENSITIVITY_DEFINITION_NPCF>(b, SEU, root);
};
const READER READ_BITS = [](const BYTES& b) { read_into_sentinel<PGM_BIT_ARRAY>(b, "", BITS_ROOT); };

// ---- patching ------------------------------------------------------------------------

// Offset of the nth transfer of this kind and field number (its header).
size_t transfer_at(const BYTES& b, PDB_KIND kind, uint32_t number, int nth = 0) {
    uint8_t header[5] = {uint8_t(kind)};
    std::memcpy(header + 1, &number, 4);
    for (size_t i = 16; i + 5 <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, header, 5) == 0 && nth-- == 0) return i;
    }
    ADD_FAILURE() << "no transfer of kind " << int(kind) << " for field " << number;
    return 0;
}

template <class V>
void put(BYTES& b, size_t offset, V value) {
    ASSERT_LE(offset + sizeof value, b.size());
    std::memcpy(b.data() + offset, &value, sizeof value);
}

// The value of a value transfer starts after its 5-byte header; a pointer's
// class id after its header and marker.
template <class V>
std::function<void(BYTES&)> set_value(PDB_KIND kind, uint32_t number, V value, int nth = 0) {
    return [=](BYTES& b) { put(b, transfer_at(b, kind, number, nth) + 5, value); };
}
std::function<void(BYTES&)> set_root_class_id(uint32_t class_id) {
    return [=](BYTES& b) { put(b, transfer_at(b, PDB_KIND::OBJECT_PTR, 248) + 6, class_id); };
}

struct CASE {
    const char* what;
    std::function<BYTES()> make;
    READER read;
    std::function<void(BYTES&)> patch;
    const char* condition;  // part of the error's condition
    READER baseline = nullptr;  // reads the unpatched archive; read when null
};

class PdbMalformedTest : public ::testing::Test {
protected:
    // Internal errors throw, so that one reached by a read shows up as a
    // failure of the case instead of ending the run.
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }
};

TEST_F(PdbMalformedTest, EveryDamagedArchiveEndsInAPersistenceError) {
    const CASE cases[] = {
        {"data-position table of size 3 with 6 entries stored", pcf_archive, READ_PCF,
         set_value(PDB_KIND::COUNT, 544, uint32_t(6)), "n == cn"},
        {"a repeated adapter id", adapter_archive, READ_ADAPTER, set_value(PDB_KIND::U32, 539, int32_t(36), 1),
         "size == (UINT)_map.size()"},
        {"a map count of 0x3FFFFFFF", adapter_archive, READ_ADAPTER,
         set_value(PDB_KIND::COUNT, 654, uint32_t(0x3FFFFFFF)), "size < PDB_MAX_COLLECTION_SIZE"},
        {"a vector count of 0x3FFFFFFF", definition_archive, READ_NPCF,
         set_value(PDB_KIND::COUNT, 737, uint32_t(0x3FFFFFFF)), "size < PDB_MAX_COLLECTION_SIZE"},
        {"a vector count beyond the bytes left", definition_archive, READ_NPCF,
         set_value(PDB_KIND::COUNT, 737, uint32_t(0x01000000)), "count exceeds the bytes left"},
        {"a record count beyond the bytes left", adapter_archive, READ_ADAPTER,
         set_value(PDB_KIND::COUNT, 636, uint32_t(100000)), "count exceeds the bytes left"},
        {"a string length disagreeing with its characters", adapter_archive, READ_ADAPTER,
         set_value(PDB_KIND::COUNT, 605, uint32_t(0x7FFFFFF0)), "string of"},
        {"a truncated archive", adapter_archive, READ_ADAPTER, [](BYTES& b) { b.resize(b.size() / 2); },
         "archive truncated"},
        {"a truncated definition", definition_archive, READ_NPCF, [](BYTES& b) { b.resize(b.size() - 7); },
         "archive truncated"},
        {"a bad magic", bits_archive, READ_BITS, [](BYTES& b) { b[0] ^= 0xFF; }, ""},
        {"an unknown class id", adapter_archive, READ_ADAPTER, set_root_class_id(0xDEADBEEF), "unknown class id"},
        {"a class id of another type", adapter_archive, READ_ADAPTER,
         set_root_class_id(PGMIO_PIN_BIT_MASK::s_thunk.class_id()), "was expected"},
        {"the abstract definition's class id", definition_archive, READ_NPCF,
         set_root_class_id(PGMIO_SENSITIVITY_DEFINITION::s_thunk.class_id()), "was expected"},
        {"the abstract definition's class id where the base is expected", definition_archive, READ_BASE,
         set_root_class_id(PGMIO_SENSITIVITY_DEFINITION::s_thunk.class_id()), "is abstract", READ_NPCF},
        {"a negative block count", pcf_archive, READ_PCF, set_value(PDB_KIND::U16, 261, int16_t(-1)),
         "m_n_blocks >= 0"},
        {"5 spare rows", pcf_archive, READ_PCF, set_value(PDB_KIND::U8, 182, uint8_t(5)), "m_n_spare_rows <= 4"},
        {"more bits than 8 x the bytes", bits_archive, READ_BITS, set_value(PDB_KIND::U32, 14, uint32_t(17)),
         "m_n_bits <= 8 * m_n_bytes_allocated"},
        {"a byte count disagreeing with its repeat", bits_archive, READ_BITS,
         set_value(PDB_KIND::U32, 15, uint32_t(3)), "n == cn"},
        {"an option size disagreeing with its default-data count", pcf_archive, READ_PCF,
         set_value(PDB_KIND::U16, 457, uint16_t(17)), "n == cn"},
        {"a transfer of the wrong kind", bits_archive, READ_BITS,
         [](BYTES& b) { b[transfer_at(b, PDB_KIND::U32, 14)] = uint8_t(PDB_KIND::U16); }, "transfer where"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        BYTES bytes = c.make();
        ASSERT_NO_THROW((c.baseline ? c.baseline : c.read)(bytes)) << "the unpatched archive must read";
        c.patch(bytes);
        try {
            c.read(bytes);
            ADD_FAILURE() << "read a damaged archive";
        } catch (const TESSALY_EXCEPTION& e) {
            EXPECT_TRUE(e.is<PDB_ERRC>());
            EXPECT_FALSE(e.is<PDB_INVALID_PATH_ERRC>());
            EXPECT_FALSE(e.is<PDB_OLD_VERSION_ERRC>());
            const auto* error = e.error_as<PDB_ERRC>();
            ASSERT_NE(error, nullptr);
            EXPECT_NE(error->condition().find(c.condition), std::string::npos) << error->condition();
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            ADD_FAILURE() << "internal error: " << e.text;
        }
    }
}

TEST_F(PdbMalformedTest, OlderVersionsAndMissingArchivesOrSegmentsHaveTheirOwnKinds) {
    BYTES old = adapter_archive();
    put(old, 8, uint32_t(PDB_ARCHIVE::FORMAT_VERSION - 1));
    try {
        READ_ADAPTER(old);
        ADD_FAILURE() << "read an older version";
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_TRUE(e.is<PDB_OLD_VERSION_ERRC>());
    }

    test_support::TempDir dir;
    PDB_ARCHIVE missing;
    missing.open((dir / "no_such_db").string());
    PGMIO_ADAPTER_ENTRY* entry = nullptr;
    try {
        pdb_read_ptr(missing, "", PDB_DDB_SEG_BASE::extension, ADAPTER_ROOT, &entry, nullptr, __FILE__, __LINE__,
                     "PGMIO");
        ADD_FAILURE() << "read a missing archive";
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_TRUE(e.is<PDB_INVALID_PATH_ERRC>());
    }
    EXPECT_EQ(entry, nullptr);

    // An adapter archive has no ".seu" segment.
    try {
        READ_NPCF(adapter_archive());
        ADD_FAILURE() << "read a missing segment";
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_TRUE(e.is<PDB_INVALID_PATH_ERRC>());
    }
}

}  // namespace

}  // namespace pdb_malformed_test
