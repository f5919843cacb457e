// pgmio_write_rmt_upd_pof: the programmer object file of a remote or local
// update. The bases are programmer object files written and read back by the
// container writer and reader: enhanced-device bases of the shipped LCV16
// (option block of 480 bits in the data at byte 0x10, update byte at bit 56 and page
// table at bit 96 of it, top 0xFFF), and
// legacy configuration-device bases of SYNLCV1 with and without a flash
// mapping. The update page's frames are made here; the page the writer
// places is compared with what the slicer gives for the same frames.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "setup/cof_fixture.h"
#include "mapping_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_pof_layout.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace rmt_upd_test {

namespace {

namespace fs = std::filesystem;
using mapping_fixture::ids;
using mapping_fixture::SEEN;
using mapping_fixture::seen;
using MAP = PGMIO_FLASH_MAPPING;

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

constexpr const char* k_galloch = "LCV16";
constexpr uint64_t k_galloch_bits = 32768;
constexpr uint64_t k_block = 0x10 * 8;  // option block, in bits
constexpr uint64_t k_update = 56, k_table = 96;

void put_bits(unsigned char* data, uint64_t first, uint32_t count, uint64_t value) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t n = first + i;
        if ((value >> i) & 1u)
            data[n / 8] |= uint8_t(1u << (n % 8));
        else
            data[n / 8] &= uint8_t(~(1u << (n % 8)));
    }
}

// A remote-update base of LCV16 presenting pages 0 and 1 at the given bytes
// with the given bit counts. Every byte outside the option block holds a
// pattern of its address.
std::unique_ptr<PGMIO_BITFIELD> galloch_base(uint32_t page0_byte, uint32_t page0_bits, uint32_t page1_byte,
                                             uint32_t page1_bits) {
    // The option block is part of the data; the device has no option
    // register of its own.
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", k_galloch_bits, false, 0, false, 0, false, 0, false);
    unsigned char* data = image->get_base_address();
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) data[i] = uint8_t(i * 13u + 7u);
    std::memset(data + 0x10, 0xFF, 0x40);
    put_bits(data, k_block + 0, 3, 0);            // width
    put_bits(data, k_block + k_update, 8, 0xFC);  // pages 0 and 1 present
    put_bits(data, k_block + k_table, 23, page0_byte / 2);
    put_bits(data, k_block + k_table + 23, 25, page0_bits / 4);
    put_bits(data, k_block + k_table + 48, 23, page1_byte / 2);
    put_bits(data, k_block + k_table + 48 + 23, 25, page1_bits / 4);
    image->set_remote_update(true);
    return image;
}

// Writes `image` as a programmer object file of `device` and reads it back.
std::unique_ptr<PGMIO_BITFIELD> through_file(const fs::path& file, const std::string& device, PGMIO_BITFIELD& image) {
    const FIO_PATH path(file.string());
    PGMIO_POFIO writer(cof_fixture::device(device), "pof");
    EXPECT_TRUE(writer.write_file(path, &image, device, nullptr, nullptr, nullptr, nullptr, 0, false, false, 0));
    PGMIO_BITFIELD* read = nullptr;
    PGMIO_POFIO reader(cof_fixture::device(device), "pof");
    EXPECT_TRUE(reader.read_file(path, &read, nullptr, nullptr, nullptr)) << file;
    return std::unique_ptr<PGMIO_BITFIELD>(read);
}

// The update file as the container reader reads it; null when it cannot.
std::unique_ptr<PGMIO_BITFIELD> read_back(const fs::path& file) {
    PGMIO_BITFIELD* read = nullptr;
    PGMIO_POFIO reader(cof_fixture::device(k_galloch), "pof");
    if (!reader.read_file(FIO_PATH(file.string()), &read, nullptr, nullptr, nullptr)) return nullptr;
    return std::unique_ptr<PGMIO_BITFIELD>(read);
}

