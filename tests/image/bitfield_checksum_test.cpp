// Image checksums and JTAG user codes: the masked byte sum, the per-family
// checksum, user codes read from the image's bits and the automatic user
// code, over synthetic devices of a fixture device database.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_byte_sum.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_meab.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace bitfield_checksum_test {

using device_fixture::DIE;
using device_fixture::parts_line;
using device_fixture::PARTS_ENTRY;
using device_fixture::ROOT;
using test_support::internal_error;

namespace {

using BYTES = std::vector<uint8_t>;

std::unique_ptr<PGMIO_BITFIELD> image_of(const BYTES& bytes, uint64_t bits, uint32_t cff_bits = 0) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, false, cff_bits, false, 0, false, 0, false);
    for (size_t i = 0; i < bytes.size(); ++i) image->get_base_address()[i] = bytes[i];
    return image;
}

BYTES main_bytes(const PGMIO_BITFIELD& image) {
    const uint8_t* p = image.get_base_address();
    return BYTES(p, p + image.get_byte_size());
}

PGMIO_PCF_OPTIONS* option(uint32_t id, int32_t addr, uint16_t size, uint8_t mask = 0xFF) {
    return new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(id), addr, size, false, mask, 0);
}

// One record whose device bit count is `bits`, with the given option entries
// and, for Galloch devices, option bits at byte address 1.
PGMIO_PCF_FILE_INFO* record(uint32_t bits, std::vector<PGMIO_PCF_OPTIONS*> options, bool galloch = false) {
    auto* r = new PGMIO_PCF_FILE_INFO;
    r->set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{
        new PGMIO_PCF_FIELD(0, 0, static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16), 0, 0, 0)});
    if (!options.empty()) r->set_options_list(new PGMIO_PCF_OPTIONS_LIST(std::move(options)));
    if (galloch) {
        PGMIO_GALLOCH_CONSTANTS constants(1, 0, 0, nullptr, 0);
        PGMIO_GALLOCH_CONSTANTS_LIST list{&constants};
        r->set_galloch_constants(&list);
    }
    return r;
}

// 32 user-code bit entries, all in byte 0: the first masks bit 0, the others
// bit 1.
std::vector<PGMIO_PCF_OPTIONS*> user_code_bits(int n) {
    std::vector<PGMIO_PCF_OPTIONS*> entries;
    for (int i = 0; i < n; ++i) entries.push_back(option(67, 0, 1, i == 0 ? 0x01 : 0x02));
    return entries;
}

void store(const std::string& name, PGMIO_PCF_FILE_INFO* r) {
    auto* list = new PGMIO_PCF_FILE_INFO_LIST{r};
    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry));
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry));
    PGMIO_PCF_DATA_SERVER::end_write(entry);
    delete entry;
    PGMIO_PCF_DATA_SERVER::begin_read();
}

