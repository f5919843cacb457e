// The ".pcf" programming-control file reader: header check, record walk,
// section readers and read_from_file, on hand-laid bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "records/pcf_test_bytes.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace pcf_reader_test {

namespace fs = std::filesystem;
using pcf_test::BYTES;
using pcf_test::RECORD;

namespace {

constexpr unsigned k_corrupted_file_id = 19192;

struct LIST_DELETER {
    void operator()(PGMIO_PCF_FILE_INFO_LIST* list) const {
        if (!list) return;
        for (PGMIO_PCF_FILE_INFO* info : *list) delete info;
        delete list;
    }
};
using LIST = std::unique_ptr<PGMIO_PCF_FILE_INFO_LIST, LIST_DELETER>;

// The record walk over bytes (the header is assumed to have passed).
LIST walk(const BYTES& f, MSG_RECORDER* recorder = nullptr) {
    std::optional<MSG_RECORDER> own;
    if (!recorder) own.emplace();
    FIO_BIN_IFILE file(f.b.data(), f.b.size(), "fixture.pcf");
    return LIST(PGMIO_PCF_DATA_SERVER::examine_control_file(file));
}

// Points the device-database folder at a fresh folder with "programmer".
class DeviceDbFolder {
public:
    DeviceDbFolder() {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        ::setenv("VELLUM_DEVICEDB", m_db.path().c_str(), 1);
        fs::create_directories(programmer());
    }
    ~DeviceDbFolder() {
        PGMIO_PCF_DATA_SERVER::end_read();
        PGMIO_PCF_DATA_SERVER::begin_read();
        if (m_old)
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        else
            ::unsetenv("VELLUM_DEVICEDB");
    }
    fs::path programmer() const { return m_db.path() / "programmer"; }
    const fs::path& path() const { return m_db.path(); }

private:
    test_support::TempDir m_db;
    std::optional<std::string> m_old;
};

}  // namespace

TEST(PcfHeader, TypeIsCheckedWithoutCaseAndVersionMustBe16) {
    struct Case {
        const char* type;
        int16_t version;
        bool pass;
        uint64_t position_after_failure;
    };
    const Case cases[] = {
        {"pcf", 16, true, 0},   {"PCF", 16, true, 0},  {"Pcf", 16, true, 0},
        {"pcf", 15, false, 8},  // a wrong version is not rewound
        {"abc", 16, false, 0},  // a wrong type seeks back to the start
        {"pcfx", 16, false, 0}, {"pc", 16, false, 0},  {"", 16, false, 0},
        {"pcf", -16, false, 8},
    };
    for (const Case& c : cases) {
        BYTES f;
        f.file_header(c.type, c.version);
        FIO_BIN_IFILE file(f.b.data(), f.b.size());
        EXPECT_EQ(PGMIO_PCF_DATA_SERVER::ge_fread_header(file), c.pass) << c.type << " " << c.version;
        EXPECT_EQ(file.tell(), c.pass ? 8u : c.position_after_failure) << c.type << " " << c.version;
    }

    // Six type bytes at most: text after the first NUL is ignored, and a
    // type that fills all six bytes is compared as six characters.
    BYTES padded;
    padded.file_header("pcf", 16);
    padded.u8(4, 'z');
    FIO_BIN_IFILE a(padded.b.data(), padded.b.size());
    EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::ge_fread_header(a));
    BYTES full;
    full.file_header("pcfpcf", 16);
    FIO_BIN_IFILE b(full.b.data(), full.b.size());
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::ge_fread_header(b));

    // A file shorter than its header fails.
    for (size_t n : {0u, 3u, 6u, 7u}) {
        BYTES f;
        f.file_header("pcf", 16);
        f.resize(n);
        FIO_BIN_IFILE file(f.b.data(), f.b.size());
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::ge_fread_header(file)) << n;
    }
}

