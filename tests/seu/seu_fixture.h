// What the sensitivity tests share: a rectangle with links and the worked
// scheme (seu_worked_scheme.h: 8 rows x 4 columns, always rows 0-1, never
// (6,3), block "B" of (0,0)-(1,0) linked to (3,0)-(3,0), placed at (4,1)
// and (4,2)), whose tables, section bytes and report the tests derive by
// hand (the shipped device SYNSEU1 carries the same scheme; the sections
// are those of the use map 00 00 02 00, bit 17: row 4, column 1, as region
// 1); and the run of tools/smhcheck.py, the checker of sensitivity data
// that shares no code with vellum, on what a test wrote.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "seu/seu_worked_scheme.h"
#include "support/test_support.h"

namespace seu_fixture {

// tools/smhcheck.py (at `script`: test files name it through
// VELLUM_SOURCE_DIR) on `file`, raw section bytes or a ".smh" hex file: its
// exit code (0 accepted, 1 refused), with what it printed in `output`.
inline int smhcheck_file(const char* script, const std::filesystem::path& file, std::string* output = nullptr) {
    int status = -1;
    const std::string out = test_support::command_output(
        "/usr/bin/python3 '" + std::string(script) + "' '" + file.string() + "' 2>&1", status);
    if (output != nullptr) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same on section bytes, written to a temporary file.
inline int smhcheck(const char* script, const std::vector<uint8_t>& bytes, std::string* output = nullptr) {
    test_support::TempDir dir;
    test_support::write_bytes(dir / "section.bin", bytes);
    return smhcheck_file(script, dir / "section.bin", output);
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
