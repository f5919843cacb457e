// The generator engine stand-in's file roads: KVT_UTIL::parse (safe Xerces
// settings, refusals before anything is built), save (format, escaping,
// temporary file renamed into place, byte-identical round trip), check,
// generate (an unwired output refused before anything runs), check_integrity,
// precheck_input_file and the reserved flash layouts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "genshared/genshared.h"
#include "genshared/kvt_util_tree.h"
#include "objfile/reader_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pofio_export.h"
#include "progshared/progshared_xml.h"
#include "support/test_support.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_util_file_test {

namespace {

namespace fs = std::filesystem;
using P = DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::vector<std::string> messages(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const auto& r : recorder.records()) out.push_back(std::to_string(r.id) + ": " + r.text);
    return out;
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class KvtUtilFile : public ::testing::Test {
protected:
    void SetUp() override {
        kvt_genshared_test_state() = KVT_GENSHARED_TEST_STATE{};
        KVT_UTIL_TEST::restore();
    }
    void TearDown() override { KVT_UTIL_TEST::restore(); }

    std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT> parse(const std::string& text, const std::string& name = "in.kvt") {
        const fs::path file = dir / name;
        write_text(file, text);
        DOR_EZOZEZ_XML_KVT_KVT* tree = nullptr;
        const bool ok = KVT_UTIL::parse(&tree, file.string());
        EXPECT_EQ(ok, tree != nullptr);
        return std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT>(tree);
    }

    void set(DOR_EZOZEZ_XML_KVT_KVT& tree, DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group, const KVT_OPTION_PAIRS& pairs) {
        ASSERT_TRUE(KVT_FILE_ASSISTANT::set(&tree, group, pairs));
    }

    // A tree as brenna builds it for "-c in.sof out.rbf".
    std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT> conversion_tree() {
        write_text(dir / "in.sof", "image");
        auto tree = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
        set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(119), (dir / "in.sof").string()}});
        set(*tree, KVT_CMD_OPT_OUTPUT_FILE,
            {{P(79), "RBF"}, {P(78), dir.path().string() + "/"}, {P(69), "out"}, {P(65), "Bitstream_1"}});
        return tree;
    }

    TempDir dir;
    MSG_RECORDER recorder;
};

// ------------------------------------------------------------------ parsing

TEST_F(KvtUtilFile, ParsesGroupsItemsAndLeavesAndSavesThemBackByteIdentical) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<KVT version=\"1\">\n"
        "  <SETTINGS>\n"
        "    <MODE>INTERNAL</MODE>\n"
        "  </SETTINGS>\n"
        "  <ASSIGNMENTS>\n"
        "    <ASSIGNMENT>\n"
        "      <PARTITION_ID>P1</PARTITION_ID>\n"
        "      <BITSTREAM_ID>Bitstream_1</BITSTREAM_ID>\n"
        "    </ASSIGNMENT>\n"
        "  </ASSIGNMENTS>\n"
        "  <BITSTREAMS>\n"
        "    <BITSTREAM>\n"
        "      <ID>Bitstream_1</ID>\n"
        "      <PATH>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;&#9;&#10;&#13;\xC3\xA9</PATH>\n"
        "    </BITSTREAM>\n"
        "  </BITSTREAMS>\n"
        "  <FLASH_DEVICES>\n"
        "    <FLASH_DEVICE>\n"
        "      <ID>Flash_Device_1</ID>\n"
        "      <MBR>\n"
        "        <ID>M</ID>\n"
        "        <PARTITION>\n"
        "          <ID>P1</ID>\n"
        "          <S_ADDR>auto</S_ADDR>\n"
        "        </PARTITION>\n"
        "      </MBR>\n"
        "    </FLASH_DEVICE>\n"
        "  </FLASH_DEVICES>\n"
        "  <OUTPUT_FILES>\n"
        "    <OUTPUT_FILE>\n"
        "      <TYPE>POF</TYPE>\n"
        "      <NAME></NAME>\n"
        "      <SECONDARY_FILE>\n"
        "        <TYPE>MAP</TYPE>\n"
        "      </SECONDARY_FILE>\n"
        "    </OUTPUT_FILE>\n"
        "  </OUTPUT_FILES>\n"
        "</KVT>\n";
    auto tree = parse(text);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(recorder.records().empty()) << messages(recorder).front();
    EXPECT_EQ(tree->get_sub_class_type(), 521u);
    EXPECT_EQ(tree->version, 1u);
    ASSERT_EQ(tree->bitstreams.size(), 1u);
    EXPECT_EQ(tree->bitstreams[0]->get_children().at(0)->get_children().at(1)->get_text(),
              "a & b <c> \"d\" 'e'\t\n\r\xC3\xA9");
    EXPECT_EQ(tree->settings.size(), 1u);
    EXPECT_EQ(tree->output_files.size(), 1u);
    EXPECT_EQ(tree->flash_devices.size(), 1u);
    EXPECT_EQ(tree->assignments.size(), 1u);

    ASSERT_TRUE(KVT_UTIL::save(tree.get(), (dir / "out.kvt").string()));
    EXPECT_EQ(read_text(dir / "out.kvt"), text);
    // And once more from the saved file.
    auto again = parse(read_text(dir / "out.kvt"), "again.kvt");
    ASSERT_TRUE(again);
    ASSERT_TRUE(KVT_UTIL::save(again.get(), (dir / "out2.kvt").string()));
    EXPECT_EQ(read_text(dir / "out2.kvt"), text);
}

