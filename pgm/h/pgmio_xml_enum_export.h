// The name table of the settings-document element ids (DOR_EZOZEZ_XML_ENUM):
// 523 unique names, index 0 "_INVALID__". The fixed ids the settings tree
// and the generator engine use are named below; the other entries are the
// element and enumerator names of the settings document and unique
// placeholders. The table is read-only; vellum installs it into progshared's
// element model (DOR_EZOZEZ_XML_UTIL) when the library is loaded.
//
// Also exported here: the catalog messages the generator engine stand-in
// posts (file I/O, XML errors, refused output files).
//
// Used by the settings tree (pgm/kvt/tree) and genshared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pgmio_export.h"

enum DOR_EZOZEZ_XML_ENUM : uint32_t {
    DOR_EZOZEZ_XML_ENUM_INVALID = 0,
    DOR_EZOZEZ_XML_ENUM_SECTOR = 1,
    DOR_EZOZEZ_XML_ENUM_SETTINGS = 335,
    DOR_EZOZEZ_XML_ENUM_INTERNAL = 424,
    DOR_EZOZEZ_XML_ENUM_RAW_FILES = 499,
    DOR_EZOZEZ_XML_ENUM_RAW_FILE = 500,
    DOR_EZOZEZ_XML_ENUM_ASSIGNMENTS = 501,
    DOR_EZOZEZ_XML_ENUM_ASSIGNMENT = 502,
    DOR_EZOZEZ_XML_ENUM_MBR = 503,
    DOR_EZOZEZ_XML_ENUM_PARTITION = 504,
    DOR_EZOZEZ_XML_ENUM_CERTS = 505,
    DOR_EZOZEZ_XML_ENUM_CERT = 506,
    DOR_EZOZEZ_XML_ENUM_BITSTREAMS = 507,
    DOR_EZOZEZ_XML_ENUM_BITSTREAM = 508,
    DOR_EZOZEZ_XML_ENUM_FLASH_DEVICES = 509,
    DOR_EZOZEZ_XML_ENUM_FLASH_DEVICE = 510,
    DOR_EZOZEZ_XML_ENUM_SECONDARY_FILE = 511,
    DOR_EZOZEZ_XML_ENUM_OUTPUT_FILES = 514,
    DOR_EZOZEZ_XML_ENUM_OUTPUT_FILE = 515,
    DOR_EZOZEZ_XML_ENUM_KVT = 521,
    DOR_EZOZEZ_XML_ENUM_COUNT = 523,
};

// The name of an id; "" outside the table.
PGMIO_EXPORT const char* pgmio_xml_enum_name(uint32_t id);
PGMIO_EXPORT size_t pgmio_xml_enum_count();

// Catalog messages, posted and deleted at once.
// 210006 "Can't save or open file %1!s!"; in its place nothing more than
// the commit check's message (19192) naming an input the calling request
// reads and that changed under it, the cause of such a failure.
PGMIO_EXPORT void pgmio_post_file_io_error(const std::string& path);
// The same for an output its writer could not open (pgmio_msg.h).
class FIO_TEMP_OUTPUT;
PGMIO_EXPORT void pgmio_post_file_io_error(const std::string& path, const FIO_TEMP_OUTPUT& output);
// 210034 "Error in file %1!s! at line %2!d! and column %3!d! -- %4!s!"
PGMIO_EXPORT void pgmio_post_xml_error(const std::string& path, int line, int column, const std::string& text);
// 20398 "Failed to create %1!s! file %2!s!. %3!s!"
PGMIO_EXPORT void pgmio_post_fail_to_create_file(const std::string& kind, const std::string& path,
                                                 const std::string& detail);
// 20397 "Created %1!s! file %2!s!" (information)
PGMIO_EXPORT void pgmio_post_file_created(const std::string& kind, const std::string& path);
// 20399 "Failed to parse %1!s! file %2!s!. %3!s!"
PGMIO_EXPORT void pgmio_post_fail_to_parse_file(const std::string& kind, const std::string& path,
                                                const std::string& detail);
// 16250 "Input file is incompatible with selected output file. %1!s! EKP
// file generation can only accept %2!s! as input"
PGMIO_EXPORT void pgmio_post_invalid_ekp_input_file(const std::string& family, const std::string& input);
