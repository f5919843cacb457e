// End-to-end STAPL text and byte code of the devices the unified JTAG engine
// serves, through the built brenna, each run in a fresh folder with a
// temporary folder of its own: the engine's SRAM object file and raw binary
// sample, and signing-key files for the device the DEVICE option names. The
// text passes tools/staplcheck.py, the byte code brenna's integrity check and
// the device-file reader, and no temporary file stays behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_jbc_export.h"
#include "support/rbf_builder.h"
#include "support/test_support.h"

namespace e2e_stapl_engine_test {

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

std::string messages(const RUN& r) { return r.out + r.err; }

class E2eStaplEngine : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        fs::create_directory(m_tmp);
    }

    RUN brenna(const std::vector<std::string>& args) { return brenna_run::run(m_dir.path(), m_scratch, args); }

    std::string full(const std::string& name) const {
        return fs::weakly_canonical(m_dir.path()).string() + "/" + name;
    }

    // tools/staplcheck.py with `options` on `files`: its exit status and words.
    std::pair<int, std::string> check(const std::string& options, const std::string& files) {
        int status = 0;
        const std::string said = test_support::command_output(
            "cd " + brenna_run::quote(m_dir.path().string()) + " && /usr/bin/python3 " +
                brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py") + " " + options + " " + files + " 2>&1",
            status);
        return {status, said};
    }

    // The names in the run's temporary folder.
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_tmp)) names.push_back(e.path().filename().string());
        return names;
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
    const fs::path m_tmp = m_dir / "tmp";
    test_support::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.string()};
};

// The device the library's reader finds in a file, and the configuration
// flag (0x08) the byte-code reader gives it.
struct READ_BACK {
    std::string device;
    bool configuration = false;
};

READ_BACK read_back(const fs::path& file) {
    READ_BACK r;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    int64_t mtime = 0;
    if (PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(file.string()), &mtime, &image, &device, FIO_PATH(""), nullptr,
                                            false, nullptr, true, nullptr, false, nullptr, nullptr, false, "") &&
        device != nullptr)
        r.device = device->get_name();
    delete image;
    PGMIO_JBI_DATA reader;
    PGMIO_BITFIELD* loaded = nullptr;
    if (reader.load_jam_file(file.string(), nullptr, &loaded))
        r.configuration = (reader.get_device_kind_flags() & 0x08u) != 0;
    delete loaded;
    return r;
}

// The engine's SRAM sample and the TESKARD1 raw binary: text and byte code
// are written and told once; the text passes the checker, the byte code the
// checker against its text, brenna's integrity check and both readers.
TEST_F(E2eStaplEngine, EngineSamplesBecomeCheckedStaplTextAndByteCode) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    struct CASE {
        const char* sample;
        const char* device;
    };
    for (const CASE& c : {CASE{"orveltarnd1.sof", "ORVELTARND1"}, CASE{"teskard1.rbf", "TESKARD1"}}) {
        SCOPED_TRACE(c.sample);
        const std::string base = fs::path(c.sample).stem().string();
        for (const char* ext : {".jam", ".jbc"}) {
            const std::string name = base + ext;
            const RUN r = brenna({"-c", brenna_run::sample(c.sample), name});
            EXPECT_EQ(r.code, 0) << name << "\n" << messages(r);
            EXPECT_THAT(messages(r), HasSubstr("(20397): Created "));
            EXPECT_THAT(messages(r), HasSubstr(full(name)));
            EXPECT_THAT(messages(r), Not(HasSubstr("Error (")));
            EXPECT_TRUE(fs::exists(m_dir / name)) << name;
            EXPECT_EQ(temporary_files(), std::vector<std::string>{}) << name;
        }
        const auto [text_status, text_said] = check("", base + ".jam");
        EXPECT_EQ(text_status, 0) << text_said;
        const auto [jbc_status, jbc_said] = check("--jbc --text " + base + ".jam", base + ".jbc");
        EXPECT_EQ(jbc_status, 0) << jbc_said;

        const RUN integrity = brenna({"--check_integrity", base + ".jbc"});
        EXPECT_EQ(integrity.code, 0) << messages(integrity);
        EXPECT_THAT(messages(integrity), HasSubstr("(19515)"));
        const READ_BACK back = read_back(m_dir / (base + ".jbc"));
        EXPECT_EQ(back.device, c.device);
        EXPECT_TRUE(back.configuration) << "CONFIGURE with the configuration array J2";
    }
}

