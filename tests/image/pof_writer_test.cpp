// The container writer: exact bytes of a small file, the stored CRC (every
// file leaves the CRC residue), packet counts against the packets written in
// every skip case, OPTIONS pairs, mask forms, compressed output, the summary
// line, failed writes that leave no file behind, the CRAM size checks, the
// developer bit flip that must not touch the caller's image, and the saver of
// in-memory containers.
//
// Devices come from the synthetic device database: SYNIMG32 (64 bits, 32-bit
// option register, 1-byte user code) and SYNIMG16 (96 bits, 16-bit option
// register, 4-byte user code, tag lists naming every optional tag),
// SYNIMG64 (64-bit option register, OPTIONS).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/side_folder.h"
#include "noticer/noticer.h"
#include "pathkit/fio_bin_ofile.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pof_format.h"
#include "pgmio_pof_stream.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace pof_writer_test {

using namespace test_support;
namespace fs = std::filesystem;

namespace {

uint16_t bitwise_crc(const std::vector<uint8_t>& bytes, std::size_t n) {
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b) {
            const bool x = ((crc ^ (bytes[i] >> b)) & 1u) != 0;
            crc = static_cast<uint16_t>(crc >> 1);
            if (x) crc ^= 0x8408;
        }
    return crc;
}

struct PACKET {
    uint16_t tag;
    std::vector<uint8_t> payload;
};

struct PARSED {
    std::string type;
    uint16_t version = 0;
    uint32_t count = 0;
    std::vector<PACKET> packets;
    bool well_formed = false;
};

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

PARSED parse(const std::vector<uint8_t>& b) {
    PARSED r;
    if (b.size() < 12) return r;
    r.type.assign(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), 6));
    r.version = le16(&b[6]);
    r.count = le32(&b[8]);
    std::size_t at = 12;
    while (at + 6 <= b.size()) {
        PACKET p;
        p.tag = le16(&b[at]);
        const uint32_t len = le32(&b[at + 2]);
        if (len > b.size() - at - 6) return r;
        p.payload.assign(b.begin() + static_cast<long>(at + 6), b.begin() + static_cast<long>(at + 6 + len));
        at += 6 + len;
        r.packets.push_back(std::move(p));
    }
    r.well_formed = at == b.size();
    return r;
}

std::vector<uint16_t> tags_of(const PARSED& p) {
    std::vector<uint16_t> t;
    for (const auto& k : p.packets) t.push_back(k.tag);
    return t;
}

// Checks that hold for every file the writer produces.
void expect_valid_container(const std::vector<uint8_t>& bytes) {
    const PARSED p = parse(bytes);
    ASSERT_TRUE(p.well_formed);
    EXPECT_EQ(p.count, p.packets.size());
    ASSERT_FALSE(p.packets.empty());
    EXPECT_EQ(p.packets.back().tag, 8);
    // Running the CRC over the whole file, stored CRC included, leaves the
    // RFC 1662 residue.
    EXPECT_EQ(bitwise_crc(bytes, bytes.size()), 0xF0B8);
}

class SETTINGS {
public:
    SETTINGS() { cfg_test_clear(); }
    ~SETTINGS() {
        cfg_test_clear();
        htl_test_clear_write_failure();
    }
    void set(const std::string& name, const std::string& value) { cfg_test_set_value(name, value); }
};

std::unique_ptr<PGMIO_BITFIELD> make_image(uint64_t bits, uint32_t option_bits) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test", bits, false, 0, false, 0, false, option_bits, false);
    unsigned char* p = image->get_base_address();
    for (uint64_t i = 0; p != nullptr && i < image->get_byte_size(); ++i) p[i] = static_cast<unsigned char>(i + 1);
    return image;
}

class PofWriter : public ::testing::Test {
protected:
    void SetUp() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        settings.set("pgmio_test_skip_pof_creator_id", "on");
    }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }

    // Writes and returns the file's bytes ("" when the write failed).
    std::vector<uint8_t> write(const char* device, const char* kind, PGMIO_BITFIELD* image,
                               std::vector<std::string>* summary = nullptr, bool compress = false,
                               PGMIO_SENSITIVITY_MAP* map = nullptr, PGMIO_PR_MASK* pr = nullptr,
                               uint32_t ratio = 0, uint32_t asc = 0) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
        EXPECT_NE(d, nullptr) << device;
        if (d == nullptr) return {};
        PGMIO_POFIO io(d, kind);
        const fs::path target = dir / (std::string("out.") + kind);
        if (!io.write_file(target.string(), image, device, map, pr, nullptr, summary, ratio, false, compress, asc))
            return {};
        return read_bytes(target);
    }

    SETTINGS settings;
    TempDir dir;
};

