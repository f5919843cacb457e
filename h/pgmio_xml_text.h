// Text of the XML files vellum writes by hand (pin-state files, conversion-
// setup files): a stored UTF-8 string put into a document declared
// US-ASCII, so that the parser gives back the same bytes. Used by
// PGM_CHAIN_ELEMENT::write_ips_file (chain) and PGMIO_CCF::write_cof (setup).
#pragma once

#include <string>

// Appends `text` (UTF-8) to `out` as element content or as an attribute
// value in double quotes. Printable ASCII stays as it is, the XML specials
// &, <, >, " and ' become entity references, and every other character
// becomes a decimal character reference: the file holds ASCII only, and the
// parser's white-space normalisation of attribute values cannot change what
// reads back. With `controls_allowed` false, a control character other than
// tab and line feed (carriage return, DEL and U+0080-U+009F included) is
// refused. False, with `out` unusable, when the text holds bytes that are
// not UTF-8, a character XML 1.0 cannot carry, or a refused control
// character.
bool pgmio_xml_append_ascii_text(std::string& out, const std::string& text, bool controls_allowed);
