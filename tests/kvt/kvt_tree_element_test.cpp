// The settings-tree root (DOR_EZOZEZ_XML_KVT_KVT) on progshared's element
// model: a fresh tree, filing children into the seven group lists, the
// internal errors of an empty group and of an unsupported child, the count
// rule, clearing and destruction; the attribute descriptor's construction
// checks; and vellum's name table of element ids.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "genshared/kvt_db.h"
#include "noticer/noticer.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_tree_element_test {

namespace {

using LIST = std::vector<DOR_EZOZEZ_XML_ELEMENT*> DOR_EZOZEZ_XML_KVT_KVT::*;

struct GROUP_CASE {
    uint32_t id;
    LIST list;
    const char* size_text;
};

const std::vector<GROUP_CASE> k_groups = {
    {335, &DOR_EZOZEZ_XML_KVT_KVT::settings, "settings.size()"},
    {499, &DOR_EZOZEZ_XML_KVT_KVT::raw_files, "raw_files.size()"},
    {501, &DOR_EZOZEZ_XML_KVT_KVT::assignments, "assignments.size()"},
    {505, &DOR_EZOZEZ_XML_KVT_KVT::certs, "certs.size()"},
    {507, &DOR_EZOZEZ_XML_KVT_KVT::bitstreams, "bitstreams.size()"},
    {509, &DOR_EZOZEZ_XML_KVT_KVT::flash_devices, "flash_devices.size()"},
    {514, &DOR_EZOZEZ_XML_KVT_KVT::output_files, "output_files.size()"},
};

DOR_EZOZEZ_XML_ELEMENT* element(uint32_t id) { return new DOR_EZOZEZ_XML_ELEMENT(id, id, 0, 0, "", "", nullptr); }

// The text of the internal error `fn` reports (module KVT_CMD), or "<none>".
std::string internal_error(const std::function<void()>& fn) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    std::string text = "<none>";
    try {
        fn();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.module, "KVT_CMD");
        text = e.text;
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return text;
}

TEST(KvtTree, FreshTreeHasEmptyGroupsAndTheVersionAttribute) {
    DOR_EZOZEZ_XML_KVT_KVT tree(521);
    EXPECT_EQ(tree.get_element_type(), 521u);
    EXPECT_EQ(tree.get_sub_class_type(), 521u);
    EXPECT_EQ(tree.get_flag1(), 0);
    EXPECT_EQ(tree.get_flag2(), 2);
    EXPECT_EQ(tree.get_name(), "KVT");
    for (const auto& group : k_groups) EXPECT_TRUE((tree.*group.list).empty()) << group.size_text;
    EXPECT_TRUE(tree.get_children().empty());
    EXPECT_EQ(tree.version, 0u);
    ASSERT_EQ(tree.get_attributes().size(), 1u);
    const DOR_EZOZEZ_XML_ATTRIBUTE& attribute = tree.get_attributes()[0];
    EXPECT_EQ(attribute.get_name(), "version");
    EXPECT_EQ(attribute.get_default(), "0");
    EXPECT_EQ(attribute.get_second(), "");
    EXPECT_EQ(attribute.get_value(), "");
    EXPECT_EQ(attribute.get_type(), 4);
    EXPECT_EQ(attribute.get_exist(), 0);
    EXPECT_EQ(attribute.get_member(), &tree.version);
    // The attribute writes through to the bound member.
    EXPECT_TRUE(tree.find_attribute("version")->set_value("1"));
    EXPECT_EQ(tree.version, 1u);
    EXPECT_FALSE(tree.find_attribute("version")->set_value("-1"));
    EXPECT_FALSE(tree.find_attribute("version")->set_value("18446744073709551616"));
    EXPECT_EQ(tree.version, 1u);
}

