// The per-family template sections of the STAPL writer, driven by the test
// writer: what each section sets before the data generator runs, the
// section texts of their own (MARROWICK clamp sizes and delay, speed-mode
// scratch arrays), the chain the TRENN section hands back, the ISP clamp
// vector, and the verify masks of the OLVAN7000AE-class array words with the
// user-code positions.
//
// Boundary-scan devices of the database: BSROLVV (OLVANV, three pins),
// BSROLB (OLVAN7000B, two pins), BSRMRW (MARROWICK, two pins, output enable
// active low in its cells). Verify-mask geometry: OLVAN7000AED1 (die 682,
// 16 LABs), OLVAN7000AED2 (die 683, 32 LABs), OLVAN7000AED3 (2 LABs), 8 GIA
// bits each; LXR5316VWB300 16-bit words without LAB rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_test_writer.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_sections_test {

namespace {

namespace fs = std::filesystem;
using test_support::internal_error;

// A chain of database devices, each with a blank image (a boundary-scan
// device's pin settings given as a text, one character per pin) and the
// writer set up for it as a driver would.
class CHAIN {
public:
    struct DEVICE {
        std::string name;
        std::string pins;    // '0', '1', 'Z', 'S' per pin; empty: as built
        bool image = true;   // false for OLVANV devices, whose records derive no user code
    };
    explicit CHAIN(const std::vector<DEVICE>& devices) {
        for (const DEVICE& d : devices) {
            m_owned.push_back(jam_test_element(d.name, 0, "/nonexistent/design.pof", d.image ? 1024 : 0));
            EXPECT_NE(m_owned.back(), nullptr) << d.name;
            if (!m_owned.back()) continue;
            for (size_t i = 0; i < d.pins.size(); ++i) {
                PGM_JTAG_BSR* bsr = m_owned.back()->get_jtag_bsr();
                EXPECT_NE(bsr, nullptr) << d.name;
                if (bsr) bsr->set_bsr_setting(static_cast<unsigned>(i), d.pins[i]);
            }
            chain.push_back(m_owned.back().get());
        }
        setup = std::make_unique<JAM_TEST_SETUP>(writer, chain);
    }

