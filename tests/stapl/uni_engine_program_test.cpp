// The engine's program side: the ACTION statements, the procedure list, the
// main statements per engine type, the action procedures, the library
// procedure headers and the copies of the procedure, API and flash API
// files; the expansion of header directives in procedure files; the API
// procedure library the database ships.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "objfile/stapl_text.h"
#include "stapl/uni_engine_gen_fixture.h"

namespace uni_engine_program_test {

namespace {

namespace fs = std::filesystem;
using uni_gen::PEER;

class UniEngineProgram : public uni_gen::UniEngineGen {
protected:
    // A new engine and registry, for the next case of a table.
    void fresh() {
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
        m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "out.jam").string());
        PEER::set_output(*m_engine, &m_out);
        clear_text();
    }
};

PGMALGO_ENGINE_TYPE type(int value) { return static_cast<PGMALGO_ENGINE_TYPE>(value); }
const PGMALGO_ENGINE_TYPE k_sram = type(0);
const PGMALGO_ENGINE_TYPE k_qspi = type(2);

std::string id(const std::string& name) { return PGMALGO_DYN_JSTR::get_instance()->find_jstr(name, true); }
std::string reg(const std::string& name) { return PGMALGO_DYN_JSTR::get_instance()->register_jstr(name, false, false); }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The five main statements of one call, written out by hand.
std::string main_block(int k, int v, const std::string& cond, const std::string& proc) {
    const std::string guard = "IF ((V42 == 0) && " + cond + ") THEN ";
    const std::string ks = std::to_string(k);
    const std::string vs = std::to_string(v);
    return "J3[" + ks + "..0] = A29[" + ks + "..0];\n" + "V439 = " + vs + ";\n" + guard + "J3[" + vs +
           "] = 1;\n" + guard + "CALL " + proc + ";\n" + guard + "J3[" + vs + "] = 0;\n";
}

// ---- ACTION statements and the procedure list -------------------------------

TEST_F(UniEngineProgram, ActionStatementsListTheActionThenItsOptionalStepsThenL27) {
    PGMALGO_ELEMENT* algo = add_algo();
    add_jam(algo, k_qspi, "OBJ_P", "J300", "PROGRAM");  // a standard action: no statement of its own
    add_jam(algo, k_qspi, "OBJ_C", "J301", "CUSTOM");
    PEER::action_map_rw(engine())["STEPPED"] = "J302";
    PEER::optional_steps_rw(engine())["STEPPED"] = {"S_ONE", "S_TWO"};
    EXPECT_TRUE(engine().jam2_gen_act());
    EXPECT_EQ(text(), "ACTION CUSTOM = " + id("DO_UNI_ACT_CUSTOM") + ", L27;\n" +
                          "ACTION STEPPED = " + id("DO_UNI_ACT_STEPPED") + ", " + id("DO_UNI_ACT_S_ONE") +
                          " OPTIONAL, " + id("DO_UNI_ACT_S_TWO") + " OPTIONAL, L27;\n");
    // The registry handed out one identifier per name.
    EXPECT_EQ(id("DO_UNI_ACT_CUSTOM").rfind("J", 0), 0u);
    EXPECT_NE(id("DO_UNI_ACT_CUSTOM"), id("DO_UNI_ACT_STEPPED"));
}

