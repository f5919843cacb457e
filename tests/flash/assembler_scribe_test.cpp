// The output dispatch on the shipped main-road devices: which page writes an
// option combination makes and which options it leaves after the call (the
// page writer recorded through the dispatcher's hook), the regression-mode
// changes without an image, the on-die flash family's dual-image schemes,
// the Olvan flash programmer object and its refusals, the mask files, the
// streamed file CRC and the overload that reads a programming file.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_options.h"
#include "pgmio_output_dispatch.h"
#include "pgmio_output_seam.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_strict_preservation_export.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "setup/cof_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace assembler_scribe_test {

namespace {

namespace fs = std::filesystem;

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

constexpr auto k_use_compression = static_cast<PGMIO_PCF_OPTIONS_ENUM>(28);

// The options a page write saw.
struct PAGE_CALL {
    bool pof, pfl, rbf, ttf, hex, dat, flhex, cmf;
    std::string output;
    bool operator==(const PAGE_CALL&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PAGE_CALL& c) {
    return os << "{pof " << c.pof << " pfl " << c.pfl << " rbf " << c.rbf << " ttf " << c.ttf << " hex " << c.hex
              << " dat " << c.dat << " flhex " << c.flhex << " cmf " << c.cmf << " " << c.output << "}";
}

uint64_t device_bits(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    return device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front()->get_device_bit_count();
}

std::unique_ptr<PGMIO_BITFIELD> make_image(uint64_t bits, uint32_t option_bits = 16) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test creator", bits, false, 0, false, 0, false, option_bits, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(0x31 + i * 7);
    return image;
}

class AssemblerScribeTest : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        pgmio_dispatch_page_writer_hook() = [this](std::vector<std::deque<PGMIO_BIT_VECTOR*>*> columns,
                                                   PGMIO_CCF* setup, const ZOD_AVOICE*, std::vector<std::string>*,
                                                   uint32_t) {
            const PGMIO_FILE_OPTIONS* o = setup->get_file_options();
            m_calls.push_back(PAGE_CALL{o->create_pof_file(), o->create_pfl_file(), o->create_rbf_file(),
                                        o->create_ttf_file(), o->create_hex_file(), o->create_dat_file(),
                                        o->create_flhex_file(), setup->is_cmf_reg_used(),
                                        setup->get_output_file().filename()});
            EXPECT_EQ(columns.size(), 1u);
            return m_page_answer;
        };
    }
    void TearDown() override {
        pgmio_dispatch_page_writer_hook() = nullptr;
        SettingsFixture::TearDown();
        cfg_close_ini_file();  // regression mode turns "pgmio_gz_compress_jbc" on for the process
    }

    FIO_PATH out(const std::string& name = "x") const { return FIO_PATH((m_dir / name).string()); }

    void write(const std::string& device, PGMIO_BITFIELD* image, PGMIO_FILE_OPTIONS& o,
               const PGMIO_PR_DATA* pr = nullptr, const PGMIO_PRESERVATION_DATA* preservation = nullptr) {
        PGMIO_ASSEMBLER_SCRIBE::write_all_files(out(), image, device, &o, nullptr, pr, preservation, &m_receipt);
    }

    std::vector<std::pair<unsigned, std::string>> messages() const {
        std::vector<std::pair<unsigned, std::string>> result;
        for (const MSG_RECORD& r : m_recorder.records()) result.emplace_back(r.id, r.text);
        return result;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
    std::vector<PAGE_CALL> m_calls;
    std::vector<std::string> m_receipt;
    bool m_page_answer = true;
};

}  // namespace

