// End-to-end through the built brenna: a setting of the settings file or
// the environment that changes who gets a key, which fuses are blown, where
// a file is written or where the device data come from is said each run it
// acts, with its name and the value in force, and nothing is said without
// it; the working folder's settings file decides only when it is the
// user's own; a device database folder that holds none is refused by name;
// and a device whose records are smaller than the user-code field its
// family keeps at the image's end is refused by name instead of stopping
// on an internal error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
// same; the fuse switches change which fuses a provisioning image blows;
// the engineering certificate's unique id puts a loader in front of a
// design without one, and its certificate-only file is written with the
// request's outputs.
TEST_F(E2eSettingsSaid, EachSecuritySettingIsSaidWhenItActsAndNeverWithoutIt) {
    const fs::path tools = m_dir.path() / "tools";
    fs::create_directory(tools);
    fs::create_symlink(fs::path(VELLUM_BRENNA).parent_path() / "hcrypt", tools / "hcrypt");
    test_support::write_database_object_file("CALDRITH5ES", m_dir.path() / "c.sof", "sof");
    fs::copy_file(brenna_run::sample("teskard1.sof"), m_dir.path() / "t.sof");
    test_support::write_text(m_dir.path() / "k.key", std::string("k1 ") + k_key_hex + "\n");
    test_support::write_text(m_dir.path() / "f.fuse", "dis_jtag = Blown\nuser_fuses = 0x1\n");
    const std::string devicedb = fs::weakly_canonical(fs::path(VELLUM_BINARY_DIR) / "devicedb").string();
    const std::string dir = m_dir.path().string();
    const std::vector<std::string> encrypted = {"-c",           "c.sof", "e.rbf", "-o", "encryption=on",
                                                "-o",           "key_file1=k.key", "-o", "key1=k1"};
    const std::vector<std::string> provisioning = {"--provision_image", "p.rbf", "-o", "device=ORVELTARND1", "-o",
                                                   "provision_fuse_file=f.fuse"};
    const std::string said = "Warning (290003): The tessaly.ini file specifies ";
    const std::string uid = "0123456789ABCDEF";  // listed in the shipped eng_cert_uids.txt

    struct CASE {
        const char* setting;
        std::string ini;          // settings-file lines
        std::string environment;  // VELLUM_DEVICEDB's value
        std::vector<std::string> args;
        std::vector<std::string> lines;  // as the console shows them
        std::string written = {};        // a file the setting writes, besides the request's
    };
    const CASE cases[] = {
        {"pgmio_hcrypt_path", "pgmio_hcrypt_path = " + tools.string() + "\n", "", encrypted,
         {said + "pgmio_hcrypt_path = " + tools.string() + ": the encryption tool " + (tools / "hcrypt").string() +
          " is run and handed the AES key file"}},
        {"VELLUM_DEVICEDB", "", devicedb, {"-c", "c.sof", "p.rbf"},
         {"Info (291002): The environment variable VELLUM_DEVICEDB specifies the device database " + devicedb +
          ", which replaces the installed one."}},
        {"pgmio_fuse_security_options_write", "pgmio_fuse_security_options_write = on\n", "", provisioning,
         {said + "pgmio_fuse_security_options_write = on: the security-option fuses of fuse file " + dir +
          "/f.fuse are written bit for bit from the file, in place of the security-options word"}},
        {"pgmio_fuse_user_fuses_write", "pgmio_fuse_user_fuses_write = on\n", "", provisioning,
         {said + "pgmio_fuse_user_fuses_write = on: the USER_FUSES fuse of fuse file " + dir +
          "/f.fuse is written bit for bit from the file, in place of the user-fuse rows"}},
        {"PGMIO_ENG_CERT_UID_DEVELOPER with the certificate skipped",
         "PGMIO_SKIP_CERT_DEVELOPER = on\nPGMIO_ENG_CERT_UID_DEVELOPER = " + uid + "\n", "", {"-c", "t.sof", "t.rbf"},
         {said + "PGMIO_SKIP_CERT_DEVELOPER = on: no engineering certificate is put in front of the bitstream, only "
                 "the engineering chain loader",
          said + "PGMIO_ENG_CERT_UID_DEVELOPER = " + uid +
              ": the engineering chain loader is put in front of the bitstream for this unique id, although the "
              "device has none"}},
        {"PGMIO_WRITE_ENG_CERT_ONLY_RBF",
         "PGMIO_ENG_CERT_UID_DEVELOPER = " + uid + "\nPGMIO_WRITE_ENG_CERT_ONLY_RBF = cert_only.bin\n", "",
         {"-c", "t.sof", "t.rbf"},
         {said + "PGMIO_ENG_CERT_UID_DEVELOPER = " + uid +
              ": the engineering certificate is the one of this unique id, in place of the device's",
          said + "PGMIO_WRITE_ENG_CERT_ONLY_RBF = cert_only.bin: the engineering chain loader and certificate put "
                 "in front of the bitstream are also written to " +
              dir + "/cert_only.rbf, with the request's output files"},
         "cert_only.rbf"},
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
            std::vector<std::string> said_lines = lines_of(r, 290003);
            for (const std::string& line : lines_of(r, 291002)) said_lines.push_back(line);
            EXPECT_EQ(said_lines, set ? c.lines : std::vector<std::string>{}) << r.out << r.err;
            if (!c.written.empty()) {
                EXPECT_EQ(fs::exists(m_dir.path() / c.written), set) << c.written;
            }
            for (const auto& entry : fs::directory_iterator(m_dir.path()))
                if (entry.path().extension() == ".rbf") fs::remove(entry.path());
        }
    }
}

