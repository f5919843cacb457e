// algolib stand-in as the unified JTAG engine drives it: operation keys and
// database records of the shipped table, short names, flash and fuse
// records, the algorithm objects' STAPL and SVF output, hooks and releases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/basekit.h"
#include "support/algolib_table.h"
#include "support/test_support.h"

namespace algolib_engine_test {

namespace {

using KEYS = std::map<std::string, PGMALGO_ENGINE_TYPE>;
using HOOKS = PGMALGO_TEST_HOOKS;

std::string shipped_table() {
    return test_support::read_text(std::filesystem::path(VELLUM_SOURCE_DIR) / "data/devicedb/algolib/algorithms.json");
}

// A database root holding the given algorithm table (none: no file), for as
// long as it lives.
class DB_ROOT {
public:
    explicit DB_ROOT(const std::optional<std::string>& json) {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        std::filesystem::create_directories(m_dir.path() / "algolib");
        if (json) test_support::write_text(m_dir.path() / "algolib" / "algorithms.json", *json);
        ::setenv("VELLUM_DEVICEDB", m_dir.path().c_str(), 1);
    }
    ~DB_ROOT() {
        if (m_old)
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        else
            ::unsetenv("VELLUM_DEVICEDB");
    }

private:
    test_support::TempDir m_dir;
    std::optional<std::string> m_old;
};

class Algolib : public ::testing::Test {
protected:
    void SetUp() override {
        HOOKS::reset();
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
    }
    void TearDown() override {
        HOOKS::reset();
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
    }
    DB_ROOT root{shipped_table()};
};

bool is_stapl_identifier(const std::string& s) {
    static const std::regex id("[A-Za-z][A-Za-z0-9_]{0,31}");
    return std::regex_match(s, id);
}

// Names the engine and its templates use for themselves.
bool is_fixed_name(const std::string& s) {
    static const std::regex fixed("J(0|[1-9][0-9]?|1[0-8][0-9]|19[01])");
    return std::regex_match(s, fixed) || s[0] == 'A' || s[0] == 'V' || s == "L27";
}

std::unique_ptr<PGMALGO_ELEMENT> element(int32_t family, uint32_t position, uint32_t ir_length = 10) {
    return std::make_unique<PGMALGO_ELEMENT>(static_cast<DEV_FAMILY_ENUM>(family), static_cast<DEV_DEVICE_ENUM>(0),
                                             PGMALGO_JTAG_INFO(ir_length), position, 0, nullptr);
}

void collect(PGMALGO_INFO_PROC* proc, std::vector<PGMALGO_INFO_PROC*>& out) {
    out.push_back(proc);
    for (PGMALGO_INFO_PROC* sub : *proc->get_proc_list()) collect(sub, out);
}

// Every key the table gives for (family, type) with all operations asked.
KEYS all_keys(const std::string& family, PGMALGO_ENGINE_TYPE type) {
    KEYS keys;
    PGMALGO::gen_operation_keys(0xFF, family + ":" + PGMALGO_STRING::get_engine_type_name(type) + ":", type, &keys);
    return keys;
}

const PGMALGO_ENGINE_TYPE k_key_types[] = {
    PGMALGO_ENGINE_TYPE_SRAM, PGMALGO_ENGINE_TYPE_QSPI, PGMALGO_ENGINE_TYPE_HKY_VOLATILE,
    PGMALGO_ENGINE_TYPE_HKY, PGMALGO_ENGINE_TYPE_FUSE_VOLATILE, PGMALGO_ENGINE_TYPE_FUSE,
    PGMALGO_ENGINE_TYPE_SDMMC, PGMALGO_ENGINE_TYPE_CCERT, PGMALGO_ENGINE_TYPE_CCERT_DEVICE};

}  // namespace

// ---- Keys and database records ---------------------------------------------------

TEST_F(Algolib, OperationKeysPerMaskTypeAndFamily) {
    struct CASE {
        uint32_t mask;
        std::string prefix;
        PGMALGO_ENGINE_TYPE type;
        std::vector<std::string> operations;
    };
    const CASE cases[] = {
        {0x1, "ORVELTARN:SRAM:", PGMALGO_ENGINE_TYPE_SRAM, {"CONFIGURE"}},
        {0x87, "ORVELTARN:SRAM:", PGMALGO_ENGINE_TYPE_SRAM, {"CONFIGURE"}},
        {0x87, "ORVELTARN:QSPI:", PGMALGO_ENGINE_TYPE_QSPI, {"BLANK_CHECK", "PROGRAM", "VERIFY"}},
        {0x8, "ORVELTARN:QSPI:", PGMALGO_ENGINE_TYPE_QSPI, {"ERASE"}},
        {0x3, "TESKAR:SDMMC:", PGMALGO_ENGINE_TYPE_SDMMC, {"PROGRAM", "VERIFY"}},
        {0x4, "TESKAR:SDMMC:", PGMALGO_ENGINE_TYPE_SDMMC, {}},
        // A key is not read back: no VERIFY key.
        {0x7, "TESKAR:HKY:", PGMALGO_ENGINE_TYPE_HKY, {"PROGRAM"}},
        {0x1, "TESKAR:HKY_VOLATILE:", PGMALGO_ENGINE_TYPE_HKY_VOLATILE, {"PROGRAM"}},
        {0x7, "ORVELTARN:FUSE_VOLATILE:", PGMALGO_ENGINE_TYPE_FUSE_VOLATILE, {"PROGRAM", "VERIFY"}},
        {0x2, "ORVELTARN:FUSE:", PGMALGO_ENGINE_TYPE_FUSE, {"VERIFY"}},
        {0x7, "TESKAR:CCERT:", PGMALGO_ENGINE_TYPE_CCERT, {"PROGRAM"}},
        {0x1, "ORVELTARN:CCERT_DEVICE:", PGMALGO_ENGINE_TYPE_CCERT_DEVICE, {"PROGRAM"}},
        {0x1, "GENERIC:TEST:", PGMALGO_ENGINE_TYPE_TEST, {"PROGRAM"}},
        // No other family, type or mask gets keys.
        {0x0, "ORVELTARN:SRAM:", PGMALGO_ENGINE_TYPE_SRAM, {}},
        {0x87, "ORVELTARN:PR:", PGMALGO_ENGINE_TYPE_PR, {}},
        {0x87, "ORVELTARN:TEST:", PGMALGO_ENGINE_TYPE_TEST, {}},
        {0x1, "GENERIC:SRAM:", PGMALGO_ENGINE_TYPE_SRAM, {}},
        {0xFF, "WENDRALV:SRAM:", PGMALGO_ENGINE_TYPE_SRAM, {}},
        {0xFF, "ORVELTARNX:SRAM:", PGMALGO_ENGINE_TYPE_SRAM, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.prefix + " mask " + std::to_string(c.mask));
        KEYS keys{{"kept", PGMALGO_ENGINE_TYPE_NONE}};
        PGMALGO::gen_operation_keys(c.mask, c.prefix, c.type, &keys);
        KEYS expected{{"kept", PGMALGO_ENGINE_TYPE_NONE}};
        for (const std::string& op : c.operations) expected[c.prefix + op] = c.type;
        EXPECT_EQ(keys, expected);
        ASSERT_FALSE(HOOKS::key_calls().empty());
        EXPECT_EQ(HOOKS::key_calls().back().mask, c.mask);
        EXPECT_EQ(HOOKS::key_calls().back().prefix, c.prefix);
        EXPECT_EQ(HOOKS::key_calls().back().type, c.type);
    }
    EXPECT_EQ(HOOKS::key_calls().size(), std::size(cases));
}

TEST_F(Algolib, DatabaseRecordOfAKey) {
    struct CASE {
        std::string key;
        uint32_t flags;
        std::string object, action;
    };
    const CASE cases[] = {
        {"ORVELTARN:SRAM:CONFIGURE", 0x40000000, "ORVELTARN_SRAM", "CONFIGURE"},
        // Two keys of one object; main keys with and without the data bit.
        {"ORVELTARN:QSPI:PROGRAM", 0xC0000000, "ORVELTARN_QSPI", "PROGRAM"},
        {"ORVELTARN:QSPI:VERIFY", 0xC0000000, "ORVELTARN_QSPI", "VERIFY"},
        // One object serves every operation of a flash type.
        {"ORVELTARN:QSPI:BLANK_CHECK", 0x80000000, "ORVELTARN_QSPI", "BLANK_CHECK"},
        {"TESKAR:SDMMC:ERASE", 0x80000000, "TESKAR_SDMMC", "ERASE"},
        // No custom action in the shipped table (one would shift nothing).
        {"ORVELTARN:QSPI:INIT", 0, "ORVELTARN:QSPI:INIT", ""},
        {"GENERIC:TEST:PROGRAM", 0, "GENERIC_TEST", "PROGRAM"},
        // Unknown keys: flags 0, the key as object name.
        {"ORVELTARN:SRAM:VERIFY", 0, "ORVELTARN:SRAM:VERIFY", ""},
        {"", 0, "", ""},
        {"orveltarn:SRAM:CONFIGURE", 0, "orveltarn:SRAM:CONFIGURE", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.key);
        std::unique_ptr<PGMALGO_DB_INFO> info(PGMALGO::get_algo_db_info(c.key));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->get_flags(), c.flags);
        EXPECT_EQ(info->get_object_name(), c.object);
        EXPECT_EQ(info->get_action_name(), c.action);
    }
}