TEST_F(AssemblerScribeTest, OptionCombinationsGiveTheirPageWritesAndLeaveTheirOptions) {
    struct CASE {
        const char* name;
        const char* device;
        uint64_t bits;
        uint32_t option_bits;
        PGMIO_CONFIG_SCHEME scheme;
        const char* eprom;
        bool pof, rbf, ttf;
        cof_fixture::PATCHES devinfo;
        std::vector<PAGE_CALL> calls;
        // Options after the call.
        bool pof_after, rbf_after, ttf_after, pfl_after, asc_hex_after;
        const char* eprom_after;
    };
    const CASE cases[] = {
        {"raw binary in passive serial", "SYNROAD", 96, 16, PGMIO_CS_1BIT_PASSIVE_SERIAL, "", false, true, false, {},
         {{false, false, true, false, false, false, false, false, "x"}},
         false, true, false, false, false, ""},
        {"AUTO in any case takes the family default", "SYNROAD", 96, 16, PGMIO_CS_ACTIVE_SERIAL, "auTO", true, false,
         false, {}, {{true, true, false, false, false, false, false, false, "x"}},
         true, false, false, true, true, "SYNASC4K"},
        {"AUTO in scheme 0 drops the programmer object of family 8", "SYNORM", 64, 40, PGMIO_CS_1BIT_PASSIVE_SERIAL,
         "AUTO", true, true, false, {}, {{false, true, true, false, false, false, false, false, "x"}},
         false, true, false, true, false, nullptr},
        {"SDM device in Active Serial x4: raw outputs first, then the programmer object", "SYNROAD", 96, 16,
         PGMIO_CS_ACTIVE_SERIAL_X4, "SYNASC1K", true, true, true, {{"SYNROAD", {{"use_sdm", true}}}},
         {{false, false, true, true, false, false, false, true, "x"},
          {true, false, false, false, false, false, false, true, "x"}},
         true, false, false, false, true, "SYNASC1K"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cof_fixture::DEVINFO_SCOPE devinfo(c.devinfo);
        m_calls.clear();
        m_recorder.clear();
        PGMIO_FILE_OPTIONS o;
        o.set_mode(c.scheme);
        o.set_configuration_eprom(c.eprom);
        o.set_create_pof_file(c.pof);
        o.set_create_rbf_file(c.rbf);
        o.set_create_ttf_file(c.ttf);
        o.set_create_pfl_file(c.pof);
        auto image = make_image(c.bits, c.option_bits);
        write(c.device, image.get(), o);
        EXPECT_EQ(m_calls, c.calls);
        EXPECT_EQ(o.create_pof_file(), c.pof_after);
        EXPECT_EQ(o.create_rbf_file(), c.rbf_after);
        EXPECT_EQ(o.create_ttf_file(), c.ttf_after);
        EXPECT_EQ(o.create_pfl_file(), c.pfl_after);
        EXPECT_EQ(o.create_asc_hex(), c.asc_hex_after);
        std::string eprom;
        o.get_configuration_eprom(eprom);
        if (c.eprom_after) {
            EXPECT_EQ(eprom, c.eprom_after);
        }
        if (std::string(c.eprom) == "AUTO" || std::string(c.eprom) == "auTO") {
            EXPECT_TRUE(static_cast<bool>(o.get_option_value(k_use_compression)));
        }
        EXPECT_TRUE(messages().empty()) << (messages().empty() ? "" : messages()[0].second);
    }
}

TEST_F(AssemblerScribeTest, AFailedPageWriteSkipsTheChainFilesOfTheConfigurationDevice) {
    // The hexadecimal file of the configuration device follows only a good
    // page write; it would name the flash family.
    m_page_answer = false;
    PGMIO_FILE_OPTIONS o;
    o.set_mode(PGMIO_CS_ACTIVE_SERIAL);
    o.set_configuration_eprom("SYNASC1K");
    o.set_create_pof_file(true);
    auto image = make_image(96);
    write("SYNROAD", image.get(), o);
    EXPECT_EQ(m_calls.size(), 1u);
    EXPECT_FALSE(o.create_asc_hex());
}

TEST_F(AssemblerScribeTest, AutomaticallyDisabledConversionStillWritesTheHandOffFiles) {
    // The device's record switched for this test only: no shipped device has
    // the conversion disabled.
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROAD");
    PGMIO_PCF_FILE_INFO* record = device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
    record->set_enable_f2p(false);
    PGMIO_FILE_OPTIONS o;
    o.set_create_rbf_file(true);
    o.set_create_jam_file(true);
    o.set_hps_file_names("#hps@a.bin;b.bin#");
    auto image = make_image(96);
    write("SYNROAD", image.get(), o);
    record->set_enable_f2p(true);
    EXPECT_TRUE(m_calls.empty());
    // No JTAG-chain file was attempted (its refusal would be posted); the
    // hand-off ran, and its refusal is the only message.
    EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                              {11219, "Device SYNROAD does not support HPS IOCSR."}}));
}

