// The PR command flows of PGMIO_PR_INTERFACE: process_pr_commands (the setup
// checks, the direct and generator roads, the encrypted road through the
// built hcrypt tool in regression-test mode, the image-assembler road) and
// process_hps_data_encryption with the HPS stream of
// PGMIO_PR_BITS::process_hps_data. Every flow is run whole on PMSFs and
// elements the tests make, in a private temporary folder that must be empty
// afterwards; the tool's log shows what it was handed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"
#include "pgmio_pr_interface_export.h"
#include "pr/pr_fixture.h"
#include "prefstore/prefstore.h"
#include "support/file_calls_judge.h"
#include "support/hcrypt_log.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace pr_commands_test {

namespace {

namespace fs = std::filesystem;
const std::string k_prcheck = VELLUM_SOURCE_DIR "/tools/prcheck.py";
using pr_fixture::MASK;
using pr_fixture::SIZE;
using test_support::message_lines;
using test_support::ScopedEnv;
using BYTES = std::vector<uint8_t>;

const fs::path k_tool_dir = fs::path(VELLUM_BRENNA).parent_path();

std::vector<unsigned> ids_of(const MSG_RECORDER& recorder) {
    std::vector<unsigned> out;
    for (const auto& r : recorder.records())
        if (r.severity == MSG_SEVERITY::ERROR) out.push_back(r.id);
    return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A setup of one page holding `element` (owned by the setup), asking for
// the raw binary output at `output`.
struct ELEMENT_SETUP {
    std::unique_ptr<PGMIO_FILE_OPTIONS> options = std::make_unique<PGMIO_FILE_OPTIONS>();
    std::unique_ptr<PGMIO_CCF> setup;
    PGM_CHAIN_ELEMENT* element = nullptr;
};

ELEMENT_SETUP setup_with(std::unique_ptr<PGM_CHAIN_ELEMENT> element, const fs::path& output) {
    ELEMENT_SETUP s;
    s.options->set_create_rbf_file(true);
    s.setup = std::make_unique<PGMIO_CCF>(FIO_PATH(output.string()), "", s.options.get(), 1, 1, false, 0.0, 0.0,
                                          false, false);
    s.setup->set_n_pages(1);
    s.element = element.get();
    EXPECT_TRUE(s.setup->add_chain_element(element.release(), 0, 0, 0));
    return s;
}

void give_key(PGM_CHAIN_ELEMENT& element) {
    EXPECT_TRUE(element.init_key(PGM_AES_KEY_1));
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0x21 + 5 * i);
    element.set_key_for_pr(key, PGM_AES_KEY_1);
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(0x40 + i);
    element.set_imported_iv_data(iv, iv, 128);
}

class PrCommands : public pr_fixture::FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        fs::create_directories(tmp());
        fs::create_directories(out_dir());
        cfg_test_set_value("pgmio_hcrypt_path", k_tool_dir.string());
    }
    void TearDown() override {
        expect_no_temporaries();
        FolderFixture::TearDown();
    }

    fs::path tmp() const { return m_dir.path() / "tmp"; }
    fs::path out_dir() const { return m_dir.path() / "out"; }
    fs::path log() const { return m_dir.path() / "hcrypt.log"; }
    fs::path in_dir() {
        const fs::path folder = m_dir.path() / ("in" + std::to_string(++m_inputs));
        fs::create_directories(folder);
        return folder;
    }
    std::vector<test_support::HCRYPT_RUN> runs() const { return test_support::hcrypt_runs(log()); }
    // Nothing of ours is left in the temporary folder, and nothing but the
    // outputs in the output folder.
    void expect_no_temporaries() const {
        EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
        for (const std::string& name : names_in(out_dir()))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }

    // A PMSF whose change mask selects a few bits, its image a few more.
    static pr_fixture::PMSF_PLAN plan_for(const std::string& device) {
        const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(pr_fixture::device_named(device));
        pr_fixture::PMSF_PLAN plan;
        plan.device = device;
        plan.masks[MASK::CHANGE].bits = {g.cram_bits / 5, g.cram_bits / 5 + 1, g.cram_bits / 2};
        plan.image_bits = {g.cram_bits / 5};
        return plan;
    }

    pr_fixture::LOADED load(const pr_fixture::PMSF_PLAN& plan, const std::string& output = "out.rbf") {
        return pr_fixture::load_pmsf(plan, in_dir(), out_dir() / output);
    }

    // The regression-test mode of the tool, with its log, and the private
    // temporary folder.
    ScopedEnv m_tmpdir{"TMPDIR", (m_dir.path() / "tmp").string()};
    ScopedEnv m_regtest{"VELLUM_REGTEST", "1"};
    ScopedEnv m_log{"HCRYPT_TEST_LOG", (m_dir.path() / "hcrypt.log").string()};
    int m_inputs = 0;
};

