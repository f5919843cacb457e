// PGMIO_CCF::get_ru_info and PGMIO_CCF::get_size_of_pof_data: the base
// image of a remote or local update read into the file options and a flash
// mapping. Base images of the shipped enhanced configuration device LCVE16
// are built in memory over its option block (byte 0x10) and page table
// (bit 88 of the block), and once written and read back as a programmer
// object file by the container writer and reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cof_fixture.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace ru_info_test {

namespace {

using test_support::TempDir;

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

// LCVE16's layout (data/devicedb/pcf/lcve16.json): bit offsets from the
// option block at byte 0x10.
constexpr const char* k_device = "LCVE16";
constexpr uint64_t k_bits = 32768;
constexpr uint64_t k_block = 0x10 * 8;
constexpr uint64_t k_width = 0, k_prog_res = 3, k_clock = 4, k_div15 = 5, k_div25 = 6, k_compress = 7,
                   k_jtag = 8, k_cclkdiv = 40, k_clock_bits = 44, k_shift = 52, k_flags = 54, k_update = 64,
                   k_enable = 72, k_table = 88;

void put_bits(PGMIO_BITFIELD& image, uint64_t first, uint32_t count, uint64_t value) {
    unsigned char* data = image.get_base_address();
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t n = first + i;
        if ((value >> i) & 1u)
            data[n / 8] |= uint8_t(1u << (n % 8));
        else
            data[n / 8] &= uint8_t(~(1u << (n % 8)));
    }
}
void option(PGMIO_BITFIELD& image, uint64_t offset, uint32_t count, uint64_t value) {
    put_bits(image, k_block + offset, count, value);
}
// Page i's record: start g (words) and length field h (units of 4 bits).
void page(PGMIO_BITFIELD& image, uint32_t i, uint32_t g, uint32_t h) {
    option(image, k_table + 48 * i, 23, g);
    option(image, k_table + 48 * i + 23, 25, h);
}

// An erased remote-update base of width 0 whose update byte presents pages
// 0 and 1: page 0 at 0x40 words with 32 bits, page 1 at 0x100 words with
// 64 bits. The option block is part of the data: the device has no option
// register of its own.
std::unique_ptr<PGMIO_BITFIELD> base(uint64_t bits = k_bits) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, false, 0, false, 0, false, 0, false);
    if (bits == 0) return image;
    std::memset(image->get_base_address(), 0xFF, image->get_byte_size());
    if (bits < k_bits) return image;
    option(*image, k_width, 3, 0);
    option(*image, k_update, 8, 0xFC);
    page(*image, 0, 0x40, 32 / 4);
    page(*image, 1, 0x100, 64 / 4);
    image->set_remote_update(true);
    return image;
}

// One call's answers.
struct ANSWER {
    bool result = false;
    uint8_t update_mode = 0;
    PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_SCHEME(-1);
    PGMIO_RU_OPTIONS ru;
    uint32_t page1 = 0x12345678;
    std::vector<unsigned> ids;
    std::vector<std::string> texts;
};

class RuInfo : public test_support::SettingsFixture {
protected:
    // Calls get_ru_info on fresh options with the auto-usercode flag set,
    // which every path must clear.
    ANSWER run(const PGMIO_BITFIELD& image, const std::string& device_name, bool remote, uint8_t update_mode = 0,
               PGMIO_FLASH_MAPPING* mapping = nullptr, const std::string& file_name = "base.pof") {
        options = std::make_unique<PGMIO_FILE_OPTIONS>();
        options->set_use_eprom_auto_usercode(true);
        MSG_RECORDER recorder;
        ANSWER a;
        a.update_mode = update_mode;
        a.result = PGMIO_CCF::get_ru_info(&image, cof_fixture::device(device_name), options.get(), a.update_mode,
                                          remote, mapping, &a.page1, file_name);
        EXPECT_FALSE(options->get_use_eprom_auto_usercode());
        a.mode = options->get_mode();
        a.ru = *options->get_rmt_upt_options();
        for (const MSG_RECORD& m : recorder.records()) {
            a.ids.push_back(m.id);
            a.texts.push_back(m.text);
        }
        return a;
    }

