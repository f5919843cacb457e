// End-to-end key-programming files of the built brenna: `-c in out.ekp`
// with a key file writes the file (mode 0600, read back through the
// library's device-file reader and apart from it by python3's zlib), and a device, key or input the writer
// refuses stops the request with its message, exit 1 and no file (an
// earlier file stays as it was).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "support/test_support.h"

namespace e2e_keyprog_test {

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

// The key of k.key, byte 0 first.
const std::vector<unsigned char> k_key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF1};

struct READ_BACK {
    bool ok = false;
    std::string name;
    std::unique_ptr<PGMIO_BITFIELD> image;
};

READ_BACK read_back(const fs::path& file) {
    READ_BACK r;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    int64_t mtime = 0;
    r.ok = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(file.string()), &mtime, &image, &device, FIO_PATH(""),
                                               &r.name, false, nullptr, true, nullptr, false, nullptr, nullptr,
                                               false, "");
    r.image.reset(image);
    return r;
}

class E2eKeyProg : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        test_support::write_text(m_dir.path() / "k.key",
                                 "# two keys: the option names one\n"
                                 "k0 ffffffffffffffffffffffffffffffff\n"
                                 "k1 00112233445566778899aabbccddeef1\n");
        test_support::write_text(m_dir.path() / "one.key", "k1 00112233445566778899aabbccddeef1\n");
        test_support::write_text(m_dir.path() / "long.key", "k1 00112233445566778899aabbccddeef100\n");
    }

    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }
    std::string full(const std::string& name) const { return fs::weakly_canonical(m_dir.path() / name).string(); }
    static unsigned mode_of(const fs::path& p) {
        struct stat info {};
        return ::stat(p.c_str(), &info) == 0 ? (info.st_mode & 0777u) : 0u;
    }

    test_support::TempDir m_dir;
    test_support::TempDir m_scratch_owner;
    fs::path m_scratch = m_scratch_owner.path() / "scratch";
};

