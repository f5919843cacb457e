// Tests of the fault-injection assistant FIDQ_ASSISTANT (progassist) and its
// ".fid" writer: frame- and sector-based answers against a hand-made image,
// every refused database (cut short, counts past the bytes, tables that do
// not agree) giving no database at all, the user sensitivity file's
// statuses, the database file's name and the test hooks.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_sensitivity_map_export.h"
#include "progassist/fidq_database.h"
#include "progassist/progassist.h"
#include "support/test_support.h"

namespace fidq_assistant_test {

namespace {

using test_support::TempDir;
constexpr uint32_t NONE = FIDQ_ASSISTANT::NONE;

// Two image frames of 16 bits; three bitstream frames (the middle one maps
// to no image frame); image frame 1 -> EDCRC frame 0, image frame 0 ->
// EDCRC frame 2, EDCRC frame 1 reached by nothing. EDCRC bit k is image bit
// 15 - k and bitstream bit k + 4 (bit 3 has none); bit 5 is no CRAM bit,
// bit 6 insensitive with valid sensitivity data.
FIDQ_DATABASE frame_db() {
    FIDQ_DATABASE db;
    db.algo_type = 1;
    db.sizes = {2, 16, 3, 24, 3, 16};
    db.bs_to_img_frame = {0, NONE, 1};
    db.img_to_edcrc_frame = {2, 0};
    for (uint32_t k = 0; k < 16; ++k) {
        db.edcrc_to_bs_bit.push_back(k == 3 ? NONE : k + 4);
        db.edcrc_to_img_bit.push_back(15 - k);
    }
    db.non_cram = {5};
    db.insensitive = {6};
    return db;
}

// 3 columns x 2 rows, the cell (1, 1) a hole; sectors 0-4. Type 0: 4 frames
// of 12 bits, bit 2 no CRAM bit, bit 3 in flag list 1, bit 4 in list 2.
// Type 1: 2 frames of 8 bits.
FIDQ_DATABASE sector_db() {
    FIDQ_DATABASE db;
    db.algo_type = 3;
    db.columns = 3;
    db.rows = 2;
    db.cells = {0, 1, 2, NONE, 3, 4};
    FIDQ_SECTOR_TYPE a;
    a.record = {0, "LAB", {7}, 4, 12, 2, std::vector<uint8_t>(8, 0x11)};
    a.non_cram = {2};
    a.flag1 = {3};
    a.flag2 = {4};
    FIDQ_SECTOR_TYPE b;
    b.record = {1, "DSP", {1, 2}, 2, 8, 1, {0xAA, 0xAA}};
    db.types = {a, b};
    db.sectors = {{0, 1, 0}, {1, 2, 48}, {0, 3, 64}, {1, 16, 112}, {0, 5, 128}};
    return db;
}

struct Preloaded {
    explicit Preloaded(const std::vector<uint8_t>& bytes, const unsigned char* image = nullptr, uint64_t bits = 0)
        : reset((fidq_test_reset(), fidq_test_preload("dev", bytes), 0)), fidq("dev", image, bits, false, 7) {}
    int reset;
    FIDQ_ASSISTANT fidq;
};

class FidqAssistant : public ::testing::Test {
protected:
    void TearDown() override { fidq_test_reset(); }
};

TEST_F(FidqAssistant, FrameTablesAnswerEveryQueryAndStayInBounds) {
    const std::vector<uint8_t> image = {0x00, 0x00, 0xFF, 0x7F};  // frame 1: bits 16-30 set, 31 clear
    Preloaded p(fidq_database_bytes(frame_db()), image.data(), 32);
    const FIDQ_ASSISTANT& f = p.fidq;
    ASSERT_NE(f.get_fid(), nullptr);
    EXPECT_EQ(f.get_fid()->algo_type, 1);
    ASSERT_NE(f.get_fid()->type1, nullptr);
    EXPECT_EQ(f.get_fid()->type2, nullptr);
    EXPECT_EQ(f.get_fid()->type1->edcrc_bit_size, 16u);

    EXPECT_TRUE(f.valid_bs_to_img_frame(2));
    EXPECT_EQ(f.convert_bs_to_img_frame(2), 1u);
    EXPECT_FALSE(f.valid_bs_to_img_frame(1));
    EXPECT_FALSE(f.valid_bs_to_img_frame(3));
    EXPECT_EQ(f.convert_bs_to_img_frame(3), NONE);
    EXPECT_TRUE(f.valid_img_to_edcrc_frame(1));
    EXPECT_EQ(f.convert_img_to_edcrc_frame(1, false), 0u);
    EXPECT_FALSE(f.valid_img_to_edcrc_frame(2));
    EXPECT_EQ(f.convert_edcrc_to_bs_bit(3, true), NONE);
    EXPECT_EQ(f.convert_edcrc_to_bs_bit(4, true), 8u);
    EXPECT_EQ(f.convert_edcrc_to_bs_bit(16, true), NONE);
    EXPECT_EQ(f.convert_edcrc_to_img_bit(0, true), 15u);
    EXPECT_EQ(f.convert_edcrc_to_img_bit(16, true), NONE);

    // EDCRC frame 0 is image frame 1: bit k reads image bit 16 + 15 - k.
    EXPECT_FALSE(f.is_cram_bit(0, 0, false));  // image bit 31 is 0
    EXPECT_TRUE(f.is_cram_bit(0, 1, false));
    EXPECT_FALSE(f.is_cram_bit(0, 5, false));  // no CRAM bit
    EXPECT_TRUE(f.is_cram_bit(0, 6, false));
    EXPECT_FALSE(f.is_cram_bit(0, 6, true));   // insensitive with valid data
    EXPECT_TRUE(f.is_cram_bit(0, 7, true));
    EXPECT_FALSE(f.is_cram_bit(0, 16, false));
    EXPECT_FALSE(f.is_cram_bit(1, 1, false));  // no image frame reaches EDCRC frame 1
    EXPECT_FALSE(f.is_cram_bit(2, 1, false));  // image frame 0 is all zero
    EXPECT_FALSE(f.is_cram_bit(3, 1, false));

    // Sector queries on a frame-based database answer nothing.
    uint32_t index = 99;
    EXPECT_FALSE(f.convert_xy_to_sector_index(0, 0, index));
    EXPECT_EQ(index, 99u);
    EXPECT_EQ(f.convert_sector_index_to_sector(0), nullptr);
    EXPECT_EQ(f.get_device_column_sector(), 0u);
}

TEST_F(FidqAssistant, ImageBitsPastTheImageAreNoDesignBits) {
    // The image holds only frame 0's 16 bits; EDCRC frame 0 reads frame 1.
    const std::vector<uint8_t> image = {0xFF, 0xFF, 0xFF, 0xFF};
    Preloaded p(fidq_database_bytes(frame_db()), image.data(), 16);
    EXPECT_FALSE(p.fidq.is_cram_bit(0, 1, false));
    EXPECT_TRUE(p.fidq.is_cram_bit(2, 1, false));
    Preloaded none(fidq_database_bytes(frame_db()), nullptr, 32);
    EXPECT_FALSE(none.fidq.is_cram_bit(2, 1, false));
}

// EDCRC frames no image frame reaches cost nothing: a stated count near
// 2^32 loads from a few bytes, and those frames hold no design bit.
TEST_F(FidqAssistant, EdcrcFramesNoImageFrameReachesCostNothing) {
    FIDQ_DATABASE db = frame_db();
    db.sizes.edcrc_frame_size = 0xFFFFFFF0u;
    db.img_to_edcrc_frame = {0xFFFFFFEFu, 0};
    const std::vector<uint8_t> image = {0xFF, 0xFF, 0xFF, 0xFF};
    Preloaded p(fidq_database_bytes(db), image.data(), 32);
    ASSERT_NE(p.fidq.get_fid(), nullptr);
    EXPECT_EQ(p.fidq.get_fid()->type1->edcrc_frame_size, 0xFFFFFFF0u);
    EXPECT_EQ(p.fidq.get_edcrc_frames_reached(), 0xFFFFFFF0u);
    EXPECT_TRUE(p.fidq.is_cram_bit(0xFFFFFFEFu, 1, false));
    EXPECT_TRUE(p.fidq.is_cram_bit(0, 1, false));
    EXPECT_FALSE(p.fidq.is_cram_bit(0xFFFFFFEEu, 1, false));
    EXPECT_FALSE(p.fidq.is_cram_bit(0xFFFFFFF0u, 1, false));
    EXPECT_FALSE(p.fidq.is_cram_bit(1, 1, false));
    EXPECT_FALSE(p.fidq.is_cram_bit(0x80000000u, 1, false));
    // A dense database answers the same count.
    Preloaded dense(fidq_database_bytes(frame_db()), image.data(), 32);
    EXPECT_EQ(dense.fidq.get_edcrc_frames_reached(), 3u);
    EXPECT_EQ(Preloaded(std::vector<uint8_t>{}).fidq.get_edcrc_frames_reached(), 0u);
}

TEST_F(FidqAssistant, SectorGridAnswersHolesTypesRegionsAndFlags) {
    // Image: every bit set except sector 2's (bits 64-111).
    std::vector<uint8_t> image(18, 0xFF);
    for (int i = 8; i < 14; ++i) image[size_t(i)] = 0;
    Preloaded p(fidq_database_bytes(sector_db()), image.data(), 144);
    const FIDQ_ASSISTANT& f = p.fidq;
    ASSERT_NE(f.get_fid(), nullptr);
    EXPECT_EQ(f.get_fid()->algo_type, 3);
    EXPECT_EQ(f.get_fid()->type1, nullptr);
    ASSERT_NE(f.get_fid()->type2, nullptr);
    ASSERT_EQ(f.get_fid()->type2->size(), 2u);
    EXPECT_EQ((*f.get_fid()->type2)[1].frame_data, (std::vector<uint8_t>{0xAA, 0xAA}));
    EXPECT_EQ(f.get_device_column_sector(), 3u);
    EXPECT_EQ(f.get_device_row_sector(), 2u);

    uint32_t index = 77;
    EXPECT_TRUE(f.convert_xy_to_sector_index(2, 1, index));
    EXPECT_EQ(index, 4u);
    index = 77;
    EXPECT_FALSE(f.convert_xy_to_sector_index(1, 1, index));  // the hole
    EXPECT_EQ(index, 77u);
    EXPECT_FALSE(f.convert_xy_to_sector_index(3, 0, index));
    EXPECT_FALSE(f.convert_xy_to_sector_index(0, 2, index));
    EXPECT_EQ(index, 77u);

    const NPCF_FID_TYPE2_DATA* s3 = f.convert_sector_index_to_sector(3);
    ASSERT_NE(s3, nullptr);
    EXPECT_EQ(s3->index, 16u * 3 + 1);
    EXPECT_EQ(s3->name, "DSP");
    EXPECT_EQ(s3->frame_size, 2u);
    EXPECT_EQ(s3->bit_size, 8u);
    EXPECT_EQ(s3->bit_size_in_byte, 1u);
    EXPECT_EQ(s3->infos, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(f.convert_sector_index_to_sector(5), nullptr);

    EXPECT_TRUE(f.check_fid_is_cram_bit(0, 3, 11));
    EXPECT_FALSE(f.check_fid_is_cram_bit(0, 3, 2));   // non-CRAM list of type 0
    EXPECT_TRUE(f.check_fid_is_cram_bit(1, 1, 2));    // type 1 has no such list
    EXPECT_FALSE(f.check_fid_is_cram_bit(0, 4, 0));
    EXPECT_FALSE(f.check_fid_is_cram_bit(0, 0, 12));
    EXPECT_FALSE(f.check_fid_is_cram_bit(5, 0, 0));

    bool f1 = true, f2 = true;
    EXPECT_EQ(f.get_smh_region(3, 1, 7, f1, f2), 16u);
    EXPECT_FALSE(f1);
    EXPECT_FALSE(f2);
    EXPECT_EQ(f.get_smh_region(0, 0, 3, f1, f2), 1u);
    EXPECT_TRUE(f1);
    EXPECT_FALSE(f2);
    EXPECT_EQ(f.get_smh_region(4, 0, 4, f1, f2), 5u);
    EXPECT_FALSE(f1);
    EXPECT_TRUE(f2);
    EXPECT_EQ(f.get_smh_region(2, 1, 5, f1, f2), 0u);  // sector 2's image bits are clear
    EXPECT_EQ(f.get_smh_region(2, 4, 0, f1, f2), 0u);
    EXPECT_EQ(f.get_smh_region(9, 0, 0, f1, f2), 0u);
    EXPECT_FALSE(f1);
    EXPECT_FALSE(f2);

    // Frame queries on a sector-based database answer nothing.
    EXPECT_FALSE(f.valid_bs_to_img_frame(0));
    EXPECT_FALSE(f.is_cram_bit(0, 0, false));
}

TEST_F(FidqAssistant, EveryCutOfAGoodDatabaseAndATrailingByteAreRefused) {
    for (const FIDQ_DATABASE& db : {frame_db(), sector_db()}) {
        const std::vector<uint8_t> good = fidq_database_bytes(db);
        for (size_t n = 0; n < good.size(); ++n) {
            Preloaded p(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)));
            EXPECT_EQ(p.fidq.get_fid(), nullptr) << "algo " << db.algo_type << ", cut at " << n;
        }
        std::vector<uint8_t> longer = good;
        longer.push_back(0);
        EXPECT_EQ(Preloaded(longer).fidq.get_fid(), nullptr);
        EXPECT_NE(Preloaded(good).fidq.get_fid(), nullptr);
    }
}

struct BadCase {
    const char* name;
    std::function<FIDQ_DATABASE()> make;
};

FIDQ_DATABASE frame_with(const std::function<void(FIDQ_DATABASE&)>& change) {
    FIDQ_DATABASE db = frame_db();
    change(db);
    return db;
}

FIDQ_DATABASE sector_with(const std::function<void(FIDQ_DATABASE&)>& change) {
    FIDQ_DATABASE db = sector_db();
    change(db);
    return db;
}

TEST_F(FidqAssistant, TablesThatDisagreeAreRefused) {
    const BadCase cases[] = {
        {"algorithm type 4", [] { return frame_with([](auto& d) { d.algo_type = 4; }); }},
        {"no EDCRC frames", [] { return frame_with([](auto& d) { d.sizes.edcrc_frame_size = 0; d.img_to_edcrc_frame = {NONE, NONE}; }); }},
        {"EDCRC bits not whole bytes", [] {
             return frame_with([](auto& d) {
                 d.sizes.edcrc_bit_size = 12;
                 d.edcrc_to_bs_bit.resize(12);
                 d.edcrc_to_img_bit.resize(12);
             });
         }},
        {"bitstream frame list longer than its size", [] { return frame_with([](auto& d) { d.bs_to_img_frame.push_back(0); }); }},
        {"bitstream frame maps past the image frames", [] { return frame_with([](auto& d) { d.bs_to_img_frame[0] = 2; }); }},
        {"image frame maps past the EDCRC frames", [] { return frame_with([](auto& d) { d.img_to_edcrc_frame[0] = 3; }); }},
        {"two image frames reach one EDCRC frame", [] { return frame_with([](auto& d) { d.img_to_edcrc_frame = {0, 0}; }); }},
        {"two image frames reach one far EDCRC frame", [] {
             return frame_with([](auto& d) {
                 d.sizes.edcrc_frame_size = 0xFFFFFFF0u;
                 d.img_to_edcrc_frame = {0xFFFFFFEFu, 0xFFFFFFEFu};
             });
         }},
        {"bitstream bit past the bitstream frame", [] { return frame_with([](auto& d) { d.edcrc_to_bs_bit[0] = 24; }); }},
        {"image bit past the image frame", [] { return frame_with([](auto& d) { d.edcrc_to_img_bit[0] = 16; }); }},
        {"image bit none", [] { return frame_with([](auto& d) { d.edcrc_to_img_bit[0] = NONE; }); }},
        {"non-CRAM bit past the frame", [] { return frame_with([](auto& d) { d.non_cram = {16}; }); }},
        {"insensitive bit past the frame", [] { return frame_with([](auto& d) { d.insensitive = {NONE}; }); }},
        {"cell names a missing sector", [] { return sector_with([](auto& d) { d.cells[3] = 5; }); }},
        {"grid larger than its cells", [] { return sector_with([](auto& d) { d.rows = 3; }); }},
        {"no sector types", [] { return sector_with([](auto& d) { d.types.clear(); d.sectors.clear(); d.cells.assign(6, NONE); }); }},
        {"type index above 15", [] { return sector_with([](auto& d) { d.types[1].record.index = 16; }); }},
        {"type listed twice", [] { return sector_with([](auto& d) { d.types[1].record.index = 0; }); }},
        {"empty infos", [] { return sector_with([](auto& d) { d.types[0].record.infos.clear(); }); }},
        {"mask bytes other than bit_size needs", [] { return sector_with([](auto& d) { d.types[1].record.bit_size_in_byte = 2; d.types[1].record.frame_data.resize(4); }); }},
        {"frame data shorter than frames x mask bytes", [] { return sector_with([](auto& d) { d.types[0].record.frame_data.pop_back(); }); }},
        {"no frames", [] { return sector_with([](auto& d) { d.types[1].record.frame_size = 0; d.types[1].record.frame_data.clear(); }); }},
        {"flag bit past the frame", [] { return sector_with([](auto& d) { d.types[0].flag2 = {12}; }); }},
        {"sector of a missing type", [] { return sector_with([](auto& d) { d.sectors[0].type = 2; }); }},
        {"region 0", [] { return sector_with([](auto& d) { d.sectors[1].region = 0; }); }},
        {"region 17", [] { return sector_with([](auto& d) { d.sectors[1].region = 17; }); }},
    };
    for (const BadCase& c : cases) {
        Preloaded p(fidq_database_bytes(c.make()));
        EXPECT_EQ(p.fidq.get_fid(), nullptr) << c.name;
        EXPECT_FALSE(p.fidq.valid_bs_to_img_frame(0)) << c.name;
        uint32_t index = 0;
        EXPECT_FALSE(p.fidq.convert_xy_to_sector_index(0, 0, index)) << c.name;
    }
}

TEST_F(FidqAssistant, CountsBeyondTheBytesAreRefusedWithoutReadingOn) {
    // A frame list whose size says 2^32 - 1 entries, a grid of 65536 x 65536
    // cells, a type's name longer than the file: each is refused at once.
    std::vector<uint8_t> bytes = fidq_database_bytes(frame_db());
    bytes[16] = bytes[17] = bytes[18] = bytes[19] = 0xFF;  // bs_frame_size
    EXPECT_EQ(Preloaded(bytes).fidq.get_fid(), nullptr);
    FIDQ_DATABASE grid = sector_db();
    grid.columns = grid.rows = 0x10000;
    EXPECT_EQ(Preloaded(fidq_database_bytes(grid)).fidq.get_fid(), nullptr);
    // The first type's name "LAB" follows its 16-bit length.
    std::vector<uint8_t> name = fidq_database_bytes(sector_db());
    const auto lab = std::search(name.begin(), name.end(), std::begin("LAB"), std::end("LAB") - 1);
    ASSERT_NE(lab, name.end());
    ASSERT_EQ(lab[-2], 3);
    ASSERT_EQ(lab[-1], 0);
    lab[-2] = lab[-1] = 0xFF;
    EXPECT_EQ(Preloaded(name).fidq.get_fid(), nullptr);
    std::vector<uint8_t> magic = fidq_database_bytes(frame_db());
    magic[3] = '2';
    EXPECT_EQ(Preloaded(magic).fidq.get_fid(), nullptr);
    // Every sector record repeats its type's name: 20,000 sectors of a type
    // named by 60,000 bytes would take 1.2 GB from a file of 300 KB.
    FIDQ_DATABASE repeats = sector_db();
    repeats.types[0].record.name.assign(60000, 'x');
    repeats.sectors.assign(20000, {0, 1, 0});
    EXPECT_EQ(Preloaded(fidq_database_bytes(repeats)).fidq.get_fid(), nullptr);
}

// The sensitivity-data header: magic, CRC at byte 28, then data.
std::vector<uint8_t> smh_bytes(uint32_t magic, uint32_t crc, size_t size = 40) {
    std::vector<uint8_t> b(size, 0x5A);
    for (int i = 0; i < 4 && size >= 4; ++i) b[size_t(i)] = uint8_t(magic >> (8 * i));
    for (int i = 0; i < 4 && size >= 32; ++i) b[size_t(28 + i)] = uint8_t(crc >> (8 * i));
    return b;
}

TEST_F(FidqAssistant, SensitivityFileStatuses) {
    TempDir dir;
    auto write_smh = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const FIO_PATH path((dir / name).string());
        EXPECT_TRUE(pgmio_write_smh_hex_file(path, bytes.data(), uint32_t(bytes.size())));
        return (dir / (name.substr(0, name.rfind('.')) + ".smh")).string();
    };
    const std::string good = write_smh("good.smh", smh_bytes(0x12445341, 0xCAFEF00D));
    const std::string old_magic = write_smh("old.smh", smh_bytes(0x00445341, 0x1));
    const std::string new_magic = write_smh("new.smh", smh_bytes(0x16445341, 0x1));
    const std::string other = write_smh("other.smh", smh_bytes(0x13445341, 0xCAFEF00D));
    const std::string shorter = write_smh("short.smh", smh_bytes(0x12445341, 0, 31));
    const std::string text = (dir / "text.smh").string();
    std::ofstream(text) << "not a hexadecimal-record file\n";

