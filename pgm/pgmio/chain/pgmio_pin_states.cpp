// PGM_CHAIN_ELEMENT: pin-state (".ips") files of the element's boundary-scan
// register (write_ips_file, read_ips_file).
//
// The writer takes names as UTF-8 and writes a pure-ASCII file: the XML
// specials &, <, >, " and ' as entity references, every character outside
// printable ASCII as a character reference; a name XML 1.0 cannot carry
// makes it write nothing. It writes through a temporary file that replaces
// the target only when complete. The reader parses with the shared hardened
// SAX2 set-up (h/pgmio_xml_reader.h: no DTD and no external entity loaded,
// entity expansion bounded) into a copy of the register and assigns it back
// only when the file is accepted.
//
// Callers: the JAM and SVF writers (read before the boundary-scan vector is
// built), outside tools.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bsr_doc.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fstream.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_xml_reader.h"
#include "pgmio_xml_text.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_pin_states";

namespace {

// Appends `text` (UTF-8) as an attribute value of a file declared US-ASCII
// (pgmio_xml_append_ascii_text); false when the file cannot carry it.
bool append_attribute(std::string& out, const char* text) {
    return text == nullptr || pgmio_xml_append_ascii_text(out, text, true);
}

}  // namespace

bool PGM_CHAIN_ELEMENT::write_ips_file(const FIO_PATH& path) {
    if (m_jtag_bsr == nullptr)
        MSG_INTERNAL_ERROR::report("BSR array is not initailized", "PGMIO", k_internal_error_source, __LINE__);
    const PGM_JTAG_BSR& bsr = *m_jtag_bsr;

    // A value the file cannot carry makes the whole write fail: nothing is
    // written, so the file on disk stays as it was.
    bool writable = true;
    std::string text = "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n";
    auto attribute = [&](const char* name, const char* value) {
        text += name;
        text += "=\"";
        writable = append_attribute(text, value) && writable;
        text += '"';
    };
    const std::string setting(1, bsr.get_default_bsr_setting());
    text += "<ips version=\"2.0\" ";
    attribute("default_value", setting.c_str());
    text += ">\n\t<device ";
    attribute("name", m_device != nullptr ? m_device->get_name().c_str() : "");
    text += "/>\n";
    for (uint32_t i = 0; i < bsr.n_bsr_cells(); ++i) {
        const char* pin = bsr.get_pin_name(i);
        if (pin == nullptr || *pin == '\0' || std::string(pin) == "NC") continue;
        const std::string value(1, bsr.get_bsr_setting(i));
        text += "\t<bsr_cell ";
        attribute("pin_name", pin);
        text += ' ';
        attribute("user_name", bsr.get_user_name(i));
        text += ' ';
        attribute("value", value.c_str());
        text += " locked=\"";
        text += bsr.get_is_editable(i) ? "0" : "1";
        text += "\"/>\n";
    }
    text += "</ips>\n";

    const std::string full_path = path.fullpath();
    const bool ok = writable && FIO_TEMP_OUTPUT::write_whole(full_path, text.data(), text.size());
    if (!ok) pgmio_post_file_io_error(full_path);
    return ok;
}

bool PGM_CHAIN_ELEMENT::read_ips_file(const FIO_PATH& path) {
    if (m_device == nullptr) MSG_INTERNAL_ERROR::report("m_device != NULL", "PGMIO", k_internal_error_source, __LINE__);
    PGM_JTAG_BSR* bsr = get_jtag_bsr();
    if (bsr == nullptr) return true;

    const std::string full_path = path.fullpath();
    if (FIO_FILE_SYSTEM::exists(path)) {
        std::brisko_ifstream probe;
        probe.open(full_path.c_str(), std::ios_base::in, PGMIO_SHARE_DENY_NONE);
        if (!probe.is_open() || !probe.good()) {
            pgmio_post_file_io_error(full_path);
            return false;
        }
    }

    std::string failure;
    if (!pgmio_xml_initialize(failure)) {
        pgmio_post(pgmio_msg_e_bsr_init_error(failure));
        return false;
    }

    bool result = false;
    {
        // The file is parsed into a copy; the register changes only when the
        // file is accepted. An internal DOCTYPE stays readable (no lexical
        // handler); past the expansion limit the scanner stops with a fatal
        // error, which the handler posts and records like any other.
        PGM_JTAG_BSR working(*bsr);
        PGMIO_BSR_DOC handler(&working, path);
        PGMIO_XML_READER reader(handler, false);
        if (!reader.parse_file(full_path, failure)) {
            pgmio_post(pgmio_msg_e_bsr_init_error(failure));
        } else if (handler.get_error_code() != 0) {
            handler.report_error();
        } else if (const ZOD_AVOICE* named = handler.get_device(); named != nullptr) {
            if (named == m_device)
                result = true;
            else
                pgmio_post(pgmio_msg_e_ips_device_mismatch(m_device->get_name(), named->get_name()));
        } else if (handler.root_seen() && handler.get_version() == 1) {
            result = true;
        } else {
            pgmio_post(pgmio_msg_e_pgmio_bsr_ips_tag_mising(full_path));
        }
        if (result) *bsr = working;
    }

    if (!pgmio_xml_terminate(failure)) {
        pgmio_post(pgmio_msg_e_bsr_init_error(failure));
        return false;
    }
    return result;
}