TEST_F(Algolib, EngineTypeNamesAreDistinctIdentifiers) {
    std::set<std::string> names;
    for (uint32_t t : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 16u, 19u, 20u}) {
        const std::string name = PGMALGO_STRING::get_engine_type_name(static_cast<PGMALGO_ENGINE_TYPE>(t));
        EXPECT_TRUE(is_stapl_identifier(name)) << t;
        EXPECT_NE(name, "UNKNOWN") << t;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 13u);
    for (uint32_t t : {3u, 8u, 12u, 17u, 21u, 0xFFFFFFFFu})
        EXPECT_STREQ(PGMALGO_STRING::get_engine_type_name(static_cast<PGMALGO_ENGINE_TYPE>(t)), "UNKNOWN") << t;
}

TEST_F(Algolib, InstalledTableServesAThirdFamilyAndBadTextKeepsTheTableInUse) {
    EXPECT_FALSE(HOOKS::set_table_json("not a table"));
    EXPECT_FALSE(HOOKS::set_table_json(R"({"keys": [{"family": "X"}]})"));
    EXPECT_EQ(all_keys("ORVELTARN", PGMALGO_ENGINE_TYPE_SRAM).size(), 1u);

    ASSERT_TRUE(HOOKS::set_table_json(R"({
      "families": [{"number": 19, "name": "WENDRALV", "n_dr_bits": 128}],
      "keys": [{"family": "WENDRALV", "type": 0, "bit": 1, "operation": "CONFIGURE",
                "object": "W_SRAM", "action": "CONFIGURE", "flags": "0x40000000"}],
      "objects": {"W_SRAM": {}}})"));
    EXPECT_EQ(all_keys("WENDRALV", PGMALGO_ENGINE_TYPE_SRAM),
              (KEYS{{"WENDRALV:SRAM:CONFIGURE", PGMALGO_ENGINE_TYPE_SRAM}}));
    EXPECT_TRUE(all_keys("ORVELTARN", PGMALGO_ENGINE_TYPE_SRAM).empty());
    EXPECT_EQ(element(19, 0)->get_n_dr_bits(), 128u);

    HOOKS::reset();  // back to the database's table
    EXPECT_TRUE(all_keys("WENDRALV", PGMALGO_ENGINE_TYPE_SRAM).empty());
    EXPECT_EQ(all_keys("ORVELTARN", PGMALGO_ENGINE_TYPE_SRAM).size(), 1u);
}