    std::unique_ptr<PGMIO_FILE_OPTIONS> options;
};

// ------------------------------------------------------- other devices

TEST_F(RuInfo, ActiveSerialAndNonEnhancedDevices) {
    auto image = base();
    // Active serial: no secondary image, flag 0x1000 clear (SYNASC1KN).
    ANSWER a = run(*image, "SYNASC1KN", true, 0x12);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(7));
    EXPECT_EQ(a.update_mode, 0xFF);
    EXPECT_TRUE(a.ids.empty());

    // Flag 0x1000 set (SYNASC1K): the file is refused by name.
    a = run(*image, "SYNASC1K", true);
    EXPECT_FALSE(a.result);
    ASSERT_EQ(a.ids, std::vector<unsigned>{12947});
    EXPECT_NE(a.texts[0].find("base.pof"), std::string::npos);

    // A secondary image of scheme 13 with three page blocks wins over the
    // flag.
    auto* sec = new PGMIO_SEC_BITFIELD(64, true);
    sec->set_asc_mode_info(0x20 | 13);
    auto* mapping = new PGMIO_FLASH_MAPPING();
    for (int i = 0; i < 3; ++i)
        mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN,
                          new PGMIO_LOGICAL_ADDR_DATA(0, 0xFFFFFFFFu, nullptr, 8, 8, "p", 0, 0, true, false, false));
    sec->set_flash_mapping(mapping);
    image->set_sec_bitfield(sec);
    a = run(*image, "SYNASC1K", true);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(13));
    EXPECT_EQ(a.update_mode, 0xF8);

    // A local update of an image without the local flag.
    image = base();
    a = run(*image, k_device, false);
    EXPECT_FALSE(a.result);
    ASSERT_EQ(a.ids, std::vector<unsigned>{210047});
    EXPECT_NE(a.texts[0].find("local update"), std::string::npos);

    // Family 73: a remote-update image gives scheme 14 and 0xFE; another
    // image the "remote" prompt.
    a = run(*image, "SYNMRW", true);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(14));
    EXPECT_EQ(a.update_mode, 0xFE);
    image->set_remote_update(false);
    a = run(*image, "SYNMRW", true);
    EXPECT_FALSE(a.result);
    ASSERT_EQ(a.ids, std::vector<unsigned>{210047});
    EXPECT_NE(a.texts[0].find("remote update"), std::string::npos);

    // A remote-update image on a device that is not an enhanced one.
    image->set_remote_update(true);
    a = run(*image, cof_fixture::CHAIN_2, true);
    EXPECT_FALSE(a.result);
    ASSERT_EQ(a.ids, std::vector<unsigned>{210048});
    EXPECT_NE(a.texts[0].find(cof_fixture::CHAIN_2), std::string::npos);
}

// ---------------------------------------------------- the option block

