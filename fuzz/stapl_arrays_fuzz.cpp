// Fuzz target of the STAPL array writer: arbitrary bytes go through
// PGMIO_JAM::apl_write_buffer_in_parts under a data kind, compression on or
// off, STAPL text or byte code and a part size picked by the first input
// byte; the second byte drops up to seven bits from the end. The text is
// read back (hexadecimal digits, and the "@" form through the byte-code
// reader's decompressor) and must give the input bits; compiled by the
// byte-code compiler it must give them again. Internal errors throw and
// count as findings.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bytecoder/bytecoder.h"
#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbc_export.h"
#include "progshared/crc_engine.h"

namespace stapl_arrays_fuzz {

namespace {

using BYTES = std::vector<unsigned char>;

struct KIND {
    unsigned mode;
    int operation;
    bool four_part_selector;  // sfl_raw_data for the serial flash loader
};

const KIND KINDS[] = {
    {1, 0, false},  {2, 3, false},   {4, 5, false},   {8, 8, false},   {16, 0, false},  {32, 3, false},
    {64, 6, false}, {128, 3, true},  {256, 2, false}, {512, 0, false}, {1024, 0, false}, {2048, 2, false},
};
const uint64_t PART_BITS[] = {uint64_t{1} << 30, 1024, 2048, 8192};

const fuzz_support::WORK_DIR& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_stapl_arrays_fuzz_");
    return dir;
}

int alphabet_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    return c == '_' ? 62 : c == '@' ? 63 : -1;
}

// The bytes one declaration holds (its payload without white space).
BYTES decode(char form, const std::string& payload, uint64_t bits) {
    const size_t n = static_cast<size_t>((bits + 7) / 8);
    BYTES out(n, 0);
    if (form == '$') {
        uint64_t bit = 0;
        for (size_t k = payload.size(); k-- > 0; bit += 4) {
            const int v = alphabet_value(payload[k]);  // digits and A-F read the same
            if (v < 0 || v > 15 || bit >= bits) std::abort();
            for (unsigned b = 0; b < 4 && bit + b < bits; ++b)
                if (v & (1 << b)) out[(bit + b) / 8] = static_cast<unsigned char>(out[(bit + b) / 8] | (1u << ((bit + b) % 8)));
        }
        return out;
    }
    BYTES stream;
    uint32_t acc = 0;
    int have = 0;
    for (char c : payload) {
        const int v = alphabet_value(c);
        if (v < 0) std::abort();
        acc |= static_cast<uint32_t>(v) << have;
        if ((have += 6) >= 8) {
            stream.push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            have -= 8;
        }
    }
    PGMIO_JBI_JTAG j;
    if (j.jbi_uncompress(stream.data(), static_cast<long>(stream.size()), out.data(), static_cast<long>(out.size()), 1) != n)
        std::abort();
    return out;
}

BYTES masked(BYTES b, uint64_t bits) {
    b.resize(static_cast<size_t>((bits + 7) / 8));
    if (bits % 8 != 0) b.back() = static_cast<unsigned char>(b.back() & ((1u << (bits % 8)) - 1u));
    return b;
}