TEST_F(UniEngineProgram, CustomActionMetTwiceGivesOneActionAndOneProcedure) {
    // Two devices with the same custom action, and the action map naming it
    // too: one ACTION, one action procedure (a second of either name is
    // refused by players).
    for (int i = 0; i < 2; ++i) add_jam(add_algo(), k_qspi, "OBJ_" + std::to_string(i), "J30" + std::to_string(i),
                                        "UNI_FLASH_INIT", "");
    PEER::action_map_rw(engine())["UNI_FLASH_INIT"] = "J310";
    PEER::optional_steps_rw(engine())["UNI_FLASH_INIT"] = {"J311"};
    ASSERT_TRUE(engine().jam2_gen_act());
    EXPECT_EQ(count(text(), "ACTION UNI_FLASH_INIT = "), 1u) << text();
    reg("BOOL_DO_UNI_ACT_UNI_FLASH_INIT");
    clear_text();
    // The procedure files are missing here: the section fails, but the
    // action procedures come first and are what this case looks at.
    EXPECT_FALSE(engine().jam2_gen_proc_sub());
    const std::string proc = id("DO_UNI_ACT_UNI_FLASH_INIT");
    EXPECT_EQ(text(), "PROCEDURE " + proc + " USES TEMP_DATA;\n" + id("BOOL_DO_UNI_ACT_UNI_FLASH_INIT") +
                          " = 1;\nENDPROC;\n" + "PROCEDURE " + id("DO_UNI_ACT_J311") +
                          " USES TEMP_DATA;\nJ311 = 1;\nENDPROC;\n");
}

TEST_F(UniEngineProgram, ProcedureListEndsWithCommaBlankAndLineFeed) {
    {
        // Nothing to list: a bare line feed, and no procedure section.
        EXPECT_TRUE(engine().jam2_gen_proc_list());
        EXPECT_EQ(text(), "\n");
        clear_text();
        EXPECT_TRUE(engine().jam2_gen_proc_sub());
        EXPECT_EQ(text(), "");
        EXPECT_TRUE(engine().jam2_gen_act());
        EXPECT_EQ(text(), "");
    }
    PGMALGO_ELEMENT* algo = add_algo();
    const uint32_t parent = add_jam(algo, k_qspi, "OBJ", "J300", "PROGRAM");
    add_jam(algo, k_qspi, "", "", "VERIFY", "", parent);  // a child: not listed
    add_jam(algo, k_sram, "OBJ_S", "J301", "CONFIGURE");
    PEER::action_map_rw(engine())["CHECK"] = "J302";
    // One API record with its own short name, one left to the engine's table.
    PEER::apis_rw(engine()) = {{"SEND_PACKET", "J80"}, {"ACCESS_DR", ""}};
    clear_text();
    EXPECT_TRUE(engine().jam2_gen_proc_list());
    EXPECT_EQ(text(), "J300, J301, J302, J80, J64, \n");
}

// ---- Main statements --------------------------------------------------------