// Two signing-key files for ORVELTARND1 (48 key bytes each, the root key
// length every road takes, in the "VHKY" form: mark, key byte count, key):
// the text passes the checker, its key-count table holds 96 and its key
// array the 96 bytes in file order.
TEST_F(E2eStaplEngine, KeyFilesBecomeTheKeyArrayInFileOrder) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    std::vector<uint8_t> keys;
    for (const auto& [name, n] : {std::pair<const char*, uint8_t>{"a.hky", 48}, {"b.hky", 48}}) {
        std::vector<uint8_t> bytes = {'V', 'H', 'K', 'Y', n, 0, 0, 0};
        for (uint8_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(name[0] * 7 + i * 13));
        keys.insert(keys.end(), bytes.begin() + 8, bytes.end());
        test_support::write_bytes(m_dir / name, bytes);
    }
    ASSERT_EQ(keys.size(), 96u);
    const RUN r = brenna({"-c", "a.hky;b.hky", "out.jam", "-o", "device=ORVELTARND1"});
    ASSERT_EQ(r.code, 0) << messages(r);
    EXPECT_THAT(messages(r), HasSubstr("(20397): Created "));
    EXPECT_THAT(messages(r), Not(HasSubstr("Error (")));
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});

    const auto [status, said] = check("", "out.jam");
    EXPECT_EQ(status, 0) << said;
    const std::string text = test_support::read_text(m_dir / "out.jam");
    EXPECT_THAT(text, HasSubstr("INTEGER J18[1] = \n96;\n"));
    const auto [dump_status, dump] = check("--dump J19", "out.jam");
    ASSERT_EQ(dump_status, 0) << dump;
    std::string hex;
    for (uint8_t b : keys) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(dump, hex + "\n");
}

}  // namespace

// A raw binary is checked as far as it carries what can be checked: in the
// form with an analysis block the block counts must match the file, so one
// cut short is refused (19192) and nothing is written; the older form (the
// descriptor, then the bitstream, as the sample) carries no length or check
// data, so a copy cut short is converted as it is.
TEST_F(E2eStaplEngine, RawBinaryCheckedAsFarAsItCarriesCounts) {
    test_support::RBF_SPEC spec;
    spec.blocks = {{1, test_support::rbf_pattern(256, 5)}};
    std::vector<uint8_t> whole = test_support::rbf_bytes(spec);
    test_support::write_bytes(m_dir / "whole.rbf", whole);
    const RUN intact = brenna({"-c", "whole.rbf", "whole.jam"});
    ASSERT_EQ(intact.code, 0) << messages(intact);

    whole.resize(whole.size() - 40);
    test_support::write_bytes(m_dir / "cut.rbf", whole);
    const RUN cut = brenna({"-c", "cut.rbf", "cut.jam"});
    EXPECT_EQ(cut.code, 1) << messages(cut);
    EXPECT_THAT(messages(cut), HasSubstr("(19192): File " + full("cut.rbf") + " is invalid - "));
    EXPECT_THAT(messages(cut), Not(HasSubstr("nternal")));
    EXPECT_FALSE(fs::exists(m_dir / "cut.jam"));

    std::vector<uint8_t> older = test_support::read_bytes(brenna_run::sample("teskard1.rbf"));
    ASSERT_GT(older.size(), 135u);
    older.resize(135);
    test_support::write_bytes(m_dir / "older.rbf", older);
    const RUN converted = brenna({"-c", "older.rbf", "older.jam"});
    EXPECT_EQ(converted.code, 0) << messages(converted);
    EXPECT_TRUE(fs::exists(m_dir / "older.jam"));
}

}  // namespace e2e_stapl_engine_test
