// The on-die flash mapping: CFM and user flash regions per programming mode,
// the ICB header and its CRC (checked by python3-crcmod), ICB placement
// (keys, the wipe of key buffers, the power-on-reset and test switches,
// progshared switch 3), the map lines and the settings section, layout
// copies, and user flash data read from hexadecimal and memory
// initialization files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapping_fixture.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_rules.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_secret_output.h"
#include "pgmio_ondie_icb.h"

namespace ondie_mapping_test {

using namespace mapping_fixture;
using test_support::internal_error;

namespace {

using ONDIE = PGMIO_INTERNAL_CONFIGURATION_MAPPING;
using OPTIONS = DSET_MK_DEV_OPTIONS_INFO;

// The region functions tested below accept this family; family 10 stands in for an unsupported one
// and makes them fail with an internal error.
constexpr DEV_FAMILY_ENUM k_family = DEV_FAMILY_ENUM(73);

// Die-1128-like sectors (kind, bits, byte address): ICB, UFM1, UFM0, CFM2,
// CFM1, CFM0, and the flash width.
struct SECTOR {
    // Sizes are in bits but addresses are in bytes, so a sector of 0x1000 bits covers 0x200 byte
    // addresses. Mixing the two units is the easiest mistake to make when adding a row.
    uint32_t kind, bits, address;
};
// The sectors lie back to back: 0x800 bits are 0x100 bytes, so the ICB ends at 0x0FF and UFM1
// begins at 0x100, and CFM0 ends at 0x8FF. Because neighbours touch, a region made of several
// sectors is one run that starts at its lowest sector. The last row has no place in the flash: its
// size field carries the word width and its address is all ones.
const std::vector<SECTOR> k_full = {{6, 0x800, 0x000},  {1, 0x800, 0x100},  {2, 0x800, 0x200}, {3, 0x1000, 0x300},
                                    {4, 0x1000, 0x500}, {5, 0x1000, 0x700}, {8, 64, 0xFFFFFFFFu}};

// Turns the readable rows into the three parallel arrays the constants object takes: entry i of
// kinds, sizes and addresses describes the same sector, so the arrays must keep the row order and
// share the length n.
std::unique_ptr<PGMIO_INTERNAL_FLASH_CONSTANTS> constants(const std::vector<SECTOR>& sectors) {
    const auto n = static_cast<uint32_t>(sectors.size());
    auto* kinds = new uint32_t[n];
    auto* sizes = new uint32_t[n];
    auto* addresses = new uint32_t[n];
    for (uint32_t i = 0; i < n; ++i) {
        kinds[i] = sectors[i].kind;
        sizes[i] = sectors[i].bits;
        addresses[i] = sectors[i].address;
    }
    return std::make_unique<PGMIO_INTERNAL_FLASH_CONSTANTS>(n, kinds, sizes, addresses);
}

// An ICB record: id, field (first bit, bits), backup field (first bit, bits),
// default.
struct ICB_ROW {
    uint32_t id;
    // First bit of the field within the ICB, counted as icb_bit counts, not as a byte address.
    int32_t addr;
    uint16_t bits;
    uint16_t backup_at;
    // Zero here means the record has no backup field; the AES records need it to be zero.
    uint8_t backup_bits;
    bool dflt;
};
// Keeps the records alive behind the plain pointers in the list. The records are held one by one
// on the heap, so growth of the vector does not move them and pointers already in the list stay
// valid. The object has to outlive any call that is given its list.
struct ICB_RECORDS {
    std::vector<std::unique_ptr<PGMIO_PCF_OPTIONS>> owned;
    PGMIO_PCF_OPTIONS_LIST list;
    explicit ICB_RECORDS(const std::vector<ICB_ROW>& rows) {
        for (const ICB_ROW& r : rows) {
            // The constructor wants the default before the backup field, and the backup width
            // before the backup position, which is not the order of ICB_ROW. Swapped arguments
            // would still compile, since the integers convert.
            owned.push_back(std::make_unique<PGMIO_PCF_OPTIONS>(PGMIO_PCF_OPTIONS_ENUM(r.id), r.addr, r.bits, r.dflt,
                                                                r.backup_bits, r.backup_at));
            list.push_back(owned.back().get());
        }
    }
};

// ICB bit n as the sector holds it: 32-bit words, most significant bit first.
bool icb_bit(const std::vector<uint8_t>& sector, uint32_t n) {
    // Within a 32-bit word the count runs backwards. Bit 0 gives s = 31, the top bit of byte 3;
    // bit 31 gives s = 0, the lowest bit of byte 0; bit 40 gives s = 32 + 31 - 8 = 55, the top bit
    // of byte 6.
    const uint32_t s = 32 * (n / 32) + 31 - (n % 32);
    return (sector[s / 8] >> (s % 8)) & 1u;
}
// Bits [first, first + count) of the ICB as a value, bit 0 first.
uint64_t icb_field(const std::vector<uint8_t>& sector, uint32_t first, uint32_t count) {
    // The result holds 64 bits, so count must not exceed 64; a 128-bit field has to be read in two
    // halves.
    uint64_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v |= uint64_t{icb_bit(sector, first + i)} << i;
    return v;
}
// The value expected in a field that is switched on with the enable pattern. The pattern restarts
// at the first bit of the field, wherever the field lies in the ICB, and repeats after 32 bits.
uint64_t pattern_field(uint32_t count) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v |= uint64_t{(PGMIO_ICB_ENABLE_PATTERN >> (i % 32)) & 1u} << i;
    return v;
}
// Reads the backup bytes with the lowest bit of a byte first, unlike icb_bit, which turns 32-bit
// words round. Backup bit 16 is therefore bit 0 of byte 2.
uint64_t backup_field(const uint8_t* backup, uint32_t first, uint32_t count) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v |= uint64_t{(backup[(first + i) / 8] >> ((first + i) % 8)) & 1u} << i;
    return v;
}

// What a placement starts from and what it leaves behind. The sector begins erased, 128 bytes of
// ones, so an untouched field reads as ones. In the backup, byte 0 begins as ones and the others
// as zeros, which is why most rows here put their backup fields at bit 8 or later, where a written
// one stands out.
struct PLACED {
    std::vector<uint8_t> sector = std::vector<uint8_t>(128, 0xFF);
    uint8_t backup[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
};

// Exercises the mapping's steps one at a time, without a conversion setup. The options are shared
// by the calls of one test, so a test that goes through several cases must set again whatever
// differs between them.
class OnDieMapping : public ::testing::Test {
protected:
    test_support::TempDir dir;
    ONDIE map;
    OPTIONS options;
    // Gathers messages over the whole test. A test that checks messages case by case declares its
    // own recorder inside the loop, so that each case starts with an empty list.
    MSG_RECORDER recorder;

    // Settings and the wipe observer live outside the fixture object and would carry over into the
    // next test. The observer also refers to a local variable of the test that set it, so it must
    // not stay registered after that test.
    void TearDown() override {
        cfg_test_clear();
        pgmio_set_icb_wipe_observer({});
    }
    // Places the rows into a fresh erased sector and returns sector and backup together. With the
    // defaults it stands for a mode 17 image without a key. The option values come from the
    // fixture's options, so they must be set before the call.
    PLACED place(const std::vector<ICB_ROW>& rows, PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_SCHEME(17),
                 const unsigned char* key = nullptr, bool no_cfm1 = false) {
        ICB_RECORDS records(rows);
        PLACED p;
        map.place_option_bits(p.sector.data(), mode, &records.list, &options, p.backup, key, no_cfm1);
        return p;
    }
};

}  // namespace

// ---------------------------------------------------------------- regions

