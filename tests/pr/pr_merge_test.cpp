// Merging masked object files (MSF) and partial masked object files (PMSF)
// with PGMIO_PR_INTERFACE::merge_pr_files: the merged image and masks
// against a bit-by-bit reference, conflicts under the enforce switch, the
// merge switches, what a pair of inputs must share (device name, buffers,
// sizes) and the message each difference gives, the n-file merge through
// intermediate files, the container compression, and the word-wise kernels
// (byte arrays, images) on sizes that are not whole words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pr/pr_files_fixture.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

// Reaches the private members of the PR interface.
struct PGMIO_PR_INTERFACE_TEST_PEER {
    static bool merge_byte_array(std::vector<unsigned char>* a, std::vector<unsigned char>* b,
                                 std::vector<unsigned char>** out) {
        return PGMIO_PR_INTERFACE::merge_byte_array(a, b, out);
    }
    static bool merge_pr_bitfields(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, PGMIO_BITFIELD* i1, PGMIO_BITFIELD* i2,
                                   PGMIO_BITFIELD** merged) {
        return PGMIO_PR_INTERFACE::merge_pr_bitfields(m1, m2, i1, i2, merged);
    }
    static bool merge_pr_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, PGMIO_PR_MASK** merged) {
        return PGMIO_PR_INTERFACE::merge_pr_masks(m1, m2, merged);
    }
    static bool is_static_msf(const FIO_PATH& path) { return PGMIO_PR_INTERFACE::is_static_msf(path); }
    static bool have_same_part_name(const std::string& a, const std::string& b) {
        return PGMIO_PR_INTERFACE::have_same_part_name(a, b);
    }
};

namespace pr_merge_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_PR_INTERFACE_TEST_PEER;
using pr_files::BYTES;
using pr_files::FILE_PLAN;
using pr_fixture::MASK;
using test_support::message_lines;

class PrMerge : public pr_fixture::FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The outputs are compared byte for byte with the plain container.
        cfg_test_set_value("pgmio_pr_disable_compression", "on");
    }
    void TearDown() override {
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        FolderFixture::TearDown();
    }

    fs::path at(const std::string& name) const { return m_dir.path() / name; }

    // A complete masked file of SYNPRORM: the required buffers and the
    // given ones over them.
    FILE_PLAN plan(const BYTES& cram, std::map<MASK, BYTES> buffers) const {
        FILE_PLAN p;
        p.cram = cram;
        p.buffers = pr_files::required_buffers(m_g);
        for (auto& [m, bytes] : buffers) p.buffers[m] = std::move(bytes);
        return p;
    }

    void write(const std::string& kind, const FILE_PLAN& p, const fs::path& file) const {
        ASSERT_TRUE(pr_files::write_file(kind, p, file)) << file;
    }

    bool merge(const std::string& in1, const std::string& in2, const std::string& out, FIO_EXTENSION_TYPE type) {
        return PGMIO_PR_INTERFACE::merge_pr_files(FIO_PATH(at(in1).string()), FIO_PATH(at(in2).string()),
                                                  FIO_PATH(at(out).string()), type);
    }

    std::vector<std::string> traces() const {
        std::vector<std::string> out;
        for (const MSG_DEBUG_RECORD& r : m_recorder.debug_records()) out.push_back(r.text);
        return out;
    }

    const pr_fixture::GEOMETRY m_g = pr_files::geometry();
    std::mt19937 m_rng{20261215};
    MSG_RECORDER m_recorder;
};

// Bit-by-bit reference of a PMSF merge's image: region 2's bits where only
// change mask 2 is set, image 1's everywhere else.
BYTES reference_image(const BYTES& d1, const BYTES& d2, const BYTES& c1, const BYTES& c2) {
    BYTES out = d1;
    for (size_t i = 0; i < out.size(); ++i)
        for (unsigned j = 0; j < 8; ++j) {
            const unsigned bit = 1u << j;
            if ((c2[i] & bit) && !(c1[i] & bit)) out[i] = static_cast<uint8_t>((out[i] & ~bit) | (d2[i] & bit));
        }
    return out;
}

