// The unified JTAG engine's API names and lookups, and its directive lines:
// the short-name table, the APIs in use and their conditions, statement
// types, "#IF" conditions, parameter declarations and the API library
// filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algolib/algolib.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "stapl/uni_engine_test_peer.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace uni_engine_api_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;
using ENGINE = PGMIO_JTAG_UNI_ENGINE;

PGMALGO_ELEMENT* fake_element() {
    static int storage;
    return reinterpret_cast<PGMALGO_ELEMENT*>(&storage);
}

class UniEngineApi : public test_support::SettingsFixture {
protected:
    ENGINE m_engine{"out.jam"};
    void use_apis(const std::vector<JSTR_MAP_ELEMENT>& apis) { PEER::add_apis(m_engine, &apis); }
};

// ---- Short names ------------------------------------------------------------

TEST_F(UniEngineApi, EveryTableNameResolvesAndARecordsOwnNameWins) {
    const std::pair<const char*, const char*> table[] = {
        {"ACCESS_DR", "J64"},
        {"ACCESS_IR", "J55"},
        {"CHECK_FLASH_DEV_ID", "J165"},
        {"COPY_FLASH_DATA_TO_CACHE", "J37"},
        {"GET_ACTIVE_FLASH_INDEX", "J144"},
        {"GET_FLASH_BYPASS_DATA", "J38"},
        {"GET_FLASH_DATA", "J153"},
        {"GET_FLASH_MAIN_SHA_DATA", "J39"},
        {"GET_FLASH_MAIN_SHA_EMPTY_DATA", "J41"},
        {"GET_FLASH_PARTITION_SIZE", "J44"},
        {"GET_FLASH_PARTITION_S_ADDR", "J43"},
        {"GET_FLASH_SHA", "J148"},
        {"GET_FLASH_SUB_SHA_DATA", "J40"},
        {"GET_FLASH_SUB_SHA_EMPTY_DATA", "J42"},
        {"GET_FUSE_BANK_INFO", "J178"},
        {"GET_FUSE_DATA_OFFSET", "J191"},
        {"GET_FUSE_ROW_INFO", "J187"},
        {"INIT_DR_BUFFER", "J56"},
        {"SCAN_COMMAND", "J81"},
        {"SCAN_PROGRESS_CHAIN", "J117"},
        {"SCAN_RESPONSE", "J89"},
        {"SDM2MM_READ", "J136"},
        {"SDM2MM_WRITE", "J132"},
        {"SEND_PACKET", "J80"},
        {"SEND_D10_PROGRAM_DATA", "J119"},
    };
    for (const auto& [name, jstr] : table) {
        EXPECT_EQ(PEER::find_api_jstr(m_engine, JSTR_MAP_ELEMENT(name, "")), jstr) << name;
        EXPECT_EQ(PEER::find_api_jstr(m_engine, JSTR_MAP_ELEMENT(name, "J300")), "J300") << name;
    }
    EXPECT_EQ(PEER::find_api_jstr(m_engine, JSTR_MAP_ELEMENT("NOT_LISTED", "J7")), "J7");
}

TEST_F(UniEngineApi, AnUnknownNameWithoutShortNameIsAnInternalError) {
    // Near misses of table entries: case, a prefix, the sentinel.
    for (const char* name : {"NOT_LISTED", "access_dr", "ACCESS_D", "ACCESS_DR ", "", "UNKNOWN"})
        EXPECT_EQ(test_support::internal_error([&] { PEER::find_api_jstr(m_engine, JSTR_MAP_ELEMENT(name, "")); }),
                  "!str.empty()")
            << name;
}

TEST_F(UniEngineApi, AddingAnApiTwiceKeepsTheFirstShortName) {
    use_apis({{"ACCESS_DR", "J1"}, {"SEND_PACKET", ""}});
    use_apis({{"ACCESS_DR", "J2"}, {"ACCESS_IR", ""}, {"SEND_PACKET", "J9"}});
    const auto& apis = PEER::apis(m_engine);
    ASSERT_EQ(apis.size(), 3u);
    EXPECT_EQ(apis[0].name, "ACCESS_DR");
    EXPECT_EQ(apis[0].jstr, "J1");
    EXPECT_EQ(apis[1].name, "SEND_PACKET");
    EXPECT_EQ(apis[1].jstr, "");
    EXPECT_EQ(apis[2].name, "ACCESS_IR");
    EXPECT_EQ(test_support::internal_error([&] { PEER::add_apis(m_engine, nullptr); }), "apis");
}

