// A writer over a small chain of configuration-flash devices, set up as the
// operation dispatch hands it to the flash routines: mode 32, the die-1
// positions marked by chain position, and the register lengths of each
// writer position given by the test (word-line select, data slice, status
// register, and the number of columns the device has data in).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "svf_lcvsram_fixture.h"

namespace svf_test {

struct GALLOCH_LENGTHS {
    unsigned word_line = 0;  // 0: the position takes no part
    unsigned data = 16;
    unsigned status = 8;
    unsigned columns = 17;
};

class SvfGallochFixture : public SvfChainFixture {
protected:
    void TearDown() override {
        s_lengths.clear();
        SvfChainFixture::TearDown();
    }

    static unsigned lengths_hook(const PGMIO_SVF&, unsigned p, int column, unsigned kind) {
        if (p >= s_lengths.size() || s_lengths[p].word_line == 0) return 1;
        const GALLOCH_LENGTHS& l = s_lengths[p];
        if (column >= 0 && static_cast<unsigned>(column) >= l.columns) return 1;
        switch (kind) {
            case 0: return l.word_line;
            case 6: return l.data;
            case 9: return l.status;
            default: return 1;
        }
    }

    // The chain in chain order (first nearest TDI): device name and whether
    // it is a die-1 device; lengths by chain index (0 entries take no part).
    PGMIO_SVF& galloch(const std::vector<std::pair<std::string, bool>>& chain,
                       const std::vector<GALLOCH_LENGTHS>& by_chain_index) {
        for (const auto& [name, die_1] : chain) add_device(name);
        m_die_1.clear();
        for (const auto& link : chain) m_die_1.push_back(link.second);
        m_by_chain_index = by_chain_index;
        return prepare();
    }

    // A new writer over the same chain (the previous one is dropped).
    PGMIO_SVF& fresh_writer() {
        m_svf.reset();
        text();
        return prepare();
    }

    PGMIO_SVF& prepare() {
        PGMIO_SVF& w = setup(PGMIO_SVF::SVF_GALLOCH_MODE);
        const unsigned n = static_cast<unsigned>(m_die_1.size());
        scan_buffers(n, 8192, w.m_ir_total);
        w.galloch_1_positions.assign(n, false);
        s_lengths.assign(n, GALLOCH_LENGTHS{});
        for (unsigned i = 0; i < n; ++i) {
            w.galloch_1_positions[i] = m_die_1[i];
            if (i < m_by_chain_index.size()) s_lengths[n - 1 - i] = m_by_chain_index[i];
        }
        w.m_galloch_length_hook = &lengths_hook;
        w.column_address = 0xFFFFFFFFu;
        w.current_galloch = 0;
        return w;
    }

    std::vector<bool> m_die_1;
    std::vector<GALLOCH_LENGTHS> m_by_chain_index;

    // Statements of `text` that start with `head`.
    static std::vector<std::string> lines_with(const std::string& text, const std::string& head) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(";\n", at);
            if (end == std::string::npos) end = text.size();
            std::string statement = text.substr(at, end - at);
            // Comment lines before the statement are not part of it.
            while (!statement.empty() && statement[0] == '!') {
                const size_t line = statement.find('\n');
                statement = line == std::string::npos ? std::string() : statement.substr(line + 1);
            }
            if (statement.rfind(head, 0) == 0) out.push_back(statement);
            at = end + 2;
        }
        return out;
    }
    static size_t count_of(const std::string& text, const std::string& head) { return lines_with(text, head).size(); }

    static inline std::vector<GALLOCH_LENGTHS> s_lengths;
};

}  // namespace svf_test