// Programming-control names are looked up in lower case.
std::string pcf_name(const std::string& device) {
    std::string name = "pcf_" + device;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// A MEAB-RAM family device: frames of 8 bits, one column run that mirrors
// the eight bits of frame row 0 (byte 0 of a 64-bit image).
PGMIO_PCF_FILE_INFO* meab_record() {
    PGMIO_PCF_FILE_INFO* r = record(64, {});
    PGMIO_F2P_CONSTANTS f2p(8, 0, 0, "", 8, 64, 8);
    r->set_f2p_constants(&f2p);
    PGMIO_ERAM_LOCATIONS column(0, 0, 1, 1, 8, 1);
    r->set_n_eram_locations(1);
    r->set_eram_locations(&column);
    return r;
}

struct DEVICE_ROW {
    std::string name;
    int32_t family;
    int32_t user_family;
    PGMIO_PCF_FILE_INFO* (*make)();
};

// The devices: a 40-bit configuration (five bytes) unless named otherwise.
const std::vector<DEVICE_ROW>& device_rows() {
    static const std::vector<DEVICE_ROW> rows = {
        {"CK8", 8, 8, [] { return record(40, {}); }},
        {"CK10", 10, 10, [] { return record(40, {}); }},
        {"CK25", 25, 25, [] { return record(40, {option(10, 0, 8)}); }},
        {"CK26", 26, 26, [] { return record(40, {option(10, 0, 8), option(3, 8, 8), option(10, 16, 8)}); }},
        {"CK70", 70, 70, [] { return record(40, {option(10, 16, 8)}, true); }},
        {"CK42", 42, 42, [] { return record(40, {}); }},
        {"CK43", 43, 43, [] { return record(40, {}); }},
        {"CK44", 44, 44, [] { return record(16, {}); }},  // smaller than its field
        {"CK46", 46, 46, [] { return record(4096, {}); }},
        {"CK48", 48, 48, [] { return record(40, user_code_bits(32)); }},
        {"CK69", 69, 69, [] { return record(40, user_code_bits(31)); }},
        {"CK74", 74, 74, [] { return record(40, {}); }},
        {"CK14", 14, 14, meab_record},
    };
    return rows;
}

class BitfieldChecksumTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string parts;
        std::vector<DIE> dies;
        int32_t die = 3000;
        for (const DEVICE_ROW& row : device_rows()) {
            PARTS_ENTRY e;
            e.name = row.name;
            e.die = ++die;
            e.family = row.family;
            e.user_family = row.user_family;
            e.pcf = pcf_name(row.name);
            parts += parts_line(e);
            dies.push_back(DIE{die, row.family});
        }
        s_root = new ROOT(parts, dies);
        for (const DEVICE_ROW& row : device_rows()) store(pcf_name(row.name), row.make());
    }
    static void TearDownTestSuite() {
        delete s_root;
        s_root = nullptr;
    }

    static const ZOD_AVOICE* device(const std::string& name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    static ROOT* s_root;
};
ROOT* BitfieldChecksumTest::s_root = nullptr;

const BYTES FIVE{0x01, 0x02, 0x04, 0x08, 0x10};  // sum 31

}  // namespace

TEST(BitfieldChecksum, ComputeChecksumLeavesOutTheFieldByMask) {
    auto image = image_of({0x01, 0x02, 0x03, 0x04}, 32);
    struct CASE {
        bool include;
        uint32_t start, length, expected;
    };
    const CASE cases[] = {
        {true, 0, 0, 10},   // everything
        {false, 0, 0, 9},   // byte 0 left out
        {false, 8, 8, 8},   // byte 1 left out
        {false, 4, 8, 8},   // low nibble of byte 0, high nibble of byte 1 kept
        {false, 12, 8, 7},  // 0x02 & 0x0F kept, 0x03 & 0xF0 dropped
        {false, 24, 4, 6},  // a field ending in the last byte drops it whole
        {true, 24, 4, 10},  // kept when the field is included
    };
    for (const CASE& c : cases)
        EXPECT_EQ(image->compute_checksum(nullptr, c.include, c.start, c.length), c.expected)
            << c.include << " " << c.start << " " << c.length;

    EXPECT_EQ(internal_error([&] { image->compute_checksum(nullptr, false, 30, 4); }), "end_byte <= i");
    EXPECT_EQ(internal_error([&] { image->compute_checksum(nullptr, true, 40, 0); }), "end_byte <= i");
}

TEST(BitfieldChecksum, LastBytesAreMaskedToTheirValidBitsAndCffIsAdded) {
    // 12 main bits: the last byte counts only its low four bits.
    auto image = image_of({0xFF, 0xFF}, 12, 10);
    image->get_cff_base_address()[0] = 0x10;
    image->get_cff_base_address()[1] = 0xFF;  // 2 valid bits: 3
    EXPECT_EQ(image->compute_checksum(nullptr, true, 0, 0), 0xFFu + 0x0Fu + 0x10u + 0x03u);

    // A main area of no bytes sums to 0; the CFF area still counts.
    auto empty = image_of({}, 0, 8);
    empty->get_cff_base_address()[0] = 7;
    EXPECT_EQ(empty->compute_checksum(nullptr, false, 0, 0), 7u);
    EXPECT_EQ(empty->compute_checksum(nullptr, true, 0, 0), 7u);
}