    JAM_TEST_WRITER writer;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    std::unique_ptr<JAM_TEST_SETUP> setup;

private:
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
};

using DEVICES = std::vector<CHAIN::DEVICE>;

std::vector<int> bits_of(const std::vector<unsigned char>& bytes, size_t n) {
    std::vector<int> out;
    for (size_t i = 0; i < n; ++i) out.push_back((bytes[i / 8] >> (i % 8)) & 1);
    return out;
}

using SectionsTest = test_support::SettingsFixture;

// ---------------------------------------------------------------- clamp vector

// The devices are visited last first; a clamped pin gives two bits by its
// input, output-enable (against the family's polarity) and output cells;
// every other device one 0 bit.
TEST_F(SectionsTest, ClampVectorFollowsTheCellsOfEachPin) {
    struct CASE {
        const char* name;
        std::vector<CHAIN::DEVICE> devices;
        unsigned int svf_mode;
        std::vector<int> bits;
    };
    const CASE cases[] = {
        // OLVANV drives its pins with output enable 0: cells 0/1/0 hold them.
        {"three-pin OLVANV behind a device without cells", {{"LXR5316VWB300", ""}, {"BSROLVV", "000", false}}, 64,
         {1, 0, 1, 0, 1, 0, 0}},
        {"OLVANV pins left as they are", {{"BSROLVV", "Z0Z", false}}, 64, {0, 0, 1, 0, 0, 0}},
        // OLVAN7000B drives with output enable 1.
        {"OLVAN7000B driven low and high", {{"BSROLB", "01"}}, 8, {0, 0, 0, 1}},
        {"OLVAN7000B sampled and released", {{"BSROLB", "SZ"}}, 8, {1, 1, 1, 0}},
        {"OLVANV without clamp settings", {{"BSROLVV", "ZZZ", false}, {"BSROLB", "ZZ"}}, 64, {0, 0}},
        {"MARROWICK data leave other families unclamped", {{"BSROLB", "01"}, {"SYNMRW", ""}}, 1024, {0, 0}},
        {"MARROWICK driven low and sampled", {{"BSRMRW", "0S"}}, 1024, {0, 0, 1, 1}},
    };
    for (const CASE& c : cases) {
        CHAIN chain(c.devices);
        chain.writer.svf_mode = c.svf_mode;
        chain.writer.svf_apl_buffer_index = c.bits.size();
        std::vector<unsigned char> buffer((c.bits.size() + 7) / 8, 0);
        const std::string error = internal_error([&] { chain.writer.create_clamp_vector(buffer.data()); });
        EXPECT_EQ(error, "<none>") << c.name;
        EXPECT_EQ(bits_of(buffer, c.bits.size()), c.bits) << c.name;
        chain.writer.svf_apl_buffer_index = 0;
    }
}

TEST_F(SectionsTest, ClampVectorRefusesWhatItCannotPlace) {
    struct CASE {
        const char* name;
        std::vector<CHAIN::DEVICE> devices;
        uint64_t room;  // bits the vector is given
        bool buffer;
        const char* error;
    };
    const CASE cases[] = {
        {"OLVANV pin driven high", {{"BSROLVV", "100", false}}, 6, true, "Illegal value for IO state"},
        {"vector shorter than the pins", {{"LXR5316VWB300", ""}, {"BSROLVV", "000", false}}, 5, true,
         "clamp_bit < n_total_clamp_bits"},
        {"no vector", {{"BSROLVV", "000", false}}, 6, false, "clamp_vector != NULL"},
    };
    for (const CASE& c : cases) {
        CHAIN chain(c.devices);
        chain.writer.svf_mode = 64;
        chain.writer.svf_apl_buffer_index = c.room;
        std::vector<unsigned char> buffer(8, 0);
        const std::string error = internal_error(
            [&] { chain.writer.create_clamp_vector(c.buffer ? buffer.data() : nullptr); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        chain.writer.svf_apl_buffer_index = 0;
    }
}

// ---------------------------------------------------------------- sections

// Each section sets its data kind, its current column and the stream, and
// answers what the data generator answers.
TEST_F(SectionsTest, SectionsPrepareTheGeneratorAndPassItsResultOn) {
    using MEMBER = bool (PGMIO_JAM::*)(std::ostream&);
    struct CASE {
        const char* name;
        MEMBER member;
        unsigned int svf_mode;
        unsigned int column;  // after the section; ~0u: no current column
        unsigned int n_columns;
    };
    const CASE cases[] = {
        {"OLVAN7000", &PGMIO_JAM::jam2_generate_7k_data, 1, ~0u, 0},
        {"OLVAN9000", &PGMIO_JAM::jam2_generate_9k_data, 2, 0, 0},
        {"OLVAN7000AE", &PGMIO_JAM::jam2_generate_7kae_data, 8, ~0u, 42},
        {"LCV", &PGMIO_JAM::jam2_generate_lcv_data, 16, ~0u, 0},
        {"LQG", &PGMIO_JAM::jam2_generate_galloch_data, 32, ~0u, 0},
        {"EKG", &PGMIO_JAM::jam2_generate_ekp_data, 256, 7, 0},
        {"PFL", &PGMIO_JAM::jam2_generate_pfl_data, 512, 7, 0},
        {"SFL", &PGMIO_JAM::jam2_generate_sfl_data, 128, 7, 0},
    };
    for (const CASE& c : cases) {
        for (const bool result : {true, false}) {
            // After a generator that succeeds, the OLVAN7000 section goes on
            // to read its own class's word lines for its procedures' data,
            // which this stubbed generator does not lay out: that road is
            // played whole in the STAPL end-to-end tests of the class.
            if (c.svf_mode == PGMIO_PCF_DATA::SVF_MODE_OLVAN7000 && result) continue;
            CHAIN chain(DEVICES{{"OLVAN7000AED3", ""}});
            chain.writer.result = result;
            chain.writer.column_address = 7;
            chain.writer.operation = PGMIO_JAM::SVF_PROGRAM_KEY;  // a step every data kind has an array for
            std::ostringstream out;
            bool answer = !result;
            const std::string error = internal_error([&] { answer = (chain.writer.*c.member)(out); });
            ASSERT_EQ(error, "<none>") << c.name;
            EXPECT_EQ(answer, result) << c.name;
            ASSERT_FALSE(chain.writer.calls.empty()) << c.name;
            EXPECT_EQ(chain.writer.calls.back().first, c.svf_mode) << c.name;
            EXPECT_EQ(chain.writer.column_address, c.column) << c.name;
            if (c.svf_mode < 128) {
                EXPECT_EQ(chain.writer.n_columns, c.n_columns) << c.name;
            }
            EXPECT_EQ(chain.writer.out_stream, &out) << c.name;
        }
    }
}

// The MARROWICK section writes the clamp array, sizes the clamp's scratch
// array by the clamp's bits and pins, takes the user-mode delay from user
// settings 86 and 87, and then runs the generator (whose array follows).
TEST_F(SectionsTest, MarrowickSectionDeclaresClampSizeAndDelay) {
    struct CASE {
        const char* name;
        std::vector<CHAIN::DEVICE> devices;
        const char* setting86;
        const char* setting87;
        unsigned clamp_bits;
        std::string text;
    };
    const CASE cases[] = {
        {"two devices without cells", {{"SYNMRW", ""}, {"SYNMRW", ""}}, nullptr, nullptr, 2,
         "BOOLEAN V420[2];\nINTEGER V434 = 2;\nINTEGER V433 = 20000;\n"},
        {"delay switched on", {{"SYNMRW", ""}}, "1", "350", 1,
         "BOOLEAN V420[1];\nINTEGER V434 = 1;\nINTEGER V433 = 350;\n"},
        {"delay value without its switch", {{"SYNMRW", ""}}, "0", "350", 1,
         "BOOLEAN V420[1];\nINTEGER V434 = 1;\nINTEGER V433 = 20000;\n"},
        {"two clamped pins and a device without cells", {{"SYNMRW", ""}, {"BSRMRW", "0S"}}, nullptr, nullptr, 5,
         "BOOLEAN V420[7];\nINTEGER V434 = 7;\nINTEGER V433 = 20000;\n"},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        if (c.setting86) cfg_test_set_value("pgm_user_ini_86", c.setting86);
        if (c.setting87) cfg_test_set_value("pgm_user_ini_87", c.setting87);
        CHAIN chain(c.devices);
        std::ostringstream out;
        bool answer = false;
        const std::string error = internal_error([&] { answer = chain.writer.jam2_generate_marrowick_data(out); });
        ASSERT_EQ(error, "<none>") << c.name;
        EXPECT_TRUE(answer) << c.name;
        const std::string text = out.str();
        const size_t clamp = text.find("BOOLEAN A173[" + std::to_string(c.clamp_bits) + "] = $\n");
        const size_t own = text.find(c.text);
        EXPECT_NE(clamp, std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(own, std::string::npos) << c.name << "\n" << text;
        EXPECT_LT(clamp, own) << c.name;
        EXPECT_EQ(text.find("BOOLEAN A173[64] = $"), own + c.text.size()) << c.name << "\n" << text;
        EXPECT_EQ(chain.writer.calls, (std::vector<std::pair<unsigned int, int>>{{1024, 8}})) << c.name;
        EXPECT_EQ(chain.writer.svf_apl_buffer, nullptr) << c.name;
    }
}

TEST_F(SectionsTest, SpeedModeSectionDeclaresItsScratchArrays) {
    CHAIN chain(DEVICES{{"SYNMRW", ""}, {"LXR5316VWB300", ""}, {"SYNMRW", ""}});
    std::ostringstream out;
    EXPECT_TRUE(chain.writer.jam2_generate_mk_speed_mode_data(out));
    const std::string declarations =
        "INTEGER A197[3];\nINTEGER A198[3];\nINTEGER A193[3];\nINTEGER A199[3];\nINTEGER A200[3];\n"
        "INTEGER A201[3];\nINTEGER A202[3];\nINTEGER A203[3];\nINTEGER A204[3];\nINTEGER A205[3];\n"
        "BOOLEAN A215[3];\n";
    EXPECT_EQ(out.str().substr(0, declarations.size()), declarations);
    EXPECT_NE(out.str().find("BOOLEAN A172[64] = $", declarations.size()), std::string::npos) << out.str();
    EXPECT_EQ(chain.writer.calls, (std::vector<std::pair<unsigned int, int>>{{1024, 0}}));
}

// The TRENN section configures a MARROWICK programmer-object element from
// its speed-mode image while the generator runs (position and operation
// mask kept), and hands the chain back as it found it, also when the
// generator stops.
TEST_F(SectionsTest, TrennSectionSwapsInSpeedModeImagesAndPutsTheChainBack) {
    for (const bool stop : {false, true}) {
        CHAIN chain(DEVICES{{"SYNMRW", ""}, {"LXR5316VWB300", ""}});
        chain.chain[0]->set_position(0);
        chain.chain[0]->set_operation_mask(0x13);
        chain.chain[1]->set_position(1);
        chain.writer.speed_mode_image = true;
        const std::vector<PGM_CHAIN_ELEMENT*> before = chain.chain;
        std::vector<std::string> seen;
        chain.writer.on_vectors = [&](JAM_TEST_WRITER& w) {
            for (PGM_CHAIN_ELEMENT* e : *w.m_device_chain)
                seen.push_back(e->get_device()->get_name() + " " + FIO_PATH(e->get_path()).filename() + " " +
                               std::to_string(e->get_position()) + " " + std::to_string(e->get_operation_mask()));
        };
        chain.writer.result = !stop;
        std::ostringstream out;
        bool answer = stop;
        EXPECT_EQ(internal_error([&] { answer = chain.writer.jam2_generate_trenn_data(out); }), "<none>");
        EXPECT_EQ(answer, !stop);
        EXPECT_EQ(seen, (std::vector<std::string>{"SYNMRW synmrw_4907_049070ab_pof_speedmode.sof 0 19",
                                                  "LXR5316VWB300 design.pof 1 0"}));
        EXPECT_EQ(chain.chain, before);
        EXPECT_EQ(chain.writer.calls, (std::vector<std::pair<unsigned int, int>>{{4, 0}}));
    }
    // Without the speed-mode mark nothing is swapped.
    CHAIN chain(DEVICES{{"SYNMRW", ""}});
    std::vector<std::string> seen;
    chain.writer.on_vectors = [&](JAM_TEST_WRITER& w) { seen.push_back(FIO_PATH(w.m_device_chain->front()->get_path()).filename()); };
    std::ostringstream out;
    EXPECT_TRUE(chain.writer.jam2_generate_trenn_data(out));
    EXPECT_EQ(seen, std::vector<std::string>{"design.pof"});
}

std::string sample(const std::string& name) {
    const fs::path p = fs::path(VELLUM_BINARY_DIR) / "samples" / name;
    EXPECT_TRUE(fs::exists(p)) << p << " is missing: build the `samples` target";
    return p.string();
}

std::string hex_msb_first(const unsigned char* bytes, size_t n) {
    std::string out;
    char digits[3];
    for (size_t i = n; i-- > 0;) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

// The MARROWICK key-programming section fills its three arrays from the
// key-programming images of the chain, device by device in chain order:
// 128 ICB bytes, 16 backup bytes and 3 backup-address bytes each.
TEST_F(SectionsTest, MarrowickKeySectionWritesItsThreeArrays) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (int i = 0; i < 2; ++i) {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
        e->set_path(FIO_PATH(sample("mk.ekp")));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false));
        chain.push_back(e.get());
        owned.push_back(std::move(e));
    }
    // The second element's address bytes differ, so the order shows.
    owned[1]->get_mutable_bitfield()->get_mk_ekp_backup_address()[0] ^= 0x5A;
    JAM_TEST_WRITER writer;
    writer.gen_cmp_file(false);
    JAM_TEST_SETUP setup(writer, chain);
    std::ostringstream out;
    bool answer = false;
    ASSERT_EQ(internal_error([&] { answer = writer.jam2_generate_marrowick_ekp_data(out); }), "<none>");
    EXPECT_TRUE(answer);
    EXPECT_TRUE(writer.calls.empty());
    EXPECT_EQ(writer.svf_apl_buffer, nullptr);
    const std::string text = out.str();
    for (const char* declaration : {"BOOLEAN A176[2048] = $\n", "BOOLEAN A177[256] = $\n", "BOOLEAN A178[48] = $\n"})
        EXPECT_NE(text.find(declaration), std::string::npos) << declaration << "\n" << text;
    unsigned char addresses[6];
    std::memcpy(addresses, owned[0]->get_bitfield()->get_mk_ekp_backup_address(), 3);
    std::memcpy(addresses + 3, owned[1]->get_bitfield()->get_mk_ekp_backup_address(), 3);
    EXPECT_NE(text.find("BOOLEAN A178[48] = $\n" + hex_msb_first(addresses, 6) + ";"), std::string::npos) << text;

    // Without a key-programming element there is nothing to write from.
    auto pof = jam_test_element("SYNMRW", 0, "/nonexistent/design.pof");
    std::vector<PGM_CHAIN_ELEMENT*> plain = {pof.get()};
    JAM_TEST_WRITER other;
    JAM_TEST_SETUP other_setup(other, plain);
    EXPECT_NE(internal_error([&] { other.jam2_generate_marrowick_ekp_data(out); }).find("active_count > 0"),
              std::string::npos);
}

TEST_F(SectionsTest, ClampSectionOfAnEmptyChainIsAnInternalError) {
    CHAIN chain(DEVICES{});
    std::ostringstream out;
    EXPECT_NE(internal_error([&] { chain.writer.jam2_generate_olvanii_data(out); }).find("n_total_clamp_bits > 0"),
              std::string::npos);
}

// ---------------------------------------------------------------- verify masks

// One mask bit cleared in a mask word clears exactly one bit of the array
// word: its row slot follows the die's row order, its column the word.
TEST_F(SectionsTest, SevenKaeMaskFollowsTheRowOrderOfEachDie) {
    struct CASE {
        const char* device;
        unsigned word;      // mask word index
        unsigned mask_bit;  // bit cleared in it
        int64_t data_bit;   // the array bit it clears; -1: none
    };
    const CASE cases[] = {
        // 2 LABs: row slots in plain order.
        {"OLVAN7000AED3", 0, 1, 79},
        {"OLVAN7000AED3", 5, 1, 74},
        {"OLVAN7000AED3", 0, 0, 167},
        // Die 682, 16 LABs: the packed order.
        {"OLVAN7000AED1", 0, 8, 399},
        {"OLVAN7000AED1", 0, 12, 79},
        {"OLVAN7000AED1", 0, 0, 1047},
        {"OLVAN7000AED1", 0, 7, 967},
        // Die 683, 32 LABs: the spread order.
        {"OLVAN7000AED2", 0, 16, 1279},
        {"OLVAN7000AED2", 0, 17, 639},
        {"OLVAN7000AED2", 0, 1, 2007},
        {"OLVAN7000AED2", 0, 2, 2087},
        // GIA bits: the mask word of each bit's run in its mask group.
        // (GIA bit j is array bit 87 - j; group 1 holds GIA bits 0-3 with
        // mask 1, group 2 bits 4-7 with mask 2.)
        {"OLVAN7000AED3", 83, 1, 87 - 7},  // group 2, run 3: GIA bit 7
        {"OLVAN7000AED3", 83, 0, 87 - 3},  // group 1, run 3: GIA bit 3
        {"OLVAN7000AED3", 80, 1, 87 - 4},  // group 2, run 0: GIA bit 4
        {"OLVAN7000AED3", 83, 2, -1},      // a bit neither group's mask has
    };
    for (const CASE& c : cases) {
        CHAIN chain(DEVICES{{c.device, ""}});
        PGMIO_JAM& w = chain.writer;
        w.svf_mode = 8;
        w.column_address = ~0u;
        const unsigned m = w.pgmio_pcf_data_get_device_parameter(0, -1, 6);
        std::vector<uint32_t> words(84, 0xFFFFFFFFu);
        words[c.word] &= ~(1u << c.mask_bit);
        uint32_t* mask[1] = {words.data()};
        const unsigned n_words[1] = {84};
        std::vector<unsigned char> data((m + 7) / 8, 0xFF);
        const std::string error = internal_error([&] { w.mask_7kae_ignore_location(chain.chain[0], mask, n_words, data.data()); });
        ASSERT_EQ(error, "<none>") << c.device << " " << c.word << "/" << c.mask_bit;
        EXPECT_EQ(w.m_dr_length[0], m);
        std::vector<int64_t> cleared;
        for (unsigned i = 0; i < m; ++i)
            if (((data[i / 8] >> (i % 8)) & 1) == 0) cleared.push_back(i);
        EXPECT_EQ(cleared, c.data_bit < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{c.data_bit})
            << c.device << " word " << c.word << " bit " << c.mask_bit;
    }
}

// Positions the control data would put outside the mask words, the rows or
// the register stop before anything is read or cleared.
TEST_F(SectionsTest, SevenKaeMaskRefusesPositionsOutsideItsData) {
    struct CASE {
        const char* name;
        const char* device;
        std::function<void(PGMIO_DEVICE_CONSTANTS&)> change;
        unsigned n_words;
        const char* error;
    };
    const CASE cases[] = {
        {"GIA runs beyond the mask words", "OLVAN7000AED3", nullptr, 82, "mask_word < n_words"},
        {"rows of die 682 beyond two LABs", "OLVAN7000AED1",
         [](PGMIO_DEVICE_CONSTANTS& c) { c.m_n_labs_in_device = 2, c.m_n_mcsc_bits = 168; }, 84, "row_slot < half"},
        {"rows of die 683 beyond four LABs", "OLVAN7000AED2",
         [](PGMIO_DEVICE_CONSTANTS& c) { c.m_n_labs_in_device = 4, c.m_n_mcsc_bits = 328; }, 84, "row_slot < half"},
        {"register not GIA plus rows", "OLVAN7000AED3", [](PGMIO_DEVICE_CONSTANTS& c) { c.m_n_mcsc_bits = 170; }, 84,
         "generate_7kae_data"},
        {"more rows than mask bits", "OLVAN7000AED3",
         [](PGMIO_DEVICE_CONSTANTS& c) { c.m_n_labs_in_device = 34, c.m_n_mcsc_bits = 8 + 80 * 34; }, 84,
         "2 * half <= 32"},
    };
    for (const CASE& c : cases) {
        RECORD_CHANGE change(c.device);
        if (c.change) c.change(*change.record().get_device_constants());
        CHAIN chain(DEVICES{{c.device, ""}});
        PGMIO_JAM& w = chain.writer;
        w.svf_mode = 8;
        w.column_address = ~0u;
        std::vector<uint32_t> words(84, 0xFFFFFFFFu);
        uint32_t* mask[1] = {words.data()};
        const unsigned n_words[1] = {c.n_words};
        std::vector<unsigned char> data(8 + 80 * 34, 0xFF);
        const std::string error = internal_error([&] { w.mask_7kae_ignore_location(chain.chain[0], mask, n_words, data.data()); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

// The ISC writer's mask: the verify-mask column two after the word's, for
// the EEPROM families only.
TEST_F(SectionsTest, IgnoreLocationTakesTheColumnTwoAfterTheWord) {
    struct CASE {
        const char* device;
        unsigned column;
        std::vector<unsigned char> after;  // the word 0xFFFF after the mask
        const char* error;
        bool image = true;
    };
    const CASE cases[] = {
        {"LXR5316VWB300", 0, {0xF0, 0xFF}, nullptr},  // bits 0-3 are the second GIA group's last runs
        {"LXR5316VWB300", 39, {0xF0, 0xFF}, nullptr},
        {"LXR5316VWB300", 40, {}, "column + 2 < n_columns"},
        {"OLVANVD1", 0, {0xFF, 0xFF}, nullptr, false},
    };
    for (const CASE& c : cases) {
        CHAIN chain(DEVICES{{c.device, "", c.image}});
        chain.writer.svf_mode = 8;
        chain.writer.column_address = 3;
        std::vector<unsigned char> word(2, 0xFF);
        const std::string error = internal_error([&] { chain.writer.mask_ignore_location(chain.chain[0], c.column, word.data()); });
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.device << " " << c.column << ": " << error;
        } else {
            EXPECT_EQ(error, "<none>") << c.device << " " << c.column;
            EXPECT_EQ(word, c.after) << c.device << " " << c.column;
        }
    }
}

TEST_F(SectionsTest, UserCodeBitsOfAWordLine) {
    struct CASE {
        const char* device;
        unsigned word;
        std::vector<unsigned> positions;
    };
    const CASE cases[] = {
        {"LXR5316VWB300", 0, {10, 9, 8, 5}},
        {"LXR5316VWB300", 1, {7, 6}},  // GIA group 2 starts above bit 8
        {"LXR5316VWB300", 2, {}},
        {"OLVAN7000AED3", 0, {87, 86, 85, 84}},
        {"OLVANVD1", 0, {}},
    };
    for (const CASE& c : cases) {
        for (const bool set : {false, true}) {
            CHAIN chain(DEVICES{{c.device, "", std::string(c.device) != "OLVANVD1"}});
            std::vector<unsigned char> data(32, 0);
            std::vector<unsigned> positions;
            chain.writer.mask_usercode_bits(data.data(), c.word, chain.chain[0], positions, set);
            EXPECT_EQ(positions, c.positions) << c.device << " " << c.word;
            std::vector<unsigned char> expected(32, 0);
            if (set)
                for (unsigned p : c.positions) expected[p / 8] |= static_cast<unsigned char>(1u << (p % 8));
            EXPECT_EQ(data, expected) << c.device << " " << c.word << " set " << set;
        }
    }
}

TEST_F(SectionsTest, UserCodeBitsRefuseTheThirtyThirdAndAnUnknownGroup) {
    {
        CHAIN chain(DEVICES{{"LXR5316VWB300", ""}});
        std::vector<unsigned char> data(2, 0);
        std::vector<unsigned> positions(30, 0);
        EXPECT_EQ(internal_error([&] { chain.writer.mask_usercode_bits(data.data(), 1, chain.chain[0], positions, false); }),
                  "<none>");
        EXPECT_EQ(positions.size(), 32u);  // 30 + the two of word line 3
        positions.assign(31, 0);
        EXPECT_NE(internal_error([&] { chain.writer.mask_usercode_bits(data.data(), 1, chain.chain[0], positions, false); })
                      .find("ucode_bit_list.size() <= 32"),
                  std::string::npos);
    }
    RECORD_CHANGE change("LXR5316VWB300");
    (*change.record().get_usercode_list())[4]->m_gia = 3;  // two GIA masks: groups 2 and 3 only
    CHAIN chain(DEVICES{{"LXR5316VWB300", ""}});
    std::vector<unsigned char> data(2, 0);
    std::vector<unsigned> positions;
    EXPECT_NE(internal_error([&] { chain.writer.mask_usercode_bits(data.data(), 1, chain.chain[0], positions, true); })
                  .find("gia_list->size() <= (*iter)->m_gia"),
              std::string::npos);
}

}  // namespace

}  // namespace jam_sections_test