// ---- two-file merges

TEST_F(PrMerge, APmsfMergeTakesRegionTwosBitsWhereOnlyItsChangeMaskIsSetAndOrsEveryBuffer) {
    // Change masks that do not overlap; every other buffer random, so the
    // OR of each is checked; the images differ everywhere.
    BYTES c1 = pr_files::random_bytes(m_rng, m_g.cram_bytes, 1);
    BYTES c2 = pr_files::random_bytes(m_rng, m_g.cram_bytes, 1);
    for (size_t i = 0; i < c2.size(); ++i) c2[i] = static_cast<uint8_t>(c2[i] & ~c1[i]);
    std::map<MASK, BYTES> b1 = {{MASK::CHANGE, c1}};
    std::map<MASK, BYTES> b2 = {{MASK::CHANGE, c2}};
    for (MASK m : pr_fixture::k_masks) {
        if (m == MASK::CHANGE) continue;
        // Disjoint too: the default enforce switch would pass overlaps, and
        // the OR is what is asserted either way.
        BYTES x = pr_files::random_bytes(m_rng, m_g.cram_bytes, 2);
        BYTES y = pr_files::random_bytes(m_rng, m_g.cram_bytes, 2);
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(y[i] & ~x[i]);
        b1[m] = x;
        b2[m] = y;
    }
    const BYTES d1 = pr_files::random_bytes(m_rng, m_g.cram_bytes);
    const BYTES d2 = pr_files::random_bytes(m_rng, m_g.cram_bytes);
    write("pmsf", plan(d1, b1), at("a.pmsf"));
    write("pmsf", plan(d2, b2), at("b.pmsf"));

    EXPECT_TRUE(merge("a.pmsf", "b.pmsf", "out.pmsf", FIO_EXT_PMSF));
    EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{});
    const pr_files::READ out = pr_files::read_file(at("out.pmsf"));
    ASSERT_TRUE(out.read);
    EXPECT_EQ(out.device_name, "SYNPRORM");
    EXPECT_EQ(out.cram(), reference_image(d1, d2, c1, c2));
    for (MASK m : pr_fixture::k_masks) {
        SCOPED_TRACE(pr_fixture::mask_name(m));
        ASSERT_NE(out.buffer(m), nullptr);
        EXPECT_EQ(*out.buffer(m), pr_files::or_bytes(b1[m], b2[m]));
    }
}

TEST_F(PrMerge, ABitBothChangeMasksMarkConflictsOnlyWhenTheImagesDiffer) {
    const uint64_t shared_bit = 8 * 40 + 5;
    struct CASE {
        const char* name;
        bool same_value;
        bool enforce;
        bool merged;
    };
    const CASE cases[] = {
        {"same value, enforce on", true, true, true},
        {"same value, enforce off (the shared mask bit fails the mask merge)", true, false, false},
        {"different values, enforce on", false, true, false},
        {"different values, enforce off", false, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        cfg_test_set_value("pgm_enforce_merge_pr_masks", c.enforce ? "on" : "off");
        const BYTES change = pr_fixture::cram_with_bits(m_g, {shared_bit});
        const BYTES d1 = pr_fixture::cram_with_bits(m_g, {shared_bit});
        const BYTES d2 = c.same_value ? d1 : BYTES(m_g.cram_bytes, 0);
        write("pmsf", plan(d1, {{MASK::CHANGE, change}}), at("a.pmsf"));
        write("pmsf", plan(d2, {{MASK::CHANGE, change}}), at("b.pmsf"));
        EXPECT_EQ(merge("a.pmsf", "b.pmsf", "out.pmsf", FIO_EXT_PMSF), c.merged);
        EXPECT_EQ(fs::exists(at("out.pmsf")), c.merged);
        if (c.merged) {
            EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{});
            EXPECT_EQ(pr_files::read_file(at("out.pmsf")).cram(), d1);
        } else {
            EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{"E 12398 Failed to merge input PMSF files"});
        }
        fs::remove(at("out.pmsf"));
    }
}

