// The unified JTAG engine's setup: procedure files per algorithm object,
// child elements for further actions of an object, the procedure list with
// its flagged duplicates, the data file's declarations and the API library's
// blocks, the action maps, and every failure road (each leaves no temporary
// file behind once the engine is gone).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "noticer/noticer.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "stapl/uni_engine_test_peer.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace uni_engine_setup_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;

// OBJ_A (PROGRAM and VERIFY) calls SHARED and A_WRITE, which calls SHARED
// again; OBJ_B (ERASE) calls SHARED too and gives the action CHECK the same
// procedure as OBJ_A; OBJ_PLAIN (BLANK_CHECK) uses no API; OBJ_C (INIT) gives
// CHECK another procedure. SHARED has an integer, a Boolean array and an
// excluded parameter; ACCESS_DR's record leaves its short name to the
// engine's table.
const char* k_table = R"({
  "families": [{"number": 28, "name": "FAM", "n_dr_bits": 32}],
  "keys": [
    {"family": "FAM", "type": 2, "bit": 1, "operation": "PROGRAM", "object": "OBJ_A", "action": "PROGRAM"},
    {"family": "FAM", "type": 2, "bit": 2, "operation": "VERIFY", "object": "OBJ_A", "action": "VERIFY"},
    {"family": "FAM", "type": 2, "bit": 8, "operation": "ERASE", "object": "OBJ_B", "action": "ERASE"},
    {"family": "FAM", "type": 2, "bit": 4, "operation": "BLANK_CHECK", "object": "OBJ_PLAIN", "action": "BLANK_CHECK"},
    {"family": "FAM", "type": 2, "bit": 128, "operation": "INIT", "object": "OBJ_C", "action": "UNI_FLASH_INIT"}
  ],
  "objects": {
    "OBJ_A": {"params": [{"name": "A_SIZE", "type": 0}], "calls": ["SHARED", "A_WRITE"], "apis": ["ACCESS_DR"],
              "actions": {"CHECK": "SHARED"}},
    "OBJ_B": {"params": [{"name": "B_FLAG", "type": 2}, {"name": "B_STEP", "type": 2}], "calls": ["SHARED"],
              "apis": ["SEND_PACKET"], "actions": {"CHECK": "SHARED"}, "optional": {"ERASE": ["B_STEP"]}},
    "OBJ_PLAIN": {"params": [{"name": "P_DONE", "type": 2}]},
    "OBJ_C": {"calls": ["A_WRITE"], "actions": {"CHECK": "A_WRITE"}}
  },
  "procedures": {
    "SHARED": {"params": [{"name": "S_COUNT", "type": 0}, {"name": "S_BITS", "type": 3, "size": 8},
                          {"name": "S_SCRATCH", "type": 2, "exclude": true}], "apis": ["ACCESS_IR"]},
    "A_WRITE": {"calls": ["SHARED"]}
  },
  "apis": {
    "ACCESS_DR": {"jstr": "J64", "record_jstr": ""},
    "ACCESS_IR": {"jstr": "J55"},
    "SEND_PACKET": {"jstr": "J80"}
  }
})";

// Blocks for the APIs in use (ACCESS_DR: data and procedure; the common
// blocks) and for one not in use.
const char* k_api_library =
    "#JSTR J64 ACCESS_DR\n"
    "#IF USE_UNI_API_DATA_ACCESS_DR | USE_UNI_COMMON_API_DATA\n"
    "BOOLEAN DR_DATA[32];\n"
    "#ENDIF\n"
    "#IF USE_UNI_API_ACCESS_DR\n"
    "PROCEDURE J64;\n"
    "ENDPROC;\n"
    "#ENDIF\n"
    "#IF USE_UNI_API_SCAN_RESPONSE\n"
    "PROCEDURE J89;\n"
    "ENDPROC;\n"
    "#ENDIF\n"
    "#IF USE_UNI_API_DATA_SCAN_RESPONSE\n"
    "INTEGER NOT_USED;\n"
    "#ENDIF\n"
    "#IF USE_UNI_COMMON_API\n"
    "PROCEDURE COMMON;\n"
    "ENDPROC;\n"
    "#ENDIF\n";

std::string jstr(const std::string& name) { return PGMALGO_DYN_JSTR::get_instance()->find_jstr(name, true); }

