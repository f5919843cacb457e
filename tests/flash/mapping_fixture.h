// Shared helpers of the flash-mapping tests: a programming-control record of
// a chosen device bit count, blocks, a mapping subclass that reaches the
// protected report stream and firmware block, a conversion setup in a test
// folder, hexadecimal files made by srec_cat, the packets of container
// files, and the (severity, id, text) of recorded messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace mapping_fixture {

using MAP = PGMIO_FLASH_MAPPING;
using BLOCK = PGMIO_LOGICAL_ADDR_DATA;

// A record whose device holds `bits` bits (below 2^32), or bits << 32 with
// `shifted`.
inline std::unique_ptr<PGMIO_PCF_FILE_INFO> record(uint32_t bits, bool shifted = false) {
    auto info = std::make_unique<PGMIO_PCF_FILE_INFO>();
    auto* fields = new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, static_cast<uint16_t>(bits & 0xFFFF),
                                                                static_cast<uint16_t>(bits >> 16), 0,
                                                                static_cast<uint16_t>(shifted ? 0x1000 : 0), 0)};
    info->set_n_fields(1);
    info->set_pcf_field_list(fields);
    return info;
}

// A block of `bytes` (its data) at `start`; no reserved end.
inline BLOCK* block(const std::string& name, uint32_t start, const std::vector<uint8_t>& bytes,
                    uint32_t end = 0xFFFFFFFFu) {
    const auto bits = static_cast<uint32_t>(bytes.size() * 8);
    return new BLOCK(start, end, bytes.data(), bits, bits, name, 0, 0, false, false, false);
}
// A block of n 0xA5 bytes.
inline BLOCK* filled(const std::string& name, uint32_t start, uint32_t n, uint32_t end = 0xFFFFFFFFu) {
    return block(name, start, std::vector<uint8_t>(n, 0xA5), end);
}

class TEST_MAP : public PGMIO_FLASH_MAPPING {
public:
    using PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING;
    HTL_ZOFSTREAM& report_stream() { return m_map_report; }
    // The start add_raw_block gives a partition with automatic addressing.
    uint32_t free_start = 0x3000;
    uint32_t find_free_start_address(PGMIO_CCF*, PGMIO_BLOCK_TYPE, uint32_t, uint32_t) override {
        return free_start;
    }
};

// What a test reads of a message.
struct SEEN {
    MSG_SEVERITY severity;
    unsigned id;
    std::string text;
    bool operator==(const SEEN&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const SEEN& s) {
    return os << "{" << int(s.severity) << ", " << s.id << ", \"" << s.text << "\"}";
}
inline std::vector<SEEN> seen(const MSG_RECORDER& recorder) {
    std::vector<SEEN> out;
    for (const MSG_RECORD& r : recorder.records()) out.push_back({r.severity, r.id, r.text});
    return out;
}
inline std::vector<unsigned> ids(const MSG_RECORDER& recorder) {
    std::vector<unsigned> out;
    for (const MSG_RECORD& r : recorder.records()) out.push_back(r.id);
    return out;
}

// A conversion setup writing "out.pof" in `dir`, with file options of the
// given scheme and configuration device (no chain: one cascaded device).
struct SETUP {
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    SETUP(const std::filesystem::path& dir, PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_SCHEME(7),
          const std::string& device = "FLTEST16M") {
        options.set_mode(scheme);
        options.set_configuration_eprom(device);
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH((dir / "out.pof").string()), "NONE", &options, 1, 1, false, 10.0,
                                          1.0, false, true);
        ccf->set_file_options(&options);
    }
};

// A hexadecimal-record file made by srec_cat from runs of bytes at addresses.
struct RUN {
    uint32_t at;
    std::vector<uint8_t> bytes;
};
inline std::filesystem::path hex_file(const std::filesystem::path& dir, const std::string& name,
                                      const std::vector<RUN>& runs) {
    std::string inputs;
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto bin = dir / (name + "." + std::to_string(i) + ".bin");
        test_support::write_bytes(bin, runs[i].bytes);
        inputs += " '" + bin.string() + "' -binary -offset " + std::to_string(runs[i].at);
    }
    const auto hex = dir / (name + ".hex");
    const std::string cmd = "srec_cat" + inputs + " -o '" + hex.string() + "' -I -Output_Block_Size 16";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return hex;
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// The payload of the first packet `tag` of the container file (of `wanted`
// bytes when given), walked packet by packet from the 12-byte header;
// nullopt when absent.
inline std::optional<std::vector<uint8_t>> packet_payload(const std::filesystem::path& file, uint16_t tag,
                                                          std::optional<uint32_t> wanted = std::nullopt) {
    const std::vector<uint8_t> b = test_support::read_bytes(file);
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
        return v;
    };
    for (size_t at = 12; at + 6 <= b.size();) {
        const uint32_t t = le(at, 2);
        const uint32_t length = le(at + 2, 4);
        if (at + 6 + length > b.size()) break;
        if (t == tag && (!wanted || length == *wanted))
            return std::vector<uint8_t>(b.begin() + at + 6, b.begin() + at + 6 + length);
        at += 6 + length;
    }
    return std::nullopt;
}

// The value of a packet of the container file (tag, 4-byte value); nullopt
// when absent.
inline std::optional<uint32_t> packet_word(const std::filesystem::path& file, uint16_t tag) {
    const auto payload = packet_payload(file, tag, 4);
    if (!payload) return std::nullopt;
    return uint32_t{(*payload)[0]} | uint32_t{(*payload)[1]} << 8 | uint32_t{(*payload)[2]} << 16 |
           uint32_t{(*payload)[3]} << 24;
}

// The text of a text packet (characters and one NUL); "" when absent.
inline std::string packet_text(const std::filesystem::path& file, uint16_t tag) {
    const auto payload = packet_payload(file, tag);
    if (!payload || payload->empty()) return std::string();
    return std::string(payload->begin(), payload->end() - 1);
}

}  // namespace mapping_fixture