TEST_F(OnDieMapping, CfmAndUserFlashRegionsFollowTheMode) {
    struct CASE {
        const char* name;
        int mode;
        uint32_t page;
        uint64_t cfm_bits;
        uint32_t cfm_at;
        uint64_t ufm_bits;
        uint32_t ufm_at;
    };
    // User flash is UFM1 and UFM0 plus the CFM sectors the mode leaves free. In mode 15 that is
    // 0x800 + 0x800 + 0x1000 = 0x2000 bits from 0x100, and the image gets 0x1000 + 0x1000 bits
    // from 0x500. Both pages of mode 19 expect the same user flash, since the user flash call
    // takes no page.
    const CASE cases[] = {
        {"15: CFM1 + CFM0, CFM2 to the user flash", 15, 0, 0x2000, 0x500, 0x2000, 0x100},
        {"16: CFM2 + CFM1 + CFM0", 16, 0, 0x3000, 0x300, 0x1000, 0x100},
        {"17: CFM0 alone, CFM2 and CFM1 to the user flash", 17, 0, 0x1000, 0x700, 0x3000, 0x100},
        {"18: CFM2 + CFM1 + CFM0", 18, 0, 0x3000, 0x300, 0x1000, 0x100},
        {"19 page 0: CFM0", 19, 0, 0x1000, 0x700, 0x1000, 0x100},
        {"19 page 1: CFM2 + CFM1", 19, 1, 0x2000, 0x300, 0x1000, 0x100},
    };
    const auto c = constants(k_full);
    for (const CASE& k : cases) {
        // The gap outputs start at values that differ from the expected ones, 7 against 0 and 0
        // against 0xFFFFFFFF, so the checks pass only if the call writes them even when the die
        // has no gap.
        uint64_t size = 0, ufm = 0, gap = 7;
        uint32_t at = 0xFFFFFFFFu, ufm_at = 0xFFFFFFFFu, gap_at = 0;
        map.get_cfm_region(k_family, PGMIO_CONFIG_SCHEME(k.mode), k.page, c.get(), size, at);
        map.get_ufm_region(k_family, 1128, PGMIO_CONFIG_SCHEME(k.mode), c.get(), ufm, ufm_at, gap, gap_at);
        EXPECT_EQ(size, k.cfm_bits) << k.name;
        EXPECT_EQ(at, k.cfm_at) << k.name;
        EXPECT_EQ(ufm, k.ufm_bits) << k.name;
        EXPECT_EQ(ufm_at, k.ufm_at) << k.name;
        EXPECT_EQ(gap, 0u) << k.name;
        EXPECT_EQ(gap_at, 0xFFFFFFFFu) << k.name;
    }
}

// Die 1145 loses UFM1, so in mode 16 the user flash is UFM0 alone, 0x800 bits from 0x200. Die 1129
// keeps it and in mode 15 adds CFM2: 0x800 + 0x800 + 0x1000 = 0x2000 bits. The gap is reported
// beside the region and is not taken off its size.
TEST_F(OnDieMapping, DiesWithoutUfm1OrWithACfm2GapChangeTheUserFlash) {
    const auto c = constants(k_full);
    uint64_t ufm = 0, gap = 0;
    uint32_t at = 0xFFFFFFFFu, gap_at = 0;
    map.get_ufm_region(k_family, 1145, PGMIO_CONFIG_SCHEME(16), c.get(), ufm, at, gap, gap_at);
    EXPECT_EQ(ufm, 0x800u);  // UFM0 only
    EXPECT_EQ(at, 0x200u);
    EXPECT_EQ(gap, 0x1000u);  // 1145 also has the CFM2 gap
    EXPECT_EQ(gap_at, 0x300u);

    // Size and start go back to their first values so that the second die is measured from the
    // same state as the first.
    ufm = 0;
    at = 0xFFFFFFFFu;
    map.get_ufm_region(k_family, 1129, PGMIO_CONFIG_SCHEME(15), c.get(), ufm, at, gap, gap_at);
    EXPECT_EQ(ufm, 0x2000u);
    EXPECT_EQ(at, 0x100u);
    EXPECT_EQ(gap, 0x1000u);
    EXPECT_EQ(gap_at, 0x300u);
}

TEST_F(OnDieMapping, RegionsRefuseOtherFamiliesModesAndPages) {
    const auto c = constants(k_full);
    uint64_t size = 0, gap = 0;
    uint32_t at = 0, gap_at = 0;
    struct CASE {
        const char* expected;
        DEV_FAMILY_ENUM family;
        int mode;
        uint32_t page;
    };
    // The texts are compared exactly, spelling included. A second page is refused in two ways:
    // mode 15 has one page and fails the page_index condition, while mode 19 has pages 0 and 1 and
    // names page 2 as unsupported.
    const CASE cases[] = {
        {"Unsupport family for internal configuration mapping", DEV_FAMILY_ENUM(10), 17, 0},
        {"Unsupport configuration scheme for internal configuration mapping", k_family, 14, 0},
        {"page_index == 0", k_family, 15, 1},
        {"Unsupport page for internal configuration mapping", k_family, 19, 2},
    };
    for (const CASE& k : cases)
        EXPECT_EQ(internal_error([&] {
                      map.get_cfm_region(k.family, PGMIO_CONFIG_SCHEME(k.mode), k.page, c.get(), size, at);
                  }),
                  k.expected);
    EXPECT_EQ(internal_error([&] {
                  map.get_ufm_region(DEV_FAMILY_ENUM(10), 1128, PGMIO_CONFIG_SCHEME(17), c.get(), size, at, gap,
                                     gap_at);
              }),
              "Unsupport family for internal configuration mapping");
}

// ---------------------------------------------------------------- header

TEST_F(OnDieMapping, HeaderCrcCoversEveryByteButTwelveAndFourteen) {
    // The second backup has eight different bytes, so a byte that lands in the wrong header
    // position is noticed; in the first and third most bytes are equal.
    const std::vector<std::vector<uint8_t>> backups = {
        {0xFF, 0, 0, 0, 0, 0, 0, 0}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, {0xFF, 0, 0, 0, 0, 0, 0, 1}};
    std::vector<uint8_t> all;
    for (const auto& b : backups) {
        // Sixteen bytes with two interleaved runs: the letters sit at even positions 0 to 10 and
        // backup bytes 0 to 5 at odd positions 1 to 11. Bytes 12 and 14 are the low and high half
        // of the CRC, with backup bytes 6 and 7 at 13 and 15.
        unsigned char header[PGMIO_ICB_HEADER_BYTES];
        pgmio_make_icb_header(b.data(), header);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 1), "P");
        const uint8_t letters[6] = {header[0], header[2], header[4], header[6], header[8], header[10]};
        EXPECT_EQ(std::string(letters, letters + 6), "PGMICB");
        for (int i = 0; i < 6; ++i) EXPECT_EQ(header[2 * i + 1], b[i]);
        EXPECT_EQ(header[13], b[6]);
        EXPECT_EQ(header[15], b[7]);
        all.insert(all.end(), header, header + PGMIO_ICB_HEADER_BYTES);
    }
    // The last backup differs from the first in byte 7 only: the CRC changes.
    EXPECT_NE(all[12] | all[14] << 8, all[32 + 12] | all[32 + 14] << 8);

    // The three headers go to the script as one file of 48 bytes, which it cuts into steps of 16.
    // Python computes the CRC with its own library, so a mistake in the C++ routine cannot confirm
    // itself.
    test_support::write_bytes(dir.path() / "headers.bin", all);
    test_support::write_text(dir.path() / "check.py",
                             "import sys, crcmod.predefined\n"
                             "data = open(sys.argv[1], 'rb').read()\n"
                             "for k in range(0, len(data), 16):\n"
                             "    h = data[k:k + 16]\n"
                             "    crc = crcmod.predefined.mkCrcFun('modbus')(bytes(h[i] for i in range(16) if i not in (12, 14)))\n"
                             "    print('ok' if crc == (h[12] | h[14] << 8) else 'bad %04x' % crc)\n");
    int status = 0;
    const std::string out = test_support::command_output(
        "/usr/bin/python3 " + (dir.path() / "check.py").string() + " " + (dir.path() / "headers.bin").string(),
        status);
    // Checked before the output, so that a missing Python module stops the test with a hint
    // instead of showing up as a CRC mismatch.
    ASSERT_EQ(status, 0) << "python3-crcmod must be installed for /usr/bin/python3";
    EXPECT_EQ(out, "ok\nok\nok\n");
}

