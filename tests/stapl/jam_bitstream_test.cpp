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

namespace jam_bitstream_test {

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
    // Refusals, the file unused: longer than one device's bitstream; missing;
    // a folder and a file too large for every device, refused before
    // anything is read. A case's text is the start of the message.
    replacement.push_back(0);
    const std::string large = write_file("large.rbf", replacement);
    const std::string missing = (m_tmp.path() / "missing.rbf").string();
    const std::string folder = (m_tmp.path() / "folder.rbf").string();
    std::filesystem::create_directory(folder);
    const std::string huge = write_file("huge.rbf", BYTES(4096, 0x5A));
    for (const CASE& c : {CASE{"longer than a bitstream", large, 22100,
                               "Invalid raw binary input file '" + large + "'. It holds 584 bits, more than the "
                               "576-bit bitstream of GORRAN1KD1."},
                          CASE{"missing", missing, 210006, "Can't save or open file " + missing},
                          CASE{"a folder", folder, 210006, "Can't save or open file " + folder},
                          CASE{"larger than every bitstream", huge, 22100,
                               "Invalid raw binary input file '" + huge + "'. It holds 32768 bits, more than the "}}) {
        SCOPED_TRACE(c.what);
        cfg_test_set_value("pgm_jam_svf_use_rbf_file", c.path);
        MSG_RECORDER recorder;
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, m_chain);
        writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
        EXPECT_FALSE(writer.create_vectors());
        ASSERT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{c.id});
        EXPECT_EQ(recorder.records()[0].text.rfind(c.text, 0), 0u) << recorder.records()[0].text;
        EXPECT_EQ(setup.text().find("A42"), std::string::npos);
        EXPECT_EQ(writer.svf_apl_buffer, nullptr);
    }

    // An empty file replaces nothing: the devices keep their bitstreams.
    BYTES own_bits;
    for (const char* file : {"", "empty"}) {
        SCOPED_TRACE(file);
        cfg_test_set_value("pgm_jam_svf_use_rbf_file", *file ? write_file("empty.rbf", BYTES{}) : std::string());
        MSG_RECORDER recorder;
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, m_chain);
        writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
        ASSERT_TRUE(writer.create_vectors());
        EXPECT_TRUE(recorder.records().empty());
        if (!*file) own_bits = setup.array("A42");
        else EXPECT_EQ(setup.array("A42"), own_bits);
    }
    EXPECT_GT(own_bits.size(), 52u);
}