TEST(AlgolibTable, MissingTableGivesNoKeysAndTheDefaultDrLength) {
    HOOKS::reset();
    DB_ROOT root(std::nullopt);
    EXPECT_TRUE(all_keys("ORVELTARN", PGMALGO_ENGINE_TYPE_SRAM).empty());
    EXPECT_EQ(element(28, 0)->get_n_dr_bits(), 32u);
    std::unique_ptr<PGMALGO_DB_INFO> info(PGMALGO::get_algo_db_info("ORVELTARN:SRAM:CONFIGURE"));
    EXPECT_EQ(info->get_flags(), 0u);
}

TEST(AlgolibTable, BuildTreeDatabaseHoldsTheShippedTable) {
    if (std::getenv("VELLUM_DEVICEDB")) GTEST_SKIP() << "database root set from outside";
    const std::filesystem::path file = std::filesystem::path(gen_get_device_db_fullpath()) / "algolib/algorithms.json";
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(test_support::read_text(file), shipped_table());
}

// ---- Short names --------------------------------------------------------------------

TEST_F(Algolib, ShortNamesCountFromJ200UntilCleared) {
    PGMALGO_DYN_JSTR* names = PGMALGO_DYN_JSTR::get_instance();
    EXPECT_EQ(names->find_jstr("DO_UNI_ACT_PROGRAM", true), "");
    EXPECT_EQ(names->register_jstr("DO_UNI_ACT_PROGRAM", false, false), "J200");
    EXPECT_EQ(names->register_jstr("BOOL_DO_UNI_ACT_PROGRAM", false, false), "J201");
    EXPECT_EQ(names->register_jstr("DO_UNI_ACT_PROGRAM", true, false), "J200");
    EXPECT_EQ(names->find_jstr("DO_UNI_ACT_PROGRAM", true), "J200");
    EXPECT_EQ(names->find_jstr("do_uni_act_program", true), "");
    EXPECT_EQ(names->entries().size(), 2u);
    names->output();

    names->clear_jstr();
    EXPECT_EQ(names->find_jstr("DO_UNI_ACT_PROGRAM", true), "");
    EXPECT_EQ(names->register_jstr("BOOL_DO_UNI_ACT_PROGRAM", false, false), "J200");

    // Many names: all valid identifiers, none the engine's own.
    for (int i = 0; i < 3000; ++i) {
        const std::string id = names->register_jstr("NAME_" + std::to_string(i), false, false);
        ASSERT_TRUE(is_stapl_identifier(id)) << id;
        ASSERT_FALSE(is_fixed_name(id)) << id;
    }
}

TEST_F(Algolib, FlashArrayNamesArePureValidAndShort) {
    struct CASE {
        std::string base;
        uint32_t position, flash, sub;
        std::string expected;
    };
    const CASE cases[] = {
        {"J11", 0, 0, 2, "J11_0_0_2"},
        {"J9", 0, 1, 0xFFFFFFFF, "J9_0_1"},
        {"J12", 3, 0, 10, "J12_3_0_A"},
        {"J172", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, "J172_FFFFFFFF_FFFFFFFF_FFFFFFFE"},
    };
    for (const CASE& c : cases) {
        const std::string name = PGMALGO_DYN_JSTR::get_flash_jstr(c.base, c.position, c.flash, c.sub);
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(is_stapl_identifier(name)) << name;
    }
    EXPECT_TRUE(PGMALGO_DYN_JSTR::get_instance()->entries().empty());
}

// ---- Element records ---------------------------------------------------------------------

TEST_F(Algolib, QspiRecordIsOnePartitionOfTheWholeImage) {
    std::vector<unsigned char> data(8192, 0x5A);
    PGMALGO_FLASH_INFO_QSPI q("SYNASC64K", 16384, nullptr, data.size(), 0, 1);
    EXPECT_EQ(q.get_name(), "SYNASC64K");
    EXPECT_EQ(q.get_partition_count(), 1u);
    EXPECT_EQ(q.get_partition_address(0), 0u);
    EXPECT_EQ(q.get_partition_bv(0), nullptr);  // no buffer yet
    q.set_bv(data.data());
    EXPECT_EQ(q.get_partition_bv(0), data.data());
    EXPECT_EQ(q.get_qword_bv_n_bytes(), 8192u);  // the data, not the capacity
    EXPECT_EQ(q.get_capacity(), 16384u);
    EXPECT_EQ(uint64_t{q.get_partition_size(0)} * q.get_data_count_size(), 8192u);
    EXPECT_EQ(q.get_data_count(), 8192u);
    EXPECT_EQ(q.get_data_count_size(), 1u);
    EXPECT_EQ(4096 % q.get_address_step_size(), 0u);
    EXPECT_EQ(q.get_partition_bv(1), nullptr);
    EXPECT_EQ(q.get_partition_size(1), 0u);
}