// ---------------------------------------------------------------- ICB placement

TEST_F(OnDieMapping, WithoutKeyBitsAesFieldsAndKeySuccessStayAllOnes) {
    // The defaults are false, and a false default would put zeros into a field such as that of
    // record 31. The ones that remain show that records 21 and 28 do not take their default when
    // there is no key.
    const PLACED p = place({{21, 0, 64, 0, 0, false}, {21, 64, 64, 0, 0, false}, {28, 128, 32, 0, 0, false}});
    EXPECT_EQ(p.sector, std::vector<uint8_t>(128, 0xFF));
}

TEST_F(OnDieMapping, A128BitKeyFillsTwoAesRecordsInOrderAndMarksSuccess) {
    unsigned char key[16];
    // Gives sixteen different bytes, from 0x03 and 0x14 up to 0xF1, and then 0x02 once the sum
    // passes 0xFF. Swapped halves or bytes would therefore show.
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(0x11 * i + 3);
    // The key is used up in list order: the first AES record takes key bytes 0 to 7 and the second
    // bytes 8 to 15, although their fields are not neighbours in the ICB. Record 28 is then filled
    // with the enable pattern as the sign of success.
    const PLACED p = place({{21, 0, 64, 0, 0, true}, {21, 256, 64, 0, 0, true}, {28, 128, 32, 0, 0, true}},
                           PGMIO_CONFIG_SCHEME(17), key);
    // On a little-endian host the copy puts key[0] into the lowest eight bits, which matches
    // icb_field: the first bit of the field is the lowest bit of key[0].
    uint64_t first = 0, second = 0;
    std::memcpy(&first, key, 8);
    std::memcpy(&second, key + 8, 8);
    EXPECT_EQ(icb_field(p.sector, 0, 64), first);
    EXPECT_EQ(icb_field(p.sector, 256, 64), second);
    EXPECT_EQ(icb_field(p.sector, 128, 32), pattern_field(32));

    // Fewer than 128 key bits used is a broken database record.
    EXPECT_EQ(internal_error([&] { place({{21, 0, 64, 0, 0, true}}, PGMIO_CONFIG_SCHEME(17), key); }),
              "key_index == 128");
    // The width of an AES field is checked even without a key: 32 is neither 64 nor 128, so the
    // record is refused.
    EXPECT_EQ(internal_error([&] { place({{21, 0, 32, 0, 0, true}}); }),
              "backup_bit_count == 0 && (icb_bit_count == 64 || icb_bit_count == 128)");
}

TEST_F(OnDieMapping, KeyWorkBufferIsWipedBeforeItIsReleased) {
    std::vector<std::vector<uint8_t>> seen_buffers;
    // The observer is handed the work buffer just before its release, so the bytes are copied
    // here; keeping the pointer would leave nothing valid to look at later.
    pgmio_set_icb_wipe_observer(
        [&](const unsigned char* bytes, size_t size) { seen_buffers.emplace_back(bytes, bytes + size); });
    unsigned char key[16];
    // A key without zero bytes, so an all-zero buffer cannot be mistaken for the key itself.
    std::memset(key, 0xA7, sizeof key);
    const PLACED p = place({{21, 0, 128, 0, 0, true}}, PGMIO_CONFIG_SCHEME(17), key);
    EXPECT_EQ(icb_field(p.sector, 0, 64), 0xA7A7A7A7A7A7A7A7u);  // the key reached the sector
    ASSERT_EQ(seen_buffers.size(), 1u);
    EXPECT_EQ(seen_buffers[0], std::vector<uint8_t>(PGMIO_MAX_ICB_BITS / 8, 0));
}

// The limits come from the sums of position and width: 1020 + 8 = 1028 runs past the ICB, and 60 +
// 8 = 68 runs past the 64 backup bits. Record 22 must also have a backup field as wide as its ICB
// field, so 4 against 8 is refused. These are internal errors because the rows come from the
// device database, not from user input.
TEST_F(OnDieMapping, UnknownIdsAndFieldsPastTheIcbAreBrokenRecords) {
    EXPECT_EQ(internal_error([&] { place({{43, 0, 8, 0, 0, true}}); }), "Unsupported ICB");
    EXPECT_EQ(internal_error([&] { place({{0, 0, 8, 0, 0, true}}); }), "Unsupported ICB");
    EXPECT_EQ(internal_error([&] { place({{1, 1020, 8, 0, 0, true}}); }),
              "(icb_addr + icb_bit_count) <= MAX_ICB_BITS");
    EXPECT_EQ(internal_error([&] { place({{23, 0, 8, 60, 8, true}}); }), "(backup_addr + backup_bit_count) <= 64");
    EXPECT_EQ(internal_error([&] { place({{22, 0, 8, 8, 4, true}}); }), "backup_bit_count == icb_bit_count");
    ICB_RECORDS records({{23, 0, 8, 0, 0, true}});
    uint8_t backup[8] = {};
    EXPECT_EQ(internal_error([&] {
                  map.place_option_bits(nullptr, PGMIO_CONFIG_SCHEME(17), &records.list, &options, backup, nullptr,
                                        false);
              }),
              "bitfield_data != NULL");
}

TEST_F(OnDieMapping, PowerOnResetRowsFollowTheSchemeSetting) {
    // Record 38 covers ICB bits 0 to 3 with backup bit 8, and record 39 covers bits 4 to 7 with
    // backup bit 9. Value 0 sets neither, 1 sets the first and 2 sets both, provided the setting
    // allows a delay.
    const std::vector<ICB_ROW> rows = {{38, 0, 4, 8, 1, false}, {39, 4, 4, 9, 1, false}};
    struct CASE {
        const char* name;
        uint32_t por;
        bool scheme;
        uint64_t delay_on, por_dly;
        std::vector<SEEN> messages;
    };
    const CASE cases[] = {
        {"instant on", 0, false, 0x0, 0x0, {}},
        {"fast without the setting warns and writes 0", 1, false, 0x0, 0x0,
         {{MSG_SEVERITY::WARNING, 18707,
           "The Power On Reset scheme value has been changed to \"Instant ON\", because the previous setting "
           "\"Fast POR delay\" is not supported by Olvan 10 device."}}},
        {"fast with the setting", 1, true, 0xF, 0x0, {}},
        {"slow with the setting", 2, true, 0xF, 0xF, {}},
    };
    for (const CASE& k : cases) {
        cfg_test_set_value("ENABLE_OLVAN10_POR_SCHEME", k.scheme ? "on" : "off");
        MSG_RECORDER rec;
        options.por = k.por;
        const PLACED p = place(rows);
        EXPECT_EQ(icb_field(p.sector, 0, 4), k.delay_on) << k.name;
        EXPECT_EQ(icb_field(p.sector, 4, 4), k.por_dly) << k.name;
        // In these cases a field is either all ones or all zeros, so its lowest bit gives the
        // value of the single backup bit.
        EXPECT_EQ(backup_field(p.backup, 8, 1), k.delay_on & 1) << k.name;
        EXPECT_EQ(backup_field(p.backup, 9, 1), k.por_dly & 1) << k.name;
        EXPECT_EQ(seen(rec), k.messages) << k.name;
    }
}

TEST_F(OnDieMapping, TestSwitchesAreWrittenOnlyWithTheTestOptionsSetting) {
    const std::vector<ICB_ROW> rows = {{24, 0, 32, 8, 1, false}, {31, 32, 32, 9, 1, false}};
    // With the setting on, these choices give zeros in record 24 and the pattern in record 31.
    // With it off the two fields come out the other way round, so the same options tell both paths
    // apart.
    options.enable_test = true;
    options.disable_test = false;
    // Off (the default): TEST_DISABLE patterned whatever the options say,
    // TEST_ENABLE left at its default.
    PLACED p = place(rows);
    EXPECT_EQ(icb_field(p.sector, 0, 32), pattern_field(32));
    EXPECT_EQ(icb_field(p.sector, 32, 32), 0u);
    cfg_test_set_value("pgmio_cof_write_test_options", "on");
    p = place(rows);
    EXPECT_EQ(icb_field(p.sector, 0, 32), 0u);
    EXPECT_EQ(icb_field(p.sector, 32, 32), pattern_field(32));
    EXPECT_EQ(backup_field(p.backup, 8, 2), 0b10u);  // disable_test off, enable_test on
}