TEST_F(AssemblerScribeTest, AKindTheDeviceLacksIsClearedWithAWarning) {
    PGMIO_FILE_OPTIONS o;
    o.set_create_rbf_file(true);
    o.set_create_ttf_file(true);
    auto image = make_image(device_bits("SYNOLS"));
    write("SYNOLS", image.get(), o);
    EXPECT_TRUE(m_calls.empty());
    EXPECT_FALSE(o.create_rbf_file());
    EXPECT_FALSE(o.create_ttf_file());
    EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                              {210056, "Device SYNOLS does not support rbf file type"},
                              {210056, "Device SYNOLS does not support ttf file type"}}));
}

TEST_F(AssemblerScribeTest, AnUnknownConfigurationDeviceIsRefusedBeforeAnyPageWrite) {
    PGMIO_FILE_OPTIONS o;
    o.set_configuration_eprom("NOSUCHFLASH");
    o.set_create_pof_file(true);
    o.set_create_rbf_file(true);
    auto image = make_image(96);
    write("SYNROAD", image.get(), o);
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                              {210009, "Device NOSUCHFLASH is not supported"}}));
    EXPECT_TRUE(files().empty());
}

TEST_F(AssemblerScribeTest, WithoutAnImageOnlyTheRegressionOptionsChange) {
    const fs::path folder = m_dir.path() / "tessaly_regtest" / "trenn6k" / "case";
    fs::create_directories(folder);
    cfg_test_set_value("pgmio_regtest", "on");
    PGMIO_FILE_OPTIONS o;
    o.set_create_pld_pof_file(true);
    o.set_create_sof_file(true);
    PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH((folder / "x").string()), nullptr, "SYNROAD", &o, nullptr,
                                            nullptr, nullptr, &m_receipt);
    EXPECT_TRUE(o.get_use_gz_compression());
    EXPECT_TRUE(o.create_jbc_file());
    EXPECT_TRUE(o.create_rbf_file());
    EXPECT_TRUE(cfg_is_on("pgmio_gz_compress_jbc", false));
    EXPECT_EQ(cfg_get_value("pgmio_gz_compress_jbc"), "on");
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(m_calls.empty());
    EXPECT_TRUE(m_receipt.empty());
}

TEST_F(AssemblerScribeTest, TheOnDieFlashFamilyWritesNoProgrammerObjectInDualImageSchemes) {
    for (PGMIO_CONFIG_SCHEME scheme : {PGMIO_CS_ACTIVE_SERIAL, PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES}) {
        SCOPED_TRACE(static_cast<int>(scheme));
        PGMIO_FILE_OPTIONS o;
        o.set_mode(scheme);
        o.set_create_pld_pof_file(true);
        auto image = make_image(device_bits("SYNMRW"));
        write("SYNMRW", image.get(), o);
        EXPECT_TRUE(files().empty());
        EXPECT_TRUE(m_calls.empty());
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(AssemblerScribeTest, TheFlashProgrammerObjectOfOlvanDevicesAndItsRefusals) {
    {
        PGMIO_FILE_OPTIONS o;
        o.set_create_pld_pof_file(true);
        auto image = make_image(device_bits("SYNOLS"));
        write("SYNOLS", image.get(), o);
        EXPECT_EQ(files(), std::vector<std::string>{"x.pof"});
        EXPECT_TRUE(messages().empty());
        EXPECT_TRUE(m_calls.empty());  // no configuration-device conversion after it
        fs::remove(m_dir / "x.pof");
    }
    {
        // A source of another size than the device's array.
        PGMIO_FILE_OPTIONS o;
        o.set_create_pld_pof_file(true);
        auto image = make_image(device_bits("SYNOLS") - 8);
        write("SYNOLS", image.get(), o);
        EXPECT_TRUE(files().empty());
        EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                                  {210026, "File " + (m_dir / "x.sof").string() + " is corrupted"}}));
    }
    {
        // A family without such a flash image is refused before anything is
        // built.
        m_recorder.clear();
        PGMIO_FILE_OPTIONS o;
        o.set_create_pld_pof_file(true);
        auto image = make_image(96);
        write("SYNROAD", image.get(), o);
        EXPECT_TRUE(files().empty());
        EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                                  {210009, "Device SYNROAD is not supported"}}));
    }
}