TEST_F(KvtUtilFile, RefusesBadSettingsBeforeBuildingAnything) {
    struct CASE {
        std::string text;
        std::string message;  // start of the one message posted
    };
    const std::vector<CASE> cases = {
        {"<KVT><FOO/></KVT>", "19516: Detected Velthar settings error: Element \"KVT\" does not support child "
                              "element \"FOO\"."},
        {"<KVT><SETTINGS/><SETTINGS/></KVT>",
         "19516: Detected Velthar settings error: Element \"KVT\" holds \"SETTINGS\" more than once."},
        {"<KVT><OUTPUT_FILE/></KVT>", "19516: Detected Velthar settings error: Element \"KVT\" does not support "
                                      "child element \"OUTPUT_FILE\"."},
        {"<KVT version=\"2\"/>", "19516: Detected Velthar settings error: Element \"KVT\" has an unsupported "
                                 "version \"2\"."},
        {"<KVT version=\"x\"/>", "19516: Detected Velthar settings error: Element \"KVT\" has an unsupported "
                                 "version \"x\"."},
        {"<KVT version=\"-1\"/>", "19516: Detected Velthar settings error: Element \"KVT\" has an unsupported"},
        {"<KVT other=\"1\"/>", "19516: Detected Velthar settings error: Element \"KVT\" does not support "
                               "attribute \"other\"."},
        {"<SETTINGS/>", "19516: Detected Velthar settings error: Element \"SETTINGS\" is not a settings document."},
        {"<KVT>text</KVT>", "19516: Detected Velthar settings error: Element \"KVT\" does not hold text."},
        {"<KVT><SETTINGS><MODE><X/></MODE></SETTINGS></KVT>",
         "19516: Detected Velthar settings error: Element \"MODE\" does not support child element \"X\"."},
        {"<KVT><SETTINGS><MODE>A</MODE><MODE>B</MODE></SETTINGS></KVT>",
         "19516: Detected Velthar settings error: Element \"SETTINGS\" holds \"MODE\" more than once."},
        {"<KVT><SETTINGS><ID>x</ID></SETTINGS></KVT>",
         "19516: Detected Velthar settings error: Element \"SETTINGS\" does not support child element \"ID\"."},
        {"<KVT><BITSTREAMS><BITSTREAM>x</BITSTREAM></BITSTREAMS></KVT>",
         "19516: Detected Velthar settings error: Element \"BITSTREAM\" does not hold text."},
        {"<KVT><CERTS a=\"1\"/></KVT>",
         "19516: Detected Velthar settings error: Element \"CERTS\" does not support attribute \"a\"."},
        {"<KVT><SETTINGS>", "210034: Error in file "},
        {"", "210034: Error in file "},
        {"<KVT>&unknown;</KVT>", "210034: Error in file "},
    };
    for (const CASE& c : cases) {
        recorder.clear();
        auto tree = parse(c.text);
        EXPECT_FALSE(tree) << c.text;
        const auto posted = messages(recorder);
        ASSERT_EQ(posted.size(), 1u) << c.text;
        EXPECT_EQ(posted[0].substr(0, c.message.size()), c.message) << posted[0];
    }
}

TEST_F(KvtUtilFile, DoctypeAndExternalEntitiesAreRefusedUnread) {
    // The entity would pull in a secret file; the DOCTYPE is refused first.
    write_text(dir / "secret.txt", "SECRET");
    const std::string entity = "<?xml version=\"1.0\"?>\n<!DOCTYPE KVT [<!ENTITY x SYSTEM \"" +
                               (dir / "secret.txt").string() + "\">]>\n<KVT><SETTINGS><MODE>&x;</MODE></SETTINGS></KVT>";
    const std::string external = "<!DOCTYPE KVT SYSTEM \"" + (dir / "missing.dtd").string() + "\"><KVT/>";
    // A DTD and a parameter entity that exist in the test folder and would
    // bring the secret in as an entity's text.
    write_text(dir / "outside.dtd", "<!ENTITY x \"SECRET\">");
    const std::string existing = "<!DOCTYPE KVT SYSTEM \"" + (dir / "outside.dtd").string() +
                                 "\"><KVT><SETTINGS><MODE>&x;</MODE></SETTINGS></KVT>";
    const std::string parameter = "<!DOCTYPE KVT [<!ENTITY % p SYSTEM \"" + (dir / "outside.dtd").string() +
                                  "\"> %p;]><KVT><SETTINGS><MODE>&x;</MODE></SETTINGS></KVT>";
    for (const std::string& text : {entity, external, existing, parameter}) {
        recorder.clear();
        EXPECT_FALSE(parse(text));
        const auto posted = messages(recorder);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NE(posted[0].find("210034: Error in file "), std::string::npos);
        EXPECT_NE(posted[0].find("A document type declaration is not allowed."), std::string::npos) << posted[0];
        EXPECT_EQ(posted[0].find("SECRET"), std::string::npos);
    }
    const auto posted = messages(recorder);
    EXPECT_NE(posted[0].find("at line 1 and column"), std::string::npos) << posted[0];
}

