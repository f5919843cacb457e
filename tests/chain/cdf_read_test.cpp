// Keyword-form chain description files through PGMIO_CDF::read: dispatch
// by extension, grammar and syntax errors with their lines, the vendor
// section, elements built from their PartName or from SRAM object files
// written in the test, the option clauses reaching their setters, flash
// children and the fuse helper image, and the empty chain after a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/cdf_chain_fixture.h"

namespace cdf_read_test {

namespace {

using cdf_fixture::CDF_TEST;
using cdf_fixture::name_of;

const std::string k_head = "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(6E);\n";
const std::string k_end = "ChainEnd;\n";

// One statement built from its part name (no programming file).
std::string ign(const std::string& part) { return "P ActionCode(Ign) Device PartName(" + part + ");\n"; }

class CdfRead : public CDF_TEST {
protected:
    bool has_id(unsigned id) const {
        for (unsigned i : ids())
            if (i == id) return true;
        return false;
    }
};

TEST_F(CdfRead, ExtensionPicksTheReaderAndMissingFilesReadAsEmptyChains) {
    struct CASE {
        std::string file;
        bool result;
        std::vector<unsigned> ids;
        int mode;
    };
    for (const CASE& c : {CASE{"chain.txt", false, {210087}, -1}, CASE{"gone.cdf", true, {210006}, 2},
                          CASE{"GONE.CDF", true, {210006}, 2}, CASE{"gone.jcf", true, {}, 2},
                          CASE{"gone.fcf", true, {}, 0}}) {
        SCOPED_TRACE(c.file);
        m_messages.clear();
        m_frequency = 77;
        const std::string path = (m_dir / c.file).string();
        EXPECT_EQ(read(path), c.result);
        EXPECT_EQ(ids(), c.ids);
        EXPECT_EQ(static_cast<int>(m_mode), c.mode);
        EXPECT_EQ(m_frequency, 77u);
        EXPECT_EQ(m_chain.size(), 0u);
    }
    // The unsupported extension names the file's full path.
    m_messages.clear();
    read((m_dir / "chain.txt").string());
    EXPECT_EQ(texts(), std::vector<std::string>{(m_dir / "chain.txt").string() + " is not a valid configuration file"});
}

TEST_F(CdfRead, HeaderAndEndAloneGiveAnEmptyJtagChain) {
    for (const std::string& text :
         {k_head + k_end, std::string("jedecchain /* a comment\n\n */ FILEREVISION jesd32a CHAINEND"),
          k_head + k_end + "whatever follows is not read"}) {
        SCOPED_TRACE(text);
        m_frequency = 5;
        EXPECT_TRUE(read(chain_file(text)));
        EXPECT_EQ(m_mode, PGM_PROGRAMMING_MODE_JTAG);
        EXPECT_EQ(m_frequency, 5u);
        EXPECT_EQ(m_chain.size(), 0u);
        EXPECT_TRUE(ids().empty());
    }
}

TEST_F(CdfRead, StatementsFromPartNamesTakeMasksPositionsAndTheVendorSection) {
    const std::string text = "jedecchain; filerevision(jesd32a); defaultmfr(6e); DefaultPath(\"/ignored/\");\n"
                             "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(OpMask(3));\n"
                             "p actioncode(IGN) device mfrcode(6E) partname(synimg32);\n"
                             "P /* comment between words */ ActionCode(Uid) Device PartName(\"SynImg64\");\n"
                             "P ActionCode(Cfg) Device PartName(SYNIMG16) MfrSpec(OpMask(1));\n"
                             "P ActionCode(Ext) Device PartName(SYNIMG16) MfrSpec(OpMask(0x41));\n"
                             "ChainEnd;\nBriskoBegin;\n\tChainType(In-Socket);\n\tFrequency(0x10);\nBriskoEnd;\n";
    ASSERT_TRUE(read(chain_file(text)));
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(m_mode, PGM_PROGRAMMING_MODE_IN_SOCKET);
    EXPECT_EQ(m_frequency, 16u);
    ASSERT_EQ(m_chain.size(), 5u);
    const std::vector<std::string> names = {"SYNIMG16", "SYNIMG32", "SYNIMG64", "SYNIMG16", "SYNIMG16"};
    // "0x41" is folded digit by digit: 0, 'x' - '0' = 72, 4, 1.
    const std::vector<uint32_t> masks = {3, 0, 0, 1, 72 * 100 + 41};
    for (size_t i = 0; i < m_chain.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(name_of(m_chain[i]), names[i]);
        EXPECT_EQ(m_chain[i]->get_operation_mask(), masks[i]);
        EXPECT_EQ(m_chain[i]->get_position(), static_cast<int32_t>(i));
        EXPECT_EQ(m_chain[i]->get_bitfield(), nullptr);
    }
    EXPECT_EQ(m_tree_calls, (std::vector<std::string>{"SYNIMG16(false)", "SYNIMG32(false)", "SYNIMG64(false)",
                                                       "SYNIMG16(false)", "SYNIMG16(false)"}));
}

TEST_F(CdfRead, VendorSectionModesAndFrequencies) {
    struct CASE {
        std::string body;
        std::string vendor;
        PGM_PROGRAMMING_MODE mode;
        uint32_t frequency;
    };
    for (const CASE& c : {CASE{ign("SYNIMG16"), "ChainType(Download);", PGM_PROGRAMMING_MODE_DOWNLOAD, 77},
                          CASE{ign("SYNIMG16"), "chaintype(JTAG); Frequency(010);", PGM_PROGRAMMING_MODE_JTAG, 8},
                          CASE{ign("SYNASC1K"), "ChainType(asc); Frequency(\"250000\");", PGM_PROGRAMMING_MODE_ASC,
                               250000},
                          CASE{ign("SYNIMG16"), "ChainType(\"IN-SOCKET\");", PGM_PROGRAMMING_MODE_IN_SOCKET, 77}}) {
        SCOPED_TRACE(c.vendor);
        m_frequency = 77;
        ASSERT_TRUE(read(chain_file(k_head + c.body + k_end + "BriskoBegin;\n" + c.vendor + "\nBriskoEnd;\n")));
        EXPECT_EQ(m_mode, c.mode);
        EXPECT_EQ(m_frequency, c.frequency);
        EXPECT_EQ(m_chain.size(), 1u);
    }
}

TEST_F(CdfRead, SyntaxErrorsPostTheLineAndEmptyTheChain) {
    // Every file starts with a statement that builds, so the emptying shows.
    const std::string first = k_head + ign("SYNIMG16");  // lines 1-4
    const std::string vendor = k_end + "BriskoBegin;\n";  // lines 5-6
    struct CASE {
        std::string what;
        std::string text;
        int line;
    };
    const std::string sixteen_more = " CFI_16KB CFI_16KB CFI_16KB CFI_16KB CFI_16KB CFI_16KB CFI_16KB CFI_16KB"
                                     " CFI_16KB CFI_16KB CFI_16KB CFI_16KB CFI_16KB CFI_16KB CFI_16KB CFI_16KB";
    const std::vector<CASE> cases = {
        {"Cfg without File", first + "P ActionCode(Cfg)\nDevice PartName(SYNIMG16);\n" + k_end, 7},
        {"manufacturer code not 6E", first + "P ActionCode(Ign) Device MfrCode(7F) PartName(SYNIMG16);\n", 5},
        {"no manufacturer code at all", "JedecChain; FileRevision(JESD32A);\n" + ign("SYNIMG16"), 2},
        {"unknown action code", first + "P ActionCode(Foo) Device PartName(SYNIMG16);\n" + k_end, 6},
        {"MfrSpec without OpMask", first + "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(IPSPath(\"a\"));\n",
         5},
        {"empty PartName", first + "P ActionCode(Ign) Device PartName(\"\");\n", 5},
        {"17 child masks",
         first + "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(OpMask(0)\nChild_OpMask(17 1 1));\n", 6},
        {"options out of table order",
         first + "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(OpMask(0) IPSPath(\"a\")\nChild_OpMask(1 1));\n",
         6},
        {"17 secondary devices",
         first + "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(OpMask(0) SEC_Device(CFI_16KB" + sixteen_more +
             "));\n",
         5},
        {"a statement not begun by P", first + "Q ActionCode(Ign) Device PartName(SYNIMG16);\n", 5},
        {"header revision", "JedecChain;\nFileRevision(JESD32B);\n", 2},
        {"unknown chain type", first + vendor + "ChainType(Serial);\nBriskoEnd;\n", 7},
        {"asc with two elements", first + ign("SYNASC1K") + vendor + "ChainType(asc);\nBriskoEnd;\n", 8},
        {"asc without configuration device", first + vendor + "ChainType(asc);\nBriskoEnd;\n", 7},
        {"JTAG with a configuration device", k_head + ign("SYNASC1K") + vendor + "ChainType(JTAG);\nBriskoEnd;\n",
         7},
        {"vendor section not ended", first + vendor + "ChainType(JTAG);\nFrequency(5);\n", 9},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_messages.clear();
        const std::string path = chain_file(c.text);
        EXPECT_FALSE(read(path));
        EXPECT_EQ(ids(), std::vector<unsigned>{210008});
        EXPECT_EQ(texts(), std::vector<std::string>{"Line " + std::to_string(c.line) +
                                                    " of Chain Description File " + path +
                                                    " contains syntax error"});
        EXPECT_EQ(m_chain.size(), 0u);
        EXPECT_EQ(m_mode, PGM_PROGRAMMING_MODE_JTAG);
    }
}

TEST_F(CdfRead, ElementFailuresPostTheirOwnMessageAndEmptyTheChain) {
    struct CASE {
        std::string what;
        std::string statement;
        bool tree_ok;
        std::vector<std::string> texts;
    };
    for (const CASE& c : {
             CASE{"unknown quoted part", ign("\"NoSuchPart\""), true, {"Device NoSuchPart is not supported"}},
             CASE{"unknown part, lower-cased", ign("NoSuchPart"), true, {"Device nosuchpart is not supported"}},
             CASE{"secondary device on a configuration device",
                  "P ActionCode(Ign) Device PartName(SYNASC1K) MfrSpec(OpMask(0) SEC_Device(CFI_16KB));\n",
                  true,
                  {"Active Serial Programming mode does not support secondary device"}},
             CASE{"control-data tree fails", ign("SYNIMG32"), false, {}},
         }) {
        SCOPED_TRACE(c.what);
        m_messages.clear();
        m_tree_ok = c.tree_ok;
        EXPECT_FALSE(read(chain_file(k_head + ign("SYNIMG16") + c.statement + k_end)));
        EXPECT_EQ(texts(), c.texts);
        EXPECT_EQ(m_chain.size(), 0u);
    }
    // A programming file that cannot be read fails the element.
    m_tree_ok = true;
    m_messages.clear();
    EXPECT_FALSE(read(chain_file(k_head + "P ActionCode(Cfg) Device PartName(SYNIMG16) File(\"" +
                                 (m_dir / "none.sof").string() + "\");\n" + k_end)));
    EXPECT_FALSE(ids().empty());
    EXPECT_FALSE(has_id(210008));
    EXPECT_EQ(m_chain.size(), 0u);
}

TEST_F(CdfRead, ObjectFilesAndOptionClausesReachTheElement) {
    const std::string x = write_sof("d/x.sof");
    const std::string y = write_sof("d/y.sof");
    const std::string dir = (m_dir / "d").string() + "/";
    const std::string text =
        k_head + "P ActionCode(Cfg) Device PartName(SYNIMG16) Path(\"" + dir + "\") File(\"x.sof\");\n" +
        "P ActionCode(Vfy) Device PartName(SYNIMG16) MfrSpec(OpMask(2) FullPath(\"" + y +
        "\") IPSPath(\"/p/a.ips\") PRPOFPath(\"/p/pr.pof\") PRPOFOpMask(4) FusePath(\"/p/f.hky\") FuseOpMask(9));\n" +
        "P ActionCode(Rd) Device PartName(NotInTheIndex) Path(\"" + dir + "\") File(\"x.sof\");\n" +
        "P ActionCode(Cfg) Device PartName(SYNIMG16) File(\"" + x +
        "\") MfrSpec(OpMask(1) HKYPath(\"/p/g.hky\") HKYOpMask(2));\n" + k_end;
    m_helper = FIO_PATH("");
    ASSERT_TRUE(read(chain_file(text)));
    ASSERT_EQ(m_chain.size(), 4u) << ::testing::PrintToString(texts());

    PGM_CHAIN_ELEMENT* first = m_chain[0];
    EXPECT_EQ(name_of(first), "SYNIMG16");
    EXPECT_EQ(first->get_path().fullpath(), x);
    EXPECT_NE(first->get_bitfield(), nullptr);
    EXPECT_EQ(first->get_operation_mask(), 1u);
    EXPECT_EQ(first->get_position(), 0);

    PGM_CHAIN_ELEMENT* second = m_chain[1];
    EXPECT_EQ(name_of(second), "SYNIMG16");
    EXPECT_EQ(second->get_path().fullpath(), y);
    EXPECT_EQ(second->get_operation_mask(), 2u);
    EXPECT_EQ(second->get_position(), 1);
    EXPECT_EQ(second->get_ips_path().fullpath(), "/p/a.ips");
    EXPECT_EQ(second->get_prpof().fullpath(), "/p/pr.pof");
    EXPECT_EQ(second->get_prpof_operation_mask(), 4u);
    EXPECT_EQ(second->get_fuse_path(0).fullpath(), "/p/f.hky");
    EXPECT_EQ(second->get_fuse_operation_mask(), 9u);

    // Found through its file only: no position of its own (the default).
    PGM_CHAIN_ELEMENT* third = m_chain[2];
    EXPECT_EQ(name_of(third), "SYNIMG16");
    EXPECT_EQ(third->get_operation_mask(), 8u);
    EXPECT_EQ(third->get_position(), 0);

    // The fuse aliases.
    EXPECT_EQ(m_chain[3]->get_fuse_path(0).fullpath(), "/p/g.hky");
    EXPECT_EQ(m_chain[3]->get_fuse_operation_mask(), 2u);
    EXPECT_EQ(m_chain[3]->get_position(), 2);
}

TEST_F(CdfRead, FuseOnlyElementTakesTheFuseHelperImage) {
    const std::string helper = write_sof("helpers/fuse_synimg16.sof");
    const std::string text = k_head +
                             "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(OpMask(0) FusePath(\"/p/f.hky\") "
                             "FuseOpMask(3));\n" +
                             k_end;
    m_helper = FIO_PATH(helper);
    ASSERT_TRUE(read(chain_file(text))) << ::testing::PrintToString(texts());
    ASSERT_EQ(m_chain.size(), 1u);
    EXPECT_EQ(m_helper_calls, std::vector<std::string>{"SYNIMG16:2"});
    EXPECT_EQ(m_chain[0]->get_helper_path().fullpath(), helper);
    EXPECT_NE(m_chain[0]->get_bitfield(), nullptr);
    EXPECT_EQ(m_chain[0]->get_fuse_operation_mask(), 3u);

    // Without a fuse helper image for the device the statement is refused.
    m_helper = FIO_PATH("");
    m_messages.clear();
    EXPECT_FALSE(read(chain_file(k_head + ign("SYNIMG32") + text.substr(k_head.size()))));
    EXPECT_EQ(texts(), std::vector<std::string>{"Device SYNIMG16 is not supported"});
    EXPECT_EQ(m_chain.size(), 0u);

    // An element that already has an image (here the blank one its flash
    // device set-up gave it) cannot take the fuse one either.
    m_messages.clear();
    const std::string with_flash = chain_file(
        k_head + "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(OpMask(0) SEC_Device(CFI_16KB)\n"
                 "FusePath(\"/p/f.hky\"));\n" + k_end);
    m_helper = FIO_PATH(helper);
    EXPECT_FALSE(read(with_flash));
    EXPECT_EQ(ids(), std::vector<unsigned>{210008}) << ::testing::PrintToString(texts());
    EXPECT_EQ(m_chain.size(), 0u);

    // An element that already has a helper image cannot take the fuse one.
    m_helper = FIO_PATH(helper);
    m_tree_helper = FIO_PATH("/earlier/helper.sof");
    m_messages.clear();
    const std::string path = chain_file(text);
    EXPECT_FALSE(read(path));
    EXPECT_EQ(texts(), std::vector<std::string>{"Line 5 of Chain Description File " + path + " contains syntax error"});
    EXPECT_EQ(m_chain.size(), 0u);
}

TEST_F(CdfRead, SecondaryFlashDevicesAndChildMasks) {
    const std::string x = write_sof("x.sof");
    const std::string file = "P ActionCode(Cfg) Device PartName(SYNIMG16) File(\"" + x + "\") MfrSpec(OpMask(1) ";

    // Two flash devices, each set up under its own name, masks per child.
    ASSERT_TRUE(read(chain_file(k_head + file + "SEC_Device(CFI_16KB cfi_32kb) Child_OpMask(2 3 5));\n" + k_end)));
    ASSERT_EQ(m_chain.size(), 1u);
    PGM_CHAIN_ELEMENT* e = m_chain[0];
    EXPECT_EQ(e->get_number_of_flash_device(), 2u);
    ASSERT_NE(e->get_sec_device(0), nullptr);
    ASSERT_NE(e->get_sec_device(1), nullptr);
    EXPECT_EQ(e->get_sec_device(0)->get_name(), "CFI_16KB");
    EXPECT_EQ(e->get_sec_device(1)->get_name(), "CFI_32KB");
    EXPECT_TRUE(e->has_pfl_child());
    EXPECT_EQ(e->get_child_operation_mask(0), 3u);
    EXPECT_EQ(e->get_child_operation_mask(1), 5u);

    // One CFI flash without a child file.
    ASSERT_TRUE(read(chain_file(k_head + file + "SEC_Device(CFI_32KB));\n" + k_end)));
    ASSERT_EQ(m_chain.size(), 1u);
    ASSERT_NE(m_chain[0]->get_sec_device(0), nullptr);
    EXPECT_EQ(m_chain[0]->get_sec_device(0)->get_name(), "CFI_32KB");
    EXPECT_TRUE(m_chain[0]->has_pfl_child());
}

TEST_F(CdfRead, MissingChildFilesArePostedAndReadingGoesOn) {
    const std::string x = write_sof("x.sof");
    const std::string gone = (m_dir / "gone.pof").string();
    const std::string text = k_head + "P ActionCode(Cfg) Device PartName(SYNIMG16) File(\"" + x +
                             "\") MfrSpec(OpMask(1) PFLPath(\"" + gone + "\"));\n" + ign("SYNIMG32") + k_end;
    const std::string path = chain_file(text);
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        m_messages.clear();
        ASSERT_TRUE(read(path, nullptr, partial));
        EXPECT_EQ(m_chain.size(), 2u);
        EXPECT_EQ(texts(), std::vector<std::string>{
                               partial ? "Can't locate programming file " + gone
                                       : "Can't locate programming file " + gone + " in Chain Description File " + path});
    }

