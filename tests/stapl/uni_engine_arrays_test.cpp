// The engine's array writer: the hexadecimal, small and compressed forms,
// their thresholds, digit order and line feeds, and the alphabet text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "stapl/jam_array_decode.h"
#include "stapl/uni_engine_gen_fixture.h"
#include "support/test_support.h"

namespace uni_engine_arrays_test {

namespace {

// The bytes of array `name` of `text` as the project's independent STAPL
// checker decodes them, in upper-case hexadecimal; its complaint otherwise.
std::string checker_dump(const std::string& text, const std::string& name, const std::filesystem::path& dir) {
    const std::string file = (dir / "dump.jam").string();
    test_support::write_text(file, text);
    const std::string command = "/usr/bin/python3 " +
                                (std::filesystem::path(VELLUM_SOURCE_DIR) / "tools" / "staplcheck.py").string() +
                                " --dump " + name + " " + file + " 2>&1";
    int status = 0;
    std::string out = test_support::command_output(command, status);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string hex_of(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

using uni_gen::PEER;
using test_support::internal_error;
using UniEngineArrays = uni_gen::UniEngineGen;
using BYTES = std::vector<unsigned char>;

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

TEST_F(UniEngineArrays, HexDigitsRunFromTheTopWithALineFeedEvery256Bits) {
    // 300 bits: 75 digits, the line feed after the 64th.
    BYTES data(38, 0);
    data[0] = 0x0E;          // last digit E
    data[37] = 0xF9;         // bits 296-299 (digit 9); bits above 299 are not read
    PEER::apl_write_buffer(engine(), "N", data.data(), 300);
    EXPECT_EQ(text(), "BOOLEAN N[300] = $\n9" + std::string(63, '0') + "\n" + std::string(10, '0') + "E;\n\n");

    // 258 bits: 65 digits, the first holding bits 257-256, the line feed
    // before the last digit (bit 2 completes the first 256 bits from the top).
    clear_text();
    BYTES wide(33, 0);
    wide[0] = 0x01;
    wide[32] = 0xFF;  // only bits 256 and 257 belong to the array
    PEER::apl_write_buffer(engine(), "N", wide.data(), 258);
    EXPECT_EQ(text(), "BOOLEAN N[258] = $\n3" + std::string(63, '0') + "\n1;\n\n");
}

// How often the compressor was offered data, and what it answers.
int g_offers = 0;
uint32_t g_answer = 0;
uint32_t count_offers(const unsigned char*, uint32_t, unsigned char* out, uint32_t capacity, SVFE_CONVERSION_MODE) {
    ++g_offers;
    // A stream of g_answer bytes: byte k is k * 5 + 3.
    for (uint32_t k = 0; k < g_answer && k < capacity; ++k) out[k] = static_cast<unsigned char>(k * 5 + 3);
    return g_answer;
}

TEST_F(UniEngineArrays, CompressionIsOfferedFrom128BytesAndUsedOnlyWhenItShrinks) {
    PEER::set_compress(engine(), true);
    PEER::set_compress_hook(engine(), &count_offers);
    const BYTES data(200, 0x5A);
    const struct {
        const char* name;
        uint64_t bits;
        uint32_t answer;
        int offers;
        const char* start;
        const char* end;
    } cases[] = {
        {"1016 bits: small form, no offer", 1016, 10, 0, "BOOLEAN N[1016] = $\n", "5A;\n"},
        {"1017 bits: offered, no gain", 1017, 0, 1, "BOOLEAN N[1017] = $\n", "5A;\n\n"},
        {"as long as the input", 1600, 200, 1, "BOOLEAN N[1600] = $\n", "5A;\n\n"},
        {"overflow marker", 1600, 0xFFFFFFFFu, 1, "BOOLEAN N[1600] = $\n", "5A;\n\n"},
        {"shorter than the input", 1600, 199, 1, "BOOLEAN N[1600] = @\n", ";\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_text();
        g_offers = 0;
        g_answer = c.answer;
        PEER::apl_write_buffer(engine(), "N", data.data(), c.bits);
        EXPECT_EQ(g_offers, c.offers);
        EXPECT_TRUE(text().starts_with(c.start)) << text();
        EXPECT_TRUE(text().ends_with(c.end)) << text();
        if (std::string(c.end) == "5A;\n") {
            EXPECT_FALSE(text().ends_with(";\n\n"));
        }
    }
    // The small form is for STAPL text and byte code only.
    PEER::set_conversion_mode(engine(), SVF_ISC_2);
    EXPECT_EQ(internal_error([&] { PEER::apl_write_buffer(engine(), "N", data.data(), 1016); }),
              "(m_conversion_mode == SVF_JAM_2) || (m_conversion_mode == SVF_JBC_2)");
}

TEST_F(UniEngineArrays, CompressedBytesGiveSixBitCharactersSixtyFourALine) {
    PEER::set_compress(engine(), true);
    PEER::set_compress_hook(engine(), &count_offers);
    const BYTES data(1000, 0);
    for (const uint32_t n : {48u, 49u}) {
        SCOPED_TRACE(n);
        clear_text();
        g_answer = n;
        PEER::apl_write_buffer(engine(), "N", data.data(), 8000);
        const std::string head = "BOOLEAN N[8000] = @\n";
        ASSERT_TRUE(text().starts_with(head)) << text();
        const std::string body = text().substr(head.size());
        // 48 bytes are 64 characters; 49 bytes 66, the last of 2 bits.
        const std::string chars = n == 48 ? body.substr(0, 64) : body.substr(0, 64) + body.substr(65, 2);
        EXPECT_EQ(body, n == 48 ? chars + "\n;\n\n" : chars.substr(0, 64) + "\n" + chars.substr(64) + ";\n\n");
        BYTES stream(n);
        for (uint32_t k = 0; k < n; ++k) stream[k] = static_cast<unsigned char>(k * 5 + 3);
        BYTES decoded = jam_decode::alphabet_to_bytes(chars);
        decoded.resize(n);
        EXPECT_EQ(decoded, stream);
    }
}

TEST_F(UniEngineArrays, RealCompressorArraysDecodeToTheirInput) {
    PEER::set_compress(engine(), true);
    std::mt19937 random(37);
    BYTES noise(200);
    for (unsigned char& b : noise) b = static_cast<unsigned char>(random());
    BYTES text_like;
    for (int i = 0; text_like.size() < 5000; ++i) {
        const std::string word = "ROW" + std::to_string(i % 17) + ";";
        text_like.insert(text_like.end(), word.begin(), word.end());
    }
    const struct {
        const char* name;
        BYTES data;
        uint64_t bits;
        char form;
    } cases[] = {
        {"200 random bytes stay hexadecimal", noise, 1600, '$'},
        {"128 equal bytes", BYTES(128, 0xC3), 1024, '@'},
        {"repeating text", text_like, 8 * 5000, '@'},
        {"repeating text, a partial last byte", text_like, 8 * 4999 + 3, '@'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_text();
        PEER::apl_write_buffer(engine(), "N", c.data.data(), c.bits);
        EXPECT_TRUE(text().ends_with(";\n\n"));
        const auto declared = jam_decode::declarations(text());
        ASSERT_EQ(declared.count("N"), 1u);
        EXPECT_EQ(declared.at("N").form, c.form);
        uint64_t bits = 0;
        EXPECT_EQ(jam_decode::array_bits(text(), "N", &bits), jam_decode::masked(c.data, c.bits));
        EXPECT_EQ(bits, c.bits);
        if (c.bits % 8 == 0) {
            const std::string dumped = checker_dump(text(), "N", m_dir.path());
            EXPECT_TRUE(dumped == hex_of(jam_decode::masked(c.data, c.bits))) << dumped.substr(0, 200);
        }
    }
}

TEST_F(UniEngineArrays, AlphabetCharactersAndTheirChecks) {
    int count = 0;
    for (int value : {0, 9, 10, 35, 36, 61, 62, 63}) PEER::put_apl_data(engine(), value, &count);
    EXPECT_EQ(text(), "09AZaz_@");
    EXPECT_EQ(count, 8);
    count = 63;
    PEER::put_apl_data(engine(), 1, &count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(text().ends_with("1\n"));
    // A value outside the alphabet would put a NUL into the file.
    for (int value : {-1, 64}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(internal_error([&] { PEER::put_apl_data(engine(), value, &count); }),
                  "(value >= 0) && (value <= 63)");
    }
    EXPECT_EQ(internal_error([&] { PEER::apl_align_data(engine(), nullptr, 8); }), "in_data != NULL");
}

}  // namespace

namespace {

// Bits of the last byte past the array's length never reach the text: two
// buffers that differ only there give the same array, in every form.
TEST_F(UniEngineArrays, BitsPastTheLengthNeverReachTheText) {
    BYTES clean(200, 0x5A);
    clean.back() = 0x07;
    BYTES dirty = clean;
    dirty.back() = 0xFF;
    for (const bool compress : {false, true}) {
        for (const uint64_t bits : {uint64_t{8 * 199 + 3}, uint64_t{8 * 9 + 3}}) {
            SCOPED_TRACE(std::to_string(bits) + (compress ? " compressed" : " hexadecimal"));
            PEER::set_compress(engine(), compress);
            const size_t bytes = static_cast<size_t>((bits + 7) / 8);
            BYTES a(clean.end() - static_cast<std::ptrdiff_t>(bytes), clean.end());
            BYTES b(dirty.end() - static_cast<std::ptrdiff_t>(bytes), dirty.end());
            clear_text();
            PEER::apl_write_buffer(engine(), "N", a.data(), bits);
            const std::string first = text();
            clear_text();
            PEER::apl_write_buffer(engine(), "N", b.data(), bits);
            EXPECT_EQ(text(), first);
            uint64_t decoded_bits = 0;
            EXPECT_EQ(jam_decode::array_bits(first, "N", &decoded_bits), jam_decode::masked(a, bits));
        }
    }
}

// What the compressor was given and what the release hook saw.
const unsigned char* g_in = nullptr;
unsigned char* g_work = nullptr;
uint32_t g_fill = 0;  // work bytes the compressor writes (0xA5)
uint32_t g_says = 0;  // and the count it answers
bool g_throws = false;
struct RELEASED {
    const unsigned char* data;
    uint64_t n;
    bool wiped;           // the n bytes are zero
    bool rest_untouched;  // a work buffer's bytes past n are zero (never written)
};
std::vector<RELEASED> g_released;

uint32_t fill_work(const unsigned char* in, uint32_t, unsigned char* out, uint32_t, SVFE_CONVERSION_MODE) {
    g_in = in;
    g_work = out;
    std::memset(out, 0xA5, g_fill);
    if (g_throws) throw std::bad_alloc();
    return g_says;
}

// The work buffer may hold key bytes: every byte the compressor may have
// written is wiped before it is freed, and nothing past them (so the pages it
// never wrote cost no memory). A masked copy is made only when the last byte
// holds bits past the array's length, and is wiped whole.
TEST_F(UniEngineArrays, TheWorkBufferIsWipedAsFarAsTheCompressorWrote) {
    PEER::set_compress(engine(), true);
    PEER::set_compress_hook(engine(), &fill_work);
    PEER::set_release_hook(engine(), [](const unsigned char* data, uint64_t n) {
        bool zero = true;
        for (uint64_t i = 0; i < n; ++i) zero = zero && data[i] == 0;
        bool rest = true;
        if (data == g_work)
            for (uint64_t i = n; i < 200; ++i) rest = rest && data[i] == 0;
        g_released.push_back({data, n, zero, rest});
    });
    const struct {
        const char* name;
        uint64_t bits;
        uint32_t fill, says;
        bool throws;
        uint64_t wiped;  // work bytes wiped
        bool copy;       // a masked copy was compressed
    } cases[] = {
        {"a short stream", 1600, 10, 10, false, 10, false},
        {"one byte short of the input", 1600, 199, 199, false, 199, false},
        {"as long as the input", 1600, 200, 200, false, 200, false},
        {"overflow after filling the capacity", 1600, 200, 0xFFFFFFFFu, false, 200, false},
        {"nothing written", 1600, 0, 0, false, 0, false},
        {"an exception half-way", 1600, 50, 0, true, 200, false},
        {"spare bits clear: no copy", 1597, 10, 10, false, 10, false},
        {"spare bits set: a masked copy", 1597, 10, 10, false, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BYTES data(200, 0x3C);
        data.back() = c.copy ? 0xFF : 0x1F;  // 1597 bits: bits 5-7 of the last byte are spare
        g_in = nullptr;
        g_work = nullptr;
        g_fill = c.fill;
        g_says = c.says;
        g_throws = c.throws;
        g_released.clear();
        clear_text();
        if (c.throws)
            EXPECT_THROW(PEER::apl_write_buffer(engine(), "N", data.data(), c.bits), std::bad_alloc);
        else
            PEER::apl_write_buffer(engine(), "N", data.data(), c.bits);
        EXPECT_EQ(g_in == data.data(), !c.copy);
        ASSERT_EQ(g_released.size(), c.copy ? 2u : 1u);
        const RELEASED& work = g_released.back();  // the copy goes first
        EXPECT_EQ(work.data, g_work);
        EXPECT_EQ(work.n, c.wiped);
        EXPECT_TRUE(work.wiped);
        EXPECT_TRUE(work.rest_untouched);
        if (c.copy) {
            EXPECT_EQ(g_released.front().data, g_in);
            EXPECT_EQ(g_released.front().n, 200u);
            EXPECT_TRUE(g_released.front().wiped);
        }
    }
}

// The work-buffer helper grows a buffer to the size asked, keeping its
// content and zero-filling the rest, and leaves a large enough one alone.
TEST_F(UniEngineArrays, AllocBufferGrowsKeepingContent) {
    char* buffer = nullptr;
    unsigned long size = 0;
    EXPECT_TRUE(PEER::apl_alloc_buffer(engine(), &buffer, &size, 4));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    std::memcpy(buffer, "abcd", 4);
    EXPECT_TRUE(PEER::apl_alloc_buffer(engine(), &buffer, &size, 9));
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(std::string(buffer, 9), std::string("abcd") + std::string(5, '\0'));
    char* const kept = buffer;
    EXPECT_TRUE(PEER::apl_alloc_buffer(engine(), &buffer, &size, 6));
    EXPECT_EQ(buffer, kept);
    EXPECT_EQ(size, 9u);
    std::free(buffer);
}

}  // namespace

}  // namespace uni_engine_arrays_test