TEST_F(PrMerge, MsfMergesOrTheMasksUnderTheEnforceSwitchAndNeverMergeImages) {
    const BYTES c1 = pr_fixture::cram_with_bits(m_g, {3, 100});
    const BYTES c2 = pr_fixture::cram_with_bits(m_g, {100, 200});
    const BYTES d1 = pr_fixture::cram_with_bits(m_g, {1, 2});
    const BYTES d2 = pr_fixture::cram_with_bits(m_g, {200, 201});
    write("msf", plan(d1, {{MASK::CHANGE, c1}}), at("a.msf"));
    write("msf", plan(d2, {{MASK::CHANGE, c2}}), at("b.msf"));

    // enforce on (default): the shared bit does not stop the merge.
    EXPECT_TRUE(merge("a.msf", "b.msf", "out.msf", FIO_EXT_MSF));
    EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{});
    const pr_files::READ out = pr_files::read_file(at("out.msf"));
    ASSERT_TRUE(out.read);
    EXPECT_EQ(out.cram(), d1);
    ASSERT_NE(out.buffer(MASK::CHANGE), nullptr);
    EXPECT_EQ(*out.buffer(MASK::CHANGE), pr_files::or_bytes(c1, c2));

    cfg_test_set_value("pgm_enforce_merge_pr_masks", "off");
    EXPECT_FALSE(merge("a.msf", "b.msf", "off.msf", FIO_EXT_MSF));
    EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{"E 12398 Failed to merge input MSF files"});
    EXPECT_FALSE(fs::exists(at("off.msf")));
}

TEST_F(PrMerge, WithBothMergeSwitchesOffTheOutputIsTheFirstInputsImageAndMask) {
    cfg_test_set_value("pgmio_merge_pr_masks", "off");
    cfg_test_set_value("pgmio_merge_pr_bitfields", "off");
    const BYTES c1 = pr_fixture::cram_with_bits(m_g, {3});
    const BYTES c2 = pr_fixture::cram_with_bits(m_g, {9});
    const BYTES lut1 = pr_fixture::cram_with_bits(m_g, {4});
    const BYTES lut2 = pr_fixture::cram_with_bits(m_g, {5});
    const BYTES d1 = pr_fixture::cram_with_bits(m_g, {1});
    const BYTES d2 = pr_fixture::cram_with_bits(m_g, {9});
    write("pmsf", plan(d1, {{MASK::CHANGE, c1}, {MASK::LUTRAM, lut1}}), at("a.pmsf"));
    write("pmsf", plan(d2, {{MASK::CHANGE, c2}, {MASK::LUTRAM, lut2}}), at("b.pmsf"));
    EXPECT_TRUE(merge("a.pmsf", "b.pmsf", "out.pmsf", FIO_EXT_PMSF));
    const pr_files::READ out = pr_files::read_file(at("out.pmsf"));
    ASSERT_TRUE(out.read);
    EXPECT_EQ(out.cram(), d1);
    ASSERT_NE(out.buffer(MASK::CHANGE), nullptr);
    EXPECT_EQ(*out.buffer(MASK::CHANGE), c1);
    ASSERT_NE(out.buffer(MASK::LUTRAM), nullptr);
    EXPECT_EQ(*out.buffer(MASK::LUTRAM), lut1);
}