TEST_F(KvtUtilFile, MissingOrUnreadableFileAndNullArguments) {
    DOR_EZOZEZ_XML_KVT_KVT* tree = reinterpret_cast<DOR_EZOZEZ_XML_KVT_KVT*>(&recorder);
    EXPECT_FALSE(KVT_UTIL::parse(&tree, (dir / "missing.kvt").string()));
    EXPECT_EQ(tree, nullptr);
    fs::create_directory(dir / "folder.kvt");
    EXPECT_FALSE(KVT_UTIL::parse(&tree, (dir / "folder.kvt").string()));
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(messages(recorder),
              (std::vector<std::string>{"210006: Can't save or open file " + (dir / "missing.kvt").string(),
                                        "210006: Can't save or open file " + (dir / "folder.kvt").string()}));
    EXPECT_FALSE(KVT_UTIL::parse(nullptr, (dir / "missing.kvt").string()));
}

// ------------------------------------------------------------------- saving

TEST_F(KvtUtilFile, SaveWritesAllGroupsInOrderThroughATemporaryFile) {
    auto tree = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
    // Written out of order on purpose: the file keeps the group order.
    set(*tree, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "RBF"}, {P(69), "o"}});
    set(*tree, KVT_CMD_OPT_CERT, {{P(1), "c.cer"}});
    set(*tree, KVT_CMD_OPT_SETTINGS, {{P(15), "INTERNAL"}});
    set(*tree, KVT_CMD_OPT_RAW_FILE, {{P(5), "R"}});
    const fs::path target = dir / "s.kvt";
    ASSERT_TRUE(KVT_UTIL::save(tree.get(), target.string()));
    EXPECT_EQ(read_text(target),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KVT version=\"1\">\n"
              "  <SETTINGS>\n    <MODE>INTERNAL</MODE>\n  </SETTINGS>\n"
              "  <RAW_FILES>\n    <RAW_FILE>\n      <ID>R</ID>\n    </RAW_FILE>\n  </RAW_FILES>\n"
              "  <CERTS>\n    <CERT>\n      <CERT>c.cer</CERT>\n    </CERT>\n  </CERTS>\n"
              "  <OUTPUT_FILES>\n    <OUTPUT_FILE>\n      <TYPE>RBF</TYPE>\n      <NAME>o</NAME>\n"
              "    </OUTPUT_FILE>\n  </OUTPUT_FILES>\n</KVT>\n");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"s.kvt"}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0044, 0u);  // not left at the temporary file's 0600
}

TEST_F(KvtUtilFile, SaveLeavesEveryPassphraseOutWithOneWarningPerOption) {
    // Two bitstreams with a password each, the compact certificate's and the
    // provisioning image's passwords: no trace of any in the file.
    auto tree = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
    set(*tree, KVT_CMD_OPT_BITSTREAM,
        {{P(163), "Bitstream_1"}, {P(119), "a.sof"}, {P(135), "pass-one"}, {P(138), "1"}});
    set(*tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_2"}, {P(119), "b.sof"}, {P(135), "pass-two"}});
    set(*tree, KVT_CMD_OPT_OUTPUT_FILE,
        {{P(79), "CCERT"}, {P(69), "c"}, {P(62), "pass-three"}, {P(25), "pass-four"}, {P(53), "7"}});
    const fs::path target = dir / "s.kvt";
    ASSERT_TRUE(KVT_UTIL::save(tree.get(), target.string()));
    const std::string text = read_text(target);
    EXPECT_EQ(text.find("pass-"), std::string::npos) << text;
    // In each secret's place an empty leaf, so that a replay asks for it.
    for (const char* place : {"<BITSTREAM>\n      <ID>Bitstream_1</ID>\n      <PATH>a.sof</PATH>\n      "
                              "<PATH_PASSWORD/>\n",
                              "<ID>Bitstream_2</ID>\n      <PATH>b.sof</PATH>\n      <PATH_PASSWORD/>\n",
                              "<CCERT_OPTIONS_PASSWORD/>\n", "<PROVISION_OPTIONS_PASSWORD/>\n"})
        EXPECT_NE(text.find(place), std::string::npos) << place << "\n" << text;
    // Everything else is kept.
    for (const char* kept : {">a.sof</", ">b.sof</", "COMPRESSION>1</", "COUNTER_VALUE>7</", "<NAME>c</NAME>"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    const std::string tail = " is a secret and was left out of settings file " + target.string() +
                             ". Give it again on the command line.";
    const std::string head = "22745: The value of option ";
    EXPECT_EQ(messages(recorder),
              (std::vector<std::string>{head + "\"bitstream_password\"" + tail, head + "\"password\"" + tail,
                                        head + "\"provision_password\"" + tail}));
    for (const auto& r : recorder.records()) EXPECT_EQ(r.severity, MSG_SEVERITY::WARNING);
}

TEST_F(KvtUtilFile, FailedSaveLeavesTargetUntouchedAndNoTemporaryFile) {
    auto tree = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
    set(*tree, KVT_CMD_OPT_SETTINGS, {{P(14), "db"}});
    // A folder in the way: the rename fails.
    fs::create_directory(dir / "taken.kvt");
    write_text(dir / "taken.kvt" / "keep", "x");
    EXPECT_FALSE(KVT_UTIL::save(tree.get(), (dir / "taken.kvt").string()));
    // A folder that does not exist.
    EXPECT_FALSE(KVT_UTIL::save(tree.get(), (dir / "no" / "x.kvt").string()));
    // A value XML cannot carry: the old file stays as it was.
    write_text(dir / "old.kvt", "old");
    set(*tree, KVT_CMD_OPT_SETTINGS, {{P(14), std::string("a\x01")}});
    EXPECT_FALSE(KVT_UTIL::save(tree.get(), (dir / "old.kvt").string()));
    set(*tree, KVT_CMD_OPT_SETTINGS, {{P(14), std::string("\xC3")}});  // cut UTF-8
    EXPECT_FALSE(KVT_UTIL::save(tree.get(), (dir / "old.kvt").string()));
    EXPECT_EQ(read_text(dir / "old.kvt"), "old");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"old.kvt", "taken.kvt"}));
    EXPECT_EQ(messages(recorder),
              (std::vector<std::string>{"210006: Can't save or open file " + (dir / "taken.kvt").string(),
                                        "210006: Can't save or open file " + (dir / "no" / "x.kvt").string(),
                                        "210006: Can't save or open file " + (dir / "old.kvt").string(),
                                        "210006: Can't save or open file " + (dir / "old.kvt").string()}));
    recorder.clear();
    EXPECT_FALSE(KVT_UTIL::save(nullptr, (dir / "n.kvt").string()));
    EXPECT_TRUE(recorder.records().empty());
}

