// The container reader: what a well-formed file gives, and how every kind of
// malformed file is refused (one "File ... is corrupted" message and false,
// never a crash, an internal error or a leak). Files are made with the
// fixture's packet builder, which writes a valid CRC, so each case holds
// exactly the fault under test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flashdb/flashdb.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_msg.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "streamkit/streamkit.h"
#include "image/pof_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pof_reader_test {

using namespace pof_fixture;
using test_support::TempDir;

namespace {

constexpr unsigned CRC_ERROR = 210026;

const std::vector<uint16_t> SOF_TAGS = {1, 2, 3, 5, 17, 18, 19, 22, 23, 25, 29, 31, 36, 47, 51, 52, 53, 56, 63, 8};

std::vector<DEVICE> fixture_devices() {
    DEVICE base;
    base.name = "SYNT";
    base.die = 3900;
    base.tags = {{"sof", SOF_TAGS},
                 {"msf", {1, 2, 32, 33, 48, 8}},
                 {"psm", {1, 2, 17, 18, 19, 45, 46, 8}},
                 {"jic", {1, 2, 17, 18, 19, 27, 28, 26, 30, 8}}};
    DEVICE flash;
    flash.name = "SYNTFL";
    flash.die = 3901;
    flash.family = 10;
    flash.n_bits = 64;
    flash.tags = {{"sof", {1, 2, 17, 8}}};
    DEVICE die121 = base;
    die121.name = "SYNT121";
    die121.die = 121;
    DEVICE ospel = base;
    ospel.name = "SYNTOSP";
    ospel.die = 3902;
    ospel.family = 67;
    DEVICE marrowick = base;
    marrowick.name = "SYNTMRW";
    marrowick.die = 3903;
    marrowick.family = 73;
    DEVICE options = base;
    options.name = "SYNTOPT";
    options.die = 3904;
    options.tags = {{"sof", {1, 2, 17, 44, 19, 8}}};
    return {base, flash, die121, ospel, marrowick, options};
}

// The minimal accepted SRAM object file of the base device.
std::vector<PACKET> sof_packets(const std::string& device = "SYNT") {
    return {text_packet(TAG::CREATOR_ID, "Tester"),
            text_packet(TAG::DEVICE_NAME, device),
            area_packet(TAG::CRAM_DATA, 96, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
            PACKET{pgmio_pof::tag_id(TAG::OPTION_REGISTER), {0x34, 0x12}},
            jtag_packet(32, 0xCAFEF00Du)};
}

class PofReaderTest : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        gfpdb_table_reload();
    }
    void TearDown() override {
        ZOD_AVOICE_INDEX::unload();
        SettingsFixture::TearDown();
    }

    // Reads the bytes as a file of the kind for the device; the image (when
    // accepted) goes to *out.
    bool read(const std::vector<uint8_t>& bytes, const std::string& kind = "sof", const std::string& device = "SYNT",
              std::unique_ptr<PGMIO_BITFIELD>* out = nullptr) {
        test_support::write_bytes(file(kind), bytes);
        PGMIO_POFIO pofio(m_root.device(device), kind);
        PGMIO_BITFIELD* image = nullptr;
        const bool ok = pofio.read_file(FIO_PATH(file(kind).string()), &image, nullptr, nullptr, nullptr);
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        if (!ok) {
            EXPECT_EQ(image, nullptr);
        }
        if (out) *out = std::move(owned);
        return ok;
    }
    std::filesystem::path file(const std::string& kind) const { return m_dir / ("in." + kind); }
    std::string full(const std::string& kind) const { return FIO_PATH(file(kind).string()).fullpath(); }
    POSTED corrupted(const std::string& kind = "sof") const {
        return {MSG_SEVERITY::ERROR, CRC_ERROR, "File " + full(kind) + " is corrupted"};
    }

    ROOT m_root{fixture_devices()};
    TempDir m_dir;
    MSG_RECORDER m_recorder;
};

}  // namespace

