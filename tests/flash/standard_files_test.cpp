// The JTAG-chain standard files and the supported-file set: which kinds each
// family supports, the warning for a requested kind the device lacks, the
// chain read from x and x_1, the writers' order seen through the JTAG seam,
// report lines, every output attempted, the regression-mode test and its
// Olvan substitutes, and the production bindings (the SVF writer's refusal
// and file).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/pof_fixture.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_info_export.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_options.h"
#include "pgmio_output_dispatch.h"
#include "pgmio_output_seam.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "support/database_object_file.h"
#include "support/openocd_svf.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace standard_files_test {

namespace {

namespace fs = std::filesystem;
using pof_fixture::DEVICE;
using test_support::TempDir;

const std::vector<uint16_t> k_sof_tags = {1, 2, 3, 17, 18, 19, 8};
const std::vector<uint16_t> k_pof_tags = {1, 2, 3, 17, 18, 19, 8};

DEVICE dev(const std::string& name, int32_t die, int32_t family) {
    DEVICE d;
    d.name = name;
    d.die = die;
    d.family = family;
    d.tags = {{"sof", k_sof_tags}, {"pof", k_pof_tags}};
    return d;
}

// A device whose partial-reconfiguration mask files can be written.
DEVICE pr_device() {
    DEVICE d = dev("SFPR", 3915, 12);
    d.tags["msf"] = {1, 2, 3, 17, 18, 19, 32, 33, 34, 37, 38, 48, 49, 50, 57, 64, 51, 63, 8};
    return d;
}

std::vector<DEVICE> devices() {
    return {dev("SFASC", 3901, 10),      dev("SFLCV1", 3902, 25),     dev("SFLCV2", 3903, 26),
            dev("SFTRENN6K", 3904, 35),  dev("SFCFI", 3905, 40),      dev("SFOLA3", 3906, 42),
            dev("SFOLA7", 3907, 43),     dev("SYNOLAE", 3908, 44),    dev("SYNOLB", 3909, 45),
            dev("LXR5316VWB300", 3910, 45), dev("LXR5316VT62", 3911, 46), dev("SFOLVV", 3912, 48),
            dev("SFRENDLE", 3913, 69),   dev("SFGAL16", 1113, 70),    dev("SFGAL8", 1112, 70),
            dev("SFOTHER", 3914, 12),    pr_device()};
}

// pof_fixture's root, whose Galloch records also carry the
// configuration-flash constants and the option list the family's images are
// read with.
void complete_record(const DEVICE& d, PGMIO_PCF_FILE_INFO* record) {
    if (d.family != 70) return;
    PGMIO_GALLOCH_CONSTANTS_LIST gallochs{
        new PGMIO_GALLOCH_CONSTANTS(0, 0xFFF, 1, new uint32_t[1]{0}, static_cast<uint16_t>(d.die))};
    record->set_galloch_constants(&gallochs);
    for (auto* g : gallochs) delete g;
    record->set_options_list(new PGMIO_PCF_OPTIONS_LIST());  // adopted
}

constexpr uint32_t bit(uint32_t k) { return 1u << k; }

// Every request flag set.
void request_all(PGMIO_FILE_OPTIONS& o) {
    o.set_create_jam_file(true);
    o.set_create_jbc_file(true);
    o.set_create_isc_file(true);
    o.set_create_rbf_file(true);
    o.set_create_dat_file(true);
    o.set_create_ttf_file(true);
    o.set_create_hex_file(true);
    o.set_create_svf_file(true);
    o.set_create_cfg_jam_file(true);
    o.set_create_cfg_jbc_file(true);
    o.set_create_cfg_isc_file(true);
    o.set_create_hexpof_file(true);
    o.set_create_cfg_svf_file(true);
    o.set_create_sof_file(true);
    o.set_create_pof_file(true);
    o.set_create_pld_pof_file(true);
}

// One call the JTAG seam saw: the writer, the output's file name and the
// chain's files and devices.
struct CALL {
    std::string writer;
    std::string file;
    std::vector<std::string> chain_files;
    std::vector<std::string> chain_devices;
};

class StandardFilesTest : public test_support::SettingsFixture {
protected:
    void TearDown() override {
        ZOD_AVOICE_INDEX::unload();
        SettingsFixture::TearDown();
    }