// ------------------------------------------------------------ setup checks

// Each check posts its error and the next one still runs; the plain
// compression refusal ends the checks at once. Nothing is generated after a
// failed check.
TEST_F(PrCommands, SetupChecksRefuseBeforeAnythingIsGenerated) {
    struct CASE {
        const char* name;
        const char* device;
        bool scrub, overlap, compression, cvp;
        const char* setting;  // set on, or null
        std::vector<unsigned> errors;
        bool written;
    };
    const CASE cases[] = {
        {"wendralv_compression", "SYNPRWDV", false, false, true, false, nullptr, {12270}, false},
        {"ormandv_compression", "SYNPRORM", false, false, true, false, nullptr, {12270}, false},
        {"wendralv_compression_allowed", "SYNPRWDV", false, false, true, false, "pgm_allow_wv_pr_compression", {},
         true},
        {"ormandvgz_compression", "SYNPRORMGZ", false, false, true, false, nullptr, {}, true},
        {"dravonv_overlap_and_cvp", "SYNPRDRV", true, true, true, true, nullptr, {11624, 19174}, false},
        {"dravonv_overlap_ignored", "SYNPRDRV", true, true, false, false, "pgmio_ignore_pr_region_vertical_overlap",
         {},
         true},
        {"dravonv_overlap_without_scrub", "SYNPRDRV", false, true, false, false, nullptr, {}, true},
        {"wendralv_cvp_allowed_compression", "SYNPRWDV", false, false, true, true, "pgm_allow_wv_pr_compression",
         {19174},
         false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        cfg_test_set_value("pgmio_hcrypt_path", k_tool_dir.string());
        if (c.setting != nullptr) cfg_test_set_value(c.setting, "on");
        const std::string output = std::string(c.name) + ".rbf";
        pr_fixture::LOADED loaded = load(plan_for(c.device), output);
        ASSERT_NE(loaded.element, nullptr);
        loaded.setup->set_use_scrub(c.scrub);
        PGMIO_BITFIELD* image = loaded.element->get_mutable_bitfield();
        image->set_pr_regions_vertical_overlap(c.overlap);
        if (c.compression) loaded.setup->set_compress_bitstream(0, 0, 0);
        if (c.cvp) {
            std::fill_n(image->get_option_reg_base_address(), (image->get_option_reg_bit_size() + 7) / 8, 0xFF);
            ASSERT_TRUE(loaded.element->is_cvp_pcie_image(true));
        }
        MSG_RECORDER recorder;
        EXPECT_EQ(PGMIO_PR_INTERFACE::process_pr_commands(loaded.setup.get()), c.written);
        EXPECT_EQ(ids_of(recorder), c.errors) << ::testing::PrintToString(message_lines(recorder));
        EXPECT_EQ(fs::exists(out_dir() / output), c.written);
    }
}

// A file that carries no PR mask is not a PMSF: the element's path is
// named. A buffer of the wrong size is the PMSF's problem, found before
// anything is emitted.
TEST_F(PrCommands, FilesWithoutUsableMasksAreRefused) {
    const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(pr_fixture::device_named("SYNPRORM"));
    // An SRAM object file has no mask.
    const fs::path sof = in_dir() / "plain.sof";
    ASSERT_TRUE(pr_fixture::write_sof("SYNPRORM", BYTES(g.cram_bytes, 0), sof));
    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    PGMIO_CCF setup(FIO_PATH((out_dir() / "a.rbf").string()), "SYNPRORM", &options, 1, 1, false, 0.0, 0.0, false,
                    false);
    FIO_PATH path(sof.string());
    ASSERT_TRUE(setup.add_sof_file(&path, 0, 0, 0));
    {
        MSG_RECORDER recorder;
        EXPECT_FALSE(PGMIO_PR_INTERFACE::process_pr_commands(&setup));
        EXPECT_EQ(message_lines(recorder),
                  std::vector<std::string>{"E 210001 Can't open programming file " + fs::weakly_canonical(sof).string() +
                                           " -- not valid PMSF file"});
    }

    pr_fixture::PMSF_PLAN plan = plan_for("SYNPRORM");
    plan.masks[MASK::FREEZE].size = SIZE::SHORT;
    pr_fixture::LOADED loaded = load(plan, "b.rbf");
    ASSERT_NE(loaded.element, nullptr);
    MSG_RECORDER recorder;
    EXPECT_FALSE(PGMIO_PR_INTERFACE::process_pr_commands(loaded.setup.get()));
    EXPECT_EQ(ids_of(recorder), std::vector<unsigned>{12397});
    EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{});
}