TEST(KvtTree, FilesChildrenFrontOrBackAndRemovesAtEitherEnd) {
    for (const auto& group : k_groups) {
        SCOPED_TRACE(group.size_text);
        DOR_EZOZEZ_XML_KVT_KVT tree(521);
        auto& list = tree.*group.list;
        DOR_EZOZEZ_XML_ELEMENT* a = element(group.id);
        DOR_EZOZEZ_XML_ELEMENT* b = element(group.id);
        DOR_EZOZEZ_XML_ELEMENT* c = element(group.id);
        tree.group_child(a, false, true);
        tree.group_child(b, false, true);
        tree.group_child(c, false, false);  // front
        EXPECT_EQ(list, (std::vector<DOR_EZOZEZ_XML_ELEMENT*>{c, a, b}));
        EXPECT_EQ(tree.get_children(), (std::vector<DOR_EZOZEZ_XML_ELEMENT*>{c, a, b}));

        // Removing at the back drops the last entry of the group even though
        // another child is passed; the base releases the child passed.
        tree.group_child(a, true, true);
        EXPECT_EQ(list, (std::vector<DOR_EZOZEZ_XML_ELEMENT*>{c, a}));
        EXPECT_EQ(tree.get_children(), (std::vector<DOR_EZOZEZ_XML_ELEMENT*>{c, b}));
        delete a;
        // At the front the first entry goes.
        tree.group_child(c, true, false);
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(tree.get_children(), (std::vector<DOR_EZOZEZ_XML_ELEMENT*>{b}));
        delete c;
    }
}

TEST(KvtTree, RemovingFromAnEmptyGroupIsTheGroupsInternalError) {
    for (const auto& group : k_groups) {
        DOR_EZOZEZ_XML_KVT_KVT tree(521);
        std::unique_ptr<DOR_EZOZEZ_XML_ELEMENT> child(element(group.id));
        EXPECT_EQ(internal_error([&] { tree.group_child(child.get(), true, true); }), group.size_text);
        EXPECT_EQ(internal_error([&] { tree.group_child(child.get(), true, false); }), group.size_text);
        EXPECT_TRUE(tree.get_children().empty());
    }
}

TEST(KvtTree, UnsupportedChildNamesElementAndChildAndLeavesTheBaseAlone) {
    DOR_EZOZEZ_XML_KVT_KVT tree(521);
    std::unique_ptr<DOR_EZOZEZ_XML_ELEMENT> one_output(element(515));
    EXPECT_EQ(internal_error([&] { tree.group_child(one_output.get(), false, true); }),
              "Element \"KVT\" does not support child element \"OUTPUT_FILE\"");
    EXPECT_TRUE(tree.get_children().empty());
    // The names come from the sub-class ids, not the element ids.
    DOR_EZOZEZ_XML_KVT_KVT other(335);
    std::unique_ptr<DOR_EZOZEZ_XML_ELEMENT> odd(new DOR_EZOZEZ_XML_ELEMENT(1, 424, 0, 0, "", "", nullptr));
    EXPECT_EQ(internal_error([&] { other.group_child(odd.get(), false, false); }),
              "Element \"SETTINGS\" does not support child element \"INTERNAL\"");
}

TEST(KvtTree, CountRuleAllowsEachGroupAtMostOnceCheckedInTableOrder) {
    DOR_EZOZEZ_XML_KVT_KVT tree(521);
    EXPECT_TRUE(tree.check_child_count());
    for (const auto& group : k_groups) tree.add_child(element(group.id));
    EXPECT_TRUE(tree.check_child_count());

    // Twice in output_files and settings: both reported, settings first.
    tree.add_child(element(514));
    tree.add_child(element(335), false);
    MSG_RECORDER recorder;
    EXPECT_FALSE(tree.check_child_count());
    ASSERT_EQ(recorder.records().size(), 2u);
    EXPECT_EQ(recorder.records()[0].id, 19516u);
    EXPECT_NE(recorder.records()[0].text.find("\"KVT\""), std::string::npos);
    EXPECT_NE(recorder.records()[0].text.find("\"SETTINGS\""), std::string::npos);
    EXPECT_NE(recorder.records()[1].text.find("\"OUTPUT_FILES\""), std::string::npos);
}

TEST(KvtTree, CountRuleEntriesAreExactCountsOrRanges) {
    DOR_EZOZEZ_XML_ELEMENT parent(500, 500, 0, 0, "", "", nullptr);
    for (int i = 0; i < 3; ++i) parent.add_child(element(5));
    MSG_RECORDER recorder;
    EXPECT_TRUE(parent.check_count(5, {{3}}));
    EXPECT_TRUE(parent.check_count(5, {{0}, {2, 4}}));
    EXPECT_TRUE(parent.check_count(6, {{0}, {1}}));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_FALSE(parent.check_count(5, {{0}, {1}}));
    EXPECT_FALSE(parent.check_count(5, {}));
    EXPECT_EQ(recorder.records().size(), 2u);
}

