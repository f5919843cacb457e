// The raw output phase of the programming-image writer: which files a setup
// asks for and their receipt lines (with and without a compression ratio),
// the DAT file (frame names, indexes, bytes per line, its path), the CRC
// shared by the raw binary and the fault-injection file, the application
// image refused with a start address, the flash-hex option check before any
// file, and the temporary key chain removed on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_output_seam.h"
#include "pgmio_page_writer.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"
#include "flash/binding_scope.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace raw_outputs_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;
using test_support::read_bytes;
using test_support::read_text;

size_t files_in(const fs::path& dir) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// A frame of the given kinds holding `bytes`.
PGMIO_BIT_VECTOR* frame(const BYTES& bytes, PGMIO_BIT_VECTOR_TYPE type = PGMIO_GENERAL_BV_FRAME,
                        uint32_t generator = 0) {
    auto* v = new PGMIO_BIT_VECTOR(uint64_t{bytes.size()} * 8, false, type);
    std::copy(bytes.begin(), bytes.end(), v->get_base_address());
    v->set_fbgen_block_type(generator);
    return v;
}

class RawOutputs : public test_support::SettingsFixture {
protected:
    void TearDown() override {
        for (PGMIO_LOGICAL_PAGE* page : m_pages) delete page;
        SettingsFixture::TearDown();
    }
    std::string at(const std::string& name) const { return (m_dir / name).string(); }

    // A setup writing to "<dir>/out" whose page 0 holds `stream` (in stream
    // order) for one element of `device` (none when empty).
    void make(std::vector<PGMIO_BIT_VECTOR*> stream, const std::string& device = "") {
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(at("out")), "", &m_options, 1, 1, false, 0.0, 0.0, false,
                                              false);
        auto* element =
            new PGM_CHAIN_ELEMENT(device.empty() ? nullptr : ZOD_AVOICE_INDEX::lookup_device(device));
        element->set_bitfield(new PGMIO_BITFIELD("Programmer", 8, false, 0, false, 0, false, 16, false));
        ASSERT_TRUE(m_setup->add_chain_element(element, 0, 0, 0));
        auto* page = new PGMIO_LOGICAL_PAGE(1);
        // The page's list runs back to front.
        page->set_column(std::deque<PGMIO_BIT_VECTOR*>(stream.rbegin(), stream.rend()), 0);
        m_pages = {page};
    }
    void set_output(const std::string& path) {
        FIO_PATH output(path);
        m_setup->set_output_file(&output);
    }
    bool run(uint32_t ratio = 0, bool status = true) {
        return pgmio_write_raw_outputs(m_pages, m_setup.get(), &m_receipt, ratio, status);
    }

    test_support::TempDir m_dir;
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
    std::vector<PGMIO_LOGICAL_PAGE*> m_pages;
    std::vector<std::string> m_receipt;
    MSG_RECORDER m_recorder;
};

