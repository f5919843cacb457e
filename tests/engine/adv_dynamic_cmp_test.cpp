// PGMIO_ADV_DYNAMIC_CMP: the advanced dynamic compressor and decompressor.
//
// Two references written here from the stream's definition, sharing no code
// with the library, judge the class: a literal decoder (every packet read
// byte by byte, every nibble by itself) and a literal compressor (the scan
// pair by pair, every rescan made again from scratch). The library's
// compressor skips stretches whose outcome it knows; its streams must equal
// the literal compressor's byte for byte, and both directions must round-trip
// in both variants. Streams are handed to the decompressor in buffers of
// exactly their size, so a read past the input is caught by ASan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pgmio_adv_dynamic_cmp_export.h"

namespace adv_dynamic_cmp_test {

namespace {

using BYTES = std::vector<uint8_t>;

const BYTES k_header = {0x00, 0x02, 0x00, 0x00};

BYTES cat(std::initializer_list<BYTES> parts) {
    BYTES out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

BYTES fill(size_t n, uint8_t v) { return BYTES(n, v); }

// ------------------------------------------------------ literal decoder

struct REF_PACKET {
    unsigned type = 0;
    uint64_t output = 0;
};

// Decodes `stream` as the definition reads it; nullopt for a stream that is
// too short, wrongly headed (when checked), ends inside a packet or breaks
// the four-byte rules. `packets` receives each packet's type and output size.
std::optional<BYTES> reference_decode(const BYTES& stream, bool four_bytes, bool check_header = true,
                                      std::vector<REF_PACKET>* packets = nullptr) {
    if (stream.size() <= 4) return std::nullopt;
    if (check_header && !std::equal(k_header.begin(), k_header.end(), stream.begin())) return std::nullopt;
    BYTES out;
    size_t i = 4;
    auto take = [&](uint8_t& b) {
        if (i >= stream.size()) return false;
        b = stream[i++];
        return true;
    };
    bool previous_unaligned = false;
    while (i < stream.size()) {
        uint8_t h = 0, l = 0;
        take(h);
        const bool long_form = (h & 0x80) != 0;
        if (long_form && !take(l)) return std::nullopt;
        const unsigned type = (h >> 4) & 7;
        const size_t before = out.size();
        if (type == 3) {
            const unsigned c = ((h >> 2) & 3) + 4 * (l >> 4) + 1;
            const unsigned r = (h & 3) + 4 * (l & 0x0F) + 1;
            for (unsigned v = 0; v < c; ++v) {
                uint8_t b = 0;
                if (!take(b)) return std::nullopt;
                for (unsigned k = 0; k < r; ++k) out.push_back(b);
            }
        } else {
            const size_t n = (long_form ? l * 16u : 0u) + (h & 0x0F) + 1;
            if (type == 0 || type == 1 || type == 6) {
                out.insert(out.end(), n, 0x00);
                for (unsigned k = 0; k < (type == 1 ? 1u : type == 6 ? 2u : 0u); ++k) {
                    uint8_t b = 0;
                    if (!take(b)) return std::nullopt;
                    out.push_back(b);
                }
            } else if (type == 2) {
                uint8_t b = 0;
                if (!take(b)) return std::nullopt;
                out.insert(out.end(), n, b);
            } else if (type == 7) {
                out.insert(out.end(), n, 0xFF);
            } else if (type == 5) {
                for (size_t k = 0; k < n; ++k) {
                    uint8_t b = 0;
                    if (!take(b)) return std::nullopt;
                    out.push_back(b);
                }
            } else {  // type 4
                for (size_t chunk = 0; chunk < n; chunk += 16) {
                    const size_t k = std::min<size_t>(16, n - chunk);
                    std::vector<bool> present(2 * k);
                    for (size_t hb = 0; hb < (k + 3) / 4; ++hb) {
                        uint8_t b = 0;
                        if (!take(b)) return std::nullopt;
                        for (unsigned bit = 0; bit < 8; ++bit)
                            if (8 * hb + bit < 2 * k) present[8 * hb + bit] = (b >> bit) & 1;
                    }
                    std::vector<uint8_t> nibbles;
                    size_t wanted = 0;
                    for (bool p : present) wanted += p;
                    for (size_t nb = 0; nb < (wanted + 1) / 2; ++nb) {
                        uint8_t b = 0;
                        if (!take(b)) return std::nullopt;
                        nibbles.push_back(b & 0x0F);
                        nibbles.push_back(b >> 4);
                    }
                    size_t next = 0;
                    for (size_t byte = 0; byte < k; ++byte) {
                        uint8_t lo = present[2 * byte] ? nibbles[next++] : 0;
                        uint8_t hi = present[2 * byte + 1] ? nibbles[next++] : 0;
                        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
                    }
                }
            }
        }
        const uint64_t produced = out.size() - before;
        if (four_bytes) {
            if (type == 1 || type == 6 || previous_unaligned) return std::nullopt;
            previous_unaligned = produced % 4 != 0;
        }
        if (packets) packets->push_back({type, produced});
    }
    return out;
}

// --------------------------------------------------- literal compressor

class REFERENCE_COMPRESSOR {
public:
    REFERENCE_COMPRESSOR(const BYTES& in, bool fb)
        : in(in), fb(fb), min_ff(fb ? 4 : 2), min_lead(fb ? 4 : 3), min_rep(fb ? 4 : 3) {}

    BYTES run() {
        out = k_header;
        size_t s = 0;
        const size_t n = in.size();
        while (s < n) {
            if (fb && s % 4 != 0) ADD_FAILURE() << "unaligned position " << s;
            // Step 3: the scan.
            uint64_t j = 0;
            int kind = 0;  // 0 zero, 1 other, 2 zero/0xFF
            uint8_t value = 0;
            bool found = false, stop = false, broken = false, first = true, ff = false, checked = false;
            unsigned z = 8;
            size_t e = s;
            for (size_t p = s; p + 1 < n; ++p) {
                if (stop) break;
                const size_t d = p - s + 1;
                if (in[p] == in[p + 1]) {
                    ++j;
                    value = in[p + 1];
                    if (value == 0 && !ff) {
                        kind = 0;
                        if (j == z - 1) {
                            if (fb) found = true;
                            else if (!broken || checked) found = true;
                            else {
                                checked = true;
                                const size_t next = s + 1 + d;
                                if (sparse(s, d) && sparse(next, std::min<size_t>(33, n - next))) z = 9;
                                else found = true;
                            }
                        }
                    } else if (value != 0 && value != 0xFF) {
                        kind = 1;
                        if (j == min_rep - 1) found = true;
                    } else {
                        ff = true;
                        kind = 2;
                        if (j == min_ff - 1) found = true;
                    }
                } else {
                    const unsigned threshold = kind == 1 ? min_rep : ff ? min_ff : z;
                    if (j < threshold - 1) {
                        j = 0;
                        broken = true;
                        if (!first) z = 8;
                        first = false;
                    } else {
                        stop = true;
                    }
                }
                e = p + 1;
            }
            // Step 4: emission.
            if (!found) {
                s += span(s, n - s);
                continue;
            }
            const size_t run_end = stop ? e - 1 : e;
            const size_t run_start = run_end - j;
            const size_t prefix = run_start - s;
            size_t m = j + 1;
            if (fb) m -= m % 4;
            if (stop && !broken && prefix == 0) {
                s += run(m, kind == 1, value);
                continue;
            }
            if (fb && prefix % 4 != 0) {
                s += span(s, std::min((prefix + 3) / 4 * 4, n - s));
                continue;
            }
            const size_t consumed = span(s, prefix);
            s += consumed;
            if (consumed == prefix) s += run(m, kind == 1, value);
        }
        return out;
    }

private:
    unsigned zero_nibbles(size_t from, size_t a) const {
        unsigned count = 0;
        for (size_t i = from; i < from + a; ++i) count += ((in[i] & 0x0F) == 0) + ((in[i] >> 4) == 0);
        return count;
    }
    bool sparse(size_t from, size_t a) const { return a >= 4 && zero_nibbles(from, a) >= a * 60 / 100; }

    void header(unsigned type, size_t n) {
        if (n < 16) {
            out.push_back(static_cast<uint8_t>(type << 4 | (n - 1)));
        } else {
            out.push_back(static_cast<uint8_t>(0x80 | type << 4 | ((n - 1) % 16)));
            out.push_back(static_cast<uint8_t>((n - 1) / 16));
        }
    }

    // Step 5.
    size_t run(size_t m, bool repeated, uint8_t v) {
        marker = false;
        if (group(v, m)) return m;
        for (size_t left = m; left > 0;) {
            const size_t piece = std::min<size_t>(left, 4096);
            if (repeated) {
                header(2, piece);
                out.push_back(v);
            } else if (v == 0xFF) {
                header(7, piece);
            } else {
                marker = true;
                marker_pos = out.size();
                header(0, piece);
            }
            left -= piece;
        }
        return m;
    }

    void zeros(size_t m) {
        for (size_t left = m; left > 0;) {
            const size_t piece = std::min<size_t>(left, 4096);
            marker = true;
            marker_pos = out.size();
            header(0, piece);
            left -= piece;
        }
    }

    // Step 8.
    bool group(uint8_t v, size_t m) {
        const bool eligible = !fb && m <= 64 && (g_active || (v != 0 && v != 0xFF));
        if (eligible && !g_active) {
            g_active = true;
            g_start = out.size();
            g_len = m;
            g_values = {v};
            return false;
        }
        if (eligible && g_values.size() < 64 && m == g_len) {
            g_values.push_back(v);
            out.resize(g_start);
            const size_t c = g_values.size() - 1, r = g_len - 1;
            if (c < 4 && r < 4) {
                out.push_back(static_cast<uint8_t>(0x30 | c << 2 | r));
            } else {
                out.push_back(static_cast<uint8_t>(0xB0 | (c % 4) << 2 | (r % 4)));
                out.push_back(static_cast<uint8_t>((c / 4) << 4 | (r / 4)));
            }
            out.insert(out.end(), g_values.begin(), g_values.end());
            return true;
        }
        const bool one = g_active && g_values.size() == 1;
        g_active = false;
        if (one) group(v, m);
        return false;
    }

    // Step 6.
    size_t span(size_t s, size_t k) {
        if (k == 0) {
            g_active = false;
            marker = false;
            return 0;
        }
        size_t lead = 0;
        while (lead < k && in[s + lead] == 0) ++lead;
        if (fb) lead -= lead % 4;
        if (lead >= min_lead) {
            marker = false;
            if (!group(0, lead)) zeros(lead);
            return lead;
        }
        if (marker && k > min_lead && !fb && in[s] != 0) {
            size_t follow = 0;
            while (1 + follow < k && in[s + 1 + follow] == 0) ++follow;
            if (follow >= min_lead) {
                literals(s, 1);
                marker = false;
                if (!group(0, follow)) zeros(follow);
                return 1 + follow;
            }
        }
        g_active = false;
        size_t take = k;
        bool nibble = false;
        if (k <= 15) {
            nibble = sparse(s, k);
        } else {
            auto block_class = [&](size_t at) { return zero_nibbles(s + at, 16) > 8; };
            nibble = block_class(0);
            take = 16;
            while (take + 16 <= k && block_class(take) == nibble) take += 16;
            if (take < k && k - take < 16) {
                if (!nibble || sparse(s + take, k - take)) take = k;
            }
        }
        if (nibble) nibble_packets(s, take);
        else literals(s, take);
        marker = false;
        return take;
    }

    // Step 7.
    void literals(size_t s, size_t k) {
        if ((k == 1 || k == 2) && marker && !fb) {
            out[marker_pos] |= k == 1 ? 0x10 : 0x60;
            for (size_t i = 0; i < k; ++i) out.push_back(in[s + i]);
            marker = false;
            return;
        }
        for (size_t left = k; left > 0;) {
            const size_t piece = std::min<size_t>(left, 4096);
            header(5, piece);
            out.insert(out.end(), in.begin() + static_cast<long>(s), in.begin() + static_cast<long>(s + piece));
            s += piece;
            left -= piece;
        }
        marker = false;
    }

    // Step 9.
    void nibble_packets(size_t s, size_t k) {
        for (size_t left = k; left > 0;) {
            const size_t piece = std::min<size_t>(left, 4096);
            header(4, piece);
            for (size_t chunk = 0; chunk < piece; chunk += 16) {
                const size_t c = std::min<size_t>(16, piece - chunk);
                BYTES head((c + 3) / 4, 0);
                std::vector<uint8_t> nibbles;
                for (size_t i = 0; i < c; ++i) {
                    const uint8_t b = in[s + chunk + i];
                    if (b & 0x0F) {
                        head[(2 * i) / 8] |= static_cast<uint8_t>(1u << ((2 * i) % 8));
                        nibbles.push_back(b & 0x0F);
                    }
                    if (b >> 4) {
                        head[(2 * i + 1) / 8] |= static_cast<uint8_t>(1u << ((2 * i + 1) % 8));
                        nibbles.push_back(b >> 4);
                    }
                }
                out.insert(out.end(), head.begin(), head.end());
                for (size_t x = 0; x < nibbles.size(); x += 2)
                    out.push_back(static_cast<uint8_t>(nibbles[x] | (x + 1 < nibbles.size() ? nibbles[x + 1] << 4 : 0)));
            }
            s += piece;
            left -= piece;
        }
    }

    const BYTES& in;
    bool fb;
    unsigned min_ff, min_lead, min_rep;
    BYTES out;
    bool marker = false;
    size_t marker_pos = 0;
    bool g_active = false;
    size_t g_start = 0, g_len = 0;
    BYTES g_values;
};

// ------------------------------------------------------------- helpers

std::optional<BYTES> compress(const BYTES& in, bool fb) {
    PGMIO_ADV_DYNAMIC_CMP cmp(in.data(), static_cast<uint32_t>(in.size()), fb);
    if (!cmp.compress_data()) return std::nullopt;
    return BYTES(cmp.get_output_data(), cmp.get_output_data() + cmp.get_output_data_size());
}

// Decompresses a copy of `stream` held in a buffer of exactly its size.
std::optional<BYTES> decompress(const BYTES& stream, bool fb, bool check_header = true) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(stream.size(), 1)]);
    if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
    PGMIO_ADV_DYNAMIC_CMP cmp(stream.empty() ? nullptr : exact.get(), static_cast<uint32_t>(stream.size()), fb);
    cmp.set_check_dcmp_header(check_header);
    if (!cmp.decompress_data()) {
        EXPECT_EQ(cmp.get_output_data(), nullptr);
        EXPECT_EQ(cmp.get_output_data_size(), 0u);
        return std::nullopt;
    }
    return BYTES(cmp.get_output_data(), cmp.get_output_data() + cmp.get_output_data_size());
}

