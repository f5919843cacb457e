// The unified JTAG engine on a chain of sample images with the shipped
// algorithm table: one algorithm element per chain element, then the setup
// over a fixture API library, run twice in one process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "stapl/uni_engine_test_peer.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;

// Data and procedure blocks for APIs the configuration object uses, and a
// block of an API nothing uses.
const char* k_api_library =
    "#JSTR J81 SCAN_COMMAND\n"
    "#IF USE_UNI_API_DATA_SCAN_COMMAND | USE_UNI_COMMON_API_DATA\n"
    "BOOLEAN SCAN_BUFFER[64];\n"
    "#ENDIF\n"
    "#IF USE_UNI_API_SCAN_COMMAND\n"
    "PROCEDURE J81;\n"
    "ENDPROC;\n"
    "#ENDIF\n"
    "#IF USE_UNI_API_SDM2MM_READ\n"
    "PROCEDURE J136;\n"
    "ENDPROC;\n"
    "#ENDIF\n"
    "#IF USE_UNI_COMMON_API\n"
    "PROCEDURE COMMON;\n"
    "ENDPROC;\n"
    "#ENDIF\n";

std::string sample(const std::string& name) {
    const fs::path p = fs::path(VELLUM_BINARY_DIR) / "samples" / name;
    EXPECT_TRUE(fs::exists(p)) << p << " is missing: build the `samples` target";
    return p.string();
}

// What one run of the road gave.
struct ROAD {
    bool setup_ok = false;
    std::string stream;
    std::vector<std::map<std::string, PGMALGO_ENGINE_TYPE>> keys;  // per algorithm element
    std::vector<std::string> elements;                              // "object/action[ child]"
    std::string text;  // the procedure files, the data file and the API procedure file
};

class UniEngineRoad : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        PGMALGO_TEST_HOOKS::reset();
        // The chain elements are read against the real database; the
        // engine then runs under a fixture root that links every folder of
        // the real database but its STAPL folder, which holds our API
        // library.
        for (const char* name : {"orveltarnd1.sof", "synroad.sof", "teskard1.jic"}) {
            auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
            e->set_path(FIO_PATH(sample(name)));
            ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, true)) << name;
            m_chain.push_back(std::move(e));
        }
        fs::create_directories(m_tmp);
        fs::create_directories(m_db / "stapl");
        for (const auto& entry : fs::directory_iterator(gen_get_device_db_fullpath()))
            if (entry.path().filename() != "stapl")
                fs::create_symlink(entry.path(), m_db / entry.path().filename());
        test_support::write_text(m_db / "stapl" / "jam2_api.jam", k_api_library);
        m_devicedb.emplace("VELLUM_DEVICEDB", m_db.string());
    }
    void TearDown() override {
        m_devicedb.reset();
        PGMALGO_TEST_HOOKS::reset();
        SettingsFixture::TearDown();
    }

    std::vector<std::string> jam_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_tmp))
            if (entry.path().filename().string().rfind("jam", 0) == 0) names.push_back(entry.path().string());
        return names;
    }

    ROAD run() {
        ROAD road;
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        for (const auto& e : m_chain) {
            PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(e.get(), 0x87, false);
            EXPECT_NE(algo, nullptr);
            if (algo == nullptr) return road;
            road.keys.push_back(*algo->get_engine_key_to_type_map());
        }
        std::ostringstream out;
        road.setup_ok = engine.jam2_setup(&out, SVF_JAM_2, true);
        road.stream = out.str();
        for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& j : PEER::jam_elements(engine)) {
            road.elements.push_back(j.m_object_name + "/" + j.m_action_name + (j.m_is_child ? " child" : ""));
            if (!j.m_proc_file.empty()) road.text += test_support::read_text(j.m_proc_file);
        }
        for (const std::string& file : {PEER::data_file(engine), PEER::api_proc_file(engine)})
            if (!file.empty()) road.text += "--\n" + test_support::read_text(file);
        return road;
    }

    test_support::TempDir m_dir;
    const fs::path m_tmp = m_dir / "tmp";
    const fs::path m_db = m_dir / "db";
    test_support::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.string()};
    std::optional<test_support::ScopedEnv> m_devicedb;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_chain;
};

