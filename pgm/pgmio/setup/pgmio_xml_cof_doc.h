// PGMIO_SAX_DOC: the XML handler (h/pgmio_xml_reader.h, installed lexical)
// that reads the XML form of a conversion-setup file into a PGMIO_CCF, and
// pgmio_cof_parse_xml, the XML road of PGMIO_CCF::read_cof.
//
// The handler is a small state machine: the element whose text is expected
// (names compared without regard to case), the last element started, and
// the current page, column and chain position. An element's text is
// collected over every piece the parser delivers (long texts and entity or
// character references arrive split) and acted on once, at the next start
// tag or at the element's end; an element without text does nothing. The
// page container sof_data and the column containers bit0 to bit7,
// ap_conf_master, ap_high_byte and ap_low_byte act at their start tag; a
// column container's end resets column and position. Elements that belong
// to one chain element have context rules; a broken rule, a refused value,
// a failed object-file precheck or a misplaced address sets the setup's
// parse-error flag. Parser errors post EPGMIO_XML_ERROR (210034) and fail
// the read.
//
// Our writer never writes a document type declaration: a DOCTYPE (the only
// place entities can be declared) stops the parse at once, so no external
// entity is read and no entity expands.
//
// Internal to vellum. Callers: PGMIO_CCF::read_cof (pgmio_cof_read.cpp),
// the setup-file fuzz target and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pgmio_xml_reader.h"

class PGMIO_CCF;

class PGMIO_SAX_DOC : public PGMIO_XML_HANDLER {
public:
    // One value per element name the reader knows; NONE for every other.
    enum class KIND : uint8_t;

    PGMIO_SAX_DOC();
    ~PGMIO_SAX_DOC() override;
    PGMIO_SAX_DOC(const PGMIO_SAX_DOC&) = delete;
    PGMIO_SAX_DOC& operator=(const PGMIO_SAX_DOC&) = delete;

    // The setup to fill (not owned) and the file's full path, which the
    // handler's messages name.
    void set_setup(PGMIO_CCF* setup, std::string full_path);

    void start_document() override;
    void start_element(const std::string& name, const std::vector<PGMIO_XML_ATTRIBUTE>& attributes) override;
    void end_element(const std::string& name) override;
    void characters(std::u16string_view text) override;
    void error(const PGMIO_XML_ERROR& e) override;
    // A document type declaration stops the parse (an exception that the
    // XML road catches).
    void start_dtd() override;

    // After a parse that raised no exception: false when the parse-error
    // flag is set; for a remote or local update, the base image's
    // remote-update information must be complete (else chain (0, 0) is
    // emptied); an update without a first chain element sets the
    // parse-error flag and fails.
    bool check_remote_update_chain();

    bool error_seen() const { return m_error_seen; }

private:
    // Acts on the collected text of the element whose text is expected.
    void flush_text();
    void act(KIND kind, const std::string& text);
    void act_on_chain_element(KIND kind, const std::string& text);
    void act_on_die_option(KIND kind, const std::string& text);
    bool context_holds(KIND kind) const;
    void parse_error();

    PGMIO_CCF* m_setup = nullptr;
    std::string m_full_path;
    int32_t m_page = -1;
    int32_t m_column = -1;
    int32_t m_position = -1;
    int32_t m_data_file = -1;
    KIND m_current;
    KIND m_last_started;
    bool m_error_seen = false;
    bool m_start_address_seen = false;
    // The element whose text is being collected (NONE: text is dropped) and
    // its pieces so far.
    KIND m_text_kind;
    bool m_have_text = false;
    std::u16string m_text;
};

// The XML road of read_cof: initialises Xerces-C, parses the setup file at
// `full_path` (or, when `memory` is not null, those bytes, which messages
// name by `full_path`) into `setup`, runs the post-parse check and
// terminates Xerces-C. True when the document was read and checked without
// error. Posts EPGMIO_XML_INIT_ERROR (210035) when the XML module cannot be
// loaded, for a platform or parse exception and for a document type
// declaration.
bool pgmio_cof_parse_xml(PGMIO_CCF* setup, const std::string& full_path, const std::string* memory);
