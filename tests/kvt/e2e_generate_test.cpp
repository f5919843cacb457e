// End-to-end generation by the built brenna program: each test runs brenna
// in a fresh folder on the build's samples (or on SRAM object files written
// here through the library's container writer) and judges what it wrote
// with readers that share no code with vellum: srec_cat and srec_info
// (srecord), od, cmp, gzip, and tools/containercheck.py (run by
// /usr/bin/python3). The raw binary of synroad.sof is compared with the
// hand-derived reference of tests/engine/synroad_reference.h.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_cmd_framework.h"
#include "kvt_files_fixture.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pr/pr_fixture.h"
#include "support/test_support.h"
#include "synroad_reference.h"

namespace e2e_generate_test {

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;
using BYTES = std::vector<uint8_t>;

struct SHELL {
    int code = -1;
    std::string out;
};

class E2eGenerate : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_scratch); }

    static std::string sample(const std::string& name) { return brenna_run::sample(name); }

    // brenna in the test folder; settings file and captured output in the
    // scratch folder beside it, so a folder listing sees brenna's files only.
    RUN brenna(const std::vector<std::string>& args, const std::string& ini = "") {
        return brenna_run::run(m_dir.path(), m_scratch, args, ini);
    }

    // A shell command in the test folder; stderr goes with stdout.
    SHELL shell(const std::string& command) {
        int status = 0;
        SHELL s;
        s.out = test_support::command_output("cd " + brenna_run::quote(m_dir.path().string()) + " && " + command + " 2>&1",
                                             status);
        s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return s;
    }

    // tools/containercheck.py on `file` of the test folder.
    SHELL containercheck(const std::string& file, const std::string& args = "") {
        return shell("/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/containercheck.py") + " " +
                     brenna_run::quote(file) + " " + args);
    }

    // The area bytes of data-area packet `tag` of a container.
    BYTES area(const std::string& file, const std::string& tag) {
        const SHELL s = containercheck(file, "--area " + tag + " area.bin");
        EXPECT_EQ(s.code, 0) << file << ": " << s.out;
        BYTES b = bytes("area.bin");
        fs::remove(m_dir / "area.bin");
        return b;
    }

    // A hexadecimal record file as binary, from address `base` on (srec_cat).
    BYTES hex_to_binary(const std::string& file, uint32_t base) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "-0x%X", base);
        const SHELL s = shell("srec_cat " + brenna_run::quote(file) + " -I -offset " + offset +
                              " -o hex.bin -binary");
        EXPECT_EQ(s.code, 0) << s.out;
        BYTES b = bytes("hex.bin");
        fs::remove(m_dir / "hex.bin");
        return b;
    }

    BYTES bytes(const std::string& name) { return test_support::read_bytes(m_dir / name); }
    bool exists(const std::string& name) { return fs::exists(m_dir / name); }

    // Every file of the test folder with its bytes (the scratch folder left out).
    std::map<std::string, BYTES> listing() {
        std::map<std::string, BYTES> files;
        for (const auto& e : fs::recursive_directory_iterator(m_dir.path())) {
            if (e.path().parent_path() == m_scratch || e.path() == m_scratch || !e.is_regular_file()) continue;
            files[fs::relative(e.path(), m_dir.path()).string()] = test_support::read_bytes(e.path());
        }
        return files;
    }

    // synroad.sof's raw binary: the reference bitstream of its image, the
    // image taken from the sample by the checker.
    BYTES synroad_reference_rbf() {
        fs::copy_file(sample("synroad.sof"), m_dir / "ref.sof");
        const BYTES image = area("ref.sof", "17");
        fs::remove(m_dir / "ref.sof");
        EXPECT_EQ(image.size(), 12u);
        return synroad_reference::synroad_rbf(image);
    }

    test_support::TempDir m_dir;
    const fs::path m_scratch = m_dir / "run";
};

std::string messages(const RUN& r) { return r.out + r.err; }

// The ids of the errors in brenna's output, "(19516)" and so on.
std::set<std::string> error_ids(const std::string& text) {
    std::set<std::string> ids;
    for (size_t at = text.find("Error ("); at != std::string::npos; at = text.find("Error (", at + 1))
        ids.insert(text.substr(at + 6, text.find(')', at) - at - 5));
    return ids;
}

BYTES reversed_bits(BYTES b) {
    for (uint8_t& x : b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = uint8_t(r | (((x >> i) & 1) << (7 - i)));
        x = r;
    }
    return b;
}

