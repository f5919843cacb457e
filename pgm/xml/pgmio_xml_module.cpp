// vellum's XML module (libvellum_xml.so): the one place that links
// Xerces-C. It holds the hardened SAX2 set-up of vellum's XML readers (the
// rules are in h/pgmio_xml_reader.h), which hands the document to a
// PGMIO_XML_HANDLER, and the settings-document parse into a
// PGMIO_XML_TREE (pgm/h/pgmio_xml_tree_export.h). Its one export,
// pgmio_xml_module_v1, returns the table of h/pgmio_xml_module.h.
//
// Loaded by vellum (pgm/pgmio/runtime/pgmio_xml_reader.cpp) when the first
// XML file is read; the test programs link its code directly.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DeclHandler.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_xml_module.h"
#include "pgmio_xml_reader.h"
#include "pgmio_xml_tree_export.h"

// The source name internal errors report.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_xml_reader";

namespace X = XERCES_CPP_NAMESPACE;

namespace {

// Ends a parse after an error already handed to the handler.
struct PARSE_STOPPED {};

// Null gives an empty string, so optional Xerces strings, such as a system id that was not set,
// can be passed unchecked. The result is copied out because the transcoder frees its buffer on
// return.
std::string utf8(const XMLCh* text) {
    if (text == nullptr) return {};
    X::TranscodeToStr utf8(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

// The counterpart of utf8() for text that carries its own length and need not end in a null, such
// as the views FORWARDER passes to characters(). It is reached from outside through the k_module
// table.
std::string utf8_view(std::u16string_view text) {
    if (text.empty()) return {};
    X::TranscodeToStr utf8(reinterpret_cast<const XMLCh*>(text.data()), text.size(), "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

// Copies each value out of the exception, so the result can outlive the callback that received it.
// Xerces counts lines and columns in a wider type; they are narrowed to int here.
PGMIO_XML_ERROR error_of(const X::SAXParseException& e, bool fatal) {
    PGMIO_XML_ERROR out;
    out.system_id = utf8(e.getSystemId());
    out.line = static_cast<int>(e.getLineNumber());
    out.column = static_cast<int>(e.getColumnNumber());
    out.message = utf8(e.getMessage());
    out.fatal = fatal;
    return out;
}

// Xerces counts its Initialize calls, so each successful call here needs one terminate() of its
// own. On false, `failure` holds the Xerces message; on true it is left untouched.
bool initialize(std::string& failure) {
    try {
        X::XMLPlatformUtils::Initialize(X::XMLUni::fgXercescDefaultLocale);
    } catch (const X::XMLException& e) {
        failure = utf8(e.getMessage());
        return false;
    }
    return true;
}

bool terminate(std::string& failure) {
    try {
        X::XMLPlatformUtils::Terminate();
    } catch (const X::XMLException& e) {
        failure = utf8(e.getMessage());
        return false;
    }
    return true;
}

// ------------------------------------------------------------- SAX2 reader

// Answers every external entity with empty input.
class EMPTY_ENTITIES : public X::EntityResolver {
public:
    // Returning null would hand the decision back to Xerces, so an empty source is returned
    // instead; the parser takes ownership of it. The buffer is static because the source only
    // points to it (the last argument is false), and its one byte is never read, as the length is
    // 0.
    X::InputSource* resolveEntity(const XMLCh* /*public_id*/, const XMLCh* system_id) override {
        static const XMLByte nothing[1] = {0};
        return new X::MemBufInputSource(nothing, 0, system_id != nullptr ? system_id : u"", false);
    }
};

// Hands the document's events to the handler, in UTF-8, keeping the
// document's locator for the errors the declaration check reports.
class FORWARDER : public X::DefaultHandler {
public:
    FORWARDER(PGMIO_XML_HANDLER& to) : m_to(to) {}
    void startDocument() override { m_to.start_document(); }
    void startElement(const XMLCh* /*uri*/, const XMLCh* localname, const XMLCh* qname,
                      const X::Attributes& attrs) override {
        // The list is reused from element to element. Resizing drops leftovers: after an element
        // with three attributes, one with a single attribute leaves exactly one entry, and the
        // loop overwrites its name and value.
        m_attributes.resize(attrs.getLength());
        for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
            m_attributes[i].name = utf8(attrs.getQName(i));
            m_attributes[i].value = utf8(attrs.getValue(i));
        }
        // The qualified name is used when there is one, else the local name. endElement makes the
        // same choice, so the handler sees equal names at the start and the end of an element.
        m_to.start_element(utf8(qname != nullptr && *qname != 0 ? qname : localname), m_attributes);
    }
    void endElement(const XMLCh* /*uri*/, const XMLCh* localname, const XMLCh* qname) override {
        m_to.end_element(utf8(qname != nullptr && *qname != 0 ? qname : localname));
    }
    // The handler gets a view into the parser's own buffer, valid only during this call. SAX may
    // deliver the text of one element in several calls, so a handler that wants it whole has to
    // join them.
    void characters(const XMLCh* chars, const XMLSize_t length) override {
        m_to.characters(std::u16string_view(reinterpret_cast<const char16_t*>(chars), length));
    }
    void setDocumentLocator(const X::Locator* locator) override { m_locator = locator; }
    // Arrives only when parse() registered this object as the lexical handler; with `lexical`
    // false the handler is not told of a DTD.
    void startDTD(const XMLCh*, const XMLCh*, const XMLCh*) override { m_to.start_dtd(); }
    void warning(const X::SAXParseException&) override {}
    // Returns normally unless the handler throws, so the scan goes on after a non-fatal error and
    // one document can report several.
    void error(const X::SAXParseException& e) override { m_to.error(error_of(e, false)); }
    // This override matters: the version in DefaultHandler throws the exception, which would make
    // parse() report a failure of its own instead of handing the error to the handler.
    void fatalError(const X::SAXParseException& e) override { m_to.error(error_of(e, true)); }

    const X::Locator* locator() const { return m_locator; }

private:
    PGMIO_XML_HANDLER& m_to;
    // Owned by the reader and meaningful only while it parses; null until the reader sets it.
    const X::Locator* m_locator = nullptr;
    std::vector<PGMIO_XML_ATTRIBUTE> m_attributes;
};

// Refuses an internal entity whose text is longer than
// PGMIO_XML_MAX_ENTITY_LENGTH: a fatal error to the handler, then the
// parse ends.
class ENTITY_LENGTH : public X::DeclHandler {
public:
    explicit ENTITY_LENGTH(FORWARDER& to) : m_to(to) {}
    void elementDecl(const XMLCh*, const XMLCh*) override {}
    void attributeDecl(const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*) override {}
    // Checked when the entity is declared, before any reference can expand it. The expansion limit
    // set in parse() counts expansions and not their size, hence this second limit. The length is
    // in UTF-16 units, so a character outside the basic plane counts as two; a text of exactly the
    // limit passes.
    void internalEntityDecl(const XMLCh* name, const XMLCh* value) override {
        if (X::XMLString::stringLen(value) <= PGMIO_XML_MAX_ENTITY_LENGTH) return;
        const std::string text = "The text of entity '" + utf8(name) + "' is longer than " +
                                 std::to_string(PGMIO_XML_MAX_ENTITY_LENGTH) + " characters";
        // The exception takes UTF-16 text, so the message is converted here, and error_of() turns
        // it back into UTF-8 for the handler.
        const X::TranscodeFromStr message(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
        if (const X::Locator* where = m_to.locator())
            m_to.fatalError(X::SAXParseException(message.str(), *where));
        else
            m_to.fatalError(X::SAXParseException(message.str(), u"", u"", 0, 0));
        // Unwinds through Xerces to parse(), which treats it as a finished parse because the
        // handler already has the error.
        throw PARSE_STOPPED{};
    }
    void externalEntityDecl(const XMLCh*, const XMLCh*, const XMLCh*) override {}

private:
    FORWARDER& m_to;
};

// True means that whatever happened went to the handler, including XML errors, so the caller must
// also ask the handler whether the document was good. False means an exception that bypassed the
// handler, described in `failure`. A null `data` selects the file called `name`; for an empty
// document in memory, pass a non-null pointer with size 0.
bool parse(PGMIO_XML_HANDLER& handler, bool lexical, const std::string& name, const void* data, size_t size,
           std::string& failure) {
    // These four are declared before the reader because it keeps plain pointers to them; being
    // destroyed in reverse order, the reader goes first.
    X::SecurityManager security;
    EMPTY_ENTITIES entities;
    FORWARDER forwarder(handler);
    ENTITY_LENGTH entity_length(forwarder);
    const std::unique_ptr<X::SAX2XMLReader> reader(X::XMLReaderFactory::createXMLReader());
    if (!reader) MSG_INTERNAL_ERROR::report("parser", "PGMIO", k_internal_error_source, __LINE__);
    security.setEntityExpansionLimit(PGMIO_XML_MAX_ENTITY_EXPANSIONS);
    reader->setProperty(X::XMLUni::fgXercesSecurityManager, &security);
    reader->setFeature(X::XMLUni::fgSAX2CoreValidation, false);
    // With namespaces off, prefixed names reach the handler as written, and an undeclared prefix
    // is no error.
    reader->setFeature(X::XMLUni::fgSAX2CoreNameSpaces, false);
    reader->setFeature(X::XMLUni::fgXercesLoadExternalDTD, false);
    // Backs up the resolver: Xerces does not open a system id by itself when no resolver supplies
    // a source.
    reader->setFeature(X::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader->setEntityResolver(&entities);
    reader->setDeclarationHandler(&entity_length);
    reader->setContentHandler(&forwarder);
    reader->setErrorHandler(&forwarder);
    if (lexical) reader->setLexicalHandler(&forwarder);
    // Making the source transcodes its name, which throws on bytes that are
    // not UTF-8: inside the same guard as the parse.
    try {
        const X::TranscodeFromStr id(reinterpret_cast<const XMLByte*>(name.data()), name.size(), "UTF-8");
        if (data == nullptr) {
            // The path is the file's own name: never read as a URL.
            const X::LocalFileInputSource source(id.str());
            reader->parse(source);
        } else {
            // The bytes are not copied or adopted, so the caller's buffer must stay valid for the
            // whole parse. The name serves only as the system id shown in errors.
            const X::MemBufInputSource source(static_cast<const XMLByte*>(data), size, id.str(), false);
            reader->parse(source);
        }
        return true;
    } catch (const PARSE_STOPPED&) {
        return true;
    } catch (const X::XMLException& e) {
        failure = utf8(e.getMessage());
    } catch (const X::SAXException& e) {
        failure = utf8(e.getMessage());
    } catch (const X::OutOfMemoryException&) {
        // Xerces does not derive this exception from XMLException, so it needs its own clause.
        failure = "out of memory";
    }
    return false;
}

// ------------------------------------------------------- settings document

struct XML_FAULT {};

// Records the first error of the scan and stops it.
class ERROR_RECORDER : public X::HandlerBase {
public:
    void warning(const X::SAXParseException&) override {}
    void error(const X::SAXParseException& e) override { record(e); }
    void fatalError(const X::SAXParseException& e) override { record(e); }

    bool failed = false;
    int line = 0;
    int column = 0;
    std::string text;

private:
    // Throwing from the callback ends the scan at the first error, even one Xerces could recover
    // from. XML_FAULT carries nothing; read_tree() takes the details from the fields here.
    void record(const X::SAXParseException& e) {
        if (!failed) {
            failed = true;
            line = static_cast<int>(e.getLineNumber());
            column = static_cast<int>(e.getColumnNumber());
            text = utf8(e.getMessage());
        }
        throw XML_FAULT{};
    }
};

// A DOM parser that refuses a document type declaration as soon as the
// scanner meets it, before any internal or external subset is read.
class SETTINGS_PARSER : public X::XercesDOMParser {
public:
    void doctypeDecl(const X::DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                     const bool) override {
        // Set before the throw, since it is the only thing that lets read_tree() tell this
        // XML_FAULT from the ones thrown by the error recorder and the resolver.
        doctype_seen = true;
        // The position is copied now because the locator follows the scanner and is of no use
        // after the parse.
        if (const X::Locator* where = getScanner()->getLocator()) {
            line = static_cast<int>(where->getLineNumber());
            column = static_cast<int>(where->getColumnNumber());
        }
        throw XML_FAULT{};
    }
    bool doctype_seen = false;
    int line = 0;
    int column = 0;
};

// Entity resolver that never opens anything.
class NO_ENTITIES : public X::EntityResolver {
public:
    X::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override { throw XML_FAULT{}; }
};

// The DOM below `root` as nodes, in document order, without recursion:
// each element's children are appended together, then each child element
// is expanded in turn from a stack.
void copy_tree(const X::DOMElement* root, std::vector<PGMIO_XML_TREE_NODE>& nodes) {
    auto element_node = [](const X::DOMElement* dom) {
        PGMIO_XML_TREE_NODE node;
        node.element = true;
        node.name = utf8(dom->getTagName());
        if (const X::DOMNamedNodeMap* attributes = dom->getAttributes()) {
            for (XMLSize_t i = 0; i < attributes->getLength(); ++i)
                node.attributes.emplace_back(utf8(attributes->item(i)->getNodeName()),
                                             utf8(attributes->item(i)->getNodeValue()));
        }
        return node;
    };
    nodes.push_back(element_node(root));
    // Each entry pairs an element with its index in `nodes`. An index is kept rather than a
    // reference because push_back may move the vector's storage.
    std::vector<std::pair<const X::DOMElement*, size_t>> pending = {{root, 0}};
    while (!pending.empty()) {
        const auto [dom, index] = pending.back();
        pending.pop_back();
        size_t last = PGMIO_XML_TREE_NODE::NONE;
        std::vector<std::pair<const X::DOMElement*, size_t>> elements;
        // For <a>x<b>y</b><c/></a> the nodes become a=0, x=1, b=2, c=3 and then y=4. The links are
        // a to first child 1, siblings 1 to 2 to 3, and b to first child 4. Siblings precede
        // deeper levels in the vector, so document order comes from following the links, not from
        // the indexes.
        for (const X::DOMNode* child = dom->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
            const auto type = child->getNodeType();
            // CDATA becomes plain text here; neighbouring text and CDATA nodes are not joined, so
            // a reader may meet several text nodes in a row.
            if (type == X::DOMNode::TEXT_NODE || type == X::DOMNode::CDATA_SECTION_NODE) {
                PGMIO_XML_TREE_NODE text;
                text.text = utf8(child->getNodeValue());
                nodes.push_back(std::move(text));
            } else if (type == X::DOMNode::ELEMENT_NODE) {
                const auto* element = static_cast<const X::DOMElement*>(child);
                nodes.push_back(element_node(element));
                elements.emplace_back(element, nodes.size() - 1);
            } else {
                // `last` stays as it was, so the sibling chain runs on across the skipped node.
                continue;  // comments, processing instructions
            }
            const size_t added = nodes.size() - 1;
            if (last == PGMIO_XML_TREE_NODE::NONE)
                nodes[index].first_child = added;
            else
                nodes[last].next_sibling = added;
            last = added;
        }
        // Expanded first to last: pushed in reverse.
        pending.insert(pending.end(), elements.rbegin(), elements.rend());
    }
}

void read_tree(const void* data, size_t size, const std::string& name, PGMIO_XML_TREE& tree) {
    // Runs once, before the first parser is built, since Xerces objects need the platform to be
    // up. No Terminate matches this call, so balanced initialize() and terminate() calls elsewhere
    // do not shut Xerces down afterwards.
    static const bool initialized = [] {
        X::XMLPlatformUtils::Initialize();
        return true;
    }();
    (void)initialized;
    // Clears the results of an earlier read; copy_tree() then puts the root at index 0.
    tree = PGMIO_XML_TREE{};
    SETTINGS_PARSER parser;
    ERROR_RECORDER errors;
    NO_ENTITIES no_entities;
    parser.setValidationScheme(X::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setSkipDTDValidation(true);
    parser.setDisableDefaultEntityResolution(true);
    // Puts the text of references straight into text nodes. copy_tree() skips node types other
    // than element, text and CDATA, so text below a reference node would be lost.
    parser.setCreateEntityReferenceNodes(false);
    parser.setExitOnFirstFatalError(true);
    parser.setErrorHandler(&errors);
    parser.setEntityResolver(&no_entities);
    X::MemBufInputSource source(static_cast<const XMLByte*>(data), size, name.c_str(), false);
    bool scanned = false;
    try {
        parser.parse(source);
        scanned = true;
    } catch (const XML_FAULT&) {
    } catch (const X::XMLException& e) {
        // An error already recorded is kept, as it came first and has a position. One recorded
        // here has only a message, so line and column stay 0.
        if (!errors.failed) {
            errors.failed = true;
            errors.text = utf8(e.getMessage());
        }
    } catch (const X::DOMException& e) {
        if (!errors.failed) {
            errors.failed = true;
            errors.text = utf8(e.getMessage());
        }
    }
    // Tested first: the throw in doctypeDecl() also leaves `scanned` false, which would otherwise
    // pass for a malformed document.
    if (parser.doctype_seen) {
        tree.status = PGMIO_XML_TREE::DOCTYPE;
        tree.line = parser.line;
        tree.column = parser.column;
        return;
    }
    if (!scanned || errors.failed || parser.getErrorCount() != 0) {
        tree.status = PGMIO_XML_TREE::NOT_WELL_FORMED;
        tree.line = errors.line;
        tree.column = errors.column;
        tree.text = errors.text;
        return;
    }
    const X::DOMDocument* document = parser.getDocument();
    const X::DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (root == nullptr) {
        tree.status = PGMIO_XML_TREE::NO_ELEMENT;
        return;
    }
    // The DOM belongs to `parser` and goes away with it, so the tree is copied out before
    // returning.
    copy_tree(root, tree.nodes);
    tree.status = PGMIO_XML_TREE::READ;
}

// Filled by position: the order must match the members of PGMIO_XML_MODULE.
const PGMIO_XML_MODULE k_module = {initialize, terminate, parse, utf8_view, read_tree};

}  // namespace

// C linkage keeps the symbol name unmangled, so it can be looked up by that name. The table is
// static: it must not be freed and is valid only while the library stays loaded.
extern "C" __attribute__((visibility("default"))) const PGMIO_XML_MODULE* pgmio_xml_module_v1() {
    return &k_module;
}
