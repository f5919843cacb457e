// Exceptions of vellum's JSON reader (pgm/pgmio/objfile/pgmio_json.cpp), the reader
// under the device-programming description (pgmio_devprog_export.h).
//
// Every refusal of a JSON document leaves the reader as one of these:
// - PGMIO_JSON_SCAN_EXCEPTION: a character the tokenizer cannot take
//   ("Unexpected character in stream: ", "Unrecognized escape sequence found
//   in string: ", "Unexpected character in NUMBER token: ");
// - PGMIO_JSON_PARSE_EXCEPTION: a token in the wrong place ("Unexpected
//   token: ", "Expected string: ", "Unexpected end of token stream",
//   "Expected End of token stream; found ", "Duplicate object member
//   token: "), or nesting deeper than the reader allows;
// - PGMIO_JSON_EXCEPTION itself: refused content of a well-formed document
//   ("Object member not found: ", "Bad cast", and the description's own
//   checks), or a document larger than the reader allows.
//
// Callers outside vellum catch them by type, so they are exported.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "pgmio_export.h"

// A place in a JSON document: line and column count from 1 (the column in
// bytes), offset is the byte offset from the start of the document.
struct PGMIO_JSON_LOCATION {
    uint32_t line = 1;
    uint32_t column = 1;
    uint64_t offset = 0;
};

class PGMIO_EXPORT PGMIO_JSON_EXCEPTION : public std::runtime_error {
public:
    explicit PGMIO_JSON_EXCEPTION(const std::string& message);
    ~PGMIO_JSON_EXCEPTION() override;
};

// A tokenizer refusal; begin is the offending character, end just past it
// (both at the end of the document when the text ends too early).
class PGMIO_EXPORT PGMIO_JSON_SCAN_EXCEPTION : public PGMIO_JSON_EXCEPTION {
public:
    PGMIO_JSON_SCAN_EXCEPTION(const std::string& message, const PGMIO_JSON_LOCATION& begin,
                              const PGMIO_JSON_LOCATION& end);
    ~PGMIO_JSON_SCAN_EXCEPTION() override;
    const PGMIO_JSON_LOCATION& begin() const { return m_begin; }
    const PGMIO_JSON_LOCATION& end() const { return m_end; }

private:
    PGMIO_JSON_LOCATION m_begin;
    PGMIO_JSON_LOCATION m_end;
};

// A syntax refusal; begin and end enclose the offending token.
class PGMIO_EXPORT PGMIO_JSON_PARSE_EXCEPTION : public PGMIO_JSON_EXCEPTION {
public:
    PGMIO_JSON_PARSE_EXCEPTION(const std::string& message, const PGMIO_JSON_LOCATION& begin,
                               const PGMIO_JSON_LOCATION& end);
    ~PGMIO_JSON_PARSE_EXCEPTION() override;
    const PGMIO_JSON_LOCATION& begin() const { return m_begin; }
    const PGMIO_JSON_LOCATION& end() const { return m_end; }

private:
    PGMIO_JSON_LOCATION m_begin;
    PGMIO_JSON_LOCATION m_end;
};
