// The device record: software ids, instruction codes, configuration schemes,
// root-key file counts, hidden devices and the programming-control cache,
// over devices of fixture roots and programming-control archives written
// into them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "pgm_bit_array.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_index.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace device_record_test {

using device_fixture::DIE;
using device_fixture::parts_line;
using device_fixture::PARTS_ENTRY;
using device_fixture::ROOT;
using device_fixture::store_pcf_records;
using test_support::internal_error;

namespace {

// One record: device id (software id source), programming-mode mask and an
// instruction table whose slot i holds the 12-bit code 0x100 + i.
PGMIO_PCF_FILE_INFO* make_record(uint32_t device_id, uint32_t prog_mode_mask) {
    auto* r = new PGMIO_PCF_FILE_INFO;
    r->set_prog_mode_mask(prog_mode_mask, 0);
    PGMIO_F2P_CONSTANTS f2p(8, device_id, 0, "", 0, 0, 8);
    r->set_f2p_constants(&f2p);
    std::vector<PGM_BIT_ARRAY> codes(PGMIO_JTAG_CONSTANTS::N_INSTRUCTIONS);
    std::vector<PGM_BIT_ARRAY*> pointers;
    for (uint32_t i = 0; i < codes.size(); ++i) {
        const uint32_t word = 0x100 + i;
        codes[i].init_array(reinterpret_cast<const unsigned char*>(&word), 12);
        pointers.push_back(&codes[i]);
    }
    PGMIO_JTAG_CONSTANTS jtag(4, 1, 0, pointers.data(), 0);
    r->set_jtag_constants(&jtag);
    return r;
}

uint32_t code_of(const PGM_BIT_ARRAY* bits) {
    return bits ? bits->get_data_in_dword(0, bits->n_bits() < 32 ? bits->n_bits() : 32) : 0xDEADu;
}

class DeviceRecordTest : public ::testing::Test {
protected:
    void TearDown() override {
        cfg_test_clear();
        ZOD_AVOICE_INDEX::unload();
        msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    }

    static const ZOD_AVOICE* device(size_t i) { return ZOD_AVOICE_INDEX::get_device_list().at(i); }
};

PARTS_ENTRY entry(const std::string& name, const std::string& pcf = "NONE") {
    PARTS_ENTRY e;
    e.name = name;
    e.pcf = pcf;
    return e;
}

}  // namespace

TEST_F(DeviceRecordTest, SoftwareIdsComeFromTheListThenTheRecords) {
    PARTS_ENTRY listed = entry("LISTED", "devpcf");
    listed.swids = {"11", "22"};
    PARTS_ENTRY from_pcf = entry("FROMPCF", "DevPcf");
    PARTS_ENTRY fbgen = entry("FBGEN", "nothing_stored:fam_family");
    ROOT root(parts_line(listed) + parts_line(from_pcf) + parts_line(fbgen));
    store_pcf_records("devpcf", {make_record(0x4321, 0)});

    EXPECT_EQ(device(0)->get_swid(0), 11u);
    EXPECT_EQ(device(0)->get_swid(1), 22u);
    try {
        device(0)->get_swid(2);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    // Without software ids: the device id of the first record (name lower-cased).
    EXPECT_EQ(device(1)->get_swid(0), 0x4321u);
    EXPECT_EQ(device(1)->get_swid(9), 0x4321u);
    // An fbgen device answers 0 without reading programming-control data
    // (there is none for it, which would stop the process).
    ASSERT_TRUE(device(2)->get_fbgen_flow());
    EXPECT_EQ(internal_error([] { EXPECT_EQ(device(2)->get_swid(0), 0u); }), "<none>");
    EXPECT_EQ(device(2)->get_swid(5), 0u);
}

TEST_F(DeviceRecordTest, EmptyRecordListRaisesTheRangeError) {
    ROOT root(parts_line(entry("EMPTY", "emptypcf")));
    store_pcf_records("emptypcf", {});
    EXPECT_THROW(device(0)->get_swid(0), std::out_of_range);
    EXPECT_THROW(device(0)->instr(BYPASS), std::out_of_range);
    EXPECT_THROW(device(0)->is_config_scheme_supported(PGMIO_CS_ACTIVE_SERIAL), std::out_of_range);
}

TEST_F(DeviceRecordTest, InstructionCodesBySourceOfTheDevice) {
    ROOT root(parts_line(entry("WITHPCF", "devpcf")) + parts_line(entry("NOPCF", "none")) +
              parts_line(entry("NOPCF2", "None")));
    store_pcf_records("devpcf", {make_record(1, 0)});

    // Maker-provided with data: the first record's table.
    EXPECT_EQ(code_of(device(0)->instr(BYPASS)), 0x100u);
    EXPECT_EQ(code_of(device(0)->instr(PGM_INSTR_NAME(6))), 0x106u);
    EXPECT_EQ(device(0)->instr(PGM_INSTR_NAME(6))->n_bits(), 12u);
    // Maker-provided without data: BYPASS from the identity only.
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(device(i)->instr(BYPASS), device(i)->jtag_info()->instr(BYPASS));
        EXPECT_EQ(internal_error([i] { device(i)->instr(PGM_INSTR_NAME(1)); }), "name == BYPASS");
    }
}