TEST_F(UniEngineApi, ConditionNamesHoldForTheApisInUse) {
    const struct {
        const char* name;
        bool proc_block;  // with ACCESS_DR in use
        bool data_block;
    } cases[] = {
        {"USE_UNI_API_ACCESS_DR", true, false},
        {"USE_UNI_COMMON_API", true, false},
        {"USE_UNI_API_DATA_ACCESS_DR", false, true},
        {"USE_UNI_COMMON_API_DATA", false, true},
        {"USE_UNI_API_ACCESS_IR", false, false},
        {"USE_UNI_API_DATA_ACCESS_IR", false, false},
        {"USE_UNI_API_ACCESS_DRX", false, false},
        {"USE_UNI_API_ACCESS_D", false, false},
        {"use_uni_api_ACCESS_DR", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(PEER::match_api(m_engine, c.name, false)) << c.name;
        EXPECT_FALSE(PEER::match_api(m_engine, c.name, true)) << c.name;
    }
    use_apis({{"ACCESS_DR", ""}});
    for (const auto& c : cases) {
        EXPECT_EQ(PEER::match_api(m_engine, c.name, false), c.proc_block) << c.name;
        EXPECT_EQ(PEER::match_api(m_engine, c.name, true), c.data_block) << c.name;
    }
}

TEST_F(UniEngineApi, ElementAndProcedureLookups) {
    EXPECT_EQ(PEER::find_jam_element(m_engine, "28:ot7:CONFIGURE"), 0xFFFFFFFFu);
    // An unknown key is its own database object.
    PEER::add_jam_element(m_engine, ENGINE::k_no_index, fake_element(), PGMALGO_ENGINE_TYPE_QSPI, "OBJ_A", "J200",
                          "PROGRAM", "a");
    PEER::add_jam_element(m_engine, 0, fake_element(), PGMALGO_ENGINE_TYPE_QSPI, "", "", "VERIFY", "");
    PEER::add_jam_element(m_engine, ENGINE::k_no_index, fake_element(), PGMALGO_ENGINE_TYPE_SDMMC, "OBJ_B", "J201",
                          "ERASE", "b");
    EXPECT_EQ(PEER::find_jam_element(m_engine, "OBJ_A"), 0u);
    EXPECT_EQ(PEER::find_jam_element(m_engine, "OBJ_B"), 2u);
    EXPECT_EQ(PEER::find_jam_element(m_engine, "OBJ_C"), 0xFFFFFFFFu);

    EXPECT_EQ(test_support::internal_error([&] { PEER::match_proc(m_engine, nullptr); }), "proc");
    auto* first = new PGMALGO_INFO_PROC("P_ONE", "J202");
    auto* again = new PGMALGO_INFO_PROC("P_ONE", "J203");
    auto* other = new PGMALGO_INFO_PROC("P_ONE_", "J204");
    EXPECT_FALSE(PEER::match_proc(m_engine, first));
    PEER::add_proc(m_engine, first);
    EXPECT_TRUE(PEER::match_proc(m_engine, again));
    EXPECT_FALSE(PEER::match_proc(m_engine, other));
    PEER::add_proc(m_engine, again);
    PEER::add_proc(m_engine, other);
}

// ---- Directive lines --------------------------------------------------------

TEST_F(UniEngineApi, StatementTypes) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 0},          {"   #IF x", 0},     {"text # x", 0},   {"#IF x", 1},    {"#IF", 1},
        {"#ENDIF", 2},    {"#ENDIF junk", 2},  {"#JSTR J1", 3},   {"#JSTR", 3},    {"#GENERATE x", 4},
        {"\t#IF x", 0},
    };
    for (const auto& [line, type] : cases) EXPECT_EQ(PEER::statement_type(m_engine, line), type) << line;
    for (const char* line : {"#ELSE", "#if x", "#IFX", "#ERROR x", "#", "# IF"})
        EXPECT_EQ(test_support::internal_error([&] { PEER::statement_type(m_engine, line); }),
                  "Unrecognized JAM control statement")
            << line;
}