// A settings file saved at the place of a file the request reads (or the
// lock file it writes) would replace it: every parameter that names a
// file, its value as given, reached through a link, or one piece of a list.
TEST_F(KvtUtilFile, SaveIsRefusedAtThePlaceOfEveryFileTheTreeNames) {
    write_text(dir / "f.bin", "a file the request reads");
    fs::create_symlink("f.bin", dir / "link.bin");
    const std::string file = (dir / "f.bin").string();
    const std::string tail = " of the request: saving it there would replace that file.";
    int named = 0;
    for (int parameter = 1; parameter < KVT_CMD_PARAM_MAX; ++parameter) {
        if (!kvt_names_a_file(parameter)) continue;
        const std::string name = KVT_DB::get_option_name(parameter);
        SCOPED_TRACE(parameter);
        ++named;
        for (const std::string& value : {file, (dir / "link.bin").string(), (dir / "a.hky").string() + ";" + file}) {
            const bool list = value.find(';') != std::string::npos;
            auto tree = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
            set(*tree, kvt_cmd_option_group_of_param(parameter), {{P(parameter), value}});
            recorder.clear();
            EXPECT_FALSE(KVT_UTIL::check_request_files(tree.get(), file)) << value;
            const std::string shown = list ? file : value;
            const std::string what =
                name.empty() ? "input file \"" + shown + "\"" : "file \"" + shown + "\" of option \"" + name + "\"";
            EXPECT_EQ(messages(recorder), (std::vector<std::string>{"19516: Detected Velthar settings error: "
                                                                    "Settings file \"" + file + "\" is also " +
                                                                    what + tail}));
            // Anywhere else the file is saved.
            recorder.clear();
            EXPECT_TRUE(KVT_UTIL::check_request_files(tree.get(), (dir / "s.kvt").string()));
            EXPECT_TRUE(recorder.records().empty());
        }
    }
    // The design inputs, the key, key-chain, private-key, encryption-key,
    // passphrase, fuse, firmware, certificate and application-image files
    // and the lock file.
    EXPECT_EQ(named, 24);
    EXPECT_FALSE(kvt_names_a_file(KVT_CMD_PARAM_OUTPUT_FILE_NAME));
    EXPECT_FALSE(kvt_names_a_file(KVT_CMD_PARAM_BITSTREAM_PATH_KEY1));
}