// The option stays on throughout and only the setting changes. Without the setting the field and
// its backup are zero and the report leaves the line out altogether; it does not print it as OFF.
// Both views must follow the same switch, or the report would contradict the flash.
TEST_F(OnDieMapping, ProgsharedSwitchThreeGuardsSecuredJtag) {
    const std::vector<ICB_ROW> rows = {{25, 0, 32, 8, 2, false}};
    ICB_RECORDS records(rows);
    options.secured_jtag = true;
    for (const bool on : {false, true}) {
        cfg_test_set_value("progshared_boolean_3", on ? "on" : "off");
        const PLACED p = place(rows);
        EXPECT_EQ(icb_field(p.sector, 0, 32), on ? pattern_field(32) : 0u) << on;
        EXPECT_EQ(backup_field(p.backup, 8, 2), on ? 3u : 0u) << on;
        std::string text;
        map.print_internal_flash_settings(text, &records.list, &options);
        EXPECT_EQ(text, std::string("\n\nOlvan 10 Setting:\n\n") + (on ? "\tSecured JTAG: ON\n" : "")) << on;
    }
}

TEST_F(OnDieMapping, ModeRowsAndSwitchRowsWriteFieldAndBackup) {
    // CFM_ADD (3 bits at 0, backup 16-18), CFM_X2 (1 bit at 8, backup 20),
    // WP_EN (1 bit at 9, backup 21), OSTREL_RU (1 bit at 10, backup 22).
    const std::vector<ICB_ROW> rows = {
        {36, 0, 3, 16, 3, true}, {37, 8, 1, 20, 1, true}, {40, 9, 1, 21, 1, true}, {42, 10, 1, 22, 1, true}};
    // The address field depends on the mode alone, except that mode 15 without a CFM1 gets the
    // value of mode 17, 1 in place of 0. Mode 19 is the one that sets all three address bits and
    // the X2 bit.
    struct CASE {
        int mode;
        bool no_cfm1;
        uint64_t cfm_add, cfm_x2;
    };
    const CASE cases[] = {{15, false, 0, 0}, {16, false, 2, 0}, {17, false, 1, 0},
                          {18, false, 2, 0}, {19, false, 7, 1}, {15, true, 1, 0}};
    // The rows have true as their default, so a zero read back must come from the mode or from an
    // option. With these two values bit 9 is cleared and bit 10 is set; together with the erased
    // bit 11 that reads 0b110, lowest bit first.
    options.io_pullup = false;
    options.auto_reconfigure = true;
    for (const CASE& k : cases) {
        const PLACED p = place(rows, PGMIO_CONFIG_SCHEME(k.mode), nullptr, k.no_cfm1);
        EXPECT_EQ(icb_field(p.sector, 0, 3), k.cfm_add) << k.mode;
        EXPECT_EQ(backup_field(p.backup, 16, 3), k.cfm_add) << k.mode;
        EXPECT_EQ(icb_field(p.sector, 8, 1), k.cfm_x2) << k.mode;
        EXPECT_EQ(backup_field(p.backup, 20, 1), k.cfm_x2) << k.mode;
        EXPECT_EQ(icb_field(p.sector, 9, 3), 0b110u) << k.mode;  // bit 11 is no field
        EXPECT_EQ(backup_field(p.backup, 21, 2), 0b10u) << k.mode;
        EXPECT_EQ(p.backup[0], 0xFF) << k.mode;  // bits outside the backup fields stay
    }
}

// ---------------------------------------------------------------- report text

TEST_F(OnDieMapping, SettingsSectionListsTheRecordsInOrder) {
    // Widths of zero are enough here, because the text depends on the ids and the options, not on
    // the fields. Nine records give seven lines: record 22 is silent until the fallback address is
    // enabled, and record 1 has no line. The order is that of the list, so record 42 comes first.
    ICB_RECORDS records({{42, 0, 1, 0, 1, true},
                         {22, 0, 0, 0, 0, true},
                         {23, 0, 0, 0, 0, true},
                         {30, 0, 0, 0, 0, true},
                         {32, 0, 0, 0, 0, true},
                         {39, 0, 0, 0, 0, true},
                         {40, 0, 0, 0, 0, true},
                         {41, 0, 0, 0, 0, true},
                         {1, 0, 0, 0, 0, true}});
    // The report prints the option as it was chosen, "Fast", although ENABLE_OLVAN10_POR_SCHEME is
    // not set in this test; the placement of the bits does look at that setting.
    options.por = 1;
    options.watchdog_enabled = true;
    options.watchdog_value = 0x1A;
    options.spi_io_pullup = false;
    std::string text;
    map.print_internal_flash_settings(text, &records.list, &options);
    EXPECT_EQ(text,
              "\n\nOlvan 10 Setting:\n\n"
              "\tConfigure device from CFM0 only: OFF\n"
              "\tEPOF: OFF\n"
              "\tVerify protect: OFF\n"
              "\tWatchdog value: 0x01A\n"
              "\tPOR: Fast\n"
              "\tIO Pullup: ON\n"
              "\tSPI IO Pullup: OFF\n");
    // Record 22 gets its line with the active serial setting and the fallback option both on. The
    // address is padded to six digits, while the watchdog value above is padded to three. The same
    // string is reused, which also shows that a call replaces earlier text.
    cfg_test_set_value("ENABLE_OLVAN10_ACTIVE_SERIAL", "on");
    options.fallback_enabled = true;
    options.fallback_address = 0x1234;
    ICB_RECORDS fallback({{22, 0, 0, 0, 0, true}});
    map.print_internal_flash_settings(text, &fallback.list, &options);
    EXPECT_EQ(text, "\n\nOlvan 10 Setting:\n\n\tFallback addr: 0x001234\n");
    ICB_RECORDS bad({{43, 0, 0, 0, 0, true}});
    EXPECT_EQ(internal_error([&] { map.print_internal_flash_settings(text, &bad.list, &options); }),
              "Unsupported ICB 43");
}

// Ends are start plus bytes minus one. The ICB has 0x800 bits, so it ends at 0x0FF; the UFM ends
// at 0x100 + 0x200 - 1 = 0x2FF. For the page the region end comes first and the data end follows
// in brackets: 0x700 + 0x131 - 1 = 0x830.
TEST_F(OnDieMapping, MapLinesShowRegionEndsAndPageDataEnds) {
    map.add_page(MAP::PGMIO_BOTTOM_BOOT, new BLOCK(0, 0xFFFFFFFFu, nullptr, 0x800, 0x800, "ICB", 0, 0, false, false,
                                                   false));
    std::vector<uint8_t> page(0x131, 0x5A);
    map.add_page(MAP::PGMIO_MAIN, block("CFM0", 0x700, page));
    // Widens the page to its whole region after it was made from 0x131 bytes. The bits used stay
    // at 0x988, and this difference is what the bracketed data end shows.
    map.get_page(MAP::PGMIO_MAIN, 0)->set_size(0x1000);
    map.add_page(MAP::PGMIO_HEX_BLOCK, new BLOCK(0x100, 0xFFFFFFFFu, nullptr, 0x1000, 0x1000, "UFM", 0, 0, false,
                                                 false, false));
    std::string text = "stale";
    // The main page was added before the UFM block but is printed last, so the order of lines does
    // not come from the order of adding.
    map.print_block_lines(text, 0, 3, 1, 2);
    EXPECT_EQ(text,
              "ICB                           0x00000000      0x000000FF\n"
              "UFM                           0x00000100      0x000002FF\n"
              "CFM0                          0x00000700      0x000008FF (0x00000830)\n");

    // Layout copies keep name, start, size and bits used, without data.
    PGMIO_FLASH_MAPPING copy;
    for (auto type : {MAP::PGMIO_BOTTOM_BOOT, MAP::PGMIO_HEX_BLOCK, MAP::PGMIO_MAIN})
        EXPECT_EQ(map.copy_block_layout(type, &copy), 0u);
    ASSERT_EQ(copy.get_n_pages(MAP::PGMIO_MAIN), 1u);
    const BLOCK* main = copy.get_page(MAP::PGMIO_MAIN, 0);
    EXPECT_EQ(main->get_name(), "CFM0");
    EXPECT_EQ(copy.get_page_start_address(MAP::PGMIO_MAIN, 0), 0x700u);
    EXPECT_EQ(main->get_qword_size(), 0x1000u);
    EXPECT_EQ(main->get_qword_n_bits_used(), 0x131u * 8);
    // The original page holds 0x5A; the copy reads as erased, which shows that no data came along.
    EXPECT_EQ(copy.get_page_data(MAP::PGMIO_MAIN, "CFM0")[0], 0xFF);
    EXPECT_EQ(map.get_page_n_bits_used(MAP::PGMIO_MAIN, 0), 0x131u * 8);
    EXPECT_EQ(map.get_page_n_bits_used(MAP::PGMIO_MAIN, 1), 0u);
    EXPECT_EQ(map.get_page_n_bits_used(MAP::PGMIO_ALL_BLOCKS, 1), 0x800u);  // combined: main, then bottom boot
    EXPECT_EQ(internal_error([&] { map.copy_block_layout(MAP::PGMIO_BLOCK_TYPE(9), &copy); }), "list != NULL");
}

