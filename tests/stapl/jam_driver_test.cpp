// The STAPL writer's driver: the checks of a chain and its files, the data
// length and chain-content flags per device family, the output kinds and the
// finished-or-nothing output.
//
// Chains here are made of elements built from shipped devices, with file
// names that need not exist: the driver judges names, and the programming
// file the device data hangs on is the element's programming-control info's.
// Runs that pass every check end in the writing step; with the output
// extension ".xyz" that step refuses the output kind itself, so a case shows
// that the checks let the chain through without depending on the template.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basekit/side_folder.h"
#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_jam_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_driver_test {

namespace {

namespace fs = std::filesystem;

// One chain element: its device, programming file, whether its
// programming-control info names that file (the device then needs data),
// whether the info holds the device's records, and its first fuse file.
struct ELEMENT_SPEC {
    const char* device;
    const char* file = "";
    bool data = false;
    bool records = true;
    const char* fuse = "";
};

class JamDriver : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_tmpdir.emplace("TMPDIR", m_tmp.path().string());
    }
    void TearDown() override {
        m_tmpdir.reset();
        SettingsFixture::TearDown();
    }

    void build(const std::vector<ELEMENT_SPEC>& specs) {
        m_owned.clear();
        m_chain.clear();
        for (const ELEMENT_SPEC& s : specs) {
            const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(s.device);
            ASSERT_NE(device, nullptr) << s.device;
            auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device);
            if (*s.file != 0) e->get_path() = FIO_PATH((m_in.path() / s.file).string());
            if (*s.fuse != 0) e->get_fuse_path(0) = FIO_PATH((m_in.path() / s.fuse).string());
            if (s.records) {
                ASSERT_TRUE(e->get_pcf_info()->generate_tree(device)) << s.device;
            }
            if (s.data) e->get_pcf_info()->set_pof_filename(e->get_path());
            e->set_position(static_cast<int32_t>(m_chain.size()));
            m_chain.push_back(e.get());
            m_owned.push_back(std::move(e));
        }
    }

    // Runs a fresh writer, set up by `setup`, on the chain; the messages as
    // "<severity> <id> <text>" lines.
    // `after` sees the writer when the call has returned.
    std::vector<std::string> run(const std::string& output, const std::function<void(PGMIO_JAM&)>& setup = {},
                                 const std::function<void(PGMIO_JAM&)>& after = {}) {
        PGMIO_JAM writer;
        if (setup) setup(writer);
        MSG_RECORDER recorder;
        m_result = writer.create_output_file(&m_chain, FIO_PATH((m_out.path() / output).string()), false);
        if (after) after(writer);
        return test_support::message_lines(recorder);
    }

    std::vector<std::string> files(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }

public:
    std::string out(const std::string& name) const { return (m_out.path() / name).string(); }
    std::string in(const std::string& name) const { return (m_in.path() / name).string(); }

    // The refusal of the unknown output kind: the run passed every check.
    std::string reached_writing() const {
        return "E 20398 Failed to create XYZ file " + out("out.xyz") +
               ". The output file extension must be .jam, .jbc or .isc.";
    }

protected:
    test_support::TempDir m_in;
    test_support::TempDir m_out;
    test_support::TempDir m_tmp;
    std::optional<test_support::ScopedEnv> m_tmpdir;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    bool m_result = true;
};