TEST_F(AssemblerScribeTest, AFourthPartialReconfigurationMaskIsRefusedBeforeAnyMaskFile) {
    PGMIO_PR_DATA pr;
    pr.m_static_mask = new PGMIO_PR_MASK("static_region", 12, 0);
    pr.m_region_masks = new std::vector<PGMIO_PR_MASK*>{new PGMIO_PR_MASK("region_a", 12, 0)};
    pr.m_other_mask = new PGMIO_PR_MASK("third", 12, 0);
    pr.m_fourth_mask = new PGMIO_PR_MASK("fourth", 12, 0);
    PGMIO_FILE_OPTIONS o;
    auto image = make_image(96);
    EXPECT_NE(test_support::internal_error([&] { write("SYNROAD", image.get(), o, &pr); }).find("Not ready for this yet"),
              std::string::npos);
    // Nothing was attempted before the refusal: no file, no message.
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(AssemblerScribeTest, StrictPreservationWritesFromTheSecondMaskOn) {
    std::vector<std::string> seen;
    PGMIO_STRICT_PRESERVATION_SEAM seam;
    seam.create_masked_bitfield = [&](const ZOD_AVOICE*, const PGMIO_BITFIELD*, const PGMIO_REGION_MASK* mask,
                                      const FIO_PATH& output) -> PGMIO_BITFIELD* {
        seen.push_back(mask->get_name() + " " + output.filename());
        return nullptr;
    };
    PGMIO_STRICT_PRESERVATION_SEAM_SCOPE scope(seam);
    PGMIO_FILE_OPTIONS o;
    auto image = make_image(96);

    PGMIO_PRESERVATION_DATA one;
    one.m_region_masks.push_back(new PGMIO_REGION_MASK("first", 12u, 0u));
    write("SYNROAD", image.get(), o, nullptr, &one);
    EXPECT_TRUE(seen.empty());

    PGMIO_PRESERVATION_DATA two;
    two.m_region_masks.push_back(new PGMIO_REGION_MASK("first", 12u, 0u));
    two.m_region_masks.push_back(new PGMIO_REGION_MASK("second", 12u, 0u));
    write("SYNROAD", image.get(), o, nullptr, &two);
    EXPECT_EQ(seen, std::vector<std::string>{"second second.psm"});
    EXPECT_TRUE(files().empty());
}

// The production road of the region-mask files on the family-19
// preservation device: of three regions the second and third are written
// (the first never is), each file holding the image masked as
// create_masked_bitfield masks it, with its region's masks and the device's
// name, as the reader gives them back; one receipt line per file.
TEST_F(AssemblerScribeTest, StrictPreservationRegionFilesReadBackAsTheirMaskedImages) {
    const std::string device = "WENDRALVE50F";
    auto image = make_image(256, 208);
    for (int i = 0; i < 26; ++i) image->get_option_reg_base_address()[i] = static_cast<unsigned char>(0xE7 - 11 * i);
    const auto core = [](uint8_t seed) {
        std::vector<uint8_t> bytes(32);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * (i + 1) ^ (i << 4));
        return bytes;
    };
    PGMIO_PRESERVATION_DATA three;
    for (const auto& [name, seed] : {std::pair<const char*, uint8_t>{"first", 3}, {"second", 5}, {"third", 7}})
        three.m_region_masks.push_back(new PGMIO_REGION_MASK(name, core(seed), {}));
    PGMIO_FILE_OPTIONS o;
    write(device, image.get(), o, nullptr, &three);

    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(files(), (std::vector<std::string>{"second.psm", "third.psm"}));
    EXPECT_EQ(m_receipt, (std::vector<std::string>{"; " + (m_dir / "second.psm").string(),
                                                   "; " + (m_dir / "third.psm").string()}));
    const PGMIO_STRICT_PRESERVATION_BITS preservation(ZOD_AVOICE_INDEX::lookup_device(device));
    for (size_t k : {1u, 2u}) {
        const PGMIO_REGION_MASK& mask = *three.m_region_masks[k];
        SCOPED_TRACE(mask.get_name());
        PGMIO_BITFIELD* read = nullptr;
        PGMIO_REGION_MASK* read_mask = nullptr;
        std::string read_device;
        ASSERT_TRUE(PGMIO_ASSEMBLER_SCRIBE::read_pof(FIO_PATH((m_dir / (mask.get_name() + ".psm")).string()), &read,
                                                     nullptr, nullptr, &read_mask, read_device));
        std::unique_ptr<PGMIO_BITFIELD> back(read);
        std::unique_ptr<PGMIO_REGION_MASK> back_mask(read_mask);
        EXPECT_EQ(read_device, device);
        std::unique_ptr<PGMIO_BITFIELD> want(preservation.create_masked_bitfield(image.get(), &mask));
        ASSERT_TRUE(back && back_mask);
        ASSERT_EQ(back->get_byte_size(), want->get_byte_size());
        EXPECT_TRUE(std::equal(want->get_base_address(), want->get_base_address() + want->get_byte_size(),
                               back->get_base_address()));
        EXPECT_FALSE(std::equal(want->get_base_address(), want->get_base_address() + want->get_byte_size(),
                                image->get_base_address()));
        ASSERT_EQ(back->get_option_reg_bit_size(), 208u);
        EXPECT_TRUE(std::equal(want->get_option_reg_base_address(), want->get_option_reg_base_address() + 26,
                               back->get_option_reg_base_address()));
        EXPECT_EQ(back_mask->get_name(), mask.get_name());
        EXPECT_EQ(*back_mask->get_core_buffer_ptr(), *mask.get_core_buffer_ptr());
        ASSERT_NE(back_mask->get_cff_buffer_ptr(), nullptr);
        EXPECT_TRUE(back_mask->get_cff_buffer_ptr()->empty());
    }
}

