// Shared by the SVF writer's dispatch and EEPROM CPLD tests: a chain of
// shipped devices (for their instruction registers, families and dies)
// whose first record gets test geometry for the test's life, whose
// selected record gets column and entry data made here, and whose writer
// positions get buffers as the file driver sizes them (the position's
// image capacity). Statements go into a string; helpers pick the n-th
// statement of a kind and decode a scan field into bits.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "svf_writer_fixture.h"

namespace svf_test {

// Geometry a test gives a device's first record.
struct CPLD_GEOMETRY {
    uint32_t mode = 0;
    uint32_t labs = 0;
    int32_t wlsr = 0;
    int32_t adsr = 0;
    int32_t mcsc = 0;
    int32_t gia = 0;
    int32_t pdsr = 0;
    int32_t ghdsr = 0;
    int32_t ghiodsr = 0;
    uint32_t rows = 0;
    std::vector<PGMIO_GIA_MASK> gia_masks;
};

class SvfCpldFixture : public SvfWriterFixture {
protected:
    void TearDown() override {
        m_svf.reset();
        // The records are the process's: their own constants come back.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            delete it->record->m_device_constants;
            it->record->m_device_constants = it->constants;
        }
        m_saved.clear();
        for (auto it = m_sets.rbegin(); it != m_sets.rend(); ++it) {
            PGMIO_PCF_FILE_INFO* r = it->record;
            delete[] r->m_parameters;
            delete[] r->m_sid_values;
            if (r->m_data_fields != nullptr)
                for (PGMIO_PCF_FIELD* f : *r->m_data_fields) delete f;
            delete r->m_data_fields;
            r->m_parameters = it->parameters;
            r->m_sid_values = it->sid_values;
            r->m_data_fields = it->fields;
            r->m_n_sid_values = it->n_sets;
            r->m_sid_length = it->sid_length;
        }
        m_sets.clear();
        m_chain.clear();
        m_elements.clear();
        // Records added to a device's list go after the infos that mapped them.
        for (auto& [tree, record] : m_added) {
            tree->pop_back();
            delete record;
        }
        m_added.clear();
        SvfWriterFixture::TearDown();
    }

    // Gives position p's device a second record (a copy of its first) and
    // every element of that device a map entry for it.
    void second_record(unsigned p) {
        auto* tree = const_cast<std::vector<PGMIO_PCF_FILE_INFO*>*>(info(p)->get_tree());
        ASSERT_EQ(tree->size(), 1u);
        auto* record = new PGMIO_PCF_FILE_INFO(*(*tree)[0]);
        tree->push_back(record);
        m_added.emplace_back(tree, record);
        for (PGMIO_PCF_INFO* i : m_infos)
            if (i->get_tree() == tree) i->get_mapped_tree()->push_back(new PGMIO_PCF_MAPPED_DATA(record));
    }