TEST_F(PofReaderTest, MinimalSramObjectFileGivesTheImage) {
    std::unique_ptr<PGMIO_BITFIELD> image;
    ASSERT_TRUE(read(build_file("SOF", 0, sof_packets()), "sof", "SYNT", &image));
    EXPECT_TRUE(m_recorder.records().empty());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_qword_bit_size(), 96u);
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(std::vector<uint8_t>(image->get_base_address(), image->get_base_address() + 12), expected);
    EXPECT_EQ(image->get_option_reg_bit_size(), 16u);
    EXPECT_EQ(image->get_option_reg() & 0xFFFFu, 0x1234u);
    EXPECT_EQ(image->get_jtag_user_code(), 0xCAFEF00Du);
    EXPECT_EQ(image->get_read_file_creator(), "Tester");
    EXPECT_EQ(image->get_creator(), "Programmer");
    EXPECT_EQ(image->get_comment(), "Untitled");  // optional and absent
    const std::vector<uint8_t> bytes = build_file("SOF", 0, sof_packets());
    EXPECT_EQ(image->get_crc_value(), bytes[bytes.size() - 2] | (bytes[bytes.size() - 1] << 8));
}

TEST_F(PofReaderTest, EveryMalformedFileIsRefusedAsCorrupted) {
    using EDIT = std::function<std::vector<uint8_t>()>;
    auto with = [](std::function<void(std::vector<PACKET>&)> change) {
        return [change] {
            std::vector<PACKET> p = sof_packets();
            change(p);
            return build_file("SOF", 0, p);
        };
    };
    auto append = [&](PACKET extra) { return with([extra](std::vector<PACKET>& p) { p.push_back(extra); }); };
    auto mask = [](TAG tag, uint32_t bits, std::vector<uint8_t> dense) {
        return mask_packet(tag, "R1", bits, dense);
    };
    const PACKET pr_main = mask(TAG::PR_MASK, 16, {0, 1});
    std::vector<std::pair<uint32_t, uint8_t>> past_end = {{2, 7}};
    std::vector<std::pair<uint32_t, uint8_t>> one = {{1, 7}};
    PACKET sparse_count = mask_packet(TAG::PR_MASK, "R1", 16, {}, &one);
    sparse_count.payload.push_back(0);  // L = n + 12 + 5c + 1
    PACKET name0 = mask(TAG::PR_MASK, 16, {0, 1});
    name0.payload[0] = 0;
    name0.payload[1] = 0;
    PACKET name_too_long = mask(TAG::PR_MASK, 16, {0, 1});
    name_too_long.payload[0] = 0xF0;
    PACKET icd2{pgmio_pof::tag_id(TAG::ICD_DEVICE_NAME2), {2, 0, 'A', 0, 3, 0, 'v', '1', 0, 0}};  // one byte extra

    const std::vector<std::pair<std::string, EDIT>> cases = {
        {"count one lower: the last packet by the count is not the TERMINATOR",
         [] { return build_file("SOF", 0, sof_packets(), 5); }},
        {"count one higher: the TERMINATOR comes early", [] { return build_file("SOF", 0, sof_packets(), 7); }},
        {"count 0", [] { return build_file("SOF", 0, sof_packets(), 0); }},
        {"TERMINATOR of length 3",
         [] {
             std::vector<uint8_t> b = build_file("SOF", 0, sof_packets());
             b[b.size() - 4] = 3;
             repair_crc(b);
             return b;
         }},
        {"type text of another kind", [] { return build_file("POF", 1, sof_packets()); }},
        {"SRAM object file with version 1", [] { return build_file("SOF", 1, sof_packets()); }},
        {"20-byte minimal file naming no device", [] { return build_file("SOF", 0, {}); }},
        {"odd OPTION_REGISTER length",
         with([](auto& p) { p[3] = PACKET{pgmio_pof::tag_id(TAG::OPTION_REGISTER), {1, 2, 3}}; })},
        {"JTAG_USER width 16",
         with([](auto& p) {
             p[4] = jtag_packet(32, 0);
             p[4].payload[4] = 16;
             p[4].payload[6] = 16;
             p[4].payload.resize(14);
         })},
        {"JTAG_USER length beyond its width", with([](auto& p) { p[4].payload.push_back(0); })},
        {"CRAM bit count above its bytes",
         with([](auto& p) { p[2] = area_packet(TAG::CRAM_DATA, 97, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); })},
        {"CRAM length past the end of the file", with([](auto& p) { p[2].stated_length = 0x7FFFFFF0; })},
        {"CRAM size not the device's",
         with([](auto& p) { p[2] = area_packet(TAG::CRAM_DATA, 88, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}); })},
        {"CRAM size not the device's beside a flash image", with([](auto& p) {
             p[2] = area_packet(TAG::CRAM_DATA, 8, {1});
             p.push_back(area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8, {1}));
         })},
        {"CRAM size not the device's after a flash image", with([](auto& p) {
             p[2] = area_packet(TAG::CRAM_DATA, 8, {1});
             p.insert(p.begin() + 2, area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8, {1}));
         })},
        {"second CRAM_DATA with one CRAM entry in the tag list", append(area_packet(TAG::CRAM_DATA, 8, {1}))},
        {"text of length 0", with([](auto& p) { p[0].payload.clear(); })},
        {"another device's name", [] { return build_file("SOF", 0, sof_packets("SYNTFL")); }},
        {"an unknown device name", [] { return build_file("SOF", 0, sof_packets("NOSUCH")); }},
        {"missing required JTAG_USER", with([](auto& p) { p.pop_back(); })},
        {"option register of 8 bits",
         with([](auto& p) { p[3] = PACKET{pgmio_pof::tag_id(TAG::OPTIONS), {0, 0x12}}; })},
        {"option register of 32 bits beside a flash image", with([](auto& p) {
             p[3] = value_packet(TAG::OPTION_REGISTER, 0x12345678u);
             p.push_back(area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8, {1}));
         })},
        {"OPTIONS of length 0", append(PACKET{pgmio_pof::tag_id(TAG::OPTIONS), {}})},
        {"OPTIONS beside OPTION_REGISTER", append(PACKET{pgmio_pof::tag_id(TAG::OPTIONS), {0, 0x69, 0xBA}})},
        {"ADDRESS_AND_DATA shorter than its words", append(PACKET{pgmio_pof::tag_id(TAG::ADDRESS_AND_DATA), {0, 0}})},
        {"ADDRESS_AND_DATA after the image", append(PACKET{pgmio_pof::tag_id(TAG::ADDRESS_AND_DATA),
                                                           std::vector<uint8_t>(12, 0)})},
        {"SECURITY_BIT of 4 bytes", append(value_packet(TAG::SECURITY_BIT, 1))},
        {"POFID of 2 bytes", append(PACKET{pgmio_pof::tag_id(TAG::POFID), {1, 0}})},
        {"JIC_SCHEME of 6 bytes", append(PACKET{pgmio_pof::tag_id(TAG::JIC_SCHEME), {1, 2, 0, 0, 0, 0}})},
        {"ICD_DEVICE_NAME2 sizes that do not add up to the length", append(icd2)},
        {"PRPOF_ID_LIST count beyond its length",
         append(PACKET{pgmio_pof::tag_id(TAG::PRPOF_ID_LIST), {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}})},
        {"FLASH_OPTIONS bit count above its text",
         append(area_packet(TAG::FLASH_OPTIONS, 800, {'a', 0}))},
        {"duplicate SLD_DATA", with([](auto& p) {
             p.push_back(PACKET{pgmio_pof::tag_id(TAG::SLD_DATA), {1}});
             p.push_back(PACKET{pgmio_pof::tag_id(TAG::SLD_DATA), {2}});
         })},
        {"duplicate SENSITIVITY_MAP", with([](auto& p) {
             p.push_back(PACKET{pgmio_pof::tag_id(TAG::SENSITIVITY_MAP), {1}});
             p.push_back(PACKET{pgmio_pof::tag_id(TAG::SENSITIVITY_MAP), {2}});
         })},
        {"duplicate ICB_INFO", with([](auto& p) {
             p.push_back(PACKET{pgmio_pof::tag_id(TAG::ICB_INFO), {1, 2, 3, 4, 5, 6, 7, 8}});
             p.push_back(PACKET{pgmio_pof::tag_id(TAG::ICB_INFO), {1, 2, 3, 4, 5, 6, 7, 8}});
         })},
        {"PR_FREEZE_HIGH before PR_MASK", append(mask(TAG::PR_FREEZE_HIGH, 16, {0, 1}))},
        // The writer writes these with the main mask's byte count.
        {"PR_FREEZE_HIGH shorter than PR_MASK", with([pr_main, mask](auto& p) {
             p.push_back(pr_main);
             p.push_back(mask(TAG::PR_FREEZE_HIGH, 8, {1}));
         })},
        {"PR_LUTRAM_HIGH longer than PR_MASK", with([pr_main, mask](auto& p) {
             p.push_back(pr_main);
             p.push_back(mask(TAG::PR_LUTRAM_HIGH, 24, {0, 1, 2}));
         })},
        {"PR_RE_BIDIR_HIGH shorter than PR_MASK", with([pr_main, mask](auto& p) {
             p.push_back(pr_main);
             p.push_back(mask(TAG::PR_RE_BIDIR_HIGH, 8, {1}));
         })},
        {"sparse PR_RE_BIDIR_LOW longer than PR_MASK", with([pr_main, one](auto& p) {
             p.push_back(pr_main);
             p.push_back(mask_packet(TAG::PR_RE_BIDIR_LOW, "R1", 32, {}, &one));
         })},
        {"duplicate PR_MASK", with([pr_main](auto& p) {
             p.push_back(pr_main);
             p.push_back(pr_main);
         })},
        {"REGION_PERIPHERY_MASK before REGION_CORE_MASK", append(mask(TAG::REGION_PERIPHERY_MASK, 16, {0, 1}))},
        {"mask name size 0", append(name0)},
        {"mask name beyond the length", append(name_too_long)},
        {"sparse mask count not matching the length", append(sparse_count)},
        {"sparse mask index past the mask", append(mask_packet(TAG::PR_MASK, "R1", 16, {}, &past_end))},
        {"sparse mask larger than the device allows", append(mask_packet(TAG::PR_MASK, "R1", 0xFFFFFFF8u, {}, &one))},
        {"FLASH_DEVICE_NAME without FLASH_LOGICAL_ADDR_DATA", append(text_packet(TAG::FLASH_DEVICE_NAME, "SYNTFL"))},
        {"flash image of another size than the flash device's",
         with([](auto& p) {
             p.push_back(text_packet(TAG::FLASH_DEVICE_NAME, "SYNTFL"));
             p.push_back(area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8, {1}));
         })},
        {"second FLASH_LOGICAL_ADDR_DATA", with([](auto& p) {
             p.push_back(area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8, {1}));
             p.push_back(area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8, {1}));
         })},
        {"CFF area length not its bit count", append(area_packet(TAG::CFF_DATA, 9, {1}))},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        m_recorder.clear();
        EXPECT_FALSE(read(make()));
        EXPECT_EQ(posted(m_recorder), std::vector<POSTED>{corrupted()});
    }
}

