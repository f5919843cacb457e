// The device index: loading the parts list and the user-defined device file
// from fixture roots, the list queries, unload and reload, and the maps that
// serve the look-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_device_index.h"
#include "pgmio_jtag_info_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace device_index_test {

using device_fixture::DIE;
using device_fixture::parts_line;
using device_fixture::PARTS_ENTRY;
using device_fixture::ROOT;
using test_support::internal_error;

namespace {

class DeviceIndexTest : public ::testing::Test {
protected:
    void TearDown() override {
        cfg_test_clear();
        ZOD_AVOICE_INDEX::unload();
    }

    static const ZOD_AVOICE* only_device() {
        const auto& list = ZOD_AVOICE_INDEX::get_device_list();
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? nullptr : list.front();
    }

    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const ZOD_AVOICE* d : ZOD_AVOICE_INDEX::get_device_list()) out.push_back(d->get_name());
        return out;
    }
};

PARTS_ENTRY entry(const std::string& name, int32_t die = 2008) {
    PARTS_ENTRY e;
    e.name = name;
    e.die = die;
    return e;
}

}  // namespace

TEST_F(DeviceIndexTest, PartsListEntryFillsEveryFieldOfTheDevice) {
    PARTS_ENTRY e = entry("MyPart");
    e.family = 9;
    e.user_family = 8;
    e.package = 7;
    e.pins = 484;
    e.pcf = "mypcf";
    e.microprocessor = 3;
    e.flags = 4;  // bits other than 0 and 1 are ignored
    e.ir_length = 12;
    e.allow_none = 1;
    e.idcodes = {{"0x020F30DD", "0x0FFFFFFF"}, {"2F40dd", "FFFFFFFF"}};
    e.bji_flags = "0x10";
    e.swids = {"7", "4294967295", "0"};
    ROOT root(parts_line(e));

    const ZOD_AVOICE* d = only_device();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_name(), "MyPart");
    EXPECT_EQ(d->get_die_type(), 2008);
    EXPECT_EQ(d->get_family_type(), 9);
    EXPECT_EQ(d->get_user_family_type(), 8);
    EXPECT_EQ(d->get_pkg_type(), 7);
    EXPECT_EQ(d->get_n_pins(), 484u);
    EXPECT_EQ(d->get_pcf(), "mypcf");
    EXPECT_EQ(d->get_family_pcf(), "NONE");
    EXPECT_TRUE(d->is_microprocessor());
    EXPECT_FALSE(d->get_is_hidden());
    EXPECT_FALSE(d->get_no_pof());
    EXPECT_TRUE(d->is_brisko_provided());
    EXPECT_FALSE(d->get_fbgen_flow());
    ASSERT_NE(d->get_info(), nullptr);
    EXPECT_EQ(d->get_info()->die, 2008);
    EXPECT_NE(d->get_pcf_info(), nullptr);

    const PGM_JTAG_INFO* id = d->jtag_info();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(d->ir_length(), 12u);
    EXPECT_TRUE(id->allow_none());
    EXPECT_EQ(id->bji_flags(), 0x10u);
    ASSERT_EQ(id->n_idcodes(), 2u);
    EXPECT_EQ(id->idcode(0), (PGM_IDCODE{0x020F30DD, 0x0FFFFFFF}));
    EXPECT_EQ(id->idcode(1), (PGM_IDCODE{0x2F40DD, 0xFFFFFFFF}));

    ASSERT_EQ(d->get_n_swids(), 3u);
    EXPECT_EQ(d->get_swid(0), 7u);
    EXPECT_EQ(d->get_swid(1), 0xFFFFFFFFu);
    EXPECT_EQ(d->get_swid(2), 0u);
}