// The "#GENERATE" lines of a procedure file, in order.
std::vector<std::string> headers(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#GENERATE ", 0) == 0) out.push_back(line.substr(10));
    return out;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class UniEngineSetup : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fs::create_directories(m_tmp);
        fs::create_directories(m_db / "stapl");
        test_support::write_text(m_db / "stapl" / "jam2_api.jam", k_api_library);
        PGMALGO_TEST_HOOKS::reset();
        ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(k_table));
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
        m_live_procs = PGMALGO_TEST_HOOKS::live_procs();
        m_live_params = PGMALGO_TEST_HOOKS::live_params();
        m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "out.jam").string());
    }
    void TearDown() override {
        m_engine.reset();
        EXPECT_EQ(jam_files(), std::vector<std::string>{}) << "left after destruction";
        // Every procedure and parameter met is released once, whichever
        // road the setup took.
        EXPECT_EQ(PGMALGO_TEST_HOOKS::live_procs(), m_live_procs);
        EXPECT_EQ(PGMALGO_TEST_HOOKS::live_params(), m_live_params);
        PGMALGO_TEST_HOOKS::reset();
        SettingsFixture::TearDown();
    }

    // An algorithm element of family 28 with the given operations
    // ("PROGRAM", ...) as its QSPI keys.
    void add_element(const std::vector<std::string>& operations) {
        auto* element = new PGMALGO_ELEMENT(static_cast<DEV_FAMILY_ENUM>(28), static_cast<DEV_DEVICE_ENUM>(1),
                                            PGMALGO_JTAG_INFO(10), static_cast<uint32_t>(algo_elements().size()), 0,
                                            nullptr);
        algo_elements().push_back(element);
        for (const std::string& op : operations)
            (*element->get_engine_key_to_type_map())["FAM:QSPI:" + op] = PGMALGO_ENGINE_TYPE_QSPI;
    }
    std::vector<PGMALGO_ELEMENT*>& algo_elements() { return PEER::algo_elements(*m_engine); }
    std::vector<PGMIO_JTAG_UNI_ENGINE_ELEMENT>& jam_elements() { return PEER::jam_elements(*m_engine); }
    bool setup() { return m_engine->jam2_setup(&m_out, SVF_JAM_2, true); }

    // The names of the files starting with "jam" in the temporary folder
    // and the side folders in it.
    std::vector<std::string> jam_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_tmp))
            if (entry.path().filename().string().rfind("jam", 0) == 0) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::TempDir m_dir;
    const fs::path m_tmp = m_dir / "tmp";
    const fs::path m_db = m_dir / "db";
    test_support::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.string()};
    test_support::ScopedEnv m_devicedb{"VELLUM_DEVICEDB", m_db.string()};
    std::ostringstream m_out;
    std::unique_ptr<PGMIO_JTAG_UNI_ENGINE> m_engine;
    size_t m_live_procs = 0;
    size_t m_live_params = 0;
};

TEST_F(UniEngineSetup, NoElementsOrNoKeysSucceedWithoutAFile) {
    EXPECT_TRUE(setup());
    add_element({});
    add_element({});
    EXPECT_TRUE(setup());
    EXPECT_EQ(jam_files(), std::vector<std::string>{});
    EXPECT_TRUE(jam_elements().empty());
    EXPECT_TRUE(PGMALGO_TEST_HOOKS::runs().empty());
    EXPECT_EQ(m_out.str(), "");
}

