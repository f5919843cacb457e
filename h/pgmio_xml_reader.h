// The one SAX2 set-up of vellum's XML readers (Xerces-C). The conversion-setup
// reader (PGMIO_CCF::read_cof), the pin-state reader
// (PGM_CHAIN_ELEMENT::read_ips_file) and the setup-file fuzz target take
// their parser from PGMIO_XML_READER, so every one of them reads outside
// files under the same rules:
//   - no DTD is loaded and nothing is validated; namespaces are off;
//   - every external entity (general or parameter, and an external DTD
//     subset) is answered with empty input, and the parser never falls back
//     to resolving one itself: nothing outside the document reaches a
//     handler (Xerces-C has no SAX feature that switches external entities
//     off, so the resolver is the switch);
//   - entity expansion is bounded by a SecurityManager
//     (PGMIO_XML_MAX_ENTITY_EXPANSIONS), so a file of a few hundred bytes
//     cannot expand into gigabytes; past the limit the scanner reports a
//     fatal error through the installed error handler;
//   - a file is parsed as a LocalFileInputSource of its full path, never as
//     a URL; bytes in memory as a MemBufInputSource.
// An internal DOCTYPE is read (within the expansion limit); a reader that
// refuses DOCTYPEs installs its handler as lexical handler too and ends the
// parse in startDTD.
//
// Internal to vellum. Callers: pgmio_pin_states.cpp (chain room), the
// conversion-setup reader (setup room), fuzz/setup_file_fuzz.cpp and tests.
#pragma once

#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <cstddef>
#include <memory>
#include <string>

// The most entity expansions one document may need: ample for a
// hand-written internal DOCTYPE, far below what turns a small file into
// gigabytes.
constexpr unsigned PGMIO_XML_MAX_ENTITY_EXPANSIONS = 4096;

// Text the parser hands over, as UTF-8 whatever the process locale.
std::string pgmio_xml_utf8(const XMLCh* text);

// XMLPlatformUtils::Initialize / Terminate for one read (Xerces-C counts the
// pairs). False with the exception's message in `failure` when Xerces-C
// throws.
bool pgmio_xml_initialize(std::string& failure);
bool pgmio_xml_terminate(std::string& failure);

// A hardened SAX2 reader bound to one handler. Make it between
// pgmio_xml_initialize and pgmio_xml_terminate and destroy it before the
// latter.
class PGMIO_XML_READER {
public:
    // Creates the reader (internal error "parser" when Xerces-C gives none)
    // and installs `handler` as content and error handler, and as lexical
    // handler when `lexical`. The handler is not owned and must outlive the
    // reader.
    PGMIO_XML_READER(XERCES_CPP_NAMESPACE::DefaultHandler& handler, bool lexical);
    ~PGMIO_XML_READER();
    PGMIO_XML_READER(const PGMIO_XML_READER&) = delete;
    PGMIO_XML_READER& operator=(const PGMIO_XML_READER&) = delete;

    // Parses the file at `full_path` (UTF-8); the system id the handler's
    // error callbacks see is that path. Errors the parser reports go to the
    // error handler and leave the result true; false, with a message in
    // `failure`, only when the parse throws (XMLException, SAXException,
    // out of memory). An exception the handler throws of its own kind
    // passes through.
    bool parse_file(const std::string& full_path, std::string& failure);
    // The same over `size` bytes at `data` (not copied); `id` is the system
    // id the error callbacks see.
    bool parse_memory(const void* data, size_t size, const std::string& id, std::string& failure);

    XERCES_CPP_NAMESPACE::SAX2XMLReader& reader() { return *m_reader; }

private:
    // Answers every external entity with empty input.
    class EMPTY_ENTITIES : public XERCES_CPP_NAMESPACE::EntityResolver {
    public:
        XERCES_CPP_NAMESPACE::InputSource* resolveEntity(const XMLCh* public_id, const XMLCh* system_id) override;
    };

    // A file when `data` is null, else `size` bytes at `data`; `name` is
    // the path or the system id, UTF-8.
    bool parse(const XMLByte* name, size_t name_size, const void* data, size_t size, std::string& failure);

    XERCES_CPP_NAMESPACE::SecurityManager m_security;
    EMPTY_ENTITIES m_entities;
    std::unique_ptr<XERCES_CPP_NAMESPACE::SAX2XMLReader> m_reader;
};
