// The processor-system hand-off folder (pgmio_f2p_hps_isw.cpp) in a
// temporary project folder with an SRAM object file of the shipped HPS
// device SYNHPS32 written by the container writer: the folder and ID file
// (MD5 against coreutils' md5sum, CRC against a bit-serial python3
// reference), reruns, joined update messages, failing entities, the ID-file
// reader, names that would leave the hand-off root, links in the entity
// folder, and the HPS IOCSR file's single 11714.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <streambuf>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_hps_isw_hooks.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace f2p_hps_isw_test {

namespace {

namespace fs = std::filesystem;

const char* const UPDATE_TEXT =
    "The configuration of the Hard Processor Subsystem (HPS) within this design has changed.\n"
    "The Preloader software that initializes the HPS requires an update.\n"
    "Using %s, run the Quenmark to update your Preloader software";

std::string update(const std::string& folders) {
    std::string text = UPDATE_TEXT;
    text.replace(text.find("%s"), 2, folders);
    return "W 11713 " + text;
}
const std::string NO_UPDATE{
    "I 11878 Hard Processor Subsystem configuration has not changed and a Preloader software update is not "
    "required"};
const std::string PARSE_ERROR{"E 11712 Illegal value or string encountered while parsing ASM HPS string"};
std::string io_error(const std::string& path) { return "E 210006 Can't save or open file " + path; }

// The ID file's three lines.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::map<std::string, std::string> files_in(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = e.is_directory() ? "/" : "";
    return out;
}

class F2pHpsIswTest : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_cwd = fs::current_path();
        m_project = m_dir.path() / "project";
        fs::create_directories(m_project / "output_files");
        fs::create_directories(m_project / "hps");
        gen_test_set_project_dir_path(m_project.string());
        m_device = ZOD_AVOICE_INDEX::lookup_device("SYNHPS32");
        ASSERT_NE(m_device, nullptr);
        write_sof(m_project / "output_files" / "top.sof", 40);
        test_support::write_text(m_project / "hps" / "b.pre.xml", "<b/>\n");
        for (const char* name : {"a", "b", "c", "d", "e", "f"})
            test_support::write_text(m_project / "hps" / (std::string(name) + ".pre.h"),
                                     std::string("content of ") + name + "\n");
    }
    void TearDown() override {
        gen_test_set_project_dir_path("");
        SettingsFixture::TearDown();
        EXPECT_EQ(fs::current_path(), m_cwd);
    }

    // An SRAM object file of SYNHPS32 whose IOCSR area holds `cff_bits` bits.
    void write_sof(const fs::path& file, uint32_t cff_bits) {
        PGMIO_BITFIELD image("Programmer", 64, false, cff_bits, false, 0, false, 24, false);
        for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = uint8_t(i * 37u + 5u);
        for (uint32_t i = 0; i < (cff_bits + 7) / 8; ++i) image.get_cff_base_address()[i] = uint8_t(0xA5 ^ i);
        image.set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(3));
        PGMIO_POFIO pofio(m_device, "sof");
        ASSERT_TRUE(pofio.write_file(FIO_PATH(file.string()), &image, "SYNHPS32", nullptr, nullptr, nullptr, nullptr, 0,
                                     false, false, 0));
    }
    std::string hps(const std::string& file) const { return (m_project / "hps" / file).string(); }
    // "#name@<hps>/a;<hps>/b;" for each entity and its files.
    std::string entities(const std::vector<std::pair<std::string, std::vector<std::string>>>& list) const {
        std::string s;
        for (const auto& [name, files] : list) {
            s += "#" + name + "@";
            for (const std::string& f : files) s += hps(f) + ";";
        }
        return s;
    }
    std::string top_string() const { return entities({{"top", {"a.pre.h", "b.pre.xml"}}}); }
    bool run(const std::string& text) {
        m_messages.clear();
        return PGMIO_F2P::create_hps_isw(FIO_PATH((m_project / "output_files" / "top").string()), text, m_device);
    }
    std::vector<std::string> seen() const { return test_support::message_lines(m_messages); }
    fs::path folder(const std::string& entity) const { return m_project / "hps_isw_handoff" / entity; }

    MSG_RECORDER m_messages;
    test_support::TempDir m_dir;
    fs::path m_project;
    fs::path m_cwd;
    const ZOD_AVOICE* m_device = nullptr;
};