// Appends the encoding of a packet for the expected-bytes builder.
struct BYTES {
    std::vector<uint8_t> v;
    BYTES& raw(std::initializer_list<uint8_t> b) {
        v.insert(v.end(), b);
        return *this;
    }
    BYTES& u16(uint16_t x) { return raw({static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)}); }
    BYTES& u32(uint32_t x) { return u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(x >> 16)); }
    BYTES& text(const std::string& s) {
        v.insert(v.end(), s.begin(), s.end());
        v.push_back(0);
        return *this;
    }
};

}  // namespace

TEST_F(PofWriter, SmallSramObjectFileHasTheExactBytes) {
    auto image = make_image(64, 32);
    image->set_comment("c");
    image->set_option_reg(uint32_t{0x12345678});
    image->set_jtag_user_code(0xAB);
    const auto bytes = write("SYNIMG32", "sof", image.get());
    ASSERT_FALSE(bytes.empty());

    BYTES e;
    e.raw({'S', 'O', 'F', 0, 0, 0}).u16(0).u32(6);
    e.u16(2).u32(9).text("SYNIMG32");
    e.u16(3).u32(2).text("c");
    e.u16(17).u32(12 + 8).u32(0).u16(0).u32(64).u16(0x0001).raw({1, 2, 3, 4, 5, 6, 7, 8});
    e.u16(18).u32(4).u32(0x12345678);
    e.u16(19).u32(13).u32(0).u16(8).u32(8).u16(1).raw({0xAB});
    e.u16(8).u32(2);
    const uint16_t crc = static_cast<uint16_t>(~bitwise_crc(e.v, e.v.size()));
    e.u16(crc);
    EXPECT_EQ(bytes, e.v);
    expect_valid_container(bytes);
}

TEST_F(PofWriter, VersionWordIsOneOnlyForProgrammerObjectFiles) {
    auto image = make_image(64, 32);
    const auto sof = write("SYNIMG32", "sof", image.get());
    const auto pof = write("SYNIMG32", "pof", image.get());
    ASSERT_FALSE(sof.empty());
    ASSERT_FALSE(pof.empty());
    EXPECT_EQ(parse(sof).version, 0);
    EXPECT_EQ(parse(pof).version, 1);
    EXPECT_EQ(parse(pof).type, "POF");
    expect_valid_container(pof);
}

TEST_F(PofWriter, CreatorTextNamesProductCreatorAndVersion) {
    settings.set("pgmio_test_skip_pof_creator_id", "off");
    auto image = make_image(64, 32);
    const auto bytes = write("SYNIMG32", "sof", image.get());
    const PARSED p = parse(bytes);
    ASSERT_EQ(p.count, 7u);
    ASSERT_EQ(p.packets[0].tag, 1);
    const std::string creator(p.packets[0].payload.begin(), p.packets[0].payload.end() - 1);
    EXPECT_NE(creator.find(" Test "), std::string::npos) << creator;
    EXPECT_EQ(p.packets[0].payload.back(), 0);
}

TEST_F(PofWriter, PacketCountMatchesThePacketsWrittenInEverySkipCase) {
    // SYNIMG16's SRAM list names SECURITY_BIT, CORE_STRINGS, POFID,
    // CLAMP_STRING, SLD_DATA, SENSITIVITY_MAP, DEBUG_FILES, ICD_DEVICE_NAME2,
    // PRPOF_ID, PROG_MODE, UNVM_AVAILABLE_SIZE, ICB_INFO and PRPOF_ID_LIST.
    struct CASE {
        const char* name;
        bool fill;  // give every optional item data
        std::vector<uint16_t> absent;
    };
    const CASE cases[] = {
        {"nothing optional", false, {22, 23, 25, 29, 31, 36, 51, 56, 63}},
        {"everything", true, {}},
    };
    for (const auto& c : cases) {
        auto image = make_image(96, 16);
        std::unique_ptr<PGMIO_SENSITIVITY_MAP> map;
        image->set_pof_id(1);
        image->set_prpof_id(0xFFFFFFFF);
        image->get_clamp_vector() = {"p1Z", "p2Z"};  // every entry holds a Z: no packet
        if (c.fill) {
            image->set_pof_id(5);
            image->set_prpof_id(3);
            image->set_prpof_id_data({1, 0xA, 0xB});
            image->set_core_list("core_a,core_b,");
            image->set_icd_device_name("ICD");
            image->set_icd_version("1.0");
            image->get_clamp_vector() = {"pin1", "pin2Z"};
            char sld[3] = {'s', 'l', 'd'};
            image->set_sld_tag_data(3, sld);
            char dbg[2] = {'d', 'f'};
            image->set_debug_files_data(2, dbg);
            unsigned char* icb = pgmio_bitfield_alloc(8);
            icb[0] = 7;
            image->set_icb_data(64, icb);
            map = std::make_unique<PGMIO_SENSITIVITY_MAP>(std::vector<uint8_t>{9, 8, 7}, "SYNIMG16");
        }
        const auto bytes = write("SYNIMG16", "sof", image.get(), nullptr, false, map.get());
        ASSERT_FALSE(bytes.empty()) << c.name;
        expect_valid_container(bytes);
        const PARSED p = parse(bytes);
        const auto tags = tags_of(p);
        for (uint16_t t : c.absent) EXPECT_EQ(std::count(tags.begin(), tags.end(), t), 0) << c.name << " tag " << t;
        EXPECT_EQ(tags.size(), 19u - c.absent.size()) << c.name;  // creator skipped
        if (c.fill) {
            const std::map<uint16_t, std::string> expected = {
                {22, std::string("core_a,core_b\0", 14)},
                {25, std::string("pin1;pin2Z;\0", 12)},
                {29, "sld"},
                {31, std::string("\x09\x08\x07", 3)},
                {56, std::string("\x07\0\0\0\0\0\0\0", 8)},
                {63, std::string("\x01\0\0\0\x0A\0\0\0\x0B\0\0\0", 12)},
                {47, std::string("\x04\0ICD\0\x04\0" "1.0\0", 12)},
            };
            for (const auto& k : p.packets) {
                const auto it = expected.find(k.tag);
                if (it != expected.end()) {
                    EXPECT_EQ(std::string(k.payload.begin(), k.payload.end()), it->second) << "tag " << k.tag;
                }
            }
        }
    }
}