// Two records; the first has every section, laid out of order and apart
// from each other, so only the positions of its header can find them.
TEST(PcfRecordWalk, ReadsEverySectionAtItsPositionAndFollowsTheContinuation) {
    BYTES f;
    f.file_header("pcf", 16);
    RECORD r;
    r.n_fields = 2;
    r.n_sid_values = 3;
    r.n_exceptions = 2;
    r.n_jedec = 1;
    r.sid_length = 4;
    r.sequence_length = 3;
    r.flags = 0x1234;
    r.format = 1;
    r.pos_sid = 60;          // 24 bytes: 60..83
    r.pos_sequence = 90;     // 6 bytes
    r.pos_jedec = 100;       // 16 bytes
    r.pos_exceptions = 120;  // 24 bytes
    r.pos_fields = 150;      // 40 bytes
    r.pos_parameters = 200;  // 3 x 236 = 708 bytes: 200..907
    r.length = 1000;
    r.continuation = 7;
    const size_t s = 8;
    pcf_test::record_header(f, s, r);
    for (uint16_t i = 0; i < 12; ++i) f.u16(s + 60 + 2 * i, uint16_t(0x5100 + i));
    f.u16(s + 90, 0xA001);
    f.u16(s + 92, 0xA002);
    f.u16(s + 94, 0xA003);
    // JEDEC: column count 5, row word 9.
    f.u16(s + 100, 11);
    f.u16(s + 102, 12);
    f.u16(s + 104, 5);
    f.u16(s + 106, 9);
    f.u32(s + 108, 0xCAFEF00D);
    f.u32(s + 112, 0x00030002);
    f.u16(s + 120, 1);
    f.u16(s + 122, 2);
    f.u32(s + 124, 0x11111111);
    f.u32(s + 128, 0x22222222);
    f.u16(s + 132, 3);
    f.u16(s + 134, 4);
    f.u32(s + 136, 0x33333333);
    f.u32(s + 140, 0x44444444);
    pcf_test::field(f, s + 150, 0x0102, 0x0304, 0x8000, 0x0004, 0xDEADBEEF, 0x1000, 0x01020304);
    pcf_test::field(f, s + 170, 7, 8, 9, 10, 11, 12, 13);
    for (uint32_t set = 0; set < 3; ++set) {
        const size_t at = s + 200 + 236 * set;
        f.u32(at, 0x100 + set);
        for (uint32_t w = 0; w < 115; ++w) f.u16(at + 4 + 2 * w, uint16_t(set * 1000 + w));
        f.u16(at + 234, 0xFFFF);  // reserved
    }
    // Second record right after the first record's length; data fields only
    // count here, with format 0 and empty sections.
    RECORD r2;
    r2.n_fields = 1;
    r2.pos_fields = 48;
    r2.length = 68;
    pcf_test::record_header(f, s + 1000, r2);
    pcf_test::field(f, s + 1000 + 48, 21, 22, 23, 24, 25, 26, 27);

    MSG_RECORDER rec;
    LIST list = walk(f, &rec);
    EXPECT_TRUE(rec.records().empty());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);

    const PGMIO_PCF_FILE_INFO& a = *(*list)[0];
    EXPECT_EQ(a.get_n_fields(), 2);
    EXPECT_EQ(a.get_n_sid_values(), 3);
    EXPECT_EQ(a.get_n_exceptions(), 2);
    EXPECT_EQ(a.get_n_jedec_fields(), 1);
    EXPECT_EQ(a.get_sid_length(), 4);
    EXPECT_EQ(a.get_sequence_length(), 3);
    EXPECT_EQ(a.get_flags(), 0x1234);

    ASSERT_NE(a.get_data_fields(), nullptr);
    ASSERT_EQ(a.get_data_fields()->size(), 2u);
    EXPECT_EQ(*(*a.get_data_fields())[0], PGMIO_PCF_FIELD(0x0102, 0x0304, 0x8000, 0x0004, 0xDEADBEEF, 0x1000, 0x01020304));
    EXPECT_EQ(*(*a.get_data_fields())[1], PGMIO_PCF_FIELD(7, 8, 9, 10, 11, 12, 13));
    EXPECT_EQ(a.get_device_bit_count(), 294912u);

    ASSERT_NE(a.get_sid_values(), nullptr);
    for (uint16_t i = 0; i < 12; ++i) EXPECT_EQ(a.get_sid_values()[i], 0x5100 + i);
    ASSERT_NE(a.get_sequence(), nullptr);
    EXPECT_EQ(a.get_sequence()[0], 0xA001);
    EXPECT_EQ(a.get_sequence()[2], 0xA003);

    ASSERT_NE(a.get_jedec_list(), nullptr);
    ASSERT_EQ(a.get_jedec_list()->size(), 1u);
    EXPECT_EQ(*(*a.get_jedec_list())[0], PGMIO_PCF_JEDEC(11, 12, 5, 5, 0xCAFEF00D, 0x00030002));

    ASSERT_NE(a.get_exception_list(), nullptr);
    ASSERT_EQ(a.get_exception_list()->size(), 2u);
    EXPECT_EQ(*(*a.get_exception_list())[0], PGMIO_PCF_EXCEP(1, 2, 0x11111111, 0x22222222));
    EXPECT_EQ(*(*a.get_exception_list())[1], PGMIO_PCF_EXCEP(3, 4, 0x33333333, 0x44444444));

    const PGMIO_PCF_PARAMETERS* p = a.get_pcf_parameters();
    ASSERT_NE(p, nullptr);
    for (uint32_t set = 0; set < 3; ++set) {
        EXPECT_EQ(p[set].flags, 0x100 + set);
        EXPECT_EQ(p[set].vcc, set * 1000);
        EXPECT_EQ(p[set].vpd, set * 1000 + 1);
        EXPECT_EQ(p[set].device_technology, set * 1000 + 108);
        EXPECT_EQ(p[set].bulk_erase_abort_on_fail, set * 1000 + 114);
    }

    const PGMIO_PCF_FILE_INFO& b = *(*list)[1];
    ASSERT_EQ(b.get_data_fields()->size(), 1u);
    EXPECT_EQ(*(*b.get_data_fields())[0], PGMIO_PCF_FIELD(21, 22, 23, 24, 25, 26, 27));
}

