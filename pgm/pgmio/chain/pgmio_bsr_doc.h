// PGMIO_BSR_DOC: the XML handler (h/pgmio_xml_reader.h) that reads a
// pin-state (".ips") file into a boundary-scan register.
//
// Start tags (element names compared without regard to case, attributes by
// exact name):
//   ips       default_value (one of 0 1 Z S z s) becomes the default
//             setting; version gives the leading decimal integer (a missing
//             version, or one that reads as 0, is error 1); the root counts
//             as seen.
//   bsr_cell  before any ips: error 4. Otherwise pin_name selects the first
//             cell of that name ignoring case (absent: error 2, unknown:
//             error 5); user_name, value (first char, one of 0 1 Z S z s;
//             absent, empty or another char: error 3) and locked (editable
//             unless its leading integer is 1) apply to that cell.
//   device    name looked up in the device index (unknown: none).
// Parser errors post EPGMIO_XML_ERROR and set error 8. The last error wins.
// Attribute values are taken as UTF-8. The reader's shared set-up
// (h/pgmio_xml_reader.h) keeps everything outside the file away.
//
// Internal to vellum. Callers: PGM_CHAIN_ELEMENT::read_ips_file
// (pgmio_pin_states.cpp) and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_xml_reader.h"

// The most entity expansions a pin-state file may need: the shared set-up's
// limit.
constexpr unsigned PGMIO_IPS_MAX_ENTITY_EXPANSIONS = PGMIO_XML_MAX_ENTITY_EXPANSIONS;

class PGM_JTAG_BSR;
class ZOD_AVOICE;

class PGMIO_BSR_DOC : public PGMIO_XML_HANDLER {
public:
    // `bsr` must not be null (internal error "jtag_bsr != NULL"); not owned.
    PGMIO_BSR_DOC(PGM_JTAG_BSR* bsr, FIO_PATH file);
    ~PGMIO_BSR_DOC() override;
    PGMIO_BSR_DOC(const PGMIO_BSR_DOC&) = delete;
    PGMIO_BSR_DOC& operator=(const PGMIO_BSR_DOC&) = delete;

    void start_element(const std::string& name, const std::vector<PGMIO_XML_ATTRIBUTE>& attributes) override;
    void error(const PGMIO_XML_ERROR& e) override;

    // Posts the message of the recorded error with the file's full path;
    // nothing for 0.
    void report_error() const;
    // The version read (internal error "m_ver != 0" when none was read).
    int get_version() const;

    int get_error_code() const { return m_error; }
    bool root_seen() const { return m_root_seen; }
    const ZOD_AVOICE* get_device() const { return m_device; }

private:
    uint32_t find_cell(const std::string& name);

    FIO_PATH m_file;
    PGM_JTAG_BSR* m_bsr;
    int32_t m_error = 0;
    bool m_root_seen = false;
    const ZOD_AVOICE* m_device = nullptr;
    int32_t m_ver = 0;
    // Lower-cased pin name -> first cell, built on the first lookup.
    std::unordered_map<std::string, uint32_t> m_cells;
    bool m_cells_built = false;
};
