// The programming-adapter database: queries of a mapping, deep copies and
// map setters (clean under ASan/LSan), the entry's lookup and insert, the
// builder's archive read back through the manager, nested readers, and
// missing, corrupted and write-mode archives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicedb_adapters.h"
#include "devicedb_build.h"
#include "noticer/noticer.h"
#include "pgmio_adapter_export.h"
#include "support/test_support.h"

namespace adapter_db_test {

namespace {

DEV_DEVICE_ENUM die(int n) { return static_cast<DEV_DEVICE_ENUM>(n); }

PGMIO_PIN_BIT_MASK_LIST* masks(std::initializer_list<std::pair<int, uint32_t>> list) {
    auto* v = new PGMIO_PIN_BIT_MASK_LIST;
    for (auto [chn, bits] : list) v->push_back(new PGMIO_PIN_BIT_MASK(static_cast<uint8_t>(chn), bits));
    return v;
}

std::string source_path() { return std::string(VELLUM_SOURCE_DIR) + "/data/devicedb/adapters.json"; }

class AdapterDb : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        ::setenv("VELLUM_DEVICEDB", m_dir.path().c_str(), 1);
        std::filesystem::create_directories(m_dir / "programmer");
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    }
    void TearDown() override {
        while (PGMIO_ADAPTER_MANAGER::get_count() > 0) PGMIO_ADAPTER_MANAGER::end();
        PGMIO_ADAPTER_DATA_SERVER::end_read();
        PGMIO_ADAPTER_DATA_SERVER::begin_read();
        PGMIO_ADAPTER_MANAGER::delete_instance();
        if (m_old) {
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        } else {
            ::unsetenv("VELLUM_DEVICEDB");
        }
    }
    std::vector<MSG_RECORD> records(MSG_SEVERITY severity) const {
        std::vector<MSG_RECORD> out;
        for (const MSG_RECORD& r : m_recorder.records())
            if (r.severity == severity) out.push_back(r);
        return out;
    }

    test_support::TempDir m_dir;
    std::optional<std::string> m_old;
    MSG_RECORDER m_recorder;
};

TEST(AdapterMapping, Queries) {
    PGMIO_ADAPTER_MAPPING m(static_cast<DEV_PKG_ENUM>(4), {die(35), die(36)}, 20);
    EXPECT_EQ(m.get_n_chgrps(), 0);
    EXPECT_EQ(m.get_n_ios(), 0u);
    EXPECT_EQ(m.get_die_types(), (std::vector<DEV_DEVICE_ENUM>{die(35), die(36)}));
    m.set_channel_pin_pair_list({{"A1", 0}, {"b2", 1}, {"C3", 0}, {"D4", 2}});
    m.set_compatible_pkg_list({{die(37), 16}});
    EXPECT_EQ(m.get_n_ios(), 4u);
    EXPECT_EQ(m.get_channel_pin_list()[3].m_pin, "D4");

    struct PIN {
        const char* pin;
        int channel;
    };
    for (const PIN& c : {PIN{"a1", 0}, PIN{"A1", 0}, PIN{"b2", -1}, PIN{"B2", -1}, PIN{"A", -1}, PIN{"Z9", -1}})
        EXPECT_EQ(m.get_pin_to_channel(c.pin), c.channel) << c.pin;
    EXPECT_EQ(m.get_channel_to_pin(0), "A1");  // first pair of the channel wins
    EXPECT_EQ(m.get_channel_to_pin(2), "D4");
    EXPECT_EQ(m.get_channel_to_pin(9), "");

    struct SUPPORT {
        int die;
        int pins;
        bool supported;
    };
    for (const SUPPORT& c : {SUPPORT{35, 20, true}, SUPPORT{37, 20, false}, SUPPORT{37, 16, true},
                             SUPPORT{35, 16, false}, SUPPORT{36, 20, true}})
        EXPECT_EQ(m.is_device_supported(die(c.die), c.pins), c.supported) << c.die << "/" << c.pins;
    EXPECT_TRUE(m.is_die_type_supported(die(36)));
    EXPECT_FALSE(m.is_die_type_supported(die(37)));

    // The map getters hand out the member itself.
    (*m.get_sdin_map())[die(35)] = masks({{1, 2}});
    ASSERT_NE(m.get_sdin_list(die(35)), nullptr);
    EXPECT_EQ((*m.get_sdin_list(die(35)))[0]->m_bit_mask, 2u);
    EXPECT_EQ(m.get_rdin_list(die(35)), nullptr);
    EXPECT_EQ(m.get_p2c_list(die(35)), nullptr);
}

