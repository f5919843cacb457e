// The settings document read as a tree of elements and texts, for the
// generator engine's settings-file parser (genshared), which keeps no XML
// parser of its own: the parse runs in vellum's XML module (loaded on the
// first XML read, h/pgmio_xml_module.h) with a DOM parser that validates
// nothing, loads no DTD, resolves no entity and refuses a document type
// declaration as soon as it meets one; the first error ends the parse.
//
// Callers: genshared (pgm/genshared/kvt_util.cpp) and the tests.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pgmio_export.h"

// One node: an element (name and attributes, in the parser's order) or a
// text (text and CDATA sections alike; comments and processing
// instructions are left out). Children are linked by index, so a deep
// document is never walked or freed by recursion.
struct PGMIO_XML_TREE_NODE {
    static constexpr size_t NONE = static_cast<size_t>(-1);
    bool element = false;
    std::string name;  // an element's tag name, UTF-8
    std::string text;  // a text node's text, UTF-8
    std::vector<std::pair<std::string, std::string>> attributes;
    size_t first_child = NONE;
    size_t next_sibling = NONE;
};

struct PGMIO_XML_TREE {
    enum STATUS {
        READ,             // nodes[0] is the document element
        MODULE_MISSING,   // the XML module could not be loaded; text says why
        DOCTYPE,          // a document type declaration at line, column
        NOT_WELL_FORMED,  // the first error at line, column; text is the parser's (may be empty)
        NO_ELEMENT,       // the document holds no element
    };
    STATUS status = NOT_WELL_FORMED;
    int line = 0;
    int column = 0;
    std::string text;
    std::vector<PGMIO_XML_TREE_NODE> nodes;
};

// Parses `size` bytes at `data`; `name` is the id the parser's errors name.
PGMIO_EXPORT void pgmio_xml_read_tree(const void* data, size_t size, const std::string& name, PGMIO_XML_TREE& tree);