// ---------------------------------------------------------------- user flash files

TEST_F(OnDieMapping, UserFlashFromHexKeepsAddressesAndWarnsAboutDroppedBytes) {
    // The file leaves holes at 0, 1, 4 and 5, which must read as erased. Its last run covers
    // addresses 6 to 8, and 64 bits end at byte 7, so 0x55 is dropped. The data is still returned,
    // together with the message.
    const auto hex = hex_file(dir.path(), "ufm", {{0x2, {0x11, 0x22}}, {0x6, {0x33, 0x44, 0x55}}});
    std::unique_ptr<unsigned char[]> data(map.read_ufm_file(hex.string(), 64));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + 8),
              (std::vector<uint8_t>{0xFF, 0xFF, 0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44}));
    EXPECT_EQ(seen(recorder), (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210021,
                                                  "Size of file(s) in " + hex.string() + " exceeds memory capacity"}}));
}

// The file holds 2 words of 8 bits, 16 in all. Asked for 32 bits, the reader fills two bytes from
// it and leaves two erased; asked for 12, it stops in the middle of the second byte, where 0x34
// gives the low half 4. "u.dat" is never written, so it can only succeed through "u.mif".
TEST_F(OnDieMapping, UserFlashFromMifCopiesUpToTheSmallerBitCount) {
    test_support::write_text(dir.path() / "u.mif",
                             "WIDTH=8; DEPTH=2; ADDRESS_RADIX=HEX; DATA_RADIX=HEX;\nCONTENT BEGIN\n0 : 12; 1 : 34;\nEND;\n");
    // An extension other than ".hex" and ".mif" is replaced by ".mif".
    for (const char* name : {"u.mif", "u.dat"}) {
        std::unique_ptr<unsigned char[]> data(map.read_ufm_file((dir.path() / name).string(), 32));
        ASSERT_NE(data, nullptr) << name;
        EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + 4), (std::vector<uint8_t>{0x12, 0x34, 0xFF, 0xFF}))
            << name;
    }
    std::unique_ptr<unsigned char[]> part(map.read_ufm_file((dir.path() / "u.mif").string(), 12));
    EXPECT_EQ(part[0], 0x12);
    EXPECT_EQ(part[1], 0xF4);  // bits 8-11 from the file, the rest erased
    EXPECT_TRUE(recorder.records().empty());
}

// A failed read returns null and leaves one message that names the file. A hexadecimal file that
// is missing gives the same text as one that cannot be parsed, whereas the memory initialization
// reader has its own id and severity.
TEST_F(OnDieMapping, UnreadableUserFlashFilesAreReportedOnceByName) {
    test_support::write_text(dir.path() / "bad.hex", ":0400000001020304F1\nnot a record\n");
    test_support::write_text(dir.path() / "bad.mif", "WIDTH=8;\nnothing else\n");
    struct CASE {
        std::string path;
        SEEN expected;
    };
    const std::string bad_hex = (dir.path() / "bad.hex").string();
    const std::string bad_mif = (dir.path() / "bad.mif").string();
    const std::string missing = (dir.path() / "missing.hex").string();
    const CASE cases[] = {
        {bad_hex, {MSG_SEVERITY::OK_PROMPT, 210103,
                   "File " + bad_hex + " is not a valid Hexadecimal (Kovar-Format) File"}},
        {missing, {MSG_SEVERITY::OK_PROMPT, 210103,
                   "File " + missing + " is not a valid Hexadecimal (Kovar-Format) File"}},
        {bad_mif, {MSG_SEVERITY::ERROR, 210006, "Can't save or open file " + bad_mif}},
    };
    for (const CASE& k : cases) {
        MSG_RECORDER rec;
        EXPECT_EQ(map.read_ufm_file(k.path, 64), nullptr) << k.path;
        EXPECT_EQ(seen(rec), std::vector<SEEN>{k.expected}) << k.path;
    }
}

// The starts and lengths cover an empty range, ranges inside one byte, ends on a byte border such
// as 3 + 5 = 8, and runs over several bytes. The longest reaches bit 13 + 40 = 53, well inside the
// 96 bits of the buffer.
TEST_F(OnDieMapping, FillBitsMatchesABitLoop) {
    for (uint64_t first : {0u, 3u, 8u, 13u})
        for (uint64_t count : {0u, 1u, 5u, 8u, 19u, 40u})
            for (bool value : {false, true}) {
                // The background is the opposite of the value written, so both a missed bit and a
                // bit set outside the range make the buffers differ.
                std::vector<uint8_t> fast(12, value ? 0x00 : 0xFF), slow = fast;
                ONDIE::fill_bits(fast.data(), first, count, value);
                for (uint64_t b = first; b < first + count; ++b)
                    slow[b / 8] = value ? (slow[b / 8] | (1u << (b % 8))) : (slow[b / 8] & ~(1u << (b % 8)));
                EXPECT_EQ(fast, slow) << first << " " << count << " " << value;
            }
}

// ---------------------------------------------------------------- builds

namespace {

// The shipped family-73 devices with an on-die flash record: 0x900 bytes,
// ICB at 0, UFM1 at 0x100, UFM0 at 0x200, CFM2 at 0x300, CFM1 at 0x500, CFM0
// at 0x700 (0x1000 bits each CFM, 0x800 bits each UFM), 64-bit flash words.
class OnDieBuild : public ::testing::Test {
protected:
    test_support::TempDir dir;
    OPTIONS options;
    MSG_RECORDER recorder;
    // Successful builds append their image here and the test owns it. A test that empties the
    // container itself must delete the images first, or they are lost to the destructor.
    std::deque<PGMIO_BITFIELD*> images;
    // Starts as true, so a build that fits has to clear it; the gap outputs below start at 7 for
    // the same reason.
    bool does_not_fit = true;
    uint32_t n_bytes = 0, gap_at = 7, gap_size = 7;

