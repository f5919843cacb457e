// PMSF files and the invariance check of PGMIO_PR_INTERFACE: a PMSF
// generated from an MSF and a SOF (what it takes from each, the PR ids, the
// device-name rule, the refusals before and after reading), the invariance
// check of a PR SOF against its base under the MSF's change mask (traces
// of every masked difference), and read_pmsf_file (the setup's element, its
// paths and the compression flags).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pr_interface_export.h"
#include "pr/pr_files_fixture.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pr_pmsf_test {

namespace {

namespace fs = std::filesystem;
using pr_files::BYTES;
using pr_files::FILE_PLAN;
using pr_fixture::MASK;
using test_support::message_lines;

class PrPmsf : public pr_fixture::FolderFixture {
protected:
    void TearDown() override {
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
        FolderFixture::TearDown();
    }

    fs::path at(const std::string& name) const { return m_dir.path() / name; }
    std::string full(const std::string& name) const { return at(name).string(); }

    // An MSF of SYNPRORM with all ten buffers random, a random image and
    // the given ids and flag.
    FILE_PLAN msf_plan() {
        FILE_PLAN p;
        p.cram = pr_files::random_bytes(m_rng, m_g.cram_bytes);
        for (MASK m : pr_fixture::k_masks) p.buffers[m] = pr_files::random_bytes(m_rng, m_g.cram_bytes, 1);
        p.buffers[MASK::ERAM] = pr_files::random_bytes(m_rng, 96, 1);
        p.overlap = true;
        p.prpof_id = 7;
        return p;
    }
    FILE_PLAN sof_plan() {
        FILE_PLAN p;
        p.cram = pr_files::random_bytes(m_rng, m_g.cram_bytes);
        return p;
    }
    void write(const std::string& kind, const FILE_PLAN& p, const std::string& name) {
        ASSERT_TRUE(pr_files::write_file(kind, p, at(name))) << name;
    }
    bool generate(const std::string& msf, const std::string& sof, const std::string& pmsf) {
        return PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(FIO_PATH(full(msf)), FIO_PATH(full(sof)),
                                                          FIO_PATH(full(pmsf)));
    }
    bool invariant(const std::string& msf, const std::string& base, const std::string& pr) {
        return PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(FIO_PATH(full(msf)), FIO_PATH(full(base)),
                                                              FIO_PATH(full(pr)));
    }
    std::vector<std::string> traces_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const MSG_DEBUG_RECORD& r : m_recorder.debug_records())
            if (r.text.rfind(prefix, 0) == 0) out.push_back(r.text);
        return out;
    }

    const pr_fixture::GEOMETRY m_g = pr_files::geometry();
    std::mt19937 m_rng{7};
    MSG_RECORDER m_recorder;
};

// ---- generation

TEST_F(PrPmsf, TheGeneratedPmsfHoldsTheSofsImageAndTheMsfsMasksIdsAndFlag) {
    const FILE_PLAN msf = msf_plan();
    const FILE_PLAN sof = sof_plan();
    write("msf", msf, "region.msf");
    write("sof", sof, "base.sof");
    cfg_test_set_value("pgmio_pr_disable_compression", "on");
    ASSERT_TRUE(generate("region.msf", "base.sof", "region.pmsf"));
    EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{});

    const pr_files::READ out = pr_files::read_file(at("region.pmsf"));
    ASSERT_TRUE(out.read);
    EXPECT_EQ(out.device_name, "SYNPRORM");
    EXPECT_EQ(out.cram(), sof.cram);
    EXPECT_TRUE(out.image->get_pr_regions_vertical_overlap());
    EXPECT_EQ(out.image->get_prpof_id(), 7u);
    for (MASK m : pr_fixture::k_masks) {
        SCOPED_TRACE(pr_fixture::mask_name(m));
        ASSERT_NE(out.buffer(m), nullptr);
        EXPECT_EQ(*out.buffer(m), msf.buffers.at(m));
    }
    // Plain: the container's type text first.
    const BYTES bytes = test_support::read_bytes(at("region.pmsf"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PMSF");
}

TEST_F(PrPmsf, TheGeneratedPmsfIsGzipByDefault) {
    const FILE_PLAN sof = sof_plan();
    write("msf", msf_plan(), "region.msf");
    write("sof", sof, "base.sof");
    ASSERT_TRUE(generate("region.msf", "base.sof", "region.pmsf"));
    const BYTES bytes = test_support::read_bytes(at("region.pmsf"));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x1F);
    EXPECT_EQ(bytes[1], 0x8B);
    EXPECT_EQ(pr_files::read_file(at("region.pmsf")).cram(), sof.cram);
}