TEST_F(UniEngineSetup, TwoKeysOfOneObjectGiveOneProcedureFileAndAChildElement) {
    add_element({"PROGRAM", "VERIFY"});
    ASSERT_TRUE(setup());

    // One object run, for the first key in key order.
    ASSERT_EQ(PGMALGO_TEST_HOOKS::runs().size(), 1u);
    const PGMALGO_TEST_HOOKS::RUN& run = PGMALGO_TEST_HOOKS::runs()[0];
    EXPECT_EQ(run.key, "FAM:QSPI:PROGRAM");
    EXPECT_EQ(run.api_type, PGMALGO_API_STAPL);
    EXPECT_TRUE(run.checked && run.generated && run.finished && run.finish_ok);

    ASSERT_EQ(jam_elements().size(), 2u);
    const PGMIO_JTAG_UNI_ENGINE_ELEMENT& top = jam_elements()[0];
    const PGMIO_JTAG_UNI_ENGINE_ELEMENT& child = jam_elements()[1];
    EXPECT_FALSE(top.m_is_child);
    EXPECT_EQ(top.m_object_name, "OBJ_A");
    EXPECT_EQ(top.m_object_jstr, jstr("OBJ_A"));
    EXPECT_EQ(top.m_action_name, "PROGRAM");
    EXPECT_EQ(top.m_engine_type, PGMALGO_ENGINE_TYPE_QSPI);
    EXPECT_EQ(top.m_child_indices, std::vector<uint32_t>{1});
    EXPECT_EQ(top.m_action_bits, 2u | 8u);
    EXPECT_TRUE(child.m_is_child);
    EXPECT_EQ(child.m_object_name, "OBJ_A");
    EXPECT_EQ(child.m_object_jstr, top.m_object_jstr);
    EXPECT_EQ(child.m_action_name, "VERIFY");
    EXPECT_EQ(child.m_proc_file, "");
    EXPECT_EQ(child.m_algo_element, algo_elements()[0]);

    // The main procedure, then the sub-procedures depth first; SHARED,
    // called again by A_WRITE, is written once.
    const std::string text = test_support::read_text(top.m_proc_file);
    EXPECT_EQ(text.rfind("#GENERATE PROC_HEADER_OBJ_A\n", 0), 0u) << text;
    EXPECT_EQ(headers(text), (std::vector<std::string>{"PROC_HEADER_OBJ_A", "PROC_HEADER_SHARED",
                                                       "PROC_HEADER_A_WRITE"}));
    EXPECT_EQ(count(text, "ENDPROC;\n"), 3u);
    EXPECT_EQ(text.substr(text.size() - 9), "ENDPROC;\n");
    EXPECT_NE(text.find("CALL " + jstr("SHARED") + ";"), std::string::npos) << text;
    EXPECT_EQ(m_out.str(), "");

    // The procedure file, the data file and the API procedure file.
    std::vector<std::string> files{top.m_proc_file, PEER::data_file(*m_engine), PEER::api_proc_file(*m_engine)};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(jam_files(), files);
}

TEST_F(UniEngineSetup, SharedSubProcedureIsWrittenOnceFlaggedAndDeclaredOnce) {
    add_element({"PROGRAM"});
    add_element({"ERASE"});
    ASSERT_TRUE(setup());

    // The procedure list in the order met, later occurrences of a name
    // flagged.
    std::vector<std::string> listed;
    for (const PGMALGO_INFO_PROC* proc : PEER::procs(*m_engine))
        listed.push_back(proc->get_name() + (proc->is_duplicate() ? "*" : ""));
    EXPECT_EQ(listed, (std::vector<std::string>{"OBJ_A", "SHARED", "A_WRITE", "SHARED*", "OBJ_B", "SHARED*"}));

    ASSERT_EQ(jam_elements().size(), 2u);
    EXPECT_EQ(headers(test_support::read_text(jam_elements()[1].m_proc_file)),
              std::vector<std::string>{"PROC_HEADER_OBJ_B"});

    // Every declaration once (SHARED's excluded parameter never), then the
    // data blocks of the APIs in use.
    EXPECT_EQ(test_support::read_text(PEER::data_file(*m_engine)),
              "INTEGER " + jstr("A_SIZE") + " = 0;\n" +            //
                  "INTEGER " + jstr("S_COUNT") + " = 0;\n" +       //
                  "BOOLEAN " + jstr("S_BITS") + "[8];\n" +         //
                  "BOOLEAN " + jstr("B_FLAG") + " = 0;\n" +        //
                  "BOOLEAN " + jstr("B_STEP") + " = 0;\n" +        //
                  "BOOLEAN DR_DATA[32];\n");
    EXPECT_EQ(test_support::read_text(PEER::api_proc_file(*m_engine)),
              "PROCEDURE J64;\nENDPROC;\nPROCEDURE COMMON;\nENDPROC;\n");

    std::vector<std::string> apis;
    for (const JSTR_MAP_ELEMENT& api : PEER::apis(*m_engine)) apis.push_back(api.name);
    EXPECT_EQ(apis, (std::vector<std::string>{"ACCESS_DR", "ACCESS_IR", "SEND_PACKET"}));

    // Both objects give CHECK the same procedure: accepted.
    const std::map<std::string, std::string> check{{"CHECK", jstr("SHARED")}};
    EXPECT_EQ(PEER::action_map(*m_engine), check);
    EXPECT_EQ(jam_elements()[0].m_action_map, check);
    EXPECT_EQ(jam_elements()[1].m_action_map, check);
    EXPECT_EQ(PEER::optional_steps(*m_engine),
              (std::map<std::string, std::vector<std::string>>{{"ERASE", {jstr("B_STEP")}}}));
}

