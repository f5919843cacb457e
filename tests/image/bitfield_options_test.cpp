// Bit copies by location, the ICB word of the internal-configuration options
// and the partial-reconfiguration option bits written for SOF output.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace bitfield_options_test {

using test_support::internal_error;

namespace {

using BYTES = std::vector<uint8_t>;

bool bit(const BYTES& b, size_t k) { return (b[k / 8] >> (k % 8)) & 1u; }
void put(BYTES& b, size_t k, bool v) {
    if (v)
        b[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    else
        b[k / 8] &= static_cast<uint8_t>(~(1u << (k % 8)));
}

PGMIO_PCF_OPTIONS* pr_option(uint32_t id, uint16_t size, uint16_t position, uint8_t data) {
    auto* bytes = new uint8_t[(size + 7) / 8 ? (size + 7) / 8 : 1]();
    bytes[0] = data;
    return new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(id), 0, size, false, bytes, 0xFF, position);
}

void store(const std::string& name, std::vector<PGMIO_PCF_OPTIONS*> options) {
    auto* record = new PGMIO_PCF_FILE_INFO;
    record->set_options_list(new PGMIO_PCF_OPTIONS_LIST(std::move(options)));
    auto* list = new PGMIO_PCF_FILE_INFO_LIST{record};
    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry));
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry));
    PGMIO_PCF_DATA_SERVER::end_write(entry);
    delete entry;
    PGMIO_PCF_DATA_SERVER::begin_read();
}

}  // namespace

TEST(BitCopyByLocation, WriteAndReadSplitBytesAcrossBoundaries) {
    BYTES dest{0, 0};
    BYTES source{0x3F};
    PGMIO_BITFIELD::write_bitstream_by_location(dest.data(), source.data(), 5, 6);
    EXPECT_EQ(dest, (BYTES{0xE0, 0x07}));

    uint8_t byte = 0xC0;
    PGMIO_BITFIELD::read_bitstream_by_location(&byte, dest.data(), 5, 6);
    EXPECT_EQ(byte, 0xFF);

    uint8_t one = 1;
    BYTES reg{0x00, 0xFF};
    PGMIO_BITFIELD::write_single_bit_by_location(reg.data(), &one, 3);
    uint8_t zero = 0xFE;  // only bit 0 counts
    PGMIO_BITFIELD::write_single_bit_by_location(reg.data(), &zero, 9);
    EXPECT_EQ(reg, (BYTES{0x08, 0xFD}));
    uint8_t out = 7;
    PGMIO_BITFIELD::read_single_bit_by_location(&out, reg.data(), 9);
    EXPECT_EQ(out, 0);
    PGMIO_BITFIELD::read_single_bit_by_location(&out, reg.data(), 3);
    EXPECT_EQ(out, 1);

    EXPECT_EQ(internal_error([&] { PGMIO_BITFIELD::write_bitstream_by_location(nullptr, source.data(), 0, 1); }),
              "dest != NULL");
    EXPECT_EQ(internal_error([&] { PGMIO_BITFIELD::read_bitstream_by_location(&byte, nullptr, 0, 1); }),
              "source != NULL");
    EXPECT_EQ(internal_error([&] { PGMIO_BITFIELD::write_single_bit_by_location(reg.data(), nullptr, 0); }),
              "source != NULL");
    EXPECT_EQ(internal_error([&] { PGMIO_BITFIELD::read_single_bit_by_location(nullptr, reg.data(), 0); }),
              "dest != NULL");
}