// The save check compares the files themselves: a settings file saved
// through a link to a file the request reads, or under another name of it
// (a hard link), is refused as one saved at its place; so is one saved over
// a file the request was read from that the tree does not name (an option
// file). A file that does not exist yet is no input, and another file is
// saved at.
TEST_F(KvtUtilFile, SaveIsRefusedOverEveryFileTheRequestReadsUnderAnyName) {
    write_text(dir / "f.key", "a key file");
    write_text(dir / "opts.txt", "bitswap=on\n");
    write_text(dir / "other.kvt", "another file");
    fs::create_symlink("f.key", dir / "link.key");
    fs::create_hard_link(dir / "f.key", dir / "hard.key");
    fs::create_symlink("opts.txt", dir / "link.txt");
    fs::create_hard_link(dir / "opts.txt", dir / "hard.txt");
    fs::create_symlink("nope.kvt", dir / "dangling.kvt");
    auto tree = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(521);
    set(*tree, kvt_cmd_option_group_of_param(KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1),
        {{P(KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1), (dir / "f.key").string()}});
    const std::vector<KVT_UTIL_READ_FILE> read = {{"option file", (dir / "opts.txt").string()}};
    const std::string key = "file \"" + (dir / "f.key").string() + "\" of option \"key_file1\"";
    const std::string options = "option file \"" + (dir / "opts.txt").string() + "\"";
    struct CASE {
        const char* name;
        const char* target;
        std::string what;  // empty: saved at
    };
    const std::vector<CASE> cases = {
        {"a_symbolic_link_to_the_key_file", "link.key", key},
        {"a_hard_link_of_the_key_file", "hard.key", key},
        {"the_option_file", "opts.txt", options},
        {"a_symbolic_link_to_the_option_file", "link.txt", options},
        {"a_hard_link_of_the_option_file", "hard.txt", options},
        {"a_file_that_does_not_exist_yet", "new.kvt", ""},
        {"a_link_to_a_file_that_does_not_exist", "dangling.kvt", ""},
        {"another_file", "other.kvt", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = (dir / c.target).string();
        recorder.clear();
        EXPECT_EQ(KVT_UTIL::check_request_files(tree.get(), target, read), c.what.empty());
        std::vector<std::string> expected;
        if (!c.what.empty())
            expected.push_back("19516: Detected Velthar settings error: Settings file \"" + target + "\" is also " +
                               c.what + " of the request: saving it there would replace that file.");
        EXPECT_EQ(messages(recorder), expected);
    }
}

// ----------------------------------------------------------------- checking

TEST_F(KvtUtilFile, CheckPassesAGoodTreeAndAsksForGenerationOnlyWithOutputs) {
    auto tree = conversion_tree();
    bool may_save = false, generate = false, flag = false;
    std::string text;
    EXPECT_TRUE(KVT_UTIL::check(tree.get(), may_save, generate, text, flag, false));
    EXPECT_TRUE(may_save);
    EXPECT_TRUE(generate);
    EXPECT_TRUE(recorder.records().empty());

    DOR_EZOZEZ_XML_KVT_KVT settings_only(521);
    set(settings_only, KVT_CMD_OPT_SETTINGS, {{P(15), "AVST_X16"}});
    EXPECT_TRUE(KVT_UTIL::check(&settings_only, may_save, generate, text, flag, false));
    EXPECT_TRUE(may_save);
    EXPECT_FALSE(generate);

    may_save = generate = true;
    EXPECT_FALSE(KVT_UTIL::check(nullptr, may_save, generate, text, flag, false));
    EXPECT_FALSE(may_save);
    EXPECT_FALSE(generate);
    EXPECT_EQ(messages(recorder), (std::vector<std::string>{"19516: Detected Velthar settings error: No settings "
                                                            "to check."}));
}

TEST_F(KvtUtilFile, CheckRefusesEachBrokenRuleWithOneSettingsError) {
    write_text(dir / "k.cer", "c");
    write_text(dir / "k.pem", "c");
    using EDIT = std::function<void(DOR_EZOZEZ_XML_KVT_KVT&)>;
    const std::string input = (dir / "in.sof").string();
    const std::vector<std::pair<std::string, EDIT>> cases = {
        {"Value \"FAST\" of \"MODE\"", [&](auto& t) { set(t, KVT_CMD_OPT_SETTINGS, {{P(15), "FAST"}}); }},
        {"Value \"RBF\" of \"MODE\"", [&](auto& t) { set(t, KVT_CMD_OPT_SETTINGS, {{P(15), "RBF"}}); }},
        {"Value \"SIGNING_X\" of \"PATH_SIGNING\"",
         [&](auto& t) { set(t, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(121), "SIGNING_X"}}); }},
        {"Bitstream id \"\"", [&](auto& t) { set(t, KVT_CMD_OPT_BITSTREAM, {{P(119), input}}); }},
        // An input is named by its path (a bitstream's id is brenna's, not
        // the user's), with what keeps it from being read.
        {"Input file \"" + (dir / "gone.sof").string() + "\" does not exist.",
         [&](auto& t) { set(t, KVT_CMD_OPT_BITSTREAM, {{P(163), "B2"}, {P(119), (dir / "gone.sof").string()}}); }},
        {"Input file \"" + (dir / "fifo.sof").string() + "\" is a pipe, not a regular file: an input is read from "
         "a regular file only.",
         [&](auto& t) {
             ASSERT_EQ(mkfifo((dir / "fifo.sof").c_str(), 0600), 0);
             set(t, KVT_CMD_OPT_BITSTREAM, {{P(163), "B2"}, {P(119), (dir / "fifo.sof").string()}});
         }},
        {"Input file \"/dev/zero\" is a character device, not a regular file: an input is read from a regular file "
         "only.",
         [&](auto& t) { set(t, KVT_CMD_OPT_BITSTREAM, {{P(163), "B2"}, {P(119), "/dev/zero"}}); }},
        {"Input file \"" + (dir / "folder.sof").string() + "\" is a folder, not a regular file: an input is read "
         "from a regular file only.",
         [&](auto& t) {
             fs::create_directory(dir / "folder.sof");
             set(t, KVT_CMD_OPT_BITSTREAM, {{P(163), "B2"}, {P(119), (dir / "folder.sof").string()}});
         }},
        {"Output file type \"PNG\"", [&](auto& t) { set(t, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "PNG"}}); }},
        {"has no name",
         [&](auto& t) { set(t, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "POF"}, {P(65), "Bitstream_1"}}); }},
        {"Output directory \"",
         [&](auto& t) {
             set(t, KVT_CMD_OPT_OUTPUT_FILE,
                 {{P(79), "POF"}, {P(69), "p"}, {P(78), (dir / "nodir").string()}, {P(65), "Bitstream_1"}});
         }},
        {"names no existing bitstream or flash device",
         [&](auto& t) { set(t, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "POF"}, {P(69), "p"}, {P(64), "FD9"}}); }},
        {"Secondary file type \"RPD_SECONDARY\" is not supported with \"RBF\"",
         [&](auto& t) {
             set(t, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "RBF"}, {P(36), "MAP"}, {P(37), "a"}});
             set(t, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "RBF"}, {P(36), "RPD_SECONDARY"}, {P(37), "b"}});
             // RBF allows the raw programming data beside it; take it out of the table's reach.
             KVT_DB_TEST::install_file_types([] {
                 auto rows = kvt_bundled_file_types();
                 for (auto& row : rows)
                     if (row.type == KVT_FILE_TYPE_RBF) row.secondary_types = {KVT_FILE_TYPE_MAP};
                 return rows;
             }());
         }},
        {"Assignment names the partition \"P7\"",
         [&](auto& t) { set(t, KVT_CMD_OPT_ASSIGNMENT, {{P(13), "P7"}, {P(10), "Bitstream_1"}}); }},
        {"Assignment names the bitstream \"B7\"",
         [&](auto& t) {
             set(t, KVT_CMD_OPT_FLASH_DEVICE, {{P(118), "FD"}, {P(87), "P1"}});
             set(t, KVT_CMD_OPT_ASSIGNMENT, {{P(13), "P1"}, {P(10), "B7"}});
         }},
        {"A partition of flash device \"FD\" has no id",
         [&](auto& t) { set(t, KVT_CMD_OPT_FLASH_DEVICE, {{P(118), "FD"}, {P(84), "0"}}); }},
        {"Flash device id \"FD\" is missing or not unique",
         [&](auto& t) {
             set(t, KVT_CMD_OPT_FLASH_DEVICE, {{P(118), "FD"}});
             // A second device item with the same id, as a hand-edited file could hold.
             auto* twin = new DOR_EZOZEZ_XML_ELEMENT(510, 510, 0, 0, "", "", nullptr);
             const uint32_t id_leaf = DOR_EZOZEZ_XML_UTIL::convert_string_to_enum("ID", false);
             auto* leaf = new DOR_EZOZEZ_XML_ELEMENT(id_leaf, id_leaf, 0, 0, "", "", nullptr);
             leaf->set_text("FD");
             twin->add_child(leaf);
             t.flash_devices[0]->add_child(twin);
         }},
        // A raw binary is not placed in a configuration device: no map.
        {"Memory map file \"" + (dir / "out.map").string() + "\" needs an output file placed in a configuration "
         "device; output file type \"RBF\" is not.",
         [&](auto& t) { set(t, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "RBF"}, {P(36), "MAP"}, {P(37), "out"}}); }},
        // The library writes the fault-injection file under the output's own
        // name; another name would land where nobody asked.
        {"Fault injection file \"" + (dir / "other.fif").string() + "\" must have the name of its output file: \"" +
             (dir / "out.fif").string() + "\".",
         [&](auto& t) { set(t, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "RBF"}, {P(36), "FIF"}, {P(37), "other"}}); }},
        {"Certificate file \"" + (dir / "k.pem").string() + "\"",
         [&](auto& t) { set(t, KVT_CMD_OPT_CERT, {{P(1), (dir / "k.pem").string()}}); }},
        {"Certificate file \"" + (dir / "none.der").string() + "\"",
         [&](auto& t) { set(t, KVT_CMD_OPT_CERT, {{P(1), (dir / "none.der").string()}}); }},
    };
    for (const auto& [expected, edit] : cases) {
        auto tree = conversion_tree();
        edit(*tree);
        recorder.clear();
        bool may_save = true, generate = true, flag = false;
        std::string text;
        EXPECT_FALSE(KVT_UTIL::check(tree.get(), may_save, generate, text, flag, false)) << expected;
        EXPECT_FALSE(may_save);
        EXPECT_FALSE(generate);
        const auto posted = messages(recorder);
        ASSERT_EQ(posted.size(), 1u) << expected;
        EXPECT_NE(posted[0].find("19516: Detected Velthar settings error: "), std::string::npos);
        EXPECT_NE(posted[0].find(expected), std::string::npos) << posted[0];
        KVT_DB_TEST::restore();
    }
}