TEST(KvtTree, ClearThenDestroyFreesEveryChildOnce) {
    auto* tree = new DOR_EZOZEZ_XML_KVT_KVT(521);
    for (const auto& group : k_groups) {
        auto* g = element(group.id);
        g->add_child(element(group.id + 1));
        tree->add_child(g);
    }
    tree->clear_child_groups();
    for (const auto& group : k_groups) EXPECT_TRUE((tree->*group.list).empty());
    EXPECT_EQ(tree->get_children().size(), 7u);  // still owned by the base
    DOR_EZOZEZ_XML_ELEMENT* base = tree;
    delete base;  // through the virtual destructor; ASan reports any double free or leak
}

TEST(KvtTree, AttributeDescriptorConstructionChecks) {
    uint64_t member = 0;
    struct CASE {
        std::string name;
        uint8_t type;
        uint8_t exist;
        bool with_member;
        std::string error;
    };
    const std::vector<CASE> cases = {
        {"", 4, 0, true, "name.size()"},
        {"", 11, 3, false, "name.size()"},  // the name is checked first
        {"value", 11, 0, true, "type < PGM_XML_TYPE_INVALID"},
        {"value", 10, 3, true, "exist < PGM_XML_EXIST_INVALID"},
        {"__if_continue__", 0, 0, true, "ptr == NULL"},
        {"__if_skip__", 0, 0, true, "ptr == NULL"},
        {"__hidden__", 0, 0, true, "ptr == NULL"},
        {"value", 0, 0, false, "ptr != NULL"},
        {"value", 10, 2, true, "<none>"},
        {"__hidden__", 0, 1, false, "<none>"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(internal_error([&] {
                      DOR_EZOZEZ_XML_ATTRIBUTE attribute(c.name, "", "", c.type, c.exist,
                                                         c.with_member ? &member : nullptr);
                  }),
                  c.error)
            << c.name << " " << int(c.type) << " " << int(c.exist);
    }
}

TEST(KvtTree, NameTableHoldsTheFixedIdsOnceEach) {
    ASSERT_EQ(pgmio_xml_enum_count(), 523u);
    ASSERT_EQ(DOR_EZOZEZ_XML_UTIL::get_name_count(), 523u);  // installed when vellum loaded
    const std::vector<std::pair<uint32_t, std::string>> fixed = {
        {0, "_INVALID__"},   {1, "SECTOR"},         {335, "SETTINGS"},      {424, "INTERNAL"},
        {499, "RAW_FILES"},  {501, "ASSIGNMENTS"},  {505, "CERTS"},         {507, "BITSTREAMS"},
        {509, "FLASH_DEVICES"}, {514, "OUTPUT_FILES"}, {515, "OUTPUT_FILE"}, {521, "KVT"},
    };
    for (const auto& [id, name] : fixed) {
        EXPECT_EQ(pgmio_xml_enum_name(id), name);
        EXPECT_EQ(DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(id), name);
        EXPECT_EQ(DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(name, false), id);
    }
    std::set<std::string> seen;
    for (uint32_t id = 0; id < 523; ++id) EXPECT_TRUE(seen.insert(pgmio_xml_enum_name(id)).second) << id;
    EXPECT_EQ(std::string(pgmio_xml_enum_name(523)), "");
    EXPECT_EQ(DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(523), "");
    // Exact names only, unless the caller asks otherwise.
    EXPECT_EQ(DOR_EZOZEZ_XML_UTIL::convert_string_to_enum("kvt", false), 0u);
    EXPECT_EQ(DOR_EZOZEZ_XML_UTIL::convert_string_to_enum("kvt", true), 521u);
    EXPECT_EQ(DOR_EZOZEZ_XML_UTIL::convert_string_to_enum("", false), 0u);
    EXPECT_EQ(DOR_EZOZEZ_XML_UTIL::convert_string_to_enum("KVT ", false), 0u);
}

TEST(KvtTree, NameTableKnowsEveryEnumeratorOfTheBundledOptionDatabase) {
    for (int parameter = 1; parameter < 164; ++parameter) {
        for (const std::string& value : KVT_DB::get_enum_values(parameter))
            EXPECT_NE(DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(value, false), 0u) << parameter << " " << value;
    }
    for (KVT_FILE_TYPE type : KVT_DB::get_all_output_file_type_keys()) {
        const std::string name = KVT_DB::get_xml_enum_name(type);
        EXPECT_NE(DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(name, false), 0u) << type << " " << name;
    }
}

}  // namespace

}  // namespace kvt_tree_element_test