// The options of the active-serial roads: SYNROAD in Active Serial x4 on
// SYNASC4K.
const std::vector<std::string> k_as = {"-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// ---------------------------------------------------------------- raw outputs

TEST_F(E2eGenerate, RawBinaryTabularTextAndHexRecords) {
    const BYTES reference = synroad_reference_rbf();
    ASSERT_EQ(reference.size(), 102u);

    const RUN rbf = brenna({"-c", sample("synroad.sof"), "out.rbf"});
    ASSERT_EQ(rbf.code, 0) << messages(rbf);
    EXPECT_THAT(messages(rbf), HasSubstr("(20397): Created "));
    EXPECT_EQ(bytes("out.rbf"), reference);

    // The tabular text's numbers are od's numbers of the raw binary.
    const RUN ttf = brenna({"-c", sample("synroad.sof"), "out.ttf"});
    ASSERT_EQ(ttf.code, 0) << messages(ttf);
    const SHELL numbers = shell("tr -cs '0-9' '\\n' <out.ttf | grep . >ttf.txt && "
                                "od -An -tu1 -v out.rbf | tr -cs '0-9' '\\n' | grep . >od.txt && cmp ttf.txt od.txt");
    EXPECT_EQ(numbers.code, 0) << numbers.out;
    EXPECT_EQ(test_support::read_text(m_dir / "ttf.txt").size() > 0, true);

    struct CASE {
        const char* name;
        std::vector<std::string> options;
        uint32_t first;  // lowest address srec_info reports
        bool down;
    } cases[] = {
        {"counting up from 0x1FFF0", {"-o", "s_addr=0x1FFF0"}, 0x1FFF0, false},
        {"counting down from 0x1FFF0", {"-o", "s_addr=0x1FFF0", "-o", "direction=down"}, 0x1FFF0 - 101, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_dir / "out.hexout");
        const RUN hex = brenna(with({"-c", sample("synroad.sof"), "out.hexout"}, c.options));
        ASSERT_EQ(hex.code, 0) << messages(hex);
        char first[32];
        std::snprintf(first, sizeof first, "Data:   %06X - ", c.first);
        const SHELL info = shell("srec_info out.hexout -I");
        EXPECT_EQ(info.code, 0) << info.out;
        EXPECT_THAT(info.out, HasSubstr(first)) << info.out;
        BYTES expected = reference;
        if (c.down) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(hex_to_binary("out.hexout", c.first), expected);
    }
}

// ---------------------------------------------------------------- items 2, 3

TEST_F(E2eGenerate, ActiveSerialPofMapAndRawProgrammingData) {
    const BYTES reference = synroad_reference_rbf();
    const RUN pof = brenna(with({"-c", sample("synroad.sof"), "out.pof", "out.map", "out.rpd"}, k_as));
    ASSERT_EQ(pof.code, 0) << messages(pof);
    EXPECT_THAT(messages(pof), HasSubstr("(20397): Created "));

    const SHELL check = containercheck("out.pof", "--type POF --tags 1,2,3,17,35,8 --text 2");
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_EQ(check.out, "SYNASC4K\n");
    const BYTES flash = area("out.pof", "17");
    ASSERT_EQ(flash.size(), 16384u);
    // Width 1, no read padding: the page starts the flash with the raw binary.
    EXPECT_EQ(BYTES(flash.begin(), flash.begin() + reference.size()), reference);

    // The raw programming data are the used bytes of the flash image.
    const BYTES rpd = bytes("out.rpd");
    ASSERT_GE(rpd.size(), reference.size());
    ASSERT_LE(rpd.size(), flash.size());
    EXPECT_EQ(rpd, BYTES(flash.begin(), flash.begin() + rpd.size()));

    const std::string map = test_support::read_text(m_dir / "out.map");
    char heading[80];
    std::snprintf(heading, sizeof heading, "%-30s%-16s%-16s\n\n", "BLOCK", "START ADDRESS", "END ADDRESS");
    EXPECT_THAT(map, HasSubstr(heading));
    EXPECT_THAT(map, testing::ContainsRegex("(^|\n)P1 "));
    EXPECT_THAT(map, HasSubstr("Configuration device: SYNASC4K"));
    EXPECT_THAT(map, HasSubstr("Configuration mode: Active Serial x4"));

    // bitswap=on: the same bytes, each bit-reversed.
    fs::create_directory(m_dir / "swapped");
    const RUN swapped = brenna(
        with({"-c", sample("synroad.sof"), "swapped/out.pof", "swapped/out.rpd", "-o", "bitswap=on"}, k_as));
    ASSERT_EQ(swapped.code, 0) << messages(swapped);
    EXPECT_EQ(bytes("swapped/out.rpd"), reversed_bits(rpd));

    // From the programmer object file: hex records of the whole flash image,
    // and raw programming data of the whole device, of which out.rpd is the
    // start.
    const RUN hex = brenna({"-c", "out.pof", "x.hexout"});
    ASSERT_EQ(hex.code, 0) << messages(hex);
    EXPECT_EQ(hex_to_binary("x.hexout", 0), flash);
    const RUN whole = brenna({"-c", "out.pof", "x.rpd"});
    ASSERT_EQ(whole.code, 0) << messages(whole);
    EXPECT_EQ(bytes("x.rpd"), flash);
}

// ---------------------------------------------------------------- indirect-JTAG file

TEST_F(E2eGenerate, IndirectJtagFile) {
    const RUN pof = brenna(with({"-c", sample("synroad.sof"), "out.pof"}, k_as));
    ASSERT_EQ(pof.code, 0) << messages(pof);
    const RUN jic = brenna(with({"-c", sample("synroad.sof"), "out.jic"}, k_as));
    ASSERT_EQ(jic.code, 0) << messages(jic);
    EXPECT_THAT(messages(jic), HasSubstr("(20397): Created "));

    const SHELL check = containercheck("out.jic", "--type JIC --text 2 --text 27");
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_EQ(check.out, "SYNROAD\nSYNASC4K\n");
    EXPECT_EQ(area("out.jic", "28"), area("out.pof", "17"));

    const RUN info = brenna({"-i", "out.jic"});
    EXPECT_EQ(info.code, 0) << messages(info);
    EXPECT_THAT(info.out, HasSubstr("Target device: SYNROAD"));

    // Raw programming data and hexadecimal records of the file hold its flash
    // image (the programmer object file's), not the flash loader's image.
    const BYTES flash = area("out.pof", "17");
    const RUN rpd = brenna({"-c", "out.jic", "j.rpd"});
    ASSERT_EQ(rpd.code, 0) << messages(rpd);
    EXPECT_EQ(bytes("j.rpd"), flash);
    const RUN hex = brenna({"-c", "out.jic", "j.hexout"});
    ASSERT_EQ(hex.code, 0) << messages(hex);
    EXPECT_EQ(hex_to_binary("j.hexout", 0), flash);

    // A flash the flash table knows and the device index does not.
    const RUN flashdb = brenna(
        {"-c", sample("synroad.sof"), "db.jic", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNGFPQ4K"});
    ASSERT_EQ(flashdb.code, 0) << messages(flashdb);
    const SHELL db = containercheck("db.jic", "--type JIC --text 27");
    EXPECT_EQ(db.code, 0) << db.out;
    EXPECT_EQ(db.out, "SYNGFPQ4K\n");
}

// A secure-device-manager device has no configuration data of its own in
// the file: its bitstream starts the flash image. Its record has no data
// field, which once ended the writer with an uncaught range error.
TEST_F(E2eGenerate, SecureDeviceManagerIndirectJtagFile) {
    const RUN rbf = brenna({"-c", sample("teskard1.sof"), "out.rbf"});
    ASSERT_EQ(rbf.code, 0) << messages(rbf);
    const RUN jic = brenna({"-c", sample("teskard1.sof"), "out.jic", "-o", "device=SYNASC256M"});
    ASSERT_EQ(jic.code, 0) << messages(jic);
    const SHELL check = containercheck("out.jic", "--type JIC --tags 1,2,3,52,27,28,26,30,35,8 --text 2 --text 27");
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_EQ(check.out, "TESKARD1\nSYNASC256M\n");
    const BYTES flash = area("out.jic", "28");
    const BYTES bitstream = bytes("out.rbf");
    ASSERT_EQ(flash.size(), 32u << 20);
    ASSERT_FALSE(bitstream.empty());
    EXPECT_EQ(BYTES(flash.begin(), flash.begin() + bitstream.size()), bitstream);
}

// A scheme the design's device cannot be configured in is refused by the
// check, naming the scheme as it was given, before any bitstream is built:
// exit 1, nothing written, never an internal error (the parallel flash's
// stream packets, the on-die flash's selection).
TEST_F(E2eGenerate, SchemeTheDeviceLacksIsRefusedBeforeAnyWork) {
    struct CASE {
        const char* output;
        const char* device;
        const char* mode;
    };
    const CASE cases[] = {
        {"p.pof", "SYNCFI", "AVST_X8"},
        {"q.pof", "SYNASC4K", "INTERNAL"},
        {"q.jic", "SYNASC4K", "INTERNAL"},
        // A raw binary file names no configuration device.
        {"q.rbf", "", "AVST_X8"},
    };
    const std::map<std::string, BYTES> before = listing();
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.device + " " + c.mode);
        std::vector<std::string> args = {"-c", sample("synroad.sof"), c.output, "-o", std::string("mode=") + c.mode};
        if (*c.device != '\0') args.insert(args.end(), {"-o", std::string("device=") + c.device});
        const RUN r = brenna(args);
        EXPECT_EQ(r.code, 1) << messages(r);
        EXPECT_EQ(r.err, std::string("Error (19516): Detected Velthar settings error: Option \"mode\" of output file "
                                     "\"") +
                             c.output + "\" is not carried out for device SYNROAD: the device cannot be configured in "
                             "scheme " + c.mode + ".\n");
        EXPECT_THAT(messages(r), Not(HasSubstr("Internal Error")));
        EXPECT_EQ(listing(), before);
    }
}

// ---------------------------------------------------------------- option-register settings

// An SRAM object file of `device` sized from its first record, with the
// option-register bits at `option_positions` set.
std::string device_sof(const fs::path& file, const std::string& device,
                       const std::vector<unsigned>& option_positions = {}) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
    EXPECT_NE(d, nullptr) << device;
    if (d == nullptr) return file.string();
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = const_cast<ZOD_AVOICE*>(d)->get_pcf_info()->get_pcf_file_info(
        d->get_pcf());
    EXPECT_TRUE(records != nullptr && !records->empty()) << device;
    const PGMIO_PCF_FILE_INFO* first = records->front();
    return kvt_files::write_sof(file, device, 0, first->get_device_bit_count(), first->get_n_options_bits(),
                                option_positions);
}

// The conversion engine has no frame builder for the on-die flash family: the
// programmer object file of such a device is refused with the device's name,
// exit 1, and nothing is written (never an internal error).
TEST_F(E2eGenerate, OnDieFlashPofIsRefusedWithTheDeviceName) {
    device_sof(m_dir / "mk.sof", "SYNMRWCFM");
    const std::map<std::string, BYTES> before = listing();
    const RUN pof = brenna({"-c", "mk.sof", "out.pof", "out.rpd", "-o", "device=SYNMRWCFM"});
    EXPECT_EQ(pof.code, 1) << messages(pof);
    EXPECT_THAT(messages(pof), HasSubstr("Error (210009): Device SYNMRWCFM is not supported"));
    EXPECT_THAT(messages(pof), Not(HasSubstr("nternal")));
    EXPECT_EQ(listing(), before);
}

// ---------------------------------------------------------------- items 6, 7

// The helper element is made for the scheme asked for, so the setup's
// image-mode check has nothing to warn about: the run says only what it
// wrote.
TEST_F(E2eGenerate, HelperImage) {
    const RUN helper = brenna({"--helper_image", "out.rbf", "-o", "device=TESKARD1"});
    ASSERT_EQ(helper.code, 0) << messages(helper);
    const std::string out = (fs::canonical(m_dir.path()) / "out.rbf").string();
    EXPECT_EQ(messages(helper), "Info (20545): Created QSPI programming helper image RBF file " + out +
                                    "\nInfo (20397): Created Flash loader helper image file " + out + "\n");

    // The helper's raw bitstream, derived here from a helper element of the
    // device built in this process: its bit vectors front to back.
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("TESKARD1");
    ASSERT_NE(device, nullptr);
    PGM_CHAIN_ELEMENT element(device);
    element.set_helper_type(PGM_HELPER_QSPI);
    FIO_PATH design;
    PGM_CHAIN_ELEMENT::get_helper_filename(device, &design, false, nullptr, PGM_HELPER_QSPI);
    element.set_helper_path(design);
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, false, PGMIO_CS_ACTIVE_SERIAL_X4));
    ASSERT_NE(element.get_bv_list(0), nullptr);
    BYTES expected;
    for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0)) {
        const uint8_t* b = v->get_base_address();
        expected.insert(expected.end(), b, b + (v->get_bit_size() + 7) / 8);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(bytes("out.rbf"), expected);
}

TEST_F(E2eGenerate, CvpSplit) {
    fs::create_directory(m_dir / "cvp");
    // A CvP image: option 106 (CvP) at register position 20 set.
    device_sof(m_dir / "cvp" / "cvp.sof", "WENDRALVGT75F", {20});
    const RUN cvp = brenna({"-c", "cvp/cvp.sof", "cvp/out.rbf", "-o", "cvp=on"});
    EXPECT_EQ(cvp.code, 0) << messages(cvp);
    EXPECT_THAT(messages(cvp), Not(HasSubstr("19513")));
    EXPECT_TRUE(exists("cvp/out.periph.rbf"));
    EXPECT_TRUE(exists("cvp/out.core.rbf"));
    EXPECT_FALSE(exists("cvp/out.rbf"));

    // The same image as one raw binary: the core file is that file's tail,
    // and the periphery file holds as many bytes as the rest (its option
    // frame differs: the CvP option and the frame count) followed by its
    // padding, all ones, sent last.
    const RUN whole = brenna({"-c", "cvp/cvp.sof", "cvp/whole.rbf"});
    ASSERT_EQ(whole.code, 0) << messages(whole);
    const BYTES all = bytes("cvp/whole.rbf");
    const BYTES periph = bytes("cvp/out.periph.rbf");
    const BYTES core = bytes("cvp/out.core.rbf");
    ASSERT_FALSE(core.empty());
    ASSERT_LT(core.size(), all.size());
    const size_t head = all.size() - core.size();
    EXPECT_EQ(core, BYTES(all.begin() + static_cast<std::ptrdiff_t>(head), all.end()));
    ASSERT_GT(periph.size(), head);
    EXPECT_EQ(BYTES(periph.begin() + static_cast<std::ptrdiff_t>(head), periph.end()),
              BYTES(periph.size() - head, 0xFF));
}