TEST_F(PofWriter, OptionsTagWritesRegisterThenShadowAndZerosForMissingShadow) {
    auto image = make_image(128, 64);
    unsigned char* reg = image->get_option_reg_base_address();
    ASSERT_NE(reg, nullptr);
    for (int i = 0; i < 8; ++i) reg[i] = static_cast<unsigned char>(0x10 + i);
    image->set_option_reg_shadow_base_address(nullptr);
    const auto bytes = write("SYNIMG64", "sof", image.get());
    ASSERT_FALSE(bytes.empty());
    expect_valid_container(bytes);
    const PARSED p = parse(bytes);
    std::vector<const PACKET*> options;
    for (const auto& k : p.packets)
        if (k.tag == 44) options.push_back(&k);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0]->payload, (std::vector<uint8_t>{0, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
    EXPECT_EQ(options[1]->payload, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 9 list entries, SENSITIVITY_MAP and ICB_INFO skipped, OPTIONS twice.
    EXPECT_EQ(p.count, 9u - 2u + 1u - 1u);  // creator skipped too
}

TEST_F(PofWriter, MaskIsSparseExactlyWhenFewerThanASixthOfItsBytesAreSet) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("SYNIMG32");
    ASSERT_NE(d, nullptr);
    PGMIO_POFIO io(d, "pmsf");
    for (int nonzero : {99, 100}) {
        std::vector<uint8_t> mask(600, 0);
        for (int i = 0; i < nonzero; ++i) mask[static_cast<std::size_t>(i) * 6] = static_cast<uint8_t>(i + 1);
        std::ostringstream os(std::ios::binary);
        FIO_BIN_OFILE file(os);
        PGMIO_CRC_OFILE out(file);
        ASSERT_TRUE(io.write_mask_tag(32, out, "rg", mask.data(), 600));
        const std::string s = os.str();
        const std::vector<uint8_t> b(s.begin(), s.end());
        ASSERT_GE(b.size(), 19u);
        EXPECT_EQ(le16(&b[0]), 32);
        EXPECT_EQ(le16(&b[6]), 3);  // name size
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 11), std::string("rg\0", 3));
        EXPECT_EQ(le32(&b[11]), 4800u);
        const bool sparse = nonzero == 99;
        EXPECT_EQ(le16(&b[15]), sparse ? 3 : 1);
        const uint32_t length = le32(&b[2]);
        EXPECT_EQ(length, b.size() - 6);
        if (sparse) {
            EXPECT_EQ(length, 3u + 12u + 5u * 99u);
            EXPECT_EQ(le32(&b[17]), 99u);
            // Entries in ascending order: (index, value).
            EXPECT_EQ(le32(&b[21]), 0u);
            EXPECT_EQ(b[25], 1);
            EXPECT_EQ(le32(&b[26]), 6u);
            EXPECT_EQ(b[30], 2);
        } else {
            EXPECT_EQ(length, 3u + 8u + 600u);
            EXPECT_TRUE(std::equal(mask.begin(), mask.end(), b.begin() + 17));
        }
    }
}