TEST_F(DeviceIndexTest, FlagsBitsGiveHiddenAndNoPof) {
    PARTS_ENTRY hidden = entry("H"), no_pof = entry("N"), both = entry("B");
    hidden.flags = 1;
    no_pof.flags = 2;
    both.flags = 3;
    ROOT root(parts_line(hidden) + parts_line(no_pof) + parts_line(both));
    const auto& list = ZOD_AVOICE_INDEX::get_device_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0]->get_is_hidden());
    EXPECT_FALSE(list[0]->get_no_pof());
    EXPECT_FALSE(list[1]->get_is_hidden());
    EXPECT_TRUE(list[1]->get_no_pof());
    EXPECT_TRUE(list[2]->get_is_hidden());
    EXPECT_TRUE(list[2]->get_no_pof());
}

TEST_F(DeviceIndexTest, PcfTokenSplitsAtTheFirstColon) {
    struct CASE {
        const char* token;
        const char* pcf;
        const char* family_pcf;
    };
    const CASE cases[] = {
        {"abc:def", "abc", "def"},
        {"abc", "abc", "NONE"},
        {"a:b:c", "a", "b:c"},
        {"abc:", "abc", ""},
    };
    for (const CASE& c : cases) {
        PARTS_ENTRY e = entry("D");
        e.pcf = c.token;
        ROOT root(parts_line(e));
        const ZOD_AVOICE* d = only_device();
        ASSERT_NE(d, nullptr) << c.token;
        EXPECT_EQ(d->get_pcf(), c.pcf) << c.token;
        EXPECT_EQ(d->get_family_pcf(), c.family_pcf) << c.token;
    }
}

TEST_F(DeviceIndexTest, FbgenFlowFollowsFamilyPcfDefaultFlagAndSettings) {
    struct CASE {
        const char* token;
        bool f2p_default;
        bool force_fbgen;
        bool force_f2p;
        bool fbgen;
    };
    const CASE cases[] = {
        // No family data: never fbgen, whatever the settings.
        {"abc", false, true, false, false},
        {"abc", true, true, false, false},
        {"abc:NONE", false, false, false, false},
        {"abc:none", false, false, false, false},
        {"abc:", false, false, false, false},
        // The conversion engine is the family's default: fbgen only on request.
        {"abc:fam_family", true, false, false, false},
        {"abc:fam_family", true, true, false, true},
        {"abc:fam_family", true, false, true, false},
        {"abc:fam_family", true, true, true, true},
        // Otherwise fbgen unless the conversion engine is forced.
        {"abc:fam_family", false, false, false, true},
        {"abc:fam_family", false, true, false, true},
        {"abc:fam_family", false, false, true, false},
        {"abc:fam_family", false, true, true, false},
    };
    for (const CASE& c : cases) {
        cfg_test_clear();
        cfg_test_set_value("PGM_FORCE_USE_FBGEN_FLOW", c.force_fbgen ? "on" : "off");
        cfg_test_set_value("PGM_FORCE_USE_F2P_FLOW", c.force_f2p ? "on" : "off");
        PARTS_ENTRY e = entry("D");
        e.pcf = c.token;
        ROOT root(parts_line(e), {DIE{2008, 8, c.f2p_default}});
        const ZOD_AVOICE* d = only_device();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->get_fbgen_flow(), c.fbgen) << c.token << " default " << c.f2p_default << " fbgen "
                                                << c.force_fbgen << " f2p " << c.force_f2p;
    }
}

TEST_F(DeviceIndexTest, IrCaptureTokenGivesValueAndMask) {
    struct CASE {
        const char* token;
        uint32_t capture;
        uint32_t mask;
    };
    const CASE cases[] = {
        {"1F/3FF", 0x1F, 0x3FF},
        {"5", 5, 0},
        {"1f/3ff", 0x1F, 0x3FF},
        {"0/0", 0, 0},
        {"FFFFFFFF/1", 0xFFFFFFFF, 1},
    };
    for (const CASE& c : cases) {
        PARTS_ENTRY e = entry("D");
        e.ir_capture = c.token;
        ROOT root(parts_line(e));
        const ZOD_AVOICE* d = only_device();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->jtag_info()->ir_capture(), c.capture) << c.token;
        EXPECT_EQ(d->jtag_info()->ir_capture_mask(), c.mask) << c.token;
    }
}

