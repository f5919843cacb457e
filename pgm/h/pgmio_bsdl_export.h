// BSDL reader: takes the entity name, the instruction-register length and
// the IDCODE (with its don't-care bits) of a JTAG device of any maker from a
// BSDL file, defines the device to the JTAG server and adds it to the device
// index as a user-defined device.
//
// Result codes of parsing_bsdl (also kept, get_result):
//   0 defined and added (also a duplicate named exactly "MULTIPLE");
//   1 a maker's device name ("UFM", "CFM" included) or a name already in
//     the index (the JTAG server is then not asked);
//   2 instruction length outside 2..255 (also one that did not convert);
//   3 no entity with a name or no instruction length (also no file);
//   4 the JTAG server refused the definition (get_bji_error).
// No messages are posted.
//
// Callers: other tools of the suite (exported).
#pragma once

#include <cstdint>
#include <string>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"

class PGMIO_EXPORT PGMIO_BSDL {
public:
    PGMIO_BSDL() = default;
    PGMIO_BSDL(const PGMIO_BSDL&) = default;
    PGMIO_BSDL& operator=(const PGMIO_BSDL&) = default;
    virtual ~PGMIO_BSDL() = default;

    // Reads the file and, when it gave an entity and an instruction length,
    // defines the device. Returns the result code.
    uint32_t parsing_bsdl(FIO_PATH path);
    // Defines the device from the members and sets the result code.
    void bsdl_add_device_database();
    // Whether the name is one of the maker's own devices (or "UFM"/"CFM").
    static bool pgmio_is_brisko_device_name(const std::string& name);

    uint32_t get_IR_length() const { return m_ir_length; }
    uint32_t get_JTAG_ID() const { return m_jtag_id; }
    uint32_t get_Mask() const { return m_mask; }
    uint32_t get_bji_error() const { return m_bji_error; }
    bool get_allow_none() const { return m_allow_none; }
    std::string get_device_name() const { return m_device_name; }
    uint32_t get_result() const { return m_result; }

private:
    // The IDCODE_REGISTER text gathered from `line` on (and the lines after
    // it); sets the id, mask and allow-none when it held exactly 32 bits.
    template <class NEXT_LINE>
    void read_idcode_register(std::string line, NEXT_LINE next_line);

    // Part of the class's published layout; copied with the object, never
    // set by any operation.
    FIO_PATH m_path;
    std::string m_device_name;
    uint32_t m_ir_length = 0;
    uint32_t m_jtag_id = 0;
    uint32_t m_mask = 0xFFFFFFFFu;
    uint32_t m_bji_error = 0;
    uint32_t m_result = 0;
    bool m_entity_found = false;
    bool m_ir_length_found = false;
    bool m_idcode_found = false;
    bool m_allow_none = true;
};