TEST_F(RawOutputs, EachRequestedFileGetsItsReceiptLine) {
    struct CASE {
        const char* name;
        bool ttf, rbf, hex;
        uint32_t ratio;
        std::vector<std::string> receipt;  // "@" stands for the output path
    };
    const CASE cases[] = {
        {"all three, no ratio", true, true, true, 0,
         {"Tabular Text File ; @.ttf", "Raw Binary File ; @.rbf", "Hexadecimal (Kovar-format) File ; @.hexout"}},
        {"all three, a ratio on the raw binary only", true, true, true, 37,
         {"Tabular Text File ; @.ttf", "Raw Binary File , Compression Ratio = 37 ; @.rbf",
          "Hexadecimal (Kovar-format) File ; @.hexout"}},
        {"raw binary alone", false, true, false, 0, {"Raw Binary File ; @.rbf"}},
        {"hexadecimal alone", false, false, true, 5, {"Hexadecimal (Kovar-format) File ; @.hexout"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.path());
        fs::create_directory(m_dir.path());
        m_receipt.clear();
        m_options.set_create_ttf_file(c.ttf);
        m_options.set_create_rbf_file(c.rbf);
        m_options.set_create_hex_file(c.hex);
        m_options.set_hex_address_count_up(true);
        make({frame({1, 2, 3}), frame({4, 5})});
        ASSERT_TRUE(run(c.ratio));
        std::vector<std::string> expected;
        for (std::string line : c.receipt) expected.push_back(line.replace(line.find('@'), 1, at("out")));
        EXPECT_EQ(m_receipt, expected);
        // Every file holds page 0's stream in file order.
        if (c.rbf) {
            EXPECT_EQ(read_bytes(m_dir / "out.rbf"), (BYTES{1, 2, 3, 4, 5}));
        }
        if (c.ttf) {
            EXPECT_EQ(read_text(m_dir / "out.ttf"), "  1,  2,  3,  4,  5");
        }
        if (c.hex) {
            EXPECT_EQ(read_text(m_dir / "out.hexout"), ":020000040000FA\n:050000000102030405EC\n:00000001FF\n");
        }
        EXPECT_EQ(files_in(m_dir.path()), c.receipt.size());
        EXPECT_TRUE(m_recorder.records().empty());
        for (PGMIO_LOGICAL_PAGE* page : m_pages) delete page;
        m_pages.clear();
    }
}

// The phase's result is the writer's status when it started.
TEST_F(RawOutputs, TheResultIsTheStatusTheWriterHad) {
    m_options.set_create_rbf_file(true);
    make({frame({9})});
    EXPECT_FALSE(run(0, false));
    EXPECT_EQ(read_bytes(m_dir / "out.rbf"), (BYTES{9}));
    EXPECT_TRUE(run(0, true));
    m_options.set_create_rbf_file(false);
    EXPECT_FALSE(run(0, false));  // nothing asked for
    EXPECT_TRUE(run(0, true));
}

TEST_F(RawOutputs, DatFramesAreNamedAndCountedInARow) {
    m_options.set_create_dat_file(true);
    make({frame({0x0A, 0x1B, 0x2C}, PGMIO_OPTION_FRAME), frame({0xFF}, PGMIO_CORE_FRAME),
          frame({0x00, 0x01}, PGMIO_CORE_FRAME), frame({0x80}, PGMIO_OPTION_FRAME),
          frame({0x42}, PGMIO_GENERAL_BV_FRAME, 1), frame({0x43}, static_cast<PGMIO_BIT_VECTOR_TYPE>(28), 1),
          frame({0x44}, static_cast<PGMIO_BIT_VECTOR_TYPE>(28), 0)});
    ASSERT_TRUE(run(9));
    // Written at the output path with the DAT extension added.
    EXPECT_EQ(read_text(m_dir / "out.dat"),
              "PGMIO OPTION FRAME - Index 0 - 3 Bytes\n0A 1B\n2C\n"
              "PGMIO CORE FRAME - Index 0 - 1 Bytes\nFF\n"
              "PGMIO CORE FRAME - Index 1 - 2 Bytes\n00 01\n"
              "PGMIO OPTION FRAME - Index 0 - 1 Bytes\n80\n"
              "FBGEN UNDEFINED (PGMIO GENERAL BV FRAME) - Index 0 - 1 Bytes\n42\n"
              "FBGEN UNDEFINED - Index 0 - 1 Bytes\n43\n"
              "UNKNOWN FRAME (both PGMIO and FBGEN) - Index 0 - 1 Bytes\n44\n");
    EXPECT_EQ(m_receipt, (std::vector<std::string>{"ICD DAT File , Compression Ratio = 9 ; " + at("out") + ".dat"}));
    EXPECT_EQ(files_in(m_dir.path()), 1u);
}

TEST_F(RawOutputs, DatBytesPerLineTakeOnlyTheListedCounts) {
    m_options.set_create_dat_file(true);
    struct CASE {
        const char* setting;
        const char* data_lines;
    };
    const CASE cases[] = {
        {"1", "00\n01\n02\n03\n04\n"}, {"4", "00 01 02 03\n04\n"},    {"16", "00 01 02 03 04\n"},
        {"3", "00 01\n02 03\n04\n"},   {"32", "00 01\n02 03\n04\n"}, {"", "00 01\n02 03\n04\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\"");
        if (*c.setting != '\0') cfg_test_set_value("PGMIO_DAT_BYTE_COUNT_PER_LINE", c.setting);
        make({frame({0, 1, 2, 3, 4})});
        ASSERT_TRUE(run());
        EXPECT_EQ(read_text(m_dir / "out.dat"), std::string("PGMIO GENERAL BV FRAME - Index 0 - 5 Bytes\n") + c.data_lines);
        cfg_test_clear();
        for (PGMIO_LOGICAL_PAGE* page : m_pages) delete page;
        m_pages.clear();
    }
}

// A raw output asked for besides the DAT file: no DAT file.
TEST_F(RawOutputs, DatOnlyWithoutRawOutputs) {
    m_options.set_create_dat_file(true);
    m_options.set_create_ttf_file(true);
    make({frame({7})});
    ASSERT_TRUE(run());
    EXPECT_FALSE(fs::exists(m_dir / "out.dat"));
    EXPECT_TRUE(fs::exists(m_dir / "out.ttf"));
}

TEST_F(RawOutputs, ADatFileThatCannotBeWrittenLeavesNone) {
    m_options.set_create_dat_file(true);
    make({frame({7})});
    test_support::write_text(m_dir / "plain", "");
    set_output(at("plain/out"));
    EXPECT_FALSE(run(3));
    EXPECT_EQ(m_receipt,
              (std::vector<std::string>{"Fail to generate ICD DAT File , Compression Ratio = 3 ; " + at("plain/out") +
                                        ".dat"}));
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].text, "Can't save or open file " + at("plain/out") + ".dat");

    // A write that fails half-way keeps an earlier file.
    m_recorder.clear();
    set_output(at("out"));
    test_support::write_text(m_dir / "out.dat", "earlier");
    htl_test_fail_writes_after(4);
    EXPECT_FALSE(run());
    htl_test_clear_write_failure();
    EXPECT_EQ(read_text(m_dir / "out.dat"), "earlier");
    EXPECT_EQ(files_in(m_dir.path()), 2u);
}

