// Tests of the HPS IOCSR file writer and reader (PGMIO_HPS_IOCSR_WRITER):
// the byte layout and its CRC against an independent bitwise CRC-16/X-25,
// round trips, the reader's refusals of damaged files, list and dump modes,
// and the writer's all-or-nothing output.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_hps_iocsr_export.h"
#include "prefstore/prefstore.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace hiof_file_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

// Reference CRC-16/X-25 (reflected 0x1021, init 0xFFFF, final complement),
// bit by bit.
uint16_t x25_register(const uint8_t* data, size_t n, uint16_t crc = 0xFFFF) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}
uint16_t x25(const uint8_t* data, size_t n) { return static_cast<uint16_t>(~x25_register(data, n)); }

void put16(BYTES& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(BYTES& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const BYTES& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A hand-built file: type text, format word, packets, terminator, CRC.
struct FILE_BUILDER {
    BYTES bytes;
    explicit FILE_BUILDER(const std::string& type = "HIOF", uint32_t format = 1) {
        for (size_t i = 0; i < 6; ++i) bytes.push_back(i < type.size() ? uint8_t(type[i]) : 0);
        put32(bytes, format);
    }
    FILE_BUILDER& packet(uint16_t tag, const BYTES& payload, int64_t length = -1) {
        put16(bytes, tag);
        put32(bytes, length < 0 ? uint32_t(payload.size()) : uint32_t(length));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    FILE_BUILDER& name(const std::string& n) {
        BYTES p(n.begin(), n.end());
        p.push_back(0);
        return packet(2, p);
    }
    FILE_BUILDER& header(uint32_t alignment, uint32_t ids, uint32_t count) {
        BYTES p;
        put32(p, alignment | ids << 4 | count << 12);
        return packet(39, p);
    }
    // A segment with the given (id, value) pairs and data bytes.
    FILE_BUILDER& segment(const std::vector<std::pair<uint8_t, uint32_t>>& fields, const BYTES& data) {
        BYTES p;
        for (const auto& [id, value] : fields) {
            p.push_back(id);
            put32(p, value);
        }
        p.push_back(5);
        p.insert(p.end(), data.begin(), data.end());
        return packet(40, p);
    }
    BYTES finish() {
        BYTES out = bytes;
        put16(out, 8);
        put16(out, 0);
        put16(out, x25(out.data(), out.size()));
        return out;
    }
};

std::vector<std::pair<uint8_t, uint32_t>> fields(uint32_t index, uint32_t bits, uint32_t bytes, uint32_t start,
                                                 uint32_t block) {
    return {{0, index}, {1, bits}, {2, bytes}, {3, start}, {4, block}};
}

HPS_IOCSR_INFO* record(uint32_t index, uint32_t bits, uint32_t bytes, uint32_t start, uint32_t block, uint8_t seed) {
    auto* r = new HPS_IOCSR_INFO();
    r->index = index;
    r->size_bits = bits;
    r->size_bytes = bytes;
    r->start_index = start;
    r->block = block;
    const uint32_t n = (bits + 7) / 8;
    r->data = new unsigned char[n == 0 ? 1 : n]();
    for (uint32_t i = 0; i < n; ++i) r->data[i] = uint8_t(seed + 37 * i);
    if (bits % 8 != 0) r->data[n - 1] &= uint8_t((1u << (bits % 8)) - 1);
    return r;
}

using LIST = std::unique_ptr<std::vector<HPS_IOCSR_INFO*>, void (*)(std::vector<HPS_IOCSR_INFO*>*)>;
LIST new_list() { return LIST(new std::vector<HPS_IOCSR_INFO*>(), pgmio_delete_hps_iocsr_list); }

class HIOF_TEST : public test_support::SettingsFixture {
protected:
    std::vector<unsigned> ids() const {
        std::vector<unsigned> out;
        for (const MSG_RECORD& r : m_messages.records()) out.push_back(r.id);
        return out;
    }
    bool read(const fs::path& file, std::vector<HPS_IOCSR_INFO*>* list) {
        PGMIO_HPS_IOCSR_WRITER writer;
        std::vector<HPS_IOCSR_INFO*>* holder = list;
        return writer.pgmio_read_hiof_file(FIO_PATH(file.string()), &holder, nullptr, nullptr);
    }
    test_support::TempDir m_dir;
    MSG_RECORDER m_messages;
};

TEST(HIOF_CRC_REFERENCE, CatalogueCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(x25(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x906E);
}

TEST_F(HIOF_TEST, OneSegmentLayoutByteByByte) {
    LIST list = new_list();
    list->push_back(record(3, 13, 4, 30, 2, 0x5A));
    const fs::path file = m_dir.path() / "one.hiof";
    PGMIO_HPS_IOCSR_WRITER writer;
    const uint32_t header = 4 | 6 << 4 | 1 << 12;
    ASSERT_TRUE(writer.pgmio_write_hiof_file(FIO_PATH(file.string()), "X", list.get(), header));
    const BYTES b = test_support::read_bytes(file);
    ASSERT_EQ(b.size(), 10u + 8 + 10 + (32 + 4) + 6);
    EXPECT_EQ(BYTES(b.begin(), b.begin() + 6), (BYTES{'H', 'I', 'O', 'F', 0, 0}));
    EXPECT_EQ(get32(b, 6), 1u);
    EXPECT_EQ(BYTES(b.begin() + 10, b.begin() + 18), (BYTES{2, 0, 2, 0, 0, 0, 'X', 0}));
    EXPECT_EQ(BYTES(b.begin() + 18, b.begin() + 24), (BYTES{39, 0, 4, 0, 0, 0}));
    EXPECT_EQ(get32(b, 24), header);
    EXPECT_EQ(BYTES(b.begin() + 28, b.begin() + 30), (BYTES{40, 0}));
    EXPECT_EQ(get32(b, 30), 30u);
    const size_t p = 34;
    const uint32_t expect[5] = {3, 13, 4, 30, 2};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b[p + 5 * i], i);
        EXPECT_EQ(get32(b, p + 5 * i + 1), expect[i]);
    }
    EXPECT_EQ(b[p + 25], 5);
    EXPECT_EQ(b[p + 26], (*list)[0]->data[0]);
    EXPECT_EQ(b[p + 27], (*list)[0]->data[1]);
    EXPECT_EQ(b[p + 28], 0);
    EXPECT_EQ(b[p + 29], 0);
    EXPECT_EQ(BYTES(b.end() - 6, b.end() - 2), (BYTES{8, 0, 0, 0}));
    const uint16_t stored = uint16_t(b[b.size() - 2] | b[b.size() - 1] << 8);
    EXPECT_EQ(stored, x25(b.data(), b.size() - 2));
    // The register over the whole file ends at the RFC 1662 good residue.
    EXPECT_EQ(x25_register(b.data(), b.size()), 0xF0B8);

    LIST back = new_list();
    ASSERT_TRUE(read(file, back.get()));
    ASSERT_EQ(back->size(), 1u);
    const HPS_IOCSR_INFO& r = *(*back)[0];
    EXPECT_EQ(r.index, 3u);
    EXPECT_EQ(r.size_bits, 13u);
    EXPECT_EQ(r.size_bytes, 4u);
    EXPECT_EQ(r.start_index, 30u);
    EXPECT_EQ(r.block, 2u);
    EXPECT_EQ(r.data[0], (*list)[0]->data[0]);
    EXPECT_EQ(r.data[1], (*list)[0]->data[1]);
    EXPECT_TRUE(m_messages.records().empty());
}

TEST_F(HIOF_TEST, ListsOfOneAndOfTheMostRecordsRoundTrip) {
    for (const uint32_t count : {1u, 255u}) {
        LIST list = new_list();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t bits = 1 + (i * 53) % 300;
            const uint32_t bytes = ((bits + 7) / 8 + 3) / 4 * 4;
            list->push_back(record(i, bits, bytes, 7 * i, 1 + i % 3, uint8_t(i)));
        }
        const fs::path file = m_dir.path() / ("n" + std::to_string(count) + ".hiof");
        PGMIO_HPS_IOCSR_WRITER writer;
        ASSERT_TRUE(writer.pgmio_write_hiof_file(FIO_PATH(file.string()), "DEVICE", list.get(),
                                                 4 | 6 << 4 | count << 12));
        LIST back = new_list();
        // Records already in the list stay in front.
        back->push_back(record(99, 8, 1, 0, 1, 1));
        ASSERT_TRUE(read(file, back.get())) << count;
        ASSERT_EQ(back->size(), count + 1);
        EXPECT_EQ((*back)[0]->index, 99u);
        for (uint32_t i = 0; i < count; ++i) {
            const HPS_IOCSR_INFO& a = *(*list)[i];
            const HPS_IOCSR_INFO& b = *(*back)[i + 1];
            ASSERT_EQ(b.index, a.index);
            ASSERT_EQ(b.size_bits, a.size_bits);
            ASSERT_EQ(b.size_bytes, a.size_bytes);
            ASSERT_EQ(b.start_index, a.start_index);
            ASSERT_EQ(b.block, a.block);
            ASSERT_EQ(BYTES(b.data, b.data + (b.size_bits + 7) / 8), BYTES(a.data, a.data + (a.size_bits + 7) / 8));
        }
    }
}

TEST_F(HIOF_TEST, ReaderAcceptsAndRefusesHandBuiltFiles) {
    const BYTES two = {0xAB, 0x01};
    struct CASE {
        const char* what;
        BYTES bytes;
        unsigned id;  // 0: accepted
    };
    auto good = [&](const std::string& type = "HIOF") {
        return FILE_BUILDER(type).name("X").header(4, 6, 1).segment(fields(0, 13, 4, 0, 1), {0xAB, 0x01, 0, 0});
    };
    BYTES crc_wrong = good().finish();
    crc_wrong.back() ^= 0x01;
    BYTES trailing = good().finish();
    trailing.push_back(0);
    BYTES nineteen = FILE_BUILDER().bytes;
    nineteen.resize(19, 0);
    BYTES eighteen = FILE_BUILDER().bytes;
    eighteen.resize(18, 0);
    const std::vector<CASE> cases = {
        {"writer's layout", good().finish(), 0},
        {"type text in lower case", good("hiof").finish(), 0},
        {"type text of three letters", good("HIO").finish(), 210006},
        {"format word bit 0 clear", FILE_BUILDER("HIOF", 2).name("X").header(4, 6, 1).segment(fields(0, 13, 4, 0, 1), {0xAB, 1, 0, 0}).finish(), 210006},
        {"18 bytes", eighteen, 210006},
        {"19 bytes", nineteen, 210026},
        {"stored CRC wrong", crc_wrong, 210026},
        {"byte after the CRC", trailing, 210026},
        {"three segments announced, two present",
         FILE_BUILDER().name("X").header(4, 6, 3).segment(fields(0, 13, 4, 0, 1), {0xAB, 1, 0, 0})
             .segment(fields(1, 13, 4, 0, 1), {0xAB, 1, 0, 0}).finish(), 210026},
        {"unknown tag of five bytes between segments",
         FILE_BUILDER().name("X").header(4, 6, 2).segment(fields(0, 13, 4, 0, 1), {0xAB, 1, 0, 0})
             .packet(77, {1, 2, 3, 4, 5}).segment(fields(1, 13, 4, 0, 1), {0xAB, 1, 0, 0}).finish(), 0},
        {"fields in the order 4 to 0",
         FILE_BUILDER().name("X").header(4, 6, 1)
             .segment({{4, 1}, {3, 0}, {2, 4}, {1, 13}, {0, 0}}, {0xAB, 1, 0, 0}).finish(), 0},
        {"six pairs under a field-id count of 6",
         FILE_BUILDER().name("X").header(4, 6, 1)
             .segment({{0, 0}, {1, 13}, {2, 4}, {3, 0}, {4, 1}, {6, 9}}, {0xAB, 1, 0, 0}).finish(), 210026},
        {"header of eight bytes", FILE_BUILDER().name("X").packet(39, {0x64, 0x10, 0, 0, 0, 0, 0, 0})
             .segment(fields(0, 13, 4, 0, 1), {0xAB, 1, 0, 0}).finish(), 210026},
        {"segment before the header",
         FILE_BUILDER().name("X").segment(fields(0, 13, 4, 0, 1), {0xAB, 1, 0, 0}).header(4, 6, 1).finish(), 210026},
        {"no segment", FILE_BUILDER().name("X").header(4, 6, 0).finish(), 210026},
        {"size_bytes below the data", FILE_BUILDER().name("X").header(4, 6, 1).segment(fields(0, 40, 2, 0, 1), {1, 2}).finish(), 210026},
        {"device name longer than the file",
         FILE_BUILDER().packet(2, {'X', 0}, 0x7FFFFFF0).header(4, 6, 1).segment(fields(0, 13, 4, 0, 1), {0xAB, 1, 0, 0}).finish(), 210026},
        {"unknown packet longer than the file",
         FILE_BUILDER().name("X").header(4, 6, 1).packet(77, {1}, 0xFFFFFFFF).segment(fields(0, 13, 4, 0, 1), {0xAB, 1, 0, 0}).finish(), 210026},
        {"segment length beyond the file",
         FILE_BUILDER().name("X").header(4, 6, 1).packet(40, {0, 0, 0, 0, 0, 5}, 0xFFFFFF00).finish(), 210026},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        const fs::path file = m_dir.path() / "case.hiof";
        test_support::write_bytes(file, c.bytes);
        LIST back = new_list();
        const bool ok = read(file, back.get());
        EXPECT_EQ(ok, c.id == 0) << c.what;
        if (c.id == 0) {
            EXPECT_TRUE(m_messages.records().empty()) << c.what;
            ASSERT_FALSE(back->empty()) << c.what;
            EXPECT_EQ((*back)[0]->size_bits, 13u) << c.what;
            EXPECT_EQ((*back)[0]->size_bytes, 4u) << c.what;
            EXPECT_EQ((*back)[0]->block, 1u) << c.what;
            EXPECT_EQ(BYTES((*back)[0]->data, (*back)[0]->data + 2), two) << c.what;
        } else {
            EXPECT_EQ(ids(), std::vector<unsigned>{c.id}) << c.what;
        }
    }
    // A missing file.
    m_messages.clear();
    LIST back = new_list();
    EXPECT_FALSE(read(m_dir.path() / "missing.hiof", back.get()));
    EXPECT_EQ(ids(), std::vector<unsigned>{210006});
}

TEST_F(HIOF_TEST, DumpModePrintsTheSummaryAndOnRequestTheDataWords) {
    const fs::path file = m_dir.path() / "dump.hiof";
    test_support::write_bytes(file, FILE_BUILDER().name("DEV").header(4, 6, 1)
                                        .segment(fields(2, 40, 8, 30, 1), {1, 2, 3, 4, 5, 0, 0, 0}).finish());
    const std::string full = FIO_PATH(file.string()).fullpath();
    const BYTES bytes = test_support::read_bytes(file);
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", unsigned(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8));
    const std::string summary = std::string("                          File: ") + full + "\n" +
                                "                      File CRC: " + crc + "\n" +
                                "                        Device: DEV\n"
                                "         Data aligment (Bytes): 4\n"
                                "              IOCSR enum count: 6\n"
                                "           Total segment count: 1\n"
                                "\n"
                                "                       Segment: 0\n"
                                "                         Index: 2\n"
                                "           Segment size (bits): 40\n"
                                "          Segment size (bytes): 8\n"
                                "           Segment start index: 30\n"
                                "                 Segment block: 1\n";
    PGMIO_HPS_IOCSR_WRITER writer;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(writer.pgmio_read_hiof_file(FIO_PATH(file.string()), nullptr, nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), summary);

    cfg_test_set_value("PGMIO_PRINT_HPS_IOCSR_INFO", "on");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(writer.pgmio_read_hiof_file(FIO_PATH(file.string()), nullptr, nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), summary + "\n\nSegment 0\n\t0x04030201\n\t0x00000005\n");

    // A refused file prints nothing in dump mode.
    test_support::write_bytes(file, FILE_BUILDER().name("DEV").header(4, 6, 2)
                                        .segment(fields(2, 40, 8, 30, 1), {1, 2, 3, 4, 5, 0, 0, 0}).finish());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writer.pgmio_read_hiof_file(FIO_PATH(file.string()), nullptr, nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(HIOF_TEST, MixedOutputArgumentsAndWrongExtensionAreInternalErrors) {
    const fs::path file = m_dir.path() / "x.hiof";
    test_support::write_bytes(file, FILE_BUILDER().name("X").header(4, 6, 1).segment(fields(0, 13, 4, 0, 1), {1, 1, 0, 0}).finish());
    PGMIO_HPS_IOCSR_WRITER writer;
    std::string text;
    EXPECT_THROW(writer.pgmio_read_hiof_file(FIO_PATH(file.string()), nullptr, &text, nullptr),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    LIST list = new_list();
    list->push_back(record(0, 8, 1, 0, 1, 1));
    EXPECT_THROW(writer.pgmio_write_hiof_file(FIO_PATH((m_dir.path() / "x.rbf").string()), "X", list.get(), 0x1061),
                 MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(HIOF_TEST, FailedWriteLeavesNoFileAndKeepsTheEarlierOne) {
    LIST list = new_list();
    list->push_back(record(0, 8, 1, 0, 1, 1));
    PGMIO_HPS_IOCSR_WRITER writer;
    // A target that is a folder cannot be replaced.
    const fs::path folder = m_dir.path() / "taken.hiof";
    fs::create_directory(folder);
    EXPECT_FALSE(writer.pgmio_write_hiof_file(FIO_PATH(folder.string()), "X", list.get(), 0x1061));
    EXPECT_EQ(ids(), std::vector<unsigned>{210006});
    EXPECT_EQ(m_messages.records()[0].text, "Can't save or open file " + FIO_PATH(folder.string()).fullpath());
    EXPECT_TRUE(fs::is_directory(folder));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(m_dir.path())) entries += e.path() != folder;
    EXPECT_EQ(entries, 0u);
    // A missing folder.
    m_messages.clear();
    EXPECT_FALSE(writer.pgmio_write_hiof_file(FIO_PATH((m_dir.path() / "no" / "x.hiof").string()), "X", list.get(), 0x1061));
    EXPECT_EQ(ids(), std::vector<unsigned>{210006});
}

}  // namespace

}  // namespace hiof_file_test
