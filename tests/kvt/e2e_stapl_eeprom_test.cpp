// End-to-end EEPROM-CPLD programming files of the built brenna, each run in
// a fresh folder: IEEE 1532 data files of OLVAN7000AE-class object files
// that tools/staplcheck.py accepts, and STAPL text and byte code of the same
// devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jbc_export.h"
#include "support/database_object_file.h"
#include "support/test_support.h"

namespace e2e_stapl_eeprom_test {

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

    // The device-kind flags 0x04 (programming data) and 0x08 (configuration
    // data) the byte-code reader gives a file.
    uint32_t jbc_kind_flags(const fs::path& file) {
        PGMIO_JBI_DATA reader;
        PGMIO_BITFIELD* image = nullptr;
        const bool loaded = reader.load_jam_file(file.string(), nullptr, &image);
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        EXPECT_TRUE(loaded) << file;
        EXPECT_EQ(reader.get_check_outcome(), PGMIO_JBI_CHECK_OUTCOME::PASSED) << file;
        return reader.get_device_kind_flags() & 0x0Cu;
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

// Object files of the IEEE 1532 EEPROM devices become ISC files the checker
// accepts, and STAPL text and byte code the checker accepts; the OLVAN7000
// device (not IEEE 1532) gets the text and byte code. Read back, the byte
// code of each is programming data (its array A21 or A50), not a
// configuration. A device whose word-line select register cannot hold the
// word lines the template selects (LXR5316VWB300: 40 bits for word lines up
// to 41; LXR5316VT62: 90 bits where the OLVAN7000 selection sets bit 107 of
// word line 0) gets no STAPL file (210066, nothing written): the player
// stops on its scans, and the SVF writer refuses both too. LXR5316VWB300
// keeps no JEDEC map either, so its ISC file, whose words would be a blank
// array whatever the design, is refused the same way.
TEST_F(E2eStaplEeprom, ObjectFilesBecomeIscStaplAndByteCode) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    struct CASE {
        const char* device;
        const char* isc_options;
        const char* data_array;  // null: its STAPL text and byte code are refused
        bool isc_refused = false;
    };
    for (const CASE& c : {CASE{"LXR5316VWB300", nullptr, nullptr, true},
                          CASE{"OLVAN7000AED1", "--isc --width 1288", "A50"}, CASE{"LXR5316VT62", nullptr, nullptr},
                          CASE{"OLVAN7128AD1", nullptr, "A21"}}) {
        SCOPED_TRACE(c.device);
        const fs::path pof = m_dir / (std::string(c.device) + ".pof");
        test_support::write_database_object_file(c.device, pof, "pof");
        for (const char* ext : {"jam", "jbc", "isc"}) {
            const bool isc = std::string(ext) == "isc";
            if (c.isc_options == nullptr && isc && !c.isc_refused) continue;
            const std::string out = std::string(c.device) + "." + ext;
            const RUN r = brenna({"-c", pof.filename().string(), out});
            if ((c.data_array == nullptr && !isc) || (isc && c.isc_refused)) {
                EXPECT_EQ(r.code, 1) << messages(r);
                EXPECT_THAT(messages(r), HasSubstr("Error (210066): JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 "
                                                   "Files, Serial Vector Format Files, and In System Configuration "
                                                   "Files do not support " +
                                                   std::string(c.device) + " device"));
                EXPECT_FALSE(fs::exists(m_dir / out));
                continue;
            }
            EXPECT_EQ(r.code, 0) << messages(r);
            EXPECT_THAT(messages(r), HasSubstr("(20397)"));
            EXPECT_THAT(messages(r), Not(HasSubstr("Error (")));
            ASSERT_TRUE(fs::exists(m_dir / out));
        }
        if (c.isc_options != nullptr) {
            const auto isc = check(c.isc_options, m_dir / (std::string(c.device) + ".isc"));
            EXPECT_EQ(isc.first, 0) << isc.second;
        }
        if (c.data_array == nullptr) continue;
        const fs::path jam = m_dir / (std::string(c.device) + ".jam");
        const auto text = check("", jam);
        EXPECT_EQ(text.first, 0) << text.second;
        const auto code = check("--jbc --text " + brenna_run::quote(jam.string()), m_dir / (std::string(c.device) + ".jbc"));
        EXPECT_EQ(code.first, 0) << code.second;
        EXPECT_THAT(test_support::read_text(jam), HasSubstr("BOOLEAN " + std::string(c.data_array) + "["));
        EXPECT_THAT(test_support::read_text(jam), Not(HasSubstr("BOOLEAN A42[")));
        EXPECT_EQ(jbc_kind_flags(m_dir / (std::string(c.device) + ".jbc")), 0x04u);
    }
}

}  // namespace

}  // namespace e2e_stapl_eeprom_test