// Families encrypted in the library take the plain road whatever their key:
// the raw file is written and no tool runs.
TEST_F(PrCommands, EncryptedDirectFlowRunsNoTool) {
    pr_fixture::LOADED loaded = load(plan_for("SYNPRORM"));
    ASSERT_NE(loaded.element, nullptr);
    give_key(*loaded.element);
    ASSERT_TRUE(loaded.element->encrypt_bitstream());
    MSG_RECORDER recorder;
    EXPECT_TRUE(PGMIO_PR_INTERFACE::process_pr_commands(loaded.setup.get()))
        << ::testing::PrintToString(message_lines(recorder));
    EXPECT_TRUE(fs::is_regular_file(out_dir() / "out.rbf"));
    EXPECT_TRUE(runs().empty());
}

// A device read through the image assembler is converted by the engine,
// mask or not; a failed conversion names the output's full path.
TEST_F(PrCommands, ImageAssemblerDevicesGoToTheConverter) {
    const std::string sample = std::string(VELLUM_BINARY_DIR) + "/samples/teskard1.sof";
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        const fs::path output = fails ? out_dir() / "missing" / "t.rbf" : out_dir() / "t.rbf";
        PGMIO_FILE_OPTIONS options;
        options.set_create_rbf_file(true);
        PGMIO_CCF setup(FIO_PATH(output.string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        setup.set_n_pages(1);
        FIO_PATH path(sample);
        ASSERT_TRUE(setup.add_sof_file(&path, 0, 0, 0));
        ASSERT_EQ(setup.get_device_chain(0, 0).size(), 1u);
        ASSERT_EQ(setup.get_device_chain(0, 0)[0]->get_pr_mask(), nullptr);
        MSG_RECORDER recorder;
        EXPECT_EQ(PGMIO_PR_INTERFACE::process_pr_commands(&setup), !fails);
        if (fails) {
            ASSERT_FALSE(recorder.records().empty());
            EXPECT_EQ(message_lines(recorder).back(), "E 210006 Can't save or open file " + output.string());
        } else {
            EXPECT_EQ(ids_of(recorder), std::vector<unsigned>{});
            EXPECT_TRUE(fs::is_regular_file(output));
        }
    }
}

// ------------------------------------------------------------ encrypted generator road

class PrCommandsEncrypted : public PrCommands {
protected:
    // CALDRITH1's ERAM area: 512 frames of 64 bits.
    static constexpr size_t k_eram_bytes = 4096;

    // Changes spread over every frame, a sparse freeze mask.
    static pr_fixture::PMSF_PLAN caldrith_plan() {
        const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(pr_fixture::device_named("CALDRITH1"));
        pr_fixture::PMSF_PLAN plan;
        plan.device = "CALDRITH1";
        for (uint64_t b = 5; b < g.cram_bits; b += 7) plan.masks[MASK::CHANGE].bits.push_back(b);
        for (uint64_t b = 11; b < g.cram_bits; b += 29) plan.masks[MASK::FREEZE].bits.push_back(b);
        for (uint64_t b = 1; b < g.cram_bits; b += 3) plan.image_bits.push_back(b);
        plan.eram.assign(k_eram_bytes, 0);
        return plan;
    }

    // The PMSF of `plan`, its ERAM mask of the image's ERAM size (the file
    // fixture writes CRAM-sized masks), the element holding a key.
    pr_fixture::LOADED encrypted(const pr_fixture::PMSF_PLAN& plan, const std::string& output = "out.rbf") {
        pr_fixture::LOADED loaded = load(plan, output);
        if (loaded.element == nullptr) return loaded;
        PGMIO_PR_MASK* pr = loaded.pr_mask();
        auto* eram = new std::vector<uint8_t>(k_eram_bytes, 0);
        std::fill_n(eram->begin(), 16, 0xFF);
        pr_fixture::set_mask_buffer(*pr, MASK::ERAM, eram);
        give_key(*loaded.element);
        return loaded;
    }
};

// The plain bitstream goes to an intermediate file of the temporary folder;
// the tool encrypts it into another file there (never by a name in the
// output's folder, which other users may write), copied into the output,
// which takes the raw file's name (the kept output path with the extension
// "rbf") only once the tool has written it. The key file is the owner's
// alone, and no temporary stays.
TEST_F(PrCommandsEncrypted, ToolEncryptsTheIntermediateIntoTheOutput) {
    struct CASE {
        const char* output;    // the setup's output name
        const char* raw_file;  // the file written
    };
    const CASE cases[] = {{"out.rbf", "out.rbf"}, {"plain", "plain.rbf"}, {"other.rpd", "other.rbf"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.output);
        fs::remove(log());
        pr_fixture::LOADED loaded = encrypted(caldrith_plan(), c.output);
        ASSERT_NE(loaded.element, nullptr);
        MSG_RECORDER recorder;
        EXPECT_TRUE(PGMIO_PR_INTERFACE::process_pr_commands(loaded.setup.get()))
            << ::testing::PrintToString(message_lines(recorder));
        EXPECT_EQ(ids_of(recorder), std::vector<unsigned>{});
        // The setup keeps its output.
        EXPECT_EQ(loaded.setup->get_output_file().fullpath(), (out_dir() / c.output).string());

        const std::vector<test_support::HCRYPT_RUN> tool = runs();
        ASSERT_EQ(tool.size(), 1u);
        // The element's volatile-key flag may add "--keystore=battery".
        const std::vector<std::string>& argv = tool[0].argv;
        ASSERT_GE(argv.size(), 8u) << ::testing::PrintToString(argv);
        EXPECT_EQ(argv[1], "-e");
        // The key file, the plain bitstream and the tool's output are names
        // in the tool's working folder, the request's side folder.
        const std::string key = argv[2].substr(std::strlen("--keyfile="));
        EXPECT_EQ(key.find('/'), std::string::npos) << argv[2];
        EXPECT_EQ(key.rfind("KEY", 0), 0u) << argv[2];
        EXPECT_EQ(argv[3], "--keyname=key1");
        const size_t n = argv.size();
        EXPECT_EQ(argv[n - 4], "-b");
        EXPECT_EQ(argv[n - 3].find('/'), std::string::npos) << argv[n - 3];
        EXPECT_EQ(argv[n - 3].rfind("RBF", 0), 0u) << argv[n - 3];
        EXPECT_EQ(fs::path(argv[n - 3]).extension(), ".rbf");
        EXPECT_EQ(argv[n - 2], "-b");
        EXPECT_EQ(argv[n - 1].find('/'), std::string::npos) << argv[n - 1];
        EXPECT_EQ(argv[n - 1].rfind("RBF", 0), 0u) << argv[n - 1];
        EXPECT_NE(argv[n - 1], argv[n - 3]);
        EXPECT_EQ(tool[0].mode, "0600");

        const BYTES written = test_support::read_bytes(out_dir() / c.raw_file);
        ASSERT_GE(written.size(), 60u);
        EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "HCRYPT01");
        EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{c.raw_file});
        fs::remove(out_dir() / c.raw_file);
    }
}

