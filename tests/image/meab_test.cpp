// MEAB-RAM bit mirroring: which bits each column run exchanges, that two
// applications restore image and tainted flag, that other families are left
// alone, and that an image the column records do not fit is an internal
// error in memory but a refused (corrupted) file when it comes from a file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_meab.h"
#include "pgmio_pofio_export.h"
#include "image/pof_fixture.h"
#include "support/test_support.h"

namespace meab_test {

using namespace pof_fixture;
using test_support::internal_error;

namespace {

// Frames of 16 bits; a run of 5 bits at column 2 of rows 1 and 3, and runs
// of 4 bits at column 0 of rows 4 and 5.
std::vector<PGMIO_ERAM_LOCATIONS> columns() {
    return {PGMIO_ERAM_LOCATIONS(2, 1, 2, 2, 5, 1), PGMIO_ERAM_LOCATIONS(0, 4, 1, 1, 4, 2)};
}

std::vector<DEVICE> devices() {
    DEVICE meab;
    meab.name = "SYNTM";
    meab.die = 3950;
    meab.family = 14;
    meab.n_bits = 128;
    meab.frame_bits = 16;
    meab.columns = columns();
    meab.tags = {{"sof", {1, 2, 17, 18, 19, 8}}};
    DEVICE other = meab;
    other.name = "SYNTN";
    other.die = 3951;
    other.family = 12;
    DEVICE single = meab;
    single.name = "SYNTS";
    single.die = 3952;
    single.columns = {PGMIO_ERAM_LOCATIONS(3, 0, 1, 2, 1, 1)};
    DEVICE past = meab;  // a run of row 20 lies beyond 128 bits (8 frames)
    past.name = "SYNTP";
    past.die = 3953;
    past.family = 65;
    past.columns = {PGMIO_ERAM_LOCATIONS(0, 20, 1, 1, 4, 1)};
    DEVICE edge = meab;  // the last run ends one bit past 128 bits
    edge.name = "SYNTE";
    edge.die = 3954;
    edge.family = 58;
    edge.columns = {PGMIO_ERAM_LOCATIONS(6, 15, 1, 1, 3, 1)};
    return {meab, other, single, past, edge};
}

std::unique_ptr<PGMIO_BITFIELD> image_of(uint64_t bits) {
    return std::make_unique<PGMIO_BITFIELD>("Programmer", bits, false, 0, false, 0, false, 0, false);
}

bool bit(const PGMIO_BITFIELD& image, uint64_t k) { return (image.get_base_address()[k / 8] >> (k % 8)) & 1; }
void set_bit(PGMIO_BITFIELD& image, uint64_t k) {
    image.get_base_address()[k / 8] = static_cast<uint8_t>(image.get_base_address()[k / 8] | (1u << (k % 8)));
}
std::vector<uint8_t> bytes_of(const PGMIO_BITFIELD& image) {
    return std::vector<uint8_t>(image.get_base_address(), image.get_base_address() + image.get_byte_size());
}

class MeabTest : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { ZOD_AVOICE_INDEX::unload(); }
    ROOT m_root{devices()};
};

}  // namespace

TEST_F(MeabTest, RunsAreMirroredAndTheFlagInverted) {
    auto image = image_of(128);
    // Run of 5 at u = 8 * 1 + 2 = 10: bits 10 and 11 go to 14 and 13, bit
    // 12 stays. Run of 4 at u = 8 * 4 = 32: bit 32 goes to 35, 33 to 34.
    for (uint64_t k : {10u, 11u, 12u, 32u, 33u, 0u, 127u}) set_bit(*image, k);
    pgmio_swap_meab_ram_bits(m_root.device("SYNTM"), image.get());
    std::vector<uint64_t> set;
    for (uint64_t k = 0; k < 128; ++k)
        if (bit(*image, k)) set.push_back(k);
    EXPECT_EQ(set, (std::vector<uint64_t>{0, 12, 13, 14, 34, 35, 127}));
    EXPECT_TRUE(image->get_tainted_flag());
}

TEST_F(MeabTest, TwiceRestoresBytesAndFlag) {
    auto image = image_of(128);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::vector<uint8_t> before = bytes_of(*image);
    pgmio_swap_meab_ram_bits(m_root.device("SYNTM"), image.get());
    EXPECT_NE(bytes_of(*image), before);
    pgmio_swap_meab_ram_bits(m_root.device("SYNTM"), image.get());
    EXPECT_EQ(bytes_of(*image), before);
    EXPECT_FALSE(image->get_tainted_flag());
}