// ---------------------------------------------------------------- settings files with two pages

// A settings file: a.sof and b.sof (SYNROADAS) on partitions P1 and P2 ("auto") of
// flash `flash` in Active Serial x4, written to the programmer object file
// `name` with `secondary` (elements) in its output file.
std::string two_page_kvt(const std::string& name, const std::string& flash, const std::string& secondary) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<KVT version=\"1\">\n"
           "  <SETTINGS><MODE>ACTIVE_SERIAL_X4</MODE></SETTINGS>\n"
           "  <ASSIGNMENTS>\n"
           "    <ASSIGNMENT><PARTITION_ID>P1</PARTITION_ID><BITSTREAM_ID>A</BITSTREAM_ID></ASSIGNMENT>\n"
           "    <ASSIGNMENT><PARTITION_ID>P2</PARTITION_ID><BITSTREAM_ID>B</BITSTREAM_ID></ASSIGNMENT>\n"
           "  </ASSIGNMENTS>\n"
           "  <BITSTREAMS>\n"
           "    <BITSTREAM><ID>A</ID><PATH>a.sof</PATH></BITSTREAM>\n"
           "    <BITSTREAM><ID>B</ID><PATH>b.sof</PATH></BITSTREAM>\n"
           "  </BITSTREAMS>\n"
           "  <FLASH_DEVICES><FLASH_DEVICE><ID>F</ID><TYPE>" + flash + "</TYPE>\n"
           "    <PARTITION><ID>P1</ID><S_ADDR>auto</S_ADDR></PARTITION>\n"
           "    <PARTITION><ID>P2</ID><S_ADDR>auto</S_ADDR></PARTITION>\n"
           "  </FLASH_DEVICE></FLASH_DEVICES>\n"
           "  <OUTPUT_FILES><OUTPUT_FILE><TYPE>POF</TYPE><DIRECTORY>.</DIRECTORY><NAME>" + name + "</NAME>"
           "<FLASH_DEVICE_ID>F</FLASH_DEVICE_ID>" + secondary + "</OUTPUT_FILE></OUTPUT_FILES>\n"
           "</KVT>\n";
}

TEST_F(E2eGenerate, SettingsFileWithTwoPagesIsReproducible) {
    // SYNROADAS: SYNROAD's bitstream on a die that allows several pages.
    fs::copy_file(sample("synroadas.sof"), m_dir / "a.sof");
    fs::copy_file(sample("synroadas.sof"), m_dir / "b.sof");
    test_support::write_text(m_dir / "two.kvt", two_page_kvt("two", "SYNASC4K", ""));
    const RUN first = brenna({"-c", "two.kvt", "--save", "saved.kvt"});
    ASSERT_EQ(first.code, 0) << messages(first);
    const SHELL check = containercheck("two.pof", "--type POF");
    EXPECT_EQ(check.code, 0) << check.out;
    const BYTES reference = synroad_reference_rbf();
    const BYTES flash = area("two.pof", "17");
    // Two pages of the same bitstream: the raw binary twice in the image.
    auto at = std::search(flash.begin(), flash.end(), reference.begin(), reference.end());
    ASSERT_NE(at, flash.end());
    EXPECT_NE(std::search(at + 1, flash.end(), reference.begin(), reference.end()), flash.end());
    const BYTES two = bytes("two.pof");

    fs::rename(m_dir / "two.pof", m_dir / "first.pof");
    const RUN reloaded = brenna({"-c", "saved.kvt"});
    ASSERT_EQ(reloaded.code, 0) << messages(reloaded);
    EXPECT_EQ(bytes("two.pof"), two);

    // Every command of the road twice: byte-identical files.
    const std::vector<std::vector<std::string>> commands = {
        {"-c", sample("synroad.sof"), "r.rbf"},
        {"-c", sample("synroad.sof"), "r.ttf"},
        {"-c", sample("synroad.sof"), "r.hexout", "-o", "s_addr=0x1FFF0"},
        with({"-c", sample("synroad.sof"), "r.pof", "r.map", "r.rpd"}, k_as),
        with({"-c", sample("synroad.sof"), "r.jic"}, k_as),
    };
    std::map<std::string, BYTES> once;
    for (const auto& c : commands) {
        const RUN r = brenna(c);
        ASSERT_EQ(r.code, 0) << c[2] << ": " << messages(r);
    }
    once = listing();
    for (const auto& c : commands) {
        const RUN r = brenna(c);
        ASSERT_EQ(r.code, 0) << c[2] << ": " << messages(r);
    }
    EXPECT_EQ(listing(), once);
}

// A one-page settings file whose partition gives its page an address: the
// first page is placed automatically all the same, as before, and a warning
// names the page, the address given and the address used.
TEST_F(E2eGenerate, FirstPageAddressNotTakenIsReportedAndThePlacementKept) {
    fs::copy_file(sample("synroadas.sof"), m_dir / "a.sof");
    const auto one_page = [](const std::string& addresses) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<KVT version=\"1\">\n"
               "  <SETTINGS><MODE>ACTIVE_SERIAL_X4</MODE></SETTINGS>\n"
               "  <ASSIGNMENTS><ASSIGNMENT><PARTITION_ID>P1</PARTITION_ID><BITSTREAM_ID>A</BITSTREAM_ID>"
               "</ASSIGNMENT></ASSIGNMENTS>\n"
               "  <BITSTREAMS><BITSTREAM><ID>A</ID><PATH>a.sof</PATH></BITSTREAM></BITSTREAMS>\n"
               "  <FLASH_DEVICES><FLASH_DEVICE><ID>F</ID><TYPE>SYNASC4K</TYPE>\n"
               "    <PARTITION><ID>P1</ID>" + addresses + "</PARTITION>\n"
               "  </FLASH_DEVICE></FLASH_DEVICES>\n"
               "  <OUTPUT_FILES><OUTPUT_FILE><TYPE>POF</TYPE><DIRECTORY>.</DIRECTORY><NAME>one</NAME>"
               "<FLASH_DEVICE_ID>F</FLASH_DEVICE_ID></OUTPUT_FILE></OUTPUT_FILES>\n"
               "</KVT>\n";
    };
    test_support::write_text(m_dir / "auto.kvt", one_page("<S_ADDR>auto</S_ADDR>"));
    const RUN automatic = brenna({"-c", "auto.kvt"});
    ASSERT_EQ(automatic.code, 0) << messages(automatic);
    EXPECT_THAT(messages(automatic), Not(HasSubstr("Warning")));
    const BYTES placed = area("one.pof", "17");

    struct CASE {
        const char* addresses;
        const char* given;
    } cases[] = {
        {"<S_ADDR>0x2000</S_ADDR>", "0x00002000"},
        {"<S_ADDR>0x3FF0</S_ADDR>", "0x00003FF0"},
        {"<S_ADDR>0xFFFFFFFF</S_ADDR>", "0xFFFFFFFF"},
        {"<S_ADDR>0x3000</S_ADDR><E_ADDR>0x1000</E_ADDR>", "0x00003000 to 0x00001000"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.addresses);
        fs::remove(m_dir / "one.pof");
        test_support::write_text(m_dir / "given.kvt", one_page(c.addresses));
        const RUN r = brenna({"-c", "given.kvt"});
        ASSERT_EQ(r.code, 0) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr("Warning (290001): The address " + std::string(c.given) +
                                           " given for page P1 is not used: the first page is placed "
                                           "automatically, at address 0x00000000\n"));
        EXPECT_EQ(area("one.pof", "17"), placed);
    }
}

// ---------------------------------------------------------------- failures

