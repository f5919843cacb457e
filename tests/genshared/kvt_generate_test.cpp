// The generation road of KVT_UTIL::generate and the checks it adds to
// KVT_UTIL::check: the setup each output type hands the page writer (a
// recording write_bitstream through the engine's seam), the chain the JTAG
// outputs hand the STAPL writer (a recording writer), 20397 per file
// written and 20398 for a road that answered true without its file, the
// refused types decided before anything runs, and check's 19516 table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "genshared/genshared.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "pgmio_xml_enum_export.h"
#include "pr/pr_fixture.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared_xml.h"
#include "support/test_support.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_generate_test {

namespace {

namespace fs = std::filesystem;
using P = DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM;
using PAGES = std::vector<PGMIO_LOGICAL_PAGE*>;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Ends in a slash, so a sample's file name is appended as it stands. The samples lie in the build
// tree, and the tests copy what they need into their own temporary folder before using it.
const std::string k_samples = std::string(VELLUM_BINARY_DIR) + "/samples/";

// Each message becomes "<id>: <text>", such as "20397: Created Raw Binary File file /x/out.rbf".
// Comparing the whole vector with an expected one pins the ids, the wording, the order and the
// absence of further messages in one expectation.
std::vector<std::string> messages(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const auto& r : recorder.records()) out.push_back(std::to_string(r.id) + ": " + r.text);
    return out;
}

// For expectations that care which messages came and in what order, but not how they are worded.
std::vector<unsigned> ids(const MSG_RECORDER& recorder) {
    std::vector<unsigned> out;
    for (const auto& r : recorder.records()) out.push_back(r.id);
    return out;
}

// What the page writer was handed.
struct SEEN {
    int calls = 0;
    std::string output;
    std::string device;
    std::string helper_device;
    // Starts at a value that is not one of the schemes expected here, so a scheme that was not
    // recorded does not pass for a real one.
    int scheme = -1;
    unsigned n_pages = 0;
    // This list and the next four are parallel: entry n of each belongs to page n of the setup.
    // With partitions P1 and P2, page_names[1] is "P2" and sofs[1] is the image assigned to it.
    std::vector<std::string> page_names;
    std::vector<int> address_modes;
    std::vector<unsigned> start_addresses;
    std::vector<unsigned> end_addresses;
    std::vector<std::string> sofs;
    bool rbf = false, ttf = false, hex = false, pof = false, pfl = false;
    bool cvp_file = false, hps_file = false, cvp_element = false;
    // Both stay empty when the setup does not ask for the file, so comparing with "" checks that
    // no such file was requested.
    std::string map, rpd;
    bool sof_rpd = false;
    bool rpd_little_endian = false;
    unsigned hex_start = 0;
    bool count_up = false;
    unsigned n_partitions = 0, n_mbrs = 0;
    bool compiler_flow = false;
    bool on_die_options = false;
    // 0 stands both for a disabled option and for an enabled one of value 0, so a test that wants
    // to see the option arrive has to give it a value other than 0.
    uint32_t watchdog = 0, fallback = 0;
    // use_ssmclk and relative start out true, the opposite of what the tests look for. An
    // EXPECT_FALSE on them therefore shows that the value was read from the setup and is not the
    // initial one.
    bool spi = false, use_ssmclk = true;
    bool relative = true;
    unsigned puf_start = 0, file_system_start = 0, file_system_size = 0;
};

// Copies what the expectations need out of the setup by value, so they can run after generate has
// returned and do not hold on to the setup. The device and helper device names are dereferenced
// directly: the setup must have both, if need be as a word such as "NONE".
SEEN record(const PGMIO_CCF& setup) {
    SEEN seen;
    seen.output = setup.get_output_file().fullpath();
    seen.device = *setup.get_device();
    seen.helper_device = *setup.get_hlpr_device();
    seen.scheme = setup.get_passive_prog_mode();
    seen.n_pages = setup.get_n_pages();
    // Reads the image at position (0, 0) of each page, which is enough here because each partition
    // of these tests has one bitstream assigned to it.
    for (unsigned page = 0; page < setup.get_n_pages(); ++page) {
        seen.page_names.push_back(setup.get_page_user_name(page));
        seen.address_modes.push_back(setup.get_addr_scheme(page));
        seen.start_addresses.push_back(setup.get_start_address(page));
        seen.end_addresses.push_back(setup.get_end_address(page));
        // The file name alone is kept, so an expectation can say "in.sof" without the path of the
        // temporary folder.
        seen.sofs.push_back(fs::path(setup.get_sof_file(0, 0, page).fullpath()).filename().string());
        // A page may have no element. The flag is gathered over the pages: one page with CvP
        // enabled is enough to set it.
        if (const PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, page))
            seen.cvp_element = seen.cvp_element || element->get_cvp_pcie_enabled_flag();
    }
    const PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    seen.rbf = options->create_rbf_file();
    seen.ttf = options->create_ttf_file();
    seen.hex = options->create_hex_file();
    seen.pof = options->create_pof_file();
    seen.pfl = options->create_pfl_file();
    seen.cvp_file = setup.get_create_cvp_file();
    seen.hps_file = setup.get_create_hps_iocsr_file();
    // The path is taken when the setup says the file is wanted, and is left empty otherwise. The
    // raw programming data path on the next line follows the same rule.
    if (setup.get_mem_map_file()) seen.map = setup.get_mem_map_file_path().fullpath();
    if (setup.get_auto_create_rpd()) seen.rpd = setup.get_auto_create_rpd_path().fullpath();
    seen.sof_rpd = setup.get_sof_rpd();
    seen.rpd_little_endian = setup.get_rpd_little_endian();
    seen.hex_start = options->get_hex_start_address();
    seen.count_up = options->hex_address_count_up();
    seen.relative = options->get_relative_address();
    seen.puf_start = options->get_puf_start_address();
    seen.file_system_start = options->get_file_system_start_address();
    seen.file_system_size = options->get_file_system_size();
    seen.n_partitions = setup.get_n_partitions();
    seen.n_mbrs = setup.get_n_mbrs();
    seen.compiler_flow = setup.compiler_flow();
    // A setup without on-die options answers null here. on_die_options then stays false and the
    // fields below keep their initial values, which is why a test asserts on_die_options before it
    // looks at them.
    if (const DSET_MK_DEV_OPTIONS_INFO* info = setup.get_internal_configuration_option()) {
        seen.on_die_options = true;
        // The enable flag and the value are folded into one number: enabled with 4660 gives 4660,
        // disabled gives 0 whatever value the record holds. The fallback address is treated alike.
        seen.watchdog = info->watchdog_enabled ? info->watchdog_value : 0;
        seen.fallback = info->fallback_enabled ? info->fallback_address : 0;
        seen.spi = info->spi;
        seen.use_ssmclk = info->use_ssmclk;
    }
    return seen;
}

// The usual course of a test: tree_for builds a tree that is complete for one output type, set and
// secondary add to it or spoil it, and generate runs it with the recording page writer. The
// expectations then look at seen, calls, the recorder and the files in dir. These members live as
// long as the test, so a test that loops over cases clears what it compares at the start of each
// turn.
class KvtGenerate : public ::testing::Test {
protected:
    // Puts process-wide state back first, so that a preceding test's state, JTAG writer or
    // settings do not reach this one. The samples are then copied under short names. in.sof is the
    // SYNROAD image, which is why that device turns up in expectations that name none in their
    // tree; in.pof and in.jic come from SYNIMG16.
    void SetUp() override {
        kvt_genshared_test_state() = KVT_GENSHARED_TEST_STATE{};
        KVT_UTIL_TEST::restore();
        cfg_test_clear();
        cfg_close_ini_file();
        fs::copy_file(k_samples + "synroad.sof", dir / "in.sof");
        fs::copy_file(k_samples + "synimg16.pof", dir / "in.pof");
        fs::copy_file(k_samples + "synimg16.jic", dir / "in.jic");
    }
    // Clears the settings again for whatever runs next in the process. The JTAG writer is not put
    // back here, so a test that installs one calls KVT_UTIL_TEST::restore itself.
    void TearDown() override {
        cfg_test_clear();
        cfg_close_ini_file();
    }