    // Writes an SRAM object (or programmer object) file of `device` at
    // `name` in the test folder.
    void write_input(const std::string& device, const std::string& name, const std::string& kind = "sof") {
        PGMIO_BITFIELD image("Programmer", 96, false, 0, false, 0, false, 16, false);
        for (uint64_t i = 0; i < image.get_byte_size(); ++i)
            image.get_base_address()[i] = static_cast<unsigned char>(i * 5 + 1);
        PGMIO_POFIO writer(m_root.device(device), kind);
        ASSERT_TRUE(writer.write_file(FIO_PATH((m_dir / name).string()), &image, device, nullptr, nullptr, nullptr,
                                      nullptr, 0, false, false, 0));
    }

    FIO_PATH base(const std::string& name = "x") const { return FIO_PATH((m_dir / name).string()); }

    // A binding that records every writer call and answers `answer` (by
    // extension; absent: true).
    PGMIO_JTAG_FILES_SEAM recorder(std::map<std::string, bool> answer = {}) {
        PGMIO_JTAG_FILES_SEAM seam;
        auto record = [this, answer](const std::string& writer, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                                     const FIO_PATH& output) {
            CALL call{writer, output.filename(), {}, {}};
            for (PGM_CHAIN_ELEMENT* e : chain) {
                call.chain_files.push_back(e->get_path().filename());
                call.chain_devices.push_back(e->get_device() != nullptr ? e->get_device()->get_name() : "");
            }
            m_calls.push_back(call);
            const auto it = answer.find(output.extension());
            return it == answer.end() || it->second;
        };
        seam.jam_create_output_file = [record](std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& output,
                                               bool) { return record("jam", chain, output); };
        seam.svf_create_output_file = [this, record](const PGMIO_SVF_SETTINGS& s,
                                                     std::vector<PGM_CHAIN_ELEMENT*>& chain,
                                                     const std::string& frequency, const FIO_PATH& output) {
            m_svf_settings = s;
            m_frequency = frequency;
            return record("svf", chain, output);
        };
        seam.get_max_tck_frequency = [this](std::vector<PGM_CHAIN_ELEMENT*>*, std::string* text) {
            ++m_max_tck_calls;
            *text = "chain maximum";
        };
        return seam;
    }

    std::vector<std::pair<unsigned, std::string>> messages() const {
        std::vector<std::pair<unsigned, std::string>> out;
        for (const MSG_RECORD& r : m_recorder.records()) out.emplace_back(r.id, r.text);
        return out;
    }

    pof_fixture::ROOT m_root{devices(), complete_record};
    // Reading the chain's files is the chain element's business; its
    // bitstream is not what these files are made from.
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE m_chain_scope{[] {
        PGMIO_CHAIN_ELEMENT_SEAM seam;
        seam.generate_bv_list = [](PGM_CHAIN_ELEMENT*, bool) { return true; };
        return seam;
    }()};
    TempDir m_dir;
    MSG_RECORDER m_recorder;
    std::vector<CALL> m_calls;
    PGMIO_SVF_SETTINGS m_svf_settings;
    std::string m_frequency;
    int m_max_tck_calls = 0;
};

}  // namespace

