// The unified JTAG engine on a chain of sample images with the shipped
// algorithm table: one algorithm element per chain element, then the setup
// over a fixture API library, run twice in one process; and the whole road
// through the STAPL writer on the shipped database, checked by
// tools/staplcheck.py and the byte-code reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_options.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbc_export.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_array_decode.h"
#include "stapl/uni_engine_test_peer.h"
#include "support/algolib_table.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace uni_engine_road_test {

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
        for (const auto& entry : fs::recursive_directory_iterator(m_tmp))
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
                                 {"TESKAR:QSPI:PROGRAM", PGMALGO_ENGINE_TYPE_QSPI},
                                 {"TESKAR:QSPI:VERIFY", PGMALGO_ENGINE_TYPE_QSPI},
                                 {"TESKAR:SRAM:CONFIGURE", PGMALGO_ENGINE_TYPE_SRAM}}));
    // One object serves every QSPI operation: the first key in key order
    // makes its element, the others are its children.
    EXPECT_EQ(first.elements,
              (std::vector<std::string>{"ORVELTARN_SRAM/CONFIGURE", "TESKAR_QSPI/BLANK_CHECK",
                                        "TESKAR_QSPI/PROGRAM child", "TESKAR_QSPI/VERIFY child",
                                        "TESKAR_SRAM/CONFIGURE"}));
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
                           "PROC_HEADER_TESKAR_QSPI", "PROC_HEADER_UNI_FLASH_PREP", "PROC_HEADER_UNI_FLASH_WRITE",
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

// ---- the whole road: the STAPL writer on the shipped database ----

// The values of "INTEGER <name>[n] = <values>;" of a text; empty when the
// array is not there.
std::vector<uint64_t> integer_values(const std::string& text, const std::string& name) {
    const size_t at = text.find("INTEGER " + name + "[");
    if (at == std::string::npos) return {};
    const size_t end = text.find(';', at);
    std::istringstream values(text.substr(text.find('=', at) + 1, end - text.find('=', at) - 1));
    std::vector<uint64_t> out;
    for (std::string item; std::getline(values, item, ',');) out.push_back(std::stoull(item));
    return out;
}

class UniEngineRoadFile : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        PGMALGO_TEST_HOOKS::reset();
        fs::create_directories(m_tmp);
        fs::create_directories(m_out);
    }
    void TearDown() override {
        PGMALGO_TEST_HOOKS::reset();
        SettingsFixture::TearDown();
    }

    // A chain of sample files, device 1 first, read as brenna reads them.
    void chain(const std::vector<std::string>& names) {
        m_chain.clear();
        m_owned.clear();
        for (const std::string& name : names) {
            auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
            e->set_path(FIO_PATH(sample(name)));
            ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false)) << name;
            e->set_position(static_cast<int32_t>(m_chain.size()));
            m_chain.push_back(e.get());
            m_owned.push_back(std::move(e));
        }
    }

    std::string out(const std::string& name) const { return (m_out / name).string(); }

    // One run of the STAPL writer on the chain; `lines` gets its messages.
    bool write(const std::string& name, std::vector<std::string>* lines = nullptr) {
        const MSG_RECORDER recorder;
        PGMIO_JAM writer;
        const bool ok = writer.create_output_file(&m_chain, FIO_PATH(out(name)), false);
        if (lines != nullptr) *lines = test_support::message_lines(recorder);
        return ok;
    }

    // The files of the temporary folder whose names start with "jam" in any
    // case: the engine's and the byte-code road's text files.
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_tmp)) {
            const std::string name = entry.path().filename().string();
            if (stl_tolower_copy(name.substr(0, 3)) == "jam") names.push_back(name);
        }
        return names;
    }

    std::vector<std::string> output_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_out)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // tools/staplcheck.py's exit status and words.
    static std::pair<int, std::string> check(const std::string& arguments) {
        int status = 0;
        const std::string said = test_support::command_output(
            "/usr/bin/python3 " VELLUM_SOURCE_DIR "/tools/staplcheck.py " + arguments + " 2>&1", status);
        return {status, said};
    }

    test_support::TempDir m_dir;
    const fs::path m_tmp = m_dir / "tmp";
    const fs::path m_out = m_dir / "out";
    test_support::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.string()};
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
};