TEST_F(DeviceIndexTest, ExtraInformationIsCutIntoFiveFields) {
    PARTS_ENTRY e = entry("D");
    e.extra = "0x0102030405060708090A";
    ROOT root(parts_line(e));
    const ZOD_AVOICE* d = only_device();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_pof_id(), 0x0201u);
    EXPECT_EQ(ZOD_AVOICE_INTERNALS::part_traits(*d), 0x03u);
    EXPECT_EQ(ZOD_AVOICE_INTERNALS::device_traits(*d), 0x060504u);
    EXPECT_EQ(ZOD_AVOICE_INTERNALS::family_traits(*d), 0x0807u);
    EXPECT_EQ(d->get_family_variant(), 0x0A09u);
    // Part trait 14 is bit 0 of the part traits; device traits 20, 21, 22
    // are bits 0 to 2; family trait 228 is bit 0.
    EXPECT_TRUE(d->test_part_trait(DEV_PART_TRAIT_ENUM(14)));
    EXPECT_FALSE(d->test_device_trait(DEV_DEVICE_TRAIT_ENUM(20)));
    EXPECT_FALSE(d->test_device_trait(DEV_DEVICE_TRAIT_ENUM(21)));
    EXPECT_TRUE(d->test_device_trait(DEV_DEVICE_TRAIT_ENUM(22)));
    EXPECT_TRUE(d->test_family_trait(DEV_FAMILY_TRAIT_ENUM(228)));
}

// Id codes and masks must be whole hexadecimal numbers of at most 32 bits:
// cut to their low bits they would name another device.
const char* const BAD_ID_TOKENS[] = {"0x123456789", "FFFFFFFFFF", "100000001", "-1", "+1", "0x", "12zz"};

// A parts list the index cannot read whole: the devices before the faulty
// entry load, and one 22100 names the file, the entry's device and
// `fragment` (its fault); no internal error, whatever the bytes.
void expect_refused_at(const ROOT& root, const std::string& parts, const std::string& device,
                       const std::string& fragment) {
    MSG_RECORDER recorder;
    std::vector<std::string> loaded;
    for (const ZOD_AVOICE* d : ZOD_AVOICE_INDEX::get_device_list()) loaded.push_back(d->get_name());
    EXPECT_EQ(loaded, std::vector<std::string>{"GOOD"}) << parts;
    ASSERT_EQ(recorder.records().size(), 1u) << parts;
    const MSG_RECORD& m = recorder.records()[0];
    EXPECT_EQ(m.id, 22100u);
    EXPECT_NE(m.text.find("'" + (root.programmer() / "pgm_parts.txt").string() + "'"), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("The entry of device " + device + " "), std::string::npos) << m.text;
    EXPECT_NE(m.text.find(fragment), std::string::npos) << fragment << " in " << m.text;
    ZOD_AVOICE_INDEX::unload();
}

TEST_F(DeviceIndexTest, AFaultyEntryIsRefusedNamingTheFileAndTheDevice) {
    const std::string no_extra = "has no extra information";
    PARTS_ENTRY overlong_ir = entry("D");
    overlong_ir.ir_length = 100000;
    struct CASE {
        const char* what;
        std::string line;
        std::string fragment;
    };
    std::vector<CASE> cases = {
        {"a die the device table has no record of", parts_line(entry("D", 4242)), "names die 4242, of which"},
        {"an overlong instruction register", parts_line(overlong_ir), "instruction register of 100000 bits"},
        // "x" where the die is expected fails every later read.
        {"a field that cannot be read", "D 2008 8 8 20 0 NONE 0 0 10 0 x 0 1/3 0 0x00000000000000000000\n", no_extra},
    };
    // Extra information that is not 10 bytes of hex digits behind "0x".
    for (const char* token : {"0x010203040506070809", "0x0102030405060708090A0B", "0x0102030405060708090",
                              "0x010203040506070809XY", "0x"}) {
        PARTS_ENTRY e = entry("D");
        e.extra = token;
        cases.push_back({token, parts_line(e), "has extra information " + std::string(token) + ", which"});
    }
    for (const char* token : {"0102030405060708090A", "x", "0X0102030405060708090A"}) {
        PARTS_ENTRY e = entry("D");
        e.extra = token;
        cases.push_back({token, parts_line(e), no_extra});
    }
    // A bad id code or mask fails its field, which ends the entry in the
    // extra-information check.
    for (const char* token : BAD_ID_TOKENS) {
        for (const bool in_mask : {false, true}) {
            PARTS_ENTRY e = entry("D");
            e.idcodes = {in_mask ? std::pair<std::string, std::string>{"0x080010AB", token}
                                 : std::pair<std::string, std::string>{token, "0x0FFFFFFF"}};
            cases.push_back({token, parts_line(e), no_extra});
        }
    }
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry behind the faulty one is not read either.
        const std::string parts = parts_line(entry("GOOD")) + c.line + parts_line(entry("AFTER"));
        ROOT root(parts);
        expect_refused_at(root, parts, "D", c.fragment);
    }
}