TEST_F(JamDriver, ChainChecksPostTheirMessageFailAndWriteNothing) {
    auto exam = [](unsigned index) {
        return [index](PGMIO_JAM& w) {
            w.set_exam_only_file(true);
            w.set_exam_device_index(index);
        };
    };
    auto remote = [](PGMIO_JAM& w) { w.set_rmt_upd_file("base.pof", true); };
    auto local = [](PGMIO_JAM& w) { w.set_rmt_upd_file("base.pof", false); };
    auto local_page1 = [](PGMIO_JAM& w) {
        w.set_rmt_upd_file("base.pof", false);
        w.set_page1_addr(0x40);
    };
    const struct {
        const char* what;
        std::vector<ELEMENT_SPEC> chain;
        std::function<void(PGMIO_JAM&)> setup;
        const char* output;
        std::function<std::string(const JamDriver&)> expected;
    } cases[] = {
        {"empty chain", {}, {}, "out.xyz",
         [](const JamDriver&) {
             return std::string("E 210000 No programming file specified for JEDEC STAPL Format File, Jam STAPL Byte "
                                "Code 2.0 File, Serial Vector Format File, or In System Configuration File");
         }},
        {"empty chain, examine-only", {}, exam(0), "out.xyz",
         [](const JamDriver&) {
             return std::string("E 210005 Device index 0 is not associated with a specified programming file");
         }},
        {"examined device past the chain", {{"YLVERIID1"}}, exam(1), "out.xyz",
         [](const JamDriver&) {
             return std::string("E 210005 Device index 1 is not associated with a specified programming file");
         }},
        {"examined device in the chain", {{"YLVERIID1"}}, exam(0), "out.xyz",
         [](const JamDriver& t) { return t.reached_writing(); }},
        {"unsupported input extension", {{"TRENN10KD1", "a.pof"}, {"YLVERIID1", "x.xyz"}}, {}, "out.xyz",
         [](const JamDriver& t) {
             return "E 210010 Can't use programming file " + t.in("x.xyz") +
                    " because it contains an unsupported file extension";
         }},
        {"compressed input judged by its inner extension", {{"TRENN10KD1", "a.pof"}, {"YLVERIID1", "x.xyz.gz"}}, {}, "out.xyz",
         [](const JamDriver& t) {
             return "E 210010 Can't use programming file " + t.in("x.xyz.gz") +
                    " because it contains an unsupported file extension";
         }},
        {"compressed programmer object file", {{"YLVERIID1", "x.pof.gz"}}, {}, "out.xyz",
         [](const JamDriver& t) { return t.reached_writing(); }},
        {"input without extension", {{"YLVERIID1", "design"}}, {}, "out.xyz",
         [](const JamDriver& t) { return t.reached_writing(); }},
        {"upper-case input extension", {{"YLVERIID1", "X.POF"}}, {}, "out.xyz",
         [](const JamDriver& t) { return t.reached_writing(); }},
        {"two GALLOCH difference files", {{"SYNGAL", "a.pof"}, {"SYNGAL", "b.pof"}}, remote, "out.xyz",
         [](const JamDriver&) {
             return std::string(
                 "E 210043 Can't generate difference programming file for more than one programming file");
         }},
        {"one GALLOCH difference file", {{"SYNGAL", "a.pof"}, {"YLVERIID1", "b.pof"}}, remote, "out.xyz",
         [](const JamDriver& t) { return t.reached_writing(); }},
        {"local update without page 1", {{"YLVERIID1", "a.pof"}}, local, "out.xyz",
         [](const JamDriver&) {
             return std::string("O 210057 Page settings for Programmer Object File for Local Update are illegal");
         }},
        {"local update with page 1", {{"YLVERIID1", "a.pof"}}, local_page1, "out.xyz",
         [](const JamDriver& t) { return t.reached_writing(); }},
        {"two devices for one ISC file", {{"YLVERIID1", "a.pof"}, {"TRENN10KD1", "b.pof"}}, {}, "out.isc",
         [](const JamDriver&) {
             return std::string("E 210043 Can't generate isc file for more than one programming file");
         }},
        {"TRENN6K with a file", {{"TRENN6KD1", "a.pof"}}, {}, "out.xyz",
         [](const JamDriver&) {
             return std::string("E 210004 TRENN 6000 devices can only be bypassed without any programming action "
                                "performed on them");
         }},
        {"OLVAN9000 with a file", {{"OLVAN9000D1", "a.pof"}}, {}, "out.xyz",
         [](const JamDriver&) {
             return std::string("E 210066 JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector "
                                "Format Files, and In System Configuration Files do not support OLVAN9000D1 device");
         }},
        {"serial configuration device with a file", {{"SYNASC1K", "a.pof"}}, {}, "out.xyz",
         [](const JamDriver&) {
             return std::string("E 210066 JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector "
                                "Format Files, and In System Configuration Files do not support SYNASC1K device");
         }},
        {"family without data rules, with a file", {{"OVANTHD1", "a.pof", true}}, {}, "out.xyz",
         [](const JamDriver&) {
             return std::string("E 210066 JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector "
                                "Format Files, and In System Configuration Files do not support OVANTHD1 device");
         }},
        {"family without data rules, examine-only", {{"OVANTHD1"}}, exam(0), "out.xyz",
         [](const JamDriver& t) { return t.reached_writing(); }},
        {"register-size family without records", {{"OLVAN3000AD1", "a.pof", true, false}}, {}, "out.xyz",
         [](const JamDriver&) {
             return std::string("E 210066 JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector "
                                "Format Files, and In System Configuration Files do not support OLVAN3000AD1 device");
         }},
        {"register-size family with records", {{"OLVAN3000AD1", "a.pof", true}}, {}, "out.xyz",
         [](const JamDriver& t) { return t.reached_writing(); }},
        {"algorithm element refused by the engine", {{"YLVERIID1", "", false, true, "k.xyz"}}, exam(0), "out.xyz",
         [](const JamDriver& t) {
             return "E 210010 Can't use programming file " + t.in("k.xyz") +
                    " because it contains an unsupported file extension";
         }},
    };
    for (const auto& c : cases) {
        build(c.chain);
        const std::vector<std::string> lines = run(c.output, c.setup);
        EXPECT_FALSE(m_result) << c.what;
        EXPECT_EQ(lines, std::vector<std::string>{c.expected(*this)}) << c.what;
        EXPECT_TRUE(files(m_out.path()).empty()) << c.what;
        EXPECT_TRUE(files(m_tmp.path()).empty()) << c.what;
    }
}

