// The unified JTAG engine's SVF vectors: which algorithm objects run, in
// which order, for which element, with which flags, and when the walk stops.
// Elements and their engine keys are built in memory under a table of the
// test's own, so main and other keys are known by their flags; one chain of
// sample images runs under the shipped table.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "noticer/noticer.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_fstream.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "stapl/uni_engine_gen_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace uni_engine_svf_test {

namespace {

namespace fs = std::filesystem;

// Main keys carry bit 31. The low bits tell the keys' flags apart, so an OR
// shows which keys went into it. The SRAM key sorts after the QSPI keys and
// has a type of its own. ERASE is a main key without an object.
const char* k_table = R"({
  "families": [{"number": 28, "name": "FAM", "n_dr_bits": 32}],
  "keys": [
    {"family": "FAM", "type": 2, "bit": 1, "operation": "PROGRAM", "object": "OBJ", "action": "PROGRAM",
     "flags": "0xC0000001"},
    {"family": "FAM", "type": 2, "bit": 2, "operation": "VERIFY", "object": "OBJ", "action": "VERIFY",
     "flags": "0x80000002"},
    {"family": "FAM", "type": 2, "bit": 4, "operation": "BLANK_CHECK", "object": "OBJ", "action": "BLANK_CHECK",
     "flags": "0x00000004"},
    {"family": "FAM", "type": 2, "bit": 16, "operation": "SCRUB", "object": "OBJ", "action": "SCRUB",
     "flags": "0x00000020"},
    {"family": "FAM", "type": 2, "bit": 128, "operation": "INIT", "object": "OBJ", "action": "UNI_FLASH_INIT",
     "flags": "0x00000008"},
    {"family": "FAM", "type": 0, "bit": 1, "operation": "CONFIGURE", "object": "OBJ", "action": "CONFIGURE",
     "flags": "0x80000010"},
    {"family": "FAM", "type": 2, "bit": 8, "operation": "ERASE", "object": "GONE", "action": "ERASE",
     "flags": "0x80000000"}
  ],
  "objects": {"OBJ": {}}
})";

const std::string k_program = "FAM:QSPI:PROGRAM";
const std::string k_verify = "FAM:QSPI:VERIFY";
const std::string k_blank = "FAM:QSPI:BLANK_CHECK";
const std::string k_init = "FAM:QSPI:INIT";
const std::string k_scrub = "FAM:QSPI:SCRUB";  // not a main key, sorts after PROGRAM
const std::string k_configure = "FAM:SRAM:CONFIGURE";
const std::string k_erase = "FAM:QSPI:ERASE";
constexpr long k_frequency = 1000000;

PGMALGO_ENGINE_TYPE type_of(const std::string& key) {
    return key == k_configure ? PGMALGO_ENGINE_TYPE_SRAM : PGMALGO_ENGINE_TYPE_QSPI;
}

// What one run is expected to have been given.
struct RUN {
    std::string key;
    uint32_t index;
    uint32_t flags;  // the element's flags word when the object was created
};

std::vector<RUN> runs() {
    std::vector<RUN> out;
    for (const PGMALGO_TEST_HOOKS::RUN& run : PGMALGO_TEST_HOOKS::runs()) out.push_back({run.key, run.index, run.flags});
    return out;
}

bool operator==(const RUN& a, const RUN& b) { return a.key == b.key && a.index == b.index && a.flags == b.flags; }
std::ostream& operator<<(std::ostream& os, const RUN& r) {
    return os << "{" << r.key << ", " << r.index << ", 0x" << std::hex << r.flags << std::dec << "}";
}

