// Shared by the SVF writer's flash-CPLD tests: a chain of shipped devices of
// the RENDLE and OLVANV families whose first record gets, for the test's
// life, a shift-word width, a flash bit count and flash-CPLD constants made
// here, and whose elements get small images.
#pragma once

#include <cstring>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"
#include "svf_eeprom_fixture.h"

namespace svf_test {

struct RENDLE_GEOMETRY {
    unsigned shift = 16;
    unsigned cfm_bits = 64;
    uint32_t ufm_bits = 32;
    uint32_t ufm_start = 8;
    uint8_t addr_bits = 5;
    uint8_t done_index = 0x21;      // step 2, bit 1 from the word's end
    uint8_t security_index = 0x13;  // step 1, bit 3 from the word's end
    std::vector<std::vector<uint8_t>> ids;  // one entry per silicon id, 10 bytes each
};

class SvfRendleFixture : public SvfCpldFixture {
protected:
    void TearDown() override {
        for (auto it = m_rdl_saved.rbegin(); it != m_rdl_saved.rend(); ++it) {
            PGMIO_PCF_FILE_INFO* r = it->record;
            delete r->m_rdl_constants;
            r->m_rdl_constants = it->constants;
            r->m_size_of_shift_register = it->shift;
            if (r->m_data_fields != nullptr)
                for (PGMIO_PCF_FIELD* f : *r->m_data_fields) delete f;
            delete r->m_data_fields;
            r->m_data_fields = it->fields;
            if (r->m_options_list != nullptr)
                for (PGMIO_PCF_OPTIONS* o : *r->m_options_list) delete o;
            delete r->m_options_list;
            r->m_options_list = it->options;
        }
        m_rdl_saved.clear();
        SvfCpldFixture::TearDown();
    }

    // Gives position p's first record the geometry.
    void rendle(unsigned p, const RENDLE_GEOMETRY& g) {
        PGMIO_PCF_FILE_INFO* r = (*info(p)->get_tree())[0];
        m_rdl_saved.push_back(
            {r, r->m_rdl_constants, r->m_size_of_shift_register, r->m_data_fields, r->m_options_list});
        // The 32 user-code bits an image gives its element all sit in byte 0,
        // so an image of any size can be set.
        r->m_options_list = new PGMIO_PCF_OPTIONS_LIST;
        for (unsigned i = 0; i < 32; ++i)
            r->m_options_list->push_back(new PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(67), 0, 1, false,
                                                               static_cast<uint8_t>(1u << (i % 8)),
                                                               static_cast<uint16_t>(i)));
        std::vector<uint8_t> all;
        for (const auto& id : g.ids) all.insert(all.end(), id.begin(), id.end());
        uint8_t* siid = nullptr;
        uint8_t* types = nullptr;
        if (!all.empty()) {
            siid = new uint8_t[all.size()];
            std::memcpy(siid, all.data(), all.size());
            types = new uint8_t[g.ids.size()]();
        }
        r->m_rdl_constants = new PGMIO_RENDLE_CONSTANTS(
            0, 0, 0, 0, 0, static_cast<uint8_t>(g.shift), 0, 0, g.ufm_start, g.ufm_bits, 0, g.addr_bits,
            g.done_index, g.security_index, 0, static_cast<uint8_t>(g.ids.size()),
            static_cast<uint16_t>(all.size() * 8), siid, types);
        r->m_size_of_shift_register = static_cast<int32_t>(g.shift);
        r->m_data_fields =
            new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, static_cast<uint16_t>(g.cfm_bits), 0, 0, 0, 0)};
    }

    // Gives position p's element an image: CFM and UFM bytes (the UFM area
    // left out when `ufm` is empty and ufm_bits is 0).
    void image(unsigned p, const std::vector<uint8_t>& cfm, const std::vector<uint8_t>& ufm) {
        auto* b = new PGMIO_BITFIELD("test", cfm.size() * 8, false, 0, false, static_cast<uint32_t>(ufm.size() * 8),
                                     false, 0, false);
        if (!cfm.empty()) std::memcpy(b->get_base_address(), cfm.data(), cfm.size());
        if (!ufm.empty()) std::memcpy(b->get_unvm_base_address(), ufm.data(), ufm.size());
        at(p)->set_bitfield(b);
    }

    // The writer over the chain in the flash-CPLD class.
    PGMIO_SVF& rendle_writer(unsigned n_columns) {
        PGMIO_SVF& w = writer(PGMIO_SVF::SVF_RENDLE_MODE, n_columns);
        w.security_request.assign(m_chain.size(), 0);
        return w;
    }

    // The 16-bit shift word j of `data` as the routines shift it: bit l is
    // data bit 16 j + 15 - l.
    static std::vector<bool> word16(const std::vector<uint8_t>& data, unsigned j) {
        std::vector<bool> out(16);
        for (unsigned l = 0; l < 16; ++l) {
            const unsigned bit = 16 * j + 15 - l;
            out[l] = ((data[bit / 8] >> (bit % 8)) & 1u) != 0;
        }
        return out;
    }
    static std::vector<bool> slice(const std::vector<bool>& v, size_t first, size_t n) {
        return std::vector<bool>(v.begin() + static_cast<long>(first), v.begin() + static_cast<long>(first + n));
    }

    struct RDL_SAVED {
        PGMIO_PCF_FILE_INFO* record;
        PGMIO_RENDLE_CONSTANTS* constants;
        int32_t shift;
        PGMIO_PCF_FIELD_LIST* fields;
        PGMIO_PCF_OPTIONS_LIST* options;
    };
    std::vector<RDL_SAVED> m_rdl_saved;
};

}  // namespace svf_test
