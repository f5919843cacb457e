// The SRAM configuration data of the STAPL writer: the MARROWICK SRAM block
// pairs (A174), the stripe arrays, the chain's bitstreams framed by lead-in
// and trailer (A42) against the engine's own bitstreams, the replacement
// bitstream named by a setting, and the refusals that fail the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_f2p_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_chain_fixture.h"
#include "stapl/jam_data_fixture.h"
#include "stapl/jam_test_writer.h"
#include "support/message_ids.h"

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

BYTES ones(size_t n) { return BYTES(n, 0xFF); }
BYTES operator+(BYTES a, const BYTES& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The engine's bitstream of one element, as the writer asks for it.
BYTES engine_bitstream(PGM_CHAIN_ELEMENT* element) {
    bool ok = true;
    std::unique_ptr<PGMIO_BIT_VECTOR> v(PGMIO_F2P::create_concatenated_bitstream(
        element, &ok, true, true, 0, element->get_bitstream_mode(), false, nullptr));
    EXPECT_TRUE(ok && v != nullptr);
    if (v == nullptr) return {};
    EXPECT_EQ(v->get_bit_size() % 8, 0u);
    return BYTES(v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8);
}

class JamBitstream : public jam_chain::JamChainFixture {
protected:
    JamBitstream() { m_samples = fs::path(VELLUM_BINARY_DIR) / "samples"; }

    std::string write_file(const std::string& name, const BYTES& bytes) {
        const fs::path p = m_tmp.path() / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    test_support::TempDir m_tmp;
};

// SYNROAD (176-bit lead-in) and GORRAN1KD1 (TRENN10K class, 32): A174 pairs
// of zeros, the stripe arrays, and A42 holding the chain's bitstreams in
// reverse chain order, each framed by its lead-in and the 32-bit trailer;
// its size is the sum of the A43 values the declarations give.
TEST_F(JamBitstream, ChainBitstreamsInReverseOrderWithLeadInAndTrailer) {
    PGM_CHAIN_ELEMENT* road = add_file("synroad.sof");
    PGM_CHAIN_ELEMENT* gorran = add_file("gorran1kd1.sof");
    const BYTES road_bits = engine_bitstream(road);
    const BYTES gorran_bits = engine_bitstream(gorran);

    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, m_chain);
    ASSERT_TRUE(setup.ok());
    writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
    ASSERT_TRUE(writer.create_vectors());

    const std::string text = setup.text();
    EXPECT_NE(text.find("INTEGER A174[4] = 0, 0, 0, 0;\n"
                        "INTEGER A92[2] = 0, 0;\n"
                        "INTEGER A94[2] = 0, 0;\n"
                        "BOOLEAN A95[1] = $0;\n"
                        "BOOLEAN A93[1] = $0;\n"),
              std::string::npos)
        << text;
    uint64_t n_bits = 0;
    const BYTES a42 = setup.array("A42", &n_bits);
    EXPECT_EQ(a42, ones(4) + gorran_bits + ones(4) + ones(22) + road_bits + ones(4));
    EXPECT_EQ(n_bits, (32 + road->get_bitstream_size(true, 0) + 176) + (32 + gorran->get_bitstream_size(true, 0) + 32));

    // The declarations' per-device counts add up to the array.
    std::ostringstream globals;
    ASSERT_TRUE(writer.jam2_generate_global_data(globals));
    uint64_t a43_sum = 0;
    const std::string g = globals.str();
    const size_t at = g.find("INTEGER A43[2] =");
    ASSERT_NE(at, std::string::npos);
    std::istringstream values(g.substr(at + 16, g.find(';', at) - at - 16));
    std::string value;
    while (std::getline(values, value, ',')) a43_sum += std::stoull(value);
    EXPECT_EQ(a43_sum, n_bits);
    EXPECT_EQ(writer.svf_apl_buffer, nullptr);
}

// For an ISC output the buffer stays for the ISC writer: no A93, no A42.
TEST_F(JamBitstream, IscOutputKeepsTheBufferAndWritesNoA93) {
    add_file("synroad.sof");
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, m_chain);
    ASSERT_TRUE(setup.ok());
    writer.isc_file = true;
    writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
    ASSERT_TRUE(writer.create_vectors());
    EXPECT_EQ(setup.text().find("A93"), std::string::npos);
    EXPECT_EQ(setup.text().find("A42"), std::string::npos);
    EXPECT_NE(setup.text().find("BOOLEAN A95[1] = $0;\n"), std::string::npos);
    EXPECT_EQ(writer.svf_apl_buffer_index, 1024u);
    EXPECT_NE(writer.svf_apl_buffer, nullptr);
    writer.apl_release_buffer();
}