// The text of warning 290002 for a file the tool encrypted under its fixed
// IV.
std::string fixed_iv_warning(const fs::path& file) {
    return "W 290002 Output file " + file.string() +
           " is encrypted under a fixed initialization vector, set by HCRYPT_TEST_FIXED_IV=1 in regression-test "
           "mode: files encrypted so under one key share their key stream. Use it for tests only.";
}

// The IV the tool wrote into its file (bytes 44 to 59).
BYTES tool_iv(const fs::path& file) {
    const BYTES bytes = test_support::read_bytes(file);
    return bytes.size() < 60 ? BYTES{} : BYTES(bytes.begin() + 44, bytes.begin() + 60);
}

// The test switches that may fix the tool's IV: on in regression-test mode
// with HCRYPT_TEST_FIXED_IV=1, and then named with the file it wrote, once.
struct FIXED_IV_CASE {
    const char* name;
    const char* regtest;
    const char* fixed;  // HCRYPT_TEST_FIXED_IV, or none
    bool named;
};
const FIXED_IV_CASE k_fixed_iv_cases[] = {
    {"fixed", "1", "1", true},
    {"random", "1", nullptr, false},
    {"switch_outside_regression_tests", "0", "1", false},
};

// The environment of one case, for its scope.
struct FIXED_IV_ENVIRONMENT {
    explicit FIXED_IV_ENVIRONMENT(const FIXED_IV_CASE& c) : regtest("VELLUM_REGTEST", c.regtest) {
        if (c.fixed != nullptr) fixed = std::make_unique<ScopedEnv>("HCRYPT_TEST_FIXED_IV", c.fixed);
    }
    ScopedEnv regtest;
    std::unique_ptr<ScopedEnv> fixed;
};

// What a run under a case's environment said: the run of the tool that the
// setting pgmio_hcrypt_path chose (290003), then 290002 for `file` where the
// tool took its fixed IV (and the file carries it), nothing more otherwise.
void expect_fixed_iv_told(const FIXED_IV_CASE& c, const MSG_RECORDER& recorder, const fs::path& file) {
    EXPECT_EQ(tool_iv(file) == BYTES(16, 0x5A), c.named);
    std::vector<std::string> expected = {"W 290003 The tessaly.ini file specifies pgmio_hcrypt_path = " +
                                         k_tool_dir.string() + ": the encryption tool " +
                                         (k_tool_dir / "hcrypt").string() + " is run and handed the AES key file"};
    if (c.named) expected.push_back(fixed_iv_warning(file));
    EXPECT_EQ(message_lines(recorder), expected);
}