TEST_F(UniEngineRoad, SampleChainSetsUpTheSameTextTwice) {
    const MSG_RECORDER quiet;
    const ROAD first = run();
    ASSERT_TRUE(first.setup_ok);
    ASSERT_EQ(first.keys.size(), 3u);
    EXPECT_EQ(first.keys[0], (std::map<std::string, PGMALGO_ENGINE_TYPE>{
                                 {"ORVELTARN:SRAM:CONFIGURE", PGMALGO_ENGINE_TYPE_SRAM}}));
    // The second device has no engine: an element without keys. The JIC's
    // device is configured from its helper image and programs its flash.
    EXPECT_TRUE(first.keys[1].empty());
    EXPECT_EQ(first.keys[2], (std::map<std::string, PGMALGO_ENGINE_TYPE>{
                                 {"TESKAR:QSPI:BLANK_CHECK", PGMALGO_ENGINE_TYPE_QSPI},
                                 {"TESKAR:QSPI:INIT", PGMALGO_ENGINE_TYPE_QSPI},
                                 {"TESKAR:QSPI:PROGRAM", PGMALGO_ENGINE_TYPE_QSPI},
                                 {"TESKAR:QSPI:VERIFY", PGMALGO_ENGINE_TYPE_QSPI},
                                 {"TESKAR:SRAM:CONFIGURE", PGMALGO_ENGINE_TYPE_SRAM}}));
    // PROGRAM and VERIFY share one object: the second is its child.
    EXPECT_EQ(first.elements,
              (std::vector<std::string>{"ORVELTARN_SRAM/CONFIGURE", "TESKAR_QSPI_BLANK/BLANK_CHECK",
                                        "TESKAR_QSPI_INIT/UNI_FLASH_INIT", "TESKAR_QSPI/PROGRAM",
                                        "TESKAR_QSPI/VERIFY child", "TESKAR_SRAM/CONFIGURE"}));
    // The setup writes temporary files only; the stream is the generation's.
    EXPECT_EQ(first.stream, "");
    // Each object's procedure, then its sub-procedures depth first; the
    // sub-procedures the two SRAM objects share are written once.
    std::vector<std::string> headers;
    std::istringstream lines(first.text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("#GENERATE ", 0) == 0) headers.push_back(line.substr(10));
    EXPECT_EQ(headers, (std::vector<std::string>{
                           "PROC_HEADER_ORVELTARN_SRAM", "PROC_HEADER_UNI_INIT", "PROC_HEADER_UNI_SEND_DATA",
                           "PROC_HEADER_TESKAR_QSPI_BLANK", "PROC_HEADER_UNI_FLASH_PREP",
                           "PROC_HEADER_TESKAR_QSPI_INIT", "PROC_HEADER_TESKAR_QSPI", "PROC_HEADER_UNI_FLASH_WRITE",
                           "PROC_HEADER_TESKAR_SRAM"}));
    EXPECT_EQ(first.text.rfind("#GENERATE PROC_HEADER_ORVELTARN_SRAM\n", 0), 0u) << first.text;
    EXPECT_NE(first.text.find("PROCEDURE J81;\n"), std::string::npos) << first.text;
    EXPECT_NE(first.text.find("BOOLEAN SCAN_BUFFER[64];\n"), std::string::npos) << first.text;
    EXPECT_EQ(first.text.find("J136"), std::string::npos) << first.text;
    EXPECT_EQ(jam_files(), std::vector<std::string>{});

    const ROAD second = run();
    EXPECT_TRUE(second.setup_ok);
    EXPECT_EQ(second.keys, first.keys);
    EXPECT_EQ(second.elements, first.elements);
    EXPECT_EQ(second.stream, first.stream);
    EXPECT_EQ(second.text, first.text);
    EXPECT_EQ(jam_files(), std::vector<std::string>{});
}