    // A child file for an element without an image to take it cannot be
    // placed: a syntax error.
    const std::string child = (m_dir / "child.pof").string();
    test_support::write_text(child, "child");
    for (const std::string& clause :
         {"PFLPath(\"" + child + "\")", "SFLPath(\"" + child + "\")", "SEC_Device(NoSuch) SFLPath(\"" + child + "\")"}) {
        SCOPED_TRACE(clause);
        m_messages.clear();
        EXPECT_FALSE(read(chain_file(k_head + "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(OpMask(0) " + clause +
                                     ");\n" + k_end)));
        EXPECT_EQ(ids().back(), 210008u) << ::testing::PrintToString(texts());
        EXPECT_EQ(m_chain.size(), 0u);
    }
    // The same for a configuration-device secondary whose Path names a
    // child file but no programming file was given.
    m_messages.clear();
    EXPECT_FALSE(read(chain_file(k_head + "P ActionCode(Ign) Device PartName(SYNIMG16) Path(\"" + child +
                                 "\") MfrSpec(OpMask(0) SEC_Device(SYNASC1K));\n" + k_end)));
    EXPECT_EQ(ids().back(), 210008u) << ::testing::PrintToString(texts());
    EXPECT_EQ(m_chain.size(), 0u);
}

}  // namespace

}  // namespace cdf_read_test