TEST_F(DeviceRecordTest, RunTimeDevicesAnswerFromTheirIdentityAndSupportNoScheme) {
    ROOT root{std::string("# none\n")};
    const ZOD_AVOICE* user = ZOD_AVOICE_INTERNALS::append_generic("USER", new PGM_JTAG_INFO(6, false, 0, 0, 0));
    EXPECT_EQ(user->instr(PGM_INSTR_NAME(30)), user->jtag_info()->own_instr());
    EXPECT_EQ(code_of(user->instr(BYPASS)), 0x3Fu);
    for (int scheme = 0; scheme < PGMIO_CONFIG_SCHEME_COUNT; ++scheme)
        EXPECT_FALSE(user->is_config_scheme_supported(PGMIO_CONFIG_SCHEME(scheme)));
}

TEST_F(DeviceRecordTest, ConfigurationSchemeIsABitOfTheProgrammingModeMask) {
    ROOT root(parts_line(entry("WITHPCF", "devpcf")) + parts_line(entry("NOPCF", "NONE")));
    store_pcf_records("devpcf", {make_record(1, (1u << 7) | (1u << 13) | (1u << 25))});
    for (int scheme = 0; scheme < PGMIO_CONFIG_SCHEME_COUNT; ++scheme)
        EXPECT_EQ(device(0)->is_config_scheme_supported(PGMIO_CONFIG_SCHEME(scheme)),
                  scheme == 7 || scheme == 13 || scheme == 25)
            << scheme;
    // Scheme numbers wrap at 32 (bit scheme mod 32).
    EXPECT_TRUE(device(0)->is_config_scheme_supported(PGMIO_CONFIG_SCHEME(39)));
    // A maker-provided device without data supports none (and does not stop).
    EXPECT_EQ(internal_error([] { EXPECT_FALSE(device(1)->is_config_scheme_supported(PGMIO_CS_ACTIVE_SERIAL)); }),
              "<none>");
}

TEST_F(DeviceRecordTest, CacheServesTheRecordsOfTheFirstName) {
    ROOT root(parts_line(entry("WITHPCF", "devpcf")));
    store_pcf_records("pcfa", {make_record(0xA, 0)});
    store_pcf_records("pcfb", {make_record(0xB, 0)});
    PGM_PCF_CONTAINER* cache = device(0)->get_pcf_info();
    ASSERT_NE(cache, nullptr);
    const auto* a = cache->get_pcf_file_info("pcfa");
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ(a->front()->get_f2p_constants()->m_device_id, 0xAu);
    const auto* b = cache->get_pcf_file_info("pcfb");
    EXPECT_EQ(b, a);
    EXPECT_TRUE(cache->is_pcf_file_info_exists("pcfb"));
    EXPECT_FALSE(cache->is_pcf_file_info_exists("pcfc"));
}