TEST_F(E2eGenerate, FailuresExitOneAndLeaveEveryFileAsItWas) {
    fs::copy_file(sample("synimg16.jic"), m_dir / "synimg16.jic");
    fs::copy_file(sample("synroadas.sof"), m_dir / "a.sof");
    fs::copy_file(sample("synroadas.sof"), m_dir / "b.sof");
    fs::copy_file(sample("synimg16.pof"), m_dir / "p.pof");
    test_support::write_text(m_dir / "plain", "a regular file");
    test_support::write_text(m_dir / "out.rbf", "earlier");
    fs::create_directory(m_dir / "taken.rbf");
    test_support::write_text(m_dir / "mixed.kvt",
                             "<KVT version=\"1\">\n"
                             "  <BITSTREAMS><BITSTREAM><ID>A</ID><PATH>a.sof</PATH></BITSTREAM></BITSTREAMS>\n"
                             "  <OUTPUT_FILES>\n"
                             "    <OUTPUT_FILE><TYPE>RBF</TYPE><DIRECTORY>.</DIRECTORY><NAME>mixed</NAME>"
                             "<BITSTREAM_ID>A</BITSTREAM_ID></OUTPUT_FILE>\n"
                             "    <OUTPUT_FILE><TYPE>RAW_CVP</TYPE><DIRECTORY>.</DIRECTORY><NAME>mixed</NAME>"
                             "<BITSTREAM_ID>A</BITSTREAM_ID></OUTPUT_FILE>\n"
                             "  </OUTPUT_FILES>\n"
                             "</KVT>\n");
    // Two pages of SYNROAD's 102 bytes do not fit SYNASC1K's 128.
    test_support::write_text(
        m_dir / "small.kvt",
        two_page_kvt("small", "SYNASC1K", "<SECONDARY_FILE><TYPE>RPD_SECONDARY</TYPE><NAME>small</NAME></SECONDARY_FILE>"));
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        const char* id;  // the message id posted
        bool only;       // and no other error id
        const char* text = "";  // in the messages too
    } cases[] = {
        {"an input the output type does not take", {"-c", "synimg16.jic", "out.rbf"}, "(19516)", true},
        {"a refused output type", {"-c", "a.sof", "out.raw"}, "(20398)", true},
        {"refused and wired types in one tree", {"-c", "mixed.kvt"}, "(20398)", true},
        // A prompt, on the standard output.
        {"a configuration device too small, with raw programming data", {"-c", "small.kvt"}, "(210021)", false},
        // The check wants an existing output folder.
        {"an output under a regular file", {"-c", "a.sof", "plain/out.rbf"}, "(19516)", true,
         "/plain/\" is not a directory: it is a file."},
        {"an output two folders under a regular file", {"-c", "a.sof", "plain/sub/out.rbf"}, "(19516)", true,
         "/plain/sub/\" is not a directory: a part of its path is a file."},
        // A path naming a folder is not taken for the file of that name.
        {"an output ending in a separator", {"-c", "a.sof", "out.rbf/"}, "(19516)", true,
         "Output file \"out.rbf/\" names a folder, not a file."},
        {"an output ending in a dot", {"-c", "a.sof", "new.rbf/."}, "(19516)", true},
        {"a secondary file ending in a separator",
         {"-c", "a.sof", "q.pof", "q.map/", "-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC4K"}, "(19516)", true,
         "Output file \"q.map/\" names a folder, not a file."},
        // A memory map needs a configuration-device layout: refused before
        // the primary file is written.
        {"a memory map beside a raw binary", {"-c", "a.sof", "r.rbf", "r.map"}, "(19516)", true,
         "r.map\" needs an output file placed in a configuration device; output file type \"RBF\" is not."},
        {"a memory map beside raw data of a programmer object file", {"-c", "p.pof", "x.rpd", "x.map"}, "(19516)",
         true, "output file type \"RPD\" is not."},
        // The fault-injection file is written beside the raw binary file
        // under its name; asked for elsewhere it is refused, not moved.
        {"a fault-injection file of another name", {"-c", "a.sof", "r.rbf", "s.fif"}, "(19516)", true,
         "s.fif\" must have the name of its output file: "},
        {"a fault-injection file in another folder", {"-c", "a.sof", "r.rbf", "taken.rbf/r.fif"}, "(19516)", true,
         "taken.rbf/r.fif\" must lie in the folder of its output file "},
        // A folder at the output's name: refused by the request's target
        // check before anything is written.
        {"an output that cannot be written", {"-c", "a.sof", "taken.rbf"}, "(19516)", true,
         "taken.rbf\" is a folder, not a regular file: a file is written only in place of a regular file or at a "
         "free name."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, BYTES> before = listing();
        const RUN r = brenna(c.args);
        EXPECT_EQ(r.code, 1) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr(c.id));
        EXPECT_THAT(messages(r), HasSubstr(c.text));
        EXPECT_THAT(messages(r), Not(HasSubstr("nternal")));
        if (c.only) {
            EXPECT_EQ(error_ids(r.err), std::set<std::string>{c.id}) << r.err;
        }
        EXPECT_EQ(listing(), before);
        EXPECT_TRUE(fs::is_directory(m_dir / "taken.rbf"));
    }
}

// ---------------------------------------------------------------- fault injection

// "-c s.sof out.rbf out.fif" on the 28nm, 20nm and 14nm samples, in a fresh
// folder: exit 0, a receipt for each file, tools/fifcheck.py accepts the
// .fif against the .rbf, and a second run writes the same bytes.
TEST_F(E2eGenerate, FaultInjectionFileBesideTheRawBinary) {
    for (const char* name : {"synprorm_base.sof", "caldrith1_base.sof", "teskard1.sof"}) {
        SCOPED_TRACE(name);
        for (const char* file : {"out.rbf", "out.fif"}) fs::remove(m_dir / file);
        const RUN r = brenna({"-c", sample(name), "out.rbf", "out.fif"});
        ASSERT_EQ(r.code, 0) << messages(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Info (20397): Created Raw Binary File file " + (m_dir / "out.rbf").string() +
                             "\nInfo (20397): Created Fault Injection File file " + (m_dir / "out.fif").string() +
                             "\n");
        const SHELL check = shell("/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/fifcheck.py") +
                                  " --rbf out.rbf out.fif");
        EXPECT_EQ(check.code, 0) << check.out;
        const std::map<std::string, BYTES> first = listing();
        EXPECT_EQ(first.size(), 2u);
        ASSERT_EQ(brenna({"-c", sample(name), "out.rbf", "out.fif"}).code, 0);
        EXPECT_EQ(listing(), first);
    }
}

// A device without fault-injection data fails the request (210009, exit 1)
// and, the request being written whole or not at all, leaves the folder as
// it was: no .fif, and an earlier .rbf of that name untouched. The
// bitstream's compression switch does not compress a raw binary file made
// from an SRAM object file, so asking for it beside one is refused (19516)
// and nothing is written.
TEST_F(E2eGenerate, FaultInjectionFileRefusedOrBesideAnUncompressedRawBinary) {
    test_support::write_text(m_dir / "out.rbf", "earlier");
    const std::map<std::string, BYTES> before = listing();
    const RUN r = brenna({"-c", sample("synroad.sof"), "out.rbf", "out.fif"});
    EXPECT_EQ(r.code, 1) << messages(r);
    EXPECT_EQ(r.err, "Error (210009): Device SYNROAD is not supported\n");
    EXPECT_EQ(listing(), before);

    fs::remove(m_dir / "out.rbf");
    const RUN c = brenna({"-c", sample("synprorm_base.sof"), "out.rbf", "out.fif", "-o", "compression=on"});
    EXPECT_EQ(c.code, 1) << messages(c);
    EXPECT_THAT(c.err, HasSubstr("Error (19516): Detected Velthar settings error: Option \"compression\" of output "
                                 "file \"out.rbf\" is not carried out: "));
    EXPECT_EQ(listing(), (std::map<std::string, BYTES>{}));
}

