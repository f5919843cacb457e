// vellum's XML module as a program linked to the shared libvellum meets it:
// Xerces-C and the libraries it brings are not loaded until the first XML
// document is read, and then the module comes from libvellum's own folder.
// The settings-document tree read through it: every outcome, and a document
// nested far deeper than any settings file is read and freed without
// recursion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "pgmio_xml_tree_export.h"

namespace xml_module_shared_test {

namespace {

// The files mapped into this process (/proc/self/maps), one line each.
std::vector<std::string> mapped_files() {
    std::vector<std::string> files;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) files.push_back(line.substr(slash));
    }
    return files;
}

bool mapped(const std::string& part) {
    for (const std::string& f : mapped_files())
        if (f.find(part) != std::string::npos) return true;
    return false;
}

PGMIO_XML_TREE read(const std::string& text) {
    PGMIO_XML_TREE tree;
    pgmio_xml_read_tree(text.data(), text.size(), "doc.kvt", tree);
    return tree;
}

TEST(XML_MODULE, LoadedFromTheLibrarysFolderWhenTheFirstDocumentIsRead) {
    EXPECT_FALSE(mapped("libxerces-c")) << "Xerces-C is loaded before any XML is read";
    EXPECT_FALSE(mapped("libvellum_xml.so"));
    EXPECT_FALSE(mapped("libcurl"));

    const PGMIO_XML_TREE tree = read("<KVT version=\"1\"/>");
    ASSERT_EQ(tree.status, PGMIO_XML_TREE::READ) << tree.text;

    const std::string module =
        (std::filesystem::path(VELLUM_LIBVELLUM).parent_path() / "libvellum_xml.so").string();
    EXPECT_TRUE(mapped(module)) << module;
    EXPECT_TRUE(mapped("libxerces-c"));
}

TEST(XML_MODULE, TreeReadGivesEachOutcome) {
    struct CASE {
        const char* what;
        std::string text;
        PGMIO_XML_TREE::STATUS status;
        int line;
        std::string part;  // part of the error text
    };
    const std::vector<CASE> cases = {
        {"a document", "<KVT version=\"1\"><a>x</a></KVT>", PGMIO_XML_TREE::READ, 0, ""},
        {"a document type declaration", "<?xml version=\"1.0\"?>\n<!DOCTYPE KVT [<!ENTITY e \"v\">]>\n<KVT/>",
         PGMIO_XML_TREE::DOCTYPE, 2, ""},
        {"an external entity", "<!DOCTYPE KVT SYSTEM \"/etc/passwd\"><KVT/>", PGMIO_XML_TREE::DOCTYPE, 1, ""},
        {"an unclosed element", "<KVT>\n<a>\n</KVT>", PGMIO_XML_TREE::NOT_WELL_FORMED, 3, "a"},
        {"no document", "", PGMIO_XML_TREE::NOT_WELL_FORMED, 0, ""},
    };
    for (const CASE& c : cases) {
        const PGMIO_XML_TREE tree = read(c.text);
        EXPECT_EQ(tree.status, c.status) << c.what << ": " << tree.text;
        if (c.status != PGMIO_XML_TREE::READ) {
            EXPECT_TRUE(tree.nodes.empty()) << c.what;
            if (c.line != 0) {
                EXPECT_EQ(tree.line, c.line) << c.what;
            }
            EXPECT_NE(tree.text.find(c.part), std::string::npos) << c.what << ": " << tree.text;
        }
    }
    // The shape of a read document: elements with their attributes (in the
    // parser's order), text and CDATA as text nodes, comments and
    // processing instructions left out.
    const PGMIO_XML_TREE tree =
        read("<KVT version=\"1\" b=\"caf\xc3\xa9\"><!-- c --><a>x<![CDATA[<y>]]></a><?pi z?><b/></KVT>");
    ASSERT_EQ(tree.status, PGMIO_XML_TREE::READ);
    ASSERT_EQ(tree.nodes.size(), 5u);
    const PGMIO_XML_TREE_NODE& root = tree.nodes[0];
    EXPECT_TRUE(root.element);
    EXPECT_EQ(root.name, "KVT");
    const std::set<std::pair<std::string, std::string>> attributes(root.attributes.begin(), root.attributes.end());
    EXPECT_EQ(attributes, (std::set<std::pair<std::string, std::string>>{{"version", "1"}, {"b", "caf\xc3\xa9"}}));
    ASSERT_NE(root.first_child, PGMIO_XML_TREE_NODE::NONE);
    const PGMIO_XML_TREE_NODE& a = tree.nodes[root.first_child];
    EXPECT_EQ(a.name, "a");
    ASSERT_NE(a.first_child, PGMIO_XML_TREE_NODE::NONE);
    const PGMIO_XML_TREE_NODE& x = tree.nodes[a.first_child];
    EXPECT_FALSE(x.element);
    EXPECT_EQ(x.text, "x");
    ASSERT_NE(x.next_sibling, PGMIO_XML_TREE_NODE::NONE);
    EXPECT_EQ(tree.nodes[x.next_sibling].text, "<y>");
    ASSERT_NE(a.next_sibling, PGMIO_XML_TREE_NODE::NONE);
    const PGMIO_XML_TREE_NODE& b = tree.nodes[a.next_sibling];
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.first_child, PGMIO_XML_TREE_NODE::NONE);
    EXPECT_EQ(b.next_sibling, PGMIO_XML_TREE_NODE::NONE);
}

// 200,000 nested elements: a recursive copy or free would run off the
// stack; the tree holds every level, each the only child of the one above.
TEST(XML_MODULE, DeepDocumentIsReadWithoutRecursion) {
    constexpr size_t levels = 200000;
    std::string text = "<KVT>";
    text.reserve(levels * 7 + 16);
    for (size_t i = 0; i < levels; ++i) text += "<a>";
    for (size_t i = 0; i < levels; ++i) text += "</a>";
    text += "</KVT>";
    const PGMIO_XML_TREE tree = read(text);
    ASSERT_EQ(tree.status, PGMIO_XML_TREE::READ) << tree.text;
    ASSERT_EQ(tree.nodes.size(), levels + 1);
    size_t depth = 0;
    for (size_t at = 0; tree.nodes[at].first_child != PGMIO_XML_TREE_NODE::NONE; at = tree.nodes[at].first_child) {
        EXPECT_EQ(tree.nodes[at].next_sibling, PGMIO_XML_TREE_NODE::NONE);
        ++depth;
    }
    EXPECT_EQ(depth, levels);
}

}  // namespace

}  // namespace xml_module_shared_test