TEST_F(DeviceIndexTest, TheLargestIdCodesStillRead) {
    PARTS_ENTRY e = entry("D");
    e.idcodes = {{"0xFFFFFFFF", "000000000FFFFFFF"}};
    ROOT root(parts_line(e));
    ASSERT_NE(only_device(), nullptr);
    EXPECT_EQ(only_device()->jtag_info()->idcode(0), (PGM_IDCODE{0xFFFFFFFFu, 0x0FFFFFFFu}));
}

TEST_F(DeviceIndexTest, MissingPartsListIsNamedAndLeavesNoDevice) {
    ROOT root(std::nullopt);
    MSG_RECORDER recorder;
    EXPECT_TRUE(ZOD_AVOICE_INDEX::get_device_list().empty());
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("D"), nullptr);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210006u);
    const std::string expected = (root.programmer() / "pgm_parts.txt").string();
    EXPECT_EQ(recorder.records()[0].text, "Can't save or open file " + expected);
}

TEST_F(DeviceIndexTest, CommentsAreSkippedWholeWhateverTheirLength) {
    const std::string long_comment = "#" + std::string(2000, 'c') + "\n";
    ROOT root("# header line\n" + long_comment + parts_line(entry("AFTER")) + "   #indented comment " +
              std::string(1500, 'x') + "\n" + parts_line(entry("LAST")));
    EXPECT_EQ(names(), (std::vector<std::string>{"AFTER", "LAST"}));
}

TEST_F(DeviceIndexTest, OnlyCommentsGiveAnEmptyList) {
    for (const char* text : {"# one\n# two\n", "", "\n\n  \n", "#no newline at the end"}) {
        ROOT root{std::string(text)};
        EXPECT_TRUE(ZOD_AVOICE_INDEX::get_device_list().empty()) << text;
        for (int f = 0; f <= 75; ++f)
            EXPECT_EQ(ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ENUM(f)), nullptr);
    }
}

TEST_F(DeviceIndexTest, EntriesNeedNoLineStructure) {
    // Entries may share a line or spread over several.
    std::string two = parts_line(entry("A"));
    two.back() = ' ';
    two += parts_line(entry("B"));
    std::string spread = parts_line(entry("C"));
    for (char& c : spread)
        if (c == ' ') c = '\n';
    ROOT root(two + spread);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(DeviceIndexTest, InstructionMapComesFromTheFamilyTable) {
    // Family 8 has a built-in table (10-bit codes whatever the IR length);
    // the GENERIC family has none, so every slot is the own all-ones code.
    PARTS_ENTRY table = entry("T");
    table.ir_length = 12;
    PARTS_ENTRY none = entry("G", 2074);
    none.family = none.user_family = 74;
    none.ir_length = 8;
    ROOT root(parts_line(table) + parts_line(none), {DIE{2008, 8}, DIE{2074, 74}});
    const auto& list = ZOD_AVOICE_INDEX::get_device_list();
    ASSERT_EQ(list.size(), 2u);
    const PGM_BIT_ARRAY* code = list[0]->jtag_info()->instr(PGM_INSTR_NAME(1));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->n_bits(), 10u);
    EXPECT_EQ(code->get_data_in_dword(0, 10), 0x005u);
    const PGM_JTAG_INFO* generic = list[1]->jtag_info();
    for (int slot = 0; slot < PGM_INSTR_NAME_COUNT; ++slot)
        EXPECT_EQ(generic->instr(PGM_INSTR_NAME(slot)), generic->own_instr()) << slot;
    EXPECT_EQ(generic->own_instr()->n_bits(), 8u);
}