    // Adds to an item that the tree already holds when the pairs carry its id: {id "Bitstream_1",
    // encryption "1"} switches encryption on for the bitstream tree_for made, while a new id makes
    // a new item. The assertion leaves this helper and not the calling test, which goes on with
    // the tree as it is.
    void set(DOR_EZOZEZ_XML_KVT_KVT& tree, DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group, const KVT_OPTION_PAIRS& pairs) {
        ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, group, pairs));
    }

    // A tree as brenna builds it for "-c <input> out.<type>": one bitstream,
    // and for a type with a configuration device a flash device with the
    // partition P1 it is assigned to.
    std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT> tree_for(const std::string& type, const std::string& input = "in.sof",
                                                     const KVT_OPTION_PAIRS& output_options = {}) {
        auto tree = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
        set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(119), (dir / input).string()}});
        // A type whose configuration device family is not empty, such as POF, needs a flash device
        // between output and bitstream. For the others, such as RBF, the family is empty and the
        // output refers to the bitstream directly.
        const bool flash = !KVT_DB::get_config_device_family(KVT_DB::find_file_type_by_xml_name(type)).empty();
        KVT_OPTION_PAIRS pairs = {{P(79), type}, {P(78), dir.path().string()}, {P(69), "out"}};
        // The output refers to its source by id, as text. The flash device it may name here is
        // added further down, after the output file, so the order of the set calls does not matter
        // to the reference.
        pairs.push_back(flash ? KVT_OPTION_PAIR{P(64), "Flash_Device_1"} : KVT_OPTION_PAIR{P(65), "Bitstream_1"});
        // The caller's options go into the same call as the type, folder and name, so they belong
        // to this output file from the start.
        pairs.insert(pairs.end(), output_options.begin(), output_options.end());
        set(*tree, KVT_CMD_OPT_OUTPUT_FILE, pairs);
        // P1 gets "auto" for both its start and its end, and Bitstream_1 is assigned to it. Tests
        // with more pages add P2, P3 and so on to this same Flash_Device_1.
        if (flash) {
            set(*tree, KVT_CMD_OPT_FLASH_DEVICE,
                {{P(118), "Flash_Device_1"}, {P(87), "P1"}, {P(84), "auto"}, {P(85), "auto"}});
            set(*tree, KVT_CMD_OPT_ASSIGNMENT, {{P(13), "P1"}, {P(10), "Bitstream_1"}});
        }
        return tree;
    }

    // Adds a secondary file to an output the tree already has. output_type picks that output, so
    // it must be the type given to tree_for or to an earlier set. No folder is given: the file
    // lands beside its output, as the expectations on full("out.map") show.
    void secondary(DOR_EZOZEZ_XML_KVT_KVT& tree, const std::string& output_type, const std::string& type,
                   const std::string& name, const KVT_OPTION_PAIRS& extra = {}) {
        KVT_OPTION_PAIRS pairs = {{P(79), output_type}, {P(36), type}, {P(37), name}};
        // The extra options travel with the secondary file's type and name, which makes them
        // options of that file and not of the output it belongs to. The bit swap of a secondary
        // .rpd is given this way.
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        set(tree, KVT_CMD_OPT_OUTPUT_FILE, pairs);
    }

    // Runs generate with a page writer that records the setup and writes
    // `file` (relative to the folder; nothing when empty).
    bool generate(DOR_EZOZEZ_XML_KVT_KVT& tree, const std::vector<std::string>& files) {
        PGMIO_F2P_SEAM seam;
        // Answers true whatever it wrote. Fewer files than the request needs therefore plays a
        // writer that claims a success it did not have, and an empty list plays one that wrote
        // nothing. When a request calls the writer twice, seen holds the later setup and calls
        // counts both. calls is not reset here.
        seam.write_bitstream = [&](PAGES& pages, PAGES&, PGMIO_CCF* setup, std::vector<std::string>*, uint32_t) {
            // An EXPECT and not an ASSERT: a failing ASSERT returns without a value, which a
            // lambda answering bool cannot do.
            EXPECT_EQ(pages.size(), setup->get_n_pages());
            seen = record(*setup);
            ++calls;
            for (const std::string& file : files) write_output(dir / file, "written");
            return true;
        };
        // Declared after the seam, hence destroyed before it when the function returns. The writer
        // above refers to locals and to the files argument, so it must not stay installed beyond
        // this call.
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        return KVT_UTIL::generate(&tree);
    }

    // Resolves links in the temporary folder's own path, because the setups and receipts compared
    // here carry the resolved path. The file itself need not exist: its name is simply appended.
    // Many of the check cases at the end compare with the folder as it was given instead.
    std::string full(const std::string& name) const { return fs::weakly_canonical(dir.path()).string() + "/" + name; }

    // Writes as the page writers do: through a temporary file, which the
    // request's batch holds until the request ends.
    static void write_output(const fs::path& file, const std::string& text) {
        // weakly_canonical accepts a path whose last part does not exist yet, which is the normal
        // case for an output. Since the text waits in a temporary file, a test that expects the
        // request to fail can call this and still demand that the target is absent afterwards.
        EXPECT_TRUE(FIO_TEMP_OUTPUT::write_whole(fs::weakly_canonical(file).string(), text.data(), text.size()));
    }

    TempDir dir;
    MSG_RECORDER recorder;
    // The setup of the latest page writer call. It is not cleared between runs, so it says
    // something about a run only when calls shows that the writer was reached.
    SEEN seen;
    int calls = 0;
};

// ------------------------------------------------------ setups per output