TEST_F(StandardFilesTest, EachFamilySupportsItsKindsOfWhatIsRequested) {
    const uint32_t cfg_kinds = bit(9) | bit(10) | bit(13) | bit(15);
    const uint32_t olvan = bit(1) | bit(2) | bit(3) | bit(8) | bit(16);
    const uint32_t fallback = bit(1) | bit(2) | bit(4) | bit(5) | bit(6) | bit(7) | bit(8) | bit(14) | bit(15);
    struct CASE {
        const char* device;
        uint32_t supported;
    };
    const CASE cases[] = {
        {"SFASC", bit(15)},
        {"SFLCV1", bit(15)},
        {"SFLCV2", cfg_kinds},
        {"SFTRENN6K", bit(4) | bit(6) | bit(7) | bit(14) | bit(15)},
        {"SFCFI", cfg_kinds | bit(12)},
        {"SFOLA3", olvan},
        {"SFOLA7", olvan},
        {"SYNOLAE", olvan},
        {"SYNOLB", olvan},
        {"LXR5316VT62", olvan},
        {"SFOLVV", olvan},
        {"SFRENDLE", olvan},
        {"SFGAL16", cfg_kinds | bit(12)},
        {"SFGAL8", cfg_kinds},
        {"SFOTHER", fallback},
    };
    PGMIO_FILE_OPTIONS all;
    request_all(all);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        PGMIO_SUPPORTED_FILE set;
        EXPECT_EQ(pgmio_build_output_option_flags(&set, m_root.device(c.device), &all), &set);
        EXPECT_EQ(set.m_requested, 0x1FFFEu);
        EXPECT_EQ(set.m_supported, c.supported);
        EXPECT_EQ(set.m_device_name, c.device);
    }

    // Only what is requested can be supported, and each flag requests its own
    // kind.
    struct FLAG {
        void (PGMIO_FILE_OPTIONS::*set)(bool);
        uint32_t kind;
    };
    const FLAG flags[] = {
        {&PGMIO_FILE_OPTIONS::set_create_jam_file, 1},     {&PGMIO_FILE_OPTIONS::set_create_jbc_file, 2},
        {&PGMIO_FILE_OPTIONS::set_create_isc_file, 3},     {&PGMIO_FILE_OPTIONS::set_create_rbf_file, 4},
        {&PGMIO_FILE_OPTIONS::set_create_dat_file, 5},     {&PGMIO_FILE_OPTIONS::set_create_ttf_file, 6},
        {&PGMIO_FILE_OPTIONS::set_create_hex_file, 7},     {&PGMIO_FILE_OPTIONS::set_create_svf_file, 8},
        {&PGMIO_FILE_OPTIONS::set_create_cfg_jam_file, 9}, {&PGMIO_FILE_OPTIONS::set_create_cfg_jbc_file, 10},
        {&PGMIO_FILE_OPTIONS::set_create_cfg_isc_file, 11}, {&PGMIO_FILE_OPTIONS::set_create_hexpof_file, 12},
        {&PGMIO_FILE_OPTIONS::set_create_cfg_svf_file, 13}, {&PGMIO_FILE_OPTIONS::set_create_sof_file, 14},
        {&PGMIO_FILE_OPTIONS::set_create_pof_file, 15},    {&PGMIO_FILE_OPTIONS::set_create_pld_pof_file, 16},
    };
    for (const FLAG& f : flags) {
        SCOPED_TRACE(f.kind);
        PGMIO_FILE_OPTIONS one;
        (one.*f.set)(true);
        PGMIO_SUPPORTED_FILE set;
        pgmio_build_output_option_flags(&set, m_root.device("SFOTHER"), &one);
        EXPECT_EQ(set.m_requested, bit(f.kind));
        EXPECT_EQ(set.m_supported, bit(f.kind) & fallback);
    }
}

TEST_F(StandardFilesTest, AnUnsupportedKindWarnsOnlyWhenRequested) {
    PGMIO_FILE_OPTIONS o;
    o.set_create_isc_file(true);
    PGMIO_SUPPORTED_FILE set;
    pgmio_build_output_option_flags(&set, m_root.device("SFOTHER"), &o);
    EXPECT_FALSE(pgmio_is_file_supported(&set, 3, "isc"));
    EXPECT_FALSE(pgmio_is_file_supported(&set, 2, "jbc"));  // not requested: no warning
    EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                              {210056, "Device SFOTHER does not support isc file type"}}));
}