TEST_F(DeviceIndexTest, UserDefinedDeviceFileAddsGenericDevicesAfterThePartsList) {
    ROOT root(parts_line(entry("PART")));
    test_support::write_text(root.file("user.txt"), "mydev 8 1 1 0x1234 0xFFFF\nother 6 0 2 11 FF 22 F0\n");
    cfg_test_set_value("user_defined_device_file", root.file("user.txt").string());

    EXPECT_EQ(names(), (std::vector<std::string>{"PART", "MYDEV", "OTHER"}));
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::get_device_list()[1];
    EXPECT_EQ(d->get_die_type(), 1176);
    EXPECT_EQ(d->get_family_type(), DEV_FAMILY_GENERIC);
    EXPECT_EQ(d->get_user_family_type(), DEV_FAMILY_GENERIC);
    EXPECT_EQ(d->get_pkg_type(), 20);
    EXPECT_EQ(d->get_n_pins(), 0u);
    EXPECT_EQ(d->get_pcf(), "");
    EXPECT_EQ(d->get_family_pcf(), "");
    EXPECT_FALSE(d->is_brisko_provided());
    EXPECT_FALSE(d->get_is_hidden());
    EXPECT_FALSE(d->get_no_pof());
    EXPECT_FALSE(d->is_hidden());
    EXPECT_FALSE(d->get_fbgen_flow());
    EXPECT_EQ(d->get_n_swids(), 0u);
    EXPECT_EQ(d->get_pof_id(), 0u);
    EXPECT_NE(d->get_info(), nullptr);
    EXPECT_NE(d->get_pcf_info(), nullptr);
    ASSERT_NE(d->jtag_info(), nullptr);
    EXPECT_EQ(d->ir_length(), 8u);
    EXPECT_TRUE(d->jtag_info()->allow_none());
    ASSERT_EQ(d->jtag_info()->n_idcodes(), 1u);
    EXPECT_EQ(d->jtag_info()->idcode(0), (PGM_IDCODE{0x1234, 0xFFFF}));

    const ZOD_AVOICE* o = ZOD_AVOICE_INDEX::get_device_list()[2];
    EXPECT_FALSE(o->jtag_info()->allow_none());
    ASSERT_EQ(o->jtag_info()->n_idcodes(), 2u);
    EXPECT_EQ(o->jtag_info()->idcode(1), (PGM_IDCODE{0x22, 0xF0}));
    // No table for run-time devices: every slot is the own bypass code.
    EXPECT_EQ(o->instr(PGM_INSTR_NAME(5)), o->jtag_info()->own_instr());
}

TEST_F(DeviceIndexTest, UserFileEntryWithoutIdCodesGetsAnIdentityWithoutIdCodes) {
    ROOT root(parts_line(entry("PART")));
    test_support::write_text(root.file("user.txt"), "noid 7 1 0\nlast\n");
    cfg_test_set_value("user_defined_device_file", root.file("user.txt").string());

    EXPECT_EQ(names(), (std::vector<std::string>{"PART", "NOID", "LAST"}));
    for (size_t i : {1u, 2u}) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::get_device_list()[i];
        ASSERT_NE(d->jtag_info(), nullptr);
        EXPECT_EQ(d->jtag_info()->n_idcodes(), 0u);
        EXPECT_TRUE(d->jtag_info()->allow_none());  // the file's default for LAST
    }
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_device_list()[1]->ir_length(), 7u);
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_device_list()[2]->ir_length(), 0u);
    // Id-code look-ups pass over them safely.
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(0), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(0x12345678), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(int(0x080010AB)), ZOD_AVOICE_INDEX::get_device_list()[0]);
}