TEST_F(PofReaderTest, UnknownFlashIsNamedBeforeTheFileIsRefused) {
    // A programmer-object-like kind names the flash as an unsupported device.
    std::vector<PACKET> p = sof_packets();
    p.push_back(text_packet(TAG::FLASH_DEVICE_NAME, "NOFLASH"));
    p.push_back(area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8, {1}));
    EXPECT_FALSE(read(build_file("SOF", 0, p)));
    EXPECT_EQ(posted(m_recorder),
              (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210009, "Device NOFLASH is not supported"}, corrupted()}));

    // An indirect-JTAG file names it as an unrecognized configuration device.
    m_recorder.clear();
    EXPECT_FALSE(read(build_file("JIC", 0, p), "jic"));
    EXPECT_EQ(posted(m_recorder),
              (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 20643,
                                    "Unrecognized configuration device NOFLASH. If this is a custom-defined "
                                    "configuration device, ensure that you have set the correct custom database "
                                    "directory."},
                                   corrupted("jic")}));
}

TEST_F(PofReaderTest, UnknownTagIsReportedAndSkipped) {
    std::vector<PACKET> p = sof_packets();
    p.insert(p.begin() + 2, PACKET{60, {9, 9, 9}});
    ASSERT_TRUE(read(build_file("SOF", 0, p)));
    EXPECT_EQ(posted(m_recorder), (std::vector<POSTED>{{MSG_SEVERITY::INFO, 210095,
                                                        "Encountered unknown file construct (tag 60) in file " +
                                                            full("sof")}}));
}

