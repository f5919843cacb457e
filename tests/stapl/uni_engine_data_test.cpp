// The engine's data side: the device data section (J3, J0, J1, the
// configuration bitstreams J2, J35, J36, the flash table), the fuse tables
// and the fuse and key data, and the temporary data section. Elements,
// banks and keys are built in memory; expected texts are written by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "stapl/jam_array_decode.h"
#include "stapl/uni_engine_gen_fixture.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace uni_engine_data_test {

namespace {

using uni_gen::PEER;
using test_support::internal_error;
using test_support::message_ids;
using BYTES = std::vector<unsigned char>;

constexpr unsigned k_no_jam_support = 210066;

class UniEngineData : public uni_gen::UniEngineGen {
protected:
    // A fresh engine (and registry) for the next case of a table.
    void fresh_engine() {
        m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>((m_dir / "out.jam").string());
        PEER::set_output(*m_engine, &m_out);
        PEER::set_conversion_mode(*m_engine, SVF_JAM_2);
        PEER::set_compress(*m_engine, false);
        PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
        clear_text();
    }
    // An algorithm element of `family` and `die` at the next position,
    // owned by the engine.
    PGMALGO_ELEMENT* add_element(int family, int die = 1) {
        auto* element = new PGMALGO_ELEMENT(static_cast<DEV_FAMILY_ENUM>(family), static_cast<DEV_DEVICE_ENUM>(die),
                                            PGMALGO_JTAG_INFO(10), static_cast<uint32_t>(algo_elements().size()), 0,
                                            nullptr);
        algo_elements().push_back(element);
        return element;
    }
    void give_bitstream(PGMALGO_ELEMENT* algo, const BYTES& bytes) {
        algo->m_bv = engine_buffer(bytes);
        algo->m_n_bytes = static_cast<uint32_t>(bytes.size());
    }
    // A key buffer the element takes over.
    static void give_key(PGMALGO_ELEMENT* algo, const BYTES& bytes) {
        auto* key = new unsigned char[bytes.size()];
        std::memcpy(key, bytes.data(), bytes.size());
        algo->set_key_bv_and_size(key, static_cast<uint32_t>(bytes.size()));
    }
    // An engine element serving `algo` with `action`.
    uint32_t serve(PGMALGO_ELEMENT* algo, const std::string& action = "CONFIGURE",
                   uint32_t parent = PGMIO_JTAG_UNI_ENGINE::k_no_index) {
        return add_jam(algo, PGMALGO_ENGINE_TYPE_SRAM, "OBJ" + std::to_string(algo->get_position()), "J300", action,
                       "", parent);
    }
    // The text from the line starting with `from` up to (not including) the
    // line starting with `to` ("" : to the end).
    std::string between(const std::string& from, const std::string& to) const {
        const std::string all = text();
        const size_t a = all.find(from);
        if (a == std::string::npos) return "<" + from + " missing>";
        const size_t b = to.empty() ? std::string::npos : all.find(to, a);
        return all.substr(a, b == std::string::npos ? std::string::npos : b - a);
    }
    BYTES bits_of(const std::string& name, uint64_t* n_bits = nullptr) const {
        return jam_decode::array_bits(text(), name, n_bits);
    }
};

// ---- Device data: tables and configuration bitstreams ---------------------------

TEST_F(UniEngineData, TwoElementsWithoutFlashesGiveTheTablesBitstreamAndEmptyFuseData) {
    ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(
        R"({"families": [{"number": 28, "name": "A", "n_dr_bits": 5}, {"number": 49, "name": "B", "n_dr_bits": 7}]})"));
    PGMALGO_ELEMENT* a = add_element(28);
    PGMALGO_ELEMENT* b = add_element(49);
    give_bitstream(b, {0xDE, 0xAD, 0xBE, 0xEF});
    serve(a);
    serve(b);
    PEER::set_compress(engine(), true);
    EXPECT_TRUE(engine().jam2_gen_dev_data());
    EXPECT_EQ(text(),
              "BOOLEAN J3[2];\n"
              "INTEGER J0[2] = \n5, 7;\n"
              "INTEGER J1[2] = \n0, 4;\n"
              "BOOLEAN J2[32] = $\nEFBEADDE;\n"
              "BOOLEAN J35[1];\n"
              "INTEGER J36 = 0;\n"
              "INTEGER J17[2] = \n0, 0;\n"
              "INTEGER J18[2] = \n0, 0;\n"
              "BOOLEAN J19[0] = $\n;\n"
              "BOOLEAN J20[0] = $\n;\n"
              "BOOLEAN J21[0] = $\n;\n");
}

