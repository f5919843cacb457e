// What the sensitivity tests share: a rectangle with links, and the worked
// scheme of 8 rows x 4 columns (always rows 0-1, never (6,3), block "B" of
// (0,0)-(1,0) linked to (3,0)-(3,0), placed at (4,1) and (4,2)), whose
// tables, section bytes and report the tests derive by hand; the shipped
// device SYNSEU1 carries the same scheme. The sections are those of the
// use map 00 00 02 00 (bit 17: row 4, column 1) as region 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "pgmio_sensitivity_export.h"

namespace seu_fixture {

inline PGMIO_SENSITIVITY_RECT rect(int r0, int c0, int r1, int c1, std::vector<uint32_t> links = {}) {
    PGMIO_SENSITIVITY_RECT r(r0, c0, r1, c1);
    r.m_links = std::move(links);
    return r;
}

// A new scheme; the caller (or the definition given it) owns it.
inline PGMIO_SENSITIVITY_SCHEME* worked_scheme() {
    auto* s = new PGMIO_SENSITIVITY_SCHEME;
    s->m_rows = 8;
    s->m_cols = 4;
    s->m_always_rects = {rect(0, 0, 1, 3)};
    s->m_never_rects = {rect(6, 3, 6, 3)};
    PGMIO_SENSITIVITY_BLOCK_DEFINITION b("B", 4, 1);
    b.m_rects = {rect(0, 0, 1, 0, {1}), rect(3, 0, 3, 0)};
    s->m_block_definitions = {b};
    s->m_blocks = {PGMIO_SENSITIVITY_BLOCK("B", 4, 1, 7, 1), PGMIO_SENSITIVITY_BLOCK("B", 4, 2, 7, 2)};
    return s;
}

using BYTES = std::vector<uint8_t>;

// The worked use map: bit 17 (row 4, column 1).
inline const BYTES k_worked_use = {0x00, 0x00, 0x02, 0x00};

// Little-endian 32-bit words.
inline BYTES header_words(const std::vector<uint32_t>& words) {
    BYTES out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

// Frame information, the two offset maps and the data block that every
// layout of the worked device shares, from `at` on.
inline void put_shared_sections(BYTES& want, size_t at) {
    const BYTES frames = {0, 0, 0, 0, 1, 2, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    std::copy(frames.begin(), frames.end(), want.begin() + long(at));
    const BYTES map0 = {1, 0, 1, 0};
    const BYTES map1 = {1, 0, 1, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 3, 0};
    std::copy(map0.begin(), map0.end(), want.begin() + long(at + 16));
    std::copy(map1.begin(), map1.end(), want.begin() + long(at + 64));
    const BYTES data = {0x02, 0x0E, 0x02, 0x00};
    std::copy(data.begin(), data.end(), want.begin() + long(at + 112));
}

// The 152-byte tagged section of the worked use map with image CRC `crc`.
inline BYTES worked_tagged_section(uint32_t crc) {
    BYTES want(152, 0);
    const BYTES head = header_words({0x12445341, 32, 48, 144, 48, 1, 148, crc});
    std::copy(head.begin(), head.end(), want.begin());
    put_shared_sections(want, 32);
    want[148] = 0x01;  // tag 1: region 1
    return want;
}

// The 136-byte revision-1 section of the worked use map.
inline BYTES worked_revision1_section() {
    BYTES want(136, 0);
    const BYTES head = header_words({0x00445341, 20, 36, 132, 48});
    std::copy(head.begin(), head.end(), want.begin());
    put_shared_sections(want, 20);
    return want;
}

}  // namespace seu_fixture