TEST_F(DeviceIndexTest, UserFileReadingEndsAtAFieldThatCannotBeRead) {
    struct CASE {
        const char* text;
        std::vector<std::string> names;
    };
    const CASE cases[] = {
        {"a 8 1 0\nb 8 1 0\n", {"A", "B"}},
        {"a 8 1 0", {"A"}},
        // "x" cannot be an IR length: A is added with what was read, reading ends.
        {"a x 1 0\nb 8 1 0\n", {"A"}},
        // A count larger than the pairs given ends the file after the entry.
        {"a 8 1 3 1 F\n", {"A"}},
        // A length the reader cannot hold ends the file too.
        {"a 4000000000 1 0\nb 8 1 0\n", {"A"}},
        {"", {}},
    };
    for (const CASE& c : cases) {
        ROOT root{std::string("# none\n")};
        test_support::write_text(root.file("user.txt"), c.text);
        cfg_test_set_value("user_defined_device_file", root.file("user.txt").string());
        EXPECT_EQ(names(), c.names) << c.text;
        cfg_test_clear();
    }
}

TEST_F(DeviceIndexTest, UserFileEntryWithAnIdCodeBeyond32BitsIsDroppedWithItsMessage) {
    for (const char* token : BAD_ID_TOKENS) {
        for (const bool in_mask : {false, true}) {
            SCOPED_TRACE(std::string(token) + (in_mask ? " as mask" : " as id code"));
            ROOT root{std::string("# none\n")};
            const std::string pair = in_mask ? std::string("0x55 ") + token : std::string(token) + " 0xFF";
            test_support::write_text(root.file("user.txt"), "good 8 1 1 0x11 0xFF\nbad 8 1 2 0x22 0xFF " + pair +
                                                                "\nlater 8 1 0\n");
            cfg_test_set_value("user_defined_device_file", root.file("user.txt").string());
            MSG_RECORDER recorder;
            // The entry before stays; the bad one is not added and the file
            // ends with it, as at any field that cannot be read.
            EXPECT_EQ(names(), std::vector<std::string>{"GOOD"});
            ASSERT_EQ(recorder.records().size(), 1u);
            EXPECT_EQ(recorder.records()[0].id, 22100u);
            EXPECT_EQ(recorder.records()[0].text,
                      "Invalid user-defined device input file '" + root.file("user.txt").string() +
                          "'. The JTAG ID code or mask " + token +
                          " of device BAD is not a hexadecimal number of at most 32 bits; the device is not added.");
            ZOD_AVOICE_INDEX::unload();
            cfg_test_clear();
        }
    }
}

TEST_F(DeviceIndexTest, PartialIdCodePairsAreNotInvented) {
    // Only the pair that was read joins the identity: a made-up 0/0 pair
    // would accept every id code.
    ROOT root{std::string("# none\n")};
    test_support::write_text(root.file("user.txt"), "a 8 1 2 0x55 0xFF 0x66");
    cfg_test_set_value("user_defined_device_file", root.file("user.txt").string());
    ASSERT_EQ(names(), (std::vector<std::string>{"A"}));
    const PGM_JTAG_INFO* id = ZOD_AVOICE_INDEX::get_device_list()[0]->jtag_info();
    ASSERT_EQ(id->n_idcodes(), 1u);
    EXPECT_EQ(id->idcode(0), (PGM_IDCODE{0x55, 0xFF}));
}

TEST_F(DeviceIndexTest, MissingUserFileAddsNothing) {
    ROOT root(parts_line(entry("PART")));
    cfg_test_set_value("user_defined_device_file", root.file("absent.txt").string());
    EXPECT_EQ(names(), (std::vector<std::string>{"PART"}));
}