std::string hex(const BYTES& b, size_t limit = 48) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    if (b.size() > limit) s += "...";
    return s;
}

// Compresses with the library, compares with the literal compressor, and
// checks both decoders give the input back.
void check_round_trip(const BYTES& in, bool fb, const std::string& name) {
    SCOPED_TRACE(name + (fb ? " (four bytes boundary)" : " (byte variant)") + ", " + std::to_string(in.size()) +
                 " bytes");
    const auto stream = compress(in, fb);
    ASSERT_TRUE(stream.has_value());
    const BYTES expected = REFERENCE_COMPRESSOR(in, fb).run();
    if (*stream != expected) {
        size_t at = 0;
        while (at < stream->size() && at < expected.size() && (*stream)[at] == expected[at]) ++at;
        FAIL() << "streams differ at byte " << at << "\n library:   "
               << hex(BYTES(stream->begin() + static_cast<long>(at - std::min<size_t>(at, 8)), stream->end()))
               << "\n reference: "
               << hex(BYTES(expected.begin() + static_cast<long>(at - std::min<size_t>(at, 8)), expected.end()));
    }
    std::vector<REF_PACKET> packets;
    const auto literal = reference_decode(*stream, fb, true, &packets);
    ASSERT_TRUE(literal.has_value());
    EXPECT_TRUE(*literal == in);
    const auto back = decompress(*stream, fb);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == in);
    if (fb) {
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_NE(packets[i].type, 1u);
            EXPECT_NE(packets[i].type, 6u);
            if (i + 1 < packets.size() || in.size() % 4 == 0) {
                EXPECT_EQ(packets[i].output % 4, 0u) << "packet " << i;
            }
        }
    }
}