TEST_F(RuInfo, EachOptionKindIsDecoded) {
    struct CASE {
        const char* name;
        std::function<void(PGMIO_BITFIELD&)> change;
        std::function<void(const PGMIO_FILE_OPTIONS&, const ANSWER&)> check;
        bool result = true;
    };
    auto flag = [](const PGMIO_FILE_OPTIONS& o, uint32_t key) { return bool(o.get_option_value(PGMIO_PCF_OPTIONS_ENUM(key))); };
    auto word = [](const PGMIO_FILE_OPTIONS& o, uint32_t key) {
        return uint32_t(o.get_option_value(PGMIO_PCF_OPTIONS_ENUM(key)));
    };
    const std::vector<CASE> cases = {
        {"2 cleared", [](PGMIO_BITFIELD& i) { option(i, k_prog_res, 1, 0); },
         [&](const PGMIO_FILE_OPTIONS& o, const ANSWER&) { EXPECT_TRUE(flag(o, 2)); }},
        {"2 set", [](PGMIO_BITFIELD&) {}, [&](const PGMIO_FILE_OPTIONS& o, const ANSWER&) { EXPECT_FALSE(flag(o, 2)); }},
        {"5 cleared: internal clock", [](PGMIO_BITFIELD& i) { option(i, k_clock, 1, 0); },
         [&](const PGMIO_FILE_OPTIONS& o, const ANSWER&) {
             EXPECT_TRUE(flag(o, 5));
             EXPECT_FALSE(flag(o, 6));
         }},
        {"5 set: external clock", [](PGMIO_BITFIELD&) {},
         [&](const PGMIO_FILE_OPTIONS& o, const ANSWER&) {
             EXPECT_FALSE(flag(o, 5));
             EXPECT_TRUE(flag(o, 6));
         }},
        {"10 little endian", [](PGMIO_BITFIELD& i) { option(i, k_jtag, 32, 0x12345678); },
         [](const PGMIO_FILE_OPTIONS& o, const ANSWER&) { EXPECT_EQ(o.get_eprom_jtag_code(), 0x12345678u); }},
        {"24: divisor v + 1", [](PGMIO_BITFIELD& i) { option(i, k_cclkdiv, 4, 9); },
         [](const PGMIO_FILE_OPTIONS& o, const ANSWER&) { EXPECT_EQ(o.get_clock_divisor(), 10.0); }},
        {"26, 27, 28 cleared",
         [](PGMIO_BITFIELD& i) {
             option(i, k_div15, 1, 0);
             option(i, k_div25, 1, 0);
             option(i, k_compress, 1, 0);
         },
         [&](const PGMIO_FILE_OPTIONS& o, const ANSWER&) {
             EXPECT_TRUE(flag(o, 26));
             EXPECT_TRUE(flag(o, 27));
             EXPECT_TRUE(flag(o, 28));
         }},
        {"26, 27, 28 set", [](PGMIO_BITFIELD&) {},
         [&](const PGMIO_FILE_OPTIONS& o, const ANSWER&) {
             EXPECT_FALSE(flag(o, 26));
             EXPECT_FALSE(flag(o, 27));
             EXPECT_FALSE(flag(o, 28));
         }},
        {"29 as a number", [](PGMIO_BITFIELD& i) { option(i, k_clock_bits, 8, 0x5A); },
         [&](const PGMIO_FILE_OPTIONS& o, const ANSWER&) { EXPECT_EQ(word(o, 29), 0x5Au); }},
        // Kind 11 reads from offset - 1 (bits 53-55) unless kind 171's bit is
        // clear, then from the offset (54-56). Flags are active low: (0xFF,
        // B, C, A, size).
        {"flags without 171: A only", [](PGMIO_BITFIELD& i) { put_bits(i, k_block + 53, 4, 0b1110); },
         [](const PGMIO_FILE_OPTIONS&, const ANSWER& a) {
             EXPECT_EQ(a.ru.update_mode, 0xFF);
             EXPECT_FALSE(a.ru.flag_1);
             EXPECT_FALSE(a.ru.flag_2);
             EXPECT_TRUE(a.ru.flag_3);
         }},
        {"flags with 171: B and C",
         [](PGMIO_BITFIELD& i) {
             option(i, k_shift, 1, 0);
             put_bits(i, k_block + 53, 4, 0b0011);
         },
         [](const PGMIO_FILE_OPTIONS&, const ANSWER& a) {
             EXPECT_TRUE(a.ru.flag_1);
             EXPECT_TRUE(a.ru.flag_2);
             EXPECT_FALSE(a.ru.flag_3);
         }},
        {"width 0", [](PGMIO_BITFIELD&) {},
         [](const PGMIO_FILE_OPTIONS&, const ANSWER& a) { EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(0)); }},
        {"width 2", [](PGMIO_BITFIELD& i) { option(i, k_width, 3, 2); },
         [](const PGMIO_FILE_OPTIONS&, const ANSWER& a) { EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(2)); }},
        {"width 4", [](PGMIO_BITFIELD& i) { option(i, k_width, 3, 4); },
         [](const PGMIO_FILE_OPTIONS&, const ANSWER& a) { EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(1)); }},
        {"width 6, flag A", [](PGMIO_BITFIELD& i) {
             option(i, k_width, 3, 6);
             put_bits(i, k_block + 53, 1, 0);
         },
         [](const PGMIO_FILE_OPTIONS&, const ANSWER& a) { EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(6)); }},
        {"width 6 without flag A", [](PGMIO_BITFIELD& i) { option(i, k_width, 3, 6); },
         [](const PGMIO_FILE_OPTIONS&, const ANSWER& a) { EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(3)); }},
        {"width 5", [](PGMIO_BITFIELD& i) { option(i, k_width, 3, 5); },
         [](const PGMIO_FILE_OPTIONS&, const ANSWER& a) { EXPECT_EQ(a.mode, PGMIO_CONFIG_SCHEME(0)); }, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = base();
        c.change(*image);
        const ANSWER a = run(*image, k_device, true);
        EXPECT_EQ(a.result, c.result);
        EXPECT_TRUE(a.ids.empty());
        c.check(*options, a);
    }
}