TEST(AdapterMapping, CopiesAreDeepAndSettersDeleteWhatTheyDrop) {
    auto source = std::make_unique<PGMIO_ADAPTER_MAPPING>(static_cast<DEV_PKG_ENUM>(4), std::vector{die(35)}, 20);
    auto* shared = masks({{1, 0x10}, {2, 0x20}});
    source->set_sdin_map({{die(35), shared}, {die(36), shared}});  // one vector under two keys
    source->set_rdin_map({{die(35), masks({{3, 0x30}})}});
    source->set_dev_channel_map({{die(35), new PGMIO_CHANNEL_PIN_LIST{{"A1", 0}}}});

    PGMIO_ADAPTER_MAPPING copy(*source);
    PGMIO_ADAPTER_MAPPING assigned;
    assigned = *source;
    assigned = assigned;  // self-assignment changes nothing
    for (PGMIO_ADAPTER_MAPPING* m : {&copy, &assigned}) {
        EXPECT_NE(m->get_sdin_list(die(35)), shared);
        EXPECT_EQ(m->get_sdin_list(die(35)), m->get_sdin_list(die(36)));  // sharing kept inside the copy
        EXPECT_EQ((*m->get_sdin_list(die(35)))[1]->m_bit_mask, 0x20u);
        ASSERT_NE(m->get_p2c_list(die(35)), nullptr);
        EXPECT_EQ((*m->get_p2c_list(die(35)))[0].m_pin, "A1");
    }
    source.reset();  // the copies still own theirs
    EXPECT_EQ((*copy.get_rdin_list(die(35)))[0]->m_chn, 3);

    // Setters: a vector kept by the new map stays, the dropped ones go (LSan
    // would report a leak, ASan a double free).
    PGMIO_PIN_BIT_MASK_LIST* kept = copy.get_sdin_list(die(35));
    copy.set_sdin_map({{die(40), kept}});
    EXPECT_EQ(copy.get_sdin_list(die(40)), kept);
    EXPECT_EQ(copy.get_sdin_list(die(36)), nullptr);
    copy.set_rdin_map({});
    copy.set_sco_map({{die(1), masks({{0, 1}})}});
    copy.set_sco_map({{die(2), masks({{0, 2}})}});
    copy.set_rdo_sdo_map({{die(1), kept}});  // shares the sdin vector
    copy.set_rdo_sdo_map({});                // still held by sdin: not deleted
    EXPECT_EQ((*copy.get_sdin_list(die(40)))[0]->m_chn, 1);
    copy.set_dev_channel_map({});
}

TEST(AdapterEntry, InsertLookupCopyAndDeletion) {
    MSG_RECORDER recorder;
    auto entry = std::make_unique<PGMIO_ADAPTER_ENTRY>();
    auto* a = new PGMIO_ADAPTER_MAPPING(static_cast<DEV_PKG_ENUM>(1), {}, 10);
    PGMIO_ADAPTER_MAPPING b(static_cast<DEV_PKG_ENUM>(2), {}, 11);
    EXPECT_TRUE(entry->insert_adapter_info(7, a));
    EXPECT_FALSE(entry->insert_adapter_info(7, &b));
    EXPECT_EQ(entry->get_adapter_info(7), a);
    EXPECT_EQ(entry->get_adapter_info(8), nullptr);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210038u);
    EXPECT_EQ(recorder.records()[0].text, "Adapter not recognized");

    // Ids 36 and 40 are both deleted with the entry (one owner each; LSan
    // checks), also through a copy.
    entry->insert_adapter_info(36, new PGMIO_ADAPTER_MAPPING(static_cast<DEV_PKG_ENUM>(3), {}, 8));
    entry->insert_adapter_info(40, new PGMIO_ADAPTER_MAPPING(static_cast<DEV_PKG_ENUM>(4), {}, 9));
    PGMIO_ADAPTER_ENTRY copy(*entry);
    EXPECT_NE(copy.get_adapter_info(36), entry->get_adapter_info(36));
    EXPECT_EQ(copy.get_adapter_info(40)->get_n_pins(), 9);
    entry.reset();
    EXPECT_EQ(copy.get_adapter_info(7)->get_n_pins(), 10);
}

TEST_F(AdapterDb, BuilderArchiveReadsBackEqualThroughTheManager) {
    const auto source = vellum_devicedb::read_adapter_source(source_path());
    vellum_devicedb::write_adapter_archive(*source, m_dir.path().string());

    PGMIO_ADAPTER_MANAGER::get_instance();
    PGMIO_ADAPTER_MANAGER::begin();
    PGMIO_ADAPTER_MANAGER::begin();
    PGMIO_ADAPTER_MAPPING* seven = PGMIO_ADAPTER_MANAGER::get_adapter_info(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->get_n_pins(), 20);
    EXPECT_EQ(seven->get_pin_to_channel("b2"), 3);
    EXPECT_TRUE(seven->is_device_supported(die(37), 16));
    ASSERT_NE(seven->get_sdin_list(die(35)), nullptr);
    EXPECT_EQ(seven->get_sdin_list(die(35))->size(), 2u);
    ASSERT_NE(PGMIO_ADAPTER_MANAGER::get_adapter_info(36), nullptr);
    EXPECT_EQ(PGMIO_ADAPTER_MANAGER::get_adapter_info(99), nullptr);
    EXPECT_EQ(records(MSG_SEVERITY::OK_PROMPT).size(), 1u);

    // Every adapter equals its source.
    PGMIO_ADAPTER_ENTRY read;
    for (const auto& [id, mapping] : source->m_adapter_map) {
        PGMIO_ADAPTER_MAPPING* got = PGMIO_ADAPTER_MANAGER::get_adapter_info(id);
        ASSERT_NE(got, nullptr) << id;
        read.insert_adapter_info(id, new PGMIO_ADAPTER_MAPPING(*got));
    }
    EXPECT_TRUE(vellum_devicedb::same_adapters(read, *source));

    // Nested readers: the first end keeps the archive, the second frees it.
    PGMIO_ADAPTER_MANAGER::end();
    EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::is_init());
    PGMIO_ADAPTER_MANAGER::end();
    EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::is_init());
}

