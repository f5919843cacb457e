// vellum's small JSON reader: the document is read whole from a stream and
// parsed by nlohmann-json's event parser into a value tree, with our own
// refusals and exception types (pgm/h/pgmio_json_export.h). Numbers are
// held as doubles. Member names of one object must be distinct.
//
// The access helpers come in two kinds, as the device-programming
// description (pgmio_devprog.cpp) uses them:
// - lenient: a missing member or a value of another type reads as an empty
//   object, an empty text or 0;
// - strict: a missing member throws PGMIO_JSON_EXCEPTION "Object member not
//   found: <name>", a value of another type "Bad cast".
#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include <nlohmann/json.hpp>

#include "pgmio_json_export.h"

using PGMIO_JSON_VALUE = nlohmann::json;

// Limits that keep hostile documents from exhausting memory or the stack.
inline constexpr size_t PGMIO_JSON_MAX_DOCUMENT_BYTES = 1u << 20;
inline constexpr size_t PGMIO_JSON_MAX_DEPTH = 512;

// Reads the whole stream and parses one JSON value from it; tokens after the
// value are refused. Throws the exceptions of pgmio_json_export.h.
PGMIO_JSON_VALUE pgmio_json_read(std::istream& in);

// The same over a text already in memory.
PGMIO_JSON_VALUE pgmio_json_parse(const std::string& text);

// Lenient access.
const PGMIO_JSON_VALUE& pgmio_json_lenient_object(const PGMIO_JSON_VALUE& value);
const PGMIO_JSON_VALUE& pgmio_json_lenient_member_object(const PGMIO_JSON_VALUE& object,
                                                         const std::string& name);
std::string pgmio_json_lenient_member_string(const PGMIO_JSON_VALUE& object, const std::string& name);
double pgmio_json_lenient_number(const PGMIO_JSON_VALUE& value);

// True when value is an object holding a member of that exact name.
bool pgmio_json_has_member(const PGMIO_JSON_VALUE& value, const std::string& name);

// Strict access.
const PGMIO_JSON_VALUE& pgmio_json_member(const PGMIO_JSON_VALUE& object, const std::string& name);
const PGMIO_JSON_VALUE& pgmio_json_as_object(const PGMIO_JSON_VALUE& value);
const PGMIO_JSON_VALUE& pgmio_json_as_array(const PGMIO_JSON_VALUE& value);
double pgmio_json_as_number(const PGMIO_JSON_VALUE& value);