TEST_F(UniEngineProgram, MainStatementsPerConditionForm) {
    const struct {
        const char* name;
        std::vector<std::string> actions;  // the first is the parent's
        std::string cond;                  // by hand; "#n" is the n-th BOOL_DO_UNI_ACT_ identifier
    } cases[] = {
        {"CONFIGURE with a VERIFY child", {"CONFIGURE", "VERIFY"}, "(V101||V108)"},
        {"PROGRAM alone", {"PROGRAM"}, "V103"},
        {"every standard action, in the variables' order",
         {"BLANK_CHECK", "VERIFY", "ERASE", "PROGRAM", "CONFIGURE"},
         "(V101||V103||V102||V108||V100)"},
        {"one custom action", {"C_ONE"}, "#0"},
        {"a custom action with two custom children", {"C_ONE", "C_TWO", "C_THREE"}, "(#0||#1||#2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        PGMALGO_ELEMENT* algo = add_algo();  // position 0 of 2: reversed position 1
        add_algo();
        const uint32_t parent = add_jam(algo, k_sram, "OBJ", "J300", c.actions[0]);
        for (size_t i = 1; i < c.actions.size(); ++i) add_jam(algo, k_sram, "", "", c.actions[i], "", parent);
        std::string cond = c.cond;
        for (size_t i = 0; i < c.actions.size(); ++i) {
            const std::string mark = "#" + std::to_string(i);
            const size_t at = cond.find(mark);
            if (at != std::string::npos) cond.replace(at, mark.size(), reg("BOOL_DO_UNI_ACT_" + c.actions[i]));
        }
        EXPECT_TRUE(engine().jam2_gen_proc_main(k_sram));
        EXPECT_EQ(text(), main_block(1, 1, cond, "J300"));
        clear_text();
        EXPECT_TRUE(engine().jam2_gen_proc_main(k_qspi));
        EXPECT_EQ(text(), "") << "another engine type";
    }
}

TEST_F(UniEngineProgram, MainStatementsOfTheElementActionMapFollowTheElementsOwn) {
    add_algo();
    PGMALGO_ELEMENT* algo = add_algo();
    const uint32_t first = add_jam(add_algo(), k_qspi, "OBJ_A", "J300", "PROGRAM");
    jam_elements()[first].m_action_map = {{"UNI_FLASH_CHECK", "J310"}, {"A_FIRST", "J311"}};
    // A second object of the same algorithm element and type writes nothing.
    add_jam(algo, k_qspi, "OBJ_B", "J301", "ERASE");
    add_jam(algo, k_qspi, "OBJ_C", "J302", "VERIFY");
    const std::string check = reg("BOOL_DO_UNI_ACT_UNI_FLASH_CHECK");
    const std::string a_first = reg("BOOL_DO_UNI_ACT_A_FIRST");
    EXPECT_TRUE(engine().jam2_gen_proc_main(k_qspi));
    EXPECT_EQ(text(), main_block(2, 0, "V103", "J300") + main_block(2, 0, a_first, "J311") +
                          main_block(2, 0, check, "J310") + main_block(2, 1, "V102", "J301"));
}

// A device's configuration runs for the actions of all its work (its flash
// work needs the image configured first); another device's flash actions
// do not configure it, and the flash object keeps its own actions.
TEST_F(UniEngineProgram, ConfigurationRunsForTheActionsOfTheSameDevicesWork) {
    PGMALGO_ELEMENT* flash_device = add_algo();  // position 0 of 3: reversed position 2
    PGMALGO_ELEMENT* other = add_algo();         // reversed position 1
    add_jam(flash_device, k_sram, "OBJ_S", "J300", "CONFIGURE");
    const uint32_t flash = add_jam(flash_device, k_qspi, "OBJ_Q", "J301", "PROGRAM");
    add_jam(flash_device, k_qspi, "", "", "BLANK_CHECK", "", flash);
    add_jam(other, k_sram, "OBJ_T", "J302", "CONFIGURE");
    add_jam(add_algo(), k_qspi, "OBJ_R", "J303", "ERASE");  // a flash of a device without configuration
    EXPECT_TRUE(engine().jam2_gen_proc_main(k_sram));
    EXPECT_EQ(text(), main_block(2, 2, "(V101||V103||V100)", "J300") + main_block(2, 1, "V101", "J302"));
    clear_text();
    EXPECT_TRUE(engine().jam2_gen_proc_main(k_qspi));
    EXPECT_EQ(text(), main_block(2, 2, "(V103||V100)", "J301") + main_block(2, 0, "V102", "J303"));
}

TEST_F(UniEngineProgram, DevicesThirtyTwoApartBothGetMainStatements) {
    for (int i = 0; i < 33; ++i) add_jam(add_algo(), k_sram, "OBJ", "J300", "CONFIGURE");
    ASSERT_TRUE(engine().jam2_gen_proc_main(k_sram));
    EXPECT_EQ(count(text(), "THEN CALL J300;"), 33u);
    // Position 0 is reversed position 32, position 32 reversed position 0.
    EXPECT_EQ(count(text(), "V439 = 32;\n"), 1u);
    EXPECT_EQ(count(text(), "V439 = 0;\n"), 1u);
    EXPECT_EQ(text().substr(0, 64), main_block(32, 32, "V101", "J300").substr(0, 64));
}

// ---- Identifiers never registered ------------------------------------------

TEST_F(UniEngineProgram, EmptyIdentifiersStop) {
    // A section run before the one that registers its names (PROC_MAIN
    // before TEMP_DATA, PROC_SUB before ACT), or an element without an
    // action name, would write an empty identifier.
    const struct {
        const char* name;
        std::string action;
        bool (*section)(PGMIO_JTAG_UNI_ENGINE&);
    } cases[] = {
        {"PROC_MAIN before TEMP_DATA", "C_ONE", [](PGMIO_JTAG_UNI_ENGINE& e) { return e.jam2_gen_proc_main(type(0)); }},
        {"PROC_SUB before ACT", "C_ONE", [](PGMIO_JTAG_UNI_ENGINE& e) { return e.jam2_gen_proc_sub(); }},
        {"ACT with an empty action name", "", [](PGMIO_JTAG_UNI_ENGINE& e) { return e.jam2_gen_act(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        add_jam(add_algo(), k_sram, "OBJ", "J300", c.action);
        EXPECT_EQ(test_support::internal_error([&] { c.section(engine()); }), "!jstr.empty()");
    }
    // PROC_SUB before DEV_DATA: the flash API procedures would be written
    // after the section that copies them.
    fresh();
    PGMALGO_ELEMENT* flashed = add_algo();
    flashed->add_flash_info(new PGMALGO_FLASH_INFO_QSPI("F", 4096, nullptr, 0, 0, 1));
    add_jam(flashed, k_qspi, "OBJ", "J300", "PROGRAM");
    EXPECT_EQ(test_support::internal_error([&] { engine().jam2_gen_proc_sub(); }), "!m_flash_api_file.empty()");
    fresh();
    // In the template's order the same element is served.
    add_jam(add_algo(), k_sram, "OBJ", "J300", "C_ONE");
    EXPECT_TRUE(engine().jam2_gen_act());
    reg("BOOL_DO_UNI_ACT_C_ONE");
    EXPECT_TRUE(engine().jam2_gen_proc_main(k_sram));
    EXPECT_NE(text().find("&& " + id("BOOL_DO_UNI_ACT_C_ONE") + ") THEN CALL J300;"), std::string::npos);
}

// ---- Procedure headers and procedure files ----------------------------------

class UniEngineProgramFiles : public UniEngineProgram {
protected:
    // MAIN (J300) calls SUB (J301) and the APIs SEND_PACKET (own short name)
    // and ACCESS_DR (the engine's table); SUB is listed a second time,
    // flagged as written before; LONE has neither calls nor APIs.
    void SetUp() override {
        UniEngineProgram::SetUp();
        auto* main = new PGMALGO_INFO_PROC("MAIN", "J300");
        auto* sub = new PGMALGO_INFO_PROC("SUB", "J301");
        auto* again = new PGMALGO_INFO_PROC("SUB", "J301");
        main->get_proc_list()->push_back(sub);
        main->get_api_list()->push_back({"SEND_PACKET", "J80"});
        main->get_api_list()->push_back({"ACCESS_DR", ""});
        again->set_duplicate(true);
        auto* flagged = new PGMALGO_INFO_PROC("FLAGGED", "J302");
        flagged->set_duplicate(true);
        for (PGMALGO_INFO_PROC* p : {main, sub, again, flagged, new PGMALGO_INFO_PROC("LONE", "J303")})
            PEER::add_proc(engine(), p);
    }
    // A temporary file of the engine holding `text`.
    std::string proc_file(const std::string& text) {
        const std::string path = PEER::get_temp_file_name(engine(), "jam");
        test_support::write_text(path, text);
        return path;
    }
};

TEST_F(UniEngineProgramFiles, HeadersListDataSubProceduresAndApis) {
    PEER::build_proc_headers(engine());
    const auto& procs = PEER::procs(engine());
    EXPECT_EQ(procs[0]->get_header(), "PROCEDURE J300 USES DEVICE_DATA, TEMP_DATA, J301, J80, J64;\n");
    EXPECT_EQ(procs[1]->get_header(), "PROCEDURE J301 USES DEVICE_DATA, TEMP_DATA;\n");
    EXPECT_EQ(procs[2]->get_header(), "") << "flagged: no header";
    EXPECT_EQ(procs[4]->get_header(), "PROCEDURE J303 USES DEVICE_DATA, TEMP_DATA;\n");
    PEER::gen_proc_header(engine(), "SUB");
    EXPECT_EQ(text(), "PROCEDURE J301 USES DEVICE_DATA, TEMP_DATA;\n");
    // Names compare exactly; a name listed only flagged is never found.
    for (const char* name : {"FLAGGED", "NONE", "SU", "SUB ", "main"})
        EXPECT_EQ(test_support::internal_error([&] { PEER::gen_proc_header(engine(), name); }), "found_proc") << name;
}

TEST_F(UniEngineProgramFiles, ProcedureFileIsCopiedWithItsHeadersExpandedAndRemoved) {
    PEER::build_proc_headers(engine());
    const std::string long_line = "    ' " + std::string(5000, 'x');
    const std::string path = proc_file("#GENERATE PROC_HEADER_MAIN\n    CALL J301;\n" + long_line +
                                       "\nENDPROC;\n#GENERATE PROC_HEADER_SUB\n \n #IF in text\nENDPROC;");
    EXPECT_TRUE(PEER::filter_and_remove_proc(engine(), path));
    EXPECT_EQ(text(), "PROCEDURE J300 USES DEVICE_DATA, TEMP_DATA, J301, J80, J64;\n    CALL J301;\n" + long_line +
                          "\nENDPROC;\nPROCEDURE J301 USES DEVICE_DATA, TEMP_DATA;\n \n #IF in text\nENDPROC;\n");
    EXPECT_FALSE(fs::exists(path));
    // A missing file: its procedures would be undefined in the output.
    clear_text();
    EXPECT_FALSE(PEER::filter_and_remove_proc(engine(), path));
    EXPECT_FALSE(PEER::filter_and_remove_proc(engine(), ""));
    EXPECT_EQ(text(), "");
}

TEST_F(UniEngineProgramFiles, UnsupportedLinesInAProcedureFileStop) {
    PEER::build_proc_headers(engine());
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"#IF USE_UNI_COMMON_API", "Unsupported statement in jam2_filter_and_remove_proc"},
        {"#ENDIF", "Unsupported statement in jam2_filter_and_remove_proc"},
        {"#JSTR J64 ACCESS_DR", "Unsupported statement in jam2_filter_and_remove_proc"},
        {"#ELSE", "Unrecognized JAM control statement"},
        {"#GENERATE FOO", "Unsupported GENERATE statement"},
        {"#GENERATE PROC_HEADER", "Unsupported GENERATE statement"},
        {"#GENERATE", "!end.empty()"},
        {"#GENERATE   ", "!end.empty()"},
        {"#GENERATE 123", "!end.empty()"},
        {"#GENERATE PROC_HEADER_NONE", "found_proc"},
        {"#GENERATE PROC_HEADER_FLAGGED", "found_proc"},
        {"#GENERATE PROC_HEADER_", "found_proc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = proc_file(std::string("PLAIN;\n") + c.line + "\n");
        EXPECT_EQ(test_support::internal_error([&] { PEER::filter_and_remove_proc(engine(), path); }), c.error);
        if (std::string(c.line).rfind("#GENERATE", 0) == 0) {
            EXPECT_EQ(test_support::internal_error([&] { PEER::process_generate(engine(), c.line); }), c.error);
        }
    }
}

// ---- The procedure section --------------------------------------------------

TEST_F(UniEngineProgramFiles, ProcedureSectionWritesActionsHeadersAndEveryFileOnce) {
    add_algo();
    PGMALGO_ELEMENT* algo = add_algo();
    const std::string file_a = proc_file("#GENERATE PROC_HEADER_MAIN\n    CALL J301;\nENDPROC;\n");
    const std::string file_b = proc_file("#GENERATE PROC_HEADER_LONE\nENDPROC;\n");
    add_jam(algo, k_qspi, "OBJ_A", "J300", "C_ONE", file_a);
    const uint32_t parent = add_jam(algo, k_sram, "OBJ_B", "J303", "CONFIGURE", file_b);
    add_jam(algo, k_sram, "", "", "VERIFY", "", parent);  // a child: no file of its own
    PEER::action_map_rw(engine())["C_MAP"] = "J301";
    PEER::optional_steps_rw(engine())["C_ONE"] = {"J320"};
    // An action-map action's steps are listed by its ACTION statement, so
    // they get procedures too; a step two actions share gets one.
    PEER::optional_steps_rw(engine())["C_MAP"] = {"J321", "J320"};
    PEER::apis_rw(engine()) = {{"SEND_PACKET", "J80"}};
    PEER::api_proc_file_rw(engine()) = proc_file("PROCEDURE J80 USES TEMP_DATA;\nENDPROC;\n");
    PEER::flash_api_file(engine()) = proc_file("PROCEDURE J37 USES TEMP_DATA;\nENDPROC;\n");
    const std::vector<std::string> files = jam_files();
    ASSERT_EQ(files.size(), 4u);
    ASSERT_TRUE(engine().jam2_gen_act());
    EXPECT_EQ(text(), "ACTION C_ONE = " + id("DO_UNI_ACT_C_ONE") + ", " + id("DO_UNI_ACT_J320") + " OPTIONAL, L27;\n" +
                          "ACTION C_MAP = " + id("DO_UNI_ACT_C_MAP") + ", " + id("DO_UNI_ACT_J321") + " OPTIONAL, " +
                          id("DO_UNI_ACT_J320") + " OPTIONAL, L27;\n");
    reg("BOOL_DO_UNI_ACT_C_ONE");
    reg("BOOL_DO_UNI_ACT_C_MAP");
    clear_text();

    EXPECT_TRUE(engine().jam2_gen_proc_sub());
    EXPECT_EQ(text(), "PROCEDURE " + id("DO_UNI_ACT_C_ONE") + " USES TEMP_DATA;\n" + id("BOOL_DO_UNI_ACT_C_ONE") +
                          " = 1;\nENDPROC;\n" +                                                        //
                          "PROCEDURE " + id("DO_UNI_ACT_J320") + " USES TEMP_DATA;\nJ320 = 1;\nENDPROC;\n" +  //
                          "PROCEDURE " + id("DO_UNI_ACT_C_MAP") + " USES TEMP_DATA;\n" +
                          id("BOOL_DO_UNI_ACT_C_MAP") + " = 1;\nENDPROC;\n" +
                          "PROCEDURE " + id("DO_UNI_ACT_J321") + " USES TEMP_DATA;\nJ321 = 1;\nENDPROC;\n" +
                          "PROCEDURE J300 USES DEVICE_DATA, TEMP_DATA, J301, J80, J64;\n    CALL J301;\nENDPROC;\n"
                          "PROCEDURE J303 USES DEVICE_DATA, TEMP_DATA;\nENDPROC;\n"
                          "PROCEDURE J80 USES TEMP_DATA;\nENDPROC;\n"
                          "PROCEDURE J37 USES TEMP_DATA;\nENDPROC;\n");
    EXPECT_EQ(jam_files(), std::vector<std::string>{});
    EXPECT_EQ(PEER::api_proc_file_rw(engine()), "");
    EXPECT_EQ(PEER::flash_api_file(engine()), "");
}

TEST_F(UniEngineProgramFiles, ProcedureSectionFailsWhenAnyCopyFailsAndStillCopiesTheRest) {
    PGMALGO_ELEMENT* algo = add_algo();
    const std::string file_b = proc_file("#GENERATE PROC_HEADER_LONE\nENDPROC;\n");
    add_jam(algo, k_qspi, "OBJ_A", "J300", "PROGRAM", (m_tmp / "jam_missing").string());
    add_jam(algo, k_sram, "OBJ_B", "J303", "CONFIGURE", file_b);
    // A flash API file named but never written is not copied.
    PEER::flash_api_file(engine()) = (m_tmp / "jam_no_flash").string();
    EXPECT_FALSE(engine().jam2_gen_proc_sub());
    EXPECT_EQ(text(), "PROCEDURE J303 USES DEVICE_DATA, TEMP_DATA;\nENDPROC;\n");
    EXPECT_EQ(jam_files(), std::vector<std::string>{});
    // The last copy succeeding does not hide the first one's failure; with
    // the order turned the result is the same.
    clear_text();
    jam_elements()[0].m_proc_file = proc_file("#GENERATE PROC_HEADER_MAIN\nENDPROC;\n");
    jam_elements()[1].m_proc_file = (m_tmp / "jam_missing").string();
    EXPECT_FALSE(engine().jam2_gen_proc_sub());
    EXPECT_EQ(jam_files(), std::vector<std::string>{});
}

// ---- After a failed setup ---------------------------------------------------

TEST_F(UniEngineProgram, EverySectionRefusesAfterAFailedSetup) {
    // An object calling an API while the database has no API library: the
    // setup fails with 210006, and no section may write half a file.
    ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(R"({
      "families": [{"number": 28, "name": "FAM"}],
      "keys": [{"family": "FAM", "type": 0, "bit": 1, "operation": "CONFIGURE", "object": "OBJ",
                "action": "CONFIGURE"}],
      "objects": {"OBJ": {"apis": ["SEND_PACKET"], "actions": {"CHECK": "SUB"}, "calls": ["SUB"]}},
      "procedures": {"SUB": {}},
      "apis": {"SEND_PACKET": {"jstr": "J80"}}
    })"));
    PGMALGO_ELEMENT* algo = add_algo();
    (*algo->get_engine_key_to_type_map())["FAM:SRAM:CONFIGURE"] = k_sram;
    {
        MSG_RECORDER recorder;
        ASSERT_FALSE(engine().jam2_setup(&m_out, SVF_JAM_2, false));
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].id, 210006u);
    }
    ASSERT_EQ(jam_elements().size(), 1u) << "the setup got as far as the element";
    reg("BOOL_DO_UNI_ACT_CHECK");
    MSG_RECORDER recorder;
    EXPECT_FALSE(engine().jam2_gen_act());
    EXPECT_FALSE(engine().jam2_gen_proc_list());
    for (int t : {0, 2, 10, 6, 4, 7, 5, 11}) EXPECT_FALSE(engine().jam2_gen_proc_main(type(t))) << t;
    EXPECT_FALSE(engine().jam2_gen_proc_sub());
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(recorder.records().empty());
}

