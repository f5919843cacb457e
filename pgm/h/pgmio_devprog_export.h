// The device-programming description: a small JSON document that names a
// device and a version and describes the device's configuration-data
// sections (which exist, their kind and their dimensions). The sections are
// bit-section definitions of the object model (pgmio_pof2_sys.h), made
// through its factory.
//
// Exported for other programs that load vellum; nothing inside vellum calls
// it. Implemented in pgm/pgmio/objfile/pgmio_devprog.cpp over the JSON reader of
// pgm/pgmio/objfile/pgmio_json.cpp.
#pragma once

#include <iosfwd>
#include <string>

#include "pgmio_export.h"
#include "pgmio_json_export.h"

class PGMIO_IPOF2_BITSDEF;

class PGMIO_EXPORT PGMIO_IPOF2_DEVPROG {
public:
    // Deletes the description and its section definitions.
    virtual ~PGMIO_IPOF2_DEVPROG() = default;
    virtual const std::string& get_icd_device() const = 0;
    virtual const std::string& get_icd_version() const = 0;
    virtual int get_bitsdef_count() const = 0;
    // The definition at index, owned by the description. An index that is
    // negative or not below get_bitsdef_count() throws std::out_of_range
    // "invalid vector subscript".
    virtual PGMIO_IPOF2_BITSDEF* get_bitsdef(int index) const = 0;
};

// Reads a description from the whole of `in`. The caller owns the result and
// deletes it through the virtual destructor. Every refusal is an exception
// and no description is returned:
// - text that is not JSON, repeated member names, tokens after the value,
//   nesting or size beyond the reader's limits: PGMIO_JSON_SCAN_EXCEPTION or
//   PGMIO_JSON_PARSE_EXCEPTION, with the position;
// - a required member missing ("Object member not found: <name>"), a value of
//   the wrong type ("Bad cast"), an empty segment list ("Empty array:
//   dimension" / "Empty array: order"), or a number that does not fit a
//   32-bit bit count ("Number out of range: <member>"):
//   PGMIO_JSON_EXCEPTION.
// Other failures of the object model (PGMIO_POF2_ERROR) pass on unchanged.
PGMIO_EXPORT PGMIO_IPOF2_DEVPROG* pgmio_devprog_parse(std::istream& in);

// Writes the indented text form of a description; numbers in decimal,
// whatever the stream's format flags.
PGMIO_EXPORT std::ostream& operator<<(std::ostream& out, const PGMIO_IPOF2_DEVPROG& description);