TEST_F(E2eKeyProg, KeyFamilyDeviceGetsAnEkpFileThatReadsBack) {
    fs::copy_file(brenna_run::sample("synroad.sof"), m_dir.path() / "s.sof");
    const RUN r = brenna({"-c", "s.sof", "out.ekp", "-o", "key_file1=k.key", "-o", "key1=K1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string ekp = full("out.ekp");
    // The writer tells of the file, once.
    EXPECT_THAT(r.out + r.err, HasSubstr("Info (210118): Created EKP file " + ekp + "\n"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("(20397)")));
    EXPECT_EQ(mode_of(ekp), 0600u);
    const READ_BACK back = read_back(ekp);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.name, "SYNROAD");
    ASSERT_EQ(back.image->get_n_key_bits(), 128u);
    EXPECT_EQ(std::memcmp(back.image->get_key_data_base_address(), k_key.data(), k_key.size()), 0);
    // The key-secure switch stays off.
    EXPECT_EQ(back.image->get_jam_device_type() & 0x80u, 0u);
    // Read apart from the library too: python3's zlib inflates the file to
    // byte code ("JAM" version 1) that names the device and holds the key.
    int status = 0;
    const std::string verdict = test_support::command_output(
        "/usr/bin/python3 -c \"import sys, zlib; x = zlib.decompress(open(sys.argv[1], 'rb').read()); "
        "print(x[:4] == b'JAM\\x01', b'SYNROAD' in x, bytes.fromhex('00112233445566778899aabbccddeef1') in x)\" " +
            brenna_run::quote(ekp) + " 2>&1",
        status);
    EXPECT_EQ(verdict, "True True True\n");
}

TEST_F(E2eKeyProg, InternalFlashPofGetsItsIcbWordsIntoTheEkpFile) {
    fs::copy_file(brenna_run::sample("synmrw.pof"), m_dir.path() / "synmrw.pof");
    const RUN r = brenna({"-c", "synmrw.pof", "out.ekp", "-o", "key_file1=k.key", "-o", "key1=k1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("Info (210118): Created EKP file " + full("out.ekp")));
    const READ_BACK back = read_back(m_dir.path() / "out.ekp");
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.name, "SYNMRW");
    ASSERT_NE(back.image->get_mk_ekp_icb_data(), nullptr);
    ASSERT_NE(back.image->get_mk_ekp_backup_data(), nullptr);
    ASSERT_NE(back.image->get_mk_ekp_backup_address(), nullptr);
    // The sample's backup record is at the start of block 4, byte 0x800:
    // word 0x200, its 23 bits reversed (0x002000).
    EXPECT_EQ(back.image->get_mk_ekp_backup_address()[0], 0x00);
    EXPECT_EQ(back.image->get_mk_ekp_backup_address()[1], 0x20);
    EXPECT_EQ(back.image->get_mk_ekp_backup_address()[2], 0x00);
}

TEST_F(E2eKeyProg, RefusedRequestsExitOneAndLeaveNoFile) {
    struct CASE {
        const char* name;
        const char* sample;
        std::vector<std::string> options;
        std::string message;  // "<path>" stands for the output's full path
    };
    const std::vector<std::string> key = {"-o", "key_file1=k.key", "-o", "key1=k1"};
    const std::vector<CASE> cases = {
        {"no_key", "synroad.sof", {},
         "Error (20398): Failed to create EKP file <path>. No encryption key was given for SYNROAD."},
        {"device_without_aes", "synroadas.sof", key,
         "Error (20398): Failed to create EKP file <path>. Device SYNROADAS does not support encryption."},
        // The device's support is told before the key's length.
        {"device_without_aes_and_a_key_of_another_length", "synroadas.sof", {"-o", "key_file1=long.key"},
         "Error (20398): Failed to create EKP file <path>. Device SYNROADAS does not support encryption."},
        {"pof_of_another_family", "synimg16.pof", key,
         "Error (16250): Input file is incompatible with selected output file. Olvan 10 EKP file generation can "
         "only accept pof as input"},
        {"key_file_without_that_key", "synroad.sof", {"-o", "key_file1=k.key", "-o", "key1=k7"},
         "Error (20399): Failed to parse KEY file " + full("k.key") + ". The file holds no key named \"k7\"."},
        // A one-key file serves a request without a key name, not one
        // naming a key it does not hold.
        {"one_key_file_without_that_key", "synroad.sof", {"-o", "key_file1=one.key", "-o", "key1=k2"},
         "Error (20399): Failed to parse KEY file " + full("one.key") + ". The file holds no key named \"k2\"."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = std::string("in") + fs::path(c.sample).extension().string();
        fs::copy_file(brenna_run::sample(c.sample), m_dir.path() / input, fs::copy_options::overwrite_existing);
        for (const bool earlier : {false, true}) {
            const fs::path out = m_dir.path() / "out.ekp";
            fs::remove(out);
            if (earlier) test_support::write_text(out, "earlier");
            std::vector<std::string> args = {"-c", input, "out.ekp"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const RUN r = brenna(args);
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            std::string message = c.message;
            if (const size_t at = message.find("<path>"); at != std::string::npos)
                message.replace(at, 6, full("out.ekp"));
            EXPECT_THAT(r.out + r.err, HasSubstr(message + "\n"));
            EXPECT_THAT(r.out + r.err, Not(HasSubstr("(20397)")));
            EXPECT_THAT(r.out + r.err, Not(HasSubstr("(210118)")));
            if (earlier)
                EXPECT_EQ(test_support::read_text(out), "earlier");
            else
                EXPECT_FALSE(fs::exists(out));
        }
    }
}

// Every shipped sample (SRAM and programmer object files) with a 128- and
// a 256-bit key: a key-programming file written for it converts into
// STAPL text, byte code and SVF (the key vectors of the device's family),
// and into an ISC file never (no key-programming device is an IEEE 1532
// one: 210036, no file). No road stops on an internal error.
TEST_F(E2eKeyProg, EveryShippedKeyProgrammingFileTakesEachJtagRoad) {
    test_support::write_text(m_dir.path() / "k32.key", "k1 00112233445566778899aabbccddeef1\n");
    test_support::write_text(m_dir.path() / "k64.key",
                             "k1 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(fs::path(VELLUM_BINARY_DIR) / "samples")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".sof" && ext != ".pof") continue;
        for (const char* key : {"k32.key", "k64.key"}) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name + " " + key);
            const RUN made =
                brenna({"-c", entry.path().string(), "s.ekp", "-o", std::string("key_file1=") + key, "-o", "key1=k1"});
            EXPECT_THAT(made.out + made.err, Not(HasSubstr("nternal"))) << made.out << made.err;
            if (made.code != 0) {
                EXPECT_EQ(made.code, 1) << made.out << made.err;
                EXPECT_FALSE(fs::exists(m_dir.path() / "s.ekp"));
                // A device or input refused before its key is read is
                // refused whatever the key.
                if ((made.out + made.err).find("(20399)") == std::string::npos) break;
                continue;
            }
            written.insert(read_back(m_dir.path() / "s.ekp").name);
            for (const char* road : {"s.jam", "s.jbc", "s.svf"}) {
                SCOPED_TRACE(road);
                const RUN r = brenna({"-c", "s.ekp", road});
                EXPECT_EQ(r.code, 0) << r.out << r.err;
                EXPECT_TRUE(fs::exists(m_dir.path() / road));
                fs::remove(m_dir.path() / road);
            }
            const RUN isc = brenna({"-c", "s.ekp", "s.isc"});
            EXPECT_EQ(isc.code, 1) << isc.out << isc.err;
            EXPECT_THAT(isc.out + isc.err, HasSubstr("Error (210036): Device or configuration device "));
            EXPECT_THAT(isc.out + isc.err, Not(HasSubstr("nternal")));
            EXPECT_FALSE(fs::exists(m_dir.path() / "s.isc"));
            fs::remove(m_dir.path() / "s.ekp");
        }
    }
    EXPECT_EQ(written, (std::set<std::string>{"SYNMRW", "SYNPRORM", "SYNROAD"}));
}

}  // namespace

}  // namespace e2e_keyprog_test