// The PR road's raw file encrypted under the tool's fixed IV says so.
TEST_F(PrCommandsEncrypted, TheToolsFixedIvIsNamedWithTheRawFile) {
    for (const FIXED_IV_CASE& c : k_fixed_iv_cases) {
        SCOPED_TRACE(c.name);
        const FIXED_IV_ENVIRONMENT environment(c);
        pr_fixture::LOADED loaded = encrypted(caldrith_plan());
        ASSERT_NE(loaded.element, nullptr);
        MSG_RECORDER recorder;
        EXPECT_TRUE(PGMIO_PR_INTERFACE::process_pr_commands(loaded.setup.get()));
        expect_fixed_iv_told(c, recorder, out_dir() / "out.rbf");
        fs::remove(out_dir() / "out.rbf");
    }
}

// The lock-to option reaches the tool with the element's lock file.
TEST_F(PrCommandsEncrypted, LockToNamesTheElementsLockFile) {
    const fs::path lock = in_dir() / "design.hlk";
    test_support::write_bytes(lock, BYTES(32, 7));
    pr_fixture::LOADED loaded = encrypted(caldrith_plan());
    ASSERT_NE(loaded.element, nullptr);
    loaded.element->set_hcrypt_lockto(true);
    loaded.element->set_hcrypt_hlk_path(FIO_PATH(lock.string()));
    EXPECT_TRUE(PGMIO_PR_INTERFACE::process_pr_commands(loaded.setup.get()));
    ASSERT_EQ(runs().size(), 1u);
    const std::vector<std::string> argv = runs()[0].argv;
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--lockto=" + lock.string()), argv.end())
        << ::testing::PrintToString(argv);
}

// A failing generation, write or tool gives false with its own message: no
// raw file is made, an earlier one stays as it was, and the temporary
// folder is empty.
TEST_F(PrCommandsEncrypted, AFailingStepLeavesNoFileAndNoTemporary) {
    struct CASE {
        const char* name;
        bool short_freeze;            // the generation fails
        bool bad_alignment;           // the write fails
        const char* env;              // the tool fails
        const char* value;
        std::vector<unsigned> errors;
        size_t tool_runs;
    };
    const CASE cases[] = {
        {"generation", true, false, nullptr, nullptr, {12397}, 0},
        {"write", false, true, nullptr, nullptr, {20355}, 0},
        {"tool_exit", false, false, "HCRYPT_TEST_EXIT", "3", {20355}, 1},
        {"tool_signal", false, false, "HCRYPT_TEST_SIGNAL", "9", {20355}, 1},
        {"tool_without_output", false, false, "HCRYPT_TEST_NO_OUTPUT", "1", {210006}, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        cfg_test_clear();
        cfg_test_set_value("pgmio_hcrypt_path", k_tool_dir.string());
        test_support::write_text(out_dir() / "out.rbf", "earlier");
        pr_fixture::PMSF_PLAN plan = caldrith_plan();
        if (c.short_freeze) plan.masks[MASK::FREEZE].size = SIZE::SHORT;
        pr_fixture::LOADED loaded = encrypted(plan);
        ASSERT_NE(loaded.element, nullptr);
        if (c.bad_alignment) {
            cfg_test_set_value("PGM_CREATE_PR_ADV_DYN_CMP_RBF", "on");
            cfg_test_set_value("pgmio_pr_align_enhanced_compression_to_bit", "7");
        }
        std::unique_ptr<ScopedEnv> env;
        if (c.env != nullptr) env = std::make_unique<ScopedEnv>(c.env, c.value);
        MSG_RECORDER recorder;
        EXPECT_FALSE(PGMIO_PR_INTERFACE::process_pr_commands(loaded.setup.get()));
        EXPECT_EQ(ids_of(recorder), c.errors) << ::testing::PrintToString(message_lines(recorder));
        EXPECT_EQ(runs().size(), c.tool_runs);
        EXPECT_EQ(test_support::read_text(out_dir() / "out.rbf"), "earlier");
        EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{"out.rbf"});
        EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
    }
}

// ------------------------------------------------------------ HPS data

class PrHpsData : public PrCommands {
protected:
    // An encrypted element of `device` whose image is `words` words of HPS
    // data.
    ELEMENT_SETUP hps_setup(const std::string& device, uint64_t words, bool header, bool key = true) {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(pr_fixture::device_named(device));
        auto* image = new PGMIO_BITFIELD("HPS data", 32 * words, false, 0, false, 0, false, 0, false);
        for (uint64_t i = 0; i < 4 * words; ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 7 + 1);
        element->set_bitfield(image);
        element->set_add_header_to_hps_data(header);
        if (key) give_key(*element);
        return setup_with(std::move(element), out_dir() / "hps.bin");
    }
    fs::path hps_file() {
        const fs::path file = in_dir() / "data.hps";
        test_support::write_bytes(file, BYTES(128, 0x5C));
        return file;
    }
    bool encrypt(ELEMENT_SETUP& s, const fs::path& data) {
        return PGMIO_PR_INTERFACE::process_hps_data_encryption(s.setup.get(), FIO_PATH(data.string()));
    }
};