// The word-wise sum against a byte loop: lengths and start offsets around
// the 8-byte steps and the lane fold, all-0xFF runs (the most a lane takes)
// and mixed bytes.
TEST(BitfieldChecksum, ByteSumMatchesAByteLoopAtEveryBoundary) {
    BYTES all_ff(5000, 0xFF);
    BYTES mixed(5000);
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
    for (const BYTES* bytes : {&all_ff, &mixed}) {
        for (uint64_t start : {0, 1, 3, 7}) {
            for (uint64_t n : {0, 1, 7, 8, 9, 15, 16, 1023, 1024, 1025, 1031, 1032, 2048, 2055, 4096, 4993}) {
                uint64_t expected = 0;
                for (uint64_t i = 0; i < n; ++i) expected += (*bytes)[start + i];
                EXPECT_EQ(pgmio_sum_bytes(bytes->data() + start, n), expected)
                    << "start " << start << ", " << n << " bytes" << (bytes == &all_ff ? " of 0xFF" : "");
            }
        }
    }
}

TEST(BitfieldChecksum, SecondaryChecksumSumsEveryByte) {
    auto image = image_of({1}, 8);
    EXPECT_NE(internal_error([&] { image->get_sec_checksum(0); }), "<none>");
    auto* sec = new PGMIO_SEC_BITFIELD(12, true);
    image->set_sec_bitfield(sec);
    EXPECT_EQ(image->get_sec_checksum(0), 0xFFu + 0xFFu);  // unmasked
}

TEST_F(BitfieldChecksumTest, ChecksumByUserFamily) {
    struct CASE {
        const char* device;
        bool include;
        uint32_t expected;
    };
    const CASE cases[] = {
        {"CK8", false, 30},  {"CK8", true, 31},    // byte 0 left out unless included
        {"CK10", false, 31}, {"CK25", false, 31},  // always the whole image
        {"CK26", false, 27},                       // last user-code field: byte 2
        {"CK26", true, 31},  {"CK70", false, 23},  // Galloch base byte 1 + 16 bits: byte 3
        {"CK42", false, 1},                        // last 32 bits: bytes 1-4
        {"CK43", false, 7},                        // last 16 bits: bytes 3-4
        {"CK48", false, 30},                       // bit 0 of byte 0 cleared
        {"CK48", true, 31},  {"CK74", false, 30},
    };
    auto image = image_of(FIVE, 40);
    for (const CASE& c : cases)
        EXPECT_EQ(image->get_checksum(device(c.device), c.include, false), c.expected) << c.device << " " << c.include;
    EXPECT_EQ(main_bytes(*image), FIVE);  // nothing changed

    // The Rendle variant over the user flash leaves no bit out.
    auto with_flash = std::make_unique<PGMIO_BITFIELD>("Programmer", 40, false, 0, false, 12, true, 0, false);
    EXPECT_EQ(with_flash->get_checksum(device("CK48"), false, true), 0xFFu + 0x0Fu);
}

TEST_F(BitfieldChecksumTest, UserCodeFromTheImageBits) {
    auto image = image_of(FIVE, 40);
    struct CASE {
        const char* device;
        uint32_t expected;
    };
    const CASE cases[] = {
        {"CK25", 0x01},        // bits 0-7
        {"CK26", 0x04},        // from bit 0 + 16, 8 bits
        {"CK70", 0x08},        // Galloch base 8 + 16
        {"CK42", 0x10080402},  // last 32 bits
        {"CK43", 0x1008},      // last 16 bits
        {"CK48", 0xFFFFFFFE},  // bit 0 of byte 0 set, the 31 others clear
    };
    for (const CASE& c : cases) {
        image->set_jtag_user_code(0xDEAD);
        EXPECT_EQ(image->get_jtag_user_code(device(c.device)), c.expected) << c.device;
        EXPECT_EQ(image->get_jtag_user_code(), c.expected) << c.device;
    }

    image->get_base_address()[0] = 0;
    EXPECT_EQ(image->get_jtag_user_code(device("CK48")), 0xFFFFFFFFu);

    // Families without a rule, and GENERIC, keep the stored code.
    image->set_jtag_user_code(0x1234);
    EXPECT_EQ(image->get_jtag_user_code(device("CK74")), 0x1234u);
    EXPECT_EQ(image->get_jtag_user_code(device("CK8")), 0x1234u);

    EXPECT_EQ(internal_error([&] { image->get_jtag_user_code(device("CK69")); }), "jtag_uc_bit_count == 32");
}