// A two-page update setup writing out.pof in `dir` for `device`, page 0
// holding the base read from `base_file` at `page0_start` (as an update
// setup carries the base's page), page 1 numbered `page_number`. Page 1's
// frames are three of 16 bits: with the 16-bit postamble left out of the
// comparison they match a base page of 32 bits.
struct UPDATE {
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> setup;
    std::vector<PGMIO_LOGICAL_PAGE*> pages;
    fs::path out;
    UPDATE(const fs::path& dir, const std::string& device, PGMIO_CONFIG_SCHEME scheme, unsigned page_number,
           uint32_t page0_start = 0x80) {
        out = dir / "out.pof";
        options.set_mode(scheme);
        setup = std::make_unique<PGMIO_CCF>(FIO_PATH(out.string()), device, &options, 1, 2, false, 10.0, 1.0,
                                            false, true);
        setup->set_file_options(&options);
        std::string name = device;
        setup->set_device(&name);
        setup->set_n_pages(2);
        setup->set_page_number(0, 0);
        setup->set_page_number(page_number, 1);
        setup->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
        setup->set_start_address(page0_start, 0);
        setup->set_apnd_remote_update(true);
        // The engine's empty stand-in for page 0, then page 1's frames.
        pages.push_back(new PGMIO_LOGICAL_PAGE(1));
        auto* page = new PGMIO_LOGICAL_PAGE(1);
        std::deque<PGMIO_BIT_VECTOR*> column;
        column.push_back(new PGMIO_BIT_VECTOR(16, 0, 0xA55A, PGMIO_BIT_VECTOR_TYPE(0)));
        column.push_back(new PGMIO_BIT_VECTOR(16, 0, 0x1234, PGMIO_BIT_VECTOR_TYPE(0)));
        column.push_back(new PGMIO_BIT_VECTOR(16, 0, 0x0FF0, PGMIO_BIT_VECTOR_TYPE(0)));
        page->set_column(column, 0);
        pages.push_back(page);
    }
    ~UPDATE() {
        for (PGMIO_LOGICAL_PAGE* p : pages) delete p;
    }
    void add_base(const fs::path& base_file, const std::string& device, std::unique_ptr<PGMIO_BITFIELD> image) {
        auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device(device));
        element->set_path(FIO_PATH(base_file.string()));
        element->set_bitfield(image.release());
        ASSERT_TRUE(setup->add_chain_element(element, 0, 0, 0));
    }
    // The design appended as page 1, as a user's update setup holds it: its
    // place in the setup's page order puts page 1 into the layout. The
    // writer takes page 1's frames from the engine, not from this image.
    void add_update_design() {
        auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device("SYNROAD"));
        element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 0, false));
        ASSERT_TRUE(setup->add_chain_element(element, 0, 0, 1));
    }
    bool run() { return pgmio_write_rmt_upd_pof(pages, setup.get()); }
    // What the slicer gives for page 1's frames with the setup as the writer
    // left it.
    std::vector<uint8_t> sliced(unsigned page) {
        setup->set_page(page);
        std::vector<std::deque<PGMIO_BIT_VECTOR*>> columns{pages[1]->get_column(0)};
        PGMIO_LOGICAL_ADDR_DATA* block = nullptr;
        EXPECT_TRUE(pgmio_slice_eprom_bits(columns, block, setup.get(), true, 0));
        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> owned(block);
        if (!owned) return {};
        return std::vector<uint8_t>(owned->get_data(), owned->get_data() + (owned->get_qword_size() + 7) / 8);
    }
};

class RmtUpd : public test_support::SettingsFixture {
protected:
    test_support::TempDir dir;
};

// ---------------------------------------------------------------- the setup

TEST_F(RmtUpd, ASetupOfThreePagesIsAnInternalError) {
    UPDATE u(dir.path(), k_galloch, PGMIO_CONFIG_SCHEME(1), 1);
    u.setup->set_n_pages(3);
    EXPECT_EQ(test_support::internal_error([&] { u.run(); }), "ccf.get_n_pages() == 2");
    EXPECT_FALSE(fs::exists(u.out));
}

