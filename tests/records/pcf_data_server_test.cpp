// The programming-control data server: cache archives of the device database,
// look-ups by device name, the write path, the ".pcf" fallback and the
// archive's root entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "records/pcf_test_bytes.h"
#include "persistdb/persistdb.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace pcf_data_server_test {

namespace fs = std::filesystem;
using test_support::internal_error;

namespace {

// Points the device-database folder at a fresh folder (with "programmer"
// unless asked otherwise) and leaves the server in read mode with nothing
// open.
class DataServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        ::setenv("VELLUM_DEVICEDB", m_db.path().c_str(), 1);
        fs::create_directories(programmer());
    }
    void TearDown() override {
        PGMIO_PCF_DATA_SERVER::end_read();
        PGMIO_PCF_DATA_SERVER::begin_read();
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        if (m_old)
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        else
            ::unsetenv("VELLUM_DEVICEDB");
    }

    fs::path programmer() const { return m_db.path() / "programmer"; }

    // A list of n records, record i carrying id code base + i, one data field
    // and an archive-only option entry.
    static PGMIO_PCF_FILE_INFO_LIST* make_records(uint32_t base, size_t n = 1) {
        auto* list = new PGMIO_PCF_FILE_INFO_LIST;
        for (size_t i = 0; i < n; ++i) {
            auto* r = new PGMIO_PCF_FILE_INFO;
            r->set_n_fields(1);
            r->set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, 0x10, 0, 0, 0, 0)});
            r->set_jtag_idcode(base + uint32_t(i));
            r->set_options_list(
                new PGMIO_PCF_OPTIONS_LIST{new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(3), 0, 8, false, 0xFF, 0)});
            list->push_back(r);
        }
        return list;
    }
    static void delete_records(PGMIO_PCF_FILE_INFO_LIST* list) {
        for (PGMIO_PCF_FILE_INFO* r : *list) delete r;
        delete list;
    }

    // The write path as the device-database builder runs it.
    void store(const std::string& name, PGMIO_PCF_FILE_INFO_LIST* list) {
        PGMIO_PCF_DATA_SERVER::begin_write();
        PGMIO_PCF_ENTRY* entry = nullptr;
        ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry));
        PGMIO_PCF_DATA_SERVER::end_write(entry);
        delete entry;
        PGMIO_PCF_DATA_SERVER::begin_read();
        ASSERT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    }

    static std::vector<uint32_t> idcodes(const PGMIO_PCF_FILE_INFO_LIST* list) {
        std::vector<uint32_t> out;
        if (list)
            for (const PGMIO_PCF_FILE_INFO* r : *list) out.push_back(r->get_jtag_idcode());
        return out;
    }

    test_support::TempDir m_db;
    std::optional<std::string> m_old;
};

}  // namespace

TEST_F(DataServerTest, WritePathStoresTheEntryAndLookupsIgnoreTheNamesCase) {
    // Write mode: a missing archive gives a new entry without list, and true.
    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf("devx", &entry));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_file_info, nullptr);
    EXPECT_NE(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info("devx", make_records(0x100, 2), &entry));
    PGMIO_PCF_DATA_SERVER::end_write(entry);
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    delete entry;
    PGMIO_PCF_DATA_SERVER::begin_read();
    EXPECT_TRUE(fs::is_regular_file(programmer() / "devx_pcf.ddb"));

    for (const char* name : {"DEVX", "devx", "DevX"}) {
        PGMIO_PCF_ENTRY* e = nullptr;
        PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info(name, &e, true);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(list, e->m_file_info) << name;
        EXPECT_EQ(idcodes(list), (std::vector<uint32_t>{0x100, 0x101})) << name;
        ASSERT_NE((*list)[0]->get_options_list(), nullptr);  // archive-only members came back
        EXPECT_EQ((*list)[0]->get_size_of_option_register(), 8u);
        EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr) << name;
        delete e;
    }

    // Storing again replaces the records (the entry read back releases the
    // ones it held).
    store("devx", make_records(0x200));
    PGMIO_PCF_ENTRY* e = nullptr;
    EXPECT_EQ(idcodes(PGMIO_PCF_DATA_SERVER::get_pcf_file_info("devx", &e, true)), std::vector<uint32_t>{0x200});
    delete e;
}