// The data length and chain-content flags of one device that the writer's
// own sections serve, by family.
class JamDriverFamilies : public JamDriver {
protected:
    struct RESULT {
        bool ok = false;
        unsigned length = 0;
        int flags = 0;
    };
    RESULT data_length(PGMIO_JAM& writer, int flags_before = 0) {
        RESULT r;
        r.flags = flags_before;
        r.ok = writer.device_data_length(m_chain[0], m_chain[0]->get_pcf_info(), &r.length, &r.flags);
        return r;
    }
};

TEST_F(JamDriverFamilies, EachFamilyRowGivesItsLengthAndFlags) {
    const struct {
        const char* device;
        unsigned length;        // with the writer's configuration size 32
        unsigned length_large;  // with a configuration size of 200
        int flags;
    } cases[] = {
        {"YLVERIID1", 176, 200, JAM_CHAIN_SRAM},          // SRAM families
        {"ORMANDVD1", 176, 200, JAM_CHAIN_SRAM},          // key-capable family, no key element
        {"TRENN10KD1", 32, 200, JAM_CHAIN_SRAM},          // older SRAM families
        {"OLVAN3000AD1", 12, 12, JAM_CHAIN_OLVAN7000AE},  // address register
        {"SYNOLS", 20, 20, JAM_CHAIN_OLVAN7000},
        {"RENDLED1", 304, 304, JAM_CHAIN_OLVANII},
        {"SYNGALJTAG", 48, 48, JAM_CHAIN_GALLOCH},  // word-line register
        {"SYNLCV2", 40, 40, JAM_CHAIN_LCV},
        {"OVANTHD1", 1, 1, 0},  // no row: one bit through the device
    };
    for (const auto& c : cases) {
        build({{c.device}});
        for (unsigned size : {32u, 200u}) {
            PGMIO_JAM writer;
            writer.set_exam_only_file(true);
            writer.m_trailer_size = size;
            const RESULT r = data_length(writer);
            EXPECT_TRUE(r.ok) << c.device;
            EXPECT_EQ(r.length, size == 32 ? c.length : c.length_large) << c.device << " size " << size;
            EXPECT_EQ(r.flags, c.flags) << c.device;
        }
    }
}

TEST_F(JamDriverFamilies, DevicesWithoutNeedGetNoDataAndRefusedFamiliesStop) {
    build({{"YLVERIID1"}});
    PGMIO_JAM plain;
    const RESULT none = data_length(plain);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(none.flags, 0);

    build({{"TRENN6KD1"}});
    PGMIO_JAM exam;
    exam.set_exam_only_file(true);
    EXPECT_EQ(test_support::internal_error([&] { data_length(exam); }), "Unsupported Device");
}