TEST_F(KvtGenerate, EachOutputTypeHandsThePageWriterItsSetup) {
    // One output per case. The file is what the recording writer has to write for the request to
    // count as a success, and expect looks at the recorded setup after generate has returned.
    struct CASE {
        const char* name;
        std::string type;
        KVT_OPTION_PAIRS output_options;
        std::string file;  // what the writer writes
        std::function<void(const SEEN&)> expect;
    };
    const std::vector<CASE> cases = {
        {"raw_binary", "RBF", {}, "out.rbf",
         [&](const SEEN& s) {
             // A raw binary has no configuration device: the device reads "NONE", there is a
             // single page, and of the file switches only the raw binary's is on.
             EXPECT_EQ(s.output, full("out.rbf"));
             EXPECT_EQ(s.device, "NONE");
             EXPECT_TRUE(s.rbf);
             EXPECT_FALSE(s.ttf || s.hex || s.pof || s.pfl);
             EXPECT_EQ(s.n_pages, 1u);
             EXPECT_EQ(s.sofs, std::vector<std::string>{"in.sof"});
             EXPECT_TRUE(s.rpd_little_endian);  // no bit swap: bytes unchanged
         }},
        {"tabular_text", "TTF", {}, "out.ttf", [&](const SEEN& s) { EXPECT_TRUE(s.ttf && !s.rbf); }},
        // The raw programming data of the SRAM image: the raw output
        // phase's file, with no configuration device.
        {"raw_programming_data_of_a_sof", "RPD", {}, "out.rpd",
         [&](const SEEN& s) {
             // The requested name itself: with the SRAM raw-data switch
             // ".rpd" asks for no configuration device's raw data.
             EXPECT_EQ(s.output, full("out.rpd"));
             // The switch for the raw data of the SRAM image is set, and the path of a secondary
             // .rpd stays empty. These are two separate requests in the setup, and a lone .rpd of
             // a .sof must not make the second.
             EXPECT_TRUE(s.sof_rpd);
             EXPECT_FALSE(s.rbf || s.pof || s.hex);
             EXPECT_EQ(s.device, "NONE");
             EXPECT_EQ(s.rpd, "");
             EXPECT_TRUE(s.rpd_little_endian);
         }},
        {"hex_records_down_from_an_address", "HEXOUT",
         {{P(43), "131056"}, {P(40), "down"}}, "out.hexout",
         [&](const SEEN& s) {
             // The address is given in decimal and compared in hexadecimal: 131056 is 131072 - 16,
             // that is 0x20000 - 0x10 = 0x1FFF0. "down" shows as count_up false, and the next case
             // shows that leaving the direction out counts up.
             EXPECT_TRUE(s.hex && !s.rbf);
             EXPECT_EQ(s.hex_start, 0x1FFF0u);
             EXPECT_FALSE(s.count_up);
         }},
        {"hex_records_count_up_by_default", "HEXOUT", {}, "out.hexout",
         [&](const SEEN& s) { EXPECT_TRUE(s.count_up); }},
        {"bit_swap_negates_little_endian", "RPD", {{P(41), "1"}}, "out.rpd",
         [&](const SEEN& s) { EXPECT_FALSE(s.rpd_little_endian); }},
        {"programmer_object", "POF", {{P(75), "LCVQ64"}}, "out.pof",
         [&](const SEEN& s) {
             // The page takes its name from the partition, P1, and address mode 0 from the "auto"
             // that tree_for gives it.
             EXPECT_TRUE(s.pof && !s.pfl && !s.rbf);
             EXPECT_EQ(s.device, "LCVQ64");
             EXPECT_EQ(s.page_names, std::vector<std::string>{"P1"});
             EXPECT_EQ(s.address_modes, std::vector<int>{0});
         }},
        // "auto" in any case: the family's default for the scheme, from
        // SYNROAD's programming-control data.
        {"automatic_configuration_device", "POF", {{P(75), "Auto"}}, "out.pof",
         [&](const SEEN& s) { EXPECT_EQ(s.device, "LCV16"); }},
        // (A configuration device used with active serial x4: LCVQ64 is
        // not, which the check refuses.)
        {"mode_from_the_settings", "POF", {{P(75), "SYNASC4K"}}, "out.pof",
         [&](const SEEN& s) { EXPECT_EQ(s.scheme, 13); }},
        {"indirect_configuration", "JIC", {{P(75), "LCVQ64"}}, "out.jic",
         [&](const SEEN& s) {
             // A .jic is asked for with the pfl switch alone, where a .pof sets the pof switch
             // alone.
             EXPECT_TRUE(s.pfl && !s.pof);
             EXPECT_EQ(s.helper_device, "SYNROAD");  // the input's device by default
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = tree_for(c.type, "in.sof", c.output_options);
        // The mode belongs to the settings and not to the output file, so it cannot be part of
        // output_options. The case is picked out by its name: renamed there but not here, it would
        // run without the mode and miss its scheme.
        if (std::string(c.name) == "mode_from_the_settings") set(*tree, KVT_CMD_OPT_SETTINGS, {{P(15), "ACTIVE_SERIAL_X4"}});
        // The recorder and the count belong to the fixture and would otherwise carry the previous
        // case's messages and call into this one.
        recorder.clear();
        calls = 0;
        EXPECT_TRUE(generate(*tree, {c.file})) << testing::PrintToString(messages(recorder));
        EXPECT_EQ(calls, 1);
        c.expect(seen);
        EXPECT_NE(std::find(ids(recorder).begin(), ids(recorder).end(), 20397u), ids(recorder).end());
        // Removes what the case wrote so that the next one starts without it. rfind with position
        // 0 matches at the start of the name alone, so "out.rbf" goes and "in.sof" stays for the
        // following cases.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("out", 0) == 0) fs::remove(entry.path());
    }
}

TEST_F(KvtGenerate, PartitionsBecomePagesAndSecondaryFilesReachTheSetup) {
    // The tree ends up with four partitions: P1 on "auto" from tree_for, P2 with both addresses,
    // P3 with a start alone, and R, which is reserved. The first three have a bitstream and become
    // pages in that order. R has none, so it adds no page and is counted in n_partitions instead.
    auto tree = tree_for("POF", "in.sof", {{P(75), "LCVQ64"}});
    // The same image under a second name. The pages can then be told apart by file name, and P3
    // taking Bitstream_1 again shows as in.sof, two.sof, in.sof.
    fs::copy_file(dir / "in.sof", dir / "two.sof");
    set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_2"}, {P(119), (dir / "two.sof").string()}});
    set(*tree, KVT_CMD_OPT_FLASH_DEVICE,
        {{P(118), "Flash_Device_1"}, {P(87), "P2"}, {P(84), "0x100000"}, {P(85), "0x1FFFFF"}});
    set(*tree, KVT_CMD_OPT_FLASH_DEVICE, {{P(118), "Flash_Device_1"}, {P(87), "P3"}, {P(84), "0x200000"}});
    set(*tree, KVT_CMD_OPT_FLASH_DEVICE,
        {{P(118), "Flash_Device_1"}, {P(87), "R"}, {P(81), "1"}, {P(84), "0x300000"}, {P(88), "4096"}});
    set(*tree, KVT_CMD_OPT_ASSIGNMENT, {{P(13), "P2"}, {P(10), "Bitstream_2"}});
    set(*tree, KVT_CMD_OPT_ASSIGNMENT, {{P(13), "P3"}, {P(10), "Bitstream_1"}});
    secondary(*tree, "POF", "MAP", "out");
    // The bit swap is set on the secondary file while the .pof has none, so rpd_little_endian can
    // turn false below only because of the secondary file's option.
    secondary(*tree, "POF", "RPD_SECONDARY", "raw", {{P(29), "1"}});
    // The writer has to write all three files. Each one asked for is looked for afterwards, and a
    // missing one would fail the request with 20398.
    EXPECT_TRUE(generate(*tree, {"out.pof", "out.map", "raw.rpd"})) << testing::PrintToString(messages(recorder));
    EXPECT_EQ(seen.page_names, (std::vector<std::string>{"P1", "P2", "P3"}));
    EXPECT_EQ(seen.sofs, (std::vector<std::string>{"in.sof", "two.sof", "in.sof"}));
    // "auto" → 0, start and end → 1, start alone → 2.
    EXPECT_EQ(seen.address_modes, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seen.start_addresses[1], 0x100000u);
    EXPECT_EQ(seen.end_addresses[1], 0x1FFFFFu);
    EXPECT_EQ(seen.start_addresses[2], 0x200000u);
    EXPECT_EQ(seen.n_partitions, 1u);  // the reserved one
    EXPECT_EQ(seen.map, full("out.map"));
    EXPECT_EQ(seen.rpd, full("raw.rpd"));
    EXPECT_FALSE(seen.rpd_little_endian);  // the secondary file's bit swap
    // One receipt per file, the output first and then its secondary files in the order they were
    // added. The kinds themselves end in "File", so the doubled "File file" is the wording to
    // expect.
    EXPECT_EQ(messages(recorder),
              (std::vector<std::string>{"20397: Created Programmer Object File file " + full("out.pof"),
                                        "20397: Created Memory Map File file " + full("out.map"),
                                        "20397: Created Raw Programming Data File file " + full("raw.rpd")}));
}

// A raw binary's secondary .rpd is the raw programming data of the same
// SRAM image (the raw output phase's file under the raw binary's name),
// its bit swap the secondary file's.
TEST_F(KvtGenerate, RawBinarysSecondaryRawProgrammingDataAreThoseOfTheSramImage) {
    auto tree = tree_for("RBF");
    // The secondary file has the same name as the raw binary. The two stay apart by extension:
    // out.rbf and out.rpd.
    secondary(*tree, "RBF", "RPD_SECONDARY", "out", {{P(29), "1"}});
    EXPECT_TRUE(generate(*tree, {"out.rbf", "out.rpd"})) << testing::PrintToString(messages(recorder));
    // Both switches stand in one setup: the raw binary and the raw data come from the same page
    // writer call, not from a conversion each.
    EXPECT_TRUE(seen.rbf && seen.sof_rpd);
    EXPECT_EQ(seen.rpd, "");  // not the flash road's secondary file
    EXPECT_FALSE(seen.rpd_little_endian);
    EXPECT_EQ(messages(recorder),
              (std::vector<std::string>{"20397: Created Raw Binary File file " + full("out.rbf"),
                                        "20397: Created Raw Programming Data File file " + full("out.rpd")}));
}

// The secondary .rpd beside a raw binary takes the options a lone .rpd
// takes, given on the secondary file alone: the main-image pointers
// absolute, the PUF and file-system pairs.
TEST_F(KvtGenerate, SecondaryRawProgrammingDataTakeTheOptionsOfALoneOne) {
    fs::copy_file(k_samples + "teskard1.sof", dir / "t1.sof");
    auto tree = tree_for("RBF", "t1.sof");
    // The options go to the secondary file and the .rbf gets none. Whatever arrives in the setup
    // below was therefore taken from the secondary file.
    secondary(*tree, "RBF", "RPD_SECONDARY", "out",
              {{P(27), "0"}, {P(35), "0x200000"}, {P(26), "0x100000"}, {P(30), "0x10000"}});
    EXPECT_TRUE(generate(*tree, {"out.rbf", "out.rpd"})) << testing::PrintToString(messages(recorder));
    EXPECT_TRUE(seen.rbf && seen.sof_rpd);
    EXPECT_FALSE(seen.relative);
    // The three numbers differ from one another, 0x200000, 0x100000 and 0x10000, so a start taken
    // for a size, or one start for the other, would be noticed.
    EXPECT_EQ(seen.puf_start, 0x200000u);
    EXPECT_EQ(seen.file_system_start, 0x100000u);
    EXPECT_EQ(seen.file_system_size, 0x10000u);
}

// A configuration device of family 73 takes the dispatcher's one-page
// recipe: scheme 14, the device as configuration device, one page
// "page_0", and the flash device's options as the on-die options record.
TEST_F(KvtGenerate, OnDieFlashDeviceTakesTheOnePageRecipe) {
    // The output itself names no device. The set below adds the device and its options to the
    // Flash_Device_1 that tree_for made, and the setup has to take them from there.
    auto tree = tree_for("POF");
    set(*tree, KVT_CMD_OPT_FLASH_DEVICE,
        {{P(118), "Flash_Device_1"}, {P(117), "SYNMRW"}, {P(101), "4660"}, {P(112), "1"}, {P(109), "1"},
         {P(116), "0x8000"}});
    EXPECT_TRUE(generate(*tree, {"out.pof"})) << testing::PrintToString(messages(recorder));
    EXPECT_EQ(seen.device, "SYNMRW");
    EXPECT_EQ(seen.scheme, 14);
    EXPECT_TRUE(seen.pof);
    EXPECT_TRUE(seen.compiler_flow);
    // The page is called "page_0" although the tree still has its partition P1: this recipe names
    // its page itself, unlike the road for other configuration devices.
    EXPECT_EQ(seen.page_names, std::vector<std::string>{"page_0"});
    // An ASSERT, because without the options record the fields below hold their initial values and
    // their failures would hide the real cause.
    ASSERT_TRUE(seen.on_die_options);
    // 4660 is given in decimal and 0x8000 below in hexadecimal, so both notations are read on the
    // way into the record.
    EXPECT_EQ(seen.watchdog, 4660u);
    EXPECT_EQ(seen.fallback, 0x8000u);
    EXPECT_TRUE(seen.spi);
    EXPECT_FALSE(seen.use_ssmclk);
}

// The split types ask the engine for their split: a CvP split of an image
// that is not one is refused before the conversion; the processor-system
// split reaches the engine, whose refusal of the device stands.
TEST_F(KvtGenerate, SplitTypesAskTheEngineForTheirSplit) {
    struct CASE {
        const char* name;
        std::string type;
        KVT_OPTION_PAIRS options;
        std::string message;
    };
    const std::vector<CASE> cases = {
        {"cvp_of_an_image_without_cvp", "RBF_CVP", {{P(74), "1"}},
         "20398: Failed to create Raw Binary File split for CvP file " + full("out.rbf") +
             ". The bitstream is not a CvP image."},
        {"processor_system", "POF_HPS", {{P(71), "1"}, {P(75), "LCVQ64"}},
         "11219: Device SYNROAD does not support HPS IOCSR."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = tree_for(c.type, "in.sof", c.options);
        recorder.clear();
        calls = 0;
        // The page writer stands ready to write out.rbf, so the zero count below shows that both
        // refusals come before it is called and not from a writer that failed.
        EXPECT_FALSE(generate(*tree, {"out.rbf"}));
        EXPECT_EQ(calls, 0);
        // Exactly one message per case. When the engine gives its own reason, as for the
        // processor-system split, no 20398 is added after it.
        EXPECT_EQ(messages(recorder), std::vector<std::string>{c.message});
    }
}

// The helper image: the real page writer's prechecks pass the setup (an
// output name with its extension, the helper element's image accepted), and
// the engine hands the helper image of the output's device to the helper
// writer as a serial-flash helper (kind 1: Active Serial x4, the one scheme
// of the settings' modes with a helper; another mode is refused) with the
// output as the helper file.
TEST_F(KvtGenerate, HelperImageReachesTheHelperWriter) {
    struct CASE {
        const char* name;
        const char* mode;  // settings MODE, none when null
        // Doubles as the case's outcome: 1 is the kind expected at the helper writer, 0 marks a
        // mode that is refused so that no helper is made.
        int kind;
    };
    const CASE cases[] = {
        {"default_scheme", nullptr, 1},
        {"active_serial_settings", "ACTIVE_SERIAL_X4", 1},
        {"passive_serial_settings", "PASSIVE_SERIAL", 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = tree_for("HELPER_IMAGE", "in.sof", {{P(75), "TESKARD1"}});
        if (c.mode) set(*tree, KVT_CMD_OPT_SETTINGS, {{P(15), c.mode}});
        int helper_calls = 0, kind = -1;
        std::string helper_device, helper_file;
        PGMIO_F2P_SEAM seam;
        // Only the helper writer is replaced. write_bitstream stays unset in this seam, unlike in
        // the fixture's generate, so that the real page writer runs its prechecks on the setup
        // before it gets here.
        seam.create_helper_image = [&](PGMIO_CCF* setup, int k) {
            ++helper_calls;
            kind = k;
            helper_device = *setup->get_hlpr_device();
            helper_file = setup->get_hlpr_file().fullpath();
            write_output(dir / "out.rbf", "helper");
            return true;
        };
        recorder.clear();
        bool generated = false;
        {
            // The inner block ends the replacement as soon as generate has returned, which is why
            // the result is kept in a variable declared outside it.
            PGMIO_F2P_SEAM_SCOPE scope(seam);
            generated = KVT_UTIL::generate(tree.get());
        }
        // The refusal is a 19516 settings error, so the helper writer must not have been called.
        // The rest of the turn looks at a helper that was made and is skipped.
        if (c.kind == 0) {
            EXPECT_FALSE(generated);
            EXPECT_EQ(helper_calls, 0);
            EXPECT_EQ(messages(recorder),
                      std::vector<std::string>{
                          "19516: Detected Velthar settings error: Option \"mode\" of output file \"out.rbf\" is not "
                          "carried out: the helper image is made for the quad-SPI flash that active serial x4 reads, "
                          "the one scheme of the option with a helper."});
            continue;
        }
        EXPECT_TRUE(generated) << testing::PrintToString(messages(recorder));
        EXPECT_EQ(helper_calls, 1);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(helper_device, "TESKARD1");
        EXPECT_EQ(helper_file, full("out.rbf"));
        // The text is the one the recording helper writer wrote. Finding it at the target shows
        // that the held file was put in place when the request ended.
        EXPECT_EQ(read_text(dir / "out.rbf"), "helper");
        fs::remove(dir / "out.rbf");
    }
}

// An image the setup refuses (one carrying a core list, as the synimg16
// samples do) fails its output with one message naming both files and the
// reason, on every road that adds the image to a setup.
TEST_F(KvtGenerate, AnInputTheSetupRefusesIsNamedWithWhy) {
    fs::copy_file(k_samples + "synimg16.sof", dir / "partial.sof");
    // Starts with a full stop because it is appended directly to the output path in the 20398
    // message. The two region names are those of the core list in the sample image.
    const std::string why = ". The bitstream " + full("partial.sof") +
                            " cannot be added to the conversion: its image carries a core list "
                            "(\"region_a;region_b\"), and a conversion takes no image that does.";
    // Three outputs that add the image to a setup: a raw binary, a key programming file and
    // hexadecimal records. They must give the same reason and differ only in the kind and path of
    // the output.
    struct CASE {
        const char* type;
        const char* output;
        const char* kind;
    };
    const CASE cases[] = {
        {"RBF", "out.rbf", "Raw Binary File"},
        {"EKP", "out.ekp", "Key Programming File"},
        {"HEXOUT", "out.hexout", "Hexadecimal (Kovar-format) File"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.type);
        recorder.clear();
        auto tree = tree_for(c.type, "partial.sof");
        EXPECT_FALSE(generate(*tree, {c.output}));
        // Needs no reset of calls between the cases, since each of them must leave the page writer
        // uncalled.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(messages(recorder), std::vector<std::string>{"20398: Failed to create " + std::string(c.kind) +
                                                               " file " + full(c.output) + why});
    }
}

// A device with on-die configuration flash takes its key in the ICB words
// of its programmer object file: its design image is refused as the input
// of a key-programming file with the catalog's reason, before any key is
// read, and nothing is written.
TEST_F(KvtGenerate, KeyProgrammingFileOfAnOnDieFlashDesignImageAsksForItsPof) {
    fs::copy_file(std::string(VELLUM_BINARY_DIR) + "/devicedb/programmer/helper_sofs/"
                                                   "synmrw_4907_049070ab_pof_speedmode.sof",
                  dir / "mrw.sof");
    // The set below turns encryption on and names a key file, no.key, that does not exist in the
    // folder. Had the key been read first, the complaint would be about that file, so the single
    // 16250 message shows that the image is refused before.
    auto tree = tree_for("EKP", "mrw.sof");
    set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(139), "1"}, {P(158), (dir / "no.key").string()}});
    EXPECT_FALSE(generate(*tree, {}));
    EXPECT_EQ(messages(recorder), std::vector<std::string>{"16250: Input file is incompatible with selected output "
                                                           "file. Olvan 10 EKP file generation can only accept pof "
                                                           "as input"});
    EXPECT_FALSE(fs::exists(dir / "out.ekp"));
}