TEST_F(MeabTest, OtherFamiliesAndSingleBitRuns) {
    auto image = image_of(128);
    set_bit(*image, 10);
    pgmio_swap_meab_ram_bits(m_root.device("SYNTN"), image.get());
    EXPECT_TRUE(bit(*image, 10));
    EXPECT_FALSE(image->get_tainted_flag());
    EXPECT_TRUE(pgmio_try_swap_meab_ram_bits(m_root.device("SYNTN"), image.get()));
    EXPECT_FALSE(image->get_tainted_flag());

    // Runs of one bit change nothing, but the flag still flips.
    const std::vector<uint8_t> before = bytes_of(*image);
    pgmio_swap_meab_ram_bits(m_root.device("SYNTS"), image.get());
    EXPECT_EQ(bytes_of(*image), before);
    EXPECT_TRUE(image->get_tainted_flag());
}

TEST_F(MeabTest, ImagesTheRecordsDoNotFitAreInternalErrorsOrRefusedByTheCheckedForm) {
    struct CASE {
        const char* device;
        uint64_t bits;
        std::string error;
    };
    const std::vector<CASE> cases = {
        {"SYNTM", 0, "n_cram_bits != 0"},
        {"SYNTM", 24, "n_cram_bits % n_frame_bits == 0"},
        {"SYNTP", 128, "left_meab_ram_bit_index < n_cram_bits"},
        {"SYNTE", 128, "right_meab_ram_bit_index < n_cram_bits"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.bits));
        auto image = image_of(c.bits);
        if (c.bits) image->get_base_address()[0] = 0x5A;
        EXPECT_EQ(internal_error([&] { pgmio_swap_meab_ram_bits(m_root.device(c.device), image.get()); }), c.error);
        EXPECT_FALSE(pgmio_try_swap_meab_ram_bits(m_root.device(c.device), image.get()));
        EXPECT_FALSE(image->get_tainted_flag());
        if (c.bits) {
            EXPECT_EQ(image->get_base_address()[0], 0x5A);
        }
    }
    // The edge device's run fits an image one frame larger.
    auto image = image_of(144);
    EXPECT_TRUE(pgmio_try_swap_meab_ram_bits(m_root.device("SYNTE"), image.get()));
}

TEST_F(MeabTest, ReaderMirrorsTheImageAndRefusesAFileTheRecordsDoNotFit) {
    MSG_RECORDER recorder;
    test_support::TempDir dir;
    auto file_for = [](const std::string& device, std::vector<uint8_t> cram) {
        return build_file("SOF", 0,
                          {text_packet(TAG::CREATOR_ID, "Tester"), text_packet(TAG::DEVICE_NAME, device),
                           area_packet(TAG::CRAM_DATA, 128, cram),
                           PACKET{pgmio_pof::tag_id(TAG::OPTION_REGISTER), {0, 0}}, jtag_packet(32, 1)});
    };
    std::vector<uint8_t> cram(16, 0);
    cram[1] = 0x0C;  // bits 10 and 11
    const auto path = dir / "m.sof";
    test_support::write_bytes(path, file_for("SYNTM", cram));
    {
        PGMIO_POFIO pofio(m_root.device("SYNTM"), "sof");
        PGMIO_BITFIELD* image = nullptr;
        ASSERT_TRUE(pofio.read_file(FIO_PATH(path.string()), &image, nullptr, nullptr, nullptr));
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        EXPECT_TRUE(image->get_tainted_flag());
        EXPECT_EQ(image->get_base_address()[1], 0x60);  // bits 13 and 14
    }
    test_support::write_bytes(path, file_for("SYNTP", cram));
    PGMIO_POFIO pofio(m_root.device("SYNTP"), "sof");
    PGMIO_BITFIELD* image = nullptr;
    EXPECT_FALSE(pofio.read_file(FIO_PATH(path.string()), &image, nullptr, nullptr, nullptr));
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210026,
                                                      "File " + FIO_PATH(path.string()).fullpath() +
                                                          " is corrupted"}}));
}

}  // namespace meab_test