    ~OnDieBuild() override {
        for (PGMIO_BITFIELD* image : images) delete image;
        cfg_test_clear();
    }
    // A setup for `device` whose page k holds an element of that device in
    // `mode`, with `ufm_bits` bits of user flash data (0x5A bytes).
    std::unique_ptr<SETUP> setup_for(const std::string& device, int mode, uint32_t pages = 1,
                                     uint32_t ufm_bits = 0) {
        // The conversion itself runs under scheme 14, while the on-die mode from 15 to 19 is set
        // on the image of each element. The build takes the mode from there, since nothing else in
        // the setup carries it.
        auto s = std::make_unique<SETUP>(dir.path(), PGMIO_CONFIG_SCHEME(14), device);
        // The setup keeps a pointer to the fixture's options, so a test may still change them
        // between this call and the build.
        s->ccf->set_internal_configuration_option(&options);
        EXPECT_TRUE(s->ccf->set_n_pages(pages));
        for (uint32_t page = 0; page < pages; ++page) {
            auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(device));
            auto* sof = new PGMIO_BITFIELD("sof", 64, true, 0, true, 0x4000, true, 0, true);
            sof->set_prog_mode(PGMIO_CONFIG_SCHEME(mode));
            // The whole user flash area of 0x4000 bits is filled, and the next line says how much
            // of it counts. ufm_bits must therefore stay within 0x4000; the default of 0 means no
            // user data.
            std::memset(sof->get_unvm_base_address(), 0x5A, 0x4000 / 8);
            sof->set_unvm_available_bit_size(ufm_bits);
            element->set_bitfield(sof);
            EXPECT_TRUE(s->ccf->add_chain_element(element, 0, 0, page));
        }
        return s;
    }
    // The ordinary build, with both flags off and all outputs asked for. The update test calls
    // build_mapping itself, because it needs the first flag on and passes null for the optional
    // outputs.
    bool build(ONDIE& map, SETUP& s) {
        return map.build_mapping(images, s.ccf.get(), does_not_fit, &n_bytes, false, false, &gap_at, &gap_size);
    }
};

// A page block of `bits` bits: byte i is i * 3 + 1.
BLOCK* page_block(const std::string& name, uint32_t bits) {
    // Rounds up to whole bytes, so 2433 bits take 305 bytes of which the last has a single used
    // bit. The block starts at address 0; the build moves it to its region.
    std::vector<uint8_t> bytes((bits + 7) / 8);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
    return new BLOCK(0, 0xFFFFFFFFu, bytes.data(), bits, bits, name, 0, 0, false, false, false);
}

// Turns the bits of a byte end to end: 0x31 becomes 0x8C, while 0x5A reads the same both ways. The
// second fact lets the user flash tests compare with plain 0x5A.
uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
    return r;
}

}  // namespace

TEST_F(OnDieBuild, CompressedSingleImageGoesToCfm0InFlashWordsUnderTheHeader) {
    auto s = setup_for("MARROWICKAES", 17);
    ONDIE map;
    // 4096 bits are 0x200 bytes, exactly the size of CFM0, so the data end and the region end in
    // the map line below are both 0x8FF. Page byte 16 is 0x31 and lands reversed, as 0x8C, at
    // 0x717, the last byte of its flash word.
    map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 4096));
    ASSERT_TRUE(build(map, *s));
    EXPECT_FALSE(does_not_fit);
    EXPECT_EQ(n_bytes, 0x900u);
    EXPECT_EQ(gap_at, 0u);
    EXPECT_EQ(gap_size, 0u);
    ASSERT_EQ(images.size(), 1u);
    const uint8_t* image = images[0]->get_base_address();
    // Page bit n goes to bit 64 w + 63 - n mod 64: word bytes reversed, each
    // byte's bits reversed (word 2 here, past the header).
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(image[0x710 + k], reversed(static_cast<uint8_t>((16 + 7 - k) * 3 + 1)));
    // The header: letters, backup bytes, and a CRC the header function agrees with.
    const uint8_t backup[8] = {image[0x701], image[0x703], image[0x705], image[0x707],
                               image[0x709], image[0x70B], image[0x70D], image[0x70F]};
    // The header is made again from the backup bytes found in the image. This checks the letters
    // and the CRC without having to know which option bits the build chose.
    unsigned char header[PGMIO_ICB_HEADER_BYTES];
    pgmio_make_icb_header(backup, header);
    EXPECT_EQ(std::vector<uint8_t>(image + 0x700, image + 0x710), std::vector<uint8_t>(header, header + 16));
    // The user flash (CFM2 and CFM1 in mode 17) is untouched without data.
    EXPECT_EQ(image[0x300], 0xFF);
    // Blocks: ICB, the page at its region, UFM; the secondary image copies them.
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 0), 0x700u);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 0)->get_qword_size(), 0x1000u);
    EXPECT_EQ(map.get_page_user_name(MAP::PGMIO_BOTTOM_BOOT, 0), "ICB");
    EXPECT_EQ(map.get_page_user_name(MAP::PGMIO_HEX_BLOCK, 0), "UFM");
    const PGMIO_SEC_BITFIELD* sec = images[0]->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_device_name(), "MARROWICKAES");
    std::string lines;
    // The secondary image gives its mapping as the general type, so its blocks are copied into an
    // on-die mapping, whose print_block_lines can then be used on them.
    ONDIE copy;
    for (auto type : {MAP::PGMIO_BOTTOM_BOOT, MAP::PGMIO_HEX_BLOCK, MAP::PGMIO_MAIN})
        for (uint32_t i = 0; i < sec->get_flash_mapping()->get_n_pages(type); ++i)
            copy.add_page(type, new BLOCK(*sec->get_flash_mapping()->get_page(type, i)));
    copy.print_block_lines(lines, 0, 3, 1, 2);
    // Without user data the UFM block has size zero, so its end is one below its start: 0x100 + 0
    // - 1 = 0x0FF.
    EXPECT_EQ(lines,
              "ICB                           0x00000000      0x000000FF\n"
              "UFM                           0x00000100      0x000000FF\n"
              "CFM0                          0x00000700      0x000008FF (0x000008FF)\n");
    EXPECT_TRUE(recorder.records().empty());
}

// "PGMIO_ICB_WRITE_AES_KEYS" writes the encrypting element's key into the
// ICB sector: each build that does says so (warning 290003) and marks the
// image as holding key bits. Without a key to write, or without the
// setting, nothing is said or marked.
TEST_F(OnDieBuild, AesKeySettingIsSaidWhenItWritesTheKey) {
    struct CASE {
        const char* name;
        bool setting;
        bool key;
    };
    const CASE cases[] = {{"setting and key", true, true}, {"setting, no key", true, false}, {"key only", false, true}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the setting of the previous case, which would otherwise still be on in the case
        // that has a key only.
        cfg_test_clear();
        if (c.setting) cfg_test_set_value("PGMIO_ICB_WRITE_AES_KEYS", "on");
        auto s = setup_for("MARROWICKAES", 17);
        if (c.key) {
            unsigned char key[32];
            std::memset(key, 0xA7, sizeof key);
            s->ccf->get_device_chain(0, 0).front()->set_key_for_pr(key, PGM_AES_KEY_1);
        }
        ONDIE map;
        map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 4096));
        // The recorder runs across the cases, so only messages added after this point belong to
        // this build.
        const size_t before = recorder.records().size();
        ASSERT_TRUE(build(map, *s));
        std::vector<std::string> said;
        for (size_t i = before; i < recorder.records().size(); ++i)
            if (recorder.records()[i].id == 290003) said.push_back(recorder.records()[i].text);
        std::vector<std::string> expected;
        if (c.setting && c.key)
            expected.push_back("The tessaly.ini file specifies PGMIO_ICB_WRITE_AES_KEYS = on: the AES key of the "
                               "encrypted image is written into the AES_KEYS fields of the on-die flash's ICB sector");
        EXPECT_EQ(said, expected);
        // An image holding the key makes its files owner-only.
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0]->holds_key_bits(), c.setting && c.key);
        // Released here so that the next case finds its own image at index 0 and the size check
        // for one image holds.
        for (PGMIO_BITFIELD* image : images) delete image;
        images.clear();
    }
}