TEST_F(JamDriverFamilies, ASecondSerialConfigurationDeviceGetsNoDataUnlessUserSetting79) {
    build({{"SYNASC1K"}});
    PGMIO_JAM writer;
    writer.set_exam_only_file(true);
    const RESULT second = data_length(writer, JAM_CHAIN_SFL);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.length, 0u);
    EXPECT_EQ(second.flags, JAM_CHAIN_SFL);

    // With the setting the device is judged like the first: a serial
    // configuration device that no loader element drives is refused.
    cfg_test_set_value("pgm_user_ini_79", "on");
    MSG_RECORDER recorder;
    EXPECT_FALSE(data_length(writer, JAM_CHAIN_SFL).ok);
    EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210066});
}

TEST_F(JamDriver, FailedWriteLeavesTheEarlierFileAndNoTemporaryFile) {
    // An empty device-database root has no template: each output kind fails
    // in its writing step.
    build({{"YLVERIID1", "a.pof"}});
    fs::create_directories(m_in.path() / "root");
    test_support::ScopedEnv root("VELLUM_DEVICEDB", (m_in.path() / "root").string());
    for (const char* name : {"out.jam", "out.jbc"}) {
        test_support::write_text(m_out.path() / name, "earlier");
        EXPECT_FALSE(run(name).empty()) << name;
        EXPECT_FALSE(m_result) << name;
        EXPECT_EQ(test_support::read_text(m_out.path() / name), "earlier") << name;
        EXPECT_EQ(files(m_out.path()), std::vector<std::string>{name}) << name;
        EXPECT_EQ(files(m_tmp.path()), std::vector<std::string>{}) << name;
        fs::remove(m_out.path() / name);
    }
}

TEST_F(JamDriver, SummaryNamesEachDeviceAndItsFile) {
    build({{"YLVERIID1", "a.pof"}, {"TRENN10KD1"}});
    PGMIO_JAM writer;
    writer.m_device_chain = &m_chain;
    EXPECT_EQ(writer.chain_summary(),
              "\nDevice 1 (YLVERIID1; " + in("a.pof") + ")\nDevice 2 (TRENN10KD1; <bypass>)");
}

}  // namespace

// Runs with a template of our own: a device-database root holding only
// "stapl/jam2.jam", set once the chain's records are read.
class JamDriverOutputs : public JamDriver {
protected:
    void use_template(const std::string& text) {
        fs::create_directories(m_in.path() / "root" / "stapl");
        test_support::write_text(m_in.path() / "root" / "stapl" / "jam2.jam", text);
        m_root.emplace("VELLUM_DEVICEDB", (m_in.path() / "root").string());
    }
    void TearDown() override {
        m_root.reset();
        JamDriver::TearDown();
    }
    std::optional<test_support::ScopedEnv> m_root;
};

// A program of plain lines only: no section, so no device data is asked for.
constexpr const char* k_program =
    "ACTION RUN = DO_RUN;\n"
    "PROCEDURE DO_RUN;\n"
    "ENDPROC;\n";

TEST_F(JamDriverOutputs, TextAndByteCodeAreCommittedUnderTheOutputNameOnly) {
    build({{"YLVERIID1", "a.pof"}, {"TRENN10KD1"}});
    use_template(k_program);
    const std::string summary = "I 210117 Created JAM or JBC file for the specified chain: \nDevice 1 (YLVERIID1; " +
                                in("a.pof") + ")\nDevice 2 (TRENN10KD1; <bypass>)";
    for (const char* name : {"out.jam", "out.jbc"}) {
        test_support::write_text(m_out.path() / name, "earlier");
        EXPECT_EQ(run(name), std::vector<std::string>{summary}) << name;
        EXPECT_TRUE(m_result) << name;
        EXPECT_EQ(files(m_out.path()), std::vector<std::string>{name}) << name;
        EXPECT_EQ(files(m_tmp.path()), std::vector<std::string>{}) << name;
        const std::string written = test_support::read_text(m_out.path() / name);
        EXPECT_NE(written, "earlier") << name;
        if (std::string(name) == "out.jam") {
            EXPECT_EQ(written.substr(0, std::string(k_program).size()), k_program);
            EXPECT_EQ(written.find("CRC "), std::string(k_program).size());
        } else {
            EXPECT_EQ(written.find("ACTION"), std::string::npos) << "byte code, not text";
        }
        fs::remove(m_out.path() / name);
    }
}