// The engine's SRAM sample alone (also with uncompressed arrays and with the
// in-circuit tester template), and the TESKARD1 indirect-JTAG sample (flash
// data for SYNASC64K) with the SRAM sample as a second engine device:
// text and byte code are written, alike byte for byte in two runs under the
// regression setting, and leave no temporary file. The text passes the
// checker, the byte code the checker against its text and the byte-code
// reader (configuration with "J2"); J2 holds every device's bitstream as
// J1 counts it, and the flash's data array holds the file's flash image.
TEST_F(UniEngineRoadFile, SampleChainsBecomeCheckedTextAndByteCodeAlikeInTwoRuns) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    cfg_test_set_value("pgmio_regtest", "on");
    struct CASE {
        const char* name;
        std::vector<std::string> samples;
        const char* device;   // what the reader finds in the byte code; "" for a chain
        const char* setting;  // a setting switched on for the case, or ""
    };
    const CASE cases[] = {
        {"SRAM sample", {"orveltarnd1.sof"}, "ORVELTARND1", ""},
        {"SRAM sample, arrays uncompressed", {"orveltarnd1.sof"}, "ORVELTARND1", "pgmio_gen_uncmp_jam_file"},
        {"SRAM sample, in-circuit tester template", {"orveltarnd1.sof"}, "ORVELTARND1", "pgmio_gen_ic_comp_jam_file"},
        {"flash image and a second engine device", {"teskard1.jic", "orveltarnd1.sof"}, "", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.setting != '\0') cfg_test_set_value(c.setting, "on");
        chain(c.samples);
        for (const char* ext : {".jam", ".jbc"}) {
            for (const char* run : {"1", "2"}) {
                std::vector<std::string> lines;
                EXPECT_TRUE(write(std::string("out") + run + ext, &lines)) << ext << " " << testing::PrintToString(lines);
                for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 2), "I ") << line;
                EXPECT_EQ(temporary_files(), std::vector<std::string>{}) << ext;
            }
            ASSERT_TRUE(fs::exists(out(std::string("out1") + ext)));
            EXPECT_EQ(test_support::read_bytes(out(std::string("out1") + ext)),
                      test_support::read_bytes(out(std::string("out2") + ext)))
                << ext;
        }
        auto [status, said] = check(out("out1.jam"));
        EXPECT_EQ(status, 0) << said;
        std::tie(status, said) = check("--jbc --text " + out("out1.jam") + " " + out("out1.jbc"));
        EXPECT_EQ(status, 0) << said;

        PGMIO_JBI_DATA reader;
        PGMIO_BITFIELD* loaded = nullptr;
        EXPECT_TRUE(reader.load_jam_file(out("out1.jbc"), nullptr, &loaded));
        delete loaded;
        EXPECT_NE(reader.get_device_kind_flags() & 0x08u, 0u) << "configuration with J2";
        if (*c.device != '\0') {
            PGMIO_BITFIELD* image = nullptr;
            const ZOD_AVOICE* device = nullptr;
            int64_t mtime = 0;
            const MSG_RECORDER quiet;
            EXPECT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(out("out1.jbc")), &mtime, &image, &device,
                                                            FIO_PATH(""), nullptr, false, nullptr, true, nullptr,
                                                            false, nullptr, nullptr, false, ""));
            delete image;
            EXPECT_EQ(device != nullptr ? device->get_name() : std::string(), c.device);
        }

        // J2 is the devices' bitstreams, J1 their byte counts.
        const std::string text = test_support::read_text(out("out1.jam"));
        const std::vector<uint64_t> counts = integer_values(text, "J1");
        EXPECT_EQ(counts.size(), c.samples.size()) << text.substr(0, 4000);
        uint64_t total = 0;
        for (uint64_t n : counts) total += n;
        uint64_t j2_bits = 0;
        const jam_decode::BYTES j2 = jam_decode::array_bits(text, "J2", &j2_bits);
        EXPECT_GT(total, 0u);
        EXPECT_EQ(j2_bits, 8 * total);
        EXPECT_EQ(j2.size(), total);
        if (c.samples.size() == 1) {
            // The one device's configuration data, as the engine builds it.
            PGMIO_JTAG_UNI_ENGINE engine(out("x.jam"));
            const MSG_RECORDER quiet;
            PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(m_chain[0], 0x87, false);
            ASSERT_NE(algo, nullptr);
            ASSERT_NE(algo->m_bv, nullptr);
            EXPECT_EQ(j2, jam_decode::BYTES(algo->m_bv, algo->m_bv + algo->m_n_bytes));
        } else {
            // Device 1's one flash, one chunk: the file's flash image.
            const unsigned char* image = m_chain[0]->get_bitfield()->get_sec_base_address(0);
            EXPECT_EQ(jam_decode::array_bits(text, "J11_0_0_0"), jam_decode::BYTES(image, image + 0x2000));
        }
        for (const char* name : {"out1.jam", "out2.jam", "out1.jbc", "out2.jbc"}) fs::remove(out(name));
        if (*c.setting != '\0') cfg_test_set_value(c.setting, "off");
    }
}

