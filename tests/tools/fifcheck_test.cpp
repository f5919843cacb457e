// tools/fifcheck.py, the checker of fault-injection files that shares no
// code with vellum: run by /usr/bin/python3 on small files laid out here by
// hand (frame based with a raw binary file beside them, with the 20nm frame
// header words, and sector based), and on copies with one planted fault
// each.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fifcheck_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

void put16(BYTES& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(BYTES& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
uint32_t get32(const BYTES& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void set32(BYTES& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

struct BODY {
    uint8_t trait;
    uint32_t address;
    uint16_t mask;
    uint16_t bs_id;
};

// A frame-based file in the writer's section order: HEADER, DEVICE,
// PR_INST_FORMAT, the two maps, GENERAL_INFO, INDEX_MAP, CRAM_FRAME_BODY,
// PR_INST_BITSTREAM, CRAM_FRAME_MASK, end marker. Map offsets are filled
// once the layout is known.
struct FRAME_FILE {
    uint32_t crc = 0x11223344;
    uint8_t variant = 0;
    std::vector<BYTES> bitstreams = {BYTES(3, 0xA4), BYTES(5, 0x7A)};
    std::vector<BYTES> masks = {BYTES(4, 0x0F), BYTES(4, 0xF0)};
    std::vector<BODY> bodies;
    uint32_t template_size = 8;

    BYTES build(size_t* map5 = nullptr, size_t* map10 = nullptr) const {
        BYTES out;
        auto head = [&](uint8_t id, size_t bytes) {
            out.push_back(id);
            put32(out, uint32_t(bytes * 8));
        };
        head(1, 8);
        out.insert(out.end(), {1, 0});
        put32(out, crc);
        out.insert(out.end(), {variant, 0});
        head(2, 4);
        out.insert(out.end(), {'T', 'E', 'S', 'T'});
        // Two static instructions and one of two components.
        const BYTES format = {0, 1, 0, 6, 0, 0x34, 0xAD, 0, 0, 0, 32, 0, 3, 16, 0, 0xFF, 5, 1, 1, 0xFF};
        head(3, format.size());
        out.insert(out.end(), format.begin(), format.end());
        head(5, 8 * bitstreams.size());
        const size_t at5 = out.size();
        out.resize(out.size() + 8 * bitstreams.size());
        head(10, 4 * masks.size());
        const size_t at10 = out.size();
        out.resize(out.size() + 4 * masks.size());
        // Templates of types 0 and 1 (sizes template_size and 4 more).
        head(6, 2 * 7 + 1);
        for (uint8_t type : {0, 1}) {
            out.insert(out.end(), {type, 0});
            put32(out, template_size + 4u * type);
            out.push_back(0xFF);
        }
        out.push_back(0xFF);
        head(7, 4);
        put16(out, 1);
        put16(out, 0);
        head(8, 9 * bodies.size());
        for (const BODY& b : bodies) {
            out.push_back(b.trait);
            put32(out, b.address);
            put16(out, b.mask);
            put16(out, b.bs_id);
        }
        size_t total = 0;
        for (const BYTES& b : bitstreams) total += b.size();
        head(4, total);
        for (size_t i = 0; i < bitstreams.size(); ++i) {
            set32(out, at5 + 8 * i, uint32_t(out.size()));
            set32(out, at5 + 8 * i + 4, uint32_t(bitstreams[i].size()));
            out.insert(out.end(), bitstreams[i].begin(), bitstreams[i].end());
        }
        total = 0;
        for (const BYTES& m : masks) total += m.size();
        head(9, total);
        for (size_t i = 0; i < masks.size(); ++i) {
            set32(out, at10 + 4 * i, uint32_t(out.size()));
            out.insert(out.end(), masks[i].begin(), masks[i].end());
        }
        out.push_back(0xFF);
        if (map5) *map5 = at5;
        if (map10) *map10 = at10;
        return out;
    }
};

// A raw binary file of 64 bytes with the CRC at bytes 16-19.
BYTES rbf(uint32_t crc) {
    BYTES b(64, 0);
    set32(b, 16, crc);
    return b;
}

// Sector-based: HEADER (10), DEVICE, sector map of 1 row x 2 columns (the
// second a hole), frame map (two 16-bit numbers), bit map (one 2-byte mask);
// no end marker.
BYTES sector_file(uint32_t frame_shift = 0) {
    BYTES out = {1, 64, 0, 0, 0, 10, 0, 0, 0, 0, 0, 1, 0, 2, 16, 0, 0, 0, 'T', 'K'};
    const size_t map_body = out.size() + 5;
    out.push_back(11);
    put32(out, 32 * 8);
    out.insert(out.end(), {1, 2});
    // Record 0: sector 0, type 0, 2 frames of 16 bits.
    put16(out, 0);
    out.push_back(0);
    put16(out, 2);
    put16(out, 16);
    const uint32_t frame_map = uint32_t(map_body + 32 + 5);
    const uint32_t bit_map = frame_map + 4 + 5;
    put32(out, frame_map + frame_shift);
    put32(out, bit_map);
    // Record 1: a hole, the fields of record 0 with type 255.
    const BYTES hole(out.end() - 15, out.end());
    out.insert(out.end(), hole.begin(), hole.end());
    out[out.size() - 13] = 255;
    out.push_back(12);
    put32(out, 32);
    put16(out, 0);
    put16(out, 0);
    out.push_back(13);
    put32(out, 16);
    out.insert(out.end(), {0xFF, 0x0F});
    return out;
}

struct RESULT {
    int code = -1;
    std::string out;
};

class Fifcheck : public testing::Test {
protected:
    RESULT run(const BYTES& fif, const BYTES* raw = nullptr) {
        test_support::write_bytes(m_dir / "x.fif", fif);
        std::string args;
        if (raw) {
            test_support::write_bytes(m_dir / "x.rbf", *raw);
            args = "--rbf '" + (m_dir / "x.rbf").string() + "' ";
        }
        const std::string command = "/usr/bin/python3 '" +
                                    (fs::path(VELLUM_SOURCE_DIR) / "tools" / "fifcheck.py").string() + "' " + args +
                                    "'" + (m_dir / "x.fif").string() + "' 2>&1";
        int status = 0;
        RESULT r;
        r.out = test_support::command_output(command, status);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    test_support::TempDir m_dir;
};

FRAME_FILE file_28nm() {
    FRAME_FILE f;
    f.bodies = {{0, 20, 0, 1}, {1, 40, 0xFFFF, 0}, {0, 0, 0, 0}};
    return f;
}

// 20nm: frame 0's header word at byte 20 (address 24), frame 1's at byte 40
// (address 44); E = 1, F = 2: D = 0 gives 16 bytes, D = 5 gives
// 4 x (2 x 4 + 1 x 2) = 40 bytes.
FRAME_FILE file_20nm(BYTES& raw) {
    FRAME_FILE f;
    f.variant = 1;
    f.template_size = 16;
    f.bodies = {{0, 24, 0, 0}, {0x0B, 44, 1, 1}};
    raw = rbf(f.crc);
    raw.resize(96, 0);
    set32(raw, 20, (1u << 18) | (2u << 4) | 0);
    set32(raw, 40, (1u << 18) | (2u << 4) | 5);
    return f;
}

TEST_F(Fifcheck, AcceptsEachKindOfFile) {
    const FRAME_FILE f = file_28nm();
    const BYTES raw = rbf(f.crc);
    BYTES raw20;
    const FRAME_FILE f20 = file_20nm(raw20);
    struct CASE {
        const char* name;
        BYTES fif;
        const BYTES* raw;
    } cases[] = {
        {"28nm without the .rbf", f.build(), nullptr},
        {"28nm with its .rbf", f.build(), &raw},
        {"20nm with its .rbf", f20.build(), &raw20},
        {"sector based", sector_file(), nullptr},
    };
    for (const CASE& c : cases) {
        const RESULT r = run(c.fif, c.raw);
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find("fifcheck: OK"), std::string::npos) << c.name << ": " << r.out;
    }
}

TEST_F(Fifcheck, RefusesEachPlantedFault) {
    const BYTES good_raw = rbf(FRAME_FILE().crc);
    BYTES raw20;
    const FRAME_FILE good20 = file_20nm(raw20);
    struct CASE {
        const char* name;
        std::function<BYTES()> fif;
        const BYTES* raw;
        const char* message;
    } cases[] = {
        {"no end marker", [] { BYTES b = file_28nm().build(); b.pop_back(); return b; }, nullptr,
         "a frame-based file does not end with the end marker"},
        {"sector file with an end marker", [] { BYTES b = sector_file(); b.push_back(0xFF); return b; }, nullptr,
         "a sector-based file ends with the end marker"},
        {"byte after the end marker", [] { BYTES b = file_28nm().build(); b.push_back(0); return b; }, nullptr,
         "is not the last byte"},
        {"cut body", [] { BYTES b = file_28nm().build(); b.resize(b.size() - 3); return b; }, nullptr,
         "passes the end of the file"},
        {"unknown section", [] { BYTES b = file_28nm().build(); b.insert(b.end() - 1, {14, 0, 0, 0, 0}); return b; },
         nullptr, "unknown section id 14"},
        {"bitstream map one byte off", [] {
             size_t at5 = 0;
             BYTES b = file_28nm().build(&at5);
             set32(b, at5 + 8, get32(b, at5 + 8) + 1);
             return b;
         }, nullptr, "PR_INST_BITSTREAM_MAP entry 1 points at byte"},
        {"bitstream map length short", [] {
             size_t at5 = 0;
             BYTES b = file_28nm().build(&at5);
             set32(b, at5 + 12, 4);
             return b;
         }, nullptr, "PR_INST_BITSTREAM_MAP entries cover 7 bytes of the 8"},
        {"mask map off its stride", [] {
             size_t at10 = 0;
             BYTES b = file_28nm().build(nullptr, &at10);
             set32(b, at10 + 4, get32(b, at10) + 2);
             return b;
         }, nullptr, "CRAM_FRAME_MASK_MAP entry 1 points at byte"},
        {"mask id past the masks", [] {
             FRAME_FILE f = file_28nm();
             f.bodies[0].mask = 2;
             return f.build();
         }, nullptr, "frame body 0 names mask 2 of 2"},
        {"CRC other than the .rbf's", [] { FRAME_FILE f = file_28nm(); f.crc = 7; return f.build(); }, &good_raw,
         "HEADER CRC 0x00000007 differs from the .rbf's 0x11223344"},
        {"frame past the .rbf", [] {
             FRAME_FILE f = file_28nm();
             f.bodies[1].address = 60;
             return f.build();
         }, &good_raw, "frame body 1's bytes [60, 72) pass the end of the .rbf (64 bytes)"},
        {"20nm trait other than the header word's D", [&] {
             FRAME_FILE f = good20;
             f.bodies[1].trait = 0x0F;
             return f.build();
         }, &raw20, "frame body 1 has trait 0x0F; its header word says D = 5"},
        {"20nm D4 frame past the .rbf", [&] {
             FRAME_FILE f = good20;
             f.bodies[1].address = 60;
             BYTES* r = &raw20;
             set32(*r, 56, (1u << 18) | (2u << 4) | 5);
             return f.build();
         }, &raw20, "frame body 1's bytes [60, 100) pass the end of the .rbf (96 bytes)"},
        {"sector frame offset outside its map", [] { return sector_file(4); }, nullptr,
         "sector record 0's frame offset"},
        {"sector map of other records", [] {
             BYTES b = sector_file();
             b[25] = 2;  // rows
             return b;
         }, nullptr, "SECTION_SECTOR_MASK_MAP body of 32 bytes is not 2 x 2 records"},
    };
    for (const CASE& c : cases) {
        const RESULT r = run(c.fif(), c.raw);
        EXPECT_EQ(r.code, 1) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.rfind("fifcheck: error: ", 0), 0u) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out;
    }
}

}  // namespace

}  // namespace fifcheck_test
