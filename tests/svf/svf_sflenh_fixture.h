// A writer over a chain with enhanced serial-flash-loader elements, set up
// as the file driver hands it to the loader routines (position 0 nearest
// TDO, the enhanced loader switched on). A loader element is an FPGA of a
// loader (.jic) file whose flash image names its flash device; a flash's
// first record can be changed for one test (bit count, die count, flags).
#pragma once

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_info_export.h"
#include "stapl/jam_test_writer.h"
#include "svf_lcvsram_fixture.h"

namespace svf_sflenh {

using svf_test::SvfChainFixture;

// The statements of a text, one per line, comments included.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines that start with `head`.
inline std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(head, 0) == 0) out.push_back(l);
    return out;
}

// The hexadecimal field `name` ("TDI", "TDO", "MASK") of one statement,
// "" without one.
inline std::string field_of(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + " (");
    if (at == std::string::npos) return "";
    const size_t open = at + name.size() + 3;
    return line.substr(open, line.find(')', open) - open);
}

// A flash's first record changed for one test: bit count (rows x columns
// of its data field) and active-serial info word.
class FLASH_RECORD_CHANGE {
public:
    FLASH_RECORD_CHANGE(const std::string& flash, uint64_t bits, uint32_t asc_info) : m_change(flash) {
        PGMIO_PCF_FILE_INFO& r = m_change.record();
        PGMIO_PCF_FIELD* field = r.get_data_fields()->front();
        field->m_n_rows = static_cast<uint16_t>(bits >> 16);
        field->m_n_cols = static_cast<uint16_t>(bits & 0xFFFF);
        r.get_asc_info()->m_asc_info = asc_info;
    }
    PGMIO_ASC_INFO& asc() { return *m_change.record().get_asc_info(); }

private:
    RECORD_CHANGE m_change;
};

class SvfSflEnhFixture : public SvfChainFixture {
protected:
    // A loader element of `fpga` over `flash`, its image reporting loader
    // instance `version`, with active-serial mode word `mode`.
    PGM_CHAIN_ELEMENT* add_loader(const std::string& flash, int version = 0, uint32_t mode = 0,
                                  const std::string& fpga = "SYNROAD") {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(fpga));
        auto* image = new PGMIO_BITFIELD("test", 1024, false, 0, false, 0, false, 0, false);
        auto* s = new PGMIO_SEC_BITFIELD(64 * 8, false);
        s->set_device_name(flash);
        s->set_sfl(true);
        s->set_asc_mode_info(mode);
        image->set_sec_bitfield(s);
        image->set_number_of_flash(1);
        image->set_first_sfl_instance_version(version);
        e->set_bitfield(image);
        e->set_path(FIO_PATH("/nonexistent/design.jic"));
        e->create_pcf_tree(false);
        e->get_pcf_info()->set_obj_loaded(true);
        return keep(std::move(e));
    }

    // The writer over the chain in the loader mode with the enhanced loader.
    PGMIO_SVF& ready() {
        PGMIO_SVF& w = setup(PGMIO_SVF::SVF_SFL_MODE);
        w.m_sfl_enhanced_ip = true;
        return w;
    }

    // Every element's operation mask, chain order.
    std::vector<uint32_t> marks() const {
        std::vector<uint32_t> out;
        for (const PGM_CHAIN_ELEMENT* e : m_chain) out.push_back(e->get_operation_mask());
        return out;
    }
    void set_marks(const std::vector<uint32_t>& values) {
        for (size_t i = 0; i < values.size(); ++i) m_chain[i]->set_operation_mask(values[i]);
    }
};

}  // namespace svf_sflenh