// ---- The API procedure library ----------------------------------------------

TEST_F(UniEngineProgram, ShippedApiLibraryDefinesEveryApiItCanAndPassesTheChecker) {
    // Every API of the library's table in use: the data blocks and the
    // procedure blocks, wrapped in the data blocks the engine and the
    // template declare, make a file the checker accepts.
    const std::string library = (fs::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / "stapl" / "jam2_api.jam").string();
    const struct {
        const char* name;
        const char* jstr;
    } apis[] = {
        {"ACCESS_DR", "J64"},        {"ACCESS_IR", "J55"},          {"CHECK_FLASH_DEV_ID", "J165"},
        {"GET_ACTIVE_FLASH_INDEX", "J144"}, {"GET_FLASH_DATA", "J153"}, {"GET_FLASH_SHA", "J148"},
        {"GET_FUSE_BANK_INFO", "J178"}, {"GET_FUSE_DATA_OFFSET", "J191"}, {"GET_FUSE_ROW_INFO", "J187"},
        {"INIT_DR_BUFFER", "J56"},   {"SCAN_COMMAND", "J81"},       {"SCAN_PROGRESS_CHAIN", "J117"},
        {"SCAN_RESPONSE", "J89"},    {"SDM2MM_READ", "J136"},       {"SDM2MM_WRITE", "J132"},
        {"SEND_PACKET", "J80"},      {"SEND_D10_PROGRAM_DATA", "J119"},
    };
    std::vector<JSTR_MAP_ELEMENT> in_use;
    for (const auto& a : apis) in_use.push_back({a.name, ""});
    // The flash APIs are in use too; the engine writes their procedures.
    for (const char* flash : {"COPY_FLASH_DATA_TO_CACHE", "GET_FLASH_PARTITION_S_ADDR"}) in_use.push_back({flash, ""});
    PEER::add_apis(engine(), &in_use);
    std::ostringstream data;
    std::ostringstream procs;
    ASSERT_TRUE(PEER::filter_api(engine(), library, data, procs));
    for (const auto& a : apis) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(count(procs.str(), std::string("PROCEDURE ") + a.jstr + " "), 1u);
    }
    for (const char* name : {"J141", "J142", "J143", "J150", "J151", "J152"})
        EXPECT_EQ(count(data.str(), std::string("INTEGER ") + name + " = 0;\n"), 1u) << name;
    for (int j = 37; j <= 44; ++j) {
        const std::string name = "J" + std::to_string(j);
        EXPECT_EQ(count(data.str() + procs.str(), name + " "), 0u) << name;
        EXPECT_EQ(count(data.str() + procs.str(), name + "["), 0u) << name;
        EXPECT_EQ(count(data.str() + procs.str(), name + ";"), 0u) << name;
    }
    const std::string text = "DATA DEVICE_DATA;\nINTEGER V1 = 1;\nINTEGER A25[2] = 10, 10;\nINTEGER J0[2] = 32, 32;\n"
                             "INTEGER J1[2] = 0, 0;\nBOOLEAN J3[2];\n"
                             "ENDDATA;\nDATA TEMP_DATA;\nINTEGER V42 = 0;\nINTEGER V439 = 0;\n"
                             "BOOLEAN J24[32];\nBOOLEAN J25[32];\nBOOLEAN J26[128];\nBOOLEAN J27[128];\n"
                             "BOOLEAN J28[128];\nBOOLEAN J29[128];\nBOOLEAN J30 = 0;\nBOOLEAN J31 = 0;\n"
                             "INTEGER J32 = 0;\nINTEGER J33 = 0;\nINTEGER J34 = 0;\n" +
                             data.str() + "ENDDATA;\n" + procs.str();
    // J0 and J1 list the devices in chain order, while V439 counts them from
    // the far end: every read of them goes through V1 - V439.
    const std::regex device_array_read(R"(J[01]\[([^\]]*)\])");
    size_t reads = 0;
    const std::string& proc_text = procs.str();
    for (auto it = std::sregex_iterator(proc_text.begin(), proc_text.end(), device_array_read);
         it != std::sregex_iterator(); ++it, ++reads)
        EXPECT_EQ((*it)[1].str(), "V1 - V439") << (*it)[0].str();
    EXPECT_GT(reads, 0u);
    const fs::path file = m_dir / "library.jam";
    test_support::write_text(file, stapl_test::with_crc(text));
    int status = 0;
    const std::string out = test_support::command_output(
        "/usr/bin/python3 " + (fs::path(VELLUM_SOURCE_DIR) / "tools" / "staplcheck.py").string() + " " +
            file.string() + " 2>&1",
        status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");

    // With no API in use nothing is copied at all.
    PGMIO_JTAG_UNI_ENGINE none("none.jam");
    std::ostringstream d2;
    std::ostringstream p2;
    EXPECT_TRUE(PEER::filter_api(none, library, d2, p2));
    EXPECT_EQ(d2.str() + p2.str(), "");
}

}  // namespace

}  // namespace uni_engine_program_test