    struct Case {
        const char* name;
        std::string path;
        uint32_t crc;
        uint8_t status;
    } cases[] = {
        {"matching CRC", good, 0xCAFEF00D, 0},
        {"CRC not asked", good, 0, 0},
        {"first magic", old_magic, 1, 0},
        {"third magic", new_magic, 1, 0},
        {"CRC mismatch", good, 0xCAFEF00E, 3},
        {"other magic", other, 0xCAFEF00D, 2},
        {"31 bytes", shorter, 0, 2},
        {"no hexadecimal records", text, 0, 1},
        {"missing file", (dir / "missing.smh").string(), 0, 1},
        {"a folder", dir.path().string(), 0, 1},
    };
    Preloaded p(fidq_database_bytes(frame_db()));
    for (const Case& c : cases) {
        EXPECT_EQ(p.fidq.set_smh(c.path, c.crc), c.status) << c.name;
        EXPECT_EQ(p.fidq.is_valid_smh(), c.status == 0) << c.name;
    }
    fidq_test_fail_call("set_smh", 1);
    EXPECT_EQ(p.fidq.set_smh(good, 0), 1);
    EXPECT_FALSE(p.fidq.is_valid_smh());
    EXPECT_EQ(p.fidq.set_smh(good, 0), 0);
}

