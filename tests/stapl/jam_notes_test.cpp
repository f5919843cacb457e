// The NOTE section of the STAPL writer: golden texts of a three-device chain
// in the plain, regression-test and chip-test forms, and the per-device
// values (files, targets, id codes, user codes, checksums), the difference
// form and the flags' notes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "buildinfo/buildinfo.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_chain_fixture.h"

namespace jam_notes_test {

namespace {

using jam_chain::note;

class JamNotes : public jam_chain::JamChainFixture {
protected:
    JamNotes() { m_samples = std::filesystem::path(VELLUM_BINARY_DIR) / "samples"; }
};

TEST_F(JamNotes, GoldenTextsOfThreeDevices) {
    add_file("synroad.sof");
    add_file("gorran1kd1.sof");
    add_file("synimg16.pof");
    const std::string comments = "'Device #1: SYNROAD - " + copy_path("synroad.sof") +
                                 " Fri Dec 31 23:59:59 1999\n\n"
                                 "'Device #2: GORRAN1KD1 - " +
                                 copy_path("gorran1kd1.sof") +
                                 " Fri Dec 31 23:59:59 1999\n\n"
                                 "'Device #3: SYNIMG16 - " +
                                 copy_path("synimg16.pof") + " Fri Dec 31 23:59:59 1999\n\n";
    const std::string creator = "NOTE \"CREATOR\" \"TESSALY ZENIT JAM COMPOSER " + ver_get_version() +
                                "\";\n"
                                "NOTE \"DATE\" \"2024/03/05\";\n";
    const std::string head =
        "NOTE \"DEVICE\" \"SYNROAD, GORRAN1KD1, SYNIMG16\";\n"
        "NOTE \"NEED_FREQUENCY_CONTROL\" \"0\";\n"
        "NOTE \"FILE\" \"synroad.sof, gorran1kd1.sof, synimg16.pof\";\n"
        "NOTE \"TARGET\" \"1, 2, 3\";\n"
        "NOTE \"IDCODE\" \"006020AB, 001010AB, 00C020AB\";\n"
        "NOTE \"USERCODE\" \"0000A5A5, -, 00C0FFEE\";\n";
    const std::string checksum = "NOTE \"CHECKSUM\" \"00000516, 00001997, 0000063F\";\n";
    const std::string tail =
        "NOTE \"SAVE_DATA\" \"DEVICE_DATA\";\n"
        "NOTE \"SAVE_DATA_VARIABLES\" \"V0, A12, A13, A25, A42, A93, A43, A92, A94, A95, A105, A109, A111, "
        "A217\";\n";
    struct CASE {
        const char* setting;  // switched on, or none
        std::string text;
    };
    const CASE cases[] = {
        {nullptr, "\n" + comments + "\n" + creator + head + checksum + tail},
        // Byte-identical from run to run: no file times, no creator, no date.
        {"pgmio_regtest", "\n\n" + head + checksum + tail},
        {"pgmio_chiptest", "\n" + comments + "\n" + head + tail},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "plain");
        cfg_test_clear();
        if (c.setting) cfg_test_set_value(c.setting, "on");
        EXPECT_EQ(notes(JAM_CHAIN_SRAM), c.text);
    }
}

TEST_F(JamNotes, DeviceWithoutFileIsADashAndNoTarget) {
    add_file("synroad.sof");
    add_device("SYNORM");
    add_file("synimg16.pof");
    const std::string text = notes(0);
    EXPECT_NE(text.find("'Device #2: SYNORM - no programming file\n'Device #3"), std::string::npos) << text;
    EXPECT_EQ(note(text, "FILE"), "synroad.sof, -, synimg16.pof");
    EXPECT_EQ(note(text, "TARGET"), "1, 3");
    EXPECT_EQ(note(text, "USERCODE"), "0000A5A5, -, 00C0FFEE");
    EXPECT_EQ(note(text, "CHECKSUM"), "00000516, -, 0000063F");
}

TEST_F(JamNotes, FileWhoseStatusCannotBeReadHasNoTimeButIsNamed) {
    add_file("gorran1kd1.sof");
    std::filesystem::remove(copy_path("gorran1kd1.sof"));
    const std::string text = notes(0);
    EXPECT_NE(text.find("'Device #1: GORRAN1KD1 - no programming file\n\n"), std::string::npos) << text;
    EXPECT_EQ(note(text, "FILE"), "gorran1kd1.sof");
    EXPECT_EQ(note(text, "TARGET"), "1");
}

// A file name holding a double quote and a line break cannot end the NOTE
// string or the comment line it is written into.
TEST_F(JamNotes, QuotesAndLineBreaksOfFileNamesStayInsideTheirText) {
    add_file("gorran1kd1.sof", "a\"b\nACTION X = P;.sof");
    const std::string text = notes(0);
    EXPECT_EQ(note(text, "FILE"), "a_b_ACTION X = P;.sof");
    EXPECT_EQ(text.find("\nACTION"), std::string::npos) << text;
}

TEST_F(JamNotes, ChainsWithoutCodesOrChecksumsOmitThoseNotes) {
    add_device("SYNORM");
    add_device("LNQD1");
    const std::string text = notes(0);
    EXPECT_EQ(note(text, "USERCODE"), "<absent>");
    EXPECT_EQ(note(text, "CHECKSUM"), "<absent>");
    EXPECT_EQ(note(text, "FILE"), "-, -");
    EXPECT_EQ(note(text, "TARGET"), "");
}

TEST_F(JamNotes, EmptyChainWritesTheFixedNotesWithEmptyLists) {
    cfg_test_set_value("pgmio_regtest", "on");
    EXPECT_EQ(notes(0),
              "\n\n"
              "NOTE \"DEVICE\" \"\";\n"
              "NOTE \"NEED_FREQUENCY_CONTROL\" \"0\";\n"
              "NOTE \"FILE\" \"\";\n"
              "NOTE \"TARGET\" \"\";\n"
              "NOTE \"IDCODE\" \"\";\n"
              "NOTE \"SAVE_DATA\" \"DEVICE_DATA\";\n"
              "NOTE \"SAVE_DATA_VARIABLES\" \"V0, A12, A13, A25, A43, A92, A94, A95, A105, A109, A111, A217\";\n");
}

TEST_F(JamNotes, DifferenceFileNamesTheBaseAndDropsTheFileTime) {
    add_file("synimg16.pof", "new.pof");
    jam().set_rmt_upd_file("/designs/base.pof", true);
    const std::string text = notes(0);
    EXPECT_NE(text.find("\n'Device #1: SYNIMG16\n\n"), std::string::npos) << text;
    EXPECT_EQ(note(text, "FILE"), "Difference between new.pof and /designs/base.pof");
    // A local update is a difference file too; a device without a file
    // stays "-" and the base still closes the list.
    add_device("SYNORM");
    reset_writer();
    jam().set_rmt_upd_file("old.pof", false);
    EXPECT_EQ(note(notes(0), "FILE"), "Difference between new.pof, - and old.pof");
}

TEST_F(JamNotes, IdCodeIndexFollowsTheEngineeringSamplePartAndTheSetting) {
    PGM_CHAIN_ELEMENT* es = add_device("LX3V70B912G2ES");
    add_device("LNQD1");
    add_device("LNQD2");
    add_device("SYNORM");
    struct CASE {
        const char* display_name;  // of the die-1116 element
        const char* lnq_setting;
        const char* idcodes;
    };
    const CASE cases[] = {
        {"LX3V70B912G2ES", nullptr, "048820AB, 042010AB, 042020AB, 008050AB"},
        {"LX3V70B912G2ES", "1", "048820AB, 042810AB, 042820AB, 008050AB"},
        {"LX3V70B912G2ES", "2", "048820AB, 042010AB, 042020AB, 008050AB"},
        // A name that names no part, and the production part: index 0.
        {"NOT_A_PART", "1", "048020AB, 042810AB, 042820AB, 008050AB"},
        {"LX3V85", nullptr, "048020AB, 042010AB, 042020AB, 008050AB"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.display_name) + " / " + (c.lnq_setting ? c.lnq_setting : "unset"));
        cfg_test_clear();
        if (c.lnq_setting) cfg_test_set_value("PGMIO_SET_LNQ2_DEVICE_ID", c.lnq_setting);
        es->set_user_display_name(c.display_name);
        EXPECT_EQ(note(notes(0), "IDCODE"), c.idcodes);
    }
}

