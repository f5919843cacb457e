// A writer over a small chain of database devices, set up as the file
// driver hands a chain to the configuration-device and SRAM routines:
// positions in reverse chain order (position 0 nearest TDO), each
// position's programming-control info, register images of the scan length
// the device scan gives it (a configuration device its n_adsr_bits, an SRAM
// FPGA 32 or 176 bits, any other device one bit), and the chain-wide scan
// buffers. Elements carry an image (configuration devices), a bitstream of
// a size set here (SRAM FPGAs) or nothing. Also the TDI bits of a written
// scan, read back from the text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "svf_writer_fixture.h"

namespace svf_test {

using BYTES = std::vector<uint8_t>;

// The TDI field of the `nth` (from 0) statement of `text` that starts with
// `head` ("SDR ", "SIR "), as bytes, bit 0 of the scan in bit 0 of byte 0;
// n_bits gets its length.
inline BYTES scan_tdi(const std::string& text, size_t nth, const std::string& head = "SDR ",
                      uint64_t* n_bits = nullptr) {
    size_t at = 0;
    for (size_t k = 0;; ++k) {
        at = text.find(head, at);
        if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) {
            if (at == std::string::npos) return {};
            ++at;
            --k;
            continue;
        }
        if (k == nth) break;
        ++at;
    }
    const uint64_t bits = std::stoull(text.substr(at + head.size()));
    if (n_bits != nullptr) *n_bits = bits;
    const size_t open = text.find("TDI (", at) + 5;
    const size_t close = text.find(')', open);
    std::string digits;
    for (size_t i = open; i < close; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
    BYTES out((bits + 7) / 8, 0);
    // The last digit is the lowest nibble.
    for (size_t d = 0; d < digits.size(); ++d) {
        const size_t nibble = digits.size() - 1 - d;
        const unsigned v = static_cast<unsigned>(std::stoul(std::string(1, digits[d]), nullptr, 16));
        if (nibble / 2 < out.size()) out[nibble / 2] |= static_cast<uint8_t>(v << (4 * (nibble % 2)));
    }
    return out;
}

// Gives a value of the process's device records back when the test ends.
template <class T>
struct SCOPED_VALUE {
    T& value;
    T old;
    explicit SCOPED_VALUE(T& v) : value(v), old(v) {}
    ~SCOPED_VALUE() { value = old; }
    SCOPED_VALUE(const SCOPED_VALUE&) = delete;
    SCOPED_VALUE& operator=(const SCOPED_VALUE&) = delete;
};

// Bit k of a byte buffer.
inline bool bit_of(const BYTES& b, uint64_t k) { return ((b[k / 8] >> (k % 8)) & 1u) != 0; }

class SvfChainFixture : public SvfWriterFixture {
protected:
    void TearDown() override {
        m_svf.reset();
        m_chain.clear();
        m_elements.clear();
        SvfWriterFixture::TearDown();
    }