// The MSF's single id when its list is empty, else its list; the other of
// the two stays the SOF's.
TEST_F(PrPmsf, ThePrIdsComeFromTheMsf) {
    FILE_PLAN sof = sof_plan();
    write("sof", sof, "base.sof");
    const pr_files::READ base = pr_files::read_file(at("base.sof"));
    ASSERT_TRUE(base.read);
    struct CASE {
        const char* name;
        uint32_t id;
        std::vector<uint32_t> list;
        uint32_t expected_id;
        std::vector<uint32_t> expected_list;
    };
    const CASE cases[] = {
        {"an empty list with id 7", 7, {}, 7, base.image->get_prpof_id_data()},
        {"a list of one pair", 9, {1, 0x11, 0x22}, base.image->get_prpof_id(), {1, 0x11, 0x22}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        FILE_PLAN msf = msf_plan();
        msf.prpof_id = c.id;
        msf.id_list = c.list;
        write("msf", msf, "region.msf");
        ASSERT_TRUE(generate("region.msf", "base.sof", "region.pmsf"));
        const pr_files::READ out = pr_files::read_file(at("region.pmsf"));
        ASSERT_TRUE(out.read);
        EXPECT_EQ(out.image->get_prpof_id(), c.expected_id);
        EXPECT_EQ(out.image->get_prpof_id_data(), c.expected_list);
    }
}

TEST_F(PrPmsf, DeviceNamesAreComparedIgnoringCaseAndThePmsfTakesTheSofs) {
    FILE_PLAN msf = msf_plan();
    msf.name_in_file = "synprorm";
    write("msf", msf, "region.msf");
    write("sof", sof_plan(), "base.sof");
    ASSERT_TRUE(generate("region.msf", "base.sof", "region.pmsf"));
    EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{});
    EXPECT_EQ(pr_files::read_file(at("region.pmsf")).device_name, "SYNPRORM");
}