TEST_F(JamNotes, FlagsGiveFrequenciesSavedVariablesAndKeySecurity) {
    add_device("SYNORM");
    struct CASE {
        int flags;
        const char* nom;  // "<absent>" without frequency notes
        const char* max;
        const char* min;
        const char* key_secure;
        const char* variables_after_a13;
    };
    const std::string absent = "<absent>";
    const CASE cases[] = {
        {0, "<absent>", "<absent>", "<absent>", "<absent>",
         ", A25, A43, A92, A94, A95, A105, A109, A111, A217"},
        {0x100 | 0x800, "10000", "10100", "9900", "DISABLED",
         ", A25, A43, A92, A94, A95, A105, A108, A110, A109, A111, A217"},
        {0x100 | 0x800 | 0x1000, "10000", "10100", "9900", "ENABLED",
         ", A25, A43, A92, A94, A95, A105, A108, A110, A109, A111, A217"},
        {0x100, "100000", "101000", "99000", "DISABLED", ", A25, A43, A92, A94, A95, A105, A110, A109, A111, A217"},
        {0x400, "<absent>", "<absent>", "<absent>", "<absent>",
         ", A25, A43, A92, A94, A95, A105, A110, A109, A111, A217"},
        // 0x1000 without 0x100 writes no key-security note; bits from 0x2000
        // on change nothing.
        {0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000, "<absent>", "<absent>", "<absent>", "<absent>",
         ", A25, A43, A92, A94, A95, A105, A109, A111, A217"},
        {0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x200, "<absent>", "<absent>", "<absent>", "<absent>",
         ", A21, A22, A23, A24, A25, A42, A93, A43, A92, A94, A95, A50, A53, A62, A63, A99, A100, A103, A104, A112, "
         "A105, A109, A111, A217"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string text = notes(c.flags);
        EXPECT_EQ(note(text, "NOM_FREQUENCY"), c.nom);
        EXPECT_EQ(note(text, "MAX_FREQUENCY"), c.max);
        EXPECT_EQ(note(text, "MIN_FREQUENCY"), c.min);
        EXPECT_EQ(note(text, "KEY_SECURE"), c.key_secure);
        EXPECT_EQ(note(text, "SAVE_DATA_VARIABLES"), std::string("V0, A12, A13") + c.variables_after_a13);
        // The frequency notes come between DEVICE and NEED_FREQUENCY_CONTROL,
        // the key-security note last.
        if (c.nom != absent) {
            EXPECT_LT(text.find("\"DEVICE\""), text.find("\"NOM_FREQUENCY\""));
            EXPECT_LT(text.find("\"MIN_FREQUENCY\""), text.find("\"NEED_FREQUENCY_CONTROL\""));
        }
        if (c.key_secure != absent) {
            EXPECT_EQ(text.substr(text.rfind("NOTE ")).rfind("NOTE \"KEY_SECURE\"", 0), 0u);
        }
    }
}

TEST_F(JamNotes, FrequencyControlIsNeededForKeyElementsOutsideTwoFamilies) {
    struct CASE {
        const char* device;
        bool key;
        const char* need;
    };
    const CASE cases[] = {
        {"DUNMIRELD1", true, "1"},
        {"CALDRITH5", true, "0"},
        {"WENDRAL10GXD1", true, "0"},
        // A MARROWICK key element is not a key-programming element here.
        {"SYNMRW", true, "0"},
        {"DUNMIRELD1", false, "0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        TearDown();
        SetUp();
        add_device("SYNORM");
        if (c.key)
            add_key(c.device, 0, 0);
        else
            add_device(c.device);
        EXPECT_EQ(note(notes(0), "NEED_FREQUENCY_CONTROL"), c.need);
    }
}

TEST_F(JamNotes, EngineeringSampleNamesOfTheFlashFamilyAreWrittenAsProduction) {
    add_device("RENDLED3ES");
    add_device("RENDLED3");
    EXPECT_EQ(note(notes(0), "DEVICE"), "RENDLED3, RENDLED3");
}

TEST_F(JamNotes, PlaceholderOfTheDummyChainIsNamedByItsDevice) {
    add_file("synroad.sof");
    // As the dummy JTAG-bit chain inserts it: a bare element of the device.
    auto placeholder = std::make_unique<PGM_CHAIN_ELEMENT>(device("PGM_DUMMY_PART"));
    m_chain.push_back(placeholder.get());
    const std::string text = notes(0);
    EXPECT_NE(text.find("'Device #2: PGM_DUMMY_PART - no programming file\n"), std::string::npos) << text;
    EXPECT_EQ(note(text, "DEVICE"), "SYNROAD, PGM_DUMMY_PART");
    EXPECT_EQ(note(text, "FILE"), "synroad.sof, -");
    EXPECT_EQ(note(text, "CHECKSUM"), "00000516, -");
    reset_writer();
    m_chain.pop_back();
}

TEST_F(JamNotes, ValueListsHoldEveryDeviceOfALongChain) {
    // 900 devices need 9 KiB for their user codes and as much for their
    // checksums: more than a fixed 8 KiB buffer holds.
    const unsigned n = 900;
    for (unsigned i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT* e = add_key("DUNMIRELD1", 0, 0);
        const_cast<PGMIO_BITFIELD*>(e->get_bitfield())->set_jtag_user_code(0x10000000u + i);
    }
    cfg_test_set_value("pgmio_regtest", "on");
    const std::string text = notes(0);
    const std::string codes = note(text, "USERCODE");
    EXPECT_EQ(codes.size(), n * 10 - 2);
    EXPECT_EQ(codes.substr(0, 20), "10000000, 10000001, ");
    EXPECT_EQ(codes.substr(codes.size() - 8), "10000383");
    EXPECT_EQ(note(text, "TARGET").substr(note(text, "TARGET").size() - 5), ", 900");
}

}  // namespace

}  // namespace jam_notes_test