// A road that answers true must have written what was asked; a file that
// was there before and was not rewritten does not count.
TEST_F(KvtGenerate, SuccessWithoutTheFileFails) {
    // written is what the writer really writes, missing the "<kind> file <path>" part of each
    // 20398 that must follow. In the second case the .pof is written and still not kept, because
    // its memory map is missing.
    struct CASE {
        const char* name;
        std::vector<std::string> written;
        std::vector<std::string> missing;
    };
    const std::vector<CASE> cases = {
        {"nothing_written", {}, {"Programmer Object File file " + full("out.pof"), "Memory Map File file " + full("out.map")}},
        {"only_the_main_file", {"out.pof"}, {"Memory Map File file " + full("out.map")}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = tree_for("POF", "in.sof", {{P(75), "LCVQ64"}});
        secondary(*tree, "POF", "MAP", "out");
        // Written straight to the target before the request. The file is there all along, so a
        // check that merely asked whether out.map exists would be satisfied. The same text is
        // looked for at the end to show that the failed request left it alone.
        write_text(dir / "out.map", "earlier");
        recorder.clear();
        EXPECT_FALSE(generate(*tree, c.written));
        // The request failed: none of its files is written, none gets 20397.
        std::vector<std::string> expected;
        // One message for each missing file and none for a file that was written: in the second
        // case out.pof gets neither a receipt nor a 20398, although it is dropped with the rest.
        for (const std::string& file : c.missing)
            expected.push_back("20398: Failed to create " + file +
                               ". The conversion reported success but wrote no file.");
        EXPECT_EQ(messages(recorder), expected);
        EXPECT_EQ(read_text(dir / "out.map"), "earlier");
        EXPECT_FALSE(fs::exists(dir / "out.pof"));
    }
}

// Every output is attempted; one failing fails the request, which then
// writes none of its files (the others' are not kept) and answers false.
TEST_F(KvtGenerate, EveryOutputIsAttempted) {
    // Two outputs of the same bitstream, the raw binary first and then the tabular text added
    // below. The writers in this test tell them apart by the order of the calls.
    auto tree = tree_for("RBF");
    set(*tree, KVT_CMD_OPT_OUTPUT_FILE,
        {{P(79), "TTF"}, {P(78), dir.path().string()}, {P(69), "out"}, {P(65), "Bitstream_1"}});
    PGMIO_F2P_SEAM seam;
    int call = 0;
    // The first call fails without a message, the second writes its file and succeeds. This shows
    // that the loop over the outputs does not stop at the first failure.
    seam.write_bitstream = [&](PAGES&, PAGES&, PGMIO_CCF*, std::vector<std::string>*, uint32_t) {
        if (++call == 1) return false;  // the raw binary fails
        write_output(dir / "out.ttf", "t");
        return true;
    };
    PGMIO_F2P_SEAM_SCOPE scope(seam);
    // The failed output decides the answer even though the last one succeeded.
    EXPECT_FALSE(KVT_UTIL::generate(tree.get()));
    EXPECT_EQ(call, 2);
    // The raw binary's writer failed without a word: the user is told.
    EXPECT_EQ(messages(recorder),
              (std::vector<std::string>{"20398: Failed to create Raw Binary File file " + full("out.rbf") +
                                        ". The conversion failed."}));
    // Written by the second call and then dropped with the request. No message mentions it,
    // neither a receipt nor an error.
    EXPECT_FALSE(fs::exists(dir / "out.ttf"));
    // A writer that tells why it failed is not repeated.
    recorder.clear();
    // Both writers count with this variable, so it must go back to 0 for the second run to fail
    // its first output again.
    call = 0;
    // A second seam laid over the first, whose scope is still open. The later scope is the one in
    // force for the run below, and the two end in reverse order when the test returns.
    PGMIO_F2P_SEAM telling;
    telling.write_bitstream = [&](PAGES&, PAGES&, PGMIO_CCF*, std::vector<std::string>*, uint32_t) {
        if (++call == 1) {
            MSG_E error;
            error.fill_args("Writer failed./EWRITER_FAILED");
            error.set_id(210006);
            error.post();
            return false;
        }
        write_output(dir / "out.ttf", "t");
        return true;
    };
    PGMIO_F2P_SEAM_SCOPE again(telling);
    EXPECT_FALSE(KVT_UTIL::generate(tree.get()));
    // The writer's own error stands alone. The general "The conversion failed." of the first run
    // is added only when an output fails without posting one.
    EXPECT_EQ(ids(recorder), (std::vector<unsigned>{210006u}));
    EXPECT_FALSE(fs::exists(dir / "out.ttf"));
}

// The files of a request reach their targets only when it ends: an output
// whose input is a file an earlier output of the same request writes is
// refused before anything runs, naming both, rather than read from the
// earlier file, and the request writes nothing.
TEST_F(KvtGenerate, AnInputTheRequestItselfWritesIsRefused) {
    // The second output, second.rpd, reads out.pof, which is also what the first output writes.
    auto tree = tree_for("POF", "in.sof", {{P(75), "LCVQ64"}});
    set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_2"}, {P(119), (dir / "out.pof").string()}});
    set(*tree, KVT_CMD_OPT_OUTPUT_FILE,
        {{P(79), "RPD"}, {P(78), dir.path().string()}, {P(69), "second"}, {P(65), "Bitstream_2"}});
    // The input has to exist, so that the refusal is about the clash and not about a missing file.
    // Its text is compared at the end to show that it was not replaced.
    write_text(dir / "out.pof", "earlier");
    EXPECT_FALSE(generate(*tree, {"out.pof"}));
    // No conversion ran, not even that of out.pof, whose own input is in order.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(messages(recorder),
              std::vector<std::string>{"19516: Detected Velthar settings error: Output file \"" + full("out.pof") +
                                       "\" is also input file \"" + full("out.pof") +
                                       "\" of the request: writing it there would replace that file."});
    EXPECT_EQ(read_text(dir / "out.pof"), "earlier");
    EXPECT_FALSE(fs::exists(dir / "second.rpd"));
}