// An encrypted raw binary has no plain frames a fault-injection file could
// map: refused with 17949 before anything is written, as the compressed
// case is, and earlier files of both names stay as they were. Without the
// .fif the same request is written.
TEST_F(E2eGenerate, FaultInjectionFileRefusedBesideAnEncryptedRawBinary) {
    test_support::write_text(m_dir / "k.key",
                             "k1 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
    test_support::write_text(m_dir / "q.rbf", "earlier raw binary");
    test_support::write_text(m_dir / "q.fif", "earlier fault injection");
    const std::map<std::string, BYTES> before = listing();
    const std::vector<std::string> encryption = {"-o", "encryption=on", "-o", "key_file1=k.key", "-o", "key1=k1"};
    std::vector<std::string> args = {"-c", sample("synprorm_base.sof"), "q.rbf", "q.fif"};
    args.insert(args.end(), encryption.begin(), encryption.end());
    const RUN r = brenna(args);
    EXPECT_EQ(r.code, 1) << messages(r);
    EXPECT_THAT(messages(r), HasSubstr("(19516): Detected Velthar settings error: Option \"encryption\" of output "
                                       "file \"q.rbf\" is not carried out: a fault-injection file is made of an "
                                       "unencrypted raw binary only."));
    EXPECT_THAT(messages(r), Not(HasSubstr("nternal")));
    EXPECT_THAT(messages(r), Not(HasSubstr("Created")));
    EXPECT_EQ(listing(), before);

    std::vector<std::string> alone = {"-c", sample("synprorm_base.sof"), "e.rbf"};
    alone.insert(alone.end(), encryption.begin(), encryption.end());
    const RUN e = brenna(alone);
    EXPECT_EQ(e.code, 0) << messages(e);
    EXPECT_TRUE(exists("e.rbf"));
}

// An object file whose last counted packet, the TERMINATOR with the file's
// CRC, was cut off (the packet count lowered by one, so the container is
// well formed but unchecked) is corrupted: a sample of every family is
// refused with 210026 by the integrity check, the file information and the
// conversion, and nothing is written.
TEST_F(E2eGenerate, ObjectFileCutBeforeItsTerminatorIsRefusedOnEveryRoad) {
    struct CASE {
        const char* sample;
        const char* output;  // the conversion's output; none when empty
    };
    const CASE cases[] = {
        {"synimg16.sof", "out.rbf"},      {"synroad.sof", "out.rbf"},        {"synorm.sof", "out.rbf"},
        {"gorran1kd1.sof", "out.rbf"},    {"ylveriid1.sof", "out.rbf"},      {"synprorm_base.sof", "out.rbf"},
        {"caldrith1_base.sof", "out.rbf"}, {"synseu1.sof", "out.rbf"},       {"teskard1.sof", "out.rbf"},
        {"orveltarnd1.sof", "out.rbf"},   {"synmrw.pof", "out.rpd"},         {"olvan7032ad1.pof", "out.rpd"},
        {"olvan7000aed1.pof", "out.rpd"}, {"rendled4es.pof", "out.rpd"},     {"lcv2.pof", "out.rpd"},
        {"lcv8.pof", "out.rpd"},          {"teskard1.jic", "out.rpd"},       {"synimg16.pmsf", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.sample);
        BYTES b = test_support::read_bytes(sample(c.sample));
        ASSERT_GT(b.size(), 20u);
        // The TERMINATOR: tag 8, length 2, the CRC.
        const size_t t = b.size() - 8;
        ASSERT_EQ(BYTES(b.begin() + long(t), b.begin() + long(t) + 6), (BYTES{8, 0, 2, 0, 0, 0}));
        b.resize(t);
        uint32_t count = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
        --count;
        for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(count >> (8 * i));
        const std::string cut = "cut" + fs::path(c.sample).extension().string();
        test_support::write_bytes(m_dir / cut, b);
        const std::map<std::string, BYTES> before = listing();
        std::vector<std::vector<std::string>> roads = {{"--check_integrity", cut}, {"-i", cut}};
        if (*c.output) roads.push_back({"-c", cut, c.output});
        for (const std::vector<std::string>& args : roads) {
            SCOPED_TRACE(args[0]);
            const RUN r = brenna(args);
            EXPECT_EQ(r.code, 1) << messages(r);
            EXPECT_THAT(messages(r), HasSubstr("(210026): File "));
            EXPECT_THAT(messages(r), Not(HasSubstr("passed the integrity check")));
            EXPECT_THAT(messages(r), Not(HasSubstr("Stored CRC")));
            EXPECT_THAT(messages(r), Not(HasSubstr("nternal")));
            EXPECT_EQ(listing(), before);
        }
        fs::remove(m_dir / cut);
    }
}

// ---------------------------------------------------------------- partial bitstreams

// A PMSF of a direct-flow device whose change mask selects a few bits.
void write_region_pmsf(const std::string& device, const fs::path& file) {
    pr_fixture::PMSF_PLAN plan;
    plan.device = device;
    const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(pr_fixture::device_named(device));
    plan.masks[pr_fixture::MASK::CHANGE].bits = {g.cram_bits / 4, g.cram_bits / 4 + 1, g.cram_bits / 2};
    plan.image_bits = {g.cram_bits / 4};
    ASSERT_TRUE(pr_fixture::write_pmsf(plan, file));
}

void write_generator_pmsf(const std::string& name, size_t cram_bytes, size_t eram_bytes, const fs::path& file);

// "-c <sample>.pmsf out.rbf" writes the region's PR bitstream (the build's
// samples of the direct-flow SYNPRORM and of the generator-flow CALDRITH1),
// which tools/prcheck.py walks instruction by instruction. Another output
// type is refused and nothing is written (it used to give out.rbf for
// out.jam).
TEST_F(E2eGenerate, PartialBitstreamOfAPmsf) {
    PGM_CHAIN_ELEMENT synprorm(pr_fixture::device_named("SYNPRORM"));
    const std::string direct = "--data-words " +
                               std::to_string(pr_fixture::geometry_of(pr_fixture::device_named("SYNPRORM")).words) +
                               " --write-count " + std::to_string(synprorm.get_pr_write_count());
    struct CASE {
        const char* sample;
        const char* output;
        std::string check;  // prcheck.py's options
    };
    const CASE cases[] = {
        {"synprorm_region.pmsf", "out.rbf", direct},
        {"caldrith1_region.pmsf", "out.rbf", "--generator --drops-last-frame"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " " + c.output);
        fs::copy_file(sample(c.sample), m_dir / c.sample, fs::copy_options::overwrite_existing);
        const RUN r = brenna({"-c", c.sample, c.output});
        EXPECT_EQ(r.code, 0) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr("Created Partial Reconfiguration Raw Binary File file " +
                                           fs::weakly_canonical(m_dir / "out.rbf").string()));
        const SHELL check = shell("/usr/bin/python3 " + brenna_run::quote(VELLUM_SOURCE_DIR "/tools/prcheck.py") +
                                  " " + c.check + " out.rbf");
        EXPECT_EQ(check.code, 0) << check.out;
        fs::remove(m_dir / "out.rbf");
    }
    for (const char* output : {"out.jam", "out.rpd", "out.svf"}) {
        SCOPED_TRACE(output);
        const RUN r = brenna({"-c", "synprorm_region.pmsf", output});
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(messages(r), HasSubstr("Error (19516): Detected Velthar settings error: Output file \""));
        EXPECT_THAT(messages(r), HasSubstr("a .pmsf input gives a partial-reconfiguration raw binary file (.rbf) only."));
        EXPECT_FALSE(exists(output));
        EXPECT_FALSE(exists("out.rbf"));
    }
}

// A generation the library refuses fails the request: its message, exit
// status 1, no file.
TEST_F(E2eGenerate, RefusedPartialBitstreamLeavesNoFile) {
    write_region_pmsf("SYNPRWDV", m_dir / "region.pmsf");
    const std::map<std::string, BYTES> before = listing();
    const RUN r = brenna({"-c", "region.pmsf", "out.rbf", "-o", "compression=on"});
    EXPECT_EQ(r.code, 1) << messages(r);
    EXPECT_EQ(error_ids(r.err), std::set<std::string>{"(12270)"}) << messages(r);
    EXPECT_EQ(listing(), before);
}

// A PMSF of a generator-flow device written by this process: a CRAM image
// with changes in every frame, a freeze mask over the whole CRAM (it covers
// the device's MLAB RAM freeze mask), its ERAM area and an ERAM mask of the
// ERAM's size.
void write_generator_pmsf(const std::string& name, size_t cram_bytes, size_t eram_bytes, const fs::path& file) {
    const ZOD_AVOICE* device = pr_fixture::device_named(name);
    ASSERT_NE(device, nullptr);
    PGMIO_BITFIELD image("e2e", cram_bytes * 8, false, 0, false, 0, false, 0, false);
    for (size_t i = 0; i < cram_bytes; ++i) image.get_base_address()[i] = static_cast<uint8_t>(i * 13);
    image.get_base_address()[0] = 0;  // no MLAB block switched to RAM
    unsigned char* eram = pgmio_bitfield_alloc(eram_bytes);
    std::fill_n(eram, eram_bytes, 0);
    image.set_eram_data(static_cast<uint32_t>(eram_bytes * 8), eram);
    PGMIO_PR_MASK pr("region");
    auto* change = new std::vector<uint8_t>(cram_bytes, 0);
    for (size_t i = 0; i < cram_bytes; i += 3) (*change)[i] = 0x11;
    pr.set_mask_buffer(change);
    pr.set_freeze_high_buffer(new std::vector<uint8_t>(cram_bytes, 0xFF));
    pr.set_freeze_ram_high_buffer(new std::vector<uint8_t>(cram_bytes, 0));
    pr.set_lutram_high_buffer(new std::vector<uint8_t>(cram_bytes, 0));
    pr.set_lutram_prev_high_buffer(new std::vector<uint8_t>(cram_bytes, 0));
    pr.set_bidir_low_buffer(new std::vector<uint8_t>(cram_bytes, 0));
    pr.set_bidir_high_buffer(new std::vector<uint8_t>(cram_bytes, 0));
    auto* eram_mask = new std::vector<uint8_t>(eram_bytes, 0);
    std::fill_n(eram_mask->begin(), 16, 0xFF);
    pr.set_eram_mask_buffer(eram_mask);
    PGMIO_POFIO writer(device, "pmsf");
    ASSERT_TRUE(writer.write_file(FIO_PATH(file.string()), &image, device->get_name(), nullptr, &pr, nullptr, nullptr,
                                  0, false, false, 0));
}

// SYNPRW10 is a frame-generator device only while PGM_FORCE_USE_FBGEN_FLOW
// is on when the device index loads: then its PMSF becomes a
// generator-flow bitstream; otherwise no frame generator built its image,
// so the element has no PR counts: 20358, and nothing is written.
TEST_F(E2eGenerate, GeneratorFlowDeviceOnlyUnderItsSetting) {
    write_generator_pmsf("SYNPRW10", 192, 2048, m_dir / "region.pmsf");
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        const RUN r = brenna({"-c", "region.pmsf", "out.rbf"}, forced ? "PGM_FORCE_USE_FBGEN_FLOW = on\n" : "");
        EXPECT_EQ(r.code, forced ? 0 : 1) << messages(r);
        EXPECT_EQ(exists("out.rbf"), forced);
        if (forced) {
            const SHELL check = shell("/usr/bin/python3 " +
                                      brenna_run::quote(VELLUM_SOURCE_DIR "/tools/prcheck.py") + " --generator out.rbf");
            EXPECT_EQ(check.code, 0) << check.out;
        } else {
            EXPECT_EQ(error_ids(r.err), std::set<std::string>{"(20358)"}) << messages(r);
        }
        fs::remove(m_dir / "out.rbf");
    }
}