// The lead-in by device class on elements whose bitstream sizes are set
// here (TRENN10KA counts with the TRENN10K devices, TRENN10KB does not),
// and a 1000-byte replacement on bitstreams of 10000 and 8000 bits: used
// for both; one bit less than the file refuses it.
TEST_F(JamBitstream, LeadInByClassAndReplacementAgainstTheBitstreamSize) {
    BYTES replacement(1000);
    for (size_t i = 0; i < replacement.size(); ++i) replacement[i] = static_cast<uint8_t>(i * 13 + 5);
    cfg_test_set_value("pgm_jam_svf_use_rbf_file", write_file("r.rbf", replacement));
    // Their records carry no device constants: SRAM ones for this test.
    geometry(device("TRENN10KAD1"), {4, 30, 0, 0, 0, 0, 0, 0});
    geometry(device("TRENN10KBD1"), {4, 31, 0, 0, 0, 0, 0, 0});
    for (const uint64_t b_bits : {uint64_t{8000}, uint64_t{7999}}) {
        SCOPED_TRACE(b_bits);
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        for (const auto& [name, bits] : {std::pair<const char*, uint64_t>{"TRENN10KAD1", 10000}, {"TRENN10KBD1", b_bits}}) {
            owned.push_back(jam_test_element(name, 0, (m_tmp.path() / (std::string(name) + ".sof")).string(), 4096));
            ASSERT_NE(owned.back(), nullptr);
            auto* frames = new std::deque<PGMIO_BIT_VECTOR*>{new PGMIO_BIT_VECTOR(bits, false, PGMIO_BIT_VECTOR_TYPE{})};
            owned.back()->set_bv_list(frames);
            if (owned.back()->get_bitstream_size(true, 0) == 0)  // a family whose first frame is a header
                frames->push_front(new PGMIO_BIT_VECTOR(uint64_t{64}, false, PGMIO_BIT_VECTOR_TYPE{}));
            ASSERT_EQ(owned.back()->get_bitstream_size(true, 0), bits);
        }
        MSG_RECORDER recorder;
        PGMIO_JAM writer;
        JAM_DATA_SETUP setup(writer, {owned[0].get(), owned[1].get()});
        std::ostringstream globals;
        ASSERT_TRUE(writer.jam2_generate_global_data(globals));
        writer.svf_mode = PGMIO_JAM::SVF_MODE_SRAM;
        const bool ok = writer.create_vectors();
        if (b_bits == 8000) {
            EXPECT_NE(globals.str().find("INTEGER A43[2] = 10064, 8208;"), std::string::npos) << globals.str();
            ASSERT_TRUE(ok) << testing::PrintToString(test_support::message_lines(recorder));
            uint64_t n_bits = 0;
            EXPECT_EQ(setup.array("A42", &n_bits), ones(22) + replacement + ones(4) + ones(4) + replacement + ones(4));
            EXPECT_EQ(n_bits, 176u + 8000 + 32 + 32 + 8000 + 32);
            EXPECT_TRUE(recorder.records().empty());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{22100});
            EXPECT_EQ(setup.text().find("A42"), std::string::npos);
        }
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

// ---- LCV and GALLOCH column data ------------------------------------------

// A writer whose load_dr appends each device's data-register bits to the
// array buffer, as the column loops' does, and counts the calls.
class COLUMN_WRITER : public PGMIO_JAM {
public:
    ~COLUMN_WRITER() override { apl_release_buffer(); }
    void load_dr(const unsigned int* lengths, char** data) override {
        ++n_loads;
        for (unsigned int d = 0; d < n_files; ++d) ASSERT_TRUE(apl_append_bits(data[d], 0, lengths[d]));
    }
    int n_loads = 0;
};

// The array buffer's bits [first, first + n) as '0'/'1', bit `first` first.
std::string buffer_bits(const PGMIO_JAM& w, uint64_t first, uint64_t n) {
    std::string out;
    for (uint64_t b = first; b < first + n; ++b)
        out += ((static_cast<unsigned char>(w.svf_apl_buffer[b / 8]) >> (b % 8)) & 1u) ? '1' : '0';
    return out;
}
uint32_t buffer_word(const PGMIO_JAM& w, uint64_t first) {
    uint32_t v = 0;
    for (unsigned k = 0; k < 32; ++k)
        v |= uint32_t((static_cast<unsigned char>(w.svf_apl_buffer[(first + k) / 8]) >> ((first + k) % 8)) & 1u) << k;
    return v;
}
// `n` bits of 32-bit words, least significant bit of word 0 first.
std::string word_bits(const std::vector<uint32_t>& words, uint64_t n) {
    std::string out;
    for (uint64_t b = 0; b < n; ++b) out += ((words[b / 32] >> (b % 32)) & 1u) ? '1' : '0';
    return out;
}

class JamColumnData : public JamBitstream {
protected:
    // An element of `name` whose programming data counts as loaded, with
    // `n_columns` columns of `n_words` words each in its array map.
    PGM_CHAIN_ELEMENT* column_device(const std::string& name, const jam_chain::GEOMETRY& g, uint32_t n_columns,
                                     uint32_t n_words) {
        geometry(device(name), g);
        m_owned.push_back(jam_test_element(name, 0, (m_tmp.path() / (name + ".pof")).string(), 4096));
        PGM_CHAIN_ELEMENT* e = m_owned.back().get();
        EXPECT_NE(e, nullptr);
        PGMIO_PCF_INFO* info = e->get_pcf_info();
        info->set_obj_loaded(true);
        if (info->get_mapped_tree() == nullptr) info->examine_control_file();
        PGMIO_PCF_MAPPED_DATA* map = (*info->get_mapped_tree())[info->get_device_tree()];
        map->m_columns.resize(n_columns);
        for (PGMIO_PCF_NODE& c : map->m_columns) c.allocate(n_words, 0);
        map->m_n_columns = n_columns;
        return e;
    }
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
};

// Sixteen passes over a column of an LCV device of L = 3: pass p takes bits
// 3p to 3p + 2 of the column's halfwords in order (bit s of halfword s / 16),
// so the passes together walk the 48 low bits of words 0-2; a device taking
// no part in the column (no programming data loaded) adds one 0 bit a pass.
TEST_F(JamColumnData, LcvSixteenPassesForThreeBitRegister) {
    PGM_CHAIN_ELEMENT* lcv = column_device("SYNLCV2", {16, 26, 0, 3, 3, 0, 0, 0}, 4, 3);
    std::unique_ptr<PGM_CHAIN_ELEMENT> idle = jam_test_element("SYNLCV2", 0, (m_tmp.path() / "idle.pof").string(), 4096);
    idle->get_pcf_info()->set_obj_loaded(false);
    COLUMN_WRITER writer;
    JAM_DATA_SETUP setup(writer, {idle.get(), lcv});  // the LCV device is position 0
    ASSERT_TRUE(setup.ok());
    writer.svf_mode = PGMIO_JAM::SVF_MODE_LCV;
    writer.column_address = 2;
    std::vector<uint32_t> words = {0xFFFF8001u, 0xFFFF0002u, 0xFFFFA000u};
    const unsigned int counts[2] = {3, 0};
    uint32_t* data[2] = {words.data(), nullptr};
    writer.generate_lcv_data(data, counts);
    EXPECT_EQ(writer.n_loads, 16);
    // Halfword bits: 1000000000000001 0100000000000000 0000000000000101.
    const std::string stream = "1000000000000001" "0100000000000000" "0000000000000101";
    std::string expected;
    for (int p = 0; p < 16; ++p) expected += stream.substr(3 * p, 3) + "0";
    EXPECT_EQ(buffer_bits(writer, 0, writer.svf_apl_buffer_index), expected);

    // A column shorter than the register's passes read is refused.
    const unsigned int short_counts[2] = {2, 0};
    EXPECT_THROW(writer.generate_lcv_data(data, short_counts), std::exception);
}

class JamGallochData : public JamColumnData {
protected:
    // One GALLOCH device of mcsc 16 (wlsr 18), 6 pages; the column loop's
    // start: the count at bit 0, data from bit 32, counter 0.
    void start(COLUMN_WRITER& w) {
        w.svf_mode = PGMIO_JAM::SVF_MODE_GALLOCH;
        ASSERT_TRUE(w.apl_fresh_buffer(4));
        w.svf_apl_buffer_index = 32;
        w.m_vector_counter = 0;
        for (unsigned d = 0; d < w.n_files; ++d) w.m_column_n_words[d] = 1024;
    }
    void page(COLUMN_WRITER& w, unsigned int g, std::vector<uint32_t>& words) {
        w.column_address = g;
        uint32_t* data[1] = {words.data()};
        w.generate_galloch_data(data);
    }
    PGM_CHAIN_ELEMENT* gal() { return column_device("LCV4", {32, 70, 0, 16, 18, 0, 0, 0}, 6, 1024); }
};

// Pages 0 (all ones: skipped), 1 and 2 (one block), 4 (a gap: a new block):
// the total at bit 0, each block's start value and bit count, the pages'
// halfwords in order.
TEST_F(JamGallochData, BlocksOfConsecutivePages) {
    PGM_CHAIN_ELEMENT* e = gal();
    COLUMN_WRITER writer;
    JAM_DATA_SETUP setup(writer, {e});
    start(writer);
    std::vector<uint32_t> blank(1024, 0xFFFFFFFFu), p1(1024, 0xFFFFFFFFu), p2(1024), p4(1024);
    p1[1023] = 0x7FFFFFFFu;  // one 0 bit, in the last halfword
    for (uint32_t i = 0; i < 1024; ++i) p2[i] = i * 0x9E3779B9u, p4[i] = ~i;
    page(writer, 0, blank);
    EXPECT_EQ(writer.svf_apl_buffer_index, 32u);
    EXPECT_EQ(writer.n_loads, 0);
    page(writer, 1, p1);
    page(writer, 2, p2);
    page(writer, 3, blank);
    page(writer, 4, p4);
    EXPECT_EQ(writer.n_loads, 3 * 2048);

    const uint64_t P = 32768;
    EXPECT_EQ(writer.svf_apl_buffer_index, 32 + 64 + 2 * P + 64 + P);
    EXPECT_EQ(buffer_word(writer, 0), 3 * P);
    EXPECT_EQ(buffer_word(writer, 32), 1u * 2048);
    EXPECT_EQ(buffer_word(writer, 64), 2 * P);
    EXPECT_EQ(buffer_bits(writer, 96, P), word_bits(p1, P));
    EXPECT_EQ(buffer_bits(writer, 96 + P, P), word_bits(p2, P));
    EXPECT_EQ(buffer_word(writer, 96 + 2 * P), 4u * 2048);
    EXPECT_EQ(buffer_word(writer, 128 + 2 * P), P);
    EXPECT_EQ(buffer_bits(writer, 160 + 2 * P, P), word_bits(p4, P));
}

// An all-ones page counts when it is the first page of a local update
// (page1_addr the page's byte address); verify data puts 0, 1 before each
// 16-bit read.
TEST_F(JamGallochData, LocalUpdatePageAndVerifyBits) {
    PGM_CHAIN_ELEMENT* e = gal();
    std::vector<uint32_t> blank(1024, 0xFFFFFFFFu), words(1024);
    for (uint32_t i = 0; i < 1024; ++i) words[i] = i * 0x01000193u + 7;
    struct CASE {
        const char* what;
        bool local;
        uint32_t page1;
        uint64_t bits;
    };
    for (const CASE& c : {CASE{"page 2 of a local update", true, 2 * 4096, 64 + 32768},
                          CASE{"another page of a local update", true, 1 * 4096, 0},
                          CASE{"no local update", false, 2 * 4096, 0}}) {
        SCOPED_TRACE(c.what);
        COLUMN_WRITER writer;
        JAM_DATA_SETUP setup(writer, {e});
        start(writer);
        writer.local_upd_file = c.local;
        writer.page1_addr = c.page1;
        page(writer, 2, blank);
        EXPECT_EQ(writer.svf_apl_buffer_index - 32, c.bits);
    }

    COLUMN_WRITER writer;
    JAM_DATA_SETUP setup(writer, {e});
    start(writer);
    writer.operation = PGMIO_JAM::SVF_VERIFY;
    page(writer, 3, words);
    ASSERT_EQ(writer.svf_apl_buffer_index, 32u + 64 + 2048 * 18);
    EXPECT_EQ(buffer_word(writer, 0), 2048u * 18);
    EXPECT_EQ(buffer_word(writer, 64), 2048u * 18);
    const std::string data = word_bits(words, 32768);
    for (unsigned w : {0u, 1u, 2u, 1000u, 2047u})
        EXPECT_EQ(buffer_bits(writer, 96 + uint64_t{w} * 18, 18), "01" + data.substr(w * 16, 16)) << w;
}

// The block state belongs to the writer: a second writer's first page opens
// its own block even when it follows the first writer's last page.
TEST_F(JamGallochData, BlockStateIsPerWriter) {
    PGM_CHAIN_ELEMENT* e = gal();
    std::vector<uint32_t> words(1024, 0x12345678u);
    COLUMN_WRITER first;
    {
        JAM_DATA_SETUP setup(first, {e});
        start(first);
        page(first, 1, words);
    }
    COLUMN_WRITER second;
    JAM_DATA_SETUP setup(second, {e});
    start(second);
    page(second, 2, words);
    ASSERT_EQ(second.svf_apl_buffer_index, 32u + 64 + 32768);
    EXPECT_EQ(buffer_word(second, 32), 2u * 2048);
    EXPECT_EQ(buffer_word(second, 64), 32768u);
}

// Control data that would read or write past a buffer stops with an
// internal error: a page shorter than 1024 words, a data register too short
// for verify's two extra bits.
TEST_F(JamGallochData, ControlDataOutsideTheBuffers) {
    std::vector<uint32_t> words(1024, 0);
    {
        PGM_CHAIN_ELEMENT* e = gal();
        COLUMN_WRITER writer;
        JAM_DATA_SETUP setup(writer, {e});
        start(writer);
        writer.m_column_n_words[0] = 1023;
        EXPECT_THROW(page(writer, 1, words), std::exception);
    }
    {
        // The driver gives a wlsr of 16 bits 16 bytes: 128 bits.
        PGM_CHAIN_ELEMENT* e = column_device("LCV4", {32, 70, 0, 127, 16, 0, 0, 0}, 6, 1024);
        COLUMN_WRITER writer;
        JAM_DATA_SETUP setup(writer, {e});
        start(writer);
        page(writer, 1, words);  // programming's 127 bits fit
        writer.operation = PGMIO_JAM::SVF_VERIFY;
        EXPECT_THROW(page(writer, 2, words), std::exception);
    }
}

}  // namespace

}  // namespace jam_bitstream_test