TEST_F(KvtUtilFile, PlaceholderBitstreamOfATypeWithoutInputIsNeverOpened) {
    DOR_EZOZEZ_XML_KVT_KVT tree(521);
    set(tree, KVT_CMD_OPT_BITSTREAM, {{P(163), "Bitstream_1"}, {P(119), (dir / "input_auto.sof").string()}});
    set(tree, KVT_CMD_OPT_OUTPUT_FILE,
        {{P(79), "CCERT"}, {P(78), "."}, {P(69), "c"}, {P(65), "Bitstream_1"}, {P(61), "PTS_COUNTER"}});
    set(tree, KVT_CMD_OPT_CERT, {{P(1), (dir / "x.cer").string()}});
    write_text(dir / "x.cer", "c");
    bool may_save = false, generate = false, flag = false;
    std::string text;
    EXPECT_TRUE(KVT_UTIL::check(&tree, may_save, generate, text, flag, false)) << messages(recorder).at(0);
    // The same bitstream used by a type with input must exist.
    set(tree, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "RBF"}, {P(78), "."}, {P(69), "r"}, {P(65), "Bitstream_1"}});
    EXPECT_FALSE(KVT_UTIL::check(&tree, may_save, generate, text, flag, false));
}

TEST_F(KvtUtilFile, CertificateOutputsTakeTheTreesCertificatesInsteadOfABitstream) {
    // As brenna builds "-c a.cer;b.der out.bin": certificates, no bitstream.
    write_text(dir / "a.cer", "a");
    write_text(dir / "b.der", "b");
    DOR_EZOZEZ_XML_KVT_KVT tree(521);
    set(tree, KVT_CMD_OPT_OUTPUT_FILE, {{P(79), "CERT_BIN"}, {P(78), "."}, {P(69), "o"}, {P(65), "Bitstream_1"}});
    bool may_save = false, generate = false, flag = false;
    std::string text;
    EXPECT_FALSE(KVT_UTIL::check(&tree, may_save, generate, text, flag, false));
    EXPECT_EQ(messages(recorder), (std::vector<std::string>{"19516: Detected Velthar settings error: Output file "
                                                            "of type \"CERT_BIN\" needs a root certificate and at "
                                                            "least one intermediate certificate; the request gives "
                                                            "0."}));
    // A single certificate is a list of one: a root without an
    // intermediate.
    set(tree, KVT_CMD_OPT_CERT, {{P(1), (dir / "a.cer").string()}});
    recorder.clear();
    EXPECT_FALSE(KVT_UTIL::check(&tree, may_save, generate, text, flag, false));
    EXPECT_EQ(messages(recorder), (std::vector<std::string>{"19516: Detected Velthar settings error: Output file "
                                                            "of type \"CERT_BIN\" needs a root certificate and at "
                                                            "least one intermediate certificate; the request gives "
                                                            "1."}));
    set(tree, KVT_CMD_OPT_CERT, {{P(1), (dir / "b.der").string()}});
    EXPECT_TRUE(KVT_UTIL::check(&tree, may_save, generate, text, flag, false));
    EXPECT_TRUE(generate);
}

