// Hand-derived reference bitstreams of the frame samples; see
// synroad_reference.h. Every number below is worked out from the device's
// record (data/devicedb/pcf/<device>.json) and the family's counts, and
// written out so a reader can follow each frame bit by bit.
#include "synroad_reference.h"

namespace synroad_reference {

namespace {

bool bit_of(const std::vector<uint8_t>& bytes, uint64_t b) { return (bytes[b / 8] >> (b % 8)) & 1; }

void set_bit(std::vector<uint8_t>& bytes, uint64_t b, bool value) {
    if (value)
        bytes[b / 8] = static_cast<uint8_t>(bytes[b / 8] | (1u << (b % 8)));
    else
        bytes[b / 8] = static_cast<uint8_t>(bytes[b / 8] & ~(1u << (b % 8)));
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); }

}  // namespace

namespace {

// A reflected CRC fed least significant bit first: shift right, XOR the
// reflected polynomial when the bit shifted out differs from the data bit.
uint32_t reflected_crc_bits(const std::vector<uint8_t>& data, uint64_t first, uint64_t count, uint32_t crc,
                            uint32_t polynomial) {
    for (uint64_t b = first; b < first + count; ++b) {
        if ((bit_of(data, b) ^ crc) & 1)
            crc = (crc >> 1) ^ polynomial;
        else
            crc = crc >> 1;
    }
    return crc;
}

}  // namespace

uint16_t crc16_bits(const std::vector<uint8_t>& data, uint64_t first, uint64_t count) {
    return static_cast<uint16_t>(reflected_crc_bits(data, first, count, 0xFFFF, 0xA001));
}