// A region named so that its file would leave the output folder, or name
// no file, is refused with 210006 and the would-be name before anything is
// masked; the status turns false, so no later region is written either.
TEST_F(AssemblerScribeTest, StrictPreservationRefusesRegionNamesOutsideTheOutputFolder) {
    std::vector<std::string> masked;
    PGMIO_STRICT_PRESERVATION_SEAM seam;
    seam.create_masked_bitfield = [&](const ZOD_AVOICE*, const PGMIO_BITFIELD*, const PGMIO_REGION_MASK* mask,
                                      const FIO_PATH&) -> PGMIO_BITFIELD* {
        masked.push_back(mask->get_name());
        return nullptr;
    };
    PGMIO_STRICT_PRESERVATION_SEAM_SCOPE scope(seam);
    auto image = make_image(256, 208);
    for (const char* name : {"../x", "sub/x", "a\\b", "..", ".", ""}) {
        SCOPED_TRACE(name);
        m_recorder.clear();
        PGMIO_PRESERVATION_DATA data;
        for (const char* region : {"first", name, "third"})
            data.m_region_masks.push_back(new PGMIO_REGION_MASK(region, 32u, 0u));
        PGMIO_FILE_OPTIONS o;
        write("WENDRALVE50F", image.get(), o, nullptr, &data);
        ASSERT_EQ(m_recorder.records().size(), 1u);
        EXPECT_EQ(m_recorder.records()[0].severity, MSG_SEVERITY::ERROR);
        EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                                  {210006, "Can't save or open file " + m_dir.path().string() + "/" + name + ".psm"}}));
        EXPECT_TRUE(files().empty());
        EXPECT_FALSE(fs::exists(m_dir.path().parent_path() / "x.psm"));
    }
    EXPECT_TRUE(masked.empty());
    EXPECT_TRUE(m_receipt.empty());
}