TEST_F(JamDriverOutputs, FailedCompileLeavesNoByteCodeAndNamesTheCompilersMessage) {
    build({{"YLVERIID1", "a.pof"}});
    use_template("NOTE \"KEY WITHOUT VALUE\";\n");
    test_support::write_text(m_out.path() / "out.jbc", "earlier");
    const std::vector<std::string> lines = run("out.jbc");
    EXPECT_FALSE(m_result);
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "E 20398 Failed to create JBC file " + out("out.jbc") + ". ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(lines[0].size(), prefix.size()) << "the compiler's message";
    EXPECT_EQ(test_support::read_text(m_out.path() / "out.jbc"), "earlier");
    EXPECT_EQ(files(m_out.path()), std::vector<std::string>{"out.jbc"});
    EXPECT_EQ(files(m_tmp.path()), std::vector<std::string>{});
}

TEST_F(JamDriverOutputs, UncompressedSettingTurnsCompressionOff) {
    build({{"YLVERIID1", "a.pof"}});
    use_template(k_program);
    for (const char* setting : {"off", "on"}) {
        cfg_test_set_value("pgmio_gen_uncmp_jam_file", setting);
        bool compressed = true;
        run("out.jam", {}, [&](PGMIO_JAM& w) { compressed = w.is_cmp_file(); });
        EXPECT_TRUE(m_result) << setting;
        EXPECT_EQ(compressed, std::string(setting) == "off") << setting;
        fs::remove(m_out.path() / "out.jam");
    }
}

TEST_F(JamDriverOutputs, FailingSectionLeavesTheEarlierFileAsItWas) {
    // The serial-flash-loader section asks the data generators, which refuse
    // after the program's first lines were written: the enhanced loader
    // arrays cannot serve the 16-byte pages of the element's flash.
    build({{"SYNROAD"}});
    auto* flash = new PGMIO_SEC_BITFIELD(131072, false);
    flash->set_device_name("SYNASC4K");
    flash->set_sfl(true);
    auto* mapping = new PGMIO_FLASH_MAPPING();
    auto* page = new PGMIO_LOGICAL_ADDR_DATA();
    page->set_name("Page_0");
    page->set_locked(false);
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, page);
    flash->set_flash_mapping(mapping);
    auto* image = new PGMIO_BITFIELD("test", 1024, false, 0, false, 0, false, 0, false);
    image->set_sec_bitfield(flash);
    image->set_number_of_flash(1);
    m_chain[0]->set_bitfield(image);
    m_chain[0]->get_path() = FIO_PATH(in("a.jic"));
    m_chain[0]->get_pcf_info()->set_obj_loaded(true);
    cfg_test_set_value("pgm_user_ini_79", "on");
    // The flash's records are read before the root holds the template only.
    const ZOD_AVOICE* asc = ZOD_AVOICE_INDEX::lookup_device("SYNASC4K");
    ASSERT_NE(asc->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(asc->get_pcf())), nullptr);
    use_template(std::string(k_program) + "#GENERATE SFL\n");
    for (const char* name : {"out.jam", "out.jbc"}) {
        test_support::write_text(m_out.path() / name, "earlier");
        const std::vector<std::string> lines = run(name);
        EXPECT_FALSE(m_result) << name;
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_EQ(lines[0].substr(0, 9), "E 210066 ") << name;
        EXPECT_EQ(test_support::read_text(m_out.path() / name), "earlier") << name;
        EXPECT_EQ(files(m_out.path()), std::vector<std::string>{name}) << name;
        EXPECT_EQ(files(m_tmp.path()), std::vector<std::string>{}) << name;
        fs::remove(m_out.path() / name);
    }
}