TEST_F(DeviceIndexTest, GenericFamilyWithoutRecordStopsUserFileLoading) {
    ROOT root(parts_line(entry("PART")), {DIE{2008, 8}}, /*with_generic=*/false);
    test_support::write_text(root.file("user.txt"), "a 8 1 0\n");
    cfg_test_set_value("user_defined_device_file", root.file("user.txt").string());
    EXPECT_EQ(internal_error([] { ZOD_AVOICE_INDEX::get_device_list(); }), "m_info != NULL");
    EXPECT_EQ(ZOD_AVOICE_INTERNALS::loaded_state(), nullptr);
}

TEST_F(DeviceIndexTest, IndexLoadsOnceAndUnloadLetsANewRootIn) {
    {
        ROOT first(parts_line(entry("FIRST")));
        EXPECT_EQ(names(), (std::vector<std::string>{"FIRST"}));
        // A changed parts list is not read again while the index lives.
        test_support::write_text(first.programmer() / "pgm_parts.txt", parts_line(entry("CHANGED")));
        EXPECT_EQ(names(), (std::vector<std::string>{"FIRST"}));
        ZOD_AVOICE_INDEX::unload();
        EXPECT_EQ(ZOD_AVOICE_INTERNALS::loaded_state(), nullptr);
        EXPECT_EQ(names(), (std::vector<std::string>{"CHANGED"}));
    }
    ROOT second(parts_line(entry("SECOND")) + parts_line(entry("THIRD")));
    EXPECT_EQ(names(), (std::vector<std::string>{"SECOND", "THIRD"}));
    ZOD_AVOICE_INDEX::unload();
    ZOD_AVOICE_INDEX::unload();  // twice is harmless
}

TEST_F(DeviceIndexTest, FirstDeviceOfFamilyUsesTheUserFamily) {
    PARTS_ENTRY a = entry("A"), b = entry("B"), c = entry("C");
    a.family = 9;
    a.user_family = 9;
    b.family = 9;  // user family 8
    c.family = c.user_family = 9;
    ROOT root(parts_line(a) + parts_line(b) + parts_line(c));
    ASSERT_NE(ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ENUM(9)), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ENUM(9))->get_name(), "A");
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ENUM(8))->get_name(), "B");
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ENUM(10)), nullptr);
}

TEST_F(DeviceIndexTest, FirstDeviceOfFamilyPassesOverHiddenDevices) {
    // A hidden device that the part database does not list is hidden; the
    // next visible device of the family answers.
    PARTS_ENTRY hidden = entry("HIDDEN");
    hidden.flags = 1;
    ROOT root(parts_line(hidden) + parts_line(entry("VISIBLE")));
    EXPECT_TRUE(ZOD_AVOICE_INDEX::get_device_list()[0]->is_hidden());
    ASSERT_NE(ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ORMANDV), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ORMANDV)->get_name(), "VISIBLE");
}

// ---- Maps behind the look-ups ----------------------------------------------

TEST_F(DeviceIndexTest, NameMapsAnswerTheFirstDeviceOfTheList) {
    PARTS_ENTRY second_abc = entry("Abc", 2009);
    ROOT root(parts_line(entry("ABC")) + parts_line(second_abc) + parts_line(entry("abc", 2010)),
              {DIE{2008, 8}, DIE{2009, 8}, DIE{2010, 8}});
    const auto& list = ZOD_AVOICE_INDEX::get_device_list();
    ASSERT_EQ(list.size(), 3u);
    ZOD_AVOICE_INDEX_STATE& st = ZOD_AVOICE_INTERNALS::state();
    EXPECT_EQ(st.by_upper_name.at("ABC"), list[0]);
    EXPECT_EQ(st.by_exact_name.at("ABC"), list[0]);
    EXPECT_EQ(st.by_exact_name.at("Abc"), list[1]);
    EXPECT_EQ(st.by_exact_name.at("abc"), list[2]);
    EXPECT_EQ(st.by_die.at(2009), list[1]);
    // The name look-up's first search ignores case, the second is exact.
    ASSERT_NE(ZOD_AVOICE_INDEX::lookup_device("aBc"), nullptr);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("aBc"), list[0]);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(DEV_DEVICE_ENUM(2010)), list[2]);
}