// A chain of 33 engine devices: the first and the last, 32 apart, both get
// their main statements and their bitstreams in J2, as J1 counts them.
TEST_F(UniEngineRoadFile, DevicesThirtyTwoApartBothKeepTheirStatementsAndBitstreams) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    chain(std::vector<std::string>(33, "orveltarnd1.sof"));
    ASSERT_TRUE(write("out.jam"));
    const auto [status, said] = check(out("out.jam"));
    EXPECT_EQ(status, 0) << said;
    const std::string text = test_support::read_text(out("out.jam"));
    const std::vector<uint64_t> counts = integer_values(text, "J1");
    ASSERT_EQ(counts.size(), 33u);
    uint64_t j2_bits = 0;
    jam_decode::array_bits(text, "J2", &j2_bits);
    EXPECT_EQ(j2_bits, 8 * counts[0] * 33);
    for (const char* position : {"0", "32"})
        EXPECT_NE(text.find(std::string("\nV439 = ") + position + ";\n"), std::string::npos) << position;
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

// Every action of the indirect-JTAG sample reaches its device: the variable
// the action's first procedure sets is part of the condition of a main
// statement that calls a procedure (standard actions through their action
// variables, the flash object's own actions through their selection
// variables, under a table that gives the flash object actions of its own).
TEST_F(UniEngineRoadFile, EveryActionOfTheFlashSampleCallsAProcedure) {
    ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(test_support::algolib_table_with_flash_actions()));
    chain({"teskard1.jic"});
    ASSERT_TRUE(write("out.jam"));
    const std::string text = test_support::read_text(out("out.jam"));
    const std::regex action_line(R"(\nACTION (\w+) = (\w+)[,;])");
    const std::regex calling_statement(R"(\nIF \(\(V42 == 0\) && \(?([\w|]+)\)?\) THEN CALL \w+;)");
    std::set<std::string> called_on;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), calling_statement); it != std::sregex_iterator();
         ++it) {
        std::istringstream condition((*it)[1].str());
        for (std::string name; std::getline(condition, name, '|');)
            if (!name.empty()) called_on.insert(name);
    }
    size_t engine_actions = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), action_line); it != std::sregex_iterator(); ++it) {
        const std::string action = (*it)[1].str();
        const std::regex body("\nPROCEDURE " + (*it)[2].str() + R"( USES TEMP_DATA;\n\s*(\w+) = 1;)");
        std::smatch set;
        if (!std::regex_search(text, set, body)) continue;  // READ_IDCODE: not a selection
        SCOPED_TRACE(action);
        EXPECT_TRUE(called_on.count(set[1].str())) << set[1].str();
        ++engine_actions;
    }
    // PROGRAM, VERIFY, BLANKCHECK, CONFIGURE, UNI_FLASH_INIT, UNI_FLASH_CHECK.
    EXPECT_EQ(engine_actions, 6u);
}