// Key-programming elements read from the EKP samples.
TEST_F(JamDriverFamilies, TheLastKeyElementDecidesTheKeyFamilyBits) {
    auto element = [&](const char* name) {
        const fs::path p = fs::path(VELLUM_BINARY_DIR) / "samples" / name;
        EXPECT_TRUE(fs::exists(p)) << p << " is missing: build the `samples` target";
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
        e->set_path(FIO_PATH(p.string()));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false)) << name;
        EXPECT_TRUE(e->is_ekp(true)) << name;
        return e;
    };
    auto dunmirel = element("dunmirel.ekp");
    auto ormandv = element("ormandv.ekp");
    auto marrowick = element("mk.ekp");
    auto secure_bit = [](PGM_CHAIN_ELEMENT* e) {
        return (e->get_bitfield()->get_jam_device_type() & 0x80u) != 0 ? JAM_CHAIN_KEY_SECURE : 0;
    };
    auto key_bits = [](PGM_CHAIN_ELEMENT* e) {
        return std::max(e->get_bitfield()->get_n_fuse_bits(), e->get_bitfield()->get_n_key_bits());
    };
    // The samples differ in the bit this test follows.
    ASSERT_NE(secure_bit(dunmirel.get()), secure_bit(ormandv.get()));

    PGMIO_JAM writer;
    auto run_element = [&](PGM_CHAIN_ELEMENT* e, int flags, unsigned* length) {
        EXPECT_TRUE(writer.device_data_length(e, e->get_pcf_info(), length, &flags));
        return flags;
    };
    unsigned length = 0;
    int flags = run_element(dunmirel.get(), 0, &length);
    EXPECT_EQ(length, key_bits(dunmirel.get()));
    EXPECT_EQ(flags, JAM_CHAIN_ANY_KEY | JAM_CHAIN_KEY | JAM_CHAIN_KEY_OTHER_FAMILY | secure_bit(dunmirel.get()));
    flags = run_element(ormandv.get(), flags, &length);
    EXPECT_EQ(length, key_bits(ormandv.get()));
    EXPECT_EQ(flags, JAM_CHAIN_ANY_KEY | JAM_CHAIN_KEY | JAM_CHAIN_KEY_SECURE_FAMILY | secure_bit(ormandv.get()));
    flags = run_element(dunmirel.get(), flags, &length);
    EXPECT_EQ(flags, JAM_CHAIN_ANY_KEY | JAM_CHAIN_KEY | JAM_CHAIN_KEY_OTHER_FAMILY | secure_bit(dunmirel.get()));

    // A MARROWICK key element: 32 bits and its own flag only.
    EXPECT_EQ(run_element(marrowick.get(), 0, &length), JAM_CHAIN_MARROWICK_KEY);
    EXPECT_EQ(length, 32u);
}

TEST_F(JamDriver, TemporaryTextFileIsOwnerOnlyInTheRequestsSideFolder) {
    PGMIO_JAM writer;
    // A side file: none without the caller's side folder.
    EXPECT_FALSE(writer.get_tmp_fname());
    GEN_SIDE_FOLDER side;
    ASSERT_TRUE(writer.get_tmp_fname());
    const fs::path file(writer.tmp_fname);
    EXPECT_EQ(file.parent_path(), side.path());
    EXPECT_EQ(file.parent_path().parent_path(), m_tmp.path());
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(file.filename().string().substr(0, 3), "JAM");
    EXPECT_EQ(file.extension(), ".jam");
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(file);
}