// The configuration-device name comes from the user's setup: an unknown one
// is reported by scheme, with no mapping made and nothing written.
TEST_F(RmtUpd, AnUnknownConfigurationDeviceIsReportedByScheme) {
    struct CASE {
        const char* name;
        int scheme;
        SEEN expected;
    };
    const std::vector<CASE> cases = {
        {"active serial", 7,
         {MSG_SEVERITY::ERROR, 20643,
          "Unrecognized configuration device NOSUCHCFG. If this is a custom-defined configuration device, ensure "
          "that you have set the correct custom database directory."}},
        {"active serial x4", 13,
         {MSG_SEVERITY::ERROR, 20643,
          "Unrecognized configuration device NOSUCHCFG. If this is a custom-defined configuration device, ensure "
          "that you have set the correct custom database directory."}},
        {"passive serial", 1, {MSG_SEVERITY::ERROR, 210009, "Device NOSUCHCFG is not supported"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        UPDATE u(dir.path(), "NOSUCHCFG", PGMIO_CONFIG_SCHEME(c.scheme), 1);
        MSG_RECORDER recorder;
        EXPECT_FALSE(u.run());
        EXPECT_EQ(seen(recorder), std::vector<SEEN>{c.expected});
        EXPECT_FALSE(fs::exists(u.out));
    }
}

// ------------------------------------------------------------ the old file

// The base is the user's file: its layout and every range it names are
// checked before a byte of it is read. A base without a flash mapping, or
// one whose loader text names a block past its data, is corrupted.
TEST_F(RmtUpd, ABaseWithoutAUsableLayoutIsCorruptedAndNothingIsWritten) {
    constexpr const char* device = "SYNLCV1";
    uint64_t bits = 0;
    uint32_t option_bits = 0;
    {
        const ZOD_AVOICE* d = cof_fixture::device(device);
        ASSERT_NE(d, nullptr);
        PGM_PCF_CONTAINER* container = d->get_pcf_info();
        ASSERT_NE(container, nullptr);
        const PGMIO_PCF_FILE_INFO* record = container->get_pcf_file_info(d->get_pcf())->front();
        bits = record->get_device_bit_count(true);
        option_bits = record->get_n_options_bits();
    }
    ASSERT_GE(bits, 64u);
    const uint64_t n_bytes = bits / 8;
    struct CASE {
        const char* name;
        // Start (byte) and size (bits) of the one main block of the base's
        // loader text; size 0: no loader text at all.
        uint32_t start;
        uint32_t size_bits;
    };
    const std::vector<CASE> cases = {
        {"no FLASH_OPTIONS", 0, 0},
        {"a block past the data", static_cast<uint32_t>(n_bytes - 4), 40},
        {"a block starting past the data", static_cast<uint32_t>(n_bytes + 0x100), 8},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base_file = dir / (std::string("base_") + std::to_string(c.start) + ".pof");
        PGMIO_BITFIELD image("Programmer", bits, false, 0, false, 0, false, option_bits, false);
        std::memset(image.get_base_address(), 0x5A, image.get_byte_size());
        std::unique_ptr<PGMIO_BITFIELD> read = through_file(base_file, device, image);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->get_flash_mapping(), nullptr);
        if (c.size_bits != 0) {
            // The layout a loader text gives, as the container reader
            // attaches it (its own check bounds only the total of the bits).
            auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
            auto map = std::make_unique<MAP>();
            ASSERT_TRUE(map->try_parse_mapping_text(pgmio_format("mPage_0 %08X %08X;", c.start, c.size_bits),
                                                    device, true, bits));
            sec->set_flash_mapping(map.release());
            read->set_sec_bitfield(sec.release());
        }

        UPDATE u(dir.path(), device, PGMIO_CONFIG_SCHEME(1), 1);
        u.add_base(base_file, device, std::move(read));
        MSG_RECORDER recorder;
        EXPECT_FALSE(u.run());
        EXPECT_EQ(seen(recorder),
                  (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 210026, "File " + base_file.string() + " is corrupted"}}));
        EXPECT_FALSE(fs::exists(u.out));
        fs::remove(base_file);
    }
}