TEST_F(AssemblerScribeTest, FileCrcIsStreamedWithTheSameValue) {
    std::vector<uint8_t> bytes((size_t{1} << 20) * 2 + 5);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const fs::path file = m_dir / "base.msf";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const uint32_t whole =
        PROGSHARED::lsb_calculate_crc32(bytes.data(), 0, uint64_t{bytes.size()} * 8, 0x80000000u, 0xC8DF352Fu, false, true);
    EXPECT_EQ(PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file(FIO_PATH(file.string())), whole);

    // A file that cannot be read posts 210006 and gives no value.
    uint32_t crc = 0;
    EXPECT_FALSE(pgmio_file_crc32(FIO_PATH(m_dir.path().string()), &crc));
    EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                              {210006, "Can't save or open file " + m_dir.path().string()}}));
}

TEST_F(AssemblerScribeTest, TheFileOverloadConvertsTheImageOfAnSramObjectFile) {
    auto image = make_image(96);
    PGMIO_POFIO writer(ZOD_AVOICE_INDEX::lookup_device("SYNROAD"), "sof");
    ASSERT_TRUE(writer.write_file(FIO_PATH((m_dir / "design.sof").string()), image.get(), "SYNROAD", nullptr, nullptr,
                                  nullptr, nullptr, 0, false, false, 0));
    PGMIO_FILE_OPTIONS o;
    o.set_create_rbf_file(true);
    std::string core_list;
    PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH((m_dir / "design.sof").string()), "SYNROAD", core_list, &o,
                                            &m_receipt);
    EXPECT_EQ(m_calls, (std::vector<PAGE_CALL>{{false, false, true, false, false, false, false, false, "design"}}));

    // A file that cannot be read: nothing happens.
    m_calls.clear();
    m_recorder.clear();
    PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH((m_dir / "absent.sof").string()), "SYNROAD", core_list, &o,
                                            &m_receipt);
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(AssemblerScribeTest, TheRealPageWriterWritesTheConfigurationDeviceProgrammerObject) {
    pgmio_dispatch_page_writer_hook() = nullptr;
    PGMIO_FILE_OPTIONS o;
    o.set_mode(PGMIO_CS_ACTIVE_SERIAL);
    o.set_configuration_eprom("SYNASC64K");
    o.set_create_pof_file(true);
    auto image = make_image(96);
    write("SYNROAD", image.get(), o);
    EXPECT_TRUE(messages().empty()) << (messages().empty() ? "" : messages()[0].second);
    EXPECT_EQ(files(), std::vector<std::string>{"x.pof"});
    ASSERT_EQ(m_receipt.size(), 1u);
    EXPECT_NE(m_receipt[0].find((m_dir / "x.pof").string()), std::string::npos);
}

TEST_F(AssemblerScribeTest, AGeneratorDeviceMarkedSoGetsNoConfigurationDeviceConversion) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        cof_fixture::DEVINFO_SCOPE devinfo({{"TESKARD1", {{"skip_cfg_device_conversion", skip}}}});
        ASSERT_TRUE(ZOD_AVOICE_INDEX::lookup_device("TESKARD1")->get_fbgen_flow());
        m_calls.clear();
        m_recorder.clear();
        PGMIO_FILE_OPTIONS o;
        o.set_create_rbf_file(true);
        auto image = make_image(96);
        write("TESKARD1", image.get(), o);
        // Unmarked, the conversion runs (and the generator refuses this
        // made-up image); marked, nothing is attempted.
        EXPECT_TRUE(m_calls.empty());
        EXPECT_EQ(messages().empty(), skip);
    }
}

}  // namespace assembler_scribe_test
