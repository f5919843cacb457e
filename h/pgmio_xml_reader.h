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
//     repeat; past either limit the handler's error() receives the fatal
//     error (with line and column) and the parse ends;
//   - a file is parsed as a LocalFileInputSource of its full path, never as
//     a URL; bytes in memory as a MemBufInputSource.
// An internal DOCTYPE is read (within the expansion limit); a reader that
// refuses DOCTYPEs installs its handler as lexical handler too and ends the
// parse in start_dtd.
//
// Xerces-C itself lives in vellum's XML module (h/pgmio_xml_module.h),
// loaded when pgmio_xml_initialize first runs: the readers below see only
// PGMIO_XML_HANDLER's events, with no Xerces-C type. When the module cannot
// be loaded, pgmio_xml_initialize fails with the reason, and each reader
// posts its catalog error for it.
//
// Internal to vellum. Callers: pgmio_pin_states.cpp (chain room), the
// conversion-setup reader (setup room), fuzz/setup_file_fuzz.cpp and tests.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct PGMIO_XML_MODULE;

// The most entity expansions one document may need: ample for a
// hand-written internal DOCTYPE, far below what turns a small file into
// gigabytes.
constexpr unsigned PGMIO_XML_MAX_ENTITY_EXPANSIONS = 4096;
// The longest text (in UTF-16 units, entity references unexpanded) an
// internal entity may be declared with. With the expansion limit it bounds
// what the expansions of one document produce to 16 Mi characters.
constexpr size_t PGMIO_XML_MAX_ENTITY_LENGTH = 4096;

// One attribute of a start tag, UTF-8.
struct PGMIO_XML_ATTRIBUTE {
    std::string name;
    std::string value;
};

// An error the parser reports: the system id (the file's path or the id of
// bytes in memory), where, and the parser's text, all UTF-8.
struct PGMIO_XML_ERROR {
    std::string system_id;
    int line = 0;
    int column = 0;
    std::string message;
    bool fatal = false;
};

// What a reader receives of a document. Element names are the qualified
// names (namespaces are off); element text comes as UTF-16 in the pieces
// the parser delivers (join them, then convert with pgmio_xml_utf8).
// Errors and fatal errors come to error(); the parser's warnings are
// dropped. A handler may throw a type of its own to end the parse; it
// passes through the parser to the caller of parse_file/parse_memory.
class PGMIO_XML_HANDLER {
public:
    virtual ~PGMIO_XML_HANDLER() = default;
    virtual void start_document() {}
    virtual void start_element(const std::string& name, const std::vector<PGMIO_XML_ATTRIBUTE>& attributes) = 0;
    virtual void end_element(const std::string& /*name*/) {}
    virtual void characters(std::u16string_view /*text*/) {}
    virtual void error(const PGMIO_XML_ERROR& error) = 0;
    // A document type declaration begins (only for a reader made with
    // `lexical`).
    virtual void start_dtd() {}
};

// Text the parser hands over, as UTF-8 whatever the process locale (the
// module must be loaded: call between pgmio_xml_initialize and
// pgmio_xml_terminate).
std::string pgmio_xml_utf8(std::u16string_view text);

// Loads the XML module if it is not yet loaded, then
// XMLPlatformUtils::Initialize for one read (Xerces-C counts the pairs).
// False with the reason in `failure` when the module cannot be loaded or
// Xerces-C throws.
bool pgmio_xml_initialize(std::string& failure);
// XMLPlatformUtils::Terminate; false with the exception's message.
bool pgmio_xml_terminate(std::string& failure);

// The XML module's table, loading the module the first time: the table a
// program linked the module's code into (the tests) or else the module
// file in the folder of the library or program holding vellum's code. Null
// with the reason in `failure` when it cannot be loaded (the next call
// tries again).
const PGMIO_XML_MODULE* pgmio_xml_module(std::string& failure);
// Loads the module file from `folder` (never from a path of the input or
// the environment): null with the reason in `failure` when the file is
// missing, is no loadable library or has no entry. A loaded module stays
// for the life of the process.
const PGMIO_XML_MODULE* pgmio_xml_module_load(const std::string& folder, std::string& failure);

// A hardened SAX2 reader bound to one handler. Make it between
// pgmio_xml_initialize and pgmio_xml_terminate (a successful
// pgmio_xml_initialize has loaded the module).
class PGMIO_XML_READER {
public:
    // Binds `handler` (not owned; it must outlive the reader); it also sees
    // start_dtd when `lexical`.
    PGMIO_XML_READER(PGMIO_XML_HANDLER& handler, bool lexical);
    PGMIO_XML_READER(const PGMIO_XML_READER&) = delete;
    PGMIO_XML_READER& operator=(const PGMIO_XML_READER&) = delete;

    // Parses the file at `full_path` (UTF-8); the system id the handler's
    // errors carry is that path. Errors the parser reports, and an entity
    // past the length limit, go to the handler and leave the result true;
    // false, with a message in `failure`, only when the parse throws
    // (XMLException, SAXException, out of memory) or the module is not
    // loaded. An exception the handler throws of its own kind passes
    // through.
    bool parse_file(const std::string& full_path, std::string& failure);
    // The same over `size` bytes at `data` (not copied); `id` is the system
    // id the errors carry.
    bool parse_memory(const void* data, size_t size, const std::string& id, std::string& failure);

private:
    PGMIO_XML_HANDLER& m_handler;
    bool m_lexical;
};