// The certificate-only file of a developer setting is one of the request's
// files: one that cannot be written fails the request with 210006 naming
// it (it used to be dropped without a word, exit 0), and no output is
// left; a request that fails on its output leaves no certificate-only file
// either.
TEST_F(E2eSettingsSaid, ACertificateOnlyFileThatCannotBeWrittenFailsTheRequest) {
    fs::copy_file(brenna_run::sample("teskard1.sof"), m_dir.path() / "t.sof");
    const std::string target = (m_dir.path() / "missing" / "c.rbf").string();
    const RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", "t.sof", "t.rbf"},
                                  "PGMIO_ENG_CERT_UID_DEVELOPER = 0123456789ABCDEF\n"
                                  "PGMIO_WRITE_ENG_CERT_ONLY_RBF = " + target + "\n");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(lines_of(r, 210006), std::vector<std::string>{"Error (210006): Can't save or open file " + target})
        << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Internal Error"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(m_dir.path() / "t.rbf"));

    fs::create_directory(m_dir.path() / "t.rbf");  // the output cannot be put in place
    const RUN failed = brenna_run::run(m_dir.path(), m_scratch, {"-c", "t.sof", "t.rbf"},
                                       "PGMIO_ENG_CERT_UID_DEVELOPER = 0123456789ABCDEF\n"
                                       "PGMIO_WRITE_ENG_CERT_ONLY_RBF = c.rbf\n");
    EXPECT_EQ(failed.code, 1) << failed.out << failed.err;
    EXPECT_FALSE(fs::exists(m_dir.path() / "c.rbf"));
}

// A file a developer setting names for reading is one of the files the
// request reads: an output at its name is refused before anything runs
// (19516 naming both), and the file keeps its bytes.
TEST_F(E2eSettingsSaid, AnOutputOverAFileADeveloperSettingReadsIsRefused) {
    fs::copy_file(brenna_run::sample("synroad.sof"), m_dir.path() / "s.sof");
    const fs::path read = m_dir.path() / "o.rbf";
    for (const char* setting : {"pgm_jam_svf_use_rbf_file", "user_defined_device_file", "user_defined_fif_smh_file",
                                "pgmio_inject_std_mask_filename"}) {
        SCOPED_TRACE(setting);
        test_support::write_text(read, "kept");
        const RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", "s.sof", "o.rbf"},
                                      std::string(setting) + " = " + read.string() + "\n");
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(lines_of(r, 19516),
                  std::vector<std::string>{"Error (19516): Detected Velthar settings error: Output file \"" +
                                           read.string() + "\" is also file \"" + read.string() +
                                           "\" of developer setting \"" + setting +
                                           "\" of the request: writing it there would replace that file."})
            << r.out << r.err;
        EXPECT_EQ(test_support::read_text(read), "kept");
    }
}