TEST_F(StandardFilesTest, IscIsWrittenForAnOlvanDeviceAndRefusedByTheDefaultRule) {
    PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder());
    PGMIO_FILE_OPTIONS o;
    o.set_create_isc_file(true);
    std::vector<std::string> report;

    write_input("LXR5316VT62", "x.sof");
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("x"), &o, false, false, &report, "", FIO_PATH(),
                                                              FIO_PATH()));
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].file, "x.isc");
    EXPECT_EQ(report, std::vector<std::string>{"IEEE-1532 data file ; " + (m_dir / "x.isc").string()});
    EXPECT_TRUE(messages().empty());

    m_calls.clear();
    report.clear();
    write_input("SFOTHER", "y.sof");
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("y"), &o, false, false, &report, "", FIO_PATH(),
                                                              FIO_PATH()));
    EXPECT_TRUE(m_calls.empty());
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                              {210056, "Device SFOTHER does not support isc file type"}}));
}

TEST_F(StandardFilesTest, GallochHexadecimalFileOnlyForDie1113) {
    PGMIO_FILE_OPTIONS o;
    o.set_create_hexpof_file(true);
    o.set_hex_address_count_up(true);
    std::vector<std::string> report;

    write_input("SFGAL16", "g16.pof", "pof");
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("g16"), &o, true, true, &report, "", FIO_PATH(),
                                                              FIO_PATH()));
    const std::string hexout = (m_dir / "g16_lcv.hexout").string();
    EXPECT_TRUE(std::filesystem::exists(hexout));
    EXPECT_EQ(report, std::vector<std::string>{"Kovar Hexadecimal file ; " + hexout});
    EXPECT_TRUE(messages().empty());

    report.clear();
    write_input("SFGAL8", "g8.pof", "pof");
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("g8"), &o, true, true, &report, "", FIO_PATH(),
                                                              FIO_PATH()));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "g8_lcv.hexout"));
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                              {210056, "Device SFGAL8 does not support hexout file type"}}));
}

TEST_F(StandardFilesTest, TwoProgrammingFilesAreReadFromXAndX_1) {
    PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder());
    PGMIO_FILE_OPTIONS o;
    o.set_create_jam_file(true);
    o.set_n_pof_files(2);
    write_input("SFOTHER", "x.sof");
    write_input("SFOTHER", "x_1.sof");
    write_input("SFOTHER", "x.pof", "pof");
    write_input("SFOTHER", "x_1.pof", "pof");

    struct CASE {
        bool pof_input;
        std::vector<std::string> files;
    };
    for (const CASE& c : {CASE{false, {"x.sof", "x_1.sof"}}, CASE{true, {"x.pof", "x_1.pof"}}}) {
        m_calls.clear();
        EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("x"), &o, false, c.pof_input, nullptr, "_s",
                                                                  FIO_PATH(), FIO_PATH()));
        ASSERT_EQ(m_calls.size(), 1u);
        EXPECT_EQ(m_calls[0].file, "x_s.jam");
        EXPECT_EQ(m_calls[0].chain_files, c.files);
    }

    // A missing second file stops the chain: nothing is attempted.
    std::filesystem::remove(m_dir / "x_1.sof");
    m_calls.clear();
    m_recorder.clear();
    EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("x"), &o, false, false, nullptr, "", FIO_PATH(),
                                                               FIO_PATH()));
    EXPECT_TRUE(m_calls.empty());
    EXPECT_FALSE(m_recorder.records().empty());
}

