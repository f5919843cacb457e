// The option-use tables (pgm/genshared/kvt_util_option_use.cpp) as their
// readers see them: docs/brenna.md holds their rendering, brenna -l's
// descriptions end with their sentences, and no security option is ever
// accepted without an effect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "genshared/genshared.h"
#include "genshared/kvt_util_option_use.h"
#include "genshared/kvt_util_security.h"
#include "support/test_support.h"

namespace kvt_option_use_test {

const char* const k_begin = "<!-- option-use table: kvt_option_use_markdown() -->\n";
const char* const k_end = "<!-- end of option-use table -->\n";

// docs/brenna.md, "Options a road would drop", between its markers, is the
// tables' rendering; on a change of the tables the expected text is
// printed to paste there.
TEST(KvtOptionUse, TheDocumentationHoldsTheTables) {
    const std::string doc = test_support::read_text(std::string(VELLUM_SOURCE_DIR) + "/docs/brenna.md");
    const size_t begin = doc.find(k_begin);
    const size_t end = doc.find(k_end);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const size_t from = begin + std::string(k_begin).size();
    const std::string documented = doc.substr(from, end - from);
    EXPECT_EQ(documented, kvt_option_use_markdown()) << "docs/brenna.md should read:\n" << kvt_option_use_markdown();
}

// brenna -l describes an option with the rows of the tables: use_relative
// by the main-image pointers it acts on, not by addresses of a
// hexadecimal output.
TEST(KvtOptionUse, TheListingsDescriptionsEndWithTheRows) {
    const int use_relative = KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE;
    const std::string help = kvt_option_use_help(use_relative);
    ASSERT_FALSE(help.empty());
    const std::string description = KVT_DB::get_description(use_relative);
    EXPECT_THAT(description, testing::EndsWith(help));
    EXPECT_THAT(description, testing::HasSubstr("main-image pointers"));
    EXPECT_THAT(description, testing::Not(testing::HasSubstr("hexadecimal output and")));
    EXPECT_THAT(help, testing::HasSubstr("No effect beside an object file"));
    // An option without rows keeps its description.
    EXPECT_EQ(kvt_option_use_help(KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ), "");
}

// A security option is carried out or refused, never accepted without an
// effect; the one row allowed is encryption beside a key-programming file,
// which carries its key by definition.
TEST(KvtOptionUse, NoSecurityOptionHasANoEffectRow) {
    for (const auto& [parameter, outputs] : kvt_option_no_effect_rows()) {
        const std::string name = KVT_DB::get_option_name(parameter);
        if (name == "encryption" && outputs == "a key-programming file (.ekp)") continue;
        EXPECT_FALSE(kvt_security_option(parameter)) << name << " beside " << outputs;
        for (const char* word : {"key", "sign", "encrypt", "password", "hek", "hky", "pem", "security", "entropy"})
            EXPECT_EQ(name.find(word), std::string::npos) << name << " beside " << outputs;
    }
}

}  // namespace kvt_option_use_test