TEST_F(PofWriter, PrMaskPacketsAndMissingBuffersAreSkippedAndCounted) {
    PGMIO_PR_MASK pr("region");
    pr.set_mask_buffer(new PGMIO_BYTE_VECTOR(16, 0xFF));
    pr.set_freeze_high_buffer(new PGMIO_BYTE_VECTOR(16, 0x01));
    auto image = make_image(64, 32);
    const auto bytes = write("SYNIMG32", "pmsf", image.get(), nullptr, false, nullptr, &pr);
    ASSERT_FALSE(bytes.empty());
    expect_valid_container(bytes);
    const auto tags = tags_of(parse(bytes));
    EXPECT_EQ(tags, (std::vector<uint16_t>{2, 17, 18, 19, 32, 33, 8}));

    // Without a PR mask the list cannot be written.
    EXPECT_EQ(internal_error([&] { write("SYNIMG32", "pmsf", image.get()); }), "pr_mask != NULL");
}

TEST_F(PofWriter, CompressedFileIsGzipOfThePlainFile) {
    auto image = make_image(64, 32);
    const auto plain = write("SYNIMG32", "sof", image.get());
    const auto packed = write("SYNIMG32", "sof", image.get(), nullptr, true);
    ASSERT_FALSE(packed.empty());
    ASSERT_EQ(packed[0], 0x1F);
    ASSERT_EQ(packed[1], 0x8B);
    write_bytes(dir / "copy.gz", packed);
    const std::string command = "gzip -dc " + (dir / "copy.gz").string() + " > " + (dir / "copy.bin").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_bytes(dir / "copy.bin"), plain);
}

TEST_F(PofWriter, SummaryLineCarriesUserCodeChecksumRatioAndPath) {
    auto image = make_image(64, 32);
    image->set_jtag_user_code(0x5A);
    std::vector<std::string> summary;
    ASSERT_FALSE(write("SYNIMG32", "sof", image.get(), &summary).empty());
    ASSERT_FALSE(write("SYNIMG32", "sof", image.get(), &summary, false, nullptr, nullptr, 7).empty());
    ASSERT_EQ(summary.size(), 2u);
    const std::string path = (dir / "out.sof").string();
    EXPECT_EQ(summary[0].rfind("JTAG usercode = 0x0000005A,Checksum = 0x", 0), 0u) << summary[0];
    EXPECT_EQ(summary[0].substr(summary[0].size() - path.size() - 3), " ; " + path);
    EXPECT_NE(summary[1].find(",Compression Ratio = 7 ; " + path), std::string::npos) << summary[1];
}

TEST_F(PofWriter, FailedWriteLeavesNoFileAndKeepsAnEarlierOne) {
    auto image = make_image(64, 32);
    const auto first = write("SYNIMG32", "sof", image.get());
    ASSERT_FALSE(first.empty());
    for (uint64_t limit : {0, 20, 60}) {
        image->set_jtag_user_code(static_cast<uint32_t>(limit) + 1);
        MSG_RECORDER recorder;
        htl_test_fail_writes_after(limit);
        const auto bytes = write("SYNIMG32", "sof", image.get());
        htl_test_clear_write_failure();
        EXPECT_TRUE(bytes.empty()) << limit;
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].id, 210006u);
        EXPECT_NE(recorder.records()[0].text.find((dir / "out.sof").string()), std::string::npos);
        EXPECT_EQ(read_bytes(dir / "out.sof"), first);
    }
    // Nothing but the one file is left in the folder.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

TEST_F(PofWriter, InternalErrorDuringTheWriteLeavesNoFile) {
    auto image = make_image(32, 32);  // the device has 64 bits
    EXPECT_EQ(internal_error([&] { write("SYNIMG32", "sof", image.get()); }), "pcf size do not match with bitfield");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PofWriter, InternalErrorEndingTheProcessLeavesTheFolderAsItWas) {
    // In a program an internal error ends the process (here a child
    // process), so no destructor removes the temporary file.
    auto earlier_image = make_image(64, 32);
    const auto earlier = write("SYNIMG32", "sof", earlier_image.get());
    ASSERT_FALSE(earlier.empty());
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("SYNIMG32");
    ASSERT_NE(d, nullptr);
    struct CASE {
        const char* what;
        const char* device;
        uint64_t bits;
    };
    const CASE cases[] = {
        {"a device the index lacks, refused before the file is made", "NO_SUCH_DEVICE", 64},
        {"an image smaller than the device, found while writing", "SYNIMG32", 32},
    };
    for (const CASE& c : cases) {
        auto image = make_image(c.bits, 32);
        PGMIO_POFIO io(d, "sof");
        EXPECT_EQ(exit_code_in_child([&] {
                      io.write_file((dir / "out.sof").string(), image.get(), c.device, nullptr, nullptr, nullptr,
                                    nullptr, 0, false, false, 0);
                  }),
                  2)
            << c.what;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"out.sof"}) << c.what;
        EXPECT_EQ(read_bytes(dir / "out.sof"), earlier) << c.what;
    }
}