TEST_F(PofReaderTest, AdvisoriesForDie121WithoutAscInfoAndOlderCreatorOfFamily67) {
    ASSERT_TRUE(read(build_file("SOF", 0, sof_packets("SYNT121")), "sof", "SYNT121"));
    const POSTED die121{MSG_SEVERITY::WARNING, 210107,
                        "Programming file " + full("sof") +
                            " was produced by a version of the Tessaly Zenit software that has a known issue for "
                            "SYNT121 devices."};
    EXPECT_EQ(posted(m_recorder), std::vector<POSTED>{die121});

    // ASC mode info read: no advisory.
    m_recorder.clear();
    std::vector<PACKET> p = sof_packets("SYNT121");
    p.push_back(value_packet(TAG::ASC_MODE_INFO, 1));
    ASSERT_TRUE(read(build_file("SOF", 0, p), "sof", "SYNT121"));
    EXPECT_TRUE(m_recorder.records().empty());

    // Family 67: creator older than 7.2 build 205 (the file does not lie in
    // the helper-image folder).
    for (const auto& [creator, warns] : std::vector<std::pair<std::string, bool>>{
             {"Tessaly Zenit Compiler Version 7.2 Build 204 01/02/2020", true},
             {"Tessaly Zenit Compiler Version 7.2 Build 205 01/02/2020", false},
             {"Tessaly Zenit Compiler Version 6.9 Build 999 01/02/2020", true},
             {"Tessaly Zenit Compiler Version 6.9 Build 999", false},
             {"Another Compiler Version 1.0 Build 1 01/02/2020", false}}) {
        SCOPED_TRACE(creator);
        m_recorder.clear();
        std::vector<PACKET> q = sof_packets("SYNTOSP");
        q[0] = text_packet(TAG::CREATOR_ID, creator);
        ASSERT_TRUE(read(build_file("SOF", 0, q), "sof", "SYNTOSP"));
        std::vector<POSTED> expected;
        if (warns)
            expected.push_back({MSG_SEVERITY::WARNING, 210107,
                                "Programming file " + full("sof") +
                                    " was produced by a version of the Tessaly Zenit software that has a known "
                                    "issue for SYNTOSP devices."});
        EXPECT_EQ(posted(m_recorder), expected);
    }
}