// An image whose ICB holds the AES key, read back (a new image of the same
// bytes, as the ".pof" reader gives it: the synthetic database has no
// programmer object file kind for the device, so the file itself cannot be
// made), is known to hold key bits by the element's file reader, which
// marks it as it takes the image, whatever integrity check the road runs
// after (the production one, or one a road puts in its place): a JTAG chain
// of that element carries secrets, so its STAPL text, byte code, ISC and
// SVF files are owner-only. The same image built without the key is not.
TEST_F(OnDieBuild, ImageReadBackWithTheKeyInItsIcbMakesItsJtagFilesOwnerOnly) {
    cfg_test_set_value("PGMIO_ICB_WRITE_AES_KEYS", "on");
    for (const bool key : {true, false}) {
        SCOPED_TRACE(key ? "key" : "no key");
        auto s = setup_for("MARROWICKAES", 17);
        if (key) {
            unsigned char bytes[32];
            std::memset(bytes, 0xA7, sizeof bytes);
            s->ccf->get_device_chain(0, 0).front()->set_key_for_pr(bytes, PGM_AES_KEY_1);
        }
        ONDIE map;
        map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 4096));
        ASSERT_TRUE(build(map, *s));
        ASSERT_EQ(images.size(), 1u);
        for (const bool own_check : {false, true}) {
            SCOPED_TRACE(own_check ? "the road's own integrity check" : "the production integrity check");
            // A separate image with the same size and bytes. It carries over nothing but the data,
            // so whatever mark the first image got while it was built is absent and has to be
            // found again from the ICB.
            auto* read_back = new PGMIO_BITFIELD("Programmer", images[0]->get_qword_bit_size(), true, 0, true, 0,
                                                 true, 0, true);
            std::memcpy(read_back->get_base_address(), images[0]->get_base_address(), read_back->get_byte_size());
            // Holds the replacement check in force until the end of this pass. It has to live past
            // the calls on the element below, so it is declared out here and filled only when the
            // pass asks for it.
            std::optional<PGMIO_CHAIN_ELEMENT_SEAM_SCOPE> seam;
            if (own_check) {
                PGMIO_CHAIN_ELEMENT_SEAM binding;
                // Accepts the element without looking at the image, so a mark found afterwards
                // cannot come from the integrity check.
                binding.check_mk_integrity = [](PGM_CHAIN_ELEMENT*, bool) { return true; };
                seam.emplace(std::move(binding));
            }
            PGM_CHAIN_ELEMENT element;
            element.set_bitfield(read_back);
            element.set_device(ZOD_AVOICE_INDEX::lookup_device("MARROWICKAES"));
            element.set_path(FIO_PATH((dir.path() / "x.pof").string()));
            // Called by hand because no file is read in this test. It comes after the image and
            // device are set and before the integrity check, the order in which the mark must
            // already be in place.
            pgmio_mark_read_image_key_bits(element);
            ASSERT_TRUE(element.create_pcf_tree(false));
            element.check_mk_integrity(false);
            EXPECT_EQ(read_back->holds_key_bits(), key);
            std::vector<PGM_CHAIN_ELEMENT*> chain{&element};
            EXPECT_EQ(pgmio_chain_carries_secrets(&chain), key);
        }
        for (PGMIO_BITFIELD* image : images) delete image;
        images.clear();
    }
}

// Page 0 goes to CFM0 at 0x700 and page 1 to CFM2 and CFM1 at 0x300, which its 8192 bits fill
// completely. Either region may be the one that is read, so the 16 header bytes, backup and CRC
// included, have to agree.
TEST_F(OnDieBuild, DualImagesCarryTheSameHeaderInBothRegions) {
    auto s = setup_for("MARROWICKAES", 19, 2);
    ONDIE map;
    map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 4096));
    map.add_page(MAP::PGMIO_MAIN, page_block("CFM1", 8192));
    ASSERT_TRUE(build(map, *s));
    const uint8_t* image = images[0]->get_base_address();
    EXPECT_EQ(std::vector<uint8_t>(image + 0x700, image + 0x710), std::vector<uint8_t>(image + 0x300, image + 0x310));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 0x300), 1), "P");
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 1), 0x300u);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 1)->get_qword_size(), 0x2000u);
}

// The limit is (32 + 1 + 38 + 1 + 4) * 32 = 76 * 32 = 2432 bits and must be exceeded, so 2432 is
// refused and 2433 is the smallest page that builds. At the other end 4096 bits fill CFM0 and 4097
// are one too many.
TEST_F(OnDieBuild, PagesMustExceedTheHeaderAreaAndFitTheirRegion) {
    {
        auto s = setup_for("MARROWICKAES", 17);
        ONDIE map;
        map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 2432));
        EXPECT_EQ(internal_error([&] { build(map, *s); }), "page_bit_size > ((32 + 1 + 38 + 1 + 4) * 32)");
    }
    for (images.clear(); uint32_t bits : {2433u, 4096u}) {
        auto s = setup_for("MARROWICKAES", 17);
        ONDIE map;
        map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", bits));
        EXPECT_TRUE(build(map, *s)) << bits;
    }
    for (const bool compiler : {false, true}) {
        MSG_RECORDER rec;
        auto s = setup_for("MARROWICKAES", 17);
        s->ccf->set_compiler_flow(compiler);
        ONDIE map;
        map.add_page(MAP::PGMIO_MAIN, page_block("big page", 4097));
        // Images from the passes above are still in the container, so the count is compared with
        // its value before the failed build, which must add nothing.
        const size_t before = images.size();
        EXPECT_FALSE(build(map, *s));
        EXPECT_TRUE(does_not_fit);
        EXPECT_EQ(images.size(), before);
        // The flow changes the message and not the outcome: the compiler flow warns in general
        // terms, the other names the block that was too large.
        const SEEN expected =
            compiler ? SEEN{MSG_SEVERITY::WARNING, 210053,
                            "Size of device data exceeds memory capacity of configuration device"}
                     : SEEN{MSG_SEVERITY::OK_PROMPT, 210021, "Size of file(s) in big page exceeds memory capacity"};
        EXPECT_EQ(seen(rec), std::vector<SEEN>{expected});
    }
}

TEST_F(OnDieBuild, UserFlashSkipsTheCfm2GapOnlyWhenItRunsAcrossIt) {
    struct CASE {
        uint32_t ufm_bits;
        uint32_t gap_at, gap_size;
        uint64_t recorded;
    };
    // Mode 15 on die 1129: user flash from 0x100 (UFM1, UFM0, CFM2), CFM2
    // (0x300, 0x200 bytes) the gap.
    const CASE cases[] = {{0x1000, 0, 0, 0x1000}, {0x1020, 0x300, 0x200, 0x1020 + 0x1000}};
    // UFM1 and UFM0 hold 0x1000 bits, 0x100 to 0x2FF, so the first case stops right before the gap
    // and reports none. The second has 0x20 bits more and must step over it. The gap is reported
    // as 0x200 bytes, but the recorded block size is in bits and grows by 0x1000 to 0x2020.
    for (const CASE& k : cases) {
        images.clear();
        auto s = setup_for("MARROWICKC", 15, 1, k.ufm_bits);
        ONDIE map;
        map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 4096));
        ASSERT_TRUE(build(map, *s)) << k.ufm_bits;
        EXPECT_EQ(gap_at, k.gap_at) << k.ufm_bits;
        EXPECT_EQ(gap_size, k.gap_size) << k.ufm_bits;
        EXPECT_EQ(map.get_page(MAP::PGMIO_HEX_BLOCK, 0)->get_qword_size(), k.recorded) << k.ufm_bits;
        const uint8_t* image = images[0]->get_base_address();
        // 0x5A in 32-bit words: every byte becomes reversed(0x5A) = 0x5A.
        EXPECT_EQ(image[0x2FF], 0x5A) << k.ufm_bits;
        EXPECT_EQ(image[0x300], 0xFF) << k.ufm_bits;  // the gap stays erased
        EXPECT_EQ(image[0x4FF], 0xFF) << k.ufm_bits;
        // Deletes the image while its pointer is still in the container. The clear at the top of
        // the next pass, or after the loop, must follow before the fixture is destroyed, or the
        // image would be deleted twice.
        delete images[0];
    }
    images.clear();
}