// Raw programming data and hexadecimal records of a programming file take
// the image the file holds: the raw road and the hexadecimal road of the
// conversion driver, not the page writer.
TEST_F(KvtGenerate, ProgrammingFileInputsTakeTheRawRoads) {
    // (A .jic is read with its device's flash-loader image, which the
    // database of this build does not hold for the sample's device.)
    for (const std::string input : {"in.pof"}) {
        SCOPED_TRACE(input);
        recorder.clear();
        auto tree = tree_for("HEXOUT", input);
        // The page writer is given no file to write, so out.hexout can only come from the
        // hexadecimal road itself, which is not replaced here.
        EXPECT_TRUE(generate(*tree, {})) << testing::PrintToString(messages(recorder));
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(fs::exists(dir / "out.hexout"));
        EXPECT_EQ(messages(recorder),
                  std::vector<std::string>{"20397: Created Hexadecimal (Kovar-format) File file " + full("out.hexout")});
        fs::remove(dir / "out.hexout");

        // The bit swap is on, so the raw road must hand its writer the reverse flag as true. For a
        // .sof the same option shows instead as rpd_little_endian false in the setup.
        auto rpd = tree_for("RPD", input, {{P(41), "1"}});
        PGMIO_F2P_SEAM seam;
        bool reversed = false;
        std::string path;
        // Keeps the path and the reverse flag and ignores the data and the other arguments. It
        // must still write out.rpd: answering true without the file would fail the request with
        // 20398.
        seam.write_rpd_file = [&](const FIO_PATH& p, const unsigned char*, uint64_t, uint32_t, uint32_t, bool reverse, bool) {
            path = p.fullpath();
            reversed = reverse;
            write_output(dir / "out.rpd", "r");
            return true;
        };
        PGMIO_F2P_SEAM_SCOPE scope(seam);
        recorder.clear();
        EXPECT_TRUE(KVT_UTIL::generate(rpd.get())) << testing::PrintToString(messages(recorder));
        EXPECT_EQ(path, full("out.rpd"));
        EXPECT_TRUE(reversed);
        fs::remove(dir / "out.rpd");
    }
}

// ------------------------------------------------------ partial bitstreams

// A .pmsf becomes its PR bitstream through the library's writer of a PR
// mask file, which reads the PMSF itself: the file written is <name>.rbf,
// with its receipt; a refused generation fails the request with the
// library's message and leaves no file.
TEST_F(KvtGenerate, PartialBitstreamsTakeTheLibrarysPrRoad) {
    struct CASE {
        const char* name;
        const char* device;
        bool compression;
        // Holds the ids of the errors alone. It also decides the rest of the case: empty means
        // that generate answers true, out.rbf exists and the receipt comes last.
        std::vector<unsigned> errors;  // empty: written
    };
    const CASE cases[] = {
        {"direct_flow", "SYNPRORM", false, {}},
        {"compression_refused", "SYNPRWDV", true, {12270}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        pr_fixture::PMSF_PLAN plan;
        plan.device = c.device;
        // The mask bits depend on the size of the device's configuration memory, so the geometry
        // is taken from the device the case names and not written down as numbers.
        const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(pr_fixture::device_named(c.device));
        // Marks two neighbouring bits a third of the way into the memory as changed. With 900 bits
        // these would be bits 300 and 301. Taking them from the size keeps them in range for both
        // devices.
        plan.masks[pr_fixture::MASK::CHANGE].bits = {g.cram_bits / 3, g.cram_bits / 3 + 1};
        ASSERT_TRUE(pr_fixture::write_pmsf(plan, dir / "region.pmsf"));
        auto tree = tree_for("RBF_PARTIAL", "region.pmsf");
        if (c.compression) set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(138), "on"}});
        recorder.clear();
        calls = 0;
        bool may_save = false, generate_flag = false, flag = false;
        std::string text;
        // The check has to pass in both cases, the refused compression included. The 12270
        // expected further down therefore comes from the generation and not from the settings
        // check.
        ASSERT_TRUE(KVT_UTIL::check(tree.get(), may_save, generate_flag, text, flag, false))
            << testing::PrintToString(messages(recorder));
        EXPECT_EQ(generate(*tree, {}), c.errors.empty()) << testing::PrintToString(messages(recorder));
        EXPECT_EQ(calls, 0);  // no page of ours
        // The library's road may post other messages on its way, so only those of error severity
        // are compared. For the same reason the receipt is looked for as the last message and not
        // as the only one.
        std::vector<unsigned> errors;
        for (const auto& r : recorder.records())
            if (r.severity == MSG_SEVERITY::ERROR) errors.push_back(r.id);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(fs::exists(dir / "out.rbf"), c.errors.empty());
        if (c.errors.empty()) {
            const std::vector<std::string> all = messages(recorder);
            EXPECT_EQ(all.back(), "20397: Created Partial Reconfiguration Raw Binary File file " + full("out.rbf"))
                << testing::PrintToString(all);
        }
        // Without this the first case's file would still be there when the second demands that
        // none exists. Removing a file that is absent is no error, so the call suits the refused
        // case as well.
        fs::remove(dir / "out.rbf");
    }
}

