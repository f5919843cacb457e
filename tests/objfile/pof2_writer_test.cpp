// The object model's file writer: packet encodings, the packets and counts
// of write_sof/write_msf/write_pmsf, compression, refusals of records that
// cannot be written, failed streams leaving no file, and copies through the
// parser.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "pathkit/pathkit.h"
#include "progshared/crc_engine.h"
#include "pgmio_pof2_sys.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace pof2_writer_test {

namespace {

using test_support::TempDir;
using BYTES = std::vector<uint8_t>;

std::string pof2_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const PGMIO_POF2_ERROR& e) {
        return e.what();
    }
    return "<none>";
}

// The file's bytes, gunzipped when they are gzip.
BYTES file_bytes(const std::filesystem::path& p) {
    BYTES raw = test_support::read_bytes(p);
    if (raw.size() < 2 || raw[0] != 0x1F || raw[1] != 0x8B) return raw;
    BYTES out;
    gzFile f = gzopen(p.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return out;
}

bool is_gzip(const std::filesystem::path& p) {
    const BYTES raw = test_support::read_bytes(p);
    return raw.size() >= 2 && raw[0] == 0x1F && raw[1] == 0x8B;
}

struct PACKET {
    uint16_t tag;
    BYTES payload;
};

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The packets after the 12-byte header.
std::vector<PACKET> packets_of(const BYTES& file) {
    std::vector<PACKET> out;
    std::size_t at = 12;
    while (at + 6 <= file.size()) {
        const uint16_t tag = static_cast<uint16_t>(file[at] | (file[at + 1] << 8));
        const uint32_t len = le32(&file[at + 2]);
        EXPECT_LE(at + 6 + len, file.size());
        if (at + 6 + len > file.size()) break;
        out.push_back({tag, BYTES(file.begin() + static_cast<long>(at + 6),
                                  file.begin() + static_cast<long>(at + 6 + len))});
        at += 6 + len;
    }
    EXPECT_EQ(at, file.size());
    return out;
}

std::vector<uint16_t> tags_of(const BYTES& file) {
    std::vector<uint16_t> tags;
    for (const PACKET& p : packets_of(file)) tags.push_back(p.tag);
    return tags;
}

const PACKET* find_tag(const std::vector<PACKET>& packets, uint16_t tag) {
    for (const PACKET& p : packets)
        if (p.tag == tag) return &p;
    return nullptr;
}

uint16_t x25_residue(const BYTES& file) {
    const PGMIO_CRC& crc = pgmio_crc16_x25();
    return static_cast<uint16_t>(crc.update(crc.start(), file.data(), file.size()));
}

class LEGACY : public PGMIO_IPOF2_LEGACY {
public:
    explicit LEGACY(uint32_t code, bool use_image) : m_code(code), m_use_image(use_image) {}
    uint32_t get_jtag_user_code() override { return m_code; }
    void set_jtag_user_code(uint32_t value) override { m_code = value; }
    bool use_image_checksum() override { return m_use_image; }

private:
    uint32_t m_code;
    bool m_use_image;
};

// Records of a small design: the six data sections (4 and 5 belong to the
// record), a mask and the metadata of a device the index does not know.
class Pof2Writer : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < m_cram.size(); ++i) m_cram[i] = static_cast<uint8_t>(i * 13 + 1);
        m_data.set_section(0, 32, 0, m_option.data());
        m_data.set_section(1, 32, 0, m_shadow.data());
        m_data.set_section(2, 100, 0x0801, m_cram.data());
        m_data.set_section(3, 16, 0, m_cff.data());
        m_data.set_section(4, 24, 0, new uint8_t[3]{7, 8, 9});
        m_data.set_section(5, 8, 0, new uint8_t[1]{0x42});
        m_metadata.set_creator_id("creator");
        m_metadata.set_device_name("NO_SUCH_DEVICE");
        m_metadata.set_icd_device_name("ICD");
        m_metadata.set_icd_version("1");
        m_metadata.set_comment_text("comment");
    }
    void TearDown() override { cfg_test_clear(); }

    void set_mask_sections(const std::vector<int>& sections) {
        for (int s : sections) m_mask.set_section(s, 64, 0, m_mask_bytes.data());
        m_mask.set_mask_name("region");
    }

    TempDir m_dir;
    PGMIO_POF2_IO m_io;
    PGMIO_POF2_METADATA m_metadata;
    PGMIO_POF2_DATA m_data;
    PGMIO_POF2_MASK_DATA m_mask;
    BYTES m_option = BYTES{1, 2, 3, 4}, m_shadow = BYTES{5, 6, 7, 8}, m_cram = BYTES(13), m_cff = BYTES{0xA, 0xB};
    BYTES m_mask_bytes = BYTES{1, 0, 2, 0, 3, 0, 4, 0};
};