TEST_F(UniEngineApi, IfConditionsSetTheFlagsOfTheFirstNameThatHolds) {
    const struct {
        const char* line;
        bool data_without, proc_without;  // no API in use
        bool data_with, proc_with;        // ACCESS_DR in use
    } cases[] = {
        {"#IF USE_UNI_API_ACCESS_DR | USE_UNI_COMMON_API", false, false, false, true},
        {"#IF USE_UNI_API_DATA_ACCESS_DR", false, false, true, false},
        {"#IF USE_UNI_API_ACCESS_IR | USE_UNI_COMMON_API_DATA", false, false, true, false},
        {"#IF USE_UNI_API_ACCESS_IR | USE_UNI_API_SEND_PACKET", false, false, false, false},
        {"#IF   USE_UNI_API_ACCESS_DR  |  USE_UNI_COMMON_API", false, false, false, true},
        {"#IF USE_UNI_API_ACCESS_IR |", false, false, false, false},
        {"#IF 1 USE_UNI_API_ACCESS_DR", false, false, false, true},
    };
    bool data = true;
    bool proc = true;
    for (const auto& c : cases) {
        PEER::process_if(m_engine, c.line, data, proc);
        EXPECT_EQ(data, c.data_without) << c.line;
        EXPECT_EQ(proc, c.proc_without) << c.line;
    }
    use_apis({{"ACCESS_DR", ""}});
    for (const auto& c : cases) {
        PEER::process_if(m_engine, c.line, data, proc);
        EXPECT_EQ(data, c.data_with) << c.line;
        EXPECT_EQ(proc, c.proc_with) << c.line;
    }
}

TEST_F(UniEngineApi, IfWithoutConditionOrWordIsAnInternalError) {
    use_apis({{"ACCESS_DR", ""}});
    for (const char* line : {"#IF", "#IF ", "#IF   ", "#IF 123", "#IF USE_UNI_API_ACCESS_IR | | USE_UNI_COMMON_API",
                             "#IF USE_UNI_API_ACCESS_IR |  9 | USE_UNI_COMMON_API"}) {
        bool data = false;
        bool proc = false;
        EXPECT_EQ(test_support::internal_error([&] { PEER::process_if(m_engine, line, data, proc); }),
                  "Unsupported statement in jam2_api")
            << line;
    }
}

TEST_F(UniEngineApi, ParameterDeclarations) {
    std::vector<PGMALGO_PARAM*> params = {
        new PGMALGO_PARAM(PGMALGO_PARAM_INTEGER, "count", "J210"),
        new PGMALGO_PARAM(PGMALGO_PARAM_BOOLEAN, "flag", "J211"),
        new PGMALGO_PARAM(PGMALGO_PARAM_BOOLEAN_ARRAY, "bits", "J212", 8),
        new PGMALGO_PARAM(PGMALGO_PARAM_INTEGER, "jam_only", "J213", 0, true, false, false),
        new PGMALGO_PARAM(PGMALGO_PARAM_BOOLEAN, "jbc_only", "J214", 0, false, true, false),
        new PGMALGO_PARAM(PGMALGO_PARAM_BOOLEAN, "svf_only", "J215", 0, false, false, true),
    };
    std::ostringstream out;
    PEER::jam2_do_param(m_engine, &params, out);
    EXPECT_EQ(out.str(), "INTEGER J210 = 0;\nBOOLEAN J211 = 0;\nBOOLEAN J212[8];\n");

    std::vector<PGMALGO_PARAM*> bad = {new PGMALGO_PARAM(PGMALGO_PARAM_INTEGER_ARRAY, "array", "J216", 4)};
    EXPECT_EQ(test_support::internal_error([&] { PEER::jam2_do_param(m_engine, &bad, out); }),
              "Unsupported param type in jam2_do_param function");
    EXPECT_EQ(test_support::internal_error([&] { PEER::jam2_do_param(m_engine, nullptr, out); }), "param_list");
    for (PGMALGO_PARAM* p : params) PGMALGO_PARAM::free(p);
    for (PGMALGO_PARAM* p : bad) PGMALGO_PARAM::free(p);
}

// An algorithm object that writes a recognisable body into its stream and
// notes the procedure that was active while it wrote.
class BODY_WRITER : public PGMALGO {
public:
    BODY_WRITER(std::ostream& out, bool result) : m_out(out), m_result(result) {}
    bool write_proc(const std::string& name, std::vector<uint64_t> entries) override {
        m_active_while_writing = get_active_proc();
        m_out << "BODY " << name << " " << entries.size() << "\n";
        return m_result;
    }
    PGMALGO_INFO_PROC* m_active_while_writing = nullptr;

private:
    std::ostream& m_out;
    bool m_result;
};