// Without the header the given file goes to the tool unchanged and no
// generator is made (the element has no image to wrap).
TEST_F(PrHpsData, WithoutTheHeaderTheFileGoesToTheToolAsItIs) {
    ELEMENT_SETUP s = hps_setup("SYNPRORM", 32, false);
    s.element->set_bitfield(nullptr);
    const fs::path data = hps_file();
    MSG_RECORDER recorder;
    EXPECT_TRUE(encrypt(s, data)) << ::testing::PrintToString(message_lines(recorder));
    ASSERT_EQ(runs().size(), 1u);
    const std::vector<std::string> argv = runs()[0].argv;
    ASSERT_GE(argv.size(), 8u) << ::testing::PrintToString(argv);
    EXPECT_EQ(argv[argv.size() - 3], data.string());
    // The output, a side file: its name in the tool's working folder; the
    // given input by its full path.
    EXPECT_EQ(argv.back().find('/'), std::string::npos) << argv.back();
    EXPECT_EQ(fs::path(argv.back()).extension(), ".ebin");
    const BYTES written = test_support::read_bytes(out_dir() / "hps.bin");
    ASSERT_GE(written.size(), 60u);
    EXPECT_EQ(written.size(), 60u + 128u);
    EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{"hps.bin"});
}

// The HPS data file encrypted under the tool's fixed IV says so.
TEST_F(PrHpsData, TheToolsFixedIvIsNamedWithTheDataFile) {
    for (const FIXED_IV_CASE& c : k_fixed_iv_cases) {
        SCOPED_TRACE(c.name);
        const FIXED_IV_ENVIRONMENT environment(c);
        ELEMENT_SETUP s = hps_setup("SYNPRORM", 32, false);
        s.element->set_bitfield(nullptr);
        MSG_RECORDER recorder;
        EXPECT_TRUE(encrypt(s, hps_file()));
        expect_fixed_iv_told(c, recorder, out_dir() / "hps.bin");
        fs::remove(out_dir() / "hps.bin");
    }
}

// With the header the tool reads the wrapped stream from the temporary
// folder; the debug setting keeps a copy as <output>.fbin, equal to what the
// tool read (its size is what the tool encrypted).
TEST_F(PrHpsData, TheWrappedStreamIsKeptOnlyByTheDebugSetting) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        fs::remove(log());
        fs::remove(out_dir() / "hps.bin");
        cfg_test_set_value("pgmio_gen_fbin_for_debug", keep ? "on" : "off");
        ELEMENT_SETUP s = hps_setup("SYNPRORM", 32, true);
        MSG_RECORDER recorder;
        EXPECT_TRUE(encrypt(s, in_dir() / "unused.hps")) << ::testing::PrintToString(message_lines(recorder));
        ASSERT_EQ(runs().size(), 1u);
        const std::vector<std::string> argv = runs()[0].argv;
        ASSERT_GE(argv.size(), 8u);
        // A side file: its name in the tool's working folder.
        EXPECT_EQ(argv[argv.size() - 3].find('/'), std::string::npos) << argv[argv.size() - 3];
        EXPECT_EQ(argv[argv.size() - 3].rfind("HPS_DATA", 0), 0u) << argv[argv.size() - 3];
        const uintmax_t sealed = fs::file_size(out_dir() / "hps.bin");
        if (keep) {
            EXPECT_EQ(names_in(out_dir()), (std::vector<std::string>{"hps.bin", "hps.fbin"}));
            EXPECT_EQ(fs::file_size(out_dir() / "hps.fbin") + 60u, sealed);
            fs::remove(out_dir() / "hps.fbin");
        } else {
            EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{"hps.bin"});
        }
    }
}

// Lock-to reaches the tool only when the element asks for it and the
// setting allows it.
TEST_F(PrHpsData, LockToNeedsTheElementAndTheSetting) {
    const fs::path lock = in_dir() / "hps.hlk";
    test_support::write_bytes(lock, BYTES(32, 3));
    for (const bool element_lockto : {false, true}) {
        for (const bool setting : {false, true}) {
            SCOPED_TRACE(std::to_string(element_lockto) + std::to_string(setting));
            fs::remove(log());
            cfg_test_set_value("pgmio_enable_lockto_for_hps_data_encryption", setting ? "on" : "off");
            ELEMENT_SETUP s = hps_setup("SYNPRORM", 32, false);
            s.element->set_hcrypt_lockto(element_lockto);
            s.element->set_hcrypt_hlk_path(FIO_PATH(lock.string()));
            EXPECT_TRUE(encrypt(s, hps_file()));
            ASSERT_EQ(runs().size(), 1u);
            const std::vector<std::string> argv = runs()[0].argv;
            const bool given = std::find(argv.begin(), argv.end(), "--lockto=" + lock.string()) != argv.end();
            EXPECT_EQ(given, element_lockto && setting);
        }
    }
}