TEST_F(StandardFilesTest, WritersRunInOrderAndEveryOutputIsAttempted) {
    write_input("SFOLA7", "o.sof");
    write_input("SFGAL16", "g.pof", "pof");
    PGMIO_FILE_OPTIONS o;
    request_all(o);
    o.set_hex_address_count_up(true);

    {
        PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder());
        std::vector<std::string> report;
        EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("o"), &o, false, false, &report, "",
                                                                  FIO_PATH(), FIO_PATH()));
        std::vector<std::string> seen;
        for (const CALL& c : m_calls) seen.push_back(c.writer + " " + c.file);
        EXPECT_EQ(seen, (std::vector<std::string>{"jam o.jam", "jam o.jbc", "jam o.isc", "svf o.svf"}));
        EXPECT_EQ(report.size(), 4u);
    }
    {
        // The configuration-device chain of die 1113: its hexadecimal file
        // comes last, after the SVF writer.
        m_calls.clear();
        PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder());
        std::vector<std::string> report;
        EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("g"), &o, true, true, &report, "",
                                                                  FIO_PATH(), FIO_PATH()));
        std::vector<std::string> seen;
        for (const CALL& c : m_calls) seen.push_back(c.writer + " " + c.file);
        EXPECT_EQ(seen, (std::vector<std::string>{"jam g_lcv.jam", "jam g_lcv.jbc", "svf g_lcv.svf"}));
        ASSERT_EQ(report.size(), 4u);
        EXPECT_EQ(report.back(), "Kovar Hexadecimal file ; " + (m_dir / "g_lcv.hexout").string());
    }
    {
        // A failed writer in the middle: the others are still attempted, only
        // written files get report lines, and the answer is false although
        // the last output succeeded.
        m_calls.clear();
        PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder({{"jbc", false}}));
        std::vector<std::string> report;
        EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("o"), &o, false, false, &report, "",
                                                                   FIO_PATH(), FIO_PATH()));
        EXPECT_EQ(m_calls.size(), 4u);
        EXPECT_EQ(report, (std::vector<std::string>{"JEDEC STAPL ASCII file ; " + (m_dir / "o.jam").string(),
                                                    "IEEE-1532 data file ; " + (m_dir / "o.isc").string(),
                                                    "SVF file ; " + (m_dir / "o.svf").string()}));
    }
}

TEST_F(StandardFilesTest, SvfSettingsComeFromTheOptionsOrTheChain) {
    write_input("SFOTHER", "x.sof");
    PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder());
    PGMIO_FILE_OPTIONS o;
    o.set_create_svf_file(true);
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("x"), &o, false, false, nullptr, "", FIO_PATH(),
                                                              FIO_PATH()));
    EXPECT_EQ(m_max_tck_calls, 1);
    EXPECT_EQ(m_frequency, "chain maximum");
    EXPECT_EQ(m_svf_settings.voltage, 4);
    EXPECT_EQ(m_svf_settings.tck_hz, 0);

    o.set_svf_options(2, 3, 12500000, true, true);
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("x"), &o, false, false, nullptr, "", FIO_PATH(),
                                                              FIO_PATH()));
    EXPECT_EQ(m_max_tck_calls, 1);
    EXPECT_EQ(m_frequency, "12.5 MHz");
    EXPECT_EQ(m_svf_settings.operation, 2);
    EXPECT_TRUE(m_svf_settings.blank_check);
    EXPECT_EQ(m_svf_settings.tck_hz, 12500000);
    EXPECT_EQ(m_svf_settings.voltage, 3);
    EXPECT_TRUE(m_svf_settings.skip_sram_config);
}

// Without a binding of its own the chain maximum is the SVF writer's: an
// image of a family without a cap of its own allows 10 MHz.
TEST_F(StandardFilesTest, AutomaticSvfFrequencyIsTheWritersChainMaximum) {
    write_input("SFOTHER", "x.sof");
    PGMIO_JTAG_FILES_SEAM binding = recorder();
    binding.get_max_tck_frequency = nullptr;
    PGMIO_JTAG_FILES_SEAM_SCOPE scope(binding);
    PGMIO_FILE_OPTIONS o;
    o.set_create_svf_file(true);
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("x"), &o, false, false, nullptr, "", FIO_PATH(),
                                                              FIO_PATH()));
    EXPECT_EQ(m_max_tck_calls, 0);
    EXPECT_EQ(m_frequency, "10.0 MHz");
}

TEST_F(StandardFilesTest, FrequencyTextCutsToOneDecimal) {
    const std::pair<int32_t, const char*> cases[] = {
        {10000, "10.0 KHz"}, {12500000, "12.5 MHz"}, {999, "0.9 KHz"}, {1000000, "1.0 MHz"}, {1999999, "1.9 MHz"}};
    for (const auto& [hz, text] : cases) {
        EXPECT_EQ(pgmio_svf_frequency_text(hz), text) << hz;
        EXPECT_EQ(PGMIO_SVF::convert_uint_to_frequency_string(hz), text) << hz;
    }
}