// The replacement bitstream is read once per file and stands in for every
// device's bitstream; a file longer than a device's bitstream, or one that
// cannot be read, fails the file with a message that names it.
TEST_F(JamBitstream, ReplacementBitstreamFromTheSetting) {
    add_file("synroad.sof");
    add_file("gorran1kd1.sof");  // 576 bits, the shorter of the two
    BYTES replacement(72);
    for (size_t i = 0; i < replacement.size(); ++i) replacement[i] = static_cast<uint8_t>(i * 7 + 1);

    {
        SCOPED_TRACE("used for every device, read once");
        cfg_test_set_value("pgm_jam_svf_use_rbf_file", write_file("fits.rbf", replacement));
        msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(2));
        MSG_RECORDER recorder;
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, m_chain);
        writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
        const bool ok = writer.create_vectors();
        msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(0));
        ASSERT_TRUE(ok);
        EXPECT_EQ(setup.array("A42"), ones(4) + replacement + ones(4) + ones(22) + replacement + ones(4));
        int reads = 0;
        for (const MSG_DEBUG_RECORD& d : recorder.debug_records())
            if (d.text.find("fits.rbf size 72 bytes, status 1") != std::string::npos) ++reads;
        EXPECT_EQ(reads, 1);
        EXPECT_TRUE(recorder.records().empty());
    }
    struct CASE {
        const char* what;
        std::string path;
        unsigned id;
        std::string text;
    };
    replacement.push_back(0);
    const std::string large = write_file("large.rbf", replacement);
    const std::string missing = (m_tmp.path() / "missing.rbf").string();
    for (const CASE& c : {CASE{"longer than a bitstream", large, 22100,
                               "Invalid raw binary input file '" + large + "'. It holds 584 bits, more than the "
                               "576-bit bitstream of GORRAN1KD1."},
                          CASE{"missing", missing, 210006, "Can't save or open file " + missing}}) {
        SCOPED_TRACE(c.what);
        cfg_test_set_value("pgm_jam_svf_use_rbf_file", c.path);
        MSG_RECORDER recorder;
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, m_chain);
        writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
        EXPECT_FALSE(writer.create_vectors());
        ASSERT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{c.id});
        EXPECT_EQ(recorder.records()[0].text, c.text);
        EXPECT_EQ(setup.text().find("A42"), std::string::npos);
        EXPECT_EQ(writer.svf_apl_buffer, nullptr);
    }
}

// A buffer that cannot be allocated fails the file instead of dropping bits.
TEST_F(JamBitstream, RefusedMemoryFailsTheFile) {
    add_file("synroad.sof");
    PGMIO_JAM writer;
    JAM_DATA_SETUP setup(writer, m_chain);
    writer.alloc_limit_for_tests = 64;
    writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
    EXPECT_FALSE(writer.create_vectors());
    EXPECT_TRUE(writer.data_alloc_failed);
    EXPECT_EQ(setup.text().find("A42"), std::string::npos);
}

// MARROWICK SRAM images: A174 takes the second record's last block of type
// 8 (size, word address); the engine has no frame builder for the family,
// so the file then fails with 210009, posted once. A block 8 that is not 64
// or 128 bits at a word address (the shipped MARROWICKC: 0xFFFFFFFF)
// refuses the device before anything is written.
TEST_F(JamBitstream, MarrowickSramImages) {
    struct BLOCK {
        uint32_t size, address;
    };
    struct CASE {
        const char* what;
        const char* device;
        std::optional<BLOCK> block;  // replaces the second record's blocks
        const char* pair;            // null: refused
    };
    const CASE cases[] = {
        {"SYNMRW as shipped", "SYNMRW", std::nullopt, "64, 64"},
        {"SYNMRWCFM as shipped", "SYNMRWCFM", std::nullopt, "128, 128"},
        {"128 bits at 0x1000", "SYNMRW", BLOCK{128, 0x1000}, "128, 1024"},
        {"MARROWICKC as shipped", "MARROWICKC", std::nullopt, nullptr},
        {"96 bits", "SYNMRW", BLOCK{96, 0x100}, nullptr},
        {"no word address", "SYNMRW", BLOCK{64, 0x102}, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const ZOD_AVOICE* d = device(c.device);
        PGMIO_PCF_FILE_INFO* record = (*d->get_pcf_info()->get_pcf_file_info(d->get_pcf()))[1];
        PGMIO_INTERNAL_FLASH_CONSTANTS* shipped = record->m_internal_flash_constant;
        std::unique_ptr<PGMIO_INTERNAL_FLASH_CONSTANTS> replacement;
        if (c.block) {
            replacement = std::make_unique<PGMIO_INTERNAL_FLASH_CONSTANTS>(
                2, new uint32_t[2]{8, 8}, new uint32_t[2]{64, c.block->size}, new uint32_t[2]{0, c.block->address});
            record->m_internal_flash_constant = replacement.get();
        }
        std::unique_ptr<PGM_CHAIN_ELEMENT> e = jam_test_element(c.device, 0, (m_tmp.path() / "mrw.sof").string(), 4096);
        ASSERT_TRUE(e->is_sram_marrowick(nullptr));
        // A frame list as an image reader leaves it, so the device counts
        // as configured.
        auto* frames = new std::deque<PGMIO_BIT_VECTOR*>;
        for (int i = 0; i < 3; ++i)
            frames->push_back(new PGMIO_BIT_VECTOR(uint64_t{1024}, false, PGMIO_BIT_VECTOR_TYPE{}));
        e->set_bv_list(frames);

        MSG_RECORDER recorder;
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, {e.get()});
        writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
        const bool ok = writer.create_vectors();
        record->m_internal_flash_constant = shipped;
        EXPECT_FALSE(ok);
        EXPECT_EQ(setup.text().find("A42"), std::string::npos);
        if (c.pair != nullptr) {
            EXPECT_NE(setup.text().find("INTEGER A174[2] = " + std::string(c.pair) + ";\n"), std::string::npos)
                << setup.text();
            ASSERT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210009});
        } else {
            EXPECT_EQ(setup.text().find("A174"), std::string::npos);
            ASSERT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210066});
            EXPECT_NE(recorder.records()[0].text.find("do not support " + std::string(c.device) + " device"),
                      std::string::npos);
        }
    }
}

}  // namespace
