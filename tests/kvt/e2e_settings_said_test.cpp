// End-to-end through the built brenna: a setting of the settings file or
// the environment that changes who gets a key or where the device data come
// from is said each run it acts, with its name and the value in force, and
// nothing is said without it; and a device whose records are smaller than
// the user-code field its family keeps at the image's end is refused by
// name instead of stopping on an internal error.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/database_object_file.h"
#include "support/test_support.h"

namespace e2e_settings_said_test {

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

const char* const k_key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The lines of a run that start with "Warning (", "Info (" or "Error (".
std::vector<std::string> message_lines(const RUN& r) {
    std::vector<std::string> lines;
    std::istringstream in(r.out + r.err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Warning (", 0) == 0 || line.rfind("Info (", 0) == 0 || line.rfind("Error (", 0) == 0)
            lines.push_back(line);
    return lines;
}

// The lines of `r` that carry message `id`.
std::vector<std::string> lines_of(const RUN& r, unsigned id) {
    std::vector<std::string> out;
    const std::string tag = " (" + std::to_string(id) + "): ";
    for (const std::string& line : message_lines(r))
        if (line.find(tag) != std::string::npos) out.push_back(line);
    return out;
}

class E2eSettingsSaid : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_scratch); }

    test_support::TempDir m_dir;
    test_support::TempDir m_scratch_owner;
    fs::path m_scratch = m_scratch_owner.path() / "scratch";
};

// Each setting, when it acts, gives its message (severity, id and text as
// the console shows them) once; the same request without it gives none and
// still succeeds. pgmio_hcrypt_path names another folder whose hcrypt is
// run with the key file (here a link to the built tool); VELLUM_DEVICEDB
// names the build's own database, which replaces the installed one all the
// same.
TEST_F(E2eSettingsSaid, EachSecuritySettingIsSaidWhenItActsAndNeverWithoutIt) {
    const fs::path tools = m_dir.path() / "tools";
    fs::create_directory(tools);
    fs::create_symlink(fs::path(VELLUM_BRENNA).parent_path() / "hcrypt", tools / "hcrypt");
    test_support::write_database_object_file("CALDRITH5ES", m_dir.path() / "c.sof", "sof");
    test_support::write_text(m_dir.path() / "k.key", std::string("k1 ") + k_key_hex + "\n");
    const std::string devicedb = fs::weakly_canonical(fs::path(VELLUM_BINARY_DIR) / "devicedb").string();
    const std::vector<std::string> encrypted = {"-c",           "c.sof", "e.rbf", "-o", "encryption=on",
                                                "-o",           "key_file1=k.key", "-o", "key1=k1"};

    struct CASE {
        const char* setting;
        std::string ini;          // settings-file line
        std::string environment;  // VELLUM_DEVICEDB's value
        std::vector<std::string> args;
        std::string line;  // as the console shows it
    };
    const CASE cases[] = {
        {"pgmio_hcrypt_path", "pgmio_hcrypt_path = " + tools.string() + "\n", "", encrypted,
         "Warning (290003): The tessaly.ini file specifies pgmio_hcrypt_path = " + tools.string() +
             ": the encryption tool " + (tools / "hcrypt").string() + " is run and handed the AES key file"},
        {"VELLUM_DEVICEDB", "", devicedb, {"-c", "c.sof", "p.rbf"},
         "Info (291002): The environment variable VELLUM_DEVICEDB specifies the device database " + devicedb +
             ", which replaces the installed one."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.setting);
        for (const bool set : {true, false}) {
            SCOPED_TRACE(set ? "set" : "not set");
            std::unique_ptr<test_support::ScopedEnv> env;
            if (set && !c.environment.empty())
                env = std::make_unique<test_support::ScopedEnv>("VELLUM_DEVICEDB", c.environment.c_str());
            const RUN r = brenna_run::run(m_dir.path(), m_scratch, c.args, set ? c.ini : "");
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            std::vector<std::string> said = lines_of(r, 290003);
            for (const std::string& line : lines_of(r, 291002)) said.push_back(line);
            EXPECT_EQ(said, set ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << r.out << r.err;
            for (const auto& entry : fs::directory_iterator(m_dir.path()))
                if (entry.path().extension() == ".rbf") fs::remove(entry.path());
        }
    }
}

// SYNOLA3T (24 bits) and SYNOLA7T (8 bits) keep their user code in the
// image's last 32 and 16 bits, more than they have: a .sof the container
// writer makes of them is refused with 210009 naming the device on every
// road that makes its element (exit 1, nothing written, no internal error),
// and describing it reaches no internal error either.
TEST_F(E2eSettingsSaid, DevicesSmallerThanTheirUserCodeFieldAreRefusedByName) {
    for (const char* device : {"SYNOLA3T", "SYNOLA7T"}) {
        SCOPED_TRACE(device);
        const std::string sof = std::string(device) + ".sof";
        test_support::write_database_object_file(device, m_dir.path() / sof, "sof");
        for (const char* output : {"o.rbf", "o.svf"}) {
            SCOPED_TRACE(output);
            const RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", sof, output});
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_EQ(message_lines(r),
                      std::vector<std::string>{"Error (210009): Device " + std::string(device) + " is not supported"})
                << r.out << r.err;
            EXPECT_FALSE(fs::exists(m_dir.path() / output));
        }
        const RUN info = brenna_run::run(m_dir.path(), m_scratch, {"-i", sof});
        EXPECT_EQ(info.code, 0) << info.out << info.err;
        EXPECT_EQ((info.out + info.err).find("Internal Error"), std::string::npos) << info.out << info.err;
    }
}

}  // namespace

}  // namespace e2e_settings_said_test
