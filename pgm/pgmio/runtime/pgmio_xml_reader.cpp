// PGMIO_XML_READER: the one hardened SAX2 set-up of vellum's XML readers
// (see h/pgmio_xml_reader.h).
//
// Callers: PGM_CHAIN_ELEMENT::read_ips_file, the conversion-setup reader,
// the setup-file fuzz target.
#include "pgmio_xml_reader.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "noticer/noticer.h"

// The source name internal errors report.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_xml_reader";

namespace X = XERCES_CPP_NAMESPACE;

namespace {

// Ends a parse after an error already handed to the error handler.
struct PARSE_STOPPED {};

}  // namespace

std::string pgmio_xml_utf8(const XMLCh* text) {
    if (text == nullptr) return {};
    X::TranscodeToStr utf8(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

bool pgmio_xml_initialize(std::string& failure) {
    try {
        X::XMLPlatformUtils::Initialize(X::XMLUni::fgXercescDefaultLocale);
    } catch (const X::XMLException& e) {
        failure = pgmio_xml_utf8(e.getMessage());
        return false;
    }
    return true;
}

bool pgmio_xml_terminate(std::string& failure) {
    try {
        X::XMLPlatformUtils::Terminate();
    } catch (const X::XMLException& e) {
        failure = pgmio_xml_utf8(e.getMessage());
        return false;
    }
    return true;
}

X::InputSource* PGMIO_XML_READER::EMPTY_ENTITIES::resolveEntity(const XMLCh* /*public_id*/,
                                                                const XMLCh* system_id) {
    static const XMLByte nothing[1] = {0};
    return new X::MemBufInputSource(nothing, 0, system_id != nullptr ? system_id : u"", false);
}

void PGMIO_XML_READER::ENTITY_LENGTH::internalEntityDecl(const XMLCh* name, const XMLCh* value) {
    if (X::XMLString::stringLen(value) <= PGMIO_XML_MAX_ENTITY_LENGTH) return;
    const std::string text = "The text of entity '" + pgmio_xml_utf8(name) + "' is longer than " +
                             std::to_string(PGMIO_XML_MAX_ENTITY_LENGTH) + " characters";
    const X::TranscodeFromStr message(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
    if (const X::Locator* where = m_where.locator())
        m_errors.fatalError(X::SAXParseException(message.str(), *where));
    else
        m_errors.fatalError(X::SAXParseException(message.str(), u"", u"", 0, 0));
    throw PARSE_STOPPED{};
}

PGMIO_XML_READER::PGMIO_XML_READER(X::DefaultHandler& handler, bool lexical)
    : m_locating(handler), m_entity_length(handler, m_locating), m_reader(X::XMLReaderFactory::createXMLReader()) {
    if (!m_reader) MSG_INTERNAL_ERROR::report("parser", "PGMIO", k_internal_error_source, __LINE__);
    m_security.setEntityExpansionLimit(PGMIO_XML_MAX_ENTITY_EXPANSIONS);
    m_reader->setProperty(X::XMLUni::fgXercesSecurityManager, &m_security);
    m_reader->setFeature(X::XMLUni::fgSAX2CoreValidation, false);
    m_reader->setFeature(X::XMLUni::fgSAX2CoreNameSpaces, false);
    m_reader->setFeature(X::XMLUni::fgXercesLoadExternalDTD, false);
    m_reader->setFeature(X::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    m_reader->setEntityResolver(&m_entities);
    m_reader->setDeclarationHandler(&m_entity_length);
    m_reader->setContentHandler(&m_locating);
    m_reader->setErrorHandler(&handler);
    if (lexical) m_reader->setLexicalHandler(&handler);
}

PGMIO_XML_READER::~PGMIO_XML_READER() = default;

bool PGMIO_XML_READER::parse(const XMLByte* name, size_t name_size, const void* data, size_t size,
                             std::string& failure) {
    // Making the source transcodes its name, which throws on bytes that are
    // not UTF-8: inside the same guard as the parse.
    try {
        const X::TranscodeFromStr id(name, name_size, "UTF-8");
        if (data == nullptr) {
            // The path is the file's own name: never read as a URL.
            const X::LocalFileInputSource source(id.str());
            m_reader->parse(source);
        } else {
            const X::MemBufInputSource source(static_cast<const XMLByte*>(data), size, id.str(), false);
            m_reader->parse(source);
        }
        return true;
    } catch (const PARSE_STOPPED&) {
        return true;
    } catch (const X::XMLException& e) {
        failure = pgmio_xml_utf8(e.getMessage());
    } catch (const X::SAXException& e) {
        failure = pgmio_xml_utf8(e.getMessage());
    } catch (const X::OutOfMemoryException&) {
        failure = "out of memory";
    }
    return false;
}

bool PGMIO_XML_READER::parse_file(const std::string& full_path, std::string& failure) {
    return parse(reinterpret_cast<const XMLByte*>(full_path.data()), full_path.size(), nullptr, 0, failure);
}

bool PGMIO_XML_READER::parse_memory(const void* data, size_t size, const std::string& id, std::string& failure) {
    // An empty buffer still parses as memory (and fails as an empty document).
    static const XMLByte nothing[1] = {0};
    return parse(reinterpret_cast<const XMLByte*>(id.data()), id.size(), data != nullptr ? data : nothing,
                 data != nullptr ? size : 0, failure);
}
