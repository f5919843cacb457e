// The chain-file word reader: words, quoted texts, comments, numbers, line
// counts, path characters by word mode, the end of input and reading across
// buffer refills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgmio_cdf_export.h"
#include "support/test_support.h"

namespace cdf_words_test {

namespace {

using test_support::TempDir;

class CdfWords : public ::testing::Test {
protected:
    std::string file(const std::string& text) {
        const auto path = m_dir / ("f" + std::to_string(m_n++) + ".cdf");
        test_support::write_text(path, text);
        return path.string();
    }
    // Every word until the end of input.
    std::vector<std::string> words(const std::string& text, unsigned mode = 0) {
        PGMIO_CDF_IFILE in(file(text), mode);
        std::vector<std::string> out;
        for (std::string w; in.read_word(w), !in.at_end();) out.push_back(w);
        return out;
    }

    TempDir m_dir;
    int m_n = 0;
};

using V = std::vector<std::string>;

TEST_F(CdfWords, WordsQuotesAndCommentsByMode) {
    struct CASE {
        const char* text;
        unsigned mode;
        V expected;
    };
    const CASE cases[] = {
        {"JedecChain;\n\tFileRevision(JESD32A);", 0, {"jedecchain", "filerevision", "jesd32a"}},
        {"PartName(\"My Part\") File(\"A/B.sof\")", 0, {"partname", "My Part", "file", "A/B.sof"}},
        {"a/*x\ny*/b c/**/d e/***/f", 0, {"a", "b", "c", "d", "e", "f"}},
        {"a/b x_y-z=Q,R", 0, {"a", "b", "x_y-z", "q", "r"}},
        {"a/b c:\\d.e", 1, {"a/b", "c:\\d.e"}},
        {"a/b c.d", 2, {"a/b", "c.d"}},
        {"a/b c.d", 3, {"a", "b", "c", "d"}},
        {"last", 0, {"last"}},  // a word at the very end keeps its last character
        {"\"open quote", 0, {"open quote"}},
        {"\"a /*b*/ c\"", 0, {"a   c"}},  // a comment inside quotes still counts as one blank
        {"", 0, {}},
    };
    for (const CASE& c : cases) EXPECT_EQ(words(c.text, c.mode), c.expected) << c.text << " mode " << c.mode;

    // A "/" that starts no comment is handed out as a character.
    PGMIO_CDF_IFILE in(file("a/b"), 0);
    EXPECT_EQ(in.next_char(), 'a');
    EXPECT_EQ(in.next_char(), '/');
    EXPECT_EQ(in.next_char(), 'b');
    EXPECT_FALSE(in.at_end());
}

TEST_F(CdfWords, EndingCharacterIsConsumedAndLinesAreCounted) {
    PGMIO_CDF_IFILE in(file("ab(cd)\n/* one\ntwo\n*/ef\n"), 0);
    std::string w;
    in.read_word(w);
    EXPECT_EQ(w, "ab");
    EXPECT_EQ(in.next_char(), 'c');  // "(" went with "ab"
    in.read_word(w);
    EXPECT_EQ(w, "d");
    EXPECT_EQ(in.line_count(), 0);
    in.read_word(w);
    EXPECT_EQ(w, "ef");
    EXPECT_EQ(in.line_count(), 4);  // two inside the comment, one before it, one ending "ef"
    in.read_word(w);
    EXPECT_TRUE(w.empty());
    EXPECT_TRUE(in.at_end());
    int n = 7;
    in.read_number(n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(in.next_char(), '0');
    EXPECT_TRUE(in.at_end());
}

TEST_F(CdfWords, NumbersFoldEveryWordCharacterAndWrapCleanly) {
    // 30 digits wrap in 32 bits (UBSan reports any signed overflow).
    const std::string thirty = "123456789012345678901234567890";
    uint32_t wrapped = 0;
    for (char ch : thirty) wrapped = wrapped * 10u + static_cast<uint32_t>(ch - '0');
    struct CASE {
        std::string text;
        int expected;
    };
    const CASE cases[] = {
        {"(42)", 42},
        {"1a", 59},      // 1 * 10 + ('a' - '0')
        {"7", 7},        // at the very end of the file
        {"\"12\"", 12},  // quotes are not special
        {thirty, static_cast<int>(wrapped)},
    };
    for (const CASE& c : cases) {
        PGMIO_CDF_IFILE in(file(c.text), 0);
        int n = -1;
        in.read_number(n);
        EXPECT_EQ(n, c.expected) << c.text;
    }
}

TEST_F(CdfWords, MissingFileIsNotOpenedAndGivesOnlyTheEnd) {
    PGMIO_CDF_IFILE in((m_dir / "absent.cdf").string(), 0);
    EXPECT_FALSE(in.opened());
    std::string w = "x";
    in.read_word(w);
    EXPECT_TRUE(w.empty());
    EXPECT_TRUE(in.at_end());
}

TEST_F(CdfWords, LongFileIsReadAcrossRefillsWithoutLossOrRepeat) {
    // Words of varying length, one spanning each refill boundary.
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; text.size() < 1200000; ++i) {
        std::string w = "w" + std::to_string(i);
        if (i % 7 == 0) w += "_" + std::string(static_cast<size_t>(i % 50), 'x');
        expected.push_back(w);
        text += w + ((i % 3) ? " " : "/* c */\n");
    }
    const auto got = words(text);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
    PGMIO_CDF_IFILE in(file(text), 0);
    for (std::string w; in.read_word(w), !in.at_end();) {
    }
    EXPECT_EQ(in.line_count(), static_cast<int32_t>((expected.size() + 2) / 3));
}

}  // namespace

}  // namespace cdf_words_test