TEST_F(F2pHpsIswTest, FirstRunWritesTheFolderAndAnIdFileOfTheCascadedChecksums) {
    ASSERT_TRUE(run(top_string()));
    EXPECT_EQ(seen(), std::vector<std::string>{update("hps_isw_handoff/top/")});
    const fs::path top = folder("top");
    EXPECT_EQ(files_in(top),
              (std::map<std::string, std::string>{{"a.h", ""}, {"b.xml", ""}, {"top.hiof", ""}, {"id", ""}}));
    EXPECT_EQ(test_support::read_text(top / "a.h"), "content of a\n");

    const std::string files =
        (top / "top.hiof").string() + " " + (top / "a.h").string() + " " + (top / "b.xml").string();
    int status = 0;
    const std::string md5 = test_support::command_output("cat " + files + " | md5sum", status);
    ASSERT_EQ(status, 0);
    // The register of the ID file: reflected 0xC8DF352F, from 0, no final
    // XOR, bit by bit.
    const std::string crc = test_support::command_output(
        "/usr/bin/python3 -c \"import sys\nr = 0\nfor f in sys.argv[1:]:\n"
        "    for b in open(f, 'rb').read():\n        for i in range(8):\n"
        "            r = (r >> 1) ^ 0xC8DF352F if ((b >> i) ^ r) & 1 else r >> 1\n"
        "print('%08X' % r)\" " +
            files,
        status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(lines_of(top / "id"),
              (std::vector<std::string>{"Do not change the content of this file", "MD5 : " + md5.substr(0, 32),
                                        "CRC32 : 0x" + crc.substr(0, 8)}));
}

TEST_F(F2pHpsIswTest, RerunFindsTheSameChecksumsUntilOneByteChanges) {
    ASSERT_TRUE(run(top_string()));
    const std::string id = test_support::read_text(folder("top") / "id");
    ASSERT_TRUE(run(top_string()));
    EXPECT_EQ(seen(), std::vector<std::string>{NO_UPDATE});
    EXPECT_EQ(test_support::read_text(folder("top") / "id"), id);

    test_support::write_text(hps("b.pre.xml"), "<c/>\n");  // one byte differs
    ASSERT_TRUE(run(top_string()));
    EXPECT_EQ(seen(), std::vector<std::string>{update("hps_isw_handoff/top/")});
    EXPECT_NE(test_support::read_text(folder("top") / "id"), id);

    // An edited first line counts as no ID file.
    ASSERT_TRUE(run(top_string()));
    EXPECT_EQ(seen(), std::vector<std::string>{NO_UPDATE});
    std::string edited = test_support::read_text(folder("top") / "id");
    edited[0] = 'd';
    test_support::write_text(folder("top") / "id", edited);
    ASSERT_TRUE(run(top_string()));
    EXPECT_EQ(seen(), std::vector<std::string>{update("hps_isw_handoff/top/")});
}

TEST_F(F2pHpsIswTest, EntitiesNeedingAnUpdateAreJoinedInOrder) {
    const std::string two = entities({{"A", {"a.pre.h", "b.pre.h"}}, {"B", {"c.pre.h", "d.pre.h"}}});
    ASSERT_TRUE(run(two));
    EXPECT_EQ(seen(), std::vector<std::string>{update("hps_isw_handoff/A/ and \nhps_isw_handoff/B/")});

    const std::string three =
        entities({{"A", {"a.pre.h", "b.pre.h"}}, {"B", {"c.pre.h", "d.pre.h"}}, {"C", {"e.pre.h", "f.pre.h"}}});
    // A and B are up to date: only the new C is named.
    ASSERT_TRUE(run(three));
    EXPECT_EQ(seen(), std::vector<std::string>{update("hps_isw_handoff/C/")});
    fs::remove_all(m_project / "hps_isw_handoff");
    ASSERT_TRUE(run(three));
    EXPECT_EQ(seen(),
              std::vector<std::string>{update("hps_isw_handoff/A/, \nhps_isw_handoff/B/ and \nhps_isw_handoff/C/")});
    ASSERT_TRUE(run(three));
    EXPECT_EQ(seen(), std::vector<std::string>{NO_UPDATE});
    // Only A changed: the shared flag stays set, so B and C are named too.
    test_support::write_text(hps("a.pre.h"), "changed\n");
    ASSERT_TRUE(run(three));
    EXPECT_EQ(seen(),
              std::vector<std::string>{update("hps_isw_handoff/A/, \nhps_isw_handoff/B/ and \nhps_isw_handoff/C/")});
}

// A failing entity stops the walk: no later entity, no update message, and
// the result is false so the output step fails.
TEST_F(F2pHpsIswTest, AFailingEntityStopsTheWalkAndFails) {
    test_support::write_text(hps("plain.h"), "x\n");
    test_support::write_text(m_project / "nofolder.pre.h", "x\n");
    struct CASE {
        const char* name;
        std::string file;  // the second file of entity A
        std::string reported;
    };
    const CASE cases[] = {
        {"no .pre. in the name", hps("plain.h"), hps("plain.h")},
        {"no folder part", "nofolder.pre.h", "nofolder.pre.h"},
        {"post name \".\"", hps(".pre."), hps(".pre.")},
        {"post name \"..\"", hps(".pre.."), hps(".pre..")},
    };
    test_support::write_text(hps(".pre."), "x\n");
    test_support::write_text(hps(".pre.."), "x\n");
    for (const CASE& c : cases) {
        for (const auto& e : fs::directory_iterator(m_project))
            if (e.path().filename() == "hps_isw_handoff") fs::remove_all(e.path());
        const std::string text =
            "#A@" + hps("a.pre.h") + ";" + c.file + ";" + entities({{"B", {"c.pre.h", "d.pre.h"}}});
        EXPECT_FALSE(run(text)) << c.name;
        EXPECT_EQ(seen(), std::vector<std::string>{io_error(c.reported)}) << c.name;
        EXPECT_FALSE(fs::exists(folder("B"))) << c.name;
        EXPECT_FALSE(fs::exists(folder("A") / "id")) << c.name;
    }
}

TEST_F(F2pHpsIswTest, EmptyOrMalformedStringSkipSettingAndNoHpsDevice) {
    for (const std::string& text :
         {std::string(""), "top@" + hps("a.pre.h") + ";" + hps("b.pre.xml") + ";", "#top@" + hps("a.pre.h") + ";"}) {
        EXPECT_FALSE(run(text)) << text;
        EXPECT_EQ(seen(), std::vector<std::string>{PARSE_ERROR}) << text;
    }
    EXPECT_FALSE(fs::exists(m_project / "hps_isw_handoff"));
    // A device without HPS IOCSR data: nothing to hand off.
    m_device = ZOD_AVOICE_INDEX::lookup_device("SYNIMG16");
    ASSERT_NE(m_device, nullptr);
    EXPECT_TRUE(run(top_string()));
    EXPECT_FALSE(fs::exists(m_project / "hps_isw_handoff"));
    m_device = ZOD_AVOICE_INDEX::lookup_device("SYNHPS32");
    cfg_test_set_value("PGM_SKIP_HPS_ISW_GENERATION", "on");
    EXPECT_TRUE(run(top_string()));
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(fs::exists(m_project / "hps_isw_handoff"));
}

// Entity names come from the assembler's string; the entity folder is
// emptied recursively, so a name that is not one plain folder name fails
// that entity before anything is touched.
TEST_F(F2pHpsIswTest, EntityNamesThatLeaveTheRootTouchNothing) {
    fs::create_directories(m_project / "hps_isw_handoff" / "keep");
    fs::create_directories(m_project / "x");
    test_support::write_text(m_project / "x" / "keep.txt", "mine");
    test_support::write_text(m_project / "hps_isw_handoff" / "keep" / "k.txt", "mine");
    for (const char* name : {"../x", "..", ".", "", "a/b", "a\\b", "/x"}) {
        const std::string text = entities({{name, {"a.pre.h", "b.pre.h"}}});
        EXPECT_FALSE(run(text)) << name;
        EXPECT_EQ(seen(), std::vector<std::string>{PARSE_ERROR}) << name;
        EXPECT_EQ(test_support::read_text(m_project / "x" / "keep.txt"), "mine") << name;
        EXPECT_EQ(test_support::read_text(m_project / "hps_isw_handoff" / "keep" / "k.txt"), "mine") << name;
        EXPECT_TRUE(fs::exists(m_project / "output_files" / "top.sof")) << name;
        EXPECT_TRUE(fs::exists(hps("a.pre.h"))) << name;
    }
}

// Links in the entity folder are removed as links: their targets keep
// their bytes and mode; a link in place of the entity folder is replaced by
// a folder, and what it pointed to stays.
TEST_F(F2pHpsIswTest, LinksInTheEntityFolderAreNeverFollowed) {
    const fs::path outside = m_dir.path() / "outside";
    fs::create_directories(outside / "sub");
    test_support::write_text(outside / "file.txt", "keep me");
    test_support::write_text(outside / "sub" / "inner.txt", "keep me too");
    fs::permissions(outside / "file.txt", fs::perms::owner_read);

    ASSERT_TRUE(run(top_string()));
    fs::create_symlink(outside / "file.txt", folder("top") / "file_link");
    fs::create_directory_symlink(outside / "sub", folder("top") / "folder_link");
    fs::create_directories(folder("top") / "nested");
    fs::create_directory_symlink(outside, folder("top") / "nested" / "deep_link");
    test_support::write_text(folder("top") / "nested" / "old.txt", "old");
    const fs::path cwd = fs::current_path();
    ASSERT_TRUE(run(top_string()));
    EXPECT_EQ(fs::current_path(), cwd);
    EXPECT_EQ(files_in(folder("top")),
              (std::map<std::string, std::string>{{"a.h", ""}, {"b.xml", ""}, {"top.hiof", ""}, {"id", ""}}));
    EXPECT_EQ(test_support::read_text(outside / "file.txt"), "keep me");
    EXPECT_EQ(fs::status(outside / "file.txt").permissions(), fs::perms::owner_read);
    EXPECT_EQ(test_support::read_text(outside / "sub" / "inner.txt"), "keep me too");

    // The entity folder itself a link to a folder outside.
    fs::remove_all(folder("top"));
    fs::create_directory_symlink(outside, folder("top"));
    ASSERT_TRUE(run(top_string()));
    EXPECT_FALSE(fs::is_symlink(folder("top")));
    EXPECT_TRUE(fs::exists(folder("top") / "id"));
    EXPECT_EQ(test_support::read_text(outside / "file.txt"), "keep me");
    EXPECT_EQ(test_support::read_text(outside / "sub" / "inner.txt"), "keep me too");
    EXPECT_EQ(fs::current_path(), cwd);
    fs::permissions(outside / "file.txt", fs::perms::owner_all);
}

// A folder of the tree swapped for a link to a folder outside after the
// clearing listed it (another user who may write the hand-off folder can
// do that at any moment): the clearing reaches only what it opened, never
// the link's target. The swap is made when the debug line announcing that
// folder is written, just before its entries are read.
TEST_F(F2pHpsIswTest, AFolderSwappedForALinkDuringTheClearingIsNotFollowed) {
    const fs::path outside = m_dir.path() / "outside";
    const fs::path tree = m_dir.path() / "tree";
    const fs::path moved = m_dir.path() / "moved";
    fs::create_directories(outside);
    test_support::write_text(outside / "keep.txt", "keep me");
    fs::create_directories(tree / "nested");
    test_support::write_text(tree / "nested" / "n.txt", "n");
    test_support::write_text(tree / "f.txt", "f");

    // Watches the lines written to standard output.
    struct LINE_WATCH : std::streambuf {
        std::string line;
        std::function<void(const std::string&)> on_line;
        int overflow(int c) override {
            if (c == '\n') {
                on_line(line);
                line.clear();
            } else if (c != EOF) {
                line.push_back(static_cast<char>(c));
            }
            return c;
        }
    } watch;
    bool swapped = false;
    watch.on_line = [&](const std::string& line) {
        if (swapped || line != "Clearing directory " + (tree / "nested").string() + "/") return;
        fs::rename(tree / "nested", moved);
        fs::create_directory_symlink(outside, tree / "nested");
        swapped = true;
    };
    std::streambuf* const kept = std::cout.rdbuf(&watch);
    PGMIO_F2P::clear_current_directory(true, tree.string());
    std::cout.rdbuf(kept);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(test_support::read_text(outside / "keep.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(tree / "nested"));
    // What was opened is what was cleared, wherever it went.
    EXPECT_TRUE(fs::is_empty(moved));
}

// An entry swapped for a link after the clearing listed it and learnt its
// kind, before it acts on it (the latest moment another user can swap it):
// a folder for a link to a folder outside, a read-only file for a link to a
// read-only file outside. Neither target loses an entry or its mode; the
// moved folder, no longer in the tree, is not touched. A folder that turned
// into a link is not opened (the clearing fails there); a file that did is
// removed as the link.
TEST_F(F2pHpsIswTest, EntriesSwappedForLinksBetweenListingAndRemovalAreNotFollowed) {
    struct CASE {
        const char* entry;
        bool cleared;
    };
    for (const CASE& c : {CASE{"nested", false}, CASE{"f.txt", true}}) {
        SCOPED_TRACE(c.entry);
        const fs::path base = m_dir.path() / c.entry;
        const fs::path outside = base / "outside";
        const fs::path tree = base / "tree";
        const fs::path moved = base / "moved";
        fs::create_directories(outside);
        test_support::write_text(outside / "keep.txt", "keep me");
        fs::permissions(outside / "keep.txt", fs::perms::owner_read);
        fs::create_directories(tree / "nested");
        test_support::write_text(tree / "nested" / "n.txt", "n");
        test_support::write_text(tree / "f.txt", "f");
        fs::permissions(tree / "f.txt", fs::perms::owner_read);

        bool swapped = false;
        pgmio_f2p_test_before_clearing_entry([&](const std::string& path) {
            if (path != (tree / c.entry).string()) return;
            fs::rename(tree / c.entry, moved);
            if (fs::is_directory(moved)) {
                fs::create_directory_symlink(outside, tree / c.entry);
            } else {
                fs::create_symlink(outside / "keep.txt", tree / c.entry);
            }
            swapped = true;
        });
        const bool cleared = PGMIO_F2P::clear_current_directory(false, tree.string());
        pgmio_f2p_test_before_clearing_entry(nullptr);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(cleared, c.cleared);
        if (c.cleared) {
            EXPECT_TRUE(fs::is_empty(tree));
        }
        EXPECT_EQ(test_support::read_text(outside / "keep.txt"), "keep me");
        EXPECT_EQ(fs::status(outside / "keep.txt").permissions(), fs::perms::owner_read);
        EXPECT_EQ(test_support::read_text(fs::is_directory(moved) ? moved / "n.txt" : moved),
                  fs::is_directory(moved) ? "n" : "f");
        fs::permissions(outside / "keep.txt", fs::perms::owner_all);
    }
}

TEST_F(F2pHpsIswTest, DebugLinesGoToStandardOutput) {
    cfg_test_set_value("PGMIO_HPS_ISW_DEBUG", "on");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run(top_string()));
    ASSERT_TRUE(run(top_string()));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> id = lines_of(folder("top") / "id");
    ASSERT_EQ(id.size(), 3u);
    for (const std::string& line : std::vector<std::string>{
             "Entity : top", "   ISW File : " + hps("a.pre.h"),
             "Reading existing ID file " + (folder("top") / "id").string(),
             "Clearing directory " + (folder("top") / "").string(), "Cascaded MD5 : " + id[1].substr(6),
             "   Cascaded CRC : " + id[2].substr(10), "Writing ID file " + (folder("top") / "id").string()})
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line;
}

TEST_F(F2pHpsIswTest, BrokenCallerContractsAreInternalErrors) {
    const FIO_PATH output((m_project / "output_files" / "top").string());
    bool need_update = true;
    std::string folder;
    EXPECT_EQ(test_support::internal_error([&] {
                  PGMIO_F2P::check_hps_isw_exist(false, m_project.string(), "/x/", hps("a.pre.h"), need_update);
              }),
              "!need_update");
    need_update = false;
    EXPECT_EQ(test_support::internal_error(
                  [&] { PGMIO_F2P::create_individual_hps_isw(false, output, {"top"}, need_update, folder, false); }),
              "hps_list.size() >= 2");
    EXPECT_EQ(test_support::internal_error([&] {
                  PGMIO_F2P::create_individual_hps_isw(false, FIO_PATH(""), {"top", hps("a.pre.h")}, need_update,
                                                       folder, false);
              }),
              "!output_file.empty()");
}

TEST_F(F2pHpsIswTest, IdFileReader) {
    const fs::path at = m_dir.path() / "sig";
    fs::create_directories(at);
    const std::string folder_text = at.string() + "/";
    struct CASE {
        const char* name;
        std::string text;
        bool missing;
        std::string md5, crc;
    };
    const std::string header = "Do not change the content of this file\n";
    const CASE cases[] = {
        {"valid", header + "MD5 : abc\nCRC32 : 0x0000ABCD\n", false, "abc", "0000ABCD"},
        {"valid without the last line feed", header + "MD5 : m\nCRC32 : 0x1", false, "m", "1"},
        {"126 characters and a line feed", header + "MD5 : " + std::string(120, 'f') + "\nCRC32 : 0x1\n", false,
         std::string(120, 'f'), "1"},
        {"127 characters and a line feed", header + "MD5 : " + std::string(121, 'f') + "\nCRC32 : 0x1\n", true, "", ""},
        {"edited header", "Do not change the content of this file!\nMD5 : a\nCRC32 : 0x1\n", true, "", ""},
        {"MD5 line without its prefix", header + "MD5: a\nCRC32 : 0x1\n", true, "", ""},
        {"CRC line without 0x", header + "MD5 : a\nCRC32 : 1\n", true, "", ""},
        {"two lines", header + "MD5 : a\n", true, "", ""},
        {"empty", "", true, "", ""},
    };
    for (const CASE& c : cases) {
        test_support::write_text(at / "id", c.text);
        std::string md5 = "x", crc = "y";
        EXPECT_EQ(PGMIO_F2P::backup_hps_signature(false, folder_text, md5, crc), c.missing) << c.name;
        EXPECT_EQ(md5, c.missing ? "" : c.md5) << c.name;
        EXPECT_EQ(crc, c.missing ? "" : c.crc) << c.name;
    }
    fs::remove(at / "id");
    std::string md5 = "x", crc = "y";
    EXPECT_TRUE(PGMIO_F2P::backup_hps_signature(false, folder_text, md5, crc));
    EXPECT_EQ(md5 + crc, "");
}

// The user sees one 11714 whether the chain element posted it (an IOCSR
// area too short for the device's ranges) or refused without a message (a
// path of the wrong kind); a missing image is 210126.
TEST_F(F2pHpsIswTest, HpsIocsrFileFailuresPostOne11714) {
    const std::string gen_error{"E 11714 Can't generate HPS IOCSR file."};
    const fs::path good = m_project / "output_files" / "top.sof";
    const fs::path short_area = m_dir.path() / "short.sof";
    write_sof(short_area, 20);
    struct CASE {
        const char* name;
        fs::path image;
        std::string hiof;
        bool result;
        std::vector<std::string> messages;
    };
    const CASE cases[] = {
        {"written", good, (m_dir.path() / "ok.hiof").string(), true, {}},
        {"the element posts it", short_area, (m_dir.path() / "s.hiof").string(), false, {gen_error}},
        {"the element refuses silently", good, (m_dir.path() / "wrong.txt").string(), false, {gen_error}},
        {"no image",
         m_dir.path() / "none.sof",
         (m_dir.path() / "n.hiof").string(),
         false,
         {{"E 210126 Can't locate programming file " + (m_dir.path() / "none.sof").string()}}},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        EXPECT_EQ(PGMIO_F2P::create_hps_hiof(false, FIO_PATH(c.image.string()), c.hiof), c.result) << c.name;
        EXPECT_EQ(seen(), c.messages) << c.name;
        EXPECT_EQ(fs::exists(c.hiof), c.result) << c.name;
    }
}

}  // namespace

}  // namespace f2p_hps_isw_test