TEST_F(UniEngineSetup, ConflictingActionProceduresStop) {
    add_element({"PROGRAM", "INIT"});
    EXPECT_EQ(test_support::internal_error([&] { setup(); }), "(*iter).second.compare((*a_iter).second) == 0");
}

TEST_F(UniEngineSetup, FailingObjectEndsTheSetupAndSkipsTheLaterKeys) {
    const struct {
        const char* name;
        void (*fail)(const std::string&);
        bool generated;
    } cases[] = {{"check", PGMALGO_TEST_HOOKS::fail_check, false},
                 {"generate", PGMALGO_TEST_HOOKS::fail_generate, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PGMALGO_TEST_HOOKS::reset();
        ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(k_table));
        m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "out.jam").string());
        // In key order: BLANK_CHECK succeeds, ERASE fails; PROGRAM and the
        // second element are never visited.
        add_element({"BLANK_CHECK", "ERASE", "PROGRAM"});
        add_element({"PROGRAM"});
        c.fail("FAM:QSPI:ERASE");
        EXPECT_FALSE(setup());

        const std::vector<PGMALGO_TEST_HOOKS::RUN>& runs = PGMALGO_TEST_HOOKS::runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1].key, "FAM:QSPI:ERASE");
        EXPECT_TRUE(runs[1].checked);
        EXPECT_EQ(runs[1].generated, c.generated);
        EXPECT_TRUE(runs[1].finished);
        EXPECT_FALSE(runs[1].finish_ok);
        // What the first key collected stays; the failed object's tree is
        // not taken over.
        ASSERT_EQ(jam_elements().size(), 1u);
        EXPECT_EQ(jam_elements()[0].m_object_name, "OBJ_PLAIN");
        EXPECT_EQ(PEER::procs(*m_engine).size(), 1u);
        EXPECT_EQ(jam_files().size(), 3u);  // two procedure files and the data file
        EXPECT_EQ(m_out.str(), "");

        m_engine.reset();
        EXPECT_EQ(jam_files(), std::vector<std::string>{});
        EXPECT_EQ(PGMALGO_TEST_HOOKS::live_procs(), m_live_procs);
        EXPECT_EQ(PGMALGO_TEST_HOOKS::live_params(), m_live_params);
    }
}

TEST_F(UniEngineSetup, TemporaryFolderUnderARegularFileFails) {
    const fs::path file = m_dir / "plain";
    test_support::write_text(file, "x");
    test_support::ScopedEnv tmp("TMPDIR", (file / "sub").string());
    add_element({"PROGRAM"});
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    const bool ok = setup();
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    EXPECT_FALSE(ok);
    const auto& traces = recorder.debug_records();
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(),
                            [](const MSG_DEBUG_RECORD& r) { return r.text.rfind("Fail to open ", 0) == 0; }));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210006u);
    EXPECT_TRUE(jam_elements().empty());
    EXPECT_TRUE(PGMALGO_TEST_HOOKS::runs().empty());
}

TEST_F(UniEngineSetup, NullStreamStops) {
    add_element({"PROGRAM"});
    EXPECT_EQ(test_support::internal_error([&] { m_engine->jam2_setup(nullptr, SVF_JAM_2, true); }), "outfp");
    EXPECT_TRUE(PGMALGO_TEST_HOOKS::runs().empty());
}

TEST_F(UniEngineSetup, MissingApiLibraryFailsOnlyWithApisInUse) {
    fs::remove(m_db / "stapl" / "jam2_api.jam");
    const std::string library = (m_db / "stapl" / "jam2_api.jam").string();
    {
        // OBJ_PLAIN uses no API: the library is not read.
        add_element({"BLANK_CHECK"});
        MSG_RECORDER recorder;
        EXPECT_TRUE(setup());
        EXPECT_TRUE(recorder.records().empty());
        EXPECT_EQ(PEER::api_proc_file(*m_engine), "");
    }
    m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "out.jam").string());
    add_element({"PROGRAM"});
    MSG_RECORDER recorder;
    EXPECT_FALSE(setup());
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210006u);
    EXPECT_EQ(recorder.records()[0].text, "Can't save or open file " + library);
}

}  // namespace

}  // namespace uni_engine_setup_test
