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

// The text of docs/brenna.md between the marker lines `begin` and `end`.
std::string documented(const std::string& begin, const std::string& end) {
    const std::string doc = test_support::read_text(std::string(VELLUM_SOURCE_DIR) + "/docs/brenna.md");
    const size_t from = doc.find(begin);
    const size_t to = doc.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) return "(markers missing)";
    return doc.substr(from + begin.size(), to - from - begin.size());
}

// docs/brenna.md holds the two renderings of the option rows and tables
// between their markers: "Which outputs read an option" (the columns of
// the option database) and "Options a road would drop" (the option-use
// tables); on a change the expected text is printed to paste there.
TEST(KvtOptionUse, TheDocumentationHoldsTheTables) {
    EXPECT_EQ(documented("<!-- option-reads table: kvt_option_reads_markdown() -->\n",
                         "<!-- end of option-reads table -->\n"),
              kvt_option_reads_markdown())
        << "docs/brenna.md should read:\n"
        << kvt_option_reads_markdown();
    EXPECT_EQ(documented("<!-- option-use table: kvt_option_use_markdown() -->\n", "<!-- end of option-use table -->\n"),
              kvt_option_use_markdown())
        << "docs/brenna.md should read:\n"
        << kvt_option_use_markdown();
}

// The kinds of an option are columns of its row: the security kind is
// exactly what the security options' setters take (kvt_util_security.cpp),
// and an option no road reads is hidden from brenna -l.
TEST(KvtOptionUse, TheOptionsKindsAreColumnsOfItsRow) {
    for (int parameter = 0; parameter <= KVT_CMD_PARAM_BITSTREAM_ID; ++parameter) {
        const std::string name = KVT_DB::get_option_name(parameter);
        EXPECT_EQ(KVT_DB::has_kind(parameter, KVT_KIND_SECURITY), kvt_security_option(parameter)) << name;
        if (!name.empty() && KVT_DB::get_reading_roads(parameter) == 0) {
            EXPECT_TRUE(KVT_DB::get_hidden(parameter)) << name;
        }
        // A secondary file's option stands beside the output file's of the
        // same name.
        if (const int twin = KVT_DB::get_twin(parameter)) {
            EXPECT_EQ(KVT_DB::get_option_name(twin), name);
        }
    }
    // The security options are read beside object files and key-programming
    // files; the on-die options beside object files alone.
    EXPECT_EQ(KVT_DB::get_reading_roads(KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1),
              uint32_t{KVT_ROAD_OBJECT_FILES | KVT_ROAD_KEY_PROGRAMMING});
    EXPECT_EQ(KVT_DB::get_reading_roads(KVT_CMD_PARAM_FLASH_DEVICE_FALLBACK_ADDRESS), uint32_t{KVT_ROAD_OBJECT_FILES});
    EXPECT_TRUE(KVT_DB::has_kind(KVT_CMD_PARAM_FLASH_DEVICE_FALLBACK_ADDRESS, KVT_KIND_ON_DIE));
}

// A value asks for nothing in any spelling of it: a switch on or 1, a
// number in any base, an enumerator in any case; and the scheme a road
// takes without "mode" is the road's own.
TEST(KvtOptionUse, AValueThatAsksForNothingIsReadInAnySpelling) {
    KVT_ROAD_FACTS rbf;
    rbf.type = KVT_FILE_TYPE_RBF;
    EXPECT_TRUE(kvt_asks_for_nothing(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE, "1", rbf));
    EXPECT_TRUE(kvt_asks_for_nothing(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE, "ON", rbf));
    EXPECT_FALSE(kvt_asks_for_nothing(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE, "off", rbf));
    EXPECT_TRUE(kvt_asks_for_nothing(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR, "0x0", rbf));
    EXPECT_FALSE(kvt_asks_for_nothing(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR, "0x10", rbf));
    EXPECT_TRUE(kvt_asks_for_nothing(KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING, "signing_none", rbf));
    // A number that switches a feature on asks for something whatever it
    // is.
    EXPECT_FALSE(kvt_asks_for_nothing(KVT_CMD_PARAM_FLASH_DEVICE_WATCHDOG_VALUE, "0", rbf));
    EXPECT_FALSE(kvt_asks_for_nothing(KVT_CMD_PARAM_FLASH_DEVICE_FALLBACK_ADDRESS, "0", rbf));
    KVT_ROAD_FACTS helper;
    helper.type = KVT_FILE_TYPE_HELPER_IMAGE;
    EXPECT_EQ(kvt_option_inert(KVT_CMD_PARAM_SETTINGS_MODE, helper), "ACTIVE_SERIAL_X4");
    KVT_ROAD_FACTS jam;
    jam.type = KVT_FILE_TYPE_JAM;
    EXPECT_EQ(kvt_option_inert(KVT_CMD_PARAM_SETTINGS_MODE, jam), "");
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