// The SVF writer asks for program and verify only (mask 3): the flash gets
// those two keys, each configuration image its configure key.
TEST_F(UniEngineRoad, SvfMaskGivesProgramAndVerifyKeys) {
    const MSG_RECORDER quiet;
    PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
    PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.svf").string());
    std::vector<std::map<std::string, PGMALGO_ENGINE_TYPE>> keys;
    for (const auto& e : m_chain) {
        PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(e.get(), 3, false);
        ASSERT_NE(algo, nullptr);
        keys.push_back(*algo->get_engine_key_to_type_map());
    }
    EXPECT_EQ(keys, (std::vector<std::map<std::string, PGMALGO_ENGINE_TYPE>>{
                        {{"ORVELTARN:SRAM:CONFIGURE", PGMALGO_ENGINE_TYPE_SRAM}},
                        {},
                        {{"TESKAR:QSPI:PROGRAM", PGMALGO_ENGINE_TYPE_QSPI},
                         {"TESKAR:QSPI:VERIFY", PGMALGO_ENGINE_TYPE_QSPI},
                         {"TESKAR:SRAM:CONFIGURE", PGMALGO_ENGINE_TYPE_SRAM}}}));
}

// The indirect-JTAG sample of TESKARD1: QSPI data for SYNASC64K in two pages
// read from the file; the reader puts the database's SDM helper image in
// front, which gives the configure key. The flash data are the file's
// whole flash image. No setup runs, so the engine works on the real
// database with its shipped table.
TEST_F(UniEngineRoad, JicSampleGivesItsFlashImageToTheQspiElement) {
    m_devicedb.reset();
    const MSG_RECORDER quiet;
    PGM_CHAIN_ELEMENT e;
    e.set_path(FIO_PATH(sample("teskard1.jic")));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, true, nullptr, false));
    EXPECT_EQ(e.get_helper_path().filename(), "sdm_lcvq_generic.sof");
    ASSERT_EQ(e.get_n_children(8), 2u);
    PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
    PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(&e, 0x87, false);
    ASSERT_NE(algo, nullptr) << (quiet.records().empty() ? "" : quiet.records().back().text);
    EXPECT_EQ(*algo->get_engine_key_to_type_map(), (std::map<std::string, PGMALGO_ENGINE_TYPE>{
                                                       {"TESKAR:QSPI:PROGRAM", PGMALGO_ENGINE_TYPE_QSPI},
                                                       {"TESKAR:QSPI:VERIFY", PGMALGO_ENGINE_TYPE_QSPI},
                                                       {"TESKAR:QSPI:BLANK_CHECK", PGMALGO_ENGINE_TYPE_QSPI},
                                                       {"TESKAR:QSPI:INIT", PGMALGO_ENGINE_TYPE_QSPI},
                                                       {"TESKAR:SRAM:CONFIGURE", PGMALGO_ENGINE_TYPE_SRAM}}));
    ASSERT_EQ(algo->get_flash_count(), 1u);
    const PGMALGO_FLASH_INFO* flash = algo->get_flash_info(0);
    EXPECT_EQ(flash->get_name(), "SYNASC64K");
    ASSERT_EQ(flash->get_qword_bv_n_bytes(), 0x2000u);
    ASSERT_NE(flash->get_bv(), nullptr);
    const unsigned char* image = e.get_bitfield()->get_sec_base_address(0);
    EXPECT_EQ(std::memcmp(flash->get_bv(), image, 0x2000), 0);
    // The second page's erased half and the erased tail arrive as 0xFF.
    EXPECT_NE(flash->get_bv()[0x1000], 0xFF);
    EXPECT_EQ(flash->get_bv()[0x1400], 0xFF);
    EXPECT_EQ(flash->get_bv()[0x1FFF], 0xFF);
}

// A flash image shorter than its flash never reaches the engine from a
// file: the reader refuses the file as corrupted.
TEST_F(UniEngineRoad, JicWithAShortFlashImageIsRefusedByTheReader) {
    m_devicedb.reset();
    MSG_RECORDER recorder;
    PGM_CHAIN_ELEMENT e;
    const std::string path = sample("teskard1_short.jic");
    e.set_path(FIO_PATH(path));
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&e, true, nullptr, false));
    ASSERT_FALSE(recorder.records().empty());
    EXPECT_EQ(recorder.records().back().id, 210026u);
    EXPECT_EQ(recorder.records().back().text, "File " + path + " is corrupted");
}

}  // namespace