    // Gives record r of position p's device n_sets parameter sets, the
    // sets in `usable` flagged 0x20000, a silicon-id field (flag 0x10) of
    // per_set values per set, a done-bit field (flag 0x800) when `done`, and
    // the values (n_sets x per_set) counted from 1.
    void parameter_sets(unsigned p, unsigned r, unsigned n_sets, std::vector<unsigned> usable, unsigned per_set,
                        bool done = false) {
        PGMIO_PCF_FILE_INFO* record = (*info(p)->get_tree())[r];
        m_sets.push_back({record, record->m_parameters, record->m_sid_values, record->m_data_fields,
                          record->m_n_sid_values, record->m_sid_length});
        record->m_parameters = new PGMIO_PCF_PARAMETERS[n_sets];
        for (unsigned s : usable) record->m_parameters[s].flags = 0x20000;
        record->m_sid_values = new uint16_t[n_sets * per_set];
        for (unsigned i = 0; i < n_sets * per_set; ++i) record->m_sid_values[i] = static_cast<uint16_t>(i + 1);
        record->m_n_sid_values = static_cast<uint16_t>(n_sets);
        record->m_sid_length = static_cast<uint16_t>(per_set);
        record->m_data_fields = new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, 1024, 0, 0, 0, 0),
                                                         new PGMIO_PCF_FIELD(0, 0, static_cast<uint16_t>(per_set),
                                                                             1, 0xFF, 0x10, 0)};
        if (done) record->m_data_fields->push_back(new PGMIO_PCF_FIELD(0, 0, 1, 1, 1, 0x800, 0));
    }

    // The chain, first name nearest TDI. Position p is element n - 1 - p.
    void chain(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
            ASSERT_NE(d, nullptr) << name;
            auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
            ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false)) << name;
            e->set_position(static_cast<int>(m_chain.size()));
            m_chain.push_back(e.get());
            m_elements.push_back(std::move(e));
        }
        m_infos.clear();
        for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) m_infos.push_back((*it)->get_pcf_info());
    }
    PGM_CHAIN_ELEMENT* at(unsigned p) { return m_chain[m_chain.size() - 1 - p]; }
    PGMIO_PCF_INFO* info(unsigned p) { return m_infos[p]; }

    // Gives position p's first record the geometry, its info the part type
    // (0: the die's) and the loaded flag.
    void geometry(unsigned p, const CPLD_GEOMETRY& g, unsigned part_type = 0) {
        const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info(p)->get_tree();
        ASSERT_NE(tree, nullptr);
        PGMIO_PCF_FILE_INFO* record = (*tree)[0];
        m_saved.push_back({record, record->m_device_constants});
        auto* masks = g.gia_masks.empty() ? nullptr : new PGMIO_GIA_MASK_LIST(g.gia_masks);
        record->m_device_constants =
            new PGMIO_DEVICE_CONSTANTS(g.mode, 0, false, true, g.labs, g.rows, g.gia, g.adsr, g.pdsr, g.mcsc, g.wlsr,
                                       0, 0, g.ghdsr, g.ghiodsr, masks);
        if (part_type != 0) info(p)->set_part_type(static_cast<DEV_DEVICE_ENUM>(part_type));
        info(p)->set_obj_loaded(true);
        // A device the database does not program gets its map now; the
        // test's columns and entries replace whatever the map holds.
        if (info(p)->get_mapped_tree() == nullptr) info(p)->examine_control_file();
        ASSERT_NE(info(p)->get_mapped_tree(), nullptr);
        for (PGMIO_PCF_MAPPED_DATA* m : *info(p)->get_mapped_tree()) {
            m->m_columns.clear();
            m->m_n_columns = 0;
            m->m_list1.clear();
            m->m_list2.clear();
            m->m_list3.clear();
            m->m_n_list1 = m->m_n_list2 = m->m_n_list3 = 0;
        }
    }

    // The mapped data of position p's selected record.
    PGMIO_PCF_MAPPED_DATA& map(unsigned p) {
        std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info(p)->get_mapped_tree();
        EXPECT_NE(mapped, nullptr);
        return *(*mapped)[info(p)->get_device_tree()];
    }
    // Column c of position p with n words (A words zero unless filled).
    PGMIO_PCF_NODE& column(unsigned p, unsigned c, unsigned n) {
        PGMIO_PCF_MAPPED_DATA& m = map(p);
        if (m.m_columns.size() <= c) m.m_columns.resize(c + 1);
        m.m_n_columns = static_cast<uint32_t>(m.m_columns.size());
        PGMIO_PCF_NODE& node = m.m_columns[c];
        node.allocate(n, 0);
        node.start = 0;
        node.count = n;
        node.third = n;
        return node;
    }
    // An entry of list `list` (1 silicon id, 2 security, 3 done bit) of
    // position p: column, first word, n words.
    PGMIO_PCF_NODE& entry(unsigned p, int list, uint32_t col, uint32_t first, uint32_t n) {
        PGMIO_PCF_MAPPED_DATA& m = map(p);
        std::vector<PGMIO_PCF_NODE>& nodes = list == 1 ? m.m_list1 : list == 2 ? m.m_list2 : m.m_list3;
        nodes.emplace_back();
        PGMIO_PCF_NODE& node = nodes.back();
        node.allocate(n, 0);
        node.start = col;
        node.count = first;
        node.third = n;
        (list == 1 ? m.m_n_list1 : list == 2 ? m.m_n_list2 : m.m_n_list3) = static_cast<uint32_t>(nodes.size());
        return node;
    }

    // The writer over the chain in class `mode`, buffers sized as the file
    // driver sizes them.
    PGMIO_SVF& writer(uint32_t mode, unsigned n_columns = 0) {
        PGMIO_SVF& w = svf();
        const unsigned n = static_cast<unsigned>(m_chain.size());
        w.m_device_chain = &m_chain;
        w.tree_info_pp = m_infos.data();
        w.n_files = n;
        w.svf_mode = mode;
        w.n_columns = n_columns;
        w.column_address = 0;
        uint64_t total = 0;
        uint32_t ir = 0;
        m_images.assign(n, {});
        m_masks.assign(n, {});
        m_image_ptrs.assign(n, nullptr);
        m_mask_ptrs.assign(n, nullptr);
        m_lengths.assign(n, 0);
        for (unsigned p = 0; p < n; ++p) {
            const uint64_t bits = capacity(p);
            total += bits;
            ir += at(p)->get_device()->jtag_info()->ir_length();
            m_images[p].assign((bits + 7) / 8, 0);
            m_masks[p].assign((bits + 7) / 8, 0);
            m_image_ptrs[p] = m_images[p].data();
            m_mask_ptrs[p] = m_masks[p].data();
        }
        scan_buffers(n, static_cast<unsigned>(total), ir);
        w.m_dr_data = m_image_ptrs.data();
        w.m_dr_mask = m_mask_ptrs.data();
        w.m_dr_length = m_lengths.data();
        m_column_data.assign(n, nullptr);
        m_column_mask.assign(n, nullptr);
        m_column_first.assign(n, 0);
        m_column_words.assign(n, 0);
        w.m_column_data = m_column_data.data();
        w.m_column_mask = m_column_mask.data();
        w.m_column_start_row = m_column_first.data();
        w.m_column_n_words = m_column_words.data();
        return w;
    }
    // The scan length the driver gives position p (its image capacity).
    uint64_t capacity(unsigned p) {
        const PGMIO_DEVICE_CONSTANTS* d = (*info(p)->get_tree())[0]->get_device_constants();
        const unsigned family = static_cast<unsigned>(at(p)->get_device()->get_family_type());
        const unsigned part = static_cast<unsigned>(info(p)->get_part_type());
        uint64_t bits = 8;
        if (d != nullptr && (family == 42 || family == 44 || family == 45 || family == 25 || family == 26))
            bits = d->m_n_adsr_bits;
        if (d != nullptr && (family == 43 || family == 46))
            bits = part == 685 || (part >= 698 && part <= 701) ? d->m_n_adsr_bits : d->m_n_wlsr_bits;
        if (d != nullptr && family == 47)
            for (int32_t v : {d->m_n_wlsr_bits, d->m_n_adsr_bits, d->m_n_mcsc_bits, d->m_n_ghdsr_bits,
                              d->m_n_ghiodsr_bits, d->m_n_pdsr_bits})
                bits = std::max<uint64_t>(bits, static_cast<uint64_t>(v));
        return bits < 8 ? 8 : bits;
    }

    // The statements written since the last call, one per entry (wrapped
    // lines joined).
    std::vector<std::string> statements() {
        std::vector<std::string> out;
        std::string all = text();
        std::string current;
        std::istringstream in(all);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '\t') {
                current += line.substr(1);
                continue;
            }
            if (!current.empty()) out.push_back(current);
            current = line;
        }
        if (!current.empty()) out.push_back(current);
        return out;
    }
    // Statements that start with `prefix`.
    static std::vector<std::string> starting(const std::vector<std::string>& all, const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& s : all)
            if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
        return out;
    }
    // The bits of field `field` ("TDI", "TDO", "MASK") of a scan statement;
    // empty when it has none.
    static std::vector<bool> bits(const std::string& statement, const std::string& field = "TDI") {
        std::vector<bool> out;
        const size_t space = statement.find(' ');
        const size_t space2 = statement.find(' ', space + 1);
        const uint64_t n = std::stoull(statement.substr(space + 1, space2 - space - 1));
        const size_t at = statement.find(" " + field + " (");
        if (at == std::string::npos) return out;
        const size_t open = statement.find('(', at);
        const size_t close = statement.find(')', open);
        const std::string hex = statement.substr(open + 1, close - open - 1);
        out.assign(n, false);
        uint64_t bit = 0;
        for (auto it = hex.rbegin(); it != hex.rend(); ++it) {
            const unsigned v = static_cast<unsigned>(std::stoul(std::string(1, *it), nullptr, 16));
            for (unsigned b = 0; b < 4; ++b, ++bit)
                if (bit < n && ((v >> b) & 1u)) out[bit] = true;
        }
        return out;
    }
    // Positions of the set bits.
    static std::vector<uint64_t> ones(const std::vector<bool>& v) {
        std::vector<uint64_t> out;
        for (uint64_t i = 0; i < v.size(); ++i)
            if (v[i]) out.push_back(i);
        return out;
    }

    struct SETS {
        PGMIO_PCF_FILE_INFO* record;
        PGMIO_PCF_PARAMETERS* parameters;
        uint16_t* sid_values;
        PGMIO_PCF_FIELD_LIST* fields;
        uint16_t n_sets, sid_length;
    };
    std::vector<SETS> m_sets;
    std::vector<std::pair<std::vector<PGMIO_PCF_FILE_INFO*>*, PGMIO_PCF_FILE_INFO*>> m_added;
    struct SAVED {
        PGMIO_PCF_FILE_INFO* record;
        PGMIO_DEVICE_CONSTANTS* constants;
    };
    std::vector<SAVED> m_saved;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_elements;
    std::vector<PGMIO_PCF_INFO*> m_infos;
    std::vector<std::vector<char>> m_images, m_masks;
    std::vector<char*> m_image_ptrs, m_mask_ptrs;
    std::vector<unsigned> m_lengths;
    std::vector<unsigned int*> m_column_data, m_column_mask;
    std::vector<unsigned> m_column_first, m_column_words;
};

}  // namespace svf_test