// The data of the array `name` and its parts, in order, read from the text;
// each name must be declared once.
BYTES read_back(const std::string& text, const std::string& name, uint64_t* parts_bits) {
    std::map<std::string, int> seen;
    std::map<int, BYTES> parts;
    *parts_bits = 0;
    size_t at = 0;
    while ((at = text.find("BOOLEAN ", at)) != std::string::npos) {
        const size_t end = text.find(';', at);
        if (end == std::string::npos) std::abort();
        const std::string st = text.substr(at + 8, end - at - 8);
        at = end + 1;
        const size_t open = st.find('[');
        const std::string id = st.substr(0, open);
        if (++seen[id] != 1) std::abort();  // declared twice
        const size_t eq = st.find("= ");
        if (eq == std::string::npos) continue;  // a placeholder or A96
        int part = 1;
        if (id != name) {
            if (id.rfind(name + "_", 0) != 0) std::abort();
            part = std::atoi(id.c_str() + name.size() + 1);
        }
        const uint64_t bits = std::stoull(st.substr(open + 1));
        std::string payload;
        for (char c : st.substr(eq + 3))
            if (c != '\n' && c != ' ' && c != '\t') payload.push_back(c);
        parts[part] = masked(decode(st[eq + 2], payload, bits), bits);
        *parts_bits += bits;
    }
    BYTES all;
    for (auto& [k, bytes] : parts) all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER recorder;
    if (size < 2) return 0;
    const KIND kind = KINDS[(data[0] >> 4) % (sizeof KINDS / sizeof KINDS[0])];
    const BYTES input(data + 2, data + size);
    const uint64_t drop = input.empty() ? 0 : std::min<uint64_t>(data[1] & 7, input.size() * 8 - 1);
    const uint64_t bits = input.size() * 8 - drop;
    const uint64_t part_bits = PART_BITS[(data[0] >> 2) & 3];

    PGMIO_JAM jam;
    std::ostringstream out;
    jam.out_stream = &out;
    jam.svf_mode = kind.mode;
    jam.operation = kind.operation;
    jam.sfl_raw_data = kind.four_part_selector;
    jam.gen_cmp_file((data[0] & 1) != 0);
    jam.conversion_mode = (data[0] & 2) != 0 ? SVF_JBC_2 : SVF_JAM_2;
    fuzz_support::without_internal_errors([&] {
        if (!input.empty()) {
            if (!jam.apl_alloc_buffer(&jam.svf_apl_buffer, &jam.svf_apl_buffer_size, static_cast<unsigned>(input.size())))
                std::abort();
            std::memcpy(jam.svf_apl_buffer, input.data(), input.size());
        }
        jam.svf_apl_buffer_index = bits;
        jam.apl_write_buffer_in_parts(part_bits);
    });
    jam.apl_release_buffer();
    const std::string text = out.str();
    const std::string name = "A" + std::to_string(jam.apl_array_number());
    uint64_t parts_bits = 0;
    if (read_back(text, name, &parts_bits) != masked(input, bits) || parts_bits != bits) std::abort();

    // The compiler reads the same text (an empty array has no valid form).
    if (bits == 0) return 0;
    const std::filesystem::path& dir = work_dir().path();
    const std::string source = (dir / "arrays.jam").string();
    const std::string output = (dir / "arrays.jbc").string();
    {
        const uint16_t crc = static_cast<uint16_t>(~pgmio_jam_crc16_update(0xFFFF, text.data(), text.size()));
        char line[16];
        std::snprintf(line, sizeof line, "CRC %04X;\n", crc);
        std::ofstream file(source, std::ios::binary | std::ios::trunc);
        file << text << line;
    }
    std::string message;
    if (jbc2_compile(source.c_str(), output.c_str(), nullptr, 1, nullptr, &message) != 0) std::abort();
    std::ifstream in(output, std::ios::binary);
    const BYTES jbc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PGMIO_JBI_JTAG j;
    uint32_t* words = nullptr;
    // The first declaration of the name: the whole array or its first part.
    const size_t declared = text.find("BOOLEAN " + name + "[");
    if (declared == std::string::npos) std::abort();
    const uint64_t first_bits = std::stoull(text.substr(declared + 9 + name.size()));
    if (j.jbi_get_data(jbc.data(), static_cast<long>(jbc.size()), nullptr, 0, name.c_str(), nullptr, nullptr, &words) != 0)
        std::abort();
    BYTES got(static_cast<size_t>((first_bits + 7) / 8));
    for (size_t k = 0; k < got.size(); ++k) got[k] = static_cast<unsigned char>(words[k / 4] >> (8 * (k % 4)));
    delete[] words;
    if (masked(got, first_bits) != masked(BYTES(input.begin(), input.begin() + static_cast<long>(got.size())), first_bits))
        std::abort();
    return 0;
}

}  // namespace stapl_arrays_fuzz