// A library algorithm that fails (of device 1 or of device 2) fails the
// file: the earlier output stays as it was, and neither the output's
// temporary name nor any engine or text file remains.
TEST_F(UniEngineRoadFile, FailedAlgorithmLeavesTheEarlierFileAndNoTemporaryFile) {
    chain({"teskard1.jic", "orveltarnd1.sof"});
    // BLANK_CHECK is the first key of the QSPI object, so its object is the
    // one the setup creates.
    for (const char* key : {"TESKAR:QSPI:BLANK_CHECK", "ORVELTARN:SRAM:CONFIGURE"}) {
        for (const char* name : {"out.jam", "out.jbc"}) {
            SCOPED_TRACE(std::string(key) + " " + name);
            test_support::write_text(m_out / name, "earlier");
            PGMALGO_TEST_HOOKS::reset();
            PGMALGO_TEST_HOOKS::fail_generate(key);
            EXPECT_FALSE(write(name));
            EXPECT_EQ(test_support::read_text(m_out / name), "earlier");
            EXPECT_EQ(output_files(), std::vector<std::string>{name});
            EXPECT_EQ(temporary_files(), std::vector<std::string>{});
            fs::remove(m_out / name);
        }
    }
}

// A template that expands the engine's procedures without its actions
// stops the run at the first action procedure of the flash object's own
// actions, whose name was never given an identifier; nothing of the run
// stays behind.
TEST_F(UniEngineRoadFile, StoppedRunLeavesTheEarlierFileAndNoTemporaryFile) {
    ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(test_support::algolib_table_with_flash_actions()));
    chain({"teskard1.jic"});
    const fs::path root = m_dir / "db";
    fs::create_directories(root / "stapl");
    for (const auto& entry : fs::directory_iterator(gen_get_device_db_fullpath()))
        if (entry.path().filename() != "stapl") fs::create_symlink(entry.path(), root / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(fs::path(gen_get_device_db_fullpath()) / "stapl"))
        fs::copy_file(entry.path(), root / "stapl" / entry.path().filename());
    std::string text = test_support::read_text(root / "stapl" / "jam2.jam");
    const std::string act = "#GENERATE UNI_ENGINE_ACT\n";
    ASSERT_NE(text.find(act), std::string::npos);
    text.erase(text.find(act), act.size());
    test_support::write_text(root / "stapl" / "jam2.jam", text);
    const test_support::ScopedEnv devicedb("VELLUM_DEVICEDB", root.string());
    for (const char* name : {"out.jam", "out.jbc"}) {
        SCOPED_TRACE(name);
        test_support::write_text(m_out / name, "earlier");
        EXPECT_EQ(test_support::internal_error([&] { write(name); }), "!jstr.empty()");
        EXPECT_EQ(test_support::read_text(m_out / name), "earlier");
        EXPECT_EQ(output_files(), std::vector<std::string>{name});
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
        fs::remove(m_out / name);
    }
}

// The JTAG-chain standard files of the engine's SRAM sample with STAPL text
// and byte code requested: both written, each with its report line.
TEST_F(UniEngineRoadFile, StandardFilesWriteTextAndByteCodeOfTheEngineSample) {
    PGMIO_FILE_OPTIONS options;
    options.set_create_jam_file(true);
    options.set_create_jbc_file(true);
    std::vector<std::string> report;
    const MSG_RECORDER quiet;
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH(out("std")), &options, false, false, &report,
                                                              "", FIO_PATH(sample("orveltarnd1.sof")), FIO_PATH()))
        << testing::PrintToString(test_support::message_lines(quiet));
    EXPECT_EQ(report, (std::vector<std::string>{"JEDEC STAPL ASCII file ; " + FIO_PATH(out("std.jam")).fullpath(),
                                                "STAPL Byte Code file ; " + FIO_PATH(out("std.jbc")).fullpath()}));
    EXPECT_EQ(output_files(), (std::vector<std::string>{"std.jam", "std.jbc"}));
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    if (fs::exists("/usr/bin/python3")) {
        const auto [status, said] = check(out("std.jam"));
        EXPECT_EQ(status, 0) << said;
    }
}

}  // namespace

}  // namespace uni_engine_road_test