TEST_F(BitfieldChecksumTest, SmallImagesAreInternalErrorsBeforeAnyAccess) {
    auto tiny = image_of({0xAB, 0xCD}, 16);
    EXPECT_NE(internal_error([&] { tiny->get_jtag_user_code(device("CK42")); }), "<none>");
    auto nine = image_of({0xAB, 0x01}, 9);
    EXPECT_NE(internal_error([&] { nine->get_jtag_user_code(device("CK43")); }), "<none>");
    // The device's field lies beyond a smaller image.
    EXPECT_EQ(internal_error([&] { tiny->get_checksum(device("CK42"), false, false); }), "end_byte <= i");
    EXPECT_EQ(internal_error([&] { tiny->set_auto_usercode(device("CK42")); }), "end_byte <= i");
    // A device smaller than its own user-code field.
    EXPECT_EQ(internal_error([&] { tiny->get_checksum(device("CK44"), false, false); }),
              "device_bit_count >= user_code_bits");
    EXPECT_EQ(internal_error([&] { tiny->set_auto_usercode(device("CK44")); }),
              "device_bit_count >= user_code_bits");
    EXPECT_EQ(main_bytes(*tiny), (BYTES{0xAB, 0xCD}));
}

TEST_F(BitfieldChecksumTest, AutoUserCodeWritesTheFieldOfItsFamily) {
    auto image = image_of(FIVE, 40);
    image->set_auto_usercode(device("CK42"));
    EXPECT_EQ(image->get_jtag_user_code(), 1u);
    EXPECT_EQ(main_bytes(*image), (BYTES{0x01, 0x01, 0x00, 0x00, 0x00}));

    // Other families store the sum and leave the bits.
    auto other = image_of(FIVE, 40);
    other->set_auto_usercode(device("CK8"));
    EXPECT_EQ(other->get_jtag_user_code(), 30u);
    EXPECT_EQ(main_bytes(*other), FIVE);

    // A 16-bit field gets the low half of a sum that needs 17 bits; the
    // stored code keeps all of it.
    auto big = image_of(BYTES(512, 0xFF), 4096);
    big->set_auto_usercode(device("CK46"));
    const uint32_t sum = 510u * 255u;
    EXPECT_EQ(big->get_jtag_user_code(), sum);
    EXPECT_GT(sum, 0xFFFFu);
    EXPECT_EQ(big->get_base_address()[510], sum & 0xFF);
    EXPECT_EQ(big->get_base_address()[511], (sum >> 8) & 0xFF);
    EXPECT_EQ(big->get_jtag_user_code(device("CK46")), sum & 0xFFFF);

    EXPECT_EQ(internal_error([&] { image->set_auto_usercode(nullptr); }), "device != NULL");
}

TEST_F(BitfieldChecksumTest, TaintedImageSumsInFileOrderWithoutChangingTheImage) {
    const BYTES bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    auto image = image_of(bytes, 64);
    const ZOD_AVOICE* meab = device("CK14");
    const uint32_t plain = image->get_checksum(meab, true, false);
    EXPECT_EQ(plain, 36u);

    pgmio_swap_meab_ram_bits(meab, image.get());
    ASSERT_TRUE(image->get_tainted_flag());
    ASSERT_EQ(image->get_base_address()[0], 0x80);  // mirrored in memory
    EXPECT_EQ(image->get_checksum(meab, true, false), plain);
    EXPECT_EQ(image->compute_checksum(meab, false, 8, 8), plain - 2);
    // Without a device there is nothing to mirror back with.
    EXPECT_EQ(image->compute_checksum(nullptr, true, 0, 0), plain - 1 + 0x80);
    EXPECT_TRUE(image->get_tainted_flag());
    EXPECT_EQ(image->get_base_address()[0], 0x80);
}

}  // namespace bitfield_checksum_test
