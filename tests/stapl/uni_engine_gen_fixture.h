// The fixture of the engine's generation tests: an engine writing into a
// string, its temporary folder a folder of the test's own (listed after each
// case: no "jam*" file may remain once the engine is gone), algorithm
// elements and engine elements built in memory, internal errors thrown.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "stapl/uni_engine_test_peer.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace uni_gen {

namespace fs = std::filesystem;
using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;

class UniEngineGen : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fs::create_directories(m_tmp);
        fs::create_directories(m_db / "stapl");
        PGMALGO_TEST_HOOKS::reset();
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
        m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "out.jam").string());
        PEER::set_output(*m_engine, &m_out);
        PEER::set_conversion_mode(*m_engine, SVF_JAM_2);
        PEER::set_compress(*m_engine, false);
    }
    void TearDown() override {
        m_engine.reset();
        EXPECT_EQ(jam_files(), std::vector<std::string>{}) << "left after destruction";
        PGMALGO_TEST_HOOKS::reset();
        SettingsFixture::TearDown();
    }

    PGMIO_JTAG_UNI_ENGINE& engine() { return *m_engine; }
    std::vector<PGMALGO_ELEMENT*>& algo_elements() { return PEER::algo_elements(*m_engine); }
    std::vector<PGMIO_JTAG_UNI_ENGINE_ELEMENT>& jam_elements() { return PEER::jam_elements(*m_engine); }
    std::string text() const { return m_out.str(); }
    void clear_text() { m_out.str(""); }

    // A new algorithm element at the next position (family 28), owned by the
    // engine.
    PGMALGO_ELEMENT* add_algo() {
        auto* element = new PGMALGO_ELEMENT(static_cast<DEV_FAMILY_ENUM>(28), static_cast<DEV_DEVICE_ENUM>(1),
                                            PGMALGO_JTAG_INFO(10), static_cast<uint32_t>(algo_elements().size()), 0,
                                            nullptr);
        algo_elements().push_back(element);
        return element;
    }
    // A top-level engine element (parent k_no_index) or a child.
    uint32_t add_jam(PGMALGO_ELEMENT* algo, PGMALGO_ENGINE_TYPE type, const std::string& object,
                     const std::string& object_jstr, const std::string& action, const std::string& proc_file = "",
                     uint32_t parent = PGMIO_JTAG_UNI_ENGINE::k_no_index) {
        return PEER::add_jam_element(*m_engine, parent, algo, type, object, object_jstr, action, proc_file);
    }
    // A buffer the engine releases with free (configuration or flash data
    // the tests hand to elements).
    unsigned char* engine_buffer(const std::vector<unsigned char>& bytes) {
        auto* p = static_cast<unsigned char*>(std::calloc(bytes.empty() ? 1 : bytes.size(), 1));
        std::copy(bytes.begin(), bytes.end(), p);
        PEER::buffers(*m_engine).push_back(p);
        return p;
    }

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
};

}  // namespace uni_gen