TEST_F(DataServerTest, ReadModeMissingArchiveGivesAnEmptyEntryAndFalse) {
    PGMIO_PCF_ENTRY* entry = new PGMIO_PCF_ENTRY;  // what the pointer held is released
    entry->insert_pcf_file_info(make_records(1));
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::init_pcf("absent", &entry));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_file_info, nullptr);
    EXPECT_NE(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);  // the archive it opened stays open
    delete entry;
    EXPECT_FALSE(fs::exists(programmer() / "absent_pcf.ddb"));

    // A name holding ".pcf" loses its last four characters.
    store("named", make_records(7));
    entry = nullptr;
    EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf("named.pcf", &entry));
    EXPECT_EQ(idcodes(entry->m_file_info), std::vector<uint32_t>{7});
    delete entry;
}

TEST_F(DataServerTest, CloseFalseKeepsTheArchiveOpenUntilEndRead) {
    store("devk", make_records(5));
    PGMIO_PCF_ENTRY* entry = nullptr;
    ASSERT_NE(PGMIO_PCF_DATA_SERVER::get_pcf_file_info("devk", &entry, false), nullptr);
    ASSERT_NE(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::s_pcf_db->is_open());
    PGMIO_PCF_DATA_SERVER::end_read();
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    PGMIO_PCF_DATA_SERVER::end_read();  // nothing open: nothing happens
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    EXPECT_EQ(idcodes(entry->m_file_info), std::vector<uint32_t>{5});  // the entry stays the caller's
    delete entry;
}

TEST_F(DataServerTest, IsInitIsAlwaysFalse) {
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::is_init());
    PGMIO_PCF_DATA_SERVER::begin_write();
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::is_init());
    PGMIO_PCF_ENTRY* entry = nullptr;
    PGMIO_PCF_DATA_SERVER::init_pcf("x", &entry);
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::is_init());
    PGMIO_PCF_DATA_SERVER::read_pcf();
    PGMIO_PCF_DATA_SERVER::write_pcf();
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::is_init());
    delete entry;
}

TEST_F(DataServerTest, ExistenceTestsTheArchiveThenThePcfFileAndTracesEachMiss) {
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    const std::string folder = programmer().string() + "/";
    auto traces = [](const MSG_RECORDER& rec) {
        std::vector<std::string> out;
        for (const MSG_DEBUG_RECORD& d : rec.debug_records())
            if (d.module == "PGMIO" && d.level == 2) out.push_back(d.text);
        return out;
    };
    auto miss = [&](const std::string& file) {
        return "The specified database not found on path = " + folder + file + "\n";
    };
    {
        MSG_RECORDER rec;
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists("DEVX"));
        EXPECT_EQ(traces(rec), (std::vector<std::string>{miss("devx_pcf.ddb"), miss("devx.pcf")}));
    }
    {
        // A name with ".pcf" keeps its case.
        MSG_RECORDER rec;
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists("Devx.pcf"));
        EXPECT_EQ(traces(rec), (std::vector<std::string>{miss("Devx_pcf.ddb"), miss("Devx.pcf")}));
    }
    test_support::write_bytes(programmer() / "Devx.pcf", {1});
    {
        MSG_RECORDER rec;
        EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists("Devx.pcf"));
        EXPECT_EQ(traces(rec), std::vector<std::string>{miss("Devx_pcf.ddb")});
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists("devx"));  // devx.pcf: a different file
    }
    test_support::write_bytes(programmer() / "devx_pcf.ddb", {1});
    {
        MSG_RECORDER rec;
        EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists("DevX"));
        EXPECT_TRUE(traces(rec).empty());
    }
    // Names that would leave the folder name nothing.
    test_support::write_bytes(m_db.path() / "up_pcf.ddb", {1});
    for (const char* name : {"../up", "..\\up", "a/b", ".."})
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(name)) << name;
}

TEST_F(DataServerTest, DeviceKnownOnlyByItsPcfFileIsServedFromTheFile) {
    test_support::write_bytes(programmer() / "onlyfile.pcf", pcf_test::small_file(0x77).b);
    PGMIO_PCF_ENTRY* entry = new PGMIO_PCF_ENTRY;  // released on the way
    PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("OnlyFile", &entry, true);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_file_info, list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]->get_device_bit_count(), 0x77u);
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    EXPECT_FALSE(fs::exists(programmer() / "onlyfile_pcf.ddb"));  // a look-up stores nothing
    delete entry;

    // An archive whose root is empty also falls back to the file.
    PGMIO_PCF_DATA_SERVER::begin_write();
    entry = nullptr;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf("onlyfile", &entry));
    PGMIO_PCF_DATA_SERVER::end_write(nullptr);
    delete entry;
    PGMIO_PCF_DATA_SERVER::begin_read();
    ASSERT_TRUE(fs::exists(programmer() / "onlyfile_pcf.ddb"));
    entry = nullptr;
    list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("onlyfile", &entry, true);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)[0]->get_device_bit_count(), 0x77u);
    delete entry;
}