TEST(PcfRecordWalk, ZeroCountsGiveEmptyListsAndArraysNotMissingOnes) {
    LIST list = walk(pcf_test::empty_record_file());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    const PGMIO_PCF_FILE_INFO& r = *(*list)[0];
    ASSERT_NE(r.get_data_fields(), nullptr);
    EXPECT_TRUE(r.get_data_fields()->empty());
    ASSERT_NE(r.get_exception_list(), nullptr);
    EXPECT_TRUE(r.get_exception_list()->empty());
    ASSERT_NE(r.get_jedec_list(), nullptr);
    EXPECT_TRUE(r.get_jedec_list()->empty());
    EXPECT_NE(r.get_sequence(), nullptr);
    EXPECT_NE(r.get_sid_values(), nullptr);
    EXPECT_NE(r.get_pcf_parameters(), nullptr);
    EXPECT_EQ(r.get_options_list(), nullptr);  // archive-only: never from a file
}

TEST(PcfRecordWalk, FormatAboveOneKeepsCountsAndFieldsAndAsLastRecordYieldsNoList) {
    // Record 1 has format 2 and points its other sections past the end of
    // the file: they must not be read at all.
    auto two_records = [](uint16_t first_format, uint16_t last_format) {
        BYTES f;
        f.file_header("pcf", 16);
        RECORD r;
        r.format = first_format;
        r.n_fields = 1;
        r.n_sid_values = 2;
        r.sid_length = 3;
        r.n_exceptions = 4;
        r.n_jedec = 5;
        r.sequence_length = 6;
        r.pos_fields = 48;
        r.pos_sid = r.pos_parameters = r.pos_exceptions = r.pos_jedec = r.pos_sequence = 0x00FFFFFF;
        r.length = 68;
        r.continuation = 1;
        pcf_test::record_header(f, 8, r);
        pcf_test::field(f, 8 + 48, 1, 2, 3, 4, 5, 6, 7);
        RECORD last;
        last.format = last_format;
        pcf_test::record_header(f, 8 + 68, last);
        return f;
    };

    MSG_RECORDER rec;
    LIST list = walk(two_records(2, 0), &rec);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    const PGMIO_PCF_FILE_INFO& r = *(*list)[0];
    EXPECT_EQ(r.get_n_fields(), 1);
    EXPECT_EQ(r.get_n_sid_values(), 2);
    EXPECT_EQ(r.get_sid_length(), 3);
    EXPECT_EQ(r.get_n_exceptions(), 4);
    EXPECT_EQ(r.get_n_jedec_fields(), 5);
    EXPECT_EQ(r.get_sequence_length(), 6);
    ASSERT_NE(r.get_data_fields(), nullptr);
    EXPECT_EQ(*(*r.get_data_fields())[0], PGMIO_PCF_FIELD(1, 2, 3, 4, 5, 6, 7));
    EXPECT_EQ(r.get_pcf_parameters(), nullptr);
    EXPECT_EQ(r.get_exception_list(), nullptr);
    EXPECT_EQ(r.get_jedec_list(), nullptr);
    EXPECT_EQ(r.get_sequence(), nullptr);
    EXPECT_EQ(r.get_sid_values(), nullptr);

    // As the last record: no list, and nothing reported (the file is sound).
    for (uint16_t last_format : {2, 3, 0xFFFF}) {
        EXPECT_FALSE(walk(two_records(2, last_format), &rec)) << last_format;
        EXPECT_FALSE(walk(pcf_test::empty_record_file(last_format), &rec)) << last_format;
        BYTES sound_then_last = pcf_test::small_file(8);
        sound_then_last.u32(8 + 44, 1);  // continuation
        RECORD last;
        last.format = last_format;
        pcf_test::record_header(sound_then_last, 8 + 310, last);
        EXPECT_FALSE(walk(sound_then_last, &rec)) << last_format;
    }
    EXPECT_TRUE(rec.records().empty());
}