TEST_F(AdapterDb, ShippedArchiveEqualsItsSource) {
    ::setenv("VELLUM_DEVICEDB", (std::string(VELLUM_BINARY_DIR) + "/devicedb").c_str(), 1);
    const auto source = vellum_devicedb::read_adapter_source(source_path());
    PGMIO_ADAPTER_MANAGER::begin();
    PGMIO_ADAPTER_ENTRY read;
    for (const auto& [id, mapping] : source->m_adapter_map) {
        PGMIO_ADAPTER_MAPPING* got = PGMIO_ADAPTER_MANAGER::get_adapter_info(id);
        ASSERT_NE(got, nullptr) << id;
        read.insert_adapter_info(id, new PGMIO_ADAPTER_MAPPING(*got));
    }
    EXPECT_TRUE(vellum_devicedb::same_adapters(read, *source));
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(AdapterDb, MissingArchiveInReadAndWriteMode) {
    PGMIO_ADAPTER_MANAGER::begin();
    EXPECT_EQ(PGMIO_ADAPTER_MANAGER::get_adapter_info(7), nullptr);
    EXPECT_EQ(PGMIO_ADAPTER_MANAGER::get_adapter_info(7), nullptr);
    const auto errors = records(MSG_SEVERITY::ERROR);
    ASSERT_EQ(errors.size(), 1u);  // once
    EXPECT_EQ(errors[0].id, 210006u);
    EXPECT_EQ(errors[0].text, "Can't save or open file " + PGMIO_ADAPTER_DATA_SERVER::archive_path());
    EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::init_adapter());
    PGMIO_ADAPTER_MANAGER::end();

    // Write mode starts an empty database; begin_write keeps the earlier
    // root until the next init_adapter (LSan checks it is freed).
    PGMIO_ADAPTER_DATA_SERVER::begin_write();
    EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::init_adapter());
    EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(5, new PGMIO_ADAPTER_MAPPING));
    PGMIO_ADAPTER_DATA_SERVER::begin_write();
    EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::init_adapter());
    EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(5, new PGMIO_ADAPTER_MAPPING));
    PGMIO_ADAPTER_DATA_SERVER::end_write();
    PGMIO_ADAPTER_DATA_SERVER::end_read();
    PGMIO_ADAPTER_MANAGER::begin();
    EXPECT_NE(PGMIO_ADAPTER_MANAGER::get_adapter_info(5), nullptr);
    PGMIO_ADAPTER_MANAGER::end();
}

TEST_F(AdapterDb, CorruptedArchivePostsItsErrorAndLookupsGiveNull) {
    const auto source = vellum_devicedb::read_adapter_source(source_path());
    vellum_devicedb::write_adapter_archive(*source, m_dir.path().string());
    const auto archive = m_dir / "programmer" / "adapter_db.ddb";
    auto bytes = test_support::read_bytes(archive);
    ASSERT_GT(bytes.size(), 40u);
    bytes.resize(bytes.size() - 20);  // cut short
    test_support::write_bytes(archive, bytes);

    PGMIO_ADAPTER_MANAGER::begin();
    EXPECT_EQ(PGMIO_ADAPTER_MANAGER::get_adapter_info(7), nullptr);
    EXPECT_EQ(PGMIO_ADAPTER_MANAGER::get_adapter_info(36), nullptr);
    EXPECT_EQ(records(MSG_SEVERITY::ERROR).size(), 1u);
    EXPECT_TRUE(records(MSG_SEVERITY::OK_PROMPT).empty());
    EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::init_adapter());
    PGMIO_ADAPTER_MANAGER::end();
}

TEST(AdapterSource, RefusedSources) {
    struct CASE {
        const char* text;
        const char* problem;
    };
    const CASE cases[] = {
        {R"({"adapters": [{"id": 7}, {"id": 7}]})", "given twice"},
        {R"({"adapters": [{"id": 7, "channel_pins": [{"pin": "a1", "channel": 0}]}]})", "upper case"},
        {R"({"adapters": [{"id": 7, "per_die": [{"die": 1}, {"die": 1}]}]})", "given twice"},
        {R"({"adapters": [{"id": 7, "colour": 1}]})", "unknown key"},
        {R"({"adapters": [{"channel_pins": []}]})", "\"id\" is required"},
        {R"({"adapters": [{"id": 7, "n_chgrps": 256}]})", "8-bit"},
    };
    for (const CASE& c : cases) {
        try {
            vellum_devicedb::read_adapter_text(c.text, "t.json");
            ADD_FAILURE() << c.text;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

}  // namespace

}  // namespace adapter_db_test