class UniEngineSvf : public uni_gen::UniEngineGen {
protected:
    void SetUp() override {
        UniEngineGen::SetUp();
        ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(k_table));
    }

    // An element at the next position with these engine keys and the given
    // flags word (what creation left in it).
    PGMALGO_ELEMENT* add_device(const std::vector<std::string>& keys, uint32_t flags = 0x00000100) {
        PGMALGO_ELEMENT* element = add_algo();
        for (const std::string& key : keys) (*element->get_engine_key_to_type_map())[key] = type_of(key);
        element->set_flags(flags);
        return element;
    }

    // Runs the member into a file of its own; the file's text is kept.
    bool create_vectors() {
        std::brisko_ofstream out((m_dir / "out.svf").string().c_str());
        EXPECT_TRUE(out.is_open());
        const bool ok = engine().svf_create_vectors(&out, k_frequency);
        out.close();
        m_svf = test_support::read_text(m_dir / "out.svf");
        return ok;
    }

    // The comment lines the stand-in's runs write, one per generated run.
    std::vector<std::string> svf_runs() const {
        std::vector<std::string> out;
        std::istringstream in(m_svf);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("! UNI ", 0) == 0) out.push_back(line.substr(6));
        return out;
    }

    std::string m_svf;
};

// ---- One device -------------------------------------------------------------

TEST_F(UniEngineSvf, OneDeviceRunsItsOtherKeysInKeyOrderThenItsMainKeyOnce) {
    struct CASE {
        const char* name;
        std::vector<std::string> keys;
        std::vector<RUN> runs;
        uint32_t flags_after;
    };
    const std::vector<CASE> cases = {
        {"one main key", {k_program}, {{k_program, 0, 0xC0000001}}, 0xC0000001},
        // The last main key in key order runs, with its own type and the
        // flags of both.
        {"two main keys", {k_configure, k_program}, {{k_configure, 0, 0xC0000011}}, 0xC0000011},
        {"three main keys", {k_verify, k_program, k_configure}, {{k_configure, 0, 0xC0000013}}, 0xC0000013},
        // The other keys run first (also one after the main key in key
        // order), each with the flags creation left.
        {"main and other",
         {k_program, k_init, k_blank, k_scrub},
         {{k_blank, 0, 0x100}, {k_init, 0, 0x100}, {k_scrub, 0, 0x100}, {k_program, 0, 0xC0000001}},
         0xC0000001},
        {"other keys only", {k_init, k_blank}, {{k_blank, 0, 0x100}, {k_init, 0, 0x100}}, 0x100},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMALGO_TEST_HOOKS::reset();
        ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(k_table));
        for (PGMALGO_ELEMENT* element : algo_elements()) delete element;
        algo_elements().clear();
        PGMALGO_ELEMENT* element = add_device(c.keys);

        EXPECT_TRUE(create_vectors());
        EXPECT_EQ(runs(), c.runs);
        EXPECT_EQ(element->get_flags(), c.flags_after);
        std::vector<std::string> expected_lines;
        for (const RUN& run : c.runs) expected_lines.push_back(run.key + " element 0");
        EXPECT_EQ(svf_runs(), expected_lines);
        for (const PGMALGO_TEST_HOOKS::RUN& run : PGMALGO_TEST_HOOKS::runs()) {
            EXPECT_EQ(run.type, type_of(run.key)) << run.key;
            EXPECT_EQ(run.api_type, PGMALGO_API_SVF) << run.key;
            EXPECT_EQ(run.frequency, k_frequency) << run.key;
            EXPECT_TRUE(run.checked && run.generated && run.finished && run.finish_ok) << run.key;
        }
    }
}

// ---- A chain ----------------------------------------------------------------

TEST_F(UniEngineSvf, DevicesRunInChainOrderAndADeviceWithoutKeysWritesNothing) {
    add_device({k_program, k_init});
    add_device({});
    add_device({k_verify});
    EXPECT_TRUE(create_vectors());
    EXPECT_EQ(runs(), (std::vector<RUN>{{k_init, 0, 0x100}, {k_program, 0, 0xC0000001}, {k_verify, 2, 0x80000002}}));
    EXPECT_EQ(svf_runs(), (std::vector<std::string>{k_init + " element 0", k_program + " element 0",
                                                    k_verify + " element 2"}));
    EXPECT_EQ(algo_elements()[1]->get_flags(), 0x100u);
}

TEST_F(UniEngineSvf, NoElementOrNoKeyRunsNothingAndSucceeds) {
    EXPECT_TRUE(create_vectors());
    add_device({});
    EXPECT_TRUE(create_vectors());
    EXPECT_TRUE(PGMALGO_TEST_HOOKS::runs().empty());
    EXPECT_EQ(m_svf, "");
}