// Damaged files: each yields no list, reports the file as corrupted once,
// and ends at once (a naive walk loops for ever on a zero length, or
// allocates by the counts it is given).
TEST(PcfRecordWalk, CorruptedFilesYieldNoListAndAreReported) {
    struct Case {
        const char* name;
        BYTES bytes;
        const char* detail;
    };
    std::vector<Case> cases;
    {
        BYTES f;
        f.file_header("pcf", 16);
        cases.push_back({"no record after the header", f, "record header at byte 8"});
    }
    {
        BYTES f = pcf_test::empty_record_file();
        f.resize(40);
        cases.push_back({"truncated record header", f, "record header at byte 8"});
    }
    for (uint32_t length : {0u, 1u, 47u}) {
        BYTES f = pcf_test::empty_record_file();
        RECORD r;
        r.length = length;
        r.continuation = 1;
        pcf_test::record_header(f, 8, r);
        pcf_test::record_header(f, 8 + 48, RECORD{});
        cases.push_back({"record length below 48 with the continuation set", f, "is below 48"});
    }
    {
        BYTES f = pcf_test::empty_record_file();
        RECORD r;
        r.length = 0xFFFFFFFF;
        r.continuation = 1;
        pcf_test::record_header(f, 8, r);
        cases.push_back({"next record past the end", f, "the next record at byte 4294967303"});
    }
    {
        BYTES f = pcf_test::empty_record_file();
        RECORD r;
        r.length = 60;  // the next header would need 48 bytes from 68
        r.continuation = 1;
        pcf_test::record_header(f, 8, r);
        f.resize(8 + 60 + 40);
        cases.push_back({"next record header cut short", f, "the next record at byte 68"});
    }
    struct SectionCase {
        const char* name;
        void (*set)(RECORD&);
        const char* detail;
    };
    const SectionCase sections[] = {
        {"data fields past the end", [](RECORD& r) { r.n_fields = 1000; }, "data-field section"},
        {"parameters past the end", [](RECORD& r) { r.n_sid_values = 1; }, "parameter section"},
        {"exceptions past the end", [](RECORD& r) { r.n_exceptions = 1; }, "exception section"},
        {"JEDEC entries past the end", [](RECORD& r) { r.n_jedec = 0xFFFF; }, "JEDEC section"},
        {"sequence past the end", [](RECORD& r) { r.sequence_length = 3; }, "sequence section"},
        {"silicon ids past the end",
         [](RECORD& r) {
             r.n_sid_values = 0;
             r.sid_length = 0xFFFF;
         },
         nullptr},  // 0 x 65535 words: empty, not corrupt
        {"position far past the end",
         [](RECORD& r) {
             r.n_fields = 1;
             r.pos_fields = 0xFFFFFFF0;
         },
         "data-field section of 20 bytes at byte 4294967288"},
        {"a section ending one byte past the end",
         [](RECORD& r) {
             r.sequence_length = 2;
             r.pos_sequence = 48 + 1;  // the file holds 4 bytes after the header
         },
         "sequence section"},
    };
    for (const SectionCase& sc : sections) {
        BYTES f = pcf_test::empty_record_file();
        RECORD r;
        sc.set(r);
        pcf_test::record_header(f, 8, r);
        f.resize(8 + 48 + 4);
        if (sc.detail) cases.push_back({sc.name, f, sc.detail});
    }
    {
        // Two records whose data fields are the same bytes: together they
        // need more than the file holds.
        BYTES f;
        f.file_header("pcf", 16);
        RECORD a;
        a.n_fields = 100;
        a.pos_fields = 96;  // 8 + 96 = 104
        a.length = 48;
        a.continuation = 1;
        pcf_test::record_header(f, 8, a);
        RECORD b = a;
        b.pos_fields = 48;  // 56 + 48 = 104
        b.continuation = 0;
        pcf_test::record_header(f, 56, b);
        f.resize(104 + 100 * 20);
        cases.push_back({"records sharing their sections", f, "need more bytes than the file holds"});
    }

    for (const Case& c : cases) {
        MSG_RECORDER rec;
        LIST list = walk(c.bytes, &rec);
        EXPECT_FALSE(list) << c.name;
        ASSERT_EQ(rec.records().size(), 1u) << c.name;
        const MSG_RECORD& m = rec.records()[0];
        EXPECT_EQ(m.id, k_corrupted_file_id) << c.name;
        EXPECT_EQ(m.severity, MSG_SEVERITY::ERROR) << c.name;
        EXPECT_EQ(m.text.rfind("File fixture.pcf is corrupted - ", 0), 0u) << c.name << ": " << m.text;
        EXPECT_NE(m.text.find(c.detail), std::string::npos) << c.name << ": " << m.text;
    }
}