// ------------------------------------------------------------- refusals

TEST_F(KvtGenerate, RefusedFilesStopTheWholeTreeBeforeAnythingRuns) {
    struct CASE {
        const char* name;
        // A function and not a finished tree, so that each tree is built inside the loop, when its
        // case runs and under its trace.
        std::function<std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT>()> tree;
        std::vector<std::string> refused;
    };
    const std::vector<CASE> cases = {
        {"cvp_split_of_raw_data_of_a_sof", [&] { return tree_for("RPD_CVP"); },
         {"Raw Programming Data File split for CvP file " + full("out.rpd")}},
        {"key_programming_file_beside_a_wired_one",
         [&] {
             // The raw binary of this tree could be made by itself; the output added below, of
             // type RBF_LIST, cannot. The case shows that one refused type keeps the other output
             // from being written too.
             auto tree = tree_for("RBF");
             set(*tree, KVT_CMD_OPT_OUTPUT_FILE,
                 {{P(79), "RBF_LIST"}, {P(78), dir.path().string()}, {P(69), "k"}, {P(65), "Bitstream_1"}});
             return tree;
         },
         {"Combined Raw Binary File file " + full("k.rbfs")}},
        {"raw_cvp_core", [&] { return tree_for("RAW_CVP"); }, {"Raw CvP core image file " + full("out.raw")}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = c.tree();
        recorder.clear();
        calls = 0;
        EXPECT_FALSE(generate(*tree, {"out.rbf"}));
        EXPECT_EQ(calls, 0);
        // Names the refused outputs alone. The raw binary that shares the tree with one of them
        // gets no message, though it is not written either.
        std::vector<std::string> expected;
        for (const std::string& file : c.refused)
            expected.push_back("20398: Failed to create " + file + ". This file type cannot be generated by this build.");
        EXPECT_EQ(messages(recorder), expected);
        EXPECT_FALSE(fs::exists(dir / "out.rbf"));
    }
}

// ------------------------------------------------------ JTAG programming files

// What the STAPL writer was handed: the chain's one element and the output.
struct JTAG_SEEN {
    int calls = 0;
    std::string output;
    size_t chain = 0;
    std::string device, path, helper;
    // Holds the slots that are in use, in slot order.
    std::vector<std::string> fuse_paths;
};

TEST_F(KvtGenerate, JtagOutputsHandTheWriterTheirChain) {
    // Signing key-chain files of the 48 root key bytes.
    for (const char* key : {"a.hky", "b.hky"}) {
        std::vector<uint8_t> bytes = {'V', 'H', 'K', 'Y', 48, 0, 0, 0};
        // Fills the key with the first letter of the file's name, so a.hky and b.hky hold
        // different keys. Each file is 8 bytes of header and 48 of key, 56 in all.
        bytes.resize(bytes.size() + 48, static_cast<uint8_t>(key[0]));
        test_support::write_bytes(dir / key, bytes);
    }
    struct CASE {
        const char* name;
        std::function<std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT>()> tree;
        std::string file;  // the output the road asks for
        std::string kind;  // its receipt's kind
        // path is what the element must have as its own file. It is empty for key files, which go
        // into the element's fuse slots and leave it without an image.
        std::string device, path;
        std::vector<std::string> fuse_paths;
    };
    const std::vector<CASE> cases = {
        {"stapl_text_of_an_object_file", [&] { return tree_for("JAM"); }, "out.jam", "JAM/STAPL File", "SYNROAD",
         full("in.sof"), {}},
        // A CPLD's programmer object file: SYNIMG16's records carry no
        // STAPL data, so the check refuses its byte code before the writer.
        {"byte_code_of_a_programmer_object",
         [&] {
             fs::copy_file(k_samples + "olvan7032ad1.pof", dir / "cpld.pof", fs::copy_options::overwrite_existing);
             return tree_for("JBC", "cpld.pof");
         },
         "out.jbc", "JAM Byte Code File", "OLVAN7032AD1", full("cpld.pof"), {}},
        {"ieee_1532_data", [&] { return tree_for("ISC"); }, "out.isc", "IEEE 1532 Data File", "SYNROAD",
         full("in.sof"), {}},
        // As brenna stores "a.hky;b.hky": one bitstream per entry, the output
        // naming the first; the element is fuse-only, its helper the device's
        // fuse helper image.
        {"key_files_for_the_named_device",
         [&] {
             // The output names Bitstream_1 alone. The case expects both files in the element's
             // fuse slots, so the second bitstream must be gathered although no output refers to
             // it.
             auto tree = tree_for("JAM", "a.hky", {{P(75), "ORVELTARND1"}});
             set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_2"}, {P(119), (dir / "b.hky").string()}});
             return tree;
         },
         "out.jam", "JAM/STAPL File", "ORVELTARND1", "", {full("a.hky"), full("b.hky")}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = c.tree();
        recorder.clear();
        // Hides the fixture's seen of the same name for the rest of the turn. That one records the
        // page writer, which the JTAG outputs do not use.
        JTAG_SEEN seen;
        // Replaces the writer for the whole process and refers to this turn's locals, so restore
        // below has to run before the turn ends. The chain must hold at least one element, since
        // front() is taken before its size is compared.
        KVT_UTIL_TEST::set_jtag_writer([&](std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& output) {
            ++seen.calls;
            seen.output = output.fullpath();
            seen.chain = chain.size();
            PGM_CHAIN_ELEMENT* e = chain.front();
            seen.device = e->get_device() ? e->get_device()->get_name() : "";
            seen.path = e->get_path().fullpath();
            seen.helper = e->get_helper_path().fullpath();
            // Walks the slots up to the limit and keeps those with a path, so two key files give a
            // list of two however many slots there are.
            for (uint32_t i = 0; i < PGM_MAX_FUSE_PATHS; ++i)
                if (!e->get_fuse_path(i).fullpath().empty()) seen.fuse_paths.push_back(e->get_fuse_path(i).fullpath());
            write_output(dir / c.file, "written");
            return true;
        });
        bool may_save = false, generate_flag = false, flag = false;
        std::string text;
        // Runs on the same tree and recorder as generate. The single receipt expected at the end
        // therefore also shows that the check passed without a message.
        EXPECT_TRUE(KVT_UTIL::check(tree.get(), may_save, generate_flag, text, flag, false));
        EXPECT_TRUE(KVT_UTIL::generate(tree.get())) << testing::PrintToString(messages(recorder));
        KVT_UTIL_TEST::restore();
        // An ASSERT that comes after restore on purpose: leaving the test here cannot leave the
        // writer installed. The comparisons below are of use only if the writer was called.
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.output, full(c.file));
        EXPECT_EQ(seen.chain, 1u);
        EXPECT_EQ(seen.device, c.device);
        EXPECT_EQ(seen.path, c.path);
        EXPECT_EQ(seen.fuse_paths, c.fuse_paths);
        // The element has a helper image exactly when it has fuse files: the helper is empty for
        // the three object-file cases and set for the key files.
        EXPECT_EQ(seen.helper.empty(), c.fuse_paths.empty());
        EXPECT_EQ(messages(recorder),
                  std::vector<std::string>{"20397: Created " + c.kind + " file " + full(c.file)});
        EXPECT_EQ(read_text(dir / c.file), "written");
        fs::remove(dir / c.file);
    }
}

// The writer's refusal stops the request with the writer's message alone;
// a writer that answers true without its file, or false with no error, is
// told with 20398.
TEST_F(KvtGenerate, JtagWriterFailuresLeaveNoFile) {
    // answer is what the writer returns and post says whether it reports an error first. expected
    // is the whole list of messages, so an additional one fails the case too.
    struct CASE {
        const char* name;
        bool answer;
        bool post;
        std::vector<std::string> expected;
    };
    // The start of the message that the request itself adds. The writer's own refusal has the same
    // id, 20398, but says "JAM file x", so the text tells who spoke.
    const std::string refusal = "20398: Failed to create JAM/STAPL File file " + full("out.jam") + ". ";
    const std::vector<CASE> cases = {
        {"writer_refuses", false, true, {"20398: Failed to create JAM file x. refused"}},
        {"writer_fails_silently", false, false, {refusal + "The file could not be made."}},
        {"writer_writes_nothing", true, false, {refusal + "The conversion reported success but wrote no file."}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = tree_for("JAM");
        recorder.clear();
        KVT_UTIL_TEST::set_jtag_writer([&](std::vector<PGM_CHAIN_ELEMENT*>&, const FIO_PATH&) {
            // Uses the library's own way of reporting a failed file, so the request sees a real
            // error posted and has no reason to add its own.
            if (c.post) pgmio_post_fail_to_create_file("JAM", "x", "refused");
            return c.answer;
        });
        EXPECT_FALSE(KVT_UTIL::generate(tree.get()));
        KVT_UTIL_TEST::restore();
        EXPECT_EQ(messages(recorder), c.expected);
        EXPECT_FALSE(fs::exists(dir / "out.jam"));
    }
}

// ---------------------------------------------------------------- check

TEST_F(KvtGenerate, CheckRefusesWhatTheRoadCannotDo) {
    using EDIT = std::function<std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT>()>;
    // detail is the part after "19516: Detected Velthar settings error: ", which the loop puts in
    // front.
    struct CASE {
        const char* name;
        EDIT tree;
        std::string detail;
    };
    // A .pof tree that has its configuration device, with the given options added to its flash
    // device. With P1 in the pairs the partition tree_for made is changed; with a new name, such
    // as R, another one is added.
    auto pof_with = [&](const KVT_OPTION_PAIRS& flash_pairs) {
        auto tree = tree_for("POF", "in.sof", {{P(75), "LCVQ64"}});
        KVT_OPTION_PAIRS pairs = {{P(118), "Flash_Device_1"}};
        pairs.insert(pairs.end(), flash_pairs.begin(), flash_pairs.end());
        set(*tree, KVT_CMD_OPT_FLASH_DEVICE, pairs);
        return tree;
    };
    // Plain text instead of the header and key bytes of the JTAG test. That is enough here: the
    // cases with these files are refused for their device or for the number of files, not for what
    // the files hold.
    for (const char* key : {"a.hky", "b.hky", "c.hky", "d.hky", "e.hky", "f.hky"}) write_text(dir / key, "key");
    // A settings file whose output files are `outputs` (each "<TYPE>, <DIRECTORY>, <NAME>"), each of its own
    // bitstream: the file is read as the user's, where items of one type stay apart.
    fs::copy_file(k_samples + "teskard1.sof", dir / "other.sof");
    // A link inside the folder that leads back to the folder. folder/o.rbf and folder/link/o.rbf
    // are then two spellings of one file.
    fs::create_directory_symlink(dir.path(), dir / "link");
    // Goes through parse because set would add to an output of the same type, and these cases need
    // two separate ones. Each call writes two.kvt anew, and the returned pointer takes over the
    // parsed tree.
    auto settings_file = [&](const std::vector<std::array<std::string, 3>>& outputs) {
        std::string text = "<KVT version=\"1\"><BITSTREAMS>"
                           "<BITSTREAM><ID>A</ID><PATH>" + (dir / "in.sof").string() + "</PATH></BITSTREAM>"
                           "<BITSTREAM><ID>B</ID><PATH>" + (dir / "other.sof").string() + "</PATH></BITSTREAM>"
                           "</BITSTREAMS><OUTPUT_FILES>";
        // The first output gets bitstream A and the second B. The text defines just these two, so
        // a case may list two outputs at most.
        char id = 'A';
        for (const auto& [type, directory, name] : outputs)
            text += "<OUTPUT_FILE><TYPE>" + type + "</TYPE><DIRECTORY>" + directory + "</DIRECTORY><NAME>" + name +
                    "</NAME><BITSTREAM_ID>" + std::string(1, id++) + "</BITSTREAM_ID></OUTPUT_FILE>";
        write_text(dir / "two.kvt", text + "</OUTPUT_FILES></KVT>");
        DOR_EZOZEZ_XML_KVT_KVT* parsed = nullptr;
        EXPECT_TRUE(KVT_UTIL::parse(&parsed, (dir / "two.kvt").string()));
        return std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT>(parsed);
    };
    // The folder as the test has it, links unresolved. The messages show the path with "." and
    // ".." taken out but with a link left in: folder/x/../o.rbf is reported as folder/o.rbf, while
    // folder/link/o.rbf keeps its spelling.
    const std::string folder = dir.path().string();
    const std::string twice = "\" is named more than once.";
    // Each tree is meant to have a single thing wrong, because the loop demands exactly one
    // message. A new case should start from a tree that passes apart from the one point it is
    // about.
    const std::vector<CASE> cases = {
        {"two_outputs_of_one_path",
         [&] { return settings_file({{"RBF", folder, "o"}, {"RBF", folder, "o"}}); },
         "Output file \"" + folder + "/o.rbf" + twice},
        {"one_path_spelled_with_dot_and_dot_dot",
         [&] {
             // The folder must exist for "x/.." to lead back to the folder on disk. Both outputs
             // then mean o.rbf in the same place.
             fs::create_directories(dir / "x");
             return settings_file({{"RBF", folder + "/.", "o"}, {"RBF", folder + "/x/..", "o"}});
         },
         "Output file \"" + folder + "/o.rbf" + twice},
        {"one_folder_reached_through_a_link",
         [&] { return settings_file({{"RBF", folder, "o"}, {"RBF", folder + "/link", "o"}}); },
         "Output file \"" + folder + "/link/o.rbf" + twice},
        {"secondary_file_at_an_output_files_path",
         [&] {
             // The clash is between an output and a secondary file: the .rpd output is out.rpd,
             // and the .pof added here is called p but has a secondary .rpd named out. The flash
             // device, its partition and the assignment for the .pof are added by hand.
             auto tree = tree_for("RPD", "in.sof");
             set(*tree, KVT_CMD_OPT_OUTPUT_FILE,
                 {{P(79), "POF"}, {P(78), folder}, {P(69), "p"}, {P(64), "Flash_Device_1"}, {P(75), "LCVQ64"}});
             secondary(*tree, "POF", "RPD_SECONDARY", "out");
             set(*tree, KVT_CMD_OPT_FLASH_DEVICE, {{P(118), "Flash_Device_1"}, {P(87), "P1"}});
             set(*tree, KVT_CMD_OPT_ASSIGNMENT, {{P(13), "P1"}, {P(10), "Bitstream_1"}});
             return tree;
         },
         "Output file \"" + folder + "/out.rpd" + twice},
        {"core_half_of_a_split_at_an_output_files_path",
         [&] { return settings_file({{"RBF_CVP", folder, "o"}, {"RBF", folder, "o.core"}}); },
         "Output file \"" + folder + "/o.core.rbf" + twice},
        {"key_files_without_a_device", [&] { return tree_for("JAM", "a.hky"); },
         "Output file \"out.jam\" of type \"JAM\" names no device for its key or fuse files."},
        {"key_files_for_an_unknown_device", [&] { return tree_for("JBC", "a.hky", {{P(75), "NOSUCH"}}); },
         "Device \"NOSUCH\" of output file \"out.jbc\" is not known."},
        {"a_device_beside_an_object_file", [&] { return tree_for("ISC", "in.sof", {{P(75), "ORVELTARND1"}}); },
         "Option \"device\" of output file \"out.isc\" of type \"ISC\" is not read: the device comes from the input "
         "file."},
        {"six_key_files",
         [&] {
             auto tree = tree_for("JAM", "a.hky", {{P(75), "ORVELTARND1"}});
             // tree_for has made Bitstream_1 of a.hky, so the others are numbered from 2. The five
             // files b to f bring the total to six, one above the limit of 5.
             int n = 2;
             for (const char* key : {"b.hky", "c.hky", "d.hky", "e.hky", "f.hky"})
                 set(*tree, KVT_CMD_OPT_BITSTREAM,
                     {{P(163), "Bitstream_" + std::to_string(n++)}, {P(119), (dir / key).string()}});
             return tree;
         },
         "Output file \"out.jam\" has more than 5 key or fuse files."},
        {"key_files_for_a_device_without_a_secure_device_manager",
         [&] { return tree_for("JAM", "a.hky", {{P(75), "SYNROAD"}}); },
         "Device \"SYNROAD\" of output file \"out.jam\" has no secure device manager, through which key and fuse "
         "files are programmed."},
        {"fuse_file_for_a_device_without_a_secure_device_manager",
         [&] {
             write_text(dir / "f.fuse", "board_id = 0xA5\n");
             return tree_for("ISC", "f.fuse", {{P(75), "SYNIMG16"}});
         },
         "Device \"SYNIMG16\" of output file \"out.isc\" has no secure device manager, through which key and fuse "
         "files are programmed."},
        {"stapl_text_of_a_device_without_stapl_data",
         [&] {
             fs::copy_file(k_samples + "synorm.sof", dir / "norm.sof", fs::copy_options::overwrite_existing);
             return tree_for("JAM", "norm.sof");
         },
         "Device SYNORM of output file \"out.jam\" has no STAPL programming data in its programming-control records: "
         "output file type \"JAM\" cannot be written for it."},
        {"encryption_key_file_into_a_jtag_output",
         [&] {
             write_text(dir / "k.hek", "key");
             return tree_for("JAM", "k.hek", {{P(75), "TESKARD1"}});
         },
         "Input file \"" + (dir / "k.hek").string() + "\" is not an input of output file type \"JAM\"."},
        {"key_programming_file_from_a_jam_file",
         [&] {
             write_text(dir / "in.jam", "NOTE \"x\";");
             return tree_for("EKP", "in.jam");
         },
         "Input file \"" + (dir / "in.jam").string() + "\" is not an input of output file type \"EKP\"."},
        {"encryption_beside_a_jtag_output",
         [&] {
             auto tree = tree_for("JBC");
             set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(139), "1"}});
             return tree;
         },
         "Option \"encryption\" of output file \"out.jbc\" is not read for output file type \"JBC\"."},
        {"compression_beside_a_vector_file",
         [&] {
             auto tree = tree_for("SVF");
             set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(138), "1"}});
             return tree;
         },
         "Option \"compression\" of output file \"out.svf\" is not read for output file type \"SVF\"."},
        {"mode_beside_a_jtag_output",
         [&] {
             auto tree = tree_for("JAM");
             set(*tree, KVT_CMD_OPT_SETTINGS, {{P(15), "ACTIVE_SERIAL_X4"}});
             return tree;
         },
         "Option \"mode\" of output file \"out.jam\" is not read for output file type \"JAM\"."},
        {"device_beside_a_raw_binary", [&] { return tree_for("RBF", "in.sof", {{P(75), "LCVQ64"}}); },
         "Option \"device\" of output file \"out.rbf\" is not carried out: it names the configuration device of a "
         ".pof or .jic; every other output takes the design's device from its input file."},
        // A secondary file's option stands beside the output file's: the
        // road writes both files with one value.
        {"use_relative_of_two_values_for_a_raw_binary_and_its_rpd",
         [&] {
             // The raw binary says "on" and its secondary file "off" for what the message calls by
             // one name, use_relative. Either value alone would do; it is the difference that is
             // refused.
             auto tree = tree_for("RBF", "in.sof", {{P(39), "on"}});
             secondary(*tree, "RBF", "RPD_SECONDARY", "out", {{P(27), "off"}});
             return tree;
         },
         "Option \"use_relative\" is \"on\" for file \"out.rbf\" and \"off\" for file \"out.rpd\": the road writes "
         "both files with one value."},
        {"key_options_without_encryption",
         [&] {
             // Key options are given while encryption stays off. The message names key_file1, so a
             // key that would go unused is refused and not silently dropped.
             auto tree = tree_for("RBF");
             set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(158), "k.key"}, {P(125), "k1"}});
             return tree;
         },
         "Option \"key_file1\" of output file \"out.rbf\" is not read without option \"encryption\" on."},
        {"pr_mask_of_a_family_without_a_pr_flow",
         [&] {
             fs::copy_file(k_samples + "synimg16.pmsf", dir / "img.pmsf", fs::copy_options::overwrite_existing);
             return tree_for("RBF_PARTIAL", "img.pmsf");
         },
         "Device SYNIMG16 of input file \"" + (dir / "img.pmsf").string() +
             "\" does not support partial reconfiguration."},
        {"no_configuration_device", [&] { return tree_for("POF"); },
         "Output file \"out.pof\" of type \"POF\" names no configuration device."},
        {"unknown_configuration_device", [&] { return tree_for("JIC", "in.sof", {{P(75), "NOSUCH"}}); },
         "Configuration device \"NOSUCH\" of output file \"out.jic\" is not known."},
        {"helper_device_missing", [&] { return tree_for("HELPER_IMAGE"); },
         "Output file \"out.rbf\" of type \"HELPER_IMAGE\" names no helper device."},
        {"helper_device_without_sdm", [&] { return tree_for("HELPER_IMAGE", "in.sof", {{P(75), "SYNROAD"}}); },
         "Helper device \"SYNROAD\" is not known or has no secure device manager."},
        {"input_kind_not_listed", [&] { return tree_for("RBF", "in.jic"); },
         "Input file \"" + (dir / "in.jic").string() + "\" is not an input of output file type \"RBF\"."},
        {"unread_option",
         [&] {
             auto tree = tree_for("RBF");
             set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(134), "1"}});
             return tree;
         },
         "Option \"finalize_encryption\" is not supported by this build."},
        {"partial_bitstream_with_an_option_its_road_drops",
         [&] {
             // The content is not that of a mask file. The option is refused on the strength of
             // the output type, before the content matters.
             write_text(dir / "region.pmsf", "not read");
             return tree_for("RBF_PARTIAL", "region.pmsf", {{P(41), "1"}});
         },
         "Option \"bitswap\" of output file \"out.rbf\" is not read for output file type \"RBF_PARTIAL\"."},
        {"more_than_eight_assignments",
         [&] {
             auto tree = tree_for("POF", "in.sof", {{P(75), "LCVQ64"}});
             // Adds P2 to P9, eight partitions with an assignment each. With the P1 of tree_for
             // this makes nine, one above the limit of 8.
             for (int i = 2; i <= 9; ++i) {
                 const std::string id = "P" + std::to_string(i);
                 set(*tree, KVT_CMD_OPT_FLASH_DEVICE, {{P(118), "Flash_Device_1"}, {P(87), id}});
                 set(*tree, KVT_CMD_OPT_ASSIGNMENT, {{P(13), id}, {P(10), "Bitstream_1"}});
             }
             return tree;
         },
         "Output file \"out.pof\" has more than 8 assignments."},
        {"partition_address_not_a_number", [&] { return pof_with({{P(87), "P1"}, {P(84), "start"}}); },
         "Address \"start\" of partition \"P1\" is neither \"auto\" nor a number."},
        {"partition_assigned_twice",
         [&] {
             // tree_for has already assigned Bitstream_1 to P1. Giving the same pair a second time
             // is refused as well, so it does not matter that both assignments agree.
             auto tree = tree_for("POF", "in.sof", {{P(75), "LCVQ64"}});
             set(*tree, KVT_CMD_OPT_ASSIGNMENT, {{P(13), "P1"}, {P(10), "Bitstream_1"}});
             return tree;
         },
         "Partition \"P1\" is assigned more than once."},
        {"reserved_partition_without_size", [&] { return pof_with({{P(87), "R"}, {P(81), "1"}}); },
         "Reserved partition \"R\" of flash device \"Flash_Device_1\" has no size."},
        {"direction_neither_up_nor_down", [&] { return tree_for("HEXOUT", "in.sof", {{P(40), "sideways"}}); },
         "Value \"sideways\" of option \"direction\" is neither up nor down."},
        {"start_address_not_a_number", [&] { return tree_for("HEXOUT", "in.sof", {{P(43), "x"}}); },
         "Value \"x\" of option \"s_addr\" is not a number."},
        {"file_system_size_not_a_number",
         [&] { return tree_for("POF", "in.sof", {{P(75), "LCVQ64"}, {P(42), "big"}}); },
         "Value \"big\" of option \"file_system_size\" is not a number."},
        {"name_with_a_folder", [&] {
             // The set below names the output's type again and so replaces the name "out" of the
             // existing raw binary by one that would lead out of its folder.
             auto tree = tree_for("RBF");
             set(*tree, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "RBF"}, {P(69), "../out"}});
             return tree;
         },
         "Output file name \"../out\" is not a file name."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = c.tree();
        recorder.clear();
        // Both start out true, so finding them false afterwards shows that the check cleared them
        // and did not merely leave them alone.
        bool may_save = true, generate_flag = true, flag = false;
        std::string text;
        EXPECT_FALSE(KVT_UTIL::check(tree.get(), may_save, generate_flag, text, flag, false));
        EXPECT_FALSE(may_save || generate_flag);
        // Exactly one message, with its full text: the check reports the one thing wrong and
        // nothing that might follow from it.
        EXPECT_EQ(messages(recorder),
                  std::vector<std::string>{"19516: Detected Velthar settings error: " + c.detail});
        // generate refuses by the same message and converts nothing.
        recorder.clear();
        calls = 0;
        // The same tree again, now with a page writer that could write out.rbf. The text was
        // compared above, so the id is enough here, and the zero count shows that the refusal
        // comes before any page is written.
        EXPECT_FALSE(generate(*tree, {"out.rbf"}));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(ids(recorder), std::vector<unsigned>{19516u});
    }
}

}  // namespace

}  // namespace kvt_generate_test
