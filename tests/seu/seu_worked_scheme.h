// The worked sensitivity scheme of 8 rows x 4 columns (always rows 0-1,
// never (6,3), block "B" of (0,0)-(1,0) linked to (3,0)-(3,0), placed at
// (4,1) and (4,2)) and a rectangle with links: plain definitions without
// test dependencies, shared by the sensitivity tests (seu_fixture.h) and the
// sensitivity fuzz target (fuzz/sensitivity_fuzz_support.h).
#pragma once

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

}  // namespace seu_fixture