TEST_F(Algolib, SdmmcPartitionsFollowEachOtherInTheDataBuffer) {
    const std::vector<unsigned char> image(64, 0x11);
    PGMALGO_FLASH_INFO_SDMMC s("SDMMCD1", uint64_t{64} << 30, nullptr, 0);
    const uint64_t sizes[] = {8, 16, 4};
    const uint32_t addresses[] = {0x0, 0x200000, 0x400000};
    uint64_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        s.add_flash_partition_info(PGMALGO_FLASH_PARTITION_INFO(image.data() + offset, addresses[i], sizes[i]));
        offset += sizes[i];
    }
    EXPECT_EQ(s.get_partition_count(), 3u);
    EXPECT_EQ(s.get_total_data_bytes(), 28u);
    EXPECT_EQ(s.get_partition_bv(0), nullptr);  // no buffer
    std::vector<unsigned char> buffer(28);
    s.set_bv(buffer.data());
    s.set_bv_n_bytes(28);
    EXPECT_EQ(s.get_qword_bv_n_bytes(), 28u);  // never the capacity
    EXPECT_EQ(s.get_capacity(), uint64_t{64} << 30);
    EXPECT_EQ(4096 % s.get_address_step_size(), 0u);
    const ptrdiff_t offsets[] = {0, 8, 24};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.get_partition_bv(i), buffer.data() + offsets[i]);
        EXPECT_EQ(s.get_partition_address(i), addresses[i]);
        EXPECT_EQ(uint64_t{s.get_partition_size(i)} * s.get_data_count_size(), sizes[i]);
        EXPECT_EQ(s.get_flash_partition_info(i)->get_data(), image.data() + offsets[i]);
    }
    EXPECT_EQ(s.get_partition_bv(3), nullptr);
    EXPECT_EQ(s.get_flash_partition_info(3), nullptr);
}

TEST_F(Algolib, FuseBankMasksEmptyWhenAbsentOrZeroAndPerFuseByAbsoluteRows) {
    // Bank at rows 10..13; the write mask has bits in row 12 only.
    std::vector<unsigned char> data(16, 0xAA), write(16, 0), zero(16, 0);
    write[2 * 4 + 1] = 0x04;
    PGMALGO_FUSE_BANK_INFO bank(3, 10, 4, data.data(), write.data(), nullptr);
    EXPECT_FALSE(bank.is_write_mask_empty());
    EXPECT_TRUE(bank.is_read_mask_empty());  // absent
    EXPECT_TRUE(PGMALGO_FUSE_BANK_INFO(3, 10, 4, data.data(), zero.data(), zero.data()).is_write_mask_empty());

    bank.add_fuse_info(PGMALGO_FUSE_INFO(3, 12, 1, false));  // the marked row
    bank.add_fuse_info(PGMALGO_FUSE_INFO(3, 10, 2, true));   // rows before it
    bank.add_fuse_info(PGMALGO_FUSE_INFO(3, 13, 8, false));  // runs past the bank
    bank.add_fuse_info(PGMALGO_FUSE_INFO(3, 2, 9, false));   // ends in row 10
    bank.add_fuse_info(PGMALGO_FUSE_INFO(3, 11, 3, false));  // covers row 12
    const bool write_empty[] = {false, true, true, true, false};
    ASSERT_EQ(bank.get_fuse_count(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(bank.is_fuse_write_mask_empty(i), write_empty[i]) << i;
        EXPECT_TRUE(bank.is_fuse_read_mask_empty(i)) << i;
    }
    EXPECT_TRUE(bank.get_fuse_info(1)->is_hidden());
    EXPECT_EQ(bank.get_fuse_info(5), nullptr);
    EXPECT_TRUE(bank.is_fuse_write_mask_empty(5));
    bank.clear_fuse_info();
    EXPECT_EQ(bank.get_fuse_count(), 0u);
}

TEST_F(Algolib, ElementOwnsItsRecordsAndTheKeyBuffer) {
    auto e = element(28, 2);
    EXPECT_EQ(e->get_position(), 2u);
    EXPECT_EQ(e->get_n_dr_bits(), 64u);           // the table's value for the family
    EXPECT_EQ(element(49, 0)->get_n_dr_bits(), 32u);  // family without a value
    EXPECT_EQ(element(19, 0)->get_n_dr_bits(), 32u);  // family without keys

    std::vector<unsigned char> data(8);
    e->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO(0, 0, 2, data.data(), nullptr, nullptr));
    e->get_fuse_bank_info(0)->add_fuse_info(PGMALGO_FUSE_INFO(0, 0, 1, false));
    EXPECT_EQ(e->get_fuse_bank_count(), 1u);
    EXPECT_EQ(e->get_fuse_bank_info(0)->get_fuse_count(), 1u);
    EXPECT_EQ(e->get_fuse_bank_info(1), nullptr);
    e->add_flash_info(new PGMALGO_FLASH_INFO_QSPI("F", 16, nullptr, 16, 0, 1));
    e->add_flash_info(nullptr);
    EXPECT_EQ(e->get_flash_count(), 1u);
    EXPECT_EQ(e->get_flash_info(1), nullptr);
    PGMALGO_FUSE_DETAILS details;
    details.set_vab_counters(1, 2, 3, 4, 5, 6);
    e->set_fuse_details(details);
    EXPECT_EQ(e->get_fuse_details()->get_vab_counters()[5], 6u);

    e->set_key_bv_and_size(new unsigned char[100](), 100);
    e->set_key_bv_and_size(e->get_key_bv(), 100);  // the same buffer stays
    e->set_key_bv_and_size(new unsigned char[160](), 160);  // the first is released
    EXPECT_EQ(e->get_key_bv_size(), 160u);
    // The element releases its flash, banks and key buffer (ASan checks).
}