    static const ZOD_AVOICE* device(const std::string& name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    // An element of the device without a programming file.
    PGM_CHAIN_ELEMENT* add_device(const std::string& name) {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(name));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false)) << name;
        return keep(std::move(e));
    }

    // An element whose object file holds `image`, its programming data
    // loaded into the array map.
    PGM_CHAIN_ELEMENT* add_image(const std::string& name, const BYTES& image) {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(name));
        auto* bits = new PGMIO_BITFIELD("test", uint64_t{image.size()} * 8, false, 0, false, 0, false, 0, false);
        std::copy(image.begin(), image.end(), bits->get_base_address());
        e->set_bitfield(bits);
        e->set_path(FIO_PATH("/nonexistent/" + name + ".pof"));
        e->create_pcf_tree(false);
        return keep(std::move(e));
    }

    // An SRAM FPGA element whose first bitstream holds `bits` bits, with an
    // image (CFF data of `cff` bytes when given) and a path.
    PGM_CHAIN_ELEMENT* add_sram(const std::string& name, uint64_t bits, const BYTES& cff = {}, uint32_t cff_bits = 0) {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(name));
        auto* image = new PGMIO_BITFIELD("test", 64, false, 0, false, 0, false, 0, false);
        if (!cff.empty()) {
            unsigned char* data = pgmio_bitfield_alloc(cff.size());
            std::copy(cff.begin(), cff.end(), data);
            image->set_cff_base_address(data);
            image->set_cff_bit_size(cff_bits);
        }
        e->set_bitfield(image);
        e->set_path(FIO_PATH("/nonexistent/" + name + ".sof"));
        e->create_pcf_tree(false);
        auto* frames = new std::deque<PGMIO_BIT_VECTOR*>{new PGMIO_BIT_VECTOR(bits, false, PGMIO_BIT_VECTOR_TYPE{})};
        e->set_bv_list(frames);
        // A family whose first frame is a header counts from the second.
        if (e->get_bitstream_size(true, 0) != bits) frames->push_front(new PGMIO_BIT_VECTOR(uint64_t{64}, false, PGMIO_BIT_VECTOR_TYPE{}));
        EXPECT_EQ(e->get_bitstream_size(true, 0), bits) << name;
        return keep(std::move(e));
    }

    // An element read from an object file (a sample of the build).
    PGM_CHAIN_ELEMENT* add_sample(const std::string& file) {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
        e->set_path(FIO_PATH(file));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, true)) << file;
        return keep(std::move(e));
    }

    // The writer over the chain built so far (first element nearest TDI)
    // in `mode`, with every position's images and the scan buffers.
    PGMIO_SVF& setup(uint32_t mode) {
        PGMIO_SVF& w = svf();
        const unsigned n = static_cast<unsigned>(m_chain.size());
        m_infos.clear();
        for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) m_infos.push_back((*it)->get_pcf_info());
        w.m_device_chain = &m_chain;
        w.n_files = n;
        w.tree_info_pp = m_infos.data();
        unsigned dr_bits = 0, ir_bits = 0;
        m_images.assign(n, {});
        m_masks.assign(n, {});
        m_data_p.assign(n, nullptr);
        m_mask_p.assign(n, nullptr);
        m_lengths.assign(n, 1);
        for (unsigned p = 0; p < n; ++p) {
            const PGM_CHAIN_ELEMENT* e = m_chain[n - 1 - p];
            ir_bits += e->get_device()->jtag_info()->ir_length();
            const unsigned h = scan_length(e);
            dr_bits += h;
            // Stale bits: a routine clears what it uses.
            m_images[p].assign((h + 7) / 8, static_cast<char>(0xFF));
            m_masks[p].assign((h + 7) / 8, static_cast<char>(0xFF));
            m_data_p[p] = m_images[p].data();
            m_mask_p[p] = m_masks[p].data();
        }
        scan_buffers(n, dr_bits, ir_bits);
        w.m_dr_data = m_data_p.data();
        w.m_dr_mask = m_mask_p.data();
        w.m_dr_length = m_lengths.data();
        w.svf_mode = mode;
        w.column_address = 0;
        return w;
    }

    // The device scan's length of a position: a configuration device's
    // address/data register, an SRAM FPGA's 32 or 176 bits, else 1.
    static unsigned scan_length(const PGM_CHAIN_ELEMENT* e) {
        const PGMIO_PCF_INFO* info = e->get_pcf_info();
        const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
        const PGMIO_DEVICE_CONSTANTS* d =
            tree != nullptr && !tree->empty() && (*tree)[0] != nullptr ? (*tree)[0]->get_device_constants() : nullptr;
        if (d != nullptr && (d->m_mode & 16u) != 0 && d->m_n_adsr_bits > 1) return static_cast<unsigned>(d->m_n_adsr_bits);
        if (e->get_bitstream_size(true, 0) > 1)
            return PGM_NAME_INFO::IS_ANY_TRENN10K(e->get_device()->get_name()) ? 32 : 176;
        return 1;
    }

    PGM_CHAIN_ELEMENT* keep(std::unique_ptr<PGM_CHAIN_ELEMENT> e) {
        e->set_position(static_cast<int>(m_chain.size()));
        m_chain.push_back(e.get());
        m_elements.push_back(std::move(e));
        return m_chain.back();
    }

    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_elements;
    std::vector<PGMIO_PCF_INFO*> m_infos;
    std::vector<std::vector<char>> m_images, m_masks;
    std::vector<char*> m_data_p, m_mask_p;
    std::vector<unsigned> m_lengths;
};

}  // namespace svf_test