// ---------------------------------------------------------- generators

BYTES random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    BYTES b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Runs of 0x00, 0xFF and other bytes of every length class, with literal
// stretches between them.
BYTES run_heavy(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    BYTES b;
    while (b.size() < n) {
        const unsigned what = rng() % 5;
        const size_t len = rng() % 4 == 0 ? 1 + rng() % 9000 : 1 + rng() % 70;
        const uint8_t v = what == 0 ? 0x00 : what == 1 ? 0xFF : static_cast<uint8_t>(rng());
        if (what < 3) b.insert(b.end(), len, v);
        else for (size_t i = 0; i < len % 40; ++i) b.push_back(static_cast<uint8_t>(rng()));
    }
    b.resize(n);
    return b;
}

// Each nibble zero with probability `zero_percent`.
BYTES nibble_sparse(size_t n, uint32_t seed, unsigned zero_percent = 70) {
    std::mt19937 rng(seed);
    BYTES b(n);
    for (auto& x : b) {
        const uint8_t lo = rng() % 100 < zero_percent ? 0 : static_cast<uint8_t>(1 + rng() % 15);
        const uint8_t hi = rng() % 100 < zero_percent ? 0 : static_cast<uint8_t>(1 + rng() % 15);
        x = static_cast<uint8_t>(hi << 4 | lo);
    }
    return b;
}

