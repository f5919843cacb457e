// The engine's array writer: the hexadecimal, small and compressed forms,
// their thresholds, digit order and line feeds, and the alphabet text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stapl/uni_engine_gen_fixture.h"

namespace {

using uni_gen::PEER;
using UniEngineArrays = uni_gen::UniEngineGen;

TEST_F(UniEngineArrays, UncompressedBytesGiveTheHexForm) {
    const struct {
        const char* name;
        unsigned char byte;
        uint64_t bits;
        const char* text;
    } cases[] = {
        {"8 bits", 0xA5, 8, "BOOLEAN N[8] = $\nA5;\n\n"},
        {"6 bits", 0x3F, 6, "BOOLEAN N[6] = $\n3F;\n\n"},
        {"5 bits", 0x3F, 5, "BOOLEAN N[5] = $\n1F;\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_text();
        PEER::apl_write_buffer(engine(), "N", &c.byte, c.bits);
        EXPECT_EQ(text(), c.text);
    }
}

}  // namespace