// What two inputs must share, and the one message each difference gives;
// nothing is written.
TEST_F(PrMerge, InputsThatDoNotMatchAreRefusedWithOneMessage) {
    const BYTES small(m_g.cram_bytes - 8, 0);
    struct CASE {
        const char* name;
        std::function<void(FILE_PLAN& a, FILE_PLAN& b)> change;
        std::string message;  // filled with the inputs' full paths
    };
    const std::string a_path = at("a.pmsf").string();
    const std::string b_path = at("b.pmsf").string();
    const CASE cases[] = {
        {"device names that differ only in case",
         [](FILE_PLAN&, FILE_PLAN& b) { b.name_in_file = "synprorm"; },
         "E 12396 Found mismatched device name for input PMSF files: SYNPRORM and synprorm"},
        {"a LUTRAM mask in the first input only",
         [&](FILE_PLAN& a, FILE_PLAN&) { a.buffers[MASK::LUTRAM] = BYTES(m_g.cram_bytes, 0); },
         "E 12397 Found mismatched programming data size for input PMSF files"},
        {"a bidir-low mask in the second input only",
         [&](FILE_PLAN&, FILE_PLAN& b) { b.buffers[MASK::BIDIR_LOW] = BYTES(m_g.cram_bytes, 0); },
         "E 12397 Found mismatched programming data size for input PMSF files"},
        {"ERAM masks of different sizes",
         [&](FILE_PLAN& a, FILE_PLAN& b) {
             a.buffers[MASK::ERAM] = BYTES(64, 0);
             b.buffers[MASK::ERAM] = BYTES(128, 0);
         },
         "E 12397 Found mismatched programming data size for input PMSF files"},
        {"change masks of another size than the image (the merged image is as large as the mask)",
         [&](FILE_PLAN& a, FILE_PLAN& b) {
             for (FILE_PLAN* p : {&a, &b})
                 for (auto& [m, bytes] : p->buffers) bytes = small;
         },
         "E 12397 Found mismatched programming data size for input PMSF files"},
        {"the second input without a freeze mask",
         [](FILE_PLAN&, FILE_PLAN& b) { b.buffers.erase(MASK::FREEZE); },
         "E 210001 Can't open programming file " + b_path + " -- not valid PMSF file"},
        {"the first input without an initialised-RAM mask",
         [](FILE_PLAN& a, FILE_PLAN&) { a.buffers.erase(MASK::INIT_RAM); },
         "E 210001 Can't open programming file " + a_path + " -- not valid PMSF file"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        FILE_PLAN a = plan({}, {});
        FILE_PLAN b = plan({}, {});
        c.change(a, b);
        write("pmsf", a, at("a.pmsf"));
        write("pmsf", b, at("b.pmsf"));
        EXPECT_FALSE(merge("a.pmsf", "b.pmsf", "out.pmsf", FIO_EXT_PMSF));
        EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{c.message});
        EXPECT_FALSE(fs::exists(at("out.pmsf")));
    }
}

TEST_F(PrMerge, LutramMasksInNeitherInputStayAbsent) {
    write("pmsf", plan({}, {}), at("a.pmsf"));
    write("pmsf", plan({}, {}), at("b.pmsf"));
    EXPECT_TRUE(merge("a.pmsf", "b.pmsf", "out.pmsf", FIO_EXT_PMSF));
    const pr_files::READ out = pr_files::read_file(at("out.pmsf"));
    ASSERT_TRUE(out.read);
    for (MASK m : {MASK::LUTRAM, MASK::LUTRAM_PREV, MASK::ERAM, MASK::FREEZE_RAM, MASK::RAM_POWERDOWN,
                   MASK::BIDIR_HIGH, MASK::BIDIR_LOW})
        EXPECT_EQ(out.buffer(m), nullptr) << pr_fixture::mask_name(m);
}