TEST_F(UniEngineData, WithoutElementsTheTablesHaveNoInitialiser) {
    // An initialiser needs at least one value.
    EXPECT_TRUE(engine().jam2_gen_dev_data());
    EXPECT_EQ(between("BOOLEAN J3", "BOOLEAN J19"),
              "BOOLEAN J3[0];\n"
              "INTEGER J0[0];\n"
              "INTEGER J1[0];\n"
              "BOOLEAN J35[1];\n"
              "INTEGER J36 = 0;\n"
              "INTEGER J17[0];\n"
              "INTEGER J18[0];\n");
    EXPECT_EQ(text().find("= \n;"), std::string::npos) << text();
}

TEST_F(UniEngineData, ConfigurationBitstreamsAreGatheredOnceFromTheLastEngineElement) {
    const struct {
        const char* name;
        std::vector<BYTES> bitstreams;                  // per algorithm element
        std::vector<std::pair<int, int>> jam_elements;  // (element, parent index or -1)
        const char* j2;                                 // "" : no J2
    } cases[] = {
        {"one element's bitstream is written as it lies", {{0x01, 0x02}}, {{0, -1}}, "BOOLEAN J2[16] = $\n0201;\n\n"},
        {"a bitstream served by two engine elements appears once",
         {{0x01, 0x02}},
         {{0, -1}, {0, 0}},
         "BOOLEAN J2[16] = $\n0201;\n\n"},
        {"the element met first from the end comes first",
         {{0x11}, {0x22, 0x33}},
         {{0, -1}, {1, -1}},
         "BOOLEAN J2[24] = $\n113322;\n\n"},
        {"an element between two engine elements of another keeps its place",
         {{0x11}, {0x22}},
         {{1, -1}, {0, -1}, {1, 0}},
         "BOOLEAN J2[16] = $\n1122;\n\n"},
        {"all counts 0: no J2", {{}, {}}, {{0, -1}, {1, -1}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_engine();
        std::vector<PGMALGO_ELEMENT*> elements;
        for (const BYTES& bytes : c.bitstreams) {
            elements.push_back(add_algo());
            if (!bytes.empty()) give_bitstream(elements.back(), bytes);
        }
        for (const auto& [element, parent] : c.jam_elements)
            serve(elements[element], "CONFIGURE",
                  parent < 0 ? PGMIO_JTAG_UNI_ENGINE::k_no_index : static_cast<uint32_t>(parent));
        EXPECT_TRUE(engine().jam2_gen_dev_data());
        if (*c.j2 == 0)
            EXPECT_EQ(text().find("J2["), std::string::npos) << text();
        else
            EXPECT_EQ(between("BOOLEAN J2[", "BOOLEAN J35"), c.j2);
    }
    fresh_engine();
}

TEST_F(UniEngineData, ElementsThirtyTwoApartAreBothGathered) {
    // Positions 0 and 32 once shared one bit of a 32-bit mask of handled
    // positions: the later one lost its bitstream and its key.
    uint64_t sum = 0;
    for (int i = 0; i < 33; ++i) {
        PGMALGO_ELEMENT* algo = add_algo();
        give_bitstream(algo, {static_cast<unsigned char>(i + 1)});
        sum += 1;
        serve(algo);
    }
    give_key(algo_elements()[0], {0xA0, 0xA1});
    give_key(algo_elements()[32], {0xB0});
    EXPECT_TRUE(engine().jam2_gen_dev_data());

    uint64_t j2_bits = 0;
    const BYTES j2 = bits_of("J2", &j2_bits);
    EXPECT_EQ(j2_bits, 8 * sum);
    BYTES want;
    for (int i = 33; i >= 1; --i) want.push_back(static_cast<unsigned char>(i));
    EXPECT_EQ(j2, want);
    uint64_t j19_bits = 0;
    EXPECT_EQ(bits_of("J19", &j19_bits), (BYTES{0xA0, 0xA1, 0xB0}));
    EXPECT_EQ(j19_bits, 24u);
    EXPECT_EQ(bits_of("J20"), (BYTES{0xFF, 0xFF, 0xFF}));
}

TEST_F(UniEngineData, BitstreamsPastTheLargestArrayAreRefusedNamingTheDevice) {
    // The sizes are summed before anything is read or allocated: elements
    // that claim 2^30 bits each, without data behind them. The devices come
    // from the installed database.
    test_support::ScopedEnv installed("VELLUM_DEVICEDB", "");
    const ZOD_AVOICE* first = ZOD_AVOICE_INDEX::lookup_device("ORVELTARND1");
    const ZOD_AVOICE* second = ZOD_AVOICE_INDEX::lookup_device("TESKARD1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The device the message names is the first one of its die.
    const std::string crossing = ZOD_AVOICE_INDEX::lookup_device(second->get_die_type())->get_name();
    PGMALGO_ELEMENT* a = add_element(28, second->get_die_type());
    PGMALGO_ELEMENT* b = add_element(28, first->get_die_type());
    a->m_n_bytes = 0x08000000;  // 2^30 bits: met second, crosses
    b->m_n_bytes = 0x08000000;
    serve(a);
    serve(b);
    MSG_RECORDER recorder;
    EXPECT_FALSE(engine().jam2_gen_dev_data());
    ASSERT_EQ(message_ids(recorder), std::vector<unsigned>{k_no_jam_support});
    EXPECT_EQ(recorder.records()[0].text,
              "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In System "
              "Configuration Files do not support " +
                  crossing + " device");
    // The tables stand; no J2, no fuse tables.
    EXPECT_EQ(text(),
              "BOOLEAN J3[2];\n"
              "INTEGER J0[2] = \n64, 64;\n"
              "INTEGER J1[2] = \n134217728, 134217728;\n"
              "BOOLEAN J35[1];\n"
              "INTEGER J36 = 0;\n");

    // 2^31 - 8 bits are within the limit: the section goes on to read the
    // data, which these elements do not have.
    b->m_n_bytes = 0x08000000 - 1;
    MSG_RECORDER quiet;
    EXPECT_EQ(internal_error([&] { engine().jam2_gen_dev_data(); }), "m_bv");
    EXPECT_EQ(message_ids(quiet), std::vector<unsigned>{});
}

TEST_F(UniEngineData, AFlashGivesTheFlashTableAndItsSectionsAndAFlashWithoutDataIsOnlyCounted) {
    PGMALGO_ELEMENT* a = add_algo();
    PGMALGO_ELEMENT* b = add_algo();
    serve(a);
    serve(b);
    b->add_flash_info(new PGMALGO_FLASH_INFO_QSPI("QF", 1 << 20, nullptr, 4096, 0x100, 1));
    b->add_flash_info(new PGMALGO_FLASH_INFO_QSPI("QF", 1 << 20, engine_buffer(BYTES(16, 0xFF)), 16, 0x200, 1));
    EXPECT_TRUE(engine().jam2_gen_dev_data());
    EXPECT_EQ(between("BOOLEAN J35", "INTEGER J9_"),
              "BOOLEAN J35[524288];\n"
              "INTEGER J36 = 0;\n"
              "INTEGER J4[2] = \n0, 2;\n"
              "INTEGER J5[2] = \n4096, 16;\n"
              "INTEGER J6[2] = \n1, 1;\n"
              "INTEGER J7[2] = \n1, 1;\n"
              "INTEGER J8[2] = \n1, 1;\n");
    // The sections of the flash with data, in their order, then the fuse
    // tables; nothing of the flash without data.
    std::vector<std::string> names;
    const std::string all = text();
    const std::regex declaration("\n(?:INTEGER|BOOLEAN) ([A-Z0-9_]+)");
    for (auto it = std::sregex_iterator(all.begin() + all.find("INTEGER J8"), all.end(), declaration);
         it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    EXPECT_EQ(names, (std::vector<std::string>{"J9_1_1", "J10_1_1", "J11_1_1_0", "J12_1_1_0", "J13_1_1_0",
                                               "J15_1_1_0", "J14_1_1_0", "J16_1_1_0", "J17", "J18", "J19", "J20",
                                               "J21"}));
    EXPECT_FALSE(PEER::flash_api_file(engine()).empty());
}

TEST_F(UniEngineData, AFailingFlashSectionEndsTheFlashesAndLeavesOutTheFuseTables) {
    PGMALGO_ELEMENT* a = add_algo();
    serve(a);
    a->add_flash_info(new PGMALGO_FLASH_INFO_QSPI("QF", 1 << 20, engine_buffer(BYTES(4096, 0)), 4096, 0, 1));
    a->add_flash_info(new PGMALGO_FLASH_INFO_QSPI("QF", 1 << 20, engine_buffer(BYTES(16, 0)), 16, 0, 1));
    // The first flash's erased block of 4096 bytes cannot be allocated:
    // its erased digests fail, after its data digests.
    PEER::set_alloc_limit(engine(), 1024);
    EXPECT_FALSE(engine().jam2_gen_dev_data());
    EXPECT_NE(text().find("BOOLEAN J15_0_0_0"), std::string::npos);
    EXPECT_EQ(text().find("J14_0_0_0"), std::string::npos);
    EXPECT_EQ(text().find("_0_1"), std::string::npos);
    EXPECT_EQ(text().find("J17"), std::string::npos);
    EXPECT_TRUE(PEER::flash_api_file(engine()).empty());
}

// ---- Fuse tables and fuse data -------------------------------------------------

TEST_F(UniEngineData, BanksGiveTheirGroupsLastFirstAndMaskedBanksTheirBits) {
    // b1: bank 1, rows 0-1, write mask set, read mask absent, three fuses of
    // which one is hidden; b2: bank 2, row 8, no masks, no fuses.
    BYTES b1_data = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    BYTES b1_write = {0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
    BYTES b2_data = {0x11, 0x22, 0x33, 0x44};
    PGMALGO_FUSE_BANK_INFO b1(1, 0, 2, b1_data.data(), b1_write.data(), nullptr);
    b1.add_fuse_info(PGMALGO_FUSE_INFO(1, 0, 1, false));
    b1.add_fuse_info(PGMALGO_FUSE_INFO(1, 1, 1, true));
    b1.add_fuse_info(PGMALGO_FUSE_INFO(1, 1, 1, false));
    PGMALGO_FUSE_BANK_INFO b2(2, 8, 1, b2_data.data(), nullptr, nullptr);
    PGMALGO_ELEMENT* algo = add_algo();
    algo->add_fuse_bank_info(b1);
    algo->add_fuse_bank_info(b2);
    serve(algo);
    EXPECT_TRUE(PEER::gen_dev_fuse_info(engine()));
    EXPECT_EQ(text(),
              "INTEGER J17[1] = \n2;\n"
              "INTEGER J22[14] = \n0, 0, 10, 0, 1, 8, 2, 0, 1, 0, 3, 2, 0, 1;\n"
              "INTEGER J23[10] = \n0, 0, 1, 1, 1, 0, 1, 1, 0, 1;\n"
              "INTEGER J18[1] = \n0;\n"
              "BOOLEAN J19[64] = $\nEFCDAB8967452301;\n\n"
              "BOOLEAN J20[64] = $\n00000000800000FF;\n\n"
              "BOOLEAN J21[64] = $\n0000000000000000;\n\n");
}

TEST_F(UniEngineData, FuseDataCases) {
    BYTES data = {1, 2, 3, 4}, mask = {0x0F, 0, 0, 0};
    const struct {
        const char* name;
        unsigned char *bv, *write, *read;
        const char* j19;
        const char* j20;
        const char* j21;
    } cases[] = {
        {"unmasked bank: zeros of the whole size", data.data(), nullptr, nullptr, "00000000", "00000000", "00000000"},
        {"read mask only: the write mask adds zeros", data.data(), nullptr, mask.data(), "04030201", "00000000",
         "0000000F"},
        {"write mask only: the read mask adds zeros", data.data(), mask.data(), nullptr, "04030201", "0000000F",
         "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_engine();
        PGMALGO_ELEMENT* algo = add_algo();
        algo->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO(3, 0, 1, c.bv, c.write, c.read));
        serve(algo);
        EXPECT_TRUE(PEER::gen_dev_fuse_info(engine()));
        EXPECT_EQ(between("BOOLEAN J19", ""), std::string("BOOLEAN J19[32] = $\n") + c.j19 +
                                                   ";\n\nBOOLEAN J20[32] = $\n" + c.j20 +
                                                   ";\n\nBOOLEAN J21[32] = $\n" + c.j21 + ";\n\n");
    }
    fresh_engine();
    // A masked bank without data cannot be gathered.
    PGMALGO_ELEMENT* algo = add_algo();
    algo->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO(3, 0, 1, nullptr, mask.data(), nullptr));
    serve(algo);
    EXPECT_EQ(internal_error([&] { PEER::gen_dev_fuse_info(engine()); }), "fuse_bank_info");
}

TEST_F(UniEngineData, AKeyIsGatheredOncePerAlgorithmElementWithEveryMaskBitSet) {
    BYTES key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x40 + i);
    PGMALGO_ELEMENT* algo = add_algo();
    give_key(algo, key);
    const uint32_t top = serve(algo, "PROGRAM");
    serve(algo, "VERIFY", top);
    EXPECT_TRUE(PEER::gen_dev_fuse_info(engine()));
    EXPECT_EQ(between("INTEGER J18", "BOOLEAN J19"), "INTEGER J18[1] = \n32;\n");
    uint64_t bits = 0;
    EXPECT_EQ(bits_of("J19", &bits), key);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(bits_of("J20", &bits), BYTES(32, 0xFF));
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(bits_of("J21", &bits), BYTES(32, 0xFF));
    EXPECT_EQ(bits, 256u);
}

// What the release hook and the compressor saw.
struct SEEN {
    const unsigned char* data;
    uint64_t n;
    bool wiped;
};
std::vector<SEEN> g_released;
std::vector<const unsigned char*> g_work;

TEST_F(UniEngineData, KeyBuffersAreWipedBeforeTheyAreFreed) {
    g_released.clear();
    g_work.clear();
    BYTES key(200);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    PGMALGO_ELEMENT* algo = add_algo();
    give_key(algo, key);
    serve(algo);
    PEER::set_compress(engine(), true);
    // The compressor leaves the key bytes in its work buffer and answers
    // "no gain", so the arrays are written in hexadecimal.
    PEER::set_compress_hook(engine(), [](const unsigned char* in, uint32_t n, unsigned char* out, uint32_t,
                                         SVFE_CONVERSION_MODE) {
        std::memcpy(out, in, n);
        g_work.push_back(out);
        return n;
    });
    PEER::set_release_hook(engine(), [](const unsigned char* data, uint64_t n) {
        bool zero = true;
        for (uint64_t i = 0; i < n; ++i) zero = zero && data[i] == 0;
        g_released.push_back({data, n, zero});
    });
    EXPECT_TRUE(PEER::gen_dev_fuse_info(engine()));
    EXPECT_EQ(bits_of("J19"), key);
    // Each array's work buffer, then the gathered data.
    ASSERT_EQ(g_work.size(), 3u);
    ASSERT_EQ(g_released.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_released[i].data, g_work[i]) << i;
        EXPECT_EQ(g_released[i].n, 200u) << i;
    }
    EXPECT_EQ(g_released[3].n, 200u);
    for (const SEEN& seen : g_released) EXPECT_TRUE(seen.wiped);
}

// ---- Temporary data ------------------------------------------------------------

TEST_F(UniEngineData, TemporaryDataDeclaresEachCustomActionOnce) {
    PGMALGO_ELEMENT* a = add_algo();
    PGMALGO_ELEMENT* b = add_algo();
    const uint32_t top = serve(a, "CONFIGURE");
    serve(a, "UNI_FLASH_INIT", top);
    serve(b, "UNI_FLASH_INIT");
    PEER::action_map_rw(engine()) = {{"UNI_FLASH_CHECK", "J210"}, {"UNI_FLASH_INIT", "J211"}};
    EXPECT_TRUE(engine().jam2_gen_temp_data());
    EXPECT_EQ(text(),
              "BOOLEAN J200 = 0;\n"
              "BOOLEAN J201 = 0;\n"
              "BOOLEAN J30 = 0;\n"
              "BOOLEAN J31 = 0;\n"
              "INTEGER J32 = 0;\n"
              "INTEGER J33 = 0;\n"
              "INTEGER J34 = 0;\n");
    PGMALGO_DYN_JSTR* registry = PGMALGO_DYN_JSTR::get_instance();
    EXPECT_EQ(registry->find_jstr("BOOL_DO_UNI_ACT_UNI_FLASH_INIT", true), "J200");
    EXPECT_EQ(registry->find_jstr("BOOL_DO_UNI_ACT_UNI_FLASH_CHECK", true), "J201");
    EXPECT_EQ(registry->find_jstr("BOOL_DO_UNI_ACT_CONFIGURE", true), "");
}

TEST_F(UniEngineData, TemporaryDataWithApisCopiesTheDataFile) {
    add_algo();
    add_algo();
    PEER::apis_rw(engine()).push_back(JSTR_MAP_ELEMENT("ACCESS_DR", ""));
    const std::string file = PEER::get_temp_file_name(engine(), "jam");
    ASSERT_FALSE(file.empty());
    test_support::write_text(file, "INTEGER P1 = 0;\nBOOLEAN P2[8];\n");
    PEER::data_file_rw(engine()) = file;
    EXPECT_TRUE(engine().jam2_gen_temp_data());
    EXPECT_EQ(text(),
              "BOOLEAN J24[32];\n"
              "BOOLEAN J25[32];\n"
              "BOOLEAN J26[128];\n"
              "BOOLEAN J27[128];\n"
              "BOOLEAN J28[128];\n"
              "BOOLEAN J29[128];\n"
              "INTEGER P1 = 0;\n"
              "BOOLEAN P2[8];\n"
              "BOOLEAN J30 = 0;\n"
              "BOOLEAN J31 = 0;\n"
              "INTEGER J32 = 0;\n"
              "INTEGER J33 = 0;\n"
              "INTEGER J34 = 0;\n");
    EXPECT_EQ(jam_files(), std::vector<std::string>{});
    EXPECT_EQ(PEER::data_file_rw(engine()), "");

    // A data file that is gone fails the section; the scalars still stand.
    clear_text();
    PEER::data_file_rw(engine()) = (m_tmp / "jam_gone").string();
    EXPECT_FALSE(engine().jam2_gen_temp_data());
    EXPECT_NE(text().find("BOOLEAN J29[128];\nBOOLEAN J30 = 0;\n"), std::string::npos) << text();
    EXPECT_TRUE(text().ends_with("INTEGER J34 = 0;\n"));
}

TEST_F(UniEngineData, AfterAFailedSetupTheDataSectionsRefuse) {
    PGMALGO_ELEMENT* algo = add_algo();
    give_bitstream(algo, {1});
    serve(algo, "UNI_FLASH_INIT");
    PEER::set_setup_ok(engine(), false);
    MSG_RECORDER recorder;
    EXPECT_FALSE(engine().jam2_gen_dev_data());
    EXPECT_FALSE(engine().jam2_gen_temp_data());
    EXPECT_EQ(text(), "");
    EXPECT_EQ(message_ids(recorder), std::vector<unsigned>{});
    // Without an output stream the sections are an internal error.
    PEER::set_output(engine(), nullptr);
    EXPECT_EQ(internal_error([&] { engine().jam2_gen_dev_data(); }), "m_outfp");
    EXPECT_EQ(internal_error([&] { engine().jam2_gen_temp_data(); }), "m_outfp");
}

}  // namespace

}  // namespace uni_engine_data_test