// Bytes from a small alphabet: equal neighbours, short runs of every kind
// and threshold lengths all the time.
BYTES small_alphabet(size_t n, std::mt19937& rng, const BYTES& alphabet) {
    BYTES b(n);
    for (auto& x : b) x = alphabet[rng() % alphabet.size()];
    return b;
}

// No two neighbours equal: 16-byte blocks alternating between nibble class
// (many zero nibbles) and literal class, so every span stops after a block.
BYTES alternating_blocks(size_t blocks, uint32_t seed, bool exact_zero_runs) {
    std::mt19937 rng(seed);
    BYTES b;
    for (size_t k = 0; k < blocks; ++k) {
        for (size_t i = 0; i < 16; ++i) {
            uint8_t v;
            if (k % 2 == 0) v = static_cast<uint8_t>((1 + rng() % 15) << ((i % 2) * 4));  // one nibble zero
            else v = static_cast<uint8_t>(0x11 + rng() % 0xEE);
            while (v == 0 || (!b.empty() && v == b.back())) v = static_cast<uint8_t>(v + 0x21);
            b.push_back(v);
        }
        if (exact_zero_runs && k % 7 == 3) b.insert(b.end(), 8, 0x00), b.push_back(0x01);
    }
    return b;
}

// ----------------------------------------------------------------- tests