// The output's kind and the inputs' presence are checked before anything is
// read: inputs that the reader would refuse give no reader message.
TEST_F(PrMerge, PathsAreCheckedBeforeAnyRead) {
    test_support::write_text(at("bad1.pmsf"), "not a container");
    test_support::write_text(at("bad2.pmsf"), "not a container");
    struct CASE {
        const char* name;
        std::string in1, in2, out;
        std::vector<std::string> messages;
    };
    const CASE cases[] = {
        {"a .msf output of a PMSF merge", "bad1.pmsf", "bad2.pmsf", "out.msf",
         {"E 11563 No PMSF output file specified."}},
        {"neither input exists nor has the kind's extension", "none1.txt", "none2.txt", "out.pmsf",
         {"E 11564 No PMSF input file specified."}},
        {"both", "none1.txt", "none2.txt", "out.msf",
         {"E 11563 No PMSF output file specified.", "E 11564 No PMSF input file specified."}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        EXPECT_FALSE(merge(c.in1, c.in2, c.out, FIO_EXT_PMSF));
        EXPECT_EQ(message_lines(m_recorder), c.messages);
    }
    EXPECT_EQ(pr_files::files_in(m_dir.path()), (std::vector<std::string>{"bad1.pmsf", "bad2.pmsf"}));
}

// A file the reader refuses fails the merge with the reader's message
// alone: an unreadable file, and an SRAM object file named .msf.
TEST_F(PrMerge, AnInputTheReaderRefusesFailsTheMergeWithTheReadersMessage) {
    write("msf", plan({}, {}), at("good.msf"));
    ASSERT_TRUE(pr_fixture::write_sof("SYNPRORM", BYTES(m_g.cram_bytes, 0), at("sof.sof")));
    fs::rename(at("sof.sof"), at("sof.msf"));
    test_support::write_text(at("junk.msf"), "not a container");
    for (const char* input : {"sof.msf", "junk.msf"}) {
        SCOPED_TRACE(input);
        for (const bool first : {true, false}) {
            m_recorder.clear();
            EXPECT_FALSE(merge(first ? input : "good.msf", first ? "good.msf" : input, "out.msf", FIO_EXT_MSF));
            ASSERT_EQ(m_recorder.records().size(), 1u) << testing::PrintToString(message_lines(m_recorder));
            EXPECT_NE(m_recorder.records()[0].id, 12397u);
            EXPECT_FALSE(fs::exists(at("out.msf")));
        }
    }
}

TEST_F(PrMerge, OutputsAreGzipUnlessCompressionIsDisabled) {
    const BYTES c1 = pr_fixture::cram_with_bits(m_g, {3});
    const BYTES c2 = pr_fixture::cram_with_bits(m_g, {9});
    write("pmsf", plan(pr_files::random_bytes(m_rng, m_g.cram_bytes), {{MASK::CHANGE, c1}}), at("a.pmsf"));
    write("pmsf", plan(pr_files::random_bytes(m_rng, m_g.cram_bytes), {{MASK::CHANGE, c2}}), at("b.pmsf"));
    ASSERT_TRUE(merge("a.pmsf", "b.pmsf", "plain.pmsf", FIO_EXT_PMSF));
    cfg_test_set_value("pgmio_pr_disable_compression", "off");
    ASSERT_TRUE(merge("a.pmsf", "b.pmsf", "packed.pmsf", FIO_EXT_PMSF));

    const BYTES plain = test_support::read_bytes(at("plain.pmsf"));
    const BYTES packed = test_support::read_bytes(at("packed.pmsf"));
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x1F);
    EXPECT_EQ(packed[1], 0x8B);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 4), "PMSF");
    int status = -1;
    test_support::command_output(
        "gzip -dc '" + at("packed.pmsf").string() + "' > '" + at("unpacked").string() + "'", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test_support::read_bytes(at("unpacked")), plain);
    // The library reads the compressed file as well.
    EXPECT_EQ(pr_files::read_file(at("packed.pmsf")).cram(), pr_files::read_file(at("plain.pmsf")).cram());
}

// ---- n files

class PrMergeMany : public PrMerge {
protected:
    // Four PMSF inputs, each with its own change-mask bit k and image bit
    // k + 1000, in d/.
    void SetUp() override {
        PrMerge::SetUp();
        fs::create_directory(at("d"));
        for (int k = 0; k < 4; ++k) {
            const uint64_t bit = 10 * static_cast<uint64_t>(k);
            m_inputs.emplace_back(at("in" + std::to_string(k) + ".pmsf").string());
            write("pmsf", plan(pr_fixture::cram_with_bits(m_g, {bit}), {{MASK::CHANGE, pr_fixture::cram_with_bits(m_g, {bit})}}),
                  m_inputs.back().text());
        }
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    }