// The working folder's tessaly.ini decides only when it is the user's own:
// one another user owns, or that others may write, names no encryption
// tool (warning 17102 names it and its owner, and the run goes on with the
// installed tool); the user's own is read, and the tool it names is said
// before it runs, ahead of the tool's own output.
TEST_F(E2eSettingsSaid, TheWorkingFoldersSettingsFileDecidesOnlyWhenItIsTheUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root";
    const fs::path tools = m_dir.path() / "tools";
    fs::create_directory(tools);
    // The tool the settings file names tells on stderr that it runs, then
    // is the built tool.
    const std::string ran = "the tool of the settings file runs";
    const std::string built = (fs::path(VELLUM_BRENNA).parent_path() / "hcrypt").string();
    test_support::write_text(tools / "hcrypt",
                             "#!/bin/sh\necho '" + ran + "' >&2\nexec " + brenna_run::quote(built) + " \"$@\"\n");
    ASSERT_EQ(::chmod((tools / "hcrypt").c_str(), 0755), 0);
    test_support::write_database_object_file("CALDRITH5ES", m_dir.path() / "c.sof", "sof");
    test_support::write_text(m_dir.path() / "k.key", std::string("k1 ") + k_key_hex + "\n");
    const fs::path ini = m_dir.path() / "tessaly.ini";
    const std::string setting = "pgmio_hcrypt_path = " + tools.string() + "\n";
    const std::vector<std::string> args = {"-c", "c.sof", "e.rbf", "-o", "encryption=on", "-o", "key_file1=k.key",
                                           "-o", "key1=k1"};
    const std::string said = "Warning (290003): The tessaly.ini file specifies pgmio_hcrypt_path = " +
                             tools.string() + ": the encryption tool " + (tools / "hcrypt").string() +
                             " is run and handed the AES key file";
    const std::string not_read =
        "Warning (17102): Settings file " + ini.string() + " of the working folder was not read: ";
    const std::string tail = ". Every setting keeps its default; a settings file named by the environment variable "
                             "VELLUM_INI is read as named.";
    struct CASE {
        const char* name;
        uid_t owner;
        mode_t mode;
        std::vector<std::string> lines;  // 290003 and 17102
    };
    const CASE cases[] = {
        {"the user's own", 0, 0644, {said}},
        {"another user's", 65534, 0644,
         {not_read + "it is owned by " + test_support::user_text(65534) +
          ", neither the user running the program nor root" + tail}},
        {"the user's, writable by others", 0, 0666,
         {not_read + "its owner " + test_support::user_text(0) + " lets other users write it (mode 0666)" + tail}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(ini, setting);
        ASSERT_EQ(::chmod(ini.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(ini.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        const RUN r = brenna_run::run_with_folder_settings(m_dir.path(), m_scratch, args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::vector<std::string> lines = lines_of(r, 290003);
        for (const std::string& line : lines_of(r, 17102)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << r.out << r.err;
        // The tool runs only when the file is read, and is said first.
        const size_t said_at = r.err.find(said);
        const size_t ran_at = r.err.find(ran);
        EXPECT_EQ(ran_at != std::string::npos, c.lines.front() == said) << r.err;
        if (ran_at != std::string::npos) {
            EXPECT_LT(said_at, ran_at) << r.err;
        }
        fs::remove(m_dir.path() / "e.rbf");
    }
}

// VELLUM_DEVICEDB naming a folder that holds no device database (missing,
// empty, or a file) is refused after 291002 names it, with 291003 naming
// the variable and the folder: exit 1, nothing written, where the first
// device look-up used to stop on an internal error (exit 2).
TEST_F(E2eSettingsSaid, ADeviceDatabaseThatIsNotThereIsRefusedByName) {
    fs::copy_file(brenna_run::sample("synroad.sof"), m_dir.path() / "synroad.sof");
    fs::create_directory(m_dir.path() / "empty");
    test_support::write_text(m_dir.path() / "a_file", "not a folder\n");
    for (const char* name : {"missing", "empty", "a_file"}) {
        SCOPED_TRACE(name);
        const std::string folder = (m_dir.path() / name).string();
        test_support::ScopedEnv env("VELLUM_DEVICEDB", folder);
        const RUN r = brenna_run::run(m_dir.path(), m_scratch, {"-c", "synroad.sof", "o.rbf"});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(message_lines(r),
                  (std::vector<std::string>{
                      "Info (291002): The environment variable VELLUM_DEVICEDB specifies the device database " +
                          folder + ", which replaces the installed one.",
                      "Error (291003): The environment variable VELLUM_DEVICEDB names " + folder +
                          " as the device database, but the folder holds none (its parts list " + folder +
                          "/programmer/pgm_parts.txt is not there). Set VELLUM_DEVICEDB to a device-database "
                          "folder, or unset it to use the installed one."}))
            << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("Internal Error"), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(fs::exists(m_dir.path() / "o.rbf"));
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