// --------------------------------------------------------------- generation

TEST_F(KvtUtilFile, GenerateRefusesAnUnwiredOutputFileAndWritesNothing) {
    // A wired raw binary beside a raw-binary list this build does not generate: the
    // refusal is decided before anything runs, so neither is written.
    auto tree = conversion_tree();
    set(*tree, KVT_CMD_OPT_OUTPUT_FILE,
        {{P(79), "RBF_LIST"}, {P(78), dir.path().string() + "/"}, {P(69), "out"}, {P(65), "Bitstream_1"}});
    write_text(dir / "out.rbf", "earlier");
    EXPECT_FALSE(KVT_UTIL::generate(tree.get()));
    const std::string base = fs::weakly_canonical(dir.path()).string();
    EXPECT_EQ(messages(recorder),
              (std::vector<std::string>{"20398: Failed to create Combined Raw Binary File file " + base +
                                        "/out.rbfs. This file type cannot be generated by this build."}));
    EXPECT_EQ(read_text(dir / "out.rbf"), "earlier");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"in.sof", "out.rbf"}));

    // A tree that fails the check is refused by the check's message alone.
    recorder.clear();
    set(*tree, KVT_CMD_OPT_SETTINGS, {{P(15), "FAST"}});
    EXPECT_FALSE(KVT_UTIL::generate(tree.get()));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 19516u);
    recorder.clear();
    EXPECT_FALSE(KVT_UTIL::generate(nullptr));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 19516u);
}

TEST_F(KvtUtilFile, TestHooksReturnPresetsAndRecord) {
    auto& state = kvt_genshared_test_state();
    state.active = true;
    state.check_result = false;
    state.check_may_save = true;
    state.check_generate = true;
    state.generate_result = true;
    state.save_result = false;
    state.parse_result = false;
    state.check_integrity_result = false;
    bool may_save = false, generate = false, flag = false;
    std::string text;
    EXPECT_FALSE(KVT_UTIL::check(nullptr, may_save, generate, text, flag, false));
    EXPECT_TRUE(may_save && generate);
    EXPECT_TRUE(KVT_UTIL::generate(nullptr));
    EXPECT_FALSE(KVT_UTIL::save(nullptr, "a.kvt"));
    DOR_EZOZEZ_XML_KVT_KVT* tree = nullptr;
    EXPECT_FALSE(KVT_UTIL::parse(&tree, "b.kvt"));
    delete tree;
    EXPECT_FALSE(KVT_UTIL::check_integrity(FIO_PATH("c.pof")));
    EXPECT_EQ(state.check_calls, 1);
    EXPECT_EQ(state.generate_calls, 1);
    EXPECT_EQ(state.save_paths, std::vector<std::string>{"a.kvt"});
    EXPECT_EQ(state.parse_paths, std::vector<std::string>{"b.kvt"});
    EXPECT_EQ(state.check_integrity_paths, std::vector<std::string>{"c.pof"});
    EXPECT_TRUE(recorder.records().empty());
    state = KVT_GENSHARED_TEST_STATE{};
}

// ------------------------------------------------ integrity, prechecks, layouts

class KvtUtilDeviceFile : public KvtUtilFile {
protected:
    std::string write_pof(const std::string& name) {
        auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", 96, false, 0, false, 0, false, 16, false);
        for (uint64_t i = 0; i < image->get_byte_size(); ++i)
            image->get_base_address()[i] = static_cast<unsigned char>(i * 7 + 3);
        const fs::path file = dir / name;
        PGMIO_POFIO pofio(ZOD_AVOICE_INDEX::lookup_device("RDPLAIN"), "pof");
        EXPECT_TRUE(pofio.write_file(FIO_PATH(file.string()), image.get(), "RDPLAIN", nullptr, nullptr, nullptr,
                                     nullptr, 0, false, false, 0));
        return file.string();
    }
    reader_fixture::ROOT root;
};