TEST_F(PofReaderTest, OptionalPacketsAndSettings) {
    // Missing JTAG_USER: accepted for family 73 and under the switch.
    std::vector<PACKET> p = sof_packets("SYNTMRW");
    p.pop_back();
    EXPECT_TRUE(read(build_file("SOF", 0, p), "sof", "SYNTMRW"));
    std::vector<PACKET> q = sof_packets();
    q.pop_back();
    cfg_test_set_value("SOF_ALLOW_MISSING_PTAG", "on");
    EXPECT_TRUE(read(build_file("SOF", 0, q)));
    cfg_test_clear();

    // ICB_INFO of exactly 4 bytes is dropped; 8 bytes are kept.
    std::unique_ptr<PGMIO_BITFIELD> image;
    q = sof_packets();
    q.push_back(PACKET{pgmio_pof::tag_id(TAG::ICB_INFO), {1, 2, 3, 4}});
    ASSERT_TRUE(read(build_file("SOF", 0, q), "sof", "SYNT", &image));
    EXPECT_EQ(image->get_icb_data(), nullptr);
    q.back().payload = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(read(build_file("SOF", 0, q), "sof", "SYNT", &image));
    EXPECT_EQ(image->get_icb_data_bit_size(), 64u);

    // "pgm_pof_id_value" 300 gives POF id 44; a POFID packet is overridden.
    q = sof_packets();
    q.push_back(value_packet(TAG::POFID, 7));
    ASSERT_TRUE(read(build_file("SOF", 0, q), "sof", "SYNT", &image));
    EXPECT_EQ(image->get_pof_id(), 7u);
    cfg_test_set_value("pgm_pof_id_value", "300");
    ASSERT_TRUE(read(build_file("SOF", 0, q), "sof", "SYNT", &image));
    EXPECT_EQ(image->get_pof_id(), 44u);
    cfg_test_clear();
}

TEST_F(PofReaderTest, OptionPacketsGiveRegisterAndShadowOfAtLeastFourBytes) {
    // OPTIONS with a 2-byte register and a 3-byte shadow: the shadow is cut
    // to the register's size inside a zero-padded 4-byte buffer.
    std::vector<PACKET> p = sof_packets("SYNTOPT");
    p[3] = PACKET{pgmio_pof::tag_id(TAG::OPTIONS), {0, 0x34, 0x12}};
    p.push_back(PACKET{pgmio_pof::tag_id(TAG::OPTIONS), {1, 0xAA, 0xBB, 0xCC}});
    std::unique_ptr<PGMIO_BITFIELD> image;
    ASSERT_TRUE(read(build_file("SOF", 0, p), "sof", "SYNTOPT", &image));
    EXPECT_EQ(image->get_option_reg_bit_size(), 16u);
    const unsigned char* reg = image->get_option_reg_base_address();
    const unsigned char* shadow = image->get_option_reg_shadow_base_address();
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(reg, reg + 4), (std::vector<uint8_t>{0x34, 0x12, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(shadow, shadow + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0, 0}));
}