TEST_F(DataServerTest, NoDataEndsInTheInternalErrorWithTheNameAsGiven) {
    PGMIO_PCF_ENTRY* entry = nullptr;
    EXPECT_EQ(internal_error([&] { PGMIO_PCF_DATA_SERVER::get_pcf_file_info("NoSuchDev", &entry, true); }),
              "No PCF Info Found for NoSuchDev");
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);  // closed before stopping
    delete entry;

    // A ".pcf" file that yields no records is no data either.
    test_support::write_bytes(programmer() / "fmt2.pcf", pcf_test::empty_record_file(2).b);
    entry = nullptr;
    EXPECT_EQ(internal_error([&] { PGMIO_PCF_DATA_SERVER::get_pcf_file_info("FMT2", &entry, true); }),
              "No PCF Info Found for FMT2");
    delete entry;

    // The entry without list.
    PGMIO_PCF_ENTRY empty;
    EXPECT_EQ(internal_error([&] { empty.get_pcf_file_info("x"); }), "result != NULL");
}

TEST_F(DataServerTest, DamagedArchiveFailsInitAndTheLookupFallsBackToThePcfFile) {
    test_support::write_bytes(programmer() / "dmg_pcf.ddb", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c'});
    for (bool write_mode : {false, true}) {
        if (write_mode) PGMIO_PCF_DATA_SERVER::begin_write();
        MSG_RECORDER rec;
        PGMIO_PCF_ENTRY* entry = new PGMIO_PCF_ENTRY;
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::init_pcf("dmg", &entry)) << write_mode;
        EXPECT_EQ(entry, nullptr) << write_mode;
        ASSERT_EQ(rec.records().size(), 1u) << write_mode;
        EXPECT_EQ(rec.records()[0].id, PDB_ERRC::MESSAGE_ID) << write_mode;

        // Nothing to hand a list to: refused, the list stays the caller's.
        PGMIO_PCF_FILE_INFO_LIST* list = make_records(9);
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info("dmg", list, &entry)) << write_mode;
        EXPECT_EQ(entry, nullptr);
        delete_records(list);
        PGMIO_PCF_DATA_SERVER::begin_read();
    }

    MSG_RECORDER rec;
    PGMIO_PCF_ENTRY* entry = nullptr;
    EXPECT_EQ(internal_error([&] { PGMIO_PCF_DATA_SERVER::get_pcf_file_info("dmg", &entry, true); }),
              "No PCF Info Found for dmg");
    delete entry;

    test_support::write_bytes(programmer() / "dmg.pcf", pcf_test::small_file(0x31).b);
    entry = nullptr;
    PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("dmg", &entry, true);
    EXPECT_EQ(rec.records().size(), 2u);  // the archive's failure, once per look-up
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)[0]->get_device_bit_count(), 0x31u);
    delete entry;
}

TEST_F(DataServerTest, OlderArchiveVersionFailsInitWithoutAMessage) {
    store("old", make_records(3));
    std::vector<uint8_t> bytes = test_support::read_bytes(programmer() / "old_pcf.ddb");
    ASSERT_GE(bytes.size(), 12u);
    bytes[8] = bytes[9] = bytes[10] = bytes[11] = 0;  // format version 0
    test_support::write_bytes(programmer() / "old_pcf.ddb", bytes);

    MSG_RECORDER rec;
    PGMIO_PCF_ENTRY* entry = nullptr;
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::init_pcf("old", &entry));
    EXPECT_EQ(entry, nullptr);
    EXPECT_TRUE(rec.records().empty());

    // Storing the device's file replaces the older archive.
    test_support::write_bytes(programmer() / "old.pcf", pcf_test::small_file(0x44).b);
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file("old", true, true));
    EXPECT_TRUE(rec.records().empty());
    fs::remove(programmer() / "old.pcf");
    PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("old", &entry, true);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)[0]->get_device_bit_count(), 0x44u);
    delete entry;
}

