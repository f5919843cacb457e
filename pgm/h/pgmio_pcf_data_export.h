// PGMIO_PCF_DATA: the polymorphic base of the JTAG vector writers (the
// STAPL/byte-code/ISC writer PGMIO_JAM, and later the SVF writer). It holds
// what both need while they turn the devices of a chain into shift vectors:
// the chain, one programming-control info per device, the instruction- and
// data-register work buffers, the programming mode, the current column and
// the operation-phase flags; it declares the virtual operations through
// which the common driver code asks a writer for vectors.
//
// The writers allocate and release the per-device arrays and buffers; the
// base releases only its own string. Defined in
// pgm/pgmio/stapl/pgmio_pcf_data.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_export.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_PCF_INFO;

class PGMIO_EXPORT PGMIO_PCF_DATA {
public:
    // Instruction codes of the configuration-DMA command; -1 gives a command
    // without its top flag.
    enum PGMIO_CONF_DMA_INSTRUCTION : int32_t {
        PGMIO_CONF_DMA_NONE = -1,
    };

    // Programming-mode bits of svf_mode: one bit per device kind.
    enum : uint32_t {
        SVF_MODE_OLVAN7000 = 1,
        SVF_MODE_OLVAN9000 = 2,
        SVF_MODE_SRAM = 4,
        SVF_MODE_OLVAN7000AE = 8,
        SVF_MODE_LCV = 16,
        SVF_MODE_GALLOCH = 32,
        SVF_MODE_OLVANII = 64,
        SVF_MODE_SFL = 128,
        SVF_MODE_KEY = 256,
        SVF_MODE_PFL = 512,
        SVF_MODE_MARROWICK = 1024,
        SVF_MODE_MARROWICK_KEY = 2048,
        // The kinds whose passes walk a device's programmable array column
        // by column, through the array map its records build.
        SVF_COLUMN_MODES =
            SVF_MODE_OLVAN7000 | SVF_MODE_OLVAN9000 | SVF_MODE_OLVAN7000AE | SVF_MODE_LCV | SVF_MODE_GALLOCH,
    };

    PGMIO_PCF_DATA();
    // Member by member: a copy shares the arrays and buffers of its source.
    PGMIO_PCF_DATA(const PGMIO_PCF_DATA&) = default;
    PGMIO_PCF_DATA& operator=(const PGMIO_PCF_DATA&) = default;
    virtual ~PGMIO_PCF_DATA();

    // The vector operations, in slot order; the base answers true or does
    // nothing. Data and mask words are 32-bit values.
    virtual bool create_verify_vectors();
    virtual bool create_program_vectors();
    virtual bool create_vectors();
    virtual bool read_bytes_on_column(uint32_t** data, uint32_t** mask, const unsigned int* start_rows,
                                      const unsigned int* n_words);
    virtual void generate_lcv_data(uint32_t** data, const unsigned int* n_words);
    virtual void load_dr(const unsigned int* lengths, char** data);
    virtual void read_dr(unsigned int* lengths, char** data, char** mask, char* fill);
    virtual bool finish_vectors();

    // Copies `count` bits from the source position to the target position
    // (bits numbered from the least significant bit of byte 0), advancing
    // both positions; returns count.
    unsigned int pgmio_pcf_data_copy_bits(char* target, unsigned int* target_bit, const char* source,
                                          unsigned int* source_bit, unsigned int count);
    // The same with 64-bit positions and count (array buffers of the
    // configuration and flash data pass 2^32 bits). Whole bytes move at a
    // time: memmove when the source is byte-aligned with the target.
    static uint64_t pgmio_pcf_data_copy_bits(char* target, uint64_t* target_bit, const char* source,
                                             uint64_t* source_bit, uint64_t count);
    // One register length of device `device` (column -1: the whole device)
    // of the given kind; 1 whenever the device takes no part.
    unsigned int pgmio_pcf_data_get_device_parameter(unsigned int device, int column, unsigned int kind);
    // The JTAG user code a file header names for a chain element: the code
    // its image stored when the element was read, for an element with a
    // programming file and an image; 0 otherwise. Nothing is derived from
    // the image here (its data may not hold the device's user-code field).
    // The writers show 0 as "-".
    static uint32_t header_user_code(PGM_CHAIN_ELEMENT* element);
    // The configuration-flash column test.
    unsigned int pgmio_pcf_data_has_page_device(int column);
    // Whether an element's design cannot reach its array: a design is loaded
    // for a programmable device of a column class (the EEPROM CPLDs, classes
    // 1, 2 and 8, and the configuration devices, 16 and 32), but its first
    // record has no JEDEC map to load it with. Every column pass of these
    // classes (program, verify, the ISC data words, a configuration flash's
    // pages) reads the map's cells, which only the JEDEC map loads from the
    // image, so every column would be programmed as if blank whatever the
    // design. The writers refuse such a device.
    static bool design_has_no_map(const PGMIO_PCF_INFO* info);

    // ---- state shared by the writers -------------------------------------
    std::vector<PGM_CHAIN_ELEMENT*>* m_device_chain = nullptr;  // not owned
    std::string tmp_fname;
    unsigned int n_files = 0;
    PGMIO_PCF_INFO** tree_info_pp = nullptr;  // n entries, reverse chain order, infos not owned
    unsigned int* m_device_value = nullptr;             // a 32-bit value per device
    unsigned int** m_column_data = nullptr;             // per device, the current column's data words
    unsigned int** m_column_mask = nullptr;             // per device, the current column's mask words
    void** m_device_pointer = nullptr;                  // a further pointer per device
    unsigned int* m_column_start_row = nullptr;         // per device, the current column's start row
    unsigned int* m_column_n_words = nullptr;           // per device, the current column's word count
    unsigned char* m_ir_buffer = nullptr;               // instruction-register buffer
    unsigned int m_ir_size = 0;                         // its length in bits: the chain's, at least 60
    unsigned int m_ir_total = 0;                        // sum of the devices' instruction lengths
    unsigned int* m_device_value2 = nullptr;            // a further 32-bit value per device
    unsigned int m_trailer_size = 32;                   // the 0xFF trailer of configuration data
    unsigned char* m_dr_buffer = nullptr;               // chain-wide data buffers of m_dr_total bits
    unsigned char* m_dr_buffer2 = nullptr;
    unsigned int m_dr_total = 0;                        // sum of the devices' data-register lengths
    void** m_device_pointer2 = nullptr;                 // a further pointer per device
    char** m_dr_data = nullptr;                         // per device, data-register data bytes
    char** m_dr_mask = nullptr;                         // per device, data-register mask bytes
    unsigned int* m_dr_length = nullptr;                // per device, data-register length in bits
    unsigned int svf_mode = 16;
    unsigned int column_address = 0;
    char* m_fill_zero = nullptr;  // fill pattern of devices that take no part (zero bytes)
    char* m_fill_ones = nullptr;  // second fill pattern (0xFF bytes)
    unsigned int n_columns = 0;
    unsigned int m_vector_counter = 0;
    // Operation phases of the SVF writer, in order.
    bool m_phase_silicon_id = false;
    bool m_phase_security = false;
    bool m_phase_bulk_erase = false;
    bool m_phase_7kae_data = false;
    bool m_phase_program_done = false;
};