TEST_F(PofReaderTest, MasksAndSensitivityAreHandedOver) {
    std::vector<PACKET> p = {text_packet(TAG::CREATOR_ID, "Tester"), text_packet(TAG::DEVICE_NAME, "SYNT")};
    std::vector<std::pair<uint32_t, uint8_t>> entries = {{1, 0x0F}, {5, 0xF0}};
    p.push_back(mask_packet(TAG::PR_MASK, "REGION_A", 64, {}, &entries));
    p.push_back(mask_packet(TAG::PR_FREEZE_HIGH, "REGION_A", 64, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The ERAM mask has a size of its own.
    p.push_back(mask_packet(TAG::PR_ERAM_MASK, "REGION_A", 8, {9}));
    p.push_back(PACKET{pgmio_pof::tag_id(TAG::SENSITIVITY_MAP), {4, 5, 6}});
    test_support::write_bytes(file("msf"), build_file("MSF", 0, p));
    PGMIO_POFIO pofio(m_root.device("SYNT"), "msf");
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    PGMIO_PR_MASK* pr = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    ASSERT_TRUE(pofio.read_file(FIO_PATH(file("msf").string()), &image, &sensitivity, &pr, &region));
    std::unique_ptr<PGMIO_BITFIELD> i(image);
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> s(sensitivity);
    std::unique_ptr<PGMIO_PR_MASK> m(pr);
    EXPECT_EQ(region, nullptr);
    EXPECT_EQ(image->get_qword_bit_size(), 0u);  // made for the mask file
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(pr->get_name(), "REGION_A");
    EXPECT_EQ(*pr->get_mask_buffer_ptr(), (std::vector<uint8_t>{0, 0x0F, 0, 0, 0, 0xF0, 0, 0}));
    EXPECT_EQ(*pr->get_freeze_high_buffer_ptr(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(*pr->get_eram_mask_buffer_ptr(), (std::vector<uint8_t>{9}));
    EXPECT_EQ(pr->get_bidir_low_buffer_ptr(), nullptr);
    ASSERT_NE(sensitivity, nullptr);

    // The same packets in a region-mask kind that names no mask image: the
    // PR mask is refused there (no image to attach it to).
    m_recorder.clear();
    std::vector<PACKET> q = {text_packet(TAG::CREATOR_ID, "Tester"), text_packet(TAG::DEVICE_NAME, "SYNT"),
                             mask_packet(TAG::PR_MASK, "R", 16, {0, 1})};
    EXPECT_FALSE(read(build_file("PSM", 0, q), "psm"));
    EXPECT_EQ(posted(m_recorder), std::vector<POSTED>{corrupted("psm")});
}

// Every prefix and every single-byte change of a small sample is accepted or
// refused with the one catalog error; never a crash or an internal error.
TEST_F(PofReaderTest, EveryPrefixAndEveryByteFlipIsAcceptedOrRefused) {
    std::vector<PACKET> p = sof_packets();
    p.push_back(mask_packet(TAG::PR_MASK, "R", 16, {0, 1}));
    p.push_back(PACKET{pgmio_pof::tag_id(TAG::ICD_DEVICE_NAME2), {2, 0, 'A', 0, 3, 0, 'v', '1', 0}});
    p.push_back(PACKET{pgmio_pof::tag_id(TAG::PRPOF_ID_LIST), {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}});
    const std::vector<uint8_t> sample = build_file("SOF", 0, p);
    ASSERT_TRUE(read(sample));

    auto check_refused_or_accepted = [&](const std::vector<uint8_t>& bytes, bool must_refuse) {
        m_recorder.clear();
        const bool ok = read(bytes);
        if (must_refuse) {
            EXPECT_FALSE(ok);
        }
        const std::vector<POSTED> got = posted(m_recorder);
        if (!ok) {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back(), corrupted());
            EXPECT_EQ(std::count(got.begin(), got.end(), corrupted()), 1);
        }
    };
    for (size_t n = 0; n < sample.size(); ++n) {
        SCOPED_TRACE("prefix " + std::to_string(n));
        check_refused_or_accepted(std::vector<uint8_t>(sample.begin(), sample.begin() + n), true);
    }
    for (size_t i = 0; i < sample.size(); ++i) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            SCOPED_TRACE("byte " + std::to_string(i) + " ^ " + std::to_string(flip));
            std::vector<uint8_t> bytes = sample;
            bytes[i] ^= flip;
            check_refused_or_accepted(bytes, true);  // the CRC no longer fits
            if (i + 2 < sample.size()) {
                repair_crc(bytes);
                check_refused_or_accepted(bytes, false);
            }
        }
    }
}

TEST_F(PofReaderTest, MissingFileIsAnInputOutputError) {
    PGMIO_POFIO pofio(m_root.device("SYNT"), "sof");
    PGMIO_BITFIELD* image = nullptr;
    EXPECT_FALSE(pofio.read_file(FIO_PATH(file("none").string()), &image, nullptr, nullptr, nullptr));
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(posted(m_recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210006,
                                                        "Can't save or open file " +
                                                            FIO_PATH(file("none").string()).fullpath()}}));
}