TEST_F(PofWriter, ImageAboveTwoToTheThirtyOneBitsNeedsOneCramEntryPerSplit) {
    // 2^31 + 8 bits against a list with one CRAM_DATA entry: refused before
    // any byte of the area is read.
    PGMIO_BITFIELD big("Test", (uint64_t{1} << 31) + 8, false, 0, false, 0, false, 32, false);
    EXPECT_EQ(internal_error([&] { write("SYNIMG32", "sof", &big); }), "CRAM_DATA entries match the bitfield size");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PofWriter, FileModeFollowsTheUmaskNotTheTemporaryFile) {
    auto image = make_image(64, 32);
    ASSERT_FALSE(write("SYNIMG32", "sof", image.get()).empty());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out.sof").c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// An image that holds key bits in clear (the on-die flash's ICB with its
// AES key) gives an owner-only file, of either kind, whatever the mask and
// whatever the mode of the file it replaces; a copy of the image keeps that.
TEST_F(PofWriter, AnImageHoldingKeyBitsGivesAnOwnerOnlyFile) {
    const mode_t mask = ::umask(0);
    for (const char* kind : {"pof", "sof"}) {
        SCOPED_TRACE(kind);
        const fs::path target = dir / (std::string("out.") + kind);
        test_support::write_text(target, "earlier");
        ::chmod(target.c_str(), 0644);
        auto image = make_image(64, 32);
        image->set_holds_key_bits(true);
        PGMIO_BITFIELD copy(*image, 0);
        EXPECT_TRUE(copy.holds_key_bits());
        ASSERT_FALSE(write("SYNIMG32", kind, &copy).empty());
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    ::umask(mask);
}

TEST(PofioBinding, SecondRecordRuleOfTheFamilies) {
    struct ROW {
        int family;
        const char* ext;
        bool second;
    };
    const ROW rows[] = {{48, "sof", true}, {48, "pof", false}, {69, "sof", true}, {73, "pof", true},
                        {73, "sof", false}, {12, "sof", false}, {48, "SOF", false}};
    for (const auto& r : rows)
        EXPECT_EQ(pgmio_is_secondary_pcf_extension(static_cast<DEV_FAMILY_ENUM>(r.family), r.ext), r.second)
            << r.family << " " << r.ext;
}

TEST(PofImageWriter, ClassifiesContainersByTheirTypeText) {
    struct ROW {
        const char* image;
        int type;
    };
    const ROW rows[] = {{"SOF\0\0\0", 85}, {"pof\0\0\0", 86}, {"JIC\0\0\0", 109}, {"PMSF\0\0", 0},
                        {"MSF\0\0\0", 0},  {"SOF_1\0", 85},  {"PO\0\0\0\0", 0},   {"", 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(PGMIO_POF_IMAGE_WRITER::get_pof_image_type(r.image), r.type) << r.image;
        EXPECT_EQ(PGMIO_POF_IMAGE_WRITER::is_pof_image(r.image), r.type != 0) << r.image;
    }
    EXPECT_EQ(PGMIO_POF_IMAGE_WRITER::get_pof_image_type(nullptr), 0);
}

namespace {

std::vector<uint8_t> container(std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packets, const char* type = "POF") {
    BYTES b;
    std::string t(type);
    t.resize(6, '\0');
    b.v.assign(t.begin(), t.end());
    b.u16(1).u32(static_cast<uint32_t>(packets.size()));
    for (const auto& [tag, payload] : packets) {
        b.u16(tag).u32(static_cast<uint32_t>(payload.size()));
        b.v.insert(b.v.end(), payload.begin(), payload.end());
    }
    return b.v;
}

}  // namespace

TEST(PofImageWriter, SavesAValidContainerToAPrivateTemporaryFile) {
    auto image = container({{2, {'D', 0}}, {3, {'x', 0}}, {8, {0x12, 0x34}}});
    image.insert(image.end(), {0xEE, 0xEE});  // bytes past the TERMINATOR are not saved
    const char* ptr = reinterpret_cast<const char*>(image.data());
    const char* original = ptr;
    // The file is a side file of the caller's request: none without one.
    EXPECT_FALSE(PGMIO_POF_IMAGE_WRITER::write_pof_image(&ptr, image.size()));
    EXPECT_EQ(ptr, original);
    GEN_SIDE_FOLDER side;
    ASSERT_TRUE(PGMIO_POF_IMAGE_WRITER::write_pof_image(&ptr, image.size()));
    ASSERT_NE(ptr, original);
    const std::string name(ptr);
    delete[] ptr;
    EXPECT_EQ(fs::path(name).parent_path(), side.path());
    EXPECT_EQ(fs::path(name).extension(), ".pof");
    EXPECT_EQ(fs::path(name).filename().string().rfind("PGM", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto saved = read_bytes(name);
    fs::remove(name);
    EXPECT_EQ(saved, std::vector<uint8_t>(image.begin(), image.end() - 2));
}

TEST(PofImageWriter, RefusesMalformedContainersWithoutTouchingThePointer) {
    GEN_SIDE_FOLDER side;
    struct ROW {
        const char* name;
        std::vector<uint8_t> bytes;
        std::size_t cut;  // bytes given as the length; 0 = all
    };
    std::vector<uint8_t> too_many = container({{8, {0, 0}}});
    too_many[8] = 129;
    std::vector<uint8_t> zero_count = container({{8, {0, 0}}});
    zero_count[8] = 0;
    std::vector<uint8_t> huge_length = container({{2, {'D', 0}}, {8, {0, 0}}});
    huge_length[14] = 0xFF;
    huge_length[17] = 0xFF;
    const ROW rows[] = {
        {"tag 66 in the middle", container({{2, {'D', 0}}, {66, {1}}, {8, {0, 0}}}), 0},
        {"last packet not a terminator", container({{2, {'D', 0}}, {3, {0, 0}}}), 0},
        {"terminator of length 3", container({{8, {0, 0, 0}}}), 0},
        {"more than 128 packets", too_many, 0},
        {"no packets", zero_count, 0},
        {"length past the buffer", huge_length, 0},
        {"cut inside the terminator", container({{8, {0, 0}}}), 19},
        {"cut inside the header", container({{8, {0, 0}}}), 10},
        {"unknown type", container({{8, {0, 0}}}, "MSF"), 0},
    };
    for (const auto& r : rows) {
        const char* ptr = reinterpret_cast<const char*>(r.bytes.data());
        const char* before = ptr;
        EXPECT_FALSE(PGMIO_POF_IMAGE_WRITER::write_pof_image(&ptr, r.cut ? r.cut : r.bytes.size())) << r.name;
        EXPECT_EQ(ptr, before) << r.name;
    }
    const char* null_image = nullptr;
    EXPECT_FALSE(PGMIO_POF_IMAGE_WRITER::write_pof_image(&null_image, 100));
    EXPECT_FALSE(PGMIO_POF_IMAGE_WRITER::write_pof_image(nullptr, 100));
}

namespace {

// SYNIMG16 with a 16-bit secondary image for flash `flash` and a kept
// loader text.
std::unique_ptr<PGMIO_BITFIELD> jic_image(const char* flash, uint64_t main_bits = 96) {
    auto image = make_image(main_bits, 16);
    auto* sec = new PGMIO_SEC_BITFIELD(16, false);
    sec->get_base_address()[0] = 0xF0;
    sec->get_base_address()[1] = 0x0F;
    sec->set_device_name(flash);
    sec->set_jic_scheme_tag_data(0x0300);
    image->set_sec_bitfield(sec);
    image->set_flash_mapping_text("MAP");
    return image;
}

const PACKET* find_packet(const PARSED& p, uint16_t tag) {
    for (const auto& k : p.packets)
        if (k.tag == tag) return &k;
    return nullptr;
}

}  // namespace

TEST_F(PofWriter, JicCarriesFlashNameImageLoaderTextAndScheme) {
    struct ROW {
        const char* flash;
        bool ignore_asc_info;
        uint32_t scheme_length;
    };
    const ROW rows[] = {{"SYNASC1KN", false, 8}, {"SYNASC1KN", true, 4}, {"SYNASC1K", true, 8}};
    for (const auto& r : rows) {
        settings.set("PGM_IGNORE_LCVS_ASC_INFO", r.ignore_asc_info ? "on" : "off");
        auto image = jic_image(r.flash);
        const auto bytes = write("SYNIMG16", "jic", image.get(), nullptr, false, nullptr, nullptr, 0, 0x77);
        ASSERT_FALSE(bytes.empty()) << r.flash;
        expect_valid_container(bytes);
        const PARSED p = parse(bytes);
        const PACKET* name = find_packet(p, 27);
        const PACKET* data = find_packet(p, 28);
        const PACKET* options = find_packet(p, 26);
        const PACKET* scheme = find_packet(p, 30);
        ASSERT_TRUE(name && data && options && scheme);
        EXPECT_EQ(std::string(name->payload.begin(), name->payload.end()), std::string(r.flash) + '\0');
        EXPECT_EQ(data->payload, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0xF0, 0x0F}));
        EXPECT_EQ(options->payload,
                  (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 1, 0, 'M', 'A', 'P'}));
        ASSERT_EQ(scheme->payload.size(), r.scheme_length) << r.flash << " " << r.ignore_asc_info;
        EXPECT_EQ(le32(&scheme->payload[0]), 0x0300u);
        if (r.scheme_length == 8) {
            EXPECT_EQ(le32(&scheme->payload[4]), 0x77u);
        }
        EXPECT_EQ(le32(find_packet(p, 35)->payload.data()), 0x77u);
    }
}

TEST_F(PofWriter, DeveloperBitFlipChangesOnlyTheBytesWritten) {
    settings.set("PGMIO_HACK_JIC_FOR_RU", "on");
    struct ROW {
        int byte_loc;
        int bit_loc;
        uint8_t first;
        uint8_t second;
    };
    const ROW rows[] = {{1, 3, 0xF0, 0x07}, {0, 0, 0xF1, 0x0F}, {0, 9, 0xF2, 0x0F},
                        {0, -8, 0xF1, 0x0F}, {0, -3, 0xF0, 0x0F}, {2, 0, 0xF0, 0x0F}, {-1, 0, 0xF0, 0x0F}};
    for (const auto& r : rows) {
        settings.set("PGMIO_HACK_JIC_FOR_RU_BYTE_LOCATION", std::to_string(r.byte_loc));
        settings.set("PGMIO_HACK_JIC_FOR_RU_BIT_LOCATION", std::to_string(r.bit_loc));
        auto image = jic_image("SYNASC1K");
        const auto bytes = write("SYNIMG16", "jic", image.get());
        ASSERT_FALSE(bytes.empty());
        expect_valid_container(bytes);
        const PARSED parsed = parse(bytes);
        const PACKET* data = find_packet(parsed, 28);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->payload[12], r.first) << r.byte_loc << "/" << r.bit_loc;
        EXPECT_EQ(data->payload[13], r.second) << r.byte_loc << "/" << r.bit_loc;
        EXPECT_EQ(image->get_sec_bitfield()->get_base_address()[0], 0xF0);
        EXPECT_EQ(image->get_sec_bitfield()->get_base_address()[1], 0x0F);
    }
}

TEST_F(PofWriter, TwoToTheThirtyTwoBitImageIsSplitIntoTwoCramPackets) {
    // SYNHUGE: 2^32 bits, an SRAM list with two CRAM_DATA entries.
    constexpr uint64_t split = 0x10000000;
    PGMIO_BITFIELD image("Test", uint64_t{1} << 32, false, 0, false, 0, false, 16, false);
    unsigned char* data = image.get_base_address();
    ASSERT_NE(data, nullptr);
    data[0] = 0xA1;
    data[split - 1] = 0xA2;
    data[split] = 0xB1;
    data[2 * split - 1] = 0xB2;
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("SYNHUGE");
    ASSERT_NE(d, nullptr);
    PGMIO_POFIO io(d, "sof");
    const fs::path target = dir / "huge.sof";
    ASSERT_TRUE(io.write_file(target.string(), &image, "SYNHUGE", nullptr, nullptr, nullptr, nullptr, 0, false, false, 0));

    std::ifstream in(target, std::ios::binary);
    auto bytes_at = [&](uint64_t offset, std::size_t n) {
        std::vector<uint8_t> b(n);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
        return b;
    };
    const uint64_t first = 12 + 6 + 8;  // header, DEVICE_NAME "SYNHUGE"
    const uint64_t second = first + 6 + 12 + split;
    for (uint64_t at : {first, second}) {
        const auto h = bytes_at(at, 18);
        EXPECT_EQ(le16(&h[0]), 17);
        EXPECT_EQ(le32(&h[2]), split + 12);
        EXPECT_EQ(le32(&h[12]), 0x80000000u);
    }
    EXPECT_EQ(bytes_at(first + 18, 1)[0], 0xA1);
    EXPECT_EQ(bytes_at(first + 18 + split - 1, 1)[0], 0xA2);
    EXPECT_EQ(bytes_at(second + 18, 1)[0], 0xB1);
    EXPECT_EQ(bytes_at(second + 18 + split - 1, 1)[0], 0xB2);
    EXPECT_EQ(le32(bytes_at(8, 4).data()), 6u);

    // The stored CRC over the whole file leaves the residue (table-driven
    // engine, checked against the bitwise form elsewhere).
    in.seekg(0);
    uint32_t reg = pgmio_crc16_x25().start();
    std::vector<char> block(1 << 22);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        reg = pgmio_crc16_x25().update(reg, block.data(), static_cast<std::size_t>(in.gcount()));
    }
    EXPECT_EQ(reg, 0xF0B8u);
}