TEST(PcfSectionReaders, AttachWhatTheyReadAndRefuseSectionsOutsideTheFile) {
    BYTES f;
    pcf_test::field(f, 4, 1, 2, 3, 4, 5, 6, 7);
    f.u16(24, 0x7777);
    FIO_BIN_IFILE file(f.b.data(), f.b.size());

    PGMIO_PCF_FILE_INFO info;
    EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::read_field(file, 4, 1, &info));
    ASSERT_NE(info.get_data_fields(), nullptr);
    EXPECT_EQ(*(*info.get_data_fields())[0], PGMIO_PCF_FIELD(1, 2, 3, 4, 5, 6, 7));
    EXPECT_EQ(file.tell(), 24u);  // 20 bytes consumed

    PGMIO_PCF_FILE_INFO other;
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_field(file, 4, 2, &other));  // 40 bytes from 4: past the end
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_sequence(file, -2, 1, &other));
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_sid(file, 0, -1, &other));
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_parameters(file, 0, 1, &other));
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_exception_list(file, 20, 1, &other));
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_jedec(file, 20, 1, &other));
    EXPECT_EQ(other.get_data_fields(), nullptr);
    EXPECT_EQ(other.get_sequence(), nullptr);
    EXPECT_EQ(other.get_sid_values(), nullptr);
    EXPECT_EQ(other.get_pcf_parameters(), nullptr);
    EXPECT_TRUE(file.good());  // refused before any read

    EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::read_sequence(file, 24, 1, &other));
    EXPECT_EQ(other.get_sequence()[0], 0x7777);
}

class PcfReadFromFile : public ::testing::Test {
protected:
    DeviceDbFolder m_db;
    test_support::TempDir m_elsewhere;
};

TEST_F(PcfReadFromFile, AppendsPcfOnlyWhenTheNameLacksIt) {
    const BYTES good = pcf_test::small_file(8);
    struct Case {
        const char* file_on_disk;
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"dev.pcf", "dev", true},
        {"dev.pcf", "dev.pcf", true},          // no second extension
        {"x.pcf.bak", "x.pcf.bak", true},      // holds ".pcf": opened as it is
        {"x.pcf.bak", "x", false},             // looks for x.pcf
        {"dev.pcf.pcf", "dev.pcf", false},
        {"UP.PCF", "UP.PCF", false},           // the test is case-sensitive: UP.PCF.pcf
        {"UP.PCF.pcf", "UP.PCF", true},
    };
    for (const Case& c : cases) {
        test_support::TempDir dir;
        test_support::write_bytes(dir / c.file_on_disk, good.b);
        const std::string path = (dir.path() / c.name).string();
        EXPECT_EQ(PGMIO_PCF_DATA_SERVER::read_from_file(path, false, false), c.found) << c.name;
    }

    // In the database: "<db>/programmer/<name>".
    test_support::write_bytes(m_db.programmer() / "indb.pcf", good.b);
    EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file("indb", false, true));
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_from_file("indb", false, false));  // not a path from here
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_from_file("missing", false, true));
}