// Every position and count against a bit-by-bit reference, on buffers of the
// exact size the copy needs (the sanitizer sees any byte touched beyond).
TEST(BitCopyByLocation, MatchesABitwiseReferenceAndTouchesOnlyItsBits) {
    std::mt19937 random(7);
    for (uint32_t position = 0; position < 19; ++position) {
        for (uint32_t count = 0; count < 42; ++count) {
            BYTES source((count + 7) / 8 + (count == 0));
            for (auto& b : source) b = static_cast<uint8_t>(random());
            BYTES dest((position + count + 7) / 8);
            for (auto& b : dest) b = static_cast<uint8_t>(random());
            BYTES expected = dest;
            for (uint32_t k = 0; k < count; ++k) put(expected, position + k, bit(source, k));
            if (!dest.empty()) PGMIO_BITFIELD::write_bitstream_by_location(dest.data(), source.data(), position, count);
            ASSERT_EQ(dest, expected) << position << " " << count;

            BYTES back((count + 7) / 8);
            for (auto& b : back) b = static_cast<uint8_t>(random());
            BYTES want = back;
            for (uint32_t k = 0; k < count; ++k) put(want, k, bit(dest, position + k));
            if (!back.empty()) PGMIO_BITFIELD::read_bitstream_by_location(back.data(), dest.data(), position, count);
            ASSERT_EQ(back, want) << position << " " << count;
        }
    }
}

TEST(IcbWord, BuiltFromTheOptionsRecordAndReadBack) {
    PGMIO_BITFIELD image("Programmer", 8, false, 0, false, 0, false, 0, false);
    DSET_MK_DEV_OPTIONS_INFO options;
    options.por = 3;
    options.io_pullup = true;
    options.spi_io_pullup = options.auto_reconfigure = options.use_ssmclk = false;
    options.disable_test = true;
    image.write_mk_icb_data_for_sof(&options);
    ASSERT_EQ(image.get_icb_data_bit_size(), 64u);
    EXPECT_EQ(BYTES(image.get_icb_data(), image.get_icb_data() + 8), (BYTES{0x07, 0x10, 0, 0, 0, 0, 0, 0}));

    // Every member in the table, each at its own place.
    DSET_MK_DEV_OPTIONS_INFO all;
    all.por = 0xFFFFFFFE;  // low two bits 10
    all.io_pullup = all.spi_io_pullup = all.auto_reconfigure = all.isp_source = true;
    all.secured_jtag = all.verify_protect = all.epof = all.watchdog_enabled = true;
    all.watchdog_value = 0xABC;
    all.spi = all.fallback_enabled = all.use_ssmclk = all.enable_test = all.disable_test = true;
    all.fallback_address = 0x123456;
    image.write_mk_icb_data_for_sof(&all);
    const uint64_t expected = 0x2ull | 0x3FFCull | (uint64_t(0xABC) << 14) | (1ull << 26) |
                              (uint64_t(0x123456) << 27);
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= uint64_t(image.get_icb_data()[i]) << (8 * i);
    EXPECT_EQ(word, expected);

    // Reading back sets every flag and the low bits of the 32-bit members;
    // their upper bits keep what the record held.
    DSET_MK_DEV_OPTIONS_INFO back;
    back.por = 0xF0;
    back.watchdog_value = 0xF000;
    back.fallback_address = 0xAB000000;
    back.io_pullup = back.spi_io_pullup = back.auto_reconfigure = back.use_ssmclk = false;
    back.disable_test = false;
    image.read_mk_icb_data_for_sof(&back);
    EXPECT_EQ(back.por, 0xF2u);
    EXPECT_EQ(back.watchdog_value, 0xFABCu);
    EXPECT_EQ(back.fallback_address, 0xAB123456u);
    for (bool DSET_MK_DEV_OPTIONS_INFO::* flag :
         {&DSET_MK_DEV_OPTIONS_INFO::io_pullup, &DSET_MK_DEV_OPTIONS_INFO::spi_io_pullup,
          &DSET_MK_DEV_OPTIONS_INFO::auto_reconfigure, &DSET_MK_DEV_OPTIONS_INFO::isp_source,
          &DSET_MK_DEV_OPTIONS_INFO::secured_jtag, &DSET_MK_DEV_OPTIONS_INFO::verify_protect,
          &DSET_MK_DEV_OPTIONS_INFO::epof, &DSET_MK_DEV_OPTIONS_INFO::watchdog_enabled,
          &DSET_MK_DEV_OPTIONS_INFO::spi, &DSET_MK_DEV_OPTIONS_INFO::fallback_enabled,
          &DSET_MK_DEV_OPTIONS_INFO::use_ssmclk, &DSET_MK_DEV_OPTIONS_INFO::enable_test,
          &DSET_MK_DEV_OPTIONS_INFO::disable_test})
        EXPECT_TRUE(back.*flag);

    image.write_mk_icb_data_for_sof(&options);
    image.read_mk_icb_data_for_sof(&back);
    EXPECT_EQ(back.por, 0xF3u);
    EXPECT_FALSE(back.spi_io_pullup);
    EXPECT_TRUE(back.disable_test);

    PGMIO_BITFIELD bare("Programmer", 8, false, 0, false, 0, false, 0, false);
    EXPECT_EQ(internal_error([&] { bare.read_mk_icb_data_for_sof(&back); }), "icb_data != NULL");
    EXPECT_EQ(internal_error([&] { bare.write_mk_icb_data_for_sof(nullptr); }),
              "internal_configuration_option != NULL");
}