TEST_F(KvtUtilDeviceFile, CheckIntegrityReadsTheFileAndReportsTheOutcome) {
    const std::string good = write_pof("good.pof");
    EXPECT_TRUE(KVT_UTIL::check_integrity(FIO_PATH(good)));
    EXPECT_EQ(messages(recorder),
              (std::vector<std::string>{"19515: File " + good + " passed the integrity check."}));
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::INFO);

    // One byte flipped inside the image data: the reader's CRC error stands.
    auto bytes = test_support::read_bytes(good);
    bytes[bytes.size() / 2] ^= 0x5A;
    test_support::write_bytes(dir / "bad.pof", bytes);
    recorder.clear();
    EXPECT_FALSE(KVT_UTIL::check_integrity(FIO_PATH((dir / "bad.pof").string())));
    EXPECT_EQ(messages(recorder), (std::vector<std::string>{"210026: File " + (dir / "bad.pof").string() +
                                                            " is corrupted"}));

    recorder.clear();
    write_text(dir / "x.rbf", "raw");
    EXPECT_FALSE(KVT_UTIL::check_integrity(FIO_PATH((dir / "x.rbf").string())));
    EXPECT_EQ(messages(recorder), (std::vector<std::string>{"20715: The integrity of file " + (dir / "x.rbf").string() +
                                                            " cannot be checked: the file type is not supported."}));
    recorder.clear();
    EXPECT_FALSE(KVT_UTIL::check_integrity(FIO_PATH((dir / "missing.pof").string())));
    EXPECT_FALSE(recorder.records().empty());
}

TEST_F(KvtUtilDeviceFile, CheckIntegrityReadsOnlyRegularFiles) {
    // A FIFO without a writer would hold a reader's open for ever; a byte-code
    // file and a character device are read by other readers than the object
    // files'. Each is refused at once with the open-failure message.
    ASSERT_EQ(mkfifo((dir / "pipe.pof").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.jbc").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "null.jbc");
    fs::create_directory(dir / "folder.sof");
    for (const char* name : {"pipe.pof", "pipe.jbc", "null.jbc", "folder.sof"}) {
        SCOPED_TRACE(name);
        recorder.clear();
        EXPECT_FALSE(KVT_UTIL::check_integrity(FIO_PATH((dir / name).string())));
        EXPECT_EQ(messages(recorder),
                  (std::vector<std::string>{"210006: Can't save or open file " + (dir / name).string()}));
    }
}

TEST_F(KvtUtilDeviceFile, PrecheckInputFileFindsTheDeviceThroughTheObjectFilePrecheck) {
    const std::string good = write_pof("in.pof");
    const ZOD_AVOICE* device = nullptr;
    std::string name, text;
    EXPECT_TRUE(KVT_UTIL::precheck_input_file(good, &device, name, text, false));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device, ZOD_AVOICE_INDEX::lookup_device("RDPLAIN"));
    EXPECT_TRUE(recorder.records().empty());
    device = nullptr;
    EXPECT_FALSE(KVT_UTIL::precheck_input_file((dir / "none.sof").string(), &device, name, text, false));
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(recorder.records().empty());  // the precheck's own message
}

TEST_F(KvtUtilFile, ReservedLayoutsComeFromTheInstalledTable) {
    EXPECT_TRUE(KVT_UTIL::get_reserved_mbrs(13, 73, 5, "", false, false, KVT_FILE_TYPE_RBF, true).empty());
    EXPECT_TRUE(KVT_UTIL::get_reserved_partitions(13, 73, 5, false, false, KVT_FILE_TYPE_RBF).empty());
    EXPECT_FALSE(KVT_UTIL::mbr_is_add_partition_enabled("M1"));

    KVT_UTIL_PARTITION_INFO boot{"BOOT", "0x0", "0xFFFF", 65536, true, true};
    KVT_UTIL_MBR_INFO m1{"M1", "GPT", "0x0", "0x1FF", {boot}, false};
    KVT_UTIL_MBR_INFO m2{"M2", "GPT", "0x200", "0x3FF", {}, true};
    KVT_UTIL_TEST::install_reserved_layouts({
        {13, 73, 5, "FLASH_A", {m1, m2}, {boot}},
        {17, 12, 3971, "", {}, {boot, boot}},
    });
    const auto mbrs = KVT_UTIL::get_reserved_mbrs(13, 73, 5, "FLASH_A", false, false, KVT_FILE_TYPE_RBF, true);
    ASSERT_EQ(mbrs.size(), 2u);
    EXPECT_EQ(mbrs[0].partitions.at(0).id, "BOOT");
    EXPECT_TRUE(KVT_UTIL::get_reserved_mbrs(13, 73, 5, "FLASH_B", false, false, KVT_FILE_TYPE_RBF, true).empty());
    EXPECT_TRUE(KVT_UTIL::get_reserved_mbrs(13, 73, 6, "FLASH_A", false, false, KVT_FILE_TYPE_RBF, true).empty());
    EXPECT_EQ(KVT_UTIL::get_reserved_partitions(13, 73, 5, false, false, KVT_FILE_TYPE_RBF).size(), 1u);
    EXPECT_EQ(KVT_UTIL::get_reserved_partitions(17, 12, 3971, false, false, KVT_FILE_TYPE_RBF).size(), 2u);
    EXPECT_FALSE(KVT_UTIL::mbr_is_add_partition_enabled("M1"));
    EXPECT_TRUE(KVT_UTIL::mbr_is_add_partition_enabled("M2"));
    KVT_UTIL_TEST::restore();
    EXPECT_TRUE(KVT_UTIL::get_reserved_partitions(17, 12, 3971, false, false, KVT_FILE_TYPE_RBF).empty());
}

}  // namespace

}  // namespace kvt_util_file_test