TEST_F(PcfReadFromFile, FailsOnBadHeadersCorruptionAndFilesWithoutRecords) {
    MSG_RECORDER rec;
    BYTES v15 = pcf_test::small_file(8);
    v15.u16(6, 15);
    BYTES abc = pcf_test::small_file(8);
    abc.u8(0, 'a');
    BYTES corrupt = pcf_test::small_file(8);
    corrupt.resize(100);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t messages;
    } cases[] = {
        {"v15", v15.b, 0},
        {"abc", abc.b, 0},
        {"format2", pcf_test::empty_record_file(2).b, 0},
        {"cut", corrupt.b, 1},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        rec.clear();
        test_support::write_bytes(m_db.programmer() / (std::string(c.name) + ".pcf"), c.bytes);
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_from_file(c.name, true, true)) << c.name;
        EXPECT_EQ(rec.records().size(), c.messages) << c.name;
        EXPECT_FALSE(fs::exists(m_db.programmer() / (std::string(c.name) + "_pcf.ddb"))) << c.name;
    }
    // The corruption message names the file by its full path.
    rec.clear();
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_from_file("cut", false, true));
    ASSERT_EQ(rec.records().size(), 1u);
    EXPECT_NE(rec.records()[0].text.find((m_db.programmer() / "cut.pcf").string() + " is corrupted - "),
              std::string::npos)
        << rec.records()[0].text;

    // A folder named like the file is no file.
    fs::create_directories(m_db.programmer() / "folder.pcf");
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_from_file("folder", false, true));
}

TEST_F(PcfReadFromFile, NamesThatLeaveTheDatabaseAreNotFound) {
    const BYTES good = pcf_test::small_file(8);
    test_support::write_bytes(m_db.path() / "outside.pcf", good.b);
    fs::create_directories(m_db.programmer() / "sub");
    test_support::write_bytes(m_db.programmer() / "sub" / "inner.pcf", good.b);
    for (const char* name : {"../outside", "..\\outside", "sub/inner", "/etc/passwd", ".."})
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::read_from_file(name, false, true)) << name;
    // A real path is taken as it is when the file is not in the database.
    EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file((m_db.path() / "outside").string(), false, false));
}

TEST_F(PcfReadFromFile, StoreWritesTheArchiveOfTheFilesBaseNameInTheDatabase) {
    // The file lies outside the database; its archive goes to
    // <db>/programmer/<base>_pcf.ddb.
    const BYTES good = pcf_test::small_file(0x40);
    test_support::write_bytes(m_elsewhere / "stored.pcf", good.b);
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file((m_elsewhere.path() / "stored").string(), true, false));
    EXPECT_TRUE(fs::exists(m_db.programmer() / "stored_pcf.ddb"));
    EXPECT_FALSE(fs::exists(m_elsewhere / "stored_pcf.ddb"));
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);  // end_write closed it

    // The archive now serves the device, whose file is not in the database.
    PGMIO_PCF_ENTRY* entry = nullptr;
    PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("STORED", &entry, true);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    const PGMIO_PCF_FILE_INFO& r = *(*list)[0];
    EXPECT_EQ(r.get_device_bit_count(), 0x40u);
    EXPECT_EQ(r.get_flags(), 0x0042);
    EXPECT_EQ(r.get_pcf_parameters()[0].vcc, 3300);
    EXPECT_EQ(r.get_sid_values()[0], 0xABCD);
    EXPECT_EQ(r.get_sequence()[1], 0x0202);
    delete entry;

    // Storing again replaces the archive's records.
    test_support::write_bytes(m_elsewhere / "stored.pcf", pcf_test::small_file(0x41).b);
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file((m_elsewhere.path() / "stored.pcf").string(), true, false));
    entry = nullptr;
    list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("stored", &entry, true);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]->get_device_bit_count(), 0x41u);
    delete entry;
}

}  // namespace pcf_reader_test
