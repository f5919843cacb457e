// The table of entry points of vellum's XML module (libvellum_xml.so,
// pgm/xml/pgmio_xml_module.cpp), the one part of vellum that links
// Xerces-C. Xerces-C brings about forty libraries of its own into a process
// (curl, ICU, GnuTLS, Kerberos, LDAP...), which cost a small run most of its
// start-up; only the XML readers need them, so the library loads the module
// when the first XML file is read (h/pgmio_xml_reader.h), from its own
// folder only.
//
// Shared by the module (which fills the table) and the loader in
// pgm/pgmio/runtime/pgmio_xml_reader.cpp. No Xerces-C type crosses: events
// and text travel as UTF-8 std::string (UTF-16 for element text, which a
// reader joins before converting). Both sides are built by the same build,
// so they share the C++ runtime and its types.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class PGMIO_XML_HANDLER;
struct PGMIO_XML_TREE;

// The module's file name, looked for in the folder of the library (or
// program) that holds vellum's code.
constexpr const char PGMIO_XML_MODULE_FILE[] = "libvellum_xml.so";
// The name of the module's one exported function, which returns its table.
constexpr const char PGMIO_XML_MODULE_ENTRY[] = "pgmio_xml_module_v1";

struct PGMIO_XML_MODULE {
    // XMLPlatformUtils::Initialize / Terminate (Xerces-C counts the pairs);
    // false with the exception's message in `failure`.
    bool (*initialize)(std::string& failure);
    bool (*terminate)(std::string& failure);
    // One hardened SAX2 parse (h/pgmio_xml_reader.h) of the file `name`
    // (UTF-8 full path) when `data` is null, else of `size` bytes at `data`
    // with `name` as system id. Events go to `handler` (start_dtd only when
    // `lexical`). False with a message in `failure` when the parse throws;
    // an exception of the handler's own passes through.
    bool (*parse)(PGMIO_XML_HANDLER& handler, bool lexical, const std::string& name, const void* data, size_t size,
                  std::string& failure);
    // UTF-16 text as UTF-8.
    std::string (*utf8)(std::u16string_view text);
    // The settings-document parse (pgm/h/pgmio_xml_tree_export.h): `size`
    // bytes at `data` named `name` into `tree`. Initialises Xerces-C once
    // for the process.
    void (*read_tree)(const void* data, size_t size, const std::string& name, PGMIO_XML_TREE& tree);
};

// The module's entry (extern "C", found by dlsym).
using PGMIO_XML_MODULE_ENTRY_FN = const PGMIO_XML_MODULE* (*)();