// Each device's main keys are its own: a later device never runs an earlier
// device's main algorithm, nor gets its flags.
TEST_F(UniEngineSvf, MainKeysOfOneDeviceNeverReachTheNext) {
    add_device({k_program});
    add_device({k_init});
    add_device({k_verify});
    EXPECT_TRUE(create_vectors());
    EXPECT_EQ(runs(), (std::vector<RUN>{{k_program, 0, 0xC0000001}, {k_init, 1, 0x100}, {k_verify, 2, 0x80000002}}));
    EXPECT_EQ(algo_elements()[1]->get_flags(), 0x100u);
    EXPECT_EQ(algo_elements()[2]->get_flags(), 0x80000002u);
}

// ---- Failures ---------------------------------------------------------------

// The first failed run ends the call with false: no later key, no main run
// of that device, no later device. What was written before stays.
TEST_F(UniEngineSvf, FirstFailedRunEndsTheCall) {
    struct CASE {
        const char* name;
        void (*fail)(const std::string&);
        std::string key;
        std::vector<RUN> runs;
        std::vector<std::string> lines;
    };
    const std::vector<CASE> cases = {
        {"other key fails to generate",
         PGMALGO_TEST_HOOKS::fail_generate,
         k_blank,
         {{k_blank, 0, 0x100}},
         {}},
        // The main key was seen before the failing key: it does not run.
        {"other key after the main key fails its check",
         PGMALGO_TEST_HOOKS::fail_check,
         k_scrub,
         {{k_blank, 0, 0x100}, {k_scrub, 0, 0x100}},
         {k_blank + " element 0"}},
        {"main key fails",
         PGMALGO_TEST_HOOKS::fail_generate,
         k_program,
         {{k_blank, 0, 0x100}, {k_scrub, 0, 0x100}, {k_program, 0, 0xC0000001}},
         {k_blank + " element 0", k_scrub + " element 0"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMALGO_TEST_HOOKS::reset();
        ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(k_table));
        for (PGMALGO_ELEMENT* element : algo_elements()) delete element;
        algo_elements().clear();
        add_device({k_blank, k_program, k_scrub});
        add_device({k_verify});
        c.fail(c.key);

        EXPECT_FALSE(create_vectors());
        EXPECT_EQ(runs(), c.runs);
        EXPECT_EQ(svf_runs(), c.lines);
        const PGMALGO_TEST_HOOKS::RUN& last = PGMALGO_TEST_HOOKS::runs().back();
        EXPECT_TRUE(last.finished);
        EXPECT_FALSE(last.finish_ok);
        // The failed device's flags are set only when its main key ran.
        EXPECT_EQ(algo_elements()[0]->get_flags(), c.key == k_program ? 0xC0000001u : 0x100u);
    }
}

TEST_F(UniEngineSvf, NullStreamAndKeyWithoutObjectAreInternalErrors) {
    add_device({k_program});
    EXPECT_EQ(test_support::internal_error([&] { engine().svf_create_vectors(nullptr, k_frequency); }), "outfp");
    EXPECT_TRUE(PGMALGO_TEST_HOOKS::runs().empty());

    // A key the library does not know (flags 0: run at once), and a main key
    // whose object is missing (run after the walk).
    for (const std::string& key : {std::string("FAM:QSPI:UNKNOWN"), k_erase}) {
        SCOPED_TRACE(key);
        for (PGMALGO_ELEMENT* element : algo_elements()) delete element;
        algo_elements().clear();
        add_device({key});
        std::brisko_ofstream out((m_dir / "out.svf").string().c_str());
        EXPECT_EQ(test_support::internal_error([&] { engine().svf_create_vectors(&out, k_frequency); }), "algo");
    }
}

// ---- Sample chain, shipped table -------------------------------------------

// The SVF writer's road: elements built from sample images with the SVF
// writer's mask (program and verify), then the vectors. The configure keys
// are no main keys; the flash's PROGRAM and VERIFY are, so VERIFY, the last
// of them, runs once after the configure key of its device.
class UniEngineSvfRoad : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fs::create_directories(m_tmp);
        PGMALGO_TEST_HOOKS::reset();
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
    }
    void TearDown() override {
        PGMALGO_TEST_HOOKS::reset();
        SettingsFixture::TearDown();
    }
    test_support::TempDir m_dir;
    const fs::path m_tmp = m_dir / "tmp";
    test_support::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.string()};
};

