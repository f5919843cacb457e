// Whole SVF files written by the file driver: chains of shipped devices
// (elements named after files that need not exist, for the checks that
// refuse a chain before anything is opened) or of copies of the build's
// samples (modification time fixed), run through create_output_file into a
// folder of the test's own. The messages come back as "<severity> <id>
// <text>" lines; the folder's listing shows what was left behind.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "noticer/noticer.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "support/message_ids.h"
#include "support/openocd_svf.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace svf_test {

namespace fs = std::filesystem;

// Fri Dec 31 23:59:59 1999 UTC: the sample copies' modification time.
inline constexpr std::time_t k_sample_time = 946684799;

// One element of a shipped device: its programming file (a name in the input
// folder; "" for none), whether its programming-control info names that file
// (the device then needs data) and whether the info holds the device's records.
struct DEVICE_SPEC {
    const char* device;
    const char* file = "";
    bool data = true;
    bool records = true;
};

class SvfDriverFixture : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fs::create_directories(m_tmp);
        PGMALGO_TEST_HOOKS::reset();
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
        if (const char* tz = std::getenv("TZ")) m_old_tz = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        m_chain.clear();
        m_owned.clear();
        PGMALGO_TEST_HOOKS::reset();
        if (m_old_tz)
            ::setenv("TZ", m_old_tz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        SettingsFixture::TearDown();
    }

    static const ZOD_AVOICE* device(const std::string& name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    // An element of a shipped device, appended to the chain.
    PGM_CHAIN_ELEMENT* add(const DEVICE_SPEC& s) {
        const ZOD_AVOICE* d = device(s.device);
        if (d == nullptr) return nullptr;
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
        if (*s.file != 0) e->get_path() = FIO_PATH(in(s.file));
        if (s.records) {
            EXPECT_TRUE(e->get_pcf_info()->generate_tree(d)) << s.device;
        }
        if (s.data && *s.file != 0) e->get_pcf_info()->set_pof_filename(e->get_path());
        return keep(std::move(e));
    }
    void build(const std::vector<DEVICE_SPEC>& specs) {
        m_chain.clear();
        m_owned.clear();
        for (const DEVICE_SPEC& s : specs) add(s);
    }

    // A copy of sample `name` in the input folder, read into a new element
    // appended to the chain.
    PGM_CHAIN_ELEMENT* add_sample(const std::string& name) {
        const fs::path source = m_samples / name;
        EXPECT_TRUE(fs::exists(source)) << source << " is missing: build the `samples` target";
        fs::copy_file(source, m_in.path() / name, fs::copy_options::overwrite_existing);
        return add_input(name);
    }

    // File `name` of the input folder, modified at k_sample_time, read into
    // a new element appended to the chain.
    PGM_CHAIN_ELEMENT* add_input(const std::string& name) {
        const fs::path file = m_in.path() / name;
        const struct timespec times[2] = {{k_sample_time, 0}, {k_sample_time, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
        e->set_path(FIO_PATH(file.string()));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, true)) << name;
        return keep(std::move(e));
    }

    // Runs a fresh writer (made by `make`, operation program at automatic
    // options unless told) on the chain, writing `output` in the output
    // folder; the messages as lines.
    std::vector<std::string> run(const std::string& frequency = "10.0 MHz", const std::string& output = "out.svf",
                                 const std::function<std::unique_ptr<PGMIO_SVF>()>& make = {}) {
        std::unique_ptr<PGMIO_SVF> writer = make ? make() : std::make_unique<PGMIO_SVF>(0, false, 0, 4, false);
        MSG_RECORDER recorder;
        m_result = writer->create_output_file(&m_chain, frequency, FIO_PATH(out(output)));
        return test_support::message_lines(recorder);
    }

    // The names in the output folder.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_out.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The written file's text.
    std::string file(const std::string& output = "out.svf") const { return test_support::read_text(out(output)); }

    // OpenOCD's syntax check of a written file, plus its required ending.
    void expect_accepted(const std::string& output = "out.svf") const {
        const auto result = test_support::openocd_check_svf(out(output));
        EXPECT_EQ(result.exit_code, 0) << result.output;
        const std::string text = file(output);
        ASSERT_GE(text.size(), 12u);
        EXPECT_EQ(text.substr(text.size() - 12), "STATE IDLE;\n");
    }

    // Writes the chain twice at `frequency`, each time with a fresh writer
    // from `make` (automatic options when empty), every element's operation
    // mask 0x13 (program, verify, security requested) unless `keep_masks`,
    // and checks what every file needs: true, OpenOCD's acceptance, the same
    // bytes the second time and the masks as they were before. The first
    // file's text ("" on failure); its messages in m_write_messages.
    std::string write_twice(const std::string& frequency = "10.0 MHz",
                            const std::function<std::unique_ptr<PGMIO_SVF>()>& make = {}, bool keep_masks = false) {
        std::vector<uint32_t> masks;
        for (PGM_CHAIN_ELEMENT* e : m_chain) {
            if (!keep_masks) e->set_operation_mask(0x13);
            masks.push_back(e->get_operation_mask());
        }
        m_write_messages = run(frequency, "out.svf", make);
        EXPECT_TRUE(m_result) << ::testing::PrintToString(m_write_messages);
        if (!m_result) return "";
        expect_accepted();
        const std::string first = file();
        run(frequency, "again.svf", make);
        EXPECT_TRUE(m_result);
        EXPECT_TRUE(file("again.svf") == first);
        for (size_t k = 0; k < m_chain.size(); ++k) EXPECT_EQ(m_chain[k]->get_operation_mask(), masks[k]) << k;
        return first;
    }

public:
    std::string out(const std::string& name) const { return (m_out.path() / name).string(); }
    std::string in(const std::string& name) const { return (m_in.path() / name).string(); }

protected:
    PGM_CHAIN_ELEMENT* keep(std::unique_ptr<PGM_CHAIN_ELEMENT> e) {
        e->set_position(static_cast<int32_t>(m_chain.size()));
        m_chain.push_back(e.get());
        m_owned.push_back(std::move(e));
        return m_chain.back();
    }

    test_support::TempDir m_dir;
    test_support::TempDir m_in;
    test_support::TempDir m_out;
    const fs::path m_tmp = m_dir.path() / "tmp";
    test_support::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.string()};
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    bool m_result = true;
    std::vector<std::string> m_write_messages;  // the first run of write_twice
    // The build's sample folder; each test file sets it (the build gives its
    // folder only to the files that name it).
    fs::path m_samples;
    std::optional<std::string> m_old_tz;
};

}  // namespace svf_test