struct STREAM_CASE {
    const char* name;
    BYTES input;
    BYTES packets;  // the stream after its header
};

TEST(AdvDynamicCmp, DefinedStreamsByteForByte) {
    const uint8_t X = 0x5C, A = 0x11, B = 0x22, C = 0x33, D = 0x44;
    BYTES nibble16, literal16;
    for (int i = 0; i < 16; ++i) {
        nibble16.push_back(static_cast<uint8_t>(i % 2 ? 0x30 : 0x04 + i));  // one zero nibble each: 16 of 32
        literal16.push_back(static_cast<uint8_t>(0x11 * (1 + i % 15) + (i / 15)));
    }
    BYTES nibble16_chunk = {0x00, 0x00, 0x00, 0x00};
    {
        std::vector<uint8_t> nibbles;
        for (int i = 0; i < 16; ++i) {
            const uint8_t v = nibble16[static_cast<size_t>(i)];
            if (v & 0x0F) nibble16_chunk[static_cast<size_t>(i) / 4] |= static_cast<uint8_t>(1 << ((2 * i) % 8)), nibbles.push_back(v & 0x0F);
            if (v >> 4) nibble16_chunk[static_cast<size_t>(i) / 4] |= static_cast<uint8_t>(2 << ((2 * i) % 8)), nibbles.push_back(v >> 4);
        }
        for (size_t i = 0; i < nibbles.size(); i += 2)
            nibble16_chunk.push_back(static_cast<uint8_t>(nibbles[i] | (i + 1 < nibbles.size() ? nibbles[i + 1] << 4 : 0)));
    }
    const std::vector<STREAM_CASE> cases = {
        {"64 zero bytes: one long zero run", fill(64, 0x00), {0x8F, 0x03}},
        {"4096 + 5 bytes 0xFF: a long and a short 0xFF run", fill(4101, 0xFF), {0xFF, 0xFF, 0x74}},
        {"zero run, X, zero run: the first run carries X", cat({fill(8, 0), {X}, fill(8, 0)}), {0x17, X, 0x07}},
        {"three runs of three, then D: one group, one literal",
         {A, A, A, B, B, B, C, C, C, D},
         {0x3A, A, B, C, 0x50, D}},
        {"three runs of three at the end: the last run leaves the group",
         {A, A, A, B, B, B, C, C, C},
         {0x36, A, B, 0x22, C}},
        {"16 bytes, more than 8 zero nibbles: one nibble packet", nibble16, cat({{0xCF, 0x00}, nibble16_chunk})},
        {"16 bytes, few zero nibbles: one literal packet", literal16, cat({{0xDF, 0x00}, literal16})},
        {"runs of 5: long-form group", {A, A, A, A, A, B, B, B, B, B, D}, {0xB4, 0x01, A, B, 0x50, D}},
        {"zero run then two bytes: type 6", cat({fill(5, 0), {A, B}}), {0x04 | 0x60, A, B}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream = compress(c.input, false);
        ASSERT_TRUE(stream.has_value());
        EXPECT_EQ(hex(*stream, 200), hex(cat({k_header, c.packets}), 200));
        EXPECT_EQ(REFERENCE_COMPRESSOR(c.input, false).run(), *stream);
        const auto back = decompress(*stream, false);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == c.input);
    }
}

