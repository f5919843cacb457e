// Shared by the SVF writer's serial-flash-loader tests: loader elements
// built in memory (a SYNROAD element whose flash image is given byte by
// byte, the flash's record shrunk to a few pages for one test), a writer
// set up for such a chain in the serial-flash mode, and a reader of the
// written scans (fields as bit vectors, bit 0 = the last hex digit's low
// bit).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "stapl/jam_test_writer.h"
#include "svf_writer_fixture.h"

namespace svf_test {

// A SYNROAD loader element whose flash image for `flash` holds `bytes`;
// `user_name` is the flash as the user named it ("NAME*k": a cascade of k
// flashes NAME).
inline std::unique_ptr<PGM_CHAIN_ELEMENT> sfl_loader(const std::string& flash, const std::vector<uint8_t>& bytes,
                                                     const std::string& user_name = "Page_0") {
    return jam_test_loader(flash, bytes, 1, 0, user_name);
}

// The flash's first record given `pages` pages of `page_bytes` bytes and
// the serial-flash word, silicon id and protection mask, for one test.
class SFL_FLASH_CHANGE {
public:
    SFL_FLASH_CHANGE(const std::string& flash, uint64_t pages, unsigned page_bytes, uint32_t asc_info = 1,
                     uint8_t siid = 0, uint8_t protection = 0)
        : m_change(flash) {
        PGMIO_PCF_FILE_INFO& r = m_change.record();
        const uint64_t bits = pages * page_bytes * 8;
        PGMIO_PCF_FIELD* field = r.get_data_fields()->front();
        field->m_n_rows = static_cast<uint16_t>(bits >> 16);
        field->m_n_cols = static_cast<uint16_t>(bits & 0xFFFF);
        r.get_asc_info()->m_page_size = static_cast<uint16_t>(page_bytes);
        r.get_asc_info()->m_asc_info = asc_info;
        r.get_asc_info()->m_siid = siid;
        r.get_asc_info()->m_protection = protection;
    }

private:
    RECORD_CHANGE m_change;
};

// One written statement: its keyword, length and fields.
struct SCAN {
    std::string kind;
    uint64_t n_bits = 0;
    std::vector<int> tdi, tdo, mask;  // empty when absent
    std::string text;
};

inline std::vector<int> hex_bits(const std::string& hex, uint64_t n) {
    std::vector<int> out(n, 0);
    uint64_t bit = 0;
    for (size_t i = hex.size(); i-- > 0 && bit < n;) {
        const char c = hex[i];
        const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        for (int b = 0; b < 4 && bit < n; ++b, ++bit) out[bit] = (v >> b) & 1;
    }
    return out;
}

// The statements of an SVF text in order (comment lines left out).
inline std::vector<SCAN> statements(const std::string& text) {
    std::vector<SCAN> out;
    std::string all;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '!') all += line + " ";
    size_t at = 0;
    while (true) {
        const size_t end = all.find(';', at);
        if (end == std::string::npos) break;
        std::istringstream words(all.substr(at, end - at));
        SCAN s;
        s.text = all.substr(at, end - at);
        words >> s.kind;
        if (s.kind == "SDR" || s.kind == "SIR") {
            words >> s.n_bits;
            std::string field;
            while (words >> field) {
                std::string hex;
                std::string part;
                words >> part;  // "(hex" possibly split
                hex = part;
                while (hex.find(')') == std::string::npos && words >> part) hex += part;
                hex.erase(std::remove(hex.begin(), hex.end(), '('), hex.end());
                hex.erase(std::remove(hex.begin(), hex.end(), ')'), hex.end());
                auto bits = hex_bits(hex, s.n_bits);
                if (field == "TDI") s.tdi = bits;
                if (field == "TDO") s.tdo = bits;
                if (field == "MASK") s.mask = bits;
            }
        }
        if (!s.kind.empty()) out.push_back(std::move(s));
        at = end + 1;
    }
    return out;
}

// Bits [from, from + n) of a field as an integer, bit `from` least significant.
inline uint64_t field_value(const std::vector<int>& bits, uint64_t from, unsigned n) {
    uint64_t v = 0;
    for (unsigned b = 0; b < n; ++b) v |= uint64_t(bits.at(from + b)) << b;
    return v;
}

class SvfSflFixture : public SvfWriterFixture {
protected:
    void TearDown() override {
        m_svf.reset();
        m_chain.clear();
        m_owned.clear();
        SvfWriterFixture::TearDown();
    }

    // The writer set up for the chain (chain order), prepad of `prepad` bits.
    PGMIO_SVF& chain(std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> elements, unsigned prepad = 0) {
        m_owned = std::move(elements);
        m_chain.clear();
        unsigned ir_bits = 0;
        for (auto& e : m_owned) {
            m_chain.push_back(e.get());
            ir_bits += e->get_device()->jtag_info()->ir_length();
        }
        scan_buffers(static_cast<unsigned>(m_chain.size()), 64, ir_bits);
        PGMIO_SVF& w = svf();
        w.m_device_chain = &m_chain;
        w.svf_mode = PGMIO_SVF::SVF_SFL_MODE;
        w.sfl_prepad_bits = prepad;
        w.sfl_prepad.resize(prepad);
        if (prepad != 0) std::memset(w.sfl_prepad.data(), 0, (prepad + 7) / 8);
        return w;
    }

    // The same with the enhanced loader's per-position tables as the
    // version check sets them: page scans of 2100 bits, 3-byte addresses.
    PGMIO_SVF& enhanced(std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> elements) {
        PGMIO_SVF& w = chain(std::move(elements));
        w.m_sfl_enhanced_ip = true;
        w.m_sfl_reg_size.assign(w.n_files, 2100);
        w.m_sfl_EN4B.assign(w.n_files, 0);
        w.m_backup_active.assign(w.n_files, 0);
        w.m_read_flag_status.assign(w.n_files, 1);
        return w;
    }

    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
};

// n pages of 256 bytes, each byte different from its neighbours.
inline std::vector<uint8_t> pages_of(unsigned n, uint8_t seed) {
    std::vector<uint8_t> out(size_t{n} * 256);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
    return out;
}

// The data scans of n bits of a text.
inline std::vector<SCAN> sdr_of_length(const std::string& text, uint64_t n) {
    std::vector<SCAN> out;
    for (const SCAN& s : statements(text))
        if (s.kind == "SDR" && s.n_bits == n) out.push_back(s);
    return out;
}

inline std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> loaders(std::unique_ptr<PGM_CHAIN_ELEMENT> a,
                                                             std::unique_ptr<PGM_CHAIN_ELEMENT> b = nullptr) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> out;
    out.push_back(std::move(a));
    if (b) out.push_back(std::move(b));
    return out;
}

}  // namespace svf_test