// Whatever fails posts 17918 last, writes no output and leaves no
// temporary (no .ebin): a failing tool, data that cannot be cut into HPS
// frames, an element without a key, a device without a PR write count.
TEST_F(PrHpsData, FailuresPostTheHpsErrorAndLeaveNothing) {
    struct CASE {
        const char* name;
        const char* device;
        uint64_t words;
        bool header, key;
        const char* env;
        std::vector<unsigned> errors;
        size_t tool_runs;
    };
    const CASE cases[] = {
        {"tool_fails", "SYNPRORM", 32, true, true, "HCRYPT_TEST_EXIT", {20355, 17918}, 1},
        {"tool_writes_nothing", "SYNPRORM", 32, true, true, "HCRYPT_TEST_NO_OUTPUT", {17918}, 1},
        {"thirty_words", "SYNPRORM", 30, true, true, nullptr, {17918}, 0},
        {"unencrypted", "SYNPRORM", 32, true, false, nullptr, {17918}, 0},
        {"no_write_count", "CALDRITH1", 32, true, true, nullptr, {20358, 17918}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        std::unique_ptr<ScopedEnv> env;
        if (c.env != nullptr) env = std::make_unique<ScopedEnv>(c.env, "1");
        ELEMENT_SETUP s = hps_setup(c.device, c.words, c.header, c.key);
        MSG_RECORDER recorder;
        EXPECT_FALSE(encrypt(s, hps_file()));
        EXPECT_EQ(ids_of(recorder), c.errors) << ::testing::PrintToString(message_lines(recorder));
        EXPECT_EQ(runs().size(), c.tool_runs);
        EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{});
        EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
    }
}

// The HPS stream: header, the frames and their closers, then the dynamic
// pad that fills the data size PAD_7 announces and the tail (the plain tail
// would leave PAD_7's size unfilled). The whole list is written, on the
// direct flow too (whose own split would end at the CRAM closer): the file
// holds every instruction's words, and tools/prcheck.py walks it frame by
// frame (its lines are the instructions' debug texts): three frames of 11,
// 11 and 10 words, three of 16,379 (the largest lengths word), and four.
TEST_F(PrHpsData, TheStreamEndsWithTheDynamicPadAndIsWrittenWhole) {
    struct CASE {
        const char* device;
        uint64_t words;
    };
    const CASE cases[] = {{"SYNPRORM", 32}, {"CALDRITH1", 32}, {"CALDRITH1", 3 * 16379}, {"SYNPRORM", 3 * 16379 + 1}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.words));
        ELEMENT_SETUP s = hps_setup(c.device, c.words, true);
        s.element->set_pr_read_count(3);
        s.element->set_pr_write_count(4);
        const fs::path rbf = out_dir() / (std::string(c.device) + "_" + std::to_string(c.words) + ".rbf");
        FIO_PATH out(rbf.string());
        s.setup->set_output_file(&out);
        MSG_RECORDER recorder;
        PGMIO_PR_BITS bits(s.setup.get());
        ASSERT_TRUE(bits.process_hps_data()) << ::testing::PrintToString(message_lines(recorder));
        std::vector<std::string> kinds;
        std::vector<std::string> texts;
        uint64_t words = 0;
        for (const PGMIO_PR_INST& inst : bits.get_pr_inst_list()) {
            std::string text;
            inst.get_debug_string(text);
            kinds.push_back(text.substr(0, text.find(' ')));
            texts.push_back(text);
            words += inst.get_word_count();
        }
        ASSERT_GE(kinds.size(), 8u);
        const std::vector<std::string> closing(kinds.end() - 11, kinds.end());
        EXPECT_EQ(closing, (std::vector<std::string>{"WRITE_LAST", "CRAM_CONFIG_DONE", "ERAM_WRITE_LAST",
                                                     "ERAM_CONFIG_DONE", "DYNAMIC_PAD", "PAD_8", "SYNC_10",
                                                     "CRAM_ERAM_MSG_DIGEST", "PAD_9", "POSTAMBLE", "SYNC_11"}))
            << ::testing::PrintToString(kinds);
        ASSERT_TRUE(bits.write_pr_bitstream()) << ::testing::PrintToString(message_lines(recorder));
        EXPECT_EQ(fs::file_size(out.fullpath()), 4 * words);
        std::vector<std::string> lines;
        EXPECT_EQ(pr_fixture::prcheck(k_prcheck, rbf, "--generator ", lines), 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines, texts);
    }
}