// ---------------------------------------------------------------- one request, all or nothing

// The secondary files a settings file of two_page_kvt asks for beside its
// programmer object file: memory map and raw programming data "t".
const std::string k_map_and_rpd = "<SECONDARY_FILE><TYPE>MAP</TYPE><NAME>t</NAME></SECONDARY_FILE>"
                                  "<SECONDARY_FILE><TYPE>RPD_SECONDARY</TYPE><NAME>t</NAME></SECONDARY_FILE>";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A request that fails at any step writes none of its files: the earlier
// map and raw programming data stay byte for byte, and no temporary file is
// left.
TEST_F(E2eGenerate, AFailedRequestLeavesEveryEarlierFileAsItWas) {
    fs::copy_file(sample("synroadas.sof"), m_dir / "a.sof");
    fs::copy_file(sample("synroadas.sof"), m_dir / "b.sof");
    fs::create_directory(m_dir / "taken.pof");
    test_support::write_text(
        m_dir / "extra.kvt",
        replaced(two_page_kvt("t", "SYNASC4K", k_map_and_rpd), "<ID>P2</ID><S_ADDR>auto</S_ADDR>",
                 "<ID>P2</ID><S_ADDR>auto</S_ADDR><EXTRA_SPACE>0xFFFFF000</EXTRA_SPACE>"));
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> ids;  // posted, among others
    } cases[] = {
        {"a folder in the programmer object file's place",
         with({"-c", sample("synroad.sof"), "taken.pof", "t.map", "t.rpd"}, k_as), {"(19516)"}},
        {"data that do not fit the configuration device",
         {"-c", sample("synroad.sof"), "t.pof", "t.map", "t.rpd", "-o", "mode=ACTIVE_SERIAL_X4", "-o",
          "device=SYNASC1K"},
         {"(210021)"}},
        {"a partition's extra space beyond the address range", {"-c", "extra.kvt"}, {"(20311)"}},
        // The default device is discontinued: the prompt says why the file
        // is not written, and nothing repeats it.
        {"a discontinued default configuration device",
         {"-c", sample("synroad.sof"), "t.pof", "t.map", "t.rpd", "-o", "device=auto"}, {"(210125)"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(m_dir / "t.map", "the earlier map\n");
        test_support::write_text(m_dir / "t.rpd", "the earlier raw programming data");
        const std::map<std::string, BYTES> before = listing();
        const RUN r = brenna(c.args);
        EXPECT_EQ(r.code, 1) << messages(r);
        for (const std::string& id : c.ids) EXPECT_THAT(messages(r), HasSubstr(id));
        EXPECT_THAT(messages(r), Not(HasSubstr("(20397)")));
        EXPECT_THAT(messages(r), Not(HasSubstr("nternal")));
        EXPECT_EQ(listing(), before);
        EXPECT_TRUE(fs::is_directory(m_dir / "taken.pof"));
    }
}

// A cascade of two SYNASC4KC flashes (SYNROADC2, the second page 0x100 into
// the second flash) writes a programmer object file and raw programming
// data per flash: each file written gets its 20397, and only those.
TEST_F(E2eGenerate, EveryFileOfACascadeGetsItsReceipt) {
    fs::copy_file(sample("synroadc2.sof"), m_dir / "a.sof");
    fs::copy_file(sample("synroadc2.sof"), m_dir / "b.sof");
    test_support::write_text(m_dir / "casc.kvt",
                             replaced(two_page_kvt("casc", "SYNASC4KC",
                                                   "<SECONDARY_FILE><TYPE>RPD_SECONDARY</TYPE><NAME>casc</NAME>"
                                                   "</SECONDARY_FILE>"),
                                      "<ID>P2</ID><S_ADDR>auto</S_ADDR>", "<ID>P2</ID><S_ADDR>0x4100</S_ADDR>"));
    const std::map<std::string, BYTES> before = listing();
    const RUN r = brenna({"-c", "casc.kvt"});
    ASSERT_EQ(r.code, 0) << messages(r);
    std::set<std::string> written;
    for (const auto& [name, content] : listing())
        if (before.count(name) == 0) written.insert(name);
    EXPECT_EQ(written, (std::set<std::string>{"casc.pof", "casc.rpd", "casc_1.pof", "casc_1.rpd"}));
    const std::string folder = fs::canonical(m_dir.path()).string() + "/";
    std::set<std::string> receipts;
    const std::string prefix = "Info (20397): Created ";
    std::istringstream lines(messages(r));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t at = line.rfind(folder);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_TRUE(receipts.insert(line.substr(at + folder.size())).second) << "twice: " << line;
    }
    EXPECT_EQ(receipts, written);
    EXPECT_THAT(messages(r), HasSubstr("Created Programmer Object File file " + folder + "casc_1.pof"));
    EXPECT_THAT(messages(r), HasSubstr("Created Raw Programming Data File file " + folder + "casc_1.rpd"));
}

// The write end of the pipe on which the child below says it has stopped.
int g_stopped_fd = -1;

// Stops the process for good once the programmer object file's temporary
// file exists: the raw programming data are written by then and the map is
// still open.
void stop_in_object_file(const std::string& temp_path) {
    if (fs::path(temp_path).filename().string().rfind(".t.pof.", 0) != 0) return;
    if (::write(g_stopped_fd, "s", 1) != 1) ::_exit(90);
    for (;;) ::pause();
}

