// End-to-end JTAG programming files of the built brenna, each run in a fresh
// folder: the key-programming sample mk.ekp becomes a STAPL text and a byte
// code that the device-file reader and brenna's integrity check take back,
// the text accepted by tools/staplcheck.py (object files of SRAM and
// EEPROM devices: e2e_stapl_sram_test.cpp and the EEPROM tests); key files
// become the text of the device the DEVICE option names, and the option's
// absence or a list too long are refused before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "support/database_object_file.h"
#include "support/test_support.h"

namespace e2e_stapl_test {

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

std::string messages(const RUN& r) { return r.out + r.err; }

// The device the library's reader finds in `file`; empty when it refuses
// the file.
std::string device_of(const fs::path& file) {
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    int64_t mtime = 0;
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(file.string()), &mtime, &image, &device,
                                                        FIO_PATH(""), nullptr, false, nullptr, true, nullptr, false,
                                                        nullptr, nullptr, false, "");
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    return ok && device != nullptr ? device->get_name() : std::string();
}

class E2eStapl : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_scratch); }

    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }

    std::string full(const std::string& name) const {
        return fs::weakly_canonical(m_dir.path()).string() + "/" + name;
    }

    // The files of the test folder, the scratch folder left out.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path()))
            if (e.path() != m_scratch) names.push_back(e.path().filename().string());
        return names;
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

// The MARROWICK key-programming sample: the text and its byte code are
// written, each told once, and read back as the sample's device.
TEST_F(E2eStapl, KeyProgrammingSampleBecomesStaplTextAndByteCode) {
    fs::copy_file(brenna_run::sample("mk.ekp"), m_dir / "mk.ekp");
    const std::string device = device_of(m_dir / "mk.ekp");
    ASSERT_FALSE(device.empty());
    for (const char* name : {"out.jam", "out.jbc"}) {
        SCOPED_TRACE(name);
        const RUN r = brenna({"-c", "mk.ekp", name});
        EXPECT_EQ(r.code, 0) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr("(210117)"));
        EXPECT_THAT(messages(r), HasSubstr("(20397): Created "));
        EXPECT_THAT(messages(r), HasSubstr(full(name)));
        EXPECT_THAT(messages(r), Not(HasSubstr("Error (")));
        EXPECT_EQ(device_of(m_dir / name), device);
    }
    const RUN check = brenna({"--check_integrity", "out.jbc"});
    EXPECT_EQ(check.code, 0) << messages(check);
    EXPECT_THAT(messages(check), HasSubstr("(19515)"));
    // The independent checker takes the text.
    int status = 0;
    const std::string checker = "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py") + " " +
                                brenna_run::quote((m_dir / "out.jam").string()) + " 2>&1";
    const std::string said = test_support::command_output(checker, status);
    EXPECT_EQ(status, 0) << said;
    // ... and the byte code: its CRC, and the text's notes and actions in it;
    // a copy with one byte changed fails.
    const std::string jbc_checker = "/usr/bin/python3 " +
                                    brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py") + " --jbc --text " +
                                    brenna_run::quote((m_dir / "out.jam").string()) + " ";
    const std::string jbc_said =
        test_support::command_output(jbc_checker + brenna_run::quote((m_dir / "out.jbc").string()) + " 2>&1", status);
    EXPECT_EQ(status, 0) << jbc_said;
    std::vector<uint8_t> bytes = test_support::read_bytes(m_dir / "out.jbc");
    ASSERT_GT(bytes.size(), 40u);
    bytes[40] ^= 0xFF;
    test_support::write_bytes(m_scratch / "flipped.jbc", bytes);
    const std::string flipped_said = test_support::command_output(
        jbc_checker + brenna_run::quote((m_scratch / "flipped.jbc").string()) + " 2>&1", status);
    EXPECT_NE(status, 0);
    EXPECT_THAT(flipped_said, HasSubstr("byte-code CRC"));
}

// Key files: the list's entries reach the writer as the fuse files of one
// element of the named device, whose text the checker takes; without the
// device, with six entries, or with more than the device takes, the request
// is refused and nothing is written.
TEST_F(E2eStapl, KeyFilesNeedTheirDevice) {
    // Signing key-chain files: "VHKY", the key's byte count, the key.
    for (const char* key : {"a.hky", "b.hky", "c.hky", "d.hky", "e.hky", "f.hky"}) {
        std::vector<uint8_t> bytes = {'V', 'H', 'K', 'Y', 48, 0, 0, 0};
        bytes.resize(bytes.size() + 48, static_cast<uint8_t>(key[0]));
        test_support::write_bytes(m_dir / key, bytes);
    }
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        const char* id;
        const char* text;
    };
    const CASE cases[] = {
        {"no device", {"-c", "a.hky;b.hky", "out.jam"}, "(19516)",
         "Output file \"out.jam\" of type \"JAM\" names no device for its key or fuse files."},
        {"an unknown device", {"-c", "a.hky", "out.jbc", "-o", "device=NOSUCH"}, "(19516)",
         "Device \"NOSUCH\" of output file \"out.jbc\" is not known."},
        {"six key files", {"-c", "a.hky;b.hky;c.hky;d.hky;e.hky;f.hky", "out.jam", "-o", "device=ORVELTARND1"},
         "(19516)", "Output file \"out.jam\" has more than 5 key or fuse files."},
        // TESKARD1 takes one signing key: a second would not be programmed.
        {"two keys for a device that takes one", {"-c", "a.hky;b.hky", "out.jam", "-o", "device=TESKARD1"}, "(22079)",
         "Total numbers of public root key file (.hky) specified exceed the maximum of 1 allowed."},
        {"two keys for a device that takes one, byte code", {"-c", "a.hky;b.hky", "out.jbc", "-o", "device=TESKARD1"},
         "(22079)", "Total numbers of public root key file (.hky) specified exceed the maximum of 1 allowed."},
        {"a device beside an object file",
         {"-c", brenna_run::sample("synroad.sof"), "out.isc", "-o", "device=ORVELTARND1"}, "(19516)",
         "Option \"device\" of output file \"out.isc\" of type \"ISC\" is not read: the device comes from the input "
         "file."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const RUN r = brenna(c.args);
        EXPECT_EQ(r.code, 1) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr(std::string("Error ") + c.id));
        EXPECT_THAT(messages(r), HasSubstr(c.text));
        EXPECT_THAT(messages(r), Not(HasSubstr("(20397)")));
        EXPECT_EQ(listing().size(), 6u) << "no file written";
    }
    // With its device the list becomes the text of that device.
    const RUN r = brenna({"-c", "a.hky;b.hky", "out.jam", "-o", "device=ORVELTARND1"});
    EXPECT_EQ(r.code, 0) << messages(r);
    EXPECT_THAT(messages(r), HasSubstr("(20397): Created "));
    EXPECT_THAT(messages(r), HasSubstr(full("out.jam")));
    EXPECT_THAT(messages(r), Not(HasSubstr("Error (")));
    EXPECT_EQ(listing().size(), 7u);
    int status = 0;
    const std::string said = test_support::command_output(
        "/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py") + " " +
            brenna_run::quote((m_dir / "out.jam").string()) + " 2>&1",
        status);
    EXPECT_EQ(status, 0) << said;
}

}  // namespace

}  // namespace e2e_stapl_test