// ---- Algorithm objects -----------------------------------------------------------------------

namespace {

// The STAPL body the object wrote for `proc`: each line a CALL of one of the
// procedure's sub-procedures or APIs, or an assignment to one of its
// declared parameters from a constant or the device arrays J0/J1; or a
// statement of an operation's step, guarded by no earlier failure and the
// operation's action variables: a CALL of one of its APIs, a number into
// one of the scanning APIs' variables, or a wait. Every entry writes at
// least one line.
void expect_valid_body(const std::string& text, PGMALGO_INFO_PROC* proc,
                       const std::map<std::string, std::string>& api_calls) {
    std::set<std::string> callable, params;
    for (PGMALGO_INFO_PROC* sub : *proc->get_proc_list()) callable.insert(sub->get_jstr());
    for (const JSTR_MAP_ELEMENT& api : *proc->get_api_list()) callable.insert(api_calls.at(api.get_name()));
    for (PGMALGO_PARAM* p : *proc->get_param_list())
        if (!p->is_excluded()) params.insert(p->get_jstr());
    static const std::regex call("CALL ([A-Za-z][A-Za-z0-9_]*);");
    static const std::regex assign("([A-Za-z][A-Za-z0-9_]*)(\\[0\\])? = ([01]|J[01]\\[0\\]);");
    static const std::regex step(
        R"(IF \(\(V42 == 0\) && (V100|V102|V103|\(V103 \|\| V108\)|\(V101 \|\| V103 \|\| V102 \|\| V108 \|\| V100\))( && \(\(V1 - V439\) == [0-9]+\))?\) THEN (.*))");
    static const std::regex step_set("(J32|J33|J57|J59|J60) = [0-9]+;");
    static const std::regex step_wait("WAIT IDLE, [0-9]+ CYCLES, IDLE;");
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    bool steps = false;
    while (std::getline(in, line)) {
        ++n;
        std::smatch m;
        if (std::regex_match(line, m, step)) {
            const std::string inner = m[3];
            if (std::regex_match(inner, m, call))
                EXPECT_TRUE(callable.count(m[1])) << proc->get_name() << ": " << line;
            else
                EXPECT_TRUE(std::regex_match(inner, step_set) || std::regex_match(inner, step_wait))
                    << proc->get_name() << ": " << line;
            --n;
            steps = true;
        } else if (std::regex_match(line, m, call))
            EXPECT_TRUE(callable.count(m[1])) << proc->get_name() << ": " << line;
        else if (std::regex_match(line, m, assign))
            EXPECT_TRUE(params.count(m[1])) << proc->get_name() << ": " << line;
        else
            ADD_FAILURE() << proc->get_name() << ": " << line;
    }
    // Lines outside the steps are one per entry; the steps' entries come
    // after them.
    if (steps)
        EXPECT_LT(n, proc->get_entry_list()->size()) << proc->get_name();
    else
        EXPECT_EQ(n, proc->get_entry_list()->size()) << proc->get_name();
}

// The short names the library's bodies call its APIs by (the engine's API table).
const std::map<std::string, std::string>& api_calls() {
    static const std::map<std::string, std::string> m = {
        {"ACCESS_DR", "J64"}, {"ACCESS_IR", "J55"}, {"CHECK_FLASH_DEV_ID", "J165"},
        {"COPY_FLASH_DATA_TO_CACHE", "J37"}, {"GET_ACTIVE_FLASH_INDEX", "J144"}, {"GET_FLASH_BYPASS_DATA", "J38"},
        {"GET_FLASH_DATA", "J153"}, {"GET_FLASH_MAIN_SHA_DATA", "J39"}, {"GET_FLASH_MAIN_SHA_EMPTY_DATA", "J41"},
        {"GET_FLASH_PARTITION_SIZE", "J44"}, {"GET_FLASH_PARTITION_S_ADDR", "J43"}, {"GET_FLASH_SHA", "J148"},
        {"GET_FLASH_SUB_SHA_DATA", "J40"}, {"GET_FLASH_SUB_SHA_EMPTY_DATA", "J42"}, {"GET_FUSE_BANK_INFO", "J178"},
        {"GET_FUSE_DATA_OFFSET", "J191"}, {"GET_FUSE_ROW_INFO", "J187"}, {"INIT_DR_BUFFER", "J56"},
        {"SCAN_COMMAND", "J81"}, {"SCAN_PROGRESS_CHAIN", "J117"}, {"SCAN_RESPONSE", "J89"},
        {"SDM2MM_READ", "J136"}, {"SDM2MM_WRITE", "J132"}, {"SEND_PACKET", "J80"},
        {"SEND_D10_PROGRAM_DATA", "J119"}, {"SHIFT_CONFIG_DATA", "J45"}, {"SHIFT_FLASH_DATA", "J46"},
        {"READ_STATUS", "J47"}, {"SHIFT_FUSE_DATA", "J48"}};
    return m;
}

}  // namespace

