// h/pgmio_output_name.h: which page and block names may go into an output
// file name, and the path it joins in the output folder.
#include <gtest/gtest.h>

#include <string>

#include "pgmio_output_name.h"

namespace output_name_test {

namespace {

struct NAME_CASE {
    const char* label;
    std::string text;
    bool part_plain;  // may stand inside a formed name
    bool name_plain;  // is a file name of its own
};

const NAME_CASE k_cases[] = {
    {"ordinary", "page_a", true, true},
    {"with_dots", "a..b.core.rbf", true, true},
    {"empty", "", true, false},
    {"dot", ".", true, false},
    {"dot_dot", "..", true, false},
    {"parent_folder", "../x", false, false},
    {"absolute", "/tmp/x", false, false},
    {"trailing_separator", "x/", false, false},
    {"backslash", "..\\x", false, false},
    {"nul_inside", std::string("a\0b", 3), false, false},
    {"nul_alone", std::string(1, '\0'), false, false},
};

TEST(OutputName, DecidesPartsAndNames) {
    for (const NAME_CASE& c : k_cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pgmio_output_name_part_is_plain(c.text), c.part_plain);
        EXPECT_EQ(pgmio_output_name_is_plain(c.text), c.name_plain);
    }
}

TEST(OutputName, JoinsOnlyPlainNames) {
    std::string path = "unchanged";
    EXPECT_TRUE(pgmio_output_name_in_folder("/out/", "base_p_page1.core.rbf", &path));
    EXPECT_EQ(path, "/out/base_p_page1.core.rbf");

    path = "unchanged";
    EXPECT_FALSE(pgmio_output_name_in_folder("/out/", "base_../x_page1.core.rbf", &path));
    EXPECT_EQ(path, "unchanged");
    EXPECT_FALSE(pgmio_output_name_in_folder("/out/", "..", &path));
    EXPECT_EQ(path, "unchanged");
}

}  // namespace

}  // namespace output_name_test