TEST_F(RuInfo, UpdateByteOfKind30) {
    auto image = base();
    EXPECT_EQ(run(*image, k_device, true, 0).update_mode, 0xFC);     // read from the image
    EXPECT_EQ(run(*image, k_device, true, 0xFE).update_mode, 0xFE);  // kept
    image->set_local_update(true);
    EXPECT_EQ(run(*image, k_device, false, 0).update_mode, 0xFE);    // local: page 0
}

// ------------------------------------------------------------- pages

TEST_F(RuInfo, SizeAndPageBlocks) {
    // 0x104 words of the highest page end, less the option block's bit
    // address, whatever the table order.
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        auto image = base();
        if (swapped) {
            page(*image, 0, 0x100, 64 / 4);
            page(*image, 1, 0x40, 32 / 4);
        }
        const ANSWER a = run(*image, k_device, true);
        EXPECT_TRUE(a.result);
        EXPECT_EQ(a.ru.data_size, 0x104u * 16 - k_block);
        EXPECT_EQ(PGMIO_CCF::get_size_of_pof_data(image->get_base_address(), 0xFC, k_table, k_block, nullptr),
                  0x104u * 16 - k_block);
    }

    // With a mapping: a block per present page at 2g with 4h bits, each
    // with its own nibble of the page-enable mask plus one (nibbles 2 and 1
    // give 3 and 2; their OR would give 4 to the second).
    auto image = base();
    option(*image, k_enable, 16, 0xFF12);
    PGMIO_FLASH_MAPPING mapping;
    EXPECT_TRUE(run(*image, k_device, true, 0, &mapping).result);
    ASSERT_EQ(mapping.get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN), 2u);
    const PGMIO_LOGICAL_ADDR_DATA* p0 = mapping.get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 0);
    const PGMIO_LOGICAL_ADDR_DATA* p1 = mapping.get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 1);
    EXPECT_EQ(p0->get_name(), "Page_0");
    EXPECT_EQ(p0->get_requested_start_address(), 0x80u);
    EXPECT_EQ(p0->get_size(), 32u);
    EXPECT_EQ(p0->get_n_bits_used(), 32u);
    EXPECT_EQ(p0->get_first_flag(), 3);
    EXPECT_TRUE(p0->is_locked());
    EXPECT_EQ(p1->get_name(), "Page_1");
    EXPECT_EQ(p1->get_requested_start_address(), 0x200u);
    EXPECT_EQ(p1->get_size(), 64u);
    EXPECT_EQ(p1->get_first_flag(), 2);

    // No page present: a size of 0, not the option block's address
    // negated.
    image = base();
    EXPECT_EQ(run(*image, k_device, true, 0xFF).ru.data_size, 0u);
    EXPECT_EQ(PGMIO_CCF::get_size_of_pof_data(image->get_base_address(), 0xFF, k_table, k_block, nullptr), 0u);
}

TEST_F(RuInfo, LocalUpdatePageOneAddress) {
    auto image = base();
    image->set_local_update(true);
    page(*image, 1, 0x300, 8);
    ANSWER a = run(*image, k_device, false);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(a.page1, 0x600u);

    // An erased start field.
    page(*image, 1, 0x7FFFFF, 8);
    a = run(*image, k_device, false);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.page1, 0xFFFFFFFFu);
    ASSERT_EQ(a.ids, std::vector<unsigned>{210047});
    EXPECT_NE(a.texts[0].find("local update"), std::string::npos);
    cfg_test_set_value("pgm_allow_page0_only_local_file", "on");
    a = run(*image, k_device, false);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(a.page1, 0xFFFFFFFFu);
    EXPECT_TRUE(a.ids.empty());
}