TEST_F(Algolib, EveryShippedKeyWritesValidStaplFromItsOwnNames) {
    std::set<std::string> objects, shared_subs, param_kinds, empty_short_apis, flash_api_objects;
    struct FAMILY {
        std::string name;
        int32_t number;
        std::vector<PGMALGO_ENGINE_TYPE> types;
    };
    const std::vector<PGMALGO_ENGINE_TYPE> types(std::begin(k_key_types), std::end(k_key_types));
    const FAMILY families[] = {
        {"ORVELTARN", 28, types}, {"TESKAR", 49, types}, {"GENERIC", 0, {PGMALGO_ENGINE_TYPE_TEST}}};
    for (const FAMILY& family : families)
        for (PGMALGO_ENGINE_TYPE type : family.types) {
            for (const auto& [key, t] : all_keys(family.name, type)) {
                SCOPED_TRACE(key);
                auto e = element(family.number, 0);
                std::vector<PGMALGO_ELEMENT*> list{e.get()};
                std::ostringstream main_text;
                std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object(key, &list, 0, nullptr, t, PGMALGO_API_STAPL,
                                                                          nullptr, nullptr, 0, &main_text));
                ASSERT_NE(algo, nullptr);
                std::unique_ptr<PGMALGO_DB_INFO> info(PGMALGO::get_algo_db_info(key));
                EXPECT_EQ(algo->get_object_name(), info->get_object_name());
                EXPECT_EQ(algo->get_action_name(), info->get_action_name());
                PGMALGO_INFO_PROC* main = algo->get_main_proc();
                ASSERT_NE(main, nullptr);
                EXPECT_EQ(main->get_name(), algo->get_object_name());
                EXPECT_EQ(main->get_jstr(), algo->get_object_jstr());
                EXPECT_TRUE(algo->check());
                EXPECT_TRUE(algo->generate());
                algo->finish(true);
                expect_valid_body(main_text.str(), main, api_calls());

                std::vector<PGMALGO_INFO_PROC*> tree;
                collect(main, tree);
                std::set<PGMALGO_INFO_PROC*> distinct(tree.begin(), tree.end());
                EXPECT_EQ(distinct.size(), tree.size());  // never one object twice
                std::map<std::string, int> seen;
                std::set<std::string> sub_jstrs, bool_params;
                for (PGMALGO_INFO_PROC* p : tree) {
                    EXPECT_TRUE(is_stapl_identifier(p->get_jstr()) && !is_fixed_name(p->get_jstr())) << p->get_jstr();
                    if (++seen[p->get_name()] == 2) shared_subs.insert(p->get_name());
                    if (p != main) sub_jstrs.insert(p->get_jstr());
                    for (PGMALGO_PARAM* q : *p->get_param_list()) {
                        EXPECT_TRUE(is_stapl_identifier(q->get_jstr()) && !is_fixed_name(q->get_jstr()));
                        param_kinds.insert(q->is_excluded() ? "excluded" : std::to_string(q->get_type()));
                        if (q->get_type() == PGMALGO_PARAM_BOOLEAN) bool_params.insert(q->get_jstr());
                    }
                    for (const JSTR_MAP_ELEMENT& api : *p->get_api_list()) {
                        if (api.get_jstr().empty()) empty_short_apis.insert(api.get_name());
                        if (api.get_name() == "GET_FLASH_DATA") flash_api_objects.insert(algo->get_object_name());
                    }
                    if (p == main) continue;
                    const size_t start = main_text.str().size();
                    algo->set_active_proc(p);
                    EXPECT_TRUE(algo->write_proc(p->get_name(), *p->get_entry_list()));
                    algo->clear_active_proc();
                    expect_valid_body(main_text.str().substr(start), p, api_calls());
                }
                for (const auto& [action, proc] : *algo->get_action_map())
                    EXPECT_TRUE(sub_jstrs.count(proc)) << action;
                for (const auto& [action, steps] : *algo->get_action_optional_flags())
                    for (const std::string& s : steps) EXPECT_TRUE(bool_params.count(s)) << action << " " << s;
                objects.insert(algo->get_object_name());
            }
        }
    EXPECT_EQ(shared_subs, (std::set<std::string>{"UNI_INIT", "UNI_FLASH_PREP"}));
    EXPECT_EQ(param_kinds, (std::set<std::string>{"0", "2", "3", "excluded"}));
    EXPECT_EQ(empty_short_apis, (std::set<std::string>{"ACCESS_DR"}));
    EXPECT_TRUE(flash_api_objects.count("ORVELTARN_QSPI") && flash_api_objects.count("TESKAR_SDMMC"));
    // Per family: SRAM, QSPI, SD/MMC, HKY, FUSE, CCERT, CCERT_DEVICE.
    EXPECT_EQ(objects.size(), 2 * 7u + 1);
}

TEST_F(Algolib, CustomActionHasTwoOptionalStepsAndBadEntriesAreRefused) {
    ASSERT_TRUE(HOOKS::set_table_json(test_support::algolib_table_with_flash_actions()));
    auto e = element(28, 0);
    std::vector<PGMALGO_ELEMENT*> list{e.get()};
    std::ostringstream out;
    std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object("ORVELTARN:QSPI:INIT", &list, 0, nullptr,
                                                              PGMALGO_ENGINE_TYPE_QSPI, PGMALGO_API_STAPL, nullptr,
                                                              nullptr, 0, &out));
    ASSERT_NE(algo, nullptr);
    ASSERT_EQ(algo->get_action_optional_flags()->size(), 1u);
    EXPECT_EQ(algo->get_action_optional_flags()->at("UNI_FLASH_INIT").size(), 2u);

    std::ostringstream qspi_out;
    std::unique_ptr<PGMALGO> qspi(PGMALGO::create_algo_object("ORVELTARN:QSPI:PROGRAM", &list, 0, nullptr,
                                                              PGMALGO_ENGINE_TYPE_QSPI, PGMALGO_API_STAPL, nullptr,
                                                              nullptr, 0, &qspi_out));
    // A procedure found by name when none is active.
    const size_t start = qspi_out.str().size();
    PGMALGO_INFO_PROC* sub = (*qspi->get_main_proc()->get_proc_list())[0];
    EXPECT_TRUE(qspi->write_proc(sub->get_name(), *sub->get_entry_list()));
    expect_valid_body(qspi_out.str().substr(start), sub, api_calls());
    // An entry that names nothing of the procedure: false.
    EXPECT_FALSE(qspi->write_proc(qspi->get_object_name(), {uint64_t{1} << 56 | uint64_t{99} << 32}));
    EXPECT_FALSE(qspi->write_proc("NO_SUCH_PROC", {}));
}

