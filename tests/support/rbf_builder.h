// Raw binary files for the tests of the image assembler's analysis and of
// the generator bridge's RBF road: the descriptor ("VRBF", device name,
// type text) and the analysis block behind it (docs/imageasm.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct RBF_BLOCK {
    uint32_t type = 1;
    std::vector<uint8_t> bytes;
};

struct RBF_SPEC {
    std::string device = "TESKARD1";
    std::string type_text;
    std::string opn = "TESKARD1";
    std::string family = "teskar";
    bool skip_conf_done_check = false;
    uint32_t crc = 0;
    uint32_t prog_mode = 0;
    uint32_t jtag_user_code = 0;
    uint32_t hps_dap_split_mode = 0;
    std::vector<RBF_BLOCK> blocks;
};

inline void rbf_put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void rbf_put_text(std::vector<uint8_t>& out, const std::string& text) {
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The wave-one descriptor alone.
inline std::vector<uint8_t> rbf_descriptor(const std::string& device, const std::string& type_text) {
    std::vector<uint8_t> out = {'V', 'R', 'B', 'F'};
    rbf_put_text(out, device);
    rbf_put_text(out, type_text);
    return out;
}

// Descriptor, analysis block and blocks.
inline std::vector<uint8_t> rbf_bytes(const RBF_SPEC& spec) {
    std::vector<uint8_t> out = rbf_descriptor(spec.device, spec.type_text);
    for (char c : std::string("VRBX")) out.push_back(static_cast<uint8_t>(c));
    rbf_put_text(out, spec.opn);
    rbf_put_text(out, spec.family);
    out.push_back(spec.skip_conf_done_check ? 1 : 0);
    rbf_put_u32(out, spec.crc);
    rbf_put_u32(out, spec.prog_mode);
    rbf_put_u32(out, spec.jtag_user_code);
    rbf_put_u32(out, spec.hps_dap_split_mode);
    rbf_put_u32(out, static_cast<uint32_t>(spec.blocks.size()));
    for (const RBF_BLOCK& block : spec.blocks) {
        rbf_put_u32(out, block.type);
        rbf_put_u32(out, static_cast<uint32_t>(block.bytes.size()));
        out.insert(out.end(), block.bytes.begin(), block.bytes.end());
    }
    return out;
}

// n bytes of a pattern that differs per seed.
inline std::vector<uint8_t> rbf_pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 + seed);
    return out;
}

}  // namespace test_support