TEST_F(DeviceIndexTest, IdCodeMapHonoursMasksAndListOrder) {
    // A (narrow mask) comes before B (full mask) and C (same code as B).
    PARTS_ENTRY a = entry("A"), b = entry("B"), c = entry("C");
    a.idcodes = {{"0x000000AB", "0x000000FF"}};
    b.idcodes = {{"0x123456AB", "0xFFFFFFFF"}};
    c.idcodes = {{"0x99999999", "0xFFFFFFFF"}, {"0x123456AB", "0xFFFFFFFF"}};
    ROOT root(parts_line(b) + parts_line(a) + parts_line(c));
    const auto& list = ZOD_AVOICE_INDEX::get_device_list();
    ASSERT_EQ(list.size(), 3u);
    // B comes first in the list and accepts the code exactly.
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(int(0x123456AB)), list[0]);
    // Only A's mask accepts this one.
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(int(0x777777AB)), list[1]);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(int(0x99999999)), list[2]);
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(int(0x12345600)), nullptr);
    // The maps agree with a walk over the list.
    for (uint32_t code : {0x123456ABu, 0x777777ABu, 0x99999999u, 0u, 0xABu}) {
        const ZOD_AVOICE* walked = nullptr;
        for (const ZOD_AVOICE* d : list)
            if (d->jtag_info()->compare_idcode(code)) {
                walked = d;
                break;
            }
        EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device(int(code)), walked) << std::hex << code;
    }
}

TEST_F(DeviceIndexTest, MapsFollowAppendEraseAndAddedIdCodes) {
    ROOT root(parts_line(entry("PART")));
    using IN = ZOD_AVOICE_INTERNALS;
    const ZOD_AVOICE* part = ZOD_AVOICE_INDEX::get_device_list()[0];
    const ZOD_AVOICE* u1 = IN::append_generic("USER", new PGM_JTAG_INFO(8, 0x1111, 0xFFFF, 0, 0, 0));
    const ZOD_AVOICE* u2 = IN::append_generic("USER", new PGM_JTAG_INFO(8, 0x1111, 0xFFFF, 0, 0, 0));
    EXPECT_EQ(IN::find_name_exact("USER"), u1);
    EXPECT_EQ(IN::find_name_ignoring_case("user"), u1);
    EXPECT_EQ(IN::find_idcode(0x55551111), u1);
    EXPECT_EQ(IN::find_die(DEV_DEVICE_ENUM(1176)), u1);

    // Erasing the first one lets the second answer everywhere.
    EXPECT_TRUE(IN::erase_device(u1));
    EXPECT_FALSE(IN::erase_device(u1));  // no longer listed: nothing happens
    EXPECT_EQ(IN::find_name_exact("USER"), u2);
    EXPECT_EQ(IN::find_idcode(0x55551111), u2);
    EXPECT_EQ(IN::find_die(DEV_DEVICE_ENUM(1176)), u2);
    EXPECT_EQ(IN::find_idcode(0x080010AB), part);

    // An id code added to a listed device answers once noted; an earlier
    // device keeps a code it shares.
    u2->jtag_info()->add_idcode(0x2222, 0xFFFFFFFF);
    u2->jtag_info()->add_idcode(0x080010AB, 0x0FFFFFFF);
    IN::note_idcodes(u2);
    EXPECT_EQ(IN::find_idcode(0x2222), u2);
    EXPECT_EQ(IN::find_idcode(0x080010AB), part);

    // A generic device made without identity still has one, without id codes.
    const ZOD_AVOICE* bare = IN::append_generic("BARE", nullptr);
    ASSERT_NE(bare->jtag_info(), nullptr);
    EXPECT_EQ(bare->jtag_info()->n_idcodes(), 0u);
    EXPECT_EQ(bare->ir_length(), 0u);
    EXPECT_EQ(ZOD_AVOICE_INDEX::get_device_list().size(), 3u);
}

}  // namespace device_index_test
