// tclbind: the file describer of the programming package (PGMTCL_MGR,
// PGMTCL_FILE_PARSER).
//
// The manager hands out one parser per supported input file, chosen by the
// file's extension type: SRAM object (85), programmer object (86),
// indirect-JTAG (109) and partial masked object files (95) are read through
// vellum's device-file reader; raw binary files (92) through vellum's
// raw-binary precheck; raw programming data (107) only by its size. No
// script is evaluated; the interpreter argument is accepted and unused.
//
// describe() fills a text of lines "%20s: %s\n" (file, file type, target
// device, creator, image bits, stored CRC or file size, as the kind has
// them) and is false when the file cannot be read. A path that is not a
// regular file (a FIFO, a folder, a device, a socket, nothing) is refused
// at once with 210006, before any reader opens it. When the read was
// refused, the reader's own message is posted and refused() is true; a raw
// binary file that names no device is false without a message
// (refused() false), which the caller reports. The image a read hands back
// is deleted before describe() returns.
//
// tclbind links vellum, so it sits above it beside brenna and is built as
// a library of its own (pgm/CMakeLists.txt). Used by brenna's
// file-information mode (-i).
#pragma once

#include <memory>
#include <string>

#include "pathkit/pathkit.h"

class PGMTCL_FILE_PARSER {
public:
    explicit PGMTCL_FILE_PARSER(FIO_PATH path, FIO_EXTENSION_TYPE type) : m_path(std::move(path)), m_type(type) {}
    virtual ~PGMTCL_FILE_PARSER() = default;
    PGMTCL_FILE_PARSER(const PGMTCL_FILE_PARSER&) = delete;
    PGMTCL_FILE_PARSER& operator=(const PGMTCL_FILE_PARSER&) = delete;

    // Appends the description of the file to `text`; false when the file
    // cannot be read (nothing appended).
    virtual bool describe(std::string& text);
    // After a false describe(): true when the file's read was refused and
    // its message posted, so the caller adds nothing about the file.
    bool refused() const { return m_refused; }

    const FIO_PATH& get_path() const { return m_path; }
    FIO_EXTENSION_TYPE get_type() const { return m_type; }

private:
    FIO_PATH m_path;
    FIO_EXTENSION_TYPE m_type;
    bool m_refused = false;
};

class PGMTCL_MGR {
public:
    static PGMTCL_MGR* get_manager();

    // The parser of `path`, owned by the manager and valid until the next
    // call; null when the file's kind is not supported. Nothing is read here.
    PGMTCL_FILE_PARSER* get_file_parser(const FIO_PATH& path, void* interp);

private:
    PGMTCL_MGR() = default;
    std::unique_ptr<PGMTCL_FILE_PARSER> m_parser;
};

// True when the manager has a parser for files of the extension type.
bool pgmtcl_supports_extension_type(FIO_EXTENSION_TYPE type);