// brenna, stopped in the middle of a conversion and ended by SIGTERM, ends
// with 128 + 15 and leaves the folder as it found it.
TEST_F(E2eGenerate, AnInterruptedConversionLeavesTheFolderAsItWas) {
    test_support::write_text(m_dir / "t.map", "the earlier map\n");
    test_support::write_text(m_dir / "t.rpd", "the earlier raw programming data");
    const std::map<std::string, BYTES> before = listing();
    int stopped[2] = {-1, -1};
    ASSERT_EQ(::pipe(stopped), 0);
    std::vector<std::string> args =
        with({"brenna", "-c", sample("synroad.sof"), "t.pof", "t.map", "t.rpd"}, k_as);
    const std::string folder = m_dir.path().string();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(stopped[0]);
        g_stopped_fd = stopped[1];
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        if (::chdir(folder.c_str()) != 0) ::_exit(91);
        FIO_TEMP_OUTPUT::set_created_hook_for_tests(&stop_in_object_file);
        kvt_cmd_install_exception_hooks();
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        kvt_cmd_run_framework(static_cast<int>(args.size()), argv.data());
        ::_exit(92);  // never stopped
    }
    ::close(stopped[1]);
    char said = 0;
    const ssize_t n = ::read(stopped[0], &said, 1);
    ::close(stopped[0]);
    if (n == 1) {
        // Stopped: the temporary files are there.
        EXPECT_NE(listing(), before);
        ::kill(child, SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(n, 1) << "the child never stopped; status " << status;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(listing(), before);
}

// The main road's family default on the active-serial scheme (SYNROADAS:
// SYNROAD's records with default scheme 7) is a flash that holds the
// bitstream, for the programmer object and the indirect-JTAG file alike.
TEST_F(E2eGenerate, DefaultConfigurationDeviceHoldsTheBitstream) {
    struct CASE {
        const char* file;
        const char* check;
    } cases[] = {{"auto.pof", "--type POF --text 2"}, {"auto.jic", "--type JIC --text 27"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.file);
        const RUN r = brenna({"-c", sample("synroadas.sof"), c.file, "-o", "device=auto"});
        ASSERT_EQ(r.code, 0) << messages(r);
        const SHELL check = containercheck(c.file, c.check);
        EXPECT_EQ(check.code, 0) << check.out;
        EXPECT_EQ(check.out, "SYNASC4K\n");
    }
}

// CFI_4GB is shipped but found by its name only under its setting.
TEST_F(E2eGenerate, Cfi4gbIsKnownOnlyUnderItsSetting) {
    const std::vector<std::string> args = {"-c", sample("synroad.sof"), "big.pof", "-o", "device=CFI_4GB"};
    const RUN off = brenna(args);
    EXPECT_EQ(off.code, 1);
    EXPECT_THAT(messages(off), HasSubstr("(19516): Detected Velthar settings error: Configuration device \"CFI_4GB\" "
                                         "of output file \"big.pof\" is not known."));
    const RUN on = brenna(args, "pgm_allow_cfi4g = on\n");
    EXPECT_THAT(messages(on), Not(HasSubstr("(19516)")));
    EXPECT_THAT(messages(on), HasSubstr("CFI_4GB"));  // the configuration-device check names it
}

// ---------------------------------------------------------------- compact certificates, provisioning images

// A signing key-chain file: the record "VHKY", its count and `key` bytes.
BYTES hky_file(const BYTES& key) {
    BYTES out = {'V', 'H', 'K', 'Y', uint8_t(key.size()), 0, 0, 0};
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

// The fuse certificate of the pre-authorization PTS counter: the container
// (magic, total size 80, 0, type 5), then the content: eight zero bytes,
// the kind word 1 and the counter 0xFFFFFFFF, zeros to the end.
BYTES pts_counter_certificate() {
    BYTES b(80, 0);
    const uint8_t head[] = {0x7F, 0x4E, 0xD0, 0x25, 0x50, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), b.begin());
    const uint8_t kind_and_counter[] = {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(kind_and_counter), std::end(kind_and_counter), b.begin() + 24);
    return b;
}

// A certificate from options alone: the bytes of the request, unsigned, and
// signed with both signing files (the unsigned container at its head, and a
// key chain the device's signing script verifies).
TEST_F(E2eGenerate, CompactCertificateFromOptions) {
    const std::vector<std::string> pts = {"--ccert", "out.ccert", "-o", "ccert_type=PTS_COUNTER", "-o",
                                          "counter_value=-1"};
    const RUN r = brenna(pts);
    ASSERT_EQ(r.code, 0) << messages(r);
    EXPECT_EQ(bytes("out.ccert"), pts_counter_certificate());
    EXPECT_THAT(messages(r), HasSubstr("Created unsigned compact certificate file " + (m_dir / "out.ccert").string()));
    // The library writer's note names its own fields (hky_file, pem_file),
    // which no brenna option is called: the receipt alone tells.
    EXPECT_THAT(messages(r), testing::Not(HasSubstr("(21850)")));
    EXPECT_THAT(messages(r), testing::Not(HasSubstr("hky_file and pem_file")));

    test_support::write_bytes(m_dir / "k.hky", hky_file(BYTES(48, 0x5A)));
    const SHELL key = shell("openssl ecparam -name secp384r1 -genkey -noout -out k.pem");
    ASSERT_EQ(key.code, 0) << key.out;
    const RUN s = brenna({"--ccert", "signed.ccert", "-o", "ccert_type=PTS_COUNTER", "-o", "counter_value=-1",
                          "-o", "signing_hky_file=k.hky", "-o", "signing_pem_file=k.pem"});
    ASSERT_EQ(s.code, 0) << messages(s);
    EXPECT_THAT(messages(s), HasSubstr("Created signed compact certificate file " + (m_dir / "signed.ccert").string()));
    BYTES signed_bytes = bytes("signed.ccert");
    ASSERT_GT(signed_bytes.size(), 80u);
    EXPECT_EQ(BYTES(signed_bytes.begin(), signed_bytes.begin() + 80), pts_counter_certificate());
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("ORVELTARND1");
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, signed_bytes.data(),
                                                                        signed_bytes.size()));

    // The signature block apart from the library: "VCSB", the key's and the
    // signature's lengths, the DER key, the signature over the container
    // and the key; the openssl command verifies it with the key that the
    // PEM file holds.
    ASSERT_GE(signed_bytes.size(), 92u);
    const auto le32 = [&](size_t at) {
        return uint32_t(signed_bytes[at]) | uint32_t(signed_bytes[at + 1]) << 8 |
               uint32_t(signed_bytes[at + 2]) << 16 | uint32_t(signed_bytes[at + 3]) << 24;
    };
    ASSERT_EQ(std::string(signed_bytes.begin() + 80, signed_bytes.begin() + 84), "VCSB");
    const size_t k = le32(84), sig = le32(88);
    ASSERT_LE(92 + k + sig, signed_bytes.size());
    EXPECT_EQ(signed_bytes.size() % 8, 0u);
    const BYTES key_der(signed_bytes.begin() + 92, signed_bytes.begin() + 92 + k);
    BYTES signed_data(signed_bytes.begin(), signed_bytes.begin() + 80);
    signed_data.insert(signed_data.end(), key_der.begin(), key_der.end());
    test_support::write_bytes(m_dir / "key.der", key_der);
    test_support::write_bytes(m_dir / "data.bin", signed_data);
    test_support::write_bytes(m_dir / "sig.bin",
                              BYTES(signed_bytes.begin() + 92 + k, signed_bytes.begin() + 92 + k + sig));
    const SHELL pub = shell("openssl pkey -in k.pem -pubout -outform DER -out pem_pub.der");
    ASSERT_EQ(pub.code, 0) << pub.out;
    EXPECT_EQ(bytes("pem_pub.der"), key_der);
    const SHELL verify = shell("openssl dgst -sha384 -verify key.der -keyform DER -signature sig.bin data.bin");
    EXPECT_EQ(verify.code, 0) << verify.out;
    EXPECT_THAT(verify.out, HasSubstr("Verified OK"));
}

// What the command line cannot ask for is refused before anything is
// written: a certificate made of device data (check, 19516), an enumerator
// ccert_type no longer has (the option parser, 21999), the provisioning
// image's passphrase, which no step reads (19516), and an image without a
// device (19516, naming brenna's option).
TEST_F(E2eGenerate, CertificateAndImageRequestsRefusedWithoutAFile) {
    test_support::write_text(m_dir / "f.fuse", "board_id = 0xA5\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::set<std::string> ids;  // the error ids posted
        std::string text;
    } cases[] = {
        {"a certificate of device data", {"--ccert", "out.ccert", "-o", "ccert_type=RMA_ENABLE"}, {"(19516)"},
         "Compact certificate type \"RMA_ENABLE\" needs data read from a device"},
        {"an enumerator that left", {"--ccert", "out.ccert", "-o", "ccert_type=CCERT_CANCEL_KEY"},
         {"(21999)", "(17004)"},
         "Option \"ccert_type\" does not support value \"CCERT_CANCEL_KEY\"."},
        {"the image's passphrase",
         {"--provision_image", "out.rbf", "-o", "device=ORVELTARND1", "-o", "provision_fuse_file=f.fuse", "-o",
          "provision_password=x"},
         {"(19516)"}, "Option \"provision_password\" is not supported by this build."},
        {"an image without a device", {"--provision_image", "out.rbf", "-o", "provision_fuse_file=f.fuse"},
         {"(19516)"},
         "Error (19516): Detected Velthar settings error: Output file \"out.rbf\" of type \"PROVISION_IMAGE\" names no "
         "device: option \"device\" is missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, BYTES> before = listing();
        const RUN r = brenna(c.args);
        EXPECT_EQ(r.code, 1) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr(c.text));
        EXPECT_EQ(error_ids(r.err), c.ids) << r.err;
        EXPECT_EQ(listing(), before);
    }
}

// One action of a provisioning image: code and payload.
struct ACTION {
    uint32_t code;
    BYTES payload;
    bool operator==(const ACTION&) const = default;
};