// Parallel-flash-loader elements: an SYNIMG16 element with parallel flash
// children set up as a chain description file does.
TEST_F(JamDriverFamilies, ParallelFlashLoaderElementsTakeAtLeast25BitsAndOneFlashOnly) {
    const ZOD_AVOICE* host = ZOD_AVOICE_INDEX::lookup_device("SYNIMG16");
    ASSERT_NE(host, nullptr);
    PGMIO_JAM writer;
    writer.set_exam_only_file(true);

    PGM_CHAIN_ELEMENT one(host);
    std::string flash = "CFI_16KB";
    ASSERT_TRUE(one.setup_cfi_child_device(&flash, 0, false));
    ASSERT_TRUE(one.is_pfl());
    unsigned length = 0;
    int flags = 0;
    EXPECT_TRUE(writer.device_data_length(&one, one.get_pcf_info(), &length, &flags));
    EXPECT_EQ(length, 25u);
    EXPECT_EQ(flags, JAM_CHAIN_PFL);

    PGM_CHAIN_ELEMENT two(host);
    ASSERT_TRUE(two.setup_cfi_child_devices(std::vector<std::string>{"CFI_16KB", "CFI_32KB"}, 0, 2));
    ASSERT_TRUE(two.is_pfl());
    ASSERT_TRUE(two.is_multiple_flash());
    MSG_RECORDER recorder;
    flags = 0;
    EXPECT_FALSE(writer.device_data_length(&two, two.get_pcf_info(), &length, &flags));
    EXPECT_EQ(test_support::message_lines(recorder),
              std::vector<std::string>{"E 210112 PFL multiple flash programming is not supported in Jam, JBC or SVF "
                                       "files."});
}

TEST_F(JamDriver, SummaryNamesParallelFlashChildren) {
    // A parallel flash child is named with its file when both it and the
    // element have one, and by its device's name (not the display name,
    // whose "Kb" would be another size).
    const ZOD_AVOICE* host = ZOD_AVOICE_INDEX::lookup_device("SYNIMG16");
    ASSERT_NE(host, nullptr);
    const struct {
        bool element_file;
        const char* child_file;
        const char* expected;
    } cases[] = {
        {true, "flash.hex", " with CFI_16KB (<in>/flash.hex)"},
        {false, "flash.hex", " with CFI_16KB (<bypass>)"},  // no programming file
        {true, "", " with CFI_16KB (<bypass>)"},            // no child file
    };
    for (const auto& c : cases) {
        PGM_CHAIN_ELEMENT element(host);
        std::string flash = "CFI_16KB";
        ASSERT_TRUE(element.setup_cfi_child_device(&flash, 0, false));
        if (c.element_file) element.get_path() = FIO_PATH(in("a.pof"));
        if (*c.child_file != 0) {
            FIO_PATH child(in(c.child_file));
            element.set_child_filename(0, child);
        }
        std::vector<PGM_CHAIN_ELEMENT*> chain{&element};
        PGMIO_JAM writer;
        writer.m_device_chain = &chain;
        std::string expected = std::string("\nDevice 1 (SYNIMG16; ") + (c.element_file ? in("a.pof") : "<bypass>") +
                               ")" + c.expected;
        const size_t at = expected.find("<in>");
        if (at != std::string::npos) expected.replace(at, 4, m_in.path().string());
        EXPECT_EQ(writer.chain_summary(), expected) << c.element_file << " " << c.child_file;
    }
}

TEST_F(JamDriverOutputs, EngineSetupFailureFailsTheFile) {
    // An element the unified engine serves, under a root whose algorithm
    // table is there but whose API procedure library is missing.
    const fs::path sample = fs::path(VELLUM_BINARY_DIR) / "samples" / "orveltarnd1.sof";
    ASSERT_TRUE(fs::exists(sample)) << sample << " is missing: build the `samples` target";
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
    e->set_path(FIO_PATH(sample.string()));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, true));
    m_chain = {e.get()};
    fs::create_directories(m_in.path() / "root" / "algolib");
    fs::copy_file(fs::path(gen_get_device_db_fullpath()) / "algolib" / "algorithms.json",
                  m_in.path() / "root" / "algolib" / "algorithms.json");
    use_template(k_program);
    test_support::write_text(m_out.path() / "out.jam", "earlier");
    EXPECT_EQ(run("out.jam"), std::vector<std::string>{"E 210006 Can't save or open file " +
                                                       FIO_PATH((m_in.path() / "root" / "stapl" / "jam2_api.jam")
                                                                    .string())
                                                           .fullpath()});
    EXPECT_FALSE(m_result);
    EXPECT_EQ(test_support::read_text(m_out.path() / "out.jam"), "earlier");
    EXPECT_EQ(files(m_out.path()), std::vector<std::string>{"out.jam"});
    EXPECT_EQ(files(m_tmp.path()), std::vector<std::string>{});
}

}  // namespace jam_driver_test