// The checker refuses an HPS stream whose frame does not hold what its
// lengths word announces: a data word changed (its CRC no longer fits), a
// lengths word of one word more, or the file cut inside the last frame.
TEST_F(PrHpsData, TheOutsideCheckerRefusesABrokenHpsStream) {
    ELEMENT_SETUP s = hps_setup("SYNPRORM", 32, true);
    s.element->set_pr_write_count(4);
    const fs::path rbf = out_dir() / "hps.rbf";
    FIO_PATH out(rbf.string());
    s.setup->set_output_file(&out);
    PGMIO_PR_BITS bits(s.setup.get());
    ASSERT_TRUE(bits.process_hps_data());
    ASSERT_TRUE(bits.write_pr_bitstream());
    const BYTES good = test_support::read_bytes(rbf);
    // The first frame: its instruction word, the size word 0x0000000C, the
    // lengths word of 11 words (dra0 2, dra1-3 3: 0x00080030), 11 data
    // words, the CRC word.
    size_t first = 0;
    size_t last = 0;
    size_t at = 0;
    for (const PGMIO_PR_INST& inst : bits.get_pr_inst_list()) {
        if (inst.get_code().m_kind == INST_SIZED_SCRUB) {
            if (first == 0) first = at;
            last = at;
        }
        at += 4 * inst.get_word_count();
    }
    ASSERT_LT(first + 12, good.size());
    ASSERT_EQ(good[first + 4], 0x0C);
    ASSERT_EQ(good[first + 8] | good[first + 9] << 8 | good[first + 10] << 16 | good[first + 11] << 24,
              (2 << 18) | (3 << 4));
    struct CASE {
        const char* name;
        size_t at;      // the byte changed
        uint8_t value;  // its new value
        size_t keep;    // the bytes kept (0: all)
        const char* why;
    };
    const CASE cases[] = {
        {"a data word changed", first + 16, 0xA5, 0, "bad CRC word"},
        {"twelve words announced (dra0 3)", first + 10, 0x0C, 0, "bad CRC word"},
        {"dra0 above dra1-3 (4, 3)", first + 10, 0x10, 0, "HPS lengths word 00100030"},
        {"cut inside the last frame", 0, 0, last + 16, "cut off by the end of the file"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BYTES bad = good;
        if (c.keep != 0)
            bad.resize(c.keep);
        else
            bad[c.at] = c.value;
        const fs::path file = out_dir() / "bad.rbf";
        test_support::write_bytes(file, bad);
        std::vector<std::string> lines;
        EXPECT_EQ(pr_fixture::prcheck(k_prcheck, file, "--generator ", lines), 1) << ::testing::PrintToString(lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.why), std::string::npos) << lines.back();
    }
}

// ------------------------------------------------------------ side files under the recorder

// Under the file-call recorder (a run of this program of its own, the two
// Recorded cases below), the encrypted road and the wrapped HPS data touch
// no name inside the request's side folder through the folder's path: the
// bitstream writer writes the intermediate below the folder's descriptor,
// hcrypt runs in the folder (entered through it) on names relative to it,
// and the results are read back through it.
TEST_F(PrCommands, EncryptedRoadsReachTheSideFolderOnlyThroughItsDescriptor) {
    const file_calls_judge::RECORDED_RUN run = file_calls_judge::run_cases_under_recorder(
        "PrCommandsEncrypted.RecordedRoad:PrHpsData.RecordedWrappedData", m_dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_NE(run.output.find("[  PASSED  ] 2 tests"), std::string::npos) << run.output;
    EXPECT_EQ(run.runs_of("hcrypt"), 2u) << "hcrypt did not run under the recorder";
    EXPECT_EQ(run.listing(), "");
}

TEST_F(PrCommandsEncrypted, RecordedRoad) {
    const std::string tmp = file_calls_judge::recorded_tmpdir();
    if (tmp.empty()) GTEST_SKIP() << "run by EncryptedRoadsReachTheSideFolderOnlyThroughItsDescriptor";
    pr_fixture::LOADED loaded = encrypted(caldrith_plan());
    ASSERT_NE(loaded.element, nullptr);
    const ScopedEnv tmpdir("TMPDIR", tmp);
    MSG_RECORDER recorder;
    EXPECT_TRUE(PGMIO_PR_INTERFACE::process_pr_commands(loaded.setup.get()))
        << ::testing::PrintToString(message_lines(recorder));
    EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{"out.rbf"});
}

TEST_F(PrHpsData, RecordedWrappedData) {
    const std::string tmp = file_calls_judge::recorded_tmpdir();
    if (tmp.empty()) GTEST_SKIP() << "run by EncryptedRoadsReachTheSideFolderOnlyThroughItsDescriptor";
    ELEMENT_SETUP s = hps_setup("SYNPRORM", 32, true);
    const ScopedEnv tmpdir("TMPDIR", tmp);
    MSG_RECORDER recorder;
    EXPECT_TRUE(encrypt(s, in_dir() / "unused.hps")) << ::testing::PrintToString(message_lines(recorder));
    EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{"hps.bin"});
}

}  // namespace

}  // namespace pr_commands_test
