// Reading a STAPL writer's arrays back in tests: every BOOLEAN declaration
// of a text by name, and the bits each holds, whether written in
// hexadecimal ("$") or compressed ("@", through the byte-code reader's
// decompressor).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pgmio_jbc_export.h"

namespace jam_decode {

using BYTES = std::vector<unsigned char>;

struct DECL {
    uint64_t bits = 0;
    char form = 0;  // '$', '@' or 0 (no initialiser)
    std::string payload;  // without white space
};

// Every "BOOLEAN name[size] [= $|@ payload];" of the text, by name, and the
// number of times each name is declared.
inline std::map<std::string, DECL> declarations(const std::string& text, std::map<std::string, int>* count = nullptr) {
    std::map<std::string, DECL> out;
    size_t at = 0;
    while ((at = text.find("BOOLEAN ", at)) != std::string::npos) {
        const size_t end = text.find(';', at);
        const std::string st = text.substr(at + 8, end - at - 8);
        at = end + 1;
        const size_t open = st.find('[');
        if (open == std::string::npos) continue;
        const std::string name = st.substr(0, open);
        DECL d;
        d.bits = std::stoull(st.substr(open + 1));
        const size_t eq = st.find("= ");
        if (eq != std::string::npos) {
            d.form = st[eq + 2];
            for (char c : st.substr(eq + 3))
                if (c != '\n' && c != ' ' && c != '\t') d.payload.push_back(c);
        }
        out[name] = d;
        if (count != nullptr) ++(*count)[name];
    }
    return out;
}

inline BYTES hex_to_bits(const std::string& digits, uint64_t bits) {
    BYTES out((bits + 7) / 8, 0);
    uint64_t bit = 0;
    for (size_t k = digits.size(); k-- > 0; bit += 4) {
        const unsigned v = static_cast<unsigned>(std::stoi(std::string(1, digits[k]), nullptr, 16));
        for (unsigned b = 0; b < 4 && bit + b < bits; ++b)
            if (v & (1u << b)) out[(bit + b) / 8] = static_cast<unsigned char>(out[(bit + b) / 8] | (1u << ((bit + b) % 8)));
    }
    return out;
}

inline BYTES alphabet_to_bytes(const std::string& chars) {
    static const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";
    BYTES out;
    uint32_t acc = 0;
    int n = 0;
    for (char c : chars) {
        acc |= static_cast<uint32_t>(alphabet.find(c)) << n;
        n += 6;
        if (n >= 8) {
            out.push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    return out;
}

// The byte-code reader's decompressor, window 8191 (version flag 1).
inline BYTES uncompress(const BYTES& stream, size_t capacity) {
    BYTES out(capacity + 16, 0xEE);
    PGMIO_JBI_JTAG j;
    const uint32_t got = j.jbi_uncompress(stream.data(), static_cast<long>(stream.size()), out.data(),
                                          static_cast<long>(out.size()), 1);
    if (got == 0xFFFFFFFFu) return {};
    out.resize(got);
    return out;
}

// The bits a declaration holds, whatever its form.
inline BYTES bits_of(const DECL& d) {
    if (d.form == '$') return hex_to_bits(d.payload, d.bits);
    if (d.form == '@') return uncompress(alphabet_to_bytes(d.payload), (d.bits + 7) / 8);
    return {};
}

inline BYTES masked(BYTES b, uint64_t bits) {
    b.resize((bits + 7) / 8);
    if (bits % 8 != 0) b.back() = static_cast<unsigned char>(b.back() & ((1u << (bits % 8)) - 1u));
    return b;
}

// The bits of array `name` of the text (empty when it is absent or has no
// initialiser), cut to its declared size.
inline BYTES array_bits(const std::string& text, const std::string& name, uint64_t* n_bits = nullptr) {
    const auto all = declarations(text);
    const auto it = all.find(name);
    if (it == all.end()) return {};
    if (n_bits != nullptr) *n_bits = it->second.bits;
    return masked(bits_of(it->second), it->second.bits);
}

// Bit k of a byte buffer (least significant bit of byte 0 first).
inline bool bit_at(const BYTES& bytes, uint64_t k) { return k / 8 < bytes.size() && ((bytes[k / 8] >> (k % 8)) & 1u); }

}  // namespace jam_decode