// SYNROAD: family DUNMIREL (reversed word lines), F = 48 frame bits, N = 2
// frames, W = 8, P = 8 words, t[k] = 2 phantom bits on each of the 8 lines
// (16 in all = P·W − F), no EDCRC (e = 0), no CFF bits, an empty redundancy
// map, options 28 and 29 only.
// Family counts: header 256, start bits s = 8, frame CRC c = 16, filler
// r = 0, device postamble 296; the frame padding is c + s + r + phantom bits
// = 40, so a data frame is 40 + 48 = 88 bits and the option frame
// 256 + 40 + 48 = 344 bits.
std::vector<uint8_t> synroad_rbf(const std::vector<uint8_t>& image) {
    const unsigned F = 48, N = 2, W = 8, P = 8, s = 8, c = 16;
    const unsigned t[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    const unsigned phantom = 16, padding = 40;
    std::vector<uint8_t> out;

    // Option frame: made zeroed; options 28 and 29 are not option-frame
    // fields (ids 12 to 46 are left alone), no option 74 means no CRC, so
    // it stays 344 zero bits. No CFF frame follows: every line's CFF length
    // is 0, so L = 0 and ceil(0 / 8) = 0 frames.
    append(out, std::vector<uint8_t>((256 + padding + F) / 8, 0x00));

    // Data frames i = 0, 1 in the order built. Start word 0 (DUNMIREL has no
    // start words) in bits 0-7; word j (1-based, bits 8j to 8j + 7) carries
    // on line k a data bit when j > t[k]; the data bit with sequence number
    // q = B(k) + (j − t[k] − 1), B(k) = Σ_{m>k} (P − t[m]), is image bit
    // (F − q mod F) × N − i − 1.
    for (unsigned i = 0; i < N; ++i) {
        std::vector<uint8_t> frame((padding + F) / 8, 0x00);
        for (unsigned k = 0; k < W; ++k) {
            unsigned B = 0;
            for (unsigned m = k + 1; m < W; ++m) B += P - t[m];
            for (unsigned j = 0; j < P - t[k]; ++j) {
                const unsigned q = B + j;
                const uint64_t from = uint64_t(F - (q % F)) * N - i - 1;
                set_bit(frame, uint64_t(t[k] + 1 + j) * W + k, bit_of(image, from));
            }
        }
        // Filler of 0 bits, then the frame CRC over bits s to s + phantom +
        // F − 1 (W = 8), written at bit s + phantom + F, low bit first.
        const uint16_t crc = crc16_bits(frame, s, phantom + F);
        for (unsigned b = 0; b < c; ++b) set_bit(frame, s + phantom + F + b, (crc >> b) & 1);
        append(out, frame);
    }

    // Postamble of the reversed word-line group: the device's 296 bits as
    // 296 − 16 one bits, then the remaining 16 one bits.
    append(out, std::vector<uint8_t>((296 - 16) / 8, 0xFF));
    append(out, std::vector<uint8_t>(16 / 8, 0xFF));
    return out;
}

// SYNORM: family ORMANDV (forward word lines), F = 64, N = 1, W = 32,
// P = 2 words, t[k] = 1 on each of the 32 lines, EDCRC e = 32 (so
// P·W − F + e = 32 phantom bits), start bits s = W = 32, filler r = 16,
// frame CRC c = 16, X = 6 start pad words; the frame padding is
// c + s + r + phantom bits = 96, a data frame X·W + 96 + F = 352 bits and
// the option frame 32·W + 96 + F = 1184 bits. No CFF bits: L = 0, and
// P − 0 + X = 8 is not below 4, so no CFF frame. Its one embedded-memory
// location (memory type 1, column 0) covers frame 0, whose EDCRC is 0; the
// address-counter reordering with the map offset 0 leaves the frame in
// place.
std::vector<uint8_t> synorm_rbf(const std::vector<uint8_t>& image, uint8_t option_register) {
    const unsigned F = 64, N = 1, W = 32, P = 2, X = 6, s = 32, e = 32, r = 16, c = 16, phantom = 32;
    std::vector<uint8_t> out;

    // Option frame. Option 133 (bit 0): its default 1; 134 (bits 1-3): 6;
    // 151 (bits 4-5): 2; 28 (bits 6-15) is not an option-frame field; 62
    // (bit 16): 0, the ORMANDV special treatment; 55-61 (bits 17-23):
    // register bits 1-7; 150 (bits 24-31): 2; 117 and 118 (bits 32-35,
    // 36-39): 1 each. No option 74: no CRC.
    std::vector<uint8_t> option((32 * W + 96 + F) / 8, 0x00);
    set_bit(option, 0, true);
    set_bit(option, 2, true);
    set_bit(option, 3, true);
    set_bit(option, 5, true);
    for (unsigned p = 1; p <= 7; ++p) set_bit(option, 16 + p, (option_register >> p) & 1);
    set_bit(option, 25, true);
    set_bit(option, 32, true);
    set_bit(option, 36, true);
    append(out, option);

    // Data frame 0 (first and last): the first-frame start word 0x13E84 in
    // bits 0-31, six zero pad words, word 1 phantom on every line, word 2
    // line k = image bit (e + Σ_{m>k} (P − t[m])) × N + 0 = 63 − k.
    for (unsigned i = 0; i < N; ++i) {
        std::vector<uint8_t> frame((X * W + 96 + F) / 8, 0x00);
        for (unsigned b = 0; b < 32; ++b) set_bit(frame, b, (0x13E84u >> b) & 1);
        for (unsigned k = 0; k < W; ++k) {
            const unsigned B = e + (W - 1 - k) * (P - 1);
            set_bit(frame, uint64_t(1 + 1 + X) * W + k, bit_of(image, uint64_t(B) * N + i));
        }
        // EDCRC 0 at bit s + X·W + phantom + F − e, filler 0 at
        // s + X·W + phantom + F, then the CRC of everything before it.
        const unsigned crc_at = s + X * W + phantom + F + r;
        const uint16_t crc = crc16_bits(frame, 0, crc_at);
        for (unsigned b = 0; b < c; ++b) set_bit(frame, crc_at + b, (crc >> b) & 1);
        append(out, frame);
    }

    // Postamble of the forward group: options 134-138 and 155 sum to 6, so
    // L = (6 + 2) × 32 = 256; the device postamble is (2 + 19 + 1 + 1) × 32
    // = 736 bits.
    std::vector<uint8_t> head(256 / 8, 0x00);
    for (unsigned b = 0; b < 32; ++b) set_bit(head, b, (0x000064ECu >> b) & 1);
    const uint16_t head_crc = crc16_bits(head, 0, 256 - 16);
    head[30] = static_cast<uint8_t>(head_crc & 0xFF);
    head[31] = static_cast<uint8_t>(head_crc >> 8);
    append(out, head);
    std::vector<uint8_t> second(96 / 8, 0x00);
    for (unsigned b = 0; b < 32; ++b) set_bit(second, b, (0x0000FBAEu >> b) & 1);
    const uint16_t second_crc = crc16_bits(second, 0, 80);
    second[10] = static_cast<uint8_t>(second_crc & 0xFF);
    second[11] = static_cast<uint8_t>(second_crc >> 8);
    append(out, second);
    // The rest as ones, 160 more under 1-bit Passive Serial.
    append(out, std::vector<uint8_t>((736 - 256 - 96 + 160) / 8, 0xFF));
    return out;
}

namespace {

// The 8-bit frame CRC of the start-bit families: from 0xFF, reflected
// polynomial 0x88, least significant bit first, no final XOR.
uint8_t crc8_bits(const std::vector<uint8_t>& data, uint64_t first, uint64_t count) {
    return static_cast<uint8_t>(reflected_crc_bits(data, first, count, 0xFF, 0x88));
}

// Both start-bit devices: F = 100 frame bits, W = 8, no phantom bits; start
// bits s = 1, frame CRC c = 8 (the 8-bit CRC), device postamble 16. The
// frame padding is c + s + the 3 bits that bring F + 9 up to 112, so every
// frame (the option frame too, which has no header here) is 112 bits. The
// option list is 54-59 (one bit each at frame bits 0-5, register bits 0-5),
// 61 (frame bit 6, register bit 7) and 79 (frame bit 7, register bit 6),
// each bit copied from the option register; no option 74, so no CRC.
std::vector<uint8_t> start_bit_rbf(const std::vector<uint8_t>& image, uint8_t option_register, unsigned N,
                                   bool column_order) {
    const unsigned F = 100, frame_bits = 112;
    std::vector<uint8_t> out;

    std::vector<uint8_t> option(frame_bits / 8, 0x00);
    const unsigned register_bit_of_frame_bit[8] = {0, 1, 2, 3, 4, 5, 7, 6};
    for (unsigned b = 0; b < 8; ++b) set_bit(option, b, (option_register >> register_bit_of_frame_bit[b]) & 1);
    append(out, option);

    for (unsigned i = 0; i < N; ++i) {
        std::vector<uint8_t> frame(frame_bits / 8, 0x00);
        // Bit 0: the start bit, 0. Bits 1 to F: the data.
        for (unsigned k = 0; k < F; ++k) {
            const uint64_t from = column_order ? uint64_t(N - 1 - i) * F + k : uint64_t(F - k) * N - i - 1;
            set_bit(frame, k + 1, bit_of(image, from));
        }
        // The CRC of bits 1 to F at bits F + 1 to F + 8, then ones.
        const uint8_t crc = crc8_bits(frame, 1, F);
        for (unsigned b = 0; b < 8; ++b) set_bit(frame, F + 1 + b, (crc >> b) & 1);
        for (unsigned b = F + 9; b < frame_bits; ++b) set_bit(frame, b, true);
        append(out, frame);
    }

    // A postamble of 16 bits is sent whole at the end.
    append(out, std::vector<uint8_t>(2, 0xFF));
    return out;
}

}  // namespace

std::vector<uint8_t> gorran1kd1_rbf(const std::vector<uint8_t>& image, uint8_t option_register) {
    return start_bit_rbf(image, option_register, 4, true);
}

std::vector<uint8_t> ylveriid1_rbf(const std::vector<uint8_t>& image, uint8_t option_register) {
    return start_bit_rbf(image, option_register, 3, false);
}

}  // namespace synroad_reference