TEST_F(PofWriter, BrokenCallerContractsAreInternalErrorsAndLeaveNoFile) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("SYNIMG32");
    ASSERT_NE(d, nullptr);
    PGMIO_POFIO io(d, "sof");
    auto image = make_image(64, 32);
    const std::string path = (dir / "x.sof").string();
    EXPECT_EQ(internal_error([&] { io.write_file(path, nullptr, "SYNIMG32", nullptr, nullptr, nullptr, nullptr, 0, false, false, 0); }),
              "bitfield != NULL");
    EXPECT_EQ(internal_error([&] { io.write_file(path, image.get(), "NO_SUCH_DEVICE", nullptr, nullptr, nullptr, nullptr, 0, false, false, 0); }),
              "device != NULL");
    EXPECT_EQ(internal_error([&] { io.write_file(path, image.get(), "SYNIMG32", nullptr, nullptr, nullptr, nullptr, 0, true, false, 0); }),
              "sec_bit != NULL");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PofWriter, ImageLackingAPartOfTheKindsListIsRefusedOrWrittenWithoutIt) {
    // SYNIMG16's lists: "pof" names CFF_DATA (required), ERAM_DATA and
    // MCU_DATA (optional); "jic" the flash image's name and data, its loader
    // text (optional) and its scheme; "msf" the freeze-high mask (optional).
    auto cff_image = [] {
        auto image = make_image(96, 16);
        unsigned char* cff = pgmio_bitfield_alloc(2);
        cff[0] = 0x5A;
        image->set_cff_base_address(cff);
        image->set_cff_bit_size(16);
        return image;
    };
    struct CASE {
        const char* name;
        const char* kind;
        std::function<std::unique_ptr<PGMIO_BITFIELD>()> image;
        bool pr_without_freeze_high;
        const char* refused_for;  // null: written
        std::vector<uint16_t> left_out;
        const char* device = "SYNIMG16";
    };
    const CASE cases[] = {
        {"an SRAM object image as a POF", "pof", [] { return make_image(96, 16); }, false, "CFF_DATA area", {}},
        {"a POF image without ERAM and MCU areas", "pof", cff_image, false, nullptr, {41, 42}},
        {"a JIC image without a flash image", "jic", [] { return make_image(96, 16); }, false,
         "flash image for FLASH_DEVICE_NAME", {}},
        {"a JIC scheme naming no loader type", "jic",
         [] {
             auto image = jic_image("SYNASC1K");
             image->get_sec_bitfield()->set_jic_scheme_tag_data(0x0302);
             return image;
         },
         false, "flash loader type for JIC_SCHEME", {}},
        // The flash mapping's result for a flash loader: the flash image
        // alone, against a list that names CRAM_DATA.
        {"a JIC image without a main area", "jic", [] { return jic_image("SYNASC1K", 0); }, false,
         "CRAM_DATA area", {}},
        {"a JIC image without loader text", "jic",
         [] {
             auto image = jic_image("SYNASC1K");
             image->set_flash_mapping_text("");
             return image;
         },
         false, nullptr, {26}},
        {"a PR mask without freeze-high mask", "msf", [] { return make_image(96, 16); }, true, nullptr, {33}},
        // SYNIMG32 has no tag list for masked files.
        {"a kind the device has no list for", "msf", [] { return make_image(64, 32); }, false,
         "Device SYNIMG32 has no MSF file kind.", {}, "SYNIMG32"},
    };
    for (const CASE& c : cases) {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        auto image = c.image();
        PGMIO_PR_MASK pr("region");
        pr.set_mask_buffer(new PGMIO_BYTE_VECTOR(12, 0xFF));
        if (c.pr_without_freeze_high) pr.set_freeze_high_buffer(nullptr);
        MSG_RECORDER recorder;
        const auto bytes = write(c.device, c.kind, image.get(), nullptr, false, nullptr, &pr);
        if (c.refused_for != nullptr) {
            EXPECT_TRUE(bytes.empty()) << c.name;
            ASSERT_EQ(recorder.records().size(), 1u) << c.name;
            EXPECT_EQ(recorder.records()[0].id, 20398u) << c.name;
            const std::string& text = recorder.records()[0].text;
            std::string kind = c.kind;
            for (char& ch : kind) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            const std::string path = (dir / (std::string("out.") + c.kind)).string();
            EXPECT_NE(text.find("Failed to create " + kind + " file " + path + ". "), std::string::npos) << text;
            EXPECT_NE(text.find(c.refused_for), std::string::npos) << text;
            EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
            continue;
        }
        ASSERT_FALSE(bytes.empty()) << c.name;
        EXPECT_TRUE(recorder.records().empty()) << c.name;
        expect_valid_container(bytes);
        const auto tags = tags_of(parse(bytes));
        for (uint16_t t : c.left_out) EXPECT_EQ(std::count(tags.begin(), tags.end(), t), 0) << c.name << " tag " << t;
    }
}

}  // namespace pof_writer_test