TEST_F(OnDieBuild, ClampTextsComeFromTheInitialImage) {
    auto s = setup_for("MARROWICKAES", 17);
    std::string clamps = "pin_a;pin_b";
    // The element hands out its image as const, so the cast is needed to give it clamp texts. The
    // build splits the text at the semicolon and reports where the settings came from.
    const_cast<PGMIO_BITFIELD*>(s->ccf->get_device_chain(0, 0)[0]->get_bitfield())->set_clamp_vector(&clamps);
    ONDIE map;
    map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 4096));
    ASSERT_TRUE(build(map, *s));
    EXPECT_EQ(images[0]->get_clamp_vector(), (std::vector<std::string>{"pin_a", "pin_b"}));
    EXPECT_EQ(seen(recorder), (std::vector<SEEN>{{MSG_SEVERITY::INFO, 16298,
                                                  "Programming file uses ISP settings from initial image"}}));
}

TEST_F(OnDieBuild, UpdateKeepsTheOldImageAndReplacesCfm2AndCfm1) {
    auto s = std::make_unique<SETUP>(dir.path(), PGMIO_CONFIG_SCHEME(14), "MARROWICKAES");
    ASSERT_TRUE(s->ccf->set_n_pages(2));
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("MARROWICKAES");
    // The size of the whole flash, 0x4800 bits. The filling changes from byte to byte, so old data
    // that was moved or overwritten would be noticed.
    std::vector<uint8_t> old(0x900);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 5 + 2);
    const std::pair<const char*, PGMIO_BITFIELD*> elements[] = {
        {"old.pof", new PGMIO_BITFIELD("pof", 0x4800, true, 0, true, 0, true, 0, true)},
        {"new.sof", new PGMIO_BITFIELD("sof", 64, true, 0, true, 0, true, 0, true)}};
    std::memcpy(elements[0].second->get_base_address(), old.data(), old.size());
    // Page 0 is the existing image and page 1 the new one; both are in mode 19, whose page 1
    // region is the part being replaced.
    for (uint32_t page = 0; page < 2; ++page) {
        auto* element = new PGM_CHAIN_ELEMENT(device);
        element->set_path(FIO_PATH((dir.path() / elements[page].first).string()));
        elements[page].second->set_prog_mode(PGMIO_CONFIG_SCHEME(19));
        element->set_bitfield(elements[page].second);
        ASSERT_TRUE(s->ccf->add_chain_element(element, 0, 0, page));
    }
    ONDIE map;
    // 0x1800 bits are 0x300 bytes, less than the 0x400 bytes of CFM2 and CFM1. The page thus
    // covers 0x300 to 0x5FF, and the rest up to 0x6FF must come out erased and must not keep old
    // data.
    map.add_page(MAP::PGMIO_MAIN, page_block("update", 0x1800));
    // The first flag selects the update. The outputs for the byte count and the gap are null here,
    // so the build has to work without them.
    ASSERT_TRUE(map.build_mapping(images, s->ccf.get(), does_not_fit, nullptr, true, false, nullptr, nullptr));
    const uint8_t* image = images[0]->get_base_address();
    // Outside CFM2 + CFM1 (0x300-0x6FF) the old image stays.
    EXPECT_EQ(std::vector<uint8_t>(image, image + 0x300), std::vector<uint8_t>(old.begin(), old.begin() + 0x300));
    EXPECT_EQ(std::vector<uint8_t>(image + 0x700, image + 0x900), std::vector<uint8_t>(old.begin() + 0x700, old.end()));
    // The region starts with the 16 bytes at CFM0, then the page in flash
    // words, then erased bytes.
    EXPECT_EQ(std::vector<uint8_t>(image + 0x300, image + 0x310),
              std::vector<uint8_t>(old.begin() + 0x700, old.begin() + 0x710));
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(image[0x310 + k], reversed(static_cast<uint8_t>((16 + 7 - k) * 3 + 1)));
    EXPECT_EQ(image[0x300 + 0x300], 0xFF);
    EXPECT_EQ(image[0x6FF], 0xFF);
    // Blocks: ICB; CFM0 in front of the update page, which takes the region.
    ASSERT_EQ(map.get_n_pages(MAP::PGMIO_MAIN), 2u);
    // The map held just the update page before the build. CFM0 is put in front of it, so the index
    // of the update page moves from 0 to 1.
    EXPECT_EQ(map.get_page_user_name(MAP::PGMIO_MAIN, 0), "CFM0");
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 0), 0x700u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_MAIN, 1), 0x300u);
    EXPECT_EQ(map.get_page(MAP::PGMIO_MAIN, 1)->get_qword_size(), 0x2000u);
    EXPECT_EQ(map.get_page_start_address(MAP::PGMIO_HEX_BLOCK, 0), 0x100u);
    EXPECT_EQ(map.get_page(MAP::PGMIO_HEX_BLOCK, 0)->get_qword_size(), 0x1000u);
    EXPECT_EQ(map.get_page_user_name(MAP::PGMIO_BOTTOM_BOOT, 0), "ICB");

    // An update page larger than the region does not fit.
    MSG_RECORDER rec;
    ONDIE big;
    // One bit more than the 0x2000 bits of the region. The refusal leaves the image of the first
    // build as the only one in the container.
    big.add_page(MAP::PGMIO_MAIN, page_block("too big", 0x2001));
    EXPECT_FALSE(big.build_mapping(images, s->ccf.get(), does_not_fit, nullptr, true, false, nullptr, nullptr));
    EXPECT_TRUE(does_not_fit);
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(seen(rec), (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210021,
                                             "Size of file(s) in too big exceeds memory capacity"}}));
}

TEST_F(OnDieBuild, Cfm0OnlyOnTheNonVrAnalogDeviceIsIgnoredWithAWarning) {
    for (const bool cfm0_only : {false, true}) {
        MSG_RECORDER rec;
        // The "CFM0 only" choice is stored the other way round: it is on when automatic
        // reconfiguration is off. The build still succeeds, since the device merely ignores the
        // option.
        options.auto_reconfigure = !cfm0_only;
        auto s = setup_for("MK8_NON_VR_ANALOG", 17);
        ONDIE map;
        map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 4096));
        ASSERT_TRUE(build(map, *s));
        const std::vector<SEEN> expected = {
            {MSG_SEVERITY::WARNING, 19203,
             "'Configure device from CFM0 only' option has been turned on in Programming Object File, but the target "
             "device does not support this feature. The target device will ignore this option."}};
        EXPECT_EQ(seen(rec), cfm0_only ? expected : std::vector<SEEN>{}) << cfm0_only;
    }
}

TEST_F(OnDieBuild, MapReportGetsTheBlockLinesAndTheSettingsSection) {
    auto s = setup_for("MARROWICKAES", 17, 1, 0x800);
    s->ccf->set_mem_map_file(true);
    // Set after the setup was made, which works because the setup points to these options. The
    // scheme setting below is needed too, or the slow delay would not be accepted when the bits
    // are placed.
    options.por = 2;
    cfg_test_set_value("ENABLE_OLVAN10_POR_SCHEME", "on");
    {
        // The inner scope destroys the mapping, after its report has been finished, before the
        // file is read back.
        ONDIE map;
        map.add_page(MAP::PGMIO_MAIN, page_block("CFM0", 4096));
        ASSERT_TRUE(build(map, *s));
        // The page writer finishes the report once every page is placed.
        ASSERT_TRUE(map.finish_map_report());
    }
    const std::string report = test_support::read_text(dir.path() / "out.map");
    // Searched for as one piece, so the block lines, the settings and the notes must follow each
    // other without anything between them. The 0x800 bits of user data make the UFM end at 0x100 +
    // 0x100 - 1 = 0x1FF.
    const std::string lines =
        "ICB                           0x00000000      0x000000FF\n"
        "UFM                           0x00000100      0x000001FF\n"
        "CFM0                          0x00000700      0x000008FF (0x000008FF)\n"
        "\n\nOlvan 10 Setting:\n\n"
        "\tEPOF: OFF\n"
        "\tVerify protect: OFF\n"
        "\tWatchdog value: Not activated\n"
        "\tPOR: Slow\n"
        "\tIO Pullup: ON\n"
        "\tSPI IO Pullup: ON\n"
        "\tConfigure device from CFM0 only: OFF\n"
        "\n\n\nNotes:";
    EXPECT_NE(report.find(lines), std::string::npos) << report;
}

}  // namespace ondie_mapping_test
