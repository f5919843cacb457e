// End-to-end EEPROM-CPLD programming files of the built brenna, each run in
// a fresh folder: IEEE 1532 data files of OLVAN7000AE-class object files
// that tools/staplcheck.py accepts, and STAPL text and byte code of the same
// devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/database_object_file.h"
#include "support/test_support.h"

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

std::string messages(const RUN& r) { return r.out + r.err; }

class E2eStaplEeprom : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_scratch); }
    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }

    // tools/staplcheck.py's verdict on a file: its exit status and words.
    std::pair<int, std::string> check(const std::string& options, const fs::path& file) {
        int status = 0;
        const std::string said = test_support::command_output(
            "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py") + " " + options + " " +
                brenna_run::quote(file.string()) + " 2>&1",
            status);
        return {status, said};
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

// Object files of the IEEE 1532 EEPROM devices become ISC files the checker
// accepts, and STAPL text and byte code the checker accepts.
TEST_F(E2eStaplEeprom, ObjectFilesBecomeIscStaplAndByteCode) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    struct CASE {
        const char* device;
        const char* isc_options;
    };
    for (const CASE& c : {CASE{"LXR5316VWB300", "--isc --width 16 --dont-care 0-3"},
                          CASE{"OLVAN7000AED1", "--isc --width 1288"}}) {
        SCOPED_TRACE(c.device);
        const fs::path pof = m_dir / (std::string(c.device) + ".pof");
        test_support::write_database_object_file(c.device, pof, "pof");
        for (const char* ext : {"jam", "jbc", "isc"}) {
            const std::string out = std::string(c.device) + "." + ext;
            const RUN r = brenna({"-c", pof.filename().string(), out});
            EXPECT_EQ(r.code, 0) << messages(r);
            EXPECT_THAT(messages(r), HasSubstr("(20397)"));
            EXPECT_THAT(messages(r), Not(HasSubstr("Error (")));
            ASSERT_TRUE(fs::exists(m_dir / out));
        }
        const auto isc = check(c.isc_options, m_dir / (std::string(c.device) + ".isc"));
        EXPECT_EQ(isc.first, 0) << isc.second;
        const fs::path jam = m_dir / (std::string(c.device) + ".jam");
        const auto text = check("", jam);
        EXPECT_EQ(text.first, 0) << text.second;
        const auto code = check("--jbc --text " + brenna_run::quote(jam.string()), m_dir / (std::string(c.device) + ".jbc"));
        EXPECT_EQ(code.first, 0) << code.second;
    }
}

}  // namespace