// The raw binary carries its CRC-32 at byte 16; the fault-injection file
// gets the same value.
TEST_F(RawOutputs, TheFaultInjectionFileGetsTheRawBinarysCrc) {
    m_options.set_create_rbf_file(true);
    m_options.set_create_fif_file(true);
    BYTES first(24), second(16);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(0x30 + i);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(0x90 + i);
    make({frame(first), frame(second)});
    std::vector<uint32_t> crcs;
    std::vector<size_t> frame_counts;
    PGMIO_FIF_BINDING binding;
    binding.write = [&](const FIO_PATH& path, const std::deque<PGMIO_BIT_VECTOR*>& frames, PGMIO_CCF* setup,
                        uint32_t crc) {
        EXPECT_EQ(path.fullpath(), at("out"));
        EXPECT_EQ(setup, m_setup.get());
        crcs.push_back(crc);
        frame_counts.push_back(frames.size());
        return true;
    };
    BINDING_SCOPE<PGMIO_FIF_BINDING> scope(pgmio_fif_binding(), binding);
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(2));
    ASSERT_TRUE(run());
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(0));
    const BYTES rbf = read_bytes(m_dir / "out.rbf");
    ASSERT_EQ(rbf.size(), 40u);
    const uint32_t stored = rbf[16] | rbf[17] << 8 | rbf[18] << 16 | uint32_t{rbf[19]} << 24;
    ASSERT_EQ(crcs.size(), 1u);
    EXPECT_EQ(crcs[0], stored);
    EXPECT_NE(stored, 0x43424140u);  // the stream's own bytes there
    EXPECT_EQ(frame_counts[0], 2u);
    char trace[64];
    std::snprintf(trace, sizeof trace, "RBF crc32 = 0x%08X bit_size = 320", stored);
    bool traced = false;
    for (const MSG_DEBUG_RECORD& r : m_recorder.debug_records()) traced = traced || r.text == trace;
    EXPECT_TRUE(traced);

    // A compressed bitstream cannot take a fault-injection file.
    crcs.clear();
    m_recorder.clear();
    m_setup->set_compress_bitstream(0, 0, 0);
    ASSERT_TRUE(m_setup->is_bitstream_cmp_enabled(0, 0, 0));
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(2));
    EXPECT_FALSE(run());
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(0));
    EXPECT_TRUE(crcs.empty());
    traced = false;
    for (const MSG_DEBUG_RECORD& r : m_recorder.debug_records())
        traced = traced || r.text == "FIF does not support compressed rbf";
    EXPECT_TRUE(traced);
}

// The phase runs the real fault-injection writer: a device without
// fault-injection data is refused, the phase fails and no .fif is left.
TEST_F(RawOutputs, TheFaultInjectionFileOfAnUnsupportedDeviceFailsThePhase) {
    m_options.set_create_rbf_file(true);
    m_options.set_create_fif_file(true);
    make({frame(BYTES(20, 1))}, "ORMANDVD4");
    EXPECT_FALSE(run());
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].id, 210009u);
    EXPECT_EQ(m_recorder.records()[0].text, "Device ORMANDVD4 is not supported");
    EXPECT_TRUE(fs::exists(m_dir / "out.rbf"));
    EXPECT_FALSE(fs::exists(m_dir / "out.fif"));
}

TEST_F(RawOutputs, FlashHexWithAnotherOutputIsRefusedBeforeAnyFile) {
    m_options.set_create_flhex_file(true);
    m_options.set_create_rbf_file(true);
    m_options.set_create_ttf_file(true);
    make({frame({1, 2})});
    EXPECT_EQ(test_support::internal_error([&] { run(); }), "error while creating flhex file - Illegal option");
    EXPECT_EQ(files_in(m_dir.path()), 0u);
}