TEST_F(DeviceRecordTest, MaximumRootKeyFilesByFamilyAndPcfName) {
    struct CASE {
        int32_t user_family;
        const char* pcf;
        unsigned files;
    };
    const CASE cases[] = {
        {28, "ot7", 5}, {28, "OT7", 3}, {28, "ot6", 3}, {23, "ot7", 5}, {23, "tk7", 3},
        {49, "tk7", 1}, {49, "ot7", 1}, {50, "ot7", 0}, {8, "ot7", 0},  {74, "ot7", 0},
    };
    std::string parts;
    std::vector<DIE> dies;
    for (size_t i = 0; i < std::size(cases); ++i) {
        PARTS_ENTRY e = entry("D" + std::to_string(i), cases[i].pcf);
        e.die = 3000 + int32_t(i);
        e.family = e.user_family = cases[i].user_family;
        parts += parts_line(e);
        dies.push_back(DIE{e.die, e.family});
    }
    ROOT root(parts, dies);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(device(i)->get_max_supported_hky_files(), cases[i].files)
            << cases[i].user_family << " " << cases[i].pcf;
}

TEST_F(DeviceRecordTest, RootKeyFileCountTracesFamilyAndPcfNames) {
    PARTS_ENTRY e = entry("D", "ot7:orv_family");
    e.family = e.user_family = 28;
    ROOT root(parts_line(e), {DIE{2008, 28}});
    msg_set_debug_level("PGMIO", MSG_D_LEVEL(2));
    MSG_RECORDER recorder;
    EXPECT_EQ(device(0)->get_max_supported_hky_files(), 5u);
    std::vector<std::string> texts;
    for (const MSG_DEBUG_RECORD& r : recorder.debug_records()) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Family : orv_family", "PCF : ot7"}));
}

TEST_F(DeviceRecordTest, HiddenNeedsTheFlagAndTheListingTrait) {
    // Neither flag: never hidden, whatever the part database says.
    PARTS_ENTRY plain = entry("PLAIN");
    // Hidden flag: hidden when not listed (the fixture database lists no part).
    PARTS_ENTRY hidden = entry("HIDDEN");
    hidden.flags = 1;
    // No-POF flag: hidden when the part database gives no POF.
    PARTS_ENTRY no_pof = entry("NOPOF");
    no_pof.flags = 2;
    ROOT root(parts_line(plain) + parts_line(hidden) + parts_line(no_pof));
    EXPECT_FALSE(device(0)->is_hidden());
    EXPECT_TRUE(device(1)->is_hidden());
    EXPECT_TRUE(device(2)->is_hidden());
}

TEST_F(DeviceRecordTest, TraitQueriesReadTheCachedBits) {
    PARTS_ENTRY es = entry("ES");
    es.extra = "0x00000100000000000000";  // part traits bit 0: trait 14
    PARTS_ENTRY dev = entry("DEVT");
    dev.extra = "0x00000002000001000000";  // device traits bit 1 (21), family bit 0 (228)
    ROOT root(parts_line(es) + parts_line(dev));
    EXPECT_TRUE(device(0)->test_part_trait(DEV_PART_TRAIT_ENUM(14)));
    EXPECT_FALSE(device(1)->test_part_trait(DEV_PART_TRAIT_ENUM(14)));
    for (int t : {0, 4, 7, 8, 13, 15, 61})
        EXPECT_FALSE(device(0)->test_part_trait(DEV_PART_TRAIT_ENUM(t))) << t;
    EXPECT_FALSE(device(1)->test_device_trait(DEV_DEVICE_TRAIT_ENUM(20)));
    EXPECT_TRUE(device(1)->test_device_trait(DEV_DEVICE_TRAIT_ENUM(21)));
    EXPECT_FALSE(device(1)->test_device_trait(DEV_DEVICE_TRAIT_ENUM(22)));
    EXPECT_TRUE(device(1)->test_family_trait(DEV_FAMILY_TRAIT_ENUM(228)));
    EXPECT_FALSE(device(0)->test_family_trait(DEV_FAMILY_TRAIT_ENUM(228)));
}

}  // namespace device_record_test