TEST(AdvDynamicCmp, RoundTripsInBothVariants) {
    struct CASE {
        std::string name;
        BYTES input;
    };
    std::vector<CASE> cases = {
        {"one byte 0x00", {0x00}},
        {"one byte 0xA7", {0xA7}},
        {"two equal bytes", {0x00, 0x00}},
        {"three bytes", {0x01, 0x01, 0x01}},
        {"random 1 MiB + 3", random_bytes((1 << 20) + 3, 1)},
        {"run-heavy 1 MiB", run_heavy(1 << 20, 2)},
        {"nibble-sparse 256 KiB + 1", nibble_sparse((256 << 10) + 1, 3)},
        {"nibble-sparse at the class edge", nibble_sparse(64 << 10, 4, 28)},
        {"alternating block classes", alternating_blocks(1000, 5, false)},
        {"alternating block classes with 8-byte zero runs", alternating_blocks(1000, 6, true)},
        {"runs of 4095, 4096, 4097 and 8193", cat({fill(4095, 0), {1}, fill(4096, 0xFF), {2}, fill(4097, 7), {3},
                                                   fill(8193, 0), fill(8193, 0xFF)})},
    };
    // Groups: runs of equal length and different values, fewer and more
    // than 64 of them, run lengths around 4 and 64.
    for (size_t len : {2u, 3u, 4u, 5u, 63u, 64u, 65u}) {
        BYTES b;
        for (unsigned v = 0; v < 70; ++v) b.insert(b.end(), len, static_cast<uint8_t>(1 + v % 250));
        b.insert(b.end(), len, 0x00);
        b.insert(b.end(), len, 0xFF);
        cases.push_back({"group of runs of " + std::to_string(len), b});
    }
    // With four bytes boundary a short 0xFF run lowers the zero-run length
    // for the rest of the scan; once a span has consumed it, a rescan must
    // no longer find the 4-byte zero run.
    cases.push_back({"0xFF pair in a block before a short zero run",
                     cat({{0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
                          {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05, 0x50, 0x06, 0x60, 0x07, 0x70, 0x08, 0x80},
                          fill(4, 0x00),
                          {0x12, 0x34, 0x56, 0x78}})});
    // Five nibble-sparse bytes (7 stream bytes) and a 0xFF pair (1 byte):
    // the stream outgrows the input, so the output buffer must grow.
    {
        BYTES b;
        for (int i = 0; i < 4096; ++i) b.insert(b.end(), {0x10, 0x20, 0x30, 0x45, 0x67, 0xFF, 0xFF});
        EXPECT_GT(compress(b, false)->size(), b.size() + b.size() / 1024);
        cases.push_back({"streams longer than their input", b});
    }
    // Every run length from 1 to 12 of each kind, behind each other.
    {
        BYTES b;
        for (uint8_t v : {0x00, 0xFF, 0x3C})
            for (size_t len = 1; len <= 12; ++len) {
                b.insert(b.end(), len, v);
                b.push_back(static_cast<uint8_t>(0x81 + len));
            }
        cases.push_back({"run lengths 1 to 12", b});
    }
    for (const auto& c : cases) {
        check_round_trip(c.input, false, c.name);
        check_round_trip(c.input, true, c.name);
    }
}

// Many small inputs whose bytes come from small alphabets: the scan meets
// equal neighbours, short runs, 0xFF pairs, nibble checks, folded bytes and
// groups in every order. The library's stream must be the literal one.
TEST(AdvDynamicCmp, SmallInputsMatchTheLiteralCompressor) {
    std::mt19937 rng(7);
    const std::vector<BYTES> alphabets = {
        {0x00, 0x01},       {0x00, 0xFF},       {0x00, 0xFF, 0x10}, {0x00, 0x00, 0x00, 0x10, 0x01},
        {0x11, 0x22, 0x33}, {0x00, 0x10, 0x23}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x5A, 0x40},
    };
    for (int round = 0; round < 3000 && !HasFatalFailure(); ++round) {
        const auto& alphabet = alphabets[static_cast<size_t>(round) % alphabets.size()];
        BYTES in = small_alphabet(1 + rng() % 400, rng, alphabet);
        // Stretch some bytes into runs so long runs and groups appear too.
        if (round % 3 == 0) {
            BYTES stretched;
            for (uint8_t v : in) stretched.insert(stretched.end(), 1 + rng() % 9, v);
            in.swap(stretched);
        }
        check_round_trip(in, round % 2 == 1, "small input " + std::to_string(round));
    }
}