// The production SVF writer refuses a device of a family it has no class for
// before any file is opened.
TEST_F(StandardFilesTest, ProductionWritersRefuseWithoutWritingAFile) {
    write_input("SFOTHER", "x.sof");
    PGMIO_FILE_OPTIONS o;
    o.set_create_svf_file(true);
    std::vector<std::string> report;
    EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("x"), &o, false, false, &report, "", FIO_PATH(),
                                                               FIO_PATH()));
    EXPECT_EQ(messages(), (std::vector<std::pair<unsigned, std::string>>{
                              {210015, "Can't create Serial Vector Format File for device SFOTHER"}}));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "x.svf"));
    EXPECT_TRUE(report.empty());
}

// The production JAM binding: a POF of an OLVAN7000AE device of the built
// database asked for all three JTAG kinds reaches the STAPL writer three
// times (not the seam's refusal of the file type) and gets the three files,
// without an error.
class StandardFilesProductionRoad : public test_support::SettingsFixture {};

TEST_F(StandardFilesProductionRoad, JtagKindsReachTheStaplWriter) {
    TempDir dir;
    test_support::write_database_object_file("OLVAN7000AED1", dir.path() / "x.pof", "pof");
    PGMIO_FILE_OPTIONS o;
    o.set_create_jam_file(true);
    o.set_create_jbc_file(true);
    o.set_create_isc_file(true);
    std::vector<std::string> report;
    MSG_RECORDER recorder;
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH((dir.path() / "x").string()), &o, false,
                                                              true, &report, "", FIO_PATH(), FIO_PATH()));
    for (const auto& r : recorder.records()) EXPECT_NE(r.id, 20398u) << r.text;
    for (const char* name : {"x.jam", "x.jbc", "x.isc"}) {
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
        EXPECT_GT(fs::file_size(dir.path() / name), 0u) << name;
    }
}

// The production SVF binding: an SRAM object file of the build's samples
// asked for SVF at automatic options gets x.svf from the SVF writer at the
// chain's maximum frequency, reported, and OpenOCD plays it.
TEST_F(StandardFilesProductionRoad, SvfKindIsWrittenByTheSvfWriter) {
    TempDir dir;
    fs::copy_file(fs::path(VELLUM_BINARY_DIR) / "samples" / "gorran1kd1.sof", dir.path() / "x.sof");
    PGMIO_FILE_OPTIONS o;
    o.set_create_svf_file(true);
    std::vector<std::string> report;
    MSG_RECORDER recorder;
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH((dir.path() / "x").string()), &o, false,
                                                              false, &report, "", FIO_PATH(), FIO_PATH()));
    for (const auto& r : recorder.records()) ADD_FAILURE() << r.id << " " << r.text;
    const fs::path svf = dir.path() / "x.svf";
    EXPECT_EQ(report, std::vector<std::string>{"SVF file ; " + svf.string()});
    const std::string text = test_support::read_text(svf);
    EXPECT_NE(text.find("\nFREQUENCY 1.00E+07 HZ;\n"), std::string::npos);
    ASSERT_GE(text.size(), 12u);
    EXPECT_EQ(text.substr(text.size() - 12), "STATE IDLE;\n");
    const auto played = test_support::openocd_check_svf(svf.string());
    EXPECT_EQ(played.exit_code, 0) << played.output;
}