TEST_F(UniEngineApi, ProcedureFileFormOfAProcedure) {
    for (bool result : {true, false}) {
        std::ostringstream out;
        BODY_WRITER algo(out, result);
        PGMALGO_INFO_PROC proc("SUB_ONE", "J220");
        proc.get_entry_list()->assign({1, 2, 3});
        EXPECT_EQ(PEER::jam2_do_proc(m_engine, &algo, &proc, out), result);
        EXPECT_EQ(out.str(), "#GENERATE PROC_HEADER_SUB_ONE\nBODY SUB_ONE 3\nENDPROC;\n");
        EXPECT_EQ(algo.m_active_while_writing, &proc);
        EXPECT_EQ(algo.get_active_proc(), nullptr);
        EXPECT_EQ(test_support::internal_error([&] { PEER::jam2_do_proc(m_engine, &algo, nullptr, out); }),
                  "algo && proc");
    }
}

// ---- The API library filter -------------------------------------------------

class UniEngineApiFilter : public UniEngineApi {
protected:
    test_support::TempDir m_dir;
    std::string library(const std::string& text) {
        const fs::path file = m_dir / "jam2_api.jam";
        test_support::write_text(file, text);
        return file.string();
    }
};

TEST_F(UniEngineApiFilter, BlocksGoToTheDataFileTheProcedureFileOrNowhere) {
    const std::string text =
        "outside\n"
        "#JSTR J64\n"
        "#IF USE_UNI_API_ACCESS_DR | USE_UNI_COMMON_API\n"
        "PROCEDURE J64;\n"
        "#JSTR ignored\n"
        "ENDPROC;\n"
        "#IF USE_UNI_API_DATA_ACCESS_DR\n"
        "INTEGER J300 = 0;\n"
        "#ENDIF\n"
        "after endif\n"
        "#IF USE_UNI_API_ACCESS_IR\n"
        "PROCEDURE J55;\n"
        "#ENDIF\n"
        "#IF USE_UNI_COMMON_API_DATA\n"
        "   #IF indented is text\n"
        "\n"
        "#ENDIF";
    const std::string path = library(text);

    std::ostringstream data;
    std::ostringstream proc;
    EXPECT_TRUE(PEER::filter_api(m_engine, path, data, proc));
    EXPECT_EQ(data.str(), "");
    EXPECT_EQ(proc.str(), "");

    use_apis({{"ACCESS_DR", ""}});
    EXPECT_TRUE(PEER::filter_api(m_engine, path, data, proc));
    EXPECT_EQ(proc.str(), "PROCEDURE J64;\nENDPROC;\n");
    EXPECT_EQ(data.str(), "INTEGER J300 = 0;\n   #IF indented is text\n\n");
}

TEST_F(UniEngineApiFilter, LongLinesArriveWholeAndAMissingLibraryFails) {
    use_apis({{"ACCESS_DR", ""}});
    const std::string long_line(5000, 'x');
    std::ostringstream data;
    std::ostringstream proc;
    EXPECT_TRUE(PEER::filter_api(m_engine, library("#IF USE_UNI_COMMON_API\n" + long_line + "\nnext\n"), data, proc));
    EXPECT_EQ(proc.str(), long_line + "\nnext\n");
    EXPECT_FALSE(PEER::filter_api(m_engine, (m_dir / "missing.jam").string(), data, proc));
}

TEST_F(UniEngineApiFilter, UnsupportedStatementsStop) {
    use_apis({{"ACCESS_DR", ""}});
    const std::pair<const char*, const char*> cases[] = {
        {"#IF USE_UNI_COMMON_API\n#GENERATE PROC_HEADER_X\n", "Unsupported statement in jam2_api"},
        {"#IF\ntext\n", "Unsupported statement in jam2_api"},
        {"#IF | \ntext\n", "Unsupported statement in jam2_api"},
        {"#IF USE_UNI_API_ACCESS_IR | | USE_UNI_COMMON_API\n", "Unsupported statement in jam2_api"},
        {"#ELSE\n", "Unrecognized JAM control statement"},
        {"#ERROR x\n", "Unrecognized JAM control statement"},
    };
    for (const auto& [text, error] : cases) {
        std::ostringstream data;
        std::ostringstream proc;
        const std::string path = library(text);
        EXPECT_EQ(test_support::internal_error([&] { PEER::filter_api(m_engine, path, data, proc); }), error) << text;
    }
}

TEST_F(UniEngineApiFilter, TheLibraryIsInTheDatabasesStaplFolder) {
    test_support::ScopedEnv db("VELLUM_DEVICEDB", m_dir.path().string());
    EXPECT_EQ(PEER::api_library_path(), (m_dir / "stapl" / "jam2_api.jam").string());
}

}  // namespace

}  // namespace uni_engine_api_test