TEST(AdvDynamicCmp, FourByteStreamsKeepTheirBoundaries) {
    // Inputs whose byte-variant streams use types 1 and 6 and odd packet lengths.
    const std::vector<BYTES> inputs = {
        cat({fill(8, 0), {0x5C}, fill(8, 0)}),
        cat({fill(5, 0), {0x11, 0x22}, fill(9, 0), {0x33}, fill(3, 0xFF), {0x44}}),
        cat({{0x01, 0x02, 0x03}, fill(13, 0xFF), {0x04}, fill(7, 0x55), random_bytes(33, 9)}),
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::vector<REF_PACKET> byte_packets;
        ASSERT_TRUE(reference_decode(*compress(inputs[i], false), false, true, &byte_packets).has_value());
        EXPECT_TRUE(std::any_of(byte_packets.begin(), byte_packets.end(),
                                [](const REF_PACKET& p) { return p.type == 1 || p.type == 6 || p.output % 4 != 0; }));
        check_round_trip(inputs[i], true, "input " + std::to_string(i));
    }
}

TEST(AdvDynamicCmp, FourByteDecoderRefusesStreamsBreakingItsRules) {
    struct CASE {
        const char* name;
        BYTES packets;
    };
    const std::vector<CASE> cases = {
        {"zero run and one byte", {0x13, 0xAA}},
        {"zero run and two bytes", {0x62, 0xAA, 0xBB}},
        {"a packet after a 3-byte packet", {0x02, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BYTES stream = cat({k_header, c.packets});
        EXPECT_FALSE(decompress(stream, true).has_value());
        EXPECT_TRUE(decompress(stream, false).has_value());
    }
    // Only the last packet may end off the boundary.
    const auto last = decompress(cat({k_header, {0x03, 0x02}}), true);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->size(), 7u);
}

TEST(AdvDynamicCmp, HeaderCheckCanBeSwitchedOff) {
    const BYTES input = run_heavy(5000, 11);
    BYTES stream = *compress(input, false);
    stream[1] = 0x03;
    EXPECT_FALSE(decompress(stream, false).has_value());
    const auto unchecked = decompress(stream, false, false);
    ASSERT_TRUE(unchecked.has_value());
    EXPECT_TRUE(*unchecked == input);
    // Short or absent streams are refused either way.
    for (bool check : {true, false}) {
        EXPECT_FALSE(decompress({}, false, check).has_value());
        EXPECT_FALSE(decompress(k_header, false, check).has_value());
        EXPECT_FALSE(decompress({0x00, 0x02, 0x00}, false, check).has_value());
    }
    // The compressor refuses an empty or absent input.
    PGMIO_ADV_DYNAMIC_CMP none(nullptr, 10, false);
    EXPECT_FALSE(none.compress_data());
    const uint8_t byte = 1;
    PGMIO_ADV_DYNAMIC_CMP empty(&byte, 0, true);
    EXPECT_FALSE(empty.compress_data());
    EXPECT_EQ(empty.get_output_data(), nullptr);
}

// Every prefix of streams holding each packet type: the decompressor agrees
// with the literal decoder (a cut inside a packet is refused) and never reads
// past the bytes it was given.
TEST(AdvDynamicCmp, TruncatedStreamsAreRefused) {
    const std::vector<BYTES> streams = {
        *compress(cat({fill(8, 0), {0x5C}, fill(8, 0), {0x11, 0x11, 0x11, 0x22, 0x22, 0x22}, fill(20, 0xFF),
                       fill(30, 0x77), random_bytes(40, 12), nibble_sparse(37, 13), fill(5, 0), {1, 2}}),
                  false),
        cat({k_header, {0xB4, 0x01, 0x11, 0x22, 0x80}}),  // long-form group, then a long form missing its byte
        cat({k_header, {0xC0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}}),  // nibble packet announcing 17 bytes
    };
    for (size_t s = 0; s < streams.size(); ++s) {
        const BYTES& full = streams[s];
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            SCOPED_TRACE("stream " + std::to_string(s) + " cut at " + std::to_string(cut));
            const BYTES prefix(full.begin(), full.begin() + static_cast<long>(cut));
            const auto expected = reference_decode(prefix, false);
            const auto got = decompress(prefix, false);
            ASSERT_EQ(got.has_value(), expected.has_value());
            if (got) {
                EXPECT_TRUE(*got == *expected);
            }
        }
    }
}

