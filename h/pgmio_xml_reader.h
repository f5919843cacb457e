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
//   - entity expansion is bounded: a SecurityManager limits the number of
//     expansions (PGMIO_XML_MAX_ENTITY_EXPANSIONS) and the declaration
//     handler the length of each internal entity's text
//     (PGMIO_XML_MAX_ENTITY_LENGTH), so the text all expansions together
//     produce stays below their product, however the entities nest or
//     repeat; past either limit the handler's fatalError receives the
//     error (with line and column) and the parse ends;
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
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax2/ContentHandler.hpp>
#include <xercesc/sax2/DeclHandler.hpp>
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
// The longest text (in UTF-16 units, entity references unexpanded) an
// internal entity may be declared with. With the expansion limit it bounds
// what the expansions of one document produce to 16 Mi characters.
constexpr size_t PGMIO_XML_MAX_ENTITY_LENGTH = 4096;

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
    // error callbacks see is that path. Errors the parser reports, and an
    // entity past the length limit, go to the error handler and leave the
    // result true; false, with a message in `failure`, only when the parse
    // throws (XMLException, SAXException, out of memory). An exception the
    // handler throws of its own kind passes through.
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
    // Passes every content callback on to the handler, keeping the
    // document's locator for the errors the declaration check reports.
    class LOCATING : public XERCES_CPP_NAMESPACE::ContentHandler {
    public:
        explicit LOCATING(XERCES_CPP_NAMESPACE::ContentHandler& to) : m_to(to) {}
        void characters(const XMLCh* chars, const XMLSize_t length) override { m_to.characters(chars, length); }
        void endDocument() override { m_to.endDocument(); }
        void endElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname) override {
            m_to.endElement(uri, localname, qname);
        }
        void ignorableWhitespace(const XMLCh* chars, const XMLSize_t length) override {
            m_to.ignorableWhitespace(chars, length);
        }
        void processingInstruction(const XMLCh* target, const XMLCh* data) override {
            m_to.processingInstruction(target, data);
        }
        void setDocumentLocator(const XERCES_CPP_NAMESPACE::Locator* locator) override {
            m_locator = locator;
            m_to.setDocumentLocator(locator);
        }
        void startDocument() override { m_to.startDocument(); }
        void startElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname,
                          const XERCES_CPP_NAMESPACE::Attributes& attrs) override {
            m_to.startElement(uri, localname, qname, attrs);
        }
        void startPrefixMapping(const XMLCh* prefix, const XMLCh* uri) override {
            m_to.startPrefixMapping(prefix, uri);
        }
        void endPrefixMapping(const XMLCh* prefix) override { m_to.endPrefixMapping(prefix); }
        void skippedEntity(const XMLCh* name) override { m_to.skippedEntity(name); }

        const XERCES_CPP_NAMESPACE::Locator* locator() const { return m_locator; }

    private:
        XERCES_CPP_NAMESPACE::ContentHandler& m_to;
        const XERCES_CPP_NAMESPACE::Locator* m_locator = nullptr;
    };

    // Refuses an internal entity whose text is longer than
    // PGMIO_XML_MAX_ENTITY_LENGTH: a fatal error to the handler, then the
    // parse ends.
    class ENTITY_LENGTH : public XERCES_CPP_NAMESPACE::DeclHandler {
    public:
        ENTITY_LENGTH(XERCES_CPP_NAMESPACE::ErrorHandler& errors, const LOCATING& where)
            : m_errors(errors), m_where(where) {}
        void elementDecl(const XMLCh*, const XMLCh*) override {}
        void attributeDecl(const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*) override {}
        void internalEntityDecl(const XMLCh* name, const XMLCh* value) override;
        void externalEntityDecl(const XMLCh*, const XMLCh*, const XMLCh*) override {}

    private:
        XERCES_CPP_NAMESPACE::ErrorHandler& m_errors;
        const LOCATING& m_where;
    };

    bool parse(const XMLByte* name, size_t name_size, const void* data, size_t size, std::string& failure);

    XERCES_CPP_NAMESPACE::SecurityManager m_security;
    EMPTY_ENTITIES m_entities;
    LOCATING m_locating;
    ENTITY_LENGTH m_entity_length;
    std::unique_ptr<XERCES_CPP_NAMESPACE::SAX2XMLReader> m_reader;
};
