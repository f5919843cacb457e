// The chain description file writer PGMIO_CDF::write: the exact text of the
// header, statements and vendor section, the clauses each operation-mask
// bit and loader flag brings, the QSPI renaming and the active-serial mode,
// a write-then-read round trip, and failures that leave no partial file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "chain/cdf_chain_fixture.h"

namespace cdf_write_test {

namespace {

using cdf_fixture::CDF_TEST;
using cdf_fixture::CHAIN;
using cdf_fixture::name_of;

const std::string k_head = "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(6E);\n\n";
const std::string k_tail = "\nChainEnd;\n\nBriskoBegin;\n\tChainType(JTAG);\nBriskoEnd;\n";

std::string name_of_sec(const PGM_CHAIN_ELEMENT* e, unsigned flash) {
    const ZOD_AVOICE* d = e->get_sec_device(flash);
    return d != nullptr ? d->get_name() : std::string();
}

class CdfWrite : public CDF_TEST {
protected:
    void SetUp() override {
        CDF_TEST::SetUp();
        cfg_test_set_value("pgmio_regtest", "on");
    }

    // An element of `device` with `mask` and programming file `path`.
    PGM_CHAIN_ELEMENT* element(uint32_t mask, const std::string& path, const std::string& device = "SYNIMG16") {
        auto* e = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(device));
        e->set_operation_mask(mask);
        e->set_path(FIO_PATH(path));
        m_written.elements.push_back(e);
        return e;
    }

    // Writes m_written (or `chain`) and returns the file's text.
    std::string write(PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_JTAG, uint32_t frequency = 0,
                      const std::vector<PGM_CHAIN_ELEMENT*>* chain = nullptr) {
        const std::string path = (m_dir / "out.cdf").string();
        EXPECT_TRUE(PGMIO_CDF::write(FIO_PATH(path), mode, chain ? *chain : m_written.elements, frequency));
        return test_support::read_text(path);
    }