TEST_F(Algolib, HooksFailANamedKeyAndRunsAreRecorded) {
    auto e0 = element(28, 0);
    auto e1 = element(49, 1);
    e1->m_flags = 0x01040000;
    std::vector<PGMALGO_ELEMENT*> list{e0.get(), e1.get()};
    HOOKS::fail_check("ORVELTARN:QSPI:VERIFY");
    HOOKS::fail_generate("TESKAR:SRAM:CONFIGURE");
    struct CASE {
        std::string key;
        uint32_t index;
        PGMALGO_ENGINE_TYPE type;
        uint32_t api;
        long frequency;
        bool check, generate;
    };
    const CASE cases[] = {
        {"ORVELTARN:QSPI:PROGRAM", 0, PGMALGO_ENGINE_TYPE_QSPI, 1, 0, true, true},
        {"ORVELTARN:QSPI:VERIFY", 0, PGMALGO_ENGINE_TYPE_QSPI, 1, 0, false, true},
        {"TESKAR:SRAM:CONFIGURE", 1, PGMALGO_ENGINE_TYPE_SRAM, 2, 10000000, true, false},
    };
    for (const CASE& c : cases) {
        std::ostringstream out;
        std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object(c.key, &list, c.index, nullptr, c.type, c.api,
                                                                  nullptr, nullptr, c.frequency, &out));
        ASSERT_NE(algo, nullptr);
        const bool checked = algo->check();
        EXPECT_EQ(checked, c.check) << c.key;
        EXPECT_EQ(algo->generate(), c.generate) << c.key;
        algo->finish(checked && c.generate);
    }
    const auto& runs = HOOKS::runs();
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[i].key, cases[i].key);
        EXPECT_EQ(runs[i].index, cases[i].index);
        EXPECT_EQ(runs[i].type, cases[i].type);
        EXPECT_EQ(runs[i].api_type, cases[i].api);
        EXPECT_EQ(runs[i].frequency, cases[i].frequency);
        EXPECT_EQ(runs[i].flags, cases[i].index == 1 ? 0x01040000u : 0u);
        EXPECT_TRUE(runs[i].checked && runs[i].generated && runs[i].finished);
        EXPECT_EQ(runs[i].finish_ok, cases[i].check && cases[i].generate);
    }
    // What the library refuses to create.
    std::ostringstream out;
    EXPECT_EQ(PGMALGO::create_algo_object("NO:SUCH:KEY", &list, 0, nullptr, PGMALGO_ENGINE_TYPE_SRAM, 1, nullptr,
                                          nullptr, 0, &out),
              nullptr);
    EXPECT_EQ(PGMALGO::create_algo_object("ORVELTARN:SRAM:CONFIGURE", &list, 2, nullptr, PGMALGO_ENGINE_TYPE_SRAM, 1,
                                          nullptr, nullptr, 0, &out),
              nullptr);
    EXPECT_EQ(PGMALGO::create_algo_object("ORVELTARN:SRAM:CONFIGURE", &list, 0, nullptr, PGMALGO_ENGINE_TYPE_SRAM, 1,
                                          nullptr, nullptr, 0, nullptr),
              nullptr);
    EXPECT_EQ(HOOKS::runs().size(), 3u);
}