// ---------------------------------------------- bases that lack the data

TEST_F(RuInfo, BasesThatDoNotHoldTheirOptionBlockOrPagesAreCorrupted) {
    struct CASE {
        const char* name;
        uint64_t bits;
        std::function<void(PGMIO_BITFIELD&)> change;
        std::string file_name = "base.pof";
    };
    const std::vector<CASE> cases = {
        {"no main area", 0, [](PGMIO_BITFIELD&) {}},
        {"ends inside the option block", k_block + 32, [](PGMIO_BITFIELD&) {}},
        {"ends inside the page table", k_block + k_table + 200, [](PGMIO_BITFIELD&) {}},
        {"a page starting above the top address", k_bits, [](PGMIO_BITFIELD& i) { page(i, 1, 0x800, 8); }},
        {"a page larger than the memory", k_bits, [](PGMIO_BITFIELD& i) { page(i, 1, 0x100, 0x2002); }},
        {"an empty descriptor in a present page", k_bits,
         [](PGMIO_BITFIELD& i) { page(i, 0, 0x7FFFFF, 0x1FFFFFF); }},
        {"no file name: the device names it", k_bits, [](PGMIO_BITFIELD& i) { page(i, 1, 0x800, 8); }, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = base(c.bits);
        image->set_remote_update(true);
        if (c.bits == k_bits) c.change(*image);
        PGMIO_FLASH_MAPPING mapping;
        const ANSWER a = run(*image, k_device, true, 0, &mapping, c.file_name);
        EXPECT_FALSE(a.result);
        ASSERT_EQ(a.ids, std::vector<unsigned>{210026});
        EXPECT_NE(a.texts[0].find(c.file_name.empty() ? k_device : c.file_name), std::string::npos);
        EXPECT_EQ(mapping.get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN), 0u);
        EXPECT_EQ(a.ru.data_size, 0u);
    }
}

// ------------------------------------------------- a base read from file

TEST_F(RuInfo, ABaseReadFromItsFileGivesTheSameAnswers) {
    TempDir dir;
    auto image = base();
    option(*image, k_width, 3, 4);
    option(*image, k_jtag, 32, 0xCAFEF00D);
    option(*image, k_enable, 16, 0xFF21);
    const FIO_PATH path((dir / "base.pof").string());
    PGMIO_POFIO writer(cof_fixture::device(k_device), "pof");
    ASSERT_TRUE(writer.write_file(path, image.get(), k_device, nullptr, nullptr, nullptr, nullptr, 0, false, false, 0));
    PGMIO_BITFIELD* read = nullptr;
    PGMIO_POFIO reader(cof_fixture::device(k_device), "pof");
    ASSERT_TRUE(reader.read_file(path, &read, nullptr, nullptr, nullptr));
    std::unique_ptr<PGMIO_BITFIELD> owned(read);
    ASSERT_TRUE(read->is_remote_update());

    PGMIO_FLASH_MAPPING from_memory, from_file;
    const ANSWER m = run(*image, k_device, true, 0, &from_memory);
    const uint32_t jtag = options->get_eprom_jtag_code();
    const ANSWER f = run(*read, k_device, true, 0, &from_file);
    EXPECT_TRUE(f.result);
    EXPECT_EQ(f.mode, m.mode);
    EXPECT_EQ(f.mode, PGMIO_CONFIG_SCHEME(1));
    EXPECT_EQ(f.update_mode, m.update_mode);
    EXPECT_EQ(f.ru.data_size, m.ru.data_size);
    EXPECT_EQ(options->get_eprom_jtag_code(), jtag);
    EXPECT_EQ(jtag, 0xCAFEF00Du);
    ASSERT_EQ(from_file.get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(from_file.get_page_start_address(PGMIO_FLASH_MAPPING::PGMIO_MAIN, i),
                  from_memory.get_page_start_address(PGMIO_FLASH_MAPPING::PGMIO_MAIN, i));
        EXPECT_EQ(from_file.get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, i)->get_first_flag(),
                  from_memory.get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, i)->get_first_flag());
    }
}

}  // namespace

}  // namespace ru_info_test