TEST_F(UniEngineSvfRoad, SampleChainRunsEachDevicesKeysInTurn) {
    const MSG_RECORDER quiet;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> chain;
    for (const char* name : {"orveltarnd1.sof", "synroad.sof", "teskard1.jic"}) {
        const fs::path p = fs::path(VELLUM_BINARY_DIR) / "samples" / name;
        ASSERT_TRUE(fs::exists(p)) << p << " is missing: build the `samples` target";
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
        e->set_path(FIO_PATH(p.string()));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false)) << name;
        chain.push_back(std::move(e));
    }
    const fs::path svf = m_dir / "out.svf";
    {
        PGMIO_JTAG_UNI_ENGINE engine(svf.string());
        std::vector<PGMALGO_ELEMENT*> elements;
        for (const auto& e : chain) {
            elements.push_back(engine.create_pgmalgo_element(e.get(), 3, false));
            ASSERT_NE(elements.back(), nullptr);
        }
        std::brisko_ofstream out(svf.string().c_str());
        EXPECT_TRUE(engine.svf_create_vectors(&out, 10000000));
        out.close();
        EXPECT_EQ(elements[2]->get_flags(), 0xC0000000u);
    }
    std::vector<std::pair<std::string, uint32_t>> runs;
    for (const PGMALGO_TEST_HOOKS::RUN& run : PGMALGO_TEST_HOOKS::runs()) {
        runs.emplace_back(run.key, run.index);
        EXPECT_EQ(run.api_type, PGMALGO_API_SVF);
        EXPECT_EQ(run.frequency, 10000000);
        EXPECT_TRUE(run.finish_ok) << run.key;
    }
    EXPECT_EQ(runs, (std::vector<std::pair<std::string, uint32_t>>{{"ORVELTARN:SRAM:CONFIGURE", 0},
                                                                   {"TESKAR:SRAM:CONFIGURE", 2},
                                                                   {"TESKAR:QSPI:VERIFY", 2}}));
    // Each run writes its comment and the sections of its operations (the
    // SRAM configuration; the flash's program and verify for the main key
    // of the verify-and-program mask); the engine adds nothing of its own.
    std::vector<std::string> heads;
    std::vector<std::string> comments;
    std::istringstream in(test_support::read_text(svf));
    for (std::string line; std::getline(in, line);) {
        heads.push_back(line.substr(0, line.find(' ')));
        if (heads.back() == "!") comments.push_back(line);
    }
    const std::vector<std::string> configure = {"!",   "!",   "SIR", "RUNTEST", "SDR",     "RUNTEST",
                                                "SIR", "SDR", "SIR", "RUNTEST", "!"};
    std::vector<std::string> expected = configure;
    expected.insert(expected.end(), configure.begin(), configure.end());
    for (const char* head : {"!", "!", "SIR", "RUNTEST", "SIR", "SDR", "RUNTEST", "!", "!", "SIR", "SDR", "!"})
        expected.push_back(head);
    EXPECT_EQ(heads, expected);
    EXPECT_EQ(comments, (std::vector<std::string>{"! UNI ORVELTARN:SRAM:CONFIGURE element 0", "! CONFIGURE",
                                                  "! END CONFIGURE", "! UNI TESKAR:SRAM:CONFIGURE element 2",
                                                  "! CONFIGURE", "! END CONFIGURE", "! UNI TESKAR:QSPI:VERIFY element 2",
                                                  "! PROGRAM", "! END PROGRAM", "! VERIFY", "! END VERIFY"}));
    std::vector<std::string> temp;
    for (const auto& entry : fs::directory_iterator(m_tmp)) temp.push_back(entry.path().string());
    EXPECT_EQ(temp, std::vector<std::string>{});
}

}  // namespace

}  // namespace uni_engine_svf_test