    std::vector<std::string> merge_traces() const {
        std::vector<std::string> out;
        for (const std::string& t : traces())
            if (t.rfind("About to merge", 0) == 0) out.push_back(t);
        return out;
    }
    std::string in(int k) const { return m_inputs[static_cast<size_t>(k)].fullpath(); }
    std::string d(const std::string& name) const { return at("d/" + name).string(); }

    std::vector<FIO_PATH> m_inputs;
};

TEST_F(PrMergeMany, FourInputsMergeNewestFirstThroughIntermediatesThatAreDeleted) {
    EXPECT_TRUE(PGMIO_PR_INTERFACE::merge_pr_files(m_inputs.data(), FIO_PATH(d("top.pmsf")), FIO_EXT_PMSF, 4));
    EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{});
    EXPECT_EQ(merge_traces(), (std::vector<std::string>{
                                  "About to merge *" + in(0) + "* and *" + in(1) + "* into *" + d("top__2.pmsf") + "*",
                                  "About to merge *" + in(2) + "* and *" + d("top__2.pmsf") + "* into *" +
                                      d("top__3.pmsf") + "*",
                                  "About to merge *" + in(3) + "* and *" + d("top__3.pmsf") + "* into *" +
                                      d("top.pmsf") + "*",
                              }));
    EXPECT_EQ(pr_files::files_in(at("d")), std::vector<std::string>{"top.pmsf"});
    const pr_files::READ out = pr_files::read_file(d("top.pmsf"));
    ASSERT_TRUE(out.read);
    EXPECT_EQ(out.cram(), pr_fixture::cram_with_bits(m_g, {0, 10, 20, 30}));
    EXPECT_EQ(*out.buffer(MASK::CHANGE), pr_fixture::cram_with_bits(m_g, {0, 10, 20, 30}));
}

TEST_F(PrMergeMany, AFailingMergeStopsTheChainAndStillDeletesTheIntermediates) {
    // Input 2 names the device in lower case: the second merge fails.
    FILE_PLAN odd = plan({}, {});
    odd.name_in_file = "synprorm";
    write("pmsf", odd, m_inputs[2].text());
    EXPECT_FALSE(PGMIO_PR_INTERFACE::merge_pr_files(m_inputs.data(), FIO_PATH(d("top.pmsf")), FIO_EXT_PMSF, 4));
    EXPECT_EQ(message_lines(m_recorder),
              std::vector<std::string>{"E 12396 Found mismatched device name for input PMSF files: synprorm and SYNPRORM"});
    EXPECT_EQ(merge_traces().size(), 2u);
    EXPECT_EQ(pr_files::files_in(at("d")), std::vector<std::string>{});
}

TEST_F(PrMergeMany, AUsersFileOfAnIntermediatesNameStopsTheMergeUntouched) {
    test_support::write_text(d("top__3.pmsf"), "mine");
    EXPECT_FALSE(PGMIO_PR_INTERFACE::merge_pr_files(m_inputs.data(), FIO_PATH(d("top.pmsf")), FIO_EXT_PMSF, 4));
    EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{"E 210006 Can't save or open file " + d("top__3.pmsf")});
    EXPECT_EQ(merge_traces(), std::vector<std::string>{});
    EXPECT_EQ(pr_files::files_in(at("d")), std::vector<std::string>{"top__3.pmsf"});
    EXPECT_EQ(test_support::read_text(d("top__3.pmsf")), "mine");
}

TEST_F(PrMergeMany, MissingInputsAreEachNamedAndNothingIsMerged) {
    m_inputs[1] = FIO_PATH(at("gone1.pmsf").string());
    m_inputs[3] = FIO_PATH(at("gone3.pmsf").string());
    EXPECT_FALSE(PGMIO_PR_INTERFACE::merge_pr_files(m_inputs.data(), FIO_PATH(d("top.pmsf")), FIO_EXT_PMSF, 4));
    EXPECT_EQ(message_lines(m_recorder),
              (std::vector<std::string>{"E 210126 Can't locate programming file " + at("gone1.pmsf").string(),
                                        "E 210126 Can't locate programming file " + at("gone3.pmsf").string()}));
    EXPECT_EQ(merge_traces(), std::vector<std::string>{});
    EXPECT_EQ(pr_files::files_in(at("d")), std::vector<std::string>{});
}