TEST_F(PofReaderTest, IndirectJtagFileWithAFlashKnownOnlyToTheFlashDatabase) {
    GFPDB_TEST_TABLE table({GFPDB_FLASH_ROW{"SYNQFLASH", 10, 8, {}, false}});
    std::vector<PACKET> p = sof_packets();
    p.push_back(text_packet(TAG::FLASH_DEVICE_NAME, "SYNQFLASH"));
    p.push_back(area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 64, {1, 2, 3, 4, 5, 6, 7, 8}));
    std::vector<uint8_t> options = {0, 0, 0, 0, 2, 0};
    const std::string text = "mPage_0 00000000 00000008;";
    put32(options, static_cast<uint32_t>(8 * text.size()));
    put16(options, 1);
    options.insert(options.end(), text.begin(), text.end());
    p.push_back(PACKET{pgmio_pof::tag_id(TAG::FLASH_OPTIONS), options});
    p.push_back(PACKET{pgmio_pof::tag_id(TAG::JIC_SCHEME), {0x01, 0x03, 0, 0, 0x21, 0, 0, 0}});
    std::unique_ptr<PGMIO_BITFIELD> image;
    ASSERT_TRUE(read(build_file("JIC", 0, p), "jic", "SYNT", &image));
    EXPECT_TRUE(m_recorder.records().empty());
    const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_device_name(), "SYNQFLASH");
    EXPECT_EQ(sec->get_qword_bit_size(), 64u);
    EXPECT_EQ(sec->get_checksum(), 36u);
    EXPECT_EQ(sec->get_jic_scheme_tag_data(), 0x0301u);
    EXPECT_EQ(sec->get_asc_mode_info(), 0x21u);
    ASSERT_NE(sec->get_flash_mapping(), nullptr);
    EXPECT_EQ(sec->get_flash_mapping()->get_loader_ip_version(), 2u);

    // The same flash image with another size than the database states.
    m_recorder.clear();
    p[6] = area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8, {1});
    EXPECT_FALSE(read(build_file("JIC", 0, p), "jic"));
    EXPECT_EQ(posted(m_recorder), std::vector<POSTED>{corrupted("jic")});
}

// A compressed file inflates no further than the device can use: a main
// image larger than the device's is refused at its packet header, and no
// packet and no run of packets takes the stream past the limit drawn from
// the device (for this 96-bit device: a packet of 1 MiB for each of its
// tags and one more). Each bomb holds 40 MiB of zeros (about 40 KiB
// compressed); the count of inflated bytes shows where reading stopped.
TEST_F(PofReaderTest, CompressedBombsAreRefusedBeforeTheyInflate) {
    constexpr uint64_t MIB = uint64_t{1} << 20;
    constexpr uint64_t ZEROS = 40 * MIB;
    // What a stream may read ahead of the reader (its buffer).
    constexpr uint64_t READ_AHEAD = 2 * HTL_STREAM_BLOCK;
    const uint64_t limit = pgmio_pof::HEADER_SIZE + (SOF_TAGS.size() + 1) * (MIB + 18);

    // Header and the leading packets, then packet headers (tag, stated
    // length, the payload's first bytes) each followed by zeros.
    struct BOMB_PACKET {
        uint16_t tag;
        uint32_t stated_length;
        std::vector<uint8_t> head;
        uint64_t zeros;
    };
    auto area_head = [](uint32_t bits) {
        PACKET p = area_packet(TAG::CRAM_DATA, bits, {});
        return p.payload;
    };
    const uint16_t unknown_tag = 60;
    struct CASE {
        const char* name;
        std::vector<BOMB_PACKET> packets;
        uint64_t max_inflated;
    };
    std::vector<BOMB_PACKET> unknown_run;
    for (int i = 0; i < 40; ++i) unknown_run.push_back({unknown_tag, static_cast<uint32_t>(MIB), {}, MIB});
    const std::vector<CASE> cases = {
        {"old main area larger than the device",
         {{pgmio_pof::tag_id(TAG::ADDRESS_AND_DATA), static_cast<uint32_t>(12 + 64 * MIB),
           std::vector<uint8_t>(12, 0), ZEROS}},
         READ_AHEAD},
        {"CRAM area larger than the device",
         {{pgmio_pof::tag_id(TAG::CRAM_DATA), static_cast<uint32_t>(12 + 64 * MIB),
           area_head(static_cast<uint32_t>(8 * 64 * MIB)), ZEROS}},
         READ_AHEAD},
        {"packet longer than the limit",
         {{pgmio_pof::tag_id(TAG::SLD_DATA), static_cast<uint32_t>(64 * MIB), {}, ZEROS}}, READ_AHEAD},
        {"run of packets past the limit", unknown_run, limit + READ_AHEAD},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PACKET> lead = {text_packet(TAG::CREATOR_ID, "Tester"), text_packet(TAG::DEVICE_NAME, "SYNT")};
        std::vector<uint8_t> bytes = build_file("SOF", 0, lead, static_cast<int64_t>(lead.size() + c.packets.size() + 1),
                                                false);
        {
            HTL_ZOFSTREAM out;
            out.open(file("sof").c_str(), std::ios_base::out | std::ios_base::binary, true);
            ASSERT_TRUE(out.good());
            const std::vector<char> zeros(MIB, 0);
            for (const BOMB_PACKET& b : c.packets) {
                put16(bytes, b.tag);
                put32(bytes, b.stated_length);
                bytes.insert(bytes.end(), b.head.begin(), b.head.end());
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                bytes.clear();
                for (uint64_t left = b.zeros; left > 0; left -= std::min<uint64_t>(left, MIB))
                    out.write(zeros.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, MIB)));
            }
            out.close();
            ASSERT_FALSE(out.fail());
        }
        m_recorder.clear();
        htl_test_reset_plain_bytes_read();
        PGMIO_POFIO pofio(m_root.device("SYNT"), "sof");
        PGMIO_BITFIELD* image = nullptr;
        EXPECT_FALSE(pofio.read_file(FIO_PATH(file("sof").string()), &image, nullptr, nullptr, nullptr));
        EXPECT_EQ(image, nullptr);
        EXPECT_LE(htl_test_plain_bytes_read(), c.max_inflated);
        ASSERT_FALSE(m_recorder.records().empty());
        EXPECT_EQ(posted(m_recorder).back(), corrupted());
    }
}