TEST_F(DataServerTest, FailedWriteLeavesNoArchiveAndClosesAllTheSame) {
    fs::remove_all(programmer());  // nowhere to write
    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf("devw", &entry));
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info("devw", make_records(1), &entry));
    MSG_RECORDER rec;
    PGMIO_PCF_DATA_SERVER::end_write(entry);
    delete entry;
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    ASSERT_EQ(rec.records().size(), 1u);
    EXPECT_EQ(rec.records()[0].severity, MSG_SEVERITY::ERROR);
    EXPECT_FALSE(fs::exists(programmer()));
    EXPECT_TRUE(fs::is_empty(m_db.path()));

    // With no archive open, end_write is a program fault.
    EXPECT_EQ(internal_error([] { PGMIO_PCF_DATA_SERVER::end_write(nullptr); }), "s_pcf_db != NULL");
}

TEST_F(DataServerTest, NamesThatLeaveTheDatabaseFolderAreNotFoundAndNothingIsWritten) {
    store("inside", make_records(1));
    fs::create_directories(m_db.path() / "sub");
    fs::copy_file(programmer() / "inside_pcf.ddb", m_db.path() / "outside_pcf.ddb");
    test_support::write_bytes(m_db.path() / "outside.pcf", pcf_test::small_file(8).b);

    for (const char* name : {"../outside", "..\\outside", "sub/../inside", "/tmp/x", ".."}) {
        PGMIO_PCF_ENTRY* entry = nullptr;
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry)) << name;
        EXPECT_EQ(entry, nullptr) << name;
        EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr) << name;
        EXPECT_EQ(internal_error([&] { PGMIO_PCF_DATA_SERVER::get_pcf_file_info(name, &entry, true); }),
                  std::string("No PCF Info Found for ") + name);
        delete entry;

        PGMIO_PCF_DATA_SERVER::begin_write();
        entry = nullptr;
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry)) << name;
        PGMIO_PCF_FILE_INFO_LIST* list = make_records(2);
        EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry)) << name;
        delete_records(list);
        PGMIO_PCF_DATA_SERVER::begin_read();
    }
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(m_db.path())) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"inside_pcf.ddb", "outside.pcf", "outside_pcf.ddb", "programmer",
                                               "sub"}));
}

TEST(PcfEntry, OwnsItsListAndReplacesItOnInsert) {
    PGMIO_PCF_ENTRY entry;
    EXPECT_EQ(entry.m_file_info, nullptr);
    auto* first = new PGMIO_PCF_FILE_INFO_LIST{new PGMIO_PCF_FILE_INFO, new PGMIO_PCF_FILE_INFO};
    EXPECT_TRUE(entry.insert_pcf_file_info(first));
    EXPECT_TRUE(entry.insert_pcf_file_info(first));  // the same list: kept, not released
    EXPECT_EQ(entry.get_pcf_file_info("any name"), first);
    auto* second = new PGMIO_PCF_FILE_INFO_LIST{new PGMIO_PCF_FILE_INFO};
    EXPECT_TRUE(entry.insert_pcf_file_info(second));  // the first list is released (LeakSanitizer)
    EXPECT_EQ(entry.get_pcf_file_info(""), second);
    EXPECT_EQ(entry.pdb_thunk_info(), PGMIO_PCF_ENTRY::pdb_thunk());
    EXPECT_EQ(entry.pdb_this_ptr(), &entry);
}

TEST(PcfEntry, ArchiveRootIsTheEntryPointerThenItsListOfRecords) {
    PGMIO_PCF_ENTRY entry;
    entry.insert_pcf_file_info(new PGMIO_PCF_FILE_INFO_LIST);
    PGMIO_PCF_ENTRY* p = &entry;
    auto root = [](PDB_SEGMENT& s, PGMIO_PCF_ENTRY** e) {
        s.set_root_type_name("PGMIO_PCF_ENTRY");
        s.set_field("ptr", 248);
        s.transfer_object_ptr(e, PGMIO_PCF_ENTRY::pdb_thunk());
    };
    PDB_RECORDING_SEGMENT rec;
    rec.record_root(root, p);
    std::vector<std::pair<std::string, uint32_t>> fields;
    for (const PDB_RECORD_ROW& row : rec.rows())
        if (fields.empty() || fields.back() != std::make_pair(row.name, row.number))
            fields.emplace_back(row.name, row.number);
    ASSERT_GE(fields.size(), 2u);
    EXPECT_EQ(fields[0], std::make_pair(std::string("ptr"), 248u));
    EXPECT_EQ(fields[1], std::make_pair(std::string("m_file_info"), 580u));
    EXPECT_EQ(PGMIO_PCF_ENTRY::pdb_thunk()->class_id(), 0x1231BCFEu);
}

}  // namespace pcf_data_server_test
