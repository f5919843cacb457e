// The programming-file trace texts: each formatter's text, traced at level 2
// with "%s" and returned, for values at the edges of their types.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "noticer/noticer.h"
#include "pgmio_output_writers.h"

namespace trace_texts_test {

namespace {

TEST(TraceTexts, EachFormatterTracesItsText) {
    struct CASE {
        const char* name;
        std::function<std::string()> format;
        const char* text;
    };
    const CASE cases[] = {
        {"user flash size", [] { return pgmio_format_unvm_size_read_message(-1); },
         "Reading UNVM_AVAILABLE_SIZE TAG and store it to bitfield...-1"},
        {"PR id in upper case without leading zeros", [] { return pgmio_format_prpof_id_read_message(0x1A2B); },
         "Reading PRPOF ID TAG and store it to bitfield...PRPOF ID is 0x1A2B"},
        {"programming mode", [] { return pgmio_format_prog_mode_read_message(13); },
         "Reading PROG_MODE TAG and store it to bitfield...PROG_MODE is 13"},
        {"ICB size", [] { return pgmio_format_icb_info_read_message(2147483647); },
         "Reading PGMIO_PTAG_ICB_INFO TAG and store it to bitfield...size=2147483647 bytes"},
        {"read pair, no blanks", [] { return pgmio_format_address_pair_read_message(0xFFFFFFFFu, 0xab); },
         "    0xFFFFFFFF:0xAB"},
        {"written pair, blanks, negative as 32 bits",
         [] { return pgmio_format_address_pair_write_message(-1, 0x10); }, "    0xFFFFFFFF : 0x10"},
        {"CRC with eight digits", [] { return pgmio_format_rbf_crc_message(0xAB, 4096); },
         "RBF crc32 = 0x000000AB bit_size = 4096"},
    };
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(2));
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        MSG_RECORDER recorder;
        EXPECT_EQ(c.format(), c.text);
        ASSERT_EQ(recorder.debug_records().size(), 1u);
        EXPECT_EQ(recorder.debug_records()[0].module, "PGMIO");
        EXPECT_EQ(recorder.debug_records()[0].level, 2u);
        EXPECT_EQ(recorder.debug_records()[0].text, c.text);
        EXPECT_TRUE(recorder.records().empty());
    }
    // Below level 2 nothing is shown; the text is still the answer.
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(1));
    MSG_RECORDER quiet;
    EXPECT_EQ(pgmio_format_prog_mode_read_message(7), "Reading PROG_MODE TAG and store it to bitfield...PROG_MODE is 7");
    EXPECT_TRUE(quiet.debug_records().empty());
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(0));
}

}  // namespace

}  // namespace trace_texts_test