    CHAIN m_written;
};

TEST_F(CdfWrite, EmptyChainAndTheHeaderComment) {
    EXPECT_EQ(write(), k_head + k_tail);

    cfg_test_set_value("pgmio_regtest", "off");
    const std::string text = write(PGM_PROGRAMMING_MODE_DOWNLOAD, 250000);
    EXPECT_EQ(text, "/* " + ver_get_brisko_product_name() + " " + ver_get_full_version(true) + " */\n" + k_head +
                        "\nChainEnd;\n\nBriskoBegin;\n\tChainType(Download);\n\tFrequency(250000);\nBriskoEnd;\n");
    EXPECT_TRUE(ids().empty());
}

TEST_F(CdfWrite, StatementClausesFollowTheMaskBits) {
    struct CASE {
        std::string what;
        uint32_t mask;
        std::string path;
        std::string line;
    };
    const std::vector<CASE> cases = {
        {"configure", 1, "/d/x.sof",
         "\tP ActionCode(Cfg)\n\t\tDevice PartName(SYNIMG16) Path(\"/d/\") File(\"x.sof\") MfrSpec(OpMask(1) "
         "EKPPath(\"/k/a.ekp\"));\n"},
        {"verify", 2, "/d/x.sof",
         "\tP ActionCode(Vfy)\n\t\tDevice PartName(SYNIMG16) Path(\"/d/\") File(\"x.sof\") MfrSpec(OpMask(2));\n"},
        {"pin states with configure", 0x41, "/d/x.sof",
         "\tP ActionCode(Cfg)\n\t\tDevice PartName(SYNIMG16) Path(\"/d/\") File(\"x.sof\") MfrSpec(OpMask(65) "
         "IPSPath(\"/p/a.ips\") EKPPath(\"/k/a.ekp\"));\n"},
        {"pin states alone", 0x40, "/d/x.sof",
         "\tP ActionCode(Ign)\n\t\tDevice PartName(SYNIMG16) MfrSpec(OpMask(64) FullPath(\"/d/x.sof\") "
         "IPSPath(\"/p/a.ips\"));\n"},
        {"configure without a file", 1, "",
         "\tP ActionCode(Cfg)\n\t\tDevice PartName(SYNIMG16) Path(\"\") File(\"\") MfrSpec(OpMask(1) "
         "EKPPath(\"/k/a.ekp\"));\n"},
        {"ignore without a file", 8, "", "\tP ActionCode(Ign)\n\t\tDevice PartName(SYNIMG16) MfrSpec(OpMask(8));\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_written.clear();
        PGM_CHAIN_ELEMENT* e = element(c.mask, c.path);
        e->set_ips_path(FIO_PATH("/p/a.ips"));
        e->get_ekp_path() = FIO_PATH("/k/a.ekp");
        EXPECT_EQ(write(), k_head + c.line + k_tail);
    }

    // Partial-reconfiguration and fuse files, and every mode keyword.
    m_written.clear();
    PGM_CHAIN_ELEMENT* e = element(2, "/d/x.sof");
    e->set_prpof(FIO_PATH("/r/pr.pof"));
    e->set_prpof_operation_mask(4);
    e->set_fuse_path(FIO_PATH("/f/k.hky"), 0);
    e->set_fuse_operation_mask(3);
    const std::string line = "\tP ActionCode(Vfy)\n\t\tDevice PartName(SYNIMG16) Path(\"/d/\") File(\"x.sof\") "
                             "MfrSpec(OpMask(2) PRPOFPath(\"/r/pr.pof\") PRPOFOpMask(4) FusePath(\"/f/k.hky\") "
                             "FuseOpMask(3));\n";
    for (auto [mode, keyword] : std::vector<std::pair<PGM_PROGRAMMING_MODE, std::string>>{
             {PGM_PROGRAMMING_MODE_DOWNLOAD, "Download"},
             {PGM_PROGRAMMING_MODE_IN_SOCKET, "In-Socket"},
             {PGM_PROGRAMMING_MODE_ASC, "asc"}})
        EXPECT_EQ(write(mode, 7), k_head + line + "\nChainEnd;\n\nBriskoBegin;\n\tChainType(" + keyword +
                                      ");\n\tFrequency(7);\nBriskoEnd;\n");
}

TEST_F(CdfWrite, SecondaryDevicesQspiRenamingAndTheActiveSerialMode) {
    const std::string x = write_sof("x.sof");
    const std::string file = "P ActionCode(Cfg) Device PartName(SYNIMG16) File(\"" + x + "\") MfrSpec(OpMask(1) ";
    const std::string head = "JedecChain; FileRevision(JESD32A); DefaultMfr(6E);\n";
    const std::string statement = "\tP ActionCode(Cfg)\n\t\tDevice PartName(SYNIMG16) Path(\"" +
                                  (m_dir.path().string() + "/") + "\") File(\"x.sof\") MfrSpec(OpMask(1)";

    // One CFI flash: QSPI renaming with a QSPI loader; nothing in mode 3.
    ASSERT_TRUE(read(chain_file(head + file + "SEC_Device(CFI_16KB));\nChainEnd;\n")));
    ASSERT_EQ(m_chain.size(), 1u);
    const std::string single = write(PGM_PROGRAMMING_MODE_JTAG, 0, &m_chain.elements);
    EXPECT_NE(single.find(statement + " SEC_Device(CFI_16KB)"), std::string::npos) << single;
    m_chain[0]->set_qpfl_ip_present(true);
    const std::string qspi = write(PGM_PROGRAMMING_MODE_JTAG, 0, &m_chain.elements);
    EXPECT_NE(qspi.find(statement + " SEC_Device(QSPI_16KB)"), std::string::npos) << qspi;
    EXPECT_EQ(write(PGM_PROGRAMMING_MODE_ASC, 0, &m_chain.elements).find("SEC_Device"), std::string::npos);

    // Two flash devices: both names, the last one current after writing.
    ASSERT_TRUE(read(chain_file(head + file + "SEC_Device(CFI_16KB CFI_32KB));\nChainEnd;\n")));
    ASSERT_EQ(m_chain.size(), 1u);
    m_chain[0]->set_flash_index(0);
    const std::string both = write(PGM_PROGRAMMING_MODE_JTAG, 0, &m_chain.elements);
    EXPECT_NE(both.find(statement + " SEC_Device(CFI_16KB CFI_32KB)"), std::string::npos) << both;
    EXPECT_EQ(m_chain[0]->get_flash_index(), 1u);
    m_chain[0]->set_flash_index(0);
    EXPECT_EQ(write(PGM_PROGRAMMING_MODE_ASC, 0, &m_chain.elements).find("SEC_Device"), std::string::npos);
    EXPECT_EQ(m_chain[0]->get_flash_index(), 1u);
}

TEST_F(CdfWrite, WrittenChainsReadBackTheSame) {
    const std::string x = write_sof("in dir/x.sof");
    const std::string y = write_sof("y.sof");
    const std::string z = write_sof("z.sof", "SYNIMG16");
    const std::string text =
        "JedecChain; FileRevision(JESD32A); DefaultMfr(6E);\n"
        "P ActionCode(Cfg) Device PartName(SYNIMG16) File(\"" + x +
        "\") MfrSpec(OpMask(65) SEC_Device(CFI_16KB CFI_32KB) Child_OpMask(2 3 5) IPSPath(\"/p/a.ips\"));\n"
        "P ActionCode(Ign) Device PartName(SYNIMG32) MfrSpec(OpMask(0));\n"
        "P ActionCode(Vfy) Device PartName(SYNIMG16) MfrSpec(OpMask(2) SEC_Device(CFI_32KB) FullPath(\"" + y +
        "\") PRPOFPath(\"/r/pr.pof\") PRPOFOpMask(4) FusePath(\"/f/k.hky\") FuseOpMask(3));\n"
        "P ActionCode(Ign) Device PartName(SYNIMG16) MfrSpec(OpMask(64) FullPath(\"" + z + "\") "
        "IPSPath(\"/p/b.ips\"));\n"
        "ChainEnd;\n";
    ASSERT_TRUE(read(chain_file(text))) << ::testing::PrintToString(texts());
    ASSERT_EQ(m_chain.size(), 4u);
    CHAIN first;
    first.elements.swap(m_chain.elements);
    const std::string path = (m_dir / "out.cdf").string();
    ASSERT_TRUE(PGMIO_CDF::write(FIO_PATH(path), PGM_PROGRAMMING_MODE_IN_SOCKET, first.elements, 12));
    m_messages.clear();
    ASSERT_TRUE(read(path)) << ::testing::PrintToString(texts());
    EXPECT_EQ(m_mode, PGM_PROGRAMMING_MODE_IN_SOCKET);
    EXPECT_EQ(m_frequency, 12u);
    ASSERT_EQ(m_chain.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        PGM_CHAIN_ELEMENT* a = first[i];
        PGM_CHAIN_ELEMENT* b = m_chain[i];
        EXPECT_EQ(name_of(b), name_of(a));
        EXPECT_EQ(b->get_operation_mask(), a->get_operation_mask());
        EXPECT_EQ(b->get_path().fullpath(), a->get_path().fullpath());
        EXPECT_EQ(b->get_ips_path().fullpath(), a->get_ips_path().fullpath());
        EXPECT_EQ(b->get_prpof().fullpath(), a->get_prpof().fullpath());
        EXPECT_EQ(b->get_prpof_operation_mask(), a->get_prpof_operation_mask());
        EXPECT_EQ(b->get_fuse_path(0).fullpath(), a->get_fuse_path(0).fullpath());
        EXPECT_EQ(b->get_fuse_operation_mask(), a->get_fuse_operation_mask());
        EXPECT_EQ(b->get_number_of_flash_device(), a->get_number_of_flash_device());
        for (unsigned f = 0; f < 2; ++f) EXPECT_EQ(name_of_sec(b, f), name_of_sec(a, f));
        ASSERT_EQ(b->get_n_children(8), a->get_n_children(8));
        for (uint32_t c = 0; c < a->get_n_children(8); ++c)
            EXPECT_EQ(b->get_child_operation_mask(c), a->get_child_operation_mask(c));
    }
    // What was read first is what the file named.
    EXPECT_EQ(first[0]->get_path().fullpath(), x);
    EXPECT_EQ(first[0]->get_child_operation_mask(1), 5u);
    EXPECT_EQ(name_of_sec(first[2], 0), "CFI_32KB");
    EXPECT_EQ(first[3]->get_path().fullpath(), z);
    EXPECT_EQ(first[3]->get_ips_path().fullpath(), "/p/b.ips");
}

TEST_F(CdfWrite, ValuesTheKeywordFormCannotCarryRefuseTheWholeFile) {
    // Device names with a character a bare word cannot hold, from a
    // user-defined device file.
    test_support::write_text(m_dir / "user.txt", "MY.DEV 8 1 0\nMY-DEV_2 8 1 0\n");
    cfg_test_set_value("user_defined_device_file", (m_dir / "user.txt").string());
    ZOD_AVOICE_INDEX::unload();

    struct CASE {
        const char* what;
        std::string file;  // the element's programming file, under the test folder
        uint32_t mask;
        const char* device;
        const char* refused;  // the value named, empty when the file is written
    };
    const std::vector<CASE> cases = {
        // Read back, '"' ends the quoted value (a syntax error) and "/*" opens
        // a comment (another path).
        {"quote in the file name", "q/a\"b.sof", 1, "SYNIMG16", "q/a\"b.sof"},
        {"quote in the folder", "q\"d/x.sof", 1, "SYNIMG16", "q\"d/x.sof"},
        {"comment opening in the folder", "s/*t/x.sof", 1, "SYNIMG16", "s/*t/x.sof"},
        {"comment opening in a full path", "u/*v*/x.sof", 0x40, "SYNIMG16", "u/*v*/x.sof"},
        {"device name that is not one word", "", 0, "MY.DEV", "MY.DEV"},
        // An empty part name, which the reader refuses: named by its place.
        {"element without a device", "w/x.sof", 1, nullptr, "chain position 1 (no device)"},
        // Near misses that read back as they were written.
        {"star after a letter", "w/a*b/x.sof", 1, "SYNIMG16", ""},
        {"star opening the file name", "w/*.sof", 1, "SYNIMG16", ""},
        {"comment closing, blanks and parentheses", "w/a */ (b) ;c/x.sof", 1, "SYNIMG16", ""},
        {"device name of word characters", "", 0, "MY-DEV_2", ""},
    };
    const std::string out = (m_dir / "out.cdf").string();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.file.empty() ? std::string() : write_sof(c.file);
        const ZOD_AVOICE* device = c.device != nullptr ? ZOD_AVOICE_INDEX::lookup_device(c.device) : nullptr;
        ASSERT_EQ(device != nullptr, c.device != nullptr);
        CHAIN chain;
        // A good element in front, so the refused one is not the first.
        if (c.device == nullptr) {
            auto* first = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device("SYNIMG16"));
            first->set_operation_mask(0);
            chain.elements.push_back(first);
        }
        auto* e = new PGM_CHAIN_ELEMENT(device);
        chain.elements.push_back(e);
        e->set_operation_mask(c.mask);
        e->set_path(FIO_PATH(path));
        std::filesystem::remove(out);
        m_messages.clear();

        const bool written = PGMIO_CDF::write(FIO_PATH(out), PGM_PROGRAMMING_MODE_JTAG, chain.elements, 0);
        if (*c.refused != 0) {
            EXPECT_FALSE(written);
            const std::string named =
                c.file.empty() || c.device == nullptr ? std::string(c.refused) : (m_dir / c.refused).string();
            EXPECT_EQ(texts(), std::vector<std::string>{"Can't save or open file " + named});
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_TRUE(written) << ::testing::PrintToString(texts());
        ASSERT_TRUE(read(out)) << ::testing::PrintToString(texts());
        ASSERT_EQ(m_chain.size(), 1u);
        EXPECT_EQ(name_of(m_chain[0]), c.device);
        EXPECT_EQ(m_chain[0]->get_path().fullpath(), path);
    }
}

TEST_F(CdfWrite, FailuresLeaveNoPartialFileAndAModeOutsideTheListStops) {
    // The target's folder is a file: nothing can be written there.
    test_support::write_text(m_dir / "plain", "x");
    const std::string blocked = (m_dir / "plain" / "out.cdf").string();
    EXPECT_FALSE(PGMIO_CDF::write(FIO_PATH(blocked), PGM_PROGRAMMING_MODE_JTAG, m_written.elements, 0));
    EXPECT_EQ(texts(), std::vector<std::string>{"Can't save or open file " + blocked});

    // A folder in the target's place stays as it was, and no temporary file
    // is left beside it.
    const std::filesystem::path folder = m_dir / "taken.cdf";
    std::filesystem::create_directory(folder);
    test_support::write_text(folder / "inside", "kept");
    m_messages.clear();
    EXPECT_FALSE(PGMIO_CDF::write(FIO_PATH(folder.string()), PGM_PROGRAMMING_MODE_JTAG, m_written.elements, 0));
    EXPECT_EQ(ids(), std::vector<unsigned>{210006});
    EXPECT_EQ(test_support::read_text(folder / "inside"), "kept");
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // "plain" and "taken.cdf"

    const std::string path = (m_dir / "mode.cdf").string();
    EXPECT_EQ(test_support::internal_error([&] {
                  PGMIO_CDF::write(FIO_PATH(path), static_cast<PGM_PROGRAMMING_MODE>(4), m_written.elements, 0);
              }),
              "Unsupported Chain type");
    EXPECT_FALSE(std::filesystem::exists(path));
}


TEST_F(CdfWrite, ParallelFlashLoaderChildFilesAreWrittenPerFlashDevice) {
    const std::string x = write_sof("x.sof");
    const std::string file = "P ActionCode(Cfg) Device PartName(SYNIMG16) File(\"" + x + "\") MfrSpec(OpMask(1) ";
    const std::string head = "JedecChain; FileRevision(JESD32A); DefaultMfr(6E);\n";
    const std::string statement = "\tP ActionCode(Cfg)\n\t\tDevice PartName(SYNIMG16) Path(\"" +
                                  (m_dir.path().string() + "/") + "\") File(\"x.sof\") MfrSpec(OpMask(1)";
    FIO_PATH p("/c/p.pof");
    FIO_PATH q("/c/q.pof");

    // One flash device: its CFI child's file.
    ASSERT_TRUE(read(chain_file(head + file + "SEC_Device(CFI_16KB));\nChainEnd;\n")));
    ASSERT_EQ(m_chain.size(), 1u);
    EXPECT_EQ(write(PGM_PROGRAMMING_MODE_JTAG, 0, &m_chain.elements).find("PFLPath"), std::string::npos);
    m_chain[0]->set_child_filename(0, p);
    const std::string single = write(PGM_PROGRAMMING_MODE_JTAG, 0, &m_chain.elements);
    EXPECT_NE(single.find(statement + " SEC_Device(CFI_16KB) Child_OpMask(1 0) PFLPath(\"/c/p.pof\"));\n"),
              std::string::npos)
        << single;

    // Two flash devices: one quoted path per flash device, empty when the
    // child has no file.
    ASSERT_TRUE(read(chain_file(head + file + "SEC_Device(CFI_16KB CFI_32KB));\nChainEnd;\n")));
    ASSERT_EQ(m_chain.size(), 1u);
    m_chain[0]->set_child_filename(1, q);
    const std::string second_only = write(PGM_PROGRAMMING_MODE_JTAG, 0, &m_chain.elements);
    EXPECT_NE(second_only.find(" PFLPath(\"\" \"/c/q.pof\"));\n"), std::string::npos) << second_only;
    m_chain[0]->set_child_filename(0, p);
    const std::string both = write(PGM_PROGRAMMING_MODE_JTAG, 0, &m_chain.elements);
    EXPECT_NE(both.find(statement + " SEC_Device(CFI_16KB CFI_32KB) Child_OpMask(2 0 0) PFLPath(\"/c/p.pof\" "
                                    "\"/c/q.pof\"));\n"),
              std::string::npos)
        << both;
}

}  // namespace

}  // namespace cdf_write_test