// The output size is 32-bit: a stream announcing 2^32 bytes is refused
// before anything is allocated or written.
TEST(AdvDynamicCmp, TotalsBeyondTheOutputLimitAreRefused) {
    BYTES stream = k_header;
    for (size_t i = 0; i < (size_t{1} << 20); ++i) {  // 2^20 zero runs of 4096 bytes
        stream.push_back(0x8F);
        stream.push_back(0xFF);
    }
    EXPECT_FALSE(decompress(stream, false).has_value());
}

TEST(AdvDynamicCmp, CopiesOwnTheirOutput) {
    const BYTES input = run_heavy(20000, 21);
    PGMIO_ADV_DYNAMIC_CMP original(input.data(), static_cast<uint32_t>(input.size()), false);
    ASSERT_TRUE(original.compress_data());
    const BYTES stream(original.get_output_data(), original.get_output_data() + original.get_output_data_size());

    PGMIO_ADV_DYNAMIC_CMP copied(original);
    const BYTES other_input = random_bytes(100, 22);
    PGMIO_ADV_DYNAMIC_CMP assigned(other_input.data(), static_cast<uint32_t>(other_input.size()), true);
    ASSERT_TRUE(assigned.compress_data());
    assigned = original;
    assigned = *&assigned;  // self-assignment keeps the output

    for (const PGMIO_ADV_DYNAMIC_CMP* copy : {&copied, &assigned}) {
        EXPECT_NE(copy->get_output_data(), original.get_output_data());
        EXPECT_TRUE(BYTES(copy->get_output_data(), copy->get_output_data() + copy->get_output_data_size()) == stream);
    }
    // The original's next operation frees its output; the copies keep theirs
    // and decompress the way the original would (same variant and input).
    original.set_input_data_and_size(stream.data(), static_cast<uint32_t>(stream.size()));
    ASSERT_TRUE(original.decompress_data());
    original.reset_all();
    EXPECT_EQ(original.get_output_data(), nullptr);
    EXPECT_EQ(original.get_output_data_size(), 0u);
    EXPECT_TRUE(BYTES(copied.get_output_data(), copied.get_output_data() + copied.get_output_data_size()) == stream);
    assigned.set_input_data_and_size(stream.data(), static_cast<uint32_t>(stream.size()));
    ASSERT_TRUE(assigned.decompress_data());
    EXPECT_TRUE(BYTES(assigned.get_output_data(), assigned.get_output_data() + assigned.get_output_data_size()) == input);
    // A copy of an object without output has none.
    PGMIO_ADV_DYNAMIC_CMP empty_copy(original);
    EXPECT_EQ(empty_copy.get_output_data(), nullptr);
}

}  // namespace

}  // namespace adv_dynamic_cmp_test