// ------------------------------------------------- enhanced-device updates

// Page 1 of the setup replaces the base's page numbered like it; the other
// page keeps the base's bytes.
struct GALLOCH_CASE {
    const char* name;
    uint32_t page1_byte;   // the base's page 1
    uint32_t page1_bits;
    PGMIO_PAGE_ADDRESS_MODE mode;
    uint32_t start;        // page 1's start in the setup (modes 1 and 2)
};

TEST_F(RmtUpd, AnEnhancedDeviceUpdateReplacesThePageAndKeepsTheRest) {
    const std::vector<GALLOCH_CASE> cases = {
        {"mode 0 takes the old start", 0x800, 32, PGMIO_PAGE_ADDRESS_AUTO, 0},
        {"mode 1 with the old start", 0x800, 32, PGMIO_PAGE_ADDRESS_START_END, 0x800},
    };
    for (const GALLOCH_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base_file = dir / "base.pof";
        auto base = galloch_base(0x80, 32, c.page1_byte, c.page1_bits);
        const std::vector<uint8_t> old_bytes(base->get_base_address(),
                                             base->get_base_address() + base->get_byte_size());
        std::unique_ptr<PGMIO_BITFIELD> read = through_file(base_file, k_galloch, *base);
        ASSERT_TRUE(read);
        UPDATE u(dir.path(), k_galloch, PGMIO_CONFIG_SCHEME(1), 1);
        u.setup->set_addr_scheme(1, c.mode);
        u.setup->set_start_address(c.start, 1);
        // Mode 1 names the page's whole range.
        if (c.mode == PGMIO_PAGE_ADDRESS_START_END) u.setup->set_end_address(c.start + 0xFF, 1);
        u.add_base(base_file, k_galloch, std::move(read));
        u.add_update_design();
        MSG_RECORDER recorder;
        ASSERT_TRUE(u.run()) << ::testing::PrintToString(seen(recorder));
        EXPECT_EQ(u.setup->get_start_address(1), c.page1_byte);
        EXPECT_NE(u.setup->get_addr_scheme(1), PGMIO_PAGE_ADDRESS_AUTO);

        // The written file reads back; page 0 holds the base's bytes, page 1
        // the sliced frames.
        const std::unique_ptr<PGMIO_BITFIELD> written = read_back(u.out);
        ASSERT_TRUE(written);
        const unsigned char* data = written->get_base_address();
        EXPECT_EQ(std::vector<uint8_t>(data + 0x80, data + 0x84),
                  std::vector<uint8_t>(old_bytes.begin() + 0x80, old_bytes.begin() + 0x84));
        const std::vector<uint8_t> page = u.sliced(1);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(std::vector<uint8_t>(data + c.page1_byte, data + c.page1_byte + page.size()), page);
        EXPECT_FALSE(fs::exists(dir / "out.map"));
        fs::remove(u.out);
        fs::remove(base_file);
    }
}

// Mode 1 with another start address than the base's page: the prompt names
// the base's start first, and nothing is written.
TEST_F(RmtUpd, AnUpdatePageAtAnotherAddressIsRefused) {
    const fs::path base_file = dir / "base.pof";
    auto base = galloch_base(0x80, 32, 0x800, 32);
    std::unique_ptr<PGMIO_BITFIELD> read = through_file(base_file, k_galloch, *base);
    ASSERT_TRUE(read);
    UPDATE u(dir.path(), k_galloch, PGMIO_CONFIG_SCHEME(1), 1);
    u.setup->set_addr_scheme(1, PGMIO_PAGE_ADDRESS_START_END);
    u.setup->set_start_address(0x900, 1);
    u.add_base(base_file, k_galloch, std::move(read));
    MSG_RECORDER recorder;
    EXPECT_FALSE(u.run());
    EXPECT_EQ(seen(recorder), (std::vector<SEEN>{{MSG_SEVERITY::OK_PROMPT, 210090,
                                                  "Page start address 900 do not match original page start "
                                                  "address 800"}}));
    EXPECT_FALSE(fs::exists(u.out));
}