TEST_F(PrMergeMany, TwoInputsMergeStraightIntoTheOutput) {
    EXPECT_TRUE(PGMIO_PR_INTERFACE::merge_pr_files(m_inputs.data(), FIO_PATH(d("top.pmsf")), FIO_EXT_PMSF, 2));
    EXPECT_EQ(merge_traces(), std::vector<std::string>{"About to merge *" + in(0) + "* and *" + in(1) + "* into *" +
                                                       d("top.pmsf") + "*"});
    EXPECT_EQ(pr_files::files_in(at("d")), std::vector<std::string>{"top.pmsf"});
}

// ---- kernels and helpers

// Sizes around whole 64-bit words, random bytes with overlaps: the OR, the
// result (false exactly when a bit is set in both) and the traces of the
// debug switch.
TEST_F(PrMerge, ByteArraysMergeWordWiseWithPerByteTraces) {
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}, size_t{64}, size_t{67}}) {
        for (const bool mismatch_switch : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (mismatch_switch ? " mismatch traces" : " shared-bit traces"));
            cfg_test_set_value("pgmio_debug_pr_merge_bit_mismatch", mismatch_switch ? "on" : "off");
            m_recorder.clear();
            std::vector<unsigned char> a = pr_files::random_bytes(m_rng, n, 2);
            std::vector<unsigned char> b = pr_files::random_bytes(m_rng, n, 2);
            std::vector<unsigned char> out_vector = {9, 9};
            std::vector<unsigned char>* out = &out_vector;
            const bool ok = PEER::merge_byte_array(&a, &b, &out);
            bool shared = false;
            std::vector<std::string> expected_traces;
            for (size_t i = 0; i < n; ++i) {
                if (a[i] & b[i]) {
                    shared = true;
                    if (!mismatch_switch) expected_traces.push_back("Found same bit set at byte " + std::to_string(i));
                } else if (mismatch_switch && a[i] != b[i]) {
                    expected_traces.push_back("Found bit mismatch at byte " + std::to_string(i));
                }
            }
            EXPECT_EQ(ok, !shared);
            EXPECT_EQ(out_vector, pr_files::or_bytes(a, b));
            EXPECT_EQ(traces(), expected_traces);
        }
    }
}