TEST_F(FidqAssistant, DatabaseFileIsTheLowerCaseNameUnderProgrammer) {
    TempDir root;
    test_support::ScopedEnv env("VELLUM_DEVICEDB", root.path().string());
    std::filesystem::create_directories(root / "programmer");
    const std::vector<uint8_t> bytes = fidq_database_bytes(sector_db());
    std::ofstream(root / "programmer" / "tk7.fid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    EXPECT_EQ(FIDQ_ASSISTANT::database_file("TK7.pcf"), (root / "programmer" / "tk7.fid").string());
    EXPECT_EQ(FIDQ_ASSISTANT::database_file(""), "");
    EXPECT_EQ(FIDQ_ASSISTANT::database_file("../tk7"), "");
    EXPECT_EQ(FIDQ_ASSISTANT::database_file(".tk7"), "");
    EXPECT_TRUE(FIDQ_ASSISTANT::has_database("Tk7.PCF"));
    EXPECT_FALSE(FIDQ_ASSISTANT::has_database("tk8"));
    EXPECT_FALSE(FIDQ_ASSISTANT::has_database(""));

    const FIDQ_ASSISTANT from_file("TK7.pcf", nullptr, 0, false, 0);
    ASSERT_NE(from_file.get_fid(), nullptr);
    EXPECT_EQ(from_file.get_fid()->algo_type, 3);
    const FIDQ_ASSISTANT missing("tk8", nullptr, 0, false, 0);
    EXPECT_EQ(missing.get_fid(), nullptr);
    const FIDQ_ASSISTANT folder("programmer/tk7", nullptr, 0, false, 0);
    EXPECT_EQ(folder.get_fid(), nullptr);
}

TEST_F(FidqAssistant, HooksRecordConstructionsAndFailCalls) {
    fidq_test_reset();
    fidq_test_preload("SYNPRORM.pcf", fidq_database_bytes(frame_db()));
    fidq_test_preload("tk7", fidq_database_bytes(sector_db()));
    EXPECT_TRUE(FIDQ_ASSISTANT::has_database("synprorm"));
    const int live = FIDQ_ASSISTANT::live_count();
    {
        const FIDQ_ASSISTANT a("SYNPRORM", nullptr, 0, false, 0x0807);
        EXPECT_NE(a.get_fid(), nullptr);
        fidq_test_fail_call("load", 2);
        const FIDQ_ASSISTANT b("synprorm", nullptr, 0, false, 5);
        EXPECT_NE(b.get_fid(), nullptr);
        const FIDQ_ASSISTANT c("synprorm", nullptr, 0, false, 5);
        EXPECT_EQ(c.get_fid(), nullptr);
        EXPECT_EQ(FIDQ_ASSISTANT::live_count(), live + 3);

        const FIDQ_ASSISTANT t("tk7", nullptr, 0, false, 0);
        fidq_test_fail_call("convert_xy_to_sector_index", 1);
        fidq_test_fail_call("convert_sector_index_to_sector", 1);
        uint32_t index = 9;
        EXPECT_FALSE(t.convert_xy_to_sector_index(0, 0, index));
        EXPECT_EQ(index, 9u);
        EXPECT_TRUE(t.convert_xy_to_sector_index(0, 0, index));
        EXPECT_EQ(t.convert_sector_index_to_sector(0), nullptr);
        EXPECT_NE(t.convert_sector_index_to_sector(0), nullptr);
    }
    EXPECT_EQ(FIDQ_ASSISTANT::live_count(), live);
    const std::vector<std::pair<std::string, uint16_t>> expected = {
        {"SYNPRORM", 0x0807}, {"synprorm", 5}, {"synprorm", 5}, {"tk7", 0}};
    EXPECT_EQ(fidq_test_constructions(), expected);
}

}  // namespace

}  // namespace fidq_assistant_test