// The limit grows by the flash a JIC names: a compressed JIC whose flash
// image is far larger than the device's area reads back whole.
TEST_F(PofReaderTest, CompressedJicWithAFlashLargerThanTheDeviceReads) {
    constexpr uint32_t FLASH_BYTES = 32u << 20;
    GFPDB_TEST_TABLE table({GFPDB_FLASH_ROW{"SYNQFLASH", 10, FLASH_BYTES, {}, false}});
    std::vector<PACKET> p = sof_packets();
    p.push_back(text_packet(TAG::FLASH_DEVICE_NAME, "SYNQFLASH"));
    std::vector<uint8_t> flash(FLASH_BYTES, 0);
    flash[0] = 0x5A;
    flash.back() = 0xA5;
    p.push_back(area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 8 * FLASH_BYTES, flash));
    std::vector<uint8_t> options = {0, 0, 0, 0, 2, 0};
    const std::string text = "mPage_0 00000000 01FFFFFF;";
    put32(options, static_cast<uint32_t>(8 * text.size()));
    put16(options, 1);
    options.insert(options.end(), text.begin(), text.end());
    p.push_back(PACKET{pgmio_pof::tag_id(TAG::FLASH_OPTIONS), options});
    p.push_back(PACKET{pgmio_pof::tag_id(TAG::JIC_SCHEME), {0x01, 0x03, 0, 0, 0x21, 0, 0, 0}});
    const std::vector<uint8_t> bytes = build_file("JIC", 0, p);
    {
        HTL_ZOFSTREAM out;
        out.open(file("jic").c_str(), std::ios_base::out | std::ios_base::binary, true);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        ASSERT_FALSE(out.fail());
    }
    PGMIO_POFIO pofio(m_root.device("SYNT"), "jic");
    PGMIO_BITFIELD* raw = nullptr;
    ASSERT_TRUE(pofio.read_file(FIO_PATH(file("jic").string()), &raw, nullptr, nullptr, nullptr))
        << (m_recorder.records().empty() ? "" : m_recorder.records().back().text);
    std::unique_ptr<PGMIO_BITFIELD> image(raw);
    const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_qword_bit_size(), 8ull * FLASH_BYTES);
    EXPECT_EQ(sec->get_base_address()[0], 0x5A);
    EXPECT_EQ(sec->get_base_address()[FLASH_BYTES - 1], 0xA5);
}

}  // namespace pof_reader_test