TEST_F(RawOutputs, FlashHexAloneLeadsWithTheBitCount) {
    m_options.set_create_flhex_file(true);
    m_options.set_hex_address_count_up(true);
    make({frame({0xAB})});
    ASSERT_TRUE(run());
    EXPECT_EQ(read_text(m_dir / "out.hexout"), ":020000040000FA\n:0500000008000000AB48\n:00000001FF\n");
    EXPECT_EQ(m_receipt, (std::vector<std::string>{"Hexadecimal (Kovar-format) File ; " + at("out") + ".hexout"}));
}

// The raw programming data of an SRAM image, bits as the setup asks.
TEST_F(RawOutputs, SramImageRawProgrammingData) {
    m_options.set_create_sof_rpd_file(true);
    m_options.set_create_rbf_file(true);
    make({frame({0x01, 0x80})});
    m_setup->set_rpd_little_endian(false);
    ASSERT_TRUE(run());
    EXPECT_EQ(read_bytes(m_dir / "out.rpd"), (BYTES{0x01, 0x80}));
    m_setup->set_rpd_little_endian(true);
    ASSERT_TRUE(run());
    EXPECT_EQ(read_bytes(m_dir / "out.rpd"), (BYTES{0x80, 0x01}));
}

// An SDM device's application image combined with a start address is
// refused: 21637, no raw programming data, false.
TEST_F(RawOutputs, AnApplicationImageTakesNoStartAddress) {
    m_options.set_create_sof_rpd_file(true);
    m_options.set_create_rbf_file(true);
    m_options.set_start_address(0x100000);
    std::vector<PGMIO_BIT_VECTOR*> stream;
    for (int i = 0; i < 4; ++i) stream.push_back(frame(BYTES(8192, 0), PGMIO_CMF_DESCRIPTOR));
    make(stream, "TESKARD1");
    m_setup->set_app_image_path(FIO_PATH(at("app.rpd")));
    EXPECT_FALSE(run());
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].id, 21637u);
    EXPECT_FALSE(fs::exists(m_dir / "out.rpd"));

    // At start address 0 the image is written.
    m_recorder.clear();
    m_options.set_start_address(0);
    EXPECT_TRUE(run());
    EXPECT_TRUE(m_recorder.records().empty());
    EXPECT_EQ(fs::file_size(m_dir / "out.rpd"), 4u * 8192);
}

// The design's key chain is written to a temporary file for signing; it is
// removed whether the phase succeeds or fails, and a failed signing writes
// no file.
TEST_F(RawOutputs, TheTemporaryKeyChainIsRemovedOnEveryPath) {
    std::vector<std::string> chains;
    PGMIO_CHAIN_ELEMENT_SEAM seam;
    seam.fbgen_get_design_key_chain_path = [&](PGM_CHAIN_ELEMENT*, std::string& path) {
        path = at("key" + std::to_string(chains.size()) + ".hky");
        test_support::write_text(path, "key chain");
        chains.push_back(path);
        return true;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(seam);
    m_options.set_create_rbf_file(true);
    BYTES data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    make({frame(data)}, "TESKARD1");
    test_support::write_text(m_dir / "k.pem", "a signing key");
    PGM_SIGNING_TOOL_SETTINGS signing;
    signing.pem_file = at("k.pem");
    m_setup->get_element(0, 0, 0)->set_signing_tool(signing);

    // Signed: the raw binary holds the signed bytes.
    ASSERT_TRUE(run());
    const BYTES rbf = read_bytes(m_dir / "out.rbf");
    ASSERT_EQ(rbf.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end() - 32, rbf.begin()));
    EXPECT_FALSE(std::equal(data.end() - 32, data.end(), rbf.end() - 32));
    fs::remove(m_dir / "out.rbf");

    // A file that cannot be written.
    test_support::write_text(m_dir / "plain", "");
    set_output(at("plain/out"));
    EXPECT_FALSE(run());

    // Signing that fails: no file at all.
    set_output(at("out"));
    fs::remove(m_dir / "k.pem");
    m_recorder.clear();
    EXPECT_FALSE(run());
    EXPECT_FALSE(m_recorder.records().empty());
    EXPECT_FALSE(fs::exists(m_dir / "out.rbf"));

    ASSERT_EQ(chains.size(), 3u);
    for (const std::string& chain : chains) EXPECT_FALSE(fs::exists(chain)) << chain;
}

}  // namespace

}  // namespace raw_outputs_test
