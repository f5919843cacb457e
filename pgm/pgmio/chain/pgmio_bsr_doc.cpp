// PGMIO_BSR_DOC: the SAX2 handler of pin-state files (see pgm/pgmio/chain/pgmio_bsr_doc.h).
//
// Callers: PGM_CHAIN_ELEMENT::read_ips_file (pgmio_pin_states.cpp).
#include "pgmio_bsr_doc.h"

#include <memory>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_xml_reader.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_bsr_doc";

namespace {

// Case is accepted but not folded: callers hand the character to the register as written, so 'z'
// arrives as 'z', not 'Z'.
bool is_setting(char c) {
    switch (c) {
        case '0': case '1': case 'Z': case 'S': case 'z': case 's': return true;
        default: return false;
    }
}

// The register, checked before any attribute name is made.
PGM_JTAG_BSR* required(PGM_JTAG_BSR* bsr) {
    // Runs from the constructor's initializer list, which is why the other methods use m_bsr
    // without testing it again.
    if (bsr == nullptr) MSG_INTERNAL_ERROR::report("jtag_bsr != NULL", "PGMIO", k_internal_error_source, __LINE__);
    return bsr;
}

// The value of the attribute named `name` (exactly), or null.
const std::string* attribute(const std::vector<PGMIO_XML_ATTRIBUTE>& attributes, const char* name) {
    // The result points into the caller's vector and lives no longer than it. An attribute that is
    // present but empty gives a pointer to an empty string, so callers can tell it from an absent
    // one.
    for (const PGMIO_XML_ATTRIBUTE& a : attributes)
        if (a.name == name) return &a.value;
    return nullptr;
}

}  // namespace

PGMIO_BSR_DOC::PGMIO_BSR_DOC(PGM_JTAG_BSR* bsr, FIO_PATH file)
    : m_file(std::move(file)), m_bsr(required(bsr)) {}

PGMIO_BSR_DOC::~PGMIO_BSR_DOC() = default;

// Names are read from the register once, so pins renamed after the first lookup are not noticed.
// With cell 3 named "IO_A" and cell 7 named "io_a", a search for "Io_A" gives 3.
uint32_t PGMIO_BSR_DOC::find_cell(const std::string& name) {
    if (!m_cells_built) {
        m_cells_built = true;
        const uint32_t n = m_bsr->n_bsr_cells();
        m_cells.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            const char* pin = m_bsr->get_pin_name(i);
            // Unnamed cells stay out of the map, which agrees with the early return for an empty
            // name below.
            if (pin == nullptr || *pin == '\0') continue;
            m_cells.emplace(stl_tolower_copy(pin), i);  // the first cell of a name stays
        }
    }
    if (name.empty()) return PGM_JTAG_BSR::ILLEGAL_INDEX;
    const auto it = m_cells.find(stl_tolower_copy(name));
    return it == m_cells.end() ? PGM_JTAG_BSR::ILLEGAL_INDEX : it->second;
}

// An error does not stop the reading: later tags are still applied and settings already made stay
// in the register, so a nonzero error code can go with a partly updated register.
void PGMIO_BSR_DOC::start_element(const std::string& name, const std::vector<PGMIO_XML_ATTRIBUTE>& attrs) {
    const std::string element = stl_tolower_copy(name);
    if (element == "ips") {
        if (const std::string* v = attribute(attrs, "default_value")) {
            const std::string& text = *v;
            if (!text.empty() && is_setting(text[0]))
                m_bsr->set_default_bsr_setting(text[0]);
            else
                m_error = 3;
        }
        if (const std::string* v = attribute(attrs, "version")) {
            m_ver = gen_local_atoi(*v);
            if (m_ver == 0) m_error = 1;
        } else {
            m_error = 1;
        }
        // Set even when the version is bad, so that the cells that follow are still read instead
        // of each giving error 4.
        m_root_seen = true;
    } else if (element == "bsr_cell") {
        if (!m_root_seen) {
            m_error = 4;
            return;
        }
        uint32_t index = PGM_JTAG_BSR::ILLEGAL_INDEX;
        if (const std::string* v = attribute(attrs, "pin_name")) {
            index = find_cell(*v);
            if (index == PGM_JTAG_BSR::ILLEGAL_INDEX) m_error = 5;
        } else {
            m_error = 2;
        }
        // The value is checked even without a cell, and its error replaces the earlier one: an
        // unknown pin_name with value "X" records 5, then 3, and ends as 3.
        const bool valid = index != PGM_JTAG_BSR::ILLEGAL_INDEX;
        if (const std::string* v = attribute(attrs, "user_name"); v != nullptr && valid)
            m_bsr->set_user_name(index, v->c_str());
        if (const std::string* v = attribute(attrs, "value")) {
            const std::string& text = *v;
            if (text.empty() || !is_setting(text[0]))
                m_error = 3;
            else if (valid)
                m_bsr->set_bsr_setting(index, text[0]);
        } else {
            m_error = 3;
        }
        // An absent attribute leaves the cell's editable state as it was.
        if (const std::string* v = attribute(attrs, "locked"); v != nullptr && valid)
            m_bsr->set_is_editable(index, gen_local_atoi(*v) != 1);
    } else if (element == "device") {
        const std::string* v = attribute(attrs, "name");
        // Each device tag replaces the previous result, and one without a name clears it; neither
        // case records an error.
        m_device = v != nullptr ? ZOD_AVOICE_INDEX::lookup_device(*v) : nullptr;
    }
}

void PGMIO_BSR_DOC::error(const PGMIO_XML_ERROR& e) {
    m_error = 8;
    pgmio_post(pgmio_msg_e_xml_error(e.system_id, e.line, e.column, e.message));
}

void PGMIO_BSR_DOC::report_error() const {
    const std::string path = m_file.fullpath();
    switch (m_error) {
        case 1: pgmio_post(pgmio_msg_e_pgmio_bsr_verion_missing(path)); break;
        case 2: pgmio_post(pgmio_msg_e_pgmio_bsr_dev_pin_missing(path)); break;
        case 3: pgmio_post(pgmio_msg_e_pgmio_bsr_value_missing(path)); break;
        case 4: pgmio_post(pgmio_msg_e_pgmio_bsr_ips_tag_mising(path)); break;
        case 5: pgmio_post(pgmio_msg_e_pgmio_bsr_unknown_pin(path)); break;
        case 8: pgmio_post(pgmio_msg_e_pgmio_bsr_unknown_error(path)); break;
        default: break;
    }
}

// Error code 0 together with root_seen() guarantees a nonzero version; error code 0 alone does
// not, since a file without an ips tag may record no error.
int PGMIO_BSR_DOC::get_version() const {
    if (m_ver == 0) MSG_INTERNAL_ERROR::report("m_ver != 0", "PGMIO", k_internal_error_source, __LINE__);
    return m_ver;
}