// The image merge on sizes that are not whole words, with overlapping
// change masks: the reference image, false exactly when a shared bit
// differs, one trace per such byte, the AND of the overlap flags.
TEST_F(PrMerge, ImagesMergeWordWiseAgainstTheBitReference) {
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    for (const uint64_t n : {uint64_t{5}, uint64_t{8}, uint64_t{29}, uint64_t{64}}) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::to_string(n) + " bytes, round " + std::to_string(round));
            m_recorder.clear();
            const BYTES c1 = pr_files::random_bytes(m_rng, n, 1);
            const BYTES c2 = pr_files::random_bytes(m_rng, n, 1);
            const BYTES d1 = pr_files::random_bytes(m_rng, n);
            // Round 0 agrees on every shared bit.
            BYTES d2 = pr_files::random_bytes(m_rng, n);
            if (round == 0)
                for (size_t i = 0; i < n; ++i)
                    d2[i] = static_cast<uint8_t>((d2[i] & ~(c1[i] & c2[i])) | (d1[i] & c1[i] & c2[i]));
            PGMIO_PR_MASK m1("one", new BYTES(c1), nullptr, nullptr, nullptr, nullptr, nullptr);
            PGMIO_PR_MASK m2("two", new BYTES(c2), nullptr, nullptr, nullptr, nullptr, nullptr);
            PGMIO_BITFIELD i1("one", 8 * n, false, 0, false, 0, false, 0, false);
            PGMIO_BITFIELD i2("two", 8 * n, false, 0, false, 0, false, 0, false);
            std::copy(d1.begin(), d1.end(), i1.get_base_address());
            std::copy(d2.begin(), d2.end(), i2.get_base_address());
            i1.set_pr_regions_vertical_overlap(true);
            i2.set_pr_regions_vertical_overlap(round % 2 == 0);
            PGMIO_BITFIELD* merged = nullptr;
            const bool ok = PEER::merge_pr_bitfields(&m1, &m2, &i1, &i2, &merged);
            std::unique_ptr<PGMIO_BITFIELD> owned(merged);
            ASSERT_NE(merged, nullptr);
            std::vector<std::string> expected_traces = {"Merging PR bitfields..."};
            for (size_t i = 0; i < n; ++i)
                if (c1[i] & c2[i] & (d1[i] ^ d2[i]))
                    expected_traces.push_back("Found different bit set at byte " + std::to_string(i));
            EXPECT_EQ(ok, expected_traces.size() == 1);
            EXPECT_EQ(BYTES(merged->get_base_address(), merged->get_base_address() + n),
                      reference_image(d1, d2, c1, c2));
            EXPECT_EQ(merged->get_pr_regions_vertical_overlap(), round % 2 == 0);
            std::vector<std::string> got = traces();
            got.resize(std::min(got.size(), expected_traces.size()));
            EXPECT_EQ(got, expected_traces);
            // Inputs are left as they were.
            EXPECT_EQ(BYTES(i1.get_base_address(), i1.get_base_address() + n), d1);
        }
    }
}

// A mask merge that stops (enforce off) makes no mask and leaks nothing; a
// buffer only one mask has is a broken invariant of the caller.
TEST_F(PrMerge, MaskMergesOfTheKernel) {
    const auto make = [](uint8_t change, bool lutram) {
        auto m = std::make_unique<PGMIO_PR_MASK>("m", new BYTES(4, change), new BYTES(4, 0), new BYTES(4, 0), nullptr,
                                                 nullptr, nullptr);
        if (lutram) m->set_lutram_high_buffer(new BYTES(4, 0));
        return m;
    };
    cfg_test_set_value("pgm_enforce_merge_pr_masks", "off");
    {
        auto a = make(1, false);
        auto b = make(1, false);
        PGMIO_PR_MASK* merged = nullptr;
        EXPECT_FALSE(PEER::merge_pr_masks(a.get(), b.get(), &merged));
        EXPECT_EQ(merged, nullptr);
    }
    for (const bool first_has_it : {true, false}) {
        auto a = make(1, first_has_it);
        auto b = make(2, !first_has_it);
        PGMIO_PR_MASK* merged = nullptr;
        EXPECT_EQ(test_support::internal_error([&] { PEER::merge_pr_masks(a.get(), b.get(), &merged); }),
                  first_has_it ? "byte_array_f2 != 0" : "mask_f2 == 0");
        delete merged;
    }
}

TEST(PrInterfaceNames, StaticMsfNamesAndPartNames) {
    struct CASE {
        const char* path;
        bool is_static;
    };
    for (const CASE& c : {CASE{"a.static.msf", true}, CASE{"d/top.static.msf", true}, CASE{"a.msf", false},
                          CASE{"a.STATIC.msf", false}, CASE{"static.msf", false}, CASE{"a.static", false}}) {
        EXPECT_EQ(PEER::is_static_msf(FIO_PATH(c.path)), c.is_static) << c.path;
    }
    struct NAMES {
        const char* a;
        const char* b;
        bool same;
    };
    for (const NAMES& c : {NAMES{"ABC", "abc", true}, NAMES{"ABC", "ABD", false}, NAMES{"ABC", "ABCD", false},
                           NAMES{"\xC4" "BC", "\xC4" "bc", true}, NAMES{"\xC4", "\xE4", false}}) {
        EXPECT_EQ(PEER::have_same_part_name(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
}

}  // namespace

}  // namespace pr_merge_test