// Refusals before anything is read: every path check runs, a static
// region's MSF stops at once. Inputs the reader would refuse show that
// nothing was read.
TEST_F(PrPmsf, PathsAreCheckedBeforeAnyRead) {
    test_support::write_text(at("junk.msf"), "not a container");
    test_support::write_text(at("junk.sof"), "not a container");
    test_support::write_text(at("top.static.msf"), "not a container");
    struct CASE {
        const char* name;
        std::string msf, sof, pmsf;
        std::vector<std::string> messages;
    };
    const CASE cases[] = {
        {"a static region's MSF", "top.static.msf", "junk.sof", "out.pmsf",
         {"E 18604 A PR region's MSF is expected, but a static region's MSF (" + full("top.static.msf") +
          ") is given."}},
        {"a .msf PMSF path and a missing .txt SOF", "junk.msf", "x.txt", "out.msf",
         {"E 11563 No PMSF output file specified.", "E 11564 No SOF input file specified."}},
        {"a missing .txt MSF", "x.txt", "junk.sof", "out.pmsf", {"E 11564 No MSF input file specified."}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        EXPECT_FALSE(generate(c.msf, c.sof, c.pmsf));
        EXPECT_EQ(message_lines(m_recorder), c.messages);
    }
    EXPECT_EQ(pr_files::files_in(m_dir.path()),
              (std::vector<std::string>{"junk.msf", "junk.sof", "top.static.msf"}));
}

// Refusals after reading: one message, no PMSF.
TEST_F(PrPmsf, InputsThatDoNotFitAreRefusedWithOneMessage) {
    struct CASE {
        const char* name;
        std::function<void(FILE_PLAN& msf, FILE_PLAN& sof)> change;
        std::string message;  // empty: the reader's message, whatever it is
    };
    const CASE cases[] = {
        {"an MSF of another device",
         [](FILE_PLAN& msf, FILE_PLAN&) { msf.device = "SYNPRORMGZ"; },
         "E 11566 Found mismatched device name for MSF and SOF files. MSF: SYNPRORMGZ, SOF: SYNPRORM"},
        {"a change mask of another size than the SOF's image",
         [&](FILE_PLAN& msf, FILE_PLAN&) {
             for (auto& [m, bytes] : msf.buffers)
                 if (m != MASK::ERAM) bytes.resize(m_g.cram_bytes - 8);
         },
         "E 12397 Found mismatched programming data size for input MSF files"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.clear();
        FILE_PLAN msf = msf_plan();
        FILE_PLAN sof = sof_plan();
        c.change(msf, sof);
        if (msf.device != "SYNPRORM") msf.cram = pr_files::random_bytes(m_rng, pr_files::geometry(msf.device).cram_bytes);
        write("msf", msf, "region.msf");
        write("sof", sof, "base.sof");
        EXPECT_FALSE(generate("region.msf", "base.sof", "region.pmsf"));
        EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{c.message});
        EXPECT_FALSE(fs::exists(at("region.pmsf")));
    }
}

TEST_F(PrPmsf, AnInputTheReaderRefusesStopsTheGeneration) {
    write("msf", msf_plan(), "region.msf");
    write("sof", sof_plan(), "base.sof");
    test_support::write_text(at("junk.msf"), "not a container");
    test_support::write_text(at("junk.sof"), "not a container");
    for (const auto& [msf, sof] : {std::pair{"junk.msf", "base.sof"}, std::pair{"region.msf", "junk.sof"}}) {
        SCOPED_TRACE(std::string(msf) + " " + sof);
        m_recorder.clear();
        EXPECT_FALSE(generate(msf, sof, "region.pmsf"));
        EXPECT_EQ(m_recorder.records().size(), 1u) << testing::PrintToString(message_lines(m_recorder));
        EXPECT_FALSE(fs::exists(at("region.pmsf")));
    }
}

// ---- invariance

class PrInvariance : public PrPmsf {
protected:
    void SetUp() override {
        PrPmsf::SetUp();
        write_files();
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    }

    // The MSF, whose invariant mask is every bit of bytes 16-31 and bit 0
    // of each byte, and the base SOF.
    void write_files() {
        FILE_PLAN msf = msf_plan();
        BYTES& change = msf.buffers[MASK::CHANGE];
        for (size_t i = 0; i < change.size(); ++i) change[i] = (i >= 16 && i < 32) ? 0xFF : 0x01;
        m_mask = change;
        write("msf", msf, "region.msf");
        m_base = sof_plan();
        write("sof", m_base, "base.sof");
    }

    // A PR SOF of the base with bits flipped.
    void write_pr(const std::vector<uint64_t>& flipped) {
        FILE_PLAN pr = m_base;
        for (uint64_t bit : flipped) pr.cram[bit / 8] = static_cast<uint8_t>(pr.cram[bit / 8] ^ (1u << (bit % 8)));
        write("sof", pr, "pr.sof");
    }

    BYTES m_mask;
    FILE_PLAN m_base;
};

TEST_F(PrInvariance, OnlyMaskedDifferencesCountAndEachIsTraced) {
    struct CASE {
        const char* name;
        std::vector<uint64_t> flipped;
        std::vector<std::string> traces;
    };
    const CASE cases[] = {
        {"no difference", {}, {}},
        {"differences outside the mask only", {8 * 3 + 1, 8 * 40 + 7, 8 * 100 + 4}, {}},
        {"bit 2 of byte 16", {8 * 16 + 2}, {"Invariant check found diff=0x04 at byte=0x00000010"}},
        {"several bytes, masked and not",
         {8 * 0 + 0, 8 * 0 + 1, 8 * 17 + 7, 8 * 17 + 6, 8 * 33 + 3, 8 * 223 + 0},
         {"Invariant check found diff=0x01 at byte=0x00000000", "Invariant check found diff=0xC0 at byte=0x00000011",
          "Invariant check found diff=0x01 at byte=0x000000DF"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        write_pr(c.flipped);
        m_recorder.clear();
        EXPECT_EQ(invariant("region.msf", "base.sof", "pr.sof"), c.traces.empty());
        EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{});
        EXPECT_EQ(traces_starting("Invariant check"), c.traces);
    }
}

TEST_F(PrInvariance, FilesThatDoNotFitAreRefusedWithOneMessage) {
    struct CASE {
        const char* name;
        std::function<void()> make;  // rewrites one of the three files
        std::string message;
    };
    const CASE cases[] = {
        {"a PR SOF whose device name differs in case",
         [&] {
             FILE_PLAN pr = m_base;
             pr.name_in_file = "synprorm";
             write("sof", pr, "pr.sof");
         },
         "E 11566 Found mismatched device name for MSF and SOF files. MSF: SYNPRORM, SOF: synprorm"},
        {"a base SOF of another device",
         [&] {
             FILE_PLAN other = sof_plan();
             other.device = "SYNPRORMGZ";
             other.cram = pr_files::random_bytes(m_rng, pr_files::geometry("SYNPRORMGZ").cram_bytes);
             write("sof", other, "base.sof");
         },
         "E 11566 Found mismatched device name for MSF and SOF files. MSF: SYNPRORM, SOF: SYNPRORMGZ"},
        {"a change mask of another size than the images",
         [&] {
             FILE_PLAN msf = msf_plan();
             for (auto& [m, bytes] : msf.buffers)
                 if (m != MASK::ERAM) bytes.resize(m_g.cram_bytes - 8);
             write("msf", msf, "region.msf");
         },
         "E 12397 Found mismatched programming data size for input SOF files"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        write_files();
        write_pr({});
        c.make();
        m_recorder.clear();
        EXPECT_FALSE(invariant("region.msf", "base.sof", "pr.sof"));
        EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{c.message});
    }
}

TEST_F(PrInvariance, AFileTheReaderRefusesStopsTheCheck) {
    write_pr({});
    test_support::write_text(at("junk.sof"), "not a container");
    test_support::write_text(at("junk.msf"), "not a container");
    struct CASE {
        const char* msf;
        const char* base;
        const char* pr;
    };
    for (const CASE& c : {CASE{"junk.msf", "base.sof", "pr.sof"}, CASE{"region.msf", "junk.sof", "pr.sof"},
                          CASE{"region.msf", "base.sof", "junk.sof"}, CASE{"region.msf", "base.sof", "gone.sof"}}) {
        SCOPED_TRACE(std::string(c.msf) + " " + c.base + " " + c.pr);
        m_recorder.clear();
        EXPECT_FALSE(invariant(c.msf, c.base, c.pr));
        EXPECT_EQ(m_recorder.records().size(), 1u) << testing::PrintToString(message_lines(m_recorder));
    }
}

// ---- read_pmsf_file

class PrReadPmsf : public PrPmsf {
protected:
    void SetUp() override {
        PrPmsf::SetUp();
        write("pmsf", msf_plan(), "region.pmsf");
        new_setup();
    }
    void new_setup() {
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(full("out.rbf")), "", &m_options, 1, 0, false, 10.0, 1.0,
                                              false, true);
        m_setup->set_n_pages(1);
        m_setup->set_width(1);
    }
    PGM_CHAIN_ELEMENT* element() const {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = m_setup->get_device_chain(0, 0);
        return chain.empty() ? nullptr : chain[0];
    }

    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
};

TEST_F(PrReadPmsf, ThePmsfBecomesTheSetupsElementWithItsCompressionFlags) {
    struct CASE {
        const char* name;
        bool compress;
        bool dynamic;
        bool enforce_setting;
        bool compressed;
    };
    const CASE cases[] = {
        {"nothing asked", false, false, false, false},
        {"compression asked", true, false, false, true},
        {"compression enforced by the setting", false, false, true, true},
        {"dynamic compression", false, true, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        new_setup();
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
        cfg_test_set_value("pgmio_enforce_pr_bitstream_compression", c.enforce_setting ? "on" : "off");
        m_recorder.clear();
        FIO_PATH path(full("region.pmsf"));
        EXPECT_TRUE(PGMIO_PR_INTERFACE::read_pmsf_file(m_setup.get(), path, c.compress, c.dynamic, false, nullptr,
                                                       nullptr));
        EXPECT_EQ(message_lines(m_recorder), std::vector<std::string>{});
        ASSERT_NE(element(), nullptr);
        EXPECT_NE(element()->get_pr_mask(), nullptr);
        EXPECT_EQ(m_setup->is_bitstream_cmp_enabled(0, 0, 0), c.compressed);
        EXPECT_EQ(m_setup->get_dynamic_cmp(), c.dynamic);
        EXPECT_EQ(traces_starting("PGMIO_PR_INTERFACE:").size(), c.enforce_setting ? 1u : 0u);
        if (c.enforce_setting) {
            EXPECT_EQ(traces_starting("PGMIO_PR_INTERFACE:")[0],
                      "PGMIO_PR_INTERFACE: Using INI to enforce PR bitstream compression!");
        }
        EXPECT_TRUE(element()->get_smsf_path().empty());
        EXPECT_TRUE(element()->get_pr_base_sof_path().empty());
    }
}

TEST_F(PrReadPmsf, TheStaticMsfAndBaseSofPathsReachTheElement) {
    FIO_PATH path(full("region.pmsf"));
    FIO_PATH smsf(full("top.static.msf"));
    FIO_PATH base(full("base.sof"));
    ASSERT_TRUE(PGMIO_PR_INTERFACE::read_pmsf_file(m_setup.get(), path, false, false, true, &smsf, &base));
    ASSERT_NE(element(), nullptr);
    EXPECT_EQ(element()->get_smsf_path().fullpath(), full("top.static.msf"));
    EXPECT_EQ(element()->get_pr_base_sof_path().fullpath(), full("base.sof"));
}

TEST_F(PrReadPmsf, AFileThatCannotBeAddedLeavesTheFlagsAlone) {
    cfg_test_set_value("pgmio_enforce_pr_bitstream_compression", "on");
    FIO_PATH path(full("gone.pmsf"));
    EXPECT_FALSE(PGMIO_PR_INTERFACE::read_pmsf_file(m_setup.get(), path, true, true, false, nullptr, nullptr));
    EXPECT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(element(), nullptr);
    EXPECT_FALSE(m_setup->get_dynamic_cmp());
}

TEST_F(PrReadPmsf, ANullSetupIsABrokenInvariant) {
    FIO_PATH path(full("region.pmsf"));
    EXPECT_EQ(test_support::internal_error([&] {
                  PGMIO_PR_INTERFACE::read_pmsf_file(nullptr, path, false, false, false, nullptr, nullptr);
              }),
              "ccf_options != 0");
}

}  // namespace

}  // namespace pr_pmsf_test