// A base page that wrapped past the top is reloaded in two parts: the end of
// the memory, then from address 0; with a difference path the difference
// file is written beside the update file, without one only the update file.
TEST_F(RmtUpd, AWrappedPageIsReloadedAndTheDifferenceFileFollowsItsPath) {
    for (const bool with_diff : {false, true}) {
        SCOPED_TRACE(with_diff ? "with a difference path" : "without one");
        const fs::path base_file = dir / "base.pof";
        // Page 0 (16 bytes from 0xFF8) wraps to 0x000-0x007; page 1 is
        // replaced.
        auto base = galloch_base(0xFF8, 128, 0x800, 32);
        const std::vector<uint8_t> old_bytes(base->get_base_address(),
                                             base->get_base_address() + base->get_byte_size());
        std::unique_ptr<PGMIO_BITFIELD> read = through_file(base_file, k_galloch, *base);
        ASSERT_TRUE(read);
        UPDATE u(dir.path(), k_galloch, PGMIO_CONFIG_SCHEME(1), 1, 0xFF8);
        if (with_diff) u.setup->set_diff_path(FIO_PATH((dir / "diff.hexout").string()));
        u.add_base(base_file, k_galloch, std::move(read));
        u.add_update_design();
        MSG_RECORDER recorder;
        const bool result = u.run();
        ASSERT_TRUE(fs::exists(u.out)) << ::testing::PrintToString(seen(recorder));

        const std::unique_ptr<PGMIO_BITFIELD> written = read_back(u.out);
        ASSERT_TRUE(written);
        const unsigned char* data = written->get_base_address();
        EXPECT_EQ(std::vector<uint8_t>(data + 0xFF8, data + 0x1000),
                  std::vector<uint8_t>(old_bytes.begin() + 0xFF8, old_bytes.end()));
        EXPECT_EQ(std::vector<uint8_t>(data, data + 8), std::vector<uint8_t>(old_bytes.begin(), old_bytes.begin() + 8));
        const std::vector<uint8_t> page = u.sliced(1);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(std::vector<uint8_t>(data + 0x800, data + 0x800 + page.size()), page);
        if (with_diff) {
            EXPECT_EQ(result, fs::exists(dir / "diff.hexout"));
        } else {
            EXPECT_TRUE(result);
            EXPECT_FALSE(fs::exists(dir / "diff.hexout"));
        }
        for (const char* f : {"out.pof", "base.pof", "diff.hexout"}) fs::remove(dir / f);
    }
}

}  // namespace

namespace {

// The engine's road: an append-update setup converted by convert_sram_files
// reaches this writer through the seam's production binding and writes the
// update file (page 1 of the setup has an empty chain, which the engine
// turns into zero frames).
TEST_F(RmtUpd, ConvertingAnAppendUpdateWritesTheUpdateFile) {
    const fs::path base_file = dir / "base.pof";
    auto base = galloch_base(0x80, 32, 0x800, 32);
    const std::vector<uint8_t> old_bytes(base->get_base_address(), base->get_base_address() + base->get_byte_size());
    std::unique_ptr<PGMIO_BITFIELD> read = through_file(base_file, k_galloch, *base);
    ASSERT_TRUE(read);
    UPDATE u(dir.path(), k_galloch, PGMIO_CONFIG_SCHEME(1), 1);
    u.add_base(base_file, k_galloch, std::move(read));
    MSG_RECORDER recorder;
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*u.setup)) << ::testing::PrintToString(seen(recorder));
    const std::unique_ptr<PGMIO_BITFIELD> written = read_back(u.out);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::vector<uint8_t>(written->get_base_address() + 0x80, written->get_base_address() + 0x84),
              std::vector<uint8_t>(old_bytes.begin() + 0x80, old_bytes.begin() + 0x84));
    EXPECT_EQ(u.setup->get_start_address(1), 0x800u);
}

}  // namespace

}  // namespace rmt_upd_test