TEST(PrOptionBits, WrittenIntoTheRegisterForTheirFamiliesOnly) {
    std::string parts;
    std::vector<device_fixture::DIE> dies;
    const struct {
        const char* name;
        int32_t family;
    } devices[] = {{"PR8", 8}, {"PR19", 19}, {"PR10", 10}, {"PRBAD", 62}};
    int32_t die = 4000;
    for (const auto& d : devices) {
        device_fixture::PARTS_ENTRY e;
        e.name = d.name;
        e.die = ++die;
        e.family = e.user_family = d.family;
        e.pcf = std::string("pcf_") + d.name;
        for (char& c : e.pcf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        parts += device_fixture::parts_line(e);
        dies.push_back({die, d.family});
    }
    device_fixture::ROOT root(parts, dies);
    // 134 at bits 5-7 (default 0b110), 152 at bits 9-10, and 140, which is
    // not a partial-reconfiguration option.
    auto options = [] {
        return std::vector<PGMIO_PCF_OPTIONS*>{pr_option(134, 3, 5, 0x06), pr_option(140, 2, 0, 0x3),
                                               pr_option(152, 2, 9, 0x1)};
    };
    store("pcf_pr8", options());
    store("pcf_pr19", options());
    store("pcf_pr10", options());
    // The register has 16 bits; an option that reaches bit 16 is one too far.
    store("pcf_prbad", {pr_option(135, 2, 15, 0x3)});

    auto image_with = [](uint8_t b0, uint8_t b1) {
        auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", 8, false, 0, false, 0, false, 16, false);
        image->get_option_reg_base_address()[0] = b0;
        image->get_option_reg_base_address()[1] = b1;
        return image;
    };
    for (const char* name : {"PR8", "PR19"}) {
        auto image = image_with(0x20, 0x04);
        image->write_pr_options_bits_for_sof(ZOD_AVOICE_INDEX::lookup_device(name));
        // Bits 5, 6, 7 become 0, 1, 1; bits 9, 10 become 1, 0; bits 0-1 stay.
        EXPECT_EQ(image->get_option_reg_base_address()[0], 0xC0) << name;
        EXPECT_EQ(image->get_option_reg_base_address()[1], 0x02) << name;
    }
    auto untouched = image_with(0x20, 0x04);
    untouched->write_pr_options_bits_for_sof(ZOD_AVOICE_INDEX::lookup_device("PR10"));
    EXPECT_EQ(untouched->get_option_reg_base_address()[0], 0x20);
    EXPECT_EQ(untouched->get_option_reg_base_address()[1], 0x04);

    auto bad = image_with(0, 0);
    EXPECT_EQ(internal_error([&] { bad->write_pr_options_bits_for_sof(ZOD_AVOICE_INDEX::lookup_device("PRBAD")); }),
              "start_index < m_option_reg_bit_size");
}

}  // namespace bitfield_options_test