TEST_F(StandardFilesTest, NothingRequestedNeedsNoChain) {
    PGMIO_FILE_OPTIONS o;
    o.set_create_cfg_jam_file(true);  // a configuration-device kind, asked of the device chain
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(base("absent"), &o, false, false, nullptr, "",
                                                              FIO_PATH(), FIO_PATH()));
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(StandardFilesTest, RegressionModeByPathAndSettings) {
    struct CASE {
        const char* name;
        const char* chiptest;
        const char* regtest;
        const char* path;
        bool expected;
    };
    const CASE cases[] = {
        {"chiptest alone", "on", nullptr, "/a/b", true},
        {"regtest off", nullptr, nullptr, "/r/tessaly_regtest/olvan7ks/case/x", false},
        {"listed family", nullptr, "on", "/r/tessaly_regtest/olvan7ks/case/x", true},
        {"another listed family", nullptr, "on", "/r/tessaly_regtest/trenn10ke/case/x", true},
        {"unlisted family", nullptr, "on", "/r/tessaly_regtest/olvan7kc/case/x", false},
        {"wrong folder", nullptr, "on", "/r/tessaly_regtests/olvan7ks/case/x", false},
        {"family one level off", nullptr, "on", "/r/tessaly_regtest/olvan7ks/x", false},
        {"too short", nullptr, "on", "/olvan7ks/case/x", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.chiptest) cfg_test_set_value("pgmio_chiptest", c.chiptest);
        if (c.regtest) cfg_test_set_value("pgmio_regtest", c.regtest);
        EXPECT_EQ(pgmio_is_regtest_mode(FIO_PATH(c.path)), c.expected);
    }
}

TEST_F(StandardFilesTest, RegressionRunsSubstituteBothOlvanNames) {
    const std::filesystem::path folder = m_dir / "tessaly_regtest" / "olvan7ks" / "case";
    std::filesystem::create_directories(folder);
    cfg_test_set_value("pgmio_regtest", "on");
    PGMIO_FILE_OPTIONS o;
    o.set_create_jam_file(true);
    struct CASE {
        const char* device;
        const char* substitute;
    };
    for (const CASE& c : {CASE{"LXR5316VT62", "LXR5316VWB300"}, CASE{"SYNOLAE", "SYNOLB"}, CASE{"SFOLA7", "SFOLA7"}}) {
        SCOPED_TRACE(c.device);
        m_calls.clear();
        const std::string name = std::string("in_") + c.device;
        write_input(c.device, (std::filesystem::path("tessaly_regtest") / "olvan7ks" / "case" / (name + ".sof")).string());
        PGMIO_JTAG_FILES_SEAM_SCOPE scope(recorder());
        PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH((folder / name).string()), &o, false, false, nullptr,
                                                      "", FIO_PATH(), FIO_PATH());
        ASSERT_EQ(m_calls.size(), 1u);
        EXPECT_EQ(m_calls[0].chain_devices, std::vector<std::string>{c.substitute});
    }
}

// The output dispatch's mask files on a device that has them (the shipped
// main-road device has no mask-file kind): one file per mask in order, and
// the base id of the first one's file, also for a dotted mask name, whose
// last extension the writer replaces.
TEST_F(StandardFilesTest, DispatchWritesTheMaskFilesAndTheBaseIdOfTheStaticOne) {
    for (const char* base_name : {"base", "base.v1"}) {
        SCOPED_TRACE(base_name);
        const fs::path folder = m_dir / (std::string("run_") + (base_name[4] ? "dotted" : "plain"));
        fs::create_directories(folder);
        PGMIO_PR_DATA pr;
        pr.m_static_mask = new PGMIO_PR_MASK(base_name, 12, 12);
        pr.m_region_masks = new std::vector<PGMIO_PR_MASK*>{new PGMIO_PR_MASK("reg_a", 12, 12)};
        pr.m_other_mask = new PGMIO_PR_MASK("third", 12, 12);
        PGMIO_BITFIELD image("Programmer", 96, false, 0, false, 0, false, 16, false);
        PGMIO_FILE_OPTIONS o;
        std::vector<std::string> receipt;
        PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH((folder / "x").string()), &image, "SFPR", &o, nullptr, &pr,
                                                nullptr, &receipt);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"base.msf", "reg_a.msf", "third.msf"}));
        uint32_t crc = 0;
        ASSERT_TRUE(pgmio_file_crc32(FIO_PATH((folder / "base.msf").string()), &crc));
        EXPECT_EQ(image.get_prpof_id(), crc);
        EXPECT_EQ(receipt.size(), 3u);
    }
}

}  // namespace standard_files_test