TEST_F(Pof2Writer, SofWithoutOptionalMetadataHasThirteenPacketsInOrder) {
    const auto path = m_dir / "a.sof";
    m_io.write_sof(path.string(), &m_metadata, &m_data, nullptr);
    const BYTES file = file_bytes(path);
    EXPECT_FALSE(is_gzip(path));
    EXPECT_EQ(BYTES(file.begin(), file.begin() + 12), (BYTES{0x53, 0x4F, 0x46, 0, 0, 0, 0, 0, 0x0D, 0, 0, 0}));
    EXPECT_EQ(tags_of(file), (std::vector<uint16_t>{1, 2, 43, 47, 3, 44, 44, 19, 17, 21, 41, 42, 8}));
    EXPECT_EQ(x25_residue(file), 0xF0B8);

    const std::vector<PACKET> packets = packets_of(file);
    EXPECT_EQ(packets[3].payload, (BYTES{4, 0, 'I', 'C', 'D', 0, 2, 0, '1', 0}));
    EXPECT_EQ(packets[4].payload, (BYTES{'c', 'o', 'm', 'm', 'e', 'n', 't', 0}));
    EXPECT_EQ(packets[5].payload, (BYTES{0, 1, 2, 3, 4}));
    EXPECT_EQ(packets[6].payload, (BYTES{1, 5, 6, 7, 8}));
    // Unknown device, no legacy object: the user code is all ones.
    EXPECT_EQ(packets[7].payload, (BYTES{0, 0, 0, 0, 32, 0, 32, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // 100 bits: 13 bytes after the 12-byte area header; the flags are kept.
    ASSERT_EQ(packets[8].payload.size(), 25u);
    EXPECT_EQ(BYTES(packets[8].payload.begin(), packets[8].payload.begin() + 12),
              (BYTES{0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0x01, 0x08}));
    EXPECT_EQ(BYTES(packets[8].payload.begin() + 12, packets[8].payload.end()), m_cram);
    EXPECT_EQ(packets[11].payload, (BYTES{0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0x42}));
}

TEST_F(Pof2Writer, SofCarriesCommentInfoOptionalPacketsAndTheLegacyUserCode) {
    PGMIO_POF2_SOF_STRINGS strings;
    strings.comment_info = "abc";
    strings.core_strings = "cores";
    m_metadata.set_sof_strings(strings);
    const std::string sld = "sld", debug = "dbg!";
    m_metadata.set_sof_files(PGMIO_POF2_SOF_FILES{&sld, &debug});
    m_metadata.set_pofid(0x11);
    m_metadata.set_prpof_id(0x22);
    m_metadata.set_project_hash("HASH");
    LEGACY legacy(0x1234, false);
    const auto path = m_dir / "b.sof";
    m_io.write_sof(path.string(), &m_metadata, &m_data, &legacy);
    const BYTES file = file_bytes(path);
    EXPECT_EQ(le32(&file[8]), 19u);
    EXPECT_EQ(tags_of(file),
              (std::vector<uint16_t>{1, 2, 43, 47, 23, 3, 51, 29, 36, 22, 59, 44, 44, 19, 17, 21, 41, 42, 8}));
    const std::vector<PACKET> packets = packets_of(file);
    EXPECT_EQ(find_tag(packets, 3)->payload, (BYTES{'(', 'a', 'b', 'c', ')', 0}));
    EXPECT_EQ(find_tag(packets, 29)->payload, (BYTES{'s', 'l', 'd'}));
    EXPECT_EQ(find_tag(packets, 59)->payload, (BYTES{'H', 'A', 'S', 'H'}));
    // The whole JTAG_USER packet, header included.
    const BYTES jtag{0x13, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0x20, 0, 0, 0, 1, 0, 0x34, 0x12, 0, 0};
    EXPECT_NE(std::search(file.begin(), file.end(), jtag.begin(), jtag.end()), file.end());
    EXPECT_EQ(x25_residue(file), 0xF0B8);
}

TEST_F(Pof2Writer, MsfWritesTheMaskPacketsInFixedOrderAndCompressesUnlessSwitchedOff) {
    set_mask_sections({2, 4, 9});
    m_metadata.set_prpof_id(5);
    const auto path = m_dir / "m.msf";
    m_io.write_msf(path.string(), &m_metadata, &m_mask);
    EXPECT_TRUE(is_gzip(path));
    const BYTES file = file_bytes(path);
    EXPECT_EQ(BYTES(file.begin(), file.begin() + 6), (BYTES{'M', 'S', 'F', 0, 0, 0}));
    EXPECT_EQ(le32(&file[8]), 10u);
    EXPECT_EQ(tags_of(file), (std::vector<uint16_t>{1, 2, 43, 47, 51, 3, 32, 48, 49, 8}));
    const std::vector<PACKET> packets = packets_of(file);
    EXPECT_EQ(packets[6].payload, (BYTES{7, 0, 'r', 'e', 'g', 'i', 'o', 'n', 0, 64, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3,
                                         0, 4, 0}));
    EXPECT_EQ(x25_residue(file), 0xF0B8);

    cfg_test_set_value("pgmio_disable_msf_compression", "on");
    const auto plain = m_dir / "p.msf";
    m_io.write_msf(plain.string(), &m_metadata, &m_mask);
    EXPECT_FALSE(is_gzip(plain));
    EXPECT_EQ(test_support::read_bytes(plain), file);
}

TEST_F(Pof2Writer, PmsfCombinesDataAndMaskWithIdListAndDebugFiles) {
    set_mask_sections({2, 4, 6, 13});
    m_metadata.set_prpof_ids({0x100000002ull, 0x300000004ull});
    m_metadata.set_prpof_id(9);  // not written when a list is present
    const std::string debug = "d";
    m_metadata.set_sof_files(PGMIO_POF2_SOF_FILES{nullptr, &debug});
    const auto path = m_dir / "x.pmsf";
    m_io.write_pmsf(path.string(), &m_metadata, &m_data, &m_mask, nullptr);
    EXPECT_TRUE(is_gzip(path));
    const BYTES file = file_bytes(path);
    EXPECT_EQ(BYTES(file.begin(), file.begin() + 6), (BYTES{'P', 'M', 'S', 'F', 0, 0}));
    EXPECT_EQ(le32(&file[8]), 4u + 1 + 1 + 13);
    EXPECT_EQ(tags_of(file),
              (std::vector<uint16_t>{1, 2, 43, 47, 63, 3, 36, 44, 44, 19, 17, 21, 41, 42, 32, 48, 38, 64, 8}));
    EXPECT_EQ(find_tag(packets_of(file), 63)->payload,
              (BYTES{2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(x25_residue(file), 0xF0B8);
}

TEST_F(Pof2Writer, ListenerEncodesHeaderTypeAndCountedTexts) {
    const auto path = m_dir / "w.sof";
    std::unique_ptr<PGMIO_IPOF2_LISTENER> w(m_io.get_parser()->create_writer(path.string(), false));
    w->header("sof_1_long", 0, 3);
    w->icd_device_name2("AB", "1");
    uint8_t bits[13] = {};
    w->cram_data(0, 100, bits);
    w->terminator();
    w.reset();
    const BYTES file = file_bytes(path);
    EXPECT_EQ(BYTES(file.begin(), file.begin() + 6), (BYTES{0x53, 0x4F, 0x46, 0x5F, 0x31, 0x5F}));
    const std::vector<PACKET> packets = packets_of(file);
    EXPECT_EQ(packets[0].payload, (BYTES{3, 0, 0x41, 0x42, 0, 2, 0, 0x31, 0}));
    EXPECT_EQ(packets[1].payload.size(), 25u);

    const auto short_type = m_dir / "s.sof";
    w.reset(m_io.get_parser()->create_writer(short_type.string(), false));
    w->header("sof_1", 0, 1);
    w->terminator();
    w.reset();
    const BYTES s = file_bytes(short_type);
    EXPECT_EQ(BYTES(s.begin(), s.begin() + 6), (BYTES{0x53, 0x4F, 0x46, 0x5F, 0x31, 0x00}));
}

TEST_F(Pof2Writer, UnfinishedOrRefusedWritesLeaveNoFileAndKeepAnEarlierOne) {
    const auto path = m_dir / "keep.sof";
    test_support::write_text(path, "earlier");
    {
        // No TERMINATOR: the file is not committed.
        std::unique_ptr<PGMIO_IPOF2_LISTENER> w(m_io.get_parser()->create_writer(path.string(), false));
        w->header("SOF", 0, 1);
        EXPECT_EQ(pof2_error([&] { w->unknown_tag(5, 2); }), "Should never write an unknown tag");
    }
    EXPECT_EQ(test_support::read_text(path), "earlier");

    // A data section never set, and option registers of different sizes.
    PGMIO_POF2_DATA partial;
    partial.set_section(0, 32, 0, m_option.data());
    EXPECT_EQ(pof2_error([&] { m_io.write_sof(path.string(), &m_metadata, &partial, nullptr); }),
              "r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION");
    PGMIO_POF2_DATA uneven;
    BYTES wide(8);
    uneven.set_section(0, 32, 0, m_option.data());
    uneven.set_section(1, 64, 0, wide.data());
    for (int s = 2; s < 6; ++s) uneven.set_section(s, 0, 0, nullptr);
    EXPECT_EQ(pof2_error([&] { m_io.write_sof(path.string(), &m_metadata, &uneven, nullptr); }),
              "num_option_bytes == num_shadow_option_bytes");
    // A mask whose sections set holds a section that is written as empty.
    set_mask_sections({2, 4});
    m_mask.set_section(7, 0, 0, nullptr);
    EXPECT_EQ(pof2_error([&] { m_io.write_msf(path.string(), &m_metadata, &m_mask); }), "n_sections == n_written");

    // A stream that fails part-way.
    htl_test_fail_writes_after(40);
    EXPECT_NE(pof2_error([&] { m_io.write_sof(path.string(), &m_metadata, &m_data, nullptr); }), "<none>");
    htl_test_clear_write_failure();
    EXPECT_EQ(test_support::read_text(path), "earlier");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), std::filesystem::directory_iterator()),
              1);

    // A folder that does not exist.
    EXPECT_NE(pof2_error([&] { m_io.write_sof((m_dir / "no" / "a.sof").string(), &m_metadata, &m_data, nullptr); }),
              "<none>");
}

TEST_F(Pof2Writer, KnownDeviceNeedsTheImageForItsUserCode) {
    device_fixture::ROOT root(device_fixture::parts_line(device_fixture::PARTS_ENTRY{}) + "\n");
    m_metadata.set_device_name("DEV1");
    const auto path = m_dir / "k.sof";
    // Records set in memory have no image until own_sections builds it.
    EXPECT_EQ(test_support::internal_error([&] { m_io.write_sof(path.string(), &m_metadata, &m_data, nullptr); }),
              "image != NULL");
    EXPECT_FALSE(std::filesystem::exists(path));
    // A legacy object that supplies the code needs no image.
    LEGACY legacy(0xABCD, false);
    m_io.write_sof(path.string(), &m_metadata, &m_data, &legacy);
    EXPECT_EQ(find_tag(packets_of(file_bytes(path)), 19)->payload,
              (BYTES{0, 0, 0, 0, 32, 0, 32, 0, 0, 0, 1, 0, 0xCD, 0xAB, 0, 0}));
}

TEST_F(Pof2Writer, InternalErrorEndingTheProcessLeavesTheFolderAsItWas) {
    // In a program an internal error ends the process (here a child
    // process), so no destructor removes the temporary file. DEV1 is known:
    // its user code needs the image, which records set in memory lack.
    device_fixture::ROOT root(device_fixture::parts_line(device_fixture::PARTS_ENTRY{}) + "\n");
    set_mask_sections({2, 4});
    const auto path = m_dir / "keep.sof";
    test_support::write_text(path, "earlier");
    struct CASE {
        const char* what;
        std::function<void()> write;
    };
    const CASE cases[] = {
        {"SOF, refused before the file is made",
         [&] {
             m_metadata.set_device_name("DEV1");
             m_io.write_sof(path.string(), &m_metadata, &m_data, nullptr);
         }},
        {"PMSF, refused before the file is made",
         [&] {
             m_metadata.set_device_name("DEV1");
             m_io.write_pmsf(path.string(), &m_metadata, &m_data, &m_mask, nullptr);
         }},
        {"a copy whose UNVM bytes do not match their bit count, found while writing",
         [&] {
             std::unique_ptr<PGMIO_IPOF2_LISTENER> w(m_io.get_parser()->create_writer(path.string(), false));
             w->header("SOF", 0, 2);
             w->unvm_data(64, std::string(3, 'x'));
         }},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(test_support::exit_code_in_child(c.write), 2) << c.what;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"keep.sof"}) << c.what;
        EXPECT_EQ(test_support::read_text(path), "earlier") << c.what;
    }
}

TEST_F(Pof2Writer, WriteReadWriteAndParseCopyAreByteIdentical) {
    PGMIO_POF2_SOF_STRINGS strings;
    strings.core_strings = "cores";
    m_metadata.set_sof_strings(strings);
    m_metadata.set_pofid(3);
    set_mask_sections({2, 4, 9});
    m_metadata.set_prpof_id(5);
    const auto sof = m_dir / "a.sof", msf = m_dir / "a.msf", pmsf = m_dir / "a.pmsf";
    m_io.write_sof(sof.string(), &m_metadata, &m_data, nullptr);
    m_io.write_msf(msf.string(), &m_metadata, &m_mask);
    m_io.write_pmsf(pmsf.string(), &m_metadata, &m_data, &m_mask, nullptr);

    {
        std::unique_ptr<PGMIO_IPOF2_METADATA> md(m_io.create_metadata());
        std::unique_ptr<PGMIO_IPOF2_DATA> data(m_io.create_data());
        m_io.read(sof.string(), md.get(), data.get(), nullptr);
        m_io.write_sof((m_dir / "b.sof").string(), md.get(), data.get(), nullptr);
        EXPECT_EQ(file_bytes(m_dir / "b.sof"), file_bytes(sof));
    }
    {
        std::unique_ptr<PGMIO_IPOF2_METADATA> md(m_io.create_metadata());
        std::unique_ptr<PGMIO_IPOF2_MASK> mask(m_io.create_mask());
        m_io.read_msf(msf.string(), md.get(), mask.get());
        m_io.write_msf((m_dir / "b.msf").string(), md.get(), mask.get());
        EXPECT_EQ(file_bytes(m_dir / "b.msf"), file_bytes(msf));
    }
    {
        std::unique_ptr<PGMIO_IPOF2_METADATA> md(m_io.create_metadata());
        std::unique_ptr<PGMIO_IPOF2_DATA> data(m_io.create_data());
        std::unique_ptr<PGMIO_IPOF2_MASK> mask(m_io.create_mask());
        m_io.read_pmsf(pmsf.string(), md.get(), data.get(), mask.get(), nullptr);
        m_io.write_pmsf((m_dir / "b.pmsf").string(), md.get(), data.get(), mask.get(), nullptr);
        EXPECT_EQ(file_bytes(m_dir / "b.pmsf"), file_bytes(pmsf));
    }
    {
        std::unique_ptr<PGMIO_IPOF2_LISTENER> copy(m_io.get_parser()->create_writer((m_dir / "c.sof").string(), false));
        m_io.get_parser()->parse(sof.string(), copy.get(), nullptr);
    }
    EXPECT_EQ(test_support::read_bytes(m_dir / "c.sof"), test_support::read_bytes(sof));
}

}  // namespace

}  // namespace pof2_writer_test