// The device name and both action lists of a provisioning image, read by
// its documented layout: "DPB1", four texts, id code and mask, the
// replacement text, then each list as a count and (code, size, payload)
// entries; every word little-endian. False when the bytes do not hold it
// exactly.
bool read_provisioning_image(const BYTES& b, std::string& device, std::vector<ACTION> (&lists)[2]) {
    size_t at = 4;
    const auto word = [&](uint32_t& v) {
        if (b.size() - at < 4) return false;
        v = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
        at += 4;
        return true;
    };
    const auto bytes_of = [&](uint32_t n, BYTES& out) {
        if (b.size() - at < n) return false;
        out.assign(b.begin() + at, b.begin() + at + n);
        at += n;
        return true;
    };
    if (b.size() < 4 || std::string(b.begin(), b.begin() + 4) != "DPB1") return false;
    uint32_t n = 0;
    BYTES text;
    for (int i = 0; i < 7; ++i) {
        // Four texts, two words, the replacement text.
        if (!word(n) || ((i < 4 || i == 6) && !bytes_of(n, text))) return false;
        if (i == 0) device.assign(text.begin(), text.end());
    }
    for (auto& list : lists) {
        uint32_t count = 0;
        if (!word(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            ACTION action{};
            if (!word(action.code) || !word(n) || !bytes_of(n, action.payload)) return false;
            list.push_back(action);
        }
    }
    return at == b.size();
}

BYTES concat(std::initializer_list<BYTES> parts) {
    BYTES out;
    for (const BYTES& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A provisioning image of a fuse file, two signing key-chain files and a
// certificate: written whole, with its receipt. Without the non-volatile
// option every flag word carries the volatile bit 0x80000000; the list
// holds the two keys, the fuse row of board_id (bank 0, row 3), the user
// fuses and the certificate's bytes, and no service-root action.
TEST_F(E2eGenerate, ProvisioningImageFromOptions) {
    const RUN cert = brenna({"--ccert", "c.ccert", "-o", "ccert_type=PTS_COUNTER", "-o", "counter_value=3"});
    ASSERT_EQ(cert.code, 0) << messages(cert);
    test_support::write_text(m_dir / "f.fuse", "board_id = 0xA5\n");
    const BYTES key_a(48, 0xA1), key_b(48, 0xB2);
    test_support::write_bytes(m_dir / "a.hky", hky_file(key_a));
    test_support::write_bytes(m_dir / "b.hky", hky_file(key_b));
    const RUN r = brenna({"--provision_image", "out.rbf", "-o", "device=ORVELTARND1", "-o",
                          "provision_fuse_file=f.fuse", "-o", "provision_hky_file=a.hky;b.hky", "-o",
                          "provision_ccert_file=c.ccert"});
    ASSERT_EQ(r.code, 0) << messages(r);
    EXPECT_THAT(messages(r), HasSubstr("Created Provisioning image file " + (m_dir / "out.rbf").string()));
    std::string device;
    std::vector<ACTION> lists[2];
    ASSERT_TRUE(read_provisioning_image(bytes("out.rbf"), device, lists));
    EXPECT_EQ(device, "ORVELTARND1");
    const BYTES fuse_magic = {0x46, 0x75, 0x53, 0x65};
    std::vector<uint32_t> codes;
    for (const ACTION& action : lists[0]) codes.push_back(action.code);
    ASSERT_EQ(codes, (std::vector<uint32_t>{39, 34, 44, 11}));
    EXPECT_EQ(lists[0][0].payload, concat({fuse_magic, {0x02, 0x01, 0x00, 0x80}, key_a, key_b}));
    EXPECT_EQ(lists[0][1].payload, concat({fuse_magic, {0x60, 0, 0, 0}, {0xA5, 0, 0, 0}}));
    // The user-fuse bank (bank 1, rows 16 to 27): the file sets none of it.
    EXPECT_EQ(lists[0][2].payload, concat({{0x72, 0x65, 0x73, 0x55}, {16, 12, 0, 0x80}, BYTES(48, 0)}));
    EXPECT_EQ(lists[0][3].payload, concat({{0, 0, 0, 0x80}, bytes("c.ccert")}));
    EXPECT_TRUE(lists[1].empty());
}

// The user-fuse action carries the values the fuse file gives: the magic
// "User", the volatile bit with the bank's row count and start row, then the
// bank's words, the 128-bit user fuses at rows 23 to 26 (bank bytes 28 to
// 43, the value's last digit the low nibble of its first byte) and zeros
// around them.
TEST_F(E2eGenerate, ProvisioningImageUserFusesAreTheFuseFilesValue) {
    test_support::write_text(m_dir / "f.fuse", "user_fuses = 0x0102030405060708090A0B0C0D0E0F10\n");
    const RUN r = brenna({"--provision_image", "out.rbf", "-o", "device=ORVELTARND1", "-o",
                          "provision_fuse_file=f.fuse"});
    ASSERT_EQ(r.code, 0) << messages(r);
    std::string device;
    std::vector<ACTION> lists[2];
    ASSERT_TRUE(read_provisioning_image(bytes("out.rbf"), device, lists));
    BYTES bank(48, 0);
    for (size_t i = 0; i < 16; ++i) bank[28 + i] = uint8_t(0x10 - i);
    const ACTION* user = nullptr;
    for (const ACTION& action : lists[0])
        if (action.code == 44) user = &action;
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->payload, concat({{0x72, 0x65, 0x73, 0x55}, {16, 12, 0, 0x80}, bank}));
}

// Neither passphrase is written by --save; the rest of the request is.
TEST_F(E2eGenerate, SavedCertificateAndImageSettingsLeaveThePassphrasesOut) {
    const std::string save_switch = "KVT_ALWAYS_ALLOW_SAVE_FILE = on\n";
    brenna({"--ccert", "out.ccert", "-o", "ccert_type=BBRAM_AES_KEY", "-o", "password=first-secret", "--save",
            "c.kvt"},
           save_switch);
    brenna({"--provision_image", "out.rbf", "-o", "device=ORVELTARND1", "-o", "provision_password=second-secret",
            "--save", "p.kvt"},
           save_switch);
    ASSERT_TRUE(exists("c.kvt") && exists("p.kvt"));
    const std::string certificate = test_support::read_text(m_dir / "c.kvt");
    const std::string image = test_support::read_text(m_dir / "p.kvt");
    EXPECT_THAT(certificate, HasSubstr(">BBRAM_AES_KEY<"));
    EXPECT_THAT(certificate, Not(HasSubstr("first-secret")));
    EXPECT_THAT(image, HasSubstr(">ORVELTARND1<"));
    EXPECT_THAT(image, Not(HasSubstr("second-secret")));
}

// ---------------------------------------------------------------- indirect-JTAG files and their loader

// Every indirect-JTAG file brenna writes from a shipped sample (Active
// Serial x4 on SYNASC4K) is read back by its own roads, which load its
// flash loader's image: raw programming data and hexadecimal records.
// A sample whose file is refused leaves none.
TEST_F(E2eGenerate, EveryIndirectJtagFileReadsBackIntoItsFlashImage) {
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(fs::path(VELLUM_BINARY_DIR) / "samples")) {
        if (entry.path().extension() != ".sof") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const RUN jic = brenna(with({"-c", entry.path().string(), "out.jic"}, k_as));
        EXPECT_THAT(messages(jic), Not(HasSubstr("nternal")));
        if (jic.code != 0) {
            EXPECT_EQ(jic.code, 1) << messages(jic);
            EXPECT_FALSE(exists("out.jic"));
            continue;
        }
        written.insert(name);
        for (const char* back : {"back.rpd", "back.hexout"}) {
            const RUN r = brenna({"-c", "out.jic", back});
            EXPECT_EQ(r.code, 0) << back << ": " << messages(r);
            EXPECT_TRUE(exists(back)) << back;
            fs::remove(m_dir / back);
        }
        fs::remove(m_dir / "out.jic");
    }
    EXPECT_EQ(written, (std::set<std::string>{"synroad.sof", "synroadas.sof", "synroadc2.sof"}));
}

// A loader device whose loader image the installation lacks (SYNROADXL,
// the full-size device) would give a file none of its roads could read:
// it is refused before anything is written, naming the image it looked for.
TEST_F(E2eGenerate, IndirectJtagFileOfALoaderWithoutItsImageIsRefused) {
    const RUN r = brenna(with({"-c", sample("synroad.sof"), "out.jic", "-o", "flash_loader=SYNROADXL"}, k_as));
    EXPECT_EQ(r.code, 1) << messages(r);
    EXPECT_EQ(messages(r), "Error (14550): Can not locate the SFL sof file: " VELLUM_BINARY_DIR
                           "/devicedb/programmer/helper_sofs/sfl_synroadxl.sof\n");
    EXPECT_EQ(listing(), (std::map<std::string, BYTES>{}));
}

// The shipped synimg16.jic names SYNIMG16's enhanced loader, which the
// installation carries: its flash image reads back; its JTAG roads are
// refused for what SYNIMG16 lacks (as for its SRAM object file), never for
// a missing loader and never on an internal error.
TEST_F(E2eGenerate, ShippedIndirectJtagFileFindsItsEnhancedLoader) {
    const std::string jic = sample("synimg16.jic");
    const struct {
        const char* output;
        int code;
        const char* message;
    } cases[] = {
        {"out.rpd", 0, "Info (20397): Created Raw Programming Data File file "},
        {"out.hexout", 0, "Info (20397): Created Hexadecimal (Kovar-format) File file "},
        {"out.jam", 1, "has no STAPL programming data in its programming-control records"},
        {"out.jbc", 1, "has no STAPL programming data in its programming-control records"},
        {"out.svf", 1, "Error (210015): Can't create Serial Vector Format File for device SYNIMG16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const RUN r = brenna({"-c", jic, c.output});
        EXPECT_EQ(r.code, c.code) << messages(r);
        EXPECT_THAT(messages(r), HasSubstr(c.message));
        EXPECT_THAT(messages(r), Not(HasSubstr("14550")));
        EXPECT_THAT(messages(r), Not(HasSubstr("nternal")));
        EXPECT_EQ(exists(c.output), c.code == 0);
    }
}

// ---------------------------------------------------------------- refused inputs

// An input its reader refuses is told once, by the reader (no second
// error that the bitstream cannot be added); a raw binary file brenna
// itself wrote (TESKARD1's, which has no raw binary descriptor) is told to
// be none of the input forms, not corrupted. Nothing is written.
TEST_F(E2eGenerate, RefusedInputIsToldOnceWithItsCause) {
    ASSERT_EQ(brenna({"-c", sample("teskard1.sof"), "written.rbf"}).code, 0);
    const std::string written = (m_dir / "written.rbf").string();
    const std::string flipped = sample("synimg16_flipped.sof");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        std::string expected;
    } cases[] = {
        {"damaged_image_to_a_raw_binary", {"-c", flipped, "out.rbf"}, "out.rbf",
         "Error (210026): File " + flipped + " is corrupted\n"},
        {"damaged_image_to_a_key_programming_file",
         {"-c", flipped, "out.ekp", "-o", "key_file1=k.key", "-o", "key1=k1"}, "out.ekp",
         "Error (210026): File " + flipped + " is corrupted\n"},
        {"raw_binary_brenna_wrote_to_stapl", {"-c", written, "out.jam"}, "out.jam",
         "Error (20413): Failed to parse RBF file " + written +
             ". The file does not start with a raw binary descriptor naming its device: only the older raw-binary "
             "form, which does, is an input, not a raw binary file brenna writes.\n"},
    };
    test_support::write_text(m_dir / "k.key", "k1 00112233445566778899aabbccddeef1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RUN r = brenna(c.args);
        EXPECT_EQ(r.code, 1) << messages(r);
        EXPECT_EQ(messages(r), c.expected);
        EXPECT_FALSE(exists(c.output));
    }
}

}  // namespace

}  // namespace e2e_generate_test