TEST_F(Algolib, SvfRunShiftsTheWholeChainWithOthersInBypass) {
    // Chain of three (element 0 nearest TDI): IR lengths 10, 4, 6; element 1
    // (TESKAR, 32 DR bits) is addressed. Its data: bit 0 and bit 31 set.
    auto e0 = element(28, 0, 10);
    auto e1 = element(49, 1, 4);
    auto e2 = element(28, 2, 6);
    unsigned char config[4] = {0x01, 0x00, 0x00, 0x80};
    e1->m_bv = config;
    e1->m_n_bytes = 4;
    std::vector<PGMALGO_ELEMENT*> list{e0.get(), e1.get(), e2.get()};
    std::ostringstream out;
    std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object("TESKAR:SRAM:CONFIGURE", &list, 1, nullptr,
                                                              PGMALGO_ENGINE_TYPE_SRAM, PGMALGO_API_SVF, nullptr,
                                                              nullptr, 1000000, &out));
    ASSERT_NE(algo, nullptr);
    ASSERT_TRUE(algo->check());
    ASSERT_TRUE(algo->generate());
    algo->finish(true);
    // IR, bit 0 first: element 2's six ones, element 1's instruction (4
    // bits), element 0's ten ones: CONFIG 2 -> FFCBF, STATUS 6 -> FFDBF,
    // STARTUP 3 -> FFCFF. DR: element 2's bypass bit, element 1's 32 bits,
    // element 0's bypass bit: the whole bitstream (bits 1 and 32 set), then
    // the status read in zeros with its CONF_DONE bit (element bit 0, scan
    // bit 1) expected and masked alone.
    EXPECT_EQ(out.str(),
              "! UNI TESKAR:SRAM:CONFIGURE element 1\n"
              "! CONFIGURE\n"
              "SIR 20 TDI (FFCBF);\n"
              "RUNTEST 128 TCK;\n"
              "SDR 34 TDI (100000002);\n"
              "RUNTEST 128 TCK;\n"
              "SIR 20 TDI (FFDBF);\n"
              "SDR 34 TDI (000000000) TDO (000000002) MASK (000000002);\n"
              "SIR 20 TDI (FFCFF);\n"
              "RUNTEST 4096 TCK;\n"
              "! END CONFIGURE\n");

    // A lone element with 5 flash bytes: the program run erases, programs
    // the whole data; a verify run reads it back and compares every bit.
    unsigned char flash[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    e0->add_flash_info(new PGMALGO_FLASH_INFO_QSPI("F", 64, flash, 5, 0, 1));
    std::vector<PGMALGO_ELEMENT*> one{e0.get()};
    std::ostringstream lone;
    for (const char* key : {"ORVELTARN:QSPI:PROGRAM", "ORVELTARN:QSPI:VERIFY"}) {
        std::unique_ptr<PGMALGO> a2(PGMALGO::create_algo_object(key, &one, 0, nullptr, PGMALGO_ENGINE_TYPE_QSPI,
                                                                PGMALGO_API_SVF, nullptr, nullptr, 0, &lone));
        ASSERT_TRUE(a2->generate());
    }
    EXPECT_EQ(lone.str(),
              "! UNI ORVELTARN:QSPI:PROGRAM element 0\n"
              "! PROGRAM\n"
              "SIR 10 TDI (00D);\n"
              "RUNTEST 65536 TCK;\n"
              "SIR 10 TDI (00E);\n"
              "SDR 40 TDI (9A78563412);\n"
              "RUNTEST 1024 TCK;\n"
              "! END PROGRAM\n"
              "! UNI ORVELTARN:QSPI:VERIFY element 0\n"
              "! VERIFY\n"
              "SIR 10 TDI (00F);\n"
              "SDR 40 TDI (9A78563412) TDO (9A78563412) MASK (FFFFFFFFFF);\n"
              "! END VERIFY\n");
}

TEST_F(Algolib, EveryProcedureAndParameterIsReleasedOnce) {
    const size_t procs = HOOKS::live_procs();
    const size_t params = HOOKS::live_params();
    auto e = element(28, 0);
    std::vector<PGMALGO_ELEMENT*> list{e.get()};
    std::ostringstream out;
    {
        // Never taken: the object releases its tree.
        std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object("ORVELTARN:SRAM:CONFIGURE", &list, 0, nullptr,
                                                                  PGMALGO_ENGINE_TYPE_SRAM, 1, nullptr, nullptr, 0,
                                                                  &out));
        EXPECT_GT(HOOKS::live_procs(), procs);
        EXPECT_GT(HOOKS::live_params(), params);
    }
    EXPECT_EQ(HOOKS::live_procs(), procs);
    EXPECT_EQ(HOOKS::live_params(), params);

    // Taken: the object releases nothing; the taker frees each node once,
    // parameters with PGMALGO_PARAM::free.
    std::vector<PGMALGO_INFO_PROC*> tree;
    {
        std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object("ORVELTARN:QSPI:PROGRAM", &list, 0, nullptr,
                                                                  PGMALGO_ENGINE_TYPE_QSPI, 1, nullptr, nullptr, 0,
                                                                  &out));
        collect(algo->take_main_proc(), tree);
        EXPECT_EQ(algo->get_main_proc(), nullptr);
    }
    ASSERT_GT(tree.size(), 3u);
    EXPECT_EQ(HOOKS::live_procs(), procs + tree.size());
    for (PGMALGO_INFO_PROC* p : tree) {
        for (PGMALGO_PARAM* q : *p->get_param_list()) PGMALGO_PARAM::free(q);
        delete p;
    }
    EXPECT_EQ(HOOKS::live_procs(), procs);
    EXPECT_EQ(HOOKS::live_params(), params);

    // free_tree releases a whole taken tree.
    std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object("TESKAR:SDMMC:PROGRAM", &list, 0, nullptr,
                                                              PGMALGO_ENGINE_TYPE_SDMMC, 1, nullptr, nullptr, 0, &out));
    PGMALGO_INFO_PROC::free_tree(algo->take_main_proc());
    EXPECT_EQ(HOOKS::live_procs(), procs);
    EXPECT_EQ(HOOKS::live_params(), params);
}

TEST_F(Algolib, EmulationBitstreamOnlyFromTheHookAndReverseIsACopy) {
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    uint32_t n = 7;
    EXPECT_FALSE(PGMALGO::create_emu_bitstream(&data, &n));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(n, 0u);
    HOOKS::set_emu_bitstream({1, 2, 3});
    ASSERT_TRUE(PGMALGO::create_emu_bitstream(&data, &n));
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::vector<unsigned char>(data, data + 3), (std::vector<unsigned char>{1, 2, 3}));
    delete[] data;

    const unsigned char src[5] = {0x01, 0x80, 0x0F, 0xF0, 0xAA};
    unsigned char dst[5] = {};
    PGMALGO::reverse_data_bytes(src, dst, 5);
    EXPECT_EQ(std::vector<unsigned char>(dst, dst + 5), std::vector<unsigned char>(src, src + 5));
}

}  // namespace algolib_engine_test
